// Hierarchical-search vectors and static macroblocks of the motion estimation.
#include "Video/H264/Codec/Encoder/ZelH264MeHme.h"

#include <cstddef>
#include <cstdlib>

#include "Os/ZelAssert.h"
#include "Video/Common/ZelVideoDsp.h"
#include "Video/H264/Codec/Common/ZelH264Mc.h"
#include "Video/H264/Codec/Common/ZelH264CodecImage.h"
#include "Video/H264/Codec/Common/ZelH264RefPictures.h"

namespace {

// Static needs all three low bits at once; higher bits are ignored, so 0x17 is static and 0x13 is
// not.
bool IsStatic(const ZelH264MeMbInfo &m)
{
    return (m.mbFlags & ZEL_H264_ME_STATIC_FLAGS) == ZEL_H264_ME_STATIC_FLAGS;
}

// Source and reference luma of the macroblock, also loaded into the context.
struct MbPlanes {
    const ZelUint8 *src;
    ZelInt32 srcStride;
    const ZelUint8 *ref;
    ZelInt32 refStride;
};

// Source and reference each have their own macroblock offset and pitch. The reference is entry 0
// of list 0. A null ctx skips the context update, which the zero-vector pass relies on because it
// has no context.
MbPlanes PointAt(const sLyrData *layer, const ZelH264Mb &mb, ZelH264MeContext *ctx)
{
    const ZelVideoCodecImage &cur = layer->curImage->image;
    const ZelVideoCodecImage &ref = layer->refList->refPicList0[0]->image;
    MbPlanes p{cur.lumaOrigin + mb.srcLumaOffset, ZelInt32(cur.lumaPitch), ref.lumaOrigin + mb.lumaOffset,
               ZelInt32(ref.lumaPitch)};
    if (ctx != nullptr) {
        ctx->srcLuma = p.src;
        ctx->srcLumaStride = p.srcStride;
        ctx->refLuma = p.ref;
        ctx->refLumaStride = p.refStride;
    }
    return p;
}

// x and y are whole samples and may be negative. Nothing is checked against the picture edge here,
// so callers pass zero or a vector that was clamped first.
ZelUint32 Sad16At(const MbPlanes &p, ZelInt32 x, ZelInt32 y)
{
    return ZelSad16x16(p.src, p.srcStride, p.ref + std::ptrdiff_t(y) * p.refStride + x, p.refStride);
}

// Counting starts from the magnitude, so a stored -3 becomes 4. Outside temporal level zero the
// counter keeps its value and sign.
void CountUp(ZelH264MeMbInfo &m, bool tl0)
{
    if (tl0) m.staticCount = std::abs(m.staticCount) + 1;
}

void Reset(ZelH264MeMbInfo &m, bool tl0)
{
    if (tl0) m.staticCount = 0;
}

// One pair of layers over the lower layer's range of this worker.
void PropagatePair(const sLyrData *upper, const sLyrData *lower, ZelUint32 first, ZelUint32 last)
{
    const bool tl0 = upper->temporalLayer == 0;
    ZelH264MeMbInfo *u = upper->meMbInfo, *b = lower->meMbInfo;
    if (upper->sMode == 0) {
        for (ZelUint32 m = first; m <= last && m < lower->numMbs; ++m) {
            // The copy comes before the counting so that both records end equal: an upper count of
            // 2 is copied as 2, then both become 3.
            b[m].mbFlags = u[m].mbFlags;
            b[m].staticCount = u[m].staticCount;
            if (IsStatic(u[m])) {
                CountUp(u[m], tl0);
                CountUp(b[m], tl0);
            } else {
                Reset(u[m], tl0);
                Reset(b[m], tl0);
            }
        }
        return;
    }
    const ZelUint32 uw = upper->widthInMbs, uh = upper->heightInMbs;
    // The range counts the lower layer's macroblocks and last is inclusive. Each one gathers the
    // up to four upper macroblocks it covers: with 4x3 above 2x2, macroblock 1 covers 2, 3, 6 and
    // 7, while macroblock 2 covers just 8 and 9.
    for (ZelUint32 m = first; m <= last && m < lower->numMbs; ++m) {
        const ZelUint32 c = m % lower->widthInMbs, r = m / lower->widthInMbs;
        ZelH264MeMbInfo *cover[4];
        int n = 0;
        for (ZelUint32 dy = 0; dy < 2; ++dy)
            for (ZelUint32 dx = 0; dx < 2; ++dx)
                if (2 * c + dx < uw && 2 * r + dy < uh) cover[n++] = &u[(2 * r + dy) * uw + 2 * c + dx];
        // A lower macroblock that covers nothing keeps its flags and counter.
        if (n == 0) continue;
        bool allStatic = true;
        for (int i = 0; i < n; ++i) allStatic = allStatic && IsStatic(*cover[i]);
        if (allStatic) {
            b[m].mbFlags = cover[0]->mbFlags;
            for (int i = 0; i < n; ++i) CountUp(*cover[i], tl0);
            CountUp(b[m], tl0);
        } else {
            // One moving macroblock makes the whole group non-static. Clearing touches the three
            // static bits alone, so 0x17 becomes 0x10.
            for (int i = 0; i < n; ++i) {
                cover[i]->mbFlags = ZelUint8(cover[i]->mbFlags & ~ZEL_H264_ME_STATIC_FLAGS);
                Reset(*cover[i], tl0);
            }
            // This must follow the clearing loop: cover[0] may itself have been static, and an
            // earlier copy would leave the lower macroblock marked static.
            b[m].mbFlags = cover[0]->mbFlags;
            Reset(b[m], tl0);
        }
    }
}

// Sample offset of the 4x4 block b (block-scan order) inside the macroblock.
int BlockX(int b)
{
    // Bit 2 of b selects the right 8x8 half and bit 0 the right 4x4 column within it; BlockY does
    // the same with bits 3 and 1. Block 6 lies at (8, 4), block 13 at (12, 8).
    return 8 * ((b >> 2) & 1) + 4 * (b & 1);
}
int BlockY(int b)
{
    return 8 * (b >> 3) + 4 * ((b >> 1) & 1);
}

} // namespace

extern "C" {

ZelUint32 ZelMEEvaluateHmeMv_(const sLyrData *layer, ZelH264MeContext *ctx, ZelUint32 firstMb, ZelUint32 lastMb)
{
    ZelUint32 sum = 0;
    for (ZelUint32 m = firstMb; m <= lastMb && m < layer->numMbs; ++m) {
        ZelH264MeMbInfo &info = layer->meMbInfo[m];
        ZelH264Mb &mb = layer->mbs[m];
        info.hmeMvValid = 0;
        // The zero-vector SAD is the value to beat, so it must have been measured before this
        // stage runs. A static macroblock keeps it as its result, and its vector and mb_type stay
        // untouched.
        info.hmeSad = info.zeroMvSad;
        if (!IsStatic(info)) {
            mb.mb_type = 0;
            const MbPlanes p = PointAt(layer, mb, ctx);
            const ZelH264Mv v = ZelMEClampMv_(layer, m % layer->widthInMbs, m / layer->widthInMbs, mb.mvL0[0], 0, 0);
            mb.mvL0[0] = v;
            // The shift rounds down, so (2, 3) has whole part (0, 0) and would only repeat the
            // zero-vector SAD, whereas (-1, 0) gives (-1, 0) and is measured.
            if ((v.x >> 2) != 0 || (v.y >> 2) != 0) {
                const ZelUint32 sad = Sad16At(p, v.x >> 2, v.y >> 2);
                if (ctx != nullptr) ++ctx->sadCount;
                // On a tie the zero vector stays, and hmeMvValid remains 0.
                if (sad < info.hmeSad) {
                    info.hmeMvValid = 1;
                    info.hmeMv = v;
                    info.hmeSad = sad;
                }
            }
        }
        // Stored for static macroblocks too, since a neighbour's refinement may read any of these.
        // mvL0[0] cannot serve that purpose because refinement overwrites it.
        info.coarseMv = mb.mvL0[0];
        sum += info.hmeSad;
    }
    return sum;
}

ZelUint32 ZelMERefineHmeMv_(const sLyrData *layer, ZelH264MeContext *ctx, ZelUint32 firstMb, ZelUint32 lastMb)
{
    // With a lower layer the second QP entry applies, otherwise the first. The modulo keeps the
    // table index within 0..51.
    const ZelUint32 lambda = ZelH264MeLambdaTable[layer->qp[layer->hasLowerLayer ? 1 : 0] % 52];
    const ZelUint32 width = layer->widthInMbs;
    ZelUint32 sum = 0;
    for (ZelUint32 m = firstMb; m <= lastMb && m < layer->numMbs; ++m) {
        ZelH264MeMbInfo &info = layer->meMbInfo[m];
        if (IsStatic(info) || !info.hmeMvValid) {
            sum += info.hmeSad;
            continue;
        }
        ZelH264Mb &mb = layer->mbs[m];
        mb.mb_type = 0;
        const MbPlanes p = PointAt(layer, mb, ctx);
        const ZelUint32 column = m % width, row = m / width;
        // Macroblock 0 has no predecessor and uses its own coarse vector; in the top row the
        // predictor from above is the zero vector.
        const ZelH264Mv p1 = layer->meMbInfo[m == 0 ? 0 : m - 1].coarseMv;
        const ZelH264Mv p2 = row > 0 ? layer->meMbInfo[m - width].coarseMv : ZelH264Mv{0, 0};
        // The halving averages the cost over the two predictors: with lambda 4 and difference bits
        // 3 + 1 + 5 + 3 = 12, the cost is 48 >> 1 = 24.
        const auto bitCost = [&](ZelH264Mv v) {
            return (lambda * (ZelH264MvDiffBits(p1.x, v.x) + ZelH264MvDiffBits(p1.y, v.y) +
                              ZelH264MvDiffBits(p2.x, v.x) + ZelH264MvDiffBits(p2.y, v.y))) >>
                   1;
        };
        const ZelInt32 x0 = info.hmeMv.x >> 2, y0 = info.hmeMv.y >> 2;
        // The starting cost includes the bits of any fractional part of hmeMv. The centre
        // candidate drops that fraction, so it can win on bits with the same SAD.
        ZelUint32 bestCost = info.hmeSad + bitCost(info.hmeMv), bestSad = info.hmeSad;
        ZelInt32 bx = x0, by = y0;
        for (ZelInt32 k = -1; k <= 1; ++k) {
            for (ZelInt32 l = -1; l <= 1; ++l) {
                const ZelH264Mv c = ZelMEClampMv_(layer, column, row,
                                                  ZelH264Mv{ZelInt16((x0 + l) * 4), ZelInt16((y0 + k) * 4)}, 0, 0);
                // A clamp bound need not be a whole sample, so the result is rounded to the
                // nearest one: 21 gives 5, 22 gives 6. The bit cost below still uses the unrounded
                // c.
                const ZelInt32 sx = (c.x + 2) >> 2, sy = (c.y + 2) >> 2;
                // The evaluation already measured the centre at this whole-sample position, so its
                // SAD is reused.
                ZelUint32 sad = info.hmeSad;
                if (k != 0 || l != 0) {
                    sad = Sad16At(p, sx, sy);
                    if (ctx != nullptr) ++ctx->sadCount;
                }
                const ZelUint32 cost = sad + bitCost(c);
                // Ties keep the earlier candidate, and the starting vector comes before all nine.
                // Since bits count too, the winner may have a higher SAD than the start.
                if (cost < bestCost) {
                    bestCost = cost;
                    bx = sx;
                    by = sy;
                    bestSad = sad;
                }
            }
        }
        const ZelH264Mv best{ZelInt16(4 * bx), ZelInt16(4 * by)};
        mb.mvL0[0] = best;
        // This also fires when no candidate won but hmeMv had a fraction: x = 9 gives x0 = 2 and
        // best.x = 8, and the record takes the whole-sample vector with its unchanged SAD.
        if (best.x != info.hmeMv.x || best.y != info.hmeMv.y) {
            info.hmeMvValid = 1;
            info.hmeMv = best;
            info.hmeSad = bestSad;
        }
        sum += info.hmeSad;
    }
    return sum;
}

const sLyrData *ZelMEPropagateStaticFlags_(const sLyrData *layer, ZelUint32 layerIndex, const ZelUint32 *firstMbs,
                                           const ZelUint32 *lastMbs, void (*beforePair)(void *), void *context)
{
    const sLyrData *l = layer;
    ZelUint32 n = layerIndex;
    // The range index n - 1 belongs to the lower layer of the pair: layerIndex 2 uses entry 1,
    // then entry 0. With layerIndex 0 no pair is visited and layer itself is returned.
    while (n != 0 && l->belowLayer != nullptr) {
        if (beforePair != nullptr) beforePair(context);
        PropagatePair(l, l->belowLayer, firstMbs[n - 1], lastMbs[n - 1]);
        l = l->belowLayer;
        --n;
    }
    return l;
}

void ZelMEPropagateStaticMbs_(const sLyrData *layer, ZelUint32 layerIndex, const ZelUint32 *firstMbs,
                              const ZelUint32 *lastMbs)
{
    const sLyrData *l = ZelMEPropagateStaticFlags_(layer, layerIndex, firstMbs, lastMbs, nullptr, nullptr);
    // Coding type 3 leaves zeroMvSad as it was, although the flags above have already been
    // propagated.
    if (l->codingType == 3) return;
    // This count adds to the one made by the pair walk: a static base macroblock at 5 goes to 6
    // there and to 7 here.
    const bool count = l->temporalLayer == 0 && l->lowerLayer == nullptr;
    for (ZelUint32 m = firstMbs[0]; m <= lastMbs[0] && m < l->numMbs; ++m) {
        ZelH264MeMbInfo &info = l->meMbInfo[m];
        const MbPlanes p = PointAt(l, l->mbs[m], nullptr);
        info.zeroMvSad = Sad16At(p, 0, 0);
        if (count) {
            if (IsStatic(info)) CountUp(info, true);
            else Reset(info, true);
        }
    }
}

void ZelMECalculateSadOfHmeMvEnhLyr_(const sLyrData *layer, ZelH264MeContext *ctx, const ZelFrameList *refList,
                                     ZelUint32 mbX, ZelUint32 mbY, const ZelH264Mb *mb, ZelH264MeMbInfo *mbInfo)
{
    const ZelVideoCodecImage &cur = layer->curImage->image;
    ctx->srcLuma = cur.lumaOrigin + mb->srcLumaOffset;
    ctx->srcLumaStride = ZelInt32(cur.lumaPitch);
    // One partition: first 4x4 block e, size, reference index; returns its SAD.
    const auto measure = [&](int e, int w, int h, ZelUint8 refIdx) {
        const int px = BlockX(e), py = BlockY(e);
        // Bounds are in quarter samples relative to the macroblock, so they move against the
        // partition's offset: block 8 starts 8 samples down, and its vertical bounds drop by 32.
        const ZelH264Mv v = ZelMEClampMv_(layer, mbX, mbY, mb->mvL0[e], -4 * px, -4 * py);
        ctx->clampedMvs[e] = v;
        const ZelVideoCodecImage &ref = refList->refPicList0[refIdx & 15]->image;
        ctx->refLuma = ref.lumaOrigin + mb->lumaOffset;
        ctx->refLumaStride = ZelInt32(ref.lumaPitch);
        const ZelUint8 *src = ctx->srcLuma + std::ptrdiff_t(py) * ctx->srcLumaStride + px;
        const ZelUint8 *p = ctx->refLuma + std::ptrdiff_t(py + (v.y >> 2)) * ctx->refLumaStride + px + (v.x >> 2);
        ZelUint32 sad;
        // The low two bits are the fraction and the shift above gives the whole part, also for
        // negatives: -1 is whole sample -1 plus 3 quarters. A fraction in either component
        // requires interpolation into predBuf, whose rows are 16 apart.
        if (((v.x | v.y) & 3) != 0) {
            ZelH264LumaMc(p, ctx->refLumaStride, ctx->predBuf, 16, v.x & 3, v.y & 3, w, h);
            sad = ZelSadBlock(src, ctx->srcLumaStride, ctx->predBuf, 16, ZelUint32(w), ZelUint32(h));
        } else {
            sad = ZelSadBlock(src, ctx->srcLumaStride, p, ctx->refLumaStride, ZelUint32(w), ZelUint32(h));
        }
        ++ctx->sadCount;
        // Just the entry of the partition's first block is written; entries of the other blocks
        // keep their earlier values.
        mbInfo->partSads[e] = sad;
        return sad;
    };
    ZelUint32 total = 0;
    switch (mb->mb_type) {
    case 1:
        // Vectors are indexed by 4x4 block but references by 8x8 quadrant, so the lower half pairs
        // block 8 with reference 2.
        total = measure(0, 16, 8, mb->ref_idx_l0[0]) + measure(8, 16, 8, mb->ref_idx_l0[2]);
        break;
    case 2:
        total = measure(0, 8, 16, mb->ref_idx_l0[0]) + measure(4, 8, 16, mb->ref_idx_l0[1]);
        break;
    case 3:
    case 4:
        for (int j = 0; j < 4; ++j) {
            const int e = 4 * j;
            const ZelUint8 r = mb->ref_idx_l0[j];
            switch (mb->sub_mb_type[j]) {
            case 0:
                total += measure(e, 8, 8, r);
                break;
            case 1:
                total += measure(e, 8, 4, r) + measure(e + 2, 8, 4, r);
                break;
            case 2:
                total += measure(e, 4, 8, r) + measure(e + 1, 4, 8, r);
                break;
            case 3:
                for (int s = 0; s < 4; ++s) total += measure(e + s, 4, 4, r);
                break;
            default:
                ZEL_ASSERT_TEXT(false, "0", "ZelMECalculateSadOfHmeMvEnhLyr_",
                                "Video/H264/Codec/Encoder/ZelH264MotionEstimation");
                break;
            }
        }
        break;
    default:
        total = measure(0, 16, 16, mb->ref_idx_l0[0]);
        break;
    }
    // The sum over the partitions takes the place of the zero-vector SAD, making the inherited
    // motion the baseline for this layer.
    mbInfo->zeroMvSad = total;
}

void ZelMECalculateSadOfHmeMvEnhLyrSlice_(const sLyrData *layer, ZelH264MeContext *ctx, ZelUint32 firstMb,
                                          ZelUint32 lastMb)
{
    const ZelUint32 w = layer->widthInMbs, h = layer->heightInMbs;
    const auto one = [&](const ZelFrameList *list, ZelUint32 x, ZelUint32 y) {
        const ZelUint32 m = y * w + x;
        ZelMECalculateSadOfHmeMvEnhLyr_(layer, ctx, list, x, y, &layer->mbs[m], &layer->meMbInfo[m]);
    };
    if (layer->sMode != 0) {
        // Without a base layer the width is halved rounding up, so 5 columns give 3 and the odd
        // last column is still covered.
        const ZelUint32 baseWidth = layer->belowLayer != nullptr ? layer->belowLayer->widthInMbs : (w + 1) / 2;
        for (ZelUint32 b = firstMb; b <= lastMb; ++b) {
            // Positions beyond the layer's edge are skipped: for a 5x3 layer, base macroblock 5 is
            // (2, 1) and yields just (4, 2).
            const ZelUint32 c = b % baseWidth, r = b / baseWidth;
            for (ZelUint32 dy = 0; dy < 2; ++dy)
                for (ZelUint32 dx = 0; dx < 2; ++dx)
                    if (2 * c + dx < w && 2 * r + dy < h) one(layer->refList, 2 * c + dx, 2 * r + dy);
        }
        return;
    }
    const sLyrData *source = layer;
    if (layer->refListFromBelow) {
        // Descends while a layer borrows its list from below, stopping at one that has its own,
        // has a lower layer or has nothing beneath it. Only the list comes from there; macroblocks
        // and records remain those of layer.
        while (source->belowLayer != nullptr && !source->hasLowerLayer && source->refListFromBelow)
            source = source->belowLayer;
    }
    for (ZelUint32 m = firstMb; m <= lastMb && m < layer->numMbs; ++m) one(source->refList, m % w, m / w);
}

} // extern "C"
