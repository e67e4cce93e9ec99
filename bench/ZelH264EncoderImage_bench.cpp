// link: zel_h264encoder swscale avutil
// The encoder's image pass over a 720p picture coded in three layers (1280x720, 640x360,
// 320x180): background detection, temporal filtering, the background state and both halvings,
// on 1, 2 and 4 threads; the two halvings alone with the encoder's kernel; and, as the reference,
// the same two halvings of the three planes by ffmpeg's scaler library with its default
// (bicubic) filter, as `ffmpeg -vf scale` makes them. Then a predicted 720p picture of one layer
// with the hierarchical search: the pass on 1, 2 and 4 threads (quarter-size pictures of the
// picture and of its reference, coarse search and fill), the 4:1 luma downscale alone, and the
// same downscale of the luma by the scaler library.
// Run: taskset -c N build/bench/bench/ZelH264EncoderImage_bench
// (figures measured so far: bench/results/h264.md).
#include <benchmark/benchmark.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <cstdint>
#include <random>
#include <vector>

#include "Os/ZelMemory.h"
#include "Video/CodecCommon/ZelHierarchicalMe.h"
#include "Video/CodecCommon/ZelVideoCodecImage.h"
#include "Video/Common/ZelVideoFilter.h"
#include "Video/Common/ZelVideoResample.h"
#include "Video/H264/Codec/Common/ZelH264RefPictures.h"
#include "Video/H264/Codec/Encoder/ZelH264Encoder.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderModule.h"

namespace {

constexpr int kW = 1280, kH = 720;

void Fill(std::uint8_t *p, std::size_t pitch, int w, int h, unsigned seed)
{
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p[y * pitch + x] = std::uint8_t(60 + (x / 4 + y / 3) % 120 + rng() % 4);
}

// An encoder of three halving layers (or one layer) with maxThreads threads and an input of its
// coded size.
struct Encoder {
    explicit Encoder(int threads, ZelUint dependencyMode = 6)
    {
        ZelH264EncoderInitialize();
        ZelAllocator *a = ZelAllocatorGetDefault();
        ZelH264EncoderConfigConstructDefault_(&cfg, a);
        ZelH264EncoderConfigConfigureDependencyMode(&cfg, dependencyMode);
        ZelH264EncoderConfigSetWidth(&cfg, kW);
        ZelH264EncoderConfigSetHeight(&cfg, kH);
        ZelH264EncoderConfigSetActiveCodecVersion(&cfg, 2);
        ZelH264EncoderConfigSetMaxThreads(&cfg, threads);
        ok = ZelH264EncoderConstruct(&encoder, &cfg, a) != nullptr;
        if (!ok) return;
        const ZelUint32 w = 16 * encoder.topWidthInMbs, h = 16 * encoder.topHeightInMbs;
        ok = ZelVideoCodecImageConstruct(&input, w, h, 0, 0, 0, false, 0, a) != nullptr;
        if (!ok) return;
        Fill(input.lumaOrigin, input.lumaPitch, int(w), int(h), 1);
        Fill(input.uOrigin, input.chromaPitch, int(w / 2), int(h / 2), 2);
        Fill(input.vOrigin, input.chromaPitch, int(w / 2), int(h / 2), 3);
        encoder.imageFrame.temporalFilterActive = 1;
        encoder.imageFrame.baseIsIdr = 0;
    }
    ~Encoder()
    {
        if (input.frame != nullptr) ZelVideoCodecImageDestruct(&input);
        if (ok) ZelH264EncoderDestruct(&encoder);
        ZelH264EncoderConfigDestruct(&cfg);
        ZelH264EncoderUninitialize();
    }
    ZelH264EncoderConfig cfg{};
    ZelH264Encoder encoder{};
    ZelVideoCodecImage input{};
    bool ok = false;
};

void BM_H264EncoderImagePass(benchmark::State &state)
{
    Encoder e(int(state.range(0)));
    if (!e.ok || e.encoder.numThreads != ZelUint(state.range(0))) {
        state.SkipWithError("no encoder of that many threads");
        return;
    }
    for (auto _ : state) {
        ZelH264EncoderRunImagePass_(&e.encoder, &e.input);
        benchmark::DoNotOptimize(e.encoder.imageFrame.backgroundMbs);
    }
}
BENCHMARK(BM_H264EncoderImagePass)->Arg(1)->Arg(2)->Arg(4)->UseRealTime()->Unit(benchmark::kMicrosecond);

struct Planes {
    Planes(int w, int h) : w(w), h(h), y(std::size_t(w) * h), u(std::size_t(w / 2) * (h / 2)), v(u.size())
    {
        Fill(y.data(), std::size_t(w), w, h, 1);
        Fill(u.data(), std::size_t(w / 2), w / 2, h / 2, 2);
        Fill(v.data(), std::size_t(w / 2), w / 2, h / 2, 3);
    }
    int w, h;
    std::vector<std::uint8_t> y, u, v;
};

void Halve(const Planes &in, Planes &out)
{
    ZelDownscaleHalf_Sse_(in.y.data(), in.w, out.y.data(), out.w, ZelUint32(out.w), ZelUint32(out.h), false, false);
    ZelDownscaleHalf_Sse_(in.u.data(), in.w / 2, out.u.data(), out.w / 2, ZelUint32(out.w / 2), ZelUint32(out.h / 2),
                          false, false);
    ZelDownscaleHalf_Sse_(in.v.data(), in.w / 2, out.v.data(), out.w / 2, ZelUint32(out.w / 2), ZelUint32(out.h / 2),
                          false, false);
}

void BM_H264EncoderHalvingsOnly(benchmark::State &state)
{
    Planes top(kW, kH), mid(kW / 2, kH / 2), base(kW / 4, kH / 4);
    for (auto _ : state) {
        Halve(top, mid);
        Halve(mid, base);
        benchmark::DoNotOptimize(base.y.data());
    }
}
BENCHMARK(BM_H264EncoderHalvingsOnly)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_SwscaleHalvings(benchmark::State &state)
{
    Planes top(kW, kH), mid(kW / 2, kH / 2), base(kW / 4, kH / 4);
    SwsContext *first = sws_getContext(kW, kH, AV_PIX_FMT_YUV420P, kW / 2, kH / 2, AV_PIX_FMT_YUV420P, SWS_BICUBIC,
                                       nullptr, nullptr, nullptr);
    SwsContext *second = sws_getContext(kW / 2, kH / 2, AV_PIX_FMT_YUV420P, kW / 4, kH / 4, AV_PIX_FMT_YUV420P,
                                        SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (first == nullptr || second == nullptr) {
        state.SkipWithError("no swscale context");
        sws_freeContext(first);
        sws_freeContext(second);
        return;
    }
    auto scale = [](SwsContext *sws, const Planes &in, Planes &out) {
        const std::uint8_t *src[3] = {in.y.data(), in.u.data(), in.v.data()};
        const int srcStride[3] = {in.w, in.w / 2, in.w / 2};
        std::uint8_t *dst[3] = {out.y.data(), out.u.data(), out.v.data()};
        const int dstStride[3] = {out.w, out.w / 2, out.w / 2};
        sws_scale(sws, src, srcStride, 0, in.h, dst, dstStride);
    };
    for (auto _ : state) {
        scale(first, top, mid);
        scale(second, mid, base);
        benchmark::DoNotOptimize(base.y.data());
    }
    sws_freeContext(first);
    sws_freeContext(second);
}
BENCHMARK(BM_SwscaleHalvings)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The base layer's picture and its reference, as the frame driver hands them out: the input moved
// by (8, 4) samples against the reference. Every pass makes the reference's quarter-size picture
// again (it is never marked ready), as after each picture coded.
void BM_H264EncoderImagePassWithSearch(benchmark::State &state)
{
    Encoder e(int(state.range(0)), 0);
    sLyrData *b = e.ok ? e.encoder.sqLyrs[0] : nullptr;
    if (b == nullptr || e.encoder.numThreads != ZelUint(state.range(0)) || b->hmeGrid == nullptr ||
        b->refList->numImages < 2) {
        state.SkipWithError("no hierarchically searching encoder of that many threads");
        return;
    }
    ZelFrameList *fl = b->refList;
    ZelH264CodecImage *ref = fl->images[1];
    Fill(ref->image.lumaOrigin, ref->image.lumaPitch, int(ref->image.width), int(ref->image.height), 1);
    ZelH264CodecImagePad(ref);
    for (ZelUint32 y = 0; y + 4 < e.input.height; ++y)
        for (ZelUint32 x = 0; x + 8 < e.input.width; ++x)
            e.input.lumaOrigin[y * e.input.lumaPitch + x] = ref->image.lumaOrigin[(y + 4) * ref->image.lumaPitch + x + 8];
    b->curImage = fl->images[0];
    fl->refPicList0[0] = ref;
    fl->numRefIdx0 = 1;
    fl->shortTermList[0] = ref;
    fl->numShortTerm = 1;
    b->useHmeBL = 1;
    ZelHierarchicalMeSetPictureParams(b->hmeGrid, 0, 26, 4);
    for (auto _ : state) {
        ZelH264EncoderRunImagePass_(&e.encoder, &e.input);
        benchmark::DoNotOptimize(e.encoder.imageFrame.sadSum);
    }
    b->curImage = nullptr;
    fl->refPicList0[0] = fl->shortTermList[0] = nullptr;
    fl->numRefIdx0 = 0;
    fl->numShortTerm = 0;
}
BENCHMARK(BM_H264EncoderImagePassWithSearch)->Arg(1)->Arg(2)->Arg(4)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_H264EncoderQuarterOnly(benchmark::State &state)
{
    Planes top(kW, kH), quarter(kW / 4, kH / 4);
    for (auto _ : state) {
        ZelDownscale4to1_Sse_(top.y.data(), kW, quarter.y.data(), kW / 4, kW / 4, kH / 4);
        benchmark::DoNotOptimize(quarter.y.data());
    }
}
BENCHMARK(BM_H264EncoderQuarterOnly)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_SwscaleQuarter(benchmark::State &state)
{
    Planes top(kW, kH), quarter(kW / 4, kH / 4);
    SwsContext *sws = sws_getContext(kW, kH, AV_PIX_FMT_GRAY8, kW / 4, kH / 4, AV_PIX_FMT_GRAY8, SWS_BICUBIC, nullptr,
                                     nullptr, nullptr);
    if (sws == nullptr) {
        state.SkipWithError("no swscale context");
        return;
    }
    const std::uint8_t *src[1] = {top.y.data()};
    const int srcStride[1] = {kW};
    std::uint8_t *dst[1] = {quarter.y.data()};
    const int dstStride[1] = {kW / 4};
    for (auto _ : state) {
        sws_scale(sws, src, srcStride, 0, kH, dst, dstStride);
        benchmark::DoNotOptimize(quarter.y.data());
    }
    sws_freeContext(sws);
}
BENCHMARK(BM_SwscaleQuarter)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace
