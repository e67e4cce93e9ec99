// The rate control over a whole stream through the encode call: a target just above the lowest
// rate the content reaches (every picture at the layer's highest QP) is met within 10 % over
// 10 s. Ten seconds of ffmpeg's game of life, blurred, at 320x192 and 15 fps (half the pictures
// of 30 fps for the same 10 s), one layer in the default configuration (QP range 15 to 37, the
// first picture intra at 40), every frame coded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Video/H264/Codec/Encoder/ZelH264EncFrame.h"
#include "Video/H264/Codec/Encoder/ZelH264EncLayers_test.h"
#include "Video/H264/Codec/Encoder/ZelH264EncSlice_test.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderModule.h"
#include "Video/H264/Codec/Encoder/ZelH264RateControl.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelVideoPictureKit.h"

namespace h264_rate_control_stream_test {
namespace {

class H264RateControlStream : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZelH264EncoderInitialize()); }
    void TearDown() override { ZelH264EncoderUninitialize(); }
};

constexpr ZelUint32 kW = 320, kH = 192, kFps = 15, kFrames = 10 * kFps;

struct Stream {
    bool ok = false;
    std::vector<std::size_t> pictureBytes;
    bool startNearFloor = false; // the rate control saw a first picture above a level-0 budget
    double Kbps() const
    {
        std::size_t bytes = 0;
        for (std::size_t b : pictureBytes) bytes += b;
        return double(bytes) * 8 * kFps / double(kFrames) / 1000;
    }
};

// The clip coded at kbps; qp 0 or more holds every picture at it. Graceful degradation stays on
// but may drop no frame, so that every frame counts.
Stream Encode(const std::string &yuv, ZelUint32 kbps, int qp)
{
    Stream out;
    ZelLedgerAllocator ledger;
    ZelH264EncoderConfig cfg{};
    EXPECT_NE(ZelH264EncoderConfigConstructDefault_(&cfg, ledger), nullptr);
    EXPECT_EQ(ZelH264EncoderConfigConfigureDependencyMode(&cfg, 0), 0u);
    EXPECT_EQ(ZelH264EncoderConfigSetResolution(&cfg, kW, kH), 0u);
    ZelH264EncoderConfigSetMaxThreads(&cfg, 1);
    zeltest::EditH264Config(&cfg)->annexB = true;
    auto *q = zeltest::EditH264Quality(&cfg, 0, 0);
    q->entropyCodingMode = ZelVideoEntropyCodingModeCavlc;
    q->transformSelection = ZelVideoTransformSelection_4x4Only;
    q->profileIdc = 66;
    const_cast<ZelVideoGracefulDegradationConfigS0Impl *>(ZelVideoGracefulDegradationConfigS0GetImpl_(
        &ZelVideoGracefulDegradationConfigGetImpl_(&zeltest::EditH264Config(&cfg)->gracefulDegradation)->content))
        ->lowestTemporalLevel = 0;
    if (qp >= 0) {
        auto *rc = zeltest::EditH264Rc(&cfg, 0, 0);
        rc->automaticMinMaxQpControl = false;
        rc->qpInit = rc->qpMin = rc->qpMax = ZelUint8(qp);
    }
    ZelH264Encoder e{};
    if (ZelH264EncoderConstruct(&e, &cfg, ledger) == nullptr) {
        ADD_FAILURE() << "encoder";
        ZelH264EncoderConfigDestruct(&cfg);
        return out;
    }
    ZelH264EncoderSetFrameRate(&e, kFps);
    ZelH264EncoderSetTargetBitRate(&e, kbps);
    out.ok = true;
    const std::size_t frameBytes = std::size_t(kW) * kH * 3 / 2;
    for (std::size_t f = 0; out.ok && f < kFrames; ++f) {
        ZelVideoFrame frame{};
        const char *p = yuv.data() + f * frameBytes;
        out.ok = zeltest::MakeI420(&frame, kW, kH, [&](int plane, ZelUint32 x, ZelUint32 y) {
            const std::size_t at = plane == 0 ? 0 : plane == 1 ? kW * kH : kW * kH * 5 / 4;
            const ZelUint32 w = plane == 0 ? kW : kW / 2;
            return ZelUint8(p[at + std::size_t(y) * w + x]);
        });
        if (!out.ok) break;
        zeltest::SliceOutput slices(ledger, 1200);
        ZelInt32 types[1] = {0};
        out.ok = ZelH264EncoderEncodeFromVideoFrame(&e, types, &frame, &zeltest::SliceOutput::Get,
                                                    &zeltest::SliceOutput::Deliver, &slices, nullptr) == 0 &&
                 e.gd->frameDropped == 0;
        ZelVideoFrameDestruct(&frame);
        out.pictureBytes.push_back(slices.Picture().size());
    }
    ZelH264RcWords w;
    ZelH264RcLoad(e.rcs[0], &w);
    out.startNearFloor = w.startNearFloor != 0;
    ZelH264EncoderDestruct(&e);
    ZelH264EncoderConfigDestruct(&cfg);
    EXPECT_EQ(ledger.outstanding(), 0u);
    return out;
}

// A quarter above the rate at QP 37 the first, intra picture at QP 40 costs more than a level-0
// budget. The level's first predicted pictures, modelled from QP 0 at no bits, used to start at
// QP 15 and cost many budgets, a debt the buffer (capped at two of its sizes) never paid back:
// the 10 s came to 1.23 of the target here (1.06 started from the last QP).
TEST_F(H264RateControlStream, ATargetJustAboveTheFloorIsMetOverTenSeconds)
{
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("ffmpeg"), "ffmpeg (tools/install-deps.sh)");
    const std::string yuv = zeltest::LavfiSource(
        "life=s=80x48:r=15:seed=7:mold=10:ratio=0.3:life_color=#e0b070:death_color=#304060:mold_color=#806040,"
        "scale=320:192:flags=neighbor,gblur=sigma=4",
        kFrames);
    ASSERT_EQ(yuv.size(), std::size_t(kFrames) * kW * kH * 3 / 2);
    const Stream floor = Encode(yuv, 1000, 37);
    ASSERT_TRUE(floor.ok);
    const ZelUint32 target = ZelUint32(floor.Kbps() * 1.25);
    const Stream s = Encode(yuv, target, -1);
    ASSERT_TRUE(s.ok);
    EXPECT_TRUE(s.startNearFloor) << "the case of the start rule";
    EXPECT_LE(s.Kbps(), target * 1.1) << "target " << target << " kbit/s, floor " << floor.Kbps();
    EXPECT_GE(s.Kbps(), target * 0.9) << "target " << target << " kbit/s, floor " << floor.Kbps();
}

} // namespace
} // namespace h264_rate_control_stream_test
