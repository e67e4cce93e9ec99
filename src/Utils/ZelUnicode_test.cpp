/*
 * Tests the folding, space mapping and NFC functions from four sides: counts taken over the
 * constant tables, chosen inputs with known results, comparison with the Unicode normalisation
 * test file and ICU, and runs in which an allocation is refused. Code points travel as plain
 * vectors; a small wrapper turns them into wide strings on a ledger allocator and back, so that
 * expectations compare vectors. Chosen inputs pass through a helper that runs an operation into a
 * second string first and then in place, as the in-place run overwrites the source. Comparisons
 * with outside data are filtered by code point age, because ICU and the test file may know
 * characters newer than the 7.0 tables. The allocator has to be declared before the strings that
 * use it, since their destructors still need it.
 */
#include "Utils/ZelUnicode.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "Utils/ZelString.h"
#include "Utils/ZelUnicodeTables.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelRequirePeer.h"

namespace {

using Codes = std::vector<ZelUint>;

// Hexadecimal text for failure messages: {0x41, 0x30A} becomes "41 30A".
std::string Show(const Codes &c)
{
    std::ostringstream s;
    for (std::size_t i = 0; i < c.size(); ++i) s << (i ? " " : "") << std::hex << std::uppercase << c[i];
    return s.str();
}

// A wide string on the process heap's ledger, filled with code points.
class Wide {
public:
    // The string must be constructed before Set runs, because Set starts by erasing what the
    // string holds.
    explicit Wide(ZelAllocator *a, const Codes &codes = {})
    {
        ZelWideStringConstruct(&s_, a);
        Set(codes);
    }
    ~Wide() { ZelWideStringDestruct(&s_); }
    // A member-wise copy would leave two destructors working on the same contents, so copying is
    // ruled out.
    Wide(const Wide &) = delete;
    Wide &operator=(const Wide &) = delete;
    // Replaces the old contents, which lets the long loops below reuse one string for many inputs.
    // A failed append is recorded as a test failure but does not stop the caller.
    void Set(const Codes &codes)
    {
        ZelWideStringEraseN(&s_, 0, s_.size);
        for (ZelUint c : codes) EXPECT_NE(ZelWideStringAppendChar(&s_, c), nullptr);
    }
    // Takes the length from the size field, so a zero inside the text would be kept, and checks
    // separately that a terminator stands right behind the last code point. The result is a copy
    // and stays valid when the string changes.
    Codes Get() const
    {
        const ZelUint *p = ZelWideStringCStr(&s_);
        EXPECT_EQ(p[s_.size], 0u);
        return Codes(p, p + s_.size);
    }
    // Lets a test write &x where the C functions expect a ZelWideString pointer. The address of
    // the wrapper itself is therefore not available through a plain &.
    ZelWideString *operator&() { return &s_; }
    ZelWideString &s() { return s_; }

private:
    ZelWideString s_;
};

using Operation = ZelBool (*)(ZelWideString *, const ZelWideString *);

// Returns the result written to a separate destination, after checking that the in-place run gives
// the same. The order matters: the second call replaces the input in src.
Codes Apply(Operation op, const Codes &input, ZelAllocator *a)
{
    Wide src(a, input), dst(a);
    EXPECT_TRUE(op(&dst, &src)) << Show(input);
    Codes out = dst.Get();
    // The same in place.
    EXPECT_TRUE(op(&src, &src)) << Show(input);
    EXPECT_EQ(src.Get(), out) << "in place: " << Show(input);
    return out;
}

// ICU reports age 0.0 for an unassigned code point, so this is true for those as well; 7.0 passes,
// 8.0 does not.
bool AgeAtMost7(ZelUint c)
{
    UVersionInfo age;
    u_charAge(static_cast<UChar32>(c), age);
    return age[0] < 7 || (age[0] == 7 && age[1] == 0);
}

// Adds the test for a nonzero major version, which drops the unassigned code points that
// AgeAtMost7 lets through.
bool AssignedBy7(ZelUint c)
{
    UVersionInfo age;
    u_charAge(static_cast<UChar32>(c), age);
    return age[0] != 0 && AgeAtMost7(c);
}

// ---------------------------------------------------------------------------------------------
// The tables: their bounds and the counts the 7.0.0 data gives.

template <typename Entry, ZelSizeT Blocks, typename Count>
void ForEachEntry(const Entry *const (&table)[Blocks], ZelSizeT perBlock, Count count)
{
    // The callback gets the first code point of the block, not that of the entry. With 32 entries
    // to a block, entry 5 stands for the code points first + 20 to first + 23. A block shared by
    // several positions is visited once for each position, so the totals count code points rather
    // than stored entries.
    for (ZelSizeT b = 0; b < Blocks; ++b)
        for (ZelSizeT i = 0; i < perBlock; ++i) count(static_cast<ZelUint>(b * 128), table[b][i], i);
}

TEST(ZelUnicodeTables, HoldTheCountsOfTheVersion7Database)
{
    // Number of mappings by the length of their result, found by walking to the terminating zero.
    std::map<std::size_t, int> byLength;
    ForEachEntry(zelUnicodeMappingTable_, 128, [&](ZelUint, const ZelUint *m, ZelSizeT) {
        if (m == nullptr) return;
        std::size_t n = 0;
        while (m[n] != 0) ++n;
        ++byLength[n];
    });
    // Comparing the whole map also rejects lengths that are not listed, such as an empty mapping
    // or one of four code points.
    EXPECT_EQ(byLength, (std::map<std::size_t, int>{{1, 1276}, {2, 88}, {3, 16}}));

    int decompositions = 0;
    ForEachEntry(zelUnicodeDecompositionMappingTable_, 128,
                 [&](ZelUint, const ZelUint *m, ZelSizeT) { decompositions += m != nullptr; });
    EXPECT_EQ(decompositions, 2060);

    int classes = 0;
    ForEachEntry(zelUnicodeCombiningClassTable_, 128, [&](ZelUint, ZelUint8 k, ZelSizeT) { classes += k != 0; });
    EXPECT_EQ(classes, 745);

    int no = 0, maybe = 0;
    ForEachEntry(zelUnicodeNfcQuickCheckTable_, 32, [&](ZelUint, ZelUint8 byte, ZelSizeT) {
        for (int k = 0; k < 4; ++k) {
            const int v = (byte >> (2 * k)) & 3;
            no += v == kZelUnicodeNfcNo;
            maybe += v == kZelUnicodeNfcMaybe;
            // Two bits can hold four values but the quick check defines three, so a 3 means a
            // badly packed byte.
            EXPECT_NE(v, 3);
        }
    });
    EXPECT_EQ(no, 1120);
    EXPECT_EQ(maybe, 110);

    // The sign tells the two roles apart: row 0 is stored as 1, column 0 as -1 and column 61 as
    // -62. The 376 positive entries match the number of rows, and the 62 negative ones bound the
    // length of a row.
    int firsts = 0, seconds = 0;
    ForEachEntry(zelUnicodeCompositionIndexTable_, 128, [&](ZelUint, ZelInt16 v, ZelSizeT) {
        firsts += v > 0;
        seconds += v < 0;
    });
    EXPECT_EQ(firsts, 376);
    EXPECT_EQ(seconds, 62);
    ASSERT_EQ(zelUnicodeCompositionMappingTableSize_, 376u);
    int pairs = 0;
    for (ZelSizeT r = 0; r < zelUnicodeCompositionMappingTableSize_; ++r) {
        const ZelUnicodeCompositionRow &row = zelUnicodeCompositionMappingTable_[r];
        // This has to stop the test: with a count of 0 the unsigned count - 1 below would wrap
        // round and index far outside the row.
        ASSERT_GT(row.count, 0u);
        EXPECT_LE(row.count, 62u);
        EXPECT_NE(row.composites[row.count - 1], 0u) << "a row ends at its last column that composes";
        for (ZelUint c = 0; c < row.count; ++c) pairs += row.composites[c] != 0;
    }
    EXPECT_EQ(pairs, 940);

    // The quick check passes everything below U+0300 without a lookup.
    for (ZelUint c = 0; c < 0x300; ++c) {
        // U+02FF, the last one checked, is entry 127 of block 5; its quick-check value sits in
        // byte 31, shifted by 6 bits.
        EXPECT_EQ(zelUnicodeCombiningClassTable_[c / 128][c % 128], 0u) << c;
        EXPECT_EQ((zelUnicodeNfcQuickCheckTable_[c / 128][(c % 128) / 4] >> (2 * (c % 4))) & 3, kZelUnicodeNfcYes) << c;
    }

    int spaces = 0;
    ForEachEntry(zelUnicodeSpaceTable_, 16, [&](ZelUint, ZelUint8 byte, ZelSizeT) {
        for (int k = 0; k < 8; ++k) spaces += (byte >> k) & 1;
    });
    // The same set that the space mapping replaces: U+00A0, nine from U+2002 to U+200A, U+202F,
    // U+205F and U+3000 make 13.
    EXPECT_EQ(spaces, 13);

    // The extents are repeated as literals, so a changed block count in the header has to be
    // confirmed here too.
    EXPECT_EQ(sizeof(zelUnicodeMappingTable_) / sizeof(void *), 562u);
    EXPECT_EQ(sizeof(zelUnicodeDecompositionMappingTable_) / sizeof(void *), 1525u);
    EXPECT_EQ(sizeof(zelUnicodeCombiningClassTable_) / sizeof(void *), 978u);
    EXPECT_EQ(sizeof(zelUnicodeNfcQuickCheckTable_) / sizeof(void *), 1525u);
    EXPECT_EQ(sizeof(zelUnicodeCompositionIndexTable_) / sizeof(void *), 556u);
    EXPECT_EQ(sizeof(zelUnicodeSpaceTable_) / sizeof(void *), 97u);
}

// The joined table says for every code point what the class and quick-check tables say.
TEST(ZelUnicodeTables, NfcPropertiesJoinClassAndQuickCheck)
{
    ASSERT_EQ(sizeof(zelUnicodeNfcPropertiesTable_) / sizeof(void *), 1525u);
    // 1525 blocks of 128 end at U+2FA80. The class table is shorter, so from block 978 on the
    // class is taken as 0 instead of reading past its end.
    for (ZelUint c = 0; c < 1525 * 128; ++c) {
        const ZelUint klass = c / 128 < 978 ? zelUnicodeCombiningClassTable_[c / 128][c % 128] : 0;
        const ZelUint check = (zelUnicodeNfcQuickCheckTable_[c / 128][(c % 128) / 4] >> (2 * (c % 4))) & 3;
        // The shift binds tighter than the bitwise or. U+0301 has class 230 and quick check Maybe,
        // which gives 230 + 256 = 486.
        ASSERT_EQ(zelUnicodeNfcPropertiesTable_[c / 128][c % 128], klass | check << 8) << std::hex << c;
    }
}

// ---------------------------------------------------------------------------------------------
// The three operations on chosen text.

struct Case {
    Codes in, out;
};

// U+FF21 needs both steps, first to U+0041 by width and then to U+0061 by case. In the last but
// one case U+D800 falls into block 432, inside the table, where its entry is null, while U+110000
// lies beyond the 562 blocks; both routes must leave the value alone.
TEST(ZelUnicode, MapFoldsCaseAndWidth)
{
    const Case cases[] = {
        {{'S', 't', 'r', 'a', 0xDF, 'e'}, {'s', 't', 'r', 'a', 's', 's', 'e'}},
        {{0xFF21, 0xFF42}, {0x61, 0x62}},
        {{0x130}, {0x69, 0x307}},
        {{0xB5}, {0x3BC}},
        {{0x1E9E}, {0x73, 0x73}},
        {{0x1F80}, {0x1F00, 0x3B9}},
        {{0x3000}, {0x20}},
        {{0xFF61}, {0x3002}},
        {{0x2160}, {0x2170}},
        {{0x10400}, {0x10428}},
        {{0x13F8}, {0x13F8}},   // assigned after 7.0
        {{0x1D400}, {0x1D400}}, // a font variant, not a width form
        {{0xBD}, {0xBD}},
        {{0x390}, {0x3B9, 0x308, 0x301}},
        {{0xD800, 0x110000, 0xFFFFFFFF}, {0xD800, 0x110000, 0xFFFFFFFF}},
        {{}, {}},
    };
    ZelLedgerAllocator ledger;
    for (const Case &c : cases) EXPECT_EQ(Apply(ZelUnicodeMap, c.in, ledger), c.out) << Show(c.in);
}

// One code point turns into three, so the result does not fit into the length of the source it
// replaces.
TEST(ZelUnicode, MapInPlaceGrowsTheString)
{
    ZelLedgerAllocator ledger;
    Wide x(ledger, {0x390});
    ASSERT_TRUE(ZelUnicodeMap(&x, &x));
    EXPECT_EQ(x.Get(), (Codes{0x3B9, 0x308, 0x301}));
}

// U+2000 and U+2001 stay because they decompose to other spaces, not to U+0020. Normalisation
// turns U+2000 into U+2002, so mapping the spaces before normalising gives a different result from
// mapping them afterwards.
TEST(ZelUnicode, MapSpacesTurnsTheSpecialSpacesIntoSpace)
{
    const Case cases[] = {
        {{0xA0, 'a', 0x2007, 0x3000}, {0x20, 'a', 0x20, 0x20}},
        {{0x2002, 0x200A, 0x202F, 0x205F}, {0x20, 0x20, 0x20, 0x20}},
        {{0x1680, 0x2000, 0x2001, 0x2028, 0x200B}, {0x1680, 0x2000, 0x2001, 0x2028, 0x200B}},
        {{}, {}},
    };
    ZelLedgerAllocator ledger;
    for (const Case &c : cases) EXPECT_EQ(Apply(ZelUnicodeMapSpaces, c.in, ledger), c.out) << Show(c.in);
}

// Two cases show the order of the steps. U+1E0B U+0323 decomposes to 64 307 323, is sorted by
// class to 64 323 307, and composes to U+1E0D with U+0307 left over. In 61 301 316 the sorted
// marks are 316 301; U+0316 has no composite with the letter, but its lower class does not block
// U+0301, which composes across it to U+00E1. U+11C3 lies just past the trailing consonants that
// Hangul arithmetic accepts, so it stays separate.
TEST(ZelUnicode, NormalizeNfcComposesWhatMayCompose)
{
    const Case cases[] = {
        {{'p', 'l', 'a', 'i', 'n'}, {'p', 'l', 'a', 'i', 'n'}},
        {{0x41, 0x30A}, {0xC5}},
        {{0x212B}, {0xC5}},
        {{0x65, 0x301}, {0xE9}},
        {{0x61, 0x301, 0x316}, {0xE1, 0x316}},
        {{0x1E0B, 0x323}, {0x1E0D, 0x307}},
        {{0x1E9B, 0x323}, {0x1E9B, 0x323}},
        {{0x61, 0x301, 0x301}, {0xE1, 0x301}},
        {{0x301, 0x61}, {0x301, 0x61}},
        {{0x344}, {0x308, 0x301}},
        {{0xF73}, {0xF71, 0xF72}},
        {{0x958}, {0x915, 0x93C}},
        {{0xF900}, {0x8C48}},
        {{0x2000}, {0x2002}},
        {{0x1100, 0x1161}, {0xAC00}},
        {{0x1100, 0x1161, 0x11A8}, {0xAC01}},
        {{0xAC00, 0x11A8}, {0xAC01}},
        {{0x1100, 0x1161, 0x11C3}, {0xAC00, 0x11C3}},
        {{0xAC01, 0x11A8}, {0xAC01, 0x11A8}}, // an LVT syllable takes no further trailing consonant
        {{'a', 'b', 0x1100, 0x1161, 0x11A8, 0x1100, 0x1161, 'c'}, {'a', 'b', 0xAC01, 0xAC00, 'c'}},
        {{0xAC00, 0x11A8, 0x11A8}, {0xAC01, 0x11A8}},
        {{0x1100, 0x1161, 0x301}, {0xAC00, 0x301}},
        {{0x1100, 0x1100, 0x1161, 0x1161}, {0x1100, 0xAC00, 0x1161}},
        {{'e', 0x301, 'x', 0x1100, 'e', 0x323, 0x301}, {0xE9, 'x', 0x1100, 0x1EB9, 0x301}},
        {{0x316, 0x301, 0x323, 0x300}, {0x316, 0x323, 0x301, 0x300}},
        {{0x61, 0x62, 0x63, 0x300}, {0x61, 0x62, 0x63, 0x300}},
        {{0x1D15E}, {0x1D157, 0x1D165}}, // excluded from composition
        {{0x11099, 0x110BA}, {0x1109A}},
        {{0x115B8, 0x115AF}, {0x115BA}}, // pairs up to the end of the composition index
        {{0xD800, 0x301, 0x110000}, {0xD800, 0x301, 0x110000}},
        {{}, {}},
    };
    ZelLedgerAllocator ledger;
    for (const Case &c : cases) EXPECT_EQ(Apply(ZelUnicodeNormalizeNFC, c.in, ledger), c.out) << Show(c.in);
}

TEST(ZelUnicode, TextAlreadyInNfcIsCopiedNotDecomposed)
{
    ZelLedgerAllocator ledger;
    Wide src(ledger, {'a', 0xE9, 0x4E00, 0xAC01}), dst(ledger);
    // Reset after the source is filled, so that the appends made by the constructor are not
    // counted as requests of the normalisation.
    ledger.resetCounters();
    ASSERT_TRUE(ZelUnicodeNormalizeNFC(&dst, &src));
    EXPECT_EQ(dst.Get(), src.Get());
    EXPECT_EQ(dst.s().capacity, 4u) << "a plain copy allocates exactly once";
    EXPECT_EQ(ledger.requests(), 1u);
}

// ---------------------------------------------------------------------------------------------
// Against the Unicode normalisation test file and ICU.

std::unique_ptr<std::FILE, int (*)(std::FILE *)> OpenNormalizationTest()
{
    // Each stream is paired with its own closing function: one from popen must go to pclose, not
    // fclose. For a null stream the deleter is not run.
    struct stat st;
    if (stat("/usr/share/unicode/NormalizationTest.txt", &st) == 0)
        return {std::fopen("/usr/share/unicode/NormalizationTest.txt", "r"), std::fclose};
    // The file is looked for first because popen succeeds once the shell starts; a missing archive
    // would merely look like an empty file.
    if (stat("/usr/share/unicode/NormalizationTest.txt.bz2", &st) == 0)
        return {popen("bzip2 -dc /usr/share/unicode/NormalizationTest.txt.bz2", "r"), pclose};
    return {nullptr, std::fclose};
}

// "0044 0307" gives {0x44, 0x307}. A word that does not start as a hexadecimal number makes stoul
// throw.
Codes ParseCodes(const std::string &field)
{
    Codes out;
    std::istringstream s(field);
    std::string hex;
    while (s >> hex) out.push_back(static_cast<ZelUint>(std::stoul(hex, nullptr, 16)));
    return out;
}

// Every line whose code points are all of age 7.0 or earlier: c2 = NFC(c1) = NFC(c2) = NFC(c3),
// c4 = NFC(c4) = NFC(c5), c3 = NFD(c1) = NFD(c2) = NFD(c3), c5 = NFD(c4) = NFD(c5). Every other
// code point of those ages is its own NFC and NFD.
TEST(ZelUnicode, PassesTheNormalizationTestFileForVersion7CodePoints)
{
    auto file = OpenNormalizationTest();
    ZEL_REQUIRE_PEER(file, "/usr/share/unicode/NormalizationTest.txt (Debian package unicode-data)");
    ZelLedgerAllocator ledger;
    Wide src(ledger), dst(ledger);
    auto nfc = [&](const Codes &in) {
        src.Set(in);
        EXPECT_TRUE(ZelUnicodeNormalizeNFC(&dst, &src));
        return dst.Get();
    };
    auto nfd = [&](const Codes &in) {
        src.Set(in);
        EXPECT_TRUE(ZelUnicodeDecompose_(&dst, &src));
        return dst.Get();
    };

    // Marks the code points that have their own line in part 1; the loop at the end expects the
    // others to map to themselves.
    std::vector<bool> listed(0x110000);
    int part = -1, checked = 0, skipped = 0;
    char line[4096];
    while (std::fgets(line, sizeof line, file.get()) != nullptr) {
        std::string text(line);
        if (text.rfind("@Part", 0) == 0) {
            part = text[5] - '0';
            continue;
        }
        // The comment goes before the split, since its semicolons would otherwise produce extra
        // columns. Without a '#', find returns npos and the whole line is kept.
        text = text.substr(0, text.find('#'));
        std::vector<Codes> c;
        std::size_t from = 0, semi;
        // A column counts when a semicolon closes it, so the text after the last semicolon is
        // dropped.
        while ((semi = text.find(';', from)) != std::string::npos) {
            c.push_back(ParseCodes(text.substr(from, semi - from)));
            from = semi + 1;
        }
        // Blank lines and lines holding nothing but a comment end here.
        if (c.size() < 5) continue;
        // Done before the age check, so a code point whose line is skipped is still not expected
        // to be its own normal form below.
        if (part == 1 && c[0].size() == 1) listed[c[0][0]] = true;
        bool old = true;
        for (const Codes &column : c)
            for (ZelUint cp : column) old = old && AgeAtMost7(cp);
        // One newer code point in any column rules out the line, because the tables pass it
        // through unchanged.
        if (!old) {
            ++skipped;
            continue;
        }
        ++checked;
        // Indexes count from 0, so c[1] is the file's c2. For U+1E0A the five columns are 1E0A,
        // 1E0A, 0044 0307, 1E0A and 0044 0307.
        for (int i : {0, 1, 2}) EXPECT_EQ(nfc(c[i]), c[1]) << "NFC of " << Show(c[i]);
        for (int i : {3, 4}) EXPECT_EQ(nfc(c[i]), c[3]) << "NFC of " << Show(c[i]);
        for (int i : {0, 1, 2}) EXPECT_EQ(nfd(c[i]), c[2]) << "NFD of " << Show(c[i]);
        for (int i : {3, 4}) EXPECT_EQ(nfd(c[i]), c[4]) << "NFD of " << Show(c[i]);
        if (HasFailure()) break;
    }
    std::printf("normalisation test lines checked: %d, skipped for newer code points: %d\n", checked, skipped);
    // If decompression fails, few or no lines arrive and the expectations in the loop hold
    // trivially; this lower bound makes that visible.
    EXPECT_GT(checked, 15000) << "the test file was not read completely";

    int single = 0;
    for (ZelUint cp = 0; cp < 0x110000 && !HasFailure(); ++cp) {
        // Surrogates have an age of their own, so AssignedBy7 alone would not filter them out.
        if (listed[cp] || !AssignedBy7(cp) || (cp >= 0xD800 && cp <= 0xDFFF)) continue;
        ++single;
        EXPECT_EQ(nfc({cp}), Codes{cp}) << std::hex << cp;
        EXPECT_EQ(nfd({cp}), Codes{cp}) << std::hex << cp;
    }
    EXPECT_GT(single, 100000);
}

// U16_NEXT moves i on by one or two units, which is why the loop has no increment: D801 DC00 is
// read as the single code point U+10400.
Codes FromUtf16(const UChar *s, int32_t n)
{
    Codes out;
    for (int32_t i = 0; i < n;) {
        UChar32 c;
        U16_NEXT(s, i, n, c);
        out.push_back(static_cast<ZelUint>(c));
    }
    return out;
}

// ICU's full case folding, after the width folding (the decomposition of the wide and narrow
// forms), for every code point assigned by 7.0; later code points stay unchanged.
TEST(ZelUnicode, MapAgreesWithIcuFolding)
{
    // Must start as success: ICU functions return at once when the status passed in already holds
    // an error. For the same reason one check after several calls covers them together.
    UErrorCode status = U_ZERO_ERROR;
    // The NFKC data is needed because wide and narrow forms are compatibility decompositions,
    // which the NFC data does not contain. The instance belongs to ICU and must not be closed.
    const UNormalizer2 *nfkc = unorm2_getNFKCInstance(&status);
    ASSERT_TRUE(U_SUCCESS(status));
    ZelLedgerAllocator ledger;
    Wide src(ledger), dst(ledger);
    int compared = 0;
    for (UChar32 c = 0; c < 0x110000 && !HasFailure(); ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        src.Set({static_cast<ZelUint>(c)});
        ASSERT_TRUE(ZelUnicodeMap(&dst, &src));
        // The expectation for anything not assigned by 7.0: the code point itself.
        Codes expected{static_cast<ZelUint>(c)};
        if (AssignedBy7(static_cast<ZelUint>(c))) {
            UChar in[8], out[32];
            int32_t n = 0;
            const int type = u_getIntPropertyValue(c, UCHAR_DECOMPOSITION_TYPE);
            // For U+FF21 the raw decomposition puts U+0041 into the buffer, and ICU then folds it
            // to U+0061. Other decomposition types, such as the font variant U+1D400, are folded
            // as they are.
            if (type == U_DT_WIDE || type == U_DT_NARROW) {
                n = unorm2_getRawDecomposition(nfkc, c, in, 8, &status);
            } else {
                U16_APPEND_UNSAFE(in, n, c);
            }
            const int32_t m = u_strFoldCase(out, 32, in, n, U_FOLD_CASE_DEFAULT, &status);
            ASSERT_TRUE(U_SUCCESS(status));
            expected = FromUtf16(out, m);
            ++compared;
        }
        EXPECT_EQ(dst.Get(), expected) << std::hex << c;
    }
    EXPECT_GT(compared, 200000);
}

TEST(ZelUnicode, NfcIsIdempotentAndAgreesWithIcuOnMixedText)
{
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2 *icu = unorm2_getNFCInstance(&status);
    ASSERT_TRUE(U_SUCCESS(status));
    // Starters, marks of several classes, Hangul jamo and syllables, singletons, exclusions.
    const Codes pool = {'a', 'e', 'A', 0x3B1, 0x1F00, 0x300, 0x301, 0x316, 0x323, 0x327, 0x345, 0x308, 0x1100,
                        0x1161, 0x11A8, 0xAC00, 0xAC01, 0x212B, 0x344, 0x958, 0x93C, 0x915, 0x1D15E, 0xF900,
                        0x1E0B, 0x1E9B, 0x5A, 0x30C, 0x3099, 0x304B, 0xFB2C, 0x5BC, 0x5C1};
    // The fixed seed and the plain remainders repeat the same texts in every run, so a failing
    // round can be reproduced.
    std::mt19937 rng(11);
    ZelLedgerAllocator ledger;
    Wide src(ledger), once(ledger), twice(ledger);
    for (int round = 0; round < 5000; ++round) {
        // A run that needs nothing (letters, precomposed syllables) of any length before the mix,
        // so that the mix falls anywhere among the runs that are copied in blocks.
        Codes in;
        // 0 to 19 code points; 11172 is the number of Hangul syllables, so the highest one drawn
        // is U+D7A3.
        for (int n = rng() % 20; n > 0; --n) in.push_back(rng() % 2 == 0 ? 'a' + rng() % 26 : 0xAC00 + rng() % 11172);
        // 0 to 11 entries from the pool, in any order and with repeats, which also produces marks
        // without a base and runs of equal marks.
        for (int n = rng() % 12; n > 0; --n) in.push_back(pool[rng() % pool.size()]);
        src.Set(in);
        ASSERT_TRUE(ZelUnicodeNormalizeNFC(&once, &src));
        ASSERT_TRUE(ZelUnicodeNormalizeNFC(&twice, &once));
        ASSERT_EQ(twice.Get(), once.Get()) << Show(in);

        // 256 units are ample: up to 19 units from the first run and 11 pool entries of at most
        // four units each (U+1D15E becomes two supplementary code points) make 63. A result that
        // did not fit would put an error into status.
        std::u16string u16, norm(256, u'\0');
        for (ZelUint c : in) {
            UChar buf[2];
            int32_t k = 0;
            U16_APPEND_UNSAFE(buf, k, c);
            u16.append(reinterpret_cast<char16_t *>(buf), k);
        }
        const int32_t m = unorm2_normalize(icu, reinterpret_cast<const UChar *>(u16.data()), static_cast<int32_t>(u16.size()),
                                           reinterpret_cast<UChar *>(norm.data()), 256, &status);
        ASSERT_TRUE(U_SUCCESS(status));
        ASSERT_EQ(once.Get(), FromUtf16(reinterpret_cast<const UChar *>(norm.data()), m)) << Show(in);
    }
}

// The way the address preparation uses the operations: UTF-8 in, through the wide string, and
// back to UTF-8 with the byte string's code point assignment.
TEST(ZelUnicode, RoundTripsThroughUtf8)
{
    ZelLedgerAllocator ledger;
    ZelWideString wide, prepared;
    ZelString out;
    ZelWideStringConstruct(&prepared, ledger);
    ZelStringConstructDefault(&out, ledger);
    // The literal is split because a hexadecimal escape swallows any hexadecimal digits that
    // follow, here the "e" and the "A". The length 13 counts bytes: 4 + 2 for "Straß", 1 for "e",
    // 3 for U+FF21, 1 for "A" and 2 for U+030A.
    ASSERT_EQ(ZelWideStringConstructUtf8Len(&wide, "Stra\xC3\x9F" "e\xEF\xBC\xA1" "A\xCC\x8A", 13, ledger), &wide);
    ASSERT_TRUE(ZelUnicodeMap(&prepared, &wide));
    // Folding has already turned the last letter into U+0061, so with U+030A it composes to
    // U+00E5, the bytes C3 A5 expected below.
    ASSERT_TRUE(ZelUnicodeNormalizeNFC(&prepared, &prepared));
    // Passes a pointer without a length, so the end is marked by the terminating zero.
    ASSERT_NE(ZelStringAssignUcs4(&out, ZelWideStringCStr(&prepared)), nullptr);
    EXPECT_STREQ(ZelStringCStr(&out), "strasse" "a\xC3\xA5");
    ZelStringDestruct(&out);
    ZelWideStringDestruct(&prepared);
    ZelWideStringDestruct(&wide);
}

// ---------------------------------------------------------------------------------------------
// Memory exhaustion.

// Runs `op` with its 1st, 2nd, ... request refused (from the allocator of both strings) until it
// runs through; `check` sees the result and the destination.
void ForEachRefusal(const Codes &input, bool inPlace, Operation op, const std::function<void(bool, const Codes &, const Codes &)> &check)
{
    for (std::size_t k = 1; k < 100; ++k) {
        ZelLedgerAllocator ledger;
        // The old text in the destination lets a check tell an untouched destination from an
        // emptied one.
        Wide src(ledger, input), dst(ledger, {'o', 'l', 'd'});
        Codes before = (inPlace ? src : dst).Get();
        // Set after both strings are filled, so that the refusal falls on a request of the
        // operation and not on the preparation.
        ledger.refuseNth(k);
        const bool ok = inPlace ? op(&src, &src) : op(&dst, &src);
        check(ok, before, (inPlace ? src : dst).Get());
        // No refusal means that the operation made fewer than k requests; it must then have
        // succeeded, and higher values of k would show nothing new.
        if (ledger.refusals() == 0) {
            EXPECT_TRUE(ok);
            return;
        }
        EXPECT_FALSE(ok) << "refusal " << k;
    }
    // Bounds the search: reached when even the round that refuses the 99th request still meets a
    // refusal.
    ADD_FAILURE() << "still refused after 100 rounds";
}

// The folded text grows from 8 to 12 code points. When folding fails, three outcomes are accepted:
// the source unchanged in place, an empty separate destination, or the leading part of the result.
TEST(ZelUnicode, RefusedMemoryIsReportedAndLeavesTheInputOrAPrefixOfTheResult)
{
    const Codes input = {'A', 0xDF, 0x390, 'B', 0x130, 0xFF21, 'c', 'd'};
    const Codes mapped = {'a', 's', 's', 0x3B9, 0x308, 0x301, 'b', 'i', 0x307, 'a', 'c', 'd'};
    for (bool inPlace : {false, true}) {
        ForEachRefusal(input, inPlace, ZelUnicodeMap, [&](bool ok, const Codes &before, const Codes &after) {
            if (ok) {
                EXPECT_EQ(after, mapped);
            } else if (!(inPlace ? after == before : after.empty())) {
                // Otherwise the destination holds a prefix of the result.
                EXPECT_TRUE(after.size() <= mapped.size() && std::equal(after.begin(), after.end(), mapped.begin()))
                    << Show(after);
            }
        });
        // U+212B fails the quick check, so this input takes the decomposing route and not the
        // plain copy; a failure must therefore leave the destination empty in both modes.
        ForEachRefusal({0x1E0B, 0x323, 0xAC01, 0x212B, 'x'}, inPlace, ZelUnicodeNormalizeNFC,
                       [&](bool ok, const Codes &, const Codes &after) {
                           if (ok) {
                               EXPECT_EQ(after, (Codes{0x1E0D, 0x307, 0xAC01, 0xC5, 'x'}));
                           } else {
                               EXPECT_TRUE(after.empty()) << Show(after);
                           }
                       });
        ForEachRefusal({0xA0, 'a', 0x3000}, inPlace, ZelUnicodeMapSpaces,
                       [&](bool ok, const Codes &before, const Codes &after) {
                           // All or nothing: after a refusal even the first U+00A0 must still be
                           // in place, with no partly mapped text.
                           EXPECT_EQ(after, ok ? Codes({0x20, 'a', 0x20}) : before);
                       });
    }
}

} // namespace
