/*
 * Compares the set with std::set through long runs of changes and checks the tree's inner
 * structure as well as its visible contents. Check walks the nodes directly and ExpectSame adds
 * the size and the public iteration, so the tests call the latter after their changes. Ledger
 * allocators count the nodes still held and can refuse requests, which covers copying and
 * inserting when memory runs out.
 */
#include "Utils/ZelSet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "common/ZelLedgerAllocator.h"

namespace {

// Checks order, links, parents and heights; returns the subtree's height.
int Check(const ZelSetNode_ZelUint *n, const ZelSetNode_ZelUint *parent, ZelSetNode_ZelUint *const *link,
          std::vector<ZelUint> *values)
{
    // An empty subtree counts as height 0, which makes a leaf 1.
    if (n == nullptr) return 0;
    EXPECT_EQ(n->parent, parent);
    // The link must be the very field the walk came through, not merely one that holds the same
    // pointer.
    EXPECT_EQ(n->link, link);
    EXPECT_EQ(*n->link, n);
    const int l = Check(n->left, n, &n->left, values);
    // Recording the value between the two subtrees lists the tree in order, so a misplaced node
    // shows up as a wrong sequence.
    values->push_back(n->value);
    const int r = Check(n->right, n, &n->right, values);
    EXPECT_LE(std::abs(l - r), 1) << "unbalanced at " << n->value;
    EXPECT_EQ(n->height, 1 + std::max(l, r));
    return n->height;
}

void ExpectSame(ZelSet_ZelUint *s, const std::set<ZelUint> &ref)
{
    std::vector<ZelUint> values;
    // The root has no parent, and its link is the header's left field.
    Check(s->header.left, nullptr, &s->header.left, &values);
    // std::set iterates in ascending order without repeats, so equality proves both for the tree.
    EXPECT_EQ(values, std::vector<ZelUint>(ref.begin(), ref.end()));
    EXPECT_EQ(ZelSet_ZelUintSize(s), ref.size());
    std::vector<ZelUint> iterated;
    for (auto *n = ZelSet_ZelUintBegin(s); n != ZelSet_ZelUintEnd(s); n = ZelSet_ZelUintNext(s, n)) iterated.push_back(n->value);
    EXPECT_EQ(iterated, values);
}

TEST(ZelSet, RandomInsertsAndErasesMatchStdSet)
{
    ZelLedgerAllocator ledger;
    ZelSet_ZelUint s;
    ZelSet_ZelUintConstruct(&s, ledger);
    std::set<ZelUint> ref;
    // The fixed seed repeats the same sequence in every run.
    std::mt19937 rng(3);
    for (int round = 0; round < 4000; ++round) {
        // With 300 possible values over 4000 rounds, many inserts meet a value already present.
        // About two rounds in three insert.
        const ZelUint v = rng() % 300;
        if (rng() % 3 != 0) {
            ZelBool inserted = false;
            ZelSetNode_ZelUint *n = ZelSet_ZelUintInsert(&s, v, &inserted);
            ASSERT_NE(n, nullptr);
            EXPECT_EQ(n->value, v);
            EXPECT_EQ(inserted, ref.insert(v).second);
        } else {
            ZelSetNode_ZelUint *n = ZelSet_ZelUintFind(&s, v);
            EXPECT_EQ(n != ZelSet_ZelUintEnd(&s), ref.count(v) == 1);
            if (n != ZelSet_ZelUintEnd(&s)) {
                ZelSet_ZelUintErase(&s, n);
                ref.erase(v);
            }
        }
        // The full walk runs in rounds 0, 97, 194 and so on, 42 times in all, which keeps the test
        // quick.
        if (round % 97 == 0) ExpectSame(&s, ref);
    }
    ExpectSame(&s, ref);
    // One allocation per element and nothing else is outstanding.
    EXPECT_EQ(ledger.outstanding(), ref.size());
    ZelSet_ZelUintDestruct(&s);
}

TEST(ZelSet, EraseKeepsOtherNodesInPlace)
{
    ZelLedgerAllocator ledger;
    ZelSet_ZelUint s;
    ZelSet_ZelUintConstruct(&s, ledger);
    std::vector<ZelSetNode_ZelUint *> nodes;
    // Ascending order forces rebalancing along the way. nodes[v] keeps the address of the node
    // holding 2 * v.
    for (ZelUint v = 0; v < 64; ++v) nodes.push_back(ZelSet_ZelUintInsert(&s, v * 2, nullptr));
    // Erase inner nodes with two children, the root included, and check the survivors by address.
    std::set<ZelUint> ref;
    for (ZelUint v = 0; v < 64; ++v) ref.insert(v * 2);
    // After the ascending inserts 62 is the root, with 30 and 94 as its children; 0 and 126 are
    // the two ends of the range.
    for (ZelUint v : {62u, 30u, 94u, 0u, 126u, 64u}) {
        ZelSet_ZelUintErase(&s, ZelSet_ZelUintFind(&s, v));
        ref.erase(v);
        ExpectSame(&s, ref);
    }
    for (ZelUint v = 0; v < 64; ++v)
        if (ref.count(v * 2)) {
            EXPECT_EQ(ZelSet_ZelUintFind(&s, v * 2), nodes[v]);
        }
    ZelSet_ZelUintDestruct(&s);
    EXPECT_EQ(ledger.outstanding(), 0u);
}

TEST(ZelSet, CopyIsNodeByNodeAndLeakFree)
{
    ZelLedgerAllocator source;
    ZelSet_ZelUint s;
    ZelSet_ZelUintConstruct(&s, source);
    std::set<ZelUint> ref;
    for (ZelUint v = 0; v < 40; ++v) {
        // 7 and 41 share no factor, so the 40 products are distinct and arrive out of order; of 0
        // to 40 only 34 is left out.
        ZelSet_ZelUintInsert(&s, v * 7 % 41, nullptr);
        ref.insert(v * 7 % 41);
    }
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        // A copy is made on the source's allocator: a view of the same tree that names the
        // refusing ledger makes the copy's nodes come from it.
        ZelSet_ZelUint src = s;
        // src shares its nodes with s, which owns them, so src is only read and never destructed.
        src.allocator = ledger;
        ZelSet_ZelUint c;
        if (ZelSet_ZelUintConstructCopy(&c, &src) != nullptr) {
            ExpectSame(&c, ref);
            ZelSet_ZelUintDestruct(&c);
        }
    });
    ZelSet_ZelUintDestruct(&s);
}

TEST(ZelSet, RefusedInsertLeavesTheSet)
{
    ZelLedgerAllocator ledger;
    ZelSet_ZelUint s;
    ZelSet_ZelUintConstruct(&s, ledger);
    ZelSet_ZelUintInsert(&s, 5, nullptr);
    ledger.refuseAll();
    // Starting from true shows that the insert of the present value really writes false; the
    // refused one before it leaves the flag alone.
    ZelBool inserted = true;
    EXPECT_EQ(ZelSet_ZelUintInsert(&s, 6, &inserted), nullptr);
    EXPECT_NE(ZelSet_ZelUintInsert(&s, 5, &inserted), nullptr); // present: no node needed
    EXPECT_FALSE(inserted);
    ledger.refuseNone();
    ExpectSame(&s, {5});
    ZelSet_ZelUintDestruct(&s);
}

} // namespace
