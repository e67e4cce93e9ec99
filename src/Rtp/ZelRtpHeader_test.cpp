// The RTP header: the byte layout it writes, what the parser refuses, padding, the static payload
// types, shared extension storage, and every allocation given back when one is refused.
#include "Rtp/ZelRtpHeader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/ZelLedgerAllocator.h"

namespace rtpheader_test {

// Sizes the output from ZelRtpHeaderGetLength and expects ZelRtpHeaderWrite to end exactly there,
// so a length and a writer that disagree fail in each test that writes a header.
std::vector<ZelUint8> WriteHeader(const ZelRtpHeader &h)
{
    std::vector<ZelUint8> out(ZelRtpHeaderGetLength(&h));
    ZelUint8 *end = ZelRtpHeaderWrite(&h, out.data());
    EXPECT_EQ(end, out.data() + out.size());
    return out;
}

// A packet in a data buffer of its own storage.
struct Packet {
    ZelDataBuffer buffer;
    // Takes the vector's size as the capacity and copies the bytes in, so the parser gets
    // reference-counted storage that its views can share.
    Packet(const std::vector<ZelUint8> &bytes, ZelAllocator *a)
    {
        // Refused storage (under ZelForEachRefusal) leaves an empty buffer.
        if (ZelDataBufferConstruct(&buffer, bytes.size(), a) == nullptr) {
            // Zeroed members give impl NULL, which the refusal test checks before it parses.
            buffer = {};
            return;
        }
        // An empty vector may return NULL from data(), and memcpy must not be given NULL even for
        // zero bytes.
        if (!bytes.empty()) std::memcpy(buffer.data, bytes.data(), bytes.size());
        // The length is set by hand because memcpy goes past the buffer's own write functions.
        buffer.length = static_cast<ZelUint>(bytes.size());
    }
    // Gives back only this object's reference; extension and payload views parsed from the packet
    // hold their own.
    ~Packet() { ZelDataBufferDestruct(&buffer); }
};

// Headers read the monotonic clock when they are made.
class ZelRtpHeaderTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZelTimeInitialize()); }
};

// Buffers that share storage share impl, so the count can be read through any one of them; 0
// stands for a buffer without storage.
ZelInt32 RefCount(const ZelDataBuffer &b) { return b.impl == nullptr ? 0 : b.impl->refCount; }

// One header to build and the length it must have: 12, plus 4 per CSRC, plus 4 and the padded
// extension when the X bit is set.
struct LayoutCase {
    const char *name;
    ZelUint csrcs;
    std::vector<ZelUint8> extension; // written as given; empty with hasExtension false: no X bit
    bool hasExtension;
    bool padding, marker;
    ZelUint8 payloadType;
    ZelUint length;
};

TEST_F(ZelRtpHeaderTest, WrittenAndParsedBackByteForByte)
{
    // The expected lengths by hand: 15 CSRCs and 6 extension bytes give 12 + 60 + 4 + 8 = 84, the
    // 6 bytes being padded to 8. Two CSRCs and an empty extension give 12 + 8 + 4 + 0 = 24, and 4
    // aligned bytes give 12 + 4 + 4 = 20.
    const LayoutCase cases[] = {
        {"bare", 0, {}, false, false, false, 0, 12},
        {"marker and type 127", 0, {}, false, false, true, 127, 12},
        {"padding flag", 1, {}, false, true, false, 96, 16},
        {"15 CSRCs and a 6-byte extension", 15, {1, 2, 3, 4, 5, 6}, true, false, true, 100, 84},
        {"empty extension", 2, {}, true, false, false, 8, 24},
        {"aligned extension", 0, {9, 8, 7, 6}, true, false, false, 8, 20},
    };
    for (const LayoutCase &c : cases) {
        SCOPED_TRACE(c.name);
        ZelLedgerAllocator ledger;
        ZelRtpHeader h;
        ZelRtpHeaderConstruct(&h, ledger);
        h.padding = c.padding;
        h.marker = c.marker;
        h.payloadType = c.payloadType;
        h.sequenceNumber = 0xA1B2;
        h.timestamp = 0xC3D4E5F6;
        h.ssrc = 0x01020304;
        // The values have 0x10 in the top byte and the index in the lowest, so looking at the two
        // end bytes of each written word shows both the byte order and the order of the list.
        for (ZelUint i = 0; i < c.csrcs; ++i) ASSERT_TRUE(ZelRtpHeaderAddCsrc(&h, 0x10000000u + i));
        if (c.hasExtension) {
            ZelDataBuffer data;
            ASSERT_NE(ZelDataBufferConstruct(&data, c.extension.size(), ledger), nullptr);
            ZelDataBufferWriteBytes(&data, c.extension.data(), static_cast<ZelUint>(c.extension.size()));
            ASSERT_TRUE(ZelRtpHeaderSetExtension(&h, 0xBEDE, &data));
            // The header holds its own reference or its own padded copy by now, so the local
            // buffer can go before the header is written.
            ZelDataBufferDestruct(&data);
        }
        EXPECT_EQ(ZelRtpHeaderGetLength(&h), c.length);
        const std::vector<ZelUint8> bytes = WriteHeader(h);
        ASSERT_EQ(bytes.size(), c.length);

        // The layout: version 2 and the flags, the type, then the fields most significant first.
        EXPECT_EQ(bytes[0], 0x80 | (c.padding ? 0x20 : 0) | (c.hasExtension ? 0x10 : 0) | c.csrcs);
        // The marker shares this byte with the 7-bit type: type 127 with the marker gives 0xFF.
        EXPECT_EQ(bytes[1], c.payloadType | (c.marker ? 0x80 : 0));
        EXPECT_EQ(std::vector<ZelUint8>(bytes.begin() + 2, bytes.begin() + 12),
                  (std::vector<ZelUint8>{0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x01, 0x02, 0x03, 0x04}));
        // The CSRC list starts at byte 12, right behind the fixed part; for entry i, byte 12 + 4 *
        // i is the most significant and byte 15 + 4 * i the least.
        for (ZelUint i = 0; i < c.csrcs; ++i) {
            EXPECT_EQ(bytes[12 + 4 * i], 0x10);
            EXPECT_EQ(bytes[15 + 4 * i], i);
        }
        std::vector<ZelUint8> padded = c.extension;
        // Rounds up to a multiple of 4 with zero bytes: 6 gives 9 / 4 * 4 = 8, 4 stays 4 and 0
        // stays 0.
        padded.resize((padded.size() + 3) / 4 * 4, 0);
        if (c.hasExtension) {
            const std::size_t at = 12 + 4 * c.csrcs;
            EXPECT_EQ(bytes[at], 0xBE);
            EXPECT_EQ(bytes[at + 1], 0xDE);
            // The length word counts 32-bit words and leaves out the extension's own 4-byte
            // header: 8 bytes of data read as 2, an empty extension as 0.
            EXPECT_EQ(bytes[at + 2] * 256 + bytes[at + 3], padded.size() / 4);
            EXPECT_EQ(std::vector<ZelUint8>(bytes.begin() + at + 4, bytes.end()), padded);
        }

        // Parsed back with a payload behind the header: every member, the extension as written.
        std::vector<ZelUint8> wire = bytes;
        // Three bytes that do not occur in the header, so a payload view starting at a wrong
        // offset shows at once.
        for (ZelUint8 b : {0xAA, 0xBB, 0xCC}) wire.push_back(b);
        Packet packet(wire, ledger);
        ZelRtpHeader back;
        ZelRtpHeaderConstruct(&back, ledger);
        ZelDataBuffer payload = {};
        // The receive time is an arbitrary number that a clock reading would hardly produce; it
        // must come back as the header's time.
        ASSERT_TRUE(ZelRtpHeaderAssignFromBuffer(&back, &packet.buffer, 4242, &payload));
        EXPECT_EQ(back.time, 4242);
        EXPECT_EQ(back.padding, c.padding);
        EXPECT_EQ(back.marker, c.marker);
        EXPECT_EQ(back.extension, c.hasExtension);
        EXPECT_EQ(back.payloadType, c.payloadType);
        EXPECT_EQ(ZelRtpHeaderGetSequenceNumber(&back), 0xA1B2);
        EXPECT_EQ(back.timestamp, 0xC3D4E5F6u);
        EXPECT_EQ(back.ssrc, 0x01020304u);
        ASSERT_EQ(back.csrcCount, c.csrcs);
        for (ZelUint i = 0; i < c.csrcs; ++i) EXPECT_EQ(back.csrcs[i], 0x10000000u + i);
        // The parsed data is compared with the padded form, because the wire does not tell padding
        // zeros from extension bytes.
        if (c.hasExtension) {
            EXPECT_EQ(back.extensionProfile, 0xBEDE);
            EXPECT_EQ(std::vector<ZelUint8>(back.extensionData.data, back.extensionData.data + back.extensionData.length),
                      padded);
        }
        // A payload of 3 bytes with the padding flag ends in 0xCC, larger than the payload: kept whole.
        EXPECT_EQ(std::vector<ZelUint8>(payload.data, payload.data + payload.length),
                  (std::vector<ZelUint8>{0xAA, 0xBB, 0xCC}));
        // Writing the parsed header again must give the same bytes, which also covers the flags
        // and the length word.
        EXPECT_EQ(WriteHeader(back), bytes);
        ZelDataBufferDestruct(&payload);
        ZelRtpHeaderDestruct(&back);
        ZelRtpHeaderDestruct(&h);
    }
}

TEST_F(ZelRtpHeaderTest, ParserRefusesWhatIsNotAWholeVersionTwoHeader)
{
    // A whole header and nothing more: version 2, payload type 0x60 = 96, sequence number 1,
    // timestamp 2, SSRC 3, 12 bytes in all. The cases below each damage a copy of it.
    const std::vector<ZelUint8> good = {0x80, 0x60, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3};
    // Both helpers take the vector by value, so good itself stays as it is for the next case and
    // for the positive check at the end.
    auto with = [&](std::vector<ZelUint8> v, std::size_t at, ZelUint8 byte) {
        v[at] = byte;
        return v;
    };
    auto append = [](std::vector<ZelUint8> v, std::vector<ZelUint8> more) {
        v.insert(v.end(), more.begin(), more.end());
        return v;
    };
    // The cut cases fall just short where they can. Two CSRCs need 20 bytes and 16 are there; the
    // extension header needs bytes 12 to 15 and ends after 14; a length word of 2 announces 8
    // bytes and 7 follow. The last case announces 0xFFFF words behind a CSRC, far beyond the
    // packet's end.
    const struct {
        const char *name;
        std::vector<ZelUint8> bytes;
    } cases[] = {
        {"version 1", with(good, 0, 0x40)},
        {"version 3", with(good, 0, 0xC0)},
        {"version 0", with(good, 0, 0x00)},
        {"11 bytes", std::vector<ZelUint8>(good.begin(), good.end() - 1)},
        {"empty", {}},
        {"2 CSRCs announced, 1 present", append(with(good, 0, 0x82), {0, 0, 0, 9})},
        {"15 CSRCs announced, none present", with(good, 0, 0x8F)},
        {"extension header cut", append(with(good, 0, 0x90), {0xBE, 0xDE, 0})},
        {"extension words beyond the packet", append(with(good, 0, 0x90), {0xBE, 0xDE, 0, 2, 1, 2, 3, 4, 5, 6, 7})},
        {"extension after CSRCs beyond the packet", append(with(good, 0, 0x91), {0, 0, 0, 1, 0xBE, 0xDE, 0xFF, 0xFF})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ZelLedgerAllocator ledger;
        Packet packet(c.bytes, ledger);
        ZelRtpHeader h;
        ZelRtpHeaderConstruct(&h, ledger);
        ZelDataBuffer payload = {};
        // A refusal must leave the payload empty and the header fit to be destructed, however far
        // the parser had come.
        EXPECT_FALSE(ZelRtpHeaderAssignFromBuffer(&h, &packet.buffer, 7, &payload));
        EXPECT_EQ(payload.length, 0u);
        ZelRtpHeaderDestruct(&h);
    }
    // The same header, whole, parses.
    ZelLedgerAllocator ledger;
    Packet packet(good, ledger);
    ZelRtpHeader h;
    ZelRtpHeaderConstruct(&h, ledger);
    // The payload argument may be NULL when only the header is wanted.
    EXPECT_TRUE(ZelRtpHeaderAssignFromBuffer(&h, &packet.buffer, 7, nullptr));
    ZelRtpHeaderDestruct(&h);
}

TEST_F(ZelRtpHeaderTest, PaddingIsCutOnlyWhenShorterThanThePayload)
{
    // The payload is 10 bytes including its last one. A count of 4 leaves 6 and a count of 9
    // leaves 1; 10 and 200 are not shorter than the payload and 0 cuts nothing, so these three
    // leave all 10.
    const struct {
        ZelUint8 lastByte;
        ZelUint payloadLength;
    } cases[] = {{4, 6}, {9, 1}, {10, 10}, {200, 10}, {0, 10}};
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.lastByte));
        ZelLedgerAllocator ledger;
        // The first byte 0xA0 is version 2 with the padding flag (0x80 | 0x20).
        std::vector<ZelUint8> wire = {0xA0, 0x60, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3};
        for (int i = 0; i < 9; ++i) wire.push_back(ZelUint8(0x50 + i));
        wire.push_back(c.lastByte);
        Packet packet(wire, ledger);
        ZelRtpHeader h;
        ZelRtpHeaderConstruct(&h, ledger);
        ZelDataBuffer payload = {};
        ASSERT_TRUE(ZelRtpHeaderAssignFromBuffer(&h, &packet.buffer, 0, &payload));
        EXPECT_TRUE(h.padding);
        EXPECT_EQ(payload.length, c.payloadLength);
        // Padding is cut from the end only; the view starts behind the 12-byte header in each
        // case.
        EXPECT_EQ(payload.data, packet.buffer.data + 12);
        ZelDataBufferDestruct(&payload);
        ZelRtpHeaderDestruct(&h);
    }
}

TEST_F(ZelRtpHeaderTest, ParsedExtensionAndPayloadAreViewsOfThePacket)
{
    ZelLedgerAllocator ledger;
    // The packet is 21 bytes: 12 fixed, the extension's 4-byte header at 12, its single word at
    // 16, and one payload byte at 20.
    Packet packet({0x90, 0x60, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0xBE, 0xDE, 0, 1, 0x10, 0xAB, 0, 0, 0x77}, ledger);
    ZelRtpHeader h;
    ZelRtpHeaderConstruct(&h, ledger);
    ZelDataBuffer payload = {};
    // Taken after the packet has its storage, so any later rise would be an allocation made by the
    // parser.
    const std::size_t blocks = ledger.allocations();
    ASSERT_TRUE(ZelRtpHeaderAssignFromBuffer(&h, &packet.buffer, 0, &payload));
    EXPECT_EQ(ledger.allocations(), blocks); // nothing copied
    // The three references are the packet itself, the header's extension data and the payload.
    EXPECT_EQ(RefCount(packet.buffer), 3);
    EXPECT_EQ(h.extensionData.data, packet.buffer.data + 16);
    EXPECT_EQ(h.extensionData.length, 4u);
    EXPECT_EQ(payload.data, packet.buffer.data + 20);
    EXPECT_EQ(payload.length, 1u);

    // A second packet without an extension drops the view of the first.
    Packet plain({0x80, 0x60, 0, 2, 0, 0, 0, 2, 0, 0, 0, 3}, ledger);
    // Header and payload still hold views of the first packet here. Its count falls back to 1 only
    // if the parse releases both, the extension because the new packet has none and the payload
    // because it is replaced.
    ASSERT_TRUE(ZelRtpHeaderAssignFromBuffer(&h, &plain.buffer, 0, &payload));
    EXPECT_FALSE(h.extension);
    EXPECT_EQ(RefCount(packet.buffer), 1);
    EXPECT_EQ(payload.length, 0u);
    ZelDataBufferDestruct(&payload);
    ZelRtpHeaderDestruct(&h);
}

TEST_F(ZelRtpHeaderTest, SixteenthCsrcIsRefused)
{
    ZelLedgerAllocator ledger;
    ZelRtpHeader h;
    ZelRtpHeaderConstruct(&h, ledger);
    for (ZelUint i = 0; i < 15; ++i) ASSERT_TRUE(ZelRtpHeaderAddCsrc(&h, i));
    // A refused CSRC must leave the count and the fifteen stored values as they were.
    EXPECT_FALSE(ZelRtpHeaderAddCsrc(&h, 99));
    EXPECT_EQ(h.csrcCount, 15u);
    EXPECT_EQ(h.csrcs[14], 14u);
    EXPECT_EQ(ledger.allocations(), 1u); // one array of 15, taken once
    ZelRtpHeaderDestruct(&h);
}

TEST_F(ZelRtpHeaderTest, SetExtensionSharesAlignedDataAndCopiesWhatItPads)
{
    ZelLedgerAllocator ledger;
    ZelRtpHeader h;
    ZelRtpHeaderConstruct(&h, ledger);

    // A multiple of 4: another reference, no copy.
    ZelDataBuffer aligned;
    ZelDataBufferConstruct(&aligned, 8, ledger);
    ZelDataBufferWriteBytes(&aligned, "abcdefgh", 8);
    ASSERT_TRUE(ZelRtpHeaderSetExtension(&h, 0x1000, &aligned));
    EXPECT_EQ(h.extensionData.data, aligned.data);
    // One reference is the local buffer's and one the header's.
    EXPECT_EQ(RefCount(aligned), 2);
    EXPECT_EQ(h.extensionProfile, 0x1000);

    // Room behind 6 bytes: a private copy padded with zeros; the caller's storage is untouched.
    ZelDataBuffer roomy;
    ZelDataBufferConstruct(&roomy, 32, ledger);
    // The fill makes the spare room recognisable: padding written in place would turn byte 6 from
    // 0xEE to 0.
    std::memset(roomy.data, 0xEE, 32);
    ZelDataBufferWriteBytes(&roomy, "uvwxyz", 6);
    ASSERT_TRUE(ZelRtpHeaderSetExtension(&h, 0xBEDE, &roomy));
    // Replacing the extension drops the header's reference to the earlier data.
    EXPECT_EQ(RefCount(aligned), 1);
    EXPECT_NE(h.extensionData.data, roomy.data);
    // The expected string is built with an explicit length, since its zero bytes would otherwise
    // end it after 6 characters.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(h.extensionData.data), 8), std::string("uvwxyz\0\0", 8));
    EXPECT_EQ(roomy.data[6], 0xEE);

    // No room behind 5 bytes: new storage of 8 from the header's allocator.
    ZelDataBuffer tight;
    ZelDataBufferConstruct(&tight, 5, ledger);
    ZelDataBufferWriteBytes(&tight, "12345", 5);
    ASSERT_TRUE(ZelRtpHeaderSetExtension(&h, 0xBEDE, &tight));
    EXPECT_EQ(h.extensionData.length, 8u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(h.extensionData.data), 8), std::string("12345\0\0\0", 8));
    // The header took a copy, so the caller's buffer has no second owner.
    EXPECT_EQ(RefCount(tight), 1);

    ZelDataBufferDestruct(&aligned);
    ZelDataBufferDestruct(&roomy);
    ZelDataBufferDestruct(&tight);
    ZelRtpHeaderDestruct(&h);
}

TEST_F(ZelRtpHeaderTest, StaticPayloadTypes)
{
    // The rows fix the matching rules. Letter case is ignored, 0 channels count as 1 (L16 at 44100
    // gives 11, the one-channel type, while 2 channels give 10), the clock rate picks among the
    // DVI4 types, and the whole name must match, so "PCMU " with a trailing blank finds nothing.
    const struct {
        const char *name;
        ZelUint clockRate, channels;
        ZelInt type;
    } cases[] = {
        {"pcmu", 8000, 0, 0},   {"PCMU", 8000, 1, 0},    {"PCMU", 8000, 2, -1},  {"PCMA", 8000, 1, 8},
        {"L16", 44100, 2, 10},  {"L16", 44100, 1, 11},   {"l16", 44100, 0, 11},  {"H264", 90000, 1, -1},
        {"DVI4", 8000, 1, 5},   {"DVI4", 16000, 1, 6},   {"DVI4", 11025, 1, 16}, {"DVI4", 22050, 1, 17},
        {"dvi4", 44100, 1, -1}, {"MPA", 90000, 0, 14},   {"NV", 90000, 1, 28},   {"celb", 90000, 1, 25},
        {"H263", 90000, 1, 34}, {"MP2T", 90000, 1, 33},  {"G729", 8000, 1, 18},  {"CN", 8000, 1, 13},
        {"", 8000, 1, -1},      {"PCMU ", 8000, 1, -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ZelRtpGetStaticPayloadType(c.name, c.clockRate, c.channels), c.type)
            << c.name << " " << c.clockRate << " " << c.channels;
}

// A header with 3 CSRCs and an unaligned extension, for the copies below.
void BuildFull(ZelRtpHeader *h, ZelAllocator *a)
{
    // The caller must destruct h. The ASSERT macros return from this function only, so a failure
    // here is recorded without ending the calling test at once.
    ZelRtpHeaderConstruct(h, a);
    h->ssrc = 77;
    for (ZelUint i = 0; i < 3; ++i) ASSERT_TRUE(ZelRtpHeaderAddCsrc(h, 100 + i));
    ZelDataBuffer data;
    // Three bytes in storage of 3 leave no room to pad, so the header ends up as the sole owner of
    // a 4-byte copy.
    ASSERT_NE(ZelDataBufferConstruct(&data, 3, a), nullptr);
    ZelDataBufferWriteBytes(&data, "xyz", 3);
    ASSERT_TRUE(ZelRtpHeaderSetExtension(h, 0xBEDE, &data));
    ZelDataBufferDestruct(&data);
}

TEST_F(ZelRtpHeaderTest, EveryAllocationComesBackWhenOneIsRefused)
{
    // The body runs with allocations refused, so each result is checked before it is used and
    // whatever was constructed is destructed on every path.
    const std::size_t rounds = ZelForEachRefusal([](ZelLedgerAllocator &ledger) {
        ZelRtpHeader source;
        ZelRtpHeaderConstruct(&source, ledger);
        source.ssrc = 77;
        bool ok = true;
        // Stops at the first refusal. The array for 15 is taken with the first CSRC, so a refusal
        // shows there.
        for (ZelUint i = 0; i < 3 && ok; ++i) ok = ZelRtpHeaderAddCsrc(&source, 100 + i);
        ZelDataBuffer data;
        if (ok && ZelDataBufferConstruct(&data, 3, ledger) != nullptr) {
            ZelDataBufferWriteBytes(&data, "xyz", 3);
            const ZelUint16 before = source.extensionProfile;
            if (!ZelRtpHeaderSetExtension(&source, 0xBEDE, &data)) {
                EXPECT_FALSE(source.extension);
                EXPECT_EQ(source.extensionProfile, before);
            }
            ZelDataBufferDestruct(&data);
        }
        ZelRtpHeader copy;
        // A failed copy construction holds nothing, so copy is destructed only inside this branch.
        // A failed assign leaves target destructible, which is why target is destructed either
        // way.
        if (ZelRtpHeaderConstructCopy(&copy, &source) != nullptr) {
            EXPECT_EQ(copy.csrcCount, source.csrcCount);
            ZelRtpHeader target;
            ZelRtpHeaderConstruct(&target, ledger);
            if (ZelRtpHeaderAssign(&target, &copy) != nullptr) { EXPECT_EQ(target.ssrc, 77u); }
            ZelRtpHeaderDestruct(&target);
            ZelRtpHeaderDestruct(&copy);
        }
        // Parsing CSRCs into a header without an array takes one.
        Packet packet({0x81, 0x60, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4}, ledger);
        ZelRtpHeader parsed;
        ZelRtpHeaderConstruct(&parsed, ledger);
        ZelDataBuffer payload = {};
        // impl is NULL when the packet's own storage was refused; there is then nothing to parse.
        if (packet.buffer.impl != nullptr && ZelRtpHeaderAssignFromBuffer(&parsed, &packet.buffer, 0, &payload)) {
            EXPECT_EQ(parsed.csrcs[0], 4u);
        }
        ZelDataBufferDestruct(&payload);
        ZelRtpHeaderDestruct(&parsed);
        ZelRtpHeaderDestruct(&source);
    });
    // The floor catches a run that ended before the refusals had worked through the sequence.
    EXPECT_GE(rounds, 6u);
}

TEST_F(ZelRtpHeaderTest, CopyAndAssignShareTheExtensionAndOwnTheirCsrcs)
{
    // Two ledgers, so that the allocator behind an array can be told: copying takes the source's,
    // assigning keeps the target's.
    ZelLedgerAllocator ledger, other;
    ZelRtpHeader a;
    BuildFull(&a, ledger);
    ZelRtpHeader b;
    ASSERT_NE(ZelRtpHeaderConstructCopy(&b, &a), nullptr);
    EXPECT_EQ(b.extensionData.data, a.extensionData.data);
    EXPECT_EQ(RefCount(a.extensionData), 2);
    EXPECT_NE(b.csrcs, a.csrcs);
    EXPECT_EQ(b.csrcs[2], 102u);

    // Assign keeps the target's allocator for its array and drops the array when the source has none.
    ZelRtpHeader c;
    ZelRtpHeaderConstruct(&c, other);
    ASSERT_NE(ZelRtpHeaderAssign(&c, &a), nullptr);
    EXPECT_TRUE(other.owns(c.csrcs));
    // a, b and c now share one extension storage.
    EXPECT_EQ(RefCount(a.extensionData), 3);
    ZelRtpHeader bare;
    ZelRtpHeaderConstruct(&bare, ledger);
    ASSERT_NE(ZelRtpHeaderAssign(&c, &bare), nullptr);
    EXPECT_EQ(c.csrcs, nullptr);
    // The CSRC array was the only block c took from this ledger, as the extension's storage
    // belongs to the other one.
    EXPECT_EQ(other.outstanding(), 0u);
    EXPECT_EQ(RefCount(a.extensionData), 2);
    ZelRtpHeaderDestruct(&bare);
    ZelRtpHeaderDestruct(&c);
    ZelRtpHeaderDestruct(&b);
    ZelRtpHeaderDestruct(&a);
}

} // namespace rtpheader_test
