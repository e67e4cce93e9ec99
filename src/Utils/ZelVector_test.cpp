// The vector family on its plain instances (Utils/ZelBasicTypesContainer).
#include "Utils/ZelBasicTypesContainer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/ZelAssertionRegex.h"
#include "common/ZelLedgerAllocator.h"

namespace {

// The file name expected in the assertion messages of the death tests below, whatever the element
// type of the instance.
const char *const kFile = "Utils/ZelBasicTypesContainer";

using UintVec = ZelVector_ZelUint;

// Copies the live elements out, so the result stays comparable after the vector has moved to
// another block or been destructed. A vector without storage has begin and end both null and gives
// an empty list.
std::vector<ZelUint> Contents(const UintVec *v) { return std::vector<ZelUint>(v->begin, v->end); }

ZelSizeT Capacity(const UintVec *v) { return ZelVector_ZelUintCapacity(v); }

// Builds a vector of the given values with capacity exactly cap (at least their number).
void Make(UintVec *v, ZelAllocator *a, const std::vector<ZelUint> &values, ZelSizeT cap)
{
    // v may be uninitialised or already destructed, and tests below reuse one record this way. A
    // live vector must be destructed first, since constructing over it would lose its block.
    ZelVector_ZelUintConstruct(v, a);
    // Reserving before the pushes makes the capacity exactly cap and keeps growth out of the
    // setup. A failed ASSERT here leaves this helper, not the test that called it.
    ASSERT_TRUE(ZelVector_ZelUintReserve(v, cap));
    for (ZelUint x : values) ASSERT_TRUE(ZelVector_ZelUintPushBack(v, &x));
    // Catches a cap below the number of values: three values with cap 2 would have grown to 4
    // during the pushes.
    ASSERT_EQ(Capacity(v), cap);
}

// Counts up from the given start: Iota(4, 20) is 20, 21, 22, 23, and Iota(0) is empty.
std::vector<ZelUint> Iota(ZelUint n, ZelUint from = 0)
{
    std::vector<ZelUint> v(n);
    for (ZelUint i = 0; i < n; ++i) v[i] = from + i;
    return v;
}

// The complete state of a vector record, to prove that a failed operation left it as it was.
struct Snapshot {
    ZelAllocator *allocator;
    // The addresses are part of the state, so a routine that moved equal contents to a new block
    // would still be seen as having changed the vector.
    ZelUint *begin, *end, *capEnd;
    std::vector<ZelUint> values;
    // The values are copied rather than referred to, so a snapshot can be compared after the
    // vector's elements were overwritten or its block was released.
    explicit Snapshot(const UintVec *v) : allocator(v->allocator), begin(v->begin), end(v->end), capEnd(v->capEnd), values(Contents(v)) {}
    bool operator==(const Snapshot &) const = default;
};

// Runs op with the k-th allocation request after setup refused, k = 1, 2, ... until op runs
// without meeting a refusal; op gets the ledger and tells whether it succeeded. Every round
// must fail exactly when a request was refused, and each round's ledger proves that nothing
// leaked once teardown ran.
template <class Setup, class Op, class Teardown>
void ForEachRefusal(Setup setup, Op op, Teardown teardown)
{
    // An operation that makes one request takes two rounds: with k = 1 its request is refused, and
    // with k = 2 the refusal is never reached, so op succeeds and the loop ends.
    for (std::size_t k = 1;; ++k) {
        // A new ledger each round starts the refusal count at zero, so the count read after op
        // belongs to this round alone.
        ZelLedgerAllocator ledger;
        setup(ledger);
        // Set after setup, so the requests that setup makes are neither refused nor counted
        // towards k.
        ledger.refuseNth(k);
        bool ok = op(ledger);
        bool refused = ledger.refusals() != 0;
        // Runs after failed rounds as well, while the ledger still exists to take the blocks back.
        // Whatever op does, it must therefore leave records that can be destructed.
        teardown();
        // Checks both directions: a failure reported without any refusal is as wrong as a success
        // reported in spite of one.
        EXPECT_EQ(ok, !refused) << "refusal of request " << k;
        if (!refused) break;
        // Bounds the loop, which would otherwise run on if every round met a refusal.
        ASSERT_LT(k, 1000u);
    }
}

TEST(ZelVector, PushBackGrowsToTwoThenDoubles)
{
    ZelLedgerAllocator ledger;
    UintVec v;
    ZelVector_ZelUintConstruct(&v, ledger);
    EXPECT_EQ(v.begin, nullptr);
    EXPECT_EQ(v.end, nullptr);
    EXPECT_EQ(v.capEnd, nullptr);
    // The capacity expected after each push. It changes at pushes 1, 3, 5 and 9, each of which
    // finds the vector full: 0 to 2, then 4, 8 and 16.
    const ZelSizeT expected[] = {2, 2, 4, 4, 8, 8, 8, 8, 16};
    for (ZelUint i = 0; i < 9; ++i) {
        ASSERT_TRUE(ZelVector_ZelUintPushBack(&v, &i));
        EXPECT_EQ(Capacity(&v), expected[i]) << "after push " << i + 1;
        // A push with room makes no request, so the last size seen is still that of the block in
        // use: after push 4 it is the 4 elements requested by push 3.
        EXPECT_EQ(ledger.lastRequestSize(), expected[i] * sizeof(ZelUint));
    }
    // One request for each of the capacities 2, 4, 8 and 16.
    EXPECT_EQ(ledger.requests(), 4u);
    EXPECT_EQ(Contents(&v), Iota(9));
    EXPECT_EQ(ZelVector_ZelUintSize(&v), 9u);
    EXPECT_EQ(*ZelVector_ZelUintBack(&v), 8u);
    // The macro takes the element type and yields the function of that instance, which is then
    // called like the long name.
    EXPECT_EQ(*ZelVectorAt(ZelUint)(&v, 3), 3u);
    EXPECT_FALSE(ZelVectorEmpty(ZelUint)(&v));
    EXPECT_EQ(ZelVectorSize(ZelUint)(&v), 9u);
    ZelVector_ZelUintDestruct(&v);
}

TEST(ZelVector, PushBackOfItsOwnElementWhileGrowing)
{
    ZelLedgerAllocator ledger;
    UintVec v;
    Make(&v, ledger, {7, 8}, 2);
    // The vector is full, so this push moves it to a block of 4 while the argument still points
    // into the old one. The value has to be read before that block is released.
    ASSERT_TRUE(ZelVector_ZelUintPushBack(&v, v.begin)); // the old block goes away during the append
    // Now three of the four slots are used, so the source stays where it is; it is the 7 just
    // appended.
    ASSERT_TRUE(ZelVector_ZelUintPushBack(&v, v.end - 1));
    EXPECT_EQ(Contents(&v), (std::vector<ZelUint>{7, 8, 7, 7}));
    ZelVector_ZelUintDestruct(&v);
}

TEST(ZelVector, ReserveMakesCapacityExactAndNeverShrinks)
{
    ZelLedgerAllocator ledger;
    UintVec v;
    ZelVector_ZelUintConstruct(&v, ledger);
    // Reserving nothing on a vector without storage succeeds and leaves its pointers null.
    EXPECT_TRUE(ZelVector_ZelUintReserve(&v, 0));
    EXPECT_EQ(ledger.requests(), 0u);
    EXPECT_EQ(v.begin, nullptr);

    EXPECT_TRUE(ZelVector_ZelUintReserve(&v, 5));
    EXPECT_EQ(Capacity(&v), 5u);
    EXPECT_EQ(ledger.lastRequestSize(), 5 * sizeof(ZelUint));
    ZelUint x = 42;
    ZelVector_ZelUintPushBack(&v, &x);
    // Holds the addresses too, so the two calls below must keep the same block and not just the
    // same contents. Requests equal to or below the capacity of 5 count as already met.
    Snapshot before(&v);
    EXPECT_TRUE(ZelVector_ZelUintReserve(&v, 5));
    EXPECT_TRUE(ZelVector_ZelUintReserve(&v, 3));
    EXPECT_EQ(Snapshot(&v), before);
    EXPECT_EQ(ledger.requests(), 1u);

    // One above the capacity gives exactly 6, whereas growth by a push would have doubled 5 to 10.
    EXPECT_TRUE(ZelVector_ZelUintReserve(&v, 6));
    EXPECT_EQ(Capacity(&v), 6u);
    EXPECT_EQ(Contents(&v), std::vector<ZelUint>{42});
    ZelVector_ZelUintDestruct(&v);
}

TEST(ZelVector, InsertWithRoomAndWhenFull)
{
    ZelLedgerAllocator ledger;
    UintVec v;
    // Two free slots, exactly enough for the two insertions that follow, so neither may request
    // memory.
    Make(&v, ledger, {1, 2}, 4);
    ZelUint x = 9;
    // Taken after the setup, whose own request must not count against the insertions.
    std::size_t requests = ledger.requests();
    // At the end with room: only the copy.
    ZelUint *at = ZelVector_ZelUintInsert(&v, v.end, &x);
    EXPECT_EQ(at, v.begin + 2);
    // Inside with room: the tail moves up.
    x = 5;
    at = ZelVector_ZelUintInsert(&v, v.begin + 1, &x);
    EXPECT_EQ(at, v.begin + 1);
    EXPECT_EQ(Contents(&v), (std::vector<ZelUint>{1, 5, 2, 9}));
    EXPECT_EQ(ledger.requests(), requests);
    ZelVector_ZelUintDestruct(&v);

    // At the beginning of a full vector of 3: capacity 6, the new first element's address.
    Make(&v, ledger, {1, 2, 3}, 3);
    // Kept to show that growth changes the block. The old elements have to be held until they are
    // in the new block, so the two blocks exist together and have different addresses.
    ZelUint *old = v.begin;
    x = 0;
    at = ZelVector_ZelUintInsert(&v, v.begin, &x);
    EXPECT_NE(v.begin, old);
    EXPECT_EQ(at, v.begin);
    EXPECT_EQ(Capacity(&v), 6u);
    EXPECT_EQ(Contents(&v), (std::vector<ZelUint>{0, 1, 2, 3}));
    ZelVector_ZelUintDestruct(&v);

    // Into an empty vector: capacity 2.
    ZelVector_ZelUintConstruct(&v, ledger);
    // Without storage begin and end are both null, and that null end is a valid position to insert
    // at. The returned address is in the new block.
    at = ZelVector_ZelUintInsert(&v, v.end, &x);
    EXPECT_EQ(at, v.begin);
    EXPECT_EQ(Capacity(&v), 2u);
    ZelVector_ZelUintDestruct(&v);
}

// Inserting an element of the vector itself, at every position, with and without room: the
// result is what inserting a copy taken beforehand gives.
TEST(ZelVector, InsertOfItsOwnElement)
{
    // Capacity 5 is full and takes the path that grows, while 6 leaves one slot and takes the path
    // that shifts in place.
    for (ZelSizeT cap : {5u, 6u}) {
        for (int from = 0; from < 5; ++from) {
            for (int pos = 0; pos <= 5; ++pos) {
                ZelLedgerAllocator ledger;
                UintVec v;
                Make(&v, ledger, {10, 11, 12, 13, 14}, cap);
                std::vector<ZelUint> model = Contents(&v);
                // std::vector must accept a reference to its own element here, so the model needs
                // no copy made beforehand.
                model.insert(model.begin() + pos, model[from]);
                // With room, the shift can move the source itself. For from = 3 and pos = 1, the
                // 13 goes from index 3 to 4, and the result must be 10, 13, 11, 12, 13, 14.
                ZelUint *at = ZelVector_ZelUintInsert(&v, v.begin + pos, v.begin + from);
                ASSERT_NE(at, nullptr);
                // v.begin is read after the call, so when the vector grew the returned address
                // must lie in the new block, not the old one.
                EXPECT_EQ(at, v.begin + pos);
                EXPECT_EQ(Contents(&v), model) << "cap " << cap << " from " << from << " pos " << pos;
                ZelVector_ZelUintDestruct(&v);
            }
        }
    }
}

TEST(ZelVector, InsertRangeGrowthCapacities)
{
    struct Case {
        // Each row starts with size elements in a block of cap and inserts k more. Three elements
        // in 5 slots with 4 more need 7, so the capacity goes to 10, while two with 3 more need 5
        // and stay.
        ZelSizeT size, cap, k, expectedCap;
    } cases[] = {
        {0, 0, 5, 10}, // no storage: 2k
        {4, 4, 5, 9},  // max(2 x 4, 4 + 5)
        {4, 4, 1, 8},  // max(2 x 4, 4 + 1)
        {3, 5, 4, 10}, // 2 x capacity, not 2 x size
        {2, 5, 3, 5},  // fits: no growth
    };
    std::vector<ZelUint> range = Iota(10, 100);
    for (const Case &c : cases) {
        ZelLedgerAllocator ledger;
        UintVec v;
        // The row without storage starts from null pointers, as a newly constructed vector does.
        if (c.cap == 0) {
            ZelVector_ZelUintConstruct(&v, ledger);
        } else {
            Make(&v, ledger, Iota(ZelUint(c.size)), c.cap);
        }
        std::vector<ZelUint> model = Contents(&v);
        // The position is 1 if there are elements and 0 otherwise, because begin + 1 would be
        // outside an empty vector. With size 4 and k = 5 the result is 0, 100 to 104, 1, 2, 3.
        model.insert(model.begin() + 1 * (c.size != 0), range.begin(), range.begin() + c.k);
        ASSERT_TRUE(ZelVector_ZelUintInsertRange(&v, v.begin + 1 * (c.size != 0), range.data(), range.data() + c.k));
        EXPECT_EQ(Capacity(&v), c.expectedCap) << "size " << c.size << " cap " << c.cap << " k " << c.k;
        EXPECT_EQ(Contents(&v), model);
        ZelVector_ZelUintDestruct(&v);
    }
}

TEST(ZelVector, InsertRangeOfNothingTouchesNothing)
{
    ZelLedgerAllocator ledger;
    UintVec v;
    ZelVector_ZelUintConstruct(&v, ledger);
    ZelUint x = 1;
    // Both ends are the same address, which is a valid empty range. The call reports success
    // although the vector still has no storage.
    EXPECT_TRUE(ZelVector_ZelUintInsertRange(&v, v.begin, &x, &x));
    EXPECT_EQ(ledger.requests(), 0u);
    EXPECT_EQ(v.begin, nullptr);
    // A count of zero follows the same rule: success, no request, and null pointers kept.
    EXPECT_TRUE(ZelVector_ZelUintInsertN(&v, v.begin, 0, &x));
    EXPECT_EQ(ledger.requests(), 0u);
    ZelVector_ZelUintDestruct(&v);
}

// The two shift cases with room: a tail longer than the range, and a range longer than the tail.
TEST(ZelVector, InsertRangeShiftsTheTail)
{
    ZelLedgerAllocator ledger;
    UintVec v;
    const ZelUint two[] = {90, 91};
    Make(&v, ledger, {0, 1, 2, 3, 4, 5}, 10);
    // The elements at indexes 1 to 5 move to 3 to 7. Source and destination overlap, so copying
    // upwards from the front would overwrite 3 and 4 before they had been moved.
    ASSERT_TRUE(ZelVector_ZelUintInsertRange(&v, v.begin + 1, two, two + 2)); // 5 elements after pos
    EXPECT_EQ(Contents(&v), (std::vector<ZelUint>{0, 90, 91, 1, 2, 3, 4, 5}));
    EXPECT_EQ(Capacity(&v), 10u);
    ZelVector_ZelUintDestruct(&v);

    const ZelUint three[] = {90, 91, 92};
    Make(&v, ledger, {0, 1, 2}, 10);
    // The single tail element goes from index 2 to 5, past the old end at 3. Of the new elements,
    // 90 takes the slot it left, while 91 and 92 go into slots that held no element.
    ASSERT_TRUE(ZelVector_ZelUintInsertRange(&v, v.begin + 2, three, three + 3)); // 1 element after pos
    EXPECT_EQ(Contents(&v), (std::vector<ZelUint>{0, 1, 90, 91, 92, 2}));
    ZelVector_ZelUintDestruct(&v);
}

// Ranges taken from the vector itself: every sub-range at every position, with and without room.
TEST(ZelVector, InsertRangeFromItself)
{
    // With capacity 6 each non-empty range forces growth; with 20 even the longest fits, since 6 +
    // 6 is 12, and the shift happens in place.
    for (ZelSizeT cap : {6u, 20u}) {
        for (int first = 0; first <= 6; ++first) {
            // Starting at first includes the empty ranges, which must leave the contents unchanged
            // at each position.
            for (int last = first; last <= 6; ++last) {
                for (int pos = 0; pos <= 6; ++pos) {
                    ZelLedgerAllocator ledger;
                    UintVec v;
                    Make(&v, ledger, {10, 11, 12, 13, 14, 15}, cap);
                    std::vector<ZelUint> model = Contents(&v);
                    // Copied out first because std::vector::insert does not allow a range of its
                    // own elements, which the vector under test must accept.
                    std::vector<ZelUint> range(model.begin() + first, model.begin() + last);
                    model.insert(model.begin() + pos, range.begin(), range.end());
                    // When pos lies inside the range, the shift splits the source. Inserting
                    // indexes 1 to 3 at position 2 leaves 11 in place but moves 12 and 13 to
                    // indexes 5 and 6; the result must be 10, 11, 11, 12, 13, 12, 13, 14, 15.
                    ASSERT_TRUE(ZelVector_ZelUintInsertRange(&v, v.begin + pos, v.begin + first, v.begin + last));
                    EXPECT_EQ(Contents(&v), model) << "cap " << cap << " range " << first << ".." << last << " pos " << pos;
                    ZelVector_ZelUintDestruct(&v);
                }
            }
        }
    }
}

TEST(ZelVector, InsertNOfItsOwnElement)
{
    // Eight elements are needed in the end, so 5 forces growth and 16 has room.
    for (ZelSizeT cap : {5u, 16u}) {
        for (int from = 0; from < 5; ++from) {
            for (int pos = 0; pos <= 5; ++pos) {
                ZelLedgerAllocator ledger;
                UintVec v;
                Make(&v, ledger, {10, 11, 12, 13, 14}, cap);
                std::vector<ZelUint> model = Contents(&v);
                model.insert(model.begin() + pos, 3, model[from]);
                // With room, from = 4 and pos = 0, the source 14 moves to index 7 and index 4 then
                // holds 11. Reading through the old pointer after the shift would insert the wrong
                // value.
                ASSERT_TRUE(ZelVector_ZelUintInsertN(&v, v.begin + pos, 3, v.begin + from));
                EXPECT_EQ(Contents(&v), model) << "cap " << cap << " from " << from << " pos " << pos;
                ZelVector_ZelUintDestruct(&v);
            }
        }
    }
}

TEST(ZelVector, EraseAndEraseRange)
{
    ZelLedgerAllocator ledger;
    UintVec v;
    Make(&v, ledger, Iota(6), 8);
    ZelUint *old = v.begin;
    // The address returned is that of the element after the erased one, which has moved down into
    // its place: here index 1, now holding 2.
    EXPECT_EQ(ZelVector_ZelUintErase(&v, v.begin + 1), v.begin + 1);
    EXPECT_EQ(Contents(&v), (std::vector<ZelUint>{0, 2, 3, 4, 5}));
    EXPECT_EQ(ZelVector_ZelUintErase(&v, v.end - 1), v.end); // the last: nothing moves
    EXPECT_EQ(Contents(&v), (std::vector<ZelUint>{0, 2, 3, 4}));
    // The end of the range is exclusive, so 2 and 3 go and the 4 moves down to index 1.
    EXPECT_EQ(ZelVector_ZelUintEraseRange(&v, v.begin + 1, v.begin + 3), v.begin + 1);
    EXPECT_EQ(Contents(&v), (std::vector<ZelUint>{0, 4}));
    // An empty range changes nothing and returns its first position.
    EXPECT_EQ(ZelVector_ZelUintEraseRange(&v, v.begin, v.begin), v.begin);
    EXPECT_EQ(ZelVector_ZelUintEraseRange(&v, v.begin, v.end), v.begin);
    EXPECT_TRUE(ZelVector_ZelUintEmpty(&v));
    EXPECT_EQ(v.begin, old); // storage never shrinks
    EXPECT_EQ(Capacity(&v), 8u);
    ZelVector_ZelUintDestruct(&v);
}

TEST(ZelVector, ConstructorsAllocateExactly)
{
    ZelLedgerAllocator ledger, other;
    UintVec empty, v, copy, range;
    ZelUint seven = 7;
    // A count of zero is a success that returns the record: the allocator is stored, but no block
    // is requested.
    ASSERT_EQ(ZelVector_ZelUintConstructN(&v, 0, &seven, ledger), &v);
    EXPECT_EQ(v.begin, nullptr);
    EXPECT_EQ(v.allocator, ledger.get());
    ZelVector_ZelUintDestruct(&v);

    ASSERT_EQ(ZelVector_ZelUintConstructN(&v, 3, &seven, ledger), &v);
    EXPECT_EQ(Contents(&v), (std::vector<ZelUint>{7, 7, 7}));
    EXPECT_EQ(Capacity(&v), 3u);

    // A copy takes the other's allocator; of an empty vector it allocates nothing.
    ZelVector_ZelUintConstruct(&empty, other);
    // Read before the copy so that the check below sees the requests of the copy alone.
    std::size_t before = other.requests();
    ASSERT_EQ(ZelVector_ZelUintConstructCopy(&copy, &empty), &copy);
    EXPECT_EQ(copy.allocator, other.get());
    EXPECT_EQ(copy.begin, nullptr);
    EXPECT_EQ(other.requests(), before);
    ZelVector_ZelUintDestruct(&copy);

    // Raises the source's capacity to 10 while it holds 3 elements, to show that a copy is sized
    // by the elements and not by the capacity.
    ASSERT_TRUE(ZelVector_ZelUintReserve(&v, 10));
    ASSERT_EQ(ZelVector_ZelUintConstructCopy(&copy, &v), &copy);
    EXPECT_EQ(copy.allocator, ledger.get());
    EXPECT_EQ(Capacity(&copy), 3u);
    EXPECT_EQ(Contents(&copy), Contents(&v));

    std::vector<ZelUint> src = Iota(4, 20);
    // The range starts at the second element, 21, and stops before src.data() + 4, which gives 21,
    // 22, 23.
    ASSERT_EQ(ZelVector_ZelUintConstructRange(&range, src.data() + 1, src.data() + 4, other), &range);
    EXPECT_EQ(Contents(&range), (std::vector<ZelUint>{21, 22, 23}));
    EXPECT_EQ(Capacity(&range), 3u);
    EXPECT_EQ(range.allocator, other.get());

    ZelVector_ZelUintDestruct(&range);
    ZelVector_ZelUintDestruct(&copy);
    ZelVector_ZelUintDestruct(&v);
    ZelVector_ZelUintDestruct(&empty);
}

TEST(ZelVector, AssignKeepsStorageWhenItFits)
{
    ZelLedgerAllocator ledger, other;
    UintVec x, y;
    Make(&x, ledger, Iota(5), 8);
    Snapshot before(&x);
    // Assigning a vector to itself returns it with the same block and values.
    EXPECT_EQ(ZelVector_ZelUintAssign(&x, &x), &x);
    EXPECT_EQ(Snapshot(&x), before);

    // On another allocator, so the checks below can tell whether the target kept its own.
    Make(&y, other, {7, 8}, 2);
    EXPECT_EQ(ZelVector_ZelUintAssign(&x, &y), &x); // shorter into longer: surplus gone, storage kept
    EXPECT_EQ(Contents(&x), (std::vector<ZelUint>{7, 8}));
    EXPECT_EQ(x.begin, before.begin);
    EXPECT_EQ(Capacity(&x), 8u);
    EXPECT_EQ(x.allocator, ledger.get());

    // Brings y to 2 + 10 = 12 elements, beyond the 8 that x can hold. Doubling has left y with a
    // capacity of 16, so a capacity of 12 in x shows that the size was what counted.
    for (ZelUint i = 0; i < 10; ++i) ZelVector_ZelUintPushBack(&y, &i);
    EXPECT_EQ(ZelVector_ZelUintAssign(&x, &y), &x); // larger than the capacity: exactly its size, own allocator
    EXPECT_EQ(Contents(&x), Contents(&y));
    EXPECT_EQ(Capacity(&x), 12u);
    EXPECT_EQ(ledger.lastRequestSize(), 12 * sizeof(ZelUint));
    ZelVector_ZelUintDestruct(&x);
    ZelVector_ZelUintDestruct(&y);
}

TEST(ZelVector, ResizeShrinksOrFills)
{
    ZelLedgerAllocator ledger;
    UintVec v;
    ZelVector_ZelUintConstruct(&v, ledger);
    ZelUint fill = 5;
    ASSERT_TRUE(ZelVector_ZelUintResize(&v, 3, &fill));
    EXPECT_EQ(Contents(&v), (std::vector<ZelUint>{5, 5, 5}));
    // A vector without storage gets exactly the size asked for, unlike InsertRange, which takes
    // twice the count.
    EXPECT_EQ(Capacity(&v), 3u);
    // The fourth element does not fit in 3 slots, so the capacity doubles to 6. The fill value
    // lies in the block being replaced and must be read before that block is released.
    ASSERT_TRUE(ZelVector_ZelUintResize(&v, 4, v.begin)); // its own element as the fill, while growing
    EXPECT_EQ(Capacity(&v), 6u);
    EXPECT_EQ(Contents(&v), (std::vector<ZelUint>{5, 5, 5, 5}));
    // Shrinking needs no fill value, so null is accepted here.
    ASSERT_TRUE(ZelVector_ZelUintResize(&v, 1, nullptr));
    EXPECT_EQ(Contents(&v), std::vector<ZelUint>{5});
    fill = 0;
    // Five new elements bring the size to the capacity of 6 exactly, and the block is kept.
    ASSERT_TRUE(ZelVector_ZelUintResize(&v, 6, &fill));
    EXPECT_EQ(Contents(&v), (std::vector<ZelUint>{5, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Capacity(&v), 6u);
    ZelVector_ZelUintDestruct(&v);
}

TEST(ZelVector, PopBackClearAndDestruct)
{
    ZelLedgerAllocator ledger;
    UintVec v;
    Make(&v, ledger, Iota(3), 4);
    ZelVector_ZelUintPopBack(&v);
    EXPECT_EQ(Contents(&v), (std::vector<ZelUint>{0, 1}));
    // Removes the elements but keeps the block, which the destructor must still give back.
    ZelVector_ZelUintClear(&v);
    EXPECT_TRUE(ZelVector_ZelUintEmpty(&v));
    EXPECT_EQ(Capacity(&v), 4u);
    ZelVector_ZelUintDestruct(&v); // gives the storage back once (the ledger checks)
    EXPECT_EQ(ledger.outstanding(), 0u);
    // Make reserved one block and nothing grew, so there is exactly one to release.
    EXPECT_EQ(ledger.deallocations(), 1u);
}

TEST(ZelVector, SwapOnOneAllocatorExchangesRecords)
{
    ZelLedgerAllocator ledger;
    UintVec a, b;
    // The two vectors differ in size and in capacity, so a swap that left out one of the record's
    // pointers would show.
    Make(&a, ledger, {1, 2, 3}, 3);
    Make(&b, ledger, {9}, 5);
    Snapshot sa(&a), sb(&b);
    std::size_t requests = ledger.requests();
    // With a common allocator, either record may own either block, so the pointers change places
    // and no element is copied or memory requested.
    ASSERT_TRUE(ZelVector_ZelUintSwap(&a, &b));
    EXPECT_EQ(Snapshot(&a), sb);
    EXPECT_EQ(Snapshot(&b), sa);
    EXPECT_EQ(ledger.requests(), requests);
    ZelVector_ZelUintDestruct(&a);
    ZelVector_ZelUintDestruct(&b);
}

TEST(ZelVector, SwapAcrossAllocatorsCopies)
{
    ZelLedgerAllocator la, lb;
    UintVec a, b;
    // Two empty vectors: nothing changes, allocators included.
    ZelVector_ZelUintConstruct(&a, la);
    ZelVector_ZelUintConstruct(&b, lb);
    // The vectors keep their allocators across the swap. Exchanging these would go unnoticed in
    // the contents, since both are empty, so they are compared directly.
    ASSERT_TRUE(ZelVector_ZelUintSwap(&a, &b));
    EXPECT_EQ(a.allocator, la.get());
    EXPECT_EQ(b.allocator, lb.get());
    EXPECT_EQ(la.requests() + lb.requests(), 0u);
    // Released here because Make constructs b again below.
    ZelVector_ZelUintDestruct(&b);

    // Empty with 3: the empty one gets a block of exactly 3 from its own allocator; the other
    // keeps its storage, now empty.
    Make(&b, lb, {1, 2, 3}, 4);
    ZelUint *bStorage = b.begin;
    ASSERT_TRUE(ZelVector_ZelUintSwap(&a, &b));
    EXPECT_EQ(Contents(&a), (std::vector<ZelUint>{1, 2, 3}));
    EXPECT_EQ(Capacity(&a), 3u);
    // A block taken over from b would belong to lb and later be returned to the wrong allocator,
    // so the three elements must have been copied into memory from la.
    EXPECT_TRUE(la.owns(a.begin));
    EXPECT_TRUE(ZelVector_ZelUintEmpty(&b));
    EXPECT_EQ(b.begin, bStorage);
    EXPECT_EQ(Capacity(&b), 4u);

    // Both filled, the second receiving more (and the equal case): contents exchanged, each
    // vector on its own allocator.
    for (ZelUint n : {2u, 3u, 5u}) {
        ZelVector_ZelUintClear(&b);
        for (ZelUint i = 0; i < n; ++i) {
            ZelUint x = 50 + i;
            ZelVector_ZelUintPushBack(&b, &x);
        }
        // Both contents are copied out before the swap, which overwrites them in place.
        std::vector<ZelUint> ca = Contents(&a), cb = Contents(&b);
        ASSERT_TRUE(ZelVector_ZelUintSwap(&a, &b));
        EXPECT_EQ(Contents(&a), cb);
        EXPECT_EQ(Contents(&b), ca);
        EXPECT_EQ(a.allocator, la.get());
        EXPECT_EQ(b.allocator, lb.get());
        EXPECT_TRUE(la.owns(a.begin));
        EXPECT_TRUE(lb.owns(b.begin));
    }
    ZelVector_ZelUintDestruct(&a);
    ZelVector_ZelUintDestruct(&b);
}

// Every constructor and every growing operation, with each of its allocation requests refused
// in turn: the result says failure, the vector is exactly as it was, and nothing leaks.
TEST(ZelVector, RefusedAllocationsLeaveEverythingAsItWas)
{
    // Declared outside the rounds because the setup, operation and teardown lambdas all work on
    // these same records by reference.
    UintVec v, w;
    std::vector<ZelUint> src = Iota(7, 30);
    ZelUint x = 77;
    auto none = [](ZelLedgerAllocator &) {};
    auto destructV = [&] { ZelVector_ZelUintDestruct(&v); };

    ForEachRefusal(none, [&](ZelLedgerAllocator &l) {
        if (ZelVector_ZelUintConstructN(&v, 4, &x, l) == nullptr) {
            // A failed constructor leaves no vector to destruct, so an empty one is constructed
            // here for the teardown that runs in each round. The other constructor cases do the
            // same.
            ZelVector_ZelUintConstruct(&v, l);
            return false;
        }
        return true;
    }, destructV);
    ForEachRefusal(none, [&](ZelLedgerAllocator &l) {
        if (ZelVector_ZelUintConstructRange(&v, src.data(), src.data() + 7, l) == nullptr) {
            ZelVector_ZelUintConstruct(&v, l);
            return false;
        }
        return true;
    }, destructV);
    // The copy takes its allocator from w, so w must be built on this round's ledger for the
    // refusal to reach the copy.
    ForEachRefusal([&](ZelLedgerAllocator &l) { Make(&w, l, {1, 2, 3}, 3); }, [&](ZelLedgerAllocator &l) {
        bool ok = ZelVector_ZelUintConstructCopy(&v, &w) != nullptr;
        if (!ok) ZelVector_ZelUintConstruct(&v, l);
        return ok;
    }, [&] { destructV(); ZelVector_ZelUintDestruct(&w); });

    // Growing operations on a full vector of 4.
    struct Op {
        const char *name;
        // std::function gives the lambdas, which all have different types, one type so that they
        // fit in an array.
        std::function<bool()> run;
    };
    // Each entry needs more than the 4 slots of v, so each must make a request that can be
    // refused: 9 for Reserve, 5 for PushBack and Insert, 7 for InsertN, InsertRange and Resize,
    // and 6 for Assign.
    const Op ops[] = {
        {"Reserve", [&] { return ZelVector_ZelUintReserve(&v, 9); }},
        {"PushBack", [&] { return ZelVector_ZelUintPushBack(&v, &x); }},
        {"Insert", [&] { return ZelVector_ZelUintInsert(&v, v.begin + 1, &x) != nullptr; }},
        {"InsertN", [&] { return ZelVector_ZelUintInsertN(&v, v.begin + 1, 3, &x); }},
        {"InsertRange", [&] { return ZelVector_ZelUintInsertRange(&v, v.begin + 1, src.data(), src.data() + 3); }},
        {"Resize", [&] { return ZelVector_ZelUintResize(&v, 7, &x); }},
        {"Assign", [&] { return ZelVector_ZelUintAssign(&v, &w) != nullptr; }},
    };
    for (const Op &op : ops) {
        SCOPED_TRACE(op.name);
        // Optional because a Snapshot can only be made from a vector, and v is not constructed
        // until setup runs.
        std::optional<Snapshot> before;
        ForEachRefusal([&](ZelLedgerAllocator &l) {
            Make(&v, l, {1, 2, 3, 4}, 4);
            // Built for each operation, though only Assign reads it, so that one teardown serves
            // them all.
            Make(&w, l, Iota(6), 6);
            before.emplace(&v);
        }, [&](ZelLedgerAllocator &) {
            bool ok = op.run();
            if (!ok) {
                // Compared before teardown releases v, and with its addresses: a failed operation
                // may not even have moved the elements to an equal block.
                EXPECT_EQ(Snapshot(&v), *before);
            }
            return ok;
        }, [&] { destructV(); ZelVector_ZelUintDestruct(&w); });
    }
}

TEST(ZelVector, RefusedSwapAcrossAllocatorsLeavesBoth)
{
    ZelLedgerAllocator la;
    UintVec a, b;
    // The two rounds swap the arguments' order. In both it is a that must find room for a third
    // element, so the refusal has to be noticed on either side of the call.
    for (int round = 0; round < 2; ++round) {
        ZelLedgerAllocator lb;
        Make(&a, la, {1, 2}, 2);
        Make(&b, lb, {5, 6, 7}, 3);
        Snapshot sa(&a), sb(&b);
        // Set on la because b already has room for the two elements it would receive, and a has to
        // request more.
        la.refuseNth(1);
        EXPECT_FALSE(round == 0 ? ZelVector_ZelUintSwap(&a, &b) : ZelVector_ZelUintSwap(&b, &a));
        EXPECT_EQ(Snapshot(&a), sa);
        EXPECT_EQ(Snapshot(&b), sb);
        // Clears any pending refusal before the next round, whose Make uses la again.
        la.refuseNone();
        ZelVector_ZelUintDestruct(&a);
        ZelVector_ZelUintDestruct(&b);
    }
}

// Byte sizes that do not fit are refused before any request reaches the allocator.
TEST(ZelVector, OverflowingSizesAreRefused)
{
    ZelLedgerAllocator ledger;
    UintVec v;
    ZelUint x = 1;
    // Fits in a ZelSizeT as a count of elements, but not as a size in bytes once an element takes
    // more than two.
    const ZelSizeT huge = SIZE_MAX / 2;
    EXPECT_EQ(ZelVector_ZelUintConstructN(&v, huge, &x, ledger), nullptr);
    // Neither failed constructor is followed by a Destruct: the record holds nothing and is
    // constructed anew by Make below.
    EXPECT_EQ(ZelVector_ZelUintConstructN(&v, SIZE_MAX, &x, ledger), nullptr);
    Make(&v, ledger, {1, 2}, 2);
    std::size_t requests = ledger.requests();
    Snapshot before(&v);
    EXPECT_FALSE(ZelVector_ZelUintReserve(&v, huge));
    EXPECT_FALSE(ZelVector_ZelUintReserve(&v, SIZE_MAX));
    // Here the element count itself overflows: 2 + (SIZE_MAX - 1) wraps to 0, which unchecked
    // would look as if it fitted in the present block.
    EXPECT_FALSE(ZelVector_ZelUintInsertN(&v, v.begin, SIZE_MAX - 1, &x));
    // This sum does not wrap, so the refusal has to come from the size in bytes.
    EXPECT_FALSE(ZelVector_ZelUintInsertN(&v, v.begin, huge, &x));
    EXPECT_FALSE(ZelVector_ZelUintResize(&v, SIZE_MAX, &x));
    EXPECT_EQ(Snapshot(&v), before);
    EXPECT_EQ(ledger.requests(), requests);
    ZelVector_ZelUintDestruct(&v);

    // A vector of 64-bit values whose doubled capacity would not fit the address range.
    ZelVector_ZelUint64 big;
    ZelVector_ZelUint64Construct(&big, ledger);
    // The smallest count whose size in bytes wraps: multiplied by 8 it gives exactly 0, so an
    // unchecked product would request an empty block.
    EXPECT_FALSE(ZelVector_ZelUint64Reserve(&big, (SIZE_MAX / 8) + 1));
    EXPECT_EQ(ledger.requests(), requests);
    ZelVector_ZelUint64Destruct(&big);
}

// Other element sizes share the same routines: bytes, booleans and 16-byte pairs.
TEST(ZelVector, OtherPlainElementSizes)
{
    ZelLedgerAllocator ledger;
    ZelVector_ZelUint8 bytes;
    ZelVector_ZelUint8Construct(&bytes, ledger);
    const ZelUint8 text[] = {'a', 'b', 'c', 'd'};
    ASSERT_TRUE(ZelVector_ZelUint8InsertRange(&bytes, bytes.begin, text, text + 4));
    // Inserts the vector's own "abc" at index 2, between "ab" and "cd". The c moves from index 2
    // to 5 in the shift and must still be copied correctly.
    ASSERT_TRUE(ZelVector_ZelUint8InsertRange(&bytes, bytes.begin + 2, bytes.begin, bytes.begin + 3));
    EXPECT_EQ(std::string(bytes.begin, bytes.end), "ababccd");
    // The first insertion took 2 x 4 = 8 bytes and the result needs 7, so the second made no
    // request.
    EXPECT_EQ(ledger.lastRequestSize(), 8u);
    ZelVector_ZelUint8Destruct(&bytes);

    ZelVector_ZelBool flags;
    ZelBool t = true, f = false;
    ZelVector_ZelBoolConstructN(&flags, 3, &f, ledger);
    // ConstructN left no free slot, so this insertion also grows the vector.
    ZelVector_ZelBoolInsert(&flags, flags.begin + 1, &t);
    EXPECT_EQ(std::vector<bool>(flags.begin, flags.end), (std::vector<bool>{false, true, false, false}));
    ZelVector_ZelBoolDestruct(&flags);

    using Pair = ZelPair_ZelInt64__ZelInt64;
    ZelVector_ZelPair_ZelInt64__ZelInt64 pairs;
    ZelVector_ZelPair_ZelInt64__ZelInt64Construct(&pairs, ledger);
    for (ZelInt64 i = 0; i < 5; ++i) {
        Pair p = {i, -i};
        ASSERT_TRUE(ZelVector_ZelPair_ZelInt64__ZelInt64PushBack(&pairs, &p));
    }
    // Five pushes pass through capacities 2, 4 and 8, and the last request was for 8 pairs.
    EXPECT_EQ(ledger.lastRequestSize(), 8 * sizeof(Pair));
    ZelVector_ZelPair_ZelInt64__ZelInt64Erase(&pairs, pairs.begin + 1);
    // After the erasure the pairs are 0, 2, 3, 4. The last is inserted in front while the shift
    // moves it up by one, so it must appear at both ends.
    ZelVector_ZelPair_ZelInt64__ZelInt64Insert(&pairs, pairs.begin, pairs.end - 1);
    std::vector<std::pair<ZelInt64, ZelInt64>> got;
    for (Pair *p = pairs.begin; p != pairs.end; ++p) got.emplace_back(p->first, p->second);
    EXPECT_EQ(got, (std::vector<std::pair<ZelInt64, ZelInt64>>{{4, -4}, {0, 0}, {2, -2}, {3, -3}, {4, -4}}));
    ZelVector_ZelPair_ZelInt64__ZelInt64Destruct(&pairs);

    ZelVector_ZelVoidPtr ptrs;
    ZelVoidPtr nothing = nullptr;
    ZelVector_ZelVoidPtrConstructN(&ptrs, 2, &nothing, ledger);
    // The vector's own address serves as a non-null value to tell new elements from old. The old
    // ones must remain null, and the three added ones must hold this pointer.
    ZelVoidPtr p = &ptrs;
    ASSERT_TRUE(ZelVector_ZelVoidPtrResize(&ptrs, 5, &p));
    EXPECT_EQ(ptrs.begin[1], nullptr);
    EXPECT_EQ(ptrs.begin[4], &ptrs);
    ZelVector_ZelVoidPtrDestruct(&ptrs);
}

// Random operations against std::vector, with storage checked against the growth rules.
TEST(ZelVector, RandomOperationsMatchStdVector)
{
    // The seed is fixed, so a failure can be repeated; the round and step in the message tell
    // where it happened.
    std::mt19937 rng(20240611);
    for (int round = 0; round < 40; ++round) {
        ZelLedgerAllocator ledger, other;
        UintVec v;
        ZelVector_ZelUintConstruct(&v, ledger);
        std::vector<ZelUint> model;
        for (int step = 0; step < 300; ++step) {
            ZelSizeT n = model.size();
            // Gives 0 to hi inclusive, so pick(n) can choose the end. The callers test n first
            // where they pass n - 1: for n = 0 that wraps to the largest value and hi + 1 becomes
            // a division by zero.
            auto pick = [&](ZelSizeT hi) { return ZelSizeT(rng() % (hi + 1)); };
            ZelUint value = rng() % 1000;
            switch (rng() % 10) {
            case 0:
                ASSERT_TRUE(ZelVector_ZelUintPushBack(&v, &value));
                model.push_back(value);
                break;
            case 1: {
                ZelSizeT pos = pick(n);
                ASSERT_NE(ZelVector_ZelUintInsert(&v, v.begin + pos, &value), nullptr);
                model.insert(model.begin() + pos, value);
                break;
            }
            case 2: {
                // The draws keep first <= last <= n: with n = 5 and first = 3, last is 3 plus at
                // most 2.
                ZelSizeT pos = pick(n), first = pick(n), last = first + pick(n - first);
                // Copied out because the model may not insert a range of itself.
                std::vector<ZelUint> range(model.begin() + first, model.begin() + last);
                ASSERT_TRUE(ZelVector_ZelUintInsertRange(&v, v.begin + pos, v.begin + first, v.begin + last));
                model.insert(model.begin() + pos, range.begin(), range.end());
                break;
            }
            case 3:
                if (n != 0) {
                    ZelSizeT pos = pick(n - 1);
                    ZelVector_ZelUintErase(&v, v.begin + pos);
                    model.erase(model.begin() + pos);
                }
                break;
            case 4: {
                ZelSizeT first = pick(n), last = first + pick(n - first);
                ZelVector_ZelUintEraseRange(&v, v.begin + first, v.begin + last);
                model.erase(model.begin() + first, model.begin() + last);
                break;
            }
            case 5: {
                // Ranges from 0 to n + 8, so the step may shrink the vector, leave it or extend
                // it.
                ZelSizeT size = pick(n + 8);
                ASSERT_TRUE(ZelVector_ZelUintResize(&v, size, &value));
                model.resize(size, value);
                break;
            }
            case 6: {
                ZelSizeT pos = pick(n), k = pick(4);
                ASSERT_TRUE(ZelVector_ZelUintInsertN(&v, v.begin + pos, k, &value));
                model.insert(model.begin() + pos, k, value);
                break;
            }
            case 7: {
                UintVec w;
                // A draw puts w either on the same allocator as v, where the records are
                // exchanged, or on the other one, where the elements are copied.
                ZelVector_ZelUintConstructN(&w, pick(6), &value, rng() % 2 ? ledger.get() : other.get());
                // Taken before the swap, since afterwards w holds what v had, which is checked
                // against the old model.
                std::vector<ZelUint> wm(w.begin, w.end);
                ASSERT_TRUE(ZelVector_ZelUintSwap(&v, &w));
                EXPECT_EQ(Contents(&w), model);
                model = wm;
                ZelVector_ZelUintDestruct(&w);
                break;
            }
            case 8:
                if (n != 0) {
                    ZelVector_ZelUintPopBack(&v);
                    model.pop_back();
                }
                break;
            default: {
                UintVec w;
                ZelVector_ZelUintConstructN(&w, pick(12), &value, other);
                ASSERT_NE(ZelVector_ZelUintAssign(&v, &w), nullptr);
                model.assign(w.begin, w.end);
                ZelVector_ZelUintDestruct(&w);
                break;
            }
            }
            // Fatal rather than EXPECT, because the next step picks its positions from the model's
            // size and they could lie outside a vector that differs from it.
            ASSERT_EQ(Contents(&v), model) << "round " << round << " step " << step;
            ASSERT_LE(v.end, v.capEnd);
            // Holds after both kinds of swap: an exchanged record also came from this ledger, and
            // a swap or assignment across allocators leaves each vector with its own.
            ASSERT_EQ(v.allocator, ledger.get());
        }
        ZelVector_ZelUintDestruct(&v);
    }
}

using ZelVectorDeathTest = ::testing::Test;

TEST(ZelVectorDeathTest, BadPositionsAndRangesStopTheProcess)
{
    ZelLedgerAllocator ledger;
    UintVec v;
    Make(&v, ledger, {1, 2, 3}, 4);
    ZelUint x = 0;
    // The conditions as the messages spell them, so rewording one in the vector routines means
    // changing it here. The end is a valid place to insert but not to erase, hence <= here and <
    // in the next one.
    const std::string insertPos = "(pos >= x->begin) && (pos <= x->end)";
    const std::string erasePos = "(pos >= x->begin) && (pos < x->end)";
    const std::string bounds = "(first >= x->begin) && (first <= x->end) && (last >= x->begin) && (last <= x->end)";
    // EXPECT_DEATH runs the call in a child process, so v is unchanged for the next check. With 3
    // elements in 4 slots, v.end + 1 is still within the block, which does not make it a valid
    // position.
    EXPECT_DEATH(ZelVector_ZelUintInsert(&v, v.end + 1, &x), ZelAssertionRegex(insertPos, "ZelVector_ZelUintInsert", kFile));
    EXPECT_DEATH(ZelVector_ZelUintInsert(&v, v.begin - 1, &x), ZelAssertionRegex(insertPos, "ZelVector_ZelUintInsert", kFile));
    EXPECT_DEATH(ZelVector_ZelUintInsertN(&v, v.end + 1, 1, &x), ZelAssertionRegex(insertPos, "ZelVector_ZelUintInsertN", kFile));
    EXPECT_DEATH(ZelVector_ZelUintInsertRange(&v, v.end + 1, &x, &x + 1),
                 ZelAssertionRegex(insertPos, "ZelVector_ZelUintInsertRange", kFile));
    // The position is checked before the range.
    EXPECT_DEATH(ZelVector_ZelUintInsertRange(&v, v.end + 1, &x + 1, &x),
                 ZelAssertionRegex(insertPos, "ZelVector_ZelUintInsertRange", kFile));
    // The position is valid this time, so the reversed range is what stops the call.
    EXPECT_DEATH(ZelVector_ZelUintInsertRange(&v, v.begin, &x + 1, &x),
                 ZelAssertionRegex("first <= last", "ZelVector_ZelUintInsertRange", kFile));
    EXPECT_DEATH(ZelVector_ZelUintErase(&v, v.end), ZelAssertionRegex(erasePos, "ZelVector_ZelUintErase", kFile));
    EXPECT_DEATH(ZelVector_ZelUintErase(&v, v.begin - 1), ZelAssertionRegex(erasePos, "ZelVector_ZelUintErase", kFile));
    // The order of the range is checked before its bounds.
    EXPECT_DEATH(ZelVector_ZelUintEraseRange(&v, v.end + 2, v.end + 1),
                 ZelAssertionRegex("first <= last", "ZelVector_ZelUintEraseRange", kFile));
    // The range is in order here, so the check of its bounds is reached, and the end beyond the
    // vector fails it.
    EXPECT_DEATH(ZelVector_ZelUintEraseRange(&v, v.begin, v.end + 1), ZelAssertionRegex(bounds, "ZelVector_ZelUintEraseRange", kFile));
    EXPECT_DEATH(ZelVector_ZelUintEraseRange(&v, v.begin - 1, v.end), ZelAssertionRegex(bounds, "ZelVector_ZelUintEraseRange", kFile));
    // Never constructed in this process, as the constructor runs only in the child, so there is
    // nothing to destruct.
    UintVec r;
    EXPECT_DEATH(ZelVector_ZelUintConstructRange(&r, &x + 1, &x, ledger),
                 ZelAssertionRegex("first <= last", "ZelVector_ZelUintConstructRange", kFile));
    UintVec empty;
    ZelVector_ZelUintConstruct(&empty, ledger);
    EXPECT_DEATH(ZelVector_ZelUintPopBack(&empty), ZelAssertionRegex("x->end != x->begin", "ZelVector_ZelUintPopBack", kFile));
    ZelVector_ZelUintDestruct(&v);
}

TEST(ZelVectorDeathTest, EveryInstanceNamesItself)
{
    ZelLedgerAllocator ledger;
    ZelVector_ZelVoidPtr v;
    // The vector stays empty, with begin and end null: the address of p is then outside it, and no
    // position can be erased.
    ZelVector_ZelVoidPtrConstruct(&v, ledger);
    ZelVoidPtr p = nullptr;
    EXPECT_DEATH(ZelVector_ZelVoidPtrInsert(&v, &p, &p),
                 ZelAssertionRegex("(pos >= x->begin) && (pos <= x->end)", "ZelVector_ZelVoidPtrInsert", kFile));
    // begin equals end here and is a valid place to insert, so the message must be the one about
    // the range.
    EXPECT_DEATH(ZelVector_ZelVoidPtrInsertRange(&v, v.begin, &p + 1, &p),
                 ZelAssertionRegex("first <= last", "ZelVector_ZelVoidPtrInsertRange", kFile));
    EXPECT_DEATH(ZelVector_ZelVoidPtrErase(&v, v.begin),
                 ZelAssertionRegex("(pos >= x->begin) && (pos < x->end)", "ZelVector_ZelVoidPtrErase", kFile));
    ZelVector_ZelInt8 bytes;
    // A second element type, of another size: the condition is the same as above, but the message
    // must carry this instance's function name.
    ZelVector_ZelInt8Construct(&bytes, ledger);
    EXPECT_DEATH(ZelVector_ZelInt8Erase(&bytes, bytes.begin),
                 ZelAssertionRegex("(pos >= x->begin) && (pos < x->end)", "ZelVector_ZelInt8Erase", kFile));
}

} // namespace
