// ZelRtpPacketCache: the most recently sent RTP packets of one sender, kept so that a loss the
// receiver reports (NACK) can be answered by a retransmission. A ring of entries with a window
// of valid sequence numbers from startSeq to endSeq in 16-bit serial order; lookups and stores
// are constant time and survive the wrap from 65535 to 0.
//
// Slots are addressed by the wrap-counted sequence number (the 16-bit number plus 65536 per
// wrap), so any `size` consecutive numbers have distinct slots even across the wrap, and an
// entry is found only for the very packet it holds, not for one a wrap earlier.
//
// The cache has no lock: the owning sender calls every operation under its own mutex.
#ifndef ZEL_PACKETCACHE_RTP_PACKET_CACHE_H
#define ZEL_PACKETCACHE_RTP_PACKET_CACHE_H

#include "MediaPayload/ZelMediaPayload.h"
#include "Os/ZelAllocator.h"
#include "Os/ZelTime.h"
#include "Rtp/ZelRtpHeader.h"
#include "Utils/ZelTypes.h"
#include "Utils/ZelVector.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Requests of this size or more are cut to the largest. */
#define ZEL_RTP_PACKET_CACHE_MaxSize 32767

#define ZEL_RTP_PACKET_CACHE_ENTRY_Empty 0
#define ZEL_RTP_PACKET_CACHE_ENTRY_Header 1
#define ZEL_RTP_PACKET_CACHE_ENTRY_HeaderAndPayload 2

typedef struct ZelRtpPacketCacheEntry {
    ZelUint32 state;         /* one of ZEL_RTP_PACKET_CACHE_ENTRY_... */
    ZelRtpHeader header;     /* copy of the packet's header */
    ZelMediaPayload payload; /* copy of its payload; empty for state 1 */
    ZelTime timeAdded;       /* monotonic time of storing; ZEL_TIME_INFINITE when empty */
    ZelTime retransmitTime;  /* set by the sender; ZEL_TIME_INFINITE when none */
    ZelBool inShaperQueue;   /* set by the sender while the packet waits in the rate shaper */
    ZelBool nacked;          /* set by the sender when a NACK names the packet */
    ZelBool startEntry;      /* stored as a start entry */
    ZelBool destructed;      /* header and payload destroyed */
    ZelInt64 wrapCounted;    /* the wrap-counted number of the stored packet */
} ZelRtpPacketCacheEntry;

ZEL_VECTOR_DECLARE(ZelRtpPacketCacheEntry)

typedef struct ZelRtpPacketCache {
    ZelVector_ZelRtpPacketCacheEntry entries; /* the ring; its size is the number of slots */
    ZelUint16 startSeq;                       /* oldest number of the window */
    ZelUint16 endSeq;                         /* newest number of the window */
    ZelBool valid;                            /* the window holds at least one number */
    ZelAllocator *allocator;                  /* entries, headers and payloads */
    ZelInt64 endWrapCounted;                  /* endSeq counted across wraps */
} ZelRtpPacketCache;

/* size slots (32767 at most, with a WARNING above), an empty window. NULL (nothing held) when
   memory runs out. */
ZelRtpPacketCache *ZelRtpPacketCacheConstruct(ZelRtpPacketCache *cache, ZelSizeT size, ZelAllocator *allocator);
void ZelRtpPacketCacheDestruct(ZelRtpPacketCache *cache);
ZelSizeT ZelRtpPacketCacheGetSize(const ZelRtpPacketCache *cache);
/* Keeps the stored entries of the newest min(old, new) numbers of the window; 0 empties the
   window. False when memory runs out: the cache is then as it was. */
ZelBool ZelRtpPacketCacheSetSize(ZelRtpPacketCache *cache, ZelSizeT size);
/* Stores a copy of the header and (withPayload) of the payload. A number before the window is
   refused unless it is a start entry, which resets the cache to hold only it. False when not
   stored. */
ZelBool ZelRtpPacketCacheAddEntry(ZelRtpPacketCache *cache, const ZelRtpHeader *header, const ZelMediaPayload *payload,
                                  ZelBool withPayload, ZelBool startEntry);
/* The entry of seq, or NULL when seq is outside the window or its packet is not stored. */
ZelRtpPacketCacheEntry *ZelRtpPacketCacheGetEntry(ZelRtpPacketCache *cache, ZelUint16 seq);
ZelUint16 ZelRtpPacketCacheGetStartSequenceNumber(const ZelRtpPacketCache *cache);
ZelUint16 ZelRtpPacketCacheGetEndSequenceNumber(const ZelRtpPacketCache *cache);

/* An empty entry: header and payload from the allocator, times ZEL_TIME_INFINITE, flags clear.
   NULL (nothing held) when memory runs out. */
ZelRtpPacketCacheEntry *ZelRtpPacketCacheEntryConstruct(ZelRtpPacketCacheEntry *e, ZelAllocator *allocator);
ZelRtpPacketCacheEntry *ZelRtpPacketCacheEntryConstructCopy(ZelRtpPacketCacheEntry *e,
                                                            const ZelRtpPacketCacheEntry *orig);
ZelRtpPacketCacheEntry *ZelRtpPacketCacheEntryAssign(ZelRtpPacketCacheEntry *e, const ZelRtpPacketCacheEntry *orig);
void ZelRtpPacketCacheEntryDestruct(ZelRtpPacketCacheEntry *e);
/* Empties the entry: a fresh header, no payload entries, state 0, times ZEL_TIME_INFINITE,
   flags clear. Never fails (the payload map keeps its buckets). */
void ZelRtpPacketCacheEntryReset(ZelRtpPacketCacheEntry *e, ZelAllocator *allocator);

/* Counted pair: utilities, OS layer, transports, RTP, media payload and the "ZelPacketCache"
   log category. */
ZelBool ZelPacketCacheInitialize(void);
void ZelPacketCacheUninitialize(void);
ZelBool ZelPacketCacheLogCategoryInitialize(void);

/* -1 until the module is initialised. */
extern ZelInt zelPacketCacheLogCategory;

#ifdef __cplusplus
}
#endif

#endif
