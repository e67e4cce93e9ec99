/*
 * Checks the pointer deque in two ways. A long random run of pushes and pops is compared step by
 * step with std::deque, and a small ring is wrapped by hand before its storage is moved. Both
 * tests read the ring's own pointers, so they depend on how it lays out its slots. Memory comes
 * from a ledger allocator, which the second test also uses to make growth fail and to count what
 * was not given back.
 */
#include "Utils/ZelDeque.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <random>

#include "common/ZelLedgerAllocator.h"

namespace {

// Nothing dereferences these pointers, so any integer will do, 0 (a null pointer) included.
ZelVoidPtr P(std::uintptr_t v) { return reinterpret_cast<ZelVoidPtr>(v); }

// The deque takes its element by address; the tests push values.
ZelBool DequePushBack(ZelDeque_ZelVoidPtr *d, ZelVoidPtr v) { return ZelDeque_ZelVoidPtrPushBack(d, &v); }
ZelBool DequePushFront(ZelDeque_ZelVoidPtr *d, ZelVoidPtr v) { return ZelDeque_ZelVoidPtrPushFront(d, &v); }

TEST(ZelDeque, MatchesStdDequeAcrossTheWrap)
{
    ZelLedgerAllocator ledger;
    ZelDeque_ZelVoidPtr d;
    ZelDeque_ZelVoidPtrConstruct(&d, ledger);
    std::deque<ZelVoidPtr> ref;
    // The fixed seed makes a failing run repeat the same steps.
    std::mt19937 rng(5);
    for (int i = 0; i < 5000; ++i) {
        switch (rng() % 4) {
        case 0: ASSERT_TRUE(DequePushBack(&d, P(i))); ref.push_back(P(i)); break;
        case 1: ASSERT_TRUE(DequePushFront(&d, P(i))); ref.push_front(P(i)); break;
        case 2:
            if (!ref.empty()) {
                EXPECT_EQ(*ZelDeque_ZelVoidPtrFront(&d), ref.front());
                ZelDeque_ZelVoidPtrPopFront(&d);
                ref.pop_front();
            }
            break;
        default:
            if (!ref.empty()) {
                EXPECT_EQ(*ZelDeque_ZelVoidPtrBack(&d), ref.back());
                ZelDeque_ZelVoidPtrPopBack(&d);
                ref.pop_back();
            }
        }
        ASSERT_EQ(ZelDeque_ZelVoidPtrSize(&d), ref.size());
        // While begin and end are null their difference is 0; the added 1 lets the empty deque
        // pass as 0 < 1.
        ASSERT_LT(ZelDeque_ZelVoidPtrSize(&d), static_cast<ZelSizeT>(d.end - d.begin) + (d.begin == nullptr)); // one slot free
        if (!ref.empty()) {
            EXPECT_EQ(*ZelDeque_ZelVoidPtrFront(&d), ref.front());
            EXPECT_EQ(*ZelDeque_ZelVoidPtrBack(&d), ref.back());
        }
    }
    for (std::size_t i = 0; i < ref.size(); ++i) EXPECT_EQ(*ZelDeque_ZelVoidPtrAt(&d, i), ref[i]);
    ZelDeque_ZelVoidPtrDestruct(&d);
}

TEST(ZelDeque, ReserveCopiesInOrderWithTheHeadAtTheStart)
{
    ZelLedgerAllocator ledger;
    ZelDeque_ZelVoidPtr d;
    ZelDeque_ZelVoidPtrConstruct(&d, ledger);
    ASSERT_TRUE(ZelDeque_ZelVoidPtrReserve(&d, 4));
    for (int i = 0; i < 3; ++i) DequePushBack(&d, P(i));
    ZelDeque_ZelVoidPtrPopFront(&d);
    ZelDeque_ZelVoidPtrPopFront(&d);
    DequePushBack(&d, P(3));
    DequePushBack(&d, P(4)); // wrapped: 2 3 4
    // Four slots: 0 1 2 filled slots 0 to 2, two pops moved head to slot 2, then 3 went to slot 3
    // and 4 to slot 0, leaving tail at slot 1.
    ASSERT_LT(d.tail, d.head);
    ledger.refuseAll();
    EXPECT_FALSE(DequePushBack(&d, P(5))); // full; growth refused
    EXPECT_EQ(ZelDeque_ZelVoidPtrSize(&d), 3u);
    ledger.refuseNone();
    ASSERT_TRUE(ZelDeque_ZelVoidPtrReserve(&d, 10));
    EXPECT_EQ(d.head, d.begin);
    EXPECT_EQ(d.begin[0], P(2));
    EXPECT_EQ(d.begin[1], P(3));
    EXPECT_EQ(d.begin[2], P(4));
    EXPECT_EQ(d.end - d.begin, 10);
    ZelDeque_ZelVoidPtrDestruct(&d);
    EXPECT_EQ(ledger.outstanding(), 0u);
}

} // namespace
