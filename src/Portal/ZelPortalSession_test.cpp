// The portal session record: the conference-manager address split, the endpoint identity, the
// state changes the listener hears of, and the command thread (posting rule, dispatch, stop).
// Threads wait on gates and counters only.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Os/ZelOs.h"
#include "Os/ZelTime.h"
#include "Portal/ZelPortalSession.h"
#include "Portal/ZelPortalSessionInterfaces.h"
#include "Portal/ZelPortalSessionModule.h"
#include "Portal/ZelPortalSessionWorker.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelNetworkInterfaceTest.h"
#include "common/ZelTestSync.h"

namespace portal_session_test {
namespace {

std::string Str(const ZelString *s) { return ZelStringCStr(s); }

// The machine's own monitor reports once after construction, on its own thread; tests that set
// the state or the interface flag themselves wait for that report first.
void CountReport(ZelPortalSession *, void *data) { static_cast<zeltest::Counter *>(data)->Add(); }
// A false answer from the setter means the first report is still to come, so the counter is waited
// on; a true answer skips the wait, as no further report may follow. The observer is not taken
// back here, so the callers keep the counter alive until they have released the session.
void WaitFirstReport(ZelPortalSession *s, zeltest::Counter *reports)
{
    if (!ZelPortalSessionSetInterfaceReportObserver_(s, &CountReport, reports)) {
        EXPECT_TRUE(reports->WaitFor(1));
    }
}

class PortalSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The interface modules and the OS layer come up before the portal module, and TearDown
        // takes the portal module down before the OS layer it was started on.
        zeltest::InitializeNetworkInterfaceModules();
        ASSERT_TRUE(ZelOsInitialize());
        ASSERT_TRUE(ZelPortalSessionInitialize());
    }
    void TearDown() override
    {
        ZelPortalSessionUninitialize();
        ZelOsUninitialize();
    }
};

TEST_F(PortalSession, ConferenceManagerAddressIsSplitAtTheFirstAt)
{
    // Only the first '@' splits: "a@b@c" gives the id "a" and the address "b@c". A null text is
    // accepted and leaves both parts empty, while an empty text is refused like any other text
    // without '@'. The "=TLS" ending sets the flag and also stays in the address.
    struct Case {
        const char *text;
        bool built;
        const char *id, *address;
        bool tls;
    } cases[] = {
        {"tm1@10.0.0.1:17992", true, "tm1", "10.0.0.1:17992", false},
        {"tm1@tm.example.net:17992=TLS", true, "tm1", "tm.example.net:17992=TLS", true},
        {"@10.0.0.1", true, "", "10.0.0.1", false},
        {"a@b@c", true, "a", "b@c", false},
        {nullptr, true, "", "", false},
        {"10.0.0.1:17992", false, nullptr, nullptr, false},
        {"", false, nullptr, nullptr, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text != nullptr ? c.text : "(none)");
        ZelLedgerAllocator ledger;
        ZelPortalSession s = reinterpret_cast<ZelPortalSession>(&ledger); // must be reset to null
        ZelPortalSession *r = ZelPortalSessionConstruct(&s, nullptr, nullptr, 1, c.text, "endpointId:E1", nullptr, ledger);
        if (!c.built) {
            EXPECT_EQ(r, nullptr);
            EXPECT_EQ(s, nullptr);
            EXPECT_EQ(ledger.allocations(), 0u) << "refused before anything is allocated";
            continue;
        }
        ASSERT_EQ(r, &s);
        EXPECT_EQ(Str(ZelPortalSessionGetTmId(&s)), c.id);
        EXPECT_EQ(Str(ZelPortalSessionGetTmAddress(&s)), c.address);
        EXPECT_EQ(ZelPortalSessionGetTmTls(&s) != 0, c.tls);
        EXPECT_EQ(ZelPortalSessionGetState(&s), ZEL_PORTALSESSION_STATE_Idle);
        ZelPortalSessionRelease(&s);
        EXPECT_EQ(s, nullptr);
    }
}

TEST_F(PortalSession, GatewayDetailsAreTakenByPrefix)
{
    // Fields are separated by '~' and recognised by a case-sensitive prefix; a field without a
    // known prefix is skipped. In "displayName:a~b~displayName:c" the "b" is such a field, not
    // part of the name, and the later displayName replaces the earlier one, which leaves "c".
    struct Case {
        const char *details;
        const char *id, *name, *ip, *model;
    } cases[] = {
        {"endpointId:E1~displayName:Room 4~sourceIp:10.1.2.3~endpointModel:H323", "E1", "Room 4", "10.1.2.3", "H323"},
        {"sourceIp:10.1.2.3~junk~endpointId:", "", "", "10.1.2.3", ""},
        {"displayName:a~b~displayName:c", "", "c", "", ""},
        {"", "", "", "", ""},
        {nullptr, "", "", "", ""},
        {"endpointid:lower", "", "", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.details != nullptr ? c.details : "(none)");
        ZelPortalSession s;
        ASSERT_NE(ZelPortalSessionConstruct(&s, nullptr, nullptr, 2, nullptr, c.details, nullptr, ZelAllocatorGetDefault()),
                  nullptr);
        EXPECT_EQ(Str(ZelPortalSessionGetEndpointId(&s)), c.id);
        EXPECT_EQ(Str(ZelPortalSessionGetDisplayName(&s)), c.name);
        EXPECT_EQ(Str(ZelPortalSessionGetSourceIp(&s)), c.ip);
        EXPECT_EQ(Str(ZelPortalSessionGetEndpointModel(&s)), c.model);
        ZelPortalSessionRelease(&s);
    }
}

// A portal user gets the machine's id: the first hardware address, then the construction's time.
TEST_F(PortalSession, PortalUserGetsTheIdOfTheFirstHardwareAddressAndTheClock)
{
    ZelAllocator *heap = ZelAllocatorGetDefault();
    ZelVector_ZelNetworkInterface list;
    ZelVector_ZelNetworkInterfaceConstruct(&list, heap);
    ASSERT_TRUE(ZelNetworkInterfaceBuildVector(&list, heap));
    ZelString expected;
    ZelStringConstructDefault(&expected, heap);
    // The id is generated for the time 0 just to learn its first part. What is kept runs up to and
    // including the first '-', because the clock after it differs from one construction to the
    // next.
    ASSERT_TRUE(ZelPortalSessionGenerateEndpointId_(&list, 0, &expected));
    ZelVector_ZelNetworkInterfaceDestruct(&list);
    const std::string prefix = Str(&expected).substr(0, Str(&expected).find('-') + 1);
    ZelStringDestruct(&expected);

    // The id holds the clock in whole microseconds, so the lower bound is cut the same way. If the
    // clock stood at 1234567 for both readings, the id would carry 1234000 and fail against an
    // uncut bound. The upper bound needs no cut, since cutting only makes the id's value smaller.
    const unsigned long long before = (unsigned long long)(ZelTimeGetCurrentWallTime() / 1000) * 1000;
    ZelPortalSession s;
    // Mode 0 is the portal user: the endpointId in the details is ignored here, whereas modes 1
    // and 2 in the other tests take it from there.
    ASSERT_NE(ZelPortalSessionConstruct(&s, nullptr, nullptr, 0, "tm@1.2.3.4", "endpointId:ignored", nullptr, heap),
              nullptr);
    const unsigned long long after = (unsigned long long)ZelTimeGetCurrentWallTime();
    const std::string id = Str(ZelPortalSessionGetEndpointId(&s));
    ZelPortalSessionRelease(&s);
    ASSERT_EQ(id.compare(0, prefix.size(), prefix), 0) << id;
    const std::string clock = id.substr(prefix.size());
    ASSERT_FALSE(clock.empty());
    EXPECT_EQ(clock.find_first_not_of("0123456789ABCDEF"), std::string::npos) << "upper-case hexadecimal: " << clock;
    const unsigned long long ns = std::stoull(clock, nullptr, 16);
    EXPECT_GE(ns, before);
    EXPECT_LE(ns, after);
    EXPECT_EQ(ns % 1000, 0u) << "microsecond resolution";
}

TEST_F(PortalSession, RefusedAllocationsLeaveNothing)
{
    // Both modes are tried because they get their identity in different ways: mode 0 generates the
    // endpoint id from the machine, mode 1 reads the details. The texts fill each field, so that
    // the refusals also reach the strings that other cases leave empty.
    for (int gatewayMode : {0, 1}) {
        SCOPED_TRACE(gatewayMode);
        ZelTransportAddress address;
        ASSERT_NE(ZelTransportAddressConstruct(&address, nullptr), nullptr);
        const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
            ZelPortalSession s = nullptr;
            if (ZelPortalSessionConstruct(&s, nullptr, &address, gatewayMode, "tm1@10.0.0.1=TLS",
                                          "endpointId:E1~displayName:D~sourceIp:S~endpointModel:M", nullptr, ledger) ==
                nullptr) {
                // A failed construction leaves a null handle and nothing to release, so the round
                // ends here; only a finished session is released.
                EXPECT_EQ(s, nullptr);
                return;
            }
            ZelPortalSessionRelease(&s);
        });
        EXPECT_GT(rounds, 1u);
        // The address is still the test's own after the rounds: one address serves each
        // construction of the mode and is destroyed once, here.
        ZelTransportAddressDestruct(&address);
    }
}

// Needs no lock or counter, because the test reads it straight after the update on the same
// thread: the listener has to be called before the update returns.
struct Heard {
    std::vector<int> causes;
};
void OnConnectionStatus(ZelPortalSession *, ZelInt cause, void *data) { static_cast<Heard *>(data)->causes.push_back(cause); }

TEST_F(PortalSession, ListenerHearsOnlyChangesOfTheConnectionGroup)
{
    Heard heard;
    ZelPortalSession s;
    ASSERT_NE(ZelPortalSessionConstruct(&s, nullptr, nullptr, 1, nullptr, "", &heard, ZelAllocatorGetDefault()), nullptr);
    zeltest::Counter reports;
    WaitFirstReport(&s, &reports);
    // The machine's first report may have moved the state, so Idle is set over it. The listener is
    // installed only afterwards, which keeps anything that report caused out of the list.
    ZelPortalSessionSetStateDirect_(s, ZEL_PORTALSESSION_STATE_Idle);
    ZelPortalSessionSetConnectionStatusCallback(&s, &OnConnectionStatus);
    // The steps form one chain, each starting where the last one ended. From Idle, Connecting and
    // Connected stay in the inactive group and are silent, and Active leaves it and is heard with
    // cause 0. Later 7 counts as outside the group, so WaitJoinResponse to 7 is silent and 7 to
    // Connecting is heard with cause 3. The cause 9 marks steps where no cause may arrive.
    struct Step {
        ZelInt to, cause;
        bool heard;
    } steps[] = {
        {ZEL_PORTALSESSION_STATE_Connecting, 9, false},  {ZEL_PORTALSESSION_STATE_Connected, 9, false},
        {ZEL_PORTALSESSION_STATE_Active, 0, true},       {ZEL_PORTALSESSION_STATE_InConference, 9, false},
        {ZEL_PORTALSESSION_STATE_Idle, 6, true},         {ZEL_PORTALSESSION_STATE_Paused, 4, true},
        {ZEL_PORTALSESSION_STATE_WaitJoinResponse, 9, false}, {7, 9, false},
        {ZEL_PORTALSESSION_STATE_Connecting, 3, true},
    };
    ZelInt from = ZEL_PORTALSESSION_STATE_Idle;
    for (const Step &st : steps) {
        SCOPED_TRACE(std::to_string(from) + " -> " + std::to_string(st.to));
        ZelLogCapture log("all");
        heard.causes.clear();
        ZelPortalSessionUpdateState(s, st.to, st.cause);
        EXPECT_EQ(ZelPortalSessionGetState(&s), st.to);
        // The record is expected for silent steps as well, and with numbers in place of names: the
        // first step writes "from 0 to 2".
        EXPECT_EQ(log.Count("Portal Session state changing from " + std::to_string(from) + " to " + std::to_string(st.to)), 1u);
        EXPECT_EQ(heard.causes, st.heard ? std::vector<int>{st.cause} : std::vector<int>{});
        EXPECT_EQ(ZelPortalSessionGetRefCount_(s), 1) << "references taken around the call are given back";
        from = st.to;
    }
    EXPECT_STREQ(ZelPortalSessionStateGetName(7), "ZEL_PORTALSESSION_STATE_Undefined");
    ZelPortalSessionRelease(&s);
}

// ---- the command thread ------------------------------------------------------------------

struct Calls {
    // Guards the two lists below, which the command thread fills while the test thread may read
    // them.
    std::mutex mutex;
    std::vector<std::string> requests; // what the session asked of the portal, in order
    std::vector<std::string> results;  // callbacks, "name code"
    zeltest::Gate release;             // a request named "hold" waits on it
    zeltest::Counter holding;
    zeltest::Counter answered;
    // The answer that the request functions for log-in, rooms and plain operations give; the
    // search function answers 200 whatever stands here.
    ZelInt code = 200;
    void Request(const std::string &r)
    {
        std::lock_guard<std::mutex> lock(mutex);
        requests.push_back(r);
    }
    void Result(const std::string &r)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            results.push_back(r);
        }
        // Counted after the entry is stored and the lock is given back, so a test woken by the
        // counter finds its result in the list and can take the mutex at once.
        answered.Add();
    }
};

// Stands in for the portal on plain operations: it notes the operation's name and returns the
// code, which the tests then expect to see in the command's callback.
ZelInt Soap(ZelPortalSession *, void *, const char *operation, void *data)
{
    auto *c = static_cast<Calls *>(data);
    c->Request(operation);
    return c->code;
}
// Serves two command types, told apart by the failure string: the log-in passes one, the internal
// log-in passes null. Host, port and user are read back from the session, not from the command. It
// counts an answer itself, since the tests post the log-in without a callback and would otherwise
// have nothing to wait for.
ZelInt LogIn(ZelPortalSession *s, ZelString *failure, void *data)
{
    auto *c = static_cast<Calls *>(data);
    ZelString host, user;
    ZelStringConstructDefault(&host, ZelAllocatorGetDefault());
    ZelStringConstructDefault(&user, ZelAllocatorGetDefault());
    ZelInt port = 0;
    EXPECT_TRUE(ZelPortalSessionCopyLogIn(s, &host, &port, &user));
    c->Request(std::string(failure != nullptr ? "logIn " : "logInInternal ") + ZelStringCStr(&host) + ":" +
               std::to_string(port) + " " + ZelStringCStr(&user));
    ZelStringDestruct(&host);
    ZelStringDestruct(&user);
    c->answered.Add();
    return c->code;
}
ZelInt GetRooms(ZelPortalSession *, ZelPortalSessionRoomsPayload *, const char *operation, void *data)
{
    auto *c = static_cast<Calls *>(data);
    c->Request(operation);
    return c->code;
}
// Lets a test keep the command thread busy at a known point. The counter is raised before the wait
// on the gate, so once it reads 1 the thread has taken the command off the queue and stays inside
// it until the gate opens. Other queries return at once.
ZelInt Hold(ZelPortalSession *, ZelBool, ZelPortalSessionSearchPayload *q, void *data)
{
    auto *c = static_cast<Calls *>(data);
    c->Request("search " + Str(&q->query));
    if (Str(&q->query) == "hold") {
        c->holding.Add();
        EXPECT_TRUE(c->release.Wait());
    }
    return 200;
}

void OnResult(ZelPortalSession *, ZelInt result, void *data) { static_cast<Calls *>(data)->Result("result " + std::to_string(result)); }
void OnEntity(ZelPortalSession *, ZelPortalEntity *, ZelInt result, void *data)
{
    static_cast<Calls *>(data)->Result("entity " + std::to_string(result));
}
void OnRooms(ZelPortalSession *, ZelPortalEntity *, ZelVector_ZelPortalEntity *list, ZelInt code, void *data)
{
    // Records whether a list came at all, because a failed lookup is told by a null list as well
    // as by its code.
    static_cast<Calls *>(data)->Result(std::string(list != nullptr ? "rooms " : "no rooms ") + std::to_string(code));
}
void OnSearch(ZelPortalSession *, ZelString *query, ZelInt, ZelInt, ZelInt, ZelVector_ZelPortalEntity *, ZelInt,
              ZelInt result, void *data)
{
    static_cast<Calls *>(data)->Result("search " + Str(query) + " " + std::to_string(result));
}
void OnPayload(ZelPortalSession *, void *, ZelInt result, void *data)
{
    static_cast<Calls *>(data)->Result("payload " + std::to_string(result));
}

// Gives each test an idle session with a valid interface and request functions that record into
// the calls, whatever interfaces the machine has. Commands then run on the session's own thread,
// so results have to be waited for on the counters.
class ThreadsPortalSession : public PortalSession {
protected:
    void SetUp() override
    {
        PortalSession::SetUp();
        ASSERT_NE(ZelPortalSessionConstruct(&s_, nullptr, nullptr, 1, nullptr, "endpointId:E1", &calls_,
                                            ZelAllocatorGetDefault()),
                  nullptr);
        // Zeroed first, so that requests without a function here are null and not left over from
        // the stack.
        ZelPortalSessionRequests r = {};
        r.logIn = &LogIn;
        r.getRooms = &GetRooms;
        r.search = &Hold;
        r.soapRequest = &Soap;
        r.data = &calls_;
        ZelPortalSessionSetRequests_(&s_, &r);
        // The order matters: a first report arriving after the next two lines would overwrite the
        // state and the interface flag they set.
        WaitFirstReport(&s_, &reports_);
        ZelPortalSessionSetStateDirect_(s_, ZEL_PORTALSESSION_STATE_Idle);
        ZelPortalSessionSetHasValidInterface_(&s_, true);
    }
    void TearDown() override
    {
        // Releasing joins the command thread, so it comes before the modules go down and before
        // the calls and counters it writes to are destroyed. A test may have released the session
        // already; the handle is then null.
        ZelPortalSessionRelease(&s_);
        PortalSession::TearDown();
    }
    ZelPortalSessionCommand *Make(ZelInt type) { return ZelPortalSessionCommandCreate_(type, ZelAllocatorGetDefault()); }
    // Settles ownership for the tests: an accepted command belongs to the session, a refused one
    // stays with the caller and is destroyed here. The command must not be touched after this in
    // either case.
    bool Post(ZelPortalSessionCommand *c)
    {
        if (PostPortalCmd_(s_, c)) return true;
        ZelPortalSessionCommandDestroy_(c);
        return false;
    }
    ZelPortalSessionCommand *Search(const char *query)
    {
        ZelPortalSessionCommand *c = Make(ZEL_PORTALSESSION_COMMANDTYPE_Search);
        ZelStringAssignCStr(&c->payload.search.query, query);
        c->payload.search.callback = &OnSearch;
        return c;
    }
    zeltest::Counter reports_;
    ZelPortalSession s_ = nullptr;
    Calls calls_;
};

TEST_F(ThreadsPortalSession, CommandsRunInOrderWithTheirOperationsAndCallbacks)
{
    ZelPortalSessionCommand *c = Make(ZEL_PORTALSESSION_COMMANDTYPE_MyContacts); // no callback: nothing sent
    c->payload.myContacts.add = true;
    ASSERT_TRUE(Post(c));
    struct Row {
        ZelInt type;
        const char *operation;
    } rows[] = {
        {ZEL_PORTALSESSION_COMMANDTYPE_MuteAudio, "muteAudio"},        {ZEL_PORTALSESSION_COMMANDTYPE_StartVideo, "startVideo"},
        {ZEL_PORTALSESSION_COMMANDTYPE_StopVideo, "stopVideo"},        {ZEL_PORTALSESSION_COMMANDTYPE_UnmuteAudio, "unmuteAudio"},
        {ZEL_PORTALSESSION_COMMANDTYPE_MuteVideoServerAll, "muteVideoServerAll"},
    };
    for (const Row &row : rows) {
        c = Make(row.type);
        // The callback sits in a different payload member for the server-wide mute than for the
        // four participant commands, so the type decides where it is stored.
        if (row.type == ZEL_PORTALSESSION_COMMANDTYPE_MuteVideoServerAll) c->payload.serverMute.callback = &OnPayload;
        else c->payload.participantMedia.callback = &OnPayload;
        ASSERT_TRUE(Post(c));
    }
    c = Make(ZEL_PORTALSESSION_COMMANDTYPE_MyContacts);
    c->payload.myContacts.callback = &OnEntity;
    ASSERT_TRUE(Post(c));
    c = Make(ZEL_PORTALSESSION_COMMANDTYPE_RemoveModeratorUrl);
    c->payload.room.callback = &OnResult;
    ASSERT_TRUE(Post(c));
    c = Make(ZEL_PORTALSESSION_COMMANDTYPE_GetRooms);
    c->payload.rooms.callback = &OnRooms;
    ASSERT_TRUE(Post(c));
    // Eight answers are due: five from the rows and one each from the contacts, moderator and
    // rooms commands. The first command has no callback and adds none.
    ASSERT_TRUE(calls_.answered.WaitFor(8));
    // Written without a lock, which works because the eighth answer has come and no command is
    // left to read the code; the next post is made only after the change.
    calls_.code = 1009; // a failed room lookup is told as 1004 without a list
    c = Make(ZEL_PORTALSESSION_COMMANDTYPE_GetRooms);
    c->payload.rooms.callback = &OnRooms;
    ASSERT_TRUE(Post(c));
    ASSERT_TRUE(calls_.answered.WaitFor(9));
    std::lock_guard<std::mutex> lock(calls_.mutex);
    // Nine names for ten posted commands: the contacts command without a callback is missing. The
    // list's order is the posting order, as one thread runs them all.
    EXPECT_EQ(calls_.requests, (std::vector<std::string>{"muteAudio", "startVideo", "stopVideo", "unmuteAudio",
                                                         "muteVideoServerAll", "removeFromMyContacts",
                                                         "removeModeratorURL", "searchByEntityID", "searchByEntityID"}));
    EXPECT_EQ(calls_.results, (std::vector<std::string>{"payload 200", "payload 200", "payload 200", "payload 200",
                                                        "payload 200", "entity 200", "result 200", "rooms 200",
                                                        "no rooms 1004"}));
}

TEST_F(ThreadsPortalSession, InactiveSessionTakesOnlyTheLogIn)
{
    struct Case {
        ZelInt state;
        bool validInterface;
        bool others;
    } cases[] = {
        {ZEL_PORTALSESSION_STATE_Connected, true, false},
        {ZEL_PORTALSESSION_STATE_Connecting, true, false},
        {ZEL_PORTALSESSION_STATE_Idle, false, false},
        {ZEL_PORTALSESSION_STATE_Idle, true, true},
        {ZEL_PORTALSESSION_STATE_InConference, true, true},
    };
    // The number of answers due so far. A log-in adds one, and an accepted internal log-in adds
    // two, from the request function and from the callback. Over the five cases the count goes 1,
    // 2, 3, then 4 and 6, then 7 and 9.
    int answered = 0;
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(ZelPortalSessionStateGetName(k.state)) + (k.validInterface ? "" : " without interface"));
        ZelPortalSessionSetStateDirect_(s_, k.state);
        ZelPortalSessionSetHasValidInterface_(&s_, k.validInterface);
        EXPECT_EQ(IsConnectionStatusActive(s_) != 0, k.others);
        ZelLogCapture log("all");
        // The log-in is posted first in each case because it is taken in any of these states and
        // leaves host, port and user in the session. The internal log-in carries none of these and
        // yet reports the same ones at the end.
        ZelPortalSessionCommand *c = Make(ZEL_PORTALSESSION_COMMANDTYPE_LogIn);
        ZelStringAssignCStr(&c->payload.logIn.portalHost, "portal.test");
        c->payload.logIn.portalPort = 8443;
        ZelStringAssignCStr(&c->payload.logIn.userName, "ann");
        ZelStringAssignCStr(&c->payload.logIn.password, "secret");
        ASSERT_TRUE(Post(c));
        ASSERT_TRUE(calls_.answered.WaitFor(++answered));
        c = Make(ZEL_PORTALSESSION_COMMANDTYPE_LogInInternal);
        c->payload.result.callback = &OnResult;
        // The second command shows the rule for ordinary types: it is refused in the first three
        // cases and taken in the last two. A refusal is logged with its type, 4.
        EXPECT_EQ(Post(c), k.others);
        if (k.others) {
            ASSERT_TRUE(calls_.answered.WaitFor(answered += 2));
        }
        EXPECT_EQ(log.Count("Commandtype 4 failed as we are in an inactive state. "), k.others ? 0u : 1u);
    }
    std::lock_guard<std::mutex> lock(calls_.mutex);
    EXPECT_EQ(calls_.requests.front(), "logIn portal.test:8443 ann");
    EXPECT_EQ(calls_.requests.back(), "logInInternal portal.test:8443 ann");
}

TEST_F(ThreadsPortalSession, ThirtyThirdPostWaitsAndStopDropsWhatWaits)
{
    ASSERT_TRUE(Post(Search("hold")));
    // Without this wait "hold" might still be in the queue and take up one of the 32 places, and
    // the loop's last post would then block.
    ASSERT_TRUE(calls_.holding.WaitFor(1));
    for (int i = 0; i < ZEL_PORTALSESSION_QUEUE_CAPACITY; ++i) ASSERT_TRUE(Post(Search(std::to_string(i).c_str())));
    std::atomic<bool> posted{false};
    std::atomic<bool> accepted{false};
    // Posted from a thread of its own, since the post waits on a full queue and the test thread is
    // needed for the stop that ends the wait.
    std::thread poster([&] {
        accepted = Post(Search("33rd"));
        posted = true;
    });
    // The 33rd post cannot return while the thread holds "hold" and 32 wait; the stop (whether
    // it comes before or after the poster blocks) refuses it.
    EXPECT_FALSE(posted.load());
    // The stop comes before the gate opens. Were the gate opened first, the command thread would
    // go on to run the waiting searches, and the poster would get its place.
    ZelPortalSessionStop(&s_);
    poster.join();
    EXPECT_FALSE(accepted.load()) << "a stopped queue refuses";
    EXPECT_EQ(ZelPortalSessionGetState(&s_), 7);
    // The gate has to open before the release, because the release joins a thread that is still
    // waiting on it.
    calls_.release.Open();
    ZelPortalSessionRelease(&s_); // joins the command thread
    std::lock_guard<std::mutex> lock(calls_.mutex);
    EXPECT_EQ(calls_.requests, std::vector<std::string>{"search hold"}) << "none of the waiting commands ran";
    // The stop does not cut short the command that was already running: "hold" finishes and its
    // callback is still called.
    EXPECT_EQ(calls_.results, std::vector<std::string>{"search hold 200"});
}

TEST_F(ThreadsPortalSession, CommandsWithoutHandlerAreOnlyLogged)
{
    ZelLogCapture log("all");
    for (ZelInt type : {ZEL_PORTALSESSION_COMMANDTYPE_Invite, ZEL_PORTALSESSION_COMMANDTYPE_GenerateAuthToken}) {
        ZelPortalSessionCommand *c = Make(type);
        // Dispatched directly on the test thread, past the queue and the posting rule. The results
        // can therefore be read without waiting, and the command remains the test's to destroy.
        DispatchOneCmd_(s_, c);
        ZelPortalSessionCommandDestroy_(c);
    }
    EXPECT_EQ(log.Count("Dispatch Cmds: Can't dispatch 41"), 1u);
    // The bind check's command runs the check, which a session without timers never started.
    EXPECT_EQ(log.Count("Bind check without its timer not run"), 1u);
    // A request the session has no portal for answers 1002.
    ZelPortalSessionRequests none = {};
    // An empty table takes the place of the recording one, so the log-out finds no function to
    // call; its callback must still come, with 1002.
    ZelPortalSessionSetRequests_(&s_, &none);
    ZelPortalSessionCommand *c = Make(ZEL_PORTALSESSION_COMMANDTYPE_LogOut);
    c->payload.result.callback = &OnResult;
    DispatchOneCmd_(s_, c);
    ZelPortalSessionCommandDestroy_(c);
    std::lock_guard<std::mutex> lock(calls_.mutex);
    EXPECT_EQ(calls_.results, std::vector<std::string>{"result 1002"});
}

struct Itf {
    const char *address;
    bool enabled;
    ZelNetworkInterfaceType type;
};

// Reports built here go through the monitor's callback as the monitor would deliver them.
void Report(ZelPortalSession *s, const std::vector<Itf> &itfs)
{
    ZelAllocator *heap = ZelAllocatorGetDefault();
    ZelVector_ZelNetworkInterface list;
    ZelVector_ZelNetworkInterfaceConstruct(&list, heap);
    for (const Itf &i : itfs) {
        ZelSocketAddress sa;
        ASSERT_NE(ZelSocketAddressConstructFromString(&sa, i.address), nullptr) << i.address;
        ZelString name;
        ZelStringConstructCStr(&name, "eth", heap);
        ZelNetworkInterface n;
        const ZelUint8 mac[6] = {0x00, 0x1a, 0x0b, 0x3c, 0x4d, 0x5e};
        ASSERT_NE(ZelNetworkInterfaceConstruct(&n, &name, i.enabled, i.type, &sa, mac, 6), nullptr);
        EXPECT_TRUE(ZelVector_ZelNetworkInterfacePushBack(&list, &n));
        ZelNetworkInterfaceDestruct(&n);
        ZelStringDestruct(&name);
    }
    OnNetworkInterfaceChangeReceived(nullptr, &list, *s);
    ZelVector_ZelNetworkInterfaceDestruct(&list);
}

void OnStatus(ZelPortalSession *, ZelInt cause, void *data)
{
    // Goes through the same counter as the command results, so a status heard by the listener
    // counts as an answer too.
    static_cast<Calls *>(data)->Result("status " + std::to_string(cause));
}

TEST_F(ThreadsPortalSession, InterfaceReportsGateThePostingAndMoveTheState)
{
    ZelPortalSessionSetConnectionStatusCallback(&s_, &OnStatus);
    const std::vector<Itf> wired = {{"127.0.0.1:0", true, ZEL_NETWORKINTERFACETYPE_Loopback},
                                    {"192.0.2.10:0", true, ZEL_NETWORKINTERFACETYPE_WiredEthernet},
                                    {"[fe80::1]:0", true, ZEL_NETWORKINTERFACETYPE_WiFi}};
    Report(&s_, wired); // the machine's own first report came before: this one is a change
    ZelPortalSessionSetStateDirect_(s_, ZEL_PORTALSESSION_STATE_Active);
    {
        ZelLogCapture log("all");
        // The same three entries in another order. Comparing the lists place by place would see a
        // change here and move the state out of Active.
        Report(&s_, {{"127.0.0.1:0", true, ZEL_NETWORKINTERFACETYPE_Loopback},
                     {"[fe80::1]:0", true, ZEL_NETWORKINTERFACETYPE_WiFi},
                     {"192.0.2.10:0", true, ZEL_NETWORKINTERFACETYPE_WiredEthernet}});
        EXPECT_EQ(ZelPortalSessionGetState(&s_), ZEL_PORTALSESSION_STATE_Active) << "same addresses in another order";
        EXPECT_EQ(log.Count("Portal Session state changing"), 0u);
    }
    // The last address goes while Active: Connecting with cause 3, only the log-in is taken.
    Report(&s_, {{"127.0.0.1:0", true, ZEL_NETWORKINTERFACETYPE_Loopback},
                 {"192.0.2.10:0", false, ZEL_NETWORKINTERFACETYPE_WiredEthernet}});
    // What is left is a loopback address and a disabled interface, and neither counts as valid.
    // Going from Active to Connecting enters the inactive group, which is why the listener hears
    // it.
    EXPECT_EQ(ZelPortalSessionGetState(&s_), ZEL_PORTALSESSION_STATE_Connecting);
    // Connecting would refuse the search by itself. Idle passes the state part of the posting
    // test, so the refusal below can come only from the missing interface.
    ZelPortalSessionSetStateDirect_(s_, ZEL_PORTALSESSION_STATE_Idle);
    {
        ZelLogCapture log("all");
        EXPECT_FALSE(Post(Search("refused")));
        EXPECT_EQ(log.Count("because there are no valid interfaces"), 1u);
    }
    // An address comes back: commands are taken again; the state stays with the endpoint client.
    Report(&s_, wired);
    ZelPortalSessionSetStateDirect_(s_, ZEL_PORTALSESSION_STATE_Idle);
    ASSERT_TRUE(Post(Search("taken")));
    // Two answers: the status from the lost address and the search just posted. The refused search
    // never ran and adds none.
    ASSERT_TRUE(calls_.answered.WaitFor(2));
    std::lock_guard<std::mutex> lock(calls_.mutex);
    EXPECT_EQ(calls_.results, (std::vector<std::string>{"status 3", "search taken 200"}));
}

} // namespace
} // namespace portal_session_test
