// Contacts: the roster entry with presence (TesmoContact), the lighter record of a user search
// (TesmoContactInfo), their e-mail and telephone entries, their vectors, the contact made from
// the signalling layer's, and the roster map keyed by id. Values: constructed, copied and
// destroyed on an allocator, never shared. Internal.
#ifndef TESMO_CLIENT_INTERNAL_TESMO_CONTACT_H
#define TESMO_CLIENT_INTERNAL_TESMO_CONTACT_H

#include "Signaling/ZelContact.h"
#include "TesmoClient/TesmoContact.h"
#include "Utils/ZelString.h"
#include "Utils/ZelStringVector.h"
#include "Utils/ZelVector.h"

/* An address or number with its type words as the service gave them. */
typedef struct TesmoContactProperty {
    ZelString value;
    ZelVector_ZelString types;
} TesmoContactProperty;

typedef struct TesmoContactInfoProperty {
    ZelString value;
    ZelVector_ZelString types;
} TesmoContactInfoProperty;

extern "C" {
ZEL_VECTOR_DECLARE(TesmoContactProperty)
ZEL_VECTOR_DECLARE(TesmoContactInfoProperty)
}

typedef struct TesmoContact {
    ZelString id; /* never empty */
    ZelString name;
    ZelString handle;
    ZelString nickname;
    ZelVector_TesmoContactProperty emails;
    ZelVector_TesmoContactProperty telephones;
    ZelVector_ZelString groups;
    TesmoContactPresenceState presenceState;
    ZelString presenceStatus;
    TesmoContactSubscriptionState publicationState;
    TesmoContactSubscriptionState subscriptionState;
    ZelString photo;
    ZelInt64 timestamp; /* of the first resource; 0x7FFFFFFFFFFFFFFF without one */
} TesmoContact;

typedef struct TesmoContactInfo {
    ZelString id, name, handle, nickname;
    ZelVector_TesmoContactInfoProperty emails;
    ZelVector_TesmoContactInfoProperty telephones;
    ZelVector_ZelString groups;
    ZelString photo;
    ZelInt64 timestamp;
} TesmoContactInfo;

extern "C" {
ZEL_VECTOR_DECLARE(TesmoContact)
ZEL_VECTOR_DECLARE(TesmoContactInfo)
}

/* NULL for a NULL or empty id or when a member cannot be made (nothing held); every other
   member empty, the states and the timestamp 0. */
TesmoContact *TesmoContactConstruct(TesmoContact *contact, const char *id, ZelAllocator *allocator);
/* The signalling contact's names, entries, groups, first resource's presence (or its own),
   publication and subscription states (absent: Unavailable; 0 to 3: NotSubscribed to
   Subscribed), photo and first resource's time. NULL, nothing held, on failure. */
TesmoContact *TesmoContactConstructFromZelContact(TesmoContact *contact, const ZelContact *other, ZelAllocator *allocator);
/* Member by member on the other's allocators; NULL, nothing held, when one fails. */
TesmoContact *TesmoContactConstructCopy(TesmoContact *contact, const TesmoContact *other);
void TesmoContactDestruct(TesmoContact *contact);

TesmoContactInfo *TesmoContactInfoConstruct(TesmoContactInfo *info, const char *id, ZelAllocator *allocator);
TesmoContactInfo *TesmoContactInfoConstructCopy(TesmoContactInfo *info, const TesmoContactInfo *other);
void TesmoContactInfoDestruct(TesmoContactInfo *info);
TesmoContactProperty *TesmoContactPropertyConstructCopy(TesmoContactProperty *property, const TesmoContactProperty *other);
void TesmoContactPropertyDestruct(TesmoContactProperty *property);

/* The roster: contacts by id (ZelStringCompare order), a height-balanced tree. */
typedef struct TesmoContactMapNode {
    TesmoContact contact;
    struct TesmoContactMapNode *left, *right, *parent;
    struct TesmoContactMapNode **link;
    ZelInt height;
} TesmoContactMapNode;

typedef struct TesmoContactMap {
    TesmoContactMapNode *root;
    ZelSizeT count;
    ZelAllocator *allocator;
} TesmoContactMap;

void TesmoContactMapConstruct(TesmoContactMap *map, ZelAllocator *allocator);
void TesmoContactMapDestruct(TesmoContactMap *map);
/* A copy of the contact under its id. An id already present keeps its stored contact: that
   node is given back with *inserted false. NULL with *inserted false, nothing changed, when the
   copy cannot be made. */
TesmoContactMapNode *TesmoContactMapInsertCopy(TesmoContactMap *map, const TesmoContact *contact, ZelBool *inserted);
/* Removes and destroys the entry of that id: 1, or 0 when there is none. */
ZelSizeT TesmoContactMapErase(TesmoContactMap *map, const ZelString *id);
TesmoContactMapNode *TesmoContactMapFind(const TesmoContactMap *map, const ZelString *id);
/* In ascending id order: the first entry, and the one after a given one (NULL at the end). */
TesmoContactMapNode *TesmoContactMapBegin(const TesmoContactMap *map);
TesmoContactMapNode *TesmoContactMapNext(const TesmoContactMapNode *node);

#endif
