// link: zel_tesmoclient yuv
// A remote-renderer stream's per-frame path for a 720p camera frame under a 360p (16:9) or a
// 480-line (4:3, cropped) limit: pace, crop, scale to I420 in a new frame and hand it on; beside
// it libyuv's crop (plane offsets) and I420Scale of the same picture into a buffer made once,
// with its box filter. Report libyuv's time over ours.
// Run: taskset -c N build/bench/bench/TesmoRemoteRenderer_bench
// (a Release tree: docs/benchmarks.md).
#include <benchmark/benchmark.h>

#include <libyuv/scale.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "Client/ZelClient.h"
#include "Client/ZelClientMediaSession_test.h"
#include "TesmoClient/Internal/TesmoRemoteRendererInternal.h"
#include "TesmoClient/TesmoEndpoint.h"

namespace {

// Times a 1280 by 720 I420 picture being brought down to a smaller size, once through a
// remote-renderer stream and once with libyuv alone. The stream benchmark sets the limit through
// an encoder configuration and sends one frame again and again with advancing times, while Count
// tallies what comes out. The libyuv benchmark works out the crop itself and scales the same
// Picture bytes. Both read the target size from their benchmark arguments, so results pair up by
// size.
constexpr int kW = 1280, kH = 720;

// I420 holds a full Y plane and two quarter-size chroma planes, so 1280 * 720 * 3 / 2 = 1382400
// bytes. The pattern is fixed, giving both benchmarks equal input, and shifts by row: row 0 starts
// at 0, row 1 at 3.
std::vector<ZelUint8> Picture()
{
    std::vector<ZelUint8> p(std::size_t(kW) * kH * 3 / 2);
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = ZelUint8((i * 7 + (i / kW) * 3) & 0xFF);
    return p;
}

const ZelLocalSourceOps kOwnerOps = {
    [](const ZelLocalSourceOps **) -> ZelUint32 {
        static ZelUint32 next = 1;
        return next++;
    },
    [](const ZelLocalSourceOps **, const ZelLocalSource *) {},
    [](const ZelLocalSourceOps **, const ZelLocalSource *) {},
    [](const ZelLocalSourceOps **, const ZelLocalSource *) {},
    [](const ZelLocalSourceOps **, const ZelLocalSource *, const ZelVector_ZelPayload *offer) { return ZelVector_ZelPayloadSize(offer); },
};
// The source constructor takes the address of this pointer, so it sits at namespace scope and
// outlasts the sources.
const ZelLocalSourceOps *g_owner = &kOwnerOps;

ZelInt Count(void *data, const ZelLocalSource *, const ZelVideoFrame *)
{
    ++*static_cast<std::int64_t *>(data);
    return 0;
}

void BM_RemoteRendererStreamSendFrame(benchmark::State &state)
{
    if (!ZelClientInitialize() || !TesmoEndpointInitialize()) {
        state.SkipWithError("library initialisation failed");
        return;
    }
    ZelAllocator *heap = ZelAllocatorGetDefault();
    {
        zeltest::MediaConnectionBed bed;
        zeltest::GatheredSession session(bed);
        if (!bed.ok() || !session.ok()) {
            state.SkipWithError("no gathered session");
            return;
        }
        ZelString id;
        ZelStringConstructCStr(&id, "room", heap);
        TesmoRemoteRenderer renderer;
        TesmoRemoteRendererConstruct_(&renderer, &id, heap);
        ZelStringDestruct(&id);
        ZelLocalSource source{};
        ZelLocalSourceImplConstruct(&source, ZEL_SOURCETYPE_InteractiveVideo, nullptr, "Camera", 0, session.get(), &g_owner, heap);
        TesmoRemoteRendererStream stream;
        // On failure the stream is left alone, but the source and the renderer are still released
        // after the branch.
        if (TesmoRemoteRendererStreamConstruct_(&stream, &renderer, "Camera", 2, &source, heap) == nullptr) {
            state.SkipWithError("stream construction failed");
        } else {
            std::int64_t handed = 0;
            TesmoRemoteRendererStreamSetSendFrame_(&stream, Count, &handed);
            ZelEncoderConfiguration c{};
            c.width = ZelUint32(state.range(0));
            c.height = ZelUint32(state.range(1));
            c.frameInterval = 33333333;
            c.changes = ZEL_VSCCHANGE_Resolution;
            TesmoRemoteRendererStreamUpdateEncoderConfiguration(&stream, &c, nullptr);
            const std::vector<ZelUint8> pixels = Picture();
            ZelMediaFormat i420;
            ZelMediaFormatConstructFromString(&i420, "I420");
            ZelVideoFrame frame;
            ZelVideoFrameConstructWithFormat(&frame, &i420, kW, kH, pixels.data(), pixels.size(), nullptr, heap);
            ZelInt64 t = 0;
            for (auto _ : state) {
                ZelMediaFrameSetTimes(&frame.base, t, t);
                // The step is larger than the configured interval of 33333333, so pacing has no
                // reason to hold a frame back; a step below the interval could drop frames and
                // fail the check after the loop.
                t += 40000000;
                TesmoRemoteRendererStreamSendFrame(&stream, &frame);
            }
            // Nothing is sent outside the loop, so the count must match exactly.
            if (handed != state.iterations()) state.SkipWithError("frames were dropped");
            ZelVideoFrameDestruct(&frame);
            // The stream is disabled and released before the source and renderer it was built on.
            TesmoRemoteRendererStreamDisable(&stream);
            ZelSharedPtrDestruct(&stream);
        }
        ZelLocalSourceDestruct(&source);
        ZelSharedPtrDestruct(&renderer);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RemoteRendererStreamSendFrame)->Args({640, 360})->Args({640, 480})->UseRealTime();

void BM_LibyuvCropI420Scale(benchmark::State &state)
{
    const int dw = int(state.range(0)), dh = int(state.range(1));
    // The centred crop to the target's aspect, even-aligned, as the stream makes it.
    int cw = kW, ch = kH;
    // Cross products compare the aspects without fractions. For 640x480, 1280 * 480 = 614400
    // exceeds 720 * 640 = 460800, so the width is cut to 720 * 640 / 480 = 960. For 640x360 both
    // are 460800, and the else branch keeps the full 720 lines.
    if (std::int64_t(kW) * dh > std::int64_t(kH) * dw) cw = int(std::int64_t(kH) * dw / dh) & ~1;
    else ch = int(std::int64_t(kW) * dh / dw) & ~1;
    // Chroma has half the resolution, so offsets must be even for cx / 2 and cy / 2 to hit the
    // matching sample. A 960-wide crop starts at 160 in luma and 80 in chroma.
    const int cx = ((kW - cw) / 2) & ~1, cy = ((kH - ch) / 2) & ~1;
    const std::vector<ZelUint8> pixels = Picture();
    const ZelUint8 *y = pixels.data(), *u = y + kW * kH, *v = u + (kW / 2) * (kH / 2);
    std::vector<ZelUint8> out(std::size_t(dw) * dh * 3 / 2);
    ZelUint8 *oy = out.data(), *ou = oy + dw * dh, *ov = ou + (dw / 2) * (dh / 2);
    for (auto _ : state) {
        // Strides remain those of the full picture, 1280 and 640, although cw columns are read;
        // the crop is just moved start pointers, with no copy.
        libyuv::I420Scale(y + cy * kW + cx, kW, u + (cy / 2) * (kW / 2) + cx / 2, kW / 2, v + (cy / 2) * (kW / 2) + cx / 2, kW / 2,
                          cw, ch, oy, dw, ou, dw / 2, ov, dw / 2, dw, dh, libyuv::kFilterBox);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
}
// 640x360 keeps the picture's aspect and only scales, while 640x480 also crops.
BENCHMARK(BM_LibyuvCropI420Scale)->Args({640, 360})->Args({640, 480})->UseRealTime();

} // namespace
