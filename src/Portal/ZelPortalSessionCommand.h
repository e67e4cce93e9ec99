// The record that carries one portal request to the session's command thread: its kind, the
// values of the request and the result callback, allocated through the session's allocator.
// A command is created with every payload member constructed empty (so that one the caller did
// not finish filling is still destroyed cleanly); the entry points fill it and post it.
#ifndef ZEL_PORTAL_ZELPORTALSESSIONCOMMAND_H
#define ZEL_PORTAL_ZELPORTALSESSIONCOMMAND_H

#include "Portal/ZelPortalEntity.h"
#include "Portal/ZelPortalSessionCommandType.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelPortalSessionImpl ZelPortalSessionImpl;
typedef ZelPortalSessionImpl *ZelPortalSession;

typedef void (*ZelPortalSessionResultCallback)(ZelPortalSession *session, ZelInt result, void *data);
typedef void (*ZelPortalSessionEntityCallback)(ZelPortalSession *session, ZelPortalEntity *entity, ZelInt result,
                                               void *data);
typedef void (*ZelPortalSessionJoinCallback)(ZelPortalSession *session, ZelPortalEntity *entity, ZelString *pin,
                                             ZelInt result, void *data);
typedef void (*ZelPortalSessionSearchCallback)(ZelPortalSession *session, ZelString *query, ZelInt entityType,
                                               ZelInt start, ZelInt limit, ZelVector_ZelPortalEntity *list,
                                               ZelInt total, ZelInt result, void *data);
typedef void (*ZelPortalSessionParticipantsCallback)(ZelPortalSession *session, ZelPortalEntity *conference,
                                                     ZelVector_ZelPortalEntity *list, ZelInt result, void *data);
typedef void (*ZelPortalSessionLectureModeCallback)(ZelPortalSession *session, ZelPortalEntity *conference,
                                                    ZelString *query, ZelInt total, ZelInt start,
                                                    ZelVector_ZelPortalEntity *list, ZelInt result, void *data);
typedef void (*ZelPortalSessionRoomsCallback)(ZelPortalSession *session, ZelPortalEntity *entity,
                                              ZelVector_ZelPortalEntity *list, ZelInt code, void *data);
typedef void (*ZelPortalSessionCreateRoomCallback)(ZelPortalSession *session, ZelString *name, ZelString *extension,
                                                   ZelPortalEntity *room, ZelInt result, void *data);
typedef void (*ZelPortalSessionPasswordCallback)(ZelPortalSession *session, ZelString *password, ZelInt result,
                                                 void *data);
typedef void (*ZelPortalSessionPayloadCallback)(ZelPortalSession *session, void *payload, ZelInt result, void *data);

typedef struct ZelPortalSessionLogInPayload {
    ZelString portalHost;
    ZelInt portalPort;
    ZelString userName;
    ZelString password;
    ZelString tlsParameter;
    ZelPortalSessionResultCallback callback; /* not called: the log-in reports through its slot */
} ZelPortalSessionLogInPayload;

typedef struct ZelPortalSessionResultPayload { /* LogOut, Reset, LogInInternal, GetConferenceId */
    ZelPortalSessionResultCallback callback;
} ZelPortalSessionResultPayload;

typedef struct ZelPortalSessionJoinPayload {
    ZelPortalEntity entity;
    ZelString pin;
    ZelPortalSessionJoinCallback callback;
} ZelPortalSessionJoinPayload;

typedef struct ZelPortalSessionEntityPayload { /* MakeCall, Leave, GetEntity, DeleteRoom */
    ZelPortalEntity entity;
    ZelPortalSessionEntityCallback callback;
} ZelPortalSessionEntityPayload;

typedef struct ZelPortalSessionSearchPayload { /* Search, SearchMyContacts */
    ZelString query;
    ZelInt entityType; /* 0, 1 or 2 */
    ZelInt start;
    ZelInt limit;
    ZelVector_ZelPortalEntity list;
    ZelInt total;
    ZelPortalSessionSearchCallback callback;
} ZelPortalSessionSearchPayload;

typedef struct ZelPortalSessionParticipantsPayload { /* GetRoomParticipants, GetLectureModeParticipants */
    ZelPortalEntity conference;
    ZelString query;
    ZelInt start;
    ZelVector_ZelPortalEntity list;
    ZelPortalSessionParticipantsCallback callback;        /* GetRoomParticipants */
    ZelPortalSessionLectureModeCallback lectureCallback;  /* GetLectureModeParticipants */
} ZelPortalSessionParticipantsPayload;

typedef struct ZelPortalSessionRoomsPayload {
    ZelPortalEntity entity;
    ZelVector_ZelPortalEntity list;
    ZelPortalSessionRoomsCallback callback;
} ZelPortalSessionRoomsPayload;

typedef struct ZelPortalSessionCreateRoomPayload {
    ZelString name;
    ZelString extension;
    ZelPortalEntity room; /* filled with the created room */
    ZelPortalSessionCreateRoomCallback callback;
} ZelPortalSessionCreateRoomPayload;

typedef struct ZelPortalSessionPasswordPayload {
    ZelString password;
    ZelPortalSessionPasswordCallback callback;
} ZelPortalSessionPasswordPayload;

typedef struct ZelPortalSessionMyContactsPayload {
    ZelBool add;
    ZelPortalEntity entity;
    ZelPortalSessionEntityCallback callback; /* null: nothing is sent */
} ZelPortalSessionMyContactsPayload;

typedef struct ZelPortalSessionParticipantMediaPayload { /* MuteAudio, UnmuteAudio, StopVideo, StartVideo */
    ZelString conferenceId;
    ZelString participantId;
    ZelPortalSessionPayloadCallback callback;
} ZelPortalSessionParticipantMediaPayload;

typedef struct ZelPortalSessionServerMutePayload { /* MuteAudioServerAll, MuteVideoServerAll */
    ZelString conferenceId;
    ZelInt muteState;
    ZelPortalSessionPayloadCallback callback;
} ZelPortalSessionServerMutePayload;

typedef struct ZelPortalSessionConferencePayload { /* DisconnectConferenceAll */
    ZelString conferenceId;
    ZelPortalSessionResultCallback callback;
} ZelPortalSessionConferencePayload;

typedef struct ZelPortalSessionRoomPinPayload { /* CreateRoomPin, CreateWebcastPin, CreateModeratorPin */
    ZelString roomId;
    ZelString pin;
    ZelPortalSessionResultCallback callback;
} ZelPortalSessionRoomPinPayload;

typedef struct ZelPortalSessionRoomPayload { /* the URL creations and every removal */
    ZelString roomId;
    ZelPortalSessionResultCallback callback;
} ZelPortalSessionRoomPayload;

typedef struct ZelPortalSessionLockPayload { /* LockRoom, UnlockRoom */
    ZelPortalEntity room;
    ZelPortalSessionResultCallback callback;
} ZelPortalSessionLockPayload;

typedef struct ZelPortalSessionInvitePayload {
    ZelString roomKey;
    ZelString invitedEntityId;
    ZelInt flag;
} ZelPortalSessionInvitePayload;

typedef struct ZelPortalSessionAuthTokenPayload {
    ZelString endpointId;
    ZelInt validityTime;
    ZelString token; /* filled by the reply */
    ZelUint32 value;
} ZelPortalSessionAuthTokenPayload;

typedef struct ZelPortalSessionRoomKeyPayload {
    ZelString roomKey;
    ZelPortalEntity entity; /* filled by the reply */
    ZelPortalSessionEntityCallback callback;
} ZelPortalSessionRoomKeyPayload;

typedef struct ZelPortalSessionCommand {
    ZelInt type; /* a ZelPortalSessionCommandType */
    union {
        ZelPortalSessionLogInPayload logIn;
        ZelPortalSessionResultPayload result;
        ZelPortalSessionJoinPayload join;
        ZelPortalSessionEntityPayload entity;
        ZelPortalSessionSearchPayload search;
        ZelPortalSessionParticipantsPayload participants;
        ZelPortalSessionRoomsPayload rooms;
        ZelPortalSessionCreateRoomPayload createRoom;
        ZelPortalSessionPasswordPayload password;
        ZelPortalSessionMyContactsPayload myContacts;
        ZelPortalSessionParticipantMediaPayload participantMedia;
        ZelPortalSessionServerMutePayload serverMute;
        ZelPortalSessionConferencePayload conference;
        ZelPortalSessionRoomPinPayload roomPin;
        ZelPortalSessionRoomPayload room;
        ZelPortalSessionLockPayload lock;
        ZelPortalSessionInvitePayload invite;
        ZelPortalSessionAuthTokenPayload authToken;
        ZelPortalSessionRoomKeyPayload roomKey;
    } payload;
    ZelAllocator *allocator;
} ZelPortalSessionCommand;

/* A command of the type with its payload empty (strings empty, entities empty, lists empty,
   numbers and callbacks zero); NULL when the record cannot be allocated. A type outside 1-43
   (or 17) gets a record without payload. */
ZelPortalSessionCommand *ZelPortalSessionCommandCreate_(ZelInt type, ZelAllocator *allocator);
/* Releases the payload by type and frees the record. An unknown type is logged as ERROR
   "Commandtype %d not supported in destroy" and only the record is freed. */
void ZelPortalSessionCommandDestroy_(ZelPortalSessionCommand *command);

#ifdef __cplusplus
}
#endif

#endif
