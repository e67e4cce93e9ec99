/*
 * Builds, copies and frees the records of a contact or room search, and keeps a map of contacts
 * ordered by address that can merge a newer contact into the one it holds. Constructors fill
 * storage supplied by the caller, and when one returns NULL it has already released what it had
 * built, so Destruct is only for objects whose construction succeeded. Both kinds of query draw
 * their ids from one atomic counter, while a copied query keeps the id of its source. The map's
 * lookups, inserts and erasures all find their place through the same comparison, and merging
 * starts with an insert. Only the id counter is atomic; nothing here locks the map.
 */
#include "Signaling/ZelSearchManagement.h"

#include <atomic>

#include "Signaling/ZelSignalingInternal.h"
#include "Utils/ZelBalancedTree.h"
#include "Utils/ZelElementTraits.h"
#include "Utils/ZelVectorImpl.h"

namespace {

// Holds the id to hand out next, except that 0xFFFFFFFF stands for a restart at 1. Counting from
// 1, it therefore yields neither 0 nor 0xFFFFFFFF.
std::atomic<ZelUint32> gNextSearchId{1};

// Adds assignment to the pair traits. When it returns false the first string may already be the
// new one while the second is still the old.
struct StringPairTraits : zel::PairTraits<ZelPair_ZelString__ZelString, zel::ZelStringTraits, zel::ZelStringTraits> {
    static bool Assign(ZelPair_ZelString__ZelString *x, const ZelPair_ZelString__ZelString *src)
    {
        return ZelStringAssign(&x->first, &src->first) != nullptr && ZelStringAssign(&x->second, &src->second) != nullptr;
    }
};

using zel::signaling::RecordTraits;

using SearchFieldTraits = RecordTraits<ZelSearchField, ZelSearchFieldConstructCopy, ZelSearchFieldAssign, ZelSearchFieldDestruct>;
using SearchServiceInfoTraits =
    RecordTraits<ZelSearchServiceInfo, ZelSearchServiceInfoConstructCopy, ZelSearchServiceInfoAssign, ZelSearchServiceInfoDestruct>;

using ContactNode = ZelContactMapNode;

// Destructs the contact before giving back the memory it lies in. It neither unlinks the node nor
// lowers the count, so that is left to the caller; the size must match what ZelContactMapInsert
// allocated.
void ContactNodeFree(ContactNode *n, ZelAllocator *a)
{
    ZelContactDestruct(&n->value);
    ZelAllocatorDeallocate(a, n, sizeof(ContactNode));
}

// The place returned has the matching node, or a null node together with the spot where a new one
// belongs. Insert passes that place on to Link, so it must start from the map's own root and not
// from a copy. Nodes are ordered by the contact's id, which must not change while the contact is
// in the map.
zel::tree::Place<ContactNode> Locate(ZelContactMapNode **root, const ZelString *key)
{
    return zel::tree::Locate(root, [key](const ContactNode *n) { return static_cast<int>(ZelStringCompare(key, &n->value.id)); });
}

// The string member of the newer contact wins when it has one; otherwise it learns the known one.
bool MergeString(ZelString *known, ZelString *newer)
{
    // Both sides end up with the same text: known "Ann" and newer "Anna" leave "Anna" in both,
    // while an empty newer one leaves "Ann" in both.
    if (ZelStringLength(newer) != 0) return ZelStringAssign(known, newer) != nullptr;
    return ZelStringAssign(newer, known) != nullptr;
}

// Applies the same rule to a whole list without joining the two: known {a, b} and newer {c} leave
// {c} on both sides. The assign function is passed in because each vector type has its own.
template <class V, class Assign>
bool MergeVector(V *known, V *newer, Assign assign)
{
    if (newer->begin != newer->end) return assign(known, newer) != nullptr;
    return assign(newer, known) != nullptr;
}

// Settles the publication state between the known contact e and the newer n, where a state may be
// stated or only inferred. Both contacts can be changed. A stated newer value wins over whatever e
// has; the later branches deal with a newer value that is a guess.
void MergePublication(ZelContact *e, ZelContact *n)
{
    if (!n->hasPublicationState) {
        if (e->hasPublicationState) {
            // The newer contact says nothing, so it learns the known state along with its inferred
            // mark; without the mark a guess would pass for a stated value in a later merge.
            n->publicationState = e->publicationState;
            n->hasPublicationState = true;
            n->publicationStateInferred = e->publicationStateInferred;
        }
    } else if (!n->publicationStateInferred) {
        e->publicationState = n->publicationState;
        e->hasPublicationState = true;
        e->publicationStateInferred = false;
    } else if (!e->hasPublicationState) {
        // The known contact had no state at all, so even a guess is taken, marked as one.
        e->publicationState = n->publicationState;
        e->hasPublicationState = true;
        e->publicationStateInferred = true;
    } else if (e->publicationStateInferred) {
        // Both only inferred: neither is the better word, each keeps its own.
    } else if (e->publicationState == ZEL_CONTACTSUBSCRIPTIONSTATE_AwaitingApproval) {
        // A received request outweighs a guess.
        n->publicationState = ZEL_CONTACTSUBSCRIPTIONSTATE_AwaitingApproval;
        // The value just copied was stated in e, so n must stop calling it inferred.
        n->publicationStateInferred = false;
    } else {
        // Any other stated value gives way to the newer guess, and the mark goes with it. From
        // then on e counts as inferred, so a further guess leaves it alone and a stated value
        // replaces it.
        e->publicationState = n->publicationState;
        e->publicationStateInferred = true;
    }
}

} // namespace

// These expand to the functions of the three vector types, with the traits deciding how an element
// is copied, assigned and destructed, so the traits have to be defined above.
ZEL_VECTOR_DEFINE(ZelPair_ZelString__ZelString, StringPairTraits, "Signaling/ZelSearchManagement")
ZEL_VECTOR_DEFINE(ZelSearchField, SearchFieldTraits, "Signaling/ZelSearchManagement")
ZEL_VECTOR_DEFINE(ZelSearchServiceInfo, SearchServiceInfoTraits, "Signaling/ZelSearchManagement")

// For the tests: the counter's next value.
extern "C" void ZelSearchQuerySetNextId_(ZelUint32 id) { gNextSearchId.store(id); }

extern "C" {

// Takes an id without a lock. With the counter at 0xFFFFFFFE the caller gets that number and
// 0xFFFFFFFF is stored; the next caller gets 1 and 2 is stored.
ZelUint32 ZelSearchQueryGetNextId(void)
{
    ZelUint32 value = gNextSearchId.load();
    for (;;) {
        // Worked out inside the loop because a failed exchange reloads value with what another
        // thread stored, and the wrap has to be judged again for that number.
        const ZelUint32 used = value == 0xFFFFFFFFu ? 1u : value;
        if (gNextSearchId.compare_exchange_weak(value, used + 1u)) return used;
    }
}

// A NULL name or label counts as empty. The strings can fail and are built first; the empty vector
// comes after them, so no undo path has to release it.
ZelSearchField *ZelSearchFieldConstruct(ZelSearchField *f, const char *name, const char *label, ZelAllocator *allocator)
{
    if (ZelStringConstructCStr(&f->name, name != nullptr ? name : "", allocator) == nullptr) return nullptr;
    if (ZelStringConstructCStr(&f->label, label != nullptr ? label : "", allocator) == nullptr) {
        ZelStringDestruct(&f->name);
        return nullptr;
    }
    ZelVector_ZelStringConstruct(&f->values, allocator);
    f->type = 0;
    return f;
}

// Copies member by member, and a failure releases the ones already built in reverse order, leaving
// f as raw storage.
ZelSearchField *ZelSearchFieldConstructCopy(ZelSearchField *f, const ZelSearchField *o)
{
    if (ZelStringConstructCopy(&f->name, &o->name) == nullptr) return nullptr;
    if (ZelStringConstructCopy(&f->label, &o->label) == nullptr) {
        ZelStringDestruct(&f->name);
        return nullptr;
    }
    if (ZelVector_ZelStringConstructCopy(&f->values, &o->values) == nullptr) {
        ZelStringDestruct(&f->label);
        ZelStringDestruct(&f->name);
        return nullptr;
    }
    f->type = o->type;
    return f;
}

// A failure part way leaves the earlier members with their new values, while the type is set only
// after all the others succeeded. Callers that need the old value intact must assign to a copy.
ZelSearchField *ZelSearchFieldAssign(ZelSearchField *f, const ZelSearchField *o)
{
    if (f == o) return f;
    if (ZelStringAssign(&f->name, &o->name) == nullptr || ZelStringAssign(&f->label, &o->label) == nullptr ||
        ZelVector_ZelStringAssign(&f->values, &o->values) == nullptr)
        return nullptr;
    f->type = o->type;
    return f;
}

void ZelSearchFieldDestruct(ZelSearchField *f)
{
    ZelVector_ZelStringDestruct(&f->values);
    ZelStringDestruct(&f->label);
    ZelStringDestruct(&f->name);
}

ZelSearchServiceInfo *ZelSearchServiceInfoConstruct(ZelSearchServiceInfo *info, const char *name, ZelAllocator *allocator)
{
    if (ZelStringConstructCStr(&info->name, name != nullptr ? name : "", allocator) == nullptr) return nullptr;
    // Remembered so that ZelSearchServiceInfoConstructCopy can build the copy with the allocator
    // of its source.
    info->allocator = allocator;
    ZelVector_ZelSearchFieldConstruct(&info->fields, allocator);
    ZelVector_ZelSearchFieldConstruct(&info->advancedFields, allocator);
    ZelVector_ZelSearchFieldDescriptionConstruct(&info->returnFields, allocator);
    ZelVector_ZelSearchFieldDescriptionConstruct(&info->orderByFields, allocator);
    ZelVector_ZelUint64Construct(&info->supported, allocator);
    return info;
}

// Builds an empty record first and then assigns to it, so a failure at whichever list can be
// undone by one Destruct. That relies on a failed assignment leaving each member fit to be
// destructed.
ZelSearchServiceInfo *ZelSearchServiceInfoConstructCopy(ZelSearchServiceInfo *info, const ZelSearchServiceInfo *other)
{
    if (ZelSearchServiceInfoConstruct(info, "", other->allocator) == nullptr) return nullptr;
    if (ZelSearchServiceInfoAssign(info, other) == nullptr) {
        ZelSearchServiceInfoDestruct(info);
        return nullptr;
    }
    return info;
}

// Stops at the first member that fails, with those before it already replaced. The allocator is
// not assigned: info keeps the one it was constructed with.
ZelSearchServiceInfo *ZelSearchServiceInfoAssign(ZelSearchServiceInfo *info, const ZelSearchServiceInfo *o)
{
    if (info == o) return info;
    if (ZelStringAssign(&info->name, &o->name) == nullptr || ZelVector_ZelSearchFieldAssign(&info->fields, &o->fields) == nullptr ||
        ZelVector_ZelSearchFieldAssign(&info->advancedFields, &o->advancedFields) == nullptr ||
        ZelVector_ZelSearchFieldDescriptionAssign(&info->returnFields, &o->returnFields) == nullptr ||
        ZelVector_ZelSearchFieldDescriptionAssign(&info->orderByFields, &o->orderByFields) == nullptr ||
        ZelVector_ZelUint64Assign(&info->supported, &o->supported) == nullptr)
        return nullptr;
    return info;
}

void ZelSearchServiceInfoDestruct(ZelSearchServiceInfo *info)
{
    ZelVector_ZelUint64Destruct(&info->supported);
    ZelVector_ZelSearchFieldDescriptionDestruct(&info->orderByFields);
    ZelVector_ZelSearchFieldDescriptionDestruct(&info->returnFields);
    ZelVector_ZelSearchFieldDestruct(&info->advancedFields);
    ZelVector_ZelSearchFieldDestruct(&info->fields);
    ZelStringDestruct(&info->name);
}

// With no lists to copy there is no assignment that could fail, so this returns a.
ZelSearchFields *ZelSearchFieldsConstruct(ZelSearchFields *a, ZelAllocator *allocator)
{
    return ZelSearchFieldsConstructWithValues(a, nullptr, nullptr, nullptr, 0, allocator);
}

ZelSearchFields *ZelSearchFieldsConstructWithValues(ZelSearchFields *a, const ZelVector_ZelSearchField *searchFields,
                                                    const ZelVector_ZelSearchFieldDescription *returnFields,
                                                    const ZelVector_ZelSearchFieldDescription *orderByFields, ZelUint32 result,
                                                    ZelAllocator *allocator)
{
    // All three vectors exist before the first one is assigned, which is what allows the failure
    // branch to destruct the whole record. A NULL list leaves its vector empty.
    ZelVector_ZelSearchFieldConstruct(&a->searchFields, allocator);
    ZelVector_ZelSearchFieldDescriptionConstruct(&a->returnFields, allocator);
    ZelVector_ZelSearchFieldDescriptionConstruct(&a->orderByFields, allocator);
    a->result = result;
    if ((searchFields != nullptr && ZelVector_ZelSearchFieldAssign(&a->searchFields, searchFields) == nullptr) ||
        (returnFields != nullptr && ZelVector_ZelSearchFieldDescriptionAssign(&a->returnFields, returnFields) == nullptr) ||
        (orderByFields != nullptr && ZelVector_ZelSearchFieldDescriptionAssign(&a->orderByFields, orderByFields) == nullptr)) {
        ZelSearchFieldsDestruct(a);
        return nullptr;
    }
    return a;
}

void ZelSearchFieldsDestruct(ZelSearchFields *a)
{
    ZelVector_ZelSearchFieldDescriptionDestruct(&a->orderByFields);
    ZelVector_ZelSearchFieldDescriptionDestruct(&a->returnFields);
    ZelVector_ZelSearchFieldDestruct(&a->searchFields);
}

// Starts with empty lists and zeros, and returns r in every case.
ZelSearchResult *ZelSearchResultConstruct(ZelSearchResult *r, ZelAllocator *allocator)
{
    ZelVector_ZelSearchFieldDescriptionConstruct(&r->descriptions, allocator);
    ZelVector_ZelSearchRecordConstruct(&r->records, allocator);
    r->count = 0;
    r->result = 0;
    return r;
}

void ZelSearchResultDestruct(ZelSearchResult *r)
{
    ZelVector_ZelSearchRecordDestruct(&r->records);
    ZelVector_ZelSearchFieldDescriptionDestruct(&r->descriptions);
}

// A service is required here, so hasService is set without a test, unlike in the advanced query.
// The callback and userData are stored as bare pointers: the query does not own userData, and
// Destruct leaves it alone.
ZelSearchQuery *ZelSearchQueryConstruct(ZelSearchQuery *q, const ZelString *service, const ZelVector_ZelPair_ZelString__ZelString *fields,
                                        ZelSearchType type, ZelSearchQueryCallback callback, void *userData)
{
    if (ZelStringConstructCopy(&q->service, service) == nullptr) return nullptr;
    if (ZelVector_ZelPair_ZelString__ZelStringConstructCopy(&q->fields, fields) == nullptr) {
        ZelStringDestruct(&q->service);
        return nullptr;
    }
    q->hasService = true;
    q->type = type;
    q->callback = callback;
    q->userData = userData;
    // Drawn after the copies that can fail, so a failed construction uses up no id.
    q->id = ZelSearchQueryGetNextId();
    return q;
}

// The copy keeps the id and shares the callback and userData of its source, so it stands for the
// same query and not for a new one.
ZelSearchQuery *ZelSearchQueryConstructCopy(ZelSearchQuery *q, const ZelSearchQuery *o)
{
    if (ZelStringConstructCopy(&q->service, &o->service) == nullptr) return nullptr;
    if (ZelVector_ZelPair_ZelString__ZelStringConstructCopy(&q->fields, &o->fields) == nullptr) {
        ZelStringDestruct(&q->service);
        return nullptr;
    }
    q->id = o->id;
    q->hasService = o->hasService;
    q->type = o->type;
    q->callback = o->callback;
    q->userData = o->userData;
    return q;
}

void ZelSearchQueryDestruct(ZelSearchQuery *q)
{
    ZelVector_ZelPair_ZelString__ZelStringDestruct(&q->fields);
    ZelStringDestruct(&q->service);
}

// Serves fresh queries and those whose id is already fixed. A service of NULL is remembered
// through hasService, which keeps it apart from one given as an empty string; returnFields and
// orderBy may be NULL and then stay empty.
ZelAdvancedSearchQuery *ZelAdvancedSearchQueryConstructWithId(ZelAdvancedSearchQuery *q, const ZelString *service, ZelInt64 id,
                                                              const ZelAdvancedSearchFind *find,
                                                              const ZelVector_ZelAdvancedSearchReturnField *returnFields,
                                                              const ZelVector_ZelAdvancedSearchOrderby *orderBy, ZelSearchType type,
                                                              ZelAdvancedSearchQueryCallback callback, void *userData, ZelAllocator *allocator)
{
    // The string is constructed even when no service was given, because
    // ZelAdvancedSearchQueryDestruct releases it without looking at hasService.
    const bool ok = service != nullptr ? ZelStringConstructCopy(&q->service, service) != nullptr
                                       : ZelStringConstructDefault(&q->service, allocator) != nullptr;
    if (!ok) return nullptr;
    if (ZelAdvancedSearchFindConstructCopy(&q->find, find) == nullptr) {
        ZelStringDestruct(&q->service);
        return nullptr;
    }
    ZelVector_ZelAdvancedSearchReturnFieldConstruct(&q->returnFields, allocator);
    ZelVector_ZelAdvancedSearchOrderbyConstruct(&q->orderBy, allocator);
    // From here on all four owned members exist, so a failure can go through the full Destruct;
    // before this point each one had to be undone by hand.
    if ((returnFields != nullptr && ZelVector_ZelAdvancedSearchReturnFieldAssign(&q->returnFields, returnFields) == nullptr) ||
        (orderBy != nullptr && ZelVector_ZelAdvancedSearchOrderbyAssign(&q->orderBy, orderBy) == nullptr)) {
        ZelAdvancedSearchQueryDestruct(q);
        return nullptr;
    }
    q->hasService = service != nullptr;
    q->type = type;
    q->callback = callback;
    q->userData = userData;
    // The value -1 asks for the next id from the shared counter. Another value, such as 7, is
    // stored as a 32-bit id and does not move the counter.
    q->id = id == -1 ? ZelSearchQueryGetNextId() : static_cast<ZelUint32>(id);
    return q;
}

ZelAdvancedSearchQuery *ZelAdvancedSearchQueryConstruct(ZelAdvancedSearchQuery *q, const ZelString *service,
                                                        const ZelAdvancedSearchFind *find,
                                                        const ZelVector_ZelAdvancedSearchReturnField *returnFields,
                                                        const ZelVector_ZelAdvancedSearchOrderby *orderBy, ZelSearchType type,
                                                        ZelAdvancedSearchQueryCallback callback, void *userData, ZelAllocator *allocator)
{
    return ZelAdvancedSearchQueryConstructWithId(q, service, -1, find, returnFields, orderBy, type, callback, userData, allocator);
}

// Each step that fails undoes the ones before it in reverse order. The plain members, the id among
// them, are copied last because they cannot fail.
ZelAdvancedSearchQuery *ZelAdvancedSearchQueryConstructCopy(ZelAdvancedSearchQuery *q, const ZelAdvancedSearchQuery *o)
{
    if (ZelStringConstructCopy(&q->service, &o->service) == nullptr) return nullptr;
    if (ZelAdvancedSearchFindConstructCopy(&q->find, &o->find) == nullptr) {
        ZelStringDestruct(&q->service);
        return nullptr;
    }
    if (ZelVector_ZelAdvancedSearchReturnFieldConstructCopy(&q->returnFields, &o->returnFields) == nullptr) {
        ZelAdvancedSearchFindDestruct(&q->find);
        ZelStringDestruct(&q->service);
        return nullptr;
    }
    if (ZelVector_ZelAdvancedSearchOrderbyConstructCopy(&q->orderBy, &o->orderBy) == nullptr) {
        ZelVector_ZelAdvancedSearchReturnFieldDestruct(&q->returnFields);
        ZelAdvancedSearchFindDestruct(&q->find);
        ZelStringDestruct(&q->service);
        return nullptr;
    }
    q->id = o->id;
    q->hasService = o->hasService;
    q->type = o->type;
    q->callback = o->callback;
    q->userData = o->userData;
    return q;
}

void ZelAdvancedSearchQueryDestruct(ZelAdvancedSearchQuery *q)
{
    ZelVector_ZelAdvancedSearchOrderbyDestruct(&q->orderBy);
    ZelVector_ZelAdvancedSearchReturnFieldDestruct(&q->returnFields);
    ZelAdvancedSearchFindDestruct(&q->find);
    ZelStringDestruct(&q->service);
}

ZelContactMap *ZelContactMapConstruct(ZelContactMap *map, ZelAllocator *allocator)
{
    map->root = nullptr;
    map->count = 0;
    map->allocator = allocator;
    return map;
}

// Frees the nodes with their contacts and leaves an empty map that still has its allocator, so it
// can be filled again. Pointers obtained from the map are dead afterwards.
void ZelContactMapDestruct(ZelContactMap *map)
{
    ZelAllocator *a = map->allocator;
    zel::tree::Destroy(map->root, [a](ContactNode *n) { ContactNodeFree(n, a); });
    map->root = nullptr;
    map->count = 0;
}

// Tells three outcomes apart: a new node with true, the node already held for that id with false,
// and a null node with false when memory ran out. A contact already held is not updated;
// ZelContactMapMerge does that.
ZelContactMapInsertResult ZelContactMapInsert(ZelContactMap *map, const ZelContact *contact)
{
    const auto place = Locate(&map->root, &contact->id);
    if (place.node != nullptr) return {place.node, false};
    auto *n = static_cast<ContactNode *>(ZelAllocatorAllocate(map->allocator, sizeof(ContactNode)));
    if (n == nullptr) return {nullptr, false};
    if (ZelContactConstructCopy(&n->value, contact) == nullptr) {
        // Only the memory is returned here, since the contact inside was never constructed and
        // must not be destructed.
        ZelAllocatorDeallocate(map->allocator, n, sizeof(ContactNode));
        return {nullptr, false};
    }
    // Linked only once the copy is complete, so a failed insert changes neither the tree nor the
    // count. The place found above is still valid because nothing altered the tree in between.
    zel::tree::Link(place, n);
    ++map->count;
    return {n, true};
}

// The pointer leads into the map's own node and is good until that contact is erased or the map
// destructed. Its id must not be changed through it, or later lookups would go astray.
ZelContact *ZelContactMapFind(const ZelContactMap *map, const ZelString *address)
{
    // A local copy of the root is enough, as the place found is only read and never linked or
    // unlinked.
    ZelContactMapNode *root = map->root;
    const auto place = Locate(&root, address);
    return place.node != nullptr ? &place.node->value : nullptr;
}

ZelSizeT ZelContactMapErase(ZelContactMap *map, const ZelString *address)
{
    const auto place = Locate(&map->root, address);
    if (place.node == nullptr) return 0;
    // Unlinking comes before freeing because the node itself is part of the tree. The address is
    // not read after the lookup, so it may be the id of the very contact being erased.
    zel::tree::Unlink(place.node);
    ContactNodeFree(place.node, map->allocator);
    --map->count;
    return 1;
}

// Works both ways: the held contact takes what the newer one states, and the newer one is filled
// in with what was already known, which is why n is not const. False means that memory ran out,
// and if the contact was already held some members may have been merged all the same.
ZelBool ZelContactMapMerge(ZelContactMap *map, ZelContact *n)
{
    const ZelContactMapInsertResult r = ZelContactMapInsert(map, n);
    if (r.node == nullptr) return false;
    // The whole contact was just copied in, so there is nothing known to merge and n stays as it
    // is.
    if (r.inserted) return true;
    ZelContact *e = &r.node->value;
    bool ok = MergeString(&e->name, &n->name);
    // The call stands before "&& ok" so that it runs even after an earlier failure; the other way
    // round, one failed string would skip all the merges that follow.
    ok = MergeString(&e->handle, &n->handle) && ok;
    ok = MergeString(&e->nickname, &n->nickname) && ok;
    ok = MergeVector(&e->emails, &n->emails, ZelVector_ZelContactPropertyAssign) && ok;
    ok = MergeVector(&e->telephones, &n->telephones, ZelVector_ZelContactPropertyAssign) && ok;
    ok = MergeVector(&e->groups, &n->groups, ZelVector_ZelStringAssign) && ok;
    ok = ZelContactMergeResources(e, n) && ok;
    MergePublication(e, n);
    // Unlike the publication state, this one has no inferred mark: the newer value wins whenever
    // there is one, and otherwise the known one is handed to n.
    if (n->hasSubscriptionState) {
        e->subscriptionState = n->subscriptionState;
        e->hasSubscriptionState = true;
    } else if (e->hasSubscriptionState) {
        n->subscriptionState = e->subscriptionState;
        n->hasSubscriptionState = true;
    }
    // The same rule as for the other strings, except that nothing is assigned when neither side
    // has a photo.
    if (ZelStringLength(&n->photo) != 0)
        ok = ZelStringAssign(&e->photo, &n->photo) != nullptr && ok;
    else if (ZelStringLength(&e->photo) != 0)
        ok = ZelStringAssign(&n->photo, &e->photo) != nullptr && ok;
    return ok;
}

// Begins a walk in the order of the ids, continued with ZelContactMapNext until it returns NULL;
// an empty map gives NULL at once.
const ZelContact *ZelContactMapFirst(const ZelContactMap *map)
{
    const ContactNode *n = zel::tree::First(map->root);
    return n != nullptr ? &n->value : nullptr;
}

// Treats the address of the contact as that of its node, so the value has to stay the first member
// of ZelContactMapNode. The contact must be one the map itself handed out, not a copy. When
// erasing during a walk, fetch the next contact first, since the erased node can no longer lead to
// it.
const ZelContact *ZelContactMapNext(const ZelContact *contact)
{
    const ContactNode *n = zel::tree::Next(reinterpret_cast<ContactNode *>(const_cast<ZelContact *>(contact)));
    return n != nullptr ? &n->value : nullptr;
}

} // extern "C"
