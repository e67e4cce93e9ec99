// Forward transforms against the bitstream's inverse transforms: every forward transform and its
// inverse give the residual back (and a forward transform undone by the other mixed inverse does
// not), a zero residual gives zero coefficients, and the 4x4 first-input rule; the quantiser's
// tables divide exactly, its dead zone and rounding at the edge indices, the 32x32 doubling, the
// clamp and the count; the operations on identical source and prediction; the vector kernels
// against their portable twins, and the setter that chooses between them.
#include "Video/Vp9/Codec/Encoder/ZelVp9TransQuant_.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

#include "Video/Vp9/Codec/Common/ZelVp9InvQuantTrans.h"
#include "Video/Vp9/Codec/Common/ZelVp9InvTransform.h"
#include "Os/ZelProcessor.h"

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

// Residual patterns of 8-bit samples: random at several amplitudes, the extremes, and the sign
// patterns that drive single coefficients to their largest (checkerboards, stripes, halves).
std::vector<std::vector<ZelInt16>> ResidualPatterns8x8()
{
    std::vector<std::vector<ZelInt16>> out;
    std::mt19937 rng(23);
    for (int amplitude : {1, 3, 20, 100, 255})
        for (int t = 0; t < 200; ++t) {
            std::vector<ZelInt16> r(64);
            for (auto &v : r) v = ZelInt16(int(rng() % (2 * amplitude + 1)) - amplitude);
            out.push_back(r);
        }
    for (int sign : {1, -1}) {
        const auto add = [&](auto f) {
            std::vector<ZelInt16> r(64);
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x) r[y * 8 + x] = ZelInt16(sign * f(y, x));
            out.push_back(r);
        };
        add([](int, int) { return 255; });
        add([](int y, int x) { return (x + y) % 2 ? 255 : -255; });
        add([](int, int x) { return x % 2 ? 255 : -255; });
        add([](int y, int) { return y % 2 ? 255 : -255; });
        add([](int y, int x) { return x < 4 && y < 4 ? 255 : -255; });
        add([](int, int x) { return x < 4 ? 255 : -255; });
        add([](int y, int x) { return y == 0 && x == 0 ? 255 : 0; });
        add([](int y, int x) { return ((x ^ y) & 2) ? 255 : -255; });
    }
    // Random signs at full amplitude.
    for (int t = 0; t < 200; ++t) {
        std::vector<ZelInt16> r(64);
        for (auto &v : r) v = ZelInt16(rng() & 1 ? 255 : -255);
        out.push_back(r);
    }
    return out;
}

bool HasAvx2() { return __builtin_cpu_supports("avx2"); }

// The sign patterns that drive each coefficient of a portable 8x8 transform to its largest: the
// signs of its column and row basis functions (read from impulses) at full amplitude.
std::vector<std::vector<ZelInt16>> BasisSignPatterns8x8(Fwd portable)
{
    int column[8][8], row[8][8]; // [coefficient][position]: the sign of the basis function
    for (int p = 0; p < 8; ++p) {
        std::vector<ZelInt16> in(64, 0), out(64);
        in[p * 8] = 255;
        portable(in.data(), 8, out.data(), 8);
        for (int u = 0; u < 8; ++u) column[u][p] = out[u * 8] < 0 ? -1 : 1;
        std::fill(in.begin(), in.end(), 0);
        in[p] = 255;
        portable(in.data(), 8, out.data(), 8);
        for (int v = 0; v < 8; ++v) row[v][p] = out[v] < 0 ? -1 : 1;
    }
    std::vector<std::vector<ZelInt16>> patterns;
    for (int u = 0; u < 8; ++u)
        for (int v = 0; v < 8; ++v)
            for (int sign : {1, -1}) {
                std::vector<ZelInt16> r(64);
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 8; ++x) r[y * 8 + x] = ZelInt16(sign * 255 * column[u][y] * row[v][x]);
                patterns.push_back(r);
            }
    return patterns;
}

// The four 8x8 transforms, at two strides, nothing written outside the block.
TEST(Vp9ForwardKernels, TheVector8x8TransformsEqualTheirPortableKernels)
{
    if (!HasAvx2()) GTEST_SKIP() << "no AVX2";
    const struct {
        const char *name;
        Fwd portable, vector;
    } kernels[] = {{"DCT", ZelVp9FwdDct8x8_C, ZelVp9FwdDct8x8_Avx2},
                   {"ADST", ZelVp9FwdAdst8x8_C, ZelVp9FwdAdst8x8_Avx2},
                   {"ADST columns, DCT rows", ZelVp9FwdAdstDct8x8_C, ZelVp9FwdAdstDct8x8_Avx2},
                   {"DCT columns, ADST rows", ZelVp9FwdDctAdst8x8_C, ZelVp9FwdDctAdst8x8_Avx2}};
    for (const auto &k : kernels) {
        std::vector<std::vector<ZelInt16>> patterns = ResidualPatterns8x8(), basis = BasisSignPatterns8x8(k.portable);
        patterns.insert(patterns.end(), basis.begin(), basis.end());
        for (const auto &r : patterns)
            for (int stride : {8, 64}) {
                std::vector<ZelInt16> in(8 * stride, 0x5555), a(8 * stride, 7), b(8 * stride, 7);
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 8; ++x) in[y * stride + x] = r[y * 8 + x];
                k.portable(in.data(), stride, a.data(), stride);
                k.vector(in.data(), stride, b.data(), stride);
                ASSERT_EQ(a, b) << k.name << " stride " << stride << " first residual " << r[0];
            }
    }
}

// The four 4x4 transforms on the top-left quarters of the same patterns.
TEST(Vp9ForwardKernels, TheVector4x4TransformsEqualTheirPortableKernels)
{
    if (!HasAvx2()) GTEST_SKIP() << "no AVX2";
    const struct {
        const char *name;
        Fwd portable, vector;
    } kernels[] = {{"DCT", ZelVp9FwdDct4x4_C, ZelVp9FwdDct4x4_Avx2},
                   {"ADST", ZelVp9FwdAdst4x4_C, ZelVp9FwdAdst4x4_Avx2},
                   {"ADST columns, DCT rows", ZelVp9FwdAdstDct4x4_C, ZelVp9FwdAdstDct4x4_Avx2},
                   {"DCT columns, ADST rows", ZelVp9FwdDctAdst4x4_C, ZelVp9FwdDctAdst4x4_Avx2}};
    for (const auto &k : kernels)
        for (const auto &r : ResidualPatterns8x8())
            for (int stride : {4, 64}) {
                std::vector<ZelInt16> in(4 * stride, 0x5555), a(4 * stride, 7), b(4 * stride, 7);
                for (int y = 0; y < 4; ++y)
                    for (int x = 0; x < 4; ++x) in[y * stride + x] = r[y * 8 + x];
                k.portable(in.data(), stride, a.data(), stride);
                k.vector(in.data(), stride, b.data(), stride);
                ASSERT_EQ(a, b) << k.name << " stride " << stride << " first residual " << r[0];
            }
}

TEST(Vp9ForwardKernels, TheVectorQuantisersEqualTheirPortableKernels)
{
    if (!HasAvx2()) GTEST_SKIP() << "no AVX2";
    std::mt19937 rng(29);
    const ZelInt16 extremes[] = {0, 1, -1, 2, -2, 32767, -32767, -32768, 32766, 1000, -1000};
    for (int q = 0; q < 256; ++q)
        for (int t = 0; t < 6; ++t) {
            std::vector<ZelInt16> in(8 * 16);
            for (auto &v : in) {
                switch (t) {
                case 0: v = ZelInt16(rng()); break;                         // the whole 16-bit range
                case 1: v = ZelInt16(int(rng() % 601) - 300); break;        // around the steps
                case 2: v = extremes[rng() % (sizeof extremes / sizeof *extremes)]; break;
                default: v = ZelInt16(int(rng() % 8001) - 4000); break;
                }
            }
            const ZelUint8 dc = ZelUint8(t % 2 ? q : 255 - q), ac = ZelUint8(q);
            for (int stride : {8, 16}) {
                std::vector<ZelInt16> a(8 * 16, 3), b(8 * 16, 3);
                ZelUint32 ca = 99, cb = 98;
                ZelVp9Quant8x8_C(in.data(), stride, a.data(), stride, dc, ac, &ca);
                ZelVp9Quant8x8_Avx2(in.data(), stride, b.data(), stride, dc, ac, &cb);
                ASSERT_EQ(a, b) << "q " << q << " pattern " << t;
                ASSERT_EQ(ca, cb) << "q " << q << " pattern " << t;
                // In place, as the fused operations quantise.
                std::vector<ZelInt16> ia = in, ib = in;
                ZelVp9Quant8x8_C(ia.data(), stride, ia.data(), stride, dc, ac, &ca);
                ZelVp9Quant8x8_Avx2(ib.data(), stride, ib.data(), stride, dc, ac, &cb);
                ASSERT_EQ(ia, ib);
                ASSERT_EQ(ca, cb);
                // The 4x4 quantiser on the same values.
                std::vector<ZelInt16> qa(8 * 16, 3), qb(8 * 16, 3);
                ZelVp9Quant4x4_C(in.data(), stride, qa.data(), stride, dc, ac, &ca);
                ZelVp9Quant4x4_Avx2(in.data(), stride, qb.data(), stride, dc, ac, &cb);
                ASSERT_EQ(qa, qb) << "4x4 q " << q << " pattern " << t;
                ASSERT_EQ(ca, cb) << "4x4 q " << q << " pattern " << t;
            }
        }
}

TEST(Vp9ForwardKernels, TheVectorDiffDctQuantsEqualTheirPortableKernels)
{
    if (!HasAvx2()) GTEST_SKIP() << "no AVX2";
    std::mt19937 rng(31);
    // The sign patterns that drive each DCT coefficient to its largest come too: the vector
    // quantiser takes the transform's coefficients in 16-bit lanes.
    auto patterns = ResidualPatterns8x8();
    const auto basis = BasisSignPatterns8x8(ZelVp9FwdDct8x8_C);
    patterns.insert(patterns.end(), basis.begin(), basis.end());
    std::vector<int> everyQ(256);
    for (int q = 0; q < 256; ++q) everyQ[std::size_t(q)] = q;
    const std::vector<int> someQ = {0, 1, 9, 60, 128, 200, 255};
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        // Source and prediction whose difference is the pattern (both within 0..255).
        const ZelInt32 ss = i % 2 ? 8 : 40, ps = i % 3 ? 8 : 72, cs = i % 2 ? 8 : 64;
        std::vector<ZelUint8> src(8 * ss), pred(8 * ps);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                const int d = patterns[i][y * 8 + x], lo = d < 0 ? -d : 0, hi = d < 0 ? 255 : 255 - d;
                const int p = lo + int(rng() % ZelUint32(hi - lo + 1));
                pred[y * ps + x] = ZelUint8(p);
                src[y * ss + x] = ZelUint8(p + d);
            }
        // Every quantiser index (its power-of-two steps among them) on some of the patterns.
        for (int q : i % 64 == 0 ? everyQ : someQ) {
            const ZelUint8 qi = ZelUint8(q), dc = ZelUint8((q * 7 + int(i)) & 255);
            std::vector<ZelInt16> a(8 * cs, 5), b(8 * cs, 5);
            ZelUint32 ca = 99, cb = 98;
            ZelVp9DiffDctQuant8x8_C(src.data(), ss, pred.data(), ps, a.data(), cs, dc, qi, &ca);
            ZelVp9DiffDctQuant8x8_Avx2(src.data(), ss, pred.data(), ps, b.data(), cs, dc, qi, &cb);
            ASSERT_EQ(a, b) << "pattern " << i << " q " << q;
            ASSERT_EQ(ca, cb) << "pattern " << i << " q " << q;
            // The 4x4 operation on the top-left quarter.
            std::vector<ZelInt16> a4(4 * cs, 5), b4(4 * cs, 5);
            ZelVp9DiffDctQuant4x4_C(src.data(), ss, pred.data(), ps, a4.data(), cs, dc, qi, &ca);
            ZelVp9DiffDctQuant4x4_Avx2(src.data(), ss, pred.data(), ps, b4.data(), cs, dc, qi, &cb);
            ASSERT_EQ(a4, b4) << "4x4 pattern " << i << " q " << q;
            ASSERT_EQ(ca, cb) << "4x4 pattern " << i << " q " << q;
            // The 4x4 ADST forms, on the same quarter and on the next one.
            using Op = void (*)(const ZelUint8 *, ZelInt32, const ZelUint8 *, ZelInt32, ZelInt16 *, ZelInt32, ZelUint8, ZelUint8, ZelUint32 *);
            const struct {
                const char *name;
                Op portable, vector;
            } adst[] = {{"ADST", ZelVp9DiffAdstQuant4x4_C, ZelVp9DiffAdstQuant4x4_Avx2},
                        {"ADST columns, DCT rows", ZelVp9DiffAdstDctQuant4x4_C, ZelVp9DiffAdstDctQuant4x4_Avx2},
                        {"DCT columns, ADST rows", ZelVp9DiffDctAdstQuant4x4_C, ZelVp9DiffDctAdstQuant4x4_Avx2}};
            for (const auto &k : adst)
                for (int at : {0, 4}) {
                    std::vector<ZelInt16> pa(4 * cs, 5), pb(4 * cs, 5);
                    const ZelUint8 *s4 = src.data() + at * ss + at, *p4 = pred.data() + at * ps + at;
                    k.portable(s4, ss, p4, ps, pa.data(), cs, dc, qi, &ca);
                    k.vector(s4, ss, p4, ps, pb.data(), cs, dc, qi, &cb);
                    ASSERT_EQ(pa, pb) << k.name << " pattern " << i << " q " << q << " at " << at;
                    ASSERT_EQ(ca, cb) << k.name << " pattern " << i << " q " << q << " at " << at;
                }
        }
    }
}

// The blocks at the edge of quantising to nothing, at every quantiser index: each one a column
// basis function's signs in a single column (its whole weight on one input of the row pass, where
// a bound on the rows' magnitudes is least tight), a single sample (where a bound on the sum of
// differences is), or a basis function's signs over the block,
// scaled to the smallest amplitude whose portable levels are not all zero and to the amplitudes
// around it; the vector operations give the same levels and count on each, written inside the
// block only (the rows around it and the columns beyond it keep their fill).
TEST(Vp9ForwardKernels, TheVectorDiffDctQuantsEqualTheirPortableKernelsAtTheEdgeOfNoLevels)
{
    if (!HasAvx2()) GTEST_SKIP() << "no AVX2";
    using Op = void (*)(const ZelUint8 *, ZelInt32, const ZelUint8 *, ZelInt32, ZelInt16 *, ZelInt32, ZelUint8, ZelUint8, ZelUint32 *);
    const struct {
        int n;
        Fwd transform;
        Op portable, vector;
    } sizes[] = {{8, ZelVp9FwdDct8x8_C, ZelVp9DiffDctQuant8x8_C, ZelVp9DiffDctQuant8x8_Avx2},
                 {4, ZelVp9FwdDct4x4_C, ZelVp9DiffDctQuant4x4_C, ZelVp9DiffDctQuant4x4_Avx2}};
    constexpr ZelInt32 kStride = 16;
    for (const auto &s : sizes) {
        const int n = s.n;
        // sign[k][p]: the sign of basis function k at position p, read from impulses.
        int sign[8][8] = {};
        for (int p = 0; p < n; ++p) {
            std::vector<ZelInt16> in(std::size_t(n * n), 0), out(std::size_t(n * n));
            in[std::size_t(p * n)] = 255;
            s.transform(in.data(), n, out.data(), n);
            for (int k = 0; k < n; ++k) sign[k][p] = out[std::size_t(k * n)] < 0 ? -1 : 1;
        }
        std::vector<std::vector<int>> shapes; // of unit magnitude, scaled below
        for (int u = 0; u < n; ++u)
            for (int x0 = 0; x0 < n; ++x0) {
                std::vector<int> r(std::size_t(n * n), 0);
                for (int y = 0; y < n; ++y) r[std::size_t(y * n + x0)] = sign[u][y];
                shapes.push_back(r);
            }
        // A single sample: the whole sum of differences on one input of the column pass.
        for (int i = 0; i < n * n; ++i) {
            std::vector<int> r(std::size_t(n * n), 0);
            r[std::size_t(i)] = i % 2 ? -1 : 1;
            shapes.push_back(r);
        }
        for (int u = 0; u < n; ++u)
            for (int v = 0; v < n; ++v) {
                std::vector<int> r(std::size_t(n * n));
                for (int y = 0; y < n; ++y)
                    for (int x = 0; x < n; ++x) r[std::size_t(y * n + x)] = -sign[u][y] * sign[v][x];
                shapes.push_back(r);
            }
        for (int q = 0; q < 256; ++q) {
            const ZelUint8 ac = ZelUint8(q), dc = ZelUint8(q % 3 == 0 ? q : q % 3 == 1 ? (q + 40) & 255 : (q * 5) & 255);
            for (const auto &shape : shapes) {
                // Rows of guard above and below the block; prediction 0 or 255 under each sample.
                std::vector<ZelUint8> src(std::size_t(n * kStride)), pred(std::size_t(n * kStride));
                const auto run = [&](Op op, int amplitude, std::vector<ZelInt16> &levels, ZelUint32 &count) {
                    for (int i = 0; i < n * n; ++i) {
                        const int d = shape[std::size_t(i)] * amplitude, p = d < 0 ? 255 : 0;
                        pred[std::size_t(i / n * kStride + i % n)] = ZelUint8(p);
                        src[std::size_t(i / n * kStride + i % n)] = ZelUint8(p + d);
                    }
                    levels.assign(std::size_t((n + 2) * kStride), 0x3333);
                    op(src.data(), kStride, pred.data(), kStride, levels.data() + kStride, kStride, dc, ac, &count);
                };
                std::vector<ZelInt16> a, b;
                ZelUint32 ca = 0, cb = 0;
                int lo = 0, hi = 255; // portable levels all zero at lo; hi the first amplitude known not to be
                run(s.portable, hi, a, ca);
                if (ca == 0) hi = 256;
                while (hi - lo > 1) {
                    const int mid = (lo + hi) / 2;
                    run(s.portable, mid, a, ca);
                    (ca == 0 ? lo : hi) = mid;
                }
                for (int amplitude : {hi / 2, hi - 2, hi - 1, hi, hi + 1}) {
                    if (amplitude < 0 || amplitude > 255) continue;
                    run(s.portable, amplitude, a, ca);
                    run(s.vector, amplitude, b, cb);
                    ASSERT_EQ(a, b) << n << "x" << n << " q " << q << " amplitude " << amplitude;
                    ASSERT_EQ(ca, cb) << n << "x" << n << " q " << q << " amplitude " << amplitude;
                }
            }
        }
    }
}

// The setter: the AVX2 forms on an x86 record with AVX2, the portable ones otherwise (another
// architecture included); the module's own choice restored after.
TEST(Vp9ForwardKernels, SetterChoosesByProcessorRecord)
{
    const ZelVp9FwdKernelTable before = ZelVp9FwdKernels;
    struct Case {
        ZelUint architecture;
        bool avx2, vector;
    } cases[] = {{ZEL_PROCESSOR_ARCH_X86_64, true, true},
                 {ZEL_PROCESSOR_ARCH_X86, true, true},
                 {ZEL_PROCESSOR_ARCH_X86_64, false, false},
                 {ZEL_PROCESSOR_ARCH_ARM64, true, false}};
    for (const Case &c : cases) {
        ZelProcessorInfo info{};
        info.architecture = c.architecture;
        info.hasSsse3 = 1;
        info.hasAvx2 = c.avx2 ? 1 : 0;
        ZelVp9SetFwdFunctions_(&info);
        EXPECT_EQ(ZelVp9FwdKernels.fwd4x4[0], c.vector ? ZelVp9FwdDct4x4_Avx2 : ZelVp9FwdDct4x4_C);
        EXPECT_EQ(ZelVp9FwdKernels.fwd4x4[1], c.vector ? ZelVp9FwdAdst4x4_Avx2 : ZelVp9FwdAdst4x4_C);
        EXPECT_EQ(ZelVp9FwdKernels.fwd4x4[2], c.vector ? ZelVp9FwdAdstDct4x4_Avx2 : ZelVp9FwdAdstDct4x4_C);
        EXPECT_EQ(ZelVp9FwdKernels.fwd4x4[3], c.vector ? ZelVp9FwdDctAdst4x4_Avx2 : ZelVp9FwdDctAdst4x4_C);
        EXPECT_EQ(ZelVp9FwdKernels.quant4x4, c.vector ? ZelVp9Quant4x4_Avx2 : ZelVp9Quant4x4_C);
        EXPECT_EQ(ZelVp9FwdKernels.diffDctQuant4x4, c.vector ? ZelVp9DiffDctQuant4x4_Avx2 : ZelVp9DiffDctQuant4x4_C);
        EXPECT_EQ(ZelVp9FwdKernels.fwdDct8x8, c.vector ? ZelVp9FwdDct8x8_Avx2 : ZelVp9FwdDct8x8_C);
        EXPECT_EQ(ZelVp9FwdKernels.quant8x8, c.vector ? ZelVp9Quant8x8_Avx2 : ZelVp9Quant8x8_C);
        EXPECT_EQ(ZelVp9FwdKernels.diffDctQuant8x8, c.vector ? ZelVp9DiffDctQuant8x8_Avx2 : ZelVp9DiffDctQuant8x8_C);
        EXPECT_EQ(ZelVp9FwdKernels.fwd8x8[0], c.vector ? ZelVp9FwdAdst8x8_Avx2 : ZelVp9FwdAdst8x8_C);
        EXPECT_EQ(ZelVp9FwdKernels.fwd8x8[1], c.vector ? ZelVp9FwdAdstDct8x8_Avx2 : ZelVp9FwdAdstDct8x8_C);
        EXPECT_EQ(ZelVp9FwdKernels.fwd8x8[2], c.vector ? ZelVp9FwdDctAdst8x8_Avx2 : ZelVp9FwdDctAdst8x8_C);
    }
    ZelVp9FwdKernels = before;
}

} // namespace

// The sum of absolute differences under which a 4x4 DCT keeps no level, at every quantiser
// index (and DC indices apart from the AC ones): blocks whose differences add up to exactly that
// sum, all on one sample, spread over a row, a column or the block at random, give no level in
// the portable operation.
TEST(Vp9ForwardKernels, A4x4BlockWithinTheZeroLevelsSadKeepsNoLevel)
{
    std::mt19937 rng(71);
    int known = 0;
    for (int q = 0; q < 256; ++q) {
        const ZelUint8 ac = ZelUint8(q), dc = ZelUint8(q % 3 == 0 ? q : (q * 7) & 255);
        const ZelInt32 bound = ZelVp9ZeroLevelsSad4x4_(dc, ac);
        if (bound < 0) continue;
        ++known;
        for (int shape = 0; shape < 40; ++shape) {
            // Magnitudes: shape 0 on the DC's sample, 1-15 one other sample, 16-23 a row or a
            // column, the rest random positions; signs random.
            int mag[16] = {};
            int left = bound > 255 * 16 ? 255 * 16 : bound;
            while (left > 0) {
                int i = shape < 16 ? shape : shape < 20 ? (shape - 16) * 4 + int(rng() % 4) : shape < 24 ? int(rng() % 4) * 4 + (shape - 20) : int(rng() % 16);
                const int room = 255 - mag[i];
                if (room == 0) {
                    i = int(rng() % 16);
                    continue;
                }
                const int add = std::min({left, room, shape < 16 ? room : 1 + int(rng() % 40)});
                mag[i] += add;
                left -= add;
            }
            ZelUint8 src[16], pred[16];
            for (int i = 0; i < 16; ++i) {
                const bool negative = rng() & 1;
                pred[i] = ZelUint8(negative ? 255 : 0);
                src[i] = ZelUint8(negative ? 255 - mag[i] : mag[i]);
            }
            ZelInt16 levels[16];
            ZelUint32 count = 99;
            ZelVp9DiffDctQuant4x4_C(src, 4, pred, 4, levels, 4, dc, ac, &count);
            ASSERT_EQ(count, 0u) << "q " << q << " dc " << int(dc) << " bound " << bound << " shape " << shape;
        }
    }
    EXPECT_GT(known, 200);
}
