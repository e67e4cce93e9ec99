// Test helper for the hash-map family: checks every invariant of any map instance.
#ifndef ZEL_TESTS_UNORDERED_MAP_CHECKS_H
#define ZEL_TESTS_UNORDERED_MAP_CHECKS_H

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "Utils/ZelList.h"
#include "Utils/ZelTypes.h"

namespace zeltest {

inline const ZelUint kTableOfBucketCounts[32] = {
    2u,        3u,        7u,         17u,        31u,        61u,        127u,        257u,        509u,       1021u,      2053u,
    4093u,     8191u,     16381u,     32771u,     65537u,     131071u,    262147u,     524287u,     1048573u,   2097143u,   4194301u,
    8388617u,  16777213u, 33554467u,  67108859u,  134217757u, 268435459u, 536870909u,  1073741827u, 2147483647u, 4294967291u,
};

// Node is the instance's list node; keyEqual compares two keys.
template <class Node, class Map, class KeyEqual>
void CheckMap(const Map *m, KeyEqual keyEqual)
{
    const ZelListLink *sentinel = &m->list.sentinel;
    auto key = [](const ZelListLink *p) { return &reinterpret_cast<const Node *>(p)->element.first; };
    ZelUint buckets = static_cast<ZelUint>(m->buckets.end - m->buckets.begin);
    ASSERT_TRUE(std::find(std::begin(kTableOfBucketCounts), std::end(kTableOfBucketCounts), buckets) !=
                std::end(kTableOfBucketCounts))
        << buckets << " buckets";

    // The list: consistent links, size nodes.
    std::vector<const ZelListLink *> nodes;
    for (const ZelListLink *p = sentinel->next; p != sentinel; p = p->next) {
        ASSERT_EQ(p->next->prev, p);
        nodes.push_back(p);
        ASSERT_LE(nodes.size(), m->size) << "more nodes than the size";
    }
    ASSERT_EQ(sentinel->prev->next, sentinel);
    ASSERT_EQ(nodes.size(), m->size);

    // Buckets: each is the run of count nodes from its head, all of its keys; the counts add up.
    ZelUint total = 0;
    for (ZelUint b = 0; b < buckets; ++b) {
        const auto &bucket = m->buckets.begin[b];
        total += bucket.count;
        if (bucket.count == 0) {
            ASSERT_EQ(bucket.head, sentinel) << "empty bucket " << b;
            continue;
        }
        const ZelListLink *p = bucket.head;
        for (ZelUint i = 0; i < bucket.count; ++i, p = p->next) {
            ASSERT_NE(p, sentinel) << "bucket " << b << " runs past the end";
            ASSERT_EQ(m->hash(key(p)) % buckets, b) << "node in the wrong bucket";
        }
        if (bucket.head->prev != sentinel) {
            ASSERT_NE(m->hash(key(bucket.head->prev)) % buckets, b) << "bucket " << b << " starts late";
        }
    }
    ASSERT_EQ(total, m->size);

    // Equal keys stand together: once a run of a key ends, the key does not come back.
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        std::size_t j = i + 1;
        while (j < nodes.size() && keyEqual(key(nodes[j]), key(nodes[i]))) ++j;
        for (std::size_t r = j; r < nodes.size(); ++r) {
            ASSERT_FALSE(keyEqual(key(nodes[r]), key(nodes[i]))) << "equal keys apart at " << i << " and " << r;
        }
    }
}

} // namespace zeltest

#endif
