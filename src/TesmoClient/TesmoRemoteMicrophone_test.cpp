// The remote microphone over a participant's source of a gathered media session and real local
// speakers: the signal type from the description, how the streams' modes show or hide the
// source, decoded frames reaching every speaker, statistics, disabling, and refused memory.
#include "TesmoClient/TesmoRemoteMicrophone.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Client/ZelRemoteParticipant_test.h"
#include "TesmoClient/Internal/TesmoRemoteMicrophoneInternal.h"
#include "TesmoClient/Internal/TesmoLocalAudio_test.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"

namespace tesmo_remote_microphone_test {
namespace {

using tesmo_local_audio_test::LocalAudio;
using tesmo_local_audio_test::MakeFrame;

// What the source was asked, in order.
std::vector<std::string> gAsked;

// The fixture gives each test one participant, Alice, with one audio source, and two speakers on
// one endpoint with different devices. The source's operations are replaced by recorders, so a
// test can compare the exact order of requests.
class TesmoRemoteMicrophoneTest : public zeltest::ParticipantTest {
protected:
    void SetUp() override
    {
        zeltest::ParticipantTest::SetUp();
        // The record is global and outlives a test, so what an earlier test asked has to go first.
        gAsked.clear();
        // The lambdas capture nothing, which lets them become plain function pointers in the
        // operations table; that is why they write to a global and not to a member.
        ops.show = [](const ZelRemoteSourceOps *const *, const ZelRemoteSource *, const ZelSourceShowParameters *) -> ZelBool {
            gAsked.push_back("show");
            return true;
        };
        ops.requestUpdate = [](const ZelRemoteSourceOps *const *, const ZelRemoteSource *) -> ZelBool {
            gAsked.push_back("auto");
            return true;
        };
        ops.hide = [](const ZelRemoteSourceOps *const *, const ZelRemoteSource *) -> ZelBool {
            gAsked.push_back("hide");
            return true;
        };
        audio = std::make_unique<LocalAudio>();
        ASSERT_TRUE(Make(&participant, "p1", zeltest::SourceList{{"a1", ZEL_SOURCETYPE_InteractiveAudio, 200, "Mic"}}, "Alice"));
        ZelVector_ZelRemoteSource sources;
        ZelVector_ZelRemoteSourceConstruct(&sources, ZelAllocatorGetDefault());
        ASSERT_TRUE(ZelRemoteParticipantGetSources(&participant, &sources));
        ASSERT_EQ(ZelVector_ZelRemoteSourceSize(&sources), 1u);
        // The fixture keeps a handle of its own, released in TearDown, so the vector can be
        // destructed at once.
        ZelRemoteSourceCopy(&source, sources.begin);
        ZelVector_ZelRemoteSourceDestruct(&sources);
        for (auto [s, d] : {std::pair{&speaker, &audio->device}, std::pair{&other, &audio->otherDevice}})
            ASSERT_NE(TesmoLocalSpeakerConstruct(s, &audio->endpoint, d, ZelAllocatorGetDefault()), nullptr);
    }
    void TearDown() override
    {
        // The audio is drained while the speakers still exist, and it is reset only after them
        // because they were constructed on its endpoint and devices.
        audio->Drain();
        for (auto *s : {&speaker, &other}) {
            TesmoLocalSpeakerDisable(s);
            ZelSharedPtrDestruct(s);
        }
        ZelRemoteSourceRelease(&source);
        DropSources(&participant);
        ZelRemoteParticipantRelease(&participant);
        audio.reset();
        zeltest::ParticipantTest::TearDown();
    }
    // On true the caller owns the microphone and destructs it; on false there is nothing to
    // destruct. The heap can be replaced so that a test can refuse memory.
    bool MakeMicrophone(TesmoRemoteMicrophone *m, ZelAllocator *heap = ZelAllocatorGetDefault())
    {
        return TesmoRemoteMicrophoneConstruct(m, nullptr, &source, heap) != nullptr;
    }

    std::unique_ptr<LocalAudio> audio;
    ZelRemoteParticipant participant{};
    ZelRemoteSource source{};
    TesmoLocalSpeaker speaker{}, other{};
};

// The description's signal text decides the type: only "unprocessed" is unprocessed.
TEST_F(TesmoRemoteMicrophoneTest, TheSignalTextGivesTheSignalType)
{
    // The empty and the capitalised text pin down an exact comparison in which everything else
    // falls back to voice.
    const struct {
        const char *signal;
        TesmoDeviceAudioSignalType type;
    } cases[] = {{"unprocessed", TESMO_DEVICEAUDIOSIGNALTYPE_Unprocessed},
                 {"", TESMO_DEVICEAUDIOSIGNALTYPE_Voice},
                 {"Unprocessed", TESMO_DEVICEAUDIOSIGNALTYPE_Voice},
                 {"voice", TESMO_DEVICEAUDIOSIGNALTYPE_Voice}};
    for (const auto &c : cases) {
        // The text is set before each new microphone is built, so the case holds whether the type
        // is read at construction or later.
        ZelStringAssignCStr(&ZelRemoteSourceGetSource(&source)->signal, c.signal);
        TesmoRemoteMicrophone m;
        ASSERT_TRUE(MakeMicrophone(&m));
        EXPECT_EQ(TesmoRemoteMicrophoneGetSignalType(&m), c.type) << '"' << c.signal << '"';
        EXPECT_STREQ(ZelStringCStr(TesmoRemoteMicrophoneGetDisplayName(&m)), "Alice (Mic)");
        EXPECT_STREQ(ZelStringCStr(TesmoRemoteMicrophoneGetId(&m)), "a1");
        ZelSharedPtrDestruct(&m);
    }
}

// The source follows the streams: the first static one shows it once, dynamic ones leave it to
// the conference, and the last removal hides it. Frames reach every speaker, with the
// participant's name on the stream and its dejitter buffer on.
TEST_F(TesmoRemoteMicrophoneTest, TheStreamsDecideHowTheSourceIsSent)
{
    TesmoRemoteMicrophone m;
    ASSERT_TRUE(MakeMicrophone(&m));
    ZelLogCapture log("info@TesmoClient");
    // The state is 2 before any stream exists and again when both streams are dynamic, 1 while at
    // least one static stream remains, and 0 once the last stream has been removed.
    EXPECT_EQ(TesmoRemoteMicrophoneGetShowState_(&m), 2);
    EXPECT_TRUE(TesmoRemoteMicrophoneAddToLocalSpeaker(&m, &speaker, TESMO_REMOTEMICROPHONEMODE_Static));
    EXPECT_TRUE(TesmoRemoteMicrophoneAddToLocalSpeaker(&m, &other, TESMO_REMOTEMICROPHONEMODE_Static));
    // Repeating an add with the same mode must change nothing: the counts below still find one
    // Show and one stream on this speaker.
    EXPECT_TRUE(TesmoRemoteMicrophoneAddToLocalSpeaker(&m, &other, TESMO_REMOTEMICROPHONEMODE_Static));
    EXPECT_EQ(log.Count("TesmoRemoteMicrophoneStreamChange_ Alice (Mic) Show"), 1u);
    EXPECT_EQ(log.Count("TesmoRemoteMicrophoneAddToLocalSpeaker Alice (Mic) > Headset"), 1u);
    EXPECT_EQ(log.Count("TesmoLocalSpeaker Headset, Adding stream Alice - Mic "), 1u);
    EXPECT_EQ(TesmoLocalSpeakerGetStreamCount_(&other), 1u);

    // The test reaches into the record for its first stream; the iterator holds a plain node,
    // which has to be cast to the typed node to get at the element.
    auto *p = static_cast<TesmoRemoteMicrophoneImpl *>(m.object);
    auto it = ZelList_TesmoLocalSpeakerStreamBegin(&p->streams);
    ZelAudioPlaybackStream *played = TesmoLocalSpeakerStreamGetPlaybackStream_(&reinterpret_cast<ZelListNode_TesmoLocalSpeakerStream *>(it.node)->element);
    ASSERT_NE(played, nullptr);
    EXPECT_EQ(played->dejitter, 1u);

    // Both static: one becomes dynamic, still shown; then both dynamic.
    EXPECT_TRUE(TesmoRemoteMicrophoneAddToLocalSpeaker(&m, &speaker, TESMO_REMOTEMICROPHONEMODE_Dynamic));
    // The other speaker still plays it statically, so the source stays shown and no request goes
    // out.
    EXPECT_EQ(TesmoRemoteMicrophoneGetShowState_(&m), 1);
    EXPECT_TRUE(TesmoRemoteMicrophoneAddToLocalSpeaker(&m, &other, TESMO_REMOTEMICROPHONEMODE_Dynamic));
    EXPECT_EQ(TesmoRemoteMicrophoneGetShowState_(&m), 2);
    // Only the step from one static stream to none asks for the automatic choice.
    EXPECT_EQ(log.Count("TesmoRemoteMicrophoneStreamChange_ Alice (Mic) ShowAuto"), 1u);

    ZelAudioFrame frame;
    ASSERT_TRUE(MakeFrame(&frame));
    TesmoRemoteMicrophoneMediaReceived(&m, &frame);
    ZelAudioFrameDestruct(&frame);

    EXPECT_TRUE(TesmoRemoteMicrophoneRemoveFromLocalSpeaker(&m, &speaker));
    // One dynamic stream is left on the other speaker, so the source must not be hidden yet.
    EXPECT_EQ(log.Count("Hide"), 0u);
    EXPECT_TRUE(TesmoRemoteMicrophoneRemoveFromLocalSpeaker(&m, &speaker)) << "a speaker without a stream";
    EXPECT_TRUE(TesmoRemoteMicrophoneRemoveFromLocalSpeaker(&m, &other));
    EXPECT_EQ(log.Count("TesmoRemoteMicrophoneStreamChange_ Alice (Mic) Hide"), 1u);
    EXPECT_EQ(TesmoRemoteMicrophoneGetShowState_(&m), 0);
    // Five adds and three removals come down to three requests, because only a change of the
    // combined state reaches the source.
    EXPECT_EQ(gAsked, (std::vector<std::string>{"show", "auto", "hide"}));
    EXPECT_EQ(TesmoLocalSpeakerGetStreamCount_(&speaker) + TesmoLocalSpeakerGetStreamCount_(&other), 0u);
    // A count of 1 shows that no removed stream still holds a reference to the microphone.
    EXPECT_EQ(ZelSharedPtrGetUseCount(&m), 1);
    ZelSharedPtrDestruct(&m);
}

// Statistics while enabled; a disabled microphone hides its source once and has none.
TEST_F(TesmoRemoteMicrophoneTest, DisablingEndsTheUseOfTheSource)
{
    TesmoRemoteMicrophone m;
    ASSERT_TRUE(MakeMicrophone(&m));
    EXPECT_TRUE(TesmoRemoteMicrophoneAddToLocalSpeaker(&m, &speaker, TESMO_REMOTEMICROPHONEMODE_Static));
    TesmoRemoteMicrophoneStats stats;
    TesmoRemoteMicrophoneStatsConstruct(&stats, ZelAllocatorGetDefault());
    ASSERT_TRUE(TesmoRemoteMicrophoneGetStats(&m, &stats));
    EXPECT_STREQ(ZelStringCStr(&stats.name), "Mic");
    EXPECT_STREQ(ZelStringCStr(&stats.id), "a1");
    TesmoRemoteMicrophoneStatsDestruct(&stats);
    // The "show" from the add is dropped here, so the record below holds only what disabling asks.
    gAsked.clear();
    TesmoRemoteMicrophoneDisable(&m);
    // The second call must stay silent, which the single "hide" below proves.
    TesmoRemoteMicrophoneDisable(&m);
    EXPECT_EQ(gAsked, std::vector<std::string>{"hide"});
    // The statistics are constructed afresh so that an empty name afterwards shows that the
    // refused call filled in nothing.
    TesmoRemoteMicrophoneStatsConstruct(&stats, ZelAllocatorGetDefault());
    EXPECT_FALSE(TesmoRemoteMicrophoneGetStats(&m, &stats));
    EXPECT_EQ(ZelStringLength(&stats.name), 0u);
    TesmoRemoteMicrophoneStatsDestruct(&stats);
    // The list still changes; the source is asked nothing more.
    EXPECT_TRUE(TesmoRemoteMicrophoneRemoveFromLocalSpeaker(&m, &speaker));
    EXPECT_EQ(gAsked, std::vector<std::string>{"hide"});
    ZelSharedPtrDestruct(&m);
}

TEST_F(TesmoRemoteMicrophoneTest, RefusedMemoryLeavesNothing)
{
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        TesmoRemoteMicrophone m;
        // A refused construction leaves no object, so this round ends without a destruct.
        if (!MakeMicrophone(&m, ledger)) return;
        // The result is ignored because the refusal may or may not strike here; the removal that
        // follows is valid for a speaker without a stream too.
        TesmoRemoteMicrophoneAddToLocalSpeaker(&m, &speaker, TESMO_REMOTEMICROPHONEMODE_Static);
        TesmoRemoteMicrophoneRemoveFromLocalSpeaker(&m, &speaker);
        audio->Drain();
        EXPECT_EQ(TesmoLocalSpeakerGetStreamCount_(&speaker), 0u);
        ZelSharedPtrDestruct(&m);
    });
}

} // namespace
} // namespace tesmo_remote_microphone_test

namespace tesmo_remote_microphone_test {
namespace {

// Decoded frames from the media session's delivery thread while the application changes the
// streams and their modes and finally disables the microphone.
class ThreadsTesmoRemoteMicrophone : public TesmoRemoteMicrophoneTest {};

TEST_F(ThreadsTesmoRemoteMicrophone, FramesAgainstStreamChangesAndDisable)
{
    TesmoRemoteMicrophone m;
    ASSERT_TRUE(MakeMicrophone(&m));
    std::atomic<bool> done{false};
    std::thread delivery([&] {
        ZelAudioFrame frame;
        ASSERT_TRUE(MakeFrame(&frame));
        while (!done.load()) TesmoRemoteMicrophoneMediaReceived(&m, &frame);
        ZelAudioFrameDestruct(&frame);
    });
    for (int i = 0; i < 60; ++i) {
        const TesmoLocalSpeaker *s = i % 2 == 0 ? &speaker : &other;
        // Multiples of three alternate between even and odd, so both speakers get both modes:
        // round 0 is static on the first, round 3 on the second, round 6 on the first again.
        TesmoRemoteMicrophoneAddToLocalSpeaker(&m, s, i % 3 == 0 ? TESMO_REMOTEMICROPHONEMODE_Static : TESMO_REMOTEMICROPHONEMODE_Dynamic);
        // The condition holds only for odd rounds (3, 7, 11), so the loop removes from the second
        // speaker alone; the first keeps its stream until the sweep after the join.
        if (i % 4 == 3) TesmoRemoteMicrophoneRemoveFromLocalSpeaker(&m, s);
        // Rounds 41 to 59 still add and remove streams, so the list is also changed after the
        // disabling.
        if (i == 40) TesmoRemoteMicrophoneDisable(&m);
    }
    // The delivery thread uses the microphone by reference and has to be joined before the
    // microphone is destructed.
    done = true;
    delivery.join();
    // Streams left over from the loop are removed first, as the use count can only fall to 1
    // without them.
    for (auto *s : {&speaker, &other}) TesmoRemoteMicrophoneRemoveFromLocalSpeaker(&m, s);
    EXPECT_EQ(ZelSharedPtrGetUseCount(&m), 1);
    ZelSharedPtrDestruct(&m);
}

} // namespace
} // namespace tesmo_remote_microphone_test
