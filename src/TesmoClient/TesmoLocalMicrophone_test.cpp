// The local microphone over a real capturer and real remote and local speakers: what starts and
// stops its capture and what each start or stop reports, the sender queue and the slow-step
// warnings at their thresholds (on a clock the test moves), pausing, the settings and their
// answers, the pairing with speakers for echo cancellation, and refused memory.
#include "TesmoClient/TesmoLocalMicrophone.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Client/ZelRemoteParticipant_test.h"
#include "TesmoClient/Internal/TesmoRemoteSpeakerInternal.h"
#include "TesmoClient/Internal/TesmoLocalAudio_test.h"
#include "TesmoClient/TesmoEndpointDevices.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelVirtualClock.h"
#include "common/ZelWaitUntil.h"

namespace tesmo_local_microphone_test {
namespace {

using tesmo_local_audio_test::LocalAudio;
using tesmo_local_audio_test::MakeFrame;
constexpr ZelInt64 kMs = 1000000;

extern const ZelLocalSourceOps kOwnerOps;
struct Owner {
    const ZelLocalSourceOps *ops = &kOwnerOps;
    std::atomic<ZelUint32> nextId{1};
};
const ZelLocalSourceOps kOwnerOps = {
    [](const ZelLocalSourceOps **o) { return reinterpret_cast<Owner *>(o)->nextId.fetch_add(1); },
    [](const ZelLocalSourceOps **, const ZelLocalSource *) {},
    [](const ZelLocalSourceOps **, const ZelLocalSource *) {},
    [](const ZelLocalSourceOps **, const ZelLocalSource *) {},
    [](const ZelLocalSourceOps **, const ZelLocalSource *, const ZelVector_ZelPayload *offer) { return ZelVector_ZelPayloadSize(offer); },
};

std::vector<std::string> PropertyValues(const ZelLocalSource *s, const char *name)
{
    std::vector<std::string> values;
    const ZelVector_ZelProperty &p = ZelLocalSourceGetSource(s)->properties;
    for (const ZelProperty *e = p.begin; e != p.end; ++e)
        if (std::string(ZelStringCStr(&e->name)) == name) values.emplace_back(ZelStringCStr(&e->value));
    return values;
}

// What a remote speaker's stream hands on: counted, and optionally as slow as the test says on
// the virtual clock.
struct Sink {
    zeltest::Counter frames;
    zeltest::VirtualClock *clock = nullptr;
    ZelInt64 takes = 0;
    static ZelInt Send(void *data, const ZelLocalSource *, const ZelMediaFrame *)
    {
        auto *s = static_cast<Sink *>(data);
        if (s->clock != nullptr) s->clock->Advance(s->takes);
        s->frames.Add();
        return 0;
    }
};

struct Levels {
    zeltest::Counter reports;
    zeltest::VirtualClock *clock = nullptr;
    ZelInt64 takes = 0;
    zeltest::Gate *entered = nullptr;
    zeltest::Gate *leave = nullptr;
    std::atomic<ZelInt32> last{0};
    static ZelBool Report(void *data, const ZelSharedPtr *, ZelInt32 energy)
    {
        auto *l = static_cast<Levels *>(data);
        if (l->clock != nullptr) l->clock->Advance(l->takes);
        l->last = energy;
        if (l->entered != nullptr) l->entered->Open();
        if (l->leave != nullptr) EXPECT_TRUE(l->leave->Wait());
        l->reports.Add();
        return true;
    }
};

class TesmoLocalMicrophoneTest : public zeltest::ParticipantTest {
protected:
    void SetUp() override
    {
        zeltest::ParticipantTest::SetUp();
        audio = std::make_unique<LocalAudio>();
        ASSERT_NE(TesmoLocalMicrophoneConstruct(&mic, &audio->endpoint, &audio->capturer, ZelAllocatorGetDefault()), nullptr);
        for (int i = 0; i < 2; ++i) {
            ZelString id;
            ZelStringConstructCStr(&id, i == 0 ? "room-1" : "call-2", ZelAllocatorGetDefault());
            ASSERT_NE(TesmoRemoteSpeakerConstruct_(&remote[i], &id, ZelAllocatorGetDefault()), nullptr);
            ZelStringDestruct(&id);
            TesmoRemoteSpeakerSetSourceMaker_(&remote[i], &MakeSource, this);
        }
    }
    void TearDown() override
    {
        for (auto &r : remote) TesmoLocalMicrophoneRemoveFromRemoteSpeaker(&mic, &r);
        for (auto *s : {&speaker, &other})
            if (s->object != nullptr) TesmoLocalMicrophoneRemoveFromLocalSpeaker(&mic, s);
        audio->Drain();
        TesmoLocalMicrophoneDisable(&mic);
        EXPECT_EQ(ZelSharedPtrGetUseCount(&mic), 1) << "a stream, thread or job still holds the microphone";
        ZelSharedPtrDestruct(&mic);
        for (auto *s : {&speaker, &other}) {
            if (s->object == nullptr) continue;
            TesmoLocalSpeakerDisable(s);
            ZelSharedPtrDestruct(s);
        }
        for (auto &r : remote) ZelSharedPtrDestruct(&r);
        audio.reset();
        zeltest::ParticipantTest::TearDown();
    }
    static ZelLocalSource *MakeSource(void *data, ZelLocalSource *out, const char *name, ZelSourceType type, ZelAllocator *allocator)
    {
        auto *self = static_cast<TesmoLocalMicrophoneTest *>(data);
        *out = ZelLocalSource{};
        return ZelLocalSourceImplConstruct(out, type, nullptr, name, 0, self->session->get(), &self->owner.ops, allocator);
    }
    void MakeSpeakers()
    {
        ASSERT_NE(TesmoLocalSpeakerConstruct(&speaker, &audio->endpoint, &audio->device, ZelAllocatorGetDefault()), nullptr);
        ASSERT_NE(TesmoLocalSpeakerConstruct(&other, &audio->endpoint, &audio->otherDevice, ZelAllocatorGetDefault()), nullptr);
    }
    // The stream the microphone keeps for the remote speaker.
    const TesmoRemoteSpeakerStream *StreamOf(int i)
    {
        auto *p = static_cast<TesmoLocalMicrophoneImpl *>(mic.object);
        for (auto it = ZelList_TesmoRemoteSpeakerStreamBegin(&p->remoteSpeakerStreams);
             it.node != ZelList_TesmoRemoteSpeakerStreamEnd(&p->remoteSpeakerStreams).node; it.node = it.node->next) {
            auto *s = &reinterpret_cast<ZelListNode_TesmoRemoteSpeakerStream *>(it.node)->element;
            if (TesmoRemoteSpeakerStreamIsForSpeaker(s, &remote[i])) return s;
        }
        return nullptr;
    }
    std::vector<ZelInt32> States() { return audio->States(TESMO_ENDPOINT_LOCAL_Microphone, mic); }

    Owner owner;
    std::unique_ptr<LocalAudio> audio;
    TesmoLocalMicrophone mic{};
    TesmoRemoteSpeaker remote[2]{};
    TesmoLocalSpeaker speaker{}, other{};
};

// Nothing uses a new microphone: a reconfiguration starts nothing. The first remote speaker
// starts it (frames reach the stream); a second speaker and a loopback keep it running; when
// the last stream of any kind goes it stops, its sender thread has let go of it, and Stopped is
// reported.
TEST_F(TesmoLocalMicrophoneTest, TheFirstStreamStartsTheCaptureAndTheLastStopsIt)
{
    MakeSpeakers();
    ZelLogCapture log("debug@TesmoClient");
    EXPECT_TRUE(TesmoLocalMicrophoneScheduleReconfigure(&mic));
    EXPECT_TRUE(TesmoLocalMicrophoneRemoveFromRemoteSpeaker(&mic, &remote[1])) << "never added: still the scheduling's answer";
    audio->Drain();
    EXPECT_EQ(States(), std::vector<ZelInt32>{});
    EXPECT_FALSE(TesmoLocalMicrophoneIsStarted_(&mic));
    EXPECT_EQ(log.Count("TesmoLocalMicrophoneRemoveFromRemoteSpeaker"), 0u);

    EXPECT_TRUE(TesmoLocalMicrophoneAddToRemoteSpeaker(&mic, &remote[0]));
    EXPECT_TRUE(TesmoLocalMicrophoneAddToRemoteSpeaker(&mic, &remote[0]));
    audio->Drain();
    EXPECT_EQ(States(), std::vector<ZelInt32>{TESMO_DEVICESTATE_Started});
    EXPECT_EQ(log.Count("TesmoLocalMicrophoneAddToRemoteSpeaker Microphone > room-1"), 1u);
    EXPECT_EQ(log.Count("TesmoLocalMicrophone Microphone Started with sampleRate: 32000 channels:1 mediaFormat:fl32 frameInterval:20"), 1u);
    // A capturing microphone is held by its capture, whatever its sender thread has done yet.
    EXPECT_GE(ZelSharedPtrGetUseCount(&mic), 2);

    Sink sink;
    TesmoRemoteSpeakerStreamSetSendFrame_(StreamOf(0), &Sink::Send, &sink);
    audio->Capture();
    ASSERT_TRUE(sink.frames.WaitFor(1));

    EXPECT_TRUE(TesmoLocalMicrophoneAddToRemoteSpeaker(&mic, &remote[1]));
    EXPECT_TRUE(TesmoLocalMicrophoneAddToLocalSpeaker(&mic, &speaker));
    EXPECT_TRUE(TesmoLocalMicrophoneRemoveFromRemoteSpeaker(&mic, &remote[0]));
    EXPECT_TRUE(TesmoLocalMicrophoneRemoveFromRemoteSpeaker(&mic, &remote[1]));
    audio->Drain();
    EXPECT_EQ(States(), std::vector<ZelInt32>{});
    EXPECT_TRUE(TesmoLocalMicrophoneIsStarted_(&mic));

    EXPECT_TRUE(TesmoLocalMicrophoneRemoveFromLocalSpeaker(&mic, &speaker));
    audio->Drain();
    EXPECT_EQ(States(), std::vector<ZelInt32>{TESMO_DEVICESTATE_Stopped});
    EXPECT_EQ(log.Count("TesmoLocalMicrophone Microphone Stopped"), 1u);
    EXPECT_EQ(ZelSharedPtrGetUseCount(&mic), 1);
    EXPECT_FALSE(ZelAudioCapturerIsStarted(&audio->capturer));
}

// A selected microphone captures without streams and reports each frame's level; deselected it
// stops.
TEST_F(TesmoLocalMicrophoneTest, ASelectedMicrophoneCapturesAndReportsLevels)
{
    Levels levels;
    TesmoLocalMicrophoneSetEnergyReport_(&mic, &Levels::Report, &levels);
    TesmoLocalMicrophoneSetSelected_(&mic, true);
    EXPECT_TRUE(TesmoLocalMicrophoneScheduleReconfigure(&mic));
    audio->Drain();
    EXPECT_EQ(States(), std::vector<ZelInt32>{TESMO_DEVICESTATE_Started});
    for (int i = 0; i < 3; ++i) audio->Capture();
    ASSERT_TRUE(levels.reports.WaitFor(3));
    EXPECT_GT(levels.last.load(), -96) << "a sine has a level";
    TesmoLocalMicrophoneSetSelected_(&mic, false);
    EXPECT_TRUE(TesmoLocalMicrophoneScheduleReconfigure(&mic));
    audio->Drain();
    EXPECT_EQ(States(), std::vector<ZelInt32>{TESMO_DEVICESTATE_Stopped});
}

// A capturer that refuses the microphone's format: the ERROR record, ConfigureError, and nothing
// of the start left (no thread holds the microphone); the next reconfiguration tries again.
TEST_F(TesmoLocalMicrophoneTest, ARefusedStartLeavesNoThread)
{
    const struct {
        ZelUint32 rate, channels;
        const char *text;
    } cases[] = {
        {0, 1, "TesmoLocalMicrophone Mic failed to start with sampleRate: 0 channels:1 mediaFormat:fl32 frameInterval:20"},
        {32000, 0, "TesmoLocalMicrophone Mic failed to start with sampleRate: 32000 channels:0 mediaFormat:fl32 frameInterval:20"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        zeltest::TestCapturerPlatform::Description d("Mic", "7");
        ZelAudioCapturer refusing;
        ASSERT_NE(ZelAudioCapturerConstruct(&refusing, &d.d, ZelAllocatorGetDefault()), nullptr);
        refusing.outputSampleRate = c.rate; // what a device that reports no rate or channels gives
        refusing.outputNumberOfChannels = c.channels;
        TesmoLocalMicrophone m;
        ASSERT_NE(TesmoLocalMicrophoneConstruct(&m, &audio->endpoint, &refusing, ZelAllocatorGetDefault()), nullptr);
        ZelLogCapture log("error@TesmoClient");
        TesmoLocalMicrophoneSetSelected_(&m, true);
        for (int attempt = 0; attempt < 2; ++attempt) EXPECT_TRUE(TesmoLocalMicrophoneScheduleReconfigure(&m));
        audio->Drain();
        EXPECT_EQ(audio->States(TESMO_ENDPOINT_LOCAL_Microphone, m),
                  (std::vector<ZelInt32>{TESMO_DEVICESTATE_ConfigureError, TESMO_DEVICESTATE_ConfigureError}));
        EXPECT_EQ(log.Count(c.text), 2u);
        EXPECT_FALSE(TesmoLocalMicrophoneIsStarted_(&m));
        EXPECT_EQ(ZelSharedPtrGetUseCount(&m), 1);
        ZelSharedPtrDestruct(&m);
        ZelAudioCapturerDestruct(&refusing);
    }
}

// The sender queue holds one second of frames: with its thread held inside one level report,
// 50 more frames wait and the 51st is refused with the warning (the streams got it all the same).
TEST_F(TesmoLocalMicrophoneTest, TheSenderQueueHoldsFiftyFrames)
{
    zeltest::Gate entered, leave;
    Levels levels;
    levels.entered = &entered;
    levels.leave = &leave;
    TesmoLocalMicrophoneSetEnergyReport_(&mic, &Levels::Report, &levels);
    TesmoLocalMicrophoneSetSelected_(&mic, true);
    EXPECT_TRUE(TesmoLocalMicrophoneScheduleReconfigure(&mic));
    audio->Drain();
    ZelAudioFrame frame;
    ASSERT_TRUE(MakeFrame(&frame));
    auto *p = static_cast<TesmoLocalMicrophoneImpl *>(mic.object);
    ZelLogCapture log("warning@TesmoClient");
    TesmoLocalMicrophoneCallbackFromZelAudioCapturer(&audio->capturer, &frame, &p->self.core);
    ASSERT_TRUE(entered.Wait());
    for (int i = 0; i < 50; ++i) TesmoLocalMicrophoneCallbackFromZelAudioCapturer(&audio->capturer, &frame, &p->self.core);
    EXPECT_EQ(log.Count("too many frames in the sender frame fifo."), 0u);
    TesmoLocalMicrophoneCallbackFromZelAudioCapturer(&audio->capturer, &frame, &p->self.core);
    EXPECT_EQ(log.Count("TesmoLocalMicrophoneCallbackFromZelAudioCapturer Microphone too many frames in the sender frame fifo."), 1u);
    leave.Open();
    ASSERT_TRUE(levels.reports.WaitFor(51));
    ZelAudioFrameDestruct(&frame);
    TesmoLocalMicrophoneSetSelected_(&mic, false);
}

// Slow steps against their limits, on a clock the test moves: sending to the remote speakers
// is measured against the frame's 20 ms, the level report against 101 ms.
TEST_F(TesmoLocalMicrophoneTest, SlowStepsAreWarnedAtTheirThresholds)
{
    EXPECT_TRUE(TesmoLocalMicrophoneAddToRemoteSpeaker(&mic, &remote[0]));
    audio->Drain();
    ZelAudioFrame frame;
    ASSERT_TRUE(MakeFrame(&frame));
    const struct {
        bool level;
        ZelInt64 takes;
        const char *warning; // nullptr: none
    } cases[] = {
        {false, 25 * kMs, "TesmoLocalMicrophoneAddAudioFrame Sending to Remote took 25msecs"},
        {false, 20 * kMs, nullptr},
        {true, 101 * kMs, "TesmoLocalMicrophoneAddAudioFrame Drawing volume bar took 101msecs"},
        {true, 100 * kMs, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.takes);
        zeltest::VirtualClock clock;
        Sink sink;
        sink.clock = &clock;
        sink.takes = c.level ? 0 : c.takes;
        Levels levels;
        levels.clock = &clock;
        levels.takes = c.level ? c.takes : 0;
        TesmoRemoteSpeakerStreamSetSendFrame_(StreamOf(0), &Sink::Send, &sink);
        TesmoLocalMicrophoneSetEnergyReport_(&mic, &Levels::Report, &levels);
        ZelLogCapture log("warning@TesmoClient");
        EXPECT_TRUE(c.level ? TesmoLocalMicrophoneAddAudioFrameAsync(&mic, &frame) : TesmoLocalMicrophoneAddAudioFrame(&mic, &frame));
        EXPECT_EQ(log.Count("took"), c.warning != nullptr ? 1u : 0u);
        if (c.warning != nullptr) EXPECT_EQ(log.Count(c.warning), 1u);
        EXPECT_EQ(levels.last.load(), c.level ? -20 : 0);
        TesmoLocalMicrophoneSetEnergyReport_(&mic, nullptr, nullptr);
    }
    ZelAudioFrameDestruct(&frame);
}

// A paused microphone keeps its capture and tells its rooms so ("paused" "true", also on a
// speaker added while paused), but its frames reach no stream and no level is reported.
TEST_F(TesmoLocalMicrophoneTest, APausedMicrophoneCapturesButDeliversNothing)
{
    EXPECT_TRUE(TesmoLocalMicrophoneAddToRemoteSpeaker(&mic, &remote[0]));
    audio->Drain();
    EXPECT_TRUE(TesmoLocalMicrophonePause(&mic));
    EXPECT_TRUE(TesmoLocalMicrophoneIsPaused(&mic));
    EXPECT_TRUE(TesmoLocalMicrophoneAddToRemoteSpeaker(&mic, &remote[1]));
    audio->Drain();
    EXPECT_TRUE(TesmoLocalMicrophoneIsStarted_(&mic));
    EXPECT_TRUE(ZelAudioCapturerIsStarted(&audio->capturer));
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(PropertyValues(TesmoRemoteSpeakerStreamGetLocalSource_(StreamOf(i)), "paused"), std::vector<std::string>{"true"});

    Sink sink;
    Levels levels;
    TesmoRemoteSpeakerStreamSetSendFrame_(StreamOf(0), &Sink::Send, &sink);
    TesmoLocalMicrophoneSetEnergyReport_(&mic, &Levels::Report, &levels);
    ZelAudioFrame frame;
    ASSERT_TRUE(MakeFrame(&frame));
    EXPECT_FALSE(TesmoLocalMicrophoneAddAudioFrame(&mic, &frame));
    EXPECT_FALSE(TesmoLocalMicrophoneAddAudioFrameAsync(&mic, &frame));
    EXPECT_EQ(sink.frames.Get(), 0);
    EXPECT_EQ(levels.reports.Get(), 0);

    EXPECT_TRUE(TesmoLocalMicrophoneResume(&mic));
    EXPECT_EQ(PropertyValues(TesmoRemoteSpeakerStreamGetLocalSource_(StreamOf(0)), "paused"), std::vector<std::string>{"false"});
    EXPECT_TRUE(TesmoLocalMicrophoneAddAudioFrame(&mic, &frame));
    EXPECT_EQ(sink.frames.Get(), 1);
    ZelAudioFrameDestruct(&frame);
}

// The settings reach the capturer and answer as it does; once detached they answer false or 0
// and change nothing, for good.
TEST_F(TesmoLocalMicrophoneTest, SettingsAnswerAsTheCapturerDoes)
{
    const struct {
        ZelUint32 set, get;
    } volumes[] = {{40, 40}, {100, 100}, {150, 100}};
    for (const auto &v : volumes) {
        TesmoLocalMicrophoneSetVolume(&mic, v.set);
        EXPECT_EQ(TesmoLocalMicrophoneGetVolume(&mic), v.get) << v.set;
    }
    EXPECT_TRUE(TesmoLocalMicrophoneSetVoiceProcessing(&mic, true));
    EXPECT_TRUE(TesmoLocalMicrophoneSetAutoGain(&mic, true));
    EXPECT_TRUE(TesmoLocalMicrophoneSetVoiceProcessing(&mic, false));
    EXPECT_FALSE(TesmoLocalMicrophoneGetVoiceProcessing(&mic));
    EXPECT_TRUE(TesmoLocalMicrophoneGetAutoGain(&mic)) << "the other bit stays";

    // A running capturer refuses a new component set and signal type; the conference hears of
    // the type only once it took effect.
    EXPECT_TRUE(TesmoLocalMicrophoneAddToRemoteSpeaker(&mic, &remote[0]));
    const auto signal = [&] { return std::string(ZelStringCStr(&ZelLocalSourceGetSource(TesmoRemoteSpeakerStreamGetLocalSource_(StreamOf(0)))->signal)); };
    TesmoLocalMicrophoneSetSelected_(&mic, true);
    EXPECT_TRUE(TesmoLocalMicrophoneScheduleReconfigure(&mic));
    audio->Drain();
    EXPECT_FALSE(TesmoLocalMicrophoneSetVoiceProcessing(&mic, true));
    EXPECT_FALSE(TesmoLocalMicrophoneSetSignalType(&mic, TESMO_DEVICEAUDIOSIGNALTYPE_Unprocessed));
    EXPECT_EQ(TesmoLocalMicrophoneGetSignalType(&mic), TESMO_DEVICEAUDIOSIGNALTYPE_Voice);
    EXPECT_EQ(signal(), "");
    TesmoLocalMicrophoneSetSelected_(&mic, false);
    EXPECT_TRUE(TesmoLocalMicrophoneRemoveFromRemoteSpeaker(&mic, &remote[0]));
    audio->Drain();
    // The start that the new stream asks for waits behind a held work thread (the gate outlives
    // the job that waits on it: the drain below).
    zeltest::Gate release;
    audio->HoldWorkThread(&release);
    EXPECT_TRUE(TesmoLocalMicrophoneAddToRemoteSpeaker(&mic, &remote[0]));
    EXPECT_TRUE(TesmoLocalMicrophoneSetSignalType(&mic, TESMO_DEVICEAUDIOSIGNALTYPE_Unprocessed));
    EXPECT_EQ(signal(), "unprocessed");
    release.Open();
    EXPECT_TRUE(TesmoLocalMicrophoneRemoveFromRemoteSpeaker(&mic, &remote[0]));
    audio->Drain();
    EXPECT_EQ(TesmoLocalMicrophoneGetSignalType(&mic), TESMO_DEVICEAUDIOSIGNALTYPE_Unprocessed);
    EXPECT_FALSE(TesmoLocalMicrophoneGetAutoGain(&mic)) << "unprocessed clears every component";
    EXPECT_FALSE(TesmoLocalMicrophoneSetSignalType(&mic, TesmoDeviceAudioSignalType(5)));

    States();
    ZelAudioCapturer another{};
    EXPECT_FALSE(TesmoLocalMicrophoneDisableIfAudioCapturer(&mic, &another));
    EXPECT_TRUE(TesmoLocalMicrophoneIsAudioCapturer(&mic, &audio->capturer));
    EXPECT_TRUE(TesmoLocalMicrophoneDisableIfAudioCapturer(&mic, &audio->capturer));
    EXPECT_FALSE(TesmoLocalMicrophoneDisableIfAudioCapturer(&mic, &audio->capturer));
    EXPECT_FALSE(TesmoLocalMicrophoneDisable(&mic));
    TesmoLocalMicrophoneSetVolume(&mic, 50);
    EXPECT_EQ(TesmoLocalMicrophoneGetVolume(&mic), 0u);
    EXPECT_EQ(ZelAudioCapturerGetVolume(&audio->capturer), 100u);
    EXPECT_FALSE(TesmoLocalMicrophoneSetAutoGain(&mic, true));
    EXPECT_FALSE(TesmoLocalMicrophoneGetAutoGain(&mic));
    EXPECT_FALSE(TesmoLocalMicrophoneSetVoiceProcessing(&mic, true));
    EXPECT_FALSE(TesmoLocalMicrophoneSetSignalType(&mic, TESMO_DEVICEAUDIOSIGNALTYPE_Voice));
    EXPECT_EQ(TesmoLocalMicrophoneGetSignalType(&mic), TESMO_DEVICEAUDIOSIGNALTYPE_Voice);
    EXPECT_FALSE(TesmoLocalMicrophoneEnableDebugRecording(&mic, "/tmp"));
    EXPECT_FALSE(TesmoLocalMicrophoneIsDebugRecordingEnabled(&mic));
    TesmoLocalMicrophoneStats stats;
    TesmoLocalMicrophoneStatsConstruct(&stats, ZelAllocatorGetDefault());
    EXPECT_FALSE(TesmoLocalMicrophoneGetStats(&mic, &stats));
    TesmoLocalMicrophoneStatsDestruct(&stats);
    // A detached microphone never captures again.
    TesmoLocalMicrophoneSetSelected_(&mic, true);
    EXPECT_TRUE(TesmoLocalMicrophoneScheduleReconfigure(&mic));
    audio->Drain();
    EXPECT_EQ(States(), std::vector<ZelInt32>{});
    EXPECT_FALSE(ZelAudioCapturerIsStarted(&audio->capturer));
    TesmoLocalMicrophoneSetSelected_(&mic, false);
}

// Statistics of a capturing microphone with a remote and a loopback stream.
TEST_F(TesmoLocalMicrophoneTest, StatisticsOfACapturingMicrophone)
{
    MakeSpeakers();
    TesmoLocalMicrophoneStats stats;
    TesmoLocalMicrophoneStatsConstruct(&stats, ZelAllocatorGetDefault());
    EXPECT_FALSE(TesmoLocalMicrophoneGetStats(&mic, &stats)) << "not capturing";
    EXPECT_TRUE(TesmoLocalMicrophoneAddToRemoteSpeaker(&mic, &remote[0]));
    EXPECT_TRUE(TesmoLocalMicrophoneAddToLocalSpeaker(&mic, &speaker));
    audio->Drain();
    ASSERT_TRUE(TesmoLocalMicrophoneGetStats(&mic, &stats));
    EXPECT_STREQ(ZelStringCStr(&stats.name), "Microphone");
    EXPECT_STREQ(ZelStringCStr(&stats.id), "0");
    EXPECT_EQ(stats.sampleRateSet, 32000u);
    EXPECT_EQ(stats.numberOfChannels, 1u);
    EXPECT_EQ(stats.bitsPerSample, 32u);
    EXPECT_EQ(ZelVector_TesmoRemoteSpeakerStreamStatsSize(&stats.remoteSpeakerStreams), 1u);
    TesmoLocalMicrophoneStatsDestruct(&stats);
}

// Pairing: on with A then with B leaves B paired and A told; off with another speaker still ends
// it; Unprocessed ends it and refuses a new one; a detached or destroyed speaker takes its device
// back from the capturer.
TEST_F(TesmoLocalMicrophoneTest, PairingFollowsTheLastSuccessfulSwitch)
{
    MakeSpeakers();
    ZelLogCapture log("debug@TesmoClient");
    EXPECT_TRUE(TesmoLocalMicrophoneSetEchoCancellation(&mic, &speaker, true));
    EXPECT_EQ(ZelAudioCapturerGetPlaybackDevice(&audio->capturer), &audio->device);
    EXPECT_TRUE(TesmoLocalMicrophoneSetEchoCancellation(&mic, &other, true));
    EXPECT_EQ(ZelAudioCapturerGetPlaybackDevice(&audio->capturer), &audio->otherDevice);
    EXPECT_EQ(log.Count("TesmoLocalSpeakerPairLocalMicrophone Speaker UnPairing with Microphone"), 1u);
    EXPECT_EQ(log.Count("TesmoLocalSpeakerPairLocalMicrophone Headset Pairing with Microphone"), 1u);
    EXPECT_TRUE(TesmoLocalMicrophoneIsPaired_(&mic));
    EXPECT_TRUE(TesmoLocalMicrophoneSetEchoCancellation(&mic, &speaker, false));
    EXPECT_FALSE(TesmoLocalMicrophoneIsPaired_(&mic));
    EXPECT_EQ(ZelAudioCapturerGetPlaybackDevice(&audio->capturer), nullptr);
    audio->Drain();
    EXPECT_EQ(States(), std::vector<ZelInt32>{});

    // Unprocessed ends a pairing, and then switching on is an error that pairs nothing.
    EXPECT_TRUE(TesmoLocalMicrophoneSetEchoCancellation(&mic, &speaker, true));
    EXPECT_TRUE(TesmoLocalMicrophoneSetSignalType(&mic, TESMO_DEVICEAUDIOSIGNALTYPE_Unprocessed));
    EXPECT_FALSE(TesmoLocalMicrophoneIsPaired_(&mic));
    EXPECT_EQ(ZelAudioCapturerGetPlaybackDevice(&audio->capturer), nullptr);
    EXPECT_FALSE(TesmoLocalMicrophoneSetEchoCancellation(&mic, &speaker, true));
    EXPECT_FALSE(TesmoLocalMicrophoneSetEchoCancellation(&mic, nullptr, true));
    EXPECT_EQ(States(), (std::vector<ZelInt32>{TESMO_DEVICESTATE_ConfigureError, TESMO_DEVICESTATE_ConfigureError}));
    EXPECT_TRUE(TesmoLocalMicrophoneSetSignalType(&mic, TESMO_DEVICEAUDIOSIGNALTYPE_Voice));
    EXPECT_FALSE(TesmoLocalMicrophoneIsPaired_(&mic)) << "voice does not pair again";

    // Detaching the paired speaker.
    EXPECT_TRUE(TesmoLocalMicrophoneSetEchoCancellation(&mic, &speaker, true));
    EXPECT_TRUE(TesmoLocalSpeakerDisableIfAudioPlaybackDevice(&speaker, &audio->device));
    EXPECT_EQ(log.Count("TesmoLocalSpeaker Speaker UnPairing from Microphone"), 1u);
    EXPECT_FALSE(TesmoLocalMicrophoneIsPaired_(&mic));
    EXPECT_EQ(ZelAudioCapturerGetPlaybackDevice(&audio->capturer), nullptr);

    // Destroying the paired speaker: the dying speaker is not promoted, yet its device leaves
    // the capturer.
    EXPECT_TRUE(TesmoLocalMicrophoneSetEchoCancellation(&mic, &other, true));
    EXPECT_EQ(ZelAudioCapturerGetPlaybackDevice(&audio->capturer), &audio->otherDevice);
    ZelSharedPtrReset(&other);
    EXPECT_FALSE(TesmoLocalMicrophoneIsPaired_(&mic));
    EXPECT_EQ(ZelAudioCapturerGetPlaybackDevice(&audio->capturer), nullptr);
    TesmoLocalMicrophoneShowDebugDialog(&mic);
    TesmoLocalMicrophoneHideDebugDialog(&mic);
}

// A capturer that already has another device refuses the pairing: an error, the microphone not
// paired, the speaker recording it all the same.
TEST_F(TesmoLocalMicrophoneTest, ARefusedRegistrationIsAConfigureError)
{
    MakeSpeakers();
    ASSERT_TRUE(ZelAudioCapturerRegisterPlaybackDevice(&audio->capturer, &audio->otherDevice));
    EXPECT_FALSE(TesmoLocalMicrophoneSetEchoCancellation(&mic, &speaker, true));
    EXPECT_FALSE(TesmoLocalMicrophoneIsPaired_(&mic));
    EXPECT_TRUE(static_cast<TesmoLocalSpeakerImpl *>(speaker.object)->paired);
    EXPECT_EQ(States(), std::vector<ZelInt32>{TESMO_DEVICESTATE_ConfigureError});
    EXPECT_TRUE(ZelAudioCapturerUnregisterPlaybackDevice(&audio->capturer, &audio->otherDevice));
}

// A job without its microphone is refused with the warning.
TEST_F(TesmoLocalMicrophoneTest, AJobWithoutItsMicrophoneDoesNothing)
{
    ZelLogCapture log("warning@TesmoClient");
    ZelProperties empty;
    ASSERT_NE(ZelPropertiesConstruct(&empty, ZelAllocatorGetDefault()), nullptr);
    TesmoLocalMicrophoneReconfigure(&empty);
    TesmoLocalSpeakerReconfigure(&empty);
    ZelPropertiesDestruct(&empty);
    EXPECT_EQ(log.Count("TesmoLocalMicrophoneReconfigure TesmoLocalMicrophone is invalid"), 1u);
    EXPECT_EQ(log.Count("TesmoLocalSpeakerReconfigure TesmoLocalSpeaker is invalid"), 1u);
}

// Every allocation of the constructions refused in turn: nothing is left behind, and a pair
// record whose platform refuses fails the microphone.
TEST_F(TesmoLocalMicrophoneTest, RefusedMemoryLeavesNothing)
{
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        TesmoLocalMicrophone m;
        if (TesmoLocalMicrophoneConstruct(&m, &audio->endpoint, &audio->capturer, ledger) != nullptr) ZelSharedPtrDestruct(&m);
    });
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        TesmoLocalSpeaker s;
        if (TesmoLocalSpeakerConstruct(&s, &audio->endpoint, &audio->device, ledger) != nullptr) ZelSharedPtrDestruct(&s);
    });
    MakeSpeakers();
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        TesmoDevice d;
        ASSERT_NE(TesmoDeviceConstructFromLocalMicrophone(&d, &mic, ZelAllocatorGetDefault()), nullptr);
        TesmoLocalSpeakerStream s;
        if (TesmoLocalSpeakerStreamConstruct(&s, &speaker, nullptr, nullptr, &d, nullptr, 1, ledger) != nullptr) ZelSharedPtrDestruct(&s);
        TesmoDeviceDestruct(&d);
        audio->Drain();
        EXPECT_EQ(TesmoLocalSpeakerGetStreamCount_(&speaker), 0u);
    });
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        TesmoLocalMicrophone m;
        if (TesmoLocalMicrophoneConstruct(&m, &audio->endpoint, &audio->capturer, ledger) == nullptr) return;
        // Either may yield false for a refused job after the stream was made: removed all the same.
        TesmoLocalMicrophoneAddToLocalSpeaker(&m, &speaker);
        TesmoLocalMicrophoneRemoveFromLocalSpeaker(&m, &speaker);
        TesmoLocalMicrophoneAddToRemoteSpeaker(&m, &remote[0]);
        TesmoLocalMicrophoneRemoveFromRemoteSpeaker(&m, &remote[0]);
        audio->Drain();
        // A refused job may have left it capturing: the endpoint detaches it before letting go.
        TesmoLocalMicrophoneDisable(&m);
        EXPECT_EQ(ZelSharedPtrGetUseCount(&m), 1);
        ZelSharedPtrDestruct(&m);
    });
    static const ZelAudioDevicePairHooks_ refusing = {[](ZelAudioDevicePair *) -> ZelBool { return false; }, [](ZelAudioDevicePair *) {},
                                                      [](ZelAudioDevicePair *) {}, [](ZelAudioDevicePair *) {}};
    ZelAudioDevicePairSetHooks_(&refusing);
    ZelLedgerAllocator ledger;
    TesmoLocalMicrophone m;
    EXPECT_EQ(TesmoLocalMicrophoneConstruct(&m, &audio->endpoint, &audio->capturer, ledger), nullptr);
    ZelAudioDevicePairSetHooks_(nullptr);
}

// A microphone still capturing when its endpoint ends (selected, never deselected; listed by the
// device managers or selected without them) stops there: its sender thread, the frames it has
// queued and taken, and the microphone itself all come back once the application's last handle
// goes, instead of capturing for good with nobody left to stop it.
TEST(TesmoLocalMicrophoneOfAnEndingEndpoint, StopsAndGivesBackItsThreadFramesAndRecord)
{
    for (const bool listed : {true, false}) {
        SCOPED_TRACE(listed ? "listed and selected" : "selected without the device managers");
        ZelLedgerAllocator ledger;
        auto audio = std::make_unique<LocalAudio>();
        TesmoLocalMicrophone m;
        ASSERT_NE(TesmoLocalMicrophoneConstruct(&m, &audio->endpoint, &audio->capturer, ledger), nullptr);
        Levels levels;
        TesmoLocalMicrophoneSetEnergyReport_(&m, &Levels::Report, &levels);
        if (listed) {
            ASSERT_TRUE(TesmoEndpointDeviceManagerLocalMicrophoneEvent(&audio->endpoint, &m, TESMO_DEVICESTATE_Added));
            ASSERT_TRUE(TesmoEndpointSelectLocalMicrophone(&audio->endpoint, &m));
        } else {
            TesmoEndpointLocalMicrophoneSelectAdvanced(&audio->endpoint, &m, false);
        }
        audio->Drain();
        ASSERT_TRUE(TesmoLocalMicrophoneIsStarted_(&m));
        // Frames pass the sender thread; no report holds the endpoint any more once all four
        // are told, so that the endpoint ends with the test's handle, on this thread.
        for (int i = 0; i < 4; ++i) audio->Capture();
        ASSERT_TRUE(levels.reports.WaitFor(4));
        ASSERT_TRUE(zeltest::WaitUntil([&] { return ZelSharedPtrGetUseCount(&audio->endpoint) == 1; }));
        TesmoLocalMicrophone kept;
        ASSERT_NE(ZelSharedPtrConstructCopy(&kept, &m), nullptr);
        ZelSharedPtrDestruct(&m);
        audio.reset();
        EXPECT_FALSE(TesmoLocalMicrophoneIsStarted_(&kept));
        EXPECT_EQ(ZelSharedPtrGetUseCount(&kept), 1) << "the capture or its sender thread still holds the microphone";
        ZelSharedPtrDestruct(&kept);
        EXPECT_EQ(ledger.outstanding(), 0u);
    }
}

// The endpoint's last handle may go while a level report holds it: the endpoint then ends on the
// microphone's own sender thread, which cannot join itself. The microphone still stops, and its
// thread, frames and record still come back.
TEST(TesmoLocalMicrophoneOfAnEndingEndpoint, AnEndpointEndingInsideALevelReportStillStopsItsMicrophone)
{
    ZelLedgerAllocator ledger;
    LocalAudio audio; // the capturer, which outlives the endpoint below
    TesmoEndpoint endpoint;
    ASSERT_NE(TesmoEndpointConstruct(&endpoint, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
    TesmoLocalMicrophone m;
    ASSERT_NE(TesmoLocalMicrophoneConstruct(&m, &endpoint, &audio.capturer, ledger), nullptr);
    zeltest::Gate entered, leave;
    Levels levels;
    levels.entered = &entered;
    levels.leave = &leave;
    TesmoLocalMicrophoneSetEnergyReport_(&m, &Levels::Report, &levels);
    TesmoEndpointLocalMicrophoneSelectAdvanced(&endpoint, &m, false);
    // The selection's start runs on the endpoint's own work thread.
    ASSERT_TRUE(zeltest::WaitUntil([&] { return TesmoLocalMicrophoneIsStarted_(&m) != 0; }));
    audio.Capture();
    ASSERT_TRUE(entered.Wait());
    // The report holds the endpoint: the application's handles go meanwhile.
    ZelSharedPtrDestruct(&endpoint);
    leave.Open();
    ASSERT_TRUE(zeltest::WaitUntil([&] { return ZelSharedPtrGetUseCount(&m) == 1; })) << "the capture still holds the microphone";
    EXPECT_FALSE(TesmoLocalMicrophoneIsStarted_(&m));
    ZelSharedPtrDestruct(&m);
    EXPECT_EQ(ledger.outstanding(), 0u);
}

} // namespace
} // namespace tesmo_local_microphone_test
