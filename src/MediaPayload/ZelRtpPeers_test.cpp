// Real peers read the RTP packets we write and write packets we read: GStreamer's RTP library
// (header, CSRCs, padding, one-byte extension elements, both ways) and tshark decoding a capture
// of our packets. Under CI a missing peer fails.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "MediaPayload/ZelEnergyRanker.h"
#include "MediaPayload/ZelMediaPayload.h"
#include "MediaPayload/ZelRtpExtensionHeader.h"
#include "Rtp/ZelRtpHeader.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelTempDir.h"

#ifdef ZEL_HAVE_GSTREAMER_RTP
#include <gst/gst.h>
#include <gst/rtp/gstrtpbuffer.h>
#endif

namespace rtppeers_test {

using Bytes = std::vector<ZelUint8>;

// One packet of ours: a header with CSRCs and an extension block of energy, TFRC and session
// sequence elements (IDs 1, 2, 3), the payload, and padding whose last byte gives its length.
struct OurPacket {
    ZelUint16 seq;
    ZelUint32 timestamp;
    ZelUint csrcs;
    Bytes payload;
    ZelUint8 padding; // 0: no padding
};

// Serializes the header with its extension first, then appends the payload and the padding by
// hand. A failing step is reported through EXPECT, so the caller still gets whatever was built.
Bytes Write(const OurPacket &p, ZelAllocator *a)
{
    ZelRtpHeader h;
    ZelRtpHeaderConstruct(&h, a);
    h.marker = true;
    h.payloadType = 111;
    h.sequenceNumber = p.seq;
    h.timestamp = p.timestamp;
    h.ssrc = 0x5EED1234;
    h.padding = p.padding != 0;
    for (ZelUint i = 0; i < p.csrcs; ++i) EXPECT_TRUE(ZelRtpHeaderAddCsrc(&h, 0xC0000000u + i));
    ZelDataBuffer block;
    ZelDataBufferConstruct(&block, 32, a);
    // The bytes are distinct so that a wrong order or offset shows: 00 AB CD 11 22 33 44 on the
    // wire, three bytes and then four.
    const ZelTfrcExtensionHeader tfrc = {0x00ABCD, 0x11223344};
    // Level -30 with the flag set becomes one byte: the low seven bits of -30 are 0x62, and the
    // top bit makes it 0xE2.
    EXPECT_TRUE(ZelEnergyExtensionHeaderWrite(-30, true, &block, 1));
    EXPECT_TRUE(ZelTfrcExtensionHeaderWrite(&tfrc, &block, 2));
    EXPECT_TRUE(ZelSessionSequenceExtensionHeaderWrite(p.seq, &block, 3));
    // The elements take 2 + 8 + 4 = 14 bytes, an ID and length byte before each one's data. RTP
    // counts an extension in 32-bit words, so the block is padded to 16 before the header takes
    // it.
    EXPECT_TRUE(ZelRtpExtensionHeaderPad(&block));
    EXPECT_TRUE(ZelRtpHeaderSetExtension(&h, ZEL_RTP_HEADER_ExtensionProfileOneByte, &block));
    ZelDataBufferDestruct(&block);
    // With three CSRCs this is 12 + 12 + 4 + 16 = 44 bytes: fixed part, CSRCs, extension header
    // and padded block.
    Bytes out(ZelRtpHeaderGetLength(&h));
    ZelRtpHeaderWrite(&h, out.data());
    out.insert(out.end(), p.payload.begin(), p.payload.end());
    if (p.padding != 0) {
        // The count includes its own byte: 4 appends 00 00 00 04, and 1 appends only 01.
        out.insert(out.end(), p.padding - 1, 0);
        out.push_back(p.padding);
    }
    ZelRtpHeaderDestruct(&h);
    return out;
}

// Covers no, some and the maximum number of CSRCs, together with no padding, several bytes of it
// and the one-byte minimum. The tshark test spells out the decoded values, so a change here must
// be made there too.
const OurPacket kPackets[] = {
    {1000, 90000, 0, {'a', 'b', 'c'}, 0},
    {1001, 93000, 3, {1, 2, 3, 4, 5, 6, 7, 8}, 4},
    {1002, 96000, 15, Bytes(100, 0x5A), 1},
};

#ifdef ZEL_HAVE_GSTREAMER_RTP
// GStreamer's types are registered once per process.
void GstUp()
{
    // A function-local static runs its initializer on the first call only, so the tests can call
    // this alone or in either order.
    static const bool up = [] {
        gst_init(nullptr, nullptr);
        return true;
    }();
    (void)up;
}

// Copies the first element with this ID, since the pointer GStreamer returns leads into the mapped
// packet and must not outlive the mapping. An absent ID gives an empty vector, which compares like
// any other result.
Bytes OneByteElement(GstRTPBuffer *rtp, ZelUint8 id)
{
    gpointer data = nullptr;
    guint size = 0;
    if (!gst_rtp_buffer_get_extension_onebyte_header(rtp, id, 0, &data, &size)) return {};
    const auto *p = static_cast<const ZelUint8 *>(data);
    return Bytes(p, p + size);
}
#endif

TEST(ZelRtpPeers, GstreamerReadsOurHeadersCsrcsPaddingAndElements)
{
#ifndef ZEL_HAVE_GSTREAMER_RTP
    ZEL_REQUIRE_PEER(false, "GStreamer's RTP library (libgstreamer-plugins-base1.0-dev)");
#else
    GstUp();
    ASSERT_TRUE(ZelMediaPayloadInitialize());
    ZelLedgerAllocator ledger;
    for (const OurPacket &p : kPackets) {
        SCOPED_TRACE(p.seq);
        const Bytes wire = Write(p, ledger);
        GstBuffer *buffer = gst_buffer_new_memdup(wire.data(), wire.size());
        GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
        // Mapping also checks the packet's structure, and the accessors below depend on the
        // mapping until the unmap.
        ASSERT_TRUE(gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp));
        EXPECT_EQ(gst_rtp_buffer_get_version(&rtp), 2);
        EXPECT_TRUE(gst_rtp_buffer_get_marker(&rtp));
        EXPECT_EQ(gst_rtp_buffer_get_payload_type(&rtp), 111);
        EXPECT_EQ(gst_rtp_buffer_get_seq(&rtp), p.seq);
        EXPECT_EQ(gst_rtp_buffer_get_timestamp(&rtp), p.timestamp);
        EXPECT_EQ(gst_rtp_buffer_get_ssrc(&rtp), 0x5EED1234u);
        ASSERT_EQ(gst_rtp_buffer_get_csrc_count(&rtp), p.csrcs);
        for (ZelUint i = 0; i < p.csrcs; ++i) EXPECT_EQ(gst_rtp_buffer_get_csrc(&rtp, ZelUint8(i)), 0xC0000000u + i);
        EXPECT_EQ(gst_rtp_buffer_get_padding(&rtp), p.padding != 0);
        // Padding must not be counted: the second packet carries 8 payload bytes and 4 of padding,
        // and 8 is expected.
        EXPECT_EQ(gst_rtp_buffer_get_payload_len(&rtp), p.payload.size());
        const auto *payload = static_cast<const ZelUint8 *>(gst_rtp_buffer_get_payload(&rtp));
        EXPECT_EQ(Bytes(payload, payload + p.payload.size()), p.payload);
        EXPECT_TRUE(gst_rtp_buffer_get_extension(&rtp));
        EXPECT_EQ(OneByteElement(&rtp, 1), (Bytes{0xE2}));
        EXPECT_EQ(OneByteElement(&rtp, 2), (Bytes{0x00, 0xAB, 0xCD, 0x11, 0x22, 0x33, 0x44}));
        // The element is 24 bits wide and seq only 16, so the first byte is zero; 1000 gives 00 03
        // E8.
        EXPECT_EQ(OneByteElement(&rtp, 3), (Bytes{0x00, ZelUint8(p.seq >> 8), ZelUint8(p.seq)}));
        EXPECT_EQ(OneByteElement(&rtp, 4), Bytes{});
        gst_rtp_buffer_unmap(&rtp);
        gst_buffer_unref(buffer);
    }
    ZelMediaPayloadUninitialize();
#endif
}

TEST(ZelRtpPeers, WeReadWhatGstreamerBuilds)
{
#ifndef ZEL_HAVE_GSTREAMER_RTP
    ZEL_REQUIRE_PEER(false, "GStreamer's RTP library (libgstreamer-plugins-base1.0-dev)");
#else
    GstUp();
    ASSERT_TRUE(ZelMediaPayloadInitialize());
    ZelLedgerAllocator ledger;
    const struct {
        guint payloadLength;
        guint8 padding, csrcs;
        bool marker;
    } cases[] = {{10, 0, 0, false}, {7, 5, 2, true}, {2, 3, 15, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.payloadLength);
        GstBuffer *buffer = gst_rtp_buffer_new_allocate(c.payloadLength, c.padding, c.csrcs);
        GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
        ASSERT_TRUE(gst_rtp_buffer_map(buffer, GST_MAP_READWRITE, &rtp));
        gst_rtp_buffer_set_marker(&rtp, c.marker);
        gst_rtp_buffer_set_payload_type(&rtp, 97);
        gst_rtp_buffer_set_seq(&rtp, 0xFFFE);
        gst_rtp_buffer_set_timestamp(&rtp, 0x87654321);
        gst_rtp_buffer_set_ssrc(&rtp, 0xABCDEF01);
        for (guint8 i = 0; i < c.csrcs; ++i) gst_rtp_buffer_set_csrc(&rtp, i, 0x100u + i);
        auto *payload = static_cast<ZelUint8 *>(gst_rtp_buffer_get_payload(&rtp));
        for (guint i = 0; i < c.payloadLength; ++i) payload[i] = ZelUint8(i + 1);
        // ident is 15 characters and the closing NUL, 16 bytes in all, the most a one-byte element
        // can carry. energy is the seven-bit form of -30 with the top bit clear.
        const ZelUint8 energy = 0x62, ssq[3] = {0x12, 0x34, 0x56}, gen[3] = {4, 5, 6}, ident[16] = "selected-source";
        ASSERT_TRUE(gst_rtp_buffer_add_extension_onebyte_header(&rtp, 1, &energy, 1));
        ASSERT_TRUE(gst_rtp_buffer_add_extension_onebyte_header(&rtp, 3, ssq, 3));
        ASSERT_TRUE(gst_rtp_buffer_add_extension_onebyte_header(&rtp, 9, gen, 3));
        ASSERT_TRUE(gst_rtp_buffer_add_extension_onebyte_header(&rtp, 14, ident, 16));
        gst_rtp_buffer_unmap(&rtp);
        // Measured after the last element is added, so the size covers the extension. The extract
        // gathers the bytes into one run even when the buffer consists of several memory blocks.
        Bytes wire(gst_buffer_get_size(buffer));
        gst_buffer_extract(buffer, 0, wire.data(), wire.size());
        gst_buffer_unref(buffer);

        ZelDataBuffer packet;
        ASSERT_NE(ZelDataBufferConstruct(&packet, wire.size(), ledger), nullptr);
        ZelDataBufferWriteBytes(&packet, wire.data(), ZelUint(wire.size()));
        ZelRtpHeader h;
        ZelRtpHeaderConstruct(&h, ledger);
        ZelDataBuffer body = {};
        ASSERT_TRUE(ZelRtpHeaderAssignFromBuffer(&h, &packet, 1, &body));
        EXPECT_EQ(h.marker, c.marker);
        EXPECT_EQ(h.payloadType, 97);
        EXPECT_EQ(h.sequenceNumber, 0xFFFE);
        EXPECT_EQ(h.timestamp, 0x87654321u);
        EXPECT_EQ(h.ssrc, 0xABCDEF01u);
        ASSERT_EQ(h.csrcCount, c.csrcs);
        for (guint8 i = 0; i < c.csrcs; ++i) EXPECT_EQ(h.csrcs[i], 0x100u + i);
        EXPECT_EQ(h.padding, c.padding != 0);
        // The padding must be gone from the body: 7 payload bytes and 5 of padding give 7.
        // Stopping on a mismatch also keeps the loop below within the body.
        ASSERT_EQ(body.length, c.payloadLength);
        for (guint i = 0; i < c.payloadLength; ++i) EXPECT_EQ(body.data[i], i + 1);
        ASSERT_TRUE(h.extension);
        EXPECT_EQ(h.extensionProfile, ZEL_RTP_HEADER_ExtensionProfileOneByte);

        ZelMediaPayload properties;
        ASSERT_NE(ZelMediaPayloadConstruct(&properties, ledger), nullptr);
        ZelRtpExtensionHeaderParser parser;
        ZelRtpExtensionHeaderParserConstruct(&parser);
        // The IDs bound here must match those given to GStreamer above. Each parser stores its
        // result in properties under its own tag, where the checks below look it up.
        ZelRtpExtensionHeaderParserSetCallback(&parser, 1, ZelEnergyExtensionHeaderParse, nullptr);
        ZelRtpExtensionHeaderParserSetCallback(&parser, 3, ZelSessionSequenceExtensionHeaderParse, nullptr);
        ZelRtpExtensionHeaderParserSetCallback(&parser, 9, ZelSelSourceGenerationExtensionHeaderParse, nullptr);
        ZelRtpExtensionHeaderParserSetCallback(&parser, 14, ZelSelSourceIdentifierExtensionHeaderParse, nullptr);
        EXPECT_TRUE(ZelRtpExtensionHeaderParserParseExtension(&parser, &h.extensionData, &properties));
        const ZelMediaDescription *eng = ZelMediaPayloadGetEntry(&properties, ZEL_MEDIAPAYLOAD_TAG_Energy);
        ASSERT_NE(eng, nullptr);
        EXPECT_EQ(ZelEnergyPropertyGetLevel(eng), -30);
        EXPECT_EQ(eng->data.data[1], 0);
        ZelUint word = 0;
        // The wire bytes 12 34 56 are kept as one four-byte word in host order, so they are copied
        // into an integer and not compared byte by byte.
        std::memcpy(&word, ZelMediaPayloadGetEntry(&properties, ZEL_MEDIAPAYLOAD_TAG_SessionSequence)->data.data, 4);
        EXPECT_EQ(word, 0x123456u);
        const ZelMediaDescription *g = ZelMediaPayloadGetEntry(&properties, ZEL_MEDIAPAYLOAD_TAG_SelSourceGeneration);
        EXPECT_EQ(Bytes(g->data.data, g->data.data + g->data.length), (Bytes{4, 5, 6}));
        const ZelMediaDescription *s = ZelMediaPayloadGetEntry(&properties, ZEL_MEDIAPAYLOAD_TAG_SelSourceIdentifier);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(s->data.data)), "selected-source");
        // A word with the identifier's length follows its 16 bytes.
        std::memcpy(&word, s->data.data + 16, 4);
        EXPECT_EQ(word, 16u);

        ZelMediaPayloadDestruct(&properties);
        ZelDataBufferDestruct(&body);
        ZelRtpHeaderDestruct(&h);
        ZelDataBufferDestruct(&packet);
    }
    ZelMediaPayloadUninitialize();
#endif
}

// A capture file of IPv4 datagrams (raw IP link type) from 10.0.0.1:40000 to 10.0.0.2:5004.
void WritePcap(const std::string &path, const std::vector<Bytes> &packets)
{
    std::ofstream out(path, std::ios::binary);
    // The capture's own fields go out in host byte order; a reader learns which order that is from
    // the magic number written first. The IP and UDP headers are in network order instead and are
    // built byte by byte.
    auto u32 = [&](ZelUint v) { out.write(reinterpret_cast<const char *>(&v), 4); };
    auto u16 = [&](ZelUint16 v) { out.write(reinterpret_cast<const char *>(&v), 2); };
    u32(0xA1B2C3D4);
    u16(2);
    u16(4);
    u32(0);
    u32(0);
    u32(65535);
    u32(101); // raw IP
    ZelUint second = 1700000000;
    for (const Bytes &rtp : packets) {
        // Each length includes its own header: a 35-byte RTP packet gives 43 for UDP and 63 for
        // IP.
        const ZelUint16 udpLength = ZelUint16(8 + rtp.size());
        const ZelUint16 ipLength = ZelUint16(20 + udpLength);
        // The checksum at bytes 10 and 11 has to be zero while the sum is taken; the folded and
        // inverted sum is stored there afterwards.
        Bytes ip = {0x45, 0, ZelUint8(ipLength >> 8), ZelUint8(ipLength), 0, 0, 0x40, 0, 64, 17, 0, 0, 10, 0, 0, 1, 10, 0, 0, 2};
        ZelUint sum = 0;
        for (std::size_t i = 0; i < ip.size(); i += 2) sum += ZelUint(ip[i]) << 8 | ip[i + 1];
        while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
        ip[10] = ZelUint8(~sum >> 8);
        ip[11] = ZelUint8(~sum);
        // The ports are 0x9C40 (40000) and 0x138C (5004). A zero UDP checksum means that none was
        // computed, which IPv4 allows.
        const Bytes udp = {0x9C, 0x40, 0x13, 0x8C, ZelUint8(udpLength >> 8), ZelUint8(udpLength), 0, 0};
        u32(second++);
        u32(0);
        u32(ipLength);
        u32(ipLength);
        out.write(reinterpret_cast<const char *>(ip.data()), ip.size());
        out.write(reinterpret_cast<const char *>(udp.data()), udp.size());
        out.write(reinterpret_cast<const char *>(rtp.data()), rtp.size());
    }
}

// Returns what the command prints on standard output. The exit status is not looked at, and a
// command that cannot be started gives an empty string, so the caller has to judge the text.
std::string RunCommand(const std::string &command)
{
    std::string out;
    if (FILE *p = popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        pclose(p);
    }
    return out;
}

TEST(ZelRtpPeers, TsharkDecodesACaptureOfOurPackets)
{
    ZEL_REQUIRE_PEER(std::system("tshark -v >/dev/null 2>&1") == 0, "tshark (Debian package tshark)");
    ASSERT_TRUE(ZelMediaPayloadInitialize());
    ZelTempDir dir("zelrtp");
    const std::string pcap = dir.Path("ours.pcap");
    ZelLedgerAllocator ledger;
    std::vector<Bytes> packets;
    for (const OurPacket &p : kPackets) packets.push_back(Write(p, ledger));
    WritePcap(pcap, packets);

    const std::string fields =
        " -e rtp.version -e rtp.padding -e rtp.ext -e rtp.cc -e rtp.marker -e rtp.p_type -e rtp.seq -e rtp.timestamp"
        " -e rtp.ssrc -e rtp.ext.profile -e rtp.ext.rfc5285.id -e rtp.ext.rfc5285.len -e rtp.ext.rfc5285.data";
    // Port 5004 is tied to RTP explicitly and heuristic detection is off, so the decoding rests on
    // the port. A field that occurs several times, such as the element ID, prints all its values
    // joined by commas.
    const std::string out = RunCommand("timeout 60 tshark -r '" + pcap + "' -o rtp.heuristic_rtp:FALSE -d udp.port==5004,rtp" +
                                " -T fields -E separator=';' -E occurrence=a -E aggregator=, " + fields + " 2>/dev/null");
    std::vector<std::string> lines;
    for (std::size_t at = 0, nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.push_back(out.substr(at, nl - at));
    // The columns follow the order of the names in fields. The lengths 1,7,3 count data bytes
    // without the ID byte, and 0003e8 is 1000.
    const std::vector<std::string> expected = {
        "2;0;1;0;1;111;1000;90000;0x5eed1234;0xbede;1,2,3;1,7,3;e2,00abcd11223344,0003e8",
        "2;1;1;3;1;111;1001;93000;0x5eed1234;0xbede;1,2,3;1,7,3;e2,00abcd11223344,0003e9",
        "2;1;1;15;1;111;1002;96000;0x5eed1234;0xbede;1,2,3;1,7,3;e2,00abcd11223344,0003ea",
    };
    EXPECT_EQ(lines, expected) << out;
    ZelMediaPayloadUninitialize();
}

} // namespace rtppeers_test
