/*
 * Parses the uncompressed frame header in bitstream order; earlier fields decide which bits
 * follow, so no read can be moved or dropped without shifting the ones after it. Bits wraps the
 * caller's ZelBitstream and holds every read inside the frame's bytes; running out only sets a
 * flag, which is checked before a header is accepted. Values go straight into the caller's header
 * and size records, and an optional field that is not coded keeps what the record held unless the
 * code sets it. Rejected headers leave through Invalid, except an unsupported profile, which has
 * its own status.
 */
#include "Video/Vp9/Codec/Decoder/ZelVp9DecHdr.h"

#include "Os/ZelLog.h"
#include "Video/Vp9/Codec/Common/ZelVp9CabacInLine.h"

namespace {

constexpr const char *kFile = "Video/Vp9/Codec/Decoder/ZelVp9DecHdr";

// Bits from the frame's bytes; a read past them yields zeros, leaves the reader at the frame's end
// and marks the header truncated.
struct Bits {
    ZelBitstream *bs;
    bool overrun;

    // Shifts bits in one at a time, most significant first. bitPos is the master count and the
    // other two follow from it: at bitPos 13, bytePos is 1 and lastByteBit is 5, so the next bit
    // is bit 2 of that byte.
    ZelUint32 F(ZelUint32 n)
    {
        ZelUint32 v = 0;
        for (ZelUint32 i = 0; i < n; ++i) {
            if (bs->bytePos >= bs->size) {
                overrun = true; // the reader stays at the frame's end
                v <<= 1;
                continue;
            }
            v = v << 1 | ((bs->buf[bs->bytePos] >> (7 - bs->lastByteBit)) & 1u);
            ++bs->bitPos;
            bs->bytePos = bs->bitPos >> 3;
            bs->lastByteBit = bs->bitPos & 7;
        }
        return v;
    }
    // su(n): magnitude then sign bit (1 negative).
    ZelInt32 Su(ZelUint32 n)
    {
        // The magnitude is read in its own statement because the sign bit comes after it. Su(6) on
        // bits 000001 1 gives -1, and its range is -63 to 63.
        const ZelInt32 v = ZelInt32(F(n));
        return F(1) ? -v : v;
    }
};

ZelInt32 Invalid(const char *what)
{
    ZEL_LOG(ZEL_LOGLEVEL_ERROR, zelVp9DecoderLogCategory, kFile, "Error in uncompressed header: %s", what);
    return ZEL_VP9_STATUS_InvalidHeader;
}

bool SyncCode(Bits &b) { return b.F(24) == 0x498342; }

// Both dimensions are coded minus one, so 16 bits cover 1 to 65536 and a size of 0 cannot be
// expressed.
void FrameSize(Bits &b, ZelVp9DecFrameSize *size)
{
    size->width = b.F(16) + 1;
    size->height = b.F(16) + 1;
}

// Falls back on the frame size, so size->width and size->height must be filled in before this
// runs.
void RenderSize(Bits &b, ZelVp9DecFrameSize *size)
{
    if (b.F(1)) {
        size->renderWidth = b.F(16) + 1;
        size->renderHeight = b.F(16) + 1;
    } else {
        size->renderWidth = size->width;
        size->renderHeight = size->height;
    }
}

} // namespace

extern "C" {

ZelInt zelVp9DecoderLogCategory = -1;

ZelBool ZelVp9DecoderInitializeLogCategory_(void)
{
    (void)ZelLogRegisterCategoryInto(&zelVp9DecoderLogCategory, "ZelVp9Decoder", "VP9 decoder related log");
    return true;
}

ZelInt32 ZelVp9HdrReadUncompressedHdr_(ZelVp9Hdr *hdr, ZelVp9DecFrameSize *size, ZelBitstream *reader,
                                       const ZelVp9DecRefSlotInfo slots[8])
{
    Bits b{reader, false};
    if (b.F(2) != 2) return Invalid("Invalid frame_marker value");
    hdr->profile = ZelUint8(b.F(2));
    if (hdr->profile != 0) {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, zelVp9DecoderLogCategory, kFile, "Error in uncompressed header: Unsupported VP9 profile");
        return ZEL_VP9_STATUS_UnsupportedHeader;
    }
    hdr->show_existing_frame = ZelUint8(b.F(1));
    // Marker, profile, this flag and the slot index make exactly 8 bits, so the reader is already
    // byte aligned on return. The zeroed fields keep the previous frame's refresh flags, filter
    // level and header size from applying here; the size record is not touched.
    if (hdr->show_existing_frame) {
        hdr->frame_to_show_map_idx = ZelUint8(b.F(3));
        hdr->header_size_in_bytes = 0;
        hdr->refresh_frame_flags = 0;
        hdr->loop_filter_level = 0;
        return b.overrun ? Invalid("Truncated header") : ZEL_VP9_STATUS_Ok;
    }
    hdr->frame_type = ZelUint8(b.F(1));
    hdr->show_frame = ZelUint8(b.F(1));
    hdr->error_resilient_mode = ZelUint8(b.F(1));
    if (hdr->frame_type == ZEL_VP9_KEY_FRAME) {
        if (!SyncCode(b)) return Invalid("Invalid VP9 sync code");
        hdr->color_space = ZelUint8(b.F(3));
        if (hdr->color_space == 7) return Invalid("Invalid color space for the given profile");
        hdr->color_range = ZelUint8(b.F(1));
        FrameSize(b, size);
        RenderSize(b, size);
        hdr->frameIsIntra = 1;
        hdr->reset_frame_context = 0;
        hdr->refresh_frame_flags = 0xff;
    } else {
        // The intra-only bit is coded just for hidden frames; a shown non-key frame is taken as
        // inter without reading anything.
        hdr->frameIsIntra = hdr->show_frame ? 0 : ZelUint8(b.F(1));
        hdr->reset_frame_context = hdr->error_resilient_mode ? 0 : ZelUint8(b.F(2));
        if (hdr->frameIsIntra) {
            if (!SyncCode(b)) return Invalid("Invalid VP9 sync code");
            // An intra-only frame of profile 0 carries no color fields, so fixed values stand in
            // for them.
            hdr->color_space = 1;
            hdr->color_range = 0;
            hdr->refresh_frame_flags = ZelUint8(b.F(8));
            FrameSize(b, size);
            RenderSize(b, size);
        } else {
            hdr->refresh_frame_flags = ZelUint8(b.F(8));
            for (int i = 0; i < 3; ++i) {
                hdr->ref_frame_idx[i] = ZelUint8(b.F(3));
                hdr->ref_frame_sign_bias[ZEL_VP9_LAST_FRAME + i] = ZelUint8(b.F(1));
            }
            bool found = false;
            // One bit per reference is read until the first 1, whose slot gives the frame size;
            // later references get no bit. Three zeros mean the size is coded explicitly. The
            // render size follows in both cases.
            for (int i = 0; i < 3 && !found; ++i) {
                if (!b.F(1)) continue;
                const ZelVp9DecRefSlotInfo &slot = slots[hdr->ref_frame_idx[i]];
                if (!slot.finished) return Invalid("Invalid ref_frame_idx");
                size->width = slot.width;
                size->height = slot.height;
                found = true;
            }
            if (!found) FrameSize(b, size);
            RenderSize(b, size);
            hdr->allow_high_precision_mv = ZelUint8(b.F(1));
            hdr->interpolation_filter = b.F(1) ? ZelUint8(4) : ZelUint8(b.F(2));
        }
    }
    // Sizes round up to 8x8 units, then to 64x64 superblocks: a width of 66 gives (66 + 7) >> 3 =
    // 9 units and (9 + 7) >> 3 = 2 superblocks. The tile bounds below depend on sb64Cols.
    size->miCols = ZelUint16((size->width + 7) >> 3);
    size->miRows = ZelUint16((size->height + 7) >> 3);
    size->sb64Cols = ZelUint16((size->miCols + 7u) >> 3);
    size->sb64Rows = ZelUint16((size->miRows + 7u) >> 3);
    if (!hdr->error_resilient_mode) {
        hdr->refresh_frame_context = ZelUint8(b.F(1));
        hdr->frame_parallel_decoding_mode = ZelUint8(b.F(1));
    } else {
        hdr->refresh_frame_context = 0;
        hdr->frame_parallel_decoding_mode = 1;
    }
    hdr->frame_context_idx = ZelUint8(b.F(2));
    // Keeps the coded index, since the reset below sets frame_context_idx to 0.
    hdr->codedFrameContextIdx = hdr->frame_context_idx;
    hdr->pastIndependence = 0;
    // Must run before the loop filter fields are read: it restores the default deltas, and the
    // updates coded below then apply on top of them.
    if (hdr->frameIsIntra || hdr->error_resilient_mode) ZelVp9HdrSetupPastIndependence(hdr);

    hdr->loop_filter_level = ZelUint8(b.F(6));
    hdr->loop_filter_sharpness = ZelUint8(b.F(3));
    hdr->loop_filter_delta_enabled = ZelUint8(b.F(1));
    if (hdr->loop_filter_delta_enabled) {
        hdr->loop_filter_delta_update = ZelUint8(b.F(1));
        if (hdr->loop_filter_delta_update) {
            for (int i = 0; i < 4; ++i) {
                hdr->update_ref_delta = ZelUint8(b.F(1));
                // A delta whose update bit is 0 keeps its earlier value.
                if (hdr->update_ref_delta) hdr->loop_filter_ref_deltas[i] = ZelInt8(b.Su(6));
            }
            for (int i = 0; i < 2; ++i) {
                hdr->update_mode_delta = ZelUint8(b.F(1));
                if (hdr->update_mode_delta) hdr->loop_filter_mode_deltas[i] = ZelInt8(b.Su(6));
            }
        }
    }
    hdr->base_q_idx = ZelUint8(b.F(8));
    hdr->delta_q_y_dc = b.F(1) ? ZelInt8(b.Su(4)) : ZelInt8(0);
    hdr->delta_q_uv_dc = b.F(1) ? ZelInt8(b.Su(4)) : ZelInt8(0);
    hdr->delta_q_uv_ac = b.F(1) ? ZelInt8(b.Su(4)) : ZelInt8(0);

    hdr->segmentation_enabled = ZelUint8(b.F(1));
    // Cleared for each frame so that updates signalled by an earlier frame are not applied again;
    // tree probabilities and feature values persist until recoded.
    hdr->segmentation_update_map = 0;
    hdr->segmentation_temporal_update = 0;
    hdr->segmentation_update_data = 0;
    if (hdr->segmentation_enabled) {
        hdr->segmentation_update_map = ZelUint8(b.F(1));
        if (hdr->segmentation_update_map) {
            for (int i = 0; i < 7; ++i) hdr->segmentation_tree_probs[i] = b.F(1) ? ZelUint8(b.F(8)) : ZelUint8(255);
            hdr->segmentation_temporal_update = ZelUint8(b.F(1));
            for (int i = 0; i < 3; ++i) {
                hdr->segmentation_pred_prob[i] = 255;
                // The extra bit exists only under temporal update, so the order of the two
                // conditions matters: swapping them would consume a bit that was not coded.
                if (hdr->segmentation_temporal_update && b.F(1)) hdr->segmentation_pred_prob[i] = ZelUint8(b.F(8));
            }
        }
        hdr->segmentation_update_data = ZelUint8(b.F(1));
        if (hdr->segmentation_update_data) {
            static const ZelUint8 kBits[4] = {8, 6, 2, 0};
            static const bool kSigned[4] = {true, true, false, false};
            hdr->segmentation_abs_or_delta_update = ZelUint8(b.F(1));
            for (int s = 0; s < ZEL_VP9_MAX_SEGMENTS; ++s) {
                for (int f = 0; f < ZEL_VP9_SEG_LVL_MAX; ++f) {
                    ZelInt32 value = 0;
                    hdr->feature_enabled[s][f] = ZelUint8(b.F(1));
                    // The last feature has a width of 0 bits, so it is just its enable flag and
                    // its value is 0. Disabled features are also written as 0, so a data update
                    // replaces the whole table.
                    if (hdr->feature_enabled[s][f]) value = kSigned[f] ? b.Su(kBits[f]) : ZelInt32(b.F(kBits[f]));
                    hdr->feature_value[s][f] = ZelInt16(value);
                }
            }
        }
    }

    ZelVp9GetTileColBounds_(&size->minLog2TileCols, &size->maxLog2TileCols, size->sb64Cols);
    // Each 1 bit adds one to the log2 and a 0 stops. At the maximum no stop bit is read, so equal
    // bounds consume nothing.
    size->tile_cols_log2 = size->minLog2TileCols;
    while (size->tile_cols_log2 < size->maxLog2TileCols && b.F(1)) ++size->tile_cols_log2;
    size->tile_rows_log2 = ZelUint8(b.F(1));
    // Bit 0 gives 0, bits 10 give 1 and bits 11 give 2, that is 1, 2 or 4 tile rows.
    if (size->tile_rows_log2) size->tile_rows_log2 = ZelUint8(size->tile_rows_log2 + b.F(1));

    hdr->header_size_in_bytes = ZelUint16(b.F(16));
    // Checked before the zero test, because a header cut short reads its size as zeros and would
    // otherwise be reported with the wrong text.
    if (b.overrun) return Invalid("Truncated header");
    if (hdr->header_size_in_bytes == 0) return Invalid("Invalid VP9 header_size_in_bytes");
    if (reader->lastByteBit != 0) {
        // The compressed header starts on a byte boundary: bitPos 101 becomes 104, byte 13.
        // Rounding up stays within the frame, as the partly read byte belongs to it.
        reader->bitPos = (reader->bitPos + 7) & ~ZelUint(7);
        reader->bytePos = reader->bitPos >> 3;
        reader->lastByteBit = 0;
    }
    return ZEL_VP9_STATUS_Ok;
}

} // extern "C"
