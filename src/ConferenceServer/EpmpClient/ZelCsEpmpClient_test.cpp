// The EPMP client against the fake conference manager (tests/conference/epmp_manager.py) on
// loopback: numbered notifications and their acknowledgements, commands and their responses,
// MessageError replies, acknowledgement matching, the manager's certificate check over TLS, the
// address changes, refused allocations, and requests from several threads. Every time-out runs on
// the virtual clock; socket-thread callbacks are awaited on the owner's record.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ConferenceServer/EpmpClient/ZelCsEpmpClient.h"
#include "ConferenceServer/EpmpClient/ZelCsEpmpClientInternal.h"
#include "ConferenceServer/Epmp/ZelCsEpmpInternal.h"
#include "Os/ZelMemory.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelPeerProcess.h"
#include "common/ZelTempDir.h"
#include "common/ZelVirtualClock.h"
#include "common/ZelWaitUntil.h"
#include "cstls/ZelCsTlsPeers.h"

namespace csepmpclient_test {
namespace {

using namespace std::chrono_literals;
// The macro must expand to a string literal, because the path is formed by joining adjacent
// literals at compile time. Each test starts this script as its own child process, so no policy or
// command numbering carries over from one test to the next.
constexpr const char *kManager = ZEL_CSEPMPCLIENT_PEERS "/epmp_manager.py";
// ZelTime counts nanoseconds, so 8 * kSecond - 1 is one nanosecond short of eight seconds.
constexpr ZelTime kSecond = 1000000000;

// Sets up the two libraries once for the whole test program. The contact manager comes up after
// the EPMP library and goes down before it; keep the two lists mirrored when adding another
// library.
class Runtime : public ::testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_TRUE(ZelCsEpmpInitialize());
        ASSERT_TRUE(ZelCsContactMgrInitialize());
    }
    void TearDown() override
    {
        ZelCsContactMgrUninitialize();
        ZelCsEpmpUninitialize();
    }
};
// The variable exists only so that the registration runs during static initialisation, before the
// tests start. GoogleTest takes ownership of the Runtime object, so nothing here may delete it.
const auto *const kRuntime = ::testing::AddGlobalTestEnvironment(new Runtime);

// Owns a ZelString for the length of a scope, so that a test can pass &x.s to the C interface.
// Copying is deleted because two copies would destruct the same string twice.
struct Str {
    ZelString s;
    explicit Str(const std::string &text) { ZelStringConstructCStrLen(&s, text.data(), ZelUint(text.size()), ZelAllocatorGetDefault()); }
    ~Str() { ZelStringDestruct(&s); }
    Str(const Str &) = delete;
    Str &operator=(const Str &) = delete;
};

// A null pointer becomes the word NULL, so an absent value can be told from a present but empty
// one in the recorded events. The text is taken by length, not up to a terminator.
std::string S(const ZelString *s) { return s != nullptr ? std::string(ZelStringCStr(s), ZelStringLength(s)) : "NULL"; }

// A JSON member of one of the fake's report lines (string or number).
std::string Member(const std::string &line, const std::string &name)
{
    // Group 2 holds the text between quotes and group 3 a bare integer, so "id": 7 and "id": "7"
    // both give 7. Escapes inside a string are returned as written, not decoded. The literals true
    // and false match neither group, which is why the Connect tests search the whole line for
    // them. The first match in the line wins.
    std::smatch m;
    if (std::regex_search(line, m, std::regex("\"" + name + "\": (\"((?:[^\"\\\\]|\\\\.)*)\"|(-?[0-9]+))")))
        return m[2].matched ? m[2].str() : m[3].str();
    return "";
}

// The owner: every callback is one line in events; commands are answered at once on their
// connection (JoinConf and the twins with OK, EndpointStatus with its values).
struct Owner {
    // Guards events, which the socket thread appends to while the test thread reads.
    std::mutex mutex;
    std::vector<std::string> events;
    bool answer = true;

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
    // Returns a copy, since a reference into the vector could dangle as soon as another callback
    // appends. An index past the end is allowed, so a missing event shows up as a failed
    // comparison and not as an invalid read.
    std::string At(size_t i)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return i < events.size() ? events[i] : "";
    }
    // Succeeds once at least n events exist, counted from the start of the test. It does not
    // notice extra events, so tests that must rule those out compare Count() as well.
    bool WaitFor(size_t n) { return zeltest::WaitUntil([&] { return Count() >= n; }); }
};

Owner *O(void *context) { return static_cast<Owner *>(context); }
// Undoes U(): the pointer is a plain number in disguise and is printed in decimal, so U(31) is
// recorded as 31 and a null argument as 0.
std::string Arg(void *userArg) { return std::to_string(reinterpret_cast<uintptr_t>(userArg)); }
std::string Cmd(const char *name, const ZelCsEpmpClientCommandRef *c) { return std::string(name) + " id=" + std::to_string(c->messageId); }

// Builds the callback for commands that carry nothing but their reference. ZEL_ANSWER(StopRing)
// records "StopRing id=..." through #Op and calls ZelCsEpmpClientStopRingResponse through ##. The
// event is added before the response goes out, so by the time the manager reports the reply the
// event is already recorded.
#define ZEL_ANSWER(Op)                                                                                            \
    [](ZelCsEpmpClient *client, void *ctx, const ZelCsEpmpClientCommandRef *c) {                               \
        O(ctx)->Add(Cmd(#Op, c));                                                                               \
        if (O(ctx)->answer) ZelCsEpmpClient##Op##Response(client, c, ZELCSEPMPPARSERRESULTCODETYPE_OK);         \
    }

// The initialisers are positional and must follow the member order of ZelCsEpmpClientCallbacks.
// Several entries share a signature, such as StartUpdates and LeaveConf, or endpointChangedAck and
// appEventAck, so swapping them still compiles and only the recorded event names reveal it.
const ZelCsEpmpClientCallbacks kCallbacks = {
    ZEL_ANSWER(StartUpdates),
    [](ZelCsEpmpClient *client, void *ctx, const ZelCsEpmpClientCommandRef *c, const ZelString *conf, const ZelString *name,
       ZelBool resume, const ZelString *router, const ZelString *, const ZelString *, const ZelDataBuffer *) {
        O(ctx)->Add(Cmd("JoinConf", c) + " " + S(conf) + " " + S(name) + " " + (resume ? "resume" : "new") + " " + S(router));
        if (O(ctx)->answer) ZelCsEpmpClientJoinConfResponse(client, c, ZELCSEPMPPARSERRESULTCODETYPE_UNKNOWN);
    },
    ZEL_ANSWER(LeaveConf),
    [](ZelCsEpmpClient *client, void *ctx, const ZelCsEpmpClientCommandRef *c, const ZelString *source, ZelUint32 duration,
       const ZelDataBuffer *) {
        O(ctx)->Add(Cmd("StartRing", c) + " " + S(source) + " " + std::to_string(duration));
        if (O(ctx)->answer) ZelCsEpmpClientStartRingResponse(client, c, ZELCSEPMPPARSERRESULTCODETYPE_OK);
    },
    ZEL_ANSWER(StopRing),
    [](ZelCsEpmpClient *client, void *ctx, const ZelCsEpmpClientCommandRef *c, const ZelString *target, const ZelDataBuffer *) {
        O(ctx)->Add(Cmd("StartAlert", c) + " " + S(target));
        if (O(ctx)->answer) ZelCsEpmpClientStartAlertResponse(client, c, ZELCSEPMPPARSERRESULTCODETYPE_OK);
    },
    [](ZelCsEpmpClient *client, void *ctx, const ZelCsEpmpClientCommandRef *c, ZelCsEpmpParserStopAlertReasonType reason) {
        O(ctx)->Add(Cmd("StopAlert", c) + " " + std::to_string(reason));
        if (O(ctx)->answer) ZelCsEpmpClientStopAlertResponse(client, c, ZELCSEPMPPARSERRESULTCODETYPE_OK);
    },
    [](ZelCsEpmpClient *client, void *ctx, const ZelCsEpmpClientCommandRef *c) {
        O(ctx)->Add(Cmd("EndpointStatus", c));
        Str conf("conf-9"), router("router-9");
        if (O(ctx)->answer) ZelCsEpmpClientEndpointStatusResponse(client, c, &conf.s, &router.s, true, 0, false, 0);
    },
    [](ZelCsEpmpClient *client, void *ctx, const ZelCsEpmpClientCommandRef *c, const ZelDataBuffer *m) {
        // The payload is a byte buffer with a length, so the string is built from both and needs
        // no terminator. The same buffer is handed back as the payload of the response.
        O(ctx)->Add(Cmd("AppMsg", c) + " " +
                    std::string(reinterpret_cast<const char *>(ZelDataBufferGetDataConst(m)), ZelDataBufferGetLength(m)));
        if (O(ctx)->answer) ZelCsEpmpClientAppMsgResponse(client, c, ZELCSEPMPPARSERRESULTCODETYPE_OK, m);
    },
    [](ZelCsEpmpClient *client, void *ctx, const ZelCsEpmpClientCommandRef *c, ZelCsEpmpParserResetReasonType option) {
        O(ctx)->Add(Cmd("Reset", c) + " " + std::to_string(option));
        if (O(ctx)->answer) ZelCsEpmpClientResetResponse(client, c, ZELCSEPMPPARSERRESULTCODETYPE_OK);
    },
    [](ZelCsEpmpClient *, void *ctx, void *arg, ZelBool received, ZelCsEpmpParserRejectCodeType reject, const ZelString *v,
       const ZelString *session, const ZelString *participant) {
        // The fields are the user argument, the received flag, the reject code and three strings.
        // "joinAck 21 0 0 NULL NULL NULL" is therefore request 21 without a usable
        // acknowledgement, while "joinAck 24 1 4 ..." is one that was acknowledged with reject
        // code 4.
        O(ctx)->Add("joinAck " + Arg(arg) + " " + (received ? "1 " : "0 ") + std::to_string(reject) + " " + S(v) + " " +
                    S(session) + " " + S(participant));
    },
    [](ZelCsEpmpClient *, void *ctx, void *arg, ZelBool received) {
        O(ctx)->Add("exitAck " + Arg(arg) + (received ? " 1" : " 0"));
    },
    [](ZelCsEpmpClient *, void *ctx, void *arg, ZelBool received, ZelCsEpmpParserHeartbeatStatusType status) {
        O(ctx)->Add("heartbeatAck " + Arg(arg) + (received ? " 1 " : " 0 ") + std::to_string(status));
    },
    [](ZelCsEpmpClient *, void *ctx, void *arg, ZelBool received, ZelCsEpmpParserResultCodeType result) {
        O(ctx)->Add("endpointChangedAck " + Arg(arg) + (received ? " 1 " : " 0 ") + std::to_string(result));
    },
    [](ZelCsEpmpClient *, void *ctx, void *arg, ZelBool received, ZelCsEpmpParserResultCodeType result) {
        O(ctx)->Add("appEventAck " + Arg(arg) + (received ? " 1 " : " 0 ") + std::to_string(result));
    },
    [](ZelCsEpmpClient *, void *ctx, void *arg, ZelBool received, const ZelString *sender, const ZelString *local) {
        // Only whether local is present is recorded, so that the expected text does not depend on
        // its value.
        O(ctx)->Add("connCheckAck " + Arg(arg) + (received ? " 1 " : " 0 ") + S(sender) + (local != nullptr ? " local" : " NULL"));
    },
    [](ZelCsEpmpClient *, void *ctx, const ZelString *ep, const ZelString *sender, const ZelString *, ZelBool ok) {
        O(ctx)->Add("connect " + S(ep) + " " + S(sender) + (ok ? " 1" : " 0"));
    },
};

// Makes a recognisable user argument from a number. The pointer is only passed through the client
// and printed by Arg(); nothing in these tests dereferences it.
void *U(uintptr_t n) { return reinterpret_cast<void *>(n); }

// The common set-up: a virtual clock, a timer manager on it, an Owner that records callbacks and
// one client. A test starts its peer, calls Build(), then usually Join(). After that it steers the
// fake with Control(), reads what the client sent with NextMessage() and checks the callbacks
// through owner_. Client time-outs fire only when the test moves clock_ forward.
class EpmpClient : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(ZelTimerManagerConstruct(&tm_, 16, 1, ZelAllocatorGetDefault()), nullptr);
        // The callback does nothing because no thread sleeps until the next expiry; the tests run
        // due timers themselves through clock_.RunFor().
        ZelTimerManagerRegisterFirstExpiryCallback(&tm_, 0, [](ZelTimerManager *, void *, ZelTime) {}, nullptr);
    }
    void TearDown() override
    {
        // GoogleTest calls TearDown() even when a test stops before Build(), and then client_ was
        // never constructed. The client goes before the timer manager because it was built with a
        // pointer to it.
        if (built_) ZelCsEpmpClientDestruct(&client_);
        ZelTimerManagerDestruct(&tm_);
    }
    void Build(bool enableTls = false)
    {
        Str ep("ep1");
        ASSERT_NE(ZelCsEpmpClientConstruct(&client_, nullptr, &ep.s, &tm_, 1, 0, nullptr, -1, enableTls, &kCallbacks, &owner_),
                  nullptr);
        // Reached only when construction succeeded, since the ASSERT above returns from Build() on
        // failure. TearDown() relies on this.
        built_ = true;
        ZelCsEpmpClientStart(&client_);
    }
    // A plain manager at 127.0.0.1:port, joined: the manager contact is up.
    void Join(zeltest::PeerProcess &peer)
    {
        Str id("TesmoManager"), address("127.0.0.1:" + std::to_string(peer.port()));
        // Expects a client without traffic: the Join sent here takes MessageId 0 and its
        // acknowledgement becomes event 0. Tests that call Join() therefore see their own first
        // request as id 1 and their own first event at index 1.
        ASSERT_TRUE(ZelCsEpmpClientChangeTmAddress(&client_, &id.s, &address.s));
        ASSERT_TRUE(ZelCsEpmpClientSendJoin(&client_, U(7), nullptr, nullptr, nullptr, nullptr, nullptr, 0));
        // Reading the report here also removes it from the peer's output; otherwise the caller's
        // first NextMessage() would return this Join.
        const auto join = NextMessage(peer);
        ASSERT_EQ(Member(join, "type"), "Join");
        ASSERT_TRUE(owner_.WaitFor(1));
    }
    // Gives the next report of a message that the client sent, waiting up to ten seconds. Every
    // call uses up one report, so a test must read once for each message sent or its later reads
    // will be off by one.
    static std::string NextMessage(zeltest::PeerProcess &peer)
    {
        return peer.ReadUntil("{\"event\": \"message\"", 10s).value_or("");
    }
    // Sends one JSON instruction, ended by the newline, and waits until the fake reports it done.
    // The wait ensures that a policy is in force before the test sends the request it is meant
    // for.
    static void Control(zeltest::PeerProcess &peer, const std::string &json)
    {
        ASSERT_TRUE(peer.Write(json + "\n"));
        ASSERT_TRUE(peer.ReadUntil("{\"event\": \"done\"", 10s).has_value()) << json;
    }

    zeltest::VirtualClock clock_;
    ZelTimerManager tm_;
    Owner owner_;
    ZelCsEpmpClient client_;
    bool built_ = false;
};

// Every notification kind numbered from 0 by one counter, each acknowledged with its own id and
// reaching its callback with the manager's values and the user argument given when it was sent.
TEST_F(EpmpClient, NotificationsAreNumberedAndAcknowledged)
{
    zeltest::PeerProcess peer(kManager);
    ASSERT_TRUE(peer.ready());
    Build();
    // The address is set by hand instead of through Join(), whose request would use up id 0. The
    // loop below depends on a fresh counter, because it takes the index of each case as the
    // expected MessageId.
    Str id("TesmoManager"), address("127.0.0.1:" + std::to_string(peer.port()));
    ASSERT_TRUE(ZelCsEpmpClientChangeTmAddress(&client_, &id.s, &address.s));
    Str session("sess-42"), conf("conf-1");
    ZelDataBuffer event;
    ZelDataBufferConstruct(&event, 4, ZelAllocatorGetDefault());
    ZelDataBufferWriteBytes(&event, reinterpret_cast<const ZelUint8 *>("evnt"), 4);
    // The order of the rows fixes the ids: Join is 0 and Exit is 5. The Join row sends sess-42 but
    // expects session-1, which shows that the callback reports what the acknowledgement holds and
    // not what was asked for.
    struct Case {
        const char *type;
        std::function<ZelBool()> send;
        const char *event;
    } const cases[] = {
        {"Join", [&] { return ZelCsEpmpClientSendJoin(&client_, U(10), nullptr, &session.s, nullptr, nullptr, nullptr, 30); },
         "joinAck 10 1 0 1.6.2 session-1 participant-1"},
        {"Heartbeat", [&] { return ZelCsEpmpClientSendHeartbeat(&client_, U(11)); }, "heartbeatAck 11 1 0"},
        {"EndpointChanged", [&] { return ZelCsEpmpClientSendEndpointChanged(&client_, U(12), &conf.s, nullptr, false, 0, false, 0); },
         "endpointChangedAck 12 1 0"},
        {"AppEvent", [&] { return ZelCsEpmpClientSendAppEvent(&client_, U(13), &event); }, "appEventAck 13 1 0"},
        {"ConnCheck", [&] { return ZelCsEpmpClientSendConnCheck(&client_, U(14)); }, "connCheckAck 14 1 TesmoManager local"},
        {"Exit", [&] { return ZelCsEpmpClientSendExit(&client_, U(15)); }, "exitAck 15 1"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].type);
        ASSERT_TRUE(cases[i].send());
        const std::string line = NextMessage(peer);
        EXPECT_EQ(Member(line, "kind"), "Notification");
        EXPECT_EQ(Member(line, "type"), cases[i].type);
        EXPECT_EQ(Member(line, "id"), std::to_string(i));
        EXPECT_EQ(Member(line, "sender"), "ep1");
        // The manager's report of the request can be read before the client has handled the
        // acknowledgement, so the event must be awaited before it is compared.
        ASSERT_TRUE(owner_.WaitFor(i + 1));
        EXPECT_EQ(owner_.At(i), cases[i].event);
    }
    ZelDataBufferDestruct(&event);
    // Nothing is left waiting: no time-out follows.
    clock_.RunFor(&tm_, 9 * kSecond);
    // Nine seconds exceeds the eight-second acknowledgement time-out, so a request still waiting
    // would have added an event with received 0 and raised the count above six.
    EXPECT_EQ(owner_.Count(), std::size(cases));
}

// Commands from the manager reach their callbacks with their values; every response (sent from
// inside the callback) carries the command's MessageId. Faults are answered with a MessageError
// carrying the message's id; a Response from the manager gets nothing.
TEST_F(EpmpClient, CommandsResponsesAndMessageErrors)
{
    zeltest::PeerProcess peer(kManager);
    ASSERT_TRUE(peer.ready());
    Build();
    Join(peer);
    // The row index gives the id, as the fake numbers its commands from 1000: JoinConf in row 1 is
    // 1001 and AppMsg in row 8 is 1008. Inserting a row shifts the ids written into the rows after
    // it.
    struct Case {
        const char *command;
        const char *event;
        const char *responseType;
    } const commands[] = {
        {"StartUpdates", "StartUpdates", "StartUpdates"},
        {"JoinConf", "JoinConf id=1001 conf-1 Room new router-1", "JoinConf"},
        {"LeaveConf", "LeaveConf", "LeaveConf"},
        {"StartRing", "StartRing id=1003 alice 30", "StartRing"},
        {"StopRing", "StopRing", "StopRing"},
        {"StartAlert", "StartAlert id=1005 bob", "StartAlert"},
        {"StopAlert", "StopAlert", "StopAlert"},
        {"EndpointStatus", "EndpointStatus", "EndpointStatus"},
        {"AppMsg", "AppMsg id=1008 hello", "AppMsg"},
        {"Reset", "Reset", "Reset"},
    };
    // Starts at 1 because of the Join, and always equals the number of events expected so far.
    // After the ten commands it is 11.
    size_t seen = owner_.Count();
    for (size_t i = 0; i < std::size(commands); ++i) {
        SCOPED_TRACE(commands[i].command);
        Control(peer, std::string("{\"op\": \"send\", \"command\": \"") + commands[i].command + "\"}");
        const std::string reply = NextMessage(peer);
        EXPECT_EQ(Member(reply, "kind"), "Response");
        EXPECT_EQ(Member(reply, "type"), commands[i].responseType);
        EXPECT_EQ(Member(reply, "id"), std::to_string(1000 + i));
        ASSERT_TRUE(owner_.WaitFor(seen + 1));
        // Tests for a prefix, so rows that give only the command name accept whatever id and
        // values follow it.
        EXPECT_EQ(owner_.At(seen).rfind(commands[i].event, 0), 0u) << owner_.At(seen);
        ++seen;
    }

    {
        // A command naming another sender still belongs to the manager contact whose connection
        // carried it: dispatched and answered, with a DEBUG text.
        ZelLogCapture log;
        // The explicit id lies outside the fake's running numbers, so the reply can only have
        // taken 1500 from the command itself.
        Control(peer, R"({"op": "send", "command": "StopRing", "sender": "Impostor", "id": 1500})");
        const std::string reply = NextMessage(peer);
        EXPECT_EQ(Member(reply, "type"), "StopRing");
        EXPECT_EQ(Member(reply, "id"), "1500");
        ASSERT_TRUE(owner_.WaitFor(++seen));
        EXPECT_EQ(owner_.At(seen - 1), "StopRing id=1500");
        EXPECT_EQ(log.Count("message from TesmoManager had a bad sender id (Impostor)."), 1u);
    }

    const std::string ns = "<EpmpMessage xmlns=\"http://tesmo.invalid/ZelCsEpmpParser.xsd\">";
    // Writes a complete document by hand, because the faults need versions and contents that the
    // ordinary send instruction is not used for here. The ids passed in must have four digits; the
    // check of the reply cuts out exactly four characters.
    auto doc = [&](const std::string &version, int mid, const std::string &content) {
        return ns + "<Version>" + version + "</Version><SenderId>TesmoManager</SenderId><MessageId>" + std::to_string(mid) +
               "</MessageId>" + content + "</EpmpMessage>";
    };
    auto raw = [&](const std::string &xml) {
        std::string escaped;
        // The XML travels inside a JSON string, so its quotes need a backslash. Quotes are the
        // only characters escaped; a document containing a backslash or a line break would need
        // more.
        for (char c : xml) escaped += c == '"' ? std::string("\\\"") : std::string(1, c);
        Control(peer, "{\"op\": \"raw\", \"xml\": \"" + escaped + "\"}");
    };
    // The text member is compared with the client's log verbatim, spelling included, so rewording
    // a log line in the client means changing it here too. A Response and an Acknowledgement get
    // no reply whatever is wrong with them, while the Notification and both Commands do.
    struct Fault {
        const char *name;
        std::string xml;
        const char *error; // empty: no reply
        const char *text;
    } const faults[] = {
        {"notification", doc("1.6.2", 2001, "<Notification><Heartbeat></Heartbeat></Notification>"), "NotificationUnexpected",
         "recived a Notification from TesmoManager. This is not allowed."},
        {"response", doc("1.6.2", 2002, "<Response><StartUpdates></StartUpdates></Response>"), "",
         "recived a Response from TesmoManager. This is not allowed."},
        {"version 2.6", doc("2.6", 2003, "<Command><StartUpdates></StartUpdates></Command>"), "BadVersion",
         "recived message with an incompatible version (2.6) from TesmoManager."},
        {"unknown command", doc("1.6.2", 2004, "<Command><Bogus></Bogus></Command>"), "BadMessage",
         "Unknown Command (12) received from TesmoManager."},
        {"acknowledgement of an old version", doc("2.6", 2006, "<Acknowledgement><Exit></Exit></Acknowledgement>"), "",
         "recived message with an incompatible version (2.6)"},
    };
    for (const Fault &f : faults) {
        SCOPED_TRACE(f.name);
        // A new capture for each fault, so that the count of one below covers this fault alone.
        // Two rows share the same opening words and would otherwise be counted together.
        ZelLogCapture log;
        raw(f.xml);
        if (*f.error != 0) {
            const std::string reply = NextMessage(peer);
            EXPECT_EQ(Member(reply, "kind"), "MessageError");
            EXPECT_EQ(Member(reply, "error"), f.error);
            // The opening tag is 11 characters long, so the four characters after it are the id,
            // for example 2001.
            EXPECT_EQ(Member(reply, "id"), f.xml.substr(f.xml.find("<MessageId>") + 11, 4)); // the message's own id
        } else {
            // No reply: the next thing the manager sees is the heartbeat sent now.
            ASSERT_TRUE(ZelCsEpmpClientSendHeartbeat(&client_, U(1)));
            EXPECT_EQ(Member(NextMessage(peer), "type"), "Heartbeat");
            // The heartbeat's own acknowledgement adds one event. Raising seen for it lets the
            // comparison below hold for faults with and without a reply.
            ASSERT_TRUE(owner_.WaitFor(++seen));
        }
        // Without a reply to wait for, nothing says when the socket thread has written its log
        // line, so the text is polled for.
        EXPECT_TRUE(zeltest::WaitUntil([&] { return log.Count(f.text) == 1; })) << f.text;
        EXPECT_EQ(owner_.Count(), seen); // no callback for a refused message
    }
}

// Acknowledgement matching: another kind with a request's id, a MessageError with a request's
// id and an unknown id; a dropped acknowledgement times out after exactly 8 s.
TEST_F(EpmpClient, AcknowledgementMatching)
{
    zeltest::PeerProcess peer(kManager);
    ASSERT_TRUE(peer.ready());
    Build();
    Join(peer);
    // Each policy is limited to one message by "once", so the next case starts from the fake's
    // normal behaviour. The first two rows show that a wrong kind or an error under the request's
    // id ends the request at once with received 0. In the last row a refusal still counts as
    // received, with status 4.
    struct Case {
        const char *name;
        std::string policy;
        std::function<ZelBool()> send;
        const char *event; // empty: none at once
        const char *text;
    } const cases[] = {
        {"heartbeat ack with the join's id", R"({"op": "policy", "kind": "Join", "as": "Heartbeat", "once": true})",
         [&] { return ZelCsEpmpClientSendJoin(&client_, U(21), nullptr, nullptr, nullptr, nullptr, nullptr, 0); },
         "joinAck 21 0 0 NULL NULL NULL", "Ack mismatch. Expected a Join Ack, got a Heartbeat Ack, signaling NoAck."},
        {"message error with the heartbeat's id",
         R"({"op": "policy", "kind": "Heartbeat", "action": "error", "error": "SysError", "once": true})",
         [&] { return ZelCsEpmpClientSendHeartbeat(&client_, U(22)); }, "heartbeatAck 22 0 0",
         "Heartbeat Acknowledgement from TesmoManager is an error (8), signaling NoAck."},
        {"acknowledgement with an unknown id", R"({"op": "policy", "kind": "Exit", "id": 999, "once": true})",
         [&] { return ZelCsEpmpClientSendExit(&client_, U(23)); }, "", "spurious acknowledgement received from TesmoManager."},
        {"join status texts", R"({"op": "policy", "kind": "Join", "action": "reject", "status": "WaitAuthorization", "once": true})",
         [&] { return ZelCsEpmpClientSendJoin(&client_, U(24), nullptr, nullptr, nullptr, nullptr, nullptr, 0); },
         "joinAck 24 1 4 1.6.2 session-1 participant-1", "Join Acknowledgement received from TesmoManager."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Control(peer, c.policy);
        const size_t before = owner_.Count();
        ZelLogCapture log;
        ASSERT_TRUE(c.send());
        NextMessage(peer);
        EXPECT_TRUE(zeltest::WaitUntil([&] { return log.Count(c.text) == 1; })) << c.text;
        if (*c.event != 0) {
            ASSERT_TRUE(owner_.WaitFor(before + 1));
            EXPECT_EQ(owner_.At(before), c.event);
        } else {
            // The stray acknowledgement has been logged by now, so an unchanged count means that
            // it did not complete the waiting Exit.
            EXPECT_EQ(owner_.Count(), before);
            // The request waits for its own id: 8 s - 1 ns nothing, then the time-out.
            clock_.RunFor(&tm_, 8 * kSecond - 1);
            EXPECT_EQ(owner_.Count(), before);
            clock_.RunFor(&tm_, 1);
            // No WaitFor() here: the time-out callback runs within RunFor() on this thread, so the
            // event must be present as soon as it returns. The two steps add up to exactly eight
            // seconds, since the virtual clock stands still in between.
            ASSERT_EQ(owner_.Count(), before + 1);
            EXPECT_EQ(owner_.At(before), "exitAck 23 0");
            EXPECT_EQ(log.Count("no Exit acknowledgement received from TesmoManager."), 1u);
        }
        EXPECT_EQ(owner_.Count(), before + 1);
    }
}

// Over TLS with a CA list: a certificate naming the manager's host verifies once across an
// acknowledgement and two commands. When the manager's host no longer matches the certificate
// (the address changed while the contact's connection stands, nothing checked on it yet), both
// commands get BadConnection and reach no callback, and the ConnCheck's acknowledgement is NoAck.
TEST_F(EpmpClient, ManagerCertificateCheck)
{
    ZelTempDir dir;
    const zeltest::TlsPki pki = zeltest::MakeTlsPki(dir);
    ASSERT_TRUE(pki.ok);
    Str ca(pki.caPem), id("TesmoManager");
    struct Case {
        const char *name;
        const char *checkedHost; // NULL: the connected one
    } const cases[] = {{"host name in the certificate", nullptr}, {"another manager host", "manager.example"}};
    Build(true);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        zeltest::PeerProcess peer(kManager, {"--cert", pki.leafPem, "--key", pki.leafKey});
        ASSERT_TRUE(peer.ready());
        const std::string port = std::to_string(peer.port());
        Str address("localhost:" + port), moved(std::string(c.checkedHost != nullptr ? c.checkedHost : "") + ":" + port);
        // One client serves both cases. Dropping the contact left by the previous case makes the
        // next request connect to this case's own peer, with a check that starts afresh.
        ZelCsEpmpClientDisconnectVm(&client_);
        ASSERT_TRUE(ZelCsEpmpClientChangeTmAddressSecure(&client_, &id.s, &address.s, &ca.s, nullptr, nullptr, nullptr, true));
        EXPECT_EQ(S(&client_.tmHostName), "localhost");
        // The fake keeps back its acknowledgement so that the ConnCheck is still waiting when the
        // address changes. The test sends the acknowledgement itself further down.
        Control(peer, R"({"op": "policy", "kind": "ConnCheck", "action": "drop", "once": true})");
        ZelLogCapture log;
        const size_t before = owner_.Count();
        // The counter holds the id that the next request will take, so it must be read before the
        // send.
        const ZelUint32 checkId = client_.messageCounter;
        ASSERT_TRUE(ZelCsEpmpClientSendConnCheck(&client_, U(31)));
        EXPECT_EQ(Member(NextMessage(peer), "type"), "ConnCheck");
        if (c.checkedHost != nullptr)
            ASSERT_TRUE(ZelCsEpmpClientChangeTmAddressSecure(&client_, &id.s, &moved.s, &ca.s, nullptr, nullptr, nullptr, true));
        for (int i = 0; i < 2; ++i) {
            Control(peer, R"({"op": "send", "command": "StopRing"})");
            const std::string reply = NextMessage(peer);
            EXPECT_EQ(Member(reply, "kind"), c.checkedHost == nullptr ? "Response" : "MessageError");
            if (c.checkedHost != nullptr) EXPECT_EQ(Member(reply, "error"), "BadConnection");
        }
        // The handwritten acknowledgement for the waiting ConnCheck. Inside the raw literals the
        // backslashes stay in the text and serve as JSON escapes; the id is inserted between the
        // two literals.
        Control(peer, R"({"op": "raw", "xml": "<EpmpMessage xmlns=\"http://tesmo.invalid/ZelCsEpmpParser.xsd\"><Version>1.6.2</Version><SenderId>TesmoManager</SenderId><MessageId>)" +
                          std::to_string(checkId) + R"(</MessageId><Acknowledgement><ConnCheck></ConnCheck></Acknowledgement></EpmpMessage>"})");
        // With a matching host the two StopRing commands and the acknowledgement give three
        // events. With the other host the commands reach no callback, leaving only the failed
        // acknowledgement.
        ASSERT_TRUE(zeltest::WaitUntil([&] { return owner_.Count() == before + (c.checkedHost == nullptr ? 3u : 1u); }));
        EXPECT_EQ(owner_.At(owner_.Count() - 1),
                  c.checkedHost == nullptr ? "connCheckAck 31 1 TesmoManager local" : "connCheckAck 31 0 NULL NULL");
        EXPECT_EQ(log.Count("VerifyVm - TesmoManager certificate verified."), c.checkedHost == nullptr ? 1u : 0u);
        if (c.checkedHost != nullptr) {
            // Three failures are two commands plus one acknowledgement: a failed check is repeated
            // for every message, whereas a successful one is logged once for all three.
            EXPECT_EQ(log.Count("VerifyVm failed - TesmoManager host name did not verify against certificate."), 3u);
            EXPECT_EQ(log.Count("Security check of TesmoManager failed, signaling NoAck."), 1u);
            EXPECT_EQ(log.Count("Security check of TesmoManager failed on command from TesmoManager, responding with BadConnection."),
                      2u);
        }
    }
}

// Incoming Connects with no manager address: one naming another endpoint gets a false Connect
// response and no contact; one naming this endpoint makes the manager contact on its connection
// (requests then go there); a second manager is refused with BadSenderId, and a command on a new
// connection from an unknown sender gets ConnectExpected. A Connect on the manager contact
// naming this endpoint is only answered.
TEST_F(EpmpClient, IncomingConnects)
{
    Build();
    ZelCsConnMgrListener *listener = nullptr;
    // Port 0 lets the system choose a free port, so parallel test runs do not collide. The port is
    // then read back from the listener's address as the part after the last colon.
    ASSERT_TRUE(ZelCsConnMgrAddListenAddr(&client_.contactMgr.connMgr, "127.0.0.1:0", false, &listener));
    char text[64];
    ASSERT_GT(ZelCsConnMgrListenerGetAddressString(listener, text, sizeof(text)), 0u);
    const std::string where(text);
    const std::string port = where.substr(where.rfind(':') + 1);
    zeltest::PeerProcess manager(kManager), other(kManager, {"--id", "OtherManager"});
    ASSERT_TRUE(manager.ready() && other.ready());
    EXPECT_FALSE(ZelCsEpmpClientSendHeartbeat(&client_, nullptr)); // no address, no manager yet

    Control(manager, R"({"op": "dial", "port": )" + port + "}");
    Control(manager, R"({"op": "send", "command": "Connect", "fields": [["EndpointId", "ep2"]]})");
    std::string reply = NextMessage(manager);
    EXPECT_EQ(Member(reply, "type"), "Connect");
    EXPECT_EQ(Member(reply, "id"), "1000");
    EXPECT_NE(reply.find("false"), std::string::npos) << reply;
    ASSERT_TRUE(owner_.WaitFor(1));
    EXPECT_EQ(owner_.At(0), "connect ep2 TesmoManager 0");
    EXPECT_EQ(client_.managerContact, nullptr);

    Control(manager, R"({"op": "send", "command": "StartUpdates"})");
    reply = NextMessage(manager);
    // The refused Connect left no contact behind, so this connection is still unknown and must
    // introduce itself before sending other commands.
    EXPECT_EQ(Member(reply, "error"), "ConnectExpected");
    EXPECT_EQ(Member(reply, "id"), "1001");

    Control(manager, R"({"op": "send", "command": "Connect"})");
    reply = NextMessage(manager);
    EXPECT_EQ(Member(reply, "type"), "Connect");
    EXPECT_NE(reply.find("true"), std::string::npos) << reply;
    ASSERT_TRUE(owner_.WaitFor(2));
    EXPECT_EQ(owner_.At(1), "connect ep1 TesmoManager 1");
    ASSERT_NE(client_.managerContact, nullptr);
    EXPECT_EQ(S(&client_.managerContact->id), "TesmoManager");
    // The same request returned false before any manager had connected. No address has been set
    // since, so it can only travel over the connection that the manager opened.
    ASSERT_TRUE(ZelCsEpmpClientSendHeartbeat(&client_, U(5)));
    EXPECT_EQ(Member(NextMessage(manager), "type"), "Heartbeat");
    ASSERT_TRUE(owner_.WaitFor(3));
    EXPECT_EQ(owner_.At(2), "heartbeatAck 5 1 0");
    Control(manager, R"({"op": "send", "command": "Connect"})");
    EXPECT_EQ(Member(NextMessage(manager), "type"), "Connect");

    Control(other, R"({"op": "dial", "port": )" + port + "}");
    Control(other, R"({"op": "send", "command": "Connect"})");
    reply = NextMessage(other);
    EXPECT_EQ(Member(reply, "error"), "BadSenderId");
    EXPECT_EQ(Member(reply, "id"), "1000");
    // The three events are the two Connects and the heartbeat. Neither the repeated Connect nor
    // the one from the second manager reached the callback.
    EXPECT_EQ(owner_.Count(), 3u);
}

// The host name taken from a secure address, and the address changes' rules.
TEST_F(EpmpClient, AddressChanges)
{
    Build();
    Str id("TesmoManager"), ca("ca"), key("key"), password("secret");
    // The port is cut off at a colon outside the brackets only: [::1]:443 gives [::1] with its
    // brackets, and an address without a port is kept whole, including a zone such as %eth0.
    struct Case {
        const char *address;
        const char *host;
    } const hosts[] = {{"[::1]:443", "[::1]"}, {"h:1", "h"}, {":1", ""}, {"h", "h"}, {"[fe80::1%eth0]", "[fe80::1%eth0]"}};
    for (const Case &c : hosts) {
        SCOPED_TRACE(c.address);
        Str address(c.address);
        ASSERT_TRUE(ZelCsEpmpClientChangeTmAddressSecure(&client_, &id.s, &address.s, &ca.s, nullptr, &key.s, &password.s, false));
        EXPECT_EQ(S(&client_.tmHostName), c.host);
        EXPECT_TRUE(client_.secure);
        EXPECT_EQ(S(client_.keyPassword), "secret");
    }
    // A plain change clears every piece of TLS material.
    Str plain("127.0.0.1:1");
    ASSERT_TRUE(ZelCsEpmpClientChangeTmAddress(&client_, &id.s, &plain.s));
    EXPECT_FALSE(client_.secure);
    EXPECT_EQ(client_.caList, nullptr);
    EXPECT_EQ(client_.keyPassword, nullptr);
    EXPECT_EQ(S(&client_.tmHostName), "");
    // An address without a manager id, outside mode 204: refused before anything changes.
    EXPECT_FALSE(ZelCsEpmpClientChangeTmAddress(&client_, nullptr, &plain.s));
    EXPECT_EQ(S(client_.tmAddress), "127.0.0.1:1");
    ASSERT_TRUE(ZelCsEpmpSetCompatibilityMode(204));
    EXPECT_TRUE(ZelCsEpmpClientChangeTmAddress(&client_, nullptr, &plain.s));
    EXPECT_EQ(S(client_.tmId), "TesmoManager");
    // The mode is set without naming a client, so it must be put back here or it would also apply
    // to the tests that run afterwards.
    ASSERT_TRUE(ZelCsEpmpSetCompatibilityMode(0));
    // An empty address: none kept, every request false until a manager connects.
    Str empty("");
    EXPECT_TRUE(ZelCsEpmpClientChangeTmAddressSecure(&client_, &id.s, &empty.s, &ca.s, nullptr, nullptr, nullptr, false));
    EXPECT_EQ(client_.tmAddress, nullptr);
    EXPECT_EQ(client_.caList, nullptr);
    EXPECT_FALSE(ZelCsEpmpClientSendHeartbeat(&client_, nullptr));
    // A request refused for want of a manager does not use up a MessageId, unlike one refused for
    // want of memory, which the RefusedAllocations test covers.
    EXPECT_EQ(client_.messageCounter, 0u);
    // Refusals: a null client, a missing epId or callback, no socket engine.
    Str ep("ep1"), none("");
    ZelCsEpmpClientCallbacks partial = kCallbacks;
    partial.connCheckAck = nullptr;
    ZelCsEpmpClient other;
    // connCheckAck may be missing, but reset may not. The copy still lacks both at the second
    // attempt, and as the first absence was accepted here, it is the missing reset that refuses
    // construction.
    EXPECT_NE(ZelCsEpmpClientConstruct(&other, nullptr, &ep.s, &tm_, 1, 0, nullptr, -1, false, &partial, &owner_), nullptr);
    EXPECT_FALSE(ZelCsEpmpClientSendConnCheck(&other, nullptr)); // no one could hear its answer
    // The same storage is passed to the constructor again below, so this client must be destructed
    // first. The later attempts return null and need no destruction.
    ZelCsEpmpClientDestruct(&other);
    partial.reset = nullptr;
    EXPECT_EQ(ZelCsEpmpClientConstruct(&other, nullptr, &ep.s, &tm_, 1, 0, nullptr, -1, false, &partial, &owner_), nullptr);
    EXPECT_EQ(ZelCsEpmpClientConstruct(&other, nullptr, &none.s, &tm_, 1, 0, nullptr, -1, false, &kCallbacks, &owner_), nullptr);
    EXPECT_EQ(ZelCsEpmpClientConstruct(&other, nullptr, &ep.s, &tm_, 0, 0, nullptr, -1, false, &kCallbacks, &owner_), nullptr);
    EXPECT_EQ(ZelCsEpmpClientGetEpId(nullptr), nullptr);
    EXPECT_FALSE(ZelCsEpmpClientChangeTmAddress(nullptr, &id.s, &plain.s));
}

// Refused allocations in construction, in a secure address change and in each send: NULL or
// false, nothing left behind, and a refused send uses a MessageId but sends nothing.
TEST_F(EpmpClient, RefusedAllocations)
{
    Str ep("ep1"), id("TesmoManager"), address("localhost:1"), ca("ca"), key("key"), password("secret");
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelCsEpmpClientSetAllocator_(ledger);
        ZelCsEpmpClient c;
        if (ZelCsEpmpClientConstruct(&c, nullptr, &ep.s, &tm_, 1, 0, nullptr, -1, false, &kCallbacks, &owner_) != nullptr) {
            // The change is all or nothing: if any allocation for it is refused, the client keeps
            // no address and no part of the TLS material, and it can still be destructed.
            if (!ZelCsEpmpClientChangeTmAddressSecure(&c, &id.s, &address.s, &ca.s, nullptr, &key.s, &password.s, true)) {
                EXPECT_EQ(c.tmAddress, nullptr);
                EXPECT_EQ(c.caList, nullptr);
                EXPECT_EQ(c.privateKey, nullptr);
                EXPECT_EQ(c.keyPassword, nullptr);
                EXPECT_FALSE(c.secure);
            }
            ZelCsEpmpClientDestruct(&c);
        }
        // The allocator is put back only after the client is destructed, so what was taken from
        // the ledger is released while the ledger is still in place.
        ZelCsEpmpClientSetAllocator_(nullptr);
    });

    zeltest::PeerProcess peer(kManager);
    ASSERT_TRUE(peer.ready());
    Build();
    Join(peer);
    Str conf("conf");
    ZelDataBuffer event;
    ZelDataBufferConstruct(&event, 4, ZelAllocatorGetDefault());
    ZelDataBufferWriteBytes(&event, reinterpret_cast<const ZelUint8 *>("evnt"), 4);
    // Join and EndpointChanged are given all their optional strings here, so the code that handles
    // those also runs under refused allocations.
    const std::function<ZelBool()> sends[] = {
        [&] { return ZelCsEpmpClientSendJoin(&client_, nullptr, &conf.s, &conf.s, &conf.s, &conf.s, &conf.s, 30); },
        [&] { return ZelCsEpmpClientSendExit(&client_, nullptr); },
        [&] { return ZelCsEpmpClientSendHeartbeat(&client_, nullptr); },
        [&] { return ZelCsEpmpClientSendEndpointChanged(&client_, nullptr, &conf.s, &conf.s, true, 1, true, 1); },
        [&] { return ZelCsEpmpClientSendAppEvent(&client_, nullptr, &event); },
        [&] { return ZelCsEpmpClientSendConnCheck(&client_, nullptr); },
    };
    for (const auto &send : sends) {
        ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
            ZelCsEpmpSetAllocator_(ledger);
            const ZelUint32 before = client_.messageCounter;
            const bool sent = send();
            // Restored straight after the send, so that only the request itself runs with the
            // refusing allocator and not the checks.
            ZelCsEpmpSetAllocator_(nullptr);
            EXPECT_EQ(client_.messageCounter, before + 1);
            // Reading the report after every successful send keeps the peer's output in step. Had
            // a refused send put a message on the wire, a later read would return that one and its
            // id would not match.
            if (sent) EXPECT_EQ(Member(NextMessage(peer), "id"), std::to_string(before));
        });
    }
    ZelDataBufferDestruct(&event);
}

// Requests from four threads at once: every MessageId used once, every acknowledgement reaching
// its own request's callback once.
class ThreadsEpmpClient : public EpmpClient {};

TEST_F(ThreadsEpmpClient, RequestsFromFourThreads)
{
    zeltest::PeerProcess peer(kManager);
    ASSERT_TRUE(peer.ready());
    Build();
    Join(peer);
    // A hundred requests with user arguments 100 to 199: thread t uses 100 + t * 25 onwards, so no
    // two threads share a value and each acknowledgement can be traced to its request.
    constexpr int kThreads = 4, kEach = 25;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                if (!ZelCsEpmpClientSendHeartbeat(&client_, U(uintptr_t(100 + t * kEach + i)))) ++failures;
        });
    // The ids arrive in no fixed order, so they are collected in a set: a hundred different
    // entries from a hundred reads means that none was used twice.
    std::set<std::string> ids;
    for (int i = 0; i < kThreads * kEach; ++i) ids.insert(Member(NextMessage(peer), "id"));
    for (auto &t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(ids.size(), size_t(kThreads * kEach));
    // The set sorts its strings as text, where "1" precedes "10" and "100" but "0" would precede
    // them all.
    EXPECT_EQ(*ids.begin(), "1"); // the Join had 0
    ASSERT_TRUE(owner_.WaitFor(1 + kThreads * kEach));
    std::set<std::string> args;
    // Begins at 1 to leave out the Join's event. The set size shows that every request was
    // answered, and the total count after it that none was answered twice.
    for (size_t i = 1; i < owner_.Count(); ++i) args.insert(owner_.At(i));
    EXPECT_EQ(args.size(), size_t(kThreads * kEach));
    EXPECT_EQ(owner_.Count(), size_t(1 + kThreads * kEach));
}

} // namespace
} // namespace csepmpclient_test
