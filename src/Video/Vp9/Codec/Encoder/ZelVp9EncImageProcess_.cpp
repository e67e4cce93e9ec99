#include "Video/Vp9/Codec/Encoder/ZelVp9EncImageProcess_.h"

#include <algorithm>
#include <cstring>

#include "Os/ZelAssert.h"
#include "Video/CodecCommon/ZelPreAnalysis.h"
#include "Video/CodecCommon/ZelVideoConfigRecords.h"
#include "Video/Common/ZelVideoDsp.h"
#include "Video/Common/ZelVideoResample.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

constexpr const char *kFile = "Video/Vp9/Codec/Encoder/ZelVp9EncImageProcess";

constexpr ZelUint8 kBkg = 0x07; // luma, Cb and Cr background
constexpr ZelUint32 kFinal = ZEL_VP9_ENCODER_SEMAPHORES - 1;
constexpr ZelUint32 kSpatial = ZEL_VP9_ENCODER_SEMAPHORES; // after the spatial filter

bool IsBkg(ZelUint8 flags) { return (flags & kBkg) == kBkg; }

const ZelVp9EncoderConfigS0Impl *Fields(const ZelVp9EncoderConfig *cfg) { return ZEL_READ(ZelVp9EncoderConfig, cfg); }

ZelUint32 &Counter(ZelVp9Encoder *e, ZelUint32 s) { return s == kFinal ? e->tasksDone : s == kSpatial ? e->filterCount : e->stageCount[s]; }

// The band counts itself at barrier s; the last to arrive lets every band through.
void Arrive(ZelVp9Encoder *e, ZelUint32 s)
{
    ZelMutexLock(&e->threadMutex);
    if (++Counter(e, s) == e->numThreads)
        for (ZelUint32 i = 0; i < e->numThreads; ++i) ZelSemaphoreRelease_(&e->sem[s]);
    ZelMutexUnlock(&e->threadMutex);
}

void Wait(ZelVp9Encoder *e, ZelUint32 s) { ZelSemaphoreAcquire_(&e->sem[s]); }

void Barrier(ZelVp9Encoder *e, ZelUint32 s)
{
    Arrive(e, s);
    Wait(e, s);
}

// The layer slots of the worker split, lowest first, and the count.
ZelUint32 Slots(const ZelVp9Encoder *e, ZelVp9EncSLyrData *slots[3])
{
    if (e->useHier) {
        slots[0] = e->hierLyr;
        slots[1] = e->sLyrData[0];
        return 2;
    }
    for (ZelUint32 i = 0; i < e->numSLyrs; ++i) slots[i] = e->sLyrData[i];
    return e->numSLyrs;
}

// The picture a slot's layer codes: the top layer's input, or the layer's own downsampled copy.
ZelVideoCodecImage *InputOf(const ZelVp9Encoder *e, const ZelVp9EncSLyrData *layer)
{
    return layer->upper == nullptr ? e->inputImage : layer->dsImage[0];
}

struct Plane {
    ZelUint8 *origin;
    ZelInt32 pitch;
    ZelUint32 width, height; // valid samples
    ZelUint8 *Row(ZelUint32 y) const { return origin + ZelInt64(y) * pitch; }
};

Plane PlaneOf(const ZelVideoCodecImage *img, int p, ZelUint32 w, ZelUint32 h)
{
    if (p == 0) return Plane{img->lumaOrigin, ZelInt32(img->lumaPitch), w, h};
    return Plane{p == 1 ? img->uOrigin : img->vOrigin, ZelInt32(img->chromaPitch), (w + 1) / 2, (h + 1) / 2};
}

// Rows [first, end) of a produced plane get copies of their last sample up to `coded` columns.
void ExtendRight(const Plane &p, ZelUint32 first, ZelUint32 end, ZelUint32 coded)
{
    if (p.width == 0 || coded <= p.width) return;
    for (ZelUint32 y = first; y < end; ++y) std::memset(p.Row(y) + p.width, p.Row(y)[p.width - 1], coded - p.width);
}

// Rows [height, coded) become copies of the row above them.
void ExtendDown(const Plane &p, ZelUint32 coded, ZelUint32 codedWidth)
{
    for (ZelUint32 y = std::max<ZelUint32>(p.height, 1); y < coded; ++y) std::memcpy(p.Row(y), p.Row(y - 1), codedWidth);
}

enum class Halving { Gaussian, Box };

// The band's rows of one plane of `dst` from `src`, halved in both directions: output rows
// [first, end) of the produced layer, clipped to what the source holds.
void HalveRows(const Plane &src, const Plane &dst, ZelUint32 first, ZelUint32 end, ZelUint32 codedWidth, ZelUint32 codedHeight,
               bool above, bool below, bool lastBand, Halving kind)
{
    const ZelUint32 valid = std::min(dst.height, src.height / 2);
    const ZelUint32 width = std::min(dst.width, src.width / 2);
    end = std::min(end, valid);
    Plane out = dst;
    out.width = width;
    out.height = valid;
    if (first < end && width > 0) {
        const ZelUint32 rows = end - first;
        if (kind == Halving::Gaussian)
            ZelDownscaleGaussian2to1_Sse_(src.Row(2 * first), src.pitch, dst.Row(first), dst.pitch, width, rows, above,
                                          below && end < valid);
        else
            ZelDownscaleBox2to1_Sse_(src.Row(2 * first), src.pitch, dst.Row(first), dst.pitch, width, rows);
        ExtendRight(out, first, end, codedWidth);
    }
    if (lastBand) ExtendDown(out, codedHeight, codedWidth);
}

// The band's part of one lower layer's input from the layer above.
void Downsample(const ZelVp9Encoder *e, const ZelVp9EncThreadData *band, ZelVp9EncSLyrData *lower, ZelUint32 slot,
                bool firstLevel, Halving kind)
{
    const ZelVp9EncSLyrData *upper = lower->upper;
    const ZelVideoCodecImage *from = InputOf(e, upper);
    ZelVideoCodecImage *to = lower->dsImage[0];
    const ZelUint32 rs = band->rowStart[slot];
    const ZelUint32 re = std::min(rs + band->rows[slot], 4u * lower->miRows);
    const bool above = firstLevel && band->first, below = firstLevel && band->last, lastBand = !band->last;
    const ZelUint32 codedW = lower->mbCols * 16, codedH = lower->mbRows * 16;
    const int planes = kind == Halving::Box ? 1 : 3;
    for (int p = 0; p < planes; ++p) {
        const Plane s = PlaneOf(from, p, upper->frameWidth, upper->frameHeight);
        const Plane d = PlaneOf(to, p, lower->frameWidth, lower->frameHeight);
        const ZelUint32 k = p == 0 ? 2 : 1;
        HalveRows(s, d, k * rs, k * re, p == 0 ? codedW : codedW / 2, p == 0 ? codedH : codedH / 2, above, below, lastBand, kind);
    }
}

struct Grid {
    ZelUint32 cols, rows;
    bool Top(ZelUint32 b) const { return b >= cols; }
    bool Bottom(ZelUint32 b) const { return b / cols + 1 < rows; }
    bool Left(ZelUint32 b) const { return b % cols != 0; }
    bool Right(ZelUint32 b) const { return b % cols + 1 < cols; }
};

// The background neighbourhood rules on T's map. The neighbours are read from the block
// statistics (the map as the count step left it), so that no band reads what another one is
// rewriting.
ZelUint8 CleanedFlags(const ZelPreAnalysisBlock *stats, const Grid &g, ZelUint32 b, ZelUint8 flags, bool as)
{
    auto bkg = [&](ZelUint32 n) { return IsBkg(ZelUint8(stats[n].smoothed & 0x0F)); };
    const bool hasUp = g.Top(b), hasDown = g.Bottom(b), hasLeft = g.Left(b), hasRight = g.Right(b);
    const bool up = hasUp && bkg(b - g.cols), down = hasDown && bkg(b + g.cols);
    const bool left = hasLeft && bkg(b - 1), right = hasRight && bkg(b + 1);
    if (IsBkg(flags)) {
        if ((hasUp && hasDown && !up && !down) || (hasLeft && hasRight && !left && !right)) flags = ZelUint8(flags & ~kBkg);
    } else if ((!hasUp || up) && (!hasDown || down) && (!hasLeft || left) && (!hasRight || right)) {
        flags = ZelUint8(flags | kBkg);
    }
    if (as && stats[b].blockSumDiff == 0) flags = ZelUint8(flags | kBkg);
    return flags;
}

// A lower layer's block takes the flags of the top layer's block at its corner, with the background
// mark only when every top block it covers carries it (the 2x2 rule applied level by level,
// computed from the top layer so that no band reads another's half-made level).
ZelUint8 CarriedFlags(const ZelVp9EncSLyrData *top, ZelUint32 shift, ZelUint32 x, ZelUint32 y)
{
    const ZelUint32 x0 = x << shift, y0 = y << shift;
    const ZelUint32 x1 = std::min(top->mbCols, (x + 1) << shift), y1 = std::min(top->mbRows, (y + 1) << shift);
    if (x0 >= top->mbCols || y0 >= top->mbRows) return 0;
    ZelUint8 all = kBkg;
    for (ZelUint32 j = y0; j < y1; ++j)
        for (ZelUint32 i = x0; i < x1; ++i) all = ZelUint8(all & top->motionField[ZelSizeT(j) * top->mbCols + i].bkgFlags);
    const ZelUint8 corner = top->motionField[ZelSizeT(y0) * top->mbCols + x0].bkgFlags;
    return ZelUint8((corner & ~kBkg) | (all & kBkg));
}

// Rows [first, first + rows) of a quarter-size luma plane from a full-size one of srcW x srcH,
// widened (and, by the last band, lengthened) to the quarter plane's size by repeating its edge,
// then padded into `margin` samples around it.
void QuarterRows(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 srcW, ZelUint32 srcH, const ZelVideoCodecImage *q, ZelUint32 first,
                 ZelUint32 rows, bool lastBand, ZelUint32 margin)
{
    if (first >= q->height) return;
    if (lastBand || rows > q->height - first) rows = q->height - first;
    const Plane out{q->lumaOrigin, ZelInt32(q->lumaPitch), std::min(q->width, srcW / 4), std::min(q->height, srcH / 4)};
    const ZelUint32 end = std::min(first + rows, out.height);
    if (first < end && out.width > 0) {
        ZelDownscale4to1_Sse_(src + ZelInt64(4 * first) * srcPitch, srcPitch, out.Row(first), out.pitch, out.width, end - first);
        ExtendRight(out, first, end, q->width);
    }
    if (lastBand) ExtendDown(out, q->height, q->width);
    if (margin != 0)
        ZelVideoCodecImagePadPlane(out.Row(first), q->lumaPitch, q->width, rows, first == 0, first + rows == q->height, margin);
}

// The band's rows of a reference picture padded into its margins.
void PadRows(const ZelVideoCodecImage *ref, ZelUint32 first, ZelUint32 end)
{
    end = std::min(end, ref->height);
    if (first >= end) return;
    const bool top = first == 0, bottom = end == ref->height;
    ZelVideoCodecImagePadPlane(ref->lumaOrigin + ZelInt64(first) * ref->lumaPitch, ref->lumaPitch, ref->width, end - first, top,
                               bottom, ref->lumaMargin);
    const ZelUint32 cw = (ref->width + 1) / 2, ch = (ref->height + 1) / 2;
    const ZelUint32 cf = first / 2, ce = bottom ? ch : std::min(end / 2, ch);
    if (cf >= ce) return;
    for (ZelUint8 *plane : {ref->uOrigin, ref->vOrigin})
        ZelVideoCodecImagePadPlane(plane + ZelInt64(cf) * ref->chromaPitch, ref->chromaPitch, cw, ce - cf, top, bottom,
                                   ref->chromaMargin);
}

// A block's SAD against the reference displaced by a quarter-sample vector (whole samples).
ZelUint32 SadAt(const ZelVideoCodecImage *cur, const ZelVideoCodecImage *ref, ZelUint32 bx, ZelUint32 by, ZelInt32 mvx, ZelInt32 mvy)
{
    const ZelUint8 *c = cur->lumaOrigin + ZelInt64(16 * by) * cur->lumaPitch + 16 * bx;
    const ZelUint8 *r = ref->lumaOrigin + ZelInt64(ZelInt32(16 * by) + (mvy >> 2)) * ref->lumaPitch + ZelInt32(16 * bx) + (mvx >> 2);
    return ZelSad16x16(c, ZelInt32(cur->lumaPitch), r, ZelInt32(ref->lumaPitch));
}

// The vectors of the band's blocks of L0 from the hierarchical search, refined at 2 and 1 samples
// when asked; returns the sum of their SADs.
ZelUint32 StoreVectors(const ZelVp9EncThreadData *band, ZelVp9EncSLyrData *l0, const ZelVideoCodecImage *cur,
                       const ZelVideoCodecImage *ref, ZelInt32 weight)
{
    const ZelUint32 first = band->blkFirst[0], last = band->blkLast[0];
    const ZelHierarchicalMeGrid *grid = l0->hme;
    // The batch where the single measure is the AVX2 one (the processor has it).
    const bool batch = ZelSad16x16 == ZelSad16x16_Avx2;
    ZelUint32 sum = 0;
    for (ZelUint32 b = first; b <= last; ++b) {
        ZelVp9MotionFieldEntry &m = l0->motionField[b];
        const ZelUint32 bx = b % l0->mbCols, by = b / l0->mbCols;
        if (IsBkg(m.bkgFlags)) {
            m.mv = ZelVp9Mv{0, 0};
            m.sad = SadAt(cur, ref, bx, by, 0, 0);
            sum += m.sad;
            continue;
        }
        const ZelUint32 v = grid->vectors[b];
        ZelInt32 x = 16 * ZEL_HME_VECTOR_X(v), y = 16 * ZEL_HME_VECTOR_Y(v);
        ZelUint32 sad = SadAt(cur, ref, bx, by, x, y);
        if (l0->refineHme) {
            // The predictor is a neighbour of the band's own: another band may be writing its
            // blocks' vectors meanwhile.
            ZelInt32 px = 0, py = 0;
            const ZelUint32 pred = bx != 0 ? b - 1 : b - l0->mbCols;
            if (b != first && (bx != 0 || by != 0) && pred >= first) {
                px = l0->motionField[pred].mv.x;
                py = l0->motionField[pred].mv.y;
            }
            ZelInt64 best = ZelInt64(sad) + ZelInt64(weight) * (ZelHierarchicalMeVectorCost(x - px) + ZelHierarchicalMeVectorCost(y - py));
            const ZelUint8 *c = cur->lumaOrigin + ZelInt64(16 * by) * cur->lumaPitch + 16 * bx;
            const ZelInt32 cp = ZelInt32(cur->lumaPitch), rp = ZelInt32(ref->lumaPitch);
            for (ZelInt32 step : {8, 4}) {
                // The eight neighbours at the step, each measured from the same centre: measured
                // together, then compared in their order (rows, then columns).
                const ZelInt32 cx = x, cy = y;
                ZelUint32 costX[3], costY[3];
                const ZelUint8 *refs[8];
                for (ZelInt32 d = -1; d <= 1; ++d) {
                    costX[d + 1] = ZelHierarchicalMeVectorCost(cx + d * step - px);
                    costY[d + 1] = ZelHierarchicalMeVectorCost(cy + d * step - py);
                }
                ZelUint32 n = 0;
                for (ZelInt32 dy = -1; dy <= 1; ++dy)
                    for (ZelInt32 dx = -1; dx <= 1; ++dx) {
                        if (dx == 0 && dy == 0) continue;
                        const ZelInt32 tx = cx + dx * step, ty = cy + dy * step;
                        refs[n++] = ref->lumaOrigin + ZelInt64(ZelInt32(16 * by) + (ty >> 2)) * rp + ZelInt32(16 * bx) + (tx >> 2);
                    }
                ZelUint32 sads[8];
                if (batch) ZelVp9Sad16x16Batch_Avx2(c, cp, refs, rp, 8, sads);
                else
                    for (ZelUint32 k = 0; k < 8; ++k) sads[k] = ZelSad16x16(c, cp, refs[k], rp);
                n = 0;
                for (ZelInt32 dy = -1; dy <= 1; ++dy)
                    for (ZelInt32 dx = -1; dx <= 1; ++dx) {
                        if (dx == 0 && dy == 0) continue;
                        const ZelUint32 s = sads[n++];
                        const ZelInt64 total = ZelInt64(s) + ZelInt64(weight) * (costX[dx + 1] + costY[dy + 1]);
                        if (total < best) {
                            best = total;
                            x = cx + dx * step;
                            y = cy + dy * step;
                            sad = s;
                        }
                    }
            }
        }
        m.mv = ZelVp9Mv{ZelInt16(x), ZelInt16(y)};
        m.sad = sad;
        sum += sad;
    }
    return sum;
}

// Stage 7: the hierarchical motion estimation of the lowest slot against its LAST reference.
void MotionEstimation(ZelVp9Encoder *e, ZelVp9EncThreadData *band, ZelVp9EncSLyrData *l0, bool allBkg, ZelInt32 weight)
{
    ZEL_ASSERT_TEXT(l0->hme != nullptr && l0->hmeImage != nullptr, "sLyrData->hme", "RunImageProcessThread", kFile);
    const ZelVideoCodecImage *cur = InputOf(e, l0);
    ZelVideoCodecImage *ref = e->frameRefs[0];
    // Counted first: the quarter-size pictures below are made while the others come.
    Arrive(e, 4);
    if (!allBkg) {
        ZEL_ASSERT_TEXT(ref != nullptr, "x->frameRefs[0]", "RunImageProcessThread", kFile);
        QuarterRows(cur->lumaOrigin, ZelInt32(cur->lumaPitch), cur->width, cur->height, l0->hmeImage, band->qRowStart, band->qRows, !band->last,
                    l0->hmeImage->lumaMargin);
        const ZelVideoCodecImage *q = ref->companion;
        ZEL_ASSERT_TEXT(q != nullptr && q->width == (ref->width >> 2) && q->height == (ref->height >> 2),
                        "imgDs && imgDs->width == (imgU->width >> 2) && imgDs->height == (imgU->height >> 2)",
                        "RunImageProcessThread", kFile);
        if (!q->valid) QuarterRows(ref->lumaOrigin, ZelInt32(ref->lumaPitch), ref->width, ref->height, q, band->qRowStart, band->qRows, !band->last, 32);
        if (!ref->padded) PadRows(ref, 4 * band->qRowStart, !band->last ? ref->height : 4 * (band->qRowStart + band->qRows));
    }
    Wait(e, 4);
    ZelHierarchicalMeGrid *grid = l0->hme;
    for (ZelUint32 b = band->blkFirst[0]; b <= band->blkLast[0]; ++b) grid->done[b] = IsBkg(l0->motionField[b].bkgFlags);
    Barrier(e, 5);
    if (allBkg) {
        for (ZelUint32 b = band->blkFirst[0]; b <= band->blkLast[0]; ++b) l0->motionField[b].mv = ZelVp9Mv{0, 0};
        return;
    }
    if (grid->rangeX == 0 && grid->rangeY == 0) return;
    const ZelVideoCodecImage *qc = l0->hmeImage, *qr = ref->companion;
    ZelHierarchicalMeSearch(grid, qc->lumaOrigin, ZelInt32(qc->lumaPitch), qr->lumaOrigin, ZelInt32(qr->lumaPitch), band->blkFirst[0],
                            band->blkLast[0], ZelVp9HmeSearchLambda);
    // The fill reads sampled blocks of the neighbouring bands.
    Barrier(e, 6);
    ZelHierarchicalMeFill(grid, qc->lumaOrigin, ZelInt32(qc->lumaPitch), qr->lumaOrigin, ZelInt32(qr->lumaPitch), band->blkFirst[0],
                          band->blkLast[0], false);
    band->bandSadSum += StoreVectors(band, l0, cur, ref, weight);
}

constexpr ZelUint32 kGate = ZEL_VP9_ENCODER_SEMAPHORES + 1;

// A queued band waits until every band is queued; when one could not be, it ends without
// touching the picture and counts itself on the completion semaphore.
void RunJob(void *data)
{
    ZelVp9EncThreadData *band = static_cast<ZelVp9EncThreadData *>(data);
    ZelVp9Encoder *e = band->encoder;
    ZelSemaphoreAcquire_(&e->sem[kGate]);
    ZelMutexLock(&e->threadMutex);
    const bool abandoned = e->bandsAbandoned != 0;
    ZelMutexUnlock(&e->threadMutex);
    if (abandoned) {
        ZelSemaphoreRelease_(&e->sem[kFinal]);
        return;
    }
    ZelVp9EncRunImageProcessThread_(band);
}

} // namespace

extern "C" {

const ZelInt32 ZelVp9HmeLambda[52] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 4, 4,
                                      5, 5, 6, 6, 7, 8, 8, 9, 10, 12, 14, 15, 16, 17, 20, 23, 27, 30, 33, 36, 39, 43, 47, 50, 54, 58};

const ZelUint32 ZelVp9HmeSearchLambda[52] = {1,   1,   1,   1,   1,   2,   3,   3,   5,   7,   9,    12,   16,   16,   19,   23,   28,  35,
                                             43,  52,  63,  76,  86,  97,  107, 110, 116,  125,  134,  147,  167,  189,  215,  265, 310, 362,
                                             424, 496, 563, 639, 725, 756, 901, 1079, 1299, 1573, 1914, 2341, 2876, 5356, 6866, 8800};

#if defined(__x86_64__)
} // extern "C"

namespace {
// Two rows of 16 samples in one register.
__attribute__((target("avx2"))) inline __m256i Rows(const ZelUint8 *p, ZelInt32 stride)
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + stride)), 1);
}
} // namespace

extern "C" {

__attribute__((target("avx2"))) void ZelVp9Sad16x16Batch_Avx2(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *const *refs,
                                                             ZelInt32 refStride, ZelUint32 n, ZelUint32 *out)
{
    __m256i s[8];
    for (ZelInt32 i = 0; i < 8; ++i) s[i] = Rows(src + ZelInt64(2 * i) * srcStride, srcStride);
    for (ZelUint32 k = 0; k < n; ++k) {
        const ZelUint8 *r = refs[k];
        const ZelInt64 r2 = 2 * ZelInt64(refStride);
        __m256i a = _mm256_add_epi64(_mm256_sad_epu8(s[0], Rows(r, refStride)), _mm256_sad_epu8(s[1], Rows(r + r2, refStride)));
        __m256i b = _mm256_add_epi64(_mm256_sad_epu8(s[2], Rows(r + 2 * r2, refStride)), _mm256_sad_epu8(s[3], Rows(r + 3 * r2, refStride)));
        a = _mm256_add_epi64(a, _mm256_add_epi64(_mm256_sad_epu8(s[4], Rows(r + 4 * r2, refStride)),
                                                 _mm256_sad_epu8(s[5], Rows(r + 5 * r2, refStride))));
        b = _mm256_add_epi64(b, _mm256_add_epi64(_mm256_sad_epu8(s[6], Rows(r + 6 * r2, refStride)),
                                                 _mm256_sad_epu8(s[7], Rows(r + 7 * r2, refStride))));
        const __m256i t = _mm256_add_epi64(a, b);
        const __m128i h = _mm_add_epi64(_mm256_castsi256_si128(t), _mm256_extracti128_si256(t, 1));
        out[k] = ZelUint32(_mm_cvtsi128_si32(h) + _mm_cvtsi128_si32(_mm_srli_si128(h, 8)));
    }
}
#else
void ZelVp9Sad16x16Batch_Avx2(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *const *refs, ZelInt32 refStride, ZelUint32 n,
                              ZelUint32 *out)
{
    for (ZelUint32 k = 0; k < n; ++k) out[k] = ZelSad16x16_C(src, srcStride, refs[k], refStride);
}
#endif

ZelUint32 ZelVp9HmeQpScale(ZelInt32 qIdx)
{
    const ZelInt32 q = (ZelInt32(ZelInt16(qIdx)) * 3276 + 9828) / 16384;
    return ZelUint32(std::clamp(q, 0, 51));
}

void ZelVp9EncRunImageProcessThread_(ZelVp9EncThreadData *band)
{
    ZelVp9Encoder *e = band->encoder;
    const ZelVp9EncoderConfigS0Impl *c = Fields(&e->cfg);
    const auto *tf = ZEL_READ(ZelTemporalFilter, &c->temporalFilter);
    // The encoder's tuned threshold, the configured one until the first tuning.
    const ZelUint32 threshold = e->bkgThreshold != 0 ? e->bkgThreshold : tf->backgroundDetectionLumaBlockThreshold;
    ZelVp9EncSLyrData *slots[3] = {};
    const ZelUint32 numSlots = Slots(e, slots);
    const ZelUint32 topSlot = numSlots - 1;
    ZelVp9EncSLyrData *t = slots[topSlot], *l0 = slots[0];
    const ZelUint32 first = band->blkFirst[topSlot], last = band->blkLast[topSlot];
    const Grid g{t->mbCols, t->mbRows};
    ZelPreAnalysisBlock *stats = e->blockStats;
    const bool intra = t->frameType == ZEL_VP9_ENC_FRAME_TYPE_INTRA;
    const bool as = c->synthetic && e->afr != nullptr && e->afr->highRate != 0;
    const ZelInt32 sfl = e->rc[e->numSLyrs - 1]->spatialFilterLevel;
    const ZelVideoCodecImage *in = band->input;
    const ZelVideoCodecImage *ref = e->filtered[band->statsIdx], *out = e->filtered[band->filteredIdx], *second = e->prevInput;
    const ZelBool statsValid = e->blockStatsValid[band->statsIdx];
    const ZelBool filterOn = e->tfOn && statsValid;

    // 1. Background detection of the band's blocks against the previous filtered picture.
    const auto detect = [&](ZelBool on, ZelUint32 *largest, ZelBool useDispatch) {
        return ZelPreAnalysisDetectBackground(
            stats, &c->temporalFilter, &c->dynamicRange, in->lumaOrigin, in->uOrigin, in->vOrigin, ZelInt32(in->lumaPitch),
            ZelInt32(in->chromaPitch), ref->lumaOrigin, ref->uOrigin, ref->vOrigin, ZelInt32(ref->lumaPitch), ZelInt32(ref->chromaPitch),
            second->lumaOrigin, ZelInt32(second->lumaPitch), static_cast<ZelUint8 *>(band->work), out->lumaOrigin, out->uOrigin,
            out->vOrigin, ZelInt32(out->lumaPitch), ZelInt32(out->chromaPitch), first, last, t->mbCols, 4, on, sfl != 0, false, largest,
            useDispatch);
    };
    ZelUint32 maxAsd = 0;
    if (statsValid && !e->tfOn) {
        // Without the filter the picture is still analysed once there is a previous one: a
        // synthetic source at its full rate codes unfiltered, and adaptive frame rate needs this
        // picture's background count and largest difference to see its content stop (else it
        // would never return to its low rate). The detection kernel only copies the blocks; the
        // pass without the filter then makes the picture's outputs as it always does.
        band->bandBkgBlocks = detect(true, &maxAsd, false);
        ZelUint32 unused = 0;
        detect(false, &unused, true);
    } else {
        band->bandBkgBlocks = detect(filterOn, &maxAsd, true);
    }
    band->bandMaxAsd = maxAsd;
    ZelMutexLock(&e->threadMutex);
    e->numBkgPpBlks += band->bandBkgBlocks;
    ZelMutexUnlock(&e->threadMutex);
    Barrier(e, 0);
    const bool allBkg = e->numBkgPpBlks == ZelUint32(e->numMbs);

    // 2. The background state over time, then the neighbour count.
    if (!intra) {
        for (ZelUint32 b = first; b <= last; ++b) {
            const ZelUint n = ZelPreAnalysisCountQuietNeighbours(stats, b, g.cols, g.Top(b), g.Bottom(b), g.Left(b), g.Right(b), threshold);
            ZelPreAnalysisBlock &s = stats[b];
            if (t->tId == 0) s.flags = ZelUint8(s.flags | ZEL_PREANALYSIS_TL0);
            s.smoothed = ZelUint8(s.flags & 0x0F);
            if (!as) ZelPreAnalysisUpdateBlockState(stats, n, t->tId, b, threshold, ZelUint(std::max(c->bkgConvergeThresh, 0)));
            if (t->framesSinceIntra >= 7) s.smoothed = ZelUint8(s.flags & 0x0F);
        }
        Barrier(e, 1);
        // framesSinceIntra above 6 is more than 5 pictures analysed.
        const ZelUint analysed = t->framesSinceIntra > 0 ? t->framesSinceIntra - 1 : 0;
        for (ZelUint32 b = first; b <= last; ++b) {
            ZelPreAnalysisSmoothBlock(stats, b, g.cols, g.Top(b), g.Bottom(b), g.Left(b), g.Right(b), analysed);
            t->motionField[b].bkgFlags = ZelUint8(stats[b].smoothed & 0x0F);
        }
    }

    // 3. The temporal filter, unless nothing moved.
    if (!allBkg)
        ZelPreAnalysisFilter(stats, &c->temporalFilter, &c->dynamicRange, ref->lumaOrigin, ZelInt32(ref->lumaPitch), second->lumaOrigin,
                             ZelInt32(second->lumaPitch), out->lumaOrigin, ZelInt32(out->lumaPitch), first, last, g.cols, g.rows, 4,
                             filterOn, 0, true);
    Barrier(e, 2);
    // The spatial filter smooths the filtered luma into prevInput, which the layers then read as
    // their input luma: it runs on every picture (prevInput holds nothing else of this one), after
    // the bands' filtered rows it reads around its blocks exist, and before the halving reads its
    // rows across the band edges.
    if (sfl != 0) {
        ZelPreAnalysisFilter(stats, &c->temporalFilter, &c->dynamicRange, ref->lumaOrigin, ZelInt32(ref->lumaPitch), second->lumaOrigin,
                             ZelInt32(second->lumaPitch), out->lumaOrigin, ZelInt32(out->lumaPitch), first, last, g.cols, g.rows, 4,
                             filterOn, ZelUint(sfl), false);
        Barrier(e, kSpatial);
    }

    // 4. Lone background decisions cleaned.
    if (!intra && !allBkg)
        for (ZelUint32 b = first; b <= last; ++b)
            t->motionField[b].bkgFlags = CleanedFlags(stats, g, b, t->motionField[b].bkgFlags, as);

    // 5. The lower layers' inputs, each from the one above; the hierarchical layer's from layer 0.
    bool firstLevel = true;
    for (ZelInt32 i = ZelInt32(e->numSLyrs) - 2; i >= 0; --i) {
        Downsample(e, band, e->sLyrData[i], e->useHier ? ZelUint32(i) + 1 : ZelUint32(i), firstLevel, Halving::Gaussian);
        firstLevel = false;
    }
    if (e->useHier) Downsample(e, band, e->hierLyr, 0, false, Halving::Box);
    Barrier(e, 3);

    // 6. The background map carried down the layers, and the lowest layer's block marks.
    if (!intra) {
        if (t->tId == 0)
            for (ZelUint32 b = first; b <= last; ++b) {
                ZelVp9MotionFieldEntry &m = t->motionField[b];
                m.bkgRun = IsBkg(m.bkgFlags) ? m.bkgRun + 1 : 0;
            }
        const ZelUint8 firstFlags = t->motionField[first].bkgFlags;
        for (ZelInt32 s = ZelInt32(topSlot) - 1; s >= 0; --s) {
            ZelVp9EncSLyrData *l = slots[s];
            const ZelUint32 shift = topSlot - ZelUint32(s);
            for (ZelUint32 b = band->blkFirst[s]; b <= band->blkLast[s]; ++b) {
                ZelVp9MotionFieldEntry &m = l->motionField[b];
                m.bkgFlags = allBkg ? firstFlags : CarriedFlags(t, shift, b % l->mbCols, b / l->mbCols);
                if (l->tId == 0) m.bkgRun = IsBkg(m.bkgFlags) ? m.bkgRun + 1 : 0;
            }
        }
        if (l0->tId == 0 || (l0->tId == 1 && e->tempMode == 3)) {
            ZelVp9MotionFieldEntry *f = l0->motionField;
            ZelVideoMarkBlocks(&f[0].bkgFlags, sizeof *f, &f[0].blockMark, sizeof *f, band->blkFirst[0], band->blkLast[0]);
        }
    }

    // 7. Motion of the lowest slot.
    if (!intra && e->sLyrData[0]->hmeSearch) {
        const ZelUint32 q = ZelVp9HmeQpScale(e->rc[0]->layerQpInit[std::min<ZelUint32>(t->tId + 1u, 3u)]);
        MotionEstimation(e, band, l0, allBkg, ZelVp9HmeLambda[q]);
    }

    // 8. The band's totals; the last band to end lets the driver go on.
    ZelMutexLock(&e->threadMutex);
    e->sadSum += band->bandSadSum;
    e->maxAsd = std::max(e->maxAsd, band->bandMaxAsd);
    if (++e->tasksDone == e->numThreads) {
        // Every band made its rows of the reference's quarter picture and margins.
        if (!intra && e->sLyrData[0]->hmeSearch && !allBkg && e->frameRefs[0] != nullptr) {
            e->frameRefs[0]->companion->valid = 1;
            e->frameRefs[0]->padded = 1;
        }
        for (ZelUint32 i = 0; i < e->numThreads; ++i) ZelSemaphoreRelease_(&e->sem[kFinal]);
    }
    ZelMutexUnlock(&e->threadMutex);
}

ZelBool ZelVp9EncRunImageProcess_(ZelVp9Encoder *e, const ZelVideoCodecImage *input, ZelUint32 d, ZelUint32 eIdx)
{
    const ZelVp9EncoderConfigS0Impl *c = Fields(&e->cfg);
    const auto *tf = ZEL_READ(ZelTemporalFilter, &c->temporalFilter);
    ZelVideoCodecImageCopyPlanePointers(e->inputImage, tf->on && e->tfOn ? e->filtered[eIdx] : input);
    // The spatially filtered luma, when the top layer's rate controller asks for it.
    if (e->rc[e->numSLyrs - 1]->spatialFilterLevel != 0) {
        e->inputImage->lumaOrigin = e->prevInput->lumaOrigin;
        e->inputImage->lumaPitch = e->prevInput->lumaPitch;
    }
    if (!e->blockStatsValid[d]) std::memset(static_cast<void *>(e->blockStats), 0, ZelSizeT(e->blockStatsCount) * sizeof *e->blockStats);
    ZelVp9EncSLyrData *base = e->sLyrData[0];
    const ZelVp9EncSLyrData *top = e->sLyrData[e->numSLyrs - 1];
    if (base->hmeSearch && top->frameType != ZEL_VP9_ENC_FRAME_TYPE_INTRA) {
        const ZelUint32 q = ZelVp9HmeQpScale(e->rc[0]->layerQpInit[std::min<ZelUint32>(top->tId, 3u)]);
        for (ZelVp9EncSLyrData *l : {base, e->useHier ? e->hierLyr : nullptr})
            if (l != nullptr && l->hme != nullptr) ZelHierarchicalMeSetPictureParams(l->hme, top->tId, q, ZelUint32(ZelVp9HmeLambda[q]));
    }
    ZelMutexLock(&e->threadMutex);
    e->sadSum = e->numBkgPpBlks = e->maxAsd = 0;
    std::memset(e->stageCount, 0, sizeof e->stageCount);
    e->filterCount = e->tasksDone = 0;
    for (ZelUint32 b = 0; b < e->numThreads; ++b) {
        ZelVp9EncThreadData &band = e->bands[b];
        band.input = input;
        band.statsIdx = d;
        band.filteredIdx = eIdx;
        band.bandBkgBlocks = band.bandMaxAsd = band.bandSadSum = 0;
    }
    e->bandsAbandoned = 0;
    ZelMutexUnlock(&e->threadMutex);
    // A band that cannot be queued would leave the others waiting at the first barrier for ever:
    // the queued bands start only once all are queued, and end at once when one was refused.
    ZelUint32 queued = 0;
    while (queued + 1 < e->numThreads && ZelThreadPoolExecute(&e->pool, RunJob, &e->bands[queued + 1])) ++queued;
    if (queued + 1 < e->numThreads) {
        ZelMutexLock(&e->threadMutex);
        e->bandsAbandoned = 1;
        ZelMutexUnlock(&e->threadMutex);
        for (ZelUint32 b = 0; b < queued; ++b) ZelSemaphoreRelease_(&e->sem[kGate]);
        for (ZelUint32 b = 0; b < queued; ++b) ZelSemaphoreAcquire_(&e->sem[kFinal]);
        return false;
    }
    for (ZelUint32 b = 0; b < queued; ++b) ZelSemaphoreRelease_(&e->sem[kGate]);
    ZelVp9EncRunImageProcessThread_(&e->bands[0]);
    for (ZelUint32 b = 0; b < e->numThreads; ++b) ZelSemaphoreAcquire_(&e->sem[kFinal]);
    return true;
}

} // extern "C"
