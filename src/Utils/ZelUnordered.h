// The hash-map family, declared once per key type K and value type V and named after both:
// ZelUnordered_K__V (ZelUnordered_ZelString__ZelVoidPtr, ...).
//
// A map keeps its pairs in one doubly linked list (ZelList_ZelPair_K__V) in which the nodes of
// each bucket stand together, and a vector of buckets (ZelVector_ZelUnorderedBucket_K__V) that
// records where each bucket's nodes begin and how many there are. A key's bucket is
// hash(&key) modulo the number of buckets, which is always an entry of a table of primes;
// the table grows before an insert once the map holds as many pairs as buckets. Nodes with
// equal keys stand next to each other. The list's sentinel lives inside the map's record and
// nodes and empty buckets point at it: a constructed map is never moved or copied byte for
// byte.
//
// Inserts never move a node, so iterators stay valid, but growth relinks the whole list: the
// iteration order may change on any insert. Erase ends only the erased node's iterator.
//
// ZEL_UNORDERED_DECLARE(K, V) declares the pair ZelPair_K__V and everything else;
// ZEL_UNORDERED_DECLARE_FOR_PAIR(K, V) the same where the pair is declared already. Exactly
// one source file defines an instance with Utils/ZelUnorderedImpl.h.
#ifndef ZEL_UTILS_UNORDERED_H
#define ZEL_UTILS_UNORDERED_H

#include "Os/ZelAllocator.h"
#include "Utils/ZelList.h"
#include "Utils/ZelTypes.h"
#include "Utils/ZelVector.h"

/* Callers write the iterator operations with the key and value types:
   ZelUnorderedMapIteratorContentOf(ZelString, ZelVoidPtr)(&it)->second. */
#define ZelUnorderedMapIteratorEqual(K, V) ZelUnordered_##K##__##V##IteratorEqual
#define ZelUnorderedMapIteratorContentOf(K, V) ZelUnordered_##K##__##V##IteratorContentOf
#define ZelUnorderedMapIteratorNext(K, V) ZelUnordered_##K##__##V##IteratorNext

/* Find. Inside the library (C++ with ZEL_INTERNAL) it is inline for unsigned 32-bit keys, which
   every such map compares with == (the instance's definition checks that): the hash, the bucket
   and the walk cost no call of their own. Other keys, and programs outside the library, call the
   instance's function. */
#if defined(ZEL_INTERNAL) && defined(__cplusplus)
#include <type_traits>
/* The hash of an unsigned key that is its own value, for the maps of unsigned keys inside the
   library: a map made with it hashes without calling it (an indirect call per lookup keeps fewer
   lookups of a large map in flight). */
extern "C" ZelUint ZelUnorderedHashOwnValue(const ZelUint *key);
extern "C++" {
template <class K>
inline constexpr bool kZelUnorderedInlineFind_ = std::is_same_v<K, ZelUint>;
/* The key's hash through the map's function, or the key itself when that is the function. */
template <class Map, class K>
inline ZelUint ZelUnorderedHashKey_(const Map *x, const K *key)
{
    if constexpr (std::is_same_v<K, ZelUint>) {
        if (x->hash == &ZelUnorderedHashOwnValue) return *key;
    }
    return x->hash(key);
}
/* The walk of the key's bucket; keys that are not compared here go to `out`. */
template <bool Plain, class Node, class It, class Map, class K>
inline It ZelUnorderedFindInline_(const Map *x, const K *key, It (*out)(const Map *, const K *))
{
    if constexpr (Plain) {
        /* One field says both that the hash is the key's own value and how many buckets there
           are: fewer instructions per lookup keep more lookups of a large map in flight. A map
           with another hash goes out whole (a tail call): the walk here then keeps nothing
           across a call and saves no registers. */
        const ZelUint buckets = x->ownValueBuckets;
        if (buckets == 0) return out(x, key);
        const ZelUint h = *key;
        const auto *b = x->buckets.begin + h % buckets;
        ZelListLink *p = b->head;
        for (ZelUint n = b->count; n != 0; --n, p = p->next) {
            if (reinterpret_cast<const Node *>(p)->element.first == *key) return It{p};
        }
        return It{const_cast<ZelListLink *>(&x->list.sentinel)};
    } else {
        return out(x, key);
    }
}
}
#define ZEL_UNORDERED_FIND_(K, V, API)                                                                               \
    ZelUnorderedIterator_##K##__##V ZelUnordered_##K##__##V##FindOut_(const ZelUnordered_##K##__##V *x,             \
                                                                      const K *key);                                 \
    API inline ZelUnorderedIterator_##K##__##V ZelUnordered_##K##__##V##Find(const ZelUnordered_##K##__##V *x,      \
                                                                             const K *key)                           \
    {                                                                                                                \
        return ZelUnorderedFindInline_<kZelUnorderedInlineFind_<K>, ZelListNode_ZelPair_##K##__##V>(                 \
            x, key, ZelUnordered_##K##__##V##FindOut_);                                                              \
    }
#else
#define ZEL_UNORDERED_FIND_(K, V, API)                                                                               \
    API ZelUnorderedIterator_##K##__##V ZelUnordered_##K##__##V##Find(const ZelUnordered_##K##__##V *x, const K *key);
#endif

#define ZEL_PAIR_DECLARE(K, V)          \
    typedef struct ZelPair_##K##__##V { \
        K first;                        \
        V second;                       \
    } ZelPair_##K##__##V;

/* Use inside an extern "C" block of the instance's header. The _API forms put API (ZEL_EXPORT for
   the instances of installed headers, or nothing) before every operation's declaration. */
#define ZEL_UNORDERED_DECLARE(K, V) ZEL_UNORDERED_DECLARE_API(K, V, )
#define ZEL_UNORDERED_DECLARE_FOR_PAIR(K, V) ZEL_UNORDERED_DECLARE_FOR_PAIR_API(K, V, )
#define ZEL_UNORDERED_DECLARE_API(K, V, API) \
    ZEL_PAIR_DECLARE(K, V)          \
    ZEL_UNORDERED_DECLARE_FOR_PAIR_API(K, V, API)

#define ZEL_UNORDERED_DECLARE_FOR_PAIR_API(K, V, API)                                                               \
    ZEL_LIST_DECLARE_API(ZelPair_##K##__##V, API)                                                                   \
    typedef struct ZelUnorderedBucket_##K##__##V {                                                                  \
        ZelListLink *head; /* the bucket's first node; the map's sentinel when the bucket is empty */               \
        ZelUint count;     /* nodes in the bucket */                                                                \
    } ZelUnorderedBucket_##K##__##V;                                                                                \
    ZEL_VECTOR_DECLARE_API(ZelUnorderedBucket_##K##__##V, API)                                                      \
                                                                                                                    \
    typedef ZelListIterator_ZelPair_##K##__##V ZelUnorderedIterator_##K##__##V;                                     \
    typedef ZelUint (*ZelUnorderedHash_##K##__##V)(const K *key);                                                   \
    typedef struct ZelUnordered_##K##__##V {                                                                        \
        ZelUint size;                                                                                               \
        ZelUint ownValueBuckets; /* the bucket count while hash is ZelUnorderedHashOwnValue, else 0 */             \
        ZelUnorderedHash_##K##__##V hash;                                                                           \
        ZelList_ZelPair_##K##__##V list;                                                                            \
        ZelVector_ZelUnorderedBucket_##K##__##V buckets;                                                            \
    } ZelUnordered_##K##__##V;                                                                                      \
    typedef struct ZelUnorderedInsertResult_##K##__##V {                                                            \
        ZelUnorderedIterator_##K##__##V iterator; /* NULL node when no node could be made */                        \
        ZelBool inserted;                                                                                           \
    } ZelUnorderedInsertResult_##K##__##V;                                                                          \
    typedef struct ZelUnorderedRange_##K##__##V {                                                                   \
        ZelUnorderedIterator_##K##__##V first;                                                                      \
        ZelUnorderedIterator_##K##__##V last;                                                                       \
    } ZelUnorderedRange_##K##__##V;                                                                                 \
                                                                                                                    \
    /* Buckets: the first prime of the table not below hint (2 for 0, 1 and 2), from                              \
       bucketAllocator; nodes from nodeAllocator. NULL (nothing held) when the bucket array fails. */              \
    API ZelUnordered_##K##__##V *ZelUnordered_##K##__##V##Construct(ZelUnordered_##K##__##V *x,                    \
                                                                ZelUnorderedHash_##K##__##V hash, ZelUint hint,     \
                                                                ZelAllocator *bucketAllocator,                      \
                                                                ZelAllocator *nodeAllocator);                       \
    /* A copy of src with src's hash, bucket count and list order; NULL allocators mean src's.                     \
       NULL (everything given back) on failure. */                                                                  \
    API ZelUnordered_##K##__##V *ZelUnordered_##K##__##V##ConstructCopy(                                           \
        ZelUnordered_##K##__##V *x, const ZelUnordered_##K##__##V *src, ZelAllocator *bucketAllocator,              \
        ZelAllocator *nodeAllocator);                                                                               \
    API void ZelUnordered_##K##__##V##Destruct(ZelUnordered_##K##__##V *x);                                         \
    /* Makes x a copy of src (src's hash, bucket count and list order) on x's own allocators; x                    \
       when done, NULL when the copy fails, x then as it was. */                                                   \
    API ZelUnordered_##K##__##V *ZelUnordered_##K##__##V##Assign(ZelUnordered_##K##__##V *x,                       \
                                                             const ZelUnordered_##K##__##V *src);                   \
    /* The first node of the key's bucket with an equal key, or the end iterator. */                               \
    ZEL_UNORDERED_FIND_(K, V, API)                                                                                  \
    /* Every node with an equal key; both the end iterator when there is none. */                                  \
    API ZelUnorderedRange_##K##__##V ZelUnordered_##K##__##V##EqualRange(const ZelUnordered_##K##__##V *x,          \
                                                                     const K *key);                                 \
    /* A copy of the pair after its bucket's nodes: (new node, true); (node of the equal key,                      \
       false), nothing copied; (NULL, false) when no node could be made, the map unchanged. */                     \
    API ZelUnorderedInsertResult_##K##__##V ZelUnordered_##K##__##V##Insert(ZelUnordered_##K##__##V *x,             \
                                                                        const ZelPair_##K##__##V *pair);            \
    /* A copy of the pair in front of the nodes with an equal key (after the bucket's nodes when                   \
       none); the new node, or a NULL node, the map unchanged. */                                                  \
    API ZelUnorderedIterator_##K##__##V ZelUnordered_##K##__##V##InsertMulti(ZelUnordered_##K##__##V *x,            \
                                                                         const ZelPair_##K##__##V *pair);           \
    /* Removes the node (not the end); returns the node that followed it. */                                       \
    API ZelUnorderedIterator_##K##__##V ZelUnordered_##K##__##V##Erase(ZelUnordered_##K##__##V *x,                  \
                                                                   ZelUnorderedIterator_##K##__##V it);             \
    /* Removes every node with an equal key; the number removed. */                                              \
    API ZelUint ZelUnordered_##K##__##V##EraseKey(ZelUnordered_##K##__##V *x, const K *key);                        \
    /* Exchanges the contents (pairs, hash, bucket count). On the same allocators the nodes are                    \
       relinked; otherwise each keeps its allocators and the contents are copied, all copies made                  \
       before anything changes: false leaves both as they were. */                                                 \
    API ZelBool ZelUnordered_##K##__##V##Swap(ZelUnordered_##K##__##V *a, ZelUnordered_##K##__##V *b);             \
    /* Removes every pair; the bucket count stays. */                                                              \
    API void ZelUnordered_##K##__##V##Clear(ZelUnordered_##K##__##V *x);                                            \
    /* At least n buckets (a table entry); never shrinks. False, unchanged, when the array fails. */               \
    API ZelBool ZelUnordered_##K##__##V##Rehash(ZelUnordered_##K##__##V *x, ZelUint n);                             \
                                                                                                                    \
    static inline ZelUnorderedIterator_##K##__##V ZelUnordered_##K##__##V##Begin(const ZelUnordered_##K##__##V *x)  \
    {                                                                                                               \
        return ZelList_ZelPair_##K##__##V##Begin(&x->list);                                                         \
    }                                                                                                               \
    static inline ZelUnorderedIterator_##K##__##V ZelUnordered_##K##__##V##End(const ZelUnordered_##K##__##V *x)    \
    {                                                                                                               \
        return ZelList_ZelPair_##K##__##V##End(&x->list);                                                           \
    }                                                                                                               \
    static inline ZelBool ZelUnordered_##K##__##V##Empty(const ZelUnordered_##K##__##V *x) { return x->size == 0; } \
    static inline ZelUint ZelUnordered_##K##__##V##Size(const ZelUnordered_##K##__##V *x) { return x->size; }       \
    static inline ZelUint ZelUnordered_##K##__##V##BucketCount(const ZelUnordered_##K##__##V *x)                    \
    {                                                                                                               \
        return (ZelUint)(x->buckets.end - x->buckets.begin);                                                        \
    }                                                                                                               \
    static inline ZelBool ZelUnordered_##K##__##V##IteratorEqual(const ZelUnorderedIterator_##K##__##V *a,          \
                                                                 const ZelUnorderedIterator_##K##__##V *b)          \
    {                                                                                                               \
        return a->node == b->node;                                                                                  \
    }                                                                                                               \
    static inline ZelPair_##K##__##V *ZelUnordered_##K##__##V##IteratorContentOf(                                  \
        const ZelUnorderedIterator_##K##__##V *it)                                                                  \
    {                                                                                                               \
        return &((ZelListNode_ZelPair_##K##__##V *)it->node)->element;                                              \
    }                                                                                                               \
    static inline ZelUnorderedIterator_##K##__##V ZelUnordered_##K##__##V##IteratorNext(                           \
        const ZelUnorderedIterator_##K##__##V *it)                                                                  \
    {                                                                                                               \
        ZelUnorderedIterator_##K##__##V next = {it->node->next};                                                    \
        return next;                                                                                                \
    }

#endif
