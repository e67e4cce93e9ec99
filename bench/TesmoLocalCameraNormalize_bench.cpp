// link: zel_tesmoclient yuv
// The camera's normalisation of a 4:3 NV21 capture (1440x1080 and 2880x2160) to its 16:9 I420
// sending picture, against the reference library's crop-and-convert of the same frame.
// Run: taskset -c N build/bench/bench/TesmoLocalCameraNormalize_bench
// (a Release tree: docs/benchmarks.md).
#include <benchmark/benchmark.h>

#include <libyuv/convert.h>
#include <libyuv/video_common.h>

#include <cstdint>
#include <random>
#include <vector>

#include "Os/ZelMemory.h"
#include "TesmoClient/Internal/TesmoLocalCameraControlInternal.h"
#include "TesmoClient/TesmoEndpoint.h"

namespace {

// Times two ways of turning the same noisy 4:3 picture into a 16:9 one, both fed from this struct.
// The generator's seed is fixed, so both benchmarks see identical bytes for a given size. The out
// planes, which only the reference writes, keep three quarters of the height: 1440x1080 gives 1440
// * 810 = 1166400 luma bytes and 291600 for each chroma plane.
struct Capture {
    int w, h;
    std::vector<ZelUint8> pixels, outY, outU, outV;
    Capture(int width, int height) : w(width), h(height), pixels(std::size_t(width) * height * 3 / 2)
    {
        std::mt19937 rng(3);
        for (auto &b : pixels) b = ZelUint8(rng());
        const std::size_t out = std::size_t(w) * (h * 3 / 4);
        outY.resize(out);
        outU.resize(out / 4);
        outV.resize(out / 4);
    }
};

void Normalize(benchmark::State &state)
{
    static const bool up = TesmoEndpointInitialize();
    (void)up;
    Capture c(int(state.range(0)), int(state.range(1)));
    ZelMediaFormat nv21;
    ZelMediaFormatConstructFromString(&nv21, "NV21");
    ZelVideoFrame frame;
    ZelVideoFrameConstructWithFormat(&frame, &nv21, ZelUint32(c.w), ZelUint32(c.h), c.pixels.data(), c.pixels.size(),
                                     nullptr, ZelAllocatorGetDefault());
    TesmoDigitalPtz ptz;
    TesmoDigitalPtzConstruct(&ptz);
    for (auto _ : state) {
        // Built and destructed within the timed loop, so the cost of the output frame counts in
        // each iteration; the reference reuses its planes.
        ZelVideoFrame out;
        ZelVideoFrameConstructDefault(&out, ZelAllocatorGetDefault());
        if (!TesmoLocalCameraNormalizeFrameWith_(&frame, 16, 9, &ptz, &out, ZelAllocatorGetDefault()))
            state.SkipWithError("normalisation failed");
        benchmark::DoNotOptimize(out);
        ZelVideoFrameDestruct(&out);
    }
    TesmoDigitalPtzDestruct(&ptz);
    ZelVideoFrameDestruct(&frame);
    // Counts source pixels, cropped rows included, as the reference does, so the two rates compare
    // directly.
    state.SetItemsProcessed(state.iterations() * c.w * c.h);
}
BENCHMARK(Normalize)->Args({1440, 1080})->Args({2880, 2160});

void ReferenceCropConvert(benchmark::State &state)
{
    Capture c(int(state.range(0)), int(state.range(1)));
    // Centres the crop: for h = 1080, oh is 810 and top is 135, which leaves 135 rows off at each
    // end.
    const int oh = c.h * 3 / 4, top = (c.h - oh) / 2;
    for (auto _ : state) {
        libyuv::ConvertToI420(c.pixels.data(), c.pixels.size(), c.outY.data(), c.w, c.outU.data(), c.w / 2, c.outV.data(),
                              c.w / 2, 0, top, c.w, c.h, c.w, oh, libyuv::kRotate0, libyuv::FOURCC_NV21);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * c.w * c.h);
}
BENCHMARK(ReferenceCropConvert)->Args({1440, 1080})->Args({2880, 2160});

}  // namespace
