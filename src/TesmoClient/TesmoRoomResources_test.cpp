// A room's resources: the generations the dynamic renderer may place within the places the
// statically shown sources leave, the most remote sources told to the application, the resource
// manager's sink configurations shown with the rates that fit the conference's 32 bits, and the
// available resources as percentages of what the room would like.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "TesmoClient/Internal/TesmoLocalRendererInternal.h"
#include "TesmoClient/Internal/TesmoRoomEntered_test.h"
#include "TesmoClient/Internal/TesmoSurfacelessWindow_test.h"
#include "common/ZelLogCapture.h"

namespace tesmo_room_resources_test {

using tesmo_room_entered::Events;

void OnAvailable(TesmoRoom *, ZelInt32 encode, ZelInt32 decode, ZelInt32 send, ZelInt32 receive)
{
    Events().Add("available " + std::to_string(encode) + " " + std::to_string(decode) + " " + std::to_string(send) + " " +
                 std::to_string(receive));
}
void OnMaxRemote(TesmoRoom *, ZelUint32 count) { Events().Add("max " + std::to_string(count)); }

class TesmoRoomResources : public tesmo_room_entered::EnteredRoom {
protected:
    void SetStatics(ZelUint32 n)
    {
        while (TesmoRoomGetStaticSourceCount_(&room_) < n) TesmoRoomUpdateStaticSourceCount_(&room_, true);
        while (TesmoRoomGetStaticSourceCount_(&room_) > n) TesmoRoomUpdateStaticSourceCount_(&room_, false);
    }
    // The resource manager's report of one sink, as the client room relays it.
    void Configure(const ZelVideoSinkConfig &config)
    {
        ZelRoomImpl *impl = ZelRoomGetImpl(client_);
        ASSERT_NE(impl->rmSourceConfigCallback, nullptr);
        impl->rmSourceConfigCallback(client_, impl->rmSourceConfigData, &config);
    }
    void GenerationRecord()
    {
        TesmoParticipantGenerationStats g;
        TesmoParticipantGenerationStatsConstruct(&g, ZelAllocatorGetDefault());
        tesmo::Locked lock(&r_->selectionMutex);
        ASSERT_TRUE(ZelVector_TesmoParticipantGenerationStatsPushBack(&r_->generationStats, &g));
        TesmoParticipantGenerationStatsDestruct(&g);
    }
};

// With at most 4 remote sources and 1 static, generations 0 to 2 have a place and 3 does not;
// a place without a dynamic renderer (none set, set to none, or destroyed) is not placed either.
TEST_F(TesmoRoomResources, AGenerationIsPlacedOnlyWithinThePlacesLeftAndOnlyOnALiveRenderer)
{
    tesmo_test::SurfacelessRenderers surfaces;
    TesmoLocalRenderer renderer{};
    ASSERT_NE(TesmoLocalRendererConstruct(&renderer, nullptr, 640, 360, nullptr), nullptr);
    ASSERT_TRUE(TesmoRoomSetMaxVideoSources(&room_, 4));
    SetStatics(1);
    ZelLogCapture log;
    EXPECT_FALSE(TesmoRoomSetDynamicGenerationPosition(&room_, 2, 0, 0, 320, 180, 33333333)) << "no renderer yet";
    ASSERT_TRUE(TesmoRoomSetDynamicLocalRenderer(&room_, &renderer));
    EXPECT_EQ(log.Count("TesmoRoomSetDynamicLocalRenderer 0x"), 1u);
    // (max, static, generation, placed, refusal text)
    const std::tuple<ZelUint32, ZelUint32, ZelUint32, bool, const char *> cases[] = {
        {4, 1, 3, false, "Generation is beyond the current limit of 3. Viewing 1 static sources."},
        {4, 1, 2, true, nullptr},
        {4, 1, 0, true, nullptr},
        {4, 4, 0, false, "Generation is beyond the current limit of 0. Viewing 4 static sources."},
        // More static sources than the maximum leave no place at all.
        {4, 6, 0, false, "Generation is beyond the current limit of 0. Viewing 6 static sources."},
        {0, 0, 0, false, "Generation is beyond the current limit of 0. Viewing 0 static sources."},
    };
    for (const auto &[max, statics, generation, placed, text] : cases) {
        ASSERT_TRUE(TesmoRoomSetMaxVideoSources(&room_, max));
        SetStatics(statics);
        ZelLogCapture one;
        EXPECT_EQ(TesmoRoomSetDynamicGenerationPosition(&room_, generation, 0, 0, 320, 180, 33333333), placed) << max << " " << statics << " " << generation;
        if (text != nullptr) {
            EXPECT_EQ(one.Count("TesmoRoomSetDynamicGenerationPosition 0x"), 1u);
            EXPECT_EQ(one.Count(std::string("standup@conference.example.test ") + text), 1u) << text;
        } else {
            EXPECT_EQ(one.Count("Generation is beyond"), 0u);
        }
    }
    ASSERT_TRUE(TesmoRoomSetMaxVideoSources(&room_, 4));
    SetStatics(0);
    ASSERT_TRUE(TesmoRoomSetDynamicLocalRenderer(&room_, nullptr));
    EXPECT_EQ(log.Count("TesmoRoomSetDynamicLocalRenderer 0x") , 2u);
    EXPECT_EQ(log.Count("standup@conference.example.test to NULL"), 1u);
    EXPECT_FALSE(TesmoRoomSetDynamicGenerationPosition(&room_, 0, 0, 0, 320, 180, 33333333));
    // Held weakly: a renderer that went is no renderer.
    ASSERT_TRUE(TesmoRoomSetDynamicLocalRenderer(&room_, &renderer));
    EXPECT_TRUE(TesmoRoomSetDynamicGenerationPosition(&room_, 0, 0, 0, 320, 180, 33333333));
    ZelSharedPtrDestruct(&renderer);
    EXPECT_FALSE(TesmoRoomSetDynamicGenerationPosition(&room_, 0, 0, 0, 320, 180, 33333333));
}

// The application hears of every new maximum of remote sources, with or without a dynamic
// renderer: its own limit and the resource manager's sink count; unregistered, nothing.
TEST_F(TesmoRoomResources, TheMaximumOfRemoteSourcesReachesTheListener)
{
    ASSERT_TRUE(TesmoRoomRegisterResourceManagerEventListener(&room_, OnAvailable, OnMaxRemote));
    ASSERT_TRUE(TesmoRoomSetMaxVideoSources(&room_, 6));
    // The sink count it sets comes back from the resource manager as well.
    const std::vector<std::string> told = Events().Take();
    EXPECT_FALSE(told.empty());
    EXPECT_EQ(std::count(told.begin(), told.end(), "max 6"), std::ptrdiff_t(told.size()));
    ZelLogCapture log;
    ZelRoomImpl *impl = ZelRoomGetImpl(client_);
    ASSERT_NE(impl->rmValueChangeCallback, nullptr);
    impl->rmValueChangeCallback(client_, impl->rmValueChangeData, 5);
    EXPECT_EQ(log.Count("Sink count changed, now 5"), 1u);
    EXPECT_EQ(Events().Take(), std::vector<std::string>{"max 5"});
    TesmoRoomStats stats;
    TesmoRoomStatsConstruct(&stats, ZelAllocatorGetDefault());
    ASSERT_TRUE(TesmoRoomGetStats(&room_, &stats));
    EXPECT_EQ(stats.maxVideoSources, 5u);
    TesmoRoomStatsDestruct(&stats);
    Events().Take();
    ASSERT_TRUE(TesmoRoomUnregisterResourceManagerEventListener(&room_));
    ASSERT_TRUE(TesmoRoomSetMaxVideoSources(&room_, 2));
    EXPECT_TRUE(Events().Take().empty());

    // The most speakers go to the entered client room at once.
    membership_.ClearCalls();
    EXPECT_TRUE(TesmoRoomSetMaxAudioSources(&room_, 2));
    const std::vector<std::string> calls = membership_.Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "SetMaxAudioSources(2)"), 1);
    EXPECT_EQ(r_->maxAudioSources, 2);
}

// A generation is shown with its size and frame rate always, with the pixel and bit rates only
// when they fit the 32 bits the conference takes (a bit rate of all ones is no limit and left
// out without a word); its record keeps what the manager granted.
TEST_F(TesmoRoomResources, AGenerationIsShownWithTheRatesThatFitAndItsRecordKeepsTheGrant)
{
    GenerationRecord();
    constexpr ZelUint64 k2p32 = 1ull << 32;
    // (pixel rate, bit rate, presence, pixel rate sent, bit rate sent, warning)
    const std::tuple<ZelUint64, ZelUint64, ZelUint32, ZelUint32, ZelUint32, const char *> cases[] = {
        {9216000, 800000, 6 | 8 | 16, 9216000, 800000, nullptr},
        {k2p32, UINT64_MAX, 6, 0, 0, "SinkConfigChanged Show pixel rate 4294967296 not representable as unsigned int, not sending"},
        {k2p32 - 1, UINT64_MAX, 6, 0, 0, "SinkConfigChanged Show pixel rate 4294967295 not representable as unsigned int, not sending"},
        {9216000, k2p32, 6 | 8, 9216000, 0, "TesmoRoomVideoSinkConfigChanged Show bitrate 4294967296 not representable as unsigned int, not sending"},
        {9216000, UINT64_MAX, 6 | 8, 9216000, 0, nullptr},
    };
    for (const auto &[pixelRate, bitRate, presence, pixelSent, bitSent, warning] : cases) {
        membership_.ClearCalls();
        ZelLogCapture log;
        ZelVideoSinkConfig config{};
        config.keyKind = ZEL_VIDEOSINKKEYKIND_Slot;
        config.slot = 0;
        config.width = 640;
        config.height = 360;
        config.frameInterval = 33333333;
        config.pixelRate = pixelRate;
        config.bitRate = bitRate;
        Configure(config);
        EXPECT_EQ(membership_.Calls(), std::vector<std::string>{"SelectVideoGenerations(set,0,true,0,0,false)"});
        const auto show = membership_.LastShowParameters();
        ASSERT_TRUE(show.has_value());
        EXPECT_EQ(show->presence, presence) << pixelRate << " " << bitRate;
        EXPECT_EQ(show->windowWidth, 640u);
        EXPECT_EQ(show->windowHeight, 360u);
        EXPECT_EQ(show->framesPerSec, 30u);
        EXPECT_EQ(show->pixelRate, pixelSent);
        EXPECT_EQ(show->bandwidth, bitSent);
        EXPECT_EQ(log.Count("not representable as unsigned int"), warning != nullptr ? 1u : 0u);
        if (warning != nullptr) EXPECT_EQ(log.Count(warning), 1u) << warning;
        EXPECT_EQ(log.Count("SinkConfigChanged show dynamic generation 0: 640x360@30;pps=" + std::to_string(pixelRate) + " after resource manager"), 1u);
        tesmo::Locked lock(&r_->selectionMutex);
        const TesmoParticipantGenerationStats *g = ZelVector_TesmoParticipantGenerationStatsAt(&r_->generationStats, 0);
        EXPECT_EQ(g->width, 640u);
        EXPECT_EQ(g->height, 360u);
        EXPECT_EQ(g->frameInterval, 33333333u);
        EXPECT_EQ(g->pixelRate, pixelRate);
    }
    // A generation without a record is shown all the same.
    membership_.ClearCalls();
    ZelVideoSinkConfig later{};
    later.keyKind = ZEL_VIDEOSINKKEYKIND_Slot;
    later.slot = 4;
    later.width = 320;
    later.height = 180;
    later.frameInterval = 66666666;
    later.pixelRate = 100;
    later.bitRate = UINT64_MAX;
    Configure(later);
    EXPECT_EQ(membership_.Calls(), std::vector<std::string>{"SelectVideoGenerations(set,4,true,0,0,false)"});
    EXPECT_EQ(membership_.LastShowParameters()->framesPerSec, 15u);
}

// A statically shown source is shown through its own remote source, and its camera or window
// share keeps the grant; a source the room does not know is not shown.
TEST_F(TesmoRoomResources, AStaticSourceIsShownThroughItsSourceAndItsDeviceKeepsTheGrant)
{
    ReceiveMedia();
    tesmo_room_entered::Occupants people{"bob/Bob B", "*me"};
    Occupy(&people, nullptr, nullptr);
    zeltest::SourceList sources{{"bob-cam", ZEL_SOURCETYPE_InteractiveVideo, 100, "Cam"},
                                {"bob-share", ZEL_SOURCETYPE_NoninteractiveVideo, 101, "Slides"}};
    ASSERT_TRUE(sources.ok());
    Describe("bob", sources.get());
    const struct {
        const char *id;
        ZelSourceType type;
    } cases[] = {{"bob-cam", ZEL_SOURCETYPE_InteractiveVideo}, {"bob-share", ZEL_SOURCETYPE_NoninteractiveVideo}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        membership_.ClearCalls();
        ZelLogCapture log;
        ZelVideoSinkConfig config{};
        config.keyKind = ZEL_VIDEOSINKKEYKIND_SourceId;
        ZelStringConstructCStr(&config.sourceId, c.id, ZelAllocatorGetDefault());
        config.slot = -1;
        config.width = 1280;
        config.height = 720;
        config.frameInterval = 40000000;
        config.pixelRate = 23040000;
        config.bitRate = 1500000;
        Configure(config);
        EXPECT_EQ(log.Count(std::string("SinkConfigChanged show static ") + c.id + " Bob B 1280x720@25;pps=23040000 after resource manager"), 1u);
        const auto show = membership_.LastShowParameters();
        ASSERT_TRUE(show.has_value());
        EXPECT_EQ(show->presence, 6u | 8u | 16u);
        EXPECT_EQ(show->bandwidth, 1500000u);
        TesmoParticipant bob = Participant("bob");
        ZelSharedPtr device;
        ZelString id;
        ZelStringConstructCStr(&id, c.id, ZelAllocatorGetDefault());
        ASSERT_TRUE(TesmoParticipantFindRemoteVideo_(&bob, c.type, &id, &device));
        const auto *sink = static_cast<TesmoRemoteVideoSink *>(ZelSharedPtrGet(&device));
        EXPECT_EQ(sink->showWidth.load(), 1280u);
        EXPECT_EQ(sink->showHeight.load(), 720u);
        EXPECT_EQ(sink->showFrameRate.load(), 25u);
        EXPECT_EQ(sink->showPixelRate.load(), 23040000u);
        ZelSharedPtrDestruct(&device);
        ZelStringDestruct(&id);
        ZelSharedPtrDestruct(&bob);
        ZelStringDestruct(&config.sourceId);
    }

    ZelVideoSinkConfig unknown{};
    unknown.keyKind = ZEL_VIDEOSINKKEYKIND_SourceId;
    ZelStringConstructCStr(&unknown.sourceId, "nobody-cam", ZelAllocatorGetDefault());
    unknown.frameInterval = 40000000;
    ZelLogCapture none;
    Configure(unknown);
    EXPECT_EQ(none.Count("SinkConfigChanged show static"), 0u);
    ZelStringDestruct(&unknown.sourceId);
}

// The four percentages: what the processor and the bandwidth allow of what the room would like,
// at most 100, 0 when it would like nothing; the largest figures do not wrap.
TEST_F(TesmoRoomResources, AvailableResourcesArePercentagesOfWhatTheRoomWouldLike)
{
    ASSERT_TRUE(TesmoRoomRegisterResourceManagerEventListener(&room_, OnAvailable, OnMaxRemote));
    // (max, cpu, bandwidth) for sending; receiving takes (max / 2, cpu, bandwidth).
    const std::tuple<ZelUint64, ZelUint64, ZelUint64, const char *> cases[] = {
        {0, 500, 500, "available 0 0 0 0"},
        {1000, 2000, 500, "available 100 100 50 100"},
        {3, 1, 2, "available 33 100 66 100"},
        {UINT64_MAX, UINT64_MAX / 2, UINT64_MAX, "available 50 100 100 100"},
    };
    for (const auto &[max, cpu, bandwidth, heard] : cases) {
        TesmoRoomStats stats;
        TesmoRoomStatsConstruct(&stats, ZelAllocatorGetDefault());
        stats.maxEncodePixelRate = max;
        stats.currentCpuEncodePixelRate = cpu;
        stats.currentBandwidthEncodePixelRate = bandwidth;
        stats.maxDecodePixelRate = max / 2;
        stats.currentCpuDecodePixelRate = cpu;
        stats.currentBandwidthDecodePixelRate = bandwidth;
        ZelLogCapture log;
        TesmoRoomCalculateAvailableResourcesChanged(&room_, &stats);
        EXPECT_EQ(Events().Take(), std::vector<std::string>{heard});
        EXPECT_EQ(log.Count("AvailableResources CPU encode:"), 1u);
        TesmoRoomStatsDestruct(&stats);
    }
    // Taking the statistics tells them, changed or not; without media connections there is no
    // transport record.
    for (int i = 0; i < 2; ++i) {
        TesmoRoomStats stats;
        TesmoRoomStatsConstruct(&stats, ZelAllocatorGetDefault());
        ASSERT_TRUE(TesmoRoomGetStats(&room_, &stats));
        EXPECT_EQ(ZelVector_TesmoMediaConnectionTransportInfoSize(&stats.transportInformation), 0u);
        TesmoRoomStatsDestruct(&stats);
        EXPECT_EQ(Events().Take().size(), 1u);
    }
}

// The renderer's report of a shown generation lands in its record; one without a record is
// logged.
TEST_F(TesmoRoomResources, TheRenderersReportOfAGenerationLandsInItsRecord)
{
    GenerationRecord();
    EXPECT_TRUE(TesmoRoomUpdateGenerationStats_(&room_, 0, true));
    {
        tesmo::Locked lock(&r_->selectionMutex);
        EXPECT_TRUE(ZelVector_TesmoParticipantGenerationStatsAt(&r_->generationStats, 0)->enabled);
    }
    ZelLogCapture log;
    EXPECT_TRUE(TesmoRoomUpdateGenerationStats_(&room_, 3, true));
    EXPECT_EQ(log.Count("TesmoRoomUpdateGenerationStats unable to find generation 3"), 1u);
}

// What a local renderer asks of the room it shows, through the table the product runs with: a
// slot shown or hidden reaches the conference's dynamic sources without parameters, the shown flag
// lands in the generation's record, and a participant's name and id are its own.
TEST_F(TesmoRoomResources, ARenderersNeighbourCallsReachTheRoomAndItsParticipants)
{
    const TesmoLocalRendererNeighbourCalls_ *n = TesmoLocalRendererRealNeighbourCalls_();
    GenerationRecord();
    membership_.ClearCalls();
    n->roomUpdateDynamicSlot(&room_, 0, true);
    n->roomUpdateDynamicSlot(&room_, 0, false);
    EXPECT_EQ(membership_.Calls(), (std::vector<std::string>{"SelectVideoGenerations(null,0,true,0,1,false)",
                                                             "SelectVideoGenerations(null,0,false,0,1,false)"}));
    n->roomUpdateGenerationStats(&room_, 0, true);
    {
        tesmo::Locked lock(&r_->selectionMutex);
        EXPECT_TRUE(ZelVector_TesmoParticipantGenerationStatsAt(&r_->generationStats, 0)->enabled);
    }
    tesmo_room_entered::Occupants people{"bob/Bob B", "*me"};
    Occupy(&people, nullptr, nullptr);
    TesmoParticipant bob = Participant("bob");
    ASSERT_FALSE(ZelSharedPtrIsEmpty(&bob));
    EXPECT_EQ(std::string(ZelStringCStr(n->participantGetName(&bob))), "Bob B");
    EXPECT_EQ(n->participantGetId(&bob), TesmoParticipantGetId(&bob));
    ZelSharedPtrDestruct(&bob);
}

} // namespace tesmo_room_resources_test
