// link: zel_videocommon yuv
// Colour conversion of 720p pictures against libyuv on the real clips (bench/ZelVideoClips.h:
// testsrc2 with temporal noise, mandelbrot, the blurred game of life; 300 frames, a new frame
// each iteration): I420 to BGRA (plain and dithered) against libyuv's I420ToARGB (the same byte
// order), and YUY2 to I420 unturned and turned by 90, 180 or 270 degrees (the vector kernels;
// the portable ones on the first clip) against libyuv's YUY2ToI420, followed by I420Rotate for
// the turns (libyuv's way to the same picture). Before timing, each case converts every tenth
// frame with both and prints, in its label, a hash of our outputs and whether they equal libyuv's
// (the turns and the unturned conversion byte for byte; BGRA, whose coefficients differ, as the
// largest difference of a byte). Run: taskset -c N ZelVideoConvert_bench
// --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true (ffmpeg makes the clips
// on the first run).
#include <benchmark/benchmark.h>

#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <libyuv/rotate.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Video/Common/ZelVideoCommon.h"
#include "Video/Common/ZelVideoConvert.h"
#include "ZelVideoClips.h"

namespace {

using namespace zelbench;

constexpr int kWidth = int(kClipWidth), kHeight = int(kClipHeight);
constexpr std::size_t kI420Bytes = std::size_t(kWidth) * kHeight * 3 / 2, kYuy2Bytes = std::size_t(kWidth) * kHeight * 2;

// The output planes, with room for either shape of a turned picture.
struct Out {
    std::vector<ZelUint8> y = std::vector<ZelUint8>(std::size_t(kWidth) * kHeight),
                          u = std::vector<ZelUint8>(std::size_t(kWidth) * kHeight / 4), v = u,
                          rgb = std::vector<ZelUint8>(std::size_t(kWidth) * kHeight * 4);
    std::uint64_t HashPlanes(std::uint64_t h) const
    {
        return Fnv1a(v.data(), v.size(), Fnv1a(u.data(), u.size(), Fnv1a(y.data(), y.size(), h)));
    }
    bool SamePlanes(const Out &o) const { return y == o.y && u == o.u && v == o.v; }
};

bool Up()
{
    static const bool up = ZelVideoCommonInitialize();
    return up;
}

const Clip *ClipOf(benchmark::State &state, const char *pixFmt, std::size_t frameBytes)
{
    const Clip &c = MappedClip(int(state.range(0)), pixFmt, frameBytes);
    if (!Up() || c.frames == 0) {
        state.SkipWithError("no clip (ffmpeg) or no video module");
        return nullptr;
    }
    return &c;
}

struct I420In {
    const ZelUint8 *y, *u, *v;
    explicit I420In(const ZelUint8 *f) : y(f), u(f + std::size_t(kWidth) * kHeight), v(u + std::size_t(kWidth) * kHeight / 4) {}
};

void OursBgra(const ZelUint8 *frame, Out &o, ZelUint32 dither)
{
    const I420In in(frame);
    ZelConvertI420ToBgra_Sse_(in.y, kWidth, in.u, kWidth / 2, in.v, kWidth / 2, o.rgb.data(), kWidth * 4, kWidth, kHeight, dither);
}

void TheirsArgb(const ZelUint8 *frame, Out &o)
{
    const I420In in(frame);
    libyuv::I420ToARGB(in.y, kWidth, in.u, kWidth / 2, in.v, kWidth / 2, o.rgb.data(), kWidth * 4, kWidth, kHeight);
}

void BM_I420ToBgra(benchmark::State &state)
{
    const Clip *clip = ClipOf(state, "yuv420p", kI420Bytes);
    if (clip == nullptr) return;
    const ZelUint32 dither = ZelUint32(state.range(1));
    Out ours, theirs;
    std::uint64_t h = 1469598103934665603ull;
    int worst = 0;
    for (int f = 0; f < clip->frames; f += 10) {
        OursBgra(clip->Frame(f), ours, dither);
        TheirsArgb(clip->Frame(f), theirs);
        h = Fnv1a(ours.rgb.data(), ours.rgb.size(), h);
        for (std::size_t i = 0; i < ours.rgb.size(); ++i) worst = std::max(worst, std::abs(int(ours.rgb[i]) - int(theirs.rgb[i])));
    }
    // Dithered pictures differ from call to call: only the plain one's hash is stable.
    state.SetLabel((dither == 0 ? "hash " + Hex(h) : std::string("dithered")) + " largest difference from libyuv " +
                   std::to_string(worst));
    std::int64_t i = 0;
    for (auto _ : state) {
        OursBgra(clip->Frame(i++), ours, dither);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_I420ToBgra)->ArgsProduct({{0, 1, 2}, {0, 3}});

void BM_LibyuvI420ToArgb(benchmark::State &state)
{
    const Clip *clip = ClipOf(state, "yuv420p", kI420Bytes);
    if (clip == nullptr) return;
    Out theirs;
    std::int64_t i = 0;
    for (auto _ : state) {
        TheirsArgb(clip->Frame(i++), theirs);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_LibyuvI420ToArgb)->ArgsProduct({{0, 1, 2}});

// The turned picture is kHeight x kWidth for 90 and 270.
int OutWidth(ZelUint32 rotation) { return rotation == 90 || rotation == 270 ? kHeight : kWidth; }

void OursYuy2(bool vector, const ZelUint8 *frame, Out &o, ZelUint32 rotation)
{
    const int w = OutWidth(rotation);
    auto kernel = vector ? ZelConvertYuyvToI420Rotated_Sse_ : ZelConvertYuyvToI420Rotated_C;
    kernel(o.y.data(), w, o.u.data(), w / 2, o.v.data(), w / 2, frame, kWidth * 2, kWidth, kHeight, 0, rotation);
}

void TheirsYuy2(const ZelUint8 *frame, Out &o, Out &temp, ZelUint32 rotation)
{
    if (rotation == 0) {
        libyuv::YUY2ToI420(frame, kWidth * 2, o.y.data(), kWidth, o.u.data(), kWidth / 2, o.v.data(), kWidth / 2, kWidth, kHeight);
        return;
    }
    const int w = OutWidth(rotation);
    libyuv::YUY2ToI420(frame, kWidth * 2, temp.y.data(), kWidth, temp.u.data(), kWidth / 2, temp.v.data(), kWidth / 2, kWidth,
                       kHeight);
    libyuv::I420Rotate(temp.y.data(), kWidth, temp.u.data(), kWidth / 2, temp.v.data(), kWidth / 2, o.y.data(), w, o.u.data(),
                       w / 2, o.v.data(), w / 2, kWidth, kHeight, libyuv::RotationMode(rotation));
}

void Yuy2ToI420(benchmark::State &state, bool vector)
{
    const Clip *clip = ClipOf(state, "yuyv422", kYuy2Bytes);
    if (clip == nullptr) return;
    const ZelUint32 rotation = ZelUint32(state.range(1));
    Out ours, theirs, temp;
    std::uint64_t h = 1469598103934665603ull;
    bool same = true;
    for (int f = 0; f < clip->frames; f += 10) {
        OursYuy2(vector, clip->Frame(f), ours, rotation);
        TheirsYuy2(clip->Frame(f), theirs, temp, rotation);
        h = ours.HashPlanes(h);
        same = same && ours.SamePlanes(theirs);
    }
    state.SetLabel("hash " + Hex(h) + (same ? " equal to libyuv" : " DIFFERENT from libyuv"));
    std::int64_t i = 0;
    for (auto _ : state) {
        OursYuy2(vector, clip->Frame(i++), ours, rotation);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
void BM_Yuy2ToI420(benchmark::State &state) { Yuy2ToI420(state, true); }
void BM_Yuy2ToI420Portable(benchmark::State &state) { Yuy2ToI420(state, false); }
BENCHMARK(BM_Yuy2ToI420)->ArgsProduct({{0, 1, 2}, {0, 90, 180, 270}});
BENCHMARK(BM_Yuy2ToI420Portable)->ArgsProduct({{0}, {0, 90, 180, 270}});

void BM_LibyuvYuy2ToI420(benchmark::State &state)
{
    const Clip *clip = ClipOf(state, "yuyv422", kYuy2Bytes);
    if (clip == nullptr) return;
    const ZelUint32 rotation = ZelUint32(state.range(1));
    Out theirs, temp;
    std::int64_t i = 0;
    for (auto _ : state) {
        TheirsYuy2(clip->Frame(i++), theirs, temp, rotation);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_LibyuvYuy2ToI420)->ArgsProduct({{0, 1, 2}, {0, 90, 180, 270}});

} // namespace
