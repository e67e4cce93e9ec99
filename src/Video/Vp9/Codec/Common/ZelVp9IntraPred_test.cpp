/*
 * Tests the intra prediction kernels from 4x4 to 32x32 against hand-worked samples, and compares
 * the vector forms with the portable ones. Tables bring the modes to one signature; Predict then
 * runs a kernel in the middle of a guarded buffer, reports stray writes and returns the samples
 * for comparison. The SAD test rebuilds each score from the portable single-mode predictions, and
 * the best-mode test then takes the portable SAD kernel as its reference, so a failure in the
 * former should be settled first. The random tests use fixed seeds, so a failing block number can
 * be reproduced with the same standard library.
 */
#include "Video/Vp9/Codec/Common/ZelVp9IntraPred.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Rows = std::vector<std::vector<int>>;

// One mode's two forms behind one signature (null edges passed through).
struct IntraKernel {
    const char *name;
    // Arguments in order: destination, its stride, side length, above row, left column, left
    // stride. A null edge pointer stands for a missing edge.
    void (*vec)(ZelUint8 *, ZelInt32, ZelUint, const ZelUint8 *, const ZelUint8 *, ZelInt32);
    void (*portable)(ZelUint8 *, ZelInt32, ZelUint, const ZelUint8 *, const ZelUint8 *, ZelInt32);
};

// The lambdas capture nothing, so they convert to the plain function pointers of IntraKernel. This
// one drops the left edge for kernels that take the above row alone.
#define ZEL_INTRA_ABOVE(Name)                                                                             \
    [](ZelUint8 *d, ZelInt32 s, ZelUint n, const ZelUint8 *a, const ZelUint8 *, ZelInt32) { Name(d, s, n, a); }
#define ZEL_INTRA_LEFT(Name)                                                                              \
    [](ZelUint8 *d, ZelInt32 s, ZelUint n, const ZelUint8 *, const ZelUint8 *l, ZelInt32 ls) { Name(d, s, n, l, ls); }
// Drops the side length as well: the extended kernels have a fixed 4x4 size, so whatever n the
// caller passes has no effect on them.
#define ZEL_INTRA_EXT(Name)                                                                               \
    [](ZelUint8 *d, ZelInt32 s, ZelUint, const ZelUint8 *a, const ZelUint8 *, ZelInt32) { Name(d, s, a); }

// The position in this table is the mode number: the tests index it with literals (3 is D45, 5
// D117, 6 D153, 8 D63, 9 TM) and use the same index for the SAD arrays, so reordering rows breaks
// them. V and H have the same function in both slots, so their check rests on the worked values
// rather than on comparing two forms.
const IntraKernel IntraKernels[] = {
    {"DC", ZelVp9IntraPredDc_, ZelVp9IntraPredDc_C},
    {"V", ZEL_INTRA_ABOVE(ZelVp9IntraPredV_), ZEL_INTRA_ABOVE(ZelVp9IntraPredV_)},
    {"H", ZEL_INTRA_LEFT(ZelVp9IntraPredH_), ZEL_INTRA_LEFT(ZelVp9IntraPredH_)},
    {"D45", ZEL_INTRA_ABOVE(ZelVp9IntraPredD45_), ZEL_INTRA_ABOVE(ZelVp9IntraPredD45_C)},
    {"D135", ZelVp9IntraPredD135_, ZelVp9IntraPredD135_C},
    {"D117", ZelVp9IntraPredD117_, ZelVp9IntraPredD117_C},
    {"D153", ZelVp9IntraPredD153_, ZelVp9IntraPredD153_C},
    {"D207", ZEL_INTRA_LEFT(ZelVp9IntraPredD207_), ZEL_INTRA_LEFT(ZelVp9IntraPredD207_C)},
    {"D63", ZEL_INTRA_ABOVE(ZelVp9IntraPredD63_), ZEL_INTRA_ABOVE(ZelVp9IntraPredD63_C)},
    {"TM", ZelVp9IntraPredTm_, ZelVp9IntraPredTm_C},
};
// Indexed separately from the mode numbers: 0 is the above-right form of mode 3, 1 that of mode 8.
const IntraKernel IntraExtKernels[] = {
    {"D45Ext", ZEL_INTRA_EXT(ZelVp9IntraPredD45Ext4x4_), ZEL_INTRA_EXT(ZelVp9IntraPredD45Ext4x4_C)},
    {"D63Ext", ZEL_INTRA_EXT(ZelVp9IntraPredD63Ext4x4_), ZEL_INTRA_EXT(ZelVp9IntraPredD63Ext4x4_C)},
};

// A destination block inside guard samples on every side.
constexpr int IntraGuard = 8;
// A guard counts as changed when it differs from this value. The block itself starts out filled
// with it too, so samples a kernel fails to write read back as 165.
constexpr ZelUint8 IntraGuardByte = 0xa5;

// A square buffer of side n + 16 with the block in its centre. For n = 4 the stride is 20 and the
// buffer holds 400 bytes.
struct GuardedBlock {
    int n;
    int stride;
    std::vector<ZelUint8> bytes;
    // Members are initialised in declaration order, so stride has to stay declared before bytes,
    // whose size is computed from it.
    explicit GuardedBlock(int side) : n(side), stride(side + 2 * IntraGuard), bytes(std::size_t(stride * stride), IntraGuardByte) {}
    // Skips eight guard rows and eight guard columns: for n = 4 that is 8 * 20 + 8 = 168 bytes in.
    ZelUint8 *Block() { return bytes.data() + IntraGuard * stride + IntraGuard; }
    Rows Read()
    {
        Rows out(std::size_t(n), std::vector<int>(std::size_t(n), 0));
        for (int i = 0; i < n; ++i) {
            for (int j = 0; j < n; ++j) out[std::size_t(i)][std::size_t(j)] = Block()[i * stride + j];
        }
        return out;
    }
    int GuardsChanged() const
    {
        int changed = 0;
        for (int r = 0; r < stride; ++r) {
            for (int c = 0; c < stride; ++c) {
                const bool inside = r >= IntraGuard && r < IntraGuard + n && c >= IntraGuard && c < IntraGuard + n;
                // The comparison yields 0 or 1, so the sum counts altered bytes outside the block;
                // a kernel that overruns one row by four bytes gives at most 4.
                changed += !inside && bytes[std::size_t(r * stride + c)] != IntraGuardByte;
            }
        }
        return changed;
    }
};

// Runs one kernel on a fresh block and returns its samples as ints, which gtest prints as readable
// rows on a mismatch.
Rows Predict(void (*fn)(ZelUint8 *, ZelInt32, ZelUint, const ZelUint8 *, const ZelUint8 *, ZelInt32), int n,
             const ZelUint8 *above, const ZelUint8 *left, ZelInt32 leftStride)
{
    GuardedBlock block(n);
    fn(block.Block(), block.stride, ZelUint(n), above, left, leftStride);
    // EXPECT rather than ASSERT, since gtest's fatal assertions need a function returning void. A
    // stray write is therefore reported and the samples are still returned.
    EXPECT_EQ(block.GuardsChanged(), 0);
    return block.Read();
}

Rows Flat(int n, int v)
{
    return Rows(std::size_t(n), std::vector<int>(std::size_t(n), v));
}

// With no edges the above row and the corner count as 127 and the left column as 129. The D135
// diagonal is then (129 + 2 * 127 + 127 + 2) >> 2 = 128, and TM gives 129 + 127 - 127 = 129
// everywhere.
TEST(Vp9IntraPred, WorkedValuesWithoutEdges)
{
    const Rows d135 = {{128, 127, 127, 127}, {129, 128, 127, 127}, {129, 129, 128, 127}, {129, 129, 129, 128}};
    const Rows d117 = {{127, 127, 127, 127}, {128, 127, 127, 127}, {129, 127, 127, 127}, {129, 128, 127, 127}};
    const Rows d153 = {{128, 128, 127, 127}, {129, 129, 128, 128}, {129, 129, 129, 129}, {129, 129, 129, 129}};
    // In mode number order, matching IntraKernels row by row.
    const Rows expected[] = {Flat(4, 128), Flat(4, 127), Flat(4, 129), Flat(4, 127), d135,
                             d117,         d153,         Flat(4, 129), Flat(4, 127), Flat(4, 129)};
    for (int m = 0; m < ZEL_VP9_INTRA_MODES; ++m) {
        for (bool vec : {false, true}) {
            const IntraKernel &k = IntraKernels[m];
            EXPECT_EQ(Predict(vec ? k.vec : k.portable, 4, nullptr, nullptr, 1), expected[m]) << k.name << vec;
        }
    }
}

TEST(Vp9IntraPred, WorkedValuesWithOneEdge)
{
    // One corner sample followed by eight above samples; the pointer handed to the kernels starts
    // after the corner, so the corner is at above[-1].
    ZelUint8 aboveStore[9];
    std::memset(aboveStore, 200, sizeof aboveStore);
    const ZelUint8 *above = aboveStore + 1;
    const ZelUint8 left[4] = {60, 60, 60, 60};
    for (bool vec : {false, true}) {
        const auto run = [vec](int m, const ZelUint8 *a, const ZelUint8 *l) {
            return Predict(vec ? IntraKernels[m].vec : IntraKernels[m].portable, 4, a, l, 1);
        };
        // D117 averages the corner with the first above sample. Without a left column the corner
        // counts as 129, not the stored 200: (129 + 200 + 1) >> 1 = 165. Using the stored corner
        // would give 200.
        EXPECT_EQ(run(5, above, nullptr)[0], (std::vector<int>{165, 200, 200, 200})) << vec;
        // TM with the left column and the corner both at 129 cancels them out, leaving the above
        // sample: 129 + 200 - 129 = 200.
        EXPECT_EQ(run(9, above, nullptr), Flat(4, 200)) << vec;
        // With one edge present DC averages that edge alone; mixing in a substitute for the other
        // would move it away from 200.
        EXPECT_EQ(run(0, above, nullptr), Flat(4, 200)) << vec;
        // Without an above row the corner and the row count as 127: (127 + 60 + 1) >> 1 = 94, then
        // (60 + 2 * 127 + 127 + 2) >> 2 = 110, and from there on plain 127.
        EXPECT_EQ(run(6, nullptr, left)[0], (std::vector<int>{94, 110, 127, 127})) << vec;
        EXPECT_EQ(run(9, nullptr, left), Flat(4, 60)) << vec;
        EXPECT_EQ(run(0, nullptr, left), Flat(4, 60)) << vec;
    }
}

TEST(Vp9IntraPred, D45ReadsAboveRightOnlyInTheExtendedKernel)
{
    const ZelUint8 above[8] = {0, 0, 0, 0, 255, 255, 255, 255};
    for (bool vec : {false, true}) {
        // The plain form repeats the fourth above sample in place of the above-right ones, so the
        // 255s must leave no trace in the block.
        EXPECT_EQ(Predict(vec ? IntraKernels[3].vec : IntraKernels[3].portable, 4, above, nullptr, 1), Flat(4, 0));
        const Rows ext = Predict(vec ? IntraExtKernels[0].vec : IntraExtKernels[0].portable, 4, above, nullptr, 1);
        EXPECT_EQ(ext[3][3], 255) << vec;
        // The top right sample filters above[3], above[4] and above[5]: (0 + 2 * 255 + 255 + 2) >>
        // 2 = 191. It is the first place in the top row where the above-right samples show.
        EXPECT_EQ(ext[0][3], 191) << vec;
        EXPECT_EQ(ext[0][0], 0) << vec;
    }
}

TEST(Vp9IntraPred, DcOf32x32AveragesBothEdges)
{
    std::vector<ZelUint8> above(33), left(32);
    int sum = 0;
    for (int k = 0; k < 32; ++k) {
        // Stored from index 1, leaving the corner at 0 and out of the sum, because DC takes no
        // corner.
        above[std::size_t(k + 1)] = ZelUint8(k * 7 % 256);
        left[std::size_t(k)] = ZelUint8(255 - k * 3);
        sum += above[std::size_t(k + 1)] + left[std::size_t(k)];
    }
    for (bool vec : {false, true}) {
        // 64 samples are averaged, hence the rounding term 32 and the shift by 6. Here the sum is
        // 3472 + 6672 = 10144, so each sample is (10144 + 32) >> 6 = 159.
        EXPECT_EQ(Predict(vec ? ZelVp9IntraPredDc_ : ZelVp9IntraPredDc_C, 32, above.data() + 1, left.data(), 1),
                  Flat(32, (sum + 32) >> 6));
    }
}

TEST(Vp9IntraPred, VectorFormsEqualPortableForEveryModeSizeAndEdge)
{
    std::mt19937 rng(120);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int iter = 0; iter < 24; ++iter) {
        // A picture-like neighbourhood: the above row with its corner and 2n samples, the left
        // column 3 samples apart (or contiguous); every fourth one has extreme samples (0 or
        // 255), which TM clamps on both sides.
        std::vector<ZelUint8> above(70), left(32 * 3);
        const int base = byte(rng);
        // Even rounds stay within 4 of the base value, clamped to a byte; rounds 1, 5, 9 and so on
        // are noise over the full range.
        const auto sample = [&]() {
            if (iter % 4 == 3) return ZelUint8((byte(rng) & 1) * 255);
            return ZelUint8(iter % 2 ? byte(rng) : std::clamp(base + byte(rng) % 9 - 4, 0, 255));
        };
        for (auto &v : above) v = sample();
        for (auto &v : left) v = sample();
        for (int n : {4, 8, 16, 32}) {
            // The two bits of edges select the above row (1) and the left column (2), so 0 is
            // neither and 3 is both.
            for (int edges = 0; edges < 4; ++edges) {
                const ZelUint8 *a = edges & 1 ? above.data() + 1 : nullptr;
                const ZelUint8 *l = edges & 2 ? left.data() : nullptr;
                // Both strides must be exercised, since a contiguous column and a spaced one may
                // be loaded differently. At stride 3 the last sample of a 32-high column is at
                // index 93 of the 96 stored.
                const ZelInt32 ls = iter % 3 == 0 ? 1 : 3;
                for (const IntraKernel &k : IntraKernels) {
                    ASSERT_EQ(Predict(k.vec, n, a, l, ls), Predict(k.portable, n, a, l, ls))
                        << k.name << " n " << n << " edges " << edges;
                }
                // The extended kernels take nothing but the above row and a 4x4 size, so they are
                // run where both conditions hold.
                if (n == 4 && a) {
                    for (const IntraKernel &k : IntraExtKernels) {
                        ASSERT_EQ(Predict(k.vec, 4, a, l, ls), Predict(k.portable, 4, a, l, ls)) << k.name;
                    }
                }
            }
        }
    }
}

// Compares four kernels, vector and portable, with and without returned predictions, against sums
// of absolute differences computed here sample by sample.
TEST(Vp9IntraPred, SadsScoreEveryModeOfA4x4Block)
{
    std::mt19937 rng(44);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int iter = 0; iter < 2000; ++iter) {
        // The above row holds a corner and eight samples, the left column four samples at stride
        // 2, and the source four rows at stride 6.
        ZelUint8 above[9], left[8], src[4 * 6];
        // Every fifth block has extreme edges (each sample 0 or 255), the above-right ones unlike
        // the row's last.
        const auto sample = [&]() { return ZelUint8(iter % 5 == 4 ? (byte(rng) & 1) * 255 : byte(rng)); };
        for (auto &v : above) v = sample();
        for (auto &v : left) v = sample();
        for (auto &v : src) v = sample();
        if (iter % 10 == 9)
            for (int k = 5; k < 9; ++k) above[k] = ZelUint8(255 - above[4]);
        // Either edge missing, and both (the picture's first block).
        const bool hasAbove = iter % 4 != 1 && iter % 16 != 3, hasLeft = iter % 4 != 2 && iter % 16 != 3, right = iter % 3 == 0;
        // Block 0 has both edges, block 1 the left one, block 2 the above one and block 3 neither;
        // the pattern repeats every 16 blocks.
        const ZelUint8 *a = hasAbove ? above + 1 : nullptr;
        const ZelUint8 *l = hasLeft ? left : nullptr;
        ZelUint32 vec[10], portable[10], vecWithPreds[10], portableWithPreds[10];
        ZelUint8 vecPreds[10][16], portablePreds[10][16];
        ZelVp9IntraGetSads4x4_(vec, src, 6, a, right, l, 2);
        ZelVp9IntraGetSads4x4_C(portable, src, 6, a, right, l, 2);
        ZelVp9IntraGetSadsPreds4x4_(vecWithPreds, vecPreds, src, 6, a, right, l, 2);
        ZelVp9IntraGetSadsPreds4x4_C(portableWithPreds, portablePreds, src, 6, a, right, l, 2);
        for (int m = 0; m < ZEL_VP9_INTRA_MODES; ++m) {
            // Above-right samples matter to D45 and D63 alone, and just when the flag is set and
            // an above row exists. Otherwise the plain form is the expected prediction.
            const bool ext = right && a && (m == 3 || m == 8);
            const Rows pred = Predict(ext ? (m == 3 ? IntraExtKernels[0] : IntraExtKernels[1]).portable
                                          : IntraKernels[m].portable,
                                      4, a, l, 2);
            ZelUint32 sad = 0;
            for (int i = 0; i < 4; ++i) {
                for (int j = 0; j < 4; ++j) {
                    // The bytes are promoted to int before subtracting, so the difference may be
                    // negative until abs is taken.
                    sad += ZelUint32(std::abs(pred[std::size_t(i)][std::size_t(j)] - src[i * 6 + j]));
                    // The predictions handed back are the ones scored, sample for sample.
                    EXPECT_EQ(vecPreds[m][4 * i + j], pred[std::size_t(i)][std::size_t(j)]) << "mode " << m << " at " << i << "," << j;
                    EXPECT_EQ(portablePreds[m][4 * i + j], pred[std::size_t(i)][std::size_t(j)]) << "mode " << m << " at " << i << "," << j;
                }
            }
            EXPECT_EQ(portable[m], sad) << "mode " << m;
            EXPECT_EQ(vec[m], sad) << "mode " << m;
            EXPECT_EQ(vecWithPreds[m], sad) << "mode " << m;
            EXPECT_EQ(portableWithPreds[m], sad) << "mode " << m;
        }
        // The above-right flag without an above row changes nothing.
        if (!a) {
            // Repeats the vector call with the flag cleared. This tells something new on the
            // blocks where right was set, such as block 9, which has a left column but no above
            // row.
            ZelUint32 flagClear[10];
            ZelVp9IntraGetSads4x4_(flagClear, src, 6, a, 0, l, 2);
            EXPECT_EQ(std::vector<ZelUint32>(flagClear, flagClear + 10), std::vector<ZelUint32>(vec, vec + 10));
        }
    }
}

TEST(Vp9IntraPred, BestModeOfA4x4BlockIsTheFirstCheapestScoredOne)
{
    std::mt19937 rng(45);
    std::uniform_int_distribution<int> byte(0, 255);
    // Mode costs: none, the encoder's penalties at small and large rates, all at the largest the
    // kernel takes (every mode tied but for its SAD), and random ones with ties.
    const ZelUint16 penalties[10] = {1, 3, 5, 5, 6, 6, 7, 7, 6, 2};
    // A named set of ten mode costs; the name goes into the failure trace. Empty braces zero the
    // costs, and the loop below fills cases 1 to 3.
    struct CostCase {
        const char *name;
        ZelUint16 costs[10];
    } costCases[5] = {{"none", {}}, {"penalties, rate 29", {}}, {"penalties, rate 4000", {}}, {"all 28000", {}}, {"random", {}}};
    for (int m = 0; m < 10; ++m) {
        costCases[1].costs[m] = ZelUint16(penalties[m] * 29);
        // The largest penalty gives 7 * 4000 = 28000, the same ceiling as the next case. A 4x4 SAD
        // is at most 16 * 255 = 4080, so a total reaches 32080 at most and still fits a signed
        // 16-bit value.
        costCases[2].costs[m] = ZelUint16(penalties[m] * 4000);
        costCases[3].costs[m] = 28000;
    }
    for (int iter = 0; iter < 3000; ++iter) {
        const CostCase &cc = costCases[iter % 5];
        ZelUint16 costs[10];
        std::memcpy(costs, cc.costs, sizeof costs);
        // Costs of 0, 40, 80 or 120 replace the zeros copied from the last case; with four values
        // for ten modes some are bound to be equal.
        if (iter % 5 == 4)
            for (auto &c : costs) c = ZelUint16(std::uniform_int_distribution<int>(0, 3)(rng) * 40);
        ZelUint8 above[9], left[8], src[4 * 6];
        // Extreme samples (0 or 255) every seventh block: the largest SADs; a flat source and
        // edges every eleventh: every directional mode ties with DC.
        const auto sample = [&]() { return ZelUint8(iter % 7 == 6 ? (byte(rng) & 1) * 255 : iter % 11 == 10 ? 90 : byte(rng)); };
        for (auto &v : above) v = sample();
        for (auto &v : left) v = sample();
        for (auto &v : src) v = sample();
        const bool hasAbove = iter % 4 != 1 && iter % 16 != 3, hasLeft = iter % 4 != 2 && iter % 16 != 3, right = iter % 3 == 0;
        const ZelUint8 *a = hasAbove ? above + 1 : nullptr;
        const ZelUint8 *l = hasLeft ? left : nullptr;
        SCOPED_TRACE(std::string(cc.name) + ", block " + std::to_string(iter));
        // The reference: the scored predictions, the first mode of the least SAD plus cost.
        ZelUint32 sads[10];
        ZelUint8 preds[10][16];
        ZelVp9IntraGetSadsPreds4x4_C(sads, preds, src, 6, a, right, l, 2);
        // Starts at mode 0 and moves on a strictly smaller total, so the lowest mode number wins a
        // tie. Changing this to <= would pick the last one and disagree with the kernels.
        ZelUint32 want = 0;
        for (ZelUint32 m = 1; m < 10; ++m)
            if (sads[m] + costs[m] < sads[want] + costs[want]) want = m;
        // A stride of 5 for four samples leaves one filler byte after each row, which shows a
        // store wider than the row.
        ZelUint8 vecDst[4 * 5], portableDst[4 * 5];
        std::memset(vecDst, 0xA5, sizeof vecDst);
        std::memset(portableDst, 0xA5, sizeof portableDst);
        ZelUint32 vecCost = 0, portableCost = 0;
        const ZelUint32 vecMode = ZelVp9IntraBestMode4x4_(vecDst, 5, src, 6, a, right, l, 2, costs, &vecCost);
        const ZelUint32 portableMode = ZelVp9IntraBestMode4x4_C(portableDst, 5, src, 6, a, right, l, 2, costs, &portableCost);
        EXPECT_EQ(vecMode, want);
        EXPECT_EQ(portableMode, want);
        // The AVX2 form is called by its own name, so the processor is asked first; running it
        // without AVX2 would stop the test on an illegal instruction.
        if (__builtin_cpu_supports("avx2")) {
            ZelUint8 avx2Dst[4 * 5];
            std::memset(avx2Dst, 0xA5, sizeof avx2Dst);
            ZelUint32 avx2Cost = 0;
            EXPECT_EQ(ZelVp9IntraBestMode4x4_Avx2(avx2Dst, 5, src, 6, a, right, l, 2, costs, &avx2Cost), want);
            EXPECT_EQ(avx2Cost, sads[want] + costs[want]);
            // Compares all 20 bytes, fillers included, with the vector result, which the loop
            // below checks against the reference.
            EXPECT_EQ(std::vector<ZelUint8>(avx2Dst, avx2Dst + 20), std::vector<ZelUint8>(vecDst, vecDst + 20));
        }
        // The reported cost is the winning total, the SAD plus the mode's own cost, and not the
        // SAD alone.
        EXPECT_EQ(vecCost, sads[want] + costs[want]);
        EXPECT_EQ(portableCost, sads[want] + costs[want]);
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 5; ++j) {
                // The prediction in its 4x4 block, the byte beside each row untouched.
                const int expected = j < 4 ? int(preds[want][4 * i + j]) : 0xA5;
                // The output advances 5 bytes per row and the stored predictions 4, so row 1
                // begins at byte 5 here and at byte 4 there.
                EXPECT_EQ(int(vecDst[5 * i + j]), expected) << i << "," << j;
                EXPECT_EQ(int(portableDst[5 * i + j]), expected) << i << "," << j;
            }
    }
}

} // namespace
