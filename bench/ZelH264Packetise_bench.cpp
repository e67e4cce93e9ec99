// link: zel_h264plugin zel_h264encoder zel_peer_gstrtp
// Packetisation of an H.264 stream into RTP payloads: ours against GStreamer's rtph264pay on the
// very same NAL units. The stream: 60 frames of 640x360 textured content moving 2 samples a frame
// from our encoder (one layer, CAVLC baseline, 1200 kbit/s at 30 fps, every frame coded, slices
// of at most 1150 bytes on 2 slice threads, an IDR frame first with its SPS and PPS).
//   - ours: the frame's slices in slice-thread order through ZelH264SvcPacketiser in
//     non-interleaved mode with slice aggregation, at most 1188 payload bytes (a 1200-byte RTP
//     packet); once as AVC and once as a one-layer SVC stream (a prefix NAL unit before every
//     slice, a PACSI unit leading every STAP-A);
//   - GStreamer: the frame's access unit (Annex B) pushed through a playing
//     appsrc ! rtph264pay aggregate-mode=max-stap mtu=1200 ! appsink and its packets pulled up to
//     the marker (payload = packet less the 12-byte header).
// Per frame: packets and overhead bytes (payload bytes less the bytes of the NAL units carried);
// the counters ratio_packets and ratio_overhead are ours over GStreamer's. Time per frame is the
// benchmark's time divided by 60 (GStreamer's includes its pipeline's hand-over of every buffer).
// Run: taskset -c N build/bench/bench/ZelH264Packetise_bench
// (figures measured so far: bench/results/h264.md).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "ZelH264EncBench.h"
#include "Video/H264/Payload/ZelH264Rtp.h"
#include "Video/H264/PlugIn/Client/ZelH264SvcEncoderPlugInPacketiser.h"

#ifdef ZEL_HAVE_GSTREAMER_RTP
#include <gst/gst.h>
#endif

namespace {

constexpr ZelUint32 kW = 640, kH = 360, kSliceBudget = 1150, kMaxPayload = 1188, kMtu = 1200;
constexpr int kFrames = 60, kThreads = 2;

// NAL units of Annex B bytes.
std::vector<std::string> Nals(const std::string &s)
{
    std::vector<std::string> out;
    std::size_t i = 0, start = std::string::npos;
    while (i + 3 <= s.size()) {
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            if (start != std::string::npos) {
                std::size_t end = i;
                while (end > start && s[end - 1] == 0) --end;
                out.push_back(s.substr(start, end - start));
            }
            i += 3;
            start = i;
        } else {
            ++i;
        }
    }
    if (start != std::string::npos) out.push_back(s.substr(start));
    return out;
}

struct Frame {
    bool idr = false;
    std::vector<std::vector<std::string>> threads; // slices of each slice thread that made any
    std::string accessUnit;                        // Annex B: parameter sets of an IDR frame, slices
    std::size_t nalBytes = 0;                      // bytes of its NAL units without start codes
};

struct Stream {
    std::vector<std::string> paramSets;
    std::vector<Frame> frames;
    bool ok = false;
};

const Stream &TheStream()
{
    static const Stream stream = [] {
        Stream s;
        ZelH264EncoderInitialize();
        ZelAllocator *a = ZelAllocatorGetDefault();
        ZelH264EncoderConfig cfg{};
        bool ok = zelbench::ConfigureH264BenchEncoder(&cfg, a, 0, kW, kH, kThreads, true);
        ZelH264Encoder e{};
        ok = ok && ZelH264EncoderConstruct(&e, &cfg, a) == &e;
        if (ok) {
            ZelH264EncoderSetFrameRate(&e, 30);
            ZelH264EncoderSetTargetBitRate(&e, 1200);
            s.paramSets = Nals(zelbench::H264BenchParameterSets(&e, a));
            zelbench::H264EncOutput out(a, kSliceBudget);
            out.keep = true;
            std::mt19937 rng(7);
            for (int f = 0; ok && f < kFrames; ++f) {
                std::string p(std::size_t(kW) * kH * 3 / 2, '\0');
                for (ZelUint32 y = 0; y < kH; ++y)
                    for (ZelUint32 x = 0; x < kW; ++x) {
                        const ZelUint32 sx = x + 2 * ZelUint32(f);
                        p[std::size_t(y) * kW + x] = char(60 + (sx / 4 + y / 3) % 120 + (sx / 24 % 3 == 0 ? rng() % 24 : 0));
                    }
                for (std::size_t i = std::size_t(kW) * kH; i < p.size(); ++i) p[i] = char(100 + i % 50);
                ZelVideoFrame frame{};
                ok = zelbench::MakeH264BenchFrame(&frame, p.data(), kW, kH, a);
                ZelInt32 types[1] = {0};
                ok = ok && ZelH264EncoderEncodeFromVideoFrame(&e, types, &frame, &zelbench::H264EncOutput::Get,
                                                              &zelbench::H264EncOutput::Deliver, &out, nullptr) == 0;
                if (ok) ZelVideoFrameDestruct(&frame);
                Frame fr;
                fr.idr = e.sqLyrs[0]->idrFlag != 0;
                if (fr.idr)
                    for (const std::string &n : s.paramSets) fr.accessUnit += std::string("\0\0\0\1", 4) + n;
                for (std::string &range : out.kept) {
                    std::vector<std::string> slices = Nals(range);
                    range.clear();
                    if (slices.empty()) continue;
                    for (const std::string &n : slices) fr.accessUnit += std::string("\0\0\0\1", 4) + n;
                    fr.threads.push_back(std::move(slices));
                }
                for (const std::string &n : Nals(fr.accessUnit)) fr.nalBytes += n.size();
                if (!fr.threads.empty()) s.frames.push_back(std::move(fr));
            }
        }
        s.ok = ok && !s.frames.empty();
        if (e.config != nullptr) ZelH264EncoderDestruct(&e);
        ZelH264EncoderConfigDestruct(&cfg);
        ZelH264EncoderUninitialize();
        return s;
    }();
    return stream;
}

struct Counts {
    std::size_t packets = 0, payloadBytes = 0;
};

ZelUint32 CountPayload(void *context, const ZelDataBuffer *payload, const ZelH264SvcPayloadFlags *)
{
    auto *c = static_cast<Counts *>(context);
    ++c->packets;
    c->payloadBytes += ZelDataBufferGetLength(payload);
    benchmark::DoNotOptimize(payload->data);
    return ZelDataBufferGetLength(payload);
}

ZelDataBuffer Buffer(const std::string &bytes, ZelAllocator *a)
{
    ZelDataBuffer b;
    ZelDataBufferConstruct(&b, bytes.size(), a);
    ZelDataBufferWriteBytes(&b, bytes.data(), ZelUint(bytes.size()));
    b.bitPos = 0;
    return b;
}

// What each side gave per frame, for the ratios.
struct PerFrame {
    double packets = 0, overhead = 0;
};
PerFrame gPeer;

void Report(benchmark::State &state, const Counts &c, std::size_t frames, std::size_t nalBytes)
{
    PerFrame p;
    p.packets = double(c.packets) / double(frames);
    p.overhead = (double(c.payloadBytes) - double(nalBytes)) / double(frames);
    state.counters["packets_per_frame"] = p.packets;
    state.counters["overhead_B_per_frame"] = p.overhead;
    state.counters["with_rtp_headers_B_per_frame"] = p.overhead + 12 * p.packets;
    if (gPeer.packets > 0) {
        state.counters["ratio_packets"] = p.packets / gPeer.packets;
        state.counters["ratio_overhead"] = gPeer.overhead != 0 ? p.overhead / gPeer.overhead : 0;
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(TheStream().frames.size()));
    state.SetLabel("items: frames");
}

#ifdef ZEL_HAVE_GSTREAMER_RTP
void Rtph264pay(benchmark::State &state)
{
    const Stream &s = TheStream();
    if (!s.ok) {
        state.SkipWithError("our encoder");
        return;
    }
    gst_init(nullptr, nullptr);
    const std::string description = "appsrc name=src format=time caps=\"video/x-h264,stream-format=byte-stream,"
                                    "alignment=au,framerate=30/1\" ! rtph264pay aggregate-mode=max-stap mtu=" +
                                    std::to_string(kMtu) + " pt=96 ! appsink name=sink sync=false";
    GstElement *pipeline = gst_parse_launch(description.c_str(), nullptr);
    if (pipeline == nullptr) {
        state.SkipWithError("GStreamer's rtph264pay is missing");
        return;
    }
    GstElement *src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    Counts c;
    std::size_t frames = 0, nalBytes = 0, largest = 0;
    GstClockTime pts = 0;
    bool ok = true;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        for (const Frame &f : s.frames) {
            GstBuffer *buffer = gst_buffer_new_memdup(f.accessUnit.data(), f.accessUnit.size());
            GST_BUFFER_PTS(buffer) = pts;
            pts += GST_SECOND / 30;
            GstFlowReturn flow = GST_FLOW_OK;
            g_signal_emit_by_name(src, "push-buffer", buffer, &flow);
            gst_buffer_unref(buffer);
            for (bool marker = false; ok && !marker;) { // the access unit's packets, up to the marker
                GstSample *sample = nullptr;
                g_signal_emit_by_name(sink, "try-pull-sample", GstClockTime(GST_SECOND), &sample);
                if (sample == nullptr) {
                    ok = false;
                    break;
                }
                GstBuffer *b = gst_sample_get_buffer(sample);
                std::uint8_t second = 0;
                gst_buffer_extract(b, 1, &second, 1);
                marker = (second & 0x80) != 0;
                const std::size_t size = gst_buffer_get_size(b);
                largest = size > largest ? size : largest;
                ++c.packets;
                c.payloadBytes += size - 12;
                gst_sample_unref(sample);
            }
            ++frames;
            nalBytes += f.nalBytes;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        if (!ok) break;
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(src);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    if (!ok || frames == 0) {
        state.SkipWithError("rtph264pay gave no marker packet within a second");
        return;
    }
    gPeer.packets = double(c.packets) / double(frames);
    gPeer.overhead = (double(c.payloadBytes) - double(nalBytes)) / double(frames);
    Report(state, c, frames, nalBytes);
    state.counters["largest_packet"] = double(largest);
}
BENCHMARK(Rtph264pay)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(20);
#endif

// Ours; svc: a one-layer SVC stream (prefix NAL units and PACSI).
void Ours(benchmark::State &state, bool svc)
{
    const Stream &s = TheStream();
    if (!s.ok) {
        state.SkipWithError("our encoder");
        return;
    }
    ZelH264PayloadInitialize();
    ZelAllocator *a = ZelAllocatorGetDefault();
    std::vector<std::vector<std::vector<ZelDataBuffer>>> slices;
    for (const Frame &f : s.frames) {
        slices.emplace_back();
        for (const std::vector<std::string> &t : f.threads) {
            slices.back().emplace_back();
            for (const std::string &n : t) slices.back().back().push_back(Buffer(n, a));
        }
    }
    ZelVector_ZelDataBuffer leading;
    ZelVector_ZelDataBufferConstruct(&leading, a);
    for (const std::string &n : s.paramSets) {
        ZelDataBuffer b = Buffer(n, a);
        ZelVector_ZelDataBufferPushBack(&leading, &b);
        ZelDataBufferDestruct(&b);
    }
    ZelDataBuffer prefixes[2]; // non-IDR, IDR: header, store_ref_base_pic_flag 0, stop bit
    for (int idr = 0; idr < 2; ++idr) {
        ZelH264SvcNalHeader h{};
        h.nal_ref_idc = 3;
        h.nal_unit_type = 14;
        h.idr_flag = ZelUint8(idr);
        h.no_inter_layer_pred_flag = 1;
        h.output_flag = 1;
        ZelDataBufferConstruct(&prefixes[idr], 8, a);
        ZelH264SvcRtpWriteNalHeader_(&h, &prefixes[idr], a);
        const ZelUint8 stop = 0x20;
        ZelDataBufferWriteBytes(&prefixes[idr], &stop, 1);
        prefixes[idr].bitPos = 0;
    }
    Counts c;
    std::size_t frames = 0, nalBytes = 0;
    ZelH264SvcPacketiser x;
    ZelH264SvcPacketiserConstruct(&x, &CountPayload, &c, a);
    ZelUint8 tl0 = 0;
    bool ok = true;
    for (auto _ : state) {
        for (std::size_t i = 0; ok && i < s.frames.size(); ++i) {
            const Frame &f = s.frames[i];
            const ZelUint32 numThreads = ZelUint32(f.threads.size());
            if (svc) {
                ZelH264SvcLeadingInfo info{};
                info.isIntra = f.idr;
                tl0 = f.idr ? 0 : ZelUint8(tl0 + 1);
                info.tl0PicIdx = tl0;
                ok = ZelH264SvcPacketiserStartSvcFrame(&x, 1, true, kMaxPayload, numThreads, &info,
                                                       f.idr ? &leading : nullptr) != 0;
            } else {
                ok = ZelH264SvcPacketiserStartFrame(&x, 1, true, kMaxPayload, numThreads, f.idr,
                                                    f.idr ? &leading : nullptr) != 0;
            }
            for (ZelUint32 t = 0; ok && t < numThreads; ++t) {
                const std::vector<ZelDataBuffer> &th = slices[i][t];
                for (std::size_t k = 0; ok && k < th.size(); ++k) {
                    const bool last = k + 1 == th.size();
                    ok = (svc ? ZelH264SvcPacketiserAddSvcSlice(&x, &prefixes[f.idr ? 1 : 0], &th[k], last,
                                                                last ? t + 1 : t)
                              : ZelH264SvcPacketiserAddSlice(&x, &th[k], last, last ? t + 1 : t)) != 0;
                }
            }
            ++frames;
            nalBytes += f.nalBytes;
        }
        if (!ok) break;
    }
    ZelH264SvcPacketiserDestruct(&x);
    for (ZelDataBuffer &b : prefixes) ZelDataBufferDestruct(&b);
    ZelVector_ZelDataBufferDestruct(&leading);
    for (auto &f : slices)
        for (auto &t : f)
            for (ZelDataBuffer &b : t) ZelDataBufferDestruct(&b);
    ZelH264PayloadUninitialize();
    if (!ok) {
        state.SkipWithError("packetiser");
        return;
    }
    Report(state, c, frames, nalBytes);
}
void OursAvc(benchmark::State &state) { Ours(state, false); }
void OursSvcOneLayer(benchmark::State &state) { Ours(state, true); }
BENCHMARK(OursAvc)->Unit(benchmark::kMicrosecond);
BENCHMARK(OursSvcOneLayer)->Unit(benchmark::kMicrosecond);

} // namespace
