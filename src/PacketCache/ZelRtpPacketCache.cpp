/*
 * Keeps copies of RTP packets in a ring and finds them again by sequence number. AddEntry converts
 * the 16-bit number to a wrap-counted one, derives the slot from it, moves the window forward if
 * the number is newer, and has Fill copy the packet in. GetEntry derives the slot the same way and
 * accepts it only if it holds exactly that number, so slots skipped by a jump need no clearing.
 * SetSize rehouses the packets, because a slot depends on the ring's size. The entry functions do
 * the copying and destroying for both the cache and its vector.
 */
#include "PacketCache/ZelRtpPacketCache.h"

#include <utility>

#include "Os/ZelAssert.h"
#include "Os/ZelInitTableProbe.h"
#include "Os/ZelLog.h"
#include "Os/ZelOs.h"
#include "Rtp/ZelRtpModule.h"
#include "Transport/ZelTransportModule.h"
#include "Utils/ZelElementTraits.h"
#include "Utils/ZelUnordered.h"
#include "Utils/ZelUtils.h"
#include "Utils/ZelVectorImpl.h"

#define ZEL_FILE_ "PacketCache/ZelRtpPacketCache"

namespace {

struct EntryTraits {
    using Type = ZelRtpPacketCacheEntry;
    // Copy builds an entry in a slot that holds none, while Assign overwrites a live one; both
    // turn the entry functions' null result into false.
    static bool Copy(ZelRtpPacketCacheEntry *slot, const ZelRtpPacketCacheEntry *src)
    {
        return ZelRtpPacketCacheEntryConstructCopy(slot, src) != nullptr;
    }
    static bool Assign(ZelRtpPacketCacheEntry *x, const ZelRtpPacketCacheEntry *src)
    {
        return ZelRtpPacketCacheEntryAssign(x, src) != nullptr;
    }
    static void Destroy(ZelRtpPacketCacheEntry *x) { ZelRtpPacketCacheEntryDestruct(x); }
    // The payload map keeps its list's sentinel inside the record: exchanged by the map itself.
    static void Swap(ZelRtpPacketCacheEntry *a, ZelRtpPacketCacheEntry *b)
    {
        // The fields are exchanged one by one, so a field added to the entry must be added here as
        // well as in Construct, ConstructCopy, Assign and Reset.
        std::swap(a->state, b->state);
        std::swap(a->header, b->header);
        ZelUnordered_ZelMediaFormatKey__ZelMediaDescriptionSwap(&a->payload, &b->payload);
        std::swap(a->timeAdded, b->timeAdded);
        std::swap(a->retransmitTime, b->retransmitTime);
        std::swap(a->inShaperQueue, b->inShaperQueue);
        std::swap(a->nacked, b->nacked);
        std::swap(a->startEntry, b->startEntry);
        std::swap(a->destructed, b->destructed);
        std::swap(a->wrapCounted, b->wrapCounted);
    }
};

} // namespace

ZEL_VECTOR_DEFINE(ZelRtpPacketCacheEntry, EntryTraits, "PacketCache/ZelRtpPacketCache")

namespace {

// Serial order: a is before b when the 16-bit difference has its top bit set. The cast matters
// because the subtraction is done in int. Before(65530, 5) gives 65525, top bit set, so true;
// Before(5, 65530) gives -65525, which wraps to 11, so false.
bool Before(ZelUint16 a, ZelUint16 b) { return (ZelUint16(a - b) & 0x8000u) != 0; }
bool After(ZelUint16 a, ZelUint16 b) { return Before(b, a); }

// Needs a nonzero size. Wrap-counted numbers can be negative, and % keeps the sign, so size is
// added before the second %: -536 with 100 slots gives -36, then 64.
ZelSizeT Slot(ZelInt64 wrapCounted, ZelSizeT size)
{
    const ZelInt64 s = ZelInt64(size);
    return ZelSizeT(((wrapCounted % s) + s) % s);
}

// The wrap-counted number of seq: the one nearest to the window's end.
ZelInt64 WrapCounted(const ZelRtpPacketCache *c, ZelUint16 seq)
{
    // Works only while endWrapCounted and endSeq agree in their low 16 bits, so both must change
    // together. With both at 65530, seq 3 differs by 9 and becomes 65539. On a new cache, where
    // both are 0, a first seq of 65000 becomes -536.
    return c->endWrapCounted + ZelInt16(ZelUint16(seq - c->endSeq));
}

// Uses only the address of c, for the log, so Construct may call it before any field is set.
ZelSizeT Clamp(ZelRtpPacketCache *c, ZelSizeT size)
{
    if (size <= ZEL_RTP_PACKET_CACHE_MaxSize) return size;
    ZEL_LOG_WARNING(zelPacketCacheLogCategory, ZEL_FILE_, "Requested packet cache size %lu too big, setting to %d for packet cache %p",
                    (unsigned long)size, ZEL_RTP_PACKET_CACHE_MaxSize, (void *)c);
    return ZEL_RTP_PACKET_CACHE_MaxSize;
}

ZelSizeT Size(const ZelRtpPacketCache *c) { return ZelSizeT(c->entries.end - c->entries.begin); }

// Overwrites a slot that is already constructed. AddEntry has moved the window by then, so a
// failed copy leaves the number inside the window with an empty slot, which GetEntry reports as
// not stored.
void Fill(ZelRtpPacketCache *c, ZelRtpPacketCacheEntry *entry, ZelInt64 wrapCounted, const ZelRtpHeader *header,
          const ZelMediaPayload *payload, ZelBool withPayload, ZelBool startEntry, bool *stored)
{
    const ZelUint16 n = header->sequenceNumber;
    ZEL_ASSERT_TEXT(!entry->destructed, "!entry->destructed", "ZelRtpPacketCacheAddEntry", ZEL_FILE_);
    if (startEntry) {
        // A start entry cuts off everything older: the window's start moves up to it, but never
        // back.
        if (Before(c->startSeq, n)) c->startSeq = n;
        entry->startEntry = true;
    } else {
        entry->startEntry = false;
    }
    if (ZelRtpHeaderAssign(&entry->header, header) == nullptr) {
        ZEL_LOG_ERROR(zelPacketCacheLogCategory, ZEL_FILE_, "Error adding RTP Header to cache entry, c=%p, seq=%d", (void *)c, n);
        // Empties the whole slot, so that no mix of the former packet and the new one can be
        // found. When a repeated number is being updated, its earlier copy is lost too.
        ZelRtpPacketCacheEntryReset(entry, c->allocator);
        *stored = false;
        return;
    }
    if (withPayload) {
        if (ZelMediaPayloadAssign(&entry->payload, payload) == nullptr) {
            ZEL_LOG_ERROR(zelPacketCacheLogCategory, ZEL_FILE_, "Error adding entry, c=%p, seq=%d", (void *)c, n);
            ZelRtpPacketCacheEntryReset(entry, c->allocator);
            *stored = false;
            return;
        }
        entry->state = ZEL_RTP_PACKET_CACHE_ENTRY_HeaderAndPayload;
    } else {
        // The slot may still hold the payload of the packet it had before.
        ZelMediaPayloadClear(&entry->payload);
        entry->state = ZEL_RTP_PACKET_CACHE_ENTRY_Header;
    }
    entry->wrapCounted = wrapCounted;
    entry->timeAdded = ZelTimeGetCurrentMonotonicTime();
    entry->retransmitTime = ZEL_TIME_INFINITE;
    entry->inShaperQueue = false;
    entry->nacked = false;
    // Must follow the header copy, which would otherwise bring in the caller's time.
    entry->header.time = ZEL_TIME_INFINITE;
    *stored = true;
}

ZelBool NothingToDo(void) { return true; }

// Each row pairs an initialise function with its counterpart; the last two rows have none.
constexpr ZelInitTableEntry kTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {ZelTransportInitialize, ZelTransportUninitialize},
    {ZelRtpInitialize, ZelRtpUninitialize},
    {ZelMediaPayloadInitialize, ZelMediaPayloadUninitialize},
    {ZelPacketCacheLogCategoryInitialize, nullptr},
    {NothingToDo, nullptr},
};
constexpr auto kRun = zel::inittable::Probed<kTable>();

ZelInt gInitCount = 0;

} // namespace

extern "C" {

ZelInt zelPacketCacheLogCategory = -1;

ZelBool ZelPacketCacheLogCategoryInitialize(void)
{
    zelPacketCacheLogCategory = ZelLogRegisterCategory("ZelPacketCache", "Packet caching and tracking");
    // -1 is also the value before registration, so a failure leaves the variable looking
    // unregistered.
    return zelPacketCacheLogCategory != -1;
}

ZelBool ZelPacketCacheInitialize(void) { return ZelInitTableInitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount); }

void ZelPacketCacheUninitialize(void) { ZelInitTableUninitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount); }

ZelRtpPacketCacheEntry *ZelRtpPacketCacheEntryConstruct(ZelRtpPacketCacheEntry *e, ZelAllocator *allocator)
{
    // The payload comes first because its failure is the one handled here: returning at this point
    // leaves no header to destroy.
    if (ZelMediaPayloadConstruct(&e->payload, allocator) == nullptr) return nullptr;
    ZelRtpHeaderConstruct(&e->header, allocator);
    e->state = ZEL_RTP_PACKET_CACHE_ENTRY_Empty;
    e->timeAdded = ZEL_TIME_INFINITE;
    e->retransmitTime = ZEL_TIME_INFINITE;
    e->inShaperQueue = false;
    e->nacked = false;
    e->startEntry = false;
    e->destructed = false;
    e->wrapCounted = 0;
    return e;
}

ZelRtpPacketCacheEntry *ZelRtpPacketCacheEntryConstructCopy(ZelRtpPacketCacheEntry *e, const ZelRtpPacketCacheEntry *orig)
{
    ZEL_ASSERT_TEXT(!orig->destructed, "!orig->destructed", "ZelRtpPacketCacheEntryConstructCopy", ZEL_FILE_);
    if (ZelRtpHeaderConstructCopy(&e->header, &orig->header) == nullptr) return nullptr;
    if (ZelMediaPayloadConstructCopy(&e->payload, &orig->payload) == nullptr) {
        // Undoes the header copy, so that a failed call leaves nothing for the caller to destroy.
        ZelRtpHeaderDestruct(&e->header);
        return nullptr;
    }
    e->state = orig->state;
    e->timeAdded = orig->timeAdded;
    e->retransmitTime = orig->retransmitTime;
    e->inShaperQueue = orig->inShaperQueue;
    e->nacked = orig->nacked;
    e->startEntry = orig->startEntry;
    e->destructed = false;
    e->wrapCounted = orig->wrapCounted;
    return e;
}

ZelRtpPacketCacheEntry *ZelRtpPacketCacheEntryAssign(ZelRtpPacketCacheEntry *e, const ZelRtpPacketCacheEntry *orig)
{
    // Both entries must be live, since the existing header and payload are overwritten rather than
    // built.
    ZEL_ASSERT_TEXT(!e->destructed && !orig->destructed, "!e->destructed && !orig->destructed", "ZelRtpPacketCacheEntryAssign",
                    ZEL_FILE_);
    if (e == orig) return e;
    if (ZelRtpHeaderAssign(&e->header, &orig->header) == nullptr) return nullptr;
    // If this fails, the header is already the new one while state and wrapCounted are still the
    // old ones, so the target should be reset or discarded. SetSize discards its whole new ring.
    if (ZelMediaPayloadAssign(&e->payload, &orig->payload) == nullptr) return nullptr;
    e->state = orig->state;
    e->timeAdded = orig->timeAdded;
    e->retransmitTime = orig->retransmitTime;
    e->inShaperQueue = orig->inShaperQueue;
    e->nacked = orig->nacked;
    e->startEntry = orig->startEntry;
    e->wrapCounted = orig->wrapCounted;
    return e;
}

void ZelRtpPacketCacheEntryDestruct(ZelRtpPacketCacheEntry *e)
{
    ZEL_ASSERT_TEXT(!e->destructed, "!e->destructed", "ZelRtpPacketCacheEntryDestruct", ZEL_FILE_);
    ZelMediaPayloadDestruct(&e->payload);
    ZelRtpHeaderDestruct(&e->header);
    // Lets the asserts in the other entry functions catch use after destruction and a second
    // destruction.
    e->destructed = true;
}

void ZelRtpPacketCacheEntryReset(ZelRtpPacketCacheEntry *e, ZelAllocator *allocator)
{
    ZEL_ASSERT_TEXT(!e->destructed, "!e->destructed", "ZelRtpPacketCacheEntryReset", ZEL_FILE_);
    // Header and payload stay constructed, so the slot can be filled again or destroyed as usual.
    // The allocator should be the one the entry was built with.
    ZelRtpHeaderDestruct(&e->header);
    ZelRtpHeaderConstruct(&e->header, allocator);
    ZelMediaPayloadClear(&e->payload);
    e->state = ZEL_RTP_PACKET_CACHE_ENTRY_Empty;
    e->timeAdded = ZEL_TIME_INFINITE;
    e->retransmitTime = ZEL_TIME_INFINITE;
    e->inShaperQueue = false;
    e->nacked = false;
    e->startEntry = false;
    e->wrapCounted = 0;
}

ZelRtpPacketCache *ZelRtpPacketCacheConstruct(ZelRtpPacketCache *cache, ZelSizeT size, ZelAllocator *allocator)
{
    size = Clamp(cache, size);
    // A template that the vector copies into each slot. It is destroyed before the result is
    // checked, so both outcomes release it.
    ZelRtpPacketCacheEntry empty;
    if (ZelRtpPacketCacheEntryConstruct(&empty, allocator) == nullptr) return nullptr;
    const bool built = ZelVector_ZelRtpPacketCacheEntryConstructN(&cache->entries, size, &empty, allocator) != nullptr;
    ZelRtpPacketCacheEntryDestruct(&empty);
    if (!built) return nullptr;
    // The start and end values mean nothing until valid is set, but endSeq and endWrapCounted must
    // already agree, because the first AddEntry counts from them.
    cache->startSeq = 0;
    cache->endSeq = 0;
    cache->valid = false;
    cache->allocator = allocator;
    cache->endWrapCounted = 0;
    return cache;
}

void ZelRtpPacketCacheDestruct(ZelRtpPacketCache *cache) { ZelVector_ZelRtpPacketCacheEntryDestruct(&cache->entries); }

ZelSizeT ZelRtpPacketCacheGetSize(const ZelRtpPacketCache *cache) { return Size(cache); }

ZelUint16 ZelRtpPacketCacheGetStartSequenceNumber(const ZelRtpPacketCache *cache) { return cache->startSeq; }

ZelUint16 ZelRtpPacketCacheGetEndSequenceNumber(const ZelRtpPacketCache *cache) { return cache->endSeq; }

// The result points into the ring. Don't keep it across SetSize, which can replace the storage, or
// across AddEntry, which can refill the slot.
ZelRtpPacketCacheEntry *ZelRtpPacketCacheGetEntry(ZelRtpPacketCache *cache, ZelUint16 seq)
{
    const ZelSizeT size = Size(cache);
    if (!cache->valid || size == 0) return nullptr;
    if (After(seq, cache->endSeq) || Before(seq, cache->startSeq)) return nullptr;
    const ZelInt64 wrapCounted = WrapCounted(cache, seq);
    ZelRtpPacketCacheEntry *e = cache->entries.begin + Slot(wrapCounted, size);
    // Being inside the window doesn't prove a packet is stored. With 100 slots, if 50 was stored
    // and 150 skipped, slot 50 still holds 50, and its wrapCounted rejects a lookup of 150. The
    // state test is needed because an empty slot has wrapCounted 0, which is also a real number.
    if (e->state == ZEL_RTP_PACKET_CACHE_ENTRY_Empty || e->header.sequenceNumber != seq || e->wrapCounted != wrapCounted)
        return nullptr;
    return e;
}

ZelBool ZelRtpPacketCacheAddEntry(ZelRtpPacketCache *cache, const ZelRtpHeader *header, const ZelMediaPayload *payload,
                                  ZelBool withPayload, ZelBool startEntry)
{
    const ZelUint16 n = header->sequenceNumber;
    const ZelSizeT size = Size(cache);
    if (size == 0) {
        ZEL_LOG_DEBUG(zelPacketCacheLogCategory, ZEL_FILE_, "Not adding entry, c=%p, seq=%d: cacheSize == %lu", (void *)cache, n,
                      0ul);
        return false;
    }
    bool advance = !cache->valid || After(n, cache->endSeq);
    if (cache->valid && !After(n, cache->endSeq) && Before(n, cache->startSeq)) {
        if (!startEntry) {
            ZEL_LOG_DEBUG(zelPacketCacheLogCategory, ZEL_FILE_, "Not adding entry, c=%p, seq=%d: not in range from seq=%d to seq=%d",
                          (void *)cache, n, cache->startSeq, cache->endSeq);
            return false;
        }
        ZEL_LOG_DEBUG(zelPacketCacheLogCategory, ZEL_FILE_,
                      "Resetting cache: start entry c=%p, seq=%d not in range from seq=%d to seq=%d", (void *)cache, n,
                      cache->startSeq, cache->endSeq);
        // endSeq and endWrapCounted are kept, so the new number is still counted relative to the
        // old end. With valid false, the start is set below to the lowest number that fits, and
        // Fill then raises it to this entry, leaving a window of one number.
        cache->valid = false;
        for (ZelRtpPacketCacheEntry *e = cache->entries.begin; e != cache->entries.end; ++e)
            ZelRtpPacketCacheEntryReset(e, cache->allocator);
        advance = true;
    }
    // Must be computed before endSeq and endWrapCounted change below.
    const ZelInt64 wrapCounted = WrapCounted(cache, n);
    ZelRtpPacketCacheEntry *entry = cache->entries.begin + Slot(wrapCounted, size);
    bool stored = false;
    if (!advance) {
        // Within the window.
        if (entry->state != ZEL_RTP_PACKET_CACHE_ENTRY_Empty && entry->header.sequenceNumber == n &&
            entry->wrapCounted == wrapCounted) {
            ZEL_LOG_DEBUG(zelPacketCacheLogCategory, ZEL_FILE_, "Updating repeated entry, c=%p, seq=%d", (void *)cache, n);
            Fill(cache, entry, wrapCounted, header, payload, withPayload, startEntry, &stored);
            return stored;
        }
    } else {
        // Compared wrap-counted: a shrunk cache keeps a window up to 32767 numbers wide, and a
        // jump ahead can put the new lowest number more than half the numbers past its start,
        // where 16-bit serial order would read it as older and leave the start after the end.
        const ZelInt64 lowestWrapCounted = wrapCounted - ZelInt64(size) + 1;
        // Uses the old end, so it must precede the updates below. With 100 slots and a window of
        // 901 to 1000, adding 1010 makes the lowest 911 and the start moves there; a start of 950
        // would stay. A first packet 1000 opens the window at 901, so late packets from 901 on are
        // still accepted.
        const ZelInt64 startWrapCounted = cache->endWrapCounted - ZelInt64(ZelUint16(cache->endSeq - cache->startSeq));
        if (!cache->valid || startWrapCounted < lowestWrapCounted) cache->startSeq = ZelUint16(lowestWrapCounted);
        cache->valid = true;
        cache->endSeq = n;
        cache->endWrapCounted = wrapCounted;
    }
    ZEL_LOG_DEBUG(zelPacketCacheLogCategory, ZEL_FILE_, "Adding entry, c=%p, seq=%d", (void *)cache, n);
    ZEL_ASSERT_TEXT(entry != nullptr, "entry != NULL", "ZelRtpPacketCacheAddEntry", ZEL_FILE_);
    Fill(cache, entry, wrapCounted, header, payload, withPayload, startEntry, &stored);
    return stored;
}

ZelBool ZelRtpPacketCacheSetSize(ZelRtpPacketCache *cache, ZelSizeT size)
{
    const ZelSizeT oldSize = Size(cache);
    if (size == oldSize) return true;
    size = Clamp(cache, size);
    // Checked again after clamping: a request for 40000 on a ring of 32767 slots changes nothing.
    if (size == oldSize) return true;
    ZelRtpPacketCacheEntry empty;
    if (ZelRtpPacketCacheEntryConstruct(&empty, cache->allocator) == nullptr) return false;
    bool built = false;
    // Packets must be rehoused, not just resized in place: number 250 is in slot 50 of 100 but
    // belongs in slot 10 of 80. valid is set only when the ring has slots, so oldSize is not 0 in
    // this branch.
    if (cache->valid && size != 0) {
        ZelVector_ZelRtpPacketCacheEntry ring;
        if (ZelVector_ZelRtpPacketCacheEntryConstructN(&ring, size, &empty, cache->allocator) != nullptr) {
            built = true;
            const ZelSizeT keep = oldSize < size ? oldSize : size;
            // Walks back from the newest number. At most min(old, new) consecutive numbers are
            // visited, so no two share a slot in either ring. Shrinking from 100 to 10 with the
            // end at 1000 keeps 1000 down to 991; startSeq stays, and GetEntry rejects the older
            // numbers by their wrapCounted.
            for (ZelSizeT k = 0; k < keep && built; ++k) {
                const ZelUint16 seq = ZelUint16(cache->endSeq - k);
                if (Before(seq, cache->startSeq)) break;
                const ZelInt64 wrapCounted = cache->endWrapCounted - ZelInt64(k);
                const ZelRtpPacketCacheEntry *from = cache->entries.begin + Slot(wrapCounted, oldSize);
                // Skips numbers that were never stored or whose slot holds another packet.
                if (from->state == ZEL_RTP_PACKET_CACHE_ENTRY_Empty || from->wrapCounted != wrapCounted) continue;
                built = ZelRtpPacketCacheEntryAssign(ring.begin + Slot(wrapCounted, size), from) != nullptr;
            }
            if (built) built = ZelVector_ZelRtpPacketCacheEntrySwap(&cache->entries, &ring);
            // After a successful swap this frees the old entries; after a failure it frees the
            // partly filled new ring, and the cache's own entries were only read.
            ZelVector_ZelRtpPacketCacheEntryDestruct(&ring);
        }
    } else {
        // Without a valid window there are no packets to move, and with size 0 there is nowhere to
        // put them, so a plain resize is enough.
        built = ZelVector_ZelRtpPacketCacheEntryResize(&cache->entries, size, &empty);
        if (built && size == 0) cache->valid = false;
    }
    ZelRtpPacketCacheEntryDestruct(&empty);
    return built;
}

} // extern "C"
