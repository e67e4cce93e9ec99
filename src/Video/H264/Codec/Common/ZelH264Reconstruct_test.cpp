// The reconstruction kernels against the standard's scaling and transform formulas written out
// directly (random levels whose intermediates stay within 16 bits), the worked values of each
// kernel, and the non-zero map.
#include "Video/H264/Codec/Common/ZelH264Reconstruct.h"

#include "Os/ZelProcessor.h"
#include "Video/H264/Codec/Common/ZelH264CodecCommon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace reconstruct_test {
namespace {

constexpr int kNormAdjust4[6][3] = {{10, 16, 13}, {11, 18, 14}, {13, 20, 16}, {14, 23, 18}, {16, 25, 20}, {18, 29, 23}};

int Norm4(int m, int i, int j)
{
    return kNormAdjust4[m][(i % 2 == 0 && j % 2 == 0) ? 0 : (i % 2 && j % 2) ? 1 : 2];
}

int Norm8(int m, int i, int j)
{
    static constexpr int v[6][6] = {{20, 18, 32, 19, 25, 24}, {22, 19, 35, 21, 28, 26}, {26, 23, 42, 24, 33, 31},
                                    {28, 25, 45, 26, 35, 33}, {32, 28, 51, 30, 40, 38}, {36, 32, 58, 34, 46, 43}};
    if (i % 4 == 0 && j % 4 == 0) return v[m][0];
    if (i % 2 && j % 2) return v[m][1];
    if (i % 4 == 2 && j % 4 == 2) return v[m][2];
    if ((i % 4 == 0 && j % 2) || (i % 2 && j % 4 == 0)) return v[m][3];
    if ((i % 4 == 0 && j % 4 == 2) || (i % 4 == 2 && j % 4 == 0)) return v[m][4];
    return v[m][5];
}

// Values far beyond 16 bits held at +-2^20: still out of range, and the transforms of such
// values stay within int.
int Held(long long v)
{
    return int(std::clamp(v, -(1LL << 20), 1LL << 20));
}

// Scaling of a 4x4 AC position with weight w, the standard's two QP ranges.
int Scale4(int c, int w, int qp, int i, int j)
{
    const long long ls = w * Norm4(qp % 6, i, j);
    return Held(qp >= 24 ? (c * ls) << (qp / 6 - 4) : (c * ls + (1 << (3 - qp / 6))) >> (4 - qp / 6));
}

int Scale8(int c, int w, int qp, int i, int j)
{
    const long long ls = w * Norm8(qp % 6, i, j);
    return Held(qp >= 36 ? (c * ls) << (qp / 6 - 6) : (c * ls + (1 << (5 - qp / 6))) >> (6 - qp / 6));
}

// Clears *fits when v leaves the 16 bits a conforming stream keeps every value of the scaling
// and transform within.
void Within16(int v, bool *fits)
{
    if (v < -32768 || v > 32767) *fits = false;
}

// The inverse transforms at full precision, rows then columns; fits (when given) tells whether
// every input and intermediate stayed within 16 bits.
std::array<int, 16> Inverse4(const std::array<int, 16> &d, bool *fits = nullptr)
{
    bool ignored = true;
    bool *in16 = fits ? fits : &ignored;
    *in16 = true;
    std::array<int, 16> f{}, r{};
    auto pass = [&](int d0, int d1, int d2, int d3, int *o) {
        const int e0 = d0 + d2, e1 = d0 - d2, e2 = (d1 >> 1) - d3, e3 = d1 + (d3 >> 1);
        o[0] = e0 + e3, o[1] = e1 + e2, o[2] = e1 - e2, o[3] = e0 - e3;
        for (int v : {d0, d1, d2, d3, e0, e1, e2, e3, o[0], o[1], o[2], o[3]}) Within16(v, in16);
    };
    for (int i = 0; i < 4; ++i) pass(d[4 * i], d[4 * i + 1], d[4 * i + 2], d[4 * i + 3], &f[size_t(4 * i)]);
    for (int j = 0; j < 4; ++j) {
        int o[4];
        pass(f[size_t(j)], f[size_t(4 + j)], f[size_t(8 + j)], f[size_t(12 + j)], o);
        for (int i = 0; i < 4; ++i) r[size_t(4 * i + j)] = (o[i] + 32) >> 6;
    }
    return r;
}

void Pass8(const int *d, int *o, bool *fits)
{
    const int a0 = d[0] + d[4], a4 = d[0] - d[4], a2 = (d[2] >> 1) - d[6], a6 = d[2] + (d[6] >> 1);
    const int b0 = a0 + a6, b2 = a4 + a2, b4 = a4 - a2, b6 = a0 - a6;
    const int a1 = -d[3] + d[5] - d[7] - (d[7] >> 1), a3 = d[1] + d[7] - d[3] - (d[3] >> 1);
    const int a5 = -d[1] + d[7] + d[5] + (d[5] >> 1), a7 = d[3] + d[5] + d[1] + (d[1] >> 1);
    const int b1 = a1 + (a7 >> 2), b7 = a7 - (a1 >> 2), b3 = a3 + (a5 >> 2), b5 = (a3 >> 2) - a5;
    const int out[8] = {b0 + b7, b2 + b5, b4 + b3, b6 + b1, b6 - b1, b4 - b3, b2 - b5, b0 - b7};
    for (int k = 0; k < 8; ++k) o[k] = out[k];
    for (int k = 0; k < 8; ++k) Within16(d[k], fits), Within16(out[k], fits);
    for (int v : {a0, a1, a2, a3, a4, a5, a6, a7, b0, b1, b2, b3, b4, b5, b6, b7}) Within16(v, fits);
}

// A block `width` columns wide and eight rows high, turned from levels to residual in place at
// column 1 of its rows: its rows equal the expected residual's (at column 1 of theirs), and
// column 0, the columns after the block and the row below it still hold the levels.
::testing::AssertionResult InPlaceAsExpected(const ZelInt16 *inPlace, const ZelInt16 *levels, int levelStride,
                                             const ZelInt16 *expected, int residualStride, int width)
{
    for (int y = 0; y < 8; ++y) {
        if (std::memcmp(inPlace + 1 + y * levelStride, expected + 1 + y * residualStride, width * sizeof(ZelInt16)) != 0)
            return ::testing::AssertionFailure() << "row " << y;
        for (int x = 0; x < levelStride; ++x)
            if ((x == 0 || x > width) && inPlace[y * levelStride + x] != levels[y * levelStride + x])
                return ::testing::AssertionFailure() << "row " << y << " column " << x << " beside the block written";
    }
    for (int x = 0; x < levelStride; ++x)
        if (inPlace[8 * levelStride + x] != levels[8 * levelStride + x])
            return ::testing::AssertionFailure() << "row 8 column " << x << " written";
    return ::testing::AssertionSuccess();
}

std::array<int, 64> Inverse8(const std::array<int, 64> &d, bool *fits = nullptr)
{
    bool ignored = true;
    bool *in16 = fits ? fits : &ignored;
    *in16 = true;
    std::array<int, 64> g{}, r{};
    for (int i = 0; i < 8; ++i) Pass8(&d[size_t(8 * i)], &g[size_t(8 * i)], in16);
    for (int j = 0; j < 8; ++j) {
        int col[8], o[8];
        for (int i = 0; i < 8; ++i) col[i] = g[size_t(8 * i + j)];
        Pass8(col, o, in16);
        for (int i = 0; i < 8; ++i) r[size_t(8 * i + j)] = (o[i] + 32) >> 6;
    }
    return r;
}

TEST(H264ReconstructTest, FlatAndWeightedScalingEqualTheStandardsFormulas)
{
    std::mt19937 rng(8);
    for (int qp = 0; qp < 52; ++qp) {
        SCOPED_TRACE(qp);
        for (int round = 0; round < 20; ++round) {
            // Levels small enough for 16-bit products at this QP.
            const int limit4 = std::max(1, 8000 / (ZelH264DequantTable4x4[qp][5]));
            const int limit8 = std::max(1, 8000 / (ZelH264DequantTable8x8[qp][2][2] / 4 + 1));
            std::uniform_int_distribution<int> d4(-limit4, limit4), d8(-limit8, limit8), dw(4, 64);
            ZelInt16 c4[4 * 5], out[4 * 6], outScaled[16];
            ZelInt32 w4[16], flat4[16];
            for (auto &v : c4) v = ZelInt16(d4(rng));
            for (int k = 0; k < 16; ++k) w4[k] = dw(rng), flat4[k] = 16;
            ZelH264Dequant4x4_(c4, 5, out, 6, qp);
            ZelH264Dequant4x4Scaled_C_(c4, 5, outScaled, 4, flat4, qp);
            for (int i = 0; i < 4; ++i) {
                for (int j = 0; j < 4; ++j) {
                    ASSERT_EQ(out[6 * i + j], Scale4(c4[5 * i + j], 16, qp, i, j));
                    ASSERT_EQ(outScaled[4 * i + j], out[6 * i + j]);
                }
            }
            // Weighted: a smaller range keeps the weighted products in 16 bits too.
            for (auto &v : c4) v = ZelInt16(v / 4);
            ZelH264Dequant4x4Scaled_C_(c4, 5, outScaled, 4, w4, qp);
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j)
                    ASSERT_EQ(outScaled[4 * i + j], ZelInt16(Scale4(c4[5 * i + j], w4[4 * i + j], qp, i, j)));

            std::vector<ZelInt16> c8(8 * 9), o8(64), o8s(64);
            std::vector<ZelInt32> w8(64), flat8(64, 16);
            for (auto &v : c8) v = ZelInt16(d8(rng));
            for (auto &v : w8) v = dw(rng);
            ZelH264Dequant8x8_Sse_(c8.data(), 9, o8.data(), 8, qp);
            ZelH264Dequant8x8Scaled_C_(c8.data(), 9, o8s.data(), 8, flat8.data(), qp);
            for (int i = 0; i < 8; ++i) {
                for (int j = 0; j < 8; ++j) {
                    ASSERT_EQ(o8[size_t(8 * i + j)], Scale8(c8[size_t(9 * i + j)], 16, qp, i, j)) << i << "," << j;
                    ASSERT_EQ(o8s[size_t(8 * i + j)], o8[size_t(8 * i + j)]);
                }
            }
            for (auto &v : c8) v = ZelInt16(v / 4);
            ZelH264Dequant8x8Scaled_C_(c8.data(), 9, o8s.data(), 8, w8.data(), qp);
            for (int i = 0; i < 8; ++i)
                for (int j = 0; j < 8; ++j)
                    ASSERT_EQ(o8s[size_t(8 * i + j)],
                              ZelInt16(Scale8(c8[size_t(9 * i + j)], w8[size_t(8 * i + j)], qp, i, j)));
        }
    }
}

TEST(H264ReconstructTest, ScalingGivesTheWorkedValues)
{
    ZelInt16 ones[16], out[16];
    for (auto &v : ones) v = 1;
    ZelH264Dequant4x4_(ones, 4, out, 4, 0);
    const ZelInt16 qp0[16] = {10, 13, 10, 13, 13, 16, 13, 16, 10, 13, 10, 13, 13, 16, 13, 16};
    for (int k = 0; k < 16; ++k) EXPECT_EQ(out[k], qp0[k]);
    ZelH264Dequant4x4_(ones, 4, out, 4, 6);
    for (int k = 0; k < 16; ++k) EXPECT_EQ(out[k], 2 * qp0[k]);

    ZelInt16 ones8[64], out8[64];
    for (auto &v : ones8) v = 1;
    ZelH264Dequant8x8_Sse_(ones8, 8, out8, 8, 0);
    EXPECT_EQ(out8[0], 5); // (20 + 2) >> 2
    EXPECT_EQ(out8[9], 5); // (18 + 2) >> 2
    ZelH264Dequant8x8_Sse_(ones8, 8, out8, 8, 36);
    EXPECT_EQ(out8[0], 320);
    EXPECT_EQ(ZelH264DequantTable8x8[51][2][2], 11520); // the largest entry
    // Beyond 16 bits the 8x8 scaling saturates.
    ones8[0] = 3000;
    ones8[1] = -3000;
    ZelH264Dequant8x8_Sse_(ones8, 8, out8, 8, 51);
    EXPECT_EQ(out8[0], 32767);
    EXPECT_EQ(out8[1], -32768);
}

TEST(H264ReconstructTest, InverseTransformsEqualTheStandardAtFullPrecision)
{
    std::mt19937 rng(31);
    std::uniform_int_distribution<int> d(-2000, 2000);
    for (int round = 0; round < 2000; ++round) {
        std::array<int, 16> in4{};
        ZelInt16 src[4 * 7], dst[4 * 5];
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) src[7 * i + j] = ZelInt16(in4[size_t(4 * i + j)] = d(rng));
        ZelH264InvTransform4x4_Sse_(src, 7, dst, 5);
        const auto r4 = Inverse4(in4);
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) ASSERT_EQ(dst[5 * i + j], r4[size_t(4 * i + j)]);
        ZelH264InvTransform4x4_Sse_(src, 7, src, 7); // in place
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) ASSERT_EQ(src[7 * i + j], r4[size_t(4 * i + j)]);

        std::array<int, 64> in8{};
        std::vector<ZelInt16> s8(8 * 10), d8(64);
        std::uniform_int_distribution<int> small(-600, 600);
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 8; ++j) s8[size_t(10 * i + j)] = ZelInt16(in8[size_t(8 * i + j)] = small(rng));
        ZelH264InvTransform8x8_Sse_(s8.data(), 10, d8.data(), 8);
        const auto r8 = Inverse8(in8);
        for (int k = 0; k < 64; ++k) ASSERT_EQ(d8[size_t(k)], r8[size_t(k)]) << k;
    }
}

// The pair kernel against two calls of the one-block kernel: random values, every 16-bit
// extreme pattern (where the passes wrap and the rounding halves first), in place and not.
TEST(H264ReconstructTest, PairedInverseTransformEqualsTwoSingleBlocks)
{
    std::mt19937 rng(161);
    std::uniform_int_distribution<int> any(-32768, 32767), small(-2000, 2000), pick(0, 3);
    const ZelInt16 extremes[4] = {-32768, 32767, 0, -1};
    for (int round = 0; round < 6000; ++round) {
        ZelInt16 src[4 * 11];
        for (ZelInt16 &v : src) {
            const int kind = round % 3;
            v = ZelInt16(kind == 0 ? small(rng) : kind == 1 ? any(rng) : extremes[pick(rng)]);
        }
        ZelInt16 pair[4 * 9] = {}, single[4 * 9] = {};
        ZelH264InvTransform4x4Pair_Sse_(src + 1, 11, pair, 9);
        ZelH264InvTransform4x4_Sse_(src + 1, 11, single, 9);
        ZelH264InvTransform4x4_Sse_(src + 5, 11, single + 4, 9);
        ASSERT_EQ(std::memcmp(pair, single, sizeof pair), 0) << round;
        ZelInt16 inPlace[4 * 11];
        std::memcpy(inPlace, src, sizeof src);
        ZelH264InvTransform4x4Pair_Sse_(inPlace + 1, 11, inPlace + 1, 11);
        for (int i = 0; i < 4; ++i) {
            ASSERT_EQ(std::memcmp(inPlace + 11 * i + 1, single + 9 * i, 8 * sizeof(ZelInt16)), 0) << round;
            ASSERT_EQ(inPlace[11 * i], src[11 * i]);                 // left of the pair untouched
            ASSERT_EQ(inPlace[11 * i + 9], src[11 * i + 9]);         // right of it too
        }
    }
}

// The codec kernels chosen for this processor's vector extensions while it lives (the dispatch's
// choice from what __builtin_cpu_supports reports), the process's own choice again after it.
struct KernelsOfThisProcessor {
    KernelsOfThisProcessor()
    {
        ZelProcessorInfo here{};
        here.architecture = ZEL_PROCESSOR_ARCH_X86_64;
        here.hasSse2 = 1;
        here.hasSsse3 = __builtin_cpu_supports("ssse3") ? 1 : 0;
        here.hasAvx = __builtin_cpu_supports("avx") ? 1 : 0;
        here.hasAvx2 = __builtin_cpu_supports("avx2") ? 1 : 0;
        ZelH264CodecCommonSelectKernels_(&here);
    }
    ~KernelsOfThisProcessor() { ZelH264CodecCommonSelectKernels_(ZelProcessorGetInfo()); }
};

// The four-block kernels (the generic ones, the AVX2 ones where this processor has them, and the
// ones the dispatch picks here), without and with DC values, against the single-block scaling
// and transform of each block: every QP, levels and DC values small, any and at the 16-bit
// extremes (where scaling wraps and the passes overflow), odd strides, in place and not; the
// columns beside the square and the row below it untouched.
TEST(H264ReconstructTest, QuadResidualEqualsItsFourBlocks)
{
    const KernelsOfThisProcessor selected;
    struct Kernels {
        const char *name;
        ZelH264DequantIdctQuadFn quad;
        ZelH264DequantIdctQuadDcFn quadDc;
    };
    std::vector<Kernels> kernels = {{"generic", ZelH264DequantIdctQuad_, ZelH264DequantIdctQuadDc_},
                                    {"dispatched", ZelH264DequantIdctQuad, ZelH264DequantIdctQuadDc}};
    if (__builtin_cpu_supports("avx2"))
        kernels.push_back({"avx2", ZelH264DequantIdctQuad_Avx2_, ZelH264DequantIdctQuadDc_Avx2_});

    std::mt19937 rng(4403);
    std::uniform_int_distribution<int> any(-32768, 32767), small(-300, 300), pick(0, 3);
    const ZelInt16 extremes[4] = {-32768, 32767, 0, -1};
    constexpr int kLevelStride = 11, kResidualStride = 13;
    for (int round = 0; round < 3000; ++round) {
        const ZelInt32 qp = round % 52;
        const int kind = round / 52 % 3;
        const auto value = [&] { return ZelInt16(kind == 0 ? small(rng) : kind == 1 ? any(rng) : extremes[pick(rng)]); };
        ZelInt16 levels[9 * kLevelStride];
        for (ZelInt16 &v : levels) v = value();
        const ZelInt16 dc[4] = {value(), value(), value(), value()};
        const ZelInt16 *square = levels + 1;
        for (const bool withDc : {false, true}) {
            ZelInt16 expected[9 * kResidualStride];
            std::fill(std::begin(expected), std::end(expected), ZelInt16(7));
            for (int b = 0; b < 4; ++b) {
                const int ox = 4 * (b % 2), oy = 4 * (b / 2);
                ZelInt16 c[16];
                ZelH264Dequant4x4_(square + ox + oy * kLevelStride, kLevelStride, c, 4, qp);
                if (withDc) c[0] = dc[b];
                ZelH264InvTransform4x4_Sse_(c, 4, expected + 1 + ox + oy * kResidualStride, kResidualStride);
            }
            for (const Kernels &k : kernels) {
                SCOPED_TRACE(std::string(k.name) + (withDc ? " with DC" : ""));
                const auto run = [&](const ZelInt16 *from, ZelInt32 fromStride, ZelInt16 *to, ZelInt32 toStride) {
                    if (withDc) k.quadDc(from, fromStride, qp, dc, to, toStride);
                    else k.quad(from, fromStride, qp, to, toStride);
                };
                ZelInt16 residual[9 * kResidualStride];
                std::fill(std::begin(residual), std::end(residual), ZelInt16(7));
                run(square, kLevelStride, residual + 1, kResidualStride);
                ASSERT_EQ(std::memcmp(residual, expected, sizeof residual), 0) << "round " << round;
                ZelInt16 inPlace[9 * kLevelStride];
                std::memcpy(inPlace, levels, sizeof levels);
                run(inPlace + 1, kLevelStride, inPlace + 1, kLevelStride);
                ASSERT_TRUE(InPlaceAsExpected(inPlace, levels, kLevelStride, expected, kResidualStride, 8))
                    << "round " << round;
            }
        }
    }
}

// The two-block 8x8 kernels (the generic one, the AVX2 one where this processor has it, and the
// one the dispatch picks here) against each block's own scaling and transform: every QP, levels
// small, any and at the 16-bit extremes (where scaling saturates and the passes overflow), one
// block all zero beside a coded one, only DC values; odd strides, in place and not; the columns
// beside the pair and the row below it untouched.
TEST(H264ReconstructTest, Residual8x8PairEqualsItsTwoBlocks)
{
    const KernelsOfThisProcessor selected;
    struct Kernel {
        const char *name;
        ZelH264DequantIdct8x8PairFn pair;
    };
    std::vector<Kernel> kernels = {{"generic", ZelH264DequantIdct8x8Pair_}, {"dispatched", ZelH264DequantIdct8x8Pair}};
    if (__builtin_cpu_supports("avx2")) kernels.push_back({"avx2", ZelH264DequantIdct8x8Pair_Avx2_});

    std::mt19937 rng(8817);
    std::uniform_int_distribution<int> any(-32768, 32767), small(-300, 300), pick(0, 3), side(0, 1);
    const ZelInt16 extremes[4] = {-32768, 32767, 0, -1};
    constexpr int kLevelStride = 19, kResidualStride = 21;
    for (int round = 0; round < 2600; ++round) {
        const ZelInt32 qp = round % 52;
        const int kind = round / 52 % 5;
        ZelInt16 levels[9 * kLevelStride];
        for (ZelInt16 &v : levels)
            v = ZelInt16(kind == 1 ? any(rng) : kind == 2 ? extremes[pick(rng)] : small(rng));
        ZelInt16 *pair = levels + 1;
        if (kind == 3) {
            // One block without levels, as an uncoded 8x8 block beside a coded one.
            const int zero = side(rng);
            for (int y = 0; y < 8; ++y) std::fill_n(pair + y * kLevelStride + 8 * zero, 8, ZelInt16(0));
        } else if (kind == 4) {
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 16; ++x)
                    if ((x & 7) != 0 || y != 0) pair[y * kLevelStride + x] = 0;
        }
        ZelInt16 expected[9 * kResidualStride];
        std::fill(std::begin(expected), std::end(expected), ZelInt16(7));
        for (int b = 0; b < 2; ++b) {
            ZelInt16 c[64];
            ZelH264Dequant8x8_Sse_(pair + 8 * b, kLevelStride, c, 8, qp);
            ZelH264InvTransform8x8_Sse_(c, 8, expected + 1 + 8 * b, kResidualStride);
        }
        for (const Kernel &k : kernels) {
            SCOPED_TRACE(k.name);
            ZelInt16 residual[9 * kResidualStride];
            std::fill(std::begin(residual), std::end(residual), ZelInt16(7));
            k.pair(pair, kLevelStride, qp, residual + 1, kResidualStride);
            ASSERT_EQ(std::memcmp(residual, expected, sizeof residual), 0) << "round " << round;
            ZelInt16 inPlace[9 * kLevelStride];
            std::memcpy(inPlace, levels, sizeof levels);
            k.pair(inPlace + 1, kLevelStride, qp, inPlace + 1, kLevelStride);
            ASSERT_TRUE(InPlaceAsExpected(inPlace, levels, kLevelStride, expected, kResidualStride, 16))
                << "round " << round;
        }
    }
}

// The four-block kernels a processor record selects: AVX2 on x86 with it, else the generic ones (the 8x8 pair likewise).
TEST(H264ReconstructTest, QuadResidualKernelIsTheWidestTheProcessorHas)
{
    struct Restore {
        ~Restore() { ZelH264CodecCommonSelectKernels_(ZelProcessorGetInfo()); }
    } restore;
    const struct {
        const char *name;
        ZelUint architecture;
        bool ssse3, avx2;
        ZelH264DequantIdctQuadFn expected;
        ZelH264DequantIdctQuadDcFn expectedDc;
        ZelH264DequantIdct8x8PairFn expectedPair;
    } cases[] = {
        {"x86-64 SSE2 only", ZEL_PROCESSOR_ARCH_X86_64, false, false, ZelH264DequantIdctQuad_, ZelH264DequantIdctQuadDc_,
         ZelH264DequantIdct8x8Pair_},
        {"x86-64 SSSE3", ZEL_PROCESSOR_ARCH_X86_64, true, false, ZelH264DequantIdctQuad_, ZelH264DequantIdctQuadDc_,
         ZelH264DequantIdct8x8Pair_},
        {"x86-64 AVX2", ZEL_PROCESSOR_ARCH_X86_64, true, true, ZelH264DequantIdctQuad_Avx2_,
         ZelH264DequantIdctQuadDc_Avx2_, ZelH264DequantIdct8x8Pair_Avx2_},
        {"x86 AVX2", ZEL_PROCESSOR_ARCH_X86, true, true, ZelH264DequantIdctQuad_Avx2_, ZelH264DequantIdctQuadDc_Avx2_,
         ZelH264DequantIdct8x8Pair_Avx2_},
        {"ARM64 with every flag", ZEL_PROCESSOR_ARCH_ARM64, true, true, ZelH264DequantIdctQuad_,
         ZelH264DequantIdctQuadDc_, ZelH264DequantIdct8x8Pair_},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ZelProcessorInfo info{};
        info.architecture = c.architecture;
        info.hasSse2 = 1;
        info.hasSsse3 = c.ssse3;
        info.hasAvx = c.avx2;
        info.hasAvx2 = c.avx2;
        ZelH264CodecCommonSelectKernels_(&info);
        EXPECT_EQ(ZelH264DequantIdctQuad, c.expected);
        EXPECT_EQ(ZelH264DequantIdctQuadDc, c.expectedDc);
        EXPECT_EQ(ZelH264DequantIdct8x8Pair, c.expectedPair);
    }
}

// The vector 4x4 clipped sum equals its plain twin: samples and residuals at random and at the
// extremes (sums that wrap past 16 bits clip as their low 16 bits do), strided, and in place.
TEST(H264ReconstructTest, VectorResidualAddEqualsThePlainOne)
{
    std::mt19937 rng(4);
    std::uniform_int_distribution<int> sample(0, 255), any(-32768, 32767), small(-300, 300), pick(0, 5);
    const ZelInt16 extremes[6] = {-32768, 32767, -256, 255, 0, -1};
    for (int round = 0; round < 3000; ++round) {
        ZelUint8 pred[4 * 7];
        ZelInt16 res[4 * 9];
        for (ZelUint8 &v : pred) v = ZelUint8(round % 5 == 0 ? 255 * (sample(rng) & 1) : sample(rng));
        for (ZelInt16 &v : res) {
            const int kind = round % 3;
            v = ZelInt16(kind == 0 ? small(rng) : kind == 1 ? any(rng) : extremes[pick(rng)]);
        }
        ZelUint8 vec[4 * 6], plain[4 * 6];
        std::memset(vec, 0x5A, sizeof vec);
        std::memset(plain, 0x5A, sizeof plain);
        ZelH264AddResidual4x4_Sse_(pred + 1, 7, res + 2, 9, vec + 1, 6);
        ZelH264AddResidual4x4_C_(pred + 1, 7, res + 2, 9, plain + 1, 6);
        ASSERT_EQ(std::memcmp(vec, plain, sizeof vec), 0) << round; // bytes beside the block untouched too
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) {
                const int sum = ZelInt16(ZelUint16(pred[1 + 7 * i + j] + res[2 + 9 * i + j]));
                ASSERT_EQ(plain[1 + 6 * i + j], std::clamp(sum, 0, 255)) << round;
            }
        ZelUint8 inPlace[4 * 7];
        std::memcpy(inPlace, pred, sizeof pred);
        ZelH264AddResidual4x4_Sse_(inPlace + 1, 7, res + 2, 9, inPlace + 1, 7);
        for (int i = 0; i < 4; ++i) ASSERT_EQ(std::memcmp(inPlace + 1 + 7 * i, plain + 1 + 6 * i, 4), 0) << round;
    }
}

// Flat scaling of two side-by-side blocks at once gives each block's own scaling, 16-bit wrap
// included, at every QP, strided, in place or not, and leaves the columns beside the pair alone.
TEST(H264ReconstructTest, PairedDequantisationEqualsTwoSingleBlocks)
{
    std::mt19937 rng(1611);
    std::uniform_int_distribution<int> any(-32768, 32767), small(-300, 300), pick(0, 3);
    const ZelInt16 extremes[4] = {-32768, 32767, 0, -1};
    for (int round = 0; round < 3000; ++round) {
        const ZelInt32 qp = round % 52;
        ZelInt16 src[4 * 11];
        for (ZelInt16 &v : src) {
            const int kind = round % 3;
            v = ZelInt16(kind == 0 ? small(rng) : kind == 1 ? any(rng) : extremes[pick(rng)]);
        }
        ZelInt16 pair[4 * 9], single[4 * 9];
        std::fill(std::begin(pair), std::end(pair), ZelInt16(7));
        std::fill(std::begin(single), std::end(single), ZelInt16(7));
        ZelH264Dequant4x4Pair_(src + 1, 11, pair, 9, qp);
        ZelH264Dequant4x4_(src + 1, 11, single, 9, qp);
        ZelH264Dequant4x4_(src + 5, 11, single + 4, 9, qp);
        ASSERT_EQ(std::memcmp(pair, single, sizeof pair), 0) << round; // column 8 of each row kept
        ZelInt16 inPlace[4 * 11];
        std::memcpy(inPlace, src, sizeof src);
        ZelH264Dequant4x4Pair_(inPlace + 1, 11, inPlace + 1, 11, qp);
        for (int i = 0; i < 4; ++i) {
            ASSERT_EQ(std::memcmp(inPlace + 11 * i + 1, single + 9 * i, 8 * sizeof(ZelInt16)), 0) << round;
            ASSERT_EQ(inPlace[11 * i], src[11 * i]);
            ASSERT_EQ(inPlace[11 * i + 9], src[11 * i + 9]);
        }
    }
}

// The paired scaling with DC values and inverse transform against its steps (two single-block
// scalings, the DC values put in, the paired transform) at every QP: levels small, any and
// extreme, the two blocks' levels apart at an odd stride, with and without the coefficient copy,
// and nothing written beside the pair's eight columns.
TEST(H264ReconstructTest, PairedResidualWithDcEqualsItsSteps)
{
    std::mt19937 rng(2161);
    std::uniform_int_distribution<int> any(-32768, 32767), small(-300, 300), pick(0, 3);
    const ZelInt16 extremes[4] = {-32768, 32767, 0, -1};
    for (int round = 0; round < 4000; ++round) {
        const ZelInt32 qp = round % 52;
        const int kind = round % 3;
        const auto value = [&] { return ZelInt16(kind == 0 ? small(rng) : kind == 1 ? any(rng) : extremes[pick(rng)]); };
        ZelInt16 levels[4 * 13];
        for (ZelInt16 &v : levels) v = value();
        const ZelInt16 dcLeft = value(), dcRight = value();
        const ZelInt16 *left = levels + 1, *right = levels + 7;
        ZelInt16 c[32], expected[4 * 9];
        std::fill(std::begin(expected), std::end(expected), ZelInt16(7));
        ZelH264Dequant4x4_(left, 13, c, 8, qp);
        ZelH264Dequant4x4_(right, 13, c + 4, 8, qp);
        c[0] = dcLeft;
        c[4] = dcRight;
        ZelInt16 coefs[4 * 9];
        std::fill(std::begin(coefs), std::end(coefs), ZelInt16(7));
        for (int i = 0; i < 4; ++i) std::memcpy(coefs + 9 * i, c + 8 * i, 8 * sizeof(ZelInt16));
        ZelH264InvTransform4x4Pair_Sse_(c, 8, expected, 9);
        for (const bool keep : {true, false}) {
            ZelInt16 coef[4 * 9], residual[4 * 9];
            std::fill(std::begin(coef), std::end(coef), ZelInt16(7));
            std::fill(std::begin(residual), std::end(residual), ZelInt16(7));
            ZelH264DequantIdctPairDc_(left, right, 13, qp, dcLeft, dcRight, keep ? coef : nullptr, 9, residual, 9);
            ASSERT_EQ(std::memcmp(residual, expected, sizeof residual), 0) << round;
            if (keep) {
                ASSERT_EQ(std::memcmp(coef, coefs, sizeof coef), 0) << round;
            } else {
                for (ZelInt16 v : coef) ASSERT_EQ(v, 7) << round;
            }
        }
    }
}

// The fused block reconstruction against its steps (flat scaling, the inverse transform, a
// clipped sum) at every QP: levels small, any and extreme, predictions random and at 0 and 255,
// odd strides; the residual and the samples beside the block's four columns.
TEST(H264ReconstructTest, FusedBlockReconstructionEqualsItsSteps)
{
    std::mt19937 rng(4161);
    std::uniform_int_distribution<int> any(-32768, 32767), small(-40, 40), pick(0, 3), sample(0, 255);
    const ZelInt16 extremes[4] = {-32768, 32767, 0, -1};
    for (int round = 0; round < 6000; ++round) {
        const ZelInt32 qp = round % 52;
        const int kind = (round / 52) % 3;
        ZelInt16 levels[4 * 7];
        for (ZelInt16 &v : levels) v = ZelInt16(kind == 0 ? small(rng) : kind == 1 ? any(rng) : extremes[pick(rng)]);
        ZelUint8 pred[4 * 9];
        const int fill = round % 5; // 0, 1: random; 2: all 0; 3: all 255; 4: 0 and 255 by column
        for (int i = 0; i < 4 * 9; ++i)
            pred[i] = ZelUint8(fill < 2 ? sample(rng) : fill == 2 ? 0 : fill == 3 ? 255 : (i % 2) * 255);
        ZelInt16 coefs[16], residual[4 * 6], fusedResidual[4 * 6];
        std::fill(std::begin(residual), std::end(residual), ZelInt16(7));
        std::fill(std::begin(fusedResidual), std::end(fusedResidual), ZelInt16(7));
        ZelUint8 out[4 * 5], fused[4 * 5];
        std::fill(std::begin(out), std::end(out), ZelUint8(9));
        std::fill(std::begin(fused), std::end(fused), ZelUint8(9));
        ZelH264Dequant4x4_(levels + 1, 7, coefs, 4, qp);
        ZelH264InvTransform4x4_Sse_(coefs, 4, residual, 6);
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) {
                const int v = pred[9 * i + 2 + j] + residual[6 * i + j];
                out[5 * i + j] = ZelUint8(std::clamp(v, 0, 255));
            }
        ZelH264DequantIdctAdd4x4_(levels + 1, 7, qp, pred + 2, 9, fusedResidual, 6, fused, 5);
        ASSERT_EQ(std::memcmp(residual, fusedResidual, sizeof residual), 0) << round;
        ASSERT_EQ(std::memcmp(out, fused, sizeof out), 0) << round;
    }
}

TEST(H264ReconstructTest, InverseTransformsGiveTheWorkedValues)
{
    struct Case {
        ZelInt16 dc;
        ZelInt16 expect;
    };
    for (const Case c : {Case{64, 1}, Case{32, 1}, Case{31, 0}, Case{-32, 0}, Case{-33, -1}, Case{0, 0}}) {
        SCOPED_TRACE(c.dc);
        ZelInt16 b4[16] = {c.dc};
        ZelH264InvTransform4x4_Sse_(b4, 4, b4, 4);
        for (int k = 0; k < 16; ++k) EXPECT_EQ(b4[k], c.expect);
        ZelInt16 b8[64] = {c.dc};
        ZelH264InvTransform8x8_Sse_(b8, 8, b8, 8);
        for (int k = 0; k < 64; ++k) EXPECT_EQ(b8[k], c.expect);
    }
}

// Every 16-bit value the rows and columns can leave for the rounding, as a lone DC value (every
// sample of the block is then that value): the 4x4 and 8x8 transforms and the weighted 4x4 path
// round each to (h + 32) >> 6 at full precision, up to 32767 where h + 32 leaves 16 bits.
TEST(H264ReconstructTest, InverseTransformsRoundEverySixteenBitValueAtFullPrecision)
{
    ZelInt32 flat[16];
    for (auto &w : flat) w = 16;
    const ZelInt16 noLevels[16] = {};
    for (int h = -32768; h <= 32767; ++h) {
        const int expect = (h + 32) >> 6;
        ZelInt16 b4[16] = {ZelInt16(h)}, w4[16];
        ZelH264InvTransform4x4_Sse_(b4, 4, b4, 4);
        ZelH264InvResidual4x4ScaledDc_(noLevels, 4, w4, 4, flat, 0, ZelInt16(h));
        ZelInt16 b8[64] = {ZelInt16(h)};
        ZelH264InvTransform8x8_Sse_(b8, 8, b8, 8);
        for (int k = 0; k < 16; ++k) {
            ASSERT_EQ(b4[k], expect) << "4x4, h " << h;
            ASSERT_EQ(w4[k], expect) << "weighted 4x4, h " << h;
        }
        for (int k = 0; k < 64; ++k) ASSERT_EQ(b8[k], expect) << "8x8, h " << h;
    }
}

// The largest value in 0..32767 for which fits holds (fits is monotone in the value).
template <typename Fits>
int LargestLevel(Fits fits)
{
    int lo = 0, hi = 32767;
    while (lo < hi) {
        const int mid = (lo + hi + 1) / 2;
        if (fits(mid)) lo = mid;
        else hi = mid - 1;
    }
    return lo;
}

// One transform size: the standard's scaling of a level at raster position k with weight w,
// the full-precision inverse transform, and our kernels from levels to residual.
template <int N>
struct TransformSize;

template <>
struct TransformSize<4> {
    static int Scale(int c, int w, int qp, int k) { return Scale4(c, w, qp, k / 4, k % 4); }
    static std::array<int, 16> Inverse(const std::array<int, 16> &d, bool *fits) { return Inverse4(d, fits); }
    static void Kernels(const ZelInt16 *levels, ZelInt16 *out, const ZelInt32 *weights, bool weighted, int qp)
    {
        if (weighted) {
            ZelH264InvResidual4x4Scaled_(levels, 4, out, 4, weights, qp);
        } else {
            ZelH264Dequant4x4_(levels, 4, out, 4, qp);
            ZelH264InvTransform4x4_Sse_(out, 4, out, 4);
        }
    }
};

template <>
struct TransformSize<8> {
    static int Scale(int c, int w, int qp, int k) { return Scale8(c, w, qp, k / 8, k % 8); }
    static std::array<int, 64> Inverse(const std::array<int, 64> &d, bool *fits) { return Inverse8(d, fits); }
    static void Kernels(const ZelInt16 *levels, ZelInt16 *out, const ZelInt32 *weights, bool weighted, int qp)
    {
        if (weighted) ZelH264Dequant8x8Scaled_C_(levels, 8, out, 8, weights, qp);
        else ZelH264Dequant8x8_Sse_(levels, 8, out, 8, qp);
        ZelH264InvTransform8x8_Sse_(out, 8, out, 8);
    }
};

// Levels at the limits one QP allows for an N x N block (the largest whose scaled values and
// transform stay within 16 bits, so a conforming stream may carry them): one position at a time
// with either sign, and all positions at once with random signs, through our kernels, equal to
// the standard at full precision. lone[negative][k] is the largest magnitude a lone scaled value
// at position k may have. Counts in *reached the lone DC levels whose scaled value is 32736 or
// more (where h + 32 leaves 16 bits).
template <int N>
void CheckLevelsAtTheLimits(int qp, const ZelInt32 *weights, bool weighted, const int (&lone)[2][N * N],
                            std::mt19937 &rng, int *reached)
{
    using T = TransformSize<N>;
    using Block = std::array<int, N * N>;
    auto reference = [&](const Block &c, bool *fits) {
        Block d{};
        for (int k = 0; k < N * N; ++k) d[size_t(k)] = T::Scale(c[size_t(k)], weights[k], qp, k);
        return T::Inverse(d, fits);
    };
    auto check = [&](const Block &c) {
        bool fits = false;
        const Block expect = reference(c, &fits);
        ASSERT_TRUE(fits);
        ZelInt16 levels[N * N], out[N * N];
        for (int k = 0; k < N * N; ++k) levels[k] = ZelInt16(c[size_t(k)]);
        T::Kernels(levels, out, weights, weighted, qp);
        for (int k = 0; k < N * N; ++k) ASSERT_EQ(out[k], expect[size_t(k)]) << "sample " << k;
    };
    for (int sign : {1, -1}) {
        for (int pos = 0; pos < N * N; ++pos) {
            const int limit = LargestLevel(
                [&](int level) { return std::abs(T::Scale(sign * level, weights[pos], qp, pos)) <= lone[sign < 0][pos]; });
            Block c{};
            c[size_t(pos)] = sign * limit;
            ASSERT_NO_FATAL_FAILURE(check(c)) << N << "x" << N << " position " << pos << ", level " << sign * limit;
            if (pos == 0 && sign > 0 && T::Scale(limit, weights[0], qp, 0) >= 32736) ++*reached;
        }
    }
    for (int round = 0; round < 4; ++round) {
        Block signs{};
        for (auto &v : signs) v = rng() & 1 ? 1 : -1;
        auto times = [&](int level) {
            Block c = signs;
            for (auto &v : c) v *= level;
            return c;
        };
        const int limit = LargestLevel([&](int level) {
            bool fits = false;
            reference(times(level), &fits);
            return fits;
        });
        ASSERT_NO_FATAL_FAILURE(check(times(limit))) << N << "x" << N << " all positions, level " << limit;
    }
}

// The largest magnitude of a lone value at each position of an N x N block, by sign, for the
// inverse transform to stay within 16 bits.
template <int N>
void LoneLimits(int (&lone)[2][N * N])
{
    for (int neg = 0; neg < 2; ++neg)
        for (int pos = 0; pos < N * N; ++pos)
            lone[neg][pos] = LargestLevel([&](int d) {
                std::array<int, N * N> b{};
                b[size_t(pos)] = neg ? -d : d;
                bool fits = false;
                TransformSize<N>::Inverse(b, &fits);
                return fits;
            });
}

// Levels at each QP's limits, flat and with weights at the ends of their range (1..255), for both
// transform sizes.
TEST(H264ReconstructTest, LevelsAtEachQpsLimitsReconstructAsTheStandard)
{
    std::mt19937 rng(77);
    ZelInt32 flat4[16], edge4[16], flat8[64], edge8[64];
    for (int k = 0; k < 16; ++k) flat4[k] = 16, edge4[k] = k % 3 == 0 ? 255 : k % 3 == 1 ? 1 : 16;
    for (int k = 0; k < 64; ++k) flat8[k] = 16, edge8[k] = k % 3 == 0 ? 255 : k % 3 == 1 ? 1 : 16;
    int lone4[2][16], lone8[2][64];
    LoneLimits<4>(lone4);
    LoneLimits<8>(lone8);
    int reachedRoundingBound = 0;
    for (int qp = 0; qp < 52; ++qp) {
        SCOPED_TRACE(qp);
        for (bool weighted : {false, true}) {
            ASSERT_NO_FATAL_FAILURE(
                CheckLevelsAtTheLimits<4>(qp, weighted ? edge4 : flat4, weighted, lone4, rng, &reachedRoundingBound));
            ASSERT_NO_FATAL_FAILURE(
                CheckLevelsAtTheLimits<8>(qp, weighted ? edge8 : flat8, weighted, lone8, rng, &reachedRoundingBound));
        }
    }
    // The lone DC levels reach the rounding's bound at many QPs.
    EXPECT_GT(reachedRoundingBound, 10);
}

TEST(H264ReconstructTest, LumaDcEqualsTheStandardForBothQpRangesAndWeights)
{
    std::mt19937 rng(4);
    for (int qp = 0; qp < 52; ++qp) {
        SCOPED_TRACE(qp);
        std::uniform_int_distribution<int> d(-40, 40), dw(4, 64);
        ZelInt16 c[16], out[16], outW[16];
        for (auto &v : c) v = ZelInt16(d(rng));
        const int w = dw(rng);
        ZelH264InvLumaDc_(c, 4, out, 4, qp);
        ZelH264InvLumaDcScaled_(c, 4, outW, 4, w, qp);
        // f = H c H, then the DC scaling of the two QP ranges.
        static constexpr int kH[4][4] = {{1, 1, 1, 1}, {1, 1, -1, -1}, {1, -1, -1, 1}, {1, -1, 1, -1}};
        for (int i = 0; i < 4; ++i) {
            for (int j = 0; j < 4; ++j) {
                int f = 0;
                for (int a = 0; a < 4; ++a)
                    for (int b = 0; b < 4; ++b) f += kH[i][a] * c[4 * a + b] * kH[b][j];
                auto scale = [&](int weight) {
                    const int ls = weight * Norm4(qp % 6, 0, 0);
                    return qp >= 36 ? (f * ls) << (qp / 6 - 6) : (f * ls + (1 << (5 - qp / 6))) >> (6 - qp / 6);
                };
                ASSERT_EQ(out[4 * i + j], ZelInt16(scale(16)));
                ASSERT_EQ(outW[4 * i + j], ZelInt16(scale(w)));
            }
        }
        // Every weight 16 is the flat path.
        ZelH264InvLumaDcScaled_(c, 4, outW, 4, 16, qp);
        for (int k = 0; k < 16; ++k) ASSERT_EQ(outW[k], out[k]);
    }
}

// The chroma DC of 4:2:0 as the standard writes it, at full precision: c through the 2x2
// transform, then ((f x LevelScale4x4(qp % 6, 0, 0)) << qp / 6) >> 5 with the flat weight 16.
std::array<long long, 4> ChromaDcReference(const ZelInt16 *c, int qp)
{
    const long long f[4] = {c[0] + c[1] + c[2] + c[3], c[0] - c[1] + c[2] - c[3], c[0] + c[1] - c[2] - c[3],
                            c[0] - c[1] - c[2] + c[3]};
    std::array<long long, 4> d{};
    for (int k = 0; k < 4; ++k) d[size_t(k)] = ((f[k] * 16 * Norm4(qp % 6, 0, 0)) * (1LL << (qp / 6))) >> 5;
    return d;
}

bool Within16(const std::array<long long, 4> &d)
{
    return std::all_of(d.begin(), d.end(), [](long long v) { return v >= -32768 && v <= 32767; });
}

TEST(H264ReconstructTest, ChromaDcEqualsTheStandardAtEveryAllowedResult)
{
    ZelInt16 out[4];
    const ZelInt16 one[4] = {1, 0, 0, 0}, all[4] = {1, 1, 1, 1};
    ZelH264InvChromaDc_(one, out, 0);
    EXPECT_EQ(std::vector<ZelInt16>(out, out + 4), (std::vector<ZelInt16>{5, 5, 5, 5}));
    ZelH264InvChromaDc_(all, out, 0);
    EXPECT_EQ(std::vector<ZelInt16>(out, out + 4), (std::vector<ZelInt16>{20, 0, 0, 0}));
    // A product beyond 16 bits whose half fits: 37 x 14 << 6 = 33152 at QPc 39 gives 16576.
    const ZelInt16 lone[4] = {37, 0, 0, 0};
    ZelH264InvChromaDc_(lone, out, 39);
    EXPECT_EQ(std::vector<ZelInt16>(out, out + 4), (std::vector<ZelInt16>{16576, 16576, 16576, 16576}));

    // Every sign pattern of the four levels in {-1, 0, 1}, scaled to the largest magnitude whose
    // results the standard allows at that QP (and one below it), and the 16-bit extremes where
    // they stay allowed; in place, as the kernel may work.
    int beyond16BitProducts = 0, cases = 0;
    for (int qp = 0; qp < 52; ++qp) {
        SCOPED_TRACE(qp);
        const int dcFactor = ZelH264DequantTable4x4[qp][0];
        for (int pattern = 1; pattern < 81; ++pattern) {
            int sign[4];
            for (int k = 0, p = pattern; k < 4; ++k, p /= 3) sign[k] = p % 3 - 1;
            auto levels = [&](long long m, ZelInt16 *c) {
                for (int k = 0; k < 4; ++k) c[k] = ZelInt16(std::clamp(sign[k] * m, -32768LL, 32767LL));
            };
            long long lo = 0, hi = 32768; // largest allowed magnitude, by bisection
            while (lo < hi) {
                const long long mid = (lo + hi + 1) / 2;
                ZelInt16 c[4];
                levels(mid, c);
                if (Within16(ChromaDcReference(c, qp))) lo = mid;
                else hi = mid - 1;
            }
            for (long long m : {lo, lo - 1, 32767LL, 32768LL}) {
                ZelInt16 c[4];
                levels(m, c);
                const std::array<long long, 4> want = ChromaDcReference(c, qp);
                if (m < 0 || !Within16(want)) continue;
                ++cases;
                for (int k = 0; k < 4; ++k) beyond16BitProducts += std::abs(c[k] * dcFactor) > 32767;
                ZelInt16 in[4] = {c[0], c[1], c[2], c[3]};
                ZelH264InvChromaDc_(in, in, qp);
                for (int k = 0; k < 4; ++k)
                    ASSERT_EQ(in[k], want[size_t(k)]) << "levels " << c[0] << " " << c[1] << " " << c[2] << " " << c[3];
            }
        }
    }
    // The table reaches the products that a 16-bit kernel wraps.
    EXPECT_GT(cases, 52 * 80);
    EXPECT_GT(beyond16BitProducts, 500);
}

// The Intra16x16 DC with weight matrices: a small weight at a low QP lets the transformed values
// exceed 16 bits while the scaled ones stay allowed.
TEST(H264ReconstructTest, LumaDcKeepsTransformedValuesBeyond16Bits)
{
    struct Case {
        int weight, qp;
        ZelInt16 c00, c01;
    };
    // f = c00 + c01 in the first column, c00 - c01 in the second, at all four rows.
    const Case cases[] = {{1, 0, 20000, 20000}, {1, 5, -16384, -16384}, {1, 8, 32767, 32767}, {4, 0, 30000, 10000},
                          {16, 0, 6553, 6553}, {1, 35, 1000, 999}, {2, 36, 700, -700}};
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << "weight " << k.weight << " qp " << k.qp);
        ZelInt16 c[16] = {k.c00, k.c01};
        ZelInt16 out[16];
        ZelH264InvLumaDcScaled_(c, 4, out, 4, k.weight, k.qp);
        const int ls = k.weight * Norm4(k.qp % 6, 0, 0);
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) {
                const long long f = j == 0 || j == 1 ? k.c00 + k.c01 : k.c00 - k.c01;
                const long long want = k.qp >= 36 ? (f * ls) << (k.qp / 6 - 6)
                                                  : (f * ls + (1 << (5 - k.qp / 6))) >> (6 - k.qp / 6);
                ASSERT_GE(want, -32768);
                ASSERT_LE(want, 32767);
                ASSERT_EQ(out[4 * i + j], want) << i << "," << j;
            }
        if (k.weight == 16) {
            ZelH264InvLumaDc_(c, 4, out, 4, k.qp);
            const long long f = k.c00 + k.c01;
            EXPECT_EQ(out[0], (f * ls + (1 << (5 - k.qp / 6))) >> (6 - k.qp / 6));
        }
    }
}

TEST(H264ReconstructTest, ScaledResidualCompositionsReplaceTheDcBeforeTheTransform)
{
    ZelInt32 flat[16];
    for (auto &w : flat) w = 16;
    ZelInt16 levels[16] = {0, 2, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1};
    ZelInt16 viaParts[16], composed[16];
    ZelH264Dequant4x4_(levels, 4, viaParts, 4, 28);
    ZelH264InvTransform4x4_Sse_(viaParts, 4, viaParts, 4);
    ZelH264InvResidual4x4Scaled_(levels, 4, composed, 4, flat, 28);
    for (int k = 0; k < 16; ++k) EXPECT_EQ(composed[k], viaParts[k]);

    ZelH264Dequant4x4_(levels, 4, viaParts, 4, 28);
    viaParts[0] = 640;
    ZelH264InvTransform4x4_Sse_(viaParts, 4, viaParts, 4);
    ZelH264InvResidual4x4ScaledDc_(levels, 4, composed, 4, flat, 28, 640);
    for (int k = 0; k < 16; ++k) EXPECT_EQ(composed[k], viaParts[k]);
}

TEST(H264ReconstructTest, NonZeroMapFollowsTheBlockScanAndThe8x8Grouping)
{
    std::vector<ZelInt16> mb(16 * 20, 0);
    ZelUint8 flags[16];
    mb[size_t(5 * 20 + 9)] = -3; // row 5, column 9: block column 2, block row 1
    ZelH264GetNonZeroBlocks_Sse_(mb.data(), 20, flags, 0);
    for (int k = 0; k < 16; ++k) EXPECT_EQ(flags[k], k == 6 ? 1 : 0) << k;
    ZelH264GetNonZeroBlocks_Sse_(mb.data(), 20, flags, 1);
    for (int k = 0; k < 16; ++k) EXPECT_EQ(flags[k], k >= 4 && k < 8 ? 1 : 0) << k;

    // Every block position on its own, against luma4x4BlkIdx; values outside the 16 columns
    // (the stride's slack) are never read as part of a block.
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            std::fill(mb.begin(), mb.end(), ZelInt16(0));
            for (int r = 0; r < 16; ++r)
                for (int c = 16; c < 20; ++c) mb[size_t(r * 20 + c)] = 7;
            mb[size_t((4 * y + 3) * 20 + 4 * x + 3)] = 1;
            ZelH264GetNonZeroBlocks_Sse_(mb.data(), 20, flags, 0);
            const int idx = 8 * (y / 2) + 4 * (x / 2) + 2 * (y % 2) + (x % 2);
            for (int k = 0; k < 16; ++k) EXPECT_EQ(flags[k], k == idx ? 1 : 0) << x << "," << y;
        }
    }
}

} // namespace
} // namespace reconstruct_test
