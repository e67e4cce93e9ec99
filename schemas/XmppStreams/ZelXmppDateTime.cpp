// XMPP date-time texts to and from ZelTime. Fields are read digit by digit (no strtoul: a
// sign or blank inside a field is refused), and the calendar arithmetic stays in 64 bits.
#include "Xmpp/ZelXmppDateTime.h"

#include <stdint.h>
#include <time.h>

#include "Utils/ZelStdCLib.h"

namespace {

// Reads exactly count decimal digits at *p into *value and moves *p past them.
bool Digits(const char **p, int count, int64_t *value)
{
    int64_t v = 0;
    for (int i = 0; i < count; ++i) {
        const char c = (*p)[i];
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    *p += count;
    *value = v;
    return true;
}

bool Expect(const char **p, char c)
{
    if (**p != c) return false;
    ++*p;
    return true;
}

bool IsLeap(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Leap years from year 1 to year inclusive.
int64_t LeapsThrough(int64_t year) { return year / 4 - year / 100 + year / 400; }

// Days from 1970-01-01 to the first day of month (1 to 12) of year (1970 or later).
int64_t DaysToMonth(int64_t year, int64_t month)
{
    static const int64_t kBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    int64_t days = (year - 1970) * 365 + LeapsThrough(year - 1) - LeapsThrough(1969) + kBefore[month - 1];
    if (month > 2 && IsLeap(year)) ++days;
    return days;
}

} // namespace

extern "C" ZelTime *ZelXmppDateTimeConstructFromString(ZelTime *time, const char *text)
{
    if (time == nullptr || text == nullptr) return nullptr;
    const char *p = text;
    int64_t year, month, day, hour, minute, second;
    if (!Digits(&p, 4, &year) || !Expect(&p, '-')) return nullptr;
    if (!Digits(&p, 2, &month) || !Expect(&p, '-')) return nullptr;
    if (!Digits(&p, 2, &day) || !Expect(&p, 'T')) return nullptr;
    if (!Digits(&p, 2, &hour) || !Expect(&p, ':')) return nullptr;
    if (!Digits(&p, 2, &minute) || !Expect(&p, ':')) return nullptr;
    if (!Digits(&p, 2, &second)) return nullptr;
    if (year < 1970 || year > 2262 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 24 || minute > 59 ||
        second > 60)
        return nullptr;

    int64_t nanos = 0;
    if (*p == '.') {
        ++p;
        int digits = 0;
        for (; *p >= '0' && *p <= '9'; ++p, ++digits)
            if (digits < 9) nanos = nanos * 10 + (*p - '0');
        for (; digits < 9; ++digits) nanos *= 10;
    }

    int64_t offsetHours = 0, offsetMinutes = 0;
    if (*p == 'Z') {
        ++p;
    } else if (*p == '+' || *p == '-') {
        const bool negative = *p == '-';
        ++p;
        int64_t hhmm;
        if (Digits(&p, 2, &offsetHours)) {
            if (*p == ':') {
                ++p;
                if (!Digits(&p, 2, &offsetMinutes)) return nullptr;
            } else if (*p >= '0' && *p <= '9') {
                // Four digits read as one number hhmm.
                p -= 2;
                if (!Digits(&p, 4, &hhmm)) return nullptr;
                offsetHours = hhmm / 100;
                offsetMinutes = hhmm % 100;
            }
        } else {
            return nullptr;
        }
        if (offsetHours > 23 || offsetMinutes > 59) return nullptr;
        if (negative) {
            offsetHours = -offsetHours;
            offsetMinutes = -offsetMinutes;
        }
    } else {
        return nullptr;
    }
    if (*p != '\0') return nullptr;

    const int64_t days = DaysToMonth(year, month) + day - 1;
    const int64_t seconds = ((days * 24 + hour - offsetHours) * 60 + minute - offsetMinutes) * 60 + second;
    // The latest texts of 2262 lie beyond what 64-bit nanoseconds hold.
    if (seconds > (INT64_MAX - nanos) / ZEL_NSECS_PER_SEC) return nullptr;
    *time = seconds * ZEL_NSECS_PER_SEC + nanos;
    return time;
}

static_assert(sizeof(time_t) == 8, "every ZelTime prints through a 64-bit time_t");

extern "C" int ZelXmppDateTimePrint(const ZelTime *time, char *buffer, ZelSizeT size)
{
    // Truncated toward zero, so a time just before 1970 prints as 1970-01-01T00:00:00Z; every
    // ZelTime's seconds lie within a 64-bit time_t and a year gmtime_r breaks down.
    const time_t seconds = static_cast<time_t>(*time / ZEL_NSECS_PER_SEC);
    struct tm parts = {};
    if (gmtime_r(&seconds, &parts) == nullptr) return ZelSNPrintf(buffer, size, "%s", "");
    return ZelSNPrintf(buffer, size, "%04d-%02d-%02dT%02d:%02d:%02dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                       parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
}
