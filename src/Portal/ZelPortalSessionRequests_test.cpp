// The session's search, entity, join and call requests against the fake portal
// (tests/portal/fake_portal.py), the gateway's join body and codes, the application messages
// of the conference manager (KALP20) with the challenge response and the bind check, and the
// entry points' refusals.
#include <gtest/gtest.h>

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ConferenceServer/Tls/ZelCsTlsTransport.h"
#include "Os/ZelDataBuffer.h"
#include "Os/ZelMemory.h"
#include "Os/ZelOs.h"
#include "Portal/ZelPortalSessionAppMsg.h"
#include "Portal/ZelPortalSessionEntryPoints.h"
#include "Portal/ZelPortalSessionImpl.h"
#include "Portal/ZelPortalSessionLogIn.h"
#include "Portal/ZelPortalSessionModule.h"
#include "Portal/ZelPortalSessionRequests.h"
#include "Portal/ZelPortalSoapRequest.h"
#include "Transport/ZelTransport.h"
#include "Web/ZelJson.h"
#include "Xsd/KALP20Xsd.h"
#include "Os/ZelTimerLoop.h"
#include "Web/ZelWeb.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelNetworkInterfaceTest.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelTcpTestBed.h"
#include "common/ZelTestSync.h"
#include "common/ZelVirtualClock.h"
#include "common/ZelWaitUntil.h"
#include "portal/ZelFakePortal.h"

namespace portalrequests {

using namespace zeltest::portal;

// Only the opening tag: a test appends the message and closes it with "</Root>" itself. The
// namespace comes from the schema header, so the replies the tests expect are built from the same
// text as the requests they send.
const std::string kKalpRoot = std::string("<Root xmlns=\"") + KALP20_NAMESPACE + "\">";

// Copies by the stored length and not up to the first NUL, so a comparison covers the whole
// string. The copy also outlives the ZelString, which many tests destruct soon after.
std::string Str(const ZelString *s) { return std::string(ZelStringCStr(s), ZelStringLength(s)); }

// Each test gets its own timer manager, TCP test bed and log of callbacks; a session is made when
// the test calls Build or constructs one itself. The two derived fixtures add nothing but a suite
// name of their own.
class PortalRequests : public ::testing::Test {
protected:
    // Googletest runs this once per suite. The derived fixtures inherit it, so a process that runs
    // all three suites calls these initialisers three times; whatever is added here must tolerate
    // a repeated call.
    static void SetUpTestSuite()
    {
        zeltest::InitializeNetworkInterfaceModules();
        ASSERT_TRUE(ZelOsInitialize());
        ASSERT_TRUE(ZelWebInitialize());
        ASSERT_TRUE(ZelCsTlsInitialize());
        ASSERT_TRUE(ZelPortalSessionInitialize());
    }
    void SetUp() override
    {
        ZEL_REQUIRE_PEER(zeltest::PythonHasModule("http.server"), "/usr/bin/python3 (Debian package python3)");
        ASSERT_TRUE(bed_.Start());
        ASSERT_TRUE(ZelTransportManagerRegisterTransport(ZelTransportManagerGetDefault(), bed_.transport()));
        // Set after the registration has succeeded, like tmUp_ below. Googletest calls TearDown
        // even when an ASSERT ended SetUp early, and the two flags tell it which steps there are
        // to undo.
        registered_ = true;
        ASSERT_NE(ZelTimerManagerConstruct(&tm_, 4, 1, ZelAllocatorGetDefault()), nullptr);
        tmUp_ = true;
        // Nobody runs the timers: a bind check that restarts itself stays pending.
        ZelTimerManagerRegisterFirstExpiryCallback(&tm_, 0, [](ZelTimerManager *, void *, ZelTime) {}, nullptr);
    }
    // Undone in reverse order. The session goes first because its bind check timer belongs to tm_
    // and its requests use the registered transport. The null check covers tests that build no
    // session, such as the one on gateway codes. The fake portal is a member and goes with the
    // fixture after this, so it outlives the session's release.
    void TearDown() override
    {
        if (s_ != nullptr) ZelPortalSessionRelease(&s_);
        if (tmUp_) ZelTimerManagerDestruct(&tm_);
        if (registered_) ZelTransportManagerUnregisterTransport(ZelTransportManagerGetDefault(), bed_.transport());
    }
    // A session whose portal is the fake one (or `port`), logged in as "abc" with an empty password.
    void Build(ZelInt gatewayMode = 0, const char *details = "endpointId:ep1", const char *tm = nullptr, int port = -1)
    {
        // `this` is the data pointer that each callback gets back as its last argument. The
        // callbacks are plain function pointers, so their lambdas cannot capture and reach calls_,
        // posted_ and s_ by casting `d` back to PortalRequests.
        ASSERT_NE(ZelPortalSessionConstruct(&s_, &tm_, nullptr, gatewayMode, tm, details, this, ZelAllocatorGetDefault()),
                  nullptr);
        ZelPortalSessionSetPlainCredentialsOnLoopback_(&s_, true);
        // The default starts the fake portal through Peer(). Tests that pass port 1 start no
        // portal process; nobody listens there, so a request that is sent after all shows up as
        // result 1002 instead of waiting for an answer.
        if (port < 0) port = Peer().port();
        // Host, port and user name belong to the state under stateMutex, as do the pak string and
        // the account copy the tests touch later. Take the mutex for them here too, since the
        // session has threads of its own.
        ZelMutexLock(&s_->stateMutex);
        ZelStringAssignCStr(&s_->portalHost, "127.0.0.1");
        s_->portalPort = port;
        ZelStringAssignCStr(&s_->userName, "abc");
        ZelMutexUnlock(&s_->stateMutex);
        const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/services/v1_1/TesmoPortalUserService";
        ASSERT_TRUE(ZelPortalSessionSetServiceUrl_(&s_, url.c_str()));
    }
    // Started on first use. A test that needs another kind of portal must fill portal_ before
    // anything calls this, Build included; the stateful test does so.
    FakePortal &Peer()
    {
        if (!portal_) portal_ = std::make_unique<FakePortal>();
        return *portal_;
    }
    // Scripts the answer to one request. The portal holds a request for which no answer is
    // scripted, which the tests of late answers use. An ASSERT in a helper leaves just the helper:
    // the test is marked as failed but goes on.
    void Answer(int status, const std::string &body) { ASSERT_TRUE(Peer().Answer(status, body)); }
    ZelInt State() { return ZelPortalSessionGetState(&s_); }

public:
    // Callbacks add entries from the session's command thread or the endpoint client's threads
    // while the test thread reads, hence the mutex. The members from here on are public because a
    // test body, being in a derived class, may not reach protected members through a
    // PortalRequests pointer, which is what its lambdas hold.
    struct Calls {
        std::mutex mutex;
        std::vector<std::pair<std::string, ZelInt>> list;
        void Add(const std::string &what, ZelInt value)
        {
            std::lock_guard<std::mutex> lock(mutex);
            list.emplace_back(what, value);
        }
        // Returns a copy, so that the comparison and its failure message run without the lock.
        std::vector<std::pair<std::string, ZelInt>> Get()
        {
            std::lock_guard<std::mutex> lock(mutex);
            return list;
        }
    } calls_;
    // Counts callbacks over the whole test and is not reset between steps: the third step waits
    // for 3, not for 1. A callback adds its entry to calls_ first and counts here last, so a
    // finished wait means that the entry can be read.
    zeltest::Counter posted_;

    zeltest::TcpTestBed bed_;
    bool registered_ = false, tmUp_ = false;
    ZelTimerManager tm_{};
    ZelPortalSession s_ = nullptr;
    std::unique_ptr<FakePortal> portal_;
};

// Owns a result list for the length of a scope, so an ASSERT that leaves the test early still
// frees the entities in it.
struct EntityList {
    ZelVector_ZelPortalEntity v;
    EntityList() { ZelVector_ZelPortalEntityConstruct(&v, ZelAllocatorGetDefault()); }
    ~EntityList() { ZelVector_ZelPortalEntityDestruct(&v); }
    std::vector<std::string> Ids() const
    {
        std::vector<std::string> ids;
        for (ZelSizeT i = 0; i < ZelVector_ZelPortalEntitySize(&v); ++i) ids.push_back(Str(&ZelVector_ZelPortalEntityAt(&v, i)->id));
        return ids;
    }
};

// Checks the request's text as well as the result. The expected filter is one unbroken string, so
// it also fixes the order start, limit, type, query. The "<" in the query has to arrive as "&lt;",
// or the request would not be well-formed XML.
TEST_F(PortalRequests, SearchSendsTheFilterAndAppendsWhatCameBack)
{
    Build();
    EntityList list;
    ZelPortalEntity before;
    ASSERT_NE(ZelPortalEntityConstruct(&before, "old", ZEL_PORTALENTITY_TYPE_Member, "", "", ZelAllocatorGetDefault()), nullptr);
    ASSERT_TRUE(ZelVector_ZelPortalEntityPushBack(&list.v, &before));
    // The list holds a copy of its own: "old" is still read back from it at the end of the test,
    // long after this entity is gone.
    ZelPortalEntityDestruct(&before);
    const struct Case {
        const char *name;
        ZelInt type;
        const char *sent; // the EntityType element, or null for none
    } cases[] = {{"member", 0, "<EntityType>Member</EntityType>"}, {"legacy", 2, "<EntityType>Legacy</EntityType>"},
                 {"3 sends no type", 3, nullptr}, {"-1 sends no type", -1, nullptr}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // The total is the portal's own figure and not a count of the entries: 57 matches are
        // reported while two entities came back.
        Answer(200, Envelope("<u:SearchResponse><u:total>57</u:total>" + Entity("e1", "Member") + Entity("e2") +
                             "</u:SearchResponse>"));
        ZelInt total = 0;
        EXPECT_EQ(ZelPortalSessionDoSearch_(&s_, "bl<ue", k.type, 20, 2, &list.v, &total), 200);
        EXPECT_EQ(total, 57);
        const std::string record = Peer().Record();
        EXPECT_EQ(RecordedHeader(record, "SOAPAction"), "search");
        const std::string type = k.sent != nullptr ? k.sent : "";
        EXPECT_NE(record.find("<Filter><start>20</start><limit>2</limit>" + type + "<query>bl&lt;ue</query></Filter>"),
                  std::string::npos)
            << record;
    }
    // Every answer was appended to what the list held.
    EXPECT_EQ(list.Ids(), (std::vector<std::string>{"old", "e1", "e2", "e1", "e2", "e1", "e2", "e1", "e2"}));

    // Another Body alternative, no envelope, a fault, a 401.
    const struct Failure {
        // What each answer has to become: 1004 both for a well-formed answer of another operation
        // and for a text that is no envelope, 1017 from the name of the fault in its detail, and
        // 1006 from the HTTP status alone, since that body is empty.
        const char *name;
        int status;
        std::string body;
        ZelInt code;
    } failures[] = {
        {"other alternative", 200, Envelope("<u:MyAccountResponse>" + Entity("me") + "</u:MyAccountResponse>"), 1004},
        {"no envelope", 200, "<a/>", 1004},
        {"fault", 500, Fault("x", Detail("ConferenceLockedFault")), 1017},
        {"401", 401, "", 1006},
    };
    for (const Failure &f : failures) {
        SCOPED_TRACE(f.name);
        Answer(f.status, f.body);
        ZelInt total = -5;
        EXPECT_EQ(ZelPortalSessionDoSearch_(&s_, "q", 0, 0, 20, &list.v, &total), f.code);
        // Nothing is checked here, but the record has to be taken: each call hands out one
        // request, and one left behind would be read as the next request's.
        Peer().Record();
    }
    // Still the one entity from the start plus four answers of two, 1 + 4 * 2 = 9. None of the
    // four failed searches appended anything.
    EXPECT_EQ(ZelVector_ZelPortalEntitySize(&list.v), 9u);
}

TEST_F(PortalRequests, EntityLookupReplacesTheEntityOnlyForExactlyOneAnswer)
{
    Build();
    ZelPortalEntity e;
    ASSERT_NE(ZelPortalEntityConstruct(&e, "id-7", ZEL_PORTALENTITY_TYPE_Member, "1", "Asked", ZelAllocatorGetDefault()), nullptr);
    // The first of the two entries carries exactly the id asked for, and the lookup still answers
    // 1009: the number of entries decides, not a matching id. The entity keeps its name "Asked".
    Answer(200, Envelope("<u:GetEntityByEntityIDResponse><u:total>2</u:total>" + Entity("id-7") + Entity("id-8") +
                         "</u:GetEntityByEntityIDResponse>"));
    EXPECT_EQ(ZelPortalSessionDoGetEntity_(&s_, &e), 1009);
    const std::string record = Peer().Record();
    EXPECT_EQ(RecordedHeader(record, "SOAPAction"), "getEntityByEntityId");
    EXPECT_NE(record.find("<entityID>id-7</entityID>"), std::string::npos) << record;
    EXPECT_EQ(Str(&e.displayName), "Asked");
    Answer(200, Envelope("<u:GetEntityByEntityIDResponse><u:total>1</u:total>" + Entity("id-7", "Room", "Found") +
                         "</u:GetEntityByEntityIDResponse>"));
    // With a single entry the whole entity is replaced, its type included: it was asked for as a
    // Member and is a Room afterwards. The account request in the next test differs in just this
    // point.
    EXPECT_EQ(ZelPortalSessionDoGetEntity_(&s_, &e), 200);
    EXPECT_EQ(Str(&e.displayName), "Found");
    EXPECT_EQ(e.peType, ZEL_PORTALENTITY_TYPE_Room);
    Peer().Record();
    ZelPortalEntityDestruct(&e);
}

TEST_F(PortalRequests, AccountKeepsTheCallersTypeAndRoomsOfASessionWithoutManagerIdAreTheEntity)
{
    // There is nothing before the "@", so the session has a conference manager address but no
    // manager id. That selects the way its rooms are looked up below; the posted requests test
    // uses "tm1@" and gets the other one.
    Build(0, "endpointId:ep1", "@tm.example:17100");
    ZelPortalEntity e;
    ASSERT_NE(ZelPortalEntityConstruct(&e, "me", ZEL_PORTALENTITY_TYPE_Legacy, "", "", ZelAllocatorGetDefault()), nullptr);
    Answer(200, Envelope("<u:MyAccountResponse>" + Entity("me", "Member", "Myself") + "</u:MyAccountResponse>"));
    // Runs the exchange on this thread and answers the pointer it was given. In gateway mode the
    // same call answers null, as the last part of the entry points test shows.
    EXPECT_EQ(ZelPortalSessionGetMyEntity(&s_, &e), &e);
    EXPECT_EQ(Str(&e.displayName), "Myself");
    // The answer says Member, but the caller's Legacy stays. The name, in contrast, is taken over
    // both here and in the session's own copy.
    EXPECT_EQ(e.peType, ZEL_PORTALENTITY_TYPE_Legacy);
    EXPECT_EQ(RecordedHeader(Peer().Record(), "SOAPAction"), "myAccount");
    ZelMutexLock(&s_->stateMutex);
    ASSERT_NE(s_->myEntity, nullptr);
    EXPECT_EQ(Str(&s_->myEntity->displayName), "Myself");
    ZelMutexUnlock(&s_->stateMutex);

    // No conference-manager id: one getEntityByEntityId, the entity typed as a room.
    EntityList rooms;
    Answer(200, Envelope("<u:GetEntityByEntityIDResponse><u:total>1</u:total>" + Entity("me", "Member", "Myself") +
                         "</u:GetEntityByEntityIDResponse>"));
    EXPECT_TRUE(ZelPortalSessionDoGetRooms_(&s_, &e, &rooms.v));
    EXPECT_EQ(RecordedHeader(Peer().Record(), "SOAPAction"), "getEntityByEntityId");
    ASSERT_EQ(rooms.Ids(), std::vector<std::string>{"me"});
    // The portal typed this entity as a Member once more; the Room type is set by the lookup and
    // does not come from the answer.
    EXPECT_EQ(ZelVector_ZelPortalEntityAt(&rooms.v, 0)->peType, ZEL_PORTALENTITY_TYPE_Room);
    ZelPortalEntityDestruct(&e);
}

// The entry points post to the command thread, whose requests reach the fake portal and whose
// results come back through the callbacks given.
class ThreadsPortalRequests : public PortalRequests {};

TEST_F(ThreadsPortalRequests, PostedRequestsRunOnTheCommandThreadAndAnswerTheirCallbacks)
{
    Build(0, "endpointId:ep1", "tm1@tm.example:17100");
    ZelPortalSessionSetHasValidInterface_(&s_, true);
    // The entry points refuse commands in states such as Connecting, so the session is put into
    // Active directly instead of going through a log-in.
    ZelPortalSessionSetStateDirect_(s_, ZEL_PORTALSESSION_STATE_Active);
    ZelPortalEntity room;
    ASSERT_NE(ZelPortalEntityConstruct(&room, "r-1", ZEL_PORTALENTITY_TYPE_Room, "", "", ZelAllocatorGetDefault()), nullptr);

    Answer(200, Envelope("<u:SearchResponse><u:total>3</u:total>" + Entity("e1", "Member") + "</u:SearchResponse>"));
    ASSERT_TRUE(ZelPortalSessionSearch(&s_, "ann", 0, 0, 10,
                                       [](ZelPortalSession *, ZelString *q, ZelInt, ZelInt, ZelInt, ZelVector_ZelPortalEntity *list,
                                          ZelInt total, ZelInt result, void *d) {
                                           auto *t = static_cast<PortalRequests *>(d);
                                           t->calls_.Add("search " + Str(q) + " " + std::to_string(ZelVector_ZelPortalEntitySize(list)) +
                                                             " " + std::to_string(total),
                                                         result);
                                           t->posted_.Add();
                                       }));
    // Waiting for the callback before the next answer is scripted keeps one exchange going at a
    // time, so that each record and each entry of calls_ belongs to a known step.
    ASSERT_TRUE(posted_.WaitFor(1));
    EXPECT_EQ(RecordedHeader(Peer().Record(), "SOAPAction"), "search");

    // The rooms of an entity with a conference-manager id: "searchByEntityID".
    Answer(200, Envelope("<u:SearchByEntityIDResponse><u:total>2</u:total>" + Entity("r-1") + Entity("r-2") +
                         "</u:SearchByEntityIDResponse>"));
    ASSERT_TRUE(ZelPortalSessionGetRooms(&s_, &room, [](ZelPortalSession *, ZelPortalEntity *, ZelVector_ZelPortalEntity *list,
                                                        ZelInt code, void *d) {
        auto *t = static_cast<PortalRequests *>(d);
        // 99 stands for a null list, which keeps it apart from an empty one: that would be told as
        // 0.
        t->calls_.Add("rooms " + std::to_string(list != nullptr ? ZelVector_ZelPortalEntitySize(list) : 99), code);
        t->posted_.Add();
    }));
    ASSERT_TRUE(posted_.WaitFor(2));
    const std::string rooms = Peer().Record();
    EXPECT_EQ(RecordedHeader(rooms, "SOAPAction"), "searchByEntityID");
    EXPECT_NE(rooms.find("<entityID>r-1</entityID>"), std::string::npos) << rooms;

    // A join through the user service; then a direct call whose portal refuses it.
    Answer(200, Envelope("<u:JoinConferenceResponse><u:OK>OK</u:OK></u:JoinConferenceResponse>"));
    ASSERT_TRUE(ZelPortalSessionJoinConference(&s_, &room, "12", [](ZelPortalSession *, ZelPortalEntity *e, ZelString *pin,
                                                                     ZelInt result, void *d) {
        auto *t = static_cast<PortalRequests *>(d);
        t->calls_.Add("join " + Str(&e->id) + " " + Str(pin), result);
        t->posted_.Add();
    }));
    ASSERT_TRUE(posted_.WaitFor(3));
    EXPECT_NE(Peer().Record().find("<conferenceID>r-1</conferenceID><PIN>12</PIN>"), std::string::npos);
    // Read as soon as the callback was counted, so the session has to be InConference before it
    // tells the join's result. Setting the state after the callback would make this check a race.
    EXPECT_EQ(State(), ZEL_PORTALSESSION_STATE_InConference);
    Answer(401, "");
    ASSERT_TRUE(ZelPortalSessionMakeCall(&s_, &room, [](ZelPortalSession *, ZelPortalEntity *e, ZelInt result, void *d) {
        auto *t = static_cast<PortalRequests *>(d);
        t->calls_.Add("call " + Str(&e->id), result);
        t->posted_.Add();
    }));
    ASSERT_TRUE(posted_.WaitFor(4));
    EXPECT_EQ(RecordedHeader(Peer().Record(), "SOAPAction"), "directCall");

    // The membership's invite is not one the command thread runs.
    ZelLogCapture log;
    ZelString key;
    ZelStringConstructCStr(&key, "key-1", ZelAllocatorGetDefault());
    // 200 means that the command was queued, not that it ran. The command thread cannot run this
    // one and just logs it, and the commands after it still have to be served.
    EXPECT_EQ(ZelPortalSessionPostEntityCommand(&s_, &key, &room, 0), 200);
    ZelStringDestruct(&key);
    Answer(200, Envelope("<u:DeleteRoomResponse><u:OK>OK</u:OK></u:DeleteRoomResponse>"));
    ASSERT_TRUE(ZelPortalSessionDeleteRoom(&s_, &room, [](ZelPortalSession *, ZelPortalEntity *e, ZelInt result, void *d) {
        auto *t = static_cast<PortalRequests *>(d);
        t->calls_.Add("delete " + Str(&e->id), result);
        t->posted_.Add();
    }));
    ASSERT_TRUE(posted_.WaitFor(5));
    EXPECT_NE(Peer().Record().find("<roomID>r-1</roomID>"), std::string::npos);
    // Can be checked without a wait of its own: the thread takes its commands in order, so once
    // the deletion posted later has called back, the invite has been dealt with.
    EXPECT_EQ(log.Count("Dispatch Cmds: Can't dispatch 41"), 1u);
    EXPECT_EQ(calls_.Get(), (std::vector<std::pair<std::string, ZelInt>>{
                                {"search ann 1 3", 200}, {"rooms 2", 200}, {"join r-1 12", 200}, {"call r-1", 1006}, {"delete r-1", 200}}));
    ZelPortalEntityDestruct(&room);
}

TEST_F(PortalRequests, ParticipantsAndLectureModeLists)
{
    Build();
    // The two requests below read the conference from the payload, so it is the one member
    // constructed here and the one destructed at the end. The rest stays zero.
    ZelPortalSessionParticipantsPayload p{};
    ASSERT_NE(ZelPortalEntityConstruct(&p.conference, "conf-9", ZEL_PORTALENTITY_TYPE_Room, "", "", ZelAllocatorGetDefault()), nullptr);
    EntityList list;
    Answer(200, Envelope("<u:GetParticipantsResponse><u:total>2</u:total>" + Entity("p1", "Member") + Entity("p2", "Member") +
                         "</u:GetParticipantsResponse>"));
    EXPECT_EQ(ZelPortalSessionDoGetRoomParticipants_(&s_, &p, &list.v), 200);
    const std::string record = Peer().Record();
    EXPECT_EQ(RecordedHeader(record, "SOAPAction"), "getParticipants");
    EXPECT_NE(record.find("<conferenceID>conf-9</conferenceID>"), std::string::npos) << record;
    // The list was empty, so this is just the answer, in the portal's order. The same list is used
    // again below to show that the lecture-mode request appends as well.
    EXPECT_EQ(list.Ids(), (std::vector<std::string>{"p1", "p2"}));

    ZelString query;
    ZelStringConstructCStr(&query, "an", ZelAllocatorGetDefault());
    // The entry carries two ids. "l1", its entityID, becomes the id of the list's entity; the
    // participantID "pid" does not.
    Answer(200, Envelope("<u:GetLectureModeParticipantsResponse><u:total>31</u:total><u:LectureModeParticipant>"
                         "<u:entityID>l1</u:entityID><u:participantID>pid</u:participantID><u:EntityType>Member</u:EntityType>"
                         "<u:displayName>Ann</u:displayName><u:extension>5</u:extension></u:LectureModeParticipant>"
                         "</u:GetLectureModeParticipantsResponse>"));
    ZelInt total = 0;
    EXPECT_EQ(ZelPortalSessionDoGetLectureModeParticipants_(&s_, &p, &query, &total, 40, &list.v), 200);
    EXPECT_EQ(total, 31);
    const std::string lecture = Peer().Record();
    // The caller gives the start, here 40; the limit of 20 is the request's own. No EntityType is
    // sent, unlike in a directory search for members.
    EXPECT_NE(lecture.find("<Filter><start>40</start><limit>20</limit><query>an</query></Filter>"), std::string::npos) << lecture;
    EXPECT_EQ(list.Ids(), (std::vector<std::string>{"p1", "p2", "l1"}));
    ZelStringDestruct(&query);
    ZelPortalEntityDestruct(&p.conference);
}

// A participants answer read under refusing allocators: what came back is the answer's entries
// in order with some left out; a refused conversion ends the reading with what was appended
// (the third refused: two entities, a failure), and nothing is left behind.
TEST_F(PortalRequests, ParticipantsReadUnderRefusalsKeepWhatWasAppendedBeforeAnUnconvertibleEntry)
{
    // No session or portal is needed: the reader takes the text of the answer, an allocator and
    // the list.
    const std::string answer = Envelope("<u:GetParticipantsResponse><u:total>3</u:total>" + Entity("p1", "Member") +
                                        Entity("p2", "Member") + Entity("p3", "Member") + "</u:GetParticipantsResponse>");
    const std::vector<std::string> all = {"p1", "p2", "p3"};
    // Which allocation is refused differs from pass to pass, so one pass cannot show both
    // outcomes. These flags collect over the passes that the partial result and the complete one
    // each came up.
    bool sawTwoAndFailure = false, sawAll = false;
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelVector_ZelPortalEntity list;
        // The list uses the same ledger allocator as the reader. Refusals thus hit the growth of
        // the list too, which skips an entry, and not just the conversion of an entry, which ends
        // the reading.
        ZelVector_ZelPortalEntityConstruct(&list, ledger.get());
        const bool ok = ZelPortalSessionReadParticipants_(answer.c_str(), ledger.get(), &list) != 0;
        std::vector<std::string> ids;
        for (ZelSizeT i = 0; i < ZelVector_ZelPortalEntitySize(&list); ++i) ids.push_back(Str(&ZelVector_ZelPortalEntityAt(&list, i)->id));
        // An in-order choice of the answer's entries.
        std::size_t at = 0;
        // `at` moves forward through the answer's entries and does not go back. For p1, p3 it
        // stops at 0 and then at 2, which is fine; for p3, p1 it stops at 2, runs on to 3 while
        // looking for p1 and fails the check.
        for (const std::string &id : ids) {
            while (at < all.size() && all[at] != id) ++at;
            EXPECT_LT(at, all.size()) << id;
        }
        sawTwoAndFailure = sawTwoAndFailure || (!ok && ids == std::vector<std::string>{"p1", "p2"});
        sawAll = sawAll || (ok && ids == all);
        // Destructed within the pass, because its entities are allocations of this pass's ledger.
        ZelVector_ZelPortalEntityDestruct(&list);
    });
    EXPECT_TRUE(sawTwoAndFailure);
    EXPECT_TRUE(sawAll);
}

TEST_F(PortalRequests, PortalJoinSetsInConferenceAndAFailedSendLeavesTheState)
{
    Build();
    // Set by hand, so that the InConference found below can come from nothing but the join. It is
    // set again before the refused join, for which the state has to stay Active.
    ZelPortalSessionSetStateDirect_(s_, ZEL_PORTALSESSION_STATE_Active);
    Answer(200, Envelope("<u:JoinConferenceResponse><u:OK>OK</u:OK></u:JoinConferenceResponse>"));
    EXPECT_EQ(ZelPortalSessionDoJoinConference_(&s_, "room-1", "4321"), 200);
    const std::string record = Peer().Record();
    EXPECT_EQ(RecordedHeader(record, "SOAPAction"), "joinConference");
    EXPECT_EQ(RecordedHeader(record, "User-Agent"), "TesmoDesktop");
    EXPECT_NE(record.find("<conferenceID>room-1</conferenceID><PIN>4321</PIN>"), std::string::npos) << record;
    EXPECT_EQ(State(), ZEL_PORTALSESSION_STATE_InConference);

    ZelPortalSessionSetStateDirect_(s_, ZEL_PORTALSESSION_STATE_Active);
    Answer(500, Fault("Wrong PIN", Detail("WrongPINFault")));
    // A null PIN leaves the element out altogether: the next check finds no "PIN" anywhere in the
    // request. 1016 comes from the name of the fault in the answer's detail.
    EXPECT_EQ(ZelPortalSessionDoJoinConference_(&s_, "room-1", nullptr), 1016);
    EXPECT_EQ(Peer().Record().find("PIN"), std::string::npos);
    EXPECT_EQ(State(), ZEL_PORTALSESSION_STATE_Active);

    // Nobody listens on the portal's port any more: the send's code, no state change.
    ZelMutexLock(&s_->stateMutex);
    // Changing the port is enough to make the join fail, although the service URL set in Build
    // named the fake portal's port: the join goes by the host and port fields.
    s_->portalPort = 1;
    ZelMutexUnlock(&s_->stateMutex);
    EXPECT_EQ(ZelPortalSessionDoJoinConference_(&s_, "room-1", nullptr), 1002);
    EXPECT_EQ(State(), ZEL_PORTALSESSION_STATE_Active);
}

TEST_F(PortalRequests, GatewayJoinBodyIsTheFixedFormatWithEscapedTexts)
{
    // The details are name:value pairs separated by "~". The four values turn up in the body below
    // as endpointGuid, fromDisplayName, endpointPublicIpAddress and deviceModel. Quotes, a
    // backslash and a line break are put in because each of them would break a JSON string if it
    // were copied as it is.
    Build(1, "endpointId:ep\"1~displayName:Ann \"A\" \\ B~sourceIp:10.1.2.3~endpointModel:M\n1");
    Answer(200, "{\"result\": {\"code\": \"200\"}}");
    EXPECT_EQ(ZelPortalSessionDoJoinConference_(&s_, "77#1", nullptr), 200);
    const std::string record = Peer().Record();
    EXPECT_NE(record.find("POST /gatewayService/joinFromLegacy.json") , std::string::npos) << record;
    EXPECT_EQ(RecordedHeader(record, "User-Agent"), "TesmoGateway");
    EXPECT_EQ(RecordedHeader(record, "SOAPAction"), "(none)");
    EXPECT_EQ(State(), ZEL_PORTALSESSION_STATE_InConference);
    ZelString url;
    ZelStringConstructDefault(&url, ZelAllocatorGetDefault());
    ASSERT_TRUE(ZelPortalSessionCopyServiceUrl_(&s_, &url));
    // The URL kept by the session carries no port, yet the request reached the fake portal on its
    // own port: the port comes from the session's portalPort field, not from this text.
    EXPECT_EQ(Str(&url), "http://127.0.0.1//gatewayService/joinFromLegacy.json");
    ZelStringDestruct(&url);

    ZelString body;
    ZelStringConstructDefault(&body, ZelAllocatorGetDefault());
    // Writes the body without sending it, so its exact text can be compared. The empty PIN is
    // still written, as an empty member; a SOAP join without a PIN leaves the element out instead.
    ASSERT_TRUE(ZelPortalSessionWriteGatewayJoinBody_(&s_, "77#1", "", &body));
    EXPECT_EQ(Str(&body), "{ \"dialString\":\"77#1\", \"pin\": \"\",  \"prefix\": \"\", \"directCallFlag\": false,  "
                          "\"endpointGuid\" : \"ep\\\"1\", \"fromDisplayName\":\"Ann \\\"A\\\" \\\\ B\", \"deviceModel\":\"M\\n1\", "
                          "\"endpointPublicIpAddress\":\"10.1.2.3\"}");
    // A JSON reader sees one object of eight members.
    ZelJson json;
    ASSERT_NE(ZelJsonConstruct(&json, ZelStringCStr(&body), ZelAllocatorGetDefault()), nullptr);
    int members = 0;
    // The count goes up before it is compared, so the callback answers true from the first member
    // on and does not end the walk early.
    ZelJsonObjectForEach(&json, [](const ZelString *, const ZelJson *, void *d) -> ZelBool { return ++*static_cast<int *>(d) > 0; },
                         &members);
    EXPECT_EQ(members, 8);
    EXPECT_EQ(Str(ZelJsonGetString(ZelJsonObjectGetMember(&json, "fromDisplayName"))), "Ann \"A\" \\ B");
    ZelJsonDestruct(&json);
    ZelStringDestruct(&body);

    // A refused gateway join leaves the state as it was.
    ZelPortalSessionSetStateDirect_(s_, ZEL_PORTALSESSION_STATE_Active);
    Answer(200, "{\"code\": \"404\"}");
    EXPECT_EQ(ZelPortalSessionDoJoinConference_(&s_, "77#1", "9"), 1009);
    // The record holds the body as a string within JSON, so a quote of the body appears there as
    // \" and needs a backslash and an escaped quote in this literal.
    EXPECT_NE(Peer().Record().find("\\\"pin\\\": \\\"9\\\""), std::string::npos);
    EXPECT_EQ(State(), ZEL_PORTALSESSION_STATE_Active);
}

TEST_F(PortalRequests, GatewayCodesAtAnyDepth)
{
    const struct Case {
        // Just a string counts as a code: the number 423 leaves the result as it was, while the
        // string "423" two objects down gives 1017. "401" and "403" share 1007. A text that is not
        // a number and a number too large for any known code both end at 1030, the general
        // failure.
        const char *json;
        ZelInt code;
    } cases[] = {
        {"{\"code\": \"200\"}", 200},          {"{\"a\": {\"b\": {\"code\": \"423\"}}}", 1017},
        {"{\"code\": 423}", 1001},              {"{\"code\": \"401\"}", 1007},
        {"{\"code\": \"403\"}", 1007},          {"{\"code\": \"427\"}", 1009},
        {"{\"code\": \"425\"}", 1043},          {"{\"code\": \"abc\"}", 1030},
        {"{\"code\": \"999999999999\"}", 1030}, {"{\"other\": \"200\"}", 1001},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.json);
        ZelJson json;
        ASSERT_NE(ZelJsonConstruct(&json, k.json, ZelAllocatorGetDefault()), nullptr);
        // Preset as the result for an answer without a usable code. The callback writes nothing
        // for other members, so 1001 after the walk means that none was found.
        ZelInt code = 1001;
        ZelJsonObjectForEach(&json, &ZelPortalSessionReadGatewayJoinCode_, &code);
        EXPECT_EQ(code, k.code);
        ZelJsonDestruct(&json);
    }
}

TEST_F(PortalRequests, DirectModeJoinsWithoutAnyRequestAndLeaveSetsActive)
{
    Build(2, "endpointId:ep1", nullptr, 1);
    // The portal's port is 1, where nobody listens: a join that sent anything would answer 1002,
    // so the 200 shows that there was no request.
    EXPECT_EQ(ZelPortalSessionDoJoinConference_(&s_, "x", nullptr), 200);
    EXPECT_EQ(State(), ZEL_PORTALSESSION_STATE_InConference);
    // There is no endpoint client here, so nobody is told. The leave succeeds all the same and
    // moves the state.
    EXPECT_TRUE(ZelPortalSessionDoLeave_(&s_));
    EXPECT_EQ(State(), ZEL_PORTALSESSION_STATE_Active);
    // Direct call through the portal: 1002 here (nobody at port 1), state untouched.
    EXPECT_EQ(ZelPortalSessionDoMakeCall_(&s_, "callee"), 1002);
    EXPECT_EQ(State(), ZEL_PORTALSESSION_STATE_Active);
}

TEST_F(PortalRequests, DirectCallSendsTheCalleeAndMapsFaults)
{
    Build();
    Answer(200, Envelope("<u:DirectCallResponse><u:OK>OK</u:OK></u:DirectCallResponse>"));
    EXPECT_EQ(ZelPortalSessionDoMakeCall_(&s_, "bob"), 200);
    const std::string record = Peer().Record();
    EXPECT_EQ(RecordedHeader(record, "SOAPAction"), "directCall");
    EXPECT_NE(record.find("<entityID>bob</entityID>"), std::string::npos) << record;
    // A direct call has fault names that a join does not meet; they go through the same mapping
    // from the fault's detail to a code, here to 1025.
    Answer(500, Fault("x", Detail("InPointToPointCallFault")));
    EXPECT_EQ(ZelPortalSessionDoMakeCall_(&s_, "bob"), 1025);
    Peer().Record();
}

// The challenge response against OpenSSL's HKDF in expand-only mode.
std::string Expected(const std::string &key, const std::string &challenge)
{
    // Works out the expected response independently of the session's code. In expand-only mode the
    // access key is used directly as the pseudorandom key, without a salt or an extract step, and
    // the challenge is the info input.
    EVP_KDF *kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    EVP_KDF_CTX *ctx = EVP_KDF_CTX_new(kdf);
    int mode = EVP_KDF_HKDF_MODE_EXPAND_ONLY;
    // These entries hold pointers and copy nothing, so `mode`, the key and the challenge have to
    // stay alive until the derivation is done. The casts are there because the constructors take
    // non-const pointers; the derivation just reads the inputs.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char *>("SHA1"), 0),
        OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<char *>(key.data()), key.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char *>(challenge.data()), challenge.size()),
        OSSL_PARAM_construct_end()};
    // The response has as many bytes as the challenge, hence twice as many hex digits: a challenge
    // of 6 characters is answered with 12.
    std::vector<unsigned char> out(challenge.size());
    const bool ok = EVP_KDF_derive(ctx, out.data(), out.size(), params) == 1;
    EVP_KDF_CTX_free(ctx);
    EVP_KDF_free(kdf);
    // Tested after both objects are freed, so that a failure leaks nothing. The text is no hex
    // string, so the caller's comparison fails and shows the reason.
    if (!ok) return "derive failed";
    std::string hex;
    for (unsigned char b : out) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    return hex;
}

TEST_F(PortalRequests, ChallengeResponseIsHkdfExpandOfTheAccessKey)
{
    ZelString out;
    ZelStringConstructDefault(&out, ZelAllocatorGetDefault());
    const std::string key = "p-secret";
    // SHA-1 gives 20 bytes per expand step, so 19, 20 and 21 lie around the first block boundary.
    // HKDF allows 255 steps, and 255 * 20 = 5100 is the longest output there is; 5101 is refused
    // below.
    for (std::size_t n : {1u, 19u, 20u, 21u, 64u, 5100u}) {
        SCOPED_TRACE(n);
        std::string challenge(n, 'c');
        for (std::size_t i = 0; i < n; ++i) challenge[i] = static_cast<char>('a' + i % 26);
        ASSERT_TRUE(ZelPortalSessionChallengeResponse_(key.data(), key.size(), challenge.data(), n, &out));
        EXPECT_EQ(ZelStringLength(&out), 2 * n);
        EXPECT_EQ(Str(&out), Expected(key, challenge));
    }
    ZelLogCapture log;
    const std::string tooLong(5101, 'x');
    EXPECT_FALSE(ZelPortalSessionChallengeResponse_(key.data(), key.size(), tooLong.data(), tooLong.size(), &out));
    // The string still held the 10200 digits of the last good response. A refused challenge has to
    // empty it, or a caller that overlooks the false would send an old response.
    EXPECT_EQ(ZelStringLength(&out), 0u);
    EXPECT_TRUE(0 != log.Count("Challenge of 5101 characters is too long to answer"));
    ZelStringDestruct(&out);
}

// Hands a KALP20 text to the session as the endpoint client would (no client: the reply is
// built and its send refused).
void AppMsg(ZelPortalSession s, const std::string &text)
{
    // The buffer is made to the exact size of the text, and its length is set by hand after the
    // copy. No terminating NUL is put behind the text, so the handler is given the text by its
    // length alone.
    ZelDataBuffer b;
    ASSERT_NE(ZelDataBufferConstruct(&b, text.size(), ZelAllocatorGetDefault()), nullptr);
    std::memcpy(b.data, text.data(), text.size());
    b.length = static_cast<ZelUint>(text.size());
    ZelPortalSessionHandleAppMsg_(nullptr, s, nullptr, &b);
    ZelDataBufferDestruct(&b);
}

TEST_F(PortalRequests, ApplicationMessagesMediaControlUnbindAndBindWithoutChallenge)
{
    Build(0, "endpointId:ep1", nullptr, 1);
    ZelPortalSessionSetMediaControlCallback(&s_, [](ZelPortalSession *, ZelInt c, ZelInt t, void *d) {
        static_cast<PortalRequests *>(d)->calls_.Add("media " + std::to_string(c), t);
    });
    ZelPortalSessionSetLoggedOutCallback(&s_, [](ZelPortalSession *, ZelInt reason, void *d) {
        static_cast<PortalRequests *>(d)->calls_.Add("loggedOut", reason);
    });
    AppMsg(s_, kKalpRoot + "<Request><RequestID>3</RequestID><MediaControl><Command>Pause</Command>"
                           "<MediaChannel><MediaType>Audio</MediaType><MediaSource>Microphone</MediaSource></MediaChannel>"
                           "<MediaChannel><MediaType>Video</MediaType><MediaSource>Camera</MediaSource></MediaChannel>"
                           "</MediaControl></Request></Root>");
    // One request with two channels gives one callback per channel, in document order: both carry
    // 4 for Pause, with 1 for Audio and 2 for Video. Mute comes as command 1 in the endpoint
    // client test.
    EXPECT_EQ(calls_.Get(), (std::vector<std::pair<std::string, ZelInt>>{{"media 4", 1}, {"media 4", 2}}));

    // Unbind while Idle: answered, nobody told.
    ZelLogCapture log;
    AppMsg(s_, kKalpRoot + "<Request><RequestID>4</RequestID><UnbindUser></UnbindUser></Request></Root>");
    EXPECT_TRUE(0 != log.Count("Unbind request received from EP Client. Logging out..."));
    // The count stays at the two media entries: a session that is Idle has nobody logged in, so
    // the logged-out slot is not called, although the log line is written.
    EXPECT_EQ(calls_.Get().size(), 2u);
    // Unbind while Active: the logged-out slot with 0.
    ZelPortalSessionSetStateDirect_(s_, ZEL_PORTALSESSION_STATE_Active);
    AppMsg(s_, kKalpRoot + "<Request><RequestID>5</RequestID><UnbindUser></UnbindUser></Request></Root>");
    ASSERT_EQ(calls_.Get().size(), 3u);
    EXPECT_EQ(calls_.Get()[2], (std::pair<std::string, ZelInt>{"loggedOut", 0}));

    // A BindUser without a challenge (or with an empty one) starts no bind check.
    ZelMutexLock(&s_->stateMutex);
    // With the key in place the session could answer a challenge. That no bind check starts for
    // the next two messages is therefore due to the absent or empty challenge and not to a missing
    // key.
    ZelStringAssignCStr(&s_->pak, "p-secret");
    ZelMutexUnlock(&s_->stateMutex);
    AppMsg(s_, kKalpRoot + "<Request><RequestID>6</RequestID><BindUser><Username>abc</Username></BindUser></Request></Root>");
    AppMsg(s_, kKalpRoot + "<Request><RequestID>7</RequestID><BindUser><Challenge></Challenge></BindUser></Request></Root>");
    EXPECT_FALSE(ZelTimerPending(&s_->bindCheckTimer));
    // With one, the check is due in a second; the log shows the challenge, not the response.
    AppMsg(s_, kKalpRoot + "<Request><RequestID>8</RequestID><BindUser><Challenge>abcdef</Challenge></BindUser></Request></Root>");
    EXPECT_TRUE(ZelTimerPending(&s_->bindCheckTimer));
    EXPECT_TRUE(0 != log.Count("Challenge: <abcdef> Resp: <12 characters>"));
    // The response is derived from the access key, so just its length may reach the log: 6
    // characters of challenge give the 12 shown above.
    EXPECT_FALSE(0 != log.Count(Expected("p-secret", "abcdef")));

    // Not a request, not a document, a request this session does not take.
    AppMsg(s_, kKalpRoot + "<Response><RequestID>1</RequestID><ResponseCode>OK</ResponseCode></Response></Root>");
    EXPECT_TRUE(0 != log.Count("Don't know how to handle message type 2"));
    AppMsg(s_, "<nothing/>");
    EXPECT_TRUE(0 != log.Count("Error parsing appMsg"));
    AppMsg(s_, kKalpRoot + "<Request><RequestID>9</RequestID><Keypress><KeyCode>1</KeyCode></Keypress></Request></Root>");
    EXPECT_TRUE(0 != log.Count("Not handling request type 4"));
}

// Every allocation of a session that reads a BindUser, a MediaControl and an UnbindUser, refused
// in turn: whatever fails, nothing is left behind.
TEST_F(PortalRequests, RefusedAllocationsWhileReadingApplicationMessagesLeaveNothing)
{
    const std::string messages[] = {
        kKalpRoot + "<Request><RequestID>8</RequestID><BindUser><Challenge>abcdef</Challenge></BindUser></Request></Root>",
        kKalpRoot + "<Request><RequestID>3</RequestID><MediaControl><Command>Mute</Command><MediaChannel><MediaType>Audio"
                    "</MediaType><MediaSource>Microphone</MediaSource></MediaChannel></MediaControl></Request></Root>",
        kKalpRoot + "<Request><RequestID>4</RequestID><UnbindUser></UnbindUser></Request></Root>",
    };
    // Counts the passes that came as far as the messages. Without it the test would also pass if
    // each pass had stopped at the construction and read nothing.
    std::size_t completed = 0;
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelPortalSession s = nullptr;
        // A refused construction leaves no session, so there is nothing to release. The session
        // has neither a timer manager nor a callback data pointer, so the messages run without a
        // fixture behind them.
        if (ZelPortalSessionConstruct(&s, nullptr, nullptr, 1, nullptr, "endpointId:ep1", nullptr, ledger.get()) == nullptr)
            return;
        ZelMutexLock(&s->stateMutex);
        // This allocation can be the refused one too. The messages are then left out, but the
        // release below still has to run for the session that was constructed.
        const bool keyed = ZelStringAssignCStr(&s->pak, "p-secret") != nullptr;
        ZelMutexUnlock(&s->stateMutex);
        if (keyed) {
            for (const std::string &m : messages) AppMsg(s, m);
            ++completed;
        }
        ZelPortalSessionRelease(&s);
    });
    EXPECT_GE(completed, 1u);
}

TEST_F(PortalRequests, BindCheckRetriesFiveTimesThenLogsOut)
{
    Build();
    ZelPortalSessionSetLoggedOutCallback(&s_, [](ZelPortalSession *, ZelInt reason, void *d) {
        static_cast<PortalRequests *>(d)->calls_.Add("loggedOut", reason);
    });
    ZelPortalSessionSetLogInResultCallback(&s_, [](ZelPortalSession *, ZelInt result, void *d) {
        static_cast<PortalRequests *>(d)->calls_.Add("logIn", result);
    });
    ZelPortalSessionSetStateDirect_(s_, ZEL_PORTALSESSION_STATE_Connected);
    // The check the timer posts is run here, once per expiry; each "not bound" answer restarts it.
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        Answer(500, Fault("Endpoint not bound", Detail("EndpointNotBoundFault")));
        // Called on the test's thread because nobody runs the timers of tm_: re-arming just marks
        // the timer as pending, and the next round of the loop stands for its expiry.
        ZelPortalSessionRunBindCheck_(s_);
        const std::string record = Peer().Record();
        EXPECT_EQ(RecordedHeader(record, "SOAPAction"), "generateAuthToken");
        EXPECT_NE(record.find("<endpointId>" + Str(ZelPortalSessionGetEndpointId(&s_)) + "</endpointId>"), std::string::npos)
            << record;
        EXPECT_EQ(ZelTimerPending(&s_->bindCheckTimer) != 0, i < 5);
        EXPECT_EQ(s_->bindCheckRetries.load(), i < 5 ? i + 1 : 0);
    }
    EXPECT_EQ(State(), ZEL_PORTALSESSION_STATE_Idle);
    EXPECT_EQ(calls_.Get(), (std::vector<std::pair<std::string, ZelInt>>{{"loggedOut", 12}}));

    // While a log-in waits for the bind, the log-in hears 1024 instead.
    ZelPortalSessionSetStateDirect_(s_, ZEL_PORTALSESSION_STATE_Connected);
    // This flag decides who hears that the check gave up: with a log-in pending it is the log-in's
    // result slot, without one, as above, the logged-out slot.
    s_->logInPending = true;
    // As if the five repeats had been used up, so that a single "not bound" answer is the last
    // one.
    s_->bindCheckRetries = 5;
    Answer(500, Fault("Endpoint not bound", Detail("EndpointNotBoundFault")));
    ZelPortalSessionRunBindCheck_(s_);
    Peer().Record();
    EXPECT_EQ(calls_.Get().back(), (std::pair<std::string, ZelInt>{"logIn", 1024}));

    // Bound: Active, the token kept, the log-in told 200.
    ZelPortalSessionSetStateDirect_(s_, ZEL_PORTALSESSION_STATE_Connected);
    Answer(200, Envelope("<u:GenerateAuthTokenResponse><u:authToken>tok-1</u:authToken></u:GenerateAuthTokenResponse>"));
    ZelPortalSessionRunBindCheck_(s_);
    Peer().Record();
    EXPECT_EQ(State(), ZEL_PORTALSESSION_STATE_Active);
    EXPECT_EQ(calls_.Get().back(), (std::pair<std::string, ZelInt>{"logIn", 200}));
    EXPECT_FALSE(s_->logInPending.load());
    ZelString token;
    ZelStringConstructDefault(&token, ZelAllocatorGetDefault());
    ASSERT_TRUE(ZelPortalSessionCopyAuthToken_(&s_, &token));
    EXPECT_EQ(Str(&token), "tok-1");
    ZelStringDestruct(&token);

    // Any other failure ends the check silently.
    const std::size_t heard = calls_.Get().size();
    Answer(500, Fault("x", Detail("GeneralFault")));
    ZelPortalSessionRunBindCheck_(s_);
    Peer().Record();
    EXPECT_EQ(State(), ZEL_PORTALSESSION_STATE_Active);
    EXPECT_EQ(calls_.Get().size(), heard);
    EXPECT_FALSE(ZelTimerPending(&s_->bindCheckTimer));
}

// The portal holds the bind check's answer until the session was reset (a log-out, or the
// endpoint client's fatal report): the "bound" answer then comes too late. It neither brings the
// reset session to Active nor reports the pending log-in as a success: the log-in fails.
TEST_F(ThreadsPortalRequests, ABindAnsweredAfterTheSessionWasResetIsNoLogIn)
{
    // The order of steps is forced, not timed: the request reaches the portal, the session is
    // reset, and then the portal answers. No answer may be scripted before the reset, or the check
    // could finish first.
    Build();
    ZelPortalSessionSetLogInResultCallback(&s_, [](ZelPortalSession *, ZelInt result, void *d) {
        static_cast<PortalRequests *>(d)->calls_.Add("logIn", result);
    });
    ZelPortalSessionSetStateDirect_(s_, ZEL_PORTALSESSION_STATE_Connected);
    s_->logInPending = true;
    ZelLogCapture log("all");
    // The check blocks until the portal answers, and the answer is given by this thread, so the
    // check needs a thread of its own.
    std::thread check([&] { ZelPortalSessionRunBindCheck_(s_); });
    // The request is at the portal, which answers nothing yet: the check waits for it.
    EXPECT_EQ(RecordedHeader(Peer().Record(), "SOAPAction"), "generateAuthToken");
    ZelPortalSessionDoReset_(&s_);
    EXPECT_EQ(State(), ZEL_PORTALSESSION_STATE_Idle);
    Answer(200, Envelope("<u:GenerateAuthTokenResponse><u:authToken>tok-1</u:authToken></u:GenerateAuthTokenResponse>"));
    // Joined before the results are read: after this the check is over, and the state, the
    // callback and the log cannot change any more on its account.
    check.join();
    EXPECT_EQ(State(), ZEL_PORTALSESSION_STATE_Idle);
    EXPECT_EQ(calls_.Get(), (std::vector<std::pair<std::string, ZelInt>>{{"logIn", ZEL_PORTAL_RESULT_EndpointNotBound}}));
    EXPECT_FALSE(s_->logInPending.load());
    EXPECT_FALSE(ZelTimerPending(&s_->bindCheckTimer));
    EXPECT_EQ(log.Count("Endpoint is bound, but the session was reset meanwhile: the log-in fails."), 1u);
    ZelString token;
    ZelStringConstructDefault(&token, ZelAllocatorGetDefault());
    ASSERT_TRUE(ZelPortalSessionCopyAuthToken_(&s_, &token));
    // The token of the late answer is not kept, so no later request can use a token that belongs
    // to the session before its reset.
    EXPECT_EQ(Str(&token), "");
    ZelStringDestruct(&token);
}

// The bind check's timer only posts the check: with the portal silent, the timer thread (the one
// thread of every timer of its manager) is free at once and another timer of the manager runs
// while the check still waits; the check goes on on the session's command thread once the
// portal answers.
TEST_F(PortalRequests, TheBindCheckWaitsOnTheCommandThreadNotOnTheTimerThread)
{
    ZelTimerLoop loop{};
    ASSERT_NE(ZelTimerLoopConstruct(&loop, "BindCheckTimers", ZelThreadGetPriorityNormal(), 1, ZelAllocatorGetDefault()), nullptr);
    // Build would put the session on tm_, whose timers nobody runs. This test needs the loop's
    // manager with its real timer thread, so Build's steps are repeated here with that manager.
    ASSERT_NE(ZelPortalSessionConstruct(&s_, ZelTimerLoopGetTimerManager(&loop), nullptr, 0, nullptr, "endpointId:ep1", this,
                                        ZelAllocatorGetDefault()),
              nullptr);
    ZelPortalSessionSetPlainCredentialsOnLoopback_(&s_, true);
    const int port = Peer().port();
    ZelMutexLock(&s_->stateMutex);
    ZelStringAssignCStr(&s_->portalHost, "127.0.0.1");
    s_->portalPort = port;
    ZelStringAssignCStr(&s_->userName, "abc");
    ZelMutexUnlock(&s_->stateMutex);
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/services/v1_1/TesmoPortalUserService";
    ASSERT_TRUE(ZelPortalSessionSetServiceUrl_(&s_, url.c_str()));
    ZelPortalSessionSetLogInResultCallback(&s_, [](ZelPortalSession *, ZelInt result, void *d) {
        static_cast<PortalRequests *>(d)->calls_.Add("logIn", result);
    });
    ZelPortalSessionSetStateDirect_(s_, ZEL_PORTALSESSION_STATE_Connected);
    s_->logInPending = true;

    // No answer is scripted: the portal holds the check's request.
    ASSERT_TRUE(ZelPortalSessionStartBindCheck_(&s_));
    // The wait for the record makes sure that the timer has expired and the check is stuck at the
    // portal before the second timer is started.
    EXPECT_EQ(RecordedHeader(Peer().Record(), "SOAPAction"), "generateAuthToken");
    zeltest::Gate other;
    // Belongs to the same manager as the bind check's timer, so it can expire just when the thread
    // that ran that timer is free again.
    ZelTimer later;
    ASSERT_NE(ZelTimerConstruct(
                  &later,
                  [](ZelTimer *, void *d) -> ZelBool {
                      static_cast<zeltest::Gate *>(d)->Open();
                      return true;
                  },
                  &other, ZelTimerLoopGetTimerManager(&loop)),
              nullptr);
    ASSERT_TRUE(ZelTimerStart(&later, 1000000)); // 1 ms
    EXPECT_TRUE(other.Wait()) << "the timer thread is stuck in the bind check";
    EXPECT_EQ(State(), ZEL_PORTALSESSION_STATE_Connected) << "the check still waits for the portal";

    Answer(200, Envelope("<u:GenerateAuthTokenResponse><u:authToken>tok-1</u:authToken></u:GenerateAuthTokenResponse>"));
    // The result is told on the command thread, so it has to be waited for. The state can then be
    // read at once, because it is set before the log-in hears of it.
    EXPECT_TRUE(zeltest::WaitUntil([&] { return !calls_.Get().empty(); }));
    EXPECT_EQ(calls_.Get(), (std::vector<std::pair<std::string, ZelInt>>{{"logIn", 200}}));
    EXPECT_EQ(State(), ZEL_PORTALSESSION_STATE_Active);
    ZelTimerDestruct(&later);
    // Released here and not left to TearDown: the session's timer belongs to the manager of
    // `loop`, a local that is gone by then. The timers go first, then the loop is stopped, then
    // destructed.
    ZelPortalSessionRelease(&s_);
    ZelTimerLoopStop(&loop);
    ZelTimerLoopDestruct(&loop);
}

// The owner lets its session go from inside the session's own callback (here the log-in result
// that the bind check tells on the command thread): the release does not wait for the thread it
// runs on, and the session is freed all the same once that thread is done with it.
TEST_F(PortalRequests, ALastReleaseOnTheSessionsOwnThreadFreesItElsewhere)
{
    // A ledger of its own lets the test see the memory given back, which is the one sign left once
    // the handle has been released. It is a local, so the wait at the end also keeps it alive
    // until the session is done with it.
    ZelLedgerAllocator ledger;
    ASSERT_NE(ZelPortalSessionConstruct(&s_, &tm_, nullptr, 0, nullptr, "endpointId:ep1", this, ledger.get()), nullptr);
    ZelPortalSessionSetPlainCredentialsOnLoopback_(&s_, true);
    ZelMutexLock(&s_->stateMutex);
    ZelStringAssignCStr(&s_->portalHost, "127.0.0.1");
    s_->portalPort = Peer().port();
    ZelStringAssignCStr(&s_->userName, "abc");
    ZelMutexUnlock(&s_->stateMutex);
    const std::string url = "http://127.0.0.1:" + std::to_string(Peer().port()) + "/services/v1_1/TesmoPortalUserService";
    ASSERT_TRUE(ZelPortalSessionSetServiceUrl_(&s_, url.c_str()));
    ZelPortalSessionSetLogInResultCallback(&s_, [](ZelPortalSession *, ZelInt result, void *d) {
        auto *t = static_cast<PortalRequests *>(d);
        t->calls_.Add("logIn", result);
        // Once this returns, the callback uses nothing but the fixture, not the session. The
        // "released" entry shows that the release did return: had it waited for the thread it runs
        // on, the entry would not be written.
        ZelPortalSessionRelease(&t->s_);
        t->calls_.Add("released", 0);
    });
    ZelPortalSessionSetStateDirect_(s_, ZEL_PORTALSESSION_STATE_Connected);
    s_->logInPending = true;
    Answer(200, Envelope("<u:GenerateAuthTokenResponse><u:authToken>tok-1</u:authToken></u:GenerateAuthTokenResponse>"));
    // The function that the timer would call, called by hand because nobody runs the timers of
    // tm_. It posts the check to the command thread, so the log-in callback and the release in it
    // run there.
    ASSERT_TRUE(SendGenerateAuthTokenRequest(&s_->bindCheckTimer, s_));
    EXPECT_EQ(RecordedHeader(Peer().Record(), "SOAPAction"), "generateAuthToken");
    EXPECT_TRUE(zeltest::WaitUntil([&] { return calls_.Get().size() == 2; }));
    EXPECT_EQ(calls_.Get(), (std::vector<std::pair<std::string, ZelInt>>{{"logIn", 200}, {"released", 0}}));
    EXPECT_TRUE(zeltest::WaitUntil([&] { return ledger.outstanding() == 0; })) << "the session was never freed";
}

// A portal that keeps a directory, contacts, room locks and PINs, and binds the endpoint only
// after a number of token requests: what the session sends changes what it gets back, so the
// session's requests and the portal's state are checked against each other.
TEST_F(PortalRequests, AStatefulPortalPagesSearchesKeepsContactsLocksAndBindsLate)
{
    // Has to come before Build, whose Peer() call would otherwise start the portal that waits for
    // scripted answers. This one answers from its own state, so the test scripts none.
    portal_ = std::make_unique<FakePortal>(std::initializer_list<std::string>{"--stateful"});
    Build();
    std::string directory = "[";
    for (int i = 1; i <= 5; ++i)
        directory += "{\"id\": \"ann" + std::to_string(i) + "\", \"name\": \"Ann " + std::to_string(i) + "\", \"extension\": \"10" +
                     std::to_string(i) + "\"}, ";
    directory += "{\"id\": \"bob\", \"name\": \"Bob\", \"extension\": \"200\"}, "
                 "{\"id\": \"r1\", \"type\": \"Room\", \"name\": \"Annex\", \"extension\": \"300\"}]";
    // Seven entries in all: five members ann1 to ann5, the member bob and the room r1 named
    // "Annex". With boundAfter 2, two token requests are refused as not bound and the third is
    // answered.
    ASSERT_TRUE(Peer().SetState("{\"directory\": " + directory + ", \"boundAfter\": 2}"));

    // Searches: the type and text filter, then the page; the total counts every match.
    const struct Page {
        // Start 4 with limit 2 returns just ann5, since four of the five matches come before it,
        // while the total stays 5. "ANN" finds the room "Annex", so case does not matter. An empty
        // query with type -1 filters nothing: of seven entries, those from the sixth on come back.
        const char *query;
        ZelInt type, start, limit, total;
        std::vector<std::string> ids;
    } pages[] = {
        {"ann", 0, 0, 2, 5, {"ann1", "ann2"}},
        {"ann", 0, 4, 2, 5, {"ann5"}},
        {"ANN", 1, 0, 20, 1, {"r1"}},
        {"", -1, 5, 20, 7, {"bob", "r1"}},
        {"nobody", 0, 0, 20, 0, {}},
    };
    for (const Page &k : pages) {
        SCOPED_TRACE(std::string(k.query) + " from " + std::to_string(k.start));
        EntityList list;
        // Starts at -1 because 0 is a real result: the search for "nobody" has to write the 0
        // itself.
        ZelInt total = -1;
        EXPECT_EQ(ZelPortalSessionDoSearch_(&s_, k.query, k.type, k.start, k.limit, &list.v, &total), 200);
        EXPECT_EQ(total, k.total);
        EXPECT_EQ(list.Ids(), k.ids);
        const std::string record = Peer().Record();
        EXPECT_NE(record.find("\"operation\": \"SearchRequest\""), std::string::npos) << record;
        EXPECT_NE(record.find("\"actionMismatch\": false"), std::string::npos) << record;
    }

    // Contacts: added and removed on the portal, read back by the contacts search; an id the
    // portal does not know is a fault.
    auto contacts = [&] {
        EntityList list;
        ZelInt total = -1;
        EXPECT_EQ(ZelPortalSessionDoSearchMyContacts_(&s_, "", -1, 0, 20, &list.v, &total), 200);
        Peer().Record();
        return list.Ids();
    };
    // The payload's `add` flag and the action name both tell adding from removing and have to
    // agree. The portal compares the action with the body it got and reports a mismatch in its
    // record.
    auto change = [&](bool add, const char *id) {
        ZelPortalSessionMyContactsPayload p{};
        p.add = add;
        ZelPortalEntityConstruct(&p.entity, id, ZEL_PORTALENTITY_TYPE_Member, "", "", ZelAllocatorGetDefault());
        const ZelInt result = ZelPortalSessionDoSoapRequest_(&s_, &p, add ? "addToMyContacts" : "removeFromMyContacts");
        ZelPortalEntityDestruct(&p.entity);
        const std::string record = Peer().Record();
        EXPECT_NE(record.find("\"actionMismatch\": false"), std::string::npos) << record;
        return result;
    };
    EXPECT_EQ(contacts(), std::vector<std::string>{});
    EXPECT_EQ(change(true, "ann2"), 200);
    EXPECT_EQ(change(true, "bob"), 200);
    // Adding a contact a second time is accepted, but the list read back holds ann2 once, in its
    // first place.
    EXPECT_EQ(change(true, "ann2"), 200);
    EXPECT_EQ(contacts(), (std::vector<std::string>{"ann2", "bob"}));
    EXPECT_EQ(change(false, "ann2"), 200);
    EXPECT_EQ(contacts(), std::vector<std::string>{"bob"});
    EXPECT_EQ(change(true, "zz"), 1039); // "User not found"
    EXPECT_EQ(contacts(), std::vector<std::string>{"bob"});

    // A locked room refuses joins until it is unlocked; a PIN set on it is asked for after that.
    ZelPortalSessionSetStateDirect_(s_, ZEL_PORTALSESSION_STATE_Active);
    // Locking and unlocking share one payload with just the room in it; the action name alone
    // tells which of the two is meant.
    auto lock = [&](bool locked) {
        ZelPortalSessionLockPayload p{};
        ZelPortalEntityConstruct(&p.room, "r1", ZEL_PORTALENTITY_TYPE_Room, "300", "Annex", ZelAllocatorGetDefault());
        const ZelInt result = ZelPortalSessionDoSoapRequest_(&s_, &p, locked ? "lockRoom" : "unlockRoom");
        ZelPortalEntityDestruct(&p.room);
        Peer().Record();
        return result;
    };
    auto join = [&](const char *pin) {
        const ZelInt result = ZelPortalSessionDoJoinConference_(&s_, "r1", pin);
        Peer().Record();
        // A successful join leaves the session InConference. Going back to Active after each one
        // lets every join here start from the same state, whatever the previous one did.
        ZelPortalSessionSetStateDirect_(s_, ZEL_PORTALSESSION_STATE_Active);
        return result;
    };
    EXPECT_EQ(lock(true), 200);
    EXPECT_EQ(join(nullptr), 1017);
    EXPECT_EQ(lock(false), 200);
    // The same payload serves to set the PIN and to remove it, so its two strings are destructed
    // after both requests and not in between.
    ZelPortalSessionRoomPinPayload pin{};
    ZelStringConstructCStr(&pin.roomId, "r1", ZelAllocatorGetDefault());
    ZelStringConstructCStr(&pin.pin, "4321", ZelAllocatorGetDefault());
    EXPECT_EQ(ZelPortalSessionDoSoapRequest_(&s_, &pin, "createRoomPIN"), 200);
    Peer().Record();
    EXPECT_EQ(join("1111"), 1016);
    EXPECT_EQ(join("4321"), 200);
    EXPECT_EQ(ZelPortalSessionDoSoapRequest_(&s_, &pin, "removeRoomPIN"), 200);
    Peer().Record();
    EXPECT_EQ(join(nullptr), 200);
    ZelStringDestruct(&pin.pin);
    ZelStringDestruct(&pin.roomId);

    // The bind check: "not bound" twice (each retry re-arms the timer), then the token of the
    // third request.
    ZelPortalSessionSetLogInResultCallback(&s_, [](ZelPortalSession *, ZelInt result, void *d) {
        static_cast<PortalRequests *>(d)->calls_.Add("logIn", result);
    });
    ZelPortalSessionSetStateDirect_(s_, ZEL_PORTALSESSION_STATE_Connected);
    s_->logInPending = true;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ZelPortalSessionRunBindCheck_(s_);
        EXPECT_EQ(RecordedHeader(Peer().Record(), "SOAPAction"), "generateAuthToken");
        // The first two answers arm the timer again; the third brings the token and ends the
        // check, so the timer is at rest.
        EXPECT_EQ(ZelTimerPending(&s_->bindCheckTimer) != 0, i < 2);
    }
    EXPECT_EQ(State(), ZEL_PORTALSESSION_STATE_Active);
    EXPECT_EQ(calls_.Get(), (std::vector<std::pair<std::string, ZelInt>>{{"logIn", 200}}));
    ZelString token;
    ZelStringConstructDefault(&token, ZelAllocatorGetDefault());
    ASSERT_TRUE(ZelPortalSessionCopyAuthToken_(&s_, &token));
    // The number in the token is that of the request that obtained it, so it confirms that the
    // refused two were counted by the portal and that the third one's token was kept.
    EXPECT_EQ(Str(&token), "token-3");
    ZelStringDestruct(&token);
}

TEST_F(PortalRequests, EntryPointsWhileInactiveAndTheirArguments)
{
    Build(0, "endpointId:ep1", nullptr, 1);
    ZelPortalSessionSetHasValidInterface_(&s_, true);
    // Connecting stands for a session that has lost its portal: each command tried next is refused
    // at once, with false or, for muting, with 1011.
    ZelPortalSessionSetStateDirect_(s_, ZEL_PORTALSESSION_STATE_Connecting);
    ZelLogCapture log;
    EXPECT_EQ(ZelPortalSessionMuteAudio(&s_, "c", "p", nullptr), 1011);
    EXPECT_FALSE(ZelPortalSessionAcceptCall(&s_));
    EXPECT_TRUE(0 != log.Count("PortalSession rejected call accept command as we have lost connectivity to the backend"));
    EXPECT_FALSE(ZelPortalSessionLeave(&s_));
    EXPECT_TRUE(0 != log.Count("PortalSession rejected leave command as we have lost connectivity to the backend"));
    ZelPortalEntity e;
    ASSERT_NE(ZelPortalEntityConstruct(&e, "x", ZEL_PORTALENTITY_TYPE_Member, "", "", ZelAllocatorGetDefault()), nullptr);
    EXPECT_FALSE(ZelPortalSessionAddToMyContacts(&s_, &e, nullptr));

    // The log-in posts the user name up to its last "@" (the log-in command is taken while
    // inactive); the request table only records what it got.
    ZelPortalSessionRequests r = {};
    // Takes the place of the real log-in in the request table, so nothing is sent. It copies out
    // what the entry point stored and counts last, after the entry is written.
    r.logIn = [](ZelPortalSession *s, ZelString *, void *d) {
        ZelString host, user;
        ZelInt port = 0;
        ZelStringConstructDefault(&host, ZelAllocatorGetDefault());
        ZelStringConstructDefault(&user, ZelAllocatorGetDefault());
        ZelPortalSessionCopyLogIn(s, &host, &port, &user);
        static_cast<PortalRequests *>(d)->calls_.Add(Str(&user), port);
        static_cast<PortalRequests *>(d)->posted_.Add();
        ZelStringDestruct(&host);
        ZelStringDestruct(&user);
        return 200;
    };
    r.data = this;
    ZelPortalSessionSetRequests_(&s_, &r);
    // Just the part after the last "@" is cut, so "a@b@c" is stored as "a@b", and a name without
    // one stays whole. The two ports differ so that the entries show which log-in each belongs to.
    ASSERT_TRUE(ZelPortalSessionLogIn(&s_, "127.0.0.1", 8080, "a@b@c", "pw", nullptr, nullptr));
    ASSERT_TRUE(ZelPortalSessionLogIn(&s_, "127.0.0.1", 8081, "plain", "pw", nullptr, nullptr));
    ASSERT_TRUE(posted_.WaitFor(2));
    EXPECT_EQ(calls_.Get(), (std::vector<std::pair<std::string, ZelInt>>{{"a@b", 8080}, {"plain", 8081}}));

    // A gateway session answers an entity lookup at once and never calls back; its account is none.
    ZelPortalSessionRelease(&s_);
    Build(1, "endpointId:ep1", nullptr, 1);
    ZelPortalSessionSetStateDirect_(s_, ZEL_PORTALSESSION_STATE_Active);
    // True here says that the call was accepted, not that an answer will follow: the callback
    // fails the test if it is ever called.
    EXPECT_TRUE(ZelPortalSessionGetEntity(&s_, &e, [](ZelPortalSession *, ZelPortalEntity *, ZelInt, void *) { FAIL(); }));
    EXPECT_EQ(ZelPortalSessionGetMyEntity(&s_, &e), nullptr);
    EntityList list;
    ZelInt total = 0;
    // The answer 1 comes without any request; one sent to port 1 would have given 1002.
    EXPECT_EQ(ZelPortalSessionDoSearchMyContacts_(&s_, "q", 0, 0, 10, &list.v, &total), 1);
    ZelPortalEntityDestruct(&e);
}

} // namespace portalrequests

namespace portalrequests {

// Takes the next message the manager reports. If none comes in time the result is an empty string,
// which fails the caller's searches for expected text; a check that something is absent therefore
// needs one for expected text beside it.
std::string Message(zeltest::PeerProcess &peer) { return peer.ReadUntil("{\"event\": \"message\"", kPeerPatience).value_or(""); }
// Waits until the manager reports the order as done, so a test that goes on knows that the command
// has been carried out and not merely written to the process.
void Control(zeltest::PeerProcess &peer, const std::string &json)
{
    ASSERT_TRUE(peer.Write(json + "\n"));
    ASSERT_TRUE(peer.ReadUntil("{\"event\": \"done\"", kPeerPatience).has_value()) << json;
}
std::string Base64(const std::string &text)
{
    static const char *k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 3) {
        // Packs up to three bytes into 24 bits and writes them as four groups of six, with "=" for
        // a group without input: "M" gives "TQ==". The casts to unsigned char keep a byte of 0x80
        // or more from being sign-extended into its neighbours' bits.
        const unsigned n = (static_cast<unsigned char>(text[i]) << 16) |
                           (i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) << 8 : 0) |
                           (i + 2 < text.size() ? static_cast<unsigned char>(text[i + 2]) : 0);
        out += k[(n >> 18) & 63];
        out += k[(n >> 12) & 63];
        out += i + 1 < text.size() ? k[(n >> 6) & 63] : '=';
        out += i + 2 < text.size() ? k[n & 63] : '=';
    }
    return out;
}

// The conference manager's requests through a real endpoint client: the endpoint client's
// threads call back while the test's thread uses the entry points.
class ThreadsPortalAppMsg : public PortalRequests {};

TEST_F(ThreadsPortalAppMsg, BindUserAnswerAcceptAndLeaveReachTheManager)
{
    zeltest::VirtualClock clock; // the endpoint client's and the bind check's timers stand still
    zeltest::PeerProcess manager(ZEL_PORTAL_MANAGER, {}, kPeerPatience);
    ZEL_REQUIRE_PEER(manager.ready(), "/usr/bin/python3 (Debian package python3)");
    const std::string tm = "TesmoManager@127.0.0.1:" + std::to_string(manager.port());
    // The portal's port is 1, as this test talks to the conference manager alone. The address with
    // an id before the "@" is what the endpoint client connects to.
    Build(0, nullptr, tm.c_str(), 1);
    // The slots and the request table are filled before the endpoint client's threads run (the
    // reset only records that it ran).
    ZelPortalSessionSetMediaControlCallback(&s_, [](ZelPortalSession *, ZelInt c, ZelInt t, void *d) {
        static_cast<PortalRequests *>(d)->calls_.Add("media " + std::to_string(c), t);
        static_cast<PortalRequests *>(d)->posted_.Add();
    });
    ZelPortalSessionSetLoggedOutCallback(&s_, [](ZelPortalSession *, ZelInt reason, void *d) {
        static_cast<PortalRequests *>(d)->calls_.Add("loggedOut", reason);
    });
    ZelPortalSessionSetJoinCallback(&s_, [](ZelPortalSession *, const ZelUri *conference, ZelPortalSessionJoinEventPayload *join,
                                            const ZelUri *participant, const ZelString *name, ZelBool secure, void *d) -> ZelBool {
        auto *t = static_cast<PortalRequests *>(d);
        t->calls_.Add("join " + Str(&join->conferenceId) + " " + Str(name) + " " + Str(&conference->text) + " " +
                          Str(&participant->text),
                      secure);
        t->posted_.Add();
        return true;
    });
    ZelPortalSessionRequests r = {};
    r.reset = [](ZelPortalSession *, void *d) {
        static_cast<PortalRequests *>(d)->calls_.Add("reset", 0);
        static_cast<PortalRequests *>(d)->posted_.Add();
        return 200;
    };
    r.data = this;
    ZelPortalSessionSetRequests_(&s_, &r);
    ZelPortalSessionSetHasValidInterface_(&s_, true);
    ZelPortalSessionSetStateDirect_(s_, ZEL_PORTALSESSION_STATE_Connecting);
    ASSERT_EQ(ZelPortalSessionRestartEpClient(&s_), 200);
    ZelCsEpClient *client = ZelPortalSessionGetEpClient_(&s_);
    ASSERT_NE(client, nullptr);
    // The manager's messages are read in the order they arrive and each just once, so the greeting
    // has to be consumed here or later reads would be one message behind.
    EXPECT_NE(Message(manager).find("\"type\": \"ConnCheck\""), std::string::npos);
    EXPECT_NE(Message(manager).find("\"type\": \"Join\""), std::string::npos);
    const auto waitState = [client](ZelCsEpClientState wanted) {
        return zeltest::WaitUntil([&] {
            // Starts with a value that is none of the states waited for, so a status that was not
            // filled in cannot pass for the wanted state.
            ZelCsEpClientState state = -1;
            ZelCsEpClientGetStatus(client, &state);
            return state == wanted;
        });
    };
    ASSERT_TRUE(waitState(ZELCSEPCLIENT_State_WaitStartUpdating));
    Control(manager, R"({"op": "send", "command": "StartUpdates"})");
    ASSERT_TRUE(waitState(ZELCSEPCLIENT_State_Running));
    (void)Message(manager);
    ZelPortalSessionSetStateDirect_(s_, ZEL_PORTALSESSION_STATE_Active);

    // Before any ring an accepted call tells no last ring.
    ASSERT_TRUE(ZelPortalSessionAcceptCall(&s_));
    const std::string before = Message(manager);
    EXPECT_NE(before.find("\"type\": \"EndpointChanged\""), std::string::npos) << before;
    EXPECT_EQ(before.find("LastRing"), std::string::npos) << before;

    // A BindUser with a challenge: the reply carries the response, the bind check is due.
    ZelMutexLock(&s_->stateMutex);
    ZelStringAssignCStr(&s_->pak, "p-secret");
    ZelMutexUnlock(&s_->stateMutex);
    const std::string bind = kKalpRoot + "<Request><RequestID>12</RequestID><BindUser><Username>abc</Username>"
                                         "<Challenge>chal-0123</Challenge></BindUser></Request></Root>";
    // The raw string ends inside an open JSON string, and the encoded message and the closing
    // quote are added to it. Base64 text has no character that JSON would need escaped.
    Control(manager, R"({"op": "send", "command": "AppMsg", "fields": [["AppMsg", ")" + Base64(bind) + "\"]]}");
    // The whole reply is compared, not parts of it: it repeats the request's id 12, has an empty
    // reason and carries the response to the challenge. Any change to the writer's order or
    // spacing shows up here.
    const std::string reply = kKalpRoot + "<Response><RequestID>12</RequestID><ResponseCode>OK</ResponseCode><ReasonCode>"
                                          "</ReasonCode><BindUser><ChallengeResponse>" + Expected("p-secret", "chal-0123") +
                              "</ChallengeResponse></BindUser></Response></Root>";
    const std::string event = Message(manager);
    EXPECT_NE(event.find("\"AppEventMsg\": \"" + Base64(reply) + "\""), std::string::npos) << event;
    EXPECT_TRUE(ZelTimerPending(&s_->bindCheckTimer));

    // A MediaControl is answered with an empty application event.
    const std::string mute = kKalpRoot + "<Request><RequestID>13</RequestID><MediaControl><Command>Mute</Command>"
                                         "<MediaChannel><MediaType>Audio</MediaType><MediaSource>Microphone</MediaSource>"
                                         "</MediaChannel></MediaControl></Request></Root>";
    Control(manager, R"({"op": "send", "command": "AppMsg", "fields": [["AppMsg", ")" + Base64(mute) + "\"]]}");
    const std::string empty = Message(manager);
    EXPECT_NE(empty.find("\"type\": \"AppEvent\""), std::string::npos) << empty;
    // A reply document would start with the root tag. Its first 8 Base64 characters stand for
    // exactly its first 6 bytes, "<Root ", and do not depend on what follows, so finding none of
    // them shows that the event carries no such document.
    EXPECT_EQ(empty.find(Base64(kKalpRoot).substr(0, 8)), std::string::npos) << empty;
    ASSERT_TRUE(posted_.WaitFor(1));
    EXPECT_EQ(calls_.Get(), (std::vector<std::pair<std::string, ZelInt>>{{"media 1", 1}}));

    // After a ring the accepted call tells last ring 1.
    Control(manager, R"({"op": "send", "command": "StartRing", "fields": [["Source", "call: Alice"], ["Duration", "30"]]})");
    // The response is taken before the call is accepted, so the client has handled the ring by
    // then, and the next message read is the one the accept sends.
    EXPECT_NE(Message(manager).find("\"kind\": \"Response\""), std::string::npos);
    ASSERT_TRUE(ZelPortalSessionAcceptCall(&s_));
    const std::string accepted = Message(manager);
    EXPECT_NE(accepted.find("<LastRing>"), std::string::npos) << accepted;

    // Leaving tells the manager and moves the session to Active.
    ZelPortalSessionSetStateDirect_(s_, ZEL_PORTALSESSION_STATE_InConference);
    ASSERT_TRUE(ZelPortalSessionLeave(&s_));
    const std::string left = Message(manager);
    EXPECT_NE(left.find("\"type\": \"EndpointChanged\""), std::string::npos) << left;
    // The ring from before is not told again when leaving: that message has no LastRing, although
    // a call had rung in the meantime.
    EXPECT_EQ(left.find("LastRing"), std::string::npos) << left;
    EXPECT_EQ(State(), ZEL_PORTALSESSION_STATE_Active);

    // An UnbindUser while Active: the logged-out slot hears 0 and a reset is queued; the reply
    // names UnbindUser.
    const std::string unbind = kKalpRoot + "<Request><RequestID>14</RequestID><UnbindUser></UnbindUser></Request></Root>";
    Control(manager, R"({"op": "send", "command": "AppMsg", "fields": [["AppMsg", ")" + Base64(unbind) + "\"]]}");
    const std::string unbound = kKalpRoot + "<Response><RequestID>14</RequestID><ResponseCode>OK</ResponseCode><ReasonCode>"
                                            "</ReasonCode><UnbindUser></UnbindUser></Response></Root>";
    const std::string answer = Message(manager);
    EXPECT_NE(answer.find("\"AppEventMsg\": \"" + Base64(unbound) + "\""), std::string::npos) << answer;
    // The second count comes from the reset, since the logged-out callback does not count. The
    // reset is recorded after "loggedOut", so both entries are there once this wait ends.
    ASSERT_TRUE(posted_.WaitFor(2));
    EXPECT_EQ(calls_.Get(), (std::vector<std::pair<std::string, ZelInt>>{{"media 1", 1}, {"loggedOut", 0}, {"reset", 0}}));
    // A join request reaches the join slot with the router's and the participant's URIs.
    Control(manager, R"({"op": "send", "command": "JoinConf", "fields": [["ConferenceId", "conf-1"], ["DisplayName", "Room"], )"
                     R"(["Resume", "false"], ["RouterId", "router-1"], ["RouterAddress", "mrsp:10.1.1.1:5070;transport=TCP"]]})");
    const std::string joined = Message(manager);
    EXPECT_NE(joined.find("\"kind\": \"Response\""), std::string::npos) << joined;
    EXPECT_EQ(joined.find("unknown"), std::string::npos) << joined;
    ASSERT_TRUE(posted_.WaitFor(3));
    // The entry joins the conference id, the display name and the two URIs in the order the slot
    // got them; the final 0 says that the join was not marked as secure.
    EXPECT_EQ(calls_.Get().back(),
              (std::pair<std::string, ZelInt>{"join conf-1 Room mrsp:10.1.1.1:5070;transport=TCP mrsp:participant-1;transport=TCP", 0}));
    // Released with its endpoint client running and the bind check pending.
    ZelPortalSessionRelease(&s_);
}

} // namespace portalrequests
