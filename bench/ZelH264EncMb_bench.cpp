// link: zel_h264encoder
// Base-layer macroblock coding and CAVLC writing per macroblock over a 640x352 intra picture
// (a textured synthetic picture: gradients, edges and noise), for the intra coding modes Full
// (closed-loop Intra_4x4), Fast (open-loop Intra_4x4 with the texture analysis) and 16x16Only,
// at qp 22 and 34: the mode decision, residual coding and reconstruction (ZelEncodeMbBl_) and the
// macroblock layer writer (ZelPutMbDataCavlc). No packaged encoder runs at macroblock level, so
// the figure to compare is instructions per macroblock:
//   tools/callgrind_per_call.py build/<dir>/bench/ZelH264EncMb_bench 'BM_EncodeIntraMb/0/22$' ZelEncodeMbBl_ ZelPutMbDataCavlc
// The P-picture row (BM_EncodeInterMb: transformSelection, qp) codes a P picture over the intra
// picture's source, moved and with new noise:
//   tools/callgrind_per_call.py build/<dir>/bench/ZelH264EncMb_bench 'BM_EncodeInterMb/2/22$' ZelEncodeMbBl_ ZelMEInterPredictionBl_ ZelPutMbDataCavlc
// Each benchmark brings the encoder module up, so the kernel slots are the ones the encoder
// selects on this processor (before, every slot kept its plain kernel here).
// Run: taskset -c N build/bench/bench/ZelH264EncMb_bench
// (figures measured so far: bench/results/h264.md).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "Video/CodecCommon/ZelVideoCodecCommonConfig.h"
#include "Video/Common/ZelVideoDsp.h"
#include "Video/H264/Codec/Common/ZelH264CodecImage.h"
#include "Video/H264/Codec/Common/ZelH264RefPictures.h"
#include "Video/H264/Codec/Common/ZelH264Slice.h"
#include "Video/H264/Codec/Encoder/ZelH264EncCabac.h"
#include "Video/H264/Codec/Encoder/ZelH264EncMb.h"
#include "Video/H264/Codec/Encoder/ZelH264EncMbWriter.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderLayer.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderModule.h"
#include "Video/H264/Codec/Encoder/ZelH264Me.h"
#include "Video/H264/Codec/Encoder/ZelH264MeHme.h"
#include "Video/H264/Common/ZelH264Pps.h"

namespace {

ZelAllocator gHeap = {[](ZelAllocator *, ZelSizeT size) { return std::malloc(size); },
                      [](ZelAllocator *, void *p, ZelSizeT) { std::free(p); }, ZEL_ALLOCATOR_NO_LIMIT, nullptr};

constexpr ZelUint32 kMbW = 40, kMbH = 22, kMbs = kMbW * kMbH;

struct Picture {
    ZelH264CodecImage src{}, rec{};
    std::vector<ZelH264Mb> mbs = std::vector<ZelH264Mb>(kMbs);
    std::vector<ZelUint8> avail = std::vector<ZelUint8>(kMbs);
    ZelH264Pps pps{};
    sLyrData layer{};
    std::unique_ptr<ZelH264EncSlice> slice = std::make_unique<ZelH264EncSlice>();
    std::vector<ZelUint8> out = std::vector<ZelUint8>(1 << 20);
    bool ok = false;

    Picture()
    {
        ok = ZelH264CodecImageConstruct(&src, 16 * kMbW, 16 * kMbH, 32, 16, 0, false, 0, &gHeap) != nullptr &&
             ZelH264CodecImageConstruct(&rec, 16 * kMbW, 16 * kMbH, 32, 16, 0, false, 1, &gHeap) != nullptr;
        if (!ok) return;
        std::mt19937 rng(1);
        const ZelVideoCodecImage &s = src.image;
        for (ZelUint32 y = 0; y < 16 * kMbH; ++y)
            for (ZelUint32 x = 0; x < 16 * kMbW; ++x) {
                int v = int(x + 2 * y) / 3 + ((x / 24 + y / 40) % 3 == 0 ? 60 : 0) + int(rng() % 9);
                if ((x / 80) % 2 && (y / 60) % 2) v = int((x * 7 + y * 13) % 50) + 100; // fine texture
                s.lumaOrigin[y * s.lumaPitch + x] = ZelUint8(std::min(v, 255));
            }
        for (ZelUint32 y = 0; y < 8 * kMbH; ++y)
            for (ZelUint32 x = 0; x < 8 * kMbW; ++x) {
                s.uOrigin[y * s.chromaPitch + x] = ZelUint8(100 + (x + y) / 8 + rng() % 3);
                s.vOrigin[y * s.chromaPitch + x] = ZelUint8(140 - x / 6 + rng() % 3);
            }
        for (ZelUint32 a = 0; a < kMbs; ++a) {
            const ZelUint32 x = a % kMbW, y = a / kMbW;
            mbs[a].srcLumaOffset = ZelInt32(16 * y * s.lumaPitch + 16 * x);
            mbs[a].srcChromaOffset = ZelInt32(8 * y * s.chromaPitch + 8 * x);
            mbs[a].lumaOffset = ZelInt32(16 * y * rec.image.lumaPitch + 16 * x);
            mbs[a].chromaOffset = ZelInt32(8 * y * rec.image.chromaPitch + 8 * x);
            avail[a] = ZelUint8((x > 0 ? ZEL_H264_AVAIL_A : 0) | (y > 0 ? ZEL_H264_AVAIL_B : 0) |
                                (y > 0 && x + 1 < kMbW ? ZEL_H264_AVAIL_C : 0) | (x > 0 && y > 0 ? ZEL_H264_AVAIL_D : 0));
        }
        layer.mbs = mbs.data();
        layer.mbAvailability = avail.data();
        layer.widthInMbs = kMbW;
        layer.heightInMbs = kMbH;
        layer.numMbs = kMbs;
        layer.refLayerId = 0xFF;
        layer.curImage = &src;
        layer.codedImage = &rec;
        layer.pps = &pps;
        slice->sh.slice_type = ZEL_H264_SLICE_I;
        slice->sh.scan_idx_end = 15;
    }
    ~Picture()
    {
        if (src.image.lumaOrigin) ZelH264CodecImageDestruct(&src);
        if (rec.image.lumaOrigin) ZelH264CodecImageDestruct(&rec);
    }
    // Codes and writes the whole picture as one slice, CAVLC or CABAC; returns the bits written.
    ZelUint Code(bool cabac = false)
    {
        ZelBitstreamConstruct(&slice->bitstream, out.data(), ZelUint(out.size() - 4), 0);
        slice->qp = layer.frameQp;
        ZelUint16 run = 0;
        ZelCabacEncoder coder{};
        pps.entropy_coding_mode_flag = cabac;
        if (cabac) {
            ZelH264CabacInitContexts(&slice->cabacContexts, slice->sh.slice_type, layer.frameQp, 0);
            ZelCabacEncoderInit(&coder);
        }
        for (ZelUint32 a = 0; a < kMbs; ++a) {
            ZelEncodeMbBl_(slice.get(), &layer, a);
            ZelUint residual = 0;
            if (cabac) {
                ZelH264FillMbNeighboursCabac_(&mbs[a], avail[a], kMbW, slice.get());
                ZelPutMbDataCabac(&layer, slice.get(), &coder, avail[a], a, &residual);
                ZelPutAeTerminate_(&coder, &slice->bitstream, a + 1 == kMbs);
            } else {
                ZelBitstream saved{};
                ZelPutMbDataCavlc(&layer, slice.get(), slice->blkNeighborsY, slice->blkNeighborsC, a, &residual,
                                  &saved, &run);
            }
        }
        if (cabac) ZelCabacEncoderFlush(&coder, &slice->bitstream);
        return slice->bitstream.bitPos;
    }
};

// Arguments: intra coding mode (0 Full, 1 Fast, 2 16x16Only), qp.
// The encoder module up for the run: its kernel slots are those it selects on this processor
// (without it every slot keeps its plain kernel).
struct EncoderUp {
    EncoderUp() { ZelH264EncoderInitialize(); }
    ~EncoderUp() { ZelH264EncoderUninitialize(); }
};

void BM_EncodeIntraMb(benchmark::State &state)
{
    const EncoderUp up;
    Picture p;
    if (!p.ok) {
        state.SkipWithError("picture allocation failed");
        return;
    }
    p.layer.intraCodingMode = ZelUint8(state.range(0));
    p.layer.frameQp = ZelUint8(state.range(1));
    ZelUint bits = 0;
    for (auto _ : state) {
        bits = p.Code();
        benchmark::DoNotOptimize(bits);
    }
    state.SetItemsProcessed(state.iterations() * kMbs);
    state.counters["bits_per_mb"] = double(bits) / kMbs;
}
BENCHMARK(BM_EncodeIntraMb)->ArgsProduct({{0, 1, 2}, {22, 34}})->Unit(benchmark::kMillisecond);

// Macroblocks coded and written per second with CAVLC (0) and CABAC (1), intra mode Fast, at a
// qp; the writers' own share per macroblock:
//   tools/callgrind_per_call.py build/<dir>/bench/ZelH264EncMb_bench 'BM_WriteMbEntropy/1/22$' ZelPutMbDataCavlc ZelPutMbDataCabac
// The same macroblocks take 309 bits each with CAVLC and 269 with CABAC at qp 22 (96 and 64 at
// qp 34).
void BM_WriteMbEntropy(benchmark::State &state)
{
    const EncoderUp up;
    Picture p;
    if (!p.ok) {
        state.SkipWithError("picture allocation failed");
        return;
    }
    p.layer.intraCodingMode = 1;
    p.layer.frameQp = ZelUint8(state.range(1));
    const bool cabac = state.range(0) != 0;
    ZelUint bits = 0;
    for (auto _ : state) {
        bits = p.Code(cabac);
        benchmark::DoNotOptimize(bits);
    }
    state.SetItemsProcessed(state.iterations() * kMbs);
    state.counters["bits_per_mb"] = double(bits) / kMbs;
}
BENCHMARK(BM_WriteMbEntropy)->ArgsProduct({{0, 1}, {22, 34}})->Unit(benchmark::kMillisecond);

// A P picture over the intra picture above: the source moved by
// (3.5, -1) samples with fresh noise (+-6), searched with the Fast method (+-16, quarter samples),
// intra (Full) tried at intraSkipMode Average.
struct PPicture {
    Picture intra;
    ZelH264CodecImage rec{};
    ZelFrameList list{};
    ZelVideoMeConfig me{};
    ZelH264MeContext ctx{};
    std::vector<ZelH264MeMbInfo> info = std::vector<ZelH264MeMbInfo>(kMbs);
    std::vector<ZelUint32> noSkip = std::vector<ZelUint32>(kMbs, 0);
    std::vector<ZelInt16> qx[2], wx[2], qy[2], wy[2];
    bool ok = false, recOk = false, meOk = false;

    PPicture()
    {
        if (!intra.ok) return;
        recOk = ZelH264CodecImageConstruct(&rec, 16 * kMbW, 16 * kMbH, ZEL_H264_ENC_LUMA_MARGIN,
                                           ZEL_H264_ENC_CHROMA_MARGIN, 0, false, 1, &gHeap) != nullptr;
        meOk = ZelVideoMeConfigConstruct(&me, ZelVideoMeMethodFast, ZelVideoMeAccuracyModeQtrPel, 16, 16, true, true,
                                         false, false, ZelVideoMeNonSquareBlockModeAll, false, false, true, true, true,
                                         false, 1, false, &gHeap) != nullptr;
        if (!recOk || !meOk) return;
        // The reference: the intra picture's source itself (so that a profile of the benchmark
        // counts no intra picture coding).
        const ZelVideoCodecImage &from = intra.src.image, &to = intra.rec.image;
        for (ZelUint32 y = 0; y < 16 * kMbH; ++y)
            std::memcpy(to.lumaOrigin + y * to.lumaPitch, from.lumaOrigin + y * from.lumaPitch, 16 * kMbW);
        for (ZelUint32 y = 0; y < 8 * kMbH; ++y) {
            std::memcpy(to.uOrigin + y * to.chromaPitch, from.uOrigin + y * from.chromaPitch, 8 * kMbW);
            std::memcpy(to.vOrigin + y * to.chromaPitch, from.vOrigin + y * from.chromaPitch, 8 * kMbW);
        }
        ZelH264CodecImagePad(&intra.rec);
        // The new source: the old one moved, with new noise.
        const ZelVideoCodecImage &s = intra.src.image;
        std::vector<ZelUint8> copy(std::size_t(s.lumaPitch) * 16 * kMbH);
        std::memcpy(copy.data(), s.lumaOrigin, copy.size());
        std::mt19937 rng(3);
        for (ZelUint32 y = 0; y < 16 * kMbH; ++y)
            for (ZelUint32 x = 0; x < 16 * kMbW; ++x) {
                const ZelUint32 fx = std::min<ZelUint32>(x + 3, 16 * kMbW - 1), fy = y > 0 ? y - 1 : 0;
                const ZelUint32 gx = std::min<ZelUint32>(fx + 1, 16 * kMbW - 1);
                const int v = (copy[fy * s.lumaPitch + fx] + copy[fy * s.lumaPitch + gx] + 1) / 2 + int(rng() % 13) - 6;
                s.lumaOrigin[y * s.lumaPitch + x] = ZelUint8(v < 0 ? 0 : v > 255 ? 255 : v);
            }
        for (int k = 0; k < 2; ++k) {
            qx[k].resize(kMbW);
            wx[k].resize(kMbW);
            qy[k].resize(kMbH);
            wy[k].resize(kMbH);
        }
        ZelH264EncoderFillVectorLimits_(16 * kMbW, kMbW, qx[0].data(), qx[1].data(), wx[0].data(), wx[1].data());
        ZelH264EncoderFillVectorLimits_(16 * kMbH, kMbH, qy[0].data(), qy[1].data(), wy[0].data(), wy[1].data());
        sLyrData &l = intra.layer;
        list.refPicList0[0] = &intra.rec;
        list.numRefIdx0 = 1;
        l.codedImage = &rec;
        l.refList = &list;
        l.meMbInfo = info.data();
        l.meConfig = &me;
        l.noSkip = noSkip.data();
        l.mvClampMinX = qx[0].data();
        l.mvClampMaxX = qx[1].data();
        l.mvClampMinY = qy[0].data();
        l.mvClampMaxY = qy[1].data();
        l.windowMinX = wx[0].data();
        l.windowMaxX = wx[1].data();
        l.windowMinY = wy[0].data();
        l.windowMaxY = wy[1].data();
        l.intraSkipMode = 2;
        intra.pps.transform_8x8_mode_flag = 1;
        for (ZelUint32 a = 0; a < kMbs; ++a)
            info[a].zeroMvSad = ZelSad16x16(s.lumaOrigin + intra.mbs[a].srcLumaOffset, ZelInt32(s.lumaPitch),
                                            intra.rec.image.lumaOrigin + intra.mbs[a].lumaOffset,
                                            ZelInt32(intra.rec.image.lumaPitch));
        ZelH264MeContextInit(&ctx);
        ZelMEConfigure_(&l, &me, &ctx);
        intra.slice->meCtx = &ctx;
        intra.slice->sh.slice_type = ZEL_H264_SLICE_P;
        ok = true;
    }
    ~PPicture()
    {
        if (meOk) ZelVideoMeConfigDestruct(&me);
        if (recOk) ZelH264CodecImageDestruct(&rec);
    }
};

// Arguments: transformSelection (0 4x4Only, 1 8x8Only, 2 Adaptive, 3 RdoBased), qp.
void BM_EncodeInterMb(benchmark::State &state)
{
    const EncoderUp up;
    PPicture p;
    if (!p.ok) {
        state.SkipWithError("picture allocation failed");
        return;
    }
    p.intra.layer.transformSelection = ZelUint8(state.range(0));
    p.intra.layer.frameQp = ZelUint8(state.range(1));
    ZelUint bits = 0;
    for (auto _ : state) {
        bits = p.intra.Code();
        benchmark::DoNotOptimize(bits);
    }
    int skipped = 0, intraMbs = 0;
    for (const ZelH264Mb &m : p.intra.mbs) {
        skipped += m.mode == ZEL_H264_MB_PSKIP;
        intraMbs += m.mode < ZEL_H264_MB_INTER;
    }
    state.SetItemsProcessed(state.iterations() * kMbs);
    state.counters["bits_per_mb"] = double(bits) / kMbs;
    state.counters["skipped_share"] = double(skipped) / kMbs;
    state.counters["intra_share"] = double(intraMbs) / kMbs;
}
BENCHMARK(BM_EncodeInterMb)->ArgsProduct({{0, 2, 3}, {22, 34}})->Unit(benchmark::kMillisecond);

} // namespace
