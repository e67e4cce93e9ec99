/*
 * Runs the string, formatting and parsing helpers on small inputs and compares return value,
 * stored text and neighbouring bytes. Buffers are filled with '#' first where a test must show
 * which bytes stayed untouched. Truncation cases expect the length of the complete output, not of
 * what was stored. The tests share no buffers, only errno, and those that check it set it or rely
 * on the call just before.
 */
#include "Utils/ZelStdCLib.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// ZelVSNPrintf takes a va_list, so a variadic wrapper is needed to reach it directly. The separate
// declaration carries the format attribute, which lets the compiler check the arguments of the
// calls below.
ZelInt VPrint(char *buf, ZelSizeT size, const char *format, ...) __attribute__((format(printf, 3, 4)));
ZelInt VPrint(char *buf, ZelSizeT size, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    const ZelInt r = ZelVSNPrintf(buf, size, format, args);
    va_end(args);
    return r;
}

// Every buffer size from none to more than enough, against glibc's snprintf; bytes past the
// given size are never touched.
TEST(ZelVSNPrintf, GivesTheCompleteLengthAndATerminatedPrefix)
{
    const std::string full = "hello 42 -1.50 [  x]";
    // The text is 20 characters long, so size 20 still loses the final ']' and 21 is the first
    // size that holds it with its terminator.
    for (ZelSizeT size = 0; size <= full.size() + 2; ++size) {
        SCOPED_TRACE(size);
        char buf[64];
        char ref[64];
        std::memset(buf, '#', sizeof buf);
        std::memset(ref, '#', sizeof ref);
        EXPECT_EQ(VPrint(buf, size, "%s %d %.2f [%3s]", "hello", 42, -1.5, "x"), static_cast<ZelInt>(full.size()));
        EXPECT_EQ(std::snprintf(ref, size, "%s %d %.2f [%3s]", "hello", 42, -1.5, "x"), static_cast<int>(full.size()));
        // Comparing all 64 bytes covers the untouched '#' tail as well as the text.
        EXPECT_EQ(std::memcmp(buf, ref, sizeof buf), 0);
        if (size != 0) {
            EXPECT_EQ(std::string(buf), full.substr(0, size - 1));
        }
        // The first byte past the limit; at size 0 this shows that not even a terminator was
        // written.
        EXPECT_EQ(buf[size], '#');
    }
}

TEST(ZelVSNPrintf, CutsToTheBufferAndReturnsTheWholeLength)
{
    char buf[4] = {'#', '#', '#', '#'};
    EXPECT_EQ(ZelSNPrintf(buf, 4, "%s", "hello"), 5);
    EXPECT_STREQ(buf, "hel");
    EXPECT_EQ(ZelSNPrintf(nullptr, 0, "%s", "hello"), 5);
    EXPECT_EQ(ZelSNPrintf(buf, 4, "%s", ""), 0);
    EXPECT_STREQ(buf, "");
}

// The death statement runs in a child process, so its locale change does not reach the other
// tests.
TEST(ZelVSNPrintfDeathTest, OutputThePlatformCannotFormatStops)
{
    // In the C locale a wide character beyond ASCII has no multibyte form: even measuring fails.
    EXPECT_DEATH(
        {
            std::setlocale(LC_ALL, "C");
            char buf[8];
            ZelSNPrintf(buf, sizeof buf, "%ls", L"\u20ac");
        },
        "Assertion failed: \\(ret >= 0\\), function ZelVSNPrintf, file Utils/ZelStdCLib, line [0-9]+");
}

// Shared by the copy and append tables; result is the expected return value, which can exceed what
// the buffer holds.
struct CopyCase {
    const char *dst;  // initial destination text (for strlcat)
    const char *src;
    ZelSizeT size;
    const char *expected;
    ZelSizeT result;
};

TEST(ZelStrLCpy, CopiesWithinSizeAndReportsTheSourceLength)
{
    const std::vector<CopyCase> cases = {
        {"", "hello", 3, "he", 5}, {"", "hello", 5, "hell", 5}, {"", "hello", 6, "hello", 5},
        {"", "hello", 64, "hello", 5}, {"", "", 1, "", 0}, {"", "a", 1, "", 1},
    };
    for (const CopyCase &c : cases) {
        SCOPED_TRACE(std::string(c.src) + " into " + std::to_string(c.size));
        // Must stay larger than the biggest size in the table (64), because buf[c.size] is read
        // below.
        char buf[80];
        std::memset(buf, '#', sizeof buf);
        EXPECT_EQ(ZelStrLCpy(buf, c.src, c.size), c.result);
        EXPECT_STREQ(buf, c.expected);
        EXPECT_EQ(buf[c.size], '#');
    }
    char untouched[2] = {'#', '#'};
    EXPECT_EQ(ZelStrLCpy(untouched, "hello", 0), 5u);
    EXPECT_EQ(untouched[0], '#');
}

TEST(ZelStrLCat, AppendsWithinSizeAndReportsTheLengthItTriedToCreate)
{
    // For "abc" + "def" in 6 bytes the room is 6 - 3 - 1 = 2, so "de" is added and 6 returned. A
    // result not below size means the text was cut.
    const std::vector<CopyCase> cases = {
        {"abc", "def", 10, "abcdef", 6}, {"abc", "def", 7, "abcdef", 6}, {"abc", "def", 6, "abcde", 6},
        {"abc", "def", 4, "abc", 6},     {"abc", "", 4, "abc", 3},       {"", "xyz", 2, "x", 3},
    };
    for (const CopyCase &c : cases) {
        SCOPED_TRACE(std::string(c.dst) + " + " + c.src + " in " + std::to_string(c.size));
        char buf[80];
        std::memset(buf, '#', sizeof buf);
        // The terminator is copied too; without it the search for the end of the destination would
        // run on into the '#' filler.
        std::memcpy(buf, c.dst, std::strlen(c.dst) + 1);
        EXPECT_EQ(ZelStrLCat(buf, c.src, c.size), c.result);
        EXPECT_STREQ(buf, c.expected);
    }
    // A destination not terminated within size is left alone and counts as size long.
    char full[4] = {'a', 'b', 'c', 'd'};
    // No terminator within 3 bytes gives 3 + 2 = 5; with size 0 the result is just the source
    // length.
    EXPECT_EQ(ZelStrLCat(full, "xy", 3), 5u);
    EXPECT_EQ(std::memcmp(full, "abcd", 4), 0);
    EXPECT_EQ(ZelStrLCat(full, "xy", 0), 2u);
}

TEST(ZelStrToLower, LowersAsciiLettersOnly)
{
    // '@', '[', '`' and '{' sit directly outside the two ASCII letter ranges, and the bytes above
    // 0x7F must pass through unchanged.
    char text[] = "MiXeD 123 @[`{ Z\xC3\x89\xFF";
    EXPECT_EQ(ZelStrToLower(text), text);
    EXPECT_STREQ(text, "mixed 123 @[`{ z\xC3\x89\xFF");
    char empty[] = "";
    EXPECT_STREQ(ZelStrToLower(empty), "");
}

TEST(ZelStrToDouble, ReportsRangeAndLeavesErrnoClear)
{
    struct Case {
        const char *text;
        double value;
        bool outOfRange;
        // Characters up to the end pointer, leading blanks included: "  42xyz" gives 4, and text
        // without a number gives 0.
        std::size_t consumed;
    };
    const std::vector<Case> cases = {
        {"1.5", 1.5, false, 3},
        {"1e999", HUGE_VAL, true, 5},
        {"-1e999", -HUGE_VAL, true, 6},
        {"  42xyz", 42.0, false, 4},
        {"abc", 0.0, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // errno and the flag start out wrong on purpose, so the checks pass only if the call
        // writes both.
        errno = EINVAL;
        ZelBool flag = !c.outOfRange;
        char *end = nullptr;
        EXPECT_EQ(ZelStrToDouble(c.text, &end, &flag), c.value);
        EXPECT_EQ(flag, c.outOfRange);
        EXPECT_EQ(end, c.text + c.consumed);
        EXPECT_EQ(errno, 0);
    }
    ZelBool flag = false;
    const double tiny = ZelStrToDouble("1e-400", nullptr, &flag);
    EXPECT_TRUE(flag) << "underflow counts as out of range";
    // An underflowing result may be zero or a tiny positive number, so a range is checked instead
    // of one value.
    EXPECT_GE(tiny, 0.0);
    EXPECT_LT(tiny, 1e-300);
    EXPECT_EQ(ZelStrToDouble("2.25", nullptr, nullptr), 2.25);
    EXPECT_EQ(errno, 0);
}

TEST(ZelWcsLen, CountsUnitsBeforeTheTerminator)
{
    // Only a zero unit ends the count; values beyond the Unicode range count like the others.
    const ZelUint text[] = {0x48, 0x10FFFF, 0xFFFFFFFFu, 0};
    EXPECT_EQ(ZelWcsLen(text), 3u);
    const ZelUint empty[] = {0};
    EXPECT_EQ(ZelWcsLen(empty), 0u);
}

TEST(ZelGetStackTrace, WritesTheFixedTextCutToTheBuffer)
{
    char buf[64];
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(ZelGetStackTrace(buf, 0, 50, 1, "\n"), nullptr);
    EXPECT_EQ(buf[0], '#');
    // Ten bytes hold nine characters and the terminator. The frame counts and separator do not
    // influence the text.
    EXPECT_EQ(ZelGetStackTrace(buf, 10, 50, 1, "\n"), buf);
    EXPECT_STREQ(buf, "stack tra");
    EXPECT_EQ(buf[10], '#');
    EXPECT_EQ(ZelGetStackTrace(buf, 1, 50, 1, "\n"), buf);
    EXPECT_STREQ(buf, "");
    std::vector<char> big(10000, '#');
    EXPECT_EQ(ZelGetStackTrace(big.data(), big.size(), 50, 1, "\n"), big.data());
    EXPECT_STREQ(big.data(), "stack trace is not available");
}

} // namespace
