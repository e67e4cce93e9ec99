// The device manager's module pair: its own table brings up the utilities and operating-system
// modules, registers the subsystem's log categories and builds the process-wide managers of audio
// playback, audio capture, video capture and location. Reference-counted: only the first
// initialise builds anything and only the uninitialise that brings the count to 0 tears it down,
// in reverse order.
#ifndef ZEL_DEVICE_MANAGER_DEVICE_MANAGER_H
#define ZEL_DEVICE_MANAGER_DEVICE_MANAGER_H

#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

ZelBool ZelDeviceManagerInitialize(void);
void ZelDeviceManagerUninitialize(void);
ZelBool ZelDeviceManagerInitializeLog_(void);
/* The video file capturer: only its log category. */
ZelBool ZelVideoFileCapturerInitialize(void);
void ZelVideoFileCapturerUninitialize(void);
extern ZelInt zelDeviceManagerLogCategory;
extern ZelInt zelVideoFileCapturerLogCategory;

#ifdef __cplusplus
}
#endif

#endif
