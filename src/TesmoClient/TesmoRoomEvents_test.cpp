// A room's participant events as the client room raises them: the dynamic participants within
// the places the statically shown sources leave, the report repeated only when forced or
// changed, the reported lists kept side by side when a participant leaves, the loudest
// participant's audio-only flag, the selection's slots, and the replay of who is there to a late
// listener.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "TesmoClient/Internal/TesmoRoomEntered_test.h"
#include "common/ZelLogCapture.h"

namespace tesmo_room_events_test {

using tesmo_room_entered::Events;
using tesmo_room_entered::NameOf;
using tesmo_room_entered::Occupants;

std::string CameraId(const TesmoRemoteCamera *c) { return ZelStringCStr(TesmoRemoteCameraGetId(c)); }

void OnJoined(TesmoRoom *, TesmoParticipant *p) { Events().Add("joined " + NameOf(p)); }
void OnLeft(TesmoRoom *, TesmoParticipant *p) { Events().Add("left " + NameOf(p)); }
// "dynamic" and each participant with the camera at its place.
void OnDynamic(TesmoRoom *, ZelVector_TesmoParticipant *participants, ZelVector_TesmoRemoteCamera *cameras)
{
    std::string e = "dynamic";
    EXPECT_EQ(ZelVector_TesmoParticipantSize(participants), ZelVector_TesmoRemoteCameraSize(cameras));
    for (ZelSizeT i = 0; i < ZelVector_TesmoParticipantSize(participants) && i < ZelVector_TesmoRemoteCameraSize(cameras); ++i)
        e += " " + NameOf(ZelVector_TesmoParticipantAt(participants, i)) + ":" + CameraId(ZelVector_TesmoRemoteCameraAt(cameras, i));
    Events().Add(e);
}
void OnLoudest(TesmoRoom *, TesmoParticipant *p, ZelBool audioOnly) { Events().Add("loudest " + NameOf(p) + " " + std::to_string(audioOnly)); }
void OnRecorder(TesmoRoom *, ZelBool recording) { Events().Add("recording " + std::to_string(recording)); }

// Four remote participants a..d, each with one camera ("a-cam" ...) shown in the dynamic
// selection, and the local user.
class TesmoRoomEvents : public tesmo_room_entered::EnteredRoom {
protected:
    void SetUp() override
    {
        EnteredRoom::SetUp();
        ReceiveMedia();
        Occupants people{"a", "b", "c", "d", "*me"};
        Occupy(&people, nullptr, nullptr);
        ZelUint32 ssrc = 100;
        for (const char *id : {"a", "b", "c", "d"}) {
            const std::string camera = std::string(id) + "-cam";
            zeltest::SourceList sources{{camera.c_str(), ZEL_SOURCETYPE_InteractiveVideo, ssrc++, "Cam"}};
            ASSERT_TRUE(sources.ok());
            Describe(id, sources.get());
            ShowCameras(id, 2);
        }
        ASSERT_TRUE(TesmoRoomRegisterParticipantEventListener(&room_, nullptr, OnLeft, OnDynamic, OnLoudest));
        Events().Take();
    }
    void Statics(int n)
    {
        while (TesmoRoomGetStaticSourceCount_(&room_) < ZelUint32(n)) TesmoRoomUpdateStaticSourceCount_(&room_, true);
        while (TesmoRoomGetStaticSourceCount_(&room_) > ZelUint32(n)) TesmoRoomUpdateStaticSourceCount_(&room_, false);
    }
    std::vector<std::string> Reported()
    {
        std::vector<std::string> out;
        tesmo::Locked lock(&r_->selectionMutex);
        for (ZelSizeT i = 0; i < ZelVector_TesmoParticipantSize(&r_->reportedParticipants); ++i) {
            std::string e = NameOf(ZelVector_TesmoParticipantAt(&r_->reportedParticipants, i));
            if (i < ZelVector_TesmoRemoteCameraSize(&r_->reportedCameras)) e += ":" + CameraId(ZelVector_TesmoRemoteCameraAt(&r_->reportedCameras, i));
            out.push_back(e);
        }
        if (ZelVector_TesmoRemoteCameraSize(&r_->reportedCameras) > ZelVector_TesmoParticipantSize(&r_->reportedParticipants))
            out.push_back("(camera without participant)");
        return out;
    }
    std::vector<std::string> Selected()
    {
        std::vector<std::string> out;
        tesmo::Locked lock(&r_->selectionMutex);
        // "-" names an empty place.
        for (const TesmoParticipant *p = r_->selectedParticipants.begin; p != r_->selectedParticipants.end; ++p)
            out.push_back(ZelSharedPtrIsEmpty(p) ? "-" : NameOf(p));
        return out;
    }
    std::vector<std::string> Generations()
    {
        std::vector<std::string> out;
        tesmo::Locked lock(&r_->selectionMutex);
        for (const TesmoParticipantGenerationStats *g = r_->generationStats.begin; g != r_->generationStats.end; ++g)
            out.push_back(std::string(ZelStringCStr(&g->name)) + "/" + ZelStringCStr(&g->id) + "/" + ZelStringCStr(&g->cameraName) + "/" +
                          ZelStringCStr(&g->cameraId));
        return out;
    }
};

// With at most 4 remote sources and 2 of them static, the first two selected participants are the
// dynamic ones; the same selection reported again is told only when a selection change forces
// it; fewer places, and then none at all when more sources are static than allowed, are told as
// changes without being forced.
TEST_F(TesmoRoomEvents, TheDynamicParticipantsFillThePlacesTheStaticSourcesLeave)
{
    ASSERT_TRUE(TesmoRoomSetMaxVideoSources(&room_, 4));
    Statics(2);
    Events().Take();
    Select({{"a", 0}, {"b", 1}, {"c", 2}, {"d", 3}}, 4);
    EXPECT_EQ(Events().Take(), std::vector<std::string>{"dynamic a:a-cam b:b-cam"});
    EXPECT_EQ(Generations(), (std::vector<std::string>{"a/a/Cam/a-cam", "b/b/Cam/b-cam"}));

    Select({{"a", 0}, {"b", 1}, {"c", 2}, {"d", 3}}, 4);
    EXPECT_EQ(Events().Take(), std::vector<std::string>{"dynamic a:a-cam b:b-cam"}) << "a selection change always reports";
    TesmoRoomReportDynamicParticipants_(&room_, false);
    EXPECT_TRUE(Events().Take().empty()) << "unforced and unchanged";

    Statics(3);
    TesmoRoomReportDynamicParticipants_(&room_, false);
    EXPECT_EQ(Events().Take(), std::vector<std::string>{"dynamic a:a-cam"});
    Statics(5);
    TesmoRoomReportDynamicParticipants_(&room_, false);
    EXPECT_EQ(Events().Take(), std::vector<std::string>{"dynamic"});
    EXPECT_TRUE(Generations().empty());

    // A camera shown statically is not in the dynamic selection: its participant is left out.
    Statics(0);
    ShowCameras("a", 1);
    TesmoRoomReportDynamicParticipants_(&room_, false);
    EXPECT_EQ(Events().Take(), std::vector<std::string>{"dynamic b:b-cam c:c-cam d:d-cam"});
}

// A participant who leaves takes its camera with it (the endpoint's list and the dynamic report
// lose it) and its place in the reported participants, each camera staying beside its
// participant; the selection loses it too.
TEST_F(TesmoRoomEvents, ALeavingParticipantTakesItsCameraOutOfTheReportAtTheSamePlace)
{
    Select({{"a", 0}, {"b", 1}, {"c", 2}}, 3);
    EXPECT_EQ(Events().Take(), std::vector<std::string>{"dynamic a:a-cam b:b-cam c:c-cam"});
    ZelRemoteParticipant b;
    ASSERT_TRUE(ClientParticipant("b", &b));
    RaiseParticipant(clientUser_->callbacks.participantRemoved, &b);
    ZelRemoteParticipantRelease(&b);
    // Its camera goes first (the dynamic report follows without it), then the participant.
    EXPECT_EQ(Events().Take(), (std::vector<std::string>{"dynamic a:a-cam c:c-cam", "left b"}));
    EXPECT_EQ(Reported(), (std::vector<std::string>{"a:a-cam", "c:c-cam"}));
    EXPECT_EQ(Selected(), (std::vector<std::string>{"a", "c"}));
    // The reported participants already match the selection: nothing changed.
    TesmoRoomReportDynamicParticipants_(&room_, false);
    EXPECT_TRUE(Events().Take().empty());

    // Not in the table (gone already): logged, and still taken out of the selection lists.
    ZelLogCapture log;
    ZelRemoteParticipant a;
    ASSERT_TRUE(ClientParticipant("a", &a));
    RaiseParticipant(clientUser_->callbacks.participantRemoved, &a);
    RaiseParticipant(clientUser_->callbacks.participantRemoved, &a);
    ZelRemoteParticipantRelease(&a);
    EXPECT_EQ(log.Count("TesmoRoomRemoveParticipantCallback DUPLICATE standup@conference.example.test > a"), 1u);
    EXPECT_EQ(Events().Take(), (std::vector<std::string>{"dynamic c:c-cam", "left a"}));
    EXPECT_EQ(Reported(), std::vector<std::string>{"c:c-cam"});
    EXPECT_EQ(TesmoEndpointGetRemoteDeviceCount_(&endpoint_, TESMO_ENDPOINT_REMOTE_Camera), 2u) << "c's and d's cameras";

    // A reported participant without a device of its own (its place's camera is another's) leaves:
    // the camera at its place goes with it, and the lists stay side by side.
    Occupants late{"e"};
    Occupy(&late, nullptr, nullptr);
    TesmoParticipant c = Participant("c"), d = Participant("d"), e = Participant("e");
    ZelVector_TesmoRemoteCamera cameras;
    ZelVector_TesmoRemoteCameraConstruct(&cameras, ZelAllocatorGetDefault());
    TesmoParticipantGetRemoteCameras(&d, &cameras);
    {
        tesmo::Locked lock(&r_->selectionMutex);
        ASSERT_TRUE(ZelVector_TesmoParticipantPushBack(&r_->reportedParticipants, &e));
        ASSERT_TRUE(ZelVector_TesmoRemoteCameraPushBack(&r_->reportedCameras, cameras.begin));
        ASSERT_TRUE(ZelVector_TesmoParticipantPushBack(&r_->reportedParticipants, &c));
        ASSERT_TRUE(ZelVector_TesmoRemoteCameraPushBack(&r_->reportedCameras, cameras.begin));
    }
    EXPECT_EQ(Reported(), (std::vector<std::string>{"c:c-cam", "e:d-cam", "c:d-cam"}));
    ZelVector_TesmoRemoteCameraDestruct(&cameras);
    for (TesmoParticipant *p : {&c, &d, &e}) ZelSharedPtrDestruct(p);
    ZelRemoteParticipant leaving;
    ASSERT_TRUE(ClientParticipant("e", &leaving));
    RaiseParticipant(clientUser_->callbacks.participantRemoved, &leaving);
    ZelRemoteParticipantRelease(&leaving);
    EXPECT_EQ(Reported(), (std::vector<std::string>{"c:c-cam", "c:d-cam"}));
}

// The loudest participant is audio only when it has no camera at all; one whose camera is shown
// in the dynamic selection or statically is not.
TEST_F(TesmoRoomEvents, TheLoudestParticipantIsAudioOnlyOnlyWithoutAnyCamera)
{
    Occupants more{"e"};
    Occupy(&more, nullptr, nullptr);
    ShowCameras("b", 1);
    ShowCameras("c", 0);
    const std::tuple<const char *, const char *> cases[] = {{"a", "loudest a 0"}, {"b", "loudest b 0"}, {"c", "loudest c 0"}, {"e", "loudest e 1"}};
    ZelLogCapture log;
    for (const auto &[id, heard] : cases) {
        ZelRemoteParticipant p;
        ASSERT_TRUE(ClientParticipant(id, &p));
        RaiseParticipant(clientUser_->callbacks.loudestParticipantChanged, &p);
        ZelRemoteParticipantRelease(&p);
        EXPECT_EQ(Events().Take(), std::vector<std::string>{heard});
    }
    EXPECT_EQ(log.Count("TesmoRoomLoudestParticipantChangeCallback 0x"), 4u);
    EXPECT_EQ(log.Count("[e], isAudioOnly=true"), 1u);
}

// The selection keeps one participant per slot: a slot no entry names stays empty (and is not
// reported), an entry without a place (-1) or beyond the slots is not written anywhere, an unknown participant ends the loop (logged) and the report
// still follows; fewer slots drop the last places.
TEST_F(TesmoRoomEvents, TheSelectionWritesOnlyItsSlotsAndStopsAtAnUnknownParticipant)
{
    Select({{"a", 0}, {"b", -1}, {"c", 7}, {"d", 2}}, 3);
    EXPECT_EQ(Selected(), (std::vector<std::string>{"a", "-", "d"})) << "a place no entry names stays empty";
    EXPECT_EQ(Events().Take(), std::vector<std::string>{"dynamic a:a-cam d:d-cam"});

    ZelString id;
    ZelStringConstructCStr(&id, "stranger", ZelAllocatorGetDefault());
    ZelRemoteParticipant stranger;
    ASSERT_NE(ZelRemoteParticipantImplConstruct(&stranger, &id, &id, nullptr, nullptr, false, nullptr, nullptr, nullptr, ZelAllocatorGetDefault()),
              nullptr);
    ZelStringDestruct(&id);
    ZelRemoteParticipant c;
    ASSERT_TRUE(ClientParticipant("c", &c));
    ZelLogCapture log;
    std::vector<ZelRoomSelectionEntry> entries(2);
    entries[0].participant = stranger;
    entries[0].generation = 0;
    entries[1].participant = c;
    entries[1].generation = 1;
    using Raised = void (*)(ZelUser *, ZelRoom *, const ZelRoomSelectionEntry *, ZelSizeT, ZelSizeT, uintptr_t);
    reinterpret_cast<Raised>(clientUser_->callbacks.selectedParticipantsChanged)(clientUser_, client_, entries.data(), entries.size(), 2,
                                                                                 clientUser_->userData);
    EXPECT_EQ(log.Count("TesmoRoomSelectedParticipantChangeCallback DUPLICATE standup@conference.example.test > stranger"), 1u);
    EXPECT_EQ(Selected(), (std::vector<std::string>{"a", "-"})) << "the last slot dropped, c's entry never applied";
    EXPECT_EQ(Events().Take(), std::vector<std::string>{"dynamic a:a-cam"});
    ZelRemoteParticipantRelease(&c);
    ZelRemoteParticipantRelease(&stranger);
}

// A late listener hears of the participants whose own arrival it would have heard: neither the
// local one, a hidden one nor a recorder; those leave unheard too, and the recorders are told
// through the recorder listener only.
TEST_F(TesmoRoomEvents, ALateListenerHearsOnlyWhoseArrivalCounts)
{
    ASSERT_TRUE(TesmoRoomUnregisterParticipantEventListener(&room_));
    ASSERT_TRUE(TesmoRoomRegisterRecoderInCallEventListener(&room_, OnRecorder));
    // (id, recording, hidden)
    const std::tuple<const char *, bool, bool> who[] = {{"rec", true, false}, {"ghost", false, true}};
    std::vector<ZelRemoteParticipant> made;
    for (const auto &[id, recording, hidden] : who) {
        ZelString text;
        ZelStringConstructCStr(&text, id, ZelAllocatorGetDefault());
        ZelRemoteParticipant p;
        ASSERT_NE(ZelRemoteParticipantImplConstruct(&p, &text, &text, nullptr, nullptr, false, nullptr, nullptr, nullptr, ZelAllocatorGetDefault()),
                  nullptr);
        ZelStringDestruct(&text);
        ASSERT_TRUE(ZelRemoteParticipantSetFlags(&p, recording, hidden, true));
        made.push_back(p);
        RaiseParticipant(clientUser_->callbacks.participantAdded, &p);
    }
    EXPECT_EQ(Events().Take(), std::vector<std::string>{"recording 1"});
    ASSERT_TRUE(TesmoRoomRegisterParticipantEventListener(&room_, OnJoined, OnLeft, nullptr, nullptr));
    std::vector<std::string> replay = Events().Take();
    std::sort(replay.begin(), replay.end());
    EXPECT_EQ(replay, (std::vector<std::string>{"joined a", "joined b", "joined c", "joined d"}));
    for (ZelRemoteParticipant &p : made) RaiseParticipant(clientUser_->callbacks.participantRemoved, &p);
    EXPECT_EQ(Events().Take(), std::vector<std::string>{"recording 0"});
    for (ZelRemoteParticipant &p : made) ZelRemoteParticipantRelease(&p);
}

} // namespace tesmo_room_events_test

namespace tesmo_room_events_test {

// The room's statistics provider reads the client room: its rates in their fixed order (nothing
// is sent or received here, and the available bandwidths are unknown), its local sources, and
// the remote participants with their sources; reading again replaces what the last read left.
TEST_F(TesmoRoomEvents, TheStatisticsProviderReadsTheRoomsFiguresSourcesAndParticipants)
{
    ZelRoomStatisticsProvider *p = &r_->statisticsProvider;
    EXPECT_EQ(ZelSharedPtrGet(&p->clientRoom.core), ZelSharedPtrGet(&r_->clientRoom.core));
    ZelUint32 counters[ZEL_ROOMSTATISTICS_Count];
    for (ZelUint32 &c : counters) c = 12345;
    p->fillCounters(p, counters);
    for (int i = ZEL_ROOMSTATISTICS_SendVideo; i <= ZEL_ROOMSTATISTICS_ReceiveTotal; ++i) EXPECT_EQ(counters[i], 0u) << i;
    EXPECT_EQ(counters[ZEL_ROOMSTATISTICS_AvailableSend], 0xFFFFFFFFu);
    EXPECT_EQ(counters[ZEL_ROOMSTATISTICS_AvailableReceive], 0xFFFFFFFFu);

    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(p->fillLocalSources(p));
        EXPECT_EQ(p->localSources.end - p->localSources.begin, 0);
        ASSERT_TRUE(p->fillRemoteSources(p));
        std::vector<std::string> ids;
        for (const ZelRemoteParticipant *q = p->remoteParticipants.begin; q != p->remoteParticipants.end; ++q)
            ids.push_back(ZelRemoteParticipantGetIdCStr(q));
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "c", "d", "me"})) << "round " << round;
        EXPECT_EQ(p->remoteSources.end - p->remoteSources.begin, 4) << "one camera each, round " << round;
    }
    EXPECT_FALSE(TesmoRoomShowStatisticsDialog(&room_));
    EXPECT_FALSE(TesmoRoomHideStatisticsDialog(&room_));
}

} // namespace tesmo_room_events_test
