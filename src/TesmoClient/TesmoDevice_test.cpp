/*
 * Exercises the device wrapper with fake devices whose destruction is counted and whose showing on
 * a renderer is recorded. The fixture registers one table of calls for all kinds; a wrapper asked
 * for an id, a name or a showing goes through the table of its kind, and the calls leave their
 * arguments in a global that the test then reads. The tests release handles by hand, so use counts
 * and the destruction counter can be checked at exact points. The last test works without the
 * fixture, on kinds that bring their own calls.
 */
#include "TesmoClient/TesmoDevice.h"

#include <gtest/gtest.h>

#include <new>
#include <string>

#include "TesmoClient/Internal/TesmoDeviceInternal.h"
#include "TesmoClient/Internal/TesmoRemoteRendererInternal.h"
#include "TesmoClient/Internal/TesmoRemoteSpeakerInternal.h"
#include "common/ZelLedgerAllocator.h"

namespace tesmo_device_test {
namespace {

// A device object of the shape every kind has: a shared handle on a record with its id and name;
// the record counts its destruction.
struct Thing {
    ZelString id, name;
    // Borrowed: it points at a counter in the test's own frame, which must outlive the last handle
    // on the device.
    int *destroyed;
};

// Runs when the last reference goes. The strings hold memory of their own, so they are ended
// before the block they sit in is given back, with the same size that MakeThing asked for.
void DeleteThing(void *object, ZelAllocator *allocator)
{
    auto *t = static_cast<Thing *>(object);
    ++*t->destroyed;
    ZelStringDestruct(&t->id);
    ZelStringDestruct(&t->name);
    // The object was made by placement new, so its destructor is called by hand and the memory
    // goes back to the allocator, not through delete.
    t->~Thing();
    ZelAllocatorDeallocate(allocator, t, sizeof(Thing));
}

// The handle returned carries the single reference on the new device; the caller has to end it
// with ZelSharedPtrDestruct.
ZelSharedPtr MakeThing(const char *id, const char *name, int *destroyed)
{
    ZelAllocator *heap = ZelAllocatorGetDefault();
    auto *t = new (ZelAllocatorAllocate(heap, sizeof(Thing))) Thing;
    ZelStringConstructCStr(&t->id, id, heap);
    ZelStringConstructCStr(&t->name, name, heap);
    t->destroyed = destroyed;
    ZelSharedPtr p;
    // EXPECT rather than ASSERT: a failing ASSERT returns without a value, which a function
    // returning a handle cannot do.
    EXPECT_NE(ZelSharedPtrConstruct(&p, t, heap, DeleteThing), nullptr);
    return p;
}

// A null string becomes a text of its own, so a missing id or name fails the comparison readably
// instead of being dereferenced.
std::string Text(const ZelString *s) { return s == nullptr ? "(null)" : ZelStringCStr(s); }

// The calls a showable kind registers; they record what reached them.
struct Seen {
    // Both addresses are kept for comparison of identity and are not dereferenced. The record is
    // global because the registered calls are plain functions without a context argument.
    const void *device = nullptr;
    const void *renderer = nullptr;
    int adds = 0, removes = 0;
    bool isStatic = false;
} g_seen;

// The pointer leads into the device itself, so it is good only while something holds the device.
const ZelString *ThingId(const ZelSharedPtr *d) { return &static_cast<Thing *>(d->object)->id; }
const ZelString *ThingName(const ZelSharedPtr *d) { return &static_cast<Thing *>(d->object)->name; }
ZelBool ThingAdd(const ZelSharedPtr *d, const ZelSharedPtr *r, ZelBool isStatic)
{
    // The wrapped device is held for the call: the wrapper's reference and the call's own.
    EXPECT_GE(ZelSharedPtrGetUseCount(d), 2);
    g_seen.device = d->object;
    g_seen.renderer = r->object;
    g_seen.isStatic = isStatic;
    ++g_seen.adds;
    return true;
}
// Overwrites the device that ThingAdd recorded. After an add and a remove, the device seen is
// therefore the remove's, while the renderer and the static flag are still the add's.
ZelBool ThingRemove(const ZelSharedPtr *d, const ZelSharedPtr *)
{
    g_seen.device = d->object;
    ++g_seen.removes;
    return true;
}
const TesmoDeviceKindCalls_ kThingCalls = {ThingId, ThingName, ThingAdd, ThingRemove};

class TesmoDeviceTest : public testing::Test {
protected:
    void SetUp() override
    {
        g_seen = Seen{};
        // Kinds that cannot be shown get the add and remove calls too, so a refusal for a
        // microphone must come from the wrapper's own rule and not from a missing call.
        for (int t = 0; t < TESMO_DEVICETYPE_COUNT; ++t) TesmoDeviceSetKindCalls_(TesmoDeviceType(t), &kThingCalls);
    }
    void TearDown() override
    {
        // The registrations outlast a test, so they are withdrawn here. In declaration order the
        // remote sinks' test runs after this, and still expects those kinds to answer.
        for (int t = 0; t < TESMO_DEVICETYPE_COUNT; ++t) TesmoDeviceSetKindCalls_(TesmoDeviceType(t), nullptr);
    }
};

// Each constructor gives its kind; the wrapper reads the wrapped device's id and name, and two
// wrappers of one device are equal while those of two devices are not.
TEST_F(TesmoDeviceTest, WrappersCarryTheirKindIdentityAndCompareByTheWrappedDevice)
{
    int destroyed = 0;
    ZelSharedPtr camera = MakeThing("cam-1", "Front Camera", &destroyed);
    ZelSharedPtr other = MakeThing("cam-2", "Back Camera", &destroyed);
    using Ctor = TesmoDevice *(*)(TesmoDevice *, const ZelSharedPtr *, ZelAllocator *);
    const struct {
        Ctor ctor;
        TesmoDeviceType type;
    } kinds[] = {
        {TesmoDeviceConstructFromLocalCamera, TESMO_DEVICETYPE_LocalCamera},
        {TesmoDeviceConstructFromLocalMicrophone, TESMO_DEVICETYPE_LocalMicrophone},
        {TesmoDeviceConstructFromLocalMonitor, TESMO_DEVICETYPE_LocalMonitor},
        {TesmoDeviceConstructFromLocalWindowShare, TESMO_DEVICETYPE_LocalWindowShare},
        {TesmoDeviceConstructFromRemoteCamera, TESMO_DEVICETYPE_RemoteCamera},
        {TesmoDeviceConstructFromRemoteMicrophone, TESMO_DEVICETYPE_RemoteMicrophone},
        {TesmoDeviceConstructFromRemoteWindowShare, TESMO_DEVICETYPE_RemoteWindowShare},
    };
    for (const auto &k : kinds) {
        TesmoDevice d;
        // ASSERT leaves the test at once, as the checks below would otherwise read a wrapper that
        // was not constructed.
        ASSERT_NE(k.ctor(&d, &camera, ZelAllocatorGetDefault()), nullptr);
        EXPECT_EQ(TesmoDeviceGetType(&d), k.type);
        EXPECT_EQ(Text(TesmoDeviceGetId(&d)), "cam-1");
        EXPECT_EQ(Text(TesmoDeviceGetName(&d)), "Front Camera");
        EXPECT_EQ(TesmoDeviceGetWrappedHandle(&d)->object, camera.object);
        EXPECT_EQ(TesmoDeviceGetUserData(&d), nullptr);
        TesmoDeviceDestruct(&d);
    }
    // Pins the number itself, so that a change to the enumeration that moves this kind away from 8
    // is noticed.
    EXPECT_EQ(int(TESMO_DEVICETYPE_RemoteWindowShare), 8);

    TesmoDevice a, b, c;
    ZelSharedPtr copy;
    // A second handle on the same device: b is built from it and must still equal a, which shows
    // that the handle's own address plays no part.
    ZelSharedPtrConstructCopy(&copy, &camera);
    ASSERT_NE(TesmoDeviceConstructFromLocalCamera(&a, &camera, ZelAllocatorGetDefault()), nullptr);
    ASSERT_NE(TesmoDeviceConstructFromLocalCamera(&b, &copy, ZelAllocatorGetDefault()), nullptr);
    ASSERT_NE(TesmoDeviceConstructFromLocalCamera(&c, &other, ZelAllocatorGetDefault()), nullptr);
    // Two constructions make two records even for one device; equality therefore cannot be a
    // comparison of the wrappers' object pointers.
    EXPECT_NE(a.object, b.object);
    EXPECT_TRUE(TesmoDeviceDerivedEqual(&a, &b));
    EXPECT_FALSE(TesmoDeviceDerivedEqual(&a, &c));
    // User data belongs to the wrapper, shared by its copies.
    TesmoDevice a2;
    TesmoDeviceConstructCopy(&a2, &a);
    // The counter's address serves merely as a distinct pointer to find again.
    TesmoDeviceSetUserData(&a2, &destroyed);
    EXPECT_EQ(TesmoDeviceGetUserData(&a), &destroyed);
    EXPECT_EQ(TesmoDeviceGetUserData(&b), nullptr);
    for (TesmoDevice *d : {&a, &a2, &b, &c}) TesmoDeviceDestruct(d);
    ZelSharedPtrDestruct(&copy);
    ZelSharedPtrDestruct(&camera);
    ZelSharedPtrDestruct(&other);
    // Two devices, two destructions: the four wrapper handles and the three direct ones are
    // counted as references, not as devices.
    EXPECT_EQ(destroyed, 2);
}

// A wrapper keeps its device alive: the last application reference goes first, the device
// only with the wrapper.
TEST_F(TesmoDeviceTest, AWrapperKeepsItsDeviceAliveUntilItGoes)
{
    int destroyed = 0;
    ZelSharedPtr camera = MakeThing("cam", "Camera", &destroyed);
    TesmoDevice d;
    ASSERT_NE(TesmoDeviceConstructFromLocalCamera(&d, &camera, ZelAllocatorGetDefault()), nullptr);
    // One reference is the application's handle, the other the wrapper's.
    EXPECT_EQ(ZelSharedPtrGetUseCount(&camera), 2);
    ZelSharedPtrDestruct(&camera);
    EXPECT_EQ(destroyed, 0);
    // The name is read out of the device, so this also shows that its strings are still there
    // after the application's handle went.
    EXPECT_EQ(Text(TesmoDeviceGetName(&d)), "Camera");
    TesmoDeviceDestruct(&d);
    EXPECT_EQ(destroyed, 1);
}

// Only cameras, monitors and window shares reach a renderer; the camera comes back out of a
// wrapper of a camera only.
TEST_F(TesmoDeviceTest, OnlyShowableKindsReachARendererAndOnlyCamerasComeBackOut)
{
    int destroyed = 0;
    ZelSharedPtr thing = MakeThing("t", "Thing", &destroyed);
    ZelSharedPtr renderer = MakeThing("r", "Renderer", &destroyed);
    const struct {
        TesmoDeviceType type;
        bool shown;
    } cases[] = {
        {TESMO_DEVICETYPE_LocalCamera, true},        {TESMO_DEVICETYPE_LocalMicrophone, false},
        {TESMO_DEVICETYPE_LocalMonitor, true},       {TESMO_DEVICETYPE_LocalWindowShare, true},
        {TESMO_DEVICETYPE_LocalSpeaker, false},      {TESMO_DEVICETYPE_LocalRenderer, false},
        {TESMO_DEVICETYPE_RemoteCamera, true},       {TESMO_DEVICETYPE_RemoteMicrophone, false},
        {TESMO_DEVICETYPE_RemoteWindowShare, true},  {TESMO_DEVICETYPE_RemoteSpeaker, false},
        {TESMO_DEVICETYPE_RemoteRenderer, false},
    };
    for (const auto &c : cases) {
        // Cleared for every case; otherwise the second showable kind would find two adds where one
        // is expected.
        g_seen = Seen{};
        TesmoDevice d;
        // The internal constructor takes the kind as an argument, so one device can pose as any of
        // the eleven, including those without a constructor in the first test's table.
        ASSERT_NE(TesmoDeviceConstruct_(&d, &thing, c.type, ZelAllocatorGetDefault()), nullptr);
        EXPECT_EQ(TesmoDeviceAddToLocalRenderer(&d, &renderer, true), c.shown) << c.type;
        EXPECT_EQ(TesmoDeviceRemoveFromLocalRenderer(&d, &renderer), c.shown) << c.type;
        // The result alone would not tell a refusal by the wrapper from a call that ran and
        // failed; a count of zero shows that the call was not reached.
        EXPECT_EQ(g_seen.adds, c.shown ? 1 : 0) << c.type;
        EXPECT_EQ(g_seen.removes, c.shown ? 1 : 0) << c.type;
        if (c.shown) {
            EXPECT_EQ(g_seen.device, thing.object);
            EXPECT_EQ(g_seen.renderer, renderer.object);
            EXPECT_TRUE(g_seen.isStatic);
        }
        // Names serve every kind.
        EXPECT_EQ(Text(TesmoDeviceGetId(&d)), "t");

        TesmoLocalCamera back;
        ZelSharedPtrConstructEmpty(&back);
        // Remembered so that a refused conversion can be shown to leave the output handle
        // untouched.
        const void *before = back.ref;
        const bool camera = c.type == TESMO_DEVICETYPE_LocalCamera;
        EXPECT_EQ(TesmoLocalCameraConstructFromDevice(&back, &d) != nullptr, camera) << c.type;
        if (camera) {
            EXPECT_EQ(back.object, thing.object);
            // A successful conversion gives the handle a reference of its own, which has to be
            // released here; after a refusal there is none.
            ZelSharedPtrDestruct(&back);
        } else {
            EXPECT_EQ(back.ref, before);
        }
        TesmoDeviceDestruct(&d);
    }
    // A kind without calls has no name and is not shown.
    const TesmoDeviceKindCalls_ none{};
    // A table is registered, but its four entries are null, which differs from registering no
    // table at all.
    TesmoDeviceSetKindCalls_(TESMO_DEVICETYPE_LocalCamera, &none);
    TesmoDevice d;
    ASSERT_NE(TesmoDeviceConstructFromLocalCamera(&d, &thing, ZelAllocatorGetDefault()), nullptr);
    EXPECT_EQ(TesmoDeviceGetName(&d), nullptr);
    // A local camera is a showable kind, yet without an add call the answer is false: both the
    // kind and the call are needed.
    EXPECT_FALSE(TesmoDeviceAddToLocalRenderer(&d, &renderer, false));
    TesmoDeviceDestruct(&d);
    ZelSharedPtrDestruct(&thing);
    ZelSharedPtrDestruct(&renderer);
}

// Refused memory leaves nothing and the device's count as it was; vectors of wrappers hold
// their own references.
TEST_F(TesmoDeviceTest, RefusedMemoryLeavesNothingAndTheDevicesCountAsItWas)
{
    int destroyed = 0;
    ZelSharedPtr thing = MakeThing("t", "Thing", &destroyed);
    using Ctor = TesmoDevice *(*)(TesmoDevice *, const ZelSharedPtr *, ZelAllocator *);
    const Ctor ctors[] = {TesmoDeviceConstructFromLocalCamera,       TesmoDeviceConstructFromLocalMicrophone,
                          TesmoDeviceConstructFromLocalMonitor,      TesmoDeviceConstructFromLocalWindowShare,
                          TesmoDeviceConstructFromRemoteCamera,      TesmoDeviceConstructFromRemoteMicrophone,
                          TesmoDeviceConstructFromRemoteWindowShare};
    for (Ctor ctor : ctors) {
        // The body runs once per round and may be refused memory at any of its allocations, so
        // every path through it has to release what it built.
        const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
            TesmoDevice d;
            if (ctor(&d, &thing, ledger) == nullptr) {
                // Back to the test's own handle: a constructor that fails must give up any
                // reference it took on the device.
                EXPECT_EQ(ZelSharedPtrGetUseCount(&thing), 1);
                return;
            }
            ZelVector_TesmoDevice v;
            ZelVector_TesmoDeviceConstruct(&v, ledger);
            ZelList_TesmoDevice l;
            ZelList_TesmoDeviceConstruct(&l, ledger);
            int held = 1;
            // A refused push adds no reference. With both accepted the wrapper's count is 3 (d,
            // the vector, the list); with one refused it is 2.
            held += ZelVector_TesmoDevicePushBack(&v, &d) ? 1 : 0;
            held += ZelList_TesmoDevicePushBack(&l, &d) ? 1 : 0;
            EXPECT_EQ(ZelSharedPtrGetUseCount(&d), held);
            // The wrapper's own handle goes before the containers, whose copies must be enough to
            // keep the record until they are destructed.
            TesmoDeviceDestruct(&d);
            ZelVector_TesmoDeviceDestruct(&v);
            ZelList_TesmoDeviceDestruct(&l);
        });
        EXPECT_EQ(rounds, 4u); // the record, the count block, the vector's block, the list's node
    }
    // A wrapper left behind in any round would still hold the device and keep this above 1.
    EXPECT_EQ(ZelSharedPtrGetUseCount(&thing), 1);
    ZelSharedPtrDestruct(&thing);
    EXPECT_EQ(destroyed, 1);
}

// The sending sinks are built into the library: their wrappers read the owner's id as id and
// name without any registration.
TEST(TesmoDeviceBuiltInKinds, RemoteSinksAreNamedAfterTheirOwner)
{
    ZelString id;
    ZelStringConstructCStr(&id, "room-42", ZelAllocatorGetDefault());
    TesmoRemoteRenderer renderer;
    TesmoRemoteSpeaker speaker;
    ASSERT_NE(TesmoRemoteRendererConstruct_(&renderer, &id, ZelAllocatorGetDefault()), nullptr);
    ASSERT_NE(TesmoRemoteSpeakerConstruct_(&speaker, &id, ZelAllocatorGetDefault()), nullptr);
    // Ended before any name is read, so the text found below has to come from the sinks' own
    // copies.
    ZelStringDestruct(&id);
    const struct {
        const ZelSharedPtr *sink;
        TesmoDeviceType type;
    } sinks[] = {{&renderer, TESMO_DEVICETYPE_RemoteRenderer}, {&speaker, TESMO_DEVICETYPE_RemoteSpeaker}};
    for (const auto &k : sinks) {
        TesmoDevice d;
        ASSERT_NE(TesmoDeviceConstruct_(&d, k.sink, k.type, ZelAllocatorGetDefault()), nullptr);
        EXPECT_EQ(Text(TesmoDeviceGetId(&d)), "room-42");
        EXPECT_EQ(Text(TesmoDeviceGetName(&d)), "room-42");
        EXPECT_FALSE(TesmoDeviceAddToLocalRenderer(&d, k.sink, false));
        TesmoDeviceDestruct(&d);
    }
    ZelSharedPtrDestruct(&renderer);
    ZelSharedPtrDestruct(&speaker);
}

} // namespace
} // namespace tesmo_device_test
