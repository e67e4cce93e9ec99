#include "Video/Vp9/Codec/Common/ZelVp9LoopFilterFrame.h"

#include <algorithm>

#include "Video/Vp9/Codec/Common/ZelVp9LoopFilter.h"

namespace {

// In a namespace of their own: the vector levels' walkers (ZelVp9LoopFilter.cpp) are the same
// code with other edge calls.
namespace slots {

struct Strength {
    int limit, blimit, thresh;
};

// These walkers reach the kernels through the table's edge slots (the portable level's walkers,
// and the ones a test can watch by replacing the slots).
void LfVer(ZelUint32 count, ZelUint8 *s, ZelInt32 pitch, ZelInt32 code, Strength a, Strength b)
{
    ZelVp9LoopFilterKernels.lpfVerEdge(count, s, pitch, code, a.limit, a.blimit, a.thresh, b.limit, b.blimit, b.thresh);
}
void LfHor(ZelUint32 count, ZelUint8 *s, ZelInt32 pitch, ZelInt32 code, Strength a, Strength b)
{
    ZelVp9LoopFilterKernels.lpfHorEdge(count, s, pitch, code, a.limit, a.blimit, a.thresh, b.limit, b.blimit, b.thresh);
}
void LfVerUv(ZelInt32 code, ZelUint8 *u, ZelUint8 *v, ZelInt32 pitch, Strength a)
{
    ZelVp9LoopFilterKernels.lpfVerEdgeChroma(code, u, v, pitch, a.limit, a.blimit, a.thresh);
}
void LfHorUv(ZelInt32 code, ZelUint8 *u, ZelUint8 *v, ZelInt32 pitch, Strength a)
{
    ZelVp9LoopFilterKernels.lpfHorEdgeChroma(code, u, v, pitch, a.limit, a.blimit, a.thresh);
}

#define ZEL_LF_WALKER
#define ZEL_LF_WALKER_INLINE inline
#include "Video/Vp9/Codec/Common/ZelVp9LoopFilterWalkers.inc"
#undef ZEL_LF_WALKER
#undef ZEL_LF_WALKER_INLINE

} // namespace slots

using Set = slots::Strength;
using slots::Code;
using slots::Flag;
using slots::kLumaInternalH;
using slots::kLumaInternalV;
using slots::kLumaLeft;
using slots::kLumaTop;
using slots::Luma;

using EdgeFn = ZelVp9LoopFilterEdgeFn;

void Call(EdgeFn f, ZelUint32 count, ZelUint8 *s, ZelInt32 pitch, ZelInt32 code, Set a, Set b)
{
    f(count, s, pitch, code, a.limit, a.blimit, a.thresh, b.limit, b.blimit, b.thresh);
}

// The superblocks of a rectangle in raster order; luma and chroma each when asked.
void Region(ZelUint32 sbCol0, ZelUint32 sbRow0, ZelUint32 sbCols, ZelUint32 sbRows, const ZelVp9LoopFilterCtx *lf,
            ZelVideoCodecImage *p, ZelUint32 widthPx, ZelUint32 heightPx, bool luma, bool chroma)
{
    const auto yPitch = ZelInt32(p->lumaPitch), uvPitch = ZelInt32(p->chromaPitch);
    const ZelVp9LoopFilterSbFn lumaVer = ZelVp9LoopFilterKernels.sbLumaVer, lumaHor = ZelVp9LoopFilterKernels.sbLumaHor;
    const ZelVp9LoopFilterSbUvFn chromaVer = ZelVp9LoopFilterKernels.sbChromaVer, chromaHor = ZelVp9LoopFilterKernels.sbChromaHor;
    for (ZelUint32 row = sbRow0; row < sbRow0 + sbRows; ++row) {
        for (ZelUint32 col = sbCol0; col < sbCol0 + sbCols; ++col) {
            const ZelUint32 rows = std::min<ZelUint32>(64, heightPx - 64 * row), cols = std::min<ZelUint32>(64, widthPx - 64 * col);
            const ZelUint32 *words = lf->edges + std::size_t(row) * 8 * lf->stride + col * 8;
            ZelUint8 *y = p->lumaOrigin + std::ptrdiff_t(row) * 64 * yPitch + col * 64;
            ZelUint8 *u = p->uOrigin + std::ptrdiff_t(row) * 32 * uvPitch + col * 32;
            ZelUint8 *v = p->vOrigin + std::ptrdiff_t(row) * 32 * uvPitch + col * 32;
            if (luma) lumaVer(rows, cols, y, yPitch, words, lf->stride);
            if (chroma) chromaVer(rows, cols, u, v, uvPitch, words, lf->stride);
            if (luma) lumaHor(rows, cols, y, yPitch, words, lf->stride);
            if (chroma) chromaHor(rows, cols, u, v, uvPitch, words, lf->stride);
        }
    }
}

// The superblocks off the picture border, each as a whole 64x64 block: f(luma origin, words).
template <class F>
void Interior(ZelUint32 sbCols, ZelUint32 sbRows, const ZelVp9LoopFilterCtx *lf, ZelVideoCodecImage *p, F f)
{
    for (ZelUint32 row = 1; row + 1 < sbRows; ++row)
        for (ZelUint32 col = 1; col + 1 < sbCols; ++col)
            f(p->lumaOrigin + std::ptrdiff_t(row) * 64 * ZelInt32(p->lumaPitch) + col * 64,
              lf == nullptr ? nullptr : lf->edges + std::size_t(row) * 8 * lf->stride + col * 8);
}

} // namespace

extern "C" {

void ZelVp9LoopFilterSbLumaVer_(ZelUint32 rows, ZelUint32 cols, ZelUint8 *y, ZelInt32 pitch, const ZelUint32 *words,
                                ZelUint32 stride)
{
    slots::SbLumaVer(rows, cols, y, pitch, words, stride);
}

void ZelVp9LoopFilterSbLumaHor_(ZelUint32 rows, ZelUint32 cols, ZelUint8 *y, ZelInt32 pitch, const ZelUint32 *words,
                                ZelUint32 stride)
{
    slots::SbLumaHor(rows, cols, y, pitch, words, stride);
}

void ZelVp9LoopFilterSbChromaVer_(ZelUint32 rows, ZelUint32 cols, ZelUint8 *u, ZelUint8 *v, ZelInt32 pitchUv,
                                  const ZelUint32 *words, ZelUint32 stride)
{
    slots::SbChromaVer(rows, cols, u, v, pitchUv, words, stride);
}

void ZelVp9LoopFilterSbChromaHor_(ZelUint32 rows, ZelUint32 cols, ZelUint8 *u, ZelUint8 *v, ZelInt32 pitchUv,
                                  const ZelUint32 *words, ZelUint32 stride)
{
    slots::SbChromaHor(rows, cols, u, v, pitchUv, words, stride);
}

void ZelVp9LoopFilterRegion_(ZelUint32 sbCol0, ZelUint32 sbRow0, ZelUint32 sbCols, ZelUint32 sbRows, const ZelVp9LoopFilterCtx *lf,
                             ZelVideoCodecImage *picture, ZelUint32 widthPx, ZelUint32 heightPx)
{
    Region(sbCol0, sbRow0, sbCols, sbRows, lf, picture, widthPx, heightPx, true, true);
}

void ZelVp9LoopFilterRegionLuma_(ZelUint32 sbCol0, ZelUint32 sbRow0, ZelUint32 sbCols, ZelUint32 sbRows,
                                 const ZelVp9LoopFilterCtx *lf, ZelVideoCodecImage *picture, ZelUint32 widthPx, ZelUint32 heightPx)
{
    Region(sbCol0, sbRow0, sbCols, sbRows, lf, picture, widthPx, heightPx, true, false);
}

void ZelVp9LoopFilterRegionChroma_(ZelUint32 sbCol0, ZelUint32 sbRow0, ZelUint32 sbCols, ZelUint32 sbRows,
                                   const ZelVp9LoopFilterCtx *lf, ZelVideoCodecImage *picture, ZelUint32 widthPx,
                                   ZelUint32 heightPx)
{
    Region(sbCol0, sbRow0, sbCols, sbRows, lf, picture, widthPx, heightPx, false, true);
}

void ZelVp9LoopFilterFrameSimple_(ZelUint32 sbCols, ZelUint32 sbRows, const ZelVp9LoopFilterCtx *lf, ZelVideoCodecImage *picture)
{
    const EdgeFn ver = ZelVp9LoopFilterKernels.lpfVerEdge, hor = ZelVp9LoopFilterKernels.lpfHorEdge;
    const auto pitch = ZelInt32(picture->lumaPitch);
    const ZelUint32 stride = lf->stride;
    Interior(sbCols, sbRows, lf, picture, [&](ZelUint8 *y, const ZelUint32 *words) {
        for (ZelUint32 r = 0; r < 8; r += 2) {
            for (ZelUint32 c = 0; c < 8; ++c) {
                const ZelUint32 w = words[r * stride + c];
                ZelUint8 *s = y + std::ptrdiff_t(r) * 8 * pitch + c * 8;
                if (Code(w, kLumaLeft) != 0) Call(ver, 16, s, pitch, 1, Luma(w), Luma(w));
                if (Flag(w, kLumaInternalV)) Call(ver, 16, s + 4, pitch, 1, Luma(w), Luma(w));
            }
        }
        for (ZelUint32 r = 0; r < 8; ++r) {
            for (ZelUint32 c = 0; c < 8; c += 2) {
                const ZelUint32 w = words[r * stride + c];
                ZelUint8 *s = y + std::ptrdiff_t(r) * 8 * pitch + c * 8;
                if (Code(w, kLumaTop) != 0) Call(hor, 16, s, pitch, 1, Luma(w), Luma(w));
                if (Flag(w, kLumaInternalH)) Call(hor, 16, s + std::ptrdiff_t(4) * pitch, pitch, 1, Luma(w), Luma(w));
            }
        }
    });
}

void ZelVp9DeblockConcealedFrame_(ZelUint32 sbCols, ZelUint32 sbRows, const ZelVp9LoopFilterCtx *, ZelVideoCodecImage *picture,
                                  ZelUint8 level)
{
    const EdgeFn ver = ZelVp9LoopFilterKernels.lpfVerEdge, hor = ZelVp9LoopFilterKernels.lpfHorEdge;
    const auto pitch = ZelInt32(picture->lumaPitch);
    const ZelInt32 lvl = level != 0 ? level : 1;
    const ZelInt32 limit = std::min(lvl, 63);
    const Set set = {limit, (limit + 2 * level + 4) & 0xFF, level >> 4};
    Interior(sbCols, sbRows, nullptr, picture, [&](ZelUint8 *y, const ZelUint32 *) {
        for (ZelUint32 x = 0; x < 64; x += 4)
            for (ZelUint32 r = 0; r < 64; r += 16) Call(ver, 16, y + std::ptrdiff_t(r) * pitch + x, pitch, 1, set, set);
        for (ZelUint32 yy = 0; yy < 64; yy += 4)
            for (ZelUint32 c = 0; c < 64; c += 16) Call(hor, 16, y + std::ptrdiff_t(yy) * pitch + c, pitch, 1, set, set);
    });
}

} // extern "C"
