// Thread identity -> nesting count, the per-thread bookkeeping of callback guards and gates.
// Chained buckets from the unordered-map family's prime table, load factor 1, nodes and buckets
// from one allocator.
#ifndef ZEL_OS_THREAD_ID_COUNT_MAP_H
#define ZEL_OS_THREAD_ID_COUNT_MAP_H

#include "Os/ZelAllocator.h"
#include "Os/ZelThread.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelThreadIdCountNode {
    struct ZelThreadIdCountNode *next;
    ZelThreadId key;
    ZelSizeT count;
} ZelThreadIdCountNode;

typedef struct ZelThreadIdCountMap {
    ZelSizeT size;
    ZelSizeT bucketCount;
    ZelThreadIdCountNode **buckets;
    ZelAllocator *allocator;
} ZelThreadIdCountMap;

/* The bucket count is the first prime of the table not below the hint; NULL when the buckets
   cannot be allocated. */
ZelThreadIdCountMap *ZelThreadIdCountMapConstruct(ZelThreadIdCountMap *x, ZelSizeT bucketHint, ZelAllocator *allocator);
void ZelThreadIdCountMapDestruct(ZelThreadIdCountMap *x);
ZelThreadIdCountNode *ZelThreadIdCountMapFind(const ZelThreadIdCountMap *x, const ZelThreadId *key);
/* Grows the buckets to hold one more entry first (a failed growth keeps the old ones), then
   returns the key's node, inserting it with `count` in front of its bucket when absent; NULL
   when a new node cannot be allocated. */
ZelThreadIdCountNode *ZelThreadIdCountMapFindOrInsert(ZelThreadIdCountMap *x, const ZelThreadId *key, ZelSizeT count,
                                                      ZelBool *inserted);
/* True when the key was there. */
ZelBool ZelThreadIdCountMapErase(ZelThreadIdCountMap *x, const ZelThreadId *key);

#ifdef __cplusplus
}
#endif

#endif
