// The endpoint's device selection: the advanced lists of every kind and their routing into the
// rooms and calls of the endpoint's users, the simple slots (selected and default device,
// follow-default and privacy) and the media state that decides the local previews. Internal.
#ifndef TESMO_CLIENT_INTERNAL_TESMO_ENDPOINT_SELECTION_H
#define TESMO_CLIENT_INTERNAL_TESMO_ENDPOINT_SELECTION_H

#include "TesmoClient/Internal/TesmoEndpointInternal.h"
#include "TesmoClient/TesmoEndpointDevices.h"

/* The selection members of the record: empty lists and slots, follow-default on, privacy off,
   both previews on. Nothing can fail. */
void TesmoEndpointSelectionConstruct_(TesmoEndpointImpl *e);
/* Releases every selected device, slot and view renderer. */
void TesmoEndpointSelectionDestruct_(TesmoEndpointImpl *e);

/* kind is a TesmoEndpointLocalKind_ or TESMO_ENDPOINT_SELECT_Renderer. The room and call
   routing runs once the outermost selection call of the thread has let the endpoint mutex go. */
void TesmoEndpointSelectAdvanced_(const TesmoEndpoint *endpoint, int kind, const ZelSharedPtr *device, ZelBool greenRoomLoopback);
/* force: the rooms' and calls' plain removes (the device's owner removes it). */
void TesmoEndpointUnselectAdvanced_(const TesmoEndpoint *endpoint, int kind, const ZelSharedPtr *device, ZelBool force);
/* The simple switch of a kind (device NULL: none), announced through the kind's onSelected when
   the device changes. */
void TesmoEndpointSwitchSimple_(const TesmoEndpoint *endpoint, TesmoEndpointLocalKind_ kind, const ZelSharedPtr *device,
                                ZelBool privacy);
ZelBool TesmoEndpointCycle_(const TesmoEndpoint *endpoint, TesmoEndpointLocalKind_ kind);
/* The default camera (NULL: the last listed camera that is not suspended), selected with the
   camera privacy. */
void TesmoEndpointSetDefaultCamera_(const TesmoEndpoint *endpoint, const TesmoLocalCamera *camera);
/* The rules of the selection that follow a device event of the kind (after the group heard it). */
void TesmoEndpointSelectionOnDeviceEvent_(const TesmoEndpoint *endpoint, TesmoEndpointLocalKind_ kind, const ZelSharedPtr *device,
                                          TesmoDeviceState state);
/* Whether the slot of the kind holds a device, and a new reference to it (the caller releases). */
ZelBool TesmoEndpointGetSelected_(const TesmoEndpoint *endpoint, TesmoEndpointLocalKind_ kind, ZelSharedPtr *device);
ZelBool TesmoEndpointGetDefault_(const TesmoEndpoint *endpoint, TesmoEndpointLocalKind_ kind, ZelSharedPtr *device);
/* The number of entries of the kind's advanced list. */
ZelSizeT TesmoEndpointGetAdvancedCount_(const TesmoEndpoint *endpoint, int kind);
/* A media failure the application's virtual device or share manager reports: every room of every
   user loses its media (connection lost) and every call ends (connection failed). True. */
ZelBool TesmoEndpointOnMediaFailed_(const TesmoEndpoint *endpoint);
/* Every selected device of every kind to a room just announced (the endpoint-facing adds). */
void TesmoEndpointRouteSelectedToRoom_(const TesmoEndpoint *endpoint, const ZelSharedPtr *room);
/* The same for a call just made: it sends the selected cameras, monitors, window shares and
   microphones once it is Entered, and its peer plays on the selected renderers and speakers. */
void TesmoEndpointRouteSelectedToCall_(const TesmoEndpoint *endpoint, const ZelSharedPtr *call);

/* The views (tests): how many show a device individually, whether the composite renderer is
   there, and whether viewId shows device (NULL: nothing). */
ZelSizeT TesmoEndpointGetViewCount_(const TesmoEndpoint *endpoint);
ZelBool TesmoEndpointHasCompositeRenderer_(const TesmoEndpoint *endpoint);
ZelBool TesmoEndpointViewShows_(const TesmoEndpoint *endpoint, const void *viewId, const ZelSharedPtr *device);

#endif
