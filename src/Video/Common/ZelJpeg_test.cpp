// The JPEG decoder: every committed fixture (three samplings, with and without restart intervals,
// whole and partial blocks, a Motion-JPEG frame without tables) within a small distance of
// libturbojpeg's planes (its chroma thinned as ours is), and every refusal with its logged text:
// frame types, precision, component counts, sampling factors, header faults, markers in the
// entropy data, entropy faults, truncation at every length, and a size mismatch writing nothing.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "Os/ZelProcessor.h"
#include "Video/Common/ZelJpeg.h"
#include "Video/Common/ZelVideoDsp.h"
#include "Video/Common/ZelVideoCommon.h"
#include "common/ZelLogCapture.h"

namespace jpeg_test {
namespace {

std::vector<ZelUint8> Fixture(const std::string &name)
{
    std::ifstream in(std::string(ZEL_JPEG_FIXTURES) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return std::vector<ZelUint8>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// An I420 destination with margins: the luma pitch covers the width rounded up to 16.
struct I420 {
    I420(int w, int h) : w(w), h(h), yp((w + 15) / 16 * 16 + 16), cp(yp / 2)
    {
        y.assign(std::size_t(yp) * (h + 16), 0xAA);
        u.assign(std::size_t(cp) * (h / 2 + 8), 0xAA);
        v = u;
    }
    bool Decode(const std::vector<ZelUint8> &jpeg, int rw = -1, int rh = -1)
    {
        return ZelJpegToI420_(jpeg.data(), ZelUint32(jpeg.size()), y.data(), yp, u.data(), cp, v.data(), cp,
                              ZelUint32(rw < 0 ? w : rw), ZelUint32(rh < 0 ? h : rh));
    }
    int w, h, yp, cp;
    std::vector<ZelUint8> y, u, v;
};

class JpegTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(ZelVideoCommonInitialize()); }
    static void TearDownTestSuite() { ZelVideoCommonUninitialize(); }
};

// libturbojpeg's planes (its accurate integer transform: ours rounds differently, within 3), the chroma thinned to I420 by taking every other sample.
struct Theirs {
    std::vector<ZelUint8> y, u, v;
};
Theirs TurboPlanes(const std::vector<ZelUint8> &jpeg, int w, int h)
{
    Theirs t;
    tjhandle tj = tjInitDecompress();
    int jw = 0, jh = 0, sub = 0, space = 0;
    EXPECT_EQ(tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), &jw, &jh, &sub, &space), 0);
    const int cw = tjPlaneWidth(1, w, sub), ch = tjPlaneHeight(1, h, sub);
    std::vector<ZelUint8> y(std::size_t(w) * h), u(std::size_t(cw) * ch), v(u.size());
    unsigned char *planes[3] = {y.data(), u.data(), v.data()};
    int strides[3] = {w, cw, cw};
    EXPECT_EQ(tjDecompressToYUVPlanes(tj, jpeg.data(), jpeg.size(), planes, w, strides, h, TJFLAG_ACCURATEDCT), 0)
        << tjGetErrorStr2(tj);
    tjDestroy(tj);
    const int sx = cw >= w ? 2 : 1, sy = ch >= h ? 2 : 1;
    t.y = y;
    for (int r = 0; r < h / 2; ++r)
        for (int c = 0; c < w / 2; ++c) {
            t.u.push_back(u[std::size_t(r * sy) * cw + c * sx]);
            t.v.push_back(v[std::size_t(r * sy) * cw + c * sx]);
        }
    return t;
}

int MaxDiff(const std::vector<ZelUint8> &ours, int pitch, const std::vector<ZelUint8> &theirs, int w, int h)
{
    int worst = 0;
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) worst = std::max(worst, std::abs(int(ours[std::size_t(r) * pitch + c]) - theirs[std::size_t(r) * w + c]));
    return worst;
}

// The fixtures that decode: three samplings, with and without restart intervals, whole and partial
// blocks, a Motion-JPEG frame without tables.
const char *const kDecodableFixtures[] = {"baseline-1x1-64x48.jpg", "baseline-2x1-64x48.jpg", "baseline-2x2-64x48.jpg",
                                          "restart-1x1-64x48.jpg",  "restart-2x1-64x48.jpg",  "restart-2x2-64x48.jpg",
                                          "baseline-1x1-70x46.jpg", "baseline-2x1-70x46.jpg", "baseline-2x2-70x46.jpg",
                                          "restart-1x1-70x46.jpg",  "restart-2x1-70x46.jpg",  "restart-2x2-70x46.jpg",
                                          "mjpeg-2x1-64x48.jpg"};

TEST_F(JpegTest, EveryFixtureDecodesCloseToLibturbojpeg)
{
    for (const char *name : kDecodableFixtures) {
        const std::string n = name;
        const int w = n.find("70x46") != std::string::npos ? 70 : 64, h = w == 70 ? 46 : 48;
        const std::vector<ZelUint8> jpeg = Fixture(n);
        I420 ours(w, h);
        ASSERT_TRUE(ours.Decode(jpeg)) << n;
        const Theirs theirs = TurboPlanes(n.find("mjpeg") == 0 ? Fixture("baseline-2x1-64x48.jpg") : jpeg, w, h);
        EXPECT_LE(MaxDiff(ours.y, ours.yp, theirs.y, w, h), 3) << n;
        EXPECT_LE(MaxDiff(ours.u, ours.cp, theirs.u, w / 2, h / 2), 3) << n;
        EXPECT_LE(MaxDiff(ours.v, ours.cp, theirs.v, w / 2, h / 2), 3) << n;
        // Nothing is written outside the picture.
        EXPECT_EQ(ours.y[std::size_t(ours.yp) * h], 0xAA) << n;
        EXPECT_EQ(ours.y[std::size_t(w)], 0xAA) << n;
        EXPECT_EQ(ours.u[std::size_t(w / 2)], 0xAA) << n;
    }
}

// A picture of 8x8 (or wider) samples, all three components 1x1 unless hv says otherwise, with
// the segments given and then the entropy bytes.
std::vector<ZelUint8> Handmade(const std::vector<ZelUint8> &segments, const std::vector<ZelUint8> &entropy,
                               ZelUint8 lumaHv = 0x11, int width = 8, int height = 8)
{
    std::vector<ZelUint8> j = {0xFF, 0xD8, 0xFF, 0xDB, 0, 67, 0};
    j.insert(j.end(), 64, 1);
    j.insert(j.end(), segments.begin(), segments.end());
    const std::vector<ZelUint8> sof = {0xFF, 0xC0, 0, 17, 8, ZelUint8(height >> 8), ZelUint8(height), ZelUint8(width >> 8),
                                       ZelUint8(width), 3, 1, lumaHv, 0, 2, 0x11, 0, 3, 0x11, 0};
    j.insert(j.end(), sof.begin(), sof.end());
    const std::vector<ZelUint8> sos = {0xFF, 0xDA, 0, 12, 3, 1, 0x00, 2, 0x00, 3, 0x00, 0, 63, 0};
    j.insert(j.end(), sos.begin(), sos.end());
    j.insert(j.end(), entropy.begin(), entropy.end());
    return j;
}

// A DHT segment with one table: class/identifier byte, one code of length 1 for the symbol.
std::vector<ZelUint8> OneSymbolTable(ZelUint8 classAndId, ZelUint8 symbol)
{
    std::vector<ZelUint8> s = {0xFF, 0xC4, 0, 20, classAndId, 1};
    s.insert(s.end(), 15, 0);
    s.push_back(symbol);
    return s;
}

struct Refusal {
    const char *what;
    std::function<std::vector<ZelUint8>()> make;
    const char *text;
};

// The offset of the first marker m in a stream.
std::size_t MarkerAt(const std::vector<ZelUint8> &j, ZelUint8 m)
{
    for (std::size_t i = 0; i + 1 < j.size(); ++i)
        if (j[i] == 0xFF && j[i + 1] == m) return i;
    ADD_FAILURE() << "no marker " << int(m);
    return 0;
}

TEST_F(JpegTest, EveryRefusalEndsWithItsText)
{
    const auto base = [] { return Fixture("baseline-2x2-64x48.jpg"); };
    const auto edited = [base](ZelUint8 marker, std::size_t offset, ZelUint8 value) {
        return [=] {
            std::vector<ZelUint8> j = base();
            j[MarkerAt(j, marker) + offset] = value;
            return j;
        };
    };
    const std::vector<ZelUint8> dcZero = OneSymbolTable(0x00, 0), acZrl = OneSymbolTable(0x10, 0xF0);
    std::vector<ZelUint8> both = dcZero;
    both.insert(both.end(), acZrl.begin(), acZrl.end());
    const Refusal cases[] = {
        {"empty", [] { return std::vector<ZelUint8>{}; }, "Unexpected end of stream"},
        {"no marker at all", [] { return std::vector<ZelUint8>(10, 0x12); }, "Unexpected end of stream"},
        {"first marker not SOI", [] { return std::vector<ZelUint8>{0x00, 0xFF, 0xFF, 0xD9}; }, "Missing start of image marker"},
        {"progressive", [] { return Fixture("progressive-64x48.jpg"); }, "Unsupported frame type"},
        {"extended", edited(0xC0, 1, 0xC1), "Unsupported frame type"},
        {"grey", [] { return Fixture("grey-64x48.jpg"); }, "Unsupported number of frame components"},
        {"precision 12", edited(0xC0, 4, 12), "Unsupported component sample precision"},
        {"two components", edited(0xC0, 9, 2), "Unsupported number of frame components"},
        {"quantiser table 4", edited(0xC0, 12, 4), "Invalid header data"},
        {"luma factor 0", edited(0xC0, 11, 0x02), "Invalid header data"},
        {"luma factor 5", edited(0xC0, 11, 0x52), "Invalid header data"},
        {"two identical identifiers", edited(0xC0, 13, 1), "Invalid header data"},
        {"luma 4x1", edited(0xC0, 11, 0x41), "Unsupported luma sampling factors"},
        {"chroma 2x1", edited(0xC0, 14, 0x21), "Unsupported chroma sampling factors"},
        {"scan of two components", edited(0xDA, 4, 2), "Unsupported number of frame components"},
        {"scan names luma three times",
         [base] {
             std::vector<ZelUint8> j = base();
             const std::size_t s = MarkerAt(j, 0xDA);
             j[s + 7] = j[s + 5], j[s + 9] = j[s + 5];
             return j;
         },
         "Invalid header data"},
        {"DHT class/identifier 0x04", edited(0xC4, 4, 0x04), "Invalid header data"},
        {"DHT class/identifier 0x12", edited(0xC4, 4, 0x12), "Invalid header data"},
        {"DHT over-full code space", [] { return Handmade({0xFF, 0xC4, 0, 22, 0x00, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3}, {}); },
         "Invalid header data"},
        {"DC category 12", [] { return Handmade(OneSymbolTable(0x00, 12), {0x00, 0x00}); }, "Error decoding entropy data"},
        {"zero runs past the last coefficient", [both] { return Handmade(both, {0x00, 0x00, 0x00}); },
         "Error decoding entropy data"},
        {"AC selector 2 in the scan",
         [base] {
             std::vector<ZelUint8> j = base();
             j[MarkerAt(j, 0xDA) + 6] = 0x02;
             return j;
         },
         "Error decoding entropy data"},
        {"a marker inside the entropy data",
         [base] {
             std::vector<ZelUint8> j = base();
             const std::size_t s = MarkerAt(j, 0xDA) + 14;
             j[s + 10] = 0xFF, j[s + 11] = 0xD9;
             return j;
         },
         "Invalid marker in entropy data"},
        {"a line count inside the entropy data",
         [base] {
             std::vector<ZelUint8> j = base();
             const std::size_t s = MarkerAt(j, 0xDA) + 14;
             const std::vector<ZelUint8> dnl = {0xFF, 0xDC, 0, 4, 0, 48};
             std::copy(dnl.begin(), dnl.end(), j.begin() + std::ptrdiff_t(s + 10));
             return j;
         },
         "Terminated scan"},
        {"a non-restart marker at the interval",
         [] {
             std::vector<ZelUint8> j = Fixture("restart-2x2-64x48.jpg");
             j[MarkerAt(j, 0xD0) + 1] = 0xD9;
             return j;
         },
         "Invalid marker in entropy data"},
        {"no entropy data", [base] {
             std::vector<ZelUint8> j = base();
             j.resize(MarkerAt(j, 0xDA) + 14);
             return j;
         },
         "Unexpected end of stream"},
    };
    for (const Refusal &c : cases) {
        ZelLogCapture log("error@ZelVideoCommon");
        I420 out(64, 48);
        const std::vector<ZelUint8> j = c.make();
        if (std::string(c.what).find("over-full") != std::string::npos || std::string(c.what).find("DC category") != std::string::npos ||
            std::string(c.what).find("zero runs") != std::string::npos) {
            I420 small(8, 8);
            EXPECT_FALSE(small.Decode(j)) << c.what;
        } else {
            EXPECT_FALSE(out.Decode(j)) << c.what;
        }
        EXPECT_EQ(log.Count(std::string("Error decoding JPEG image: ") + c.text), 1u) << c.what;
        EXPECT_EQ(log.records.size(), 1u) << c.what;
    }
    EXPECT_STREQ(ZelJpegErrorText(12), "Invalid decoder object");
    EXPECT_STREQ(ZelJpegErrorText(13), "Unknown error");
    EXPECT_STREQ(ZelJpegErrorText(-1), "Unknown error");
}

TEST_F(JpegTest, TruncationAtEveryLengthFailsCleanly)
{
    const std::vector<ZelUint8> j = Fixture("restart-2x1-70x46.jpg");
    const std::size_t entropy = MarkerAt(j, 0xDA) + 14;
    for (std::size_t n = 0; n < j.size() - 2; ++n) {
        std::vector<ZelUint8> cut(j.begin(), j.begin() + std::ptrdiff_t(n));
        I420 out(70, 46);
        ZelLogCapture log("error@ZelVideoCommon");
        const bool ok = out.Decode(cut);
        // Past the last MCU the rest (EOI) is not read; before it, every cut fails.
        if (ok) {
            EXPECT_GT(n, entropy) << n;
        } else {
            EXPECT_EQ(log.records.size(), 1u) << n;
        }
    }
}

TEST_F(JpegTest, PaddingGarbageRestartNumbersAndTablesOfTheStream)
{
    const std::vector<ZelUint8> clean = Fixture("restart-2x2-64x48.jpg");
    I420 expected(64, 48);
    ASSERT_TRUE(expected.Decode(clean));
    // Garbage before the first marker, fill bytes before markers, RST numbers out of sequence.
    std::vector<ZelUint8> j = {0x00, 0x13, 0x37};
    j.insert(j.end(), clean.begin(), clean.end());
    j.insert(j.begin() + std::ptrdiff_t(MarkerAt(j, 0xDB)), {0xFF, 0xFF});
    for (std::size_t i = MarkerAt(j, 0xDA); i + 1 < j.size(); ++i)
        if (j[i] == 0xFF && j[i + 1] >= 0xD0 && j[i + 1] <= 0xD7) j[i + 1] = 0xD5;
    I420 out(64, 48);
    ASSERT_TRUE(out.Decode(j));
    EXPECT_EQ(out.y, expected.y);
    EXPECT_EQ(out.u, expected.u);

    // The Motion-JPEG frame decodes with the default tables to the picture it was cut from.
    I420 mjpeg(64, 48), whole(64, 48);
    ASSERT_TRUE(mjpeg.Decode(Fixture("mjpeg-2x1-64x48.jpg")));
    ASSERT_TRUE(whole.Decode(Fixture("baseline-2x1-64x48.jpg")));
    EXPECT_EQ(mjpeg.y, whole.y);
    EXPECT_EQ(mjpeg.v, whole.v);
}

TEST_F(JpegTest, ASizeMismatchWritesNothing)
{
    const std::vector<ZelUint8> j = Fixture("baseline-2x2-64x48.jpg");
    ZelLogCapture log("error@ZelVideoCommon");
    I420 out(64, 48);
    EXPECT_FALSE(out.Decode(j, 64, 32));
    EXPECT_FALSE(out.Decode(j, 62, 48));
    EXPECT_EQ(out.y, std::vector<ZelUint8>(out.y.size(), 0xAA));
    EXPECT_EQ(out.u, std::vector<ZelUint8>(out.u.size(), 0xAA));
    EXPECT_EQ(log.records.size(), 2u);
    EXPECT_EQ(log.Count("Error decoding JPEG image: Ok"), 0u);
    // A luma pitch that the blocks do not fit in is refused likewise.
    std::vector<ZelUint8> y(64 * 48), u(32 * 24), v(32 * 24);
    EXPECT_FALSE(ZelJpegToI420_(j.data(), ZelUint32(j.size()), y.data(), 60, u.data(), 32, v.data(), 32, 64, 48));
}

// Every fixture under 400 changes each (a byte replaced, a bit flipped, the stream cut), decoded
// into planes with margins: the success flags and all planes, hashed together, are the stored
// ones, with every block kernel this processor runs (changed streams give blocks far outside what
// 8-bit pictures give, and a picture decodes the same whatever the processor).
TEST_F(JpegTest, DecodingOfChangedStreamsMatchesTheStoredResults)
{
    const ZelProcessorInfo *cpu = ZelProcessorGetInfo();
    const std::pair<const char *, ZelJpegDequantIdct8x8Fn> kernels[] = {
        {"portable", ZelJpegDequantIdct8x8_C},
        {"SSE4.1", cpu->hasSse41 ? ZelJpegDequantIdct8x8_Sse41 : nullptr},
        {"AVX2", cpu->hasAvx2 ? ZelJpegDequantIdct8x8_Avx2 : nullptr},
    };
    const ZelJpegDequantIdct8x8Fn dispatched = ZelJpegDequantIdct8x8;
    for (const auto &kernel : kernels) {
        if (!kernel.second) {
            std::printf("skipped the %s kernel: this processor lacks its instructions\n", kernel.first);
            continue;
        }
        ZelJpegDequantIdct8x8 = kernel.second;
        std::mt19937 rng(160);
        ZelUint64 all = 0;
        for (const char *name : kDecodableFixtures) {
            const std::string n = name;
            const int w = n.find("70x46") != std::string::npos ? 70 : 64, h = w == 70 ? 46 : 48;
            const std::vector<ZelUint8> jpeg = Fixture(n);
            for (int m = 0; m < 400; ++m) {
                std::vector<ZelUint8> changed = jpeg;
                const std::size_t at = rng() % changed.size();
                if (m % 3 == 0) changed[at] = ZelUint8(rng());
                else if (m % 3 == 1) changed[at] ^= ZelUint8(1u << (rng() % 8));
                else changed.resize(at);
                I420 out(w, h);
                ZelUint64 x = 1469598103934665603ull;
                const auto mix = [&x](ZelUint8 b) { x = (x ^ b) * 1099511628211ull; };
                mix(out.Decode(changed));
                for (const auto *plane : {&out.y, &out.u, &out.v})
                    for (ZelUint8 b : *plane) mix(b);
                all = all * 31 + x;
            }
        }
        EXPECT_EQ(all, 0x1d9ffd3efc042b5eull) << kernel.first;
    }
    ZelJpegDequantIdct8x8 = dispatched;
}

TEST_F(JpegTest, HuffmanTablesAndBits)
{
    // Counts of codes of length 1..16 and a 16-bit DQT: through their readers.
    ZelJpegHuffmanTable t;
    const ZelUint8 counts[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1};
    const ZelUint8 values[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    ASSERT_TRUE(ZelJpegBuildHuffmanTable_(&t, counts, values));
    EXPECT_EQ(t.maxCode[1], -1);
    EXPECT_EQ(t.minCode[2], 0);
    EXPECT_EQ(t.maxCode[2], 0);
    EXPECT_EQ(t.minCode[3], 2);
    EXPECT_EQ(t.maxCode[3], 6);
    EXPECT_EQ(t.minCode[9], 510);
    const ZelUint8 full[16] = {2};
    EXPECT_TRUE(ZelJpegBuildHuffmanTable_(&t, full, values)) << "two codes of one bit fill the space";
    const ZelUint8 over[16] = {2, 1};
    EXPECT_FALSE(ZelJpegBuildHuffmanTable_(&t, over, values));

    // Decoding: "00" is symbol 0 of the luminance DC table; stuffed 0xFF 0x00 reads as 0xFF.
    ZelJpegDecoder d{};
    ASSERT_TRUE(ZelJpegBuildHuffmanTable_(&d.huffman[0], counts, values));
    const ZelUint8 bits[] = {0x3F, 0xFF, 0x00};
    d.data = bits, d.size = 3;
    EXPECT_EQ(ZelJpegDecodeHuffman_(&d, &d.huffman[0]), 0);
    for (int i = 0; i < 14; ++i) EXPECT_EQ(ZelJpegReadBit_(&d), 1u) << i;
    EXPECT_EQ(d.error, 0);
    EXPECT_EQ(ZelJpegReadBit_(&d), 0u);
    EXPECT_EQ(d.error, ZEL_JPEG_END_OF_STREAM);

    const std::vector<ZelUint8> dqt = {0x00, 0x83, 0x13};
    std::vector<ZelUint8> seg = dqt;
    for (int k = 0; k < 64; ++k) seg.push_back(ZelUint8(k >> 8)), seg.push_back(ZelUint8(k + 256));
    ZelJpegDecoder q{};
    q.data = seg.data(), q.size = ZelUint32(seg.size());
    ZelJpegReadSegment_(&q, 0xDB);
    EXPECT_EQ(q.error, 0);
    EXPECT_EQ(q.quant[3][0], 0);
    EXPECT_EQ(q.quant[3][1], 1) << "zig-zag position 1 is natural 1";
    EXPECT_EQ(q.quant[3][8], 2) << "zig-zag position 2 is natural 8";
    EXPECT_EQ(q.position, seg.size());
}

// A block whose AC coefficients are all zero is written as one value without the transform: for
// every dequantised DC value, that value is what every block kernel writes for the block.
TEST_F(JpegTest, ABlockOfItsDcAloneIsWhatEveryKernelGives)
{
    const ZelProcessorInfo *cpu = ZelProcessorGetInfo();
    const std::pair<const char *, ZelJpegDequantIdct8x8Fn> kernels[] = {
        {"portable", ZelJpegDequantIdct8x8_C},
        {"SSE4.1", cpu->hasSse41 ? ZelJpegDequantIdct8x8_Sse41 : nullptr},
        {"AVX2", cpu->hasAvx2 ? ZelJpegDequantIdct8x8_Avx2 : nullptr},
    };
    for (const auto &kernel : kernels) {
        if (!kernel.second) continue;
        ZelUint16 quant[64];
        std::fill(std::begin(quant), std::end(quant), ZelUint16(1));
        ZelInt16 coefficients[64] = {};
        ZelUint8 out[64];
        int wrong = 0;
        for (int dc = -32768; dc <= 32767; ++dc) {
            coefficients[0] = ZelInt16(dc);
            kernel.second(out, coefficients, quant);
            const ZelUint8 expected = ZelJpegDcOnlySample_(ZelInt16(dc));
            if (std::count(std::begin(out), std::end(out), expected) != 64 && ++wrong <= 3)
                ADD_FAILURE() << kernel.first << " DC " << dc << ": " << int(out[0]) << " against " << int(expected);
        }
        EXPECT_EQ(wrong, 0) << kernel.first;
    }
}

// The ten-bit table of AC codes with their coefficients: every entry is what the symbol reader
// and the bit reader give from the same bits (code, run, coefficient, bits taken), for the example
// tables and for one with codes of every length.
TEST_F(JpegTest, AcCodesWithTheirCoefficientsReadAsSymbolAndBits)
{
    const ZelUint8 luma[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
    const ZelUint8 chroma[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
    const ZelUint8 everyLength[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    // Symbols: runs 0 .. 15 with sizes 1 .. 10, cycled (the example tables' values are a subset).
    std::vector<ZelUint8> values;
    for (int i = 0; i < 256; ++i) values.push_back(ZelUint8((i % 16) << 4 | (1 + (i * 7) % 10)));
    for (const ZelUint8 *counts : {luma, chroma, everyLength}) {
        ZelJpegHuffmanTable t;
        ASSERT_TRUE(ZelJpegBuildHuffmanTable_(&t, counts, values.data()));
        int entries = 0;
        for (ZelUint32 v = 0; v < 1024; ++v) {
            const ZelInt32 f = t.fastAc[v];
            if (f == 0) continue;
            ++entries;
            // The ten bits then zeros (no 0xFF byte can form).
            const ZelUint8 bits[4] = {ZelUint8(v >> 2), ZelUint8((v & 3) << 6), 0, 0};
            ZelJpegDecoder d{};
            d.data = bits, d.size = 4;
            const ZelInt32 rs = ZelJpegDecodeHuffman_(&d, &t);
            const ZelUint32 size = ZelUint32(rs) & 15u;
            ZelInt32 b = 0;
            for (ZelUint32 i = 0; i < size; ++i) b = b << 1 | ZelInt32(ZelJpegReadBit_(&d));
            const ZelInt32 value = size != 0 && b < (1 << (size - 1)) ? b - (1 << size) + 1 : b;
            const ZelUint32 taken = 8 * d.position - d.bitsLeft;
            ASSERT_EQ(d.error, 0) << v;
            EXPECT_EQ(f >> 8, value) << v;
            EXPECT_EQ((f >> 4) & 15, rs >> 4) << v;
            EXPECT_EQ(ZelUint32(f & 15), taken) << v;
        }
        EXPECT_GT(entries, 0);
    }
}

} // namespace
} // namespace jpeg_test
