/*
 * Checks the bit writers, the Exp-Golomb readers, the lookup tables and buffer growth against
 * hand-worked bit patterns. Most cases build a Stream, write into it and compare its bytes or its
 * bit text; the reader cases lay down a bit string, construct the record again over the same bytes
 * to rewind it, and then read. Failure cases also check that the position has not moved, which
 * lets several of them run one reader after another on a single stream. Growth cases count the
 * requests and returns that pass through a ledger allocator.
 */
#include "Utils/ZelBitstreamInline.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/ZelLedgerAllocator.h"

namespace {

// A stream over its own buffer; `fill` is what every byte holds before writing.
struct Stream {
    // The record points into the vector's heap block. Returning a Stream by value keeps that
    // pointer good, since moving a vector hands over its block; a copied Stream would have a
    // record still pointing at the source's bytes.
    explicit Stream(std::size_t n = 64, ZelUint8 fill = 0) : bytes(n, fill)
    {
        ZelBitstreamConstruct(&bs, bytes.data(), static_cast<ZelUint>(n), 0);
    }
    // Reads from a bit string such as "00101".
    static Stream FromBits(const std::string &bits, std::size_t n = 64)
    {
        Stream s(n);
        for (char c : bits) ZelPutOneBit(&s.bs, c == '1');
        // Constructing again puts the position back to bit 0 and sets size to n. The bytes after
        // the string are still zero, so a reader that runs past the given bits meets zeros until
        // byte n.
        ZelBitstreamConstruct(&s.bs, s.bytes.data(), static_cast<ZelUint>(n), 0);
        return s;
    }
    // Renders what lies before the position, most significant bit first: bit 10 is read from byte
    // 1 with a shift of 5. Zeros that a writer stores after the position do not show up here.
    std::string Bits() const
    {
        std::string out;
        for (ZelUint i = 0; i < bs.bitPos; ++i) out += ((bytes[i / 8] >> (7 - i % 8)) & 1) ? '1' : '0';
        return out;
    }
    std::vector<ZelUint8> bytes;
    ZelBitstream bs{};
};

TEST(ZelBitstream, TablesFollowTheirRules)
{
    for (unsigned n = 0; n < 256; ++n) EXPECT_EQ(zelBitLengthTable[n], std::bit_width(n)) << n;
    for (unsigned b = 0; b < 8; ++b) EXPECT_EQ(zelLowBitMaskTable[b], (1u << b) - 1u);
    // The shift is done in 64 bits because n reaches 32, where shifting a 32-bit one would be
    // undefined; the cast then yields 0xFFFFFFFF.
    for (unsigned n = 0; n <= 32; ++n) EXPECT_EQ(zelBitMaskTable[n], static_cast<ZelUint>((1ull << n) - 1u));
}

TEST(ZelBitstream, ConstructResetAndDestruct)
{
    ZelUint8 buf[10];
    ZelBitstream bs;
    // Filling the record with a nonzero pattern first means a field the constructor skipped would
    // spoil the zero sum below.
    std::memset(&bs, 0xAB, sizeof bs);
    ZelBitstreamConstruct(&bs, buf, 10, 1);
    EXPECT_EQ(bs.buf, buf);
    EXPECT_EQ(bs.bufSize, 10u);
    EXPECT_EQ(bs.size, 10u);
    EXPECT_EQ(bs.bitPos + bs.bytePos + bs.lastByteBit + bs.zeroRun + bs.escapePos, 0u);
    // Eleven bits make all three position fields nonzero (bitPos 11, bytePos 1, lastByteBit 3), so
    // the zero sum after the reset proves that each was cleared.
    ZelPutBits(&bs, 5, 11);
    bs.zeroRun = 2;
    bs.escapePos = 3;
    ZelBitstreamReset(&bs);
    EXPECT_EQ(bs.buf, buf);
    EXPECT_EQ(bs.bufSize, 10u);
    EXPECT_EQ(bs.size + bs.bitPos + bs.bytePos + bs.lastByteBit + bs.zeroRun + bs.escapePos, 0u);
    ZelPutBits(&bs, 5, 11);
    ZelBitstreamDestruct(&bs);
    EXPECT_EQ(bs.buf, buf);
    EXPECT_EQ(bs.bitPos, 0u);
}

TEST(ZelBitstream, PutBitsStoresFiveBytesAndClearsAfterThePosition)
{
    Stream s(16, 0xFF);
    // The three position fields have to agree when set by hand: ZelPutBits places its bytes by
    // bytePos and lastByteBit, but works out the next position from bitPos alone.
    s.bs.bitPos = 5;
    s.bs.bytePos = 0;
    s.bs.lastByteBit = 5;
    ZelPutBits(&s.bs, 0b101, 3); // fills bits 5..7 of byte 0
    EXPECT_EQ(s.bytes[0], 0xFD);  // top five bits kept, then 101
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(s.bytes[i], 0x00) << i;
    EXPECT_EQ(s.bytes[5], 0xFF);
    EXPECT_EQ(s.bs.bitPos, 8u);
    EXPECT_EQ(s.bs.bytePos, 1u);
    EXPECT_EQ(s.bs.lastByteBit, 0u);

    // A 32-bit write at an unaligned position spans all five bytes.
    Stream t(16, 0xFF);
    ZelPutBits(&t.bs, 0, 4);
    // With four bits already used, the value shifts right by four to 0x0DEADBEE for bytes 0 to 3,
    // and its last four bits go to the top of byte 4 as 0xF0. Byte 5 keeps its fill.
    ZelPutBits(&t.bs, 0xDEADBEEF, 32);
    const ZelUint8 want[] = {0x0D, 0xEA, 0xDB, 0xEE, 0xF0, 0xFF};
    EXPECT_EQ(0, std::memcmp(t.bytes.data(), want, sizeof want));
    EXPECT_EQ(t.bs.bitPos, 36u);
    // Bits above size are dropped; size 0 writes nothing but clears.
    Stream u(16, 0xFF);
    ZelPutBits(&u.bs, 0xFFFFFFF2, 4);
    EXPECT_EQ(u.Bits(), "0010");
}

TEST(ZelBitstream, PutOneBitTouchesOnlyItsByte)
{
    Stream s(8, 0xFF);
    // The first write clears the whole byte, the second sets bit 6 for 0x40, and the third adds a
    // zero because the lowest bit of 2 is zero.
    ZelPutOneBit(&s.bs, 0);
    ZelPutOneBit(&s.bs, 3); // only the lowest bit counts
    ZelPutOneBit(&s.bs, 2);
    EXPECT_EQ(s.bytes[0], 0x40);
    EXPECT_EQ(s.bytes[1], 0xFF);
    EXPECT_EQ(s.bs.bitPos, 3u);
}

TEST(ZelBitstream, UeWritersProduceTheExpGolombCodes)
{
    // A code is value + 1 in binary, preceded by one zero fewer than it has digits: 6 becomes 7,
    // or 111, so two zeros go in front. Values stop at 255 so that all three writers can take the
    // same table.
    struct Case { ZelUint value; const char *bits; };
    const Case cases[] = {{0, "1"}, {1, "010"}, {2, "011"}, {3, "00100"}, {6, "00111"}, {7, "0001000"},
                          {255, "00000000100000000"}};
    for (const Case &c : cases) {
        Stream s;
        EXPECT_EQ(ZelPutUe8(&s.bs, static_cast<ZelUint8>(c.value)), std::strlen(c.bits));
        EXPECT_EQ(s.Bits(), c.bits) << c.value;
        Stream t;
        EXPECT_EQ(ZelPutUe16(&t.bs, static_cast<ZelUint16>(c.value)), std::strlen(c.bits));
        EXPECT_EQ(t.Bits(), c.bits);
        Stream u;
        EXPECT_EQ(ZelPutUe32(&u.bs, c.value), std::strlen(c.bits));
        EXPECT_EQ(u.Bits(), c.bits);
    }
    Stream s;
    EXPECT_EQ(ZelPutUe8(&s.bs, 3), 5);
    EXPECT_EQ(s.bytes[0], 0x20);
    EXPECT_EQ(s.bs.bitPos, 5u);
    Stream t;
    // Code length steps up where value + 1 reaches a power of two: 256 and 257 both have 9 digits
    // and take 17 bits, 512 has 10 and takes 19, and 65536 has 17 and takes 33, more than one
    // ZelPutBits call can write.
    EXPECT_EQ(ZelPutUe16(&t.bs, 255), 17);
    EXPECT_EQ(ZelPutUe16(&t.bs, 256), 17);
    EXPECT_EQ(ZelPutUe16(&t.bs, 511), 19);
    EXPECT_EQ(ZelPutUe16(&t.bs, 65535), 33);
    Stream u;
    EXPECT_EQ(ZelPutUe32(&u.bs, 0xFFFFFFFE), 63);
    EXPECT_EQ(u.Bits(), std::string(31, '0') + std::string(32, '1'));
}

TEST(ZelBitstream, UeWriterAtTheStartClearsFourBytesAfter)
{
    Stream s(8, 0xFF);
    EXPECT_EQ(ZelPutUe8(&s.bs, 0), 1);
    const ZelUint8 want[] = {0x80, 0, 0, 0, 0, 0xFF};
    EXPECT_EQ(0, std::memcmp(s.bytes.data(), want, sizeof want));
}

TEST(ZelBitstreamDeathTest, InvariantsStopTheProcess)
{
    // 0xFFFFFFFF has no 32-bit code because adding one wraps to 0. The pattern leaves the line
    // number open, so moving the assertion does not break the test, while a changed condition,
    // function or file text does.
    Stream s;
    EXPECT_DEATH(ZelPutUe32(&s.bs, 0xFFFFFFFF),
                 "Assertion failed: \\(val < 0xFFFFFFFF\\), function ZelPutUe32, file Utils/ZelBitstreamInline, line [0-9]+");
    EXPECT_DEATH(ZelPutBits(&s.bs, 0, 33),
                 "Assertion failed: \\(size <= ZEL_CODEC_MAX_BITS\\), function ZelPutBits, file Utils/ZelBitstreamInline, line [0-9]+");
}

TEST(ZelBitstream, SignedReadersFollowTheMappingTable)
{
    // The code number is the binary value less one; odd numbers map to (k + 1) / 2 and even ones
    // to -k / 2. So 00110 is 6 - 1 = 5, giving 3, and 00111 gives -3.
    struct Case { const char *bits; int value; };
    const Case cases[] = {{"1", 0},      {"010", 1},    {"011", -1},  {"00100", 2},
                          {"00101", -2}, {"00110", 3},  {"00111", -3}, {"0001000", 4}};
    for (const Case &c : cases) {
        const ZelUint8 len = static_cast<ZelUint8>(std::strlen(c.bits));
        Stream a = Stream::FromBits(c.bits), b = Stream::FromBits(c.bits), d = Stream::FromBits(c.bits);
        // Starting from 99, which no row expects, shows that the readers store a result even when
        // it is 0.
        ZelInt8 v8 = 99;
        ZelInt16 v16 = 99;
        ZelInt32 v32 = 99;
        EXPECT_EQ(ZelGetSe8(&a.bs, &v8), len) << c.bits;
        EXPECT_EQ(ZelGetSe16(&b.bs, &v16), len);
        EXPECT_EQ(ZelGetSe32(&d.bs, &v32), len);
        EXPECT_EQ(v8, c.value);
        EXPECT_EQ(v16, c.value);
        EXPECT_EQ(v32, c.value);
        EXPECT_EQ(a.bs.bitPos, len);
        EXPECT_EQ(a.bs.bytePos, len / 8u);
        EXPECT_EQ(a.bs.lastByteBit, len % 8u);
    }
    // codeNum 255 maps to +128, which the 8-bit result keeps as -128.
    Stream s;
    // This code has eight leading zeros, the most an 8-bit reader accepts, so it must succeed with
    // all 17 bits consumed.
    ZelPutUe8(&s.bs, 255);
    ZelBitstreamConstruct(&s.bs, s.bytes.data(), 64, 0);
    ZelInt8 v8 = 0;
    EXPECT_EQ(ZelGetSe8(&s.bs, &v8), 17);
    EXPECT_EQ(v8, -128);
}

TEST(ZelBitstream, TruncatedExpGolombReaderReadsBitsAndCodes)
{
    // Ranges 0 and 1 take one bit and invert it, so "0" reads as 1. From range 2 on the value is
    // the plain code number: 00110 is 6 - 1 = 5.
    struct Case { ZelUint8 range; const char *bits; int value; int len; };
    const Case cases[] = {{0, "0", 1, 1}, {0, "1", 0, 1}, {1, "0", 1, 1}, {1, "1", 0, 1},
                          {2, "1", 0, 1}, {2, "010", 1, 3}, {2, "011", 2, 3}, {9, "00110", 5, 5}};
    for (const Case &c : cases) {
        Stream s = Stream::FromBits(c.bits);
        ZelUint8 v = 99;
        EXPECT_EQ(ZelGetTe8(&s.bs, c.range, &v), c.len) << c.bits;
        EXPECT_EQ(v, c.value);
        EXPECT_EQ(s.bs.bitPos, static_cast<ZelUint>(c.len));
    }
}

TEST(ZelBitstream, ReadersRejectOverlongAndUnfinishedCodesWithoutLeavingTheBuffer)
{
    // Nine leading zeros are too many for the 8-bit readers, fine for the wider ones.
    {
        // Nine zeros, a one and nine more zeros stand for 512, so the code number is 511 and the
        // signed value 256. The two rejected reads leave the position at 0, which is why the
        // 16-bit reader can then use the same stream without a rewind.
        Stream s = Stream::FromBits("0000000001000000000");
        ZelInt8 v8 = 7;
        ZelUint8 u8 = 7;
        EXPECT_EQ(ZelGetSe8(&s.bs, &v8), 0);
        EXPECT_EQ(v8, 0);
        EXPECT_EQ(s.bs.bitPos, 0u);
        EXPECT_EQ(ZelGetTe8(&s.bs, 5, &u8), 0);
        EXPECT_EQ(u8, 0);
        ZelInt16 v16 = 0;
        EXPECT_EQ(ZelGetSe16(&s.bs, &v16), 19);
        EXPECT_EQ(v16, 256);
    }
    // 17 zeros for the 16-bit reader, 32 for the 32-bit one.
    {
        Stream s = Stream::FromBits(std::string(17, '0') + "1" + std::string(17, '0'));
        ZelInt16 v16 = 7;
        EXPECT_EQ(ZelGetSe16(&s.bs, &v16), 0);
        EXPECT_EQ(v16, 0);
        ZelInt32 v32 = 0;
        EXPECT_EQ(ZelGetSe32(&s.bs, &v32), 35);
        Stream t = Stream::FromBits(std::string(32, '0') + "1");
        EXPECT_EQ(ZelGetSe32(&t.bs, &v32), 0);
        Stream u = Stream::FromBits(std::string(31, '0') + "1" + std::string(31, '1'));
        EXPECT_EQ(ZelGetSe32(&u.bs, &v32), 63);
        EXPECT_EQ(v32, -0x7FFFFFFF); // codeNum 2^32 - 2
        Stream w = Stream::FromBits(std::string(31, '0') + "1" + std::string(30, '1') + "0");
        EXPECT_EQ(ZelGetSe32(&w.bs, &v32), 63);
        EXPECT_EQ(v32, 0x7FFFFFFF); // codeNum 2^32 - 3
    }
    // Exact-size buffers: the reader sees only its bytes (ASan checks the heap block's end).
    for (std::size_t n = 0; n <= 3; ++n) {
        // The bytes are zeroed, so no code ever finds its one bit. Even three bytes give only 24
        // zeros, below the 31 that ZelGetSe32 accepts, so its rejection comes from the buffer's
        // end and not from the zero count.
        auto *heap = new ZelUint8[n == 0 ? 1 : n]();
        ZelBitstream bs;
        ZelBitstreamConstruct(&bs, heap, static_cast<ZelUint>(n), 0);
        ZelInt32 v = 5;
        ZelUint8 t = 5;
        EXPECT_EQ(ZelGetSe32(&bs, &v), 0);
        EXPECT_EQ(ZelGetTe8(&bs, 3, &t), 0);
        // One bit is enough for range 1, so this read fails only when the stream has no bytes.
        EXPECT_EQ(ZelGetTe8(&bs, 1, &t), n == 0 ? 0 : 1);
        delete[] heap;
    }
    // A code whose info bits run past the end: 0x01 = 0000 0001 needs 7 more bits.
    {
        auto *heap = new ZelUint8[1]{0x01};
        ZelBitstream bs;
        ZelBitstreamConstruct(&bs, heap, 1, 0);
        ZelInt16 v = 5;
        EXPECT_EQ(ZelGetSe16(&bs, &v), 0);
        EXPECT_EQ(bs.bitPos, 0u);
        // The failed read left the position at 0, so the same stream reads the new byte from its
        // start: 0001111 is 15, code number 14, with one bit left over.
        heap[0] = 0x1F; // 0001 1111: code 00011 1 then 11 -> whole code 0001111 fits in 8 bits
        EXPECT_EQ(ZelGetSe16(&bs, &v), 7);
        EXPECT_EQ(v, -7); // codeNum 14
        delete[] heap;
    }
}

TEST(ZelBitstream, WrittenCodesReadBackAtEveryAlignment)
{
    // The fixed seed repeats the same values on every run. Shifting each by 0 to 31 bits spreads
    // the code lengths from short to long, and 300 codes of at most 63 bits stay well within 4096
    // bytes.
    std::mt19937 rng(1234);
    for (int offset = 0; offset < 8; ++offset) {
        Stream s(4096);
        ZelPutBits(&s.bs, 0, static_cast<ZelUint>(offset));
        std::vector<ZelUint> values;
        for (int i = 0; i < 300; ++i) {
            const ZelUint v = static_cast<ZelUint>(rng()) >> (rng() % 32);
            const ZelUint val = v == 0xFFFFFFFF ? 0 : v;
            values.push_back(val);
            ZelPutUe32(&s.bs, val);
        }
        ZelBitstreamConstruct(&s.bs, s.bytes.data(), 4096, 0);
        // The offset is below 8, so bytePos stays at the 0 set by the constructor and only these
        // two fields need to follow it.
        s.bs.bitPos = static_cast<ZelUint>(offset);
        s.bs.lastByteBit = static_cast<ZelUint>(offset);
        for (ZelUint val : values) {
            ZelInt32 v = 0;
            // Stops at the first failure, because a rejected code leaves the position in place and
            // all later comparisons would fail with it.
            ASSERT_NE(ZelGetSe32(&s.bs, &v), 0);
            const ZelInt64 want = (val & 1u) ? (static_cast<ZelInt64>(val) + 1) / 2 : -static_cast<ZelInt64>(val / 2);
            EXPECT_EQ(v, static_cast<ZelInt32>(want));
        }
    }
}

TEST(ZelBitstream, ReserveGrowsWithSlackAndRefusesOverflow)
{
    ZelLedgerAllocator ledger;
    ZelUint8 own[40];
    ZelBitstream bs;
    ZelBitstreamConstruct(&bs, own, 40, 0);
    // A request equal to bufSize is already met, so the stack array is kept and the allocator is
    // not called.
    EXPECT_TRUE(ZelBitstreamReserve(&bs, 40, ledger));
    EXPECT_EQ(bs.buf, own);
    EXPECT_EQ(ledger.requests(), 0u);

    ZelBitstreamConstruct(&bs, nullptr, 0, 0);
    EXPECT_TRUE(ZelBitstreamReserve(&bs, 24, ledger));
    EXPECT_EQ(bs.bufSize, 1024u);
    EXPECT_EQ(bs.size, 1024u);
    EXPECT_EQ(ledger.deallocations(), 0u);
    ZelPutBits(&bs, 3, 5);
    bs.zeroRun = 1;
    // 1124 + 1000 = 2124, rounded down to a multiple of 16, is 2112. The old block goes back and
    // the position starts over, as its contents are not carried across.
    EXPECT_TRUE(ZelBitstreamReserve(&bs, 100 + 1024, ledger));
    EXPECT_EQ(bs.bufSize, 2112u);
    EXPECT_EQ(ledger.deallocations(), 1u);
    EXPECT_EQ(bs.bitPos + bs.bytePos + bs.lastByteBit + bs.zeroRun, 0u);

    ZelBitstream fresh;
    ZelBitstreamConstruct(&fresh, nullptr, 0, 0);
    EXPECT_TRUE(ZelBitstreamReserve(&fresh, 100, ledger));
    EXPECT_EQ(fresh.bufSize, 1088u);
    // ZelBitstreamDestruct does not release memory, so the test gives this block back itself, with
    // the size recorded in bufSize.
    ZelAllocatorDeallocate(ledger, fresh.buf, fresh.bufSize);

    // A size whose slack does not fit 32 bits is refused and nothing changes.
    ZelUint8 *before = bs.buf;
    // This is the smallest n that must be refused: 0xFFFFFFFF - 999 + 1000 is exactly 2^32.
    EXPECT_FALSE(ZelBitstreamReserve(&bs, 0xFFFFFFFFu - 999u, ledger));
    EXPECT_EQ(bs.buf, before);
    EXPECT_EQ(bs.bufSize, 2112u);

    // A refusal leaves the stream without a buffer, the old one given back.
    ledger.refuseAll();
    bs.bitPos = 9;
    EXPECT_FALSE(ZelBitstreamReserve(&bs, 5000, ledger));
    EXPECT_EQ(bs.buf, nullptr);
    EXPECT_EQ(bs.bufSize, 0u);
    EXPECT_EQ(bs.bitPos, 9u);
    EXPECT_EQ(ledger.outstanding(), 0u);
}

} // namespace
