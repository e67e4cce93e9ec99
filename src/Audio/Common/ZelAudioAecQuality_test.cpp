// The echo canceller on speech: espeak-ng talkers, sox noise and an echo path of the test's own
// (tests/audio/ZelAudioAecHarness.h), written as WAV files and run through this canceller and,
// on the same files, through speexdsp's canceller (alone and with its preprocessor's residual
// echo suppression), webrtc-audio-processing's canceller and speexdsp's preprocessor's noise
// suppression. Every result is reported as a test
// property; the floors below were fixed from these runs.
#include <gtest/gtest.h>

#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "Audio/Common/ZelAudio.h"
#include "Audio/Common/ZelAudioAec.h"
#include "Os/ZelMemory.h"
#include "audio/ZelAudioAecHarness.h"
#include "audio/ZelAudioTools.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelTempDir.h"

namespace {

namespace za = zeltest::audio;

// speexdsp on 8 ms frames of 16-bit samples: its canceller with a tail of 256 ms, optionally
// followed by its preprocessor (residual echo suppression and noise suppression), or the
// preprocessor alone when far is empty.
std::vector<float> SpeexProcess(const std::vector<float> &far, const std::vector<float> &mic, unsigned sampleRate, bool cancel,
                                bool preprocess)
{
    const int frame = int(sampleRate / 125), rate = int(sampleRate);
    SpeexEchoState *echo = cancel ? speex_echo_state_init(frame, rate / 4) : nullptr;
    SpeexPreprocessState *pre = preprocess ? speex_preprocess_state_init(frame, rate) : nullptr;
    if (echo != nullptr) speex_echo_ctl(echo, SPEEX_ECHO_SET_SAMPLING_RATE, const_cast<int *>(&rate));
    if (echo != nullptr && pre != nullptr) speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_ECHO_STATE, echo);
    std::vector<float> out(mic.size(), 0.0f);
    const std::size_t n = std::size_t(frame);
    std::vector<spx_int16_t> in(n), ref(n), result(n);
    auto toInt = [](float v) { return spx_int16_t(std::lround(std::clamp(double(v), -1.0, 1.0) * 32767.0)); };
    for (std::size_t at = 0; at + std::size_t(frame) <= mic.size(); at += std::size_t(frame)) {
        for (int i = 0; i < frame; ++i) {
            in[std::size_t(i)] = toInt(mic[at + std::size_t(i)]);
            ref[std::size_t(i)] = far.empty() ? 0 : toInt(far[at + std::size_t(i)]);
        }
        if (echo != nullptr) {
            speex_echo_cancellation(echo, in.data(), ref.data(), result.data());
        } else {
            result = in;
        }
        if (pre != nullptr) speex_preprocess_run(pre, result.data());
        for (int i = 0; i < frame; ++i) out[at + std::size_t(i)] = float(result[std::size_t(i)]) / 32768.0f;
    }
    if (pre != nullptr) speex_preprocess_state_destroy(pre);
    if (echo != nullptr) speex_echo_state_destroy(echo);
    return out;
}

// webrtc-audio-processing's echo canceller on 10 ms frames of float samples, told the echo delay
// (the far end is heard back after delayMs), its other processing off.
std::vector<float> ApmProcess(const std::vector<float> &far, const std::vector<float> &mic, unsigned sampleRate, int delayMs)
{
    std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create());
    EXPECT_EQ(apm->echo_cancellation()->enable_drift_compensation(false), 0);
    EXPECT_EQ(apm->echo_cancellation()->Enable(true), 0);
    const webrtc::StreamConfig config(int(sampleRate), 1);
    const std::size_t frame = sampleRate / 100;
    std::vector<float> out(mic.size(), 0.0f), reverse(frame);
    for (std::size_t at = 0; at + frame <= mic.size(); at += frame) {
        const float *farFrame = far.data() + at;
        float *reverseOut = reverse.data();
        EXPECT_EQ(apm->ProcessReverseStream(&farFrame, config, config, &reverseOut), 0);
        EXPECT_EQ(apm->set_stream_delay_ms(delayMs), 0);
        const float *micFrame = mic.data() + at;
        float *outFrame = out.data() + at;
        EXPECT_EQ(apm->ProcessStream(&micFrame, config, config, &outFrame), 0);
    }
    return out;
}

class ZelAudioAecQualityTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelAudioInitialize());
        ZEL_REQUIRE_PEER(za::Installed(za::Espeak()), "espeak-ng (tools/install-deps.sh)");
        ZEL_REQUIRE_PEER(za::Installed(za::Sox()), "sox (tools/install-deps.sh)");
    }
    void TearDown() override { ZelAudioUninitialize(); }

    static std::vector<float> Speech(const std::string &text, float gain, unsigned to)
    {
        unsigned rate = 0;
        const std::vector<float> spoken = za::EspeakSpeech(text, &rate); // sets rate first
        std::vector<float> v = za::SoxRate(spoken, rate, to);
        for (float &x : v) x *= gain;
        return v;
    }
    void Report(const std::string &name, double value)
    {
        RecordProperty(name, std::to_string(value));
        std::printf("%-44s %8.2f dB\n", name.c_str(), value);
    }
    ZelTempDir dir{"zelaec"};
};

} // namespace

// Echo return loss enhancement over far-only speech after a 2 s start, beside speexdsp's and
// webrtc-audio-processing's cancellers on the same files; the near-only speech keeps its level
// within 1 dB.
// Block by block on a trained canceller: echo-only blocks lose their voice decision while near
// speech keeps it, nothing is allocated, and when the microphone goes quiet while the far end
// plays, the filters' error exceeds twenty times the near energy and both are cleared.
TEST_F(ZelAudioAecQualityTest, EchoOnlyBlocksLoseTheirVoiceAndFiltersAreClearedWhenTheMicrophoneDies)
{
    const unsigned rate = 16000, f = 64;
    const auto farSpeech = Speech("The quick brown fox jumps over the lazy dog. Pack my box with five dozen liquor jugs.", 0.9f, rate);
    const auto nearSpeech = Speech("How vexingly quick daft zebras jump.", 0.5f, rate);
    const za::EchoPath path{0.1, {{0, 0.5f}, {16, 0.25f}, {40, -0.12f}}};
    const za::EchoScene scene = za::MakeEchoScene(farSpeech, nearSpeech, {}, path, rate);
    ZelLedgerAllocator ledger;
    ZelAudioAec aec;
    ASSERT_NE(ZelAudioAecConstruct(&aec, int(rate), 1, int(rate), 1, ledger), nullptr);
    ZelAudioAecEnable(&aec);
    za::AecSegmenter farSide(rate, ZelAllocatorGetDefault()), nearSide(rate, ZelAllocatorGetDefault());
    ASSERT_TRUE(farSide.ok() && nearSide.ok());
    const std::size_t requests = ledger.requests();
    int clearedFarOnly = 0, voicedFarOnly = 0, clearedNearOnly = 0, voicedNearOnly = 0;
    const std::size_t blocks = scene.nearOnly.to / f;
    for (std::size_t i = 0; i < blocks; ++i) {
        ASSERT_TRUE(farSide.Next(scene.far.data() + i * f));
        ASSERT_TRUE(nearSide.Next(scene.mic.data() + i * f));
        const bool voiced = nearSide.segment.voiceDecision;
        ZelAudioAecProcSpkFp(&aec, &farSide.segment);
        ZelAudioAecProcMicFp(&aec, &nearSide.segment);
        const bool cleared = voiced && !nearSide.segment.voiceDecision;
        if (i * f >= 2 * rate && i * f < scene.farOnly.to) {
            voicedFarOnly += voiced;
            clearedFarOnly += cleared;
        } else if (i * f >= scene.nearOnly.from) {
            voicedNearOnly += voiced;
            clearedNearOnly += cleared;
        }
    }
    EXPECT_EQ(ledger.requests(), requests) << "processing allocates nothing";
    EXPECT_GT(clearedFarOnly, voicedFarOnly / 2) << voicedFarOnly;
    EXPECT_GT(voicedNearOnly, 100);
    EXPECT_EQ(clearedNearOnly, 0);

    // Train again on far-only speech, then silence the microphone while the far end plays.
    auto filterEnergy = [&aec](const float *w) {
        double sum = 0;
        for (int i = 0; i < aec.core->partitions * aec.core->splitLength; ++i) sum += double(w[i]) * double(w[i]);
        return sum;
    };
    for (std::size_t i = 0; i < 3 * rate / f; ++i) {
        ASSERT_TRUE(farSide.Next(scene.far.data() + i * f));
        ASSERT_TRUE(nearSide.Next(scene.mic.data() + i * f));
        ZelAudioAecProcSpkFp(&aec, &farSide.segment);
        ZelAudioAecProcMicFp(&aec, &nearSide.segment);
    }
    ASSERT_GT(filterEnergy(aec.core->w1) + filterEnergy(aec.core->w2), 0.0);
    const std::vector<float> silence(f, 0.0f);
    int mutedBlocks = 0;
    for (std::size_t i = 3 * rate / f; filterEnergy(aec.core->w1) + filterEnergy(aec.core->w2) > 0 && mutedBlocks < 5; ++i, ++mutedBlocks) {
        ASSERT_TRUE(farSide.Next(scene.far.data() + i * f));
        ASSERT_TRUE(nearSide.Next(silence.data()));
        ZelAudioAecProcSpkFp(&aec, &farSide.segment);
        ZelAudioAecProcMicFp(&aec, &nearSide.segment);
    }
    EXPECT_LE(mutedBlocks, 2) << "cleared as soon as the muted block is the newest";
    EXPECT_EQ(filterEnergy(aec.core->w1), 0.0);
    EXPECT_EQ(filterEnergy(aec.core->w2), 0.0);
    ZelAudioAecDestruct(&aec);
}

TEST_F(ZelAudioAecQualityTest, EchoIsRemovedFromFarOnlySpeechAndNearSpeechPassesUnchanged)
{
    for (const unsigned rate : {16000u, 32000u}) {
        const std::string at = " at " + std::to_string(rate / 1000) + " kHz";
        const auto farSpeech =
            Speech("The quick brown fox jumps over the lazy dog. Pack my box with five dozen liquor jugs.", 0.9f, rate);
        const auto nearSpeech = Speech("How vexingly quick daft zebras jump. Sphinx of black quartz, judge my vow.", 0.5f, rate);
        const auto noise = za::SoxSynth(rate, {"2", "pinknoise"}, {"vol", "0.003"});
        ASSERT_GT(farSpeech.size(), 4 * rate);
        ASSERT_FALSE(nearSpeech.empty());
        ASSERT_FALSE(noise.empty());
        // 100 ms to the loudspeaker and back, then a short room response (within the filters' 8 ms).
        const unsigned ms = rate / 1000;
        const za::EchoPath path{0.1, {{0, 0.5f}, {ms, 0.25f}, {ms * 5 / 2, -0.12f}, {ms * 11 / 2, 0.06f}}};
        const za::EchoScene scene = za::MakeEchoScene(farSpeech, nearSpeech, noise, path, rate);
        const std::string farFile = dir.path() + "/far.wav", micFile = dir.path() + "/mic.wav";
        ASSERT_TRUE(za::WriteWav(farFile, scene.far, rate));
        ASSERT_TRUE(za::WriteWav(micFile, scene.mic, rate));
        unsigned read = 0;
        const std::vector<float> far = za::ReadWav(farFile, &read), mic = za::ReadWav(micFile, &read);
        ASSERT_EQ(read, rate);
        ASSERT_EQ(far.size(), scene.far.size());

        ZelLedgerAllocator ledger;
        ZelAudioAec aec;
        ASSERT_NE(ZelAudioAecConstruct(&aec, int(rate), 1, int(rate), 1, ledger), nullptr);
        ZelAudioAecEnable(&aec);
        ZelLogCapture log("info@ZelAudioAec");
        const std::vector<float> ours = za::RunAec(&aec, far, mic, rate, ZelAllocatorGetDefault());
        ASSERT_EQ(ours.size(), mic.size());
        // 100 ms of echo delay: 20 blocks of lead and about 5 of estimated delay.
        EXPECT_NEAR(aec.core->delay, 5, 1) << at;
        EXPECT_GE(log.Count("aec delay changed to " + std::to_string(aec.core->delay)), 1u) << at;
        ZelAudioAecDestruct(&aec);

        const za::Span measured{scene.farOnly.from + 2 * rate, scene.farOnly.to};
        const double erle = za::ErleDb(mic, ours, measured);
        const std::vector<float> speexFull = SpeexProcess(far, mic, rate, true, true);
        const double speexResidual = za::ErleDb(mic, speexFull, measured);
        Report("erle far-only, this canceller" + at, erle);
        Report("erle far-only, speexdsp canceller" + at, za::ErleDb(mic, SpeexProcess(far, mic, rate, true, false), measured));
        Report("erle far-only, speexdsp with preprocessor" + at, speexResidual);
        const std::vector<float> apm = ApmProcess(far, mic, rate, 100);
        const double apmErle = za::ErleDb(mic, apm, measured);
        Report("erle far-only, webrtc-audio-processing canceller" + at, apmErle);
        Report("near-only level change, webrtc-audio-processing canceller" + at, -za::ErleDb(mic, apm, scene.nearOnly));
        Report("double-talk near speech kept, webrtc-audio-processing canceller" + at,
               -za::ErleDb(scene.near, apm, scene.doubleTalk));
        const double nearChange = -za::ErleDb(mic, ours, scene.nearOnly);
        Report("near-only level change, this canceller" + at, nearChange);
        Report("near-only level change, speexdsp with preprocessor" + at, -za::ErleDb(mic, speexFull, scene.nearOnly));
        Report("double-talk near speech kept, this canceller" + at, -za::ErleDb(scene.near, ours, scene.doubleTalk));
        Report("double-talk near speech kept, speexdsp with preprocessor" + at, -za::ErleDb(scene.near, speexFull, scene.doubleTalk));
        // Measured 56 to 63 dB here (the noise differs from run to run) against 11 dB (speexdsp's
        // canceller), 17 dB (with its residual suppression) and 35 dB (webrtc-audio-processing's):
        // whole echo-only blocks are silenced.
        EXPECT_GT(erle, 40.0) << at;
        EXPECT_GT(erle, speexResidual + 10.0) << at;
        EXPECT_GT(erle, apmErle + 10.0) << at;
        EXPECT_LT(std::fabs(nearChange), 1.0) << at;
    }
}

// With cancellation off and its noise suppression on, steady noise is attenuated (reported beside
// speexdsp's preprocessor on the same file) and every output spectrum lacks DC and Nyquist. Loud
// noise is attenuated as deeply as the suppressor goes at any level; the level sets the depth for
// quiet noise.
TEST_F(ZelAudioAecQualityTest, NoiseOnlyIsAttenuatedWithoutDcOrNyquist)
{
    const unsigned rate = 16000;
    struct Case {
        const char *name;
        const char *volume;
        float level;
        double floorDb, ceilingDb; // fixed from the runs: 13.9, 13.9, 2.2 and 5.9 dB
    };
    const Case cases[] = {
        {"loud noise, level 0", "0.05", 0.0f, 12.0, 30.0},
        {"loud noise, level 1", "0.05", 1.0f, 12.0, 30.0},
        {"quiet noise, level 0", "0.0003", 0.0f, 1.0, 4.0},
        {"quiet noise, level 1", "0.0003", 1.0f, 4.0, 8.0},
    };
    const za::Span settled{3 * rate, 6 * rate};
    for (const Case &c : cases) {
        const std::string file = dir.path() + "/noise.wav";
        ASSERT_TRUE(za::WriteWav(file, za::SoxSynth(rate, {"6", "pinknoise"}, {"vol", c.volume}), rate));
        unsigned read = 0;
        const std::vector<float> noise = za::ReadWav(file, &read);
        ASSERT_EQ(noise.size(), 6 * rate);
        ZelAudioAec aec;
        ASSERT_NE(ZelAudioAecConstruct(&aec, int(rate), 1, int(rate), 1, ZelAllocatorGetDefault()), nullptr);
        ZelAudioAecEnableNs(&aec);
        ZelAudioAecSetNsLevel(&aec, c.level);
        // Block by block, to look at every output spectrum.
        za::AecSegmenter near(rate, ZelAllocatorGetDefault());
        ASSERT_TRUE(near.ok());
        std::vector<float> out(noise.size(), 0.0f);
        int dcOrNyquist = 0;
        for (std::size_t i = 0; i < noise.size() / 64; ++i) {
            ASSERT_TRUE(near.Next(noise.data() + i * 64));
            ZelAudioAecProcMicFp(&aec, &near.segment);
            dcOrNyquist += near.segment.spectrum[0] != 0.0f || near.segment.spectrum[127] != 0.0f;
            if (i > 0) {
                ASSERT_TRUE(near.Synthesise(out.data() + (i - 1) * 64));
            }
        }
        EXPECT_EQ(dcOrNyquist, 0) << c.name;
        const double attenuation = za::ErleDb(noise, out, settled);
        Report(std::string("noise-only attenuation, this suppressor, ") + c.name, attenuation);
        Report(std::string("noise-only attenuation, speexdsp preprocessor, ") + c.name,
               za::ErleDb(noise, SpeexProcess({}, noise, rate, false, true), settled));
        EXPECT_GT(attenuation, c.floorDb) << c.name;
        EXPECT_LT(attenuation, c.ceilingDb) << c.name;
        ZelAudioAecDestruct(&aec);
    }
}
