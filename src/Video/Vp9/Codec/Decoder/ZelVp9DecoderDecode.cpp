// Decoding one frame unit of a spatial layer: the frames of its superframe in order, each through
// its headers, the layer's buffers for its size, the context resets of independent frames, the
// tiles, the reference refresh, the backward adaptation and the loop filter.
#include <cstring>

#include "Os/ZelLog.h"
#include "Video/Vp9/Codec/Common/ZelVp9CabacInLine.h"
#include "Video/Vp9/Codec/Common/ZelVp9DefaultProbs.h"
#include "Video/Vp9/Codec/Common/ZelVp9LoopFilterFrame.h"
#include "Video/Vp9/Codec/Decoder/ZelVp9Adapt.h"
#include "Video/Vp9/Codec/Decoder/ZelVp9DecCompressedHdr.h"
#include "Video/Vp9/Codec/Decoder/ZelVp9DecFrame.h"
#include "Video/Vp9/Codec/Decoder/ZelVp9Superframe.h"

namespace {

constexpr const char *kFile = "Video/Vp9/Codec/Decoder/ZelVp9DecoderDecode";

#define DLOG(level, ...) ZEL_LOG(level, zelVp9DecoderLogCategory, kFile, __VA_ARGS__)

// The previous-segment map at the frame's mode-information size, cleared: made on the first
// frame and whenever the frame size differs from the previous decoded frame's.
ZelInt32 ResetSegmentMap(ZelVp9Decoder *d, ZelUint32 miCols, ZelUint32 miRows)
{
    auto *m = static_cast<ZelUint8 *>(ZelAllocatorAllocate(d->allocator, ZelSizeT(miCols) * miRows));
    if (m == nullptr) return ZEL_VP9_STATUS_MemoryAllocation;
    if (d->prevSegmentIds != nullptr)
        ZelAllocatorDeallocate(d->allocator, d->prevSegmentIds, ZelSizeT(d->prevSegmentIdStride) * d->prevSegmentIdRows);
    std::memset(m, 0, ZelSizeT(miCols) * miRows);
    d->prevSegmentIds = m;
    d->prevSegmentIdStride = d->prevSegmentIdMiCols = miCols;
    d->prevSegmentIdRows = d->prevSegmentIdMiRows = miRows;
    return ZEL_VP9_STATUS_Ok;
}

// Whether a frame can start a stream (key frame, intra-only or error resilient), from its first
// bits; frames too short to say are left to the header reader.
bool StartsIndependent(const ZelUint8 *data, ZelUint32 size)
{
    ZelUint32 pos = 0;
    const auto bit = [&]() -> ZelUint32 {
        const ZelUint32 v = pos / 8 < size ? (data[pos / 8] >> (7 - pos % 8)) & 1u : 0u;
        ++pos;
        return v;
    };
    if (size < 2) return true;
    pos = 2; // frame marker
    const ZelUint32 profile = bit() | (bit() << 1);
    if (profile == 3) bit();
    if (bit()) return true; // show_existing_frame
    const ZelUint32 frameType = bit(), showFrame = bit(), errorResilient = bit();
    if (frameType == ZEL_VP9_KEY_FRAME || errorResilient) return true;
    return !showFrame && bit() != 0;
}

ZelInt32 DecodeFrame(ZelVp9Decoder *d, const ZelUint8 *data, ZelUint32 size, ZelUint32 timestamp, ZelUint8 temporalLevel,
                     ZelUint32 layer, bool *stop)
{
    ZelVp9DecSLyrData *l = d->layers[layer];
    l->temporalLevel = temporalLevel;
    l->index = layer;
    l->concealed = 0;
    l->lightLoopFilter = ZelUint8(d->cfg.lightLoopFilter != 0);
    ZelBitstream bs;
    ZelBitstreamConstruct(&bs, const_cast<ZelUint8 *>(data), size, 0);
    bs.size = size;
    ZelVp9DecRefSlotInfo slots[ZEL_VP9_REF_SLOTS];
    for (ZelUint32 i = 0; i < ZEL_VP9_REF_SLOTS; ++i) {
        const ZelVideoCodecImage *s = d->slots[i];
        slots[i] = {ZelUint8(s != nullptr && s->valid), s != nullptr ? s->width : 0u, s != nullptr ? s->height : 0u};
    }
    ZelVp9Hdr &h = d->hdr;
    // Before any picture the references a frame names do not exist: an inter frame is refused
    // as such rather than for its missing references.
    if (d->prevSegmentIds == nullptr && !StartsIndependent(data, size)) {
        DLOG(ZEL_LOGLEVEL_ERROR, "%s: First frame received is not independent", ZelVp9GetErrorString(ZEL_VP9_STATUS_InvalidBitstream));
        return ZEL_VP9_STATUS_InvalidBitstream;
    }
    ZelInt32 status = ZelVp9HdrReadUncompressedHdr_(&h, &l->size, &bs, slots);
    if (status != 0) return status;
    l->loopFilterLevel = h.loop_filter_level;
    d->info.timestamp = timestamp;
    if (layer < ZEL_DECODEDIMAGEINFO_MAX_LAYERS) d->info.qp[layer] = h.base_q_idx;
    if (h.show_existing_frame) {
        ZelVideoCodecImage *pic = d->slots[h.frame_to_show_map_idx];
        if (pic == nullptr || !pic->valid) {
            DLOG(ZEL_LOGLEVEL_ERROR, "%s: the frame to show is missing", ZelVp9GetErrorString(ZEL_VP9_STATUS_MissingRefPic));
            return ZEL_VP9_STATUS_MissingRefPic;
        }
        pic->shown = 1;
        l->current = pic;
        *stop = true;
        return ZEL_VP9_STATUS_Ok;
    }
    const ZelUint32 width = l->size.width, height = l->size.height;
    const bool independent = h.frameIsIntra || h.error_resilient_mode;
    if (d->prevSegmentIds == nullptr && !independent) {
        DLOG(ZEL_LOGLEVEL_ERROR, "%s: First frame received is not independent", ZelVp9GetErrorString(ZEL_VP9_STATUS_InvalidBitstream));
        return ZEL_VP9_STATUS_InvalidBitstream;
    }
    if (l->bufWidth != width || l->bufHeight != height) {
        // The previous frame's vectors may live in the buffers being rebuilt.
        d->prevMiInter = nullptr;
        if (ZelVp9DecSLyrDataConstruct(d, l) != 0) {
            DLOG(ZEL_LOGLEVEL_ERROR, "%s: Error constructing spatial layer data for new resolution",
                 ZelVp9GetErrorString(ZEL_VP9_STATUS_MemoryAllocation));
            return ZEL_VP9_STATUS_MemoryAllocation;
        }
    }
    if (d->prevSegmentIds == nullptr || d->lastFrame.width != width || d->lastFrame.height != height) {
        if (ResetSegmentMap(d, l->size.miCols, l->size.miRows) != 0) {
            DLOG(ZEL_LOGLEVEL_ERROR, "%s: Error constructing buffer for storing previous segment ID info",
                 ZelVp9GetErrorString(ZEL_VP9_STATUS_MemoryAllocation));
            return ZEL_VP9_STATUS_MemoryAllocation;
        }
    }
    const bool lastIntraOnly = d->lastFrame.frameIsIntra && d->lastFrame.frame_type != ZEL_VP9_KEY_FRAME;
    d->usePrevFrameMvs = ZelUint8(!h.error_resilient_mode && d->prevMiInter != nullptr && d->lastFrame.width == width &&
                                  d->lastFrame.height == height && d->lastFrame.show_frame && !lastIntraOnly);
    if (independent) {
        std::memset(d->prevSegmentIds, 0, ZelSizeT(d->prevSegmentIdStride) * d->prevSegmentIdRows);
        d->prevSegmentIdMiCols = l->size.miCols;
        d->prevSegmentIdMiRows = l->size.miRows;
        // An intra-only frame resets no context (0, 1) or only the one it names (2); decoding
        // then starts from saved context 0 whatever it reset.
        if (h.frame_type == ZEL_VP9_KEY_FRAME || h.error_resilient_mode || h.reset_frame_context == 3) {
            for (ZelVp9FrameContext &c : d->savedContexts) c = ZelVp9DefaultFrameContext;
        } else if (h.reset_frame_context == 2) {
            d->savedContexts[h.codedFrameContextIdx & 3] = ZelVp9DefaultFrameContext;
        }
        h.frame_context_idx = 0;
    }
    // A picture the layer concealed into is in no slot; left taken, every concealment followed by
    // a decoded frame would keep one more picture until the layer's size changes.
    ZelVp9DecSLyrReleaseCurrent_(l);
    ZelVideoCodecImage *pic = ZelVp9PicListGetNewImageDec(&l->pics, temporalLevel, timestamp, h.show_frame);
    if (pic == nullptr) {
        DLOG(ZEL_LOGLEVEL_ERROR, "%s: No more pic buffer for decoding current frame", ZelVp9GetErrorString(ZEL_VP9_STATUS_MemoryAllocation));
        return ZEL_VP9_STATUS_MemoryAllocation;
    }
    l->current = pic;
    d->fc = d->savedContexts[h.frame_context_idx];
    if (h.frameIsIntra) std::memcpy(d->fc.partition_probs, ZelVp9KfPartitionProbs, sizeof d->fc.partition_probs);
    ZelVp9CountsClear_(&d->counts);
    ZelVp9DecCabac cabac;
    if (!ZelVp9CabacInit_(&cabac, &bs, h.header_size_in_bytes)) {
        DLOG(ZEL_LOGLEVEL_ERROR, "Error in initializing the BAC: invalid bitstream");
        return ZEL_VP9_STATUS_InvalidHeader;
    }
    ZelVp9HdrReadCompressedHdr_(&h, &d->fc, &cabac);
    ZelVp9CabacExit_(&cabac);
    if (h.loop_filter_level != 0) ZelVp9LoopFilterSetLevels_(&h, l->lf.levels);
    if (!h.frameIsIntra) {
        if ((status = ZelVp9RefSlotsGetRefPics(d->refs, d->slots, h.ref_frame_idx)) != 0) {
            DLOG(ZEL_LOGLEVEL_ERROR, "Error in creating the reference picture list for current frame decoding: invalid bitstream");
            return status;
        }
    }
    ZelVp9MiInter *swap = l->miInter[0];
    l->miInter[0] = l->miInter[1];
    l->miInter[1] = swap;
    for (ZelUint8 *a : l->aboveCtx) std::memset(a, 0, 2 * l->aboveCtxLength + 16);
    if ((status = ZelVp9DecodeTiles_(d, l, &bs, size, pic)) != 0) return status;
    if (h.segmentation_enabled && h.segmentation_update_map) {
        // Every unit of every frame that codes a map (each frame of a stream with cyclic
        // refresh): the copy's bounds and pointers in locals, which the byte stores of a loop
        // over the decoder's own members would make it reload at every unit.
        ZelVp9CopySegmentIds_(d->prevSegmentIds, d->prevSegmentIdStride, l->mi, l->miStride, l->size.miCols, l->size.miRows);
        d->prevSegmentIdMiCols = l->size.miCols;
        d->prevSegmentIdMiRows = l->size.miRows;
    }
    // The full loop filter ran with the tiles' decoding; the reduced one runs on the whole frame.
    if (h.loop_filter_level != 0 && temporalLevel != 0 && l->lightLoopFilter)
        ZelVp9LoopFilterFrameSimple_(l->size.sb64Cols, l->size.sb64Rows, &l->lf, pic);
    ZelVp9RefSlotsUpdate(d->slots, pic, h.refresh_frame_flags, d->orphans, &d->orphanCount, d->allocator);
    d->prevMiInter = l->miInter[0];
    ZelVp9AdaptProbs_(&d->savedContexts[h.frame_context_idx], &d->fc, &d->counts, &h, d->lastFrame.frame_type);
    ZelVp9PrevFrameInfoSet(&d->lastFrame, &h, width, height);
    return ZEL_VP9_STATUS_Ok;
}

} // namespace

extern "C" {

ZelInt32 ZelVp9DecoderDecode(ZelVp9Decoder *d, const ZelDataBuffer *unit, ZelUint32 timestamp, ZelUint8 temporalLevel,
                             ZelUint8 spatialLayer, ZelUint32 *decodedLayers)
{
    if (spatialLayer >= ZEL_VP9_DEC_MAX_SLYRS || spatialLayer >= d->numLayers) {
        DLOG(ZEL_LOGLEVEL_ERROR, "%s: The spatial layer ID - %d of the received packet is too high",
             ZelVp9GetErrorString(ZEL_VP9_STATUS_InvalidLayer), int(spatialLayer));
        return ZEL_VP9_STATUS_InvalidLayer;
    }
    ZelMutexLock(&d->mutex);
    const ZelUint8 *data = ZelDataBufferGetDataConst(unit);
    const ZelUint32 length = ZelUint32(ZelDataBufferGetLength(unit));
    ZelVp9SuperframeIndex index;
    ZelInt32 status = ZelVp9ReadSuperframeIndex_(&index, data, length);
    if (status != 0) {
        DLOG(ZEL_LOGLEVEL_ERROR, "The superframe seems to be corrupted");
        ZelMutexUnlock(&d->mutex);
        return ZEL_VP9_STATUS_InvalidBitstream;
    }
    const ZelUint32 frames = index.frames != 0 ? index.frames : 1;
    bool stop = false;
    for (ZelUint32 i = 0; i < frames && !stop; ++i) {
        const ZelUint32 start = index.frames != 0 ? index.start[i] : 0, end = index.frames != 0 ? index.start[i + 1] : length;
        if ((status = DecodeFrame(d, data + start, end - start, timestamp, temporalLevel, spatialLayer, &stop)) != 0) {
            ZelMutexUnlock(&d->mutex);
            return status;
        }
    }
    d->decodedLayers = ZelUint32(spatialLayer) + 1;
    d->info.concealed = 0;
    if (decodedLayers != nullptr) *decodedLayers = d->decodedLayers;
    ZelMutexUnlock(&d->mutex);
    return ZEL_VP9_STATUS_Ok;
}

} // extern "C"
