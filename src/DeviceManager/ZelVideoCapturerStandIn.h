// The platform half of the video capturers where no Java VM is attached to the library: the
// cameras of the platform's camera interface for such processes (platform/androidcamera), in place
// of the Android half's Java camera peer. The default hooks of the capturer and of the manager
// choose between the two: a capturer or manager made while no VM was attached stays with this
// half for its whole life.
#ifndef ZEL_DEVICE_MANAGER_VIDEO_CAPTURER_STAND_IN_H
#define ZEL_DEVICE_MANAGER_VIDEO_CAPTURER_STAND_IN_H

#include "DeviceManager/ZelVideoCapturerManager.h"
#include "DeviceManager/ZelVideoCapturerPlatform.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The hooks used while no others are installed. */
const ZelVideoCapturerPlatformHooks *ZelVideoCapturerPlatformDefaultHooks_(void);
const ZelVideoCapturerManagerPlatformHooks *ZelVideoCapturerManagerPlatformDefaultHooks_(void);

#ifdef __cplusplus
}
#endif

#endif
