/*
 * Feeds media packets one by one into a current FEC packet and hands that packet over when its
 * group ends. The current packet is held by a shared pointer that is empty between groups, and the
 * next media packet then allocates a new one. The lists receive further references to the same
 * object, so a later correction through one list is seen through the other.
 */
#include "MediaPayload/ZelUlpFecInOrderSender.h"

namespace {

using FecList = ZelList_ZelSharedPtr_ZelUlpFecPacket;

// Closes the current group onto completed; false (the group stays current) when the node cannot
// be allocated.
bool Close(ZelUlpFecInOrderSender *sender, FecList *completed)
{
    // The list takes its reference before the sender gives up its own, so the FEC packet is never
    // without an owner.
    if (!ZelList_ZelSharedPtr_ZelUlpFecPacketPushBack(completed, &sender->currentFecPacket)) return false;
    ZelSharedPtrReset(&sender->currentFecPacket);
    return true;
}

} // namespace

extern "C" {

ZelUlpFecInOrderSender *ZelUlpFecInOrderSenderConstruct(ZelUlpFecInOrderSender *sender, ZelAllocator *allocator)
{
    ZelSharedPtrConstructEmpty(&sender->currentFecPacket);
    sender->allocator = allocator;
    return sender;
}

void ZelUlpFecInOrderSenderDestruct(ZelUlpFecInOrderSender *sender) { ZelSharedPtrDestruct(&sender->currentFecPacket); }

ZelBool ZelUlpFecInOrderSenderProcessPacket(ZelUlpFecInOrderSender *sender, const ZelRtpHeader *header,
                                            const ZelDataBuffer *payload, ZelBool endOfGroup, FecList *protecting,
                                            FecList *completed)
{
    const ZelUint16 seq = header->sequenceNumber;
    if (!ZelSharedPtrIsEmpty(&sender->currentFecPacket) &&
        !ZelUlpFecPacketCanAddSeq(ZelSharedPtr_ZelUlpFecPacketGet(&sender->currentFecPacket), seq) &&
        !Close(sender, completed))
        return false;
    if (ZelSharedPtrIsEmpty(&sender->currentFecPacket)) {
        auto *fec = static_cast<ZelUlpFecPacket *>(ZelAllocatorAllocate(sender->allocator, sizeof(ZelUlpFecPacket)));
        if (fec == nullptr) return false;
        ZelUlpFecPacketConstruct(fec, sender->allocator);
        // Until this succeeds nothing owns fec, so a failure has to destroy and free it here.
        if (ZelSharedPtr_ZelUlpFecPacketConstruct(&sender->currentFecPacket, fec, sender->allocator) == nullptr) {
            ZelUlpFecPacketDeleter(fec, sender->allocator);
            return false;
        }
    }
    ZelUlpFecPacket *current = ZelSharedPtr_ZelUlpFecPacketGet(&sender->currentFecPacket);
    if (!ZelUlpFecPacketAddMediaPacket(current, header, payload)) return false;
    if (protecting != nullptr && !ZelList_ZelSharedPtr_ZelUlpFecPacketPushBack(protecting, &sender->currentFecPacket))
        return false;
    // Closing comes last, so the packet that ends a group is still protected by that group.
    if (endOfGroup && !Close(sender, completed)) return false;
    return true;
}

} // extern "C"
