// The audio building blocks: segments out of blocks, windows, pre-emphasis, sliding statistics,
// levels and scaling, the time stamp and the spin lock.
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <numeric>
#include <string>
#include <vector>

#include "Audio/Common/ZelAudio.h"
#include "Audio/Common/ZelAudioUtils.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"

namespace {

// Each test runs with the audio module initialized. If that fails, the ASSERT in SetUp keeps the
// test body from running.
class ZelAudioUtilsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZelAudioInitialize()); }
    void TearDown() override { ZelAudioUninitialize(); }
};

// Feeds the values 1, 2, 3 ... in blocks and collects every segment.
std::vector<std::vector<float>> Divide(ZelAudioSignalDivider *d, std::vector<ZelUint32> blocks)
{
    std::vector<std::vector<float>> segments;
    // The count runs on across blocks, so a value is its own place in the stream and a lost or
    // repeated sample shows in the segments.
    float next = 1.0f;
    for (ZelUint32 size : blocks) {
        std::vector<float> block(size);
        for (float &v : block) v = next++;
        // Keeps passing the same block until NULL, as the divider requires. The segment is copied
        // because the pointer leads to the divider's own buffer, which the next call changes.
        while (const ZelFloat32 *s = ZelAudioSignalDividerGetNextSegment(d, block.data(), size))
            segments.emplace_back(s, s + d->length);
    }
    return segments;
}

// Gives n rising values from first, after a run of zeros: Range(1, 128, 128) is 128 zeros and then
// 1 to 128, the first segment of an overlapping divider.
std::vector<float> Range(float first, std::size_t n, float zerosBefore = 0)
{
    std::vector<float> v(static_cast<std::size_t>(zerosBefore), 0.0f);
    for (std::size_t i = 0; i < n; ++i) v.push_back(first + static_cast<float>(i));
    return v;
}

TEST_F(ZelAudioUtilsTest, DividerOverlapsAdjoinsOrSkipsAcrossBlocks)
{
    ZelLedgerAllocator ledger;
    struct Case {
        const char *name;
        ZelUint32 length, hop;
        std::vector<ZelUint32> blocks;
        std::vector<std::vector<float>> segments;
    };
    // With 256 and 128, the 480 values complete segments after 128, 256 and 384 values, and the
    // last 96 stay in the buffer. With 128 and 160, values 129 to 160 are dropped across a block
    // border. With 2 and 5 the gap of three spans three blocks of one value, so the rest of the
    // skip must survive several calls.
    const Case cases[] = {
        {"overlap 128 of 256 in blocks of 160", 256, 128, {160, 160, 160},
         {Range(1, 128, 128), Range(1, 256), Range(129, 256)}},
        {"adjacent", 4, 4, {3, 3, 3}, {Range(1, 4), Range(5, 4)}},
        {"32 dropped between segments, straddling blocks", 128, 160, {100, 100, 100, 100},
         {Range(1, 128), Range(161, 128)}},
        {"small blocks with a gap", 2, 5, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {Range(1, 2), Range(6, 2), Range(11, 2)}},
    };
    for (const Case &c : cases) {
        ZelAudioSignalDivider d;
        ASSERT_NE(ZelAudioSignalDividerConstruct(&d, c.length, c.hop, ledger), nullptr);
        EXPECT_EQ(Divide(&d, c.blocks), c.segments) << c.name;
        // Some runs end with a partly filled buffer. The same segments must come out again, so the
        // reset has to discard that remainder and restore the starting zeros.
        ZelAudioSignalDividerReset(&d);
        EXPECT_EQ(Divide(&d, c.blocks), c.segments) << c.name << " after reset";
        ZelAudioSignalDividerDestruct(&d);
    }
    ZelLogCapture log("error@ZelAudioUtils");
    ledger.refuseAll();
    ZelAudioSignalDivider d;
    EXPECT_EQ(ZelAudioSignalDividerConstruct(&d, 256, 128, ledger), nullptr);
    EXPECT_EQ(log.Count("can't allocate memory inside signal divider.\n"), 1u);
    // Covers the cases above as well: their buffers must have been returned, and the refused
    // construction must hold nothing.
    EXPECT_EQ(ledger.outstanding(), 0u);
}

TEST_F(ZelAudioUtilsTest, WindowsHaveTheirShapesAndRefuseOtherLengths)
{
    ZelLedgerAllocator ledger;
    struct Case {
        int type;
        ZelUint32 length;
        std::vector<float> coefficients;
    };
    // Hamming reaches 0.08 at both ends, while sine starts at 0 and has no closing zero. Length 1
    // is the special case that passes the sample unchanged.
    const Case cases[] = {
        {ZEL_AUDIOPROCESSINGWINDOW_TYPE_Hamming, 5, {0.08f, 0.54f, 1.0f, 0.54f, 0.08f}},
        {ZEL_AUDIOPROCESSINGWINDOW_TYPE_Sine, 4, {0.0f, 0.70710677f, 1.0f, 0.70710677f}},
        {ZEL_AUDIOPROCESSINGWINDOW_TYPE_Hamming, 1, {1.0f}},
    };
    for (const Case &c : cases) {
        ZelAudioProcessingWindow w;
        ASSERT_NE(ZelAudioProcessingWindowConstruct(&w, c.type, c.length, ledger), nullptr);
        // Applying the window to ones makes the coefficients themselves visible.
        std::vector<float> ones(c.length, 1.0f);
        ASSERT_TRUE(ZelAudioProcessingWindowApplyWindowInPlace(&w, ones.data(), c.length));
        for (ZelUint32 i = 0; i < c.length; ++i) EXPECT_NEAR(ones[i], c.coefficients[i], 1e-6) << c.type << "/" << i;
        ZelAudioProcessingWindowDestruct(&w);
    }
    ZelLogCapture log("error@ZelAudioUtils");
    ZelAudioProcessingWindow w;
    // Only one argument is wrong in each of these calls, type 3 and then length 0, so each reaches
    // its own check and the messages can be compared in order.
    EXPECT_EQ(ZelAudioProcessingWindowConstruct(&w, 3, 8, ledger), nullptr);
    EXPECT_EQ(ZelAudioProcessingWindowConstruct(&w, 1, 0, ledger), nullptr);
    ASSERT_NE(ZelAudioProcessingWindowConstruct(&w, 2, 8, ledger), nullptr);
    float samples[7] = {};
    EXPECT_FALSE(ZelAudioProcessingWindowApplyWindowInPlace(&w, samples, 7));
    ZelAudioProcessingWindowDestruct(&w);
    // The window built for the length check is released before this. The last construction has
    // valid arguments and can fail only for lack of memory.
    ledger.refuseAll();
    EXPECT_EQ(ZelAudioProcessingWindowConstruct(&w, 2, 8, ledger), nullptr);
    std::vector<std::string> messages;
    for (const auto &r : log.records) messages.push_back(r.message);
    EXPECT_EQ(messages, (std::vector<std::string>{"invalid window type.", "window length can't be zero.", "Invalid length",
                                                  "Can't allocate window."}));
}

TEST_F(ZelAudioUtilsTest, PreEmphasisAndSlidingStatistics)
{
    ZelAudioPreEmphasisFilter f;
    ZelAudioPreEmphasisFilterConstruct(&f, 0.5f);
    // With a coefficient of 0.5, constant input gives 1 and then 1 - 0.5 = 0.5. The third sample
    // goes through a separate call.
    float x[3] = {1, 1, 1};
    ZelAudioPreEmphasisFilterProcessInPlace(&f, x, 2);
    ZelAudioPreEmphasisFilterProcessInPlace(&f, x + 2, 1); // the state carries across calls
    EXPECT_EQ(std::vector<float>(x, x + 3), (std::vector<float>{1.0f, 0.5f, 0.5f}));

    ZelLedgerAllocator ledger;
    ZelAudioSlidingStatistics s;
    ASSERT_NE(ZelAudioSlidingStatisticsConstruct(&s, 3, ledger), nullptr);
    // Sets the extremes so that the first insert decides both, and leaves the window empty, for
    // which the mean is 0.
    ZelAudioSlidingStatisticsReset(&s);
    EXPECT_EQ(ZelAudioSlidingStatisticsGetMean(&s), 0.0f);
    float displaced = -1;
    // The three inserts fill the window, and the third still reports that nothing was displaced.
    for (float v : {5.0f, 1.0f, 2.0f}) EXPECT_FALSE(ZelAudioSlidingStatisticsInsert(&s, v, &displaced));
    EXPECT_EQ(ZelAudioSlidingStatisticsGetMax(&s), 5.0f);
    // 0 replaces 5, leaving 0, 1, 2. The maximum left the window, so it is searched again and
    // found to be 2, while 0 becomes the minimum directly.
    EXPECT_TRUE(ZelAudioSlidingStatisticsInsert(&s, 0.0f, &displaced));
    EXPECT_EQ(displaced, 5.0f);
    EXPECT_EQ(ZelAudioSlidingStatisticsGetSum(&s), 3.0f);
    EXPECT_EQ(ZelAudioSlidingStatisticsGetMax(&s), 2.0f);
    EXPECT_EQ(ZelAudioSlidingStatisticsGetMin(&s), 0.0f);
    EXPECT_EQ(ZelAudioSlidingStatisticsGetMean(&s), 1.0f);
    // 4 replaces 1, leaving 0, 4, 2. The value that leaves is not the minimum, so 0 remains. The
    // next insert replaces 2 with 3 in the same way.
    EXPECT_TRUE(ZelAudioSlidingStatisticsInsert(&s, 4.0f, &displaced));
    EXPECT_EQ(displaced, 1.0f);
    EXPECT_EQ(ZelAudioSlidingStatisticsGetMin(&s), 0.0f);
    EXPECT_TRUE(ZelAudioSlidingStatisticsInsert(&s, 3.0f, &displaced));
    EXPECT_EQ(ZelAudioSlidingStatisticsGetMin(&s), 0.0f);
    EXPECT_TRUE(ZelAudioSlidingStatisticsInsert(&s, 6.0f, &displaced)); // 0 leaves: 6, 4, 3
    EXPECT_EQ(ZelAudioSlidingStatisticsGetMin(&s), 3.0f) << "recomputed when the minimum leaves";
    EXPECT_EQ(ZelAudioSlidingStatisticsGetMax(&s), 6.0f);
    ZelAudioSlidingStatisticsDestruct(&s);
    ledger.refuseAll();
    EXPECT_EQ(ZelAudioSlidingStatisticsConstruct(&s, 3, ledger), nullptr);
}

// The sign alternates from sample to sample, so the mean square is exactly the amplitude squared
// for any n above 0.
std::vector<float> FloatSquare(std::size_t n, float amplitude)
{
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = i % 2 ? -amplitude : amplitude;
    return v;
}

TEST_F(ZelAudioUtilsTest, LevelsOfFloatAndIntegerSamples)
{
    const std::vector<float> silence(480, 0.0f), square = FloatSquare(480, 1.0f), half = FloatSquare(480, 0.5f);
    std::vector<float> loudRight(480, 0.0f);
    // Interleaved stereo with only the odd samples, the second channel, at 0.1. Its mean square of
    // 0.01 is -20 dB; averaging over both channels would give about -23.
    for (std::size_t i = 1; i < 480; i += 2) loudRight[i] = 0.1f;
    struct FloatCase {
        const char *name;
        const std::vector<float> *samples;
        ZelUint32 count, channels;
        bool inDb;
        ZelInt32 level;
    };
    // Half scale has a mean square of 0.25: about -6 dB, or 0.25 x 2^31 = 2^29 without dB. Full
    // scale would be 2^31, one more than the result can hold.
    const FloatCase floats[] = {
        {"silence in dB", &silence, 480, 1, true, -127},
        {"full-scale square in dB", &square, 480, 1, true, 0},
        {"half scale in dB", &half, 480, 1, true, -6},
        {"the louder channel counts", &loudRight, 480, 2, true, -20},
        {"full scale saturates instead of overflowing", &square, 480, 1, false, INT32_MAX},
        {"quarter power", &half, 480, 1, false, 1 << 29},
        {"no channel", &square, 480, 0, true, -127},
    };
    for (const FloatCase &c : floats)
        EXPECT_EQ(ZelAudioVolumeGetVolumeFloat(c.samples->data(), c.count, c.channels, c.inDb), c.level) << c.name;

    std::vector<ZelInt16> ones(160, 1), zeros(160, 0), fullSquare(160), fullSine(160);
    for (std::size_t i = 0; i < 160; ++i) {
        // Both ends of the 16-bit range are used. The mean square is about 1.0737e9, between T[90]
        // = 1e9 and T[91], so the level is 90 - 96 = -6.
        fullSquare[i] = i % 2 ? -32768 : 32767;
        // Sixteen samples per period make ten whole periods in 160 samples. The mean square is
        // about half that of the square wave, 5.37e8, which falls at T[87] and gives -9.
        fullSine[i] = static_cast<ZelInt16>(std::lround(32767 * std::sin(2 * M_PI * static_cast<double>(i) / 16)));
    }
    struct IntCase {
        const char *name;
        const std::vector<ZelInt16> *samples;
        ZelUint32 count, channels;
        bool inDb;
        ZelInt32 level;
    };
    // All ones give -95 and not -96, because the first two table entries are both 1 and the search
    // takes the higher one. One sample for two channels leaves no whole frame and reads as
    // silence.
    const IntCase ints[] = {
        {"all ones", &ones, 160, 1, true, -95},
        {"all zeros", &zeros, 160, 1, true, -127},
        {"full-scale square", &fullSquare, 160, 1, true, -6},
        {"full-scale sine", &fullSine, 160, 1, true, -9},
        {"mean square", &ones, 160, 2, false, 1},
        {"fewer samples than channels", &ones, 1, 2, true, -127},
    };
    for (const IntCase &c : ints)
        EXPECT_EQ(ZelAudioVolumeGetVolumeInt16(c.samples->data(), c.count, c.channels, c.inDb), c.level) << c.name;

    ZelInt16 scaled[] = {20000, -20000, 1, -1, -32768};
    // The pointer offsets give the elements their own percentages. 40000 is cut to 32767 and
    // -65536 to -32768, while 1 and -1 at 150 percent come to 1.5 and -1.5 and are truncated
    // toward zero.
    ZelAudioVolumeScaleInt16(scaled, 200, 1);
    ZelAudioVolumeScaleInt16(scaled + 1, 50, 1);
    ZelAudioVolumeScaleInt16(scaled + 2, 150, 2);
    ZelAudioVolumeScaleInt16(scaled + 4, 200, 1);
    EXPECT_EQ(std::vector<ZelInt16>(scaled, scaled + 5), (std::vector<ZelInt16>{32767, -10000, 1, -1, -32768}));
    float f[2] = {0.5f, -0.25f};
    EXPECT_TRUE(ZelAudioVolumeScaleFloat(f, 2.0f, 2));
    EXPECT_EQ(f[1], -0.5f);
}

TEST_F(ZelAudioUtilsTest, TimeStampIsTheLocalDateAndTimeInTwoDigitFields)
{
    ZelLedgerAllocator ledger;
    ZelAudioTimeStamp stamp;
    ASSERT_NE(ZelAudioTimeStampConstruct(&stamp, ledger), nullptr);
    std::tm t{};
    t.tm_year = 126;
    t.tm_mon = 11;
    t.tm_mday = 15;
    t.tm_hour = 17;
    t.tm_min = 15;
    t.tm_sec = 0;
    // -1 lets mktime work out daylight saving time. It reads the fields as local time, just as the
    // formatter writes them, so the expected text does not depend on the machine's time zone.
    t.tm_isdst = -1;
    const ZelInt64 when = static_cast<ZelInt64>(std::mktime(&t)) * 1000000000;
    EXPECT_STREQ(ZelAudioTimeStampFormat(&stamp, when), "261215_171500");
    // Single-digit fields check the leading zeros, and year 109, which is 2009, must print as 09.
    t.tm_year = 109, t.tm_mon = 0, t.tm_mday = 2, t.tm_hour = 3, t.tm_min = 4, t.tm_sec = 5;
    EXPECT_STREQ(ZelAudioTimeStampFormat(&stamp, static_cast<ZelInt64>(std::mktime(&t)) * 1000000000), "090102_030405");
    // The current time cannot be predicted, so only the length is checked: six digits, an
    // underscore and six digits.
    EXPECT_EQ(std::string(ZelAudioTimeStampGetTimeStamp(&stamp)).size(), 13u);
    ZelAudioTimeStampDestruct(&stamp);

    ZelLogCapture log("error@ZelAudioUtils");
    ZelForEachRefusal([&](ZelLedgerAllocator &l) {
        ZelAudioTimeStamp s;
        if (ZelAudioTimeStampConstruct(&s, l) == nullptr) return;
        // Copied before the stamp is destructed, because the returned pointer leads into its
        // string. Under a refusal the text may be empty or complete but never a part.
        const std::string text = ZelAudioTimeStampFormat(&s, when);
        EXPECT_TRUE(text.empty() || text == "261215_171500") << text;
        ZelAudioTimeStampDestruct(&s);
    });
    // At least one run must get past construction and fail while appending, otherwise the clearing
    // of the text would go untested.
    EXPECT_GE(log.Count("string append error while creating time stamp."), 1u);
}

TEST_F(ZelAudioUtilsTest, SpinLockTakesOnceAndReleasesOnce)
{
    ZelAudioSpinLock lock;
    EXPECT_EQ(ZelAudioSpinLockConstruct(&lock, 0), nullptr);
    // One million nanoseconds is a pause of 1 ms between attempts. The calls below never wait for
    // it, as Lock is called only while the lock is free.
    ASSERT_NE(ZelAudioSpinLockConstruct(&lock, 1000000), nullptr);
    EXPECT_FALSE(ZelAudioSpinLockUnlock(&lock)) << "not taken";
    EXPECT_TRUE(ZelAudioSpinLockTryLock(&lock));
    // The failed attempt must also leave the lock taken, which the successful unlock after it
    // confirms.
    EXPECT_FALSE(ZelAudioSpinLockTryLock(&lock));
    EXPECT_TRUE(ZelAudioSpinLockUnlock(&lock));
    ZelAudioSpinLockLock(&lock);
    // Shows that Lock really took the lock, as it returns nothing itself.
    EXPECT_FALSE(ZelAudioSpinLockTryLock(&lock));
    EXPECT_TRUE(ZelAudioSpinLockUnlock(&lock));
    ZelAudioSpinLockDestruct(&lock);
}

} // namespace
