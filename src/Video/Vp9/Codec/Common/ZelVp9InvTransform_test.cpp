/*
 * Tests the inverse transforms in three ways: against small residuals worked out by hand, against
 * a floating-point cosine or sine transform, and by exact comparison of each listed vector kernel
 * with its portable model. The helpers place a block inside a larger buffer filled with a marker
 * value, run one kernel, check that the surroundings stayed unchanged and return the residual as a
 * matrix. The approaches support each other: the cosine check runs on vector kernels and the 8-
 * and 16-point sine check on models, and the exact comparison carries either result over to the
 * other form. Random blocks come from generators with fixed seeds, local to their test, so a
 * failure repeats on the next run.
 */
#include "Video/Vp9/Codec/Common/ZelVp9InvTransform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

using Block = std::vector<std::vector<int>>;
using TransformFn = void (*)(const ZelInt16 *, ZelInt32, ZelUint8 *, ZelInt32);

// The residual a transform adds to a prediction of 128 everywhere (coefficients with stride 6,
// picture with stride 7), the picture's samples outside the block checked to stay.
Block Added(TransformFn fn, std::vector<std::pair<int, int>> at, std::vector<int> values, int prediction = 128)
{
    // The stride of 6 is wider than the block, so a kernel that takes the rows as packed would
    // read the wrong elements from the second row on.
    ZelInt16 coefficients[4 * 6] = {};
    // Each position is (row, column), paired by index with `values`, which must hold at least as
    // many entries. For example, (1, 1) is stored at element 1 * 6 + 1 = 7.
    for (std::size_t k = 0; k < at.size(); ++k) coefficients[at[k].first * 6 + at[k].second] = ZelInt16(values[k]);
    // Six rows of seven samples leave a border of one sample above, below and to the left of the
    // block, and two to the right. The value 77 marks the border.
    std::vector<ZelUint8> picture(7 * 6, 77);
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) picture[std::size_t((i + 1) * 7 + j + 1)] = ZelUint8(prediction);
    }
    // Offset 8 is row 1, column 1 of the picture (1 * 7 + 1), the block's first sample.
    fn(coefficients, 6, picture.data() + 8, 7);
    Block out(4, std::vector<int>(4, 0));
    for (int r = 0; r < 6; ++r) {
        for (int c = 0; c < 7; ++c) {
            const bool inside = r >= 1 && r <= 4 && c >= 1 && c <= 4;
            if (inside) {
                // The difference is taken after the kernel has clipped the sum, so it lies between
                // -prediction and 255 - prediction; at the default of 128 that is -128..127.
                out[std::size_t(r - 1)][std::size_t(c - 1)] = picture[std::size_t(r * 7 + c)] - prediction;
            } else {
                EXPECT_EQ(picture[std::size_t(r * 7 + c)], 77) << r << "," << c;
            }
        }
    }
    return out;
}

// The shape left by a coefficient in the first row when the column transform is a DCT: its
// constant basis function gives all four rows the same values.
Block RepeatedRows(std::vector<int> row)
{
    return Block(4, row);
}

// The 4x4 kernels with their portable models: the examples hold for both forms.
TEST(Vp9InvTransform, AdstOfOneCoefficient)
{
    // One pass scales the first coefficient by about 0.322, 0.606, 0.816 and 0.928, and the
    // residual is the product of both passes rounded by 4 bits. The corner is 1000 * 0.322 * 0.322
    // = 104, then (104 + 8) >> 4 = 7; the opposite corner is about 861, which gives 54.
    for (TransformFn fn : {ZelVp9InvAdstAdd4x4_, ZelVp9InvAdstAdd4x4_C})
        EXPECT_EQ(Added(fn, {{0, 0}}, {1000}), (Block{{7, 12, 16, 19}, {12, 23, 31, 35}, {16, 31, 42, 47}, {19, 35, 47, 54}}));
}

TEST(Vp9InvTransform, RowTransformComesFirstInTheName)
{
    // The coefficient is the second horizontal frequency, so the row ADST shapes it as about 816,
    // 816, 0, -816. The column DCT scales that by 0.707 to 577, and (577 + 8) >> 4 = 36. With the
    // two directions exchanged, the rows would no longer be equal.
    for (TransformFn fn : {ZelVp9InvAdstDctAdd4x4_, ZelVp9InvAdstDctAdd4x4_C})
        EXPECT_EQ(Added(fn, {{0, 1}}, {1000}), RepeatedRows({36, 36, 0, -36}));
    // The mirrored case: the second vertical frequency under a column ADST gives the transpose of
    // the block above.
    for (TransformFn fn : {ZelVp9InvDctAdstAdd4x4_, ZelVp9InvDctAdstAdd4x4_C})
        EXPECT_EQ(Added(fn, {{1, 0}}, {1000}), (Block{{36, 36, 36, 36}, {36, 36, 36, 36}, {0, 0, 0, 0}, {-36, -36, -36, -36}}));
}

TEST(Vp9InvTransform, LosslessWalshHadamard)
{
    // Tokens dequantised with factor 4.
    for (TransformFn fn : {ZelVp9InvWhtAdd4x4_, ZelVp9InvWhtAdd4x4_C}) {
        // The shift by 2 turns 4 into 1. Halving 1 gives 0, so the whole unit stays in the first
        // sample of each pass.
        EXPECT_EQ(Added(fn, {{0, 0}}, {4}), (Block{{1, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}));
        // Here the shift leaves 2, which the row pass splits into 1, 1, 1, 1. In the column pass
        // each 1 halves to 0 and stays in the top row.
        EXPECT_EQ(Added(fn, {{0, 0}}, {8}), (Block{{1, 1, 1, 1}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}));
        // A negative odd value shows that halving rounds downwards: -12 becomes -3, and -3 >> 1 is
        // -2. The row pass gives -1, -2, 1, 1, and the column pass then spreads the -2 as -1, -1,
        // 1, 1 down the second column.
        EXPECT_EQ(Added(fn, {{1, 1}}, {-12}), (Block{{0, -1, 1, 1}, {-1, -1, 0, 0}, {0, 1, -1, -1}, {0, 1, -1, -1}}));
    }
}

TEST(Vp9InvTransform, ReconstructionClipsToTheSampleRange)
{
    // A large DC through the ADST-DCT pair drives every sample past 255 or below 0.
    for (TransformFn fn : {ZelVp9InvAdstAdd4x4_, ZelVp9InvAdstDctAdd4x4_, ZelVp9InvDctAdstAdd4x4_, ZelVp9InvAdstAdd4x4_C,
                           ZelVp9InvAdstDctAdd4x4_C, ZelVp9InvDctAdstAdd4x4_C}) {
        // The weakest sample is the ADST corner, about 20000 * 0.104 / 16 = 130, still far more
        // than the 5 left between 250 and 255. The residual seen is therefore the distance to the
        // limit: 5 upwards, and -5 from a prediction of 5 downwards.
        const Block up = Added(fn, {{0, 0}}, {20000}, 250);
        const Block down = Added(fn, {{0, 0}}, {-20000}, 5);
        for (int i = 0; i < 4; ++i) {
            for (int j = 0; j < 4; ++j) {
                EXPECT_EQ(up[std::size_t(i)][std::size_t(j)], 5);
                EXPECT_EQ(down[std::size_t(i)][std::size_t(j)], -5);
            }
        }
    }
}

// A block of size n through a transform-add with guard samples around it: the residual it adds to
// `prediction`, every sample outside the block checked unchanged.
Block AddedN(TransformFn fn, int n, const std::vector<ZelInt16> &coefficients, int coefficientStride,
             int prediction = 128)
{
    // The width n + 3 gives one guard column on the left and two on the right; the n + 2 rows add
    // one above and one below. The block starts at stride + 1.
    const int stride = n + 3;
    std::vector<ZelUint8> picture(std::size_t(stride * (n + 2)), 77);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) picture[std::size_t((i + 1) * stride + j + 1)] = ZelUint8(prediction);
    }
    fn(coefficients.data(), coefficientStride, picture.data() + stride + 1, stride);
    Block out(std::size_t(n), std::vector<int>(std::size_t(n), 0));
    for (int r = 0; r < n + 2; ++r) {
        for (int c = 0; c < stride; ++c) {
            const int v = picture[std::size_t(r * stride + c)];
            if (r >= 1 && r <= n && c >= 1 && c <= n) {
                out[std::size_t(r - 1)][std::size_t(c - 1)] = v - prediction;
            } else {
                // A non-fatal check, so every damaged guard sample is reported with its position
                // and the residual is still returned.
                EXPECT_EQ(v, 77) << r << "," << c;
            }
        }
    }
    return out;
}

// The residual block of the 16x16 DCT, guard elements around it checked to stay.
using ResidualFn = void (*)(const ZelInt16 *, ZelInt32, ZelInt16 *, ZelInt32);

// The coefficients are packed with stride 16 while the output uses 19, so a kernel that mixes up
// its two strides is noticed. An element the kernel fails to write keeps 555, which differs from
// the values the callers expect.
Block Residual16(const std::vector<ZelInt16> &coefficients, ResidualFn fn)
{
    constexpr int stride = 19;
    std::vector<ZelInt16> out(std::size_t(stride * 18), 555);
    const std::vector<ZelInt16> copy = coefficients;
    fn(coefficients.data(), 16, out.data() + stride + 1, stride);
    // The kernel must leave its input alone when the output is a separate buffer.
    EXPECT_EQ(coefficients, copy);
    Block block(16, std::vector<int>(16, 0));
    for (int r = 0; r < 18; ++r) {
        for (int c = 0; c < stride; ++c) {
            const int v = out[std::size_t(r * stride + c)];
            if (r >= 1 && r <= 16 && c >= 1 && c <= 16) {
                block[std::size_t(r - 1)][std::size_t(c - 1)] = v;
            } else {
                EXPECT_EQ(v, 555) << r << "," << c;
            }
        }
    }
    return block;
}

TEST(Vp9InvTransform, DcThroughTheDct)
{
    // A DC token of 16 dequantised with factor 4: 2 everywhere in 4x4, 1 in 8x8.
    struct Case {
        TransformFn fn;
        int n;
        int expected;
    };
    for (const Case &c : {Case{ZelVp9InvDctAdd4x4_, 4, 2}, Case{ZelVp9InvDctAdd8x8_, 8, 1},
                          Case{ZelVp9InvDctAdd16x16_, 16, 1}, Case{ZelVp9InvDctAdd32x32_, 32, 1},
                          Case{ZelVp9InvDctAdd4x4_C, 4, 2}, Case{ZelVp9InvDctAdd8x8_C, 8, 1}}) {
        std::vector<ZelInt16> coefficients(std::size_t(c.n * c.n), 0);
        // Both passes together halve a DC. 64 becomes 32, and (32 + 8) >> 4 = 2 for 4x4, (32 + 16)
        // >> 5 = 1 for 8x8. The larger sizes round by 6 bits, where 32 would be an exact tie; 128
        // becomes 64 and gives a clear 1.
        coefficients[0] = c.n >= 16 ? 128 : 64;
        EXPECT_EQ(AddedN(c.fn, c.n, coefficients, c.n), Block(std::size_t(c.n), std::vector<int>(std::size_t(c.n), c.expected)))
            << c.n;
    }
}

TEST(Vp9InvTransform, DctAgreesWithTheExactTransformOnSmallBlocks)
{
    // For values that never leave 16 bits the kernels are a DCT-III scaled by 2^-shift; a wrong angle
    // or a swapped butterfly is far off, the rounding inside the passes at most a few units.
    struct Case {
        TransformFn fn;
        int n;
        int shift;
    };
    // The raw generator output is reduced with a plain remainder instead of a library
    // distribution, because the standard fixes the sequence of mt19937 but not that of the
    // distributions.
    std::mt19937 random(7);
    for (const Case &c : {Case{ZelVp9InvDctAdd4x4_, 4, 4}, Case{ZelVp9InvDctAdd8x8_, 8, 5},
                          Case{ZelVp9InvDctAdd16x16_, 16, 6}, Case{ZelVp9InvDctAdd32x32_, 32, 6}}) {
        for (int round = 0; round < 20; ++round) {
            std::vector<ZelInt16> coefficients(std::size_t(c.n * c.n), 0);
            // The remainder is converted to int before 200 is subtracted; in unsigned arithmetic
            // the subtraction would wrap. The range is -200..200.
            for (ZelInt16 &v : coefficients) v = ZelInt16(int(random() % 401) - 200);
            const Block got = AddedN(c.fn, c.n, coefficients, c.n);
            const double pi = 3.14159265358979323846;
            // The constant function carries sqrt(0.5), so that it has the same energy as the
            // cosines. `k` is the frequency and `x` the sample position.
            auto basis = [&](int k, int x) { return k == 0 ? std::sqrt(0.5) : std::cos((2 * x + 1) * k * pi / (2 * c.n)); };
            for (int y = 0; y < c.n; ++y) {
                for (int x = 0; x < c.n; ++x) {
                    double sum = 0;
                    for (int u = 0; u < c.n; ++u) {
                        // The direct sum costs n^4 terms, over a million for one 32x32 block,
                        // which is why the number of rounds is small.
                        for (int v = 0; v < c.n; ++v) sum += coefficients[std::size_t(u * c.n + v)] * basis(u, y) * basis(v, x);
                    }
                    // The kernel clips the picture to 0..255 around a prediction of 128, so the
                    // reference must be limited to the same range before the comparison.
                    const double expected = std::clamp(sum / (1 << c.shift), -128.0, 127.0);
                    EXPECT_NEAR(got[std::size_t(y)][std::size_t(x)], expected, 1.5) << c.n << " " << y << "," << x;
                }
            }
        }
    }
}

TEST(Vp9InvTransform, Dct16SaturatesItsRotations)
{
    for (ResidualFn fn : {ZelVp9InvDct16x16_, ZelVp9InvDct16x16_C}) {
    std::vector<ZelInt16> coefficients(256, 0);
    coefficients[0] = 32767;
    // Each pass scales the DC by 0.707: 32767 becomes about 23170, then about 16383, and (16383 +
    // 32) >> 6 = 256. Nothing saturates yet.
    EXPECT_EQ(Residual16(coefficients, fn), Block(16, std::vector<int>(16, 256)));
    // The row rotation combining (0,0) and (0,8) saturates: 362 where unbounded arithmetic gives 512.
    coefficients[8] = 32767;
    // The first coefficient is still 32767. The rotation's sum would be about 46340 and is held at
    // 32767, while its difference is 0; the column pass gives about 23170, and rounding by 6 bits
    // leaves 362. Frequency 8 of 16 changes sign as +, -, -, +, hence the pattern repeated every
    // four samples.
    std::vector<int> row;
    for (int k = 0; k < 4; ++k) row.insert(row.end(), {362, 0, 0, 362});
    EXPECT_EQ(Residual16(coefficients, fn), Block(16, row));
    }
}

TEST(Vp9InvTransform, LargerDctsClipToTheSampleRange)
{
    for (int n : {8, 16, 32}) {
        TransformFn fn = n == 8 ? ZelVp9InvDctAdd8x8_ : n == 16 ? ZelVp9InvDctAdd16x16_ : ZelVp9InvDctAdd32x32_;
        std::vector<ZelInt16> coefficients(std::size_t(n * n), 0);
        coefficients[0] = 20000;
        // A DC of 20000 adds about 312 at 8x8 and 156 at the larger sizes, so the clip decides the
        // result everywhere.
        EXPECT_EQ(AddedN(fn, n, coefficients, n, 250), Block(std::size_t(n), std::vector<int>(std::size_t(n), 5)));
        coefficients[0] = -20000;
        EXPECT_EQ(AddedN(fn, n, coefficients, n, 5), Block(std::size_t(n), std::vector<int>(std::size_t(n), -5)));
    }
}

TEST(Vp9InvTransform, VectorFormsEqualTheModelOnEveryBlock)
{
    // Small blocks stay within 16 bits; full-range ones drive every saturation and wrap-around of
    // the number format. Guard samples around each block and odd strides catch stray stores.
    struct Case {
        TransformFn vector, model;
        int n;
    };
    // One generator feeds all the cases in turn, so adding, removing or reordering a case changes
    // the blocks that later ones receive.
    std::mt19937 random(11);
    for (const Case &c : {Case{ZelVp9InvDctAdd4x4_, ZelVp9InvDctAdd4x4_C, 4}, Case{ZelVp9InvDctAdd8x8_, ZelVp9InvDctAdd8x8_C, 8},
                          Case{ZelVp9InvAdstAdd4x4_, ZelVp9InvAdstAdd4x4_C, 4},
                          Case{ZelVp9InvAdstDctAdd4x4_, ZelVp9InvAdstDctAdd4x4_C, 4},
                          Case{ZelVp9InvDctAdstAdd4x4_, ZelVp9InvDctAdstAdd4x4_C, 4}, Case{ZelVp9InvWhtAdd4x4_, ZelVp9InvWhtAdd4x4_C, 4},
                          Case{ZelVp9InvDctAdd16x16_, ZelVp9InvDctAdd16x16_C, 16},
                          Case{ZelVp9InvDctAdd32x32_, ZelVp9InvDctAdd32x32_C, 32},
                          Case{ZelVp9InvAdstAdd8x8_, ZelVp9InvAdstAdd8x8_C, 8},
                          Case{ZelVp9InvAdstDctAdd8x8_, ZelVp9InvAdstDctAdd8x8_C, 8},
                          Case{ZelVp9InvDctAdstAdd8x8_, ZelVp9InvDctAdstAdd8x8_C, 8},
                          Case{ZelVp9InvAdstAdd16x16_, ZelVp9InvAdstAdd16x16_C, 16},
                          Case{ZelVp9InvAdstDctAdd16x16_, ZelVp9InvAdstDctAdd16x16_C, 16},
                          Case{ZelVp9InvDctAdstAdd16x16_, ZelVp9InvDctAdstAdd16x16_C, 16}}) {
        for (int round = 0; round < 200; ++round) {
            // Even rounds draw -256..255, odd rounds the full -32768..32767.
            const int range = round % 2 ? 65536 : 512;
            const int inStride = c.n + 5, stride = c.n + 7;
            std::vector<ZelInt16> coefficients(std::size_t(inStride * c.n));
            // The elements between the rows are random as well, so a kernel that lets values
            // beyond the block's width into its result differs from the model.
            for (ZelInt16 &v : coefficients) v = ZelInt16(int(random() % unsigned(range)) - range / 2);
            std::vector<ZelUint8> a(std::size_t(stride * (c.n + 2)));
            for (ZelUint8 &v : a) v = ZelUint8(random());
            // Both kernels start from the same random picture, so comparing the whole buffers
            // covers the block and its guards at once.
            std::vector<ZelUint8> b = a;
            c.vector(coefficients.data(), inStride, a.data() + stride + 1, stride);
            c.model(coefficients.data(), inStride, b.data() + stride + 1, stride);
            ASSERT_EQ(a, b) << c.n << " round " << round;
        }
    }
    struct ResidualCase {
        ResidualFn vector, model;
        int n;
    };
    for (const ResidualCase &c : {ResidualCase{ZelVp9InvDct16x16_, ZelVp9InvDct16x16_C, 16},
                                  ResidualCase{ZelVp9InvDct32x32_, ZelVp9InvDct32x32_C, 32},
                                  ResidualCase{ZelVp9InvAdst16x16_, ZelVp9InvAdst16x16_C, 16},
                                  ResidualCase{ZelVp9InvAdstDct16x16_, ZelVp9InvAdstDct16x16_C, 16},
                                  ResidualCase{ZelVp9InvDctAdst16x16_, ZelVp9InvDctAdst16x16_C, 16}}) {
        for (int round = 0; round < 100; ++round) {
            const int range = round % 2 ? 65536 : 512;
            const int stride = c.n + 3;
            // The coefficients sit inside a random border with the same layout as the output,
            // which lets the in-place run use the same offset and stride.
            std::vector<ZelInt16> block(std::size_t(stride * (c.n + 2)));
            for (ZelInt16 &v : block) v = ZelInt16(int(random() % unsigned(range)) - range / 2);
            const std::vector<ZelInt16> original = block;
            // Out of place, guards around the output, then in place over the coefficients.
            std::vector<ZelInt16> a(block.size(), 555), b(block.size(), 555);
            c.vector(block.data() + stride + 1, stride, a.data() + stride + 1, stride);
            c.model(block.data() + stride + 1, stride, b.data() + stride + 1, stride);
            ASSERT_EQ(a, b) << c.n << " round " << round;
            ASSERT_EQ(block, original);
            std::vector<ZelInt16> inPlace = block;
            // Input and output are the same memory here, so a kernel that stores results over
            // coefficients it has yet to read fails. Inside the block the result must match the
            // out-of-place model; the border must keep its original values.
            c.vector(inPlace.data() + stride + 1, stride, inPlace.data() + stride + 1, stride);
            for (int r = 0; r < c.n + 2; ++r) {
                for (int k = 0; k < stride; ++k) {
                    const std::size_t at = std::size_t(r * stride + k);
                    const bool inside = r >= 1 && r <= c.n && k >= 1 && k <= c.n;
                    ASSERT_EQ(inPlace[at], inside ? b[at] : original[at]) << c.n << " " << r << "," << k;
                }
            }
        }
    }
}

TEST(Vp9InvTransform, AdstAgreesWithTheExactTransformOnSmallBlocks)
{
    // The 8- and 16-point ADSTs are the sine transform sin(pi (2n + 1)(2k + 1) / 4N); along rows,
    // columns or both, against the cosine transform for the other direction.
    const double pi = 3.14159265358979323846;
    // The flags follow the order in the kernel names: AdstDct is an ADST along the rows and a DCT
    // along the columns, so `rowAdst` is true and `columnAdst` false.
    struct Case {
        TransformFn fn;
        int n;
        bool rowAdst, columnAdst;
    };
    std::mt19937 random(5);
    for (const Case &c : {Case{ZelVp9InvAdstAdd8x8_C, 8, true, true}, Case{ZelVp9InvAdstDctAdd8x8_C, 8, true, false},
                          Case{ZelVp9InvDctAdstAdd8x8_C, 8, false, true}, Case{ZelVp9InvAdstAdd16x16_C, 16, true, true},
                          Case{ZelVp9InvAdstDctAdd16x16_C, 16, true, false},
                          Case{ZelVp9InvDctAdstAdd16x16_C, 16, false, true}}) {
        const int n = c.n;
        auto dct = [&](int k, int x) { return k == 0 ? std::sqrt(0.5) : std::cos((2 * x + 1) * k * pi / (2 * n)); };
        // Unlike the cosine basis, the first function is not constant and needs no sqrt(0.5): at n
        // = 8 it rises from sin(pi / 32), about 0.098, to sin(15 pi / 32), about 0.995.
        auto adst = [&](int k, int x) { return std::sin(pi * (2 * x + 1) * (2 * k + 1) / (4 * n)); };
        for (int round = 0; round < 10; ++round) {
            std::vector<ZelInt16> coefficients(std::size_t(n * n));
            for (ZelInt16 &v : coefficients) v = ZelInt16(int(random() % 401) - 200);
            const Block got = AddedN(c.fn, n, coefficients, n);
            for (int y = 0; y < n; ++y) {
                for (int x = 0; x < n; ++x) {
                    double sum = 0;
                    for (int u = 0; u < n; ++u) {
                        for (int v = 0; v < n; ++v) {
                            // `u` is the vertical frequency and goes with `y` and the column
                            // transform, `v` the horizontal one with `x` and the row transform.
                            // Exchanging them would test the mixed kernels against each other's
                            // definition.
                            sum += coefficients[std::size_t(u * n + v)] * (c.columnAdst ? adst(u, y) : dct(u, y)) *
                                   (c.rowAdst ? adst(v, x) : dct(v, x));
                        }
                    }
                    // The divisors match the final rounding of 5 bits at 8x8 and 6 bits at 16x16.
                    const double expected = std::clamp(sum / (n == 8 ? 32 : 64), -128.0, 127.0);
                    EXPECT_NEAR(got[std::size_t(y)][std::size_t(x)], expected, 1.5) << n << " " << y << "," << x;
                }
            }
        }
    }
}

} // namespace
