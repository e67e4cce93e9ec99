#include "Video/Vp9/Codec/Common/ZelVp9InterPred.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace {

using InterFn = void (*)(const ZelUint8 *, ZelInt32, ZelUint8 *, ZelInt32, ZelInt, ZelInt, ZelInt, ZelInt);
using UpsampleFn = void (*)(const ZelUint8 *, ZelInt32, ZelUint8 *, ZelInt32, ZelInt, ZelInt, ZelInt);

TEST(Vp9InterPred, TapTablesHoldTheFilterRowsOnce)
{
    const std::vector<int> half[4] = {{-1, -4, 14, 55, 55, 14, -4, -1},
                                      {-1, 6, -19, 78, 78, -19, 6, -1},
                                      {-4, 11, -23, 80, 80, -23, 11, -4},
                                      {0, 0, 0, 64, 64, 0, 0, 0}};
    const std::vector<int> first[3] = {{-3, -1, 32, 64, 38, 1, -3, 0}, {0, 1, -5, 126, 8, -3, 1, 0},
                                       {-1, 3, -7, 127, 8, -3, 1, 0}};
    for (int kind = 0; kind < 4; ++kind) {
        EXPECT_EQ(std::vector<int>(ZelVp9SubpelFilters8[kind][8], ZelVp9SubpelFilters8[kind][8] + 8), half[kind]);
        if (kind < 3) {
            EXPECT_EQ(std::vector<int>(ZelVp9SubpelFilters8[kind][1], ZelVp9SubpelFilters8[kind][1] + 8), first[kind]);
        }
        for (int t = 0; t < 8; ++t) {
            EXPECT_EQ(ZelVp9SubpelFilters8[kind][0][t], t == 3 ? 1 : 0);
            EXPECT_EQ(ZelVp9SubpelFilters16[kind][0][t], t == 3 ? 128 : 0);
        }
        for (int p = 1; p < 16; ++p) {
            int sum = 0;
            for (int t = 0; t < 8; ++t) {
                EXPECT_EQ(ZelVp9SubpelFilters8[kind][p][t], ZelVp9SubpelFilters16[kind][p][t]);
                // Position 16 - p is position p mirrored.
                EXPECT_EQ(ZelVp9SubpelFilters16[kind][p][t], ZelVp9SubpelFilters16[kind][16 - p][7 - t]);
                if (kind == 3) EXPECT_EQ(ZelVp9SubpelFilters16[kind][p][t], t == 3 ? 128 - 8 * p : t == 4 ? 8 * p : 0);
                sum += ZelVp9SubpelFilters16[kind][p][t];
            }
            EXPECT_EQ(sum, 128) << kind << " " << p;
        }
    }
}

// A source of height + 7 rows and width + 7 columns, exactly as much as the taps reach: a read
// past it is an overflow the address sanitizer reports. The block starts 3 rows and 3 columns in.
struct InterSource {
    int stride;
    std::vector<ZelUint8> bytes;
    InterSource(int width, int height) : stride(width + 7), bytes(std::size_t(stride * (height + 7))) {}
    const ZelUint8 *Block() const { return bytes.data() + 3 * stride + 3; }
};

// A destination inside guard bytes.
struct InterDest {
    static constexpr int Guard = 5;
    int stride;
    std::vector<ZelUint8> bytes;
    InterDest(int width, int height, ZelUint8 fill) : stride(width + 2 * Guard), bytes(std::size_t(stride * (height + 2 * Guard)), fill) {}
    ZelUint8 *Block() { return bytes.data() + Guard * stride + Guard; }
};

TEST(Vp9InterPred, SharpHalfSampleOverExtremeRows)
{
    struct Case {
        std::vector<int> samples; // under taps 0..7
        int expected;
    } cases[] = {{{0, 0, 255, 255, 255, 255, 0, 0}, 227},
                 {{0, 255, 0, 255, 255, 0, 255, 0}, 255}, // 255 under every positive tap: exact sum 46410
                 {{255, 0, 255, 0, 0, 255, 0, 255}, 0}};
    for (const Case &c : cases) {
        for (bool vertical : {false, true}) {
            for (bool vec : {false, true}) {
                InterSource src(1, 1);
                for (int t = 0; t < 8; ++t) {
                    src.bytes[std::size_t(vertical ? t * src.stride + 3 : 3 * src.stride + t)] = ZelUint8(c.samples[std::size_t(t)]);
                }
                ZelUint8 out = 9;
                const InterFn fn = vertical ? (vec ? ZelVp9InterFilterV_ : ZelVp9InterFilterV_C)
                                            : (vec ? ZelVp9InterFilterH_ : ZelVp9InterFilterH_C);
                fn(src.Block(), src.stride, &out, 1, 8, 1, 1, 2);
                EXPECT_EQ(out, c.expected) << vertical << vec;
            }
        }
    }
}

TEST(Vp9InterPred, Width9IsExactInEveryColumn)
{
    // A step edge: 0 left of column 4 of the source row, 255 from it on, different per row.
    const int w = 9, h = 5;
    InterSource src(w, h);
    for (int r = 0; r < h + 7; ++r) {
        for (int c = 0; c < w + 7; ++c) src.bytes[std::size_t(r * src.stride + c)] = ZelUint8(c >= 7 + r % 3 ? 255 : r * 9);
    }
    for (int kind = 0; kind < 4; ++kind) {
        for (int frac = 1; frac < 16; ++frac) {
            InterDest dst(w, h, 0);
            ZelVp9InterFilterH_(src.Block(), src.stride, dst.Block(), dst.stride, frac, w, h, kind);
            for (int r = 0; r < h; ++r) {
                for (int c = 0; c < w; ++c) {
                    int sum = 0;
                    for (int t = 0; t < 8; ++t) sum += ZelVp9SubpelFilters16[kind][frac][t] * src.Block()[r * src.stride + c + t - 3];
                    ASSERT_EQ(dst.Block()[r * dst.stride + c], std::clamp((sum + 64) >> 7, 0, 255))
                        << "kind " << kind << " frac " << frac << " at " << r << "," << c;
                }
            }
        }
    }
}

TEST(Vp9InterPred, WholeSamplesCopyOrAverageAndBilinearHalvesAverage)
{
    InterSource src(8, 2);
    for (std::size_t i = 0; i < src.bytes.size(); ++i) src.bytes[i] = ZelUint8(i * 37);
    for (bool vec : {false, true}) {
        InterDest copy(8, 2, 0), avg(8, 2, 100), bil(8, 2, 0);
        (vec ? ZelVp9InterFilterH_ : ZelVp9InterFilterH_C)(src.Block(), src.stride, copy.Block(), copy.stride, 0, 8, 2, 1);
        (vec ? ZelVp9InterFilterVAvg_ : ZelVp9InterFilterVAvg_C)(src.Block(), src.stride, avg.Block(), avg.stride, 16, 8, 2, 1);
        (vec ? ZelVp9InterFilterH_ : ZelVp9InterFilterH_C)(src.Block(), src.stride, bil.Block(), bil.stride, 8, 8, 2, 3);
        for (int r = 0; r < 2; ++r) {
            for (int c = 0; c < 8; ++c) {
                const int s = src.Block()[r * src.stride + c], right = src.Block()[r * src.stride + c + 1];
                EXPECT_EQ(copy.Block()[r * copy.stride + c], s);
                EXPECT_EQ(avg.Block()[r * avg.stride + c], (100 + s + 1) >> 1); // frac 16: low 4 bits are 0
                EXPECT_EQ(bil.Block()[r * bil.stride + c], (s + right + 1) >> 1);
            }
        }
    }
}

TEST(Vp9InterPred, Upsample2xInterleavesWholeAndHalfSamples)
{
    InterSource src(4, 4);
    std::mt19937 rng(3);
    for (auto &b : src.bytes) b = ZelUint8(rng());
    for (bool vec : {false, true}) {
        InterDest dst(8, 4, 0);
        (vec ? ZelVp9InterUpsample2xH_ : ZelVp9InterUpsample2xH_C)(src.Block(), src.stride, dst.Block(), dst.stride, 8, 4, 1);
        for (int r = 0; r < 4; ++r) {
            for (int k = 0; k < 4; ++k) {
                ZelUint8 half = 0;
                ZelVp9InterFilterH_C(src.Block() + r * src.stride + k, src.stride, &half, 1, 8, 1, 1, 1);
                EXPECT_EQ(dst.Block()[r * dst.stride + 2 * k], src.Block()[r * src.stride + k]);
                EXPECT_EQ(dst.Block()[r * dst.stride + 2 * k + 1], half);
            }
        }
    }
}

// Runs both forms on one random source and destination; every byte of the guarded destination
// must agree, and the guards stay.
void ExpectFormsAgree(InterFn vec, InterFn portable, std::mt19937 &rng, int frac, int w, int h, int kind)
{
    // Random samples, a quarter of them at 0 or 255 to reach the pass sums' extremes.
    std::uint32_t x = rng() | 1;
    const auto next = [&x] { return x ^= x << 13, x ^= x >> 17, x ^= x << 5; };
    InterSource src(w, h);
    for (auto &b : src.bytes) {
        const std::uint32_t u = next();
        b = ZelUint8(u % 4 == 0 ? ((u >> 8) & 1) * 255 : u >> 16);
    }
    InterDest a(w, h, 0x5a);
    for (int r = 0; r < h; ++r) {
        for (int c = 0; c < w; ++c) a.Block()[r * a.stride + c] = ZelUint8(next() >> 8);
    }
    InterDest b = a;
    vec(src.Block(), src.stride, a.Block(), a.stride, frac, w, h, kind);
    portable(src.Block(), src.stride, b.Block(), b.stride, frac, w, h, kind);
    ASSERT_EQ(a.bytes, b.bytes) << "frac " << frac << " " << w << "x" << h << " kind " << kind;
    // The guards: whole rows above and below, the columns left and right of the block.
    int strays = 0;
    for (int r = 0; r < h + 2 * InterDest::Guard; ++r) {
        const ZelUint8 *row = a.bytes.data() + r * a.stride;
        const bool blockRow = r >= InterDest::Guard && r < InterDest::Guard + h;
        strays += blockRow ? std::count_if(row, row + InterDest::Guard, [](ZelUint8 v) { return v != 0x5a; }) +
                                 std::count_if(row + InterDest::Guard + w, row + a.stride, [](ZelUint8 v) { return v != 0x5a; })
                           : std::count_if(row, row + a.stride, [](ZelUint8 v) { return v != 0x5a; });
    }
    ASSERT_EQ(strays, 0) << "frac " << frac << " " << w << "x" << h << " kind " << kind;
}

// Each vector form (the dispatched one, SSSE3, and AVX2 where the processor has it) against its
// portable twin: every width up to 64 for the writing kernels (the 16- and 32-column strips, the
// 8- and 4-column ones, the 8-column one of two rows a step, and the portable tail), the block
// widths for the averaging ones.
TEST(Vp9InterPred, VectorFormsEqualPortableForAllKindsPositionsAndSizes)
{
    std::mt19937 rng(121);
    struct Pair {
        InterFn vec, portable;
        bool anyWidth;
    };
    std::vector<Pair> pairs = {{ZelVp9InterFilterH_, ZelVp9InterFilterH_C, true},
                               {ZelVp9InterFilterV_, ZelVp9InterFilterV_C, true},
                               {ZelVp9InterFilterHAvg_, ZelVp9InterFilterHAvg_C, false},
                               {ZelVp9InterFilterVAvg_, ZelVp9InterFilterVAvg_C, false},
                               {ZelVp9InterFilterH_Ssse3, ZelVp9InterFilterH_C, true},
                               {ZelVp9InterFilterV_Ssse3, ZelVp9InterFilterV_C, true},
                               {ZelVp9InterFilterHAvg_Ssse3, ZelVp9InterFilterHAvg_C, false},
                               {ZelVp9InterFilterVAvg_Ssse3, ZelVp9InterFilterVAvg_C, false}};
    if (__builtin_cpu_supports("avx2")) {
        pairs.push_back({ZelVp9InterFilterH_Avx2, ZelVp9InterFilterH_C, true});
        pairs.push_back({ZelVp9InterFilterV_Avx2, ZelVp9InterFilterV_C, true});
        pairs.push_back({ZelVp9InterFilterHAvg_Avx2, ZelVp9InterFilterHAvg_C, false});
        pairs.push_back({ZelVp9InterFilterVAvg_Avx2, ZelVp9InterFilterVAvg_C, false});
    }
    const int blockWidths[] = {4, 8, 16, 32, 48, 64};
    for (const Pair &p : pairs) {
        for (int kind = 0; kind < 4; ++kind) {
            for (int frac = 0; frac < 16; ++frac) {
                if (p.anyWidth) {
                    for (int w = 1; w <= 64; ++w) ExpectFormsAgree(p.vec, p.portable, rng, frac, w, 1 + int(rng() % 71), kind);
                } else {
                    for (int w : blockWidths) ExpectFormsAgree(p.vec, p.portable, rng, frac, w, 1 + int(rng() % 71), kind);
                }
                // Odd and even heights: the 8-column strips that take two rows a step end on one row.
                for (int h = 1; h <= 72; h += 5) {
                    ExpectFormsAgree(p.vec, p.portable, rng, frac, p.anyWidth ? 1 + int(rng() % 64) : 8, h, kind);
                    if (p.anyWidth) ExpectFormsAgree(p.vec, p.portable, rng, frac, 8, h, kind);
                }
            }
        }
    }
}

TEST(Vp9InterPred, VectorUpsamplingEqualsPortable)
{
    std::mt19937 rng(2);
    for (int kind = 0; kind < 4; ++kind) {
        for (int w : {4, 8, 16, 32, 64}) {
            for (int h : {4, 6, 11, 16, 22, 64}) {
                for (bool vertical : {false, true}) {
                    // The source of an output of w x h is (w/2 or w) x (h or h/2) samples.
                    const int sw = vertical ? w : w / 2, sh = vertical ? h / 2 : h;
                    InterSource src(sw, sh);
                    for (auto &b : src.bytes) b = ZelUint8(rng());
                    InterDest a(w, h, 0x33), b(w, h, 0x33);
                    const UpsampleFn vec = vertical ? ZelVp9InterUpsample2xV_ : ZelVp9InterUpsample2xH_;
                    const UpsampleFn portable = vertical ? ZelVp9InterUpsample2xV_C : ZelVp9InterUpsample2xH_C;
                    vec(src.Block(), src.stride, a.Block(), a.stride, w, h, kind);
                    portable(src.Block(), src.stride, b.Block(), b.stride, w, h, kind);
                    ASSERT_EQ(a.bytes, b.bytes) << kind << " " << w << "x" << h << " vertical " << vertical;
                    int guards = 0;
                    for (std::size_t i = 0; i < a.bytes.size(); ++i) {
                        const int r = int(i) / a.stride - InterDest::Guard, c = int(i) % a.stride - InterDest::Guard;
                        guards += (r < 0 || r >= h || c < 0 || c >= w) && a.bytes[i] != 0x33;
                    }
                    ASSERT_EQ(guards, 0);
                }
            }
        }
    }
}

// A plane's source of exactly what a whole-block kernel may read: the block, and 3 samples before
// and 4 after in each direction that filters (the bilinear kind's vertical pass: the row below
// only), then pad columns out to the stride. Anything read past it is an overflow the address
// sanitizer reports; the pad columns of the last row are left out of the allocation.
struct ReachSource {
    int stride, left, top;
    std::vector<ZelUint8> bytes;
    ReachSource(int w, int h, int fx, int fy, int kind, int pad, std::mt19937 &rng)
    {
        const bool bilinear = kind == 3;
        left = fx != 0 ? 3 : 0;
        const int right = fx != 0 ? 4 : 0;
        top = fy != 0 && !bilinear ? 3 : 0;
        const int bottom = fy != 0 ? (bilinear ? 1 : 4) : 0;
        const int rows = top + h + bottom, cols = left + w + right;
        stride = cols + pad;
        bytes.resize(std::size_t(stride * (rows - 1) + cols));
        // Random samples, a quarter of them at 0 or 255 to reach the pass sums' extremes.
        for (auto &b : bytes) {
            const std::uint32_t u = rng();
            b = ZelUint8(u % 4 == 0 ? ((u >> 8) & 1) * 255 : u >> 16);
        }
    }
    const ZelUint8 *Block() const { return bytes.data() + top * stride + left; }
};

// The whole-block kernels (the dispatched one, SSSE3, AVX2 where the processor has it) against
// the portable one, which runs the portable passes in the driver's order: every block shape of
// both planes, a few odd heights, one plane and two, writing and averaging, each kind, phase
// pairs with each direction alone, both and neither (every pair on the shapes of up to 16
// columns), sources of exactly their reach at a tight and a wide stride, destinations in guards.
TEST(Vp9InterPred, BlockKernelsEqualThePortablePassesForEveryShapePhasePairAndPlaneCount)
{
    struct Form {
        const char *name;
        ZelVp9InterBlockFn block, blockAvg;
    };
    std::vector<Form> forms = {{"dispatched", ZelVp9InterKernels.block, ZelVp9InterKernels.blockAvg},
                               {"ssse3", ZelVp9InterBlock_Ssse3, ZelVp9InterBlockAvg_Ssse3}};
    if (__builtin_cpu_supports("avx2")) forms.push_back({"avx2", ZelVp9InterBlock_Avx2, ZelVp9InterBlockAvg_Avx2});
    struct Shape {
        int w, h;
    };
    const Shape shapes[] = {{4, 4},   {4, 8},   {8, 4},   {8, 8},   {8, 16},  {16, 8},  {16, 16}, {16, 32}, {32, 16},
                            {32, 32}, {32, 64}, {64, 32}, {64, 64}, {4, 1},   {8, 3},   {8, 7},   {16, 5},  {32, 9}};
    const int somePhases[] = {0, 1, 5, 8, 11, 15};
    std::mt19937 rng(215);
    for (const Shape &sh : shapes) {
        std::vector<std::pair<int, int>> phases;
        for (int fx = 0; fx < 16; ++fx)
            for (int fy = 0; fy < 16; ++fy) {
                const bool some = std::count(std::begin(somePhases), std::end(somePhases), fx) != 0 &&
                                  std::count(std::begin(somePhases), std::end(somePhases), fy) != 0;
                if (sh.w <= 16 || some) phases.push_back({fx, fy});
            }
        for (const auto &[fx, fy] : phases)
            for (int kind = 0; kind < 4; ++kind)
                for (int planes = 1; planes <= 2; ++planes)
                    for (int average = 0; average < 2; ++average) {
                        // Either stride for both planes; the wide one now and then.
                        const int pad = rng() % 4 == 0 ? 37 : 0;
                        ReachSource a(sh.w, sh.h, fx, fy, kind, pad, rng), b(sh.w, sh.h, fx, fy, kind, pad, rng);
                        InterDest da(sh.w, sh.h, 0x5a), db(sh.w, sh.h, 0x5a);
                        for (InterDest *d : {&da, &db})
                            for (int r = 0; r < sh.h; ++r)
                                for (int c = 0; c < sh.w; ++c) d->Block()[r * d->stride + c] = ZelUint8(rng() >> 8);
                        const ZelUint8 *srcB = planes == 2 ? b.Block() : nullptr;
                        InterDest wantA = da, wantB = db;
                        (average ? ZelVp9InterBlockAvg_C : ZelVp9InterBlock_C)(a.Block(), srcB, a.stride, wantA.Block(),
                                                                               planes == 2 ? wantB.Block() : nullptr, wantA.stride,
                                                                               fx, fy, sh.w, sh.h, kind);
                        for (const Form &f : forms) {
                            InterDest gotA = da, gotB = db;
                            (average ? f.blockAvg : f.block)(a.Block(), srcB, a.stride, gotA.Block(),
                                                             planes == 2 ? gotB.Block() : nullptr, gotA.stride, fx, fy, sh.w, sh.h,
                                                             kind);
                            // The guards are in the bytes: a write outside the block differs from
                            // the portable form's, which writes the block only.
                            ASSERT_EQ(gotA.bytes, wantA.bytes) << f.name << " " << sh.w << "x" << sh.h << " phases " << fx << ","
                                                               << fy << " kind " << kind << " planes " << planes << " avg " << average;
                            ASSERT_EQ(gotB.bytes, wantB.bytes) << f.name << " " << sh.w << "x" << sh.h << " phases " << fx << ","
                                                               << fy << " kind " << kind << " planes " << planes << " avg " << average;
                        }
                    }
    }
}

// The setter: AVX2 forms on an x86 record with AVX2, SSSE3 on one with SSSE3 only, portable
// otherwise (another architecture included); the module's own choice restored after.
TEST(Vp9InterPred, SetterChoosesByProcessorRecord)
{
    const ZelVp9InterKernelTable before = ZelVp9InterKernels;
    struct Case {
        ZelUint architecture;
        bool ssse3, avx2;
        InterFn h, v, hAvg, vAvg;
        ZelVp9InterBlockFn block, blockAvg;
    } cases[] = {
        {ZEL_PROCESSOR_ARCH_X86_64, true, true, ZelVp9InterFilterH_Avx2, ZelVp9InterFilterV_Avx2, ZelVp9InterFilterHAvg_Avx2,
         ZelVp9InterFilterVAvg_Avx2, ZelVp9InterBlock_Avx2, ZelVp9InterBlockAvg_Avx2},
        {ZEL_PROCESSOR_ARCH_X86_64, true, false, ZelVp9InterFilterH_Ssse3, ZelVp9InterFilterV_Ssse3, ZelVp9InterFilterHAvg_Ssse3,
         ZelVp9InterFilterVAvg_Ssse3, ZelVp9InterBlock_Ssse3, ZelVp9InterBlockAvg_Ssse3},
        {ZEL_PROCESSOR_ARCH_X86_64, false, false, ZelVp9InterFilterH_C, ZelVp9InterFilterV_C, ZelVp9InterFilterHAvg_C,
         ZelVp9InterFilterVAvg_C, ZelVp9InterBlock_C, ZelVp9InterBlockAvg_C},
        {ZEL_PROCESSOR_ARCH_ARM64, true, true, ZelVp9InterFilterH_C, ZelVp9InterFilterV_C, ZelVp9InterFilterHAvg_C,
         ZelVp9InterFilterVAvg_C, ZelVp9InterBlock_C, ZelVp9InterBlockAvg_C},
    };
    for (const Case &c : cases) {
        ZelProcessorInfo info{};
        info.architecture = c.architecture;
        info.hasSsse3 = c.ssse3 ? 1 : 0;
        info.hasAvx2 = c.avx2 ? 1 : 0;
        ZelVp9SetInterFunctions_(&info);
        EXPECT_EQ(ZelVp9InterKernels.filterH, c.h);
        EXPECT_EQ(ZelVp9InterKernels.filterV, c.v);
        EXPECT_EQ(ZelVp9InterKernels.filterHAvg, c.hAvg);
        EXPECT_EQ(ZelVp9InterKernels.filterVAvg, c.vAvg);
        EXPECT_EQ(ZelVp9InterKernels.block, c.block);
        EXPECT_EQ(ZelVp9InterKernels.blockAvg, c.blockAvg);
    }
    ZelVp9InterKernels = before;
}

} // namespace
