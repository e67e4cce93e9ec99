// link: zel_h264encoder zel_h264codeccommon
// Bounds of the encoder's motion searches. Tiny reference pictures with the encoder's 32-sample
// margin sit directly against pages that cannot be read (before the plane or after it, by the
// input), so a single sample read beyond the margin faults. Every search runs from predictors
// and starts at or near the layer's vector limits, with windows taken from those limits as the
// drivers give them: the diamond and full integer searches, the diagonal and grid sub-sample
// refinements, the inter-layer refinement, and the hierarchical-vector stages. Each result stays
// within the limits (sub-sample steps at most one sample beyond) and its cost is the cost of the
// vector it reports.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "ZelFuzz.h"
#include "Os/ZelAllocator.h"
#include "Os/ZelMemory.h"
#include "Os/ZelProcessor.h"
#include "common/ZelH264MeTestKit.h"
#include "Video/H264/Codec/Encoder/ZelH264Me.h"
#include "Video/CodecCommon/ZelVideoCodecCommonConfig.h"
#include "Video/H264/Codec/Encoder/ZelH264MeCost.h"
#include "Video/H264/Codec/Encoder/ZelH264MeDecision.h"
#include "Video/H264/Codec/Encoder/ZelH264MeHme.h"
#include "Video/H264/Codec/Encoder/ZelH264MeMc.h"

namespace {

constexpr int kMargin = 32;

struct Bytes {
    const uint8_t *data;
    size_t size;
    size_t pos = 0;
    uint32_t Next(uint32_t mod)
    {
        const uint32_t v = pos < size ? data[pos++] : 0;
        return mod ? v % mod : v;
    }
    int Signed16()
    {
        const uint32_t lo = Next(0), hi = Next(0);
        return int16_t(uint16_t(lo | (hi << 8)));
    }
};

// A luma plane of (w + 64) x (h + 64) samples against a guard page on one side.
struct GuardedPlane {
    size_t page = size_t(sysconf(_SC_PAGESIZE));
    uint8_t *map = nullptr;
    size_t mapBytes = 0;
    uint8_t *plane = nullptr;
    int stride = 0;
    GuardedPlane(int w, int h, bool atEnd, uint32_t seed, int pattern)
    {
        stride = w + 2 * kMargin;
        const size_t bytes = size_t(stride) * size_t(h + 2 * kMargin);
        const size_t body = (bytes + page - 1) / page * page;
        mapBytes = body + 2 * page;
        void *m = mmap(nullptr, mapBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        CHECK(m != MAP_FAILED);
        map = static_cast<uint8_t *>(m);
        CHECK(mprotect(map, page, PROT_NONE) == 0);
        CHECK(mprotect(map + page + body, page, PROT_NONE) == 0);
        plane = atEnd ? map + page + body - bytes : map + page;
        // Noise, a constant, or extremes (0 and 255 in stripes): the last drives the filters'
        // sums to their limits.
        for (size_t i = 0; i < bytes; ++i) {
            seed = seed * 1103515245u + 12345u;
            const uint8_t noise = uint8_t(seed >> 16);
            plane[i] = pattern == 0 ? noise : pattern == 1 ? uint8_t(seed & 0xff00 ? 200 : 201)
                                                          : uint8_t(((i / 3) & 1) ? 255 : 0);
        }
    }
    ~GuardedPlane() { munmap(map, mapBytes); }
    const uint8_t *At(int x, int y) const { return plane + size_t(y + kMargin) * size_t(stride) + size_t(x + kMargin); }
};

int Clamp(int v, int lo, int hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

int FloorDiv4(int v)
{
    return v >> 2;
}

int CeilDiv4(int v)
{
    return -((-v) >> 2);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Bytes in{data, size};
    const int wMbs = 1 + int(in.Next(3)), hMbs = 1 + int(in.Next(3));
    const int W = 16 * wMbs, H = 16 * hMbs;
    const bool atEnd = in.Next(2) != 0;
    const uint32_t seed = in.Next(0) | (in.Next(0) << 8);
    // Half the runs walk the block sizes' diamonds in their AVX2 build where the machine has it
    // (the processor record stays empty in this process, which would keep the plain build).
    ZelProcessorInfo build{};
    build.architecture = ZEL_PROCESSOR_ARCH_X86_64;
    build.hasSse2 = 1;
#if defined(__x86_64__)
    build.hasAvx2 = (seed & 1) != 0 && __builtin_cpu_supports("avx2");
#endif
    ZelH264MeSelectSearchKernels_(&build);
    GuardedPlane ref(W, H, atEnd, seed, int(in.Next(3)));
    GuardedPlane src(W, H, !atEnd, seed ^ 0x5a5a, int(in.Next(3)));

    static const int kSizes[7][2] = {{16, 16}, {16, 8}, {8, 16}, {8, 8}, {8, 4}, {4, 8}, {4, 4}};
    const int shape = int(in.Next(7));
    const int bw = kSizes[shape][0], bh = kSizes[shape][1];
    const int u = int(in.Next(uint32_t(wMbs))), v = int(in.Next(uint32_t(hMbs)));
    // The block's offset inside its macroblock, a multiple of its size.
    const int px = bw * int(in.Next(uint32_t(16 / bw))), py = bh * int(in.Next(uint32_t(16 / bh)));
    // The layer's limits for the macroblock, moved by the partition offset.
    const int minX = -(16 * u + 18) * 4 - 4 * px, maxX = (W - 16 * u) * 4 + 8 - 4 * px;
    const int minY = -(16 * v + 18) * 4 - 4 * py, maxY = (H - 16 * v) * 4 + 8 - 4 * py;

    ZelH264MeContext ctx;
    ZelH264MeContextInit(&ctx);
    ctx.refLuma = ref.At(16 * u + px, 16 * v + py);
    ctx.refLumaStride = ref.stride;
    ctx.srcLuma = src.At(16 * u + px, 16 * v + py);
    ctx.srcLumaStride = src.stride;
    ctx.searchIterations = in.Next(40);
    ctx.halfPelSearch = int(in.Next(2));
    ctx.quarterPelSearch = int(in.Next(2));

    // Predictor and start: a corner of the limits, or anything, clamped as the drivers clamp.
    const auto pick = [&](int lo, int hi) {
        switch (in.Next(4)) {
        case 0: return lo;
        case 1: return hi;
        case 2: return lo + int(in.Next(9));
        default: return in.Signed16();
        }
    };
    const ZelH264Mv pred{int16_t(Clamp(pick(minX, maxX), -32768, 32767)), int16_t(Clamp(pick(minY, maxY), -32768, 32767))};
    const int sx = FloorDiv4(Clamp(pick(minX, maxX), minX, maxX)), sy = FloorDiv4(Clamp(pick(minY, maxY), minY, maxY));
    const ZelH264Mv start{int16_t(sx), int16_t(sy)};
    // The window: whole-sample positions inside the limits, as offsets from the start; the full
    // search gets a sub-window of at most 9 x 9 so that a run stays short.
    const int loX = CeilDiv4(minX) - sx, hiX = FloorDiv4(maxX) - sx, loY = CeilDiv4(minY) - sy, hiY = FloorDiv4(maxY) - sy;
    const ZelUint32 lambda = in.Next(60);
    ZelUint32 sad = 0, mvCost = 0;
    const ZelUint32 startCost = zeltest::MeCostAt(ctx.srcLuma, ctx.srcLumaStride, ctx.refLuma, ctx.refLumaStride, 4 * sx,
                                                  4 * sy, pred.x, pred.y, lambda, bw, bh);
    ZelH264Mv best{};
    ZelUint32 cost;
    if (in.Next(2) == 0) {
        cost = ZelMEDiamondSearch_(&ctx, &pred, &best, bw, bh, lambda, &start, startCost, loX, hiX, loY, hiY, &sad, &mvCost);
    } else {
        const int fx = Clamp(int(in.Next(9)) - 4, loX, hiX), fy = Clamp(int(in.Next(9)) - 4, loY, hiY);
        cost = ZelMEFullSearch_(&ctx, &pred, &best, bw, bh, lambda, &start, startCost, fx, Clamp(fx + 4, loX, hiX), fy,
                                Clamp(fy + 4, loY, hiY), &sad, &mvCost);
    }
    CHECK(4 * best.x >= minX - 3 && 4 * best.x <= maxX && 4 * best.y >= minY - 3 && 4 * best.y <= maxY);
    CHECK(cost == zeltest::MeCostAt(ctx.srcLuma, ctx.srcLumaStride, ctx.refLuma, ctx.refLumaStride, 4 * best.x,
                                    4 * best.y, pred.x, pred.y, lambda, bw, bh));

    // Sub-sample refinement from the integer result.
    const ZelH264Mv centre{int16_t(4 * best.x), int16_t(4 * best.y)};
    ZelH264Mv out{};
    const ZelUint32 refined = in.Next(2) == 0
                                  ? ZelMESubPelDiagonalSearch_(&ctx, centre, &out, cost, pred.x, pred.y, bw, bh, lambda)
                                  : ZelMESubPelFullSearch_(&ctx, centre, &out, cost, pred.x, pred.y, bw, bh, lambda);
    CHECK(refined <= cost);
    CHECK(std::abs(out.x - centre.x) <= 3 && std::abs(out.y - centre.y) <= 3);
    CHECK(refined == zeltest::MeCostAt(ctx.srcLuma, ctx.srcLumaStride, ctx.refLuma, ctx.refLumaStride, out.x, out.y,
                                       pred.x, pred.y, lambda, bw, bh));

    // The inter-layer refinement from an even vector inside the limits.
    ZelH264Mv el{int16_t(Clamp(pick(minX, maxX), minX, maxX) & ~1), int16_t(Clamp(pick(minY, maxY), minY, maxY) & ~1)};
    const ZelH264Mv el0 = el;
    const ZelUint32 elCost = ZelMESubSearchEl(&ctx, &el, ZEL_H264_ME_NO_COST - 1, bw, bh, lambda);
    // At most two whole samples from the vector's integer part, then three quarter samples.
    CHECK(std::abs(el.x - el0.x) <= 13 && std::abs(el.y - el0.y) <= 13);
    CHECK(elCost == zeltest::MeCostAt(ctx.srcLuma, ctx.srcLumaStride, ctx.refLuma, ctx.refLumaStride, el.x, el.y, el0.x,
                                      el0.y, lambda, bw, bh));

    // The hierarchical-vector stages over a layer with coarse vectors anywhere.
    ZelAllocator *a = ZelAllocatorGetDefault();
    zeltest::MeLayer layer(ZelUint32(wMbs), ZelUint32(hMbs), a);
    CHECK(layer.ok);
    zeltest::MeLayer::PaintAll(layer.ref, [&](int x, int y) { return *ref.At(x, y); });
    zeltest::MeLayer::PaintAll(layer.cur, [&](int x, int y) { return *src.At(x, y); });
    for (ZelUint32 m = 0; m < layer.layer.numMbs; ++m) {
        layer.mbs[m].mvL0[0] = ZelH264Mv{int16_t(in.Signed16()), int16_t(in.Signed16())};
        layer.info[m].mbFlags = uint8_t(in.Next(0));
    }
    layer.layer.qp[0] = uint8_t(in.Next(52));
    const ZelUint32 first[1] = {0}, last[1] = {layer.layer.numMbs - 1};
    ZelMEPropagateStaticMbs_(&layer.layer, 0, first, last);
    ZelMEEvaluateHmeMv_(&layer.layer, &ctx, 0, layer.layer.numMbs - 1);
    ZelMERefineHmeMv_(&layer.layer, &ctx, 0, layer.layer.numMbs - 1);
    for (ZelUint32 m = 0; m < layer.layer.numMbs; ++m) {
        const ZelH264Mv mv = layer.mbs[m].mvL0[0];
        const ZelUint32 c = m % ZelUint32(wMbs), r = m / ZelUint32(wMbs);
        if ((layer.info[m].mbFlags & 7) == 7) continue;
        CHECK(mv.x >= layer.minX[c] && mv.x <= layer.maxX[c] + 2 && mv.y >= layer.minY[r] && mv.y <= layer.maxY[r] + 2);
    }

    // The base-layer decision of one macroblock with either method, then its record update and
    // prediction. The full-search limits are the encoder core's: -(16u + 8) to W - 16u + 8.
    std::vector<ZelInt16> wMinX, wMaxX, wMinY, wMaxY;
    for (int k = 0; k < wMbs; ++k) {
        wMinX.push_back(int16_t(-(16 * k + 8)));
        wMaxX.push_back(int16_t(W - 16 * k + 8));
    }
    for (int k = 0; k < hMbs; ++k) {
        wMinY.push_back(int16_t(-(16 * k + 8)));
        wMaxY.push_back(int16_t(H - 16 * k + 8));
    }
    std::vector<ZelUint32> noSkip(layer.layer.numMbs, in.Next(2));
    layer.layer.windowMinX = wMinX.data();
    layer.layer.windowMaxX = wMaxX.data();
    layer.layer.windowMinY = wMinY.data();
    layer.layer.windowMaxY = wMaxY.data();
    layer.layer.noSkip = noSkip.data();
    layer.layer.limitedRefSearch = uint8_t(in.Next(2));
    layer.layer.forcePSkipVector = uint8_t(in.Next(4) == 0);
    layer.layer.rcFrameBased = uint8_t(in.Next(2));
    layer.list.refPicList0[1] = &layer.ref;
    layer.list.numRefIdx0 = 1 + int(in.Next(2));
    ZelVideoMeConfig me;
    const unsigned range = in.Next(33);
    CHECK(ZelVideoMeConfigConstruct(&me, in.Next(3), in.Next(3), range, in.Next(33), true, in.Next(2), in.Next(2), false,
                                    0, false, false, true, true, in.Next(2), false, 2, in.Next(2), a) != nullptr);
    layer.layer.meConfig = &me;
    ZelMEConfigure_(&layer.layer, &me, &ctx);
    for (ZelUint8 &sw : ctx.shapeSwitches) sw = uint8_t(in.Next(8) != 0);
    auto slice = std::make_unique<ZelH264EncSlice>();
    const ZelUint32 m = in.Next(layer.layer.numMbs);
    slice->mbAddr = m;
    slice->mbX = m % ZelUint32(wMbs);
    slice->mbY = m / ZelUint32(wMbs);
    ZelH264Mb &mb = layer.mbs[m];
    mb.qp = uint8_t(in.Next(52));
    for (ZelUint32 k = 0; k < layer.layer.numMbs; ++k) {
        if (k == m) continue;
        layer.mbs[k].mode = ZEL_H264_MB_INTER;
        layer.mbs[k].ref_idx_l0[0] = uint8_t(in.Next(2));
        for (ZelH264Mv &x : layer.mbs[k].mvL0) x = ZelH264Mv{int16_t(pick(-200, 200)), int16_t(pick(-200, 200))};
    }
    // Neighbours that exist, some of them taken as belonging to another slice.
    const ZelUint32 ux = slice->mbX, uy = slice->mbY;
    const ZelUint8 present = uint8_t((ux > 0 ? ZEL_H264_AVAIL_A : 0) | (uy > 0 ? ZEL_H264_AVAIL_B : 0) |
                                     (uy > 0 && ux + 1 < ZelUint32(wMbs) ? ZEL_H264_AVAIL_C : 0) |
                                     (uy > 0 && ux > 0 ? ZEL_H264_AVAIL_D : 0));
    const ZelUint8 availability = uint8_t(present & in.Next(16));
    ZelH264FillMbNeighbours_(&mb, availability, ZelUint32(wMbs), &slice->nbr);
    ZelUint32 interCost = 0;
    ZelMEInterPredictionBl_(&ctx, &layer.layer, slice.get(), &mb, &layer.info[m], ZelH264MeLambdaTable[mb.qp], availability,
                            &interCost);
    CHECK(mb.mb_type <= 4 || mb.mb_type == 9);
    mb.mode = mb.mb_type == 9 ? ZEL_H264_MB_PSKIP : ZEL_H264_MB_INTER;
    const ZelInt16 *xb[2] = {layer.minX.data(), layer.maxX.data()}, *yb[2] = {layer.minY.data(), layer.maxY.data()};
    ZelMEUpdateMBStruct_(xb, yb, slice.get(), &ctx, &mb, 0);
    for (const ZelH264Mv &v : mb.mvL0)
        CHECK(v.x >= layer.minX[0] - 4 * 16 * wMbs && v.x <= layer.maxX[0] && v.y >= layer.minY[0] - 4 * 16 * hMbs &&
              v.y <= layer.maxY[0]);
    ZelUint8 predY[256], predCb[64], predCr[64];
    ZelMEMotionCompensate_(&layer.layer, slice.get(), &mb, &layer.list, predY, 16, predCb, predCr, 8, 0);
    ZelVideoMeConfigDestruct(&me);
    return 0;
}
