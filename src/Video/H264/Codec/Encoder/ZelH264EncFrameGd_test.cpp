// Graceful degradation over whole encode calls with the real slice layer: the rate control hands
// it the QP the budget asks for, so a stream at a rate its content fits keeps every frame, while
// a stream starved of bits climbs the temporal ladder and drops frames, and climbs back down
// once the rate fits again.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "Video/H264/Codec/Encoder/ZelH264EncFrame.h"
#include "Video/H264/Codec/Encoder/ZelH264EncSlice_test.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderModule.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelVideoPictureKit.h"

namespace h264_enc_frame_gd_test {
namespace {

class H264EncFrameGd : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZelH264EncoderInitialize()); }
    void TearDown() override { ZelH264EncoderUninitialize(); }
};

constexpr ZelUint32 kGdWidth = 320, kGdHeight = 180;

// A gentle diagonal ramp that moves two pixels a frame: little to code at any sound rate.
ZelUint8 Drift(int plane, ZelUint32 x, ZelUint32 y, ZelUint32 frame)
{
    if (plane != 0) return ZelUint8(128 + plane * 4);
    return ZelUint8(40 + ((x + 2 * frame) + y) % 160);
}

// New noise every frame: nothing predicts, every picture costs many bits.
ZelUint8 Noise(int plane, ZelUint32 x, ZelUint32 y, ZelUint32 frame)
{
    ZelUint32 h = x * 73856093u ^ y * 19349663u ^ (frame + 1) * 83492791u ^ ZelUint32(plane) * 2654435761u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return ZelUint8(16 + h % 224);
}

struct StreamResult {
    ZelUint32 frames = 0, dropped = 0;
    ZelInt32 temporalLevel = 0;
    // The base layer's rate control after the last coded picture: the pictures of one period and
    // the budgets of the levels it codes, in bits.
    ZelInt64 periodBits = 0, periodBudgets = 0;
};

using Content = ZelUint8 (*)(int, ZelUint32, ZelUint32, ZelUint32);

// A stretch of the stream: frames of one content at one rate.
struct Phase {
    ZelUint32 kbps;
    Content content;
    ZelUint32 frames;
};

// Encodes the phases one after the other; the counts are those of the last phase.
StreamResult EncodeStream(ZelUint dependencyMode, std::initializer_list<Phase> phases)
{
    StreamResult run;
    ZelLedgerAllocator ledger;
    ZelH264EncoderConfig cfg{};
    EXPECT_NE(ZelH264EncoderConfigConstructDefault_(&cfg, ledger), nullptr);
    EXPECT_EQ(ZelH264EncoderConfigConfigureDependencyMode(&cfg, dependencyMode), 0u);
    EXPECT_EQ(ZelH264EncoderConfigSetResolution(&cfg, kGdWidth, kGdHeight), 0u);
    ZelH264EncoderConfigSetMaxThreads(&cfg, 1);
    ZelH264Encoder e{};
    if (ZelH264EncoderConstruct(&e, &cfg, ledger) == nullptr) {
        ADD_FAILURE() << "encoder";
        ZelH264EncoderConfigDestruct(&cfg);
        return run;
    }
    ZelH264EncoderSetFrameRate(&e, 30);
    ZelUint32 f = 0, coded = 0;
    ZelUint8 lastLevels[4] = {};
    for (const Phase &phase : phases) {
        ZelH264EncoderSetTargetBitRate(&e, phase.kbps);
        const Content content = phase.content;
        run = StreamResult{};
        for (const ZelUint32 end = f + phase.frames; f < end; ++f) {
            ZelVideoFrame frame{};
            if (!zeltest::MakeI420(&frame, kGdWidth, kGdHeight,
                                   [&](int plane, ZelUint32 x, ZelUint32 y) { return content(plane, x, y, f); })) {
                ADD_FAILURE() << "picture " << f;
                break;
            }
            zeltest::SliceOutput slices(ledger, 1200);
            ZelInt32 types[1] = {0};
            EXPECT_EQ(ZelH264EncoderEncodeFromVideoFrame(&e, types, &frame, &zeltest::SliceOutput::Get,
                                                         &zeltest::SliceOutput::Deliver, &slices, nullptr),
                      0u)
                << "frame " << f;
            ZelVideoFrameDestruct(&frame);
            ++run.frames;
            if (e.gd->frameDropped) {
                EXPECT_TRUE(slices.slices.empty()) << f;
                ++run.dropped;
            } else {
                lastLevels[coded++ % 4] = e.sqLyrs[0]->temporalLayer;
            }
        }
    }
    run.temporalLevel = e.gd->temporalLevel;
    {
        // The levels of the last four coded pictures make up a period: levels 0 and 1 take
        // the same slot, and a level-3 picture comes twice in a period.
        bool seen[4] = {};
        for (ZelUint8 level : lastLevels) seen[level & 3] = true;
        const ZelRC *rc = e.rcs[0];
        run.periodBits = rc->periodBits;
        run.periodBudgets = (seen[0] || seen[1] ? ZelInt64(rc->targetBits[0]) : 0) +
                            (seen[2] ? ZelInt64(rc->targetBits[2]) : 0) + (seen[3] ? 2 * ZelInt64(rc->targetBits[3]) : 0);
    }
    ZelH264EncoderDestruct(&e);
    ZelH264EncoderConfigDestruct(&cfg);
    EXPECT_EQ(ledger.outstanding(), 0u);
    return run;
}

TEST_F(H264EncFrameGd, ASoundRateKeepsEveryFrameAndAStarvedOneDegrades)
{
    struct Case {
        const char *name;
        ZelUint dependencyMode;
        ZelUint32 kbps;
        Content content;
        bool degrades;
    } cases[] = {
        {"one temporal layer, sound rate", 0, 600, Drift, false},
        {"two temporal layers, sound rate", 1, 600, Drift, false},
        {"four temporal layers, sound rate", 2, 600, Drift, false},
        {"one temporal layer, starved", 0, 30, Noise, true},
        {"two temporal layers, starved", 1, 30, Noise, true},
        {"four temporal layers, starved", 2, 30, Noise, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const StreamResult run = EncodeStream(c.dependencyMode, {{c.kbps, c.content, 60}});
        if (c.degrades) {
            EXPECT_GT(run.temporalLevel, 0);
            EXPECT_GT(run.dropped, 0u);
            EXPECT_LT(run.dropped, run.frames);
        } else {
            EXPECT_EQ(run.dropped, 0u);
            EXPECT_EQ(run.temporalLevel, 0);
        }
        // Whatever the level, the coded pictures of a period share its bits, no more and no less
        // (also while the four-level pattern leaves out its top level at a degraded rate).
        EXPECT_NEAR(double(run.periodBudgets), double(run.periodBits), 0.01 * double(run.periodBits));
    }
}

// Once the rate fits the content again, degradation climbs back down the ladder: the frames at
// the end are all coded at the full frame rate.
TEST_F(H264EncFrameGd, DegradationRecoversWhenTheRateReturns)
{
    for (ZelUint dependencyMode : {0u, 1u, 2u}) {
        SCOPED_TRACE(dependencyMode);
        const StreamResult starved = EncodeStream(dependencyMode, {{30, Noise, 40}});
        ASSERT_GT(starved.temporalLevel, 0);
        const StreamResult run = EncodeStream(dependencyMode, {{30, Noise, 40}, {600, Drift, 90}, {600, Drift, 20}});
        EXPECT_EQ(run.temporalLevel, 0);
        EXPECT_EQ(run.dropped, 0u);
    }
}

} // namespace
} // namespace h264_enc_frame_gd_test
