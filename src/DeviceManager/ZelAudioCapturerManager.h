// The process-wide list of audio capture devices and the handles of its users. The internal
// manager lives from the device manager's module initialisation to its uninitialisation; the list
// is filled by the platform side (on Android the one capturer "Microphone") from the first handle
// Start to the last handle Stop. Events reach a handle's callback one at a time, in list order, on
// the thread that caused them; a callback may call back into the manager (the mutexes are
// recursive). Handle Start and Stop take the start-stop mutex, then the list mutex.
#ifndef ZEL_DEVICE_MANAGER_AUDIO_CAPTURER_MANAGER_H
#define ZEL_DEVICE_MANAGER_AUDIO_CAPTURER_MANAGER_H

#include "DeviceManager/ZelAudioCapturer.h"
#include "Utils/ZelBasicTypesContainer.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZEL_AUDIOCAPTURERMANAGER_EVENT_DeviceAdded 0
#define ZEL_AUDIOCAPTURERMANAGER_EVENT_DeviceRemoved 1
#define ZEL_AUDIOCAPTURERMANAGER_EVENT_DefaultDeviceChanged 2

struct ZelAudioCapturerManager;
struct ZelAudioCapturerManagerInternal;
typedef void (*ZelAudioCapturerManagerCallback)(struct ZelAudioCapturerManager *manager, ZelInt event,
                                                ZelAudioCapturer *capturer, void *data);

typedef struct ZelAudioCapturerManager {
    ZelAudioCapturerManagerCallback callback;
    void *data;
    struct ZelAudioCapturerManagerInternal *internal;
} ZelAudioCapturerManager;

typedef struct ZelAudioCapturerManagerInternal {
    ZelMutex mutex;          /* recursive */
    ZelMutex startStopMutex; /* recursive */
    ZelAllocator *allocator;
    ZelList_ZelVoidPtr handles;     /* ZelAudioCapturerManager *, in start order */
    ZelVector_ZelVoidPtr capturers; /* ZelAudioCapturer *, owned, in order of addition */
    ZelAudioCapturer *defaultCapturer;
    ZelInt startedCount;
} ZelAudioCapturerManagerInternal;

ZelAudioCapturerManager *ZelAudioCapturerManagerConstruct(ZelAudioCapturerManager *manager);
void ZelAudioCapturerManagerDestruct(ZelAudioCapturerManager *manager);
ZelBool ZelAudioCapturerManagerStart(ZelAudioCapturerManager *manager, ZelAudioCapturerManagerCallback callback, void *data);
void ZelAudioCapturerManagerStop(ZelAudioCapturerManager *manager);

ZelBool ZelAudioCapturerManagerInternalConstruct(void);
void ZelAudioCapturerManagerInternalDestruct(void);
ZelBool ZelAudioCapturerManagerInternalAddDevices(ZelAudioCapturerManagerInternal *internal);
ZelBool ZelAudioCapturerManagerInternalRemoveAllDevices(ZelAudioCapturerManagerInternal *internal);
void ZelAudioCapturerManagerInternalUpdateVirtualDevice(ZelAudioCapturerManagerInternal *internal);

/* The audio file capturer: only its log category. */
ZelBool ZelAudioFileCapturerInitialize(void);
void ZelAudioFileCapturerUninitialize(void);

/* The platform side (Android). */
ZelBool ZelAudioCapturerManagerPlatformInitialize(void);
void ZelAudioCapturerManagerPlatformUninitialize(void);
ZelAudioCapturerManagerInternal *ZelAudioCapturerManagerPlatformConstruct(ZelAudioCapturerManagerInternal *internal);
void ZelAudioCapturerManagerPlatformDestruct(ZelAudioCapturerManagerInternal *internal);
ZelBool ZelAudioCapturerManagerPlatformStart(ZelAudioCapturerManagerInternal *internal);
ZelBool ZelAudioCapturerManagerPlatformStop(ZelAudioCapturerManagerInternal *internal);
ZelBool ZelAudioCapturerManagerPlatformHasDefaultDevice(ZelAudioCapturerManagerInternal *internal);
ZelAudioCapturer *ZelAudioCapturerManagerPlatformGetDefaultDevice(ZelAudioCapturerManagerInternal *internal);
void ZelAudioCapturerManagerPlatformDefaultDeviceChanged(ZelAudioCapturerManagerInternal *internal);

extern ZelInt zelAudioCapturerManagerLogCategory;
extern ZelInt zelAudioFileCapturerLogCategory;

#ifdef __cplusplus
}
#endif

#endif
