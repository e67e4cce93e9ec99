// link: zel_rtp zel_base zel_peer_gstrtp
// Parsing and writing one RTP header with 2 CSRCs and a 12-byte one-byte extension block in
// front of a 1,000-byte payload. The reference is GStreamer's RTP library doing the same: mapping
// a packet and reading every field, and building one with the same fields into a buffer.
// Run: taskset -c N build/bench/bench/ZelRtpHeader_bench (a Release tree: docs/benchmarks.md).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "Os/ZelOs.h"
#include "Rtp/ZelRtpHeader.h"

#ifdef ZEL_HAVE_GSTREAMER_RTP
#include <gst/gst.h>
#include <gst/rtp/gstrtpbuffer.h>
#endif

namespace {

// Times the parsing and the writing of one RTP header, each beside a GStreamer counterpart when
// that library is built in. A shared filler sets the fields, and a packet builder puts the written
// header in front of constant payload bytes, so both parsers read the same wire image. Setup and
// teardown stay outside the timed loops. The Zel cases draw on this malloc-backed allocator and
// destruct their objects before ZelOsUninitialize.
ZelAllocator gHeap = {[](ZelAllocator *, ZelSizeT n) { return std::malloc(n); },
                      [](ZelAllocator *, void *p, ZelSizeT) { std::free(p); }, ZEL_ALLOCATOR_NO_LIMIT, nullptr};

// Twelve bytes are three 32-bit words, the unit of the RTP extension length. A new size must stay
// a multiple of four and agree with the 3 given to gst_rtp_buffer_set_extension_data.
const std::vector<ZelUint8> kExtension = {0x10, 0xE2, 0x26, 0x00, 0xAB, 0xCD, 0x11, 0x22, 0x33, 0x44, 0x32, 0x00};

// Constructs h itself, so the caller passes raw storage and destructs it afterwards.
void Fill(ZelRtpHeader *h)
{
    ZelRtpHeaderConstruct(h, &gHeap);
    h->marker = true;
    h->payloadType = 96;
    h->sequenceNumber = 4711;
    h->timestamp = 90000;
    h->ssrc = 0x12345678;
    ZelRtpHeaderAddCsrc(h, 1);
    ZelRtpHeaderAddCsrc(h, 2);
    ZelDataBuffer ext;
    ZelDataBufferConstruct(&ext, kExtension.size(), &gHeap);
    ZelDataBufferWriteBytes(&ext, kExtension.data(), ZelUint(kExtension.size()));
    ZelRtpHeaderSetExtension(h, ZEL_RTP_HEADER_ExtensionProfileOneByte, &ext);
    // Only the local buffer ends here. The header is used after this, so it relies on
    // ZelRtpHeaderSetExtension having taken its own copy or reference.
    ZelDataBufferDestruct(&ext);
}

std::vector<ZelUint8> Packet()
{
    ZelRtpHeader h;
    Fill(&h);
    // By the RTP layout the header takes 12 + 2 * 4 + 4 + 12 = 36 bytes, so the vector holds 1036;
    // the 0x5A bytes after the header remain as payload.
    std::vector<ZelUint8> wire(ZelRtpHeaderGetLength(&h) + 1000, 0x5A);
    ZelRtpHeaderWrite(&h, wire.data());
    ZelRtpHeaderDestruct(&h);
    return wire;
}

void BM_ZelRtpHeaderParse(benchmark::State &state)
{
    ZelOsInitialize();
    const std::vector<ZelUint8> wire = Packet();
    ZelDataBuffer packet;
    ZelDataBufferConstruct(&packet, wire.size(), &gHeap);
    ZelDataBufferWriteBytes(&packet, wire.data(), ZelUint(wire.size()));
    ZelRtpHeader h;
    ZelRtpHeaderConstruct(&h, &gHeap);
    ZelDataBuffer payload = {};
    for (auto _ : state) {
        // The same h and payload are filled again on each pass with no destruct in between, so the
        // figure is for reusing a filled header, not for a first parse.
        bool ok = ZelRtpHeaderAssignFromBuffer(&h, &packet, 1, &payload);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(h.csrcs[1] + h.ssrc + payload.length + h.extensionData.length);
    }
    ZelDataBufferDestruct(&payload);
    ZelRtpHeaderDestruct(&h);
    ZelDataBufferDestruct(&packet);
    ZelOsUninitialize();
}
BENCHMARK(BM_ZelRtpHeaderParse);

void BM_ZelRtpHeaderWrite(benchmark::State &state)
{
    ZelOsInitialize();
    ZelRtpHeader h;
    Fill(&h);
    std::vector<ZelUint8> out(ZelRtpHeaderGetLength(&h) + 1000);
    for (auto _ : state) {
        h.sequenceNumber++;
        ZelUint8 *end = ZelRtpHeaderWrite(&h, out.data());
        benchmark::DoNotOptimize(end);
        benchmark::ClobberMemory();
    }
    ZelRtpHeaderDestruct(&h);
    ZelOsUninitialize();
}
BENCHMARK(BM_ZelRtpHeaderWrite);

#ifdef ZEL_HAVE_GSTREAMER_RTP
void BM_GstRtpBufferParse(benchmark::State &state)
{
    gst_init(nullptr, nullptr);
    const std::vector<ZelUint8> wire = Packet();
    GstBuffer *buffer = gst_buffer_new_memdup(wire.data(), wire.size());
    for (auto _ : state) {
        GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
        bool ok = gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp);
        benchmark::DoNotOptimize(ok);
        guint16 bits = 0;
        gpointer ext = nullptr;
        guint words = 0;
        gst_rtp_buffer_get_extension_data(&rtp, &bits, &ext, &words);
        benchmark::DoNotOptimize(gst_rtp_buffer_get_csrc(&rtp, 1) + gst_rtp_buffer_get_ssrc(&rtp) +
                                 gst_rtp_buffer_get_seq(&rtp) + gst_rtp_buffer_get_timestamp(&rtp) +
                                 gst_rtp_buffer_get_payload_len(&rtp) + words + gst_rtp_buffer_get_marker(&rtp) +
                                 gst_rtp_buffer_get_payload_type(&rtp));
        gst_rtp_buffer_unmap(&rtp);
    }
    gst_buffer_unref(buffer);
}
BENCHMARK(BM_GstRtpBufferParse);

void BM_GstRtpBufferWrite(benchmark::State &state)
{
    gst_init(nullptr, nullptr);
    // Reserves room for the payload and two CSRCs only. The extension is added inside the loop,
    // and since the buffer is kept, later passes find it already in place.
    GstBuffer *buffer = gst_rtp_buffer_new_allocate(1000, 0, 2);
    guint16 seq = 4711;
    for (auto _ : state) {
        GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
        gst_rtp_buffer_map(buffer, GST_MAP_WRITE, &rtp);
        gst_rtp_buffer_set_marker(&rtp, true);
        gst_rtp_buffer_set_payload_type(&rtp, 96);
        gst_rtp_buffer_set_seq(&rtp, seq++);
        gst_rtp_buffer_set_timestamp(&rtp, 90000);
        gst_rtp_buffer_set_ssrc(&rtp, 0x12345678);
        gst_rtp_buffer_set_csrc(&rtp, 0, 1);
        gst_rtp_buffer_set_csrc(&rtp, 1, 2);
        gst_rtp_buffer_set_extension_data(&rtp, 0xBEDE, 3);
        gpointer ext = nullptr;
        guint16 bits = 0;
        guint words = 0;
        // Setting the extension writes its profile and length but copies no data, so the block's
        // address is fetched here for the memcpy.
        gst_rtp_buffer_get_extension_data(&rtp, &bits, &ext, &words);
        std::memcpy(ext, kExtension.data(), kExtension.size());
        gst_rtp_buffer_unmap(&rtp);
        benchmark::ClobberMemory();
    }
    gst_buffer_unref(buffer);
}
BENCHMARK(BM_GstRtpBufferWrite);
#endif

} // namespace
