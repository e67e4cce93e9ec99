// ZelXmppMembership: the XMPP plug-in's membership of one multi-user chat room, behind the
// signalling core's room-membership table (ZelRoomMembership) that the client room drives and
// the routing table (ZelXmppMembership of ZelXmppService.h) through which the service hands it
// the room's presences and messages. It creates rooms (a unique name from the room service or a
// random one, then the owner's configuration form), discovers existing ones, enters and leaves
// them, keeps the other occupants, carries the room's chat, subject, chat states and receipts,
// and sends, receives, raises and declines invitations. It reads and writes the room's
// configuration and clearances, removes occupants, reads the room's history and message cursors,
// steers an occupant's camera, and runs the room's media: the route from the room's component,
// a Jingle session to the media router it names, and the conference member over that session
// (the two session invariants are checked after every change of the session state).
//
// The object is reference counted: the caller of a Create function holds one reference (through
// ZelRoomMembershipRelease), the service's map one while the membership is registered there,
// every outstanding request one, and the media session one while it exists. Its state is
// guarded by one recursive mutex; stanzas are sent and the listener, the session and the
// conference member are called after it is let go, the listener only through a callback gate
// that Shutdown closes (Shutdown also ends the media without a word to the listener).
#ifndef ZEL_XMPP_PLUGIN_XMPP_MEMBERSHIP_H
#define ZEL_XMPP_PLUGIN_XMPP_MEMBERSHIP_H

#include "Signaling/ZelRoomMembership.h"
#include "Cncp/PlugIn/ZelConfMembership.h"
#include "Xmpp/PlugIn/ZelXmppService.h"

/* Room states. */
enum {
    ZEL_XMPPMEMBERSHIPROOMSTATE_INITIAL = 0,
    ZEL_XMPPMEMBERSHIPROOMSTATE_NEW = 1,
    ZEL_XMPPMEMBERSHIPROOMSTATE_GETTINGNAME = 2,
    ZEL_XMPPMEMBERSHIPROOMSTATE_CREATING = 3,
    ZEL_XMPPMEMBERSHIPROOMSTATE_GETTINGCONFIG = 4,
    ZEL_XMPPMEMBERSHIPROOMSTATE_CONFIGURING = 5,
    ZEL_XMPPMEMBERSHIPROOMSTATE_CREATED = 6,
    ZEL_XMPPMEMBERSHIPROOMSTATE_DISCOVERING = 7,
    ZEL_XMPPMEMBERSHIPROOMSTATE_INVITEDDISCOVERING = 8,
    ZEL_XMPPMEMBERSHIPROOMSTATE_DISCOVERED = 9,
    ZEL_XMPPMEMBERSHIPROOMSTATE_READY = 10,
    ZEL_XMPPMEMBERSHIPROOMSTATE_JOINING = 11,
    ZEL_XMPPMEMBERSHIPROOMSTATE_JOINED = 12,
    ZEL_XMPPMEMBERSHIPROOMSTATE_LEAVING = 13,
    ZEL_XMPPMEMBERSHIPROOMSTATE_LEFT = 14,
};

/* Enter requests. */
enum {
    ZEL_XMPPMEMBERSHIPENTERREQUEST_NONE = 0,
    ZEL_XMPPMEMBERSHIPENTERREQUEST_REQUESTED = 1,
    ZEL_XMPPMEMBERSHIPENTERREQUEST_ENTERED = 2,
    ZEL_XMPPMEMBERSHIPENTERREQUEST_CANCELLED = 3,
    ZEL_XMPPMEMBERSHIPENTERREQUEST_EXITING = 4,
};

/* Session states of the room's media. */
enum {
    ZEL_XMPPMEMBERSHIPSESSIONSTATE_IDLE = 0,
    ZEL_XMPPMEMBERSHIPSESSIONSTATE_WAITCONNECTED = 1,
    ZEL_XMPPMEMBERSHIPSESSIONSTATE_GETTINGCONF = 2,
    ZEL_XMPPMEMBERSHIPSESSIONSTATE_WAITSTART = 3,
    ZEL_XMPPMEMBERSHIPSESSIONSTATE_INITIATING = 4,
    ZEL_XMPPMEMBERSHIPSESSIONSTATE_JOINING = 5,
    ZEL_XMPPMEMBERSHIPSESSIONSTATE_CONNECTED = 6,
    ZEL_XMPPMEMBERSHIPSESSIONSTATE_LEAVING = 7,
    ZEL_XMPPMEMBERSHIPSESSIONSTATE_TERMINATING = 8,
};

/* Results of the room-feature requests that change the room (slots 32 and 34), as logged:
   "OK", "No Response", "Conflict", "Unauthorized", "Not Acceptable", "Not Allowed",
   "Miscellaneous Local Error", "Miscellaneous Remote Error". */
enum {
    ZEL_XMPPMEMBERSHIPSETRESULT_OK = 0,
    ZEL_XMPPMEMBERSHIPSETRESULT_NoResponse = 1,
    ZEL_XMPPMEMBERSHIPSETRESULT_Conflict = 2,
    ZEL_XMPPMEMBERSHIPSETRESULT_Unauthorized = 3,
    ZEL_XMPPMEMBERSHIPSETRESULT_NotAcceptable = 4,
    ZEL_XMPPMEMBERSHIPSETRESULT_NotAllowed = 5,
    ZEL_XMPPMEMBERSHIPSETRESULT_LocalError = 6,
    ZEL_XMPPMEMBERSHIPSETRESULT_RemoteError = 7,
};
/* Results of the requests that read the room (slots 33, 35, 37, 38): "OK", "No Response",
   "Unauthorized", "Miscellaneous Local Error", "Miscellaneous Remote Error". */
enum {
    ZEL_XMPPMEMBERSHIPGETRESULT_OK = 0,
    ZEL_XMPPMEMBERSHIPGETRESULT_NoResponse = 1,
    ZEL_XMPPMEMBERSHIPGETRESULT_Unauthorized = 2,
    ZEL_XMPPMEMBERSHIPGETRESULT_LocalError = 3,
    ZEL_XMPPMEMBERSHIPGETRESULT_RemoteError = 4,
};
/* The texts above ("?" beyond). */
const char *ZelXmppMembershipSetResultGetString(ZelInt result);
const char *ZelXmppMembershipGetResultGetString(ZelInt result);

/* What the room-feature slots of ZelRoomMembership take behind their untyped arguments:
   - SetClearances (34): a const ZelVector_ZelPair_ZelString__ZelRoomClearance * of (JID, clearance);
   - GetUsersByClearance (35): a ZelXmppMembershipClearanceCallback;
   - GetHistory (37): its query and answer are the interface's own (ZelRoomHistoryQuery);
   - GetMessageCursor (38): a ZelXmppMembershipCursorCallback (every participant's cursor);
   - ControlCamera (28): a const ZelVector_ZelFeccCommand *;
   - SetJoinOptions (31): a const ZelXmppMembershipJoinOptions *.
   Each callback runs once, from the response (NULL JIDs, messages or cursors unless OK). */
typedef void (*ZelXmppMembershipClearanceCallback)(ZelUint32 clearance, const ZelVector_ZelString *jids, ZelInt result, void *data);
typedef struct ZelXmppMembershipCursor {
    const ZelString *participant;
    ZelInt64 position;
} ZelXmppMembershipCursor;
typedef void (*ZelXmppMembershipCursorCallback)(const ZelXmppMembershipCursor *cursors, ZelSizeT count, ZelInt result, void *data);
/* The join options are the conference member's. */
typedef ZelConfMembershipJoinOptions ZelXmppMembershipJoinOptions;

/* The keep-alive period of a joined membership, in nanoseconds. */
#define ZEL_XMPPMEMBERSHIP_PING_PERIOD 14000000000LL

/* A room to be created: named (`roomName`, its local part at the room service) or not (the name
   comes from the room service's unique-name request, else a random one). `mucService` NULL takes
   the service's room service; a given one must be a discovered service. `properties` may be
   NULL (empty ones). One reference for the caller, or NULL. */
ZelRoomMembership *ZelXmppMembershipCreateNew(const ZelString *roomName, const ZelRoomProperties *properties, const ZelString *mucService,
                                              ZelXmppService *service, ZelAllocator *allocator);
/* An existing room (`roomJid` a bare room JID): registered with the service, its disco#info
   asked for at once. One reference for the caller, or NULL (a JID without a domain after its at
   sign, or no memory). */
ZelRoomMembership *ZelXmppMembershipCreateExisting(const ZelString *roomJid, ZelXmppService *service, ZelAllocator *allocator);
/* The service's membership maker for rooms it hears of first through an invitation: as
   CreateExisting, but the service registers the membership itself. */
ZelXmppMembership *ZelXmppMembershipMakeForService(ZelXmppService *service, const ZelString *roomJid, void *data);

/* The room-membership table of a membership the service routes to (sharing its references), or
   NULL for one that has none. */
ZelRoomMembership *ZelXmppMembershipGetInterface(ZelXmppMembership *membership);

/* What tests and the room read of a membership (under its mutex). */
ZelInt ZelXmppMembershipGetRoomState(ZelRoomMembership *membership);
ZelInt ZelXmppMembershipGetEnterRequest(ZelRoomMembership *membership);
ZelInt ZelXmppMembershipGetSessionState(ZelRoomMembership *membership);
/* Copies of the nickname and of the own occupant JID (empty before the first join). */
ZelBool ZelXmppMembershipCopyNickname(ZelRoomMembership *membership, ZelString *out);
ZelBool ZelXmppMembershipCopyOccupantJid(ZelRoomMembership *membership, ZelString *out);
/* The keep-alive's timer callback (started with the first join). */
ZelBool ZelXmppMembershipOnPingTimer(ZelTimer *timer, void *data);

#endif
