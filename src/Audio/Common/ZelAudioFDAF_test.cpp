// The frequency-domain adaptive filter on hand-made spectra: the echo path settling at 3 for an
// echo equal to its playback, bins under their noise left alone, silent playback changing
// nothing, playback without power never making a NaN, and the length refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Audio/Common/ZelAudio.h"
#include "Audio/Common/ZelAudioFDAF.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"

namespace {

constexpr ZelUint32 kFdafFft = 256;
constexpr ZelUint32 kFdafBins = kFdafFft / 2 + 1;

// A segment whose packed spectrum, power and noise power the test writes directly.
class FdafSegment {
public:
    FdafSegment(ZelAllocator *allocator, ZelUint32 fft = kFdafFft)
    {
        built_ = ZelAudioSegmentConstruct(&s_, 128, fft, 0, 0, false, allocator) != nullptr;
        EXPECT_TRUE(built_);
    }
    ~FdafSegment()
    {
        if (built_) ZelAudioSegmentDestruct(&s_);
    }
    // Every bin k: X[k] = re + j im (DC and Nyquist real), power |X|^2, noise power noise.
    FdafSegment &Fill(ZelFloat32 re, ZelFloat32 im, ZelFloat32 noise)
    {
        const ZelUint32 K = s_.bins;
        s_.spectrum[0] = re;
        s_.spectrum[s_.fftLength - 1] = re;
        for (ZelUint32 k = 1; k + 1 < K; ++k) {
            s_.spectrum[2 * k - 1] = re;
            s_.spectrum[2 * k] = im;
        }
        for (ZelUint32 k = 0; k < K; ++k) {
            const bool real = k == 0 || k == K - 1;
            s_.power[k] = re * re + (real ? 0.0f : im * im);
            s_.noisePower[k] = noise;
        }
        s_.silent = false;
        return *this;
    }
    ZelAudioSegment *operator&() { return &s_; }
    ZelAudioSegment s_{};

private:
    bool built_ = false;
};

class ZelAudioFDAFTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZelAudioInitialize()); }
    void TearDown() override { ZelAudioUninitialize(); }
    ZelLedgerAllocator ledger_;
};

TEST_F(ZelAudioFDAFTest, EchoEqualToItsPlaybackIsRemovedWhereCaptureIsAboveNoise)
{
    ZelAudioFDAF f;
    ASSERT_NE(ZelAudioFDAFAllocateMemory(&f, kFdafFft, 250.0f, 1.0f, ledger_), nullptr);
    EXPECT_FLOAT_EQ(f.step, 0.004f);
    for (ZelUint32 k = 0; k < kFdafBins; ++k) ASSERT_EQ(ZelAudioFDAFGetGains(&f)[k], 1.0f) << k;

    struct Case {
        const char *what;
        ZelFloat32 noise;     // capture noise power
        ZelFloat32 expectGain;
        ZelFloat32 expectPath;
    };
    // Capture power |3+4j|^2 = 25 in the complex bins and 9 in DC and Nyquist.
    const Case cases[] = {
        {"above noise", 1.0f, 0.0f, 3.0f},
        {"at half the power", 12.5f, 1.0f, 3.0f}, // complex bins: 25 is not above 2 x 12.5
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ZelAudioFDAFReset(&f);
        FdafSegment capture(ledger_), playback(ledger_);
        capture.Fill(3.0f, 4.0f, c.noise);
        playback.Fill(3.0f, 4.0f, 0.0f);
        for (int i = 0; i < 50; ++i) ASSERT_TRUE(ZelAudioFDAFInsertSegment(&f, &capture, &playback, kFdafFft));
        for (ZelUint32 k = 1; k + 1 < kFdafBins; ++k) {
            ASSERT_NEAR(f.echoPath[k], c.expectPath, 1e-4f) << k;
            ASSERT_EQ(ZelAudioFDAFGetGains(&f)[k], c.expectGain) << k;
        }
    }
    ZelAudioFDAFDestruct(&f);
}

TEST_F(ZelAudioFDAFTest, SilentAndPowerlessPlayback)
{
    ZelAudioFDAF f;
    ASSERT_NE(ZelAudioFDAFAllocateMemory(&f, kFdafFft, 250.0f, 1.0f, ledger_), nullptr);
    FdafSegment capture(ledger_), playback(ledger_);
    capture.Fill(1.0f, 1.0f, 0.01f);
    playback.Fill(0.5f, 0.5f, 0.0f);
    ASSERT_TRUE(ZelAudioFDAFInsertSegment(&f, &capture, &playback, kFdafFft));
    const std::vector<ZelFloat32> gains(f.gains, f.gains + kFdafBins), path(f.echoPath, f.echoPath + kFdafBins),
        cross(f.crossAverage, f.crossAverage + kFdafBins);

    // A silent playback segment leaves everything as it was, and is no failure.
    FdafSegment loud(ledger_);
    loud.Fill(100.0f, 0.0f, 0.0f);
    loud.s_.silent = true;
    ASSERT_TRUE(ZelAudioFDAFInsertSegment(&f, &capture, &loud, kFdafFft));
    EXPECT_EQ(std::vector<ZelFloat32>(f.gains, f.gains + kFdafBins), gains);
    EXPECT_EQ(std::vector<ZelFloat32>(f.echoPath, f.echoPath + kFdafBins), path);
    EXPECT_EQ(std::vector<ZelFloat32>(f.crossAverage, f.crossAverage + kFdafBins), cross);

    // A playback segment that is not silent but has no power in any bin: the echo path is 0 and
    // the gains stay finite (the capture passes).
    ZelAudioFDAFReset(&f);
    FdafSegment zero(ledger_);
    zero.Fill(0.0f, 0.0f, 0.0f);
    ASSERT_TRUE(ZelAudioFDAFInsertSegment(&f, &capture, &zero, kFdafFft));
    for (ZelUint32 k = 0; k < kFdafBins; ++k) {
        ASSERT_EQ(f.echoPath[k], 0.0f) << k;
        ASSERT_EQ(ZelAudioFDAFGetGains(&f)[k], 1.0f) << k;
    }
    // The reset keeps the gains.
    ZelAudioFDAFReset(&f);
    EXPECT_EQ(f.echoPath[5], 1.0f);
    EXPECT_EQ(ZelAudioFDAFGetGains(&f)[5], 1.0f);
    ZelAudioFDAFDestruct(&f);
}

TEST_F(ZelAudioFDAFTest, RefusesSegmentsOfAnotherLength)
{
    ZelLogCapture log("all");
    ZelAudioFDAF f;
    ASSERT_NE(ZelAudioFDAFAllocateMemory(&f, kFdafFft, 250.0f, 1.0f, ledger_), nullptr);
    FdafSegment capture(ledger_), playback(ledger_), shortCapture(ledger_, 128), shortPlayback(ledger_, 128);
    capture.Fill(1, 0, 0);
    playback.Fill(1, 0, 0);
    shortCapture.Fill(1, 0, 0);
    shortPlayback.Fill(1, 0, 0);
    struct Case {
        ZelAudioSegment *capture, *playback;
        ZelUint32 length;
        const char *error;
    };
    const Case cases[] = {
        {&capture, &playback, 512, "framelength of capSigAfter and ZelAudioFDAF don't match.\n"},
        {&shortCapture, &playback, kFdafFft, "framelength of ZelAudioFDAF and capAs don't match.\n"},
        {&capture, &shortPlayback, kFdafFft, "framelength of ZelAudioFDAF and pbAs don't match.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_FALSE(ZelAudioFDAFInsertSegment(&f, c.capture, c.playback, c.length));
        EXPECT_EQ(log.Count(c.error), 1u);
        EXPECT_EQ(f.crossAverage[3], 0.0f);
    }
    ZelAudioFDAFDestruct(&f);

    ZelForEachRefusal([](ZelLedgerAllocator &l) {
        ZelAudioFDAF g;
        if (ZelAudioFDAFAllocateMemory(&g, kFdafFft, 250.0f, 1.0f, l) != nullptr) ZelAudioFDAFDestruct(&g);
    });
}

} // namespace
