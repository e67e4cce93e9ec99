// link: zel_videocommon yuv
// I420 to BGRA of a 720p picture against the reference library's I420ToARGB (the same byte
// order), plain and dithered, YUY2 to I420 against its YUY2ToI420, and YUY2 to I420 turned by
// 90, 180 or 270 degrees (vector and portable kernels) against its YUY2ToI420 followed by
// I420Rotate, the reference's way to the same picture.
#include <benchmark/benchmark.h>

#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <libyuv/rotate.h>

#include <cstdint>
#include <random>
#include <vector>

#include "Video/Common/ZelVideoCommon.h"
#include "Video/Common/ZelVideoConvert.h"

namespace {

constexpr int kWidth = 1280, kHeight = 720;

struct Picture {
    std::vector<ZelUint8> y, u, v, rgb, packed;
    Picture()
        : y(kWidth * kHeight), u(kWidth / 2 * kHeight / 2), v(u.size()), rgb(kWidth * 4 * kHeight),
          packed(kWidth * 2 * kHeight)
    {
        std::mt19937 rng(1);
        for (auto *plane : {&y, &u, &v, &packed}) {
            for (auto &b : *plane) b = ZelUint8(rng());
        }
    }
};

Picture &Shared()
{
    static const bool up = ZelVideoCommonInitialize();
    (void)up;
    static Picture picture;
    return picture;
}

void I420ToBgra(benchmark::State &state)
{
    Picture &p = Shared();
    for (auto _ : state) {
        ZelConvertI420ToBgra_Sse_(p.y.data(), kWidth, p.u.data(), kWidth / 2, p.v.data(), kWidth / 2, p.rgb.data(),
                                  kWidth * 4, kWidth, kHeight, ZelUint32(state.range(0)));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(I420ToBgra)->Arg(0)->Arg(3);

void ReferenceI420ToArgb(benchmark::State &state)
{
    Picture &p = Shared();
    for (auto _ : state) {
        libyuv::I420ToARGB(p.y.data(), kWidth, p.u.data(), kWidth / 2, p.v.data(), kWidth / 2, p.rgb.data(), kWidth * 4,
                           kWidth, kHeight);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(ReferenceI420ToArgb);

void Yuy2ToI420(benchmark::State &state)
{
    Picture &p = Shared();
    for (auto _ : state) {
        ZelConvertYuyvToI420_Sse_(p.y.data(), kWidth, p.u.data(), kWidth / 2, p.v.data(), kWidth / 2, p.packed.data(),
                                  kWidth * 2, kWidth, kHeight, 0);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(Yuy2ToI420);

void ReferenceYuy2ToI420(benchmark::State &state)
{
    Picture &p = Shared();
    for (auto _ : state) {
        libyuv::YUY2ToI420(p.packed.data(), kWidth * 2, p.y.data(), kWidth, p.u.data(), kWidth / 2, p.v.data(),
                           kWidth / 2, kWidth, kHeight);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(ReferenceYuy2ToI420);

// The turned picture is kHeight x kWidth for 90 and 270; every plane has room for either shape.
template <bool Vector>
void Yuy2ToI420Rotated(benchmark::State &state)
{
    Picture &p = Shared();
    const ZelUint32 rotation = ZelUint32(state.range(0));
    const int w = rotation == 180 ? kWidth : kHeight;
    auto kernel = Vector ? ZelConvertYuyvToI420Rotated_Sse_ : ZelConvertYuyvToI420Rotated_C;
    for (auto _ : state) {
        kernel(p.y.data(), w, p.u.data(), w / 2, p.v.data(), w / 2, p.packed.data(), kWidth * 2, kWidth, kHeight, 0,
               rotation);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(Yuy2ToI420Rotated<true>)->Arg(90)->Arg(180)->Arg(270);
BENCHMARK(Yuy2ToI420Rotated<false>)->Arg(90)->Arg(180)->Arg(270);

void ReferenceYuy2ToI420Rotated(benchmark::State &state)
{
    Picture &p = Shared();
    static Picture temp;
    const auto mode = libyuv::RotationMode(state.range(0));
    const int w = mode == libyuv::kRotate180 ? kWidth : kHeight;
    for (auto _ : state) {
        libyuv::YUY2ToI420(p.packed.data(), kWidth * 2, temp.y.data(), kWidth, temp.u.data(), kWidth / 2, temp.v.data(),
                           kWidth / 2, kWidth, kHeight);
        libyuv::I420Rotate(temp.y.data(), kWidth, temp.u.data(), kWidth / 2, temp.v.data(), kWidth / 2, p.y.data(), w,
                           p.u.data(), w / 2, p.v.data(), w / 2, kWidth, kHeight, mode);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(ReferenceYuy2ToI420Rotated)->Arg(90)->Arg(180)->Arg(270);

} // namespace
