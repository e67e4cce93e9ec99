// The four- and n-position SAD kernels of the motion search (their SSE2 builds and, where the
// processor has it, their AVX2 builds) against their plain twins and the video kernels'
// one-position SAD: every block size the searches use and sizes the vector kernel
// leaves to the plain one, random and extreme samples, positions overlapping or far apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <vector>

#include "Video/Common/ZelVideoDsp.h"
#include "Video/H264/Codec/Encoder/ZelH264MeInterp.h"
#include "Video/H264/Codec/Encoder/ZelH264MeSad.h"

namespace {

// The machine's own answer: the processor record is filled only once the library is set up,
// which these tests do not do.
bool HasAvx2()
{
#if defined(__x86_64__)
    return __builtin_cpu_supports("avx2") != 0;
#else
    return false;
#endif
}

TEST(H264MeSad, FourPositionKernelEqualsItsPlainTwinAndTheOnePositionSad)
{
    struct Size {
        ZelInt32 w, h;
    };
    // 4-wide heights that are not a multiple of four go to the plain kernel; the others take four
    // rows in one SAD.
    const Size sizes[] = {{16, 16}, {16, 8}, {8, 16}, {8, 8}, {8, 4}, {4, 8}, {4, 4},
                          {16, 1},  {8, 3},  {4, 1},  {4, 2}, {4, 6}, {4, 12}, {12, 6}};
    constexpr ZelInt32 kStride = 48, kRows = 40;
    std::mt19937 rng(161);
    for (int fill = 0; fill < 5; ++fill) {
        // random, all 0 against all 255 (the largest differences), 255 against 0, equal planes
        // and random samples near each other
        std::vector<ZelUint8> src(std::size_t(kStride * kRows)), ref(src.size());
        for (std::size_t i = 0; i < src.size(); ++i) {
            const ZelUint8 r = ZelUint8(rng());
            switch (fill) {
            case 0: src[i] = ZelUint8(rng()), ref[i] = r; break;
            case 1: src[i] = 0, ref[i] = 255; break;
            case 2: src[i] = 255, ref[i] = 0; break;
            case 3: src[i] = ref[i] = r; break;
            default: src[i] = r, ref[i] = ZelUint8(r ^ (rng() & 3)); break;
            }
        }
        for (const Size &z : sizes) {
            for (int round = 0; round < 50; ++round) {
                const ZelUint8 *s = src.data() + (rng() % (kStride - z.w + 1)) + (rng() % (kRows - z.h + 1)) * kStride;
                // Every third round the positions lie at the sub-sample search's plane stride,
                // the kernels' own path for the partitions' sizes.
                const ZelInt32 rs = round % 3 == 0 ? ZEL_H264_ME_PLANE_STRIDE : kStride;
                const ZelUint8 *refs[4];
                for (auto &p : refs) p = ref.data() + (rng() % (rs - z.w + 1)) + (rng() % (kRows - z.h + 1)) * rs;
                if (round % 5 == 0) refs[3] = refs[2] = refs[1]; // a group padded with its last point
                ZelUint32 plain[4], vector[4];
                ZelH264MeSad4_C_(s, kStride, refs, rs, z.w, z.h, plain);
                ZelH264MeSad4_Sse2_(s, kStride, refs, rs, z.w, z.h, vector);
                ZelUint32 wide[4] = {vector[0], vector[1], vector[2], vector[3]};
                if (HasAvx2()) ZelH264MeSad4_Avx2_(s, kStride, refs, rs, z.w, z.h, wide);
                for (int k = 0; k < 4; ++k) {
                    SCOPED_TRACE(::testing::Message() << z.w << "x" << z.h << " fill " << fill << " pos " << k
                                                      << " stride " << rs);
                    ASSERT_EQ(vector[k], plain[k]);
                    ASSERT_EQ(wide[k], plain[k]);
                    ASSERT_EQ(plain[k], ZelSadBlock(s, kStride, refs[k], rs, ZelUint32(z.w), ZelUint32(z.h)));
                    if (fill == 1 || fill == 2) {
                        ASSERT_EQ(plain[k], ZelUint32(255 * z.w * z.h));
                    }
                    if (fill == 3 && rs == kStride && refs[k] == s + (ref.data() - src.data())) {
                        ASSERT_EQ(plain[k], 0u);
                    }
                }
            }
        }
    }
}

// The n-position kernel (the diamond's one call per step) for every count from 1 to 8: each
// position's sum equals the plain twin's and the one-position SAD, and the sums beyond n are
// left as they were.
TEST(H264MeSad, NPositionKernelEqualsItsPlainTwinForEveryCount)
{
    struct Size {
        ZelInt32 w, h;
    };
    const Size sizes[] = {{16, 16}, {16, 8}, {8, 16}, {8, 8}, {8, 4}, {4, 8}, {4, 4},
                          {16, 1},  {8, 3},  {4, 2},  {4, 6}, {4, 12}, {12, 6}};
    constexpr ZelInt32 kStride = 48, kRows = 40;
    constexpr int kMax = ZEL_H264_ME_SAD_MAX_POSITIONS;
    std::mt19937 rng(1611);
    for (int fill = 0; fill < 4; ++fill) {
        // random, 0 against 255, 255 against 0, and near samples
        std::vector<ZelUint8> src(std::size_t(kStride * kRows)), ref(src.size());
        for (std::size_t i = 0; i < src.size(); ++i) {
            const ZelUint8 r = ZelUint8(rng());
            switch (fill) {
            case 0: src[i] = ZelUint8(rng()), ref[i] = r; break;
            case 1: src[i] = 0, ref[i] = 255; break;
            case 2: src[i] = 255, ref[i] = 0; break;
            default: src[i] = r, ref[i] = ZelUint8(r ^ (rng() & 3)); break;
            }
        }
        for (const Size &z : sizes) {
            for (ZelInt32 n = 1; n <= kMax; ++n) {
                for (int round = 0; round < 20; ++round) {
                    const ZelUint8 *s =
                        src.data() + (rng() % (kStride - z.w + 1)) + (rng() % (kRows - z.h + 1)) * kStride;
                    const ZelUint8 *refs[kMax];
                    for (auto &p : refs)
                        p = ref.data() + (rng() % (kStride - z.w + 1)) + (rng() % (kRows - z.h + 1)) * kStride;
                    if (round % 4 == 0) refs[n - 1] = refs[0]; // the same position twice
                    ZelUint32 plain[kMax + 1], vector[kMax + 1], wide[kMax + 1];
                    for (int k = 0; k <= kMax; ++k) plain[k] = vector[k] = wide[k] = 0xdeadbeefu;
                    ZelH264MeSadN_C_(s, kStride, refs, n, kStride, z.w, z.h, plain);
                    ZelH264MeSadN_Sse2_(s, kStride, refs, n, kStride, z.w, z.h, vector);
                    if (HasAvx2()) ZelH264MeSadN_Avx2_(s, kStride, refs, n, kStride, z.w, z.h, wide);
                    else std::copy(std::begin(vector), std::end(vector), std::begin(wide));
                    for (int k = 0; k <= kMax; ++k) {
                        SCOPED_TRACE(::testing::Message()
                                     << z.w << "x" << z.h << " fill " << fill << " n " << n << " pos " << k);
                        ASSERT_EQ(vector[k], plain[k]);
                        ASSERT_EQ(wide[k], plain[k]);
                        if (k >= n) {
                            ASSERT_EQ(vector[k], 0xdeadbeefu);
                            continue;
                        }
                        ASSERT_EQ(plain[k], ZelSadBlock(s, kStride, refs[k], kStride, ZelUint32(z.w), ZelUint32(z.h)));
                        if (fill == 1 || fill == 2) {
                            ASSERT_EQ(plain[k], ZelUint32(255 * z.w * z.h));
                        }
                    }
                }
            }
        }
    }
}

// The averaged pairs (four, or the first n): each position's two blocks from planes of their own
// strides, against the plain twins and the video kernels' averaged SAD; all 0 with all 255
// averages to 128 (rounded up). Every third round has all blocks at the sub-sample search's
// plane stride, the kernels' own path for the partitions' sizes.
TEST(H264MeSad, FourAveragedPairsKernelEqualsItsPlainTwinAndTheAveragedSad)
{
    struct Size {
        ZelInt32 w, h;
    };
    const Size sizes[] = {{16, 16}, {16, 8}, {8, 16}, {8, 8}, {8, 4}, {4, 8}, {4, 4},
                          {16, 1},  {8, 3},  {4, 2},  {4, 6}, {4, 12}, {12, 6}};
    const ZelInt32 strides[2] = {48, 29};
    constexpr ZelInt32 kRows = 40;
    std::mt19937 rng(1610);
    for (int fill = 0; fill < 4; ++fill) {
        std::vector<ZelUint8> src(std::size_t(48 * kRows)), p(src.size()), q(src.size());
        for (std::size_t i = 0; i < src.size(); ++i) {
            switch (fill) {
            case 0: src[i] = ZelUint8(rng()), p[i] = ZelUint8(rng()), q[i] = ZelUint8(rng()); break;
            case 1: src[i] = 0, p[i] = 0, q[i] = 255; break;
            case 2: src[i] = 255, p[i] = 255, q[i] = 254; break; // rounds up to 255: SAD 0
            default: src[i] = ZelUint8(rng()), p[i] = src[i], q[i] = ZelUint8(src[i] ^ (rng() & 1)); break;
            }
        }
        for (const Size &z : sizes) {
            for (int round = 0; round < 50; ++round) {
                const ZelUint8 *s = src.data() + (rng() % (48 - z.w + 1)) + (rng() % (kRows - z.h + 1)) * 48;
                const ZelUint8 *a[4], *b[4];
                ZelInt32 sa[4], sb[4];
                const bool planes = round % 3 == 0;
                for (int k = 0; k < 4; ++k) {
                    sa[k] = planes ? ZEL_H264_ME_PLANE_STRIDE : strides[rng() % 2];
                    sb[k] = planes ? ZEL_H264_ME_PLANE_STRIDE : strides[rng() % 2];
                    a[k] = p.data() + (rng() % (sa[k] - z.w + 1)) + (rng() % (kRows - z.h + 1)) * sa[k];
                    b[k] = q.data() + (rng() % (sb[k] - z.w + 1)) + (rng() % (kRows - z.h + 1)) * sb[k];
                }
                ZelUint32 plain[4], vector[4];
                ZelH264MeSadAvg4_C_(s, 48, a, sa, b, sb, z.w, z.h, plain);
                ZelH264MeSadAvg4_Sse2_(s, 48, a, sa, b, sb, z.w, z.h, vector);
                for (int k = 0; k < 4; ++k) {
                    SCOPED_TRACE(::testing::Message() << z.w << "x" << z.h << " fill " << fill << " pos " << k);
                    ASSERT_EQ(vector[k], plain[k]);
                    ASSERT_EQ(plain[k],
                              ZelSadBiPredBlock(a[k], sa[k], b[k], sb[k], s, 48, ZelUint32(z.w), ZelUint32(z.h)));
                    if (fill == 1) {
                        ASSERT_EQ(plain[k], ZelUint32(128 * z.w * z.h));
                    }
                    if (fill == 2) {
                        ASSERT_EQ(plain[k], 0u);
                    }
                }
                // The first n of the same positions, the sums beyond n left as they were.
                for (ZelInt32 n = 1; n <= 4; ++n) {
                    ZelUint32 plainN[5], vectorN[5], wideN[5];
                    for (int k = 0; k < 5; ++k) plainN[k] = vectorN[k] = wideN[k] = 0xdeadbeefu;
                    ZelH264MeSadAvgN_C_(s, 48, a, sa, b, sb, n, z.w, z.h, plainN);
                    ZelH264MeSadAvgN_Sse2_(s, 48, a, sa, b, sb, n, z.w, z.h, vectorN);
                    if (HasAvx2()) ZelH264MeSadAvgN_Avx2_(s, 48, a, sa, b, sb, n, z.w, z.h, wideN);
                    else std::copy(std::begin(vectorN), std::end(vectorN), std::begin(wideN));
                    for (int k = 0; k < 5; ++k) {
                        SCOPED_TRACE(::testing::Message() << z.w << "x" << z.h << " fill " << fill << " n " << n);
                        ASSERT_EQ(vectorN[k], plainN[k]);
                        ASSERT_EQ(wideN[k], plainN[k]);
                        ASSERT_EQ(plainN[k], k < n ? plain[k] : 0xdeadbeefu);
                    }
                }
            }
        }
    }
}

} // namespace
