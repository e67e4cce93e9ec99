/*
 * Exercises the log through its calls: the category registry, the filter language, delivery to
 * listeners, record formatting, string hashing, deferred work and start and stop. The fixture
 * brings up the log, time and thread support and registers two categories; a typical case then
 * sets a filter on a listener or a ZelLogCapture, logs, and compares what arrived. The log is
 * state of the whole process, so a listener that was added has to be removed before it is
 * destructed. The lifecycle and thread cases use no fixture, because they drive initialisation
 * themselves. Expected filter results are written as strings of nine digits, one per level.
 */
#include "Os/ZelLog.h"
#include "Os/ZelLogErrorScope.h"
#include "Os/ZelOs.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <ctime>
#include <deque>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "common/ZelAssertionRegex.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelTestSync.h"

namespace {

// The last uninitialise empties the registry, so a case that fills it or adds names does not
// disturb the next one, and x_ and y_ are registered anew for every test.
class ZelLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here makes googletest skip the test body but still run TearDown.
        ASSERT_TRUE(ZelLogInitialize());
        ASSERT_TRUE(ZelTimeInitialize());
        ASSERT_TRUE(ZelThreadInitialize());
        x_ = ZelLogRegisterCategory("X", "Category X");
        y_ = ZelLogRegisterCategory("Y", "Category Y");
        // Index 0 belongs to the built-in unknown category and -1 means a refused registration, so
        // a usable index is above 0.
        ASSERT_GT(x_, 0);
        ASSERT_GT(y_, x_);
    }
    void TearDown() override
    {
        // Thread support goes down first, while the log it was started after is still up.
        ZelThreadUninitialize();
        ZelLogUninitialize();
    }

    // "1" per level 0 to 8 where the listener admits the category.
    static std::string Levels(const ZelLogListener *l, ZelInt category)
    {
        std::string s;
        // The position in the string is the level number: "010000000" is ERROR alone, and
        // "000001100" is SENT with RECEIVED.
        for (ZelUint level = 0; level < ZEL_LOG_NUM_LEVELS; ++level)
            s += ZelLogListenerGetLevelCategory(l, level, category) ? '1' : '0';
        return s;
    }

    // -1 is no category, whereas 0 would name the unknown one.
    ZelInt x_ = -1, y_ = -1;
};

TEST_F(ZelLogTest, RegistryGivesIndexesInOrder)
{
    EXPECT_EQ(ZelLogCategoryFind("ZelUnknown"), 0);
    EXPECT_EQ(ZelLogCategoryGetUnknown(), 0);
    EXPECT_STREQ(ZelLogCategoryGetDescription(0), "Log records with an unknown or unregistered log category");
    // Registering a known name returns its old index and drops the new description, as the next
    // check shows.
    EXPECT_EQ(ZelLogRegisterCategory("X", "ignored"), x_);
    EXPECT_STREQ(ZelLogCategoryGetDescription(x_), "Category X");
    EXPECT_STREQ(ZelLogCategoryGetName(y_), "Y");
    // y_ was registered last, so y_ + 1 is the first index without a category; the lookup answers
    // NULL on both sides of the range.
    EXPECT_EQ(ZelLogCategoryGetName(y_ + 1), nullptr);
    EXPECT_EQ(ZelLogCategoryGetName(-1), nullptr);
    EXPECT_EQ(ZelLogCategoryFind("x"), -1); // case-sensitive
}

TEST_F(ZelLogTest, RegistryHoldsFiveHundredTwelveCategories)
{
    // A deque does not move its elements on push_back, so the c_str() pointers stay valid; a
    // growing vector would move the strings, and short ones keep their text inside the object.
    // Static storage keeps the names alive through TearDown.
    static std::deque<std::string> names; // the registry keeps the pointers
    ZelInt last = -1;
    while (ZelLogCategoryGetCount() < ZEL_LOG_MAX_CATEGORIES) {
        names.push_back("C" + std::to_string(names.size()));
        last = ZelLogRegisterCategory(names.back().c_str(), "");
        // Indexes are handed out without gaps. The check must be fatal: a refused registration
        // would not raise the count, and the loop would never end.
        ASSERT_EQ(last, ZelLogCategoryGetCount() - 1);
    }
    // The unknown category, X and Y count towards the limit too, so 512 places end at index 511.
    EXPECT_EQ(last, 511);
    names.push_back("OneTooMany");
    EXPECT_EQ(ZelLogRegisterCategory(names.back().c_str(), ""), -1);
    EXPECT_EQ(ZelLogRegisterCategory("X", ""), x_); // known names still answer
}

TEST_F(ZelLogTest, LevelNamesParseIgnoringCase)
{
    EXPECT_EQ(ZelLogLevelFromString("warning"), ZEL_LOGLEVEL_WARNING);
    EXPECT_EQ(ZelLogLevelFromString("ReCeIvEd"), ZEL_LOGLEVEL_RECEIVED);
    EXPECT_EQ(ZelLogLevelFromString("LEAVE"), ZEL_LOGLEVEL_LEAVE);
    // Text that names no level, the empty string included, gives INVALID and not some default
    // level.
    EXPECT_EQ(ZelLogLevelFromString("verbose"), ZEL_LOGLEVEL_INVALID);
    EXPECT_EQ(ZelLogLevelFromString(""), ZEL_LOGLEVEL_INVALID);
}

// A plain severity admits itself and the graver ones, so "warning" gives 111000000. "sent" brings
// RECEIVED along and "enter" brings LEAVE, while "=" narrows the token to its one level. A leading
// "-" or "!" takes out just the named level: "all" then "-debug" gives 111101111. Spaces, tabs and
// commas separate tokens, and "@" limits a token to a category.
TEST_F(ZelLogTest, FilterLanguage)
{
    struct Case {
        // Shows whether the earlier filter survives. After "=enter", the plain "info" starts over
        // and gives 111100000, while the signed "+info" edits what is there and gives 111100010.
        // "debug@none" does not start over either: after "all" it takes away levels 0 to 4 and
        // leaves 000001111.
        const char *before; // applied first (with its own reset)
        const char *filter;
        // False as soon as a token has a bad level or category. The reset waits for a first token
        // that is valid, which is why "verbose" alone leaves the levels of "debug" standing while
        // "warning verbose" has already replaced them.
        bool ok;
        const char *x; // levels admitted for X, FATAL first
        const char *y;
    } cases[] = {
        {"", "warning", true, "111000000", "111000000"},
        {"", "warning debug@X", true, "111110000", "111000000"},
        {"", "warning,\tdebug@X", true, "111110000", "111000000"},
        {"all", "-debug", true, "111101111", "111101111"},
        {"all", "!debug", true, "111101111", "111101111"},
        {"all", "debug@none", true, "000001111", "000001111"},
        {"", "=sent@X", true, "000001000", "000000000"},
        {"", "sent@X", true, "000001100", "000000000"},
        {"", "=leave", true, "000000001", "000000001"},
        {"", "enter@Y", true, "000000000", "000000011"},
        {"", "=error", true, "010000000", "010000000"},
        {"debug", "none", true, "000000000", "000000000"},
        {"=enter", "+info", true, "111100010", "111100010"},
        {"=enter", "info", true, "111100000", "111100000"},
        {"", "ALL", true, "111111111", "111111111"},
        {"", "All", true, "111111111", "111111111"},
        {"", "*", true, "111111111", "111111111"},
        {"", "*@*", true, "111111111", "111111111"},
        {"", "none@X", true, "000000000", "000000000"},
        {"debug", "verbose", false, "111110000", "111110000"},     // rejected: nothing changes
        {"debug", "debug@NoSuchCategory", false, "111110000", "111110000"},
        {"debug", "debug@x", false, "111110000", "111110000"},      // category names are case-sensitive
        {"debug", "warning verbose", false, "111000000", "111000000"}, // the first token stays applied
        {"debug", "@X", false, "111110000", "111110000"},
        {"debug", "", true, "111110000", "111110000"},
        {"debug", " ,, \t", true, "111110000", "111110000"},
        {"", "DeBuG@X -=info@X", true, "111010000", "000000000"},
    };
    for (const auto &c : cases) {
        // A new listener per row keeps rows independent. It is never added to the log, since
        // Levels asks the listener itself.
        ZelLogListener l;
        // The callback is a plain function pointer, so the lambda must not capture; state would
        // have to travel through the data argument, which is null here.
        ZelLogListenerConstruct(&l, [](ZelLogListener *, const ZelLogRecord *) {}, nullptr, ZelLogCapture::Heap());
        ASSERT_TRUE(ZelLogListenerSetLevelsAndCategories(&l, c.before, false));
        // Not fatal, so a wrong row is reported with its filter, the listener is still destructed
        // and the remaining rows run.
        EXPECT_EQ(ZelLogListenerSetLevelsAndCategories(&l, c.filter, false), c.ok) << c.filter;
        EXPECT_EQ(Levels(&l, x_), c.x) << c.before << " then " << c.filter;
        EXPECT_EQ(Levels(&l, y_), c.y) << c.before << " then " << c.filter;
        ZelLogListenerDestruct(&l);
    }
}

TEST_F(ZelLogTest, RefusedSetStorageFailsTheFilterAndLeavesNothing)
{
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelLogListener l;
        // The listener takes storage for its level sets from the ledger, which is how a refusal
        // reaches the filter call.
        ZelLogListenerConstruct(&l, [](ZelLogListener *, const ZelLogRecord *) {}, nullptr, ledger);
        const bool ok = ZelLogListenerSetLevelsAndCategories(&l, "warning debug@X =sent@Y", false);
        // The filter may fail only because of a refusal, and a refusal must not be hidden behind a
        // true result.
        EXPECT_EQ(ok, ledger.refusals() == 0);
        if (ok) {
            EXPECT_EQ(Levels(&l, x_), "111110000");
            // "warning" gives Y 111000000 and "=sent@Y" adds level 5 alone, hence 111001000.
            EXPECT_EQ(Levels(&l, y_), "111001000");
        }
        // A single pair that cannot get its word fails and is not admitted.
        const bool set = ZelLogListenerSetLevelCategory(&l, ZEL_LOGLEVEL_LEAVE, y_, true);
        // Whether this call gets its storage depends on the refusal being tried, so the result is
        // compared with the state and not with a fixed value.
        EXPECT_EQ(set, ZelLogListenerGetLevelCategory(&l, ZEL_LOGLEVEL_LEAVE, y_));
        // Also reached after a refusal, so a listener with only part of its sets stored must still
        // be destructible.
        ZelLogListenerDestruct(&l);
    });
}

TEST_F(ZelLogTest, KeepAddsToTheCurrentFilter)
{
    ZelLogListener l;
    ZelLogListenerConstruct(&l, [](ZelLogListener *, const ZelLogRecord *) {}, nullptr, ZelLogCapture::Heap());
    ASSERT_TRUE(ZelLogListenerSetLevelsAndCategories(&l, "=enter", false));
    // With the last argument true, even a plain first token does not start over: 000000010 from
    // "=enter" joined with 110000000 from "error" gives 110000010.
    ASSERT_TRUE(ZelLogListenerSetLevelsAndCategories(&l, "error", true));
    EXPECT_EQ(Levels(&l, x_), "110000010");
    ZelLogListenerDestruct(&l);
}

// NULL takes the default allocator, as every other constructor does (it crashed at the first
// filter set).
TEST_F(ZelLogTest, ANullAllocatorTakesTheDefault)
{
    ZelLogListener l;
    // Construction returns the listener itself. The filter set that follows is the step that needs
    // storage, so it is what puts the default allocator to use.
    ASSERT_EQ(ZelLogListenerConstruct(&l, [](ZelLogListener *, const ZelLogRecord *) {}, nullptr, nullptr), &l);
    ASSERT_TRUE(ZelLogListenerSetLevelsAndCategories(&l, "error", false));
    EXPECT_EQ(Levels(&l, x_), "110000000");
    ZelLogListenerDestruct(&l);
}

// The first ERROR formatted on a thread inside a scope is the scope's; nothing outside it, no
// lower level, and an inner scope takes it before the outer one.
TEST_F(ZelLogTest, AnErrorScopeKeepsTheFirstErrorOfItsThread)
{
    // The capture admits WARNING and graver, so the messages below pass the level test and get
    // formatted; a scope keeps only formatted text.
    ZelLogCapture capture("warning");
    zel::LogErrorScope outer;
    ZEL_LOG_WARNING(x_, "Os/ZelLogTest", "only a warning");
    EXPECT_STREQ(outer.text(), "");
    {
        zel::LogErrorScope inner;
        ZEL_LOG_ERROR(x_, "Os/ZelLogTest", "first %d", 1);
        ZEL_LOG_ERROR(x_, "Os/ZelLogTest", "second");
        // Joined at once, so this error has been logged by the time the texts are compared.
        std::thread([this] { ZEL_LOG_ERROR(x_, "Os/ZelLogTest", "another thread's"); }).join();
        EXPECT_STREQ(inner.text(), "first 1");
    }
    // Neither "second", which came when the inner scope was already filled, nor the other thread's
    // text fell through to the outer scope.
    EXPECT_STREQ(outer.text(), "");
    ZEL_LOG_ERROR(x_, "Os/ZelLogTest", "after the inner one");
    EXPECT_STREQ(outer.text(), "after the inner one");
}

TEST_F(ZelLogTest, AllCategoriesCoverLaterRegistrations)
{
    ZelLogCapture capture("warning");
    // Registered after the capture set its filter. A filter without "@" covers indexes that have
    // no category yet, so no listener has to be updated here.
    const ZelInt later = ZelLogRegisterCategory("Later", "Registered after the filter");
    EXPECT_TRUE(ZelLogListenerGetLevelCategory(capture.listener(), ZEL_LOGLEVEL_WARNING, later));
    EXPECT_TRUE(ZelLogIsEnabled(ZEL_LOGLEVEL_ERROR, later));
    EXPECT_FALSE(ZelLogIsEnabled(ZEL_LOGLEVEL_INFO, later));
    ZEL_LOG_WARNING(later, "Os/ZelLogTest", "late %d", 1);
    // Fatal, because the next line reads element 0.
    ASSERT_EQ(capture.records.size(), 1u);
    EXPECT_EQ(capture.records[0].category, later);
}

TEST_F(ZelLogTest, RecordsCarryTheCallSite)
{
    // Admits levels 0 to 4 for X only. Of the three calls below, the DEBUG one fails on its
    // category Y and the SENT one on its level 5.
    ZelLogCapture capture("debug@X");
    // Reading the wall clock before and after the call brackets the record's time without needing
    // a fixed clock.
    ZelTime before = ZelTimeGetCurrentWallTime();
    ZelLogPrintf(ZEL_LOGLEVEL_INFO, x_, "Os/Here", 42, "Function", "value %d and %s", 7, "text");
    ZEL_LOG_DEBUG(y_, "Os/Here", "not admitted");
    ZEL_LOG_SENT(x_, "Os/Here", "not admitted either");
    ZelTime after = ZelTimeGetCurrentWallTime();
    ASSERT_EQ(capture.records.size(), 1u);
    const auto &r = capture.records[0];
    EXPECT_EQ(r.level, static_cast<ZelUint>(ZEL_LOGLEVEL_INFO));
    EXPECT_EQ(r.category, x_);
    EXPECT_EQ(r.file, "Os/Here");
    EXPECT_EQ(r.line, 42u);
    EXPECT_EQ(r.function, "Function");
    EXPECT_EQ(r.message, "value 7 and text");
    // Threads that ZelThread did not create, the main one included, get this name.
    EXPECT_EQ(r.threadName, "[System thread]");
    EXPECT_TRUE(ZelThreadIdIsCurrent(&r.threadId));
    EXPECT_GE(r.time, before);
    EXPECT_LE(r.time, after);
}

TEST_F(ZelLogTest, ThreadNamesComeFromZelThread)
{
    ZelLogCapture capture("info");
    ZelThread thread;
    // The address of x_ is handed to the thread, which is fine because the fixture outlives the
    // join below.
    ASSERT_NE(ZelThreadConstruct(&thread, "LogWorker", ZelThreadGetPriorityNormal(), 0,
                                 [](ZelThread *, void *data) -> ZelInt32 {
                                     ZEL_LOG_INFO(*static_cast<ZelInt *>(data), "Os/Here", "from a named thread");
                                     return 0;
                                 },
                                 &x_),
              nullptr);
    ASSERT_TRUE(ZelThreadStart(&thread));
    // Joined before the plain thread starts, which fixes the order of the two records.
    ZelThreadJoin(&thread);
    ZelThreadDestruct(&thread);
    std::thread plain([this] { ZEL_LOG_INFO(x_, "Os/Here", "from a plain thread"); });
    plain.join();
    ASSERT_EQ(capture.records.size(), 2u);
    EXPECT_EQ(capture.records[0].threadName, "LogWorker");
    EXPECT_EQ(capture.records[1].threadName, "[System thread]");
}

// At most 1023 characters of a message are kept. The calls with 2000 and 1024 characters give two
// records each, the cut text and the warning, and the one with 1023 gives a single record, five in
// total.
TEST_F(ZelLogTest, LongMessagesAreCutAndFollowedByAWarning)
{
    ZelLogCapture capture("info");
    const std::string longText(2000, 'a');
    ZelLogPrintf(ZEL_LOGLEVEL_INFO, x_, "Os/Here", 9, "Fn", "%s", longText.c_str());
    ZelLogPrintf(ZEL_LOGLEVEL_INFO, x_, "Os/Here", 10, "Fn", "%s", longText.substr(0, 1023).c_str());
    ZelLogPrintf(ZEL_LOGLEVEL_INFO, x_, "Os/Here", 11, "Fn", "%s", longText.substr(0, 1024).c_str());
    ASSERT_EQ(capture.records.size(), 5u);
    EXPECT_EQ(capture.records[0].message, longText.substr(0, 1023));
    EXPECT_EQ(capture.records[1].message, "Formatted log message truncated");
    // The warning has its own level but takes category, line and function from the call that was
    // cut, so it leads back to the culprit. A listener that admits INFO but not WARNING for X
    // would not get it.
    EXPECT_EQ(capture.records[1].level, static_cast<ZelUint>(ZEL_LOGLEVEL_WARNING));
    EXPECT_EQ(capture.records[1].category, x_);
    EXPECT_EQ(capture.records[1].line, 9u);
    EXPECT_EQ(capture.records[1].function, "Fn");
    EXPECT_EQ(capture.records[2].message.size(), 1023u); // exactly 1023 fits
    EXPECT_EQ(capture.records[3].message.size(), 1023u); // 1024 does not
    EXPECT_EQ(capture.records[4].message, "Formatted log message truncated");
}

TEST_F(ZelLogTest, UnregisteredCategoriesGoToUnknownWithAWarning)
{
    ZelLogCapture narrow("debug@X");
    // Without "@" this filter covers index 0 too, so it receives what is moved to the unknown
    // category; narrow admits X alone and gets neither record.
    ZelLogCapture wide("debug");
    // 300 lies below the limit of 512 but has no category, so the record is delivered under index
    // 0 and the warning follows with the same line number.
    ZelLogPrintf(ZEL_LOGLEVEL_INFO, 300, "Os/Here", 5, "Fn", "lost");
    ASSERT_EQ(wide.records.size(), 2u);
    EXPECT_EQ(wide.records[0].category, ZelLogCategoryGetUnknown());
    EXPECT_EQ(wide.records[0].message, "lost");
    EXPECT_EQ(wide.records[1].level, static_cast<ZelUint>(ZEL_LOGLEVEL_WARNING));
    EXPECT_EQ(wide.records[1].message, "Log called with unknown or uninitialized category");
    EXPECT_EQ(wide.records[1].line, 5u);
    EXPECT_TRUE(narrow.records.empty());
    // Indexes from 512 up, and negative ones, are never admitted.
    ZelLogPrintf(ZEL_LOGLEVEL_INFO, 512, "Os/Here", 5, "Fn", "never");
    ZelLogPrintf(ZEL_LOGLEVEL_INFO, -1, "Os/Here", 5, "Fn", "never");
    EXPECT_EQ(wide.records.size(), 2u);
}

TEST_F(ZelLogTest, ListenersSeeRecordsInOrderAndMayLogThemselves)
{
    // Passed to the callback as the listener's data. The depth counter lets only the outermost
    // delivery log, so an echo could not set off another echo even if the filter admitted Y.
    struct Echo {
        ZelLogListener listener;
        ZelInt category;
        int depth = 0;
    } echo;
    // Added before echo, so it receives "hello" before the callback of echo can log; the other way
    // round the echo would be recorded first.
    ZelLogCapture first("info");
    ZelLogListenerConstruct(&echo.listener,
                            [](ZelLogListener *l, const ZelLogRecord *r) {
                                auto *e = static_cast<Echo *>(l->data);
                                // Logs from within a delivery. The log lock can be taken again by
                                // the thread that holds it, so the nested call does not block.
                                if (e->depth++ == 0) ZEL_LOG_INFO(e->category, "Os/Here", "echo of %s", r->message);
                                --e->depth;
                            },
                            &echo, ZelLogCapture::Heap());
    // Must be set before the listener is added, since the callback reads it.
    echo.category = y_;
    ASSERT_TRUE(ZelLogListenerSetLevelsAndCategories(&echo.listener, "info@X", false));
    ASSERT_TRUE(ZelLogAddListener(&echo.listener));
    ZEL_LOG_INFO(x_, "Os/Here", "hello");
    ASSERT_EQ(first.records.size(), 2u);
    EXPECT_EQ(first.records[0].message, "hello");
    EXPECT_EQ(first.records[1].message, "echo of hello");
    EXPECT_TRUE(ZelLogRemoveListener(&echo.listener));
    // Removing a listener that is not in the list is answered with false and changes nothing.
    EXPECT_FALSE(ZelLogRemoveListener(&echo.listener));
    ZelLogListenerDestruct(&echo.listener);
}

// Work a listener asks for from its callback runs on the logging thread once that thread holds
// the log lock no more (another thread can log meanwhile), once per request until it ran, and
// in the order asked; asked outside the lock it runs at once, and a thread's few places bound it.
TEST_F(ZelLogTest, WorkAskedForInADeliveryRunsOnceTheThreadLeftTheLogLock)
{
    // asked collects the answers to the requests, and ran the texts of the work that was carried
    // out, in order.
    struct Later {
        ZelLogListener listener;
        std::vector<ZelInt> asked;
        std::vector<std::string> ran;
        bool othersCouldLock = true;
    } later;
    // The work function gets only the text as its argument and is a plain function without
    // captures, so it reaches the local object through this static pointer.
    static Later *self;
    self = &later;
    const auto run = [](void *data) {
        self->ran.emplace_back(static_cast<const char *>(data));
        // Another thread takes the lock, and this one logs again, while the work runs.
        std::future<void> other = std::async(std::launch::async, [] {
            ZelLogLock_();
            ZelLogUnlock_();
        });
        // The wait has a limit, and a false from one run sticks through the later ones.
        self->othersCouldLock = self->othersCouldLock && other.wait_for(zeltest::kPatience) == std::future_status::ready;
        other.wait();
    };
    // Static, so the captureless callback below can name it. The same pointer is used for all
    // requests, which lets the log recognise a repeated one by function and data.
    static void (*const kRun)(void *) = run;
    ZelLogListenerConstruct(&later.listener,
                            [](ZelLogListener *l, const ZelLogRecord *r) {
                                auto *e = static_cast<Later *>(l->data);
                                if (std::strcmp(r->message, "ask") == 0) e->asked.push_back(ZelLogRunWhenReleased_(kRun, const_cast<char *>("a")));
                                if (std::strcmp(r->message, "ask b") == 0) e->asked.push_back(ZelLogRunWhenReleased_(kRun, const_cast<char *>("b")));
                            },
                            &later, ZelLogCapture::Heap());
    ASSERT_TRUE(ZelLogListenerSetLevelsAndCategories(&later.listener, "info@X", false));
    ASSERT_TRUE(ZelLogAddListener(&later.listener));

    // The callback asks during the delivery and the work runs before the logging call returns, so
    // the result can be checked on the next line.
    ZEL_LOG_INFO(x_, "Os/Here", "ask");
    EXPECT_EQ(later.ran, std::vector<std::string>{"a"});

    later.ran.clear();
    // Holding the lock here means that the end of a delivery does not free it, so the three
    // requests below have to wait for the unlock.
    ZelLogLock_();
    ZEL_LOG_INFO(x_, "Os/Here", "ask");
    ZEL_LOG_INFO(x_, "Os/Here", "ask b");
    ZEL_LOG_INFO(x_, "Os/Here", "ask");
    EXPECT_TRUE(later.ran.empty()) << "ran with the log lock held";
    ZelLogUnlock_();
    EXPECT_EQ(later.ran, (std::vector<std::string>{"a", "b"}));
    // 1 means taken and 2 means the same work is already waiting. The first 1 is from the unlocked
    // call above, whose work had run, so asking again counted as new; then "a" gives 1, "b" gives
    // 1, and the second "a" gives 2.
    EXPECT_EQ(later.asked, (std::vector<ZelInt>{1, 1, 1, 2}));
    EXPECT_TRUE(later.othersCouldLock);

    later.ran.clear();
    // No lock is held here, so the work has run by the time the call returns.
    EXPECT_EQ(ZelLogRunWhenReleased_(kRun, const_cast<char *>("now")), 1);
    EXPECT_EQ(later.ran, std::vector<std::string>{"now"});

    later.ran.clear();
    // Nine different addresses make nine different requests, one more than a thread has places
    // for.
    char places[9];
    ZelLogLock_();
    for (int i = 0; i < 8; ++i) EXPECT_EQ(ZelLogRunWhenReleased_(kRun, &places[i]), 1);
    // 0 means refused: the ninth request is not kept for later, which is why only eight runs are
    // counted after the unlock.
    EXPECT_EQ(ZelLogRunWhenReleased_(kRun, &places[8]), 0);
    // Needed before the unlock, because the work reads these addresses as C strings. The requests
    // themselves only passed the addresses on.
    for (auto &c : places) c = '\0';
    ZelLogUnlock_();
    EXPECT_EQ(later.ran.size(), 8u);

    EXPECT_TRUE(ZelLogRemoveListener(&later.listener));
    ZelLogListenerDestruct(&later.listener);
}

TEST_F(ZelLogTest, QuickTestFollowsAddRemoveAndFilterChanges)
{
    ZelLogListener l;
    ZelLogListenerConstruct(&l, [](ZelLogListener *, const ZelLogRecord *) {}, nullptr, ZelLogCapture::Heap());
    ASSERT_TRUE(ZelLogListenerSetLevelsAndCategories(&l, "error", false));
    // The quick test answers for listeners that were added, so a filter on a free-standing one
    // does not count.
    EXPECT_FALSE(ZelLogIsEnabled(ZEL_LOGLEVEL_ERROR, x_)); // not added yet
    ASSERT_TRUE(ZelLogAddListener(&l));
    EXPECT_TRUE(ZelLogIsEnabled(ZEL_LOGLEVEL_ERROR, x_));
    EXPECT_FALSE(ZelLogIsEnabled(ZEL_LOGLEVEL_WARNING, x_));
    // A change to a listener already in the list must show at once, without adding it again.
    ASSERT_TRUE(ZelLogListenerSetLevelCategory(&l, ZEL_LOGLEVEL_DEBUG, y_, true));
    EXPECT_TRUE(ZelLogIsEnabled(ZEL_LOGLEVEL_DEBUG, y_));
    // Levels end at 8, so 9 is refused; 400 on the next line is below 512 but not registered, and
    // is refused too.
    EXPECT_FALSE(ZelLogListenerSetLevelCategory(&l, 9, y_, true));
    EXPECT_FALSE(ZelLogListenerSetLevelCategory(&l, ZEL_LOGLEVEL_DEBUG, 400, true));
    ASSERT_TRUE(ZelLogListenerClear(&l));
    EXPECT_FALSE(ZelLogIsEnabled(ZEL_LOGLEVEL_ERROR, x_));
    // Sets a filter again after the clear. Without it the quick test would be false before the
    // removal and the last check would show nothing.
    ASSERT_TRUE(ZelLogListenerSetLevelsAndCategories(&l, "debug", false));
    ASSERT_TRUE(ZelLogRemoveListener(&l));
    EXPECT_FALSE(ZelLogIsEnabled(ZEL_LOGLEVEL_ERROR, x_));
    ZelLogListenerDestruct(&l);
}

TEST_F(ZelLogTest, CategorySetsAndLevelMasks)
{
    ZelLogListener l;
    ZelLogListenerConstruct(&l, [](ZelLogListener *, const ZelLogRecord *) {}, nullptr, ZelLogCapture::Heap());
    ZelBitSet set;
    // A ZelBitSet is a vector of 64-bit words and is constructed and destructed by the vector's
    // functions.
    ZelVector_ZelUint64Construct(&set, ZelLogCapture::Heap());
    ASSERT_TRUE(ZelBitSetSet(&set, static_cast<ZelUint>(x_)));
    EXPECT_TRUE(ZelLogListenerEnableCategories(&l, &set, ZEL_LOGLEVEL_INFO));
    // These calls take one exact level: INFO gives 000100000, without the graver levels that the
    // filter "info" would add.
    EXPECT_EQ(Levels(&l, x_), "000100000");
    ASSERT_TRUE(ZelBitSetSet(&set, 100)); // one unregistered index, not all of them
    // The set holds X and index 100, and the one unregistered index makes the whole call fail.
    EXPECT_FALSE(ZelLogListenerEnableCategories(&l, &set, ZEL_LOGLEVEL_DEBUG));
    EXPECT_FALSE(ZelLogListenerEnableCategories(&l, ZelLogGetAllCategories(), 9));
    // The set of all categories is the exception: it is accepted although it covers unregistered
    // indexes, up to 511 as checked below.
    EXPECT_TRUE(ZelLogListenerEnableCategories(&l, ZelLogGetAllCategories(), ZEL_LOGLEVEL_DEBUG));
    EXPECT_EQ(Levels(&l, y_), "000010000");
    EXPECT_TRUE(ZelLogListenerGetLevelCategory(&l, ZEL_LOGLEVEL_DEBUG, 511));
    EXPECT_TRUE(ZelLogListenerDisableCategories(&l, ZelLogGetAllCategories(), ZEL_LOGLEVEL_DEBUG));
    EXPECT_EQ(Levels(&l, y_), "000000000");

    // 0x1FF has bits 0 to 8 set, one per level.
    EXPECT_TRUE(ZelLogListenerEnableCategoryLevels(&l, 0x1FF, y_));
    EXPECT_EQ(Levels(&l, y_), "111111111");
    // All 64 bits set is accepted as "every level", although it has bits above 8.
    EXPECT_TRUE(ZelLogListenerDisableCategoryLevels(&l, ~ZelUint64{0}, y_));
    EXPECT_EQ(Levels(&l, y_), "000000000");
    // Bit 9 together with bit 0 is refused as a whole, so not even level 0 is admitted.
    EXPECT_FALSE(ZelLogListenerEnableCategoryLevels(&l, 0x200 | 1, y_)); // bits above 8 mixed
    EXPECT_EQ(Levels(&l, y_), "000000000");
    // SENT is level 5, so the mask is 32 + 1 = 33 and the digits at positions 0 and 5 turn to 1.
    EXPECT_TRUE(ZelLogListenerEnableCategoryLevels(&l, (1u << ZEL_LOGLEVEL_SENT) | 1, y_));
    EXPECT_EQ(Levels(&l, y_), "100001000");
    EXPECT_FALSE(ZelLogListenerEnableCategoryLevels(&l, 1, 300)); // not registered
    ZelVector_ZelUint64Destruct(&set);
    ZelLogListenerDestruct(&l);
}

// Collects what ZelLogFormatRecord writes.
int AppendSink(void *data, const char *format, ...)
{
    char piece[2048];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(piece, sizeof piece, format, args);
    va_end(args);
    // One element per call, so the tests see how the formatter splits its output and not only the
    // joined text. A piece longer than the buffer would be cut, while n would still report its
    // full length.
    static_cast<std::vector<std::string> *>(data)->push_back(piece);
    return n;
}

// The text fields point at literals and so stay valid after the return. The thread name has 25
// characters on purpose, more than the 15 of its column.
ZelLogRecord MakeRecord(ZelUint level, ZelInt category, ZelTime time)
{
    ZelLogRecord r = {};
    r.level = level;
    r.category = category;
    r.file = "Os/ZelThing";
    r.line = 77;
    r.function = "ZelThingDo";
    r.message = "it happened";
    r.threadName = "AVeryLongThreadNameIndeed";
    r.threadId = ZelThreadIdGetCurrent();
    r.time = time;
    return r;
}

// Pins the time zone to UTC, so the expected times do not depend on the machine, and puts the
// environment back afterwards.
class ZelLogFormatTest : public ZelLogTest {
protected:
    void SetUp() override
    {
        ZelLogTest::SetUp();
        const char *tz = std::getenv("TZ");
        // Copied before setenv, which may invalidate the pointer from getenv.
        oldTz_ = tz != nullptr ? tz : "";
        // An unset TZ and an empty one are different settings, so the text alone would not be
        // enough to restore it.
        hadTz_ = tz != nullptr;
        setenv("TZ", "UTC", 1);
        // Makes the C library read the changed TZ.
        tzset();
    }
    void TearDown() override
    {
        if (hadTz_) {
            setenv("TZ", oldTz_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
        ZelLogTest::TearDown();
    }
    std::string oldTz_;
    bool hadTz_ = false;
};

TEST_F(ZelLogFormatTest, ColumnsAndPlainForms)
{
    // 2016-02-29 12:34:56.789 UTC
    const ZelTime t = 1456749296LL * ZEL_NSECS_PER_SEC + 789123000;
    std::vector<std::string> out;
    ZelLogRecord r = MakeRecord(ZEL_LOGLEVEL_INFO, x_, t);
    ZelLogFormatRecord(&r, true, AppendSink, &out);
    ASSERT_EQ(out.size(), 1u);
    // The column form arrives in one piece: level padded to 8 characters, category to 15, thread
    // name cut to 15. The 789123000 ns print as .789.
    EXPECT_EQ(out[0], "2016-02-29 12:34:56.789|INFO    |X              |AVeryLongThread|it happened\n");

    out.clear();
    r.level = ZEL_LOGLEVEL_ENTER;
    ZelLogFormatRecord(&r, true, AppendSink, &out);
    // For ENTER the last column holds the function name in place of the message.
    EXPECT_EQ(out[0], "2016-02-29 12:34:56.789|ENTER   |X              |AVeryLongThread|ZelThingDo\n");

    out.clear();
    r.level = ZEL_LOGLEVEL_WARNING;
    ZelLogFormatRecord(&r, false, AppendSink, &out);
    // The plain form pads and cuts nothing and arrives in pieces, one for each optional part.
    std::vector<std::string> expect = {"2016-02-29 12:34:56.789: WARNING: X: AVeryLongThreadNameIndeed", ": Os/ZelThing:77",
                                       ": ZelThingDo", ": it happened", "\n"};
    EXPECT_EQ(out, expect);

    // Empty parts are left out of the plain form; unknown level and category print empty.
    out.clear();
    // A line number of 0 is enough to drop the file part, though the file name is still set.
    r.line = 0;
    r.function = "";
    r.message = "";
    r.level = 12;
    r.category = 400;
    ZelLogFormatRecord(&r, false, AppendSink, &out);
    expect = {"2016-02-29 12:34:56.789: : : AVeryLongThreadNameIndeed", "\n"};
    EXPECT_EQ(out, expect);
}

TEST_F(ZelLogFormatTest, TimesPast2038)
{
    // 2040-01-01 00:00:00.005 UTC
    const ZelTime t = 2208988800LL * ZEL_NSECS_PER_SEC + 5000000;
    std::vector<std::string> out;
    ZelLogRecord r = MakeRecord(ZEL_LOGLEVEL_INFO, x_, t);
    ZelLogFormatRecord(&r, true, AppendSink, &out);
    // The time stamp is the first 23 characters. 5000000 ns are 5 ms, printed with leading zeros.
    EXPECT_EQ(out[0].substr(0, 23), "2040-01-01 00:00:00.005");
    // Before the epoch: milliseconds count forward from the earlier second.
    out.clear();
    // One nanosecond before the epoch is second -1 plus 999999999 ns, hence 23:59:59.999; division
    // that rounds towards zero would land in second 0.
    r.time = -1;
    ZelLogFormatRecord(&r, true, AppendSink, &out);
    EXPECT_EQ(out[0].substr(0, 23), "1969-12-31 23:59:59.999");
}

// The keyed hash of the tests: HMAC-SHA1 under a fixed key, computed by OpenSSL.
ZelBool OpenSslHmac(void *context, const void *bytes, ZelSizeT length, ZelUint8 code[20])
{
    // The context is the key as a C string, so its length is found with strlen.
    const auto *key = static_cast<const char *>(context);
    // HMAC stores the length of the code here; for SHA-1 that is 20 bytes, the size of the
    // caller's array.
    unsigned int len = 20;
    return HMAC(EVP_sha1(), key, static_cast<int>(std::strlen(key)), static_cast<const unsigned char *>(bytes), length,
                code, &len) != nullptr;
}

TEST_F(ZelLogTest, SensitiveStringsAreHashedOrLeftOut)
{
    ZelString src, dst;
    ZelStringConstructCStr(&src, "alice@example.org", ZelLogCapture::Heap());
    ZelStringConstructCStr(&dst, "old", ZelLogCapture::Heap());
    // Off after initialisation: a plain copy.
    ASSERT_NE(ZelLogHashString(&src, &dst), nullptr);
    EXPECT_STREQ(ZelStringCStr(&dst), "alice@example.org");
    // 2 does not switch hashing on: the text still comes back as it is.
    ZelLogSetHashStrings(2);
    ZelLogHashString(&src, &dst);
    EXPECT_STREQ(ZelStringCStr(&dst), "alice@example.org");
    // On without a key: the text is left out.
    ZelLogSetHashStrings(1);
    ASSERT_NE(ZelLogHashString(&src, &dst), nullptr);
    EXPECT_STREQ(ZelStringCStr(&dst), "");
    // On with a key: HMAC-SHA1 in lowercase hex, the same on every call.
    static char key[] = "test key";
    // The log is given only a pointer to the key and uses it at later calls, so the key has to
    // outlive them; it is static.
    ZelLogSetStringHasher(OpenSslHmac, key);
    ASSERT_NE(ZelLogHashString(&src, &dst), nullptr);
    unsigned char ref[20];
    unsigned int len = 20;
    // 8 and 17 are the lengths of the key and the text without their terminators.
    HMAC(EVP_sha1(), key, 8, reinterpret_cast<const unsigned char *>("alice@example.org"), 17, ref, &len);
    char hex[41];
    // Two digits per byte: byte i goes to position 2 * i, and each terminator is overwritten by
    // the next pair. 20 bytes make 40 digits, plus the last terminator 41.
    for (int i = 0; i < 20; ++i) std::snprintf(hex + 2 * i, 3, "%02x", ref[i]);
    EXPECT_STREQ(ZelStringCStr(&dst), hex);
    ZelString again;
    ZelStringConstructDefault(&again, ZelLogCapture::Heap());
    ZelLogHashString(&src, &again);
    EXPECT_TRUE(ZelStringEqual(&dst, &again));
    ZelStringAssignCStr(&src, "");
    ZelLogHashString(&src, &again);
    EXPECT_EQ(ZelStringLength(&again), 40u); // the code of the empty message
    // Hasher and switch belong to the log and not to a string, so they are put back before the
    // case ends.
    ZelLogSetStringHasher(nullptr, nullptr);
    ZelLogSetHashStrings(0);
    ZelStringDestruct(&again);
    ZelStringDestruct(&dst);
    ZelStringDestruct(&src);
}

using ZelLogDeathTest = ZelLogTest;

TEST_F(ZelLogDeathTest, BrokenInvariantsStopTheProcess)
{
    // The child process starts the program afresh and runs this test from its beginning, fixture
    // included, instead of forking in the middle.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ZelLogCapture capture("all");
    // Calls the inner function directly, past the quick test. 9 is the first number that is no
    // level.
    EXPECT_DEATH(ZelLogDo_(9, x_, "Os/Here", 1, "Fn", "bad level"),
                 ZelAssertionRegex("level < ZEL_LOG_NUM_LEVELS", "ZelLogDo_", "Os/ZelLog"));
    // The fixture's initialisation covers the first call and the second is one too many. Both run
    // in the child, so the log of this process stays up for TearDown.
    EXPECT_DEATH(
        {
            ZelLogUninitialize();
            ZelLogUninitialize();
        },
        ZelAssertionRegex("initCount >= 0", "ZelLogUninitialize", "Os/ZelLog"));
}

// Two initialisations need two uninitialisations: the count goes 2, 1, 0, and only at 0 do names
// and indexes disappear.
TEST(ZelLogLifecycle, CountsInitialisations)
{
    ASSERT_TRUE(ZelLogInitialize());
    ASSERT_TRUE(ZelLogInitialize());
    const ZelInt c = ZelLogRegisterCategory("Counted", "");
    ZelLogUninitialize();
    EXPECT_EQ(ZelLogCategoryFind("Counted"), c); // still up
    ZelLogUninitialize();
    EXPECT_EQ(ZelLogRegisterCategory("Counted", ""), -1); // down
    EXPECT_EQ(ZelLogCategoryGetName(c), nullptr);
    EXPECT_FALSE(ZelLogIsEnabled(ZEL_LOGLEVEL_FATAL, 0));
    ZEL_LOG_FATAL(0, "Os/Here", "nobody listens"); // harmless while the log is down
}


// Every public call of the log while it is down: each answers false, -1, NULL or does nothing,
// and none reads the storage that the last uninitialise gave back (AddressSanitizer would stop
// the test on a freed read).
void CallEverythingWhileDown()
{
    ZelLedgerAllocator ledger;
    ZelLogListener l;
    ZelLogListenerConstruct(&l, [](ZelLogListener *, const ZelLogRecord *) {}, nullptr, ledger);
    EXPECT_FALSE(ZelLogListenerSetLevelsAndCategories(&l, "all", false));
    EXPECT_FALSE(ZelLogListenerSetLevelsAndCategories(&l, "warning@all", true));
    EXPECT_FALSE(ZelLogListenerSetLevelsAndCategories(&l, nullptr, false));
    EXPECT_FALSE(ZelLogListenerSetLevelCategory(&l, ZEL_LOGLEVEL_INFO, 0, true));
    EXPECT_FALSE(ZelLogListenerEnableCategoryLevels(&l, 1, 0));
    EXPECT_FALSE(ZelLogListenerDisableCategoryLevels(&l, 1, 0));
    const ZelBitSet *all = ZelLogGetAllCategories();
    // A fatal check leaves only this function, not the test that called it.
    ASSERT_NE(all, nullptr);
    // The set can be asked for while the log is down: the pointer is valid but the set is empty.
    EXPECT_EQ(ZelVector_ZelUint64Size(all), 0u);
    EXPECT_FALSE(ZelLogListenerEnableCategories(&l, all, ZEL_LOGLEVEL_INFO));
    EXPECT_FALSE(ZelLogListenerDisableCategories(&l, all, ZEL_LOGLEVEL_INFO));
    EXPECT_FALSE(ZelLogListenerGetLevelCategory(&l, ZEL_LOGLEVEL_INFO, 0));
    EXPECT_TRUE(ZelLogListenerClear(&l)); // the listener's own sets only
    EXPECT_FALSE(ZelLogAddListener(&l));
    EXPECT_FALSE(ZelLogRemoveListener(&l));
    EXPECT_EQ(ZelLogRegisterCategory("Down", ""), -1);
    ZelInt index = 7;
    EXPECT_FALSE(ZelLogRegisterCategoryInto(&index, "Down", ""));
    EXPECT_EQ(ZelLogCategoryFind("ZelUnknown"), -1);
    EXPECT_EQ(ZelLogCategoryGetName(0), nullptr);
    EXPECT_EQ(ZelLogCategoryGetDescription(0), nullptr);
    EXPECT_EQ(ZelLogCategoryGetCount(), 0);
    EXPECT_EQ(ZelLogCategoryGetUnknown(), -1);
    EXPECT_FALSE(ZelLogIsEnabled(ZEL_LOGLEVEL_FATAL, 0));
    ZelLogPrintf(ZEL_LOGLEVEL_ERROR, 0, "Os/Here", 1, "f", "nobody %s", "listens");
    ZelLogSetStringHasher(nullptr, nullptr);
    ZelLogSetHashStrings(1);
    ZelString in, out;
    ZelStringConstructCStr(&in, "secret", ledger);
    ZelStringConstructDefault(&out, ledger);
    ASSERT_NE(ZelLogHashString(&in, &out), nullptr);
    EXPECT_STREQ(ZelStringCStr(&out), "secret"); // hashing is off while the log is down
    ZelLogSetHashStrings(0);
    ZelStringDestruct(&out);
    ZelStringDestruct(&in);
    ZelLogListenerDestruct(&l);
}

TEST(ZelLogLifecycle, EveryCallIsSafeAfterTheLastUninitialize)
{
    ASSERT_TRUE(ZelOsInitialize());
    {
        // The block ends the capture before the log goes down, so its listener is not left behind.
        ZelLogCapture capture; // what a test does while the log is up
    }
    ZelOsUninitialize();
    CallEverythingWhileDown();
    // Up again, the log works as new.
    ASSERT_TRUE(ZelLogInitialize());
    {
        ZelLogCapture capture("warning");
        ZEL_LOG_WARNING(ZelLogCategoryGetUnknown(), "Os/Here", "again");
        // Shows that registry, filter and delivery work after a full stop, with index 0 registered
        // again.
        EXPECT_EQ(capture.Count("again"), 1u);
    }
    ZelLogUninitialize();
}

TEST(ZelLogLifecycleDeathTest, EveryCallIsSafeBeforeTheFirstInitialize)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // a fresh process: the log never came up
    // Failed checks in the child are not counted in this process, so the child turns them into
    // exit code 1, which the expected code 0 rejects.
    EXPECT_EXIT(
        {
            CallEverythingWhileDown();
            std::exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}
} // namespace

namespace {

// Logging threads race with filter changes and with listeners coming and going: the unlocked
// quick test must only ever let records through to the locked test or drop them.
TEST(ThreadsLog, ConcurrentLoggingAndFilterChanges)
{
    ASSERT_TRUE(ZelLogInitialize());
    const ZelInt c = ZelLogRegisterCategory("Race", "Concurrency test");
    std::atomic<bool> stop{false};
    std::atomic<long> delivered{0};
    // The callback gets this through the listener's data and counts into an atomic, because
    // several threads log.
    struct Counter {
        ZelLogListener listener;
        std::atomic<long> *delivered;
    } counter;
    ZelLogListenerConstruct(&counter.listener,
                            [](ZelLogListener *l, const ZelLogRecord *r) {
                                // The filters below admit WARNING alone, so a DEBUG record that
                                // slipped past the quick test would show up here.
                                EXPECT_EQ(r->level, static_cast<ZelUint>(ZEL_LOGLEVEL_WARNING));
                                static_cast<Counter *>(l->data)->delivered->fetch_add(1);
                            },
                            &counter, ZelLogCapture::Heap());
    // Set before the listener is first added, so no delivery can meet an unset pointer.
    counter.delivered = &delivered;
    std::vector<std::thread> loggers;
    for (int t = 0; t < 3; ++t)
        loggers.emplace_back([&] {
            // The threads log without pause while the main thread changes the listener, so calls
            // fall before, during and after its time in the list.
            while (!stop.load()) {
                ZEL_LOG_WARNING(c, "Os/Race", "record %d", 1);
                ZEL_LOG_DEBUG(c, "Os/Race", "never admitted");
            }
        });
    for (int i = 0; i < 200; ++i) {
        // Alternates between one category and all of them. The filter is changed while the
        // listener is out of the list and the other threads go on logging.
        ASSERT_TRUE(ZelLogListenerSetLevelsAndCategories(&counter.listener, i % 2 ? "=warning@Race" : "=warning", false));
        ASSERT_TRUE(ZelLogAddListener(&counter.listener));
        std::this_thread::yield();
        ASSERT_TRUE(ZelLogRemoveListener(&counter.listener));
    }
    stop = true;
    // The threads must have ended before the listener is destructed and the log goes down, because
    // they use both until they see stop.
    for (auto &t : loggers) t.join();
    ZelLogListenerDestruct(&counter.listener);
    ZelLogUninitialize();
}

} // namespace
