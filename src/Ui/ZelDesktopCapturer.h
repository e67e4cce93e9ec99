// The desktop capturer: its module pair and its calls into the platform part. Capture itself
// comes with the renderer; on Android every call succeeds and does nothing.
#ifndef ZEL_UI_DESKTOP_CAPTURER_H
#define ZEL_UI_DESKTOP_CAPTURER_H

#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelDesktopCapturer {
    void *platform;
} ZelDesktopCapturer;

ZelBool ZelDesktopCapturerInitialize(void);
void ZelDesktopCapturerUninitialize(void);
ZelDesktopCapturer *ZelDesktopCapturerConstruct(ZelDesktopCapturer *x);
void ZelDesktopCapturerDestruct(ZelDesktopCapturer *x);
ZelBool ZelDesktopCapturerStart(ZelDesktopCapturer *x);
void ZelDesktopCapturerStop(ZelDesktopCapturer *x);
/* "ZelDesktopCapturer"; -1 outside the module pair. */
ZelInt ZelDesktopCapturerGetLogCategory_(void);

#ifdef __cplusplus
}
#endif

#endif
