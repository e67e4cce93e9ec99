// The decode call: NAL units taken apart one by one, parameter sets, prefix NAL units and SEI
// stored, and every slice prepared under the decoder's mutex, then parsed and reconstructed
// macroblock by macroblock without it, each call in a context of its own. The call that
// completes a layer's picture finishes it (deblocking, margins, decoded picture buffer).
#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "Os/ZelLog.h"
#include "Video/H264/Codec/Common/ZelH264InterLayer.h"
#include "Video/H264/Codec/Common/ZelH264IntraPred.h"
#include "Video/H264/Codec/Common/ZelH264Mb.h"
#include "Video/H264/Codec/Common/ZelH264RefPictures.h"
#include "Video/H264/Codec/Common/ZelH264Slice.h"
#include "Video/H264/Codec/Decoder/ZelH264DecCabac.h"
#include "Video/H264/Codec/Decoder/ZelH264DecInterLayer.h"
#include "Video/H264/Codec/Decoder/ZelH264DecLayer.h"
#include "Video/H264/Codec/Decoder/ZelH264DecMb.h"
#include "Video/H264/Codec/Decoder/ZelH264DecSei.h"
#include "Video/H264/Codec/Decoder/ZelH264DecVlc.h"
#include "Video/H264/Codec/Decoder/ZelH264Decoder.h"

namespace {

constexpr const char *kFile = "Video/H264/Codec/Decoder/ZelH264DecDecode";
#define ZEL_DEC_LOG(...) ZEL_LOG(ZEL_LOGLEVEL_DEBUG, zelH264DecoderLogCategory, kFile, __VA_ARGS__)

constexpr ZelUint32 kMaxInput = 100000;
constexpr ZelUint32 kPadding = 500;
constexpr ZelUint32 kMaxPictureMbs = 400000;

using Status = ZelH264Status;
constexpr Status kOk = ZEL_H264_STATUS_Success;

const char *Text(Status s) { return ZelH264GetErrorString(s); }

Status Fail(Status s)
{
    ZEL_DEC_LOG("%s", Text(s));
    return s;
}

ZelH264DecSLyrData **SetOf(ZelH264Decoder *d, ZelUint32 set) { return set == 0 ? d->sLyrData : d->sLyrDataSibling; }

// The macroblock loops of a picture's slices read their layer's record without the mutex while the
// next slice of the picture is prepared under it. Preparation therefore writes a field of the
// record only when its value changes: from slice to slice of one picture nearly none does.
template <class T>
void Update(T &field, const T &value)
{
    if (field != value) field = value;
}

// Writes back the bytes of a working copy of the layer's record that differ from the record.
void CommitLayer(ZelH264DecSLyrData *x, const ZelH264DecSLyrData &copy)
{
    auto *to = reinterpret_cast<unsigned char *>(x);
    const auto *from = reinterpret_cast<const unsigned char *>(&copy);
    for (std::size_t k = 0; k < sizeof copy; ++k)
        if (to[k] != from[k]) to[k] = from[k];
}

// What one call carries from NAL unit to NAL unit.
struct Call {
    ZelH264Decoder *d;
    ZelH264DecContext *ctx;
    bool isTl0;
    ZelUint32 timestamp;
    ZelUint32 *layersOut;
    bool newPicture = false; // sticky within the call once a NAL unit starts a reference picture
    ZelH264SvcNalHeader ext{}; // the SVC header of the current NAL unit (zeros for AVC units)
    ZelUint32 layer = 0;
    ZelUint32 set = 0;
    bool delayed = false;
};

// The RBSP buffer holds at least bytes; it only grows.
bool Reserve(ZelH264DecContext *ctx, ZelAllocator *a, ZelUint32 bytes)
{
    if (ctx->rbspBytes >= bytes) return true;
    const ZelUint32 size = (bytes + 1000) & ~15u;
    auto *p = static_cast<ZelUint8 *>(ZelAllocatorAllocate(a, size));
    if (p == nullptr) return false;
    if (ctx->rbsp != nullptr) ZelAllocatorDeallocate(a, ctx->rbsp, ctx->rbspBytes);
    ctx->rbsp = p;
    ctx->rbspBytes = size;
    return true;
}

// The three bytes of the SVC extension that follow the header byte of types 14 and 20.
bool ReadSvcExtension(const ZelBitstream &rbsp, ZelH264SvcNalHeader *h)
{
    if (rbsp.size < 3) return false;
    const ZelUint8 *b = rbsp.buf;
    h->idr_flag = ZelUint8((b[0] >> 6) & 1);
    h->priority_id = ZelUint8(b[0] & 63);
    h->no_inter_layer_pred_flag = ZelUint8(b[1] >> 7);
    h->dependency_id = ZelUint8((b[1] >> 4) & 7);
    h->quality_id = ZelUint8(b[1] & 15);
    h->temporal_id = ZelUint8(b[2] >> 5);
    h->use_ref_base_pic_flag = ZelUint8((b[2] >> 4) & 1);
    h->discardable_flag = ZelUint8((b[2] >> 3) & 1);
    h->output_flag = ZelUint8((b[2] >> 2) & 1);
    return true;
}

// The layer index of a slice or prefix NAL unit: its place in the access unit.
ZelInt32 LayerIndex(ZelH264Decoder *d, const ZelH264SvcNalHeader &h, ZelUint32 set)
{
    if (d->scalabilityInfoPresent || (h.dependency_id == 0 && h.quality_id == 0))
        return ZelVideoDqTableFindDq(&d->layerTable, ZelInt8(h.temporal_id), ZelInt8(h.dependency_id * 16 + h.quality_id));
    return ZelInt32(d->nextSLyr[set]);
}

// Only the stop bit and its alignment zeros are left in the RBSP.
bool AtTrailingBits(const ZelBitstream &bs)
{
    if (bs.bitPos >= 8 * bs.size) return true;
    const ZelUint left = 8 * bs.size - bs.bitPos;
    if (left > 8) return false;
    return (ZelH264PeekBits32(&bs) >> (32 - left)) == 1u << (left - 1);
}

// What a decoded macroblock keeps for deblocking: its slice's filter settings, that it is
// decoded and not yet filtered, and its slice. The filter derives the non-zero block flags from
// the coefficient counts when the picture is finished.
void Record(ZelH264MbRecord &r, const ZelH264SliceHeader &sh, ZelUint8 sliceNum)
{
    r.decoded = 1;
    r.deblocked = 0;
    r.disable_deblocking_filter_idc = sh.disable_deblocking_filter_idc;
    r.filterOffsetA = ZelInt8(2 * sh.slice_alpha_c0_offset_div2);
    r.filterOffsetB = ZelInt8(2 * sh.slice_beta_offset_div2);
    r.sliceNum = sliceNum;
}

// The filter's non-zero block flags of a parsed intra macroblock (intra-BL included) of a layer
// over a reference layer, from its coefficient counts: twice each count, with the 8x8 transform
// twice the OR of the quadrant's four. (The reconstruction sets those of inter macroblocks; a
// layer without a reference layer derives all of them when the picture is finished.)
void IntraNonZeroFlags(ZelH264MbRecord &r)
{
    for (ZelUint b = 0; b < 16; ++b) r.nonZeroCoefs[b] = ZelUint8(2 * (r.totalCoeff[b] & 0x7F));
    if (!r.transform_size_8x8_flag) return;
    for (ZelUint q = 0; q < 4; ++q) {
        const ZelUint8 any = ZelUint8(2 * ((r.totalCoeff[4 * q] | r.totalCoeff[4 * q + 1] | r.totalCoeff[4 * q + 2] |
                                             r.totalCoeff[4 * q + 3]) & 0x7F));
        for (ZelUint k = 0; k < 4; ++k) r.nonZeroCoefs[4 * q + k] = any;
    }
}

// The record of a P_Skip macroblock with its vector.
void SetPSkip(ZelH264MbRecord &r, ZelH264Mv mvp)
{
    r.mode = ZEL_H264_MB_PSKIP;
    r.mb_type = 9;
    ZelH264DecCabacClearSkippedMb(&r);
    std::memset(r.totalCoeff, 0, sizeof r.totalCoeff);
    std::memset(r.ref_idx_l0, 0, sizeof r.ref_idx_l0);
    for (ZelH264Mv &v : r.mvL0) v = mvp;
    r.base_mode_flag = 0;
    r.residual_prediction_flag = 0;
    r.transform_size_8x8_flag = 0;
}

// A macroblock that mb_skip_flag or mb_skip_run skips: P_Skip with the vector predicted from the
// neighbour caches.
void MakePSkip(ZelH264DecContext *ctx, ZelH264MbRecord &r, ZelUint8 avail)
{
    ZelH264Mv mvp{};
    ZelH264PredictPSkipMv_(ctx->slice.nbr.mvCache, ctx->slice.nbr.refIdxCache, avail, &mvp);
    SetPSkip(r, mvp);
}

// A P_Skip macroblock of a skip run, its vector predicted from the neighbouring records without
// the neighbour caches filled: the run's macroblocks read nothing else of them, and the next
// coded one fills its own.
void MakePSkipFromRecords(ZelH264MbRecord &r, ZelUint8 avail, ZelUint32 w)
{
    SetPSkip(r, ZelH264DecPSkipMvFromRecords_(&r, avail, w));
}

// The slice's macroblocks, without the decoder's mutex. *done takes the macroblocks decoded.
Status DecodeMbs(ZelH264DecSLyrData *x, ZelH264DecContext *ctx, bool singleLoop, ZelUint32 *done)
{
    ZelH264SliceHeader &sh = ctx->slice.sh;
    ZelBitstream &bs = ctx->slice.bitstream;
    const ZelUint32 first = sh.first_mb_in_slice, w = x->mbWidth, last = x->numMbs;
    const bool p = sh.slice_type == ZEL_H264_SLICE_P || sh.slice_type == ZEL_H264_SLICE_EP;
    const bool cabac = ZelH264DecContextPps(ctx, x)->entropy_coding_mode_flag != 0;
    ZelUint32 mb = first;
    Status st = kOk;
    // Positions the context on a macroblock; false for one decoded before (a duplicate slice).
    auto at = [&](ZelUint32 a) -> bool {
        if (ctx->macroblockHook != nullptr) ctx->macroblockHook(ctx->macroblockHookData, a);
        if (x->mbs[a].decoded) return false;
        ZelH264SliceSetMb_(&ctx->slice, a, x->mbAvailMap[a], w);
        return true;
    };
    // A layer on its own whose slice starts the picture filters each macroblock row behind the
    // decoding: row r - 1 once row r is decoded (its intra prediction read r - 1 unfiltered). The
    // rows above are then filtered (by this loop, in order) and nothing else reads the row
    // unfiltered: the filter gives what it gives at the end of the picture, with the samples
    // still in the cache. Only this slice's rows are touched, whatever other calls decode.
    const bool alone = x->refLayer == nullptr && x->upperLayer == nullptr;
    const bool filterBehind = first == 0 && alone;
    auto finishMb = [&](ZelUint32 a, bool parsed = false) -> Status {
        const Status s = ZelDecodeMB(ctx, x, a, singleLoop);
        // The scratch is written by the parser and by the residual steps of a macroblock that
        // is not skipped: a skipped one that was not parsed left it clear.
        // A layer on its own wrote only where the macroblock's coded blocks lie.
        const ZelUint8 mode = x->mbs[a].mode;
        if (parsed || (mode != ZEL_H264_MB_PSKIP && mode != ZEL_H264_MB_BSKIP)) {
            if (alone && s == kOk) ZelH264DecContextClearMbCoefficients(ctx, &x->mbs[a]);
            else ZelH264DecContextClearCoefficients(ctx);
        }
        if (s != kOk) return s;
        Record(x->mbs[a], sh, ctx->sliceNum);
        if (parsed && x->refLayer != nullptr && x->mbs[a].mode <= ZEL_H264_MB_INTRA_MAX) IntraNonZeroFlags(x->mbs[a]);
        if (filterBehind && a >= w && (a + 1) % w == 0) ZelH264DecDeblockRow_(x, a / w - 1);
        return kOk;
    };
    if (sh.slice_skip_flag) {
        const ZelUint32 end = first + sh.num_mbs_in_slice_minus1;
        if (end >= last) {
            *done = 0;
            return ZEL_H264_STATUS_InvalidBitstream;
        }
        for (; mb <= end; ++mb) {
            if (!at(mb)) {
                st = ZEL_H264_STATUS_PossibleDuplicateSlice;
                break;
            }
            ZelH264MbRecord &r = x->mbs[mb];
            r.base_mode_flag = 1;
            r.residual_prediction_flag = r.mode >= 16 ? 1 : 0;
            if ((st = finishMb(mb)) != kOk) break;
        }
        *done = mb - first;
        return st;
    }
    if (cabac) {
        // Four zero bytes after the data let the engine's last renormalisations read zeros.
        std::memset(bs.buf + bs.size, 0, 4);
        ZelH264DecCabacStartSlice(ctx);
        for (; mb < last;) {
            if (!at(mb)) {
                st = ZEL_H264_STATUS_PossibleDuplicateSlice;
                break;
            }
            ZelH264MbRecord &r = x->mbs[mb];
            const ZelUint8 avail = x->mbAvailMap[mb];
            // The vectors first, which a skipped macroblock's prediction needs; the CABAC
            // contexts only for a macroblock that is coded.
            ZelH264MbNeighbours &nbr = ctx->slice.nbr;
            ZelH264FillMbNeighbours_(&r, avail, w, &nbr);
            r.transform_size_8x8_flag = 0;
            if (p) nbr.mbSkipFlagCtxInc = ZelH264CabacSkipFlagCtxInc_(&r, avail, w);
            const bool skipped = p && ZelH264DecCabacSkipFlag(ctx);
            if (skipped) {
                MakePSkip(ctx, r, avail);
            } else {
                ZelH264FillMbCabacContexts_(&r, avail, w, sh.slice_type, &nbr);
                if (ZelGetMbDataCabac(x, ctx, mb) == 0) {
                    st = ZEL_H264_STATUS_InvalidBitstream;
                    break;
                }
            }
            if (bs.bitPos > 8 * bs.size) {
                st = ZEL_H264_STATUS_InvalidBitstream;
                break;
            }
            if ((st = finishMb(mb, !skipped)) != kOk) break;
            ++mb;
            if (ZelH264DecCabacEndOfSlice(ctx) != 0) break;
        }
        *done = mb - first;
        return st;
    }
    while (mb < last) {
        if (p) {
            ZelUint32 run = 0;
            if (ZelH264GetUe32(&bs, &run) == 0 || run > last - mb) {
                st = ZEL_H264_STATUS_InvalidBitstream;
                break;
            }
            for (; run > 0; --run, ++mb) {
                if (!at(mb)) {
                    st = ZEL_H264_STATUS_PossibleDuplicateSlice;
                    break;
                }
                MakePSkipFromRecords(x->mbs[mb], x->mbAvailMap[mb], w);
                if ((st = finishMb(mb)) != kOk) break;
            }
            if (st != kOk || mb >= last || AtTrailingBits(bs)) break;
        }
        if (!at(mb)) {
            st = ZEL_H264_STATUS_PossibleDuplicateSlice;
            break;
        }
        if (ZelGetMbDataCavlc(x, ctx, mb) == 0 || bs.bitPos > 8 * bs.size) {
            st = ZEL_H264_STATUS_InvalidBitstream;
            break;
        }
        if ((st = finishMb(mb, true)) != kOk) break;
        ++mb;
        if (AtTrailingBits(bs)) break;
    }
    *done = mb - first;
    return st;
}

} // namespace

// Picture order count of a frame (types 0, 1 and 2), the previous values kept in the layer. A
// conforming stream keeps every count within 32 bits; the sums are taken modulo 2^32 so that a
// hostile one (offsets near the limits, wrap after wrap of the frame number) wraps the same way
// instead of overflowing.
extern "C" ZelInt32 ZelH264DecPicOrderCount_(ZelH264DecSLyrData *x, ZelBool idr, ZelBool reference)
{
    const ZelH264Sps *sps = x->sps;
    const ZelUint32 maxFrameNum = 1u << (sps->log2_max_frame_num_minus4 + 4u);
    if (sps->pic_order_cnt_type == 0) {
        if (idr) {
            for (ZelH264DecSLyrData *r : {x, x->sibling})
                if (r != nullptr) r->prevPicOrderCntMsb = r->prevPicOrderCntLsb = 0;
            return 0;
        }
        const ZelUint32 maxLsb = 1u << (sps->log2_max_pic_order_cnt_lsb_minus4 + 4u);
        const ZelInt32 lsb = x->pic_order_cnt_lsb;
        ZelUint32 msb = ZelUint32(x->prevPicOrderCntMsb);
        if (lsb < x->prevPicOrderCntLsb && ZelUint32(x->prevPicOrderCntLsb - lsb) >= maxLsb / 2) msb += maxLsb;
        else if (lsb > x->prevPicOrderCntLsb && ZelUint32(lsb - x->prevPicOrderCntLsb) > maxLsb / 2) msb -= maxLsb;
        x->prevPicOrderCntMsb = ZelInt32(msb);
        x->prevPicOrderCntLsb = lsb;
        return ZelInt32(msb + ZelUint32(lsb));
    }
    const ZelInt32 frameNum = ZelInt32(x->frameNum);
    if (idr) {
        x->frameNumOffset = 0;
    } else if (x->frameList != nullptr && x->frameList->prevRefFrameNum > frameNum) {
        x->frameNumOffset = ZelInt32(ZelUint32(x->frameNumOffset) + maxFrameNum);
    }
    const ZelUint32 offsetFrameNum = ZelUint32(x->frameNumOffset) + ZelUint32(frameNum);
    if (sps->pic_order_cnt_type == 2) return idr ? 0 : ZelInt32(2u * offsetFrameNum - (reference ? 0u : 1u));
    const ZelInt32 cycle = sps->num_ref_frames_in_pic_order_cnt_cycle;
    ZelInt32 absFrameNum = cycle != 0 ? ZelInt32(offsetFrameNum) : 0;
    if (!reference && absFrameNum > 0) --absFrameNum;
    ZelUint32 expected = 0;
    if (absFrameNum > 0) {
        ZelUint32 delta = 0;
        for (ZelInt32 k = 0; k < cycle; ++k) delta += ZelUint32(sps->offset_for_ref_frame[k]);
        const ZelInt32 cycles = (absFrameNum - 1) / cycle, inCycle = (absFrameNum - 1) % cycle;
        expected = ZelUint32(cycles) * delta;
        for (ZelInt32 k = 0; k <= inCycle; ++k) expected += ZelUint32(sps->offset_for_ref_frame[k]);
    }
    if (!reference) expected += ZelUint32(sps->offset_for_non_ref_pic);
    return ZelInt32(expected + ZelUint32(x->delta_pic_order_cnt[0]));
}

namespace {

// The ratio of layer x to its reference layer, from the slice's offsets as coded (pairs of luma
// samples): the same size (mode 0) or twice the size (mode 1); 44 for any other. A quality
// layer of the same size decodes into its reference layer's frame list.
Status CheckLayerSizes(ZelH264Decoder *d, ZelH264DecSLyrData *x, const ZelH264DecContext *ctx)
{
    ZelH264DecSLyrData *b = x->refLayer;
    const ZelInt64 across = 2 * (ZelInt64(ctx->scaled_ref_layer_left_offset) + ctx->scaled_ref_layer_right_offset);
    const ZelInt64 down = 2 * (ZelInt64(ctx->scaled_ref_layer_top_offset) + ctx->scaled_ref_layer_bottom_offset);
    const ZelInt64 w = ZelInt64(x->width) - across, h = ZelInt64(x->height) - down;
    const ZelInt64 bw = b->mbs != nullptr ? ZelInt64(b->width) : 0, bh = b->mbs != nullptr ? ZelInt64(b->height) : 0;
    ZelUint32 mode = 0;
    if (bw != 0 && w == bw && h == bh) {
        mode = 0;
    } else if (bw != 0 && w == 2 * bw && h == 2 * bh && x->nalHeader.quality_id == 0) {
        mode = 1; // a quality layer refines a picture of its reference layer's size
    } else {
        return Fail(ZEL_H264_STATUS_UnsupportedSpatialScalability);
    }
    Update(x->resamplingMode, mode);
    if (x->sibling != nullptr) Update(x->sibling->resamplingMode, mode);
    if (x->upperLayer != nullptr) {
        Update(x->upperLayer->resamplingMode, 0u);
        if (x->upperLayer->sibling != nullptr) Update(x->upperLayer->sibling->resamplingMode, 0u);
    } else {
        d->checkLayerSizes = 0;
    }
    return kOk;
}

// Layer x gives up a frame list of its own. A record of the layer above (in either frame set)
// that holds it releases it itself only when it holds a spatial layer and owns what its layer's
// two records share; a quality layer only borrows, and a record that does not own never releases
// (its header may still be that of an earlier layer). Without such an owner every record above
// lets go of the list, and of its picture there. True when an owner holds it: x must not release
// it then.
bool UpperLayersLetGo(ZelH264DecSLyrData *x, const ZelFrameList *list)
{
    if (x->upperLayer == nullptr) return false;
    ZelH264DecSLyrData *const above[2] = {x->upperLayer, x->upperLayer->sibling};
    for (const ZelH264DecSLyrData *u : above)
        if (u != nullptr && u->frameList == list && u->ownsShared && u->nalHeader.quality_id == 0) return true;
    for (ZelH264DecSLyrData *u : above) {
        if (u == nullptr || u->frameList != list) continue;
        u->frameList = nullptr;
        u->curPic = nullptr;
    }
    return false;
}

// A record that holds a quality layer has no frame list of its own: only the reference layer
// releases the list a quality layer decodes into, whatever the record held before (a spatial
// layer with a list of its own). Called as soon as a quality layer's header is the record's, so
// that no refusal after it leaves such a list behind.
void DropOwnListOfQualityLayer(ZelH264Decoder *d, ZelH264DecSLyrData *x)
{
    const ZelH264DecSLyrData *b = x->refLayer;
    ZelFrameList *own = x->frameList;
    if (x->nalHeader.quality_id == 0 || b == nullptr || own == nullptr) return;
    if (own == b->frameList || (b->sibling != nullptr && own == b->sibling->frameList)) return;
    if (!UpperLayersLetGo(x, own)) {
        ZelFrameListDestruct(own);
        ZelAllocatorDeallocate(d->allocator, own, sizeof *own);
    }
    x->frameList = nullptr;
    x->curPic = nullptr;
    if (x->sibling != nullptr && x->sibling->frameList == own) {
        x->sibling->frameList = nullptr;
        x->sibling->curPic = nullptr;
    }
}

// A quality layer decodes in its reference layer's picture or frame list, so it must have its
// reference layer's size; that holds whatever the record held before (a spatial layer of another
// size), not only after a size change: 44 for another size. It then takes the reference layer's
// frame list.
Status MatchQualityLayer(ZelH264DecSLyrData *x)
{
    ZelH264DecSLyrData *b = x->refLayer;
    if (x->nalHeader.quality_id == 0 || b == nullptr || b->mbs == nullptr) return kOk;
    if (b->width != x->width || b->height != x->height) return Fail(ZEL_H264_STATUS_UnsupportedSpatialScalability);
    if (x->frameList != b->frameList && b->frameList != nullptr) {
        x->frameList = b->frameList;
        if (x->sibling != nullptr) x->sibling->frameList = b->frameList;
    }
    return kOk;
}

} // namespace

// A macroblock record at the start of a picture: cleared but for its sample offsets, Intra_16x16.
// Cleared in runs of records, one call a run (one a record costs more than its bytes), each run
// given its offsets back while it is still in the cache.
extern "C" void ZelH264DecClearMbRecords_(ZelH264DecSLyrData *x)
{
    constexpr ZelUint32 kRun = 32;
    for (ZelUint32 first = 0; first < x->numMbs; first += kRun) {
        const ZelUint32 n = std::min(kRun, x->numMbs - first);
        ZelH264MbRecord *run = x->mbs + first;
        ZelInt32 luma[kRun], chroma[kRun];
        for (ZelUint32 k = 0; k < n; ++k) {
            luma[k] = run[k].lumaOffset;
            chroma[k] = run[k].chromaOffset;
        }
        std::memset(static_cast<void *>(run), 0, n * sizeof *run);
        for (ZelUint32 k = 0; k < n; ++k) {
            ZelH264MbRecord &r = run[k];
            r.lumaOffset = luma[k];
            r.chromaOffset = chroma[k];
            r.mode = 2;
            r.mb_type = 1;
        }
    }
}

namespace {

// What a picture of layer x takes from its finished reference layer before its first
// macroblock: the reference picture prepared for intra-BL prediction, and the reference layer's
// modes, motion and residual flags mapped onto x's macroblocks.
Status PrepareInterLayer(const Call &c, ZelH264DecSLyrData *x)
{
    ZelH264DecSLyrData *b = x->refLayer;
    const ZelH264SliceHeader &sh = c.ctx->slice.sh;
    if (b->mbs == nullptr || b->curPic == nullptr) return Fail(ZEL_H264_STATUS_MissingBaseLayer);
    ZelFinishSLyrPicture(x, b, c.newPicture, c.d->decLoopMode);
    // Every record starts cleared, also when the reference layer covers the whole picture: a
    // record must never carry the previous picture's state (its decoded flag above all). When
    // part of the picture lies outside the upsampled reference layer, the mapping is told so and
    // resets the records itself before filling those it covers.
    ZelH264DecClearMbRecords_(x);
    bool partCovered = false;
    for (const ZelInt32 offset : x->scaledRefLayerOffsets) partCovered = partCovered || offset > 0;
    const ZelInt32 st = ZelMbPredictFromBl2To3_(sh.slice_type == ZEL_H264_SLICE_EI, x->scaledRefLayerOffsets,
                                                x->resamplingMode, x->tcoeff_level_prediction_flag, x->mbs, b->mbs,
                                                x->mbWidth, x->mbHeight, b->mbWidth, b->mbHeight, 0, x->numMbs,
                                                partCovered ? 1 : 0);
    return Status(st);
}

// Slice preparation under the mutex: header, buffers, frame list, picture, reference lists.
Status PrepareSlice(Call &c, ZelH264DecSLyrData *x, ZelUint8 refIdc, ZelUint8 type)
{
    ZelH264Decoder *d = c.d;
    ZelH264DecContext *ctx = c.ctx;
    // The NAL unit header and the slice header go into a working copy of the record, and only
    // what they change is written back (see Update).
    ZelH264DecSLyrData h = *x;
    if (type == 20) {
        h.nalHeader = c.ext;
        h.nalHeader.nal_ref_idc = refIdc;
        h.nalHeader.nal_unit_type = type;
    } else {
        h.nalHeader.nal_ref_idc = refIdc;
        h.nalHeader.nal_unit_type = type;
        if (!d->prefixSeen) {
            h.nalHeader.output_flag = 1;
            h.nalHeader.idr_flag = 0;
        }
        d->prefixSeen = 0;
    }
    if (type == 5) h.nalHeader.idr_flag = 1;
    const bool idr = h.nalHeader.idr_flag != 0;
    const bool svcHeader = c.ext.dependency_id != 0 || c.ext.quality_id != 0;
    h.ref_layer_dq_id = 0xFF;
    // A quality layer's header carries no offsets: none may linger from another slice.
    ctx->scaled_ref_layer_left_offset = ctx->scaled_ref_layer_top_offset = 0;
    ctx->scaled_ref_layer_right_offset = ctx->scaled_ref_layer_bottom_offset = 0;
    ZelUint bits = 0;
    const Status header = svcHeader ? ZelGetSliceHeaderSvc(&d->subsetSps[0], d->pps, &h, ctx, &bits)
                                    : ZelGetSliceHeaderAvc(d->sps, d->pps, &h, ctx, &bits);
    const ZelH264SliceHeader &sh = ctx->slice.sh;
    if (header == kOk || header == ZEL_H264_STATUS_SpsChanged) {
        h.intraPicture = sh.slice_type == ZEL_H264_SLICE_I || sh.slice_type == ZEL_H264_SLICE_EI;
        if (svcHeader) {
            h.scaledRefLayerOffsets[0] = ctx->scaled_ref_layer_left_offset >> 3;
            h.scaledRefLayerOffsets[1] = ctx->scaled_ref_layer_top_offset >> 3;
            h.scaledRefLayerOffsets[2] = ctx->scaled_ref_layer_right_offset >> 3;
            h.scaledRefLayerOffsets[3] = ctx->scaled_ref_layer_bottom_offset >> 3;
        }
    }
    CommitLayer(x, h);
    DropOwnListOfQualityLayer(d, x);
    if (idr && (header == kOk || header == ZEL_H264_STATUS_SpsChanged) && !x->intraPicture) {
        ZEL_DEC_LOG("%s: an IDR frame consists of unsupported slice type %d", Text(ZEL_H264_STATUS_UnsupportedSliceType),
                    int(sh.slice_type));
        return ZEL_H264_STATUS_UnsupportedSliceType;
    }
    if (idr && header == ZEL_H264_STATUS_SpsChanged) {
        const ZelUint64 mbs = ZelUint64(x->sps->pic_width_in_mbs_minus1 + 1u) *
                              ZelUint64(x->sps->pic_height_in_map_units_minus1 + 1u);
        // The record keeps its size in macroblocks in 16 bits.
        if (mbs > kMaxPictureMbs || x->sps->pic_width_in_mbs_minus1 >= 0xFFFFu ||
            x->sps->pic_height_in_map_units_minus1 >= 0xFFFFu)
            return Fail(ZEL_H264_STATUS_UnsupportedResolution);
        d->checkLayerSizes = 1;
        // The layer above in either frame set lets go of a frame list it shares with this layer.
        if (x->upperLayer != nullptr)
            for (ZelH264DecSLyrData *u : {x->upperLayer, x->upperLayer->sibling})
                if (u != nullptr && u->frameList == x->frameList) u->frameList = nullptr;
        if (ZelH264DecSLyrDataConstruct(x, d->allocator) == nullptr) {
            ZEL_DEC_LOG("%s: sLyrData", Text(ZEL_H264_STATUS_MemoryAllocationError));
            return ZEL_H264_STATUS_MemoryAllocationError;
        }
        if (x->mbs == nullptr) return Fail(ZEL_H264_STATUS_NoInitialParameter);
        if (ZelH264DecSLyrDataConstructCopy(x->sibling, x) == nullptr) {
            ZEL_DEC_LOG("%s: sLyrDataSibling", Text(ZEL_H264_STATUS_MemoryAllocationError));
            return ZEL_H264_STATUS_MemoryAllocationError;
        }
        x->frameNum = 0xFFFFFFFFu; // whatever frame_num comes, a new picture starts
        x->decodedMbs = x->numMbs;
        d->frameListsReady = 1;
    } else {
        if (x->mbs == nullptr || sh.first_mb_in_slice >= x->numMbs) return Fail(ZEL_H264_STATUS_InvalidSliceHeader);
        if (header != kOk && header != ZEL_H264_STATUS_SpsChanged) return header;
        if (header == ZEL_H264_STATUS_SpsChanged &&
            (x->mbWidth != x->sps->pic_width_in_mbs_minus1 + 1u ||
             x->mbHeight != x->sps->pic_height_in_map_units_minus1 + 1u))
            return Fail(ZEL_H264_STATUS_SpsChangeNotIdr);
    }
    ZelFrameList *fl = x->frameList;
    // A list of pictures of another size (its reference layer's, taken while the record held a
    // quality layer) is not this layer's.
    if (fl != nullptr && fl->numRefFrames >= x->sps->max_num_ref_frames && ZelH264DecFrameListFitsLayer_(fl, x)) {
        Update(fl->maxFrameNum, 1u << (x->sps->log2_max_frame_num_minus4 + 4u));
    } else {
        if (!idr) return Fail(ZEL_H264_STATUS_SpsChangeNotIdr);
        x->prepared = 1;
        ZelFrameList *old = x->frameList;
        // A list taken from the reference layer stays its own.
        const bool borrowed = old != nullptr && x->refLayer != nullptr && x->refLayer->frameList == old;
        if (x->nalHeader.quality_id != 0) {
            if (x->refLayer == nullptr || x->refLayer->frameList == nullptr) {
                ZEL_DEC_LOG("Trying to process an MGS enhancement layer without its base layer");
                return ZEL_H264_STATUS_MissingBaseLayer;
            }
            x->frameList = x->refLayer->frameList;
        } else {
            auto *made = static_cast<ZelFrameList *>(ZelAllocatorAllocate(d->allocator, sizeof(ZelFrameList)));
            if (made == nullptr) {
                d->frameListsReady = 0;
                return Fail(ZEL_H264_STATUS_MemoryAllocationError);
            }
            std::memset(static_cast<void *>(made), 0, sizeof *made);
            made->maxFrameNum = 1u << (x->sps->log2_max_frame_num_minus4 + 4u);
            if (ZelFrameListConstruct(made, x->sps->max_num_ref_frames, x->width, x->height, 0, false, 0,
                                      d->allocator) == nullptr) {
                ZelAllocatorDeallocate(d->allocator, made, sizeof *made);
                ZEL_DEC_LOG("Failed to construct frame list");
                d->frameListsReady = 0;
                return ZEL_H264_STATUS_MemoryAllocationError;
            }
            x->frameList = made;
            // One record of the layer owns what both use: after a frame-set swap it is this one.
            x->ownsShared = 1;
            if (x->sibling != nullptr) x->sibling->ownsShared = 0;
        }
        if (old != nullptr && old != x->frameList && !borrowed && !UpperLayersLetGo(x, old)) {
            ZelFrameListDestruct(old);
            ZelAllocatorDeallocate(d->allocator, old, sizeof *old);
        }
        // The pictures of the old list are gone: the slice starts a new picture.
        x->curPic = nullptr;
        x->decodedMbs = x->numMbs;
        if (x->sibling != nullptr) {
            x->sibling->frameList = x->frameList;
            x->sibling->curPic = nullptr;
        }
        d->frameListsReady = 1;
    }
    if (idr) ZelH264DecSLyrDataSetScalingMatrices(x, true);
    if (!d->frameListsReady) return ZEL_H264_STATUS_MemoryAllocationError;
    ZelH264DecSLyrData *b = x->refLayer;
    const bool interLayer = b != nullptr && !x->nalHeader.no_inter_layer_pred_flag;
    if (interLayer && d->checkLayerSizes) {
        const Status s = CheckLayerSizes(d, x, ctx);
        if (s != kOk) return s;
    }
    if (const Status s = MatchQualityLayer(x); s != kOk) return s;
    if (sh.first_mb_in_slice >= x->numMbs) {
        ZEL_DEC_LOG("%s: first_mb_in_slice is greater than total number of MBs", Text(ZEL_H264_STATUS_InvalidSliceHeader));
        return ZEL_H264_STATUS_InvalidSliceHeader;
    }
    fl = x->frameList;
    const bool newPic = x->decodedMbs >= x->numMbs || sh.frame_num != x->frameNum;
    if (newPic) {
        if (idr && x->nalHeader.quality_id == 0) ZelFrameListFlush(fl, 0, nullptr);
        ZelH264DecSLyrDataSetScalingMatrices(x, false);
        x->frameNum = sh.frame_num;
        x->decodedMbs = 0;
        x->concealed = 0;
        x->finished = 0;
        x->intraCopyDone = x->interLayerDeblockDone = x->secondDeblockDone = 0;
        x->sliceCounter = 0;
        x->prepared = 1;
        if (idr) {
            const ZelH264Sps *sps = x->sps;
            if (sps->frame_cropping_flag) {
                // The offsets count pairs of samples, as the images take them; they must leave
                // a picture to show.
                if (2 * (ZelUint64(sps->frame_crop_left_offset) + sps->frame_crop_right_offset) >= x->width ||
                    2 * (ZelUint64(sps->frame_crop_top_offset) + sps->frame_crop_bottom_offset) >= x->height)
                    return Fail(ZEL_H264_STATUS_UnsupportedResolution);
                ZelFrameListSetVisibleArea(fl, sps->frame_crop_top_offset, sps->frame_crop_bottom_offset,
                                           sps->frame_crop_left_offset, sps->frame_crop_right_offset);
            }
        }
        if (c.layer == 0)
            for (ZelUint32 l = 1; l < d->maxSLyrs; ++l) {
                ZelH264DecSLyrData *u = SetOf(d, c.set)[l];
                if (u->mbs != nullptr) u->decodedMbs = u->numMbs;
            }
        if (interLayer) {
            const Status s = PrepareInterLayer(c, x);
            if (s != kOk) return s;
        } else {
            ZelH264DecClearMbRecords_(x);
        }
        const ZelUint8 quality = x->nalHeader.quality_id;
        ZelH264CodecImage *img = nullptr;
        if (c.delayed) {
            // Late slices of a picture already shown continue in the picture kept for them.
            img = fl->heldTarget;
            if (img == nullptr || !img->inUse) return Fail(ZEL_H264_STATUS_NoFrameListBuffer);
        } else if (quality == 0 || (quality == 1 && x->store_ref_base_pic_flag)) {
            // A quality layer that stores a base representation keeps its reference layer's
            // picture as that base and reconstructs into a picture of its own.
            const bool withBase = quality != 0 && b != nullptr && b->curPic != nullptr;
            const ZelUint32 before = fl->numImages;
            img = ZelFrameListGetNewImageDec(fl, sh.frame_num, ZelUint8(x->nalHeader.nal_ref_idc != 0),
                                             quality == 0 ? x->store_ref_base_pic_flag : 0, x->nalHeader.output_flag,
                                             withBase ? b->curPic : nullptr);
            if (img == nullptr) return Fail(ZEL_H264_STATUS_NoFrameListBuffer);
            if (fl->numImages != before) ZEL_DEC_LOG("Image buffer size changed from %u to %u", before, fl->numImages);
            if (withBase) img->baseRepresentation = b->curPic;
        } else if (b != nullptr && b->curPic != nullptr) {
            // Any other quality layer refines its reference layer's picture in place: intra-BL
            // prediction reads a copy of the reference layer's intra macroblocks instead.
            img = b->curPic;
            if (b->intraBlImg != nullptr) {
                b->intraBlSrc = b->intraBlImg;
                if (!b->intraCopyDone) {
                    ZelH264CopyIntraMbs_(&b->curPic->image, b->intraBlImg, b->mbs, b->numMbs);
                    b->intraCopyDone = 1;
                }
            }
        }
        if (img == nullptr) return Fail(ZEL_H264_STATUS_NoFrameListBuffer);
        x->curPic = img;
        if (x->tcoeffImg != nullptr) {
            const ZelVideoCodecImage &t = *x->tcoeffImg;
            for (ZelUint32 y = 0; y < x->height; ++y)
                std::memset(t.lumaOriginS16 + y * t.lumaPitch, 0, 2 * ZelSizeT(x->width));
            for (ZelUint32 y = 0; y < x->height / 2; ++y) {
                std::memset(t.uOriginS16 + y * t.chromaPitch, 0, ZelSizeT(x->width));
                std::memset(t.vOriginS16 + y * t.chromaPitch, 0, ZelSizeT(x->width));
            }
        }
        std::memcpy(x->mbAvailMap, x->mbBorderMap, x->numMbs);
        std::memset(x->sliceStartMap, 0, x->numMbs);
        img->picOrderCnt = ZelH264DecPicOrderCount_(x, idr, x->nalHeader.nal_ref_idc != 0);
    } else if (interLayer && x->concealed && x->decodedMbs == 0) {
        // The picture was concealed before any of its slices came: its macroblocks take the
        // reference layer's state again.
        const Status s = PrepareInterLayer(c, x);
        if (s != kOk) return s;
        // A quality layer refined in place reads intra-BL samples from the copy taken before the
        // concealment, not from the concealed picture.
        if (b->intraBlImg != nullptr && x->curPic == b->curPic && b->intraCopyDone) b->intraBlSrc = b->intraBlImg;
        x->concealed = 0;
    }
    if (x->curPic == nullptr) return Fail(ZEL_H264_STATUS_NoFrameListBuffer);
    // Macroblocks are written where the layer's records say: never into a picture of another size.
    if (!ZelH264DecBuffersFitLayer_(x)) {
        x->curPic = nullptr;
        return Fail(ZEL_H264_STATUS_NoFrameListBuffer);
    }
    const ZelUint rotation = d->decodedImageInfo.rotation;
    if (x->curPic->image.frame != nullptr && ZelVideoFrameGetRotation(x->curPic->image.frame) != rotation)
        ZelVideoCodecImageSetRotation(&x->curPic->image, rotation);
    if (sh.slice_type == ZEL_H264_SLICE_I || sh.slice_type == ZEL_H264_SLICE_EI) {
        if (x->nalHeader.quality_id == 0 || sh.slice_type == ZEL_H264_SLICE_I) {
            const Status s = ZelFrameListUpdateIntra_(fl, x->curPic, nullptr, false);
            if (s != kOk) return s;
        }
    } else if (c.delayed) {
        // The reference the picture had when it was shown, whatever later pictures did to the
        // lists since.
        if (ZelFrameListUseHeldReference(fl) != kOk) {
            ZEL_DEC_LOG("In delayed SR decoding, frame list is corrupt");
            return ZEL_H264_STATUS_GeneralError;
        }
    } else if (x->nalHeader.quality_id == 0) {
        ZelH264SliceHeader lists = sh;
        lists.ref_pic_list_modification_flag_l0 = x->ref_pic_list_modification_flag_l0;
        std::memcpy(lists.modification_of_pic_nums_idc[0], x->modification_of_pic_nums_idc, 16);
        std::memcpy(lists.abs_diff_pic_num_minus1[0], x->abs_diff_pic_num_minus1, sizeof x->abs_diff_pic_num_minus1);
        std::memcpy(lists.long_term_pic_num[0], x->long_term_pic_num, 16);
        const Status s = ZelFrameListBuild_(fl, 1, &lists, x->curPic, sh.frame_num, false, 0, false,
                                            x->sps->gaps_in_frame_num_value_allowed_flag != 0,
                                            false, x->nalHeader.use_ref_base_pic_flag != 0, 16);
        if (s != kOk) {
            ZEL_DEC_LOG("%s", Text(s));
            return s;
        }
        fl->firstRefOfLastSlice = fl->refPicList0[0];
    } else if (fl->numRefIdx0 == 0 || fl->refPicList0[0] == nullptr) {
        return ZEL_H264_STATUS_MissingReferenceFrame;
    }
    // The slice's list is its own from here on: the next slice rebuilds the frame list's.
    ZelH264DecContextTakeReferences(ctx, x,
                                    sh.slice_type == ZEL_H264_SLICE_I || sh.slice_type == ZEL_H264_SLICE_EI
                                        ? 0
                                        : ZelUint32(fl->numRefIdx0 < 0 ? 0 : fl->numRefIdx0));
    ZelH264UpdateMbAvailability_(x->mbAvailMap, x->sliceStartMap, sh.first_mb_in_slice, x->mbWidth, x->numMbs);
    return kOk;
}

// One slice NAL unit of layer c.layer: prepared, decoded, the picture finished when complete.
Status DecodeSlice(Call &c, ZelUint8 refIdc, ZelUint8 type)
{
    ZelH264Decoder *d = c.d;
    ZelH264DecSLyrData *x = SetOf(d, c.set)[c.layer];
    Status st = PrepareSlice(c, x, refIdc, type);
    if (st != kOk) {
        ZelAbandonCurrentLayers_(d, c.delayed);
        return st;
    }
    c.ctx->codecVersion = d->codecVersion;
    c.ctx->macroblockHook = d->macroblockHook;
    c.ctx->macroblockHookData = d->macroblockHookData;
    const bool singleLoop = (d->decLoopMode == 0 || (d->decLoopMode == 1 && !c.newPicture)) &&
                            (x->refLayer != nullptr ? x->refLayer->pps : x->pps)->constrained_intra_pred_flag &&
                            !x->store_ref_base_pic_flag;
    // The slice's number is taken (and the counter moved on) while the mutex is held: slices
    // decoded at once each get their own.
    c.ctx->sliceNum = x->sliceCounter++;
    ZelUint32 done = 0;
    ZelMutexUnlock(&d->mutex);
    st = DecodeMbs(x, c.ctx, singleLoop, &done);
    // A macroblock given up in its parse may have left levels in the scratch, which the next
    // slice decoded in this context expects clear.
    if (st != kOk) ZelH264DecContextClearCoefficients(c.ctx);
    ZelMutexLock(&d->mutex);
    x->decodedMbs += done;
    if (st == ZEL_H264_STATUS_PossibleDuplicateSlice) return st;
    if (st != kOk) {
        ZelAbandonCurrentLayers_(d, c.delayed);
        return st;
    }
    if (x->decodedMbs < x->numMbs) return kOk;
    d->decodedImageInfo.qp[c.layer < ZEL_DECODEDIMAGEINFO_MAX_LAYERS ? c.layer : 0] = x->mbs[0].qp;
    d->nextSLyr[c.set] = c.layer + 1;
    *c.layersOut = c.layer + 1;
    d->interpolatedPending = 0;
    x->concealed = 0;
    // The layer above resamples chroma residuals with one sample beyond every edge.
    if (x->upperLayer != nullptr && x->resReconImg != nullptr) ZelVideoCodecImagePadS16Chroma(x->resReconImg);
    if (c.layer + 1 == d->numSLyrsToDecode || c.delayed) {
        // A picture that the stream does not let be decoded in a single loop (its reference
        // layer's intra prediction unconstrained, or a base representation stored) had every layer
        // reconstructed whatever the loop mode: its layers are finished as such, since later
        // pictures predict from them.
        const bool multiLoop = !singleLoop;
        st = ZelFinishDecodedLayers_(d, x, multiLoop, c.delayed && !x->nalHeader.idr_flag, false, c.newPicture);
        if (st != kOk) ZelAbandonCurrentLayers_(d, c.delayed);
        // The late picture is complete: its frame list keeps it no longer.
        if (c.delayed) ZelFrameListReleaseHeld(x->frameList);
        if (st != kOk) return st;
    }
    return kOk;
}

// One NAL unit whose RBSP the context's reader holds.
Status DecodeNalUnit(Call &c, ZelUint8 refIdc, ZelUint8 type, bool *endsCall)
{
    ZelH264Decoder *d = c.d;
    ZelH264DecContext *ctx = c.ctx;
    ZelBitstream &bs = ctx->slice.bitstream;
    *c.layersOut = 0;
    c.ext = ZelH264SvcNalHeader{};
    if (type == 14 || type == 20) {
        if (!ReadSvcExtension(bs, &c.ext)) {
            *endsCall = true;
            return ZEL_H264_STATUS_InvalidBitstream;
        }
        ZelBitstreamConstruct(&bs, bs.buf + 3, bs.size - 3, 0);
        bs.bufSize = bs.size + kPadding;
    } else if ((type == 1 || type == 5) && d->prefixSeen) {
        c.ext = SetOf(d, d->currentSet)[0]->nalHeader;
        c.ext.dependency_id = c.ext.quality_id = 0;
    }
    c.delayed = false;
    if (type == 1 || type == 5 || type == 14 || type == 20) {
        c.set = d->currentSet;
        const ZelInt32 index = LayerIndex(d, c.ext, c.set);
        if (index < 0 || ZelUint32(index) >= d->numSLyrsToDecode) {
            *endsCall = true;
            return Fail(ZEL_H264_STATUS_InvalidDependencyQualityLayer);
        }
        c.layer = ZelUint32(index);
        *c.layersOut = c.layer;
        const bool starts = type == 5 || c.ext.idr_flag || c.isTl0;
        c.newPicture = c.newPicture || starts;
        // An upper layer of a new reference picture whose base layer did not start one belongs
        // to the picture before the current base layer's: it is decoded into the other frame set.
        if (c.layer > 0 && c.newPicture && !d->basePictureStarted) {
            c.delayed = true;
            c.set = 1u - d->currentSet;
        }
        ZelH264DecSLyrData **set = SetOf(d, c.set);
        if (c.layer == 0) {
            d->nextSLyr[c.set] = 0;
            d->pictureDone = 0;
            d->basePictureStarted = c.newPicture;
            for (ZelUint32 l = 1; l < d->maxSLyrs; ++l) Update(set[l]->curPic, static_cast<ZelH264CodecImage *>(nullptr));
        } else if (c.layer > d->nextSLyr[c.set] && set[c.layer]->nalHeader.no_inter_layer_pred_flag != 1) {
            *endsCall = true;
            return Fail(ZEL_H264_STATUS_MissingBaseLayer);
        }
        if (set[c.layer]->refLayer == nullptr && !c.ext.no_inter_layer_pred_flag &&
            (c.ext.dependency_id != 0 || c.ext.quality_id != 0)) {
            *endsCall = true;
            return Fail(ZEL_H264_STATUS_MissingBaseLayer);
        }
        if (!c.delayed) {
            d->newPicture = c.newPicture;
            d->decodedImageInfo.timestamp = c.timestamp;
        }
    }
    switch (type) {
    case 0:
    case 2:
    case 3:
    case 4: *endsCall = true; return ZEL_H264_STATUS_UnsupportedNalType;
    case 1:
    case 5:
    case 20: {
        const Status s = DecodeSlice(c, refIdc, type);
        if (s != kOk && s != ZEL_H264_STATUS_PossibleDuplicateSlice) *endsCall = true;
        return s;
    }
    case 6: return ZelDecodeSei(d, ctx);
    case 7:
    case 15: {
        ZelH264DecSpsEntry *list = type == 7 ? d->sps : d->subsetSps;
        ZelH264DecSpsEntry *entry = nullptr;
        const ZelInt32 r = ZelGetSpsRbspToTheList(&bs, list, &entry, type == 15);
        if (r > 0) return kOk;
        if (r == 0 && entry != nullptr) std::memset(static_cast<void *>(entry), 0, sizeof *entry);
        return ZEL_H264_STATUS_UnsupportedSps;
    }
    case 8: {
        ZelH264DecPpsEntry *entry = nullptr;
        if (ZelGetPpsRbsp(&bs, d->pps, &entry) > 0) return kOk;
        if (entry != nullptr) std::memset(static_cast<void *>(entry), 0, sizeof *entry);
        return ZEL_H264_STATUS_UnsupportedPps;
    }
    case 14: {
        // Read into a working copy, as a slice header is (see Update).
        ZelH264DecSLyrData *x = SetOf(d, c.set)[c.layer];
        ZelH264DecSLyrData h = *x;
        h.nalHeader = c.ext;
        h.nalHeader.nal_ref_idc = refIdc;
        h.nalHeader.nal_unit_type = type;
        d->prefixSeen = 1;
        const Status s = ZelGetPrefixNalUnitRbsp(&bs, &h);
        CommitLayer(x, h);
        DropOwnListOfQualityLayer(d, x);
        return s;
    }
    default: return kOk;
    }
}

} // namespace

extern "C" ZelH264Status ZelH264DecoderDecode(ZelH264Decoder *d, const ZelDataBuffer *input, ZelBool isTl0,
                                             ZelUint32 timestamp, ZelUint32 *layersOut)
{
    ZelUint32 ignored = 0;
    if (layersOut == nullptr) layersOut = &ignored;
    *layersOut = 0;
    if (input->length > kMaxInput) return Fail(ZEL_H264_STATUS_BitstreamTooLarge);
    ZelMutexLock(&d->mutex);
    ZelH264DecContext *ctx = nullptr;
    for (ZelUint32 k = 0; k < d->maxThreads && ctx == nullptr; ++k) {
        ZelH264DecContext *&slot = d->contexts[k];
        if (slot == nullptr) {
            auto *made = static_cast<ZelH264DecContext *>(ZelAllocatorAllocate(d->allocator, sizeof(ZelH264DecContext)));
            if (made == nullptr) break;
            if (ZelH264DecContextConstruct(made, d->allocator) == nullptr) {
                ZelAllocatorDeallocate(d->allocator, made, sizeof *made);
                break;
            }
            slot = made;
        }
        if (!slot->busy) ctx = slot;
    }
    if (ctx == nullptr) {
        ZelMutexUnlock(&d->mutex);
        return ZEL_H264_STATUS_DecoderThreadsBusy;
    }
    ctx->busy = 1;
    Status st = kOk;
    if (!Reserve(ctx, d->allocator, input->length + kPadding)) {
        st = ZEL_H264_STATUS_DataBufferTooSmall;
    } else {
        Call c{d, ctx, isTl0 != 0, timestamp, layersOut};
        ZelBitstream in;
        ZelBitstreamConstruct(&in, input->data, input->length, 0);
        for (ZelUint8 more = 1; more != 0;) {
            ZelBitstream &bs = ctx->slice.bitstream;
            ZelBitstreamConstruct(&bs, ctx->rbsp, ctx->rbspBytes, 0);
            ZelUint8 refIdc = 0, type = 0;
            more = 0;
            st = ZelH264HighLevelGetRbsp(&in, &bs, &refIdc, &type, &more, d->annexB != 0);
            if (st == ZEL_H264_STATUS_DataBufferTooSmall) st = ZEL_H264_STATUS_BitstreamTooLarge;
            if (st != kOk) break;
            if (bs.size + kPadding > kMaxInput) {
                st = ZEL_H264_STATUS_BitstreamTooLarge;
                break;
            }
            std::memset(bs.buf + bs.size, 0x01, kPadding);
            const ZelUint rbspSize = bs.size;
            ZelBitstreamConstruct(&bs, ctx->rbsp, rbspSize, 0);
            bs.bufSize = rbspSize + kPadding;
            bool ends = false;
            st = DecodeNalUnit(c, refIdc, type, &ends);
            if (ends) break;
            if (more) st = kOk;
        }
    }
    ctx->busy = 0;
    if (st != kOk) ZEL_LOG(ZEL_LOGLEVEL_DEBUG, zelH264DecoderLogCategory, "ZelH264DecoderDecode", "%s", Text(st));
    bool allIdle = true;
    for (const ZelH264DecContext *k : d->contexts)
        if (k != nullptr && k->busy) allIdle = false;
    if (allIdle && d->pendingNumSLyrs != 0) {
        const ZelUint32 n = d->pendingNumSLyrs;
        d->pendingNumSLyrs = 0;
        st = ZelH264DecoderSetNumSLyrsToDecode(d, n, d->pendingDecLoopMode);
    }
    ZelMutexUnlock(&d->mutex);
    return st;
}
