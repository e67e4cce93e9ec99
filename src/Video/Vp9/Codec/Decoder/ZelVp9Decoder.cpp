/*
 * Builds and tears down the decoder, hands out decoded, concealed or interpolated pictures, and
 * keeps the swappable table of decoder calls. Layers, tiles, segment map and pictures are
 * allocated through a counted, aligned allocator, while the frame interpolation comes straight
 * from the caller's allocator. Decoding sets the decoded-layer count; output reads it to choose
 * between a decoded picture, concealment and an error, and a frame reset puts it back to 0.
 * Construction, destruction, reset and output work under the decoder's mutex, so the helpers that
 * take a decoder expect it to be held already.
 */
#include "Video/Vp9/Codec/Decoder/ZelVp9Decoder.h"

#include <atomic>
#include <cstring>
#include <new>

#include "Os/ZelInitTableProbe.h"
#include "Os/ZelLog.h"
#include "Os/ZelOs.h"
#include "Utils/ZelUtils.h"
#include "Video/Common/ZelVideoCommon.h"
#include "Video/Vp9/Codec/Common/ZelVp9CodecCommon.h"
#include "Video/Vp9/Codec/Decoder/ZelVp9DecFrame.h"

// Counts the blocks it hands out on top of the aligned allocator; the decoder holds one reference
// more. A decoded picture can still be held by a renderer (and released on its thread) after the
// decoder is gone: the count is atomic and the record goes with the last block.
struct ZelVp9DecAllocator {
    ZelAllocator counting; // what the decoder's parts allocate through
    ZelAlignedAllocator aligned;
    // The caller's allocator: both the aligned blocks and this record itself come from it.
    ZelAllocator *heap;
    // One for the decoder plus one per live block; the record is destroyed when this reaches 0.
    std::atomic<ZelSizeT> refs;
};

namespace {

void ReleaseDecAllocator(ZelVp9DecAllocator *r)
{
    // fetch_sub returns the count before the subtraction, so 1 marks the last holder. The
    // acquire-release order makes each other thread's earlier use of the record visible before it
    // is destroyed here.
    if (r->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    ZelAlignedAllocatorDestruct(&r->aligned);
    ZelAllocatorDestruct(&r->counting);
    // Copied out first, because the record's lifetime ends on the next line and its memory is
    // still to be returned.
    ZelAllocator *heap = r->heap;
    r->~ZelVp9DecAllocator();
    ZelAllocatorDeallocate(heap, r, sizeof *r);
}

void *DecAllocatorAllocate(ZelAllocator *a, ZelSizeT n)
{
    auto *r = static_cast<ZelVp9DecAllocator *>(a->data);
    void *p = ZelAllocatorAllocate(&r->aligned.base, n);
    // A failed allocation takes no reference. Relaxed order is enough for the increment, since the
    // caller already holds a reference that keeps the record alive.
    if (p != nullptr) r->refs.fetch_add(1, std::memory_order_relaxed);
    return p;
}

void DecAllocatorDeallocate(ZelAllocator *a, void *p, ZelSizeT n)
{
    // Null never took a reference, so it must not give one back.
    if (p == nullptr) return;
    auto *r = static_cast<ZelVp9DecAllocator *>(a->data);
    // The block goes back before its reference does: releasing first could destroy the aligned
    // allocator that is needed here.
    ZelAllocatorDeallocate(&r->aligned.base, p, n);
    ReleaseDecAllocator(r);
}

// 32-byte aligned blocks from heap, counted; null when its record cannot be had.
ZelVp9DecAllocator *MakeDecAllocator(ZelAllocator *heap)
{
    // Taken from heap directly, not through the counting allocator: a record that counted itself
    // would never reach 0.
    void *at = ZelAllocatorAllocate(heap, sizeof(ZelVp9DecAllocator));
    if (at == nullptr) return nullptr;
    auto *r = new (at) ZelVp9DecAllocator;
    r->heap = heap;
    // This first reference is the decoder's own, given back by ZelVp9DecoderDestruct or by a
    // failed construction.
    r->refs.store(1, std::memory_order_relaxed);
    ZelAlignedAllocatorConstruct(&r->aligned, 32, heap);
    // The last argument is the record, which the two callbacks read back from the allocator's data
    // pointer.
    ZelAllocatorConstruct(&r->counting, DecAllocatorAllocate, DecAllocatorDeallocate, ZEL_ALLOCATOR_NO_LIMIT, r);
    return r;
}


constexpr const char *kFile = "Video/Vp9/Codec/Decoder/ZelVp9Decoder";

#define DLOG(level, ...) ZEL_LOG(level, zelVp9DecoderLogCategory, kFile, __VA_ARGS__)

// Each entry pairs a module's start with its stop. The log category at the end has nothing to
// undo, hence the null.
constexpr ZelInitTableEntry kTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},
    {ZelLogInitialize, ZelLogUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {ZelVideoCommonInitialize, ZelVideoCommonUninitialize},
    {ZelVp9CommonInitialize, ZelVp9CommonUninitialize},
    {ZelVp9CodecCommonInitialize, ZelVp9CodecCommonUninitialize},
    {ZelVp9DecoderInitializeLogCategory_, nullptr},
};
constexpr auto kRun = zel::inittable::Probed<kTable>();
// Shared by ZelVp9DecoderInitialize and ZelVp9DecoderUninitialize, which must be called in
// matching pairs.
ZelInt gInitCount = 0;

// A picture may go back to its list unless a slot holds it as a finished reference.
void ReleaseIfUnused(ZelVideoCodecImage *pic)
{
    // Null is accepted because a layer has no current picture before its first decode. A picture
    // that is in use and valid is left alone, since later frames may still predict from it.
    if (pic != nullptr && (!pic->inUse || !pic->valid)) ZelVideoCodecImageResetPadding(pic);
}

void DestroyLayer(ZelVp9Decoder *d, ZelVp9DecSLyrData *l)
{
    // The list is only zeroed memory until the layer's buffers are first made, so picsMade decides
    // whether there is anything to destruct.
    if (l->picsMade) ZelVp9PicListDestruct(&l->pics);
    ZelVp9DecSLyrDataFreeBuffers_(d, l);
    ZelAllocatorDeallocate(d->allocator, l, sizeof *l);
}

// Everything built after the allocator, in reverse order.
void TearDown(ZelVp9Decoder *d)
{
    for (ZelUint32 i = 0; i < d->orphanCount; ++i) ZelVideoCodecImageDelete(d->orphans[i]);
    d->orphanCount = 0;
    // The size given back must equal the size allocated, so it is computed from the stored stride
    // and rows and not from the current frame's size.
    if (d->prevSegmentIds != nullptr)
        ZelAllocatorDeallocate(d->allocator, d->prevSegmentIds, ZelSizeT(d->prevSegmentIdStride) * d->prevSegmentIdRows);
    d->prevSegmentIds = nullptr;
    if (d->interpolation != nullptr) {
        ZelFrameInterpolationDestruct(d->interpolation);
        // Returned to the caller's allocator, where MakeInterpolation took it from, not to the
        // counted one.
        ZelAllocatorDeallocate(d->callerAllocator, d->interpolation, sizeof *d->interpolation);
        d->interpolation = nullptr;
    }
    // The test-then-decrement form counts an unsigned index down from the last layer to 0 without
    // wrapping inside the body.
    for (ZelUint32 i = ZEL_VP9_DEC_MAX_SLYRS; i-- > 0;) {
        if (d->layers[i] != nullptr) DestroyLayer(d, d->layers[i]);
        d->layers[i] = nullptr;
    }
    for (ZelVp9EncTile *&t : d->threadCtx) {
        if (t != nullptr) {
            ZelVp9EncTileDestruct(t);
            ZelAllocatorDeallocate(d->allocator, t, sizeof *t);
        }
        t = nullptr;
    }
}

bool AnyBusy(const ZelVp9Decoder *d)
{
    // Construction limits maxThreads to 1..16, which keeps the index inside both arrays. Contexts
    // that were never made are null and count as idle.
    for (ZelUint32 i = 0; i < d->cfg.maxThreads; ++i)
        if (d->threadCtx[i] != nullptr && d->threadCtxBusy[i]) return true;
    return false;
}

ZelFrameInterpolation *MakeInterpolation(ZelVp9Decoder *d)
{
    void *m = ZelAllocatorAllocate(d->callerAllocator, sizeof(ZelFrameInterpolation));
    if (m == nullptr) return nullptr;
    auto *fi = static_cast<ZelFrameInterpolation *>(m);
    // If construction fails, only the raw memory is returned; nothing is destructed.
    if (ZelFrameInterpolationConstruct(fi, d->callerAllocator, ZEL_VP9_LUMA_MARGIN, ZEL_VP9_CHROMA_MARGIN) == nullptr) {
        ZelAllocatorDeallocate(d->callerAllocator, m, sizeof(ZelFrameInterpolation));
        return nullptr;
    }
    return fi;
}

// Passes the status through, so callers can return its result directly, after letting go of
// pictures that no slot holds.
ZelInt32 OutputFailed(ZelVp9Decoder *d, ZelInt32 status)
{
    DLOG(ZEL_LOGLEVEL_DEBUG, "%s", ZelVp9GetErrorString(status));
    const ZelUint32 n = d->decodedLayers;
    for (ZelUint32 i = 0; i < d->numLayers; ++i) {
        // With layers still undecoded, only the first of them is handled; otherwise all are. With
        // 3 layers and 1 decoded, only layer 1 is looked at; with 3 decoded, layers 0, 1 and 2
        // are.
        if (n < d->numLayers && i != n) continue;
        if (d->layers[i] != nullptr) ReleaseIfUnused(d->layers[i]->current);
    }
    return status;
}

ZelInt32 GetVideoFrameLocked(ZelVp9Decoder *d, ZelUint32 layer, ZelVideoFrame *frame, ZelDecodedImageInfo *info,
                             ZelBool *interpolated)
{
    // Refused before anything is touched: no picture is released and *interpolated is not written.
    if (AnyBusy(d)) return ZEL_VP9_STATUS_DecoderThreadsBusy;
    *interpolated = false;
    if (layer >= d->numLayers) return OutputFailed(d, ZEL_VP9_STATUS_InvalidLayer);
    ZelVp9DecSLyrData *out = nullptr;
    if (d->decodedLayers == 0) {
        // With nothing decoded since the last reset, the call goes on only if the previous output
        // was interpolated; out then stays null.
        if (!d->lastOutputInterpolated) return OutputFailed(d, ZEL_VP9_STATUS_NoReconImage);
    } else if (layer < d->decodedLayers) {
        out = d->layers[layer];
    } else {
        // The layers above the decoded ones are made from the layer below them, lowest first.
        for (ZelUint32 k = d->decodedLayers; k <= layer; ++k) {
            const ZelInt32 status = ZelVp9ConcealSLyr(d, k);
            if (status != 0) return OutputFailed(d, status);
        }
        out = d->layers[layer];
    }
    if (out != nullptr) d->info.concealed = out->concealed;
    ZelUint8 display = 1;
    if (d->cfg.frameInterpolation) {
        if (d->interpolation == nullptr && (d->interpolation = MakeInterpolation(d)) == nullptr)
            return OutputFailed(d, ZEL_VP9_STATUS_MemoryAllocation);
        ZelFrameInterpolation *fi = d->interpolation;
        // Only a picture meant to be shown is fed to the interpolation. Anything else invalidates
        // the stored previous frame, so the branch below cannot output it.
        if (out != nullptr && out->current != nullptr && out->current->shown)
            ZelFrameInterpolationInterpolate_(fi, out->current->frame, &d->info);
        else
            fi->previous.valid = 0;
        // Frames the interpolation has ready go out first. Their info comes from the
        // interpolation, but the concealed flag is taken from the decoder.
        if (ZelFrameInterpolationGetNumFrames(fi) > 0) {
            ZelFrameInterpolationGetFrame(fi, frame, info);
            info->concealed = d->info.concealed;
            info->display = 1;
            d->lastOutputInterpolated = 1;
            *interpolated = true;
            return ZEL_VP9_STATUS_Ok;
        }
        // With no interpolated frame ready, the frame stored in the interpolation is output with
        // its own info, so its timestamp can differ from that of the last decode.
        if (fi->previous.valid) {
            ZelVideoFrameAssign(frame, &fi->previous.frame);
            ZelDecodedImageInfoAssign(info, &fi->previous.info);
            if (d->info.timestamp != fi->previous.info.timestamp)
                DLOG(ZEL_LOGLEVEL_WARNING, "ZelDecoderGetImageInline: Output prev image x->di ts = %d, x->fi->prevFrame ts = %d",
                     int(d->info.timestamp), int(fi->previous.info.timestamp));
            info->display = 1;
            d->lastOutputInterpolated = 0;
            return ZEL_VP9_STATUS_Ok;
        }
    }
    // Reached without interpolation, or when it had nothing to give: the layer's current picture
    // goes out directly, and display follows its shown flag.
    ZelVp9DecSLyrData *l = d->layers[layer];
    if (l == nullptr || l->current == nullptr || l->current->frame == nullptr) return OutputFailed(d, ZEL_VP9_STATUS_PicBufferReset);
    ZelVideoFrameAssign(frame, l->current->frame);
    ZelDecodedImageInfoAssign(info, &d->info);
    display = l->current->shown;
    info->display = display;
    d->lastOutputInterpolated = 0;
    return ZEL_VP9_STATUS_Ok;
}

ZelVp9Decoder *OwnConstruct(ZelVp9Decoder *d, const ZelVp9DecCfg *cfg, ZelThreadPool *pool, ZelAllocator *allocator)
{
    return ZelVp9DecoderConstruct(d, cfg, pool, allocator);
}

const ZelVp9DecoderCalls kOwnCalls = {OwnConstruct,
                                      ZelVp9DecoderDestruct,
                                      ZelVp9DecoderDecode,
                                      ZelVp9DecoderFrameReset,
                                      ZelVp9DecoderGetVideoFrame,
                                      ZelVp9DecoderGetSLyrWidth,
                                      ZelVp9DecoderGetSLyrHeight};
// The table in force, read and replaced atomically; it starts as the decoder's own.
std::atomic<const ZelVp9DecoderCalls *> gCalls{&kOwnCalls};

} // namespace

extern "C" {

ZelVp9DecCfg *ZelVp9DecCfgConstruct(ZelVp9DecCfg *cfg)
{
    if (cfg == nullptr) {
        DLOG(ZEL_LOGLEVEL_DEBUG, "Invalid decoder config pointer");
        return nullptr;
    }
    cfg->maxThreads = 1;
    cfg->maxSLyrs = ZEL_VP9_DEC_MAX_SLYRS;
    cfg->lightLoopFilter = 1;
    cfg->frameInterpolation = 0;
    cfg->reserved = 0;
    return cfg;
}

void ZelVp9DecCfgSetMaxThreads(ZelVp9DecCfg *cfg, ZelUint32 threads)
{
    if (cfg == nullptr) {
        DLOG(ZEL_LOGLEVEL_DEBUG, "Invalid decoder config pointer");
        return;
    }
    // Only the upper limit is checked here: 0 is stored, and ZelVp9DecoderConstruct then refuses
    // it.
    if (threads > ZEL_VP9_DEC_MAX_THREADS) {
        DLOG(ZEL_LOGLEVEL_DEBUG, "Unsupported number of threads %u", unsigned(threads));
        return;
    }
    cfg->maxThreads = threads;
}

void ZelVp9DecCfgSetMaxSLyrs(ZelVp9DecCfg *cfg, ZelUint32 layers)
{
    if (cfg == nullptr) {
        DLOG(ZEL_LOGLEVEL_DEBUG, "Invalid decoder config pointer");
        return;
    }
    if (layers > ZEL_VP9_DEC_MAX_SLYRS) {
        DLOG(ZEL_LOGLEVEL_DEBUG, "Unsupported number of spatial layers %u", unsigned(layers));
        return;
    }
    cfg->maxSLyrs = layers;
}

// The configuration owns no memory, so there is nothing to release.
void ZelVp9DecCfgDestruct(ZelVp9DecCfg *) {}

ZelVp9Decoder *ZelVp9DecoderConstruct(ZelVp9Decoder *d, const ZelVp9DecCfg *cfg, ZelThreadPool *pool, ZelAllocator *allocator)
{
    if (d == nullptr) {
        DLOG(ZEL_LOGLEVEL_DEBUG, "Decoder construct: invalid decoder pointer");
        return nullptr;
    }
    // Everything starts as null or 0, which TearDown relies on to tell built parts from unbuilt
    // ones.
    std::memset(static_cast<void *>(d), 0, sizeof *d);
    if (ZelMutexConstruct(&d->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) {
        DLOG(ZEL_LOGLEVEL_DEBUG, "Decoder construct: cannot construct decoder mutex");
        return nullptr;
    }
    ZelMutexLock(&d->mutex);
    const char *failure = nullptr;
    // These ranges bound the loops over the fixed arrays of contexts and layers, so they are
    // checked before anything is allocated.
    if (cfg->maxThreads < 1 || cfg->maxThreads > ZEL_VP9_DEC_MAX_THREADS) {
        DLOG(ZEL_LOGLEVEL_DEBUG, "Decoder construct: invalid number of threads (%u)", unsigned(cfg->maxThreads));
    } else if (cfg->maxSLyrs < 1 || cfg->maxSLyrs > ZEL_VP9_DEC_MAX_SLYRS) {
        DLOG(ZEL_LOGLEVEL_DEBUG, "Decoder construct: invalid number of DQ layers (%u)", unsigned(cfg->maxSLyrs));
    } else {
        d->cfg = *cfg;
        d->numLayers = cfg->maxSLyrs;
        d->pool = pool;
        d->callerAllocator = allocator;
        if ((d->shared = MakeDecAllocator(allocator)) == nullptr) {
            DLOG(ZEL_LOGLEVEL_DEBUG, "Decoder construct: cannot construct allocator");
        } else {
            d->allocator = &d->shared->counting;
            auto *tile = static_cast<ZelVp9EncTile *>(ZelAllocatorAllocate(d->allocator, sizeof(ZelVp9EncTile)));
            if (tile != nullptr && ZelVp9EncTileConstruct(tile, false, 0, d->allocator) == nullptr) {
                // A tile that failed to construct is freed here and its pointer nulled; if stored,
                // TearDown would destruct it.
                ZelAllocatorDeallocate(d->allocator, tile, sizeof *tile);
                tile = nullptr;
            }
            d->threadCtx[0] = tile;
            d->threadCtxBusy[0] = 0;
            if (tile == nullptr) failure = "Decoder construct: allocating memory";
            for (ZelUint32 i = 0; failure == nullptr && i < d->numLayers; ++i) {
                void *m = ZelAllocatorAllocate(d->allocator, sizeof(ZelVp9DecSLyrData));
                if (m == nullptr) {
                    failure = "Decoder construct: allocating memory";
                    break;
                }
                // Cleared before it is stored in the decoder, so that DestroyLayer finds picsMade
                // at 0 if a later step fails.
                std::memset(m, 0, sizeof(ZelVp9DecSLyrData));
                d->layers[i] = static_cast<ZelVp9DecSLyrData *>(m);
                d->layers[i]->index = i;
                d->layers[i]->lightLoopFilter = ZelUint8(cfg->lightLoopFilter != 0);
            }
            if (failure == nullptr) {
                // Linked in a second pass because upper needs the next record to exist. With 3
                // layers, layer 0 has no lower, layer 2 has no upper, and layer 1 has both.
                for (ZelUint32 i = 0; i < d->numLayers; ++i) {
                    d->layers[i]->lower = i > 0 ? d->layers[i - 1] : nullptr;
                    d->layers[i]->upper = i + 1 < d->numLayers ? d->layers[i + 1] : nullptr;
                }
                ZelDecodedImageInfoConstructDefault(&d->info);
                if (cfg->frameInterpolation && (d->interpolation = MakeInterpolation(d)) == nullptr)
                    failure = "Decoder construct: allocating memory for frame interpolation";
            }
            if (failure == nullptr) {
                ZelMutexUnlock(&d->mutex);
                return d;
            }
            DLOG(ZEL_LOGLEVEL_DEBUG, "%s", failure);
            // The parts go back through the counted allocator, so the decoder's reference to it is
            // dropped last.
            TearDown(d);
            ReleaseDecAllocator(d->shared);
        }
    }
    // Failures after the mutex was made end here, including a refused configuration and a missing
    // allocator record.
    ZelMutexUnlock(&d->mutex);
    ZelMutexDestruct(&d->mutex);
    return nullptr;
}

void ZelVp9DecoderDestruct(ZelVp9Decoder *d)
{
    if (d == nullptr) {
        DLOG(ZEL_LOGLEVEL_DEBUG, "Decoder destruct: invalid decoder pointer");
        return;
    }
    ZelMutexLock(&d->mutex);
    TearDown(d);
    ZelDecodedImageInfoDestruct(&d->info);
    // Drops only the decoder's share: while a renderer still holds a picture, the allocator record
    // lives on until that picture's blocks are freed. The decoder structure itself is not freed;
    // its memory belongs to the caller.
    ReleaseDecAllocator(d->shared);
    // Unlocked before it is destructed; by then no other thread may be using the decoder.
    ZelMutexUnlock(&d->mutex);
    ZelMutexDestruct(&d->mutex);
}

ZelInt32 ZelVp9DecoderFrameReset(ZelVp9Decoder *d)
{
    ZelMutexLock(&d->mutex);
    DLOG(ZEL_LOGLEVEL_DEBUG, "Decoder frame reset");
    if (AnyBusy(d)) {
        ZelMutexUnlock(&d->mutex);
        return ZEL_VP9_STATUS_DecoderThreadsBusy;
    }
    // Covers the decoded layers and the one after them, capped at the top layer. With 3 layers, a
    // count of 1 gives layers 0 and 1, and a count of 3 gives 0 to 2. The layer count is at least
    // 1, so the subtraction cannot wrap.
    const ZelUint32 last = d->decodedLayers < d->numLayers - 1 ? d->decodedLayers : d->numLayers - 1;
    for (ZelUint32 i = 0; i <= last; ++i) {
        ZelVp9DecSLyrData *l = d->layers[i];
        // A width of 0 means the layer's buffers were never made. Reference slots and saved
        // contexts are not touched by a reset.
        if (l != nullptr && l->bufWidth != 0) ReleaseIfUnused(l->current);
    }
    d->decodedLayers = 0;
    ZelMutexUnlock(&d->mutex);
    return ZEL_VP9_STATUS_Ok;
}

ZelInt32 ZelVp9DecoderGetVideoFrame(ZelVp9Decoder *d, ZelUint32 layer, ZelVideoFrame *frame, ZelDecodedImageInfo *info,
                                    ZelBool *interpolated)
{
    ZelMutexLock(&d->mutex);
    // The work sits in a separate function so that its many early returns all pass through the one
    // unlock below.
    const ZelInt32 status = GetVideoFrameLocked(d, layer, frame, info, interpolated);
    ZelMutexUnlock(&d->mutex);
    return status;
}

ZelUint32 ZelVp9DecoderGetSLyrWidth(ZelVp9Decoder *d, ZelUint32 layer)
{
    if (layer >= d->numLayers) {
        DLOG(ZEL_LOGLEVEL_DEBUG, "DQ layer (%u) is greater than that is supported by the decoder (%u)", unsigned(layer),
             unsigned(d->numLayers - 1));
        return 0;
    }
    // Layer records are zeroed at construction, so this is 0 until a header has been read for the
    // layer.
    return d->layers[layer]->size.width;
}

ZelUint32 ZelVp9DecoderGetSLyrHeight(ZelVp9Decoder *d, ZelUint32 layer)
{
    if (layer >= d->numLayers) {
        DLOG(ZEL_LOGLEVEL_DEBUG, "DQ layer (%u) is greater than that is supported by the decoder (%u)", unsigned(layer),
             unsigned(d->numLayers - 1));
        return 0;
    }
    return d->layers[layer]->size.height;
}

ZelBool ZelVp9DecoderInitialize(void) { return ZelInitTableInitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount); }

void ZelVp9DecoderUninitialize(void) { ZelInitTableUninitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount); }

// The acquire pairs with the release in ZelVp9DecoderSetCalls, so a thread that sees a new table
// also sees its contents filled in.
const ZelVp9DecoderCalls *ZelVp9DecoderGetCalls(void) { return gCalls.load(std::memory_order_acquire); }

void ZelVp9DecoderSetCalls(const ZelVp9DecoderCalls *calls)
{
    // Only the pointer is stored. A decoder built through one table should be used and destructed
    // through that same table, as a swap does not convert existing decoders.
    gCalls.store(calls != nullptr ? calls : &kOwnCalls, std::memory_order_release);
}

} // extern "C"
