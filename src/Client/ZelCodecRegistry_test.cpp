// The codec registry: one entry per encoding name whatever its ASCII case, each pair set on its
// own, a refused allocation changing nothing, and the tree staying ordered and balanced.
#include "Client/ZelCodecRegistry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "Os/ZelMemory.h"
#include "common/ZelLedgerAllocator.h"

namespace codecregistry_test {

// Invented addresses that are compared and never followed. Operations start at 0x1000 and data at
// 0x2000, so a pair stored the wrong way round would be noticed.
const void *Ops(int n) { return reinterpret_cast<const void *>(static_cast<uintptr_t>(0x1000 + n)); }
void *Data(int n) { return reinterpret_cast<void *>(static_cast<uintptr_t>(0x2000 + n)); }

TEST(ZelCodecRegistry, NamesMatchWithoutCaseAndEachPairIsSetAlone)
{
    ZelLedgerAllocator ledger;
    ZelCodecRegistry r;
    ASSERT_NE(ZelCodecRegistryConstruct(&r, ledger), nullptr);
    ZelCodecRegistryPlugIn p{};
    EXPECT_FALSE(ZelCodecRegistryGetEncoder(&r, "OPUS", &p));

    ASSERT_TRUE(ZelCodecRegistrySetEncoder(&r, "OPUS", Ops(1), Data(1)));
    // The decoder of the entry is unset: a lookup of it fails and leaves out as it was.
    p = {Ops(9), Data(9)};
    // The entry exists but has only an encoder, which is a different case from the empty registry
    // above. The values put into p beforehand show whether a failed lookup writes to it.
    EXPECT_FALSE(ZelCodecRegistryGetDecoder(&r, "opus", &p));
    EXPECT_EQ(p.operations, Ops(9));
    ASSERT_TRUE(ZelCodecRegistrySetDecoder(&r, "Opus", Ops(2), Data(2)));
    // Still one entry: the decoder set under "Opus" went into the node made for "OPUS".
    EXPECT_EQ(ZelCodecRegistryGetCount(&r), 1u);
    ASSERT_TRUE(ZelCodecRegistryGetEncoder(&r, "opus", &p));
    EXPECT_EQ(p.operations, Ops(1));
    EXPECT_EQ(p.data, Data(1));
    ASSERT_TRUE(ZelCodecRegistryGetDecoder(&r, "OPUS", &p));
    EXPECT_EQ(p.operations, Ops(2));

    // Setting the encoder again overwrites only the encoder pair; the first spelling stays.
    ASSERT_TRUE(ZelCodecRegistrySetEncoder(&r, "oPuS", Ops(3), Data(3)));
    ASSERT_TRUE(ZelCodecRegistryGetEncoder(&r, "OPUS", &p));
    EXPECT_EQ(p.operations, Ops(3));
    ASSERT_TRUE(ZelCodecRegistryGetDecoder(&r, "OPUS", &p));
    EXPECT_EQ(p.operations, Ops(2));
    // The root can be read directly here because the tree has a single node so far.
    EXPECT_STREQ(ZelStringCStr(&r.root->entry.name), "OPUS");

    // A prefix is another name; only ASCII letters fold.
    ASSERT_TRUE(ZelCodecRegistrySetEncoder(&r, "OPU", Ops(4), Data(4)));
    ASSERT_TRUE(ZelCodecRegistrySetEncoder(&r, "H264-SVC", Ops(5), Data(5)));
    EXPECT_EQ(ZelCodecRegistryGetCount(&r), 3u);
    // '-' and '_' are different bytes and neither is a letter, so folding does not bring them
    // together.
    EXPECT_FALSE(ZelCodecRegistryGetEncoder(&r, "H264_SVC", &p));
    ASSERT_TRUE(ZelCodecRegistryGetEncoder(&r, "h264-svc", &p));
    EXPECT_EQ(p.operations, Ops(5));
    ZelCodecRegistryDestruct(&r);
    // Nodes and key strings must all have gone back to the allocator, including the keys dropped
    // when a name was set again.
    EXPECT_EQ(ledger.outstanding(), 0u);
}

TEST(ZelCodecRegistry, NameOrderFoldsCaseThenPutsTheShorterFirst)
{
    // "SPEEX" against "opus" shows that folding comes before ordering: 's' is after 'o', though
    // the raw byte 'S' (83) is below 'o' (111). "[" (91) sorts before "a" (97), so it must not be
    // treated as a letter.
    const struct {
        const char *a, *b;
        int sign;
    } cases[] = {
        {"vp8", "VP8", 0}, {"OPU", "OPUS", -1}, {"SPEEX", "opus", 1}, {"H264", "h264-SVC", -1}, {"", "", 0}, {"[", "a", -1},
    };
    for (const auto &c : cases) {
        const int got = ZelCodecRegistryCompareNames(c.a, std::strlen(c.a), c.b, std::strlen(c.b));
        // Reduces the result to -1, 0 or 1, since callers may rely on its sign alone.
        EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.a << " vs " << c.b;
    }
}

TEST(ZelCodecRegistry, ARefusedInsertionChangesNothing)
{
    const std::size_t rounds = ZelForEachRefusal([](ZelLedgerAllocator &ledger) {
        ZelCodecRegistry r;
        if (ZelCodecRegistryConstruct(&r, ledger) == nullptr) return;
        for (int i = 0; i < 4; ++i) {
            const std::string name = "codec" + std::to_string(i);
            const ZelSizeT before = ZelCodecRegistryGetCount(&r);
            ZelCodecRegistryPlugIn p{};
            // Remembers the answer from before the attempt, so that after a refusal the lookup can
            // be held to the same one.
            const bool had = ZelCodecRegistryGetDecoder(&r, name.c_str(), &p);
            if (ZelCodecRegistrySetDecoder(&r, name.c_str(), Ops(i), Data(i))) {
                EXPECT_TRUE(ZelCodecRegistryGetDecoder(&r, name.c_str(), &p));
            } else {
                EXPECT_EQ(ZelCodecRegistryGetCount(&r), before);
                EXPECT_EQ(ZelCodecRegistryGetDecoder(&r, name.c_str(), &p), had);
            }
        }
        ZelCodecRegistryDestruct(&r);
    });
    // Each of the four names needs a key and a node, which accounts for 4 x 2 = 8 refusals.
    EXPECT_GE(rounds, 8u);
}

// Returns the height stored in the node, or 0 for an empty subtree, after checking it against the
// heights returned for its children. Every level is thus verified from the leaves up, and count
// collects the number of nodes reached.
int CheckSubtree(const ZelCodecRegistryNode *n, const ZelCodecRegistryNode *parent, int *count)
{
    if (n == nullptr) return 0;
    EXPECT_EQ(n->parent, parent);
    const int l = CheckSubtree(n->left, n, count), h = CheckSubtree(n->right, n, count);
    EXPECT_LE(std::abs(l - h), 1);
    EXPECT_EQ(n->height, 1 + std::max(l, h));
    if (n->left != nullptr)
        EXPECT_LT(ZelCodecRegistryCompareNames(ZelStringCStr(&n->left->entry.name), ZelStringLength(&n->left->entry.name),
                                               ZelStringCStr(&n->entry.name), ZelStringLength(&n->entry.name)),
                  0);
    ++*count;
    return n->height;
}

TEST(ZelCodecRegistry, InsertionsInOrderKeepTheTreeBalanced)
{
    ZelCodecRegistry r;
    ASSERT_NE(ZelCodecRegistryConstruct(&r, ZelAllocatorGetDefault()), nullptr);
    char name[8];
    // Ascending names "c000" to "c199" are the worst case for a tree without rebalancing, which
    // would become a chain 200 nodes deep.
    for (int i = 0; i < 200; ++i) {
        std::snprintf(name, sizeof name, "c%03d", i);
        ASSERT_TRUE(ZelCodecRegistrySetEncoder(&r, name, Ops(i), Data(i)));
    }
    int count = 0;
    const int height = CheckSubtree(r.root, nullptr, &count);
    EXPECT_EQ(count, 200);
    // The smallest AVL tree of height 11 has 232 nodes, so 200 nodes need at most 10 levels and
    // the bound leaves one to spare.
    EXPECT_LE(height, 11); // an AVL tree of 200 nodes
    ZelCodecRegistryPlugIn p{};
    // Looks up a name from the middle of the range in the other case, so the search has to work
    // after the rotations too.
    ASSERT_TRUE(ZelCodecRegistryGetEncoder(&r, "C137", &p));
    EXPECT_EQ(p.operations, Ops(137));
    ZelCodecRegistryDestruct(&r);
}

} // namespace codecregistry_test
