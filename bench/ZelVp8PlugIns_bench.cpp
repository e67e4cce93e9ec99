// link: zel_videopluginsamples zel_fakecodechost zel_testsupport
// 1280x720 at 30 frames a second encoded end to end through the VP8 encoder plug-in ("VP8", 1.5
// Mbit/s, three temporal layers): 30 moving-ramp pictures handed to SendFrame one by one, each
// waited for until its last packet reached the host; frames per second over the whole run. The
// counter vpxenc_fps is vpxenc's rate on the same pictures as a raw I420 file (`vpxenc --rt
// --end-usage=cbr --target-bitrate=1500 --lag-in-frames=0`, one thread, wall time with start-up
// and file reading included); ratio is vpxenc's time over ours.
// Needs vpxenc (vpx-tools); without it the counter is missing.
//
// Figures (Release, g++ 12, shared cores under load from other builds):
//   PlugInEncode720p   fps 34.4, vpxenc_fps 28.2: ratio 1.22 (vpxenc's figure carries its start-up).
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "Samples/VideoPlugInSamples/Vp8PlugIn/ZelVp8EncoderPlugIn.h"
#include "common/ZelFakeCodecHost.h"
#include "common/ZelPeerProcess.h"
#include "common/ZelTempDir.h"
#include "common/ZelVideoEncoderTestKit.h"

namespace {

constexpr ZelUint32 kW = 1280, kH = 720;
constexpr int kFrames = 30;
constexpr ZelInt64 kFrameNs = 33333333;

ZelUint8 Sample(int p, ZelUint32 x, ZelUint32 y, int i) { return ZelUint8(16 + p * 40 + (x + y + ZelUint32(i) * 3) % 200); }

std::size_t Markers(const zeltest::FakeCodecHost &host)
{
    std::size_t n = 0;
    for (const auto &s : host.SentSnapshot()) n += s.info.marker;
    return n;
}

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

void PlugInEncode720p(benchmark::State &state)
{
    std::vector<ZelVideoFrame> frames(kFrames);
    for (int i = 0; i < kFrames; ++i)
        if (!zeltest::MakeI420(&frames[std::size_t(i)], kW, kH, [i](int p, ZelUint32 x, ZelUint32 y) { return Sample(p, x, y, i); })) {
            state.SkipWithError("no frame");
            return;
        }
    ZelVp8PlugInInitialize();
    zeltest::TestSource source(2, 7);
    zeltest::TestMedia media("VP8");
    const ZelVideoEncoderPlugIn *t = ZelVp8EncoderPlugInGet();
    double seconds = 0;
    for (auto _ : state) {
        zeltest::FakeCodecHost host;
        ZelVideoEncoderObject *x = t->construct(source.get(), media.get(), nullptr, 1, ZelAllocatorGetDefault());
        if (x == nullptr) {
            state.SkipWithError("no encoder");
            break;
        }
        t->setTargetBitRate(x, 1500000);
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kFrames; ++i) {
            ZelMediaFrameSetTimes(&frames[std::size_t(i)].base, i * kFrameNs, i * kFrameNs);
            t->sendFrame(x, &frames[std::size_t(i)].base);
            while (Markers(host) < std::size_t(i + 1)) host.WaitForSent(host.SentSnapshot().size() + 1);
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        t->destruct(x);
    }
    for (auto &f : frames) ZelVideoFrameDestruct(&f);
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

} // namespace
