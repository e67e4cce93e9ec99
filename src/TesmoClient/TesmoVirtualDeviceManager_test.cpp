// The virtual device and share managers driven by the endpoint: once installed, the detection
// starts ask the application's manager once instead of the platform, the stops reach it while it
// is started, and the green-room and live media states reach both managers, the device one first.
#include "TesmoClient/TesmoVirtualDeviceManager.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "TesmoClient/Internal/TesmoEndpointDetection.h"
#include "TesmoClient/Internal/TesmoEndpointInternal.h"
#include "TesmoClient/TesmoVirtualShareManager.h"
#include "common/ZelLogCapture.h"

namespace tesmo_virtual_device_manager_test {
namespace {

std::mutex gMutex;
std::vector<std::string> gHeard;
bool gAccept = true;
const TesmoEndpoint *gEndpoint = nullptr;

void Note(const std::string &what, const TesmoEndpoint *endpoint)
{
    std::lock_guard<std::mutex> lock(gMutex);
    gHeard.push_back(what + (endpoint == gEndpoint || (endpoint != nullptr && gEndpoint != nullptr && endpoint->object == gEndpoint->object)
                                 ? ""
                                 : " (another endpoint)"));
}
std::vector<std::string> Take()
{
    std::lock_guard<std::mutex> lock(gMutex);
    std::vector<std::string> out;
    out.swap(gHeard);
    return out;
}

template <const char *Name>
struct Manager {
    static ZelBool Start(const ZelSharedPtr *, const TesmoEndpoint *endpoint)
    {
        Note(std::string(Name) + " start", endpoint);
        return gAccept;
    }
    static void Stop(const ZelSharedPtr *, const TesmoEndpoint *endpoint) { Note(std::string(Name) + " stop", endpoint); }
    static void State(const ZelSharedPtr *, const TesmoEndpoint *endpoint, ZelInt32 state)
    {
        Note(std::string(Name) + " state " + std::to_string(state), endpoint);
    }
};
constexpr char kDevice[] = "device";
constexpr char kShare[] = "share";

// The platform's detection, counted: what runs when no manager is installed.
ZelBool PlatformStartCameras(ZelVideoCapturerManager *, ZelVideoCapturerManagerCallback, void *)
{
    Note("platform cameras", gEndpoint);
    return true;
}
void PlatformStopCameras(ZelVideoCapturerManager *) { Note("platform cameras stop", gEndpoint); }
ZelBool PlatformStartMicrophones(ZelAudioCapturerManager *, ZelAudioCapturerManagerCallback, void *) { return true; }
void PlatformStopMicrophones(ZelAudioCapturerManager *) {}
ZelBool PlatformStartSpeakers(ZelAudioPlaybackManager *, ZelAudioPlaybackManagerCallback, void *) { return true; }
void PlatformStopSpeakers(ZelAudioPlaybackManager *) {}
ZelBool PlatformStartWindows(ZelWindowCapturerManager *, ZelWindowCapturerManagerCallback, void *)
{
    Note("platform windows", gEndpoint);
    return true;
}
void PlatformStopWindows(ZelWindowCapturerManager *) {}
const TesmoEndpointDetectionCalls_ kPlatform = {PlatformStartCameras,  PlatformStopCameras,   PlatformStartMicrophones,
                                                PlatformStopMicrophones, PlatformStartSpeakers, PlatformStopSpeakers,
                                                PlatformStartWindows,  PlatformStopWindows,   nullptr,
                                                nullptr};

class TesmoVirtualManagers : public ::testing::Test {
protected:
    void SetUp() override
    {
        Take();
        gAccept = true;
        ASSERT_TRUE(TesmoEndpointInitialize());
        ASSERT_NE(TesmoEndpointConstruct(&endpoint, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
        gEndpoint = &endpoint;
        TesmoEndpointSetDetectionCalls_(&endpoint, &kPlatform);
        ASSERT_NE(TesmoVirtualDeviceManagerConstruct(&device, Manager<kDevice>::Start, Manager<kDevice>::Stop, Manager<kDevice>::State,
                                                     nullptr),
                  nullptr);
        ASSERT_NE(TesmoVirtualShareManagerConstruct(&share, Manager<kShare>::Start, Manager<kShare>::Stop, Manager<kShare>::State, nullptr),
                  nullptr);
    }
    void TearDown() override
    {
        TesmoVirtualDeviceManagerInstall(nullptr);
        TesmoVirtualShareManagerInstall(nullptr);
        ZelSharedPtrDestruct(&share);
        ZelSharedPtrDestruct(&device);
        ZelSharedPtrDestruct(&endpoint);
        gEndpoint = nullptr;
        TesmoEndpointUninitialize();
    }
    TesmoEndpoint endpoint{};
    TesmoVirtualDeviceManager device{};
    TesmoVirtualShareManager share{};
};

TEST_F(TesmoVirtualManagers, AnInstalledManagerStandsInForThePlatformsDetection)
{
    ZelLogCapture log;
    // Nothing installed: the platform detects, no manager hears anything.
    EXPECT_TRUE(TesmoEndpointStartLocalCameraDetection(&endpoint));
    TesmoEndpointStopLocalCameraDetection(&endpoint);
    TesmoEndpointSetMediaGreenRoom(&endpoint);
    EXPECT_EQ(Take(), (std::vector<std::string>{"platform cameras", "platform cameras stop"}));

    TesmoVirtualDeviceManagerInstall(&device);
    TesmoVirtualShareManagerInstall(&share);
    // One start for cameras, microphones and speakers together; none of the platform's.
    EXPECT_TRUE(TesmoEndpointStartLocalCameraDetection(&endpoint));
    EXPECT_TRUE(TesmoEndpointStartLocalMicrophoneDetection(&endpoint));
    EXPECT_TRUE(TesmoEndpointStartLocalSpeakerDetection(&endpoint));
    EXPECT_TRUE(TesmoEndpointStartLocalWindowShareDetection(&endpoint));
    EXPECT_TRUE(TesmoEndpointStartLocalMonitorDetection(&endpoint));
    EXPECT_EQ(Take(), (std::vector<std::string>{"device start", "share start"}));
    EXPECT_FALSE(TesmoEndpointIsDetecting_(&endpoint, TESMO_ENDPOINT_LOCAL_Camera));
    EXPECT_EQ(log.Count("TesmoEndpointStartVirtualDeviceDetection"), 1u);
    EXPECT_EQ(log.Count("TesmoEndpointStartVirtualShareDetection"), 1u);

    // The media states: green room before the endpoint's own change, live after it.
    TesmoEndpointSetMediaGreenRoom(&endpoint);
    TesmoEndpointSetMediaLive(&endpoint, nullptr);
    EXPECT_EQ(Take(), (std::vector<std::string>{"device state 1", "share state 1", "device state 2", "share state 2"}));

    // The first stop reaches the started manager, later ones find it stopped.
    TesmoEndpointStopLocalMicrophoneDetection(&endpoint);
    TesmoEndpointStopLocalCameraDetection(&endpoint);
    TesmoEndpointStopLocalSpeakerDetection(&endpoint);
    TesmoEndpointStopLocalMonitorDetection(&endpoint);
    TesmoEndpointStopLocalWindowShareDetection(&endpoint);
    EXPECT_EQ(Take(), (std::vector<std::string>{"device stop", "share stop"}));
    EXPECT_EQ(log.Count("TesmoEndpointStopVirtualDeviceDetection"), 1u);
    EXPECT_EQ(log.Count("TesmoEndpointStopVirtualShareDetection"), 1u);

    // Emptied slots: the platform again.
    TesmoVirtualDeviceManagerInstall(nullptr);
    TesmoVirtualShareManagerInstall(nullptr);
    EXPECT_TRUE(TesmoEndpointStartLocalCameraDetection(&endpoint));
    EXPECT_TRUE(TesmoEndpointStartLocalWindowShareDetection(&endpoint));
    TesmoEndpointSetMediaLive(&endpoint, nullptr);
    EXPECT_EQ(Take(), (std::vector<std::string>{"platform cameras", "platform windows"}));
}

// A manager that refuses to start leaves the detection off and is asked again at the next
// start; a stop while it is not started does not reach it. A manager without callbacks refuses.
TEST_F(TesmoVirtualManagers, ARefusedStartIsNotStartedAndIsAskedAgain)
{
    ZelLogCapture log;
    TesmoVirtualDeviceManagerInstall(&device);
    gAccept = false;
    EXPECT_FALSE(TesmoEndpointStartLocalCameraDetection(&endpoint));
    TesmoEndpointStopLocalCameraDetection(&endpoint);
    EXPECT_EQ(log.Count("TesmoEndpointStartVirtualDeviceDetection Failed"), 1u);
    gAccept = true;
    EXPECT_TRUE(TesmoEndpointStartLocalMicrophoneDetection(&endpoint));
    EXPECT_EQ(Take(), (std::vector<std::string>{"device start", "device start"}));

    TesmoVirtualDeviceManager bare;
    ASSERT_NE(TesmoVirtualDeviceManagerConstruct(&bare, nullptr, nullptr, nullptr, nullptr), nullptr);
    TesmoVirtualDeviceManagerInstall(&bare);
    ZelSharedPtrDestruct(&bare); // the slot holds its own reference
    EXPECT_FALSE(TesmoEndpointStartLocalCameraDetection(&endpoint));
    TesmoEndpointSetMediaGreenRoom(&endpoint);
    TesmoEndpointStopLocalCameraDetection(&endpoint);
    EXPECT_EQ(Take(), std::vector<std::string>{});
}

} // namespace
} // namespace tesmo_virtual_device_manager_test
