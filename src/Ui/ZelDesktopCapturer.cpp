#include "Ui/ZelDesktopCapturer.h"

#include "Os/ZelLog.h"

namespace {

ZelInt gCategory = -1;

// The Android platform part: nothing to capture with, every call succeeds.
ZelDesktopCapturer *PlatformConstruct(ZelDesktopCapturer *x) { return x; }
void PlatformDestruct(ZelDesktopCapturer *) {}
ZelBool PlatformStart(ZelDesktopCapturer *) { return true; }
void PlatformStop(ZelDesktopCapturer *) {}

} // namespace

extern "C" {

ZelBool ZelDesktopCapturerInitialize(void)
{
    (void)ZelLogRegisterCategoryInto(&gCategory, "ZelDesktopCapturer", "Desktop Capturer Logging");
    return gCategory != -1;
}

void ZelDesktopCapturerUninitialize(void) { gCategory = -1; }

ZelInt ZelDesktopCapturerGetLogCategory_(void) { return gCategory; }

ZelDesktopCapturer *ZelDesktopCapturerConstruct(ZelDesktopCapturer *x)
{
    x->platform = nullptr;
    return PlatformConstruct(x);
}

void ZelDesktopCapturerDestruct(ZelDesktopCapturer *x) { PlatformDestruct(x); }

ZelBool ZelDesktopCapturerStart(ZelDesktopCapturer *x) { return PlatformStart(x); }

void ZelDesktopCapturerStop(ZelDesktopCapturer *x) { PlatformStop(x); }

} // extern "C"
