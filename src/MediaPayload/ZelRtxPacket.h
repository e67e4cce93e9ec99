// ZelRtxPacket: the retransmission payload (RFC 4588). A packet that a receiver reports lost is
// resent on the source's secondary SSRC with the retransmission payload type; its payload is the
// original sequence number (2 bytes, big-endian) followed by the original payload.
#ifndef ZEL_MEDIAPAYLOAD_RTX_PACKET_H
#define ZEL_MEDIAPAYLOAD_RTX_PACKET_H

#include "Os/ZelAllocator.h"
#include "Os/ZelDataBuffer.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelRtxPacket {
    ZelUint16 originalSequenceNumber; /* of the packet in the primary stream */
    ZelDataBuffer payload;            /* the original payload */
} ZelRtxPacket;

/* Parses a received retransmission payload: the payload becomes a view of the bytes after the
   sequence number (no copy). NULL (nothing held) for fewer than 2 bytes. */
ZelRtxPacket *ZelRtxPacketConstructFromPayload(ZelRtxPacket *rtx, const ZelDataBuffer *payload);
/* The original sequence number and a shared reference to the original payload. Never fails. */
ZelRtxPacket *ZelRtxPacketConstruct(ZelRtxPacket *rtx, ZelUint16 originalSequenceNumber, const ZelDataBuffer *payload);
void ZelRtxPacketDestruct(ZelRtxPacket *rtx);
/* Writes the retransmission payload into out, made exclusive with room for it from the
   allocator. False (out unchanged) when memory runs out. */
ZelBool ZelRtxPacketEncodePayload(const ZelRtxPacket *rtx, ZelDataBuffer *out, ZelAllocator *allocator);

#ifdef __cplusplus
}
#endif

#endif
