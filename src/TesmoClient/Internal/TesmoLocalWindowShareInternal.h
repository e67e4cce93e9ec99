// The local window share's record and what the endpoint, the statistics and the tests use.
// Internal.
#ifndef TESMO_CLIENT_INTERNAL_TESMO_LOCAL_WINDOW_SHARE_INTERNAL_H
#define TESMO_CLIENT_INTERNAL_TESMO_LOCAL_WINDOW_SHARE_INTERNAL_H

#include "TesmoClient/Internal/TesmoShareCore.h"
#include "TesmoClient/TesmoLocalWindowShare.h"
#include "Ui/ZelWindowCapturer.h"

struct TesmoLocalWindowShareImpl {
    ZelUint8 constructed;
    tesmo::WeakSelf self;
    ZelSharedPtr endpoint; /* weak */
    ZelAllocator *allocator;
    ZelString id;
    ZelString name; /* windowLock */
    ZelUint8 nameSet;
    ZelString applicationName;
    ZelUint8 applicationNameSet;
    ZelWindowId windowId;
    ZelUint32 processId;
    void *userData;
    ZelUint8 windowAvailable; /* windowLock */
    ZelUint8 selected;
    ZelUint8 flag1, flag2; /* the preview options */
    ZelMutex windowLock;   /* recursive: availability, the title and every capturer call */
    ZelWindowCapturer *capturer; /* the manager's; not owned */
    TesmoLocalWindowShareState lastWindowState; /* the capture thread's */
    TesmoShareCore share;
};

extern "C" {

/* A share of the capturer's window (the capturer stays the manager's); NULL only when memory fails. */
TesmoLocalWindowShare *TesmoLocalWindowShareConstruct(TesmoLocalWindowShare *windowShare, const ZelSharedPtr *endpoint,
                                                      ZelWindowCapturer *capturer, ZelAllocator *allocator);
ZelBool TesmoLocalWindowShareIsWindowCapturer(const TesmoLocalWindowShare *windowShare, const ZelWindowCapturer *capturer);
/* Marks the window gone when it is that capturer's (the capturer is not stopped); true when it was. */
ZelBool TesmoLocalWindowShareDisableIfWindowCapturer(const TesmoLocalWindowShare *windowShare, const ZelWindowCapturer *capturer);
TesmoLocalWindowShareState TesmoLocalWindowShareGetPreviewFrame(const TesmoLocalWindowShare *windowShare, ZelUint32 maxWidth,
                                                                ZelUint32 maxHeight, ZelVideoFrame *out);
ZelBool TesmoLocalWindowShareGetStats(const TesmoLocalWindowShare *windowShare, TesmoLocalVideoSourceStats *stats);
/* The capturer's frame callback (data: the share's weak self reference) and the frame path. */
void TesmoLocalWindowShareCallbackFromZelWindowCapturer(ZelWindowCapturer *capturer, ZelInt32 windowState, const ZelCaptureRect *rect,
                                                        const ZelVideoFrame *frame, void *data);
void TesmoLocalWindowShareCallbackFrame(const TesmoLocalWindowShare *windowShare, TesmoLocalWindowShareState state,
                                        const ZelVideoFrame *frame);
/* Work-thread tasks ("pointer": the share, with "deviceState", or "maxWidth", "maxHeight",
   "onComplete"). */
void TesmoLocalWindowShareReconfigure(ZelProperties *properties);
void TesmoLocalWindowShareStateUpdate(ZelProperties *properties);
void TesmoLocalWindowSharePreviewDataUriCallback(ZelProperties *properties);
void TesmoLocalWindowShareApplicationIconDataUriCallback(ZelProperties *properties);
TesmoShareCore *TesmoLocalWindowShareGetShareCore_(const TesmoLocalWindowShare *windowShare);

} // extern "C"

#endif
