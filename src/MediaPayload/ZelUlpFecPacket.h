// ZelUlpFecPacket: one forward-error-correction packet (RFC 5109, protection level 0 only). A
// packet protects up to 48 consecutive sequence numbers of one media stream: it holds the XOR of
// their header fields, of their protected lengths and of their protected bytes (the header
// beyond its fixed 12 bytes, then the payload). The sender XORs media packets in and writes the
// packet as the payload of an RTP packet of the FEC stream; the receiver parses it, XORs out the
// media packets that arrived and rebuilds the one still missing.
//
// Mask: sequence number snBase + i (0 <= i <= 47, modulo 2^16) is protected when bit 47 - i of
// snMask is set, so offsets 0 to 15 sit in bits 47 to 32 (the short mask on the wire) and the top
// 16 bits stay clear. While a sending-side packet protects anything, snBase is its first
// protected number; parsed packets may break that and are never added to.
//
// A header of 76 bytes or more (many CSRCs, a long extension) does not fit the fixed scratch area
// its bytes are serialised into: such a media packet is neither protected, subtracted nor used to
// replace a protected header.
#ifndef ZEL_MEDIAPAYLOAD_ULP_FEC_PACKET_H
#define ZEL_MEDIAPAYLOAD_ULP_FEC_PACKET_H

#include "Os/ZelAllocator.h"
#include "Os/ZelDataBuffer.h"
#include "Os/ZelSharedPtr.h"
#include "Rtp/ZelRtpHeader.h"
#include "Utils/ZelList.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZEL_ULP_FEC_PACKET_BITS_IN_LONG_MASK_ 48
/* Size of the scratch area a protected header is serialised into; longer headers are refused. */
#define ZEL_ULP_FEC_PACKET_HEADER_SCRATCH 76

typedef struct ZelUlpFecPacket {
    ZelUint16 snBase;
    ZelUint64 snMask;         /* low 48 bits used */
    ZelUint8 pRecovery;       /* XOR of the padding flags */
    ZelUint8 xRecovery;       /* XOR of the extension flags */
    ZelUint8 ccRecovery;      /* XOR of the CSRC counts */
    ZelUint8 mRecovery;       /* XOR of the marker flags */
    ZelUint8 ptRecovery;      /* XOR of the payload types */
    ZelUint32 tsRecovery;     /* XOR of the timestamps */
    ZelUint16 lengthRecovery; /* XOR of the protected lengths */
    ZelDataBuffer payload;    /* level-0 FEC payload; its length is the protection length */
    ZelAllocator *allocator;  /* grows the payload on the sending side */
} ZelUlpFecPacket;

/* The mask bit of an offset (0 to 47). */
ZelUint64 ZelUlpFecPacketFecMaskBit_(ZelUint offset);

/* SN base 0, empty mask, recovery fields 0, empty payload. Never fails. */
ZelUlpFecPacket *ZelUlpFecPacketConstruct(ZelUlpFecPacket *fec, ZelAllocator *allocator);
/* Parses a received FEC payload; the packet's payload is a view into it (no copy). NULL (nothing
   held) when the bytes are shorter than the header, its mask or its protection length. */
ZelUlpFecPacket *ZelUlpFecPacketConstructFromPayload(ZelUlpFecPacket *fec, const ZelDataBuffer *payload);
void ZelUlpFecPacketDestruct(ZelUlpFecPacket *fec);

ZelBool ZelUlpFecPacketContainsAnySeq(const ZelUlpFecPacket *fec);
ZelBool ZelUlpFecPacketContainsOneSeq(const ZelUlpFecPacket *fec);
/* snBase when nothing is protected. */
ZelUint16 ZelUlpFecPacketGetFirstProtectedSeq(const ZelUlpFecPacket *fec);
ZelUint16 ZelUlpFecPacketGetLastProtectedSeq(const ZelUlpFecPacket *fec);

/* Protection length + 14, or + 18 when an offset above 15 is protected (the long mask). */
ZelUint ZelUlpFecPacketGetEncodedLength(const ZelUlpFecPacket *fec);
/* Writes the packet from the start of out, made exclusive with room for it. False (out unchanged)
   for a protection length above 65535 or when memory runs out. */
ZelBool ZelUlpFecPacketEncodePayload(const ZelUlpFecPacket *fec, ZelDataBuffer *out, ZelAllocator *allocator);

/* Whether seq is not yet protected and spans at most 48 numbers with those that are. */
ZelBool ZelUlpFecPacketCanAddSeq(const ZelUlpFecPacket *fec, ZelUint16 seq);
/* XORs a media packet in. False, nothing changed, when seq may not be added, the header is too
   long for the scratch area or memory runs out. */
ZelBool ZelUlpFecPacketAddMediaPacket(ZelUlpFecPacket *fec, const ZelRtpHeader *header, const ZelDataBuffer *payload);
/* XORs a received media packet out. False, nothing changed, when it is not protected, its header
   is too long for the scratch area or memory runs out (a payload shared with others is copied
   before it is changed). Payload bytes beyond the protection length are ignored. */
ZelBool ZelUlpFecPacketSubtractMediaPacket(ZelUlpFecPacket *fec, const ZelRtpHeader *header, const ZelDataBuffer *payload);
/* Replaces a protected header by one of the same sequence number and length. False, nothing
   changed, otherwise. */
ZelBool ZelUlpFecPacketUpdateMediaHeader(ZelUlpFecPacket *fec, const ZelRtpHeader *oldHeader, const ZelRtpHeader *newHeader);
/* XORs the header's protected fields and its bytes beyond the fixed 12 (at most the payload's
   length) into the packet; returns header length - 12. A header too long for the scratch area
   changes nothing. The payload must be exclusive. */
ZelUint ZelUlpFecPacketXorRtpHeader(ZelUlpFecPacket *fec, const ZelRtpHeader *header);
/* Rebuilds the one missing media packet into a header the caller constructed empty and a payload
   buffer (replaced by a view into the FEC payload). False when more or fewer than one number is
   still protected or the recovered lengths do not fit the FEC payload. */
ZelBool ZelUlpFecPacketGetRecoveredMediaPacket(const ZelUlpFecPacket *fec, ZelUint32 mediaSsrc, ZelRtpHeader *header,
                                               ZelDataBuffer *payload);

void ZelUlpFecXorBytes(ZelUint8 *dst, const ZelUint8 *src, ZelSizeT count);

/* A FEC packet record allocated through an allocator and shared: the FEC receiver holds a packet
   that waits for several missing packets once, the in-order sender hands the packets it fills to
   the media packets they protect and to its caller. */
typedef ZelSharedPtr ZelSharedPtr_ZelUlpFecPacket;
ZEL_LIST_DECLARE(ZelSharedPtr_ZelUlpFecPacket)

/* The deleter of shared FEC packets: destructs the packet and gives its record back to the
   allocator. */
void ZelUlpFecPacketDeleter(void *fec, ZelAllocator *allocator);
/* The first reference to a packet record allocated through allocator (the deleter gives it back
   there). NULL, with sp empty and the packet still the caller's, when memory runs out. */
ZelSharedPtr_ZelUlpFecPacket *ZelSharedPtr_ZelUlpFecPacketConstruct(ZelSharedPtr_ZelUlpFecPacket *sp, ZelUlpFecPacket *fec,
                                                                    ZelAllocator *allocator);
static inline ZelUlpFecPacket *ZelSharedPtr_ZelUlpFecPacketGet(const ZelSharedPtr_ZelUlpFecPacket *sp)
{
    return (ZelUlpFecPacket *)ZelSharedPtrGet(sp);
}

#ifdef __cplusplus
}
#endif

#endif
