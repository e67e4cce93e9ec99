// link: zel_mediapayload zel_base zel_peer_gstrtp
// FEC (RFC 5109, level 0) on the send and the receive side.
//
// XOR: ZelUlpFecXorBytes over 64, 1,200 and 16,384 bytes against a plain byte loop (as the
// compiler makes it) and memcpy of the same length (the floor: one read and one write stream).
//
// Protect and recover, per frame of 10 media packets of 1,100 to 1,199 payload bytes sharing one
// timestamp, with one FEC packet per frame written in the stream's numbering after the frame:
//   - ours: every packet through ZelUlpFecInOrderSender, the frame's FEC packet written with
//     ZelUlpFecPacketEncodePayload; receiving, 9 media packets and the FEC packet parsed from fresh
//     copies of their bytes into ZelUlpFecReceiver, which rebuilds the fourth packet;
//   - GStreamer: the same packets copied into buffers and pushed through a playing
//     appsrc ! rtpulpfecenc percentage=10 multipacket=true ! appsink (the frame's 10 packets and the
//     previous frame's FEC packet pulled: the encoder closes a frame when the next one begins), and
//     through appsrc ! rtpstorage ! rtpulpfecdec ! appsink with the loss announced as a jitter
//     buffer does (11 packets pulled: the decoder passes the FEC packet on; its recovered count
//     checked at the end).
// GStreamer's figures include its pipeline's hand-over of every packet (the ulpfec elements have
// no API outside a pipeline); they are what a GStreamer application pays per frame.
// Run: taskset -c N build/bench/bench/ZelUlpFec_bench
// (figures measured so far: bench/results/transport.md).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "MediaPayload/ZelMediaPayload.h"
#include "MediaPayload/ZelUlpFecInOrderSender.h"
#include "MediaPayload/ZelUlpFecPacket.h"
#include "MediaPayload/ZelUlpFecReceiver.h"

#ifdef ZEL_HAVE_GSTREAMER_RTP
#include <gst/gst.h>
#endif

namespace {

using Bytes = std::vector<std::uint8_t>;

ZelAllocator gHeap = {[](ZelAllocator *, ZelSizeT n) { return std::malloc(n); },
                      [](ZelAllocator *, void *p, ZelSizeT) { std::free(p); }, ZEL_ALLOCATOR_NO_LIMIT, nullptr};

constexpr ZelUint kFrame = 10;
constexpr ZelUint kLost = 3;
constexpr ZelUint32 kSsrc = 0x5EED0003;

// --- XOR ---------------------------------------------------------------------------------------

// op(a, b, n) on two buffers of state.range(0) bytes, a written, every iteration.
template <class Op> void OverBytes(benchmark::State &state, Op op)
{
    Bytes a(std::size_t(state.range(0)), 0x5A), b(a.size(), 0xC3);
    for (auto _ : state) {
        op(a.data(), b.data(), a.size());
        benchmark::DoNotOptimize(a.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * state.range(0));
}

void XorBytes(benchmark::State &state)
{
    OverBytes(state, [](std::uint8_t *d, const std::uint8_t *s, std::size_t n) { ZelUlpFecXorBytes(d, s, n); });
}

void XorByteLoop(benchmark::State &state)
{
    OverBytes(state, [](std::uint8_t *d, const std::uint8_t *s, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) d[i] ^= s[i];
    });
}

void Memcpy(benchmark::State &state)
{
    OverBytes(state, [](std::uint8_t *d, const std::uint8_t *s, std::size_t n) { std::memcpy(d, s, n); });
}

BENCHMARK(XorBytes)->Arg(64)->Arg(1200)->Arg(16384);
BENCHMARK(XorByteLoop)->Arg(64)->Arg(1200)->Arg(16384);
BENCHMARK(Memcpy)->Arg(64)->Arg(1200)->Arg(16384);

// --- One frame and its FEC packet, renumbered per iteration -------------------------------------

void Put16(std::uint8_t *p, ZelUint v)
{
    p[0] = std::uint8_t(v >> 8);
    p[1] = std::uint8_t(v);
}
void Put32(std::uint8_t *p, ZelUint32 v)
{
    Put16(p, v >> 16);
    Put16(p + 2, v & 0xFFFF);
}

// The frame's wire packets: media 0 to 9, then the FEC packet (payload type 122). With an even
// number of packets of one timestamp the FEC packet's timestamp recovery is 0 whatever the
// timestamp, so frame n is the template with its numbers and timestamps rewritten.
struct Frame {
    std::vector<Bytes> packets;

    Frame()
    {
        ZelUlpFecInOrderSender sender;
        ZelUlpFecInOrderSenderConstruct(&sender, &gHeap);
        ZelList_ZelSharedPtr_ZelUlpFecPacket completed;
        ZelList_ZelSharedPtr_ZelUlpFecPacketConstruct(&completed, &gHeap);
        for (ZelUint k = 0; k < kFrame; ++k) {
            ZelRtpHeader h;
            ZelRtpHeaderConstruct(&h, &gHeap);
            h.sequenceNumber = ZelUint16(k);
            h.payloadType = 96;
            h.marker = k + 1 == kFrame;
            h.ssrc = kSsrc;
            ZelDataBuffer payload;
            const ZelUint length = 1100 + (k * 37) % 100;
            ZelDataBufferConstruct(&payload, length, &gHeap);
            for (ZelUint i = 0; i < length; ++i) payload.data[i] = std::uint8_t(k * 7 + i);
            payload.length = length;
            ZelUlpFecInOrderSenderProcessPacket(&sender, &h, &payload, h.marker, nullptr, &completed);
            Append(&h, &payload);
            ZelDataBufferDestruct(&payload);
            ZelRtpHeaderDestruct(&h);
        }
        ZelDataBuffer fec;
        ZelDataBufferConstruct(&fec, 0, &gHeap);
        ZelUlpFecPacketEncodePayload(
            ZelSharedPtr_ZelUlpFecPacketGet(
                ZelList_ZelSharedPtr_ZelUlpFecPacketIteratorContentOf(ZelList_ZelSharedPtr_ZelUlpFecPacketBegin(&completed))),
            &fec, &gHeap);
        ZelRtpHeader h;
        ZelRtpHeaderConstruct(&h, &gHeap);
        h.payloadType = 122;
        h.ssrc = kSsrc;
        Append(&h, &fec);
        ZelRtpHeaderDestruct(&h);
        ZelDataBufferDestruct(&fec);
        ZelList_ZelSharedPtr_ZelUlpFecPacketDestruct(&completed);
        ZelUlpFecInOrderSenderDestruct(&sender);
    }

    // The packet's bytes, header and payload, after the others.
    void Append(const ZelRtpHeader *h, const ZelDataBuffer *payload)
    {
        Bytes packet(ZelRtpHeaderGetLength(h));
        ZelRtpHeaderWrite(h, packet.data());
        packet.insert(packet.end(), payload->data, payload->data + payload->length);
        packets.push_back(std::move(packet));
    }

    // Frame n: numbers from n * 11, timestamp n * 3000; the FEC packet's base follows.
    void Renumber(ZelUint n)
    {
        const ZelUint base = n * (kFrame + 1);
        for (ZelUint k = 0; k <= kFrame; ++k) {
            Put16(packets[k].data() + 2, ZelUint16(base + k));
            Put32(packets[k].data() + 4, n * 3000u);
        }
        Put16(packets[kFrame].data() + 12 + 2, ZelUint16(base));
    }
};

// --- Ours ---------------------------------------------------------------------------------------

// A fresh copy of bytes in packet, parsed into h and a view of its payload (as a receiver gets it).
void Parse(const Bytes &bytes, ZelDataBuffer *packet, ZelRtpHeader *h, ZelDataBuffer *payload)
{
    ZelDataBufferConstruct(packet, bytes.size(), &gHeap);
    std::memcpy(packet->data, bytes.data(), bytes.size());
    packet->length = ZelUint(bytes.size());
    ZelRtpHeaderConstruct(h, &gHeap);
    ZelDataBufferConstruct(payload, 0, nullptr);
    ZelRtpHeaderAssignFromBuffer(h, packet, 0, payload);
}

void ProtectOurs(benchmark::State &state)
{
    ZelMediaPayloadInitialize();
    Frame frame;
    ZelRtpHeader headers[kFrame];
    ZelDataBuffer payloads[kFrame];
    ZelDataBuffer packets[kFrame];
    for (ZelUint k = 0; k < kFrame; ++k) Parse(frame.packets[k], &packets[k], &headers[k], &payloads[k]);
    ZelUlpFecInOrderSender sender;
    ZelUlpFecInOrderSenderConstruct(&sender, &gHeap);
    ZelList_ZelSharedPtr_ZelUlpFecPacket completed;
    ZelList_ZelSharedPtr_ZelUlpFecPacketConstruct(&completed, &gHeap);
    ZelDataBuffer out;
    ZelDataBufferConstruct(&out, 0, &gHeap);
    ZelUint n = 0, written = 0;
    for (auto _ : state) {
        for (ZelUint k = 0; k < kFrame; ++k) {
            headers[k].sequenceNumber = ZelUint16(n * (kFrame + 1) + k);
            headers[k].timestamp = n * 3000u;
            ZelUlpFecInOrderSenderProcessPacket(&sender, &headers[k], &payloads[k], k + 1 == kFrame, nullptr, &completed);
        }
        const ZelUlpFecPacket *fec = ZelSharedPtr_ZelUlpFecPacketGet(
            ZelList_ZelSharedPtr_ZelUlpFecPacketIteratorContentOf(ZelList_ZelSharedPtr_ZelUlpFecPacketBegin(&completed)));
        written += ZelUlpFecPacketEncodePayload(fec, &out, &gHeap) ? 1 : 0;
        ZelList_ZelSharedPtr_ZelUlpFecPacketClear(&completed);
        ++n;
    }
    if (written != n) state.SkipWithError("a FEC packet was not written");
    ZelDataBufferDestruct(&out);
    ZelList_ZelSharedPtr_ZelUlpFecPacketDestruct(&completed);
    ZelUlpFecInOrderSenderDestruct(&sender);
    for (ZelUint k = 0; k < kFrame; ++k) {
        ZelDataBufferDestruct(&payloads[k]);
        ZelRtpHeaderDestruct(&headers[k]);
        ZelDataBufferDestruct(&packets[k]);
    }
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    ZelMediaPayloadUninitialize();
}

void RecoverOurs(benchmark::State &state)
{
    ZelMediaPayloadInitialize();
    Frame frame;
    ZelUint recovered = 0;
    ZelUlpFecReceiver receiver;
    ZelUlpFecReceiverConstruct(
        &receiver, kSsrc, 256,
        [](ZelUlpFecReceiver *, void *count, const ZelRtpHeader *, const ZelDataBuffer *) { ++*static_cast<ZelUint *>(count); },
        &recovered, &gHeap);
    ZelUint n = 0;
    for (auto _ : state) {
        frame.Renumber(n++);
        for (ZelUint k = 0; k <= kFrame; ++k) {
            if (k == kLost) continue;
            ZelDataBuffer packet, payload;
            ZelRtpHeader h;
            Parse(frame.packets[k], &packet, &h, &payload);
            if (k == kFrame) {
                ZelUlpFecReceiverFecPacketReceived(&receiver, &payload);
            } else {
                ZelUlpFecReceiverMediaPacketReceived(&receiver, &h, &payload);
            }
            ZelRtpHeaderDestruct(&h);
            ZelDataBufferDestruct(&payload);
            ZelDataBufferDestruct(&packet);
        }
    }
    if (recovered != n) state.SkipWithError("a lost packet was not recovered");
    ZelUlpFecReceiverDestruct(&receiver);
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    ZelMediaPayloadUninitialize();
}

BENCHMARK(ProtectOurs);
BENCHMARK(RecoverOurs);

// --- GStreamer ----------------------------------------------------------------------------------

#ifdef ZEL_HAVE_GSTREAMER_RTP
struct Pipeline {
    GstElement *pipeline = nullptr, *src = nullptr, *sink = nullptr;
    GstClockTime pts = 0;

    explicit Pipeline(const char *elements)
    {
        gst_init(nullptr, nullptr);
        const std::string description =
            std::string("appsrc name=src format=time caps=\"application/x-rtp,media=video,clock-rate=90000,"
                        "encoding-name=VP8,payload=96,ssrc=(uint)") +
            std::to_string(kSsrc) + "\" ! " + elements + " ! appsink name=sink sync=false";
        pipeline = gst_parse_launch(description.c_str(), nullptr);
        if (pipeline == nullptr) return;
        src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
        sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    }
    ~Pipeline()
    {
        if (pipeline == nullptr) return;
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(src);
        gst_object_unref(sink);
        gst_object_unref(pipeline);
    }
    // Plays the pipeline; false, the benchmark skipped saying what is missing, where it did not
    // parse.
    bool Play(benchmark::State &state, const char *missing)
    {
        if (pipeline == nullptr) {
            state.SkipWithError(missing);
            return false;
        }
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
        return true;
    }
    void Push(const Bytes &bytes)
    {
        GstBuffer *buffer = gst_buffer_new_memdup(bytes.data(), bytes.size());
        GST_BUFFER_PTS(buffer) = pts;
        pts += GST_MSECOND;
        GstFlowReturn flow = GST_FLOW_OK;
        g_signal_emit_by_name(src, "push-buffer", buffer, &flow);
        gst_buffer_unref(buffer);
    }
    // Pulls n packets; false when one does not come within a second. Counts the FEC packets.
    bool Pull(ZelUint n)
    {
        for (ZelUint i = 0; i < n; ++i) {
            GstSample *sample = nullptr;
            g_signal_emit_by_name(sink, "try-pull-sample", GstClockTime(GST_SECOND), &sample);
            if (sample == nullptr) return false;
            std::uint8_t second = 0;
            gst_buffer_extract(gst_sample_get_buffer(sample), 1, &second, 1);
            fecOut += (second & 0x7F) == 122;
            ++out;
            gst_sample_unref(sample);
        }
        return true;
    }
    ZelUint fecOut = 0, out = 0;
};

void ProtectGstreamer(benchmark::State &state)
{
    Pipeline p("rtpulpfecenc pt=122 percentage=10 multipacket=true");
    if (!p.Play(state, "GStreamer's FEC encoder is missing")) return;
    ZelMediaPayloadInitialize();
    Frame frame;
    ZelUint n = 0;
    bool ok = true;
    for (auto _ : state) {
        frame.Renumber(n++);
        for (ZelUint k = 0; k < kFrame; ++k) p.Push(frame.packets[k]);
        // The encoder closes a frame's FEC packet when the next frame begins.
        ok = ok && p.Pull(n == 1 ? kFrame : kFrame + 1);
    }
    if (!ok || p.fecOut + 1 != n) {
        std::fprintf(stderr, "frames %u, packets out %u, FEC packets out %u\n", n, p.out, p.fecOut);
        state.SkipWithError("the encoder did not give 10 media packets and 1 FEC packet per frame");
    }
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    ZelMediaPayloadUninitialize();
}

void RecoverGstreamer(benchmark::State &state)
{
    Pipeline p("rtpstorage name=st size-time=1000000000 ! rtpulpfecdec name=dec pt=122");
    if (!p.Play(state, "GStreamer's FEC decoder or storage is missing")) return;
    // The decoder reads the packets the storage kept (before the first packet comes).
    GstElement *st = gst_bin_get_by_name(GST_BIN(p.pipeline), "st");
    GstElement *dec = gst_bin_get_by_name(GST_BIN(p.pipeline), "dec");
    GObject *storage = nullptr;
    g_object_get(st, "internal-storage", &storage, nullptr);
    g_object_set(dec, "storage", storage, nullptr);
    g_object_unref(storage);
    ZelMediaPayloadInitialize();
    Frame frame;
    ZelUint n = 0;
    bool ok = true;
    for (auto _ : state) {
        const ZelUint base = n * (kFrame + 1);
        frame.Renumber(n++);
        for (ZelUint k = 0; k <= kFrame; ++k) {
            if (k != kLost) p.Push(frame.packets[k]);
        }
        GstStructure *lost = gst_structure_new("GstRTPPacketLost", "seqnum", G_TYPE_UINT, guint(ZelUint16(base + kLost)),
                                               "timestamp", G_TYPE_UINT64, guint64(p.pts), "duration", G_TYPE_UINT64,
                                               guint64(0), "might-have-been-fec", G_TYPE_BOOLEAN, FALSE, nullptr);
        gst_element_send_event(p.src, gst_event_new_custom(GST_EVENT_CUSTOM_DOWNSTREAM, lost));
        // The decoder passes the FEC packet on: 9 media packets, the FEC packet, the rebuilt one.
        ok = ok && p.Pull(kFrame + 1);
    }
    guint recovered = 0;
    g_object_get(dec, "recovered", &recovered, nullptr);
    if (!ok || recovered != n) {
        std::fprintf(stderr, "frames %u, packets out %u, FEC out %u, recovered %u\n", n, p.out, p.fecOut, recovered);
        state.SkipWithError("the decoder did not rebuild every lost packet");
    }
    gst_object_unref(st);
    gst_object_unref(dec);
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    ZelMediaPayloadUninitialize();
}

BENCHMARK(ProtectGstreamer)->UseRealTime();
BENCHMARK(RecoverGstreamer)->UseRealTime();
#endif

} // namespace
