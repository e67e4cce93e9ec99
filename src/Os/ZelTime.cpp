// Monotonic and wall-clock time in nanoseconds, calendar text and ISO 8601 parsing.
#include "Os/ZelTime.h"

#include <sys/time.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Os/ZelAssert.h"
#include "Os/ZelTimeInternal.h"
#include "Utils/ZelVectorImpl.h"

ZEL_VECTOR_DEFINE_PLAIN(ZelTimeRange, "Os/ZelTime")

namespace {

// -1 until the module is initialised. Written once before the system's threads start; atomic
// only so that a test re-initialising it never races a reader.
std::atomic<int> gMonotonicClockId{-1};

// NULL outside tests that install their own clock; read on every monotonic reading, so it is
// one atomic load and no lock.
std::atomic<ZelTimeMonotonicSource> gMonotonicSource{nullptr};

// Reads exactly `count` decimal digits at `p` into `value`; false if any is not a digit.
bool ReadDigits(const char *&p, int count, int &value)
{
    int v = 0;
    for (int i = 0; i < count; ++i) {
        if (p[i] < '0' || p[i] > '9') return false;
        v = v * 10 + (p[i] - '0');
    }
    value = v;
    p += count;
    return true;
}

bool IsLeapYear(ZelInt year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

} // namespace

extern "C" {

ZelBool ZelTimeInitialize(void)
{
    struct timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC, &ts) == 0) {
        gMonotonicClockId.store(CLOCK_MONOTONIC, std::memory_order_relaxed);
        return true;
    }
    if (clock_gettime(CLOCK_REALTIME, &ts) == 0) {
        gMonotonicClockId.store(CLOCK_REALTIME, std::memory_order_relaxed);
        return true;
    }
    return false;
}

ZelTimeMonotonicSource ZelTimeSetMonotonicSource_(ZelTimeMonotonicSource source)
{
    return gMonotonicSource.exchange(source, std::memory_order_acq_rel);
}

ZelTime ZelTimeGetCurrentMonotonicTime(void)
{
    if (const ZelTimeMonotonicSource source = gMonotonicSource.load(std::memory_order_acquire)) return source();
    struct timespec ts;
    const int clockId = gMonotonicClockId.load(std::memory_order_relaxed);
    // An uninitialised module reads clock -1, which the platform refuses: the same broken invariant.
    const int ret = clockId < 0 ? -1 : clock_gettime(clockId, &ts);
    ZEL_ASSERT_TEXT(ret == 0, "ret == 0", "ZelTimeGetCurrentMonotonicTime", "Os/ZelTimeInline");
    return (ZelTime)ts.tv_sec * ZEL_NSECS_PER_SEC + ts.tv_nsec;
}

ZelTime ZelTimeGetCurrentWallTime(void)
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return (ZelTime)tv.tv_sec * ZEL_NSECS_PER_SEC + (ZelTime)tv.tv_usec * 1000;
}

char *ZelTimeCalendarToString(const ZelTimeCalendar *calendar, char *buffer, ZelSizeT size)
{
    const struct tm &t = calendar->tm;
    // The year is widened so that no calendar value can overflow the addition.
    const int n = snprintf(buffer, size, "%04lld-%02d-%02d %02d:%02d:%02d.%03d", (long long)t.tm_year + 1900,
                           t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, calendar->nanoseconds / 1000000);
    if (n < 0 || (ZelSizeT)n >= size) return nullptr;
    return buffer;
}

ZelBool ZelTimeCalendarIsValid_(ZelInt year, ZelInt month, ZelInt day, ZelInt hour, ZelInt minute, ZelInt second,
                                ZelInt nanoseconds)
{
    if (month < 1 || month > 12) return false;
    if (day < 1 || day > 31) return false;
    if (day == 31 && (month == 4 || month == 6 || month == 9 || month == 11)) return false;
    if (month == 2) {
        if (day > 29) return false;
        if (day == 29 && !IsLeapYear(year)) return false;
    }
    if (hour < 0 || hour > 23) return false;
    if (minute < 0 || minute >= 60) return false;
    if (second < 0 || second > 60) return false;
    if (nanoseconds < 0 || nanoseconds >= 1000000000) return false;
    return true;
}

ZelTimeCalendar *ZelTimeParseIso8601(ZelTimeCalendar *calendar, const char *text)
{
    const char *p = text;
    int year, month, day, hour, minute, second;
    if (!ReadDigits(p, 4, year) || *p++ != '-') return nullptr;
    if (!ReadDigits(p, 2, month) || month < 1 || month > 12 || *p++ != '-') return nullptr;
    if (!ReadDigits(p, 2, day) || day < 1 || day > 31) return nullptr;
    if (*p != 'T' && *p != ' ') return nullptr;
    ++p;
    if (!ReadDigits(p, 2, hour) || hour > 24 || *p++ != ':') return nullptr;
    if (!ReadDigits(p, 2, minute) || minute > 59 || *p++ != ':') return nullptr;
    if (!ReadDigits(p, 2, second) || second > 60) return nullptr;

    int nanoseconds = 0;
    if (*p == '.') {
        ++p;
        if (*p < '0' || *p > '9') return nullptr;
        int kept = 0;
        for (; *p >= '0' && *p <= '9'; ++p) {
            if (kept < 9) {
                nanoseconds = nanoseconds * 10 + (*p - '0');
                ++kept;
            }
        }
        for (; kept < 9; ++kept) nanoseconds *= 10;
    }

    int offsetHours = 0, offsetMinutes = 0, sign = 1;
    if (*p == 'Z') {
        ++p;
    } else if (*p == '+' || *p == '-') {
        sign = *p++ == '-' ? -1 : 1;
        if (!ReadDigits(p, 2, offsetHours)) return nullptr;
        if (*p == ':') {
            ++p;
            if (!ReadDigits(p, 2, offsetMinutes)) return nullptr;
        } else if (*p >= '0' && *p <= '9') {
            if (!ReadDigits(p, 2, offsetMinutes)) return nullptr;
        }
    } else {
        return nullptr;
    }
    if (*p != '\0') return nullptr;

    if (!ZelTimeCalendarIsValid_(year, month, day, hour, minute, second, nanoseconds)) return nullptr;

    if (offsetHours == 0 && offsetMinutes == 0) {
        memset(calendar, 0, sizeof *calendar);
        calendar->tm.tm_sec = second;
        calendar->tm.tm_min = minute;
        calendar->tm.tm_hour = hour;
        calendar->tm.tm_mday = day;
        calendar->tm.tm_mon = month - 1;
        calendar->tm.tm_year = year - 1900;
        calendar->nanoseconds = nanoseconds;
        return calendar;
    }

    struct tm fields;
    memset(&fields, 0, sizeof fields);
    fields.tm_sec = second;
    fields.tm_min = minute;
    fields.tm_hour = hour;
    fields.tm_mday = day;
    fields.tm_mon = month - 1;
    fields.tm_year = year - 1900;
    errno = 0;
    const time_t local = timegm(&fields);
    if (local == (time_t)-1 && errno != 0) return nullptr;
    // Seconds and nanoseconds stay apart: a total in nanoseconds would overflow 64 bits for
    // years outside 1678-2262, and every four-digit year must convert.
    const time_t utc = local - (time_t)sign * ((time_t)offsetHours * 60 + offsetMinutes) * 60;
    struct tm out;
    if (gmtime_r(&utc, &out) == nullptr) return nullptr;
    calendar->tm = out;
    calendar->nanoseconds = nanoseconds;
    return calendar;
}

} // extern "C"
