/* The local camera: one video input of the device. It captures while a room or call sends it
   and is not suspended, turns every captured frame into its sending picture (a centred crop to
   its aspect ratio, narrowed by its digital pan, tilt and zoom, in I420) and hands it to every
   sender that uses it. C-compatible.

   A camera of the device is captured by one endpoint at a time. Two endpoints in one process
   each list the device's cameras as local cameras of their own, but while one endpoint's camera
   captures a device, the other's start on the same device is refused: its local camera
   listener hears TESMO_DEVICESTATE_ConfigureError, the log a WARNING "TesmoLocalCameraReconfigure
   start refused: camera <name> (<id>) is in use by another endpoint of this process (endpoint
   <id> at <address>)", and TesmoLocalCameraGetLastError gives TESMO_ERROR_InUse with that
   reason. The device is free again once the first endpoint's camera stops (nothing sends or
   shows it), is disabled or ends; the refused camera starts at its next reconfiguration (a
   renderer or call added or removed, a constraint set). */
#ifndef TESMO_CLIENT_TESMO_LOCAL_CAMERA_H
#define TESMO_CLIENT_TESMO_LOCAL_CAMERA_H

#include "TesmoClient/TesmoDevice.h"
#include "TesmoClient/TesmoError.h"
#include "TesmoClient/TesmoLocalRenderer.h"
#include "TesmoClient/TesmoRemoteRenderer.h"
#include "TesmoClient/TesmoVideoCapability.h"

#ifdef __cplusplus
extern "C" {
#endif

ZEL_VECTOR_DECLARE_API(TesmoLocalCamera, ZEL_EXPORT)
ZEL_LIST_DECLARE_API(TesmoLocalCamera, ZEL_EXPORT)

typedef enum TesmoLocalCameraPosition {
    TESMO_LOCALCAMERAPOSITION_Unknown = 0,
    TESMO_LOCALCAMERAPOSITION_Front = 1,
    TESMO_LOCALCAMERAPOSITION_Back = 2
} TesmoLocalCameraPosition;

ZEL_EXPORT const ZelString *TesmoLocalCameraGetName(const TesmoLocalCamera *camera);
ZEL_EXPORT const ZelString *TesmoLocalCameraGetId(const TesmoLocalCamera *camera);
/* The label of the camera's preview tiles; "Preview" until set. */
ZEL_EXPORT const ZelString *TesmoLocalCameraGetPreviewLabel(const TesmoLocalCamera *camera);
ZEL_EXPORT ZelBool TesmoLocalCameraSetPreviewLabel(const TesmoLocalCamera *camera, const ZelString *label);
ZEL_EXPORT TesmoLocalCameraPosition TesmoLocalCameraGetPosition(const TesmoLocalCamera *camera);
ZEL_EXPORT void TesmoLocalCameraSetUserData(TesmoLocalCamera *camera, void *userData);
ZEL_EXPORT void *TesmoLocalCameraGetUserData(const TesmoLocalCamera *camera);
ZEL_EXPORT ZelBool TesmoLocalCameraIsSuspended(const TesmoLocalCamera *camera);
/* Replaces the vector's content with the camera's capture modes (one per capturer capability, in
   the capturer's order; one that cannot be made is left out). True. */
ZEL_EXPORT ZelBool TesmoLocalCameraGetVideoCapabilities(const TesmoLocalCamera *camera, ZelVector_TesmoVideoCapability *capabilities);
/* Nothing pauses a local camera: always false, and resuming does nothing. */
ZEL_EXPORT ZelBool TesmoLocalCameraIsPaused(const TesmoLocalCamera *camera);
ZEL_EXPORT void TesmoLocalCameraResume(const TesmoLocalCamera *camera);
/* Starts or stops sending the camera through the renderer of a room or call. Each yields whether
   the reconfiguration it schedules was queued; adding to a renderer that already sends the
   camera makes no second stream; false when the stream cannot be made. The capture itself starts
   on the endpoint's work thread: a start refused because another endpoint of the process captures
   the device is heard as TESMO_DEVICESTATE_ConfigureError, with TesmoLocalCameraGetLastError
   giving TESMO_ERROR_InUse and the holder (see the top of this file). */
ZEL_EXPORT ZelBool TesmoLocalCameraAddToRemoteRenderer(const TesmoLocalCamera *camera, const TesmoRemoteRenderer *renderer);
ZEL_EXPORT ZelBool TesmoLocalCameraRemoveFromRemoteRenderer(const TesmoLocalCamera *camera, const TesmoRemoteRenderer *renderer);
/* Shows the camera's own picture (its preview) in a local renderer: the stream's id there (the
   existing one's when it already shows it), 0 when the stream cannot be made or the renderer
   refuses it. The camera captures while it is shown or sent; a start refused as the device is
   captured for another endpoint is reported as for TesmoLocalCameraAddToRemoteRenderer. */
ZEL_EXPORT ZelUintPtr TesmoLocalCameraAddToLocalRenderer(const TesmoLocalCamera *camera, const TesmoLocalRenderer *renderer);
/* Whether the removal's reconfiguration was queued; a renderer without the camera changes nothing. */
ZEL_EXPORT ZelBool TesmoLocalCameraRemoveFromLocalRenderer(const TesmoLocalCamera *camera, const TesmoLocalRenderer *renderer);
/* Places the camera's stream of a renderer; false (with a WARNING) when it shows no stream of it. */
ZEL_EXPORT ZelBool TesmoLocalCameraSetPositionInLocalRenderer(const TesmoLocalCamera *camera, const TesmoLocalRenderer *renderer,
                                                              ZelInt32 x, ZelInt32 y, ZelUint32 width, ZelUint32 height,
                                                              ZelInt64 frameInterval);
/* Nudges the camera's digital pan, tilt and zoom by steps of a tenth (10 zoom steps: the full
   zoom); false when the camera is detached. */
ZEL_EXPORT ZelBool TesmoLocalCameraControlPTZ(const TesmoLocalCamera *camera, ZelInt32 pan, ZelInt32 tilt, ZelInt32 zoom);
/* The camera-control overlay of the preview tiles; true. */
ZEL_EXPORT ZelBool TesmoLocalCameraShowCameraControl(const TesmoLocalCamera *camera, ZelBool show);
/* Far-end control by the participants the camera is sent to: announced on every sending stream
   when it becomes allowed; true. */
ZEL_EXPORT ZelBool TesmoLocalCameraAllowRemoteCameraControl(const TesmoLocalCamera *camera, ZelBool allow);
/* The local audio's energy to every preview tile (their volume bars). */
ZEL_EXPORT void TesmoLocalCameraSetAudioEnergy(const TesmoLocalCamera *camera, ZelUint32 energy);
/* Moves the capture to the size step of maxHeight (320x180, 640x360, 1280x720, 1920x1080,
   3840x2160) as the nearest capability not larger both ways gives it, at the capability's
   interval nearest to frameInterval; a running capture restarts with it. False (nothing changed)
   when no capability is as small. */
ZEL_EXPORT ZelBool TesmoLocalCameraSetMaxConstraint(const TesmoLocalCamera *camera, ZelUint32 maxWidth, ZelUint32 maxHeight,
                                                    ZelInt64 frameInterval);
/* The shape of the sent picture: later frames are cut to aspectWidth:aspectHeight and the
   resource manager is offered sizes of that shape. True unless memory fails. */
ZEL_EXPORT ZelBool TesmoLocalCameraSetAspectRatioConstraint(const TesmoLocalCamera *camera, ZelUint32 aspectWidth,
                                                            ZelUint32 aspectHeight);
/* Replace what the camera offers the resource manager, as a whole (until the camera's next own
   rebuild: a new capture size, aspect ratio or zoom): bounds of size, frame interval (shortest,
   longest) and shape, the temporal-spatial trade-off, and the sizes it can encode (each with its
   frame-interval ranges; an empty vector gives none). True unless memory fails. */
ZEL_EXPORT ZelBool TesmoLocalCameraSetConstraints(const TesmoLocalCamera *camera, ZelUint32 minWidth, ZelUint32 minHeight,
                                                  ZelUint32 maxWidth, ZelUint32 maxHeight, ZelUint32 minFrameInterval,
                                                  ZelUint32 maxFrameInterval, ZelUint32 aspectWidth, ZelUint32 aspectHeight,
                                                  ZelUint32 tradeoff, const ZelVector_TesmoVideoCapability *capabilities);
ZEL_EXPORT ZelBool TesmoLocalCameraSetBoundsConstraint(const TesmoLocalCamera *camera, ZelUint32 minWidth, ZelUint32 minHeight,
                                                       ZelUint32 maxWidth, ZelUint32 maxHeight, ZelInt64 minFrameInterval,
                                                       ZelInt64 maxFrameInterval, ZelUint32 aspectWidth, ZelUint32 aspectHeight,
                                                       ZelUint32 tradeoff);
ZEL_EXPORT ZelBool TesmoLocalCameraSetCapabilitiesConstraint(const TesmoLocalCamera *camera,
                                                             const ZelVector_TesmoVideoCapability *capabilities, ZelUint32 tradeoff);
/* Why the camera's latest start failed: TESMO_ERROR_InUse when another endpoint of the process
   captures the same device (the text names it), TESMO_ERROR_Failed when the device refused the
   capture; TESMO_ERROR_None before any failure. The text is cut to size and terminated (NULL or
   0 takes none); a NULL camera gives TESMO_ERROR_InvalidArgument. */
ZEL_EXPORT TesmoError TesmoLocalCameraGetLastError(const TesmoLocalCamera *camera, char *text, ZelSizeT size);
/* Detaches the camera from its capturer for good (stopping it when it runs); true when it did. */
ZEL_EXPORT ZelBool TesmoLocalCameraDisable(const TesmoLocalCamera *camera);

#ifdef __cplusplus
}
#endif

#endif
