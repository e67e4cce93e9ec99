/*
 * Binds the shared device-manager template to audio capturers: Traits gives it the types, log
 * texts and platform calls, and the C functions at the end forward to it.
 * ZelAudioCapturerManagerInternalConstruct has to succeed before the first handle is started,
 * since handles are started on the single gInternal it builds. The Android start and stop hooks
 * call back into the template to add and remove the devices, and the enumeration yields one
 * microphone. Teardown runs in the reverse order of construction.
 */
#include "DeviceManager/ZelAudioCapturerManager.h"

#include "DeviceManager/ZelAudioDeviceListManager.h"

// -1 stands for "not registered"; ZelAudioCapturerManagerInternalConstruct takes a negative
// registration result as failure.
ZelInt zelAudioCapturerManagerLogCategory = -1;
ZelInt zelAudioFileCapturerLogCategory = -1;

namespace {

// Shared by every handle started through ZelAudioCapturerManagerStart, so a change made for one
// handle is seen by the others.
ZelAudioCapturerManagerInternal gInternal;

struct Traits {
    using Handle = ZelAudioCapturerManager;
    using Internal = ZelAudioCapturerManagerInternal;
    using Object = ZelAudioCapturer;
    using Callback = ZelAudioCapturerManagerCallback;
    // A pointer, not the value: the category is assigned at run time and set back to -1 at
    // teardown, which a compile-time copy could not follow.
    static constexpr ZelInt *category = &zelAudioCapturerManagerLogCategory;
    static constexpr const char *kLogFile = "DeviceManager/ZelAudioCapturerManager";
    // The placeholders in these texts must fit the arguments the template passes: %s needs a C
    // string, %lu an unsigned long.
    static constexpr const char *kAdded = "Audio Capturer Device added: %s (%s)";
    static constexpr const char *kUnableToAdd = "Unable to add Audio Capturer Device: %s (%s)";
    static constexpr const char *kRemoved = "Audio Capturer Device removed: %s (%s)";
    static constexpr const char *kRemovedDefault =
        "Audio Capturer Manager received device removed event prior to default device changed event for capturer %s (%s), "
        "attempting to recover by selecting the first remaining device on the list as the default.";
    static constexpr const char *kChangingDefault = "Changing default Audio capturer to %s (%s)";
    static constexpr const char *kNoDefault = "Failed to get system default capturer";
    static constexpr const char *kNoPlatform = "Failed to construct platform specific audio capturer manager";
    static constexpr const char *kNoMutex = "Failed to construct mutex of internal audio capturer manager";
    static constexpr const char *kNoStartStopMutex = "Failed to construct start-stop mutex of internal audio capturer manager";
    static constexpr const char *kStarted = "Audio Capturer Manager %lu has been started";
    static constexpr const char *kStopped = "Audio Capturer Manager %lu has been stopped";

    static ZelVector_ZelVoidPtr &List(Internal *in) { return in->capturers; }
    // Returns a reference to the pointer, so the template can replace the default as well as read
    // it.
    static Object *&Default(Internal *in) { return in->defaultCapturer; }
    static const char *Name(const Object *o) { return ZelStringCStr(ZelAudioCapturerGetName(o)); }
    static const char *Id(const Object *o) { return ZelStringCStr(ZelAudioCapturerGetId(o)); }
    // Builds a capturer from an enumerated description by way of a temporary C description. The
    // outcome is kept in ok so that the temporary is released whether or not the capturer was
    // built; if the temporary itself fails, the capturer is not touched.
    static bool Construct(Object *o, const zel::audiodevices::Description &d, ZelAllocator *allocator)
    {
        ZelAudioCapturerDescription description;
        if (ZelAudioCapturerDescriptionConstruct(&description, d.name, d.manufacturer, d.id, 0, allocator) == nullptr) return false;
        const bool ok = ZelAudioCapturerConstruct(o, &description, allocator) != nullptr;
        ZelAudioCapturerDescriptionDestruct(&description);
        return ok;
    }
    static void Destruct(Object *o) { ZelAudioCapturerDestruct(o); }
    // A capturer leaves its playback device before it goes, so the device never calls a capturer that is gone.
    static void BeforeDestroy(Object *o)
    {
        ZelAudioPlaybackDevice *device = ZelAudioCapturerGetPlaybackDevice(o);
        // Without a registered playback device there is nothing to undo, and no warning is due.
        if (device == nullptr) return;
        ZEL_LOG_WARNING(zelAudioCapturerManagerLogCategory, kLogFile,
                        "Removed capturer %s still has playback device %s registered, unregistering prior to destroying capturer.",
                        Name(o), ZelStringCStr(ZelAudioPlaybackDeviceGetName(device)));
        ZelAudioCapturerUnregisterPlaybackDevice(o, device);
    }
    static Internal *PlatformConstruct(Internal *in) { return ZelAudioCapturerManagerPlatformConstruct(in); }
    static void PlatformDestruct(Internal *in) { ZelAudioCapturerManagerPlatformDestruct(in); }
    static bool PlatformStart(Internal *in) { return ZelAudioCapturerManagerPlatformStart(in); }
    static void PlatformStop(Internal *in) { ZelAudioCapturerManagerPlatformStop(in); }
    static bool PlatformHasDefault(Internal *in) { return ZelAudioCapturerManagerPlatformHasDefaultDevice(in); }
    static Object *PlatformGetDefault(Internal *in) { return ZelAudioCapturerManagerPlatformGetDefaultDevice(in); }
    static void PlatformDefaultChanged(Internal *in) { ZelAudioCapturerManagerPlatformDefaultDeviceChanged(in); }
    // Android has one microphone.
    static bool PlatformEnumerate(Internal *, std::vector<zel::audiodevices::Description> &out)
    {
        // Appends without clearing out, so entries the caller already has there stay in front of
        // this one.
        out.push_back({"Microphone", "Microphone", "0"});
        return true;
    }
};

using Core = zel::audiodevices::Manager<Traits>;

} // namespace

extern "C" {

// Only clears the handle; gInternal is not involved until Start. m must not be null.
ZelAudioCapturerManager *ZelAudioCapturerManagerConstruct(ZelAudioCapturerManager *m)
{
    m->callback = nullptr;
    m->data = nullptr;
    m->internal = nullptr;
    return m;
}

// Resets the fields and does not stop the handle, so a started handle must be stopped first;
// otherwise the manager's handle list would still point to it.
void ZelAudioCapturerManagerDestruct(ZelAudioCapturerManager *m) { ZelAudioCapturerManagerConstruct(m); }

ZelBool ZelAudioCapturerManagerStart(ZelAudioCapturerManager *m, ZelAudioCapturerManagerCallback callback, void *data)
{
    return Core::Start(&gInternal, m, callback, data);
}

// Unlike Start, this passes no internal manager: it has to be found from the handle.
void ZelAudioCapturerManagerStop(ZelAudioCapturerManager *m) { Core::Stop(m); }

ZelBool ZelAudioCapturerManagerInternalConstruct(void)
{
    zelAudioCapturerManagerLogCategory = ZelLogRegisterCategory("ZelAudioCapturerManager", "Audio Capturer Manager logging");
    // The short circuit keeps the platform from being initialised when the category could not be
    // registered.
    if (zelAudioCapturerManagerLogCategory < 0 || !ZelAudioCapturerManagerPlatformInitialize()) return false;
    if (!ZelAudioCapturerInitialize()) {
        ZelAudioCapturerManagerPlatformUninitialize();
        return false;
    }
    // A failure here undoes the two earlier steps, last one first, so the caller must not call
    // InternalDestruct after false.
    if (!Core::Construct(&gInternal)) {
        ZelAudioCapturerUninitialize();
        ZelAudioCapturerManagerPlatformUninitialize();
        return false;
    }
    return true;
}

void ZelAudioCapturerManagerInternalDestruct(void)
{
    // The internal manager goes first, while the capturer module and the platform it builds on are
    // still up. The category is reset last, so that whatever the teardown logs still has it.
    Core::Destruct(&gInternal);
    ZelAudioCapturerUninitialize();
    ZelAudioCapturerManagerPlatformUninitialize();
    zelAudioCapturerManagerLogCategory = -1;
}

ZelBool ZelAudioCapturerManagerInternalAddDevices(ZelAudioCapturerManagerInternal *in) { return Core::AddDevices(in); }
ZelBool ZelAudioCapturerManagerInternalRemoveAllDevices(ZelAudioCapturerManagerInternal *in) { return Core::RemoveAllDevices(in); }
void ZelAudioCapturerManagerInternalUpdateVirtualDevice(ZelAudioCapturerManagerInternal *in)
{
    // Enters the template with the list mutex held, whereas the two functions above forward
    // without locking here. The mutex is recursive, so a thread already holding it may call this.
    zel::MutexLock lock(&in->mutex);
    Core::UpdateVirtualDevice(in);
}

ZelBool ZelAudioFileCapturerInitialize(void)
{
    return ZelLogRegisterCategoryInto(&zelAudioFileCapturerLogCategory, "ZelLogAudioFileCapturer", "Reads audio frames from file");
}

void ZelAudioFileCapturerUninitialize(void) {}

// ---- Android -------------------------------------------------------------------------------

ZelBool ZelAudioCapturerManagerPlatformInitialize(void) { return true; }
void ZelAudioCapturerManagerPlatformUninitialize(void) {}
ZelAudioCapturerManagerInternal *ZelAudioCapturerManagerPlatformConstruct(ZelAudioCapturerManagerInternal *in) { return in; }
void ZelAudioCapturerManagerPlatformDestruct(ZelAudioCapturerManagerInternal *) {}
ZelBool ZelAudioCapturerManagerPlatformStart(ZelAudioCapturerManagerInternal *in)
{
    // The result is not looked at: if the microphone cannot be added, the platform still counts as
    // started, and the list may be empty.
    ZelAudioCapturerManagerInternalAddDevices(in);
    return true;
}
ZelBool ZelAudioCapturerManagerPlatformStop(ZelAudioCapturerManagerInternal *in)
{
    ZelAudioCapturerManagerInternalRemoveAllDevices(in);
    return true;
}
// True even while the list is empty, so a caller must still expect null from
// ZelAudioCapturerManagerPlatformGetDefaultDevice.
ZelBool ZelAudioCapturerManagerPlatformHasDefaultDevice(ZelAudioCapturerManagerInternal *) { return true; }
ZelAudioCapturer *ZelAudioCapturerManagerPlatformGetDefaultDevice(ZelAudioCapturerManagerInternal *in)
{
    // The list is in order of addition, so the first capturer added is the default.
    return Core::Size(in->capturers) > 0 ? Core::At(in->capturers, 0) : nullptr;
}
void ZelAudioCapturerManagerPlatformDefaultDeviceChanged(ZelAudioCapturerManagerInternal *) {}

} // extern "C"
