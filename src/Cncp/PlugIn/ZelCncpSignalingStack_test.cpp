// Two conference control stacks, each carrying its packets through a signalling session whose
// generic commands the test delivers to the other stack: tagged peers of their own per member,
// transaction numbering per peer, the other stack's manager answering, a session refusing the
// send, and refusals of every allocation on the way.
#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "Cncp/PlugIn/ZelCncpServer.h"
#include "Cncp/PlugIn/ZelCncpSignalingStack.h"
#include "Cncp/PlugIn/ZelCncpSubscription.h"
#include "Crypto/ZelRandomSource.h"
#include "Utils/ZelStringVector.h"
#include "Os/ZelTimerLoop.h"
#include "Xsd/ZelProtocolXsd.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelNetworkInterfaceTest.h"
#include "common/ZelVirtualClock.h"
#include "common/ZelWaitUntil.h"

namespace cncp_signaling_stack_test {
namespace {

using zeltest::WaitUntil;
// ZelTime counts nanoseconds here, so 29 * kSecond is 29000000000.
constexpr ZelTime kSecond = 1000000000;

// Declared ahead because Session points to its carrier while the carrier's queue entries point
// back to a Session.
struct Carrier;

// A session as the stack sees it: an address for the peer and generic commands that wait in
// the carrier until the test delivers them.
struct Session {
    ZelRefCounted ref; // the test owns the object; the count shows who still holds it
    ZelSignalingSession handle;
    std::string address;
    // Where packets sent through this session wait. Two sessions of a pair share one carrier, so
    // requests and answers stay in a single order.
    Carrier *carrier;
    // The stack that sends through this session, not the one its packets reach: those go to the
    // stack of the other session.
    ZelCncpSignalingStack *stack;
    Session *other = nullptr;
    // Looked at only when a packet is sent. While it is set nothing is queued and the callback is
    // dropped uncalled, so the sender has to rely on the false return.
    bool refuse = false; // a terminated session
};

// One packet waiting for delivery. Whoever takes it out of the queue also owes the sender its
// callback, with the data pointer given at send time and whether the packet was delivered.
struct Sent {
    Session *from;
    std::string text;
    ZelSignalingSessionResponseCallback callback;
    void *data;
};

struct Carrier {
    std::mutex mutex;
    // Oldest first. Tests that take entries out themselves bypass Pump, and such packets never
    // show up in texts.
    std::deque<Sent> queue;
    std::vector<std::string> texts;

    // Delivers every packet (and those they cause) and reports each delivered.
    void Pump()
    {
        // Delivering a request usually queues an answer, which this same loop picks up later, so
        // one call plays a whole exchange to its end and returns once nothing is waiting.
        for (;;) {
            Sent s;
            {
                // Held only while the entry is taken out. The delivery below may send again and so
                // come back to SendGeneric, which locks this same non-recursive mutex; holding it
                // across the call would deadlock.
                std::lock_guard<std::mutex> lock(mutex);
                if (queue.empty()) return;
                // Copied before the pop, which destroys the entry that front() refers to.
                s = queue.front();
                queue.pop_front();
                texts.push_back(s.text);
            }
            // For a packet sent through toBob the other session is toAlice, whose stack is Bob's,
            // so the packet arrives there as if from Alice's session.
            ZelCncpSignalingStackProcessPacketFromTunnel(s.from->other->stack, &s.from->other->handle, s.text.c_str());
            // Reported after the delivery but before any answer it caused is delivered, since that
            // answer is still in the queue and needs another turn of the loop.
            s.callback(&s.from->handle, s.data, true);
        }
    }
};

// Handles are copied by their holders: the session is found through the owner, its first field.
Session *SessionOf(ZelSignalingSession *h) { return reinterpret_cast<Session *>(h->owner); }

// False when the string can't take the address, so a refused allocation shows up as a session
// without an address.
ZelBool GetRemoteAddress(ZelSignalingSession *h, ZelString *out) { return ZelStringAssignCStr(out, SessionOf(h)->address.c_str()) != nullptr; }
ZelBool SendGeneric(ZelSignalingSession *h, const char *protocol, const char *content, ZelSizeT length,
                    ZelSignalingSessionResponseCallback callback, void *data)
{
    Session *s = SessionOf(h);
    EXPECT_STREQ(protocol, "CNCP");
    // Refuses before anything is stored, so a refused packet leaves no trace in the queue.
    if (s->refuse) return false;
    std::lock_guard<std::mutex> lock(s->carrier->mutex);
    // Takes exactly length bytes into a string of its own, since the packet is delivered after
    // this call has returned and the sender's buffer may be gone.
    s->carrier->queue.push_back({s, std::string(content, length), callback, data});
    return true;
}
// The id the server member later reports as its session: the join test expects it in "join room
// session sess-1".
ZelBool GetDialogId(ZelSignalingSession *, ZelString *out, ZelBool) { return ZelStringAssignCStr(out, "sess-1") != nullptr; }
ZelSignalingSessionOps MakeOps()
{
    // Cleared first, so the operations not set below stay null and only these three may be called
    // on a test session.
    ZelSignalingSessionOps ops{};
    ops.GetDialogId = GetDialogId;
    ops.GetRemoteAddress = GetRemoteAddress;
    ops.SendGenericCommandWithResponse = SendGeneric;
    return ops;
}
// Lives as long as the program, because each handle, and each copy of it, keeps only a pointer to
// this table.
const ZelSignalingSessionOps kOps = MakeOps();
// Test sessions are members of a Bed or locals, so their count reaching zero must free nothing.
void NoDestroy(ZelRefCounted *) {}

// What each test needs before it can build a stack. Tests declare it ahead of their stacks, so
// these are gone before the timer loop and the plug-in are taken down.
struct Module {
    Module()
    {
        zeltest::InitializeNetworkInterfaceModules();
        // A function-local static runs the random source's setup once per process, while the
        // plug-in and the timer loop are set up and torn down again for each test.
        static const bool random = ZelRandomInitialize();
        EXPECT_TRUE(random);
        EXPECT_TRUE(ZelCncpPlugInInitialize());
        EXPECT_NE(ZelTimerLoopConstruct(&loop, "CncpStackTimers", ZelThreadGetPriorityNormal(), 1, ZelAllocatorGetDefault()), nullptr);
    }
    ~Module()
    {
        // The loop is stopped before it is destructed, and the plug-in goes last, when no timer
        // can run its code any more.
        ZelTimerLoopStop(&loop);
        ZelTimerLoopDestruct(&loop);
        ZelCncpPlugInUninitialize();
    }
    ZelTimerManager *timers() { return ZelTimerLoopGetTimerManager(&loop); }
    ZelTimerLoop loop{};
};

// A stack with one tunnel listener, started; stopped and emptied at the end.
struct Side {
    // With strict false a failed address or start is tolerated, which the refusal test needs
    // because its allocator may fail at either step.
    Side(Module &m, const char *uri, ZelAllocator *a = ZelAllocatorGetDefault(), bool strict = true)
    {
        // A failed construct leaves nothing allocated, so ok also tells the destructor to leave
        // the stack alone.
        ok = ZelCncpSignalingStackConstruct(&stack, m.timers(), a) != nullptr;
        if (!ok) return;
        ZelUri u;
        const bool parsed = ZelUriConstructFromString(&u, uri, a) != nullptr;
        if (parsed) {
            (void)ZelCncpSignalingStackAddListener(&stack, &u);
            // Released right after it was added; the URI is needed only for the call.
            ZelUriDestruct(&u);
        }
        const bool started = ZelCncpSignalingStackStart(&stack);
        if (strict) EXPECT_TRUE(parsed && started);
    }
    ~Side()
    {
        if (!ok) return;
        ZelCncpSignalingStackStop(&stack);
        // Remotes may still be going away when Stop returns, so the stack is destructed only after
        // the last one has left. This also makes a leaked peer reference show up as a failure
        // here.
        EXPECT_TRUE(WaitUntil([this] { return ZelProtocolStackGetRemoteCount(&stack.stack) == 0; }));
        ZelCncpSignalingStackDestruct(&stack);
    }
    bool ok = false;
    ZelCncpSignalingStack stack{};
};

// Two sides joined by a pair of sessions.
struct Bed {
    // Alice and Bob get one tunnel listener each, and that address becomes the untagged part of
    // the local URI of their peers.
    explicit Bed(Module &m) : alice(m, "mrsp:alice@127.0.0.1;transport=TCP"), bob(m, "mrsp:bob@127.0.0.1;transport=TCP")
    {
        for (Session *s : {&toBob, &toAlice}) {
            ZelRefCountedConstruct(&s->ref, NoDestroy);
            // The handle's owner points at ref, the first field, which is what lets SessionOf find
            // the session from any copy of the handle.
            s->handle = {&s->ref, &kOps};
            s->carrier = &carrier;
        }
        // The session Alice's stack sends through: it is named after the far end, belongs to her
        // stack, and its packets come out at toAlice. The second session mirrors it.
        toBob.address = "mrsp:bob@127.0.0.1;transport=TCP";
        toBob.stack = &alice.stack;
        toBob.other = &toAlice;
        toAlice.address = "mrsp:alice@127.0.0.1;transport=TCP";
        toAlice.stack = &bob.stack;
        toAlice.other = &toBob;
    }
    Carrier carrier;
    Side alice, bob;
    Session toBob{}, toAlice{};
};

struct Listener {
    // Must stay the first field, because Failed gets back to the Listener by casting the base
    // pointer.
    ZelCncpSubscriptionListener base{Notify, Unsubscribed, Failed};
    std::vector<ZelUint32> failures;
    // Returning 0 leaves the reply to a notify as it stands; 1, 2 and 3 would turn it into an
    // error.
    static ZelUint32 Notify(ZelCncpSubscriptionListener *, ZelCncpSubscription *, const char *, const char *) { return 0; }
    static void Unsubscribed(ZelCncpSubscriptionListener *, ZelCncpSubscription *, ZelBool) {}
    static void Failed(ZelCncpSubscriptionListener *l, ZelCncpSubscription *, ZelUint32 reason)
    {
        reinterpret_cast<Listener *>(l)->failures.push_back(reason);
    }
};

// Makes a subscription to the resource "room" without sending anything yet. The caller owns one
// reference and must keep the listener alive until the subscription is terminated or done with it.
ZelCncpSubscription *Subscribe(ZelCncpSignalingStack *stack, const ZelCncpPeer &peer, Listener *listener)
{
    ZelVector_ZelString resources;
    ZelStringVectorConstruct(&resources, ZelAllocatorGetDefault());
    ZelString room;
    ZelStringConstructCStr(&room, "room", ZelAllocatorGetDefault());
    ZelStringVectorPushBack(&resources, &room);
    ZelStringDestruct(&room);
    ZelCncpSubscription *s = ZelCncpManagerCreateSubscription(&stack->manager, nullptr, "participant", &resources, &listener->base, &peer);
    // The subscription copies the resources into a vector of its own, so the local one can go at
    // once.
    ZelStringVectorDestruct(&resources);
    return s;
}

// The first quoted value after the name and an equals sign, or an empty string when there is none,
// so a missing attribute fails a comparison with any real value.
std::string Attr(const std::string &text, const std::string &name)
{
    std::smatch m;
    return std::regex_search(text, m, std::regex(name + "=\"([^\"]*)\"")) ? m[1].str() : "";
}

TEST(CncpSignalingStack, TwoMembersOnOneSessionHaveTheirOwnTaggedPeers)
{
    Module module;
    ZelLogCapture log;
    Bed bed(module);
    ZelCncpPeer first{}, second{};
    ASSERT_TRUE(ZelCncpSignalingStackCreateTunnelPeer(&bed.alice.stack, &bed.toBob.handle, &first));
    ASSERT_TRUE(ZelCncpSignalingStackCreateTunnelPeer(&bed.alice.stack, &bed.toBob.handle, &second));
    // Anchored at the end: the tag has to be the last thing in the URI. Its 5 characters of
    // ";tag=" and 16 digits give the length of 21 checked below.
    const std::regex tagged(";tag=[0-9A-F]{16}$");
    std::vector<std::string> remotes, locals;
    for (ZelCncpPeer *p : {&first, &second}) {
        const std::string remote = p->ops->GetRemoteUri(p), local = p->ops->GetLocalUri(p);
        // Searching backwards from position 0 can only match at the start, so this tests for a
        // prefix.
        ASSERT_EQ(remote.rfind(bed.toBob.address, 0), 0u) << remote;
        ASSERT_EQ(local.rfind("mrsp:alice@127.0.0.1;transport=TCP", 0), 0u) << local;
        EXPECT_EQ(remote.size() - bed.toBob.address.size(), ZEL_CNCP_TAG_LENGTH);
        EXPECT_TRUE(std::regex_search(remote, tagged)) << remote;
        EXPECT_TRUE(std::regex_search(local, tagged)) << local;
        EXPECT_EQ(p->ops->GetTunnelText(p), nullptr); // made here, not for a received request
        remotes.push_back(remote);
        locals.push_back(local);
    }
    // Both peers share one session and one listener, so only the random tags can make their URIs
    // differ.
    EXPECT_NE(remotes[0], remotes[1]);
    EXPECT_NE(locals[0], locals[1]);
    EXPECT_NE(ZelCncpSignalingStackGetPeerRemote(&first), ZelCncpSignalingStackGetPeerRemote(&second));
    // The fixture's own reference and one for each of the two remotes make 3; further holders are
    // allowed.
    EXPECT_GE(bed.toBob.ref.refCount, 3); // each remote's tunnel holds the session

    // Each peer numbers its own requests from 1; the other stack's manager answers each (a
    // server subscriber with no member of that conference: 472) and the subscription hears of it.
    Listener l1, l2;
    ZelCncpSubscription *s1 = Subscribe(&bed.alice.stack, first, &l1);
    ZelCncpSubscription *s2 = Subscribe(&bed.alice.stack, second, &l2);
    ASSERT_NE(s1, nullptr);
    ASSERT_NE(s2, nullptr);
    ASSERT_TRUE(ZelCncpSubscriptionSubscribe(s1));
    ASSERT_TRUE(ZelCncpSubscriptionSubscribe(s2));
    // Delivers the two requests first and then the two answers they queued, so texts holds
    // requests at 0 and 1 and the matching answers at 2 and 3.
    bed.carrier.Pump();
    ASSERT_EQ(bed.carrier.texts.size(), 4u);
    for (int i = 0; i < 2; ++i) {
        const std::string &request = bed.carrier.texts[static_cast<size_t>(i)];
        EXPECT_EQ(Attr(request, "srcUri"), locals[static_cast<size_t>(i)]);
        EXPECT_EQ(Attr(request, "dstUri"), remotes[static_cast<size_t>(i)]);
        // Both requests carry number 1, which shows that the numbering belongs to the peer;
        // numbering shared by the stack would give the second one 2.
        EXPECT_EQ(Attr(request, "transactionId"), "1") << request;
        EXPECT_NE(request.find("<sub"), std::string::npos) << request;
    }
    for (int i = 2; i < 4; ++i) {
        const std::string &response = bed.carrier.texts[static_cast<size_t>(i)];
        // Index i - 2 pairs answer 2 with request 0 and answer 3 with request 1. Source and
        // destination trade places, so what was the remote URI of the request is now the source.
        EXPECT_NE(response.find("<response"), std::string::npos) << response;
        // The answer comes back between the same two tagged ends.
        EXPECT_EQ(Attr(response, "srcUri"), remotes[static_cast<size_t>(i - 2)]);
        EXPECT_EQ(Attr(response, "dstUri"), locals[static_cast<size_t>(i - 2)]);
        EXPECT_EQ(Attr(response, "transactionId"), "1") << response;
    }
    // Result 472 in the reply is what the subscription turns into the unknown resource reason, and
    // each listener hears it once.
    EXPECT_EQ(l1.failures, std::vector<ZelUint32>{ZEL_CNCP_SUBSCRIPTION_UNKNOWN_RESOURCE});
    EXPECT_EQ(l2.failures, std::vector<ZelUint32>{ZEL_CNCP_SUBSCRIPTION_UNKNOWN_RESOURCE});
    EXPECT_NE(bed.carrier.texts[2].find("<reply result=\"472\">"), std::string::npos) << bed.carrier.texts[2];
    // One capture collects the records of both stacks, so each of the two requests is counted once
    // as sent and once as received.
    EXPECT_EQ(log.Count("---> Request 1 <subscribe>"), 2u);
    EXPECT_EQ(log.Count("<--- Request 1 <subscribe>"), 2u);
    EXPECT_EQ(log.Count("<--- Response 1 <subscribe>: "), 2u);

    ZelCncpSubscriptionRelease(s1);
    ZelCncpSubscriptionRelease(s2);
    // Peers come with a reference for the caller. Without these releases the remotes would stay
    // and the stack's teardown would wait for them in vain.
    ZelRefCountedRelease(first.owner);
    ZelRefCountedRelease(second.owner);
}

// Our client member against our server member, each on its own stack, over the tunnels of a
// pair of sessions: join, acceptance from inside the ask, the full roster and the selection on
// subscribing, a roster change, and the client's leave ending both.
TEST(CncpSignalingStack, AClientMemberJoinsAServerMember)
{
    Module module;
    Bed bed(module);
    struct Server {
        // First field, so that a plain cast leads from the join listener to the Server; base lies
        // further in and needs its offset subtracted instead.
        ZelCncpJoinListener join{Join};
        ZelCncpServerMemberListener base{};
        std::vector<std::string> lines;
        ZelCncpServerMember *member = nullptr;
        static Server *Of(const ZelCncpJoinListener *l) { return const_cast<Server *>(reinterpret_cast<const Server *>(l)); }
        static Server *Of(ZelCncpServerMemberListener *l) { return reinterpret_cast<Server *>(reinterpret_cast<char *>(l) - offsetof(Server, base)); }
        static ZelUint32 Join(const ZelCncpJoinListener *l, ZelCncpServerMember *m, const char *conference, ZelCncpServerMemberListener **out)
        {
            Of(l)->lines.push_back(std::string("join ") + conference + " session " + ZelStringCStr(ZelCncpServerMemberGetSession(m)));
            // Borrowed, with no reference taken, so the test uses it only before the client's
            // leave ends the member.
            Of(l)->member = m;
            *out = &Of(l)->base;
            // Accepts while the join is still being asked about, so the member has to cope with
            // being accepted from inside this callback.
            EXPECT_TRUE(ZelCncpServerMemberAccept(m));
            return 0;
        }
        static ZelBool Roster(ZelCncpServerMemberListener *, ZelCncpServerMember *, ZelVector_ZelMemberInfo *out)
        {
            for (const char *id : {"alice", "bob"}) {
                ZelMemberInfo info;
                ZelMemberInfoConstruct(&info, id, ZelAllocatorGetDefault());
                // The vector takes a copy, as the local entry is destructed right after.
                ZelVector_ZelMemberInfoPushBack(out, &info);
                ZelMemberInfoDestruct(&info);
            }
            return true;
        }
        // Leaves the vector empty but reports success, which reaches the client as "selected 0".
        static ZelBool Selection(ZelCncpServerMemberListener *, ZelCncpServerMember *, ZelVector_ZelMemberInfo *) { return true; }
        static void Terminated(ZelCncpServerMemberListener *l, ZelCncpServerMember *, ZelUint32 r) { Of(l)->lines.push_back("terminated " + std::to_string(r)); }
    } server;
    // Only these three callbacks are set; the others stay null, so the member has to get through
    // this exchange without them.
    server.base.GetRoster = Server::Roster;
    server.base.GetSelectedParticipants = Server::Selection;
    server.base.Terminated = Server::Terminated;
    // In place before the client's join is delivered, since this listener is what answers it.
    ZelCncpManagerSetJoinListener(&bed.bob.stack.manager, &server.join);

    struct Client {
        ZelCncpClientMemberListener base{};
        std::vector<std::string> lines;
        static Client *Of(ZelCncpClientMemberListener *l) { return reinterpret_cast<Client *>(l); }
        static std::string Ids(const ZelVector_ZelMemberInfo *v)
        {
            std::string out;
            // Joins the ids with commas and gives an empty string for an empty list. A change in
            // which only bob left therefore reads "modify //bob": nobody joined, nobody updated,
            // bob gone.
            for (const ZelMemberInfo *m = v->begin; m != v->end; ++m) out += (out.empty() ? "" : ",") + std::string(ZelStringCStr(&m->id));
            return out;
        }
    } client;
    // These lambdas capture nothing, which lets them convert to plain function pointers; the
    // Client is found through the listener pointer instead.
    client.base.ConfMembershipJoined = [](ZelCncpClientMemberListener *l, ZelCncpClientMember *, ZelUint32 r) {
        Client::Of(l)->lines.push_back("joined " + std::to_string(r));
    };
    client.base.ConfMembershipLeft = [](ZelCncpClientMemberListener *l, ZelCncpClientMember *, ZelBool clean) {
        Client::Of(l)->lines.push_back(clean ? "left clean" : "left unclean");
    };
    client.base.SetParticipantRoster = [](ZelCncpClientMemberListener *l, ZelCncpClientMember *, const ZelVector_ZelMemberInfo *j) {
        Client::Of(l)->lines.push_back("roster " + Client::Ids(j));
    };
    client.base.ModifyParticipantRoster = [](ZelCncpClientMemberListener *l, ZelCncpClientMember *, const ZelVector_ZelMemberInfo *j,
                                             const ZelVector_ZelMemberInfo *u, const ZelVector_ZelMemberInfo *left) {
        Client::Of(l)->lines.push_back("modify " + Client::Ids(j) + "/" + Client::Ids(u) + "/" + Client::Ids(left));
    };
    client.base.SetSelectedParticipants = [](ZelCncpClientMemberListener *l, ZelCncpClientMember *, const ZelString *, ZelSizeT n) {
        Client::Of(l)->lines.push_back("selected " + std::to_string(n));
    };

    ZelCncpClientMember *member = ZelCncpSignalingStackCreateClientMember(&bed.alice.stack, &bed.toBob.handle, "room", nullptr);
    ASSERT_NE(member, nullptr);
    ASSERT_TRUE(ZelCncpClientMemberJoin(member, &client.base));
    // Carries the join, its acceptance and the subscriptions and notifies that follow, until
    // neither stack has anything left to send.
    bed.carrier.Pump();
    EXPECT_EQ(ZelCncpClientMemberGetState(member), ZelUint32(ZEL_CNCP_MEMBER_ACTIVE));
    ASSERT_NE(server.member, nullptr);
    EXPECT_EQ(ZelCncpServerMemberGetState(server.member), ZelUint32(ZEL_CNCPSERVERMEMBERSTATE_JOINED));
    ZelVector_ZelMemberInfo left;
    ZelVector_ZelMemberInfoConstruct(&left, ZelAllocatorGetDefault());
    ZelMemberInfo bob;
    ZelMemberInfoConstruct(&bob, "bob", ZelAllocatorGetDefault());
    ZelVector_ZelMemberInfoPushBack(&left, &bob);
    ZelMemberInfoDestruct(&bob);
    // Null stands for the lists that have no entries; only the list of those who left is given.
    EXPECT_TRUE(ZelCncpServerMemberNotifyRosterChange(server.member, nullptr, nullptr, nullptr, &left));
    ZelVector_ZelMemberInfoDestruct(&left);
    bed.carrier.Pump();
    ASSERT_TRUE(ZelCncpClientMemberLeave(member));
    bed.carrier.Pump();
    // The order matters as much as the content: the full roster and the selection have to arrive
    // before the first change, and the leave comes last.
    EXPECT_EQ(client.lines, (std::vector<std::string>{"joined 0", "roster alice,bob", "selected 0", "modify //bob", "left clean"}));
    EXPECT_EQ(server.lines, (std::vector<std::string>{"join room session sess-1", "terminated 3"}));
    // Bob's side is checked before the client is released, so the leave alone must have emptied
    // his manager.
    EXPECT_EQ(ZelCncpManagerGetDialogCount(&bed.bob.stack.manager), 0u);
    ZelCncpClientMemberRelease(member);
    EXPECT_EQ(ZelCncpManagerGetDialogCount(&bed.alice.stack.manager), 0u);
    // The server object is destroyed before the bed, so the manager must let go of the pointer to
    // it here.
    ZelCncpManagerSetJoinListener(&bed.bob.stack.manager, nullptr);
}

// A terminated session refuses the packet: the request never leaves and nothing is reported
// later. A session that takes the packet but never answers ends the request after 30 s.
TEST(CncpSignalingStack, RefusedAndUnansweredRequests)
{
    // Declared first, so the timer loop is created under the virtual clock and destroyed before
    // it.
    zeltest::VirtualClock clock;
    Module module;
    ZelLogCapture log;
    Bed bed(module);
    ZelCncpPeer peer{};
    ASSERT_TRUE(ZelCncpSignalingStackCreateTunnelPeer(&bed.alice.stack, &bed.toBob.handle, &peer));
    // Set only now, because making the peer has to succeed; just the sending of the request is to
    // fail.
    bed.toBob.refuse = true;
    Listener refused;
    ZelCncpSubscription *s = Subscribe(&bed.alice.stack, peer, &refused);
    ASSERT_NE(s, nullptr);
    // A refused send is reported by the return value alone and ends the subscription; the listener
    // stays silent, as checked further down.
    EXPECT_FALSE(ZelCncpSubscriptionSubscribe(s));
    EXPECT_TRUE(bed.carrier.queue.empty());

    bed.toBob.refuse = false;
    Listener silent;
    // Uses the same peer again: one refused packet must not make it unusable for later requests.
    ZelCncpSubscription *t = Subscribe(&bed.alice.stack, peer, &silent);
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(ZelCncpSubscriptionSubscribe(t));
    EXPECT_EQ(bed.carrier.queue.size(), 1u);
    // The packet stays in the queue without an answer or a delivery report. After 29 s the request
    // must still be waiting; 2 s more make 31 and pass the limit of 30.
    clock.Advance(29 * kSecond, &module.loop);
    EXPECT_TRUE(clock.Settle(&module.loop));
    EXPECT_TRUE(silent.failures.empty());
    clock.Advance(2 * kSecond, &module.loop);
    // Lets the timer work caused by the jump finish before its results are looked at.
    EXPECT_TRUE(clock.Settle(&module.loop));
    EXPECT_EQ(silent.failures, std::vector<ZelUint32>{ZEL_CNCP_SUBSCRIPTION_NO_RESPONSE});
    EXPECT_TRUE(refused.failures.empty());
    // The searched text stops before the request's number, so the check doesn't depend on whether
    // the refused request used one up.
    EXPECT_EQ(log.Count("No response received for subscribe. (Request "), 1u) << log.Count("(Request 1)");
    // The session reports the packet it held at last; the ended request ignores it.
    Sent held = bed.carrier.queue.front();
    // The entry was copied before the queue is emptied, since its callback and data are still
    // needed.
    bed.carrier.queue.clear();
    // The data pointer comes from a request that has already timed out, so it has to stay valid
    // until the session reports, however late that is.
    held.callback(&bed.toBob.handle, held.data, false);
    ZelCncpSubscriptionRelease(s);
    ZelCncpSubscriptionRelease(t);
    ZelRefCountedRelease(peer.owner);
}

// Answers written by hand: replies are logged at INFO for 2xx and at ERROR otherwise, a
// version mismatch by its one ERROR record; the dialog hears of every answer.
TEST(CncpSignalingStack, ReceivedRepliesAreLoggedByTheirResult)
{
    Module module;
    Bed bed(module);
    // The four results sit on both sides of the edges of 2xx: 199 and 300 just outside, 200 and
    // 299 just inside.
    struct Case {
        const char *replies;
        ZelUint level;
        const char *record;
    } cases[] = {
        {"<reply result=\"199\"/>", ZEL_LOGLEVEL_ERROR, "<--- Response 1 <subscribe>: "},
        {"<reply result=\"200\"/>", ZEL_LOGLEVEL_INFO, "<--- Response 1 <subscribe>: "},
        {"<reply result=\"299\"/>", ZEL_LOGLEVEL_INFO, "<--- Response 1 <subscribe>: "},
        {"<reply result=\"300\"/>", ZEL_LOGLEVEL_ERROR, "<--- Response 1 <subscribe>: "},
        {"<verMis xmlns=\"" ZELPROTOCOL_NAMESPACE "\" id=\"CNCP\" currentVersion=\"7\"/>", ZEL_LOGLEVEL_ERROR,
         "Version mismatch: Local = 5, bob = 7"},
    };
    for (const Case &c : cases) {
        // A new capture and a new peer for each case. The new peer starts its numbering at 1
        // again, which the fixed transactionId in the answer relies on.
        ZelLogCapture log;
        ZelCncpPeer peer{};
        ASSERT_TRUE(ZelCncpSignalingStackCreateTunnelPeer(&bed.alice.stack, &bed.toBob.handle, &peer));
        Listener l;
        ZelCncpSubscription *sub = Subscribe(&bed.alice.stack, peer, &l);
        ASSERT_NE(sub, nullptr);
        ASSERT_TRUE(ZelCncpSubscriptionSubscribe(sub));
        ASSERT_EQ(bed.carrier.queue.size(), 1u);
        Sent sent = bed.carrier.queue.front();
        // Bob's stack never sees the request, so the answer written below is the only one.
        bed.carrier.queue.clear();
        sent.callback(&bed.toBob.handle, sent.data, true);
        // A reply carries its required header; dialog 0 is none of the peer's.
        std::string replies = c.replies;
        // Swaps the closing "/>" of the reply for a dialogId element and a full end tag. The
        // version mismatch is no reply and goes in unchanged.
        if (replies.rfind("<reply", 0) == 0)
            replies.replace(replies.size() - 2, 2, "><dialogId xmlns=\"" ZELPROTOCOL_NAMESPACE "\"><local>0</local></dialogId></reply>");
        // The answer has to run between the same tagged ends with source and destination
        // exchanged, so both are read from the request that was sent.
        const std::string answer = std::string("<packet xmlns=\"") + ZELCNCP_NAMESPACE + "\" srcUri=\"" + Attr(sent.text, "dstUri") +
                                   "\" dstUri=\"" + Attr(sent.text, "srcUri") +
                                   "\" version=\"2\"><response transactionId=\"1\"><replies version=\"5\"><from>bob</from>" +
                                   replies + "</replies></response></packet>";
        ZelCncpSignalingStackProcessPacketFromTunnel(&bed.alice.stack, &bed.toBob.handle, answer.c_str());
        // Even result 200 ends in a failure, because a subscription only succeeds with a non-zero
        // remote dialog id.
        EXPECT_EQ(l.failures.size(), 1u) << c.replies; // none carries the peer's dialog id
        std::size_t found = 0;
        // Checks the level of each matching record and counts them, so that a second record for
        // the same answer fails the test too.
        for (const ZelCapturedRecord &r : log.records) {
            if (r.message.find(c.record) == std::string::npos) continue;
            ++found;
            EXPECT_EQ(r.level, c.level) << c.replies << " " << r.message;
        }
        EXPECT_EQ(found, 1u) << c.replies;
        EXPECT_EQ(log.Count("No response received"), 0u);
        // Takes the listener out of the subscription before the local one goes out of scope.
        ZelCncpSubscriptionTerminate(sub);
        ZelCncpSubscriptionRelease(sub);
        ZelRefCountedRelease(peer.owner);
    }
}

TEST(CncpSignalingStack, WithoutATunnelListenerNoPeerIsMade)
{
    Module module;
    ZelLogCapture log;
    ZelCncpSignalingStack stack{};
    ASSERT_NE(ZelCncpSignalingStackConstruct(&stack, module.timers(), ZelAllocatorGetDefault()), nullptr);
    // Starting succeeds without any address; the missing tunnel listener only shows when a peer is
    // asked for.
    ASSERT_TRUE(ZelCncpSignalingStackStart(&stack));
    Session session{};
    ZelRefCountedConstruct(&session.ref, NoDestroy);
    session.handle = {&session.ref, &kOps};
    session.address = "mrsp:router@127.0.0.1;transport=TCP";
    ZelCncpPeer peer{};
    EXPECT_FALSE(ZelCncpSignalingStackCreateTunnelPeer(&stack, &session.handle, &peer));
    EXPECT_EQ(log.Count("Tunnel mode not configured."), 1u);
    // Back at the fixture's own reference: the failed attempt kept no hold on the session. No peer
    // was made, so there is none to release.
    EXPECT_EQ(session.ref.refCount, 1);
    ZelCncpSignalingStackDestruct(&stack);
}

TEST(CncpSignalingStack, RefusalsLeaveNothingBehind)
{
    Module module;
    // Any step may fail in a given run, so nothing in here expects success: each step goes on only
    // if the one before worked, and releases just what it was given.
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        Carrier carrier;
        // Session and carrier live outside the inner scope because the side must be gone first:
        // its tunnels may hold the session until then.
        Session session{};
        {
        Side side(module, "mrsp:alice@127.0.0.1;transport=TCP", ledger, false);
        // Leaves the whole run, count check included, since the session's reference has not been
        // set up yet.
        if (!side.ok) return;
        ZelRefCountedConstruct(&session.ref, NoDestroy);
        session.handle = {&session.ref, &kOps};
        session.address = "mrsp:bob@127.0.0.1;transport=TCP";
        session.carrier = &carrier;
        ZelCncpPeer peer{};
        if (ZelCncpSignalingStackCreateTunnelPeer(&side.stack, &session.handle, &peer)) {
            Listener l;
            if (ZelCncpSubscription *s = Subscribe(&side.stack, peer, &l)) {
                if (ZelCncpSubscriptionSubscribe(s)) {
                    // Nobody answers: the session reports the packet undelivered.
                    std::deque<Sent> q;
                    {
                        std::lock_guard<std::mutex> lock(carrier.mutex);
                        // Emptied in one swap under the lock, so the callbacks run without it and
                        // could send again without deadlocking. Pump can't be used here, as this
                        // session has no other end.
                        q.swap(carrier.queue);
                    }
                    for (Sent &x : q) x.callback(&session.handle, x.data, false);
                }
                ZelCncpSubscriptionTerminate(s);
                ZelCncpSubscriptionRelease(s);
            }
            ZelRefCountedRelease(peer.owner);
        }
        }
        // The side waited for its remotes to disappear while it was torn down, so by now the count
        // must be back to the 1 it began with.
        EXPECT_EQ(session.ref.refCount, 1); // every tunnel let go of the session
    });
}

} // namespace
} // namespace cncp_signaling_stack_test
