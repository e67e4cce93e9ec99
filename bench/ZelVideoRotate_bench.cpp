// link: zel_videocommon yuv
// A 720p NV21 camera picture rotated by 90, 180 and 270 into I420 against the reference
// library's NV12ToI420Rotate (the two chroma orders cost the same), and the plane rotation alone.
// Run: taskset -c N build/bench/bench/ZelVideoRotate_bench (a Release tree: docs/benchmarks.md).
#include <benchmark/benchmark.h>

#include <libyuv/rotate.h>

#include <cstdint>
#include <random>
#include <vector>

#include "Video/Common/ZelVideoCommon.h"
#include "Video/Common/ZelVideoRotate.h"

namespace {

constexpr int kWidth = 1280, kHeight = 720;

// One picture and its output planes, used by all three benchmarks. Rotation swaps the sides but
// keeps the area, so the same buffers fit each angle: 921600 luma bytes and 230400 for each chroma
// plane. The members must stay declared in this order, because outY takes its size from y, and
// outU and outV from vu.
struct Camera {
    std::vector<ZelUint8> y, vu, outY, outU, outV;
    Camera() : y(kWidth * kHeight), vu(kWidth * kHeight / 2), outY(y.size()), outU(vu.size() / 2), outV(vu.size() / 2)
    {
        // The fixed seed gives the same pixels in each run.
        std::mt19937 rng(2);
        for (auto &b : y) b = ZelUint8(rng());
        for (auto &b : vu) b = ZelUint8(rng());
    }
};

Camera &Shared()
{
    // The static makes the initialization run once, on the first call. Callers take the reference
    // before their timed loop, so neither this nor the filling of the picture is measured.
    static const bool up = ZelVideoCommonInitialize();
    (void)up;
    static Camera camera;
    return camera;
}

void Nv21Rotate(benchmark::State &state)
{
    Camera &c = Shared();
    const int degrees = int(state.range(0));
    // At 90 and 270 degrees the output is 720 wide and 1280 high, so its luma pitch is 720 and its
    // chroma pitch 360; at 180 they stay 1280 and 640.
    const int pitch = degrees == 180 ? kWidth : kHeight;
    for (auto _ : state) {
        ZelVideoConvertRotateNv21ToI420_(c.outY.data(), pitch, c.outU.data(), pitch / 2, c.outV.data(), pitch / 2,
                                         c.y.data(), c.vu.data(), kWidth, kWidth, kHeight, false, degrees);
        // Makes the compiler treat the output buffers as read, so that it cannot drop the writes.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(Nv21Rotate)->Arg(90)->Arg(180)->Arg(270);

void ReferenceNv12Rotate(benchmark::State &state)
{
    Camera &c = Shared();
    const int degrees = int(state.range(0));
    const int pitch = degrees == 180 ? kWidth : kHeight;
    for (auto _ : state) {
        // The cast works because libyuv's RotationMode values are the angles in degrees.
        libyuv::NV12ToI420Rotate(c.y.data(), kWidth, c.vu.data(), kWidth, c.outY.data(), pitch, c.outU.data(), pitch / 2,
                                 c.outV.data(), pitch / 2, kWidth, kHeight, libyuv::RotationMode(degrees));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(ReferenceNv12Rotate)->Arg(90)->Arg(180)->Arg(270);

void PlaneRotate(benchmark::State &state)
{
    Camera &c = Shared();
    const int degrees = int(state.range(0));
    const int pitch = degrees == 180 ? kWidth : kHeight;
    for (auto _ : state) {
        ZelRotatePlane(c.y.data(), kWidth, c.outY.data(), pitch, kWidth, kHeight, degrees);
        benchmark::ClobberMemory();
    }
    // Counts luma pixels as the other two benchmarks do, though no chroma is rotated here.
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(PlaneRotate)->Arg(90)->Arg(180)->Arg(270);

} // namespace
