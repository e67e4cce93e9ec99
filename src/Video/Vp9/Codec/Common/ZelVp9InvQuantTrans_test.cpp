// Dequantisation and the dequantise-transform-add steps: the quantiser tables entry by entry
// against libvpx's, the number format's wrap-around and halving with saturation, in-place and
// out-of-place dequantisation, every vector form equal to its portable model on full-range input
// with guard elements, the fused DCT kernels, the lossless path, and the four entry points equal
// to their compositions at every size (32x32 always the DCT), DC-only blocks against the formula of
// the two DC rotations, the DC-only kernels and the 8x8 kernel of a top-left 4x4 equal to the
// whole transform, a bad size stopping the process.
#include "Video/Vp9/Codec/Common/ZelVp9InvQuantTrans.h"

#include <gtest/gtest.h>
#include <vpx/vpx_codec.h>

#include <cstdint>
#include <random>
#include <vector>

#include "Video/Vp9/Codec/Common/ZelVp9CabacInLine.h"
#include "Video/Vp9/Codec/Common/ZelVp9InvTransform.h"
#include "common/ZelAssertionRegex.h"

// libvpx's own quantiser steps (exported by its static library, which this test links).
extern "C" int16_t vp9_dc_quant(int qindex, int delta, vpx_bit_depth_t bit_depth);
extern "C" int16_t vp9_ac_quant(int qindex, int delta, vpx_bit_depth_t bit_depth);

namespace vp9_inv_quant_test {
namespace {

using QuantFn = void (*)(const ZelInt16 *, ZelInt32, ZelInt16 *, ZelInt32, ZelInt32, ZelInt32);
using QuantAddFn = void (*)(const ZelInt16 *, ZelInt32, ZelUint8 *, ZelInt32, ZelInt32, ZelInt32);
using AddFn = void (*)(const ZelInt16 *, ZelInt32, ZelUint8 *, ZelInt32);
using EntryFn = void (*)(const ZelInt16 *, ZelInt32, ZelUint8 *, ZelInt32, ZelInt16 *, ZelInt32, ZelInt32, ZelInt32, ZelInt32);

TEST(Vp9InvQuant, TablesAreTheFormatsQuantiserSteps)
{
    for (int q = 0; q < 256; ++q) {
        EXPECT_EQ(ZelVp9DcQLookup[q], vp9_dc_quant(q, 0, VPX_BITS_8)) << "DC " << q;
        EXPECT_EQ(ZelVp9AcQLookup[q], vp9_ac_quant(q, 0, VPX_BITS_8)) << "AC " << q;
        if (q > 0) {
            EXPECT_GE(ZelVp9DcQLookup[q], ZelVp9DcQLookup[q - 1]);
            EXPECT_GE(ZelVp9AcQLookup[q], ZelVp9AcQLookup[q - 1]);
        }
    }
    EXPECT_EQ(std::vector<int>(ZelVp9DcQLookup, ZelVp9DcQLookup + 5), (std::vector<int>{4, 8, 8, 9, 10}));
    EXPECT_EQ(std::vector<int>(ZelVp9AcQLookup, ZelVp9AcQLookup + 5), (std::vector<int>{4, 8, 9, 10, 11}));
    EXPECT_EQ(ZelVp9DcQLookup[255], 1336);
    EXPECT_EQ(ZelVp9AcQLookup[255], 1828);
}

struct Dequantiser {
    QuantFn vector, model;
    int n;
};
const Dequantiser kDequantisers[] = {{ZelVp9InvQuant4x4_, ZelVp9InvQuant4x4_C, 4},
                                     {ZelVp9InvQuant8x8_, ZelVp9InvQuant8x8_C, 8},
                                     {ZelVp9InvQuant16x16_, ZelVp9InvQuant16x16_C, 16},
                                     {ZelVp9InvQuant32x32_, ZelVp9InvQuant32x32_C, 32}};

// One coefficient of a block at (row, column) through a dequantiser; its result there.
int DequantisedAt(QuantFn fn, int n, int row, int column, int value, int dcIndex, int acIndex)
{
    std::vector<ZelInt16> in(std::size_t(n * n), 0), out(std::size_t(n * n), 0);
    in[std::size_t(row * n + column)] = ZelInt16(value);
    fn(in.data(), n, out.data(), n, dcIndex, acIndex);
    return out[std::size_t(row * n + column)];
}

TEST(Vp9InvQuant, ThirtyTwoHalvesTowardZeroAndSaturatesSmallerSizesWrap)
{
    // AC factor 9 is index 2, 1828 index 255; the DC factor applies at (0, 0) only.
    for (const Dequantiser &d : kDequantisers) {
        for (QuantFn fn : {d.vector, d.model}) {
            SCOPED_TRACE(d.n);
            if (d.n == 32) {
                EXPECT_EQ(DequantisedAt(fn, 32, 3, 5, -1, 0, 2), -4);
                EXPECT_EQ(DequantisedAt(fn, 32, 3, 5, 1, 0, 2), 4);
                EXPECT_EQ(DequantisedAt(fn, 32, 31, 31, 40, 0, 255), 32767);
                EXPECT_EQ(DequantisedAt(fn, 32, 1, 0, -40, 0, 255), -32768);
                EXPECT_EQ(DequantisedAt(fn, 32, 0, 0, -3, 2, 255), -12); // DC factor 8 (index 2)
            } else {
                EXPECT_EQ(DequantisedAt(fn, d.n, d.n - 1, 1, 20, 0, 255), -28976);
                EXPECT_EQ(DequantisedAt(fn, d.n, 0, 1, -1, 0, 2), -9);
                EXPECT_EQ(DequantisedAt(fn, d.n, 0, 0, -3, 2, 255), -24);
            }
            // Only the low 8 bits of an index count.
            EXPECT_EQ(DequantisedAt(fn, d.n, 1, 1, 3, 0, 0x100 + 2), DequantisedAt(fn, d.n, 1, 1, 3, 0, 2));
            EXPECT_EQ(DequantisedAt(fn, d.n, 0, 0, 3, -254, 0), DequantisedAt(fn, d.n, 0, 0, 3, 2, 0));
        }
    }
}

TEST(Vp9InvQuant, VectorFormsEqualTheModelInPlaceAndOutOfPlace)
{
    std::mt19937 random(3);
    for (const Dequantiser &d : kDequantisers) {
        for (int round = 0; round < 100; ++round) {
            const int stride = d.n + 3;
            std::vector<ZelInt16> block(std::size_t(stride * (d.n + 2)));
            for (ZelInt16 &v : block) v = ZelInt16(random());
            const int dcIndex = int(random() % 1024) - 512, acIndex = int(random() % 1024) - 512;
            const std::vector<ZelInt16> original = block;
            std::vector<ZelInt16> a(block.size(), 555), b(block.size(), 555);
            d.vector(block.data() + stride + 1, stride, a.data() + stride + 1, stride, dcIndex, acIndex);
            d.model(block.data() + stride + 1, stride, b.data() + stride + 1, stride, dcIndex, acIndex);
            ASSERT_EQ(a, b) << d.n << " round " << round; // guards included
            ASSERT_EQ(block, original) << "the coefficients are only read";
            for (QuantFn fn : {d.vector, d.model}) {
                std::vector<ZelInt16> inPlace = block;
                fn(inPlace.data() + stride + 1, stride, inPlace.data() + stride + 1, stride, dcIndex, acIndex);
                for (int r = 0; r < d.n + 2; ++r) {
                    for (int k = 0; k < stride; ++k) {
                        const std::size_t at = std::size_t(r * stride + k);
                        const bool inside = r >= 1 && r <= d.n && k >= 1 && k <= d.n;
                        ASSERT_EQ(inPlace[at], inside ? b[at] : original[at]) << d.n << " " << r << "," << k;
                    }
                }
            }
        }
    }
}

// A picture of random samples around an n x n block at (1, 1), stride n + 7.
std::vector<ZelUint8> RandomPicture(std::mt19937 &random, int n)
{
    std::vector<ZelUint8> picture(std::size_t((n + 7) * (n + 2)));
    for (ZelUint8 &v : picture) v = ZelUint8(random());
    return picture;
}

TEST(Vp9InvQuant, FusedDctKernels)
{
    struct Case {
        QuantAddFn vector, model;
        QuantFn quant;
        AddFn add;
        int n, dcRise;
    };
    for (const Case &c : {Case{ZelVp9InvQuantDctAdd4x4_, ZelVp9InvQuantDctAdd4x4_C, ZelVp9InvQuant4x4_C, ZelVp9InvDctAdd4x4_C, 4, 2},
                          Case{ZelVp9InvQuantDctAdd8x8_, ZelVp9InvQuantDctAdd8x8_C, ZelVp9InvQuant8x8_C, ZelVp9InvDctAdd8x8_C, 8, 1}}) {
        // A DC token of 16 with DC index 0 (factor 4) raises every sample by 2 (4x4) or 1 (8x8).
        for (QuantAddFn fn : {c.vector, c.model}) {
            std::vector<ZelInt16> coefficients(std::size_t(c.n * c.n), 0);
            coefficients[0] = 16;
            std::vector<ZelUint8> picture(std::size_t(c.n * c.n), 100);
            fn(coefficients.data(), c.n, picture.data(), c.n, 0, 200);
            EXPECT_EQ(picture, std::vector<ZelUint8>(picture.size(), ZelUint8(100 + c.dcRise))) << c.n;
        }
        // On random full-range tokens and indices: the vector form equals the model, which equals
        // dequantising and transforming in two steps; nothing outside the block changes.
        std::mt19937 random(9);
        for (int round = 0; round < 200; ++round) {
            const int inStride = c.n + 5, stride = c.n + 7;
            std::vector<ZelInt16> coefficients(std::size_t(inStride * c.n));
            const int range = round % 2 ? 65536 : 64;
            for (ZelInt16 &v : coefficients) v = ZelInt16(int(random() % unsigned(range)) - range / 2);
            const int dcIndex = int(random() % 256), acIndex = int(random() % 256);
            std::vector<ZelUint8> a = RandomPicture(random, c.n), b = a, twoSteps = a;
            c.vector(coefficients.data(), inStride, a.data() + stride + 1, stride, dcIndex, acIndex);
            c.model(coefficients.data(), inStride, b.data() + stride + 1, stride, dcIndex, acIndex);
            ASSERT_EQ(a, b) << c.n << " round " << round;
            std::vector<ZelInt16> dequantised(std::size_t(c.n * c.n));
            c.quant(coefficients.data(), inStride, dequantised.data(), c.n, dcIndex, acIndex);
            c.add(dequantised.data(), c.n, twoSteps.data() + stride + 1, stride);
            ASSERT_EQ(b, twoSteps) << c.n << " round " << round;
        }
    }
}

TEST(Vp9InvQuant, LosslessBlocksGiveTheTokensBack)
{
    // The decoder's lossless path: dequantise in place with both indices 0 (factor 4), then the WHT.
    struct Case {
        int row, column, token;
        std::vector<int> added; // 4x4, row-major
    };
    for (const Case &c : {Case{0, 0, 1, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
                          Case{0, 0, 2, {1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
                          Case{1, 1, -3, {0, -1, 1, 1, -1, -1, 0, 0, 0, 1, -1, -1, 0, 1, -1, -1}}}) {
        for (AddFn wht : {ZelVp9InvWhtAdd4x4_, ZelVp9InvWhtAdd4x4_C}) {
            ZelInt16 coefficients[4 * 4] = {};
            coefficients[c.row * 4 + c.column] = ZelInt16(c.token);
            ZelVp9InvQuant4x4_(coefficients, 4, coefficients, 4, 0, 0);
            ZelUint8 picture[4 * 4];
            for (ZelUint8 &v : picture) v = 128;
            wht(coefficients, 4, picture, 4);
            std::vector<int> added;
            for (ZelUint8 v : picture) added.push_back(v - 128);
            EXPECT_EQ(added, c.added) << c.token;
        }
    }
}

TEST(Vp9InvQuant, EntryPointsChooseTheirKernelsBySize)
{
    // Each entry point, size by size, equals dequantising with the model and then its transform's
    // model: the fused DCT at 4 and 8, the scratch block (here the coefficient block itself) for
    // the rest, and the DCT for every 32x32 block.
    struct Entry {
        EntryFn fn;
        AddFn add4, add8, add16;
    };
    const Entry entries[] = {
        {ZelVp9InvQuantDctAdd_, ZelVp9InvDctAdd4x4_C, ZelVp9InvDctAdd8x8_C, ZelVp9InvDctAdd16x16_C},
        {ZelVp9InvQuantAdstAdd_, ZelVp9InvAdstAdd4x4_C, ZelVp9InvAdstAdd8x8_C, ZelVp9InvAdstAdd16x16_C},
        {ZelVp9InvQuantAdstDctAdd_, ZelVp9InvAdstDctAdd4x4_C, ZelVp9InvAdstDctAdd8x8_C, ZelVp9InvAdstDctAdd16x16_C},
        {ZelVp9InvQuantDctAdstAdd_, ZelVp9InvDctAdstAdd4x4_C, ZelVp9InvDctAdstAdd8x8_C, ZelVp9InvDctAdstAdd16x16_C}};
    std::mt19937 random(13);
    for (const Entry &e : entries) {
        for (int n : {4, 8, 16, 32}) {
            const QuantFn quant = kDequantisers[n == 4 ? 0 : n == 8 ? 1 : n == 16 ? 2 : 3].model;
            const AddFn add = n == 4 ? e.add4 : n == 8 ? e.add8 : n == 16 ? e.add16 : ZelVp9InvDctAdd32x32_C;
            for (int round = 0; round < 20; ++round) {
                const int coefficientStride = n == 32 ? 64 : 32, stride = n + 7;
                std::vector<ZelInt16> coefficients(std::size_t(coefficientStride * n));
                const int range = round % 2 ? 65536 : 64;
                for (ZelInt16 &v : coefficients) v = ZelInt16(int(random() % unsigned(range)) - range / 2);
                const int dcIndex = int(random() % 256), acIndex = int(random() % 256);
                std::vector<ZelUint8> got = RandomPicture(random, n), expected = got;
                std::vector<ZelInt16> dequantised(std::size_t(n * n));
                quant(coefficients.data(), coefficientStride, dequantised.data(), n, dcIndex, acIndex);
                add(dequantised.data(), n, expected.data() + stride + 1, stride);
                std::vector<ZelInt16> scratch = coefficients;
                e.fn(scratch.data(), coefficientStride, got.data() + stride + 1, stride, scratch.data(), coefficientStride, acIndex,
                     dcIndex, n);
                ASSERT_EQ(got, expected) << n << " round " << round;
            }
        }
    }
}

TEST(Vp9InvQuant, DcOnlyBlocksAddOneRoundedValueToEverySample)
{
    // d = level x DC step (halved toward zero at 32x32), then both passes' DC rotations and the
    // size's final rounding: clip(p + Round2(R(R(d * 11585) * 11585), shift)).
    const auto r14 = [](ZelInt64 v) { return (v + 8192) >> 14; };
    struct Case {
        ZelInt32 n, shift;
        ZelInt16 level;
        ZelInt32 dcIndex;
        ZelUint8 prediction;
    } cases[] = {
        {32, 6, -1, 8, 100},  // step 13: d = -6, halved toward zero
        {32, 6, -1, 3, 100},  // step 9: d = -4
        {32, 6, 7, 60, 250},  // clips at 255
        {16, 6, 5, 20, 10},   {8, 5, -9, 40, 5}, // clips at 0
        {4, 4, 3, 0, 128},    {8, 5, 1, 255, 0},
    };
    for (const Case &k : cases) {
        const ZelInt32 step = ZelVp9DcQLookup[k.dcIndex];
        const ZelInt64 product = ZelInt64(k.level) * step;
        const ZelInt64 d = k.n == 32 ? product / 2 : ZelInt16(product);
        const ZelInt64 v = r14(r14(d * 11585) * 11585);
        const ZelInt64 residual = (v + (1 << (k.shift - 1))) >> k.shift;
        const ZelInt64 sum = k.prediction + residual;
        const ZelUint8 want = ZelUint8(sum < 0 ? 0 : sum > 255 ? 255 : sum);
        for (EntryFn entry : {ZelVp9InvQuantDctAdd_, ZelVp9InvQuantAdstAdd_}) {
            if (entry == ZelVp9InvQuantAdstAdd_ && k.n != 32) continue; // the ADST's DC is not flat
            std::vector<ZelInt16> coef(64 * 64, 0);
            coef[0] = k.level;
            std::vector<ZelUint8> pic(64 * 64, k.prediction);
            entry(coef.data(), 64, pic.data(), 64, coef.data(), 64, 5, k.dcIndex, k.n);
            for (ZelInt32 y = 0; y < 64; ++y)
                for (ZelInt32 x = 0; x < 64; ++x)
                    ASSERT_EQ(pic[y * 64 + x], x < k.n && y < k.n ? want : k.prediction)
                        << "size " << k.n << " level " << k.level << " at " << x << "," << y;
        }
    }
    EXPECT_EQ(ZelVp9DcQLookup[3], 9);
    EXPECT_EQ(ZelVp9DcQLookup[8], 13);
}

TEST(Vp9InvQuant, DcOnlyKernelsEqualTheWholeTransform)
{
    // The decoder's shortcut for a block of one token: the vector and the portable form give the
    // samples of the whole DCT entry point on the same DC-only block, for every size, levels
    // across the 16-bit range (the products that wrap and the 32x32 ones that saturate), steps
    // from the smallest to the largest, and random pictures (sums clipping at both ends); nothing
    // outside the block changes.
    const ZelInt16 levels[] = {1, -1, 3, -9, 16, 100, -1000, 4000, 16383, -16384, 32767, -32768, 26, -27};
    std::mt19937 random(17);
    for (int n : {4, 8, 16, 32}) {
        for (ZelInt16 level : levels) {
            for (int dcIndex : {0, 3, 60, 128, 200, 255}) {
                const int stride = n + 7;
                std::vector<ZelUint8> whole = RandomPicture(random, n), vector = whole, portable = whole;
                std::vector<ZelInt16> coefficients(std::size_t(64 * 64), 0);
                coefficients[0] = level;
                ZelVp9InvQuantDctAdd_(coefficients.data(), 64, whole.data() + stride + 1, stride, coefficients.data(), 64,
                                      int(random() % 256), dcIndex, n);
                ZelVp9InvQuantDcAdd_(level, vector.data() + stride + 1, stride, dcIndex, n);
                ZelVp9InvQuantDcAdd_C(level, portable.data() + stride + 1, stride, dcIndex, n);
                ASSERT_EQ(vector, portable) << "size " << n << " level " << level << " index " << dcIndex;
                ASSERT_EQ(vector, whole) << "size " << n << " level " << level << " index " << dcIndex;
            }
        }
    }
}

TEST(Vp9InvQuant, QuarterKernelEqualsTheWhole8x8Transform)
{
    // The decoder's shortcut for an 8x8 DCT block whose tokens end within the default scan's
    // first 12 positions: those positions lie in the top-left 4x4, and on any block with
    // coefficients there alone the quarter kernel gives the samples of the whole fused kernel
    // and of the portable model. Levels across the 16-bit range (the products that wrap, the
    // rotations that saturate), from one coefficient to the whole quarter, random indices and
    // pictures; nothing outside the block changes and nothing outside the quarter is read (the
    // rest of the coefficient block holds values the quarter kernel must not see).
    const ZelUint16 *scan = nullptr, *neighbours = nullptr;
    ZelVp9GetScanOrder_(1, 0, &scan, &neighbours);
    for (int c = 0; c < 12; ++c) {
        EXPECT_LT(scan[c] >> 8, 4) << c;
        EXPECT_LT(scan[c] & 0xFF, 4) << c;
    }
    std::mt19937 random(23);
    for (int round = 0; round < 600; ++round) {
        const int range = round % 3 == 0 ? 65536 : round % 3 == 1 ? 2048 : 64;
        const int count = 1 + round % 12;
        const int inStride = 8 + 5, stride = 8 + 7;
        std::vector<ZelInt16> quarter(std::size_t(inStride * 8), 0);
        for (int k = 0; k < count; ++k) {
            const ZelUint16 at = scan[round % 4 == 0 ? k : int(random() % 12)];
            quarter[std::size_t((at >> 8) * inStride + (at & 0xFF))] = ZelInt16(int(random() % unsigned(range)) - range / 2);
        }
        std::vector<ZelInt16> dirty = quarter;
        for (int r = 0; r < 8; ++r)
            for (int k = 0; k < inStride; ++k)
                if (r >= 4 || k >= 4) dirty[std::size_t(r * inStride + k)] = ZelInt16(random());
        const int dcIndex = int(random() % 256), acIndex = int(random() % 256);
        std::vector<ZelUint8> a = RandomPicture(random, 8), whole = a, portable = a;
        ZelVp9InvQuantDctAdd8x8Quarter_(dirty.data(), inStride, a.data() + stride + 1, stride, dcIndex, acIndex);
        ZelVp9InvQuantDctAdd8x8_(quarter.data(), inStride, whole.data() + stride + 1, stride, dcIndex, acIndex);
        ZelVp9InvQuantDctAdd8x8_C(quarter.data(), inStride, portable.data() + stride + 1, stride, dcIndex, acIndex);
        ASSERT_EQ(whole, portable) << "round " << round;
        ASSERT_EQ(a, whole) << "round " << round;
    }
}

TEST(Vp9InvQuantDeathTest, AnotherSizeStopsTheProcess)
{
    ZelInt16 block[64 * 64] = {};
    ZelUint8 picture[64 * 64] = {};
    EXPECT_DEATH(ZelVp9InvQuantDctAdd_(block, 64, picture, 64, block, 64, 0, 0, 12),
                 ZelAssertionRegex("size == 32", "ZelVp9InvQuantDctAdd_", "Video/Vp9/Codec/Common/ZelVp9InvQuantTrans_"));
    EXPECT_DEATH(ZelVp9InvQuantAdstAdd_(block, 64, picture, 64, block, 64, 0, 0, 64),
                 ZelAssertionRegex("size == 32", "ZelVp9InvQuantAdstAdd_", "Video/Vp9/Codec/Common/ZelVp9InvQuantTrans_"));
    EXPECT_DEATH(ZelVp9InvQuantDcAdd_(1, picture, 64, 0, 2),
                 ZelAssertionRegex("size == 32", "ZelVp9InvQuantDcAdd_", "Video/Vp9/Codec/Common/ZelVp9InvQuantTrans_"));
}

} // namespace
} // namespace vp9_inv_quant_test
