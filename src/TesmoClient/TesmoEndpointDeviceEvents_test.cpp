// The endpoint's local device entries: each kind's list follows Added and Removed, its group
// hears every state, what is out of range or unaddressed is refused or ignored, and a device's
// own report reaches the endpoint only while both live.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TesmoClient/Internal/TesmoDeviceInternal.h"
#include "TesmoClient/Internal/TesmoEndpointDeviceEvents.h"
#include "common/ZelLogCapture.h"

namespace tesmo_endpoint_device_events_test {
namespace {

struct Named {
    ZelString name;
};
void DeleteNamed(void *object, ZelAllocator *allocator)
{
    ZelStringDestruct(&static_cast<Named *>(object)->name);
    ZelAllocatorDeallocate(allocator, object, sizeof(Named));
}
ZelSharedPtr MakeDevice(const char *name)
{
    auto *n = static_cast<Named *>(ZelAllocatorAllocate(ZelAllocatorGetDefault(), sizeof(Named)));
    ZelStringConstructCStr(&n->name, name, ZelAllocatorGetDefault());
    ZelSharedPtr h;
    ZelSharedPtrConstruct(&h, n, ZelAllocatorGetDefault(), DeleteNamed);
    return h;
}
const ZelString *NameOf(const ZelSharedPtr *d) { return &static_cast<Named *>(d->object)->name; }
const TesmoDeviceKindCalls_ kNamedCalls = {NameOf, NameOf, nullptr, nullptr};

struct Heard {
    std::string event;
    void *device;
    ZelInt32 state;
    bool operator==(const Heard &) const = default;
};
std::vector<Heard> gHeard;
const TesmoEndpointLocalDeviceSlots kSlots = {
    [](TesmoEndpoint *, const ZelSharedPtr *d) { gHeard.push_back({"added", d->object, 0}); },
    [](TesmoEndpoint *, const ZelSharedPtr *d) { gHeard.push_back({"removed", d->object, 1}); },
    [](TesmoEndpoint *, const ZelSharedPtr *d) { gHeard.push_back({"selected", d->object, 0}); },
    [](TesmoEndpoint *, const ZelSharedPtr *d, ZelInt32 s) { gHeard.push_back({"updated", d->object, s}); },
};

using Entry = ZelBool (*)(const TesmoEndpoint *, const ZelSharedPtr *, TesmoDeviceState);

class TesmoEndpointLocalDevices : public ::testing::Test {
protected:
    void SetUp() override
    {
        gHeard.clear();
        ASSERT_NE(TesmoEndpointConstruct(&endpoint_, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
        for (int t = 0; t < TESMO_DEVICETYPE_COUNT; ++t) TesmoDeviceSetKindCalls_(TesmoDeviceType(t), &kNamedCalls);
    }
    void TearDown() override
    {
        for (int t = 0; t < TESMO_DEVICETYPE_COUNT; ++t) TesmoDeviceSetKindCalls_(TesmoDeviceType(t), nullptr);
        ZelSharedPtrDestruct(&endpoint_);
    }
    TesmoEndpoint endpoint_;
};

TEST_F(TesmoEndpointLocalDevices, EachKindListsItsDevicesAndTellsItsGroupEveryState)
{
    const struct {
        TesmoEndpointLocalKind_ kind;
        Entry entry;
        const char *text;
    } kinds[] = {
        // The kinds whose devices the endpoint only lists here; the others are disabled when they
        // go and move the selection, which TesmoEndpointSelection_test shows over real devices.
        {TESMO_ENDPOINT_LOCAL_Monitor, TesmoEndpointDeviceManagerLocalMonitorEvent, "TesmoEndpointDeviceManagerLocalMonitorEvent"},
    };
    for (const auto &k : kinds) {
        gHeard.clear();
        ZelLogCapture log;
        TesmoEndpointSetLocalDeviceListener_(&endpoint_, k.kind, &kSlots);
        ZelSharedPtr a = MakeDevice("Device A"), b = MakeDevice("Device B");
        EXPECT_TRUE(k.entry(&endpoint_, &a, TESMO_DEVICESTATE_Added));
        EXPECT_TRUE(k.entry(&endpoint_, &b, TESMO_DEVICESTATE_Added));
        EXPECT_EQ(TesmoEndpointGetLocalDeviceCount_(&endpoint_, k.kind), 2u);
        // The list keeps its own reference.
        EXPECT_EQ(ZelSharedPtrGetUseCount(&a), 2);
        EXPECT_TRUE(k.entry(&endpoint_, &a, TESMO_DEVICESTATE_Started));
        EXPECT_TRUE(k.entry(&endpoint_, &a, TESMO_DEVICESTATE_Error));
        // Out of range: ignored, still true; no device: refused.
        EXPECT_TRUE(k.entry(&endpoint_, &a, TesmoDeviceState(16)));
        EXPECT_FALSE(k.entry(&endpoint_, nullptr, TESMO_DEVICESTATE_Added));
        EXPECT_FALSE(k.entry(nullptr, &a, TESMO_DEVICESTATE_Added));
        EXPECT_TRUE(k.entry(&endpoint_, &a, TESMO_DEVICESTATE_Removed));
        EXPECT_EQ(TesmoEndpointGetLocalDeviceCount_(&endpoint_, k.kind), 1u);
        EXPECT_EQ(ZelSharedPtrGetUseCount(&a), 1);
        const std::vector<Heard> expected = {{"added", a.object, 0}, {"added", b.object, 0}, {"updated", a.object, 2},
                                             {"updated", a.object, 15}, {"removed", a.object, 1}};
        EXPECT_EQ(gHeard, expected) << k.text;
        EXPECT_EQ(log.Count(std::string(k.text) + ": Device A TESMO_DEVICESTATE_Added"), 1u);
        EXPECT_EQ(log.Count(std::string(k.text) + ": Device A TESMO_DEVICESTATE_ConfigureError"), 0u);
        EXPECT_EQ(log.Count(std::string(k.text) + ": Device A TESMO_DEVICESTATE_Error"), 1u);
        TesmoEndpointSetLocalDeviceListener_(&endpoint_, k.kind, nullptr);
        EXPECT_TRUE(k.entry(&endpoint_, &b, TESMO_DEVICESTATE_Removed));
        EXPECT_EQ(gHeard.size(), expected.size());
        ZelSharedPtrDestruct(&a);
        ZelSharedPtrDestruct(&b);
    }
}

// A device reports its own state through weak references: nothing happens once it is gone.
TEST_F(TesmoEndpointLocalDevices, ADevicesOwnReportArrivesOnlyWhileItLives)
{
    TesmoEndpointSetLocalDeviceListener_(&endpoint_, TESMO_ENDPOINT_LOCAL_Camera, &kSlots);
    ZelSharedPtr camera = MakeDevice("Camera");
    ZelSharedPtr weakEndpoint, weakCamera;
    ZelWeakPtrConstructFromShared(&weakEndpoint, &endpoint_);
    ZelWeakPtrConstructFromShared(&weakCamera, &camera);
    TesmoEndpointDeviceManagerEvent_(&weakEndpoint, &weakCamera, TESMO_ENDPOINT_LOCAL_Camera, TESMO_DEVICESTATE_ConfigureError);
    const void *object = camera.object;
    ZelSharedPtrDestruct(&camera);
    TesmoEndpointDeviceManagerEvent_(&weakEndpoint, &weakCamera, TESMO_ENDPOINT_LOCAL_Camera, TESMO_DEVICESTATE_Stopped);
    EXPECT_EQ(gHeard, (std::vector<Heard>{{"updated", const_cast<void *>(object), 14}}));
    ZelWeakPtrRelease(&weakCamera, "test");
    ZelWeakPtrRelease(&weakEndpoint, "test");
}

} // namespace
} // namespace tesmo_endpoint_device_events_test
