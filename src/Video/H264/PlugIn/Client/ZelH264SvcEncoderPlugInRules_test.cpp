/*
 * Checks each rule against a table of inputs and results, chosen mostly at the points where the
 * answer changes. The pure rules are called directly with no set-up. The two tests that read log
 * messages first initialise the plug-in module, which registers the log category, then capture
 * messages in an inner block that ends before the module is shut down.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common/ZelLogCapture.h"
#include "Video/H264/PlugIn/Client/ZelH264SvcEncoderPlugInRules.h"

namespace {

TEST(H264SvcEncoderPlugInRules, OnlyTheNameH264InAnyCaseGivesAvc)
{
    struct NameCase {
        const char *name;
        bool avc;
    };
    // "H26" and "H2640" are one character short and one too long, which tests both ends of the
    // comparison; the null name must be turned down without being read.
    const NameCase cases[] = {
        {"H264", true}, {"h264", true}, {"H264-SVC", false}, {"h264-svc", false}, {"H26", false},
        {"H2640", false}, {"", false}, {nullptr, false}, {"VP9", false},
    };
    for (const NameCase &c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        EXPECT_EQ(bool(ZelH264SvcEncoderPlugInIsAvcName(c.name)), c.avc);
    }
}

TEST(H264SvcEncoderPlugInRules, RtpIncrementFollowsTheSampleTimes)
{
    struct IncrementCase {
        const char *name;
        ZelInt64 previous, elapsed;
        ZelUint32 clockRate, increment;
        bool outOfOrder;
    };
    // Integer division gives 33333333 ns, slightly less than a thirtieth of a second, so the
    // expected 3000 ticks depend on rounding.
    const ZelInt64 thirtieth = 1000000000 / 30;
    // The rounding rows lie on both sides of a half: 16667 ns is just over 1.5 ticks and gives 2,
    // while 16666 ns is just under and gives 1. The last row spans nearly the whole 64-bit range,
    // which a signed subtraction could not hold, and its tick count is far beyond 32 bits.
    const IncrementCase cases[] = {
        {"FirstFrame", ZEL_H264SVC_NO_PREVIOUS_SAMPLE, 5000000000, 90000, 1, false},
        {"ThirtiethOfASecond", 1000000000, 1000000000 + thirtieth, 90000, 3000, false},
        {"RoundsToNearest", 0, 16667, 90000, 2, false},   // 1.5 ticks
        {"RoundsDown", 0, 16666, 90000, 1, false},        // 1.49994 ticks
        {"NeverZero", 0, 1, 90000, 1, false},
        {"SameTimeWarns", 7000, 7000, 90000, 1, true},
        {"EarlierTimeWarns", 7000, 6000, 90000, 1, true},
        {"NegativeTimes", -2000000000, -1000000000, 90000, 90000, false},
        {"ClampedToThirtyTwoBits", INT64_MIN + 1, INT64_MAX - 1, 90000, 0xffffffffu, false},
    };
    for (const IncrementCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as the opposite of the expected value, so the test fails if the function leaves
        // the flag untouched in either case.
        ZelBool outOfOrder = !c.outOfOrder;
        EXPECT_EQ(ZelH264SvcEncoderPlugInRtpIncrement_(c.previous, c.elapsed, c.clockRate, &outOfOrder), c.increment);
        EXPECT_EQ(bool(outOfOrder), c.outOfOrder);
    }
}

TEST(H264SvcEncoderPlugInRules, PacketizationModeOfAFrame)
{
    struct ModeCase {
        ZelInt32 setting;
        bool avc;
        ZelInt32 mode;
    };
    // Pairs each of the settings -1, 0 and 1 with both kinds of stream. The only refusal is mode 0
    // for a scalable stream.
    const ModeCase cases[] = {{-1, true, 0}, {-1, false, 1}, {0, true, 0}, {0, false, -1}, {1, true, 1}, {1, false, 1}};
    for (const ModeCase &c : cases) {
        SCOPED_TRACE(std::to_string(c.setting) + (c.avc ? " avc" : " svc"));
        EXPECT_EQ(ZelH264SvcEncoderPlugInPacketizationMode_(c.setting, c.avc), c.mode);
    }
}

TEST(H264SvcEncoderPlugInRules, QualityLevelOfAQuantiser)
{
    // Takes the values on both sides of every bound, plus 0 and 51, the ends of the H.264
    // quantiser range for 8-bit video.
    const ZelUint32 qps[] = {0, 17, 18, 22, 23, 32, 33, 51};
    const ZelUint32 levels[] = {4, 4, 3, 3, 2, 2, 1, 1};
    for (std::size_t i = 0; i < sizeof qps / sizeof qps[0]; ++i) {
        SCOPED_TRACE(qps[i]);
        EXPECT_EQ(ZelH264SvcEncoderPlugInQualityOfQp_(qps[i]), levels[i]);
    }
}

TEST(H264SvcEncoderPlugInRules, SampleTimesAddUpToThePendingIncrementAndAStepBackWarns)
{
    ASSERT_TRUE(ZelH264SvcPlugInInitialize());
    {
        // The filter starts at warning level, so the debug message written for every frame does
        // not add to the records counted below.
        ZelLogCapture log("warning@ZelH264SvcEncoderPlugIn");
        ZelInt64 previous = ZEL_H264SVC_NO_PREVIOUS_SAMPLE;
        ZelUint32 pending = 0;
        struct Step {
            ZelInt64 elapsed;
            ZelUint32 increment, pending;
        };
        // The total grows by 1, 3000, 1, 1 and 9000. The last step shows that a step back becomes
        // the new reference: from 1.5 to 1.6 seconds is 0.1 s, or 9000 ticks at 90000, whereas
        // measured from 2.033333333 it would be another step back worth 1.
        const Step steps[] = {
            {2000000000, 1, 1},           // the first frame
            {2000000000 + 1000000000 / 30, 3000, 3001},
            {2000000000 + 1000000000 / 30, 1, 3002}, // the same time again: warned
            {1500000000, 1, 3003},        // a step back: warned
            {1600000000, 9000, 12003},
        };
        for (const Step &s : steps) {
            SCOPED_TRACE(s.elapsed);
            EXPECT_EQ(ZelH264SvcEncoderPlugInAdvanceSampleTime_(&previous, s.elapsed, 90000, &pending), s.increment);
            EXPECT_EQ(pending, s.pending);
            EXPECT_EQ(previous, s.elapsed);
        }
        // Of the five steps only the repeated time and the step back warn. The first frame does
        // not, although its stored previous time is the largest possible value.
        ASSERT_EQ(log.records.size(), 2u);
        EXPECT_EQ(log.records[0].message, "Current sample time 2.033333333 sec relative <= previous sample time "
                                          "2.033333333 sec relative");
        EXPECT_EQ(log.records[1].message, "Current sample time 1.500000000 sec relative <= previous sample time "
                                          "2.033333333 sec relative");
        EXPECT_EQ(log.records[1].level, ZelUint(ZEL_LOGLEVEL_WARNING));
    }
    ZelH264SvcPlugInUninitialize();
}

TEST(H264SvcEncoderPlugInRules, QualityReportLogsTheBaseLayerQuantiser)
{
    ASSERT_TRUE(ZelH264SvcPlugInInitialize());
    {
        ZelLogCapture log("info@ZelH264SvcEncoderPlugIn");
        // The result is the level while the message carries the quantiser itself, so 22 returns 3
        // but is logged as 22.
        EXPECT_EQ(ZelH264SvcEncoderPlugInReportQuality_(22), 3u);
        EXPECT_EQ(ZelH264SvcEncoderPlugInReportQuality_(33), 1u);
        ASSERT_EQ(log.records.size(), 2u);
        EXPECT_EQ(log.records[0].message, "EncodeQP: 22");
        EXPECT_EQ(log.records[1].message, "EncodeQP: 33");
    }
    // Runs after the capture has gone out of scope and balances the initialisation at the top of
    // the test.
    ZelH264SvcPlugInUninitialize();
}

} // namespace
