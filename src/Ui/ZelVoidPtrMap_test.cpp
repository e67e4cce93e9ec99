/*
 * Tests the pointer map through a small fixture that pairs it with a ledger allocator, so that
 * leaked nodes can be counted and allocations refused. Short cases pin down tree shape,
 * duplicates, erasure, wide keys and refused memory. A long random run then compares the map with
 * std::map and has the map's own validity check confirm the tree along the way.
 */
#include "Ui/ZelVoidPtrMap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "common/ZelLedgerAllocator.h"

namespace {

using MapNode = ZelMapNode_ZelVoidPtr__ZelUint;

// Turns small integers into addresses that are compared but not dereferenced.
void *PtrKey(std::uintptr_t k) { return reinterpret_cast<void *>(k); }

struct PointerMap {
    // Declared before the map so that it is built first and still exists when the destructor
    // returns the nodes.
    ZelLedgerAllocator ledger;
    ZelMap_ZelVoidPtr__ZelUint map;
    PointerMap() { ZelMap_ZelVoidPtr__ZelUintConstruct(&map, ledger); }
    ~PointerMap() { ZelMap_ZelVoidPtr__ZelUintDestruct(&map); }
    ZelMapInsertResult_ZelVoidPtr__ZelUint Insert(std::uintptr_t k, ZelUint v)
    {
        const ZelMapPair_ZelVoidPtr__ZelUint pair{PtrKey(k), v};
        return ZelMap_ZelVoidPtr__ZelUintInsert(&map, &pair);
    }
    MapNode *Find(std::uintptr_t k) { return ZelMap_ZelVoidPtr__ZelUintFind(&map, PtrKey(k)); }
    MapNode *End() { return ZelMap_ZelVoidPtr__ZelUintEnd(&map); }
    MapNode *Root() { return map.head.left; }
    std::uintptr_t KeyOf(const MapNode *n) { return reinterpret_cast<std::uintptr_t>(n->key); }
};

TEST(ZelVoidPtrMap, AscendingInsertsRotateToABalancedRoot)
{
    PointerMap m;
    // Without balancing, 1, 2, 3 would form a chain to the right of height 3; the third insertion
    // rotates 2 to the top.
    for (std::uintptr_t k : {1, 2, 3}) EXPECT_TRUE(m.Insert(k, 10 * k).inserted);
    ASSERT_TRUE(ZelMap_ZelVoidPtr__ZelUintIsValid_(&m.map));
    EXPECT_EQ(m.KeyOf(m.Root()), 2u);
    EXPECT_EQ(m.KeyOf(m.Root()->left), 1u);
    EXPECT_EQ(m.KeyOf(m.Root()->right), 3u);
    EXPECT_EQ(m.Root()->height, 2);
    EXPECT_EQ(m.Root()->parent, nullptr);
    EXPECT_EQ(m.Root()->link, &m.map.head.left);
    EXPECT_EQ(m.map.count, 3u);
}

TEST(ZelVoidPtrMap, ExistingKeyGivesTheExistingNodeAndFreesTheNewOne)
{
    PointerMap m;
    MapNode *first = m.Insert(7, 1).node;
    const auto again = m.Insert(7, 99);
    EXPECT_FALSE(again.inserted);
    EXPECT_EQ(again.node, first);
    EXPECT_EQ(first->value, 1u);
    EXPECT_EQ(m.map.count, 1u);
    // The second Insert did allocate a node, so a count of 1 proves that it was given back.
    EXPECT_EQ(m.ledger.outstanding(), 1u);
}

TEST(ZelVoidPtrMap, ErasingTheRootOfThreePromotesTheLeftChildAndGivesTheFollower)
{
    PointerMap m;
    // In this order 2 is the root from the start and no rotation takes place.
    for (std::uintptr_t k : {2, 1, 3}) m.Insert(k, 0);
    MapNode *three = m.Find(3);
    // The root has two children, so this takes the predecessor path: 1 moves up and adopts 3.
    EXPECT_EQ(ZelMap_ZelVoidPtr__ZelUintErase(&m.map, m.Root()), three);
    ASSERT_TRUE(ZelMap_ZelVoidPtr__ZelUintIsValid_(&m.map));
    EXPECT_EQ(m.KeyOf(m.Root()), 1u);
    EXPECT_EQ(m.Root()->right, three);
    EXPECT_EQ(m.map.count, 2u);
}

TEST(ZelVoidPtrMap, ErasingTheOnlyEntryLeavesAnEmptyMapAndGivesTheEnd)
{
    PointerMap m;
    MapNode *n = m.Insert(5, 0).node;
    EXPECT_EQ(ZelMap_ZelVoidPtr__ZelUintErase(&m.map, n), m.End());
    EXPECT_EQ(m.Root(), nullptr);
    EXPECT_EQ(m.map.count, 0u);
    EXPECT_EQ(ZelMap_ZelVoidPtr__ZelUintBegin(&m.map), m.End());
    EXPECT_EQ(m.ledger.outstanding(), 0u);
}

// Two keys that agree in their low 32 bits are different keys.
TEST(ZelVoidPtrMap, KeysCompareAsFullWidthAddresses)
{
    if constexpr (sizeof(void *) < 8) GTEST_SKIP() << "32-bit addresses";
    PointerMap m;
    const std::uintptr_t low = 0x1234;
    // Bit 40 is the difference between the keys; cut to 32 bits, both would be 0x1234.
    const std::uintptr_t high = (std::uintptr_t{1} << 40) | low;
    EXPECT_TRUE(m.Insert(high, 1).inserted);
    EXPECT_TRUE(m.Insert(low, 2).inserted);
    EXPECT_EQ(m.Find(high)->value, 1u);
    EXPECT_EQ(m.Find(low)->value, 2u);
    EXPECT_EQ(m.KeyOf(ZelMap_ZelVoidPtr__ZelUintBegin(&m.map)), low);
}

TEST(ZelVoidPtrMap, RefusedNodeLeavesTheMapAsItWas)
{
    PointerMap m;
    m.Insert(1, 1);
    // Set after key 1 went in, so the refusal hits the node for key 2.
    m.ledger.refuseNth(1);
    const auto r = m.Insert(2, 2);
    EXPECT_FALSE(r.inserted);
    EXPECT_EQ(r.node, m.End());
    EXPECT_EQ(m.map.count, 1u);
    EXPECT_EQ(m.Find(2), m.End());
    EXPECT_TRUE(ZelMap_ZelVoidPtr__ZelUintIsValid_(&m.map));
}

// Long mixed sequences against std::map: same contents in the same order, every follower right,
// every node sound after each step, and every node back with the allocator at the end.
TEST(ZelVoidPtrMap, RandomSequencesMatchAnOrderedReference)
{
    // The fixed seed repeats the same sequences on each run, so a failing round and step can be
    // reproduced.
    std::mt19937 rng(12345);
    for (int round = 0; round < 20; ++round) {
        PointerMap m;
        std::map<std::uintptr_t, ZelUint> ref;
        // From 8 possible keys in round 0 to 768 in round 19: small ranges give many duplicates
        // and nearly full trees, large ones deeper trees.
        const std::uintptr_t range = 8 + 40 * static_cast<std::uintptr_t>(round);
        for (int step = 0; step < 600; ++step) {
            // Multiples of 16 starting at 16, so the null key does not occur; round 0 uses 16 to
            // 128.
            const std::uintptr_t k = (rng() % range) * 16 + 16;
            // About two steps in three insert, the rest erase.
            if (rng() % 3 != 0) {
                const auto r = m.Insert(k, static_cast<ZelUint>(step));
                const bool fresh = ref.emplace(k, static_cast<ZelUint>(step)).second;
                ASSERT_EQ(r.inserted != 0, fresh);
                // emplace keeps the old value for a present key, so this also shows that a
                // duplicate insertion does not overwrite.
                ASSERT_EQ(r.node->value, ref[k]);
            } else {
                MapNode *n = m.Find(k);
                auto it = ref.find(k);
                ASSERT_EQ(n == m.End(), it == ref.end());
                // Nothing to erase: the map was not changed, so the validity check is skipped too.
                if (it == ref.end()) continue;
                MapNode *next = ZelMap_ZelVoidPtr__ZelUintErase(&m.map, n);
                it = ref.erase(it);
                if (it == ref.end()) {
                    ASSERT_EQ(next, m.End());
                } else {
                    ASSERT_EQ(m.KeyOf(next), it->first);
                }
            }
            ASSERT_TRUE(ZelMap_ZelVoidPtr__ZelUintIsValid_(&m.map)) << "round " << round << " step " << step;
        }
        std::vector<std::uintptr_t> keys;
        for (MapNode *n = ZelMap_ZelVoidPtr__ZelUintBegin(&m.map); n != m.End(); n = ZelMap_ZelVoidPtr__ZelUintNext(&m.map, n))
            keys.push_back(m.KeyOf(n));
        std::vector<std::uintptr_t> want;
        for (const auto &kv : ref) want.push_back(kv.first);
        ASSERT_EQ(keys, want);
        ASSERT_EQ(m.map.count, ref.size());
    }
}

} // namespace
