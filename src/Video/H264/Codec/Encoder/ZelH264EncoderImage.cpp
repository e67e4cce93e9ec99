#include "Video/H264/Codec/Encoder/ZelH264EncoderImage.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "Os/ZelAssert.h"
#include "Video/CodecCommon/ZelVideoCodecImage.h"
#include "Video/CodecCommon/ZelHierarchicalMe.h"
#include "Video/Common/ZelVideoDsp.h"
#include "Video/Common/ZelVideoFilter.h"
#include "Video/Common/ZelVideoResample.h"
#include "Video/H264/Codec/Common/ZelH264RefPictures.h"
#include "Video/H264/Codec/Encoder/ZelH264Encoder.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderConfig.h"
#include "Video/H264/Codec/Encoder/ZelH264MeHme.h"

namespace {

constexpr const char *kFile = "Video/H264/Codec/Encoder/ZelH264EncoderImage";

// Barrier phases of the pass.
constexpr ZelUint kAnalysed = 0;
constexpr ZelUint kStateUpdated = 1;
constexpr ZelUint kFiltered = 2;
constexpr ZelUint kDownscaled = 3;
constexpr ZelUint kPreFiltered = 4;
constexpr ZelUint kMotionPrepared = 5; // arrived at before the quarter-size pictures, waited on after
constexpr ZelUint kCoarseReady = 6;    // quarter-size pictures and the blocks not to search
constexpr ZelUint kCoarseSearched = 7; // the sampled blocks, before the fill reads them

// The barrier before pair j of the static-flag walk: slots 0 to 2 in turn, each used again only
// after another in between (the walk follows kDownscaled's slot 3 and precedes kMotionPrepared's 5).
constexpr ZelUint StaticPairPhase(ZelUint j)
{
    return j % 3;
}
constexpr ZelUint8 kBackgroundBits = 0x07; // luma, Cb and Cr background

using zel::h264enc::Content;

bool IsBackground(ZelUint8 bits) { return (bits & kBackgroundBits) == kBackgroundBits; }

// A plane of the picture as the pass reads or writes it.
struct Plane {
    ZelUint8 *origin;
    ZelInt32 pitch;
    ZelUint8 *Row(ZelUint32 y) const { return origin + ZelInt64(y) * pitch; }
};

struct Picture {
    Plane y, u, v;
};

Picture PictureOf(const ZelVideoCodecImage *image)
{
    const auto lp = ZelInt32(image->lumaPitch), cp = ZelInt32(image->chromaPitch);
    return Picture{{image->lumaOrigin, lp}, {image->uOrigin, cp}, {image->vOrigin, cp}};
}

// The source picture of SQ layer i during this pass; the top-size layers read the current work
// picture, whose luma the spatial pre-filter (when on) left in the third work picture.
Picture SourceOf(ZelH264Encoder *e, const ZelH264SliceTask *task, ZelUint i)
{
    const sLyrData *l = e->sqLyrs[i];
    while (l->sourceMode == 2 && l->lowerLayer != nullptr) l = l->lowerLayer;
    if (l->sourceMode == 1) return PictureOf(l->inputImage);
    Picture p = PictureOf(e->workImages[task->currentImage]);
    if (e->imageFrame.spatialFilterLevel != 0) {
        const ZelVideoCodecImage *third = e->workImages[2];
        p.y = Plane{third->lumaOrigin, ZelInt32(third->lumaPitch)};
    }
    return p;
}

// Rows [first, first + rows) of a plane get `extra` copies of their last sample to the right.
void ExtendRight(const Plane &p, ZelUint32 first, ZelUint32 rows, ZelUint32 width, ZelUint32 extra)
{
    if (extra == 0 || width == 0) return;
    for (ZelUint32 y = first; y < first + rows; ++y) {
        ZelUint8 *row = p.Row(y);
        std::memset(row + width, row[width - 1], extra);
    }
}

// Rows [height, coded) become copies of the row above them, over the coded width.
void ExtendDown(const Plane &p, ZelUint32 height, ZelUint32 coded, ZelUint32 codedWidth)
{
    for (ZelUint32 y = height; y < coded && y > 0; ++y) std::memcpy(p.Row(y), p.Row(y - 1), codedWidth);
}

// The thread's band of layer i - 1 from layer i, halved in both directions, then widened (and,
// for the last thread, lengthened) to the layer's coded size. The band flags let the first step
// read across its band's edges; later steps read only rows this thread wrote.
void DownscaleBand(ZelH264Encoder *e, const ZelH264SliceTask *task, ZelUint i, bool firstStep)
{
    const sLyrData *lower = e->sqLyrs[i - 1];
    const Picture src = SourceOf(e, task, i), dst = SourceOf(e, task, i - 1);
    const ZelUint32 f = task->bandFirstRow[i - 1], b = task->bandRows[i - 1];
    const ZelUint32 width = lower->picWidth, height = lower->picHeight;
    const ZelBool above = firstStep && task->notFirst, below = firstStep && task->notLast;
    if (2 * f < height) {
        const ZelUint32 rows = task->notLast && 2 * b < height - 2 * f ? 2 * b : height - 2 * f;
        ZelDownscaleHalf_Sse_(src.y.Row(4 * f), src.y.pitch, dst.y.Row(2 * f), dst.y.pitch, width, rows, above, below);
        ExtendRight(dst.y, 2 * f, rows, width, lower->width - width);
    }
    if (f < height / 2) {
        const ZelUint32 rows = task->notLast && b < height / 2 - f ? b : height / 2 - f;
        for (const auto &[s, d] : {std::pair{src.u, dst.u}, std::pair{src.v, dst.v}}) {
            ZelDownscaleHalf_Sse_(s.Row(2 * f), s.pitch, d.Row(f), d.pitch, width / 2, rows, above, below);
            ExtendRight(d, f, rows, width / 2, lower->width / 2 - width / 2);
        }
    }
    if (!task->notLast) {
        ExtendDown(dst.y, height, lower->height, lower->width);
        ExtendDown(dst.u, height / 2, lower->height / 2, lower->width / 2);
        ExtendDown(dst.v, height / 2, lower->height / 2, lower->width / 2);
    }
}

// The least estimate of a macroblock's intra complexity: the luma's absolute differences from
// its mean.
ZelUint32 IntraComplexity(const Plane &y, ZelUint32 mbX, ZelUint32 mbY)
{
    const ZelUint8 *p = y.Row(16 * mbY) + 16 * mbX;
    ZelUint32 sum = 0;
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c) sum += p[r * y.pitch + c];
    const ZelInt32 mean = ZelInt32((sum + 128) / 256);
    ZelUint32 sad = 0;
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c) sad += ZelUint32(std::abs(p[r * y.pitch + c] - mean));
    return sad;
}


// The coarse search trusts a neighbour's vector as its centre only when that vector's cost on a
// 4x4 quarter-size block (16 x SAD plus its vector cost) is below twice this: about two grey
// levels a sample at QP 0, rising with the quantiser, which hides finer differences anyway.
struct EarlyExitTable {
    ZelUint32 v[52];
    constexpr EarlyExitTable() : v{}
    {
        for (ZelUint32 qp = 0; qp < 52; ++qp) v[qp] = 16 * (16 + 4 * qp);
    }
};
constexpr EarlyExitTable kEarlyExit{};

// The layer's motion-estimation settings are those of its current picture's temporal layer; a
// temporal layer the configuration lacks has none.
bool SearchesHierarchically(const sLyrData *layer)
{
    const ZelVideoMeConfig *me = layer->meConfig;
    return me != nullptr &&
           ZelVideoMeConfigS0GetImpl_(&ZelVideoMeConfigGetImpl_(me)->content)->method == ZelVideoMeMethodHierarchical;
}

// Rows [first, first + rows) of the quarter-size picture of `full`, made from the luma plane
// `source` (the full-size picture's own luma unless given), then padded into its margins (the
// top margin by the band that starts the picture, the bottom one by the band that ends it).
void QuarterBand(ZelH264CodecImage *full, const Plane *source, ZelUint32 first, ZelUint32 rows, bool last)
{
    const ZelVideoCodecImage *imgU = &full->image;
    const ZelVideoCodecImage *imgDs = full->hmeImage != nullptr ? &full->hmeImage->image : nullptr;
    ZEL_ASSERT_TEXT(imgDs && imgDs->width == (imgU->width >> 2) && imgDs->height == (imgU->height >> 2),
                    "imgDs && imgDs->width == (imgU->width >> 2) && imgDs->height == (imgU->height >> 2)",
                    "ZelH264EncoderRunImageProcessThread_", kFile);
    if (first >= imgDs->height) return;
    if (last || rows > imgDs->height - first) rows = imgDs->height - first;
    const Plane src = source != nullptr ? *source : Plane{imgU->lumaOrigin, ZelInt32(imgU->lumaPitch)};
    const Plane dst{imgDs->lumaOrigin, ZelInt32(imgDs->lumaPitch)};
    ZelDownscale4to1Best(src.Row(4 * first), src.pitch, dst.Row(first), dst.pitch, imgDs->width, rows);
    ZelVideoCodecImagePadPlane(dst.Row(first), imgDs->lumaPitch, imgDs->width, rows, first == 0,
                               first + rows == imgDs->height, imgDs->lumaMargin);
}

// The layer's reference 0, when it has one with a quarter-size picture.
ZelH264CodecImage *SearchReference(const sLyrData *layer)
{
    const ZelFrameList *fl = layer->refList;
    if (fl == nullptr || fl->numRefIdx0 <= 0) return nullptr;
    ZelH264CodecImage *ref = fl->refPicList0[0];
    return ref != nullptr && ref->hmeImage != nullptr ? ref : nullptr;
}

// The hierarchical search of the base layer over the thread's slice range: quarter-size pictures
// of the current picture and of the references that lack one, the blocks not to search (the
// background), the coarse search and its fill, and each macroblock's candidates from it. Returns
// whether the macroblocks got vectors.
bool HierarchicalSearch(ZelH264Encoder *e, const ZelH264SliceTask *task, const Picture &baseSource)
{
    sLyrData *b = e->sqLyrs[0];
    const ZelUint32 first = task->sliceFirstMb, last = task->sliceLastMb;
    ZelH264CodecImage *cur = b->curImage;
    ZelHierarchicalMeGrid *grid = b->hmeGrid;
    ZelH264CodecImage *ref = SearchReference(b);

    // Every thread has readied its macroblocks (the flags below read them) once all arrived.
    ZelH264EncoderBarrierArrive_(e, kMotionPrepared);
    if (cur != nullptr) QuarterBand(cur, &baseSource.y, task->halfBandFirstRow, task->halfBandRows, !task->notLast);
    if (ZelFrameList *fl = b->refList; fl != nullptr) {
        auto quarter = [&](ZelH264CodecImage *const *list, ZelInt32 count) {
            for (ZelInt32 i = 0; i < count; ++i) {
                ZelH264CodecImage *r = list[i];
                if (r != nullptr && r != cur && r->hmeImage != nullptr && r->hmeImage->image.isFree == 0)
                    QuarterBand(r, nullptr, task->halfBandFirstRow, task->halfBandRows, !task->notLast);
            }
        };
        quarter(fl->shortTermList, fl->numShortTerm);
        quarter(fl->longTermList, fl->numLongTerm);
    }
    ZelH264EncoderBarrierWait_(e, kMotionPrepared);
    if (grid != nullptr)
        for (ZelUint32 mb = first; mb <= last; ++mb) grid->done[mb] = IsBackground(b->meMbInfo[mb].mbFlags);
    ZelH264EncoderBarrier_(e, kCoarseReady);

    if (grid == nullptr || cur == nullptr || ref == nullptr) return false;
    const ZelVideoCodecImage *q = &cur->hmeImage->image, *qr = &ref->hmeImage->image;
    ZelHierarchicalMeSearch(grid, q->lumaOrigin, ZelInt32(q->lumaPitch), qr->lumaOrigin, ZelInt32(qr->lumaPitch), first,
                            last, kEarlyExit.v);
    // The fill reads the sampled blocks below and to the right, some of them other threads'.
    ZelH264EncoderBarrier_(e, kCoarseSearched);
    ZelHierarchicalMeFill(grid, q->lumaOrigin, ZelInt32(q->lumaPitch), qr->lumaOrigin, ZelInt32(qr->lumaPitch), first,
                          last, false);
    for (ZelUint32 m = first; m <= last; ++m) {
        ZelH264Mb &mb = b->mbs[m];
        const bool background = grid->done[m] != 0;
        const ZelUint32 v = grid->vectors[m];
        // Coarse samples are four full ones, sixteen quarter samples.
        const ZelH264Mv mv = background ? ZelH264Mv{0, 0}
                                        : ZelH264Mv{ZelInt16(16 * ZEL_HME_VECTOR_X(v)), ZelInt16(16 * ZEL_HME_VECTOR_Y(v))};
        // P_8x8 whose four blocks start from the coarse vector; a background macroblock is
        // P_L0_16x16 at rest.
        mb.mb_type = background ? 0 : 3;
        for (ZelH264Mv &blockMv : mb.mvL0) blockMv = mv;
    }
    return true;
}

// The least estimate of a macroblock's inter complexity: the luma's absolute differences from
// reference 0 displaced by the macroblock's hierarchical vector (the zero vector when it has
// none), kept inside the padded reference.
ZelUint32 MotionComplexity(const sLyrData *b, const Plane &src, const ZelH264CodecImage *ref, ZelUint32 m, bool searched)
{
    const ZelUint32 c = m % b->widthInMbs, r = m / b->widthInMbs;
    ZelH264Mv v{0, 0};
    if (searched) v = ZelMEClampMv_(b, c, r, b->mbs[m].mvL0[0], 0, 0);
    const ZelVideoCodecImage &img = ref->image;
    const ZelUint8 *p = img.lumaOrigin + ZelInt64(16 * r + (v.y >> 2)) * img.lumaPitch + ZelInt64(16 * c) + (v.x >> 2);
    return ZelSad16x16(src.Row(16 * r) + 16 * c, src.pitch, p, ZelInt32(img.lumaPitch));
}

} // namespace

extern "C" {

ZelBool ZelH264EncoderImageStateConstruct_(ZelH264EncoderImageState *s, ZelUint32 topMbs, ZelAllocator *a)
{
    std::memset(static_cast<void *>(s), 0, sizeof *s);
    s->topMap = static_cast<ZelUint8 *>(ZelAllocatorAllocate(a, topMbs));
    s->topMapSmoothed = static_cast<ZelUint8 *>(ZelAllocatorAllocate(a, topMbs));
    s->topMbs = topMbs;
    if (s->topMap == nullptr || s->topMapSmoothed == nullptr) {
        ZelH264EncoderImageStateDestruct_(s, a);
        return false;
    }
    std::memset(s->topMap, 0, topMbs);
    std::memset(s->topMapSmoothed, 0, topMbs);
    return true;
}

void ZelH264EncoderImageStateDestruct_(ZelH264EncoderImageState *s, ZelAllocator *a)
{
    if (s->topMap != nullptr) ZelAllocatorDeallocate(a, s->topMap, s->topMbs);
    if (s->topMapSmoothed != nullptr) ZelAllocatorDeallocate(a, s->topMapSmoothed, s->topMbs);
    std::memset(static_cast<void *>(s), 0, sizeof *s);
}

void ZelH264EncoderMePrepare_(sLyrData *layer, const ZelUint8 *backgroundMap, ZelUint32 first, ZelUint32 last)
{
    for (ZelUint32 mb = first; mb <= last; ++mb) {
        ZelH264MeMbInfo &info = layer->meMbInfo[mb];
        info.mbFlags = ZelUint8((info.mbFlags & ~ZEL_H264_ME_STATIC_FLAGS) | (backgroundMap[mb] & ZEL_H264_ME_STATIC_FLAGS));
        info.hmeMvValid = 0;
        info.numAnalysisMvs = 0;
        info.multiRefSearched = 0;
    }
}

ZelVideoCodecImage *ZelH264EncoderLayerSource_(ZelH264Encoder *e, ZelUint sqLyr)
{
    const sLyrData *l = e->sqLyrs[sqLyr];
    while (l->sourceMode == 2 && l->lowerLayer != nullptr) l = l->lowerLayer;
    return l->sourceMode == 1 ? l->inputImage : e->workImages[e->toggles[0] ^ 1];
}

void ZelH264EncoderRunImageProcessThread_(ZelH264SliceTask *task)
{
    ZelH264Encoder *e = task->encoder;
    const ZelH264EncoderImageFrame &frame = e->imageFrame;
    const auto *x = Content(e->config);
    const auto *tf = ZelTemporalFilterS0GetImpl_(&ZelTemporalFilterGetImpl_(&x->temporalFilter)->content);
    const ZelUint32 threshold = tf->backgroundDetectionLumaBlockThreshold;
    const ZelUint top = e->numSQLyrs - 1;
    const sLyrData *topLayer = e->sqLyrs[top];
    const ZelUint32 w = topLayer->widthInMbs, h = topLayer->heightInMbs;
    const ZelUint32 first = task->firstMb[top], last = task->lastMb[top];
    ZelH264EncoderImageState &st = e->imageState;
    // The top grid's background statistics: the encoder's, kept across a change of the threads.
    ZelPreAnalysisBlock *const stats = e->mbStats;
    const Picture in = PictureOf(task->input);
    const Picture prev = PictureOf(e->workImages[task->previousImage]);
    const Picture cur = PictureOf(e->workImages[task->currentImage]);
    const Picture third = PictureOf(e->workImages[2]);
    const bool predicted = !frame.baseIsIdr;
    // The previous work picture is compared with only once a pass made it: after a rebuild it
    // holds nothing.
    const ZelBool filterOn = frame.temporalFilterActive && e->imageRefreshed[task->previousImage];

    // Background detection against the previous picture, filtering into the current one.
    ZelUint32 maxAsd = 0;
    task->backgroundMbs = ZelPreAnalysisDetectBackground(
        stats, &x->temporalFilter, &x->dynamicRange, in.y.origin, in.u.origin, in.v.origin, in.y.pitch, in.u.pitch,
        prev.y.origin, prev.u.origin, prev.v.origin, prev.y.pitch, prev.u.pitch, third.y.origin, third.y.pitch,
        task->scratch, cur.y.origin, cur.u.origin, cur.v.origin, cur.y.pitch, cur.u.pitch, first, last, w, 4,
        filterOn, frame.spatialFilterLevel != 0, frame.gdMethod1TopLevel3, &maxAsd, true);
    task->maxDifference = maxAsd;
    ZelH264EncoderBarrier_(e, kAnalysed);

    // The background state over time, from the quiet neighbours every range now has.
    if (predicted) {
        for (ZelUint32 mb = first; mb <= last; ++mb) {
            const ZelUint32 r = mb / w, c = mb % w;
            const ZelUint quiet =
                ZelPreAnalysisCountQuietNeighbours(stats, mb, w, r > 0, r + 1 < h, c > 0, c + 1 < w, threshold);
            ZelPreAnalysisBlock &b = stats[mb];
            if (frame.patternPosition == 0) b.flags = ZelUint8(b.flags | ZEL_PREANALYSIS_TL0);
            b.smoothed = ZelUint8((b.smoothed & 0xF0u) | (b.flags & 0x0Fu));
            if (!frame.afrActive)
                ZelPreAnalysisUpdateBlockState(stats, quiet, frame.patternPosition, mb, threshold, x->preprocess ? 6 : 0);
            if (frame.framesSinceTl0 > 5) b.smoothed = ZelUint8((b.smoothed & 0xF0u) | (b.flags & 0x0Fu));
        }
    }
    ZelH264EncoderBarrier_(e, kStateUpdated);

    // The background level from the neighbours' states, then the pre-filter of the range.
    if (predicted) {
        for (ZelUint32 mb = first; mb <= last; ++mb) {
            const ZelUint32 r = mb / w, c = mb % w;
            ZelPreAnalysisSmoothBlock(stats, mb, w, r > 0, r + 1 < h, c > 0, c + 1 < w, frame.framesSinceTl0);
            st.topMap[mb] = ZelUint8(stats[mb].smoothed & 0x0Fu);
        }
    }
    // Static pixels held first: the pre-filter below reads the rows around each block, some of
    // them in other ranges.
    ZelPreAnalysisFilter(stats, &x->temporalFilter, &x->dynamicRange, prev.y.origin, prev.y.pitch, third.y.origin,
                         third.y.pitch, cur.y.origin, cur.y.pitch, first, last, w, h, 4, filterOn, 0, true);
    ZelH264EncoderBarrier_(e, kFiltered);
    if (frame.spatialFilterLevel != 0) {
        ZelPreAnalysisFilter(stats, &x->temporalFilter, &x->dynamicRange, prev.y.origin, prev.y.pitch,
                             third.y.origin, third.y.pitch, cur.y.origin, cur.y.pitch, first, last, w, h, 4, filterOn,
                             frame.spatialFilterLevel, false);
        // The halving below reads the filtered rows of the neighbouring bands.
        ZelH264EncoderBarrier_(e, kPreFiltered);
    }

    // The background map, cleaned of lone decisions. It is read from the level step's map and
    // written to its own, so that neighbours in other ranges read what every range read.
    if (predicted) {
        const ZelUint8 *m = st.topMap;
        for (ZelUint32 mb = first; mb <= last; ++mb) {
            const ZelUint32 r = mb / w, c = mb % w;
            const bool up = r > 0 && IsBackground(m[mb - w]), down = r + 1 < h && IsBackground(m[mb + w]);
            const bool left = c > 0 && IsBackground(m[mb - 1]), right = c + 1 < w && IsBackground(m[mb + 1]);
            ZelUint8 v = m[mb];
            if (IsBackground(v)) {
                const bool inColumn = r > 0 && r + 1 < h && !up && !down;
                const bool inRow = c > 0 && c + 1 < w && !left && !right;
                if (inColumn || inRow) v = ZelUint8(v & ~kBackgroundBits);
            } else if ((r == 0 || up) && (r + 1 == h || down) && (c == 0 || left) && (c + 1 == w || right)) {
                v = ZelUint8(v | kBackgroundBits);
            }
            if (frame.afrActive && stats[mb].activity == 0) v = ZelUint8(v | kBackgroundBits);
            st.topMapSmoothed[mb] = v;
        }
    }

    // The lower layers' source pictures, each from the one above it that halves.
    bool firstStep = true;
    for (ZelUint i = top; i >= 1; --i) {
        if (e->sqLyrs[i]->sMode != ZelVideoSpatialModeOneToTwo) continue;
        DownscaleBand(e, task, i, firstStep);
        firstStep = false;
    }
    ZelH264EncoderBarrier_(e, kDownscaled);

    if (predicted) ZelH264EncoderMePrepare_(e->sqLyrs[top], st.topMapSmoothed, first, last);
    // The static flags and counters of every layer below from the top one's, pair by pair down
    // to the base: a pair reads the flags of the layer above over other threads' ranges, which
    // every thread has finished at the barrier before it (the base's zero-vector SADs follow when
    // its source picture is set, before its coarse vectors are measured).
    if (predicted && top > 0) {
        struct PairBarrier {
            ZelH264Encoder *e;
            ZelUint pair;
            static void Wait(void *data)
            {
                auto *b = static_cast<PairBarrier *>(data);
                ZelH264EncoderBarrier_(b->e, StaticPairPhase(b->pair++));
            }
        } barrier{e, 0};
        (void)ZelMEPropagateStaticFlags_(e->sqLyrs[top], ZelUint32(top), task->firstMb, task->lastMb,
                                         &PairBarrier::Wait, &barrier);
    }

    const sLyrData *base = e->sqLyrs[0];
    const Picture baseSource = SourceOf(e, task, 0);
    bool searched = false;
    if (predicted && SearchesHierarchically(base)) searched = HierarchicalSearch(e, task, baseSource);

    // The base layer's complexity: the intra estimate for frame-based rate control, the motion
    // one instead when the layer asks for it and has a reference to measure against.
    const ZelH264CodecImage *ref = predicted ? SearchReference(base) : nullptr;
    const bool motion = base->useHmeBL != 0 && ref != nullptr;
    task->sadSum = 0;
    if (motion) {
        for (ZelUint32 mb = task->sliceFirstMb; mb <= task->sliceLastMb; ++mb)
            task->sadSum += MotionComplexity(base, baseSource.y, ref, mb, searched);
    } else if (base->rcFrameBased) {
        for (ZelUint32 mb = task->sliceFirstMb; mb <= task->sliceLastMb; ++mb)
            task->sadSum += IntraComplexity(baseSource.y, mb % base->widthInMbs, mb / base->widthInMbs);
    }
    ZelH264EncoderBarrierFinish_(e);
}

static void RunJob(void *data) { ZelH264EncoderRunImageProcessThread_(static_cast<ZelH264SliceTask *>(data)); }

void ZelH264EncoderRunImagePass_(ZelH264Encoder *e, const ZelVideoCodecImage *input)
{
    if (!e->threadsBuilt) return;
    const ZelUint n = e->numThreads;
    const ZelUint8 current = e->toggles[0], previous = ZelUint8(current ^ 1);
    ZelMutexLock(&e->threadMutex);
    std::memset(e->barrierCounters, 0, sizeof e->barrierCounters);
    ZelMutexUnlock(&e->threadMutex);
    for (ZelUint t = 0; t < n; ++t) {
        ZelH264SliceTask &task = e->tasks[t];
        task.input = input;
        task.previousImage = previous;
        task.currentImage = current;
        task.backgroundMbs = task.maxDifference = task.sadSum = 0;
    }
    // A job that cannot be queued would leave the others waiting at the first barrier for ever.
    for (ZelUint t = 0; t + 1 < n; ++t) {
        // The slice layer's ranges follow within the frame.
        const ZelBool queued = ZelH264EncoderRunOnWorker_(e, t, RunJob, &e->tasks[t], true);
        ZEL_ASSERT_TEXT(queued, "ZelThreadPoolExecute(&x->threadPool, RunImageProcessThread, &x->sliceTasks[i])",
                        "ZelH264EncoderRunImagePass_", kFile);
    }
    ZelH264EncoderRunImageProcessThread_(&e->tasks[n - 1]);
    for (ZelUint t = 0; t < n; ++t) ZelH264EncoderAwait_(e, &e->semaphores[ZEL_H264_ENC_IMAGE_DONE]);
    ZelH264EncoderImageFrame &frame = e->imageFrame;
    frame.backgroundMbs = frame.sadSum = frame.maxDifference = 0;
    for (ZelUint t = 0; t < n; ++t) {
        const ZelH264SliceTask &task = e->tasks[t];
        frame.backgroundMbs += task.backgroundMbs;
        frame.sadSum += task.sadSum;
        if (task.maxDifference > frame.maxDifference) frame.maxDifference = task.maxDifference;
    }
    // The picture just made is the previous one of the next pass.
    e->imageRefreshed[current] = 1;
    e->toggles[0] = previous;
}

} // extern "C"
