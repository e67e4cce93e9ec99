// The application's log listener while the library works: registered, changed and removed at
// every level during a login and a call against a Prosody of the test's own, from the test's
// thread, from other threads and from inside the listener on the library's own threads. No
// change and no record holds up the library's threads (a deadlock ends the program, since the
// teardown would hang on it); records the listener cannot take at once are counted, never lost
// silently and never waited for.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Os/ZelLog.h"
#include "Os/ZelThread.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "TesmoClient/Internal/TesmoEndpointSettingsInternal.h"
#include "TesmoClient/Internal/TesmoUserInternal.h"
#include "TesmoClient/TesmoCall.h"
#include "TesmoClient/TesmoEndpointSettings.h"
#include "Xmpp/PlugIn/ZelXmppService.h"
#include "android/log.h"
#include "common/ZelLogCapture.h"
#include "common/ZelTestSync.h"
#include "common/ZelWaitUntil.h"
#include "xmpp/ZelProsodyTest.h"
#include "xmpp/ZelRemoteDetached.h"

namespace tesmo_log_listener_test {

using zeltest::HappensOrEnd;
using zeltest::ReturnsOrEnd;

constexpr char kMarker[] = "Invalid File Logger"; // what TesmoEndpointSetFileLoggerFilter logs without a file logger

// What the listeners heard. The test's thread is the one that runs the test body.
struct Heard {
    std::atomic<int> records{0};
    std::atomic<int> fromLibraryThreads{0}; // on a thread the library started
    std::atomic<int> markers{0};
    std::atomic<int> markersWhileInside{0}; // markers delivered while the listener was already running on that thread
    std::thread::id testThread;
} gHeard;

thread_local int tInside = 0;

void Count(const TesmoLogRecord *record)
{
    ++gHeard.records;
    if (std::strcmp(record->threadName, "[System thread]") != 0 && std::this_thread::get_id() != gHeard.testThread)
        ++gHeard.fromLibraryThreads;
    if (std::strcmp(record->message, kMarker) == 0) {
        ++gHeard.markers;
        if (tInside > 0) ++gHeard.markersWhileInside;
    }
}

void OnLog(TesmoEndpoint *, const TesmoLogRecord *record) { Count(record); }
void OnLogToo(TesmoEndpoint *, const TesmoLogRecord *record) { Count(record); }

// The changes a listener makes from inside itself, once, on the first library thread that
// brings it a record: the filter widened, a level and category set, a registration over itself
// and last its own removal; in between it logs through the library (a record it cannot be given
// while it runs).
struct Inside {
    TesmoEndpoint *endpoint = nullptr;
    std::atomic<bool> claimed{false};
    std::atomic<int> stepsReturned{0};
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
} gInside;

void OnLogChangingItself(TesmoEndpoint *endpoint, const TesmoLogRecord *record)
{
    ++tInside;
    Count(record);
    const bool library = std::strcmp(record->threadName, "[System thread]") != 0 && std::this_thread::get_id() != gHeard.testThread;
    if (library && !gInside.claimed.exchange(true)) {
        EXPECT_TRUE(TesmoEndpointSetConsoleLoggerFilter(endpoint, "all"));
        ++gInside.stepsReturned;
        EXPECT_TRUE(TesmoEndpointSetConsoleLoggerLevelAndCategory(endpoint, "debug", "ZelMutex", true));
        ++gInside.stepsReturned;
        EXPECT_FALSE(TesmoEndpointSetFileLoggerFilter(endpoint, nullptr));
        ++gInside.stepsReturned;
        EXPECT_TRUE(TesmoEndpointRegisterLogEventListener(endpoint, OnLogChangingItself, "debug"));
        ++gInside.stepsReturned;
        EXPECT_TRUE(TesmoEndpointUnregisterLogEventListener(endpoint));
        ++gInside.stepsReturned;
        std::lock_guard<std::mutex> lock(gInside.m);
        gInside.done = true;
        gInside.cv.notify_all();
    }
    --tInside;
}

// The user's reports, in order ("login 0", "logout 0").
struct Reports {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> events;
    void Add(std::string e)
    {
        std::lock_guard<std::mutex> lock(m);
        events.push_back(std::move(e));
        cv.notify_all();
    }
    bool WaitFor(std::size_t n)
    {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, zeltest::kPatience, [&] { return events.size() >= n; });
    }
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> lock(m);
        return std::exchange(events, {});
    }
} gReports;

void OnLogin(TesmoUser *, TesmoUserLoginResult result, ZelBool) { gReports.Add("login " + std::to_string(result)); }
void OnLoggedOut(TesmoUser *, TesmoUserLogoutReason reason) { gReports.Add("logout " + std::to_string(reason)); }
void OnStatus(TesmoUser *, TesmoUserConnectionStatusChangedReason) {}
void OnToken(TesmoUser *, const ZelString *, TesmoUserTokenType) {}
void OnProxy(TesmoUser *) {}

TesmoCall gCall;
std::atomic<bool> gHaveCall{false};
void KeepCall(TesmoUser *, TesmoCall *call, ZelInt, const ZelString *)
{
    gHaveCall = ZelSharedPtrConstructCopy(&gCall, call) != nullptr;
}

// The console logger takes every filter the application's listener is registered with: its
// lines are swallowed here, or "all" would write the whole login to standard error.
void Swallow(void *, int, const char *, const char *) {}

class ThreadsTesmoEndpointLogListener : public zeltest::ProsodyTest {
protected:
    void SetUp() override
    {
        gHeard.testThread = std::this_thread::get_id();
        zeltest::ProsodyTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        AndroidLogSetCapture(Swallow, nullptr);
        ASSERT_TRUE(TesmoEndpointInitialize());
        initialized_ = true;
    }
    void TearDown() override
    {
        DropUserAndEndpoint();
        if (initialized_) TesmoEndpointUninitialize();
        AndroidLogSetCapture(nullptr, nullptr);
        zeltest::ProsodyTest::TearDown();
    }

    void MakeUserAndEndpoint()
    {
        gHeard.records = gHeard.fromLibraryThreads = gHeard.markers = gHeard.markersWhileInside = 0;
        gReports.Take();
        ASSERT_NE(TesmoEndpointConstruct(&endpoint_, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
        endpointUp_ = true;
        ASSERT_NE(TesmoUserConstruct(&user_, &endpoint_, nullptr), nullptr);
        userUp_ = true;
        ASSERT_TRUE(TesmoUserSetCA(&user_, nullptr, server->certPath().c_str(), nullptr));
    }
    void DropUserAndEndpoint()
    {
        if (userUp_) {
            // The stream goes only once the server's close has reached the transport.
            auto *u = static_cast<TesmoUserImpl *>(ZelSharedPtrGet(&user_));
            if (loggedOut_ && u->service != nullptr && u->xmppServiceHeld) {
                auto *x = reinterpret_cast<ZelXmppService *>(reinterpret_cast<char *>(u->service) - offsetof(ZelXmppService, iface));
                if (ZelRemoteEntity *r = x->connection.remote) EXPECT_TRUE(zeltest::WaitUntilRemoteDetached(r));
            }
            ZelSharedPtrDestruct(&user_);
            userUp_ = false;
        }
        if (endpointUp_) ZelSharedPtrDestruct(&endpoint_);
        endpointUp_ = false;
        loggedOut_ = false;
    }
    void StartLogin()
    {
        ASSERT_TRUE(TesmoUserLogin(&user_, "alice@localhost", "wonderland", "localhost", server->c2sPort(), "xmpp", OnLogin, OnLoggedOut,
                                   OnStatus, OnToken, OnProxy));
    }
    void AwaitLogin()
    {
        HappensOrEnd("the login's report during the listener's changes", gReports.WaitFor(1));
        EXPECT_EQ(gReports.Take(), std::vector<std::string>{"login 0"}) << server->log();
    }
    // A call to a resource that is not there: the offer goes out, the server refuses it, the
    // hang-up ends it if the refusal has not yet.
    void CallAndHangUp()
    {
        gHaveCall = false;
        ReturnsOrEnd("placing a call", [&] { ASSERT_TRUE(TesmoUserCreateCall(&user_, "bob@localhost/absent", "hello", KeepCall)); });
        ASSERT_TRUE(gHaveCall.load());
        ReturnsOrEnd("hanging up", [&] { TesmoCallHangUp(&gCall); });
        ZelSharedPtrDestruct(&gCall);
        gHaveCall = false;
    }
    void LogOut()
    {
        ReturnsOrEnd("logging out", [&] { ASSERT_TRUE(TesmoUserLogout(&user_)); });
        HappensOrEnd("the logout's report", gReports.WaitFor(1));
        EXPECT_EQ(gReports.Take(), std::vector<std::string>{"logout 0"});
        loggedOut_ = true;
    }
    // After the listener is gone: a record logged on this thread reaches nobody.
    void ExpectNothingMore()
    {
        const int before = gHeard.records.load();
        EXPECT_FALSE(TesmoEndpointSetFileLoggerFilter(&endpoint_, nullptr));
        EXPECT_EQ(gHeard.records.load(), before);
    }

    TesmoEndpoint endpoint_;
    TesmoUser user_;
    bool initialized_ = false, endpointUp_ = false, userUp_ = false, loggedOut_ = false;
};

// Registered while the login is under way, changed to another level during a call and removed
// after the logout, each from the test's thread, at every level: each change returns, the
// library's threads go on (the login and the logout are reported) and, from "info" on, bring
// the listener their records.
TEST_F(ThreadsTesmoEndpointLogListener, ALevelRegisteredChangedAndRemovedDuringALoginAndACallHoldsNothingUp)
{
    struct Case {
        const char *registered;
        const char *changedTo;
        bool libraryRecords; // the library's threads log at this level during a login
    };
    const Case cases[] = {
        {"debug", "all", true},
        {"all", "warning", true},
        {"warning", "debug", true}, // records from the change on
        {"info", "+debug@ZelMutex", true},
        {"error", "none", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.registered) + " then " + c.changedTo);
        MakeUserAndEndpoint();
        StartLogin();
        const std::string what = std::string("registering at \"") + c.registered + "\" during a login";
        ReturnsOrEnd(what.c_str(), [&] { ASSERT_TRUE(TesmoEndpointRegisterLogEventListener(&endpoint_, OnLog, c.registered)); });
        AwaitLogin();
        ReturnsOrEnd("changing the level", [&] { ASSERT_TRUE(TesmoEndpointSetConsoleLoggerFilter(&endpoint_, c.changedTo)); });
        CallAndHangUp();
        LogOut();
        if (c.libraryRecords) EXPECT_TRUE(zeltest::WaitUntil([] { return gHeard.fromLibraryThreads.load() > 0; }));
        ReturnsOrEnd("removing the listener", [&] { EXPECT_TRUE(TesmoEndpointUnregisterLogEventListener(&endpoint_)); });
        ExpectNothingMore();
        DropUserAndEndpoint();
    }
}

// Inside the listener, on a library thread while the login starts: a wider filter, a level
// and category, a registration over itself and its removal all return, and the login goes on.
// What the library logs on that thread while the listener runs is not handed to it again
// (it would call the application back inside its own callback): it is counted as dropped.
TEST_F(ThreadsTesmoEndpointLogListener, ChangesFromInsideTheListenerOnALibraryThreadReturnAndWhatTheyLogIsCounted)
{
    MakeUserAndEndpoint();
    gInside.claimed = false;
    gInside.stepsReturned = 0;
    gInside.done = false;
    // The endpoint's own threads may bring the first record before the login starts.
    const ZelUint64 droppedBefore = TesmoEndpointGetDroppedLogRecords_(&endpoint_);
    ReturnsOrEnd("registering at \"debug\"", [&] { ASSERT_TRUE(TesmoEndpointRegisterLogEventListener(&endpoint_, OnLogChangingItself, "debug")); });
    StartLogin();
    {
        std::unique_lock<std::mutex> lock(gInside.m);
        const bool done = gInside.cv.wait_for(lock, zeltest::kPatience, [] { return gInside.done; });
        if (!done) {
            const std::string what = "the listener's changes from inside itself (" + std::to_string(gInside.stepsReturned.load()) + " of 5 returned)";
            HappensOrEnd(what.c_str(), false);
        }
    }
    AwaitLogin();
    EXPECT_EQ(gHeard.markersWhileInside.load(), 0) << "the listener was called again inside itself";
    EXPECT_GT(TesmoEndpointGetDroppedLogRecords_(&endpoint_), droppedBefore) << "what the listener's own changes logged is counted";
    ExpectNothingMore();
    // Registered again from the test's thread, it hears the logout.
    ReturnsOrEnd("registering again", [&] { ASSERT_TRUE(TesmoEndpointRegisterLogEventListener(&endpoint_, OnLog, "info")); });
    const int before = gHeard.fromLibraryThreads.load();
    LogOut();
    EXPECT_TRUE(zeltest::WaitUntil([&] { return gHeard.fromLibraryThreads.load() > before; }));
    ReturnsOrEnd("removing the listener", [&] { EXPECT_TRUE(TesmoEndpointUnregisterLogEventListener(&endpoint_)); });
}

// A thread that replaces the listener over and over while three threads log and the login
// runs: every record is either heard, in the end, or counted as dropped; none is lost without a
// count. The last record, logged after the changes stopped, brings whatever waited.
TEST_F(ThreadsTesmoEndpointLogListener, ReplacementsFromAnotherThreadWhileThreadsLogLoseNoRecordUncounted)
{
    MakeUserAndEndpoint();
    const ZelUint64 droppedBefore = TesmoEndpointGetDroppedLogRecords_(&endpoint_);
    ASSERT_TRUE(TesmoEndpointRegisterLogEventListener(&endpoint_, OnLog, "warning"));
    StartLogin();
    constexpr int kLoggers = 3, kEach = 2000;
    std::atomic<int> loggersDone{0};
    std::atomic<int> replacements{0};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int i = 0; loggersDone.load() < kLoggers; ++i) {
            EXPECT_TRUE(TesmoEndpointRegisterLogEventListener(&endpoint_, i % 2 == 0 ? OnLogToo : OnLog, nullptr));
            ++replacements;
        }
    });
    for (int t = 0; t < kLoggers; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) EXPECT_FALSE(TesmoEndpointSetFileLoggerFilter(&endpoint_, nullptr));
            ++loggersDone;
        });
    ReturnsOrEnd("the loggers and the replacing thread", [&] {
        for (std::thread &t : threads) t.join();
    });
    EXPECT_FALSE(TesmoEndpointSetFileLoggerFilter(&endpoint_, nullptr));
    const int emitted = kLoggers * kEach + 1;
    const ZelUint64 dropped = TesmoEndpointGetDroppedLogRecords_(&endpoint_) - droppedBefore;
    EXPECT_LE(gHeard.markers.load(), emitted);
    EXPECT_GE(static_cast<ZelUint64>(gHeard.markers.load()) + dropped, static_cast<ZelUint64>(emitted))
        << "heard " << gHeard.markers.load() << " of " << emitted << " with " << dropped << " counted as dropped, over "
        << replacements.load() << " replacements";
    AwaitLogin();
    LogOut();
    ReturnsOrEnd("removing the listener", [&] { EXPECT_TRUE(TesmoEndpointUnregisterLogEventListener(&endpoint_)); });
}

// The listener's deliveries against the log itself, without a server: records written by the
// test's own threads, so that the order of events is the test's.
namespace delivery {

// What each listener function heard, in order.
zeltest::HeardEvents gA, gB;

void Mark(const char *message) { ZelLogPrintf(ZEL_LOGLEVEL_ERROR, tesmoClientLogCategory, "test", __LINE__, "Mark", "%s", message); }

bool IsMark(const TesmoLogRecord *record) { return std::strcmp(record->functionName, "Mark") == 0; }

void OnLogA(TesmoEndpoint *, const TesmoLogRecord *record)
{
    if (IsMark(record)) gA.Add(record->message);
}
void OnLogB(TesmoEndpoint *, const TesmoLogRecord *record)
{
    if (IsMark(record)) gB.Add(record->message);
}

class ThreadsTesmoEndpointLogDelivery : public ::testing::Test {
protected:
    void SetUp() override
    {
        AndroidLogSetCapture(Swallow, nullptr);
        ASSERT_TRUE(TesmoEndpointInitialize());
        initialized_ = true;
        gA.Take();
        gB.Take();
        ASSERT_NE(TesmoEndpointConstruct(&endpoint_, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
        endpointUp_ = true;
    }
    void TearDown() override
    {
        if (endpointUp_) ZelSharedPtrDestruct(&endpoint_);
        if (initialized_) TesmoEndpointUninitialize();
        AndroidLogSetCapture(nullptr, nullptr);
    }
    TesmoEndpoint endpoint_;
    bool initialized_ = false, endpointUp_ = false;
};

// Two threads registering and removing the listener on one endpoint at once (as an application
// thread and a listener on a library thread may): the listener ends up in the log once, or not
// at all, and one record reaches it once.
TEST_F(ThreadsTesmoEndpointLogDelivery, TwoThreadsChangingTheListenerAtOnceLeaveItInTheLogOnce)
{
    constexpr int kRounds = 2000;
    std::atomic<int> ready{0};
    const auto changer = [&](TesmoEndpointOnLog onLog) {
        ++ready;
        while (ready.load() < 2) std::this_thread::yield();
        for (int i = 0; i < kRounds; ++i) {
            EXPECT_TRUE(TesmoEndpointRegisterLogEventListener(&endpoint_, onLog, "error"));
            EXPECT_TRUE(TesmoEndpointUnregisterLogEventListener(&endpoint_));
        }
    };
    ReturnsOrEnd("two threads changing the listener", [&] {
        std::thread a(changer, OnLogA), b(changer, OnLogB);
        a.join();
        b.join();
    });
    EXPECT_FALSE(static_cast<TesmoEndpointImpl *>(ZelSharedPtrGet(&endpoint_))->logEventSinkPresent);
    Mark("gone");
    ASSERT_TRUE(TesmoEndpointRegisterLogEventListener(&endpoint_, OnLogA, "error"));
    gA.Take();
    gB.Take();
    Mark("once");
    EXPECT_EQ(gA.Take(), std::vector<std::string>{"once"});
    EXPECT_TRUE(gB.Take().empty());
    EXPECT_TRUE(TesmoEndpointUnregisterLogEventListener(&endpoint_));
    Mark("after");
    EXPECT_TRUE(gA.Take().empty());
}

// The endpoint's last handle goes while its listener runs, so the endpoint is destroyed on the
// logging thread: the log's pass over its listeners is left whole (a listener added after the
// endpoint's still gets the record) and the logging thread returns.
struct LastHandle {
    zeltest::Gate inside, released;
    std::atomic<int> calls{0};
};
LastHandle *gLast; // the running test's

void OnLogUntilReleased(TesmoEndpoint *, const TesmoLogRecord *record)
{
    if (!IsMark(record) || gLast->calls++ != 0) return;
    gLast->inside.Open();
    EXPECT_TRUE(gLast->released.Wait());
}

TEST_F(ThreadsTesmoEndpointLogDelivery, TheEndpointsLastHandleGoingInsideTheListenerLeavesTheLogsPassWhole)
{
    LastHandle last;
    gLast = &last;
    ASSERT_TRUE(TesmoEndpointRegisterLogEventListener(&endpoint_, OnLogUntilReleased, "error"));
    ZelLogCapture after("error");
    std::thread logger([] { Mark("last"); });
    HappensOrEnd("the listener's call", last.inside.Wait());
    ZelSharedPtrDestruct(&endpoint_);
    endpointUp_ = false;
    last.released.Open();
    ReturnsOrEnd("the logging thread, which destroyed the endpoint", [&] { logger.join(); });
    EXPECT_EQ(last.calls.load(), 1);
    EXPECT_EQ(after.Count("last"), 1u) << "a listener after the endpoint's missed the record";
    Mark("later");
    EXPECT_EQ(after.Count("later"), 1u);
}

// A listener that waits, on the thread that logged, for another thread that logs: that thread
// is not held up (its record waits, copied), and the listener, removed from inside itself while
// the record waits, never has it handed to the listener registered next. The record is counted
// as dropped, and the removal says how many records the listener was not given.
struct Waiting {
    zeltest::Gate otherReturned;
    std::atomic<bool> otherDidReturn{false};
    std::atomic<int> calls{0};
};
Waiting *gWaiting; // the running test's

void OnLogWaitingForAnother(TesmoEndpoint *endpoint, const TesmoLogRecord *record)
{
    if (!IsMark(record)) return;
    gA.Add(record->message);
    if (gWaiting->calls++ != 0) return;
    gWaiting->otherDidReturn = gWaiting->otherReturned.Wait();
    EXPECT_TRUE(TesmoEndpointUnregisterLogEventListener(endpoint));
    EXPECT_TRUE(TesmoEndpointRegisterLogEventListener(endpoint, OnLogB, "error"));
}

TEST_F(ThreadsTesmoEndpointLogDelivery, AListenerWaitingForAThreadThatLogsHoldsItNotAndItsRecordGoesToNoOtherListener)
{
    Waiting waiting;
    gWaiting = &waiting;
    ZelLogCapture info("info");
    const ZelUint64 droppedBefore = TesmoEndpointGetDroppedLogRecords_(&endpoint_);
    ASSERT_TRUE(TesmoEndpointRegisterLogEventListener(&endpoint_, OnLogWaitingForAnother, "error"));
    std::thread first([] { Mark("first"); });
    ASSERT_TRUE(zeltest::WaitUntil([&] { return waiting.calls.load() > 0; }));
    std::thread other([&] {
        Mark("second");
        waiting.otherReturned.Open();
    });
    ReturnsOrEnd("the threads that logged", [&] {
        other.join();
        first.join();
    });
    EXPECT_TRUE(waiting.otherDidReturn.load()) << "the second thread's log call waited for the listener";
    Mark("third");
    EXPECT_EQ(gA.Take(), std::vector<std::string>{"first"});
    EXPECT_EQ(gB.Take(), std::vector<std::string>{"third"}) << "the next listener was handed a record meant for the one before";
    EXPECT_GE(TesmoEndpointGetDroppedLogRecords_(&endpoint_) - droppedBefore, 1u);
    EXPECT_EQ(info.Count("log records not delivered"), 1u) << info.MessagesAtOrAbove(ZEL_LOGLEVEL_INFO);
    EXPECT_TRUE(TesmoEndpointUnregisterLogEventListener(&endpoint_));
}

} // namespace delivery

} // namespace tesmo_log_listener_test
