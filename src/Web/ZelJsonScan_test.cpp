#include "Web/ZelJsonScan.h"
#include "Web/ZelJson.h"
#include "Web/ZelWeb.h"

#include <gtest/gtest.h>

#include <cstring>
#include <locale.h>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/ZelLedgerAllocator.h"
#include "common/ZelTestText.h"

namespace {

using zeltest::Str;

struct Form {
    const char *name;
    ZelJsonScanFn scan;
    bool usable;
};

bool HasAvx2()
{
#ifdef ZEL_JSON_X86
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

// What each scan stops at, byte by byte.
bool StringStopByte(unsigned char c) { return c == '"' || c == '\\' || c == 0; }
bool NotSpaceByte(unsigned char c) { return !(c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'); }
bool NotDigitByte(unsigned char c) { return c < '0' || c > '9'; }

struct Scan {
    const char *name;
    bool (*stops)(unsigned char);
    std::vector<Form> forms;
    // Bytes that belong to the run, and bytes that end it, the near misses among both.
    std::string inRun;
    std::string ends;
};

std::vector<Scan> Scans()
{
    const bool avx2 = HasAvx2();
    (void)avx2;
    std::vector<Scan> scans;
    scans.push_back({"string stop",
                     StringStopByte,
                     {{"C", ZelJsonStringStop_C, true}
#ifdef ZEL_JSON_X86
                      ,
                      {"SSE2", ZelJsonStringStop_Sse2, true},
                      {"AVX2", ZelJsonStringStop_Avx2, avx2}
#endif
                     },
                     std::string("a!#[]]{ \x01\x7F\x80\xC3\xFF\x5B\x5D\x21\x23", 17),
                     std::string("\"\\\0", 3)});
    scans.push_back({"space end",
                     NotSpaceByte,
                     {{"C", ZelJsonSpaceEnd_C, true}
#ifdef ZEL_JSON_X86
                      ,
                      {"SSE2", ZelJsonSpaceEnd_Sse2, true},
                      {"AVX2", ZelJsonSpaceEnd_Avx2, avx2}
#endif
                     },
                     std::string(" \t\n\r\f"),
                     std::string("\v\x1F!\x08\x0E\xA0\x8C\x89x\0", 10)});
    scans.push_back({"digit end",
                     NotDigitByte,
                     {{"C", ZelJsonDigitEnd_C, true}},
                     std::string("0123456789"),
                     std::string("/:.eE-+\xB0\xB9\x80\xAF\xBA\x10\x20\x3A\x2F\0", 17)});
    return scans;
}

// Every form of every scan stops where the byte-by-byte rule stops, for every run length up to
// past two 32-byte blocks, every place and kind of end, and starts across a block; each
// text is a buffer of its exact size, so that a read past the terminating zero is caught.
TEST(JsonScan, EveryFormStopsWhereTheBytesSay)
{
    for (const Scan &scan : Scans()) {
        SCOPED_TRACE(scan.name);
        for (int length = 0; length <= 80; ++length) {
            for (int start : {0, 1, 2, 3, 7, 8, 9, 15, 16, 17, 24, 31, 32}) {
                if (start > length) break;
                for (int stop = start; stop <= length; ++stop) {
                    // Every kind of end next to the run's start and the text's end, one kind
                    // in turn elsewhere.
                    const bool edge = stop - start < 2 || length - stop < 2;
                    for (std::size_t kind = edge ? 0 : static_cast<std::size_t>(stop + length) % scan.ends.size();
                         kind < scan.ends.size(); ++kind) {
                        // The run's bytes cycle through the run's set; one end byte at stop (none
                        // when stop is the text's end), run bytes after it.
                        std::unique_ptr<char[]> text(new char[static_cast<std::size_t>(length) + 1]);
                        for (int i = 0; i < length; ++i)
                            text[i] = scan.inRun[static_cast<std::size_t>(i + static_cast<int>(kind)) % scan.inRun.size()];
                        text[length] = '\0';
                        if (stop < length) text[stop] = scan.ends[kind];
                        const char *end = text.get() + length;
                        const char *expect = text.get() + start;
                        while (expect != end && !scan.stops(static_cast<unsigned char>(*expect))) ++expect;
                        for (const Form &form : scan.forms) {
                            if (!form.usable) continue;
                            const char *got = form.scan(text.get() + start, end);
                            ASSERT_EQ(got - text.get(), expect - text.get())
                                << form.name << " length " << length << " start " << start << " stop " << stop
                                << " end byte " << static_cast<int>(static_cast<unsigned char>(scan.ends[kind]));
                        }
                        if (stop >= length || !edge) break; // past the end every kind gives the same text
                    }
                }
            }
        }
    }
}

// A short name's hash, worked out on its block, is the string hash of its bytes: every length,
// bytes of both signs (the string hash counts each byte as signed) and the bytes after the name
// whatever they are.
TEST(JsonScan, ShortNamesHashAsStrings)
{
    std::mt19937 rng(5);
    for (ZelUint n = 0; n < 16; ++n) {
        for (int round = 0; round < 200; ++round) {
            char block[16];
            for (char &c : block) c = static_cast<char>(round < 2 ? (round == 0 ? 0x7F : 0x80) : rng() & 0xFF);
            const ZelString view = {nullptr, block, n, 0};
            ASSERT_EQ(ZelJsonShortNameHash_(block, n), ZelStringHash(&view)) << "length " << n << " round " << round;
        }
    }
}

// Number texts read without strtod read to the very same double as strtod does in the C locale,
// bit for bit (the sign of zero included); the texts the fast reading does not take are left to
// strtod, and those are the ones read the same anyway.
TEST(JsonScan, NumbersReadWithoutStrtodAreStrtodsValues)
{
    std::vector<std::string> texts = {"0", "-0", "0.0", "-0.000", "1", "-1", "15", "29.97", "-23.5", "0.0125", "0.1",
                                      "0.3", "1500000", "123456789012345", "999999999999999", "1234567890123456",
                                      "9007199254740993", "0.1234567890123456789012", "1.0000000000000000000001",
                                      "0.0000000000000000000001", "0.00000000000000000000001", "100000000000000000000",
                                      "007", "5.", "-.5", "+5", "1e5", "1E-3", "0x10", "inf", "nan", "-", "", ".5",
                                      "12345678901234.5", "1234567890123.45", "4.35", "2.675", "1.005", "8.589973e9"};
    std::mt19937_64 rng(17);
    for (int i = 0; i < 20000; ++i) {
        const int whole = static_cast<int>(rng() % 16), decimals = static_cast<int>(rng() % 24);
        std::string t = rng() % 4 == 0 ? "-" : "";
        t += std::to_string(rng() % 10 == 0 ? 0 : 1 + rng() % 9);
        for (int k = 1; k < whole; ++k) t += static_cast<char>('0' + rng() % 10);
        if (decimals != 0) {
            t += '.';
            for (int k = 0; k < decimals; ++k) t += static_cast<char>('0' + rng() % 10);
        }
        texts.push_back(t);
    }
    const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    ASSERT_NE(c, static_cast<locale_t>(nullptr));
    int fast = 0;
    for (const std::string &t : texts) {
        double mine = 0;
        if (!ZelJsonNumberFast_(t.c_str(), t.size(), &mine)) continue;
        ++fast;
        char *stop = nullptr;
        const double theirs = strtod_l(t.c_str(), &stop, c);
        ASSERT_EQ(stop, t.c_str() + t.size()) << t; // a text the fast reading takes is a whole number text
        ASSERT_EQ(std::memcmp(&mine, &theirs, sizeof mine), 0) << t << ": " << mine << " against " << theirs;
    }
    freelocale(c);
    // A good part of the random texts is short enough to be read fast; exponents, long digit runs
    // and other spellings never are.
    EXPECT_GT(fast, 5000);
    for (const char *slow : {"1234567890123456", "1e5", "5.", "-.5", "+5", "0x10", "inf", "", "-", ".5",
                             "0.00000000000000000000001", "100000000000000000000"}) {
        double v = 0;
        EXPECT_FALSE(ZelJsonNumberFast_(slow, std::strlen(slow), &v)) << slow;
    }
}

TEST(JsonScan, FormsAreChosenFromTheProcessorRecord)
{
    struct Case {
        const char *name;
        ZelUint architecture;
        bool sse2, avx2;
        ZelJsonScanFn stringStop, spaceEnd;
    };
    const Case cases[] = {
        {"ARM64 with every flag", ZEL_PROCESSOR_ARCH_ARM64, true, true, ZelJsonStringStop_C, ZelJsonSpaceEnd_C},
        {"x86 with nothing", ZEL_PROCESSOR_ARCH_X86, false, false, ZelJsonStringStop_C, ZelJsonSpaceEnd_C},
#ifdef ZEL_JSON_X86
        {"x86 with SSE2", ZEL_PROCESSOR_ARCH_X86, true, false, ZelJsonStringStop_Sse2, ZelJsonSpaceEnd_Sse2},
        {"x86-64 with AVX2", ZEL_PROCESSOR_ARCH_X86_64, true, true, ZelJsonStringStop_Avx2, ZelJsonSpaceEnd_Avx2},
        {"x86-64 with AVX2 but not SSE2", ZEL_PROCESSOR_ARCH_X86_64, false, true, ZelJsonStringStop_Avx2, ZelJsonSpaceEnd_Avx2},
#endif
    };
    const ZelJsonScanFn stringStop = ZelJsonStringStop, spaceEnd = ZelJsonSpaceEnd;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ZelProcessorInfo info{};
        info.architecture = c.architecture;
        info.hasSse2 = c.sse2;
        info.hasAvx2 = c.avx2;
        ZelJsonSetSimdFunctions_(&info);
        EXPECT_EQ(ZelJsonStringStop, c.stringStop);
        EXPECT_EQ(ZelJsonSpaceEnd, c.spaceEnd);
    }
    ZelJsonStringStop = stringStop;
    ZelJsonSpaceEnd = spaceEnd;
}

// The web module's start chooses the forms from the processor it runs on.
TEST(JsonScan, TheWebModuleChoosesTheFormsOfItsProcessor)
{
    ASSERT_TRUE(ZelWebInitialize());
    const ZelProcessorInfo *info = ZelProcessorGetInfo();
#ifdef ZEL_JSON_X86
    EXPECT_EQ(ZelJsonStringStop, info->hasAvx2 ? ZelJsonStringStop_Avx2 : info->hasSse2 ? ZelJsonStringStop_Sse2 : ZelJsonStringStop_C);
    EXPECT_EQ(ZelJsonSpaceEnd, info->hasAvx2 ? ZelJsonSpaceEnd_Avx2 : info->hasSse2 ? ZelJsonSpaceEnd_Sse2 : ZelJsonSpaceEnd_C);
    EXPECT_EQ(info->hasAvx2 != 0, HasAvx2());
#else
    (void)info;
    EXPECT_EQ(ZelJsonStringStop, ZelJsonStringStop_C);
#endif
    ZelWebUninitialize();
}

// Documents whose strings, names, white space and numbers run across the scans' blocks and up
// to the text's very end parse the same, and fail at the same texts, with every form.
TEST(JsonScan, DocumentsParseAlikeWithEveryForm)
{
    std::vector<std::string> docs;
    for (int n : {0, 1, 7, 8, 15, 16, 17, 31, 32, 33, 47, 64, 65, 100}) {
        const std::string run(static_cast<std::size_t>(n), 'x');
        const std::string space(static_cast<std::size_t>(n), ' ');
        const std::string digits = "1" + std::string(static_cast<std::size_t>(n), '7');
        docs.push_back("{\"" + run + "\":\"" + run + "\",\"b" + run + "\\n" + run + "\":[\"" + run + "\\u00e9" + run + "\"]}");
        docs.push_back(space + "{" + space + "\"k\"" + space + ":" + space + "[" + space + "1" + space + "," + space +
                       "true" + space + "]" + space + "}" + space);
        docs.push_back("\n\t\r\f[" + digits + "," + digits + "." + digits + ",-" + digits + "e+" + digits + "]");
        // Cut short where a scan is running: every one of these fails.
        docs.push_back("[\"" + run);
        docs.push_back("{\"" + run);
        docs.push_back("[" + space);
        docs.push_back("[" + digits);
        docs.push_back("[" + digits + "." + digits);
        docs.push_back("{\"" + run + "\\");
    }
    struct Setting {
        const char *name;
        ZelUint architecture;
        bool sse2, avx2;
    };
    std::vector<Setting> settings = {{"C", ZEL_PROCESSOR_ARCH_ARM64, false, false}};
#ifdef ZEL_JSON_X86
    settings.push_back({"SSE2", ZEL_PROCESSOR_ARCH_X86_64, true, false});
    if (HasAvx2()) settings.push_back({"AVX2", ZEL_PROCESSOR_ARCH_X86_64, true, true});
#endif
    ZelLedgerAllocator ledger;
    const ZelJsonScanFn stringStop = ZelJsonStringStop, spaceEnd = ZelJsonSpaceEnd;
    std::vector<std::vector<std::string>> written;
    for (const Setting &s : settings) {
        ZelProcessorInfo info{};
        info.architecture = s.architecture;
        info.hasSse2 = s.sse2;
        info.hasAvx2 = s.avx2;
        ZelJsonSetSimdFunctions_(&info);
        std::vector<std::string> out;
        for (const std::string &doc : docs) {
            // Each document in a buffer of its own size.
            std::unique_ptr<char[]> text(new char[doc.size() + 1]);
            std::copy(doc.begin(), doc.end(), text.get());
            text[doc.size()] = '\0';
            ZelJson j;
            if (ZelJsonConstruct(&j, text.get(), ledger) == nullptr) {
                out.push_back("FAIL");
                continue;
            }
            ZelString w;
            ZelStringConstructDefault(&w, ledger);
            EXPECT_TRUE(ZelJsonSerialize(&j, &w));
            out.push_back(Str(&w));
            ZelStringDestruct(&w);
            ZelJsonDestruct(&j);
        }
        written.push_back(out);
    }
    ZelJsonStringStop = stringStop;
    ZelJsonSpaceEnd = spaceEnd;
    for (std::size_t k = 0; k < docs.size(); ++k) {
        SCOPED_TRACE(docs[k]);
        for (std::size_t s = 1; s < settings.size(); ++s) EXPECT_EQ(written[s][k], written[0][k]) << settings[s].name;
        // What the bytes say: the cut texts fail, the others keep every run whole.
        const bool cut = k % 9 >= 3;
        EXPECT_EQ(written[0][k] == "FAIL", cut);
    }
    // The whole documents as written, for a few lengths.
    EXPECT_EQ(written[0][0], "{\"\":\"\",\"b\\n\":[\"\xC3\xA9\"]}");
    EXPECT_EQ(written[0][1], "{\"k\":[1,true]}");
    EXPECT_EQ(written[0][2], "[1,1.1,-1e+1]");
    const std::string x17(17, 'x'), d17 = "1" + std::string(17, '7');
    EXPECT_EQ(written[0][9 * 6], "{\"" + x17 + "\":\"" + x17 + "\",\"b" + x17 + "\\n" + x17 + "\":[\"" + x17 + "\xC3\xA9" + x17 + "\"]}");
    EXPECT_EQ(written[0][9 * 6 + 2], "[" + d17 + "," + d17 + "." + d17 + ",-" + d17 + "e+" + d17 + "]");
}

} // namespace
