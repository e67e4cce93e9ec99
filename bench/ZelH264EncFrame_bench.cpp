// link: zel_h264encoder
// The whole encode call (input checks, padding, rate split, layer set-up, image pass, slices in
// 1200-byte buffers) on moving textured content at 640x360 and 1280x720, one temporal layer,
// CAVLC baseline, graceful degradation kept from dropping frames, on 1, 2 and 4 threads: frames
// per second in the items counter (and the share of dropped frames, 0 here). The peers, OpenH264
// and libx264 in the same process, are in ZelH264EncSpeed_bench.cpp (the x264 program's run,
// process start and file reading included, used to stand here).
// Run: taskset -c N build/bench/bench/ZelH264EncFrame_bench
// (figures measured so far: bench/results/h264.md).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ZelH264EncBench.h"

namespace {

constexpr ZelUint32 kBudget = 1200;
constexpr int kFrames = 30;

// kFrames I420 frames of textured content moving 2 samples a frame, with some noise.
std::vector<std::string> Frames(ZelUint32 w, ZelUint32 h)
{
    std::vector<std::string> out;
    std::mt19937 rng(7);
    for (int f = 0; f < kFrames; ++f) {
        std::string p(std::size_t(w) * h * 3 / 2, '\0');
        for (ZelUint32 y = 0; y < h; ++y)
            for (ZelUint32 x = 0; x < w; ++x) {
                const ZelUint32 sx = x + 2 * ZelUint32(f);
                p[std::size_t(y) * w + x] = char(60 + (sx / 4 + y / 3) % 120 + (sx / 24 % 3 == 0 ? rng() % 24 : 0));
            }
        for (std::size_t i = std::size_t(w) * h; i < p.size(); ++i) p[i] = char(100 + i % 50);
        out.push_back(std::move(p));
    }
    return out;
}

void BM_H264EncodeFrame(benchmark::State &state)
{
    const ZelUint32 w = ZelUint32(state.range(0)), h = w == 640 ? 360 : 720;
    const int threads = int(state.range(1));
    ZelH264EncoderInitialize();
    ZelAllocator *a = ZelAllocatorGetDefault();
    ZelH264EncoderConfig cfg{};
    // Every frame coded: graceful degradation may not lower the frame rate.
    bool ok = zelbench::ConfigureH264BenchEncoder(&cfg, a, 0, w, h, threads, true);
    ZelH264Encoder e{};
    std::vector<ZelVideoFrame> frames(kFrames);
    const std::vector<std::string> yuv = Frames(w, h);
    ok = ok && ZelH264EncoderConstruct(&e, &cfg, a) == &e && e.numThreads == ZelUint(threads);
    int made = 0;
    for (; ok && made < kFrames; ++made)
        ok = zelbench::MakeH264BenchFrame(&frames[std::size_t(made)], yuv[std::size_t(made)].data(), w, h, a);
    if (!ok && made > 0) --made; // the last attempt made nothing
    if (ok) {
        ZelH264EncoderSetFrameRate(&e, 30);
        ZelH264EncoderSetTargetBitRate(&e, w == 640 ? 1200 : 2500);
        zelbench::H264EncOutput out(a, kBudget);
        std::size_t f = 0, dropped = 0;
        for (auto _ : state) {
            ZelInt32 types[1] = {0};
            if (ZelH264EncoderEncodeFromVideoFrame(&e, types, &frames[f % kFrames], &zelbench::H264EncOutput::Get,
                                                   &zelbench::H264EncOutput::Deliver, &out, nullptr) != 0) {
                state.SkipWithError("frame");
                break;
            }
            dropped += e.gd->frameDropped;
            ++f;
        }
        state.SetItemsProcessed(std::int64_t(state.iterations()));
        state.counters["dropped"] = double(dropped) / double(f == 0 ? 1 : f);
        state.SetLabel("frames/s");
    } else {
        state.SkipWithError("encoder");
    }
    for (int k = 0; k < made; ++k) ZelVideoFrameDestruct(&frames[std::size_t(k)]);
    if (e.config != nullptr) ZelH264EncoderDestruct(&e);
    ZelH264EncoderConfigDestruct(&cfg);
    ZelH264EncoderUninitialize();
}
BENCHMARK(BM_H264EncodeFrame)
    ->ArgsProduct({{640, 1280}, {1, 2, 4}})
    ->ArgNames({"width", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
