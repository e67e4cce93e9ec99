// The OpenSL ES part of the audio devices, against the OpenSL ES stand-in with its own recorder
// and player threads: a capturer fed by the recorder (one 640-byte buffer per 20 ms, 320 "in16"
// samples per delivery), a second capturer replacing the first at the module so the first cannot
// start (without a log of the module), the engine destroyed with the last device and created again,
// injected failures with their texts, and the player's conversion of the device's blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "DeviceManager/ZelAudioCapturer.h"
#include "DeviceManager/ZelAudioOpenSL.h"
#include "DeviceManager/ZelAudioPlaybackDevice.h"
#include "ZelOpenSLStandIn.h"
#include "audio/ZelAudioAecHarness.h"
#include "audio/ZelAudioSignals.h"
#include "audio/ZelAudioTestCapturerPlatform.h"
#include "audio/ZelAudioTestFrames.h"
#include "common/ZelLogCapture.h"
#include "common/ZelTempDir.h"
#include "common/ZelTestSync.h"

namespace {

const ZelMediaFormat kFloat{ZEL_AUDIO_FORMAT_FL32};

struct Frames {
    std::mutex mutex;
    std::vector<ZelUint32> sizes;
    zeltest::Counter count;
};

void CountFrames(ZelAudioCapturer *, const ZelAudioFrame *frame, void *data)
{
    auto *f = static_cast<Frames *>(data);
    {
        std::lock_guard<std::mutex> lock(f->mutex);
        f->sizes.push_back(ZelAudioFrameGetNumberOfSamples(frame));
    }
    f->count.Add();
}

class ZelAudioOpenSLTest : public ::testing::Test {
protected:
    ZelAudioOpenSLTest()
    {
        ZelSLStandInReset();
        ZelSLStandInSetSpeed(20);
        ZelSLStandInSetRecorderTone(440, 0.3);
    }
    ~ZelAudioOpenSLTest() override
    {
        EXPECT_EQ(ZelSLStandInCount("objects"), 0u);
        ZelSLStandInReset();
    }
    zeltest::CapturerModules modules_;
    zeltest::TestCapturerPlatform::Description microphone_;
};

TEST_F(ZelAudioOpenSLTest, RecorderFeedsTheCapturerOneIntervalPerBuffer)
{
    ZelLogCapture log("info@ZelAudioOpenSL_");
    ZelAudioCapturer c;
    ASSERT_NE(ZelAudioCapturerConstruct(&c, &microphone_.d, ZelAllocatorGetDefault()), nullptr);
    Frames frames;
    ASSERT_TRUE(ZelAudioCapturerStart(&c, 16000, 1, &kFloat, 20, CountFrames, &frames));
    EXPECT_EQ(c.deviceSampleRate, 16000u);
    EXPECT_EQ(c.deviceFormat.code, ZEL_AUDIO_FORMAT_IN16);
    ASSERT_TRUE(frames.count.WaitFor(10));
    ZelAudioCapturerStop(&c);
    const ZelUint32 callbacks = ZelSLStandInCount("recorderCallbacks");
    EXPECT_GE(callbacks, 10u);
    ZelAudioCapturerDestruct(&c);
    // No callback after the recorder's destruction.
    EXPECT_EQ(ZelSLStandInCount("recorderCallbacks"), callbacks);
    EXPECT_EQ(log.Count("open sl internal is created."), 1u);
    EXPECT_EQ(log.Count("Starting OpenSL Capturer with: 16000/1/"), 1u);
    EXPECT_EQ(log.Count("setting the mode to preset generic."), 1u);
    EXPECT_EQ(log.Count("Enqueue: 640 bytes"), 1u);
    EXPECT_EQ(log.Count("Capturer started"), 1u);
    EXPECT_EQ(log.Count("Capturer stopped"), 2u); // at Stop, and again as the capturer goes
    std::lock_guard<std::mutex> lock(frames.mutex);
    for (ZelUint32 n : frames.sizes) EXPECT_EQ(n, 320u);
}

struct RecordedSamples {
    std::mutex mutex;
    std::vector<float> samples;
    zeltest::Counter frames;
};

void KeepRecordedSamples(ZelAudioCapturer *, const ZelAudioFrame *frame, void *data)
{
    auto *h = static_cast<RecordedSamples *>(data);
    const auto *f = static_cast<const float *>(ZelAudioFrameGetData(frame));
    {
        std::lock_guard<std::mutex> lock(h->mutex);
        h->samples.insert(h->samples.end(), f, f + ZelAudioFrameGetNumberOfSamples(frame));
    }
    h->frames.Add();
}

// A WAV file keeps its pitch and its length whatever rate the recorder runs at: a 1 kHz tone in a
// 48 kHz or an 8 kHz file reaches a 16 kHz capturer as 1 kHz (not at a third or at twice the
// pitch), as does one at the capturer's own rate.
TEST_F(ZelAudioOpenSLTest, TheRecorderPlaysAWavFileAtItsOwnRate)
{
    ZelTempDir dir("opensl");
    for (unsigned fileRate : {48000u, 16000u, 8000u}) {
        SCOPED_TRACE(fileRate);
        const std::string path = dir.path() + "/tone" + std::to_string(fileRate) + ".wav";
        ASSERT_TRUE(zeltest::audio::WriteWav(path, zeltest::audio::Sine(1000, fileRate, fileRate * 2, 0.5), fileRate));
        ASSERT_TRUE(ZelSLStandInSetRecorderWav(path.c_str()));
        ZelAudioCapturer c;
        ASSERT_NE(ZelAudioCapturerConstruct(&c, &microphone_.d, ZelAllocatorGetDefault()), nullptr);
        RecordedSamples heard;
        ASSERT_TRUE(ZelAudioCapturerStart(&c, 16000, 1, &kFloat, 20, KeepRecordedSamples, &heard));
        ASSERT_TRUE(heard.frames.WaitFor(60)); // 1.2 s of the 2 s file
        ZelAudioCapturerStop(&c);
        ZelAudioCapturerDestruct(&c);
        std::lock_guard<std::mutex> lock(heard.mutex);
        ASSERT_GE(heard.samples.size(), 16000u);
        // Rising zero crossings of the first second. The capture path's gain control moves the
        // level, and samples near zero may add a crossing or two: a wrong rate would give 333
        // or 2000.
        int rises = 0;
        for (std::size_t i = 1; i < 16000; ++i) rises += heard.samples[i - 1] < 0 && heard.samples[i] >= 0;
        EXPECT_NEAR(rises, 1000, 30) << "cycles in the first second";
    }
}

// A tone said in syllables over the room's noise, as a microphone hears a voice: 200 ms of the
// tone (its edges rising and falling over 10 ms), 100 ms of the noise alone, again and again from
// the recorder's first sample; the noise is there under the tone and in every pause (never
// digital silence), and a silent room (amplitude 0) holds the noise alone.
TEST_F(ZelAudioOpenSLTest, TheRecorderSaysItsToneInSyllablesOverTheRoomsNoise)
{
    struct Case {
        double amplitude;
        bool sounds;
    };
    for (const Case k : {Case{0.5, true}, Case{0.0, false}}) {
        SCOPED_TRACE(k.amplitude);
        ZelSLStandInSetRecorderSyllables(1000, k.amplitude, 200, 100);
        ZelSLStandInSetRecorderNoise(0.001);
        ZelAudioCapturer c;
        ASSERT_NE(ZelAudioCapturerConstruct(&c, &microphone_.d, ZelAllocatorGetDefault()), nullptr);
        // What the recorder heard, without the capture's voice processing and gain.
        ASSERT_TRUE(ZelAudioCapturerSetVoiceProcessingComponents(&c, 0));
        RecordedSamples heard;
        ASSERT_TRUE(ZelAudioCapturerStart(&c, 16000, 1, &kFloat, 20, KeepRecordedSamples, &heard));
        ASSERT_TRUE(heard.frames.WaitFor(60)); // four syllables and their pauses
        ZelAudioCapturerStop(&c);
        ZelAudioCapturerDestruct(&c);
        std::lock_guard<std::mutex> lock(heard.mutex);
        ASSERT_GE(heard.samples.size(), 19200u);
        // Each 10 ms by its level in dBFS (the capture's filtering moves it by a few dB): the tone
        // far above the noise ('S'), the noise's -60 alone ('n'), or between (an edge, '/'). Where
        // the capture starts in the recorder's sound varies by a buffer or more.
        std::string heardAs;
        for (std::size_t block = 0; block < heard.samples.size() / 160; ++block) {
            double energy = 0;
            for (std::size_t i = block * 160; i < (block + 1) * 160; ++i) energy += double(heard.samples[i]) * heard.samples[i];
            const double level = 10 * std::log10(energy / 160);
            heardAs += level > -20 ? 'S' : std::fabs(level + 60) <= 3 ? 'n' : '/';
        }
        if (!k.sounds) {
            EXPECT_EQ(heardAs, std::string(heardAs.size(), 'n'));
            continue;
        }
        // The runs between the first and the last edge: each syllable 200 ms, each pause 100 ms,
        // less the 10 ms blocks an edge took.
        const std::size_t first = heardAs.find('/'), last = heardAs.rfind('/');
        ASSERT_NE(first, last) << heardAs;
        int syllables = 0, pauses = 0;
        for (std::size_t at = first; at < last;) {
            const std::size_t from = heardAs.find_first_not_of('/', at);
            if (from >= last) break;
            const std::size_t to = heardAs.find('/', from);
            const std::size_t blocks = to - from;
            if (heardAs[from] == 'S') {
                ++syllables;
                EXPECT_TRUE(blocks >= 18 && blocks <= 20) << heardAs;
            } else {
                ++pauses;
                EXPECT_TRUE(blocks >= 8 && blocks <= 10) << heardAs;
            }
            EXPECT_EQ(heardAs.find_first_not_of(heardAs[from], from), to) << heardAs;
            at = to;
        }
        EXPECT_GE(syllables, 2) << heardAs;
        EXPECT_GE(pauses, 2) << heardAs;
    }
}

TEST_F(ZelAudioOpenSLTest, SecondCapturerTakesTheModuleAndTheFirstFailsWithoutAModuleLog)
{
    zeltest::TestCapturerPlatform::Description other("Microphone 2", "1");
    ZelAudioCapturer a, b;
    ASSERT_NE(ZelAudioCapturerConstruct(&a, &microphone_.d, ZelAllocatorGetDefault()), nullptr);
    ASSERT_NE(ZelAudioCapturerConstruct(&b, &other.d, ZelAllocatorGetDefault()), nullptr);
    {
        ZelLogCapture module("all@ZelAudioOpenSL_");
        ZelLogCapture capturer("error@ZelAudioCapturer");
        EXPECT_FALSE(ZelAudioCapturerStart(&a, 16000, 1, &kFloat, 20, nullptr, nullptr));
        EXPECT_TRUE(module.records.empty());
        EXPECT_EQ(capturer.Count("Failed to start audio capturer Microphone (0): OS specific failure."), 1u);
    }
    Frames frames;
    EXPECT_TRUE(ZelAudioCapturerStart(&b, 16000, 1, &kFloat, 20, CountFrames, &frames));
    EXPECT_TRUE(frames.count.WaitFor(2));
    ZelAudioCapturerDestruct(&b);
    ZelAudioCapturerDestruct(&a);
}

TEST_F(ZelAudioOpenSLTest, EngineGoesWithTheLastDeviceAndIsCreatedAgain)
{
    ZelLogCapture log("info@ZelAudioOpenSL_");
    for (int round = 1; round <= 2; ++round) {
        ZelAudioCapturer c;
        ASSERT_NE(ZelAudioCapturerConstruct(&c, &microphone_.d, ZelAllocatorGetDefault()), nullptr);
        ZelAudioPlaybackDeviceDescription speaker;
        ZelStringConstructCStr(&speaker.name, "Speaker", ZelAllocatorGetDefault());
        ZelStringConstructCStr(&speaker.manufacturer, "Speaker", ZelAllocatorGetDefault());
        ZelStringConstructCStr(&speaker.id, "0", ZelAllocatorGetDefault());
        speaker.type = 0;
        ZelAudioPlaybackDevice d;
        ASSERT_NE(ZelAudioPlaybackDeviceConstruct(&d, &speaker, ZelAllocatorGetDefault()), nullptr);
        EXPECT_EQ(ZelSLStandInCount("engines"), ZelUint32(round));
        EXPECT_EQ(log.Count("open sl internal is created."), ZelUint32(round));
        ZelAudioCapturerDestruct(&c);
        EXPECT_EQ(ZelSLStandInCount("objects"), 1u); // the engine, still used by the speaker
        ZelAudioPlaybackDeviceDestruct(&d);
        EXPECT_EQ(ZelSLStandInCount("objects"), 0u);
        ZelStringDestruct(&speaker.name);
        ZelStringDestruct(&speaker.manufacturer);
        ZelStringDestruct(&speaker.id);
    }
}

// The capturer and the playback device share the module: the capturer's side going (its last
// uninitialisation) leaves the module to the playback device, whose devices still open the engine,
// and the module goes with its last user.
TEST_F(ZelAudioOpenSLTest, TheModuleStaysWhileEitherSideUsesIt)
{
    ZelAudioCapturerUninitialize();
    ZelAudioPlaybackDeviceDescription speaker;
    ZelStringConstructCStr(&speaker.name, "Speaker", ZelAllocatorGetDefault());
    ZelStringConstructCStr(&speaker.manufacturer, "Speaker", ZelAllocatorGetDefault());
    ZelStringConstructCStr(&speaker.id, "0", ZelAllocatorGetDefault());
    speaker.type = 0;
    ZelAudioPlaybackDevice d;
    ASSERT_NE(ZelAudioPlaybackDeviceConstruct(&d, &speaker, ZelAllocatorGetDefault()), nullptr);
    EXPECT_EQ(ZelSLStandInCount("engines"), 1u);
    ZelAudioPlaybackDeviceDestruct(&d);
    EXPECT_EQ(ZelSLStandInCount("objects"), 0u);
    for (ZelString *s : {&speaker.name, &speaker.manufacturer, &speaker.id}) ZelStringDestruct(s);
    // The fixture's modules again, as it left them.
    EXPECT_TRUE(ZelAudioCapturerInitialize());
}

TEST_F(ZelAudioOpenSLTest, InjectedRecorderFailuresAreReportedAndUndone)
{
    struct Case {
        const char *function;
        SLuint32 nth;
        const char *text;
    };
    // The engine realises and gets its interface at construction; these hit the recorder's calls.
    const Case cases[] = {
        {"CreateAudioRecorder", 1, "Failed to create device: 4"},
        {"SetConfiguration", 1, "Failed to set SL_ANDROID_KEY_RECORDING_PRESET: 4"},
        {"Realize", 1, "Failed to realize device: 4"},
        {"RegisterCallback", 1, "Failed to register callback for buffer: 4"},
        {"SetRecordState", 2, "Failed to set recording state: 4"},
    };
    ZelAudioCapturer c;
    ASSERT_NE(ZelAudioCapturerConstruct(&c, &microphone_.d, ZelAllocatorGetDefault()), nullptr);
    for (const Case &k : cases) {
        ZelLogCapture module("error@ZelAudioOpenSL_");
        ZelLogCapture capturer("error@ZelAudioCapturer");
        ZelSLStandInInjectError(k.function, k.nth, SL_RESULT_RESOURCE_ERROR);
        EXPECT_FALSE(ZelAudioCapturerStart(&c, 16000, 1, &kFloat, 20, nullptr, nullptr)) << k.function;
        EXPECT_EQ(module.Count(k.text), 1u) << k.function;
        EXPECT_EQ(capturer.Count("Failed to start audio capturer Microphone (0): OS specific failure."), 1u);
        EXPECT_EQ(ZelSLStandInCount("objects"), 1u) << "only the engine is left after " << k.function;
        EXPECT_EQ(c.state, ZEL_AUDIO_CAPTURER_STOPPED);
    }
    Frames frames;
    EXPECT_TRUE(ZelAudioCapturerStart(&c, 16000, 1, &kFloat, 20, CountFrames, &frames));
    EXPECT_TRUE(frames.count.WaitFor(2));
    ZelAudioCapturerDestruct(&c);
}

struct Played {
    std::mutex mutex;
    std::vector<SLint16> samples;
    zeltest::Counter buffers;
};

void Keep(void *data, const SLint16 *samples, SLuint32 count)
{
    auto *p = static_cast<Played *>(data);
    {
        std::lock_guard<std::mutex> lock(p->mutex);
        p->samples.insert(p->samples.end(), samples, samples + count);
    }
    p->buffers.Add();
}

TEST_F(ZelAudioOpenSLTest, PlayerTurnsTheDeviceBlocksIntoPcm)
{
    Played played;
    ZelSLStandInSetPlayerSink(Keep, &played);
    SLuint32 rate = 1, channels = 1;
    ZelSLStandInGetPlayerFormat(&rate, &channels);
    EXPECT_EQ(rate + channels, 0u) << "no player yet";
    ZelAudioPlaybackDeviceDescription speaker;
    ZelStringConstructCStr(&speaker.name, "Speaker", ZelAllocatorGetDefault());
    ZelStringConstructCStr(&speaker.manufacturer, "Speaker", ZelAllocatorGetDefault());
    ZelStringConstructCStr(&speaker.id, "0", ZelAllocatorGetDefault());
    speaker.type = 0;
    ZelAudioPlaybackDevice d;
    ASSERT_NE(ZelAudioPlaybackDeviceConstruct(&d, &speaker, ZelAllocatorGetDefault()), nullptr);
    ZelLogCapture log("info@ZelAudioOpenSL_");
    ASSERT_TRUE(ZelAudioPlaybackDeviceStart(&d));
    ZelAudioPlaybackStream *s = ZelAudioPlaybackDeviceAddStream(&d, "far", 0);
    ASSERT_NE(s, nullptr);
    ZelAudioPlaybackStreamSetDejitter(s, false);
    for (float v : {0.5f, -0.5f, 0.25f}) {
        zeltest::AudioFrame f = zeltest::AudioFrame::Filled(ZEL_AUDIO_FORMAT_FL32, 320, 16000, 1, v, ZelAllocatorGetDefault());
        ASSERT_TRUE(ZelAudioPlaybackStreamPlayAudioFrame(s, f));
    }
    // Queued frames come out after the two buffers the player already holds.
    ASSERT_TRUE(played.buffers.WaitFor(played.buffers.Get() + 8));
    ZelAudioPlaybackDeviceStop(&d);
    ZelAudioPlaybackDeviceDestruct(&d);
    ZelStringDestruct(&speaker.name);
    ZelStringDestruct(&speaker.manufacturer);
    ZelStringDestruct(&speaker.id);
    EXPECT_EQ(log.Count("Starting playback device with 16000Hz."), 1u);
    EXPECT_EQ(log.Count("Setting SL_ANDROID_KEY_STREAM_TYPE to media."), 1u);
    EXPECT_EQ(log.Count("Playback device started."), 1u);
    // The format the sink's samples come in.
    ZelSLStandInGetPlayerFormat(&rate, &channels);
    EXPECT_EQ(rate, 16000u);
    EXPECT_EQ(channels, 1u);
    std::lock_guard<std::mutex> lock(played.mutex);
    // 40 ms of silence first, then buffers of 320 samples: each value x 32767, truncated toward zero.
    ASSERT_EQ(played.samples.size() % 320, 0u);
    for (int i = 0; i < 640; ++i) ASSERT_EQ(played.samples[i], 0) << i;
    std::vector<SLint16> blocks;
    for (std::size_t i = 640; i < played.samples.size(); i += 320) {
        for (std::size_t j = i; j < i + 320; ++j) ASSERT_EQ(played.samples[j], played.samples[i]) << j;
        if (played.samples[i] != 0) blocks.push_back(played.samples[i]);
    }
    EXPECT_EQ(blocks, (std::vector<SLint16>{16383, -16383, 8191}));
}

} // namespace
