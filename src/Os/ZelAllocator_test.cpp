/*
 * Tests the allocator record, the aligned allocator layered on another one, and the assertion
 * failure report. The aligned allocator is driven through ZelAllocatorAllocate and
 * ZelAllocatorDeallocate on its base record, as a caller would use it. Two kinds of underlying
 * allocator serve it: one that places its block at a chosen address, for checking the layout byte
 * by byte, and a ledger that counts requests, refusals and outstanding blocks. The assertion tests
 * expect the process to die with an exact message.
 */
#include "Os/ZelAllocator.h"
#include "Os/ZelAssert.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "common/ZelLedgerAllocator.h"

namespace {

// An underlying allocator that hands out addresses at a chosen offset inside a buffer, so that
// a test can place q + 4 exactly on an alignment boundary.
struct PlacedAllocator {
    // This must stay the first member: the two functions below receive its address and cast it
    // back to the whole record.
    ZelAllocator base;
    // The alignment of 64 makes offset alone decide where a block lies relative to the tested
    // boundaries. The largest use is offset 63 plus 40 + 32 + 4 bytes, which ends at 139, well
    // inside the buffer.
    alignas(64) unsigned char buffer[512];
    std::size_t offset = 0;
    void *lastBlock = nullptr;
    std::size_t lastSize = 0;
    bool freed = false;
};

// Repeated calls give the same address while offset is unchanged, so only one block can be in use
// at a time.
void *PlacedAllocate(ZelAllocator *a, ZelSizeT size)
{
    auto *x = reinterpret_cast<PlacedAllocator *>(a);
    x->lastBlock = x->buffer + x->offset;
    x->lastSize = size;
    return x->lastBlock;
}

void PlacedDeallocate(ZelAllocator *a, void *p, ZelSizeT size)
{
    auto *x = reinterpret_cast<PlacedAllocator *>(a);
    // The aligned allocator must undo its own shift and padding: it has to return the original
    // block address, not the caller's pointer, and the padded size.
    EXPECT_EQ(p, x->lastBlock);
    EXPECT_EQ(size, x->lastSize);
    x->freed = true;
}

uint32_t WordBefore(void *p)
{
    uint32_t d;
    // Copying the bytes reads the stored distance without assuming that a uint32_t object lives at
    // that address.
    std::memcpy(&d, static_cast<unsigned char *>(p) - 4, 4);
    return d;
}

TEST(ZelAllocator, ConstructStoresFieldsAndDestructZeroesThem)
{
    ZelAllocator a;
    int data;
    EXPECT_EQ(ZelAllocatorConstruct(&a, PlacedAllocate, PlacedDeallocate, 77, &data), &a);
    EXPECT_EQ(a.allocate, &PlacedAllocate);
    EXPECT_EQ(a.deallocate, &PlacedDeallocate);
    EXPECT_EQ(a.maxSize, 77u);
    EXPECT_EQ(a.data, &data);
    ZelAllocatorDestruct(&a);
    EXPECT_EQ(a.allocate, nullptr);
    EXPECT_EQ(a.deallocate, nullptr);
    EXPECT_EQ(a.maxSize, 0u);
    EXPECT_EQ(a.data, nullptr);
}

// Every offset of the underlying block against the alignment: p is the first multiple of A
// strictly after q + 4, the word before it holds p - q (5 .. A + 4), and the block goes back
// whole with the size it was asked for.
TEST(ZelAlignedAllocator, LayoutForEveryUnderlyingOffset)
{
    for (unsigned align : {4u, 8u, 16u, 32u}) {
        // With alignment 16, offset 11 puts q + 4 at 15, so p is at 16 and the distance is 5, the
        // smallest possible. Offset 12 puts q + 4 on the boundary 16, so p moves on to 32 and the
        // distance is 20, the largest.
        for (std::size_t offset = 0; offset < 64; ++offset) {
            PlacedAllocator under;
            ZelAllocatorConstruct(&under.base, PlacedAllocate, PlacedDeallocate, ZEL_ALLOCATOR_NO_LIMIT, nullptr);
            under.offset = offset;
            ZelAlignedAllocator al;
            ZelAlignedAllocatorConstruct(&al, static_cast<ZelUint8>(align), &under.base);
            const ZelSizeT n = 40;
            void *p = ZelAllocatorAllocate(&al.base, n);
            ASSERT_NE(p, nullptr);
            const auto q = reinterpret_cast<std::uintptr_t>(under.lastBlock);
            const auto pp = reinterpret_cast<std::uintptr_t>(p);
            EXPECT_EQ(under.lastSize, n + align + 4);
            EXPECT_EQ(pp % align, 0u);
            EXPECT_GT(pp, q + 4);
            EXPECT_LE(pp, q + 4 + align);
            if ((q + 4) % align == 0) {
                EXPECT_EQ(pp, q + 4 + align);
            }
            EXPECT_EQ(WordBefore(p), pp - q);
            // In the boundary case p is q + 4 + A, so the caller's last byte is exactly the last
            // byte of the n + A + 4 requested.
            EXPECT_LE(pp + n, q + under.lastSize); // the caller's bytes lie inside the block
            ZelAllocatorDeallocate(&al.base, p, n);
            EXPECT_TRUE(under.freed);
        }
    }
}

TEST(ZelAlignedAllocator, ZeroAlignmentMeans16AndDestructMarksRecord)
{
    ZelLedgerAllocator ledger;
    ZelAlignedAllocator al;
    ZelAlignedAllocatorConstruct(&al, 0, ledger);
    EXPECT_EQ(al.alignment, 16);
    EXPECT_EQ(al.base.maxSize, ZEL_ALLOCATOR_NO_LIMIT);
    EXPECT_EQ(al.base.data, nullptr);
    void *blocks[20];
    // Sizes run from 0 to 133. A request for 0 bytes still gives a block, because 20 bytes of
    // padding are asked of the ledger. All blocks stay live together and are filled, so an overlap
    // would damage a stored distance before the release loop reads it.
    for (int i = 0; i < 20; ++i) {
        blocks[i] = ZelAllocatorAllocate(&al.base, static_cast<ZelSizeT>(i * 7));
        ASSERT_NE(blocks[i], nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(blocks[i]) % 16, 0u);
        std::memset(blocks[i], 0xAB, static_cast<std::size_t>(i * 7));
    }
    for (int i = 0; i < 20; ++i) ZelAllocatorDeallocate(&al.base, blocks[i], static_cast<ZelSizeT>(i * 7));
    EXPECT_EQ(ledger.outstanding(), 0u);
    ZelAlignedAllocatorDestruct(&al);
    EXPECT_EQ(al.allocator, nullptr);
    EXPECT_EQ(al.alignment, 108);
}

TEST(ZelAlignedAllocator, RefusalOfUnderlyingAllocatorGivesNull)
{
    ZelLedgerAllocator ledger;
    ledger.refuseAll();
    ZelAlignedAllocator al;
    ZelAlignedAllocatorConstruct(&al, 32, ledger);
    EXPECT_EQ(ZelAllocatorAllocate(&al.base, 10), nullptr);
    EXPECT_EQ(ledger.refusals(), 1u);
}

TEST(ZelAlignedAllocator, RequestThatWouldWrapIsRefusedWithoutAskingTheUnderlyingAllocator)
{
    ZelLedgerAllocator ledger;
    ZelAlignedAllocator al;
    ZelAlignedAllocatorConstruct(&al, 16, ledger);
    // The limit for alignment 16 is the maximum minus 20, and this request is the maximum minus
    // 10. Adding the 20 bytes of padding would wrap the sum round to 9.
    EXPECT_EQ(ZelAllocatorAllocate(&al.base, ZEL_ALLOCATOR_NO_LIMIT - 10), nullptr);
    EXPECT_EQ(ledger.requests(), 0u);
}

using ZelAssertionFailedDeathTest = ::testing::Test;

TEST_F(ZelAssertionFailedDeathTest, PrintsBothFormsAndAborts)
{
    EXPECT_DEATH(ZelAssertionFailed("a == b", "ZelThing", "Utils/ZelThing", 42),
                 "^Assertion failed: \\(a == b\\), function ZelThing, file Utils/ZelThing, line 42\\.\n");
    // An empty function name, and a null one below, drop the "function" part from the message.
    EXPECT_DEATH(ZelAssertionFailed("a == b", "", "Utils/ZelThing", 7),
                 "^Assertion failed: \\(a == b\\), file Utils/ZelThing, line 7\\.\n");
    EXPECT_DEATH(ZelAssertionFailed("x", nullptr, "Os/ZelX", 1), "^Assertion failed: \\(x\\), file Os/ZelX, line 1\\.\n");
}

TEST_F(ZelAssertionFailedDeathTest, MacroPassesExpressionFunctionAndFile)
{
    auto check = [](int v) { ZEL_ASSERT_TEXT(v > 0, "v > 0", "CheckPositive", "Utils/ZelMisc"); };
    // A true condition must return normally, as this call runs in the test process itself and not
    // inside a death test.
    check(1);
    // The line number is matched loosely because it depends on where the macro stands in this
    // source.
    EXPECT_DEATH(check(0), "Assertion failed: \\(v > 0\\), function CheckPositive, file Utils/ZelMisc, line [0-9]+\\.");
}

} // namespace
