// Graceful degradation: the ladder walked both ways with its layer flags and lines, the QP rule's
// shared counter, the "FrameBased2" buffer rule at its bound, frame dropping and its intervals,
// buffer draining, the long-term QP with the spatial-filter levels, and the resolution notices at
// their thresholds.
#include "Video/CodecCommon/ZelGracefulDegradation.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "Video/CodecCommon/ZelVideoCodecCommon.h"
#include "common/ZelLogCapture.h"

namespace gd_test {

// The index is the layer, not the rung. In the ladder test QP 40 and 41 on layer 0 still degrade
// at temporal level 3, and in the counter test QP 25 counts as good on layer 1 (below 26) but
// leaves the counter alone on layer 0 (not below 25).
constexpr ZelInt32 kFast[4] = {40, 41, 42, 43}, kDegrade[4] = {35, 36, 37, 38}, kUpgrade[4] = {25, 26, 27, 28};

// Each test starts from a new ladder for two layers and two rate controls. Layer 0 is the base,
// whose frames decide the moves, and layer 1 carries the spatial mode that the rungs report. The
// library is initialised once for the whole suite and released after its last test.
class ZelGdTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(ZelVideoCodecCommonInitialize()); }
    static void TearDownTestSuite() { ZelVideoCodecCommonUninitialize(); }
    void SetUp() override
    {
        ZelGdConstruct(&gd_, 2, kFast, kDegrade, kUpgrade);
        for (ZelRC &rc : rc_) ZelRCConstruct(&rc, 0, 3, 30, 30, 10, 51, 10, 51, 0, 0);
    }
    void TearDown() override
    {
        ZelGdDestruct(&gd_);
        for (ZelRC &rc : rc_) ZelRCDestruct(&rc);
    }
    // Feeds one encoded frame to the ladder: the QP rule reads degradationQp from the layer's rate
    // control, so it is set just before the call. The false argument marks the frame as not
    // skipped; a skipped one would not count.
    ZelInt Step(ZelInt32 qp, ZelUint layer = 0)
    {
        rc_[layer].degradationQp = qp;
        return ZelGdCalculateNextLevel_(&gd_, false, layer, &rc_[layer]);
    }
    // The position on the ladder as (spatial mode, temporal level). The mode is taken from layer
    // 1, because that is the layer the ladder moves in these tests.
    std::pair<ZelInt32, ZelInt32> Rung() const { return {gd_.mode[1], gd_.temporalLevel}; }
    ZelGd gd_;
    ZelRC rc_[2];
};

TEST_F(ZelGdTest, DefaultsAndSetters)
{
    EXPECT_EQ(gd_.numLayers, 2);
    for (int j = 0; j < ZEL_GD_MAX_LAYERS; ++j) {
        EXPECT_EQ(gd_.mode[j], 0);
        EXPECT_EQ(gd_.maxMode[j], 1);
        EXPECT_EQ(gd_.baseMode[j], 0);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(gd_.layerFlags[j][k], 1);
    }
    EXPECT_EQ(gd_.maxTemporalLevel, 3);
    EXPECT_EQ(gd_.qpCounter, 3);
    EXPECT_EQ(gd_.longTermMax, 50000);
    // Starts out set, so the first update with a callback sends the maintain notice when no change
    // of size is due; the resolution test relies on this.
    EXPECT_TRUE(gd_.maintainPending);
    EXPECT_EQ(gd_.qpDegradeFast[2], 42);
    EXPECT_EQ(gd_.qpDegrade[2], 37);
    EXPECT_EQ(gd_.qpUpgrade[2], 27);
    // A new history reads as if every frame had been encoded. That is why a fresh ladder at a
    // raised temporal level begins by dropping.
    for (ZelUint8 f : gd_.ring.frames) EXPECT_EQ(f, 1);

    // Setting a base mode moves the current mode with it and clears the flags the mode gives up:
    // mode 2 keeps the first two of four, hence 1, 1, 0, 0.
    EXPECT_EQ(ZelGdSetLayerBaseMode(&gd_, 1, 2), 0);
    EXPECT_EQ(gd_.mode[1], 2);
    EXPECT_EQ((std::array<ZelUint8, 4>{gd_.layerFlags[1][0], gd_.layerFlags[1][1], gd_.layerFlags[1][2], gd_.layerFlags[1][3]}),
              (std::array<ZelUint8, 4>{1, 1, 0, 0}));
    // Layer 0's flags are never cleared.
    ZelGdSetLayerBaseMode(&gd_, 0, 1);
    EXPECT_EQ(gd_.mode[0], 1);
    EXPECT_EQ(gd_.layerFlags[0][3], 1);
    // The same base mode again changes nothing, even a mode moved meanwhile.
    gd_.mode[1] = 0;
    ZelGdSetLayerBaseMode(&gd_, 1, 2);
    EXPECT_EQ(gd_.mode[1], 0);
    // The reset also gives back the flags that base mode 2 had cleared.
    ZelGdResetLevels(&gd_);
    EXPECT_EQ(gd_.layerFlags[1][2], 1);

    gd_.temporalLevel = 3;
    // Lowering the maximum pulls the current level down with it, from 3 to 1. Raising it again
    // only widens the room: the level stays at 1 until the ladder moves it.
    ZelGdSetMaxTemporalLevel(&gd_, 1);
    EXPECT_EQ(gd_.temporalLevel, 1);
    ZelGdSetMaxTemporalLevel(&gd_, 3);
    EXPECT_EQ(gd_.temporalLevel, 1);

    // Pairs each setter with the array it must write, so that one loop checks the three of them
    // and a setter that wrote to another's array would be caught.
    struct Case {
        ZelInt (*set)(ZelGd *, ZelUint, ZelInt32, ZelInt32, ZelInt32);
        ZelInt32 *field;
    } setters[] = {{ZelGdSetQpDegrade, gd_.qpDegrade}, {ZelGdSetQpDegradeFast, gd_.qpDegradeFast},
                   {ZelGdSetQpUpgrade, gd_.qpUpgrade}};
    for (const auto &s : setters) {
        // Each pair is (value given, value stored) for the limits 1 to 50: 0 is raised to 1, 99 is
        // lowered to 50, and both limits are themselves allowed.
        for (const auto &v : std::vector<std::pair<ZelInt32, ZelInt32>>{{0, 1}, {1, 1}, {30, 30}, {50, 50}, {99, 50}}) {
            EXPECT_EQ(s.set(&gd_, 3, v.first, 1, 50), 0);
            EXPECT_EQ(s.field[3], v.second) << v.first;
        }
    }
}

TEST_F(ZelGdTest, RingKeepsTheLastFramesAndDropsTheOldest)
{
    ZelGdFrameRing &r = gd_.ring;
    // The head advances before it writes, so these 95 pushes fill slots 1 to 95 and leave slot 0
    // with its starting 1. Nothing has been lost yet, and the tail stays at 0.
    for (int i = 1; i <= 95; ++i) ZelGdRingPush(&r, 0);
    EXPECT_EQ(r.head, 95u);
    EXPECT_EQ(r.tail, 0u);
    // The 96th push wraps to slot 0. The ring is full at 96 entries, so the tail must step on to
    // 1, giving up the oldest.
    ZelGdRingPush(&r, 0);
    EXPECT_EQ(r.head, 0u);
    EXPECT_EQ(r.tail, 1u);
    ZelGdRingPush(&r, 1);
    EXPECT_EQ(r.head, 1u);
    EXPECT_EQ(r.tail, 2u);
    EXPECT_EQ(r.frames[1], 1);
    // This slot started as 1, so the 0 shows that the wrapping push wrote here and that the push
    // after it left it alone.
    EXPECT_EQ(r.frames[0], 0);
}

TEST_F(ZelGdTest, LadderDownAndBackUp)
{
    ZelGdSetLayerMaxMode(&gd_, 1, 2);
    // The mode rises first. Past its maximum of 2 it returns to 0 and the temporal level goes up
    // by one, which gives 3 x 4 = 12 rungs. Eleven moves reach the last rung, and the twelfth
    // entry repeats it because there is nowhere further down.
    const std::vector<std::pair<ZelInt32, ZelInt32>> down = {{1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}, {0, 2},
                                                             {1, 2}, {2, 2}, {0, 3}, {1, 3}, {2, 3}, {2, 3}};
    for (std::size_t i = 0; i < down.size(); ++i) {
        // A new capture for each move, so the counts below belong to this move's two calls alone.
        ZelLogCapture log("debug@ZelVideoCodecCommon");
        EXPECT_EQ(Step(40), ZEL_GD_NO_CHANGE) << i;  // fast: 3 -> 1
        EXPECT_EQ(Step(41), ZEL_GD_QUALITY_DOWN) << i;
        EXPECT_EQ(gd_.qpCounter, 3);
        EXPECT_EQ(Rung(), down[i]) << i;
        // On the bottom rung the call still reports QUALITY_DOWN and the counter still returns to
        // 3, but nothing moves and so no level line is logged.
        const bool changed = i + 1 < down.size();
        EXPECT_EQ(log.Count("GD - decreasing level = " + std::to_string(down[i].first) + "/" +
                            std::to_string(down[i].second) + "(Spatial/Temporal)"),
                  changed ? 1u : 0u)
            << i;
        // At the top temporal level every deciding call says so.
        const bool wasAtTop = i > 0 && down[i - 1].second == 3;
        // Both calls of a move can log this line. Entry 8, the first at level 3, gets there in its
        // second call and logs it once; from entry 9 on the first call is already at the top,
        // which makes two.
        EXPECT_EQ(log.Count("*********Dropping the max. number of frames**********"),
                  (wasAtTop ? 1u : 0u) + (down[i].second == 3 ? 1u : 0u))
            << i;
        // A mode of m leaves the first 4 - m flags set: mode 0 keeps all four, mode 1 loses the
        // fourth, and mode 2 loses the third as well.
        const ZelUint8 third = down[i].first == 2 ? 0 : 1, fourth = down[i].first == 0 ? 1 : 0;
        EXPECT_EQ(gd_.layerFlags[1][2], third) << i;
        EXPECT_EQ(gd_.layerFlags[1][3], fourth) << i;
    }
    // The same ladder in reverse. When the mode is already 0, the temporal level drops by one and
    // the mode jumps back to its maximum, as from (0, 3) to (2, 2).
    const std::vector<std::pair<ZelInt32, ZelInt32>> up = {{1, 3}, {0, 3}, {2, 2}, {1, 2}, {0, 2}, {2, 1}, {1, 1},
                                                           {0, 1}, {2, 0}, {1, 0}, {0, 0}, {0, 0}};
    for (std::size_t i = 0; i < up.size(); ++i) {
        ZelLogCapture log("debug@ZelVideoCodecCommon");
        // QP 24 lies below the upgrade threshold of 25, and each such frame adds one, so it takes
        // three to climb from 3 to 6. After the decision the counter is back at 3, which lets
        // every pass of the loop run the same way.
        EXPECT_EQ(Step(24), ZEL_GD_NO_CHANGE) << i;
        EXPECT_EQ(Step(24), ZEL_GD_NO_CHANGE) << i;
        EXPECT_EQ(Step(24), ZEL_GD_QUALITY_UP) << i;  // 3 -> 6
        EXPECT_EQ(Rung(), up[i]) << i;
        EXPECT_EQ(log.Count("GD - increasing level"), i + 1 < up.size() ? 1u : 0u) << i;
    }
}

TEST_F(ZelGdTest, QpRuleSharesItsCounterAcrossLayers)
{
    // The counter starts at 3. A frame above the fast threshold takes off 2, one above the
    // ordinary threshold takes off 1, and one below the upgrade threshold adds 1. A layer 0 frame
    // decides at 0 or less, or at 6 or more, and sets it back to 3. For example, QP 42 on layer 1
    // gives 1, then QP 36 on layer 0 gives 0 and degrades.
    struct Case {
        const char *name;
        std::vector<std::pair<ZelInt32, ZelUint>> frames;  // (QP, layer)
        ZelInt lastResult;
        ZelInt32 counter;
        std::pair<ZelInt32, ZelInt32> rung;
    } cases[] = {
        {"two fast frames degrade", {{41, 0}, {41, 0}}, 2, 3, {1, 0}},
        {"one fast frame does not", {{41, 0}}, 0, 1, {0, 0}},
        {"three ordinary frames degrade", {{36, 0}, {36, 0}, {36, 0}}, 2, 3, {1, 0}},
        {"two ordinary frames do not", {{36, 0}, {36, 0}}, 0, 1, {0, 0}},
        {"at the threshold nothing moves", {{35, 0}, {35, 0}, {35, 0}, {25, 0}}, 0, 3, {0, 0}},
        {"upper layer moves the counter, base decides", {{42, 1}, {36, 0}}, 2, 3, {1, 0}},
        {"upper layer never decides", {{44, 1}, {44, 1}, {44, 1}}, 0, -3, {0, 0}},
        {"three good frames upgrade (nothing to change still counts)", {{24, 0}, {24, 0}, {24, 0}}, 1, 3, {0, 0}},
        {"good frames on the upper layer", {{25, 1}, {25, 1}, {25, 1}, {24, 0}}, 1, 3, {0, 0}},
    };
    for (const auto &c : cases) {
        // Puts the counter back to 3 and the rung to (0, 0), since the cases would otherwise build
        // on one another.
        SetUp();
        ZelInt result = -1;
        for (const auto &f : c.frames) result = Step(f.first, f.second);
        EXPECT_EQ(result, c.lastResult) << c.name;
        EXPECT_EQ(gd_.qpCounter, c.counter) << c.name;
        EXPECT_EQ(Rung(), c.rung) << c.name;
    }
    // Skipped frames and frames after a dropped one do not count.
    SetUp();
    // QP 50 is above every threshold here, so an unchanged counter can only mean that the frame
    // was passed over.
    rc_[0].degradationQp = 50;
    EXPECT_EQ(ZelGdCalculateNextLevel_(&gd_, true, 0, &rc_[0]), ZEL_GD_NO_CHANGE);
    // Records the newest frame as dropped; the next encoded frame is then passed over too.
    ZelGdRingPush(&gd_.ring, 0);
    EXPECT_EQ(ZelGdCalculateNextLevel_(&gd_, false, 0, &rc_[0]), ZEL_GD_NO_CHANGE);
    EXPECT_EQ(gd_.qpCounter, 3);
}

TEST_F(ZelGdTest, FrameBasedBufferRuleAtItsBound)
{
    rc_[0].method = 3;
    rc_[0].periodBits = 1000;
    rc_[0].bufferBand = 300;
    struct Case {
        // With a period of 1000 and a band of 300, the bounds are 1000 + 2 x 300 = 1600 and 2 x
        // 300 - 1000 = -400. The level has to pass them: 1601 moves the ladder and 1600 does not.
        // At -401 the upgrade finds the ladder at its best rung already.
        ZelInt32 level;
        std::pair<ZelInt32, ZelInt32> rung;
    } cases[] = {{1600, {0, 0}}, {1601, {1, 0}}, {-400, {0, 0}}, {-401, {0, 0}}};
    for (const auto &c : cases) {
        gd_.mode[1] = 0;
        gd_.temporalLevel = 0;
        rc_[0].bufferLevel = c.level;
        // The frame is passed as skipped and the ladder still moves, so this rule also acts on
        // skipped frames. Its moves are not reported: the result stays NO_CHANGE even when the
        // rung changes.
        EXPECT_EQ(ZelGdCalculateNextLevel_(&gd_, true, 0, &rc_[0]), ZEL_GD_NO_CHANGE);
        EXPECT_EQ(Rung(), c.rung) << c.level;
    }
    // Below 2 x band - period: one upgrade move.
    gd_.mode[1] = 1;
    rc_[0].bufferLevel = -401;
    ZelGdCalculateNextLevel_(&gd_, false, 0, &rc_[0]);
    EXPECT_EQ(gd_.mode[1], 0);
    EXPECT_EQ(gd_.qpCounter, 3);
}

TEST_F(ZelGdTest, FrameDroppingIntervalsAndDivisor)
{
    // With T = 2 and P = 2, after an encoded frame two are dropped and the third encoded.
    gd_.temporalLevel = 2;
    gd_.previousTemporalLevel = 2;
    std::string pattern;
    for (int i = 0; i < 9; ++i) {
        const bool drop = ZelGdIsFrameDropped(&gd_);
        pattern += drop ? 'd' : 'E';
        // Every decision goes back into the history, because the next one depends on it; the
        // pattern only appears with this feedback.
        ZelGdRingPush(&gd_.ring, drop ? 0 : 1);
    }
    EXPECT_EQ(pattern, "ddEddEddE");

    // The larger of T and P governs: a frame is dropped as long as any of that many latest frames
    // was encoded. With T 2 and P 3, "001" still drops because r(2) was encoded, while with T 2
    // and P 0 only r(0) and r(1) count and the frame is kept.
    struct Case {
        ZelInt32 t, p;
        const char *recent;  // r(0), r(1), r(2)
        bool dropped;
    } cases[] = {
        {0, 0, "111", false}, {0, 1, "100", true},  {0, 1, "011", false}, {0, 2, "010", true},  {0, 2, "001", false},
        {1, 0, "100", true},  {1, 0, "011", false}, {1, 2, "010", true},  {2, 0, "010", true},  {2, 0, "001", false},
        {2, 3, "001", true},  {3, 0, "001", true},  {3, 0, "000", false},
    };
    for (const auto &c : cases) {
        gd_.temporalLevel = c.t;
        gd_.previousTemporalLevel = c.p;
        // Pushed from oldest to newest, so that recent[0] ends up as the latest frame.
        for (int k = 2; k >= 0; --k) ZelGdRingPush(&gd_.ring, ZelUint8(c.recent[k] - '0'));
        EXPECT_EQ(ZelGdIsFrameDropped(&gd_), c.dropped) << "T " << c.t << " P " << c.p << " " << c.recent;
    }

    const ZelInt64 interval = 33333333;
    // The interval grows by the factor T + 1, as T frames are left out for each one encoded.
    const ZelInt64 scaled[4] = {interval, 2 * interval, 3 * interval, 4 * interval};
    for (ZelInt32 t = 0; t < 4; ++t) {
        gd_.temporalLevel = t;
        EXPECT_EQ(ZelGdScaleFrameInterval(&gd_, interval), scaled[t]);
    }
    // The level is still 3 from the loop, so four times 0.3 s would be 1.2 s; the result is capped
    // at 1 s. At level 0 the cap does not apply, and the 3 s below pass through unchanged.
    EXPECT_EQ(ZelGdScaleFrameInterval(&gd_, 300000000), 1000000000);
    gd_.temporalLevel = 0;
    EXPECT_EQ(ZelGdScaleFrameInterval(&gd_, 3000000000LL), 3000000000LL);

    // The divisor is the smaller of T and P, plus one, so it changes only once both levels have
    // moved.
    const ZelInt32 divisors[4][4] = {{1, 1, 1, 1}, {1, 2, 2, 2}, {1, 2, 3, 3}, {1, 2, 3, 4}};
    for (ZelInt32 t = 0; t < 4; ++t)
        for (ZelInt32 p = 0; p < 4; ++p) {
            gd_.temporalLevel = t;
            gd_.previousTemporalLevel = p;
            EXPECT_EQ(ZelGdFrameRateDivisor(&gd_), divisors[t][p]) << t << "," << p;
        }
}

TEST_F(ZelGdTest, DrainingKeepsTheFloor)
{
    ZelRC *layers[2] = {&rc_[0], &rc_[1]};
    // The floor lies one percent beyond the negative band: -10000 - 100 = -10100.
    rc_[0].negativeBufferBand = -10000;  // floor -10100
    rc_[1].negativeBufferBand = -5000;   // floor -5050
    rc_[0].targetBits[1] = 9001;
    rc_[0].bufferLevel = 0;
    rc_[1].bufferLevel = -10000;
    ZelGdDrainTargetBits(&gd_, layers, 2, 0, 1);
    // Half of the 9001 target bits, rounded down, is drained from each layer: 0 - 4500 here, and
    // -10000 - 4500 = -14500 for layer 1, which is then raised to the floor.
    EXPECT_EQ(rc_[0].bufferLevel, -4500);
    EXPECT_EQ(rc_[1].bufferLevel, -10100);  // the row layer's floor for every layer
    // In this mode the call leaves the buffers as they are.
    rc_[0].lowFrameRateMode = true;
    ZelGdDrainTargetBits(&gd_, layers, 2, 0, 1);
    EXPECT_EQ(rc_[0].bufferLevel, -4500);

    // Dropped frames: rate table in kbit/s indexed by 2 x layerIndex + lastValue.
    const ZelUint32 rates[4] = {300, 600, 900, 1200};
    rc_[0].layerIndex = 0;
    rc_[0].lastValue = 1;  // 600 kbit/s over 100 ms: 60000 bits
    rc_[1].layerIndex = 1;
    rc_[1].lastValue = 0;  // 900 kbit/s: 90000 bits
    rc_[0].negativeBufferBand = -1000000;
    rc_[1].negativeBufferBand = -100000;  // floor -101000
    // A drain needs T above P and the frames r(1) to r(P) all dropped; r(0) plays no part. With T
    // 3 and P 2, "100" drains, whereas "110" and "101" each have an encoded frame in that span.
    struct Case {
        ZelInt32 t, p;
        const char *recent;  // r(0), r(1), r(2)
        bool drains;
    } cases[] = {
        {0, 0, "111", false}, {1, 0, "111", true},  {1, 1, "000", false}, {2, 0, "111", true}, {2, 1, "101", true},
        {2, 1, "111", false}, {3, 0, "111", true},  {3, 1, "000", true},  {3, 2, "100", true}, {3, 2, "110", false},
        {3, 2, "101", false}, {3, 3, "000", false},
    };
    for (const auto &c : cases) {
        gd_.temporalLevel = c.t;
        gd_.previousTemporalLevel = c.p;
        for (int k = 2; k >= 0; --k) ZelGdRingPush(&gd_.ring, ZelUint8(c.recent[k] - '0'));
        rc_[0].bufferLevel = 0;
        rc_[1].bufferLevel = 0;
        ZelGdDrainDroppedFrame(&gd_, layers, 2, rates, 100000000);
        EXPECT_EQ(rc_[0].bufferLevel, c.drains ? -60000 : 0) << c.t << c.p << c.recent;
        EXPECT_EQ(rc_[1].bufferLevel, c.drains ? -90000 : 0) << c.t << c.p << c.recent;
    }
    gd_.temporalLevel = 1;
    gd_.previousTemporalLevel = 0;
    // -50000 - 90000 = -140000 would pass layer 1's floor, so it stops at -101000. Here each layer
    // is held to its own floor, unlike in the target bit drain above.
    rc_[1].bufferLevel = -50000;
    ZelGdDrainDroppedFrame(&gd_, layers, 2, rates, 100000000);
    EXPECT_EQ(rc_[1].bufferLevel, -101000);
}

TEST_F(ZelGdTest, LongTermQpOverItsWindow)
{
    ZelRC *layers[2] = {&rc_[0], &rc_[1]};
    for (ZelRC &rc : rc_) {
        // The QP is normalised to 0 at qpLow and 100000 at qpHigh: (30 - 10) x 100000 / 40 =
        // 50000. The average moves by one part in n per frame, and the division rounds down.
        rc.qpLow = 10;
        rc.qpHigh = 50;
        rc.longTermQp = 50000;
    }
    rc_[0].frameQp = 50;  // x = 100000
    rc_[1].frameQp = 30;  // x = 50000
    // n = 163 at 30 fps: (100000 + 162 x 50000) / 163.
    ZelGdCalculateLongTermAvgQp_(&gd_, layers, 2, false, 33333333, false, false);
    EXPECT_EQ(rc_[0].longTermQp, 50306);
    EXPECT_EQ(rc_[1].longTermQp, 50000);
    EXPECT_EQ(gd_.longTermMax, 50306);
    // n = 82 at 15 fps.
    rc_[0].longTermQp = 50000;
    ZelGdCalculateLongTermAvgQp_(&gd_, layers, 2, false, 66666666, false, false);
    EXPECT_EQ(rc_[0].longTermQp, 50609);
    // Below the range the normalised QP is negative and pulls the average down.
    rc_[0].frameQp = 5;  // x = -12500
    rc_[0].longTermQp = 50000;
    ZelGdCalculateLongTermAvgQp_(&gd_, layers, 2, false, 33333333, false, false);
    EXPECT_EQ(rc_[0].longTermQp, (162 * 50000 - 12500) / 163);
    // Skipped, or an empty QP range: untouched.
    rc_[0].longTermQp = 1;
    ZelGdCalculateLongTermAvgQp_(&gd_, layers, 2, true, 33333333, false, false);
    EXPECT_EQ(rc_[0].longTermQp, 1);
    // Low and high are now equal, which would make the normalisation divide by zero; such a layer
    // keeps its average.
    rc_[0].qpHigh = 10;
    ZelGdCalculateLongTermAvgQp_(&gd_, layers, 1, false, 33333333, false, false);
    EXPECT_EQ(rc_[0].longTermQp, 1);
    // After a notice the averages restart at 50000; a layer with a value folds it in once.
    gd_.resolutionChanged = true;
    rc_[1].longTermQp = 99999;
    rc_[1].frameQp = 50;
    ZelGdCalculateLongTermAvgQp_(&gd_, layers, 2, false, 33333333, false, false);
    EXPECT_EQ(rc_[0].longTermQp, 50000);
    EXPECT_EQ(rc_[1].longTermQp, 50306);
    EXPECT_FALSE(gd_.resolutionChanged);
    // Assuming a high QP every layer counts as 100000.
    gd_.assumeHighQp = true;
    gd_.resolutionChanged = true;
    // The frame is passed as skipped and layer 0's range is empty, yet the assumed value is still
    // averaged in.
    ZelGdCalculateLongTermAvgQp_(&gd_, layers, 2, true, 33333333, false, false);
    EXPECT_EQ(rc_[0].longTermQp, (50000 * 163 + 50000) / 163);
    ZelGdCalculateLongTermAvgQp_(&gd_, layers, 2, true, 33333333, false, false);
    EXPECT_EQ(rc_[0].longTermQp, (100000 + 162 * 50306) / 163);
}

TEST_F(ZelGdTest, SpatialFilterLevelsFollowTheLongTermQp)
{
    ZelRC *layers[2] = {&rc_[0], &rc_[1]};
    struct Case {
        const char *name;
        ZelInt32 mode, level, longTermQp;
        ZelBool base;
        ZelInt32 topLevel, topQp, baseLevel;
        const char *line;
    } cases[] = {
        {"fixed 0", 0, 2, 70000, true, 0, 70000, 2, nullptr},
        {"fixed 2", 2, 0, 70000, false, 2, 70000, 0, nullptr},
        {"fixed 3", 7, 0, 70000, false, 3, 70000, 0, nullptr},
        {"adaptive up", 1, 3, 63636, false, 4, 50000, 0, "Long-term average QP = 62, increasing spatial filtering filtering level 4"},
        {"adaptive at its top", 1, 4, 90000, false, 4, 90000, 0, nullptr},
        {"adaptive down", 1, 1, 36363, false, 0, 50000, 0, "Long-term average QP = 35, decreasing spatial filtering filtering level 0"},
        {"adaptive neutral", 1, 1, 36364, false, 1, 36364, 0, nullptr},
        {"base layer too", 1, 2, 63636, true, 3, 50000, 3, "increasing spatial filtering filtering level 3 for BL"},
    };
    for (const auto &c : cases) {
        for (ZelRC &rc : rc_) {
            rc.spatialFilterMode = c.mode;
            rc.spatialFilterLevel = c.level;
            // An empty QP range keeps the averaging step from touching longTermQp, so the filter
            // rule sees exactly the value of the case. The bounds are sharp: 63636 raises the
            // level, 36363 lowers it, and 36364 does neither.
            rc.qpHigh = rc.qpLow;  // the averages stand still
            rc.longTermQp = c.longTermQp;
        }
        rc_[0].spatialFilterLevel = c.base ? 2 : 0;
        ZelLogCapture log("info@ZelVideoCodecCommon");
        ZelGdCalculateLongTermAvgQp_(&gd_, layers, 2, false, 33333333, true, c.base);
        EXPECT_EQ(rc_[1].spatialFilterLevel, c.topLevel) << c.name;
        // A step of the adaptive level restarts the average at 50000, so the next step needs new
        // evidence. At the top level nothing moves and the average is kept.
        EXPECT_EQ(rc_[1].longTermQp, c.topQp) << c.name;
        EXPECT_EQ(rc_[0].spatialFilterLevel, c.base && c.mode != 0 ? c.baseLevel : (c.base ? 2 : 0)) << c.name;
        if (c.line != nullptr) {
            EXPECT_EQ(log.Count(c.line), 1u) << c.name;
        } else {
            EXPECT_TRUE(log.records.empty()) << c.name;
        }
    }
    // The base layer rises only from level 2 or below.
    rc_[1].spatialFilterMode = 1;
    rc_[0].spatialFilterLevel = 3;
    rc_[0].longTermQp = 90000;
    ZelGdCalculateLongTermAvgQp_(&gd_, layers, 2, false, 33333333, false, true);
    EXPECT_EQ(rc_[0].spatialFilterLevel, 3);
}

TEST_F(ZelGdTest, ResolutionNoticesAtTheirThresholds)
{
    std::vector<ZelGdResolutionNotice> got;
    // The notice is copied because the ladder clears its own after the call. The lambda captures
    // nothing, so that it can serve as a plain function pointer; the vector comes in through the
    // data pointer.
    auto callback = [](const ZelGdResolutionNotice *n, void *data) {
        static_cast<std::vector<ZelGdResolutionNotice> *>(data)->push_back(*n);
    };
    // Without a callback nothing is sent and the maintain notice stays pending.
    gd_.longTermMax = 50000;
    ZelGdResolutionChangeUpdate_(&gd_, 640, 480);
    EXPECT_TRUE(gd_.maintainPending);
    ZelGdSetResolutionCallback(&gd_, callback, &got);
    // The order matters, because the ladder keeps its state between cases: the first one uses up
    // the pending maintain notice, so 50000 afterwards sends nothing. Downsampling starts at 77273
    // and upsampling at 22726.
    struct Case {
        ZelInt32 longTermMax;
        int direction;  // -1: nothing sent
        const char *line;
    } cases[] = {
        {77272, 0, "GD - Signalling for maintaining of the current input image size"},
        {50000, -1, nullptr},  // maintain only once
        {77273, 1, "GD - Signalling for downsample of the input image"},
        {22727, -1, nullptr},
        {22726, 2, "GD - Signalling for upsample of the input image"},
    };
    for (const auto &c : cases) {
        got.clear();
        gd_.longTermMax = c.longTermMax;
        gd_.resolutionChanged = false;
        ZelLogCapture log("debug@ZelVideoCodecCommon");
        ZelGdResolutionChangeUpdate_(&gd_, 1280, 720);
        // Stops the test on a wrong count, since got[0] is read below.
        ASSERT_EQ(got.size(), c.direction < 0 ? 0u : 1u) << c.longTermMax;
        if (c.direction < 0) continue;
        EXPECT_EQ(got[0].direction, c.direction);
        EXPECT_EQ(got[0].width, 1280);
        EXPECT_EQ(got[0].height, 720);
        EXPECT_EQ(log.Count(c.line), 1u);
        const bool change = c.direction != 0;
        EXPECT_EQ(gd_.resolutionChanged, change);
        // A change of size restarts the maximum at 50000; a maintain notice leaves it as it was.
        EXPECT_EQ(gd_.longTermMax, change ? 50000 : c.longTermMax);
        EXPECT_EQ(gd_.notice.direction, 0);
    }
    EXPECT_FALSE(gd_.maintainPending);
    // TearDown destroys the same object again, so the destructor function has to accept a second
    // call.
    ZelGdDestruct(&gd_);
    EXPECT_EQ(gd_.callback, nullptr);
    EXPECT_EQ(gd_.callbackData, nullptr);
}

} // namespace gd_test
