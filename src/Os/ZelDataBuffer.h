// ZelDataBuffer: the byte buffer in which packets, messages and bitstreams travel. Its storage is
// reference-counted and shared between copies; a buffer about to be written is first made
// exclusive. A bit position lets writers append fields of 1 to 64 bits, most significant bit
// first, and readers look at them.
//
// Bit stores and peeks work on whole bytes with fixed-size accesses: a store at bit p touches a
// fixed number of bytes from byte p / 8 on (2 for the 8-bit form, 3 for 16, 5 for 32, 9 for 64),
// keeps the bits of the first byte before p, writes the value and clears every later bit of the
// bytes it touches. Writers therefore build a message strictly front to back. Every storage
// block carries 8 spare bytes beyond its capacity so that these accesses never leave it.
// Peeks are bounded by the capacity, not the length: readers check the readable bits first.
#ifndef ZEL_OS_DATA_BUFFER_H
#define ZEL_OS_DATA_BUFFER_H

#include <string.h>

#include "Os/ZelAllocator.h"
#include "Os/ZelAssert.h"
#include "Utils/ZelTypes.h"
#include "Utils/ZelVector.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZEL_DATA_BUFFER_FILE_ "Os/ZelDataBuffer"

/* The largest capacity (exclusive): bit positions of the whole capacity must fit the 32-bit
   bit position. */
#define ZEL_DATA_BUFFER_MAX_CAPACITY ((ZelSizeT)(0xFFFFFFFFu / 8))

/* Bytes beyond the capacity that bit accesses may touch. */
#define ZEL_DATA_BUFFER_SPARE 8

/* The shared storage, one block: this header, capacity bytes, 8 spare bytes. */
typedef struct ZelDataBufferImpl {
    ZelInt32 refCount;       /* atomic: the buffers referring to the storage */
    ZelUint capacity;        /* usable bytes, at least 1 */
    ZelAllocator *allocator; /* where the block came from and goes back to */
} ZelDataBufferImpl;

typedef struct ZelDataBuffer {
    ZelDataBufferImpl *impl; /* NULL for a buffer without storage */
    ZelUint8 *data;          /* first byte of this buffer's data, within the storage */
    ZelUint length;          /* valid bytes from data */
    ZelUint bitPos;          /* counted from bit 7 of the byte at data */
} ZelDataBuffer;

static inline ZelUint8 *ZelDataBufferImplBytes_(ZelDataBufferImpl *impl) { return (ZelUint8 *)(impl + 1); }

static inline void ZelDataBufferImplIncrementRefCount_(ZelDataBufferImpl *impl)
{
    ZelInt32 newVal = __atomic_add_fetch(&impl->refCount, 1, __ATOMIC_RELAXED);
    ZEL_ASSERT_TEXT(newVal > 1, "newVal > 1", "ZelDataBufferImplIncrementRefCount_", ZEL_DATA_BUFFER_FILE_);
}

/* capacity 0: no storage. NULL when the storage cannot be allocated. */
ZEL_EXPORT ZelDataBuffer *ZelDataBufferConstruct(ZelDataBuffer *b, ZelSizeT capacity, ZelAllocator *allocator);

/* Shares the other's storage: same data and length, bit position 0. Never fails. */
static inline ZelDataBuffer *ZelDataBufferConstructCopy(ZelDataBuffer *b, const ZelDataBuffer *other)
{
    b->impl = other->impl;
    if (b->impl != NULL) ZelDataBufferImplIncrementRefCount_(b->impl);
    b->data = other->data;
    b->length = other->length;
    b->bitPos = 0;
    return b;
}

/* A view: shares the other's storage, its data starting offset bytes later and its length
   covering the rest (headers are stripped this way without copying); bit position 0. */
static inline ZelDataBuffer *ZelDataBufferConstructView(ZelDataBuffer *b, const ZelDataBuffer *other, ZelUint offset)
{
    ZEL_ASSERT_TEXT(offset <= other->length, "offset <= other->length", "ZelDataBufferConstructView",
                    ZEL_DATA_BUFFER_FILE_);
    ZelDataBufferConstructCopy(b, other);
    if (b->data != NULL) b->data += offset;
    b->length -= offset;
    return b;
}

/* Drops the reference to the storage (the last one frees it) and leaves the buffer without
   storage. */
ZEL_EXPORT void ZelDataBufferDestruct(ZelDataBuffer *b);

static inline ZelUint ZelDataBufferGetLength(const ZelDataBuffer *b) { return b->length; }
static inline const ZelUint8 *ZelDataBufferGetDataConst(const ZelDataBuffer *b) { return b->data; }

/* Bytes from data to the end of the capacity; 0 without storage. */
static inline ZelUint ZelDataBufferGetCapacity(const ZelDataBuffer *b)
{
    if (b->impl == NULL) return 0;
    return (ZelUint)(ZelDataBufferImplBytes_(b->impl) + b->impl->capacity - b->data);
}

static inline ZelUint ZelDataBufferGetRemainingWritableBitCount(const ZelDataBuffer *b)
{
    ZelUint bitCapacity = 8 * ZelDataBufferGetCapacity(b);
    ZEL_ASSERT_TEXT(bitCapacity >= b->bitPos, "bitCapacity >= b->bitPos", "ZelDataBufferGetRemainingWritableBitCount",
                    ZEL_DATA_BUFFER_FILE_);
    return bitCapacity - b->bitPos;
}

static inline ZelUint ZelDataBufferGetRemainingWritableByteCount(const ZelDataBuffer *b)
{
    ZelUint capacity = ZelDataBufferGetCapacity(b);
    ZelUint bytePos = (b->bitPos + 7) / 8;
    ZEL_ASSERT_TEXT(bytePos <= capacity, "bytePos <= capacity", "ZelDataBufferGetRemainingWritableByteCount",
                    ZEL_DATA_BUFFER_FILE_);
    return capacity - bytePos;
}

static inline ZelUint ZelDataBufferGetRemainingReadableBitCount(const ZelDataBuffer *b)
{
    ZelUint64 bits = 8 * (ZelUint64)b->length;
    return bits > b->bitPos ? (ZelUint)(bits - b->bitPos) : 0;
}

static inline ZelBool ZelDataBufferIsExclusive(const ZelDataBuffer *b)
{
    if (b->impl == NULL) return true;
    ZelInt32 refCount = __atomic_load_n(&b->impl->refCount, __ATOMIC_ACQUIRE);
    ZEL_ASSERT_TEXT(refCount > 0, "refCount > 0", "ZelDataBufferIsExclusive", ZEL_DATA_BUFFER_FILE_);
    return refCount == 1;
}

/* Big-endian loads and stores of the fixed windows. */
static inline ZelUint16 ZelDataBufferLoad16_(const ZelUint8 *p)
{
    ZelUint16 v;
    memcpy(&v, p, sizeof v);
    return __builtin_bswap16(v);
}
static inline ZelUint32 ZelDataBufferLoad32_(const ZelUint8 *p)
{
    ZelUint32 v;
    memcpy(&v, p, sizeof v);
    return __builtin_bswap32(v);
}
static inline ZelUint64 ZelDataBufferLoad64_(const ZelUint8 *p)
{
    ZelUint64 v;
    memcpy(&v, p, sizeof v);
    return __builtin_bswap64(v);
}
static inline void ZelDataBufferStore16_(ZelUint8 *p, ZelUint16 v)
{
    v = __builtin_bswap16(v);
    memcpy(p, &v, sizeof v);
}
static inline void ZelDataBufferStore32_(ZelUint8 *p, ZelUint32 v)
{
    v = __builtin_bswap32(v);
    memcpy(p, &v, sizeof v);
}
static inline void ZelDataBufferStore64_(ZelUint8 *p, ZelUint64 v)
{
    v = __builtin_bswap64(v);
    memcpy(p, &v, sizeof v);
}

static inline void ZelDataBufferAdvance_(ZelDataBuffer *b, ZelUint nBits)
{
    b->bitPos += nBits;
    b->length = (b->bitPos + 7) / 8;
}

/* Stores the low nBits (1 to 8) of value at the bit position; touches 2 bytes. */
static inline void ZelDataBufferWriteBits8(ZelDataBuffer *b, ZelUint8 value, ZelUint nBits)
{
    ZEL_ASSERT_TEXT(nBits > 0, "nBits > 0", "ZelDataBufferWriteBits8", ZEL_DATA_BUFFER_FILE_);
    ZEL_ASSERT_TEXT(nBits <= 8, "nBits <= 8", "ZelDataBufferWriteBits8", ZEL_DATA_BUFFER_FILE_);
    ZEL_ASSERT_TEXT(ZelDataBufferGetRemainingWritableBitCount(b) >= nBits,
                    "ZelDataBufferGetRemainingWritableBitCount(b) >= nBits", "ZelDataBufferWriteBits8",
                    ZEL_DATA_BUFFER_FILE_);
    ZelUint8 *p = b->data + b->bitPos / 8;
    ZelUint shift = b->bitPos % 8;
    ZelUint32 keep = ZelDataBufferLoad16_(p) & ~(0xFFFFu >> shift) & 0xFFFFu;
    ZelUint32 v = (ZelUint32)value & (0xFFu >> (8 - nBits));
    ZelDataBufferStore16_(p, (ZelUint16)(keep | (v << (16 - shift - nBits))));
    ZelDataBufferAdvance_(b, nBits);
}

/* nBits 1 to 16; touches 3 bytes (the 4-byte access leaves the fourth as it was). */
static inline void ZelDataBufferWriteBits16(ZelDataBuffer *b, ZelUint16 value, ZelUint nBits)
{
    ZEL_ASSERT_TEXT(nBits > 0, "nBits > 0", "ZelDataBufferWriteBits16", ZEL_DATA_BUFFER_FILE_);
    ZEL_ASSERT_TEXT(nBits <= 16, "nBits <= 16", "ZelDataBufferWriteBits16", ZEL_DATA_BUFFER_FILE_);
    ZEL_ASSERT_TEXT(ZelDataBufferGetRemainingWritableBitCount(b) >= nBits,
                    "ZelDataBufferGetRemainingWritableBitCount(b) >= nBits", "ZelDataBufferWriteBits16",
                    ZEL_DATA_BUFFER_FILE_);
    ZelUint8 *p = b->data + b->bitPos / 8;
    ZelUint shift = b->bitPos % 8;
    ZelUint32 w = ZelDataBufferLoad32_(p);
    ZelUint32 keep = (w & ~(0xFFFFFFFFu >> shift)) | (w & 0xFFu);
    ZelUint32 v = (ZelUint32)value & (0xFFFFu >> (16 - nBits));
    ZelDataBufferStore32_(p, keep | (v << (32 - shift - nBits)));
    ZelDataBufferAdvance_(b, nBits);
}

/* nBits 1 to 32; touches 5 bytes (the 8-byte access leaves the last three as they were). */
static inline void ZelDataBufferWriteBits32(ZelDataBuffer *b, ZelUint32 value, ZelUint nBits)
{
    ZEL_ASSERT_TEXT(nBits > 0, "nBits > 0", "ZelDataBufferWriteBits32", ZEL_DATA_BUFFER_FILE_);
    ZEL_ASSERT_TEXT(nBits <= 32, "nBits <= 32", "ZelDataBufferWriteBits32", ZEL_DATA_BUFFER_FILE_);
    ZEL_ASSERT_TEXT(ZelDataBufferGetRemainingWritableBitCount(b) >= nBits,
                    "ZelDataBufferGetRemainingWritableBitCount(b) >= nBits", "ZelDataBufferWriteBits32",
                    ZEL_DATA_BUFFER_FILE_);
    ZelUint8 *p = b->data + b->bitPos / 8;
    ZelUint shift = b->bitPos % 8;
    ZelUint64 w = ZelDataBufferLoad64_(p);
    ZelUint64 keep = (w & ~(0xFFFFFFFFFFFFFFFFull >> shift)) | (w & 0xFFFFFFull);
    ZelUint64 v = (ZelUint64)value & (0xFFFFFFFFull >> (32 - nBits));
    ZelDataBufferStore64_(p, keep | (v << (64 - shift - nBits)));
    ZelDataBufferAdvance_(b, nBits);
}

/* nBits 1 to 64; touches 9 bytes. */
ZEL_EXPORT void ZelDataBufferWriteBits64(ZelDataBuffer *b, ZelUint64 value, ZelUint nBits);

static inline ZelUint8 ZelDataBufferPeekBits8(const ZelDataBuffer *b, ZelUint nBits)
{
    ZEL_ASSERT_TEXT(nBits > 0, "nBits > 0", "ZelDataBufferPeekBits8", ZEL_DATA_BUFFER_FILE_);
    ZEL_ASSERT_TEXT(nBits <= 8, "nBits <= 8", "ZelDataBufferPeekBits8", ZEL_DATA_BUFFER_FILE_);
    ZEL_ASSERT_TEXT(ZelDataBufferGetRemainingWritableBitCount(b) >= nBits,
                    "ZelDataBufferGetRemainingWritableBitCount(b) >= nBits", "ZelDataBufferPeekBits8",
                    ZEL_DATA_BUFFER_FILE_);
    ZelUint32 w = ZelDataBufferLoad16_(b->data + b->bitPos / 8);
    return (ZelUint8)((w >> (16 - b->bitPos % 8 - nBits)) & (0xFFu >> (8 - nBits)));
}

static inline ZelUint16 ZelDataBufferPeekBits16(const ZelDataBuffer *b, ZelUint nBits)
{
    ZEL_ASSERT_TEXT(nBits > 0, "nBits > 0", "ZelDataBufferPeekBits16", ZEL_DATA_BUFFER_FILE_);
    ZEL_ASSERT_TEXT(nBits <= 16, "nBits <= 16", "ZelDataBufferPeekBits16", ZEL_DATA_BUFFER_FILE_);
    ZEL_ASSERT_TEXT(ZelDataBufferGetRemainingWritableBitCount(b) >= nBits,
                    "ZelDataBufferGetRemainingWritableBitCount(b) >= nBits", "ZelDataBufferPeekBits16",
                    ZEL_DATA_BUFFER_FILE_);
    ZelUint32 w = ZelDataBufferLoad32_(b->data + b->bitPos / 8);
    return (ZelUint16)((w >> (32 - b->bitPos % 8 - nBits)) & (0xFFFFu >> (16 - nBits)));
}

static inline ZelUint32 ZelDataBufferPeekBits32(const ZelDataBuffer *b, ZelUint nBits)
{
    ZEL_ASSERT_TEXT(nBits > 0, "nBits > 0", "ZelDataBufferPeekBits32", ZEL_DATA_BUFFER_FILE_);
    ZEL_ASSERT_TEXT(nBits <= 32, "nBits <= 32", "ZelDataBufferPeekBits32", ZEL_DATA_BUFFER_FILE_);
    ZEL_ASSERT_TEXT(ZelDataBufferGetRemainingWritableBitCount(b) >= nBits,
                    "ZelDataBufferGetRemainingWritableBitCount(b) >= nBits", "ZelDataBufferPeekBits32",
                    ZEL_DATA_BUFFER_FILE_);
    ZelUint64 w = ZelDataBufferLoad64_(b->data + b->bitPos / 8);
    return (ZelUint32)((w >> (64 - b->bitPos % 8 - nBits)) & (0xFFFFFFFFull >> (32 - nBits)));
}

ZEL_EXPORT ZelUint64 ZelDataBufferPeekBits64(const ZelDataBuffer *b, ZelUint nBits);

/* Copies count bytes at the (byte-aligned) bit position; the length grows by count. */
static inline void ZelDataBufferWriteBytes(ZelDataBuffer *b, const void *bytes, ZelUint count)
{
    ZelUint64 srcBits = 8 * (ZelUint64)count;
    ZEL_ASSERT_TEXT(b->bitPos % 8 == 0, "b->bitPos % 8 == 0", "ZelDataBufferWriteBytes", ZEL_DATA_BUFFER_FILE_);
    ZEL_ASSERT_TEXT(ZelDataBufferGetRemainingWritableBitCount(b) >= srcBits,
                    "ZelDataBufferGetRemainingWritableBitCount(b) >= srcBits", "ZelDataBufferWriteBytes",
                    ZEL_DATA_BUFFER_FILE_);
    if (count == 0) return;
    memmove(b->data + b->bitPos / 8, bytes, count);
    b->bitPos += 8 * count;
    b->length += count;
}

static inline void ZelDataBufferWriteBuffer(ZelDataBuffer *b, const ZelDataBuffer *src)
{
    ZelDataBufferWriteBytes(b, src->data, src->length);
}

/* Same length, and the same data or equal bytes. */
ZEL_EXPORT ZelBool ZelDataBufferEqual(const ZelDataBuffer *a, const ZelDataBuffer *b);

/* Gives the buffer storage of its own, copying the bytes from data to the end of the capacity;
   false (unchanged) when that storage cannot be allocated. */
ZEL_EXPORT ZelBool ZelDataBufferMakeExclusive(ZelDataBuffer *b);

/* Exclusive storage of at least capacity bytes that keeps the content (length and bit position
   kept); a capacity below the length stops the process. False (unchanged) on failure. */
ZEL_EXPORT ZelBool ZelDataBufferReserveExclusive(ZelDataBuffer *b, ZelSizeT capacity, ZelAllocator *allocator);

/* Exclusive storage of at least capacity bytes; new storage starts empty (length and bit
   position 0). False (unchanged) on failure. */
ZEL_EXPORT ZelBool ZelDataBufferEnsureExclusiveCapacity(ZelDataBuffer *b, ZelSizeT capacity, ZelAllocator *allocator);

/* Vector of buffers: copies share storage (bit position 0), removal drops the reference. */
ZEL_VECTOR_DECLARE_API(ZelDataBuffer, ZEL_EXPORT)

#ifdef __cplusplus
}
#endif

#endif
