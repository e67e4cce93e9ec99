/*
 * Parses the H.264 parameter sets, the prefix NAL unit and the AVC and SVC slice headers from a
 * bitstream into the decoder's structures. Sequence and picture parameter sets land in lists
 * indexed by their ids, with a received flag that is set only after a successful parse. A slice
 * header then names a picture parameter set, which names a sequence parameter set, and the widths
 * and optional fields of the rest of the header depend on those two. Both slice header entry
 * points run the same shared steps over one Reader, and a changed picture size travels beside the
 * error path so that parsing can finish first. Module start and stop go through a table and one
 * shared counter.
 */
#include "Video/H264/Codec/Decoder/ZelH264DecSyntax.h"

#include <cstring>

#include "Os/ZelInitTableProbe.h"
#include "Os/ZelLog.h"
#include "Os/ZelOs.h"
#include "Utils/ZelUtils.h"
#include "Video/Common/ZelVideoCommon.h"
#include "Video/H264/Codec/Common/ZelH264CodecCommon.h"
#include "Video/H264/Codec/Decoder/ZelH264DecVlc.h"

namespace {

constexpr const char *kFile = "Video/H264/Codec/Decoder/ZelH264DecSyntax";

// Logs at debug level under the decoder's own category, whose id is -1 until
// ZelH264DecoderRegisterLogCategory_ has run.
#define ZEL_DEC_LOG(...) ZEL_LOG(ZEL_LOGLEVEL_DEBUG, zelH264DecoderLogCategory, kFile, __VA_ARGS__)

// Pairs of start and stop functions. The decoder's log category comes after the log module it
// registers with, and it has no stop function.
constexpr ZelInitTableEntry kTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},
    {ZelLogInitialize, ZelLogUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {ZelVideoCommonInitialize, ZelVideoCommonUninitialize},
    {ZelH264CodecCommonInitialize, ZelH264CodecCommonUninitialize},
    {ZelH264DecoderRegisterLogCategory_, nullptr},
};
constexpr auto kRun = zel::inittable::Probed<kTable>();

// Shared by ZelH264DecoderInitialize and ZelH264DecoderUninitialize, which both pass its address
// along with the same table.
ZelInt gInitCount = 0;

// Reads that remember a malformed Exp-Golomb code; a failed code reads as 0.
struct Reader {
    // Borrowed, not copied: reads through the Reader move the caller's own position.
    ZelBitstream *bs;
    // Sticky: once set it is never cleared, and Ue and Se then return 0 without consuming bits. A
    // run of reads can therefore be checked once at its end. U ignores it and keeps reading.
    bool malformed = false;

    // A width of 0 returns 0 without touching the bitstream.
    ZelUint32 U(ZelUint n) { return n == 0 ? 0 : ZelH264GetBits(bs, n); }
    ZelUint32 Ue()
    {
        ZelUint32 v = 0;
        // The flag is tested first, so after one failure the position no longer moves through Ue.
        if (!malformed && ZelH264GetUe32(bs, &v) == 0) malformed = true;
        return malformed ? 0 : v;
    }
    ZelInt32 Se()
    {
        ZelInt32 v = 0;
        if (!malformed && ZelGetSe32(bs, &v) == 0) malformed = true;
        return malformed ? 0 : v;
    }
};

// Pulls an offset outside -12 to 12 to the nearest limit rather than refusing it: 20 becomes 12
// and -15 becomes -12.
ZelInt8 ClampChromaOffset(ZelInt32 v)
{
    return ZelInt8(v < -12 ? -12 : v > 12 ? 12 : v);
}

// scaling_list(): delta_scale values as read, until nextScale (modulo 256) reaches 0.
bool ScalingList(Reader &r, ZelInt8 *list, int size)
{
    int lastScale = 8, nextScale = 8;
    for (int j = 0; j < size && nextScale != 0; ++j) {
        const ZelInt32 delta = r.Se();
        // The limit on delta also keeps the sum below from going negative: lastScale is at least
        // 1, so lastScale - 128 + 256 is at least 129 and % gives 0 to 255.
        if (r.malformed || delta < -128 || delta > 127) return false;
        // The raw delta is stored, not the resulting scale. Entries after an early stop are not
        // written, so they keep the zeros the caller put there.
        list[j] = ZelInt8(delta);
        // From lastScale 8, a delta of 4 gives 268 % 256 = 12 and the list goes on; a delta of -8
        // gives 256 % 256 = 0, which ends the list with that delta as its last stored entry.
        nextScale = (lastScale + delta + 256) % 256;
        lastScale = nextScale == 0 ? lastScale : nextScale;
    }
    return true;
}

// More RBSP data follows the position: anything but the stop bit and its alignment zeros.
bool MoreRbspData(const ZelBitstream *bs)
{
    if (bs->bytePos >= bs->size) return false;
    // The stop bit is a 1, so a 0 at the current position must belong to data.
    if ((ZelH264PeekBits32(bs) >> 31) == 0) return true;
    // With two or more bytes left the answer is yes whatever they hold, so the test relies on
    // bs->size ending at the byte with the stop bit.
    if (bs->size - bs->bytePos >= 2) return true;
    // Only the last byte is left. With lastByteBit at 5, three bits remain; they are the trailing
    // bits exactly when they read 100, that is 1 << 2 = 4.
    const ZelUint left = 8 - bs->lastByteBit;
    return (ZelH264PeekBits32(bs) >> (32 - left)) != (1u << (left - 1));
}

// Logs the field and its value, and returns the status so that a caller can refuse in one return
// statement.
ZelH264Status Invalid(const char *field, long long value)
{
    ZEL_DEC_LOG("%s: %s (%lld)", ZelH264GetErrorString(ZEL_H264_STATUS_InvalidSliceHeader), field, value);
    return ZEL_H264_STATUS_InvalidSliceHeader;
}

// Kept apart from Invalid: an unreadable code gives InvalidBitstream, while a readable value out
// of range gives InvalidSliceHeader.
ZelH264Status Malformed()
{
    ZEL_DEC_LOG("%s: malformed Exp-Golomb code in the slice header",
                ZelH264GetErrorString(ZEL_H264_STATUS_InvalidBitstream));
    return ZEL_H264_STATUS_InvalidBitstream;
}

// Needs a Reader named r in scope and a function that returns ZelH264Status. The malformed test
// must come first, because a failed code reads as 0 and 0 would pass most range checks.
#define ZEL_DEC_CHECK(cond, field, value)                                                                              \
    do {                                                                                                               \
        if (r.malformed) return Malformed();                                                                           \
        if (!(cond)) return Invalid((field), (long long)(value));                                                      \
    } while (0)

// ref_pic_list_modification() of list 0.
ZelH264Status ListModification(Reader &r, ZelH264DecSLyrData *s)
{
    // The caller runs ClearMarking first, so when the flag is 0 the arrays of this list hold
    // zeros.
    s->ref_pic_list_modification_flag_l0 = ZelUint8(r.U(1));
    if (!s->ref_pic_list_modification_flag_l0) return ZEL_H264_STATUS_Success;
    for (int k = 0; k < 16; ++k) {
        const ZelUint32 idc = r.Ue();
        ZEL_DEC_CHECK(idc <= 3, "modification_of_pic_nums_idc", idc);
        // One index k serves all three arrays. The codes 0 with value 3, then 2 with value 1, then
        // 3 give idc {0, 2, 3}, abs_diff_pic_num_minus1[0] = 3 and long_term_pic_num[1] = 1; the
        // closing 3 is stored too.
        s->modification_of_pic_nums_idc[k] = ZelUint8(idc);
        if (idc == 0 || idc == 1) {
            const ZelUint32 v = r.Ue();
            // The limit is the width of the field, so the cast below loses nothing.
            ZEL_DEC_CHECK(v <= 0xFFFF, "abs_diff_pic_num_minus1", v);
            s->abs_diff_pic_num_minus1[k] = ZelUint16(v);
        } else if (idc == 2) {
            const ZelUint32 v = r.Ue();
            ZEL_DEC_CHECK(v <= 0xFF, "long_term_pic_num", v);
            s->long_term_pic_num[k] = ZelUint8(v);
        } else {
            break;
        }
    }
    return ZEL_H264_STATUS_Success;
}

// pred_weight_table() of list 0 for references 0 to numRefIdxMinus1.
ZelH264Status PredWeightTable(Reader &r, ZelH264DecPredWeightTable *w, ZelUint numRefIdxMinus1)
{
    // Flags and offsets that the stream leaves out must read as 0, not as values from an earlier
    // slice.
    std::memset(w, 0, sizeof *w);
    const ZelUint32 lumaDenom = r.Ue();
    // Besides checking the syntax, this bounds the shift used for the default weights: 1 << 7 =
    // 128 is the largest and fits 16 bits.
    ZEL_DEC_CHECK(lumaDenom <= 7, "luma_log2_weight_denom", lumaDenom);
    const ZelUint32 chromaDenom = r.Ue();
    ZEL_DEC_CHECK(chromaDenom <= 7, "chroma_log2_weight_denom", chromaDenom);
    w->luma_log2_weight_denom = ZelUint16(lumaDenom);
    w->chroma_log2_weight_denom = ZelUint16(chromaDenom);
    // The count is given minus 1, so a value of 0 still reads one reference. The second limit
    // holds the index below 16 whatever the caller passes.
    for (ZelUint i = 0; i <= numRefIdxMinus1 && i < 16; ++i) {
        // The default stands for a factor of 1: with a denominator of 5 the weight is 32, and 32 /
        // 32 = 1. It is replaced only if the flag read below is set.
        w->luma_weight_l0[i] = ZelInt16(1 << lumaDenom);
        w->chroma_weight_l0[i][0] = w->chroma_weight_l0[i][1] = ZelInt16(1 << chromaDenom);
        w->luma_weight_l0_flag[i] = ZelUint8(r.U(1));
        if (w->luma_weight_l0_flag[i]) {
            // The weight comes first in the stream, then the offset. Both are read before either
            // is checked, and the first check catches a malformed code in either.
            const ZelInt32 weight = r.Se(), offset = r.Se();
            ZEL_DEC_CHECK(weight >= -128 && weight <= 127, "luma_weight_l0", weight);
            ZEL_DEC_CHECK(offset >= -128 && offset <= 127, "luma_offset_l0", offset);
            w->luma_weight_l0[i] = ZelInt16(weight);
            w->luma_offset_l0[i] = ZelInt16(offset);
        }
        w->chroma_weight_l0_flag[i] = ZelUint8(r.U(1));
        // One flag covers both chroma components, each with its own weight and offset.
        if (w->chroma_weight_l0_flag[i])
            for (int c = 0; c < 2; ++c) {
                const ZelInt32 weight = r.Se(), offset = r.Se();
                ZEL_DEC_CHECK(weight >= -128 && weight <= 127, "chroma_weight_l0", weight);
                ZEL_DEC_CHECK(offset >= -128 && offset <= 127, "chroma_offset_l0", offset);
                w->chroma_weight_l0[i][c] = ZelInt16(weight);
                w->chroma_offset_l0[i][c] = ZelInt16(offset);
            }
    }
    return ZEL_H264_STATUS_Success;
}

// dec_ref_pic_marking().
ZelH264Status RefPicMarking(Reader &r, ZelH264DecSLyrData *s, bool idr)
{
    // An IDR picture carries two flags in place of the command list, so the two forms are never
    // read together.
    if (idr) {
        s->no_output_of_prior_pics_flag = ZelUint8(r.U(1));
        s->long_term_reference_flag = ZelUint8(r.U(1));
        return ZEL_H264_STATUS_Success;
    }
    s->adaptive_ref_pic_marking_mode_flag = ZelUint8(r.U(1));
    if (!s->adaptive_ref_pic_marking_mode_flag) return ZEL_H264_STATUS_Success;
    for (int k = 0; k < 16; ++k) {
        const ZelUint32 op = r.Ue();
        ZEL_DEC_CHECK(op <= 6, "memory_management_control_operation", op);
        s->memory_management_control_operation[k] = ZelUint8(op);
        // These are separate tests, not an else chain, because operation 3 carries two values:
        // first the difference, then the frame index. Operation 3 followed by 4 and 2 sets
        // difference_of_pic_nums_minus1[k] = 4 and long_term_frame_idx[k] = 2. Operation 5 carries
        // none.
        if (op == 1 || op == 3) {
            const ZelUint32 v = r.Ue();
            ZEL_DEC_CHECK(v <= 0xFFFF, "difference_of_pic_nums_minus1", v);
            s->difference_of_pic_nums_minus1[k] = ZelUint16(v);
        }
        if (op == 2) {
            const ZelUint32 v = r.Ue();
            ZEL_DEC_CHECK(v <= 0xFF, "long_term_pic_num", v);
            // Held apart from long_term_pic_num, which ListModification may already have filled
            // for this same slice.
            s->mmco_long_term_pic_num[k] = ZelUint8(v);
        }
        if (op == 3 || op == 6) {
            const ZelUint32 v = r.Ue();
            ZEL_DEC_CHECK(v <= 15, "long_term_frame_idx", v);
            s->long_term_frame_idx[k] = ZelUint8(v);
        }
        if (op == 4) {
            const ZelUint32 v = r.Ue();
            ZEL_DEC_CHECK(v <= 16, "max_long_term_frame_idx_plus1", v);
            s->max_long_term_frame_idx_plus1[k] = ZelUint8(v);
        }
        // The test comes after the store, so the closing 0 is also in the array.
        if (op == 0) break;
    }
    return ZEL_H264_STATUS_Success;
}

// dec_ref_base_pic_marking(), shared by the prefix NAL unit and the scalable slice header.
ZelH264Status RefBasePicMarking(Reader &r, ZelH264DecSLyrData *s)
{
    // Both callers run ClearBaseMarking right before this, so entries that are not read stay 0.
    s->adaptive_ref_base_pic_marking_mode_flag = ZelUint8(r.U(1));
    if (!s->adaptive_ref_base_pic_marking_mode_flag) return ZEL_H264_STATUS_Success;
    for (int k = 0; k < 16; ++k) {
        const ZelUint32 op = r.Ue();
        // Only 1 and 2 carry a value here; 0 closes the list.
        ZEL_DEC_CHECK(op <= 2, "memory_management_base_control_operation", op);
        s->memory_management_base_control_operation[k] = ZelUint8(op);
        if (op == 1) {
            const ZelUint32 v = r.Ue();
            ZEL_DEC_CHECK(v <= 0xFFFF, "difference_of_base_pic_nums_minus1", v);
            s->difference_of_base_pic_nums_minus1[k] = ZelUint16(v);
        } else if (op == 2) {
            const ZelUint32 v = r.Ue();
            ZEL_DEC_CHECK(v <= 0xFF, "long_term_base_pic_num", v);
            s->long_term_base_pic_num[k] = ZelUint8(v);
        } else {
            break;
        }
    }
    return ZEL_H264_STATUS_Success;
}

// Run before a slice's own commands are read, so that none are left from the slice before. The
// sizeof terms depend on these members being arrays, not pointers. The weights and the base
// picture marking are not touched.
void ClearMarking(ZelH264DecSLyrData *s)
{
    s->ref_pic_list_modification_flag_l0 = 0;
    std::memset(s->modification_of_pic_nums_idc, 0, sizeof s->modification_of_pic_nums_idc);
    std::memset(s->abs_diff_pic_num_minus1, 0, sizeof s->abs_diff_pic_num_minus1);
    std::memset(s->long_term_pic_num, 0, sizeof s->long_term_pic_num);
    s->no_output_of_prior_pics_flag = 0;
    s->long_term_reference_flag = 0;
    s->adaptive_ref_pic_marking_mode_flag = 0;
    std::memset(s->memory_management_control_operation, 0, sizeof s->memory_management_control_operation);
    std::memset(s->difference_of_pic_nums_minus1, 0, sizeof s->difference_of_pic_nums_minus1);
    std::memset(s->mmco_long_term_pic_num, 0, sizeof s->mmco_long_term_pic_num);
    std::memset(s->long_term_frame_idx, 0, sizeof s->long_term_frame_idx);
    std::memset(s->max_long_term_frame_idx_plus1, 0, sizeof s->max_long_term_frame_idx_plus1);
}

// Separate from ClearMarking because the base commands are cleared only where RefBasePicMarking is
// about to read them; elsewhere they keep their values.
void ClearBaseMarking(ZelH264DecSLyrData *s)
{
    s->adaptive_ref_base_pic_marking_mode_flag = 0;
    std::memset(s->memory_management_base_control_operation, 0, sizeof s->memory_management_base_control_operation);
    std::memset(s->difference_of_base_pic_nums_minus1, 0, sizeof s->difference_of_base_pic_nums_minus1);
    std::memset(s->long_term_base_pic_num, 0, sizeof s->long_term_base_pic_num);
}

// The part both slice headers share, up to redundant_pic_cnt; result 0 or 18, or a refusal.
ZelH264Status CommonHeader(Reader &r, const ZelH264DecSpsEntry *spsList, const ZelH264DecPpsEntry *ppsList,
                           ZelH264DecSLyrData *s, ZelH264DecContext *ctx, bool svc, ZelH264Status *result)
{
    ZelH264SliceHeader &sh = ctx->slice.sh;
    // Its range can't be checked yet: the picture size is known only after the parameter sets have
    // been found through the id read further on.
    const ZelUint32 firstMb = r.Ue();
    if (r.malformed) return Malformed();
    const ZelUint32 rawType = r.Ue();
    if (r.malformed) return Malformed();
    // The values 5 to 9 name the same types as 0 to 4, so 7 becomes 2.
    ZelUint32 type = rawType > 4 ? rawType - 5 : rawType;
    if (svc) type += ZEL_H264_SLICE_SVC_OFFSET;
    const bool supported = rawType <= 9 && (svc ? (type == ZEL_H264_SLICE_EP || type == ZEL_H264_SLICE_EI)
                                                : (type == ZEL_H264_SLICE_P || type == ZEL_H264_SLICE_I));
    if (!supported) {
        // Above 9 the reduced type means nothing, so the log shows the raw value instead.
        ZEL_DEC_LOG("%s: %u", "Unsupported slice type", rawType <= 9 ? type : rawType);
        return ZEL_H264_STATUS_UnsupportedSliceType;
    }
    sh.slice_type = ZelUint8(type);
    const ZelUint32 ppsId = r.Ue();
    // Must come before the id is used as an index into ppsList.
    ZEL_DEC_CHECK(ppsId < ZEL_H264_DEC_MAX_PPS, "pic_parameter_set_id", ppsId);
    const ZelH264DecPpsEntry &ppsEntry = ppsList[ppsId];
    // This index is formed before either received flag is tested, so the mask holds it to 0 to 31
    // even for an entry that was never filled.
    const ZelH264DecSpsEntry &spsEntry = spsList[ppsEntry.pps.seq_parameter_set_id & 31u];
    // ZelGetPpsRbsp checks only the range of the SPS id, so a PPS may be stored before its SPS.
    // The pair is tested here, at first use.
    if (!ppsEntry.received || !spsEntry.received) {
        ZEL_DEC_LOG("%s: %s %u", ZelH264GetErrorString(ZEL_H264_STATUS_NoInitialParameter),
                    ppsEntry.received ? "SPS" : "PPS",
                    ppsEntry.received ? ZelUint(ppsEntry.pps.seq_parameter_set_id) : ZelUint(ppsId));
        return ZEL_H264_STATUS_NoInitialParameter;
    }
    // Both pointers lead into the caller's lists and are kept in the layer below, so the lists
    // must outlive that use.
    const ZelH264Sps *sps = &spsEntry.sps;
    const ZelH264Pps *pps = &ppsEntry.pps;
    // The sizes are stored minus 1: 119 and 67 give 120 by 68, or 8160 macroblocks, and
    // first_mb_in_slice may then be 0 to 8159.
    const ZelUint32 mbWidth = sps->pic_width_in_mbs_minus1 + 1u, mbHeight = sps->pic_height_in_map_units_minus1 + 1u;
    ZEL_DEC_CHECK(firstMb < mbWidth * mbHeight, "first_mb_in_slice", firstMb);
    sh.first_mb_in_slice = ZelUint16(firstMb);
    if (svc) {
        // The same level limit has two outcomes: an SVC slice is refused here, while an AVC slice
        // below is only logged and parsing goes on.
        if (sps->level_idc > 51) {
            ZEL_DEC_LOG("Unsupported profile_idc (%u) or level_idc (%u) for the EL, decoding might have problems",
                        ZelUint(sps->profile_idc), ZelUint(sps->level_idc));
            return ZEL_H264_STATUS_UnsupportedSps;
        }
    } else if (sps->profile_idc != 66 || sps->level_idc > 51) {
        ZEL_DEC_LOG("Not fully supported profile_idc (%u) or level_idc (%u) for the BL, decoding might have problems",
                    ZelUint(sps->profile_idc), ZelUint(sps->level_idc));
    }
    // Must run before s->sps is replaced below. The outcome goes out through result and not as the
    // return value, since a status other than Success would stop the caller in the middle of the
    // header. The layer's width and height are compared but not updated here.
    const bool same = s->sps == sps && s->mbWidth == mbWidth && s->mbHeight == mbHeight;
    *result = same ? ZEL_H264_STATUS_Success : ZEL_H264_STATUS_SpsChanged;
    s->sps = sps;
    s->pps = pps;
    // The layer may still have the old size until the caller rebuilds it on 18.
    ctx->mbsLeft = ZelInt32(mbWidth * mbHeight) - ZelInt32(firstMb);
    // ZelGetSpsRbspToTheList limits the stored value to 12, so the width is 4 to 16 bits and the
    // cast keeps all of them.
    sh.frame_num = ZelUint16(r.U(sps->log2_max_frame_num_minus4 + 4u));
    // Either mark counts: NAL unit type 5, or the idr_flag in the NAL header data.
    const bool idr = s->nalHeader.nal_unit_type == 5 || s->nalHeader.idr_flag;
    if (idr) {
        const ZelUint32 v = r.Ue();
        ZEL_DEC_CHECK(v <= 0xFFFF, "idr_pic_id", v);
        s->idr_pic_id = ZelUint16(v);
    }
    // Type 0 sends the low bits of the order count, type 1 sends differences unless the SPS says
    // they are always zero, and any other type sends nothing here.
    if (sps->pic_order_cnt_type == 0) {
        s->pic_order_cnt_lsb = ZelUint16(r.U(sps->log2_max_pic_order_cnt_lsb_minus4 + 4u));
        if (pps->bottom_field_pic_order_in_frame_present_flag) s->delta_pic_order_cnt_bottom = r.Se();
    } else if (sps->pic_order_cnt_type == 1 && !sps->delta_pic_order_always_zero_flag) {
        s->delta_pic_order_cnt[0] = r.Se();
        if (pps->bottom_field_pic_order_in_frame_present_flag) s->delta_pic_order_cnt[1] = r.Se();
    }
    // The value is dropped, but it must be read so that the next field starts at the right bit.
    if (pps->redundant_pic_cnt_present_flag) r.Ue();
    // One check covers the optional reads above, because the flag sticks.
    if (r.malformed) return Malformed();
    // Values for headers that lack these fields: no skipping, and the full coefficient range 0 to
    // 15. ZelGetSliceHeaderSvc overwrites them when the stream carries them.
    sh.slice_skip_flag = 0;
    sh.scan_idx_start = 0;
    sh.scan_idx_end = 15;
    // Left alone for AVC, since ZelGetPrefixNalUnitRbsp sets the same field from the prefix NAL
    // unit.
    if (svc) s->store_ref_base_pic_flag = 0;
    return ZEL_H264_STATUS_Success;
}

// num_ref_idx_active_override_flag and the count it may override.
ZelH264Status ActiveReferences(Reader &r, const ZelH264Pps *pps, ZelH264SliceHeader &sh)
{
    sh.num_ref_idx_active_override_flag = ZelUint8(r.U(1));
    const ZelUint32 n = sh.num_ref_idx_active_override_flag ? r.Ue() : pps->num_ref_idx_l0_default_active_minus1;
    // Applies to the PPS default too. A PPS may store up to 31, so a default of 20 is accepted
    // there, yet a slice that uses it without an override is refused here.
    ZEL_DEC_CHECK(n <= 15, "num_ref_idx_l0_active_minus1", n);
    sh.num_ref_idx_l0_active_minus1 = ZelUint8(n);
    return ZEL_H264_STATUS_Success;
}

// cabac_init_idc, slice_qp_delta and the deblocking fields.
ZelH264Status QpAndDeblocking(Reader &r, const ZelH264Pps *pps, ZelH264DecContext *ctx, bool intra)
{
    ZelH264SliceHeader &sh = ctx->slice.sh;
    sh.cabac_init_idc = 0;
    // The field exists only for CABAC slices that are not intra; otherwise the 0 set above stands.
    if (pps->entropy_coding_mode_flag && !intra) {
        const ZelUint32 v = r.Ue();
        ZEL_DEC_CHECK(v <= 2, "cabac_init_idc", v);
        sh.cabac_init_idc = ZelUint8(v);
    }
    const ZelInt32 delta = r.Se();
    if (r.malformed) return Malformed();
    // The sum is taken in 8 bits without sign: a negative QP reads as a large one.
    const ZelUint8 qp = ZelUint8(26 + pps->pic_init_qp_minus26 + delta);
    // The range of delta has to be tested as well as the QP, because the 8-bit sum wraps: with a
    // PPS value of 0, a delta of 256 gives 282, which wraps to 26 and would look valid. A delta of
    // -30 gives -4, which reads as 252 and fails the first test.
    if (qp > 51 || delta < -128 || delta > 127) {
        ZEL_DEC_LOG("Invalid slice_qp_delta (%d) resulting in invalid QP value of %u", delta, ZelUint(qp));
        return ZEL_H264_STATUS_InvalidQp;
    }
    sh.slice_qp_delta = ZelInt8(delta);
    ctx->sliceQpY = qp;
    // These stand when the PPS sends no deblocking control: filter on, both offsets zero.
    sh.disable_deblocking_filter_idc = 0;
    sh.slice_alpha_c0_offset_div2 = 0;
    sh.slice_beta_offset_div2 = 0;
    if (pps->deblocking_filter_control_present_flag) {
        const ZelUint32 idc = r.Ue();
        ZEL_DEC_CHECK(idc <= 6, "disable_deblocking_filter_idc", idc);
        sh.disable_deblocking_filter_idc = ZelUint8(idc);
        // A value of 1 turns the filter off, and then no offsets follow in the stream.
        if (idc != 1) {
            const ZelInt32 a = r.Se(), b = r.Se();
            ZEL_DEC_CHECK(a >= -6 && a <= 6, "slice_alpha_c0_offset_div2", a);
            ZEL_DEC_CHECK(b >= -6 && b <= 6, "slice_beta_offset_div2", b);
            sh.slice_alpha_c0_offset_div2 = ZelInt8(a);
            sh.slice_beta_offset_div2 = ZelInt8(b);
        }
    }
    return ZEL_H264_STATUS_Success;
}

// The header's length, and the slice data that must follow it.
ZelH264Status Finish(const ZelBitstream *bs, ZelUint start, ZelUint *headerBits, ZelH264Status result)
{
    // Stored before the check below, so the length is set even if the slice data is missing. A
    // caller that doesn't need it passes null.
    if (headerBits != nullptr) *headerBits = bs->bitPos - start;
    if (bs->bytePos >= bs->size) {
        ZEL_DEC_LOG("Invalid bitstream: no more bits to read after the slice header");
        return ZEL_H264_STATUS_InvalidBitstream;
    }
    // Still carries SpsChanged from CommonHeader, now that the whole header has been read.
    return result;
}

// Returns from the enclosing function on any status but Success, and evaluates the expression
// once. The do/while form lets it stand as the body of an if without braces.
#define ZEL_DEC_TRY(expr)                                                                                              \
    do {                                                                                                               \
        const ZelH264Status st_ = (expr);                                                                              \
        if (st_ != ZEL_H264_STATUS_Success) return st_;                                                                \
    } while (0)

} // namespace

extern "C" {

// Filled in by ZelH264DecoderRegisterLogCategory_ and read by each ZEL_DEC_LOG.
ZelInt zelH264DecoderLogCategory = -1;

// CommonHeader compares profile_idc with the same number as a literal, so the two have to change
// together.
ZelUint8 ZelH264DecoderGetProfileIdc(void) { return 66; }
ZelUint8 ZelH264DecoderGetSvcProfileIdc(void) { return 83; }
ZelUint8 ZelH264DecoderGetLevelIdc(void) { return 50; }

// The result of the registration is dropped and true returned, so a failed registration is not
// reported to the start table.
ZelBool ZelH264DecoderRegisterLogCategory_(void)
{
    (void)ZelLogRegisterCategoryInto(&zelH264DecoderLogCategory, "ZelH264Decoder", "H264 decoder related log");
    return true;
}

ZelBool ZelH264DecoderInitialize(void)
{
    return ZelInitTableInitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount);
}

void ZelH264DecoderUninitialize(void)
{
    ZelInitTableUninitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount);
}

// The result tells three cases apart: -1 for an unusable id, with *chosen left untouched; 0 for a
// set that failed, with *chosen at its entry; otherwise the number of bits.
ZelInt32 ZelGetSpsRbspToTheList(ZelBitstream *bs, ZelH264DecSpsEntry *list, ZelH264DecSpsEntry **chosen,
                                ZelBool subset)
{
    // The id is needed to pick the entry before the real parse, so it is read ahead: 24 bits hold
    // the profile, the constraint flags and the level, and the id follows. The saved state is then
    // put back, because ZelH264HighLevelGetSpsRbsp reads from the start.
    const ZelBitstream start = *bs;
    ZelH264GetBits(bs, 24);
    ZelUint32 id = 0;
    const bool read = ZelH264GetUe32(bs, &id) != 0;
    *bs = start;
    if (!read || id >= ZEL_H264_DEC_MAX_SPS) {
        ZEL_DEC_LOG("Invalid SPS ID");
        return -1;
    }
    ZelH264DecSpsEntry *entry = &list[id];
    *chosen = entry;
    // Cleared before the parse writes into the entry, so a failure leaves it marked unusable and
    // CommonHeader refuses slices that refer to it.
    entry->received = 0;
    ZelUint bits = 0;
    const ZelH264SpsStatus st = ZelH264HighLevelGetSpsRbsp(bs, &entry->sps, subset, &bits);
    if (st != ZEL_H264_SPS_STATUS_Ok) {
        ZEL_DEC_LOG("%s", ZelH264GetSpsErrorString(st));
        return 0;
    }
    // The slice header reads frame_num and pic_order_cnt_lsb with these widths: 16 bits at most.
    if (entry->sps.log2_max_frame_num_minus4 > 12 || entry->sps.log2_max_pic_order_cnt_lsb_minus4 > 12) {
        ZEL_DEC_LOG("Invalid log2_max_frame_num_minus4 (%u) or log2_max_pic_order_cnt_lsb_minus4 (%u)",
                    ZelUint(entry->sps.log2_max_frame_num_minus4), ZelUint(entry->sps.log2_max_pic_order_cnt_lsb_minus4));
        return 0;
    }
    entry->received = bits != 0;
    return ZelInt32(bits);
}

// Returns the bits consumed, or 0 on failure. *chosen stays null if the id itself is bad; after
// that it points at the entry even when the parse fails.
ZelUint ZelGetPpsRbsp(ZelBitstream *bs, ZelH264DecPpsEntry *list, ZelH264DecPpsEntry **chosen)
{
    const ZelUint start = bs->bitPos;
    Reader r{bs};
    *chosen = nullptr;
    const ZelUint32 id = r.Ue();
    if (r.malformed || id >= ZEL_H264_DEC_MAX_PPS) {
        ZEL_DEC_LOG("Invalid PPS ID");
        return 0;
    }
    ZelH264DecPpsEntry *entry = &list[id];
    *chosen = entry;
    // Clears received along with the fields, so each early return below leaves the entry unusable.
    // Optional fields that are not sent read as 0.
    std::memset(entry, 0, sizeof *entry);
    ZelH264Pps &p = entry->pps;
    p.pic_parameter_set_id = ZelUint8(id);
    const ZelUint32 spsId = r.Ue();
    if (r.malformed || spsId >= ZEL_H264_DEC_MAX_SPS) {
        ZEL_DEC_LOG("Invalid SPS ID");
        return 0;
    }
    p.seq_parameter_set_id = ZelUint8(spsId);
    p.entropy_coding_mode_flag = ZelUint8(r.U(1));
    p.bottom_field_pic_order_in_frame_present_flag = ZelUint8(r.U(1));
    // The count is sent minus 1, so 0 means one slice group, the only case accepted. A malformed
    // code also reads as 0, which is why the flag is tested too.
    if (r.Ue() != 0 || r.malformed) {
        ZEL_DEC_LOG("Unsupported number of slice groups");
        return 0;
    }
    const ZelUint32 l0 = r.Ue(), l1 = r.Ue();
    if (r.malformed || l0 > 31 || l1 > 31) {
        ZEL_DEC_LOG("Invalid num_ref_idx_default_active_minus1 (%u, %u)", l0, l1);
        return 0;
    }
    p.num_ref_idx_l0_default_active_minus1 = ZelUint8(l0);
    p.num_ref_idx_l1_default_active_minus1 = ZelUint8(l1);
    p.weighted_pred_flag = ZelUint8(r.U(1));
    p.weighted_bipred_idc = ZelUint8(r.U(2));
    const ZelInt32 qp = r.Se();
    r.Se(); // pic_init_qs_minus26: no SP or SI slices
    const ZelInt32 chroma = r.Se();
    // The limits keep 26 plus this value within 0 to 51. The flag covers the three signed reads
    // above; the chroma offset is clamped below instead of refused.
    if (r.malformed || qp < -26 || qp > 25) {
        ZEL_DEC_LOG("Invalid pic_init_qp_minus26 (%d)", qp);
        return 0;
    }
    p.pic_init_qp_minus26 = ZelInt8(qp);
    p.chroma_qp_index_offset = ClampChromaOffset(chroma);
    // Used when the optional tail is absent; the tail, if present, replaces it.
    p.second_chroma_qp_index_offset = p.chroma_qp_index_offset;
    p.deblocking_filter_control_present_flag = ZelUint8(r.U(1));
    p.constrained_intra_pred_flag = ZelUint8(r.U(1));
    p.redundant_pic_cnt_present_flag = ZelUint8(r.U(1));
    // No flag announces these last fields: their presence is known only from data being left
    // before the stop bit.
    if (MoreRbspData(bs)) {
        p.transform_8x8_mode_flag = ZelUint8(r.U(1));
        p.pic_scaling_matrix_present_flag = ZelUint8(r.U(1));
        if (p.pic_scaling_matrix_present_flag)
            for (int i = 0; i < 6 + 2 * p.transform_8x8_mode_flag; ++i) {
                // Lists 0 to 5 are 4x4. Lists 6 and 7 are sent only with the 8x8 transform and go
                // to scalingList8x8[0] and [1].
                p.pic_scaling_list_present_flag[i] = ZelUint8(r.U(1));
                if (p.pic_scaling_list_present_flag[i] &&
                    !(i < 6 ? ScalingList(r, p.scalingList4x4[i], 16) : ScalingList(r, p.scalingList8x8[i - 6], 64))) {
                    ZEL_DEC_LOG("Invalid scaling list %d", i);
                    return 0;
                }
            }
        const ZelInt32 second = r.Se();
        if (r.malformed) {
            ZEL_DEC_LOG("Invalid second_chroma_qp_index_offset");
            return 0;
        }
        p.second_chroma_qp_index_offset = ClampChromaOffset(second);
    }
    // Skipped before the length is taken, so the returned count includes the trailing bits.
    ZelSkipRbspTrailingBits(bs);
    entry->received = 1;
    return bs->bitPos - start;
}

// Fills the base picture fields that an AVC slice header does not carry. With nal_ref_idc at 0
// nothing but the trailing bits is consumed and the store flag is 0.
ZelH264Status ZelGetPrefixNalUnitRbsp(ZelBitstream *bs, ZelH264DecSLyrData *s)
{
    Reader r{bs};
    s->store_ref_base_pic_flag = 0;
    if (s->nalHeader.nal_ref_idc != 0) {
        s->store_ref_base_pic_flag = ZelUint8(r.U(1));
        if ((s->store_ref_base_pic_flag || s->nalHeader.use_ref_base_pic_flag) && !s->nalHeader.idr_flag) {
            ClearBaseMarking(s);
            const ZelH264Status st = RefBasePicMarking(r, s);
            // The helper is shared with the SVC slice header and reports a bad value as a slice
            // header error; there is no slice header here, so the status is changed.
            if (st == ZEL_H264_STATUS_InvalidSliceHeader) return ZEL_H264_STATUS_InvalidBitstream;
            if (st != ZEL_H264_STATUS_Success) return st;
        }
        if (r.U(1) != 0) {
            ZEL_DEC_LOG("Decoding of prefix_nal_unit_additional_extension_flag is not supported");
            return ZEL_H264_STATUS_PrefixNalExtensionNotSupported;
        }
    }
    ZelSkipRbspTrailingBits(bs);
    return ZEL_H264_STATUS_Success;
}

// Expects ctx->slice.bitstream to stand at the first bit of the header, and leaves it at the slice
// data on success. SpsChanged also means that the header was read in full.
ZelH264Status ZelGetSliceHeaderAvc(const ZelH264DecSpsEntry *spsList, const ZelH264DecPpsEntry *ppsList,
                                   ZelH264DecSLyrData *s, ZelH264DecContext *ctx, ZelUint *headerBits)
{
    ZelBitstream *bs = &ctx->slice.bitstream;
    const ZelUint start = bs->bitPos;
    Reader r{bs};
    ZelH264Status result = ZEL_H264_STATUS_Success;
    ZEL_DEC_TRY(CommonHeader(r, spsList, ppsList, s, ctx, false, &result));
    ZelH264SliceHeader &sh = ctx->slice.sh;
    const bool intra = sh.slice_type == ZEL_H264_SLICE_I;
    ClearMarking(s);
    // An intra slice sends no reference count, so these zeros replace what the previous slice
    // left.
    sh.num_ref_idx_active_override_flag = 0;
    sh.num_ref_idx_l0_active_minus1 = 0;
    if (!intra) {
        ZEL_DEC_TRY(ActiveReferences(r, s->pps, sh));
        ZEL_DEC_TRY(ListModification(r, s));
        // Must follow ActiveReferences, which sets the number of entries to read. Without the PPS
        // flag s->weights is not written, so the flag has to be consulted before the table is
        // used.
        if (s->pps->weighted_pred_flag) ZEL_DEC_TRY(PredWeightTable(r, &s->weights, sh.num_ref_idx_l0_active_minus1));
    }
    // The marking syntax is present only for pictures that are used as references.
    if (s->nalHeader.nal_ref_idc != 0)
        ZEL_DEC_TRY(RefPicMarking(r, s, s->nalHeader.nal_unit_type == 5 || s->nalHeader.idr_flag));
    ZEL_DEC_TRY(QpAndDeblocking(r, s->pps, ctx, intra));
    return Finish(bs, start, headerBits, result);
}

ZelH264Status ZelGetSliceHeaderSvc(const ZelH264DecSpsEntry *spsList, const ZelH264DecPpsEntry *ppsList,
                                   ZelH264DecSLyrData *s, ZelH264DecContext *ctx, ZelUint *headerBits)
{
    ZelBitstream *bs = &ctx->slice.bitstream;
    const ZelUint start = bs->bitPos;
    Reader r{bs};
    ZelH264Status result = ZEL_H264_STATUS_Success;
    ZEL_DEC_TRY(CommonHeader(r, spsList, ppsList, s, ctx, true, &result));
    ZelH264SliceHeader &sh = ctx->slice.sh;
    const ZelH264Sps *sps = s->sps;
    const ZelH264Pps *pps = s->pps;
    const ZelH264SvcNalHeader &nal = s->nalHeader;
    const bool intra = sh.slice_type == ZEL_H264_SLICE_EI;
    // The reference and marking fields are sent only at quality 0. Higher quality slices skip this
    // block and leave what the structures already hold.
    if (nal.quality_id == 0) {
        ClearMarking(s);
        if (!intra) {
            ZEL_DEC_TRY(ActiveReferences(r, pps, sh));
            ZEL_DEC_TRY(ListModification(r, s));
            if (pps->weighted_pred_flag) {
                // Without inter-layer prediction no bit is read and the slice sends its own table.
                // Otherwise the bit chooses between its own table and a copy of the reference
                // layer's.
                ctx->base_pred_weight_table_flag = nal.no_inter_layer_pred_flag ? 0 : ZelUint8(r.U(1));
                if (!ctx->base_pred_weight_table_flag)
                    ZEL_DEC_TRY(PredWeightTable(r, &s->weights, sh.num_ref_idx_l0_active_minus1));
                else if (s->refLayer != nullptr)
                    s->weights = s->refLayer->weights;
            }
        }
        if (nal.nal_ref_idc != 0) {
            ZEL_DEC_TRY(RefPicMarking(r, s, nal.idr_flag != 0));
            if (!sps->slice_header_restriction_flag) {
                s->store_ref_base_pic_flag = ZelUint8(r.U(1));
                // The commands are present if the base picture is stored or used for reference,
                // but never for an IDR picture.
                if ((s->store_ref_base_pic_flag || nal.use_ref_base_pic_flag) && !nal.idr_flag) {
                    ClearBaseMarking(s);
                    ZEL_DEC_TRY(RefBasePicMarking(r, s));
                }
            }
        }
    }
    ZEL_DEC_TRY(QpAndDeblocking(r, pps, ctx, intra));
    // The quality takes the low four bits: dependency 1 with quality 2 gives 18.
    s->dqId = ZelUint8(nal.dependency_id * 16u + nal.quality_id);
    if (!nal.no_inter_layer_pred_flag) {
        if (nal.quality_id > 0) {
            // A refinement refers to the quality just below it, 18 to 17, so nothing is read. The
            // subtraction can't wrap, as quality is above 0 here.
            s->ref_layer_dq_id = ZelUint8(s->dqId - 1);
            ctx->ref_layer_chroma_phase_x_plus1_flag = sps->chroma_phase_x_plus1_flag;
            ctx->ref_layer_chroma_phase_y_plus1 = sps->chroma_phase_y_plus1;
        } else {
            const ZelUint32 refDq = r.Ue();
            // A layer may refer only to a lower one. This also refuses any reference from dqId 0.
            ZEL_DEC_CHECK(refDq < s->dqId, "ref_layer_dq_id", refDq);
            s->ref_layer_dq_id = ZelUint8(refDq);
            s->disable_deblocking_filter_idc_inter_layer = 0;
            s->inter_layer_slice_alpha_c0_offset_div2 = 0;
            s->inter_layer_slice_beta_offset_div2 = 0;
            if (sps->inter_layer_deblocking_filter_control_present_flag) {
                const ZelUint32 idc = r.Ue();
                ZEL_DEC_CHECK(idc <= 6, "disable_inter_layer_deblocking_filter_idc", idc);
                s->disable_deblocking_filter_idc_inter_layer = ZelUint8(idc);
                if (idc != 1) {
                    const ZelInt32 a = r.Se(), b = r.Se();
                    ZEL_DEC_CHECK(a >= -6 && a <= 6, "inter_layer_slice_alpha_c0_offset_div2", a);
                    ZEL_DEC_CHECK(b >= -6 && b <= 6, "inter_layer_slice_beta_offset_div2", b);
                    s->inter_layer_slice_alpha_c0_offset_div2 = ZelInt8(a);
                    s->inter_layer_slice_beta_offset_div2 = ZelInt8(b);
                }
            }
            s->constrained_intra_resampling_flag = ZelUint8(r.U(1));
            // Sequence-wide values first; the block below replaces them when the slice sends its
            // own geometry.
            ctx->ref_layer_chroma_phase_x_plus1_flag = sps->seq_ref_layer_chroma_phase_x_plus1_flag;
            ctx->ref_layer_chroma_phase_y_plus1 = sps->seq_ref_layer_chroma_phase_y_plus1;
            ctx->scaled_ref_layer_left_offset = sps->seq_scaled_ref_layer_left_offset;
            ctx->scaled_ref_layer_top_offset = sps->seq_scaled_ref_layer_top_offset;
            ctx->scaled_ref_layer_right_offset = sps->seq_scaled_ref_layer_right_offset;
            ctx->scaled_ref_layer_bottom_offset = sps->seq_scaled_ref_layer_bottom_offset;
            if (sps->extended_spatial_scalability_idc == 2) {
                ctx->ref_layer_chroma_phase_x_plus1_flag = ZelUint8(r.U(1));
                ctx->ref_layer_chroma_phase_y_plus1 = ZelUint8(r.U(2));
                // Held in 32 bits so the range can be tested before narrowing, and stored only
                // after all four have passed.
                ZelInt32 off[4];
                for (ZelInt32 &o : off) {
                    o = r.Se();
                    ZEL_DEC_CHECK(o >= -32768 && o <= 32767, "scaled_ref_layer_offset", o);
                }
                ctx->scaled_ref_layer_left_offset = ZelInt16(off[0]);
                ctx->scaled_ref_layer_top_offset = ZelInt16(off[1]);
                ctx->scaled_ref_layer_right_offset = ZelInt16(off[2]);
                ctx->scaled_ref_layer_bottom_offset = ZelInt16(off[3]);
            }
            // Tested after both sources, so it covers sequence and slice values alike. An offset
            // of 16 or -8 passes and 4 is refused.
            if (ctx->scaled_ref_layer_left_offset % 8 != 0 || ctx->scaled_ref_layer_top_offset % 8 != 0) {
                ZEL_DEC_LOG("Unsupported scaled ref layer offset: left (%u), top (%u)",
                            ZelUint(ctx->scaled_ref_layer_left_offset), ZelUint(ctx->scaled_ref_layer_top_offset));
                return ZEL_H264_STATUS_UnknownError34;
            }
        }
        sh.slice_skip_flag = ZelUint8(r.U(1));
        if (sh.slice_skip_flag) {
            const ZelUint32 n = r.Ue();
            // mbsLeft comes from CommonHeader: with 8160 macroblocks and a first one of 8100 it is
            // 60, so the value may be at most 59. It is at least 1, so the cast keeps it.
            ZEL_DEC_CHECK(n < ZelUint32(ctx->mbsLeft), "num_mbs_in_slice_minus1", n);
            sh.num_mbs_in_slice_minus1 = ZelUint16(n);
        } else {
            // Values for the flags that may not be sent; the conditional reads below replace them.
            sh.default_base_mode_flag = 0;
            sh.adaptive_motion_prediction_flag = 1;
            sh.default_motion_prediction_flag = 0;
            sh.default_residual_prediction_flag = 0;
            sh.adaptive_base_mode_flag = ZelUint8(r.U(1));
            if (!sh.adaptive_base_mode_flag) sh.default_base_mode_flag = ZelUint8(r.U(1));
            // The motion flags are sent only if base mode is not the default. Reading 0 and then 1
            // for the base mode pair therefore skips straight to the residual flags.
            if (!sh.default_base_mode_flag) {
                sh.adaptive_motion_prediction_flag = ZelUint8(r.U(1));
                if (!sh.adaptive_motion_prediction_flag) sh.default_motion_prediction_flag = ZelUint8(r.U(1));
            }
            sh.adaptive_residual_prediction_flag = ZelUint8(r.U(1));
            if (!sh.adaptive_residual_prediction_flag) sh.default_residual_prediction_flag = ZelUint8(r.U(1));
        }
        // Either a bit of this slice or, if the SPS does not make it adaptive, the sequence-wide
        // value with nothing read.
        s->tcoeff_level_prediction_flag = sps->adaptive_tcoeff_level_prediction_flag
                                              ? ZelUint8(r.U(1))
                                              : sps->seq_tcoeff_level_prediction_flag;
    }
    // When these bits are absent, the range 0 to 15 set by CommonHeader stays in force.
    if (!sps->slice_header_restriction_flag && !sh.slice_skip_flag) {
        sh.scan_idx_start = ZelUint8(r.U(4));
        sh.scan_idx_end = ZelUint8(r.U(4));
        // Equal limits are accepted and mean a range of one position; a range that runs backwards
        // is refused.
        ZEL_DEC_CHECK(sh.scan_idx_end >= sh.scan_idx_start, "scan_idx_end", sh.scan_idx_end);
    }
    if (r.malformed) return Malformed();
    return Finish(bs, start, headerBits, result);
}

} // extern "C"
