// The membership of one conference room as a signalling plug-in runs it (creation, entry, chat,
// the room's media route and media), and the listener the client room gives it: the table each
// side fills. The membership is held with a use reference (ZelRoomMembershipRetain/Release on
// its owner); it calls the listener from the plug-in's threads with the listener first and the
// membership second.
#ifndef ZEL_SIGNALING_ROOM_MEMBERSHIP_H
#define ZEL_SIGNALING_ROOM_MEMBERSHIP_H

#include "Os/ZelRefCounted.h"
#include "Signaling/ZelCapabilities.h"
#include "Signaling/ZelChatMessage.h"
#include "Signaling/ZelIdentity.h"
#include "Signaling/ZelOccupant.h"
#include "Signaling/ZelRoomProperties.h"
#include "Signaling/ZelSource.h"
#include "Transport/ZelNetworkInterface.h"
#include "Utils/ZelLocation.h"
#include "Utils/ZelString.h"
#include "Utils/ZelStringVector.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelRoomMembership ZelRoomMembership;

/* Enter results of listener operation 1. */
typedef enum ZelRoomMembershipEnterResult {
    ZEL_ROOMMEMBERSHIPENTERRESULT_Entered = 0,
    ZEL_ROOMMEMBERSHIPENTERRESULT_Cancelled = 1,
    ZEL_ROOMMEMBERSHIPENTERRESULT_NotAuthorized = 4,
    ZEL_ROOMMEMBERSHIPENTERRESULT_RoomNotFound = 5,
    ZEL_ROOMMEMBERSHIPENTERRESULT_ServiceUnavailable = 6,
    ZEL_ROOMMEMBERSHIPENTERRESULT_RegistrationRequired = 7,
    ZEL_ROOMMEMBERSHIPENTERRESULT_Forbidden = 8,
    ZEL_ROOMMEMBERSHIPENTERRESULT_OtherError = 9,
    ZEL_ROOMMEMBERSHIPENTERRESULT_NoCondition = 10
} ZelRoomMembershipEnterResult;

typedef const struct ZelRoomMembershipListenerOps *ZelRoomMembershipListener;

typedef struct ZelRoomMembershipListenerOps {
    void (*RoomCreated)(ZelRoomMembershipListener *l, ZelRoomMembership *m, ZelInt result);          /* 0 */
    void (*EnterResult)(ZelRoomMembershipListener *l, ZelRoomMembership *m, ZelInt result);          /* 1 */
    void (*Left)(ZelRoomMembershipListener *l, ZelRoomMembership *m, ZelInt reason);                 /* 2 */
    void (*ThrownOut)(ZelRoomMembershipListener *l, ZelRoomMembership *m, ZelInt reason);            /* 3 */
    /* Any vector may be NULL. */
    void (*OccupantsChanged)(ZelRoomMembershipListener *l, ZelRoomMembership *m, const ZelVector_ZelOccupant *joined,
                             const ZelVector_ZelOccupant *updated, const ZelVector_ZelOccupant *left); /* 4 */
    void (*OccupantPresenceChanged)(ZelRoomMembershipListener *l, ZelRoomMembership *m, const ZelOccupant *occupant,
                                    ZelContactPresenceState state, const ZelString *status);        /* 5 */
    void (*SubjectChanged)(ZelRoomMembershipListener *l, ZelRoomMembership *m, const ZelString *subject); /* 6 */
    /* The listener may clear *acknowledge. */
    void (*MessageReceived)(ZelRoomMembershipListener *l, ZelRoomMembership *m, const ZelChatMessage *message,
                            ZelBool live, ZelBool *acknowledge);                                      /* 7 */
    void (*MessageAcknowledged)(ZelRoomMembershipListener *l, ZelRoomMembership *m, const ZelOccupant *occupant,
                                ZelInt64 messageId);                                                   /* 8 */
    void (*TypingIndication)(ZelRoomMembershipListener *l, ZelRoomMembership *m, const ZelOccupant *occupant,
                             ZelUint32 chatState);                                                     /* 9 */
    void (*SelectedParticipantsChanged)(ZelRoomMembershipListener *l, ZelRoomMembership *m, const void *a,
                                        const void *b);                                                /* 10 */
    void (*MembershipAlive)(ZelRoomMembershipListener *l, ZelRoomMembership *m);                      /* 11 */
    void (*RemoteUpdatePending)(ZelRoomMembershipListener *l, ZelRoomMembership *m,
                                const ZelCapabilities *capabilities);                                  /* 12 */
    void (*RemoteCapabilities)(ZelRoomMembershipListener *l, ZelRoomMembership *m,
                               const ZelCapabilities *capabilities);                                   /* 13 */
    void (*MediaRouteAcquired)(ZelRoomMembershipListener *l, ZelRoomMembership *m, const ZelReflectorInfo *reflector); /* 14 */
    void (*MediaConnected)(ZelRoomMembershipListener *l, ZelRoomMembership *m);                       /* 15 */
    void (*MediaEnableFailed)(ZelRoomMembershipListener *l, ZelRoomMembership *m, ZelInt reason);     /* 16 */
    void (*MediaDisabled)(ZelRoomMembershipListener *l, ZelRoomMembership *m, ZelInt reason);         /* 17 */
    void (*ConferenceMemberInfo)(ZelRoomMembershipListener *l, ZelRoomMembership *m, const ZelVector_ZelMemberInfo *added,
                                 const ZelVector_ZelMemberInfo *updated, const ZelVector_ZelString *removed); /* 18 */
    /* The session's events, passed through. */
    void (*SourceShowRequested)(ZelRoomMembershipListener *l, ZelRoomMembership *m, const ZelString *sourceId,
                                const ZelSourceShowParameters *parameters);                            /* 19 */
    void (*SourceHideRequested)(ZelRoomMembershipListener *l, ZelRoomMembership *m, const ZelString *sourceId); /* 20 */
    void (*GenericCommandReceived)(ZelRoomMembershipListener *l, ZelRoomMembership *m, const char *protocol,
                                   const char *content, ZelSizeT length);                              /* 21 */
    void (*PeerAlive)(ZelRoomMembershipListener *l, ZelRoomMembership *m);                            /* 22 */
    /* The session's time-out in nanoseconds. */
    ZelInt64 (*GetSessionTimeout)(ZelRoomMembershipListener *l, ZelRoomMembership *m);                /* 23 */
    /* The answer to SetFavorite: the mark asked for and OK, no response, conflict, unauthorized,
       not acceptable, not allowed, local error or remote error (0 to 7). */
    void (*FavoriteResult)(ZelRoomMembershipListener *l, ZelRoomMembership *m, ZelBool favorite, ZelInt result);                          /* 24 */
    /* The answer to Delete: OK, no response, unauthorized, out of resources or error (0 to 4). */
    void (*DeleteResult)(ZelRoomMembershipListener *l, ZelRoomMembership *m, ZelInt result);                                              /* 25 */
    /* The room's configuration changed; the record is lent for the call. */
    void (*PropertiesChanged)(ZelRoomMembershipListener *l, ZelRoomMembership *m, const ZelRoomProperties *properties);                   /* 26 */
} ZelRoomMembershipListenerOps;

typedef void (*ZelRoomMembershipResultCallback)(ZelInt result, void *data);
typedef void (*ZelRoomMembershipPropertiesCallback)(const ZelRoomProperties *properties, ZelInt result, void *data);
/* What a history request asks: the messages before and after an apex, which is a message id or a
   time. Every plug-in reads this one record, and the client builds it. */
typedef struct ZelRoomHistoryQuery {
    ZelInt32 byTime;  /* 1: value is a time in nanoseconds since 1970 (UTC); 0: a message id */
    ZelInt64 value;
    ZelUint32 before; /* messages before the apex (0: none asked) */
    ZelUint32 after;  /* messages after it (0: none asked) */
} ZelRoomHistoryQuery;
/* A history answer, called once: the messages in order and the total the room holds (empty and 0
   unless the result is OK); the results are the read results of the plug-in family ("OK", "No
   Response", "Unauthorized", local error, remote error: 0 to 4). The vector is lent for the call. */
typedef void (*ZelRoomMembershipHistoryCallback)(const ZelVector_ZelChatMessage *messages, ZelInt64 total, ZelInt result, void *data);

/* Every operation takes the membership first and answers whether it was done or started. */
typedef struct ZelRoomMembershipOps {
    ZelBool (*Create)(ZelRoomMembership *m, ZelRoomMembershipListener *listener);                     /* 0 */
    ZelBool (*Enter)(ZelRoomMembership *m, ZelRoomMembershipListener *listener);                      /* 1 */
    ZelBool (*Leave)(ZelRoomMembership *m);                                                           /* 2 */
    /* Ends all activity; no listener call happens after it returns. */
    void (*Shutdown)(ZelRoomMembership *m);                                                           /* 3 */
    const ZelString *(*GetId)(ZelRoomMembership *m);                                                  /* 4 */
    const ZelString *(*GetName)(ZelRoomMembership *m);                                                /* 5 */
    ZelBool (*Invite)(ZelRoomMembership *m, const ZelString *user, const ZelString *reason);          /* 6 */
    ZelBool (*InviteN)(ZelRoomMembership *m, const ZelVector_ZelString *users, const ZelString *reason); /* 7 */
    ZelBool (*RejectIncoming)(ZelRoomMembership *m);                                                  /* 8 */
    ZelBool (*SetPresence)(ZelRoomMembership *m, ZelContactPresenceState show, const ZelString *status); /* 9 */
    ZelBool (*SetSubject)(ZelRoomMembership *m, const ZelString *subject);                            /* 10 */
    ZelBool (*SendMessage)(ZelRoomMembership *m, const ZelString *text);                              /* 11 */
    ZelBool (*SendMessageAcknowledged)(ZelRoomMembership *m, ZelInt64 messageId);                     /* 12 */
    ZelBool (*SendTypingIndication)(ZelRoomMembership *m, ZelUint32 chatState);                       /* 13 */
    ZelBool (*AcquireMediaRoute)(ZelRoomMembership *m, const ZelVector_ZelNetworkInterface *interfaces,
                                 const ZelLocation *location);                                       /* 14 */
    ZelBool (*StartMedia)(ZelRoomMembership *m, const ZelCapabilities *local, const ZelReflectorInfo *reflector); /* 15 */
    ZelBool (*DisableMedia)(ZelRoomMembership *m);                                                    /* 16 */
    ZelBool (*GetRemoteIdentities)(ZelRoomMembership *m, ZelVector_ZelIdentity *out);                 /* 17 */
    void (*UpdateLocalCapabilities)(ZelRoomMembership *m, const ZelCapabilities *capabilities);       /* 18 */
    ZelBool (*ShowSource)(ZelRoomMembership *m, const ZelSource *source, const ZelSourceShowParameters *parameters); /* 19 */
    ZelBool (*HideSource)(ZelRoomMembership *m, const ZelSource *source);                             /* 20 */
    ZelBool (*AutoShowSource)(ZelRoomMembership *m, const ZelSource *source);                         /* 21 */
    ZelBool (*SetMaxAudioSources)(ZelRoomMembership *m, ZelUint32 count);                             /* 22 */
    ZelBool (*SelectVideoGenerations)(ZelRoomMembership *m, const ZelSourceShowParameters *parameters, ZelUint32 a,
                                      ZelBool show, ZelUint32 b, ZelUint32 c, ZelBool flag);         /* 23 */
    ZelBool (*SetSelfViewPolicy)(ZelRoomMembership *m, ZelUint32 policy);                             /* 24 */
    ZelBool (*SetDynamicViewPolicy)(ZelRoomMembership *m, ZelUint32 policy);                          /* 25 */
    ZelBool (*SetGhostMode)(ZelRoomMembership *m, ZelUint32 mode);                                    /* 26 */
    ZelBool (*SetParticipantBlocks)(ZelRoomMembership *m, const void *blocks);                        /* 27 */
    ZelBool (*ControlCamera)(ZelRoomMembership *m, const ZelString *participantId, const ZelString *remoteControlId,
                             const void *command);                                                   /* 28 */
    /* Taken only while the room is idle. */
    ZelBool (*SetDisplayName)(ZelRoomMembership *m, const ZelString *name);                           /* 29 */
    ZelBool (*SetIdentities)(ZelRoomMembership *m, const ZelVector_ZelIdentity *identities);          /* 30 */
    ZelBool (*SetJoinOptions)(ZelRoomMembership *m, const void *options);                             /* 31 */
    ZelBool (*SetProperties)(ZelRoomMembership *m, const ZelRoomProperties *properties,
                             ZelRoomMembershipResultCallback callback, void *data);                  /* 32 */
    ZelBool (*GetProperties)(ZelRoomMembership *m, ZelRoomMembershipPropertiesCallback callback, void *data); /* 33 */
    ZelBool (*SetClearances)(ZelRoomMembership *m, const void *clearances, ZelRoomMembershipResultCallback callback,
                             void *data);                                                            /* 34 */
    ZelBool (*GetUsersByClearance)(ZelRoomMembership *m, ZelUint32 clearance, void *callback, void *data); /* 35 */
    ZelBool (*KickParticipant)(ZelRoomMembership *m, const ZelString *participantId, const ZelString *reason); /* 36 */
    ZelBool (*GetHistory)(ZelRoomMembership *m, const ZelRoomHistoryQuery *query, ZelRoomMembershipHistoryCallback callback,
                          void *data);                                                               /* 37 */
    ZelBool (*GetMessageCursor)(ZelRoomMembership *m, void *callback, void *data);                    /* 38 */
    ZelBool (*SupportsHistory)(ZelRoomMembership *m);                                                 /* 39 */
    ZelBool (*SupportsMessageReceipts)(ZelRoomMembership *m);                                         /* 40 */
    ZelBool (*SupportsMessageCursor)(ZelRoomMembership *m);                                           /* 41 */
    ZelBool (*SetFavorite)(ZelRoomMembership *m, ZelBool favorite);                                   /* 42 */
    ZelBool (*Delete)(ZelRoomMembership *m);                                                          /* 43 */
} ZelRoomMembershipOps;

struct ZelRoomMembership {
    ZelRefCounted *owner; /* the membership's reference block */
    const ZelRoomMembershipOps *ops;
};

static inline void ZelRoomMembershipRetain(ZelRoomMembership *m) { ZelRefCountedRetain(m->owner); }
static inline void ZelRoomMembershipRelease(ZelRoomMembership *m) { ZelRefCountedRelease(m->owner); }

#ifdef __cplusplus
}
#endif

#endif
