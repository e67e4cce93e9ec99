// The endpoint's network-interface and monitor groups while their events race the
// application's registrations: no callback runs once an unregistration returned, and a
// registration after the race replays exactly what is listed.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "TesmoClient/Internal/TesmoScreensWithoutPeer_test.h"
#include "TesmoClient/Internal/TesmoEndpointDeviceEvents.h"
#include "TesmoClient/Internal/TesmoEndpointNetworkInterfaces.h"
#include "TesmoClient/Internal/TesmoLocalMonitorInternal.h"
#include "TesmoClient/TesmoEndpointDevices.h"
#include "Transport/ZelSocketAddress.h"

namespace tesmo_endpoint_listeners_threads_test {

// Whether the application's group is registered: set before each registration, cleared after
// each unregistration returned. A callback that finds it clear ran too late.
std::atomic<bool> gListening{false};
std::atomic<int> gLate{0};
std::atomic<int> gCalls{0};
void Heard()
{
    if (!gListening.load()) gLate.fetch_add(1);
    gCalls.fetch_add(1);
}
void OnInterface(TesmoEndpoint *, const TesmoNetworkInterface *) { Heard(); }
void OnInterfaceState(TesmoEndpoint *, const TesmoNetworkInterface *, TesmoNetworkInterfaceState) { Heard(); }
void OnDevice(TesmoEndpoint *, const ZelSharedPtr *) { Heard(); }
void OnDeviceState(TesmoEndpoint *, const ZelSharedPtr *, ZelInt32) { Heard(); }

TesmoEndpointImpl *Impl(const TesmoEndpoint *e) { return static_cast<TesmoEndpointImpl *>(ZelSharedPtrGet(e)); }

// The manager's report: `count` wired interfaces eth0.. (the first one down when `down`).
void Report(TesmoEndpoint *endpoint, int count, bool down)
{
    ZelVector_ZelNetworkInterface list;
    ZelVector_ZelNetworkInterfaceConstruct(&list, ZelAllocatorGetDefault());
    for (int i = 0; i < count; ++i) {
        const std::string text = "eth" + std::to_string(i);
        ZelString name;
        ZelStringConstructCStr(&name, text.c_str(), ZelAllocatorGetDefault());
        const bool enabled = !(down && i == 0);
        ZelSocketAddress address;
        ZelSocketAddressConstructFromString(&address, enabled ? ("10.0.0." + std::to_string(i + 1) + ":0").c_str() : "0.0.0.0:0");
        ZelNetworkInterface record;
        ZelNetworkInterfaceConstruct(&record, &name, enabled, ZEL_NETWORKINTERFACETYPE_WiredEthernet, &address, nullptr, 0);
        ZelVector_ZelNetworkInterfacePushBack(&list, &record);
        ZelNetworkInterfaceDestruct(&record);
        ZelStringDestruct(&name);
    }
    TesmoEndpointNetworkInterfacesChanged_(static_cast<TesmoEndpointImpl *>(ZelSharedPtrGet(endpoint)), &list);
    ZelVector_ZelNetworkInterfaceDestruct(&list);
}

class ThreadsTesmoEndpointListeners : public ::testing::Test {
protected:
    void SetUp() override
    {
        gListening.store(false);
        gLate.store(0);
        gCalls.store(0);
        ASSERT_TRUE(TesmoEndpointInitialize());
        initialized_ = true;
        ASSERT_NE(TesmoEndpointConstruct(&endpoint_, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
        TesmoEndpointSetDetectionCalls_(&endpoint_, &tesmo_screens_without_peer::kDetection);
        // The reports are the test's own (the manager's thread is out of the endpoint).
        ZelNetworkInterfaceManagerStop(&Impl(&endpoint_)->networkInterfaceManager);
        Report(&endpoint_, 0, false);
    }
    void TearDown() override
    {
        ZelSharedPtrDestruct(&endpoint_);
        if (initialized_) TesmoEndpointUninitialize();
    }
    TesmoEndpoint endpoint_{};
    bool initialized_ = false;
};

TEST_F(ThreadsTesmoEndpointListeners, NetworkReportsRacingRegistrationNeverCallAnUnregisteredGroup)
{
    std::atomic<bool> stop{false};
    std::thread reports([&] {
        for (int round = 0; !stop.load(); ++round) Report(&endpoint_, round % 4, round % 3 == 0);
    });
    std::thread selections([&] {
        TesmoNetworkInterface any;
        TesmoNetworkInterfaceConstructAny(&any, nullptr);
        while (!stop.load()) TesmoEndpointSelectNetworkInterfaceForMedia(&endpoint_, &any);
        ZelSharedPtrDestruct(&any);
    });
    for (int i = 0; i < 300; ++i) {
        gListening.store(true);
        ASSERT_TRUE(TesmoEndpointRegisterNetworkInterfaceEventListener(&endpoint_, OnInterface, OnInterface,
                                                                       [](TesmoEndpoint *, const TesmoNetworkInterface *,
                                                                          TesmoNetworkInterfaceTransportType) { Heard(); },
                                                                       OnInterfaceState));
        std::this_thread::yield();
        ASSERT_TRUE(TesmoEndpointUnregisterNetworkInterfaceEventListener(&endpoint_));
        gListening.store(false);
    }
    stop.store(true);
    reports.join();
    selections.join();
    EXPECT_EQ(gLate.load(), 0);
    // After the race, a registration replays exactly the listed interfaces.
    ZelVector_TesmoObjectHandle listed;
    ZelVector_TesmoObjectHandleConstruct(&listed, ZelAllocatorGetDefault());
    TesmoEndpointGetNetworkInterfaces_(&endpoint_, &listed);
    const int count = static_cast<int>(ZelVector_TesmoObjectHandleSize(&listed));
    ZelVector_TesmoObjectHandleDestruct(&listed);
    gCalls.store(0);
    gListening.store(true);
    ASSERT_TRUE(TesmoEndpointRegisterNetworkInterfaceEventListener(&endpoint_, OnInterface, nullptr, nullptr, nullptr));
    EXPECT_EQ(gCalls.load(), count);
    ASSERT_TRUE(TesmoEndpointUnregisterNetworkInterfaceEventListener(&endpoint_));
}

TEST_F(ThreadsTesmoEndpointListeners, MonitorEventsRacingRegistrationNeverCallAnUnregisteredGroup)
{
    ZelScreen screen;
    ASSERT_NE(ZelScreenConstruct(&screen, ZelAllocatorGetDefault()), nullptr);
    ZelStringAssignCStr(&screen.name, "Screen");
    screen.position = ZelScreenRect{0, 0, 1280, 720};
    TesmoLocalMonitor monitor;
    ASSERT_NE(TesmoLocalMonitorConstruct(&monitor, &endpoint_, &screen, ZelAllocatorGetDefault()), nullptr);
    std::atomic<bool> stop{false};
    std::thread events([&] {
        while (!stop.load()) {
            TesmoEndpointDeviceManagerLocalMonitorEvent(&endpoint_, &monitor, TESMO_DEVICESTATE_Added);
            TesmoEndpointSelectLocalMonitor(&endpoint_, &monitor);
            TesmoEndpointDeviceManagerLocalMonitorEvent(&endpoint_, &monitor, TESMO_DEVICESTATE_Started);
            TesmoEndpointDeviceManagerLocalMonitorEvent(&endpoint_, &monitor, TESMO_DEVICESTATE_Removed);
        }
    });
    for (int i = 0; i < 300; ++i) {
        gListening.store(true);
        ASSERT_TRUE(TesmoEndpointRegisterLocalMonitorEventListener(&endpoint_, OnDevice, OnDevice, OnDevice, OnDeviceState));
        std::this_thread::yield();
        ASSERT_TRUE(TesmoEndpointUnregisterLocalMonitorEventListener(&endpoint_));
        gListening.store(false);
    }
    stop.store(true);
    events.join();
    EXPECT_EQ(gLate.load(), 0);
    EXPECT_EQ(TesmoEndpointGetLocalDeviceCount_(&endpoint_, TESMO_ENDPOINT_LOCAL_Monitor), 0u);
    TesmoEndpointSelectLocalMonitor(&endpoint_, nullptr);
    ZelSharedPtrDestruct(&monitor);
    ZelScreenDestruct(&screen);
}

} // namespace tesmo_endpoint_listeners_threads_test
