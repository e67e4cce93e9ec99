// The generic SOAP operations of the portal session against the fake portal
// (tests/portal/fake_portal.py): the request bytes and headers, answers read into the payload,
// and the mapping of HTTP statuses and SOAP faults to portal result codes.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ConferenceServer/Tls/ZelCsTlsTransport.h"
#include "Os/ZelLog.h"
#include "Os/ZelMemory.h"
#include "Os/ZelOs.h"
#include "Portal/ZelPortalHttpClient.h"
#include "Portal/ZelPortalSession.h"
#include "Portal/ZelPortalSessionImpl.h"
#include "Portal/ZelPortalSessionModule.h"
#include "Portal/ZelPortalSoapRequest.h"
#include "Transport/ZelTransport.h"
#include "Web/ZelWeb.h"
#include "common/ZelLogCapture.h"
#include "common/ZelNetworkInterfaceTest.h"
#include "common/ZelPeerProcess.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelTcpTestBed.h"
#include "common/ZelTestSync.h"
#include "portal/ZelFakePortal.h"

namespace portalsoap {

using namespace std::chrono_literals;

using namespace zeltest::portal;

// The fixture's peer_ member takes this path in its initializer, so the string must exist before
// any fixture object does; namespace-scope initialization ensures that.
const std::string kScript = std::string(ZEL_PORTAL_PEERS) + "/fake_portal.py";

// Each test gets its own fake portal process, transport bed, timer manager and session. A test
// queues an answer with Answer(), runs the request on its own thread, then takes what the portal
// saw with Record().
class PortalSoapRequest : public ::testing::Test {
protected:
    // Runs once for the suite, before any session is built. PortalLoopbackHost belongs to another
    // suite and runs without these modules.
    static void SetUpTestSuite()
    {
        zeltest::InitializeNetworkInterfaceModules();
        ASSERT_TRUE(ZelOsInitialize());
        ASSERT_TRUE(ZelWebInitialize());
        ASSERT_TRUE(ZelCsTlsInitialize());
        ASSERT_TRUE(ZelPortalSessionInitialize());
    }
    // The order matters: the session is constructed on the timer manager, so tm_ must be up first,
    // and the log-in needs a constructed session. A failed ASSERT leaves SetUp at once, but gtest
    // still calls TearDown, which is why the steps record their progress in registered_, tmUp_ and
    // s_.
    void SetUp() override
    {
        ZEL_REQUIRE_PEER(zeltest::PythonHasModule("http.server"), "/usr/bin/python3 (Debian package python3)");
        ASSERT_GT(peer_.port(), 0);
        ASSERT_TRUE(bed_.Start());
        ASSERT_TRUE(ZelTransportManagerRegisterTransport(ZelTransportManagerGetDefault(), bed_.transport()));
        registered_ = true;
        ASSERT_NE(ZelTimerManagerConstruct(&tm_, 4, 1, ZelAllocatorGetDefault()), nullptr);
        tmUp_ = true;
        // The callback is deliberately empty: the fixture does nothing when the first expiry
        // changes.
        ZelTimerManagerRegisterFirstExpiryCallback(&tm_, 0, [](ZelTimerManager *, void *, ZelTime) {}, nullptr);
        ASSERT_NE(ZelPortalSessionConstruct(&s_, &tm_, nullptr, 0, nullptr, nullptr, nullptr, ZelAllocatorGetDefault()),
                  nullptr);
        // An ASSERT that fails inside LogInAs returns only from LogInAs, so SetUp carries on;
        // gtest still skips the test body because the fatal failure is recorded.
        LogInAs("abc", "");
        // The fake portal speaks plain HTTP on 127.0.0.1. Without this setting the session
        // withholds its credentials and the Authorization checks would find no header.
        ZelPortalSessionSetPlainCredentialsOnLoopback_(&s_, true);
        const std::string url = "http://127.0.0.1:" + std::to_string(peer_.port()) + "/services/v1_1/TesmoPortalUserService";
        ASSERT_TRUE(ZelPortalSessionSetServiceUrl_(&s_, url.c_str()));
    }
    // Releases in the reverse order of SetUp: the session goes before the timer manager it was
    // built on, and the transport is unregistered while bed_, which owns it, still exists. The
    // guards skip whatever SetUp did not reach.
    void TearDown() override
    {
        if (s_ != nullptr) ZelPortalSessionRelease(&s_);
        if (tmUp_) ZelTimerManagerDestruct(&tm_);
        if (registered_) ZelTransportManagerUnregisterTransport(ZelTransportManagerGetDefault(), bed_.transport());
    }
    // The log-in command stores the portal's address and the credentials.
    void LogInAs(const char *user, const char *password)
    {
        // Generic operations go to the real ZelPortalSessionDoSoapRequest_, while logIn is
        // replaced by a stub that counts the call and reports 200. A log-in therefore sends
        // nothing to the fake portal and uses up no queued answer. The lambdas must stay without
        // captures to convert to function pointers, so the counter travels through r.data.
        ZelPortalSessionRequests r = {};
        r.soapRequest = [](ZelPortalSession *s, void *p, const char *op, void *) { return ZelPortalSessionDoSoapRequest_(s, p, op); };
        r.logIn = [](ZelPortalSession *, ZelString *, void *data) {
            static_cast<zeltest::Counter *>(data)->Add();
            return 200;
        };
        r.data = &loggedIn_;
        ZelPortalSessionSetRequests_(&s_, &r);
        ZelPortalSessionCommand *c = ZelPortalSessionCommandCreate_(ZEL_PORTALSESSION_COMMANDTYPE_LogIn, ZelAllocatorGetDefault());
        ZelStringAssignCStr(&c->payload.logIn.portalHost, "127.0.0.1");
        c->payload.logIn.portalPort = peer_.port();
        ZelStringAssignCStr(&c->payload.logIn.userName, user);
        ZelStringAssignCStr(&c->payload.logIn.password, password);
        ASSERT_TRUE(PostPortalCmd_(s_, c));
        // The counter is never reset, so the target rises with each log-in: the first call waits
        // for 1, the second for 2. Waiting for a fixed 1 would let the second call return before
        // its own command had run.
        ASSERT_TRUE(loggedIn_.WaitFor(++logIns_));
    }
    // Queues one answer as a single JSON line on the peer's input. Call it before the request: the
    // exchange is synchronous, so the test thread could not supply the answer afterwards.
    void Answer(int status, const std::string &body)
    {
        ASSERT_TRUE(peer_.Write("{\"status\": " + std::to_string(status) + ", \"body\": " + Json(body) + "}\n"));
    }
    // Takes the next request the portal recorded, or an empty string when none arrives within the
    // patience. Records come in request order, so a test must take each one, even if it ignores
    // it, or a later check would read an older request.
    std::string Record() { return peer_.ReadUntil("{", kPeerPatience).value_or(""); }

    zeltest::PeerProcess peer_{kScript.c_str(), {}, kPeerPatience};
    zeltest::TcpTestBed bed_;
    bool registered_ = false, tmUp_ = false;
    ZelTimerManager tm_{};
    // Stays null until SetUp constructs the session; TearDown relies on that.
    ZelPortalSession s_ = nullptr;
    zeltest::Counter loggedIn_;
    int logIns_ = 0;
};

// Plain HTTP may carry credentials (under the test setting) only to this machine: the host is
// judged by its parsed address, so a name that merely starts like one is not loopback.
TEST(PortalLoopbackHost, OnlyLocalhostAndLoopbackLiteralsAreThisMachine)
{
    const struct {
        const char *host;
        bool loopback;
    } cases[] = {{"localhost", true},         {"127.0.0.1", true},      {"127.1.2.3", true},
                 {"::1", true},               {"127.attacker.example", false}, {"127.0.0.1.example", false},
                 {"localhost.example", false}, {"10.0.0.1", false},      {"::2", false},
                 {"", false},                 {nullptr, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.host != nullptr ? c.host : "(null)");
        EXPECT_EQ(zelportal::IsLoopbackHost(c.host), c.loopback);
    }
}

TEST_F(PortalSoapRequest, RequestCarriesEnvelopeBasicCredentialsAndTheOperation)
{
    ZelPortalSessionLockPayload lock{};
    ZelPortalEntityConstructDefault(&lock.room, ZelAllocatorGetDefault());
    ZelStringAssignCStr(&lock.room.id, "room-9");
    ZelLogCapture log("all");
    // lockRoom has no reader for its answer, so even a body that is not XML gives 200 and only a
    // log line.
    Answer(200, "not even XML");
    EXPECT_EQ(ZelPortalSessionDoSoapRequest_(&s_, &lock, "lockRoom"), 200);
    EXPECT_EQ(log.Count("parsing of response unsupported for the SOAP request: lockRoom"), 1u);
    const std::string record = Record();
    EXPECT_NE(record.find("\"line\": \"POST /services/v1_1/TesmoPortalUserService HTTP/1.1\""), std::string::npos) << record;
    // SetUp logged in as abc with an empty password; an empty password does not suppress the
    // header.
    EXPECT_EQ(RecordedHeader(record, "Authorization"), "Basic YWJjOg==");
    EXPECT_EQ(RecordedHeader(record, "User-Agent"), "TesmoDesktop");
    EXPECT_EQ(RecordedHeader(record, "SOAPAction"), "lockRoom");
    EXPECT_EQ(RecordedHeader(record, "Content-Type"), "(none)");
    // Header order: Content-Length from the body, then Authorization, User-Agent, SOAPAction.
    const std::size_t length = record.find("[\"Content-Length\""), auth = record.find("[\"Authorization\""),
                      agent = record.find("[\"User-Agent\""), action = record.find("[\"SOAPAction\"");
    // A header that is absent yields npos, the largest value, so a missing SOAPAction would pass
    // the last comparison; the value checks above rule that out.
    EXPECT_LT(length, auth);
    EXPECT_LT(auth, agent);
    EXPECT_LT(agent, action);
    const std::string bodyKey = "\"body\": \"";
    // The record is JSON text, so the body is cut from just after its key up to the last quote and
    // brace, with its inner quotes still escaped.
    const std::size_t b = record.find(bodyKey) + bodyKey.size();
    const std::string body = record.substr(b, record.rfind("\"}") - b);
    // rfind with position 0 is a starts-with test. The pattern spells a backslash before each
    // quote because the body is still in its escaped form.
    EXPECT_EQ(body.rfind("<?xml version=\\\"1.0\\\" encoding=\\\"UTF-8\\\"?><Envelope xmlns=", 0), 0u) << body;
    EXPECT_NE(body.find("<roomID>room-9</roomID>"), std::string::npos) << body;
    // Even with all logging captured, the credentials must not show up in the log.
    EXPECT_EQ(log.Count("Basic YWJj"), 0u);
    ZelPortalEntityDestruct(&lock.room);

    // Empty user and password: the encoding of a lone colon.
    LogInAs("", "");
    ZelPortalSessionRoomPayload room{};
    ZelStringConstructCStr(&room.roomId, "r", ZelAllocatorGetDefault());
    Answer(200, "");
    EXPECT_EQ(ZelPortalSessionDoSoapRequest_(&s_, &room, "removeRoomPIN"), 200);
    EXPECT_EQ(RecordedHeader(Record(), "Authorization"), "Basic Og==");
    // Without the loopback test setting no credentials go over plain HTTP.
    ZelPortalSessionSetPlainCredentialsOnLoopback_(&s_, false);
    // The portal answers 401 because it was told to, not because the header is missing; the header
    // is checked separately on the record.
    Answer(401, "");
    EXPECT_EQ(ZelPortalSessionDoSoapRequest_(&s_, &room, "removeRoomPIN"), 1006);
    EXPECT_EQ(RecordedHeader(Record(), "Authorization"), "(none)");
    EXPECT_EQ(log.Count("Credentials withheld: the portal connection is not encrypted"), 1u);
    // An operation the table does not know sends nothing.
    EXPECT_EQ(ZelPortalSessionDoSoapRequest_(&s_, &room, "lockroom"), 1011);
    EXPECT_EQ(log.Count("unsupported SOAP request lockroom"), 1u);
    ZelStringDestruct(&room.roomId);
}

TEST_F(PortalSoapRequest, StatusesAndFaultsMapToResultCodes)
{
    // The rows pin the order of the decision. A 401 gives 1006 whatever the fault says. Otherwise
    // a specific detail decides: "Wrong PIN" with WrongPINFault is 1016, but with GeneralFault the
    // text is consulted and gives 1007. An empty detail element also leads to the text (1044),
    // whereas no detail at all leaves 1012, even for a text that is known elsewhere. A body that
    // cannot be parsed leaves 1012 too.
    const struct Case {
        const char *name;
        int status;
        std::string body;
        ZelInt result;
        const char *logged; // "" for nothing to look for
    } cases[] = {
        {"401 whatever it says", 401, Fault("Wrong PIN", Detail("WrongPINFault")), 1006, ""},
        {"wrong PIN detail wins over its text", 500, Fault("Wrong PIN", Detail("WrongPINFault")), 1016, ""},
        {"general detail, room full", 500, Fault("Room is full", Detail("GeneralFault")), 1043, ""},
        {"general detail, first text row wins", 500, Fault("Wrong PIN and Room is full", Detail("GeneralFault")), 1007, ""},
        {"no detail", 500, Fault("Room is full", ""), 1012, ""},
        {"general detail, unknown text", 500, Fault("Something odd", Detail("GeneralFault")), 1030,
         "FaultString from portal: 'Something odd' "},
        {"locked", 500, Fault("x", Detail("ConferenceLockedFault")), 1017, ""},
        {"replay", 500, Fault("x", Detail("TesmoReplayNotAvailableFault")), 1028, ""},
        {"invalid argument, room exists", 500, Fault("Room exist for name = Blue", Detail("InvalidArgumentFault")), 1008, ""},
        {"empty detail, invalid room", 500, Fault("invalid.room", "<detail/>"), 1044, ""},
        {"not XML", 500, "<html>oops</html", 1012, "ZelPortalSoapEnvelopeCreateFromXml() returned error!"},
        {"empty 503", 503, "", 1012, "no data to parse!"},
    };
    ZelPortalSessionConferencePayload conference{};
    ZelStringConstructCStr(&conference.conferenceId, "c1", ZelAllocatorGetDefault());
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // A new capture for each row keeps the expected counts at 1 instead of adding up over the
        // loop.
        ZelLogCapture log("all");
        Answer(k.status, k.body);
        EXPECT_EQ(ZelPortalSessionDoSoapRequest_(&s_, &conference, "disconnectConferenceAll"), k.result);
        if (*k.logged != 0) {
            EXPECT_EQ(log.Count(k.logged), 1u);
        }
        // The log carries the HTTP status, not the mapped code: the locked row returns 1017 but
        // logs 500.
        EXPECT_EQ(log.Count("disconnectConferenceAll failed, result code " + std::to_string(k.status)), 1u);
        // Reading the record in every round also keeps records and rows in step.
        EXPECT_EQ(RecordedHeader(Record(), "SOAPAction"), "disconnectConferenceAll");
    }
    ZelStringDestruct(&conference.conferenceId);
}

TEST_F(PortalSoapRequest, AnswersAreReadIntoThePayload)
{
    ZelAllocator *heap = ZelAllocatorGetDefault();
    ZelPortalSessionCreateRoomPayload create{};
    ZelStringConstructCStr(&create.name, "Blue", heap);
    ZelStringConstructCStr(&create.extension, "77", heap);
    ZelPortalEntityConstructDefault(&create.room, heap);
    // A marker value, so that a failed read that cleared or replaced the room would be noticed.
    ZelStringAssignCStr(&create.room.id, "before");
    // Unreadable: still 200, the room unchanged.
    Answer(200, "<<<");
    EXPECT_EQ(ZelPortalSessionDoSoapRequest_(&s_, &create, "createRoom"), 200);
    EXPECT_STREQ(ZelStringCStr(&create.room.id), "before");
    const std::string first = Record();
    EXPECT_NE(first.find("<name>Blue</name><extension>77</extension>"), std::string::npos) << first;
    Answer(200, Envelope("<u:CreateRoomResponse>" + Entity("room-77") + "</u:CreateRoomResponse>"));
    EXPECT_EQ(ZelPortalSessionDoSoapRequest_(&s_, &create, "createRoom"), 200);
    EXPECT_STREQ(ZelStringCStr(&create.room.id), "room-77");
    EXPECT_STREQ(ZelStringCStr(&create.room.displayName), "Blue");
    (void)Record();

    ZelPortalSessionAuthTokenPayload token{};
    ZelStringConstructCStr(&token.endpointId, "ep1", heap);
    // The token is output only, but it must be a constructed string before the call because the
    // answer is assigned into it.
    ZelStringConstructDefault(&token.token, heap);
    token.validityTime = 600;
    Answer(200, Envelope("<u:GenerateAuthTokenResponse><u:authToken>tok-1</u:authToken></u:GenerateAuthTokenResponse>"));
    EXPECT_EQ(ZelPortalSessionDoSoapRequest_(&s_, &token, "generateAuthToken"), 200);
    EXPECT_STREQ(ZelStringCStr(&token.token), "tok-1");
    const std::string record = Record();
    EXPECT_NE(record.find("<validityTime>600</validityTime><endpointId>ep1</endpointId>"), std::string::npos) << record;

    ZelPortalSessionRoomKeyPayload key{};
    ZelStringConstructCStr(&key.roomKey, "k-1", heap);
    ZelPortalEntityConstructDefault(&key.entity, heap);
    Answer(200, Envelope("<u:GetEntityByRoomKeyResponse>" + Entity("room-k") + "</u:GetEntityByRoomKeyResponse>"));
    EXPECT_EQ(ZelPortalSessionDoSoapRequest_(&s_, &key, "getEntityByRoomKey"), 200);
    EXPECT_STREQ(ZelStringCStr(&key.entity.id), "room-k");
    (void)Record();

    // The payloads are plain structs without destructors, so each string and entity constructed
    // above is destructed by hand, in reverse order.
    ZelPortalEntityDestruct(&key.entity);
    ZelStringDestruct(&key.roomKey);
    ZelStringDestruct(&token.token);
    ZelStringDestruct(&token.endpointId);
    ZelPortalEntityDestruct(&create.room);
    ZelStringDestruct(&create.extension);
    ZelStringDestruct(&create.name);
}

} // namespace portalsoap
