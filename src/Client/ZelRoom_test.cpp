/*
 * Tests the ordered set of member records that a room keeps, a height-balanced binary tree whose
 * nodes link to their parent and to the pointer that holds them. Short-lived Member records are
 * inserted, found and erased by id. InOrder then reads the set back through its iterator, while
 * CheckShape walks the raw tree from set.root. The cases cover fixed ids in a known order, a long
 * random run compared with std::set, and inserts cut short by a refusing allocator.
 */
#include "Client/ZelRoom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "Os/ZelMemory.h"
#include "common/ZelLedgerAllocator.h"

namespace {

std::string Id(const ZelSetNode_ZelMemberInfo *n) { return ZelStringCStr(&n->value.id); }

// Walks with Begin and Next as callers do, so a wrong successor step shows up here even when
// CheckShape finds the links sound.
std::vector<std::string> InOrder(ZelSet_ZelMemberInfo *set)
{
    std::vector<std::string> out;
    for (auto *n = ZelSet_ZelMemberInfoBegin(set); n != nullptr; n = ZelSet_ZelMemberInfoNext(set, n)) out.push_back(Id(n));
    return out;
}

// Every node's links, heights and balance, and the tree's order; the node count.
std::size_t CheckShape(const ZelSetNode_ZelMemberInfo *n, const ZelSetNode_ZelMemberInfo *parent,
                       ZelSetNode_ZelMemberInfo *const *link)
{
    if (n == nullptr) return 0;
    EXPECT_EQ(n->parent, parent);
    // link is the address of the pointer that leads to this node: &set.root for the root,
    // &parent->left or &parent->right below it. A rotation or erasure that moves a node has to
    // update it along with parent.
    EXPECT_EQ(n->link, link);
    const int l = n->left != nullptr ? n->left->height : 0;
    const int r = n->right != nullptr ? n->right->height : 0;
    EXPECT_EQ(n->height, 1 + std::max(l, r));
    EXPECT_LE(std::abs(l - r), 1);
    // Compares direct children only, so a grandchild on the wrong side of the root can pass here;
    // the InOrder comparisons cover the order of the whole tree.
    if (n->left != nullptr) EXPECT_LT(ZelStringCompare(&n->left->value.id, &n->value.id), 0);
    if (n->right != nullptr) EXPECT_GT(ZelStringCompare(&n->right->value.id, &n->value.id), 0);
    return 1 + CheckShape(n->left, n, &n->left) + CheckShape(n->right, n, &n->right);
}

struct Member {
    ZelMemberInfo info;
    explicit Member(const std::string &id, ZelAllocator *a = ZelAllocatorGetDefault())
    {
        ok = ZelMemberInfoConstruct(&info, id.c_str(), a) != nullptr;
    }
    // A record whose construction was refused holds nothing to destruct, so ok decides.
    ~Member()
    {
        if (ok) ZelMemberInfoDestruct(&info);
    }
    bool ok;
};

TEST(RoomMemberInfoSet, KeepsOneRecordPerIdInIdOrder)
{
    ZelSet_ZelMemberInfo set;
    ZelSet_ZelMemberInfoConstruct(&set, ZelAllocatorGetDefault());
    // Bytewise over the shorter length, then the shorter first.
    const std::vector<std::string> ids{"bob", "alice", "al", "Zed", "alice2", "b", "carol"};
    for (const std::string &id : ids) {
        // The record dies at the end of each turn, so the ids read back later come from the set's
        // own copies.
        Member m(id);
        ZelBool inserted = false;
        ASSERT_NE(ZelSet_ZelMemberInfoInsert(&set, &m.info, &inserted), nullptr);
        EXPECT_TRUE(inserted);
    }
    Member again("alice");
    again.info.isRecording = true;
    // Starts as the opposite of the expected answer, so the check proves that the call wrote it.
    ZelBool inserted = true;
    ZelSetNode_ZelMemberInfo *present = ZelSet_ZelMemberInfoInsert(&set, &again.info, &inserted);
    ASSERT_NE(present, nullptr);
    EXPECT_FALSE(inserted);
    EXPECT_FALSE(present->value.isRecording); // the present record stays
    // 'Z' is 0x5A and 'a' is 0x61, so "Zed" leads; "al" is a prefix of "alice" and goes before it.
    EXPECT_EQ(InOrder(&set), (std::vector<std::string>{"Zed", "al", "alice", "alice2", "b", "bob", "carol"}));
    EXPECT_EQ(ZelSet_ZelMemberInfoSize(&set), ids.size());

    ZelSetNode_ZelMemberInfo *next = ZelSet_ZelMemberInfoErase(&set, ZelSet_ZelMemberInfoFind(&set, &again.info.id));
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(Id(next), "alice2");
    Member last("carol");
    // "carol" is the greatest id, so its erasure has no successor to return.
    EXPECT_EQ(ZelSet_ZelMemberInfoErase(&set, ZelSet_ZelMemberInfoFind(&set, &last.info.id)), nullptr);
    Member absent("dave");
    EXPECT_EQ(ZelSet_ZelMemberInfoEraseKey(&set, &absent.info.id), 0u);
    Member b("b");
    EXPECT_EQ(ZelSet_ZelMemberInfoEraseKey(&set, &b.info.id), 1u);
    EXPECT_EQ(InOrder(&set), (std::vector<std::string>{"Zed", "al", "alice2", "bob"}));
    EXPECT_EQ(ZelSet_ZelMemberInfoFind(&set, &b.info.id), nullptr);
    ZelSet_ZelMemberInfoDestruct(&set);
    EXPECT_EQ(ZelSet_ZelMemberInfoBegin(&set), nullptr);
}

// Random inserts and erasures against std::set: same contents, a balanced tree with sound links,
// and nodes that keep their addresses while others come and go.
TEST(RoomMemberInfoSet, StaysBalancedAgainstStdSet)
{
    // A fixed seed makes each run take the same steps, so a failure can be repeated.
    std::mt19937 random(7);
    ZelSet_ZelMemberInfo set;
    ZelSet_ZelMemberInfoConstruct(&set, ZelAllocatorGetDefault());
    std::set<std::string> reference;
    Member anchor("m-anchor");
    ZelSetNode_ZelMemberInfo *anchorNode = ZelSet_ZelMemberInfoInsert(&set, &anchor.info, nullptr);
    reference.insert("m-anchor");
    for (int step = 0; step < 2000; ++step) {
        // 2000 steps over 300 ids bring many repeated inserts and erasures of ids that are absent,
        // not just fresh ones.
        const std::string id = "m-" + std::to_string(random() % 300);
        if (id == "m-anchor") continue;
        Member m(id);
        if (random() % 3 != 0) {
            ASSERT_NE(ZelSet_ZelMemberInfoInsert(&set, &m.info, nullptr), nullptr);
            reference.insert(id);
        } else {
            // Both sides count what they removed: 1 for a present id, 0 for an absent one.
            EXPECT_EQ(ZelSet_ZelMemberInfoEraseKey(&set, &m.info.id), reference.erase(id));
        }
        if (step % 100 == 0) EXPECT_EQ(CheckShape(set.root, nullptr, &set.root), reference.size());
    }
    EXPECT_EQ(CheckShape(set.root, nullptr, &set.root), set.size);
    // std::string also compares its characters as unsigned bytes, so the two orders can be
    // compared directly.
    EXPECT_EQ(InOrder(&set), std::vector<std::string>(reference.begin(), reference.end()));
    EXPECT_EQ(ZelSet_ZelMemberInfoFind(&set, &anchor.info.id), anchorNode);
    ZelSet_ZelMemberInfoDestruct(&set);
}

TEST(RoomMemberInfoSet, RefusedNodeOrCopyLeavesTheSetAsItWas)
{
    const std::size_t rounds = ZelForEachRefusal([](ZelLedgerAllocator &ledger) {
        ZelSet_ZelMemberInfo set;
        ZelSet_ZelMemberInfoConstruct(&set, ledger);
        std::size_t held = 0;
        for (const char *id : {"c", "a", "b", "d"}) {
            Member m(id, ledger);
            if (!m.ok) break;
            ZelBool inserted = false;
            // A refusal may hit the making of the member or the insert itself. Either way the loop
            // ends, and held counts just the inserts that succeeded: if "b" is refused, the tree
            // must still be a sound one of "c" and "a".
            if (ZelSet_ZelMemberInfoInsert(&set, &m.info, &inserted) == nullptr) {
                EXPECT_FALSE(inserted);
                break;
            }
            ++held;
        }
        EXPECT_EQ(ZelSet_ZelMemberInfoSize(&set), held);
        EXPECT_EQ(CheckShape(set.root, nullptr, &set.root), held);
        ZelSet_ZelMemberInfoDestruct(&set);
    });
    // Keeps the test from passing on a run that tried too few refusals for four inserts.
    EXPECT_GT(rounds, 4u);
}

} // namespace
