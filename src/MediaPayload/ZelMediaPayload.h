// ZelMediaPayload: what travels with every RTP packet between the network and the codecs, as a
// small hash map from a four-character tag to a ZelMediaDescription (the tag and a data buffer):
// the payload bytes, the raw header-extension bytes, the parsed values of the header extensions.
// Buffers are shared by reference count, so copying a payload never copies packet bytes. A
// payload has no lock; one thread owns it at a time.
//
// The same module registers the log categories of the whole media payload layer.
#ifndef ZEL_MEDIAPAYLOAD_MEDIA_PAYLOAD_H
#define ZEL_MEDIAPAYLOAD_MEDIA_PAYLOAD_H

#include "Os/ZelAllocator.h"
#include "Os/ZelDataBuffer.h"
#include "Utils/ZelTypes.h"
#include "Utils/ZelUnordered.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Four characters, the first in the least significant byte, so that the value's bytes in memory
   read the tag from left to right. */
typedef ZelUint ZelMediaFormatKey;

#define ZEL_MEDIA_FORMAT_KEY(a, b, c, d) \
    ((ZelMediaFormatKey)(ZelUint8)(a) | ((ZelMediaFormatKey)(ZelUint8)(b) << 8) | ((ZelMediaFormatKey)(ZelUint8)(c) << 16) | \
     ((ZelMediaFormatKey)(ZelUint8)(d) << 24))

/* The RTP payload bytes. */
#define ZEL_MEDIAPAYLOAD_TAG_Packet ZEL_MEDIA_FORMAT_KEY('#', 'P', 'K', 'T')
/* The raw header-extension bytes. */
#define ZEL_MEDIAPAYLOAD_TAG_RawExtension ZEL_MEDIA_FORMAT_KEY('#', 'R', 'X', 'H')
/* 8 bytes: round-trip estimate and send time, two 32-bit words in host order. */
#define ZEL_MEDIAPAYLOAD_TAG_Tfrc ZEL_MEDIA_FORMAT_KEY('#', 'T', 'F', 'R')
/* 4 bytes: the 24-bit session sequence number as a 32-bit word in host order. */
#define ZEL_MEDIAPAYLOAD_TAG_SessionSequence ZEL_MEDIA_FORMAT_KEY('#', 'S', 'S', 'Q')
/* 3 bytes: generation rank, size and round as received. */
#define ZEL_MEDIAPAYLOAD_TAG_SelSourceGeneration ZEL_MEDIA_FORMAT_KEY('#', 'S', 'S', 'G')
/* 20 bytes: up to 16 identifier octets, then at byte 16 their count as a 32-bit word. */
#define ZEL_MEDIAPAYLOAD_TAG_SelSourceIdentifier ZEL_MEDIA_FORMAT_KEY('#', 'S', 'S', 'I')
/* 2 bytes: the 7-bit energy level in the low bits of byte 0, the voice flag in byte 1. */
#define ZEL_MEDIAPAYLOAD_TAG_Energy ZEL_MEDIA_FORMAT_KEY('#', 'E', 'N', 'G')

typedef struct ZelMediaDescription {
    ZelMediaFormatKey tag; /* the key it is stored under */
    ZelDataBuffer data;
} ZelMediaDescription;

ZEL_UNORDERED_DECLARE(ZelMediaFormatKey, ZelMediaDescription)

typedef ZelUnordered_ZelMediaFormatKey__ZelMediaDescription ZelMediaPayload;

/* byte0 + 2 * byte1 + 3 * byte2 + 4 * byte3, byte0 the first character. */
ZelUint ZelMediaFormatKeyHash(const ZelMediaFormatKey *key);

/* Empty, 2 buckets; nodes and buckets from the allocator. NULL (nothing held) on failure. */
ZelMediaPayload *ZelMediaPayloadConstruct(ZelMediaPayload *x, ZelAllocator *allocator);
/* Shares every buffer of other (bit positions 0). NULL (nothing held) on failure. */
ZelMediaPayload *ZelMediaPayloadConstructCopy(ZelMediaPayload *x, const ZelMediaPayload *other);
/* Makes x hold other's entries, sharing their buffers and reusing x's nodes for the tags both
   hold. NULL when memory runs out; x is then destructible and holds a part of the entries. */
ZelMediaPayload *ZelMediaPayloadAssign(ZelMediaPayload *x, const ZelMediaPayload *other);
void ZelMediaPayloadDestruct(ZelMediaPayload *x);
/* Releases every entry; the map stays usable. */
void ZelMediaPayloadClear(ZelMediaPayload *x);
/* The entry of the tag, valid until it is removed or the map destroyed; NULL when absent or when
   x is NULL. */
ZelMediaDescription *ZelMediaPayloadGetEntry(const ZelMediaPayload *x, ZelMediaFormatKey tag);
/* Adds an entry sharing the description's buffer. False when the tag is present (the old entry
   stays; callers remove first to replace) or memory runs out. */
ZelBool ZelMediaPayloadSetEntry(ZelMediaPayload *x, ZelMediaFormatKey tag, const ZelMediaDescription *description);
/* False when the tag is absent. */
ZelBool ZelMediaPayloadRemoveEntry(ZelMediaPayload *x, ZelMediaFormatKey tag);
/* The allocator that property buffers of this payload come from. */
ZelAllocator *ZelMediaPayloadGetAllocator(const ZelMediaPayload *x);

/* A new buffer of capacity bytes, its length capacity (the bytes are the caller's to fill); 0
   gives an empty buffer without storage. NULL when the storage cannot be allocated. */
ZelMediaDescription *ZelMediaDescriptionConstruct(ZelMediaDescription *x, ZelMediaFormatKey tag, ZelSizeT capacity,
                                                  ZelAllocator *allocator);
/* Shares the buffer (same data and length, bit position 0). Never fails. */
ZelMediaDescription *ZelMediaDescriptionConstructFromDataBuffer(ZelMediaDescription *x, ZelMediaFormatKey tag,
                                                                const ZelDataBuffer *buffer);
ZelMediaDescription *ZelMediaDescriptionAssign(ZelMediaDescription *x, const ZelMediaDescription *other);
void ZelMediaDescriptionDestruct(ZelMediaDescription *x);

/* Counted pair of the media payload module: utilities, OS layer, transports, RTP, the layer's
   log categories, the media connections' module state. */
ZelBool ZelMediaPayloadInitialize(void);
void ZelMediaPayloadUninitialize(void);

/* Registers the nine categories of the layer; false when the log refuses one. */
ZelBool ZelMediaPayloadLogCategoriesInitialize(void);

/* -1 until the module is initialised. */
extern ZelInt zelMediaPayloadLogCategory;
extern ZelInt zelMediaConnectionLogCategory;
extern ZelInt zelDelayDiffTrackerLogCategory;
extern ZelInt zelAbaLogCategory;
extern ZelInt zelAbaAlgorithmLogCategory;
extern ZelInt zelTfrcLossLogCategory;
extern ZelInt zelRedRtpLogCategory;
extern ZelInt zelEnergyRankerLogCategory;
extern ZelInt zelFecLogCategory;

#ifdef __cplusplus
}
#endif

#endif
