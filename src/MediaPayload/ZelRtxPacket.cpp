/*
 * Splits a retransmission payload into a sequence number and the remaining bytes, and joins the
 * two again. Both constructors share the payload's storage instead of copying bytes, so the
 * destructor must run to give that reference back. Encoding takes one more reference of its own,
 * which lets the output be the very buffer the payload came from.
 */
#include "MediaPayload/ZelRtxPacket.h"

#include <cstring>

extern "C" {

ZelRtxPacket *ZelRtxPacketConstructFromPayload(ZelRtxPacket *rtx, const ZelDataBuffer *payload)
{
    if (payload->length < 2) return nullptr;
    rtx->originalSequenceNumber = ZelUint16((ZelUint(payload->data[0]) << 8) | payload->data[1]);
    // A bare sequence number leaves no bytes to view, so the payload becomes an empty buffer.
    if (payload->length == 2) {
        ZelDataBufferConstruct(&rtx->payload, 0, nullptr);
    } else {
        ZelDataBufferConstructView(&rtx->payload, payload, 2);
    }
    return rtx;
}

ZelRtxPacket *ZelRtxPacketConstruct(ZelRtxPacket *rtx, ZelUint16 originalSequenceNumber, const ZelDataBuffer *payload)
{
    rtx->originalSequenceNumber = originalSequenceNumber;
    ZelDataBufferConstructCopy(&rtx->payload, payload);
    return rtx;
}

void ZelRtxPacketDestruct(ZelRtxPacket *rtx) { ZelDataBufferDestruct(&rtx->payload); }

ZelBool ZelRtxPacketEncodePayload(const ZelRtxPacket *rtx, ZelDataBuffer *out, ZelAllocator *allocator)
{
    const ZelUint length = rtx->payload.length;
    // The payload may share out's storage: keep a reference while out is rebuilt.
    ZelDataBuffer source;
    ZelDataBufferConstructCopy(&source, &rtx->payload);
    if (!ZelDataBufferEnsureExclusiveCapacity(out, ZelSizeT(length) + 2, allocator)) {
        ZelDataBufferDestruct(&source);
        return false;
    }
    ZelUint8 *p = out->data;
    // The payload moves before the two number bytes are stored, so they cannot overwrite payload
    // bytes that have yet to be read.
    if (length != 0) std::memmove(p + 2, source.data, length);
    p[0] = ZelUint8(rtx->originalSequenceNumber >> 8);
    p[1] = ZelUint8(rtx->originalSequenceNumber & 0xFFu);
    out->length = length + 2;
    out->bitPos = 0;
    ZelDataBufferDestruct(&source);
    return true;
}

} // extern "C"
