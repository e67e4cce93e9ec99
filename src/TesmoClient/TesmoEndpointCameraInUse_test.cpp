// Two endpoints of one process, through the public interface only, over the device's camera as
// a process without a Java VM has it: each endpoint lists the camera as a local camera of its
// own and shows it in a preview view. The camera captures for the first; the second's start is
// refused, and the program learns why from its listener (ConfigureError) and from the camera's
// last error (in use, the holding endpoint named).
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "TesmoClient/Internal/TesmoSurfacelessWindow_test.h"
#include "TesmoClient/TesmoEndpoint.h"
#include "TesmoClient/TesmoEndpointDevices.h"
#include "TesmoClient/TesmoLocalCamera.h"
#include "common/ZelLogCapture.h"
#include "common/ZelWaitUntil.h"

namespace tesmo_endpoint_camera_in_use_test {
namespace {

// What each endpoint's application heard: its cameras and their state updates.
struct Heard {
    std::mutex m;
    std::vector<ZelSharedPtr> cameras;
    std::vector<ZelInt32> states;
};
TesmoEndpoint gEndpoints[2];
Heard gHeard[2];

// The callback's endpoint is a handle of the endpoint, not necessarily the program's own.
Heard &Of(const TesmoEndpoint *e) { return gHeard[e->object == gEndpoints[0].object ? 0 : 1]; }
void OnAdded(TesmoEndpoint *e, const ZelSharedPtr *camera)
{
    Heard &h = Of(e);
    std::lock_guard<std::mutex> lock(h.m);
    ZelSharedPtr kept;
    ZelSharedPtrConstructCopy(&kept, camera);
    h.cameras.push_back(kept);
}
void OnState(TesmoEndpoint *e, const ZelSharedPtr *, ZelInt32 state)
{
    Heard &h = Of(e);
    std::lock_guard<std::mutex> lock(h.m);
    h.states.push_back(state);
}
void Forget(int side)
{
    std::lock_guard<std::mutex> lock(gHeard[side].m);
    gHeard[side].states.clear();
}
bool HeardState(int side, ZelInt32 state)
{
    std::lock_guard<std::mutex> lock(gHeard[side].m);
    for (ZelInt32 s : gHeard[side].states)
        if (s == state) return true;
    return false;
}

TEST(TesmoEndpointCameraInUse, ASecondEndpointShowingTheCapturedCameraIsRefusedWithTheHolderNamed)
{
    ASSERT_TRUE(TesmoEndpointInitialize());
    tesmo_test::SurfacelessRenderers renderers;
    int views[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        ASSERT_NE(TesmoEndpointConstruct(&gEndpoints[i], nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
        ASSERT_TRUE(TesmoEndpointRegisterLocalCameraEventListener(&gEndpoints[i], OnAdded, nullptr, nullptr, OnState));
        ASSERT_TRUE(zeltest::WaitUntil([i] {
            std::lock_guard<std::mutex> lock(gHeard[i].m);
            return !gHeard[i].cameras.empty();
        })) << "the device's camera";
        std::lock_guard<std::mutex> lock(gHeard[i].m);
        ASSERT_EQ(gHeard[i].cameras.size(), 1u) << "the device has one camera";
    }
    TesmoLocalCamera *a = &gHeard[0].cameras[0], *b = &gHeard[1].cameras[0];
    EXPECT_STREQ(ZelStringCStr(TesmoLocalCameraGetId(a)), ZelStringCStr(TesmoLocalCameraGetId(b)));

    ASSERT_TRUE(TesmoEndpointAssignViewToLocalCamera(&gEndpoints[0], &views[0], a, false, false));
    ASSERT_TRUE(zeltest::WaitUntil([] { return HeardState(0, TESMO_DEVICESTATE_Started); }));

    Forget(1);
    ZelLogCapture log;
    ASSERT_TRUE(TesmoEndpointAssignViewToLocalCamera(&gEndpoints[1], &views[1], b, false, false));
    ASSERT_TRUE(zeltest::WaitUntil([] { return HeardState(1, TESMO_DEVICESTATE_ConfigureError); }));
    char text[TESMO_ERROR_TEXT_SIZE];
    EXPECT_EQ(TesmoLocalCameraGetLastError(b, text, sizeof text), TESMO_ERROR_InUse);
    const std::string reason = std::string("camera Test camera (") + ZelStringCStr(TesmoLocalCameraGetId(a)) +
                               ") is in use by another endpoint of this process (endpoint " +
                               ZelStringCStr(TesmoEndpointGetId(&gEndpoints[0])) + " at ";
    EXPECT_EQ(std::string(text).rfind(reason, 0), 0u) << text;
    EXPECT_EQ(log.Count("TesmoLocalCameraReconfigure start refused: " + reason), 1u);
    EXPECT_EQ(TesmoLocalCameraGetLastError(a, text, sizeof text), TESMO_ERROR_None) << "the holder failed nothing";

    EXPECT_TRUE(TesmoEndpointHideView(&gEndpoints[1], &views[1]));
    EXPECT_TRUE(TesmoEndpointHideView(&gEndpoints[0], &views[0]));

    for (int i = 0; i < 2; ++i) {
        TesmoEndpointUnregisterLocalCameraEventListener(&gEndpoints[i]);
        TesmoEndpointDisable(&gEndpoints[i]);
        std::lock_guard<std::mutex> lock(gHeard[i].m);
        for (ZelSharedPtr &c : gHeard[i].cameras) ZelSharedPtrDestruct(&c);
        gHeard[i].cameras.clear();
        gHeard[i].states.clear();
    }
    for (TesmoEndpoint &e : gEndpoints) ZelSharedPtrDestruct(&e);
    TesmoEndpointUninitialize();
}

} // namespace
} // namespace tesmo_endpoint_camera_in_use_test
