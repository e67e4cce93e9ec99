// FEC packets: the wire layout both ways (short and long mask, views, what does not parse), which
// sequence numbers a packet admits and how the base moves, and the round trip that matters: a
// group of media packets of different lengths, CSRCs and extensions XORed in, every packet but
// one XORed out again, and the lost one rebuilt byte for byte. Refused allocations change nothing.
#include "MediaPayload/ZelUlpFecPacket.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "MediaPayload/ZelMediaPayload.h"
#include "common/ZelLedgerAllocator.h"

namespace ulpfec_test {

using Bytes = std::vector<ZelUint8>;

// One media packet in plain values, so a test can build the same packet afresh each time it adds,
// subtracts or compares it. There is no SSRC here: MakeHeader gives every header the same one,
// which Recover passes back in.
struct Media {
    ZelUint16 seq;
    ZelUint32 timestamp;
    ZelUint8 payloadType;
    bool marker;
    bool padding;
    std::vector<ZelUint32> csrcs;
    // The length must be a multiple of 4, since an RTP extension is counted in 32-bit words. It
    // adds 4 bytes more than its own length to the header, for the profile and the word count.
    Bytes extension; // words of a one-byte-form extension; empty: none
    Bytes payload;
};

// The buffer is returned by value and its storage goes with it, so the caller destructs it once. A
// refusal shows as a null impl, or as a length below the one asked for.
ZelDataBuffer BufferOf(const Bytes &bytes, ZelAllocator *allocator)
{
    ZelDataBuffer b;
    // Refused storage gives an empty buffer without storage.
    if (ZelDataBufferConstruct(&b, bytes.size(), allocator) == nullptr) {
        ZelDataBufferConstruct(&b, 0, nullptr);
        return b;
    }
    if (!bytes.empty()) std::memcpy(b.data, bytes.data(), bytes.size());
    b.length = ZelUint(bytes.size());
    return b;
}

// This copies the bytes, so a snapshot taken before an operation stays as it was when the buffer
// changes afterwards.
Bytes BytesOf(const ZelDataBuffer &b) { return Bytes(b.data, b.data + b.length); }

// A header built from the description; false when memory ran out (the header is then destructed).
bool MakeHeader(const Media &m, ZelAllocator *allocator, ZelRtpHeader *h)
{
    ZelRtpHeaderConstruct(h, allocator);
    h->sequenceNumber = m.seq;
    h->timestamp = m.timestamp;
    h->payloadType = m.payloadType;
    h->marker = m.marker;
    h->padding = m.padding;
    h->ssrc = 0x11223344;
    for (ZelUint32 c : m.csrcs) {
        if (!ZelRtpHeaderAddCsrc(h, c)) {
            ZelRtpHeaderDestruct(h);
            return false;
        }
    }
    if (!m.extension.empty()) {
        ZelDataBuffer ext = BufferOf(m.extension, allocator);
        // The impl test comes first so that refused storage counts as failure, not as an empty
        // extension.
        const bool set = ext.impl != nullptr && ZelRtpHeaderSetExtension(h, ZEL_RTP_HEADER_ExtensionProfileOneByte, &ext);
        // The local buffer is given up whether or not the extension was set; the header alone is
        // left to clean up on failure.
        ZelDataBufferDestruct(&ext);
        if (!set) {
            ZelRtpHeaderDestruct(h);
            return false;
        }
    }
    return true;
}

// The whole packet as it goes on the wire.
Bytes Wire(const ZelRtpHeader &h, const ZelDataBuffer &payload)
{
    Bytes out(ZelRtpHeaderGetLength(&h));
    ZelRtpHeaderWrite(&h, out.data());
    out.insert(out.end(), payload.data, payload.data + payload.length);
    return out;
}

// The expected bytes for a comparison. A refused header allocation would fail the test here, so
// this is for runs in which memory is not refused.
Bytes Wire(const Media &m, ZelAllocator *allocator)
{
    ZelRtpHeader h;
    EXPECT_TRUE(MakeHeader(m, allocator, &h));
    ZelDataBuffer p = BufferOf(m.payload, allocator);
    Bytes out = Wire(h, p);
    ZelDataBufferDestruct(&p);
    ZelRtpHeaderDestruct(&h);
    return out;
}

// XORs (add or subtract) one media packet into fec.
bool Apply(ZelUlpFecPacket *fec, const Media &m, ZelAllocator *allocator, bool add)
{
    ZelRtpHeader h;
    if (!MakeHeader(m, allocator, &h)) return false;
    ZelDataBuffer p = BufferOf(m.payload, allocator);
    // Comparing lengths spots refused storage without mistaking an empty payload for it: 0 equals
    // 0 and goes on. On a mismatch the buffer has no storage, so only the header is destructed.
    if (p.length != m.payload.size()) {
        ZelRtpHeaderDestruct(&h);
        return false;
    }
    const bool done = add ? ZelUlpFecPacketAddMediaPacket(fec, &h, &p) : ZelUlpFecPacketSubtractMediaPacket(fec, &h, &p);
    ZelDataBufferDestruct(&p);
    ZelRtpHeaderDestruct(&h);
    return done;
}

// The lost packet rebuilt from fec, as wire bytes; empty when recovery fails.
Bytes Recover(const ZelUlpFecPacket &fec, ZelAllocator *allocator)
{
    ZelRtpHeader h;
    ZelRtpHeaderConstruct(&h, allocator);
    ZelDataBuffer payload;
    // Starts without storage because a successful recovery replaces it by a view into the FEC
    // payload. The view is destructed below, after its bytes have been copied into the result.
    ZelDataBufferConstruct(&payload, 0, nullptr);
    Bytes out;
    // The SSRC is not among the fields a FEC packet recovers, so it is supplied here and must
    // equal the one MakeHeader sets. An empty result can only mean failure: even a packet without
    // payload has its 12 header bytes.
    if (ZelUlpFecPacketGetRecoveredMediaPacket(&fec, 0x11223344, &h, &payload)) out = Wire(h, payload);
    ZelDataBufferDestruct(&payload);
    ZelRtpHeaderDestruct(&h);
    return out;
}

// Five packets chosen to differ in every protected field. Their protected lengths (header beyond
// 12 bytes plus payload) are 10, 8 + 37 = 45, 8 + 1 = 9, 16 + 70 = 86 and 0, so the protection
// length becomes 86 and shorter packets count as padded with zeros. firstSeq + 4 is left out,
// which puts a hole in the mask: offsets 0, 1, 2, 3 and 5 are set.
std::vector<Media> Group(ZelUint16 firstSeq)
{
    return {
        {firstSeq, 1000, 96, false, false, {}, {}, Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {ZelUint16(firstSeq + 1), 1000, 96, true, false, {0xAABBCCDD, 7}, {}, Bytes(37, 0x5A)},
        {ZelUint16(firstSeq + 2), 4000, 97, false, true, {}, Bytes{0x10, 0xFF, 0, 0}, Bytes{42}},
        {ZelUint16(firstSeq + 3), 4000, 96, true, false, {9}, Bytes{0x21, 1, 2, 0, 0x30, 3, 0, 0}, Bytes(70, 0xC3)},
        {ZelUint16(firstSeq + 5), 0xFFFFFFFF, 127, false, false, {}, {}, Bytes{}},
    };
}

// Headers read the clock and parsing logs: the module is up.
class UlpFecPacket : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZelMediaPayloadInitialize()); }
    void TearDown() override { ZelMediaPayloadUninitialize(); }
};

TEST_F(UlpFecPacket, ParsesTheWireLayoutAndRefusesWhatIsShort)
{
    // The refused cases fall just short: 13 bytes against a header of 14, 17 against 18 with the
    // long mask, and 2 payload bytes where 3 are announced. The long mask 0x800080000001 holds
    // offsets 0, 16 and 47. In the last case the mask 0x4000 holds offset 1 only, so base 9 is
    // itself unprotected, which a parsed packet may have.
    const struct Case {
        const char *name;
        Bytes bytes;
        bool parses;
        ZelUint16 base;
        ZelUint64 mask;
        Bytes payload;
    } cases[] = {
        {"13 bytes", Bytes(13, 0), false, 0, 0, {}},
        {"14 bytes, short mask, nothing protected by length",
         {0x80, 0x60, 0x12, 0x34, 0, 0, 0, 1, 0, 0, 0, 0, 0x80, 0x01}, true, 0x1234, 0x800100000000ull, {}},
        {"protection length beyond the bytes", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0x80, 0, 1, 2}, false, 0, 0, {}},
        {"long mask cut short", {0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0, 0, 0, 0}, false, 0, 0, {}},
        {"long mask and payload",
         {0x40, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 2, 0, 2, 0x80, 0x00, 0x80, 0, 0, 1, 0xAB, 0xCD}, true, 0xFFFF,
         0x800080000001ull, {0xAB, 0xCD}},
        {"extra level bytes are ignored", {0, 0, 0, 9, 0, 0, 0, 0, 0, 1, 0, 1, 0x40, 0, 0x77, 1, 2, 3}, true, 9,
         0x400000000000ull, {0x77}},
    };
    for (const Case &t : cases) {
        SCOPED_TRACE(t.name);
        ZelLedgerAllocator ledger;
        ZelDataBuffer in = BufferOf(t.bytes, ledger);
        ZelUlpFecPacket fec;
        // NULL means nothing is held, so the packet is destructed only in the cases that parse.
        ASSERT_EQ(ZelUlpFecPacketConstructFromPayload(&fec, &in) != nullptr, t.parses);
        if (t.parses) {
            EXPECT_EQ(fec.snBase, t.base);
            EXPECT_EQ(fec.snMask, t.mask);
            EXPECT_EQ(BytesOf(fec.payload), t.payload);
            if (!t.payload.empty()) {
                EXPECT_EQ(fec.payload.impl, in.impl) << "a view, no copy";
            }
            ZelUlpFecPacketDestruct(&fec);
        }
        ZelDataBufferDestruct(&in);
    }
}

TEST_F(UlpFecPacket, WritesTheShortMaskUntilAnOffsetAbove15IsProtected)
{
    ZelLedgerAllocator ledger;
    ZelUlpFecPacket fec;
    ZelUlpFecPacketConstruct(&fec, ledger);
    // With sequence number 500 as base, 515 is offset 15, the last one the short mask can hold,
    // and 516 is the first to need the long one.
    Media m{500, 0x01020304, 0x55, true, true, {}, {}, Bytes{0xF0, 0x0F}};
    ASSERT_TRUE(Apply(&fec, m, ledger, true));
    m.seq = 515;
    m.marker = false;
    m.timestamp = 0;
    m.payload = {0x0F};
    ASSERT_TRUE(Apply(&fec, m, ledger, true));
    // 14 bytes of header and short mask plus a protection length of 2. The second payload has one
    // byte, so the first packet's second byte, 0x0F, stays as it is, while 0xF0 ^ 0x0F gives 0xFF.
    EXPECT_EQ(ZelUlpFecPacketGetEncodedLength(&fec), 16u);
    ZelDataBuffer out;
    ZelDataBufferConstruct(&out, 0, ledger);
    ASSERT_TRUE(ZelUlpFecPacketEncodePayload(&fec, &out, ledger));
    // P of two set flags cancels; M of one stays; PT 0x55 ^ 0x55 = 0; lengths 2 ^ 1.
    EXPECT_EQ(BytesOf(out), (Bytes{0x00, 0x80, 0x01, 0xF4, 0x01, 0x02, 0x03, 0x04, 0x00, 0x03, 0x00, 0x02, 0x80, 0x01,
                                   0xFF, 0x0F}));

    // Offset 16 is bit 31, which turns the mask 0x800100000000 into 0x800180000000. The length
    // grows by the 4 extra mask bytes to 18 + 2 = 20.
    m.seq = 516;
    ASSERT_TRUE(Apply(&fec, m, ledger, true));
    EXPECT_EQ(ZelUlpFecPacketGetEncodedLength(&fec), 20u);
    // The same buffer is used again: writing starts at its beginning and replaces the earlier 16
    // bytes.
    ASSERT_TRUE(ZelUlpFecPacketEncodePayload(&fec, &out, ledger));
    ASSERT_EQ(out.length, 20u);
    EXPECT_EQ(out.data[0] & 0x40, 0x40) << "L set";
    ZelUlpFecPacket back;
    ASSERT_NE(ZelUlpFecPacketConstructFromPayload(&back, &out), nullptr);
    EXPECT_EQ(back.snMask, fec.snMask);
    EXPECT_EQ(back.snMask, 0x800180000000ull);
    EXPECT_EQ(BytesOf(back.payload), BytesOf(fec.payload));
    EXPECT_EQ(back.lengthRecovery, fec.lengthRecovery);
    EXPECT_EQ(back.tsRecovery, fec.tsRecovery);
    ZelUlpFecPacketDestruct(&back);
    ZelDataBufferDestruct(&out);
    ZelUlpFecPacketDestruct(&fec);
}

TEST_F(UlpFecPacket, AdmitsNumbersWithinA48NumberSpan)
{
    ZelLedgerAllocator ledger;
    ZelUlpFecPacket fec;
    ZelUlpFecPacketConstruct(&fec, ledger);
    Media m{100, 0, 96, false, false, {}, {}, Bytes{1}};
    for (ZelUint16 s = 100; s <= 110; ++s) {
        m.seq = s;
        ASSERT_TRUE(Apply(&fec, m, ledger, true));
    }
    const ZelUint64 before = fec.snMask;
    // The span counts both ends. With 100 to 110 protected, 147 makes 100 to 147, which is 48
    // numbers, and 148 makes 49; downwards, 63 to 110 is 48 and 62 makes 49. 105 is refused as a
    // duplicate.
    const struct {
        ZelUint16 seq;
        bool admitted;
    } cases[] = {{105, false}, {147, true}, {148, false}, {63, true}, {62, false}, {111, true}, {0x8000, false}};
    for (const auto &c : cases) {
        EXPECT_EQ(ZelUlpFecPacketCanAddSeq(&fec, c.seq), c.admitted) << c.seq;
    }
    m.seq = 105;
    EXPECT_FALSE(Apply(&fec, m, ledger, true));
    m.seq = 148;
    EXPECT_FALSE(Apply(&fec, m, ledger, true));
    EXPECT_EQ(fec.snMask, before) << "refusals change nothing";
    EXPECT_EQ(fec.snBase, 100);

    m.seq = 95; // before the base: the base moves and the earlier offsets grow by 5
    ASSERT_TRUE(Apply(&fec, m, ledger, true));
    EXPECT_EQ(fec.snBase, 95);
    // The eleven set bits 0xFFE000000000 move down to 0x07FF00000000, offsets 5 to 15, and bit 47
    // is set for the new base, giving 0x87FF00000000. Without the shift the old bits would name 95
    // to 105.
    EXPECT_EQ(fec.snMask, (before >> 5) | ZelUlpFecPacketFecMaskBit_(0));
    EXPECT_EQ(ZelUlpFecPacketGetFirstProtectedSeq(&fec), 95);
    EXPECT_EQ(ZelUlpFecPacketGetLastProtectedSeq(&fec), 110);
    ZelUlpFecPacketDestruct(&fec);

    // Across the wrap: base 65535, 0 is offset 1.
    ZelUlpFecPacketConstruct(&fec, ledger);
    m.seq = 65535;
    ASSERT_TRUE(Apply(&fec, m, ledger, true));
    m.seq = 0;
    ASSERT_TRUE(Apply(&fec, m, ledger, true));
    EXPECT_EQ(fec.snBase, 65535);
    EXPECT_EQ(fec.snMask, ZelUlpFecPacketFecMaskBit_(0) | ZelUlpFecPacketFecMaskBit_(1));
    EXPECT_EQ(ZelUlpFecPacketGetLastProtectedSeq(&fec), 0);
    // 46 is offset 47 from base 65535, the last one in the mask; 47 would be offset 48.
    EXPECT_TRUE(ZelUlpFecPacketCanAddSeq(&fec, 46));
    EXPECT_FALSE(ZelUlpFecPacketCanAddSeq(&fec, 47));
    ZelUlpFecPacketDestruct(&fec);
}

// Every packet of a group in turn is the lost one: through the wire (encoded, parsed) the others
// are XORed out and the lost one comes back byte for byte; with two missing nothing comes back.
TEST_F(UlpFecPacket, RebuildsTheOneLostPacketOfAGroup)
{
    // The second start makes the group cross the wrap: 65533, 65534, 65535, 0 and 2.
    for (ZelUint16 first : {ZelUint16(1000), ZelUint16(65533)}) {
        const std::vector<Media> group = Group(first);
        for (std::size_t lost = 0; lost < group.size(); ++lost) {
            SCOPED_TRACE(testing::Message() << "first " << first << " lost " << lost);
            ZelLedgerAllocator ledger;
            ZelUlpFecPacket sent;
            ZelUlpFecPacketConstruct(&sent, ledger);
            for (const Media &m : group) ASSERT_TRUE(Apply(&sent, m, ledger, true));
            ZelDataBuffer wire;
            ZelDataBufferConstruct(&wire, 0, ledger);
            ASSERT_TRUE(ZelUlpFecPacketEncodePayload(&sent, &wire, ledger));
            // The sending packet is gone before the receiving one is parsed, so the recovery rests
            // on the wire bytes alone.
            ZelUlpFecPacketDestruct(&sent);
            const Bytes received = BytesOf(wire);

            ZelUlpFecPacket fec;
            ASSERT_NE(ZelUlpFecPacketConstructFromPayload(&fec, &wire), nullptr);
            // The neighbour of the lost packet, wrapping from the last to the first, is held back
            // so that recovery can be tried with two numbers still protected.
            const std::size_t other = (lost + 1) % group.size();
            for (std::size_t i = 0; i < group.size(); ++i) {
                if (i != lost && i != other) {
                    ASSERT_TRUE(Apply(&fec, group[i], ledger, false));
                }
            }
            EXPECT_TRUE(Recover(fec, ledger).empty()) << "two still missing";
            ASSERT_TRUE(Apply(&fec, group[other], ledger, false));
            // The first subtraction cleared the mask bit, so the second is refused. XORing the
            // same packet twice would put it back in and spoil the recovery.
            EXPECT_FALSE(Apply(&fec, group[other], ledger, false)) << "subtracted once only";
            EXPECT_EQ(Recover(fec, ledger), Wire(group[lost], ledger));
            // The parsed packet is a view into this buffer and the test still holds it, so the
            // first subtraction has to copy the payload before changing it.
            EXPECT_EQ(BytesOf(wire), received) << "the received buffer it viewed is untouched";
            ZelUlpFecPacketDestruct(&fec);
            ZelDataBufferDestruct(&wire);
        }
    }
}

TEST_F(UlpFecPacket, ARewrittenHeaderIsWhatComesBack)
{
    ZelLedgerAllocator ledger;
    std::vector<Media> group = Group(7);
    ZelUlpFecPacket fec;
    ZelUlpFecPacketConstruct(&fec, ledger);
    for (const Media &m : group) ASSERT_TRUE(Apply(&fec, m, ledger, true));

    Media rewritten = group[3];
    rewritten.extension = {0x21, 9, 9, 0, 0x30, 8, 0, 0}; // same length, new values
    rewritten.timestamp = 123456;
    // Four more extension bytes make this header 32 bytes instead of 28, so it would shift every
    // payload byte after it; hence the equal-length rule.
    Media longer = group[3];
    longer.extension.resize(12);
    Media otherSeq = rewritten;
    // 11 is the hole in Group(7), which has 7, 8, 9, 10 and 12: inside the span, but with its mask
    // bit clear.
    otherSeq.seq = 11; // not protected
    ZelRtpHeader oldH, newH, longH, otherH;
    ASSERT_TRUE(MakeHeader(group[3], ledger, &oldH));
    ASSERT_TRUE(MakeHeader(rewritten, ledger, &newH));
    ASSERT_TRUE(MakeHeader(longer, ledger, &longH));
    ASSERT_TRUE(MakeHeader(otherSeq, ledger, &otherH));
    const Bytes before = BytesOf(fec.payload);
    // Each refusal has one cause: a different length, a different sequence number, and a pair that
    // agrees with itself but is not protected.
    EXPECT_FALSE(ZelUlpFecPacketUpdateMediaHeader(&fec, &oldH, &longH));
    EXPECT_FALSE(ZelUlpFecPacketUpdateMediaHeader(&fec, &oldH, &otherH));
    EXPECT_FALSE(ZelUlpFecPacketUpdateMediaHeader(&fec, &otherH, &otherH));
    EXPECT_EQ(BytesOf(fec.payload), before);
    ASSERT_TRUE(ZelUlpFecPacketUpdateMediaHeader(&fec, &oldH, &newH));
    for (ZelRtpHeader *h : {&oldH, &newH, &longH, &otherH}) ZelRtpHeaderDestruct(h);

    // The rewrite touches header bytes only, so the expected packet is the new header followed by
    // the old 70-byte payload.
    group[3] = rewritten;
    for (std::size_t i = 0; i < group.size(); ++i) {
        if (i != 3) {
            ASSERT_TRUE(Apply(&fec, group[i], ledger, false));
        }
    }
    EXPECT_EQ(Recover(fec, ledger), Wire(rewritten, ledger));
    ZelUlpFecPacketDestruct(&fec);
}

// A header of 76 bytes or more does not fit the scratch area: it is not protected, not
// subtracted and does not replace a protected header; a 72-byte one is protected.
TEST_F(UlpFecPacket, HeadersTooLongForTheScratchAreaAreLeftOut)
{
    ZelLedgerAllocator ledger;
    const Media edge{1, 0, 96, false, false, std::vector<ZelUint32>(15, 3), {}, Bytes{1, 2}}; // 12 + 60 bytes
    Media big = edge;
    // Dropping one CSRC takes off 4 bytes and the extension adds 8, so 72 becomes 76. Header
    // lengths go in steps of 4, which makes these the longest accepted and the shortest refused.
    big.csrcs.pop_back();
    big.extension = Bytes(4, 1); // 12 + 56 + 4 + 4 = 76 bytes
    ZelUlpFecPacket fec;
    ZelUlpFecPacketConstruct(&fec, ledger);
    EXPECT_FALSE(Apply(&fec, big, ledger, true));
    EXPECT_FALSE(ZelUlpFecPacketContainsAnySeq(&fec));
    EXPECT_EQ(fec.payload.length, 0u);
    ASSERT_TRUE(Apply(&fec, edge, ledger, true));
    // Both packets have sequence number 1, which is protected by now, so the header length alone
    // is the reason for this refusal. The same holds for the update below, where old and new
    // header are identical.
    EXPECT_FALSE(Apply(&fec, big, ledger, false));
    ZelRtpHeader a, b;
    ASSERT_TRUE(MakeHeader(edge, ledger, &a));
    ASSERT_TRUE(MakeHeader(big, ledger, &b));
    EXPECT_FALSE(ZelUlpFecPacketUpdateMediaHeader(&fec, &b, &b));
    ZelRtpHeaderDestruct(&a);
    ZelRtpHeaderDestruct(&b);
    // Nothing needs subtracting first: with a single packet XORed in, the FEC fields are that
    // packet's own.
    EXPECT_EQ(Recover(fec, ledger), Wire(edge, ledger)) << "the one protected packet comes back";
    ZelUlpFecPacketDestruct(&fec);
}

TEST(UlpFecXorBytes, XorBytesAtEveryAlignment)
{
    // The array is aligned to 16, so the offset added to it is the real misalignment. The source
    // starts at 1 and is misaligned against it in most rounds. The furthest byte touched is 16 +
    // 47 - 1 = 62, well inside 80.
    alignas(16) ZelUint8 dst[80];
    ZelUint8 src[80];
    for (std::size_t offset = 0; offset < 17; ++offset) {
        for (std::size_t count : {std::size_t(0), std::size_t(1), std::size_t(15), std::size_t(16), std::size_t(47)}) {
            for (std::size_t i = 0; i < sizeof dst; ++i) {
                dst[i] = ZelUint8(i * 7);
                src[i] = ZelUint8(i * 13 + 1);
            }
            ZelUlpFecXorBytes(dst + offset, src + 1, count);
            for (std::size_t i = 0; i < sizeof dst; ++i) {
                const bool inside = i >= offset && i < offset + count;
                // All 80 bytes are checked, so a write before or after the range shows up too.
                // With offset 3 and count 15, byte 5 is 35 ^ src[3], which is 35 ^ 40 = 11.
                ASSERT_EQ(dst[i], inside ? ZelUint8(ZelUint8(i * 7) ^ src[i - offset + 1]) : ZelUint8(i * 7))
                    << offset << " " << count << " " << i;
            }
        }
    }
}

// Adding, subtracting, rewriting and writing under every refused allocation: a refusal returns
// false and leaves the packet's fields as they were.
TEST_F(UlpFecPacket, RefusedAllocationsChangeNothing)
{
    const std::size_t rounds = ZelForEachRefusal([](ZelLedgerAllocator &ledger) {
        const std::vector<Media> group = Group(40);
        ZelUlpFecPacket fec;
        ZelUlpFecPacketConstruct(&fec, ledger);
        for (const Media &m : group) {
            ZelRtpHeader h;
            // Leaving the loop keeps the packets added so far, and the steps below go on with that
            // smaller group, possibly an empty one.
            if (!MakeHeader(m, ledger, &h)) break;
            ZelDataBuffer p = BufferOf(m.payload, ledger);
            if (!m.payload.empty() && p.impl == nullptr) {
                ZelRtpHeaderDestruct(&h);
                break;
            }
            // A plain struct copy: its payload points at the same storage and holds no reference
            // of its own. It must not be destructed, and the payload bytes need the separate copy
            // on the next line.
            const ZelUlpFecPacket before = fec;
            const Bytes beforeBytes = BytesOf(fec.payload);
            if (!ZelUlpFecPacketAddMediaPacket(&fec, &h, &p)) {
                EXPECT_EQ(fec.snMask, before.snMask);
                EXPECT_EQ(fec.snBase, before.snBase);
                EXPECT_EQ(fec.lengthRecovery, before.lengthRecovery);
                EXPECT_EQ(fec.tsRecovery, before.tsRecovery);
                EXPECT_EQ(BytesOf(fec.payload), beforeBytes);
            }
            ZelDataBufferDestruct(&p);
            ZelRtpHeaderDestruct(&h);
        }
        ZelDataBuffer wire;
        ZelDataBufferConstruct(&wire, 0, ledger);
        if (ZelUlpFecPacketEncodePayload(&fec, &wire, ledger)) {
            // A received packet whose buffer is still held elsewhere is copied before it changes.
            ZelUlpFecPacket rx;
            if (ZelUlpFecPacketConstructFromPayload(&rx, &wire) != nullptr) {
                const ZelUint64 mask = rx.snMask;
                const Bytes payload = BytesOf(rx.payload);
                // Building the header or payload may be refused as well, and the first packet may
                // never have been added. In each of these cases the received packet must be
                // unchanged.
                if (!Apply(&rx, group[0], ledger, false)) {
                    EXPECT_EQ(rx.snMask, mask);
                    EXPECT_EQ(BytesOf(rx.payload), payload);
                }
                ZelUlpFecPacketDestruct(&rx);
            }
        } else {
            // The buffer started empty and a failed write leaves it unchanged.
            EXPECT_EQ(wire.length, 0u);
        }
        ZelDataBufferDestruct(&wire);
        ZelUlpFecPacketDestruct(&fec);
    });
    // Guards against a run that passes because hardly any allocation was ever refused.
    EXPECT_GT(rounds, 5u);
}

} // namespace ulpfec_test
