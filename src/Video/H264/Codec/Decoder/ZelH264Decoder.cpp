/*
 * Builds, configures and tears down the decoder object, and answers questions about its layers.
 * Construction copies a checked configuration, wraps the caller's allocator in a counting one,
 * then makes one context, two records per layer (one for each frame set) and, if asked, the frame
 * interpolator. The decoder's state is changed under a recursive mutex, while the layer getters
 * read the first frame set without taking it. A change of layer count that comes while a context
 * is busy is only noted in the pending fields. Destruction releases the parts first and the
 * decoder's hold on the allocator last, since the parts give their memory back through it.
 */
#include "Video/H264/Codec/Decoder/ZelH264Decoder.h"

#include <atomic>
#include <cstring>
#include <initializer_list>
#include <new>
#include <utility>

#include "Os/ZelLog.h"
#include "Video/H264/Codec/Decoder/ZelH264DecLayer.h"

// Counts the blocks it hands out on top of the aligned allocator; the decoder holds one reference
// more. Pictures may be released on a renderer's thread after the decoder is gone: the count is
// atomic and the record goes with the last block.
struct ZelH264DecAllocator {
    ZelAllocator counting; /* what the decoder's parts allocate through */
    ZelAlignedAllocator aligned;
    // The caller's allocator, which also holds this record. It has to outlive the last block
    // handed out, which can be later than the decoder's destruction.
    ZelAllocator *heap;
    // One for the decoder plus one for each block not yet returned. With two blocks still out,
    // destroying the decoder takes it from 3 to 2, and the return of the second block takes it to
    // 0 and frees the record.
    std::atomic<ZelSizeT> refs;
};

namespace {

// Drops one reference. fetch_sub gives the count before the subtraction, so 1 means this call took
// the last one. The acquire-release order makes what other threads did before their own release
// visible to the thread that tears the record down.
void ReleaseDecAllocator(ZelH264DecAllocator *r)
{
    if (r->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    ZelAlignedAllocatorDestruct(&r->aligned);
    ZelAllocatorDestruct(&r->counting);
    // Copied out first, because the field's lifetime ends with the destructor call and the
    // record's memory still has to go back to this allocator.
    ZelAllocator *heap = r->heap;
    r->~ZelH264DecAllocator();
    ZelAllocatorDeallocate(heap, r, sizeof *r);
}

void *DecAllocatorAllocate(ZelAllocator *a, ZelSizeT n)
{
    auto *r = static_cast<ZelH264DecAllocator *>(a->data);
    void *p = ZelAllocatorAllocate(&r->aligned.base, n);
    // Counted only on success, so a failed allocation leaves no reference that nothing would ever
    // drop. Relaxed order is enough here: whoever allocates through the record already relies on a
    // reference that keeps it alive.
    if (p != nullptr) r->refs.fetch_add(1, std::memory_order_relaxed);
    return p;
}

void DecAllocatorDeallocate(ZelAllocator *a, void *p, ZelSizeT n)
{
    // A null pointer never took a reference, so it must not drop one.
    if (p == nullptr) return;
    auto *r = static_cast<ZelH264DecAllocator *>(a->data);
    // The block goes back before its reference is dropped. The other way round, the last release
    // would destroy the aligned allocator that this call still needs.
    ZelAllocatorDeallocate(&r->aligned.base, p, n);
    ReleaseDecAllocator(r);
}

// Returns NULL if the record cannot be allocated. The record starts with one reference, the
// decoder's own, and passes itself as the data pointer from which the two callbacks find it again.
ZelH264DecAllocator *MakeDecAllocator(ZelAllocator *heap)
{
    void *at = ZelAllocatorAllocate(heap, sizeof(ZelH264DecAllocator));
    if (at == nullptr) return nullptr;
    auto *r = new (at) ZelH264DecAllocator;
    r->heap = heap;
    r->refs.store(1, std::memory_order_relaxed);
    ZelAlignedAllocatorConstruct(&r->aligned, 16, heap);
    ZelAllocatorConstruct(&r->counting, DecAllocatorAllocate, DecAllocatorDeallocate, ZEL_ALLOCATOR_NO_LIMIT, r);
    return r;
}

constexpr const char *kFile = "Video/H264/Codec/Decoder/ZelH264Decoder";

#define ZEL_DEC_LOG(...) ZEL_LOG(ZEL_LOGLEVEL_DEBUG, zelH264DecoderLogCategory, kFile, __VA_ARGS__)

// Sample aspect ratios of aspect_ratio_idc 1 to 16.
constexpr ZelUint16 kSar[17][2] = {{1, 1},   {1, 1},  {12, 11}, {10, 11}, {16, 11}, {40, 33},
                                   {24, 11}, {20, 11}, {32, 11}, {80, 33}, {18, 11}, {15, 11},
                                   {64, 33}, {160, 99}, {4, 3},  {3, 2},   {2, 1}};

// Context slots may be null, as construction fills only the first. The callers hold the decoder's
// mutex while they ask and act on the answer.
bool AnyBusy(const ZelH264Decoder *d)
{
    for (const ZelH264DecContext *c : d->contexts)
        if (c != nullptr && c->busy) return true;
    return false;
}

// Siblings, and within each set the layer below and the layer above (none above the top
// decoded layer).
void Link(ZelH264Decoder *d)
{
    // Needs both records of each layer up to maxSLyrs to exist, and has to run again whenever
    // numSLyrsToDecode changes. With maxSLyrs 3 and two layers decoded, layer 0 has layer 1 above
    // it, layer 1 has none above, and layer 2 still points down to layer 1.
    for (ZelUint32 l = 0; l < d->maxSLyrs; ++l) {
        ZelH264DecSLyrData *sets[2] = {d->sLyrData[l], d->sLyrDataSibling[l]};
        sets[0]->sibling = sets[1];
        sets[1]->sibling = sets[0];
        for (int k = 0; k < 2; ++k) {
            ZelH264DecSLyrData **set = k == 0 ? d->sLyrData : d->sLyrDataSibling;
            sets[k]->refLayer = l > 0 ? set[l - 1] : nullptr;
            sets[k]->upperLayer = l + 1 < d->numSLyrsToDecode ? set[l + 1] : nullptr;
        }
    }
}

void ReleaseInterLayerImages(ZelH264DecSLyrData *s)
{
    // Each pointer is cleared once freed, so this can run on a layer that has none of these
    // buffers, or twice on the same one.
    ZelAllocator *a = s->allocator;
    for (ZelVideoCodecImage **slot : {&s->tcoeffImg, &s->resReconImg, &s->intraBlImg}) {
        if (*slot == nullptr) continue;
        ZelVideoCodecImageDestruct(*slot);
        ZelAllocatorDeallocate(a, *slot, sizeof **slot);
        *slot = nullptr;
    }
    // The size handed back is computed from numMbs, 16 bytes per macroblock, so this has to run
    // while numMbs still describes the arrays: 396 macroblocks give 6336 bytes for each.
    if (s->chromaDcCb != nullptr) ZelAllocatorDeallocate(a, s->chromaDcCb, 16 * ZelSizeT(s->numMbs));
    if (s->chromaDcCr != nullptr) ZelAllocatorDeallocate(a, s->chromaDcCr, 16 * ZelSizeT(s->numMbs));
    s->chromaDcCb = s->chromaDcCr = nullptr;
}

// Everything from the context and layer records on, for a failed construction and for
// destruction.
void ReleaseParts(ZelH264Decoder *d)
{
    // Works on a half-built decoder: construction zeroes the whole structure first, so a part that
    // was not reached is a null pointer and is skipped.
    ZelAllocator *a = d->allocator;
    for (ZelH264DecContext *&c : d->contexts) {
        if (c == nullptr) continue;
        ZelH264DecContextDestruct(c);
        ZelAllocatorDeallocate(a, c, sizeof *c);
        c = nullptr;
    }
    // The unsigned index is tested before it is decremented, so the body sees the highest layer
    // first and 0 last without wrapping. It covers the full array rather than maxSLyrs, the unused
    // slots being null.
    for (ZelUint32 l = ZEL_H264_DEC_MAX_SLYRS; l-- > 0;) {
        // Either record of a layer may own the frame list and clip tables both use (the second
        // one does once a picture after a frame-set swap rebuilt the layer): the borrower goes
        // first, and no record is freed before both are released, as each looks at the other.
        ZelH264DecSLyrData **slots[2] = {&d->sLyrData[l], &d->sLyrDataSibling[l]};
        // Puts the owner second: if the first record owns the shared data, the two slots trade
        // places and the borrower is destructed before it.
        if (*slots[0] != nullptr && (*slots[0])->ownsShared) std::swap(slots[0], slots[1]);
        for (ZelH264DecSLyrData **slot : slots)
            if (*slot != nullptr) ZelH264DecSLyrDataDestruct(*slot);
        for (ZelH264DecSLyrData **slot : slots) {
            if (*slot == nullptr) continue;
            ZelAllocatorDeallocate(a, *slot, sizeof **slot);
            *slot = nullptr;
        }
    }
    if (d->frameInterpolation != nullptr) {
        ZelFrameInterpolationDestruct(d->frameInterpolation);
        ZelAllocatorDeallocate(a, d->frameInterpolation, sizeof *d->frameInterpolation);
        d->frameInterpolation = nullptr;
    }
}

// The layer asked for by a getter, from the first frame set; NULL (logged) when not decoded.
ZelH264DecSLyrData *GetterLayer(ZelH264Decoder *d, ZelUint32 layer)
{
    // A null decoder gives NULL without a log line. The check is against the layers decoded now,
    // not those constructed, so a layer that exists above numSLyrsToDecode is refused too.
    if (d == nullptr) return nullptr;
    if (layer >= d->numSLyrsToDecode) {
        ZEL_DEC_LOG("DQ layer (%u) is greater than that is supported by the decoder (%u)", layer,
                    d->numSLyrsToDecode - 1);
        return nullptr;
    }
    return d->sLyrData[layer];
}

} // namespace

extern "C" {

ZelH264DecCfg *ZelH264DecCfgConstruct(ZelH264DecCfg *cfg)
{
    if (cfg == nullptr) {
        ZEL_DEC_LOG("Invalid decoder");
        return nullptr;
    }
    cfg->maxThreads = 1;
    cfg->maxSLyrs = ZEL_H264_DEC_MAX_SLYRS;
    cfg->decLoopMode = 1;
    cfg->annexB = 0;
    cfg->interpolationType = 0;
    return cfg;
}

void ZelH264DecCfgDestruct(ZelH264DecCfg *) {}

// A number above the limit is logged and the old value stays; with no return value, the caller is
// not told. Zero passes here and is refused by ZelH264DecoderConstruct.
void ZelH264DecCfgSetMaxThreads(ZelH264DecCfg *cfg, ZelUint32 n)
{
    if (cfg == nullptr) {
        ZEL_DEC_LOG("Invalid decoder");
    } else if (n > ZEL_H264_DEC_MAX_THREADS) {
        ZEL_DEC_LOG("Unsupported number of threads %u", n);
    } else {
        cfg->maxThreads = n;
    }
}

void ZelH264DecCfgSetMaxSLyrs(ZelH264DecCfg *cfg, ZelUint32 n)
{
    if (cfg == nullptr) {
        ZEL_DEC_LOG("Invalid decoder");
    } else if (n > ZEL_H264_DEC_MAX_SLYRS) {
        ZEL_DEC_LOG("Unsupported number of DQ layers %u", n);
    } else {
        cfg->maxSLyrs = n;
    }
}

void ZelH264DecCfgSetDecLoopMode(ZelH264DecCfg *cfg, ZelUint32 mode)
{
    if (cfg == nullptr) ZEL_DEC_LOG("Invalid decoder");
    else cfg->decLoopMode = mode;
}

void ZelH264DecCfgSetAnnexB(ZelH264DecCfg *cfg, ZelUint8 flag)
{
    if (cfg == nullptr) ZEL_DEC_LOG("Invalid decoder");
    else cfg->annexB = flag;
}

void ZelH264DecCfgSetInterpolationType(ZelH264DecCfg *cfg, ZelUint32 type)
{
    if (cfg == nullptr) ZEL_DEC_LOG("Invalid decoder");
    else cfg->interpolationType = type;
}

ZelUint32 ZelH264DecoderGetActiveCodecVersion(void) { return 5; }

void ZelH264DecoderSetMacroblockHook_(ZelH264Decoder *d, void (*hook)(void *data, ZelUint32 mbAddr), void *data)
{
    // The function and its data change under one lock, so code holding the mutex never sees a new
    // hook paired with old data.
    ZelMutexLock(&d->mutex);
    d->macroblockHook = hook;
    d->macroblockHookData = data;
    ZelMutexUnlock(&d->mutex);
}

// Gives the allocator the caller passed in, not the counting wrapper that the decoder's parts use.
ZelAllocator *ZelH264DecGivenAllocator_(const ZelH264Decoder *d)
{
    return d->alignedAllocator != nullptr ? d->alignedAllocator->heap : nullptr;
}

ZelH264Decoder *ZelH264DecoderConstruct(ZelH264Decoder *d, const ZelH264DecCfg *cfg, ZelAllocator *allocator)
{
    if (d == nullptr || cfg == nullptr) {
        ZEL_DEC_LOG("Decoder construct: invalid decoder pointer");
        return nullptr;
    }
    // The failure path depends on this: ReleaseParts tells what was made from what was not by null
    // pointers.
    std::memset(static_cast<void *>(d), 0, sizeof *d);
    if (ZelMutexConstruct(&d->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) {
        ZEL_DEC_LOG("Decoder construct: constructing decoder mutex");
        return nullptr;
    }
    if (ZelMutexConstruct(&d->parallelMutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) {
        ZEL_DEC_LOG("Decoder construct: constructing decoder mutex for parallel decoding");
        ZelMutexDestruct(&d->mutex);
        return nullptr;
    }
    ZelMutexLock(&d->mutex);
    // The single way out for failures once the mutex is locked. Pass false while there is no
    // allocator yet, so that only the mutexes are undone, and true afterwards, when parts and the
    // allocator reference must go as well.
    auto fail = [d](bool partsMade) -> ZelH264Decoder * {
        if (partsMade) {
            ReleaseParts(d);
            ZelH264ScalabilityInfoDestruct(&d->scalabilityInfo);
            ReleaseDecAllocator(d->alignedAllocator);
            d->alignedAllocator = nullptr;
            d->allocator = nullptr;
        }
        ZelMutexUnlock(&d->mutex);
        ZelMutexDestruct(&d->parallelMutex);
        ZelMutexDestruct(&d->mutex);
        return nullptr;
    };
    d->frameListsReady = 0;
    if (cfg->maxThreads < 1 || cfg->maxThreads > ZEL_H264_DEC_MAX_THREADS) {
        ZEL_DEC_LOG("Decoder construct: invalid number of threads (%u)", cfg->maxThreads);
        return fail(false);
    }
    if (cfg->maxSLyrs < 1 || cfg->maxSLyrs > ZEL_H264_DEC_MAX_SLYRS) {
        ZEL_DEC_LOG("Decoder construct: invalid number of DQ layers (%u)", cfg->maxSLyrs);
        return fail(false);
    }
    d->maxThreads = cfg->maxThreads;
    d->maxSLyrs = cfg->maxSLyrs;
    // A decoder built for a single layer uses mode 2 whatever the configuration says.
    d->decLoopMode = cfg->maxSLyrs == 1 ? 2 : cfg->decLoopMode;
    d->annexB = cfg->annexB;
    d->interpolationType = cfg->interpolationType;
    d->numSLyrsToDecode = cfg->maxSLyrs;
    // An allocator is required: a null one ends in the same failure as a record that could not be
    // allocated.
    d->alignedAllocator = allocator != nullptr ? MakeDecAllocator(allocator) : nullptr;
    if (d->alignedAllocator == nullptr) {
        ZEL_DEC_LOG("Decoder construct: constructing aligned allocator");
        return fail(false);
    }
    d->allocator = &d->alignedAllocator->counting;
    d->codecVersion = 2;
    ZelAllocator *a = d->allocator;
    auto *ctx = static_cast<ZelH264DecContext *>(ZelAllocatorAllocate(a, sizeof(ZelH264DecContext)));
    if (ctx == nullptr) return fail(true);
    if (ZelH264DecContextConstruct(ctx, a) == nullptr) {
        // Freed here because the slot is not set yet. ReleaseParts would otherwise run the
        // destructor on a context that was never constructed. The frame interpolator below follows
        // the same pattern.
        ZelAllocatorDeallocate(a, ctx, sizeof *ctx);
        return fail(true);
    }
    d->contexts[0] = ctx;
    for (ZelUint32 l = 0; l < d->maxSLyrs; ++l)
        for (ZelH264DecSLyrData **slot : {&d->sLyrData[l], &d->sLyrDataSibling[l]}) {
            *slot = static_cast<ZelH264DecSLyrData *>(ZelAllocatorAllocate(a, sizeof(ZelH264DecSLyrData)));
            if (*slot == nullptr) return fail(true);
            // Has to happen before the next allocation can fail, since ReleaseParts reads
            // ownsShared and destructs each record it finds.
            std::memset(static_cast<void *>(*slot), 0, sizeof **slot);
        }
    Link(d);
    ZelVideoDqTableConstruct(&d->layerTable);
    d->scalabilityInfo.allocator = a; // empty until a scalability-information SEI arrives
    ZelDecodedImageInfoConstructDefault(&d->decodedImageInfo);
    if (d->interpolationType != 0) {
        auto *fi = static_cast<ZelFrameInterpolation *>(ZelAllocatorAllocate(a, sizeof(ZelFrameInterpolation)));
        if (fi == nullptr) return fail(true);
        // Takes the caller's allocator directly, so what it allocates through it is not counted in
        // refs; the record itself is.
        if (ZelFrameInterpolationConstruct(fi, allocator, 32, 16) == nullptr) {
            ZelAllocatorDeallocate(a, fi, sizeof *fi);
            return fail(true);
        }
        d->frameInterpolation = fi;
    }
    d->prefixSeen = 0;
    d->interpolatedPending = 0;
    ZelMutexUnlock(&d->mutex);
    return d;
}

void ZelH264DecoderDestruct(ZelH264Decoder *d)
{
    if (d == nullptr) {
        ZEL_DEC_LOG("Decoder destruct: invalid decoder pointer");
        return;
    }
    ZelMutexLock(&d->mutex);
    ReleaseParts(d);
    ZelH264ScalabilityInfoDestruct(&d->scalabilityInfo);
    ZelDecodedImageInfoDestruct(&d->decodedImageInfo);
    ZelVideoDqTableDestruct(&d->layerTable);
    // Pictures still held elsewhere keep the allocator until the last of them goes.
    ReleaseDecAllocator(d->alignedAllocator);
    // The counting allocator lies inside the record that may just have been freed, so neither
    // pointer may be used from here on.
    d->alignedAllocator = nullptr;
    d->allocator = nullptr;
    ZelMutexUnlock(&d->mutex);
    ZelMutexDestruct(&d->parallelMutex);
    ZelMutexDestruct(&d->mutex);
}

ZelH264Status ZelH264DecoderSetNumSLyrsToDecode(ZelH264Decoder *d, ZelUint32 count, ZelUint32 decLoopMode)
{
    ZelMutexLock(&d->mutex);
    if (count == 0 || count > d->maxSLyrs) {
        ZEL_DEC_LOG("%s (%u)", ZelH264GetErrorString(ZEL_H264_STATUS_InvalidDependencyQualityLayer), count);
        ZelMutexUnlock(&d->mutex);
        return ZEL_H264_STATUS_InvalidDependencyQualityLayer;
    }
    // While a context is busy the layers must not be relinked, so the request is only stored.
    // Success then means accepted, not yet in force.
    if (AnyBusy(d)) {
        d->pendingNumSLyrs = count;
        d->pendingDecLoopMode = decLoopMode;
        ZelMutexUnlock(&d->mutex);
        return ZEL_H264_STATUS_Success;
    }
    if (count != d->numSLyrsToDecode) d->checkLayerSizes = 1;
    d->decLoopMode = decLoopMode;
    const ZelUint32 old = d->numSLyrsToDecode;
    if (count > old) {
        // The layers now followed by a decoded layer keep what the layer above predicts from.
        bool ok = true;
        // Going from 1 layer to 3 visits layers 0 and 1, in both frame sets; layer 2 becomes the
        // top and has nothing above it to serve. Records that were not built yet are skipped.
        for (ZelUint32 l = old - 1; l + 1 < count && ok; ++l)
            for (ZelH264DecSLyrData *s : {d->sLyrData[l], d->sLyrDataSibling[l]})
                if (ok && s->builtWidth != 0 && ZelH264DecSLyrDataConstructBuffers(s, s->allocator) == nullptr)
                    ok = false;
        if (!ok) {
            d->frameListsReady = 0;
            for (ZelUint32 l = old - 1; l < d->maxSLyrs; ++l) {
                ReleaseInterLayerImages(d->sLyrData[l]);
                ReleaseInterLayerImages(d->sLyrDataSibling[l]);
            }
            ZelMutexUnlock(&d->mutex);
            return ZEL_H264_STATUS_MemoryAllocationError;
        }
    }
    // Set only after the buffers exist, and before Link, which reads it to decide which layer is
    // the top one.
    d->numSLyrsToDecode = count;
    Link(d);
    ZelMutexUnlock(&d->mutex);
    return ZEL_H264_STATUS_Success;
}

ZelH264Status ZelH264DecoderResetCurrentFrame(ZelH264Decoder *d)
{
    ZelMutexLock(&d->mutex);
    if (AnyBusy(d)) {
        ZelMutexUnlock(&d->mutex);
        return ZEL_H264_STATUS_DecoderThreadsBusy;
    }
    // Closes the picture in progress in the current frame set by marking its layers as fully
    // decoded, so it is refused while a context is still busy.
    ZelH264DecSLyrData **set = d->currentSet == 0 ? d->sLyrData : d->sLyrDataSibling;
    const ZelUint32 done = d->nextSLyr[d->currentSet];
    for (ZelUint32 l = 0; l < d->maxSLyrs; ++l) {
        ZelH264DecSLyrData *s = set[l];
        // A higher layer belongs to this picture only if decoding got that far and its frame
        // number equals that of the layer below. With done at 1, layers 0 and 1 are considered and
        // layer 2 ends the walk.
        if (l > 0 && (done < l || s->frameNum != set[l - 1]->frameNum)) break;
        if (s->mbs == nullptr) {
            // A base layer without macroblock storage is passed over, while a higher one ends the
            // walk.
            if (l == 0) continue;
            break;
        }
        if (l > 0 && s->decodedMbs >= s->numMbs) break;
        s->decodedMbs = s->numMbs;
        s->store_ref_base_pic_flag = 0;
        if (s->curPic != nullptr) ZelH264CodecImageResetPadding(s->curPic);
    }
    d->nextSLyr[d->currentSet] = 0;
    d->pictureDone = 0;
    ZelMutexUnlock(&d->mutex);
    return ZEL_H264_STATUS_Success;
}

// Returns 0 for a null decoder or a layer that is not being decoded, so 0 has to be read as no
// answer, not as a size.
ZelUint32 ZelH264DecoderGetSLyrWidth(ZelH264Decoder *d, ZelUint32 layer)
{
    const ZelH264DecSLyrData *s = GetterLayer(d, layer);
    return s == nullptr ? 0 : s->width;
}

ZelUint32 ZelH264DecoderGetSLyrHeight(ZelH264Decoder *d, ZelUint32 layer)
{
    const ZelH264DecSLyrData *s = GetterLayer(d, layer);
    return s == nullptr ? 0 : s->height;
}

ZelH264Status ZelH264DecoderGetSLyrCropOffsets(ZelH264Decoder *d, ZelUint32 layer, ZelUint16 *left, ZelUint16 *right,
                                               ZelUint16 *top, ZelUint16 *bottom)
{
    // The offsets in the SPS count pairs of luma samples, hence the doubling below: a bottom
    // offset of 4 gives 8 rows, which cuts a coded height of 1088 to 1080. On either error the
    // four outputs are left untouched.
    const ZelH264DecSLyrData *s = GetterLayer(d, layer);
    if (s == nullptr) return ZEL_H264_STATUS_InvalidDependencyQualityLayer;
    if (s->sps == nullptr) {
        ZEL_DEC_LOG("No SPS is available for the dependency layer (%u)", layer);
        return ZEL_H264_STATUS_SpsNotAssigned;
    }
    *left = ZelUint16(2 * s->sps->frame_crop_left_offset);
    *right = ZelUint16(2 * s->sps->frame_crop_right_offset);
    *top = ZelUint16(2 * s->sps->frame_crop_top_offset);
    *bottom = ZelUint16(2 * s->sps->frame_crop_bottom_offset);
    return ZEL_H264_STATUS_Success;
}

ZelH264Status ZelH264DecoderVuiGetSampleAspectRatio(ZelH264Decoder *d, ZelUint32 layer, ZelUint16 *sarWidth,
                                                    ZelUint16 *sarHeight)
{
    *sarWidth = *sarHeight = 0;
    // The outputs were set to 0 above, so both error returns leave 0:0 rather than old values.
    const ZelH264DecSLyrData *s = GetterLayer(d, layer);
    if (s == nullptr) return ZEL_H264_STATUS_InvalidDependencyQualityLayer;
    if (s->sps == nullptr) {
        ZEL_DEC_LOG("No SPS is available for the dependency layer (%u)", layer);
        return ZEL_H264_STATUS_SpsNotAssigned;
    }
    const ZelH264Vui &vui = s->sps->vui;
    const ZelUint idc = vui.aspect_ratio_idc;
    // 255 means the stream carries its own width and height instead of a table index.
    if (idc == 255) {
        *sarWidth = vui.sar_width;
        *sarHeight = vui.sar_height;
    } else {
        // Index 0 and the values 17 to 254 all fall back to the first entry, 1:1. An index of 14
        // gives 4:3.
        const ZelUint k = idc <= 16 ? idc : 0;
        *sarWidth = kSar[k][0];
        *sarHeight = kSar[k][1];
    }
    return ZEL_H264_STATUS_Success;
}

} // extern "C"
