// What a hosted room service hands to its owner and receives back: the users asking to enter or
// present in a room (denizens), the room's occupants with their clearance and presence
// (dwellers), the room's messages, and the answer to a history query. Denizens, dwellers and
// messages are shared handles whose records do not change after construction.
#ifndef ZEL_SIGNALING_ROOM_SERVICE_H
#define ZEL_SIGNALING_ROOM_SERVICE_H

#include "Os/ZelSharedPtr.h"
#include "Os/ZelTime.h"
#include "Signaling/ZelRoomProperties.h"
#include "Signaling/ZelSearchManagement.h"
#include "Utils/ZelString.h"
#include "Utils/ZelVector.h"
#include "Xsd/ZelPropsXsd.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelDenizenImpl {
    ZelString nickname;
    ZelString room;
    ZelString bareJid;
    ZelString fullJid;
    ZelString name;
    ZelComponentProperties componentProperties; /* an empty value when none was given */
    ZelAllocator *allocator;
} ZelDenizenImpl;

typedef ZelSharedPtr ZelDenizen;

/* Copies the strings (NULL counts as empty) and shares the properties (NULL: an empty value).
   NULL, nothing held, on failure. */
ZelDenizen *ZelDenizenConstruct(ZelDenizen *denizen, const char *nickname, const char *room, const char *bareJid,
                                const char *fullJid, const char *name, const ZelComponentProperties *properties,
                                ZelAllocator *allocator);
void ZelDenizenImplDelete_(void *impl, ZelAllocator *allocator);
const ZelString *ZelDenizenGetNickname(const ZelDenizen *denizen);
const ZelString *ZelDenizenGetRoom(const ZelDenizen *denizen);
const ZelString *ZelDenizenGetFullJid(const ZelDenizen *denizen);
const ZelString *ZelDenizenGetName(const ZelDenizen *denizen);
const ZelComponentProperties *ZelDenizenGetComponentProperties(const ZelDenizen *denizen);

ZEL_VECTOR_DECLARE(ZelDenizen)

typedef struct ZelDwellerImpl {
    ZelDenizen denizen;
    ZelRoomClearance clearance;
    ZelUint32 show; /* numbered as the public contact presence state */
    ZelString status;
    ZelAllocator *allocator;
} ZelDwellerImpl;

typedef ZelSharedPtr ZelDweller;

/* Shares the denizen, copies the status. NULL on failure. */
ZelDweller *ZelDwellerConstruct(ZelDweller *dweller, const ZelDenizen *denizen, ZelRoomClearance clearance, ZelUint32 show,
                                const char *status, ZelAllocator *allocator);
const ZelDenizen *ZelDwellerGetDenizen(const ZelDweller *dweller);
ZelRoomClearance ZelDwellerGetClearance(const ZelDweller *dweller);
/* The show value; *status receives the status text. */
ZelUint32 ZelDwellerGetPresence(const ZelDweller *dweller, const ZelString **status);
const ZelString *ZelDwellerGetNickname(const ZelDweller *dweller);
const ZelString *ZelDwellerGetFullJid(const ZelDweller *dweller);
const ZelString *ZelDwellerGetName(const ZelDweller *dweller);

ZEL_VECTOR_DECLARE(ZelDweller)

/* The multi-user-chat affiliation and role a room service announces for a clearance. */
const char *ZelRoomClearanceGetAffiliation(ZelRoomClearance clearance);
const char *ZelRoomClearanceGetRole(ZelRoomClearance clearance);
/* The presence show text of a show value ("dnd", "xa", "away", "chat"), or NULL when none is
   written. */
const char *ZelDwellerShowGetText(ZelUint32 show);

enum { ZEL_ROOMSERVICEMESSAGE_Chat = 0, ZEL_ROOMSERVICEMESSAGE_MediaStart = 1, ZEL_ROOMSERVICEMESSAGE_MediaStop = 2 };

typedef struct ZelRoomServiceMessageImpl {
    ZelInt64 id;
    ZelString nickname;
    ZelString originalFrom;
    ZelString body;
    ZelUint32 kind;
    ZelTime timestamp;
    ZelBool activeChatState;
    ZelAllocator *allocator;
} ZelRoomServiceMessageImpl;

typedef ZelSharedPtr ZelRoomServiceMessage;

ZelRoomServiceMessage *ZelRoomServiceMessageConstruct(ZelRoomServiceMessage *message, ZelInt64 id, const char *nickname,
                                                      const char *originalFrom, const char *body, ZelUint32 kind,
                                                      ZelTime timestamp, ZelBool activeChatState, ZelAllocator *allocator);
ZelInt64 ZelRoomServiceMessageGetId(const ZelRoomServiceMessage *message);
const ZelString *ZelRoomServiceMessageGetBody(const ZelRoomServiceMessage *message);
ZelUint32 ZelRoomServiceMessageGetKind(const ZelRoomServiceMessage *message);
const ZelTime *ZelRoomServiceMessageGetTimestamp(const ZelRoomServiceMessage *message);
ZelBool ZelRoomServiceMessageGetActiveChatState(const ZelRoomServiceMessage *message);
/* NULL when empty. */
const ZelString *ZelRoomServiceMessageGetNickname(const ZelRoomServiceMessage *message);
const ZelString *ZelRoomServiceMessageGetOriginalFrom(const ZelRoomServiceMessage *message);

ZEL_VECTOR_DECLARE(ZelRoomServiceMessage)

typedef struct ZelRoomServiceHistoryEntry {
    ZelInt64 id;
    ZelTime timestamp;
    ZelString nickname;
    ZelString originalFrom;
    ZelUint32 kind;
    ZelString body;
} ZelRoomServiceHistoryEntry;

ZelRoomServiceHistoryEntry *ZelRoomServiceHistoryEntryConstruct(ZelRoomServiceHistoryEntry *entry, ZelInt64 id, ZelTime timestamp,
                                                                const char *nickname, const char *originalFrom, ZelUint32 kind,
                                                                const char *body, ZelAllocator *allocator);
ZelRoomServiceHistoryEntry *ZelRoomServiceHistoryEntryConstructCopy(ZelRoomServiceHistoryEntry *entry,
                                                                    const ZelRoomServiceHistoryEntry *other);
ZelRoomServiceHistoryEntry *ZelRoomServiceHistoryEntryAssign(ZelRoomServiceHistoryEntry *entry,
                                                             const ZelRoomServiceHistoryEntry *other);
void ZelRoomServiceHistoryEntryDestruct(ZelRoomServiceHistoryEntry *entry);

ZEL_VECTOR_DECLARE(ZelRoomServiceHistoryEntry)

typedef struct ZelRoomServiceHistory {
    ZelVector_ZelRoomServiceHistoryEntry entries;
    ZelUint64 count;
    ZelUint32 reserved; /* left at zero, never read */
} ZelRoomServiceHistory;

ZelRoomServiceHistory *ZelRoomServiceHistoryConstruct(ZelRoomServiceHistory *history, ZelAllocator *allocator);
void ZelRoomServiceHistoryDestruct(ZelRoomServiceHistory *history);

/* What a join asked of the room's history; bits of `given`: 0 maxchars, 1 maxstanzas, 2 seconds,
   3 since. */
typedef struct ZelRoomServiceJoinHistory {
    ZelInt32 maxchars;
    ZelInt32 maxstanzas;
    ZelInt32 seconds;
    ZelTime since;
    ZelUint32 given;
} ZelRoomServiceJoinHistory;

/* What a history query asks: the messages around an apex (kind 0 a message id, 1 a time), so
   many before and after it. */
enum { ZEL_ROOMSERVICEHISTORYAPEX_MessageId = 0, ZEL_ROOMSERVICEHISTORYAPEX_Timestamp = 1 };
typedef struct ZelRoomServiceHistoryRequest {
    ZelUint32 apexKind;
    ZelInt64 apexValue; /* the message id, or the ZelTime */
    ZelUint32 before;
    ZelUint32 after;
} ZelRoomServiceHistoryRequest;

/* Where one participant has read up to in a room. */
typedef struct ZelRoomServiceCursor {
    ZelString participant;
    ZelInt64 position;
} ZelRoomServiceCursor;

/* Copies the participant (NULL counts as empty). NULL on failure. */
ZelRoomServiceCursor *ZelRoomServiceCursorConstruct(ZelRoomServiceCursor *cursor, const char *participant, ZelInt64 position,
                                                    ZelAllocator *allocator);
ZelRoomServiceCursor *ZelRoomServiceCursorConstructCopy(ZelRoomServiceCursor *cursor, const ZelRoomServiceCursor *other);
ZelRoomServiceCursor *ZelRoomServiceCursorAssign(ZelRoomServiceCursor *cursor, const ZelRoomServiceCursor *other);
void ZelRoomServiceCursorDestruct(ZelRoomServiceCursor *cursor);

ZEL_VECTOR_DECLARE(ZelRoomServiceCursor)

/* The room listener of a hosted room service: an object whose first member is its table. Room
   is the bare room JID, requester the bare JID of the stanza's sender; result codes: 0 success,
   2 and 3 not found, 4 forbidden, 5 not acceptable, others unavailable. */
typedef struct ZelRoomServiceListener ZelRoomServiceListener;
typedef struct ZelRoomService ZelRoomService;
typedef struct ZelRoomServiceListenerOps {
    void (*JoinRequest)(ZelRoomServiceListener *l, ZelRoomService *service, const ZelDenizen *denizen,
                        const ZelRoomServiceJoinHistory *history);                                             /* 0 */
    /* 0 has the room service confirm the leave. */
    ZelInt (*Leave)(ZelRoomServiceListener *l, const ZelString *room, const ZelString *fullJid);                /* 1 */
    void (*ListOccupants)(ZelRoomServiceListener *l, void *roomReference, const ZelString *newcomerJid, ZelVector_ZelDweller *out,
                          ZelBool *anonymous);                                                                  /* 2 */
    void (*Admitted)(ZelRoomServiceListener *l, void *roomReference, const ZelString *newcomerJid, void *value); /* 3 */
    ZelInt (*History)(ZelRoomServiceListener *l, const ZelString *room, const ZelString *requester,
                      const ZelRoomServiceHistoryRequest *request, ZelRoomServiceHistory *out);                 /* 4 */
    void (*PresenceChanged)(ZelRoomServiceListener *l, const ZelString *room, const ZelString *fullJid, ZelUint32 show,
                            const ZelString *status);                                                           /* 5 */
    void (*Subject)(ZelRoomServiceListener *l, const ZelString *room, const ZelString *fullJid, const ZelString *subject); /* 6 */
    void (*Message)(ZelRoomServiceListener *l, const ZelString *room, const ZelString *fullJid, const ZelString *body, const void *reserved,
                    ZelBool active);                                                                            /* 7 */
    void (*Receipt)(ZelRoomServiceListener *l, const ZelString *room, const ZelString *fullJid, ZelInt64 messageId); /* 8 */
    void (*ChatState)(ZelRoomServiceListener *l, const ZelString *room, const ZelString *fullJid, ZelUint32 state); /* 9 */
    ZelInt (*StoreConfiguration)(ZelRoomServiceListener *l, const ZelString *room, const ZelString *requester,
                                 const ZelRoomProperties *properties);                                          /* 10 */
    ZelInt (*GetRoomProperties)(ZelRoomServiceListener *l, const ZelString *room, const ZelString *requester,
                                ZelRoomProperties *out);                                                        /* 11 */
    ZelInt (*ChangeAffiliations)(ZelRoomServiceListener *l, const ZelString *room, const ZelString *requester,
                                 const ZelVector_ZelPair_ZelString__ZelRoomClearance *changes);                  /* 12 */
    void (*Reserved13)(ZelRoomServiceListener *l);                                                              /* 13 */
    ZelInt (*ListByClearance)(ZelRoomServiceListener *l, const ZelString *room, const ZelString *requester, ZelUint32 mask,
                              ZelVector_ZelPair_ZelString__ZelRoomClearance *out);                               /* 14 */
    ZelInt (*SetRole)(ZelRoomServiceListener *l, const ZelString *room, const ZelString *requester, const ZelString *occupant,
                      ZelBool moderator);                                                                       /* 15 */
    ZelInt (*Kick)(ZelRoomServiceListener *l, const ZelString *room, const ZelString *requester, const ZelString *occupant,
                   const ZelString *reason);                                                                    /* 16 */
    ZelInt (*Invitation)(ZelRoomServiceListener *l, const ZelString *room, const ZelString *inviter, const ZelString *invitee,
                         const ZelString *password);                                                            /* 17 */
    ZelInt (*UniqueName)(ZelRoomServiceListener *l, const ZelString *requester, ZelString *out);                /* 18 */
    /* The room directory's search form and a search of it (index and max of the requested page). */
    ZelInt (*GetSearchFields)(ZelRoomServiceListener *l, const ZelString *requester, ZelVector_ZelSearchField *out); /* 19 */
    ZelInt (*Search)(ZelRoomServiceListener *l, const ZelString *requester, const ZelVector_ZelPair_ZelString__ZelString *pairs,
                     ZelUint32 index, ZelUint32 max, ZelSearchResult *out);                                     /* 20 */
    /* The advanced search of rooms (the component's own) and of a room's messages: the form
       (search fields, return and order-by descriptions) and a search by its find clause, return
       fields, order-by clauses, offset and maximum. */
    ZelInt (*GetAdvancedSearchFields)(ZelRoomServiceListener *l, const ZelString *requester, ZelSearchFields *out); /* 21 */
    ZelInt (*SearchAdvanced)(ZelRoomServiceListener *l, const ZelString *requester, const ZelAdvancedSearchFind *find,
                             const ZelVector_ZelAdvancedSearchReturnField *returnFields,
                             const ZelVector_ZelAdvancedSearchOrderby *orderBy, ZelUint32 offset, ZelUint32 max,
                             ZelSearchResult *out);                                                             /* 22 */
    ZelInt (*GetMessageSearchFields)(ZelRoomServiceListener *l, const ZelString *room, const ZelString *requester,
                                     ZelSearchFields *out);                                                     /* 23 */
    ZelInt (*SearchMessages)(ZelRoomServiceListener *l, const ZelString *room, const ZelString *requester,
                             const ZelAdvancedSearchFind *find, const ZelVector_ZelAdvancedSearchReturnField *returnFields,
                             const ZelVector_ZelAdvancedSearchOrderby *orderBy, ZelUint32 offset, ZelUint32 max,
                             ZelSearchResult *out);                                                             /* 24 */
    /* Participants NULL: every participant. */
    ZelInt (*MessageCursor)(ZelRoomServiceListener *l, const ZelString *room, const ZelString *requester,
                            const ZelVector_ZelString *participants, ZelVector_ZelRoomServiceCursor *out);      /* 25 */
    ZelInt (*MediaStart)(ZelRoomServiceListener *l, const ZelString *room, const ZelString *from, const ZelString *location); /* 26 */
} ZelRoomServiceListenerOps;
struct ZelRoomServiceListener {
    const ZelRoomServiceListenerOps *ops;
};

/* What the signalling core calls on a hosted room service (the recipient is the denizen a stanza
   goes to). */
typedef struct ZelRoomServiceOps {
    ZelBool (*Accept)(ZelRoomService *service, void *roomReference, const ZelDweller *newcomer, void *value);              /* 0 */
    ZelBool (*Reject)(ZelRoomService *service, const ZelDenizen *denizen, ZelUint32 reason);                               /* 1 */
    ZelBool (*Boot)(ZelRoomService *service, const ZelDenizen *kicked, const ZelDenizen *booter, const char *reason);     /* 2 */
    ZelBool (*NotifyJoined)(ZelRoomService *service, const ZelDenizen *recipient, const ZelDweller *joined, ZelBool anonymous); /* 3 */
    ZelBool (*NotifyLeft)(ZelRoomService *service, const ZelDenizen *recipient, const ZelDweller *left, ZelBool anonymous);     /* 4 */
    ZelBool (*SendPresence)(ZelRoomService *service, const ZelDenizen *recipient, const ZelDweller *occupant, ZelBool anonymous); /* 5 */
    ZelBool (*SendSubject)(ZelRoomService *service, const ZelDenizen *recipient, const ZelDenizen *setter, const ZelString *subject); /* 6 */
    ZelBool (*SendMessage)(ZelRoomService *service, const ZelDenizen *recipient, const ZelRoomServiceMessage *message, ZelBool live,
                           ZelBool hideOriginatingSender);                                                                  /* 7 */
    ZelBool (*SendMessageAck)(ZelRoomService *service, const ZelDenizen *recipient, const ZelDenizen *sender, ZelInt64 id); /* 8 */
    ZelBool (*SendChatState)(ZelRoomService *service, const ZelDenizen *recipient, const ZelDenizen *sender, ZelUint32 state); /* 9 */
    ZelBool (*SendConference)(ZelRoomService *service, const ZelDenizen *recipient, const ZelString *reflector, const ZelString *id,
                              const void *properties);                                                                      /* 10 */
    ZelBool (*SendMediaState)(ZelRoomService *service, const ZelDenizen *recipient, ZelUint32 state);                      /* 11 */
} ZelRoomServiceOps;
struct ZelRoomService {
    const ZelRoomServiceOps *ops;
};

#ifdef __cplusplus
}
#endif

#endif
