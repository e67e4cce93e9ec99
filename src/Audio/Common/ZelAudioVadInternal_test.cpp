/*
 * Checks the voice detector on flat spectra whose ratios are easy to compute by hand. The tests
 * cover the mapping from Hz to bins at two sample rates, the decision over a loud frame followed
 * by quiet ones, and the refusals with their log texts. The objects take their memory from a
 * ledger allocator, which lets the tests count requests and make them fail.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "Audio/Common/ZelAudio.h"
#include "Audio/Common/ZelAudioVadInternal.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"

namespace {

// The speech bands of the voice-processing chain (Hz, inclusive edges).
constexpr ZelUint32 kVadSpeechBands[] = {71,   230,  231,  430,  431,  660,  661,  940,  941,  1280, 1281, 1690,
                                         1691, 2180, 2181, 2770, 2771, 3500, 3501, 4360, 4361, 5400, 5401, 6660};
// At 8 kHz the upper edge lies at twice the highest frequency of the spectrum, which exercises the
// cut.
constexpr ZelUint32 kVadNoiseBand[] = {500, 8000};

// GoogleTest builds a new fixture for each test, so the request count of one test does not leak
// into another.
class ZelAudioVadTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZelAudioInitialize()); }
    void TearDown() override { ZelAudioUninitialize(); }
    ZelLedgerAllocator ledger;
};

} // namespace

TEST_F(ZelAudioVadTest, BandMapsStayInsideTheSpectrum)
{
    struct Case {
        const char *name;
        ZelUint32 rate, fftLength;
        const ZelUint32 *ranges;
        ZelUint32 count;
        std::vector<ZelUint32> bands; // first bin, bins
    };
    // The expected pairs follow from hz * fftLength / rate rounded down: 500 Hz at 16 kHz is bin 4
    // and 8000 Hz is bin 64, hence {4, 60}.
    const Case cases[] = {
        {"speech at 16 kHz", 16000, 128, kVadSpeechBands, 12,
         {0, 1, 1, 2, 3, 2, 5, 2, 7, 3, 10, 3, 13, 4, 17, 5, 22, 6, 28, 6, 34, 9, 43, 10}},
        {"noise band at 16 kHz", 16000, 128, kVadNoiseBand, 1, {4, 60}},
        // At 8 kHz the upper bands lie past the 65 bins: cut at the last bin, or left empty.
        {"speech at 8 kHz", 8000, 128, kVadSpeechBands, 12,
         {1, 2, 3, 3, 6, 4, 10, 5, 15, 5, 20, 7, 27, 7, 34, 10, 44, 12, 56, 9, 64, 0, 64, 0}},
        {"noise band at 8 kHz", 8000, 128, kVadNoiseBand, 1, {8, 57}},
    };
    for (const Case &c : cases) {
        ZelAudioVadInternal vad;
        ZelAudioVadInternalConstruct(&vad, c.rate, c.fftLength, 15, ledger);
        ASSERT_TRUE(ZelAudioVadInternalSetBandInfo(&vad, c.ranges, c.count)) << c.name;
        EXPECT_EQ(std::vector<ZelUint32>(vad.bands, vad.bands + 2 * c.count), c.bands) << c.name;
        // Spectra of exactly L/2 + 1 values: the address sanitizer sees any read past them.
        const std::size_t bins = c.fftLength / 2 + 1;
        std::unique_ptr<float[]> power(new float[bins]), noise(new float[bins]);
        std::fill_n(power.get(), bins, 100.0f);
        std::fill_n(noise.get(), bins, 1.0f);
        ZelBool decision = false;
        ZelFloat32 value = 0;
        ASSERT_TRUE(ZelAudioVadInternalComputeVad(&vad, power.get(), noise.get(), c.fftLength, &decision, &value)) << c.name;
        // A ratio of 100 in the used bands is 20 dB. At 8 kHz two of the 12 bands are empty;
        // counting them as zero would give about 19.2 dB.
        EXPECT_NEAR(vad.snr, 20.0f, 1e-4) << c.name;
        ZelAudioVadInternalDestruct(&vad);
    }
}

TEST_F(ZelAudioVadTest, DecidesFromTheRatioAboveTheAdaptingFloor)
{
    ZelAudioVadInternal vad;
    ZelAudioVadInternalConstruct(&vad, 16000, 128, 15, ledger);
    ASSERT_TRUE(ZelAudioVadInternalSetBandInfo(&vad, kVadSpeechBands, 12));
    std::vector<float> power(65, 100.0f), noise(65, 1.0f);
    ZelBool decision = false;
    ZelFloat32 value = 0;
    // Taken after the bands are set, so the later comparison covers the per-frame calls alone.
    const std::size_t before = ledger.requests();
    ASSERT_TRUE(ZelAudioVadInternalComputeVad(&vad, power.data(), noise.data(), 128, &decision, &value));
    EXPECT_TRUE(decision);
    // 20 dB less the starting floor of 3.
    EXPECT_NEAR(value, 17.0f, 1e-4);
    EXPECT_FLOAT_EQ(vad.floor, 3.0f) << "a loud frame leaves the floor";

    // The peak of the last 15 frames holds the loud frame: the quiet frames after it stay voice.
    std::fill(power.begin(), power.end(), 1.0f);
    // The loud frame plus these 14 fill the history of 15, so the last pass still sees the peak in
    // the oldest row it reads.
    for (int i = 1; i < 15; ++i) {
        ASSERT_TRUE(ZelAudioVadInternalComputeVad(&vad, power.data(), noise.data(), 128, &decision, &value));
        EXPECT_TRUE(decision) << i;
    }
    // Then 0 dB frames: the floor sinks by 0.95 per frame.
    float expected = 3.0f;
    // An SNR of 0 leaves 0.95 of the level each time: after 40 frames 3.0 has sunk to about 0.39,
    // and the value is minus that.
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(ZelAudioVadInternalComputeVad(&vad, power.data(), noise.data(), 128, &decision, &value));
        expected *= 0.95f;
        EXPECT_FALSE(decision) << i;
    }
    EXPECT_NEAR(vad.floor, expected, 1e-4);
    EXPECT_NEAR(value, -expected, 1e-4);
    EXPECT_EQ(ledger.requests(), before) << "a frame allocates nothing";
    ZelAudioVadInternalReset(&vad);
    EXPECT_FLOAT_EQ(vad.floor, 3.0f);
    ZelAudioVadInternalDestruct(&vad);
}

TEST_F(ZelAudioVadTest, RefusalsAndTheirTexts)
{
    ZelAudioVadInternal vad;
    ZelAudioVadInternalConstruct(&vad, 16000, 128, 15, ledger);
    std::vector<float> power(65, 1.0f);
    // Starts as true so that a refusal which wrote false would show in the check further down.
    ZelBool decision = true;
    ZelFloat32 value = 0;
    ZelLogCapture log("error@ZelAudioVadInternal");
    EXPECT_FALSE(ZelAudioVadInternalComputeVad(&vad, power.data(), power.data(), 128, &decision, &value));
    EXPECT_EQ(log.Count("frequency ranges haven't been set."), 1u);
    // The first pair is valid and the second is empty, so the refusal comes after the arrays were
    // allocated and a band was stored.
    const ZelUint32 bad[] = {100, 200, 3000, 3000};
    EXPECT_FALSE(ZelAudioVadInternalSetBandInfo(&vad, bad, 2));
    EXPECT_EQ(log.Count("illegal order in frequency ranges"), 1u);
    EXPECT_FALSE(ZelAudioVadInternalComputeVad(&vad, power.data(), power.data(), 128, &decision, &value));
    EXPECT_EQ(log.Count("frequency ranges haven't been set."), 2u) << "a refused setting leaves no bands";
    ASSERT_TRUE(ZelAudioVadInternalSetBandInfo(&vad, kVadNoiseBand, 1));
    EXPECT_FALSE(ZelAudioVadInternalComputeVad(&vad, power.data(), power.data(), 256, &decision, &value));
    EXPECT_EQ(log.Count("wrong length in compute vad."), 1u);
    EXPECT_TRUE(decision) << "nothing written on refusal";
    ZelAudioVadInternalDestruct(&vad);

    std::size_t logged = 0;
    ZelForEachRefusal([&](ZelLedgerAllocator &l) {
        ZelLogCapture refusals("error@ZelAudioVadInternal");
        ZelAudioVadInternal v;
        ZelAudioVadInternalConstruct(&v, 16000, 128, 15, l);
        if (!ZelAudioVadInternalSetBandInfo(&v, kVadSpeechBands, 12))
            logged += refusals.Count("can't allocate necessary memory for vad.\n");
        ZelAudioVadInternalDestruct(&v);
    });
    // Setting the bands makes five requests: the bin pairs, two rings, the peaks and the ratios.
    // Refusing any one of them must log once, and the destructor then runs on an object without
    // arrays.
    EXPECT_EQ(logged, 5u);
}
