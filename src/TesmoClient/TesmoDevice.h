/* The devices of the public API: the kinds and states of every device object, the handles of
   the typed device objects, and TesmoDevice, the generic handle that wraps any one of them.
   A TesmoDevice holds one use reference on the device it wraps for its whole life.
   C-compatible. */
#ifndef TESMO_CLIENT_TESMO_DEVICE_H
#define TESMO_CLIENT_TESMO_DEVICE_H

#include "Os/ZelAllocator.h"
#include "Os/ZelSharedPtr.h"
#include "Utils/ZelExport.h"
#include "Utils/ZelList.h"
#include "Utils/ZelString.h"
#include "Utils/ZelTypes.h"
#include "Utils/ZelVector.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum TesmoDeviceType {
    TESMO_DEVICETYPE_LocalCamera = 0,
    TESMO_DEVICETYPE_LocalMicrophone = 1,
    TESMO_DEVICETYPE_LocalMonitor = 2,
    TESMO_DEVICETYPE_LocalWindowShare = 3,
    TESMO_DEVICETYPE_LocalSpeaker = 4,
    TESMO_DEVICETYPE_LocalRenderer = 5,
    TESMO_DEVICETYPE_RemoteCamera = 6,
    TESMO_DEVICETYPE_RemoteMicrophone = 7,
    TESMO_DEVICETYPE_RemoteWindowShare = 8,
    TESMO_DEVICETYPE_RemoteSpeaker = 9,
    TESMO_DEVICETYPE_RemoteRenderer = 10
} TesmoDeviceType;

#define TESMO_DEVICETYPE_COUNT 11

/* What device events carry. Added and Removed reach the "Added" and "Removed" callbacks, every
   other state the "StateUpdated" callback. */
typedef enum TesmoDeviceState {
    TESMO_DEVICESTATE_Added = 0,
    TESMO_DEVICESTATE_Removed = 1,
    TESMO_DEVICESTATE_Started = 2,
    TESMO_DEVICESTATE_Stopped = 3,
    TESMO_DEVICESTATE_Suspended = 4,
    TESMO_DEVICESTATE_Unsuspended = 5,
    TESMO_DEVICESTATE_InUse = 6,
    TESMO_DEVICESTATE_Available = 7,
    TESMO_DEVICESTATE_Paused = 8,
    TESMO_DEVICESTATE_Resumed = 9,
    TESMO_DEVICESTATE_Controllable = 10,
    TESMO_DEVICESTATE_NotControllable = 11,
    TESMO_DEVICESTATE_DefaultChanged = 12,
    TESMO_DEVICESTATE_ConfigureSuccess = 13,
    TESMO_DEVICESTATE_ConfigureError = 14,
    TESMO_DEVICESTATE_Error = 15
} TesmoDeviceState;

/* The typed device handles: shared handles on each kind's implementation record. */
typedef ZelSharedPtr TesmoLocalCamera;
typedef ZelSharedPtr TesmoLocalMicrophone;
typedef ZelSharedPtr TesmoLocalMonitor;
typedef ZelSharedPtr TesmoLocalWindowShare;
typedef ZelSharedPtr TesmoLocalSpeaker;
typedef ZelSharedPtr TesmoLocalRenderer;
typedef ZelSharedPtr TesmoRemoteCamera;
typedef ZelSharedPtr TesmoRemoteMicrophone;
typedef ZelSharedPtr TesmoRemoteWindowShare;
typedef ZelSharedPtr TesmoRemoteSpeaker;
typedef ZelSharedPtr TesmoRemoteRenderer;

/* The generic handle: a shared handle on a TesmoDeviceImpl. */
typedef ZelSharedPtr TesmoDevice;

typedef struct TesmoDeviceImpl {
    ZelSharedPtr device;  /* the wrapped typed handle: one use reference for the record's life */
    TesmoDeviceType type; /* the kind of device, fixed */
    void *userData;
    ZelAllocator *allocator;
} TesmoDeviceImpl;

ZEL_VECTOR_DECLARE_API(TesmoDevice, ZEL_EXPORT)
ZEL_LIST_DECLARE_API(TesmoDevice, ZEL_EXPORT)

/* Wrappers of each kind that can be wrapped; NULL, nothing held and the device's count as before,
   when memory fails. */
ZEL_EXPORT TesmoDevice *TesmoDeviceConstructFromLocalCamera(TesmoDevice *device, const TesmoLocalCamera *camera,
                                                            ZelAllocator *allocator);
ZEL_EXPORT TesmoDevice *TesmoDeviceConstructFromLocalMicrophone(TesmoDevice *device,
                                                                const TesmoLocalMicrophone *microphone,
                                                                ZelAllocator *allocator);
ZEL_EXPORT TesmoDevice *TesmoDeviceConstructFromLocalMonitor(TesmoDevice *device, const TesmoLocalMonitor *monitor,
                                                             ZelAllocator *allocator);
ZEL_EXPORT TesmoDevice *TesmoDeviceConstructFromLocalWindowShare(TesmoDevice *device,
                                                                 const TesmoLocalWindowShare *windowShare,
                                                                 ZelAllocator *allocator);
ZEL_EXPORT TesmoDevice *TesmoDeviceConstructFromRemoteCamera(TesmoDevice *device, const TesmoRemoteCamera *camera,
                                                             ZelAllocator *allocator);
ZEL_EXPORT TesmoDevice *TesmoDeviceConstructFromRemoteMicrophone(TesmoDevice *device,
                                                                 const TesmoRemoteMicrophone *microphone,
                                                                 ZelAllocator *allocator);
ZEL_EXPORT TesmoDevice *TesmoDeviceConstructFromRemoteWindowShare(TesmoDevice *device,
                                                                  const TesmoRemoteWindowShare *windowShare,
                                                                  ZelAllocator *allocator);
ZEL_EXPORT TesmoDevice *TesmoDeviceConstructCopy(TesmoDevice *device, const TesmoDevice *other);
ZEL_EXPORT TesmoDevice *TesmoDeviceAssign(TesmoDevice *device, const TesmoDevice *other);
ZEL_EXPORT void TesmoDeviceDestruct(TesmoDevice *device);

ZEL_EXPORT TesmoDeviceType TesmoDeviceGetType(const TesmoDevice *device);
/* The wrapped typed handle, borrowed: valid while the TesmoDevice lives. */
ZEL_EXPORT const ZelSharedPtr *TesmoDeviceGetWrappedHandle(const TesmoDevice *device);
/* The wrapped device's id and name, owned by it; NULL while its kind is not in the library. */
ZEL_EXPORT const ZelString *TesmoDeviceGetId(const TesmoDevice *device);
ZEL_EXPORT const ZelString *TesmoDeviceGetName(const TesmoDevice *device);
/* True when both wrap the same device object. */
ZEL_EXPORT ZelBool TesmoDeviceDerivedEqual(const TesmoDevice *a, const TesmoDevice *b);
ZEL_EXPORT void TesmoDeviceSetUserData(TesmoDevice *device, void *userData);
ZEL_EXPORT void *TesmoDeviceGetUserData(const TesmoDevice *device);
/* The kind's own add or remove; false for kinds that cannot be shown (microphones, speakers,
   renderers). A static add asks the conference for a stream of the device's own. */
ZEL_EXPORT ZelBool TesmoDeviceAddToLocalRenderer(const TesmoDevice *device, const TesmoLocalRenderer *renderer,
                                                 ZelBool isStatic);
ZEL_EXPORT ZelBool TesmoDeviceRemoveFromLocalRenderer(const TesmoDevice *device, const TesmoLocalRenderer *renderer);

/* The camera a TesmoDevice wraps, copied into camera (one more use reference); NULL, camera
   untouched, for any other kind. */
ZEL_EXPORT TesmoLocalCamera *TesmoLocalCameraConstructFromDevice(TesmoLocalCamera *camera, const TesmoDevice *device);

#ifdef __cplusplus
}
#endif

#endif
