/*
 * Walks one four-element buffer of ints through partial, full, wrapped and rewound states, then
 * tries creation under refused allocations. The steps share that buffer, so the expected values
 * depend on the positions left by earlier calls. The helper reads by copy or through the returned
 * pointer and trims its result to the count delivered.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Audio/Common/ZelAudioAecRingBuffer.h"
#include "common/ZelLedgerAllocator.h"

namespace {

std::vector<int> RingRead(AecRingBuffer *b, ZelSizeT count, bool inPlace, void **where = nullptr)
{
    std::vector<int> out(count, -1);
    void *p = nullptr;
    const ZelSizeT n = aecRingBufferRead(b, inPlace ? &p : nullptr, out.data(), count);
    if (inPlace) {
        const int *v = static_cast<const int *>(p);
        out = std::vector<int>(v, v + n); // p may point into out itself
    } else {
        out.resize(n);
    }
    if (where != nullptr) *where = p;
    return out;
}

} // namespace

TEST(ZelAudioAecRingBuffer, WritesReadsWrapsAndMoves)
{
    ZelLedgerAllocator ledger;
    EXPECT_EQ(aecRingBufferCreate(0, 4, ledger), nullptr);
    EXPECT_EQ(aecRingBufferCreate(4, 0, ledger), nullptr);
    AecRingBuffer *b = aecRingBufferCreate(4, sizeof(int), ledger);
    ASSERT_NE(b, nullptr);
    const int values[] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(aecRingBufferWrite(b, values, 3), 3u);
    EXPECT_EQ(RingRead(b, 2, false), (std::vector<int>{1, 2}));
    // The write starts at slot 3: 4 lands there, 5 and 6 in slots 0 and 1.
    EXPECT_EQ(aecRingBufferWrite(b, values + 3, 3), 3u) << "wraps at the end";
    EXPECT_EQ(aecRingBufferAvailableWrite(b), 0u) << "full";
    EXPECT_EQ(aecRingBufferWrite(b, values, 1), 0u);
    void *where = nullptr;
    EXPECT_EQ(RingRead(b, 2, true, &where), (std::vector<int>{3, 4}));
    EXPECT_EQ(static_cast<ZelUint8 *>(where), b->storage + 2 * sizeof(int)) << "contiguous: read in place";
    EXPECT_EQ(RingRead(b, 9, true, &where), (std::vector<int>{5, 6}));
    EXPECT_EQ(aecRingBufferAvailableRead(b), 0u);

    // Across the end a read copies, in two pieces.
    aecRingBufferWrite(b, values, 3);
    // The three elements sit in slots 2, 3 and 0, so the returned pointer is the destination
    // vector's.
    EXPECT_EQ(RingRead(b, 3, true), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(aecRingBufferMoveReadPtr(b, -2), -2) << "back over read elements";
    EXPECT_EQ(aecRingBufferAvailableRead(b), 2u);
    // Two elements are stored and two slots free, so -9 is cut to -2 and the buffer is full again.
    EXPECT_EQ(aecRingBufferMoveReadPtr(b, -9), -2) << "at most the free count backwards";
    EXPECT_EQ(aecRingBufferMoveReadPtr(b, 9), 4) << "at most the available count forwards";
    aecRingBufferWrite(b, values, 2);
    EXPECT_EQ(aecRingBufferMoveReadPtr(b, 1), 1);
    EXPECT_EQ(RingRead(b, 4, false), (std::vector<int>{2}));
    aecRingBufferReset(b);
    EXPECT_EQ(aecRingBufferAvailableRead(b), 0u);
    aecRingBufferFree(b);
    aecRingBufferFree(nullptr);
    // A failed creation passes null straight to the free function, which accepts it.
    ZelForEachRefusal([](ZelLedgerAllocator &l) { aecRingBufferFree(aecRingBufferCreate(2000, 520, l)); });
}
