// The hash-map family on the map from unsigned integers to pointers
// (Utils/ZelBasicTypesContainer). With a hash that returns the key's own value, one-letter
// keys behave exactly as their string keys do under the string hash ('a' = 97, ...).
#include "Utils/ZelBasicTypesContainer.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <deque>
#include <list>
#include <map>
#include <random>
#include <vector>

#include "common/ZelAssertionRegex.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelUnorderedMapChecks.h"

namespace {

using Map = ZelUnordered_ZelUint__ZelVoidPtr;
using MapIt = ZelUnorderedIterator_ZelUint__ZelVoidPtr;
using Pair = ZelPair_ZelUint__ZelVoidPtr;
using Node = ZelListNode_ZelPair_ZelUint__ZelVoidPtr;

const char *const kFile = "Utils/ZelBasicTypesContainer";

ZelUint Identity(const ZelUint *key) { return *key; }
ZelUint Quarter(const ZelUint *key) { return *key / 4; } // four keys share each hash value

int g_mapValues[64];
ZelVoidPtr Value(int i) { return &g_mapValues[i]; }

void Check(const Map *m)
{
    ASSERT_NO_FATAL_FAILURE(zeltest::CheckMap<Node>(m, [](const ZelUint *a, const ZelUint *b) { return *a == *b; }));
}

ZelUint Buckets(const Map *m) { return ZelUnordered_ZelUint__ZelVoidPtrBucketCount(m); }

std::vector<ZelUint> Keys(const Map *m)
{
    std::vector<ZelUint> out;
    MapIt end = ZelUnordered_ZelUint__ZelVoidPtrEnd(m);
    for (MapIt it = ZelUnordered_ZelUint__ZelVoidPtrBegin(m); !ZelUnorderedMapIteratorEqual(ZelUint, ZelVoidPtr)(&it, &end);
         it = ZelUnorderedMapIteratorNext(ZelUint, ZelVoidPtr)(&it)) {
        out.push_back(ZelUnorderedMapIteratorContentOf(ZelUint, ZelVoidPtr)(&it)->first);
    }
    return out;
}

ZelUnorderedInsertResult_ZelUint__ZelVoidPtr Insert(Map *m, ZelUint key, int value = 0)
{
    Pair p = {key, Value(value)};
    return ZelUnordered_ZelUint__ZelVoidPtrInsert(m, &p);
}

MapIt InsertMulti(Map *m, ZelUint key, int value = 0)
{
    Pair p = {key, Value(value)};
    return ZelUnordered_ZelUint__ZelVoidPtrInsertMulti(m, &p);
}

MapIt Find(const Map *m, ZelUint key) { return ZelUnordered_ZelUint__ZelVoidPtrFind(m, &key); }

bool IsEnd(const Map *m, MapIt it) { return it.node == &m->list.sentinel; }

TEST(ZelUnordered, RecordLayout)
{
    static_assert(offsetof(Map, size) < offsetof(Map, hash));
    static_assert(offsetof(Map, hash) < offsetof(Map, list));
    static_assert(offsetof(Map, list) < offsetof(Map, buckets));
    static_assert(offsetof(ZelUnorderedBucket_ZelUint__ZelVoidPtr, head) < offsetof(ZelUnorderedBucket_ZelUint__ZelVoidPtr, count));
    static_assert(offsetof(Node, link) == 0);
    static_assert(offsetof(Node, element) == sizeof(ZelListLink));
    static_assert(offsetof(Pair, first) < offsetof(Pair, second));
}

TEST(ZelUnordered, BucketCountsForHints)
{
    const std::pair<ZelUint, ZelUint> cases[] = {{0, 2},  {1, 2},  {2, 2},   {3, 3},   {4, 7},   {7, 7},
                                                 {8, 17}, {17, 17}, {18, 31}, {62, 127}, {4094, 8191}};
    for (auto [hint, buckets] : cases) {
        ZelLedgerAllocator ledger;
        Map m;
        ASSERT_EQ(ZelUnordered_ZelUint__ZelVoidPtrConstruct(&m, Identity, hint, ledger, ledger), &m);
        EXPECT_EQ(Buckets(&m), buckets) << "hint " << hint;
        EXPECT_EQ(ledger.requests(), 1u);
        EXPECT_EQ(ledger.lastRequestSize(), buckets * sizeof(ZelUnorderedBucket_ZelUint__ZelVoidPtr));
        EXPECT_EQ(ZelVector_ZelUnorderedBucket_ZelUint__ZelVoidPtrCapacity(&m.buckets), buckets);
        EXPECT_TRUE(ZelUnordered_ZelUint__ZelVoidPtrEmpty(&m));
        EXPECT_EQ(m.hash, &Identity);
        Check(&m);
        ZelUnordered_ZelUint__ZelVoidPtrDestruct(&m);
    }
}

TEST(ZelUnordered, ConstructFailsWithoutItsBuckets)
{
    ZelLedgerAllocator ledger;
    Map m;
    ledger.refuseAll();
    EXPECT_EQ(ZelUnordered_ZelUint__ZelVoidPtrConstruct(&m, Identity, 0, ledger, ledger), nullptr);
    EXPECT_EQ(ZelUnordered_ZelUint__ZelVoidPtrConstruct(&m, Identity, 4294967291u, ledger, ledger), nullptr);
    std::size_t requests = ledger.requests();
    // Above the table's last entry: refused without asking the allocator.
    EXPECT_EQ(ZelUnordered_ZelUint__ZelVoidPtrConstruct(&m, Identity, 4294967292u, ledger, ledger), nullptr);
    EXPECT_EQ(ledger.requests(), requests);
}

// a, d, b (97, 100, 98) with hint 0: the third insert grows to 3 buckets; the walk places a
// (bucket 1), then d in front of it, and b (bucket 2) goes to the end.
TEST(ZelUnordered, GrowthRelinksInWalkOrder)
{
    ZelLedgerAllocator ledger;
    Map m;
    ZelUnordered_ZelUint__ZelVoidPtrConstruct(&m, Identity, 0, ledger, ledger);
    EXPECT_TRUE(Insert(&m, 'a').inserted);
    EXPECT_TRUE(Insert(&m, 'd').inserted);
    EXPECT_EQ(Keys(&m), (std::vector<ZelUint>{'a', 'd'}));
    EXPECT_TRUE(Insert(&m, 'b').inserted);
    EXPECT_EQ(Buckets(&m), 3u);
    EXPECT_EQ(Keys(&m), (std::vector<ZelUint>{'d', 'a', 'b'}));
    Check(&m);
    ZelUnordered_ZelUint__ZelVoidPtrDestruct(&m);
}

TEST(ZelUnordered, InsertOfAPresentKeyKeepsItsValueButStillGrows)
{
    ZelLedgerAllocator ledger;
    Map m;
    ZelUnordered_ZelUint__ZelVoidPtrConstruct(&m, Identity, 0, ledger, ledger);
    MapIt a = Insert(&m, 'a', 1).iterator;
    Insert(&m, 'b', 2);
    ASSERT_EQ(Buckets(&m), 2u);
    std::size_t nodes = ledger.outstanding();
    auto again = Insert(&m, 'a', 3);
    EXPECT_FALSE(again.inserted);
    EXPECT_TRUE(ZelUnorderedMapIteratorEqual(ZelUint, ZelVoidPtr)(&again.iterator, &a));
    EXPECT_EQ(ZelUnorderedMapIteratorContentOf(ZelUint, ZelVoidPtr)(&again.iterator)->second, Value(1));
    EXPECT_EQ(Buckets(&m), 3u);
    EXPECT_EQ(ZelUnordered_ZelUint__ZelVoidPtrSize(&m), 2u);
    EXPECT_EQ(ledger.outstanding(), nodes); // the new bucket array replaced the old one; no node
    // A found node's value may be replaced in place.
    ZelUnorderedMapIteratorContentOf(ZelUint, ZelVoidPtr)(&again.iterator)->second = Value(4);
    MapIt found = Find(&m, 'a');
    EXPECT_EQ(ZelUnorderedMapIteratorContentOf(ZelUint, ZelVoidPtr)(&found)->second, Value(4));
    Check(&m);
    ZelUnordered_ZelUint__ZelVoidPtrDestruct(&m);
}

// Growth moves each run of equal keys as one, also runs longer than the few nodes the relinking
// looks ahead, and runs that follow each other: through every growth up to 257 buckets (and, in
// the second case, past the size from which the relinking asks for the new buckets ahead), each
// key keeps all its values, latest first, next to each other.
TEST(ZelUnordered, GrowthMovesLongRunsOfEqualKeysWhole)
{
    for (const auto &[rounds, leastBuckets] : {std::pair<ZelUint, ZelUint>{40, 257}, {1200, 4093}}) {
        ZelLedgerAllocator ledger;
        Map m;
        ZelUnordered_ZelUint__ZelVoidPtrConstruct(&m, Identity, 0, ledger, ledger);
        std::map<ZelUint, std::vector<ZelVoidPtr>> expected; // latest first
        for (ZelUint round = 0; round < rounds; ++round) {
            const ZelUint key = round * 7919u;
            const int copies = round % 4 == 0 ? 13 : 1 + int(round % 3);
            for (int c = 0; c < copies; ++c) {
                InsertMulti(&m, key, c);
                expected[key].insert(expected[key].begin(), Value(c));
            }
        }
        ASSERT_GE(Buckets(&m), leastBuckets);
        for (const auto &[key, values] : expected) {
            ZelUint k = key;
            auto range = ZelUnordered_ZelUint__ZelVoidPtrEqualRange(&m, &k);
            std::vector<ZelVoidPtr> got;
            for (MapIt it = range.first; it.node != range.last.node; it = ZelUnorderedMapIteratorNext(ZelUint, ZelVoidPtr)(&it))
                got.push_back(ZelUnorderedMapIteratorContentOf(ZelUint, ZelVoidPtr)(&it)->second);
            EXPECT_EQ(got, values) << key << " of " << rounds << " rounds";
        }
        Check(&m);
        ZelUnordered_ZelUint__ZelVoidPtrDestruct(&m);
        EXPECT_EQ(ledger.outstanding(), 0u);
    }
}

// x, y, x, x with InsertMulti: x, x, x, y with the latest x first; 7 buckets.
TEST(ZelUnordered, InsertMultiPutsTheLatestFirst)
{
    ZelLedgerAllocator ledger;
    Map m;
    ZelUnordered_ZelUint__ZelVoidPtrConstruct(&m, Identity, 0, ledger, ledger);
    InsertMulti(&m, 'x', 1);
    InsertMulti(&m, 'y', 2);
    InsertMulti(&m, 'x', 3);
    MapIt latest = InsertMulti(&m, 'x', 4);
    EXPECT_EQ(Keys(&m), (std::vector<ZelUint>{'x', 'x', 'x', 'y'}));
    EXPECT_EQ(Buckets(&m), 7u);
    MapIt found = Find(&m, 'x');
    EXPECT_EQ(found.node, latest.node);
    ZelUint x = 'x';
    auto range = ZelUnordered_ZelUint__ZelVoidPtrEqualRange(&m, &x);
    std::vector<ZelVoidPtr> values;
    for (MapIt it = range.first; it.node != range.last.node; it = ZelUnorderedMapIteratorNext(ZelUint, ZelVoidPtr)(&it)) {
        values.push_back(ZelUnorderedMapIteratorContentOf(ZelUint, ZelVoidPtr)(&it)->second);
    }
    EXPECT_EQ(values, (std::vector<ZelVoidPtr>{Value(4), Value(3), Value(1)}));
    EXPECT_EQ(ZelUnorderedMapIteratorContentOf(ZelUint, ZelVoidPtr)(&range.last)->first, ZelUint('y'));
    Check(&m);
    ZelUnordered_ZelUint__ZelVoidPtrDestruct(&m);
}

TEST(ZelUnordered, GrowthSequence)
{
    ZelLedgerAllocator ledger;
    Map m;
    ZelUnordered_ZelUint__ZelVoidPtrConstruct(&m, Identity, 0, ledger, ledger);
    // Buckets after inserts 1, 2, ...: 3 after the 3rd, 7 after the 4th, 17 after the 8th, 31
    // after the 18th, 61 after the 32nd.
    for (ZelUint i = 1; i <= 40; ++i) {
        Insert(&m, i * 1000);
        ZelUint expected = i < 3 ? 2 : i < 4 ? 3 : i < 8 ? 7 : i < 18 ? 17 : i < 32 ? 31 : 61;
        EXPECT_EQ(Buckets(&m), expected) << "after insert " << i;
        ASSERT_NO_FATAL_FAILURE(Check(&m));
    }
    ZelUnordered_ZelUint__ZelVoidPtrDestruct(&m);
}

TEST(ZelUnordered, EraseKeepsTheBucketsRight)
{
    ZelLedgerAllocator ledger;
    Map m;
    ZelUnordered_ZelUint__ZelVoidPtrConstruct(&m, Identity, 7, ledger, ledger);
    // Bucket 1 holds 1, 8, 15 (in that order); bucket 2 holds 2; bucket 3 holds 3.
    for (ZelUint k : {1u, 8u, 15u, 2u, 3u}) Insert(&m, k);
    ASSERT_EQ(Buckets(&m), 7u);
    EXPECT_EQ(Keys(&m), (std::vector<ZelUint>{1, 8, 15, 2, 3}));
    auto &b1 = m.buckets.begin[1], &b2 = m.buckets.begin[2], &b3 = m.buckets.begin[3];

    // The first node of a bucket of several: the head moves to the next node.
    MapIt next = ZelUnordered_ZelUint__ZelVoidPtrErase(&m, Find(&m, 1));
    EXPECT_EQ(next.node, Find(&m, 8).node);
    EXPECT_EQ(b1.head, next.node);
    EXPECT_EQ(b1.count, 2u);
    // A middle node: the head stays.
    ZelUnordered_ZelUint__ZelVoidPtrErase(&m, Find(&m, 15));
    EXPECT_EQ(b1.head, Find(&m, 8).node);
    EXPECT_EQ(b1.count, 1u);
    // The only node of a bucket: the head becomes the sentinel.
    next = ZelUnordered_ZelUint__ZelVoidPtrErase(&m, Find(&m, 2));
    EXPECT_EQ(b2.head, &m.list.sentinel);
    EXPECT_EQ(b2.count, 0u);
    EXPECT_EQ(next.node, b3.head);
    // The last node of the list: the end iterator.
    next = ZelUnordered_ZelUint__ZelVoidPtrErase(&m, Find(&m, 3));
    EXPECT_TRUE(IsEnd(&m, next));
    EXPECT_EQ(ZelUnordered_ZelUint__ZelVoidPtrSize(&m), 1u);
    EXPECT_EQ(ledger.outstanding(), 2u); // the bucket array and the node of 8
    Check(&m);
    ZelUnordered_ZelUint__ZelVoidPtrDestruct(&m);
}

TEST(ZelUnordered, ClearKeepsTheBucketCount)
{
    ZelLedgerAllocator ledger;
    Map m;
    ZelUnordered_ZelUint__ZelVoidPtrConstruct(&m, Identity, 0, ledger, ledger);
    for (ZelUint k = 0; k < 10; ++k) Insert(&m, k);
    ASSERT_EQ(Buckets(&m), 17u);
    std::size_t requests = ledger.requests();
    ZelUnordered_ZelUint__ZelVoidPtrClear(&m);
    EXPECT_EQ(ledger.requests(), requests);
    EXPECT_EQ(ledger.outstanding(), 1u);
    EXPECT_EQ(Buckets(&m), 17u);
    EXPECT_TRUE(ZelUnordered_ZelUint__ZelVoidPtrEmpty(&m));
    MapIt b = ZelUnordered_ZelUint__ZelVoidPtrBegin(&m), e = ZelUnordered_ZelUint__ZelVoidPtrEnd(&m);
    EXPECT_TRUE(ZelUnorderedMapIteratorEqual(ZelUint, ZelVoidPtr)(&b, &e));
    Check(&m);
    Insert(&m, 5);
    EXPECT_EQ(Keys(&m), std::vector<ZelUint>{5});
    ZelUnordered_ZelUint__ZelVoidPtrDestruct(&m);
}

TEST(ZelUnordered, FindAndEqualRangeOnAnEmptyMap)
{
    ZelLedgerAllocator ledger;
    Map m;
    ZelUnordered_ZelUint__ZelVoidPtrConstruct(&m, Identity, 0, ledger, ledger);
    EXPECT_TRUE(IsEnd(&m, Find(&m, 3)));
    ZelUint k = 3;
    auto range = ZelUnordered_ZelUint__ZelVoidPtrEqualRange(&m, &k);
    EXPECT_TRUE(IsEnd(&m, range.first));
    EXPECT_TRUE(IsEnd(&m, range.last));
    Insert(&m, 4);
    EXPECT_TRUE(IsEnd(&m, Find(&m, 3)));
    ZelUnordered_ZelUint__ZelVoidPtrDestruct(&m);
}

// Each request of an insert refused in turn: a refused growth is passed over; a refused node
// leaves the size and every bucket count as they were.
TEST(ZelUnordered, RefusedNodeLeavesTheMapAsItWas)
{
    for (bool multi : {false, true}) {
        for (std::size_t k = 1; k <= 3; ++k) {
            ZelLedgerAllocator ledger;
            Map m;
            ZelUnordered_ZelUint__ZelVoidPtrConstruct(&m, Identity, 0, ledger, ledger);
            Insert(&m, 1);
            Insert(&m, 2);
            std::vector<ZelUint> keys = Keys(&m);
            ledger.refuseNth(k); // request 1: the bucket array of 3; request 2: the node
            ZelVoidPtr node = multi ? InsertMulti(&m, 7).node : Insert(&m, 7).iterator.node;
            ledger.refuseNone();
            std::vector<ZelUint> counts;
            for (auto *b = m.buckets.begin; b != m.buckets.end; ++b) counts.push_back(b->count);
            if (k == 1) { // growth refused, the insert goes on with 2 buckets
                EXPECT_NE(node, nullptr);
                EXPECT_EQ(Buckets(&m), 2u);
                EXPECT_EQ(ZelUnordered_ZelUint__ZelVoidPtrSize(&m), 3u);
            } else if (k == 2) { // node refused, the table has grown
                EXPECT_EQ(node, nullptr);
                EXPECT_EQ(Buckets(&m), 3u);
                EXPECT_EQ(ZelUnordered_ZelUint__ZelVoidPtrSize(&m), 2u);
                EXPECT_EQ(counts, (std::vector<ZelUint>{0, 1, 1}));
                EXPECT_EQ(Keys(&m), keys);
                EXPECT_TRUE(IsEnd(&m, Find(&m, 7)));
            } else {
                EXPECT_NE(node, nullptr);
                EXPECT_EQ(ZelUnordered_ZelUint__ZelVoidPtrSize(&m), 3u);
            }
            Check(&m);
            ZelUnordered_ZelUint__ZelVoidPtrDestruct(&m);
        }
    }
    ZelLedgerAllocator ledger;
    Map m;
    ZelUnordered_ZelUint__ZelVoidPtrConstruct(&m, Identity, 7, ledger, ledger);
    ledger.refuseAll();
    auto r = Insert(&m, 1);
    EXPECT_EQ(r.iterator.node, nullptr);
    EXPECT_FALSE(r.inserted);
    EXPECT_EQ(ZelUnordered_ZelUint__ZelVoidPtrSize(&m), 0u);
    ledger.refuseNone();
    ZelUnordered_ZelUint__ZelVoidPtrDestruct(&m);
}

TEST(ZelUnordered, RehashOrderAndFailure)
{
    ZelLedgerAllocator ledger;
    Map m;
    ZelUnordered_ZelUint__ZelVoidPtrConstruct(&m, Identity, 17, ledger, ledger);
    // 17 buckets: 1, 18 and 35 share bucket 1; 2 and 19 bucket 2; 35 twice (a run).
    for (ZelUint k : {1u, 18u, 2u, 19u}) Insert(&m, k);
    InsertMulti(&m, 35);
    InsertMulti(&m, 35);
    EXPECT_EQ(Keys(&m), (std::vector<ZelUint>{1, 18, 35, 35, 2, 19}));
    Check(&m);

    std::size_t requests = ledger.requests();
    EXPECT_TRUE(ZelUnordered_ZelUint__ZelVoidPtrRehash(&m, 17));
    EXPECT_TRUE(ZelUnordered_ZelUint__ZelVoidPtrRehash(&m, 3));
    EXPECT_EQ(ledger.requests(), requests);

    ledger.refuseNth(1);
    EXPECT_FALSE(ZelUnordered_ZelUint__ZelVoidPtrRehash(&m, 18));
    EXPECT_EQ(Buckets(&m), 17u);
    EXPECT_EQ(Keys(&m), (std::vector<ZelUint>{1, 18, 35, 35, 2, 19}));
    Check(&m);
    EXPECT_FALSE(ZelUnordered_ZelUint__ZelVoidPtrRehash(&m, 4294967295u)); // above the table

    // With 31 buckets every run lands in an empty bucket of its own: the order stays.
    EXPECT_TRUE(ZelUnordered_ZelUint__ZelVoidPtrRehash(&m, 18));
    EXPECT_EQ(Buckets(&m), 31u);
    EXPECT_EQ(Keys(&m), (std::vector<ZelUint>{1, 18, 35, 35, 2, 19}));
    Check(&m);
    ZelUnordered_ZelUint__ZelVoidPtrDestruct(&m);

    // Keys 0 to 3 (all hash 0) in one bucket, runs 0 | 1 | 2 2 | 3: each run goes in front of
    // the bucket's head, so the runs come out reversed, each in its own order.
    ZelUnordered_ZelUint__ZelVoidPtrConstruct(&m, Quarter, 7, ledger, ledger);
    for (ZelUint k : {0u, 1u, 2u, 3u}) Insert(&m, k);
    InsertMulti(&m, 2);
    EXPECT_EQ(Keys(&m), (std::vector<ZelUint>{0, 1, 2, 2, 3}));
    ASSERT_TRUE(ZelUnordered_ZelUint__ZelVoidPtrRehash(&m, 8));
    EXPECT_EQ(Keys(&m), (std::vector<ZelUint>{3, 2, 2, 1, 0}));
    Check(&m);
    ZelUnordered_ZelUint__ZelVoidPtrDestruct(&m);
}

// The relinking rule on its own: the old order walked run by run (equal keys), each run in
// front of the first node of its new bucket, or at the end while that bucket is empty.
std::vector<std::pair<ZelUint, ZelVoidPtr>> RelinkedByTheRule(const std::vector<std::pair<ZelUint, ZelVoidPtr>> &old,
                                                              ZelUint (*hash)(const ZelUint *), ZelUint buckets)
{
    std::list<std::pair<ZelUint, ZelVoidPtr>> out;
    std::vector<std::list<std::pair<ZelUint, ZelVoidPtr>>::iterator> head(buckets, out.end());
    for (std::size_t i = 0; i < old.size();) {
        std::size_t j = i + 1;
        while (j < old.size() && old[j].first == old[i].first) ++j;
        const ZelUint b = hash(&old[i].first) % buckets;
        auto first = out.insert(head[b], old.begin() + std::ptrdiff_t(i), old.begin() + std::ptrdiff_t(j));
        head[b] = first;
        i = j;
    }
    return {out.begin(), out.end()};
}

std::vector<std::pair<ZelUint, ZelVoidPtr>> Entries(const Map *m)
{
    std::vector<std::pair<ZelUint, ZelVoidPtr>> out;
    for (const ZelListLink *p = m->list.sentinel.next; p != &m->list.sentinel; p = p->next) {
        const Pair &e = reinterpret_cast<const Node *>(p)->element;
        out.emplace_back(e.first, e.second);
    }
    return out;
}

// Random maps with runs of equal keys and shared buckets, grown through several table entries
// in one step and in many (the inserts' own growth): every order is the rule's, step by step.
TEST(ZelUnordered, GrowthFollowsTheRelinkingRuleOnRandomMaps)
{
    struct Case {
        ZelUint (*hash)(const ZelUint *);
        ZelUint keyRange;
        int inserts;
        ZelUint target; // the explicit rehash after the inserts
    };
    const Case cases[] = {{Identity, 40, 60, 500}, {Quarter, 40, 60, 130}, {Identity, 5000, 3000, 9000},
                          {Quarter, 300, 2000, 40000}};
    std::mt19937 rng(7);
    for (const Case &c : cases) {
        ZelLedgerAllocator ledger;
        Map m;
        ASSERT_NE(ZelUnordered_ZelUint__ZelVoidPtrConstruct(&m, c.hash, 0, ledger, ledger), nullptr);
        for (int i = 0; i < c.inserts; ++i) {
            const ZelUint key = ZelUint(rng() % c.keyRange);
            const int value = int(rng() % 64);
            // The map grows before an insert once it holds as many pairs as buckets.
            const bool grows = Buckets(&m) <= m.size;
            const auto before = grows ? Entries(&m) : std::vector<std::pair<ZelUint, ZelVoidPtr>>{};
            const ZelUint oldBuckets = Buckets(&m);
            const ZelUint oldSize = m.size;
            const ZelListLink *node;
            if (rng() % 3 == 0) {
                node = InsertMulti(&m, key, value).node;
            } else {
                node = Insert(&m, key, value).iterator.node;
            }
            ASSERT_NE(node, nullptr);
            ASSERT_EQ(Buckets(&m) != oldBuckets, grows);
            if (grows) {
                // Grown before the insert: the old order relinked, then the new node placed
                // (taken out here by its position), or none when the key was present.
                auto now = Entries(&m);
                if (m.size != oldSize) {
                    std::ptrdiff_t at = 0;
                    for (const ZelListLink *p = m.list.sentinel.next; p != node; p = p->next) ++at;
                    now.erase(now.begin() + at);
                }
                ASSERT_EQ(now, RelinkedByTheRule(before, c.hash, Buckets(&m)))
                    << "growth to " << Buckets(&m) << " buckets, insert " << i;
            }
        }
        ASSERT_NO_FATAL_FAILURE(Check(&m));
        const auto before = Entries(&m);
        ASSERT_TRUE(ZelUnordered_ZelUint__ZelVoidPtrRehash(&m, c.target));
        EXPECT_EQ(Entries(&m), RelinkedByTheRule(before, c.hash, Buckets(&m))) << Buckets(&m) << " buckets";
        ASSERT_NO_FATAL_FAILURE(Check(&m));
        ZelUnordered_ZelUint__ZelVoidPtrDestruct(&m);
        EXPECT_EQ(ledger.outstanding(), 0u);
    }
}

TEST(ZelUnordered, ConstructCopyKeepsOrderAndBucketCount)
{
    ZelLedgerAllocator ledger, other;
    Map src, copy;
    ZelUnordered_ZelUint__ZelVoidPtrConstruct(&src, Quarter, 0, ledger, ledger);
    for (ZelUint k : {9u, 1u, 30u, 2u, 17u, 5u}) Insert(&src, k, int(k));
    InsertMulti(&src, 1, 40);
    std::vector<ZelUint> keys = Keys(&src);

    ASSERT_EQ(ZelUnordered_ZelUint__ZelVoidPtrConstructCopy(&copy, &src, nullptr, nullptr), &copy);
    EXPECT_EQ(Keys(&copy), keys);
    EXPECT_EQ(Buckets(&copy), Buckets(&src));
    EXPECT_EQ(copy.hash, &Quarter);
    EXPECT_EQ(copy.list.allocator, ledger.get());
    EXPECT_EQ(copy.buckets.allocator, ledger.get());
    Check(&copy);
    // The copy is independent: it has its own nodes and sentinel.
    ZelUnordered_ZelUint__ZelVoidPtrErase(&copy, Find(&copy, 9));
    EXPECT_EQ(Keys(&src), keys);
    ZelUnordered_ZelUint__ZelVoidPtrDestruct(&copy);

    ASSERT_EQ(ZelUnordered_ZelUint__ZelVoidPtrConstructCopy(&copy, &src, other, other), &copy);
    EXPECT_EQ(Keys(&copy), keys);
    EXPECT_EQ(other.outstanding(), 1 + keys.size());
    ZelUnordered_ZelUint__ZelVoidPtrDestruct(&copy);

    // Each request refused in turn: null, everything given back, the source untouched.
    for (std::size_t k = 1;; ++k) {
        ZelLedgerAllocator l;
        l.refuseNth(k);
        Map *got = ZelUnordered_ZelUint__ZelVoidPtrConstructCopy(&copy, &src, l, l);
        bool refused = l.refusals() != 0;
        EXPECT_EQ(got == nullptr, refused);
        EXPECT_EQ(Keys(&src), keys);
        if (!refused) {
            EXPECT_EQ(k, keys.size() + 2);
            ZelUnordered_ZelUint__ZelVoidPtrDestruct(&copy);
            break;
        }
        EXPECT_EQ(l.outstanding(), 0u);
    }
    ZelUnordered_ZelUint__ZelVoidPtrDestruct(&src);
}

TEST(ZelUnordered, EraseKeyRemovesEveryEqualNode)
{
    ZelLedgerAllocator ledger;
    Map m;
    ZelUnordered_ZelUint__ZelVoidPtrConstruct(&m, Quarter, 0, ledger, ledger);
    for (ZelUint k : {1u, 2u, 3u, 5u}) Insert(&m, k, int(k));
    InsertMulti(&m, 2, 20);
    InsertMulti(&m, 2, 21);
    struct Row {
        ZelUint key;
        ZelUint removed;
        std::size_t left;
    } rows[] = {{2, 3, 3}, {2, 0, 3}, {9, 0, 3}, {1, 1, 2}, {3, 1, 1}, {5, 1, 0}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.key);
        EXPECT_EQ(ZelUnordered_ZelUint__ZelVoidPtrEraseKey(&m, &row.key), row.removed);
        EXPECT_EQ(Keys(&m).size(), row.left);
        EXPECT_EQ(ZelUnordered_ZelUint__ZelVoidPtrSize(&m), row.left);
        Check(&m);
    }
    ZelUnordered_ZelUint__ZelVoidPtrDestruct(&m);
    EXPECT_EQ(ledger.outstanding(), 0u);
}

TEST(ZelUnordered, SwapExchangesContentsOnOneAllocatorOrAcrossTwo)
{
    ZelLedgerAllocator one, two;
    for (bool sameAllocator : {true, false}) {
        SCOPED_TRACE(sameAllocator);
        ZelLedgerAllocator &second = sameAllocator ? one : two;
        Map a, b, empty;
        ZelUnordered_ZelUint__ZelVoidPtrConstruct(&a, Quarter, 0, one, one);
        ZelUnordered_ZelUint__ZelVoidPtrConstruct(&b, Identity, 40, second, second);
        ZelUnordered_ZelUint__ZelVoidPtrConstruct(&empty, Identity, 0, one, one);
        for (ZelUint k : {9u, 1u, 30u, 2u}) Insert(&a, k, int(k));
        Insert(&b, 7, 7);
        const std::vector<ZelUint> keysA = Keys(&a), keysB = Keys(&b);
        const ZelUint bucketsA = Buckets(&a), bucketsB = Buckets(&b);
        ASSERT_TRUE(ZelUnordered_ZelUint__ZelVoidPtrSwap(&a, &b));
        EXPECT_EQ(Keys(&a), keysB);
        EXPECT_EQ(Keys(&b), keysA);
        EXPECT_EQ(Buckets(&a), bucketsB);
        EXPECT_EQ(Buckets(&b), bucketsA);
        EXPECT_EQ(a.hash, &Identity);
        EXPECT_EQ(b.hash, &Quarter);
        EXPECT_EQ(a.list.allocator, one.get());
        EXPECT_EQ(b.list.allocator, second.get());
        Check(&a);
        Check(&b);
        // Both keep working: every key is found, inserts and erases keep the buckets right.
        for (ZelUint k : keysA) EXPECT_NE(Find(&b, k).node, &b.list.sentinel) << k;
        Insert(&a, 11, 11);
        Insert(&b, 13, 13);
        Check(&a);
        Check(&b);
        ASSERT_TRUE(ZelUnordered_ZelUint__ZelVoidPtrSwap(&a, &empty));
        EXPECT_TRUE(ZelUnordered_ZelUint__ZelVoidPtrEmpty(&a));
        Check(&a);
        Check(&empty);
        ZelUnordered_ZelUint__ZelVoidPtrDestruct(&a);
        ZelUnordered_ZelUint__ZelVoidPtrDestruct(&b);
        ZelUnordered_ZelUint__ZelVoidPtrDestruct(&empty);
    }
    EXPECT_EQ(one.outstanding(), 0u);
    EXPECT_EQ(two.outstanding(), 0u);

    // Across two allocators each copy may fail: false, both maps as they were, nothing left over.
    ZelForEachRefusal([](ZelLedgerAllocator &l) {
        ZelLedgerAllocator plain;
        Map a, b;
        ZelUnordered_ZelUint__ZelVoidPtrConstruct(&a, Quarter, 0, plain, plain);
        Insert(&a, 1, 1);
        Insert(&a, 5, 5);
        if (ZelUnordered_ZelUint__ZelVoidPtrConstruct(&b, Identity, 0, l, l) == nullptr) {
            ZelUnordered_ZelUint__ZelVoidPtrDestruct(&a);
            return;
        }
        if (Insert(&b, 3, 3).inserted) {
            const std::vector<ZelUint> keysA = Keys(&a), keysB = Keys(&b);
            if (ZelUnordered_ZelUint__ZelVoidPtrSwap(&a, &b)) {
                EXPECT_EQ(Keys(&a), keysB);
                EXPECT_EQ(Keys(&b), keysA);
            } else {
                EXPECT_EQ(Keys(&a), keysA);
                EXPECT_EQ(Keys(&b), keysB);
            }
            Check(&a);
            Check(&b);
        }
        ZelUnordered_ZelUint__ZelVoidPtrDestruct(&a);
        ZelUnordered_ZelUint__ZelVoidPtrDestruct(&b);
    });
}

TEST(ZelUnordered, AssignCopiesOntoItsOwnAllocatorsOrLeavesTheMapAsItWas)
{
    ZelLedgerAllocator mine, theirs;
    Map src, x;
    ZelUnordered_ZelUint__ZelVoidPtrConstruct(&src, Quarter, 0, theirs, theirs);
    for (ZelUint k : {9u, 1u, 30u, 2u, 17u}) Insert(&src, k, int(k));
    InsertMulti(&src, 1, 40);
    const std::vector<ZelUint> keys = Keys(&src);
    // x starts with more buckets, another hash and keys of its own: none of it survives.
    ZelUnordered_ZelUint__ZelVoidPtrConstruct(&x, Identity, 40, mine, mine);
    for (ZelUint k : {3u, 9u, 50u}) Insert(&x, k, 60);
    ASSERT_GT(Buckets(&x), Buckets(&src));

    EXPECT_EQ(ZelUnordered_ZelUint__ZelVoidPtrAssign(&x, &x), &x);
    EXPECT_EQ(Keys(&x), (std::vector<ZelUint>{3, 9, 50}));
    ASSERT_EQ(ZelUnordered_ZelUint__ZelVoidPtrAssign(&x, &src), &x);
    EXPECT_EQ(Keys(&x), keys);
    EXPECT_EQ(Buckets(&x), Buckets(&src));
    EXPECT_EQ(x.hash, &Quarter);
    EXPECT_EQ(x.list.allocator, mine.get());
    EXPECT_EQ(x.buckets.allocator, mine.get());
    EXPECT_EQ(mine.outstanding(), 1 + keys.size());
    for (ZelUint k : keys) EXPECT_FALSE(IsEnd(&x, Find(&x, k))) << k;
    Check(&x);
    // Independent of the source afterwards, and assigning an empty map empties it.
    Insert(&x, 77, 7);
    EXPECT_EQ(Keys(&src), keys);
    Map empty;
    ZelUnordered_ZelUint__ZelVoidPtrConstruct(&empty, Identity, 0, theirs, theirs);
    ASSERT_EQ(ZelUnordered_ZelUint__ZelVoidPtrAssign(&x, &empty), &x);
    EXPECT_TRUE(ZelUnordered_ZelUint__ZelVoidPtrEmpty(&x));
    Check(&x);
    ZelUnordered_ZelUint__ZelVoidPtrDestruct(&empty);
    ZelUnordered_ZelUint__ZelVoidPtrDestruct(&x);
    EXPECT_EQ(mine.outstanding(), 0u);

    // Any refused request: null, the target's keys, bucket count and hash as they were.
    ZelForEachRefusal([&](ZelLedgerAllocator &l) {
        Map y;
        if (ZelUnordered_ZelUint__ZelVoidPtrConstruct(&y, Identity, 40, l, l) == nullptr) return;
        Insert(&y, 3, 3);
        Insert(&y, 50, 50);
        const std::vector<ZelUint> before = Keys(&y);
        const ZelUint bucketsBefore = Buckets(&y);
        if (ZelUnordered_ZelUint__ZelVoidPtrAssign(&y, &src) == &y) {
            EXPECT_EQ(Keys(&y), keys);
        } else {
            EXPECT_EQ(Keys(&y), before);
            EXPECT_EQ(Buckets(&y), bucketsBefore);
            EXPECT_EQ(y.hash, &Identity);
        }
        Check(&y);
        ZelUnordered_ZelUint__ZelVoidPtrDestruct(&y);
    });
    ZelUnordered_ZelUint__ZelVoidPtrDestruct(&src);
}

// Random operations against a model that keeps each key's values in node order.
// Each node keeps its key's hash: an insert or a lookup hashes the given key once, and growth
// and erasure place nodes without hashing a stored key again.
std::size_t g_hashCalls = 0;
ZelUint CountedIdentity(const ZelUint *key)
{
    ++g_hashCalls;
    return *key;
}

TEST(ZelUnordered, StoredKeysAreHashedOnce)
{
    ZelLedgerAllocator ledger;
    Map m;
    ZelUnordered_ZelUint__ZelVoidPtrConstruct(&m, CountedIdentity, 0, ledger, ledger);
    g_hashCalls = 0;
    for (ZelUint k = 0; k < 40; ++k) ASSERT_TRUE(Insert(&m, k * 3).inserted);
    EXPECT_EQ(Buckets(&m), 61u); // grown five times on the way
    EXPECT_EQ(g_hashCalls, 40u);
    ASSERT_TRUE(ZelUnordered_ZelUint__ZelVoidPtrRehash(&m, 500));
    EXPECT_EQ(g_hashCalls, 40u);
    for (ZelUint k = 0; k < 40; ++k) {
        MapIt it = Find(&m, k * 3);
        ASSERT_FALSE(IsEnd(&m, it));
        ZelUnordered_ZelUint__ZelVoidPtrErase(&m, it);
    }
    EXPECT_EQ(g_hashCalls, 80u);
    EXPECT_EQ(ZelUnordered_ZelUint__ZelVoidPtrSize(&m), 0u);
    Check(&m);
    ZelUnordered_ZelUint__ZelVoidPtrDestruct(&m);
    EXPECT_EQ(ledger.outstanding(), 0u);
}

TEST(ZelUnordered, RandomOperationsMatchAModel)
{
    for (auto hash : {Identity, Quarter}) {
        std::mt19937 rng(hash == Identity ? 1 : 2);
        ZelLedgerAllocator ledger;
        Map m;
        ZelUnordered_ZelUint__ZelVoidPtrConstruct(&m, hash, ZelUint(rng() % 5), ledger, ledger);
        std::map<ZelUint, std::deque<ZelVoidPtr>> model;
        std::size_t size = 0;
        for (int step = 0; step < 2000; ++step) {
            ZelUint key = rng() % 60;
            int value = int(rng() % 64);
            switch (rng() % 6) {
            case 0:
            case 1: {
                auto r = Insert(&m, key, value);
                ASSERT_NE(r.iterator.node, nullptr);
                bool absent = model[key].empty();
                EXPECT_EQ(r.inserted, absent);
                if (absent) {
                    model[key].push_back(Value(value));
                    ++size;
                }
                break;
            }
            case 2:
                ASSERT_NE(InsertMulti(&m, key, value).node, nullptr);
                model[key].push_front(Value(value));
                ++size;
                break;
            case 3:
            case 4: {
                MapIt it = Find(&m, key);
                if (model[key].empty()) {
                    EXPECT_TRUE(IsEnd(&m, it));
                } else {
                    ZelUnordered_ZelUint__ZelVoidPtrErase(&m, it);
                    model[key].pop_front();
                    --size;
                }
                break;
            }
            default:
                if (rng() % 40 == 0) {
                    ZelUnordered_ZelUint__ZelVoidPtrClear(&m);
                    model.clear();
                    size = 0;
                } else {
                    ASSERT_TRUE(ZelUnordered_ZelUint__ZelVoidPtrRehash(&m, ZelUint(rng() % 100)));
                }
                break;
            }
            ASSERT_EQ(ZelUnordered_ZelUint__ZelVoidPtrSize(&m), size);
            if (step % 16 == 0) {
                ASSERT_NO_FATAL_FAILURE(Check(&m));
                for (auto &[k, values] : model) {
                    auto range = ZelUnordered_ZelUint__ZelVoidPtrEqualRange(&m, &k);
                    std::deque<ZelVoidPtr> got;
                    for (MapIt it = range.first; it.node != range.last.node; it = ZelUnorderedMapIteratorNext(ZelUint, ZelVoidPtr)(&it)) {
                        got.push_back(ZelUnorderedMapIteratorContentOf(ZelUint, ZelVoidPtr)(&it)->second);
                    }
                    ASSERT_EQ(got, values) << "key " << k << " step " << step;
                }
            }
        }
        EXPECT_EQ(ledger.outstanding(), 1 + size);
        ZelUnordered_ZelUint__ZelVoidPtrDestruct(&m);
    }
}

TEST(ZelUnorderedDeathTest, BrokenBookkeepingAndForeignSplices)
{
    ZelLedgerAllocator ledger, other;
    Map m;
    ZelUnordered_ZelUint__ZelVoidPtrConstruct(&m, Identity, 7, ledger, ledger);
    Insert(&m, 1);
    const std::string erase = "ZelUnordered_ZelUint__ZelVoidPtrErase";
    EXPECT_DEATH(
        {
            m.size = 0;
            ZelUnordered_ZelUint__ZelVoidPtrErase(&m, Find(&m, 1));
        },
        ZelAssertionRegex("x->size != 0", erase, kFile));
    EXPECT_DEATH(
        {
            MapIt it = Find(&m, 1);
            m.buckets.begin[1].count = 0;
            ZelUnordered_ZelUint__ZelVoidPtrErase(&m, it);
        },
        ZelAssertionRegex("b->count != 0", erase, kFile));
    EXPECT_DEATH(ZelUnordered_ZelUint__ZelVoidPtrErase(&m, ZelUnordered_ZelUint__ZelVoidPtrEnd(&m)),
                 ZelAssertionRegex("it.node != &x->list.sentinel", erase, kFile));
    ZelList_ZelPair_ZelUint__ZelVoidPtr foreign;
    ZelList_ZelPair_ZelUint__ZelVoidPtrConstruct(&foreign, other);
    EXPECT_DEATH(ZelList_ZelPair_ZelUint__ZelVoidPtrSplice(&foreign, ZelList_ZelPair_ZelUint__ZelVoidPtrEnd(&foreign), &m.list,
                                                            ZelList_ZelPair_ZelUint__ZelVoidPtrBegin(&m.list),
                                                            ZelList_ZelPair_ZelUint__ZelVoidPtrEnd(&m.list)),
                 ZelAssertionRegex("l_->allocator == src_->allocator", "ZelList_ZelPair_ZelUint__ZelVoidPtrSplice", kFile));
    ZelUnordered_ZelUint__ZelVoidPtrDestruct(&m);
}

// The library's own-value hash is taken without a call: a map made with it walks, finds, grows and
// erases exactly as one made with any other function giving the same values.
TEST(ZelUnordered, TheOwnValueHashBehavesAsAnyEqualHash)
{
    ZelLedgerAllocator ledger;
    Map viaCall, own;
    ZelUnordered_ZelUint__ZelVoidPtrConstruct(&viaCall, Identity, 0, ledger, ledger);
    ZelUnordered_ZelUint__ZelVoidPtrConstruct(&own, ZelUnorderedHashOwnValue, 0, ledger, ledger);
    std::mt19937 random(7);
    for (int step = 0; step < 600; ++step) {
        const ZelUint key = random() % 97;
        switch (random() % 4) {
        case 0: EXPECT_EQ(Insert(&viaCall, key).inserted, Insert(&own, key).inserted); break;
        case 1: InsertMulti(&viaCall, key), InsertMulti(&own, key); break;
        case 2:
            EXPECT_EQ(ZelUnordered_ZelUint__ZelVoidPtrEraseKey(&viaCall, &key), ZelUnordered_ZelUint__ZelVoidPtrEraseKey(&own, &key));
            break;
        default: EXPECT_EQ(IsEnd(&viaCall, Find(&viaCall, key)), IsEnd(&own, Find(&own, key))) << key; break;
        }
        ASSERT_EQ(Keys(&viaCall), Keys(&own)) << step;
        ASSERT_EQ(Buckets(&viaCall), Buckets(&own));
    }
    Check(&own);
    EXPECT_EQ(ZelUnorderedHashOwnValue(&own.size), own.size);
    ZelUnordered_ZelUint__ZelVoidPtrDestruct(&viaCall);
    ZelUnordered_ZelUint__ZelVoidPtrDestruct(&own);
}

// A map's find takes a shortcut while its hash is the own-value one; the shortcut must follow the
// map through everything that changes its hash or its bucket count: a swap or an assignment with a
// map of another hash and size (on the same or other allocators), a copy, growth, a rehash. Every
// key is found, and no other, after each step.
TEST(ZelUnordered, FindFollowsTheHashAndBucketCountThroughSwapsCopiesAndGrowth)
{
    ZelLedgerAllocator ledger, other;
    auto fill = [](Map *m, ZelUint from, ZelUint n) {
        for (ZelUint k = from; k < from + n; ++k) Insert(m, k * 2654435761u);
    };
    auto expectHolds = [](const Map *m, ZelUint from, ZelUint n, const char *step) {
        for (ZelUint k = from; k < from + n; ++k) EXPECT_FALSE(IsEnd(m, Find(m, k * 2654435761u))) << step << " " << k;
        EXPECT_TRUE(IsEnd(m, Find(m, (from + n) * 2654435761u))) << step;
        EXPECT_EQ(ZelUnordered_ZelUint__ZelVoidPtrSize(m), n) << step;
    };
    for (ZelLedgerAllocator *second : {&ledger, &other}) {
        Map own, quarter;
        ZelUnordered_ZelUint__ZelVoidPtrConstruct(&own, ZelUnorderedHashOwnValue, 0, ledger, ledger);
        ZelUnordered_ZelUint__ZelVoidPtrConstruct(&quarter, Quarter, 0, *second, *second);
        fill(&own, 0, 5);       // 7 buckets
        fill(&quarter, 100, 40); // 61 buckets
        expectHolds(&own, 0, 5, "grown");
        ASSERT_TRUE(ZelUnordered_ZelUint__ZelVoidPtrSwap(&own, &quarter));
        expectHolds(&own, 100, 40, "swapped, own side");
        expectHolds(&quarter, 0, 5, "swapped, other side");
        ASSERT_TRUE(ZelUnordered_ZelUint__ZelVoidPtrSwap(&own, &quarter));
        expectHolds(&own, 0, 5, "swapped back");
        ASSERT_EQ(ZelUnordered_ZelUint__ZelVoidPtrAssign(&quarter, &own), &quarter);
        expectHolds(&quarter, 0, 5, "assigned the own-value map");
        fill(&quarter, 5, 60);
        expectHolds(&quarter, 0, 65, "grown after the assignment");
        Map copy;
        ASSERT_EQ(ZelUnordered_ZelUint__ZelVoidPtrConstructCopy(&copy, &quarter, nullptr, nullptr), &copy);
        expectHolds(&copy, 0, 65, "copied");
        ASSERT_TRUE(ZelUnordered_ZelUint__ZelVoidPtrRehash(&copy, 1000));
        expectHolds(&copy, 0, 65, "rehashed");
        Map called;
        ZelUnordered_ZelUint__ZelVoidPtrConstruct(&called, Quarter, 0, ledger, ledger);
        fill(&called, 200, 3);
        ASSERT_EQ(ZelUnordered_ZelUint__ZelVoidPtrAssign(&copy, &called), &copy);
        expectHolds(&copy, 200, 3, "assigned a map of another hash");
        for (Map *m : {&own, &quarter, &copy, &called}) {
            Check(m);
            ZelUnordered_ZelUint__ZelVoidPtrDestruct(m);
        }
    }
}

} // namespace
