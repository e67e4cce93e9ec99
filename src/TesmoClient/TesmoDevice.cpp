/*
 * Wraps a typed device handle in a generic one and sends calls on it to the functions of its kind.
 * A wrapper is a shared handle on a TesmoDeviceImpl record, which holds a reference on the typed
 * device and the tag naming its kind. Id, name and renderer calls look up the table for that tag
 * in g_kinds and run its function under a further temporary reference. Copies of a wrapper share
 * one record, and releasing the last of them deletes the record and drops its hold on the device.
 */
#include "TesmoClient/TesmoDevice.h"

#include <atomic>
#include <new>

#include "TesmoClient/Internal/TesmoDeviceInternal.h"
#include "TesmoClient/TesmoLocalCamera.h"
#include "TesmoClient/TesmoLocalMonitor.h"
#include "TesmoClient/TesmoLocalRenderer.h"
#include "TesmoClient/TesmoLocalWindowShare.h"
#include "TesmoClient/TesmoRemoteRenderer.h"
#include "TesmoClient/TesmoLocalMicrophone.h"
#include "TesmoClient/TesmoLocalSpeaker.h"
#include "TesmoClient/TesmoRemoteCamera.h"
#include "TesmoClient/TesmoRemoteMicrophone.h"
#include "TesmoClient/TesmoRemoteSpeaker.h"
#include "TesmoClient/TesmoRemoteWindowShare.h"
#include "Utils/ZelListImpl.h"
#include "Utils/ZelVectorImpl.h"

namespace {

// Element operations for the vector and list of devices. Copying an element adds a reference to
// the same record, so a stored device shares its user data with the handle it was copied from.
struct DeviceTraits {
    using Type = TesmoDevice;
    static bool Copy(Type *slot, const Type *src) { return ZelSharedPtrConstructCopy(slot, src) != nullptr; }
    static bool Assign(Type *x, const Type *src) { return ZelSharedPtrAssign(x, src) != nullptr; }
    static void Destroy(Type *x) { ZelSharedPtrDestruct(x); }
};

// Every kind's calls are built in; a test may stand others in for a kind.
const TesmoDeviceKindCalls_ kRemoteSpeakerCalls = {TesmoRemoteSpeakerGetId, TesmoRemoteSpeakerGetName, nullptr, nullptr};
// The two nulls stand in the places of the add and remove calls. Microphones, speakers and
// renderers have neither, and the renderer calls below answer false for them.
const TesmoDeviceKindCalls_ kRemoteRendererCalls = {TesmoRemoteRendererGetId, TesmoRemoteRendererGetName, nullptr, nullptr};
const TesmoDeviceKindCalls_ kLocalMicrophoneCalls = {TesmoLocalMicrophoneGetId, TesmoLocalMicrophoneGetName, nullptr, nullptr};
const TesmoDeviceKindCalls_ kLocalSpeakerCalls = {TesmoLocalSpeakerGetId, TesmoLocalSpeakerGetName, nullptr, nullptr};
const TesmoDeviceKindCalls_ kRemoteMicrophoneCalls = {TesmoRemoteMicrophoneGetId, TesmoRemoteMicrophoneGetName, nullptr, nullptr};
const TesmoDeviceKindCalls_ kLocalRendererCalls = {TesmoLocalRendererGetId, TesmoLocalRendererGetName, nullptr, nullptr};
// The kinds a renderer shows: each adds itself as a stream of the renderer (a local source
// always as its own; a remote camera static or left to the conference).
ZelBool LocalCameraAdd(const ZelSharedPtr *d, const ZelSharedPtr *r, ZelBool) { return TesmoLocalCameraAddToLocalRenderer(d, r) != 0; }
// These adapters give every add call one signature and turn its result into a ZelBool. The unnamed
// last parameter is isStatic, which these kinds ignore.
ZelBool LocalMonitorAdd(const ZelSharedPtr *d, const ZelSharedPtr *r, ZelBool) { return TesmoLocalMonitorAddToLocalRenderer(d, r) != 0; }
ZelBool LocalWindowShareAdd(const ZelSharedPtr *d, const ZelSharedPtr *r, ZelBool)
{
    return TesmoLocalWindowShareAddToLocalRenderer(d, r) != 0;
}
ZelBool RemoteCameraAdd(const ZelSharedPtr *d, const ZelSharedPtr *r, ZelBool isStatic)
{
    // The one kind for which isStatic matters: true picks the static mode, false the dynamic one.
    return TesmoRemoteCameraAddToLocalRenderer(d, r, isStatic ? TESMO_REMOTECAMERAMODE_Static : TESMO_REMOTECAMERAMODE_Dynamic) != 0;
}
ZelBool RemoteWindowShareAdd(const ZelSharedPtr *d, const ZelSharedPtr *r, ZelBool)
{
    return TesmoRemoteWindowShareAddToLocalRenderer(d, r) != 0;
}
const TesmoDeviceKindCalls_ kRemoteCameraCalls = {TesmoRemoteCameraGetId, TesmoRemoteCameraGetName, RemoteCameraAdd,
                                                  TesmoRemoteCameraRemoveFromLocalRenderer};
const TesmoDeviceKindCalls_ kLocalCameraCalls = {TesmoLocalCameraGetId, TesmoLocalCameraGetName, LocalCameraAdd,
                                                 TesmoLocalCameraRemoveFromLocalRenderer};
const TesmoDeviceKindCalls_ kLocalMonitorCalls = {TesmoLocalMonitorGetId, TesmoLocalMonitorGetName, LocalMonitorAdd,
                                                  TesmoLocalMonitorRemoveFromLocalRenderer};
const TesmoDeviceKindCalls_ kLocalWindowShareCalls = {TesmoLocalWindowShareGetId, TesmoLocalWindowShareGetName, LocalWindowShareAdd,
                                                      TesmoLocalWindowShareRemoveFromLocalRenderer};
const TesmoDeviceKindCalls_ kRemoteWindowShareCalls = {TesmoRemoteWindowShareGetId, TesmoRemoteWindowShareGetName, RemoteWindowShareAdd,
                                                       TesmoRemoteWindowShareRemoveFromLocalRenderer};
// Finds the built-in table by comparing tags, so the order of the branches does not matter. It
// serves to put a kind back after another table stood in for it; a new kind needs an entry both
// here and in g_kinds.
const TesmoDeviceKindCalls_ *Default(ZelUint type)
{
    return type == TESMO_DEVICETYPE_LocalCamera        ? &kLocalCameraCalls
           : type == TESMO_DEVICETYPE_LocalMonitor     ? &kLocalMonitorCalls
           : type == TESMO_DEVICETYPE_LocalWindowShare ? &kLocalWindowShareCalls
           : type == TESMO_DEVICETYPE_RemoteWindowShare ? &kRemoteWindowShareCalls
           : type == TESMO_DEVICETYPE_RemoteSpeaker      ? &kRemoteSpeakerCalls
           : type == TESMO_DEVICETYPE_RemoteRenderer   ? &kRemoteRendererCalls
           : type == TESMO_DEVICETYPE_LocalMicrophone  ? &kLocalMicrophoneCalls
           : type == TESMO_DEVICETYPE_LocalSpeaker     ? &kLocalSpeakerCalls
           : type == TESMO_DEVICETYPE_RemoteMicrophone ? &kRemoteMicrophoneCalls
           : type == TESMO_DEVICETYPE_LocalRenderer    ? &kLocalRendererCalls
           : type == TESMO_DEVICETYPE_RemoteCamera     ? &kRemoteCameraCalls
                                                       : nullptr;
}

// Indexed by the value of TesmoDeviceType, so the order must follow the enum: RemoteCamera is 6
// and its table is therefore the seventh entry. A table in the wrong place would run one kind's
// functions on another kind's record. The entries are atomic because a table can be replaced while
// other threads look one up.
std::atomic<const TesmoDeviceKindCalls_ *> g_kinds[TESMO_DEVICETYPE_COUNT] = {
    &kLocalCameraCalls,       &kLocalMicrophoneCalls, &kLocalMonitorCalls,      &kLocalWindowShareCalls,
    &kLocalSpeakerCalls,      &kLocalRendererCalls,   &kRemoteCameraCalls,      &kRemoteMicrophoneCalls,
    &kRemoteWindowShareCalls, &kRemoteSpeakerCalls,   &kRemoteRendererCalls};

// Reads the record without a null check, so the calls that go through here need a wrapper that was
// successfully constructed and not yet destructed.
const TesmoDeviceImpl *Impl(const TesmoDevice *device) { return static_cast<const TesmoDeviceImpl *>(device->object); }

// The cast to unsigned makes a negative tag a very large number, so one comparison rejects both
// ends of the range. The acquire load pairs with the release store in TesmoDeviceSetKindCalls_: a
// thread that sees a new table also sees what was written into it before.
const TesmoDeviceKindCalls_ *KindOf(TesmoDeviceType type)
{
    const auto i = static_cast<ZelUint>(type);
    return i < TESMO_DEVICETYPE_COUNT ? g_kinds[i].load(std::memory_order_acquire) : nullptr;
}

// Decided by the tag and not by the table, so a table standing in for a microphone cannot make it
// showable even if it has an add call.
bool Showable(TesmoDeviceType type)
{
    return type == TESMO_DEVICETYPE_LocalCamera || type == TESMO_DEVICETYPE_LocalMonitor ||
           type == TESMO_DEVICETYPE_LocalWindowShare || type == TESMO_DEVICETYPE_RemoteCamera ||
           type == TESMO_DEVICETYPE_RemoteWindowShare;
}

// The temporary reference of each constructor keeps the typed device alive across the
// construction even when the caller's handle is the only other one.
TesmoDevice *ConstructFrom(TesmoDevice *device, const ZelSharedPtr *typed, TesmoDeviceType type, ZelAllocator *allocator)
{
    // For a device with a count of 1, the temporary makes it 2 and the new record 3; releasing the
    // temporary leaves 2, the caller's and the record's. If construction fails, the count is back
    // at 1.
    ZelSharedPtr temporary;
    ZelSharedPtrConstructCopy(&temporary, typed);
    TesmoDevice *made = TesmoDeviceConstruct_(device, &temporary, type, allocator);
    ZelSharedPtrDestruct(&temporary);
    return made;
}

// A call on the wrapped device under a use reference of its own.
template <class F> auto WithDevice(const TesmoDevice *device, F f)
{
    // The extra reference keeps the device alive during f even if the wrapper's own is released
    // meanwhile. It is dropped before returning, so a pointer that f returns into the device, such
    // as its id, relies on the wrapper's reference from then on. The result is kept in a variable,
    // so f must return a value.
    ZelSharedPtr held;
    ZelSharedPtrConstructCopy(&held, &Impl(device)->device);
    auto result = f(&held);
    ZelSharedPtrDestruct(&held);
    return result;
}

} // namespace

ZEL_VECTOR_DEFINE(TesmoDevice, DeviceTraits, "TesmoClient/TesmoDevice")

extern "C" {
ZEL_LIST_DEFINE(TesmoDevice, DeviceTraits, "TesmoClient/TesmoDevice")
}

extern "C" {

// Passing null restores the built-in table, and a tag out of range is ignored. Only the pointer is
// stored, so the table must outlive its use here, including calls that loaded it just before it
// was replaced.
void TesmoDeviceSetKindCalls_(TesmoDeviceType type, const TesmoDeviceKindCalls_ *calls)
{
    const auto i = static_cast<ZelUint>(type);
    if (i < TESMO_DEVICETYPE_COUNT) g_kinds[i].store(calls != nullptr ? calls : Default(i), std::memory_order_release);
}

// Builds the record first and then the shared handle that owns it. Returns null if either
// allocation fails, with the typed device's count as it was before the call.
TesmoDevice *TesmoDeviceConstruct_(TesmoDevice *device, const ZelSharedPtr *typed, TesmoDeviceType type,
                                   ZelAllocator *allocator)
{
    void *memory = ZelAllocatorAllocate(allocator, sizeof(TesmoDeviceImpl));
    if (memory == nullptr) return nullptr;
    auto *impl = new (memory) TesmoDeviceImpl;
    // The record's own reference, which lasts until TesmoDeviceImplDelete_ releases it.
    ZelSharedPtrConstructCopy(&impl->device, typed);
    impl->type = type;
    impl->userData = nullptr;
    impl->allocator = allocator;
    // Without a shared handle nobody would ever run the deleter, so the record is undone by hand
    // in the same order as there: reference, destructor, memory.
    if (ZelSharedPtrConstruct(device, impl, allocator, TesmoDeviceImplDelete_) == nullptr) {
        ZelSharedPtrDestruct(&impl->device);
        impl->~TesmoDeviceImpl();
        ZelAllocatorDeallocate(allocator, memory, sizeof(TesmoDeviceImpl));
        return nullptr;
    }
    return device;
}

// Runs when the last handle on the record goes. The wrapped reference must be released explicitly,
// since the record is a plain C struct whose destructor does not do it. User data is left alone:
// it stays the caller's to free.
void TesmoDeviceImplDelete_(void *record, ZelAllocator *allocator)
{
    auto *impl = static_cast<TesmoDeviceImpl *>(record);
    ZelSharedPtrDestruct(&impl->device);
    impl->~TesmoDeviceImpl();
    ZelAllocatorDeallocate(allocator, record, sizeof(TesmoDeviceImpl));
}

// This and the wrappers that follow differ only in the tag they pass. All typed handles are
// typedefs of ZelSharedPtr, so the compiler accepts a microphone where a camera is expected; the
// tag alone decides which functions later run on the device.
TesmoDevice *TesmoDeviceConstructFromLocalCamera(TesmoDevice *device, const TesmoLocalCamera *camera,
                                                 ZelAllocator *allocator)
{
    return ConstructFrom(device, camera, TESMO_DEVICETYPE_LocalCamera, allocator);
}

TesmoDevice *TesmoDeviceConstructFromLocalMicrophone(TesmoDevice *device, const TesmoLocalMicrophone *microphone,
                                                     ZelAllocator *allocator)
{
    return ConstructFrom(device, microphone, TESMO_DEVICETYPE_LocalMicrophone, allocator);
}

TesmoDevice *TesmoDeviceConstructFromLocalMonitor(TesmoDevice *device, const TesmoLocalMonitor *monitor,
                                                  ZelAllocator *allocator)
{
    return ConstructFrom(device, monitor, TESMO_DEVICETYPE_LocalMonitor, allocator);
}

TesmoDevice *TesmoDeviceConstructFromLocalWindowShare(TesmoDevice *device, const TesmoLocalWindowShare *windowShare,
                                                      ZelAllocator *allocator)
{
    return ConstructFrom(device, windowShare, TESMO_DEVICETYPE_LocalWindowShare, allocator);
}

TesmoDevice *TesmoDeviceConstructFromRemoteCamera(TesmoDevice *device, const TesmoRemoteCamera *camera,
                                                  ZelAllocator *allocator)
{
    return ConstructFrom(device, camera, TESMO_DEVICETYPE_RemoteCamera, allocator);
}

TesmoDevice *TesmoDeviceConstructFromRemoteMicrophone(TesmoDevice *device, const TesmoRemoteMicrophone *microphone,
                                                      ZelAllocator *allocator)
{
    return ConstructFrom(device, microphone, TESMO_DEVICETYPE_RemoteMicrophone, allocator);
}

TesmoDevice *TesmoDeviceConstructFromRemoteWindowShare(TesmoDevice *device, const TesmoRemoteWindowShare *windowShare,
                                                       ZelAllocator *allocator)
{
    return ConstructFrom(device, windowShare, TESMO_DEVICETYPE_RemoteWindowShare, allocator);
}

// Shares the record instead of making a second one, so user data set through either handle is seen
// through both.
TesmoDevice *TesmoDeviceConstructCopy(TesmoDevice *device, const TesmoDevice *other)
{
    return ZelSharedPtrConstructCopy(device, other);
}

TesmoDevice *TesmoDeviceAssign(TesmoDevice *device, const TesmoDevice *other) { return ZelSharedPtrAssign(device, other); }

void TesmoDeviceDestruct(TesmoDevice *device) { ZelSharedPtrDestruct(device); }

TesmoDeviceType TesmoDeviceGetType(const TesmoDevice *device) { return Impl(device)->type; }

const ZelSharedPtr *TesmoDeviceGetWrappedHandle(const TesmoDevice *device) { return &Impl(device)->device; }

// The text belongs to the wrapped device, so it must not be used once the last reference to that
// device is gone. Null means that the kind has no table or that its table has no such call.
const ZelString *TesmoDeviceGetId(const TesmoDevice *device)
{
    const TesmoDeviceKindCalls_ *kind = KindOf(Impl(device)->type);
    if (kind == nullptr || kind->getId == nullptr) return nullptr;
    return WithDevice(device, [kind](const ZelSharedPtr *held) { return kind->getId(held); });
}

const ZelString *TesmoDeviceGetName(const TesmoDevice *device)
{
    const TesmoDeviceKindCalls_ *kind = KindOf(Impl(device)->type);
    if (kind == nullptr || kind->getName == nullptr) return nullptr;
    return WithDevice(device, [kind](const ZelSharedPtr *held) { return kind->getName(held); });
}

// Compares the wrapped devices, not the records: two wrappers made separately from one camera are
// equal here, although each has its own user data.
ZelBool TesmoDeviceDerivedEqual(const TesmoDevice *a, const TesmoDevice *b)
{
    return Impl(a)->device.object == Impl(b)->device.object;
}

// Stored in the shared record, replacing the former pointer without freeing it.
void TesmoDeviceSetUserData(TesmoDevice *device, void *userData)
{
    static_cast<TesmoDeviceImpl *>(device->object)->userData = userData;
}

void *TesmoDeviceGetUserData(const TesmoDevice *device) { return Impl(device)->userData; }

// The kind is checked before the device is touched, so wrapping a speaker gives false at once.
// Otherwise the result is the kind's own, and false can also mean that its add call failed.
ZelBool TesmoDeviceAddToLocalRenderer(const TesmoDevice *device, const TesmoLocalRenderer *renderer, ZelBool isStatic)
{
    const TesmoDeviceType type = Impl(device)->type;
    const TesmoDeviceKindCalls_ *kind = KindOf(type);
    if (!Showable(type) || kind == nullptr || kind->addToLocalRenderer == nullptr) return false;
    // Capturing by reference is fine because WithDevice runs the lambda before it returns.
    return WithDevice(device, [&](const ZelSharedPtr *held) { return kind->addToLocalRenderer(held, renderer, isStatic); });
}

// Follows the same checks as the add call, but needs no isStatic: the mode matters only when a
// stream is added.
ZelBool TesmoDeviceRemoveFromLocalRenderer(const TesmoDevice *device, const TesmoLocalRenderer *renderer)
{
    const TesmoDeviceType type = Impl(device)->type;
    const TesmoDeviceKindCalls_ *kind = KindOf(type);
    if (!Showable(type) || kind == nullptr || kind->removeFromLocalRenderer == nullptr) return false;
    return WithDevice(device, [&](const ZelSharedPtr *held) { return kind->removeFromLocalRenderer(held, renderer); });
}

TesmoLocalCamera *TesmoLocalCameraConstructFromDevice(TesmoLocalCamera *camera, const TesmoDevice *device)
{
    // The tag has to be checked here because the copy below would succeed for any kind, and camera
    // calls would then run on another kind's record.
    if (Impl(device)->type != TESMO_DEVICETYPE_LocalCamera) return nullptr;
    // The camera handle gets a reference of its own and stays usable after the wrapper is
    // destructed.
    return ZelSharedPtrConstructCopy(camera, &Impl(device)->device);
}

} // extern "C"
