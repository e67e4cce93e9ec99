/*
 * Tests the name tables, the format codes and the vector of formats. Parsers are given an out
 * value that differs from the expected one where possible, so a missing or unwanted write shows
 * up. Format tests go through two helpers, one from text to code and one from code to text, and
 * chain them to see which texts survive the round trip. The vector tests use a ledger allocator
 * and check copying, equality and the wording of an assertion.
 */
#include "Utils/ZelMediaFormat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/ZelLedgerAllocator.h"

namespace {

TEST(ZelMediaType, NamesParseWithoutRegardToAsciiCase)
{
    const char *names[] = {"audio", "video", "application", "message", "text"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_STREQ(ZelMediaTypeGetName(static_cast<ZelMediaType>(i)), names[i]);
        ZelMediaType t = ZEL_MEDIATYPE_Text;
        std::string upper(names[i]);
        std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
        EXPECT_TRUE(ZelMediaTypeFromString(upper.c_str(), &t));
        EXPECT_EQ(t, i);
    }
    ZelMediaType t = ZEL_MEDIATYPE_Video;
    EXPECT_TRUE(ZelMediaTypeFromString("Audio", &t));
    EXPECT_EQ(t, ZEL_MEDIATYPE_Audio);
    // Near misses: added spaces, a name cut short or extended, an empty text and a non-ASCII first
    // letter. The match must cover the whole text.
    for (const char *bad : {"audio ", " audio", "audi", "audios", "", "\xC3\x84udio"}) {
        // Video is not what a mistaken match with "audio" would write, so an unwanted write would
        // be noticed.
        t = ZEL_MEDIATYPE_Video;
        EXPECT_FALSE(ZelMediaTypeFromString(bad, &t)) << bad;
        EXPECT_EQ(t, ZEL_MEDIATYPE_Video);
    }
    EXPECT_STREQ(ZelMediaTypeGetName(static_cast<ZelMediaType>(9)), "unknown");
}

TEST(ZelSourceType, DescriptiveAndSignallingNamesAreSeparateVocabularies)
{
    // A media value of -1 marks a source type that has no media type.
    struct Row { ZelSourceType type; const char *name; const char *kind; int media; };
    const Row rows[] = {
        {ZEL_SOURCETYPE_InteractiveAudio, "interactive audio", "audio", ZEL_MEDIATYPE_Audio},
        {ZEL_SOURCETYPE_NoninteractiveAudio, "non-interactive audio", "streaming audio", ZEL_MEDIATYPE_Audio},
        {ZEL_SOURCETYPE_InteractiveVideo, "interactive video", "video", ZEL_MEDIATYPE_Video},
        {ZEL_SOURCETYPE_NoninteractiveVideo, "non-interactive video", "application", ZEL_MEDIATYPE_Video},
        {ZEL_SOURCETYPE_InteractiveOther, "interactive other", "other", -1},
        {ZEL_SOURCETYPE_NoninteractiveOther, "non-interactive other", "other2", -1},
    };
    static_assert(ZEL_SOURCETYPE_MAX == 6);
    for (const Row &r : rows) {
        EXPECT_STREQ(ZelSourceTypeGetName(r.type), r.name);
        EXPECT_STREQ(ZelMediaSourceKindGetName(r.type), r.kind);
        // Starts as the last type, so for the other rows the expected value can only come from the
        // parser.
        ZelSourceType t = ZEL_SOURCETYPE_NoninteractiveOther;
        EXPECT_TRUE(ZelSourceTypeFromString(r.name, &t));
        EXPECT_EQ(t, r.type);
        t = ZEL_SOURCETYPE_NoninteractiveOther;
        EXPECT_TRUE(ZelMediaSourceKindFromString(r.kind, &t));
        EXPECT_EQ(t, r.type);
        // No row maps to Text, so finding it afterwards proves that out was left alone.
        ZelMediaType m = ZEL_MEDIATYPE_Text;
        EXPECT_EQ(ZelSourceTypeToMediaType(r.type, &m), r.media >= 0);
        EXPECT_EQ(static_cast<int>(m), r.media >= 0 ? r.media : static_cast<int>(ZEL_MEDIATYPE_Text));
    }
    ZelSourceType t = ZEL_SOURCETYPE_InteractiveVideo;
    EXPECT_TRUE(ZelMediaSourceKindFromString("Streaming Audio", &t));
    EXPECT_EQ(t, ZEL_SOURCETYPE_NoninteractiveAudio);
    // Each parser refuses a name from the other vocabulary, and t keeps the value from the
    // successful parse above.
    EXPECT_FALSE(ZelSourceTypeFromString("audio", &t));
    EXPECT_FALSE(ZelMediaSourceKindFromString("interactive audio", &t));
    EXPECT_EQ(t, ZEL_SOURCETYPE_NoninteractiveAudio);
    EXPECT_TRUE(ZelSourceTypeInitialize());
    ZelSourceTypeUninitialize();
}

// Parses text and returns the raw code, so the cases can be written as plain numbers.
ZelUint Code(const char *text)
{
    ZelMediaFormat f;
    return ZelMediaFormatToFourCC(ZelMediaFormatConstructFromString(&f, text));
}

// The buffer starts full of 'x', so a missing terminator would leave stray characters in the
// result.
std::string Text(ZelUint code)
{
    ZelMediaFormat f;
    char buf[8];
    std::fill(buf, buf + 8, 'x');
    ZelMediaFormatConstructFromUint(&f, code);
    EXPECT_EQ(ZelMediaFormatToString(&f, buf), buf);
    return buf;
}

TEST(ZelMediaFormat, CodesFromText)
{
    struct Case { const char *text; ZelUint code; };
    const Case cases[] = {
        {"39", 39}, {"1", 1}, {"+7", 7}, {" 7", 7}, {"40", 0x3034}, {"0", 0x30}, {"", 0},
        {"I420", 0x30323449}, {"RGBA", 0x41424752}, {"RIFF", 0x46464952}, {"fmt ", 0x20746D66},
        {"NV12x", 0x3231564E}, {"7x", 0x7837}, {"!", 0x21},
        {"\xE9", 0xE9}, {"a\xFF", 0xFF61},
        // Numbers read as a 32-bit reader reads them: beyond 32 bits they are no small number
        // (a 64-bit reader would wrap 2^64 + 1 to 1), and a negated one wraps modulo 2^32.
        {"18446744073709551617", 0x34343831}, {"4294967297", 0x34393234}, {"-4294967295", 1}, {"-1", 0x312D},
    };
    // Worked through: "40" is over the limit, so '4' (0x34) and '0' (0x30) pack to 0x3034. "NV12x"
    // is cut after four characters. The empty text packs nothing and gives 0.
    for (const Case &c : cases) EXPECT_EQ(Code(c.text), c.code) << c.text;
}

TEST(ZelMediaFormat, TextFromCodesAndBack)
{
    EXPECT_EQ(Text(39), "39");
    EXPECT_EQ(Text(0), "0");
    EXPECT_EQ(Text(7), "7");
    EXPECT_EQ(Text(0x30323449), "I420");
    // 40 is the first code printed as bytes: 0x28 is '(' and the zero byte after it ends the text.
    EXPECT_EQ(Text(40), "(");
    EXPECT_EQ(Text(0x6261), "ab");
    // These texts survive the round trip because their packed codes are above 39, even for "40"
    // and "99", which look like numbers.
    for (const char *t : {"ab", "abc", "abcd", "I420", "40", "99", "0x"}) EXPECT_EQ(Text(Code(t)), t);
    // A single character with a code of 39 or less doesn't survive: '!' packs to 33, which prints
    // as a number.
    EXPECT_EQ(Code("!"), 33u);
    EXPECT_EQ(Text(Code("!")), "33");
    // Zero doesn't survive either: it prints as "0", which parses as the character '0'.
    EXPECT_EQ(Code(Text(0).c_str()), 0x30u);
}

TEST(ZelMediaFormat, CopyAssignSwapEqual)
{
    ZelMediaFormat a, b, c;
    ZelMediaFormatConstructFromUint(&a, 1);
    ZelMediaFormatConstructFromString(&b, "RGBA");
    ZelMediaFormatConstructCopy(&c, &b);
    EXPECT_TRUE(ZelMediaFormatEqual(&b, &c));
    EXPECT_EQ(ZelMediaFormatAssign(&c, &a), &c);
    EXPECT_TRUE(ZelMediaFormatEqual(&a, &c));
    EXPECT_TRUE(ZelMediaFormatSwap(&a, &b));
    // Swap exchanges the codes, so a now holds the packed "RGBA" and b the number 1.
    EXPECT_EQ(a.code, 0x41424752u);
    EXPECT_EQ(b.code, 1u);
    ZelMediaFormatDestruct(&a);
}

TEST(ZelMediaFormat, LessLooksOnlyAtTheFirstCharacterAndCodeLessOrdersWholeCodes)
{
    auto less = [](const char *x, const char *y) {
        ZelMediaFormat a, b;
        ZelMediaFormatConstructFromString(&a, x);
        ZelMediaFormatConstructFromString(&b, y);
        return ZelMediaFormatLess(&a, &b);
    };
    EXPECT_TRUE(less("I420", "RGBA"));
    EXPECT_FALSE(less("RGBA", "I420"));
    EXPECT_FALSE(less("A", "a"));
    EXPECT_FALSE(less("a", "A"));
    // Both texts begin with 'N', and the later characters play no part, so neither is less.
    EXPECT_FALSE(less("NV12", "NV21"));
    EXPECT_FALSE(less("NV21", "NV12"));
    // Not a strict weak ordering: "A" ~ "a" and "a" ~ "B" (each pair incomparable) but "A" < "B".
    EXPECT_FALSE(less("a", "B"));
    EXPECT_FALSE(less("B", "a"));
    EXPECT_TRUE(less("A", "B"));

    // Sorting compares the whole code.
    std::vector<ZelMediaFormat> v;
    for (const char *t : {"NV21", "I420", "NV12", "RGBA", "7"}) {
        ZelMediaFormat f;
        // push_back copies the format, so the local f may go out of scope after each pass.
        v.push_back(*ZelMediaFormatConstructFromString(&f, t));
    }
    std::sort(v.begin(), v.end(), [](const ZelMediaFormat &a, const ZelMediaFormat &b) { return ZelMediaFormatCodeLess(&a, &b); });
    std::vector<ZelUint> codes;
    for (const auto &f : v) codes.push_back(f.code);
    EXPECT_TRUE(std::is_sorted(codes.begin(), codes.end()));
    // The text "7" becomes the number 7, while the other four pack four characters each and give
    // far larger codes.
    EXPECT_EQ(codes.front(), 7u);
}

} // namespace

namespace {

TEST(ZelMediaFormatVector, ListsOfFormatsCompareByCode)
{
    ZelLedgerAllocator ledger;
    ZelMediaFormat i420, rgba;
    ZelMediaFormatConstructFromString(&i420, "I420");
    ZelMediaFormatConstructFromString(&rgba, "RGBA");
    ZelVector_ZelMediaFormat a, b;
    ASSERT_NE(ZelVector_ZelMediaFormatConstructN(&a, 2, &i420, ledger), nullptr);
    const ZelMediaFormat range[] = {rgba, i420};
    // The range goes in before a.end, that is, at the back, so a becomes I420, I420, RGBA, I420.
    ASSERT_TRUE(ZelVector_ZelMediaFormatInsertRange(&a, a.end, range, range + 2));
    ASSERT_NE(ZelVector_ZelMediaFormatConstructCopy(&b, &a), nullptr);
    EXPECT_TRUE(ZelVector_ZelMediaFormatEqual(&a, &b));
    // Index 2 is the RGBA element. Changing it in b must not reach a, which shows that the copy
    // has its own elements.
    ZelVector_ZelMediaFormatAt(&b, 2)->code = 1;
    EXPECT_FALSE(ZelVector_ZelMediaFormatEqual(&a, &b));
    // Assigning over the changed copy restores equality, with four elements again.
    ASSERT_NE(ZelVector_ZelMediaFormatAssign(&b, &a), nullptr);
    EXPECT_TRUE(ZelVector_ZelMediaFormatEqual(&a, &b));
    EXPECT_EQ(ZelVector_ZelMediaFormatSize(&b), 4u);
    ZelVector_ZelMediaFormatDestruct(&a);
    ZelVector_ZelMediaFormatDestruct(&b);
}

TEST(ZelMediaFormatVectorDeathTest, AssertionsNameTheInstance)
{
    ZelLedgerAllocator ledger;
    ZelVector_ZelMediaFormat v;
    ZelMediaFormat f;
    ZelMediaFormatConstructFromUint(&f, 7);
    ZelVector_ZelMediaFormatConstructN(&v, 1, &f, ledger);
    // Positions from begin to end inclusive are valid, so end + 1 is the nearest one past them.
    // The message must name this instance's function and the path given where the vector is
    // defined.
    EXPECT_DEATH(ZelVector_ZelMediaFormatInsertRange(&v, v.end + 1, &f, &f + 1),
                 "Assertion failed: \\(\\(pos >= x->begin\\) && \\(pos <= x->end\\)\\), function "
                 "ZelVector_ZelMediaFormatInsertRange, file Utils/ZelMediaFormat, line [0-9]+");
    // The assertion fired in the child process, so v is still intact here and gives back its
    // element storage.
    ZelVector_ZelMediaFormatDestruct(&v);
}

} // namespace
