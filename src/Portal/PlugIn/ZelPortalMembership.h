// A room of a portal log-in as the client room sees it: the room membership that the portal
// service hands out for a room key. It creates, joins, leaves, favours and deletes rooms on the
// portal; when the conference manager asks the endpoint into the room's conference it opens the
// media router session and the conference member over it, and turns their events into the
// client room's listener calls. Messages go through the conference member; the rest of chat
// (presence, subject, typing, receipts, history) and moderation (blocks, clearances, kicks,
// ghost mode, camera control) are not served: their calls refuse.
#ifndef ZEL_PORTAL_PLUGIN_ZELPORTALMEMBERSHIP_H
#define ZEL_PORTAL_PLUGIN_ZELPORTALMEMBERSHIP_H

#include "Cncp/PlugIn/ZelConfMembership.h"
#include "ConferenceServer/ConfData/ZelCsConfData.h"
#include "Os/ZelCallbackGuard.h"
#include "Portal/PlugIn/ZelPortalService.h"
#include "Signaling/ZelCapabilities.h"
#include "ConferenceServer/ConfMsg/ZelCsConfMsg.h"
#include "Signaling/ZelOccupant.h"
#include "Signaling/ZelSource.h"
#include "Signaling/ZelSignalingSession.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A participant of the room's conference, by its key ("User_" + user part, or "Guest_" + name). */
typedef struct ZelPortalRoomMember {
    ZelString id;
    ZelString name;          /* empty until a participant list names it */
    ZelString uri;           /* its conference URI */
    ZelString participantId; /* the name part of its user id, for moderation */
    ZelBool anonymous;
    ZelBool audioMuted;
    ZelBool videoMuted;
    ZelVector_ZelSource sources; /* from the participant lists */
} ZelPortalRoomMember;
ZEL_UNORDERED_DECLARE(ZelString, ZelPortalRoomMember)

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
    /* The conference of the last join request (under mutex). */
    ZelSignalingSession *session;             /* the media router session, one reference */
    ZelSignalingSessionListener sessionListener;
    ZelConfMembership *member;                /* the conference member over it, one reference */
    ZelConfMembershipListener memberListener;
    ZelCapabilities localCapabilities;        /* empty; the session's local capabilities */
    ZelString displayName;
    ZelString conferenceUri;                  /* as text */
    ZelString participantUri;
    ZelString conferenceName;
    ZelUint32 maxAudioSources;   /* 3; for the member once it has joined */
    ZelUint32 dynamicVideoCount; /* 96; the same */
    ZelUnordered_ZelString__ZelPortalRoomMember members; /* under mutex */
    ZelCsConfDataTables confData;                        /* under mutex */
    ZelUint32 messageSequence;                           /* the next outgoing conference message */
    ZelRoomProperties properties;                        /* the last set or built; under mutex */
    ZelRoomMembershipResultCallback setPropertiesCallback; /* the pending SetProperties completion */
    void *setPropertiesData;
    ZelRoomMembershipPropertiesCallback getPropertiesCallback; /* the pending GetProperties completion */
    void *getPropertiesData;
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

/* The portal session's join and leave requests (callback data: the service): the membership of
   the session's conference entity id opens (or ends) the media road. A join request for no
   membership is taken and does nothing; a refused connector or session answers false. */
ZelBool ZelPortalMembershipJoinRequestFromPortal_(ZelPortalSession *session, const struct ZelUri *conference,
                                                  ZelPortalSessionJoinEventPayload *payload, const struct ZelUri *participant,
                                                  const ZelString *displayName, ZelBool secure, void *service);
void ZelPortalMembershipLeaveRequestFromPortal_(ZelPortalSession *session, ZelInt reason, void *service);
/* Rings are not the membership's: taken and ignored. */
void ZelPortalMembershipRing_(ZelPortalSession *session, const char *who, ZelUint duration, ZelBool isCall, void *service);
/* The log's values of a member's join result (0..7 -> 0, 2, 3, 4, 5, 6, 10, 9; larger 10) and of
   its end reason (0..6 -> 1, 8, 3, 4, 5, 6, 7; larger 8). */
ZelInt ZelPortalMembershipMapJoinResult_(ZelInt result);
ZelInt ZelPortalMembershipMapTerminateReason_(ZelInt reason);
/* A participant's key from the user id of its conference data ("tenant:name:userpart") and its
   conference URI: "User_" + the user part (the URI when the id holds no ':'), or "Guest_" + the
   name part when the user part is "0". `name` receives the name part. */
ZelBool ZelPortalMembershipParticipantKey_(const char *userId, const char *participantUri, ZelString *key, ZelString *name);
/* A chat text in the private form (the private prefix, the recipient's key, ":messageBody:" and
   the body): true with the key and the body; false (public) otherwise, the body then the text. */
ZelBool ZelPortalMembershipSplitPrivate_(const char *text, ZelString *key, ZelString *body);
/* The private prefix of chat texts. */
extern const char kZelPortalPrivatePrefix[];
/* The conference member's generic data (conference data and conference messages). */
void ZelPortalMembershipGenericData_(ZelPortalMembership *membership, const char *source, const char *type, const char *payload);
/* Chat: a text message of the conference to the room; false when it is dropped. */
ZelBool ZelPortalMembershipConfMsgRecvdText_(ZelPortalMembership *membership, const char *sender,
                                             const ZelCsConfMsgParserMessage *message);
ZelBool ZelPortalMembershipSendMessage_(ZelRoomMembership *membership, const ZelString *text);
/* The conference's rosters: the full participant list, its changes (who joined, who changed,
   the ids of who left) and the selected participants, told to the room under members' keys. */
void ZelPortalMembershipParticipantList_(ZelPortalMembership *membership, const ZelVector_ZelMemberInfo *list);
void ZelPortalMembershipParticipantChanges_(ZelPortalMembership *membership, const ZelVector_ZelMemberInfo *joined,
                                            const ZelVector_ZelMemberInfo *updated, const ZelVector_ZelString *left);
void ZelPortalMembershipSelectedParticipants_(ZelPortalMembership *membership, const ZelString *first, ZelSizeT count);
/* The occupants of every member (appended). */
ZelBool ZelPortalMembershipAppendOccupants_(ZelPortalMembership *membership, ZelVector_ZelOccupant *out);
/* Properties and moderation: SetProperties (the owner's profile changes as moderation commands),
   GetProperties (the room's entity read from the portal and the properties built from it; at
   once in a gateway mode), the conference manager's media control of the local user, and the
   completion result of a moderation answer. */
ZelBool ZelPortalMembershipSetProperties_(ZelRoomMembership *membership, const ZelRoomProperties *properties,
                                          ZelRoomMembershipResultCallback callback, void *data);
ZelBool ZelPortalMembershipGetProperties_(ZelRoomMembership *membership, ZelRoomMembershipPropertiesCallback callback, void *data);
void ZelPortalMembershipMediaControl_(ZelPortalSession *session, ZelInt command, ZelInt mediaType, void *service);
ZelInt ZelPortalMembershipMapModerationResult_(ZelInt result);
/* A participant joined the user's own room: its audio and video marks from the lecture-mode list. */
void ZelPortalMembershipProbeLectureMode_(ZelPortalMembership *membership, const ZelString *participantId);
/* The membership's state, read under its mutex. */
ZelPortalMembershipState ZelPortalMembershipGetState_(ZelPortalMembership *membership);

#ifdef __cplusplus
}
#endif

#endif
