// Requests crafted on a plain UDP socket to an agent's host candidate: every refusal of the
// validation with its code and reason, each answer signed with the local password and fingerprinted;
// the role conflict that the agent wins (487) and the one it loses (it switches and answers);
// requests that come before checks start are answered, queued, and turned into triggered checks
// towards a remote peer-reflexive candidate when the signalled ufrag is theirs, or dropped.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Ice/ZelIceMediaStream.h"
#include "Ice/ZelIceModule.h"
#include "Ice/ZelIceMultimediaSession.h"
#include "Os/ZelMemory.h"
#include "Os/ZelTimerLoop.h"
#include "Stun/ZelStunMessage.h"
#include "Transport/ZelSocketEngine.h"
#include "Transport/ZelUdpTransport.h"
#include "common/ZelIceUdpPeer.h"
#include "common/ZelIceTestBed.h"
#include "common/ZelSocketEngineTest.h"
#include "common/ZelWaitUntil.h"

namespace ice_requests_test {

// What goes into a crafted request.
struct Craft {
    ZelUint16 method = ZEL_STUNMESSAGE_METHOD_Binding;
    std::string username;            // "" leaves USERNAME out; "L" is replaced by the local ufrag
    bool priority = true;
    int role = 0;                    // 0 none, 1 ICE-CONTROLLING, 2 ICE-CONTROLLED
    ZelUint64 tieBreaker = 0;
    bool useCandidate = false;
    std::vector<ZelStunAttributeType> extra; // before MESSAGE-INTEGRITY
    std::string key = "L";           // "" no MESSAGE-INTEGRITY; "L" the local password; else this key
    std::vector<ZelStunAttributeType> after; // after MESSAGE-INTEGRITY
    bool empty = false;              // no attributes at all

    Craft &Method(ZelUint16 m) { return method = m, *this; }
    Craft &User(std::string u) { return username = std::move(u), *this; }
    Craft &NoPriority() { return priority = false, *this; }
    Craft &Role(int r, ZelUint64 tie) { return role = r, tieBreaker = tie, *this; }
    Craft &Extra(std::vector<ZelStunAttributeType> t) { return extra = std::move(t), *this; }
    Craft &Key(std::string k) { return key = std::move(k), *this; }
    Craft &After(std::vector<ZelStunAttributeType> t) { return after = std::move(t), *this; }
    Craft &Empty() { return empty = true, *this; }
};

constexpr ZelUint32 kPriority = 1862270975u;

std::string Encode(const Craft &c, const std::string &localUfrag, const std::string &localPassword)
{
    ZelAllocator *heap = ZelAllocatorGetDefault();
    ZelStunMessage msg;
    EXPECT_NE(ZelStunMessageConstruct(&msg, c.method, ZEL_STUNMESSAGE_CLASS_Request, heap), nullptr);
    const auto append = [&](ZelStunAttribute *built, ZelStunAttribute *a) {
        EXPECT_NE(built, nullptr);
        EXPECT_TRUE(ZelStunMessageAppendAttribute(&msg, a));
        ZelStunAttributeDestruct(a);
    };
    ZelStunAttribute a;
    if (!c.empty) {
        if (!c.username.empty()) {
            std::string user = c.username;
            if (user.rfind("L", 0) == 0) user = localUfrag + user.substr(1);
            append(ZelStunAttributeConstructUsername(&a, user.data(), user.size(), heap), &a);
        }
        if (c.priority) append(ZelStunAttributeConstructPriority(&a, kPriority, heap), &a);
        if (c.useCandidate) append(ZelStunAttributeConstructGeneric_(&a, ZEL_STUNATTRIBUTETYPE_UseCandidate, nullptr, 0, heap), &a);
        if (c.role == 1) append(ZelStunAttributeConstructIceControlling(&a, c.tieBreaker, heap), &a);
        if (c.role == 2) append(ZelStunAttributeConstructIceControlled(&a, c.tieBreaker, heap), &a);
        for (ZelStunAttributeType t : c.extra) append(ZelStunAttributeConstructGeneric_(&a, t, "abcd", 4, heap), &a);
        if (!c.key.empty()) {
            const std::string key = c.key == "L" ? localPassword : c.key;
            EXPECT_TRUE(ZelStunMessageAddMessageIntegrity(&msg, key.data(), key.size(), heap));
        }
        for (ZelStunAttributeType t : c.after) append(ZelStunAttributeConstructGeneric_(&a, t, "abcd", 4, heap), &a);
        EXPECT_TRUE(ZelStunMessageAddFingerprint(&msg, heap));
    }
    ZelDataBuffer wire;
    ZelDataBufferConstruct(&wire, 0, heap);
    EXPECT_TRUE(ZelStunMessageEncode(&msg, &wire, heap));
    std::string out(reinterpret_cast<const char *>(wire.data), wire.length);
    ZelDataBufferDestruct(&wire);
    ZelStunMessageDestruct(&msg);
    return out;
}

class ThreadsIceRequests : public zeltest::IceTestBed {
protected:
    ThreadsIceRequests() : IceTestBed(false, OwnThread, true) {}
    void SetUp() override
    {
        IceTestBed::SetUp();
        if (HasFatalFailure()) return;
        localUfrag = ZelStringCStr(&ZelIceMultimediaSessionGetImpl(&session)->localUfrag);
        localPassword = ZelStringCStr(&ZelIceMultimediaSessionGetImpl(&session)->localPassword);
    }
    // A one-component stream gathered on 127.0.0.1; the address of its host candidate.
    ZelSocketAddress Gathered(ZelIceMediaStream *st, ZelIceMediaStreamPacketReceivedCallback packets = nullptr, void *user = nullptr)
    {
        ZelVector_ZelTransportAddress v;
        ZelVector_ZelTransportAddressConstruct(&v, heap);
        ZelTransportAddress a;
        EXPECT_EQ(ZelTransportAddressConstructFromString(&a, Udp(), "127.0.0.1:0", 11), &a);
        EXPECT_TRUE(ZelVector_ZelTransportAddressPushBack(&v, &a));
        ZelTransportAddressDestruct(&a);
        EXPECT_EQ(ZelIceMediaStreamConstruct(st, 1, &session, &v, nullptr, packets, nullptr, user, heap), st);
        EXPECT_TRUE(ZelIceMediaStreamStartAddressGathering(st, nullptr, nullptr, nullptr, nullptr));
        EXPECT_TRUE(ZelIceMediaStreamGetLocalCandidates(st, 1, nullptr, &v, true));
        const ZelSocketAddress out = *ZelTransportAddressGetAddress(ZelVector_ZelTransportAddressAt(&v, 0));
        ZelVector_ZelTransportAddressDestruct(&v);
        return out;
    }
    // The remote state: ufrag and password (none: a peer without ICE), and one signalled candidate
    // (by default elsewhere than the peer).
    void Remote(ZelIceMediaStream *st, const char *ufrag, bool offerer, const char *candidate = "127.0.0.1:9")
    {
        ZelString u, p;
        ZelStringConstructDefault(&u, heap);
        ZelStringConstructDefault(&p, heap);
        ZelStringAssignCStr(&u, ufrag != nullptr ? ufrag : "");
        ZelStringAssignCStr(&p, kRemotePassword);
        EXPECT_TRUE(ZelIceMediaStreamSetRemoteIceState(st, ufrag != nullptr ? &u : nullptr, ufrag != nullptr ? &p : nullptr, false,
                                                       offerer, nullptr));
        ZelStringDestruct(&p);
        ZelStringDestruct(&u);
        ZelVector_ZelTransportAddress v;
        ZelVector_ZelTransportAddressConstruct(&v, heap);
        ZelTransportAddress a;
        EXPECT_EQ(ZelTransportAddressConstructFromString(&a, Udp(), candidate, std::strlen(candidate)), &a);
        EXPECT_TRUE(ZelTransportAddressSetFoundation(&a, "1", heap));
        ZelTransportAddressSetPriority(&a, 2130706431u);
        EXPECT_TRUE(ZelVector_ZelTransportAddressPushBack(&v, &a));
        ZelTransportAddressDestruct(&a);
        EXPECT_TRUE(ZelIceMediaStreamSetRemoteAddresses(st, 1, nullptr, &v));
        ZelVector_ZelTransportAddressDestruct(&v);
    }
    // Sends the request to the agent and reads its answer: code (0 for success), reason, and
    // whether it is signed with the local password and fingerprinted.
    struct Answer {
        int code = -1;
        std::string reason;
        bool signedAndFingerprinted = false;
        std::vector<ZelStunAttributeType> unknown;
    };
    Answer Ask(zeltest::IceUdpPeer *peer, const ZelSocketAddress &agent, const std::string &request)
    {
        ZelDataBuffer wire;
        ZelDataBufferConstruct(&wire, ZelUint(request.size()), heap);
        std::memcpy(wire.data, request.data(), request.size());
        wire.length = ZelUint(request.size());
        peer->SendTo(agent, &wire);
        ZelDataBufferDestruct(&wire);
        Answer out;
        std::string bytes;
        ZelSocketAddress from;
        // The agent may also send checks of its own: the answer is the message of our transaction.
        while (peer->Receive(&bytes, &from)) {
            ZelStunMessage msg;
            ZelDataBuffer packet;
            if (!zeltest::IceUdpPeer::Decode(bytes, &msg, &packet)) {
                ZelDataBufferDestruct(&packet);
                continue;
            }
            const bool ours = std::memcmp(msg.transactionId.data, request.data() + 4, 16) == 0;
            if (ours) {
                const ZelUint16 cls = ZelStunMessageGetClass(&msg);
                const ZelSizeT n = ZelVector_ZelStunAttributeSize(&msg.attributes);
                out.signedAndFingerprinted =
                    n >= 2 && ZelVector_ZelStunAttributeAt(&msg.attributes, n - 2)->type == ZEL_STUNATTRIBUTETYPE_MessageIntegrity &&
                    ZelStunMessageCheckFingerprint(&msg, &packet) &&
                    ZelStunMessageCheckMessageIntegrity(&msg, &packet, localPassword.data(), localPassword.size(), false);
                if (cls == ZEL_STUNMESSAGE_CLASS_SuccessResponse) {
                    out.code = 0;
                } else if (const ZelStunAttribute *e = ZelStunMessageFindAttribute(&msg, ZEL_STUNATTRIBUTETYPE_ErrorCode)) {
                    out.code = ZelStunAttributeGetErrorCode(e)->code;
                    out.reason.assign(reinterpret_cast<const char *>(ZelStunAttributeGetErrorCode(e)->reason.data),
                                      ZelStunAttributeGetErrorCode(e)->reason.length);
                }
                if (const ZelStunAttribute *u = ZelStunMessageFindAttribute(&msg, ZEL_STUNATTRIBUTETYPE_UnknownAttributes)) {
                    for (ZelSizeT i = 0; i < ZelVector_ZelStunAttributeTypeSize(&u->decoded.types); ++i) {
                        out.unknown.push_back(*ZelVector_ZelStunAttributeTypeAt(&u->decoded.types, i));
                    }
                }
            }
            ZelStunMessageDestruct(&msg);
            ZelDataBufferDestruct(&packet);
            if (ours) break;
        }
        return out;
    }
    ZelIceMediaStreamInstanceImpl *Instance(ZelIceMediaStream *st)
    {
        return static_cast<ZelIceMediaStreamInstanceImpl *>(ZelSharedPtrGet(&st->activeInstance));
    }

    static constexpr const char *kRemotePassword = "remotePasswordOf22chrs";
    std::string localUfrag, localPassword;
};

TEST_F(ThreadsIceRequests, EveryRefusalHasItsCodeAndReasonSignedAndFingerprinted)
{
    const ZelUint64 max = ~ZelUint64(0);
    struct Row {
        const char *name;
        Craft craft;
        int code;
        const char *reason;
        std::vector<ZelStunAttributeType> unknown;
    } rows[] = {
        {"accepted", Craft().User("L:rUfr"), 0, "", {}},
        {"another method", Craft().Method(0x003).User("L:rUfr"), 400, "Unsupported request method", {}},
        {"no attributes", Craft().Empty(), 401, "USERNAME required", {}},
        {"unknown comprehension-required", Craft().User("L:rUfr").Extra({0x0026}), 420, "Unsupported attributes", {0x0026}},
        {"unknown optional", Craft().User("L:rUfr").Extra({0xC057}), 0, "", {}},
        {"no USERNAME", Craft(), 401, "USERNAME required", {}},
        {"USERNAME without colon", Craft().User("LrUfr"), 436, "USERNAME missing colon (not a ufrag pair)", {}},
        {"another local ufrag", Craft().User("xL:rUfr"), 436, "Incorrect local ufrag", {}},
        {"another remote ufrag", Craft().User("L:other"), 436, "Incorrect remote ufrag", {}},
        {"no MESSAGE-INTEGRITY", Craft().User("L:rUfr").Key(""), 401, "MESSAGE-INTEGRITY required", {}},
        {"another key", Craft().User("L:rUfr").Key("notTheLocalPassword"), 431, "Integrity Check Failure", {}},
        {"no PRIORITY", Craft().User("L:rUfr").NoPriority(), 400, "Missing PRIORITY attribute", {}},
        {"attributes after MESSAGE-INTEGRITY", Craft().User("L:rUfr").After({0x0026}), 0, "", {}},
        {"role conflict won", Craft().User("L:rUfr").Role(1, 0), 487, "Role Conflict", {}},
        {"role conflict lost", Craft().User("L:rUfr").Role(1, max), 0, "", {}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        zeltest::IceUdpPeer peer;
        ZelIceMediaStream st;
        const ZelSocketAddress agent = Gathered(&st);
        Remote(&st, "rUfr", true); // the offerer: controlling
        zeltest::SharedLog log("info@ZelIce");
        const Answer a = Ask(&peer, agent, Encode(r.craft, localUfrag, localPassword));
        EXPECT_EQ(a.code, r.code);
        EXPECT_EQ(a.reason, r.reason);
        EXPECT_TRUE(a.signedAndFingerprinted);
        EXPECT_EQ(a.unknown, r.unknown);
        if (r.code != 0) {
            EXPECT_EQ(log.Count("rejecting message from"), 1u);
        }
        // Only a lost conflict changes the role.
        ZelMutexLock(&ZelIceMultimediaSessionGetImpl(&session)->mutex);
        const bool controlling = Instance(&st)->controlling != 0;
        ZelMutexUnlock(&ZelIceMultimediaSessionGetImpl(&session)->mutex);
        EXPECT_EQ(controlling, std::string(r.name) != "role conflict lost");
        ZelIceMediaStreamDestruct(&st);
    }
}

TEST_F(ThreadsIceRequests, RequestsBeforeChecksWaitForTheSignalledUfrag)
{
    for (const bool matching : {true, false}) {
        SCOPED_TRACE(matching ? "signalled ufrag is the sender's" : "another ufrag is signalled");
        zeltest::IceUdpPeer peer;
        ZelIceMediaStream st;
        const ZelSocketAddress agent = Gathered(&st);
        // No remote state yet: any sender ufrag is accepted, the request is answered and queued.
        Craft craft;
        craft.username = "L:peer";
        craft.role = 1;
        craft.tieBreaker = 7;
        EXPECT_EQ(Ask(&peer, agent, Encode(craft, localUfrag, localPassword)).code, 0);
        ZelMutex *m = &ZelIceMultimediaSessionGetImpl(&session)->mutex;
        ZelMutexLock(m);
        EXPECT_EQ(ZelVector_ZelIcePendingPairPtrSize(&ZelVector_ZelIceComponentAt(&Instance(&st)->components, 0)->pendingList), 1u);
        ZelMutexUnlock(m);

        Remote(&st, matching ? "peer" : "other", false); // the answerer: controlled
        zeltest::SharedLog log("all@ZelIce");
        ASSERT_TRUE(ZelIceMediaStreamStartConnectivityChecking(&st, nullptr, nullptr, nullptr));
        ZelMutexLock(m);
        const ZelIceComponent *comp = ZelVector_ZelIceComponentAt(&Instance(&st)->components, 0);
        EXPECT_EQ(ZelVector_ZelIcePendingPairPtrSize(&comp->pendingList), 0u);
        const ZelSizeT remotes = ZelVector_ZelIceRemoteCandidatePtrSize(&comp->remoteCandidateList.candidates);
        ASSERT_EQ(remotes, matching ? 2u : 1u);
        if (matching) {
            // The peer's address became a remote peer-reflexive candidate with the request's priority.
            const ZelIceRemoteCandidate *c = *ZelVector_ZelIceRemoteCandidatePtrAt(&comp->remoteCandidateList.candidates, 1);
            EXPECT_STREQ(ZelStringCStr(ZelTransportAddressGetFoundation(&c->address)), "*P0");
            EXPECT_EQ(*ZelTransportAddressGetPriority(&c->address), kPriority);
            EXPECT_TRUE(ZelSocketAddressEqual(ZelTransportAddressGetAddress(&c->address), &peer.udp.local));
        }
        ZelMutexUnlock(m);
        if (matching) {
            // The triggered check goes to the peer at once, as "peer:local".
            std::string bytes;
            bool sawCheck = false;
            while (!sawCheck && peer.Receive(&bytes, nullptr)) {
                ZelStunMessage msg;
                ZelDataBuffer packet;
                if (zeltest::IceUdpPeer::Decode(bytes, &msg, &packet) && ZelStunMessageGetClass(&msg) == ZEL_STUNMESSAGE_CLASS_Request) {
                    const ZelStunAttribute *u = ZelStunMessageFindAttribute(&msg, ZEL_STUNATTRIBUTETYPE_Username);
                    ASSERT_NE(u, nullptr);
                    EXPECT_EQ(std::string(reinterpret_cast<const char *>(u->value.data), u->value.length), "peer:" + localUfrag);
                    sawCheck = true;
                    ZelStunMessageDestruct(&msg);
                }
                ZelDataBufferDestruct(&packet);
            }
            EXPECT_TRUE(sawCheck);
        } else {
            EXPECT_EQ(log.Count("Ignoring triggered check: STUN remote uFrag was \"peer\", signaled remote uFrag is \"other\"."), 1u);
        }
        ZelIceMediaStreamDestruct(&st);
    }
}

// Media before a pair is selected: with ICE only from the component's remote candidates (signalled,
// or learned from a check that passed validation); from a peer without ICE, from anywhere.
struct Media {
    std::mutex mutex;
    std::vector<std::string> got;
    static void Packet(ZelIceMediaStream *stream, ZelUint, const ZelUint8 *bytes, ZelSizeT length, const ZelTransportAddress *, ZelTime)
    {
        auto *m = static_cast<Media *>(stream->userData);
        std::lock_guard<std::mutex> lock(m->mutex);
        m->got.emplace_back(reinterpret_cast<const char *>(bytes), length);
    }
};

TEST_F(ThreadsIceRequests, MediaBeforeSelectionOnlyFromRemoteCandidates)
{
    for (const bool ice : {true, false}) {
        SCOPED_TRACE(ice ? "with ICE" : "without ICE");
        zeltest::IceUdpPeer signalled, stranger;
        Media media;
        ZelIceMediaStream st;
        const ZelSocketAddress agent = Gathered(&st, Media::Packet, &media);
        Remote(&st, ice ? "rUfr" : nullptr, true, signalled.Address().c_str());
        zeltest::SharedLog log("info@ZelIce");
        const auto send = [&](zeltest::IceUdpPeer &from, const std::string &text) {
            ZelDataBuffer wire;
            ZelDataBufferConstruct(&wire, ZelUint(text.size()), heap);
            std::memcpy(wire.data, text.data(), text.size());
            wire.length = ZelUint(text.size());
            from.SendTo(agent, &wire);
            ZelDataBufferDestruct(&wire);
        };
        send(stranger, "from the stranger");
        send(signalled, "from the signalled candidate");
        ASSERT_TRUE(zeltest::WaitUntil([&] {
            std::lock_guard<std::mutex> lock(media.mutex);
            return !media.got.empty();
        }));
        if (ice) {
            // The stranger's came first on loopback and was dropped.
            ASSERT_TRUE(zeltest::WaitUntil([&] { return log.Count("Ignoring non-STUN packet: arrived from") == 1; }));
            // Once checks run, a validated check makes the stranger a remote candidate: its media is
            // taken then.
            ASSERT_TRUE(ZelIceMediaStreamStartConnectivityChecking(&st, nullptr, nullptr, nullptr));
            EXPECT_EQ(Ask(&stranger, agent, Encode(Craft().User("L:rUfr"), localUfrag, localPassword)).code, 0);
            send(stranger, "from the stranger, known");
            ASSERT_TRUE(zeltest::WaitUntil([&] {
                std::lock_guard<std::mutex> lock(media.mutex);
                return media.got.size() == 2;
            }));
            std::lock_guard<std::mutex> lock(media.mutex);
            EXPECT_EQ(media.got, (std::vector<std::string>{"from the signalled candidate", "from the stranger, known"}));
        } else {
            ASSERT_TRUE(zeltest::WaitUntil([&] {
                std::lock_guard<std::mutex> lock(media.mutex);
                return media.got.size() == 2;
            }));
            std::lock_guard<std::mutex> lock(media.mutex);
            EXPECT_EQ(media.got, (std::vector<std::string>{"from the stranger", "from the signalled candidate"}));
        }
        ZelIceMediaStreamDestruct(&st);
    }
}

} // namespace ice_requests_test
