// The remote window share's record and what its participant, call, room and the statistics use.
// Internal.
#ifndef TESMO_CLIENT_INTERNAL_TESMO_REMOTE_WINDOW_SHARE_INTERNAL_H
#define TESMO_CLIENT_INTERNAL_TESMO_REMOTE_WINDOW_SHARE_INTERNAL_H

#include "Client/ZelRemoteParticipant.h"
#include "Os/ZelMutex.h"
#include "TesmoClient/Internal/TesmoObject.h"
#include "TesmoClient/Internal/TesmoRemoteVideoSink.h"
#include "TesmoClient/Internal/TesmoStats.h"
#include "TesmoClient/TesmoRemoteWindowShare.h"
#include "Video/Common/ZelVideoFrame.h"

/* A share is the sink alone. */
struct TesmoRemoteWindowShareImpl : TesmoRemoteVideoSink {};

extern "C" {

/* A share of the remote source (participant: the public participant's handle, kept weak). NULL,
   nothing kept, when memory fails. */
TesmoRemoteWindowShare *TesmoRemoteWindowShareConstruct(TesmoRemoteWindowShare *share, const ZelRemoteSource *source,
                                                        const ZelSharedPtr *participant, ZelAllocator *allocator);
/* Ends the use of the source (hidden when shown, its sink constraints withdrawn, the handle given
   back); a second call does nothing. */
void TesmoRemoteWindowShareDisable(const TesmoRemoteWindowShare *share);
/* A strong copy of the owning participant into out; false (out empty) once it is gone. */
ZelBool TesmoRemoteWindowShareGetParticipant(const TesmoRemoteWindowShare *share, ZelSharedPtr *out);
ZelInt32 TesmoRemoteWindowShareGetShowState_(const TesmoRemoteWindowShare *share);
void TesmoRemoteWindowShareSetSinkConfiguration(const TesmoRemoteWindowShare *share, ZelUint32 showWidth, ZelUint32 showHeight,
                                                ZelUint32 showFrameRate, ZelUint64 showPixelRate);
/* Hands a decoded picture to every stream (the list copied, the streams called without a lock). */
void TesmoRemoteWindowShareMediaReceived(const TesmoRemoteWindowShare *share, const ZelVideoFrame *frame);
/* Every stream's change comes here (data: the share's record). */
void TesmoRemoteWindowShareStreamChangeCallback(const TesmoLocalRendererStream *stream, void *data);
/* False when disabled. */
ZelBool TesmoRemoteWindowShareGetStats(const TesmoRemoteWindowShare *share, TesmoRemoteVideoSourceStats *stats);

} // extern "C"

#endif
