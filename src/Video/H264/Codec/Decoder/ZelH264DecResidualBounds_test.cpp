// Residuals at the bounds the standard allows, in a stream of our own writers: Intra16x16
// macroblocks whose one luma DC level makes every 4x4 block's scaled DC value 32736 (the first
// value whose rounding sum no longer fits 16 bits), its negative, and neighbours just below the
// bound, at the QPs that reach them. Our decoder and ffmpeg (errors fatal) decode the picture to
// the same samples, and a block of value 32736 adds 512 to its prediction.
#include <gtest/gtest.h>

#include <string>

#include "Video/H264/Codec/Decoder/ZelH264DecOwnStream_test.h"
#include "Video/H264/Codec/Encoder/ZelH264EncVlc.h"
#include "common/ZelH264SliceDecodeKit.h"
#include "common/ZelLedgerAllocator.h"

namespace h264_dec_residual_bounds_test {
namespace {

constexpr int kMbs = 4, kW = 16 * kMbs, kH = 16;

// One macroblock: its QP and the level at luma DC position (0, 0); the Hadamard spreads it to all
// sixteen blocks, whose DC values are then level x 16 x normAdjust(QP % 6, 0, 0) << QP / 6 >> 6.
struct BoundMb {
    const char *what;
    int qp;
    int level;
};

const BoundMb kBoundMbs[kMbs] = {
    {"32736 at QP 37 (186 x 176)", 37, 186},
    {"32736 at QP 31 (372 x 88)", 31, 372},
    {"-32736 at QP 37", 37, -186},
    {"32704 at QP 39, just inside", 39, 146},
};

TEST(H264DecResidualBounds, LumaDcAtTheRoundingBoundDecodesEqualToFfmpeg)
{
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("ffmpeg"), "ffmpeg (tools/install-deps.sh)");
    ASSERT_TRUE(ZelH264DecoderInitialize());
    zeltest::H264OwnStream own(kW, kH);
    zeltest::H264Bits b;
    own.Header(b, true, 0, kBoundMbs[0].qp);
    int qp = kBoundMbs[0].qp;
    for (const BoundMb &m : kBoundMbs) {
        b.Ue(3); // I_16x16_2_0_0: DC prediction, no coded AC or chroma
        b.Ue(0); // intra_chroma_pred_mode DC
        b.Se(m.qp - qp);
        qp = m.qp;
        // Intra16x16DCLevel; nC is 0, as no neighbour codes AC levels.
        ZelInt16 dc[16] = {ZelInt16(m.level)};
        ZelUint8 total = 0;
        ASSERT_GT(ZelPutResidualBlockCavlc(&b.bs, dc, 4, 0, 15, 16, 0, 0, 0, 0, &total, false, 0), 0u);
        ASSERT_EQ(total, 1);
    }
    ZelPutSliceTrailingBits(&b.bs, false);
    std::string stream;
    for (const std::string &u : {own.SpsUnit(), own.PpsUnit(), b.Unit()}) stream += std::string("\0\0\0\1", 4) + u;

    const std::string theirs = zeltest::FfmpegExplode(stream);
    ASSERT_EQ(theirs.size(), std::size_t(kW * kH * 3 / 2)) << "ffmpeg refused the stream";
    std::string ours;
    {
        ZelLedgerAllocator ledger;
        ours = zeltest::OurDecode(stream, ledger);
    }
    ZelH264DecoderUninitialize();
    ASSERT_EQ(ours.size(), theirs.size());
    for (int m = 0; m < kMbs; ++m) {
        SCOPED_TRACE(kBoundMbs[m].what);
        int diffs = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 16 * m; x < 16 * m + 16; ++x) diffs += ours[std::size_t(y * kW + x)] != theirs[std::size_t(y * kW + x)];
        EXPECT_EQ(diffs, 0);
    }
    // The first macroblock predicts 128 and adds 512: every luma sample saturates at 255.
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < 16; ++x) ASSERT_EQ(ZelUint8(ours[std::size_t(y * kW + x)]), 255) << x << "," << y;
    EXPECT_EQ(ours.substr(std::size_t(kW * kH)), theirs.substr(std::size_t(kW * kH))) << "chroma";
}

} // namespace
} // namespace h264_dec_residual_bounds_test
