// The hash-map family's working code (C++ only). Include it only in the one source file that
// defines an instance; the definition also defines the instance's node list and bucket vector:
//
//   ZEL_UNORDERED_DEFINE(ZelString, ZelVoidPtr, zel::ZelStringTraits, zel::PlainTraits<ZelVoidPtr>,
//                        "Utils/ZelUnorderedStringVoidPtrMap")
//
// The key traits give Copy, Destroy and Equal, the value traits Copy and Destroy
// (Utils/ZelElementTraits.h). A node is the list's node {prev, next, pair} followed by the key's
// 32-bit hash, taken once when the node is made: lookups compare it before the key, so a chain
// rarely compares a key that differs, and growth places nodes from it without hashing a key
// again. Find and the inserts hash the given key once per call; Erase takes the node's hash.
#ifndef ZEL_UTILS_UNORDERED_IMPL_H
#define ZEL_UTILS_UNORDERED_IMPL_H

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "Os/ZelAssert.h"
#include "Utils/ZelElementTraits.h"
#include "Utils/ZelListImpl.h"
#include "Utils/ZelUnordered.h"
#include "Utils/ZelVectorImpl.h"

namespace zel::map {

// The map's node: the list family's node with the key's hash after the pair. The list's own
// operations never make or free a map's nodes (the map does, with this size), and the iterators
// read the pair through the list node, whose fields this one starts with.
template <class Pair>
struct HashedNode {
    ZelListLink link;
    Pair element;
    ZelUint hash;
};

// Traits of plain values (copied by assignment, compared with ==) say so.
template <class Traits>
inline constexpr bool kPlainTraits = requires { requires Traits::kPlain; };

// Bucket counts: entry k is the prime nearest to 2^(k+1), the smaller one at a tie.
inline constexpr ZelUint kBucketCounts[32] = {
    2u,         3u,         7u,         17u,        31u,        61u,        127u,       257u,
    509u,       1021u,      2053u,      4093u,      8191u,      16381u,     32771u,     65537u,
    131071u,    262147u,    524287u,    1048573u,   2097143u,   4194301u,   8388617u,   16777213u,
    33554467u,  67108859u,  134217757u, 268435459u, 536870909u, 1073741827u, 2147483647u, 4294967291u,
};

// The first entry not below n, searched from the start; false above the last entry.
inline bool BucketCountFor(ZelUint n, ZelUint *out)
{
    for (ZelUint c : kBucketCounts) {
        if (c >= n) {
            *out = c;
            return true;
        }
    }
    return false;
}

// A 32-bit remainder by a divisor fixed for a while (a bucket count), by two multiplies instead
// of a division: exact for every 32-bit dividend and divisor from 2 on, since the 64-bit
// inverse's error stays below the dividend's weight. Growth places every node by one, where a
// division per node was a large part of relinking a warm map (a single lookup keeps its
// division: finding the inverse costs about as much).
struct Remainder {
    explicit Remainder(ZelUint d) : divisor(d), inverse(InverseOf(d)) {}
    // The inverses of the bucket counts are worked out at compile time; a count is found by its
    // bit width (entry k is near 2^(k+1)), any other divisor has its inverse computed.
    static std::uint64_t InverseOf(ZelUint d)
    {
        static constexpr auto kInverses = [] {
            struct Table {
                std::uint64_t v[32];
            } t{};
            for (int k = 0; k < 32; ++k) t.v[k] = UINT64_MAX / kBucketCounts[k] + 1;
            return t;
        }();
        const int width = 32 - __builtin_clz(d | 1u);
        if (width >= 1 && kBucketCounts[width - 1] == d) return kInverses.v[width - 1];
        if (width >= 2 && kBucketCounts[width - 2] == d) return kInverses.v[width - 2];
        return d > 1 ? UINT64_MAX / d + 1 : 0;
    }
    ZelUint operator()(ZelUint a) const
    {
        if (divisor <= 1) return 0;
        const std::uint64_t low = inverse * a;
        return static_cast<ZelUint>((static_cast<unsigned __int128>(low) * divisor) >> 64);
    }
    std::uint64_t divisor;
    std::uint64_t inverse;
};

// Tr, generated per instance, names the instance's types, its key equality, its pair traits,
// the node list's and bucket vector's functions, and the erase's name and source file.
template <class Tr>
struct Ops {
    using Map = typename Tr::Map;
    using Key = typename Tr::Key;
    using Pair = typename Tr::Pair;
    using ListNode = typename Tr::Node;
    using Node = HashedNode<Pair>;
    using List = typename Tr::List;
    using It = typename Tr::Iterator;
    using Bucket = typename Tr::Bucket;
    using Buckets = typename Tr::Buckets;
    using PairTraits = typename Tr::PairTraits;
    using InsertResult = typename Tr::InsertResult;
    using Range = typename Tr::Range;

    static ZelListLink *Sentinel(const Map *x) { return const_cast<ZelListLink *>(&x->list.sentinel); }
    static const Key *KeyOf(const ZelListLink *p) { return &reinterpret_cast<const Node *>(p)->element.first; }
    static ZelUint HashOf(const ZelListLink *p) { return reinterpret_cast<const Node *>(p)->hash; }
    static ZelUint BucketCount(const Map *x) { return static_cast<ZelUint>(x->buckets.end - x->buckets.begin); }
    static Bucket *BucketAt(const Map *x, ZelUint h) { return x->buckets.begin + h % BucketCount(x); }
    static Bucket *BucketOf(const Map *x, const Key *key) { return BucketAt(x, ZelUnorderedHashKey_(x, key)); }
    // The header's inline find reads the bucket count of a map of unsigned keys hashed to their
    // own value from one field beside the size, and 0 there sends every other map out of line:
    // set whenever the hash or the bucket array changes.
    static void NoteBuckets(Map *x)
    {
        x->ownValueBuckets = 0;
        if constexpr (std::is_same_v<Key, ZelUint>) {
            if (x->hash == &ZelUnorderedHashOwnValue && x->buckets.begin != nullptr) x->ownValueBuckets = BucketCount(x);
        }
    }
    // A node holds this key: equal hashes first, then the keys themselves. A plain key compares
    // as cheaply as its hash, and alone.
    static bool Holds(const ZelListLink *p, ZelUint h, const Key *key)
    {
        if constexpr (Tr::kPlainKey) {
            return Tr::KeyEqual(KeyOf(p), key);
        } else {
            return HashOf(p) == h && Tr::KeyEqual(KeyOf(p), key);
        }
    }

    static Node *NewNode(ZelAllocator *a, const Pair *pair, ZelUint h)
    {
        static_assert(offsetof(Node, element) == offsetof(ListNode, element), "a map node starts as a list node");
        Node *node = list::NewNode<Node, PairTraits>(a, pair);
        if (node != nullptr) node->hash = h;
        return node;
    }

    static Map *Construct(Map *x, typename Tr::Hash hash, ZelUint hint, ZelAllocator *bucketAllocator,
                          ZelAllocator *nodeAllocator)
    {
        x->size = 0;
        x->ownValueBuckets = 0;
        Tr::ListConstruct(&x->list, nodeAllocator);
        ZelUint n;
        if (!BucketCountFor(hint, &n)) return nullptr;
        Bucket empty = {Sentinel(x), 0};
        if (Tr::BucketsConstructN(&x->buckets, n, &empty, bucketAllocator) == nullptr) return nullptr;
        x->hash = hash;
        NoteBuckets(x);
        return x;
    }

    static Map *ConstructCopy(Map *x, const Map *src, ZelAllocator *bucketAllocator, ZelAllocator *nodeAllocator)
    {
        if (bucketAllocator == nullptr) bucketAllocator = src->buckets.allocator;
        if (nodeAllocator == nullptr) nodeAllocator = src->list.allocator;
        x->size = 0;
        x->ownValueBuckets = 0;
        x->hash = src->hash;
        Tr::ListConstruct(&x->list, nodeAllocator);
        Bucket empty = {Sentinel(x), 0};
        if (Tr::BucketsConstructN(&x->buckets, BucketCount(src), &empty, bucketAllocator) == nullptr) return nullptr;
        NoteBuckets(x);
        // Same hash and bucket count: appending in the source's order keeps every bucket's
        // nodes together and in the same places of the order.
        for (const ZelListLink *p = src->list.sentinel.next; p != &src->list.sentinel; p = p->next) {
            Node *node = NewNode(nodeAllocator, &reinterpret_cast<const Node *>(p)->element, HashOf(p));
            if (node == nullptr) {
                list::FreeAll<Node, PairTraits>(Sentinel(x), nodeAllocator);
                Tr::BucketsDestruct(&x->buckets);
                return nullptr;
            }
            list::LinkBefore(Sentinel(x), &node->link);
            Bucket *b = BucketAt(x, node->hash);
            if (b->count == 0) b->head = &node->link;
            ++b->count;
            ++x->size;
        }
        return x;
    }

    static void Destruct(Map *x)
    {
        list::FreeAll<Node, PairTraits>(Sentinel(x), x->list.allocator);
        x->size = 0;
        x->ownValueBuckets = 0;
        Tr::BucketsDestruct(&x->buckets);
    }

    static void Clear(Map *x)
    {
        list::FreeAll<Node, PairTraits>(Sentinel(x), x->list.allocator);
        x->size = 0;
        for (Bucket *b = x->buckets.begin; b != x->buckets.end; ++b) {
            b->head = Sentinel(x);
            b->count = 0;
        }
    }

    static It FindHashed(const Map *x, const Key *key, ZelUint h)
    {
        const Bucket *b = BucketAt(x, h);
        ZelListLink *p = b->head;
        for (ZelUint i = 0; i < b->count; ++i, p = p->next) {
            if (Holds(p, h, key)) return It{p};
        }
        return It{Sentinel(x)};
    }

    static It Find(const Map *x, const Key *key) { return FindHashed(x, key, ZelUnorderedHashKey_(x, key)); }

    static Range EqualRange(const Map *x, const Key *key)
    {
        const ZelUint h = ZelUnorderedHashKey_(x, key);
        It first = FindHashed(x, key, h);
        ZelListLink *p = first.node;
        while (p != Sentinel(x) && Holds(p, h, key)) p = p->next;
        return Range{first, It{p}};
    }

    // Links a copy of the pair directly before pos in bucket b; pos is b's head when the node is
    // to become the bucket's first.
    static It Place(Map *x, Bucket *b, ZelListLink *pos, const Pair *pair, ZelUint h)
    {
        Node *node = NewNode(x->list.allocator, pair, h);
        if (node == nullptr) return It{nullptr};
        list::LinkBefore(pos, &node->link);
        if (pos == b->head) b->head = &node->link;
        ++x->size;
        ++b->count;
        return It{&node->link};
    }

    static InsertResult Insert(Map *x, const Pair *pair)
    {
        if (x->size == UINT32_MAX) return InsertResult{It{nullptr}, false};
        // A failed growth leaves the map correct, only fuller.
        if (BucketCount(x) <= x->size) Rehash(x, x->size + 1);
        const ZelUint h = ZelUnorderedHashKey_(x, &pair->first);
        Bucket *b = BucketAt(x, h);
        ZelListLink *p = b->head;
        for (ZelUint i = 0; i < b->count; ++i, p = p->next) {
            if (Holds(p, h, &pair->first)) return InsertResult{It{p}, false};
        }
        It it = Place(x, b, p, pair, h);
        return InsertResult{it, it.node != nullptr};
    }

    static It InsertMulti(Map *x, const Pair *pair)
    {
        if (x->size == UINT32_MAX) return It{nullptr};
        if (BucketCount(x) <= x->size) Rehash(x, x->size + 1);
        const ZelUint h = ZelUnorderedHashKey_(x, &pair->first);
        Bucket *b = BucketAt(x, h);
        ZelListLink *p = b->head;
        for (ZelUint i = 0; i < b->count; ++i, p = p->next) {
            if (Holds(p, h, &pair->first)) break;
        }
        return Place(x, b, p, pair, h);
    }

    static It Erase(Map *x, It it)
    {
        ZelListLink *node = it.node;
        ZEL_ASSERT_TEXT(node != Sentinel(x), "it.node != &x->list.sentinel", Tr::kErase, Tr::kSourceFile);
        Bucket *b = BucketAt(x, HashOf(node));
        ZelListLink *next = node->next;
        bool wasHead = b->head == node;
        list::Unlink(node);
        list::FreeNode<Node, PairTraits>(x->list.allocator, node);
        ZEL_ASSERT_TEXT(x->size != 0, "x->size != 0", Tr::kErase, Tr::kSourceFile);
        ZEL_ASSERT_TEXT(b->count != 0, "b->count != 0", Tr::kErase, Tr::kSourceFile);
        --x->size;
        --b->count;
        if (b->count == 0) {
            b->head = Sentinel(x);
        } else if (wasHead) {
            b->head = next;
        }
        return It{next};
    }

    static ZelUint EraseKey(Map *x, const Key *key)
    {
        ZelUint n = 0;
        for (It it = Find(x, key); it.node != Sentinel(x) && Tr::KeyEqual(KeyOf(it.node), key); ++n) it = Erase(x, it);
        return n;
    }

    // Moves every node of from to the end of to (one allocator); the pointers of from's empty
    // buckets are not touched.
    static void MoveNodes(List *to, List *from)
    {
        Tr::Splice(to, It{&to->sentinel}, from, It{from->sentinel.next}, It{&from->sentinel});
    }

    static void PointEmptyBucketsAtSentinel(Map *x)
    {
        for (Bucket *b = x->buckets.begin; b != x->buckets.end; ++b) {
            if (b->count == 0) b->head = Sentinel(x);
        }
    }

    // The copy is made whole on x's allocators before x changes; the exchange that follows
    // only relinks.
    static Map *Assign(Map *x, const Map *src)
    {
        if (x == src) return x;
        Map copy;
        if (ConstructCopy(&copy, src, x->buckets.allocator, x->list.allocator) == nullptr) return nullptr;
        Swap(x, &copy);
        Destruct(&copy);
        return x;
    }

    static bool Swap(Map *a, Map *b)
    {
        if (a == b) return true;
        if (a->list.allocator != b->list.allocator || a->buckets.allocator != b->buckets.allocator) {
            // Copies on the other map's allocators first; then two exchanges on one allocator each.
            Map ca, cb;
            if (ConstructCopy(&ca, a, b->buckets.allocator, b->list.allocator) == nullptr) return false;
            if (ConstructCopy(&cb, b, a->buckets.allocator, a->list.allocator) == nullptr) {
                Destruct(&ca);
                return false;
            }
            Swap(a, &cb);
            Swap(b, &ca);
            Destruct(&ca);
            Destruct(&cb);
            return true;
        }
        List side;
        Tr::ListConstruct(&side, a->list.allocator);
        MoveNodes(&side, &a->list);
        MoveNodes(&a->list, &b->list);
        MoveNodes(&b->list, &side);
        Tr::BucketsSwap(&a->buckets, &b->buckets);
        PointEmptyBucketsAtSentinel(a);
        PointEmptyBucketsAtSentinel(b);
        const ZelUint size = a->size;
        a->size = b->size;
        b->size = size;
        const typename Tr::Hash hash = a->hash;
        a->hash = b->hash;
        b->hash = hash;
        NoteBuckets(a);
        NoteBuckets(b);
        return true;
    }

    // Relinks every node into m buckets: each run of equal keys, in the old list's order, goes
    // in front of its new bucket's first node, or to the end of the list when that bucket is
    // still empty. The nodes' own hashes place them.
    static bool Rehash(Map *x, ZelUint n)
    {
        if (BucketCount(x) >= n) return true;
        ZelUint m;
        if (!BucketCountFor(n, &m)) return false;
        // The new bucket array is made and the old one given back here, as the vector's
        // construction and exchange would (the same requests to the bucket allocator), without
        // a call per step.
        ZelAllocator *const bucketAllocator = x->buckets.allocator;
        auto *block = static_cast<Bucket *>(ZelAllocatorAllocate(bucketAllocator, sizeof(Bucket) * ZelSizeT(m)));
        if (block == nullptr) return false;
        for (ZelUint i = 0; i < m; ++i) block[i] = Bucket{Sentinel(x), 0};
        Bucket *const oldBegin = x->buckets.begin;
        const ZelSizeT oldBytes = static_cast<ZelSizeT>(x->buckets.capEnd - oldBegin) * sizeof(Bucket);

        // The old order is walked by its next links, node after node, a counted number of them:
        // each node is linked into its new place straight from there (its old neighbours'
        // links are not mended, since every one of them moves too), and its next link is read
        // before the move overwrites it. The list restarts empty at the sentinel. The new list's
        // last node is kept here rather than in the sentinel: a run that starts a bucket goes
        // behind it without reading back what the run before just stored (a chain through memory
        // on every node of a small map). The last node's next link and the sentinel's previous
        // one stay stale until the end, where they are set; nothing reads them meanwhile.
        ZelListLink *const sentinel = Sentinel(x);
        ZelListLink *p = sentinel->next;
        ZelUint left = x->size;
        ZelListLink *last = sentinel;
        x->buckets.begin = block;
        x->buckets.end = x->buckets.capEnd = block + m;
        NoteBuckets(x);
        const Remainder mod(m);
        Bucket *const buckets = block;
        // In a bucket array larger than the first-level cache the nodes' new buckets miss: each
        // one is asked for a few nodes before its node is placed, by a second cursor that stays
        // up to kAhead nodes ahead on the old order (never on a node already placed). A small
        // array stays in the cache, and the cursor would only cost a remainder per node.
        constexpr ZelUint kAhead = 6;
        constexpr ZelUint kPrefetchFrom = 2048;
        const bool prefetch = m >= kPrefetchFrom;
        ZelListLink *ahead = p;
        ZelUint lead = 0, aheadLeft = left;

        while (left != 0) {
            if (prefetch) {
                for (; lead < kAhead && aheadLeft != 0; ++lead, --aheadLeft, ahead = ahead->next)
                    __builtin_prefetch(buckets + mod(HashOf(ahead)), 1);
            }
            ZelListLink *const first = p;
            ZelListLink *lastIn = first;
            ZelUint run = 1;
            const ZelUint h = HashOf(first);
            while (run < left && Holds(lastIn->next, h, KeyOf(first))) {
                lastIn = lastIn->next;
                ++run;
            }
            p = lastIn->next;
            left -= run;
            if (prefetch) {
                if (lead > run) {
                    lead -= run;
                } else {
                    ahead = p;
                    aheadLeft = left;
                    lead = 0;
                }
            }
            // The run goes in front of its bucket's first node, or to the end of the list while
            // that bucket is empty.
            Bucket *b = buckets + mod(h);
            ZelListLink *const pos = b->head;
            if (pos == sentinel) {
                last->next = first;
                first->prev = last;
                last = lastIn;
            } else {
                ZelListLink *const before = pos->prev;
                before->next = first;
                first->prev = before;
                lastIn->next = pos;
                pos->prev = lastIn;
            }
            b->head = first;
            b->count += run;
        }
        last->next = sentinel;
        sentinel->prev = last;
        if (oldBegin != nullptr) ZelAllocatorDeallocate(bucketAllocator, oldBegin, oldBytes);
        return true;
    }
};

} // namespace zel::map

#define ZEL_UNORDERED_DEFINE(K, V, KeyTraits, ValueTraits, file)                                                  \
    using ZelUnorderedPairTraits_##K##__##V = ::zel::PairTraits<ZelPair_##K##__##V, KeyTraits, ValueTraits>;      \
    ZEL_LIST_DEFINE(ZelPair_##K##__##V, ZelUnorderedPairTraits_##K##__##V, file)                                  \
    ZEL_VECTOR_DEFINE_PLAIN(ZelUnorderedBucket_##K##__##V, file)                                                  \
    namespace {                                                                                                   \
    struct ZelUnorderedTraits_##K##__##V {                                                                        \
        using Map = ZelUnordered_##K##__##V;                                                                      \
        using Key = K;                                                                                            \
        using Pair = ZelPair_##K##__##V;                                                                          \
        using Node = ZelListNode_ZelPair_##K##__##V;                                                              \
        using List = ZelList_ZelPair_##K##__##V;                                                                  \
        using Iterator = ZelUnorderedIterator_##K##__##V;                                                         \
        using Bucket = ZelUnorderedBucket_##K##__##V;                                                             \
        using Buckets = ZelVector_ZelUnorderedBucket_##K##__##V;                                                  \
        using Hash = ZelUnorderedHash_##K##__##V;                                                                 \
        using InsertResult = ZelUnorderedInsertResult_##K##__##V;                                                 \
        using Range = ZelUnorderedRange_##K##__##V;                                                               \
        using PairTraits = ZelUnorderedPairTraits_##K##__##V;                                                     \
        static constexpr const char *kErase = "ZelUnordered_" #K "__" #V "Erase";                                 \
        static constexpr const char *kSourceFile = file;                                                                \
        static bool KeyEqual(const K *a, const K *b) { return KeyTraits::Equal(a, b); }                           \
        static constexpr bool kPlainKey = ::zel::map::kPlainTraits<KeyTraits>;                                    \
        static void ListConstruct(List *l, ZelAllocator *a) { ZelList_ZelPair_##K##__##V##Construct(l, a); }      \
        static void Splice(List *l, Iterator pos, List *src, Iterator first, Iterator last)                       \
        {                                                                                                         \
            ZelList_ZelPair_##K##__##V##Splice(l, pos, src, first, last);                                         \
        }                                                                                                         \
        static Buckets *BucketsConstructN(Buckets *v, ZelSizeT n, const Bucket *value, ZelAllocator *a)           \
        {                                                                                                         \
            return ZelVector_ZelUnorderedBucket_##K##__##V##ConstructN(v, n, value, a);                           \
        }                                                                                                         \
        static void BucketsSwap(Buckets *a, Buckets *b) { ZelVector_ZelUnorderedBucket_##K##__##V##Swap(a, b); }  \
        static void BucketsDestruct(Buckets *v) { ZelVector_ZelUnorderedBucket_##K##__##V##Destruct(v); }         \
    };                                                                                                            \
    using ZelUnorderedOps_##K##__##V = ::zel::map::Ops<ZelUnorderedTraits_##K##__##V>;                           \
    }                                                                                                             \
    ZelUnordered_##K##__##V *ZelUnordered_##K##__##V##Construct(ZelUnordered_##K##__##V *x,                       \
                                                                ZelUnorderedHash_##K##__##V hash, ZelUint hint,    \
                                                                ZelAllocator *bucketAllocator,                     \
                                                                ZelAllocator *nodeAllocator)                       \
    {                                                                                                             \
        return ZelUnorderedOps_##K##__##V::Construct(x, hash, hint, bucketAllocator, nodeAllocator);              \
    }                                                                                                             \
    ZelUnordered_##K##__##V *ZelUnordered_##K##__##V##ConstructCopy(                                              \
        ZelUnordered_##K##__##V *x, const ZelUnordered_##K##__##V *src, ZelAllocator *bucketAllocator,             \
        ZelAllocator *nodeAllocator)                                                                              \
    {                                                                                                             \
        return ZelUnorderedOps_##K##__##V::ConstructCopy(x, src, bucketAllocator, nodeAllocator);                 \
    }                                                                                                             \
    void ZelUnordered_##K##__##V##Destruct(ZelUnordered_##K##__##V *x) { ZelUnorderedOps_##K##__##V::Destruct(x); } \
    ZelUnordered_##K##__##V *ZelUnordered_##K##__##V##Assign(ZelUnordered_##K##__##V *x,                          \
                                                             const ZelUnordered_##K##__##V *src)                   \
    {                                                                                                             \
        return ZelUnorderedOps_##K##__##V::Assign(x, src);                                                        \
    }                                                                                                             \
    static_assert(!kZelUnorderedInlineFind_<K> || ::zel::map::kPlainTraits<KeyTraits>,                            \
                  "the header's inline find compares these keys with ==");                                        \
    /* The header's find comes here for keys it does not compare itself, and for maps whose                       \
       hash is a call: out of line, so that the header's walk saves no registers. */                              \
    [[gnu::noinline]] ZelUnorderedIterator_##K##__##V ZelUnordered_##K##__##V##FindOut_(                          \
        const ZelUnordered_##K##__##V *x, const K *key)                                                           \
    {                                                                                                             \
        return ZelUnorderedOps_##K##__##V::Find(x, key);                                                          \
    }                                                                                                             \
    /* The exported find: the inline one, emitted here for programs outside the library. */                       \
    [[maybe_unused, gnu::used]] static ZelUnorderedIterator_##K##__##V (*const zelUnorderedFind_##K##__##V)(      \
        const ZelUnordered_##K##__##V *, const K *) = ZelUnordered_##K##__##V##Find;                               \
    ZelUnorderedRange_##K##__##V ZelUnordered_##K##__##V##EqualRange(const ZelUnordered_##K##__##V *x,            \
                                                                     const K *key)                                \
    {                                                                                                             \
        return ZelUnorderedOps_##K##__##V::EqualRange(x, key);                                                    \
    }                                                                                                             \
    ZelUnorderedInsertResult_##K##__##V ZelUnordered_##K##__##V##Insert(ZelUnordered_##K##__##V *x,               \
                                                                        const ZelPair_##K##__##V *pair)           \
    {                                                                                                             \
        return ZelUnorderedOps_##K##__##V::Insert(x, pair);                                                       \
    }                                                                                                             \
    ZelUnorderedIterator_##K##__##V ZelUnordered_##K##__##V##InsertMulti(ZelUnordered_##K##__##V *x,              \
                                                                         const ZelPair_##K##__##V *pair)          \
    {                                                                                                             \
        return ZelUnorderedOps_##K##__##V::InsertMulti(x, pair);                                                  \
    }                                                                                                             \
    ZelUnorderedIterator_##K##__##V ZelUnordered_##K##__##V##Erase(ZelUnordered_##K##__##V *x,                    \
                                                                   ZelUnorderedIterator_##K##__##V it)            \
    {                                                                                                             \
        return ZelUnorderedOps_##K##__##V::Erase(x, it);                                                          \
    }                                                                                                             \
    void ZelUnordered_##K##__##V##Clear(ZelUnordered_##K##__##V *x) { ZelUnorderedOps_##K##__##V::Clear(x); }    \
    ZelUint ZelUnordered_##K##__##V##EraseKey(ZelUnordered_##K##__##V *x, const K *key)                           \
    {                                                                                                             \
        return ZelUnorderedOps_##K##__##V::EraseKey(x, key);                                                      \
    }                                                                                                             \
    ZelBool ZelUnordered_##K##__##V##Swap(ZelUnordered_##K##__##V *a, ZelUnordered_##K##__##V *b)                 \
    {                                                                                                             \
        return ZelUnorderedOps_##K##__##V::Swap(a, b);                                                            \
    }                                                                                                             \
    ZelBool ZelUnordered_##K##__##V##Rehash(ZelUnordered_##K##__##V *x, ZelUint n)                                \
    {                                                                                                             \
        return ZelUnorderedOps_##K##__##V::Rehash(x, n);                                                          \
    }

#endif
