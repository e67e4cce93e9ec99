// The endpoint client over the whole stack against the fake conference manager
// (tests/conference/epmp_manager.py) on loopback. The client's own timer loop runs on the virtual
// clock, so the 10-, 30-, 40- and 120-second rules are checked without sleeping; socket-thread
// callbacks are awaited on the owner's record.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <regex>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "ConferenceServer/ConnMgr/ZelCsConnMgrConn.h"
#include "ConferenceServer/EpClient/ZelCsEpClient.h"
#include "ConferenceServer/EpClient/ZelCsEpClientInternal.h"
#include "ConferenceServer/ContactMgr/ZelCsContactMgr.h"
#include "ConferenceServer/Epmp/ZelCsEpmp.h"
#include "Os/ZelMemory.h"
#include "ConferenceServer/EpmpClient/ZelCsEpmpClientInternal.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelSharedLedger.h"
#include "common/ZelPeerProcess.h"
#include "common/ZelVirtualClock.h"
#include "common/ZelWaitUntil.h"

namespace csepclient_test {
namespace {

using namespace std::chrono_literals;
constexpr const char *kManager = ZEL_CSEPCLIENT_PEERS "/epmp_manager.py";
constexpr ZelTime kSecond = 1000000000;

class Runtime : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(ZelCsEpClientInitialize()); }
    void TearDown() override { ZelCsEpClientUninitialize(); }
};
const auto *const kRuntime = ::testing::AddGlobalTestEnvironment(new Runtime);

struct Str {
    ZelString s;
    explicit Str(const std::string &text) { ZelStringConstructCStrLen(&s, text.data(), ZelUint(text.size()), ZelAllocatorGetDefault()); }
    ~Str() { ZelStringDestruct(&s); }
    Str(const Str &) = delete;
    Str &operator=(const Str &) = delete;
};

std::string S(const ZelString *s) { return s != nullptr ? std::string(ZelStringCStr(s), ZelStringLength(s)) : "NULL"; }

std::string Member(const std::string &line, const std::string &name)
{
    std::smatch m;
    if (std::regex_search(line, m, std::regex("\"" + name + "\": (\"((?:[^\"\\\\]|\\\\.)*)\"|(-?[0-9]+))")))
        return m[2].matched ? m[2].str() : m[3].str();
    return "";
}

// The owner: every callback is one line; JoinConf and its twins are answered with `accept`.
struct Owner {
    std::mutex mutex;
    std::vector<std::string> events;
    std::atomic<bool> accept{true};
    std::atomic<bool> stopOnStatus{false}; // statusChanged tries Stop (on the client's own thread)
    void Add(std::string e)
    {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(std::move(e));
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return events.size();
    }
    std::string Last()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return events.empty() ? "" : events.back();
    }
    bool Has(const std::string &e)
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto &x : events)
            if (x == e) return true;
        return false;
    }
    bool WaitFor(const std::string &e) { return zeltest::WaitUntil([&] { return Has(e); }); }
};

Owner *O(void *u) { return static_cast<Owner *>(u); }
std::string Arg(void *a) { return std::to_string(reinterpret_cast<uintptr_t>(a)); }

const ZelCsEpClientCallbacks kCallbacks = {
    [](ZelCsEpClient *, void *u) { O(u)->Add("startUpdates"); },
    [](ZelCsEpClient *c, void *u, const ZelCsEpmpClientCommandRef *cmd, const ZelString *conf, const ZelString *name,
       ZelBool resume, const ZelString *router, const ZelString *addr, const ZelString *info, const ZelDataBuffer *app) {
        O(u)->Add("joinConf " + S(conf) + " " + S(name) + (resume ? " 1 " : " 0 ") + S(router) + " " + S(addr) + " " +
                  S(info) + (app != nullptr ? " app" : " NULL"));
        ZelCsEpClientJoinConfResponse(c, cmd, O(u)->accept.load());
    },
    [](ZelCsEpClient *, void *u) { O(u)->Add("leaveConf"); },
    [](ZelCsEpClient *c, void *u, const ZelCsEpmpClientCommandRef *cmd, const ZelString *source, ZelUint32 duration,
       const ZelDataBuffer *) {
        O(u)->Add("startRing " + S(source) + " " + std::to_string(duration));
        ZelCsEpClientStartRingResponse(c, cmd, O(u)->accept.load());
    },
    [](ZelCsEpClient *, void *u) { O(u)->Add("stopRing"); },
    [](ZelCsEpClient *c, void *u, const ZelCsEpmpClientCommandRef *cmd, const ZelString *target, const ZelDataBuffer *) {
        O(u)->Add("startAlert " + S(target));
        ZelCsEpClientStartAlertResponse(c, cmd, O(u)->accept.load());
    },
    [](ZelCsEpClient *, void *u, ZelUint32 reason) { O(u)->Add("stopAlert " + std::to_string(reason)); },
    [](ZelCsEpClient *, void *u, ZelString *conf, ZelString *router, ZelBool *ringing, ZelCsEpClientLastRing *lastRing,
       ZelBool *, ZelCsEpClientLastAlert *) {
        O(u)->Add("endpointStatus");
        ZelStringAssignCStr(conf, "conf-7");
        ZelStringAssignCStr(router, "router-7");
        *ringing = true;
        *lastRing = ZELCSEPCLIENT_LastRing_Busy;
    },
    [](ZelCsEpClient *, void *u, const ZelCsEpmpClientCommandRef *, const ZelDataBuffer *m) {
        O(u)->Add("appMsg " + std::string(reinterpret_cast<const char *>(ZelDataBufferGetDataConst(m)), ZelDataBufferGetLength(m)));
    },
    [](ZelCsEpClient *, void *u, void *arg, ZelBool received) {
        O(u)->Add("endpointChanged " + Arg(arg) + (received ? " 1" : " 0"));
    },
    [](ZelCsEpClient *, void *u, void *arg, ZelBool received, ZelBool success) {
        O(u)->Add("appEvent " + Arg(arg) + (received ? " 1" : " 0") + (success ? " 1" : " 0"));
    },
    [](ZelCsEpClient *c, void *u, ZelCsEpClientStatus status, ZelCsEpClientState state) {
        O(u)->Add(std::string("status ") + ZelCsEpClientStatusGetName(status) + " " + ZelCsEpClientStateGetName(state));
        if (O(u)->stopOnStatus.load()) O(u)->Add(std::string("stop ") + (ZelCsEpClientStop(c) ? "1" : "0"));
    },
};

class EpClient : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (built_) ZelCsEpClientDestruct(&client_);
    }
    void Build(ZelUint32 heartbeatTimeout = 0)
    {
        Str ep("ep1"), name("Lobby"), tag("floor-2");
        ASSERT_NE(ZelCsEpClientConstruct(&client_, nullptr, &ep.s, &name.s, &tag.s, nullptr, nullptr, heartbeatTimeout,
                                         nullptr, -1, false, &kCallbacks, &owner_),
                  nullptr);
        built_ = true;
    }
    // Starts against the fake and answers the first ConnCheck and Join; returns the Join's line.
    std::string Start()
    {
        Str id("TesmoManager"), address("127.0.0.1:" + std::to_string(peer_.port()));
        EXPECT_TRUE(ZelCsEpClientChangeTmAddress(&client_, &id.s, &address.s));
        EXPECT_TRUE(ZelCsEpClientStart(&client_));
        const std::string check = Next();
        EXPECT_EQ(Member(check, "type"), "ConnCheck");
        EXPECT_EQ(Member(check, "id"), "0");
        return Next();
    }
    std::string Next() { return peer_.ReadUntil("{\"event\": \"message\"", 10s).value_or(""); }
    void Control(const std::string &json)
    {
        ASSERT_TRUE(peer_.Write(json + "\n"));
        ASSERT_TRUE(peer_.ReadUntil("{\"event\": \"done\"", 10s).has_value()) << json;
    }
    ZelCsEpClientState State()
    {
        ZelCsEpClientState s = -1;
        ZelCsEpClientGetStatus(&client_, &s);
        return s;
    }
    // Waits until no ConnCheck, Join or Heartbeat of the client awaits its answer, so that the
    // clock moves on only once the network has had its say.
    bool Quiet()
    {
        return zeltest::WaitUntil([&] {
            ZelMutexLock(&client_.mutex);
            const bool quiet = !client_.joinOutstanding && !client_.heartbeatOutstanding;
            ZelMutexUnlock(&client_.mutex);
            return quiet;
        });
    }
    bool WaitState(ZelCsEpClientState s) { return zeltest::WaitUntil([&] { return State() == s; }); }
    // One heartbeat tick of the client's timer loop on the virtual clock.
    void Tick(ZelTime by = 10 * kSecond)
    {
        clock_.Advance(by, &client_.timerLoop);
        ASSERT_TRUE(clock_.Settle(&client_.timerLoop));
    }
    void Running()
    {
        Start();
        ASSERT_TRUE(WaitState(ZELCSEPCLIENT_State_WaitStartUpdating));
        Control(R"({"op": "send", "command": "StartUpdates"})");
        ASSERT_TRUE(WaitState(ZELCSEPCLIENT_State_Running));
        Next(); // the StartUpdates response
    }

    zeltest::VirtualClock clock_;
    zeltest::PeerProcess peer_{kManager};
    Owner owner_;
    ZelCsEpClient client_;
    bool built_ = false;
};

TEST(EpClientNames, StatusesStatesAndConstructionRefusals)
{
    EXPECT_STREQ(ZelCsEpClientStatusGetName(0), "ZELCSEPCLIENT_Status_OK");
    EXPECT_STREQ(ZelCsEpClientStatusGetName(15), "ZELCSEPCLIENT_Status_InternalError");
    EXPECT_STREQ(ZelCsEpClientStatusGetName(16), "ZELCSEPCLIENT_Status_Undefined");
    EXPECT_STREQ(ZelCsEpClientStateGetName(8), "ZELCSEPCLIENT_State_Stopped");
    EXPECT_STREQ(ZelCsEpClientStateGetName(9), "ZELCSEPCLIENT_State_Undefined");
    ZelLogCapture log;
    ZelCsEpClient client;
    Str ep("ep1"), empty("");
    for (size_t i = 0; i < sizeof(ZelCsEpClientCallbacks) / sizeof(void *); ++i) {
        ZelCsEpClientCallbacks callbacks = kCallbacks;
        reinterpret_cast<void **>(&callbacks)[i] = nullptr;
        EXPECT_EQ(ZelCsEpClientConstruct(&client, nullptr, &ep.s, nullptr, nullptr, nullptr, nullptr, 0, nullptr, -1,
                                         false, &callbacks, nullptr),
                  nullptr)
            << i;
    }
    EXPECT_EQ(ZelCsEpClientConstruct(&client, nullptr, &empty.s, nullptr, nullptr, nullptr, nullptr, 0, nullptr, -1,
                                     false, &kCallbacks, nullptr),
              nullptr);
    EXPECT_EQ(ZelCsEpClientConstruct(&client, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, -1,
                                     false, &kCallbacks, nullptr),
              nullptr);
    EXPECT_EQ(log.Count("EpClient"), 0u);
    // The heartbeat time-out: 0 means 40 s, below 20 becomes 20; logged as given.
    const struct {
        ZelUint32 given;
        ZelTime effective;
    } timeouts[] = {{0, 40}, {5, 20}, {20, 20}, {25, 25}};
    for (const auto &t : timeouts) {
        ASSERT_NE(ZelCsEpClientConstruct(&client, nullptr, &ep.s, nullptr, nullptr, nullptr, nullptr, t.given, nullptr,
                                         -1, false, &kCallbacks, nullptr),
                  nullptr);
        EXPECT_EQ(client.heartbeatTimeout, t.effective * kSecond) << t.given;
        EXPECT_EQ(log.Count("HeartbeatTimeout:" + std::to_string(t.given) + ","), 1u) << t.given;
        EXPECT_TRUE(ZelCsEpClientStop(&client)); // never started: only Stopped
        EXPECT_TRUE(ZelCsEpClientStart(&client)); // does nothing now
        ZelCsEpClientState state = -1;
        EXPECT_EQ(ZelCsEpClientGetStatus(&client, &state), ZELCSEPCLIENT_Status_OK);
        EXPECT_EQ(state, ZELCSEPCLIENT_State_Stopped);
        ZelCsEpClientDestruct(&client);
    }
}

// The gate as a pure step: which counts attempt, where each window starts, and the random skip.
TEST(EpClientBackoff, GrantsAndWindows)
{
    // With random 0 and a status in the back-off, the counts that attempt.
    std::vector<ZelUint32> granted;
    for (ZelUint32 n = 0; n < 100; ++n) {
        ZelUint32 next = 0;
        if (ZelCsEpClientBackoffStep(ZELCSEPCLIENT_Status_NoComms, n, 0, &next)) granted.push_back(n);
        EXPECT_EQ(next, n + 1);
    }
    const std::vector<ZelUint32> expected = {0,  1,  2,  3,  4,  5,  6,  8,  10, 12, 14, 16, 18, 22,
                                             26, 30, 34, 38, 42, 50, 58, 66, 74, 82, 90};
    EXPECT_EQ(granted, expected);
    const struct {
        ZelCsEpClientStatus status;
        ZelUint32 count, random;
        bool grant;
        ZelUint32 next;
    } cases[] = {
        {ZELCSEPCLIENT_Status_OK, 500, 7, true, 0},         // outside the three: reset
        {ZELCSEPCLIENT_Status_LongAuthWait, 9, 0, true, 0},
        {ZELCSEPCLIENT_Status_ContactLost, 6, 5, true, 6 + 1 + 5 % 2},      // window 6 starts
        {ZELCSEPCLIENT_Status_TmSysErr, 18, 7, true, 18 + 1 + 7 % 4},       // window 12
        {ZELCSEPCLIENT_Status_NoComms, 42, 0, true, 43},                    // window 24
        {ZELCSEPCLIENT_Status_NoComms, 90, 0, true, 91},                    // 48
        {ZELCSEPCLIENT_Status_NoComms, 6138, 0, true, 6139},                // 3072
        {ZELCSEPCLIENT_Status_NoComms, 12282, 100000, true, 12283 + 100000 % 2048}, // 6144, the last
        {ZELCSEPCLIENT_Status_NoComms, 12282 + 2048, 0, true, 12283 + 2048},        // period stays 2048
        {ZELCSEPCLIENT_Status_NoComms, 12282 + 12288, 0, true, 12283 + 12288},      // no window 12288
        {ZELCSEPCLIENT_Status_NoComms, 12282 + 12288 + 1, 0, false, 12284 + 12288},
        {ZELCSEPCLIENT_Status_NoComms, 6137, 0, false, 6138},
        {ZELCSEPCLIENT_Status_NoComms, 0xFFFFFFF0u, 0, false, 0xFFFFFFF1u},
    };
    for (const auto &c : cases) {
        ZelUint32 next = 0;
        EXPECT_EQ(ZelCsEpClientBackoffStep(c.status, c.count, c.random, &next), c.grant) << c.count;
        EXPECT_EQ(next, c.next) << c.count;
    }
}

// Join, StartUpdates, the participant id, commands in Running, the owner's notifications and exit.
TEST_F(EpClient, JoinsRunsAnswersAndExits)
{
    ASSERT_TRUE(peer_.ready());
    Build();
    const std::string join = Start();
    EXPECT_EQ(Member(join, "type"), "Join");
    EXPECT_EQ(Member(join, "id"), "1");
    EXPECT_EQ(join.find("HeartbeatTimeout"), std::string::npos) << join;
    EXPECT_NE(join.find("Lobby"), std::string::npos) << join;
    EXPECT_NE(join.find("floor-2"), std::string::npos) << join;
    EXPECT_NE(join.find("127.0.0.1"), std::string::npos) << join;
    ASSERT_TRUE(WaitState(ZELCSEPCLIENT_State_WaitStartUpdating));
    EXPECT_EQ(ZelCsEpClientGetStatus(&client_, nullptr), ZELCSEPCLIENT_Status_OK);
    Str participant("");
    EXPECT_NE(ZelCsEpClientGetParticipantId(&client_, &participant.s), nullptr);
    EXPECT_EQ(S(&participant.s), "participant-1");
    // EndpointChanged only in Running; AppEvent already here.
    Str conf("conf-1");
    EXPECT_FALSE(ZelCsEpClientSendEndpointChanged(&client_, nullptr, &conf.s, nullptr, false, 0, false, 0));
    ZelDataBuffer event;
    ZelDataBufferConstruct(&event, 4, ZelAllocatorGetDefault());
    ZelDataBufferWriteBytes(&event, reinterpret_cast<const ZelUint8 *>("evnt"), 4);
    EXPECT_TRUE(ZelCsEpClientSendAppEvent(&client_, reinterpret_cast<void *>(5), &event));
    EXPECT_EQ(Member(Next(), "type"), "AppEvent");
    EXPECT_TRUE(owner_.WaitFor("appEvent 5 1 1"));
    EXPECT_FALSE(ZelCsEpClientSendAppEvent(&client_, nullptr, nullptr));

    Control(R"({"op": "send", "command": "StartUpdates"})");
    const std::string response = Next();
    EXPECT_EQ(Member(response, "kind"), "Response");
    EXPECT_EQ(Member(response, "id"), "1000");
    ASSERT_TRUE(owner_.WaitFor("startUpdates"));
    EXPECT_EQ(State(), ZELCSEPCLIENT_State_Running);

    // Commands in Running: what the owner sees and what the manager gets back.
    const struct {
        const char *command;
        const char *event; // empty: no owner callback
    } commands[] = {
        {"StartUpdates", ""},
        {"JoinConf", "joinConf conf-1 Room 0 router-1 NULL NULL NULL"},
        {"LeaveConf", "leaveConf"},
        {"StartRing", "startRing alice 30"},
        {"StopRing", "stopRing"},
        {"StartAlert", "startAlert bob"},
        {"StopAlert", "stopAlert 2"},
        {"EndpointStatus", "endpointStatus"},
    };
    for (const auto &c : commands) {
        SCOPED_TRACE(c.command);
        Control(std::string(R"({"op": "send", "command": ")") + c.command + "\"}");
        const std::string line = Next();
        EXPECT_EQ(Member(line, "kind"), "Response") << line;
        EXPECT_EQ(line.find("unknown"), std::string::npos) << line;
        if (*c.event != 0) EXPECT_TRUE(owner_.WaitFor(c.event));
        if (std::string(c.command) == "EndpointStatus") {
            EXPECT_NE(line.find("conf-7"), std::string::npos) << line;
            EXPECT_NE(line.find("router-7"), std::string::npos) << line;
        }
    }
    // AppMsg reaches the owner with its bytes and gets no response; the next message the manager
    // sees is the EndpointChanged notification.
    Control(R"({"op": "send", "command": "AppMsg"})");
    EXPECT_TRUE(owner_.WaitFor("appMsg hello"));
    EXPECT_TRUE(ZelCsEpClientSendEndpointChanged(&client_, reinterpret_cast<void *>(9), &conf.s, nullptr, true, 1,
                                                 false, 0));
    EXPECT_EQ(Member(Next(), "type"), "EndpointChanged");
    EXPECT_TRUE(owner_.WaitFor("endpointChanged 9 1"));
    // A refused JoinConf is answered "unknown".
    owner_.accept = false;
    Control(R"({"op": "send", "command": "JoinConf"})");
    EXPECT_NE(Next().find("unknown"), std::string::npos);

    EXPECT_TRUE(ZelCsEpClientExit(&client_));
    EXPECT_EQ(Member(Next(), "type"), "Exit");
    EXPECT_TRUE(owner_.WaitFor("status ZELCSEPCLIENT_Status_ExitAcked ZELCSEPCLIENT_State_Idle"));
    ZelLogCapture log;
    EXPECT_FALSE(ZelCsEpClientExit(&client_));
    EXPECT_EQ(log.Count("EpClient ep1 TM Exit send not allowed."), 1u);
    ZelDataBufferDestruct(&event);
}

// Each JoinAck reject code: the state and status it leads to, before and after the 30 s report.
TEST_F(EpClient, JoinAckTable)
{
    ASSERT_TRUE(peer_.ready());
    const struct {
        const char *code;
        ZelCsEpClientState state;
        ZelCsEpClientStatus status;       // right after the acknowledgement
        ZelCsEpClientStatus after30;      // after the first tick 30 s into the join
    } cases[] = {
        {"OK", ZELCSEPCLIENT_State_WaitStartUpdating, ZELCSEPCLIENT_Status_OK, ZELCSEPCLIENT_Status_OK},
        {"WaitAuthorization", ZELCSEPCLIENT_State_WaitStartUpdating, ZELCSEPCLIENT_Status_OK, ZELCSEPCLIENT_Status_OK},
        {"BadVersion", ZELCSEPCLIENT_State_Idle, ZELCSEPCLIENT_Status_BadVersion, ZELCSEPCLIENT_Status_BadVersion},
        {"BadSessionId", ZELCSEPCLIENT_State_Idle, ZELCSEPCLIENT_Status_BadSessionId, ZELCSEPCLIENT_Status_BadSessionId},
        {"ContactLost", ZELCSEPCLIENT_State_Joining, ZELCSEPCLIENT_Status_OK, ZELCSEPCLIENT_Status_ContactLost},
        {"SystemError", ZELCSEPCLIENT_State_Joining, ZELCSEPCLIENT_Status_OK, ZELCSEPCLIENT_Status_TmSysErr},
        {"Sideways", ZELCSEPCLIENT_State_Idle, ZELCSEPCLIENT_Status_BadComms, ZELCSEPCLIENT_Status_BadComms},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        Build();
        Control(std::string(R"({"op": "policy", "kind": "Join", "action": "reject", "status": ")") + c.code + "\"}");
        Start();
        ASSERT_TRUE(zeltest::WaitUntil([&] { return !ZelCsEpClientGetStatus(&client_, nullptr) == !c.status && State() == c.state; }));
        ASSERT_TRUE(zeltest::WaitUntil([&] { return ZelCsEpClientGetStatus(&client_, nullptr) == c.status; }));
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(Quiet());
            Tick();
        }
        ASSERT_TRUE(Quiet());
        EXPECT_EQ(ZelCsEpClientGetStatus(&client_, nullptr), c.after30);
        ZelCsEpClientDestruct(&client_);
        built_ = false;
        Control(R"({"op": "close"})");
    }
}

// The heartbeat: a dropped acknowledgement's time-out changes nothing; the first tick at or after
// the last acknowledgement plus 40 s reports NoComms and restarts in that tick.
TEST_F(EpClient, HeartbeatTimeoutRestarts)
{
    ASSERT_TRUE(peer_.ready());
    Build();
    Start();
    ASSERT_TRUE(WaitState(ZELCSEPCLIENT_State_WaitStartUpdating));
    Control(R"({"op": "policy", "kind": "Heartbeat", "action": "drop"})");
    // 10, 20 and 30 s: a heartbeat each, none acknowledged; each times out 8 s later.
    for (int i = 0; i < 3; ++i) {
        Tick();
        EXPECT_EQ(Member(Next(), "type"), "Heartbeat");
        EXPECT_EQ(ZelCsEpClientGetStatus(&client_, nullptr), ZELCSEPCLIENT_Status_OK);
    }
    Tick(9 * kSecond); // 39 s: still within the 40 s
    EXPECT_EQ(ZelCsEpClientGetStatus(&client_, nullptr), ZELCSEPCLIENT_Status_OK);
    Tick(kSecond); // 40 s: NoComms, and the restart in the same tick: a close, a new ConnCheck
    EXPECT_TRUE(owner_.WaitFor("status ZELCSEPCLIENT_Status_NoComms ZELCSEPCLIENT_State_WaitStartUpdating"));
    EXPECT_TRUE(peer_.ReadUntil("{\"event\": \"closed\"", 10s).has_value());
    const std::string check = Next();
    EXPECT_EQ(Member(check, "type"), "ConnCheck");
    EXPECT_EQ(Member(check, "id"), "5");
}

// NotAuthorized after authorization ends in Idle with BadComms.
TEST_F(EpClient, NotAuthorizedWhileRunningDropsCommunications)
{
    ASSERT_TRUE(peer_.ready());
    Build();
    Running();
    Control(R"({"op": "policy", "kind": "Heartbeat", "action": "reject", "status": "NotAuthorized"})");
    Tick();
    EXPECT_EQ(Member(Next(), "type"), "Heartbeat");
    EXPECT_TRUE(owner_.WaitFor("status ZELCSEPCLIENT_Status_BadComms ZELCSEPCLIENT_State_Idle"));
}

// Commands in Joining: StartUpdates rejected, EndpointStatus unanswered, Exit refused.
TEST_F(EpClient, CommandsOutOfState)
{
    ASSERT_TRUE(peer_.ready());
    Build();
    Control(R"({"op": "policy", "kind": "Join", "action": "drop"})");
    Start();
    ZelLogCapture log;
    Control(R"({"op": "send", "command": "EndpointStatus"})");
    Control(R"({"op": "send", "command": "StartUpdates"})");
    const std::string line = Next();
    EXPECT_EQ(Member(line, "id"), "1001") << line; // the EndpointStatus got nothing
    EXPECT_NE(line.find("unknown"), std::string::npos) << line;
    EXPECT_EQ(log.Count("EpClient ep1 received unexpected StartUpdates command, rejected."), 1u);
    EXPECT_FALSE(ZelCsEpClientExit(&client_));
    EXPECT_FALSE(owner_.Has("endpointStatus"));
}

// Reset options: 0..3 map to their statuses; an unknown one is answered OK and drops to BadComms.
TEST_F(EpClient, ResetOptions)
{
    ASSERT_TRUE(peer_.ready());
    const struct {
        const char *option;
        const char *status;
    } cases[] = {
        {"reboot", "ZELCSEPCLIENT_Status_RebootRequested"},
        {"shutdown", "ZELCSEPCLIENT_Status_ShutdownRequested"},
        {"restart", "ZELCSEPCLIENT_Status_RestartRequested"},
        {"clear", "ZELCSEPCLIENT_Status_ClearRequested"},
        {"sideways", "ZELCSEPCLIENT_Status_BadComms"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.option);
        Build();
        Running();
        Control(std::string(R"({"op": "send", "command": "Reset", "fields": [["ResetType", ")") + c.option + "\"]]}");
        const std::string line = Next();
        EXPECT_EQ(Member(line, "kind"), "Response");
        EXPECT_EQ(line.find("unknown"), std::string::npos) << line;
        EXPECT_TRUE(owner_.WaitFor(std::string("status ") + c.status + " ZELCSEPCLIENT_State_Idle"));
        ZelCsEpClientDestruct(&client_);
        built_ = false;
        Control(R"({"op": "close"})");
    }
}

// Not authorized at the join: NotAuthorized heartbeats change nothing before 30 s and report
// LongAuthWait once after; an OK heartbeat then authorizes with status OK.
TEST_F(EpClient, WaitAuthorization)
{
    ASSERT_TRUE(peer_.ready());
    Build();
    Control(R"({"op": "policy", "kind": "Join", "action": "reject", "status": "WaitAuthorization"})");
    Control(R"({"op": "policy", "kind": "Heartbeat", "action": "reject", "status": "NotAuthorized"})");
    Start();
    ASSERT_TRUE(WaitState(ZELCSEPCLIENT_State_WaitStartUpdating));
    for (int i = 1; i <= 3; ++i) {
        SCOPED_TRACE(i);
        Tick();
        EXPECT_EQ(Member(Next(), "type"), "Heartbeat");
        ASSERT_TRUE(Quiet());
        EXPECT_EQ(ZelCsEpClientGetStatus(&client_, nullptr),
                  i < 3 ? ZELCSEPCLIENT_Status_OK : ZELCSEPCLIENT_Status_LongAuthWait);
    }
    Tick();
    EXPECT_EQ(Member(Next(), "type"), "Heartbeat");
    ASSERT_TRUE(Quiet());
    Control(R"({"op": "policy", "kind": "Heartbeat", "action": "ack"})");
    Tick();
    EXPECT_EQ(Member(Next(), "type"), "Heartbeat");
    EXPECT_TRUE(owner_.WaitFor("status ZELCSEPCLIENT_Status_OK ZELCSEPCLIENT_State_WaitStartUpdating"));
    EXPECT_EQ(State(), ZELCSEPCLIENT_State_WaitStartUpdating);
}

// How a running client ends: an Exit never acknowledged, a Connect naming another endpoint, and a
// Stop tried from statusChanged on the client's own thread (refused, the owner queues it).
TEST_F(EpClient, EndingsWhileRunning)
{
    ASSERT_TRUE(peer_.ready());
    const struct {
        const char *name;
        const char *control;
        bool exit;
        ZelTime advance;
        const char *status;
    } cases[] = {
        {"exit dropped", R"({"op": "policy", "kind": "Exit", "action": "drop"})", true, 8 * kSecond,
         "status ZELCSEPCLIENT_Status_ExitFailed ZELCSEPCLIENT_State_Idle"},
        {"connect other", R"({"op": "send", "command": "Connect", "fields": [["EndpointId", "ep9"]]})", false, 0,
         "status ZELCSEPCLIENT_Status_BadConnect ZELCSEPCLIENT_State_Idle"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Build();
        Running();
        {
            std::lock_guard<std::mutex> lock(owner_.mutex);
            owner_.events.clear(); // each case waits for its own events
        }
        owner_.stopOnStatus = true;
        ZelLogCapture log;
        Control(c.control);
        if (c.exit) {
            EXPECT_TRUE(ZelCsEpClientExit(&client_));
            EXPECT_EQ(Member(Next(), "type"), "Exit");
            EXPECT_EQ(State(), ZELCSEPCLIENT_State_WaitExitAck);
            Tick(c.advance - 1);
            EXPECT_EQ(State(), ZELCSEPCLIENT_State_WaitExitAck);
            Tick(1);
        }
        EXPECT_TRUE(owner_.WaitFor(c.status));
        EXPECT_TRUE(owner_.WaitFor("stop 0"));
        EXPECT_EQ(log.Count("refused on the client's own thread"), 1u);
        owner_.stopOnStatus = false;
        EXPECT_EQ(State(), ZELCSEPCLIENT_State_Idle);
        ZelCsEpClientDestruct(&client_);
        built_ = false;
        Control(R"({"op": "close"})");
        Control(R"({"op": "policy", "kind": "Exit", "action": "ack"})");
    }
}

// The owner's EndpointChanged and AppEvent still waiting for the manager's answer when the
// manager contact is dropped (an address change restarts the client, Stop, destruction) are each
// reported once, as not acknowledged, by the time the call returns; nothing more follows.
TEST_F(EpClient, NotificationsPendingWhenTheContactGoesAreReportedOnce)
{
    ASSERT_TRUE(peer_.ready());
    enum class Drop { AddressChange, Stop, Destruct };
    const struct {
        const char *name;
        Drop drop;
    } cases[] = {{"address change", Drop::AddressChange}, {"stop", Drop::Stop}, {"destruct", Drop::Destruct}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Build();
        Running();
        Control(R"({"op": "policy", "kind": "EndpointChanged", "action": "drop"})");
        Control(R"({"op": "policy", "kind": "AppEvent", "action": "drop"})");
        Str conf("conf-1");
        ASSERT_TRUE(ZelCsEpClientSendEndpointChanged(&client_, reinterpret_cast<void *>(7), &conf.s, nullptr, false, 0,
                                                     false, 0));
        EXPECT_EQ(Member(Next(), "type"), "EndpointChanged");
        ZelDataBuffer event;
        ZelDataBufferConstruct(&event, 4, ZelAllocatorGetDefault());
        ZelDataBufferWriteBytes(&event, reinterpret_cast<const ZelUint8 *>("evnt"), 4);
        ASSERT_TRUE(ZelCsEpClientSendAppEvent(&client_, reinterpret_cast<void *>(8), &event));
        ZelDataBufferDestruct(&event);
        EXPECT_EQ(Member(Next(), "type"), "AppEvent");
        switch (c.drop) {
        case Drop::AddressChange: {
            Str id("TesmoManager"), address("127.0.0.1:" + std::to_string(peer_.port()));
            EXPECT_TRUE(ZelCsEpClientChangeTmAddress(&client_, &id.s, &address.s));
            break;
        }
        case Drop::Stop: EXPECT_TRUE(ZelCsEpClientStop(&client_)); break;
        case Drop::Destruct:
            EXPECT_TRUE(ZelCsEpClientDestruct(&client_));
            built_ = false;
            break;
        }
        auto count = [&](const std::string &e) {
            std::lock_guard<std::mutex> lock(owner_.mutex);
            return std::count(owner_.events.begin(), owner_.events.end(), e);
        };
        EXPECT_EQ(count("endpointChanged 7 0"), 1);
        EXPECT_EQ(count("appEvent 8 0 0"), 1);
        if (built_) ZelCsEpClientDestruct(&client_);
        built_ = false;
        EXPECT_EQ(count("endpointChanged 7 0"), 1);
        EXPECT_EQ(count("appEvent 8 0 0"), 1);
        {
            std::lock_guard<std::mutex> lock(owner_.mutex);
            owner_.events.clear();
        }
        Control(R"({"op": "close"})");
        Control(R"({"op": "policy", "kind": "EndpointChanged", "action": "ack"})");
        Control(R"({"op": "policy", "kind": "AppEvent", "action": "ack"})");
    }
}

// Without a manager address the client waits for the manager to connect to it: the manager
// dials the connection manager's listener and sends Connect, which is answered. Naming this
// endpoint starts the join on that connection (ConnCheck, then Join); naming another ends Idle
// with BadConnect.
TEST_F(EpClient, WaitingForTheManagerToConnect)
{
    ASSERT_TRUE(peer_.ready());
    const struct {
        const char *endpoint;
        bool joins;
    } cases[] = {{"ep1", true}, {"ep9", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.endpoint);
        Build();
        ZelCsConnMgrListener *listener = nullptr;
        ASSERT_TRUE(ZelCsConnMgrAddListenAddr(&client_.epmpClient.contactMgr.connMgr, "127.0.0.1:0", false, &listener));
        ZelLogCapture log;
        ASSERT_TRUE(ZelCsEpClientStart(&client_));
        EXPECT_EQ(State(), ZELCSEPCLIENT_State_WaitConnect);
        EXPECT_EQ(log.Count("started, waiting for TesmoManager to connect."), 1u);
        char where[64] = {};
        ASSERT_GT(ZelCsConnMgrListenerGetAddressString(listener, where, sizeof where), 0u);
        const std::string text(where);
        const std::string port = text.substr(text.rfind(':') + 1);
        Control(R"({"op": "dial", "port": )" + port + "}");
        Control(std::string(R"({"op": "send", "command": "Connect", "fields": [["EndpointId", ")") + c.endpoint + R"("]]})");
        const std::string answer = Next();
        EXPECT_EQ(Member(answer, "kind"), "Response") << answer;
        EXPECT_EQ(Member(answer, "type"), "Connect") << answer;
        if (c.joins) {
            EXPECT_EQ(Member(Next(), "type"), "ConnCheck");
            EXPECT_EQ(Member(Next(), "type"), "Join");
            EXPECT_TRUE(WaitState(ZELCSEPCLIENT_State_WaitStartUpdating));
            EXPECT_EQ(log.Count("Connect received from"), 1u);
        } else {
            EXPECT_TRUE(owner_.WaitFor("status ZELCSEPCLIENT_Status_BadConnect ZELCSEPCLIENT_State_Idle"));
            EXPECT_EQ(log.Count("Connect received but TM expected a different endpoint"), 1u);
        }
        ZelCsEpClientDestruct(&client_);
        built_ = false;
        Control(R"({"op": "close"})");
    }
}

// A JoinConf with every value reaches the owner whole; a Rejoin heartbeat status starts the join
// again, and the new Join carries the session id the manager gave.
TEST_F(EpClient, JoinConfValuesAndRejoin)
{
    ASSERT_TRUE(peer_.ready());
    Build();
    Running();
    Control(R"({"op": "send", "command": "JoinConf", "fields": [["ConferenceId", "c2"], ["DisplayName", "Hall"],)"
            R"( ["Resume", "true"], ["RouterId", "r2"], ["RouterAddress", "10.1.1.1:5"], ["RouterInfo", "ri"],)"
            R"( ["AppInfo", "YXBw"]]})");
    EXPECT_EQ(Member(Next(), "kind"), "Response");
    EXPECT_TRUE(owner_.WaitFor("joinConf c2 Hall 1 r2 10.1.1.1:5 ri app")) << owner_.Last();
    Control(R"({"op": "policy", "kind": "Heartbeat", "action": "reject", "status": "Rejoin", "once": true})");
    Tick();
    EXPECT_EQ(Member(Next(), "type"), "Heartbeat");
    const std::string check = Next();
    EXPECT_EQ(Member(check, "type"), "ConnCheck");
    const std::string join = Next();
    EXPECT_EQ(Member(join, "type"), "Join");
    EXPECT_NE(join.find("<SessionId>session-1</SessionId>"), std::string::npos) << join;
    EXPECT_TRUE(WaitState(ZELCSEPCLIENT_State_WaitStartUpdating));
    EXPECT_EQ(ZelCsEpClientGetStatus(&client_, nullptr), ZELCSEPCLIENT_Status_OK);
}

// The compatibility modes. In 204 the join sends the Join at once, with only the endpoint name
// (and a session id once known): no ConnCheck, no local address, location tag or time-out. In
// 214, the mode the portal session sets, the ConnCheck comes first and the Join carries version
// 1.06 in its envelope and its own Version whatever the system version, with the local address
// and location tag but no heartbeat time-out even though one is given.
TEST_F(EpClient, CompatibilityModesShapeTheJoin)
{
    const struct {
        ZelUint32 mode;
        const char *version;
        bool connCheck;
        std::vector<const char *> present, absent;
    } modes[] = {
        {204, "1.05", false, {"<EndpointName>Lobby</EndpointName>"}, {"LocalAddress", "LocationTag", "HeartbeatTimeout"}},
        {214, "1.06", true, {"<EndpointName>Lobby</EndpointName>", "<Version>1.06</Version>", "<LocalAddress>", "<LocationTag>"},
         {"HeartbeatTimeout", "ExternalAddress"}},
    };
    for (const auto &m : modes) {
        SCOPED_TRACE(m.mode);
        zeltest::PeerProcess manager(kManager, {"--version", m.version});
        ASSERT_TRUE(manager.ready());
        ASSERT_TRUE(ZelCsEpmpSetCompatibilityMode(m.mode));
        struct Mode0 {
            ~Mode0() { ZelCsEpmpSetCompatibilityMode(0); } // the later tests speak the current version
        } mode0;
        Build(25);
        Str id("TesmoManager"), address("127.0.0.1:" + std::to_string(manager.port()));
        ASSERT_TRUE(ZelCsEpClientChangeTmAddress(&client_, &id.s, &address.s));
        ASSERT_TRUE(ZelCsEpClientStart(&client_));
        std::string first = manager.ReadUntil("{\"event\": \"message\"", 10s).value_or("");
        if (m.connCheck) {
            EXPECT_EQ(Member(first, "type"), "ConnCheck") << first;
            EXPECT_EQ(Member(first, "id"), "0");
            first = manager.ReadUntil("{\"event\": \"message\"", 10s).value_or("");
        }
        const std::string &join = first;
        EXPECT_EQ(Member(join, "type"), "Join") << join;
        EXPECT_EQ(Member(join, "id"), m.connCheck ? "1" : "0");
        EXPECT_EQ(Member(join, "version"), m.version);
        for (const char *present : m.present) EXPECT_NE(join.find(present), std::string::npos) << present << " in " << join;
        for (const char *absent : m.absent) EXPECT_EQ(join.find(absent), std::string::npos) << absent;
        EXPECT_TRUE(WaitState(ZELCSEPCLIENT_State_WaitStartUpdating));
        ZelCsEpClientDestruct(&client_);
        built_ = false;
    }
}

// A failing random draw at the first count of a window: logged, no skip, and the window's grant
// still comes. Every ConnCheck is dropped, so each times out 8 s after it was sent.
TEST_F(EpClient, BackoffWithoutRandomBytes)
{
    ASSERT_TRUE(peer_.ready());
    ZelCsEpClientSetRandomSource_([](void *, ZelSizeT) { return ZelBool(false); });
    Build();
    Control(R"({"op": "policy", "kind": "ConnCheck", "action": "drop"})");
    Str id("TesmoManager"), address("127.0.0.1:" + std::to_string(peer_.port()));
    ASSERT_TRUE(ZelCsEpClientChangeTmAddress(&client_, &id.s, &address.s));
    ZelLogCapture log;
    ASSERT_TRUE(ZelCsEpClientStart(&client_));
    EXPECT_EQ(Member(Next(), "type"), "ConnCheck");
    // Ticks at 10 .. 90 s: each resends (10 and 20 before the 30 s report, then the six immediate
    // attempts of NoComms and the first count of the first window).
    for (int i = 1; i <= 9; ++i) {
        SCOPED_TRACE(i);
        Tick(8 * kSecond);
        ASSERT_TRUE(Quiet());
        Tick(2 * kSecond);
        EXPECT_EQ(Member(Next(), "type"), "ConnCheck");
        EXPECT_EQ(log.Count("ZelRandomGetBytes failed, skipping random back-off."), i < 9 ? 0u : 1u);
    }
    EXPECT_EQ(ZelCsEpClientGetStatus(&client_, nullptr), ZELCSEPCLIENT_Status_NoComms);
    ZelMutexLock(&client_.mutex);
    EXPECT_EQ(client_.backoffCount, 7u);
    ZelMutexUnlock(&client_.mutex);
    // 100 s: count 7 waits; 110 s: count 8 resends; 120 s: count 9 waits; 130 s: count 10 is
    // granted past 120 s in NoComms: the client starts over (a close, then a ConnCheck).
    const struct {
        bool sends;
        bool restarts;
    } ticks[] = {{false, false}, {true, false}, {false, false}, {true, true}};
    for (const auto &t : ticks) {
        Tick(8 * kSecond);
        ASSERT_TRUE(Quiet());
        Tick(2 * kSecond);
        ZelMutexLock(&client_.mutex);
        const bool outstanding = client_.joinOutstanding;
        ZelMutexUnlock(&client_.mutex);
        EXPECT_EQ(outstanding, t.sends);
        if (t.restarts) EXPECT_TRUE(peer_.ReadUntil("{\"event\": \"closed\"", 10s).has_value());
        if (t.sends) EXPECT_EQ(Member(Next(), "type"), "ConnCheck");
    }
    EXPECT_EQ(ZelCsEpClientGetStatus(&client_, nullptr), ZELCSEPCLIENT_Status_NoComms);
    EXPECT_EQ(State(), ZELCSEPCLIENT_State_Joining);
    ZelCsEpClientSetRandomSource_(nullptr);
}

// Every refused allocation of construction, an address change and start leaves nothing behind.
TEST(EpClientRefusals, ConstructAndStart)
{
    zeltest::VirtualClock clock;
    const size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelSharedLedger shared(ledger);
        ZelCsEpClientSetAllocator_(shared);
        ZelCsEpmpClientSetAllocator_(shared);
        Str ep("ep1"), name("Lobby"), local("10.0.0.1:5"), id("TesmoManager"), address("127.0.0.1:9");
        Owner owner;
        ZelCsEpClient client;
        if (ZelCsEpClientConstruct(&client, nullptr, &ep.s, &name.s, nullptr, nullptr, &local.s, 0, nullptr, -1, false,
                                   &kCallbacks, &owner) != nullptr) {
            ZelCsEpClientChangeTmAddress(&client, &id.s, nullptr);
            EXPECT_TRUE(ZelCsEpClientStart(&client));
            ZelCsEpClientState state = -1;
            ZelCsEpClientGetStatus(&client, &state);
            EXPECT_EQ(state, ZELCSEPCLIENT_State_WaitConnect);
            EXPECT_TRUE(ZelCsEpClientDestruct(&client));
        }
        ZelCsEpClientSetAllocator_(nullptr);
        ZelCsEpmpClientSetAllocator_(nullptr);
    });
    // At least the two copied strings, the timer loop and the EPMP client's two strings were refused.
    EXPECT_GE(rounds, 6u);
}

// Owner threads sending application events at once: each reaches the manager and comes back once.
using ThreadsEpClient = EpClient;
TEST_F(ThreadsEpClient, AppEvents)
{
    ASSERT_TRUE(peer_.ready());
    Build();
    Start();
    ASSERT_TRUE(WaitState(ZELCSEPCLIENT_State_WaitStartUpdating));
    ZelDataBuffer event;
    ZelDataBufferConstruct(&event, 4, ZelAllocatorGetDefault());
    ZelDataBufferWriteBytes(&event, reinterpret_cast<const ZelUint8 *>("evnt"), 4);
    std::vector<std::thread> threads;
    for (uintptr_t t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (uintptr_t i = 0; i < 25; ++i)
                EXPECT_TRUE(ZelCsEpClientSendAppEvent(&client_, reinterpret_cast<void *>(1 + t * 25 + i), &event));
        });
    for (auto &t : threads) t.join();
    EXPECT_TRUE(zeltest::WaitUntil([&] { return owner_.Count() >= 100; }));
    std::set<std::string> seen;
    {
        std::lock_guard<std::mutex> lock(owner_.mutex);
        for (const auto &e : owner_.events)
            if (e.rfind("appEvent ", 0) == 0) seen.insert(e);
    }
    EXPECT_EQ(seen.size(), 100u);
    ZelDataBufferDestruct(&event);
}

} // namespace
} // namespace csepclient_test
