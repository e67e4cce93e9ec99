// The process-wide list of audio output devices and the handles of its users. The internal
// manager lives from the device manager's module initialisation to its uninitialisation; the list
// is filled by the platform side (on Android the one device "Speaker") from the first handle
// Start to the last handle Stop. Events reach a handle's callback one at a time, in list order, on
// the thread that caused them; a callback may call back into the manager (the mutexes are
// recursive). Handle Start and Stop take the start-stop mutex, then the list mutex.
#ifndef ZEL_DEVICE_MANAGER_AUDIO_PLAYBACK_MANAGER_H
#define ZEL_DEVICE_MANAGER_AUDIO_PLAYBACK_MANAGER_H

#include "DeviceManager/ZelAudioPlaybackDevice.h"
#include "Utils/ZelBasicTypesContainer.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZEL_AUDIOPLAYBACKMANAGER_EVENT_DeviceAdded 0
#define ZEL_AUDIOPLAYBACKMANAGER_EVENT_DeviceRemoved 1
#define ZEL_AUDIOPLAYBACKMANAGER_EVENT_DefaultDeviceChanged 2

struct ZelAudioPlaybackManager;
struct ZelAudioPlaybackManagerInternal;
typedef void (*ZelAudioPlaybackManagerCallback)(struct ZelAudioPlaybackManager *manager, ZelInt event,
                                                ZelAudioPlaybackDevice *device, void *data);

typedef struct ZelAudioPlaybackManager {
    ZelAudioPlaybackManagerCallback callback;
    void *data;
    struct ZelAudioPlaybackManagerInternal *internal;
} ZelAudioPlaybackManager;

typedef struct ZelAudioPlaybackManagerInternal {
    ZelMutex mutex;          /* recursive */
    ZelMutex startStopMutex; /* recursive */
    ZelAllocator *allocator;
    ZelList_ZelVoidPtr handles;     /* ZelAudioPlaybackManager *, in start order */
    ZelVector_ZelVoidPtr devices; /* ZelAudioPlaybackDevice *, owned, in order of addition */
    ZelAudioPlaybackDevice *defaultDevice;
    ZelInt startedCount;
} ZelAudioPlaybackManagerInternal;

ZelAudioPlaybackManager *ZelAudioPlaybackManagerConstruct(ZelAudioPlaybackManager *manager);
void ZelAudioPlaybackManagerDestruct(ZelAudioPlaybackManager *manager);
ZelBool ZelAudioPlaybackManagerStart(ZelAudioPlaybackManager *manager, ZelAudioPlaybackManagerCallback callback, void *data);
void ZelAudioPlaybackManagerStop(ZelAudioPlaybackManager *manager);

ZelBool ZelAudioPlaybackManagerInternalConstruct(void);
void ZelAudioPlaybackManagerInternalDestruct(void);
ZelBool ZelAudioPlaybackManagerInternalAddDevices(ZelAudioPlaybackManagerInternal *internal);
ZelBool ZelAudioPlaybackManagerInternalRemoveAllDevices(ZelAudioPlaybackManagerInternal *internal);
void ZelAudioPlaybackManagerInternalUpdateVirtualDevice(ZelAudioPlaybackManagerInternal *internal);


/* The platform side (Android). */
ZelBool ZelAudioPlaybackManagerPlatformInitialize(void);
void ZelAudioPlaybackManagerPlatformUninitialize(void);
ZelAudioPlaybackManagerInternal *ZelAudioPlaybackManagerPlatformConstruct(ZelAudioPlaybackManagerInternal *internal);
void ZelAudioPlaybackManagerPlatformDestruct(ZelAudioPlaybackManagerInternal *internal);
ZelBool ZelAudioPlaybackManagerPlatformStart(ZelAudioPlaybackManagerInternal *internal);
ZelBool ZelAudioPlaybackManagerPlatformStop(ZelAudioPlaybackManagerInternal *internal);
ZelBool ZelAudioPlaybackManagerPlatformHasDefaultDevice(ZelAudioPlaybackManagerInternal *internal);
ZelAudioPlaybackDevice *ZelAudioPlaybackManagerPlatformGetDefaultDevice(ZelAudioPlaybackManagerInternal *internal);
void ZelAudioPlaybackManagerPlatformDefaultDeviceChanged(ZelAudioPlaybackManagerInternal *internal);

extern ZelInt zelAudioPlaybackManagerLogCategory;

#ifdef __cplusplus
}
#endif

#endif
