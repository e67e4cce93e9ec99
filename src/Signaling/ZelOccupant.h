// The people of a conference as the signalling plug-ins describe them to the client layer: room
// occupants, conference members and the local member's flag updates, participant-list records
// and requests to show a media source.
#ifndef ZEL_SIGNALING_OCCUPANT_H
#define ZEL_SIGNALING_OCCUPANT_H

#include "Os/ZelAllocator.h"
#include "Signaling/ZelContact.h"
#include "Signaling/ZelSource.h"
#include "Utils/ZelString.h"
#include "Utils/ZelStringVector.h"
#include "Utils/ZelUri.h"
#include "Utils/ZelVector.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One occupant of a room as its membership protocol reports it. */
typedef struct ZelOccupant {
    ZelString name;        /* the occupant's identifier in the room; never empty */
    ZelString displayName; /* when empty, name is shown */
    ZelString userId;      /* constructed only when hasUserId */
    ZelContact contact;    /* constructed only when hasContact */
    ZelBool isLocal;
    ZelBool hasUserId;
    ZelBool hasContact;
} ZelOccupant;

/* NULL for an empty name or on failure. */
ZelOccupant *ZelOccupantConstruct(ZelOccupant *occupant, const char *name, ZelAllocator *allocator);
ZelOccupant *ZelOccupantConstructCopy(ZelOccupant *occupant, const ZelOccupant *other);
/* The user id and contact are built, assigned or destroyed so that their presence follows the
   other's. NULL on failure: the occupant stays valid and destructible. */
ZelOccupant *ZelOccupantAssign(ZelOccupant *occupant, const ZelOccupant *other);
void ZelOccupantDestruct(ZelOccupant *occupant);
/* Present the user id (a copy of the text) or the contact (a copy). False on failure, unchanged. */
ZelBool ZelOccupantSetUserId(ZelOccupant *occupant, const char *userId);
ZelBool ZelOccupantSetContact(ZelOccupant *occupant, const ZelContact *contact);
/* The name the room shows: displayName, or name when that is empty. */
const ZelString *ZelOccupantGetShownName(const ZelOccupant *occupant);

ZEL_VECTOR_DECLARE(ZelOccupant)

/* What the conference control learns about one member. */
typedef struct ZelMemberInfo {
    ZelString id;  /* never empty */
    ZelString uri; /* the participant address when the member is keyed by another id */
    ZelString displayText;
    ZelVector_ZelSource sources;
    ZelBool isLocal;
    ZelBool isRecording;
    ZelBool isHidden;
    ZelBool isSelectable;
} ZelMemberInfo;

/* NULL for an empty id or on failure; selectable, nothing else set, no sources. */
ZelMemberInfo *ZelMemberInfoConstruct(ZelMemberInfo *member, const char *id, ZelAllocator *allocator);
ZelMemberInfo *ZelMemberInfoConstructCopy(ZelMemberInfo *member, const ZelMemberInfo *other);
ZelMemberInfo *ZelMemberInfoAssign(ZelMemberInfo *member, const ZelMemberInfo *other);
void ZelMemberInfoDestruct(ZelMemberInfo *member);

/* Bits of a member's numeric flags. */
enum {
    ZEL_MEMBERFLAG_KeyByAddress = 1u,
    ZEL_MEMBERFLAG_Recording = 2u,
    ZEL_MEMBERFLAG_Hidden = 4u,
    ZEL_MEMBERFLAG_NotSelectable = 8u,
};
/* The flags attribute as decimal text: 0 unless the text is entirely a decimal number. */
ZelUint32 ZelMemberInfoParseFlags(const char *text);
/* Sets isRecording, isHidden and isSelectable from the flags. */
void ZelMemberInfoApplyFlags(ZelMemberInfo *member, ZelUint32 flags);

ZEL_VECTOR_DECLARE(ZelMemberInfo)

/* A change of the local member's flags; a value counts only when its presence byte is set. */
typedef struct ZelMemberUpdate {
    ZelBool recording;
    ZelBool hasRecording;
    ZelBool hidden;
    ZelBool hasHidden;
    ZelBool selectable;
    ZelBool hasSelectable;
} ZelMemberUpdate;

ZelMemberUpdate *ZelMemberUpdateConstruct(ZelMemberUpdate *update);
ZelMemberUpdate *ZelMemberUpdateCopy(ZelMemberUpdate *update, const ZelMemberUpdate *other);
/* Takes each value present in the other, keeps the rest. */
ZelMemberUpdate *ZelMemberUpdateMerge(ZelMemberUpdate *update, const ZelMemberUpdate *other);
void ZelMemberUpdateClear(ZelMemberUpdate *update);
ZelBool ZelMemberUpdateIsEmpty(const ZelMemberUpdate *update);

/* One address record of a participant-list entry. */
typedef struct ZelParticipantAddress {
    ZelString id;
    ZelString text;
    ZelString context;
    ZelUri uri; /* empty at construction */
} ZelParticipantAddress;

/* text may be NULL (empty). NULL, nothing held, on failure. */
ZelParticipantAddress *ZelParticipantAddressConstruct(ZelParticipantAddress *address, const ZelString *id,
                                                      const ZelString *text, const ZelString *context,
                                                      ZelAllocator *allocator);
ZelParticipantAddress *ZelParticipantAddressConstructCopy(ZelParticipantAddress *address, const ZelParticipantAddress *other);
ZelParticipantAddress *ZelParticipantAddressAssign(ZelParticipantAddress *address, const ZelParticipantAddress *other);
void ZelParticipantAddressDestruct(ZelParticipantAddress *address);

ZEL_VECTOR_DECLARE(ZelParticipantAddress)

typedef struct ZelParticipantEntry {
    ZelString id;
    ZelString displayText; /* valid when hasDisplayText */
    ZelBool hasDisplayText;
    ZelVector_ZelParticipantAddress addresses;
    ZelUint32 hasAddresses; /* set when at least one record was built */
    ZelVector_ZelString ids;
    ZelBool hasIds;
    ZelUint32 value;
    ZelAllocator *allocator;
} ZelParticipantEntry;

ZelParticipantEntry *ZelParticipantEntryConstruct(ZelParticipantEntry *entry, const ZelString *id, ZelAllocator *allocator);
ZelParticipantEntry *ZelParticipantEntryConstructCopy(ZelParticipantEntry *entry, const ZelParticipantEntry *other);
ZelParticipantEntry *ZelParticipantEntryAssign(ZelParticipantEntry *entry, const ZelParticipantEntry *other);
void ZelParticipantEntryDestruct(ZelParticipantEntry *entry);

ZEL_VECTOR_DECLARE(ZelParticipantEntry)

/* A request to show (or stop showing) one media source; a plain record copied by value. */
typedef struct ZelSourceShowRequest {
    ZelUint32 sourceId;
    ZelBool show;
    ZelSourceShowParameters parameters; /* cleared when the request carries none */
    ZelUint32 context;
} ZelSourceShowRequest;

ZEL_VECTOR_DECLARE(ZelSourceShowRequest)

#ifdef __cplusplus
}
#endif

#endif
