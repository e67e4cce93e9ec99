// link: zel_h264plugin zel_client zel_testsignaling zel_testtransport zel_testsupport
// 1280x720 at 30 frames a second decoded end to end through the H.264 decoder plug-in ("H264"):
// GStreamer's RTP packets of a 30-picture x264 stream (High profile, preset medium, CRF 30,
// rtph264pay with an MTU of 1200) handed to Decode picture by picture as they would arrive (the
// monotonic clock a virtual one, 33 ms on a picture), validated, cached, reassembled, decoded
// and shown on the plug-in's own dispatcher thread; frames per second from the first packet to
// the last picture shown. The counter ffmpeg_fps is ffmpeg's rate on the same stream file
// (`ffmpeg -threads 1 -benchmark -i s.mkv -f null -`, from its user time, start-up included).
// Needs x264, ffmpeg and GStreamer (tools/install-deps.sh); without them it reports an error.
// Run: taskset -c N build/bench/bench/ZelH264SvcDecoderPlugInFps_bench
// (figures measured so far: bench/results/h264.md).
#include <benchmark/benchmark.h>

#include <regex>
#include <string>

#include "common/ZelH264RtpPeerStreams.h"
#include "common/ZelVirtualClock.h"

namespace {

struct FpsBenchStream {
    zeltest::H264PeerStream s;
    double ffmpegFps = 0;
};

const FpsBenchStream &FpsBenchPackets()
{
    static const FpsBenchStream stream = [] {
        FpsBenchStream st;
        if (!zeltest::ProgramExists("x264") || !zeltest::ProgramExists("ffmpeg") || !zeltest::ProgramExists("gst-launch-1.0"))
            return st;
        ZelTempDir dir("h264decpluginfps");
        st.s = zeltest::MakeGstH264PeerStream(dir, 1280, 720, 30, 30, {"--profile", "high", "--preset", "medium", "--crf", "30"},
                                              1200);
        const zeltest::ProgramResult r = zeltest::RunProgram(
            {"sh", "-c", "ffmpeg -hide_banner -nostdin -threads 1 -benchmark -i '" + st.s.file + "' -f null - 2>&1"});
        std::smatch m;
        static const std::regex utime(R"(utime=([0-9.]+)s)");
        if (r.exitCode == 0 && std::regex_search(r.out, m, utime) && std::stod(m[1]) > 0)
            st.ffmpegFps = double(st.s.pictureTimestamps.size()) / std::stod(m[1]);
        return st;
    }();
    return stream;
}

void PlugInFps720p(benchmark::State &state)
{
    const FpsBenchStream &st = FpsBenchPackets();
    if (!st.s.ok) {
        state.SkipWithError("x264, ffmpeg or GStreamer missing, or the stream failed");
        return;
    }
    zeltest::VirtualClock clock;
    zeltest::ClientVideoHost host;
    std::size_t shown = 0;
    for (auto _ : state) {
        const std::size_t before = host.Pictures();
        {
            zeltest::H264DecoderUnderTest dec("H264");
            if (!dec.ok()) {
                state.SkipWithError("construction failed");
                break;
            }
            for (std::size_t i = 0; i < st.s.packets.size(); ++i) {
                if (i > 0 && st.s.packets[i].ts != st.s.packets[i - 1].ts) clock.Advance(33333333);
                dec.Send(st.s.packets[i]);
            }
            if (!host.WaitForPictures(before + st.s.pictureTimestamps.size()) || !dec.Settle()) {
                state.SkipWithError("pictures missing");
                break;
            }
        }
        shown += host.Pictures() - before;
    }
    state.counters["fps"] = benchmark::Counter(double(shown), benchmark::Counter::kIsRate);
    state.counters["ffmpeg_fps"] = st.ffmpegFps;
}
BENCHMARK(PlugInFps720p)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

} // namespace
