// Residuals at the bounds the standard allows, in a stream of our own writers: Intra16x16
// macroblocks whose one luma DC level makes every 4x4 block's scaled DC value 32736 (the first
// value whose rounding sum no longer fits 16 bits), its negative, and neighbours just below the
// bound, at the QPs that reach them. Our decoder and ffmpeg (errors fatal) decode the picture to
// the same samples, and a block of value 32736 adds 512 to its prediction. Likewise chroma DC
// levels whose scaled products exceed 16 bits while the values the blocks receive stay allowed.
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

// The stream of one I slice b decoded by ffmpeg and by us; each macroblock's samples equal.
template <typename Name>
void DecodeEqualToFfmpeg(zeltest::H264OwnStream &own, const zeltest::H264Bits &b, std::string &ours, Name name)
{
    std::string stream;
    for (const std::string &u : {own.SpsUnit(), own.PpsUnit(), b.Unit()}) stream += std::string("\0\0\0\1", 4) + u;

    const std::string theirs = zeltest::FfmpegExplode(stream);
    ASSERT_EQ(theirs.size(), std::size_t(kW * kH * 3 / 2)) << "ffmpeg refused the stream";
    {
        ZelLedgerAllocator ledger;
        ours = zeltest::OurDecode(stream, ledger);
    }
    ASSERT_EQ(ours.size(), theirs.size());
    for (int m = 0; m < kMbs; ++m) {
        SCOPED_TRACE(name(m));
        int diffs = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 16 * m; x < 16 * m + 16; ++x) diffs += ours[std::size_t(y * kW + x)] != theirs[std::size_t(y * kW + x)];
        for (int plane = 0; plane < 2; ++plane)
            for (int y = 0; y < kH / 2; ++y)
                for (int x = 8 * m; x < 8 * m + 8; ++x) {
                    const std::size_t at = std::size_t(kW * kH + plane * kW * kH / 4 + y * kW / 2 + x);
                    diffs += ours[at] != theirs[at];
                }
        EXPECT_EQ(diffs, 0);
    }
}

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
    std::string ours;
    DecodeEqualToFfmpeg(own, b, ours, [](int m) { return kBoundMbs[m].what; });
    ZelH264DecoderUninitialize();
    ASSERT_FALSE(HasFatalFailure());
    // The first macroblock predicts 128 and adds 512: every luma sample saturates at 255.
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < 16; ++x) ASSERT_EQ(ZelUint8(ours[std::size_t(y * kW + x)]), 255) << x << "," << y;
}

// Per macroblock: its QP (QPc with offset 0) and the Cb and Cr DC levels (2x2 raster); each
// level's product with the DC factor exceeds 16 bits, the blocks' values stay allowed.
struct ChromaDcMb {
    const char *what;
    int qp;
    ZelInt16 cb[4], cr[4];
};

const ChromaDcMb kChromaDcMbs[kMbs] = {
    {"QPc 39: 37 gives 16576, -37 gives -16576", 48, {37, 0, 0, 0}, {-37, 0, 0, 0}},
    {"QPc 39: 73 gives 32704; 50 at (0, 1) gives +-22400", 51, {73, 0, 0, 0}, {0, 50, 0, 0}},
    {"QPc 36: 100 gives 32000; -51, 51 give -32640", 40, {100, 0, 0, 0}, {-51, 0, 0, 51}},
    {"QPc 29: 300 gives 31200, -315 gives -32760", 30, {300, 0, 0, 0}, {-315, 0, 0, 0}},
};

TEST(H264DecResidualBounds, ChromaDcBeyond16BitProductsDecodesEqualToFfmpeg)
{
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("ffmpeg"), "ffmpeg (tools/install-deps.sh)");
    ASSERT_TRUE(ZelH264DecoderInitialize());
    zeltest::H264OwnStream own(kW, kH);
    zeltest::H264Bits b;
    own.Header(b, true, 0, kChromaDcMbs[0].qp);
    int qp = kChromaDcMbs[0].qp;
    for (const ChromaDcMb &m : kChromaDcMbs) {
        b.Ue(7); // I_16x16_2_1_0: DC prediction, chroma DC levels only
        b.Ue(0); // intra_chroma_pred_mode DC
        b.Se(m.qp - qp);
        qp = m.qp;
        const ZelInt16 noLumaDc[16] = {};
        ZelUint8 total = 0;
        ASSERT_GT(ZelPutResidualBlockCavlc(&b.bs, noLumaDc, 4, 0, 15, 16, 0, 0, 0, 0, &total, false, 0), 0u);
        for (const ZelInt16 *dc : {m.cb, m.cr})
            ASSERT_GT(ZelPutResidualBlockCavlc(&b.bs, dc, 2, 0, 3, 4, 4, 0, 0, 0, &total, false, 0), 0u);
    }
    ZelPutSliceTrailingBits(&b.bs, false);
    std::string ours;
    DecodeEqualToFfmpeg(own, b, ours, [](int m) { return kChromaDcMbs[m].what; });
    ZelH264DecoderUninitialize();
    ASSERT_FALSE(HasFatalFailure());
    // The first macroblock predicts 128; Cb receives +16576 (+259 per sample), Cr -16576.
    const std::size_t cb = std::size_t(kW * kH), cr = cb + std::size_t(kW * kH / 4);
    for (int y = 0; y < kH / 2; ++y)
        for (int x = 0; x < 8; ++x) {
            ASSERT_EQ(ZelUint8(ours[cb + std::size_t(y * kW / 2 + x)]), 255) << x << "," << y;
            ASSERT_EQ(ZelUint8(ours[cr + std::size_t(y * kW / 2 + x)]), 0) << x << "," << y;
        }
}

} // namespace
} // namespace h264_dec_residual_bounds_test
