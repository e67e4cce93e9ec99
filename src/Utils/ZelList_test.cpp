// The list family on the list of pointers (Utils/ZelBasicTypesContainer).
#include "Utils/ZelBasicTypesContainer.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <iterator>
#include <list>
#include <random>
#include <vector>

#include "common/ZelAssertionRegex.h"
#include "common/ZelLedgerAllocator.h"

namespace {

using List = ZelList_ZelVoidPtr;
using It = ZelListIterator_ZelVoidPtr;

// Distinct pointer values to store.
int g_items[64];
// Equal indexes give equal pointers, so tests can compare list contents by index. The index must
// lie in 0 to 63, the bounds of g_items.
ZelVoidPtr Item(int i) { return &g_items[i]; }

// Reads the list once through next and once through prev, both times stopping at the end iterator,
// and returns the forward reading. For an empty list both loops stop at once, because the sentinel
// is its own neighbour on either side.
std::vector<ZelVoidPtr> Contents(const List *l)
{
    std::vector<ZelVoidPtr> out;
    for (It it = ZelList_ZelVoidPtrBegin(l); !ZelList_ZelVoidPtrIteratorEqual(it, ZelList_ZelVoidPtrEnd(l));
         it = ZelList_ZelVoidPtrIteratorNext(it)) {
        out.push_back(*ZelList_ZelVoidPtrIteratorContentOf(it));
    }
    // The links backwards give the same nodes in reverse.
    std::vector<ZelVoidPtr> back;
    for (It it = ZelList_ZelVoidPtrIteratorPrev(ZelList_ZelVoidPtrEnd(l));
         !ZelList_ZelVoidPtrIteratorEqual(it, ZelList_ZelVoidPtrEnd(l)); it = ZelList_ZelVoidPtrIteratorPrev(it)) {
        // Inserting at the front turns the backward walk into forward order, so the two vectors
        // can be compared directly.
        back.insert(back.begin(), *ZelList_ZelVoidPtrIteratorContentOf(it));
    }
    EXPECT_EQ(out, back);
    return out;
}

std::vector<ZelVoidPtr> Items(std::initializer_list<int> indexes)
{
    std::vector<ZelVoidPtr> out;
    for (int i : indexes) out.push_back(Item(i));
    return out;
}

// Constructs l before filling it, so l must hold no nodes on entry: they would be lost, not given
// back. A failed ASSERT_TRUE leaves only this helper, and the calling test goes on.
void Make(List *l, ZelAllocator *a, std::initializer_list<int> indexes)
{
    ZelList_ZelVoidPtrConstruct(l, a);
    for (int i : indexes) {
        ZelVoidPtr p = Item(i);
        ASSERT_TRUE(ZelList_ZelVoidPtrPushBack(l, &p));
    }
}

// Takes n steps from the first node. With n equal to the size the result is the end iterator,
// which the tests use as an insert position or range end; n must not be larger, as the links form
// a ring.
It Nth(const List *l, int n)
{
    It it = ZelList_ZelVoidPtrBegin(l);
    while (n-- > 0) it = ZelList_ZelVoidPtrIteratorNext(it);
    return it;
}

TEST(ZelList, RecordAndNodeLayout)
{
    static_assert(offsetof(ZelList_ZelVoidPtr, sentinel) == 0);
    static_assert(offsetof(ZelListLink, prev) < offsetof(ZelListLink, next));
    static_assert(offsetof(ZelList_ZelVoidPtr, sentinel) < offsetof(ZelList_ZelVoidPtr, allocator));
    // The link comes first in the node, so a node and its link share one address; the element
    // follows without a gap.
    static_assert(offsetof(ZelListNode_ZelVoidPtr, link) == 0);
    static_assert(offsetof(ZelListNode_ZelVoidPtr, element) == sizeof(ZelListLink));

    ZelLedgerAllocator ledger;
    List l;
    ZelList_ZelVoidPtrConstruct(&l, ledger);
    EXPECT_TRUE(ZelList_ZelVoidPtrEmpty(&l));
    // An empty list is a ring of one: the sentinel points to itself both ways, which makes begin
    // equal to end.
    EXPECT_EQ(l.sentinel.next, &l.sentinel);
    EXPECT_EQ(l.sentinel.prev, &l.sentinel);
    EXPECT_TRUE(ZelList_ZelVoidPtrIteratorEqual(ZelList_ZelVoidPtrBegin(&l), ZelList_ZelVoidPtrEnd(&l)));
    ZelVoidPtr p = Item(0);
    ASSERT_TRUE(ZelList_ZelVoidPtrPushBack(&l, &p));
    // A push asks for exactly one node, with links and element in the same block.
    EXPECT_EQ(ledger.lastRequestSize(), sizeof(ZelListNode_ZelVoidPtr));
    // With a single node both sentinel links lead to it, and its next leads back to the sentinel.
    EXPECT_EQ(l.sentinel.next, l.sentinel.prev);
    EXPECT_EQ(l.sentinel.next->next, &l.sentinel);
    ZelList_ZelVoidPtrDestruct(&l);
}

TEST(ZelList, PushInsertEraseKeepOrder)
{
    ZelLedgerAllocator ledger;
    List l;
    Make(&l, ledger, {1, 2});
    ZelVoidPtr p = Item(0);
    ASSERT_TRUE(ZelList_ZelVoidPtrPushFront(&l, &p));
    p = Item(5);
    // The list is 0, 1, 2 here, so position 2 holds item 2 and the new node lands between 1 and 2.
    It at = ZelList_ZelVoidPtrInsert(&l, Nth(&l, 2), &p); // before 2
    ASSERT_NE(at.node, nullptr);
    EXPECT_EQ(*ZelList_ZelVoidPtrIteratorContentOf(at), Item(5));
    p = Item(9);
    ZelList_ZelVoidPtrInsert(&l, ZelList_ZelVoidPtrEnd(&l), &p);
    EXPECT_EQ(Contents(&l), Items({0, 1, 5, 2, 9}));
    EXPECT_EQ(ZelList_ZelVoidPtrSize(&l), 5u);

    // Erase returns the node after the erased one. This leaves 0, 1, 2, 9, so position 3 below is
    // item 9.
    It next = ZelList_ZelVoidPtrErase(&l, at);
    EXPECT_EQ(*ZelList_ZelVoidPtrIteratorContentOf(next), Item(2));
    next = ZelList_ZelVoidPtrErase(&l, Nth(&l, 3)); // the last: returns the end
    EXPECT_TRUE(ZelList_ZelVoidPtrIteratorEqual(next, ZelList_ZelVoidPtrEnd(&l)));
    EXPECT_EQ(Contents(&l), Items({0, 1, 2}));
    // One block is outstanding per node, so the count shows that both erased nodes were given
    // back.
    EXPECT_EQ(ledger.outstanding(), 3u);

    ZelList_ZelVoidPtrClear(&l);
    EXPECT_TRUE(ZelList_ZelVoidPtrEmpty(&l));
    EXPECT_EQ(ledger.outstanding(), 0u);
    // Clear has left no nodes, so constructing the same record again loses nothing.
    Make(&l, ledger, {3, 4});
    ZelList_ZelVoidPtrDestruct(&l);
    EXPECT_EQ(ledger.outstanding(), 0u);
}

TEST(ZelList, RefusedNodeLeavesTheListAsItWas)
{
    ZelLedgerAllocator ledger;
    List l;
    Make(&l, ledger, {1, 2});
    ZelVoidPtr p = Item(3);
    ledger.refuseAll();
    EXPECT_FALSE(ZelList_ZelVoidPtrPushBack(&l, &p));
    EXPECT_FALSE(ZelList_ZelVoidPtrPushFront(&l, &p));
    // Insert has no boolean result; a refused node shows as a null node in the returned iterator.
    EXPECT_EQ(ZelList_ZelVoidPtrInsert(&l, Nth(&l, 1), &p).node, nullptr);
    ledger.refuseNone();
    EXPECT_EQ(Contents(&l), Items({1, 2}));
    ZelList_ZelVoidPtrDestruct(&l);
}

TEST(ZelList, ConstructCopyKeepsOrderAndGivesBackOnFailure)
{
    // Each node request refused in turn.
    for (std::size_t k = 1;; ++k) {
        ZelLedgerAllocator ledger;
        List from, copy;
        Make(&from, ledger, {4, 3, 2, 1, 0});
        // Set after the source is built, so the count covers the copy's requests. Five elements
        // need five nodes: k from 1 to 5 fails at that node, and k = 6 lies past the last request,
        // so the copy succeeds and the loop ends.
        ledger.refuseNth(k);
        List *got = ZelList_ZelVoidPtrConstructCopy(&copy, &from);
        bool refused = ledger.refusals() != 0;
        ledger.refuseNone();
        EXPECT_EQ(got == nullptr, refused);
        EXPECT_EQ(Contents(&from), Items({4, 3, 2, 1, 0}));
        if (!refused) {
            EXPECT_EQ(Contents(&copy), Items({4, 3, 2, 1, 0}));
            // The copy takes over the allocator of its source.
            EXPECT_EQ(copy.allocator, ledger.get());
            ZelList_ZelVoidPtrDestruct(&copy);
        } else {
            // The five blocks still outstanding are the nodes of from. The failed copy is not
            // destructed.
            EXPECT_EQ(ledger.outstanding(), 5u) << "a failed copy gives back every node it made";
        }
        ZelList_ZelVoidPtrDestruct(&from);
        if (!refused) {
            EXPECT_EQ(k, 6u);
            break;
        }
    }
}

TEST(ZelList, AssignCopiesFirst)
{
    // Two ledgers make it visible which allocator an assignment draws on.
    ZelLedgerAllocator la, lb;
    List a, b;
    Make(&a, la, {1, 2, 3});
    Make(&b, lb, {7, 8});
    EXPECT_EQ(ZelList_ZelVoidPtrAssign(&a, &a), &a);
    EXPECT_EQ(Contents(&a), Items({1, 2, 3}));
    // b has two elements, so the refusal comes after one new node exists. That node must go back
    // and the old three must stay, which gives the count of 3 below.
    la.refuseNth(2);
    EXPECT_EQ(ZelList_ZelVoidPtrAssign(&a, &b), nullptr);
    EXPECT_EQ(Contents(&a), Items({1, 2, 3}));
    EXPECT_EQ(la.outstanding(), 3u);
    la.refuseNone();
    EXPECT_EQ(ZelList_ZelVoidPtrAssign(&a, &b), &a);
    EXPECT_EQ(Contents(&a), Items({7, 8}));
    // Assignment keeps the destination's own allocator: two new nodes come from la and its three
    // old ones return there.
    EXPECT_EQ(a.allocator, la.get());
    EXPECT_EQ(la.outstanding(), 2u);
    ZelList_ZelVoidPtrDestruct(&a);
    ZelList_ZelVoidPtrDestruct(&b);
}

TEST(ZelList, SpliceRelinksWithoutCopying)
{
    ZelLedgerAllocator ledger;
    List a, b;
    Make(&a, ledger, {0, 1, 2, 3, 4});
    Make(&b, ledger, {10, 11});
    std::size_t requests = ledger.requests();
    // The address of the node holding item 1 is kept to show that this very node, not a copy,
    // turns up in b.
    ZelListLink *moved = Nth(&a, 1).node;

    // The middle of a into the middle of b.
    ZelList_ZelVoidPtrSplice(&b, Nth(&b, 1), &a, Nth(&a, 1), Nth(&a, 4));
    // The range is half open: positions 1 to 3 move and position 4 stays. They land before item
    // 11, which was at position 1 of b.
    EXPECT_EQ(Contents(&a), Items({0, 4}));
    EXPECT_EQ(Contents(&b), Items({10, 1, 2, 3, 11}));
    EXPECT_EQ(Nth(&b, 1).node, moved);
    // The rest of a to the end of b, then an empty range.
    ZelList_ZelVoidPtrSplice(&b, ZelList_ZelVoidPtrEnd(&b), &a, ZelList_ZelVoidPtrBegin(&a), ZelList_ZelVoidPtrEnd(&a));
    EXPECT_TRUE(ZelList_ZelVoidPtrEmpty(&a));
    // Equal first and last iterators form an empty range, and neither list changes.
    ZelList_ZelVoidPtrSplice(&a, ZelList_ZelVoidPtrEnd(&a), &b, Nth(&b, 2), Nth(&b, 2));
    EXPECT_EQ(Contents(&b), Items({10, 1, 2, 3, 11, 0, 4}));
    // Within one list: the tail to the front.
    ZelList_ZelVoidPtrSplice(&b, ZelList_ZelVoidPtrBegin(&b), &b, Nth(&b, 5), ZelList_ZelVoidPtrEnd(&b));
    // Position 5 held item 0, so items 0 and 4 moved ahead of item 10.
    EXPECT_EQ(Contents(&b), Items({0, 4, 10, 1, 2, 3, 11}));
    EXPECT_EQ(ledger.requests(), requests);
    ZelList_ZelVoidPtrDestruct(&a);
    ZelList_ZelVoidPtrDestruct(&b);
}

// Random operations against std::list.
TEST(ZelList, RandomOperationsMatchStdList)
{
    // The fixed seed repeats the same sequence on every run, so a failing step number can be
    // reproduced.
    std::mt19937 rng(7);
    ZelLedgerAllocator ledger;
    List l[2];
    std::list<ZelVoidPtr> model[2];
    ZelList_ZelVoidPtrConstruct(&l[0], ledger);
    ZelList_ZelVoidPtrConstruct(&l[1], ledger);
    for (int step = 0; step < 3000; ++step) {
        int w = rng() % 2;
        int n = int(model[w].size());
        ZelVoidPtr p = Item(int(rng() % 64));
        switch (rng() % 5) {
        case 0:
            if (rng() % 2) {
                ASSERT_TRUE(ZelList_ZelVoidPtrPushBack(&l[w], &p));
                model[w].push_back(p);
            } else {
                ASSERT_TRUE(ZelList_ZelVoidPtrPushFront(&l[w], &p));
                model[w].push_front(p);
            }
            break;
        case 1: {
            // The n + 1 choices include position n, the end, so this also works on an empty list.
            int pos = int(rng() % (n + 1));
            ZelList_ZelVoidPtrInsert(&l[w], Nth(&l[w], pos), &p);
            model[w].insert(std::next(model[w].begin(), pos), p);
            break;
        }
        case 2:
            // An empty list is skipped: rng() % n would divide by zero, and the end is no node to
            // erase.
            if (n != 0) {
                int pos = int(rng() % n);
                ZelList_ZelVoidPtrErase(&l[w], Nth(&l[w], pos));
                model[w].erase(std::next(model[w].begin(), pos));
            }
            break;
        case 3: {
            int first = int(rng() % (n + 1));
            // Keeps first <= last <= n. With n = 4 and first = 3, last is 3 (an empty range) or 4
            // (the end).
            int last = first + int(rng() % (n - first + 1));
            int o = 1 - w;
            int pos = int(rng() % (model[o].size() + 1));
            // The target is the other list, so pos can't fall inside the moved range. Both lists
            // use one ledger, as splicing requires.
            ZelList_ZelVoidPtrSplice(&l[o], Nth(&l[o], pos), &l[w], Nth(&l[w], first), Nth(&l[w], last));
            model[o].splice(std::next(model[o].begin(), pos), model[w], std::next(model[w].begin(), first),
                            std::next(model[w].begin(), last));
            break;
        }
        default:
            // About one step in 250 clears a list, some twelve times in the run, which leaves the
            // lists room to grow between clears.
            if (rng() % 50 == 0) {
                ZelList_ZelVoidPtrClear(&l[w]);
                model[w].clear();
            }
            break;
        }
        // Both lists are checked after each step, because a splice changes two of them.
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(Contents(&l[i]), std::vector<ZelVoidPtr>(model[i].begin(), model[i].end())) << "step " << step;
        }
    }
    // Nodes may have changed lists, but their total must match the two models.
    EXPECT_EQ(ledger.outstanding(), model[0].size() + model[1].size());
    ZelList_ZelVoidPtrDestruct(&l[0]);
    ZelList_ZelVoidPtrDestruct(&l[1]);
}

TEST(ZelListDeathTest, SpliceNeedsOneAllocatorAndEraseANode)
{
    ZelLedgerAllocator la, lb;
    List a, b;
    // Separate ledgers give the lists different allocators, which is what the splice assertion
    // refuses: a list record names one allocator for its nodes.
    Make(&a, la, {1});
    Make(&b, lb, {2});
    EXPECT_DEATH(ZelList_ZelVoidPtrSplice(&a, ZelList_ZelVoidPtrEnd(&a), &b, ZelList_ZelVoidPtrBegin(&b), ZelList_ZelVoidPtrEnd(&b)),
                 ZelAssertionRegex("l_->allocator == src_->allocator", "ZelList_ZelVoidPtrSplice", "Utils/ZelBasicTypesContainer"));
    // The end iterator refers to the sentinel, which is part of the list record and not an
    // allocated node.
    EXPECT_DEATH(ZelList_ZelVoidPtrErase(&a, ZelList_ZelVoidPtrEnd(&a)),
                 ZelAssertionRegex("pos.node != &l->sentinel", "ZelList_ZelVoidPtrErase", "Utils/ZelBasicTypesContainer"));
    // The death statements run in a child process, so both lists are still whole here and must be
    // destructed.
    ZelList_ZelVoidPtrDestruct(&a);
    ZelList_ZelVoidPtrDestruct(&b);
}

} // namespace
