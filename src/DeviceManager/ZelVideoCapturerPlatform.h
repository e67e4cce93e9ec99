// The platform half of a video capturer. The hooks default to the Android half
// (ZelVideoCapturerAndroid.h), or without a Java VM to the camera stand-in
// (ZelVideoCapturerStandIn.h); a test or an embedding installs its own.
#ifndef ZEL_DEVICE_MANAGER_VIDEO_CAPTURER_PLATFORM_H
#define ZEL_DEVICE_MANAGER_VIDEO_CAPTURER_PLATFORM_H

#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZelVideoCapturer;

typedef struct ZelVideoCapturerPlatformHooks {
    /* Sets the platform part, the name and the position and fills the capabilities. */
    ZelBool (*construct)(struct ZelVideoCapturer *capturer, void *platformData);
    /* Stops and frees the platform part. */
    void (*destruct)(struct ZelVideoCapturer *capturer);
    /* Called with the state lock held; reads the configuration. */
    ZelBool (*start)(struct ZelVideoCapturer *capturer);
    void (*stop)(struct ZelVideoCapturer *capturer);
    ZelBool (*isSuspended)(struct ZelVideoCapturer *capturer);
    ZelBool (*initialize)(void);
    void (*uninitialize)(void);
} ZelVideoCapturerPlatformHooks;

/* Installs hooks (NULL: the Android half, or without a Java VM the camera stand-in) for what
   happens from now on; returns the previous. */
const ZelVideoCapturerPlatformHooks *ZelVideoCapturerPlatformSetHooks_(const ZelVideoCapturerPlatformHooks *hooks);

ZelBool ZelVideoCapturerPlatformConstruct(struct ZelVideoCapturer *capturer, void *platformData);
void ZelVideoCapturerPlatformDestruct(struct ZelVideoCapturer *capturer);
ZelBool ZelVideoCapturerPlatformStart(struct ZelVideoCapturer *capturer);
void ZelVideoCapturerPlatformStop(struct ZelVideoCapturer *capturer);
ZelBool ZelVideoCapturerPlatformIsSuspended(struct ZelVideoCapturer *capturer);
ZelBool ZelVideoCapturerPlatformInitialize(void);
void ZelVideoCapturerPlatformUninitialize(void);

#ifdef __cplusplus
}
#endif

#endif
