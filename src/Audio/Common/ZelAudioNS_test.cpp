/*
 * Checks the suppressor state for accepted and refused rates, its switch, its tolerance of null,
 * and construction with an allocator that refuses requests.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Audio/Common/ZelAudio.h"
#include "Audio/Common/ZelAudioNS.h"
#include "common/ZelLedgerAllocator.h"

TEST(ZelAudioNS, RatesBandsAndTheWorkingState)
{
    ASSERT_TRUE(ZelAudioInitialize());
    struct Case {
        ZelUint32 rate;
        ZelUint32 bands; // 0: refused
        ZelUint32 fftLength;
    };
    // The FFT length is twice the 10 ms frame rounded up to a power of two: 44100 Hz gives 441,
    // then 882, then 1024.
    const Case cases[] = {{8000, 32, 256},  {11025, 32, 256}, {16000, 48, 512}, {22050, 48, 512}, {24000, 48, 512},
                          {32000, 64, 1024}, {44100, 64, 1024}, {48000, 64, 1024}, {40000, 0, 0}, {12000, 0, 0}};
    ZelLedgerAllocator ledger;
    for (const Case &c : cases) {
        ZelAudioNS ns;
        ZelAudioNS *made = ZelAudioNSConstruct(&ns, 20, c.rate, ledger);
        ASSERT_EQ(made != nullptr, c.bands != 0) << c.rate;
        if (made == nullptr) {
            // A rate is refused only after the FFT has been built, so this proves that its memory
            // went back.
            EXPECT_EQ(ledger.outstanding(), 0u) << c.rate;
            continue;
        }
        EXPECT_EQ(ns.numberOfBands, c.bands);
        EXPECT_EQ(ns.fftLength, c.fftLength);
        EXPECT_EQ(ns.frameLength, c.rate / 100);
        EXPECT_TRUE(ns.rfft.scaleInForward);
        EXPECT_FLOAT_EQ(ns.level, 0.5f);
        EXPECT_FALSE(ZelAudioNSIsEnabled(&ns));
        EXPECT_FLOAT_EQ(ns.window[0], static_cast<float>(std::sin(M_PI * 0.5 / ns.analysisLength)));
        // The register from 3147: bits 0 and 10 of 393 differ, so its successor gets the top bit.
        const ZelUint32 words[] = {3147, 1573, 786, 393, 2147483844u, 3221225570u, 1610612785, 805306392};
        for (ZelUint32 i = 0; i < 8; ++i) EXPECT_EQ(ns.noiseSequence[i], words[i]) << i;
        EXPECT_FLOAT_EQ(ns.bandCentre[0], 3.0f);
        EXPECT_FLOAT_EQ(ns.bandWidth[1], 4.0f);
        // The last bands span bins 124 to 128, 248 to 256 and 496 to 512, hence the centres 126,
        // 252 and 504.
        EXPECT_FLOAT_EQ(ns.bandCentre[c.bands - 1], c.bands == 32 ? 126.0f : c.bands == 48 ? 252.0f : 504.0f);
        ZelAudioNSEnable(&ns);
        EXPECT_TRUE(ZelAudioNSIsEnabled(&ns));
        ZelAudioNSDisable(&ns);
        EXPECT_FALSE(ZelAudioNSIsEnabled(&ns));
        ZelAudioNSDestruct(&ns);
    }
    ZelAudioNSEnable(nullptr);
    ZelAudioNSDisable(nullptr);
    EXPECT_FALSE(ZelAudioNSIsEnabled(nullptr));
    // Only a state that was really made is destroyed; after a null result Construct has already
    // cleaned up.
    ZelForEachRefusal([](ZelLedgerAllocator &l) {
        ZelAudioNS ns;
        if (ZelAudioNSConstruct(&ns, 20, 16000, l) != nullptr) ZelAudioNSDestruct(&ns);
    });
    ZelAudioUninitialize();
}
