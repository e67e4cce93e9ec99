/*
 * Updates one capabilities value from another, in place, while only reading the other. Each list
 * carries a flag saying whether it was stated, so an absent list and an empty one are treated
 * differently. The add, remove, merge and update calls pass each list to a template that works
 * through SourceList or ConnectionList, so one algorithm serves both kinds. Copies can be refused
 * by the allocator, and the order of steps takes that into account.
 */
#include "Signaling/ZelCapabilities.h"

namespace {

// The list operations the updates need, for sources (matched by their id text) and for
// connections (matched by their id number).
struct SourceList {
    using Vector = ZelVector_ZelSource;
    using Elem = ZelSource;
    // Only the id decides, so a source "b" with another name still matches "b" and can replace it.
    static bool Same(const Elem *a, const Elem *b) { return ZelStringEqual(&a->id, &b->id); }
    static bool Push(Vector *v, const Elem *e) { return ZelVector_ZelSourcePushBack(v, e); }
    static void Erase(Vector *v, Elem *e) { ZelVector_ZelSourceErase(v, e); }
    static void Clear(Vector *v) { ZelVector_ZelSourceClear(v); }
    static bool Assign(Vector *v, const Vector *o) { return ZelVector_ZelSourceAssign(v, o) != nullptr; }
    static bool Swap(Vector *a, Vector *b) { return ZelVector_ZelSourceSwap(a, b); }
    static void Construct(Vector *v, ZelAllocator *a) { ZelVector_ZelSourceConstruct(v, a); }
    static void Destruct(Vector *v) { ZelVector_ZelSourceDestruct(v); }
};

// Must offer the same names as SourceList, since the templates below are instantiated with either.
struct ConnectionList {
    using Vector = ZelVector_ZelConnection;
    using Elem = ZelConnection;
    static bool Same(const Elem *a, const Elem *b) { return a->id == b->id; }
    static bool Push(Vector *v, const Elem *e) { return ZelVector_ZelConnectionPushBack(v, e); }
    static void Erase(Vector *v, Elem *e) { ZelVector_ZelConnectionErase(v, e); }
    static void Clear(Vector *v) { ZelVector_ZelConnectionClear(v); }
    static bool Assign(Vector *v, const Vector *o) { return ZelVector_ZelConnectionAssign(v, o) != nullptr; }
    static bool Swap(Vector *a, Vector *b) { return ZelVector_ZelConnectionSwap(a, b); }
    static void Construct(Vector *v, ZelAllocator *a) { ZelVector_ZelConnectionConstruct(v, a); }
    static void Destruct(Vector *v) { ZelVector_ZelConnectionDestruct(v); }
};

// Linear search, null when nothing matches. The result points into the list, so use it before the
// list changes.
template <class L>
typename L::Elem *FindSame(const typename L::Vector *v, const typename L::Elem *e)
{
    for (typename L::Elem *x = v->begin; x != v->end; ++x) {
        if (L::Same(x, e)) return x;
    }
    return nullptr;
}

// Erases one match per entry of theirs: {a, b} less {b, c} leaves {a} and answers true. The lists
// must be distinct, as erasing would disturb the walk.
template <class L>
bool RemoveEntries(typename L::Vector *mine, const typename L::Vector *theirs)
{
    bool removed = false;
    for (const typename L::Elem *e = theirs->begin; e != theirs->end; ++e) {
        if (typename L::Elem *x = FindSame<L>(mine, e)) {
            L::Erase(mine, x);
            removed = true;
        }
    }
    return removed;
}

// Appends copies of the other's entries that this list lacks; whether any was appended.
template <class L>
bool AddMissing(typename L::Vector *mine, const typename L::Vector *theirs)
{
    bool added = false;
    for (const typename L::Elem *e = theirs->begin; e != theirs->end; ++e) {
        // The search also sees entries appended in earlier rounds, so an id repeated in theirs is
        // added once.
        if (FindSame<L>(mine, e) == nullptr && L::Push(mine, e)) added = true;
    }
    return added;
}

// The other's entries first, each replacing its namesake, then this list's entries the other
// does not name, in their order.
template <class L>
void MergeEntries(typename L::Vector *mine, bool *has, const typename L::Vector *theirs)
{
    // With no list stated here, the other's is taken whole; if the copy is refused, the flag stays
    // false.
    if (!*has) {
        if (L::Assign(mine, theirs)) *has = true;
        return;
    }
    // The old entries move aside so that mine can be refilled in the new order. With {a, b} and
    // {b', c}, b' displaces b in aside, c displaces nothing, and the leftover a goes last: {b', c,
    // a}.
    typename L::Vector aside;
    L::Construct(&aside, mine->allocator);
    if (!L::Swap(&aside, mine)) {
        L::Destruct(&aside);
        return;
    }
    for (const typename L::Elem *e = theirs->begin; e != theirs->end; ++e) {
        if (!L::Push(mine, e)) continue; // the entry is skipped; the list stays consistent
        // The old namesake is erased only once its replacement is in; after a refused push it
        // stays and is appended below.
        if (typename L::Elem *x = FindSame<L>(&aside, e)) L::Erase(&aside, x);
    }
    for (const typename L::Elem *e = aside.begin; e != aside.end; ++e) L::Push(mine, e);
    L::Destruct(&aside);
}

// Whether the list changed presence or the other stated a non-empty one.
template <class L>
bool UpdateEntries(typename L::Vector *mine, bool *has, const typename L::Vector *theirs, bool theirsHas,
                   typename L::Vector *added, typename L::Vector *removed, typename L::Vector *kept)
{
    // The old entries are reported before they are cleared. Presence alone counts, so dropping an
    // empty list also answers true.
    if (*has && !theirsHas) {
        L::Assign(removed, mine);
        L::Clear(mine);
        *has = false;
        return true;
    }
    if (!*has && theirsHas) {
        L::Assign(added, theirs);
        if (L::Assign(mine, theirs)) *has = true;
        return true;
    }
    // removed starts as the whole old list and shrinks with each match. When {a, b} becomes {b,
    // c}, b moves to kept, c goes to added and a remains in removed. The outputs should arrive
    // empty, because entries are appended.
    for (const typename L::Elem *e = mine->begin; e != mine->end; ++e) L::Push(removed, e);
    L::Clear(mine);
    for (const typename L::Elem *e = theirs->begin; e != theirs->end; ++e) {
        if (typename L::Elem *x = FindSame<L>(removed, e)) {
            L::Erase(removed, x);
            // What is reported as kept is the other's version of the entry, not the old one.
            L::Push(kept, e);
        } else {
            L::Push(added, e);
        }
        L::Push(mine, e);
    }
    return theirs->begin != theirs->end;
}

// Indexed by the value of ZelSessionReason, so the order must follow the enumerators: 5, glare,
// picks the sixth text.
constexpr const char *kReasons[] = {
    "Connection failure",
    "No response",
    "Protocol violation",
    "Unauthorized",
    "Remote is busy",
    "Rejected due to glare",
    "Remote reject",
    "Remote terminated",
    "Expired",
    "Miscellaneous local error",
    "Miscellaneous remote error",
    "Terminate completed",
};

} // namespace

extern "C" {

ZelCapabilities *ZelCapabilitiesConstruct(ZelCapabilities *c, ZelAllocator *allocator)
{
    return ZelCapabilitiesConstructWithValues(c, nullptr, nullptr, 0, 0, allocator);
}

ZelCapabilities *ZelCapabilitiesConstructWithValues(ZelCapabilities *c, const ZelVector_ZelSource *sources,
                                                    const ZelVector_ZelConnection *connections, ZelUint32 bandwidth,
                                                    ZelUint8 option, ZelAllocator *allocator)
{
    // All three vectors are constructed before the first copy, so the destructor can run if a copy
    // is refused.
    ZelVector_ZelSourceConstruct(&c->sources, allocator);
    ZelVector_ZelConnectionConstruct(&c->connections, allocator);
    ZelVector_ZelStringConstruct(&c->extensions, allocator);
    c->hasSources = sources != nullptr && !ZelVector_ZelSourceEmpty(sources);
    c->hasConnections = connections != nullptr && !ZelVector_ZelConnectionEmpty(connections);
    c->hasExtensions = false;
    // The flags guard the copies, so a null vector does not reach Assign.
    if ((c->hasSources && ZelVector_ZelSourceAssign(&c->sources, sources) == nullptr) ||
        (c->hasConnections && ZelVector_ZelConnectionAssign(&c->connections, connections) == nullptr)) {
        ZelCapabilitiesDestruct(c);
        return nullptr;
    }
    c->bandwidth = bandwidth;
    c->limit = 0;
    c->option = option;
    c->complete = false;
    c->iceRestartSupported = true;
    return c;
}

// Each failure destructs the vectors already made, so after null the caller has nothing left to
// destruct.
ZelCapabilities *ZelCapabilitiesConstructCopy(ZelCapabilities *c, const ZelCapabilities *other)
{
    if (ZelVector_ZelSourceConstructCopy(&c->sources, &other->sources) == nullptr) return nullptr;
    if (ZelVector_ZelConnectionConstructCopy(&c->connections, &other->connections) == nullptr) {
        ZelVector_ZelSourceDestruct(&c->sources);
        return nullptr;
    }
    if (ZelVector_ZelStringConstructCopy(&c->extensions, &other->extensions) == nullptr) {
        ZelVector_ZelConnectionDestruct(&c->connections);
        ZelVector_ZelSourceDestruct(&c->sources);
        return nullptr;
    }
    c->hasSources = other->hasSources;
    c->hasConnections = other->hasConnections;
    c->hasExtensions = other->hasExtensions;
    c->bandwidth = other->bandwidth;
    c->limit = other->limit;
    c->option = other->option;
    c->complete = other->complete;
    c->iceRestartSupported = other->iceRestartSupported;
    return c;
}

ZelCapabilities *ZelCapabilitiesAssign(ZelCapabilities *c, const ZelCapabilities *other)
{
    if (c == other) return c;
    if (ZelVector_ZelSourceAssign(&c->sources, &other->sources) == nullptr) return nullptr;
    if (ZelVector_ZelConnectionAssign(&c->connections, &other->connections) == nullptr) return nullptr;
    if (ZelVector_ZelStringAssign(&c->extensions, &other->extensions) == nullptr) return nullptr;
    // Reached only after all three lists were copied; a refused copy leaves these fields
    // unchanged.
    c->hasSources = other->hasSources;
    c->hasConnections = other->hasConnections;
    c->hasExtensions = other->hasExtensions;
    c->bandwidth = other->bandwidth;
    c->limit = other->limit;
    c->option = other->option;
    c->complete = other->complete;
    c->iceRestartSupported = other->iceRestartSupported;
    return c;
}

void ZelCapabilitiesDestruct(ZelCapabilities *c)
{
    ZelVector_ZelSourceDestruct(&c->sources);
    ZelVector_ZelConnectionDestruct(&c->connections);
    ZelVector_ZelStringDestruct(&c->extensions);
}

// This value's flags are neither consulted nor changed, so a stated list that loses its last entry
// becomes empty, not absent.
ZelBool ZelCapabilitiesRemove(ZelCapabilities *c, const ZelCapabilities *other)
{
    bool removed = false;
    if (other->hasSources && !ZelVector_ZelSourceEmpty(&other->sources))
        removed = RemoveEntries<SourceList>(&c->sources, &other->sources);
    if (other->hasConnections && RemoveEntries<ConnectionList>(&c->connections, &other->connections)) removed = true;
    return removed;
}

// Filling absent sources sets their flag but does not count as adding: absent plus {b, c} gives
// {b, c} and false.
ZelBool ZelCapabilitiesAdd(ZelCapabilities *c, const ZelCapabilities *other)
{
    bool added = false;
    if (other->hasSources) {
        if (c->hasSources) {
            added = AddMissing<SourceList>(&c->sources, &other->sources);
        } else if (ZelVector_ZelSourceAssign(&c->sources, &other->sources) != nullptr) {
            c->hasSources = true;
        }
    }
    // Connections are appended whatever this value states, and its flag stays as it is.
    if (other->hasConnections && AddMissing<ConnectionList>(&c->connections, &other->connections)) added = true;
    return added;
}

ZelBool ZelCapabilitiesMerge(ZelCapabilities *c, const ZelCapabilities *other, ZelAllocator *)
{
    if (other->hasSources) MergeEntries<SourceList>(&c->sources, &c->hasSources, &other->sources);
    if (other->hasConnections) MergeEntries<ConnectionList>(&c->connections, &c->hasConnections, &other->connections);
    return true;
}

ZelBool ZelCapabilitiesUpdate(ZelCapabilities *c, const ZelCapabilities *other, ZelVector_ZelSource *addedSources,
                              ZelVector_ZelSource *removedSources, ZelVector_ZelSource *keptSources,
                              ZelVector_ZelConnection *addedConnections, ZelVector_ZelConnection *removedConnections,
                              ZelVector_ZelConnection *keptConnections)
{
    // Both results are stored first, because calls placed directly around || would skip the
    // connections whenever the sources answered true.
    const bool sources = UpdateEntries<SourceList>(&c->sources, &c->hasSources, &other->sources, other->hasSources,
                                                   addedSources, removedSources, keptSources);
    const bool connections =
        UpdateEntries<ConnectionList>(&c->connections, &c->hasConnections, &other->connections, other->hasConnections,
                                      addedConnections, removedConnections, keptConnections);
    return sources || connections;
}

const char *ZelSessionReasonGetString(ZelSessionReason reason)
{
    // The unsigned cast turns a negative value into a very large one, so one comparison rejects
    // both 12 and -1.
    const auto i = static_cast<unsigned>(reason);
    return i < sizeof(kReasons) / sizeof(kReasons[0]) ? kReasons[i] : "?";
}

} // extern "C"
