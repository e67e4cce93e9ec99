// What a hosted room service hands to its owner and receives back: the users asking to enter or
// present in a room (denizens), the room's occupants with their clearance and presence
// (dwellers), the room's messages, and the answer to a history query. Denizens, dwellers and
// messages are shared handles whose records do not change after construction.
#ifndef ZEL_SIGNALING_ROOM_SERVICE_H
#define ZEL_SIGNALING_ROOM_SERVICE_H

#include "Os/ZelSharedPtr.h"
#include "Os/ZelTime.h"
#include "Signaling/ZelRoomProperties.h"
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

#ifdef __cplusplus
}
#endif

#endif
