/*
 * Binds the generic device manager template to playback devices and puts a C interface over it.
 * PlaybackTraits gives the template its types, log texts and platform calls, and PlaybackCore is
 * the resulting manager. Control passes through this code twice: a handle's Start goes to the
 * core, and the platform start reached through the traits calls back into the core to add the
 * devices. One internal manager in static storage serves every handle started here.
 * ZelAudioPlaybackManagerInternalConstruct has to succeed before a handle is started, and
 * ZelAudioPlaybackManagerInternalDestruct undoes it in reverse order.
 */
#include "DeviceManager/ZelAudioPlaybackManager.h"

#include "DeviceManager/ZelAudioDeviceListManager.h"

// Negative means not registered; ZelAudioPlaybackManagerInternalConstruct fills it in and the
// matching Destruct sets it back.
ZelInt zelAudioPlaybackManagerLogCategory = -1;

namespace {

ZelAudioPlaybackManagerInternal gPlaybackManager;

struct PlaybackTraits {
    using Handle = ZelAudioPlaybackManager;
    using Internal = ZelAudioPlaybackManagerInternal;
    using Object = ZelAudioPlaybackDevice;
    using Callback = ZelAudioPlaybackManagerCallback;
    // The address, not the number: the category is known only once it is registered at run time,
    // while the address is a compile-time constant.
    static constexpr ZelInt *category = &zelAudioPlaybackManagerLogCategory;
    static constexpr const char *kLogFile = "DeviceManager/ZelAudioPlaybackManager";
    static constexpr const char *kAdded = "Audio Playback Device added: %s (%s)";
    static constexpr const char *kUnableToAdd = "Unable to add Audio Playback Device: %s (%s)";
    static constexpr const char *kRemoved = "Audio Playback Device removed: %s (%s)";
    // The placeholders of these texts are filled by the template, so their number, order and types
    // must stay as they are when the wording changes.
    static constexpr const char *kRemovedDefault =
        "Audio Playback Manager received device removed event prior to default device changed event for playback device %s (%s), "
        "attempting to recover by selecting the first remaining device on the list as the default.";
    static constexpr const char *kChangingDefault = "Changing default playback device to %s (%s)";
    static constexpr const char *kNoDefault = "Failed to get system default playback device";
    static constexpr const char *kNoPlatform = "Failed to construct platform specific audio playback manager";
    static constexpr const char *kNoMutex = "Failed to construct mutex of internal audio playback manager";
    static constexpr const char *kNoStartStopMutex = "Failed to construct start-stop mutex of internal audio playback manager";
    static constexpr const char *kStarted = "Audio Playback Manager %lu has been started";
    static constexpr const char *kStopped = "Audio Playback Manager %lu has been stopped";

    // List and Default return references, so an assignment through them changes the internal
    // manager's own field.
    static ZelVector_ZelVoidPtr &List(Internal *in) { return in->devices; }
    static Object *&Default(Internal *in) { return in->defaultDevice; }
    static const char *Name(const Object *o) { return ZelStringCStr(ZelAudioPlaybackDeviceGetName(o)); }
    static const char *Id(const Object *o) { return ZelStringCStr(ZelAudioPlaybackDeviceGetId(o)); }
    // Builds a temporary description, constructs the device from it and destructs the three
    // strings on success and failure alike. The description lives only for this call.
    static bool Construct(Object *o, const zel::audiodevices::Description &d, ZelAllocator *allocator)
    {
        ZelAudioPlaybackDeviceDescription description{};
        bool ok = ZelStringConstructCStr(&description.name, d.name, allocator) != nullptr;
        // The call stands before "&& ok", so this string is constructed even when the name failed;
        // ok then stays false and the device is not constructed.
        ok = ZelStringConstructCStr(&description.manufacturer, d.manufacturer, allocator) != nullptr && ok;
        ok = ZelStringConstructCStr(&description.id, d.id, allocator) != nullptr && ok;
        ok = ok && ZelAudioPlaybackDeviceConstruct(o, &description, allocator) != nullptr;
        ZelStringDestruct(&description.id);
        ZelStringDestruct(&description.manufacturer);
        ZelStringDestruct(&description.name);
        return ok;
    }
    static void Destruct(Object *o) { ZelAudioPlaybackDeviceDestruct(o); }
    static void BeforeDestroy(Object *) {}
    static Internal *PlatformConstruct(Internal *in) { return ZelAudioPlaybackManagerPlatformConstruct(in); }
    static void PlatformDestruct(Internal *in) { ZelAudioPlaybackManagerPlatformDestruct(in); }
    static bool PlatformStart(Internal *in) { return ZelAudioPlaybackManagerPlatformStart(in); }
    // The platform's result is dropped here, as the template's stop step returns nothing.
    static void PlatformStop(Internal *in) { ZelAudioPlaybackManagerPlatformStop(in); }
    static bool PlatformHasDefault(Internal *in) { return ZelAudioPlaybackManagerPlatformHasDefaultDevice(in); }
    static Object *PlatformGetDefault(Internal *in) { return ZelAudioPlaybackManagerPlatformGetDefaultDevice(in); }
    static void PlatformDefaultChanged(Internal *in) { ZelAudioPlaybackManagerPlatformDefaultDeviceChanged(in); }
    // Android has one speaker.
    static bool PlatformEnumerate(Internal *, std::vector<zel::audiodevices::Description> &out)
    {
        // A fixed entry: the system is not asked, so enumeration reports success each time.
        out.push_back({"Speaker", "Speaker", "0"});
        return true;
    }
};

using PlaybackCore = zel::audiodevices::Manager<PlaybackTraits>;

} // namespace

extern "C" {

// Takes no resources and only clears the fields, which is why Destruct can reuse it.
ZelAudioPlaybackManager *ZelAudioPlaybackManagerConstruct(ZelAudioPlaybackManager *m)
{
    m->callback = nullptr;
    m->data = nullptr;
    m->internal = nullptr;
    return m;
}

// Does not stop the handle. A started handle must go through Stop first, because the internal
// manager's list holds pointers to its handles.
void ZelAudioPlaybackManagerDestruct(ZelAudioPlaybackManager *m) { ZelAudioPlaybackManagerConstruct(m); }

ZelBool ZelAudioPlaybackManagerStart(ZelAudioPlaybackManager *m, ZelAudioPlaybackManagerCallback callback, void *data)
{
    return PlaybackCore::Start(&gPlaybackManager, m, callback, data);
}

void ZelAudioPlaybackManagerStop(ZelAudioPlaybackManager *m) { PlaybackCore::Stop(m); }

// Brings the parts up in dependency order: log category, platform, device module, stream module,
// then the manager itself. Each failure takes down what was already up, in reverse, and returns
// false.
ZelBool ZelAudioPlaybackManagerInternalConstruct(void)
{
    zelAudioPlaybackManagerLogCategory = ZelLogRegisterCategory("ZelAudioPlaybackManager", "Audio Playback Manager logging");
    if (zelAudioPlaybackManagerLogCategory < 0 || !ZelAudioPlaybackManagerPlatformInitialize()) return false;
    if (!ZelAudioPlaybackDeviceInitialize()) {
        ZelAudioPlaybackManagerPlatformUninitialize();
        return false;
    }
    // One branch serves both failures. If the stream module fails, the core is not constructed at
    // all, and uninitialising the stream module is still harmless because that function is empty.
    if (!ZelAudioPlaybackStreamInitialize() || !PlaybackCore::Construct(&gPlaybackManager)) {
        ZelAudioPlaybackStreamUninitialize();
        ZelAudioPlaybackDeviceUninitialize();
        ZelAudioPlaybackManagerPlatformUninitialize();
        return false;
    }
    return true;
}

void ZelAudioPlaybackManagerInternalDestruct(void)
{
    // The core goes first, while the device and stream modules its devices belong to are still up;
    // the category is reset last so that the earlier steps can still log.
    PlaybackCore::Destruct(&gPlaybackManager);
    ZelAudioPlaybackStreamUninitialize();
    ZelAudioPlaybackDeviceUninitialize();
    ZelAudioPlaybackManagerPlatformUninitialize();
    zelAudioPlaybackManagerLogCategory = -1;
}

ZelBool ZelAudioPlaybackManagerInternalAddDevices(ZelAudioPlaybackManagerInternal *in) { return PlaybackCore::AddDevices(in); }
ZelBool ZelAudioPlaybackManagerInternalRemoveAllDevices(ZelAudioPlaybackManagerInternal *in) { return PlaybackCore::RemoveAllDevices(in); }
void ZelAudioPlaybackManagerInternalUpdateVirtualDevice(ZelAudioPlaybackManagerInternal *in)
{
    // The lock is taken here, around the core's call, and held until return. The mutex is
    // recursive, so a thread that already holds it may call this.
    zel::MutexLock lock(&in->mutex);
    PlaybackCore::UpdateVirtualDevice(in);
}

// ---- Android -------------------------------------------------------------------------------

ZelBool ZelAudioPlaybackManagerPlatformInitialize(void) { return true; }
void ZelAudioPlaybackManagerPlatformUninitialize(void) {}
// There is no platform state to build; returning the argument reports success, where null would
// report failure.
ZelAudioPlaybackManagerInternal *ZelAudioPlaybackManagerPlatformConstruct(ZelAudioPlaybackManagerInternal *in) { return in; }
void ZelAudioPlaybackManagerPlatformDestruct(ZelAudioPlaybackManagerInternal *) {}
ZelBool ZelAudioPlaybackManagerPlatformStart(ZelAudioPlaybackManagerInternal *in)
{
    // The device is added during the start itself, so the list is filled without waiting for a
    // system event.
    ZelAudioPlaybackManagerInternalAddDevices(in);
    return true;
}
ZelBool ZelAudioPlaybackManagerPlatformStop(ZelAudioPlaybackManagerInternal *in)
{
    ZelAudioPlaybackManagerInternalRemoveAllDevices(in);
    return true;
}
// True even while the list is empty, when ZelAudioPlaybackManagerPlatformGetDefaultDevice returns
// null; a caller still has to check the pointer.
ZelBool ZelAudioPlaybackManagerPlatformHasDefaultDevice(ZelAudioPlaybackManagerInternal *) { return true; }
ZelAudioPlaybackDevice *ZelAudioPlaybackManagerPlatformGetDefaultDevice(ZelAudioPlaybackManagerInternal *in)
{
    // The first device counts as the default. The size test comes first so that index 0 is not
    // read from an empty list.
    return PlaybackCore::Size(in->devices) > 0 ? PlaybackCore::At(in->devices, 0) : nullptr;
}
void ZelAudioPlaybackManagerPlatformDefaultDeviceChanged(ZelAudioPlaybackManagerInternal *) {}

} // extern "C"
