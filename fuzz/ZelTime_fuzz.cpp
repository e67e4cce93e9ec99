// link: zel_base
// Drives the ISO 8601 date-time parser with arbitrary text and checks it against a reference
// written from the grammar, whose UTC conversion counts days arithmetically instead of asking
// the C library: acceptance, every calendar field, weekday and day of year must agree.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Os/ZelTime.h"

#include "ZelFuzz.h"

namespace {

// A moment in UTC with the full year. Month and day count from 1, while weekday counts from 0 for
// Sunday and yearDay from 0 for January 1, as in struct tm.
struct Fields {
    long long year;
    int month, day, hour, minute, second, nanoseconds, weekday, yearDay;
};

// Days since 1970-01-01 of a proleptic Gregorian date.
long long DaysFromCivil(long long y, int m, int d)
{
    // Years are counted from March, so January and February belong to the year before and a leap
    // day falls at the year's end.
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    // With March as month 0, (153 * month + 2) / 5 is the number of days before the month: 31 for
    // April, 61 for May.
    const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 years have 146097 days, and 719468 is the day number of 1970-01-01 counted from
    // 0000-03-01, so that date gives 0.
    return era * 146097 + doe - 719468;
}

void CivilFromDays(long long z, long long &y, int &m, int &d)
{
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    // Leap days are taken out before dividing by 365. For the last day of an era, 146096, plain
    // division would give year 400; corrected to 145999, it gives 399.
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    d = (int)(doy - (153 * mp + 2) / 5 + 1);
    m = (int)(mp < 10 ? mp + 3 : mp - 9);
    y = yoe + era * 400 + (m <= 2);
}

bool Digits(const char *p, int n, int &value)
{
    value = 0;
    for (int i = 0; i < n; ++i) {
        // The terminating zero is no digit either, so a text that ends early stops the loop there.
        if (p[i] < '0' || p[i] > '9') return false;
        value = value * 10 + (p[i] - '0');
    }
    return true;
}

int DaysInMonth(long long y, int m)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : days[m - 1];
}

bool Reference(const char *s, Fields &f)
{
    const size_t n = strlen(s);
    // The date and time take 19 characters and the zone at least one; this also keeps the fixed
    // indexes below inside the text.
    if (n < 20) return false;
    int y, mo, d, h, mi, se;
    if (!Digits(s, 4, y) || s[4] != '-' || !Digits(s + 5, 2, mo) || s[7] != '-' || !Digits(s + 8, 2, d)) return false;
    if ((s[10] != 'T' && s[10] != ' ') || !Digits(s + 11, 2, h) || s[13] != ':' || !Digits(s + 14, 2, mi) ||
        s[16] != ':' || !Digits(s + 17, 2, se)) {
        return false;
    }
    size_t i = 19;
    int ns = 0;
    if (s[i] == '.') {
        ++i;
        size_t digits = 0;
        while (s[i] >= '0' && s[i] <= '9') {
            // Digits after the ninth are dropped, not rounded, which keeps ns below 10^9 and
            // within an int.
            if (digits < 9) ns = ns * 10 + (s[i] - '0');
            ++digits;
            ++i;
        }
        if (digits == 0) return false;
        // Scales a short fraction up to nanoseconds: ".5" becomes 500000000.
        for (size_t k = digits; k < 9; ++k) ns *= 10;
    }
    int sign = 1, oh = 0, om = 0;
    const std::string zone = s + i;
    if (zone == "Z") {
    } else if (!zone.empty() && (zone[0] == '+' || zone[0] == '-')) {
        sign = zone[0] == '-' ? -1 : 1;
        const char *z = zone.c_str() + 1;
        // The length picks the form: +hh, +hh:mm or +hhmm. A cut "+05:3" has five characters and
        // fails on its colon as a digit.
        if (zone.size() == 3) {
            if (!Digits(z, 2, oh)) return false;
        } else if (zone.size() == 6 && z[2] == ':') {
            if (!Digits(z, 2, oh) || !Digits(z + 3, 2, om)) return false;
        } else if (zone.size() == 5) {
            if (!Digits(z, 2, oh) || !Digits(z + 2, 2, om)) return false;
        } else {
            return false;
        }
    } else {
        return false;
    }
    // The month is checked before DaysInMonth uses it as an index. Second 60 is accepted.
    if (mo < 1 || mo > 12 || d < 1 || d > DaysInMonth(y, mo) || h > 23 || mi > 59 || se > 60) return false;
    // With a zero offset the fields stay as written: second 60 is kept, and weekday and yearDay
    // are expected to be 0.
    if (oh == 0 && om == 0) {
        f = {y, mo, d, h, mi, se, ns, 0, 0};
        return true;
    }
    const long long total = DaysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + se - sign * (oh * 60 + om) * 60LL;
    // Rounds down, also before 1970: 1970-01-01T00:30:00+01:00 gives total -1800, so days is -1
    // and rest 84600, which is 23:30 on the previous day.
    long long days = total >= 0 ? total / 86400 : -((-total + 86399) / 86400);
    const long long rest = total - days * 86400;
    CivilFromDays(days, f.year, f.month, f.day);
    f.hour = (int)(rest / 3600);
    f.minute = (int)(rest % 3600 / 60);
    f.second = (int)(rest % 60);
    f.nanoseconds = ns;
    // Day 0 was a Thursday, hence the 4; adding 7 keeps the result non-negative for earlier days.
    f.weekday = (int)(((days + 4) % 7 + 7) % 7);
    f.yearDay = (int)(days - DaysFromCivil(f.year, 1, 1));
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    ZelTimeCalendar cal;
    // The fill pattern makes a field that the parser leaves unset differ from the reference.
    memset(&cal, 0xA5, sizeof cal);
    ZelTimeCalendar *r = ZelTimeParseIso8601(&cal, text.c_str());
    Fields f;
    const bool expected = Reference(text.c_str(), f);
    CHECK((r != nullptr) == expected);
    if (r == nullptr) return 0;
    CHECK(r == &cal);
    CHECK(cal.tm.tm_year + 1900LL == f.year);
    CHECK(cal.tm.tm_mon + 1 == f.month);
    CHECK(cal.tm.tm_mday == f.day);
    CHECK(cal.tm.tm_hour == f.hour);
    CHECK(cal.tm.tm_min == f.minute);
    CHECK(cal.tm.tm_sec == f.second);
    CHECK(cal.nanoseconds == f.nanoseconds);
    CHECK(cal.tm.tm_wday == f.weekday);
    CHECK(cal.tm.tm_yday == f.yearDay);
    char buffer[40];
    CHECK(ZelTimeCalendarToString(&cal, buffer, sizeof buffer) == buffer);
    // An offset can carry the year to five digits: 9999-12-31T23:30:00-01:00 is in year 10000.
    CHECK(strlen(buffer) == (f.year >= 10000 ? 24u : 23u));
    return 0;
}
