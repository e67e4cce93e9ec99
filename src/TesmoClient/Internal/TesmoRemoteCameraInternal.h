// The remote camera's record and what its participant, call, room and the statistics use.
// Internal.
#ifndef TESMO_CLIENT_INTERNAL_TESMO_REMOTE_CAMERA_INTERNAL_H
#define TESMO_CLIENT_INTERNAL_TESMO_REMOTE_CAMERA_INTERNAL_H

#include <atomic>

#include "Client/ZelRemoteParticipant.h"
#include "Os/ZelMutex.h"
#include "TesmoClient/Internal/TesmoObject.h"
#include "TesmoClient/Internal/TesmoRemoteVideoSink.h"
#include "TesmoClient/Internal/TesmoStats.h"
#include "TesmoClient/TesmoRemoteCamera.h"
#include "Video/Common/ZelVideoFrame.h"

/* The sink's record, then the camera's own. */
struct TesmoRemoteCameraImpl : TesmoRemoteVideoSink {
    TesmoRemoteCameraPosition position;
    std::atomic<ZelUint8> controllable;
    std::atomic<ZelUint8> showCameraControl;
};

extern "C" {

/* A camera of the remote source (participant: the public participant's handle, kept weak).
   NULL, nothing kept, when memory fails. */
TesmoRemoteCamera *TesmoRemoteCameraConstruct(TesmoRemoteCamera *camera, const ZelRemoteSource *source, const ZelSharedPtr *participant,
                                              ZelAllocator *allocator);
/* Ends the use of the source (hidden when it was shown, handle given back); again does nothing. */
void TesmoRemoteCameraDisable(const TesmoRemoteCamera *camera);
/* A strong copy of the owning participant into out; false (out empty) once it is gone. */
ZelBool TesmoRemoteCameraGetParticipant(const TesmoRemoteCamera *camera, ZelSharedPtr *out);
/* Read without a lock (a room picks its dynamic cameras by it). */
ZelInt32 TesmoRemoteCameraGetShowState(const TesmoRemoteCamera *camera);
void TesmoRemoteCameraSetControllable(const TesmoRemoteCamera *camera, ZelBool controllable);
/* The sizes the conference last granted; stored without a lock. */
void TesmoRemoteCameraSetSinkConfiguration(const TesmoRemoteCamera *camera, ZelUint32 width, ZelUint32 height, ZelUint32 frameRate,
                                           ZelUint64 pixelRate);
/* Hands a decoded picture to every stream (the list copied, the streams called without a lock). */
void TesmoRemoteCameraMediaReceived(const TesmoRemoteCamera *camera, const ZelVideoFrame *frame);
void TesmoRemoteCameraSetStreamDelay(const TesmoRemoteCamera *camera, ZelInt64 minimum, ZelInt64 maximum);
void TesmoRemoteCameraSetAudioEnergy(const TesmoRemoteCamera *camera, ZelUint32 energy);
/* Every stream's change comes here: the maxima and the show state follow the streams. */
void TesmoRemoteCameraLocalRendererStreamChangeCallback(const TesmoLocalRendererStream *stream, void *camera);
/* False when disabled. */
ZelBool TesmoRemoteCameraGetStats(const TesmoRemoteCamera *camera, TesmoRemoteVideoSourceStats *stats);
/* Appends one record per stream that has figures; true. */
ZelBool TesmoRemoteCameraGetLocalRendererStreamStats(const TesmoRemoteCamera *camera, ZelVector_TesmoLocalRendererStreamStats *stats);

} // extern "C"

#endif
