// The capture pipeline's output, sample for sample, against digests of what it wrote before its
// pitch detector and echo-delay estimator were vectorised: both modes (internal processing and
// voice processing) over seconds of speech-like bursts heard back through a delayed echo path, and
// the pitch detector alone under each form of its lag kernel. A vector step that reorders one
// float operation changes a digest.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Audio/Common/ZelAudio.h"
#include "Audio/Common/ZelAudioFrame.h"
#include "Audio/Common/ZelAudioProcessing.h"
#include "Audio/Common/ZelAudioResamplerKernels.h"
#include "Audio/Common/ZelAudioSignalAnalysers.h"
#include "Media/Common/ZelMediaFrame.h"
#include "Os/ZelProcessor.h"

namespace {

constexpr unsigned kRate = 16000, kFrame = 320;
constexpr ZelInt64 kFrameNs = 20000000;

class ZelAudioProcessingGolden : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZelAudioInitialize()); }
    void TearDown() override { ZelAudioUninitialize(); }
};

std::uint64_t Fnv1a(std::uint64_t h, const void *data, std::size_t bytes)
{
    const auto *p = static_cast<const unsigned char *>(data);
    for (std::size_t i = 0; i < bytes; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
    return h;
}

// A fixed generator (the same numbers on every library and compiler): uniform in [-1, 1).
struct Lcg {
    std::uint32_t state;
    float Next()
    {
        state = state * 1664525u + 1013904223u;
        return float(std::int32_t(state)) / 2147483648.0f;
    }
};

// The far end: voiced bursts (a 140 Hz pulse train with harmonics under a syllable envelope)
// between pauses of noise; the microphone hears it back after 100 ms at half level over noise of
// its own, and talks itself in the last third (double talk).
struct Signals {
    std::vector<float> far, mic;
};

Signals MakeSignals(std::size_t seconds)
{
    const std::size_t n = seconds * kRate, delay = kRate / 10;
    Signals s{std::vector<float>(n), std::vector<float>(n)};
    Lcg noise{5};
    for (std::size_t i = 0; i < n; ++i) {
        const float t = float(i) / float(kRate);
        const float syllable = std::fmod(t, 0.6f) < 0.35f ? std::sin(3.14159265f * std::fmod(t, 0.6f) / 0.35f) : 0.0f;
        float voiced = 0.0f;
        for (int h = 1; h <= 6; ++h) voiced += std::sin(2.0f * 3.14159265f * 140.0f * float(h) * t) / float(h);
        s.far[i] = 0.08f * syllable * voiced + 0.002f * noise.Next();
    }
    for (std::size_t i = 0; i < n; ++i) {
        const float t = float(i) / float(kRate);
        const float own = i > 2 * n / 3 ? 0.05f * std::sin(2.0f * 3.14159265f * 210.0f * t) : 0.0f;
        s.mic[i] = (i >= delay ? 0.5f * s.far[i - delay] : 0.0f) + own + 0.001f * noise.Next();
    }
    return s;
}

ZelAudioFrame MakeFrame(const float *samples, ZelInt64 stamp)
{
    ZelAudioFrame f;
    const ZelMediaFormat format{ZEL_AUDIO_FORMAT_FL32};
    ZelAudioFrameImplConstruct(&f, &format, samples, kFrame * 4, kFrame, kRate, 1, nullptr, ZelAllocatorGetDefault());
    ZelMediaFrameSetTimes(&f.base, stamp, stamp);
    return f;
}

// The digest of every frame the pipeline gives back, the speaker two frames ahead of the
// microphone.
std::uint64_t PipelineDigest(bool internal, const Signals &signals)
{
    ZelAudioProcessing ap;
    ZelMediaFormat fl32{ZEL_AUDIO_FORMAT_FL32};
    EXPECT_NE(ZelAudioProcessingConstruct(&ap, kRate, 1, &fl32, 20, internal, "golden", ZelAllocatorGetDefault()), nullptr);
    ZelAudioProcessingAddPlayback(&ap);
    ZelAudioProcessingSetVoiceProcessing(&ap, true);
    ZelAudioFrame out;
    ZelAudioFrameConstructDefault(&out, ZelAllocatorGetDefault());
    const std::size_t frames = signals.mic.size() / kFrame;
    std::uint64_t h = 0xcbf29ce484222325ull;
    std::size_t given = 0, heard = 0;
    for (std::size_t n = 0; n < frames; ++n) {
        if (n + 2 < frames) {
            ZelAudioFrame far = MakeFrame(signals.far.data() + (n + 2) * kFrame, ZelInt64(n + 2) * kFrameNs);
            ZelAudioProcessingProcessPlaybackData(&ap, &far);
            ZelAudioFrameDestruct(&far);
        }
        if (n == 0) {
            for (std::size_t i = 0; i < 2; ++i) {
                ZelAudioFrame far = MakeFrame(signals.far.data() + i * kFrame, ZelInt64(i) * kFrameNs);
                ZelAudioProcessingProcessPlaybackData(&ap, &far);
                ZelAudioFrameDestruct(&far);
            }
        }
        ZelAudioFrame mic = MakeFrame(signals.mic.data() + n * kFrame, ZelInt64(n) * kFrameNs);
        ZelAudioProcessingInputCaptureData(&ap, &mic);
        ZelAudioFrameDestruct(&mic);
        ZelBool ready = false;
        if (!ZelAudioProcessingProcessCaptureData(&ap, &out, &ready) || !ready) continue;
        EXPECT_EQ(ZelAudioFrameGetFormat(&out).code, ZEL_AUDIO_FORMAT_FL32);
        const auto *samples = static_cast<const float *>(ZelAudioFrameGetData(&out));
        const ZelUint32 count = ZelAudioFrameGetNumberOfSamples(&out);
        h = Fnv1a(h, samples, std::size_t{count} * sizeof(float));
        for (ZelUint32 i = 0; i < count; ++i) heard += samples[i] != 0.0f;
        ++given;
    }
    EXPECT_GT(given, frames / 2);
    // Silence would make the digest blind to any change.
    EXPECT_GT(heard, given * kFrame / 2);
    ZelAudioFrameDestruct(&out);
    ZelAudioProcessingDestruct(&ap);
    return h;
}

TEST_F(ZelAudioProcessingGolden, BothModesGiveTheSamplesTheyGaveBeforeTheirStepsRanOnVectors)
{
    const Signals signals = MakeSignals(6);
    EXPECT_EQ(PipelineDigest(true, signals), 0x13224e3dd1f9cb7dull) << "internal processing";
    EXPECT_EQ(PipelineDigest(false, signals), 0x439ffec3fe532f99ull) << "voice processing";
}

TEST_F(ZelAudioProcessingGolden, ThePitchDetectorGivesThePlainPeriodicitiesUnderEveryKernelForm)
{
    const Signals signals = MakeSignals(2);
    std::vector<std::pair<const char *, ZelAudioLagProductsFunc>> forms = {{"c", ZelAudioLagProducts_C},
                                                                            {"sse2", ZelAudioLagProducts_Sse2}};
    const ZelProcessorInfo *info = ZelProcessorGetInfo();
    if (info != nullptr && info->hasAvx) forms.push_back({"avx", ZelAudioLagProducts_Avx});
    const ZelAudioLagProductsFunc chosen = zelAudioLagProducts;
    for (const auto &[name, form] : forms) {
        zelAudioLagProducts = form;
        // 48 kHz too: 960 lags, so the batches end in every remainder of the vector blocks.
        for (const ZelUint32 rate : {16000u, 48000u}) {
            ZelAudioPitchDetector d;
            const ZelUint32 frame = rate / 50, advance = rate / 100;
            ASSERT_NE(ZelAudioPitchDetectorConstruct(&d, rate, 50, 500, frame, advance, ZelAllocatorGetDefault()), nullptr);
            std::uint64_t h = 0xcbf29ce484222325ull;
            std::vector<float> block(advance);
            for (std::size_t at = 0; at + advance <= signals.mic.size(); at += advance) {
                // At 48 kHz the 16 kHz signal is read three times slower: still voiced bursts.
                for (ZelUint32 i = 0; i < advance; ++i) block[i] = signals.mic[(at + i) * 16000 / rate];
                ASSERT_TRUE(ZelAudioPitchDetectorInsertSamples(&d, block.data(), advance));
                const float values[3] = {d.periodicity, d.pitch, d.pitchAtMinimum};
                h = Fnv1a(h, values, sizeof values);
                h = Fnv1a(h, &d.voiced, sizeof d.voiced);
            }
            ZelAudioPitchDetectorDestruct(&d);
            EXPECT_EQ(h, rate == 16000 ? 0x0a4e82f40103fc61ull : 0x3d397dbfcef340c0ull) << name << " at " << rate;
        }
    }
    zelAudioLagProducts = chosen;
}

} // namespace
