// Forward transforms against the bitstream's inverse transforms: every forward transform and its
// inverse give the residual back (and a forward transform undone by the other mixed inverse does
// not), a zero residual gives zero coefficients, and the 4x4 first-input rule; the quantiser's
// tables divide exactly, its dead zone and rounding at the edge indices, the 32x32 doubling, the
// clamp and the count; the operations on identical source and prediction.
#include "Video/Vp9/Codec/Encoder/ZelVp9TransQuant_.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "Video/Vp9/Codec/Common/ZelVp9InvQuantTrans.h"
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

TEST(Vp9Quantiser, TablesDivideByTheStepForEveryIndex)
{
    struct Entry {
        const ZelVp9QuantTable *table;
        const char *name;
        int q;
        ZelUint16 mult, shift, round;
    } entries[] = {
        {&ZelVp9DcQuantTable, "DC", 0, 1, 2, 2},       {&ZelVp9AcQuantTable, "AC", 9, 1, 4, 6},
        {&ZelVp9DcQuantTable, "DC", 3, 58255, 19, 3},  {&ZelVp9AcQuantTable, "AC", 255, 36712, 26, 685},
    };
    for (const Entry &e : entries) {
        EXPECT_EQ(e.table->mult[e.q], e.mult) << e.name << e.q;
        EXPECT_EQ(e.table->shift[e.q], e.shift) << e.name << e.q;
        EXPECT_EQ(e.table->round[e.q], e.round) << e.name << e.q;
    }
    for (int dc = 0; dc < 2; ++dc) {
        const ZelVp9QuantTable &t = dc ? ZelVp9DcQuantTable : ZelVp9AcQuantTable;
        const ZelInt16 *steps = dc ? ZelVp9DcQLookup : ZelVp9AcQLookup;
        for (int q = 0; q < 256; ++q) {
            for (ZelUint32 a = 0; a <= 32767; ++a) {
                if (((a * t.mult[q]) >> t.shift[q]) != a / ZelUint32(steps[q])) {
                    FAIL() << "index " << q << " a " << a;
                }
            }
            if (q > 0) {
                EXPECT_EQ(t.round[q], 3 * steps[q] / 8);
            }
        }
    }
}

// One coefficient at (row, col) of an otherwise empty block through the quantiser of its size.
ZelInt16 QuantOne(int n, int row, int col, ZelInt16 c, ZelUint8 dc, ZelUint8 ac, ZelUint32 *count)
{
    std::vector<ZelInt16> block(n * n, 0);
    block[row * n + col] = c;
    switch (n) {
    case 4: ZelVp9Quant4x4_(block.data(), n, block.data(), n, dc, ac, count); break;
    case 8: ZelVp9Quant8x8_(block.data(), n, block.data(), n, dc, ac, count); break;
    case 16: ZelVp9Quant16x16_(block.data(), n, block.data(), n, dc, ac, count); break;
    default: ZelVp9Quant32x32_(block.data(), n, block.data(), n, dc, ac, count); break;
    }
    return block[row * n + col];
}

TEST(Vp9Quantiser, DeadZoneRoundingClampAndCount)
{
    struct Case {
        int n, row, col;
        ZelInt16 c;
        ZelUint8 dc, ac;
        ZelInt16 level;
    } cases[] = {
        {4, 0, 0, 2, 0, 0, 1},          {4, 0, 0, 1, 0, 0, 0},         {8, 0, 1, 2, 0, 0, 1},
        {8, 3, 3, -2, 0, 0, -1},        {16, 2, 5, 10, 0, 9, 1},       {16, 2, 5, 9, 0, 9, 0},
        {4, 1, 0, -10, 0, 9, -1},       {16, 0, 0, 10, 9, 0, 1},       {16, 0, 0, 24, 9, 0, 2}, // DC index 9: step 14, offset 5
        {16, 5, 5, 1000, 0, 9, 62},     {32, 5, 5, 1000, 0, 9, 125},   // twice the level at 32x32
        {32, 0, 0, 32767, 0, 0, 16383}, {4, 3, 3, 32767, 0, 0, 8191},  {4, 3, 3, -32768, 0, 0, -8191},
    };
    for (const Case &k : cases) {
        ZelUint32 count = 99;
        EXPECT_EQ(QuantOne(k.n, k.row, k.col, k.c, k.dc, k.ac, &count), k.level) << k.n << " " << k.c;
        EXPECT_EQ(count, k.level != 0 ? 1u : 0u);
    }
    // The count covers the whole block, whatever the positions.
    std::vector<ZelInt16> block(32 * 32, 0);
    block[31 * 32 + 31] = 500;
    ZelUint32 count = 0;
    ZelVp9Quant32x32_(block.data(), 32, block.data(), 32, 0, 0, &count);
    EXPECT_EQ(count, 1u);
}

TEST(Vp9Quantiser, IdenticalSourceAndPredictionGiveNoLevels)
{
    using Op = void (*)(const ZelUint8 *, ZelInt32, const ZelUint8 *, ZelInt32, ZelInt16 *, ZelInt32, ZelInt16 *, ZelInt32, ZelUint8,
                        ZelUint8, ZelUint32, ZelUint32 *);
    const struct {
        Op op;
        ZelUint32 largest;
    } ops[] = {{ZelVp9DiffDctQuant_, 32}, {ZelVp9DiffAdstQuant_, 16}, {ZelVp9DiffAdstDctQuant_, 16}, {ZelVp9DiffDctAdstQuant_, 16}};
    std::mt19937 rng(5);
    std::vector<ZelUint8> pic(32 * 32);
    for (auto &v : pic) v = ZelUint8(rng());
    for (const auto &o : ops)
        for (ZelUint32 n = 4; n <= o.largest; n *= 2) {
            std::vector<ZelInt16> residual(32 * 32), coeffs(32 * 32, 7);
            ZelUint32 count = 99;
            o.op(pic.data(), 32, pic.data(), 32, residual.data(), 32, coeffs.data(), 32, 0, 0, n, &count);
            EXPECT_EQ(count, 0u) << n;
            for (ZelUint32 r = 0; r < n; ++r)
                for (ZelUint32 c = 0; c < n; ++c) ASSERT_EQ(coeffs[r * 32 + c], 0);
        }
}

} // namespace
