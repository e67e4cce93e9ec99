/*
 * Tests the kernels in two stages. The plain kernels are held to values computed here by other
 * means: matrix products, the quantisation formula and worked numbers. The vector kernels must
 * then give exactly the levels, summaries and flags of the plain ones. Slot tests hand a made-up
 * processor record to ZelH264EncoderSelectKernels_, call through the slots and skip records whose
 * instructions this machine cannot run. The slots belong to the whole process, so each test that
 * selects kernels ends by selecting with a zeroed record. Random input comes from fixed seeds, so
 * a failure repeats.
 */
#include "Video/H264/Codec/Encoder/ZelH264TransQuant.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "Os/ZelOs.h"
#include "common/ZelAssertionRegex.h"

namespace h264_trans_quant_test {
namespace {

// Tells whether SSE4.1 kernels may be called on this machine. If the OS layer does not come up or
// there is no processor record, the answer is false and the SSE4.1 and AVX2 comparisons are left
// out instead of failing.
bool MachineHasSse41()
{
    // Read once with the OS layer up, which is then let go: the module-count tests of this
    // program see it down.
    static const bool has = [] {
        // The initialise call is paired with an uninitialise only when it succeeded. The flag is
        // copied into a local before that, so the record is not read once the layer has been let
        // go.
        const bool up = ZelOsInitialize() != 0;
        const bool sse41 = up && ZelProcessorGetInfo() != nullptr && ZelProcessorGetInfo()->hasSse41 != 0;
        if (up) ZelOsUninitialize();
        return sse41;
    }();
    // The static is initialised by the first call and kept, so later calls, even inside the
    // innermost loops, do not bring the OS layer up again.
    return has;
}

// The kernels with the quantisation made ready, against the plain kernel's levels and summary
// of the same 4x4 block: the prediction copied to pitch 4, the levels at stride 8 (the other
// columns left as they were), and the result 1 exactly when the summary counts a level.
void ExpectReadyKernelsMatch(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *pred, ZelInt32 predStride,
                             ZelInt32 qp, ZelInt32 intra, const ZelInt16 *twin, ZelInt32 twinStride,
                             ZelUint32 twinSummary)
{
    // The ready kernels take no prediction stride: they read rows at offsets 0, 4, 8 and 12 of the
    // pointer. The four rows therefore have to be packed before the call.
    ZelUint8 pred4[16];
    for (int r = 0; r < 4; ++r) std::memcpy(pred4 + 4 * r, pred + r * predStride, 4);
    ZelH264Quant4x4 quant;
    // Multipliers, offset and shift are worked out once and shared by every kernel below, as a
    // caller would do for the blocks of a macroblock. One quant serves one qp and one intra
    // choice.
    ZelH264Quant4x4Of_(qp, intra, &quant);
    using Fn = ZelDiffTransQuant4x4ReadyFn;
    // The plain and SSE2 kernels run on any machine this test is built for. The slot entry runs
    // whatever the last selection put there, so the caller decides what it covers; after a plain
    // selection it repeats the first entry.
    std::vector<std::pair<const char *, Fn>> fns = {
        {"ready plain", ZelDiffTransQuant4x4Ready_C_}, {"ready SSE2", ZelDiffTransQuant4x4Ready_Sse2_},
        {"ready slot", ZelDiffTransQuant4x4Ready}};
    // Kernels for newer instructions join the list only when the processor has them, since calling
    // one elsewhere would stop the program with an illegal instruction.
    if (MachineHasSse41()) fns.push_back({"ready SSE4.1", ZelDiffTransQuant4x4Ready_Sse41_});
    if (MachineHasSse41() && __builtin_cpu_supports("avx2")) fns.push_back({"ready AVX2", ZelDiffTransQuant4x4Ready_Avx2_});
    for (const auto &[name, fn] : fns) {
        SCOPED_TRACE(name);
        ZelInt16 levels[4 * 8];
        // Filling with 7 makes a stray write visible. Columns 4 to 7 of each row must still hold 7
        // afterwards, because in the four-8x8 layout they belong to the neighbouring 4x4 block.
        std::fill(levels, levels + 32, ZelInt16(7));
        const ZelBool any = fn(src, srcStride, pred4, levels, &quant);
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 8; ++c)
                ASSERT_EQ(levels[8 * r + c], c < 4 ? twin[twinStride * r + c] : ZelInt16(7)) << r << "," << c;
        // The mask 127 drops the bit that marks a non-zero level at position 0 and keeps the
        // count. With a lone DC level the summary is 129 and the count 1, so the result must be 1.
        ASSERT_EQ(any, (twinSummary & 127) != 0);
    }
}

// Gives n residuals within -range..range. One kind is drawn per call and holds for all its values,
// so a block is wholly small, wholly wide or wholly at the extremes instead of a mixture.
std::vector<ZelInt16> RandomResidual(std::mt19937 &rng, size_t n, int range = 255)
{
    std::uniform_int_distribution<int> d(-range, range);
    std::vector<ZelInt16> v(n);
    // Mostly small values, as real residuals, with some blocks at the extremes.
    const int kind = int(rng() % 4);
    for (auto &x : v) {
        const int r = d(rng);
        // With range 255, kind 0 covers -255..255, kind 1 gives -15..15 and kind 3 gives -3..3, as
        // the division truncates towards zero. Kind 2 takes just the two extremes. The small kinds
        // matter because they yield many zero levels and so exercise the counts and flags.
        x = ZelInt16(kind == 0 ? r : kind == 1 ? r / 16 : kind == 2 ? (rng() % 2 ? range : -range) : r / 64);
    }
    return v;
}

// Y = Cf X Cf^T by matrix products.
std::array<int, 16> ReferenceForward4x4(const ZelInt16 *x, int stride)
{
    // The rows of the core transform matrix. Their absolute sums are 4, 6, 4 and 6, so a residual
    // within -255..255 gives coefficients of at most 255 x 36 = 9180, which fits 16 bits.
    static constexpr int kCf[4][4] = {{1, 1, 1, 1}, {2, 1, -1, -2}, {1, -1, -1, 1}, {1, -2, 2, -1}};
    // First product: t = Cf X mixes the rows of each column. It is written as plain sums in int,
    // without the butterflies a fast kernel would use, so that the two do not share a mistake.
    int t[4][4] = {};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k) t[i][j] += kCf[i][k] * x[k * stride + j];
    // Second product: multiplying by the transpose mixes the columns. A flat block of 20 gives 16
    // x 20 = 320 at position 0 and 0 elsewhere, since the other rows of the matrix sum to 0.
    std::array<int, 16> y{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k) y[size_t(4 * i + j)] += t[i][k] * kCf[j][k];
    return y;
}

// Quantises the magnitude and puts the sign back afterwards, so y and -y give opposite levels;
// shifting a negative product would round the other way. With mf 13107, s 15 and f 10922, y = -2
// gives 26214 + 10922 = 37136, shifted to 1, hence -1, while y = -1 gives 24029 and so 0.
int ReferenceQuant(int y, long long mf, int s, long long f)
{
    // The product is formed in 64 bits, so neither it nor the added offset can overflow at the
    // largest shifts.
    const long long q = (std::llabs(y) * mf + f) >> s;
    return int(y < 0 ? -q : q);
}

// The expected 4x4 multiplier, found from the position's class instead of being read from the
// tables under test. It repeats every 6 qp; the growth of the step between those periods is
// carried by the shift.
int Mf4x4(int qp, int i, int j)
{
    static constexpr int kAbc[6][3] = {{13107, 5243, 8066}, {11916, 4660, 7490}, {10082, 4194, 6554},
                                       {9362, 3647, 5825},  {8192, 3355, 5243}, {7282, 2893, 4559}};
    const bool ie = i % 2 == 0, je = j % 2 == 0;
    // Both indices even selects the first column, both odd the second and a mixed pair the third.
    // At qp 20 the row is 20 % 6 = 2, so position (0,0) has 10082, (1,1) has 4194 and (0,1) has
    // 6554.
    return kAbc[qp % 6][ie && je ? 0 : (!ie && !je) ? 1 : 2];
}

TEST(H264TransQuantTest, TablesHoldTheWorkedOffsetsAndShifts)
{
    const ZelH264QuantTables *t = ZelH264GetQuantTables();
    // The DC offset is twice the 4x4 one, not a fresh third of the larger power of two: 2 x (32768
    // / 3) = 2 x 10922 = 21844, where 65536 / 3 would be 21845. A table built the second way fails
    // here.
    EXPECT_EQ(t->offsetDc[1][0], 21844u);
    EXPECT_EQ(t->offsetDc[0][0], 10922u);
    EXPECT_EQ(t->shiftDc[0], 16);
    // Shifts grow by one every 6 qp. At qp 51, 51 / 6 = 8, which gives 15 + 8 = 23 for 4x4 blocks
    // and 16 + 8 = 24 for both 8x8 blocks and DC values.
    EXPECT_EQ(t->shift4x4[51], 23);
    EXPECT_EQ(t->shift8x8[51], 24);
    EXPECT_EQ(t->shiftDc[51], 24);
    for (int qp = 0; qp < 52; ++qp) {
        EXPECT_EQ(t->qpDiv6[qp] * 6 + t->qpMod6[qp], qp);
        // The intra offset is a third of 2 to the shift and the inter one a sixth, both floored.
        // At qp 0 the 4x4 values are 32768 / 3 = 10922 and 32768 / 6 = 5461.
        EXPECT_EQ(t->offset4x4[1][qp], (1u << (15 + qp / 6)) / 3);
        EXPECT_EQ(t->offset8x8[0][qp], (1u << (16 + qp / 6)) / 6);
    }
    // The 8x8 classes at a few positions of qpMod6 = 3.
    EXPECT_EQ(t->mf8x8[3][0][4], 9362);  // m0
    // The class follows from each index being a multiple of 4, odd, or 2 modulo 4. Both multiples
    // of 4 is m0, both odd m1 and both 2 modulo 4 m2; a multiple of 4 with an odd index is m3,
    // with a 2-modulo-4 index m4, and the remaining mixture is m5.
    EXPECT_EQ(t->mf8x8[3][5][3], 8228);  // m1
    EXPECT_EQ(t->mf8x8[3][6][2], 14913); // m2
    EXPECT_EQ(t->mf8x8[3][4][7], 8931);  // m3
    EXPECT_EQ(t->mf8x8[3][2][0], 11984); // m4
    EXPECT_EQ(t->mf8x8[3][1][2], 11259); // m5
}

// Checks the transform alone first, then transform and quantisation together, so a failure shows
// which half is at fault. Every vector comparison further down leans on the plain kernels proved
// here.
TEST(H264TransQuantTest, Plain4x4EqualsTheMatrixProductAndTheQuantisationFormula)
{
    std::mt19937 rng(11);
    for (int round = 0; round < 400; ++round) {
        // Four rows at stride 7 while the output pitch is 4, so a kernel that mixed up its two
        // strides would read the wrong samples.
        const auto res = RandomResidual(rng, 4 * 7);
        const int qp = int(rng() % 52), intra = int(rng() % 2);
        ZelInt16 coefs[16];
        ZelForwardTransform4x4_C_(res.data(), 7, coefs, 4);
        const auto y = ReferenceForward4x4(res.data(), 7);
        for (int k = 0; k < 16; ++k) ASSERT_EQ(coefs[k], y[size_t(k)]);
        ZelInt16 levels[16];
        ZelUint32 summary = 0;
        ZelTransQuant4x4_C_(res.data(), 7, levels, 4, qp, intra, &summary);
        // Shift and offset are derived again from qp rather than taken from ZelH264GetQuantTables,
        // so that a wrong table entry shows up as a wrong level.
        const int s = 15 + qp / 6;
        const long long f = (1ll << s) / (intra ? 3 : 6);
        ZelUint32 count = 0;
        for (int k = 0; k < 16; ++k) {
            ASSERT_EQ(levels[k], ReferenceQuant(y[size_t(k)], Mf4x4(qp, k / 4, k % 4), s, f)) << qp;
            count += levels[k] != 0;
        }
        // The count is at most 16 and so cannot reach bit 7; or-ing in the DC flag is the same as
        // adding 128. A block with all levels non-zero has the summary 16 + 128 = 144.
        EXPECT_EQ(summary, count | (levels[0] ? 128u : 0u));
    }
}

// Both roundings use the same multiplier and shift and differ only in the offset. The larger intra
// offset can lift a magnitude to the next level but cannot lower it, and this must hold at each
// qp.
TEST(H264TransQuantTest, IntraOffsetNeverGivesSmallerMagnitudes)
{
    std::mt19937 rng(5);
    for (int qp = 0; qp < 52; ++qp) {
        const auto res = RandomResidual(rng, 16);
        ZelInt16 intra[16], inter[16];
        ZelUint32 s1 = 0, s0 = 0;
        ZelTransQuant4x4_C_(res.data(), 4, intra, 4, qp, 1, &s1);
        ZelTransQuant4x4_C_(res.data(), 4, inter, 4, qp, 0, &s0);
        for (int k = 0; k < 16; ++k) EXPECT_GE(std::abs(intra[k]), std::abs(inter[k]));
    }
}

TEST(H264TransQuantTest, DcCasesGiveTheirWorkedValues)
{
    // Four equal block sums: only f00 survives the Hadamard.
    const ZelInt16 in[4] = {10, 10, 10, 10};
    ZelInt16 out[4];
    ZelForwardHadamard2x2_C_(in, out);
    EXPECT_EQ(std::vector<ZelInt16>(out, out + 4), (std::vector<ZelInt16>{40, 0, 0, 0}));
    // Hadamard in place with signs: (1, 2, 3, 4) gives (10, -2, -4, 0).
    ZelInt16 v[4] = {1, 2, 3, 4};
    ZelForwardHadamard2x2_C_(v, v);
    EXPECT_EQ(std::vector<ZelInt16>(v, v + 4), (std::vector<ZelInt16>{10, -2, -4, 0}));

    // qp 0: level = (|f| 13107 + offset) >> 16; 40 x 13107 = 524280, + 21844 gives 8 (intra),
    // + 10922 gives 8 too; 3 x 13107 + 21844 = 61165 < 65536 gives 0, 4 x 13107 + 21844 gives 1.
    ZelInt16 levels[4];
    ZelUint32 summary = 0;
    // The return value repeats the level at position 0, which spares a caller from reading it back
    // out of the output array.
    EXPECT_EQ(ZelTransQuant2x2Dc_C_(in, levels, 0, 1, &summary), 8);
    EXPECT_EQ(summary, 1u + 128u);
    const ZelInt16 small[4] = {1, 1, 1, 0}; // f = (3, 1, 1, -1)
    ZelTransQuant2x2Dc_C_(small, levels, 0, 1, &summary);
    EXPECT_EQ(std::vector<ZelInt16>(levels, levels + 4), (std::vector<ZelInt16>{0, 0, 0, 0}));
    EXPECT_EQ(summary, 0u);
    const ZelInt16 four[4] = {1, 1, 1, 1}; // f = (4, 0, 0, 0): 52428 + 21844 = 74272 >> 16 = 1
    EXPECT_EQ(ZelTransQuant2x2Dc_C_(four, levels, 0, 1, &summary), 1);
    EXPECT_EQ(ZelTransQuant2x2Dc_C_(four, levels, 0, 0, &summary), 0); // 52428 + 10922 < 65536

    // Luma DC: a flat DC matrix of 100 transforms to 16 x 100 / 2 = 800 at position 0 only.
    ZelInt16 dc[16];
    for (auto &x : dc) x = 100;
    ZelInt16 h[16];
    ZelForwardHadamard4x4_C_(dc, 4, h, 4);
    EXPECT_EQ(h[0], 800);
    for (int k = 1; k < 16; ++k) EXPECT_EQ(h[k], 0);
    // The halving floors: a single -1 gives -1 (not 0) at every position.
    ZelInt16 one[16] = {-1};
    // The input at position 0 enters all sixteen outputs with a plus sign, so each sum is -1
    // before the halving. A division instead of an arithmetic shift would give 0 here.
    ZelForwardHadamard4x4_C_(one, 4, h, 4);
    for (int k = 0; k < 16; ++k) EXPECT_EQ(h[k], -1);
    ZelInt16 dcLevels[16];
    ZelTransQuantLumaDc_C_(dc, 4, dcLevels, 4, 12, &summary);
    // qp 12: s = 18, 800 x 13107 + 2 (2^17 / 3) = 10573336 >> 18 = 40.
    EXPECT_EQ(dcLevels[0], 40);
    EXPECT_EQ(summary, 1u + 128u);
}

TEST(H264TransQuantTest, EdgeBlocksGiveTheirSummariesAndFlags)
{
    // All zero: zero levels, summary 0, flags unchanged, empty cbp.
    ZelInt16 zero[16] = {};
    ZelInt16 levels[16];
    // Starting at 99 shows that the kernel stores the summary of an empty block and does not
    // merely leave the variable alone.
    ZelUint32 summary = 99;
    ZelTransQuant4x4_C_(zero, 4, levels, 4, 20, 1, &summary);
    EXPECT_EQ(summary, 0u);
    std::vector<ZelInt16> chroma(128, 0);
    // Two different values, neither 0 nor 2: a clearing, a setting or an exchange of the two
    // planes' flags would each be noticed.
    ZelUint8 cb = 7, cr = 9;
    ZelTransQuantChromaAc_C_(chroma.data(), 20, 20, 1, &cb, &cr);
    EXPECT_EQ(cb, 7);
    EXPECT_EQ(cr, 9);
    std::vector<ZelInt16> luma(256, 0);
    // All bits are set beforehand, so the kernel has to overwrite the mask; merging its bits into
    // the old value would leave 0xff.
    ZelUint8 cbp = 0xff;
    ZelTransQuant8x8x4_C_(luma.data(), 20, 1, &cbp);
    EXPECT_EQ(cbp, 0);

    // A flat residual has only the DC coefficient: summary 1 + 128, flags unchanged.
    ZelInt16 flat[16];
    // At qp 20 the DC coefficient is 320 and its level (320 x 10082 + 87381) >> 18 = 12. The
    // fifteen others are 0, which leaves a count of 1 and the DC flag.
    for (auto &x : flat) x = 20;
    ZelTransQuant4x4_C_(flat, 4, levels, 4, 20, 1, &summary);
    EXPECT_EQ(summary, 1u + 128u);
    for (int k = 0; k < 64; ++k) chroma[size_t(k)] = 20; // the four Cb blocks flat
    ZelTransQuantChromaAc_C_(chroma.data(), 20, 20, 1, &cb, &cr);
    EXPECT_EQ(cb, 7);
    EXPECT_EQ(cr, 9);
    // An AC pattern in Cr block 2 sets only the Cr flag.
    for (int k = 0; k < 128; ++k) chroma[size_t(k)] = 0;
    // Index 96 is 6 x 16, the third Cr block. Columns 60, 60, -60, -60 cancel in the DC and give
    // 1440 at position 1, whose level is (1440 x 6554 + 87381) >> 18 = 36, so the flag is set by a
    // true AC level.
    for (int k = 0; k < 16; ++k) chroma[size_t(96 + k)] = ZelInt16(k % 4 < 2 ? 60 : -60);
    ZelTransQuantChromaAc_C_(chroma.data(), 20, 20, 1, &cb, &cr);
    EXPECT_EQ(cb, 7);
    // The flag goes from 9 to exactly 2: it is assigned, not combined with its old value.
    EXPECT_EQ(cr, 2);
    // Block 2 of the luma holds a pattern: only bit 2 of the mask.
    for (int k = 0; k < 64; ++k) luma[size_t(128 + k)] = ZelInt16((k % 8) < 4 ? 80 : -80);
    ZelTransQuant8x8x4_C_(luma.data(), 20, 0, &cbp);
    // Values 128 to 191 are block 2, the bottom-left one, hence bit 2 and the mask 4.
    EXPECT_EQ(cbp, 4);
}

// Compares the slots with the expected function addresses and calls none of them, so records with
// instructions this machine lacks can be tried as well.
TEST(H264TransQuantTest, SelectionFollowsTheProcessorRecord)
{
    struct Case {
        const char *name;
        ZelUint architecture;
        bool sse2, sse41, avx2;
    };
    const Case cases[] = {
        {"x86 without SSE2", ZEL_PROCESSOR_ARCH_X86, false, false, false},
        {"x86 with SSE2 only", ZEL_PROCESSOR_ARCH_X86, true, false, false},
        {"x86-64 with SSE4.1", ZEL_PROCESSOR_ARCH_X86_64, true, true, false},
        {"x86-64 with AVX2", ZEL_PROCESSOR_ARCH_X86_64, true, true, true},
        {"x86-64 with SSE4.1 but no SSE2 flag", ZEL_PROCESSOR_ARCH_X86_64, false, true, false},
        {"ARM64 with every flag", ZEL_PROCESSOR_ARCH_ARM64, true, true, true},
        {"ARM", ZEL_PROCESSOR_ARCH_ARM, true, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ZelProcessorInfo info{};
        info.architecture = c.architecture;
        info.hasSse2 = c.sse2;
        info.hasSse41 = c.sse41;
        info.hasAvx2 = c.avx2;
        ZelH264EncoderSelectKernels_(&info);
        // The instruction flags count only on the two x86 architectures. The ARM64 case sets every
        // flag and must still end up with the plain kernels in all slots.
        const bool x86 = c.architecture == ZEL_PROCESSOR_ARCH_X86 || c.architecture == ZEL_PROCESSOR_ARCH_X86_64;
        const bool sse41 = x86 && c.sse41, sse2 = x86 && c.sse2, avx2 = x86 && c.avx2;
        // The chroma DC slot has no SSE2 choice, so a record with SSE2 alone leaves the plain
        // kernel there.
        EXPECT_EQ(ZelTransQuantChromaDc, sse41 ? &ZelTransQuantChromaDc_Sse41_ : &ZelTransQuantChromaDc_C_);
        EXPECT_EQ(ZelTransQuant4x4, sse41  ? &ZelTransQuant4x4_Sse41_
                                    : sse2 ? &ZelTransQuant4x4_Sse2_
                                           : &ZelTransQuant4x4_C_);
        EXPECT_EQ(ZelTransQuantChromaAc, sse41  ? &ZelTransQuantChromaAc_Sse41_
                                         : sse2 ? &ZelTransQuantChromaAc_Sse2_
                                                : &ZelTransQuantChromaAc_C_);
        EXPECT_EQ(ZelTransQuant8x8x4, sse41  ? &ZelTransQuant8x8x4_Sse41_
                                      : sse2 ? &ZelTransQuant8x8x4_Sse2_
                                             : &ZelTransQuant8x8x4_C_);
        EXPECT_EQ(ZelDiffTransQuant8x8x4, sse41  ? &ZelDiffTransQuant8x8x4_Sse41_
                                          : sse2 ? &ZelDiffTransQuant8x8x4_Sse2_
                                                 : &ZelDiffTransQuant8x8x4_C_);
        EXPECT_EQ(ZelDiffTransQuant4x4, sse41  ? &ZelDiffTransQuant4x4_Sse41_
                                        : sse2 ? &ZelDiffTransQuant4x4_Sse2_
                                               : &ZelDiffTransQuant4x4_C_);
        EXPECT_EQ(ZelDiffTransQuant4x4Ready, avx2    ? &ZelDiffTransQuant4x4Ready_Avx2_
                                             : sse41 ? &ZelDiffTransQuant4x4Ready_Sse41_
                                             : sse2  ? &ZelDiffTransQuant4x4Ready_Sse2_
                                                     : &ZelDiffTransQuant4x4Ready_C_);
        EXPECT_EQ(ZelDiffTransQuantChromaAc, avx2    ? &ZelDiffTransQuantChromaAc_Avx2_
                                             : sse41 ? &ZelDiffTransQuantChromaAc_Sse41_
                                             : sse2 ? &ZelDiffTransQuantChromaAc_Sse2_
                                                    : &ZelDiffTransQuantChromaAc_C_);
        // This slot and the Intra_16x16 one have no SSE4.1 variant. With SSE4.1 but no AVX2 the
        // SSE2 kernel must stay, and with SSE4.1 flagged without SSE2 the plain one must.
        EXPECT_EQ(ZelDiffTransQuantLuma4x4x16, avx2   ? &ZelDiffTransQuantLuma4x4x16_Avx2_
                                               : sse2 ? &ZelDiffTransQuantLuma4x4x16_Sse2_
                                                      : &ZelDiffTransQuantLuma4x4x16_C_);
        EXPECT_EQ(ZelDiffTransQuantLuma16x16, avx2   ? &ZelDiffTransQuantLuma16x16_Avx2_
                                              : sse2 ? &ZelDiffTransQuantLuma16x16_Sse2_
                                                     : &ZelDiffTransQuantLuma16x16_C_);
    }
    // A zeroed record has no instruction flag set, so it selects the plain kernels whatever
    // architecture the value 0 denotes. Without this the slots would keep the last case's choice
    // for the tests that follow.
    ZelProcessorInfo plain{};
    ZelH264EncoderSelectKernels_(&plain);
}

// The slots as one selection fills them, run on random residuals at every qp, intra and inter.
struct SlotSet {
    const char *name;
    ZelProcessorInfo info;
    // False when this machine lacks the instructions the record claims; the set must then be
    // skipped, since the selection trusts the record and would install kernels that cannot run
    // here.
    bool runs;
};

// Builds the records in rising order, each a copy of the one before with more flags set, as real
// processors have them. The selection therefore sees a full set of lower flags and falls back
// properly for slots that lack a newer variant.
std::vector<SlotSet> SlotSets()
{
    std::vector<SlotSet> sets;
    ZelProcessorInfo sse2{};
    sse2.architecture = ZEL_PROCESSOR_ARCH_X86_64;
    sse2.hasSse2 = 1;
    ZelProcessorInfo sse41 = sse2;
    sse41.hasSse41 = 1;
    sse41.hasSsse3 = 1;
    sets.push_back({"SSE2 only", sse2, true});
    sets.push_back({"SSE4.1", sse41, MachineHasSse41()});
    ZelProcessorInfo avx2 = sse41;
    avx2.hasAvx2 = 1;
    // Both checks are needed: the AVX2 record also claims SSE4.1, and several slots still take
    // their SSE4.1 kernel under it.
    sets.push_back({"AVX2", avx2, MachineHasSse41() && __builtin_cpu_supports("avx2")});
    return sets;
}

// Feeds the same input to a plain kernel and to the slot and demands equal output. The slots that
// form the residual from samples are left to the later tests.
TEST(H264TransQuantTest, SimdSlotsEqualThePlainVariantsOnRandomResiduals)
{
    std::mt19937 rng(2024);
    for (const SlotSet &set : SlotSets()) {
        SCOPED_TRACE(set.name);
        if (!set.runs) continue;
        for (int qp = 0; qp < 52; ++qp) {
            for (int intra = 0; intra < 2; ++intra) {
                SCOPED_TRACE(::testing::Message() << "qp " << qp << " intra " << intra);
                for (int round = 0; round < 12; ++round) {
                    ZelH264EncoderSelectKernels_(&set.info);
                    // One 4x4 block at an odd stride, out of place and in place.
                    const auto res = RandomResidual(rng, 4 * 11);
                    // The two spare columns of each row are uninitialised, so the comparison
                    // covers the four level columns and not the whole arrays.
                    ZelInt16 plain[4 * 6], simd[4 * 6];
                    ZelUint32 sp = 0, ss = 0;
                    ZelTransQuant4x4_C_(res.data(), 11, plain, 6, qp, intra, &sp);
                    ZelTransQuant4x4(res.data(), 11, simd, 6, qp, intra, &ss);
                    for (int i = 0; i < 4; ++i)
                        for (int j = 0; j < 4; ++j) ASSERT_EQ(plain[6 * i + j], simd[6 * i + j]);
                    ASSERT_EQ(sp, ss);
                    // The second call reads and writes one array at one stride, the overlap the
                    // interface allows. It fails if a kernel stores a row of levels before it has
                    // loaded all the residual rows.
                    auto inPlace = res;
                    ZelTransQuant4x4(inPlace.data(), 11, inPlace.data(), 11, qp, intra, &ss);
                    for (int i = 0; i < 4; ++i)
                        for (int j = 0; j < 4; ++j) ASSERT_EQ(plain[6 * i + j], inPlace[size_t(11 * i + j)]);

                    // Chroma AC with two qps; flags start at 0 as callers leave them.
                    auto acPlain = RandomResidual(rng, 128);
                    auto acSimd = acPlain;
                    // A Cr qp drawn on its own makes a kernel that applies one plane's
                    // multipliers, offset or shift to both planes give wrong Cr levels.
                    const int qpCr = int(rng() % 52);
                    ZelUint8 cbP = 0, crP = 0, cbS = 0, crS = 0;
                    ZelTransQuantChromaAc_C_(acPlain.data(), qp, qpCr, intra, &cbP, &crP);
                    ZelTransQuantChromaAc(acSimd.data(), qp, qpCr, intra, &cbS, &crS);
                    ASSERT_EQ(acPlain, acSimd);
                    ASSERT_EQ(cbP, cbS);
                    ASSERT_EQ(crP, crS);

                    // Chroma DC from block sums of real residuals (|sum| <= 16 x 255).
                    std::array<ZelInt16, 8> dc{};
                    // 8161 values shifted by 4080 cover -4080..4080, the full span of a 4x4 block
                    // sum. The Hadamard step then reaches at most 4 x 4080 = 16320, still within
                    // 16 bits.
                    for (auto &x : dc) x = ZelInt16(int(rng() % 8161) - 4080);
                    // Every third round uses small fixed sums instead: Cb becomes (40, 0, 0, 0)
                    // after the Hadamard and Cr (-3, -11, -5, -9), which mixes exact zeros with
                    // small negative values near the rounding threshold.
                    if (round % 3 == 0) dc = {10, 10, 10, 10, -7, 3, 0, 1};
                    std::array<ZelInt16, 8> dcP{}, dcS = dc;
                    ZelUint32 cbsP = 0, crsP = 0, cbsS = 0, crsS = 0;
                    ZelTransQuantChromaDc_C_(dc.data(), dcP.data(), qp, qpCr, &cbsP, &crsP, intra);
                    // The slot works in place while the plain kernel writes to a second array, so
                    // this call also checks that the four Cb levels are not stored over Cr sums
                    // still to be read.
                    ZelTransQuantChromaDc(dcS.data(), dcS.data(), qp, qpCr, &cbsS, &crsS, intra);
                    ASSERT_EQ(dcP, dcS);
                    ASSERT_EQ(cbsP, cbsS);
                    ASSERT_EQ(crsP, crsS);

                    // The four luma 8x8 blocks.
                    auto lumaPlain = RandomResidual(rng, 256);
                    auto lumaSimd = lumaPlain;
                    ZelUint8 cbpP = 0, cbpS = 0;
                    ZelTransQuant8x8x4_C_(lumaPlain.data(), qp, intra, &cbpP);
                    ZelTransQuant8x8x4(lumaSimd.data(), qp, intra, &cbpS);
                    ASSERT_EQ(lumaPlain, lumaSimd);
                    ASSERT_EQ(cbpP, cbpS);
                }
            }
        }
    }
    ZelProcessorInfo plain{};
    ZelH264EncoderSelectKernels_(&plain);
}

TEST(H264TransQuantTest, FixedSse2KernelsEqualThePlainSteps)
{
    std::mt19937 rng(77);
    for (int qp = 0; qp < 52; ++qp) {
        for (int intra = 0; intra < 2; ++intra) {
            SCOPED_TRACE(::testing::Message() << "qp " << qp << " intra " << intra);
            const auto res = RandomResidual(rng, 8 * 13);
            ZelInt16 a[64], b[64];
            ZelForwardTransform4x4_C_(res.data(), 13, a, 4);
            ZelForwardTransform4x4_Sse2_(res.data(), 13, b, 4);
            ASSERT_EQ(0, std::memcmp(a, b, 16 * sizeof(ZelInt16)));
            ZelUint32 sa = 0, sb = 0;
            // Quantisation runs in place on the transform's output. Both arrays were just shown to
            // be equal, so a difference from here on comes from the quantisation step.
            ZelQuant4x4_C_(a, 4, a, 4, qp, intra, &sa);
            ZelQuant4x4_Sse2_(b, 4, b, 4, qp, intra, &sb);
            ASSERT_EQ(0, std::memcmp(a, b, 16 * sizeof(ZelInt16)));
            ASSERT_EQ(sa, sb);

            ZelForwardTransform8x8_C_(res.data(), 13, a, 8);
            ZelForwardTransform8x8_Sse2_(res.data(), 13, b, 8);
            ASSERT_EQ(0, std::memcmp(a, b, sizeof(a)));
            ZelQuant8x8_C_(a, 8, a, 8, qp, intra, &sa);
            ZelQuant8x8_Sse2_(b, 8, b, 8, qp, intra, &sb);
            ASSERT_EQ(0, std::memcmp(a, b, sizeof(a)));
            ASSERT_EQ(sa, sb);

            // DC quantisation of already transformed values.
            ZelInt16 dc[4], lp[4], ls[4];
            for (auto &x : dc) x = ZelInt16(int(rng() % 32641) - 16320);
            // Dividing by 4 brings the values into -4080..4080, the range of real block sums, so
            // the transformed values fit 16 bits again.
            ZelInt16 raw[4] = {ZelInt16(dc[0] / 4), ZelInt16(dc[1] / 4), ZelInt16(dc[2] / 4), ZelInt16(dc[3] / 4)};
            ZelInt16 transformed[4];
            ZelForwardHadamard2x2_C_(raw, transformed);
            ZelTransQuant2x2Dc_C_(raw, lp, qp, intra, &sa);
            // This kernel only quantises, whereas the plain one takes raw sums and does the
            // Hadamard itself. It therefore gets the values already transformed; handing it the
            // raw ones would compare two different things.
            ZelQuant2x2Dc_Sse2_(transformed, ls, qp, intra, &sb);
            ASSERT_EQ(0, std::memcmp(lp, ls, sizeof(lp)));
            ASSERT_EQ(sa, sb);
            if (MachineHasSse41()) {
                ZelInt16 l41[4];
                ZelUint32 s41 = 0;
                EXPECT_EQ(ZelTransQuant2x2Dc_Sse41_(raw, l41, qp, intra, &s41), lp[0]);
                ASSERT_EQ(0, std::memcmp(lp, l41, sizeof(lp)));
                ASSERT_EQ(sa, s41);
                auto block = RandomResidual(rng, 64);
                auto copy = block;
                // This variant works in place and returns its summary, so its input is copied
                // first and the plain two-step path runs on the copy.
                const ZelUint32 s8 = ZelTransQuant8x8_Sse41_(block.data(), qp, intra);
                ZelForwardTransform8x8_C_(copy.data(), 8, a, 8);
                ZelQuant8x8_C_(a, 8, copy.data(), 8, qp, intra, &sa);
                ASSERT_EQ(block, copy);
                ASSERT_EQ(s8, sa);
            }

            // The sixteen luma 4x4 blocks in the four-8x8 layout (the kernel codes them in
            // side-by-side pairs): random residuals, and residual in one block only, whose
            // neighbour in its pair and the other quadrants stay zero.
            const auto random = RandomResidual(rng, 256);
            std::vector<ZelInt16> lone(256, 0);
            // The lone block moves through the sixteen positions as qp rises. For block 7 the base
            // is 64 x 1 + 4 + 32 = 100: quadrant 1, and within it the block at row 4, column 4.
            const int only = (qp + 16 * intra) % 16, base = 64 * (only / 4) + (only & 1) * 4 + (only & 2) * 16;
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c) lone[std::size_t(base + 8 * r + c)] = random[std::size_t(4 * r + c)];
            for (const auto &input : {random, lone}) {
                auto luma = input;
                auto expect = input;
                ZelUint8 cbpExpect = 0;
                for (int k = 0; k < 4; ++k) {
                    // The starts of a quadrant's four 4x4 blocks at row stride 8: top-left,
                    // top-right, then the two that begin four rows lower at 32.
                    for (int o : {0, 4, 32, 36}) {
                        ZelUint32 s = 0;
                        ZelInt16 *blk = expect.data() + 64 * k + o;
                        ZelTransQuant4x4_C_(blk, 8, blk, 8, qp, intra, &s);
                        // The count is at most 16, so five bits hold it and the mask drops the DC
                        // flag. A quadrant's bit is set as soon as one of its four blocks has a
                        // level, position 0 included.
                        if (s & 31) cbpExpect = ZelUint8(cbpExpect | (1u << k));
                    }
                }
                ZelUint8 cbp = 0xff;
                ZelTransQuantLuma4x4x16_Sse2_(luma.data(), qp, intra, &cbp);
                ASSERT_EQ(luma, expect);
                ASSERT_EQ(cbp, cbpExpect);
            }
        }
    }
}

// A source picture for the kernels that form the residual themselves, made from the prediction
// by kind: random, all 0 or all 255 (against a prediction of the other extreme: residual +-255
// everywhere), equal (no residual), near (+-2), one sample in 61 apart by 128.
enum class SourceKind { Random, AllZero, All255, Equal, Near, FewApart };

// Makes a source of the same size as the prediction, sample for sample, so one stride serves both
// and the residual has the character the kind names.
std::vector<ZelUint8> SourceFor(std::mt19937 &rng, const std::vector<ZelUint8> &pred, SourceKind kind)
{
    std::vector<ZelUint8> v(pred.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
        // Computed for every kind, so each sample draws from the generator even where the value
        // goes unused; moving it into its case would change all later random data.
        const int near = int(pred[i]) + int(rng() % 5) - 2;
        switch (kind) {
        case SourceKind::Random: v[i] = ZelUint8(rng()); break;
        case SourceKind::AllZero: v[i] = 0; break;
        case SourceKind::All255: v[i] = 255; break;
        case SourceKind::Equal: v[i] = pred[i]; break;
        // Clamped before the narrowing cast: 255 + 2 would otherwise wrap to 1 and turn a near
        // sample into a residual of -254.
        case SourceKind::Near: v[i] = ZelUint8(near < 0 ? 0 : near > 255 ? 255 : near); break;
        // Flipping the top bit moves a sample by exactly 128 and stays in range: 200 becomes 72
        // and 50 becomes 178. Most blocks then hold one such sample or none, which tries the paths
        // for nearly empty blocks.
        case SourceKind::FewApart: v[i] = i % 61 == 0 ? ZelUint8(pred[i] ^ 0x80) : pred[i]; break;
        }
    }
    return v;
}

TEST(H264TransQuantTest, KernelsThatFormTheResidualEqualTheirPlainTwinsAndTheSeparateSteps)
{
    struct Case {
        const char *name;
        int predFill; // -1: random samples
        SourceKind source;
    };
    const Case cases[] = {{"random", -1, SourceKind::Random},       {"0 - 255", 255, SourceKind::AllZero},
                          {"255 - 0", 0, SourceKind::All255},       {"equal", -1, SourceKind::Equal},
                          {"near", -1, SourceKind::Near},           {"few apart", -1, SourceKind::FewApart}};
    std::mt19937 rng(161);
    // One picture serves as source and prediction area at once: odd strides, so that nothing
    // assumes alignment; chroma takes its two planes from the left and right halves.
    constexpr int kStride = 37;
    for (const SlotSet &set : SlotSets()) {
        SCOPED_TRACE(set.name);
        if (!set.runs) continue;
        // One selection serves all cases of this set, since nothing inside the loops selects
        // again.
        ZelH264EncoderSelectKernels_(&set.info);
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            for (int qp = 0; qp < 52; ++qp) {
                for (int intra = 0; intra < 2; ++intra) {
                    SCOPED_TRACE(::testing::Message() << "qp " << qp << " intra " << intra);
                    std::vector<ZelUint8> pred(16 * kStride);
                    for (auto &x : pred) x = c.predFill < 0 ? ZelUint8(rng()) : ZelUint8(c.predFill);
                    const std::vector<ZelUint8> s2 = SourceFor(rng, pred, c.source);
                    constexpr int kSrcStride = kStride, kPredStride = kStride;

                    // Luma: the twin, the separate residual and the pair kernel, the fused kernel.
                    std::vector<ZelInt16> plain(256, 7), fused(256, 7), steps(256);
                    ZelUint8 cbpPlain = 0xff, cbpFused = 0xff, cbpSteps = 0xff;
                    ZelDiffTransQuantLuma4x4x16_C_(s2.data(), kSrcStride, pred.data(), kPredStride, plain.data(), qp,
                                                   intra, &cbpPlain);
                    ZelDiffTransQuantLuma4x4x16(s2.data(), kSrcStride, pred.data(), kPredStride, fused.data(), qp, intra,
                                                &cbpFused);
                    // Called by name as well as through the slot, because under the AVX2 record
                    // the slot holds a different kernel and this one would go untested there.
                    std::vector<ZelInt16> pairs(256, 7);
                    ZelUint8 cbpPairs = 0xff;
                    ZelDiffTransQuantLuma4x4x16_Sse2_(s2.data(), kSrcStride, pred.data(), kPredStride, pairs.data(), qp,
                                                      intra, &cbpPairs);
                    ASSERT_EQ(plain, pairs);
                    ASSERT_EQ(cbpPlain, cbpPairs);
                    for (int k = 0; k < 4; ++k)
                        for (int r = 0; r < 8; ++r)
                            for (int x = 0; x < 8; ++x) {
                                // Maps a position in block k to the macroblock: k / 2 picks the
                                // upper or lower half and k % 2 the left or right. For k = 3, r =
                                // 2, x = 3 this is row 10, column 11.
                                const int y = 8 * (k / 2) + r, xx = 8 * (k % 2) + x;
                                steps[std::size_t(64 * k + 8 * r + x)] =
                                    ZelInt16(s2[std::size_t(y * kSrcStride + xx)] - pred[std::size_t(y * kPredStride + xx)]);
                            }
                    ZelTransQuantLuma4x4x16_Sse2_(steps.data(), qp, intra, &cbpSteps);
                    ASSERT_EQ(plain, fused);
                    ASSERT_EQ(plain, steps);
                    ASSERT_EQ(cbpPlain, cbpFused);
                    ASSERT_EQ(cbpPlain, cbpSteps);

                    // The 8x8 blocks from the samples: the twin, both vector variants and the slot
                    // against the residual coded by the in-place slot.
                    {
                        std::vector<ZelInt16> residual8(256);
                        for (int k = 0; k < 4; ++k)
                            for (int r = 0; r < 8; ++r)
                                for (int x = 0; x < 8; ++x) {
                                    const int y = 8 * (k / 2) + r, xx = 8 * (k % 2) + x;
                                    residual8[std::size_t(64 * k + 8 * r + x)] = ZelInt16(
                                        s2[std::size_t(y * kSrcStride + xx)] - pred[std::size_t(y * kPredStride + xx)]);
                                }
                        ZelUint8 cbp8 = 0xff;
                        // The reference here is the selected in-place slot, which another test
                        // holds to the plain kernel. Agreement therefore ties the sample-based
                        // kernels to the separate route of residual first, coding second.
                        ZelTransQuant8x8x4(residual8.data(), qp, intra, &cbp8);
                        using Fn = ZelDiffTransQuant8x8x4Fn;
                        std::vector<Fn> fns = {Fn(ZelDiffTransQuant8x8x4_C_), Fn(ZelDiffTransQuant8x8x4_Sse2_),
                                               ZelDiffTransQuant8x8x4};
                        if (MachineHasSse41()) fns.push_back(Fn(ZelDiffTransQuant8x8x4_Sse41_));
                        for (const Fn fn : fns) {
                            std::vector<ZelInt16> levels8(256, 7);
                            ZelUint8 cbp = 0xff;
                            fn(s2.data(), kSrcStride, pred.data(), kPredStride, levels8.data(), qp, intra, &cbp);
                            ASSERT_EQ(levels8, residual8);
                            ASSERT_EQ(cbp, cbp8);
                        }
                    }

                    // Intra_16x16 luma: the same levels as the 4x4 blocks' with the intra rounding,
                    // each block's residual sum, and whether a level beyond a position 0 is set.
                    if (intra) {
                        // The residual sum of a 4x4 block is its DC coefficient, because the first
                        // row of the transform matrix is all ones. The index runs in raster order
                        // over the macroblock, unlike the levels: the sample at row 5, column 9
                        // belongs to entry 4 x 1 + 2 = 6.
                        ZelInt16 sums[16] = {};
                        for (int y = 0; y < 16; ++y)
                            for (int x = 0; x < 16; ++x)
                                sums[4 * (y / 4) + x / 4] = ZelInt16(sums[4 * (y / 4) + x / 4] +
                                                                     s2[std::size_t(y * kSrcStride + x)] -
                                                                     pred[std::size_t(y * kPredStride + x)]);
                        // Worked out from the plain levels, leaving out the position 0 of every
                        // 4x4 block. Those levels were coded with the current intra value, so they
                        // can stand as reference only in the intra pass; this kernel uses the
                        // intra rounding throughout.
                        ZelUint8 acAny = 0;
                        for (int k = 0; k < 4; ++k)
                            for (int r = 0; r < 8; ++r)
                                for (int x = 0; x < 8; ++x)
                                    if (r % 4 + x % 4 != 0 && plain[std::size_t(64 * k + 8 * r + x)] != 0) acAny = 1;
                        using Fn = ZelDiffTransQuantLuma16x16Fn;
                        for (const Fn fn : {Fn(ZelDiffTransQuantLuma16x16_C_), Fn(ZelDiffTransQuantLuma16x16_Sse2_),
                                            ZelDiffTransQuantLuma16x16}) {
                            std::vector<ZelInt16> levels16(256, 7);
                            ZelInt16 dc[16];
                            std::fill(dc, dc + 16, ZelInt16(7));
                            // A macroblock without AC levels must bring this to 0, so the kernel
                            // has to write it in that case too.
                            ZelUint8 any = 0xff;
                            fn(s2.data(), kSrcStride, pred.data(), kPredStride, levels16.data(), dc, qp, &any);
                            ASSERT_EQ(levels16, plain);
                            ASSERT_TRUE(std::equal(dc, dc + 16, sums));
                            ASSERT_EQ(any, acAny);
                        }
                    }

                    // One 4x4 block at each corner: slot, twin and the residual through the 4x4 slot.
                    for (int corner = 0; corner < 4; ++corner) {
                        // Offsets 0, 12, 444 and 456: the first and last 4x4 block of the top and
                        // of the bottom block row. The later ones start away from any likely
                        // alignment because the stride is odd.
                        const std::size_t at = std::size_t(12 * (corner / 2) * kStride + 12 * (corner % 2));
                        ZelInt16 one[4 * 6] = {}, twin[4 * 6] = {}, res[16], sep[4 * 6] = {};
                        ZelUint32 sumSlot = 0, sumTwin = 0, sumSteps = 0;
                        ZelDiffTransQuant4x4(s2.data() + at, kSrcStride, pred.data() + at, kPredStride, one, 6, qp, intra,
                                             &sumSlot);
                        ZelDiffTransQuant4x4_C_(s2.data() + at, kSrcStride, pred.data() + at, kPredStride, twin, 6, qp,
                                                intra, &sumTwin);
                        for (int r = 0; r < 4; ++r)
                            for (int x = 0; x < 4; ++x)
                                res[4 * r + x] = ZelInt16(s2[at + std::size_t(r * kSrcStride + x)] -
                                                          pred[at + std::size_t(r * kPredStride + x)]);
                        ZelTransQuant4x4(res, 4, sep, 6, qp, intra, &sumSteps);
                        // The arrays start at zero and are compared whole, so the two columns
                        // beyond each row of levels are checked as well.
                        ASSERT_EQ(0, std::memcmp(one, twin, sizeof one));
                        ASSERT_EQ(0, std::memcmp(one, sep, sizeof one));
                        ASSERT_EQ(sumSlot, sumTwin);
                        ASSERT_EQ(sumSlot, sumSteps);
                        ExpectReadyKernelsMatch(s2.data() + at, kSrcStride, pred.data() + at, kPredStride, qp, intra,
                                                twin, 6, sumTwin);
                    }

                    // Chroma: the two planes are the left and right 8x8 areas; both qps differ.
                    const int qpCr = (qp * 7 + 3) % 52;
                    // The Cr qp, (7 qp + 3) % 52, differs from qp at every step: their difference
                    // 6 qp + 3 is odd and so not a multiple of 52. Exchanged planes therefore
                    // cannot go unnoticed for lack of a second qp.
                    std::vector<ZelInt16> acPlain(128, 7), acSlot(128, 7), acSteps(128);
                    ZelInt16 dcPlain[8] = {}, dcSlot[8] = {}, dcSteps[8] = {};
                    // The fused kernels must write both flags, so theirs start at 9. The plain
                    // in-place kernel leaves a flag as it was when a plane has no AC level, so its
                    // flags have to start at 0 to give the same answer.
                    ZelUint8 fp[2] = {9, 9}, fs[2] = {9, 9}, ft[2] = {0, 0};
                    ZelDiffTransQuantChromaAc_C_(s2.data(), s2.data() + 8, kSrcStride, pred.data(), pred.data() + 8,
                                                 kPredStride, acPlain.data(), dcPlain, qp, qpCr, intra, &fp[0], &fp[1]);
                    ZelDiffTransQuantChromaAc(s2.data(), s2.data() + 8, kSrcStride, pred.data(), pred.data() + 8,
                                              kPredStride, acSlot.data(), dcSlot, qp, qpCr, intra, &fs[0], &fs[1]);
                    for (int k = 0; k < 8; ++k) {
                        int sum = 0;
                        for (int r = 0; r < 4; ++r)
                            for (int x = 0; x < 4; ++x) {
                                // Blocks 0-3 are Cb in the left half and 4-7 Cr in the right.
                                // Block 6 covers rows 4-7 and columns 8-11.
                                const int y = 4 * ((k % 4) / 2) + r, xx = 8 * (k / 4) + 4 * (k % 2) + x;
                                const int d = s2[std::size_t(y * kSrcStride + xx)] - pred[std::size_t(y * kPredStride + xx)];
                                acSteps[std::size_t(16 * k + 4 * r + x)] = ZelInt16(d);
                                sum += d;
                            }
                        // Taken before the in-place coding below, which replaces the residuals by
                        // levels; the DC sums could not be recovered afterwards.
                        dcSteps[k] = ZelInt16(sum);
                    }
                    ZelTransQuantChromaAc_C_(acSteps.data(), qp, qpCr, intra, &ft[0], &ft[1]);
                    ASSERT_EQ(acPlain, acSlot);
                    ASSERT_EQ(acPlain, acSteps);
                    ASSERT_EQ(0, std::memcmp(dcPlain, dcSlot, sizeof dcPlain));
                    ASSERT_EQ(0, std::memcmp(dcPlain, dcSteps, sizeof dcPlain));
                    for (int p = 0; p < 2; ++p) {
                        ASSERT_EQ(fp[p], fs[p]);
                        ASSERT_EQ(fp[p], ft[p]);
                    }
                }
            }
        }
    }
    ZelProcessorInfo plain{};
    ZelH264EncoderSelectKernels_(&plain);
}

// The residuals that drive one coefficient to its largest magnitude: +-255 with the signs of its
// basis function (row u times column v of the transform matrix), for every coefficient and both
// signs, where the 16-bit multiplies' high halves and the rounding offsets' carries all count.
// Every variant of the 4x4 and 8x8 kernels that form or take the residual gives the plain
// twins' levels and summaries at every qp, intra and inter.
TEST(H264TransQuantTest, KernelsAtEachCoefficientsLargestMagnitudeEqualTheirPlainTwins)
{
    // Only the signs of the matrix entries matter here. When each residual has the sign of the
    // entry it is multiplied by, all products add up and the sum reaches the largest value that
    // residuals within -255..255 can give.
    static constexpr int kSign4[4][4] = {{1, 1, 1, 1}, {1, 1, -1, -1}, {1, -1, -1, 1}, {1, -1, 1, -1}};
    static constexpr int kSign8[8][8] = {{1, 1, 1, 1, 1, 1, 1, 1},     {1, 1, 1, 1, -1, -1, -1, -1},
                                         {1, 1, -1, -1, -1, -1, 1, 1}, {1, -1, -1, -1, 1, 1, 1, -1},
                                         {1, -1, -1, 1, 1, -1, -1, 1}, {1, -1, 1, 1, -1, -1, 1, -1},
                                         {1, -1, 1, -1, -1, 1, -1, 1}, {1, -1, 1, -1, 1, -1, 1, -1}};
    constexpr int kStride = 19;
    const bool sse41 = MachineHasSse41();
    using Diff4 = ZelDiffTransQuant4x4Fn;
    using Res4 = ZelTransQuant4x4Fn;
    using Diff8 = ZelDiffTransQuant8x8x4Fn;
    // The variants are called by name and not through the slots, so this test selects no kernels;
    // SSE4.1 versions are added only where they can run.
    std::vector<std::pair<const char *, Diff4>> diff4 = {{"diff 4x4 SSE2", ZelDiffTransQuant4x4_Sse2_}};
    std::vector<std::pair<const char *, Res4>> res4 = {{"4x4 SSE2", ZelTransQuant4x4_Sse2_}};
    std::vector<std::pair<const char *, Diff8>> diff8 = {{"diff 8x8 SSE2", ZelDiffTransQuant8x8x4_Sse2_}};
    if (sse41) {
        diff4.push_back({"diff 4x4 SSE4.1", ZelDiffTransQuant4x4_Sse41_});
        res4.push_back({"4x4 SSE4.1", ZelTransQuant4x4_Sse41_});
        diff8.push_back({"diff 8x8 SSE4.1", ZelDiffTransQuant8x8x4_Sse41_});
    }
    for (int n : {4, 8}) {
        for (int u = 0; u < n; ++u) {
            for (int v = 0; v < n; ++v) {
                for (int sign : {1, -1}) {
                    SCOPED_TRACE(::testing::Message() << n << "x" << n << " coefficient " << u << "," << v << " sign "
                                                      << sign);
                    // Source and prediction 255 and 0 (or 0 and 255) with the basis signs, over
                    // the whole 16x16 area for the 8x8 kernels (each block the same pattern).
                    std::vector<ZelUint8> src(16 * kStride, 0), pred(16 * kStride, 0);
                    std::vector<ZelInt16> residual(16 * 16);
                    for (int y = 0; y < 16; ++y)
                        for (int x = 0; x < 16; ++x) {
                            // The product of the row and column sign is 1 or -1 and decides which
                            // picture gets the 255 at this sample. The other keeps 0, so source
                            // minus prediction is exactly 255 x s.
                            const int s = sign * (n == 4 ? kSign4[u][y % 4] * kSign4[v][x % 4]
                                                         : kSign8[u][y % 8] * kSign8[v][x % 8]);
                            (s > 0 ? src : pred)[std::size_t(y * kStride + x)] = 255;
                            residual[std::size_t(16 * y + x)] = ZelInt16(255 * s);
                        }
                    if (n == 4) {
                        // The pattern does reach the coefficient's bound: 255 times the products
                        // of the absolute row sums (4 or 6 each way).
                        ZelInt16 coefs[16];
                        ZelForwardTransform4x4_C_(residual.data(), 16, coefs, 4);
                        // Confirms the input is as extreme as intended: 255 x 6 x 6 = 9180 where
                        // both indices are odd, 255 x 6 x 4 = 6120 where one is, and 255 x 4 x 4 =
                        // 4080 where both are even.
                        ASSERT_EQ(std::abs(coefs[4 * u + v]), 255 * (u % 2 ? 6 : 4) * (v % 2 ? 6 : 4));
                    }
                    for (int qp = 0; qp < 52; ++qp) {
                        for (int intra = 0; intra < 2; ++intra) {
                            SCOPED_TRACE(::testing::Message() << "qp " << qp << " intra " << intra);
                            if (n == 4) {
                                // Stride 5 leaves a fifth column that is not set in this array,
                                // hence the comparisons below stop at column 3.
                                ZelInt16 twin[4 * 5];
                                ZelUint32 twinSummary = 0;
                                ZelDiffTransQuant4x4_C_(src.data(), kStride, pred.data(), kStride, twin, 5, qp, intra,
                                                        &twinSummary);
                                ExpectReadyKernelsMatch(src.data(), kStride, pred.data(), kStride, qp, intra, twin, 5,
                                                        twinSummary);
                                for (const auto &[name, fn] : diff4) {
                                    SCOPED_TRACE(name);
                                    ZelInt16 levels[4 * 5];
                                    std::fill(levels, levels + 20, ZelInt16(7));
                                    ZelUint32 summary = 0;
                                    fn(src.data(), kStride, pred.data(), kStride, levels, 5, qp, intra, &summary);
                                    for (int r = 0; r < 4; ++r)
                                        for (int c = 0; c < 4; ++c) ASSERT_EQ(levels[5 * r + c], twin[5 * r + c]);
                                    ASSERT_EQ(summary, twinSummary);
                                }
                                for (const auto &[name, fn] : res4) {
                                    SCOPED_TRACE(name);
                                    ZelInt16 levels[4 * 5];
                                    ZelUint32 summary = 0;
                                    // These kernels take a finished residual, at stride 16. It is
                                    // the same block as above, so they must match the twin that
                                    // formed it from samples.
                                    fn(residual.data(), 16, levels, 5, qp, intra, &summary);
                                    for (int r = 0; r < 4; ++r)
                                        for (int c = 0; c < 4; ++c) ASSERT_EQ(levels[5 * r + c], twin[5 * r + c]);
                                    ASSERT_EQ(summary, twinSummary);
                                }
                            } else {
                                std::vector<ZelInt16> twin(256, 7);
                                ZelUint8 twinCbp = 0xff;
                                ZelDiffTransQuant8x8x4_C_(src.data(), kStride, pred.data(), kStride, twin.data(), qp,
                                                          intra, &twinCbp);
                                for (const auto &[name, fn] : diff8) {
                                    SCOPED_TRACE(name);
                                    std::vector<ZelInt16> levels(256, 7);
                                    ZelUint8 cbp = 0xff;
                                    fn(src.data(), kStride, pred.data(), kStride, levels.data(), qp, intra, &cbp);
                                    ASSERT_EQ(levels, twin);
                                    ASSERT_EQ(cbp, twinCbp);
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}

// Residuals at the edge of the bound under which the luma and chroma kernels take levels as 0
// unseen: every block (or one block a quadrant) +-d at its corners, the pattern that brings the
// odd rows' and columns' coefficient to four times the SAD, or +d or -d everywhere (the DC alone), d from
// 0 to 127 at every qp, intra and inter; chroma takes the left and right halves as its planes,
// at the qp and at another. Each slot selection gives the plain twins' levels, patterns, DC sums
// and flags, and both the zero and the coded outcome occur at every qp.
TEST(H264TransQuantTest, LumaAndChromaKernelsAtTheZeroBoundEqualTheirPlainTwins)
{
    constexpr int kStride = 21;
    for (const SlotSet &set : SlotSets()) {
        SCOPED_TRACE(set.name);
        if (!set.runs) continue;
        ZelH264EncoderSelectKernels_(&set.info);
        for (int qp = 0; qp < 52; ++qp) {
            for (int intra = 0; intra < 2; ++intra) {
                // Equality alone would also hold if all inputs fell on one side of the bound.
                // These two record that a qp has seen both an empty and a coded macroblock.
                bool sawZero = false, sawCoded = false;
                for (int pattern = 0; pattern < 3; ++pattern) {
                    for (const bool everyBlock : {true, false}) {
                        // Stopping at 127 keeps 128 + v within 1..255, so no sample wraps. The
                        // range reaches the bound even at the top: at qp 51 inter, a flat block's
                        // DC of 16 d gives 0 at d = 46 and a first level at d = 47, as 752 x 9362
                        // + 1398101 exceeds 2^23.
                        for (int d = 0; d < 128; ++d) {
                            SCOPED_TRACE(::testing::Message() << "qp " << qp << " intra " << intra << " pattern "
                                                              << pattern << " every block " << everyBlock << " d " << d);
                            std::vector<ZelUint8> pred(16 * kStride, 128), src(16 * kStride, 128);
                            for (int y = 0; y < 16; ++y)
                                for (int x = 0; x < 16; ++x) {
                                    const int bx = x % 4, by = y % 4, block = 4 * (y / 4) + x / 4;
                                    // These are the blocks on the diagonal, two in the top-left
                                    // quadrant and two in the bottom-right. The other quadrants
                                    // have no residual, so empty and coded quadrants meet in one
                                    // macroblock, and the Cr plane, taken from the right half of
                                    // the top rows, stays empty.
                                    if (!everyBlock && block % 5 != 0) continue; // blocks 0, 5, 10, 15
                                    int v = 0;
                                    // Patterns 1 and 2 are flat. In pattern 0 the corners (0,0)
                                    // and (3,3) get d and the other two -d; each meets a weight of
                                    // 2 x 2 with matching sign, so coefficient (1,1) is 16 d for a
                                    // sum of absolute residuals of 4 d.
                                    if (pattern != 0) v = pattern == 1 ? d : -d;
                                    else if ((bx == 0 || bx == 3) && (by == 0 || by == 3)) v = (bx == by) ? d : -d;
                                    src[std::size_t(y * kStride + x)] = ZelUint8(128 + v);
                                }
                            std::vector<ZelInt16> plain(256, 7), slot(256, 7);
                            ZelUint8 cbpPlain = 0xff, cbpSlot = 0xff;
                            ZelDiffTransQuantLuma4x4x16_C_(src.data(), kStride, pred.data(), kStride, plain.data(), qp,
                                                           intra, &cbpPlain);
                            ZelDiffTransQuantLuma4x4x16(src.data(), kStride, pred.data(), kStride, slot.data(), qp, intra,
                                                        &cbpSlot);
                            ASSERT_EQ(plain, slot);
                            ASSERT_EQ(cbpPlain, cbpSlot);
                            (cbpPlain == 0 ? sawZero : sawCoded) = true;
                            // Odd d gives both planes the same qp and even d two different ones,
                            // so the zero bound is tried shared between the planes and separate
                            // for each.
                            const int qpCr = d % 2 ? qp : (qp * 7 + 3) % 52;
                            std::vector<ZelInt16> acPlain(128, 7), acSlot(128, 7);
                            ZelInt16 dcPlain[8] = {}, dcSlot[8] = {};
                            ZelUint8 fp[2] = {9, 9}, fs[2] = {9, 9};
                            ZelDiffTransQuantChromaAc_C_(src.data(), src.data() + 8, kStride, pred.data(), pred.data() + 8,
                                                         kStride, acPlain.data(), dcPlain, qp, qpCr, intra, &fp[0], &fp[1]);
                            ZelDiffTransQuantChromaAc(src.data(), src.data() + 8, kStride, pred.data(), pred.data() + 8,
                                                      kStride, acSlot.data(), dcSlot, qp, qpCr, intra, &fs[0], &fs[1]);
                            ASSERT_EQ(acPlain, acSlot);
                            ASSERT_EQ(0, std::memcmp(dcPlain, dcSlot, sizeof dcPlain));
                            ASSERT_EQ(fp[0], fs[0]);
                            ASSERT_EQ(fp[1], fs[1]);
                        }
                    }
                }
                // d = 0 leaves the macroblock empty at every qp, and the flat patterns near d =
                // 127 give a level at each, so both outcomes must have occurred by now.
                EXPECT_TRUE(sawZero && sawCoded) << "qp " << qp;
            }
        }
    }
    ZelProcessorInfo plain{};
    ZelH264EncoderSelectKernels_(&plain);
}

// The blocks are all zero, so nothing can set a flag, and the change from 2 to 0 must come from
// the clearing. The plain kernel leaves the flags alone on the same input, so callers that rely on
// old flag values cannot treat the two as equal.
TEST(H264TransQuantTest, Sse2ChromaAcClearsBothFlagsFirst)
{
    std::vector<ZelInt16> blocks(128, 0);
    ZelUint8 cb = 2, cr = 2;
    ZelTransQuantChromaAc_Sse2_(blocks.data(), 30, 30, 0, &cb, &cr);
    EXPECT_EQ(cb, 0);
    EXPECT_EQ(cr, 0);
}

// The tables have 52 entries, so 52 is the first qp that would index past them. The death check
// runs the call in a child process, which lets the assertion end it without ending the tests, and
// matches the message for the condition, function and file.
TEST(H264TransQuantDeathTest, ChromaDcRefusesAQpBeyond51)
{
    const ZelInt16 in[4] = {1, 2, 3, 4};
    ZelInt16 out[4];
    ZelUint32 summary = 0;
    EXPECT_DEATH(ZelTransQuant2x2Dc_C_(in, out, 52, 1, &summary),
                 ZelAssertionRegex("qp < 52", "ZelTransQuant2x2Dc_C_", "Video/H264/Codec/Encoder/C/ZelH264TransQuant_C_"));
}

} // namespace
} // namespace h264_trans_quant_test
