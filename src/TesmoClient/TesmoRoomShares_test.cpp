// A room's remote window shares and far-end camera control, as the client room raises them over
// an entered room: a participant's shared window reaches the room's selected renderers and the
// endpoint and leaves both with its source, and a camera-control message steers a local camera
// only when it comes from a participant of the room or call it came through.
#include <gtest/gtest.h>

#include <string>

#include "Signaling/ZelChatMessage.h"
#include "TesmoClient/Internal/TesmoEndpointDeviceEvents.h"
#include "TesmoClient/Internal/TesmoLocalCameraInternal.h"
#include "TesmoClient/Internal/TesmoRoomEntered_test.h"
#include "TesmoClient/Internal/TesmoSurfacelessWindow_test.h"
#include "TesmoClient/TesmoEndpointDevices.h"
#include "TesmoClient/TesmoLocalCamera.h"
#include "common/ZelLogCapture.h"
#include "common/ZelVideoCapturerTestPlatform.h"

namespace tesmo_room_shares_test {

using tesmo_room_entered::Occupants;

// Participant "a" and the local user in an entered room that receives media.
class TesmoRoomShares : public tesmo_room_entered::EnteredRoom {
protected:
    void SetUp() override
    {
        EnteredRoom::SetUp();
        ReceiveMedia();
        Occupants people{"a", "*me"};
        Occupy(&people, nullptr, nullptr);
    }
    std::size_t EndpointShares() { return TesmoEndpointGetRemoteDeviceCount_(&endpoint_, TESMO_ENDPOINT_REMOTE_WindowShare); }
    void Share(const char *paused)
    {
        zeltest::SourceList sources{{"a-share", ZEL_SOURCETYPE_NoninteractiveVideo, 200, "Slides"}};
        ASSERT_TRUE(sources.ok());
        if (paused != nullptr) {
            ZelSource *s = sources.get()->begin;
            ZelProperty p;
            ASSERT_NE(ZelPropertyConstructCStr(&p, "paused", paused, ZelAllocatorGetDefault()), nullptr);
            ASSERT_TRUE(ZelVector_ZelPropertyPushBack(&s->properties, &p));
            ZelPropertyDestruct(&p);
        }
        Describe("a", sources.get());
    }
};

// The share comes to the renderer the room has selected and to the endpoint; a pause reaches the
// endpoint as the share's state; when the participant stops sharing the share leaves both.
TEST_F(TesmoRoomShares, AParticipantsSharedWindowReachesTheSelectedRenderersAndTheEndpoint)
{
    tesmo_test::SurfacelessRenderers renderers;
    TesmoLocalRenderer renderer;
    ASSERT_NE(TesmoLocalRendererConstruct(&renderer, nullptr, 1280, 720, ZelAllocatorGetDefault()), nullptr);
    TesmoRoomAddLocalRenderer(&room_, &renderer, false);
    ZelLogCapture log;
    Share(nullptr);
    EXPECT_EQ(log.Count("TesmoRemoteWindowShareConstruct"), 1u);
    EXPECT_EQ(log.Count("TesmoRemoteWindowShareAddToLocalRenderer Slides > "), 1u) << "the room's renderer shows it";
    EXPECT_EQ(log.Count("TesmoEndpointRemoteWindowShareAdded"), 1u);
    EXPECT_EQ(EndpointShares(), 1u);

    Share("true");
    EXPECT_EQ(log.Count("TesmoEndpointOnRemoteWindowShareStateUpdated"), 1u) << "paused";
    EXPECT_EQ(EndpointShares(), 1u);

    zeltest::SourceList none{};
    Describe("a", none.get());
    EXPECT_EQ(log.Count("TesmoRemoteWindowShareRemoveFromLocalRenderer Slides"), 1u);
    EXPECT_EQ(log.Count("TesmoEndpointRemoteWindowShareRemoved"), 1u);
    EXPECT_EQ(EndpointShares(), 0u);
    TesmoRoomRemoveLocalRenderer(&room_, &renderer);
    TesmoLocalRendererDisable(&renderer);
    ZelSharedPtrDestruct(&renderer);
}

// A local camera that allows far-end control: a message sent in the room by its participant
// steers it; the same message from anyone else is logged and dropped: a stranger, the same
// participant's id or account through another room or from outside the room, an address without
// a participant.
TEST_F(TesmoRoomShares, FarEndCameraControlComesOnlyFromAParticipantOfTheRoomItCameThrough)
{
    // "b" is known by its account too.
    ZelVector_ZelOccupant withAccount;
    ZelVector_ZelOccupantConstruct(&withAccount, ZelAllocatorGetDefault());
    ZelOccupant b;
    ZelOccupantConstruct(&b, "b", ZelAllocatorGetDefault());
    ASSERT_TRUE(ZelOccupantSetUserId(&b, "bob@example.test"));
    ZelVector_ZelOccupantPushBack(&withAccount, &b);
    ZelOccupantDestruct(&b);
    membership_.FireOccupantsChanged(&withAccount, nullptr, nullptr);
    ASSERT_TRUE(membership_.Drain());
    ZelVector_ZelOccupantDestruct(&withAccount);

    zeltest::VideoCapturerTestPlatform platform;
    zeltest::VideoCapturerScript script;
    script.entries = {{640, 360, 33333333, 33333333, {"I420"}}};
    ZelString id;
    ZelStringConstructCStr(&id, "camera-0", ZelAllocatorGetDefault());
    ZelVideoCapturer capturer{};
    ASSERT_NE(ZelVideoCapturerConstruct(&capturer, &id, &script, ZelAllocatorGetDefault()), nullptr);
    ZelStringDestruct(&id);
    TesmoLocalCamera camera;
    ASSERT_NE(TesmoLocalCameraConstruct(&camera, &endpoint_, &capturer, nullptr), nullptr);
    ASSERT_TRUE(TesmoLocalCameraAllowRemoteCameraControl(&camera, true));
    // Listed for the far end's control only: the selection keeps it out of the room.
    ASSERT_TRUE(TesmoEndpointSelectLocalCamera(&endpoint_, nullptr));
    ASSERT_TRUE(TesmoEndpointDeviceManagerLocalCameraEvent(&endpoint_, &camera, TESMO_DEVICESTATE_Added));

    const auto send = [&](const char *participantId, const char *userId) {
        ZelFeccNudge nudge;
        ZelFeccNudgeConstruct(&nudge, "zoom", 2, ZelAllocatorGetDefault());
        ZelFeccCommand command;
        ZelFeccCommandConstructNudge(&command, &nudge);
        ZelVector_ZelFeccCommand commands;
        ZelVector_ZelFeccCommandConstruct(&commands, ZelAllocatorGetDefault());
        ZelVector_ZelFeccCommandPushBack(&commands, &command);
        ZelString target;
        ZelStringConstructCStr(&target, TesmoLocalCameraGetControlId_(&camera), ZelAllocatorGetDefault());
        ZelFeccMessage message;
        if (ZelFeccMessageConstruct(&message, participantId, userId, false, nullptr, &target, &commands, ZelAllocatorGetDefault()) != nullptr) {
            clientUser_->callbacks.feccCommandReceived(clientUser_, &message, clientUser_->userData);
            ZelSharedPtrDestruct(&message);
        }
        ZelStringDestruct(&target);
        ZelVector_ZelFeccCommandDestruct(&commands);
        ZelFeccCommandDestruct(&command);
        ZelFeccNudgeDestruct(&nudge);
    };
    ZelLogCapture log;
    const char *room = "standup@conference.example.test";
    send("standup@conference.example.test/a", room);
    send("standup@conference.example.test/b", room);
    EXPECT_EQ(log.Count("TesmoLocalCameraControlProcessRemoteFecc_ Test camera being controlled by"), 2u);
    const struct {
        const char *participantId, *userId;
    } others[] = {
        {"mallory", ""},
        {"", ""},
        {"", "mallory@example.test"},
        {"standup@conference.example.test/mallory", "standup@conference.example.test"},
        {"a", ""},                                                   // no room named: through no room or call
        {"elsewhere@conference.example.test/a", "elsewhere@conference.example.test"}, // a's id in another room
        {"elsewhere@conference.example.test/b", "bob@example.test"}, // b's account through another room
        {"bob@example.test/desk", "bob@example.test"},               // b's account outside any call
        {"standup@conference.example.test/", room},                  // the room itself
    };
    for (const auto &s : others) {
        send(s.participantId, s.userId);
        EXPECT_EQ(log.Count("TesmoLocalCameraControlProcessRemoteFecc_ Test camera being controlled by"), 2u) << s.participantId << s.userId;
    }
    EXPECT_EQ(log.Count("TesmoRoomOnRemoteFeccCallback ignored remote control command from "), std::size(others));

    ASSERT_TRUE(TesmoEndpointDeviceManagerLocalCameraEvent(&endpoint_, &camera, TESMO_DEVICESTATE_Removed));
    ZelSharedPtrDestruct(&camera);
    ZelVideoCapturerDestruct(&capturer);
}

} // namespace tesmo_room_shares_test
