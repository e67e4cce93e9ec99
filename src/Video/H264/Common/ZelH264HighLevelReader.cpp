// Readers of the high-level syntax: NAL unit headers, RBSP extraction, SPS with VUI and HRD, and
// SEI messages. Every field read is bounded by the reader's bufSize (the RBSP length): a field
// that would run past it refuses the input instead of reading beyond.
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Video/H264/Common/ZelH264HighLevel.h"

namespace {

// A bounded bit reader over a ZelBitstream with a sticky failure: once a read fails, every
// later read yields 0 and the caller checks ok() at the points where it decides.
class BitReader {
public:
    // The position lives in the ZelBitstream, so start_ is kept only to measure what this reader,
    // and any nested reader on the same stream, has used. A second BitReader opened on the stream
    // moves this one along too, but its failure stays its own and has to be passed back by a
    // return value.
    explicit BitReader(ZelBitstream *bs) : bs_(bs), start_(bs->bitPos) {}

    bool ok() const { return ok_; }
    void fail() { ok_ = false; }
    ZelUint consumed() const { return bs_->bitPos - start_; }
    // The total is computed in 64 bits because bufSize * 8 can exceed a 32-bit value. A position
    // at or past the end gives 0 rather than a wrapped difference.
    ZelUint bitsLeft() const
    {
        const ZelUint64 total = ZelUint64{bs_->bufSize} * 8u;
        return bs_->bitPos >= total ? 0u : static_cast<ZelUint>(total - bs_->bitPos);
    }

    // Reads n bits, most significant first, for n up to 32. A refused read leaves the position
    // where it was, and n = 0 yields 0 without touching the buffer.
    ZelUint u(ZelUint n)
    {
        if (!ok_ || n > bitsLeft()) {
            ok_ = false;
            return 0;
        }
        ZelUint v = 0;
        ZelUint pos = bs_->bitPos;
        // Each pass takes what is left of the current byte, so at most 8 bits, and no shift
        // reaches the width of the type. With bitPos 6 and n = 4, the first pass takes the low 2
        // bits of byte 0, the second the high 2 bits of byte 1, and v joins them in that order.
        for (ZelUint left = n; left != 0;) {
            const ZelUint inByte = 8u - (pos & 7u);
            const ZelUint take = left < inByte ? left : inByte;
            const ZelUint byte = bs_->buf[pos >> 3];
            v = (v << take) | ((byte >> (inByte - take)) & ((1u << take) - 1u));
            pos += take;
            left -= take;
        }
        Seek(pos);
        return v;
    }
    ZelUint8 flag() { return static_cast<ZelUint8>(u(1)); }

    // ue(v) up to 31 leading zeros (values up to 2^32 - 2); more are refused.
    ZelUint ue()
    {
        if (!ok_) return 0;
        ZelUint zeros = 0;
        for (;;) {
            // The test comes before each bit is read, so 31 zeros followed by a one pass, and a
            // 32nd zero is refused on the next turn. A run of zeros to the end of the buffer stops
            // here as well.
            if (bitsLeft() == 0 || zeros > 31) {
                ok_ = false;
                return 0;
            }
            if (u(1) != 0) break;
            ++zeros;
        }
        if (zeros == 0) return 0;
        // For the bits 00101, zeros is 2 and info is 1, giving 4 - 1 + 1 = 4. If the info bits are
        // cut off, info is 0 and the function still returns 2^zeros - 1, so callers test ok()
        // before they act on the value.
        const ZelUint info = u(zeros);
        return static_cast<ZelUint>((ZelUint64{1} << zeros) - 1u + info);
    }
    // ue(v) into a field of `max` at most: a larger value is refused.
    ZelUint ueMax(ZelUint max)
    {
        // A value over the limit has already been consumed when it is refused, so the position
        // stands after it. The caller gets 0 and the sticky failure, not a clamped value.
        const ZelUint v = ue();
        if (v > max) ok_ = false;
        return ok_ ? v : 0;
    }
    ZelUint8 ue8() { return static_cast<ZelUint8>(ueMax(0xFF)); }
    ZelUint16 ue16() { return static_cast<ZelUint16>(ueMax(0xFFFF)); }

    ZelInt8 se8()
    {
        ZelInt8 v = 0;
        // The signed readers work on the stream itself rather than through u(), and a return of 0
        // is taken as failure. They are skipped after an earlier failure, which keeps the failure
        // sticky across both kinds of read.
        if (ok_ && ZelGetSe8(bs_, &v) == 0) ok_ = false;
        return ok_ ? v : 0;
    }
    ZelInt16 se16()
    {
        ZelInt16 v = 0;
        if (ok_ && ZelGetSe16(bs_, &v) == 0) ok_ = false;
        return ok_ ? v : 0;
    }
    ZelInt32 se32()
    {
        ZelInt32 v = 0;
        if (ok_ && ZelGetSe32(bs_, &v) == 0) ok_ = false;
        return ok_ ? v : 0;
    }

    // Skips to the next byte boundary (the bits are not checked).
    void align()
    {
        // Rounds up to a multiple of 8, so 13 becomes 16 and 16 stays. The end of the buffer is
        // itself such a multiple, so a position inside the buffer is not carried past it.
        if ((bs_->bitPos & 7u) != 0) Seek((bs_->bitPos + 7u) & ~7u);
    }
    // Bits read, or 0 when a read failed.
    ZelUint result() const { return ok_ ? consumed() : 0u; }

private:
    // Keeps the three position fields of the stream in step. Other code here reads bytePos and
    // lastByteBit directly, for example the NAL header reader, so updating bitPos alone would
    // leave them stale.
    void Seek(ZelUint pos)
    {
        bs_->bitPos = pos;
        bs_->bytePos = pos >> 3;
        bs_->lastByteBit = pos & 7u;
    }

    ZelBitstream *bs_;
    ZelUint start_;
    bool ok_ = true;
};

// Tells whether the SPS carries the chroma format, bit depth, transform bypass and scaling list
// fields after its id. For a profile not listed here the parser goes straight on to the frame
// number field, so this choice decides how all later bits are read.
bool HasChromaFormatSyntax(ZelUint8 profile)
{
    return profile == 83 || profile == 86 || profile == 100 || profile == 110 || profile == 122;
}

// The whole-byte counterpart of BitReader::Seek, for code that walks bytes without a BitReader. It
// does no bounds check, so callers pass a position they have already compared with the buffer
// size.
void SetReaderBytePos(ZelBitstream *bs, ZelUint bytePos)
{
    bs->bytePos = bytePos;
    bs->bitPos = bytePos * 8u;
    bs->lastByteBit = 0;
}

// Adds up bytes until one differs from 0xFF, the coding of both SEI payload type and size. FF FF
// 05 gives 255 + 255 + 5 = 515 and returns 24 bits. If the data ends after an 0xFF, *value is 0
// and so is the return value, while a real zero value still returns 8.
ZelUint ReadFfCoded(ZelBitstream *bs, ZelUint *value)
{
    if (value == nullptr) return 0;
    BitReader r(bs);
    ZelUint sum = 0;
    for (;;) {
        const ZelUint b = r.u(8);
        if (!r.ok()) break;
        sum += b;
        if (b != 0xFF) break;
    }
    *value = r.ok() ? sum : 0;
    return r.result();
}

} // namespace

extern "C" {

/* ---------------------------------------------------------------- NAL units */

ZelH264Status ZelH264HighLevelGetNalHeader(ZelBitstream *bs, ZelUint8 *nal_ref_idc, ZelUint8 *nal_unit_type, ZelBool annexB)
{
    *nal_ref_idc = 0; // defined whatever the input
    *nal_unit_type = 0;
    // The header is read as whole bytes, so a reader standing inside a byte is refused before
    // anything moves.
    if (bs->lastByteBit != 0) return ZEL_H264_STATUS_InvalidNalByte;
    const ZelUint8 *buf = bs->buf;
    const ZelUint end = bs->bufSize;
    ZelUint pos = bs->bytePos;
    if (annexB) {
        while (pos < end && end - pos > 2 && buf[pos] == 0 && buf[pos + 1] == 0 && buf[pos + 2] == 0) ++pos;
        // Four bytes are the three of the start code and the header itself. The zeros skipped
        // above are leading padding: 00 00 00 01 67 is first advanced by one byte, and then 00 00
        // 01 matches.
        if (pos >= end || end - pos < 4) return ZEL_H264_STATUS_IncompleteNalUnit;
        if (buf[pos] != 0 || buf[pos + 1] != 0 || buf[pos + 2] != 1) return ZEL_H264_STATUS_InvalidNalByte;
        pos += 3;
    }
    if (pos >= end) return ZEL_H264_STATUS_IncompleteNalUnit;
    const ZelUint8 header = buf[pos];
    // The header byte is consumed before its top bit is checked, so a header with that bit set
    // leaves the reader after it and both outputs at 0. The earlier failures leave the position
    // alone. A byte of 0x67 splits into nal_ref_idc 3 and nal_unit_type 7.
    SetReaderBytePos(bs, pos + 1);
    if (header & 0x80) return ZEL_H264_STATUS_InvalidNalByte;
    *nal_ref_idc = static_cast<ZelUint8>((header >> 5) & 3u);
    *nal_unit_type = static_cast<ZelUint8>(header & 31u);
    return ZEL_H264_STATUS_Success;
}

ZelH264Status ZelH264HighLevelGetNalHeaderSvcExtension(ZelBitstream *bs, ZelH264NalHeader *hdr)
{
    BitReader r(bs);
    // The widths below add up to exactly 24 bits, so this one test covers all of the reads and
    // none is checked on its own. When it fails, hdr is left untouched. A change to any width has
    // to be matched here.
    if (r.bitsLeft() < 24) return ZEL_H264_STATUS_InvalidBitstream;
    r.u(1); // svc_extension_flag
    hdr->idr_flag = r.flag();
    hdr->priority_id = static_cast<ZelUint8>(r.u(6));
    hdr->no_inter_layer_pred_flag = r.flag();
    hdr->dependency_id = static_cast<ZelUint8>(r.u(3));
    hdr->quality_id = static_cast<ZelUint8>(r.u(4));
    hdr->temporal_id = static_cast<ZelUint8>(r.u(3));
    hdr->use_ref_base_pic_flag = r.flag();
    hdr->discardable_flag = r.flag();
    hdr->output_flag = r.flag();
    r.u(2); // reserved_three_2bits
    return ZEL_H264_STATUS_Success;
}

ZelH264Status ZelH264HighLevelGetRbsp(ZelBitstream *in, ZelBitstream *out, ZelUint8 *nal_ref_idc, ZelUint8 *nal_unit_type,
                                      ZelUint8 *moreNalUnits, ZelBool annexB)
{
    // Copies the unit's payload into out with the emulation prevention bytes removed, up to the
    // next start code or the end of the input. The search for a start code does not depend on
    // annexB, which affects only how the header is found.
    const ZelH264Status header = ZelH264HighLevelGetNalHeader(in, nal_ref_idc, nal_unit_type, annexB);
    // buf and bufSize of out are used as the destination further down, so this call has to leave
    // both in place.
    ZelBitstreamDestruct(out);
    out->size = 0;
    *moreNalUnits = 0;
    const ZelUint end = in->bufSize;
    // A valid header with nothing behind it returns Success here with out->size at 0. A caller
    // that needs a payload therefore looks at the size as well as the status.
    if (header != ZEL_H264_STATUS_Success || in->bytePos >= end) return header;

    const ZelUint8 *src = in->buf;
    ZelUint8 *dst = out->buf;
    const ZelUint room = out->bufSize;
    ZelUint pos = in->bytePos, n = 0;
    bool startCode = false;
    while (end - pos > 2) {
#if defined(__SSE2__)
        // Sixteen bytes none of which is zero start no start code and no emulation prevention:
        // copied at once, while they fit and the byte after them still has two bytes after it.
        while (end - pos >= 19 && room - n >= 16) {
            const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + pos));
            // Any zero in the chunk hands over to the scalar code, which handles one byte or one
            // escape sequence before the wide copy is tried again. The bound of 19 leaves at least
            // three bytes after a copied chunk, which the scalar reads of pos, pos + 1 and pos + 2
            // rely on.
            if (_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, _mm_setzero_si128())) != 0) break;
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + n), chunk);
            pos += 16;
            n += 16;
        }
#endif
        const ZelUint8 b0 = src[pos], b1 = src[pos + 1], b2 = src[pos + 2];
        // Three zeros in a row match this test but none of the branches inside, so the first zero
        // is copied as data and the window moves by one. For 00 00 00 01 that copies one zero and
        // then finds the start code; the extra zero is removed by the trimming at the end.
        if (b0 == 0 && b1 == 0 && b2 <= 3) {
            if (b2 == 1) {
                startCode = true;
                break;
            }
            if (b2 == 2) return ZEL_H264_STATUS_InvalidNalByte;
            if (b2 == 3) { // an emulation prevention byte follows two zeros
                // Both zeros are written together and all three source bytes are skipped, so the
                // search starts afresh after the 03. Thus 00 00 03 00 00 03 yields four zeros, and
                // 00 00 03 01 yields 00 00 01 without being taken for a start code.
                if (room - n < 2) return ZEL_H264_STATUS_DataBufferTooSmall;
                dst[n++] = 0;
                dst[n++] = 0;
                pos += 3;
                continue;
            }
        }
        if (n >= room) return ZEL_H264_STATUS_DataBufferTooSmall;
        dst[n++] = b0;
        ++pos;
    }
    if (startCode) {
        // pos is still on the start code, so more than 4 bytes means the start code, a header and
        // at least one payload byte. A remainder of 00 00 01 68 is 4 bytes long and does not count
        // as another unit.
        if (end - pos > 4) *moreNalUnits = 1;
    } else {
        // Fewer than three bytes remain here, too few for a start code or an escape sequence, so
        // they are copied as they are.
        for (; pos < end; ++pos) {
            if (n >= room) return ZEL_H264_STATUS_DataBufferTooSmall;
            dst[n++] = src[pos];
        }
    }
    // The input is left on the next start code, or at its end, so that a further call with annexB
    // can go on from there. The error returns inside the copy skip this step: the input then
    // stands just after the header and out->size stays 0.
    SetReaderBytePos(in, pos);
    while (n > 0 && dst[n - 1] == 0) --n; // trailing_zero_8bits, cabac_zero_word
    out->size = n;
    // The position of out is set to the end of the written bytes, not to their beginning. Code
    // that parses the result from this same object has to rewind it first.
    out->bitPos = 8u * n;
    out->bytePos = n;
    out->lastByteBit = 0;
    return n == 0 ? ZEL_H264_STATUS_IncompleteNalUnit : ZEL_H264_STATUS_Success;
}

ZelH264Status ZelH264HighLevelGetRbspFromDataBuffer(const ZelDataBuffer *in, ZelDataBuffer *out, ZelUint8 *nal_ref_idc,
                                                    ZelUint8 *nal_unit_type, ZelUint8 *moreNalUnits, ZelBool annexB)
{
    if (in->length > ZEL_H264_MAX_RBSP_BYTES || out->length > ZEL_H264_MAX_RBSP_BYTES)
        return ZEL_H264_STATUS_BitstreamTooLarge;
    ZelUint capacity = 0;
    // The room runs from data to the end of the block, not from the start of the block: with a
    // capacity of 4096 and data 64 bytes in, 4032 bytes can be written. Without an impl the
    // capacity is 0 and any payload is refused as too large for the buffer.
    if (out->impl != nullptr)
        capacity = out->impl->capacity - static_cast<ZelUint>(out->data - ZelDataBufferImplBytes_(out->impl));
    if (capacity > ZEL_H264_MAX_RBSP_BYTES) capacity = ZEL_H264_MAX_RBSP_BYTES; // the copy needs no more
    ZelBitstream src, dst;
    ZelBitstreamConstruct(&src, in->data, in->length, 0);
    ZelBitstreamConstruct(&dst, out->data, capacity, 0);
    // The header is read once on a copy of the reader because ZelH264HighLevelGetRbsp returns
    // header and copy failures through the same status. InvalidNalByte, for one, can come from a
    // bad header or from 00 00 02 in the payload, and the test below treats the two differently.
    ZelBitstream probe = src;
    const ZelH264Status header = ZelH264HighLevelGetNalHeader(&probe, nal_ref_idc, nal_unit_type, annexB);
    const ZelH264Status status = ZelH264HighLevelGetRbsp(&src, &dst, nal_ref_idc, nal_unit_type, moreNalUnits, annexB);
    // No RBSP, whether the header failed or nothing followed it, is an incomplete unit; a copy
    // that failed on its way keeps its own status.
    if (dst.size == 0 && (header != ZEL_H264_STATUS_Success || status == ZEL_H264_STATUS_Success ||
                          status == ZEL_H264_STATUS_IncompleteNalUnit))
        return ZEL_H264_STATUS_IncompleteNalUnit;
    if (status != ZEL_H264_STATUS_Success) return status;
    // The length of out changes only on success. After a failed copy the bytes of out may already
    // be partly overwritten while its length still describes the old content.
    out->length = dst.size;
    out->bitPos += 8;
    return ZEL_H264_STATUS_Success;
}

/* ---------------------------------------------------------------- SPS */

ZelUint ZelH264HighLevelGetHrd(ZelH264Hrd *hrd, ZelBitstream *bs)
{
    // A return of 0 means failure; a successful parse uses at least 32 bits, so the two cannot be
    // confused. The caller's reader does not see a failure that happens here and has to test the
    // return value.
    BitReader r(bs);
    const ZelUint count = r.ue();
    if (!r.ok()) return 0;
    if (count >= ZEL_H264_MAX_CPB_CNT) { // the schedule arrays hold 32 entries
        // The refused count is still stored, capped at 255, and can then be larger than the
        // schedule arrays. It must not be used as a loop bound unless the function returned a
        // nonzero value.
        hrd->cpb_cnt_minus1 = static_cast<ZelUint8>(count > 0xFF ? 0xFF : count);
        return 0;
    }
    hrd->cpb_cnt_minus1 = static_cast<ZelUint8>(count);
    hrd->bit_rate_scale = static_cast<ZelUint8>(r.u(4));
    hrd->cpb_size_scale = static_cast<ZelUint8>(r.u(4));
    // The coded count is one less than the number of entries, so 0 reads one schedule and 31 fills
    // all 32. The loop needs no check of its own: it is bounded by count, and a failure inside it
    // turns the final result into 0.
    for (ZelUint i = 0; i <= count; ++i) {
        hrd->bit_rate_value_minus1[i] = r.ue();
        hrd->cpb_size_value_minus1[i] = r.ue();
        hrd->cbr_flag[i] = r.flag();
    }
    hrd->initial_cpb_removal_delay_length_minus1 = static_cast<ZelUint8>(r.u(5));
    hrd->cpb_removal_delay_length_minus1 = static_cast<ZelUint8>(r.u(5));
    hrd->dpb_output_delay_length_minus1 = static_cast<ZelUint8>(r.u(5));
    hrd->time_offset_length = static_cast<ZelUint8>(r.u(5));
    return r.result();
}

ZelUint ZelH264HighLevelGetVui(ZelH264Vui *vui, ZelBitstream *bs)
{
    // Fields behind a presence flag that is 0 are not written, so the caller clears the structure
    // beforehand if it wants zeros there. After a failed read the flags come back as 0, which
    // skips their optional parts until the failure is reported.
    BitReader r(bs);
    vui->aspect_ratio_info_present_flag = r.flag();
    if (vui->aspect_ratio_info_present_flag) {
        vui->aspect_ratio_idc = static_cast<ZelUint8>(r.u(8));
        // The value 255 means that the sample aspect ratio is written out as an explicit width and
        // height; for other values those two fields are not in the stream.
        if (vui->aspect_ratio_idc == 255) {
            vui->sar_width = static_cast<ZelUint16>(r.u(16));
            vui->sar_height = static_cast<ZelUint16>(r.u(16));
        }
    }
    vui->overscan_info_present_flag = r.flag();
    if (vui->overscan_info_present_flag) vui->overscan_appropriate_flag = r.flag();
    vui->video_signal_type_present_flag = r.flag();
    if (vui->video_signal_type_present_flag) {
        vui->video_format = static_cast<ZelUint8>(r.u(3));
        vui->video_full_range_flag = r.flag();
        vui->colour_description_present_flag = r.flag();
        if (vui->colour_description_present_flag) {
            vui->colour_primaries = static_cast<ZelUint8>(r.u(8));
            vui->transfer_characteristics = static_cast<ZelUint8>(r.u(8));
            vui->matrix_coefficients = static_cast<ZelUint8>(r.u(8));
        }
    }
    vui->chroma_loc_info_present_flag = r.flag();
    if (vui->chroma_loc_info_present_flag) {
        vui->chroma_sample_loc_type_top_field = r.ue8();
        vui->chroma_sample_loc_type_bottom_field = r.ue8();
    }
    vui->timing_info_present_flag = r.flag();
    if (vui->timing_info_present_flag) {
        vui->num_units_in_tick = r.u(32);
        vui->time_scale = r.u(32);
        vui->fixed_frame_rate_flag = r.flag();
    }
    vui->nal_hrd_parameters_present_flag = r.flag();
    if (!r.ok()) return 0;
    // The HRD parser opens its own reader on the same stream. On success the shared position has
    // moved, so r continues after the HRD and counts its bits too; on failure r still says ok,
    // which is why the return value is tested here.
    if (vui->nal_hrd_parameters_present_flag && ZelH264HighLevelGetHrd(&vui->nalHrd, bs) == 0) return 0;
    vui->vcl_hrd_parameters_present_flag = r.flag();
    if (!r.ok()) return 0;
    if (vui->vcl_hrd_parameters_present_flag && ZelH264HighLevelGetHrd(&vui->vclHrd, bs) == 0) return 0;
    // This flag is in the stream once if either HRD is present, and not once for each. Reading it
    // unconditionally would shift the fields that follow.
    if (vui->nal_hrd_parameters_present_flag || vui->vcl_hrd_parameters_present_flag) vui->low_delay_hrd_flag = r.flag();
    vui->pic_struct_present_flag = r.flag();
    vui->bitstream_restriction_flag = r.flag();
    if (vui->bitstream_restriction_flag) {
        vui->motion_vectors_over_pic_boundaries_flag = r.flag();
        vui->max_bytes_per_pic_denom = r.ue8();
        vui->max_bits_per_mb_denom = r.ue8();
        vui->log2_max_mv_length_horizontal = r.ue8();
        vui->log2_max_mv_length_vertical = r.ue8();
        vui->max_num_reorder_frames = r.ue8();
        vui->max_dec_frame_buffering = r.ue8();
    }
    return r.result();
}

ZelH264SpsStatus ZelH264HighLevelGetSpsRbsp(ZelBitstream *bs, ZelH264Sps *sps, ZelBool subset, ZelUint *bitsRead)
{
    BitReader r(bs);
    // The first four fields go to locals so that a truncated start or an id above 31 leaves *sps
    // as it was. From the memset on, an error return leaves the structure cleared and partly
    // filled, so its content is meaningful only with an Ok status.
    const ZelUint8 profile = static_cast<ZelUint8>(r.u(8));
    const ZelUint constraints = r.u(8);
    const ZelUint8 level = static_cast<ZelUint8>(r.u(8));
    const ZelUint id = r.ue();
    if (!r.ok()) return ZEL_H264_SPS_STATUS_GeneralError;
    if (id > 31) return ZEL_H264_SPS_STATUS_InvalidSpsId;

    std::memset(sps, 0, sizeof *sps);
    sps->profile_idc = profile;
    sps->level_idc = level;
    sps->seq_parameter_set_id = static_cast<ZelUint8>(id);
    // The first constraint flag is the top bit of the byte, which puts flag 5 at bit 2: a byte of
    // 0x04 sets it. The other flags are not kept.
    sps->constraint_set5_flag = static_cast<ZelUint8>((constraints >> 2) & 1u);

    if (HasChromaFormatSyntax(profile)) {
        const ZelUint chromaFormat = r.ue();
        // Accepts 4:2:0 only, and the two depth checks below accept only 8 bits. r.ok() is tested
        // first because a failed read returns 0, which would otherwise be reported as an
        // unsupported format instead of falling through to GeneralError.
        if (r.ok() && chromaFormat != 1) return ZEL_H264_SPS_STATUS_UnsupportedChromaFormat;
        const ZelUint lumaDepth = r.ue();
        if (r.ok() && lumaDepth != 0) return ZEL_H264_SPS_STATUS_UnsupportedLumaBitDepth;
        const ZelUint chromaDepth = r.ue();
        if (r.ok() && chromaDepth != 0) return ZEL_H264_SPS_STATUS_UnsupportedChromaBitDepth;
        if (r.flag() != 0) return ZEL_H264_SPS_STATUS_TransformBypass;
        sps->seq_scaling_matrix_present_flag = r.flag();
        if (sps->seq_scaling_matrix_present_flag) {
            // The lists are parsed to reach the fields after them; their deltas are kept.
            for (ZelUint i = 0; i < 8 && r.ok(); ++i) {
                sps->seq_scaling_list_present_flag[i] = r.flag();
                if (!sps->seq_scaling_list_present_flag[i]) continue;
                // Lists 0 to 5 have 16 entries and lists 6 and 7 have 64, so the index into the
                // second array starts again at 0.
                ZelInt8 *list = i < 6 ? sps->scalingList4x4[i] : sps->scalingList8x8[i - 6];
                const ZelUint size = i < 6 ? 16u : 64u;
                ZelUint last = 8, next = 8;
                for (ZelUint j = 0; j < size && next != 0 && r.ok(); ++j) {
                    const ZelInt8 delta = r.se8();
                    list[j] = delta;
                    // The running scale matters only for finding the end of the list, since
                    // list[j] holds the delta. Adding 256 keeps the sum from going negative: 8
                    // with a delta of 10 gives 274 % 256 = 18, and 8 with a delta of -8 gives 0. A
                    // zero ends the list early, and the entries not read stay 0 from the memset.
                    next = static_cast<ZelUint>(static_cast<ZelInt>(last) + delta + 256) % 256u;
                    if (next != 0) last = next;
                }
            }
        }
        if (!r.ok()) return ZEL_H264_SPS_STATUS_GeneralError;
    }

    const ZelUint log2MaxFrameNum = r.ue();
    if (!r.ok()) return ZEL_H264_SPS_STATUS_GeneralError;
    // The stored value is 4 less than the number of bits, so the limit of 12 stands for 16-bit
    // frame numbers.
    if (log2MaxFrameNum > 12) return ZEL_H264_SPS_STATUS_MaxFrameNumTooLarge;
    sps->log2_max_frame_num_minus4 = static_cast<ZelUint8>(log2MaxFrameNum);

    const ZelUint pocType = r.ue();
    if (!r.ok() || pocType > 2) return ZEL_H264_SPS_STATUS_GeneralError;
    sps->pic_order_cnt_type = static_cast<ZelUint8>(pocType);
    if (pocType == 0) {
        sps->log2_max_pic_order_cnt_lsb_minus4 = r.ue8();
    } else if (pocType == 1) {
        sps->delta_pic_order_always_zero_flag = r.flag();
        sps->offset_for_non_ref_pic = r.se32();
        sps->offset_for_top_to_bottom_field = r.se32();
        // The 8-bit limit keeps the cycle loop at 255 turns or fewer. An unbounded count here
        // would drive the writes to offset_for_ref_frame.
        sps->num_ref_frames_in_pic_order_cnt_cycle = r.ue8();
        ZelUint32 sum = 0; // wraps like the 32-bit sum it stands for
        for (ZelUint i = 0; i < sps->num_ref_frames_in_pic_order_cnt_cycle && r.ok(); ++i) {
            sps->offset_for_ref_frame[i] = r.se32();
            // The sum is unsigned because signed overflow is undefined in C++, and the offsets
            // come straight from the stream. Offsets of 4 and -2 still add up to 2 after the
            // conversion back.
            sum += static_cast<ZelUint32>(sps->offset_for_ref_frame[i]);
        }
        sps->expectedDeltaPerPicOrderCntCycle = static_cast<ZelInt32>(sum);
    }
    if (!r.ok()) return ZEL_H264_SPS_STATUS_GeneralError;

    // More than 16 reference frames is refused. The failure is sticky, so it surfaces at the next
    // ok() check as GeneralError.
    sps->max_num_ref_frames = static_cast<ZelUint8>(r.ueMax(16));
    sps->gaps_in_frame_num_value_allowed_flag = r.flag();
    sps->pic_width_in_mbs_minus1 = r.ue16();
    sps->pic_height_in_map_units_minus1 = r.ue16();
    const ZelUint8 frameMbsOnly = r.flag();
    if (!r.ok()) return ZEL_H264_SPS_STATUS_GeneralError;
    // The ok() test stands before this one because a failed flag reads as 0 and would be reported
    // as field coding. With frames only, a map unit is one row of macroblocks: a height field of
    // 67 means 68 rows, or 1088 luma lines.
    if (!frameMbsOnly) return ZEL_H264_SPS_STATUS_FieldCoding;
    sps->direct_8x8_inference_flag = r.flag();
    sps->frame_cropping_flag = r.flag();
    // The offsets are stored as coded, not in pixels. For 4:2:0 frames one unit is two luma
    // samples, so a bottom offset of 4 cuts 8 lines and turns 1088 into 1080.
    if (sps->frame_cropping_flag) {
        sps->frame_crop_left_offset = r.ue16();
        sps->frame_crop_right_offset = r.ue16();
        sps->frame_crop_top_offset = r.ue16();
        sps->frame_crop_bottom_offset = r.ue16();
    }
    sps->vui_parameters_present_flag = r.flag();
    if (!r.ok()) return ZEL_H264_SPS_STATUS_GeneralError;
    if (sps->vui_parameters_present_flag) {
        // The VUI parser runs its own reader on bs, so r goes on from wherever it stopped, and its
        // bits are part of the count reported at the end. Its failure is visible only through the
        // returned 0.
        if (ZelH264HighLevelGetVui(&sps->vui, bs) == 0) return ZEL_H264_SPS_STATUS_GeneralError;
    } else {
        std::memset(&sps->vui, 0, sizeof sps->vui);
    }

    sps->seq_tcoeff_level_prediction_flag = 0;
    if (subset) {
        sps->inter_layer_deblocking_filter_control_present_flag = r.flag();
        sps->extended_spatial_scalability_idc = static_cast<ZelUint8>(r.u(2));
        sps->chroma_phase_x_plus1_flag = r.flag();
        sps->chroma_phase_y_plus1 = static_cast<ZelUint8>(r.u(2));
        // Only the value 1 carries reference layer phases and offsets in the SPS. For the other
        // values the phases are taken from the layer's own chroma phase, and the four offsets keep
        // the 0 from the memset.
        if (sps->extended_spatial_scalability_idc == 1) {
            sps->seq_ref_layer_chroma_phase_x_plus1_flag = r.flag();
            sps->seq_ref_layer_chroma_phase_y_plus1 = static_cast<ZelUint8>(r.u(2));
            sps->seq_scaled_ref_layer_left_offset = r.se16();
            sps->seq_scaled_ref_layer_top_offset = r.se16();
            sps->seq_scaled_ref_layer_right_offset = r.se16();
            sps->seq_scaled_ref_layer_bottom_offset = r.se16();
        } else {
            sps->seq_ref_layer_chroma_phase_x_plus1_flag = sps->chroma_phase_x_plus1_flag;
            sps->seq_ref_layer_chroma_phase_y_plus1 = sps->chroma_phase_y_plus1;
        }
        sps->seq_tcoeff_level_prediction_flag = r.flag();
        if (sps->seq_tcoeff_level_prediction_flag) sps->adaptive_tcoeff_level_prediction_flag = r.flag();
        sps->slice_header_restriction_flag = r.flag();
        sps->svc_vui_parameters_present_flag = r.flag();
        if (!r.ok()) return ZEL_H264_SPS_STATUS_GeneralError;
        // The SVC VUI extension is not read: what follows it stays unknown.
        if (sps->svc_vui_parameters_present_flag) return ZEL_H264_SPS_STATUS_Ok;
        const ZelUint8 extension2 = r.flag();
        if (!r.ok()) return ZEL_H264_SPS_STATUS_GeneralError;
        // Extension data would follow a set flag, and nothing here can parse it, so the SPS is
        // refused rather than returned with an unknown tail.
        if (extension2) return ZEL_H264_SPS_STATUS_UnsupportedExtension2;
    }
    r.u(1); // rbsp_stop_one_bit
    if (!r.ok()) return ZEL_H264_SPS_STATUS_GeneralError;
    r.align();
    // Written on this path alone. The error returns and the early Ok for an SPS with an SVC VUI
    // leave *bitsRead unchanged, so a caller that passes a pointer sets the value beforehand. For
    // a stream that starts on a byte boundary the count is a multiple of 8, such as 96 when the
    // stop bit is the 93rd bit.
    if (bitsRead != nullptr) *bitsRead = r.consumed();
    return ZEL_H264_SPS_STATUS_Ok;
}

/* ---------------------------------------------------------------- SEI */

ZelUint ZelH264HighLevelGetSeiPayloadType(ZelBitstream *bs, ZelUint *value) { return ReadFfCoded(bs, value); }
ZelUint ZelH264HighLevelGetSeiPayloadSize(ZelBitstream *bs, ZelUint *value) { return ReadFfCoded(bs, value); }

// payloadSize covers the 16-byte identifier and the data after it, so 20 means 4 data bytes and a
// return of 160 bits. The record must be initialised before its first use, since capacity, data
// and allocator are read before they are written.
ZelUint ZelH264HighLevelGetUserDataUnregistered(ZelH264UserDataUnregistered *ud, ZelBitstream *bs, ZelUint payloadSize)
{
    if (payloadSize < 16) return 0;
    BitReader r(bs);
    const ZelUint n = payloadSize - 16u;
    // Nothing is allocated for bytes that are not there.
    if (ZelUint64{payloadSize} * 8u > r.bitsLeft() || (bs->bitPos & 7u) != 0) return 0;
    // The buffer is reused while it is large enough, so capacity can exceed size. It is released
    // with the capacity it was allocated with, and the fields are cleared before the new
    // allocation, so a failure leaves an empty record and no dangling pointer.
    if (ud->capacity < n) {
        if (ud->capacity != 0) ZelAllocatorDeallocate(ud->allocator, ud->data, ud->capacity);
        ud->data = nullptr;
        ud->size = ud->capacity = 0;
        if (ud->allocator == nullptr) return 0;
        ud->data = static_cast<ZelUint8 *>(ZelAllocatorAllocate(ud->allocator, n));
        if (ud->data == nullptr) return 0;
        ud->capacity = n;
    }
    for (ZelUint i = 0; i < 16; ++i) ud->uuid_iso_iec_11578[i] = static_cast<ZelUint8>(r.u(8));
    for (ZelUint i = 0; i < n; ++i) ud->data[i] = static_cast<ZelUint8>(r.u(8));
    ud->size = n;
    return r.ok() ? 8u * payloadSize : 0u;
}

namespace {

// Works on the caller's reader, so a failure anywhere also shows up in the caller's result. Most
// fields are stored unchecked, while the counts that drive loops are tested before use. Fields
// whose flag is off keep what the record held before.
bool GetScalabilityLayer(ZelH264ScalabilityInfo *si, ZelH264ScalabilityLayer *l, BitReader &r)
{
    l->layer_id = r.ue16();
    l->priority_id = static_cast<ZelUint8>(r.u(6));
    l->discardable_flag = r.flag();
    l->dependency_id = static_cast<ZelUint8>(r.u(3));
    l->quality_id = static_cast<ZelUint8>(r.u(4));
    l->temporal_id = static_cast<ZelUint8>(r.u(3));
    l->sub_pic_layer_flag = r.flag();
    l->sub_region_layer_flag = r.flag();
    l->iroi_division_info_present_flag = r.flag();
    l->profile_level_info_present_flag = r.flag();
    l->bitrate_info_present_flag = r.flag();
    l->frm_rate_info_present_flag = r.flag();
    l->frm_size_info_present_flag = r.flag();
    l->layer_dependency_info_present_flag = r.flag();
    l->parameter_sets_info_present_flag = r.flag();
    l->bitstream_restriction_info_present_flag = r.flag();
    l->exact_inter_layer_pred_flag = r.flag();
    if (l->sub_pic_layer_flag || l->iroi_division_info_present_flag) l->exact_sample_value_match_flag = r.flag();
    l->layer_conversion_flag = r.flag();
    l->layer_output_flag = r.flag();
    // The field is 24 bits wide and the cast keeps its last byte, the level: 0x53001F is stored as
    // 0x1F, level 31.
    if (l->profile_level_info_present_flag) l->layerLevelIdc = static_cast<ZelUint8>(r.u(24));
    if (l->bitrate_info_present_flag) {
        l->avg_bitrate = static_cast<ZelUint16>(r.u(16));
        l->max_bitrate_layer = static_cast<ZelUint16>(r.u(16));
        l->max_bitrate_layer_representation = static_cast<ZelUint16>(r.u(16));
        l->max_bitrate_calc_window = static_cast<ZelUint16>(r.u(16));
    }
    if (l->frm_rate_info_present_flag) {
        l->constant_frm_rate_idc = static_cast<ZelUint8>(r.u(2));
        l->avg_frm_rate = static_cast<ZelUint16>(r.u(16));
    }
    if (l->frm_size_info_present_flag || l->iroi_division_info_present_flag) {
        l->frm_width_in_mbs_minus1 = r.ue16();
        l->frm_height_in_mbs_minus1 = r.ue16();
    }
    if (l->sub_region_layer_flag) {
        l->base_region_layer_id = r.ue16();
        l->dynamic_rect_flag = r.flag();
        if (!l->dynamic_rect_flag) {
            l->horizontal_offset = static_cast<ZelUint16>(r.u(16));
            l->vertical_offset = static_cast<ZelUint16>(r.u(16));
            l->region_width = static_cast<ZelUint16>(r.u(16));
            l->region_height = static_cast<ZelUint16>(r.u(16));
        }
    }
    if (l->sub_pic_layer_flag) l->roi_id = r.ue16();
    if (l->iroi_division_info_present_flag) {
        l->iroi_grid_flag = r.flag();
        if (l->iroi_grid_flag) {
            l->grid_width_in_mbs_minus1 = r.ue16();
            l->grid_height_in_mbs_minus1 = r.ue16();
        } else {
            l->num_rois_minus1 = r.ue16();
            // The record has room for one region, so a coded count other than 0, meaning more than
            // one region, refuses the whole message.
            if (!r.ok() || l->num_rois_minus1 != 0) return false;
            l->first_mb_in_roi = r.ue16();
            l->roi_width_in_mbs_minus1 = r.ue16();
            l->roi_height_in_mbs_minus1 = r.ue16();
        }
    }
    if (l->layer_dependency_info_present_flag) {
        const ZelUint count = r.ue();
        if (!r.ok() || count > ZEL_H264_SEI_MAX_LAYERS) return false;
        l->num_directly_dependent_layers = static_cast<ZelUint16>(count);
        for (ZelUint j = 0; j < count; ++j) {
            l->directly_dependent_layer_id_delta_minus1[j] = r.ue16();
            // Each delta counts back from this layer's own id, less one: layer 5 with a coded 1
            // depends on layer 3. The result is cut to 16 bits, so layer 0 with a coded 0 gives
            // 65535.
            l->directlyDependentLayerId[j] =
                static_cast<ZelUint16>(l->layer_id - l->directly_dependent_layer_id_delta_minus1[j] - 1);
        }
    } else {
        const ZelUint16 delta = r.ue16();
        l->layer_dependency_info_src_layer_id_delta = delta;
        // The dependencies come from an earlier layer of the message.
        if (r.ok() && l->layer_id >= delta) {
            const ZelUint src = ZelUint{l->layer_id} - delta;
            // The id of the source layer is used as an index into si->layers, so it must lie
            // within the allocated entries. A source that is this very record is skipped, since
            // memcpy must not be given overlapping ranges. A source that cannot be used leaves the
            // ids as they were and does not refuse the message.
            if (src < ZEL_H264_SEI_MAX_LAYERS && src < si->numAllocatedLayers && si->layers[src] != nullptr &&
                si->layers[src] != l) {
                const ZelUint n = l->num_directly_dependent_layers < ZEL_H264_SEI_MAX_LAYERS
                                      ? l->num_directly_dependent_layers
                                      : ZEL_H264_SEI_MAX_LAYERS;
                std::memcpy(l->directlyDependentLayerId, si->layers[src]->directlyDependentLayerId, n * sizeof(ZelUint16));
            }
        }
    }
    if (l->parameter_sets_info_present_flag) {
        // Each count is followed by its value plus one deltas.
        const ZelUint numSps = r.ue();
        // The limits of 31 here and below, and 255 for the picture parameter sets, bound the loops
        // that fill the delta arrays. As the loops run up to and including the count, a coded 0
        // still reads one delta.
        if (!r.ok() || numSps > 31) return false;
        l->num_seq_parameter_sets = static_cast<ZelUint16>(numSps);
        for (ZelUint j = 0; j <= numSps; ++j) l->seq_parameter_set_id_delta[j] = r.ue16();
        const ZelUint numSubset = r.ue();
        if (!r.ok() || numSubset > 31) return false;
        l->num_subset_seq_parameter_sets = static_cast<ZelUint16>(numSubset);
        for (ZelUint j = 0; j <= numSubset; ++j) l->subset_seq_parameter_set_id_delta[j] = r.ue16();
        const ZelUint numPps = r.ue();
        if (!r.ok() || numPps > 255) return false;
        l->num_pic_parameter_sets_minus1 = static_cast<ZelUint16>(numPps);
        for (ZelUint j = 0; j <= numPps; ++j) l->pic_parameter_set_id_delta[j] = r.ue16();
    } else {
        l->parameter_sets_info_src_layer_id_delta = r.ue16();
    }
    if (l->bitstream_restriction_info_present_flag) {
        l->motion_vectors_over_pic_boundaries_flag = r.flag();
        l->max_bytes_per_pic_denom = r.ue16();
        l->max_bits_per_mb_denom = r.ue16();
        l->log2_max_mv_length_horizontal = r.ue16();
        l->log2_max_mv_length_vertical = r.ue16();
        l->max_num_reorder_frames = r.ue16();
        l->max_dec_frame_buffering = r.ue16();
    }
    if (l->layer_conversion_flag) {
        l->conversion_type_idc = r.ue16();
        for (ZelUint j = 0; j < 2; ++j) {
            l->rewriting_info_flag[j] = r.flag();
            if (l->rewriting_info_flag[j]) {
                l->rewriting_profile_level_idc[j] = static_cast<ZelUint16>(r.u(24));
                l->rewriting_avg_bitrate[j] = static_cast<ZelUint16>(r.u(16));
                l->rewriting_max_bitrate[j] = static_cast<ZelUint16>(r.u(16));
            }
        }
    }
    return r.ok();
}

} // namespace

ZelUint ZelH264HighLevelGetScalabilityInfo(ZelH264ScalabilityInfo *si, ZelBitstream *bs)
{
    BitReader r(bs);
    const ZelUint8 nesting = r.flag();
    const ZelUint8 priorityInfo = r.flag();
    const ZelUint8 prioritySetting = r.flag();
    const ZelUint numMinus1 = r.ue();
    if (!r.ok() || numMinus1 >= ZEL_H264_SEI_MAX_LAYERS) return 0;
    // Layers are allocated on top of those kept from earlier messages: with 2 in place and
    // numMinus1 = 4, entries 2, 3 and 4 are added. Existing records are reused without being
    // cleared.
    if (numMinus1 >= si->numAllocatedLayers) {
        if (si->allocator == nullptr) return 0;
        const ZelUint first = si->numAllocatedLayers;
        for (ZelUint i = first; i <= numMinus1; ++i) {
            void *block = ZelAllocatorAllocate(si->allocator, sizeof(ZelH264ScalabilityLayer));
            if (block == nullptr) {
                // Only the blocks added by this call are given back. numAllocatedLayers has not
                // changed yet, so it still matches the pointers that remain valid.
                for (ZelUint k = first; k < i; ++k) {
                    ZelAllocatorDeallocate(si->allocator, si->layers[k], sizeof(ZelH264ScalabilityLayer));
                    si->layers[k] = nullptr;
                }
                return 0;
            }
            // The layer parser leaves out fields that are not in the stream, so a fresh block
            // needs defined values for them.
            std::memset(block, 0, sizeof(ZelH264ScalabilityLayer));
            si->layers[i] = static_cast<ZelH264ScalabilityLayer *>(block);
        }
        // Owned from here on, whatever the rest of the message holds.
        si->numAllocatedLayers = static_cast<ZelUint16>(numMinus1 + 1u);
    }
    si->temporal_id_nesting_flag = nesting;
    si->priority_layer_info_present_flag = priorityInfo;
    si->priority_id_setting_flag = prioritySetting;
    si->num_layers_minus1 = static_cast<ZelUint16>(numMinus1);
    for (ZelUint i = 0; i <= numMinus1; ++i)
        if (!GetScalabilityLayer(si, si->layers[i], r)) return 0;
    if (priorityInfo) {
        const ZelUint dIds = r.ue();
        // At most 3 dependency ids and, below, 16 entries for each are accepted. Both checks come
        // before the loops that index the pr_ arrays with these counts.
        if (!r.ok() || dIds > 2) return 0;
        si->pr_num_dIds_minus1 = static_cast<ZelUint16>(dIds);
        for (ZelUint i = 0; i <= dIds; ++i) {
            si->pr_dependency_id[i] = static_cast<ZelUint8>(r.u(3));
            const ZelUint num = r.ue();
            if (!r.ok() || num > 15) return 0;
            si->pr_num_minus1[i] = static_cast<ZelUint16>(num);
            for (ZelUint j = 0; j <= num; ++j) {
                si->pr_id[i][j] = r.ue16();
                si->pr_profile_level_idc[i][j] = r.u(24);
                si->pr_avg_bitrate[i][j] = static_cast<ZelUint16>(r.u(16));
                si->pr_max_bitrate[i][j] = static_cast<ZelUint16>(r.u(16));
            }
        }
    }
    if (prioritySetting) {
        // The loop stops at a zero byte, at the size of the array or when less than a byte
        // remains, and none of these is a failure. In the last two cases no terminating zero is
        // written, so the array must be read with its size as a bound.
        for (ZelUint i = 0; i < ZEL_H264_SEI_URI_BYTES && r.bitsLeft() >= 8; ++i) {
            si->priority_id_setting_uri[i] = static_cast<ZelUint8>(r.u(8));
            if (si->priority_id_setting_uri[i] == 0) break;
        }
    }
    // The message reader compares the returned bits with the payload size in bytes, so the padding
    // up to the byte boundary has to be counted.
    r.align();
    return r.result();
}

ZelUint ZelH264HighLevelGetLayersNotPresent(ZelH264LayersNotPresent *lnp, ZelBitstream *bs)
{
    BitReader r(bs);
    // This is a plain count, not one less than it, so 0 is valid and reads no ids. The single bit
    // of that code still gives a nonzero result of 8 after alignment.
    const ZelUint num = r.ue();
    if (!r.ok() || num >= ZEL_H264_SEI_MAX_LAYERS) return 0;
    lnp->num_layers = static_cast<ZelUint16>(num);
    for (ZelUint i = 0; i < num; ++i) lnp->layer_id[i] = r.ue16();
    r.align();
    return r.result();
}

ZelUint ZelH264HighLevelGetScalableNesting(ZelH264ScalableNesting *sn, ZelBitstream *bs)
{
    BitReader r(bs);
    sn->all_layer_representations_in_au_flag = r.flag();
    // With the flag set nothing else is read, and the other fields of the record keep their old
    // values. Otherwise one listed layer takes 1 + 1 + 7 + 3 = 12 bits, which the alignment rounds
    // up to 16.
    if (r.ok() && !sn->all_layer_representations_in_au_flag) {
        const ZelUint num = r.ue();
        if (!r.ok() || num >= ZEL_H264_SEI_MAX_LAYERS) return 0;
        sn->num_layer_representations_minus1 = static_cast<ZelUint16>(num);
        for (ZelUint i = 0; i <= num; ++i) {
            sn->sei_dependency_id[i] = static_cast<ZelUint8>(r.u(3));
            sn->sei_quality_id[i] = static_cast<ZelUint8>(r.u(4));
        }
        sn->sei_temporal_id = static_cast<ZelUint8>(r.u(3));
    }
    r.align(); // sei_nesting_zero_bit
    return r.result();
}

ZelUint ZelH264HighLevelGetTl0PicIdx(ZelUint8 *tl0, ZelBitstream *bs)
{
    BitReader r(bs);
    // The index goes into the second byte and the first is left alone, so the caller's buffer must
    // have at least two bytes.
    tl0[1] = static_cast<ZelUint8>(r.u(8));
    r.align();
    return r.result();
}

ZelUint ZelH264HighLevelGetTlSwitchingPoint(ZelH264TlSwitchingPoint *sp, ZelBitstream *bs)
{
    BitReader r(bs);
    const ZelUint num = r.ue();
    if (!r.ok() || num >= ZEL_H264_SEI_MAX_LAYERS) return 0;
    sp->numLayersMinus1 = static_cast<ZelUint16>(num);
    // Each layer takes 7 bits, so the total rarely ends on a byte boundary: two layers use 3 + 14
    // = 17 bits, and the alignment brings the result to 24.
    for (ZelUint i = 0; i <= num; ++i) {
        sp->switchDependencyId[i] = static_cast<ZelUint8>(r.u(3));
        sp->switchQualityId[i] = static_cast<ZelUint8>(r.u(4));
    }
    r.align();
    return r.result();
}

ZelUint ZelH264HighLevelGetDisplayOrientation(ZelH264DisplayOrientation *dor, ZelBitstream *bs)
{
    BitReader r(bs);
    dor->display_orientation_cancel_flag = r.flag();
    // A cancel message is this one bit plus padding, and the orientation fields of the record then
    // stay as they were. r.ok() is tested as well because a failed read also looks like a cleared
    // flag.
    if (r.ok() && !dor->display_orientation_cancel_flag) {
        dor->hor_flip = r.flag();
        dor->ver_flip = r.flag();
        dor->anticlockwise_rotation = static_cast<ZelUint16>(r.u(16));
        dor->display_orientation_repetition_period = r.ue16();
        dor->display_orientation_extension_flag = r.flag();
    }
    r.align();
    return r.result();
}

namespace {

// Walks to the message header of number `index`; false when the RBSP is malformed or ends
// before it. On success the reader is on the payload and type and size are set.
ZelH264Status WalkSei(const ZelDataBuffer *rbsp, ZelBitstream *bs, ZelUint index, ZelUint *type, ZelUint *size,
                      ZelUint *count, ZelUint *types)
{
    // Has two modes. With count set, it visits all messages, records their types and ignores
    // index; types must then hold ZEL_H264_SEI_MAX_MESSAGES entries. With count null, it stops at
    // the requested message, and running out of messages first is an error.
    const ZelUint len = rbsp->length;
    if (len > ZEL_H264_MAX_RBSP_BYTES) return ZEL_H264_STATUS_BitstreamTooLarge;
    ZelBitstreamConstruct(bs, rbsp->data, len, 0);
    for (ZelUint i = 0;; ++i) {
        if (ZelH264HighLevelGetSeiPayloadType(bs, type) == 0 || ZelH264HighLevelGetSeiPayloadSize(bs, size) == 0)
            return ZEL_H264_STATUS_InvalidSei;
        if (count != nullptr) {
            // The type is recorded before the size is checked, so *count can be above 0 even when
            // the walk ends in an error.
            if (*count >= ZEL_H264_SEI_MAX_MESSAGES) return ZEL_H264_STATUS_SeiNumTooLarge;
            types[(*count)++] = *type;
        }
        // Subtracting on this side avoids the overflow that bytePos + size could have with a huge
        // coded size. With len 10 and bytePos 2, a size of 8 fits exactly and 9 is refused.
        if (*size > len - bs->bytePos) return ZEL_H264_STATUS_InvalidSei; // checked before any skip
        // Returns before the skip, which leaves the reader on the first payload byte.
        if (count == nullptr && i == index) return ZEL_H264_STATUS_Success;
        SetReaderBytePos(bs, bs->bytePos + *size);
        const ZelUint pos = bs->bytePos;
        // The walk ends when no byte is left or when the last one is a lone 0x80. Other bytes
        // after a payload are parsed as the header of a further message.
        if (pos >= len || (pos == len - 1 && rbsp->data[pos] == 0x80)) // rbsp_trailing_bits
            return count != nullptr ? ZEL_H264_STATUS_Success : ZEL_H264_STATUS_InvalidSei;
    }
}

} // namespace

ZelH264Status ZelH264HighLevelScanSei(const ZelDataBuffer *rbsp, ZelUint *count, ZelUint *payloadTypes)
{
    *count = 0;
    ZelBitstream bs;
    ZelUint type = 0, size = 0;
    // The index of 0 has no effect here, because a non-null count makes the walk visit every
    // message.
    return WalkSei(rbsp, &bs, 0, &type, &size, count, payloadTypes);
}

ZelH264Status ZelH264HighLevelGetSeiMessage(const ZelDataBuffer *rbsp, ZelUint index, ZelUint payloadType, void *record)
{
    ZelBitstream bs;
    ZelUint type = 0, size = 0;
    const ZelH264Status walked = WalkSei(rbsp, &bs, index, &type, &size, nullptr, nullptr);
    if (walked != ZEL_H264_STATUS_Success) return walked;
    // record is an untyped pointer that the switch casts by type, so the type found in the stream
    // has to match the one the caller prepared the record for.
    if (type != payloadType) return ZEL_H264_STATUS_InvalidSei;
    // The payload reader sees its own bytes only.
    ZelBitstream payload;
    ZelBitstreamConstruct(&payload, rbsp->data + bs.bytePos, size, 0);
    ZelUint bits = 0;
    switch (type) {
    case ZEL_H264_SEI_UserDataUnregistered:
        bits = ZelH264HighLevelGetUserDataUnregistered(static_cast<ZelH264UserDataUnregistered *>(record), &payload, size);
        break;
    case ZEL_H264_SEI_ScalabilityInfo:
        bits = ZelH264HighLevelGetScalabilityInfo(static_cast<ZelH264ScalabilityInfo *>(record), &payload);
        break;
    case ZEL_H264_SEI_LayersNotPresent:
        bits = ZelH264HighLevelGetLayersNotPresent(static_cast<ZelH264LayersNotPresent *>(record), &payload);
        break;
    case ZEL_H264_SEI_ScalableNesting:
        bits = ZelH264HighLevelGetScalableNesting(static_cast<ZelH264ScalableNesting *>(record), &payload);
        break;
    case ZEL_H264_SEI_Tl0DepRepIndex:
        // Refuses a wrong size before the record is written to.
        if (size != 1) return ZEL_H264_STATUS_InvalidSei;
        bits = ZelH264HighLevelGetTl0PicIdx(static_cast<ZelUint8 *>(record), &payload);
        break;
    case ZEL_H264_SEI_TlSwitchingPoint:
        bits = ZelH264HighLevelGetTlSwitchingPoint(static_cast<ZelH264TlSwitchingPoint *>(record), &payload);
        break;
    case ZEL_H264_SEI_DisplayOrientation:
        bits = ZelH264HighLevelGetDisplayOrientation(static_cast<ZelH264DisplayOrientation *>(record), &payload);
        break;
    default:
        // A type without a parser here counts as success and leaves record untouched.
        return ZEL_H264_STATUS_Success;
    }
    // The parser has to use up the payload exactly: a cancelled display orientation uses 8 bits,
    // so its size must be 1. Leftover bytes make the message invalid, and so does a parser's 0,
    // which would otherwise match a size of 0. The record may already be partly filled in that
    // case.
    return bits == 8u * size && bits != 0 ? ZEL_H264_STATUS_Success : ZEL_H264_STATUS_InvalidSei;
}

} // extern "C"
