// The local monitor's record and what the endpoint, the statistics and the tests use. Internal.
#ifndef TESMO_CLIENT_INTERNAL_TESMO_LOCAL_MONITOR_INTERNAL_H
#define TESMO_CLIENT_INTERNAL_TESMO_LOCAL_MONITOR_INTERNAL_H

#include "Os/ZelSemaphore.h"
#include "TesmoClient/Internal/TesmoShareCore.h"
#include "TesmoClient/TesmoLocalMonitor.h"
#include "Ui/ZelDesktopCapturer.h"
#include "Ui/ZelScreen.h"

struct TesmoLocalMonitorImpl {
    ZelUint8 constructed;
    tesmo::WeakSelf self;
    ZelSharedPtr endpoint; /* weak */
    ZelAllocator *allocator;
    ZelString name;
    ZelString id;
    void *userData;
    ZelUint8 screenAvailable; /* capturerLock */
    ZelUint8 selected;
    ZelDesktopCapturer capturer;
    ZelScreen screen;
    ZelSemaphore previewSignal;
    ZelUint8 previewReceived; /* atomic byte */
    ZelInt64 previewTimeout;  /* ns the preview waits for the capturer's first frame */
    ZelMutex capturerLock;    /* recursive */
    TesmoShareCore share;     /* streams, constraints, capture interval, current frame */
};

extern "C" {

/* A monitor of a copy of the screen; NULL, nothing held, when memory or the capturer fails. */
TesmoLocalMonitor *TesmoLocalMonitorConstruct(TesmoLocalMonitor *monitor, const ZelSharedPtr *endpoint, const ZelScreen *screen,
                                              ZelAllocator *allocator);
const ZelScreen *TesmoLocalMonitorGetScreen(const TesmoLocalMonitor *monitor);
ZelBool TesmoLocalMonitorIsScreen(const TesmoLocalMonitor *monitor, const ZelScreen *screen);
/* Stops capturing for good when the screen is the monitor's; true when it was. */
ZelBool TesmoLocalMonitorDisableIfScreen(const TesmoLocalMonitor *monitor, const ZelScreen *screen);
/* A BGRA still image of the screen within the bounds (even sizes, aspect kept); out unchanged
   unless Ok. A preview while not sharing starts the capturer for one frame, waiting at most the
   preview timeout (2 s) for it. */
TesmoLocalMonitorState TesmoLocalMonitorGetPreviewFrame(const TesmoLocalMonitor *monitor, ZelUint32 maxWidth, ZelUint32 maxHeight,
                                                        ZelVideoFrame *out);
/* Fills the statistics; false while the screen is gone or the capture does not run. */
ZelBool TesmoLocalMonitorGetStats(const TesmoLocalMonitor *monitor, TesmoLocalVideoSourceStats *stats);
/* The work-thread tasks ("pointer": the monitor; the preview also "maxWidth", "maxHeight",
   "onComplete"). */
void TesmoLocalMonitorReconfigure(ZelProperties *properties);
void TesmoLocalMonitorPreviewDataUriCallback(ZelProperties *properties);
/* The capturer's frame callbacks (data: the monitor's weak self reference). */
void TesmoLocalMonitorCallbackFromZelDesktopCapturer(ZelDesktopCapturer *capturer, ZelVideoFrame *frame, void *data);
void TesmoLocalMonitorPreviewFrameCallback_(ZelDesktopCapturer *capturer, ZelVideoFrame *frame, void *data);
/* Test seams: the preview's wait, and the core for its inspection helpers. */
void TesmoLocalMonitorSetPreviewTimeout_(const TesmoLocalMonitor *monitor, ZelInt64 timeout);
TesmoShareCore *TesmoLocalMonitorGetShareCore_(const TesmoLocalMonitor *monitor);

} // extern "C"

#endif
