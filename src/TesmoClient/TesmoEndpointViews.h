/* The endpoint's local renderers and the views that show the other participants' devices: the
   renderers the application has the endpoint make (each announced to the local renderer
   listener group), the picture new view renderers show before any video, and the views of a
   remote camera or window share. C-compatible. */
#ifndef TESMO_CLIENT_TESMO_ENDPOINT_VIEWS_H
#define TESMO_CLIENT_TESMO_ENDPOINT_VIEWS_H

#include "TesmoClient/TesmoDevice.h"
#include "TesmoClient/TesmoEndpoint.h"
#include "TesmoClient/TesmoEndpointDevices.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A video frame (a shared picture handle) is opaque here: the API only passes one on. */
typedef struct ZelVideoFrame ZelVideoFrame;

/* A renderer in a window of its own on the monitor's screen (NULL: the primary one), width by
   height; false when it cannot be made. The renderer is announced through onAdded and kept by
   the endpoint until TesmoEndpointRemoveRenderer. */
ZEL_EXPORT ZelBool TesmoEndpointCreateRenderer(TesmoEndpoint *endpoint, const TesmoLocalMonitor *monitor, ZelUint32 width,
                                               ZelUint32 height);
/* A renderer in the platform view at {x, y, width, height}; as above. */
ZEL_EXPORT ZelBool TesmoEndpointCreateRendererFromViewId(TesmoEndpoint *endpoint, const void *viewId, ZelInt32 x, ZelInt32 y,
                                                         ZelUint32 width, ZelUint32 height);
/* The renderer leaves the endpoint's list (onRemoved), every room and call. A renderer the
   endpoint does not list changes nothing and gives false. */
ZEL_EXPORT ZelBool TesmoEndpointRemoveRenderer(TesmoEndpoint *endpoint, const TesmoLocalRenderer *renderer);
/* The picture every renderer made afterwards shows in its tiles before video arrives (NULL or an
   empty frame: none). True. */
ZEL_EXPORT ZelBool TesmoEndpointSetRendererFrame(TesmoEndpoint *endpoint, const ZelVideoFrame *frame);

/* The remote camera or window share alone in the view (a device shown there before leaves it);
   false while a composite renderer exists. displayCropped is the tiles' crop option; secondFlag
   is not used. */
ZEL_EXPORT ZelBool TesmoEndpointAssignViewToRemoteCamera(TesmoEndpoint *endpoint, const void *viewId,
                                                         const TesmoRemoteCamera *remoteCamera, ZelBool displayCropped,
                                                         ZelBool secondFlag);
ZEL_EXPORT ZelBool TesmoEndpointAssignViewToRemoteWindowShare(TesmoEndpoint *endpoint, const void *viewId,
                                                              const TesmoRemoteWindowShare *remoteWindowShare,
                                                              ZelBool displayCropped, ZelBool secondFlag);

/* The listener of the endpoint's local renderers: registering replays every renderer through
   onAdded before it returns (no renderer is ever reported selected or updated). Any callback may
   be NULL; unregistering is always true. */
ZEL_EXPORT ZelBool TesmoEndpointRegisterLocalRendererEventListener(TesmoEndpoint *endpoint, TesmoEndpointOnLocalDeviceEvent onAdded,
                                                                   TesmoEndpointOnLocalDeviceEvent onRemoved,
                                                                   TesmoEndpointOnLocalDeviceEvent onSelected,
                                                                   TesmoEndpointOnLocalDeviceStateUpdated onStateUpdated);
ZEL_EXPORT ZelBool TesmoEndpointUnregisterLocalRendererEventListener(TesmoEndpoint *endpoint);

/* Kept for the applications that call it: the preview is switched with TesmoEndpointShowPreview.
   False; changes nothing. */
ZEL_EXPORT ZelBool TesmoEndpointSetPreview(TesmoEndpoint *endpoint, ZelBool flag);

#ifdef __cplusplus
}
#endif

#endif
