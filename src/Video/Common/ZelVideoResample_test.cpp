// Plane resampling and filtering kernels: the worked examples (Gaussian corner weights, the
// unfiltered small Gaussian, the 4:1 impulse, the identity scaler, the 5x5 smoothing impulse),
// flat planes staying flat, the scalers' source positions and edge reads, the decimations, and
// every vector kernel equal to its portable kernel (or to the formula, where only the vector
// kernel exists) on random planes at many sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

#include "Os/ZelMemory.h"
#include "Os/ZelProcessor.h"
#include "Video/Common/ZelVideoCommon.h"
#include "Video/Common/ZelVideoResample.h"
#include "Video/Common/ZelVideoScaler.h"

namespace video_resample_test {
namespace {

// The module started for one test (its processor record chooses the vector forms), stopped after.
struct VideoCommonUp {
    VideoCommonUp() : ok(ZelVideoCommonInitialize()) {}
    ~VideoCommonUp()
    {
        if (ok) ZelVideoCommonUninitialize();
    }
    VideoCommonUp(const VideoCommonUp &) = delete;
    VideoCommonUp &operator=(const VideoCommonUp &) = delete;
    bool ok;
};

// A plane with two rows of margin above and below (readable when a kernel is told it may).
struct Plane {
    Plane(int w, int h, int pitch = 0) : width(w), height(h), pitch(pitch ? pitch : w + 7), bytes((h + 4) * this->pitch) {}
    int width, height, pitch;
    std::vector<ZelUint8> bytes;
    ZelUint8 *Data() { return bytes.data() + 2 * pitch; }
    const ZelUint8 *Data() const { return bytes.data() + 2 * pitch; }
    ZelUint8 &At(int x, int y) { return Data()[y * pitch + x]; }
    ZelUint8 At(int x, int y) const { return Data()[y * pitch + x]; }
    void Random(std::mt19937 &rng)
    {
        for (auto &b : bytes) b = ZelUint8(rng());
    }
    // The picture's samples, margins left out.
    std::vector<ZelUint8> Samples() const
    {
        std::vector<ZelUint8> out;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) out.push_back(At(x, y));
        return out;
    }
};

TEST(VideoResample, GaussianDownscaleFoldsTheEdgeWeightsAndLeavesSmallPicturesUnfiltered)
{
    std::mt19937 rng(1);
    Plane src(8, 8);
    src.Random(rng);
    Plane dst(4, 4);
    ZelDownscaleGaussian2to1(src.Data(), src.pitch, dst.Data(), dst.pitch, 4, 4, false, false);
    const int expected = (121 * src.At(0, 0) + 44 * src.At(1, 0) + 11 * src.At(2, 0) + 44 * src.At(0, 1) +
                          16 * src.At(1, 1) + 4 * src.At(2, 1) + 11 * src.At(0, 2) + 4 * src.At(1, 2) + src.At(2, 2) + 128) >>
                         8;
    EXPECT_EQ(dst.At(0, 0), expected);

    Plane small(3, 5);
    ZelDownscaleGaussian2to1(src.Data(), src.pitch, small.Data(), small.pitch, 3, 4, false, false);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(small.At(x, y), src.At(2 * x, 2 * y));
}

TEST(VideoResample, FourToOneBoxAndDecimationExamples)
{
    Plane src(8, 8);
    std::fill(src.bytes.begin(), src.bytes.end(), 0);
    src.At(1, 1) = 255;
    Plane dst(2, 2);
    ZelDownscale4to1(src.Data(), src.pitch, dst.Data(), dst.pitch, 1, 1);
    EXPECT_EQ(dst.At(0, 0), (9 * 255 + 32) >> 6);
    ZelDownscale4to1_Sse_(src.Data(), src.pitch, dst.Data(), dst.pitch, 1, 1);
    EXPECT_EQ(dst.At(0, 0), 36);

    Plane block(8, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) block.At(x, y) = ZelUint8(y * 8 + x);
    Plane rows(8, 4), quarter(4, 4);
    ZelDecimateRows8x8(rows.Data(), rows.pitch, block.Data(), block.pitch);
    ZelDecimate8x8(quarter.Data(), quarter.pitch, block.Data(), block.pitch);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 8; ++x) EXPECT_EQ(rows.At(x, y), 16 * y + x);
        for (int x = 0; x < 4; ++x) EXPECT_EQ(quarter.At(x, y), 16 * y + 2 * x);
    }
}

const ZelInt8 kIdentity[8] = {0, 0, 0, 0, 64, 0, 0, 0};

TEST(VideoResample, ScalersTakeTheCeilingPositionAndReadEdgesOutsideTheSource)
{
    std::mt19937 rng(2);
    Plane src(70, 20);
    src.Random(rng);
    // Same size with the identity entry: a copy, in every form.
    for (auto scale : {ZelScaleHorizontal8Tap, ZelScaleHorizontal8Tap_Sse_}) {
        Plane dst(70, 20);
        scale(src.Data(), src.pitch, 70, 20, dst.Data(), dst.pitch, 70, kIdentity, 1, 32, 6);
        EXPECT_EQ(dst.Samples(), src.Samples());
    }
    for (auto scale : {ZelScaleVertical8Tap, ZelScaleVertical8Tap_Sse_}) {
        Plane dst(70, 20);
        scale(src.Data(), src.pitch, 70, 20, dst.Data(), dst.pitch, 20, kIdentity, 1, 32, 6);
        EXPECT_EQ(dst.Samples(), src.Samples());
    }
    // Three to two: p(k) = ceil(3k / 2) = 0, 2, 3, 5 ...
    Plane row(9, 1);
    for (int x = 0; x < 9; ++x) row.At(x, 0) = ZelUint8(10 * x);
    Plane out(6, 1);
    ZelScaleHorizontal8Tap(row.Data(), row.pitch, 9, 1, out.Data(), out.pitch, 6, kIdentity, 1, 32, 6);
    EXPECT_EQ(out.Samples(), (std::vector<ZelUint8>{0, 20, 30, 50, 60, 80}));
    // The first and last taps read the edge samples: a one-sided kernel at both ends.
    const ZelInt8 firstTap[8] = {64, 0, 0, 0, 0, 0, 0, 0}, lastTap[8] = {0, 0, 0, 0, 0, 0, 0, 64};
    ZelScaleHorizontal8Tap(row.Data(), row.pitch, 9, 1, out.Data(), out.pitch, 6, firstTap, 1, 32, 6);
    EXPECT_EQ(out.Samples(), (std::vector<ZelUint8>{0, 0, 0, 10, 20, 40}));
    ZelScaleHorizontal8Tap(row.Data(), row.pitch, 9, 1, out.Data(), out.pitch, 6, lastTap, 1, 32, 6);
    EXPECT_EQ(out.Samples(), (std::vector<ZelUint8>{30, 50, 60, 80, 80, 80}));
    // Four taps: taps at p - 2 .. p + 1; a second entry alternates with the first.
    const ZelInt8 two[8] = {0, 0, 64, 0, 0, 0, 0, 64};
    ZelScaleHorizontal4Tap(row.Data(), row.pitch, 9, 1, out.Data(), out.pitch, 6, two, 2, 32, 6);
    EXPECT_EQ(out.Samples(), (std::vector<ZelUint8>{0, 30, 30, 60, 60, 80}));
    // The sum is clamped.
    const ZelInt8 loud[8] = {0, 0, 0, 127, 127, 0, 0, 0}, negative[8] = {0, 0, 0, 0, -64, 0, 0, 0};
    ZelScaleHorizontal8Tap(row.Data(), row.pitch, 9, 1, out.Data(), out.pitch, 6, loud, 1, 32, 6);
    EXPECT_EQ(out.At(5, 0), 255);
    EXPECT_EQ(out.At(4, 0), (127 * (50 + 60) + 32) >> 6);
    ZelScaleHorizontal8Tap(row.Data(), row.pitch, 9, 1, out.Data(), out.pitch, 6, negative, 1, 32, 6);
    EXPECT_EQ(out.At(5, 0), 0);
}

// Random tables whose entries sum to 64, with negative lobes: what the picture scaler builds.
std::vector<ZelInt8> RandomTable(std::mt19937 &rng, int taps, int count)
{
    std::vector<ZelInt8> t;
    for (int e = 0; e < count; ++e) {
        int rest = 64;
        std::vector<int> c(taps);
        for (int i = 0; i < taps; ++i) {
            if (i == taps / 2) continue;
            c[i] = int(rng() % 25) - 10;
            rest -= c[i];
        }
        c[taps / 2] = rest;
        for (int v : c) t.push_back(ZelInt8(v));
    }
    return t;
}

TEST(VideoResample, VectorKernelsEqualThePortableOnes)
{
    // The processor record says which forms run here (it is empty before the module starts).
    const VideoCommonUp up;
    ASSERT_TRUE(up.ok);
    std::mt19937 rng(3);
    for (int round = 0; round < 120; ++round) {
        const int ow = 1 + int(rng() % 90), oh = 1 + int(rng() % 12);
        const bool above = rng() % 2, below = rng() % 2;
        Plane src(2 * ow, 2 * oh + 2);
        src.Random(rng);
        Plane a(ow, oh), b(ow, oh);
        ZelDownscaleGaussian2to1(src.Data(), src.pitch, a.Data(), a.pitch, ow, oh, above, below);
        ZelDownscaleGaussian2to1_Sse_(src.Data(), src.pitch, b.Data(), b.pitch, ow, oh, above, below);
        ASSERT_EQ(a.Samples(), b.Samples()) << "Gaussian " << ow << "x" << oh;

        Plane src4(4 * ow, 4 * oh);
        src4.Random(rng);
        ZelDownscale4to1(src4.Data(), src4.pitch, a.Data(), a.pitch, ow, oh);
        ZelDownscale4to1_Sse_(src4.Data(), src4.pitch, b.Data(), b.pitch, ow, oh);
        ASSERT_EQ(a.Samples(), b.Samples()) << "4:1 " << ow << "x" << oh;
        if (ZelProcessorGetInfo()->hasAvx2) {
            // The same samples, and nothing written beside them (the margins keep their marks).
            Plane c(ow, oh);
            std::fill(c.bytes.begin(), c.bytes.end(), ZelUint8(0xA5));
            ZelDownscale4to1_Avx2_(src4.Data(), src4.pitch, c.Data(), c.pitch, ow, oh);
            ASSERT_EQ(a.Samples(), c.Samples()) << "4:1 AVX2 " << ow << "x" << oh;
            for (std::size_t i = 0; i < c.bytes.size(); ++i) {
                const int row = int(i) / c.pitch - 2, column = int(i) % c.pitch;
                if (row < 0 || row >= oh || column >= ow) ASSERT_EQ(c.bytes[i], 0xA5) << row << "," << column;
            }
        }

        ZelDownscaleBox2to1_Sse_(src.Data(), src.pitch, b.Data(), b.pitch, ow, oh);
        for (int y = 0; y < oh; ++y)
            for (int x = 0; x < ow; ++x)
                ASSERT_EQ(b.At(x, y), (src.At(2 * x, 2 * y) + src.At(2 * x + 1, 2 * y) + src.At(2 * x, 2 * y + 1) +
                                       src.At(2 * x + 1, 2 * y + 1) + 2) >>
                                          2);

        const int inW = 1 + int(rng() % 600), outW = 1 + int(rng() % 600), inH = 1 + int(rng() % 30),
                  outH = 1 + int(rng() % 30);
        const int count = 1 + int(rng() % 8);
        const std::vector<ZelInt8> t8 = RandomTable(rng, 8, count), t4 = RandomTable(rng, 4, count);
        Plane in(inW, inH);
        in.Random(rng);
        Plane ha(outW, inH), hb(outW, inH);
        ZelScaleHorizontal8Tap(in.Data(), in.pitch, inW, inH, ha.Data(), ha.pitch, outW, t8.data(), count, 32, 6);
        ZelScaleHorizontal8Tap_Sse_(in.Data(), in.pitch, inW, inH, hb.Data(), hb.pitch, outW, t8.data(), count, 32, 6);
        ASSERT_EQ(ha.Samples(), hb.Samples()) << "horizontal " << inW << " to " << outW;
        if (ZelProcessorGetInfo()->hasAvx2) {
            ZelScaleHorizontal8Tap_Avx2(in.Data(), in.pitch, inW, inH, hb.Data(), hb.pitch, outW, t8.data(), count, 32, 6);
            ASSERT_EQ(ha.Samples(), hb.Samples()) << "AVX2 horizontal " << inW << " to " << outW;
        }
        Plane va(inW, outH), vb(inW, outH);
        ZelScaleVertical8Tap(in.Data(), in.pitch, inW, inH, va.Data(), va.pitch, outH, t8.data(), count, 32, 6);
        ZelScaleVertical8Tap_Sse_(in.Data(), in.pitch, inW, inH, vb.Data(), vb.pitch, outH, t8.data(), count, 32, 6);
        ASSERT_EQ(va.Samples(), vb.Samples()) << "vertical 8 " << inH << " to " << outH;
        if (ZelProcessorGetInfo()->hasAvx2) {
            ZelScaleVertical8Tap_Avx2(in.Data(), in.pitch, inW, inH, vb.Data(), vb.pitch, outH, t8.data(), count, 32, 6);
            ASSERT_EQ(va.Samples(), vb.Samples()) << "AVX2 vertical 8 " << inH << " to " << outH;
        }
        ZelScaleVertical4Tap(in.Data(), in.pitch, inW, inH, va.Data(), va.pitch, outH, t4.data(), count, 32, 6);
        ZelScaleVertical4Tap_Sse_(in.Data(), in.pitch, inW, inH, vb.Data(), vb.pitch, outH, t4.data(), count, 32, 6);
        ASSERT_EQ(va.Samples(), vb.Samples()) << "vertical 4 " << inH << " to " << outH;
    }
}

// The 8-tap vector forms (the AVX2 ones where this processor has it) against the portable
// kernels: the picture scaler's own tables for common ratios (fast groups, edges, ratios whose
// outputs spread too far for one window, halvings), tables at and beyond the 16-bit limit, and pictures of
// noise, of the extremes and of alternating extremes, which drive the sums to their bounds.
TEST(VideoResample, EightTapVectorFormsEqualThePortableOnesOnScalerTablesAndExtremes)
{
    using Scale = void (*)(const ZelUint8 *, ZelInt32, ZelUint32, ZelUint32, ZelUint8 *, ZelInt32, ZelUint32, const ZelInt8 *,
                           ZelUint32, ZelInt32, ZelUint32);
    const VideoCommonUp up;
    ASSERT_TRUE(up.ok);
    struct Form {
        const char *name;
        Scale horizontal, vertical;
    };
    std::vector<Form> forms = {{"baseline", ZelScaleHorizontal8Tap_Sse_, ZelScaleVertical8Tap_Sse_}};
    if (ZelProcessorGetInfo()->hasAvx2) forms.push_back({"AVX2", ZelScaleHorizontal8Tap_Avx2, ZelScaleVertical8Tap_Avx2});

    struct Ratio {
        ZelUint32 in, out;
    };
    // Halvings of widths around the vector steps' lengths go through the one-entry halving pass;
    // 960 to 640, 1088 to 1024 and 1280 (1600) to 960 (1200) repeat every one, two and three
    // pairs of output groups (runs held whole in registers), 1600 to 1200 over two plan runs.
    const Ratio ratios[] = {{1280, 960}, {1280, 640}, {720, 540}, {640, 1280}, {1280, 426}, {333, 97},   {100, 300},
                            {96, 64},    {128, 64},   {130, 65},  {194, 97},   {262, 131},  {1920, 960}, {960, 640},
                            {1088, 1024}, {1600, 1200}};
    // At the limit (positives 128, negatives -64), and beyond it on both sides.
    const std::vector<std::vector<ZelInt8>> extremeTables = {
        {0, 0, -32, 96, 32, -32, 0, 0}, {-64, 0, 0, 127, 1, 0, 0, 0}, {0, 0, 0, 127, 127, -95, -95, 0}, {-128, 0, 0, 127, 65, 0, 0, 0}};

    std::mt19937 rng(160);
    const auto fill = [&rng](Plane &p, int kind) {
        for (int y = 0; y < p.height + 4; ++y)
            for (int x = 0; x < p.pitch; ++x) {
                ZelUint8 &b = p.bytes[std::size_t(y) * std::size_t(p.pitch) + std::size_t(x)];
                b = kind == 0 ? ZelUint8(rng()) : kind == 1 ? 255 : kind == 2 ? ZelUint8((x + y) % 2 ? 255 : 0) : ZelUint8(x % 3 ? 0 : 255);
            }
    };
    for (const Ratio &r : ratios) {
        ZelVideoScalerFilter f;
        ASSERT_NE(ZelVideoScalerFilterConstruct_(r.in, &f, r.out, 4, ZelAllocatorGetDefault()), nullptr);
        std::vector<std::pair<std::vector<ZelInt8>, ZelUint32>> tables = {
            {std::vector<ZelInt8>(f.table, f.table + 8 * f.phaseCount), f.phaseCount}};
        ZelAllocatorDeallocate(f.allocator, f.table, 8 * f.phaseCount);
        for (const auto &t : extremeTables) tables.push_back({t, 1});
        for (const auto &[table, count] : tables)
            for (int kind = 0; kind < 4; ++kind) {
                const ZelUint32 rows = 6;
                Plane in(int(r.in), int(rows)), tall(16 + int(kind) * 9, int(r.in));
                fill(in, kind);
                fill(tall, kind);
                Plane expected(int(r.out), int(rows)), expectedV(tall.width, int(r.out));
                ZelScaleHorizontal8Tap(in.Data(), in.pitch, r.in, rows, expected.Data(), expected.pitch, r.out, table.data(), count, 32, 6);
                ZelScaleVertical8Tap(tall.Data(), tall.pitch, ZelUint32(tall.width), r.in, expectedV.Data(), expectedV.pitch, r.out,
                                     table.data(), count, 32, 6);
                for (const Form &form : forms) {
                    Plane got(int(r.out), int(rows)), gotV(tall.width, int(r.out));
                    form.horizontal(in.Data(), in.pitch, r.in, rows, got.Data(), got.pitch, r.out, table.data(), count, 32, 6);
                    ASSERT_EQ(got.Samples(), expected.Samples())
                        << form.name << " horizontal " << r.in << " to " << r.out << " table " << int(table[3]) << " picture " << kind;
                    // The vertical forms promise the portable results inside the 16-bit limit.
                    if (table[3] == 127 && table[4] == 127) continue;
                    if (table[0] == -128) continue;
                    form.vertical(tall.Data(), tall.pitch, ZelUint32(tall.width), r.in, gotV.Data(), gotV.pitch, r.out, table.data(),
                                  count, 32, 6);
                    ASSERT_EQ(gotV.Samples(), expectedV.Samples())
                        << form.name << " vertical " << r.in << " to " << r.out << " table " << int(table[3]) << " picture " << kind;
                }
            }
    }
}

// The AVX2 passes against the portable ones where their paths part: horizontal ratios up to the
// eight-outputs-in-twelve-samples limit and past it, rows left over from the four-row bands,
// widths at the padded edges' limits and across the 16-output chunks, halvings whose last step
// overlaps; vertical pairs of outputs 0 and 2 rows apart among single ones, and threes within four
// rows (1 and 2, 1 and 3, 2 and 3 rows after the first) in every order a reduction by less than
// 2:1 makes them, each of its own entry; entry counts that are
// not the ratio's (chunks an entry count apart must not share shuffles then); roundings that take the
// rounding multiply and ones that do not. Nothing is written outside the output.
TEST(VideoResample, AvxPassesEqualThePortableOnesAcrossSizesRowsAndRoundings)
{
    const VideoCommonUp up;
    ASSERT_TRUE(up.ok);
    if (!ZelProcessorGetInfo()->hasAvx2) GTEST_SKIP() << "no AVX2 here";
    struct Ratio {
        ZelUint32 in, out;
    };
    const Ratio ratios[] = {{64, 48},   {65, 49},   {96, 72},    {97, 80},    {100, 64},  {112, 64},  {128, 75},
                            {200, 117}, {150, 300}, {64, 640},   {513, 385},  {1030, 1000}, {1040, 528}, {128, 64},
                            {130, 65},  {256, 128}, {258, 129},  {394, 197},  {1280, 640}, {640, 480}, {70, 69},
                            {90, 60},   {91, 61},   {70, 50},    {150, 100},  {99, 74}};
    struct Rounding {
        ZelInt32 rounding;
        ZelUint32 shift;
    };
    const Rounding roundings[] = {{32, 6}, {0, 6}, {64, 7}, {1, 1}, {16, 6}};
    std::mt19937 rng(1600);
    const auto fill = [&rng](Plane &p, int kind) {
        for (std::size_t i = 0; i < p.bytes.size(); ++i)
            p.bytes[i] = kind == 0 ? ZelUint8(rng()) : kind == 1 ? 255 : ZelUint8(i % 2 ? 255 : 0);
    };
    // Every byte outside the w x h output area still holds the sentinel.
    const auto untouchedOutside = [](const Plane &p) {
        for (int y = -2; y < p.height + 2; ++y)
            for (int x = 0; x < p.pitch; ++x)
                if ((y < 0 || y >= p.height || x >= p.width) && p.bytes[std::size_t((y + 2) * p.pitch + x)] != 0xA5) return false;
        return true;
    };
    for (const Ratio &r : ratios) {
        ZelVideoScalerFilter f;
        ASSERT_NE(ZelVideoScalerFilterConstruct_(r.in, &f, r.out, 4, ZelAllocatorGetDefault()), nullptr);
        const std::vector<ZelInt8> scalerTable(f.table, f.table + 8 * f.phaseCount);
        const ZelUint32 phases = f.phaseCount;
        ZelAllocatorDeallocate(f.allocator, f.table, 8 * f.phaseCount);
        // The scaler's table; its entries with one more or one fewer counted (a count the
        // positions do not repeat with); a fitting table of five entries.
        std::vector<std::pair<std::vector<ZelInt8>, ZelUint32>> tables = {{scalerTable, phases}};
        if (phases > 1) tables.push_back({scalerTable, phases - 1});
        std::vector<ZelInt8> five;
        for (int e = 0; e < 5; ++e)
            for (ZelInt8 c : {ZelInt8(-3), ZelInt8(5), ZelInt8(-9), ZelInt8(40 + e), ZelInt8(30 - e), ZelInt8(-8), ZelInt8(6), ZelInt8(3)})
                five.push_back(c);
        tables.push_back({five, 5});
        for (const auto &[table, count] : tables)
            for (const Rounding &q : roundings)
                for (ZelUint32 rows : {1u, 3u, 4u, 6u, 9u}) {
                    const int kind = int(rng() % 3);
                    Plane in(int(r.in), int(rows));
                    fill(in, kind);
                    Plane expected(int(r.out), int(rows)), got(int(r.out), int(rows));
                    std::fill(got.bytes.begin(), got.bytes.end(), 0xA5);
                    ZelScaleHorizontal8Tap(in.Data(), in.pitch, r.in, rows, expected.Data(), expected.pitch, r.out, table.data(), count,
                                           q.rounding, q.shift);
                    ZelScaleHorizontal8Tap_Avx2(in.Data(), in.pitch, r.in, rows, got.Data(), got.pitch, r.out, table.data(), count,
                                                q.rounding, q.shift);
                    ASSERT_EQ(got.Samples(), expected.Samples()) << "horizontal " << r.in << " to " << r.out << " entries " << count
                                                                 << " rounding " << q.rounding << " rows " << rows;
                    ASSERT_TRUE(untouchedOutside(got)) << "horizontal " << r.in << " to " << r.out;
                }
        // Vertical: the same ratios as rows (the longest ones cut), a few widths, the tables above
        // and one at the 16-bit limit.
        if (r.in > 600) continue;
        tables.push_back({{0, 0, -32, 96, 32, -32, 0, 0}, 1});
        for (const auto &[table, count] : tables)
            for (const Rounding &q : roundings)
                for (int width : {32, 33, 47, 64, 95}) {
                    const int kind = int(rng() % 3);
                    Plane in(width, int(r.in));
                    fill(in, kind);
                    Plane expected(width, int(r.out)), got(width, int(r.out));
                    std::fill(got.bytes.begin(), got.bytes.end(), 0xA5);
                    ZelScaleVertical8Tap(in.Data(), in.pitch, ZelUint32(width), r.in, expected.Data(), expected.pitch, r.out,
                                         table.data(), count, q.rounding, q.shift);
                    ZelScaleVertical8Tap_Avx2(in.Data(), in.pitch, ZelUint32(width), r.in, got.Data(), got.pitch, r.out, table.data(),
                                              count, q.rounding, q.shift);
                    ASSERT_EQ(got.Samples(), expected.Samples()) << "vertical " << r.in << " to " << r.out << " entries " << count
                                                                 << " width " << width << " rounding " << q.rounding;
                    ASSERT_TRUE(untouchedOutside(got)) << "vertical " << r.in << " to " << r.out;
                }
    }
}

// Every row width of the one-entry halving pass (64 outputs up, odd and even, the widths where
// the 32-output steps end exactly and every tail after them), with the scaler's halving table and
// tables at the 16-bit limit, on random samples and on extremes (all 0, all 255, alternating 0
// and 255, a single 255 at each edge): the SSSE3 and AVX2 rows give the portable row's outputs
// and write nothing outside them, in a pitch that is not the width.
TEST(VideoResample, EveryHalvingRowWidthEqualsItsPortableKernel)
{
    using Scale = void (*)(const ZelUint8 *, ZelInt32, ZelUint32, ZelUint32, ZelUint8 *, ZelInt32, ZelUint32, const ZelInt8 *,
                           ZelUint32, ZelInt32, ZelUint32);
    const VideoCommonUp up;
    ASSERT_TRUE(up.ok);
    std::vector<std::pair<const char *, Scale>> forms = {{"SSSE3", ZelScaleHorizontal8Tap_Sse_}};
    if (ZelProcessorGetInfo()->hasAvx2)
        forms.push_back({"AVX2", ZelScaleHorizontal8Tap_Avx2});
    else
        std::printf("skipped the AVX2 rows: this processor lacks their instructions\n");
    ZelVideoScalerFilter f;
    ASSERT_NE(ZelVideoScalerFilterConstruct_(1280, &f, 640, 4, ZelAllocatorGetDefault()), nullptr);
    ASSERT_EQ(f.phaseCount, 1u);
    const std::vector<ZelInt8> scaler(f.table, f.table + 8);
    ZelAllocatorDeallocate(f.allocator, f.table, 8 * f.phaseCount);
    // The scaler's entry; two at the limit (positives 128, negatives -128), one of them lopsided.
    const std::vector<std::vector<ZelInt8>> tables = {scaler, {-64, 64, -64, 64, 0, 0, 0, 0}, {0, -1, 1, 127, -127, 0, 0, 0}};
    const int kinds = 6;
    std::mt19937 rng(189);
    const auto fill = [&rng](Plane &p, int kind) {
        for (int y = 0; y < p.height + 4; ++y)
            for (int x = 0; x < p.pitch; ++x) {
                ZelUint8 &b = p.bytes[std::size_t(y) * std::size_t(p.pitch) + std::size_t(x)];
                b = kind == 0   ? ZelUint8(rng())
                    : kind == 1 ? 0
                    : kind == 2 ? 255
                    : kind == 3 ? ZelUint8(x % 2 ? 255 : 0)
                    : kind == 4 ? ZelUint8(x == 0 ? 255 : 0)
                                : ZelUint8(x == p.width - 1 ? 255 : 0);
            }
    };
    for (ZelUint32 out = 64; out <= 200; ++out) {
        const ZelUint32 in = 2 * out, rows = 1 + out % 3;
        for (const auto &table : tables)
            for (int kind = 0; kind < kinds; ++kind) {
                Plane source{int(in), int(rows), int(in) + 5};
                fill(source, kind);
                Plane expected{int(out), int(rows), int(out) + 9};
                ZelScaleHorizontal8Tap(source.Data(), source.pitch, in, rows, expected.Data(), expected.pitch, out, table.data(), 1, 32, 6);
                for (const auto &[name, scale] : forms) {
                    Plane got{int(out), int(rows), int(out) + 9};
                    std::fill(got.bytes.begin(), got.bytes.end(), 0xA5);
                    scale(source.Data(), source.pitch, in, rows, got.Data(), got.pitch, out, table.data(), 1, 32, 6);
                    ASSERT_EQ(got.Samples(), expected.Samples()) << name << " " << in << " to " << out << " table " << int(table[3])
                                                                 << " picture " << kind;
                    for (int y = -2; y < got.height + 2; ++y)
                        for (int x = 0; x < got.pitch; ++x)
                            if (y < 0 || y >= got.height || x >= got.width)
                                ASSERT_EQ(got.bytes[std::size_t((y + 2) * got.pitch + x)], 0xA5)
                                    << name << " wrote outside " << out << " outputs at " << x << ", " << y;
                }
            }
    }
}

// The one-sweep reduction (horizontal halving into a ring of rows, the vertical pass reading it)
// against the two portable passes through a whole intermediate plane: output widths from 64 to
// the ring's limit, odd and even, heights that use the ring's first batch only, that wrap it
// many times and whose last batch is short, every vertical ratio kind (a halving, pairs of
// outputs 0 and 2 rows apart, one row less), roundings with and without the rounding multiply,
// on random samples and extremes; nothing written outside the output. Where the passes would
// take other kernels (no halving across, an enlargement down, wider than the ring) it declines
// and writes nothing.
TEST(VideoResample, OneSweepReductionEqualsThePortablePasses)
{
    const VideoCommonUp up;
    ASSERT_TRUE(up.ok);
    if (!ZelProcessorGetInfo()->hasAvx2) GTEST_SKIP() << "no AVX2 here";
    const auto tableOf = [](ZelUint32 in, ZelUint32 out, ZelUint32 *count) {
        ZelVideoScalerFilter f;
        EXPECT_NE(ZelVideoScalerFilterConstruct_(in, &f, out, 4, ZelAllocatorGetDefault()), nullptr);
        const std::vector<ZelInt8> t(f.table, f.table + 8 * f.phaseCount);
        *count = f.phaseCount;
        ZelAllocatorDeallocate(f.allocator, f.table, 8 * f.phaseCount);
        return t;
    };
    std::mt19937 rng(1891);
    const auto fill = [&rng](Plane &p, int kind) {
        for (std::size_t i = 0; i < p.bytes.size(); ++i)
            p.bytes[i] = kind == 0 ? ZelUint8(rng()) : kind == 1 ? 255 : kind == 2 ? 0 : ZelUint8(i % 2 ? 255 : 0);
    };
    struct Rows {
        ZelUint32 in, out;
    };
    const Rows heights[] = {{2, 1}, {9, 4}, {16, 8}, {24, 23}, {50, 25}, {99, 49}, {100, 75}, {120, 90}, {360, 180}, {720, 540}};
    struct Rounding {
        ZelInt32 rounding;
        ZelUint32 shift;
    };
    const Rounding roundings[] = {{32, 6}, {0, 6}};
    for (ZelUint32 outW : {64u, 65u, 95u, 96u, 97u, 160u, 320u, 333u, 640u, 1024u}) {
        ZelUint32 hCount = 0;
        const std::vector<ZelInt8> hTable = tableOf(2 * outW, outW, &hCount);
        ASSERT_EQ(hCount, 1u);
        for (const Rows &r : heights) {
            if (outW > 400 && r.in > 120) continue; // the widest rows wrap the ring on short planes too
            ZelUint32 vCount = 0;
            const std::vector<ZelInt8> vTable = tableOf(r.in, r.out, &vCount);
            for (const Rounding &q : roundings) {
                const int kind = int(rng() % 4);
                Plane in(int(2 * outW), int(r.in), int(2 * outW) + 3);
                fill(in, kind);
                Plane mid(int(outW), int(r.in)), expected(int(outW), int(r.out)), got(int(outW), int(r.out), int(outW) + 11);
                std::fill(got.bytes.begin(), got.bytes.end(), 0xA5);
                ZelScaleHorizontal8Tap(in.Data(), in.pitch, 2 * outW, r.in, mid.Data(), mid.pitch, outW, hTable.data(), 1, q.rounding,
                                       q.shift);
                ZelScaleVertical8Tap(mid.Data(), mid.pitch, outW, r.in, expected.Data(), expected.pitch, r.out, vTable.data(), vCount,
                                     q.rounding, q.shift);
                ASSERT_TRUE(ZelScaleBoth8TapReducing_Avx2(in.Data(), in.pitch, 2 * outW, r.in, got.Data(), got.pitch, outW, r.out,
                                                          hTable.data(), 1, vTable.data(), vCount, q.rounding, q.shift));
                ASSERT_EQ(got.Samples(), expected.Samples())
                    << 2 * outW << "x" << r.in << " to " << outW << "x" << r.out << " rounding " << q.rounding << " picture " << kind;
                for (int y = -2; y < got.height + 2; ++y)
                    for (int x = 0; x < got.pitch; ++x)
                        if (y < 0 || y >= got.height || x >= got.width)
                            ASSERT_EQ(got.bytes[std::size_t((y + 2) * got.pitch + x)], 0xA5) << "wrote outside at " << x << ", " << y;
            }
        }
    }
    // Declined: reduced across further than either horizontal kernel of the sweep takes, an
    // enlargement down, wider than the ring.
    struct Declined {
        ZelUint32 inW, outW, inH, outH;
    };
    for (const Declined &d : {Declined{1280, 700, 720, 540}, Declined{256, 128, 100, 200}, Declined{2050, 1025, 40, 20}}) {
        ZelUint32 hCount = 0, vCount = 0;
        const std::vector<ZelInt8> hTable = tableOf(d.inW, d.outW, &hCount), vTable = tableOf(d.inH, d.outH, &vCount);
        Plane in(int(d.inW), int(d.inH));
        in.Random(rng);
        Plane got(int(d.outW), int(d.outH));
        std::fill(got.bytes.begin(), got.bytes.end(), 0xA5);
        EXPECT_FALSE(ZelScaleBoth8TapReducing_Avx2(in.Data(), in.pitch, d.inW, d.inH, got.Data(), got.pitch, d.outW, d.outH, hTable.data(),
                                                   hCount, vTable.data(), vCount, 32, 6));
        EXPECT_EQ(std::count(got.bytes.begin(), got.bytes.end(), 0xA5), std::ptrdiff_t(got.bytes.size()));
    }
}

// The one-sweep reduction whose rows go through the AVX2 lanes (no halving across) against the two
// portable passes: ratios across from an enlargement and 9:10 to the lanes' limit (3:4 and 2:3 among them), output
// widths from 64 to the ring's limit with every tail of the lanes' 16-output chunks and a second
// run of 16 outputs only, heights that use the ring's first batch only, wrap it many times or
// end on a short batch, pairs of output rows 0 and 2 apart and single ones, both roundings, on
// random samples and extremes; nothing written outside the output. Wider than the ring, an
// enlargement down, a ratio past the lanes' reach: declined with nothing written.
TEST(VideoResample, OneSweepLanesReductionEqualsThePortablePasses)
{
    const VideoCommonUp up;
    ASSERT_TRUE(up.ok);
    if (!ZelProcessorGetInfo()->hasAvx2) GTEST_SKIP() << "no AVX2 here";
    const auto tableOf = [](ZelUint32 in, ZelUint32 out, ZelUint32 *count) {
        ZelVideoScalerFilter f;
        EXPECT_NE(ZelVideoScalerFilterConstruct_(in, &f, out, 4, ZelAllocatorGetDefault()), nullptr);
        const std::vector<ZelInt8> t(f.table, f.table + 8 * f.phaseCount);
        *count = f.phaseCount;
        ZelAllocatorDeallocate(f.allocator, f.table, 8 * f.phaseCount);
        return t;
    };
    std::mt19937 rng(1892);
    const auto fill = [&rng](Plane &p, int kind) {
        for (std::size_t i = 0; i < p.bytes.size(); ++i)
            p.bytes[i] = kind == 0 ? ZelUint8(rng()) : kind == 1 ? 255 : kind == 2 ? 0 : ZelUint8(i % 2 ? 255 : 0);
    };
    struct Size {
        ZelUint32 in, out;
    };
    // Across: (in, out) with the ratio inside the lanes' reach, 7 in <= 12 out.
    const Size widths[] = {{72, 64},   {85, 64},   {96, 64},   {108, 63 + 2}, {160, 120}, {171, 100}, {240, 160},
                           {427, 320}, {640, 480}, {700, 528}, {709, 531},   {1280, 960}, {1365, 1024}, {1000, 999}, {300, 640}};
    const Size heights[] = {{2, 1}, {9, 4}, {16, 12}, {24, 23}, {50, 29}, {99, 66}, {120, 90}, {360, 270}, {720, 540}};
    struct Rounding {
        ZelInt32 rounding;
        ZelUint32 shift;
    };
    const Rounding roundings[] = {{32, 6}, {0, 6}};
    for (const Size &w : widths) {
        ZelUint32 hCount = 0;
        const std::vector<ZelInt8> hTable = tableOf(w.in, w.out, &hCount);
        for (const Size &r : heights) {
            if (w.out > 400 && r.in > 120 && w.out != 960) continue; // the widest rows wrap the ring on short planes too
            ZelUint32 vCount = 0;
            const std::vector<ZelInt8> vTable = tableOf(r.in, r.out, &vCount);
            for (const Rounding &q : roundings) {
                const int kind = int(rng() % 4);
                Plane in(int(w.in), int(r.in), int(w.in) + 5);
                fill(in, kind);
                Plane mid(int(w.out), int(r.in)), expected(int(w.out), int(r.out)), got(int(w.out), int(r.out), int(w.out) + 13);
                std::fill(got.bytes.begin(), got.bytes.end(), 0xA5);
                ZelScaleHorizontal8Tap(in.Data(), in.pitch, w.in, r.in, mid.Data(), mid.pitch, w.out, hTable.data(), hCount, q.rounding,
                                       q.shift);
                ZelScaleVertical8Tap(mid.Data(), mid.pitch, w.out, r.in, expected.Data(), expected.pitch, r.out, vTable.data(), vCount,
                                     q.rounding, q.shift);
                ASSERT_TRUE(ZelScaleBoth8TapReducing_Avx2(in.Data(), in.pitch, w.in, r.in, got.Data(), got.pitch, w.out, r.out,
                                                          hTable.data(), hCount, vTable.data(), vCount, q.rounding, q.shift));
                ASSERT_EQ(got.Samples(), expected.Samples())
                    << w.in << "x" << r.in << " to " << w.out << "x" << r.out << " rounding " << q.rounding << " picture " << kind;
                for (int y = -2; y < got.height + 2; ++y)
                    for (int x = 0; x < got.pitch; ++x)
                        if (y < 0 || y >= got.height || x >= got.width)
                            ASSERT_EQ(got.bytes[std::size_t((y + 2) * got.pitch + x)], 0xA5) << "wrote outside at " << x << ", " << y;
            }
        }
    }
    struct Declined {
        ZelUint32 inW, outW, inH, outH;
    };
    for (const Declined &d : {Declined{1400, 1025, 40, 20}, Declined{640, 480, 100, 200}, Declined{1280, 700, 100, 50}}) {
        ZelUint32 hCount = 0, vCount = 0;
        const std::vector<ZelInt8> hTable = tableOf(d.inW, d.outW, &hCount), vTable = tableOf(d.inH, d.outH, &vCount);
        Plane in(int(d.inW), int(d.inH));
        in.Random(rng);
        Plane got(int(d.outW), int(d.outH));
        std::fill(got.bytes.begin(), got.bytes.end(), 0xA5);
        EXPECT_FALSE(ZelScaleBoth8TapReducing_Avx2(in.Data(), in.pitch, d.inW, d.inH, got.Data(), got.pitch, d.outW, d.outH, hTable.data(),
                                                   hCount, vTable.data(), vCount, 32, 6))
            << d.inW << "x" << d.inH << " to " << d.outW << "x" << d.outH;
        EXPECT_EQ(std::count(got.bytes.begin(), got.bytes.end(), 0xA5), std::ptrdiff_t(got.bytes.size()));
    }
}

TEST(VideoResample, FlatPlanesStayFlat)
{
    for (int v : {0, 77, 255}) {
        Plane src(96, 40);
        std::fill(src.bytes.begin(), src.bytes.end(), ZelUint8(v));
        Plane dst(96, 40);
        std::fill(dst.bytes.begin(), dst.bytes.end(), ZelUint8(1));
        const auto flat = [&dst, v](int w, int h) {
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    if (dst.At(x, y) != v) return false;
            return true;
        };
        ZelDownscaleGaussian2to1_Sse_(src.Data(), src.pitch, dst.Data(), dst.pitch, 48, 20, true, true);
        EXPECT_TRUE(flat(48, 20));
        ZelDownscale4to1_Sse_(src.Data(), src.pitch, dst.Data(), dst.pitch, 24, 10);
        EXPECT_TRUE(flat(24, 10));
        if (ZelProcessorGetInfo()->hasAvx2) {
            std::fill(dst.bytes.begin(), dst.bytes.end(), ZelUint8(1));
            ZelDownscale4to1_Avx2_(src.Data(), src.pitch, dst.Data(), dst.pitch, 24, 10);
            EXPECT_TRUE(flat(24, 10));
        }
        ZelDownscaleBox2to1_Sse_(src.Data(), src.pitch, dst.Data(), dst.pitch, 48, 20);
        EXPECT_TRUE(flat(48, 20));
        std::mt19937 rng{unsigned(v)};
        const std::vector<ZelInt8> t = RandomTable(rng, 8, 3);
        ZelScaleHorizontal8Tap_Sse_(src.Data(), src.pitch, 96, 40, dst.Data(), dst.pitch, 71, t.data(), 3, 32, 6);
        EXPECT_TRUE(flat(71, 40));
        ZelScaleVertical8Tap_Sse_(src.Data(), src.pitch, 96, 40, dst.Data(), dst.pitch, 29, t.data(), 3, 32, 6);
        EXPECT_TRUE(flat(96, 29));
        ZelSmooth5x5_Sse_(src.Data() + 2, src.pitch, 90, 36, dst.Data(), dst.pitch, true, true, true, true, 7);
        EXPECT_TRUE(flat(90, 36));
    }
}

// The 5x5 smoothing's formula, sample by sample, in 16-bit unsigned arithmetic, over the plane
// at p.
std::vector<ZelUint8> Smooth5Reference(const ZelUint8 *p, int pitch, int w, int h, bool left, bool right, bool above,
                                       bool below, ZelUint32 s)
{
    std::vector<ZelUint8> out;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const bool filtered =
                h > 1 && (y >= 2 || above) && (y < h - 2 || below) && (x >= 2 || left) && (x < w - 2 || right);
            if (!filtered) {
                out.push_back(p[y * pitch + x]);
                continue;
            }
            ZelUint16 sum = 0;
            for (int j = -2; j <= 2; ++j)
                for (int i = -2; i <= 2; ++i) sum = ZelUint16(sum + p[(y + j) * pitch + x + i]);
            out.push_back(ZelUint8(ZelUint16((256 - 25 * s) * p[y * pitch + x] + s * sum + 128) >> 8));
        }
    }
    return out;
}

TEST(VideoResample, FiveByFiveSmoothingFollowsItsFormulaAndItsEdgeFlags)
{
    Plane impulse(12, 12);
    std::fill(impulse.bytes.begin(), impulse.bytes.end(), 0);
    impulse.At(5, 6) = 100;
    Plane out(12, 12);
    ZelSmooth5x5_Sse_(impulse.Data(), impulse.pitch, 12, 12, out.Data(), out.pitch, false, false, false, false, 4);
    EXPECT_EQ(out.At(5, 6), ((256 - 100) * 100 + 4 * 100 + 128) >> 8);
    EXPECT_EQ(out.At(3, 4), (4 * 100 + 128) >> 8);
    EXPECT_EQ(out.At(7, 8), 2);
    EXPECT_EQ(out.At(8, 6), 0);

    std::mt19937 rng(4);
    for (int round = 0; round < 200; ++round) {
        const int w = 1 + int(rng() % 60), h = int(rng() % 9);
        // The picture starts two samples into its rows, so that two columns exist on each side,
        // and two rows above and below: every flag may be set.
        Plane src(w, h, w + 8);
        src.Random(rng);
        const bool l = rng() % 2, r = rng() % 2, a = rng() % 2, b = rng() % 2;
        const ZelUint32 strength = ZelUint32(rng() % 14);
        Plane dst(w, h, w + 8);
        ZelSmooth5x5_Sse_(src.Data() + 2, src.pitch, w, h, dst.Data(), dst.pitch, l, r, a, b, strength);
        const std::vector<ZelUint8> expected = Smooth5Reference(src.Data() + 2, src.pitch, w, h, l, r, a, b, strength);
        ASSERT_EQ(dst.Samples(), expected) << w << "x" << h << " " << l << r << a << b << " s" << strength;
    }
}

} // namespace
} // namespace video_resample_test
