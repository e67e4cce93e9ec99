// ZelRtpHeader: the fixed RTP header (version 2) with its CSRC list and header extension, as the
// system builds it for every packet it sends and parses it from every packet it receives. The
// parser is a decoder of outside input: bytes in, a header and a payload view out; it checks
// every length before it reads. The same module looks up the static payload types and holds the
// RTP module's initialisation pair.
#ifndef ZEL_RTP_RTP_HEADER_H
#define ZEL_RTP_RTP_HEADER_H

#include "Os/ZelAllocator.h"
#include "Os/ZelDataBuffer.h"
#include "Os/ZelTime.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZEL_RTP_HEADER_MaxCsrcs 15
/* The fixed part: flags, payload type, sequence number, timestamp, SSRC. */
#define ZEL_RTP_HEADER_FixedLength 12
/* The profile word of the one-byte header-extension form. */
#define ZEL_RTP_HEADER_ExtensionProfileOneByte 0xBEDE

typedef struct ZelRtpHeader {
    ZelBool padding;   /* P: the packet ends in padding whose length is its last byte */
    ZelBool extension; /* X: a header extension follows the CSRC list */
    ZelBool marker;
    ZelUint8 payloadType; /* 0 to 127 */
    ZelUint16 sequenceNumber;
    ZelUint16 extensionProfile; /* the word that opens the extension */
    ZelUint32 timestamp;
    ZelUint32 ssrc;
    ZelUint32 csrcCount; /* 0 to 15 */
    ZelUint32 *csrcs;    /* NULL, or room for 15, host order; from allocator */
    ZelDataBuffer extensionData; /* the extension's words without its 4-byte header; a multiple
                                    of 4 bytes whenever extension is set */
    ZelAllocator *allocator;
    ZelTime time; /* construction time, or the receive time of a parsed packet */
} ZelRtpHeader;

/* No flags, no CSRCs, no extension data; time is now. Sequence number, timestamp, SSRC and the
   profile word are the caller's to set. Never fails. */
ZelRtpHeader *ZelRtpHeaderConstruct(ZelRtpHeader *x, ZelAllocator *allocator);
/* Shares the other's extension storage and copies its CSRCs into an array from the other's
   allocator. NULL (nothing held) when that array cannot be allocated. */
ZelRtpHeader *ZelRtpHeaderConstructCopy(ZelRtpHeader *x, const ZelRtpHeader *other);
/* As the copy, keeping the header's own allocator. NULL when the CSRC array cannot be allocated
   (the header stays destructible). */
ZelRtpHeader *ZelRtpHeaderAssign(ZelRtpHeader *x, const ZelRtpHeader *other);
void ZelRtpHeaderDestruct(ZelRtpHeader *x);

static inline ZelUint16 ZelRtpHeaderGetSequenceNumber(const ZelRtpHeader *x) { return x->sequenceNumber; }

/* Sets the X bit and the profile word and makes data the extension data, padded with zero bytes
   to a multiple of 4 (sharing data's storage when no padding is needed). False when memory runs
   out; the header is then unchanged. */
ZelBool ZelRtpHeaderSetExtension(ZelRtpHeader *x, ZelUint16 profile, const ZelDataBuffer *data);
/* Appends a CSRC; false when 15 are present or the array cannot be allocated. */
ZelBool ZelRtpHeaderAddCsrc(ZelRtpHeader *x, ZelUint32 csrc);
/* 12 + 4 per CSRC, plus 4 + the extension data when the X bit is set. */
ZelUint ZelRtpHeaderGetLength(const ZelRtpHeader *x);
/* Writes ZelRtpHeaderGetLength bytes at out (no payload, no padding); returns the byte behind. */
ZelUint8 *ZelRtpHeaderWrite(const ZelRtpHeader *x, ZelUint8 *out);
/* Parses a received packet into a constructed header: time becomes receiveTime, the extension
   data and the payload become views into the packet (no copy). False for a packet that is not
   RTP version 2 or is too short for its header, CSRCs or extension, and when the CSRC array
   cannot be allocated; the header stays destructible and the payload is left empty. */
ZelBool ZelRtpHeaderAssignFromBuffer(ZelRtpHeader *x, const ZelDataBuffer *packet, ZelTime receiveTime,
                                     ZelDataBuffer *payload);

/* The static payload type of an encoding name (any case), clock rate and channel count (0 counts
   as 1); -1 when there is none. */
ZelInt ZelRtpGetStaticPayloadType(const char *encodingName, ZelUint clockRate, ZelUint channels);

#ifdef __cplusplus
}
#endif

#endif
