// The EPMP message layer: the exact documents its builders write in each compatibility mode (each
// also read by xmllint against the schema's validation copy and taken apart again by the layer),
// the version rules, received commands and acknowledgements through their getters, the ERROR
// texts of every refusal, and failing allocations that leave nothing behind.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "ConferenceServer/Epmp/ZelCsEpmpInternal.h"
#include "Os/ZelDataBuffer.h"
#include "Os/ZelMemory.h"
#include "common/ZelInitTableRefusal.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelPeerProcess.h"
#include "common/ZelTempDir.h"
#include "common/ZelXmllint.h"

namespace csepmp_layer_test {
namespace {

// Both `Envelope` and the hand-written roots below take the namespace from this one value, so the
// expected documents follow the parser's own macro.
const std::string kNs = ZELCSEPMPPARSER_NAMESPACE;

// Content goes in verbatim and nothing is escaped here, so a caller has to pass markup that is
// already well formed. `Envelope("1.6.2", "ep1", 3, c)` gives version 1.6.2, sender ep1, message
// id 3 and then `c` straight before the closing tag.
std::string Envelope(const std::string &version, const std::string &sender, ZelUint id, const std::string &content)
{
    return "<EpmpMessage xmlns=\"" + kNs + "\"><Version>" + version + "</Version><SenderId>" + sender +
           "</SenderId><MessageId>" + std::to_string(id) + "</MessageId>" + content + "</EpmpMessage>";
}

// An owned ZelString of a C text.
struct Text {
    // Owned by this object and destructed exactly once by it. That is why copying is deleted
    // below: a copy would hold the same storage and free it a second time.
    ZelString s;
    explicit Text(const char *text) { ZelStringConstructCStr(&s, text, ZelAllocatorGetDefault()); }
    ~Text() { ZelStringDestruct(&s); }
    Text(const Text &) = delete;
    Text &operator=(const Text &) = delete;
    // With this overload `&ep1` yields the `const ZelString *` the builders take, so the calls
    // read as they would with a plain string. The address of the `Text` object itself can
    // therefore not be had with a plain `&`.
    const ZelString *operator&() const { return &s; }
};

// An owned data buffer holding the bytes.
struct Data {
    ZelDataBuffer b;
    // Bytes are taken by length, so an embedded NUL is kept.
    explicit Data(const std::string &bytes)
    {
        // The size asked for is one above the byte count, so `Data("")` still asks for 1 and then
        // writes 0 bytes. That gives a constructed buffer of length 0, which the tests need to
        // tell "empty" from a NULL pointer.
        ZelDataBufferConstruct(&b, ZelUint(bytes.size() + 1), ZelAllocatorGetDefault());
        ZelDataBufferWriteBytes(&b, bytes.data(), ZelUint(bytes.size()));
    }
    ~Data() { ZelDataBufferDestruct(&b); }
    Data(const Data &) = delete;
    Data &operator=(const Data &) = delete;
};

// Reads by length instead of stopping at the first NUL. A NULL pointer becomes the text "<null>",
// so a failed expectation prints something readable instead of crashing.
std::string Str(const ZelString *s) { return s != nullptr ? std::string(ZelStringCStr(s), ZelStringLength(s)) : "<null>"; }
std::string Bytes(const ZelDataBuffer *b)
{
    // The same convention as `Str`, for data buffers: stored bytes by length, "<null>" for no
    // buffer at all.
    return b != nullptr ? std::string(reinterpret_cast<const char *>(ZelDataBufferGetDataConst(b)), ZelDataBufferGetLength(b))
                        : "<null>";
}

using Builder = std::function<ZelString *(ZelString *xml)>;

// What a builder wrote, or "<null>"; the text is destructed here, as a sender would after sending.
std::string Build(const Builder &build)
{
    ZelString xml;
    // The fill makes the record plainly unconstructed, so a builder that read or freed what `xml`
    // held before constructing it would work on 0x5a garbage and not on harmless zeros.
    std::memset(&xml, 0x5a, sizeof xml);
    ZelString *out = build(&xml);
    // On NULL the record is not destructed: a refusing builder has to leave nothing in it that
    // needs freeing, and destructing the 0x5a fill would follow a garbage pointer.
    if (out == nullptr) return "<null>";
    // Success is reported by handing back the caller's own pointer, so any other non-NULL value is
    // a failure too.
    EXPECT_EQ(out, &xml);
    // The copy has to be made before the destruct on the next line, as the text belongs to `xml`.
    std::string text = Str(&xml);
    ZelStringDestruct(&xml);
    return text;
}

// The layer's own records (its category) as "LEVEL function: text".
std::vector<std::string> Records(const ZelLogCapture &capture, ZelUint atLeast = ZEL_LOGLEVEL_DEBUG)
{
    // Level numbers fall as severity rises, so `r.level <= atLeast` keeps the given level and
    // whatever is more severe. With the default, DEBUG records are included; with
    // `ZEL_LOGLEVEL_ERROR`, WARNING and DEBUG drop out. The order of capture is kept, so comparing
    // whole lists also checks sequence and the absence of extra records.
    std::vector<std::string> out;
    for (const ZelCapturedRecord &r : capture.records)
        if (r.category == ZelCsEpmpGetLogCategory() && r.level <= atLeast)
            out.push_back(std::to_string(r.level) + " " + r.function + ": " + r.message);
    return out;
}
// Has to produce the same "LEVEL function: text" form as `Records`, character for character, since
// the two are compared as strings.
std::string Error(const std::string &function, const std::string &text)
{
    return std::to_string(ZEL_LOGLEVEL_ERROR) + " " + function + ": " + text;
}

// The module up for each test; the process-wide mode is put back as it was found.
class EpmpLayer : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelCsEpmpInitialize());
        // Read after the initialisation, because a module that comes up anew starts in mode 0; a
        // value read earlier could be one left over from before.
        mode_ = ZelCsEpmpGetCompatibilityMode();
    }
    void TearDown() override
    {
        // Put back first, so that the steps below no longer use a test's ledger. A refusal round
        // that an ASSERT ends early skips its own reset, and this line makes up for it.
        ZelCsEpmpSetAllocator_(nullptr);
        // Has to come before the uninitialise: with the module down a mode switch is refused, as
        // the `EpmpModule` test shows. EXPECT and not ASSERT, so that the uninitialise below still
        // runs and the initialisation count stays balanced.
        EXPECT_TRUE(ZelCsEpmpSetCompatibilityMode(mode_));
        ZelCsEpmpUninitialize();
    }
    // A failed ASSERT leaves this helper but not the test that called it, so the test goes on in
    // the old mode with the failure recorded.
    static void Mode(ZelUint mode) { ASSERT_TRUE(ZelCsEpmpSetCompatibilityMode(mode)); }

private:
    ZelUint mode_ = 0;
};

// The schema's validation copy for xmllint, made once.
class EpmpWritten : public EpmpLayer {
protected:
    // Runs once for the suite, ahead of the first `SetUp`, since starting the generator for every
    // test would be slow and the copies do not change. It needs `python3` to be found and both
    // `ZEL_CSEPMP_` paths to be defined by the build.
    static void SetUpTestSuite()
    {
        dir_ = new ZelTempDir("csepmp-layer");
        const auto copies = zeltest::RunProgram({"python3", ZEL_CSEPMP_GENERATOR, "--validation-copies",
                                                 ZEL_CSEPMP_SCHEMA, dir_->Path("xsd")});
        // The program's output goes into the failure message, as the exit code alone would not say
        // what the generator objected to.
        ASSERT_EQ(copies.exitCode, 0) << copies.out;
    }
    static void TearDownTestSuite()
    {
        // Resetting the pointer after the delete leaves no dangling value behind should the suite
        // be set up again in the same process.
        delete dir_;
        dir_ = nullptr;
    }
    // Every call names the same `doc.xml`, so calls must not overlap; the tests here make them one
    // after another. The label tells which document failed, and the EXPECT lets a table loop go on
    // to its next row.
    static void ExpectValid(const std::string &doc, const std::string &label)
    {
        EXPECT_TRUE(zeltest::XmllintValidates(dir_->Path("xsd/ZelCsEpmpParser.xsd"), dir_->Path("doc.xml"), doc, label));
    }
    // Static because the suite-wide hooks are static and run without a fixture object.
    static ZelTempDir *dir_;
};
ZelTempDir *EpmpWritten::dir_ = nullptr;

// Every builder in mode 0: the whole document, valid for xmllint, and taken apart again by the
// layer as the manager's side would see its type and kind. Optional numbers of 0 and empty or
// absent strings leave their element out.
TEST_F(EpmpWritten, EveryBuilderWritesItsMessageExactly)
{
    // `empty` is a constructed string of length 0, as opposed to a NULL pointer. The tables use
    // both, because both have to leave an optional element out.
    Text ep1("ep1"), empty(""), conf("conf-1"), router("r-9");
    // The payloads are short enough to check their base64 by hand: "ok" is the bytes 6f 6b, which
    // gives `b2s=`, and "evt" fills one group of three and gives `ZXZ0` without padding.
    Data nothing(""), result("ok"), event("evt");
    ZelString none;
    // A third form of "no text": default-constructed, with no text ever assigned. It is used as
    // the sender at the end of this test.
    ZelStringConstructDefault(&none, ZelAllocatorGetDefault());
    // Has the value 1, the first one that is written; 0 stands for "no code" and leaves the
    // ResultCode element out.
    const ZelCsEpmpParserResultCodeType unknown = ZELCSEPMPPARSER_ResultCodeType_unknown;
    // One row is a builder call with the content expected from it and the type and kind the layer
    // has to find when it reads that content back.
    struct Case {
        const char *label;
        // The lambdas capture the strings and buffers above by reference, so rows may be run only
        // while this test's locals live.
        Builder build;
        // Just the part after MessageId; `Envelope` adds the rest when the row is checked.
        std::string content;
        // `type` tells the outer element: 2 for Response, 3 for Notification, 5 for MessageError
        // in this table. `subType` tells the element inside, counted separately per type, so 2 is
        // StartUpdates in a response but Exit in a notification.
        ZelInt type, subType;
    };
    using RC = ZelString *(*)(ZelString *, ZelUint, const ZelString *, ZelCsEpmpParserResultCodeType);
    // A vector and not an array, because the loop further down appends the responses that carry a
    // result code alone.
    std::vector<Case> cases = {
        {"connect false", [&](ZelString *x) { return ZelCsEpmpConnectResponseConstruct(x, 3, &ep1, 0); },
         "<Response><Connect><ConnectOk>false</ConnectOk></Connect></Response>", 2, 1},
        {"connect true", [&](ZelString *x) { return ZelCsEpmpConnectResponseConstruct(x, 3, &ep1, 1); },
         "<Response><Connect><ConnectOk>true</ConnectOk></Connect></Response>", 2, 1},
        {"start updates OK", [&](ZelString *x) { return ZelCsEpmpStartUpdatesResponseConstruct(x, 3, &ep1, 0); },
         "<Response><StartUpdates></StartUpdates></Response>", 2, 2},
        {"endpoint status, empty conference, no reasons",
         [&](ZelString *x) { return ZelCsEpmpEndpointStatusResponseConstruct(x, 3, &ep1, &empty, nullptr, 1, 0, 0, 0); },
         "<Response><EndpointStatus><status><Ringing>true</Ringing><Alerting>false</Alerting></status></EndpointStatus>"
         "</Response>",
         2, 9},
        {"endpoint status, everything",
         [&](ZelString *x) {
             // The last four arguments are ringing, its reason, alerting, its reason. A reason is
             // written whatever its flag says: ringing 0 with Busy still gives
             // `<Ringing>false</Ringing><LastRing>Busy</LastRing>`.
             return ZelCsEpmpEndpointStatusResponseConstruct(x, 3, &ep1, &conf, &router, 0,
                                                             ZELCSEPMPPARSER_LastRingReasonType_Busy, 1,
                                                             ZELCSEPMPPARSER_LastAlertReasonType_Canceled);
         },
         "<Response><EndpointStatus><status><ConferenceId>conf-1</ConferenceId><RouterId>r-9</RouterId>"
         "<Ringing>false</Ringing><LastRing>Busy</LastRing><Alerting>true</Alerting><LastAlert>Canceled</LastAlert>"
         "</status></EndpointStatus></Response>",
         2, 9},
        {"app message, empty data", [&](ZelString *x) { return ZelCsEpmpAppMsgResponseConstruct(x, 3, &ep1, 0, &nothing.b); },
         "<Response><AppMsg></AppMsg></Response>", 2, 10},
        {"app message, data and code",
         [&](ZelString *x) { return ZelCsEpmpAppMsgResponseConstruct(x, 3, &ep1, unknown, &result.b); },
         "<Response><AppMsg><ResultCode>unknown</ResultCode><ResultData>b2s=</ResultData></AppMsg></Response>", 2, 10},
        {"exit", [&](ZelString *x) { return ZelCsEpmpExitNotificationConstruct(x, 3, &ep1); },
         "<Notification><Exit></Exit></Notification>", 3, 2},
        {"heartbeat", [&](ZelString *x) { return ZelCsEpmpHeartbeatNotificationConstruct(x, 3, &ep1); },
         "<Notification><Heartbeat></Heartbeat></Notification>", 3, 3},
        {"endpoint changed",
         [&](ZelString *x) {
             // Here the empty router and the alert reason of 0 are the ones left out. The
             // notification wraps the members in `EndpointStatus`, where the response above uses a
             // lower-case `status`.
             return ZelCsEpmpEndpointChangedNotificationConstruct(x, 3, &ep1, &conf, &empty, 0,
                                                                  ZELCSEPMPPARSER_LastRingReasonType_Accepted, 0, 0);
         },
         "<Notification><EndpointChanged><EndpointStatus><ConferenceId>conf-1</ConferenceId><Ringing>false</Ringing>"
         "<LastRing>Accepted</LastRing><Alerting>false</Alerting></EndpointStatus></EndpointChanged></Notification>",
         3, 4},
        {"app event", [&](ZelString *x) { return ZelCsEpmpAppEventNotificationConstruct(x, 3, &ep1, &event.b); },
         "<Notification><AppEvent><AppEventMsg>ZXZ0</AppEventMsg></AppEvent></Notification>", 3, 5},
        {"conn check", [&](ZelString *x) { return ZelCsEpmpConnCheckNotificationConstruct(x, 3, &ep1); },
         "<Notification><ConnCheck></ConnCheck></Notification>", 3, 6},
        {"error", [&](ZelString *x) { return ZelCsEpmpErrorConstruct(x, 3, &ep1, ZELCSEPMPPARSER_MessageErrorType_BadSenderId); },
         "<MessageError>BadSenderId</MessageError>", 5, 1},
    };
    // The responses that carry only a result code: none for 0, "unknown" for 1.
    const struct {
        // Used twice, as the label of the row and as the element name in the expected content, so
        // it has to be spelled exactly as in the schema.
        const char *name;
        // These builders share one signature, which lets a plain function pointer stand for each
        // of them.
        RC build;
        ZelInt subType;
    } coded[] = {
        {"StartUpdates", ZelCsEpmpStartUpdatesResponseConstruct, 2}, {"JoinConf", ZelCsEpmpJoinConfResponseConstruct, 3},
        {"LeaveConf", ZelCsEpmpLeaveConfResponseConstruct, 4},       {"StartRing", ZelCsEpmpStartRingResponseConstruct, 5},
        {"StopRing", ZelCsEpmpStopRingResponseConstruct, 6},         {"StartAlert", ZelCsEpmpStartAlertResponseConstruct, 7},
        {"StopAlert", ZelCsEpmpStopAlertResponseConstruct, 8},       {"Reset", ZelCsEpmpResetResponseConstruct, 11},
    };
    for (const auto &c : coded) {
        const std::string e = c.name;
        // `f` is a copy of the function pointer, as the row runs in a later loop when `c` has gone
        // out of scope. `e` is used while the content string is put together and is not captured
        // for later use by the lambda's body.
        cases.push_back({c.name, [&, f = c.build](ZelString *x) { return f(x, 3, &ep1, unknown); },
                         "<Response><" + e + "><ResultCode>unknown</ResultCode></" + e + "></Response>", 2, c.subType});
        // The same builder with code 0 has to leave an empty element, for instance
        // `<Reset></Reset>` and not a ResultCode of 0.
        cases.push_back({c.name, [&, f = c.build](ZelString *x) { return f(x, 3, &ep1, 0); },
                         "<Response><" + e + "></" + e + "></Response>", 2, c.subType});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // From here each row goes through three independent checks: the exact text, the schema as
        // xmllint reads it, and the layer's own parser. A builder and parser that were wrong in
        // the same way would still fail the first two.
        const std::string doc = Build(c.build);
        // Version 1.6.2 holds because `SetUp` leaves the module in mode 0 and nothing in this test
        // switches it.
        EXPECT_EQ(doc, Envelope("1.6.2", "ep1", 3, c.content));
        ExpectValid(doc, c.label);
        ZelCsEpmpMessage m;
        // ASSERT, because the lines below read and destruct `m`, which has no usable contents
        // after a failed construct.
        ASSERT_NE(ZelCsEpmpMessageConstruct(&m, doc.data(), ZelUint(doc.size())), nullptr);
        EXPECT_EQ(m.messageType, c.type);
        EXPECT_EQ(m.subType, c.subType);
        ZelCsEpmpMessageDestruct(&m);
    }
    // A sender id without text writes an empty element; the id is the caller's, all 32 bits.
    EXPECT_EQ(Build([&](ZelString *x) { return ZelCsEpmpHeartbeatNotificationConstruct(x, 4294967295u, &none); }),
              Envelope("1.6.2", "", 4294967295u, "<Notification><Heartbeat></Heartbeat></Notification>"));
    // A bare `ZelString` has no destructor of its own, unlike the `Text` objects, so it is
    // destructed by hand.
    ZelStringDestruct(&none);
}

// The DEBUG texts: absent strings as "NULL", empty ones as nothing, flags as 0 or 1, and the
// AppMsg data reported as present even when it is empty.
TEST_F(EpmpLayer, DebugTextsShowWhatWasAsked)
{
    Text ep1("ep1"), empty(""), router("r-9");
    Data nothing("");
    // Set up after the strings, so the list compared at the end holds just the records of the
    // seven builds below.
    ZelLogCapture capture;
    // The flag 7 has to appear as `ringing:1`, which shows that flags are reduced to 0 or 1 before
    // they are logged. The NULL router has to print as "NULL" and the empty conference as nothing.
    EXPECT_NE(Build([&](ZelString *x) { return ZelCsEpmpEndpointStatusResponseConstruct(x, 5, &ep1, &empty, nullptr, 7, 0, 0, 1); }),
              "<null>");
    // This call and the next differ in the data pointer: a buffer of length 0 is reported as
    // `msg:Yes`, NULL as `msg:No`. The pointer decides, not the length, even though neither call
    // has data to write.
    EXPECT_NE(Build([&](ZelString *x) { return ZelCsEpmpAppMsgResponseConstruct(x, 6, &ep1, 1, &nothing.b); }), "<null>");
    EXPECT_NE(Build([&](ZelString *x) { return ZelCsEpmpAppMsgResponseConstruct(x, 6, &ep1, 0, nullptr); }), "<null>");
    EXPECT_NE(Build([&](ZelString *x) { return ZelCsEpmpConnectResponseConstruct(x, 7, &ep1, 1); }), "<null>");
    EXPECT_NE(Build([&](ZelString *x) { return ZelCsEpmpConnectResponseConstruct(x, 7, &ep1, 0); }), "<null>");
    EXPECT_NE(Build([&](ZelString *x) { return ZelCsEpmpErrorConstruct(x, 8, &ep1, 8); }), "<null>");
    // The time-out of 3 is expected in the record as 20, so the raise to the minimum comes before
    // the record is written. "r-9" serves as the system version, which shows that any text is
    // taken there.
    EXPECT_NE(Build([&](ZelString *x) {
                  return ZelCsEpmpJoinNotificationConstruct(x, 9, &ep1, &router, nullptr, nullptr, &empty, nullptr, nullptr, 3);
              }),
              "<null>");
    const std::string d = std::to_string(ZEL_LOGLEVEL_DEBUG) + " ";
    // The whole list is compared at DEBUG level, so a successful build has to leave exactly one
    // record of the layer and no second one.
    EXPECT_EQ(Records(capture),
              (std::vector<std::string>{
                  d + "ZelCsEpmpEndpointStatusResponseConstruct: Constructing EndpointStatus Response (idNum:5, "
                      "senderId:ep1, conferenceId:, routerId:NULL, ringing:1, lastRing:0, alerting:0, lastAlert:1).",
                  d + "ZelCsEpmpAppMsgResponseConstruct: Constructing AppMsg Response (idNum:6, senderId:ep1, resultCode:1, msg:Yes).",
                  d + "ZelCsEpmpAppMsgResponseConstruct: Constructing AppMsg Response (idNum:6, senderId:ep1, resultCode:0, msg:No).",
                  d + "ZelCsEpmpConnectResponseConstruct: Constructing Connect Response (idNum:7, senderId:ep1, connectOk:TRUE).",
                  d + "ZelCsEpmpConnectResponseConstruct: Constructing Connect Response (idNum:7, senderId:ep1, connectOk:FALSE).",
                  d + "ZelCsEpmpErrorConstruct: Constructing Error Message (idNum:8, senderId:ep1, errVal:8).",
                  d + "ZelCsEpmpJoinNotificationConstruct: Constructing Join Notification (idNum:9, senderId:ep1, "
                      "sysVersion:r-9, localAddress:NULL, sessionId:NULL, endpointName:, locationTag:NULL, "
                      "externalAddress:NULL, heartbeatTimeout:20).",
              }));
}

// The Join follows the mode: mode 0 writes the system version, the external address and the
// heartbeat time-out (raised to 20 s when below); the compatibility modes write their own version
// and neither of the other two, and need no system version.
TEST_F(EpmpWritten, JoinFollowsTheMode)
{
    Text ep1("ep1"), sys("RELEASE_4_1_14_10"), local("192.0.2.7:5000"), session("s-1"), name("Ann"), tag("t"),
        external("203.0.113.5:17992");
    // The members that do not depend on the mode. Each row sets its own Version before them and,
    // where they apply, the two mode 0 members after them.
    const std::string members =
        "<LocalAddress>192.0.2.7:5000</LocalAddress><SessionId>s-1</SessionId><EndpointName>Ann</EndpointName>"
        "<LocationTag>t</LocationTag>";
    const struct {
        ZelUint mode;
        // False passes NULL for the system version. The compatibility modes have to build without
        // it, and the row with 214 and `true` shows that a given one is ignored there.
        bool sysGiven;
        // What the caller asks for, not what is written: in mode 0, 5 and 19 come out as 20, 25
        // stays 25, and 0 leaves the element out instead of being raised.
        ZelUint heartbeat;
        // `version` is the protocol version of the envelope, `join` the content of the Join
        // element. Both hold a Version: in mode 0 they differ (1.6.2 outside, the system version
        // inside), in the compatibility modes they are the same text.
        std::string version, join;
    } cases[] = {
        {0, true, 5, "1.6.2",
         "<Version>RELEASE_4_1_14_10</Version>" + members +
             "<ExternalAddress>203.0.113.5:17992</ExternalAddress><HeartbeatTimeout>20</HeartbeatTimeout>"},
        {0, true, 0, "1.6.2",
         "<Version>RELEASE_4_1_14_10</Version>" + members + "<ExternalAddress>203.0.113.5:17992</ExternalAddress>"},
        {0, true, 19, "1.6.2",
         "<Version>RELEASE_4_1_14_10</Version>" + members +
             "<ExternalAddress>203.0.113.5:17992</ExternalAddress><HeartbeatTimeout>20</HeartbeatTimeout>"},
        {0, true, 25, "1.6.2",
         "<Version>RELEASE_4_1_14_10</Version>" + members +
             "<ExternalAddress>203.0.113.5:17992</ExternalAddress><HeartbeatTimeout>25</HeartbeatTimeout>"},
        {214, true, 25, "1.06", "<Version>1.06</Version>" + members},
        {214, false, 5, "1.06", "<Version>1.06</Version>" + members},
        {204, false, 30, "1.05", "<Version>1.05</Version>" + members},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + " " + std::to_string(c.heartbeat));
        // Set in every row and not put back in between, as `TearDown` restores the mode; rows that
        // share a mode repeat a switch that changes nothing.
        Mode(c.mode);
        const std::string doc = Build([&](ZelString *x) {
            // The external address and the heartbeat are passed in every row, so their absence
            // from the 214 and 204 documents is the mode's doing and not a missing argument's.
            return ZelCsEpmpJoinNotificationConstruct(x, 11, &ep1, c.sysGiven ? &sys : nullptr, &local, &session, &name,
                                                      &tag, &external, c.heartbeat);
        });
        EXPECT_EQ(doc, Envelope(c.version, "ep1", 11, "<Notification><Join>" + c.join + "</Join></Notification>"));
        // The compatibility documents are checked against the same schema as those of mode 0, so
        // leaving members out must not make them invalid.
        ExpectValid(doc, "join");
    }
    // Mode 0 without the system version: nothing built, the missing-argument ERROR.
    Mode(0);
    ZelLogCapture capture;
    EXPECT_EQ(Build([&](ZelString *x) {
                  return ZelCsEpmpJoinNotificationConstruct(x, 11, &ep1, nullptr, &local, &session, &name, &tag, &external, 30);
              }),
              "<null>");
    // Narrowed to ERROR, so this check does not say whether a DEBUG record comes before the
    // refusal.
    EXPECT_EQ(Records(capture, ZEL_LOGLEVEL_ERROR),
              std::vector<std::string>{Error("ZelCsEpmpJoinNotificationConstruct",
                                             "EpmpJoinNotificationConstruct failed - required parameters missing.")});
}

// The connection check as the portal session's mode sends it, byte for byte; the 1.05 protocol
// has none: NULL, no record, xml left as it was.
TEST_F(EpmpLayer, ConnCheckIn214IsExactAndIn204IsNothing)
{
    Text ep1("ep1");
    Mode(214);
    // Spelled out instead of going through `Envelope`, so that a slip in the helper cannot hide
    // one in the builder. A message id of 0 is still written: the rule that 0 leaves an element
    // out is for the optional numbers, not for the envelope.
    EXPECT_EQ(Build([&](ZelString *x) { return ZelCsEpmpConnCheckNotificationConstruct(x, 0, &ep1); }),
              "<EpmpMessage xmlns=\"" + kNs +
                  "\"><Version>1.06</Version><SenderId>ep1</SenderId><MessageId>0</MessageId><Notification>"
                  "<ConnCheck></ConnCheck></Notification></EpmpMessage>");
    Mode(204);
    // Created after the switch to 204, whose WARNING would otherwise be in the list that has to be
    // empty below.
    ZelLogCapture capture;
    ZelString xml;
    std::memset(&xml, 0x5a, sizeof xml);
    // A plain copy of the filled bytes, kept for the comparison. Neither record is ever
    // constructed here, so neither may be destructed.
    ZelString before = xml;
    // Called directly and not through `Build`, because the record has to be looked at after the
    // refusal.
    EXPECT_EQ(ZelCsEpmpConnCheckNotificationConstruct(&xml, 0, &ep1), nullptr);
    EXPECT_EQ(std::memcmp(&xml, &before, sizeof xml), 0);
    // Not even a DEBUG record. A caller can tell this case from a missing argument by the silence:
    // there the builder returns NULL and also logs an ERROR.
    EXPECT_EQ(Records(capture), std::vector<std::string>{});
}

// Version splitting: up to four numbers at the dots, an empty component ends the parse, an empty
// first component fails; every output may be NULL.
TEST_F(EpmpLayer, VersionsSplitAtTheirDots)
{
    const struct {
        const char *text;
        // Fails just where the first component is empty. "2." succeeds as {2, 0, 0, 0}, since what
        // is empty there comes after a number.
        bool ok;
        // In "1..2" the empty second component stops the parse, so the 2 is not reached and the
        // result is {1, 0, 0, 0}. In "x.3" the first component has no digits but is not empty, so
        // it counts as 0 and the 3 is still read. "1a.6b" keeps the digits before the letter.
        // 99999999999 is held at 4294967295; wrapping round would have given 1215752191.
        ZelUint n[4];
    } cases[] = {
        {"1.6.2", true, {1, 6, 2, 0}},       {"1.05", true, {1, 5, 0, 0}},
        {"1..2", true, {1, 0, 0, 0}},        {".1", false, {0, 0, 0, 0}},
        {"", false, {0, 0, 0, 0}},           {"1.2.3.4.5", true, {1, 2, 3, 4}},
        {"7", true, {7, 0, 0, 0}},           {"2.", true, {2, 0, 0, 0}},
        {"1a.6b", true, {1, 6, 0, 0}},       {"x.3", true, {0, 3, 0, 0}},
        {"99999999999.1", true, {4294967295u, 1, 0, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        Text v(c.text);
        // Preset to 9, a value no row expects, so every output has to be written: missing
        // components with 0, and all four with 0 when the parse fails.
        ZelUint n[4] = {9, 9, 9, 9};
        EXPECT_EQ(ZelCsEpmpParseVersion(&v, &n[0], &n[1], &n[2], &n[3]), c.ok);
        EXPECT_EQ(std::vector<ZelUint>(n, n + 4), std::vector<ZelUint>(c.n, c.n + 4));
        // The result may not depend on which outputs are asked for, so a call with none of them
        // serves as a pure check of the text.
        EXPECT_EQ(ZelCsEpmpParseVersion(&v, nullptr, nullptr, nullptr, nullptr), c.ok);
    }
    ZelUint major = 9;
    EXPECT_FALSE(ZelCsEpmpParseVersion(nullptr, &major, nullptr, nullptr, nullptr));
    // Even without a version text the output is cleared, so a caller that ignores the result finds
    // 0 and not an old number.
    EXPECT_EQ(major, 0u);
}

// Compatibility compares major and minor with the mode's; a switch to the mode in force is true
// and silent, an unknown mode false with nothing changed, a real switch a WARNING.
TEST_F(EpmpLayer, ModesSwitchVersionAndCompatibility)
{
    // The string lives until the lambda returns, and the `bool` conversion turns the library's own
    // boolean type into one that gtest prints well.
    const auto compatible = [](const char *text) {
        Text v(text);
        return bool(ZelCsEpmpIsVersionCompatible(&v));
    };
    EXPECT_EQ(Str(ZelCsEpmpGetVersionStr()), "1.6.2");
    // Comparison is by number and not by text: "1.06" splits into 1 and 6 just as "1.6" does. The
    // third number plays no part, so 1.6.9 passes against 1.6.2.
    for (const char *yes : {"1.6", "1.06", "1.6.9", "1.6.2"}) EXPECT_TRUE(compatible(yes)) << yes;
    // "1.5.2" and "1.05" fail on the minor number, "2.6" on the major one; ".6" and the empty text
    // fail already because they do not split.
    for (const char *no : {"1.5.2", "2.6", "1.05", ".6", ""}) EXPECT_FALSE(compatible(no)) << no;
    EXPECT_FALSE(ZelCsEpmpIsVersionCompatible(nullptr));

    ZelLogCapture capture;
    EXPECT_TRUE(ZelCsEpmpSetCompatibilityMode(204));
    EXPECT_TRUE(ZelCsEpmpSetCompatibilityMode(204));
    // 5 is no known mode. The two checks that follow show that the refusal leaves both the mode
    // and the version text of 204 in force.
    EXPECT_FALSE(ZelCsEpmpSetCompatibilityMode(5));
    EXPECT_EQ(ZelCsEpmpGetCompatibilityMode(), 204u);
    EXPECT_EQ(Str(ZelCsEpmpGetVersionStr()), "1.05");
    for (const char *yes : {"1.05", "1.5"}) EXPECT_TRUE(compatible(yes)) << yes;
    // The same text was accepted in mode 0 above. In 204 the pair to match is 1 and 5, so its
    // minor number 6 no longer fits.
    EXPECT_FALSE(compatible("1.6.2"));
    EXPECT_TRUE(ZelCsEpmpSetCompatibilityMode(214));
    EXPECT_EQ(Str(ZelCsEpmpGetVersionStr()), "1.06");
    EXPECT_TRUE(compatible("1.6.2"));
    const std::string w = std::to_string(ZEL_LOGLEVEL_WARNING) + " ZelCsEpmpSetCompatibilityMode: ";
    // Four calls, two records: the repeated 204 and the refused 5 must leave none.
    EXPECT_EQ(Records(capture), (std::vector<std::string>{w + "EPMP compatibility mode set to 204.",
                                                          w + "EPMP compatibility mode set to 214."}));
}

// Missing required arguments: NULL, xml untouched, the builder's own ERROR under its name.
TEST_F(EpmpLayer, MissingArgumentsAreRefusedByName)
{
    Text ep1("ep1");
    const struct {
        const char *function;
        // Takes the record and the sender separately, so that the loop can withhold each in turn
        // while the other arguments stay acceptable.
        std::function<ZelString *(ZelString *, const ZelString *)> build;
    } builders[] = {
        {"ZelCsEpmpConnectResponseConstruct", [](ZelString *x, const ZelString *s) { return ZelCsEpmpConnectResponseConstruct(x, 1, s, 1); }},
        {"ZelCsEpmpStartUpdatesResponseConstruct", [](ZelString *x, const ZelString *s) { return ZelCsEpmpStartUpdatesResponseConstruct(x, 1, s, 0); }},
        {"ZelCsEpmpResetResponseConstruct", [](ZelString *x, const ZelString *s) { return ZelCsEpmpResetResponseConstruct(x, 1, s, 0); }},
        {"ZelCsEpmpEndpointStatusResponseConstruct",
         [](ZelString *x, const ZelString *s) { return ZelCsEpmpEndpointStatusResponseConstruct(x, 1, s, nullptr, nullptr, 0, 0, 0, 0); }},
        {"ZelCsEpmpAppMsgResponseConstruct", [](ZelString *x, const ZelString *s) { return ZelCsEpmpAppMsgResponseConstruct(x, 1, s, 0, nullptr); }},
        {"ZelCsEpmpExitNotificationConstruct", [](ZelString *x, const ZelString *s) { return ZelCsEpmpExitNotificationConstruct(x, 1, s); }},
        {"ZelCsEpmpConnCheckNotificationConstruct", [](ZelString *x, const ZelString *s) { return ZelCsEpmpConnCheckNotificationConstruct(x, 1, s); }},
        {"ZelCsEpmpEndpointChangedNotificationConstruct",
         [](ZelString *x, const ZelString *s) { return ZelCsEpmpEndpointChangedNotificationConstruct(x, 1, s, nullptr, nullptr, 0, 0, 0, 0); }},
        {"ZelCsEpmpErrorConstruct", [](ZelString *x, const ZelString *s) { return ZelCsEpmpErrorConstruct(x, 1, s, 0); }},
        {"ZelCsEpmpAppEventNotificationConstruct",
         [](ZelString *x, const ZelString *s) {
             // The payload is supplied, so that the refusal can come from the sender or the record
             // alone; missing data has its own check after the loop.
             Data d("e");
             return ZelCsEpmpAppEventNotificationConstruct(x, 1, s, &d.b);
         }},
    };
    for (const auto &b : builders) {
        SCOPED_TRACE(b.function);
        // Adding 5 to the pointer skips the letters `ZelCs`: the function
        // `ZelCsEpmpErrorConstruct` logs the text "EpmpErrorConstruct failed - required parameters
        // missing." under its full name.
        const std::string expected = Error(b.function, std::string(b.function + 5) + " failed - required parameters missing.");
        ZelLogCapture capture;
        ZelString xml;
        std::memset(&xml, 0x5a, sizeof xml);
        // The sender is missing here and the record on the next line. Both have to give the same
        // text, so the log does not tell which argument it was.
        EXPECT_EQ(b.build(&xml, nullptr), nullptr);
        EXPECT_EQ(b.build(nullptr, &ep1), nullptr);
        // Eight 0x5a bytes read as a pointer, so the comparison counts on 64-bit addresses. The
        // fill still being in the allocator field shows that the refusing builder did not
        // construct the string.
        EXPECT_EQ(xml.allocator, reinterpret_cast<ZelAllocator *>(0x5a5a5a5a5a5a5a5aull));
        // Compared at all levels, so these builders check their arguments before writing their
        // DEBUG record.
        EXPECT_EQ(Records(capture), (std::vector<std::string>{expected, expected}));
    }
    ZelLogCapture capture;
    EXPECT_EQ(Build([&](ZelString *x) { return ZelCsEpmpAppEventNotificationConstruct(x, 1, &ep1, nullptr); }), "<null>");
    EXPECT_EQ(Records(capture, ZEL_LOGLEVEL_ERROR),
              std::vector<std::string>{Error("ZelCsEpmpAppEventNotificationConstruct",
                                             "EpmpAppEventNotificationConstruct failed - required parameters missing.")});
}

// Strings of the owner cannot break the document: "]]>" and markup are escaped and come back as
// they were; a byte XML cannot hold makes the builder fail at the writing step, so nothing goes out.
TEST_F(EpmpWritten, OwnerStringsCannotBreakTheDocument)
{
    // The hex escapes end where the next letter is no hex digit: `n` after `\x01` and `p` after
    // `\x02`. A name starting with a letter from a to f would be swallowed into the escape.
    Text ep1("ep1"), sys("1.6.2"), odd("a]]>b<c>&\"d"), control("bad\x01name"), badSender("e\x02p");
    const std::string doc = Build([&](ZelString *x) {
        return ZelCsEpmpJoinNotificationConstruct(x, 2, &ep1, &sys, nullptr, nullptr, &odd, &odd, nullptr, 0);
    });
    // Inside "]]>" the bracket has to become `&gt;`, as XML forbids that sequence in text. The
    // lone ">" after `c` may stay, and does. `<`, `&` and the quote are escaped wherever they
    // stand.
    EXPECT_EQ(doc, Envelope("1.6.2", "ep1", 2,
                            "<Notification><Join><Version>1.6.2</Version><EndpointName>a]]&gt;b&lt;c>&amp;&quot;d"
                            "</EndpointName><LocationTag>a]]&gt;b&lt;c>&amp;&quot;d</LocationTag></Join></Notification>"));
    ExpectValid(doc, "escaped join");

    const struct {
        const char *label;
        Builder build;
        // The ERROR bears the name of the step that failed to write, which is shared: the Join
        // fails under `ZelCsEpmpNotificationConstruct` and the status under
        // `ZelCsEpmpResponseConstruct`, while the error message has a step of its own.
        std::string error;
    } refused[] = {
        {"join endpoint name",
         [&](ZelString *x) {
             // The control byte is put in the endpoint name here, and in the conference id and the
             // sender in the rows below, so a member, a nested member and the envelope are each
             // covered.
             return ZelCsEpmpJoinNotificationConstruct(x, 2, &ep1, &sys, nullptr, nullptr, &control, nullptr, nullptr, 0);
         },
         Error("ZelCsEpmpNotificationConstruct",
               "EpmpNotificationConstruct failed - ZelCsEpmpParserEpmpMessageElementEncode failed.")},
        {"status conference id",
         [&](ZelString *x) { return ZelCsEpmpEndpointStatusResponseConstruct(x, 2, &ep1, &control, nullptr, 0, 0, 0, 0); },
         Error("ZelCsEpmpResponseConstruct", "EpmpResponseConstruct failed - ZelCsEpmpParserEpmpMessageElementEncode failed.")},
        {"error sender",
         [&](ZelString *x) { return ZelCsEpmpErrorConstruct(x, 2, &badSender, 0); },
         Error("ZelCsEpmpErrorConstruct", "EpmpErrorConstruct failed - ZelCsEpmpParserEpmpMessageElementEncode failed.")},
    };
    for (const auto &r : refused) {
        SCOPED_TRACE(r.label);
        ZelLogCapture capture;
        EXPECT_EQ(Build(r.build), "<null>");
        const auto errors = Records(capture, ZEL_LOGLEVEL_ERROR);
        // Guards the `back()` below, which is undefined on an empty vector.
        ASSERT_FALSE(errors.empty());
        // Just the last ERROR is compared, which leaves room for earlier ones from deeper steps of
        // the encoding.
        EXPECT_EQ(errors.back(), r.error);
    }
}

// A document of the manager's: the envelope around content.
std::string Manager(ZelUint id, const std::string &content) { return Envelope("1.6.2", "mgr-1", id, content); }

// Received commands and acknowledgements through their getters: present members handed out,
// absent optional ones NULL or 0, pointers into the document that outlive the received text.
TEST_F(EpmpLayer, ReceivedMessagesHandOutTheirMembers)
{
    struct Case {
        const char *label;
        std::string content;
        ZelInt type, subType;
        // Receives the record as const and calls the getter for its kind. It is run twice per row,
        // so it must not depend on state left by the first run.
        std::function<void(const ZelCsEpmpMessage *)> read;
    };
    const Case cases[] = {
        {"connect", "<Command><Connect><EndpointId>ep-7</EndpointId></Connect></Command>", 1, 1,
         [](const ZelCsEpmpMessage *m) {
             const ZelString *id = nullptr;
             ASSERT_TRUE(ZelCsEpmpMessageGetCommandConnect(m, &id));
             EXPECT_EQ(Str(id), "ep-7");
         }},
        {"start updates", "<Command><StartUpdates></StartUpdates></Command>", 1, 2,
         [](const ZelCsEpmpMessage *m) { EXPECT_TRUE(ZelCsEpmpMessageGetCommandStartUpdates(m)); }},
        {"join conf, everything",
         "<Command><JoinConf><ConferenceId>conf&amp;1</ConferenceId><DisplayName>Ann</DisplayName><Resume>true</Resume>"
         "<RouterId>router-2</RouterId><RouterAddress>192.0.2.10:5061</RouterAddress><RouterInfo><r:Hop "
         "xmlns:r=\"urn:example:router\">c</r:Hop></RouterInfo><AppInfo>AAEC/w==</AppInfo></JoinConf></Command>",
         1, 3,
         [](const ZelCsEpmpMessage *m) {
             const ZelString *conf, *name, *router, *address, *info;
             const ZelDataBuffer *app;
             // Preset to the opposite of what the document says, here and in the "required only"
             // row, so a getter that left the output alone would fail.
             ZelBool resume = 0;
             ASSERT_TRUE(ZelCsEpmpMessageGetCommandJoinConf(m, &conf, &name, &resume, &router, &address, &info, &app));
             // The document holds `conf&amp;1`; the getter hands out the decoded text, which is
             // one character where the document had five.
             EXPECT_EQ(Str(conf), "conf&1");
             EXPECT_EQ(Str(name), "Ann");
             EXPECT_TRUE(resume);
             EXPECT_EQ(Str(router), "router-2");
             EXPECT_EQ(Str(address), "192.0.2.10:5061");
             // RouterInfo may hold elements the schema does not name, and it is handed out as XML
             // text. The search looks for the element's start alone, so the exact form of that
             // text is left open.
             EXPECT_NE(Str(info).find("<r:Hop"), std::string::npos) << Str(info);
             // `AAEC/w==` decodes to the four bytes 00 01 02 ff. The explicit length is needed
             // because the first byte is NUL and a string made from the literal alone would be
             // empty.
             EXPECT_EQ(Bytes(app), std::string("\x00\x01\x02\xff", 4));
         }},
        {"join conf, required only",
         "<Command><JoinConf><ConferenceId>c4</ConferenceId><DisplayName>Bo</DisplayName><Resume>false</Resume>"
         "<RouterId>r4</RouterId></JoinConf></Command>",
         1, 3,
         [](const ZelCsEpmpMessage *m) {
             // Left without a value on purpose of no row: the getter has to write all of these,
             // including NULL for members the document lacks, before they may be read.
             const ZelString *conf, *name, *router, *address, *info;
             const ZelDataBuffer *app;
             ZelBool resume = 1;
             ASSERT_TRUE(ZelCsEpmpMessageGetCommandJoinConf(m, &conf, &name, &resume, &router, &address, &info, &app));
             EXPECT_FALSE(resume);
             EXPECT_EQ(address, nullptr);
             EXPECT_EQ(info, nullptr);
             EXPECT_EQ(app, nullptr);
         }},
        {"leave conf", "<Command><LeaveConf></LeaveConf></Command>", 1, 4,
         [](const ZelCsEpmpMessage *m) { EXPECT_TRUE(ZelCsEpmpMessageGetCommandLeaveConf(m)); }},
        {"start ring, everything",
         "<Command><StartRing><Source>alice</Source><Duration>30</Duration><RingInfo>cmluZw==</RingInfo></StartRing></Command>",
         1, 5,
         [](const ZelCsEpmpMessage *m) {
             const ZelString *source;
             ZelUint duration = 0;
             const ZelDataBuffer *info;
             ASSERT_TRUE(ZelCsEpmpMessageGetCommandStartRing(m, &source, &duration, &info));
             EXPECT_EQ(Str(source), "alice");
             EXPECT_EQ(duration, 30u);
             EXPECT_EQ(Bytes(info), "ring");
         }},
        {"start ring, source only", "<Command><StartRing><Source>bob</Source></StartRing></Command>", 1, 5,
         [](const ZelCsEpmpMessage *m) {
             const ZelString *source;
             // The preset 9 has to be overwritten with 0. A caller therefore sees 0 both for an
             // absent Duration and for one that says 0.
             ZelUint duration = 9;
             // An address that is not NULL and is not dereferenced. The NULL check below can pass
             // only if the getter really writes the output.
             const ZelDataBuffer *info = reinterpret_cast<const ZelDataBuffer *>(1);
             ASSERT_TRUE(ZelCsEpmpMessageGetCommandStartRing(m, &source, &duration, &info));
             EXPECT_EQ(Str(source), "bob");
             EXPECT_EQ(duration, 0u);
             EXPECT_EQ(info, nullptr);
         }},
        {"stop ring", "<Command><StopRing></StopRing></Command>", 1, 6,
         [](const ZelCsEpmpMessage *m) { EXPECT_TRUE(ZelCsEpmpMessageGetCommandStopRing(m)); }},
        {"start alert", "<Command><StartAlert><Target>bob</Target></StartAlert></Command>", 1, 7,
         [](const ZelCsEpmpMessage *m) {
             const ZelString *target;
             const ZelDataBuffer *info = reinterpret_cast<const ZelDataBuffer *>(1);
             ASSERT_TRUE(ZelCsEpmpMessageGetCommandStartAlert(m, &target, &info));
             EXPECT_EQ(Str(target), "bob");
             EXPECT_EQ(info, nullptr);
         }},
        {"stop alert", "<Command><StopAlert><ReasonCode>Busy</ReasonCode></StopAlert></Command>", 1, 8,
         [](const ZelCsEpmpMessage *m) {
             ZelCsEpmpParserStopAlertReasonType reason = 0;
             ASSERT_TRUE(ZelCsEpmpMessageGetCommandStopAlert(m, &reason));
             // The cast brings the enumerator to the integer type of the getter's output, so both
             // sides of the comparison have the same type.
             EXPECT_EQ(reason, ZelCsEpmpParserStopAlertReasonType(ZELCSEPMPPARSER_StopAlertReasonType_Busy));
         }},
        {"endpoint status", "<Command><EndpointStatus></EndpointStatus></Command>", 1, 9,
         [](const ZelCsEpmpMessage *m) { EXPECT_TRUE(ZelCsEpmpMessageGetCommandEndpointStatus(m)); }},
        {"app message", "<Command><AppMsg><AppMsg>aGVsbG8=</AppMsg></AppMsg></Command>", 1, 10,
         [](const ZelCsEpmpMessage *m) {
             const ZelDataBuffer *data;
             ASSERT_TRUE(ZelCsEpmpMessageGetCommandAppMsg(m, &data));
             EXPECT_EQ(Bytes(data), "hello");
         }},
        {"reset", "<Command><Reset><ResetType>restart</ResetType></Reset></Command>", 1, 11,
         [](const ZelCsEpmpMessage *m) {
             ZelCsEpmpParserResetReasonType type = 0;
             ASSERT_TRUE(ZelCsEpmpMessageGetCommandReset(m, &type));
             EXPECT_EQ(type, ZelCsEpmpParserResetReasonType(ZELCSEPMPPARSER_ResetReasonType_restart));
         }},
        {"join ack, everything",
         "<Acknowledgement><Join><Version>1.6.2</Version><SessionId>s-1</SessionId><ParticipantId>p-9</ParticipantId>"
         "<RejectCode>WaitAuthorization</RejectCode></Join></Acknowledgement>",
         4, 1,
         [](const ZelCsEpmpMessage *m) {
             ZelCsEpmpParserRejectCodeType code = 0;
             const ZelString *version, *session, *participant;
             ASSERT_TRUE(ZelCsEpmpMessageGetAcknowledgementJoin(m, &code, &version, &session, &participant));
             EXPECT_EQ(code, ZelCsEpmpParserRejectCodeType(ZELCSEPMPPARSER_RejectCodeType_WaitAuthorization));
             EXPECT_EQ(Str(version), "1.6.2");
             EXPECT_EQ(Str(session), "s-1");
             EXPECT_EQ(Str(participant), "p-9");
         }},
        {"join ack, required only",
         "<Acknowledgement><Join><Version>1.6.2</Version><SessionId>s-2</SessionId></Join></Acknowledgement>", 4, 1,
         [](const ZelCsEpmpMessage *m) {
             // With no RejectCode in the document the code has to come out as 0, so 0 is how a
             // caller recognises an acknowledgement that rejects nothing.
             ZelCsEpmpParserRejectCodeType code = 9;
             // Preset to a string of the same record, a valid non-NULL pointer, so the NULL
             // expected below has to come from the getter.
             const ZelString *version, *session, *participant = m->version;
             ASSERT_TRUE(ZelCsEpmpMessageGetAcknowledgementJoin(m, &code, &version, &session, &participant));
             EXPECT_EQ(code, 0u);
             EXPECT_EQ(Str(session), "s-2");
             EXPECT_EQ(participant, nullptr);
         }},
        {"exit ack", "<Acknowledgement><Exit></Exit></Acknowledgement>", 4, 2,
         [](const ZelCsEpmpMessage *m) { EXPECT_TRUE(ZelCsEpmpMessageGetAcknowledgementExit(m)); }},
        {"heartbeat ack", "<Acknowledgement><Heartbeat><HeartbeatStatus>Rejoin</HeartbeatStatus></Heartbeat></Acknowledgement>",
         4, 3,
         [](const ZelCsEpmpMessage *m) {
             ZelCsEpmpParserHeartbeatStatusType status = 0;
             ASSERT_TRUE(ZelCsEpmpMessageGetAcknowledgementHeartbeat(m, &status));
             EXPECT_EQ(status, ZelCsEpmpParserHeartbeatStatusType(ZELCSEPMPPARSER_HeartbeatStatusType_Rejoin));
         }},
        {"heartbeat ack without status", "<Acknowledgement><Heartbeat></Heartbeat></Acknowledgement>", 4, 3,
         [](const ZelCsEpmpMessage *m) {
             // An absent status succeeds with 0; the getter returns false for a wrong kind of
             // message, not for a missing optional member.
             ZelCsEpmpParserHeartbeatStatusType status = 7;
             ASSERT_TRUE(ZelCsEpmpMessageGetAcknowledgementHeartbeat(m, &status));
             EXPECT_EQ(status, 0u);
         }},
        {"endpoint changed ack", "<Acknowledgement><EndpointChanged><ResultCode>unknown</ResultCode></EndpointChanged></Acknowledgement>",
         4, 4,
         [](const ZelCsEpmpMessage *m) {
             ZelCsEpmpParserResultCodeType code = 0;
             ASSERT_TRUE(ZelCsEpmpMessageGetAcknowledgementEndpointChanged(m, &code));
             // 1 is the number of "unknown", the same value the builders write when they are given
             // a result code.
             EXPECT_EQ(code, 1u);
         }},
        {"app event ack without code", "<Acknowledgement><AppEvent></AppEvent></Acknowledgement>", 4, 5,
         [](const ZelCsEpmpMessage *m) {
             ZelCsEpmpParserResultCodeType code = 7;
             ASSERT_TRUE(ZelCsEpmpMessageGetAcknowledgementAppEvent(m, &code));
             EXPECT_EQ(code, 0u);
         }},
        {"conn check ack", "<Acknowledgement><ConnCheck></ConnCheck></Acknowledgement>", 4, 6,
         [](const ZelCsEpmpMessage *m) { EXPECT_TRUE(ZelCsEpmpMessageGetAcknowledgementConnCheck(m)); }},
        {"error", "<MessageError>BadVersion</MessageError>", 5, 0, [](const ZelCsEpmpMessage *) {}},
        {"response", "<Response><Reset></Reset></Response>", 2, 11, [](const ZelCsEpmpMessage *) {}},
        {"notification", "<Notification><AppEvent><AppEventMsg>eA==</AppEventMsg></AppEvent></Notification>", 3, 5,
         [](const ZelCsEpmpMessage *) {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // The received text is gone before the getters run: what they hand out is the record's.
        auto *text = new std::string(Manager(41, c.content));
        // Left uninitialised: the construct may not rely on what the record held before.
        ZelCsEpmpMessage m;
        ASSERT_EQ(ZelCsEpmpMessageConstruct(&m, text->data(), ZelUint(text->size())), &m);
        // The text was put on the heap so that it can be freed right here. A getter that pointed
        // into the received bytes would now read freed memory, which a memory checker reports.
        delete text;
        const ZelString *version = nullptr, *sender = nullptr;
        ZelUint id = 0;
        ZelInt type = 0;
        // The version and sender handed out belong to the record, so they are good until the
        // destruct at the end of the row.
        ASSERT_TRUE(ZelCsEpmpMessageGetInfo(&m, &version, &sender, &id, &type));
        EXPECT_EQ(Str(version), "1.6.2");
        EXPECT_EQ(Str(sender), "mgr-1");
        EXPECT_EQ(id, 41u);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(m.subType, c.subType);
        c.read(&m);
        c.read(&m); // getters change nothing
        // One NULL output is enough for a refusal, even though the record and the other outputs
        // are fine.
        EXPECT_FALSE(ZelCsEpmpMessageGetInfo(&m, &version, nullptr, &id, &type));
        ZelCsEpmpMessageDestruct(&m);
        // The cleared pointer marks the record as owning nothing, which is what makes a further
        // destruct harmless.
        EXPECT_EQ(m.parsed, nullptr);
    }
}

// What the getters and the construct refuse, in their own words: another kind, a NULL output, a
// wildcard command, content the schema does not name, text that is no message; a failed
// construct owns nothing, and a second destruct does nothing.
TEST_F(EpmpLayer, RefusedMessagesAndGettersSayWhy)
{
    // One capture for the whole test, cleared between its parts, so each list compared holds the
    // records since the last clear.
    ZelLogCapture capture;
    // Captures by reference and reads the records anew on each call, so it may be defined before
    // anything is logged.
    const auto errors = [&] { return Records(capture, ZEL_LOGLEVEL_ERROR); };
    const std::string leave = Manager(5, "<Command><LeaveConf></LeaveConf></Command>");
    ZelCsEpmpMessage m;
    ASSERT_NE(ZelCsEpmpMessageConstruct(&m, leave.data(), ZelUint(leave.size())), nullptr);
    // Shared dummy outputs without a value. The getters called with them are refused, and the test
    // does not read them afterwards.
    const ZelString *s[6];
    const ZelDataBuffer *d;
    ZelBool resume;
    EXPECT_FALSE(ZelCsEpmpMessageGetCommandJoinConf(&m, &s[0], &s[1], &resume, &s[2], &s[3], &s[4], &d));
    EXPECT_FALSE(ZelCsEpmpMessageGetAcknowledgementExit(&m));
    // The right getter still answers after two refusals, so a refused call leaves the record
    // usable.
    EXPECT_TRUE(ZelCsEpmpMessageGetCommandLeaveConf(&m));
    // Also the text expected further down for a NULL output and a NULL record, so the log does not
    // distinguish those from a message of another kind.
    const std::string wrong = "EpmpMessageGetCommandJoinConf failed - wrong message type.";
    EXPECT_EQ(errors(), (std::vector<std::string>{
                            Error("ZelCsEpmpMessageGetCommandJoinConf", wrong),
                            Error("ZelCsEpmpMessageGetAcknowledgementExit",
                                  "EpmpMessageGetAcknowledgementExit failed - wrong message type.")}));
    ZelCsEpmpMessageDestruct(&m);
    capture.records.clear();

    // A JoinConf with an output missing; a StartRing whose required source is absent.
    const std::string join = Manager(6, "<Command><JoinConf><ConferenceId>c</ConferenceId><DisplayName>n</DisplayName>"
                                        "<Resume>true</Resume><RouterId>r</RouterId></JoinConf></Command>");
    ASSERT_NE(ZelCsEpmpMessageConstruct(&m, join.data(), ZelUint(join.size())), nullptr);
    // The message is a JoinConf this time; the one thing wrong is the NULL in place of the router
    // info output.
    EXPECT_FALSE(ZelCsEpmpMessageGetCommandJoinConf(&m, &s[0], &s[1], &resume, &s[2], &s[3], nullptr, &d));
    EXPECT_FALSE(ZelCsEpmpMessageGetCommandJoinConf(nullptr, &s[0], &s[1], &resume, &s[2], &s[3], &s[4], &d));
    EXPECT_EQ(errors(), (std::vector<std::string>{Error("ZelCsEpmpMessageGetCommandJoinConf", wrong),
                                                  Error("ZelCsEpmpMessageGetCommandJoinConf", wrong)}));
    ZelCsEpmpMessageDestruct(&m);
    capture.records.clear();

    // Commands and acknowledgements of elements the schema does not name construct, and every
    // getter answers that they are of no kind it reads.
    for (const char *outer : {"Command", "Acknowledgement"}) {
        SCOPED_TRACE(outer);
        const std::string o = outer;
        const std::string doc = Manager(13, "<" + o + "><o:Mute xmlns:o=\"urn:example:other\"></o:Mute></" + o + ">");
        ASSERT_NE(ZelCsEpmpMessageConstruct(&m, doc.data(), ZelUint(doc.size())), nullptr);
        // One past the last named kind: the commands run from 1 to 11 and the acknowledgements
        // from 1 to 6, so an element the schema does not name counts as 12 or 7. A new named kind
        // would shift these numbers.
        EXPECT_EQ(m.subType, o == "Command" ? 12 : 7);
        // Cleared after the construct, so the list below holds just what the four getters write.
        capture.records.clear();
        ZelUint duration;
        ZelCsEpmpParserHeartbeatStatusType status;
        EXPECT_FALSE(ZelCsEpmpMessageGetCommandStartRing(&m, &s[0], &duration, &d));
        // The heartbeat status variable doubles as the reset output, which compiles because both
        // are the same integer type.
        EXPECT_FALSE(ZelCsEpmpMessageGetCommandReset(&m, &status));
        EXPECT_FALSE(ZelCsEpmpMessageGetAcknowledgementHeartbeat(&m, &status));
        EXPECT_FALSE(ZelCsEpmpMessageGetAcknowledgementConnCheck(&m));
        // The same list for both outer elements: the two getters of the other type refuse, and so
        // do the two whose type fits but whose kind does not.
        EXPECT_EQ(errors(), (std::vector<std::string>{
                                Error("ZelCsEpmpMessageGetCommandStartRing",
                                      "EpmpMessageGetCommandStartRing failed - wrong message type."),
                                Error("ZelCsEpmpMessageGetCommandReset", "EpmpMessageGetCommandReset failed - wrong message type."),
                                Error("ZelCsEpmpMessageGetAcknowledgementHeartbeat",
                                      "EpmpMessageGetAcknowledgementHeartbeat failed - wrong message type."),
                                Error("ZelCsEpmpMessageGetAcknowledgementConnCheck",
                                      "EpmpMessageGetAcknowledgementConnCheck failed - wrong message type.")}));
        ZelCsEpmpMessageDestruct(&m);
    }

    const std::string construct = "ZelCsEpmpMessageConstruct";
    const struct {
        const char *label;
        std::string text;
        std::string error;
    } refused[] = {
        {"unnamed content", Manager(7, "<o:Poke xmlns:o=\"urn:example:other\"></o:Poke>"),
         "EpmpMessageConstruct failed - could not get message contents."},
        {"no content", Manager(7, ""), "EpmpMessageConstruct failed - could not get message contents."},
        {"not xml", "<EpmpMessage", "EpmpMessageConstruct failed - ZelCsEpmpParserMessageCreateFromXml failed."},
        {"another root", "<Other xmlns=\"" + kNs + "\"/>", "EpmpMessageConstruct failed - ZelCsEpmpParserMessageCreateFromXml failed."},
    };
    for (const auto &r : refused) {
        SCOPED_TRACE(r.label);
        capture.records.clear();
        // Without the fill, a NULL left over from the previous destruct would satisfy the check on
        // `parsed` even if the failing construct had not touched the record.
        std::memset(&m, 0x5a, sizeof m);
        EXPECT_EQ(ZelCsEpmpMessageConstruct(&m, r.text.data(), ZelUint(r.text.size())), nullptr);
        EXPECT_EQ(m.parsed, nullptr);
        const auto e = errors();
        ASSERT_FALSE(e.empty());
        // The last ERROR has to be the construct's own; the parser below it may have logged its
        // reasons before.
        EXPECT_EQ(e.back(), Error(construct, r.error));
        ZelCsEpmpMessageDestruct(&m); // owns nothing: nothing happens
    }
    capture.records.clear();
    // A NULL text is refused even with a length given, and the next line withholds the record in
    // turn. Both give one and the same ERROR.
    EXPECT_EQ(ZelCsEpmpMessageConstruct(&m, nullptr, 3), nullptr);
    EXPECT_EQ(ZelCsEpmpMessageConstruct(nullptr, "x", 1), nullptr);
    const std::string missing = Error(construct, "EpmpMessageConstruct failed - required parameters missing.");
    EXPECT_EQ(errors(), (std::vector<std::string>{missing, missing}));

    // A second destruct of the same record does nothing and says nothing.
    ASSERT_NE(ZelCsEpmpMessageConstruct(&m, leave.data(), ZelUint(leave.size())), nullptr);
    // Drops what the construct logged, so that the count below covers the three destructs alone.
    capture.records.clear();
    ZelCsEpmpMessageDestruct(&m);
    ZelCsEpmpMessageDestruct(&m);
    ZelCsEpmpMessageDestruct(nullptr);
    const auto left = Records(capture);
    // One record for three calls: the first destruct writes it, while the repeated one and the one
    // on NULL stay silent at every level.
    ASSERT_EQ(left.size(), 1u);
    // Searched for and not compared whole, since the address in the text differs from run to run.
    EXPECT_NE(left[0].find("Destructing Message 0x"), std::string::npos) << left[0];
}

// Every builder and the construct with each allocation refused in turn: NULL, the failing step
// named in an ERROR of the layer, nothing left on the ledger.
TEST_F(EpmpLayer, RefusedAllocationsLeaveNothingBehind)
{
    // Every optional member gets a value in the tests below, so that the builders take as many
    // allocating steps as they can. These strings use the default allocator and stay outside the
    // ledger.
    Text ep1("ep1"), conf("conf-1"), router("r-9"), sys("1.6.2"), local("192.0.2.7:5000"), session("s-1"), name("Ann"),
        tag("t"), external("203.0.113.5:17992");
    Data data("payload");
    // Matches "EpmpResponseConstruct failed - SomeStep failed." with one name as the step. The
    // argument refusals do not match, as "required parameters missing" has spaces where a single
    // name is expected.
    const std::regex step("Epmp[A-Za-z]+ failed - [A-Za-z_]+ failed\\.");
    const struct {
        const char *label;
        Builder build;
    } builders[] = {
        {"connect", [&](ZelString *x) { return ZelCsEpmpConnectResponseConstruct(x, 1, &ep1, 1); }},
        {"start updates", [&](ZelString *x) { return ZelCsEpmpStartUpdatesResponseConstruct(x, 1, &ep1, 1); }},
        {"join conf", [&](ZelString *x) { return ZelCsEpmpJoinConfResponseConstruct(x, 1, &ep1, 1); }},
        {"leave conf", [&](ZelString *x) { return ZelCsEpmpLeaveConfResponseConstruct(x, 1, &ep1, 1); }},
        {"start ring", [&](ZelString *x) { return ZelCsEpmpStartRingResponseConstruct(x, 1, &ep1, 1); }},
        {"stop ring", [&](ZelString *x) { return ZelCsEpmpStopRingResponseConstruct(x, 1, &ep1, 1); }},
        {"start alert", [&](ZelString *x) { return ZelCsEpmpStartAlertResponseConstruct(x, 1, &ep1, 1); }},
        {"stop alert", [&](ZelString *x) { return ZelCsEpmpStopAlertResponseConstruct(x, 1, &ep1, 1); }},
        {"reset", [&](ZelString *x) { return ZelCsEpmpResetResponseConstruct(x, 1, &ep1, 1); }},
        {"endpoint status",
         [&](ZelString *x) { return ZelCsEpmpEndpointStatusResponseConstruct(x, 1, &ep1, &conf, &router, 1, 2, 1, 1); }},
        {"app message", [&](ZelString *x) { return ZelCsEpmpAppMsgResponseConstruct(x, 1, &ep1, 1, &data.b); }},
        {"join",
         [&](ZelString *x) {
             return ZelCsEpmpJoinNotificationConstruct(x, 1, &ep1, &sys, &local, &session, &name, &tag, &external, 30);
         }},
        {"exit", [&](ZelString *x) { return ZelCsEpmpExitNotificationConstruct(x, 1, &ep1); }},
        {"heartbeat", [&](ZelString *x) { return ZelCsEpmpHeartbeatNotificationConstruct(x, 1, &ep1); }},
        {"endpoint changed",
         [&](ZelString *x) { return ZelCsEpmpEndpointChangedNotificationConstruct(x, 1, &ep1, &conf, &router, 0, 1, 0, 1); }},
        {"app event", [&](ZelString *x) { return ZelCsEpmpAppEventNotificationConstruct(x, 1, &ep1, &data.b); }},
        {"conn check", [&](ZelString *x) { return ZelCsEpmpConnCheckNotificationConstruct(x, 1, &ep1); }},
        {"error", [&](ZelString *x) { return ZelCsEpmpErrorConstruct(x, 1, &ep1, 8); }},
    };
    for (const auto &b : builders) {
        SCOPED_TRACE(b.label);
        // Built without a ledger, as the reference for rounds in which the builder gets through.
        const std::string whole = Build(b.build);
        ASSERT_NE(whole, "<null>");
        const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
            // A new capture per round, so the last ERROR examined belongs to this round.
            ZelLogCapture capture;
            ZelCsEpmpSetAllocator_(ledger);
            // `Build` destructs the text while the ledger is still installed, so a successful
            // round returns its memory within the round as well.
            const std::string text = Build(b.build);
            // Put back before any check, as an ASSERT that fails below leaves the lambda at once.
            ZelCsEpmpSetAllocator_(nullptr);
            if (text == "<null>") {
                const auto errors = Records(capture, ZEL_LOGLEVEL_ERROR);
                ASSERT_FALSE(errors.empty());
                // Cuts off "LEVEL function: " at the first colon and space, so the pattern sees
                // the message alone.
                const std::string last = errors.back().substr(errors.back().find(": ") + 2);
                EXPECT_TRUE(std::regex_match(last, step)) << last;
            } else {
                // A round may succeed, but then the text has to be complete: a refused allocation
                // must not yield a shortened document.
                EXPECT_EQ(text, whole);
            }
        });
        // Guards against an empty test: a builder that did not take its memory from the installed
        // allocator would finish after too few rounds.
        EXPECT_GT(rounds, 3u);
    }
    // AppInfo is included so that decoding base64 into a data buffer is among the allocations
    // refused.
    const std::string doc = Manager(3, "<Command><JoinConf><ConferenceId>c</ConferenceId><DisplayName>n</DisplayName>"
                                       "<Resume>true</Resume><RouterId>r</RouterId><AppInfo>AAEC</AppInfo></JoinConf></Command>");
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelLogCapture capture;
        ZelCsEpmpSetAllocator_(ledger);
        ZelCsEpmpMessage m;
        if (ZelCsEpmpMessageConstruct(&m, doc.data(), ZelUint(doc.size())) != nullptr) {
            EXPECT_NE(m.parsed, nullptr);
            // Has to run before the allocator is put back, so that the record is freed while the
            // ledger that supplied it is still installed.
            ZelCsEpmpMessageDestruct(&m);
        } else {
            EXPECT_EQ(m.parsed, nullptr);
            const auto errors = Records(capture, ZEL_LOGLEVEL_ERROR);
            ASSERT_FALSE(errors.empty());
            // `rfind` from position 0 compared with 0 is a test for a prefix: the construct has to
            // name itself, but which of its steps failed is left open, as that varies with the
            // round.
            EXPECT_EQ(errors.back().rfind(Error("ZelCsEpmpMessageConstruct", "EpmpMessageConstruct failed - "), 0), 0u)
                << errors.back();
        }
        ZelCsEpmpSetAllocator_(nullptr);
    });
    EXPECT_GT(rounds, 3u);
}

// Each entry of the module table refused in turn: initialisation fails with nothing of the
// module standing (no version, no mode switch); the next initialisation starts afresh in mode 0.
TEST(EpmpModule, RefusedEntriesLeaveTheModuleDown)
{
    // A plain TEST and not the fixture, because the fixture would hold the module up and a further
    // initialisation would then just count, without running through the table again.
    const int refusals = zeltest::ForEachRefusedEntry(ZelCsEpmpInitialize, ZelCsEpmpUninitialize, [](int) {
        // The getter still hands out a string while the module is down, one of length 0, so
        // callers need no NULL check for it.
        EXPECT_EQ(ZelStringLength(ZelCsEpmpGetVersionStr()), 0u);
        EXPECT_FALSE(ZelCsEpmpSetCompatibilityMode(214));
    });
    // A lower bound, so the table may grow without this test changing; it fails if the walk
    // refuses too few entries to mean anything.
    EXPECT_GE(refusals, 4);
    ASSERT_TRUE(ZelCsEpmpInitialize());
    ASSERT_TRUE(ZelCsEpmpSetCompatibilityMode(214));
    ASSERT_TRUE(ZelCsEpmpInitialize()); // a later initialisation only counts
    // Still the version of 214: the second initialisation did not reset the mode.
    EXPECT_EQ(Str(ZelCsEpmpGetVersionStr()), "1.06");
    ZelCsEpmpUninitialize();
    // Two initialisations need two of these; the module goes down with the second.
    ZelCsEpmpUninitialize();
    EXPECT_EQ(ZelCsEpmpGetCompatibilityMode(), 214u); // kept down, until the module comes up anew
    ASSERT_TRUE(ZelCsEpmpInitialize());
    // Coming up from nothing sets mode 0 again, whatever was kept while the module was down.
    EXPECT_EQ(ZelCsEpmpGetCompatibilityMode(), 0u);
    EXPECT_EQ(Str(ZelCsEpmpGetVersionStr()), "1.6.2");
    ZelCsEpmpUninitialize();
}

// Builders and received messages on several threads at once: each thread's texts are its own and
// come out exactly as on one thread.
class ThreadsEpmp : public EpmpLayer {};
TEST_F(ThreadsEpmp, BuildAndTakeApartAtOnce)
{
    Text ep1("ep1");
    // Both reference texts are made before any thread starts, and the threads just read them, so
    // they need no lock.
    const std::string heartbeat = Build([&](ZelString *x) { return ZelCsEpmpHeartbeatNotificationConstruct(x, 1, &ep1); });
    const std::string ack = Manager(1, "<Acknowledgement><Heartbeat><HeartbeatStatus>Rejoin</HeartbeatStatus></Heartbeat></Acknowledgement>");
    std::vector<std::thread> threads;
    // Sized in advance, one counter per thread. Each thread writes its own element and the vector
    // does not grow, so the counting needs no lock either. The threads count instead of using
    // EXPECT, and the totals are checked once at the end.
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // Repeated so that the threads overlap for a while; a single pass could be over before
            // the next thread has started.
            for (int i = 0; i < 200; ++i) {
                if (Build([&](ZelString *x) { return ZelCsEpmpHeartbeatNotificationConstruct(x, 1, &ep1); }) != heartbeat)
                    ++mismatches[t];
                ZelCsEpmpMessage m;
                ZelCsEpmpParserHeartbeatStatusType status = 0;
                if (ZelCsEpmpMessageConstruct(&m, ack.data(), ZelUint(ack.size())) == nullptr) {
                    ++mismatches[t];
                    // Skips the getter and the destruct, since a failed construct leaves nothing
                    // to read or to free.
                    continue;
                }
                // 2 is the number of Rejoin, the status in `ack`, so anything else means that a
                // thread saw another record's contents or none.
                if (!ZelCsEpmpMessageGetAcknowledgementHeartbeat(&m, &status) || status != 2) ++mismatches[t];
                ZelCsEpmpMessageDestruct(&m);
            }
        });
    // Needed before the counters are read, and before the strings the threads hold by reference go
    // out of scope.
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

} // namespace
} // namespace csepmp_layer_test
