// Intra prediction: every mode on constant and random neighbours, the directional 4x4, the 4x4
// candidates' and the 4x4, 16x16 and chroma decisions' vector kernels against their plain twins,
// the decisions' rules, the standard's equations at chosen positions and along each mode's
// direction (with either kernel), the availability rules and refusals, the 8x8 reference
// filtering, the plane modes against their formula (saturating), and the two picture helpers.
#include "Video/H264/Codec/Common/ZelH264IntraPred.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <cstring>
#include <functional>
#include <iterator>
#include <random>
#include <vector>

namespace h264_intra_pred_test {
namespace {

// A plane of 48x48 samples; blocks sit at (16, 16) so every neighbour exists.
struct Neighbourhood {
    static constexpr int kStride = 48;
    std::vector<ZelUint8> plane = std::vector<ZelUint8>(kStride * kStride);
    ZelUint8 *Block() { return plane.data() + 16 * kStride + 16; }
    ZelUint8 &Above(int x) { return Block()[-kStride + x]; }
    ZelUint8 &Left(int y) { return Block()[y * kStride - 1]; }
    ZelUint8 &Corner() { return Block()[-kStride - 1]; }
};

TEST(H264IntraPredTest, NeighbourFlagsAreConverted)
{
    EXPECT_EQ(ZelH264ConvertNeighborFlags_(15), 112);
    for (int a = 0; a < 16; ++a) {
        const int expect = ((a & 8) ? 16 : 0) | ((a & 4) ? 32 : 0) | ((a & 2) ? 64 : 0);
        EXPECT_EQ(ZelH264ConvertNeighborFlags_(ZelUint8(a)), expect) << a;
    }
}

TEST(H264IntraPredTest, ConstantNeighboursPredictTheConstantInEveryMode)
{
    Neighbourhood n;
    for (int c : {0, 77, 255}) {
        std::fill(n.plane.begin(), n.plane.end(), ZelUint8(c));
        ZelUint8 out[256];
        for (int mode = 0; mode < 9; ++mode) {
            std::memset(out, 1, sizeof out);
            ASSERT_EQ(ZelH264IntraPred_(n.Block(), n.kStride, out, ZelUint8(mode | 112)), 0) << mode;
            for (int k = 0; k < 16; ++k) ASSERT_EQ(out[k], c) << "4x4 mode " << mode;
            ASSERT_EQ(ZelH264IntraPred8x8_(n.Block(), n.kStride, out, 8, 15, ZelUint32(mode)), 0);
            for (int k = 0; k < 64; ++k) ASSERT_EQ(out[k], c) << "8x8 mode " << mode;
        }
        for (int mode = 0; mode < 4; ++mode) {
            ASSERT_EQ(ZelH264IntraPred16x16_(n.Block(), n.kStride, out, ZelUint8(mode | 48)), 0);
            for (int k = 0; k < 256; ++k) ASSERT_EQ(out[k], c) << "16x16 mode " << mode;
            ASSERT_EQ(ZelH264IntraPredChroma_(n.Block(), n.kStride, out, ZelUint8(mode | 48)), 0);
            for (int k = 0; k < 64; ++k) ASSERT_EQ(out[k], c) << "chroma mode " << mode;
        }
    }
}

// The directional 4x4 kernels: the vector one gives the plain one's samples for every mode, with
// and without the above-right samples, on random neighbours and on the extremes where a rounding
// step could overflow or lose its odd bit.
TEST(H264IntraPredTest, VectorDirectionalKernelEqualsItsPlainTwin)
{
    std::mt19937 rng(5);
    Neighbourhood n;
    std::vector<std::function<ZelUint8(int)>> fills = {
        [](int) { return ZelUint8(0); },
        [](int) { return ZelUint8(255); },
        [](int) { return ZelUint8(254); },
        [](int i) { return ZelUint8(i & 1 ? 255 : 0); },
        [](int i) { return ZelUint8(i & 1 ? 255 : 1); },
        [](int i) { return ZelUint8(i % 3 ? 0 : 255); },
    };
    for (int round = 0; round < 2000; ++round) fills.push_back([&rng](int) { return ZelUint8(rng()); });
    for (std::size_t f = 0; f < fills.size(); ++f) {
        for (std::size_t i = 0; i < n.plane.size(); ++i) n.plane[i] = fills[f](int(i));
        for (ZelUint32 mode = 3; mode <= 8; ++mode)
            for (ZelUint32 aboveRight : {0u, 1u}) {
                ZelUint8 plain[16], vector[16];
                std::memset(vector, 7, sizeof vector);
                ZelH264Pred4x4Directional_C_(n.Block(), n.kStride, mode, aboveRight, plain);
                ZelH264Pred4x4Directional_Ssse3_(n.Block(), n.kStride, mode, aboveRight, vector);
                ASSERT_EQ(0, std::memcmp(plain, vector, 16))
                    << "mode " << mode << " above right " << aboveRight << " fill " << f;
            }
    }
}

// The 4x4 candidates: the vector kernel gives the plain one's predictions and SADs for any set of
// modes under every combination of the predictor flags (the refused one included), and leaves
// the entries of the modes not asked for alone.
TEST(H264IntraPredTest, VectorCandidatesEqualTheirPlainTwin)
{
    std::mt19937 rng(6);
    Neighbourhood n;
    std::vector<ZelUint8> source(16 * 16);
    for (int round = 0; round < 600; ++round) {
        const bool extreme = round < 40;
        for (std::size_t i = 0; i < n.plane.size(); ++i)
            n.plane[i] = extreme ? ZelUint8((i + std::size_t(round)) % 3 ? 255 : 0) : ZelUint8(rng());
        for (auto &b : source) b = extreme ? ZelUint8(round & 1 ? 0 : 255) : ZelUint8(rng());
        const ZelUint32 modes = round % 5 == 0 ? 0x1FFu : ZelUint32(rng()) & 0x1FFu;
        for (ZelUint8 flags : {0, 16, 32, 48, 64, 80, 96, 112}) {
            ZelUint8 plain[9][16], vector[9][16];
            ZelUint32 plainSad[9], vectorSad[9];
            std::memset(plain, 3, sizeof plain);
            std::memset(vector, 3, sizeof vector);
            std::fill(std::begin(plainSad), std::end(plainSad), 77u);
            std::fill(std::begin(vectorSad), std::end(vectorSad), 77u);
            ZelH264Pred4x4Candidates_C_(n.Block(), n.kStride, flags, modes, source.data() + 5, 16, plain, plainSad);
            ZelH264Pred4x4Candidates_Ssse3_(n.Block(), n.kStride, flags, modes, source.data() + 5, 16, vector,
                                            vectorSad);
            for (ZelUint32 m = 0; m < 9; ++m) {
                SCOPED_TRACE(testing::Message() << "round " << round << " flags " << int(flags) << " mode " << m);
                ASSERT_EQ(plainSad[m], vectorSad[m]);
                if ((modes & (1u << m)) && plainSad[m] != ZEL_H264_PRED4x4_REFUSED) {
                    ASSERT_EQ(0, std::memcmp(plain[m], vector[m], 16));
                } else if (!(modes & (1u << m))) {
                    ASSERT_EQ(vectorSad[m], 77u);
                    ASSERT_EQ(vector[m][0], 3);
                }
            }
            if (flags == 64 && (modes & 4u)) {
                EXPECT_EQ(vectorSad[2], ZEL_H264_PRED4x4_REFUSED);
            }
        }
    }
}

// The 4x4 mode decision: each vector form makes the plain one's choice (cost, mode and the
// prediction written or left alone) for every predicted mode (none included), any set of other
// modes and every combination of the predictor flags, with costs that let the predicted mode stop
// the search, costs that never do, costs whose sums wrap past 2^32 (the vector kernel then keeps
// the mode-by-mode walk: 0xFFFFF00F is the largest lambda4 no SAD can wrap), and sources and
// neighbours at the extremes where many modes tie.
TEST(H264IntraPredTest, VectorDecisionEqualsItsPlainTwin)
{
    std::vector<std::pair<const char *, ZelH264Pred4x4DecideFn>> forms = {{"ssse3", ZelH264Pred4x4Decide_Ssse3_}};
    if (__builtin_cpu_supports("avx2")) forms.push_back({"avx2", ZelH264Pred4x4Decide_Avx2_});
    std::mt19937 rng(8);
    Neighbourhood n;
    std::vector<ZelUint8> source(16 * 16);
    for (int round = 0; round < 400; ++round) {
        const int kind = round % 4; // random, extremes, flat (every mode ties), near the neighbours
        for (std::size_t i = 0; i < n.plane.size(); ++i)
            n.plane[i] = kind == 1 ? ZelUint8((i + std::size_t(round)) % 3 ? 255 : 0)
                         : kind == 2 ? ZelUint8(90)
                                     : ZelUint8(rng());
        for (std::size_t i = 0; i < source.size(); ++i)
            source[i] = kind == 1   ? ZelUint8(round & 1 ? 0 : 255)
                        : kind == 2 ? ZelUint8(90 + (rng() % 3 == 0))
                        : kind == 3 ? ZelUint8(n.Above(int(i % 4)) + int(rng() % 5) - 2)
                                    : ZelUint8(rng());
        const ZelUint32 others = round % 5 == 0 ? 0x1FFu : round % 7 == 0 ? 0u : ZelUint32(rng()) & 0x1FFu;
        for (ZelUint8 flags : {0, 16, 32, 48, 64, 80, 96, 112})
            for (ZelUint32 predicted = 0; predicted <= 9; ++predicted)
                for (ZelUint32 lambda4 : {0u, 4u, 36u, 232u, 5000u, 0xFFFFF00Fu, 0xFFFFF010u, 0xFFFFFFFFu}) {
                    ZelUint8 plain[16];
                    std::memset(plain, 3, sizeof plain);
                    ZelUint32 plainCost = 1;
                    ZelUint8 plainMode = 11;
                    ZelH264Pred4x4Decide_C_(n.Block(), n.kStride, flags, predicted, others, lambda4, source.data() + 5,
                                            16, plain, &plainCost, &plainMode);
                    if (plainCost == 0xFFFFFFFFu) {
                        ASSERT_EQ(plain[0], 3);
                    }
                    for (const auto &[name, decide] : forms) {
                        SCOPED_TRACE(testing::Message() << name << " round " << round << " flags " << int(flags)
                                                        << " predicted " << predicted << " lambda4 " << lambda4
                                                        << " others " << others);
                        ZelUint8 vector[16];
                        std::memset(vector, 3, sizeof vector);
                        ZelUint32 vectorCost = 2;
                        ZelUint8 vectorMode = 12;
                        decide(n.Block(), n.kStride, flags, predicted, others, lambda4, source.data() + 5, 16, vector,
                               &vectorCost, &vectorMode);
                        ASSERT_EQ(plainCost, vectorCost);
                        ASSERT_EQ(plainMode, vectorMode);
                        ASSERT_EQ(0, std::memcmp(plain, vector, 16));
                    }
                }
    }
}

// The decision's rules on one block: the predicted mode stops the search when its SAD is at most
// lambda4 and competes with its SAD alone otherwise; the others pay lambda4, and of equal costs
// the first in the order 1, 8, 5, 4, 6, 0, 3, 7, 2 stays; nothing tried leaves the prediction.
TEST(H264IntraPredTest, DecisionTakesThePredictedModeAndBreaksTiesInItsOrder)
{
    Neighbourhood n;
    std::fill(n.plane.begin(), n.plane.end(), ZelUint8(50));
    std::vector<ZelUint8> source(16, 60); // every mode predicts 50: SAD 160 each
    std::vector<ZelH264Pred4x4DecideFn> forms = {ZelH264Pred4x4Decide_C_, ZelH264Pred4x4Decide_Ssse3_};
    if (__builtin_cpu_supports("avx2")) forms.push_back(ZelH264Pred4x4Decide_Avx2_);
    for (ZelH264Pred4x4DecideFn decide : forms) {
        struct Case {
            ZelUint32 predicted, others, lambda4, cost;
            ZelUint8 mode;
        };
        const Case cases[] = {
            {0, 0x1FEu, 160, 160, 0},  // predicted stops the search at SAD <= lambda4
            {0, 0x1FEu, 159, 160, 0},  // the others cost 160 + 159 > 160
            {9, 0x1FFu, 0, 160, 1},    // no predicted mode: all tie, mode 1 is tried first
            {9, 0x1FDu & ~2u, 0, 160, 8},
            {9, 0x0E1u, 3, 163, 5},    // modes 0, 5, 6, 7: 5 comes first
            {9, 0x085u, 3, 163, 0},    // modes 0, 2, 7: 0, then 7, then 2
            {9, 0x004u, 1, 161, 2},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << "predicted " << c.predicted << " others " << c.others);
            ZelUint8 pred[16];
            std::memset(pred, 3, sizeof pred);
            ZelUint32 cost = 0;
            ZelUint8 mode = 0xFF;
            (*decide)(n.Block(), n.kStride, 112, c.predicted, c.others, c.lambda4, source.data(), 4, pred, &cost, &mode);
            EXPECT_EQ(cost, c.cost);
            EXPECT_EQ(mode, c.mode);
            EXPECT_EQ(pred[0], 50);
        }
        ZelUint8 pred[16];
        std::memset(pred, 3, sizeof pred);
        ZelUint32 cost = 0;
        ZelUint8 mode = 0xFF;
        (*decide)(n.Block(), n.kStride, 112, 9, 0, 0, source.data(), 4, pred, &cost, &mode);
        EXPECT_EQ(cost, 0xFFFFFFFFu);
        EXPECT_EQ(mode, 2);
        EXPECT_EQ(pred[0], 3);
    }
}

// The Intra_16x16 and chroma decisions: the vector kernels make the plain ones' choice (cost, mode
// and every sample of the prediction left) for every set of asked modes and every combination of
// the predictor flags, on random neighbours, on the extremes (where the plane mode saturates and
// the DC sums are largest), on flat pictures where every mode ties, and on sources near the row
// above or the left column, where vertical or horizontal wins.
TEST(H264IntraPredTest, VectorSixteenAndChromaDecisionsEqualTheirPlainTwins)
{
    std::mt19937 rng(12);
    Neighbourhood luma, cb, cr;
    std::vector<ZelUint8> source(3 * 16 * 16);
    // The 16x16 vector kernels this machine runs: SSE2 and, with AVX2, two rows to a register.
    std::vector<std::pair<const char *, ZelH264Pred16x16DecideFn>> decisions16 = {{"sse2", ZelH264Pred16x16Decide_Sse2_}};
    if (__builtin_cpu_supports("avx2")) decisions16.push_back({"avx2", ZelH264Pred16x16Decide_Avx2_});
    // The chroma ones: SSE2 and, with AVX2, both planes side by side.
    std::vector<std::pair<const char *, ZelH264PredChromaDecideFn>> decisionsC = {{"sse2", ZelH264PredChromaDecide_Sse2_}};
    if (__builtin_cpu_supports("avx2")) decisionsC.push_back({"avx2", ZelH264PredChromaDecide_Avx2_});
    for (int round = 0; round < 300; ++round) {
        const int kind = round % 5; // random, extremes, flat, near the row above, near the left column
        for (Neighbourhood *n : {&luma, &cb, &cr})
            for (std::size_t i = 0; i < n->plane.size(); ++i)
                n->plane[i] = kind == 1   ? ZelUint8((i * 7 + std::size_t(round)) % 5 < 2 ? 255 : 0)
                              : kind == 2 ? ZelUint8(140)
                                          : ZelUint8(rng());
        for (std::size_t i = 0; i < source.size(); ++i) {
            const int x = int(i % 16), y = int(i / 16 % 16), plane = int(i / 256);
            Neighbourhood &n = plane == 0 ? luma : plane == 1 ? cb : cr;
            source[i] = kind == 1   ? ZelUint8(round & 1 ? 255 : 0)
                        : kind == 2 ? ZelUint8(140 + (rng() % 4 == 0))
                        : kind == 3 ? ZelUint8(std::clamp(n.Above(x % (plane ? 8 : 16)) + int(rng() % 7) - 3, 0, 255))
                        : kind == 4 ? ZelUint8(std::clamp(n.Left(y % (plane ? 8 : 16)) + int(rng() % 7) - 3, 0, 255))
                                    : ZelUint8(rng());
        }
        const ZelUint8 *srcY = source.data(), *srcCb = source.data() + 256, *srcCr = source.data() + 512;
        for (ZelUint8 flags : {0, 16, 32, 48, 64, 80, 96, 112})
            for (ZelUint32 modes = 0; modes < 16; ++modes) {
                SCOPED_TRACE(testing::Message() << "round " << round << " flags " << int(flags) << " modes " << modes);
                ZelUint8 plain[256], vector[256];
                std::memset(plain, 3, sizeof plain);
                std::memset(vector, 4, sizeof vector);
                ZelUint32 plainCost = 1, vectorCost = 2;
                ZelUint8 plainMode = 11, vectorMode = 12;
                ZelH264Pred16x16Decide_C_(luma.Block(), luma.kStride, flags, modes, srcY, 16, plain, &plainCost,
                                          &plainMode);
                for (const auto &[name, decide16] : decisions16) {
                    SCOPED_TRACE(name);
                    std::memset(vector, 4, sizeof vector);
                    vectorCost = 2;
                    vectorMode = 12;
                    decide16(luma.Block(), luma.kStride, flags, modes, srcY, 16, vector, &vectorCost, &vectorMode);
                    ASSERT_EQ(plainCost, vectorCost);
                    ASSERT_EQ(plainMode, vectorMode);
                    ASSERT_EQ(0, std::memcmp(plain, vector, sizeof plain));
                }
                for (ZelUint32 lambda : {0u, 3u, 58u, 5000u}) {
                    SCOPED_TRACE(testing::Message() << "lambda " << lambda);
                    ZelUint8 plainC[2][64], vectorC[2][64];
                    std::memset(plainC, 3, sizeof plainC);
                    std::memset(vectorC, 4, sizeof vectorC);
                    ZelH264PredChromaDecide_C_(cb.Block(), cr.Block(), cb.kStride, flags, modes, lambda, srcCb, srcCr,
                                               16, plainC[0], plainC[1], &plainCost, &plainMode);
                    for (const auto &[name, decideC] : decisionsC) {
                        SCOPED_TRACE(name);
                        std::memset(vectorC, 4, sizeof vectorC);
                        vectorCost = 2;
                        vectorMode = 12;
                        decideC(cb.Block(), cr.Block(), cb.kStride, flags, modes, lambda, srcCb, srcCr, 16,
                                vectorC[0], vectorC[1], &vectorCost, &vectorMode);
                        ASSERT_EQ(plainCost, vectorCost);
                        ASSERT_EQ(plainMode, vectorMode);
                        ASSERT_EQ(0, std::memcmp(plainC, vectorC, sizeof plainC));
                    }
                }
            }
    }
}

// The two decisions' rules, with either kernel: the cost is the SAD of the mode's prediction as
// its predictor gives it (chroma: of both planes, plus 2 lambda for vertical and horizontal and 4
// lambda for plane); of equal costs the first tried stays (16x16: vertical, horizontal, plane,
// DC; chroma: DC, vertical, horizontal, plane); a mode whose edge is missing is passed over even
// when asked for; and the prediction left is the chosen mode's.
TEST(H264IntraPredTest, SixteenAndChromaDecisionsFollowTheirOrderAndEdges)
{
    Neighbourhood n;
    // Above: a ramp; left: constant 200; the corner 100.
    std::fill(n.plane.begin(), n.plane.end(), ZelUint8(200));
    for (int x = -1; x < 32; ++x) n.Block()[-n.kStride + x] = ZelUint8(x < 0 ? 100 : 10 + 3 * x);
    // Sources (pitch 16) that one mode predicts exactly; chroma reads their first 8x8 samples.
    ZelUint8 vertical[256], horizontal[256], plane[256], planeC[256], chroma[64], flat[256];
    ASSERT_EQ(ZelH264IntraPred16x16_(n.Block(), n.kStride, vertical, 48), 0);
    ASSERT_EQ(ZelH264IntraPred16x16_(n.Block(), n.kStride, horizontal, 49), 0);
    ASSERT_EQ(ZelH264IntraPred16x16_(n.Block(), n.kStride, plane, 51), 0);
    ASSERT_EQ(ZelH264IntraPredChroma_(n.Block(), n.kStride, chroma, 51), 0);
    std::fill(std::begin(planeC), std::end(planeC), ZelUint8(0));
    for (int k = 0; k < 64; ++k) planeC[16 * (k / 8) + k % 8] = chroma[k];
    std::fill(std::begin(flat), std::end(flat), ZelUint8(50));
    Neighbourhood still; // every mode predicts 50
    std::fill(still.plane.begin(), still.plane.end(), ZelUint8(50));

    using Decide16 = void (*)(const ZelUint8 *, ZelInt32, ZelUint8, ZelUint32, const ZelUint8 *, ZelInt32, ZelUint8 *,
                              ZelUint32 *, ZelUint8 *);
    using DecideC = void (*)(const ZelUint8 *, const ZelUint8 *, ZelInt32, ZelUint8, ZelUint32, ZelUint32,
                             const ZelUint8 *, const ZelUint8 *, ZelInt32, ZelUint8 *, ZelUint8 *, ZelUint32 *,
                             ZelUint8 *);
    std::vector<std::pair<Decide16, DecideC>> kernels = {{&ZelH264Pred16x16Decide_C_, &ZelH264PredChromaDecide_C_},
                                                         {&ZelH264Pred16x16Decide_Sse2_, &ZelH264PredChromaDecide_Sse2_}};
    if (__builtin_cpu_supports("avx2")) kernels.push_back({&ZelH264Pred16x16Decide_Avx2_, &ZelH264PredChromaDecide_Avx2_});
    for (const auto &[decide16, decideC] : kernels) {
        struct Case16 {
            Neighbourhood *nbr;
            const ZelUint8 *source;
            ZelUint8 flags;
            ZelUint32 modes;
            ZelUint8 mode;
        };
        const Case16 cases16[] = {
            {&n, vertical, 48, 15, 0},
            {&n, horizontal, 48, 15, 1},
            {&n, plane, 48, 15, 3},
            {&n, vertical, 16, 15, 1},   // no row above: horizontal ties with DC (both 200) and comes first
            {&n, horizontal, 32, 15, 2}, // no left column: DC of the row above (33) is nearer than vertical
            {&n, vertical, 48, 0, 2},    // nothing asked: DC
            {&n, flat, 0, 15, 2},        // no edge at all: DC of 128
            {&still, flat, 48, 15, 0},   // every mode ties: vertical stays
            {&still, flat, 48, 12, 3},   // without vertical and horizontal: plane
        };
        for (const Case16 &c : cases16) {
            SCOPED_TRACE(testing::Message() << "16x16 flags " << int(c.flags) << " modes " << c.modes << " mode "
                                            << int(c.mode));
            ZelUint8 pred[256], expected[256];
            std::memset(pred, 3, sizeof pred);
            ZelUint32 cost = 0;
            ZelUint8 mode = 0xFF;
            decide16(c.nbr->Block(), c.nbr->kStride, c.flags, c.modes, c.source, 16, pred, &cost, &mode);
            EXPECT_EQ(mode, c.mode);
            ASSERT_EQ(ZelH264IntraPred16x16_(c.nbr->Block(), c.nbr->kStride, expected, ZelUint8(c.mode | c.flags)), 0);
            EXPECT_EQ(0, std::memcmp(pred, expected, sizeof pred));
            ZelUint32 sad = 0;
            for (int k = 0; k < 256; ++k) sad += ZelUint32(std::abs(int(c.source[k]) - int(expected[k])));
            EXPECT_EQ(cost, sad);
        }

        struct CaseC {
            Neighbourhood *nbr;
            const ZelUint8 *source;
            ZelUint8 flags;
            ZelUint32 modes, lambda;
            ZelUint8 mode;
        };
        const CaseC casesC[] = {
            {&n, vertical, 48, 15, 0, 2},
            {&n, vertical, 48, 15, 10000, 0}, // the match costs more than DC's distortion
            {&n, horizontal, 48, 15, 0, 1},
            {&n, planeC, 48, 15, 0, 3},
            {&n, planeC, 48, 7, 0, 0},       // plane not asked: DC is nearer than vertical and horizontal
            {&n, vertical, 16, 15, 0, 0},    // no row above: DC (200) ties with horizontal and comes first
            {&still, flat, 48, 15, 0, 0},    // every mode ties: DC stays
        };
        for (const CaseC &c : casesC) {
            SCOPED_TRACE(testing::Message() << "chroma flags " << int(c.flags) << " modes " << c.modes << " lambda "
                                            << c.lambda << " mode " << int(c.mode));
            ZelUint8 predCb[64], predCr[64], expected[64];
            std::memset(predCb, 3, sizeof predCb);
            std::memset(predCr, 4, sizeof predCr);
            ZelUint32 cost = 0;
            ZelUint8 mode = 0xFF;
            decideC(c.nbr->Block(), c.nbr->Block(), c.nbr->kStride, c.flags, c.modes, c.lambda, c.source, c.source, 16,
                    predCb, predCr, &cost, &mode);
            EXPECT_EQ(mode, c.mode);
            ASSERT_EQ(ZelH264IntraPredChroma_(c.nbr->Block(), c.nbr->kStride, expected, ZelUint8(c.mode | c.flags)), 0);
            EXPECT_EQ(0, std::memcmp(predCb, expected, sizeof expected));
            EXPECT_EQ(0, std::memcmp(predCr, expected, sizeof expected));
            ZelUint32 sad = 0;
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    sad += ZelUint32(std::abs(int(c.source[16 * y + x]) - int(expected[8 * y + x])));
            const ZelUint32 extra = c.mode == 0 ? 0 : c.mode == 3 ? 4 * c.lambda : 2 * c.lambda;
            EXPECT_EQ(cost, 2 * sad + extra);
        }
    }
}

TEST(H264IntraPredTest, FourByFourModesFollowTheirEquationsAndDirections)
{
    for (ZelH264Pred4x4DirectionalFn kernel : {ZelH264Pred4x4Directional_C_, ZelH264Pred4x4Directional_Ssse3_}) {
        SCOPED_TRACE(kernel == ZelH264Pred4x4Directional_C_ ? "plain" : "vector");
        const ZelH264Pred4x4DirectionalFn saved = ZelH264Pred4x4Directional;
        ZelH264Pred4x4Directional = kernel;
        std::mt19937 rng(1);
        Neighbourhood n;
        for (int round = 0; round < 200; ++round) {
            for (auto &s : n.plane) s = ZelUint8(rng());
            const int Q = n.Corner();
            int T[8], L[4];
            for (int x = 0; x < 8; ++x) T[x] = n.Above(x);
            for (int y = 0; y < 4; ++y) L[y] = n.Left(y);
            ZelUint8 p[9][16];
            for (int mode = 0; mode < 9; ++mode) ASSERT_EQ(ZelH264IntraPred_(n.Block(), n.kStride, p[mode], ZelUint8(mode | 112)), 0);
            auto at = [&](int mode, int x, int y) { return int(p[mode][4 * y + x]); };
            EXPECT_EQ(at(0, 2, 3), T[2]);
            EXPECT_EQ(at(1, 2, 3), L[3]);
            EXPECT_EQ(at(2, 0, 0), (T[0] + T[1] + T[2] + T[3] + L[0] + L[1] + L[2] + L[3] + 4) >> 3);
            EXPECT_EQ(at(3, 3, 3), (T[6] + 3 * T[7] + 2) >> 2);
            EXPECT_EQ(at(3, 0, 0), (T[0] + 2 * T[1] + T[2] + 2) >> 2);
            EXPECT_EQ(at(4, 0, 0), (T[0] + 2 * Q + L[0] + 2) >> 2);
            EXPECT_EQ(at(4, 3, 0), (T[1] + 2 * T[2] + T[3] + 2) >> 2);
            EXPECT_EQ(at(4, 0, 3), (L[1] + 2 * L[2] + L[3] + 2) >> 2);
            EXPECT_EQ(at(5, 0, 0), (Q + T[0] + 1) >> 1);
            EXPECT_EQ(at(5, 0, 1), (L[0] + 2 * Q + T[0] + 2) >> 2);
            EXPECT_EQ(at(5, 0, 3), (L[2] + 2 * L[1] + L[0] + 2) >> 2);
            EXPECT_EQ(at(6, 0, 0), (Q + L[0] + 1) >> 1);
            EXPECT_EQ(at(6, 3, 0), (T[2] + 2 * T[1] + T[0] + 2) >> 2);
            EXPECT_EQ(at(7, 0, 0), (T[0] + T[1] + 1) >> 1);
            EXPECT_EQ(at(7, 3, 3), (T[4] + 2 * T[5] + T[6] + 2) >> 2);
            EXPECT_EQ(at(8, 0, 0), (L[0] + L[1] + 1) >> 1);
            EXPECT_EQ(at(8, 1, 2), (L[2] + 3 * L[3] + 2) >> 2);
            EXPECT_EQ(at(8, 3, 3), L[3]);
            // Along the directions: down-right diagonals, anti-diagonals, two rows per column step.
            for (int y = 0; y < 3; ++y)
                for (int x = 0; x < 3; ++x) EXPECT_EQ(at(4, x, y), at(4, x + 1, y + 1));
            // Diagonal down left along its anti-diagonals (the last sample has its own equation).
            for (int y = 0; y < 3; ++y)
                for (int x = 1; x < 4; ++x) EXPECT_EQ(at(3, x, y), at(3, x - 1, y + 1));
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < 3; ++x) EXPECT_EQ(at(7, x, y + 2), at(7, x + 1, y));
        }
        ZelH264Pred4x4Directional = saved;
    }
}

TEST(H264IntraPredTest, AboveRightAndDcFollowTheirFlags)
{
    std::mt19937 rng(2);
    Neighbourhood n;
    for (auto &s : n.plane) s = ZelUint8(rng());
    ZelUint8 without[16], with[16];
    for (int mode : {3, 7}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(ZelH264IntraPred_(n.Block(), n.kStride, without, ZelUint8(mode | 48)), 0);
        Neighbourhood repeated = n;
        for (int x = 4; x < 8; ++x) repeated.Above(x) = repeated.Above(3);
        ASSERT_EQ(ZelH264IntraPred_(repeated.Block(), n.kStride, with, ZelUint8(mode | 112)), 0);
        EXPECT_EQ(0, std::memcmp(without, with, 16));
        // The mode bits of a direct call must be the predictor's own.
        EXPECT_EQ(ZelH264IntraPredictors[4 + mode](n.Block(), n.kStride, with, 0), 33);
    }
    ZelUint8 out[16];
    EXPECT_EQ(ZelH264Pred4x4Dc_(n.Block(), n.kStride, out, 2), 0);
    for (int k = 0; k < 16; ++k) EXPECT_EQ(out[k], 128);
    EXPECT_EQ(ZelH264Pred4x4Dc_(n.Block(), n.kStride, out, 2 + 64), 33);
    EXPECT_EQ(ZelH264Pred4x4Dc_(n.Block(), n.kStride, out, 2 + 16), 0);
    EXPECT_EQ(out[5], (n.Left(0) + n.Left(1) + n.Left(2) + n.Left(3) + 2) >> 2);
    EXPECT_EQ(ZelH264Pred4x4Dc_(n.Block(), n.kStride, out, 2 + 112), 0); // all present, above right too
    EXPECT_EQ(ZelH264Pred4x4Dc_(n.Block(), n.kStride, out, 5), 33);
    ZelUint8 big[256];
    EXPECT_EQ(ZelH264Pred16x16Dc_(n.Block(), n.kStride, big, 2), 0);
    EXPECT_EQ(big[255], 128);
    EXPECT_EQ(ZelH264Pred16x16Dc_(n.Block(), n.kStride, big, 1 + 48), 33);
    EXPECT_EQ(ZelH264PredChromaDc_(n.Block(), n.kStride, big, 8), 33);
}

TEST(H264IntraPredTest, ChromaDcTakesEachBlocksOwnNeighbours)
{
    std::mt19937 rng(3);
    Neighbourhood n;
    for (auto &s : n.plane) s = ZelUint8(rng());
    int t0 = 0, t1 = 0, l0 = 0, l1 = 0;
    for (int k = 0; k < 4; ++k) t0 += n.Above(k), t1 += n.Above(4 + k), l0 += n.Left(k), l1 += n.Left(4 + k);
    struct Case {
        int flags;
        int tl, tr, bl, br;
    };
    const Case cases[] = {
        {0, 128, 128, 128, 128},
        {16, (l0 + 2) >> 2, (l0 + 2) >> 2, (l1 + 2) >> 2, (l1 + 2) >> 2},
        {32, (t0 + 2) >> 2, (t1 + 2) >> 2, (t0 + 2) >> 2, (t1 + 2) >> 2},
        {48, (t0 + l0 + 4) >> 3, (t1 + 2) >> 2, (l1 + 2) >> 2, (t1 + l1 + 4) >> 3},
    };
    for (const Case &c : cases) {
        ZelUint8 out[64];
        ASSERT_EQ(ZelH264PredChromaDc_(n.Block(), n.kStride, out, ZelUint8(c.flags)), 0);
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) {
                const int expect = y < 4 ? (x < 4 ? c.tl : c.tr) : (x < 4 ? c.bl : c.br);
                ASSERT_EQ(out[8 * y + x], expect) << c.flags << " at " << x << "," << y;
            }
        }
    }
}

TEST(H264IntraPredTest, PlaneModesEqualTheirFormulaAndSaturate)
{
    std::mt19937 rng(4);
    Neighbourhood n;
    auto clip = [](int v) { return v < 0 ? 0 : v > 255 ? 255 : v; };
    for (int round = 0; round < 300; ++round) {
        for (auto &s : n.plane) s = ZelUint8(rng());
        if (round % 3 == 0) // a steeply rising row above and column on the left
            for (int k = -1; k < 16; ++k) n.Block()[-n.kStride + k] = ZelUint8(k < 8 ? 0 : 255), n.Left(k < 0 ? 0 : k) = ZelUint8(k < 8 ? 0 : 255);
        if (round % 3 == 1)
            for (int k = 0; k < 16; ++k) n.Above(k) = ZelUint8(255 - 17 * k), n.Left(k) = ZelUint8(17 * k);
        auto P = [&](int x, int y) { return int(y < 0 ? n.Block()[-n.kStride + x] : n.Block()[y * n.kStride + x]); };
        int H = 0, V = 0;
        for (int k = 0; k < 8; ++k) H += (k + 1) * (P(8 + k, -1) - P(6 - k, -1)), V += (k + 1) * (P(-1, 8 + k) - P(-1, 6 - k));
        const int b = (5 * H + 32) >> 6, c = (5 * V + 32) >> 6, a = 16 * (P(-1, 15) + P(15, -1));
        ZelUint8 out[256];
        ASSERT_EQ(ZelH264IntraPred16x16_(n.Block(), n.kStride, out, 3), 0);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) ASSERT_EQ(out[16 * y + x], clip((a + b * (x - 7) + c * (y - 7) + 16) >> 5));
        int Hc = 0, Vc = 0;
        for (int k = 0; k < 4; ++k) Hc += (k + 1) * (P(4 + k, -1) - P(2 - k, -1)), Vc += (k + 1) * (P(-1, 4 + k) - P(-1, 2 - k));
        const int bc = (34 * Hc + 32) >> 6, cc = (34 * Vc + 32) >> 6, ac = 16 * (P(-1, 7) + P(7, -1));
        ASSERT_EQ(ZelH264IntraPredChroma_(n.Block(), n.kStride, out, 3), 0);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) ASSERT_EQ(out[8 * y + x], clip((ac + bc * (x - 3) + cc * (y - 3) + 16) >> 5));
    }
}

TEST(H264IntraPredTest, EightByEightFiltersItsReferenceSamples)
{
    std::mt19937 rng(5);
    Neighbourhood n;
    for (auto &s : n.plane) s = ZelUint8(rng());
    int p[16];
    for (int x = 0; x < 16; ++x) p[x] = n.Above(x);
    ZelUint8 out[8 * 10];
    // Left and above present, above-left missing: row 0 of vertical is the filtered row above.
    ASSERT_EQ(ZelH264IntraPred8x8_(n.Block(), n.kStride, out, 10, 8 | 4 | 2, 0), 0);
    EXPECT_EQ(out[0], (3 * p[0] + p[1] + 2) >> 2);
    for (int x = 1; x < 8; ++x) EXPECT_EQ(out[x], (p[x - 1] + 2 * p[x] + p[x + 1] + 2) >> 2);
    for (int y = 1; y < 8; ++y) EXPECT_EQ(0, std::memcmp(out, out + 10 * y, 8));
    // With the corner the first sample uses it.
    ASSERT_EQ(ZelH264IntraPred8x8_(n.Block(), n.kStride, out, 10, 15, 0), 0);
    EXPECT_EQ(out[0], (n.Corner() + 2 * p[0] + p[1] + 2) >> 2);
    // Without above-right, diagonal down left sees p[8..15] as p[7]: its last sample is then p[7].
    ASSERT_EQ(ZelH264IntraPred8x8_(n.Block(), n.kStride, out, 10, 8 | 4 | 1, 3), 0);
    EXPECT_EQ(out[10 * 7 + 7], p[7]);
    // The filtered left column and horizontal mode agree.
    ZelInt32 left[8];
    ZelH264FilterLeft8x8_(n.Block(), n.kStride, 15, left);
    ASSERT_EQ(ZelH264IntraPred8x8_(n.Block(), n.kStride, out, 10, 15, 1), 0);
    for (int y = 0; y < 8; ++y) EXPECT_EQ(out[10 * y + 3], left[y]);
    EXPECT_EQ(left[0], (n.Corner() + 2 * n.Left(0) + n.Left(1) + 2) >> 2);
    EXPECT_EQ(left[7], (n.Left(6) + 3 * n.Left(7) + 2) >> 2);
    // DC with the left only, and with nothing.
    ASSERT_EQ(ZelH264IntraPred8x8_(n.Block(), n.kStride, out, 10, 8, 2), 0);
    ZelH264FilterLeft8x8_(n.Block(), n.kStride, 8, left);
    int sum = 0;
    for (int y = 0; y < 8; ++y) sum += left[y];
    EXPECT_EQ(out[0], (sum + 4) >> 3);
    ASSERT_EQ(ZelH264IntraPred8x8_(n.Block(), n.kStride, out, 10, 0, 2), 0);
    EXPECT_EQ(out[77], 128);
    // Diagonal down right along its diagonals.
    ASSERT_EQ(ZelH264IntraPred8x8_(n.Block(), n.kStride, out, 10, 15, 4), 0);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 7; ++x) EXPECT_EQ(out[10 * y + x], out[10 * (y + 1) + x + 1]);
    // Mode 9: refused, nothing written.
    std::memset(out, 0xAB, sizeof out);
    EXPECT_EQ(ZelH264IntraPred8x8_(n.Block(), n.kStride, out, 10, 15, 9), 33);
    EXPECT_EQ(ZelH264IntraPred8x8_(n.Block(), n.kStride, out, 10, 15, 0x10A), 33);
    for (ZelUint8 v : out) EXPECT_EQ(v, 0xAB);
    EXPECT_EQ(ZelH264IntraPred8x8_(n.Block(), n.kStride, out, 10, 15, 0x100), 0); // low 8 bits: mode 0
}

// The 8x8 prediction equals its plain twin (the directional modes' equations sample by sample),
// and a block predicted over itself, as the decoder predicts straight into the picture, gets
// what a separate buffer gets: every mode, every availability, random neighbours and block.
// Both kernels (the SSSE3 one where the processor has it); neighbours random, all 0, all 255 or
// alternating 0 and 255.
TEST(H264IntraPredTest, EightByEightEqualsItsPlainTwinAndPredictsInPlace)
{
    std::vector<ZelH264IntraPred8x8Fn> kernels = {ZelH264IntraPred8x8_};
    if (__builtin_cpu_supports("ssse3")) kernels.push_back(ZelH264IntraPred8x8_Ssse3_);
    std::mt19937 rng(88);
    for (ZelH264IntraPred8x8Fn kernel : kernels)
    for (int round = 0; round < 24; ++round)
        for (ZelUint8 availability = 0; availability < 16; ++availability)
            for (ZelUint32 mode : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 0x10Au, 0x104u}) {
                Neighbourhood n;
                const int kind = round % 4;
                for (auto &v : n.plane) {
                    const ZelUint8 r = ZelUint8(rng());
                    v = kind == 0 ? r : kind == 1 ? 0 : kind == 2 ? 255 : ZelUint8((r & 1) * 255);
                }
                // Modes of 9 and more (in the low eight bits) are refused with nothing written.
                const ZelInt32 status = (mode & 0xFF) < 9 ? 0 : 33;
                ZelUint8 out[8 * 8], plain[8 * 8];
                std::memset(out, 7, sizeof out);
                std::memset(plain, 7, sizeof plain);
                ASSERT_EQ(kernel(n.Block(), n.kStride, out, 8, availability, mode), status);
                ASSERT_EQ(ZelH264IntraPred8x8_C_(n.Block(), n.kStride, plain, 8, availability, mode), status);
                ASSERT_EQ(std::memcmp(out, plain, sizeof out), 0) << "mode " << mode << ", availability " << int(availability);
                const std::vector<ZelUint8> before = n.plane;
                ASSERT_EQ(kernel(n.Block(), n.kStride, n.Block(), n.kStride, availability, mode), status);
                if (status != 0) {
                    ASSERT_EQ(n.plane, before);
                    continue;
                }
                for (int y = 0; y < 8; ++y)
                    ASSERT_EQ(std::memcmp(n.Block() + y * n.kStride, out + 8 * y, 8), 0)
                        << "mode " << mode << ", availability " << int(availability) << ", row " << y;
                // Nothing beside the block changed.
                for (int y = 0; y < n.kStride; ++y)
                    for (int x = 0; x < n.kStride; ++x)
                        if (y < 16 || y >= 24 || x < 16 || x >= 24) {
                            ASSERT_EQ(n.plane[std::size_t(y * n.kStride + x)], before[std::size_t(y * n.kStride + x)]);
                        }
            }
}

TEST(H264IntraPredTest, IntraMacroblocksAreCopiedAndChromaDcGathered)
{
    constexpr ZelUint32 kLumaPitch = 48, kChromaPitch = 24;
    std::vector<ZelUint8> srcY(kLumaPitch * 16), srcU(kChromaPitch * 8), srcV(kChromaPitch * 8);
    std::vector<ZelUint8> dstY(srcY.size(), 0), dstU(srcU.size(), 0), dstV(srcV.size(), 0);
    for (size_t k = 0; k < srcY.size(); ++k) srcY[k] = ZelUint8(k + 1);
    for (size_t k = 0; k < srcU.size(); ++k) srcU[k] = ZelUint8(2 * k + 1), srcV[k] = ZelUint8(3 * k + 1);
    ZelVideoCodecImage src{}, dst{};
    src.lumaOrigin = srcY.data(), src.uOrigin = srcU.data(), src.vOrigin = srcV.data();
    dst.lumaOrigin = dstY.data(), dst.uOrigin = dstU.data(), dst.vOrigin = dstV.data();
    src.lumaPitch = dst.lumaPitch = kLumaPitch;
    src.chromaPitch = dst.chromaPitch = kChromaPitch;
    ZelH264Mb mbs[3]{};
    const ZelUint8 modes[3] = {ZEL_H264_MB_INTRA16x16, ZEL_H264_MB_PSKIP, ZEL_H264_MB_INTRA_MAX};
    for (int k = 0; k < 3; ++k) mbs[k].mode = modes[k], mbs[k].lumaOffset = 16 * k, mbs[k].chromaOffset = 8 * k;
    ZelH264CopyIntraMbs_(&src, &dst, mbs, 3);
    for (ZelUint32 y = 0; y < 16; ++y) {
        for (ZelUint32 x = 0; x < 48; ++x) {
            const bool copied = x < 16 || x >= 32;
            EXPECT_EQ(dstY[y * kLumaPitch + x], copied ? srcY[y * kLumaPitch + x] : 0) << x << "," << y;
        }
    }
    for (ZelUint32 y = 0; y < 8; ++y) {
        for (ZelUint32 x = 0; x < 24; ++x) {
            const bool copied = x < 8 || x >= 16;
            EXPECT_EQ(dstU[y * kChromaPitch + x], copied ? srcU[y * kChromaPitch + x] : 0);
            EXPECT_EQ(dstV[y * kChromaPitch + x], copied ? srcV[y * kChromaPitch + x] : 0);
        }
    }

    std::vector<ZelInt16> values(8 * 12);
    for (size_t k = 0; k < values.size(); ++k) values[k] = ZelInt16(k * 3 - 100);
    ZelInt16 dc[4];
    ZelH264GatherChromaDc_(dc, values.data(), 12);
    EXPECT_EQ(dc[0], values[0]);
    EXPECT_EQ(dc[1], values[4]);
    EXPECT_EQ(dc[2], values[48]);
    EXPECT_EQ(dc[3], values[52]);
}

} // namespace
} // namespace h264_intra_pred_test
