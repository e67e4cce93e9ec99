// link: zel_rtp zel_base zel_peer_gstrtp
// Parsing and writing an RTCP compound packet of an SR with one report block, an SDES with a CNAME
// and three generic NACKs, reusing one packet as the RTCP session does. The reference is
// GStreamer's RTCP library on the same octets: validating the buffer and reading every field of
// every packet, and building the same compound packet into a buffer.
// Run: taskset -c N build/bench/bench/ZelRtcpPacket_bench (a Release tree: docs/benchmarks.md).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "Rtp/ZelRtcpPacket.h"

#ifdef ZEL_HAVE_GSTREAMER_RTP
#include <gst/gst.h>
#include <gst/rtp/gstrtcpbuffer.h>
#endif

namespace {

// The size given on release is ignored because free does not need it.
ZelAllocator gHeap = {[](ZelAllocator *, ZelSizeT n) { return std::malloc(n); },
                      [](ZelAllocator *, void *p, ZelSizeT) { std::free(p); }, ZEL_ALLOCATOR_NO_LIMIT, nullptr};

// Turns the hex text into octets, two digits each; its 256 digits give 128 octets. Spaces only
// group the text for reading and may fall anywhere, even between the two digits of an octet.
std::string Wire()
{
    const char *hex = "81C8000C 11223344 E1234567 89ABCDEF 00001000 00000010 00000800"
                      " 55667788 40000005 0001FFFF 00000020 12345678 00010000"
                      " 81CA0006 11223344 0110 75736572406578616D706C652E636F6D 0000"
                      " 81CD0003 11223344 55667788 0064 8002 81CD0003 11223344 55667788 0080 0000"
                      " 81CD0003 11223344 55667788 00A0 0001";
    std::string out;
    // Holds the high digit while its partner is awaited, and -1 when none is waiting. For "81" the
    // first digit stores 8 and the second yields 8 << 4 | 1, which is 0x81.
    int nibble = -1;
    for (const char *p = hex; *p != '\0'; ++p) {
        // Digits of either case map to 0 to 15 and everything else to -1, which the next line
        // skips without touching the waiting digit.
        int v = *p >= '0' && *p <= '9' ? *p - '0' : *p >= 'A' && *p <= 'F' ? *p - 'A' + 10 : *p >= 'a' && *p <= 'f' ? *p - 'a' + 10 : -1;
        if (v < 0) continue;
        if (nibble < 0) nibble = v;
        else {
            out.push_back(char(nibble << 4 | v));
            nibble = -1;
        }
    }
    return out;
}

void BM_ZelRtcpPacketParse(benchmark::State &state)
{
    const std::string wire = Wire();
    ZelString in;
    // The length is passed explicitly because the octets contain zeros; the third one is already
    // zero, so a terminated string would end after two.
    ZelStringConstructCStrLen(&in, wire.data(), ZelUint(wire.size()), &gHeap);
    ZelRtcpPacket packet;
    ZelRtcpPacketConstruct(&packet, &gHeap);
    for (auto _ : state) {
        if (!ZelRtcpPacketAssignFromNetworkPacket(&packet, &in)) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(packet.begin);
    }
    // The SR, the SDES and three NACKs make five. Since one packet serves all rounds, the count
    // also shows that an assignment replaces the earlier subpackets instead of adding to them.
    if (ZelRtcpPacketSize(&packet) != 5) state.SkipWithError("not 5 subpackets");
    ZelRtcpPacketDestruct(&packet);
    ZelStringDestruct(&in);
}
BENCHMARK(BM_ZelRtcpPacketParse);

void BM_ZelRtcpPacketWrite(benchmark::State &state)
{
    const std::string wire = Wire();
    ZelString in, out;
    ZelStringConstructCStrLen(&in, wire.data(), ZelUint(wire.size()), &gHeap);
    ZelStringConstructDefault(&out, &gHeap);
    ZelRtcpPacket packet;
    ZelRtcpPacketConstruct(&packet, &gHeap);
    // Parsed once outside the loop, so that only writing is timed.
    ZelRtcpPacketAssignFromNetworkPacket(&packet, &in);
    ZelSizeT next = 0;
    for (auto _ : state) {
        if (!ZelRtcpPacketGetPartialNetworkPacket(&packet, &out, 0, 1500, nullptr, &next)) state.SkipWithError("write failed");
        benchmark::DoNotOptimize(out.buf);
    }
    // The limit of 1500 leaves ample room for the 128 octets, so a single call has to yield the
    // whole compound packet. As out is not emptied between rounds, equality also shows that each
    // call replaces its contents.
    if (std::string(ZelStringCStr(&out), out.size) != wire) state.SkipWithError("written octets differ");
    ZelRtcpPacketDestruct(&packet);
    ZelStringDestruct(&out);
    ZelStringDestruct(&in);
}
BENCHMARK(BM_ZelRtcpPacketWrite);

#ifdef ZEL_HAVE_GSTREAMER_RTP
void BM_GstRtcpBufferParse(benchmark::State &state)
{
    // Repeated initialization is harmless, so each GStreamer benchmark does it and can be run
    // alone through a filter.
    gst_init(nullptr, nullptr);
    const std::string wire = Wire();
    GstBuffer *buffer = gst_buffer_new_memdup(wire.data(), wire.size());
    for (auto _ : state) {
        if (!gst_rtcp_buffer_validate(buffer)) state.SkipWithError("invalid");
        // Mapping expects a freshly initialized structure, hence a new one each round.
        GstRTCPBuffer rtcp = GST_RTCP_BUFFER_INIT;
        gst_rtcp_buffer_map(buffer, GST_MAP_READ, &rtcp);
        GstRTCPPacket p;
        // Collects values from each packet so that the reads have a visible result; unsigned
        // wraparound does not matter here.
        guint32 sum = 0;
        for (gboolean more = gst_rtcp_buffer_get_first_packet(&rtcp, &p); more; more = gst_rtcp_packet_move_to_next(&p)) {
            switch (gst_rtcp_packet_get_type(&p)) {
            case GST_RTCP_TYPE_SR: {
                guint32 ssrc, rtpTime, packets, octets, ext, jitter, lsr, dlsr;
                guint64 ntp;
                guint8 fraction;
                gint32 lost;
                gst_rtcp_packet_sr_get_sender_info(&p, &ssrc, &ntp, &rtpTime, &packets, &octets);
                // This overwrites ssrc, so the sum takes the report block's source and not the
                // sender's.
                gst_rtcp_packet_get_rb(&p, 0, &ssrc, &fraction, &lost, &ext, &jitter, &lsr, &dlsr);
                sum += ssrc + ext;
                break;
            }
            case GST_RTCP_TYPE_SDES: {
                GstRTCPSDESType type;
                guint8 length;
                guint8 *data;
                // The library reads SDES through a cursor: the item has to be selected before its
                // first entry, and the entry before its contents. The data pointer refers to the
                // mapped buffer and is valid only until the unmap.
                gst_rtcp_packet_sdes_first_item(&p);
                gst_rtcp_packet_sdes_first_entry(&p);
                gst_rtcp_packet_sdes_get_entry(&p, &type, &length, &data);
                sum += length;
                break;
            }
            default:
                sum += gst_rtcp_packet_fb_get_media_ssrc(&p) + gst_rtcp_packet_fb_get_fci(&p)[1];
                break;
            }
        }
        gst_rtcp_buffer_unmap(&rtcp);
        benchmark::DoNotOptimize(sum);
    }
    gst_buffer_unref(buffer);
}
BENCHMARK(BM_GstRtcpBufferParse);

void BM_GstRtcpBufferWrite(benchmark::State &state)
{
    gst_init(nullptr, nullptr);
    // Each row is the last four octets of one NACK in Wire, already in network order, so it can be
    // copied without swapping.
    const guint8 pids[3][4] = {{0, 0x64, 0x80, 0x02}, {0, 0x80, 0, 0}, {0, 0xA0, 0, 1}};
    for (auto _ : state) {
        // A new buffer is allocated and released each round, whereas BM_ZelRtcpPacketWrite reuses
        // its output string.
        GstBuffer *buffer = gst_rtcp_buffer_new(1500);
        GstRTCPBuffer rtcp = GST_RTCP_BUFFER_INIT;
        gst_rtcp_buffer_map(buffer, GST_MAP_READWRITE, &rtcp);
        GstRTCPPacket p;
        gst_rtcp_buffer_add_packet(&rtcp, GST_RTCP_TYPE_SR, &p);
        gst_rtcp_packet_sr_set_sender_info(&p, 0x11223344, 0xE123456789ABCDEFull, 0x1000, 0x10, 0x800);
        // Fraction and loss count are separate arguments that share one word on the wire: 0x40 and
        // 5 become 40000005 in Wire.
        gst_rtcp_packet_add_rb(&p, 0x55667788, 0x40, 5, 0x1FFFF, 0x20, 0x12345678, 0x10000);
        gst_rtcp_buffer_add_packet(&rtcp, GST_RTCP_TYPE_SDES, &p);
        gst_rtcp_packet_sdes_add_item(&p, 0x11223344);
        // The length of 16 leaves out the literal's terminating zero.
        gst_rtcp_packet_sdes_add_entry(&p, GST_RTCP_SDES_CNAME, 16, reinterpret_cast<const guint8 *>("user@example.com"));
        for (const auto &fci : pids) {
            gst_rtcp_buffer_add_packet(&rtcp, GST_RTCP_TYPE_RTPFB, &p);
            gst_rtcp_packet_fb_set_type(&p, GST_RTCP_RTPFB_TYPE_NACK);
            gst_rtcp_packet_fb_set_sender_ssrc(&p, 0x11223344);
            gst_rtcp_packet_fb_set_media_ssrc(&p, 0x55667788);
            // The length counts 32-bit words, so 1 reserves the four octets copied next. It has to
            // be set before the copy, which would otherwise have no room in the packet.
            gst_rtcp_packet_fb_set_fci_length(&p, 1);
            std::memcpy(gst_rtcp_packet_fb_get_fci(&p), fci, 4);
        }
        // Unmapping also trims the buffer from its 1500 octets to those written, so it has to come
        // before the buffer is used.
        gst_rtcp_buffer_unmap(&rtcp);
        benchmark::DoNotOptimize(buffer);
        gst_buffer_unref(buffer);
    }
}
BENCHMARK(BM_GstRtcpBufferWrite);
#endif

} // namespace
