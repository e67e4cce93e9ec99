// Chained hash map from thread identities to counts.
#include "Os/ZelThreadIdCountMap.h"

#include <cstdint>

namespace {

constexpr ZelSizeT kPrimes[] = {2,        3,        7,         17,        31,        61,         127,
                                257,      509,      1021,      2053,      4093,      8191,       16381,
                                32771,    65537,    131071,    262147,    524287,    1048573,    2097143,
                                4194301,  8388617,  16777213,  33554467,  67108859,  134217757,  268435459,
                                536870909, 1073741827, 2147483647, 4294967291u};

ZelSizeT FirstPrimeNotBelow(ZelSizeT n)
{
    for (ZelSizeT p : kPrimes)
        if (p >= n) return p;
    return kPrimes[sizeof kPrimes / sizeof kPrimes[0] - 1];
}

ZelThreadIdCountNode **AllocateBuckets(ZelAllocator *allocator, ZelSizeT count)
{
    if (count > SIZE_MAX / sizeof(ZelThreadIdCountNode *)) return nullptr;
    const ZelSizeT bytes = count * sizeof(ZelThreadIdCountNode *);
    if (bytes > allocator->maxSize) return nullptr;
    auto **b = static_cast<ZelThreadIdCountNode **>(ZelAllocatorAllocate(allocator, bytes));
    if (b == nullptr) return nullptr;
    for (ZelSizeT i = 0; i < count; ++i) b[i] = nullptr;
    return b;
}

void FreeBuckets(ZelAllocator *allocator, ZelThreadIdCountNode **b, ZelSizeT count)
{
    ZelAllocatorDeallocate(allocator, b, count * sizeof(ZelThreadIdCountNode *));
}

ZelSizeT BucketOf(const ZelThreadIdCountMap *x, const ZelThreadId *key)
{
    return ZelThreadIdHash(key) % x->bucketCount;
}

void Rehash(ZelThreadIdCountMap *x, ZelSizeT needed)
{
    const ZelSizeT count = FirstPrimeNotBelow(needed);
    if (count <= x->bucketCount) return;
    ZelThreadIdCountNode **fresh = AllocateBuckets(x->allocator, count);
    if (fresh == nullptr) return; // the old table keeps serving
    for (ZelSizeT i = 0; i < x->bucketCount; ++i) {
        for (ZelThreadIdCountNode *n = x->buckets[i]; n != nullptr;) {
            ZelThreadIdCountNode *next = n->next;
            const ZelSizeT b = ZelThreadIdHash(&n->key) % count;
            n->next = fresh[b];
            fresh[b] = n;
            n = next;
        }
    }
    FreeBuckets(x->allocator, x->buckets, x->bucketCount);
    x->buckets = fresh;
    x->bucketCount = count;
}

} // namespace

extern "C" {

ZelThreadIdCountMap *ZelThreadIdCountMapConstruct(ZelThreadIdCountMap *x, ZelSizeT bucketHint, ZelAllocator *allocator)
{
    const ZelSizeT count = FirstPrimeNotBelow(bucketHint);
    x->buckets = AllocateBuckets(allocator, count);
    if (x->buckets == nullptr) return nullptr;
    x->size = 0;
    x->bucketCount = count;
    x->allocator = allocator;
    return x;
}

void ZelThreadIdCountMapDestruct(ZelThreadIdCountMap *x)
{
    for (ZelSizeT i = 0; i < x->bucketCount; ++i) {
        for (ZelThreadIdCountNode *n = x->buckets[i]; n != nullptr;) {
            ZelThreadIdCountNode *next = n->next;
            ZelThreadIdDestruct(&n->key);
            ZelAllocatorDeallocate(x->allocator, n, sizeof *n);
            n = next;
        }
    }
    FreeBuckets(x->allocator, x->buckets, x->bucketCount);
}

ZelThreadIdCountNode *ZelThreadIdCountMapFind(const ZelThreadIdCountMap *x, const ZelThreadId *key)
{
    for (ZelThreadIdCountNode *n = x->buckets[BucketOf(x, key)]; n != nullptr; n = n->next)
        if (ZelThreadIdEqual(&n->key, key)) return n;
    return nullptr;
}

ZelThreadIdCountNode *ZelThreadIdCountMapFindOrInsert(ZelThreadIdCountMap *x, const ZelThreadId *key, ZelSizeT count,
                                                      ZelBool *inserted)
{
    if (x->size + 1 > x->bucketCount) Rehash(x, x->size + 1);
    if (ZelThreadIdCountNode *found = ZelThreadIdCountMapFind(x, key)) {
        if (inserted != nullptr) *inserted = false;
        return found;
    }
    auto *n = static_cast<ZelThreadIdCountNode *>(ZelAllocatorAllocate(x->allocator, sizeof(ZelThreadIdCountNode)));
    if (n == nullptr) return nullptr;
    ZelThreadIdConstructCopy(&n->key, key);
    n->count = count;
    const ZelSizeT b = BucketOf(x, key);
    n->next = x->buckets[b];
    x->buckets[b] = n;
    ++x->size;
    if (inserted != nullptr) *inserted = true;
    return n;
}

ZelBool ZelThreadIdCountMapErase(ZelThreadIdCountMap *x, const ZelThreadId *key)
{
    for (ZelThreadIdCountNode **link = &x->buckets[BucketOf(x, key)]; *link != nullptr; link = &(*link)->next) {
        ZelThreadIdCountNode *n = *link;
        if (ZelThreadIdEqual(&n->key, key)) {
            *link = n->next;
            ZelThreadIdDestruct(&n->key);
            ZelAllocatorDeallocate(x->allocator, n, sizeof *n);
            --x->size;
            return true;
        }
    }
    return false;
}

} // extern "C"
