// The audio processing pipeline as its capturer drives it: construct, attach playback, apply the
// settings, then per captured frame input and process until no frame is ready, while another
// thread hands in the speaker's frames, all stamped on one clock. Construction limits, the
// settings rules in both modes, the release of frames against a lagging reference, time jumps,
// bypass and silence, and end to end on speech with an echo: echo removed, speech marked, timing
// records written.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "Audio/Common/ZelAudio.h"
#include "Audio/Common/ZelAudioProcessing.h"
#include "Media/Common/ZelMediaFrame.h"
#include "audio/ZelAudioAecHarness.h"
#include "audio/ZelAudioTestFrames.h"
#include "audio/ZelAudioTools.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelTempDir.h"
#include "common/ZelTestSync.h"

namespace {

// Runs a step once: early through Run(), or as its scope ends, however it ends (a failing
// assertion returns from the test at once).
class AtExit {
public:
    explicit AtExit(std::function<void()> step) : step_(std::move(step)) {}
    ~AtExit() { Run(); }
    void Run()
    {
        if (step_) std::exchange(step_, nullptr)();
    }
    AtExit(const AtExit &) = delete;
    AtExit &operator=(const AtExit &) = delete;

private:
    std::function<void()> step_;
};

constexpr ZelInt64 kApMs = 1000000;
// An arbitrary start of the monotonic clock the frames are stamped on.
constexpr ZelInt64 kApClockStart = 5000 * kApMs;

ZelMediaFormat ApFormat(const char *text)
{
    ZelMediaFormat f;
    ZelMediaFormatConstructFromString(&f, text);
    return f;
}

zeltest::AudioFrame ApFrame(const std::vector<float> &samples, ZelUint32 rate, ZelInt64 stamp, ZelAllocator *allocator)
{
    zeltest::AudioFrame f = zeltest::AudioFrame::FromFloat(samples, rate, 1, allocator);
    f.Times(stamp, stamp);
    return f;
}

class ZelAudioProcessingTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZelAudioInitialize()); }
    void TearDown() override { ZelAudioUninitialize(); }
    ZelLedgerAllocator ledger_;
};

TEST_F(ZelAudioProcessingTest, ConstructionLimits)
{
    const char *floatOnly = "audio processing mic: can only run on floating point single channel data with at least 16000 sampling rate.";
    const char *multiple = "audio processing mic: sampling rate has to be a multiple of 8kHz";
    const char *interval = "audio processing mic: packet interval should be a multiple of 4 and 10.";
    const char *noiseSuppressor = "Audio Processing mic: unable to construct capture objects.";
    struct Case {
        ZelUint32 rate, channels;
        const char *format;
        ZelUint32 interval;
        bool internal;
        const char *error; // nullptr: accepted
    };
    const Case cases[] = {
        {16000, 1, "fl32", 20, true, nullptr},       {24000, 1, "fl32", 20, true, nullptr},
        {32000, 1, "fl32", 40, true, nullptr},       {48000, 1, "fl32", 20, true, nullptr},
        {16000, 1, "fl32", 20, false, nullptr},      {48000, 1, "fl32", 40, false, nullptr},
        {44100, 1, "fl32", 20, true, multiple},      {8000, 1, "fl32", 20, true, floatOnly},
        {16000, 2, "fl32", 20, true, floatOnly},     {16000, 1, "in16", 20, false, floatOnly},
        {16000, 1, "fl32", 10, true, interval},      {16000, 1, "fl32", 30, false, interval},
        {40000, 1, "fl32", 20, true, noiseSuppressor},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " ch, " << c.format << ", " << c.interval
                                        << " ms, " << (c.internal ? "internal" : "voice processing"));
        ZelLogCapture log("all");
        const ZelMediaFormat format = ApFormat(c.format);
        ZelAudioProcessing ap;
        const bool built = ZelAudioProcessingConstruct(&ap, c.rate, c.channels, &format, c.interval, c.internal, "mic", ledger_) != nullptr;
        EXPECT_EQ(built, c.error == nullptr);
        if (built) {
            EXPECT_EQ(ap.samplesPerFrame, c.interval * c.rate / 1000);
            EXPECT_EQ(log.Count("mic audio processing constructed."), 1u);
            ZelAudioProcessingDestruct(&ap);
        } else {
            EXPECT_EQ(log.Count(c.error), 1u);
        }
    }
}

// The voice-processing switch and its partner settings, in both modes.
TEST_F(ZelAudioProcessingTest, SettingsRules)
{
    for (const bool internal : {true, false}) {
        SCOPED_TRACE(internal ? "internal" : "voice processing");
        ZelLogCapture log("all");
        const ZelMediaFormat fl32 = ApFormat("fl32");
        ZelAudioProcessing ap;
        ASSERT_NE(ZelAudioProcessingConstruct(&ap, 16000, 1, &fl32, 20, internal, "mic", ledger_), nullptr);
        auto vpOn = [&] {
            ZelBool on = false;
            if (internal)
                on = ap.playbackAdded ? ZelAudioAecIsEnabled(&ap.aec) && ZelAudioAecIsNsEnabled(&ap.aec)
                                      : ZelAudioNSIsEnabled(&ap.noiseSuppressor);
            else
                ZelAudioVoiceProcessingGetVP(&ap.voiceProcessing, &on);
            return bool(on);
        };
        ZelAudioProcessingRemovePlayback(&ap);
        EXPECT_EQ(log.Count("mic audio processing can't remove playback because none was added in the first place."), 1u);

        // Special voice processing needs voice processing, and holds it on.
        ASSERT_TRUE(ZelAudioProcessingSetSpecialVoiceProcessing(&ap, false));
        ASSERT_TRUE(ZelAudioProcessingSetVoiceProcessing(&ap, false));
        EXPECT_FALSE(ZelAudioProcessingSetSpecialVoiceProcessing(&ap, true));
        EXPECT_EQ(log.Count("mic audio processing: voice processing should be enabled prior to enabling special voice processing."), 1u);
        ASSERT_TRUE(ZelAudioProcessingSetVoiceProcessing(&ap, true));
        EXPECT_TRUE(vpOn());
        ASSERT_TRUE(ZelAudioProcessingSetSpecialVoiceProcessing(&ap, true));
        EXPECT_FALSE(ZelAudioProcessingSetVoiceProcessing(&ap, false));
        EXPECT_EQ(log.Count("mic audio processing: special voice processing should be set to off prior to setting voice processing off."), 1u);
        EXPECT_TRUE(vpOn());

        // The switch is carried into the echo reference's side and back.
        ASSERT_TRUE(ZelAudioProcessingAddPlayback(&ap));
        EXPECT_TRUE(ap.playbackAdded);
        EXPECT_TRUE(vpOn());
        EXPECT_FALSE(ZelAudioProcessingAddPlayback(&ap));
        EXPECT_EQ(log.Count("mic audio processing: playback already added, can't add it again."), 1u);
        ASSERT_TRUE(ZelAudioProcessingSetSpecialVoiceProcessing(&ap, false));
        ASSERT_TRUE(ZelAudioProcessingSetVoiceProcessing(&ap, false));
        EXPECT_FALSE(vpOn());
        ZelAudioProcessingRemovePlayback(&ap);
        EXPECT_FALSE(ap.playbackAdded);
        EXPECT_FALSE(vpOn());
        ASSERT_TRUE(ZelAudioProcessingSetVoiceProcessing(&ap, true));
        ASSERT_TRUE(ZelAudioProcessingAddPlayback(&ap));
        EXPECT_TRUE(vpOn());
        ZelAudioProcessingRemovePlayback(&ap);
        EXPECT_TRUE(vpOn());
        EXPECT_TRUE(ZelAudioProcessingSetAutoGain(&ap, false));
        EXPECT_EQ(log.Count("mic audio processing: auto gain control set to off."), 1u);
        ZelAudioProcessingDestruct(&ap);
    }
}

// Drives one frame through input and processing; the output's samples, or empty when none was
// released.
std::vector<float> Step(ZelAudioProcessing *ap, const std::vector<float> &in, ZelInt64 stamp, ZelAllocator *allocator,
                        ZelBool *speech = nullptr)
{
    zeltest::AudioFrame f = ApFrame(in, ap->sampleRate, stamp, allocator);
    EXPECT_TRUE(ZelAudioProcessingInputCaptureData(ap, f));
    zeltest::AudioFrame out = zeltest::AudioFrame::Filled(ZEL_AUDIO_FORMAT_FL32, 1, ap->sampleRate, 1, 0.0f, allocator);
    ZelBool ready = false;
    EXPECT_TRUE(ZelAudioProcessingProcessCaptureData(ap, out, &ready));
    if (!ready) return {};
    if (speech != nullptr) {
        EXPECT_TRUE(ZelAudioFrameGetSpeechDetected(out, speech));
    }
    return out.Samples();
}

TEST_F(ZelAudioProcessingTest, BypassSilenceAndARateTheEchoCancellerCannotRun)
{
    ZelLogCapture log("all");
    const ZelMediaFormat fl32 = ApFormat("fl32");
    ZelAudioProcessing ap;
    // At 24000 and 48000 Hz there is no echo canceller: attaching fails and the pipeline goes on
    // without it.
    ASSERT_NE(ZelAudioProcessingConstruct(&ap, 24000, 1, &fl32, 20, true, "mic", ledger_), nullptr);
    EXPECT_FALSE(ZelAudioProcessingAddPlayback(&ap));
    EXPECT_EQ(log.Count("mic audio processing: the echo canceller can't run at 24000 Hz."), 1u);
    ZelAudioProcessingDestruct(&ap);
    ASSERT_NE(ZelAudioProcessingConstruct(&ap, 48000, 1, &fl32, 20, true, "mic", ledger_), nullptr);
    EXPECT_FALSE(ZelAudioProcessingAddPlayback(&ap));
    EXPECT_EQ(log.Count("mic audio processing: the echo canceller can't run at 48000 Hz."), 1u);
    EXPECT_EQ(log.Count("Audio processing mic: failed to create playback objects."), 2u);
    EXPECT_FALSE(ap.playbackAdded);
    ASSERT_TRUE(ZelAudioProcessingSetVoiceProcessing(&ap, true));

    std::vector<float> tone(960);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.2f * std::sin(0.05f * float(i));
    ZelInt64 stamp = kApClockStart;
    ASSERT_TRUE(ZelAudioProcessingSetBypass(&ap, true));
    ZelBool speech = false;
    EXPECT_EQ(Step(&ap, tone, stamp, ledger_, &speech), tone);
    EXPECT_TRUE(speech);
    ASSERT_TRUE(ZelAudioProcessingSetBypass(&ap, false));

    // Silence gives zeros once the overlap of the last sound has left, and no speech.
    const std::vector<float> zeros(960, 0.0f);
    for (int i = 0; i < 3; ++i) Step(&ap, zeros, stamp += 20 * kApMs, ledger_);
    EXPECT_EQ(Step(&ap, zeros, stamp += 20 * kApMs, ledger_, &speech), zeros);
    EXPECT_FALSE(speech);

    // A frame of another size is refused.
    zeltest::AudioFrame wrong = ApFrame(std::vector<float>(480, 0.1f), 48000, stamp += 20 * kApMs, ledger_);
    ASSERT_TRUE(ZelAudioProcessingInputCaptureData(&ap, wrong));
    zeltest::AudioFrame out = zeltest::AudioFrame::Filled(ZEL_AUDIO_FORMAT_FL32, 1, 48000, 1, 0.0f, ledger_);
    ZelBool ready = true;
    EXPECT_FALSE(ZelAudioProcessingProcessCaptureData(&ap, out, &ready));
    EXPECT_EQ(log.Count("mic audio processing: capture input parameters do not match."), 1u);
    ZelAudioProcessingDestruct(&ap);
}

// A capture frame is released only once the newest playback reaches 24 ms past its stamp; a jump
// of the capture clock resets the echo canceller once and drops the stale reference.
TEST_F(ZelAudioProcessingTest, ReleaseFollowsTheReferenceAndJumpsResetTheCanceller)
{
    for (const bool internal : {true, false}) {
        SCOPED_TRACE(internal ? "internal" : "voice processing");
        ZelLogCapture log("all");
        const ZelMediaFormat fl32 = ApFormat("fl32");
        ZelAudioProcessing ap;
        ASSERT_NE(ZelAudioProcessingConstruct(&ap, 16000, 1, &fl32, 20, internal, "mic", ledger_), nullptr);
        ASSERT_TRUE(ZelAudioProcessingAddPlayback(&ap));
        ASSERT_TRUE(ZelAudioProcessingSetVoiceProcessing(&ap, true));
        std::vector<float> tone(320);
        for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.2f * std::sin(0.07f * float(i));
        // The reference starts 20 ms behind the capture.
        ZelInt64 capture = kApClockStart + 20 * kApMs, playback = kApClockStart;
        auto play = [&] {
            zeltest::AudioFrame p = ApFrame(tone, 16000, playback, ledger_);
            EXPECT_TRUE(ZelAudioProcessingProcessPlaybackData(&ap, p));
            playback += 20 * kApMs;
        };
        play();
        EXPECT_TRUE(Step(&ap, tone, capture, ledger_).empty());
        play();
        EXPECT_TRUE(Step(&ap, tone, capture + 20 * kApMs, ledger_).empty());
        // From then on each playback frame releases one stored capture frame, when the newest
        // reference lies 24 ms past the oldest stored capture frame: the end of the newest segment
        // (12 ms after its frame's stamp) internally, the newest frame's stamp in voice processing.
        const ZelInt64 lead = internal ? 12 * kApMs : 0;
        for (int i = 0; i < 6; ++i) {
            play();
            const ZelInt64 oldest = capture + (ZelInt64(i) + 2 - ZelInt64(ZelAudioFrameRingSize(&ap.captureFrameBuffer))) * 20 * kApMs;
            const bool due = playback - 20 * kApMs + lead - oldest >= 24 * kApMs;
            EXPECT_EQ(!Step(&ap, tone, capture + (2 + i) * 20 * kApMs, ledger_).empty(), due) << i;
        }
        // A reference frame without a stamp reads as the largest time: the release check compares
        // it with the capture stamps without overflowing (the sanitizer watches).
        zeltest::AudioFrame unstamped = zeltest::AudioFrame::Filled(ZEL_AUDIO_FORMAT_FL32, 320, 16000, 1, 0.1f, ledger_);
        EXPECT_TRUE(ZelAudioProcessingProcessPlaybackData(&ap, unstamped));
        Step(&ap, tone, capture + 8 * 20 * kApMs, ledger_);
        ZelAudioProcessingDestruct(&ap);
    }

    ZelLogCapture log("all");
    const ZelMediaFormat fl32 = ApFormat("fl32");
    ZelAudioProcessing ap;
    ASSERT_NE(ZelAudioProcessingConstruct(&ap, 16000, 1, &fl32, 20, true, "mic", ledger_), nullptr);
    ASSERT_TRUE(ZelAudioProcessingAddPlayback(&ap));
    std::vector<float> tone(320);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.2f * std::sin(0.07f * float(i));
    ZelInt64 stamp = kApClockStart;
    for (int i = 0; i < 10; ++i, stamp += 20 * kApMs) {
        zeltest::AudioFrame p = ApFrame(tone, 16000, stamp + 40 * kApMs, ledger_);
        ASSERT_TRUE(ZelAudioProcessingProcessPlaybackData(&ap, p));
        ASSERT_FALSE(Step(&ap, tone, stamp, ledger_).empty());
    }
    // The speaker ran on for 3 s while the capture clock jumps 2 s ahead.
    for (int i = 0; i < 150; ++i) {
        zeltest::AudioFrame p = ApFrame(tone, 16000, stamp + 40 * kApMs + i * 20 * kApMs, ledger_);
        ASSERT_TRUE(ZelAudioProcessingProcessPlaybackData(&ap, p));
    }
    stamp += 2000 * kApMs;
    ASSERT_FALSE(Step(&ap, tone, stamp, ledger_).empty());
    EXPECT_EQ(log.Count("Audio processing mic: huge time jump/skew of more than 2000 ms detected, resetting the echo canceller."), 1u);
    // The oldest segment left is no older than the capture time less 4 ms and its own frame's segments.
    const ZelUint32 read = ap.readIndex;
    EXPECT_GE(ZelInt64(ap.playbackSegments[read].timestamp), stamp - 4 * kApMs);
    ASSERT_FALSE(Step(&ap, tone, stamp + 20 * kApMs, ledger_).empty());
    EXPECT_EQ(log.Count("huge time jump"), 1u);
    ZelAudioProcessingDestruct(&ap);
}

struct Timing {
    std::uint32_t kind, zero;
    std::int64_t stamp;
};

// End to end on speech in both modes, as a capturer runs it: the speaker's thread feeds the far
// end while the capture thread feeds the microphone, both on one clock.
class ThreadsZelAudioProcessing : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelAudioInitialize());
        ZEL_REQUIRE_PEER(zeltest::audio::Installed(zeltest::audio::Espeak()), "espeak-ng (tools/install-deps.sh)");
        ZEL_REQUIRE_PEER(zeltest::audio::Installed(zeltest::audio::Sox()), "sox (tools/install-deps.sh)");
    }
    void TearDown() override { ZelAudioUninitialize(); }
    static std::vector<float> Speech(const std::string &text, float gain, unsigned to)
    {
        unsigned rate = 0;
        const std::vector<float> spoken = zeltest::audio::EspeakSpeech(text, &rate);
        std::vector<float> v = zeltest::audio::SoxRate(spoken, rate, to);
        for (float &x : v) x *= gain;
        return v;
    }
    ZelTempDir dir_{"zelprocessing"};
};

TEST_F(ThreadsZelAudioProcessing, EchoIsRemovedAndNearSpeechMarkedInBothModes)
{
    const unsigned rate = 16000, frame = 320;
    const auto farSpeech = Speech("The quick brown fox jumps over the lazy dog. Pack my box with five dozen liquor jugs.", 0.9f, rate);
    const auto nearSpeech = Speech("How vexingly quick daft zebras jump. Sphinx of black quartz, judge my vow.", 0.5f, rate);
    ASSERT_GT(farSpeech.size(), 4u * rate);
    const zeltest::audio::EchoPath path{0.1, {{0, 0.5f}, {16, 0.25f}, {40, -0.12f}, {88, 0.06f}}};
    // A quiet room noise, or none: then the microphone is digitally silent wherever nobody talks,
    // and the canceller must stay in step with its reference across those silent segments.
    const auto noise = zeltest::audio::SoxSynth(rate, {"2", "pinknoise"}, {"vol", "0.003"});
    ASSERT_FALSE(noise.empty());
    const zeltest::audio::EchoScene room = zeltest::audio::MakeEchoScene(farSpeech, nearSpeech, noise, path, rate);
    const zeltest::audio::EchoScene silentRoom = zeltest::audio::MakeEchoScene(farSpeech, nearSpeech, {0.0f}, path, rate);
    ASSERT_GT(std::count(silentRoom.mic.begin(), silentRoom.mic.end(), 0.0f), long(rate));
    struct Case {
        bool internal;
        const zeltest::audio::EchoScene &scene;
        const char *name;
    };
    for (const Case &c : {Case{true, room, "internal"}, Case{false, room, "voice processing"},
                          Case{true, silentRoom, "internal, digitally silent microphone"}}) {
        SCOPED_TRACE(c.name);
        const bool internal = c.internal;
        const zeltest::audio::EchoScene &scene = c.scene;
        const std::size_t frames = scene.mic.size() / frame;
        ZelAllocator *heap = ZelLogCapture::Heap();
        const ZelMediaFormat fl32 = ApFormat("fl32");
        ZelAudioProcessing ap;
        ASSERT_NE(ZelAudioProcessingConstruct(&ap, rate, 1, &fl32, 20, internal, "mic", heap), nullptr);
        ASSERT_TRUE(ZelAudioProcessingAddPlayback(&ap));
        ASSERT_TRUE(ZelAudioProcessingSetVoiceProcessing(&ap, true));
        ASSERT_TRUE(ZelAudioProcessingSetAutoGain(&ap, false));
        const std::string timingPath = dir_.path() + (internal ? "/timing-internal" : "/timing-vp") + (&scene == &room ? "" : "-silent");
        ZelFile timingFile;
        ASSERT_NE(ZelFileConstruct(&timingFile, timingPath.c_str(), ZEL_FILE_MODE_WRITE | ZEL_FILE_MODE_BINARY), nullptr);
        ZelAudioGenericFile timing;
        ASSERT_NE(ZelAudioGenericFileConstruct(&timing, &timingFile, 1 << 20, heap), nullptr);
        // Recordings before and after the gain control, and the timing records.
        const ZelMediaFormat recordingFormat = ApFormat("fl32");
        const std::string prefix = dir_.path() + (internal ? "/internal" : "/vp") + (&scene == &room ? "" : "-silent");
        ZelAudioRecording before, after;
        ASSERT_NE(ZelAudioRecordingConstruct(&before, prefix.c_str(), "before_agc", rate, 1, &recordingFormat, heap), nullptr);
        ASSERT_NE(ZelAudioRecordingConstruct(&after, prefix.c_str(), "after_agc", rate, 1, &recordingFormat, heap), nullptr);
        const std::string beforePath = ZelStringCStr(&before.fileName), afterPath = ZelStringCStr(&after.fileName);
        // Whatever ends the case, the objects go after the speaker is joined.
        AtExit release([&] {
            ZelAudioProcessingClearDebugOutputs(&ap);
            ZelAudioRecordingDestruct(&before);
            ZelAudioRecordingDestruct(&after);
            ZelAudioGenericFileDestruct(&timing);
            ZelFileDestruct(&timingFile);
            ZelAudioProcessingDestruct(&ap);
        });
        ASSERT_TRUE(ZelAudioProcessingSetDebugOutputs(&ap, &before, &after, internal ? &timing : nullptr));

        zeltest::Counter captured, played;
        zeltest::Gate playbackDone;
        std::atomic<bool> abandoned{false};
        std::thread speaker([&] {
            for (std::size_t i = 0; i < frames && !abandoned.load(); ++i) {
                // The speaker leads the microphone by at most three frames.
                if (i >= 3 && !captured.WaitFor(int(i - 3))) break;
                std::vector<float> block(scene.far.begin() + long(i * frame), scene.far.begin() + long((i + 1) * frame));
                zeltest::AudioFrame p = ApFrame(block, rate, kApClockStart + ZelInt64(i) * 20 * kApMs, heap);
                ZelAudioProcessingProcessPlaybackData(&ap, p);
                played.Add();
            }
            playbackDone.Open();
        });
        // A failing assertion below leaves the case at once: the speaker is let go (every frame
        // it waits for counted) and joined before what it uses goes, and the program goes on.
        AtExit joinSpeaker([&] {
            abandoned = true;
            for (std::size_t i = 0; i < frames; ++i) captured.Add();
            speaker.join();
        });
        std::vector<float> out;
        std::vector<bool> speech;
        auto drain = [&] {
            for (;;) {
                zeltest::AudioFrame o = zeltest::AudioFrame::Filled(ZEL_AUDIO_FORMAT_FL32, 1, rate, 1, 0.0f, heap);
                ZelBool ready = false;
                if (!ZelAudioProcessingProcessCaptureData(&ap, o, &ready) || !ready) return;
                const std::vector<float> s = o.Samples();
                out.insert(out.end(), s.begin(), s.end());
                ZelBool sp = false;
                ZelAudioFrameGetSpeechDetected(o, &sp);
                speech.push_back(sp);
            }
        };
        for (std::size_t i = 0; i < frames; ++i) {
            // The speaker plays ahead of the microphone, as a real one does.
            ASSERT_TRUE(played.WaitFor(int(std::min(i + 2, frames))));
            std::vector<float> block(scene.mic.begin() + long(i * frame), scene.mic.begin() + long((i + 1) * frame));
            zeltest::AudioFrame c = ApFrame(block, rate, kApClockStart + ZelInt64(i) * 20 * kApMs, heap);
            ASSERT_TRUE(ZelAudioProcessingInputCaptureData(&ap, c));
            captured.Add();
            drain();
        }
        ASSERT_TRUE(playbackDone.Wait());
        joinSpeaker.Run();
        drain();
        // The voice-processing object found the 100 ms of the echo path (25 steps of 4 ms, and the
        // one by which the reference leads).
        if (!internal) {
            EXPECT_NEAR(double(ZelAudioEchoDelayDetectorGetDelay(&ap.voiceProcessing.delayDetector)), 26.0, 1.0);
        }
        // What entered each recording's ring: a writer thread the machine holds up long enough to
        // fill it drops what finds no room (the audio thread never waits for the disk).
        const ZelUint32 entered[] = {before.samplesWritten, after.samplesWritten};
        release.Run();

        // All but the last frames, which wait for a reference that never comes, are released.
        ASSERT_GE(out.size(), (frames - 3) * frame);
        // Every processed 4 ms went into both recordings, but for what a full ring dropped, and
        // each file holds exactly what entered it.
        const std::string paths[] = {beforePath, afterPath};
        for (int n = 0; n < 2; ++n) {
            const auto soxi = zeltest::audio::Run("/usr/bin/soxi", {"-s", paths[n]});
            EXPECT_EQ(soxi.out, std::to_string(entered[n]) + "\n") << paths[n];
            EXPECT_LE(entered[n], out.size()) << paths[n];
            EXPECT_GE(entered[n], out.size() / 2) << paths[n] << ": more than half of the recording lost";
        }
        const zeltest::audio::Span farOnly{scene.farOnly.from + 2 * rate, scene.farOnly.to};
        const double erle = zeltest::audio::ErleDb(scene.mic, out, farOnly);
        RecordProperty(std::string("erle ") + c.name, std::to_string(erle));
        std::printf("far-only echo return loss enhancement, %s: %.1f dB\n", c.name, erle);
        // Internal mode carries the echo canceller (70 dB in the runs); the voice-processing object
        // suppresses magnitudes only (50 dB in the runs).
        EXPECT_GT(erle, 40.0);
        // Frames that carry near speech (by the near talker's own energy) are mostly marked.
        int nearFrames = 0, marked = 0;
        for (std::size_t i = 0; i < speech.size(); ++i) {
            double e = 0;
            for (std::size_t j = i * frame; j < (i + 1) * frame; ++j) e += double(scene.near[j]) * scene.near[j];
            if (i * frame < scene.nearOnly.from || i * frame >= scene.nearOnly.to || e / frame < 1e-4) continue;
            ++nearFrames;
            marked += speech[i];
        }
        ASSERT_GT(nearFrames, 20);
        EXPECT_GT(marked, nearFrames / 2) << marked << " of " << nearFrames;

        if (internal) {
            // 16-byte records: kind 0 (capture) or 1 (playback), a zero word, a stamp 4 ms after
            // the one before of its kind; read back with Python's struct.
            const std::string script =
                "import sys, struct\n"
                "b = open(sys.argv[1], 'rb').read()\n"
                "assert len(b) % 16 == 0, len(b)\n"
                "last = {}\n"
                "bad = 0\n"
                "n = {0: 0, 1: 0}\n"
                "for i in range(0, len(b), 16):\n"
                "    kind, zero, stamp = struct.unpack('<IIq', b[i:i+16])\n"
                "    bad += zero != 0 or kind not in (0, 1) or (kind in last and stamp - last[kind] != 4000000)\n"
                "    last[kind] = stamp\n"
                "    n[kind] = n.get(kind, 0) + 1\n"
                "print(n[0], n[1], bad)\n";
            const auto r = zeltest::audio::Run(zeltest::audio::Python(), {"-c", script, timingPath});
            ASSERT_EQ(r.exitCode, 0) << r.out;
            std::istringstream in(r.out);
            long captureRecords = 0, playbackRecords = 0, bad = -1;
            in >> captureRecords >> playbackRecords >> bad;
            EXPECT_GT(captureRecords, long(frames) * 4);
            EXPECT_GT(playbackRecords, long(frames) * 4);
            EXPECT_EQ(bad, 0);
        }
    }
}

// The echo reference's slots take their segment at the first playback written to them and give
// it back when the playback is removed; a segment refused for want of memory is dropped (the
// write index stays, so the reader never meets a slot without arrays) and the next one is kept.
TEST_F(ZelAudioProcessingTest, ReferenceSegmentsAreMadeByThePlaybackAndARefusedOneIsDropped)
{
    ZelLogCapture log("all");
    const ZelMediaFormat fl32 = ApFormat("fl32");
    ZelLedgerAllocator l;
    ZelAudioProcessing ap;
    ASSERT_NE(ZelAudioProcessingConstruct(&ap, 16000, 1, &fl32, 20, true, "mic", l), nullptr);
    ASSERT_TRUE(ZelAudioProcessingAddPlayback(&ap));
    const std::size_t attached = l.outstanding();
    for (ZelUint32 i = 0; i < ZEL_AUDIO_PROCESSING_PLAYBACK_SEGMENTS; ++i) ASSERT_EQ(ap.playbackSegments[i].frameLength, 0u) << i;
    const std::vector<float> tone(320, 0.1f);
    {
        zeltest::AudioFrame p = ApFrame(tone, 16000, kApClockStart, ledger_);
        ASSERT_TRUE(ZelAudioProcessingProcessPlaybackData(&ap, p));
    }
    const ZelUint32 written = ap.writeIndex;
    ASSERT_GT(written, 0u);
    EXPECT_GE(l.outstanding(), attached + written); // a block per segment written
    for (ZelUint32 i = 0; i < written; ++i) EXPECT_NE(ap.playbackSegments[i].frameLength, 0u) << i;
    EXPECT_EQ(ap.playbackSegments[written].frameLength, 0u);

    // The playback path also takes frames from its own factory: each request of the next frame
    // is refused in turn, one frame each, until a segment's is. A refused frame of the factory
    // must not stop the frames after it.
    const char *dropped = "mic audio processing: no memory for a playback segment, the segment is dropped.";
    ZelInt64 stamp = kApClockStart;
    bool met = false;
    for (std::size_t k = 1; k <= 32 && !met; ++k) {
        stamp += 20 * kApMs;
        const ZelUint32 before = ap.writeIndex;
        l.refuseNth(k);
        zeltest::AudioFrame p = ApFrame(tone, 16000, stamp, ledger_);
        ZelAudioProcessingProcessPlaybackData(&ap, p);
        l.refuseNone();
        met = log.Count(dropped) > 0;
        EXPECT_GE(ap.writeIndex, before) << k;
    }
    ASSERT_TRUE(met);
    EXPECT_GT(ap.writeIndex, written + 5); // the frames after a refused one went on
    // Every slot behind the write index has its arrays: the reader never meets an empty one.
    for (ZelUint32 i = 0; i < ap.writeIndex; ++i) EXPECT_NE(ap.playbackSegments[i].frameLength, 0u) << i;
    const ZelUint32 afterDrop = ap.writeIndex;
    {
        zeltest::AudioFrame p = ApFrame(tone, 16000, stamp + 20 * kApMs, ledger_);
        ASSERT_TRUE(ZelAudioProcessingProcessPlaybackData(&ap, p));
    }
    EXPECT_EQ(ap.writeIndex, afterDrop + 5);

    // While the capture side reads them, the segments read go round: a minute of playback (15000
    // segments) adds at most what is written between two reads (ten) and the newest, and the
    // slots the reader has still to read keep theirs.
    const std::size_t reading = l.outstanding();
    const ZelUint32 made = ap.playbackSegmentsMade;
    for (int i = 0; i < 3000; ++i) {
        stamp += 20 * kApMs;
        zeltest::AudioFrame p = ApFrame(tone, 16000, stamp + 40 * kApMs, ledger_);
        ASSERT_TRUE(ZelAudioProcessingProcessPlaybackData(&ap, p));
        if (i % 2 == 1) ap.readIndex = ap.writeIndex; // the capture side, every other frame
    }
    EXPECT_LE(ap.playbackSegmentsMade, made + 11);
    EXPECT_EQ(l.outstanding() - reading, std::size_t{ap.playbackSegmentsMade - made});
    for (ZelUint32 i = ap.readIndex; i != ap.writeIndex; i = (i + 1) % ZEL_AUDIO_PROCESSING_PLAYBACK_SEGMENTS)
        EXPECT_NE(ap.playbackSegments[i].frameLength, 0u) << i;
    const ZelUint32 newest = ap.writeIndex == 0 ? ZEL_AUDIO_PROCESSING_PLAYBACK_SEGMENTS - 1 : ap.writeIndex - 1;
    EXPECT_NE(ap.playbackSegments[newest].frameLength, 0u);

    ZelAudioProcessingRemovePlayback(&ap);
    EXPECT_LT(l.outstanding(), attached);
    ZelAudioProcessingDestruct(&ap);
    EXPECT_EQ(l.outstanding(), 0u);
}

} // namespace

namespace {

// Construction and attaching the echo reference give back everything when an allocation is
// refused, each request in turn, in both modes. Internal attachment makes the ring of 2500
// reference slots but none of their segments (they come with the playback, below).
TEST_F(ZelAudioProcessingTest, ConstructionAndAttachingGiveBackEverythingTheyTook)
{
    const ZelMediaFormat fl32 = ApFormat("fl32");
    ZelForEachRefusal([&](ZelLedgerAllocator &l) {
        ZelAudioProcessing ap;
        if (ZelAudioProcessingConstruct(&ap, 16000, 1, &fl32, 20, true, "mic", l) != nullptr) ZelAudioProcessingDestruct(&ap);
    });
    ZelLogCapture quiet("none");
    auto each = [](std::size_t n, const std::function<void(std::size_t)> &attempt) {
        for (std::size_t k = 1; k <= n; ++k) attempt(k);
    };
    for (const bool internal : {true, false}) {
        SCOPED_TRACE(internal ? "internal" : "voice processing");
        std::size_t constructing = 0, attaching = 0;
        {
            ZelLedgerAllocator l;
            ZelAudioProcessing ap;
            ASSERT_NE(ZelAudioProcessingConstruct(&ap, 16000, 1, &fl32, 20, internal, "mic", l), nullptr);
            constructing = l.requests();
            ASSERT_TRUE(ZelAudioProcessingAddPlayback(&ap));
            attaching = l.requests() - constructing;
            ZelAudioProcessingDestruct(&ap);
        }
        if (internal) ASSERT_LT(attaching, 2500u);
        else ASSERT_GT(attaching, 125u);
        if (!internal) {
            each(constructing, [&](std::size_t k) {
                ZelLedgerAllocator l;
                l.refuseNth(k);
                ZelAudioProcessing ap;
                EXPECT_EQ(ZelAudioProcessingConstruct(&ap, 16000, 1, &fl32, 20, false, "mic", l), nullptr) << k;
            });
        }
        // One pipeline meets every refusal in turn: each failed attachment gives back what it
        // took and leaves the pipeline going on without the reference, able to attach it later.
        ZelLedgerAllocator l;
        ZelAudioProcessing ap;
        ASSERT_NE(ZelAudioProcessingConstruct(&ap, 16000, 1, &fl32, 20, internal, "mic", l), nullptr);
        const std::size_t held = l.outstanding();
        each(attaching, [&](std::size_t k) {
            l.refuseNth(k);
            EXPECT_FALSE(ZelAudioProcessingAddPlayback(&ap)) << k;
            EXPECT_FALSE(ap.playbackAdded) << k;
            EXPECT_EQ(l.outstanding(), held) << k;
        });
        l.refuseNone();
        ASSERT_TRUE(ZelAudioProcessingAddPlayback(&ap));
        ZelAudioProcessingDestruct(&ap);
    }
}

} // namespace

namespace {

// The speaker plays on while nothing is captured: the reference ring fills up, warns, and drops
// the new segments (or frames) without touching the one at the read side.
TEST_F(ZelAudioProcessingTest, AFullReferenceRingDropsTheNewest)
{
    struct Case {
        bool internal;
        const char *warning;
    };
    for (const Case c : {Case{true, "mic audio processing: dangerously close to writing over unread playback audio segment."},
                         Case{false, "mic audio processing: playback frame buffer full."}}) {
        SCOPED_TRACE(c.warning);
        ZelLogCapture log("all");
        const ZelMediaFormat fl32 = ApFormat("fl32");
        ZelAudioProcessing ap;
        ASSERT_NE(ZelAudioProcessingConstruct(&ap, 16000, 1, &fl32, 20, c.internal, "mic", ledger_), nullptr);
        ASSERT_TRUE(ZelAudioProcessingAddPlayback(&ap));
        ASSERT_TRUE(ZelAudioProcessingSetVoiceProcessing(&ap, true));
        std::vector<float> tone(320);
        for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.2f * std::sin(0.07f * float(i));
        // 10.5 s of 20 ms frames.
        for (int i = 0; i < 525; ++i) {
            zeltest::AudioFrame p = ApFrame(tone, 16000, kApClockStart + i * 20 * kApMs, ledger_);
            ASSERT_TRUE(ZelAudioProcessingProcessPlaybackData(&ap, p));
        }
        EXPECT_GT(log.Count(c.warning), 0u);
        if (c.internal) {
            EXPECT_EQ(ap.readIndex, 0u);
            EXPECT_EQ(ap.writeIndex, ZEL_AUDIO_PROCESSING_PLAYBACK_SEGMENTS - 1);
            // The oldest segment is still the first one stored.
            EXPECT_EQ(ZelInt64(ap.playbackSegments[0].timestamp), kApClockStart - 4 * kApMs);
        } else {
            EXPECT_EQ(ZelAudioFrameRingSize(&ap.playbackFrameBuffer), ap.playbackFrameBuffer.capacity - 1);
            ZelBool empty = false;
            ZelAudioFrame *oldest = ZelAudioFrameRingPeekFront(&ap.playbackFrameBuffer, &empty);
            ASSERT_NE(oldest, nullptr);
            EXPECT_EQ(ZelMediaFrameGetTimestamp(&oldest->base), kApClockStart);
        }
        ZelAudioProcessingDestruct(&ap);
    }
}

} // namespace

namespace {

// A capture clock that runs fast (25 ms of stamps per 20 ms frame): once the deviation stays
// above what was compensated for a whole window, the compensation grows in 4 ms steps and is
// logged; in internal mode the echo canceller takes one more reference step per 4 ms.
TEST_F(ZelAudioProcessingTest, AFastCaptureClockIsCompensatedInFourMillisecondSteps)
{
    struct Case {
        bool internal;
        const char *warning;
    };
    for (const Case c : {Case{true, "Audio processing mic: capture time jump/skew of at least"},
                         Case{false, "Capture time jump of at least"}}) {
        SCOPED_TRACE(c.warning);
        ZelLogCapture log("all");
        const ZelMediaFormat fl32 = ApFormat("fl32");
        ZelAudioProcessing ap;
        ASSERT_NE(ZelAudioProcessingConstruct(&ap, 16000, 1, &fl32, 20, c.internal, "mic", ledger_), nullptr);
        ASSERT_TRUE(ZelAudioProcessingAddPlayback(&ap));
        ASSERT_TRUE(ZelAudioProcessingSetVoiceProcessing(&ap, true));
        std::mt19937 random(9);
        std::normal_distribution<float> gauss(0.0f, 0.05f);
        std::vector<float> block(320);
        int released = 0;
        for (int i = 0; i < 60; ++i) {
            for (float &x : block) x = gauss(random);
            zeltest::AudioFrame p = ApFrame(block, 16000, kApClockStart + (i + 2) * 25 * kApMs, ledger_);
            ASSERT_TRUE(ZelAudioProcessingProcessPlaybackData(&ap, p));
            released += !Step(&ap, block, kApClockStart + i * 25 * kApMs, ledger_).empty();
        }
        EXPECT_GT(released, 50);
        EXPECT_GE(log.Count(c.warning), 2u);
        if (c.internal) {
            EXPECT_GT(ap.skewCompensated, 0);
            EXPECT_EQ(ap.skewCompensated % (4 * kApMs), 0);
        } else {
            EXPECT_GT(ap.voiceProcessing.captureJumpCompensation, 0);
            EXPECT_EQ(ap.voiceProcessing.captureJumpCompensation % (4 * kApMs), 0);
        }
        ZelAudioProcessingDestruct(&ap);
    }
}

} // namespace

namespace {

// Internal mode: after speech the floor of the gain rule holds at 0.0025 for half a second of
// non-speech segments, counted down one per segment; then the noise sets it again.
TEST_F(ZelAudioProcessingTest, TheSpeechFloorHangoverRunsOut)
{
    const ZelMediaFormat fl32 = ApFormat("fl32");
    ZelAudioProcessing ap;
    ASSERT_NE(ZelAudioProcessingConstruct(&ap, 16000, 1, &fl32, 20, true, "mic", ledger_), nullptr);
    ASSERT_TRUE(ZelAudioProcessingSetSpecialVoiceProcessing(&ap, false));
    ASSERT_TRUE(ZelAudioProcessingSetVoiceProcessing(&ap, true));
    std::mt19937 random(4);
    std::normal_distribution<float> gauss(0.0f, 0.01f);
    std::vector<float> noise(320);
    ZelInt64 stamp = kApClockStart;
    auto feed = [&] {
        for (float &x : noise) x = gauss(random);
        ZelBool speech = true;
        EXPECT_FALSE(Step(&ap, noise, stamp, ledger_, &speech).empty());
        EXPECT_FALSE(speech);
        stamp += 20 * kApMs;
    };
    // While the detectors settle on the noise an early segment may pass for speech; its hangover
    // runs out within half a second.
    for (int i = 0; i < 100 && (i < 10 || ap.hangoverCount != 0); ++i) feed();
    ASSERT_EQ(ap.hangoverCount, 0u);
    EXPECT_LT(ap.suppressionFloor, 0.0025f);
    // As if speech had ended: 7 steps of hangover left, 5 segments per frame.
    ap.hangoverCount = 7;
    feed();
    EXPECT_EQ(ap.hangoverCount, 2u);
    EXPECT_EQ(ap.suppressionFloor, 0.0025f);
    feed();
    EXPECT_EQ(ap.hangoverCount, 0u);
    EXPECT_LT(ap.suppressionFloor, 0.0025f);
    ZelAudioProcessingDestruct(&ap);
}

} // namespace

namespace {

// Blocks shorter than the packet interval are collected into whole frames before any reference
// segment is stored; each frame's segments are stamped on from 4 ms before its first sample, the
// time of the samples the divider held back.
TEST_F(ZelAudioProcessingTest, ShortPlaybackBlocksAreCollectedIntoFrames)
{
    const ZelMediaFormat fl32 = ApFormat("fl32");
    ZelAudioProcessing ap;
    ASSERT_NE(ZelAudioProcessingConstruct(&ap, 16000, 1, &fl32, 20, true, "mic", ledger_), nullptr);
    ASSERT_TRUE(ZelAudioProcessingAddPlayback(&ap));
    std::vector<float> half(160);
    for (std::size_t i = 0; i < half.size(); ++i) half[i] = 0.1f * std::sin(0.2f * float(i));
    zeltest::AudioFrame first = ApFrame(half, 16000, kApClockStart, ledger_);
    ASSERT_TRUE(ZelAudioProcessingProcessPlaybackData(&ap, first));
    EXPECT_EQ(ap.writeIndex, 0u);
    EXPECT_EQ(ap.playbackFrameCount, 0u);
    zeltest::AudioFrame second = ApFrame(half, 16000, kApClockStart + 10 * kApMs, ledger_);
    ASSERT_TRUE(ZelAudioProcessingProcessPlaybackData(&ap, second));
    EXPECT_EQ(ap.playbackFrameCount, 1u);
    ASSERT_EQ(ap.writeIndex, 5u);
    for (ZelUint32 i = 0; i < 5; ++i) EXPECT_EQ(ZelInt64(ap.playbackSegments[i].timestamp), kApClockStart + (ZelInt64(i) - 1) * 4 * kApMs) << i;
    ZelAudioProcessingDestruct(&ap);
}

} // namespace
