/*
 * Builds the people, occupants, messages, history entries and read positions of a room service.
 * Denizens, dwellers and messages are shared handles: a constructor allocates one record, fills it
 * and hands it to a ZelSharedPtr together with the function that later deletes it. A dweller holds
 * a handle to its denizen, and its name getters go through that handle. History entries and
 * cursors are plain values in the caller's storage, with strings of their own. Constructors that
 * can fail undo their finished steps and answer null, and getters return pointers into the record,
 * valid only while some handle keeps it alive.
 */
#include "Signaling/ZelRoomService.h"

#include <initializer_list>
#include <utility>

#include "Signaling/ZelSignalingInternal.h"
#include "Utils/ZelVectorImpl.h"

namespace {

using zel::signaling::OrEmpty;

using zel::signaling::HandleTraits;

// Turns the pointer results of the entry functions into the bool used by the vector code. Copy
// builds an entry in a slot that holds none yet, while Assign overwrites a living one; swapping
// them would leak strings or destruct garbage.
struct HistoryEntryTraits {
    using Type = ZelRoomServiceHistoryEntry;
    static bool Copy(ZelRoomServiceHistoryEntry *slot, const ZelRoomServiceHistoryEntry *src)
    {
        return ZelRoomServiceHistoryEntryConstructCopy(slot, src) != nullptr;
    }
    static bool Assign(ZelRoomServiceHistoryEntry *x, const ZelRoomServiceHistoryEntry *src)
    {
        return ZelRoomServiceHistoryEntryAssign(x, src) != nullptr;
    }
    static void Destroy(ZelRoomServiceHistoryEntry *x) { ZelRoomServiceHistoryEntryDestruct(x); }
};

// Same contract as HistoryEntryTraits: Copy needs an unbuilt slot, Assign a built one.
struct CursorTraits {
    using Type = ZelRoomServiceCursor;
    static bool Copy(ZelRoomServiceCursor *slot, const ZelRoomServiceCursor *src) { return ZelRoomServiceCursorConstructCopy(slot, src) != nullptr; }
    static bool Assign(ZelRoomServiceCursor *x, const ZelRoomServiceCursor *src) { return ZelRoomServiceCursorAssign(x, src) != nullptr; }
    static void Destroy(ZelRoomServiceCursor *x) { ZelRoomServiceCursorDestruct(x); }
};

// Constructs the strings in order; on a failure destroys those built and answers false.
bool ConstructStrings(std::initializer_list<std::pair<ZelString *, const char *>> strings, ZelAllocator *a)
{
    // Counts the finished strings, so that a failure can tell built strings from raw memory.
    std::size_t built = 0;
    for (const auto &[s, text] : strings) {
        if (ZelStringConstructCStr(s, OrEmpty(text), a) == nullptr) {
            for (const auto &[t, ignored] : strings) {
                (void)ignored;
                // Walks the list again from the front and stops after the built ones. If the third
                // string fails, built is 2: the first two are destructed and the third ends the
                // loop. If the first fails, nothing is destructed. The count wraps below zero on
                // the break, which does not matter because it is not read again.
                if (built-- == 0) break;
                ZelStringDestruct(t);
            }
            return false;
        }
        ++built;
    }
    return true;
}

// Reads the record behind a handle. The cast is unchecked, so Impl must be the type the handle was
// constructed with, and the handle must hold a record, because the getters dereference the result
// at once.
template <class Impl>
const Impl *Of(const ZelSharedPtr *h)
{
    return static_cast<const Impl *>(ZelSharedPtrGet(h));
}

using zel::signaling::NullWhenEmpty;

// Runs as the handle's deleter, and directly when making the handle fails. Both the status and the
// denizen handle must be built by then. The memory goes last, because the members live inside it.
void DeleteDweller(void *object, ZelAllocator *a)
{
    auto *d = static_cast<ZelDwellerImpl *>(object);
    ZelStringDestruct(&d->status);
    ZelSharedPtrDestruct(&d->denizen);
    ZelAllocatorDeallocate(a, d, sizeof *d);
}

// Expects all three strings to be built, so it may run only after ConstructStrings has succeeded.
void DeleteMessage(void *object, ZelAllocator *a)
{
    auto *m = static_cast<ZelRoomServiceMessageImpl *>(object);
    ZelStringDestruct(&m->body);
    ZelStringDestruct(&m->originalFrom);
    ZelStringDestruct(&m->nickname);
    ZelAllocatorDeallocate(a, m, sizeof *m);
}

} // namespace

// The first three element types are handles and share one set of traits. The last two are values,
// whose copies duplicate strings and can therefore fail for each element.
ZEL_VECTOR_DEFINE(ZelDenizen, HandleTraits, "Signaling/ZelRoomService")
ZEL_VECTOR_DEFINE(ZelDweller, HandleTraits, "Signaling/ZelRoomService")
ZEL_VECTOR_DEFINE(ZelRoomServiceMessage, HandleTraits, "Signaling/ZelRoomService")
ZEL_VECTOR_DEFINE(ZelRoomServiceHistoryEntry, HistoryEntryTraits, "Signaling/ZelRoomService")
ZEL_VECTOR_DEFINE(ZelRoomServiceCursor, CursorTraits, "Signaling/ZelRoomService")

extern "C" {

// Works in the order record, strings, properties, handle. Each failure path releases exactly what
// the steps before it built, so a new member needs a matching release in every later path and in
// ZelDenizenImplDelete_.
ZelDenizen *ZelDenizenConstruct(ZelDenizen *denizen, const char *nickname, const char *room, const char *bareJid, const char *fullJid,
                                const char *name, const ZelComponentProperties *properties, ZelAllocator *allocator)
{
    auto *d = static_cast<ZelDenizenImpl *>(ZelAllocatorAllocate(allocator, sizeof(ZelDenizenImpl)));
    if (d == nullptr) return nullptr;
    if (!ConstructStrings({{&d->nickname, nickname}, {&d->room, room}, {&d->bareJid, bareJid}, {&d->fullJid, fullJid}, {&d->name, name}},
                          allocator)) {
        // ConstructStrings has already destructed its own strings, so only the raw memory is left
        // to return.
        ZelAllocatorDeallocate(allocator, d, sizeof *d);
        return nullptr;
    }
    // Null properties lead to default ones, so a finished record has properties in either case and
    // the deleter can destruct them without a test.
    const bool props = properties != nullptr ? ZelComponentPropertiesConstructCopy(&d->componentProperties, properties) != nullptr
                                             : ZelComponentPropertiesConstructDefault(&d->componentProperties, allocator) != nullptr;
    d->allocator = allocator;
    if (!props) {
        // The deleter cannot be used here: it would destruct componentProperties, which were not
        // built. The strings are therefore released by hand.
        for (ZelString *s : {&d->nickname, &d->room, &d->bareJid, &d->fullJid, &d->name}) ZelStringDestruct(s);
        ZelAllocatorDeallocate(allocator, d, sizeof *d);
        return nullptr;
    }
    if (ZelSharedPtrConstruct(denizen, d, allocator, ZelDenizenImplDelete_) == nullptr) {
        // Everything in the record is built by now, so the regular deleter does the whole
        // clean-up. Its caller keeps no handle in this case.
        ZelDenizenImplDelete_(d, allocator);
        return nullptr;
    }
    return denizen;
}

// Sits outside the anonymous namespace, unlike the other two deleters, so it has external linkage.
void ZelDenizenImplDelete_(void *impl, ZelAllocator *allocator)
{
    auto *d = static_cast<ZelDenizenImpl *>(impl);
    ZelComponentPropertiesDestruct(&d->componentProperties);
    for (ZelString *s : {&d->nickname, &d->room, &d->bareJid, &d->fullJid, &d->name}) ZelStringDestruct(s);
    ZelAllocatorDeallocate(allocator, d, sizeof *d);
}

// The string belongs to the shared record and is not a copy. Whoever keeps it longer than the
// handle must copy it.
const ZelString *ZelDenizenGetNickname(const ZelDenizen *d) { return &Of<ZelDenizenImpl>(d)->nickname; }
const ZelString *ZelDenizenGetRoom(const ZelDenizen *d) { return &Of<ZelDenizenImpl>(d)->room; }
const ZelString *ZelDenizenGetFullJid(const ZelDenizen *d) { return &Of<ZelDenizenImpl>(d)->fullJid; }
const ZelString *ZelDenizenGetName(const ZelDenizen *d) { return &Of<ZelDenizenImpl>(d)->name; }
const ZelComponentProperties *ZelDenizenGetComponentProperties(const ZelDenizen *d) { return &Of<ZelDenizenImpl>(d)->componentProperties; }

ZelDweller *ZelDwellerConstruct(ZelDweller *dweller, const ZelDenizen *denizen, ZelRoomClearance clearance, ZelUint32 show,
                                const char *status, ZelAllocator *allocator)
{
    auto *d = static_cast<ZelDwellerImpl *>(ZelAllocatorAllocate(allocator, sizeof(ZelDwellerImpl)));
    if (d == nullptr) return nullptr;
    if (ZelStringConstructCStr(&d->status, OrEmpty(status), allocator) == nullptr) {
        ZelAllocatorDeallocate(allocator, d, sizeof *d);
        return nullptr;
    }
    // Shares the caller's denizen instead of duplicating it. It comes after the status string, so
    // the failure path above has no denizen handle to release.
    ZelSharedPtrConstructCopy(&d->denizen, denizen);
    d->clearance = clearance;
    d->show = show;
    d->allocator = allocator;
    if (ZelSharedPtrConstruct(dweller, d, allocator, DeleteDweller) == nullptr) {
        DeleteDweller(d, allocator);
        return nullptr;
    }
    return dweller;
}

// Affiliation and role together describe one clearance. MODERATOR gives "member" here and
// "moderator" as role, so it differs from MEMBER only by the role; ADMIN gives "admin" and
// "moderator". Values not listed, NONMEMBER among them, give "none".
const char *ZelRoomClearanceGetAffiliation(ZelRoomClearance clearance)
{
    switch (clearance) {
    case ZEL_ROOMCLEARANCE_OUTCAST: return "outcast";
    case ZEL_ROOMCLEARANCE_MEMBER:
    case ZEL_ROOMCLEARANCE_MODERATOR: return "member";
    case ZEL_ROOMCLEARANCE_ADMIN: return "admin";
    case ZEL_ROOMCLEARANCE_OWNER: return "owner";
    default: return "none";
    }
}

// OUTCAST is named explicitly because the default would make it a participant. MEMBER and any
// unlisted clearance take that default.
const char *ZelRoomClearanceGetRole(ZelRoomClearance clearance)
{
    switch (clearance) {
    case ZEL_ROOMCLEARANCE_OUTCAST: return "none";
    case ZEL_ROOMCLEARANCE_MODERATOR:
    case ZEL_ROOMCLEARANCE_ADMIN:
    case ZEL_ROOMCLEARANCE_OWNER: return "moderator";
    default: return "participant";
    }
}

// Values without a text, such as 0 and 4, answer null and not an empty string, so test the result
// before using it.
const char *ZelDwellerShowGetText(ZelUint32 show)
{
    switch (show) {
    case 1: return "dnd";
    case 2: return "xa";
    case 3: return "away";
    case 5: return "chat";
    default: return nullptr;
    }
}

const ZelDenizen *ZelDwellerGetDenizen(const ZelDweller *d) { return &Of<ZelDwellerImpl>(d)->denizen; }
ZelRoomClearance ZelDwellerGetClearance(const ZelDweller *d) { return Of<ZelDwellerImpl>(d)->clearance; }

// Hands out two things at once: the show value as the result and the status through the pointer,
// which may be null when only the show value is wanted.
ZelUint32 ZelDwellerGetPresence(const ZelDweller *d, const ZelString **status)
{
    if (status != nullptr) *status = &Of<ZelDwellerImpl>(d)->status;
    return Of<ZelDwellerImpl>(d)->show;
}

// Two steps, from dweller to denizen to string. A dweller stores no name of its own, so dwellers
// that share a denizen also share these texts.
const ZelString *ZelDwellerGetNickname(const ZelDweller *d) { return ZelDenizenGetNickname(ZelDwellerGetDenizen(d)); }
const ZelString *ZelDwellerGetFullJid(const ZelDweller *d) { return ZelDenizenGetFullJid(ZelDwellerGetDenizen(d)); }
const ZelString *ZelDwellerGetName(const ZelDweller *d) { return ZelDenizenGetName(ZelDwellerGetDenizen(d)); }

ZelRoomServiceMessage *ZelRoomServiceMessageConstruct(ZelRoomServiceMessage *message, ZelInt64 id, const char *nickname,
                                                      const char *originalFrom, const char *body, ZelUint32 kind, ZelTime timestamp,
                                                      ZelBool activeChatState, ZelAllocator *allocator)
{
    auto *m = static_cast<ZelRoomServiceMessageImpl *>(ZelAllocatorAllocate(allocator, sizeof(ZelRoomServiceMessageImpl)));
    if (m == nullptr) return nullptr;
    // The strings are the only members that can fail, so they come first; the plain fields after
    // them need no undoing.
    if (!ConstructStrings({{&m->nickname, nickname}, {&m->originalFrom, originalFrom}, {&m->body, body}}, allocator)) {
        ZelAllocatorDeallocate(allocator, m, sizeof *m);
        return nullptr;
    }
    m->id = id;
    m->kind = kind;
    m->timestamp = timestamp;
    m->activeChatState = activeChatState;
    m->allocator = allocator;
    if (ZelSharedPtrConstruct(message, m, allocator, DeleteMessage) == nullptr) {
        DeleteMessage(m, allocator);
        return nullptr;
    }
    return message;
}

ZelInt64 ZelRoomServiceMessageGetId(const ZelRoomServiceMessage *m) { return Of<ZelRoomServiceMessageImpl>(m)->id; }
const ZelString *ZelRoomServiceMessageGetBody(const ZelRoomServiceMessage *m) { return &Of<ZelRoomServiceMessageImpl>(m)->body; }
ZelUint32 ZelRoomServiceMessageGetKind(const ZelRoomServiceMessage *m) { return Of<ZelRoomServiceMessageImpl>(m)->kind; }
// Returned by address, unlike the id and the kind, so it too depends on the record staying alive.
const ZelTime *ZelRoomServiceMessageGetTimestamp(const ZelRoomServiceMessage *m) { return &Of<ZelRoomServiceMessageImpl>(m)->timestamp; }
ZelBool ZelRoomServiceMessageGetActiveChatState(const ZelRoomServiceMessage *m) { return Of<ZelRoomServiceMessageImpl>(m)->activeChatState; }
// The nickname and the original sender pass through NullWhenEmpty, while the body getter hands out
// its string as it stands, even if empty.
const ZelString *ZelRoomServiceMessageGetNickname(const ZelRoomServiceMessage *m) { return NullWhenEmpty(&Of<ZelRoomServiceMessageImpl>(m)->nickname); }
const ZelString *ZelRoomServiceMessageGetOriginalFrom(const ZelRoomServiceMessage *m)
{
    return NullWhenEmpty(&Of<ZelRoomServiceMessageImpl>(m)->originalFrom);
}

// Fills storage the caller provides, with no shared record behind it. After null there is nothing
// to destruct, and id, timestamp and kind have not been written.
ZelRoomServiceHistoryEntry *ZelRoomServiceHistoryEntryConstruct(ZelRoomServiceHistoryEntry *e, ZelInt64 id, ZelTime timestamp,
                                                                const char *nickname, const char *originalFrom, ZelUint32 kind,
                                                                const char *body, ZelAllocator *allocator)
{
    if (!ConstructStrings({{&e->nickname, nickname}, {&e->originalFrom, originalFrom}, {&e->body, body}}, allocator)) return nullptr;
    e->id = id;
    e->timestamp = timestamp;
    e->kind = kind;
    return e;
}

ZelRoomServiceHistoryEntry *ZelRoomServiceHistoryEntryConstructCopy(ZelRoomServiceHistoryEntry *e, const ZelRoomServiceHistoryEntry *o)
{
    if (ZelStringConstructCopy(&e->nickname, &o->nickname) == nullptr) return nullptr;
    if (ZelStringConstructCopy(&e->originalFrom, &o->originalFrom) == nullptr) {
        // Each failure destructs the strings already copied, so the caller must not destruct an
        // entry whose copy returned null.
        ZelStringDestruct(&e->nickname);
        return nullptr;
    }
    if (ZelStringConstructCopy(&e->body, &o->body) == nullptr) {
        ZelStringDestruct(&e->originalFrom);
        ZelStringDestruct(&e->nickname);
        return nullptr;
    }
    e->id = o->id;
    e->timestamp = o->timestamp;
    e->kind = o->kind;
    return e;
}

// The strings are replaced one by one and the numbers only after all three. If originalFrom fails,
// the entry has the new nickname beside its old id, timestamp and kind, so callers should not
// treat null as "unchanged".
ZelRoomServiceHistoryEntry *ZelRoomServiceHistoryEntryAssign(ZelRoomServiceHistoryEntry *e, const ZelRoomServiceHistoryEntry *o)
{
    if (e == o) return e;
    if (ZelStringAssign(&e->nickname, &o->nickname) == nullptr || ZelStringAssign(&e->originalFrom, &o->originalFrom) == nullptr ||
        ZelStringAssign(&e->body, &o->body) == nullptr)
        return nullptr;
    e->id = o->id;
    e->timestamp = o->timestamp;
    e->kind = o->kind;
    return e;
}

void ZelRoomServiceHistoryEntryDestruct(ZelRoomServiceHistoryEntry *e)
{
    ZelStringDestruct(&e->body);
    ZelStringDestruct(&e->originalFrom);
    ZelStringDestruct(&e->nickname);
}

ZelRoomServiceHistory *ZelRoomServiceHistoryConstruct(ZelRoomServiceHistory *h, ZelAllocator *allocator)
{
    ZelVector_ZelRoomServiceHistoryEntryConstruct(&h->entries, allocator);
    // Kept apart from the number of entries: adding to the vector does not move this field, so
    // whoever fills the history sets it.
    h->count = 0;
    h->reserved = 0;
    return h;
}

void ZelRoomServiceHistoryDestruct(ZelRoomServiceHistory *h) { ZelVector_ZelRoomServiceHistoryEntryDestruct(&h->entries); }

ZelRoomServiceCursor *ZelRoomServiceCursorConstruct(ZelRoomServiceCursor *c, const char *participant, ZelInt64 position, ZelAllocator *allocator)
{
    if (ZelStringConstructCStr(&c->participant, OrEmpty(participant), allocator) == nullptr) return nullptr;
    c->position = position;
    return c;
}

ZelRoomServiceCursor *ZelRoomServiceCursorConstructCopy(ZelRoomServiceCursor *c, const ZelRoomServiceCursor *o)
{
    if (ZelStringConstructCopy(&c->participant, &o->participant) == nullptr) return nullptr;
    c->position = o->position;
    return c;
}

// The position is written only once the participant has been replaced, so a failed call does not
// pair the new position with the old name.
ZelRoomServiceCursor *ZelRoomServiceCursorAssign(ZelRoomServiceCursor *c, const ZelRoomServiceCursor *o)
{
    if (c == o) return c;
    if (ZelStringAssign(&c->participant, &o->participant) == nullptr) return nullptr;
    c->position = o->position;
    return c;
}

void ZelRoomServiceCursorDestruct(ZelRoomServiceCursor *c) { ZelStringDestruct(&c->participant); }

} // extern "C"
