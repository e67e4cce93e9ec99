/* The local monitor: one display screen of the device as a share source. It captures the screen
   while a room or call shares it or a local view shows it, at the frame interval its conference
   streams ask for, and offers still previews of the screen as BMP data URI texts. C-compatible. */
#ifndef TESMO_CLIENT_TESMO_LOCAL_MONITOR_H
#define TESMO_CLIENT_TESMO_LOCAL_MONITOR_H

#include "TesmoClient/TesmoDevice.h"
#include "TesmoClient/TesmoLocalRenderer.h"
#include "TesmoClient/TesmoRemoteRenderer.h"

#ifdef __cplusplus
extern "C" {
#endif

ZEL_VECTOR_DECLARE_API(TesmoLocalMonitor, ZEL_EXPORT)
ZEL_LIST_DECLARE_API(TesmoLocalMonitor, ZEL_EXPORT)

/* The result of the preview operations. */
typedef enum TesmoLocalMonitorState {
    TESMO_LOCALMONITORSTATE_Ok = 0,
    TESMO_LOCALMONITORSTATE_NotVisible = 1,
    TESMO_LOCALMONITORSTATE_MiscError = 2
} TesmoLocalMonitorState;

/* Called once on the endpoint's work thread; the text and the handle are valid during the call. */
typedef void (*TesmoLocalMonitorOnPreviewDataUriComplete)(const TesmoLocalMonitor *monitor, const ZelString *dataUri,
                                                          TesmoLocalMonitorState state);

ZEL_EXPORT const ZelString *TesmoLocalMonitorGetName(const TesmoLocalMonitor *monitor);
ZEL_EXPORT const ZelString *TesmoLocalMonitorGetId(const TesmoLocalMonitor *monitor);
ZEL_EXPORT void TesmoLocalMonitorSetUserData(TesmoLocalMonitor *monitor, void *userData);
ZEL_EXPORT void *TesmoLocalMonitorGetUserData(const TesmoLocalMonitor *monitor);
ZEL_EXPORT void TesmoLocalMonitorSetSelected(const TesmoLocalMonitor *monitor, ZelBool selected);
/* The interval captured for local views alone; applies at the next reconfiguration. True. */
ZEL_EXPORT ZelBool TesmoLocalMonitorSetCaptureInterval(const TesmoLocalMonitor *monitor, ZelInt64 frameInterval);
/* Leaves the window share's window out of the screen image (a null share changes nothing). */
ZEL_EXPORT void TesmoLocalMonitorPrecludeWindow(const TesmoLocalMonitor *monitor, const TesmoLocalWindowShare *windowShare);
/* Sharing through a room's or call's renderer: false when the stream cannot be made, else whether
   the reconfiguration was queued. A renderer that already shares the screen makes no second one. */
ZEL_EXPORT ZelBool TesmoLocalMonitorAddToRemoteRenderer(const TesmoLocalMonitor *monitor, const TesmoRemoteRenderer *renderer);
ZEL_EXPORT ZelBool TesmoLocalMonitorRemoveFromRemoteRenderer(const TesmoLocalMonitor *monitor, const TesmoRemoteRenderer *renderer);
/* Showing the screen in a local view: the stream's id (the existing one's when already shown), 0
   on failure. */
ZEL_EXPORT ZelUintPtr TesmoLocalMonitorAddToLocalRenderer(const TesmoLocalMonitor *monitor, const TesmoLocalRenderer *renderer);
ZEL_EXPORT ZelBool TesmoLocalMonitorRemoveFromLocalRenderer(const TesmoLocalMonitor *monitor, const TesmoLocalRenderer *renderer);
/* A still image of the screen within maxWidth x maxHeight as "data:image/bmp;base64,..." text;
   out unchanged unless Ok. */
ZEL_EXPORT TesmoLocalMonitorState TesmoLocalMonitorGetPreviewFrameDataUri(const TesmoLocalMonitor *monitor, ZelUint32 maxWidth,
                                                                          ZelUint32 maxHeight, ZelString *dataUri);
/* The same on the endpoint's work thread; false (never called back) when it was not queued. */
ZEL_EXPORT ZelBool TesmoLocalMonitorGetPreviewFrameDataUriAsync(const TesmoLocalMonitor *monitor, ZelUint32 maxWidth, ZelUint32 maxHeight,
                                                                TesmoLocalMonitorOnPreviewDataUriComplete onComplete);
/* The application's constraints for the conference streams (frame intervals in ns; the scale
   factor divides the discrete size); false when the record cannot be built. Clearing returns to
   constraints derived from the captured size. */
ZEL_EXPORT ZelBool TesmoLocalMonitorSetBoundsConstraints(const TesmoLocalMonitor *monitor, ZelInt64 maxFrameInterval,
                                                         ZelInt64 minFrameInterval, ZelUint32 maxWidth, ZelUint32 minWidth,
                                                         ZelUint32 maxHeight, ZelUint32 minHeight);
ZEL_EXPORT ZelBool TesmoLocalMonitorSetDiscrerteConstraints(const TesmoLocalMonitor *monitor, ZelInt64 maxFrameInterval,
                                                            ZelInt64 minFrameInterval, ZelUint32 width, ZelUint32 height,
                                                            float scaleFactor);
ZEL_EXPORT void TesmoLocalMonitorClearConstraints(const TesmoLocalMonitor *monitor);
/* Queues a reconsideration of the capture; false when the endpoint is gone or refused it. */
ZEL_EXPORT ZelBool TesmoLocalMonitorReconfigureAsync(const TesmoLocalMonitor *monitor);

#ifdef __cplusplus
}
#endif

#endif
