// Distortion measures: every provided entry of every measure and size equals the composition it
// stands for, computed from the portable kernels (SSD also from libyuv's sum of squared errors);
// identical blocks measure 0; FastSAD reads only the even rows, or is exact for blocks twice as
// wide as high; every other entry is InvalidDistortion, which stops the process.
#include "Video/Common/ZelDistortion.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <random>
#include <vector>

#include <libyuv/compare.h>

#include "Video/Common/ZelVideoCommon.h"
#include "common/ZelAssertionRegex.h"

namespace distortion_test {
namespace {

constexpr int kPitchA = 80;
constexpr int kPitchB = 96;

ZelUint32 NaiveSad(const ZelUint8 *a, int sa, const ZelUint8 *b, int sb, int w, int h)
{
    ZelUint32 sum = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) sum += ZelUint32(std::abs(a[y * sa + x] - b[y * sb + x]));
    return sum;
}

ZelUint32 NaiveSsd(const ZelUint8 *a, int sa, const ZelUint8 *b, int sb, int w, int h)
{
    ZelUint32 sum = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int d = a[y * sa + x] - b[y * sb + x];
            sum += ZelUint32(d * d);
        }
    return sum;
}

// The portable SATD of W x H as the sum of its 4 x 4 tiles (blocks of width or height 4) or
// 8 x 8 tiles.
ZelUint32 PortableHad(const ZelUint8 *a, int sa, const ZelUint8 *b, int sb, int w, int h)
{
    const int tile = (w == 4 || h == 4) ? 4 : 8;
    ZelUint32 sum = 0;
    for (int y = 0; y < h; y += tile)
        for (int x = 0; x < w; x += tile)
            sum += tile == 4 ? ZelSatd4x4_C(a + y * sa + x, sa, b + y * sb + x, sb)
                             : ZelSatd8x8_C(a + y * sa + x, sa, b + y * sb + x, sb);
    return sum;
}

ZelUint32 Composition(ZelDistortionType type, const ZelUint8 *a, const ZelUint8 *b, int w, int h)
{
    switch (type) {
    case ZelDistortionTypeSAD: return NaiveSad(a, kPitchA, b, kPitchB, w, h);
    case ZelDistortionTypeHAD: return PortableHad(a, kPitchA, b, kPitchB, w, h);
    case ZelDistortionTypeSSD: {
        const std::uint64_t peer = libyuv::ComputeSumSquareErrorPlane(a, kPitchA, b, kPitchB, w, h);
        EXPECT_EQ(peer, NaiveSsd(a, kPitchA, b, kPitchB, w, h));
        return ZelUint32(peer);
    }
    default:
        // Exact for blocks twice as wide as high, else twice the SAD of the even rows.
        if (w == 2 * h) return NaiveSad(a, kPitchA, b, kPitchB, w, h);
        return 2 * NaiveSad(a, 2 * kPitchA, b, 2 * kPitchB, w, h / 2);
    }
}

bool Provided(ZelDistortionType type, int log2w, int log2h)
{
    const int w = 1 << log2w, h = 1 << log2h;
    if (w < 2 || h < 2 || w > 4 * h || h > 4 * w) return false;
    if (w * h < 16 && !(w == 4 && h == 4)) {
        // 2 x 2, 2 x 4 and 4 x 2: SAD and SSD only.
        return type == ZelDistortionTypeSAD || type == ZelDistortionTypeSSD;
    }
    if (w == 2 || h == 2) return false;
    return w == h || w == 2 * h || h == 2 * w;
}

class DistortionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(ZelVideoCommonInitialize());
        ZelDistortionInitialize();
    }
};

TEST_F(DistortionTest, EveryProvidedEntryEqualsItsCompositionAndEveryOtherIsInvalid)
{
    std::mt19937 random(7);
    std::vector<ZelUint8> a(kPitchA * 64), b(kPitchB * 64);
    int provided = 0;
    for (int round = 0; round < 4; ++round) {
        // Full-range noise, then blocks that differ by small amounts, where rounding shows.
        for (auto &v : a) v = ZelUint8(random());
        for (std::size_t i = 0; i < b.size(); ++i)
            b[i] = round % 2 == 0 ? ZelUint8(random()) : ZelUint8(a[i % a.size()] + random() % 5);
        for (int t = 0; t < ZEL_DISTORTION_TYPES; ++t)
            for (int lw = 0; lw < ZEL_DISTORTION_LOG2_SIZES; ++lw)
                for (int lh = 0; lh < ZEL_DISTORTION_LOG2_SIZES; ++lh) {
                    const auto type = ZelDistortionType(t);
                    const ZelDistortionFn fn = ZelDistortionFunctions[t][lw][lh];
                    SCOPED_TRACE(testing::Message() << "type " << t << " " << (1 << lw) << "x" << (1 << lh));
                    if (!Provided(type, lw, lh)) {
                        EXPECT_EQ(fn, &InvalidDistortion);
                        continue;
                    }
                    ASSERT_NE(fn, &InvalidDistortion);
                    provided += round == 0;
                    EXPECT_EQ(fn(a.data(), kPitchA, b.data(), kPitchB), Composition(type, a.data(), b.data(), 1 << lw, 1 << lh));
                    EXPECT_EQ(fn(a.data(), kPitchA, a.data(), kPitchA), 0u) << "identical blocks";
                }
    }
    EXPECT_EQ(provided, 16 * 2 + 13 * 2) << "the SAD and SSD rows of 16 sizes, HAD and FastSAD of 13";
}

TEST_F(DistortionTest, FastSadReadsOnlyTheEvenRowsOfTallAndSquareBlocks)
{
    std::vector<ZelUint8> a(kPitchA * 64, 100), b(kPitchB * 64, 100);
    for (int y = 1; y < 64; y += 2)
        for (int x = 0; x < 64; ++x) b[y * kPitchB + x] = 103;
    const auto fast = ZelDistortionFunctions[ZelDistortionTypeFastSAD];
    const auto sad = ZelDistortionFunctions[ZelDistortionTypeSAD];
    for (int lw = 2; lw <= 6; ++lw) EXPECT_EQ(fast[lw][lw](a.data(), kPitchA, b.data(), kPitchB), 0u) << (1 << lw);
    EXPECT_EQ(sad[4][4](a.data(), kPitchA, b.data(), kPitchB), 8u * 16 * 3);
    // 8 x 8 against the portable 8 x 4 kernel over the even rows: random samples, then extremes.
    std::mt19937 rng(7);
    for (int round = 0; round < 64; ++round) {
        for (auto &v : a) v = ZelUint8(round < 48 ? rng() : (rng() & 1) * 255);
        for (auto &v : b) v = ZelUint8(round < 48 ? rng() : (rng() & 1) * 255);
        const int x = int(rng() % 56), y = int(rng() % 56);
        const ZelUint8 *pa = a.data() + y * kPitchA + x, *pb = b.data() + y * kPitchB + x;
        EXPECT_EQ(fast[3][3](pa, kPitchA, pb, kPitchB), 2 * ZelSad8x4_C(pa, 2 * kPitchA, pb, 2 * kPitchB)) << round;
    }
    // Blocks twice as wide as high are measured exactly.
    for (int lw = 3; lw <= 6; ++lw)
        EXPECT_EQ(fast[lw][lw - 1](a.data(), kPitchA, b.data(), kPitchB), sad[lw][lw - 1](a.data(), kPitchA, b.data(), kPitchB))
            << (1 << lw);
    // HAD 16 x 32 sees a difference in its lower half.
    std::vector<ZelUint8> c(kPitchB * 64, 100);
    for (int y = 16; y < 32; ++y) c[y * kPitchB + 3] = 140;
    EXPECT_NE(ZelDistortionFunctions[ZelDistortionTypeHAD][4][5](a.data(), kPitchA, c.data(), kPitchB), 0u);
}

TEST_F(DistortionTest, TheStoredKernelsAreTheOnesChosenAtInitialisation)
{
    // The table keeps the dispatched kernels' values: a later change of a pointer does not reach it.
    const ZelBlockMetricFn chosen = ZelSad32x32;
    ZelSad32x32 = [](const ZelUint8 *, ZelInt32, const ZelUint8 *, ZelInt32) -> ZelUint32 { return 12345; };
    std::vector<ZelUint8> a(kPitchA * 64, 1), b(kPitchB * 64, 2);
    EXPECT_EQ(ZelDistortionFunctions[ZelDistortionTypeSAD][5][5](a.data(), kPitchA, b.data(), kPitchB), 1024u);
    ZelSad32x32 = chosen;
}

TEST(DistortionDeathTest, AnEntryThatNoMeasureProvidesStopsTheProcess)
{
    ASSERT_TRUE(ZelVideoCommonInitialize());
    ZelDistortionInitialize();
    ZelUint8 a[4] = {}, b[4] = {};
    EXPECT_DEATH(ZelDistortionFunctions[ZelDistortionTypeHAD][1][1](a, 2, b, 2),
                 ZelAssertionRegex("0", "InvalidDistortion", "Video/Common/ZelDistortion"));
}

} // namespace
} // namespace distortion_test
