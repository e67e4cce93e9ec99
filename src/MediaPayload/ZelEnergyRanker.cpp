/*
 * Keeps a short doubly linked list of candidates, loudest first, in which a node's position and
 * its candidate's stored rank move together. An update records the new level under the candidate's
 * mutex, then takes the ranker's mutex and walks from the candidate's place toward the front,
 * moving each one it passes down a rank. Nobody is re-sorted when their own level falls: they keep
 * their rank until another candidate's update passes them. Leaving and removal close the gap
 * behind the departed node. The last functions pack level and flag into one extension byte and
 * read them back.
 */
#include "MediaPayload/ZelEnergyRanker.h"

#include "Os/ZelLog.h"

#define ZEL_FILE_ "MediaPayload/ZelEnergyRanker"

namespace {

// A candidate's level, flag, time and rank are read by the updates of other candidates under the
// ranker's mutex alone, and ranks change under it while their owner updates: relaxed atomics.
template <class T>
T Load(const T &v)
{
    // Relaxed order yields a whole value but orders nothing around it, so node pointers and list
    // links still depend on the ranker's mutex.
    return __atomic_load_n(&v, __ATOMIC_RELAXED);
}
template <class T>
void Store(T &v, T value)
{
    __atomic_store_n(&v, value, __ATOMIC_RELAXED);
}

// Closes the gap and moves the list's ends where n was first or last. The node itself stays
// allocated, so the caller can free it or link it in again; ranks are not touched.
void Unlink(ZelEnergyRanker *r, ZelEnergyRankerNode *n)
{
    if (n->previous != nullptr)
        n->previous->next = n->next;
    else
        r->first = n->next;
    if (n->next != nullptr)
        n->next->previous = n->previous;
    else
        r->last = n->previous;
    n->previous = n->next = nullptr;
}

// Links n right behind after, or at the front when after is NULL.
void LinkBehind(ZelEnergyRanker *r, ZelEnergyRankerNode *after, ZelEnergyRankerNode *n)
{
    // n's own links are set first, because after->next and r->first still name the node that will
    // follow n.
    n->previous = after;
    n->next = after != nullptr ? after->next : r->first;
    if (n->next != nullptr)
        n->next->previous = n;
    else
        r->last = n;
    if (after != nullptr)
        after->next = n;
    else
        r->first = n;
}

void FreeNode(ZelEnergyRanker *r, ZelEnergyRankerNode *n) { ZelAllocatorDeallocate(r->allocator, n, sizeof *n); }

// c takes a place in the list behind after (the front for NULL) with the rank given, on the node
// taken before the walk.
void Place(ZelEnergyRanker *r, ZelEnergyRankerCandidate *c, ZelEnergyRankerNode **spare, ZelEnergyRankerNode *after,
           ZelInt rank)
{
    // The caller must hold the ranker's mutex, a spare node must be present, and the ranks of
    // those behind must already have been moved down. Clearing the spare hands the node to the
    // list, so the update does not free it at its end.
    Store(c->rank, rank);
    ZelEnergyRankerNode *n = *spare;
    *spare = nullptr;
    n->candidate = c;
    LinkBehind(r, after, n);
    c->node = n;
}

// Whether c, just updated, passes d, which stands ahead of it.
bool Passes(const ZelEnergyRanker *r, const ZelEnergyRankerCandidate *c, const ZelEnergyRankerCandidate *d)
{
    // Staleness is tested before flag and level, so even a loud active candidate is passed once
    // its last update is more than 500 ms older than c's.
    if (c->lastUpdate - Load(d->lastUpdate) > ZEL_ENERGY_RANKER_Timeout) {
        ZEL_LOG_DEBUG(zelEnergyRankerLogCategory, ZEL_FILE_, "Timeout for candidate %s in ranker %p and rank %d",
                      ZelStringCStr(&d->name), static_cast<const void *>(r), Load(d->rank));
        return true;
    }
    const bool dVoice = Load(d->voice);
    const ZelInt8 dEnergy = Load(d->energy);
    // The flag outweighs the level: an active candidate at -50 passes an inactive one at -20. With
    // equal flags the louder wins, and a tie goes to c, the one just updated.
    if (c->voice && dVoice) return dEnergy <= c->energy;
    if (c->voice) return true;
    if (dVoice) return false;
    return dEnergy <= c->energy;
}

} // namespace

extern "C" {

ZelEnergyRanker *ZelEnergyRankerConstruct(ZelEnergyRanker *x, ZelAllocator *allocator)
{
    if (ZelMutexConstruct(&x->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return nullptr;
    x->allocator = allocator;
    x->first = x->last = nullptr;
    x->maxRanked = 3;
    return x;
}

void ZelEnergyRankerDestruct(ZelEnergyRanker *x)
{
    ZelMutexLock(&x->mutex);
    while (x->first != nullptr) {
        ZelEnergyRankerNode *n = x->first;
        ZelEnergyRankerCandidate *c = n->candidate;
        ZelMutexLock(&c->mutex);
        c->ranker = nullptr;
        c->node = nullptr;
        Store(c->rank, -1);
        ZelMutexUnlock(&c->mutex);
        Unlink(x, n);
        FreeNode(x, n);
    }
    ZelMutexUnlock(&x->mutex);
    ZelMutexDestruct(&x->mutex);
}

ZelEnergyRankerCandidate *ZelEnergyRankerCandidateConstruct(ZelEnergyRankerCandidate *x, ZelEnergyRanker *ranker,
                                                            ZelAllocator *allocator)
{
    if (ZelMutexConstruct(&x->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return nullptr;
    x->allocator = allocator;
    x->ranker = ranker;
    x->rank = -1;
    x->energy = -127;
    x->voice = false;
    x->lastUpdate = ZelTimeGetCurrentMonotonicTime();
    x->node = nullptr;
    ZelStringConstructDefault(&x->name, allocator);
    x->flagVaries = false;
    x->firstUpdate = true;
    x->firstFlag = false;
    return x;
}

void ZelEnergyRankerCandidateDestruct(ZelEnergyRankerCandidate *x)
{
    ZelMutexLock(&x->mutex);
    // Leave locks this mutex again while it is held here, which works because the mutex is
    // recursive.
    ZelEnergyRankerCandidateLeave(x);
    ZelStringDestruct(&x->name);
    ZelMutexUnlock(&x->mutex);
    ZelMutexDestruct(&x->mutex);
}

void ZelEnergyRankerCandidateLeave(ZelEnergyRankerCandidate *x)
{
    ZelMutexLock(&x->mutex);
    if (ZelEnergyRanker *r = x->ranker) {
        // The node changes under the ranker's mutex (others' updates unlist candidates).
        ZelMutexLock(&r->mutex);
        // The removal leaves the candidate's own rank as it was, so the rank is reset right after
        // it.
        if (x->node != nullptr) ZelEnergyRankerRemoveCandidate(r, x);
        Store(x->rank, -1);
        x->ranker = nullptr;
        ZelMutexUnlock(&r->mutex);
    }
    ZelMutexUnlock(&x->mutex);
}

ZelBool ZelEnergyRankerCandidateSetName(ZelEnergyRankerCandidate *x, const char *name)
{
    ZelMutexLock(&x->mutex);
    const bool ok = ZelStringAssignCStr(&x->name, name != nullptr ? name : "") != nullptr;
    ZelMutexUnlock(&x->mutex);
    return ok;
}

ZelBool ZelEnergyRankerUpdateCandidate(ZelEnergyRankerCandidate *x, ZelInt8 energy, ZelBool voice, ZelBool *rankChanged)
{
    ZelMutexLock(&x->mutex);
    // Cleared first, so the early returns below report no change.
    if (rankChanged != nullptr) *rankChanged = false;
    // With flags false, false, true the first two updates count as active, and from the third on
    // the flag is used as given, even when it returns to its first value.
    if (x->firstUpdate) {
        x->firstFlag = voice;
        x->firstUpdate = false;
    } else if (voice != x->firstFlag) {
        x->flagVaries = true;
    }
    // Until the flag has changed once, a sender's constant flag says nothing: count it as active.
    Store(x->voice, x->flagVaries ? voice : true);
    Store(x->energy, energy);
    Store(x->lastUpdate, ZelTimeGetCurrentMonotonicTime());
    ZelEnergyRanker *r = x->ranker;
    // Rank 1 has nobody ahead to pass. The new level is stored all the same, for others to compare
    // against in their own updates.
    if (r == nullptr || Load(x->rank) == 1) {
        ZelMutexUnlock(&x->mutex);
        return true;
    }
    const ZelInt before = Load(x->rank);
    ZelMutexLock(&r->mutex);
    // An unlisted candidate takes its node before it passes anyone: when none can be had, nobody
    // moves down for a place that could not be taken, and the ranks stay as they were.
    ZelEnergyRankerNode *spare = nullptr;
    if (x->node == nullptr) {
        spare = static_cast<ZelEnergyRankerNode *>(ZelAllocatorAllocate(r->allocator, sizeof *spare));
        if (spare == nullptr) {
            ZelMutexUnlock(&r->mutex);
            ZelMutexUnlock(&x->mutex);
            return true;
        }
    }
    // A listed candidate starts at its neighbour ahead, an unlisted one at the tail. With A, B, C
    // at ranks 1 to 3, an unlisted D that passes C and B but not A drops C from the list, moves B
    // to 3 and takes rank 2 behind A.
    ZelEnergyRankerNode *d = x->node != nullptr ? x->node->previous : r->last;
    bool stopped = false;
    while (d != nullptr) {
        ZelEnergyRankerCandidate *dc = d->candidate;
        const ZelInt behind = Load(dc->rank) + 1;
        // Read now because d may be freed further down.
        ZelEnergyRankerNode *ahead = d->previous;
        if (!Passes(r, x, dc)) {
            // An unlisted candidate stopped by the holder of the last rank would get rank 4 of 3,
            // so it stays out and its spare node is freed after the walk.
            if (x->node == nullptr && behind <= ZelInt(r->maxRanked)) Place(r, x, &spare, d, behind);
            stopped = true;
            break;
        }
        // The first pass takes a listed candidate's node out and keeps it as the spare, so moving
        // up allocates nothing.
        if (x->node != nullptr) {
            Unlink(r, x->node);
            spare = x->node;
            x->node = nullptr;
        }
        // Reached when an unlisted candidate passes the last one of a full list: that one loses
        // its rank and node to make room.
        if (behind > ZelInt(r->maxRanked)) {
            Store(dc->rank, -1);
            dc->node = nullptr;
            Unlink(r, d);
            FreeNode(r, d);
        } else {
            Store(dc->rank, behind);
        }
        d = ahead;
    }
    // Passed everyone: the front. A candidate that is at the front already (a removal moved it up
    // since its rank was read) stays there.
    if (!stopped && x->node == nullptr) Place(r, x, &spare, nullptr, 1);
    if (spare != nullptr) FreeNode(r, spare);
    // Read before the ranker's mutex is released, since another candidate's update could change it
    // afterwards.
    const ZelInt after = Load(x->rank);
    ZelMutexUnlock(&r->mutex);
    if (after != before) {
        if (rankChanged != nullptr) *rankChanged = true;
        if (after == -1)
            ZEL_LOG_DEBUG(zelEnergyRankerLogCategory, ZEL_FILE_, "Updating candidate %s in ranker %p to unranked with energy %d(dBFS) ",
                          ZelStringCStr(&x->name), static_cast<void *>(r), int(energy));
        else
            ZEL_LOG_DEBUG(zelEnergyRankerLogCategory, ZEL_FILE_, "Updating candidate %s in ranker %p to rank %u with energy %d(dBFS) ",
                          ZelStringCStr(&x->name), static_cast<void *>(r), unsigned(after), int(energy));
    }
    ZelMutexUnlock(&x->mutex);
    return true;
}

void ZelEnergyRankerRemoveCandidate(ZelEnergyRanker *x, ZelEnergyRankerCandidate *candidate)
{
    ZEL_LOG_DEBUG(zelEnergyRankerLogCategory, ZEL_FILE_, "Removing candidate %s in ranker %p with energy %d and rank %d",
                  ZelStringCStr(&candidate->name), static_cast<void *>(x), int(Load(candidate->energy)),
                  Load(candidate->rank));
    ZelMutexLock(&x->mutex);
    if (ZelEnergyRankerNode *n = candidate->node) {
        // Ranks are lowered before the unlink, which clears n->next and would lose the way to
        // those behind.
        for (ZelEnergyRankerNode *b = n->next; b != nullptr; b = b->next)
            Store(b->candidate->rank, Load(b->candidate->rank) - 1);
        Unlink(x, n);
        FreeNode(x, n);
        candidate->node = nullptr;
    }
    ZelMutexUnlock(&x->mutex);
}

ZelBool ZelEnergyExtensionHeaderWrite(ZelInt8 energy, ZelBool voice, ZelDataBuffer *extension, ZelUint id)
{
    // For example, -30 is 0xE2 as a byte; the mask leaves 0x62, and a set voice flag makes it 0xE2
    // again.
    const ZelUint8 byte = static_cast<ZelUint8>((static_cast<ZelUint8>(energy) & 0x7F) | (voice ? 0x80 : 0));
    return ZelRtpExtensionHeaderWriteElement(extension, id, &byte, 1);
}

ZelBool ZelEnergyExtensionHeaderParse(ZelRtpExtensionHeaderParser *, const ZelDataBuffer *element,
                                      ZelMediaPayload *payload, void *)
{
    if (element->length != 1) return false;
    // A payload that already has an energy entry keeps it, and the repeated element is refused.
    if (ZelMediaPayloadGetEntry(payload, ZEL_MEDIAPAYLOAD_TAG_Energy) != nullptr) return false;
    ZelMediaDescription d;
    if (ZelMediaDescriptionConstruct(&d, ZEL_MEDIAPAYLOAD_TAG_Energy, 2, ZelMediaPayloadGetAllocator(payload)) == nullptr)
        return false;
    // The property holds two bytes: the raw 7-bit level, with its sign not yet extended, and then
    // the flag as 0 or 1.
    d.data.data[0] = element->data[0] & 0x7F;
    d.data.data[1] = element->data[0] >> 7;
    const bool stored = ZelMediaPayloadSetEntry(payload, ZEL_MEDIAPAYLOAD_TAG_Energy, &d);
    ZelMediaDescriptionDestruct(&d);
    return stored;
}

ZelInt8 ZelEnergyPropertyGetLevel(const ZelMediaDescription *property)
{
    const ZelUint8 low = property->data.data[0] & 0x7F;
    // Bit 6 is the sign: 0x62 is 98, which becomes 98 - 128 = -30. Results lie between -64 and 63.
    return static_cast<ZelInt8>(low & 0x40 ? int(low) - 128 : int(low));
}

} // extern "C"
