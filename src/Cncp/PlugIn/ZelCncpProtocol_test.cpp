// The packet protocol inside a real protocol stack reached through a tunnel that the test
// drives: the envelope, packets of other versions dropped unanswered, requests, responses and
// acknowledgements handed over in document order, the peer's idea of this side's URI taken for
// later packets, and the module pair counted.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "Cncp/PlugIn/ZelCncpProtocol.h"
#include "Crypto/ZelRandomSource.h"
#include "Os/ZelTimerLoop.h"
#include "ProtocolStack/ZelProtocolStack.h"
#include "ProtocolStack/ZelProtocolStackParams.h"
#include "Xsd/ZelProtocolXsd.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelNetworkInterfaceTest.h"
#include "common/ZelSocketEngineTest.h"
#include "common/ZelWaitUntil.h"

namespace cncp_protocol_test {
namespace {

using zeltest::WaitUntil;

const std::string kNs = ZELCNCP_NAMESPACE;
// Declares a namespace of its own because it sits inside a packet whose default is kNs; the
// elements after its closing tag are in kNs again.
const std::string kDialog = std::string("<dialogId xmlns=\"") + ZELPROTOCOL_NAMESPACE + "\"><local>3</local></dialogId>";

std::string Str(const ZelString *s) { return ZelStringCStr(s); }

// Carries no namespace declaration, so it is meaningful only inside the text that Packet builds.
std::string Request(unsigned id)
{
    return "<request transactionId=\"" + std::to_string(id) + "\"><commands version=\"5\"><from>f</from><command>" + kDialog +
           "<cJoin><c>room</c></cJoin></command></commands></request>";
}
// The id must be that of a request the bed has sent, or there is no transaction for it to answer.
std::string Response(unsigned id)
{
    return "<response transactionId=\"" + std::to_string(id) + "\"><replies version=\"5\"><from>f</from></replies></response>";
}
// The source is fixed to "peer", the name of the remote the bed creates, so every received packet
// belongs to that one remote. Packet("", 3) gives an empty packet with version="3".
std::string Packet(const std::string &content, unsigned version = 2, const std::string &dst = "me")
{
    return "<packet xmlns=\"" + kNs + "\" srcUri=\"peer\" dstUri=\"" + dst + "\" version=\"" + std::to_string(version) + "\">" +
           content + "</packet>";
}

// One stack on the conference control protocol with one tunnel: packets sent are kept for the
// test, packets received are given by the test. What the stack hands on is recorded in order.
class Bed {
public:
    // Built from the bottom up: the modules first, then the protocol and the timer loop, because
    // the stack is given pointers to both.
    Bed()
    {
        zeltest::InitializeNetworkInterfaceModules();
        // A static local, so the random source is initialized once per process however many beds
        // the tests build.
        static const bool random = ZelRandomInitialize();
        EXPECT_TRUE(random);
        EXPECT_TRUE(ZelCncpPlugInInitialize());
        EXPECT_NE(ZelCncpProtocolConstruct(&protocol_, ZelAllocatorGetDefault()), nullptr);
        EXPECT_NE(ZelTimerLoopConstruct(&loop_, "CncpTimers", ZelThreadGetPriorityNormal(), 1, ZelAllocatorGetDefault()), nullptr);
        // The stack, the remote and each received packet are all given this bed as their data
        // pointer, which the callbacks cast back to Bed.
        EXPECT_NE(ZelProtocolStackConstruct(&stack_, &protocol_.base.base, ZelTimerLoopGetTimerManager(&loop_), this,
                                            ZelAllocatorGetDefault()),
                  nullptr);
        ZelProtocolStackSetRequestHandler(&stack_, &Bed::OnRequest);
        // The reliable carrier's parameters: one transmission, so that no retransmission timer
        // (real time) can put a second copy of a request among what the test reads.
        ZelProtocolStackParams p;
        ZelProtocolStackParamsConstructDefault(&p);
        // The tests read the sent packets straight after the call that causes them, without
        // waiting for a batch.
        p.batchDelay = 0;
        EXPECT_TRUE(ZelProtocolStackAddTunnel(&stack_, "me", &p, &Bed::Factory));
        EXPECT_TRUE(ZelProtocolStackStart(&stack_));
        // The bed holds this reference until its destructor gives it back.
        remote_ = ZelProtocolStackCreateRemoteForTunnel(&stack_, "peer", this);
        EXPECT_NE(remote_, nullptr);
    }
    // Takes things down in reverse: the stack is stopped, open packets and references are
    // returned, and only when no remote is left are the stack, its timers and the modules
    // released.
    ~Bed()
    {
        ZelProtocolStackStop(&stack_);
        // Each kept packet still names a remote, so it is reported lost before held_, which keeps
        // that remote alive, is released.
        Complete(false);
        if (remote_ != nullptr) ZelRemoteEntityRemoveReference(remote_);
        if (held_ != nullptr) ZelRemoteEntityRemoveReference(held_);
        // Polled, because a remote need not be gone at the moment its last reference is dropped.
        EXPECT_TRUE(WaitUntil([this] { return ZelProtocolStackGetRemoteCount(&stack_) == 0; }));
        ZelProtocolStackDestruct(&stack_);
        // The loop goes after the stack, which was constructed with its timer manager.
        ZelTimerLoopStop(&loop_);
        ZelTimerLoopDestruct(&loop_);
        ZelCncpPlugInUninitialize();
    }

    ZelRemoteEntity *remote() { return remote_; }
    void Receive(const std::string &text) { ZelProtocolStackProcessPacketFromTunnel(&stack_, text.c_str(), this); }
    // The packets sent so far, reported delivered (or lost).
    std::vector<std::string> Complete(bool delivered = true)
    {
        // The list is swapped out under the lock and reported without it: a completion may make
        // the stack send again, and Send takes the same mutex, which is not recursive. A packet
        // sent meanwhile waits for the next call.
        std::vector<Sent> sent;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            sent.swap(sent_);
        }
        std::vector<std::string> texts;
        for (Sent &s : sent) {
            texts.push_back(s.text);
            ZelRemoteEntityTunnelSendComplete(s.remote, delivered, s.transactions);
        }
        return texts;
    }
    // Returns a copy, so the caller can compare it while callbacks go on adding events.
    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    void Note(const std::string &e)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(e);
    }

private:
    // base must stay the first member, since Send and Destroy get only its address and cast it
    // back.
    struct Tunnel {
        ZelRemoteEntityTunnel base;
        Bed *bed;
        ZelRemoteEntity *remote;
    };
    struct Sent {
        std::string text;
        // Only kept here and handed back with the completion, which is how the stack learns which
        // transactions the packet carried.
        ZelVector_ZelTransactionPtr *transactions;
        ZelRemoteEntity *remote;
    };
    // Copies the text, as the packet is read only later by Complete. True means accepted, not
    // delivered; delivery is reported separately.
    static ZelBool Send(ZelRemoteEntityTunnel *t, const char *packet, ZelUint length, ZelVector_ZelTransactionPtr *transactions)
    {
        auto *tunnel = reinterpret_cast<Tunnel *>(t);
        std::lock_guard<std::mutex> lock(tunnel->bed->mutex_);
        tunnel->bed->sent_.push_back({std::string(packet, length), transactions, tunnel->remote});
        return true;
    }
    static void Destroy(ZelRemoteEntityTunnel *t) { delete reinterpret_cast<Tunnel *>(t); }
    static constexpr ZelRemoteEntityTunnelOps kOps = {Send, Destroy};
    static ZelRemoteEntityTunnel *Factory(ZelRemoteEntity *remote, void *data, ZelAllocator *)
    {
        auto *bed = static_cast<Bed *>(data);
        // Sent packets name their remote: it lives until the bed ends.
        ZelRemoteEntityAddReference(remote);
        // There is room for one remote only: a second call would overwrite the first and lose its
        // reference, so a bed talks to a single peer.
        bed->held_ = remote;
        return &(new Tunnel{{&kOps}, bed, remote})->base;
    }
    // Answers within the callback with a default response. No id is set here; the stack writes the
    // request's id through the adaptor.
    static void OnRequest(ZelProtocolStack *, ZelRemoteEntity *r, ZelTransaction *t, void *message, void *data)
    {
        auto *bed = static_cast<Bed *>(data);
        const ZelCncpRequest *request = ZelCncpRequestMessageGet(message);
        bed->Note("request " + std::to_string(ZelCncpRequestAttrsGetImpl_(&ZelCncpRequestGetImpl_(request)->attributes)->transactionId));
        ZelCncpResponse response;
        ZelCncpResponseConstructDefault(&response, ZelAllocatorGetDefault());
        ZelCncpResponseMessage m;
        ZelCncpResponseMessageConstruct(&m, &response);
        ZelRemoteEntitySendResponse(r, &m.base, t);
        // The response and its adaptor are locals, so the stack may use them only during the send.
        ZelCncpResponseDestruct(&response);
    }

    ZelCncpProtocol protocol_{};
    ZelTimerLoop loop_{};
    ZelProtocolStack stack_{};
    ZelRemoteEntity *remote_ = nullptr;
    ZelRemoteEntity *held_ = nullptr;
    // Guards sent_ and events_, which the stack's callbacks fill and the test reads.
    std::mutex mutex_;
    std::vector<Sent> sent_;
    std::vector<std::string> events_;
};

void OnResponse(ZelTransaction *, void *response, void *data)
{
    auto *bed = static_cast<Bed *>(data);
    // A null response means the transaction ended without one. It is recorded, so a lost request
    // shows up in the event list instead of passing silently.
    if (response == nullptr) {
        bed->Note("no response");
        return;
    }
    const ZelCncpResponse *r = ZelCncpResponseMessageGet(response);
    bed->Note("response " + std::to_string(ZelCncpResponseAttrsGetImpl_(&ZelCncpResponseGetImpl_(r)->attributes)->transactionId));
}

// Sends one request with an empty command list; its transaction id.
bool Ask(Bed &bed)
{
    // The result only says whether the stack accepted the request. The id is chosen by the stack;
    // a fresh bed's first request gets 1.
    ZelCncpRequest request;
    ZelCncpRequestConstructDefault(&request, ZelAllocatorGetDefault());
    ZelCncpRequestMessage m;
    ZelCncpRequestMessageConstruct(&m, &request);
    const bool sent = ZelRemoteEntitySendRequest(bed.remote(), &m.base, &OnResponse, &bed) != nullptr;
    ZelCncpRequestDestruct(&request);
    return sent;
}

TEST(CncpProtocol, TheEnvelopeIsThePacketsOpeningAndClosingTag)
{
    EXPECT_TRUE(ZelCncpPlugInInitialize());
    ZelCncpProtocol protocol;
    ASSERT_NE(ZelCncpProtocolConstruct(&protocol, ZelAllocatorGetDefault()), nullptr);
    // The null source must come out like an empty one. The third source holds a quote, a '<' and
    // an ampersand, which shows that escaping keeps the cut at the closing tag.
    struct Case {
        const char *src, *dst, *header;
    } cases[] = {
        {"a", "b", "srcUri=\"a\" dstUri=\"b\" version=\"2\">"},
        {nullptr, "", "srcUri=\"\" dstUri=\"\" version=\"2\">"},
        {"x\"<&", "y", "srcUri=\"x&quot;&lt;&amp;\" dstUri=\"y\" version=\"2\">"},
    };
    for (const Case &c : cases) {
        ZelString header, trailer;
        ZelStringConstructDefault(&header, ZelAllocatorGetDefault());
        ZelStringConstructDefault(&trailer, ZelAllocatorGetDefault());
        ASSERT_TRUE(ZelCncpProtocolMakeEnvelope(&protocol.base, c.src, c.dst, &header, &trailer));
        EXPECT_EQ(Str(&header), "<packet xmlns=\"" + kNs + "\" " + c.header);
        EXPECT_EQ(Str(&trailer), "</packet>");
        // Header and trailer read back as an empty packet of version 2.
        const std::string whole = Str(&header) + Str(&trailer);
        ZelCncpPacket *p = ZelCncpProtocolParse(&protocol.base, whole.c_str());
        ASSERT_NE(p, nullptr) << whole;
        EXPECT_EQ(ZelCncpPacketAttrsGetImpl_(&ZelCncpPacketGetImpl_(p)->attributes)->version, 2u);
        // Read back through the parser, so the escaped characters must have become the original
        // ones again.
        EXPECT_EQ(std::string(ZelCncpProtocolGetSourceUri(&protocol.base, p)), c.src != nullptr ? c.src : "");
        EXPECT_EQ(ZelCncpPacketGetImpl_(p)->content.begin, ZelCncpPacketGetImpl_(p)->content.end);
        ZelCncpProtocolDestroyMessage(&protocol.base, p);
        ZelStringDestruct(&header);
        ZelStringDestruct(&trailer);
    }
    // The text ends inside the opening tag, so no packet may come of it.
    EXPECT_EQ(ZelCncpProtocolParse(&protocol.base, "<packet srcUri=\"a\""), nullptr);
    EXPECT_EQ(ZelCncpProtocolParse(&protocol.base, nullptr), nullptr);
    EXPECT_EQ(ZelCncpProtocolGetSourceUri(&protocol.base, nullptr), nullptr);
    ZelCncpPlugInUninitialize();
}

TEST(CncpProtocol, PacketsOfAnotherVersionAreDroppedUnanswered)
{
    Bed bed;
    zeltest::SharedLog log("+error@ZelSignaling");
    // One version below and one above 2 show that the check is for equality, not for a minimum.
    for (unsigned version : {1u, 3u}) {
        bed.Receive(Packet(Request(4), version));
        EXPECT_EQ(log.Count("Received packet with incompatible version " + std::to_string(version) +
                            " from peer. Version 2 required."),
                  1u);
    }
    EXPECT_TRUE(bed.Events().empty());
    EXPECT_TRUE(bed.Complete().empty()); // no reply, no ack
    // The same request in a version 2 packet is taken and answered.
    bed.Receive(Packet(Request(4)));
    // Id 4 was also used in the dropped packets; that it is still taken as new shows that they
    // left no transaction behind.
    EXPECT_EQ(bed.Events(), std::vector<std::string>{"request 4"});
    const std::vector<std::string> sent = bed.Complete();
    ASSERT_EQ(sent.size(), 1u);
    // The replies version 0 and the empty sender come from the default response; only the id 4 was
    // filled in by the stack. The packet's own version is still 2.
    EXPECT_EQ(sent[0], "<packet xmlns=\"" + kNs + "\" srcUri=\"me\" dstUri=\"peer\" version=\"2\">" +
                           "<response transactionId=\"4\"><replies version=\"0\"><from></from></replies></response></packet>");
}

TEST(CncpProtocol, ItemsAreHandedOverInDocumentOrderAndTheNewSourceUriIsTaken)
{
    Bed bed;
    zeltest::SharedLog log("all");
    // Opens transaction 1, so that the response received below has a request to belong to.
    ASSERT_TRUE(Ask(bed));
    std::vector<std::string> sent = bed.Complete();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], "<packet xmlns=\"" + kNs + "\" srcUri=\"me\" dstUri=\"peer\" version=\"2\">" +
                           "<request transactionId=\"1\"><commands version=\"0\"><from></from></commands></request></packet>");
    // A request, the response to our request, an acknowledgement and a foreign element; the peer
    // knows this side as "me2".
    bed.Receive(Packet(Request(9) + Response(1) + "<ack>9</ack><x:n xmlns:x=\"urn:tesmo:test\"/>", 2, "me2"));
    // Only two of the four items leave an event: the acknowledgement goes to the remote entity
    // without reaching a handler of the bed, and the foreign element is skipped.
    EXPECT_EQ(bed.Events(), (std::vector<std::string>{"request 9", "response 1"}));
    sent = bed.Complete();
    // The stack may send more than the answer, so only a minimum is required and the first packet
    // is examined.
    ASSERT_GE(sent.size(), 1u);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(sent[0].rfind("<packet xmlns=\"" + kNs + "\" srcUri=\"me2\" dstUri=\"peer\" version=\"2\">", 0), 0u) << sent[0];
    EXPECT_NE(sent[0].find("<response transactionId=\"9\">"), std::string::npos) << sent[0];
    // The receive line is logged before the new URI is taken, so it still names this side "me";
    // one packet gives one line.
    EXPECT_EQ(log.Count("me<-peer"), 1u);
}

TEST(CncpProtocol, TheModulePairIsCountedAndRegistersItsCategoriesOnce)
{
    ASSERT_TRUE(ZelCncpPlugInInitialize());
    const ZelInt member = ZelCncpPlugInGetServerMemberLogCategory();
    const ZelInt subscriber = ZelCncpPlugInGetServerSubscriberLogCategory();
    ASSERT_TRUE(ZelCncpPlugInInitialize());
    ZelCncpPlugInUninitialize();
    // The counter went from 0 to 2 and back to 1 here, so the modules must still be up.
    EXPECT_GE(member, 0);
    EXPECT_GE(subscriber, 0);
    EXPECT_STREQ(ZelLogCategoryGetName(member), "ZelCncpServerMember");
    EXPECT_STREQ(ZelLogCategoryGetDescription(member), "Cncp Server Member");
    EXPECT_STREQ(ZelLogCategoryGetDescription(subscriber), "CNCP Server Subscriber");
    // Still up: the signalling category is there.
    EXPECT_GE(ZelProtocolStackGetSignalingLogCategory(), 0);
    ZelCncpPlugInUninitialize();
    // The call before this one brought the counter to 0. This is a complete new start, yet both
    // categories must get the numbers they had before.
    ASSERT_TRUE(ZelCncpPlugInInitialize());
    EXPECT_EQ(ZelCncpPlugInGetServerMemberLogCategory(), member);
    EXPECT_EQ(ZelCncpPlugInGetServerSubscriberLogCategory(), subscriber);
    ZelCncpPlugInUninitialize();
}

TEST(CncpProtocol, UnderRefusalsTheEnvelopeFailsCleanly)
{
    ASSERT_TRUE(ZelCncpPlugInInitialize());
    // The body runs again and again with an allocator that refuses requests, so both success and
    // failure of each step must be accepted.
    ZelForEachRefusal([](ZelLedgerAllocator &ledger) {
        ZelCncpProtocol protocol;
        // Asserted in every run: constructing the protocol must succeed even when allocations are
        // refused.
        ASSERT_NE(ZelCncpProtocolConstruct(&protocol, ledger), nullptr);
        ZelString header, trailer;
        ZelStringConstructDefault(&header, ledger);
        ZelStringConstructDefault(&trailer, ledger);
        // Success must mean a complete trailer. After a failure the texts are not examined, but
        // they must still be fit to destruct.
        if (ZelCncpProtocolMakeEnvelope(&protocol.base, "a", "b", &header, &trailer)) {
            EXPECT_EQ(Str(&trailer), "</packet>");
        }
        // The result may be null when an allocation was refused, and it goes to the destroy call
        // either way.
        ZelCncpPacket *p = ZelCncpProtocolParse(&protocol.base, Packet(Request(2)).c_str());
        ZelCncpProtocolDestroyMessage(&protocol.base, p);
        ZelStringDestruct(&header);
        ZelStringDestruct(&trailer);
    });
    ZelCncpPlugInUninitialize();
}

} // namespace
} // namespace cncp_protocol_test
