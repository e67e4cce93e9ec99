// The codec-common image kernels: SAD and SSD of the extremes and of random blocks against the
// portable kernels, the unclipped reconstruction's SAD, candidate rows, background detection
// without filtering (flags and differences equal to the filter's, outputs unchanged), the luma
// dynamic range of one block and holding unchanged pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "Os/ZelMemory.h"
#include "Os/ZelProcessor.h"
#include "Video/Common/ZelVideoImageKernels.h"
#include "Video/Common/ZelVideoTemporalFilter.h"
#include "Xsd/ZelVideoCommonConfigAutoXsd.h"

namespace video_image_kernels_test {
namespace {

// An odd pitch shifts the alignment from row to row, so the strided kernels meet unaligned rows.
// It also leaves room for a 64-wide block starting at column 3.
constexpr int kPitch = 77;

// The default 70 rows hold the tallest block, 64 rows, at the small column offsets used below.
std::vector<ZelUint8> Filled(int value, int rows = 70) { return std::vector<ZelUint8>(kPitch * rows, ZelUint8(value)); }

TEST(VideoImageKernels, BlockSadAndSsdOfTheExtremesAndOfRandomBlocks)
{
    ZelVideoCommonSetSimdFunctions_(ZelProcessorGetInfo()); // the size dispatcher's large blocks
    const std::vector<ZelUint8> zero = Filled(0), full = Filled(255);
    // 64 x 64 x 255 = 1044480, which a 16-bit total could not hold.
    EXPECT_EQ(ZelSad64x64_Sse_(zero.data(), kPitch, full.data(), kPitch), 1044480u);
    // 16 x 16 x 255 x 255 = 16646400; the 8x8 case below is a quarter of it, with the operands
    // swapped so the differences have the other sign.
    EXPECT_EQ(ZelSsd16x16_Sse_(zero.data(), kPitch, full.data(), kPitch), 16646400u);
    EXPECT_EQ(ZelSsd8x8_Sse_(full.data(), kPitch, zero.data(), kPitch), 4161600u);
    struct Case {
        const char *name;
        ZelBlockMetricFn kernel;
        // A negative width marks an SSD kernel; its absolute value is the real width.
        int w, h;
    };
    const Case cases[] = {{"SAD 16x8", ZelSad16x8_Sse_, 16, 8},     {"SAD 16x16", ZelSad16x16_Sse_, 16, 16},
                          {"SAD 16x32", ZelSad16x32_Sse_, 16, 32},  {"SAD 32x16", ZelSad32x16_Sse_, 32, 16},
                          {"SAD 32x32", ZelSad32x32_Sse_, 32, 32},  {"SAD 32x64", ZelSad32x64_Sse_, 32, 64},
                          {"SAD 64x32", ZelSad64x32_Sse_, 64, 32},  {"SAD 64x64", ZelSad64x64_Sse_, 64, 64},
                          {"SSD 8x8", ZelSsd8x8_Sse_, -8, 8},       {"SSD 16x16", ZelSsd16x16_Sse_, -16, 16}};
    // A fixed seed makes each run draw the same blocks, so a failure can be repeated.
    std::mt19937 rng(12);
    std::vector<ZelUint8> a = Filled(0), b = Filled(0);
    for (int round = 0; round < 20; ++round) {
        for (auto &x : a) x = ZelUint8(rng());
        for (auto &x : b) x = ZelUint8(rng());
        for (const Case &c : cases) {
            const bool ssd = c.w < 0;
            const int w = std::abs(c.w);
            // The two blocks start at columns 3 and 1, so their alignments differ from each other
            // as well as from 16 bytes.
            const ZelUint32 expected = ssd ? ZelSsdBlock(a.data() + 3, kPitch, b.data() + 1, kPitch, w, c.h)
                                           : ZelSadBlock(a.data() + 3, kPitch, b.data() + 1, kPitch, w, c.h);
            ASSERT_EQ(c.kernel(a.data() + 3, kPitch, b.data() + 1, kPitch), expected) << c.name;
        }
    }
}

TEST(VideoImageKernels, TheReconstructionCountsItsFullDistanceBeforeClipping)
{
    std::mt19937 rng(13);
    std::vector<ZelUint8> src = Filled(0, 16), pred = Filled(0, 16);
    // The residual has its own stride of 24 against the pixels' 77, so a kernel that mixed the two
    // up would give another sum.
    std::vector<ZelInt16> residual(24 * 16);
    // Only this sample is non-zero: 250 + 20 = 270 lies 15 from 255, while a reconstruction
    // clipped to 255 would give 0.
    src[0] = 255, pred[0] = 250, residual[0] = 20;
    EXPECT_EQ(ZelSadReconstructed16x16_Sse_(src.data(), kPitch, pred.data(), kPitch, residual.data(), 24), 15u);
    for (int round = 0; round < 20; ++round) {
        for (auto &x : src) x = ZelUint8(rng());
        for (auto &x : pred) x = ZelUint8(rng());
        // Residuals of -500..500 put the reconstruction in -500..755, well past both ends of the
        // byte range but far from the 16-bit limits.
        for (auto &x : residual) x = ZelInt16(int(rng() % 1001) - 500);
        ZelUint32 expected = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                expected += ZelUint32(std::abs(src[y * kPitch + x] - (pred[y * kPitch + x] + residual[y * 24 + x])));
        ASSERT_EQ(ZelSadReconstructed16x16_Sse_(src.data(), kPitch, pred.data(), kPitch, residual.data(), 24), expected);
    }
}

TEST(VideoImageKernels, CandidateRowsGiveEveryCandidatesSad)
{
    // Both arrays are aligned because the vector kernels use aligned loads.
    alignas(16) std::array<ZelUint8, 16> block{};
    alignas(16) std::array<ZelUint8, 16 * 16> row{};
    std::mt19937 rng(14);
    for (auto &x : block) x = ZelUint8(rng());
    for (auto &x : row) x = ZelUint8(rng());
    // Candidate 5 becomes a copy of the block, so its SAD has to be exactly 0.
    std::copy(block.begin(), block.end(), row.begin() + 16 * 5);
    std::array<ZelUint32, 16> sads{};
    // The marker 7 shows whether the nine-candidate kernel writes beyond sads[8].
    sads.fill(7);
    EXPECT_EQ(ZelSad4x4Candidates9_Sse_(block.data(), row.data(), sads.data()), 0u);
    EXPECT_EQ(sads[9], 7u) << "nothing written past the ninth";
    EXPECT_EQ(ZelSad4x4Candidates16_Sse_(block.data(), row.data(), sads.data()), 0u);
    for (int i = 0; i < 16; ++i) {
        ZelUint32 expected = 0;
        for (int k = 0; k < 16; ++k) expected += ZelUint32(std::abs(block[k] - row[16 * i + k]));
        EXPECT_EQ(sads[i], expected) << i;
    }
    EXPECT_EQ(sads[5], 0u);
}

// One macroblock's planes (current, reference, output) at the strides of the filter's tests.
struct Block {
    // Luma is 16 wide in rows of 20 and chroma 8 wide in rows of 12, which leaves four spare
    // samples after each row.
    std::vector<ZelUint8> cy = std::vector<ZelUint8>(20 * 16), cu = std::vector<ZelUint8>(12 * 8),
                          cv = std::vector<ZelUint8>(12 * 8);
    // These start as copies of the members above, so they must stay declared after them: members
    // are initialised in declaration order.
    std::vector<ZelUint8> ry = cy, ru = cu, rv = cv, oy = cy, ou = cu, ov = cv;
    // Receives the adjusted luma as 16 packed rows of 16, without the spare columns of the planes.
    std::array<ZelUint8, 256> scratch{};
    ZelUint32 diff = 0;
    int slope = 0;
    ZelInt Run(ZelTemporalFilterMacroblockFn fn, const ZelTemporalFilter *s)
    {
        return fn(s, cy.data(), cu.data(), cv.data(), 20, 12, ry.data(), ru.data(), rv.data(), 20, 12, oy.data(), ou.data(),
                  ov.data(), 20, 12, &diff, 16, 235, 8, slope, scratch.data());
    }
};

TEST(VideoImageKernels, BackgroundDetectionGivesTheFiltersFlagsAndLeavesThePictureAsItIs)
{
    ZelTemporalFilter defaults;
    ASSERT_NE(ZelTemporalFilterConstructDefault_(&defaults, ZelAllocatorGetDefault()), nullptr);
    {
        Block b;
        std::fill(b.cy.begin(), b.cy.end(), 90);
        b.ry = b.cy;
        // With every plane equal to its reference all three flag bits are set.
        EXPECT_EQ(b.Run(ZelBackgroundDetectMacroblock_Sse_, &defaults), 7);
        EXPECT_EQ(b.diff, 0u);
        // One sample rises by 20 and one falls by 20, in different 8x8 quarters. Luma loses its
        // bit, 7 becoming 6, and the untouched chroma planes keep theirs.
        b.ry[3 * 20 + 4] = 110, b.ry[9 * 20 + 9] = 70;
        EXPECT_EQ(b.Run(ZelBackgroundDetectMacroblock_Sse_, &defaults), 6);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) EXPECT_EQ(b.oy[y * 20 + x], 90);
    }
    std::mt19937 rng(15);
    for (int round = 0; round < 500; ++round) {
        // Random settings for the filter. The order of the draws is part of the seeded sequence,
        // so moving one changes every later round.
        std::array<ZelUint16, 12> v{};
        for (int i : {0, 1, 2}) v[i] = ZelUint16(rng() % 30);
        v[3] = ZelUint16(rng() % 1000), v[4] = ZelUint16(rng() % 200), v[11] = ZelUint16(rng() % 2000);
        for (int i = 5; i <= 10; ++i) v[i] = ZelUint16(rng() % 127);
        ZelTemporalFilter s;
        ASSERT_NE(ZelTemporalFilterConstruct(&s, true, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10],
                                             v[11], 0, 0, 0, ZelAllocatorGetDefault()),
                  nullptr);
        Block b;
        // The spread sets how far the reference strays from the current picture: with 10, each
        // sample moves by -10..10 and is then clamped to a byte. Rounds thus run from nearly still
        // to clearly changed.
        const int spread = 1 + int(rng() % 60);
        for (auto *p : {&b.cy, &b.cu, &b.cv})
            for (auto &x : *p) x = ZelUint8(rng());
        b.ry = b.cy, b.ru = b.cu, b.rv = b.cv;
        for (auto *p : {&b.ry, &b.ru, &b.rv})
            for (auto &x : *p) x = ZelUint8(std::clamp(int(x) + int(rng() % (2 * spread + 1)) - spread, 0, 255));
        // Odd rounds draw a slope and even rounds use 0, so both the adjusted luma and the plain
        // copy are compared.
        b.slope = round % 2 ? int(rng() % 256) : 0;
        // Copied before either run, so both functions start from the same planes, scratch and
        // difference.
        Block filtered = b;
        const ZelInt flags = b.Run(ZelBackgroundDetectMacroblock_Sse_, &s);
        // The filter serves as the reference for flags, difference and scratch. Its output planes
        // are not compared, since it may change the picture where detection only copies it.
        ASSERT_EQ(flags, filtered.Run(ZelTemporalFilterMacroblock_C, &s)) << round;
        ASSERT_EQ(b.diff, filtered.diff);
        ASSERT_EQ(b.scratch, filtered.scratch);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                ASSERT_EQ(b.oy[y * 20 + x], b.slope ? b.scratch[y * 16 + x] : b.cy[y * 20 + x]);
        // Chroma is expected to be a plain copy whatever the slope, which concerns luma alone.
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) ASSERT_EQ(b.ou[y * 12 + x], b.cu[y * 12 + x]);
        ZelTemporalFilterDestruct(&s);
    }
    ZelTemporalFilterDestruct(&defaults);
}

TEST(VideoImageKernels, DynamicRangeOfABlockAndHeldPixels)
{
    // The destination starts at 9, a value no expected result has, so an unwritten sample would
    // show.
    std::vector<ZelUint8> src = Filled(0, 16), dst = Filled(9, 16);
    src[0] = 255, src[1] = 0, src[2] = 100;
    // Black comes out as the offset, 200, and 100 already saturates at 255.
    ZelApplyDynamicRange16x16_Sse_(src.data(), kPitch, dst.data(), kPitch, 0, 255, 200, 255);
    EXPECT_EQ(dst[0], 255);
    EXPECT_EQ(dst[1], 200);
    EXPECT_EQ(dst[2], 255);
    // The range 30..40 would affect both 255 and 100 if it were applied; they come through
    // unchanged because a zero slope skips the adjustment.
    ZelApplyDynamicRange16x16_Sse_(src.data(), kPitch, dst.data(), kPitch, 30, 40, 200, 256);
    EXPECT_EQ(dst[0], 255) << "slope 256 is 0 in its low byte: a copy";
    EXPECT_EQ(dst[2], 100);

    Block b;
    std::fill(b.cy.begin(), b.cy.end(), 100);
    std::fill(b.ry.begin(), b.ry.end(), 100);
    // Against the current 100 these differ by 20, 21 and 21, the last from below: the threshold 20
    // itself still holds the reference, and the sign of the difference plays no part.
    b.ry[0] = 120, b.ry[1] = 121, b.ry[2] = 79;
    std::fill(b.ou.begin(), b.ou.end(), 3);
    ZelHoldStaticPixels_Sse_(20, b.cy.data(), b.cu.data(), b.cv.data(), 20, 12, b.ry.data(), b.ru.data(), b.rv.data(), 20, 12,
                             b.oy.data(), b.ou.data(), b.ov.data(), 20, 12, 1);
    EXPECT_EQ(b.oy[0], 120) << "moved by 20: the reference";
    EXPECT_EQ(b.oy[1], 100) << "moved by 21: the current";
    EXPECT_EQ(b.oy[2], 100);
    EXPECT_EQ(b.oy[3], 100);
    EXPECT_EQ(b.ou, std::vector<ZelUint8>(12 * 8, 3)) << "chroma not selected";
    // Plane mask 2 selects Cb only. Its current and reference samples are all 0, so the marker 3
    // is overwritten with 0.
    ZelHoldStaticPixels_Sse_(20, b.cy.data(), b.cu.data(), b.cv.data(), 20, 12, b.ry.data(), b.ru.data(), b.rv.data(), 20, 12,
                             b.oy.data(), b.ou.data(), b.ov.data(), 20, 12, 2);
    EXPECT_EQ(b.ou[0], 0);
}

// Held pixels over random blocks, every plane selection and thresholds across the byte's range:
// a sample keeps the current value where min(|cur - ref|, 127) exceeds the threshold's low byte
// read as a signed number, the reference's otherwise (so thresholds of 128 and above hold none),
// and the planes not selected are left alone; the AVX2 twin (where the processor has it) the same.
TEST(VideoImageKernels, HeldPixelsTakeTheReferenceWhereTheDifferenceIsWithinTheThreshold)
{
    struct Kernel {
        const char *name;
        ZelHoldStaticPixelsFn fn;
    };
    std::vector<Kernel> kernels = {{"SSE", ZelHoldStaticPixels_Sse_}};
#if defined(__x86_64__)
    // Running AVX2 code on a processor without it would stop the test with an illegal instruction,
    // so the kernel joins the list only after this check.
    if (__builtin_cpu_supports("avx2")) kernels.push_back({"AVX2", ZelHoldStaticPixels_Avx2});
#else
    // The processor check above names an x86 feature, so other platforms add the function
    // unconditionally.
    kernels.push_back({"AVX2", ZelHoldStaticPixels_Avx2});
#endif
    std::mt19937 rng(17);
    for (const Kernel &k : kernels) {
        // At 127 the capped difference can never exceed the threshold, so every sample takes the
        // reference. 128, 200 and 255 read as -128, -56 and -1, which every difference exceeds, so
        // the current wins. 256 + 20 acts as 20, since only the low byte counts.
        for (ZelUint32 threshold : {0u, 1u, 20u, 126u, 127u, 128u, 200u, 255u, 256u + 20u})
            for (ZelUint32 planes = 0; planes < 8; ++planes) {
                SCOPED_TRACE(std::string(k.name) + " threshold " + std::to_string(threshold) + " planes " +
                             std::to_string(planes));
                Block b;
                for (auto *v : {&b.cy, &b.cu, &b.cv, &b.ry, &b.ru, &b.rv})
                    for (auto &x : *v) x = ZelUint8(rng());
                // Differences near the threshold and the extremes as well as noise.
                for (std::size_t i = 0; i < b.ry.size(); i += 3) b.ry[i] = ZelUint8(b.cy[i] + ZelUint8(threshold + i % 3));
                // Set after the loop above, which also writes ry[0]. A difference of 255 in each
                // direction would look like 1 or -1 in wrapping 8-bit arithmetic.
                b.cy[0] = 0, b.ry[0] = 255, b.cy[1] = 255, b.ry[1] = 0;
                // The marker 7 lets the check below notice writes to planes that were not selected
                // or to the spare columns.
                for (auto *v : {&b.oy, &b.ou, &b.ov}) std::fill(v->begin(), v->end(), ZelUint8(7));
                k.fn(threshold, b.cy.data(), b.cu.data(), b.cv.data(), 20, 12, b.ry.data(), b.ru.data(), b.rv.data(), 20, 12,
                     b.oy.data(), b.ou.data(), b.ov.data(), 20, 12, planes);
                // Walks the full pitch rather than the block width, so the samples beyond column n
                // are checked as well.
                const auto expect = [&](const std::vector<ZelUint8> &cur, const std::vector<ZelUint8> &ref,
                                        const std::vector<ZelUint8> &out, int pitch, int n, bool selected) {
                    for (int y = 0; y < n; ++y)
                        for (int x = 0; x < pitch; ++x) {
                            const std::size_t i = std::size_t(y * pitch + x);
                            const int e = std::min(std::abs(int(cur[i]) - int(ref[i])), 127);
                            // With threshold 20, a difference of 20 gives the reference and 21 the
                            // current sample.
                            const ZelUint8 held = e > int(ZelInt8(threshold & 0xFF)) ? cur[i] : ref[i];
                            ASSERT_EQ(out[i], selected && x < n ? held : ZelUint8(7)) << x << "," << y;
                        }
                };
                expect(b.cy, b.ry, b.oy, 20, 16, planes & 1);
                expect(b.cu, b.ru, b.ou, 12, 8, planes & 2);
                expect(b.cv, b.rv, b.ov, 12, 8, planes & 4);
            }
    }
}

} // namespace
} // namespace video_image_kernels_test
