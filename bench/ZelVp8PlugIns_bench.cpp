// link: zel_videopluginsamples zel_client zel_testsignaling zel_testtransport zel_testsupport
// 1280x720 at 30 frames a second encoded end to end through the VP8 encoder plug-in ("VP8", 1.5
// Mbit/s, three temporal layers): 30 moving-ramp pictures handed to SendFrame one by one, each
// waited for until its last packet reached the host; frames per second over the whole run. The
// counter vpxenc_fps is vpxenc's rate on the same pictures as a raw I420 file (`vpxenc --rt
// --end-usage=cbr --target-bitrate=1500 --lag-in-frames=0`, one thread, wall time with start-up
// and file reading included); ratio is vpxenc's time over ours.
// Needs vpxenc (vpx-tools); without it the counter is missing.
//
// PlugInDecode720p: the RTP packets our encoder plug-in makes of 30 FFmpeg testsrc2 pictures
// (1280x720, 1.5 Mbit/s, three temporal layers) through the VP8 decoder plug-in ("VP8") on the
// plug-in's own decoding thread: each picture's packets handed to Decode as the receiver hands
// them, then a wait until the plug-in is idle, the picture delivered to a frame callback that
// only counts it; frames per second over the whole run (intake, cache, reassembly, libvpx's
// decode and the copy into the delivered frame). The counter libvpx_fps is libvpx's own decoder
// called directly on the same coded frames (decode and get the picture, one thread, in this
// process); ratio is libvpx's time over ours. cpu_ratio compares processor time instead (the
// process's, all threads, against libvpx's on its one thread): the wall-clock figure also holds the
// two thread hand-offs of every picture (Decode to the plug-in's thread, then the wait until it is
// idle), which a loaded machine stretches. Needs ffmpeg (tools/install-deps.sh).
// Run: taskset -c N build/bench/bench/ZelVp8PlugIns_bench
// (figures measured so far: bench/results/video.md).
#include <benchmark/benchmark.h>

#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <time.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Samples/VideoPlugInSamples/Vp8PlugIn/ZelVp8EncoderPlugIn.h"
#include "Samples/VideoPlugInSamples/ZelVp8PlugInTestKit.h"
#include "client/ZelClientVideoHost.h"
#include "common/ZelPeerProcess.h"
#include "common/ZelTempDir.h"
#include "common/ZelVideoEncoderTestKit.h"
#include "common/ZelVirtualClock.h"

namespace {

constexpr ZelUint32 kW = 1280, kH = 720;
constexpr int kFrames = 30;
constexpr ZelInt64 kFrameNs = 33333333;

ZelUint8 Sample(int p, ZelUint32 x, ZelUint32 y, int i) { return ZelUint8(16 + p * 40 + (x + y + ZelUint32(i) * 3) % 200); }

double VpxencSeconds()
{
    if (!zeltest::ProgramExists("vpxenc")) return 0;
    ZelTempDir dir("vp8encbench");
    const std::string raw = dir.Path("in.yuv"), ivf = dir.Path("out.ivf");
    {
        std::ofstream out(raw, std::ios::binary);
        std::vector<char> picture;
        for (int i = 0; i < kFrames; ++i) {
            picture.clear();
            for (int p = 0; p < 3; ++p) {
                const ZelUint32 pw = p == 0 ? kW : kW / 2, ph = p == 0 ? kH : kH / 2;
                for (ZelUint32 y = 0; y < ph; ++y)
                    for (ZelUint32 x = 0; x < pw; ++x) picture.push_back(char(Sample(p, x, y, i)));
            }
            out.write(picture.data(), std::streamsize(picture.size()));
        }
    }
    const auto start = std::chrono::steady_clock::now();
    const zeltest::ProgramResult r = zeltest::RunProgram(
        {"vpxenc", "--codec=vp8", "--rt", "--end-usage=cbr", "--target-bitrate=1500", "--lag-in-frames=0", "--threads=1",
         "--i420", "-w", std::to_string(kW), "-h", std::to_string(kH), "--fps=30/1", "-q", "-o", ivf, raw});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return r.exitCode == 0 ? seconds : 0;
}

using Sample3 = std::function<ZelUint8(int, ZelUint32, ZelUint32, int)>;

// The pictures of `sample` through a new encoder plug-in at 1.5 Mbit/s, each waited for until
// its last packet reached the host; the seconds from the first SendFrame to the last packet, or
// a negative value when a frame or the encoder could not be made.
double EncodeThroughPlugIn(zeltest::ClientVideoHost &host, const Sample3 &sample)
{
    std::vector<ZelVideoFrame> frames(kFrames);
    int made = 0;
    for (; made < kFrames; ++made)
        if (!zeltest::MakeI420(&frames[std::size_t(made)], kW, kH,
                               [&](int p, ZelUint32 x, ZelUint32 y) { return sample(p, x, y, made); }))
            break;
    double seconds = -1;
    zeltest::TestSource source(2, 7);
    zeltest::TestMedia media("VP8");
    const ZelVideoEncoderPlugIn *t = ZelVp8EncoderPlugInGet();
    ZelVideoEncoderObject *x = made == kFrames ? t->construct(source.get(), media.get(), host.sender(), 1, ZelAllocatorGetDefault()) : nullptr;
    if (x != nullptr) {
        zeltest::ClientVideoHost::CatchEncoder(&x->header);
        t->setTargetBitRate(x, 1500000);
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kFrames; ++i) {
            ZelMediaFrameSetTimes(&frames[std::size_t(i)].base, i * kFrameNs, i * kFrameNs);
            t->sendFrame(x, &frames[std::size_t(i)].base);
            while (zeltest::Markers(host) < std::size_t(i + 1)) host.WaitForSent(host.SentSnapshot().size() + 1);
        }
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        t->destruct(x);
    }
    for (int i = 0; i < made; ++i) ZelVideoFrameDestruct(&frames[std::size_t(i)]);
    return seconds;
}

void PlugInEncode720p(benchmark::State &state)
{
    ZelVp8PlugInInitialize();
    double seconds = 0;
    for (auto _ : state) {
        zeltest::ClientVideoHost host;
        const double s = EncodeThroughPlugIn(host, Sample);
        if (s < 0) {
            state.SkipWithError("no frame or no encoder");
            break;
        }
        seconds += s;
    }
    ZelVp8PlugInUninitialize();
    const double ours = seconds / double(state.iterations());
    state.counters["fps"] = double(kFrames) / ours;
    static const double peer = VpxencSeconds();
    if (peer > 0) {
        state.counters["vpxenc_fps"] = double(kFrames) / peer;
        state.counters["ratio"] = peer / ours;
    }
}
BENCHMARK(PlugInEncode720p)->Unit(benchmark::kMillisecond)->Iterations(3);

// FFmpeg's testsrc2 pictures (moving shapes, text and a counter) as RTP packets of our encoder;
// empty without ffmpeg.
const std::vector<zeltest::RtpPacket> &DecodeStream()
{
    static const std::vector<zeltest::RtpPacket> packets = [] {
        std::vector<zeltest::RtpPacket> out;
        if (!zeltest::ProgramExists("ffmpeg")) return out;
        const zeltest::ProgramResult raw = zeltest::RunProgram(
            {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
             "testsrc2=size=" + std::to_string(kW) + "x" + std::to_string(kH) + ":rate=30", "-frames:v", std::to_string(kFrames),
             "-pix_fmt", "yuv420p", "-f", "rawvideo", "-"});
        const std::size_t picture = std::size_t(kW) * kH * 3 / 2;
        if (raw.exitCode != 0 || raw.out.size() != picture * kFrames) return out;
        const auto sample = [&](int p, ZelUint32 x, ZelUint32 y, int i) {
            const std::size_t plane = p == 0 ? 0 : std::size_t(kW) * kH * (p == 1 ? 4 : 5) / 4;
            const ZelUint32 pitch = p == 0 ? kW : kW / 2;
            return ZelUint8(raw.out[std::size_t(i) * picture + plane + std::size_t(y) * pitch + x]);
        };
        ZelVp8PlugInInitialize();
        {
            zeltest::ClientVideoHost host;
            if (EncodeThroughPlugIn(host, sample) >= 0) out = zeltest::AsRtp(host.SentSnapshot());
        }
        ZelVp8PlugInUninitialize();
        return out;
    }();
    return packets;
}

double ProcessCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

std::atomic<int> gPicturesDelivered{0};
void CountPicture(const ZelMediaFrame *, ZelUintPtr) { ++gPicturesDelivered; }

// libvpx's decoder on the coded frames, `passes` times: seconds a pass (and processor seconds a
// pass in *cpu); negative on a failure.
double LibvpxSeconds(const std::vector<std::vector<ZelUint8>> &frames, int passes, double *cpu)
{
    double seconds = 0;
    const double cpu0 = ProcessCpuSeconds();
    for (int k = 0; k < passes; ++k) {
        vpx_codec_ctx_t dec;
        if (vpx_codec_dec_init(&dec, vpx_codec_vp8_dx(), nullptr, 0) != VPX_CODEC_OK) return -1;
        int pictures = 0;
        const auto start = std::chrono::steady_clock::now();
        for (const auto &f : frames) {
            if (vpx_codec_decode(&dec, f.data(), unsigned(f.size()), nullptr, 0) != VPX_CODEC_OK) break;
            vpx_codec_iter_t it = nullptr;
            while (vpx_codec_get_frame(&dec, &it) != nullptr) ++pictures;
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        vpx_codec_destroy(&dec);
        if (pictures != kFrames) return -1;
    }
    *cpu = (ProcessCpuSeconds() - cpu0) / passes;
    return seconds / passes;
}

void PlugInDecode720p(benchmark::State &state)
{
    const std::vector<zeltest::RtpPacket> &packets = DecodeStream();
    if (packets.empty()) {
        state.SkipWithError("ffmpeg missing, or the stream could not be made");
        return;
    }
    std::vector<std::vector<std::size_t>> pictures; // packet indices of each picture
    for (std::size_t i = 0; i < packets.size(); ++i) {
        if (i == 0 || packets[i - 1].marker) pictures.emplace_back();
        pictures.back().push_back(i);
    }
    zeltest::VirtualClock clock;
    zeltest::ClientVideoHost host;
    double seconds = 0, cpu = 0;
    for (auto _ : state) {
        zeltest::Vp8DecoderUnderTest dec;
        if (!dec.ok()) {
            state.SkipWithError("no decoder");
            break;
        }
        dec.base()->header.frameCallback = reinterpret_cast<void *>(&CountPicture);
        gPicturesDelivered = 0;
        const double cpu0 = ProcessCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        for (const std::vector<std::size_t> &picture : pictures) {
            for (std::size_t i : picture) dec.Send(packets[i]);
            if (!dec.Settle()) {
                state.SkipWithError("the plug-in did not settle");
                break;
            }
            clock.Advance(kFrameNs);
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpu += ProcessCpuSeconds() - cpu0;
        if (gPicturesDelivered != kFrames) {
            state.SkipWithError("not every picture was delivered");
            break;
        }
    }
    const double ours = seconds / double(state.iterations());
    state.counters["fps"] = double(kFrames) / ours;
    double peerCpu = 0;
    const double peer = LibvpxSeconds(zeltest::FramesOf(packets), int(state.iterations()), &peerCpu);
    if (peer > 0) {
        state.counters["libvpx_fps"] = double(kFrames) / peer;
        state.counters["ratio"] = peer / ours;
        state.counters["cpu_ratio"] = peerCpu / (cpu / double(state.iterations()));
    }
}
BENCHMARK(PlugInDecode720p)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
