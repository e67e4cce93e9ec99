// Redundant audio payloads: the sizes and header fields the encoder writes, blocks it leaves out
// or refuses, received payloads it refuses without reading past their end, decoded blocks that
// are private copies, and every allocation given back when one is refused.
#include "MediaPayload/ZelRedRtp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "MediaPayload/ZelMediaPayload.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"

namespace redrtp_test {

using Bytes = std::vector<ZelUint8>;

// A buffer holding exactly the bytes (no spare room past them).
ZelDataBuffer BufferOf(const Bytes &bytes, ZelAllocator *a)
{
    // Construction only reserves room, so the length is set by hand after the bytes are copied.
    // The caller owns the returned reference and must destruct it.
    ZelDataBuffer b;
    EXPECT_NE(ZelDataBufferConstruct(&b, bytes.size(), a), nullptr);
    if (!bytes.empty()) std::memcpy(b.data, bytes.data(), bytes.size());
    b.length = ZelUint(bytes.size());
    return b;
}

// Values count up from the seed and wrap at 256, so a block copied from the wrong place or shifted
// by a byte shows up in a comparison.
Bytes Filled(std::size_t n, ZelUint8 seed)
{
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = ZelUint8(seed + i);
    return b;
}

// A NULL buffer becomes an empty vector, which lets a comparison fail cleanly where a dereference
// would crash.
Bytes BytesOf(const ZelDataBuffer *b) { return b == nullptr ? Bytes{} : Bytes(b->data, b->data + b->length); }

// Describes a block without its bytes: the data is Filled(length, pt), so the expected content can
// be rebuilt from the same three values.
struct Block {
    ZelUint8 pt;
    ZelUint16 ts;
    std::size_t length;
};

class ZelRedRtpTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZelMediaPayloadInitialize()); }
    void TearDown() override { ZelMediaPayloadUninitialize(); }

    // Drops the local reference after adding, whatever the result. On success the record's block
    // keeps the data alive alone, so a missing reference in the record would surface as a use
    // after release.
    static bool Add(ZelRedRtp *red, const Block &b, ZelAllocator *a)
    {
        ZelDataBuffer data = BufferOf(Filled(b.length, b.pt), a);
        const bool ok = ZelRedRtpAddBlock(red, b.pt, b.ts, &data);
        ZelDataBufferDestruct(&data);
        return ok;
    }
};

// Each case lists the exact header bytes and the blocks whose data must follow, so the whole
// payload is compared, not only its size. In the case of cut fields, payload type 200 becomes 72
// and offset 20000 becomes 20000 - 16384 = 3616, written as 56 and then 32 << 2 with the two top
// length bits, 3, added.
TEST_F(ZelRedRtpTest, EncodesTheLastBlocksWithTheirHeaderFieldsCutToWidth)
{
    const struct Case {
        const char *name;
        std::vector<Block> blocks;
        ZelUint maxBlocks;
        std::size_t size;
        Bytes headers;                     // the header area as written
        std::vector<std::size_t> written;  // indexes of the blocks whose data follows, in order
        std::size_t warnings;
    } cases[] = {
        {"one block", {{0, 0, 7}}, 3, 8, {0x00}, {0}, 0},
        {"only the last two of three", {{1, 100, 10}, {2, 50, 20}, {3, 0, 30}}, 2, 55, {0x82, 0x00, 0xC8, 20, 0x03}, {1, 2}, 0},
        {"all three", {{1, 100, 10}, {2, 50, 20}, {3, 0, 30}}, 8, 69,
         {0x81, 0x01, 0x90, 10, 0x82, 0x00, 0xC8, 20, 0x03}, {0, 1, 2}, 0},
        {"fields cut to 7, 14 and 10 bits", {{200, 20000, 1023}, {255, 0, 1}}, 2, 1029,
         {0x80 | (200 & 0x7F), ZelUint8((20000 & 0x3FFF) >> 6), ZelUint8(((20000 & 0x3F) << 2) | 3), 0xFF, 0x7F}, {0, 1}, 0},
        {"a primary block of 1024 bytes", {{96, 0, 1024}}, 1, 1025, {96}, {0}, 0},
        {"a redundant block of 1024 bytes is left out", {{97, 160, 1024}, {98, 80, 5}, {96, 0, 4}}, 3, 14,
         {0x80 | 98, 0x01, 0x40, 5, 96}, {1, 2}, 1},
    };
    for (const Case &t : cases) {
        SCOPED_TRACE(t.name);
        ZelLedgerAllocator ledger;
        ZelLogCapture log("WARNING@ZelRedRtp");
        ZelRedRtp red;
        ZelRedRtpConstruct(&red, ledger);
        for (const Block &b : t.blocks) ASSERT_TRUE(Add(&red, b, ledger));
        const ZelDataBuffer *out = ZelRedRtpEncodeToBuf(&red, t.maxBlocks);
        ASSERT_NE(out, nullptr);
        Bytes expected = t.headers;
        // Indexes refer to the blocks as added, so blocks dropped by maxBlocks or left out for
        // their size simply do not appear.
        for (std::size_t i : t.written) {
            const Bytes d = Filled(t.blocks[i].length, t.blocks[i].pt);
            expected.insert(expected.end(), d.begin(), d.end());
        }
        EXPECT_EQ(out->length, t.size);
        EXPECT_EQ(BytesOf(out), expected);
        // Checked for the cases with zero warnings too, so a block left out without need would
        // fail here.
        EXPECT_EQ(log.Count("exceeds the length field's 1023 bytes, left out"), t.warnings);
        ZelRedRtpDestruct(&red);
    }
}

TEST_F(ZelRedRtpTest, DecodingReadsBackWhatWasEncodedAsPrivateCopies)
{
    ZelLedgerAllocator ledger;
    ZelRedRtp enc, dec;
    ZelRedRtpConstruct(&enc, ledger);
    ZelRedRtpConstruct(&dec, ledger);
    // Sits on the field limits: 16383 is the largest 14-bit offset, 1023 the largest redundant
    // length and 1024 the largest primary that can be added. The first block is empty, so its
    // header must be followed directly by the next block's data in the data area.
    const std::vector<Block> blocks = {{0, 16383, 0}, {8, 320, 1023}, {13, 160, 1}, {9, 0, 1024}};
    for (const Block &b : blocks) ASSERT_TRUE(Add(&enc, b, ledger));
    const ZelDataBuffer *out = ZelRedRtpEncodeToBuf(&enc, 10);
    ASSERT_NE(out, nullptr);
    ZelDataBuffer received = BufferOf(BytesOf(out), ledger);
    ASSERT_TRUE(ZelRedRtpDecodeFromBuf(&dec, &received));
    std::memset(received.data, 0xEE, received.length); // the blocks do not see the packet
    ZelDataBufferDestruct(&received);
    ASSERT_EQ(std::size_t(dec.blocks.end - dec.blocks.begin), blocks.size());
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(dec.blocks.begin[i].payloadType, blocks[i].pt);
        EXPECT_EQ(dec.blocks.begin[i].timestampOffset, blocks[i].ts);
        EXPECT_EQ(BytesOf(&dec.blocks.begin[i].data), Filled(blocks[i].length, blocks[i].pt));
    }
    // A decoded primary longer than 1024 bytes decodes, but is not encoded again.
    ZelRedRtpClear(&dec);
    // A redundant header with offset 0 and length 0, then the primary header for payload type 7.
    // The 1025 bytes added below belong to the primary, whose length is not announced and so is
    // not bound by the 10-bit field.
    Bytes big = {0x80 | 5, 0, 0, 0, 7};
    const Bytes primary = Filled(1025, 1);
    big.insert(big.end(), primary.begin(), primary.end());
    received = BufferOf(big, ledger);
    ASSERT_TRUE(ZelRedRtpDecodeFromBuf(&dec, &received));
    ZelDataBufferDestruct(&received);
    ASSERT_EQ(dec.blocks.end - dec.blocks.begin, 2);
    EXPECT_EQ(dec.blocks.begin[0].data.length, 0u);
    EXPECT_EQ(dec.blocks.begin[1].data.length, 1025u);
    {
        ZelLogCapture log("WARNING@ZelRedRtp");
        EXPECT_EQ(ZelRedRtpEncodeToBuf(&dec, 2), nullptr);
        EXPECT_EQ(log.Count("RED Payload size 1025 exceeds 1024 bytes"), 1u);
    }
    ZelRedRtpDestruct(&dec);
    ZelRedRtpDestruct(&enc);
}

// The block count is checked on failure as well, because blocks appended before the fault stay in
// the record. With {0x85, 0, 0, 3, 0x06, 0xAA, 0xBB}, the header leaves 3 bytes and the block
// claims all of them, so 0x06 counts as data, no primary is found, and one block remains.
TEST_F(ZelRedRtpTest, TruncatedOrInconsistentPayloadsAreRefused)
{
    const struct Case {
        const char *name;
        Bytes payload;
        bool ok;
        std::size_t blocks;
        const char *warning;
    } cases[] = {
        {"empty", {}, false, 0, nullptr},
        {"one byte", {0x05}, false, 0, nullptr},
        {"the smallest payload", {0x05, 0xAA}, true, 1, nullptr},
        {"a redundant header cut short", {0x85, 0x00, 0x01}, false, 0, nullptr},
        {"ends with a redundant header", {0x85, 0x00, 0x00, 0x00}, false, 1, nullptr},
        {"a redundant block, then one byte", {0x85, 0x00, 0x00, 0x01, 0xAA}, false, 1, nullptr},
        {"no primary header after a redundant block", {0x85, 0x00, 0x00, 0x02, 0xAA, 0xBB}, false, 1, nullptr},
        {"a redundant block longer than the rest", {0x85, 0x00, 0x00, 0x04, 0x06, 0xAA, 0xBB}, false, 0,
         "RED Block payload size 4 exceeds remaining packet size 3"},
        {"redundant blocks that take every byte", {0x85, 0x00, 0x00, 0x03, 0x06, 0xAA, 0xBB}, false, 1, nullptr},
        {"a redundant block and the primary", {0x85, 0x00, 0x00, 0x01, 0x06, 0xAA, 0xBB}, true, 2, nullptr},
    };
    for (const Case &t : cases) {
        SCOPED_TRACE(t.name);
        ZelLedgerAllocator ledger;
        ZelLogCapture log("WARNING@ZelRedRtp");
        ZelRedRtp red;
        ZelRedRtpConstruct(&red, ledger);
        // Exactly the payload's bytes: a read past them is caught by the address sanitizer.
        Bytes *exact = new Bytes(t.payload);
        // Wraps the vector's bytes without allocating or taking ownership, so it is not
        // destructed; the vector is deleted by hand instead.
        ZelDataBuffer view = {nullptr, exact->data(), ZelUint(exact->size()), 0};
        EXPECT_EQ(ZelRedRtpDecodeFromBuf(&red, &view), t.ok);
        // Freed before the record is inspected and destructed, so a block still pointing into the
        // payload would be noticed.
        delete exact;
        EXPECT_EQ(std::size_t(red.blocks.end - red.blocks.begin), t.blocks);
        // Cases without an expected text do not check the log at all.
        if (t.warning != nullptr) {
            EXPECT_EQ(log.Count(t.warning), 1u);
        }
        ZelRedRtpDestruct(&red);
    }
}

TEST_F(ZelRedRtpTest, BlocksAboveTheLimitAreRefusedAndTheOutputIsReusedWhenUnshared)
{
    ZelLedgerAllocator ledger;
    ZelRedRtp red;
    ZelRedRtpConstruct(&red, ledger);
    {
        ZelLogCapture log("WARNING@ZelRedRtp");
        EXPECT_TRUE(Add(&red, {96, 0, 1024}, ledger));
        EXPECT_FALSE(Add(&red, {96, 0, 1025}, ledger));
        EXPECT_EQ(log.Count("RED Data size 1025 exceeds maximum 1024 bytes"), 1u);
        // The refused block must not have been appended next to the accepted one.
        EXPECT_EQ(red.blocks.end - red.blocks.begin, 1);
    }
    ZelRedRtpClear(&red);
    {
        ZelLogCapture log("WARNING@ZelRedRtp");
        EXPECT_EQ(ZelRedRtpEncodeToBuf(&red, 2), nullptr) << "nothing to encode";
    }
    ASSERT_TRUE(Add(&red, {96, 0, 100}, ledger));
    const ZelDataBuffer *first = ZelRedRtpEncodeToBuf(&red, 1);
    ASSERT_NE(first, nullptr);
    // The address is saved because both encodes return the record's own output buffer: first and
    // second are the same pointer, and comparing first->data with second->data would prove
    // nothing.
    const ZelUint8 *storage = first->data;
    ZelRedRtpClear(&red);
    ASSERT_TRUE(Add(&red, {97, 0, 50}, ledger));
    const ZelDataBuffer *second = ZelRedRtpEncodeToBuf(&red, 1);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->data, storage) << "room enough: reused";
    // One header byte and 50 of data, which fits in the 101 bytes the first encode needed.
    EXPECT_EQ(second->length, 51u);

    ZelDataBuffer sent; // the last payload still travels
    // A second reference makes the output shared. The next payload needs only 21 bytes and would
    // fit, so sharing alone forces the new buffer.
    ZelDataBufferConstructCopy(&sent, second);
    const Bytes sentBytes = BytesOf(&sent);
    ZelRedRtpClear(&red);
    ASSERT_TRUE(Add(&red, {98, 0, 20}, ledger));
    const ZelDataBuffer *third = ZelRedRtpEncodeToBuf(&red, 1);
    ASSERT_NE(third, nullptr);
    EXPECT_NE(third->data, sent.data);
    EXPECT_EQ(BytesOf(&sent), sentBytes) << "a shared payload is never written over";
    ZelDataBufferDestruct(&sent);

    // Assignment copies the blocks and shares their data.
    ZelRedRtp copy;
    ZelRedRtpConstruct(&copy, ledger);
    ASSERT_NE(ZelRedRtpAssign(&copy, &red), nullptr);
    ASSERT_EQ(copy.blocks.end - copy.blocks.begin, 1);
    // Equal addresses show that assignment took a reference and did not duplicate the bytes.
    EXPECT_EQ(copy.blocks.begin[0].data.data, red.blocks.begin[0].data.data);
    EXPECT_EQ(copy.blocks.begin[0].payloadType, 98);
    ZelRedRtpDestruct(&copy);
    ZelRedRtpDestruct(&red);
}

// Any allocation in the body may be refused, so results are tested only where a later step needs
// them, and both records are destructed on every path.
TEST_F(ZelRedRtpTest, RefusedAllocationsLeaveNothingBehind)
{
    const std::size_t rounds = ZelForEachRefusal([](ZelLedgerAllocator &ledger) {
        ZelRedRtp red, other;
        ZelRedRtpConstruct(&red, ledger);
        ZelRedRtpConstruct(&other, ledger);
        for (ZelUint8 pt = 0; pt < 5; ++pt) {
            ZelDataBuffer data;
            // A buffer that could not be constructed holds nothing and is skipped without a
            // destruct; the round goes on with fewer blocks.
            if (ZelDataBufferConstruct(&data, 10, ledger) == nullptr) continue;
            data.length = 10;
            std::memset(data.data, pt, 10);
            // The result is ignored on purpose: added or refused, the local reference is dropped
            // next.
            ZelRedRtpAddBlock(&red, pt, 0, &data);
            ZelDataBufferDestruct(&data);
        }
        const ZelDataBuffer *out = ZelRedRtpEncodeToBuf(&red, 3);
        if (out != nullptr) {
            ZelDataBuffer received;
            ZelDataBufferConstructCopy(&received, out);
            ZelRedRtpDecodeFromBuf(&other, &received);
            ZelDataBufferDestruct(&received);
        }
        // The target may already hold decoded blocks, some perhaps from a decode that stopped
        // halfway, so this also covers replacing existing contents.
        ZelRedRtpAssign(&other, &red);
        ZelRedRtpDestruct(&other);
        ZelRedRtpDestruct(&red);
    });
    // Guards against a loop that ends early and proves nothing.
    EXPECT_GT(rounds, 10u);
}

} // namespace redrtp_test
