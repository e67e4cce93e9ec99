// link: zel_h264plugin zel_client zel_testsignaling zel_testtransport zel_peer_gstrtp zel_testsupport
// The receive thread's cost of one Decode call of the H.264 decoder plug-in ("H264"): payload
// lookup, statistics, the copies of header and payload, and the hand-over to the plug-in's
// dispatcher pool, per packet, on the RTP packets GStreamer makes of a 1280x720 x264 stream (High
// profile, preset medium, CRF 30, 30 pictures, rtph264pay with an MTU of 1200: FU-A chains and
// the parameter sets' STAP-A). Each picture's packets are handed over back to back and timed;
// the dispatcher then validates, caches and decodes them on its own thread, untimed, before the
// next picture. The peer is GStreamer's depacketiser on the same packets (appsrc ! rtph264depay !
// appsink, timed from the first push until the sink ran dry), per packet.
// Needs x264, ffmpeg and GStreamer (tools/install-deps.sh); without them it reports an error.
// Run: taskset -c N build/bench/bench/ZelH264SvcDecoderPlugInDecode_bench
// (figures measured so far: bench/results/h264.md).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#ifdef ZEL_HAVE_GSTREAMER_RTP
#include "common/ZelGstAppPipeline.h"
#endif
#include "common/ZelH264RtpPeerStreams.h"
#include "common/ZelVirtualClock.h"

namespace {

struct DecodeBenchStream {
    zeltest::H264PeerStream s;
    std::vector<std::vector<std::size_t>> pictures; // packet indices of each picture
};

const DecodeBenchStream &DecodeBenchPackets()
{
    static const DecodeBenchStream stream = [] {
        DecodeBenchStream st;
        if (!zeltest::ProgramExists("x264") || !zeltest::ProgramExists("ffmpeg") || !zeltest::ProgramExists("gst-launch-1.0"))
            return st;
        ZelTempDir dir("h264decpluginbench");
        st.s = zeltest::MakeGstH264PeerStream(dir, 1280, 720, 30, 30, {"--profile", "high", "--preset", "medium", "--crf", "30"},
                                              1200);
        for (std::size_t i = 0; i < st.s.packets.size(); ++i) {
            if (i == 0 || st.s.packets[i].ts != st.s.packets[i - 1].ts) st.pictures.emplace_back();
            st.pictures.back().push_back(i);
        }
        return st;
    }();
    return stream;
}

void DecodeCall720p(benchmark::State &state)
{
    const DecodeBenchStream &st = DecodeBenchPackets();
    if (!st.s.ok) {
        state.SkipWithError("x264, ffmpeg or GStreamer missing, or the stream failed");
        return;
    }
    zeltest::VirtualClock clock;
    zeltest::ClientVideoHost host;
    std::size_t packets = 0;
    for (auto _ : state) {
        zeltest::H264DecoderUnderTest dec("H264");
        if (!dec.ok()) {
            state.SkipWithError("construction failed");
            break;
        }
        double seconds = 0;
        for (const std::vector<std::size_t> &picture : st.pictures) {
            const auto t0 = std::chrono::steady_clock::now();
            for (std::size_t i : picture) dec.Send(st.s.packets[i]);
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            packets += picture.size();
            if (!dec.Settle()) {
                state.SkipWithError("the plug-in did not settle");
                break;
            }
            clock.Advance(33333333);
        }
        state.SetIterationTime(seconds);
    }
    state.SetItemsProcessed(std::int64_t(packets));
    state.counters["pictures_shown"] = double(host.Pictures());
}
// Each pass decodes the whole stream untimed: a fixed number of passes instead of a minimum time.
BENCHMARK(DecodeCall720p)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(8);

#ifdef ZEL_HAVE_GSTREAMER_RTP
void GStreamerDepay720p(benchmark::State &state)
{
    const DecodeBenchStream &st = DecodeBenchPackets();
    if (!st.s.ok || !zeltest::GstHasElement("rtph264depay")) {
        state.SkipWithError("x264, ffmpeg or GStreamer missing, or the stream failed");
        return;
    }
    // The same packets as whole RTP packets: a 12-byte header with the marker, then the payload.
    std::vector<zeltest::GstPacketBytes> in;
    for (const zeltest::H264Packet &p : st.s.packets) {
        zeltest::GstPacketBytes b = {0x80, std::uint8_t(96 | (p.marker ? 0x80 : 0)), std::uint8_t(p.seq >> 8), std::uint8_t(p.seq),
                                     std::uint8_t(p.ts >> 24), std::uint8_t(p.ts >> 16), std::uint8_t(p.ts >> 8), std::uint8_t(p.ts),
                                     0, 0, 0x4D, 0x2};
        b.insert(b.end(), p.payload.begin(), p.payload.end());
        in.push_back(std::move(b));
    }
    std::size_t packets = 0, units = 0;
    for (auto _ : state) {
        std::chrono::steady_clock::time_point t0, t1;
        zeltest::GstAppPipelineHooks hooks;
        hooks.playing = [&](GstElement *) { t0 = std::chrono::steady_clock::now(); };
        hooks.drained = [&](GstElement *) { t1 = std::chrono::steady_clock::now(); };
        units += zeltest::GstPushThrough("rtph264depay", "application/x-rtp,media=video,clock-rate=90000,encoding-name=H264,payload=96",
                                         in, hooks)
                     .size();
        packets += in.size();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    state.SetItemsProcessed(std::int64_t(packets));
    state.counters["access_units"] = double(units);
}
BENCHMARK(GStreamerDepay720p)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);
#endif

} // namespace
