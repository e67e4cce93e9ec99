// The session dialog against the fake router over TCP on IPv4 and IPv6: the outgoing road
// (initiate with display text, capabilities, focus mark, addressee and endpoint; the router's
// answer and accept), the initiate's refusals and the reasons they end the session with, the
// router's reject and terminates, a terminate while initiating, and incoming initiates under each
// answer of the owner.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "Cncp/PlugIn/ZelCncpClientMember.h"
#include "Cncp/PlugIn/ZelCncpServer.h"
#include "Cncp/PlugIn/ZelCncpSignalingStack.h"
#include "Cncp/PlugIn/ZelCncpSubscription.h"
#include "Mrsp/Engine/ZelMrspSession.h"
#include "Mrsp/Engine/ZelMrspSignalingConnection.h"
#include "Utils/ZelStringVector.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelTestText.h"
#include "common/ZelVirtualClock.h"
#include "common/ZelWaitUntil.h"
#include "mrsp/ZelMrspRouterBed.h"

namespace mrsp_session_test {
namespace {

using zeltest::WaitUntil;
using zeltest::mrsp::RouterBed;

// What the session reports, in order.
struct SessionListener {
    const ZelSignalingSessionListenerOps *ops = &kOps;
    std::mutex mutex;
    std::vector<std::string> events;

    static SessionListener *Of(ZelSignalingSessionListener *l) { return reinterpret_cast<SessionListener *>(l); }
    void Add(const std::string &e)
    {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(e);
    }
    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
    std::size_t Size()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return events.size();
    }
    ZelSignalingSessionListener *get() { return reinterpret_cast<ZelSignalingSessionListener *>(this); }

    static void Accepted(ZelSignalingSessionListener *l, ZelSignalingSession *) { Of(l)->Add("accepted"); }
    static void Terminated(ZelSignalingSessionListener *l, ZelSignalingSession *, ZelInt r) { Of(l)->Add("terminated:" + std::to_string(r)); }
    static void Completed(ZelSignalingSessionListener *l, ZelSignalingSession *) { Of(l)->Add("completed"); }
    static void Updated(ZelSignalingSessionListener *l, ZelSignalingSession *, ZelBool offer) { Of(l)->Add(offer ? "offer" : "updated"); }
    static void UpdateDone(ZelSignalingSessionListener *l, ZelSignalingSession *, ZelBool a) { Of(l)->Add(a ? "update:yes" : "update:no"); }
    static void Show(ZelSignalingSessionListener *l, ZelSignalingSession *, const ZelString *, const ZelSourceShowParameters *) { Of(l)->Add("show"); }
    static void Hide(ZelSignalingSessionListener *l, ZelSignalingSession *, const ZelString *) { Of(l)->Add("hide"); }
    static void Generic(ZelSignalingSessionListener *l, ZelSignalingSession *, const char *p, const char *, ZelSizeT)
    {
        Of(l)->Add(std::string("generic:") + p);
    }
    static ZelInt64 Period(ZelSignalingSessionListener *, ZelSignalingSession *) { return 60000000000LL; }
    static constexpr ZelSignalingSessionListenerOps kOps = {Accepted, Terminated, Completed, Updated, UpdateDone,
                                                           Show,     Hide,       Generic,   nullptr, Period};
};

// A logged-in local connection and an outgoing session towards the router.
struct Outgoing {
    ZelMrspSignalingConnection connection{};
    ZelSignalingSession *session = nullptr;

    explicit Outgoing(RouterBed &bed)
    {
        EXPECT_NE(ZelMrspSignalingConnectionConstruct(&connection, nullptr, "mrsp:me@local", bed.stack(), ZelAllocatorGetDefault()), nullptr);
        EXPECT_EQ(ZelMrspSignalingConnectionLogin(&connection.handle), 0);
        ZelUri uri;
        EXPECT_NE(ZelUriConstructFromString(&uri, bed.routerUri().c_str(), ZelAllocatorGetDefault()), nullptr);
        session = ZelMrspSignalingStackCreateSession(bed.stack(), &connection.handle, "mrsp:router-user@media", &uri, nullptr);
        ZelUriDestruct(&uri);
        EXPECT_NE(session, nullptr);
    }
    ~Outgoing()
    {
        if (session != nullptr) {
            session->ops->Stop(session);
            ZelSignalingSessionRelease(session);
        }
        ZelMrspSignalingConnectionDestruct(&connection);
    }
    ZelInt32 State() { return ZelMrspSessionFromHandle(session)->state; }
};

class MrspSessionPeer : public ::testing::TestWithParam<bool> {};

bool Has(const std::string &line, const std::string &text) { return line.find(text) != std::string::npos; }

// The next packet holding a request (packets of responses alone are skipped).
std::string NextRequest(RouterBed &bed)
{
    for (;;) {
        const std::string line = bed.Read("RECV");
        if (line.empty() || !Has(line, "\"requests\": []")) return line;
    }
}

// The outgoing road and its ends: answered and accepted; the initiate refused with each code and
// the reason that ends the session; the router's reject; its terminate while active (200) and
// again once terminated (404).
TEST_P(MrspSessionPeer, OutgoingRoad)
{
    struct Case {
        const char *scenario;
        std::vector<std::string> events;
        ZelInt32 state;
        const char *replies; // the session's answers to the router's requests, "" when none
    } cases[] = {
        {"session", {"updated", "accepted"}, ZEL_MRSPSESSION_Active, "REPLIES [200]"},
        {"session:403", {"terminated:6"}, ZEL_MRSPSESSION_Terminated, ""},
        {"session:502", {"terminated:7"}, ZEL_MRSPSESSION_Terminated, ""},
        {"session:520", {"terminated:4"}, ZEL_MRSPSESSION_Terminated, ""},
        {"session:521", {"terminated:5"}, ZEL_MRSPSESSION_Terminated, ""},
        {"session:407", {"terminated:9"}, ZEL_MRSPSESSION_Terminated, ""},
        {"session:500", {"terminated:10"}, ZEL_MRSPSESSION_Terminated, ""},
        {"session:sRej", {"updated", "terminated:6"}, ZEL_MRSPSESSION_Terminated, "REPLIES [200]"},
        {"session:sTerm", {"updated", "accepted", "terminated:7"}, ZEL_MRSPSESSION_Terminated, "REPLIES [200]"},
    };
    for (const Case &c : cases) {
        zeltest::VirtualClock clock;
        RouterBed bed(GetParam(), {"--scenario", c.scenario});
        Outgoing out(bed);
        ZelSignalingSession *s = out.session;
        ASSERT_NE(s, nullptr);
        SessionListener listener;
        ZelString text;
        ZelStringConstructCStr(&text, "Me & <you>", ZelAllocatorGetDefault());
        s->ops->SetLocalDisplayText(s, &text);
        ZelStringDestruct(&text);
        EXPECT_FALSE(s->ops->Initiate(s, nullptr)); // nobody would hear of it
        ASSERT_TRUE(s->ops->Initiate(s, listener.get())) << c.scenario;
        EXPECT_FALSE(s->ops->Initiate(s, listener.get()));
        const std::string init = bed.Read("RECV");
        EXPECT_TRUE(Has(init, "\"parts\": [\"dt\", \"caps\", \"ff\", \"to\", \"epId\"]")) << init;
        EXPECT_TRUE(Has(init, "\"fromAttr\": \"mrsp:me@local\"")) << init;
        EXPECT_TRUE(Has(init, "\"toAttr\": \"mrsp:router-user@media\"")) << init;
        EXPECT_TRUE(Has(init, "\"longNames\": []")) << init;
        ASSERT_TRUE(WaitUntil([&] { return listener.Size() >= c.events.size(); })) << c.scenario;
        if (c.replies[0] != '\0') {
            EXPECT_EQ(bed.Read("REPLIES"), c.replies) << c.scenario;
        }
        if (std::string(c.scenario) == "session:sTerm") {
            EXPECT_EQ(bed.Read("REPLIES"), "REPLIES [200]");
            EXPECT_EQ(bed.Read("REPLIES"), "REPLIES [200]"); // the terminate while active
            EXPECT_EQ(bed.Read("REPLIES"), "REPLIES [404]"); // and once terminated: the dialog is gone
        }
        EXPECT_EQ(listener.Events(), c.events) << c.scenario;
        EXPECT_EQ(out.State(), c.state) << c.scenario;
        if (c.state == ZEL_MRSPSESSION_Active) {
            ZelCapabilities remote;
            ZelCapabilitiesConstruct(&remote, ZelAllocatorGetDefault());
            EXPECT_TRUE(s->ops->GetRemoteCapabilities(s, &remote));
            EXPECT_EQ(remote.bandwidth, 512u);
            ZelCapabilitiesDestruct(&remote);
            ZelString shown;
            ZelStringConstructDefault(&shown, ZelAllocatorGetDefault());
            EXPECT_TRUE(s->ops->GetRemoteDisplayText(s, &shown));
            EXPECT_EQ(zeltest::Str(&shown), "Router & co");
            EXPECT_TRUE(s->ops->GetDialogId(s, &shown, false));
            EXPECT_EQ(zeltest::Str(&shown), "1001");
            ZelStringDestruct(&shown);
            // An answer while active is not expected: the session replies 520 and goes on.
            EXPECT_TRUE(s->ops->Terminate(s));
            EXPECT_FALSE(s->ops->Terminate(s));
            ASSERT_TRUE(WaitUntil([&] { return listener.Size() == c.events.size() + 1; }));
            EXPECT_EQ(listener.Events().back(), "completed");
        } else {
            EXPECT_FALSE(s->ops->Terminate(s));
        }
        // The dialog leaves the table right after the report.
        EXPECT_TRUE(WaitUntil([&] { return ZelMrspSignalingStackGetDialogCount(bed.stack()) == 0; })) << c.scenario;
    }
}

// Terminate while the initiate is unanswered sends nothing; the answer that comes later ends the
// session with one report, and the router's answer command is refused (502 or 404).
TEST_P(MrspSessionPeer, TerminateWhileInitiating)
{
    zeltest::VirtualClock clock;
    RouterBed bed(GetParam(), {"--scenario", "session:hold"});
    Outgoing out(bed);
    ZelSignalingSession *s = out.session;
    SessionListener listener;
    ASSERT_TRUE(s->ops->Initiate(s, listener.get()));
    bed.Read("RECV");
    EXPECT_TRUE(s->ops->Terminate(s));
    EXPECT_EQ(out.State(), ZEL_MRSPSESSION_Terminating);
    EXPECT_FALSE(s->ops->Terminate(s));
    ASSERT_TRUE(bed.Tell("GO"));
    const std::string answered = bed.Read("REPLIES");
    EXPECT_TRUE(answered == "REPLIES [404]" || answered == "REPLIES [502]") << answered;
    ASSERT_TRUE(WaitUntil([&] { return out.State() == ZEL_MRSPSESSION_Terminated; }));
    EXPECT_EQ(listener.Events(), std::vector<std::string>{"completed"});
    EXPECT_TRUE(WaitUntil([&] { return ZelMrspSignalingStackGetDialogCount(bed.stack()) == 0; }));
}

// A re-initiate from the router while active: offered to the owner, who answers and accepts; a
// second one meanwhile is refused with 421 and leaves the remote description as the first made
// it; a stray answer gets 520.
TEST_P(MrspSessionPeer, ReinitiateFromThePeer)
{
    zeltest::VirtualClock clock;
    RouterBed bed(GetParam(), {"--scenario", "session:reinit"});
    Outgoing out(bed);
    ZelSignalingSession *s = out.session;
    SessionListener listener;
    ASSERT_TRUE(s->ops->Initiate(s, listener.get()));
    EXPECT_EQ(bed.Read("REPLIES"), "REPLIES [200]"); // sAns
    EXPECT_EQ(bed.Read("REPLIES"), "REPLIES [200]"); // sAcc
    EXPECT_EQ(bed.Read("REPLIES"), "REPLIES [200]"); // the re-initiate
    EXPECT_EQ(bed.Read("REPLIES"), "REPLIES [421]"); // the second one
    EXPECT_EQ(bed.Read("REPLIES"), "REPLIES [520]"); // the stray answer
    EXPECT_EQ(listener.Events(), (std::vector<std::string>{"updated", "accepted", "offer"}));
    ZelCapabilities remote;
    ZelCapabilitiesConstruct(&remote, ZelAllocatorGetDefault());
    EXPECT_TRUE(s->ops->GetRemoteCapabilities(s, &remote));
    EXPECT_EQ(remote.bandwidth, 700u);
    EXPECT_FALSE(s->ops->AcceptUpdate(s, true)); // not before the answer
    remote.bandwidth = 64;
    s->ops->SetLocalCapabilities(s, &remote);
    ZelCapabilitiesDestruct(&remote);
    EXPECT_TRUE(s->ops->AcceptUpdate(s, true));
    EXPECT_FALSE(s->ops->AcceptUpdate(s, true));
    std::string answer;
    do {
        answer = bed.Read("RECV");
    } while (!answer.empty() && !Has(answer, "\"kind\": \"sAns\""));
    EXPECT_TRUE(Has(answer, "\"remote\": 1001")) << answer;
    std::string accept;
    do {
        accept = bed.Read("RECV");
    } while (!accept.empty() && !Has(accept, "\"kind\": \"sAcc\""));
    EXPECT_FALSE(accept.empty());
    EXPECT_EQ(out.State(), ZEL_MRSPSESSION_Active);
}

// The owner's re-initiate answered and then rejected: "update:no", the session stays active and
// a later change starts a new re-initiate.
TEST_P(MrspSessionPeer, ReinitiateRejectedByThePeer)
{
    zeltest::VirtualClock clock;
    RouterBed bed(GetParam(), {"--scenario", "session:rejre"});
    Outgoing out(bed);
    ZelSignalingSession *s = out.session;
    SessionListener listener;
    ASSERT_TRUE(s->ops->Initiate(s, listener.get()));
    ASSERT_TRUE(WaitUntil([&] { return listener.Size() == 2; }));
    ZelCapabilities caps;
    ZelCapabilitiesConstruct(&caps, ZelAllocatorGetDefault());
    caps.bandwidth = 77;
    s->ops->SetLocalCapabilities(s, &caps);
    ASSERT_TRUE(WaitUntil([&] { return listener.Size() == 4; }));
    EXPECT_EQ(listener.Events(), (std::vector<std::string>{"updated", "accepted", "updated", "update:no"}));
    EXPECT_EQ(out.State(), ZEL_MRSPSESSION_Active);
    s->ops->SetLocalCapabilities(s, &caps); // nothing outstanding: a new re-initiate
    ZelCapabilitiesDestruct(&caps);
    ASSERT_TRUE(WaitUntil([&] { return listener.Size() == 6; }));
    EXPECT_EQ(listener.Events().back(), "update:no");
}

// Updates while the session is set up: the router's update replaces the remote description; the
// owner's change goes out as an update (not a re-initiate) and its acknowledgement is reported.
TEST_P(MrspSessionPeer, UpdatesDuringSetup)
{
    zeltest::VirtualClock clock;
    RouterBed bed(GetParam(), {"--scenario", "session:noacc"});
    Outgoing out(bed);
    ZelSignalingSession *s = out.session;
    SessionListener listener;
    ASSERT_TRUE(s->ops->Initiate(s, listener.get()));
    EXPECT_EQ(bed.Read("REPLIES"), "REPLIES [200]"); // sAns
    EXPECT_EQ(bed.Read("REPLIES"), "REPLIES [200]"); // sUpd
    EXPECT_EQ(listener.Events(), (std::vector<std::string>{"updated", "updated"}));
    EXPECT_EQ(out.State(), ZEL_MRSPSESSION_WaitRemoteAccept);
    ZelCapabilities caps;
    ZelCapabilitiesConstruct(&caps, ZelAllocatorGetDefault());
    EXPECT_TRUE(s->ops->GetRemoteCapabilities(s, &caps));
    EXPECT_EQ(caps.bandwidth, 444u);
    caps.bandwidth = 55;
    s->ops->SetLocalCapabilities(s, &caps);
    ZelCapabilitiesDestruct(&caps);
    std::string update;
    do {
        update = bed.Read("RECV");
    } while (!update.empty() && !Has(update, "\"kind\": \"sUpd\""));
    EXPECT_TRUE(Has(update, "\"remote\": 1001")) << update;
    ASSERT_TRUE(WaitUntil([&] { return listener.Size() == 3; }));
    EXPECT_EQ(listener.Events().back(), "updated"); // the update's acknowledgement
    ASSERT_TRUE(bed.Tell("GO"));
    // The state changes before the listener hears of it: wait for the report.
    ASSERT_TRUE(WaitUntil([&] { return listener.Size() == 4; }));
    EXPECT_EQ(listener.Events().back(), "accepted");
    EXPECT_EQ(out.State(), ZEL_MRSPSESSION_Active);
}

// Generic commands from the router: another protocol's reaches the listener with its content,
// a conference control packet never does; both are answered 200.
TEST_P(MrspSessionPeer, GenericCommandsFromThePeer)
{
    zeltest::VirtualClock clock;
    RouterBed bed(GetParam(), {"--scenario", "session:generic"});
    Outgoing out(bed);
    ZelSignalingSession *s = out.session;
    SessionListener listener;
    ASSERT_TRUE(s->ops->Initiate(s, listener.get()));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(bed.Read("REPLIES"), "REPLIES [200]") << i;
    EXPECT_EQ(listener.Events(), (std::vector<std::string>{"updated", "accepted", "generic:X-TEST"}));
}

// Show commands: the router asks to show one source and hide another (in order, 200); the
// session's own show and hide carry one receive source each; a source id that is not a whole
// 32-bit decimal sends nothing.
TEST_P(MrspSessionPeer, ShowAndHide)
{
    zeltest::VirtualClock clock;
    RouterBed bed(GetParam(), {"--scenario", "session:show"});
    Outgoing out(bed);
    ZelSignalingSession *s = out.session;
    SessionListener listener;
    ZelString id;
    ZelStringConstructCStr(&id, "12", ZelAllocatorGetDefault());
    EXPECT_FALSE(s->ops->ShowSource(s, &id, nullptr)); // not before the session is active
    ASSERT_TRUE(s->ops->Initiate(s, listener.get()));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(bed.Read("REPLIES"), "REPLIES [200]");
    EXPECT_EQ(listener.Events(), (std::vector<std::string>{"updated", "accepted", "show", "hide"}));
    EXPECT_TRUE(s->ops->ShowSource(s, &id, nullptr));
    for (const char *bad : {"", "12a", "-1", "4294967296", " 1", "99999999999"}) {
        ZelStringAssignCStr(&id, bad);
        EXPECT_FALSE(s->ops->HideSource(s, &id)) << bad;
    }
    ZelStringAssignCStr(&id, "4294967295");
    EXPECT_TRUE(s->ops->HideSource(s, &id));
    ZelStringDestruct(&id);
    std::vector<std::string> shows;
    while (shows.size() < 2) {
        const std::string line = bed.Read("RECV");
        if (line.empty()) break;
        if (Has(line, "\"rxsrc\"")) shows.push_back(line);
    }
    ASSERT_EQ(shows.size(), 2u);
    EXPECT_TRUE(Has(shows[0], "\"rxsrc\": [[\"12\", \"\"]]")) << shows[0];
    EXPECT_TRUE(Has(shows[1], "\"rxsrc\": [[\"4294967295\", \"false\"]]")) << shows[1];
}

// Traffic of an active session: the owner's re-initiate, a second change postponed while it is
// out and sent with the latest capabilities once the router accepted the first; a generic
// command answered 200; the refresher's initiate after a silent tick.
TEST_P(MrspSessionPeer, ActiveSessionTraffic)
{
    zeltest::VirtualClock clock;
    RouterBed bed(GetParam(), {"--scenario", "session:rehold"});
    Outgoing out(bed);
    ZelSignalingSession *s = out.session;
    SessionListener listener;
    ASSERT_TRUE(s->ops->Initiate(s, listener.get()));
    EXPECT_TRUE(Has(bed.Read("RECV"), "\"remote\": null")); // the first initiate
    ASSERT_TRUE(WaitUntil([&] { return out.State() == ZEL_MRSPSESSION_Active; }));
    ZelCapabilities caps;
    ZelCapabilitiesConstruct(&caps, ZelAllocatorGetDefault());
    caps.bandwidth = 111;
    s->ops->SetLocalCapabilities(s, &caps);
    caps.bandwidth = 222;
    s->ops->SetLocalCapabilities(s, &caps); // postponed: the first is unanswered
    ZelCapabilitiesDestruct(&caps);
    auto nextInitiate = [&] {
        for (;;) {
            const std::string line = bed.Read("RECV");
            if (line.empty() || Has(line, "\"kind\": \"sInit\"")) return line;
        }
    };
    const std::string first = nextInitiate();
    EXPECT_TRUE(Has(first, "\"remote\": 1001")) << first;
    ASSERT_TRUE(bed.Tell("GO"));
    ASSERT_TRUE(WaitUntil([&] { return listener.Size() == 4; }));
    EXPECT_EQ(listener.Events(), (std::vector<std::string>{"updated", "accepted", "updated", "update:yes"}));
    // The postponed change follows as a re-initiate of its own.
    const std::string second = nextInitiate();
    EXPECT_TRUE(Has(second, "\"parts\": [\"dt\", \"caps\"]")) << second;
    ASSERT_TRUE(bed.Tell("GO"));
    ASSERT_TRUE(WaitUntil([&] { return listener.Size() == 6; }));

    struct Outcome {
        std::atomic<int> calls{0};
        std::atomic<bool> success{false};
    } outcome;
    ASSERT_TRUE(s->ops->SendGenericCommandWithResponse(
        s, "X-TEST", "<a b=\"1\"/>", 0,
        [](ZelSignalingSession *, void *data, ZelBool ok) {
            auto *o = static_cast<Outcome *>(data);
            o->success = ok;
            o->calls.fetch_add(1);
        },
        &outcome));
    ASSERT_TRUE(WaitUntil([&] { return outcome.calls.load() == 1; }));
    EXPECT_TRUE(outcome.success.load());

    // A tick of 15 s after traffic reports only; the next silent one refreshes.
    bed.Run(clock, 15 * 1000000000LL);
    bed.Run(clock, 15 * 1000000000LL);
    const std::string refresh = nextInitiate();
    EXPECT_TRUE(Has(refresh, "\"expires\": \"30\", \"kind\": \"sInit\", \"local\": 1, \"parts\": [\"dt\", \"exp\"], \"remote\": 1001"))
        << refresh;
}

// Conference control rides in the session: a tagged peer over it sends its subscribe as a
// "CNCP" generic command that the router takes (200) but does not answer in conference
// control, so the request ends after its 30 s.
TEST_P(MrspSessionPeer, ConferenceControlTunnelledInTheSession)
{
    zeltest::VirtualClock clock;
    RouterBed bed(GetParam(), {"--scenario", "session", "--cncp-silent"});
    ZelLogCapture log;
    Outgoing out(bed);
    ZelSignalingSession *s = out.session;
    SessionListener listener;
    ASSERT_TRUE(s->ops->Initiate(s, listener.get()));
    ASSERT_TRUE(WaitUntil([&] { return out.State() == ZEL_MRSPSESSION_Active; }));
    ZelCncpPeer peer{};
    ASSERT_TRUE(ZelCncpSignalingStackCreateTunnelPeer(&bed.stack()->cncpStack, s, &peer));
    const std::string local = peer.ops->GetLocalUri(&peer);
    EXPECT_EQ(local.rfind(";tag="), local.size() - ZEL_CNCP_TAG_LENGTH) << local;
    struct Failures {
        ZelCncpSubscriptionListener base{[](ZelCncpSubscriptionListener *, ZelCncpSubscription *, const char *, const char *) -> ZelUint32 { return 0; },
                                         [](ZelCncpSubscriptionListener *, ZelCncpSubscription *, ZelBool) {},
                                         [](ZelCncpSubscriptionListener *l, ZelCncpSubscription *, ZelUint32 reason) {
                                             reinterpret_cast<Failures *>(l)->reasons.push_back(reason);
                                         }};
        std::vector<ZelUint32> reasons;
    } failures;
    ZelVector_ZelString resources;
    ZelStringVectorConstruct(&resources, ZelAllocatorGetDefault());
    ZelString room;
    ZelStringConstructCStr(&room, "room", ZelAllocatorGetDefault());
    ZelStringVectorPushBack(&resources, &room);
    ZelStringDestruct(&room);
    ZelCncpSubscription *sub =
        ZelCncpManagerCreateSubscription(&bed.stack()->cncpStack.manager, nullptr, "participant", &resources, &failures.base, &peer);
    ZelStringVectorDestruct(&resources);
    ASSERT_NE(sub, nullptr);
    ASSERT_TRUE(ZelCncpSubscriptionSubscribe(sub));
    std::string line;
    for (;;) {
        line = bed.Read("RECV");
        if (line.empty() || Has(line, "\"kind\": \"genCmd\"")) break;
    }
    EXPECT_TRUE(Has(line, "\"protocol\": \"CNCP\"")) << line;
    EXPECT_TRUE(Has(line, "transactionId=\\\"1\\\"")) << line;
    EXPECT_TRUE(Has(line, "participant")) << line;
    bed.Run(clock, 29 * 1000000000LL);
    EXPECT_TRUE(failures.reasons.empty());
    bed.Run(clock, 2 * 1000000000LL);
    ASSERT_TRUE(WaitUntil([&] { return failures.reasons.size() == 1; }));
    EXPECT_EQ(failures.reasons[0], ZelUint32(ZEL_CNCP_SUBSCRIPTION_NO_RESPONSE));
    EXPECT_EQ(log.Count("No response received for subscribe. (Request 1)"), 1u);
    ZelCncpSubscriptionRelease(sub);
    ZelRefCountedRelease(peer.owner);
}

// The router's conference control request arrives in a generic command and its answer goes
// back the same way: 404 for a dialog this side does not have, under the router's number.
TEST_P(MrspSessionPeer, ConferenceControlRequestFromTheRouterIsAnswered)
{
    RouterBed bed(GetParam(), {"--scenario", "session:cncp"});
    Outgoing out(bed);
    ZelSignalingSession *s = out.session;
    SessionListener listener;
    ASSERT_TRUE(s->ops->Initiate(s, listener.get()));
    std::string line;
    for (;;) {
        line = bed.Read("RECV");
        if (line.empty() || (Has(line, "\"protocol\": \"CNCP\"") && Has(line, "<response"))) break;
    }
    EXPECT_TRUE(Has(line, "transactionId=\\\"5\\\"")) << line;
    EXPECT_TRUE(Has(line, "result=\\\"404\\\"")) << line;
    EXPECT_TRUE(Has(line, "dstUri=\\\"mrsp:router@media;tag=ROUTER\\\"")) << line;
}

// A conference member over the session, against the router's conference control: what its
// listener hears, one line per call, from the protocol threads.
struct MemberEvents {
    ZelCncpClientMemberListener base{Joined, Left, Terminated, SetRoster, ModifyRoster, Selected, SetMeshes, ModifyMeshes, nullptr, nullptr};
    std::mutex mutex;
    std::vector<std::string> lines;
    static MemberEvents *Of(ZelCncpClientMemberListener *l) { return reinterpret_cast<MemberEvents *>(l); }
    void Add(const std::string &line)
    {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(line);
    }
    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }
    bool Heard(const std::string &line)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    static std::string Ids(const ZelVector_ZelMemberInfo *v)
    {
        std::string out;
        for (const ZelMemberInfo *m = v->begin; m != v->end; ++m)
            out += (out.empty() ? "" : ",") + std::string(ZelStringCStr(&m->id)) + (m->isHidden ? "(hidden)" : "");
        return out;
    }
    static void Joined(ZelCncpClientMemberListener *l, ZelCncpClientMember *, ZelUint32 r) { Of(l)->Add("joined " + std::to_string(r)); }
    static void Left(ZelCncpClientMemberListener *l, ZelCncpClientMember *, ZelBool clean) { Of(l)->Add(clean ? "left clean" : "left unclean"); }
    static void Terminated(ZelCncpClientMemberListener *l, ZelCncpClientMember *, ZelUint32 r) { Of(l)->Add("terminated " + std::to_string(r)); }
    static void SetRoster(ZelCncpClientMemberListener *l, ZelCncpClientMember *, const ZelVector_ZelMemberInfo *j) { Of(l)->Add("roster " + Ids(j)); }
    static void ModifyRoster(ZelCncpClientMemberListener *l, ZelCncpClientMember *, const ZelVector_ZelMemberInfo *j,
                             const ZelVector_ZelMemberInfo *u, const ZelVector_ZelMemberInfo *left)
    {
        Of(l)->Add("modify " + Ids(j) + "/" + Ids(u) + "/" + Ids(left));
    }
    static void Selected(ZelCncpClientMemberListener *l, ZelCncpClientMember *, const ZelString *first, ZelSizeT count)
    {
        std::string ids;
        for (ZelSizeT i = 0; i < count; ++i) ids += (i ? "," : "") + std::string(ZelStringCStr(&first[i]));
        Of(l)->Add("selected " + ids);
    }
    static void SetMeshes(ZelCncpClientMemberListener *l, ZelCncpClientMember *, const ZelVector_ZelMeshInfo *a)
    {
        Of(l)->Add("meshes " + std::to_string(a->end - a->begin));
    }
    static void ModifyMeshes(ZelCncpClientMemberListener *l, ZelCncpClientMember *, const ZelVector_ZelMeshInfo *,
                             const ZelVector_ZelMeshInfo *, const ZelVector_ZelString *removed)
    {
        Of(l)->Add("modify meshes -" + std::to_string(removed->end - removed->begin));
    }
};

// An active session to the router with a conference member of "room" over it.
struct MemberBed {
    RouterBed bed;
    Outgoing out;
    SessionListener listener;
    MemberEvents events;
    ZelCncpClientMember *member = nullptr;
    MemberBed(bool v6, std::initializer_list<std::string> args, const char *meshId = nullptr) : bed(v6, args), out(bed)
    {
        ZelSignalingSession *s = out.session;
        EXPECT_TRUE(s->ops->Initiate(s, listener.get()));
        EXPECT_TRUE(WaitUntil([&] { return out.State() == ZEL_MRSPSESSION_Active; }));
        member = ZelCncpSignalingStackCreateClientMember(&bed.stack()->cncpStack, s, "room", meshId);
        EXPECT_NE(member, nullptr);
    }
    ~MemberBed()
    {
        if (member != nullptr) ZelCncpClientMemberTerminate(member);
        ZelCncpClientMemberRelease(member);
    }
    // The next conference control command of that kind the router read, as its summary line.
    std::string Command(const std::string &kind)
    {
        for (;;) {
            const std::string line = bed.Read("RECV");
            if (line.empty() || Has(line, "\"kind\": \"" + kind + "\", \"local\"")) return line;
        }
    }
};

// The bed's stack belongs to no connector, so its sessions have no service and nobody is logged
// in: the member's join and subscriptions go without a "from".
TEST_P(MrspSessionPeer, AConferenceMemberJoinsReadsRostersAndLeaves)
{
    MemberBed m(GetParam(), {"--scenario", "session"});
    ASSERT_NE(m.member, nullptr);
    EXPECT_EQ(m.out.session->ops->GetService(m.out.session), nullptr);
    EXPECT_EQ(ZelCncpClientMemberGetService(m.member), nullptr);
    ASSERT_TRUE(ZelCncpClientMemberJoin(m.member, &m.events.base));
    const std::string join = m.Command("cJoin");
    EXPECT_TRUE(Has(join, "<cJoin gm=\\\"gen\\\"")) << join;
    EXPECT_TRUE(Has(join, "\"version\": \"5\"")) << join;
    EXPECT_EQ(zeltest::mrsp::CncpRequestFrom(join, "cJoin"), "") << join;
    // The acceptance starts the subscriptions, in order, for an hour, on the conference.
    for (const char *pkg : {"participant", "selectedparticipant"}) {
        const std::string sub = m.Command("sub");
        EXPECT_TRUE(Has(sub, std::string("<rsrc>room</rsrc><pkg>") + pkg + "</pkg><dur>3600</dur>")) << sub;
        EXPECT_EQ(zeltest::mrsp::CncpRequestFrom(sub, "sub"), "") << sub;
    }
    ASSERT_TRUE(WaitUntil([&] { return m.events.Heard("selected carol@conf"); })) << testing::PrintToString(m.events.Lines());
    ASSERT_TRUE(WaitUntil([&] { return m.events.Heard("modify //mrsp:bob@media"); })) << testing::PrintToString(m.events.Lines());
    const std::vector<std::string> lines = m.events.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "joined 0");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "roster mrsp:bob@media,carol@conf(hidden)"), lines.end()) << testing::PrintToString(lines);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "selected mrsp:bob@media"), lines.end()) << testing::PrintToString(lines);

    ASSERT_TRUE(ZelCncpClientMemberLeave(m.member));
    const std::string unsub = m.Command("cUnsub");
    EXPECT_TRUE(Has(unsub, "participant")) << unsub;
    const std::string leave = m.Command("cLeave");
    EXPECT_FALSE(Has(leave, "rsn")) << leave;
    ASSERT_TRUE(WaitUntil([&] { return m.events.Heard("left clean"); })) << testing::PrintToString(m.events.Lines());
    EXPECT_EQ(m.events.Lines().back(), "left clean");
    EXPECT_EQ(ZelCncpClientMemberGetState(m.member), ZelUint32(ZEL_CNCP_MEMBER_TERMINATED));
}

TEST_P(MrspSessionPeer, ConferenceJoinAnswersAndServerLeavesReachTheMember)
{
    struct Case {
        std::string join, leave;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"460", "", {"joined 4"}},         {"403", "", {"joined 3"}},        {"560", "", {"joined 5"}},
        {"461", "", {"joined 6"}},         {"200:cRej", "", {"joined 3"}},   {"200:cAcc", "901", {"joined 0", "terminated 4"}},
        {"200:cAcc", "902", {"joined 0", "terminated 5"}}, {"200:cAcc", "903", {"joined 0", "terminated 2"}},
        {"200:cAcc", "904", {"joined 0", "terminated 3"}}, {"200:cAcc", "-", {"joined 0", "terminated 2"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.join + " " + c.leave);
        MemberBed m(GetParam(), {"--scenario", "session", "--cncp-join", c.join, "--cncp-leave", c.leave});
        ASSERT_NE(m.member, nullptr);
        ASSERT_TRUE(ZelCncpClientMemberJoin(m.member, &m.events.base));
        ASSERT_TRUE(WaitUntil([&] { return m.events.Heard(c.want.back()); })) << testing::PrintToString(m.events.Lines());
        const std::vector<std::string> lines = m.events.Lines();
        EXPECT_EQ(lines.front(), c.want.front());
        EXPECT_EQ(ZelCncpClientMemberGetState(m.member), ZelUint32(ZEL_CNCP_MEMBER_TERMINATED));
    }
}

// Commands of a version below the current one get a version mismatch alone, with its log line.
TEST_P(MrspSessionPeer, OldConferenceControlCommandsGetAVersionMismatch)
{
    MemberBed m(GetParam(), {"--scenario", "session", "--cncp-version", "4"});
    ZelLogCapture log; // after the bed, which brings the log module up
    ASSERT_NE(m.member, nullptr);
    ASSERT_TRUE(ZelCncpClientMemberJoin(m.member, &m.events.base));
    std::string line;
    for (;;) {
        line = m.bed.Read("RECV");
        if (line.empty() || Has(line, "verMis")) break;
    }
    EXPECT_TRUE(Has(line, "<verMis id=\\\"CNCP\\\" currentVersion=\\\"5\\\"")) << line;
    EXPECT_FALSE(Has(line, "<reply ")) << line;
    EXPECT_TRUE(WaitUntil([&] { return log.Count("Invalid CNCP version used by") >= 1; }));
    EXPECT_EQ(ZelCncpClientMemberGetState(m.member), ZelUint32(ZEL_CNCP_MEMBER_JOIN_ANSWERED)); // the accept never reached it
}

// A conference dialog over a tagged peer of the session: create, modify, mesh, add a user
// and destroy, each answered by the router's conference control (cModify scripted 403).
TEST_P(MrspSessionPeer, ConferenceDialogRoundTripsThroughTheRouter)
{
    RouterBed bed(GetParam(), {"--scenario", "session", "--cncp-code", "cModify:403"});
    Outgoing out(bed);
    ZelSignalingSession *s = out.session;
    SessionListener listener;
    ASSERT_TRUE(s->ops->Initiate(s, listener.get()));
    ASSERT_TRUE(WaitUntil([&] { return out.State() == ZEL_MRSPSESSION_Active; }));
    struct Heard {
        ZelCncpConferenceDialogListener base{
            [](ZelCncpConferenceDialogListener *l, ZelCncpConferenceDialog *, ZelUint r, const ZelConferenceDescription *, const char *id) {
                Of(l)->Add("created " + std::to_string(r) + " " + (id ? id : "null"));
            },
            [](ZelCncpConferenceDialogListener *l, ZelCncpConferenceDialog *, ZelUint r, const ZelString *) { Of(l)->Add("modified " + std::to_string(r)); },
            [](ZelCncpConferenceDialogListener *l, ZelCncpConferenceDialog *, const ZelString *) { Of(l)->Add("destroyed"); },
            [](ZelCncpConferenceDialogListener *l, ZelCncpConferenceDialog *, ZelUint r, const ZelString *, const ZelString *, const ZelString *,
               const ZelString *, const ZelString *) { Of(l)->Add("meshed " + std::to_string(r)); },
            [](ZelCncpConferenceDialogListener *l, ZelCncpConferenceDialog *, ZelUint r, const ZelString *, const ZelString *, const ZelString *,
               const ZelString *, const ZelString *) { Of(l)->Add("unmeshed " + std::to_string(r)); },
            [](ZelCncpConferenceDialogListener *l, ZelCncpConferenceDialog *, ZelUint r, const char *, const char *) { Of(l)->Add("added " + std::to_string(r)); },
            [](ZelCncpConferenceDialogListener *, ZelCncpConferenceDialog *, const char *, const char *) {},
            [](ZelCncpConferenceDialogListener *, ZelCncpConferenceDialog *, const char *, const char *) {}};
        std::mutex mutex;
        std::vector<std::string> lines;
        static Heard *Of(ZelCncpConferenceDialogListener *l) { return reinterpret_cast<Heard *>(l); }
        void Add(const std::string &line)
        {
            std::lock_guard<std::mutex> lock(mutex);
            lines.push_back(line);
        }
        std::size_t Size()
        {
            std::lock_guard<std::mutex> lock(mutex);
            return lines.size();
        }
    } heard;
    ZelCncpPeer peer{};
    ASSERT_TRUE(ZelCncpSignalingStackCreateTunnelPeer(&bed.stack()->cncpStack, s, &peer));
    ZelCncpConferenceDialog *d = ZelCncpManagerCreateConferenceDialog(&bed.stack()->cncpStack.manager, nullptr, &heard.base, &peer);
    ZelRefCountedRelease(peer.owner);
    ASSERT_NE(d, nullptr);
    ZelConferenceDescription description;
    ASSERT_NE(ZelConferenceDescriptionConstruct(&description, "", ZelAllocatorGetDefault()), nullptr);
    ZelStringAssignCStr(&description.name, "Weekly");
    description.hasName = true;
    ASSERT_TRUE(ZelCncpConferenceDialogCreateConference(d, &description));
    ZelConferenceDescriptionDestruct(&description);
    ASSERT_TRUE(WaitUntil([&] { return heard.Size() == 1; }));
    ZelString id, node, mesh;
    ZelStringConstructCStr(&id, "conf-2001", ZelAllocatorGetDefault());
    ZelStringConstructCStr(&node, "node", ZelAllocatorGetDefault());
    ZelStringConstructCStr(&mesh, "m1", ZelAllocatorGetDefault());
    ASSERT_TRUE(ZelCncpConferenceDialogModifyConference(d, &id, &node));
    ASSERT_TRUE(ZelCncpConferenceDialogMesh(d, &id, &node, &id, &node, &mesh));
    ASSERT_TRUE(ZelCncpConferenceDialogUnmesh(d, &id, &node, &id, &node, &mesh));
    ASSERT_TRUE(ZelCncpConferenceDialogAddUser(d, &id, &node, &mesh));
    ASSERT_TRUE(WaitUntil([&] { return heard.Size() == 5; }));
    ASSERT_TRUE(ZelCncpConferenceDialogDestroyConference(d, &id));
    ASSERT_TRUE(WaitUntil([&] { return heard.Size() == 6; }));
    {
        std::lock_guard<std::mutex> lock(heard.mutex);
        std::vector<std::string> sorted(heard.lines.begin() + 1, heard.lines.begin() + 5); // four in flight at once
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(heard.lines[0], "created 0 conf-2001");
        EXPECT_EQ(sorted, (std::vector<std::string>{"added 0", "meshed 0", "modified 2", "unmeshed 0"}));
        EXPECT_EQ(heard.lines[5], "destroyed");
    }
    EXPECT_EQ(ZelCncpManagerGetDialogCount(&bed.stack()->cncpStack.manager), 0u);
    ZelStringDestruct(&id);
    ZelStringDestruct(&node);
    ZelStringDestruct(&mesh);
    ZelCncpConferenceDialogRelease(d);
}

// The router as a conference control client of ours: its join is accepted from inside the ask
// (cAcc after the 200), its participant subscription gets the full roster at once, and its
// conference creation is answered with the id our owner gave.
TEST_P(MrspSessionPeer, TheRoutersJoinSubscribeAndCreationReachOurServerSide)
{
    struct Owner {
        ZelCncpJoinListener join{Join};
        ZelCncpConferenceListener conference{Create, nullptr, nullptr, nullptr, nullptr, nullptr};
        ZelCncpServerMemberListener member{};
        ZelCncpServerMember *joined = nullptr;
        ZelUint32 created = 0;
        std::mutex mutex;
        std::vector<std::string> lines;
        void Add(const std::string &line)
        {
            std::lock_guard<std::mutex> lock(mutex);
            lines.push_back(line);
        }
        static ZelUint32 Join(const ZelCncpJoinListener *l, ZelCncpServerMember *m, const char *conference, ZelCncpServerMemberListener **out)
        {
            auto *o = const_cast<Owner *>(reinterpret_cast<const Owner *>(l));
            o->Add(std::string("join ") + conference);
            ZelCncpServerMemberRetain(m);
            o->joined = m;
            *out = &o->member;
            EXPECT_TRUE(ZelCncpServerMemberAccept(m));
            return 0;
        }
        static ZelUint32 Create(const ZelCncpConferenceListener *l, ZelConferenceDescription *d, ZelCncpServerConference *c)
        {
            auto *o = reinterpret_cast<Owner *>(reinterpret_cast<char *>(const_cast<ZelCncpConferenceListener *>(l)) - offsetof(Owner, conference));
            o->Add(std::string("create ") + ZelStringCStr(&d->name));
            o->created = c->dialog.dialogId;
            ZelStringAssignCStr(&d->id, "conf-77");
            return 0;
        }
        static ZelBool Roster(ZelCncpServerMemberListener *, ZelCncpServerMember *, ZelVector_ZelMemberInfo *out)
        {
            ZelMemberInfo info;
            ZelMemberInfoConstruct(&info, "alice", ZelAllocatorGetDefault());
            ZelVector_ZelMemberInfoPushBack(out, &info);
            ZelMemberInfoDestruct(&info);
            return true;
        }
    } owner; // outlives the stack: a member may still report while the stack stops
    RouterBed bed(GetParam(), {"--scenario", "session", "--cncp-client"});
    owner.member.GetRoster = Owner::Roster;
    ZelCncpManager *manager = &bed.stack()->cncpStack.manager;
    ZelCncpManagerSetJoinListener(manager, &owner.join);
    ZelCncpManagerSetConferenceListener(manager, &owner.conference, &owner);
    {
        Outgoing out(bed);
        ZelSignalingSession *s = out.session;
        SessionListener listener;
        ASSERT_TRUE(s->ops->Initiate(s, listener.get()));
        bool accepted = false, notified = false, created = false, joinAnswered = false;
        while (!(accepted && notified && created && joinAnswered)) {
            const std::string line = bed.Read("RECV");
            if (line.empty()) break;
            accepted = accepted || Has(line, "\"kind\": \"cAcc\", \"local\": 1, \"remote\": 3001");
            notified = notified || (Has(line, "\"kind\": \"noti\"") && Has(line, "version=\\\"72\\\" status=\\\"full\\\"") &&
                                    Has(line, "<c>alice</c>") && Has(line, "dummyEtag"));
            created = created || Has(line, "<confCreateAck><c>conf-77</c></confCreateAck>");
            joinAnswered = joinAnswered || Has(line, "\"responses\": [[200]]");
        }
        EXPECT_TRUE(accepted);
        EXPECT_TRUE(notified);
        EXPECT_TRUE(created);
        EXPECT_TRUE(joinAnswered);
        {
            std::lock_guard<std::mutex> lock(owner.mutex);
            EXPECT_EQ(owner.lines, (std::vector<std::string>{"join room", "create Weekly"}));
        }
        // The owner ends what it serves before the session goes: the serving dialogs hold their
        // peers, which hold the session.
        ZelCncpManagerSetJoinListener(manager, nullptr);
        ZelCncpManagerSetConferenceListener(manager, nullptr, nullptr);
        ASSERT_NE(owner.joined, nullptr);
        EXPECT_TRUE(ZelCncpServerMemberTerminate(owner.joined));
        ZelCncpServerMemberRelease(owner.joined);
        ZelCncpManagerRemoveDialog(manager, owner.created);
    }
}

// An incoming initiate: the owner's answer to it becomes the reply; a taken session answers and
// accepts at once when the owner gave its capabilities and accepted during the call.
struct Owner {
    ZelInt answer = 0;
    SessionListener listener;
    ZelSignalingSession *session = nullptr;
    bool focus = false;
    static ZelInt Initiated(void *data, ZelSignalingSession *s, ZelBool focus)
    {
        auto *o = static_cast<Owner *>(data);
        o->focus = focus;
        if (o->answer != 0) return o->answer;
        o->session = s;
        ZelSignalingSessionRetain(s);
        EXPECT_TRUE(s->ops->SetListener(s, o->listener.get()));
        EXPECT_TRUE(s->ops->Accept(s));
        ZelCapabilities caps;
        ZelCapabilitiesConstruct(&caps, ZelAllocatorGetDefault());
        caps.bandwidth = 128;
        s->ops->SetLocalCapabilities(s, &caps);
        ZelCapabilitiesDestruct(&caps);
        return 0;
    }
};

TEST_P(MrspSessionPeer, IncomingInitiateAnswers)
{
    struct Case {
        ZelInt answer; // -1: nobody is asked
        const char *replies;
    } cases[] = {{0, "REPLIES [200]"}, {1, "REPLIES [403]"}, {2, "REPLIES [520]"}, {3, "REPLIES [521]"},
                 {4, "REPLIES [502]"}, {5, "REPLIES [503]"}, {9, "REPLIES [500]"}, {-1, "REPLIES [500]"}};
    for (const Case &c : cases) {
        zeltest::VirtualClock clock;
        RouterBed bed(GetParam(), {"--scenario", "incoming"});
        Owner owner;
        owner.answer = c.answer;
        if (c.answer != -1) ZelMrspSignalingStackSetSessionInitiated(bed.stack(), &Owner::Initiated, &owner);
        zeltest::mrsp::TestDialog *d = bed.NewDialog();
        ASSERT_TRUE(bed.Send(d, ZelMrspCommandBodyKindSubscribe));
        bed.Read("RECV");
        EXPECT_EQ(bed.Read("REPLIES"), c.replies) << c.answer;
        if (c.answer == 0) {
            EXPECT_TRUE(owner.focus);
            // The answer and the accept follow, in that order, on the router's dialog.
            const std::string answer = NextRequest(bed);
            EXPECT_TRUE(Has(answer, "\"kind\": \"sAns\", \"local\": 2, \"remote\": 1002")) << answer;
            const std::string accept = NextRequest(bed);
            EXPECT_TRUE(Has(accept, "\"kind\": \"sAcc\", \"local\": 2, \"remote\": 1002")) << accept;
            ASSERT_NE(owner.session, nullptr);
            EXPECT_EQ(ZelMrspSessionFromHandle(owner.session)->state, ZEL_MRSPSESSION_Active);
            ZelString address;
            ZelStringConstructDefault(&address, ZelAllocatorGetDefault());
            EXPECT_TRUE(owner.session->ops->GetRemoteAddress(owner.session, &address));
            // The request named no "from" attribute: the initiate's endpoint is the peer's address.
            EXPECT_EQ(zeltest::Str(&address), "mrsp:router@localhost");
            ZelStringDestruct(&address);
            owner.session->ops->Stop(owner.session);
            ZelSignalingSessionRelease(owner.session);
        }
        EXPECT_EQ(ZelMrspSignalingStackGetDialogCount(bed.stack()), 1u) << c.answer; // the test dialog alone
        ZelMrspSignalingStackSetSessionInitiated(bed.stack(), nullptr, nullptr);
    }
}

// A taken incoming session whose answer or accept the router refuses ends with the reason of
// the refusal, reported to the owner's listener once.
TEST_P(MrspSessionPeer, IncomingAnswerOrAcceptRefused)
{
    struct Case {
        const char *reply;
        const char *event;
    } cases[] = {{"sAns:403", "terminated:6"}, {"sAcc:500", "terminated:10"}, {"sAcc:520", "terminated:4"}};
    for (const Case &c : cases) {
        zeltest::VirtualClock clock;
        RouterBed bed(GetParam(), {"--scenario", "incoming", "--reply", c.reply});
        Owner owner;
        ZelMrspSignalingStackSetSessionInitiated(bed.stack(), &Owner::Initiated, &owner);
        zeltest::mrsp::TestDialog *d = bed.NewDialog();
        ASSERT_TRUE(bed.Send(d, ZelMrspCommandBodyKindSubscribe));
        EXPECT_EQ(bed.Read("REPLIES"), "REPLIES [200]");
        ASSERT_TRUE(WaitUntil([&] { return owner.listener.Size() == 1; })) << c.reply;
        EXPECT_EQ(owner.listener.Events(), std::vector<std::string>{c.event}) << c.reply;
        ASSERT_NE(owner.session, nullptr);
        EXPECT_TRUE(WaitUntil([&] { return ZelMrspSignalingStackGetDialogCount(bed.stack()) == 1; }));
        ZelSignalingSessionRelease(owner.session);
        ZelMrspSignalingStackSetSessionInitiated(bed.stack(), nullptr, nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Families, MrspSessionPeer, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &i) { return i.param ? "IPv6" : "IPv4"; });

} // namespace
} // namespace mrsp_session_test
