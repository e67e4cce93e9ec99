/* The connector's hold on its endpoint's mode, device selection and views: each passes its
   arguments to the endpoint operation of the same meaning and returns what that returns
   (false for a connector without its record). C-compatible. */
#ifndef TESMO_CLIENT_TESMO_CONNECTOR_DEVICES_H
#define TESMO_CLIENT_TESMO_CONNECTOR_DEVICES_H

#include "TesmoClient/TesmoConnector.h"
#include "TesmoClient/TesmoEndpointDevices.h"
#include "TesmoClient/TesmoEndpointViews.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 0 to 2 as TesmoEndpointMode; any other value is refused by the endpoint. */
ZEL_EXPORT ZelBool TesmoConnectorSetMode(TesmoConnector *connector, ZelInt32 mode);
/* The style reaches the endpoint as a flag that is true only for TESMO_CONNECTORVIEWSTYLE_Tiles;
   the view and the participant count are passed on unchanged. */
ZEL_EXPORT ZelBool TesmoConnectorAssignViewToCompositeRenderer(TesmoConnector *connector, const void *viewId,
                                                               TesmoConnectorViewStyle viewStyle, ZelUint32 remoteParticipants);
/* False does not tell a connector without its record from a refusal by the endpoint; this holds
   for the other calls here that return the endpoint's answer. */
ZEL_EXPORT ZelBool TesmoConnectorAssignViewToLocalCamera(TesmoConnector *connector, const void *viewId, const TesmoLocalCamera *camera,
                                                         ZelBool displayCropped, ZelBool allowZoom);
/* A camera told to a remote camera listener is lent for that callback only, so a caller that
   assigns the view later needs a handle of its own. */
ZEL_EXPORT ZelBool TesmoConnectorAssignViewToRemoteCamera(TesmoConnector *connector, const void *viewId,
                                                          const TesmoRemoteCamera *remoteCamera, ZelBool displayCropped,
                                                          ZelBool allowZoom);
ZEL_EXPORT ZelBool TesmoConnectorAssignViewToRemoteWindowShare(TesmoConnector *connector, const void *viewId,
                                                               const TesmoRemoteWindowShare *remoteWindowShare, ZelBool displayCropped,
                                                               ZelBool allowZoom);
/* The connector keeps no list of views. The viewId is handed to the endpoint each time, so the
   caller has to keep it for later calls about the same view. */
ZEL_EXPORT ZelBool TesmoConnectorHideView(TesmoConnector *connector, const void *viewId);
/* The position is signed and the size is not, so x and y may be negative while width and height
   cannot. */
ZEL_EXPORT ZelBool TesmoConnectorShowViewAt(TesmoConnector *connector, const void *viewId, ZelInt32 x, ZelInt32 y, ZelUint32 width,
                                            ZelUint32 height);
ZEL_EXPORT ZelBool TesmoConnectorShowViewLabel(TesmoConnector *connector, const void *viewId, ZelBool show);
ZEL_EXPORT ZelBool TesmoConnectorShowAudioMeters(TesmoConnector *connector, const void *viewId, ZelBool show);
/* Each colour part is one byte, 0 to 255; a larger number is cut to its low eight bits on the way
   in, so 256 arrives as 0. */
ZEL_EXPORT ZelBool TesmoConnectorSetViewBackgroundColor(TesmoConnector *connector, const void *viewId, ZelUint8 red, ZelUint8 green,
                                                        ZelUint8 blue);
/* The speed is not checked or scaled by the connector; its range is the endpoint's to decide. */
ZEL_EXPORT ZelBool TesmoConnectorSetViewAnimationSpeed(TesmoConnector *connector, const void *viewId, ZelUint32 speed);
/* The endpoint's debug log server on the loopback address (TesmoEndpointEnableDebug); disabling
   is true. */
ZEL_EXPORT ZelBool TesmoConnectorEnableDebug(TesmoConnector *connector, ZelUint16 port, const char *logFilter);
/* False only for a connector without its record. */
ZEL_EXPORT ZelBool TesmoConnectorDisableDebug(TesmoConnector *connector);
/* The token that a JSONP request to the debug log server carries (TesmoEndpointGetDebugToken);
   NULL while the server is not running. */
ZEL_EXPORT const char *TesmoConnectorGetDebugToken(const TesmoConnector *connector);
/* This and the declarations below have their definitions made by macros that paste the name's
   ending onto the endpoint's prefix, so renaming one means renaming the endpoint operation too.
   The export mark stands on the declaration alone, so an added function needs its line here. */
ZEL_EXPORT ZelBool TesmoConnectorSelectLocalCamera(TesmoConnector *connector, const TesmoLocalCamera *camera);
ZEL_EXPORT ZelBool TesmoConnectorSelectLocalMicrophone(TesmoConnector *connector, const TesmoLocalMicrophone *microphone);
ZEL_EXPORT ZelBool TesmoConnectorSelectLocalSpeaker(TesmoConnector *connector, const TesmoLocalSpeaker *speaker);
ZEL_EXPORT ZelBool TesmoConnectorSelectLocalMonitor(TesmoConnector *connector, const TesmoLocalMonitor *monitor);
ZEL_EXPORT ZelBool TesmoConnectorSelectLocalWindowShare(TesmoConnector *connector, const TesmoLocalWindowShare *windowShare);
ZEL_EXPORT ZelBool TesmoConnectorShowPreview(TesmoConnector *connector, ZelBool show);
/* Camera, microphone and speaker privacy are passed on by separate calls; setting one makes no
   call for the others. */
ZEL_EXPORT ZelBool TesmoConnectorSetCameraPrivacy(TesmoConnector *connector, ZelBool privacy);
ZEL_EXPORT ZelBool TesmoConnectorSetMicrophonePrivacy(TesmoConnector *connector, ZelBool privacy);
ZEL_EXPORT ZelBool TesmoConnectorSetSpeakerPrivacy(TesmoConnector *connector, ZelBool privacy);
/* From here on the connector is the only argument, and the choice of device is left to the
   endpoint. */
ZEL_EXPORT ZelBool TesmoConnectorSelectDefaultCamera(TesmoConnector *connector);
ZEL_EXPORT ZelBool TesmoConnectorSelectDefaultMicrophone(TesmoConnector *connector);
ZEL_EXPORT ZelBool TesmoConnectorSelectDefaultSpeaker(TesmoConnector *connector);
ZEL_EXPORT ZelBool TesmoConnectorCycleCamera(TesmoConnector *connector);
ZEL_EXPORT ZelBool TesmoConnectorCycleMicrophone(TesmoConnector *connector);
ZEL_EXPORT ZelBool TesmoConnectorCycleSpeaker(TesmoConnector *connector);

#ifdef __cplusplus
}
#endif

#endif
