// Real peers of the RTCP packet model: GStreamer's RTCP library validates and reads every compound
// packet we write and writes compound packets we parse (SR with report blocks, SDES, BYE, a
// generic NACK of several entries, PLI, FIR); tshark decodes a capture of ours without a malformed
// packet. Under CI a missing peer fails.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Rtp/ZelRtcpPacket.h"
#include "Rtp/ZelRtpModule.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelPcap.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelTempDir.h"

#ifdef ZEL_HAVE_GSTREAMER_RTP
#include <gst/gst.h>
#include <gst/rtp/gstrtcpbuffer.h>
#endif

namespace rtcppeers_test {

using Bytes = std::vector<std::uint8_t>;

// Turns hex text into octets, pairing digits across gaps: "0064 8002" gives 00 64 80 02.
// Characters other than 0-9 and A-F are skipped without an error, lowercase letters included, so
// the constants in this test must stay uppercase. An odd digit left at the end is dropped.
Bytes FromHex(const char *text)
{
    Bytes out;
    // -1 means no high digit is waiting. Zero cannot serve as the marker, because 0 is itself a
    // valid high digit.
    int nibble = -1;
    for (const char *p = text; *p != '\0'; ++p) {
        int v;
        if (*p >= '0' && *p <= '9') v = *p - '0';
        else if (*p >= 'A' && *p <= 'F') v = *p - 'A' + 10;
        else continue;
        if (nibble < 0) nibble = v;
        else {
            out.push_back(std::uint8_t(nibble << 4 | v));
            nibble = -1;
        }
    }
    return out;
}

// Our compound packets, each built by our parser from these octets and written by our writer.
const char *const kOurs[] = {
    "82C80012 11223344 E1234567 89ABCDEF 00001000 00000010 00000800"
    " 55667788 40000005 0001FFFF 00000020 12345678 00010000 66778899 00FFFFFF 00020001 00000001 00000000 00000000"
    " 81CA0005 11223344 0105 6162636465 0206 4A6F7365 7068 00"
    " 81CB0003 11223344 04627965 21000000",
    "80C90001 11223344 81CD0003 11223344 55667788 0064 8002 81CD0003 11223344 55667788 0080 0000"
    " 81CE0002 11223344 55667788 84CE0004 11223344 00000000 55667788 07000000",
    "81C90007 11223344 55667788 40000005 0001FFFF 00000020 12345678 00010000"
    " 80CC0004 11223344 61626364 0102030405000000 82CD0004 11223344 00000000 55667788 0A0B0C0D"
    " 83CE0004 11223344 55667788 1C61 ABCDEF 000000 82CE0003 11223344 55667788 FFFFFFFF",
    "80C90001 11223344 85CE0004 11223344 00000000 55667788 07000011"
    " 86CE0004 11223344 00000007 55667788 07000011 87CD0003 11223344 55667788 DEADBEEF"
    " 89CE0003 11223344 55667788 01020304 82CA0004 11223344 00000000 55667788 00000000 82CB0002 11223344 55667788",
    // The system's own application-layer feedback, its old bandwidth feedback and its one-word
    // TMMBN (last: tshark's decoders know only the standard layouts of these and stop there).
    "80C90001 11223344 83CD0003 11223344 55667788 0A0B0C0D 8FCE000A 11223344 00000000 58710001 00000001 00000002 00000003 00000004 00000005 FFFFFFFA 000F4240"
    " 9ECD0007 11223344 00000000 00000001 00000002 00000003 00000004 00000005",
};

// Parses one kOurs string and writes it back, returning the written octets for a peer to check. It
// uses EXPECT and not ASSERT because a fatal GoogleTest assertion needs a void function; a failure
// is recorded and the caller still gets the octets.
Bytes WriteOurs(const char *hex, ZelAllocator *a)
{
    const Bytes wire = FromHex(hex);
    ZelString in, out;
    // The length is passed explicitly because the packets contain zero octets, at which a C string
    // would end.
    ZelStringConstructCStrLen(&in, reinterpret_cast<const char *>(wire.data()), ZelUint(wire.size()), a);
    ZelStringConstructDefault(&out, a);
    ZelRtcpPacket packet;
    ZelRtcpPacketConstruct(&packet, a);
    EXPECT_TRUE(ZelRtcpPacketAssignFromNetworkPacket(&packet, &in));
    ZelSizeT next = 0;
    EXPECT_TRUE(ZelRtcpPacketGetPartialNetworkPacket(&packet, &out, 0, 1500, nullptr, &next));
    // next must come back equal to the number of subpackets, which shows that this single call
    // wrote the compound packet to its end.
    EXPECT_EQ(next, ZelRtcpPacketSize(&packet));
    const auto *o = reinterpret_cast<const std::uint8_t *>(ZelStringCStr(&out));
    // The octets are copied out here because o points into out, which is destructed before the
    // function returns.
    Bytes written(o, o + out.size);
    // The comparison is octet for octet, so each kOurs string has to use exactly the padding and
    // packet order that our writer produces.
    EXPECT_EQ(written, wire);
    ZelRtcpPacketDestruct(&packet);
    ZelStringDestruct(&out);
    ZelStringDestruct(&in);
    return written;
}

// GoogleTest builds a new fixture object for each test, so every test starts with its own ledger.
// The ledger is destroyed only after TearDown has run.
class ZelRtcpPeers : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no packet is handled without
    // the module being initialized.
    void SetUp() override { ASSERT_TRUE(ZelRtpInitialize()); }
    void TearDown() override { ZelRtpUninitialize(); }
    ZelLedgerAllocator ledger;
};

#ifdef ZEL_HAVE_GSTREAMER_RTP
// The packet types GStreamer sees in a compound packet it validated.
std::vector<int> GstTypes(const Bytes &octets, GstRTCPBuffer *rtcp, GstBuffer **buffer)
{
    *buffer = gst_buffer_new_memdup(octets.data(), octets.size());
    std::vector<int> types;
    // GStreamer's validation requires a compound packet to begin with a sender or receiver report,
    // which is why every kOurs string starts with type C8 (200) or C9 (201).
    EXPECT_TRUE(gst_rtcp_buffer_validate(*buffer));
    // The mapping is left open for the caller, who reads on through rtcp and must then unmap it
    // and drop the buffer reference, in that order.
    EXPECT_TRUE(gst_rtcp_buffer_map(*buffer, GST_MAP_READ, rtcp));
    GstRTCPPacket p;
    for (gboolean more = gst_rtcp_buffer_get_first_packet(rtcp, &p); more; more = gst_rtcp_packet_move_to_next(&p))
        types.push_back(gst_rtcp_packet_get_type(&p));
    return types;
}
#endif

TEST_F(ZelRtcpPeers, GStreamerValidatesAndReadsWhatWeWrite)
{
#ifndef ZEL_HAVE_GSTREAMER_RTP
    ZEL_REQUIRE_PEER(false, "GStreamer's RTCP library (Debian package libgstreamer-plugins-base1.0-dev)");
#else
    // Repeated calls to gst_init are harmless, so each GStreamer test makes its own and can be run
    // alone through a filter.
    gst_init(nullptr, nullptr);
    // One list per kOurs string, in the same order; a new string needs a new list here. The
    // numbers are the RTCP packet types: 200 SR, 201 RR, 202 SDES, 203 BYE, 204 APP, 205 transport
    // feedback, 206 payload-specific feedback.
    const std::vector<std::vector<int>> expected = {{200, 202, 203}, {201, 205, 205, 206, 206}, {201, 204, 205, 206, 206}, {201, 206, 206, 205, 206, 202, 203}, {201, 205, 206, 205}};
    for (std::size_t k = 0; k < std::size(kOurs); ++k) {
        SCOPED_TRACE(k);
        GstRTCPBuffer rtcp = GST_RTCP_BUFFER_INIT;
        GstBuffer *buffer = nullptr;
        // The vector from WriteOurs is a temporary, but the GstBuffer holds its own duplicate of
        // the octets and can be read after this statement.
        EXPECT_EQ(GstTypes(WriteOurs(kOurs[k], ledger), &rtcp, &buffer), expected[k]);
        GstRTCPPacket p;
        // GstTypes walked the packets with a cursor of its own, so the detailed checks start again
        // from the first packet.
        ASSERT_TRUE(gst_rtcp_buffer_get_first_packet(&rtcp, &p));
        if (k == 0) {
            guint32 ssrc, rtpTime, packets, octets;
            guint64 ntp;
            gst_rtcp_packet_sr_get_sender_info(&p, &ssrc, &ntp, &rtpTime, &packets, &octets);
            EXPECT_EQ(ssrc, 0x11223344u);
            // The 64-bit NTP timestamp is the two words E1234567 and 89ABCDEF joined, high word
            // first.
            EXPECT_EQ(ntp, 0xE123456789ABCDEFull);
            EXPECT_EQ(packets, 0x10u);
            ASSERT_EQ(gst_rtcp_packet_get_rb_count(&p), 2u);
            guint8 fraction;
            gint32 lost;
            guint32 ext, jitter, lsr, dlsr;
            // Report blocks are counted from 0, so index 1 is the second block, the one whose
            // source is 66778899.
            gst_rtcp_packet_get_rb(&p, 1, &ssrc, &fraction, &lost, &ext, &jitter, &lsr, &dlsr);
            EXPECT_EQ(ssrc, 0x66778899u);
            EXPECT_EQ(lost, -1); // 0xFFFFFF as GStreamer reads it
            EXPECT_EQ(ext, 0x20001u);
            ASSERT_TRUE(gst_rtcp_packet_move_to_next(&p));
            // What RTCP calls a chunk, GStreamer calls an item, and the fields inside it are
            // entries. The cursor must be placed on an item and then on an entry before an entry
            // can be read.
            ASSERT_TRUE(gst_rtcp_packet_sdes_first_item(&p));
            ASSERT_TRUE(gst_rtcp_packet_sdes_first_entry(&p));
            GstRTCPSDESType type;
            guint8 length;
            guint8 *data;
            ASSERT_TRUE(gst_rtcp_packet_sdes_get_entry(&p, &type, &length, &data));
            EXPECT_EQ(type, GST_RTCP_SDES_CNAME);
            // SDES text carries a length and no terminating zero. The octets 01 05 6162636465 are
            // type 1, length 5 and "abcde", so the string is built from pointer and length.
            EXPECT_EQ(std::string(reinterpret_cast<char *>(data), length), "abcde");
            ASSERT_TRUE(gst_rtcp_packet_sdes_next_entry(&p));
            ASSERT_TRUE(gst_rtcp_packet_sdes_get_entry(&p, &type, &length, &data));
            EXPECT_EQ(std::string(reinterpret_cast<char *>(data), length), "Joseph");
            ASSERT_TRUE(gst_rtcp_packet_move_to_next(&p));
            EXPECT_EQ(gst_rtcp_packet_bye_get_nth_ssrc(&p, 0), 0x11223344u);
            gchar *reason = gst_rtcp_packet_bye_get_reason(&p);
            EXPECT_STREQ(reason, "bye!");
            // GStreamer returns the reason as a newly allocated string that belongs to the caller.
            g_free(reason);
        } else if (k == 1) {
            ASSERT_TRUE(gst_rtcp_packet_move_to_next(&p));
            EXPECT_EQ(gst_rtcp_packet_fb_get_type(&p), GST_RTCP_RTPFB_TYPE_NACK);
            EXPECT_EQ(gst_rtcp_packet_fb_get_media_ssrc(&p), 0x55667788u);
            // GStreamer counts feedback control information in 32-bit words, so 1 stands for the
            // four octets compared next.
            ASSERT_EQ(gst_rtcp_packet_fb_get_fci_length(&p), 1u);
            // 0064 is packet 100 and 8002 is the mask of further losses. Bit i stands for packet
            // 100 + i + 1, so bits 1 and 15 report 102 and 116.
            EXPECT_EQ(Bytes(gst_rtcp_packet_fb_get_fci(&p), gst_rtcp_packet_fb_get_fci(&p) + 4), FromHex("0064 8002"));
            ASSERT_TRUE(gst_rtcp_packet_move_to_next(&p));
            // Two moves are needed: the first lands on the second NACK, which is passed over, and
            // this one on the PLI.
            ASSERT_TRUE(gst_rtcp_packet_move_to_next(&p));
            EXPECT_EQ(gst_rtcp_packet_fb_get_type(&p), GST_RTCP_PSFB_TYPE_PLI);
            ASSERT_TRUE(gst_rtcp_packet_move_to_next(&p));
            EXPECT_EQ(gst_rtcp_packet_fb_get_type(&p), GST_RTCP_PSFB_TYPE_FIR);
            // One FIR entry takes two words: the target source, then a sequence number octet
            // followed by three reserved octets.
            EXPECT_EQ(gst_rtcp_packet_fb_get_fci_length(&p), 2u);
        }
        gst_rtcp_buffer_unmap(&rtcp);
        gst_buffer_unref(buffer);
    }
#endif
}

// The system's four feedback kinds, built from records and written by us: GStreamer validates the
// compound packet and reads each as payload-specific feedback of FMT 15 with the sender, media
// source and FCI octets of its layout.
TEST_F(ZelRtcpPeers, GStreamerReadsOurApplicationFeedbackAsPsfbFmt15)
{
#ifndef ZEL_HAVE_GSTREAMER_RTP
    ZEL_REQUIRE_PEER(false, "GStreamer's RTCP library (Debian package libgstreamer-plugins-base1.0-dev)");
#else
    gst_init(nullptr, nullptr);
    ZelRtcpPacket packet;
    ZelRtcpPacketConstruct(&packet, ledger);
    // One subpacket variable is reused for all five kinds. Those constructed with the allocator
    // are destructed after being appended, before s is built again; the two built directly in
    // their union member take no allocator.
    ZelRtcpSubpacket s;
    ZelRtcpRrConstruct(&s, ledger);
    s.rr.ssrc = 5;
    ASSERT_TRUE(ZelRtcpPacketAppendSubpacket(&packet, &s));
    ZelRtcpSubpacketDestruct(&s);
    // The value 1000000 is 0x000F4240, the second word of the first expected FCI.
    ZelRtcpPsfbAfbAlbrConstruct(&s.psfb.afb.albr, 5, 1000000);
    ASSERT_TRUE(ZelRtcpPacketAppendSubpacket(&packet, &s));
    ZelRtcpPsfbAfbShowConstruct(&s, 5, 0x55667788, 9, ledger);
    // The second value exceeds 32 bits on purpose of range: 300 is written in two octets as 012C,
    // 0x100000000 in five as 01 00000000. The octet ahead of each equals id << 3 | (octets - 1),
    // giving 1 << 3 | 1 = 09 and 31 << 3 | 4 = FC. Two zero octets then fill the last word.
    const ZelRtcpPsfbAfbShowParameter params[] = {{1, 300}, {31, 0x100000000ull}};
    for (const ZelRtcpPsfbAfbShowParameter &p : params)
        ASSERT_TRUE(ZelVector_ZelRtcpPsfbAfbShowParameterPushBack(&s.psfb.afb.show.parameters, &p));
    ASSERT_TRUE(ZelRtcpPacketAppendSubpacket(&packet, &s));
    ZelRtcpSubpacketDestruct(&s);
    ZelRtcpPsfbAfbShowAckConstruct(&s.psfb.afb.showAck, 5, 0x55667788, 9, 0x01020304);
    ASSERT_TRUE(ZelRtcpPacketAppendSubpacket(&packet, &s));
    ZelRtcpPsfbAfbLirConstruct(&s, 5, ledger);
    ZelRtcpPsfbAfbLirEntry e;
    // These arguments reappear in the last expected FCI: 0A0B0C0D, 02, 97 as 61, the length 5 as
    // 0005, then "hello" with three zero octets to complete the word.
    ASSERT_NE(ZelRtcpPsfbAfbLirEntryConstruct(&e, 0x0A0B0C0D, 2, 97, "hello", 5, ledger), nullptr);
    ASSERT_TRUE(ZelVector_ZelRtcpPsfbAfbLirEntryPushBack(&s.psfb.afb.lir.entries, &e));
    ZelRtcpPsfbAfbLirEntryDestruct(&e);
    ASSERT_TRUE(ZelRtcpPacketAppendSubpacket(&packet, &s));
    ZelRtcpSubpacketDestruct(&s);
    ZelString out;
    ZelStringConstructDefault(&out, ledger);
    ZelSizeT next = 0;
    ASSERT_TRUE(ZelRtcpPacketGetPartialNetworkPacket(&packet, &out, 0, 1500, nullptr, &next));
    const auto *o = reinterpret_cast<const std::uint8_t *>(ZelStringCStr(&out));
    const Bytes written(o, o + out.size);
    ZelStringDestruct(&out);
    ZelRtcpPacketDestruct(&packet);

    // Rows follow the order in which the feedback was appended. The leading receiver report has no
    // row, because the loop below moves off it before its first check.
    struct Expected {
        std::uint32_t media;
        const char *fci;
    } const expected[] = {
        {0, "58710002 000F4240"},
        {0x55667788, "58710003 0909012C FC010000 00000000"},
        {0x55667788, "58710004 01020304 09000000"},
        {0, "58710005 0A0B0C0D 02610005 68656C6C 6F000000"},
    };
    GstRTCPBuffer rtcp = GST_RTCP_BUFFER_INIT;
    GstBuffer *buffer = nullptr;
    EXPECT_EQ(GstTypes(written, &rtcp, &buffer), (std::vector<int>{201, 206, 206, 206, 206}));
    GstRTCPPacket p;
    ASSERT_TRUE(gst_rtcp_buffer_get_first_packet(&rtcp, &p));
    for (const Expected &x : expected) {
        SCOPED_TRACE(x.fci);
        ASSERT_TRUE(gst_rtcp_packet_move_to_next(&p));
        EXPECT_EQ(gst_rtcp_packet_fb_get_type(&p), GST_RTCP_PSFB_TYPE_AFB);
        EXPECT_EQ(gst_rtcp_packet_fb_get_sender_ssrc(&p), 5u);
        EXPECT_EQ(gst_rtcp_packet_fb_get_media_ssrc(&p), x.media);
        const Bytes fci = FromHex(x.fci);
        // Words are converted to octets here. The check is fatal because the comparison below
        // reads fci.size() octets from GStreamer's buffer and must not run past a shorter FCI.
        ASSERT_EQ(gst_rtcp_packet_fb_get_fci_length(&p) * 4u, fci.size());
        const std::uint8_t *data = gst_rtcp_packet_fb_get_fci(&p);
        EXPECT_EQ(Bytes(data, data + fci.size()), fci);
    }
    // No packet may follow the fourth feedback, so an extra one from our writer would fail here.
    EXPECT_FALSE(gst_rtcp_packet_move_to_next(&p));
    gst_rtcp_buffer_unmap(&rtcp);
    gst_buffer_unref(buffer);
#endif
}

TEST_F(ZelRtcpPeers, WeParseWhatGStreamerWrites)
{
#ifndef ZEL_HAVE_GSTREAMER_RTP
    ZEL_REQUIRE_PEER(false, "GStreamer's RTCP library (Debian package libgstreamer-plugins-base1.0-dev)");
#else
    gst_init(nullptr, nullptr);
    GstBuffer *buffer = gst_rtcp_buffer_new(1400);
    GstRTCPBuffer rtcp = GST_RTCP_BUFFER_INIT;
    ASSERT_TRUE(gst_rtcp_buffer_map(buffer, GST_MAP_READWRITE, &rtcp));
    GstRTCPPacket p;
    // Each add moves p to the new packet, so the setters that follow always act on the packet
    // added last.
    ASSERT_TRUE(gst_rtcp_buffer_add_packet(&rtcp, GST_RTCP_TYPE_SR, &p));
    gst_rtcp_packet_sr_set_sender_info(&p, 0x11223344, 0xE123456789ABCDEFull, 90000, 7, 700);
    ASSERT_TRUE(gst_rtcp_packet_add_rb(&p, 0x55667788, 64, 5, 0x1FFFF, 32, 0x12345678, 0x10000));
    // A loss of -1 goes into a 24-bit field as FFFFFF. Our parser is expected to give back those
    // raw bits without extending the sign, as checked further down.
    ASSERT_TRUE(gst_rtcp_packet_add_rb(&p, 0x66778899, 0, -1, 0x20001, 1, 0, 0));
    ASSERT_TRUE(gst_rtcp_buffer_add_packet(&rtcp, GST_RTCP_TYPE_SDES, &p));
    ASSERT_TRUE(gst_rtcp_packet_sdes_add_item(&p, 0x11223344));
    ASSERT_TRUE(gst_rtcp_packet_sdes_add_entry(&p, GST_RTCP_SDES_CNAME, 6, reinterpret_cast<const guint8 *>("abcdef")));
    ASSERT_TRUE(gst_rtcp_buffer_add_packet(&rtcp, GST_RTCP_TYPE_RTPFB, &p));
    gst_rtcp_packet_fb_set_type(&p, GST_RTCP_RTPFB_TYPE_NACK);
    gst_rtcp_packet_fb_set_sender_ssrc(&p, 0x11223344);
    gst_rtcp_packet_fb_set_media_ssrc(&p, 0x55667788);
    // The length, again in words, has to be set before the FCI is filled, since it reserves the
    // room: 3 words for the 12 octets copied next.
    ASSERT_TRUE(gst_rtcp_packet_fb_set_fci_length(&p, 3));
    std::memcpy(gst_rtcp_packet_fb_get_fci(&p), FromHex("00648002 00800000 01000001").data(), 12);
    ASSERT_TRUE(gst_rtcp_buffer_add_packet(&rtcp, GST_RTCP_TYPE_PSFB, &p));
    gst_rtcp_packet_fb_set_type(&p, GST_RTCP_PSFB_TYPE_PLI);
    gst_rtcp_packet_fb_set_sender_ssrc(&p, 0x11223344);
    gst_rtcp_packet_fb_set_media_ssrc(&p, 0x55667788);
    ASSERT_TRUE(gst_rtcp_buffer_add_packet(&rtcp, GST_RTCP_TYPE_PSFB, &p));
    gst_rtcp_packet_fb_set_type(&p, GST_RTCP_PSFB_TYPE_FIR);
    gst_rtcp_packet_fb_set_sender_ssrc(&p, 0x11223344);
    // A FIR names its target inside the FCI entry, here 55667788, so the media source in the
    // header is 0.
    gst_rtcp_packet_fb_set_media_ssrc(&p, 0);
    ASSERT_TRUE(gst_rtcp_packet_fb_set_fci_length(&p, 2));
    std::memcpy(gst_rtcp_packet_fb_get_fci(&p), FromHex("55667788 09000000").data(), 8);
    ASSERT_TRUE(gst_rtcp_buffer_add_packet(&rtcp, GST_RTCP_TYPE_BYE, &p));
    ASSERT_TRUE(gst_rtcp_packet_bye_add_ssrc(&p, 0x11223344));
    ASSERT_TRUE(gst_rtcp_packet_bye_add_ssrc(&p, 0x55667788));
    // Unmapping a buffer that was mapped for writing also trims it to the packets added, so the
    // map taken next covers those octets and not all 1400.
    gst_rtcp_buffer_unmap(&rtcp);

    GstMapInfo map;
    ASSERT_TRUE(gst_buffer_map(buffer, &map, GST_MAP_READ));
    ZelString in;
    // The string is built while the map is open, because map.data must not be used once the buffer
    // is unmapped.
    ZelStringConstructCStrLen(&in, reinterpret_cast<const char *>(map.data), ZelUint(map.size), ledger);
    gst_buffer_unmap(buffer, &map);
    gst_buffer_unref(buffer);
    ZelRtcpPacket packet;
    ZelRtcpPacketConstruct(&packet, ledger);
    ASSERT_TRUE(ZelRtcpPacketAssignFromNetworkPacket(&packet, &in));
    std::vector<ZelUint> types;
    for (ZelSizeT i = 0; i < ZelRtcpPacketSize(&packet); ++i) types.push_back(ZelRtcpSubpacketGetType(ZelRtcpPacketAt(&packet, i)));
    // GStreamer wrote six packets but we expect eight subpackets: our parser turns the one NACK
    // packet with three entries into three subpackets. The NACKs therefore sit at indexes 2 to 4,
    // the PLI at 5, the FIR at 6 and the BYE at 7.
    EXPECT_EQ(types, (std::vector<ZelUint>{200, 202, 205, 205, 205, 206, 206, 203}));
    const ZelRtcpSr *sr = ZelRtcpSubpacketGetSr(ZelRtcpPacketAt(&packet, 0));
    EXPECT_EQ(sr->ntpTimestamp, 0xE123456789ABCDEFull);
    EXPECT_EQ(sr->rtpTimestamp, 90000u);
    ASSERT_EQ(ZelVectorSize(ZelRtcpReportBlock)(&sr->reportBlocks), 2u);
    EXPECT_EQ(sr->reportBlocks.begin[0].cumulativeLost, 5u);
    EXPECT_EQ(sr->reportBlocks.begin[1].cumulativeLost, 0xFFFFFFu);
    EXPECT_EQ(sr->reportBlocks.begin[0].delaySinceLastSr, 0x10000u);
    const ZelRtcpSdes *sdes = ZelRtcpSubpacketGetSdes(ZelRtcpPacketAt(&packet, 1));
    ASSERT_EQ(ZelVectorSize(ZelRtcpSdesChunk)(&sdes->chunks), 1u);
    EXPECT_TRUE(ZelStringEqualCStr(&sdes->chunks.begin->items.begin->value, "abcdef"));
    // The three NACK entries in decimal and hex: 0064 is 100, 0080 is 128 and 0100 is 256, each
    // with the mask from its second half.
    const int pids[] = {100, 128, 256}, blps[] = {0x8002, 0, 1};
    for (int k = 0; k < 3; ++k) {
        ZelRtcpRtpfbNack *n = ZelRtcpRtpfbGetNack(ZelRtcpSubpacketGetRtpfb(ZelRtcpPacketAt(&packet, ZelSizeT(2 + k))));
        EXPECT_EQ(n->pid, pids[k]);
        EXPECT_EQ(n->blp, blps[k]);
    }
    EXPECT_EQ(ZelRtcpPsfbGetFeedbackMessageType(ZelRtcpSubpacketGetPsfb(ZelRtcpPacketAt(&packet, 5))), ZelUint(ZEL_RTCPPSFB_TYPE_PLI));
    const ZelRtcpPsfbFir *fir = ZelRtcpPsfbGetFir(ZelRtcpSubpacketGetPsfb(ZelRtcpPacketAt(&packet, 6)));
    EXPECT_EQ(fir->entries.begin->ssrc, 0x55667788u);
    EXPECT_EQ(fir->entries.begin->seqNr, 9);
    const ZelRtcpBye *bye = ZelRtcpSubpacketGetBye(ZelRtcpPacketAt(&packet, 7));
    ASSERT_EQ(ZelVectorSize(ZelRtpSourceId)(&bye->sources), 2u);
    EXPECT_EQ(bye->sources.begin[1], 0x55667788u);
    ZelRtcpPacketDestruct(&packet);
    ZelStringDestruct(&in);
#endif
}

TEST_F(ZelRtcpPeers, TsharkFindsNoMalformedPacketInACaptureOfOurs)
{
    // The shell returns a nonzero status when tshark cannot be found or started, so only 0 counts
    // as present.
    ZEL_REQUIRE_PEER(std::system("tshark -v >/dev/null 2>&1") == 0, "tshark (Debian package tshark)");
    ZelTempDir dir("zelrtcp");
    const std::string pcap = dir.Path("ours.pcap");
    std::vector<Bytes> datagrams;
    // The bound k + 1 leaves out the last kOurs string. A new string meant for tshark must go
    // before it and needs its own line in the expected types below.
    for (std::size_t k = 0; k + 1 < std::size(kOurs); ++k) datagrams.push_back(WriteOurs(kOurs[k], ledger));
    zeltest::WriteUdpPcap(pcap, datagrams, 5005);
    // Without -d tshark would not be told to treat this port as RTCP. The port must match the one
    // given to WriteUdpPcap, and timeout ends a run that hangs.
    const std::string decode = "timeout 60 tshark -r '" + pcap + "' -d udp.port==5005,rtcp ";
    // occurrence=a prints the type of every packet in a datagram, and the aggregator joins them
    // with commas, giving one line per datagram.
    const std::string types = zeltest::RunCommandOutput(decode + "-T fields -E occurrence=a -E aggregator=, -e rtcp.pt 2>/dev/null");
    EXPECT_EQ(types, "200,202,203\n201,205,205,206,206\n201,204,205,206,206\n201,206,206,205,206,202,203\n");
    // The filter prints only malformed datagrams or those with an error-level note. A run that
    // failed would print nothing as well, so the types check above is what shows that tshark
    // really decoded the capture.
    const std::string malformed = zeltest::RunCommandOutput(decode + "-Y '_ws.malformed || _ws.expert.severity >= error' 2>/dev/null");
    EXPECT_EQ(malformed, "");
}

} // namespace rtcppeers_test
