// A loopback call end to end: far-end speech plays on the speaker through the OpenSL ES
// stand-in's player; the stand-in's recorder hears it back through a 75 ms delay, a short echo
// path and a gain (with the player's two queued buffers the echo comes 115 to 135 ms after the
// reference, by the two threads' phase); the microphone, registered with the speaker, cancels it.
// Its echo return loss enhancement over far-only speech after 2 s must reach 40 dB (the floor the
// echo canceller holds offline), set beside speexdsp's canceller run offline on the same
// microphone signal (the device recording) and the same far end (what the player played).
// It runs on the real clock, so its suite is a Live one: ctest gives it the machine alone (on a
// machine busy with other tests the threads' timing, and with it the echo's, is not the call's).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "DeviceManager/ZelAudioCapturer.h"
#include "DeviceManager/ZelAudioPlaybackDevice.h"
#include "ZelOpenSLStandIn.h"
#include "audio/ZelAudioAecHarness.h"
#include "audio/ZelAudioSpeexReference.h"
#include "audio/ZelAudioTestCapturerPlatform.h"
#include "audio/ZelAudioTestFrames.h"
#include "audio/ZelAudioTools.h"
#include "common/ZelTempDir.h"
#include "common/ZelTestSync.h"

namespace {

namespace za = zeltest::audio;

struct Heard {
    std::mutex mutex;
    std::vector<float> samples;
    zeltest::Counter frames;
};

void Hear(ZelAudioCapturer *, const ZelAudioFrame *frame, void *data)
{
    auto *h = static_cast<Heard *>(data);
    const auto *s = static_cast<const float *>(ZelAudioFrameGetData(frame));
    {
        std::lock_guard<std::mutex> lock(h->mutex);
        h->samples.insert(h->samples.end(), s, s + ZelAudioFrameGetNumberOfSamples(frame));
    }
    h->frames.Add();
}

struct PlayedPcm {
    std::mutex mutex;
    std::vector<float> samples;
    zeltest::Counter buffers;
};

void KeepPlayed(void *data, const SLint16 *samples, SLuint32 count)
{
    auto *p = static_cast<PlayedPcm *>(data);
    {
        std::lock_guard<std::mutex> lock(p->mutex);
        for (SLuint32 i = 0; i < count; ++i) p->samples.push_back(float(samples[i]) / 32768.0f);
    }
    p->buffers.Add();
}

// The far end has pauses of digital silence, and so has the microphone (the stand-in adds no
// noise): the canceller must keep its reference in step across them.
TEST(LiveAudioCapturerEcho, LoopbackCallReachesTheCancellerFloor)
{
    if (!za::Installed(za::Espeak()) || !za::Installed(za::Sox())) GTEST_SKIP() << "espeak-ng and sox are needed";
    unsigned speechRate = 0;
    std::vector<float> speech = za::EspeakSpeech(
        "The quick brown fox jumps over the lazy dog while the echo canceller listens to every word that comes back "
        "from the loudspeaker.",
        &speechRate);
    ASSERT_FALSE(speech.empty());
    const std::vector<float> once = za::SoxRate(speech, speechRate, 16000);
    std::vector<float> far;
    for (int i = 0; i < 1; ++i) {
        far.insert(far.end(), once.begin(), once.end());
        far.insert(far.end(), 4000, 0.0f);
    }
    for (float &v : far) v *= 0.5f;
    const std::size_t frames = far.size() / 320;
    // The canceller has 2 s to converge; the echo is measured over the rest.
    ASSERT_GT(frames, 200u);

    ZelSLStandInReset();
    // The real clock: the pipeline lines the two roads up by their time stamps.
    ZelSLStandInSetSpeed(1);
    const float path[] = {0.5f, 0.3f, -0.1f, 0.05f};
    ASSERT_TRUE(ZelSLStandInSetRecorderLoopback(1200, path, 4, 1.0f, nullptr));
    PlayedPcm played;
    ZelSLStandInSetPlayerSink(KeepPlayed, &played);
    {
        zeltest::CapturerModules modules;
        zeltest::TestCapturerPlatform::Description microphone;
        ZelAudioPlaybackDeviceDescription speaker;
        ZelStringConstructCStr(&speaker.name, "Speaker", ZelAllocatorGetDefault());
        ZelStringConstructCStr(&speaker.manufacturer, "Speaker", ZelAllocatorGetDefault());
        ZelStringConstructCStr(&speaker.id, "0", ZelAllocatorGetDefault());
        speaker.type = 0;
        ZelAudioPlaybackDevice device;
        ZelAudioCapturer capturer;
        ASSERT_NE(ZelAudioPlaybackDeviceConstruct(&device, &speaker, ZelAllocatorGetDefault()), nullptr);
        ASSERT_NE(ZelAudioCapturerConstruct(&capturer, &microphone.d, ZelAllocatorGetDefault()), nullptr);
        ASSERT_TRUE(ZelAudioCapturerRegisterPlaybackDevice(&capturer, &device));
        // The canceller and its noise suppression alone: gain control would lift what is left.
        ASSERT_TRUE(ZelAudioCapturerSetVoiceProcessingComponents(&capturer, ZEL_AUDIO_CAPTURER_VOICE_PROCESSING));
        ZelTempDir dir("capturer-echo");
        ZelString directory;
        ZelStringConstructCStr(&directory, (dir.path() + "/").c_str(), ZelAllocatorGetDefault());
        ZelAudioCapturerSetAudioDebugDirectory(&capturer, &directory);
        Heard heard;
        const ZelMediaFormat fl32{ZEL_AUDIO_FORMAT_FL32};
        // From here on every object is torn down whatever fails, so that no thread outlives its data.
        bool ran = ZelAudioCapturerStart(&capturer, 16000, 1, &fl32, 20, Hear, &heard) && ZelAudioPlaybackDeviceStart(&device);
        ZelAudioPlaybackStream *stream = ran ? ZelAudioPlaybackDeviceAddStream(&device, "far", 0) : nullptr;
        ran = ran && stream != nullptr;
        if (ran) ZelAudioPlaybackStreamSetDejitter(stream, false);
        // The far end is handed over as it plays, a few frames ahead of the player.
        for (std::size_t i = 0; ran && i < frames; ++i) {
            ran = i < 8 || played.buffers.WaitFor(int(i) - 8);
            zeltest::AudioFrame f = zeltest::AudioFrame::Filled(ZEL_AUDIO_FORMAT_FL32, 320, 16000, 1, 0, ZelAllocatorGetDefault());
            std::copy(far.begin() + std::ptrdiff_t(i * 320), far.begin() + std::ptrdiff_t(i * 320 + 320),
                      static_cast<float *>(ZelAudioFrameGetData(f)));
            ran = ran && ZelAudioPlaybackStreamPlayAudioFrame(stream, f);
        }
        ran = ran && heard.frames.WaitFor(int(frames) + 20);
        EXPECT_TRUE(ran);
        ZelAudioCapturerStop(&capturer);
        ZelAudioPlaybackDeviceStop(&device);
        ZelAudioCapturerUnregisterPlaybackDevice(&capturer, &device);
        ZelAudioCapturerDestruct(&capturer);
        ZelAudioPlaybackDeviceDestruct(&device);
        ZelStringDestruct(&directory);
        ZelStringDestruct(&speaker.name);
        ZelStringDestruct(&speaker.manufacturer);
        ZelStringDestruct(&speaker.id);
        ZelSLStandInSetPlayerSink(nullptr, nullptr);
        ASSERT_TRUE(ran);

        // The microphone as recorded, and what the player played, both from the start of the
        // playback. The recordings restart when the playback starts; their names hold the second
        // they began in, so where it fell in the next second the last name is the restarted one.
        std::string deviceFile;
        for (const auto &e : std::filesystem::directory_iterator(dir.path()))
            if (e.path().string().ends_with("_capture_0_device.wav")) deviceFile = std::max(deviceFile, e.path().string());
        unsigned rate = 0;
        const std::vector<float> mic = za::ReadWav(deviceFile, &rate);
        ASSERT_EQ(rate, 16000u);
        std::lock_guard<std::mutex> lock(heard.mutex);
        std::lock_guard<std::mutex> lockPlayed(played.mutex);
        const std::size_t n = std::min({mic.size(), heard.samples.size(), played.samples.size()});
        ASSERT_GT(n, 16000u * 4) << "microphone " << mic.size() << " (" << deviceFile << ", "
                                 << (deviceFile.empty() ? 0 : std::filesystem::file_size(deviceFile)) << " bytes), heard "
                                 << heard.samples.size() << ", played " << played.samples.size();
        // Far-only speech from 2 s to the end of the far signal.
        const za::Span measured{32000, std::min(n, far.size())};
        const double ours = za::ErleDb(mic, heard.samples, measured);
        // The player's output lines up with the microphone: the recorder hears only what was played.
        const std::vector<float> speex = za::SpeexCancel(played.samples, mic, 16000, false);
        const std::vector<float> speexPre = za::SpeexCancel(played.samples, mic, 16000, true);
        const double speexErle = za::ErleDb(mic, speex, measured), speexPreErle = za::ErleDb(mic, speexPre, measured);
        std::printf("loopback erle: ours %.1f dB, speexdsp %.1f dB, speexdsp with preprocessor %.1f dB\n", ours, speexErle,
                    speexPreErle);
        EXPECT_GT(ours, 40.0);
        EXPECT_GT(ours, speexPreErle);
    }
    EXPECT_EQ(ZelSLStandInCount("objects"), 0u);
    ZelSLStandInReset();
}

} // namespace
