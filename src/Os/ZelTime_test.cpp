/*
 * Checks the clock readings, the ISO 8601 parser, calendar text and validity, and vectors of time
 * ranges. Clock tests compare a reading with direct readings of the platform's clocks, or replace
 * the monotonic source with one they control. That source is shared by the whole process, so a
 * test that installs one removes it before it ends. Calendar tests run tables of inputs, and
 * results with a zone offset are also compared with what the C library computes.
 */
#include "Os/ZelTime.h"

#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "Os/ZelTimeInternal.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelVirtualClock.h"

namespace {

// Seconds and nanoseconds joined into one signed 64-bit count, which has room for present-day
// clock readings but ends in the year 2262.
ZelTime Nanoseconds(const struct timespec &ts)
{
    return (ZelTime)ts.tv_sec * ZEL_NSECS_PER_SEC + ts.tv_nsec;
}

// The monotonic clock reads between two readings of the platform's monotonic clock; its reading.
ZelTime ExpectPlatformMonotonicClock()
{
    struct timespec before, after;
    clock_gettime(CLOCK_MONOTONIC, &before);
    const ZelTime t = ZelTimeGetCurrentMonotonicTime();
    clock_gettime(CLOCK_MONOTONIC, &after);
    // Equal readings are allowed, since two calls may fall on the same tick of the clock.
    EXPECT_LE(Nanoseconds(before), t);
    EXPECT_LE(t, Nanoseconds(after));
    return t;
}

TEST(ZelTime, MonotonicTimeLiesBetweenTwoReadingsOfThePlatformClock)
{
    // Chooses CLOCK_MONOTONIC when it can be read, which is the clock the helper compares against.
    ASSERT_TRUE(ZelTimeInitialize());
    const ZelTime t = ExpectPlatformMonotonicClock();
    EXPECT_LE(t, ZelTimeGetCurrentMonotonicTime());
}

// A source is a plain function without a context argument, so its value has to live in a global;
// it is atomic because another thread reads it too.
std::atomic<ZelTime> gInstalledTime{0};

ZelTime ReadInstalledTime()
{
    return gInstalledTime.load();
}

// The test seam: an installed source is what every thread reads, the wall clock is not touched,
// and removing it brings back the platform's clock.
TEST(ZelTime, AnInstalledMonotonicSourceIsReadUntilItIsRemoved)
{
    ASSERT_TRUE(ZelTimeInitialize());
    gInstalledTime = 42;
    // The value is set before the source is installed, so no reading can see an older one. The
    // nullptr returned shows that no earlier test left a source behind.
    EXPECT_EQ(ZelTimeSetMonotonicSource_(ReadInstalledTime), nullptr);
    EXPECT_EQ(ZelTimeGetCurrentMonotonicTime(), 42);
    gInstalledTime = 7 * ZEL_NSECS_PER_SEC;
    ZelTime onOtherThread = 0;
    std::thread([&] { onOtherThread = ZelTimeGetCurrentMonotonicTime(); }).join();
    EXPECT_EQ(onOtherThread, 7 * ZEL_NSECS_PER_SEC);
    struct timespec wall;
    clock_gettime(CLOCK_REALTIME, &wall);
    // Wall time has whole microseconds, so the platform's reading is cut down to them first:
    // 1234567 becomes 1234000. Uncut, it could exceed a wall time taken in the same microsecond.
    EXPECT_LE(Nanoseconds(wall) / 1000 * 1000, ZelTimeGetCurrentWallTime());
    // Each call returns the source it replaces: first the installed one, then nullptr once it is
    // gone.
    EXPECT_EQ(ZelTimeSetMonotonicSource_(nullptr), &ReadInstalledTime);
    ExpectPlatformMonotonicClock();
    EXPECT_EQ(ZelTimeSetMonotonicSource_(nullptr), nullptr);
}

TEST(ZelTime, AVirtualClockStartsAtTheRealTimeAndMovesOnlyWhenAdvanced)
{
    ASSERT_TRUE(ZelTimeInitialize());
    const ZelTime before = ZelTimeGetCurrentMonotonicTime();
    {
        // Lives in a block of its own, so that its destruction brings the platform's clock back
        // before the final check.
        zeltest::VirtualClock clock;
        const ZelTime start = ZelTimeGetCurrentMonotonicTime();
        EXPECT_GE(start, before);
        EXPECT_EQ(clock.Now(), start);
        // Real time passes; the clock stands.
        struct timespec real;
        clock_gettime(CLOCK_MONOTONIC, &real);
        const ZelTime realStart = Nanoseconds(real);
        // Spins until the platform's clock has really moved on, otherwise an unchanged reading
        // would prove nothing.
        do clock_gettime(CLOCK_MONOTONIC, &real);
        while (Nanoseconds(real) <= realStart);
        EXPECT_EQ(ZelTimeGetCurrentMonotonicTime(), start);
        clock.Advance(3 * ZEL_NSECS_PER_SEC);
        EXPECT_EQ(ZelTimeGetCurrentMonotonicTime(), start + 3 * ZEL_NSECS_PER_SEC);
        // A negative step is ignored, because a monotonic source may not go back while it is
        // installed.
        clock.Advance(-ZEL_NSECS_PER_SEC); // never backwards
        EXPECT_EQ(clock.Now(), start + 3 * ZEL_NSECS_PER_SEC);
    }
    ExpectPlatformMonotonicClock();
}

TEST(ZelTime, WallTimeHasMicrosecondResolutionSinceTheEpoch)
{
    struct timespec before, after;
    clock_gettime(CLOCK_REALTIME, &before);
    const ZelTime t = ZelTimeGetCurrentWallTime();
    clock_gettime(CLOCK_REALTIME, &after);
    // The time is built from whole microseconds times 1000, so its last three digits are zero.
    EXPECT_EQ(t % 1000, 0);
    EXPECT_LE(Nanoseconds(before) / 1000 * 1000, t);
    EXPECT_LE(t, Nanoseconds(after));
}

TEST(ZelTime, InfiniteIsTheLargestTime)
{
    // Being the largest 64-bit value, it compares later than every other time.
    EXPECT_EQ(ZEL_TIME_INFINITE, INT64_MAX);
    EXPECT_EQ(ZEL_NSECS_PER_SEC, 1000000000);
}

// One text and what parsing it must give. Month and day are the usual numbers from 1, unlike
// tm_mon, and the year is the full one.
struct CalendarCase {
    const char *text;
    // Expected UTC fields; year < 0 means the text is refused.
    long long year;
    // Expected values after conversion to UTC; they are not compared for a refused text.
    int month, day, hour, minute, second, nanoseconds;
};

// Non-zero offsets are checked against glibc's own conversion below; these pin the fields.
const CalendarCase kCalendarCases[] = {
    {"2016-02-29T12:00:00Z", 2016, 2, 29, 12, 0, 0, 0},
    {"2015-02-29T12:00:00Z", -1, 0, 0, 0, 0, 0, 0},
    {"2100-02-29T00:00:00Z", -1, 0, 0, 0, 0, 0, 0},
    {"2000-02-29T00:00:00Z", 2000, 2, 29, 0, 0, 0, 0},
    {"2016-04-31 10:00:00Z", -1, 0, 0, 0, 0, 0, 0},
    {"2016-04-30 10:00:00Z", 2016, 4, 30, 10, 0, 0, 0},
    {"2016-02-30T10:00:00Z", -1, 0, 0, 0, 0, 0, 0},
    {"2016-01-01T24:00:00Z", -1, 0, 0, 0, 0, 0, 0},
    {"2016-01-01T23:59:60Z", 2016, 1, 1, 23, 59, 60, 0},
    {"2016-01-01T23:60:00Z", -1, 0, 0, 0, 0, 0, 0},
    {"2016-01-01T23:00:61Z", -1, 0, 0, 0, 0, 0, 0},
    {"2016-13-01T00:00:00Z", -1, 0, 0, 0, 0, 0, 0},
    {"2016-00-01T00:00:00Z", -1, 0, 0, 0, 0, 0, 0},
    {"2016-01-00T00:00:00Z", -1, 0, 0, 0, 0, 0, 0},
    {"2016-01-01T10:00:00", -1, 0, 0, 0, 0, 0, 0},
    {"2016-01-01T10:00:00Zx", -1, 0, 0, 0, 0, 0, 0},
    {"2016-01-01T10:00:00+01:30x", -1, 0, 0, 0, 0, 0, 0},
    {"2016-01-01X10:00:00Z", -1, 0, 0, 0, 0, 0, 0},
    {"16-01-01T10:00:00Z", -1, 0, 0, 0, 0, 0, 0},
    {"+016-01-01T10:00:00Z", -1, 0, 0, 0, 0, 0, 0},
    {"2016-1-01T10:00:00Z", -1, 0, 0, 0, 0, 0, 0},
    {"2016-01-01T10:00:00.Z", -1, 0, 0, 0, 0, 0, 0},
    {"2016-01-01T10:00:00+1", -1, 0, 0, 0, 0, 0, 0},
    {"2016-01-01T10:00:00+01:3", -1, 0, 0, 0, 0, 0, 0},
    {"2016-01-01T10:00:00+013", -1, 0, 0, 0, 0, 0, 0},
    {"", -1, 0, 0, 0, 0, 0, 0},
    {"2016-01-01T10:00:00.5Z", 2016, 1, 1, 10, 0, 0, 500000000},
    {"2016-01-01T10:00:00.123456789123Z", 2016, 1, 1, 10, 0, 0, 123456789},
    {"2016-01-01T10:00:00.000000001Z", 2016, 1, 1, 10, 0, 0, 1},
    {"2016-01-01T10:00:00+00:00", 2016, 1, 1, 10, 0, 0, 0},
    {"2016-01-01T10:00:00-0000", 2016, 1, 1, 10, 0, 0, 0},
    {"2016-01-01T10:00:00+01:30", 2016, 1, 1, 8, 30, 0, 0},
    {"2016-01-01T10:00:00+0130", 2016, 1, 1, 8, 30, 0, 0},
    {"2016-01-01T00:10:00+01", 2015, 12, 31, 23, 10, 0, 0},
    {"2016-01-01T10:00:00.25-02:15", 2016, 1, 1, 12, 15, 0, 250000000},
    // Past 2038, before 1901 and beyond 64-bit nanoseconds since the epoch.
    {"2040-06-01T12:00:00+02:00", 2040, 6, 1, 10, 0, 0, 0},
    {"2262-04-12T00:00:00+01:00", 2262, 4, 11, 23, 0, 0, 0},
    {"1900-01-01T00:30:00+01:00", 1899, 12, 31, 23, 30, 0, 0},
    {"9999-12-31T23:30:00-01:00", 10000, 1, 1, 0, 30, 0, 0},
    {"0000-01-01T00:00:00Z", 0, 1, 1, 0, 0, 0, 0},
};

TEST(ZelTime, ParsesIso8601DateTimesIntoUtcCalendars)
{
    for (const CalendarCase &c : kCalendarCases) {
        SCOPED_TRACE(c.text);
        ZelTimeCalendar cal;
        // Fills the record with a non-zero pattern, so a field the parser forgets to write does
        // not pass as 0.
        memset(&cal, 0x5a, sizeof cal);
        // Refusals come from two stages. The parser itself stops at bad digits, separators or
        // zones, while hour 24 passes its first check and is refused by the calendar check, as is
        // February 29 in a year without one.
        ZelTimeCalendar *r = ZelTimeParseIso8601(&cal, c.text);
        // Year 0 is a real case in the table, so only a negative year can stand for a refusal.
        if (c.year < 0) {
            EXPECT_EQ(r, nullptr);
            continue;
        }
        ASSERT_EQ(r, &cal);
        // Added as a 64-bit number; the largest year in the table is 10000, reached from 9999 by a
        // negative offset.
        EXPECT_EQ(cal.tm.tm_year + 1900LL, c.year);
        EXPECT_EQ(cal.tm.tm_mon + 1, c.month);
        EXPECT_EQ(cal.tm.tm_mday, c.day);
        // The offset is subtracted from the local time: 00:10 at +01 becomes 23:10 on the day
        // before, and 10:00 at -02:15 becomes 12:15.
        EXPECT_EQ(cal.tm.tm_hour, c.hour);
        EXPECT_EQ(cal.tm.tm_min, c.minute);
        EXPECT_EQ(cal.tm.tm_sec, c.second);
        // Fractions are filled up or cut to nine digits: ".5" gives 500000000, and ".123456789123"
        // keeps 123456789.
        EXPECT_EQ(cal.nanoseconds, c.nanoseconds);
    }
}

TEST(ZelTime, UtcTextsKeepTheirFieldsWhileOffsetsFillWeekdayAndYearDayAsGlibcDoes)
{
    ZelTimeCalendar cal;
    ASSERT_NE(ZelTimeParseIso8601(&cal, "2016-01-01T10:00:00Z"), nullptr);
    // A zero offset takes the path that copies the fields into a cleared record, so the weekday
    // stays 0 although this day was a Friday. Callers cannot rely on it for such texts.
    EXPECT_EQ(cal.tm.tm_wday, 0);
    EXPECT_EQ(cal.tm.tm_yday, 0);
    EXPECT_EQ(cal.tm.tm_isdst, 0);
    EXPECT_EQ(cal.tm.tm_gmtoff, 0);

    for (const char *text : {"2016-03-01T10:00:00+01:30", "2040-06-01T12:00:00+02:00", "9999-12-31T23:30:00-01:00",
                             "1900-01-01T00:30:00+01:00"}) {
        SCOPED_TRACE(text);
        ASSERT_NE(ZelTimeParseIso8601(&cal, text), nullptr);
        // Works on a copy, because timegm normalises the record it is given and would fill in the
        // very fields under test.
        struct tm fields = cal.tm;
        const time_t t = timegm(&fields);
        struct tm reference;
        ASSERT_NE(gmtime_r(&t, &reference), nullptr);
        EXPECT_EQ(cal.tm.tm_wday, reference.tm_wday);
        EXPECT_EQ(cal.tm.tm_yday, reference.tm_yday);
    }
    ASSERT_NE(ZelTimeParseIso8601(&cal, "2016-03-01T10:00:00+01:30"), nullptr);
    EXPECT_EQ(cal.tm.tm_wday, 2); // a Tuesday
    // Days of the year count from 0: January has 31 and February 2016 has 29, so March 1 is day
    // 60.
    EXPECT_EQ(cal.tm.tm_yday, 60);
}

TEST(ZelTime, CalendarTextNeedsRoomForItsTerminator)
{
    ZelTimeCalendar cal;
    ASSERT_NE(ZelTimeParseIso8601(&cal, "2016-07-04T09:08:07.999999Z"), nullptr);
    char buffer[32];
    // The text has 23 characters, so 24 bytes is the smallest buffer that holds it with its
    // terminator.
    EXPECT_EQ(ZelTimeCalendarToString(&cal, buffer, 24), buffer);
    // Milliseconds are cut and not rounded: 999999000 ns divided by 1000000 gives 999.
    EXPECT_STREQ(buffer, "2016-07-04 09:08:07.999");
    EXPECT_EQ(ZelTimeCalendarToString(&cal, buffer, 23), nullptr);
    // With size 0 nothing is written, and the text's length still reports that it did not fit.
    EXPECT_EQ(ZelTimeCalendarToString(&cal, buffer, 0), nullptr);

    ASSERT_NE(ZelTimeParseIso8601(&cal, "9999-12-31T23:30:00.001-01:00"), nullptr);
    EXPECT_EQ(ZelTimeCalendarToString(&cal, buffer, sizeof buffer), buffer);
    // Four digits are the minimum width of the year, so a fifth makes the text 24 characters long
    // and it needs 25 bytes.
    EXPECT_STREQ(buffer, "10000-01-01 00:30:00.001");
    ASSERT_NE(ZelTimeParseIso8601(&cal, "0042-01-02T03:04:05Z"), nullptr);
    EXPECT_STREQ(ZelTimeCalendarToString(&cal, buffer, sizeof buffer), "0042-01-02 03:04:05.000");
}

// The rows sit on both sides of the limits. The year 1900 divides by 100 but not by 400 and has no
// February 29, while 2000 divides by 400 and has one; second 60 is valid and 61 is not.
TEST(ZelTime, CalendarValidityFollowsMonthLengthsAndLeapYears)
{
    struct {
        int year, month, day, hour, minute, second, ns;
        bool valid;
    } const cases[] = {
        {2016, 2, 29, 0, 0, 0, 0, true},   {2015, 2, 29, 0, 0, 0, 0, false}, {2000, 2, 29, 0, 0, 0, 0, true},
        {1900, 2, 29, 0, 0, 0, 0, false},  {2016, 2, 30, 0, 0, 0, 0, false}, {2016, 1, 31, 0, 0, 0, 0, true},
        {2016, 4, 31, 0, 0, 0, 0, false},  {2016, 6, 31, 0, 0, 0, 0, false}, {2016, 9, 31, 0, 0, 0, 0, false},
        {2016, 11, 31, 0, 0, 0, 0, false}, {2016, 12, 31, 0, 0, 0, 0, true}, {2016, 0, 1, 0, 0, 0, 0, false},
        {2016, 13, 1, 0, 0, 0, 0, false},  {2016, 1, 0, 0, 0, 0, 0, false},  {2016, 1, 32, 0, 0, 0, 0, false},
        {2016, 1, 1, 23, 59, 60, 999999999, true}, {2016, 1, 1, 24, 0, 0, 0, false},
        {2016, 1, 1, 0, 60, 0, 0, false},  {2016, 1, 1, 0, 0, 61, 0, false},  {2016, 1, 1, 0, 0, 0, 1000000000, false},
        {2016, 1, 1, 0, 0, 0, -1, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month) + "-" + std::to_string(c.day));
        EXPECT_EQ(ZelTimeCalendarIsValid_(c.year, c.month, c.day, c.hour, c.minute, c.second, c.ns), c.valid);
    }
}

TEST(ZelTimeDeathTest, ReadingTheMonotonicClockBeforeInitialisationStops)
{
    // A fresh process, in which the module has not chosen its clock.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The threadsafe style runs the test program again for this statement alone, so clocks chosen
    // by earlier tests do not count. The clock id is still -1 there, the reading fails and the
    // assertion ends the process. The pattern leaves the line number open.
    EXPECT_DEATH(ZelTimeGetCurrentMonotonicTime(),
                 "Assertion failed: \\(ret == 0\\), function ZelTimeGetCurrentMonotonicTime, file Os/ZelTimeInline, "
                 "line [0-9]+");
}

} // namespace

namespace {

TEST(ZelTime, TimeRangeVectorsCopyTheirRangesAndReserveExactly)
{
    // Declared first, so it outlives the vectors that allocate from it.
    ZelLedgerAllocator ledger;
    ZelVector_ZelTimeRange v;
    ZelVector_ZelTimeRangeConstruct(&v, ledger);
    ASSERT_TRUE(ZelVector_ZelTimeRangeReserve(&v, 3));
    // Three ranges of two 64-bit times are 48 bytes, with no room added for growth.
    EXPECT_EQ(ledger.lastRequestSize(), 3 * sizeof(ZelTimeRange));
    // The second range ends before it starts; vectors copy ranges as they are and do not check
    // their order.
    const ZelTimeRange a = {1, 2}, b = {ZEL_TIME_INFINITE, -5};
    ASSERT_TRUE(ZelVector_ZelTimeRangePushBack(&v, &a));
    ASSERT_TRUE(ZelVector_ZelTimeRangePushBack(&v, &b));
    ZelVector_ZelTimeRange copy;
    ASSERT_NE(ZelVector_ZelTimeRangeConstructCopy(&copy, &v), nullptr);
    // The copy asks for the two elements in use, 32 bytes, and not for the source's capacity of
    // three.
    EXPECT_EQ(ledger.lastRequestSize(), 2 * sizeof(ZelTimeRange));
    ASSERT_EQ(ZelVector_ZelTimeRangeSize(&copy), 2u);
    EXPECT_EQ(copy.begin[1].first, ZEL_TIME_INFINITE);
    EXPECT_EQ(copy.begin[1].second, -5);
    ZelVector_ZelTimeRangeClear(&v);
    // The target has been filled and cleared before, so assigning must also work on a vector that
    // is not fresh.
    ASSERT_NE(ZelVector_ZelTimeRangeAssign(&v, &copy), nullptr);
    EXPECT_EQ(v.begin[0].first, 1);
    // Repeats the assignment with allocations being refused. It may fail or succeed, but success
    // must mean both ranges are there, and the vector has to be destructible either way.
    ZelForEachRefusal([&](ZelLedgerAllocator &l) {
        ZelVector_ZelTimeRange w;
        ZelVector_ZelTimeRangeConstruct(&w, l);
        if (ZelVector_ZelTimeRangeAssign(&w, &copy) != nullptr) {
            EXPECT_EQ(ZelVector_ZelTimeRangeSize(&w), 2u);
        }
        ZelVector_ZelTimeRangeDestruct(&w);
    });
    // These are C structs without destructors, so their memory returns to the ledger only through
    // these calls.
    ZelVector_ZelTimeRangeDestruct(&copy);
    ZelVector_ZelTimeRangeDestruct(&v);
}

} // namespace
