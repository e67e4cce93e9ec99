// A room of a portal log-in as the client room sees it: the room membership that the portal
// service hands out for a room key. This part creates rooms on the portal and keeps the room's
// entity; joining conferences, chat and moderation are not served yet and refuse.
#ifndef ZEL_PORTAL_PLUGIN_ZELPORTALMEMBERSHIP_H
#define ZEL_PORTAL_PLUGIN_ZELPORTALMEMBERSHIP_H

#include "Os/ZelCallbackGuard.h"
#include "Portal/PlugIn/ZelPortalService.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum ZelPortalMembershipState {
    ZEL_PORTALMEMBERSHIPSTATE_NEW = 0,
    ZEL_PORTALMEMBERSHIPSTATE_JOINING = 1,
    ZEL_PORTALMEMBERSHIPSTATE_WAITING = 2,
    ZEL_PORTALMEMBERSHIPSTATE_CONNECTING = 5,
    ZEL_PORTALMEMBERSHIPSTATE_JOINED = 6,
    ZEL_PORTALMEMBERSHIPSTATE_LEAVING = 8,
    ZEL_PORTALMEMBERSHIPSTATE_STOPPED = 9
} ZelPortalMembershipState;

struct ZelPortalMembership {
    ZelRefCounted header;
    ZelRoomMembership iface; /* {owner = &header, table} */
    ZelRoomMembershipListener *roomListener;
    ZelAllocator *allocator;
    ZelMutex mutex; /* recursive; state, roomListener, roomKey, entity, service */
    ZelCallbackGate gate;
    ZelPortalService *service; /* NULL once the service is gone */
    ZelPortalMembershipState state;
    ZelString roomKey;
    ZelBool entityValid; /* the entity came from the portal */
    ZelBool ownsEntity;
    ZelPortalEntity entity;
};

/* A new membership (one reference, the caller's) with the room key (NULL: empty); NULL with
   nothing left on failure. */
ZelPortalMembership *ZelPortalMembershipCreate(const ZelString *roomKey, ZelPortalService *service, ZelAllocator *allocator);
ZelPortalMembership *ZelPortalMembershipFromHandle(ZelRoomMembership *handle);
void ZelPortalMembershipRetain(ZelPortalMembership *membership);
void ZelPortalMembershipRelease(ZelPortalMembership *membership);
/* The service's stop and end: STOPPED, and (gone) no service any more. */
void ZelPortalMembershipServiceStopped_(ZelPortalMembership *membership, ZelBool gone);
/* The room key, copied under the membership's mutex. */
ZelBool ZelPortalMembershipCopyRoomKey_(ZelPortalMembership *membership, ZelString *out);
/* Gives the membership its room entity (it owns it from now on). */
ZelBool ZelPortalMembershipSetEntity_(ZelPortalMembership *membership, const ZelPortalEntity *entity);
/* The completion of the portal's createRoom (callback data: the service). */
void ZelPortalMembershipCreateRoomResult_(ZelPortalSession *session, ZelString *name, ZelString *extension,
                                          ZelPortalEntity *room, ZelInt result, void *service);
/* The room listener's result of a createRoom answer: 200 -> 0, 1006 -> 2, 1008 -> 5, else 4. */
ZelInt ZelPortalMembershipMapCreateResult_(ZelInt result);

#ifdef __cplusplus
}
#endif

#endif
