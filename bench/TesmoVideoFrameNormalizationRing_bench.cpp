// link: zel_tesmoclient yuv
// Throughput of the normalisation ring at 4K (3840x2160 NV21 to 16:9 I420, six workers, frames
// dealt as fast as the ring takes them), against the reference library converting the same
// frames on one thread. A 30 fps capture needs 30 frames per second.
// Run: taskset -c N build/bench/bench/TesmoVideoFrameNormalizationRing_bench
// (a Release tree: docs/benchmarks.md).
#include <benchmark/benchmark.h>

#include <libyuv/convert.h>
#include <libyuv/video_common.h>

#include <atomic>
#include <cstdint>
#include <random>
#include <vector>

#include "Os/ZelMemory.h"
#include "Os/ZelThread.h"
#include "TesmoClient/Internal/TesmoLocalCameraControlInternal.h"
#include "TesmoClient/Internal/TesmoVideoFrameNormalizationInternal.h"
#include "TesmoClient/TesmoEndpoint.h"

namespace {

constexpr int kW = 3840, kH = 2160;

struct Context {
    TesmoDigitalPtz ptz;
    std::atomic<std::uint64_t> sent{0};
};

ZelBool Normalize(void *context, const ZelVideoFrame *in, ZelVideoFrame *out)
{
    return TesmoLocalCameraNormalizeFrameWith_(in, 16, 9, &static_cast<Context *>(context)->ptz, out,
                                               ZelAllocatorGetDefault());
}

void Send(void *context, const ZelVideoFrame *) { static_cast<Context *>(context)->sent.fetch_add(1); }

std::vector<ZelUint8> &Pixels()
{
    static std::vector<ZelUint8> p = [] {
        std::vector<ZelUint8> v(std::size_t(kW) * kH * 3 / 2);
        std::mt19937 rng(4);
        for (auto &b : v) b = ZelUint8(rng());
        return v;
    }();
    return p;
}

void Ring4K(benchmark::State &state)
{
    static const bool up = TesmoEndpointInitialize();
    (void)up;
    ZelMediaFormat nv21;
    ZelMediaFormatConstructFromString(&nv21, "NV21");
    ZelVideoFrame frame;
    ZelVideoFrameConstructWithFormat(&frame, &nv21, kW, kH, Pixels().data(), Pixels().size(), nullptr,
                                     ZelAllocatorGetDefault());
    Context ctx;
    TesmoDigitalPtzConstruct(&ctx.ptz);
    const TesmoVideoFrameNormalizationCalls calls = {Normalize, Send};
    TesmoVideoFrameNormalizationRing ring;
    TesmoVideoFrameNormalizationRingConstruct(&ring);
    TesmoVideoFrameNormalizationRingStart(&ring, TesmoVideoFrameNormalizationThreadCount(kH), &calls, &ctx,
                                          ZelAllocatorGetDefault());
    std::uint64_t dealt = 0;
    for (auto _ : state) {
        // One frame per iteration, retried until a worker takes it.
        while (!TesmoVideoFrameNormalizationRingAddFrame(&ring, &frame)) ZelThreadSleep(200000);
        ++dealt;
    }
    TesmoVideoFrameNormalizationRingClear(&ring);
    // A worker that is dealt a new frame while it waits for its turn drops the older one:
    // frames sent per second is the figure that matters.
    state.counters["sent_per_s"] = benchmark::Counter(double(ctx.sent.load()), benchmark::Counter::kIsRate);
    TesmoDigitalPtzDestruct(&ctx.ptz);
    ZelVideoFrameDestruct(&frame);
    state.SetItemsProcessed(std::int64_t(dealt));
}
BENCHMARK(Ring4K)->UseRealTime();

void ReferenceOneThread4K(benchmark::State &state)
{
    const int oh = kW * 9 / 16, top = (kH - oh) / 2;
    std::vector<ZelUint8> y(std::size_t(kW) * oh), u(y.size() / 4), v(y.size() / 4);
    for (auto _ : state) {
        libyuv::ConvertToI420(Pixels().data(), Pixels().size(), y.data(), kW, u.data(), kW / 2, v.data(), kW / 2, 0, top,
                              kW, kH, kW, oh, libyuv::kRotate0, libyuv::FOURCC_NV21);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(ReferenceOneThread4K)->UseRealTime();

}  // namespace
