// ZelRedRtp: RTP payloads of redundant audio (RFC 2198). One packet carries the newest encoded
// frame (the primary block, last) and copies of earlier frames (redundant blocks, oldest first),
// each with its payload type and, for the redundant ones, the offset to subtract from the
// packet's timestamp. The encoder appends blocks and writes the payload into the record's own
// output buffer; the decoder reads a received payload into private copies of its blocks.
//
// Wire format: one 4-byte header per redundant block (F = 1, 7-bit payload type, 14-bit
// timestamp offset, 10-bit length), then the 1-byte primary header (F = 0, payload type), then
// the data of every block in the same order; the primary block takes what remains.
#ifndef ZEL_MEDIAPAYLOAD_RED_RTP_H
#define ZEL_MEDIAPAYLOAD_RED_RTP_H

#include "Os/ZelAllocator.h"
#include "Os/ZelDataBuffer.h"
#include "Utils/ZelTypes.h"
#include "Utils/ZelVector.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The most data bytes of a block that is added or encoded. */
#define ZEL_RED_RTP_MaxBlockLength 1024
/* The most a redundant block can announce in its 10-bit length field. */
#define ZEL_RED_RTP_MaxRedundantLength 1023

typedef struct ZelRedRtpBlock {
    ZelUint8 payloadType;      /* 7 bits used */
    ZelUint16 timestampOffset; /* 14 bits used; 0 for the primary block */
    ZelDataBuffer data;        /* shared when added, a private copy when decoded */
    ZelAllocator *allocator;   /* the owning record's */
} ZelRedRtpBlock;

ZEL_VECTOR_DECLARE(ZelRedRtpBlock)

typedef struct ZelRedRtp {
    ZelAllocator *allocator;          /* block vector, decoded block data, the output */
    ZelVector_ZelRedRtpBlock blocks;  /* redundant blocks oldest first, the primary last */
    ZelDataBuffer output;             /* the last encoded payload, reused */
} ZelRedRtp;

/* A block sharing data; NULL (nothing held) when data holds more than 1024 bytes. */
ZelRedRtpBlock *ZelRedRtpBlockConstruct(ZelRedRtpBlock *block, ZelUint8 payloadType, ZelUint16 timestampOffset,
                                        const ZelDataBuffer *data, ZelAllocator *allocator);
/* Copies the other block, sharing its data. Never fails. */
ZelRedRtpBlock *ZelRedRtpBlockAssign(ZelRedRtpBlock *block, const ZelRedRtpBlock *other);
void ZelRedRtpBlockDestruct(ZelRedRtpBlock *block);

/* No blocks, empty output. Never fails. */
ZelRedRtp *ZelRedRtpConstruct(ZelRedRtp *red, ZelAllocator *allocator);
void ZelRedRtpDestruct(ZelRedRtp *red);
/* Takes the other's allocator and a copy of its blocks (data shared); NULL when the copy cannot
   be allocated (the record then holds its old blocks). */
ZelRedRtp *ZelRedRtpAssign(ZelRedRtp *red, const ZelRedRtp *other);
/* Drops every block; the output buffer stays. */
void ZelRedRtpClear(ZelRedRtp *red);
/* Appends a block sharing data. False (WARNING) for more than 1024 bytes, or when memory runs
   out. */
ZelBool ZelRedRtpAddBlock(ZelRedRtp *red, ZelUint8 payloadType, ZelUint16 timestampOffset, const ZelDataBuffer *data);
/* Writes the last min(blocks, maxBlocks) blocks into the output buffer and returns it. A
   redundant block of more than 1023 bytes (which its length field cannot announce) is left out
   with a WARNING; NULL (WARNING) when a block exceeds 1024 bytes, when no block is left, or when
   memory runs out. The output is rewritten in place only while nobody else shares it. */
ZelDataBuffer *ZelRedRtpEncodeToBuf(ZelRedRtp *red, ZelUint maxBlocks);
/* Reads a received payload into the record (cleared by the caller): private copies of every
   block. False for a truncated or inconsistent payload (blocks read before the fault may stay)
   and when memory runs out. */
ZelBool ZelRedRtpDecodeFromBuf(ZelRedRtp *red, const ZelDataBuffer *payload);

#ifdef __cplusplus
}
#endif

#endif
