/* The local window share: one application window of the device as a share source, the twin of
   the local monitor. It captures the window while a room or call shares it or a local view shows
   it, follows the window's visibility (a hidden, minimised or closed window makes the device
   suspended, and its streams keep the last usable image), and offers previews of the window and
   its application's icon as BMP data URI texts. C-compatible. */
#ifndef TESMO_CLIENT_TESMO_LOCAL_WINDOW_SHARE_H
#define TESMO_CLIENT_TESMO_LOCAL_WINDOW_SHARE_H

#include "TesmoClient/TesmoDevice.h"
#include "TesmoClient/TesmoLocalRenderer.h"
#include "TesmoClient/TesmoRemoteRenderer.h"

#ifdef __cplusplus
extern "C" {
#endif

ZEL_VECTOR_DECLARE_API(TesmoLocalWindowShare, ZEL_EXPORT)
ZEL_LIST_DECLARE_API(TesmoLocalWindowShare, ZEL_EXPORT)

/* The result of the preview operations and the window state of the captured frames. */
typedef enum TesmoLocalWindowShareState {
    TESMO_LOCALWINDOWSHARESTATE_Ok = 0,
    TESMO_LOCALWINDOWSHARESTATE_NotVisible = 1,
    TESMO_LOCALWINDOWSHARESTATE_Minimized = 2,
    TESMO_LOCALWINDOWSHARESTATE_Closed = 3,
    TESMO_LOCALWINDOWSHARESTATE_MiscError = 4
} TesmoLocalWindowShareState;

/* Called once on the endpoint's work thread; the text and the handle are valid during the call. */
typedef void (*TesmoLocalWindowShareOnPreviewDataUriComplete)(const TesmoLocalWindowShare *windowShare, const ZelString *dataUri,
                                                              TesmoLocalWindowShareState state);
/* Called once on the endpoint's work thread, with an empty text when there was no icon. */
typedef void (*TesmoLocalWindowShareOnApplicationIconDataUriComplete)(const TesmoLocalWindowShare *windowShare, const ZelString *dataUri);

/* The window id in decimal (a 32-bit id read as signed). */
ZEL_EXPORT const ZelString *TesmoLocalWindowShareGetId(const TesmoLocalWindowShare *windowShare);
/* The window title, read again from the window (while it is there). */
ZEL_EXPORT const ZelString *TesmoLocalWindowShareGetName(const TesmoLocalWindowShare *windowShare);
ZEL_EXPORT ZelBool TesmoLocalWindowShareIsNameSet(const TesmoLocalWindowShare *windowShare);
ZEL_EXPORT const ZelString *TesmoLocalWindowShareGetApplicationName(const TesmoLocalWindowShare *windowShare);
ZEL_EXPORT ZelBool TesmoLocalWindowShareIsApplicationNameSet(const TesmoLocalWindowShare *windowShare);
ZEL_EXPORT const ZelUint64 *TesmoLocalWindowShareGetWindowId(const TesmoLocalWindowShare *windowShare);
ZEL_EXPORT ZelUint32 TesmoLocalWindowShareGetProcessId(const TesmoLocalWindowShare *windowShare);
ZEL_EXPORT void TesmoLocalWindowShareSetUserData(TesmoLocalWindowShare *windowShare, void *userData);
ZEL_EXPORT void *TesmoLocalWindowShareGetUserData(const TesmoLocalWindowShare *windowShare);
/* The interval captured for local views alone, and the two preview options. True. */
ZEL_EXPORT ZelBool TesmoLocalWindowShareSetCapability(const TesmoLocalWindowShare *windowShare, ZelInt64 frameInterval, ZelBool flag1,
                                                      ZelBool flag2);
ZEL_EXPORT void TesmoLocalWindowShareSetSelected(const TesmoLocalWindowShare *windowShare, ZelBool selected);
/* Marks the window gone (no capturer call after it); false in every case. */
ZEL_EXPORT ZelBool TesmoLocalWindowShareDisable(const TesmoLocalWindowShare *windowShare);
ZEL_EXPORT ZelBool TesmoLocalWindowShareAddToRemoteRenderer(const TesmoLocalWindowShare *windowShare, const TesmoRemoteRenderer *renderer);
ZEL_EXPORT ZelBool TesmoLocalWindowShareRemoveFromRemoteRenderer(const TesmoLocalWindowShare *windowShare,
                                                                 const TesmoRemoteRenderer *renderer);
ZEL_EXPORT ZelUintPtr TesmoLocalWindowShareAddToLocalRenderer(const TesmoLocalWindowShare *windowShare, const TesmoLocalRenderer *renderer);
ZEL_EXPORT ZelBool TesmoLocalWindowShareRemoveFromLocalRenderer(const TesmoLocalWindowShare *windowShare,
                                                                const TesmoLocalRenderer *renderer);
/* A still image of the window within the bounds as a BMP data URI text; out unchanged when the
   image cannot be made. A minimised or closed window gives its last usable image with its state. */
ZEL_EXPORT TesmoLocalWindowShareState TesmoLocalWindowShareGetPreviewFrameDataUri(const TesmoLocalWindowShare *windowShare,
                                                                                  ZelUint32 maxWidth, ZelUint32 maxHeight,
                                                                                  ZelString *dataUri);
ZEL_EXPORT ZelBool TesmoLocalWindowShareGetPreviewFrameDataUriAsync(const TesmoLocalWindowShare *windowShare, ZelUint32 maxWidth,
                                                                    ZelUint32 maxHeight,
                                                                    TesmoLocalWindowShareOnPreviewDataUriComplete onComplete);
/* The largest application icon smaller than the bounds both ways, as a BMP data URI text; false
   (out unchanged) when there is none. */
ZEL_EXPORT ZelBool TesmoLocalWindowShareGetApplicationIcons(const TesmoLocalWindowShare *windowShare, ZelUint32 maxWidth,
                                                            ZelUint32 maxHeight, ZelString *dataUri);
ZEL_EXPORT ZelBool TesmoLocalWindowShareGetApplicationIconFrameDataUriAsync(const TesmoLocalWindowShare *windowShare, ZelUint32 maxWidth,
                                                                            ZelUint32 maxHeight,
                                                                            TesmoLocalWindowShareOnApplicationIconDataUriComplete onComplete);
/* As the monitor's (TesmoLocalMonitor.h). */
ZEL_EXPORT ZelBool TesmoLocalWindowShareSetBoundsConstraints(const TesmoLocalWindowShare *windowShare, ZelInt64 maxFrameInterval,
                                                             ZelInt64 minFrameInterval, ZelUint32 maxWidth, ZelUint32 minWidth,
                                                             ZelUint32 maxHeight, ZelUint32 minHeight);
ZEL_EXPORT ZelBool TesmoLocalWindowShareSetDiscrerteConstraints(const TesmoLocalWindowShare *windowShare, ZelInt64 maxFrameInterval,
                                                                ZelInt64 minFrameInterval, ZelUint32 width, ZelUint32 height,
                                                                float scaleFactor);
ZEL_EXPORT void TesmoLocalWindowShareClearConstraints(const TesmoLocalWindowShare *windowShare);
ZEL_EXPORT ZelBool TesmoLocalWindowShareReconfigureAsync(const TesmoLocalWindowShare *windowShare);

#ifdef __cplusplus
}
#endif

#endif
