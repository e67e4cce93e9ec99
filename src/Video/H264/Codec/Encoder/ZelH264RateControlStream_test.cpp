// The rate control over a whole stream through the encode call: a target just above the lowest
// rate the content reaches (every picture at the layer's highest QP) is met within 10 % over
// 10 s. Ten seconds of ffmpeg's game of life, blurred, at 320x192 and 15 fps (half the pictures
// of 30 fps for the same 10 s), one layer in the default configuration (QP range 15 to 37, the
// first picture intra at 40), every frame coded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "Video/H264/Codec/Encoder/ZelH264EncFrame.h"
#include "Video/H264/Codec/Encoder/ZelH264EncLayers_test.h"
#include "Video/H264/Codec/Encoder/ZelH264EncSlice_test.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderModule.h"
#include "Video/H264/Codec/Encoder/ZelH264RateControl.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelVirtualClock.h"
#include "common/ZelVideoPictureKit.h"

namespace h264_rate_control_stream_test {
namespace {

class H264RateControlStream : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZelH264EncoderInitialize()); }
    void TearDown() override { ZelH264EncoderUninitialize(); }
};

constexpr ZelUint32 kW = 320, kH = 192, kFps = 15, kFrames = 10 * kFps;
// The clip of the window rule: 16 s, the game of life for its first 9 s, then its last picture
// held still (a tail no QP of the range makes dear).
constexpr ZelUint32 kWindowFrames = 16 * kFps, kLiveFrames = 9 * kFps, kWindow = 10 * kFps;

struct Stream {
    bool ok = false;
    std::vector<std::size_t> pictureBytes;
    // What the rate control counts a picture as sent: its bytes and the packet overhead the
    // encoder reckons for it; and whether it was coded at the lowest or the highest QP of the
    // layer's range.
    std::vector<double> sentBytes;
    std::vector<bool> atLowestQp, atHighestQp;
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
Stream Encode(const std::string &yuv, ZelUint32 kbps, int qp, ZelUint32 frames = kFrames)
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
    for (std::size_t f = 0; out.ok && f < frames; ++f) {
        ZelVideoFrame frame{};
        const char *p = yuv.data() + f * frameBytes;
        out.ok = zeltest::MakeI420FromPacked(&frame, kW, kH, p);
        if (!out.ok) break;
        zeltest::SliceOutput slices(ledger, 1200);
        ZelInt32 types[1] = {0};
        out.ok = ZelH264EncoderEncodeFromVideoFrame(&e, types, &frame, &zeltest::SliceOutput::Get,
                                                    &zeltest::SliceOutput::Deliver, &slices, nullptr) == 0 &&
                 e.gd->frameDropped == 0;
        ZelVideoFrameDestruct(&frame);
        out.pictureBytes.push_back(slices.Picture().size());
        out.sentBytes.push_back(double(slices.Picture().size()) + double(e.sqLyrs[0]->lastOverheadBits) / 8);
        out.atLowestQp.push_back(e.rcs[0]->frameQp <= e.rcs[0]->qpMin);
        out.atHighestQp.push_back(e.rcs[0]->frameQp >= e.rcs[0]->qpMax);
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

// The window rule, on the virtual clock (graceful degradation and the slice ranges read the time
// each picture takes; held still, they decide the same on any machine): over every 10 s window
// the rate the encoder sends (its pictures and the packet overhead it reckons for them, as the
// target counts) comes within 10 % of the reachable target: each picture's share of the target
// where the QP range can spend it; else what the picture spent, where it came in under its
// share at the range's lowest QP or over it at the highest (no QP of the range spends more or
// less on it, and a buffer of a few pictures cannot move the difference to other pictures).
// Targets of 1.25 and 4 times the rate at the range's ceiling (QP 37), the higher one out of
// reach in the still tail.
TEST_F(H264RateControlStream, EveryTenSecondWindowComesWithinTenPercentOfItsReachableTarget)
{
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("ffmpeg"), "ffmpeg (tools/install-deps.sh)");
    std::string yuv = zeltest::LavfiSource(
        "life=s=80x48:r=15:seed=7:mold=10:ratio=0.3:life_color=#e0b070:death_color=#304060:mold_color=#806040,"
        "scale=320:192:flags=neighbor,gblur=sigma=4",
        kLiveFrames);
    const std::size_t frameBytes = std::size_t(kW) * kH * 3 / 2;
    ASSERT_EQ(yuv.size(), std::size_t(kLiveFrames) * frameBytes);
    const std::string last = yuv.substr(yuv.size() - frameBytes);
    while (yuv.size() < std::size_t(kWindowFrames) * frameBytes) yuv += last;
    zeltest::VirtualClock clock;
    const Stream floor = Encode(yuv, 1000, 37, kWindowFrames);
    ASSERT_TRUE(floor.ok);
    ASSERT_EQ(floor.pictureBytes.size(), std::size_t(kWindowFrames));
    // The largest 10 s window at the ceiling QP: a target from there on is one the range can
    // spend on every picture it is not out of reach for.
    double floorKbps = 0;
    for (std::size_t s = 0; s + kWindow <= kWindowFrames; ++s) {
        std::size_t bytes = 0;
        for (std::size_t f = s; f < s + kWindow; ++f) bytes += floor.pictureBytes[f];
        floorKbps = std::max(floorKbps, double(bytes) * 8 * kFps / kWindow / 1000);
    }
    for (double scale : {1.25, 4.0}) {
        const ZelUint32 target = ZelUint32(floorKbps * scale);
        SCOPED_TRACE(::testing::Message() << scale << " times the floor: " << target << " kbit/s");
        const Stream s = Encode(yuv, target, -1, kWindowFrames);
        ASSERT_TRUE(s.ok);
        ASSERT_EQ(s.pictureBytes.size(), std::size_t(kWindowFrames));
        const double share = double(target) * 1000 / 8 / kFps; // bytes a picture
        double least = 2, most = 0, leastOfTarget = 2;
        for (std::size_t w = 0; w + kWindow <= kWindowFrames; ++w) {
            double achieved = 0, reachable = 0;
            for (std::size_t f = w; f < w + kWindow; ++f) {
                const double bytes = s.sentBytes[f];
                achieved += bytes;
                reachable += s.atLowestQp[f] ? std::min(share, bytes) : s.atHighestQp[f] ? std::max(share, bytes) : share;
            }
            least = std::min(least, achieved / reachable);
            most = std::max(most, achieved / reachable);
            leastOfTarget = std::min(leastOfTarget, achieved / (share * kWindow));
        }
        EXPECT_GE(least, 0.9);
        EXPECT_LE(most, 1.1);
        // The higher target is out of reach in the still tail.
        if (scale > 2) EXPECT_LT(leastOfTarget, 0.9) << "the case of a target out of reach";
    }
}

} // namespace
} // namespace h264_rate_control_stream_test
