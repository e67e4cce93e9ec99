/* The remote camera: one video source of a remote participant. Each local renderer that shows it
   holds a stream of it; from those streams it asks the conference to send the source at the
   largest size a static stream wants, to leave it to the conference (dynamic) or not to send it,
   and it hands every decoded picture to its streams. C-compatible. */
#ifndef TESMO_CLIENT_TESMO_REMOTE_CAMERA_H
#define TESMO_CLIENT_TESMO_REMOTE_CAMERA_H

#include "TesmoClient/TesmoDevice.h"
#include "TesmoClient/TesmoLocalRenderer.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum TesmoRemoteCameraMode {
    TESMO_REMOTECAMERAMODE_Dynamic = 0,
    TESMO_REMOTECAMERAMODE_Static = 1
} TesmoRemoteCameraMode;

typedef enum TesmoRemoteCameraPosition {
    TESMO_REMOTECAMERAPOSITION_Unknown = 0,
    TESMO_REMOTECAMERAPOSITION_Front = 1,
    TESMO_REMOTECAMERAPOSITION_Back = 2
} TesmoRemoteCameraPosition;

ZEL_VECTOR_DECLARE_API(TesmoRemoteCamera, ZEL_EXPORT)

ZEL_EXPORT const ZelString *TesmoRemoteCameraGetName(const TesmoRemoteCamera *camera);
ZEL_EXPORT const ZelString *TesmoRemoteCameraGetId(const TesmoRemoteCamera *camera);
/* "participant (source)". */
ZEL_EXPORT const ZelString *TesmoRemoteCameraGetDisplayName(const TesmoRemoteCamera *camera);
ZEL_EXPORT TesmoRemoteCameraPosition TesmoRemoteCameraGetPosition(const TesmoRemoteCamera *camera);
ZEL_EXPORT void TesmoRemoteCameraSetUserData(TesmoRemoteCamera *camera, void *userData);
ZEL_EXPORT void *TesmoRemoteCameraGetUserData(const TesmoRemoteCamera *camera);
ZEL_EXPORT ZelBool TesmoRemoteCameraIsControllable(const TesmoRemoteCamera *camera);
/* Camera controls on the renderers' tiles; false when the camera takes no far-end control. */
ZEL_EXPORT ZelBool TesmoRemoteCameraShowCameraControl(const TesmoRemoteCamera *camera, ZelBool show);
/* One nudge per non-zero axis to the far end; false when disabled or not controllable. */
ZEL_EXPORT ZelBool TesmoRemoteCameraControlPTZ(const TesmoRemoteCamera *camera, ZelInt32 pan, ZelInt32 tilt, ZelInt32 zoom);
/* Shows the camera in the renderer; the id of its stream there (the first one's when it already
   shows it, whose mode stays), 0 on failure. */
ZEL_EXPORT ZelUintPtr TesmoRemoteCameraAddToLocalRenderer(const TesmoRemoteCamera *camera, const TesmoLocalRenderer *renderer,
                                                          TesmoRemoteCameraMode mode);
/* True, also when the renderer never showed it. */
ZEL_EXPORT ZelBool TesmoRemoteCameraRemoveFromLocalRenderer(const TesmoRemoteCamera *camera, const TesmoLocalRenderer *renderer);
ZEL_EXPORT ZelBool TesmoRemoteCameraSetPositionInLocalRenderer(const TesmoRemoteCamera *camera, const TesmoLocalRenderer *renderer,
                                                               ZelInt32 x, ZelInt32 y, ZelUint32 width, ZelUint32 height,
                                                               ZelInt64 frameInterval);
/* The id of the index-th stream, 0 past the last. */
ZEL_EXPORT ZelUintPtr TesmoRemoteCameraGetLocalRenderingStreamId(const TesmoRemoteCamera *camera, ZelSizeT index);

#ifdef __cplusplus
}
#endif

#endif
