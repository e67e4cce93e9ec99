// The operating-point controller: server parameters (identical values, BWmax standing in),
// minBw, the hysteresis windows on the virtual clock, cell choice through the decision table,
// frame-rate and resolution recommendations with the report texts, full evaluations more than 5 s
// apart, graceful-degradation and resource-manager indices, closest resolutions, and construction
// under refused allocations.
#include "Video/CodecCommon/ZelPace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Os/ZelMemory.h"
#include "Video/CodecCommon/ZelRateControl.h"
#include "Video/CodecCommon/ZelVideoCodecCommon.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelVirtualClock.h"

namespace pace_test {

// Virtual time counts nanoseconds, so the Advance(1) calls below are the smallest possible step
// past a limit.
constexpr ZelTime kSecond = 1000000000;

// The bit-rate function handed to the controller. It turns fps into a frame duration in
// nanoseconds, 30 giving 33333333, and answers 0 for fps 0 because the division by fps would fail.
// The result is in kbit/s, which is why the expected thresholds multiply it by 1000 to get bit/s.
ZelUint32 Vp9Rate(ZelUint32 w, ZelUint32 h, ZelUint32 fps, ZelInt level)
{
    return fps == 0 ? 0 : ZelVideoCodecCommonGetBitRate(ZEL_VIDEO_BITRATE_CODEC_VP9, ZEL_VIDEO_BITRATE_Nominal, w, h,
                                                        1000000000 / fps, level, 0);
}

// Holds the latest report as plain values. The change flags in the controller are already cleared
// when Respond returns, so what was reported has to be read from here and not from pace_->change.
struct Calls {
    int count = 0;
    ZelUint32 width = 0, height = 0, fps = 0, minBitrate = 0;
    bool resolution = false, frameRate = false, bitrate = false, opmode = false;
};

// Runs inside ZelPaceServerResponse with the Calls object registered in SetUp as data. The values
// are overwritten by each report while count adds up, so a test that needs a fresh count resets
// calls_ itself.
void Record(void *data, ZelPaceChange *c)
{
    auto *calls = static_cast<Calls *>(data);
    ++calls->count;
    calls->width = ZelPaceChangeGetWidth(c);
    calls->height = ZelPaceChangeGetHeight(c);
    calls->fps = ZelPaceChangeGetFrameRate(c);
    calls->minBitrate = ZelPaceChangeGetMinBitrate(c);
    calls->resolution = ZelPaceChangeGetResolutionChanged(c);
    calls->frameRate = ZelPaceChangeGetFrameRateChanged(c);
    calls->bitrate = ZelPaceChangeGetBitrateChanged(c);
    calls->opmode = ZelPaceChangeGetOperatingModeChanged(c);
}

// Gives each test its own controller on a virtual clock, with the codec library initialised once
// for the suite because Vp9Rate calls into it. The usual flow is that BuildTable fills the rows,
// ZelPaceSetEncoderParams and Server supply the two inputs, Respond evaluates them and Record
// keeps the outcome.
class ZelPaceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(ZelVideoCodecCommonInitialize()); }
    static void TearDownTestSuite() { ZelVideoCodecCommonUninitialize(); }
    // Constructs into storage that pace_ owns, so construction is separate from allocation and
    // MinimumBandwidthByFrameRate can call TearDown and SetUp by hand to start over in the same
    // memory. Without the enable call Respond would evaluate nothing.
    void SetUp() override
    {
        ASSERT_NE(ZelPaceConstruct(pace_.get(), Vp9Rate, nullptr, nullptr, ZelAllocatorGetDefault()), nullptr);
        ZelPaceSetEnabled(pace_.get(), true);
        ZelPaceSetUpdateCallback(pace_.get(), Record);
        ZelPaceSetUpdateCallbackData(pace_.get(), &calls_);
    }
    void TearDown() override { ZelPaceDestruct(pace_.get()); }
    // Three sizes at 30 and 15 fps.
    void BuildTable()
    {
        // The points come in mixed order, but the table puts the largest size in row 0 and the
        // higher frame rate first. The indices used in the tests depend on that: row 1 at rate 1
        // is 640x360 at 15 fps.
        const ZelPaceRmOperatingPoint points[] = {{320, 180, 15}, {1280, 720, 30}, {640, 360, 30},
                                                  {1280, 720, 15}, {640, 360, 15}, {320, 180, 30}};
        ASSERT_TRUE(ZelPaceConfigureFromRmList(pace_.get(), points, 6));
    }
    // Sizes, frame rates and PRmax stay fixed, so two calls with the same three arguments are
    // identical for the controller.
    void Server(ZelUint32 prMin, ZelUint32 bwMin, ZelUint32 bwMax = 4000000)
    {
        ZelPaceSetServerParams(pace_.get(), 160, 90, 1920, 1080, 7, 30, prMin, 1920 * 1080 * 30, bwMin, bwMax);
    }
    // Triggers an evaluation. Setting parameters does not call Record by itself; reports come out
    // of this call.
    void Respond()
    {
        const ZelUint32 rates[2] = {100000, 300000};
        ZelPaceServerResponse(pace_.get(), rates, 2);
    }
    // Direct access to the encoder-side state. Tests read indices and levels through it, and also
    // force thresholds, levels and window times that would otherwise take long input sequences.
    ZelPaceEncoderParams &E() { return pace_->encoder; }
    zeltest::VirtualClock clock_;
    std::unique_ptr<ZelPace> pace_ = std::make_unique<ZelPace>();
    Calls calls_;
};

TEST_F(ZelPaceTest, TableThresholdsAndNames)
{
    BuildTable();
    EXPECT_EQ(E().numResolutions, 3u);
    EXPECT_EQ(E().numFramerates, 2u);
    EXPECT_EQ(E().ops[0].width, 1280u);
    EXPECT_EQ(E().ops[2].height, 180u);
    EXPECT_EQ(E().ops[1].fps[0], 30u);
    EXPECT_EQ(E().ops[1].fps[1], 15u);
    EXPECT_EQ(E().ops[1].fps[2], 0u);
    const ZelPaceOperatingPoint &op = E().ops[1];  // 640x360 @ 30
    // Here p is 6912000, so kinds 0 and 1 are 3456000 and 864000. b is the row's own rate, and
    // half is the rate at half the width and height, which in this table is the next row down.
    const ZelUint32 p = 640 * 360 * 30, b = Vp9Rate(640, 360, 30, 1), half = Vp9Rate(320, 180, 30, 1) * 1000;
    // Kind 7 is 90 percent of the row's rate in bit/s but not below 50000: b = 50 would give 45000
    // and is lifted to 50000. Kind 8 is 120 percent of kind 7, with 50 added before the division
    // by 100 to round to nearest, so 50000 becomes 60000.
    const ZelUint32 t7 = std::max(50000u, b * 900);
    const ZelUint32 expected[9] = {p >> 1, p >> 3, std::max(50000u, b * 1000), half, half, std::max(50000u, b * 600),
                                   std::max(50000u, b * 1000), t7, (t7 * 120 + 50) / 100};
    for (int k = 0; k < 9; ++k) EXPECT_EQ(op.thresholds[0][k], expected[k]) << ZelPaceThresholdName(k);
    // The layer limit follows the size: 3 for 1280x720, 2 for 640x360 and 1 for 320x180.
    EXPECT_EQ(op.maxSLs[0], 2u);
    EXPECT_EQ(E().ops[0].maxSLs[0], 3u);
    EXPECT_EQ(E().ops[2].maxSLs[0], 1u);
    // A new cell starts with kinds 1 and 4 under and the other seven over, before a bandwidth or
    // target has been sampled.
    const ZelBool initial[9] = {1, 0, 1, 1, 0, 1, 1, 1, 1};
    for (int k = 0; k < 9; ++k) EXPECT_EQ(op.levels[1][k], initial[k]);
    EXPECT_STREQ(ZelPaceThresholdName(8), "TargetbitrateMinInBpsToAllow3SL");
    EXPECT_STREQ(ZelPaceThresholdName(9), "error");

    // Works on a copy, so the table stays intact and the comparison can show that a refused call
    // has written nothing to the row.
    ZelPaceOperatingPoint row = op;
    EXPECT_FALSE(ZelPaceConfigureOperatingPoint_(pace_.get(), &row, Vp9Rate, nullptr, 1, 60));
    EXPECT_EQ(std::memcmp(&row, &op, sizeof row), 0);
    // The pixel-rate divisor: 2l - 2, 2l - 1 or 2l bits by mode.
    EXPECT_EQ(ZelPaceDefaultPixelRateDivisor(1024, 2, 2), 256u);
    // With two layers the shifts are 2, 3 and 4 bits for modes 2, 1 and 0, so 1024 becomes 256,
    // 128 and 64. In mode 1 one layer shifts by 1 and two layers by 3, the same shifts as in kinds
    // 0 and 1 above.
    EXPECT_EQ(ZelPaceDefaultPixelRateDivisor(1024, 1, 2), 128u);
    EXPECT_EQ(ZelPaceDefaultPixelRateDivisor(1024, 0, 2), 64u);
    // Without a bit-rate function there is no table.
    ZelPace bare;
    ASSERT_NE(ZelPaceConstruct(&bare, nullptr, nullptr, nullptr, ZelAllocatorGetDefault()), nullptr);
    EXPECT_FALSE(ZelPaceConfigureFromRmList(&bare, nullptr, 0));
    ZelPaceDestruct(&bare);
}

TEST_F(ZelPaceTest, ServerParamsIdenticalValuesAndBandwidthStandIn)
{
    EXPECT_FALSE(ZelPaceIsActive(pace_.get()));
    {
        ZelLogCapture log("info@ZelPace");
        Server(0, 300000);
        EXPECT_EQ(log.Count("PRmin = 0 BWmin = 300000\nPACE PARAM:\nRESmin = 160x90  RESmax = 1920x1080\nFRmin = 7  FRmax = 30\n"
                            "PRmax = 62208000\nBWmax = 4000000\n"),
                  1u);
    }
    EXPECT_TRUE(ZelPaceIsActive(pace_.get()));
    EXPECT_TRUE(pace_->server.bandwidthChanged);
    EXPECT_EQ(E().lastBWmin, 300000u);
    // Cleared by hand, because a repeated call that counted as a change would set it again.
    pace_->server.bandwidthChanged = false;
    {
        // The capture is open for everything, so an identical set of parameters is seen to produce
        // no log line at all.
        ZelLogCapture log("all");
        Server(0, 300000);
        EXPECT_TRUE(log.records.empty());
        EXPECT_FALSE(pace_->server.bandwidthChanged);
    }
    // An invalid BWmin: BWmax stands in while it changes.
    for (ZelUint32 invalid : {0u, 0xFFFFFFFFu}) {
        // invalid % 7 is 0 in the first round and 3 in the second, so BWmax goes from 4000000 to
        // 2000000 and then to 2000003. The value used for BWmin therefore moves in both rounds.
        Server(0, invalid, 2000000 + invalid % 7);
        EXPECT_FALSE(pace_->server.bwMinValid);
        EXPECT_EQ(pace_->server.bwMin, 2000000u + invalid % 7);
        EXPECT_EQ(E().lastBWmin, 2000000u + invalid % 7);
        EXPECT_TRUE(pace_->server.bandwidthChanged);
    }
}

TEST_F(ZelPaceTest, MinimumBandwidthByFrameRate)
{
    BuildTable();
    // At 20 and 30 fps, and for 0, the minimum is bwMin / 0.9 rounded to nearest, so 100000 gives
    // 111111; at 15 and 19 fps bwMin is taken as it is. Both ways end at 50000 or more: 40000 at
    // 30 fps would give 44444 and is lifted. 50000000 scaled by 100 no longer fits 32 bits, so the
    // last case fails if the product is computed in them.
    struct Case {
        ZelUint32 bwMin, fps, minBw;
    } cases[] = {
        {100000, 15, 100000}, {100000, 30, 111111}, {100000, 20, 111111}, {100000, 19, 100000},
        {100000, 0, 111111},  {40000, 15, 50000},   {40000, 30, 50000},   {50000000, 30, 55555556},  // beyond 32-bit products
    };
    for (const auto &c : cases) {
        // Starts each case with a new controller, since the bitrate already reported and the time
        // of the last full evaluation would otherwise carry over and could suppress the report.
        TearDown();
        SetUp();
        BuildTable();
        ZelPaceSetEncoderParams(pace_.get(), 1280, 720, c.fps, 2, nullptr, false);
        Server(0, c.bwMin);
        ZelLogCapture log("info@ZelPace");
        Respond();
        EXPECT_EQ(pace_->change.minBitrate, c.minBw) << c.bwMin << " at " << c.fps;
        EXPECT_EQ(calls_.minBitrate, c.minBw);
        EXPECT_TRUE(calls_.bitrate);
        EXPECT_FALSE(pace_->change.bitrate);  // cleared after the report
        // 4294967295 is the largest 32-bit value, so the reported range has no real upper limit.
        // The server's BWmax appears in the input part of the text without narrowing the range.
        EXPECT_EQ(log.Count("\nPACE UPDATE: bitrate range has changed to be between " + std::to_string(c.minBw) +
                            " bps and 4294967295 bps.\nInput minBw = " + std::to_string(c.bwMin) + " bps, maxBw = 4000000"),
                  1u);
    }
}

TEST_F(ZelPaceTest, HysteresisWindowsOnTheVirtualClock)
{
    BuildTable();
    Server(0, 1);  // any valid bandwidth
    // One unit to either side of the threshold decides a sample. Later, low - 1 and high + 1 serve
    // as values that differ from the last one yet stay on the same side.
    const ZelUint32 threshold = E().ops[0].thresholds[0][2], high = threshold + 1, low = threshold - 1;
    auto level = [&] { return E().ops[0].levels[0][2]; };
    ZelPaceEncoderParamsUpdateBWmin(pace_.get(), low);  // opens the window
    // Below the threshold for a whole window: under.
    clock_.Advance(20 * kSecond);
    EXPECT_FALSE(ZelPaceEncoderParamsUpdateBWmin(pace_.get(), low));  // unchanged within 20 s: no sample
    ZelLogCapture log("debug@ZelPace");
    // A changed value is sampled even where an unchanged one is ignored. The elapsed time is
    // credited to the value that stood until now, so the 20 s count as below the threshold and the
    // level drops from 1 to 0.
    EXPECT_TRUE(ZelPaceEncoderParamsUpdateBWmin(pace_.get(), low - 1));
    EXPECT_EQ(level(), 0);
    EXPECT_EQ(log.Count("thresh op[0]@30 fps histIdx[BwMinToForceAtLeast2SL], under " + std::to_string(threshold)), 1u);

    // The order of the cases matters, because a held case expects the level left by the one before
    // it. More than 18 of 20 s above turns the level over, 10 s turns it under, and 11 to 18 s
    // keep it: 15 s keeps the 1 of the first case, while 11 and 18 s keep the 0 of the third. Of
    // 25 s the excess of 5 s is removed and 20 s remain.
    struct Case {
        const char *name;
        ZelTime aboveFor, belowFor;
        ZelBool expected;
    } cases[] = {
        {"above 19 of 20 s: over", 19, 1, 1},
        {"above 15 of 20 s: held", 15, 5, 1},
        {"above 10 of 20 s: under", 10, 10, 0},
        {"above 11 of 20 s: held", 11, 9, 0},
        {"above 18 of 20 s: held", 18, 2, 0},
        {"above all of 25 s, the excess over 20 s taken off: over", 25, 0, 1},
    };
    for (const auto &c : cases) {
        ZelPaceEncoderParamsUpdateBWmin(pace_.get(), high);  // a new window starts with the last decision
        // In the first case high stands for 19 s and is credited when low arrives, then low stands
        // for 1 s and is credited when low - 1 arrives. Repeating low would not close the window,
        // as an unchanged value is not sampled again so soon.
        if (c.belowFor != 0) {
            clock_.Advance(c.aboveFor * kSecond);
            ZelPaceEncoderParamsUpdateBWmin(pace_.get(), low);
            clock_.Advance(c.belowFor * kSecond);
            ZelPaceEncoderParamsUpdateBWmin(pace_.get(), low - 1);
        } else {
            clock_.Advance(c.aboveFor * kSecond);
            ZelPaceEncoderParamsUpdateBWmin(pace_.get(), high + 1);
        }
        EXPECT_EQ(level(), c.expected) << c.name;
        // Close the window at the level reached.
        E().lastUpdate[2] = E().lastUpdate[3] = clock_.Now();
        // Kinds 2 and 3 are both fed by the bandwidth, so their times are reset together, across
        // three rows and two rates. Time left over from a held case would otherwise count in the
        // next window. The levels stay as they are because the next case builds on them.
        E().lastSample[2] = E().lastSample[3] = clock_.Now();
        for (ZelUint32 j = 0; j < 3; ++j)
            for (ZelUint32 t = 0; t < 2; ++t) E().ops[j].timeOver[t][2] = E().ops[j].timeOver[t][3] = 0;
    }
}

TEST_F(ZelPaceTest, TargetBitrateAndLowBitrateBandwidthWindows)
{
    BuildTable();
    // With a single cell a level change logs one line per kind, which the counts of 1 below rely
    // on.
    E().numResolutions = 1;
    E().numFramerates = 1;
    ZelUint32 *th = E().ops[0].thresholds[0];
    th[2] = th[3] = 100;  // the bandwidth always stands above these: kinds 2 and 3 stay over
    const ZelBool *levels = E().ops[0].levels[0];
    // Comparing kinds 5 and 7 is enough: by the formulas checked in the first test, kind 6 is not
    // lower than kind 7 and kind 8 lies 20 percent above it.
    const ZelUint32 low = th[5] < th[7] ? th[5] - 1 : th[7] - 1;  // below every target threshold
    ZelPaceEncoderParamsUpdateTargetBitrate(pace_.get(), low);  // opens the windows
    EXPECT_EQ(E().targetBitrate, low);
    // An unchanged target is not sampled again within 20 s.
    clock_.Advance(20 * kSecond);
    EXPECT_FALSE(ZelPaceEncoderParamsUpdateTargetBitrate(pace_.get(), low));
    // One nanosecond past 20 s lets the same target be sampled again. The whole window then counts
    // as below, so the four target kinds drop in one call.
    clock_.Advance(1);
    ZelLogCapture log("debug@ZelPace");
    EXPECT_TRUE(ZelPaceEncoderParamsUpdateTargetBitrate(pace_.get(), low));
    for (int k = 5; k <= 8; ++k) EXPECT_EQ(levels[k], 0) << ZelPaceThresholdName(k);
    EXPECT_EQ(log.Count("histIdx[TargetBitrateMaxInBpsForResolutionChange], under"), 1u);
    EXPECT_EQ(log.Count("targetBitrate update " + std::to_string(low) + " -> " + std::to_string(low)), 1u);

    // Kind 4 watches the bandwidth against the target: a bandwidth above the target for more than
    // 18 s of the window allows the low-bit-rate mode.
    Server(0, 1000000);
    EXPECT_EQ(levels[4], 0);
    // 21 s with the bandwidth above the target exceed the 18 s needed, so kind 4 goes over at the
    // next sample. That sample also stores 1000001 as the last bandwidth.
    clock_.Advance(21 * kSecond);
    EXPECT_TRUE(ZelPaceEncoderParamsUpdateBWmin(pace_.get(), 1000001));
    EXPECT_EQ(levels[4], 1);
    EXPECT_EQ(levels[2], 1);
    EXPECT_EQ(levels[3], 1);
    EXPECT_EQ(E().lastBWmin, 1000001u);
}

TEST_F(ZelPaceTest, CellChoiceFollowsTheDecisionTable)
{
    BuildTable();
    ZelPaceSetEncoderParams(pace_.get(), 1280, 720, 30, 2, nullptr, false);
    // Levels 0..8 of every cell, PRmin and BWmin against the thresholds of row 0 at 30 fps.
    struct Case {
        const char *name;
        ZelBool levels[9];
        int prMin;  // 0: none; 1: below kind 1; 2: between kind 1 and 0; 3: above kind 0
        ZelUint32 bwMin;
        ZelUint32 numSLs;
        bool lowBitrate;
    } cases[] = {
        {"initial levels, no bandwidth", {1, 0, 1, 1, 0, 1, 1, 1, 1}, 0, 0, 2, false},
        {"initial levels with bandwidth", {1, 0, 1, 1, 0, 1, 1, 1, 1}, 0, 1, 2, false},
        {"bandwidth level 2 (kind 3 under) with 3 layers allowed", {1, 0, 1, 0, 0, 1, 1, 1, 1}, 0, 1, 3, false},
        {"bandwidth level 1 (kind 2 under)", {1, 0, 0, 1, 0, 1, 1, 0, 0}, 0, 1, 0, false},
        {"target level 1", {1, 0, 1, 1, 0, 1, 1, 1, 0}, 0, 1, 2, false},
        {"low target, no bandwidth: low bit rate", {1, 0, 1, 1, 0, 1, 0, 0, 0}, 0, 0, 1, true},
        {"low target, bandwidth allows low bit rate", {1, 0, 1, 1, 1, 1, 0, 0, 0}, 0, 1, 1, true},
        {"low target, bandwidth does not allow", {1, 0, 1, 1, 0, 1, 0, 0, 0}, 0, 1, 1, false},
        {"resolution change not allowed", {1, 0, 1, 1, 0, 0, 1, 1, 1}, 0, 1, 0, false},
        {"pixel rate below kind 1: 3 layers only", {1, 0, 1, 1, 0, 1, 1, 1, 1}, 1, 1, 3, false},
        {"pixel rate level 1, target level 1", {1, 0, 1, 1, 0, 1, 1, 1, 0}, 2, 1, 2, false},
        {"pixel rate level 2, target level 1", {1, 0, 1, 1, 0, 1, 1, 1, 0}, 1, 1, 0, false},
    };
    // PRmin and BWmin ask for a least number of layers, the target bitrate permits a largest one,
    // and a cell where the two do not meet gets 0. In the last case PRmin below kind 1 needs three
    // layers, but kind 8 under permits two, hence 0; with PRmin between the kinds two layers
    // suffice. Likewise kind 2 under asks for two layers while kinds 7 and 8 under leave one.
    for (const auto &c : cases) {
        // The levels go straight into the cells, past the hysteresis windows, so the outcome
        // depends on the values of the case and not on elapsed time.
        for (ZelUint32 j = 0; j < 3; ++j)
            for (ZelUint32 t = 0; t < 2; ++t) std::copy(std::begin(c.levels), std::end(c.levels), E().ops[j].levels[t]);
        const ZelUint32 *th = E().ops[0].thresholds[0];
        // PRmin equal to kind 1 already counts as lying between the two kinds; one less counts as
        // below.
        pace_->server.prMin = c.prMin == 0 ? 0 : (c.prMin == 1 ? th[1] - 1 : (c.prMin == 2 ? th[1] : th[0]));
        pace_->server.bwMin = c.bwMin;
        // Lets a full evaluation run in spite of the 5 s spacing, as the clock does not move in
        // this loop.
        pace_->lastFullResponse = 0;
        // Server is not called in this test, so the mark that parameters have arrived is set by
        // hand; without it Respond would stop early.
        pace_->server.received = true;
        Respond();
        EXPECT_EQ(E().ops[0].numSLs[0], c.numSLs) << c.name;
        // 0 layers rejects the cell, so the recommendation need not be row 0 and its size and mode
        // are not checked.
        if (c.numSLs != 0) {
            EXPECT_EQ(pace_->change.width, 1280u) << c.name;
            const ZelVideoOperatingModeS0Impl *m =
                ZelVideoOperatingModeS0GetImpl_(&ZelVideoOperatingModeGetImpl_(&pace_->change.mode)->content);
            // A low-bit-rate choice shows up as bitrate 0 in the recommended mode.
            EXPECT_EQ(m->bitrate == 0, c.lowBitrate) << c.name;
        }
    }
}

TEST_F(ZelPaceTest, RecommendationsAndReportTexts)
{
    BuildTable();
    ZelPaceSetEncoderParams(pace_.get(), 640, 360, 30, 2, nullptr, false);
    Server(0, 400000);
    ZelString id;
    ZelStringConstructCStr(&id, "cam-1", ZelAllocatorGetDefault());
    // The id is destructed right after this call, yet cam-1 appears in the logs below, so the
    // change must not depend on the caller's string.
    EXPECT_TRUE(ZelPaceChangeSetSourceId(&pace_->change, &id));
    ZelStringDestruct(&id);
    ZelLogCapture log("info@ZelPace");
    Respond();
    ASSERT_EQ(calls_.count, 1);
    EXPECT_TRUE(calls_.resolution);
    EXPECT_EQ(calls_.width, 1280u);
    EXPECT_EQ(calls_.height, 720u);
    EXPECT_FALSE(calls_.frameRate);
    // The recommended cell is row 0 at rate 0; the encoder already runs at 30 fps, so the size
    // changes and the frame rate does not.
    EXPECT_EQ(log.Count("Resolution change required from 640x360 @30fps -> 1280x720 @30fps (opIdx=0/0, minIdx=3/2) (sourceId cam-1)"),
              1u);
    EXPECT_EQ(log.Count("\nPACE UPDATE: Resolution change to 1280 x 720 recommended."), 1u);
    // The encoder reported no mode yet: the recommended one differs.
    EXPECT_TRUE(calls_.opmode);
    EXPECT_EQ(log.Count("Operating mode change recommended to 221 (sourceId cam-1)"), 1u);
    EXPECT_EQ(log.Count("Input minBw = 400000 bps, maxBw = 4000000"), 1u);
    EXPECT_EQ(log.Count("minBw=444444"), 0u);  // the full evaluation logs no minBw line
    EXPECT_FALSE(pace_->change.resolution || pace_->change.bitrate || pace_->change.frameRate || pace_->change.opmode);

    // Within 5 s nothing else is evaluated; just after, the next full evaluation runs.
    // The encoder takes the recommended mode, but with one layer.
    ZelVideoOperatingMode taken;
    // The recommended mode is copied out first, because it is reported back to the controller that
    // owns it. The copy is released straight after that call, so the controller cannot rely on it
    // later.
    ZelVideoOperatingModeConstructCopy(&taken, &pace_->change.mode);
    ZelPaceSetEncoderParams(pace_.get(), 1280, 720, 30, 1, &taken, false);
    ZelVideoOperatingModeDestruct(&taken);
    const ZelTime last = pace_->lastFullResponse;
    // Exactly 5 s is still too early, since the spacing must be exceeded; the single nanosecond
    // added afterwards makes the evaluation due.
    clock_.Advance(5 * kSecond);
    Respond();
    EXPECT_EQ(pace_->lastFullResponse, last);
    EXPECT_EQ(calls_.count, 1);
    clock_.Advance(1);
    Respond();
    EXPECT_EQ(pace_->lastFullResponse, last + 5 * kSecond + 1);
    ASSERT_EQ(calls_.count, 2);  // 1 layer against 2 recommended
    EXPECT_TRUE(calls_.opmode);
    EXPECT_FALSE(calls_.resolution);
    EXPECT_EQ(log.Count("Operating mode change recommended to 221 (sourceId cam-1)"), 2u);
    EXPECT_EQ(log.Count("\nPACE UPDATE: operating mode change to 221 recommended."), 2u);

    // A bandwidth change between full evaluations is answered at once.
    clock_.Advance(kSecond);
    // One second after a full evaluation the new BWmin alone leads to a report, with 900000 / 0.9
    // = 1000000 at 30 fps. This shorter path logs the minBw line that a full evaluation leaves
    // out.
    Server(0, 900000);
    Respond();
    ASSERT_EQ(calls_.count, 3);
    EXPECT_TRUE(calls_.bitrate);
    EXPECT_EQ(calls_.minBitrate, 1000000u);
    EXPECT_EQ(log.Count("(sourceId cam-1) minBw=1000000, minBandwidth=900000, (fps=30)"), 1u);
}

TEST_F(ZelPaceTest, FrameRateRecommendationWithoutResourceManager)
{
    // One row, frame rates set by hand: not configured from the resource manager.
    E().numResolutions = 1;
    E().numFramerates = 1;
    E().ops[0].width = 640;
    E().ops[0].height = 360;
    E().ops[0].fps[0] = 25;
    // The thresholds are computed from the row's size and frame rate, so those must be filled in
    // before this call.
    ZelPaceConfigureOperatingPoint_(pace_.get(), &E().ops[0], Vp9Rate, nullptr, 1, 0);
    ZelPaceEncodeParamsResetAll(pace_.get());
    Server(0, 300000);
    // Against the row's 25 fps a difference of 4 is tolerated in both directions and a difference
    // of 5 is reported: 29 and 21 bring no change, 30 and 20 do.
    struct Case {
        ZelUint32 encoderFps;
        bool change;
    } cases[] = {{29, false}, {30, true}, {21, false}, {20, true}, {25, false}};
    for (const auto &c : cases) {
        ZelPaceSetEncoderParams(pace_.get(), 640, 360, c.encoderFps, 2, nullptr, false);
        calls_ = {};
        pace_->lastFullResponse = 0;
        pace_->change.minBitrate = 0;  // a report is always due
        ZelLogCapture log("info@ZelPace");
        Respond();
        ASSERT_EQ(calls_.count, 1);
        EXPECT_EQ(calls_.frameRate, c.change) << c.encoderFps;
        EXPECT_EQ(log.Count("\nPACE UPDATE: Frame rate change to 25 recommended."), c.change ? 1u : 0u);
        // The recommended rate is filled in whether or not it is flagged as a change.
        EXPECT_EQ(calls_.fps, 25u);
    }
}

TEST_F(ZelPaceTest, GracefulDegradationAndResourceManagerIndices)
{
    BuildTable();
    ZelPaceSetEncoderParams(pace_.get(), 320, 180, 30, 1, nullptr, false);
    EXPECT_EQ(E().opIdx, 2u);
    ZelPaceSetGdParams(pace_.get(), 320, 180, 1, nullptr, nullptr);  // already the last row
    EXPECT_EQ(E().minOpIdx, 0u);
    ZelPaceSetEncoderParams(pace_.get(), 1280, 720, 30, 2, nullptr, false);
    // From row 0 there is a lower row to go to, so minOpIdx moves from 0 to 1.
    ZelPaceSetGdParams(pace_.get(), 1280, 720, 1, nullptr, nullptr);
    EXPECT_EQ(E().minOpIdx, 1u);
    EXPECT_EQ(pace_->change.currentWidth, 1280u);

    // 640x360 is row 1 and 15 fps is rate 1, so both resource-manager limits land on index 1.
    ZelGpaceSetMinOpIdxFromRmInput(pace_.get(), 640, 360, 15);
    EXPECT_EQ(E().minRmOpIdx, 1u);
    EXPECT_EQ(E().minOpIdx, 1u);  // was not at the resource manager's row: kept
    EXPECT_EQ(E().minFrIdx, 1u);
    ZelPaceSetGdParams(pace_.get(), 640, 360, 2, nullptr, nullptr);
    EXPECT_EQ(E().minOpIdx, 1u);  // never above the resource manager's row
    // This time minOpIdx equals the resource manager's previous row, 1, so it moves along to the
    // new row 2; 30 fps is rate 0.
    ZelGpaceSetMinOpIdxFromRmInput(pace_.get(), 320, 180, 30);
    EXPECT_EQ(E().minOpIdx, 2u);
    EXPECT_EQ(E().minFrIdx, 0u);
    // A size and rate outside the table give the indices just past its end: 3 for three rows and 2
    // for two rates.
    ZelGpaceSetMinOpIdxFromRmInput(pace_.get(), 800, 600, 24);  // not in the table
    EXPECT_EQ(E().minRmOpIdx, 3u);
    EXPECT_EQ(E().minFrIdx, 2u);

    // Every row excluded: the best-effort result, last row and lowest frame rate examined.
    Server(0, 300000);
    ZelLogCapture log("info@ZelPace");
    Respond();
    EXPECT_EQ(log.Count("No suitable mode has been found that satisfies all conditions decision is made to use the "
                        "best-effort mode (sourceId )"),
              1u);
    EXPECT_EQ(pace_->change.width, 320u);
}

TEST_F(ZelPaceTest, ClosestResolutionAndTargetBitrate)
{
    BuildTable();
    // While the encoder is not marked active an unlisted size returns false and falls to the last
    // row. The same call after ZelPaceSetEncoderActive returns true and picks row 1, as 800x450 is
    // nearer to 640x360 than to 1280x720.
    EXPECT_FALSE(ZelPaceSetEncoderParams(pace_.get(), 800, 450, 30, 2, nullptr, false));
    EXPECT_EQ(E().opIdx, 2u);  // not found: the last row
    ZelPaceSetEncoderActive(pace_.get(), true);
    ZelLogCapture log("info@ZelPace");
    EXPECT_TRUE(ZelPaceSetEncoderParams(pace_.get(), 800, 450, 30, 2, nullptr, false));
    EXPECT_EQ(E().opIdx, 1u);
    EXPECT_EQ(log.Count("resolution not in the list of supported resolutions. resolution = 800x450"), 1u);
    EXPECT_TRUE(ZelPaceSetEncoderParams(pace_.get(), 100, 100, 30, 2, nullptr, false));
    EXPECT_EQ(E().opIdx, 0u);

    // 0 is ignored unless the encoder is active.
    ZelPaceSetAllowClosestResolution(pace_.get(), false);
    ZelPaceSetTargetBitrate(pace_.get(), 500000);
    EXPECT_EQ(E().targetBitrate, 500000u);
    // This 0 is ignored although the encoder was marked active earlier: switching off the
    // closest-resolution choice has withdrawn that state, and marking the encoder active again
    // brings it back.
    ZelPaceSetTargetBitrate(pace_.get(), 0);
    EXPECT_EQ(E().targetBitrate, 500000u);
    ZelPaceSetEncoderActive(pace_.get(), true);
    ZelPaceSetTargetBitrate(pace_.get(), 0);
    EXPECT_EQ(E().targetBitrate, 0u);

    ZelPaceSetSingleResolution(pace_.get(), true);
    EXPECT_EQ(E().numResolutions, 1u);
    // Leaving single-resolution mode sets the count to 100, not back to the three rows built
    // above.
    ZelPaceSetSingleResolution(pace_.get(), false);
    EXPECT_EQ(E().numResolutions, 100u);
}

TEST_F(ZelPaceTest, NothingBeforeParametersAndWhileDisabled)
{
    BuildTable();
    {
        ZelLogCapture log("debug@ZelPace");
        Respond();
        EXPECT_EQ(log.Count("Not processing PACE; PACE info has not yet been received from the server"), 1u);
        // Both messages come from one call, so the first missing input does not end the check
        // before the second is looked at.
        EXPECT_EQ(log.Count("Not processing PACE; PACE input parameters have not yet been set from the application"), 1u);
        EXPECT_EQ(calls_.count, 0);
    }
    // From here on both inputs are present, so the silence comes from the controller being
    // disabled.
    ZelPaceSetEnabled(pace_.get(), false);
    Server(0, 300000);
    ZelPaceSetEncoderParams(pace_.get(), 640, 360, 30, 2, nullptr, false);
    ZelLogCapture log("all@ZelPace");
    Respond();
    EXPECT_TRUE(log.records.empty());
    EXPECT_EQ(calls_.count, 0);
}

// Takes a controller from construction through one server response to its destruct on an allocator
// that can refuse. Results in between are not checked, since a refused step may fail; the later
// calls and the destruct have to cope with the state it leaves.
TEST(ZelPaceConstruction, RefusedAllocationsLeaveNothingBehind)
{
    zeltest::VirtualClock clock;
    ASSERT_TRUE(ZelVideoCodecCommonInitialize());
    auto pace = std::make_unique<ZelPace>();
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        // A failed construct is not followed by ZelPaceDestruct, so it has to give back by itself
        // what it had already taken.
        if (ZelPaceConstruct(pace.get(), Vp9Rate, nullptr, nullptr, ledger) == nullptr) return;
        ZelString id;
        // The string uses the default allocator, so the ledger's refusals do not hit the test's
        // own id.
        ZelStringConstructCStr(&id, "a source identifier long enough to be allocated", ZelAllocatorGetDefault());
        ZelPaceChangeSetSourceId(&pace->change, &id);
        ZelStringDestruct(&id);
        ZelPaceSetEnabled(pace.get(), true);
        const ZelPaceRmOperatingPoint points[] = {{640, 360, 30}, {320, 180, 15}};
        ZelPaceConfigureFromRmList(pace.get(), points, 2);
        ZelPaceSetEncoderParams(pace.get(), 640, 360, 30, 1, nullptr, false);
        ZelPaceSetServerParams(pace.get(), 0, 0, 0, 0, 0, 0, 0, 0, 300000, 0);
        ZelPaceServerResponse(pace.get(), nullptr, 0);
        ZelPaceDestruct(pace.get());
    });
    ZelVideoCodecCommonUninitialize();
}

} // namespace pace_test
