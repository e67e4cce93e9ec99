// XMPP date-time texts: the edge cases of the format, then random and mutated texts and random
// times against Python's datetime (tests/xmpp/datetime_oracle.py), and the round trip.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Xmpp/ZelXmppDateTime.h"
#include "common/ZelPeerProcess.h"

namespace {

// A valid time in its own right, so the sentinel works only while no accepted row of the tests
// expects this exact value.
constexpr ZelTime kUntouched = 0x5a5a5a5a5a5a5a5aLL;
constexpr ZelTime kNs = 1000000000LL;

// The parsed time, or the untouched sentinel when refused (checking that refusal keeps it).
ZelTime ParseOrSentinel(const std::string &text)
{
    // Preset before the call, so that a parser writing its output before it has checked the whole
    // text shows up as a changed value.
    ZelTime t = kUntouched;
    ZelTime *r = ZelXmppDateTimeConstructFromString(&t, text.c_str());
    if (r == nullptr) EXPECT_EQ(t, kUntouched) << text;
    else EXPECT_EQ(r, &t) << text;
    // The parsed time and the sentinel share one return value; callers tell them apart by
    // comparing with kUntouched.
    return t;
}

std::string Printed(ZelTime t)
{
    // Four-digit years need 20 characters and the terminator, so 32 bytes leave room and nothing
    // is cut.
    char buffer[32];
    const int n = ZelXmppDateTimePrint(&t, buffer, sizeof buffer);
    // The result is the full length even when the text is cut, so this equality also shows that
    // the buffer held all of it.
    EXPECT_EQ(n, static_cast<int>(std::string(buffer).size()));
    return buffer;
}

struct DateTimeCase {
    const char *text;
    bool accepted;
    // Ignored in refused rows, which carry 0 as a filler; there the check is against kUntouched.
    ZelTime time; // when accepted
};

TEST(XmppDateTime, FieldsZonesAndRanges)
{
    const ZelTime day = 86400 * kNs;
    // Expected times are the local fields minus the zone offset. For "00:00:00.5+01:00" that is
    // 0.5 s - 3600 s = -3599.5 s, written as -3599 * kNs - kNs / 2. The year field starts at 1970,
    // yet a positive offset may still carry the result below zero.
    const DateTimeCase cases[] = {
        {"1970-01-01T00:00:00Z", true, 0},
        {"1970-01-01T01:00:00+01:00", true, 0},
        {"1970-01-01T00:00:00.5+01:00", true, -3599 * kNs - kNs / 2},
        {"1970-01-01T00:00:00.123456789123Z", true, 123456789},
        {"1970-01-01T00:00:00.1Z", true, 100000000},
        {"1970-01-01T00:00:00.Z", true, 0},
        {"1970-01-01T00:00:60Z", true, 60 * kNs},
        {"1970-01-02T00:00:00Z", true, day},
        {"1970-01-01T00:00:00+0530", true, -(5 * 3600 + 30 * 60) * kNs},
        {"1970-01-01T00:00:00+05:30", true, -(5 * 3600 + 30 * 60) * kNs},
        {"1970-01-01T00:00:00+05", true, -5 * 3600 * kNs},
        {"1970-01-01T00:00:00-05:30", true, (5 * 3600 + 30 * 60) * kNs},
        {"1970-01-01T00:00:00-2359", true, (23 * 3600 + 59 * 60) * kNs},
        {"2262-04-11T23:47:16.854775807Z", true, INT64_MAX},
        {"2262-04-11T23:47:16.854775808Z", false, 0}, // one nanosecond past 64 bits
        {"2262-12-31T23:59:59Z", false, 0},
        {"2263-01-01T00:00:00Z", false, 0},
        {"1969-12-31T23:59:59Z", false, 0},
        {"1970-01-01T00:00:00Z ", false, 0},
        {"1970-01-01T00:00:00", false, 0},
        {"1970-01-01T00:00:00+5:30", false, 0},
        {"1970-01-01T00:00:00+05:3", false, 0},
        {"1970-01-01T00:00:00+053", false, 0},
        {"1970-01-01T00:00:00+05:300", false, 0},
        {"1970-01-01T00:00:00+24:00", false, 0},
        {"1970-01-01T00:00:00+00:60", false, 0},
        {"1970-01-01T00:00:00+2400", false, 0},
        {"1970-01-01T00:00:00z", false, 0},
        {"1970-13-01T00:00:00Z", false, 0},
        {"1970-00-01T00:00:00Z", false, 0},
        {"1970-01-00T00:00:00Z", false, 0},
        {"1970-01-32T00:00:00Z", false, 0},
        {"1970-01-01T25:00:00Z", false, 0},
        {"1970-01-01T00:60:00Z", false, 0},
        {"1970-01-01T00:00:61Z", false, 0},
        {"1970-01-01t00:00:00Z", false, 0},
        {"1970/01/01T00:00:00Z", false, 0},
        {"1970-1-01T00:00:00Z", false, 0},
        {"+970-01-01T00:00:00Z", false, 0}, // no sign or blank inside a field
        {"1970-01- 1T00:00:00Z", false, 0},
        {"1970-01-01T00:00:-1Z", false, 0},
        {"1970-01-01T00:00:00+-1:00", false, 0},
        {"1970-01-01T00:00:00+ 1:00", false, 0},
        {"", false, 0},
        {"1970", false, 0},
    };
    for (const DateTimeCase &c : cases) {
        const ZelTime t = ParseOrSentinel(c.text);
        // A row wrongly refused fails here as well, because the sentinel comes back in place of
        // c.time.
        if (c.accepted) EXPECT_EQ(t, c.time) << c.text;
        else EXPECT_EQ(t, kUntouched) << c.text;
    }
    // Called directly because ParseOrSentinel takes a std::string, which cannot be built from a
    // null pointer.
    ZelTime t = kUntouched;
    EXPECT_EQ(ZelXmppDateTimeConstructFromString(&t, nullptr), nullptr);
    EXPECT_EQ(t, kUntouched);
}

TEST(XmppDateTime, CalendarRollsOver)
{
    const ZelTime day = 86400 * kNs;
    // Leap years: 2016 has a 29 February, 2015 and 2100 do not, 2000 does.
    EXPECT_EQ(ParseOrSentinel("2016-03-10T00:00:00Z") - ParseOrSentinel("2016-02-10T00:00:00Z"), 29 * day);
    EXPECT_EQ(ParseOrSentinel("2015-03-10T00:00:00Z") - ParseOrSentinel("2015-02-10T00:00:00Z"), 28 * day);
    // A century year has a 29 February only when 400 divides it: from 28 February to 1 March is
    // one day in 2100 and two days in 2000.
    EXPECT_EQ(ParseOrSentinel("2100-03-01T00:00:00Z") - ParseOrSentinel("2100-02-28T00:00:00Z"), day);
    EXPECT_EQ(ParseOrSentinel("2000-03-01T00:00:00Z") - ParseOrSentinel("2000-02-28T00:00:00Z"), 2 * day);
    // A day beyond the month's end runs on; hour 24 ends the day.
    EXPECT_EQ(ParseOrSentinel("2015-02-30T00:00:00Z"), ParseOrSentinel("2015-03-02T00:00:00Z"));
    EXPECT_EQ(ParseOrSentinel("2015-04-31T00:00:00Z"), ParseOrSentinel("2015-05-01T00:00:00Z"));
    EXPECT_EQ(ParseOrSentinel("2016-12-31T24:00:00Z"), ParseOrSentinel("2017-01-01T00:00:00Z"));
    EXPECT_EQ(ParseOrSentinel("2016-12-31T23:59:60Z"), ParseOrSentinel("2017-01-01T00:00:00Z"));
}

TEST(XmppDateTime, PrintsWholeSecondsTruncatedTowardZero)
{
    EXPECT_EQ(Printed(0), "1970-01-01T00:00:00Z");
    // One nanosecond before the epoch is zero whole seconds when truncated toward zero; rounding
    // down would print 1969-12-31T23:59:59Z.
    EXPECT_EQ(Printed(-1), "1970-01-01T00:00:00Z");
    EXPECT_EQ(Printed(kNs - 1), "1970-01-01T00:00:00Z");
    EXPECT_EQ(Printed(-kNs), "1969-12-31T23:59:59Z");
    EXPECT_EQ(Printed(1483228800 * kNs + 999999999), "2017-01-01T00:00:00Z");
    // Past the 32-bit seconds in both directions.
    EXPECT_EQ(Printed(2147483648LL * kNs), "2038-01-19T03:14:08Z");
    EXPECT_EQ(Printed(INT64_MAX), "2262-04-11T23:47:16Z");
    // INT64_MIN is -9223372036.854775808 s, truncated to -9223372036 s, hence second 44; rounding
    // down would give 43.
    EXPECT_EQ(Printed(INT64_MIN), "1677-09-21T00:12:44Z");

    // snprintf's truncation and result: the full length, whatever fits, always terminated.
    const ZelTime t = 0;
    // Filled beforehand so that the terminator has to come from the call: seven characters of the
    // text fit, then the zero.
    char small[8] = "xxxxxxx";
    EXPECT_EQ(ZelXmppDateTimePrint(&t, small, sizeof small), 20);
    EXPECT_STREQ(small, "1970-01");
    // With size 0 not even a terminator may be written, so the byte has to keep its 'x'.
    char none[1] = {'x'};
    EXPECT_EQ(ZelXmppDateTimePrint(&t, none, 0), 20);
    EXPECT_EQ(none[0], 'x');
}

// Random texts: well-formed ones with fields a little beyond their ranges and every zone form,
// and the same with one character replaced, inserted or removed.
std::string RandomText(std::mt19937_64 &rng)
{
    // Both bounds are inclusive, so pick(0, 9) == 0 holds one time in ten.
    auto pick = [&](int lo, int hi) { return static_cast<int>(std::uniform_int_distribution<int>(lo, hi)(rng)); };
    char buf[96];
    const int year = pick(0, 9) == 0 ? pick(1960, 2300) : pick(1970, 2262);
    // The pick calls are arguments of one call and their order of evaluation is unspecified, so
    // the same seed may give other texts under another compiler. The comparison does not suffer,
    // as the oracle is sent the text actually built.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", year, pick(0, 13), pick(0, 32), pick(0, 25),
                  pick(0, 60), pick(0, 61));
    std::string text = buf;
    if (pick(0, 2) == 0) {
        text += '.';
        // Zero digits leave a bare full stop, and more than nine reach the digits that the parser
        // ignores.
        const int digits = pick(0, 14);
        for (int i = 0; i < digits; ++i) text += static_cast<char>('0' + pick(0, 9));
    }
    const char sign = pick(0, 1) ? '+' : '-';
    switch (pick(0, 4)) {
    case 0: text += 'Z'; break;
    case 1: std::snprintf(buf, sizeof buf, "%c%02d:%02d", sign, pick(0, 25), pick(0, 61)); text += buf; break;
    case 2: std::snprintf(buf, sizeof buf, "%c%02d%02d", sign, pick(0, 25), pick(0, 61)); text += buf; break;
    case 3: std::snprintf(buf, sizeof buf, "%c%02d", sign, pick(0, 25)); text += buf; break;
    default: break; // no zone
    }
    if (pick(0, 3) == 0 && !text.empty()) {
        static const char kAlphabet[] = "0123456789+-:.TZ z\t";
        // The size counts the terminating zero, so the last usable index is size - 2. Picking the
        // zero would cut the text at c_str(). The alphabet has no newline either, since each
        // request to the oracle is one line.
        const char c = kAlphabet[pick(0, static_cast<int>(sizeof kAlphabet) - 2)];
        const std::size_t at = static_cast<std::size_t>(pick(0, static_cast<int>(text.size()) - 1));
        switch (pick(0, 2)) {
        case 0: text[at] = c; break;
        // Inserts before an existing character, so nothing is ever appended after the last one.
        case 1: text.insert(at, 1, c); break;
        default: text.erase(at, 1); break;
        }
    }
    return text;
}

std::vector<std::string> Oracle(const std::string &requests)
{
    // All requests go through a single run of the script, and answers are matched to requests by
    // position alone.
    const zeltest::ProgramResult r =
        zeltest::RunProgram({"/usr/bin/python3", ZEL_XMPP_PEERS "/datetime_oracle.py"}, requests);
    EXPECT_EQ(r.exitCode, 0);
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(XmppDateTime, AgreesWithPythonDatetime)
{
    // A fixed seed, so a failure comes back on the next run of the same build.
    std::mt19937_64 rng(0x0082);
    std::vector<std::string> texts;
    std::vector<ZelTime> times;
    std::string requests;
    for (int i = 0; i < 20000; ++i) {
        texts.push_back(RandomText(rng));
        requests += "parse " + texts.back() + "\n";
    }
    for (int i = 0; i < 5000; ++i) {
        // Any 64-bit time, and times near the epoch and near the 32-bit seconds' ends.
        const ZelTime base[] = {0, 2147483647LL * kNs, -2147483648LL * kNs};
        // Odd rounds take any 64 bits, negative times included. Even rounds stay within 100000 s
        // of a base, and i % 3 still reaches all three bases: i = 0, 2, 4 gives 0, 2, 1.
        const ZelTime t = i % 2 ? static_cast<ZelTime>(rng())
                                : base[i % 3] + std::uniform_int_distribution<ZelTime>(-100000 * kNs, 100000 * kNs)(rng);
        times.push_back(t);
        requests += "print " + std::to_string(t) + "\n";
    }
    const std::vector<std::string> answers = Oracle(requests);
    // Fatal, because the loops below index answers by position and would run past its end if the
    // script failed or skipped a line.
    ASSERT_EQ(answers.size(), texts.size() + times.size());
    int accepted = 0;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        ZelTime t = kUntouched;
        const bool ok = ZelXmppDateTimeConstructFromString(&t, texts[i].c_str()) != nullptr;
        EXPECT_EQ(ok ? std::to_string(t) : std::string("refused"), answers[i]) << texts[i];
        accepted += ok;
    }
    // The mix reaches both sides of the format.
    EXPECT_GT(accepted, 2000);
    // With the bound above, at least a tenth of the texts must fall on either side, so a change to
    // RandomText cannot quietly leave only refusals or only acceptances to compare.
    EXPECT_LT(accepted, 18000);
    for (std::size_t i = 0; i < times.size(); ++i) {
        const std::string text = Printed(times[i]);
        // The answers to the print requests follow those to all the parse requests, hence the
        // offset.
        EXPECT_EQ(text, answers[texts.size() + i]) << times[i];
        // A printed time from 1970 on parses back less its fraction.
        if (times[i] >= 0) {
            ZelTime back = kUntouched;
            ASSERT_NE(ZelXmppDateTimeConstructFromString(&back, text.c_str()), nullptr) << text;
            // For 1483228800999999999 the remainder is 999999999, so 1483228800000000000 must come
            // back. Negative times are left out because from one second before the epoch the
            // printed year is below 1970, which the parser refuses.
            EXPECT_EQ(back, times[i] - times[i] % kNs) << text;
        }
    }
}

} // namespace
