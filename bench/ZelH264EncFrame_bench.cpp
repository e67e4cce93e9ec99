// link: zel_h264encoder
// The whole encode call (input checks, padding, rate split, layer set-up, image pass, slices in
// 1200-byte buffers) on moving textured content at 640x360 and 1280x720, one temporal layer,
// CAVLC baseline, graceful degradation kept from dropping frames, on 1, 2 and 4 threads: frames
// per second in the items counter (and the share of dropped frames, 0 here). The peers, OpenH264
// and libx264 in the same process, are in ZelH264EncSpeed_bench.cpp (the x264 program's run,
// process start and file reading included, used to stand here).
// Measured (clang Release, loaded machine): 640x360 146 / 256 / 422 frames/s on 1 / 2 / 4
// threads (the x264 program 328 / 407 / 455); 1280x720 39 / 75 / 127 (126 / 180 / 253).
// With the vector intra 4x4 predictions and candidates and the reconstruction kernels, one thread
// on one pinned core, CPU time: 640x360 7.45 -> 4.92 ms a frame, 1280x720 28.0 -> 18.7 ms.
// With the threads polling their waits and the image pass's workers taking their slice ranges
// without a wake-up (four threads on cores 5-8, load 6-10, medians of 7 interleaved rounds):
// 640x360 1.82 -> 1.60 ms a frame, 1280x720 5.71 -> 5.75 ms; one thread 4.5 and 17.6-18.3 ms,
// so four threads code 2.8 and 3.1 times as fast as one. At load 15-30 any build swings
// between 1.5 and 19 ms a frame (each wake-up waited 0.4-0.7 ms for a processor at load 9).
// At load 15 on 15 cores (every core 65-100 % busy; 1T on core 5, 4T on cores 5-8, medians of 5
// interleaved rounds): 640x360 3.65 / 2.73 ms (1.34x), 1280x720 14.0 / 8.55 ms (1.64x), the
// calling thread's own time 1.9 / 5.3 ms: the rest is waiting for workers that had no processor.
// With the frame's serial work shared by the threads (the input copy, the macroblock records,
// the coarse vectors' measurement and refinement, the uncovered marks), the workers woken while
// the input is readied and the ranges' hot state on lines of their own (load 15-19, cores 0-10
// busy, 1T on core 11, 4T on cores 11-14, 12 paired rounds, medians): 640x360 4T 1.74 -> 1.62 ms
// (1T 3.76 / 3.84), 1280x720 4T 6.42 -> 5.34 ms (1T 15.3 / 15.2): 1T/4T 2.16 -> 2.37 and
// 2.38 -> 2.85. Single runs at load 4-6 (a build with timing probes): 640x360 3.64 / 1.26 ms
// (2.9x), 1280x720 14.1 / 4.62 ms (3.05x).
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
