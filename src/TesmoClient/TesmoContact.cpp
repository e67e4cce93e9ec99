// Contact records, their vectors, the contact made from the signalling layer's, and the roster map.
#include "TesmoClient/Internal/TesmoContact.h"

#include "Os/ZelTime.h"
#include "TesmoClient/Internal/TesmoRecordFields.h"
#include "Utils/ZelBalancedTree.h"
#include "Utils/ZelVectorImpl.h"

// Builds contact records whole or not at all, converts the signalling layer's contacts into the
// public form, keeps copies of them in a balanced tree ordered by id, and reads them out for the
// application. The field lists below drive how a record is initialised, copied and destroyed, both
// for single records and for vector elements. A constructor that returns null has already released
// what it took, so its caller must not destruct the record. The map's nodes own their contacts,
// and the getters at the end answer with empty values for a null contact or an index out of range.
TESMO_VECTOR_OF(ZelString)
TESMO_VECTOR_OF(TesmoContactProperty)
TESMO_VECTOR_OF(TesmoContactInfoProperty)

#define F(m) TESMO_FIELD(R, m)
TESMO_FIELDS(TesmoContactProperty, F(value), F(types))
TESMO_FIELDS(TesmoContactInfoProperty, F(value), F(types))
TESMO_FIELDS(TesmoContact, F(id), F(name), F(handle), F(nickname), F(emails), F(telephones), F(groups), F(presenceState),
             F(presenceStatus), F(publicationState), F(subscriptionState), F(photo), F(timestamp))
TESMO_FIELDS(TesmoContactInfo, F(id), F(name), F(handle), F(nickname), F(emails), F(telephones), F(groups), F(photo),
             F(timestamp))
#undef F

namespace {

using namespace tesmo::fields;

// An empty record with its id; false (nothing held) for no id or when the id cannot be kept.
template <class R> bool WithId(R *r, const char *id, ZelAllocator *allocator)
{
    // Refused before InitAll, so the record's memory is still untouched here and there is nothing
    // to destroy.
    if (id == nullptr || id[0] == '\0') return false;
    InitAll(*r, allocator);
    if (ZelStringAssignCStr(&r->id, id) != nullptr) return true;
    DestroyAll(*r);
    return false;
}

// A whole copy or none.
template <class R> R *CopyOrNothing(R *r, const R *other)
{
    // A copy can stop partway. DestroyAll then runs over the whole record, which relies on CopyAll
    // leaving the fields it did not reach in a destroyable state.
    if (CopyAll(*r, *other)) return r;
    DestroyAll(*r);
    return nullptr;
}

// The public states are the signalling layer's plus one; 0 stands for "none given".
TesmoContactSubscriptionState Subscription(ZelBool present, ZelContactSubscriptionState state)
{
    // The unsigned cast lets one comparison refuse both ends: a state of -1 becomes a huge number
    // and reads as unavailable, just like a value above Subscribed. A present state of 0 passes
    // and becomes 1.
    if (!present || unsigned(state) > unsigned(ZEL_CONTACTSUBSCRIPTIONSTATE_Subscribed)) return TESMO_CONTACTSUBSCRIPTIONSTATE_Unavailable;
    return static_cast<TesmoContactSubscriptionState>(int(state) + 1);
}

// Appends to the target, with the source's name becoming the value and its values the types. On
// failure the entries already appended stay in the target, and the caller has to destroy it.
bool Entries(ZelVector_TesmoContactProperty *to, const ZelVector_ZelContactProperty *from, ZelAllocator *allocator)
{
    for (const ZelContactProperty *p = from->begin; p != from->end; ++p) {
        TesmoContactProperty entry;
        InitAll(entry, allocator);
        const bool ok = ZelStringAssign(&entry.value, &p->name) != nullptr &&
                        ZelVector_ZelStringAssign(&entry.types, &p->values) != nullptr &&
                        ZelVector_TesmoContactPropertyPushBack(to, &entry);
        // The scratch entry is destroyed whether or not the push succeeded, since the vector holds
        // its own copy.
        DestroyAll(entry);
        if (!ok) return false;
    }
    return true;
}

// The key lives inside the stored contact, so a linked node's id must not be changed in place: the
// tree would no longer be in order and lookups could miss the node.
const ZelString *KeyOf(const TesmoContactMapNode *n) { return &n->contact.id; }

} // namespace

extern "C" {
ZEL_VECTOR_DEFINE(TesmoContactProperty, tesmo::fields::RecordTraits<TesmoContactProperty>, "TesmoClient/TesmoContact")
ZEL_VECTOR_DEFINE(TesmoContactInfoProperty, tesmo::fields::RecordTraits<TesmoContactInfoProperty>, "TesmoClient/TesmoContact")
ZEL_VECTOR_DEFINE(TesmoContact, tesmo::fields::RecordTraits<TesmoContact>, "TesmoClient/TesmoContact")
ZEL_VECTOR_DEFINE(TesmoContactInfo, tesmo::fields::RecordTraits<TesmoContactInfo>, "TesmoClient/TesmoContact")
}

TesmoContact *TesmoContactConstruct(TesmoContact *contact, const char *id, ZelAllocator *allocator)
{
    return WithId(contact, id, allocator) ? contact : nullptr;
}

TesmoContact *TesmoContactConstructCopy(TesmoContact *contact, const TesmoContact *other) { return CopyOrNothing(contact, other); }

void TesmoContactDestruct(TesmoContact *contact) { DestroyAll(*contact); }

// Returns null, holding nothing, when the source has no id or a field cannot be copied. The plain
// enum and time fields are set last, once nothing can fail any more.
TesmoContact *TesmoContactConstructFromZelContact(TesmoContact *contact, const ZelContact *other, ZelAllocator *allocator)
{
    if (ZelStringLength(&other->id) == 0) return nullptr;
    TesmoContact &c = *contact;
    InitAll(c, allocator);
    // Stays null when the contact has no status text; presenceStatus then keeps its initial value,
    // and this does not count as a failure.
    const ZelString *status = nullptr;
    const ZelContactPresenceState presence = ZelContactGetPresence(other, &status);
    // The chain stops at the first failure. InitAll has already prepared the later fields, so
    // destroying the whole record is still correct.
    bool ok = ZelStringAssign(&c.id, &other->id) != nullptr && ZelStringAssign(&c.name, &other->name) != nullptr &&
              ZelStringAssign(&c.handle, &other->handle) != nullptr && ZelStringAssign(&c.nickname, &other->nickname) != nullptr &&
              Entries(&c.emails, &other->emails, allocator) && Entries(&c.telephones, &other->telephones, allocator) &&
              ZelVector_ZelStringAssign(&c.groups, &other->groups) != nullptr &&
              (status == nullptr || ZelStringAssign(&c.presenceStatus, status) != nullptr) &&
              ZelStringAssign(&c.photo, &other->photo) != nullptr;
    if (!ok) {
        DestroyAll(c);
        return nullptr;
    }
    // A presence beyond the public values has none of its own: it reads as unavailable.
    c.presenceState = unsigned(presence) <= unsigned(TESMO_CONTACTPRESENCESTATE_InterestedInChat)
                          ? static_cast<TesmoContactPresenceState>(presence)
                          : TESMO_CONTACTPRESENCESTATE_Unavailable;
    c.publicationState = Subscription(other->hasPublicationState, other->publicationState);
    c.subscriptionState = Subscription(other->hasSubscriptionState, other->subscriptionState);
    c.timestamp = ZelContactGetPresenceTime(other);
    return contact;
}

TesmoContactInfo *TesmoContactInfoConstruct(TesmoContactInfo *info, const char *id, ZelAllocator *allocator)
{
    return WithId(info, id, allocator) ? info : nullptr;
}

TesmoContactInfo *TesmoContactInfoConstructCopy(TesmoContactInfo *info, const TesmoContactInfo *other)
{
    return CopyOrNothing(info, other);
}

void TesmoContactInfoDestruct(TesmoContactInfo *info) { DestroyAll(*info); }

TesmoContactProperty *TesmoContactPropertyConstructCopy(TesmoContactProperty *property, const TesmoContactProperty *other)
{
    return CopyOrNothing(property, other);
}

void TesmoContactPropertyDestruct(TesmoContactProperty *property) { DestroyAll(*property); }

void TesmoContactMapConstruct(TesmoContactMap *map, ZelAllocator *allocator)
{
    map->root = nullptr;
    map->count = 0;
    // Kept for later inserts and erases and not owned: it must outlive the nodes.
    map->allocator = allocator;
}

void TesmoContactMapDestruct(TesmoContactMap *map)
{
    while (map->root != nullptr) {
        TesmoContactMapNode *n = map->root;
        // Unlinking also moves another node into map->root, which is what ends the loop. It must
        // come before the deallocation because the tree links are part of the node.
        zel::tree::Unlink(n);
        TesmoContactDestruct(&n->contact);
        ZelAllocatorDeallocate(map->allocator, n, sizeof *n);
    }
    map->count = 0;
}

// A null result means that memory ran out. A node with inserted false means the id was already
// there, and the new contact's other fields are ignored.
TesmoContactMapNode *TesmoContactMapInsertCopy(TesmoContactMap *map, const TesmoContact *contact, ZelBool *inserted)
{
    *inserted = false;
    // The searched id is compared first and the node's key second, as in TesmoContactMapFind;
    // reversing one of them would make the two disagree about the order. The place found is used
    // by Link below, so the tree must not change in between.
    const auto place = zel::tree::Locate(&map->root, [contact](const TesmoContactMapNode *n) {
        return ZelStringCompare(&contact->id, KeyOf(n));
    });
    if (place.node != nullptr) return place.node; // the stored contact stays
    auto *node = static_cast<TesmoContactMapNode *>(ZelAllocatorAllocate(map->allocator, sizeof(TesmoContactMapNode)));
    if (node == nullptr) return nullptr;
    // The copy is made before linking, so a failure leaves the tree and the count as they were.
    if (TesmoContactConstructCopy(&node->contact, contact) == nullptr) {
        ZelAllocatorDeallocate(map->allocator, node, sizeof *node);
        return nullptr;
    }
    zel::tree::Link(place, node);
    ++map->count;
    *inserted = true;
    return node;
}

TesmoContactMapNode *TesmoContactMapFind(const TesmoContactMap *map, const ZelString *id)
{
    return zel::tree::Find(map->root, [id](const TesmoContactMapNode *n) { return ZelStringCompare(id, KeyOf(n)); });
}

// Returns the number of contacts removed, 0 or 1. The id is not read after the lookup, so it may
// be the erased contact's own.
ZelSizeT TesmoContactMapErase(TesmoContactMap *map, const ZelString *id)
{
    TesmoContactMapNode *n = TesmoContactMapFind(map, id);
    if (n == nullptr) return 0;
    zel::tree::Unlink(n);
    TesmoContactDestruct(&n->contact);
    ZelAllocatorDeallocate(map->allocator, n, sizeof *n);
    --map->count;
    return 1;
}

TesmoContactMapNode *TesmoContactMapBegin(const TesmoContactMap *map) { return zel::tree::First(map->root); }

// Reads the links of the given node, so a loop that erases must fetch the next node first.
TesmoContactMapNode *TesmoContactMapNext(const TesmoContactMapNode *node)
{
    return zel::tree::Next(const_cast<TesmoContactMapNode *>(node));
}

// ---- The application's reading of a contact -----------------------------------------------

namespace {
// Gives an empty literal for an empty string; other text is borrowed from the contact and must not
// outlive it.
const char *TextOf(const ZelString *s) { return ZelStringLength(s) > 0 ? ZelStringCStr(s) : ""; }
template <class Vector>
ZelSizeT CountOf(const Vector &v)
{
    return ZelSizeT(v.end - v.begin);
}
} // namespace

const char *TesmoContactGetId(const TesmoContact *c) { return c != nullptr ? TextOf(&c->id) : ""; }
const char *TesmoContactGetName(const TesmoContact *c) { return c != nullptr ? TextOf(&c->name) : ""; }
const char *TesmoContactGetHandle(const TesmoContact *c) { return c != nullptr ? TextOf(&c->handle) : ""; }
const char *TesmoContactGetNickname(const TesmoContact *c) { return c != nullptr ? TextOf(&c->nickname) : ""; }
ZelSizeT TesmoContactGetEmailCount(const TesmoContact *c) { return c != nullptr ? CountOf(c->emails) : 0; }
// With two addresses, index 2 gives an empty string, the same answer as for an entry whose value
// is empty; only the count tells them apart. The entry's types are not reported.
const char *TesmoContactGetEmail(const TesmoContact *c, ZelSizeT i)
{
    return c != nullptr && i < CountOf(c->emails) ? TextOf(&c->emails.begin[i].value) : "";
}
ZelSizeT TesmoContactGetTelephoneCount(const TesmoContact *c) { return c != nullptr ? CountOf(c->telephones) : 0; }
const char *TesmoContactGetTelephone(const TesmoContact *c, ZelSizeT i)
{
    return c != nullptr && i < CountOf(c->telephones) ? TextOf(&c->telephones.begin[i].value) : "";
}
ZelSizeT TesmoContactGetGroupCount(const TesmoContact *c) { return c != nullptr ? CountOf(c->groups) : 0; }
const char *TesmoContactGetGroup(const TesmoContact *c, ZelSizeT i)
{
    return c != nullptr && i < CountOf(c->groups) ? TextOf(&c->groups.begin[i]) : "";
}
TesmoContactPresenceState TesmoContactGetPresenceState(const TesmoContact *c)
{
    // A null contact reads the same as one whose presence is unavailable.
    return c != nullptr ? c->presenceState : TESMO_CONTACTPRESENCESTATE_Unavailable;
}
const char *TesmoContactGetPresenceStatus(const TesmoContact *c) { return c != nullptr ? TextOf(&c->presenceStatus) : ""; }
TesmoContactSubscriptionState TesmoContactGetPublicationState(const TesmoContact *c)
{
    return c != nullptr ? c->publicationState : TESMO_CONTACTSUBSCRIPTIONSTATE_Unavailable;
}
TesmoContactSubscriptionState TesmoContactGetSubscriptionState(const TesmoContact *c)
{
    return c != nullptr ? c->subscriptionState : TESMO_CONTACTSUBSCRIPTIONSTATE_Unavailable;
}
const char *TesmoContactGetPhoto(const TesmoContact *c) { return c != nullptr ? TextOf(&c->photo) : ""; }
ZelInt64 TesmoContactGetTimestamp(const TesmoContact *c) { return c != nullptr ? c->timestamp : 0; }
