/*
 * Serialises the uncompressed header of a VP9 frame as a fixed sequence of bit fields. The main
 * writer checks buffer room once, writes the frame-type-dependent part, then hands loop filter,
 * quantiser, segmentation and tile fields to helpers that all append to the same bit writer, so
 * call order is the bitstream order. Fields the syntax leaves implicit are asserted instead of
 * written. The header ends with a 16-bit size that a second function overwrites in place later.
 */
#include "Video/Vp9/Codec/Encoder/ZelVp9EncSyntax.h"

#include "Os/ZelAssert.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9EncCabac.h"

namespace {

constexpr const char *kFile = "Video/Vp9/Codec/Encoder/ZelVp9EncSyntax";

// Failures inside the helpers are also reported under the public writer's name, since the function
// text is fixed here.
inline void Check(bool cond, const char *text) { ZEL_ASSERT_TEXT(cond, text, "ZelVp9HdrWriteUncompressedHdr_", kFile); }

// n bits of magnitude, then the sign (1 for negative).
inline void PutSigned(ZelBitstream *bs, ZelInt32 v, ZelUint n)
{
    // The magnitude goes first: -5 with n = 6 gives 000101, then 1. The caller must pick n wide
    // enough for the magnitude.
    ZelPutBits(bs, ZelUint(v < 0 ? -v : v), n);
    ZelPutOneBit(bs, v < 0 ? 1u : 0u);
}

inline void PutSyncCode(ZelBitstream *bs) { ZelPutBits(bs, 0x498342u, 24); }

inline void PutFrameSize(ZelBitstream *bs, const ZelVp9EncSLyrData *l)
{
    // Sizes are sent minus one, so 1280 goes out as 1279. A zero would wrap below zero, hence the
    // check.
    Check(l->frameWidth > 0 && l->frameHeight > 0, "sLyrData->frameWidth > 0 && sLyrData->frameHeight > 0");
    ZelPutBits(bs, l->frameWidth - 1, 16);
    ZelPutBits(bs, l->frameHeight - 1, 16);
}

inline void PutRenderSize(ZelBitstream *bs, const ZelVp9EncSLyrData *l)
{
    Check(l->frameWidth == l->renderWidth && l->frameHeight == l->renderHeight,
          "sLyrData->frameWidth == sLyrData->renderWidth && sLyrData->frameHeight == sLyrData->renderHeight");
    ZelPutOneBit(bs, 0); // render_and_frame_size_different
}

inline void PutDeltaQ(ZelBitstream *bs, ZelInt8 delta)
{
    // A zero delta costs one bit; any other costs six: flag, four magnitude bits and sign.
    ZelPutOneBit(bs, delta != 0 ? 1u : 0u);
    if (delta != 0) PutSigned(bs, delta, 4);
}

inline void PutProb(ZelBitstream *bs, ZelUint8 prob)
{
    // 255 is what a decoder assumes when the flag is 0, so it never needs its eight bits.
    ZelPutOneBit(bs, prob != 255 ? 1u : 0u);
    if (prob != 255) ZelPutBits(bs, prob, 8);
}

void PutLoopFilter(ZelBitstream *bs, const ZelVp9Hdr *x)
{
    ZelPutBits(bs, x->loop_filter_level, 6);
    ZelPutBits(bs, x->loop_filter_sharpness, 3);
    ZelPutOneBit(bs, x->loop_filter_delta_enabled);
    if (!x->loop_filter_delta_enabled) return;
    ZelPutOneBit(bs, x->loop_filter_delta_update);
    if (!x->loop_filter_delta_update) return;
    // One flag for all four reference deltas and one for both mode deltas.
    for (ZelInt8 delta : x->loop_filter_ref_deltas) {
        ZelPutOneBit(bs, x->update_ref_delta);
        if (x->update_ref_delta) PutSigned(bs, delta, 6);
    }
    for (ZelInt8 delta : x->loop_filter_mode_deltas) {
        ZelPutOneBit(bs, x->update_mode_delta);
        if (x->update_mode_delta) PutSigned(bs, delta, 6);
    }
}

void PutSegmentation(ZelBitstream *bs, const ZelVp9Hdr *x)
{
    ZelPutOneBit(bs, x->segmentation_enabled);
    if (!x->segmentation_enabled) return;
    ZelPutOneBit(bs, x->segmentation_update_map);
    // Tree probabilities are sent only with a new map, and prediction probabilities only when that
    // map is coded relative to the previous one.
    if (x->segmentation_update_map) {
        for (ZelUint8 p : x->segmentation_tree_probs) PutProb(bs, p);
        ZelPutOneBit(bs, x->segmentation_temporal_update);
        if (x->segmentation_temporal_update)
            for (ZelUint8 p : x->segmentation_pred_prob) PutProb(bs, p);
    }
    ZelPutOneBit(bs, x->segmentation_update_data);
    if (!x->segmentation_update_data) return;
    ZelPutOneBit(bs, x->segmentation_abs_or_delta_update);
    // Magnitude bits of quantiser, loop filter and reference frame; skip has no value.
    static const ZelUint kBits[ZEL_VP9_SEG_LVL_MAX] = {8, 6, 2, 0};
    for (ZelUint s = 0; s < ZEL_VP9_MAX_SEGMENTS; ++s) {
        for (ZelUint f = 0; f < ZEL_VP9_SEG_LVL_MAX; ++f) {
            ZelPutOneBit(bs, x->feature_enabled[s][f]);
            // For skip the enable flag is the whole message, so a zero width ends the feature
            // here.
            if (!x->feature_enabled[s][f] || kBits[f] == 0) continue;
            // A reference frame index cannot be negative, so it is sent without the sign bit that
            // the quantiser and loop filter values carry.
            if (f == 2)
                ZelPutBits(bs, ZelUint(x->feature_value[s][f]), 2);
            else
                PutSigned(bs, x->feature_value[s][f], kBits[f]);
        }
    }
}

void PutTileInfo(ZelBitstream *bs, const ZelVp9EncSLyrData *l)
{
    Check(l->tile_cols_log2 - l->minLog2TileCols <= 8, "sLyrData->tile_cols_log2 -sLyrData->minLog2TileCols <= 8");
    // Unary count above the minimum, closed by a 0 unless the maximum is reached. With minimum 0
    // and maximum 2, a log2 of 1 gives 10 and a log2 of 2 gives 11 with no closing bit.
    for (ZelInt k = l->minLog2TileCols; k < l->tile_cols_log2; ++k) ZelPutOneBit(bs, 1);
    if (l->tile_cols_log2 < l->maxLog2TileCols) ZelPutOneBit(bs, 0);
    // Rows take one or two bits: log2 0 gives 0, 1 gives 10, 2 gives 11.
    ZelPutOneBit(bs, l->tile_rows_log2 != 0 ? 1u : 0u);
    if (l->tile_rows_log2 != 0) ZelPutOneBit(bs, l->tile_rows_log2 > 1 ? 1u : 0u);
}

} // namespace

extern "C" {

ZelInt32 ZelVp9HdrWriteUncompressedHdr_(const ZelVp9Hdr *x, const ZelVp9EncSLyrData *sLyrData, ZelBitstream *bs,
                                        ZelBool intraOnly)
{
    // The writer itself never checks its end: refuse up front a buffer that cannot hold the
    // longest header.
    if (bs->bytePos > bs->bufSize || bs->bufSize - bs->bytePos < ZEL_VP9_UNCOMPRESSED_HDR_MAX_BYTES + ZEL_VP9_BITWRITER_SLACK)
        return ZEL_VP9_STATUS_DataBufferTooSmall;
    const ZelVp9EncSLyrData *l = sLyrData;
    ZelPutBits(bs, 2, 2); // frame_marker
    ZelPutBits(bs, 0, 2); // profile 0
    ZelPutOneBit(bs, x->show_existing_frame);
    if (x->show_existing_frame) {
        ZelPutBits(bs, x->frame_to_show_map_idx, 3);
        // Showing an existing frame decodes nothing new, so the header ends here and the fields
        // that would imply further data or a reference update must be zero.
        Check(x->header_size_in_bytes == 0, "x->header_size_in_bytes == 0");
        Check(x->refresh_frame_flags == 0, "x->refresh_frame_flags == 0");
        Check(x->loop_filter_level == 0, "x->loop_filter_level == 0");
        return ZEL_VP9_STATUS_Ok;
    }
    ZelPutOneBit(bs, x->frame_type);
    ZelPutOneBit(bs, x->show_frame);
    ZelPutOneBit(bs, x->error_resilient_mode);
    if (x->frame_type == ZEL_VP9_KEY_FRAME) {
        // Key frames send no refresh flags, because they implicitly refresh every reference slot.
        PutSyncCode(bs);
        ZelPutBits(bs, x->color_space, 3);
        ZelPutOneBit(bs, x->color_range);
        PutFrameSize(bs, l);
        PutRenderSize(bs, l);
        Check(x->frameIsIntra != 0, "x->frameIsIntra");
    } else {
        // A shown frame carries no intra_only bit; the decoder infers 0.
        if (!x->show_frame) ZelPutOneBit(bs, x->frameIsIntra); // intra_only
        Check(x->reset_frame_context == 0, "x->reset_frame_context == 0");
        // The two reset_frame_context bits, constant 0 as just checked; error-resilient frames
        // omit them.
        if (!x->error_resilient_mode) ZelPutBits(bs, 0, 2);
        if (x->frameIsIntra) {
            PutSyncCode(bs);
            // Profile 0 intra-only frames send no colour fields, and the decoder assumes BT.601,
            // so no other value can be expressed.
            Check(x->color_space == ZEL_VP9_CS_BT_601, "x->color_space == ZEL_VP9_CS_BT_601");
            ZelPutBits(bs, x->refresh_frame_flags, 8);
            PutFrameSize(bs, l);
            PutRenderSize(bs, l);
        } else {
            ZelPutBits(bs, x->refresh_frame_flags, 8);
            for (ZelUint i = 0; i < 3; ++i) {
                ZelPutBits(bs, x->ref_frame_idx[i], 3);
                // Entry 0 of the sign bias array belongs to the intra reference, so the three
                // inter references start at 1.
                ZelPutOneBit(bs, x->ref_frame_sign_bias[1 + i]);
            }
            if (intraOnly) {
                // The lower layer's picture has another size: no reference gives this one.
                ZelPutBits(bs, 0, 3);
                PutFrameSize(bs, l);
            } else {
                // The first 1 ends the found_ref list: the size is copied from LAST and no
                // explicit size follows.
                ZelPutOneBit(bs, 1); // found_ref on LAST
            }
            ZelPutOneBit(bs, 0); // render_and_frame_size_different
            ZelPutOneBit(bs, x->allow_high_precision_mv);
            const bool switchable = x->interpolation_filter == ZEL_VP9_INTER_FILT_SWITCHABLE;
            ZelPutOneBit(bs, switchable ? 1u : 0u);
            if (!switchable) ZelPutBits(bs, x->interpolation_filter, 2);
        }
    }
    // Error-resilient frames omit both flags, and the decoder infers 0 and 1. The checks keep the
    // header struct equal to what is inferred.
    if (!x->error_resilient_mode) {
        ZelPutOneBit(bs, x->refresh_frame_context);
        ZelPutOneBit(bs, x->frame_parallel_decoding_mode);
    } else {
        Check(x->refresh_frame_context == 0, "x->refresh_frame_context == 0");
        Check(x->frame_parallel_decoding_mode == 1, "x->frame_parallel_decoding_mode == 1");
    }
    ZelPutBits(bs, x->frame_context_idx, 2);
    PutLoopFilter(bs, x);
    ZelPutBits(bs, x->base_q_idx, 8);
    PutDeltaQ(bs, x->delta_q_y_dc);
    PutDeltaQ(bs, x->delta_q_uv_dc);
    PutDeltaQ(bs, x->delta_q_uv_ac);
    PutSegmentation(bs, x);
    PutTileInfo(bs, l);
    // Must stay the last field: its bit position is the end of the header minus 16, which is what
    // the patch function needs.
    ZelPutBits(bs, x->header_size_in_bytes, 16);
    return ZEL_VP9_STATUS_Ok;
}

void ZelVp9HdrPatchHeaderSize_(ZelBitstream *bs, ZelUint32 bitPos, ZelUint16 size)
{
    // Works bit by bit, most significant first, because the field need not start on a byte
    // boundary. With bitPos 13 the first bit is mask 0x04 of byte 1, and the field spans bytes 1
    // to 3. Neighbouring bits are preserved, and the writer's own position is not moved.
    for (ZelUint32 i = 0; i < 16; ++i) {
        const ZelUint32 p = bitPos + i;
        const ZelUint8 mask = ZelUint8(0x80u >> (p & 7u));
        if ((size >> (15 - i)) & 1u)
            bs->buf[p >> 3] = ZelUint8(bs->buf[p >> 3] | mask);
        else
            bs->buf[p >> 3] = ZelUint8(bs->buf[p >> 3] & ~mask);
    }
}

} // extern "C"
