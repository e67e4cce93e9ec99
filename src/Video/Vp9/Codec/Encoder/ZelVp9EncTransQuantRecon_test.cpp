// One transform block coded and reconstructed: every forward operation with the inverse its
// transform type names brings the source back within the quantiser's error, a swapped pair does
// not; the reconstruct flag, the transform type at 32x32 and for inter modes, and the drop rule
// on random blocks that fall on both sides of it.
#include "Video/Vp9/Codec/Encoder/ZelVp9EncTransQuantRecon.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "Video/Vp9/Codec/Common/ZelVp9InvQuantTrans.h"
#include "Video/Vp9/Codec/Common/ZelVp9Types.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9TransQuant_.h"

namespace vp9_enc_trans_quant_recon_test {
namespace {

constexpr int kStride = 32;

struct Block {
    std::vector<ZelUint8> src = std::vector<ZelUint8>(kStride * kStride), pred = std::vector<ZelUint8>(kStride * kStride, 128);
    std::vector<ZelInt16> residual = std::vector<ZelInt16>(kStride * kStride), coeffs = std::vector<ZelInt16>(kStride * kStride),
                          dequant = std::vector<ZelInt16>(kStride * kStride);
    ZelUint32 count = 0;
    Block(std::mt19937 &rng, int amplitude, int offset = 0)
    {
        for (auto &v : src) v = ZelUint8(128 + offset + int(rng() % (2 * amplitude + 1)) - amplitude);
    }
    int WorstError(ZelUint32 n) const
    {
        int worst = 0;
        for (ZelUint32 r = 0; r < n; ++r)
            for (ZelUint32 c = 0; c < n; ++c) worst = std::max(worst, std::abs(int(src[r * kStride + c]) - int(pred[r * kStride + c])));
        return worst;
    }
    void IntraY(ZelUint32 n, ZelUint8 mode, ZelUint8 recon = 1, ZelUint8 q = 0)
    {
        ZelVp9TransformQuantReconIntraY_(src.data(), kStride, pred.data(), kStride, residual.data(), kStride, coeffs.data(), kStride,
                                         dequant.data(), kStride, n, q, q, recon, mode, &count);
    }
};

TEST(Vp9EncTransQuantRecon, EachTransformTypeIsUndoneByItsInverse)
{
    const ZelUint8 modes[] = {ZEL_VP9_DC_PRED, ZEL_VP9_V_PRED, ZEL_VP9_H_PRED, ZEL_VP9_TM_PRED, ZEL_VP9_D45_PRED,
                              ZEL_VP9_D117_PRED, ZEL_VP9_D153_PRED, ZEL_VP9_D135_PRED, ZEL_VP9_D207_PRED, ZEL_VP9_D63_PRED};
    std::mt19937 rng(3);
    for (ZelUint32 n = 4; n <= 32; n *= 2)
        for (ZelUint8 mode : modes) {
            Block b(rng, 60);
            b.IntraY(n, mode);
            EXPECT_GT(b.count, 0u);
            EXPECT_LE(b.WorstError(n), 3) << "size " << n << " mode " << int(mode);
        }
    // ADST on columns undone by the inverse with ADST on columns is right; the other one is not.
    for (ZelUint32 n = 4; n <= 16; n *= 2) {
        Block b(rng, 60);
        ZelVp9DiffAdstDctQuant_(b.src.data(), kStride, b.pred.data(), kStride, b.residual.data(), kStride, b.coeffs.data(), kStride,
                                0, 0, n, &b.count);
        ZelVp9InvQuantAdstDctAdd_(b.coeffs.data(), kStride, b.pred.data(), kStride, b.dequant.data(), kStride, 0, 0, ZelInt32(n));
        EXPECT_GT(b.WorstError(n), 10) << "size " << n;
    }
}

TEST(Vp9EncTransQuantRecon, WithoutReconstructionThePredictionStays)
{
    std::mt19937 rng(4);
    Block a(rng, 40);
    Block b = a;
    a.IntraY(8, ZEL_VP9_TM_PRED, 0);
    EXPECT_EQ(a.pred, b.pred);
    ZelVp9DiffAdstQuant_(b.src.data(), kStride, b.pred.data(), kStride, b.residual.data(), kStride, b.coeffs.data(), kStride, 0, 0,
                         8, &b.count);
    EXPECT_EQ(a.count, b.count);
    EXPECT_EQ(a.coeffs, b.coeffs);
}

TEST(Vp9EncTransQuantRecon, DctAtThirtyTwoAndForInterModes)
{
    std::mt19937 rng(6);
    const Block start(rng, 50);
    struct Case {
        ZelUint32 n;
        ZelUint8 mode;
    } cases[] = {{32, ZEL_VP9_TM_PRED}, {32, ZEL_VP9_V_PRED}, {8, ZEL_VP9_NEWMV}, {16, ZEL_VP9_NEARESTMV}, {4, ZEL_VP9_ZEROMV}};
    for (const Case &k : cases) {
        Block a = start, dct = start;
        a.IntraY(k.n, k.mode, 1, 40);
        dct.IntraY(k.n, ZEL_VP9_DC_PRED, 1, 40);
        EXPECT_EQ(a.coeffs, dct.coeffs) << k.n << " " << int(k.mode);
        EXPECT_EQ(a.pred, dct.pred);
    }
}

TEST(Vp9EncTransQuantRecon, SmallBlocksDroppedByThreshold)
{
    std::mt19937 rng(8);
    int dropped = 0, kept = 0, keptForDc = 0;
    for (int trial = 0; trial < 400; ++trial) {
        const ZelUint32 n = 4u << (trial % 3);
        Block start(rng, 1 + trial % 6, trial % 5 == 0 ? 12 : 0); // some with a DC level of more than 1
        // The forward path alone tells what the rule sees.
        Block forward = start;
        // Different AC and DC indices, so that the two cannot trade places unseen.
        ZelVp9DiffDctQuant_(forward.src.data(), kStride, forward.pred.data(), kStride, forward.residual.data(), kStride,
                            forward.coeffs.data(), kStride, 60, 44, n, &forward.count);
        if (forward.count == 0) continue;
        for (ZelUint32 threshold : {0u, 3u}) {
            Block b = start;
            ZelVp9TransformQuantRecon_(b.src.data(), kStride, b.pred.data(), kStride, b.residual.data(), kStride, b.coeffs.data(),
                                       kStride, b.dequant.data(), kStride, n, 60, 44, 1, threshold, &b.count);
            const ZelInt16 dc = forward.coeffs[0];
            const bool drop = threshold != 0 && dc >= -1 && dc <= 1 && forward.count <= threshold;
            if (drop) {
                ++dropped;
                EXPECT_EQ(b.count, 0u);
                for (ZelInt16 v : b.coeffs) ASSERT_EQ(v, 0);
                EXPECT_EQ(b.pred, start.pred) << "nothing added";
            } else {
                if (threshold != 0) ++(dc < -1 || dc > 1 ? keptForDc : kept);
                EXPECT_EQ(b.count, forward.count);
                EXPECT_EQ(b.coeffs, forward.coeffs);
                // reconstructed as the decoder would from the same levels
                std::vector<ZelUint8> decoded = start.pred;
                std::vector<ZelInt16> levels = forward.coeffs;
                ZelVp9InvQuantDctAdd_(levels.data(), kStride, decoded.data(), kStride, levels.data(), kStride, 60, 44, ZelInt32(n));
                EXPECT_EQ(b.pred, decoded);
            }
        }
    }
    EXPECT_GT(dropped, 0);
    EXPECT_GT(kept, 0) << "blocks of small DC with more levels than the threshold";
    EXPECT_GT(keptForDc, 0);
}

} // namespace
} // namespace vp9_enc_trans_quant_recon_test
