// What the conference manager's endpoint client tells the session: the mappings, the status
// table (through the session's own callbacks), and rings, alerts and joins from the fake
// conference manager (tests/conference/epmp_manager.py) through a real endpoint client.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "ConferenceServer/EpClient/ZelCsEpClient.h"
#include "Os/ZelLog.h"
#include "Os/ZelMemory.h"
#include "Os/ZelOs.h"
#include "Portal/ZelPortalSession.h"
#include "Portal/ZelPortalSessionEvents.h"
#include "Portal/ZelPortalSessionImpl.h"
#include "Portal/ZelPortalSessionModule.h"
#include "Utils/ZelBase64.h"
#include "Xsd/KALP20Xsd.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelNetworkInterfaceTest.h"
#include "common/ZelPeerProcess.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelTestSync.h"
#include "common/ZelVirtualClock.h"
#include "common/ZelWaitUntil.h"

namespace portalevents {

using namespace std::chrono_literals;

// Bounds the peers' start and each read of their output: both end at once on a machine that is
// not starved; the bound only ends a test whose peer is gone.
constexpr std::chrono::milliseconds kPeerPatience = std::chrono::seconds(120);

// Checks each mapping against a table that includes codes falling to the default: 8, 9, 0 and 99
// all give log-out reason 1, and 0 and 7 give stop-alert reason 106.
TEST(PortalSessionEventMappings, ReasonsSourcesAndNames)
{
    const struct {
        ZelInt32 status;
        ZelInt reason;
    } logOut[] = {{5, 3}, {6, 4}, {7, 5}, {8, 1}, {9, 1}, {10, 6}, {11, 7}, {12, 8}, {13, 9}, {14, 10}, {15, 11}, {0, 1}, {99, 1}};
    for (const auto &k : logOut) EXPECT_EQ(ZelPortalSessionLogOutReasonFromEpClientStatus_(k.status), k.reason) << k.status;
    const struct {
        ZelUint32 from;
        ZelInt to;
    } stopAlert[] = {{1, 101}, {2, 103}, {3, 102}, {0, 106}, {7, 106}};
    for (const auto &k : stopAlert) EXPECT_EQ(ZelPortalSessionStopAlertReasonFromEpClient_(k.from), k.to) << k.from;
    const struct {
        const char *source;
        bool taken;
        const char *rest;
        bool isCall;
    } sources[] = {
        {"Call: Alice", true, "Alice", true},   {"call: alice", true, "alice", true}, {"CONF: Weekly", true, "Weekly", false},
        {"Conf: ", true, "", false},            {"Call:Alice", false, "", false},     {"Phone: 42", false, "", false},
        {"Cal", false, "", false},              {nullptr, false, "", false},
    };
    for (const auto &k : sources) {
        SCOPED_TRACE(k.source != nullptr ? k.source : "(null)");
        // Both outputs are preset, so for a refused source the later comparisons with "" and false
        // also prove that the parser left them alone.
        const char *rest = "";
        ZelBool isCall = false;
        ASSERT_EQ(ZelPortalSessionParseRingSource_(k.source, &rest, &isCall) != 0, k.taken);
        EXPECT_STREQ(rest, k.rest);
        EXPECT_EQ(isCall != 0, k.isCall);
    }
    EXPECT_STREQ(ZelPortalSessionEpClientRestartReasonGetName(100), "ZEL_PORTALSESSION_EPCLIENTRESTARTREASON_NoCommunication");
    EXPECT_STREQ(ZelPortalSessionEpClientRestartReasonGetName(101),
                 "ZEL_PORTALSESSION_EPCLIENTRESTARTREASON_NetworkInterfaceChanged");
    // 102 is one past the last defined reason, so this reaches the default name.
    EXPECT_STREQ(ZelPortalSessionEpClientRestartReasonGetName(102), "ZEL_PORTALSESSION_EPCLIENTRESTARTREASON_Undefined");
}

// Runs each event type through a refused creation, then a successful one whose strings are filled
// and destroyed. The ledger then shows whether any block was left behind.
TEST(PortalSessionEventMappings, EventsGiveBackTheirStrings)
{
    // The bound is the last event type, NetworkInterfaceChanged; a type added after it is tested
    // only when the bound is raised.
    for (ZelPortalSessionEventType type = 0; type <= 6; ++type) {
        SCOPED_TRACE(type);
        ZelLedgerAllocator ledger;
        ledger.refuseAll();
        EXPECT_EQ(ZelPortalSessionEventCreate_(type, ledger), nullptr);
        ledger.refuseNone();
        ZelPortalSessionEvent *e = ZelPortalSessionEventCreate_(type, ledger);
        ASSERT_NE(e, nullptr);
        // The texts are long so that each string takes a block of its own from the ledger. A
        // string that the destroy function missed would then show up as outstanding; an empty one
        // would go unnoticed, since constructing it takes no memory.
        if (type == ZEL_PORTALSESSION_EVENTTYPE_Ring) ZelStringAssignCStr(&e->payload.ring.source, "Call: a long enough source text");
        if (type == ZEL_PORTALSESSION_EVENTTYPE_StartAlert) ZelStringAssignCStr(&e->payload.startAlert.target, "a long enough target");
        if (type == ZEL_PORTALSESSION_EVENTTYPE_Join) {
            for (ZelString *s : {&e->payload.join.conferenceId, &e->payload.join.displayName, &e->payload.join.routerId,
                                 &e->payload.join.routerAddress, &e->payload.join.participantId})
                ZelStringAssignCStr(s, "a text that needs its own block");
        }
        if (type == ZEL_PORTALSESSION_EVENTTYPE_NetworkInterfaceChanged) {
            // The one payload that does not start out as zero: creation sets it after clearing the
            // record.
            EXPECT_EQ(e->payload.networkInterfaceChanged.value, 2);
        }
        ZelPortalSessionEventDestroy_(e);
        EXPECT_EQ(ledger.outstanding(), 0u);
    }
}

// What the listener slots heard, in order.
struct Heard {
    // Guards `lines`, which the session's threads append to while the test's thread searches or
    // clears it.
    std::mutex mutex;
    std::vector<std::string> lines;
    zeltest::Counter count;
    ZelInt alertAnswer = 1;
    void Add(const std::string &line)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            lines.push_back(line);
        }
        // Counted after the inner block has released the mutex, so the lock is held only while the
        // line is stored.
        count.Add();
    }
    // Compares whole lines, so "call fence 1" is not found in "call fence 12". The search covers
    // everything heard since the last clear.
    bool Has(const std::string &line)
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto &l : lines)
            if (l == line) return true;
        return false;
    }
    // Polls Has, so a line that arrived before the call counts too. It proves that the line came,
    // not where it stood among the others.
    bool WaitFor(const std::string &line) { return zeltest::WaitUntil([&] { return Has(line); }); }
};

// The same Heard is given to the session twice, as the listener's data and as the requests' data,
// so every slot below can cast its last argument back.
Heard *H(void *data) { return static_cast<Heard *>(data); }

// Writes the kind, the text after the prefix and the duration: a ring from "call: Alice" lasting
// 30 becomes "call Alice 30".
void OnRing(ZelPortalSession *, const char *who, ZelUint duration, ZelBool isCall, void *data)
{
    H(data)->Add(std::string(isCall ? "call " : "conf ") + who + " " + std::to_string(duration));
}
void OnStopAlert(ZelPortalSession *, ZelInt reason, void *data) { H(data)->Add("stopAlert " + std::to_string(reason)); }
void OnLoggedOut(ZelPortalSession *, ZelInt reason, void *data) { H(data)->Add("loggedOut " + std::to_string(reason)); }
void OnStatus(ZelPortalSession *, ZelInt cause, void *data) { H(data)->Add("status " + std::to_string(cause)); }
// Plays the backend's part in a reset: it notes the call and reports success with 200, so no real
// portal is needed.
ZelInt OnReset(ZelPortalSession *, void *data)
{
    H(data)->Add("reset");
    return 200;
}

// Gives each test its own initialised modules and, through Build, a session whose callbacks write
// into `heard_`. TearDown undoes the setup in reverse order, with the session released before the
// modules it runs on.
class ThreadsPortalSessionEpClient : public ::testing::Test {
protected:
    void SetUp() override
    {
        zeltest::InitializeNetworkInterfaceModules();
        ASSERT_TRUE(ZelOsInitialize());
        ASSERT_TRUE(ZelPortalSessionInitialize());
    }
    void TearDown() override
    {
        // The handle is null when Build never ran, for instance after a failed setup.
        if (s_ != nullptr) ZelPortalSessionRelease(&s_);
        ZelPortalSessionUninitialize();
        ZelOsUninitialize();
    }
    // A null manager address suits a test that needs no manager. The default details carry the
    // endpoint id "ep1", without which no endpoint client can be built.
    void Build(const char *tmAddress, const char *details = "endpointId:ep1")
    {
        ASSERT_NE(ZelPortalSessionConstruct(&s_, nullptr, nullptr, 1, tmAddress, details, &heard_,
                                            ZelAllocatorGetDefault()),
                  nullptr);
        // Starts all null, so reset is the only request this session can make.
        ZelPortalSessionRequests r = {};
        r.reset = &OnReset;
        r.data = &heard_;
        ZelPortalSessionSetRequests_(&s_, &r);
        // The start-alert and join slots are left unset on purpose: the manager test below expects
        // the log lines that report them missing.
        ZelPortalSessionSetRingCallback(&s_, &OnRing);
        ZelPortalSessionSetStopAlertCallback(&s_, &OnStopAlert);
        ZelPortalSessionSetLoggedOutCallback(&s_, &OnLoggedOut);
        ZelPortalSessionSetConnectionStatusCallback(&s_, &OnStatus);
        ZelPortalSessionSetHasValidInterface_(&s_, true);
    }
    // Everything queued before it has been delivered once the events thread rang this one.
    void Fence(int n)
    {
        // Not freed here: once posted, the event belongs to the session's queue.
        ZelPortalSessionEvent *e = ZelPortalSessionEventCreate_(ZEL_PORTALSESSION_EVENTTYPE_Ring, ZelAllocatorGetDefault());
        ASSERT_NE(e, nullptr);
        ZelStringAssignCStr(&e->payload.ring.source, "Call: fence");
        // The number travels as the ring's duration and ends up in the heard line, so fence 3
        // waits for "call fence 3" and an earlier fence cannot satisfy it.
        e->payload.ring.duration = static_cast<ZelUint>(n);
        ASSERT_TRUE(ZelPortalSessionPostEvent_(&s_, e));
        ASSERT_TRUE(heard_.WaitFor("call fence " + std::to_string(n)));
    }

    ZelPortalSession s_ = nullptr;
    // Must outlive the session, whose callbacks hold its address; TearDown releases the session
    // before the fixture's members are destroyed.
    Heard heard_;
};

// Drives the status callback by hand, one row per case: set the state and flags, report a status,
// then check the new state, the number of restarts and any log-out.
TEST_F(ThreadsPortalSessionEpClient, StatusChangesMoveTheStateRestartOrLogOut)
{
    // Without an endpoint id no endpoint client can be built: a queued restart ends at once, and
    // nothing else calls the status callback meanwhile.
    Build(nullptr, "displayName:Ann");
    // The table the session gives its endpoint client. Calling it directly allows status and state
    // pairs that a real client would be hard to bring about.
    const ZelCsEpClientCallbacks *cb = ZelPortalSessionGetEpClientCallbacks_();
    const struct Case {
        const char *name;
        ZelInt from;
        // These decide what an OK means for a Connecting session: with `awaiting` set it moves to
        // Connected, while with `awaiting` clear and `established` set it moves to Active.
        bool awaiting, established;
        ZelCsEpClientStatus status;
        // Matters for NoComms: a client in Running is left to recover with no restart, while one
        // in Joining or WaitConnect is restarted once.
        ZelCsEpClientState epState;
        ZelInt to;
        int restarts;
        const char *loggedOut; // "" when not logged out
    } cases[] = {
        {"first OK", ZEL_PORTALSESSION_STATE_Connecting, true, false, ZELCSEPCLIENT_Status_OK, ZELCSEPCLIENT_State_Running,
         ZEL_PORTALSESSION_STATE_Connected, 0, ""},
        {"later OK", ZEL_PORTALSESSION_STATE_Connecting, false, true, ZELCSEPCLIENT_Status_OK, ZELCSEPCLIENT_State_Running,
         ZEL_PORTALSESSION_STATE_Active, 0, ""},
        {"OK in conference", ZEL_PORTALSESSION_STATE_InConference, true, true, ZELCSEPCLIENT_Status_OK,
         ZELCSEPCLIENT_State_Running, ZEL_PORTALSESSION_STATE_InConference, 0, ""},
        // A reset session stays reset whatever its (old) client still reports.
        {"first OK after a reset", ZEL_PORTALSESSION_STATE_Idle, true, false, ZELCSEPCLIENT_Status_OK, ZELCSEPCLIENT_State_Running,
         ZEL_PORTALSESSION_STATE_Idle, 0, ""},
        {"later OK after a reset", ZEL_PORTALSESSION_STATE_Idle, false, true, ZELCSEPCLIENT_Status_OK, ZELCSEPCLIENT_State_Running,
         ZEL_PORTALSESSION_STATE_Idle, 0, ""},
        {"contact lost after a reset", ZEL_PORTALSESSION_STATE_Idle, false, true, ZELCSEPCLIENT_Status_ContactLost,
         ZELCSEPCLIENT_State_Running, ZEL_PORTALSESSION_STATE_Idle, 0, ""},
        {"contact lost", ZEL_PORTALSESSION_STATE_Active, false, true, ZELCSEPCLIENT_Status_ContactLost,
         ZELCSEPCLIENT_State_Running, ZEL_PORTALSESSION_STATE_Connecting, 0, ""},
        {"no comms, running", ZEL_PORTALSESSION_STATE_Active, false, true, ZELCSEPCLIENT_Status_NoComms,
         ZELCSEPCLIENT_State_Running, ZEL_PORTALSESSION_STATE_Connecting, 0, ""},
        {"no comms, joining", ZEL_PORTALSESSION_STATE_Active, false, true, ZELCSEPCLIENT_Status_NoComms,
         ZELCSEPCLIENT_State_Joining, ZEL_PORTALSESSION_STATE_Connecting, 1, ""},
        {"no comms before running", ZEL_PORTALSESSION_STATE_Connected, false, false, ZELCSEPCLIENT_Status_NoComms,
         ZELCSEPCLIENT_State_WaitConnect, ZEL_PORTALSESSION_STATE_Connecting, 1, ""},
        {"no comms in conference", ZEL_PORTALSESSION_STATE_InConference, false, false, ZELCSEPCLIENT_Status_NoComms,
         ZELCSEPCLIENT_State_WaitConnect, ZEL_PORTALSESSION_STATE_InConference, 1, ""},
        {"clear requested", ZEL_PORTALSESSION_STATE_Active, false, true, ZELCSEPCLIENT_Status_ClearRequested,
         ZELCSEPCLIENT_State_Running, ZEL_PORTALSESSION_STATE_Connecting, 1, ""},
        {"bad version in conference", ZEL_PORTALSESSION_STATE_InConference, false, true, ZELCSEPCLIENT_Status_BadVersion,
         ZELCSEPCLIENT_State_Idle, ZEL_PORTALSESSION_STATE_Idle, 0, "loggedOut 4"},
        {"shutdown requested", ZEL_PORTALSESSION_STATE_Active, false, true, ZELCSEPCLIENT_Status_ShutdownRequested,
         ZELCSEPCLIENT_State_Idle, ZEL_PORTALSESSION_STATE_Idle, 0, "loggedOut 8"},
        {"long auth wait", ZEL_PORTALSESSION_STATE_Active, false, true, ZELCSEPCLIENT_Status_LongAuthWait,
         ZELCSEPCLIENT_State_Joining, ZEL_PORTALSESSION_STATE_Active, 0, ""},
    };
    // Grows across all cases, so each fence has a number of its own.
    int fence = 0;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // State and flags are forced before the heard lines are cleared, so anything this
        // preparation might report is not charged to the case.
        ZelPortalSessionSetStateDirect_(s_, k.from);
        ZelPortalSessionSetEpClientFlags_(&s_, k.awaiting, k.established);
        {
            std::lock_guard<std::mutex> lock(heard_.mutex);
            heard_.lines.clear();
        }
        // A new capture for each case, so the counts below start from zero.
        ZelLogCapture log("all");
        cb->statusChanged(nullptr, s_, k.status, k.epState);
        // Read without waiting, so the state must have moved on the calling thread before the
        // callback returned.
        EXPECT_EQ(ZelPortalSessionGetState(&s_), k.to);
        // A restart is queued ahead of the fence, so once the fence is heard the restart has been
        // handled. This makes an expected count of zero meaningful too, since nothing is still on
        // its way.
        Fence(++fence);
        EXPECT_EQ(log.Count("Recieved RestartEpClient event with reason code = ZEL_PORTALSESSION_EPCLIENTRESTARTREASON_NoCommunication"),
                  static_cast<std::size_t>(k.restarts));
        // Each restart taken from the queue fails here for want of an endpoint id, so this count
        // equals the one above.
        EXPECT_EQ(log.Count("Could not construct the EP client"), static_cast<std::size_t>(k.restarts));
        if (*k.loggedOut != 0) {
            // No wait is needed for this line after the fence, unlike the reset.
            EXPECT_TRUE(heard_.Has(k.loggedOut));
            // The reset runs on the command thread.
            EXPECT_TRUE(heard_.WaitFor("reset"));
        } else {
            EXPECT_EQ(log.Count(" epClient StatusChanged_ callback recieved with status = "), 1u);
            std::lock_guard<std::mutex> lock(heard_.mutex);
            // Searching backwards from position 0 makes this a test for the prefix: no log-out
            // with any reason may have been heard.
            for (const auto &l : heard_.lines) EXPECT_EQ(l.rfind("loggedOut", 0), std::string::npos) << l;
        }
    }
    // A first OK makes the next one a restoration.
    ZelPortalSessionSetStateDirect_(s_, ZEL_PORTALSESSION_STATE_Connecting);
    ZelPortalSessionSetEpClientFlags_(&s_, true, false);
    cb->statusChanged(nullptr, s_, ZELCSEPCLIENT_Status_OK, ZELCSEPCLIENT_State_Running);
    EXPECT_EQ(ZelPortalSessionGetState(&s_), ZEL_PORTALSESSION_STATE_Connected);
    // The flags are not set again in between, so reaching Active shows that the first OK itself
    // changed them.
    cb->statusChanged(nullptr, s_, ZELCSEPCLIENT_Status_OK, ZELCSEPCLIENT_State_Running);
    EXPECT_EQ(ZelPortalSessionGetState(&s_), ZEL_PORTALSESSION_STATE_Active);
}

// Takes the manager's next message report. Calls must follow the order in which messages arrive,
// since one left unread would be taken for the answer to a later command. A timeout gives an empty
// string, which makes the caller's text search fail instead of crashing.
std::string Message(zeltest::PeerProcess &peer) { return peer.ReadUntil("{\"event\": \"message\"", kPeerPatience).value_or(""); }
// Sends one JSON line and waits until the manager reports it done, so the next step never
// overtakes the command. A failed assertion leaves only this helper; the calling test goes on.
void Control(zeltest::PeerProcess &peer, const std::string &json)
{
    ASSERT_TRUE(peer.Write(json + "\n"));
    ASSERT_TRUE(peer.ReadUntil("{\"event\": \"done\"", kPeerPatience).has_value()) << json;
}

// The endpoint client through the manager's connection check, join and StartUpdates, running.
ZelCsEpClient *Running(ZelPortalSession *s, zeltest::PeerProcess &manager)
{
    ZelPortalSessionSetStateDirect_(*s, ZEL_PORTALSESSION_STATE_Connecting);
    // Runs on this thread, so the client can be fetched as soon as the call returns.
    EXPECT_EQ(ZelPortalSessionRestartEpClient(s), 200);
    ZelCsEpClient *client = ZelPortalSessionGetEpClient_(s);
    if (client == nullptr) return nullptr;
    // The manager must see the connection check first and the join second; both are read here so
    // that neither is left for the tests.
    EXPECT_NE(Message(manager).find("\"type\": \"ConnCheck\""), std::string::npos);
    const std::string join = Message(manager);
    EXPECT_NE(join.find("\"type\": \"Join\""), std::string::npos) << join;
    EXPECT_NE(join.find("ep1"), std::string::npos) << join;
    const auto waitState = [client](ZelCsEpClientState wanted) {
        return zeltest::WaitUntil([&] {
            ZelCsEpClientState state = -1;
            ZelCsEpClientGetStatus(client, &state);
            return state == wanted;
        });
    };
    // StartUpdates is sent only once the client waits for it. Null is returned when a state is not
    // reached in time, and the callers' ASSERT_NE then ends the test.
    if (!waitState(ZELCSEPCLIENT_State_WaitStartUpdating)) return nullptr;
    Control(manager, R"({"op": "send", "command": "StartUpdates"})");
    if (!waitState(ZELCSEPCLIENT_State_Running)) return nullptr;
    (void)Message(manager); // the StartUpdates response
    return client;
}

// Sends each kind of manager command over a real connection and checks both ends: the response the
// manager receives and the line the listener hears.
TEST_F(ThreadsPortalSessionEpClient, ManagerRingsAlertsAndJoinsReachTheListener)
{
    zeltest::VirtualClock clock; // the endpoint client's own timers stand still
    zeltest::PeerProcess manager(ZEL_PORTAL_MANAGER, {}, kPeerPatience);
    ZEL_REQUIRE_PEER(manager.ready(), "/usr/bin/python3 (Debian package python3)");
    const std::string tm = "TesmoManager@127.0.0.1:" + std::to_string(manager.port());
    Build(tm.c_str());
    // Opened before the client starts, so the log counts at the end cover the whole exchange, not
    // just the commands.
    ZelLogCapture log("all");
    ASSERT_NE(Running(&s_, manager), nullptr);

    // A command can be accepted without being heard, like StartAlert, so the two results are
    // stated separately.
    const struct {
        const char *command;
        const char *fields;
        const char *heard;   // "" when the listener hears nothing
        bool accepted;       // how the manager's command was answered
    } commands[] = {
        {"StartRing", R"([["Source", "call: Alice"], ["Duration", "30"]])", "call Alice 30", true},
        {"StartRing", R"([["Source", "CONF: Weekly"], ["Duration", "5"]])", "conf Weekly 5", true},
        // No alert slot: accepted.
        {"StartAlert", R"([["Target", "bob"]])", "", true},
        {"StopAlert", R"([["ReasonCode", "NotAnswered"]])", "stopAlert 101", true},
        {"StopAlert", R"([["ReasonCode", "Busy"]])", "stopAlert 103", true},
        {"StopAlert", R"([["ReasonCode", "Rejected"]])", "stopAlert 102", true},
        {"StopAlert", R"([["ReasonCode", "System"]])", "stopAlert 106", true},
        {"LeaveConf", "[]", "stopAlert 100", true},
        // A join without the router's address is refused before the join slot; one with it is
        // refused for want of a join slot.
        {"JoinConf", R"([["ConferenceId", "conf-1"], ["DisplayName", "Room"], ["Resume", "false"], ["RouterId", "router-1"]])",
         "", false},
        {"JoinConf",
         R"([["ConferenceId", "conf-1"], ["DisplayName", "Room"], ["Resume", "false"], ["RouterId", "router-1"], )"
         R"(["RouterAddress", "mrsp:10.1.1.1:5070;transport=TCP"]])",
         "", false},
    };
    for (const auto &c : commands) {
        SCOPED_TRACE(std::string(c.command) + " " + c.fields);
        // `fields` is already JSON and is pasted in unquoted; LeaveConf gives {"op": "send",
        // "command": "LeaveConf", "fields": []}.
        Control(manager, std::string(R"({"op": "send", "command": ")") + c.command + R"(", "fields": )" + c.fields + "}");
        // One response is read for each command before the next is sent, which keeps commands and
        // responses paired.
        const std::string response = Message(manager);
        EXPECT_NE(response.find("\"kind\": \"Response\""), std::string::npos) << response;
        // A refusal is recognised by the word "unknown" in the response, so its absence must match
        // `accepted`.
        EXPECT_EQ(response.find("unknown") == std::string::npos, c.accepted) << response;
        if (*c.heard != 0) {
            // Waits instead of looking once, because rings reach the listener through the events
            // thread and may come after the response.
            EXPECT_TRUE(heard_.WaitFor(c.heard));
        }
    }
    // The rows that nobody hears are checked here by their log lines. Each count is exactly one:
    // the single StartAlert, the join without a router address, and the join that has one but
    // finds no slot.
    EXPECT_EQ(log.Count("No callback for startAlert"), 1u);
    EXPECT_EQ(log.Count("Could not construct Router Uri"), 1u);
    EXPECT_EQ(log.FileOf("Could not construct Router Uri"), "Portal/ZelPortalSession");
    EXPECT_EQ(log.Count("No callback for joinRequest"), 1u);
    // A stopped ring tells the manager the endpoint no longer rings.
    Control(manager, R"({"op": "send", "command": "StopRing"})");
    EXPECT_NE(Message(manager).find("\"kind\": \"Response\""), std::string::npos);
    // The response to StopRing comes first, and the notification is a separate message after it.
    const std::string changed = Message(manager);
    EXPECT_NE(changed.find("\"type\": \"EndpointChanged\""), std::string::npos) << changed;
    // Released with its endpoint client running: stopped and freed on this thread.
    ZelPortalSessionRelease(&s_);
}

// The manager asks the endpoint to prove its access key: a BindUser challenge in an application
// message, answered in an application event with the key's proof, which the manager checks with
// its own copy of the key (the access key is the session's; a session holding another key fails).
TEST_F(ThreadsPortalSessionEpClient, ABindUserChallengeIsAnsweredWithTheProofOfTheAccessKey)
{
    zeltest::VirtualClock clock; // the endpoint client's timers and the bind check stand still
    // The manager gets its own copy of the key, equal to the one in the first two cases and
    // different from the third, so only the third proof must fail.
    zeltest::PeerProcess manager(ZEL_PORTAL_MANAGER, {"--pak", "p-secret"}, kPeerPatience);
    ZEL_REQUIRE_PEER(manager.ready(), "/usr/bin/python3 (Debian package python3)");
    const std::string tm = "TesmoManager@127.0.0.1:" + std::to_string(manager.port());
    Build(tm.c_str());
    ASSERT_NE(Running(&s_, manager), nullptr);
    const struct {
        const char *key;
        const char *challenge;
        bool proven;
    } cases[] = {
        {"p-secret", "abcdef", true},
        {"p-secret", "a challenge longer than one twenty-byte block of the key's expansion", true},
        {"another key", "abcdef", false},
    };
    // Raised before use, so the challenges carry the request ids 11, 12 and 13.
    int request = 10;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.key) + " / " + c.challenge);
        // The key is changed while the client is running, so it is replaced under the session's
        // lock. The third case fails its proof only because the key is read when a challenge
        // arrives, not once at the join.
        ZelMutexLock(&s_->stateMutex);
        ZelStringAssignCStr(&s_->pak, c.key);
        ZelMutexUnlock(&s_->stateMutex);
        const std::string kalp = std::string("<Root xmlns=\"") + KALP20_NAMESPACE + "\"><Request><RequestID>" +
                                 std::to_string(++request) + "</RequestID><BindUser><Challenge>" + c.challenge +
                                 "</Challenge></BindUser></Request></Root>";
        std::string b64(ZEL_BASE64_ENCODED_SIZE(kalp.size()), '\0');
        // Cuts the buffer from the macro's size to the length the encoder returns, so no unused
        // bytes end up inside the JSON text.
        b64.resize(ZelBase64Encode(kalp.data(), kalp.size(), b64.data(), false));
        Control(manager, R"({"op": "send", "command": "AppMsg", "fields": [["AppMsg", ")" + b64 + R"("]]})");
        const std::string verdict = manager.ReadUntil("{\"event\": \"challenge\"", kPeerPatience).value_or("");
        // Both outcomes need an explicit verdict: if none arrives, the text is empty and a case
        // that expects failure fails as well.
        EXPECT_NE(verdict.find(c.proven ? "\"ok\": true" : "\"ok\": false"), std::string::npos) << verdict;
    }
    // Released here, not in TearDown, because the manager and the virtual clock are locals that
    // are destroyed when this body ends, before TearDown runs.
    ZelPortalSessionRelease(&s_);
}

} // namespace portalevents
