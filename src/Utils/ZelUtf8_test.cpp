#include "Utils/ZelUtf8.h"

#include <gtest/gtest.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <random>
#include <cstdint>
#include <string>
#include <vector>
#include "common/ZelUtf8Reference.h"

namespace {

using Bytes = std::vector<unsigned char>;
using Codes = std::vector<ZelUint>;

constexpr ZelUint kUntouched = 0xA5A5A5A5u; // fill of output arrays: shows what was not written
constexpr char kUntouchedByte = '\x5A';

std::string Hex(const Bytes &b)
{
    std::string s;
    char buf[4];
    for (unsigned char c : b) {
        snprintf(buf, sizeof buf, "%02X ", c);
        s += buf;
    }
    return s;
}

// --- Encoding one code point -------------------------------------------------------------

TEST(ZelUtf8EncodeChar, EncodesBoundaryCodePoints)
{
    const struct {
        ZelUint code;
        Bytes bytes;
    } cases[] = {
        {0x0000, {0x00}},
        {0x007F, {0x7F}},
        {0x0080, {0xC2, 0x80}},
        {0x07FF, {0xDF, 0xBF}},
        {0x0800, {0xE0, 0xA0, 0x80}},
        {0xD7FF, {0xED, 0x9F, 0xBF}},
        {0xE000, {0xEE, 0x80, 0x80}},
        {0x20AC, {0xE2, 0x82, 0xAC}},
        {0xFFFF, {0xEF, 0xBF, 0xBF}},
        {0x10000, {0xF0, 0x90, 0x80, 0x80}},
        {0x1F600, {0xF0, 0x9F, 0x98, 0x80}},
        {0x10FFFF, {0xF4, 0x8F, 0xBF, 0xBF}},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "U+" << tc.code);
        std::array<char, 6> out;
        out.fill(kUntouchedByte);
        ASSERT_EQ(ZelUtf8EncodeChar(tc.code, out.data(), out.size()), tc.bytes.size());
        EXPECT_EQ(Bytes(out.begin(), out.begin() + tc.bytes.size()), tc.bytes);
        EXPECT_EQ(out[tc.bytes.size()], kUntouchedByte) << "wrote past the sequence";
    }
}

TEST(ZelUtf8EncodeChar, RefusesSurrogatesAndValuesAboveTheLastCodePoint)
{
    for (ZelUint code : {0xD800u, 0xDBFFu, 0xDC00u, 0xDFFFu, 0x110000u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
        std::array<char, 6> out;
        out.fill(kUntouchedByte);
        EXPECT_EQ(ZelUtf8EncodeChar(code, out.data(), out.size()), 0u) << std::hex << code;
        for (char c : out) EXPECT_EQ(c, kUntouchedByte) << std::hex << code;
    }
}

TEST(ZelUtf8EncodeChar, WritesOnlyTheLeadingBytesThatFit)
{
    // U+20AC is E2 82 AC; U+10FFFF is F4 8F BF BF.
    const struct {
        ZelUint code;
        ZelUint size;
        Bytes written;
        ZelUint result;
    } cases[] = {
        {0x20AC, 0, {}, 3},
        {0x20AC, 1, {0xE2}, 3},
        {0x20AC, 2, {0xE2, 0x82}, 3},
        {0x20AC, 3, {0xE2, 0x82, 0xAC}, 3},
        {0x10FFFF, 3, {0xF4, 0x8F, 0xBF}, 4},
        {0x41, 0, {}, 1},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "U+" << tc.code << " size " << tc.size);
        std::array<char, 6> out;
        out.fill(kUntouchedByte);
        EXPECT_EQ(ZelUtf8EncodeChar(tc.code, out.data(), tc.size), tc.result);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + tc.written.size()), tc.written);
        for (size_t k = tc.written.size(); k < out.size(); ++k) EXPECT_EQ(out[k], kUntouchedByte) << k;
    }
    EXPECT_EQ(ZelUtf8EncodeChar(0x10000, nullptr, 0), 4u) << "size 0 needs no array";
}

// --- Decoding one sequence ---------------------------------------------------------------

struct DecodeCase {
    Bytes bytes;
    bool ok;
    ZelUint code; // when ok
    unsigned length; // when ok
};

void CheckDecode(const DecodeCase &tc, ZelUint available)
{
    SCOPED_TRACE(Hex(tc.bytes) + "available " + std::to_string(available));
    const char *start = reinterpret_cast<const char *>(tc.bytes.data());
    const char *cursor = start;
    ZelUint code = kUntouched;
    ASSERT_EQ(ZelUtf8DecodeChar(&cursor, available, &code), tc.ok);
    if (tc.ok) {
        EXPECT_EQ(code, tc.code);
        EXPECT_EQ(cursor, start + tc.length);
    } else {
        EXPECT_EQ(cursor, start) << "the cursor moved on failure";
    }
}

TEST(ZelUtf8DecodeChar, AcceptsWellFormedBoundarySequences)
{
    const DecodeCase cases[] = {
        {{0x00}, true, 0x0000, 1},
        {{0x41, 0x42}, true, 0x41, 1},
        {{0x7F}, true, 0x7F, 1},
        {{0xC2, 0x80}, true, 0x80, 2},
        {{0xC3, 0xA9}, true, 0xE9, 2},
        {{0xDF, 0xBF}, true, 0x7FF, 2},
        {{0xE0, 0xA0, 0x80}, true, 0x800, 3},
        {{0xE2, 0x82, 0xAC, 0x41}, true, 0x20AC, 3},
        {{0xED, 0x9F, 0xBF}, true, 0xD7FF, 3},
        {{0xEE, 0x80, 0x80}, true, 0xE000, 3},
        {{0xEF, 0xBF, 0xBF}, true, 0xFFFF, 3},
        {{0xF0, 0x90, 0x80, 0x80}, true, 0x10000, 4},
        {{0xF3, 0xBF, 0xBF, 0xBF}, true, 0xFFFFF, 4},
        {{0xF4, 0x80, 0x80, 0x80}, true, 0x100000, 4},
        {{0xF4, 0x8F, 0xBF, 0xBF}, true, 0x10FFFF, 4},
    };
    for (const auto &tc : cases) CheckDecode(tc, tc.bytes.size());
}

TEST(ZelUtf8DecodeChar, RejectsEveryClassOfIllFormedSequence)
{
    const DecodeCase cases[] = {
        // overlong forms
        {{0xC0, 0x80}, false, 0, 0},
        {{0xC0, 0xAF}, false, 0, 0},
        {{0xC1, 0xBF}, false, 0, 0},
        {{0xE0, 0x80, 0x80}, false, 0, 0},
        {{0xE0, 0x9F, 0xBF}, false, 0, 0},
        {{0xF0, 0x80, 0x80, 0x80}, false, 0, 0},
        {{0xF0, 0x8F, 0xBF, 0xBF}, false, 0, 0},
        // surrogates
        {{0xED, 0xA0, 0x80}, false, 0, 0},
        {{0xED, 0xAF, 0xBF}, false, 0, 0},
        {{0xED, 0xB0, 0x80}, false, 0, 0},
        {{0xED, 0xBF, 0xBF}, false, 0, 0},
        // above U+10FFFF
        {{0xF4, 0x90, 0x80, 0x80}, false, 0, 0},
        {{0xF4, 0xBF, 0xBF, 0xBF}, false, 0, 0},
        {{0xF5, 0x80, 0x80, 0x80}, false, 0, 0},
        {{0xF7, 0xBF, 0xBF, 0xBF}, false, 0, 0},
        {{0xF8, 0x88, 0x80, 0x80, 0x80}, false, 0, 0},
        {{0xFC, 0x84, 0x80, 0x80, 0x80, 0x80}, false, 0, 0},
        {{0xFE}, false, 0, 0},
        {{0xFF}, false, 0, 0},
        // lone continuation bytes
        {{0x80}, false, 0, 0},
        {{0xBF, 0x41}, false, 0, 0},
        // bad continuation bytes, in each position
        {{0xC3, 0x41}, false, 0, 0},
        {{0xC3, 0xC0}, false, 0, 0},
        {{0xC3, 0x00}, false, 0, 0},
        {{0xE2, 0x82, 0x41}, false, 0, 0},
        {{0xE2, 0x41, 0xAC}, false, 0, 0},
        {{0xE2, 0x82, 0xC0}, false, 0, 0},
        {{0xF0, 0x9F, 0x98, 0x41}, false, 0, 0},
        {{0xF0, 0x9F, 0xF0, 0x80}, false, 0, 0},
        {{0xF1, 0xC0, 0x80, 0x80}, false, 0, 0},
    };
    for (const auto &tc : cases) CheckDecode(tc, tc.bytes.size());
}

TEST(ZelUtf8DecodeChar, RejectsSequencesCutByTheAvailableCount)
{
    const DecodeCase cases[] = {
        {{0xC3, 0xA9}, false, 0, 0},
        {{0xE2, 0x82, 0xAC}, false, 0, 0},
        {{0xF0, 0x9F, 0x98, 0x80}, false, 0, 0},
    };
    for (const auto &tc : cases)
        for (ZelUint available = 0; available < tc.bytes.size(); ++available) CheckDecode(tc, available);
    CheckDecode({{0x41}, false, 0, 0}, 0);
}

TEST(ZelUtf8DecodeChar, ATruncatedSequenceIsRejectedBeforeReadingPastTheLead)
{
    // Only E2 82 are given (the third byte lies beyond the array, so ASan would catch a read):
    // with two bytes available the decoder must decide from the count alone.
    auto truncated = std::make_unique<char[]>(2);
    truncated[0] = '\xE2';
    truncated[1] = '\x82';
    const char *cursor = truncated.get();
    ZelUint code;
    EXPECT_FALSE(ZelUtf8DecodeChar(&cursor, 2, &code));
    EXPECT_EQ(cursor, truncated.get());
    auto lead = std::make_unique<char[]>(1);
    lead[0] = '\xF4';
    cursor = lead.get();
    EXPECT_FALSE(ZelUtf8DecodeChar(&cursor, 1, &code));

    const char euro[] = "\xE2\x82\xAC";
    cursor = euro;
    ASSERT_TRUE(ZelUtf8DecodeChar(&cursor, 3, &code));
    EXPECT_EQ(code, 0x20ACu);
    EXPECT_EQ(cursor, euro + 3);
}

TEST(ZelUtf8DecodeChar, StepsThroughAText)
{
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";
    const char *cursor = text.data();
    const char *end = text.data() + text.size();
    Codes got;
    while (cursor != end) {
        ZelUint code;
        ASSERT_TRUE(ZelUtf8DecodeChar(&cursor, static_cast<ZelUint>(end - cursor), &code));
        got.push_back(code);
    }
    EXPECT_EQ(got, (Codes{0x61, 0xE9, 0x20AC, 0x1F600, 0x7A}));
}

// --- Exhaustive checks -------------------------------------------------------------------

TEST(ZelUtf8Exhaustive, EveryCodePointRoundTripsAndSurrogatesAreRefused)
{
    for (ZelUint cp = 0; cp <= 0x110000; ++cp) {
        char buf[4];
        const ZelUint len = ZelUtf8EncodeChar(cp, buf, sizeof buf);
        const bool encodable = cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
        if (!encodable) {
            ASSERT_EQ(len, 0u) << std::hex << cp;
            continue;
        }
        const ZelUint expectedLen = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
        ASSERT_EQ(len, expectedLen) << std::hex << cp;
        const char *cursor = buf;
        ZelUint back = kUntouched;
        ASSERT_TRUE(ZelUtf8DecodeChar(&cursor, len, &back)) << std::hex << cp;
        ASSERT_EQ(back, cp);
        ASSERT_EQ(cursor, buf + len);
        // The sequence is exactly the table's: every well-formed sequence has one code point.
        ZelUint ref;
        ASSERT_EQ(zel_test::Utf8ReferenceSequence(reinterpret_cast<unsigned char *>(buf), len, &ref), len) << std::hex << cp;
        ASSERT_EQ(ref, cp);
    }
}

// Every one-, two- and three-byte string: ZelUtf8DecodeChar on each prefix length and
// Utf8LenToUcs4 on the whole string agree with the table.
TEST(ZelUtf8Exhaustive, EveryStringOfUpToThreeBytesIsJudgedByTheTable)
{
    unsigned char s[3];
    ZelUint out[4];
    Codes ref;
    for (ZelUint v = 0; v < (1u << 24); ++v) {
        s[0] = static_cast<unsigned char>(v >> 16);
        s[1] = static_cast<unsigned char>(v >> 8);
        s[2] = static_cast<unsigned char>(v);
        const char *text = reinterpret_cast<const char *>(s);
        // One sequence: values below 2^8 give every one-byte string, below 2^16 every
        // two-byte string, the rest every three-byte string with a non-zero first byte.
        const unsigned avail = v < 0x100 ? 1 : v < 0x10000 ? 2 : 3;
        const unsigned char *p = s + (3 - avail);
        ZelUint refCode = 0;
        const unsigned refLen = zel_test::Utf8ReferenceSequence(p, avail, &refCode);
        const char *cursor = reinterpret_cast<const char *>(p);
        ZelUint code = kUntouched;
        const bool ok = ZelUtf8DecodeChar(&cursor, avail, &code);
        if (ok != (refLen != 0) || (ok && (code != refCode || cursor != reinterpret_cast<const char *>(p) + refLen)))
            FAIL() << "decode " << Hex(Bytes(p, p + avail)) << "got " << ok << " U+" << std::hex << code;

        const bool refText = zel_test::Utf8ReferenceDecode(s, 3, &ref);
        ZelUint count = kUntouched;
        const bool okText = Utf8LenToUcs4(text, 3, out, 4, &count);
        if (okText != refText || (okText && (count != ref.size() || !std::equal(ref.begin(), ref.end(), out))))
            FAIL() << "text " << Hex(Bytes(s, s + 3)) << "got " << okText;
    }
}

TEST(ZelUtf8Exhaustive, FourByteSequencesOverEveryLeadAndSecondByte)
{
    // Every first and second byte, with the third and fourth from the boundary values that
    // separate the ranges of the table.
    const unsigned char edges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xF4, 0xFF};
    unsigned char s[4];
    for (unsigned b1 = 0; b1 < 256; ++b1)
        for (unsigned b2 = 0; b2 < 256; ++b2)
            for (unsigned char b3 : edges)
                for (unsigned char b4 : edges) {
                    s[0] = static_cast<unsigned char>(b1);
                    s[1] = static_cast<unsigned char>(b2);
                    s[2] = b3;
                    s[3] = b4;
                    ZelUint refCode = 0;
                    const unsigned refLen = zel_test::Utf8ReferenceSequence(s, 4, &refCode);
                    const char *cursor = reinterpret_cast<const char *>(s);
                    ZelUint code = kUntouched;
                    const bool ok = ZelUtf8DecodeChar(&cursor, 4, &code);
                    if (ok != (refLen != 0) ||
                        (ok && (code != refCode || cursor != reinterpret_cast<const char *>(s) + refLen)))
                        FAIL() << Hex(Bytes(s, s + 4)) << "got " << ok << " U+" << std::hex << code;
                }
}

// --- Ucs4ToUtf8 ----------------------------------------------------------------------------

struct Ucs4ToUtf8Case {
    Codes codes; // without the terminating 0
    ZelUint size;
    bool ok;
    std::string written; // bytes written from position 0 (including a terminator)
    ZelUint length; // full length given out on success
};

TEST(Ucs4ToUtf8, WritesWhatFitsTerminatesAndReportsTheFullLength)
{
    const Codes abc = {'a', 'b', 'c'};
    const Codes mixed = {0x41, 0x20AC, 0x1F600}; // 41 | E2 82 AC | F0 9F 98 80
    const Ucs4ToUtf8Case cases[] = {
        {abc, 0, true, "", 3},
        {abc, 1, true, std::string("\0", 1), 3},
        {abc, 2, true, std::string("a\0", 2), 3},
        {abc, 3, true, std::string("ab\0", 3), 3},
        {abc, 4, true, std::string("abc\0", 4), 3},
        {abc, 10, true, std::string("abc\0", 4), 3},
        {{}, 0, true, "", 0},
        {{}, 1, true, std::string("\0", 1), 0},
        {{}, 5, true, std::string("\0", 1), 0},
        // the cut may fall inside a sequence
        {mixed, 3, true, std::string("A\xE2\0", 3), 8},
        {mixed, 5, true, std::string("A\xE2\x82\xAC\0", 5), 8},
        {mixed, 7, true, std::string("A\xE2\x82\xAC\xF0\x9F\0", 7), 8},
        {mixed, 8, true, std::string("A\xE2\x82\xAC\xF0\x9F\x98\0", 8), 8},
        {mixed, 9, true, std::string("A\xE2\x82\xAC\xF0\x9F\x98\x80\0", 9), 8},
        // a code point that cannot be encoded: only the first byte is set to 0
        {{0x41, 0xD800}, 8, false, std::string("\0", 1), 0},
        {{0x41, 0x42, 0x110000}, 8, false, std::string("\0B", 2), 0},
        {{0xDFFF}, 1, false, std::string("\0", 1), 0},
        {{0x41, 0xFFFFFFFF}, 0, false, "", 0},
        // the failure is found also beyond what fits
        {{0x41, 0x42, 0x43, 0xD800}, 2, false, std::string("\0", 1), 0},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(testing::Message() << "case with " << tc.codes.size() << " codes, size " << tc.size);
        Codes input = tc.codes;
        input.push_back(0);
        std::array<char, 12> out;
        out.fill(kUntouchedByte);
        ZelUint length = kUntouched;
        ASSERT_EQ(Ucs4ToUtf8(input.data(), tc.size ? out.data() : nullptr, tc.size, &length), tc.ok);
        EXPECT_EQ(length, tc.ok ? tc.length : kUntouched) << "length given out only on success";
        EXPECT_EQ(std::string(out.data(), tc.written.size()), tc.written);
        if (tc.ok) {
            for (size_t k = tc.written.size(); k < out.size(); ++k) EXPECT_EQ(out[k], kUntouchedByte) << k;
        }
        // The length is optional.
        EXPECT_EQ(Ucs4ToUtf8(input.data(), out.data(), 0, nullptr), tc.ok);
    }
}

// --- Utf8ToUcs4 ----------------------------------------------------------------------------

struct ToUcs4Case {
    std::string text;
    ZelUint size;
    bool ok;
    Codes written; // elements from position 0 that were written (including a terminator)
    ZelUint count; // given out on success
};

void CheckToUcs4(const ToUcs4Case &tc, bool zeroTerminated)
{
    SCOPED_TRACE(testing::Message() << Hex(Bytes(tc.text.begin(), tc.text.end())) << "size " << tc.size
                                    << (zeroTerminated ? " Utf8ToUcs4" : " Utf8LenToUcs4"));
    std::array<ZelUint, 12> out;
    out.fill(kUntouched);
    ZelUint count = kUntouched;
    ZelUint *dst = tc.size ? out.data() : nullptr;
    const bool ok = zeroTerminated ? Utf8ToUcs4(tc.text.c_str(), dst, tc.size, &count)
                                   : Utf8LenToUcs4(tc.text.data(), static_cast<ZelUint>(tc.text.size()), dst,
                                                   tc.size, &count);
    ASSERT_EQ(ok, tc.ok);
    EXPECT_EQ(count, tc.ok ? tc.count : kUntouched) << "count given out only on success";
    EXPECT_EQ(Codes(out.begin(), out.begin() + tc.written.size()), tc.written);
    for (size_t k = tc.written.size(); k < out.size(); ++k) EXPECT_EQ(out[k], kUntouched) << k;
}

TEST(Utf8ToUcs4, StoresWhatFitsTerminatesAndReportsTheFullCount)
{
    const ToUcs4Case cases[] = {
        {"abcd", 0, true, {}, 4},
        {"abcd", 1, true, {0}, 4},
        {"abcd", 3, true, {'a', 'b', 0}, 4},
        {"abcd", 4, true, {'a', 'b', 'c', 0}, 4},
        {"abcd", 5, true, {'a', 'b', 'c', 'd', 0}, 4},
        {"abcd", 9, true, {'a', 'b', 'c', 'd', 0}, 4},
        {"", 0, true, {}, 0},
        {"", 1, true, {0}, 0},
        {"", 4, true, {0}, 0},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 9, true, {0xE9, 0x20AC, 0x1F600, 0}, 3},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 3, true, {0xE9, 0x20AC, 0}, 3},
        // failures: what was stored stays, unterminated, and no count is given out
        {"ab\xFF", 9, false, {'a', 'b'}, 0},
        {"\xFF" "abc", 9, false, {}, 0},
        {"abcdef\xFF", 3, false, {'a', 'b'}, 0},
        {"abcdef\xFF", 0, false, {}, 0},
        {"a\xC0\x80", 9, false, {'a'}, 0},
        {"a\xED\xA0\x80", 9, false, {'a'}, 0},
        {"a\xE2\x82", 9, false, {'a'}, 0}, // the zero byte cuts the sequence
        {"a\xF0\x9F\x98", 9, false, {'a'}, 0},
        {"a\x80", 9, false, {'a'}, 0},
    };
    for (const auto &tc : cases) CheckToUcs4(tc, true);
}

TEST(Utf8ToUcs4, StopsAtTheZeroByteInsideASequenceWithoutReadingFurther)
{
    // The array ends at the zero byte: reading past it would be caught by ASan.
    for (const std::string text : {"\xC3", "\xE2\x82", "\xF0\x9F\x98", "\xF4", "\xED"}) {
        auto buf = std::make_unique<char[]>(text.size() + 1);
        std::copy(text.begin(), text.end(), buf.get());
        buf[text.size()] = 0;
        ZelUint out[4];
        EXPECT_FALSE(Utf8ToUcs4(buf.get(), out, 4, nullptr)) << Hex(Bytes(text.begin(), text.end()));
    }
}

// --- Utf8LenToUcs4 -------------------------------------------------------------------------

TEST(Utf8LenToUcs4, StoresWhatFitsAndTerminatesOnlyACutResult)
{
    const std::string nulText("a\0b", 3);
    const std::string longAscii = "0123456789abcdefghij"; // spans the eight-byte ASCII runs
    const ToUcs4Case cases[] = {
        {nulText, 10, true, {'a', 0, 'b'}, 3},
        {"abc", 10, true, {'a', 'b', 'c'}, 3}, // fits: position 3 is left untouched
        {"abc", 4, true, {'a', 'b', 'c', 0}, 3}, // fills every element before the last
        {"abc", 3, true, {'a', 'b', 0}, 3},
        {"abc", 1, true, {0}, 3},
        {"abc", 0, true, {}, 3},
        {"", 0, true, {}, 0},
        {"", 1, true, {0}, 0},
        {"", 5, true, {}, 0},
        {"\xC3\xA9", 3, true, {0xE9}, 1},
        {"\xC3\xA9", 1, true, {0}, 1},
        {"x\xF4\x8F\xBF\xBFy", 9, true, {'x', 0x10FFFF, 'y'}, 3},
        {longAscii, 12, true, {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 0}, 20},
        {longAscii, 9, true, {'0', '1', '2', '3', '4', '5', '6', '7', 0}, 20},
        {longAscii, 8, true, {'0', '1', '2', '3', '4', '5', '6', 0}, 20},
        {"01234567\xC3\xA9", 12, true, {'0', '1', '2', '3', '4', '5', '6', '7', 0xE9}, 9},
        // truncation at the end of the text, and bad sequences
        {"\xC3", 5, false, {}, 0},
        {"ab\xE2\x82", 5, false, {'a', 'b'}, 0},
        {"ab\xF0\x9F\x98", 5, false, {'a', 'b'}, 0},
        {"abcdefgh\xF0", 12, false, {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}, 0},
        {"abc\xC3\x28", 2, false, {'a'}, 0},
        {"abcdefghijk\xFF", 3, false, {'a', 'b'}, 0},
        {"\xF5\x80\x80\x80", 5, false, {}, 0},
    };
    for (const auto &tc : cases) CheckToUcs4(tc, false);
}

TEST(Utf8LenToUcs4, ReadsNothingBeyondTheGivenLength)
{
    // Sequences cut by the length, in an array of exactly that length (ASan guards the end),
    // after ASCII runs of every length so the eight-byte reads meet the end in every phase.
    for (size_t ascii = 0; ascii < 20; ++ascii)
        for (const std::string tail : {"", "\xC3", "\xE2\x82", "\xF0\x9F\x98", "\xC3\xA9"}) {
            const std::string text = std::string(ascii, 'x') + tail;
            auto buf = std::make_unique<char[]>(text.size());
            std::copy(text.begin(), text.end(), buf.get());
            ZelUint out[32];
            ZelUint count = 0;
            const bool expectOk = tail.empty() || tail == "\xC3\xA9";
            EXPECT_EQ(Utf8LenToUcs4(buf.get(), static_cast<ZelUint>(text.size()), out, 32, &count), expectOk);
            if (expectOk) {
                EXPECT_EQ(count, ascii + (tail.empty() ? 0 : 1));
            }
        }
    EXPECT_TRUE(Utf8LenToUcs4(nullptr, 0, nullptr, 0, nullptr));
}

// --- Differential test against ICU's strict conversion ------------------------------------
// Generated text: random bytes and well-formed text damaged by single-byte changes,
// truncations, insertions and deletions, drawn towards lead bytes and the boundaries of the
// well-formed ranges.

class Generator {
public:
    explicit Generator(std::uint32_t seed) : rng_(seed) {}

    unsigned Below(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(rng_); }

    // A byte, half of the time one that sits on a boundary of the well-formed ranges.
    char Byte()
    {
        static constexpr unsigned char kEdges[] = {0x00, 0x41, 0x7F, 0x80, 0x81, 0x8F, 0x90, 0x9F, 0xA0,
                                                   0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED,
                                                   0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xF8, 0xFE, 0xFF};
        if (Below(2) == 0) return static_cast<char>(kEdges[Below(sizeof kEdges)]);
        return static_cast<char>(Below(256));
    }

    // A code point, most often next to the boundary of an encoding length or of the surrogates.
    ZelUint CodePoint()
    {
        static constexpr ZelUint kEdges[] = {0x1,    0x7F,   0x80,    0x7FF,   0x800,    0xFFF,   0x1000,
                                             0xD7FF, 0xD800, 0xDBFF,  0xDC00,  0xDFFF,   0xE000,  0xFFFD,
                                             0xFFFF, 0x10000, 0x3FFFF, 0x40000, 0xFFFFF, 0x100000, 0x10FFFF};
        switch (Below(6)) {
        case 0: {
            const ZelUint edge = kEdges[Below(sizeof kEdges / sizeof kEdges[0])];
            const ZelUint c = edge + Below(5) - 2;
            return c == 0 || c > 0x10FFFF ? edge : c;
        }
        case 1: return 1 + Below(0x7F);
        case 2: return 0x80 + Below(0x800 - 0x80);
        case 3:
        case 4: return 0x1000 + Below(0xC000); // three bytes, lead E1..EC (CJK runs)
        default: return 1 + Below(0x10FFFF);
        }
    }

    // Well-formed text of a few code points (never a surrogate), long enough for the decoders'
    // runs of equal sequence lengths.
    std::string WellFormed()
    {
        std::string s;
        for (unsigned n = Below(12); n != 0; --n) {
            UChar32 c = static_cast<UChar32>(CodePoint());
            if (U_IS_SURROGATE(c)) c = 0xFFFD;
            char buf[U8_MAX_LENGTH];
            int32_t len = 0;
            U8_APPEND_UNSAFE(buf, len, c);
            s.append(buf, static_cast<size_t>(len));
        }
        return s;
    }

    std::string Text()
    {
        std::string s;
        if (Below(4) == 0) {
            for (unsigned n = Below(12); n != 0; --n) s += Byte();
            return s;
        }
        s = WellFormed();
        switch (Below(5)) {
        case 0: break; // left well-formed
        case 1:
            if (!s.empty()) s[Below(static_cast<unsigned>(s.size()))] = Byte();
            break;
        case 2: s.resize(Below(static_cast<unsigned>(s.size()) + 1)); break;
        case 3: s.insert(Below(static_cast<unsigned>(s.size()) + 1), 1, Byte()); break;
        default:
            if (!s.empty()) s.erase(Below(static_cast<unsigned>(s.size())), 1);
            break;
        }
        return s;
    }

private:
    std::mt19937 rng_;
};

// ICU's strict decoding of a (bytes, length) text into code points; false on any ill-formed part.
bool IcuDecode(const std::string &text, Codes *codes)
{
    std::vector<UChar> utf16(text.size() + 1);
    int32_t len16 = 0;
    UErrorCode err = U_ZERO_ERROR;
    u_strFromUTF8(utf16.data(), static_cast<int32_t>(utf16.size()), &len16, text.data(),
                  static_cast<int32_t>(text.size()), &err);
    if (U_FAILURE(err)) return false;
    codes->clear();
    for (int32_t i = 0; i < len16;) {
        UChar32 c;
        U16_NEXT(utf16.data(), i, len16, c);
        codes->push_back(static_cast<ZelUint>(c));
    }
    return true;
}

// ICU's strict encoding of code points (UTF-32 to UTF-16 to UTF-8); false on a surrogate or a
// value beyond U+10FFFF.
bool IcuEncode(const Codes &codes, std::string *utf8)
{
    std::vector<UChar> utf16(codes.size() * 2 + 1);
    int32_t len16 = 0;
    UErrorCode err = U_ZERO_ERROR;
    u_strFromUTF32(utf16.data(), static_cast<int32_t>(utf16.size()), &len16,
                   reinterpret_cast<const UChar32 *>(codes.data()), static_cast<int32_t>(codes.size()), &err);
    if (U_FAILURE(err)) return false;
    utf8->assign(codes.size() * 4 + 1, '\0');
    int32_t len8 = 0;
    u_strToUTF8(utf8->data(), static_cast<int32_t>(utf8->size()), &len8, utf16.data(), len16, &err);
    if (U_FAILURE(err)) return false;
    utf8->resize(static_cast<size_t>(len8));
    return true;
}

TEST(ZelUtf8Icu, DecodersAcceptExactlyWhatIcuAcceptsAndAgreeOnTheCodePoints)
{
    Generator gen(20240611);
    Codes expected;
    ZelUint out[40];
    int accepted = 0;
    int rejected = 0;
    for (int n = 0; n < 200000; ++n) {
        const std::string text = gen.Text();
        const bool icuOk = IcuDecode(text, &expected);
        ZelUint count = 0;
        const bool ok = Utf8LenToUcs4(text.data(), static_cast<ZelUint>(text.size()), out, 40, &count);
        ASSERT_EQ(ok, icuOk) << testing::PrintToString(text);
        if (ok) {
            ASSERT_EQ(Codes(out, out + count), expected) << testing::PrintToString(text);
            ++accepted;
        } else {
            ++rejected;
        }
        // Without zero bytes the zero-terminated decoder must judge the same text the same way.
        if (text.find('\0') == std::string::npos) {
            ZelUint count0 = 0;
            ASSERT_EQ(Utf8ToUcs4(text.c_str(), out, 40, &count0), icuOk) << testing::PrintToString(text);
            if (icuOk) {
                ASSERT_EQ(Codes(out, out + count0), expected) << testing::PrintToString(text);
            }
        }
    }
    // The corpus must exercise both outcomes substantially.
    EXPECT_GT(accepted, 40000);
    EXPECT_GT(rejected, 40000);
}

// Latin prose (ASCII with two-byte sequences) is decoded sixteen bytes at a time: texts long
// enough for several blocks, damaged at one place (a byte no block may take, or a sequence cut
// or split), each decoded into arrays of every size around the block's need, must agree with
// ICU, keep exactly the leading code points that fit and write nothing past them.
TEST(ZelUtf8Icu, LatinTextAgreesWithIcuAcrossBlockEdgesAndOutputSizes)
{
    std::mt19937 rng(1607);
    auto below = [&](unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(rng); };
    static constexpr unsigned char kDamage[] = {0x80, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE9, 0xED, 0xF0, 0xF4, 0xF5, 0xFF, 0x00, 0x7F};
    Codes expected;
    std::vector<ZelUint> out(80);
    int accepted = 0, rejected = 0;
    for (int n = 0; n < 20000; ++n) {
        std::string text;
        const unsigned chars = 8 + below(40);
        for (unsigned k = 0; k < chars; ++k) {
            char buf[4];
            const ZelUint c = below(3) == 0 ? 0x80 + below(0x780) : 0x20 + below(0x5F);
            text.append(buf, ZelUtf8EncodeChar(c, buf, 4));
        }
        switch (below(4)) {
        case 0: break;
        case 1: text[below(static_cast<unsigned>(text.size()))] = static_cast<char>(kDamage[below(sizeof kDamage)]); break;
        case 2: text.insert(below(static_cast<unsigned>(text.size()) + 1), 1, static_cast<char>(kDamage[below(sizeof kDamage)])); break;
        default: text.resize(text.size() - 1 - below(2)); break;
        }
        const bool icuOk = IcuDecode(text, &expected);
        (icuOk ? accepted : rejected)++;
        const ZelUint full = static_cast<ZelUint>(expected.size());
        for (ZelUint outSize : {ZelUint{0}, ZelUint{1}, ZelUint{15}, ZelUint{16}, ZelUint{17}, full, full + 1, ZelUint{80}}) {
            if (outSize > out.size()) continue;
            std::fill(out.begin(), out.end(), 0xDEADu);
            ZelUint count = 0;
            const bool ok = Utf8LenToUcs4(text.data(), static_cast<ZelUint>(text.size()), outSize ? out.data() : nullptr,
                                          outSize, &count);
            ASSERT_EQ(ok, icuOk) << testing::PrintToString(text) << " size " << outSize;
            if (!ok) continue;
            ASSERT_EQ(count, full) << testing::PrintToString(text);
            const ZelUint kept = outSize == 0 ? 0 : std::min(full, outSize - 1);
            ASSERT_EQ(Codes(out.begin(), out.begin() + kept), Codes(expected.begin(), expected.begin() + kept))
                << testing::PrintToString(text) << " size " << outSize;
            // Nothing is written past the last code point kept (and its terminator, when the
            // result was cut), nor past the array the caller gave.
            const std::size_t written = outSize != 0 && full >= outSize - 1 ? outSize : kept;
            for (std::size_t k = written; k < out.size(); ++k) ASSERT_EQ(out[k], 0xDEADu) << testing::PrintToString(text) << " size " << outSize << " at " << k;
        }
    }
    EXPECT_GT(accepted, 4000);
    EXPECT_GT(rejected, 4000);
}

TEST(ZelUtf8Icu, EncoderAgreesWithIcuOnRandomCodePointArrays)
{
    Generator gen(77);
    std::mt19937 any(5);
    std::string expected;
    int refused = 0;
    for (int n = 0; n < 50000; ++n) {
        Codes codes;
        for (unsigned k = gen.Below(8); k != 0; --k) {
            // Mostly valid code points, some surrogates and some arbitrary 32-bit values.
            ZelUint c = gen.CodePoint();
            const unsigned pick = gen.Below(16);
            if (pick == 0) c = 0xD800 + gen.Below(0x800);
            if (pick == 1) c = static_cast<ZelUint>(any());
            if (pick == 2) c = 0x110000 + gen.Below(16);
            if (c == 0) c = 1;
            codes.push_back(c);
        }
        const bool icuOk = IcuEncode(codes, &expected);
        Codes input = codes;
        input.push_back(0);
        char out[40];
        ZelUint len = 0;
        ASSERT_EQ(Ucs4ToUtf8(input.data(), out, sizeof out, &len), icuOk) << testing::PrintToString(codes);
        if (icuOk) {
            ASSERT_EQ(std::string(out, len), expected) << testing::PrintToString(codes);
            ASSERT_EQ(out[len], '\0');
        } else {
            ++refused;
        }
    }
    EXPECT_GT(refused, 5000);
}

} // namespace
