// Block kernels: the dispatched pointers chosen from processor records, each vector
// variant equal to its portable kernel on random and extreme blocks at odd offsets and strides,
// the size dispatchers against plain loops at every listed size and at generic ones, and the
// worked examples of the operations (SAD of extremes, clipping, SATD of one differing sample,
// the JPEG block's DC, flooring and wrap-around).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Os/ZelProcessor.h"
#include "Video/Common/ZelVideoCommon.h"
#include "Video/Common/ZelVideoDsp.h"
#include "Video/Common/ZelVideoImageKernels.h"
#include "Video/Common/ZelVideoResample.h"
#include "Video/Common/ZelVideoTemporalFilter.h"

namespace {

// Two byte pictures with room for a 64 x 64 block at an odd offset and an odd stride.
struct BlockPair {
    // Both the stride and the offsets below are odd, so rows start at shifting alignments and a
    // kernel that assumed aligned loads would be exposed.
    static constexpr int kStride = 83;
    // The 83 x 70 = 5810 bytes leave spare rows. The furthest read here is the bi-prediction
    // reference, a 64 x 64 block starting one row down: 3 + 64 * 83 + 63 = 5378.
    std::vector<ZelUint8> a = std::vector<ZelUint8>(kStride * 70);
    std::vector<ZelUint8> b = std::vector<ZelUint8>(kStride * 70);
    const ZelUint8 *A() const { return a.data() + 3; }
    // Tests read this block with stride 81 and A() with 83. Offsets 3 and 5 and both strides are
    // odd, so a sample and its partner sit at indices of equal parity. Pattern 2 relies on this:
    // with one even stride, alternate rows would compare equal values.
    const ZelUint8 *B() const { return b.data() + 5; }
};

// Patterns: random, the extremes against each other, and alternating extremes.
BlockPair MakePair(int pattern, std::mt19937 &rng)
{
    // Both vectors have the same length, so one index fills them, padding included. Only patterns
    // 0 and 3 draw from rng, and the caller's generator advances by reference.
    BlockPair p;
    for (std::size_t i = 0; i < p.a.size(); ++i) {
        switch (pattern) {
        case 0:
            p.a[i] = ZelUint8(rng());
            p.b[i] = ZelUint8(rng());
            break;
        case 1:
            // A difference of 255 at every sample gives the largest sums, 1044480 for 64 x 64,
            // which would overflow a 16-bit accumulator.
            p.a[i] = 0;
            p.b[i] = 255;
            break;
        case 2:
            // Every difference again has magnitude 255 but its sign alternates along rows and
            // columns, which catches a kernel that loses the absolute value or saturates on one
            // side.
            p.a[i] = (i & 1) != 0 ? 255 : 0;
            p.b[i] = (i & 1) != 0 ? 0 : 255;
            break;
        default:
            // The differences are 254 or 255, so the sums stay near the maximum without being
            // uniform.
            p.a[i] = 255;
            p.b[i] = ZelUint8(rng() & 1);
            break;
        }
    }
    return p;
}

// The module (and with it the processor record) stays up for the program.
class VideoDspTest : public ::testing::Test {
protected:
    // Runs once before the first test of the suite; the feature checks below read the processor
    // record that it brings up.
    static void SetUpTestSuite() { ASSERT_TRUE(ZelVideoCommonInitialize()); }
};

// Guards direct calls of the SSE4.1 kernels: running one on a processor without those instructions
// would end the program with an illegal-instruction fault.
bool HasSse41()
{
    return ZelProcessorGetInfo()->hasSse41 != 0;
}

bool HasAvx2()
{
    return ZelProcessorGetInfo()->hasAvx2 != 0;
}

// Feeds made-up records to the selector and compares addresses only. No kernel is called through
// the pointers inside the loop, so a record may claim AVX2 on a machine that lacks it.
TEST_F(VideoDspTest, DispatchedPointersAreChosenFromTheProcessorRecord)
{
    struct Case {
        const char *name;
        ZelUint architecture;
        bool sse2, sse41, avx2;
    };
    // The odd records show that flags are judged one by one. AVX2 without SSE2 still selects the
    // AVX2 SADs, while SATD stays portable because it asks for SSE4.1.
    const Case cases[] = {
        {"ARM with every flag", ZEL_PROCESSOR_ARCH_ARM, true, true, true},
        {"ARM64", ZEL_PROCESSOR_ARCH_ARM64, true, true, true},
        {"x86 with SSE2 only", ZEL_PROCESSOR_ARCH_X86, true, false, false},
        {"x86-64 with all", ZEL_PROCESSOR_ARCH_X86_64, true, true, true},
        {"x86 with AVX2 but not SSE2", ZEL_PROCESSOR_ARCH_X86, false, false, true},
        {"x86-64 with SSE4.1 only", ZEL_PROCESSOR_ARCH_X86_64, false, true, false},
        {"x86 with nothing", ZEL_PROCESSOR_ARCH_X86, false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Value initialisation zeroes the fields not set below, so a record claims nothing beyond
        // its case.
        ZelProcessorInfo info{};
        info.architecture = c.architecture;
        info.hasSse2 = c.sse2;
        info.hasSse41 = c.sse41;
        info.hasAvx2 = c.avx2;
        // Overwrites pointers shared by the whole program, so this machine's own choice has to be
        // restored after the loop, before other code calls through them.
        ZelVideoCommonSetSimdFunctions_(&info);
        // The flags count only on the two x86 architectures; an ARM record with all of them set
        // must get the same functions as a record with none.
        const bool x86 = c.architecture == ZEL_PROCESSOR_ARCH_X86 || c.architecture == ZEL_PROCESSOR_ARCH_X86_64;
        const bool sse2 = x86 && c.sse2, sse41 = x86 && c.sse41, avx2 = x86 && c.avx2;
        EXPECT_EQ(ZelSatd4x4, sse41 ? &ZelSatd4x4_Sse41 : &ZelSatd4x4_C);
        EXPECT_EQ(ZelSatd8x8, sse41 ? &ZelSatd8x8_Sse41 : &ZelSatd8x8_C);
        // There is no SSE2 rung here, so a processor with SSE2 alone gets the portable block.
        EXPECT_EQ(ZelJpegDequantIdct8x8, avx2    ? &ZelJpegDequantIdct8x8_Avx2
                                         : sse41 ? &ZelJpegDequantIdct8x8_Sse41 : &ZelJpegDequantIdct8x8_C);
        EXPECT_EQ(ZelSad16x16, avx2 ? &ZelSad16x16_Avx2 : sse2 ? &ZelSad16x16_Sse_ : &ZelSad16x16_C);
        EXPECT_EQ(ZelSad32x16, avx2 ? &ZelSad32x16_Avx2 : sse2 ? &ZelSad32x16_Sse_ : &ZelSad32x16_C);
        EXPECT_EQ(ZelSad32x32, avx2 ? &ZelSad32x32_Avx2 : sse2 ? &ZelSad32x32_Sse_ : &ZelSad32x32_C);
        EXPECT_EQ(ZelSad32x64, avx2 ? &ZelSad32x64_Avx2 : sse2 ? &ZelSad32x64_Sse_ : &ZelSad32x64_C);
        EXPECT_EQ(ZelSad64x32, avx2 ? &ZelSad64x32_Avx2 : sse2 ? &ZelSad64x32_Sse_ : &ZelSad64x32_C);
        EXPECT_EQ(ZelSad64x64, avx2 ? &ZelSad64x64_Avx2 : sse2 ? &ZelSad64x64_Sse_ : &ZelSad64x64_C);
        EXPECT_EQ(ZelTemporalFilterMacroblock, avx2   ? &ZelTemporalFilterMacroblock_Avx2
                                               : sse41 ? &ZelTemporalFilterMacroblock_Sse41
                                               : sse2 ? &ZelTemporalFilterMacroblock_Sse2
                                                      : &ZelTemporalFilterMacroblock_C);
        // The next four pointers have no portable form to fall back on: any record without a
        // usable AVX2 flag, ARM included, is expected to yield the _Sse_ form.
        EXPECT_EQ(ZelHoldStaticPixels, avx2 ? &ZelHoldStaticPixels_Avx2 : &ZelHoldStaticPixels_Sse_);
        EXPECT_EQ(ZelScaleHorizontal8TapBest, avx2 ? &ZelScaleHorizontal8Tap_Avx2 : &ZelScaleHorizontal8Tap_Sse_);
        EXPECT_EQ(ZelScaleVertical8TapBest, avx2 ? &ZelScaleVertical8Tap_Avx2 : &ZelScaleVertical8Tap_Sse_);
        EXPECT_EQ(ZelDownscale4to1Best, avx2 ? &ZelDownscale4to1_Avx2_ : &ZelDownscale4to1_Sse_);
    }
    // The module's own initialisation chooses from this machine's record.
    ZelVideoCommonSetSimdFunctions_(ZelProcessorGetInfo());
    EXPECT_EQ(ZelSad64x64, HasAvx2() ? &ZelSad64x64_Avx2 : &ZelSad64x64_C);
}

TEST_F(VideoDspTest, EveryVectorVariantEqualsItsPortableKernel)
{
    struct Variant {
        const char *name;
        ZelBlockMetricFn portable, vector;
        bool present;
    };
    // The SSE2 rows are marked present without a check because SSE2 belongs to the x86-64
    // baseline; the others depend on the running processor.
    const Variant variants[] = {
        {"SATD 4x4", ZelSatd4x4_C, ZelSatd4x4_Sse41, HasSse41()},
        {"SATD 8x8", ZelSatd8x8_C, ZelSatd8x8_Sse41, HasSse41()},
        {"SAD 4x8 SSE2", ZelSad4x8_C, ZelSad4x8_Sse_, true},
        {"SAD 8x4 SSE2", ZelSad8x4_C, ZelSad8x4_Sse_, true},
        {"SAD 8x16 SSE2", ZelSad8x16_C, ZelSad8x16_Sse_, true},
        {"SAD 16x16 SSE2", ZelSad16x16_C, ZelSad16x16_Sse_, true},
        {"SAD 32x16 SSE2", ZelSad32x16_C, ZelSad32x16_Sse_, true},
        {"SAD 32x32 SSE2", ZelSad32x32_C, ZelSad32x32_Sse_, true},
        {"SAD 32x64 SSE2", ZelSad32x64_C, ZelSad32x64_Sse_, true},
        {"SAD 64x32 SSE2", ZelSad64x32_C, ZelSad64x32_Sse_, true},
        {"SAD 64x64 SSE2", ZelSad64x64_C, ZelSad64x64_Sse_, true},
        {"SAD 16x16", ZelSad16x16_C, ZelSad16x16_Avx2, HasAvx2()},
        {"SAD 32x16", ZelSad32x16_C, ZelSad32x16_Avx2, HasAvx2()},
        {"SAD 32x32", ZelSad32x32_C, ZelSad32x32_Avx2, HasAvx2()},
        {"SAD 32x64", ZelSad32x64_C, ZelSad32x64_Avx2, HasAvx2()},
        {"SAD 64x32", ZelSad64x32_C, ZelSad64x32_Avx2, HasAvx2()},
        {"SAD 64x64", ZelSad64x64_C, ZelSad64x64_Avx2, HasAvx2()},
    };
    // The fixed seed makes failures repeatable on one machine. A skipped variant draws no numbers,
    // so later blocks differ between processors with different features.
    std::mt19937 rng(7);
    for (const Variant &v : variants) {
        SCOPED_TRACE(v.name);
        if (!v.present) {
            std::printf("skipped %s: this processor lacks its instructions\n", v.name);
            continue;
        }
        for (int pattern = 0; pattern < 4; ++pattern) {
            // Random blocks get 20 rounds and the three extreme patterns one each, 23 blocks a
            // variant.
            for (int round = 0; round < (pattern == 0 ? 20 : 1); ++round) {
                const BlockPair p = MakePair(pattern, rng);
                // The two strides differ, so a kernel that mixed them up or used one for both
                // blocks would read the wrong rows.
                EXPECT_EQ(v.vector(p.A(), BlockPair::kStride, p.B(), BlockPair::kStride - 2),
                          v.portable(p.A(), BlockPair::kStride, p.B(), BlockPair::kStride - 2))
                    << "pattern " << pattern;
            }
        }
    }
    if (!HasSse41()) return;
    // The JPEG block gives the portable block's samples on every input the format allows: random
    // coefficients of the range 8-bit pictures give, then the whole 16-bit range (products that
    // wrap, row sums past 16 bits), then extreme blocks built to push each pass's sums furthest.
    std::vector<std::pair<const char *, ZelJpegDequantIdct8x8Fn>> blocks = {{"SSE4.1", ZelJpegDequantIdct8x8_Sse41}};
    if (HasAvx2()) blocks.push_back({"AVX2", ZelJpegDequantIdct8x8_Avx2});
    // The function maps a row-major index to a coefficient (i % 8 is the column, i / 8 the row),
    // and q fills all 64 quantiser entries.
    struct Extreme {
        const char *name;
        int (*coefficient)(int i);
        int q;
    };
    // Products are kept to 16 bits: 128 * 256 = 32768 becomes -32768, and -1 * 65535 = -65535
    // becomes 1.
    const Extreme extremes[] = {
        {"all 32767", [](int) { return 32767; }, 1},
        {"all -32768", [](int) { return -32768; }, 1},
        {"DC only -32768", [](int i) { return i == 0 ? -32768 : 0; }, 1},
        {"alternating signs", [](int i) { return (i + i / 8) % 2 ? 32767 : -32768; }, 1},
        {"signs of the even basis", [](int i) { return (i % 8) % 2 ? -32768 : 32767; }, 1},
        {"signs of the odd basis", [](int i) { return (i % 8 == 1 || i % 8 == 3) ? 32767 : -32768; }, 1},
        {"all -1 at the largest quantiser", [](int) { return -1; }, 65535},
        {"products that wrap to -32768", [](int) { return 128; }, 256},
        {"first row only 32767", [](int i) { return i < 8 ? 32767 : 0; }, 1},
        {"first column only -32768", [](int i) { return i % 8 ? 0 : -32768; }, 1},
    };
    // Copying a generator copies its state, so this is a bookmark from which each form below
    // restarts.
    const std::mt19937 blockStart = rng;
    for (const auto &form : blocks) {
        const char *name = form.first;
        const ZelJpegDequantIdct8x8Fn block = form.second;
        std::mt19937 blockRng = blockStart; // every form on the same blocks
        // An ASSERT inside the lambda returns from the lambda only, so after a mismatch the
        // remaining blocks are still tried.
        const auto expectSame = [&](const ZelInt16 *coefficients, const ZelUint16 *quant, const std::string &what) {
            ZelUint8 portable[64], vector[64];
            ZelJpegDequantIdct8x8_C(portable, coefficients, quant);
            block(vector, coefficients, quant);
            for (int i = 0; i < 64; ++i) {
                ASSERT_EQ(int(portable[i]), int(vector[i])) << name << ", " << what << ", sample " << i;
            }
        };
        for (int round = 0; round < 600; ++round) {
            ZelInt16 coefficients[64];
            ZelUint16 quant[64];
            for (int i = 0; i < 64; ++i) {
                // Rounds 0 to 99 stay within 64 * 16 = 1024 and rounds 100 to 199 within 1024 * 2
                // = 2048, so no product wraps; from round 200 the full coefficient range is used.
                const int span = round < 100 ? 64 : round < 200 ? 1024 : 32768;
                // The modulus 2 * span + 1 gives both ends, -64 to 64 for span 64. With span 32768
                // the top value 32768 does not fit and converts to -32768.
                coefficients[i] = ZelInt16(int(blockRng() % (2 * span + 1)) - span);
                // Adding 1 keeps the quantiser above zero; in the last 200 rounds it reaches 1 +
                // 65534 = 65535.
                quant[i] = ZelUint16(1 + blockRng() % (round < 100 ? 16 : round < 200 ? 2 : round < 400 ? 255 : 65535));
            }
            expectSame(coefficients, quant, "round " + std::to_string(round));
        }
        for (const Extreme &e : extremes) {
            ZelInt16 coefficients[64];
            ZelUint16 quant[64];
            for (int i = 0; i < 64; ++i) {
                coefficients[i] = ZelInt16(e.coefficient(i));
                quant[i] = ZelUint16(e.q);
            }
            expectSame(coefficients, quant, e.name);
        }
    }
}

TEST_F(VideoDspTest, SizeDispatchersMatchPlainLoopsAtEverySize)
{
    // Besides the usual block sizes there are odd ones such as 3x5, and 0x4 and 4x0, for which the
    // sums must be 0 and the writers must leave their buffers untouched.
    const std::pair<ZelUint32, ZelUint32> sizes[] = {
        {4, 1},  {4, 4},   {4, 8},   {8, 4},  {8, 8},  {8, 16}, {16, 8}, {16, 16}, {16, 32}, {32, 16}, {32, 32},
        {32, 64}, {64, 32}, {64, 64}, {64, 16}, {4, 2}, {3, 5},  {7, 7},  {0, 4},   {4, 0},   {1, 1},   {2, 2}};
    std::mt19937 rng(11);
    const BlockPair p = MakePair(0, rng);
    const int sa = BlockPair::kStride, sb = BlockPair::kStride - 2;
    for (const auto &[w, h] : sizes) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        const ZelUint8 *a = p.A(), *b = p.B();
        ZelUint32 sad = 0, ssd = 0, bi = 0;
        for (ZelUint32 r = 0; r < h; ++r) {
            for (ZelUint32 c = 0; c < w; ++c) {
                const int d = int(a[r * sa + c]) - int(b[r * sb + c]);
                sad += ZelUint32(std::abs(d));
                // At most 64 * 64 * 255 * 255 = 266342400, which fits 32 bits.
                ssd += ZelUint32(d * d);
                // The reference is the first picture one row lower, as passed to ZelSadBiPredBlock
                // below. The average rounds up: 10 and 11 give 11.
                bi += ZelUint32(std::abs(((int(a[r * sa + c]) + int(b[r * sb + c]) + 1) >> 1) - int(a[(r + 1) * sa + c])));
            }
        }
        EXPECT_EQ(ZelSadBlock(a, sa, b, sb, w, h), sad);
        EXPECT_EQ(ZelSsdBlock(a, sa, b, sb, w, h), ssd);
        EXPECT_EQ(ZelSadBiPredBlock(a, sa, b, sb, a + sa, sa, w, h), bi);

        // Writers: the block itself and nothing around it (a guard value at stride 70).
        constexpr int kOut = 70;
        // The block starts at column 1 and is at most 64 x 64, so column 0, columns 65 to 69 and
        // the last two rows remain guards. The guard 0x5A5A lies outside the residual range of
        // -255 to 255, so an unwritten sample cannot pass for a result.
        std::vector<ZelInt16> residual(kOut * 66, 0x5A5A);
        ZelDiffBlock(a, sa, b, sb, residual.data() + 1, kOut, w, h);
        std::vector<ZelUint8> recon(kOut * 66, 0xA5), copy(kOut * 66, 0xA5), average(kOut * 66, 0xA5);
        ZelAddResidualClipBlock(b, sb, residual.data() + 1, kOut, recon.data() + 1, kOut, w, h);
        ZelCopyBlock(a, sa, copy.data() + 1, kOut, w, h);
        ZelAverageBlock(a, sa, b, sb, average.data() + 1, kOut, w, h);
        std::vector<ZelInt16> copy16(kOut * 66, 0x5A5A), cleared(kOut * 66, 0x5A5A);
        ZelCopyBlockS16(residual.data() + 1, kOut, copy16.data() + 1, kOut, w, h);
        ZelClearBlock(cleared.data() + 1, kOut, w, h);
        for (ZelUint32 r = 0; r < 66; ++r) {
            for (ZelUint32 c = 0; c < kOut; ++c) {
                const std::size_t i = r * kOut + c;
                const bool inside = r < h && c >= 1 && c <= w;
                // For column 0 of row 0 these are -1, which is why they are signed and used only
                // after the guard branch has continued.
                const int sa_ = int(r) * sa + int(c) - 1, sb_ = int(r) * sb + int(c) - 1;
                if (!inside) {
                    ASSERT_EQ(residual[i], 0x5A5A) << r << "," << c;
                    ASSERT_EQ(recon[i], 0xA5);
                    ASSERT_EQ(copy[i], 0xA5);
                    ASSERT_EQ(average[i], 0xA5);
                    ASSERT_EQ(copy16[i], 0x5A5A);
                    ASSERT_EQ(cleared[i], 0x5A5A);
                    continue;
                }
                ASSERT_EQ(residual[i], int(a[sa_]) - int(b[sb_]));
                ASSERT_EQ(recon[i], a[sa_]); // prediction plus the difference gives the source back
                ASSERT_EQ(copy[i], a[sa_]);
                ASSERT_EQ(average[i], (int(a[sa_]) + int(b[sb_]) + 1) >> 1);
                ASSERT_EQ(copy16[i], residual[i]);
                ASSERT_EQ(cleared[i], 0);
            }
        }
        // Fill: the low byte of the value, nothing outside.
        std::vector<ZelUint8> filled(kOut * 66, 0xA5);
        ZelFillBlock(filled.data() + 1, kOut, w, h, 0x1234);
        for (ZelUint32 r = 0; r < 66; ++r) {
            for (ZelUint32 c = 0; c < kOut; ++c) {
                ASSERT_EQ(filled[r * kOut + c], (r < h && c >= 1 && c <= w) ? 0x34 : 0xA5);
            }
        }
    }
}

TEST_F(VideoDspTest, WorkedExamples)
{
    std::vector<ZelUint8> zeros(64 * 64, 0), full(64 * 64, 255);
    EXPECT_EQ(ZelSadBlock(zeros.data(), 64, full.data(), 64, 64, 64), 1044480u);
    EXPECT_EQ(ZelSadBlock(zeros.data(), 64, full.data(), 64, 64, 16), 64u * 16 * 255);
    // 4 x 1 reads the first row only (the stride is not used).
    EXPECT_EQ(ZelSadBlock(zeros.data(), 0, full.data(), 0, 4, 1), 4u * 255);

    // Reconstruction clips at both ends.
    const ZelUint8 pred[2] = {10, 10};
    // 10 - 300 = -290 must become 0 and 10 + 300 = 310 must become 255.
    const ZelInt16 residual[2] = {-300, 300};
    for (ZelUint32 w : {1u, 4u}) {
        ZelUint8 out[16];
        ZelUint8 p4[16];
        ZelInt16 r4[16];
        for (int i = 0; i < 16; ++i) p4[i] = pred[i % 2], r4[i] = residual[i % 2];
        ZelAddResidualClipBlock(p4, ZelInt32(w), r4, ZelInt32(w), out, ZelInt32(w), w, w);
        EXPECT_EQ(out[0], 0);
        // At width 1 a single sample is written, so out[1] is still uninitialised.
        if (w > 1) {
            EXPECT_EQ(out[1], 255);
        }
    }

    // SATD: identical blocks 0; one differing sample 8 (4x4) and 16 (8x8), at every variant.
    std::vector<ZelUint8> a(8 * 8, 100), b(8 * 8, 100);
    // The second slot falls back to the portable kernel, so the loop can call both entries on any
    // processor.
    const ZelBlockMetricFn satd4[] = {ZelSatd4x4_C, HasSse41() ? ZelSatd4x4_Sse41 : ZelSatd4x4_C};
    const ZelBlockMetricFn satd8[] = {ZelSatd8x8_C, HasSse41() ? ZelSatd8x8_Sse41 : ZelSatd8x8_C};
    for (int v = 0; v < 2; ++v) {
        // Undoes the change the previous pass made to this sample; row 2, column 3 lies inside
        // both the 4x4 and the 8x8 block.
        b[2 * 8 + 3] = 100;
        EXPECT_EQ(satd4[v](a.data(), 8, b.data(), 8), 0u);
        EXPECT_EQ(satd8[v](a.data(), 8, b.data(), 8), 0u);
        b[2 * 8 + 3] = 101;
        // A lone difference of 1 makes all 16 transform values +1 or -1, so (16 + 1) >> 1 = 8; for
        // 8x8 it is (64 + 2) >> 2 = 16.
        EXPECT_EQ(satd4[v](a.data(), 8, b.data(), 8), 8u);
        EXPECT_EQ(satd8[v](a.data(), 8, b.data(), 8), 16u);
    }

    // The JPEG block: zeros give 128; DC 64 over quantiser 1 gives 135; a negative DC floors
    // (-1 x 181 / 512 is -1 in the row pass); 300 x 200 wraps to -5536.
    struct JpegCase {
        const char *name;
        ZelInt16 dc;
        ZelUint16 q;
        int want;
    };
    // DC 64 goes through two passes: 181 * 64 >> 9 = 22, then 181 * 22 >> 9 = 7, and 7 + 128 =
    // 135. The wrapped case gives -1958, then -693, and clamps to 0; an unwrapped 60000 would
    // clamp to 255 instead.
    const JpegCase jpegCases[] = {
        {"zero", 0, 1, 128},
        {"dc 64", 64, 1, 135},
        {"dc -1", -1, 1, 127},
        {"wrap", 300, 200, std::clamp(((181 * ((181 * -5536) >> 9)) >> 9) + 128, 0, 255)},
    };
    for (const JpegCase &c : jpegCases) {
        SCOPED_TRACE(c.name);
        ZelInt16 coefficients[64] = {};
        ZelUint16 quant[64];
        std::fill(std::begin(quant), std::end(quant), c.q);
        // With only the DC set the block is flat, so one expected value serves all 64 samples.
        coefficients[0] = c.dc;
        for (ZelJpegDequantIdct8x8Fn f : {ZelJpegDequantIdct8x8_C, HasSse41() ? ZelJpegDequantIdct8x8_Sse41 : ZelJpegDequantIdct8x8_C,
                                           HasAvx2() ? ZelJpegDequantIdct8x8_Avx2 : ZelJpegDequantIdct8x8_C}) {
            ZelUint8 out[64];
            f(out, coefficients, quant);
            for (ZelUint8 v : out) ASSERT_EQ(v, c.want);
        }
    }

    // Zero fill of every length up to 80 (plain, full stores, tail store), nothing outside.
    for (std::size_t n = 0; n <= 80; ++n) {
        // One guard byte stands on each side, and n = 0 leaves just the two guards.
        std::vector<ZelUint8> buffer(n + 2, 0xEE);
        ZelMemZero_Sse_(buffer.data() + 1, n);
        EXPECT_EQ(buffer.front(), 0xEE);
        EXPECT_EQ(buffer.back(), 0xEE);
        EXPECT_EQ(std::count(buffer.begin() + 1, buffer.end() - 1, 0), std::ptrdiff_t(n)) << n;
    }

    // Edge padding: columns outward from an edge column, rows outward from an edge row.
    std::vector<ZelUint8> pic(8 * 6, 0);
    // Column 3 holds 10 to 15, one value a row, so a row taken from the wrong place shows up.
    for (int r = 0; r < 6; ++r) pic[r * 8 + 3] = ZelUint8(10 + r);
    ZelPadRowsHorizontal(pic.data() + 3, pic.data(), 8, 3, 6);
    for (int r = 0; r < 6; ++r) {
        for (int c = 0; c < 4; ++c) EXPECT_EQ(pic[r * 8 + c], 10 + r);
        // Column 4 lies past the edge column and must keep its 0.
        EXPECT_EQ(pic[r * 8 + 4], 0);
    }
    // Row 0 is copied over rows 3 and 4, replacing 13 and 14 with 10.
    ZelPadRowsVertical(pic.data(), pic.data() + 8 * 3, 8, 4, 2);
    for (int c = 0; c < 4; ++c) EXPECT_EQ(pic[4 * 8 + c], 10);
    // Row 5 keeps its own 15, which shows that the copy stopped after two rows.
    EXPECT_EQ(pic[5 * 8], 15);
}

} // namespace
