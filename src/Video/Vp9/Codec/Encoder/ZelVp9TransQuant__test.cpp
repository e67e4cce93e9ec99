// Forward transforms against the bitstream's inverse transforms: every forward transform and its
// inverse give the residual back (and a forward transform undone by the other mixed inverse does
// not), a zero residual gives zero coefficients, and the 4x4 first-input rule.
#include "Video/Vp9/Codec/Encoder/ZelVp9TransQuant_.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "Video/Vp9/Codec/Common/ZelVp9InvTransform.h"

namespace {

using Fwd = void (*)(const ZelInt16 *, ZelInt32, ZelInt16 *, ZelInt32);
using InvAdd = void (*)(const ZelInt16 *, ZelInt32, ZelUint8 *, ZelInt32);

struct Pair {
    const char *name;
    int n;
    Fwd fwd;
    InvAdd inv;
};

// The largest reconstruction error over random residuals of the given amplitude.
int WorstError(const Pair &p, int amplitude, int trials)
{
    std::mt19937 rng(11);
    const int n = p.n;
    int worst = 0;
    for (int t = 0; t < trials; ++t) {
        std::vector<ZelInt16> r(n * n), coeffs(n * n);
        for (auto &v : r) v = ZelInt16(int(rng() % (2 * amplitude + 1)) - amplitude);
        p.fwd(r.data(), n, coeffs.data(), n);
        std::vector<ZelUint8> pic(n * n, 128);
        p.inv(coeffs.data(), n, pic.data(), n);
        for (int i = 0; i < n * n; ++i) worst = std::max(worst, std::abs(int(pic[i]) - 128 - r[i]));
    }
    return worst;
}

const Pair kPairs[] = {
    {"DCT 4", 4, ZelVp9FwdDct4x4_, ZelVp9InvDctAdd4x4_},
    {"ADST 4", 4, ZelVp9FwdAdst4x4_, ZelVp9InvAdstAdd4x4_},
    {"ADST columns, DCT rows 4", 4, ZelVp9FwdAdstDct4x4_, ZelVp9InvDctAdstAdd4x4_},
    {"DCT columns, ADST rows 4", 4, ZelVp9FwdDctAdst4x4_, ZelVp9InvAdstDctAdd4x4_},
    {"DCT 8", 8, ZelVp9FwdDct8x8_, ZelVp9InvDctAdd8x8_},
    {"ADST 8", 8, ZelVp9FwdAdst8x8_, ZelVp9InvAdstAdd8x8_},
    {"ADST columns, DCT rows 8", 8, ZelVp9FwdAdstDct8x8_, ZelVp9InvDctAdstAdd8x8_},
    {"DCT columns, ADST rows 8", 8, ZelVp9FwdDctAdst8x8_, ZelVp9InvAdstDctAdd8x8_},
    {"DCT 16", 16, ZelVp9FwdDct16x16_, ZelVp9InvDctAdd16x16_},
    {"ADST 16", 16, ZelVp9FwdAdst16x16_, ZelVp9InvAdstAdd16x16_},
    {"ADST columns, DCT rows 16", 16, ZelVp9FwdAdstDct16x16_, ZelVp9InvDctAdstAdd16x16_},
    {"DCT columns, ADST rows 16", 16, ZelVp9FwdDctAdst16x16_, ZelVp9InvAdstDctAdd16x16_},
    {"DCT 32", 32, ZelVp9FwdDct32x32_, ZelVp9InvDctAdd32x32_},
};

TEST(Vp9ForwardTransforms, EveryForwardTransformIsUndoneByItsInverse)
{
    for (const Pair &p : kPairs) {
        EXPECT_LE(WorstError(p, 100, 40), 1) << p.name;
        // Full-range residuals: the row passes' sums leave 16 bits.
        EXPECT_LE(WorstError(p, 127, 10), 1) << p.name;
    }
}

TEST(Vp9ForwardTransforms, ASwappedMixedInverseDoesNotReconstruct)
{
    const Pair swapped[] = {{"4", 4, ZelVp9FwdAdstDct4x4_, ZelVp9InvAdstDctAdd4x4_},
                            {"8", 8, ZelVp9FwdDctAdst8x8_, ZelVp9InvDctAdstAdd8x8_},
                            {"16", 16, ZelVp9FwdAdstDct16x16_, ZelVp9InvAdstDctAdd16x16_}};
    for (const Pair &p : swapped) EXPECT_GT(WorstError(p, 100, 4), 10) << p.name;
}

TEST(Vp9ForwardTransforms, AZeroResidualGivesZeroCoefficients)
{
    for (const Pair &p : kPairs) {
        std::vector<ZelInt16> r(p.n * p.n, 0), coeffs(p.n * p.n, 99);
        p.fwd(r.data(), p.n, coeffs.data(), p.n);
        for (ZelInt16 v : coeffs) ASSERT_EQ(v, 0) << p.name;
    }
}

TEST(Vp9ForwardTransforms, TheFirstInputOfA4x4BlockGainsOneWhenItIsNotZero)
{
    // The residual 1 at (0, 0) enters the column pass as 17: coefficient (1, 1) is 4 (16 gives 3).
    ZelInt16 r[16] = {1}, coeffs[16] = {};
    ZelVp9FwdDct4x4_(r, 4, coeffs, 4);
    EXPECT_EQ(coeffs[5], 4);
    EXPECT_EQ(coeffs[0], 2);
}

} // namespace
