/*
 * Recovers lost RTP media packets from ULP FEC packets over a sliding window of sequence numbers,
 * held as a ring of entries. A media packet is stored in its entry and subtracted from the FEC
 * packets waiting there. A FEC packet has the media already held subtracted on arrival; if several
 * packets are still missing, the entries of those packets share it by reference. Once a FEC packet
 * protects a single packet, that packet is rebuilt, given to the callback and fed back as if it
 * had arrived, which may set off further recoveries.
 */
#include "MediaPayload/ZelUlpFecReceiver.h"

#include <utility>

#include "MediaPayload/ZelMediaPayload.h"
#include "Os/ZelLog.h"
#include "Utils/ZelElementTraits.h"
#include "Utils/ZelVectorImpl.h"

#define ZEL_FILE_ "MediaPayload/ZelUlpFecReceiver"

namespace {

// Element operations for the vector of entries. An entry owns a header, a payload and a list, so
// each operation goes through the entry's own functions or moves the parts one by one.
struct EntryTraits {
    using Type = ZelUlpFecReceiverEntry;
    static bool Copy(Type *slot, const Type *src) { return ZelUlpFecReceiverEntryConstructCopy(slot, src) != nullptr; }
    static bool Assign(Type *x, const Type *src)
    {
        // Copied before x is torn down, so a failed copy leaves x as it was and assigning an entry
        // to itself works.
        Type copy;
        if (ZelUlpFecReceiverEntryConstructCopy(&copy, src) == nullptr) return false;
        ZelUlpFecReceiverEntryDestruct(x);
        // The list's sentinel lives in the record: rebuilt in place, nodes relinked.
        x->receivedMedia = copy.receivedMedia;
        // Plain assignment hands the header and payload over to x, which is why copy is not
        // destructed at the end; the splice empties its list too.
        x->header = copy.header;
        x->payload = copy.payload;
        ZelList_ZelSharedPtr_ZelUlpFecPacketConstruct(&x->fecPackets, copy.fecPackets.allocator);
        ZelList_ZelSharedPtr_ZelUlpFecPacketSplice(&x->fecPackets, ZelList_ZelSharedPtr_ZelUlpFecPacketEnd(&x->fecPackets),
                                                   &copy.fecPackets,
                                                   ZelList_ZelSharedPtr_ZelUlpFecPacketBegin(&copy.fecPackets),
                                                   ZelList_ZelSharedPtr_ZelUlpFecPacketEnd(&copy.fecPackets));
        return true;
    }
    static void Destroy(Type *x) { ZelUlpFecReceiverEntryDestruct(x); }
    // Entries hold a list, whose sentinel points into the record: never exchanged by bytes.
    static void Swap(Type *a, Type *b)
    {
        Type t;
        // t starts empty, and each move empties its source, so each MoveInto below finds the empty
        // destination it needs.
        ZelUlpFecReceiverEntryConstruct(&t, a->fecPackets.allocator);
        MoveInto(&t, a);
        MoveInto(a, b);
        MoveInto(b, &t);
        ZelUlpFecReceiverEntryDestruct(&t);
    }

private:
    // Moves src's contents into dst (whose own contents are empty), leaving src empty.
    static void MoveInto(Type *dst, Type *src)
    {
        using std::swap;
        swap(dst->receivedMedia, src->receivedMedia);
        swap(dst->header, src->header);
        swap(dst->payload, src->payload);
        ZelList_ZelSharedPtr_ZelUlpFecPacketSplice(&dst->fecPackets, ZelList_ZelSharedPtr_ZelUlpFecPacketEnd(&dst->fecPackets),
                                                   &src->fecPackets,
                                                   ZelList_ZelSharedPtr_ZelUlpFecPacketBegin(&src->fecPackets),
                                                   ZelList_ZelSharedPtr_ZelUlpFecPacketEnd(&src->fecPackets));
    }
};

} // namespace

ZEL_VECTOR_DEFINE(ZelUlpFecReceiverEntry, EntryTraits, ZEL_FILE_)

namespace {

using FecList = ZelList_ZelSharedPtr_ZelUlpFecPacket;
using FecIterator = ZelListIterator_ZelSharedPtr_ZelUlpFecPacket;

// Widened to unsigned long to match the %lu in the log formats.
unsigned long Ssrc(const ZelUlpFecReceiver *r) { return r->mediaSsrc; }

ZelSizeT ReceiverSize(const ZelUlpFecReceiver *r) { return ZelSizeT(r->map.end - r->map.begin); }

ZelUlpFecReceiverEntry *ReceiverPos(ZelUlpFecReceiver *r, ZelUint16 seq)
{
    // The size is a power of two, so the mask picks the slot, and because it divides 65536 the
    // slots run on across the wrap: with 256 entries, 65535 is in slot 255 and 0 in slot 0.
    // Callers rule out an empty map first.
    return r->map.begin + (seq & (ReceiverSize(r) - 1));
}

ZelUint16 ReceiverEarliestSeq(const ZelUlpFecReceiver *r)
{
    // The oldest number in the window, modulo 65536: with 256 entries and 100 as the latest, 100 -
    // 256 + 1 gives 65381.
    return ZelUint16(r->latestSeqSeen - ReceiverSize(r) + 1);
}

// Signed distance from b to a across the wrap: Diff(2, 65534) is 4 and Diff(65534, 2) is -4.
// Comparing the raw numbers would get the order wrong there.
ZelInt16 Diff(ZelUint16 a, ZelUint16 b) { return ZelInt16(ZelUint16(a - b)); }

// The entry of seq; the window moves forward to a newer seq (resetting the entries it passes, all
// of them for a jump of N or more) and back to end at an older one (keeping every entry).
ZelUlpFecReceiverEntry *ReceiverGetEntry(ZelUlpFecReceiver *r, ZelUint16 seq)
{
    const ZelSizeT n = ReceiverSize(r);
    if (n == 0) return nullptr;
    // Until something has been seen no number counts as inside, so the first one sets
    // latestSeqSeen whatever its value, with no entry reset.
    const bool inWindow = r->sawSomething && Diff(seq, r->latestSeqSeen) <= 0 && Diff(seq, ReceiverEarliestSeq(r)) >= 0;
    if (!inWindow) {
        if (r->sawSomething && Diff(seq, r->latestSeqSeen) > 0) {
            const ZelSizeT ahead = ZelUint16(seq - r->latestSeqSeen);
            // Here every slot is passed, so one sweep of the map does it without visiting slots
            // repeatedly.
            if (ahead >= n) {
                for (ZelUlpFecReceiverEntry *e = r->map.begin; e != r->map.end; ++e) ZelUlpFecReceiverEntryReset(e);
            } else {
                // The slots of the new numbers still hold those one window older. With 256
                // entries, going from 100 to 103 clears slots 101 to 103, which belonged to 65381
                // to 65383.
                for (ZelSizeT i = 1; i <= ahead; ++i) ZelUlpFecReceiverEntryReset(ReceiverPos(r, ZelUint16(r->latestSeqSeen + i)));
            }
        }
        r->latestSeqSeen = seq;
    }
    r->sawSomething = true;
    return ReceiverPos(r, seq);
}

// Drops every reference the list holds to fec.
void RemoveFrom(FecList *list, const ZelUlpFecPacket *fec)
{
    FecIterator it = ZelList_ZelSharedPtr_ZelUlpFecPacketBegin(list);
    while (!ZelList_ZelSharedPtr_ZelUlpFecPacketIteratorEqual(it, ZelList_ZelSharedPtr_ZelUlpFecPacketEnd(list))) {
        if (ZelSharedPtr_ZelUlpFecPacketGet(ZelList_ZelSharedPtr_ZelUlpFecPacketIteratorContentOf(it)) == fec) {
            // Erase returns the following position, so this branch must not advance the iterator
            // itself.
            it = ZelList_ZelSharedPtr_ZelUlpFecPacketErase(list, it);
        } else {
            it = ZelList_ZelSharedPtr_ZelUlpFecPacketIteratorNext(it);
        }
    }
}

// Rebuilds the one packet that fec still protects, hands it to the callback and stores it.
void ProcessRecoveredPacket(ZelUlpFecReceiver *r, const ZelUlpFecPacket *fec)
{
    ZelRtpHeader header;
    ZelRtpHeaderConstruct(&header, r->allocator);
    ZelDataBuffer payload;
    ZelDataBufferConstruct(&payload, 0, nullptr);
    if (ZelUlpFecPacketGetRecoveredMediaPacket(fec, r->mediaSsrc, &header, &payload)) {
        const ZelUint16 seq = header.sequenceNumber;
        ZEL_LOG_INFO(zelFecLogCategory, ZEL_FILE_, "Recovered packet %u from FEC packet in ULP FEC receiver %p (media ssrc %lu).",
                     ZelUint(seq), static_cast<void *>(r), Ssrc(r));
        // Must come before the packet is fed back, or the call below would find fec waiting in
        // this entry and subtract from it the very packet it produced. For a FEC packet that has
        // just arrived, no list holds it yet and nothing is removed.
        RemoveFrom(&ReceiverPos(r, seq)->fecPackets, fec);
        ++r->recoveredCount;
        // Called before the packet is stored, so in a cascade packets are reported in the order
        // they are rebuilt. Header and payload are locals, destructed when this function ends.
        if (r->recoveredCallback != nullptr) r->recoveredCallback(r, r->userData, &header, &payload);
        // This is the cascade. Say 10, 11 and 12 are missing, one FEC packet covers 10 and 11,
        // another 11 and 12. When 10 arrives, the first rebuilds 11; feeding 11 back leaves the
        // second with just 12, which is rebuilt in a nested call.
        ZelUlpFecReceiverMediaPacketReceived(r, &header, &payload);
    } else {
        ZEL_LOG_WARNING(zelFecLogCategory, ZEL_FILE_,
                        "Error recovering RTP packet %u from FEC packet in media receiver %p (mediaSsrc %lu)",
                        ZelUint(ZelUlpFecPacketGetFirstProtectedSeq(fec)), static_cast<void *>(r), Ssrc(r));
    }
    ZelDataBufferDestruct(&payload);
    ZelRtpHeaderDestruct(&header);
}

// For a FEC packet still owned by the receiving function alone. Once a shared pointer has taken
// it, the last reference frees it and this must not be called.
void FreeFec(ZelUlpFecReceiver *r, ZelUlpFecPacket *fec)
{
    ZelUlpFecPacketDestruct(fec);
    ZelAllocatorDeallocate(r->allocator, fec, sizeof *fec);
}

} // namespace

extern "C" {

// Makes an empty entry. The list keeps the allocator, and Reset and Swap read it back from there.
ZelUlpFecReceiverEntry *ZelUlpFecReceiverEntryConstruct(ZelUlpFecReceiverEntry *entry, ZelAllocator *allocator)
{
    entry->receivedMedia = false;
    ZelRtpHeaderConstruct(&entry->header, allocator);
    ZelDataBufferConstruct(&entry->payload, 0, nullptr);
    ZelList_ZelSharedPtr_ZelUlpFecPacketConstruct(&entry->fecPackets, allocator);
    return entry;
}

// The two steps checked for failure come first, and the header is undone if the list fails, so
// after a null return the entry holds nothing to destruct.
ZelUlpFecReceiverEntry *ZelUlpFecReceiverEntryConstructCopy(ZelUlpFecReceiverEntry *entry,
                                                            const ZelUlpFecReceiverEntry *other)
{
    if (ZelRtpHeaderConstructCopy(&entry->header, &other->header) == nullptr) return nullptr;
    if (ZelList_ZelSharedPtr_ZelUlpFecPacketConstructCopy(&entry->fecPackets, &other->fecPackets) == nullptr) {
        ZelRtpHeaderDestruct(&entry->header);
        return nullptr;
    }
    ZelDataBufferConstructCopy(&entry->payload, &other->payload);
    entry->receivedMedia = other->receivedMedia;
    return entry;
}

void ZelUlpFecReceiverEntryDestruct(ZelUlpFecReceiverEntry *entry)
{
    ZelList_ZelSharedPtr_ZelUlpFecPacketDestruct(&entry->fecPackets);
    ZelDataBufferDestruct(&entry->payload);
    ZelRtpHeaderDestruct(&entry->header);
}

void ZelUlpFecReceiverEntryReset(ZelUlpFecReceiverEntry *entry)
{
    // An entry that never held anything stays as it is: a jump clears whole windows of them.
    if (!entry->receivedMedia && entry->payload.impl == nullptr && entry->header.csrcs == nullptr &&
        entry->header.extensionData.impl == nullptr && ZelList_ZelSharedPtr_ZelUlpFecPacketEmpty(&entry->fecPackets))
        return;
    // Read out first, because the destruct ends the list that holds it.
    ZelAllocator *allocator = entry->fecPackets.allocator;
    ZelUlpFecReceiverEntryDestruct(entry);
    ZelUlpFecReceiverEntryConstruct(entry, allocator);
}

ZelUlpFecReceiver *ZelUlpFecReceiverConstruct(ZelUlpFecReceiver *receiver, ZelUint32 mediaSsrc, ZelSizeT windowSize,
                                              ZelUlpFecReceiverRecoveredCallback callback, void *userData,
                                              ZelAllocator *allocator)
{
    // The divisors of 65536 are the powers of two, which the slot mask in ReceiverPos relies on. A
    // window of 300 is refused, as 65536 % 300 leaves 136.
    if (windowSize < ZEL_ULP_FEC_RECEIVER_MinWindow || windowSize > ZEL_ULP_FEC_RECEIVER_MaxWindow ||
        65536 % windowSize != 0) {
        ZEL_LOG_ERROR(zelFecLogCategory, ZEL_FILE_,
                      "ULP FEC receiver window of %lu sequence numbers refused: it must divide 65536 and lie between %u and %u",
                      static_cast<unsigned long>(windowSize), ZelUint(ZEL_ULP_FEC_RECEIVER_MinWindow),
                      ZelUint(ZEL_ULP_FEC_RECEIVER_MaxWindow));
        return nullptr;
    }
    // A model entry that the vector copies into each slot; it is destructed whether or not that
    // worked. The receiver's other fields are set only once the map exists.
    ZelUlpFecReceiverEntry empty;
    ZelUlpFecReceiverEntryConstruct(&empty, allocator);
    const bool ok = ZelVector_ZelUlpFecReceiverEntryConstructN(&receiver->map, windowSize, &empty, allocator) != nullptr;
    ZelUlpFecReceiverEntryDestruct(&empty);
    if (!ok) return nullptr;
    receiver->allocator = allocator;
    receiver->sawSomething = false;
    receiver->latestSeqSeen = 0;
    receiver->mediaSsrc = mediaSsrc;
    receiver->recoveredCallback = callback;
    receiver->userData = userData;
    receiver->recoveredCount = 0;
    return receiver;
}

// The map is all the receiver owns. FEC packets still waiting are released as the entries listing
// them are destroyed.
void ZelUlpFecReceiverDestruct(ZelUlpFecReceiver *receiver) { ZelVector_ZelUlpFecReceiverEntryDestruct(&receiver->map); }

// Returns false only if the header cannot be stored; a duplicate counts as success.
ZelBool ZelUlpFecReceiverMediaPacketReceived(ZelUlpFecReceiver *r, const ZelRtpHeader *header, const ZelDataBuffer *payload)
{
    const ZelUint16 seq = header->sequenceNumber;
    ZelUlpFecReceiverEntry *entry = ReceiverGetEntry(r, seq);
    if (entry == nullptr) return true;
    if (header->ssrc != r->mediaSsrc) {
        ZEL_LOG_WARNING(zelFecLogCategory, ZEL_FILE_, "Media receiver %p has mediaSsrc %lu, but media packet (seq %u) has ssrc %lu",
                        static_cast<void *>(r), Ssrc(r), ZelUint(seq), static_cast<unsigned long>(header->ssrc));
    }
    // Also catches the original of a packet that was already rebuilt and arrives late. The first
    // copy stays.
    if (entry->receivedMedia) {
        ZEL_LOG_INFO(zelFecLogCategory, ZEL_FILE_, "Media receiver %p (mediaSsrc %lu): received duplicate media packet seq=%u",
                     static_cast<void *>(r), Ssrc(r), ZelUint(seq));
        return true;
    }
    // Done before the entry is marked as received, so on failure the FEC packets waiting here stay
    // in its list.
    if (ZelRtpHeaderAssign(&entry->header, header) == nullptr) return false;
    ZelDataBuffer reference;
    ZelDataBufferConstructCopy(&reference, payload);
    ZelDataBufferDestruct(&entry->payload);
    // The entry takes over the local, which is therefore not destructed.
    entry->payload = reference;
    // Set before the loop below, so that the same number coming back from a nested call is taken
    // as a duplicate.
    entry->receivedMedia = true;

    // The waiting FEC packets leave the entry before any of them recovers (a recovery in cascade
    // may come back to this window).
    FecList waiting;
    ZelList_ZelSharedPtr_ZelUlpFecPacketConstruct(&waiting, entry->fecPackets.allocator);
    ZelList_ZelSharedPtr_ZelUlpFecPacketSplice(&waiting, ZelList_ZelSharedPtr_ZelUlpFecPacketEnd(&waiting), &entry->fecPackets,
                                               ZelList_ZelSharedPtr_ZelUlpFecPacketBegin(&entry->fecPackets),
                                               ZelList_ZelSharedPtr_ZelUlpFecPacketEnd(&entry->fecPackets));
    // Nested calls change the entries' lists but not this local one, so the iterator stays valid
    // and each FEC packet stays referenced. The loop uses the caller's header and payload, not
    // entry, whose slot a nested call may have reset.
    for (FecIterator it = ZelList_ZelSharedPtr_ZelUlpFecPacketBegin(&waiting);
         !ZelList_ZelSharedPtr_ZelUlpFecPacketIteratorEqual(it, ZelList_ZelSharedPtr_ZelUlpFecPacketEnd(&waiting));
         it = ZelList_ZelSharedPtr_ZelUlpFecPacketIteratorNext(it)) {
        ZelUlpFecPacket *fec = ZelSharedPtr_ZelUlpFecPacketGet(ZelList_ZelSharedPtr_ZelUlpFecPacketIteratorContentOf(it));
        if (ZelUlpFecPacketSubtractMediaPacket(fec, header, payload)) {
            ZEL_LOG_DEBUG(zelFecLogCategory, ZEL_FILE_, "Media receiver %p (mediaSsrc %lu): subtracted media packet seq=%u from FEC packet",
                          static_cast<void *>(r), Ssrc(r), ZelUint(seq));
            // With two or more packets left, fec goes on waiting in the entries of the others.
            if (ZelUlpFecPacketContainsOneSeq(fec)) ProcessRecoveredPacket(r, fec);
        } else {
            ZEL_LOG_ERROR(zelFecLogCategory, ZEL_FILE_,
                          "Media receiver %p (mediaSsrc %lu): error subtracting media packet seq=%u from FEC packet",
                          static_cast<void *>(r), Ssrc(r), ZelUint(seq));
        }
    }
    ZelList_ZelSharedPtr_ZelUlpFecPacketDestruct(&waiting);
    return true;
}

// Returns true also for a FEC packet that is merely of no use, being too old or protecting nothing
// that is missing. False means it could not be parsed, protects nothing, or could not be processed
// or stored.
ZelBool ZelUlpFecReceiverFecPacketReceived(ZelUlpFecReceiver *r, const ZelDataBuffer *fecPayload)
{
    if (ReceiverSize(r) == 0) return false;
    // On the heap, since it may outlive this call in the entries' lists. Until a shared pointer
    // owns it, each exit has to free it.
    auto *fec = static_cast<ZelUlpFecPacket *>(ZelAllocatorAllocate(r->allocator, sizeof(ZelUlpFecPacket)));
    if (fec == nullptr) return false;
    if (ZelUlpFecPacketConstructFromPayload(fec, fecPayload) == nullptr) {
        ZEL_LOG_ERROR(zelFecLogCategory, ZEL_FILE_, "Error decoding ULP FEC packet for ULP FEC receiver %p (media ssrc %lu)",
                      static_cast<void *>(r), Ssrc(r));
        // Nothing was constructed, so only the memory is given back.
        ZelAllocatorDeallocate(r->allocator, fec, sizeof *fec);
        return false;
    }
    if (!ZelUlpFecPacketContainsAnySeq(fec)) {
        ZEL_LOG_ERROR(zelFecLogCategory, ZEL_FILE_, "ULP FEC packet for ULP FEC receiver %p (media ssrc %lu) protects no packets!",
                      static_cast<void *>(r), Ssrc(r));
        FreeFec(r, fec);
        return false;
    }
    const ZelUint16 first = ZelUlpFecPacketGetFirstProtectedSeq(fec);
    const ZelUint16 last = ZelUlpFecPacketGetLastProtectedSeq(fec);
    // Before any media packet the FEC packet's last number anchors the window.
    if (r->sawSomething && Diff(last, ReceiverEarliestSeq(r)) < 0) {
        ZEL_LOG_INFO(zelFecLogCategory, ZEL_FILE_,
                     "Ignoring ULP FEC packet protecting seqs %u - %u.  ULP FEC receiver %p (media ssrc %lu) has earliest seq %u.",
                     ZelUint(first), ZelUint(last), static_cast<void *>(r), Ssrc(r), ZelUint(ReceiverEarliestSeq(r)));
        FreeFec(r, fec);
        return true;
    }
    // Called to move the window forward if last is newer; the entry is not needed. It must precede
    // the next check, as it can raise the earliest number. Even without a move first may be too
    // old: with 256 entries and 300 as the latest, the earliest is 45, so a FEC packet over 30 to
    // 50 is dropped here.
    ReceiverGetEntry(r, last);
    if (Diff(first, ReceiverEarliestSeq(r)) < 0) {
        ZEL_LOG_INFO(zelFecLogCategory, ZEL_FILE_,
                     "Ignoring ULP FEC packet protecting seqs %u - %u.  ULP FEC receiver %p (media ssrc %lu) has earliest seq %u.",
                     ZelUint(first), ZelUint(last), static_cast<void *>(r), Ssrc(r), ZelUint(ReceiverEarliestSeq(r)));
        FreeFec(r, fec);
        return true;
    }
    // The subtraction wraps: first 65530 and last 13 give 19 + 1 = 20 numbers.
    const ZelUint span = ZelUint16(last - first) + 1u;
    bool allPresent = true;
    for (ZelUint i = 0; i < span && allPresent; ++i) {
        const ZelUint16 seq = ZelUint16(first + i);
        // Mask bits count from snBase, not from first: with base 100 and 102 and 105 protected,
        // the loop tests bits 2 to 5 and passes over 103 and 104.
        if ((fec->snMask & ZelUlpFecPacketFecMaskBit_(ZelUint16(seq - fec->snBase))) != 0 && !ReceiverPos(r, seq)->receivedMedia)
            allPresent = false;
    }
    if (allPresent) {
        ZEL_LOG_DEBUG(zelFecLogCategory, ZEL_FILE_,
                      "Ignoring ULP FEC packet protecting seqs %u - %u.  Already have all protected packets in ULP FEC receiver %p (media ssrc %lu).",
                      ZelUint(first), ZelUint(last), static_cast<void *>(r), Ssrc(r));
        FreeFec(r, fec);
        return true;
    }
    // Each subtraction takes the packet out of what fec protects, so afterwards the mask names
    // just the missing ones. first and span were fixed beforehand and still cover them.
    for (ZelUint i = 0; i < span; ++i) {
        const ZelUint16 seq = ZelUint16(first + i);
        if ((fec->snMask & ZelUlpFecPacketFecMaskBit_(ZelUint16(seq - fec->snBase))) == 0) continue;
        const ZelUlpFecReceiverEntry *entry = ReceiverPos(r, seq);
        if (!entry->receivedMedia) continue;
        if (!ZelUlpFecPacketSubtractMediaPacket(fec, &entry->header, &entry->payload)) {
            ZEL_LOG_ERROR(zelFecLogCategory, ZEL_FILE_,
                          "Media receiver %p (mediaSsrc %lu): error subtracting media packet seq=%u from FEC packet",
                          static_cast<void *>(r), Ssrc(r), ZelUint(seq));
            // Some packets may already be subtracted, so fec is discarded whole.
            FreeFec(r, fec);
            return false;
        }
    }
    if (ZelUlpFecPacketContainsOneSeq(fec)) {
        ProcessRecoveredPacket(r, fec);
        // It was never put in a list, so this function is still its only owner.
        FreeFec(r, fec);
        return true;
    }
    ZEL_LOG_DEBUG(zelFecLogCategory, ZEL_FILE_,
                  "Media receiver %p (mediaSsrc %lu): FEC packet protecting packets %d - %d could not recover any media packets (multiple source packets lost)",
                  static_cast<void *>(r), Ssrc(r), int(first), int(last));
    ZelSharedPtr_ZelUlpFecPacket shared;
    if (ZelSharedPtr_ZelUlpFecPacketConstruct(&shared, fec, r->allocator) == nullptr) {
        ZEL_LOG_ERROR(zelFecLogCategory, ZEL_FILE_,
                      "Error constructing shared pointer to ULP FEC packet for ULP FEC receiver %p (media ssrc %lu)",
                      static_cast<void *>(r), Ssrc(r));
        FreeFec(r, fec);
        return false;
    }
    // Each missing packet's entry gets a reference, so whichever arrives first finds fec. If a
    // push fails the loop stops, and entries already served keep theirs.
    bool stored = true;
    for (ZelUint i = 0; i < span && stored; ++i) {
        const ZelUint16 seq = ZelUint16(first + i);
        if ((fec->snMask & ZelUlpFecPacketFecMaskBit_(ZelUint16(seq - fec->snBase))) == 0) continue;
        stored = ZelList_ZelSharedPtr_ZelUlpFecPacketPushBack(&ReceiverPos(r, seq)->fecPackets, &shared);
    }
    // Drops the local reference; from here the lists alone keep fec alive.
    ZelSharedPtrDestruct(&shared);
    return stored;
}

} // extern "C"
