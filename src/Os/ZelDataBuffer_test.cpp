/*
 * Tests the data buffer from single bit stores up to vectors of buffers. The stores are compared
 * with a slow model that sets one bit at a time, over a range of start positions and widths, and
 * the peeks have to read the same values back. The sharing tests use a ledger allocator to count
 * blocks and to refuse allocations, which shows when storage is shared, copied, released or left
 * alone after a failure. The death tests at the end check that a broken precondition stops the
 * process with the expected assertion text.
 */
#include "Os/ZelDataBuffer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "common/ZelAssertionRegex.h"
#include "common/ZelLedgerAllocator.h"

namespace {

// The platform heap, for tests that do not count blocks.
ZelAllocator *Heap()
{
    // Static because each storage block keeps a pointer to its allocator and uses it again on
    // release.
    static ZelAllocator heap = {[](ZelAllocator *, ZelSizeT n) { return std::malloc(n); },
                                [](ZelAllocator *, void *p, ZelSizeT) { std::free(p); }, ZEL_ALLOCATOR_NO_LIMIT, nullptr};
    return &heap;
}

const ZelUint8 *Bytes(const ZelDataBuffer &b) { return ZelDataBufferGetDataConst(&b); }

// A reference bit writer over a std::vector: the stores' documented effect, bit by bit.
struct RefBits {
    std::vector<int> bits; // one entry per bit, -1 = never written
    // touched counts whole bytes from the one that holds pos. With pos 3 and touched 2 the window
    // ends at bit 16: bits 0 to 2 stay, the value follows, and the rest up to bit 15 becomes 0.
    void Store(std::size_t pos, ZelUint64 value, unsigned n, unsigned touched)
    {
        std::size_t end = (pos / 8 + touched) * 8;
        if (bits.size() < end) bits.resize(end, -1);
        // Most significant bit first: value 5 with n 3 stores 1, 0, 1.
        for (unsigned i = 0; i < n; ++i) bits[pos + i] = static_cast<int>((value >> (n - 1 - i)) & 1);
        for (std::size_t i = pos + n; i < end; ++i) bits[i] = 0;
    }
};

TEST(ZelDataBuffer, OneBitIntoOneByteBuffer)
{
    ZelLedgerAllocator ledger;
    ZelDataBuffer b;
    ASSERT_NE(ZelDataBufferConstruct(&b, 1, ledger), nullptr);
    // The value lands on the top bit of the two-byte window: 1 shifted left by 15 is 0x8000,
    // stored as 0x80 and 0x00.
    ZelDataBufferWriteBits8(&b, 1, 1);
    EXPECT_EQ(Bytes(b)[0], 0x80);
    EXPECT_EQ(Bytes(b)[1], 0x00); // the spare byte behind the capacity
    EXPECT_EQ(b.bitPos, 1u);
    EXPECT_EQ(ZelDataBufferGetLength(&b), 1u);
    ZelDataBufferDestruct(&b);
}

TEST(ZelDataBuffer, StoresClearTheRestOfTheTouchedBytesOnly)
{
    struct Case {
        // The store's widest field in bits and the number of bytes it is expected to touch.
        unsigned form, touched;
    } forms[] = {{8, 2}, {16, 3}, {32, 5}, {64, 9}};
    // The fixed seed gives the same values on every run, so a failure can be repeated.
    std::mt19937_64 rng(11);
    for (const auto &f : forms) {
        // Sixteen starts cover every offset within a byte, both in the first byte and with a whole
        // byte in front that must stay as it is.
        for (unsigned start = 0; start < 16; ++start) {
            for (unsigned n = 1; n <= f.form; ++n) {
                ZelDataBuffer b;
                ASSERT_NE(ZelDataBufferConstruct(&b, 16, Heap()), nullptr);
                ZelUint8 *raw = b.data;
                // Fills the capacity and the spare bytes. The pattern mixes ones and zeros, so
                // bits wrongly cleared and bits wrongly kept both show up.
                std::memset(raw, 0xA5, 16 + 8);
                RefBits ref;
                // Gives the model the same starting content, one entry per bit.
                for (std::size_t i = 0; i < 24 * 8; ++i) ref.bits.push_back((0xA5 >> (7 - i % 8)) & 1);
                b.bitPos = start;
                // Longer than several of the stores reach, to show that a store sets the length
                // from its end position and does not only ever raise it.
                b.length = 10;
                ZelUint64 v = rng();
                switch (f.form) {
                case 8: ZelDataBufferWriteBits8(&b, static_cast<ZelUint8>(v), n); break;
                case 16: ZelDataBufferWriteBits16(&b, static_cast<ZelUint16>(v), n); break;
                case 32: ZelDataBufferWriteBits32(&b, static_cast<ZelUint32>(v), n); break;
                default: ZelDataBufferWriteBits64(&b, v, n); break;
                }
                // The store gets the unmasked random value and has to drop the bits above n
                // itself; only the model is given the masked one.
                ZelUint64 masked = n == 64 ? v : v & ((ZelUint64{1} << n) - 1);
                ref.Store(start, masked, n, f.touched);
                // Compares all 24 bytes, so a write past the touched window is caught too. The
                // farthest window, form 64 at start 15, ends with byte 9.
                for (std::size_t byte = 0; byte < 24; ++byte) {
                    int expect = 0;
                    for (int i = 0; i < 8; ++i) expect = expect << 1 | ref.bits[byte * 8 + i];
                    ASSERT_EQ(raw[byte], expect) << "form " << f.form << " start " << start << " n " << n << " byte " << byte;
                }
                EXPECT_EQ(b.bitPos, start + n);
                EXPECT_EQ(b.length, (start + n + 7) / 8); // shortened from 10
                // The peek of the same form reads the value back.
                b.bitPos = start;
                // Sixty-four bits wide, so one comparison serves all four forms.
                ZelUint64 back = 0;
                switch (f.form) {
                case 8: back = ZelDataBufferPeekBits8(&b, n); break;
                case 16: back = ZelDataBufferPeekBits16(&b, n); break;
                case 32: back = ZelDataBufferPeekBits32(&b, n); break;
                default: back = ZelDataBufferPeekBits64(&b, n); break;
                }
                EXPECT_EQ(back, masked);
                ZelDataBufferDestruct(&b);
            }
        }
    }
}

TEST(ZelDataBuffer, MessageBuiltFrontToBackReadsBack)
{
    ZelDataBuffer b;
    ASSERT_NE(ZelDataBufferConstruct(&b, 32, Heap()), nullptr);
    // The first four fields fill one byte: 10, 0, 1 and 0011 make 0x93, the first byte expected
    // below.
    ZelDataBufferWriteBits8(&b, 2, 2);       // version
    ZelDataBufferWriteBits8(&b, 0, 1);       // padding
    ZelDataBufferWriteBits8(&b, 1, 1);       // extension
    ZelDataBufferWriteBits8(&b, 3, 4);       // count
    ZelDataBufferWriteBits16(&b, 0xBEEF, 16);
    // 0x12345 needs all 17 bits. The field runs from bit 24 to 40, so the 64-bit field after it
    // starts at bit 41, off a byte boundary, and spans nine bytes.
    ZelDataBufferWriteBits32(&b, 0x12345, 17);
    ZelDataBufferWriteBits64(&b, 0x0123456789ABCDEFull, 64);
    ZelDataBufferWriteBits8(&b, 0x7F, 7);
    // 8 + 16 + 17 + 64 + 7 bits are 112, exactly 14 bytes.
    EXPECT_EQ(b.bitPos, 112u);
    EXPECT_EQ(b.length, 14u);
    const ZelUint8 expect0[] = {0x93, 0xBE, 0xEF};
    EXPECT_EQ(std::memcmp(Bytes(b), expect0, 3), 0);

    ZelDataBuffer r;
    // The copy serves as a reader: it starts at bit 0 on the same storage and leaves the writer's
    // position alone.
    ZelDataBufferConstructCopy(&r, &b);
    EXPECT_EQ(r.bitPos, 0u);
    struct Field {
        unsigned n;
        ZelUint64 v;
    } fields[] = {{2, 2}, {1, 0}, {1, 1}, {4, 3}, {16, 0xBEEF}, {17, 0x12345}, {64, 0x0123456789ABCDEFull}, {7, 0x7F}};
    // Peeks do not move the position, so the loop adds each width itself. The 64-bit peek reads
    // the narrower fields as well, whichever store wrote them.
    for (const auto &f : fields) {
        ASSERT_GE(ZelDataBufferGetRemainingReadableBitCount(&r), f.n);
        EXPECT_EQ(ZelDataBufferPeekBits64(&r, f.n), f.v);
        r.bitPos += f.n;
    }
    EXPECT_EQ(ZelDataBufferGetRemainingReadableBitCount(&r), 0u);
    ZelDataBufferDestruct(&r);
    ZelDataBufferDestruct(&b);
}

TEST(ZelDataBuffer, WideStoreAtByteBoundaryZeroesTheNextByte)
{
    ZelDataBuffer b;
    ASSERT_NE(ZelDataBufferConstruct(&b, 4, Heap()), nullptr);
    // All ones, so the byte cleared behind the value stands out.
    std::memset(b.data, 0xFF, 4);
    b.bitPos = 8;
    // The value fills bytes 1 and 2, but the store touches three bytes and so clears byte 3. The
    // length still ends at 3, before the cleared byte.
    ZelDataBufferWriteBits16(&b, 0xABCD, 16);
    const ZelUint8 expect[] = {0xFF, 0xAB, 0xCD, 0x00};
    EXPECT_EQ(std::memcmp(b.data, expect, 4), 0);
    EXPECT_EQ(b.length, 3u);
    ZelDataBufferDestruct(&b);
}

TEST(ZelDataBuffer, PeekSixtyFourBitsAtOddPositionReadsNineBytes)
{
    ZelDataBuffer b;
    ASSERT_NE(ZelDataBufferConstruct(&b, 9, Heap()), nullptr);
    // From bit 3 on, the data is five ones from 0x1F, seven whole bytes and the three leading ones
    // of 0xE0: 5 + 56 + 3 = 64 bits. The last three come from the ninth byte, which an eight-byte
    // load would miss.
    const ZelUint8 bytes[] = {0x1F, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0xE0};
    ZelDataBufferWriteBytes(&b, bytes, 9);
    b.bitPos = 3;
    EXPECT_EQ(ZelDataBufferPeekBits64(&b, 64), 0xFFF807F807F807FFull);
    ZelDataBufferDestruct(&b);
}

TEST(ZelDataBuffer, CopiesShareStorageAndStartAtBitZero)
{
    ZelLedgerAllocator ledger;
    ZelDataBuffer a, c;
    ASSERT_NE(ZelDataBufferConstruct(&a, 8, ledger), nullptr);
    // The terminating zero of the literal is not counted, so 3 bytes move the position to bit 24.
    ZelDataBufferWriteBytes(&a, "abc", 3);
    EXPECT_EQ(a.bitPos, 24u);
    ZelDataBufferConstructCopy(&c, &a);
    EXPECT_EQ(c.bitPos, 0u);
    EXPECT_EQ(c.data, a.data);
    EXPECT_EQ(c.length, 3u);
    EXPECT_FALSE(ZelDataBufferIsExclusive(&a));
    EXPECT_EQ(ledger.allocations(), 1u);
    // Destructing the first buffer only drops its reference; the block lives on with c as its one
    // owner.
    ZelDataBufferDestruct(&a);
    EXPECT_TRUE(ZelDataBufferIsExclusive(&c));
    EXPECT_EQ(ledger.outstanding(), 1u);
    ZelDataBufferDestruct(&c);
    EXPECT_EQ(ledger.outstanding(), 0u);
}

TEST(ZelDataBuffer, ViewStripsAHeaderWithoutCopying)
{
    ZelLedgerAllocator ledger;
    ZelDataBuffer a, v;
    ASSERT_NE(ZelDataBufferConstruct(&a, 8, ledger), nullptr);
    ZelDataBufferWriteBytes(&a, "HDpay", 5);
    ZelDataBufferConstructView(&v, &a, 2);
    EXPECT_EQ(v.length, 3u);
    EXPECT_EQ(std::memcmp(v.data, "pay", 3), 0);
    // Capacity counts from the view's data: 8 bytes less the 2 skipped.
    EXPECT_EQ(ZelDataBufferGetCapacity(&v), 6u);
    EXPECT_EQ(ledger.allocations(), 1u);
    // Making the view exclusive copies from its data to the end of the capacity.
    ASSERT_TRUE(ZelDataBufferMakeExclusive(&v));
    // Still 6: the new block holds just the bytes from the view's start on, and the two header
    // bytes were not copied.
    EXPECT_EQ(ZelDataBufferGetCapacity(&v), 6u);
    EXPECT_EQ(std::memcmp(v.data, "pay", 3), 0);
    EXPECT_EQ(std::memcmp(a.data, "HDpay", 5), 0);
    ZelDataBufferDestruct(&v);
    ZelDataBufferDestruct(&a);
}

TEST(ZelDataBuffer, MakeExclusiveCopiesTheWholeCapacity)
{
    ZelLedgerAllocator ledger;
    ZelDataBuffer a, c;
    ASSERT_NE(ZelDataBufferConstruct(&a, 6, ledger), nullptr);
    // Written straight into the storage with the length set to 2, so "cdef" lies beyond the valid
    // bytes and shows whether the copy goes by capacity or by length.
    std::memcpy(a.data, "abcdef", 6);
    a.length = 2;
    ZelDataBufferConstructCopy(&c, &a);
    c.bitPos = 5;
    ASSERT_TRUE(ZelDataBufferMakeExclusive(&c));
    EXPECT_NE(c.data, a.data);
    EXPECT_EQ(std::memcmp(c.data, "abcdef", 6), 0); // beyond the length too
    EXPECT_EQ(c.length, 2u);
    EXPECT_EQ(c.bitPos, 5u);
    // Moving c to its own block took the count of the old one from 2 to 1.
    EXPECT_TRUE(ZelDataBufferIsExclusive(&a));
    ASSERT_TRUE(ZelDataBufferMakeExclusive(&c)); // already exclusive: nothing happens
    // One block for a and one for c; the repeated call added none.
    EXPECT_EQ(ledger.allocations(), 2u);
    ZelDataBufferDestruct(&c);
    ZelDataBufferDestruct(&a);
}

TEST(ZelDataBuffer, EnsureExclusiveCapacity)
{
    ZelLedgerAllocator ledger;
    ZelDataBuffer a, c;
    ASSERT_NE(ZelDataBufferConstruct(&a, 8, ledger), nullptr);
    ZelDataBufferWriteBytes(&a, "abcd", 4);
    // Exclusive with room: nothing changes.
    ASSERT_TRUE(ZelDataBufferEnsureExclusiveCapacity(&a, 8, ledger));
    EXPECT_EQ(a.length, 4u);
    EXPECT_EQ(a.bitPos, 32u);
    EXPECT_EQ(ledger.allocations(), 1u);
    // Shared: an empty buffer on fresh storage.
    ZelDataBufferConstructCopy(&c, &a);
    // The old block would be large enough for 4 bytes, but it is shared, so a new one of the
    // requested size is made and a keeps its content.
    ASSERT_TRUE(ZelDataBufferEnsureExclusiveCapacity(&c, 4, ledger));
    EXPECT_NE(c.data, a.data);
    EXPECT_EQ(c.length, 0u);
    EXPECT_EQ(c.bitPos, 0u);
    EXPECT_EQ(ZelDataBufferGetCapacity(&c), 4u);
    EXPECT_EQ(std::memcmp(a.data, "abcd", 4), 0);
    ZelDataBufferDestruct(&c);
    // A shared buffer asked for capacity 0 drops its storage.
    ZelDataBufferConstructCopy(&c, &a);
    ASSERT_TRUE(ZelDataBufferEnsureExclusiveCapacity(&c, 0, ledger));
    // Dropping the storage needs no allocation, and a is still the owner of the block.
    EXPECT_EQ(c.impl, nullptr);
    EXPECT_EQ(ZelDataBufferGetCapacity(&c), 0u);
    ZelDataBufferDestruct(&c);
    ZelDataBufferDestruct(&a);
}

TEST(ZelDataBuffer, ReserveExclusiveKeepsTheContent)
{
    // Two ledgers, to tell which allocator the new block came from: the one passed in, not the one
    // behind the old storage.
    ZelLedgerAllocator ledger, other;
    ZelDataBuffer a, c;
    ASSERT_NE(ZelDataBufferConstruct(&a, 4, ledger), nullptr);
    ZelDataBufferWriteBytes(&a, "abcd", 4);
    ZelDataBufferConstructCopy(&c, &a);
    // A position in the middle of a byte, neither 0 nor the end, so that a reset or a recalculated
    // position would be noticed.
    c.bitPos = 9;
    ASSERT_TRUE(ZelDataBufferReserveExclusive(&c, 16, other));
    EXPECT_TRUE(other.owns(c.impl));
    EXPECT_EQ(c.length, 4u);
    EXPECT_EQ(c.bitPos, 9u);
    EXPECT_EQ(std::memcmp(c.data, "abcd", 4), 0);
    EXPECT_EQ(ZelDataBufferGetCapacity(&c), 16u);
    // 10 bytes fit the 16 that c now owns alone, so no second block is taken.
    ASSERT_TRUE(ZelDataBufferReserveExclusive(&c, 10, other)); // room enough
    EXPECT_EQ(other.allocations(), 1u);
    ZelDataBufferDestruct(&c);
    ZelDataBufferDestruct(&a);
}

TEST(ZelDataBuffer, RefusedAllocationsLeaveTheBuffer)
{
    ZelLedgerAllocator ledger;
    ZelDataBuffer a, c;
    ledger.refuseAll();
    // A refused construct is not destructed; a is simply constructed again below.
    EXPECT_EQ(ZelDataBufferConstruct(&a, 4, ledger), nullptr);
    ledger.refuseNone();
    ASSERT_NE(ZelDataBufferConstruct(&a, 4, ledger), nullptr);
    ZelDataBufferWriteBytes(&a, "abcd", 4);
    ZelDataBufferConstructCopy(&c, &a);
    c.bitPos = 3;
    ledger.refuseAll();
    // c shares its block with a, so none of the three calls can get by without allocating, and
    // each one meets the refusal.
    EXPECT_FALSE(ZelDataBufferMakeExclusive(&c));
    EXPECT_FALSE(ZelDataBufferReserveExclusive(&c, 8, ledger));
    EXPECT_FALSE(ZelDataBufferEnsureExclusiveCapacity(&c, 8, ledger));
    // Storage, length and position are checked together, since a call that changed the buffer
    // before allocating would leave some of them altered.
    EXPECT_EQ(c.impl, a.impl);
    EXPECT_EQ(c.data, a.data);
    EXPECT_EQ(c.length, 4u);
    EXPECT_EQ(c.bitPos, 3u);
    ledger.refuseNone();
    ZelDataBufferDestruct(&c);
    ZelDataBufferDestruct(&a);
}

TEST(ZelDataBuffer, Equality)
{
    ZelDataBuffer a, b, c;
    ASSERT_NE(ZelDataBufferConstruct(&a, 4, Heap()), nullptr);
    // A different capacity from a, which equality has to ignore.
    ASSERT_NE(ZelDataBufferConstruct(&b, 8, Heap()), nullptr);
    // Capacity 0 gives null data, for the comparison with an empty buffer that does have storage.
    ZelDataBufferConstruct(&c, 0, Heap());
    ZelDataBufferWriteBytes(&a, "abc", 3);
    ZelDataBufferWriteBytes(&b, "abc", 3);
    EXPECT_TRUE(ZelDataBufferEqual(&a, &b));
    b.data[2] = 'x';
    EXPECT_FALSE(ZelDataBufferEqual(&a, &b));
    // Cut to "ab", a prefix of a: the lengths alone decide.
    b.length = 2;
    EXPECT_FALSE(ZelDataBufferEqual(&a, &b));
    EXPECT_FALSE(ZelDataBufferEqual(&a, &c));
    a.length = 0;
    // Two empty buffers are equal even though only one has storage.
    EXPECT_TRUE(ZelDataBufferEqual(&a, &c));
    ZelDataBufferDestruct(&a);
    ZelDataBufferDestruct(&b);
    ZelDataBufferDestruct(&c);
}

TEST(ZelDataBuffer, VectorCopiesShareAndReset)
{
    ZelLedgerAllocator ledger;
    ZelDataBuffer a;
    ASSERT_NE(ZelDataBufferConstruct(&a, 4, ledger), nullptr);
    ZelDataBufferWriteBytes(&a, "ab", 2);
    ZelVector_ZelDataBuffer v;
    ZelVector_ZelDataBufferConstruct(&v, ledger);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(ZelVector_ZelDataBufferPushBack(&v, &a));
    // One reference for a and one for each of the five elements. Growing the vector on the way
    // must neither lose nor add any.
    EXPECT_EQ(a.impl->refCount, 6);
    for (std::size_t i = 0; i < ZelVector_ZelDataBufferSize(&v); ++i) {
        // a itself stands at bit 16, so 0 shows that the elements were made by the buffer's copy
        // and not as raw bytes.
        EXPECT_EQ(ZelVector_ZelDataBufferAt(&v, i)->bitPos, 0u);
        EXPECT_EQ(ZelVector_ZelDataBufferAt(&v, i)->data, a.data);
    }
    ledger.refuseAll();
    EXPECT_FALSE(ZelVector_ZelDataBufferReserve(&v, 100));
    // A refused reserve keeps the five elements and their references.
    EXPECT_EQ(a.impl->refCount, 6);
    ledger.refuseNone();
    // The source range lies inside the vector itself, so the elements have to be copied correctly
    // while their own container shifts. Two more elements raise the count from 6 to 8.
    ZelVector_ZelDataBufferInsertRange(&v, v.begin, v.begin, v.begin + 2);
    EXPECT_EQ(a.impl->refCount, 8);
    ZelVector_ZelDataBufferClear(&v);
    EXPECT_EQ(a.impl->refCount, 1);
    ZelVector_ZelDataBufferDestruct(&v);
    ZelDataBufferDestruct(&a);
}

using ZelDataBufferDeathTest = ::testing::Test;

TEST(ZelDataBufferDeathTest, ContractViolationsStopTheProcess)
{
    // In this style googletest starts the test program afresh for each death check instead of only
    // forking.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ZelDataBuffer b;
    ZelDataBufferConstruct(&b, 2, Heap());
    const char *file = "Os/ZelDataBuffer";
    EXPECT_DEATH(ZelDataBufferWriteBits8(&b, 1, 0), ZelAssertionRegex("nBits > 0", "ZelDataBufferWriteBits8", file));
    // 17 bits would not fit the 2-byte buffer either; the width is asserted first, so its text is
    // the one expected.
    EXPECT_DEATH(ZelDataBufferWriteBits16(&b, 1, 17), ZelAssertionRegex("nBits <= 16", "ZelDataBufferWriteBits16", file));
    // 17 is a valid width for this form, so here it is the room check that stops it: the buffer
    // has only 16 bits.
    EXPECT_DEATH(ZelDataBufferWriteBits32(&b, 1, 17),
                 ZelAssertionRegex("ZelDataBufferGetRemainingWritableBitCount(b) >= nBits", "ZelDataBufferWriteBits32", file));
    EXPECT_DEATH(ZelDataBufferPeekBits64(&b, 65), ZelAssertionRegex("nBits <= 64", "ZelDataBufferPeekBits64", file));
    // Off a byte boundary but with 13 bits left, enough for one byte, so only the alignment can
    // fail.
    b.bitPos = 3;
    EXPECT_DEATH(ZelDataBufferWriteBytes(&b, "a", 1), ZelAssertionRegex("b->bitPos % 8 == 0", "ZelDataBufferWriteBytes", file));
    b.bitPos = 8;
    // Aligned again, with 8 bits left for the 16 requested.
    EXPECT_DEATH(ZelDataBufferWriteBytes(&b, "ab", 2),
                 ZelAssertionRegex("ZelDataBufferGetRemainingWritableBitCount(b) >= srcBits", "ZelDataBufferWriteBytes", file));
    b.length = 2;
    ZelDataBuffer shared;
    // The copy is needed to reach the assertion: an exclusive buffer with 2 bytes has room for 1
    // and would return early.
    ZelDataBufferConstructCopy(&shared, &b);
    EXPECT_DEATH(ZelDataBufferReserveExclusive(&shared, 1, Heap()),
                 ZelAssertionRegex("ZelDataBufferGetRemainingWritableBitCount(b) >= srcBits", "ZelDataBufferReserveExclusive", file));
    ZelDataBuffer big;
    // The limit is exclusive, so the value itself is already refused. The assertion comes before
    // any allocation, and big is never constructed here.
    EXPECT_DEATH(ZelDataBufferConstruct(&big, ZEL_DATA_BUFFER_MAX_CAPACITY, Heap()),
                 ZelAssertionRegex("capacity < (ZEL_SIZE_T_MAX / 8)", "ZelDataBufferConstruct", file));
    ZelDataBufferDestruct(&shared);
    ZelDataBufferDestruct(&b);
}

} // namespace
