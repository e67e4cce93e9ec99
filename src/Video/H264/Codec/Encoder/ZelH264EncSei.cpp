#include "Video/H264/Codec/Encoder/ZelH264EncSei.h"

#include <cstdio>
#include <cstring>

#include "Os/ZelAssert.h"
#include "Os/ZelLog.h"
#include "Os/ZelMutex.h"
#include "Video/CodecCommon/ZelVideoCodecCommonConfig.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderConfig.h"
#include "Video/H264/Common/ZelH264HighLevel.h"

namespace {

constexpr const char *kFile = "Video/H264/Codec/Encoder/ZelH264EncSei";
constexpr ZelUint kStatusBufferTooSmall = ZEL_H264_STATUS_DataBufferTooSmall;
constexpr ZelUint kStatusInvalidSei = ZEL_H264_STATUS_InvalidSei;

constexpr ZelUint kMaxEntries = ZEL_H264_ENC_MAX_SQ_LAYERS * ZEL_H264_ENC_MAX_TEMPORAL_IDS;
static_assert(kMaxEntries <= ZEL_H264_SEI_MAX_LAYERS, "every entry fits the record");

// The bit writers store without checking, so the message is written into a scratch area sized
// for the largest one the encoder makes, then copied into the caller's buffer once its escaped
// size is known. An entry of the scalability information takes under 40 bytes (eleven Exp-Golomb
// codes of at most 33 bits and 48 fixed bits), so 24 entries with the framing stay under 1000
// bytes; the codec-version message under 300. Escaping adds at most one byte in three, and the
// writers need 4 bytes of slack behind the last one.
constexpr ZelUint kLargestUnescaped = 1024;
constexpr ZelUint kLargestSeiNal = kLargestUnescaped + kLargestUnescaped / 2;
constexpr ZelUint kSeiScratchBytes = kLargestSeiNal + 4;

using zel::h264enc::Content;

// avg_frm_rate of temporal level t out of L, in frames per 256 seconds, from the frame interval
// in nanoseconds; the quotient is cut to the field's 16 bits.
ZelUint16 AverageFrameRate(ZelUint t, ZelUint levels, ZelInt64 interval)
{
    if (interval <= 0) return 0;
    const ZelUint64 i = ZelUint64(interval);
    constexpr ZelUint64 kPer256s = 256000000000ull;
    ZelUint64 rate = 0;
    switch (t) {
    case 0:
        rate = kPer256s / (levels * i);
        break;
    case 1:
        rate = levels == 4 ? kPer256s / (4 * i) : kPer256s / i;
        break;
    case 2:
        rate = 2 * kPer256s / (levels * i);
        break;
    default:
        rate = kPer256s / i;
        break;
    }
    return ZelUint16(rate);
}

ZelUint BaseLayerId(const sLyrData *l) { return ZelUint(l->dependencyId) * 128u + ZelUint(l->qualityId) * 8u; }

void FillEntry(const ZelH264Encoder *e, ZelUint sq, ZelUint t, ZelUint levels, ZelH264ScalabilityLayer *x)
{
    const sLyrData *l = e->sqLyrs[sq];
    std::memset(static_cast<void *>(x), 0, sizeof *x);
    x->layer_id = ZelUint16(BaseLayerId(l) + t);
    x->dependency_id = l->dependencyId;
    x->quality_id = l->qualityId;
    x->temporal_id = ZelUint8(t);
    x->frm_rate_info_present_flag = 1;
    x->frm_size_info_present_flag = 1;
    x->layer_dependency_info_present_flag = 1;
    x->parameter_sets_info_present_flag = 1;
    x->constant_frm_rate_idc = 1;
    x->avg_frm_rate = AverageFrameRate(t, levels, e->frameInterval);
    x->frm_width_in_mbs_minus1 = ZelUint16(l->widthInMbs - 1u);
    x->frm_height_in_mbs_minus1 = ZelUint16(l->heightInMbs - 1u);
    // Each entry depends on the same SQ layer one temporal level lower, then on the layer below
    // at the same temporal level.
    ZelUint16 n = 0;
    if (t > 0) x->directly_dependent_layer_id_delta_minus1[n++] = 0;
    const sLyrData *lower = sq > 0 ? e->sqLyrs[sq - 1] : nullptr;
    if (lower != nullptr)
        x->directly_dependent_layer_id_delta_minus1[n++] = ZelUint16(BaseLayerId(l) - BaseLayerId(lower) - 1u);
    x->num_directly_dependent_layers = n;
    for (ZelUint16 j = 0; j < n; ++j)
        x->directlyDependentLayerId[j] = ZelUint16(x->layer_id - x->directly_dependent_layer_id_delta_minus1[j] - 1u);
    x->seq_parameter_set_id_delta[0] = e->spsId[sq];
    x->subset_seq_parameter_set_id_delta[0] = e->spsId[sq];
    const ZelH264Pps *pps = e->syntax[sq].pps;
    x->pic_parameter_set_id_delta[0] = pps != nullptr ? pps->pic_parameter_set_id : 0;
}

// The bytes of a finished NAL unit into the caller's buffer, from its start.
ZelUint DeliverSei(const ZelUint8 *bytes, ZelUint count, ZelDataBuffer *out)
{
    if (count > ZelDataBufferGetCapacity(out)) return kStatusBufferTooSmall;
    if (!ZelDataBufferIsExclusive(out) && !ZelDataBufferMakeExclusive(out)) return ZEL_H264_STATUS_MemoryAllocationError;
    std::memcpy(out->data, bytes, count);
    out->length = count;
    out->bitPos = 0;
    return 0;
}

ZelUint WriteSei(ZelH264Encoder *e, ZelUint payloadType, ZelDataBuffer *out)
{
    // Only the payloads listed here: a message of any other type would go out without its
    // payloadSize, which a reader cannot step over.
    if (payloadType != ZEL_H264_SEI_UserDataUnregistered && payloadType != ZEL_H264_SEI_ScalabilityInfo)
        return kStatusInvalidSei;
    if (payloadType == ZEL_H264_SEI_ScalabilityInfo && ZelH264EncoderFillScalabilityInfo_(e) != 0)
        return kStatusInvalidSei;

    ZelUint8 scratch[kSeiScratchBytes];
    ZelBitstream bs;
    ZelBitstreamConstruct(&bs, scratch, kLargestSeiNal, 0);
    const ZelBool annexB = Content(e->config)->annexB;
    if (annexB) ZelPutBits(&bs, 1, 32);
    ZelH264HighLevelPutNalHeader(&bs, 0, 6);
    ZelPutBits(&bs, payloadType, 8);
    const ZelUint bits = payloadType == ZEL_H264_SEI_UserDataUnregistered
                             ? ZelH264EncoderPutTesmoCodecVersionNumberInSei(e, &bs)
                             : ZelH264HighLevelPutScalabilityInfo(&e->scalabilityInfo, &bs);
    if (bits == 0) return kStatusInvalidSei;
    // rbsp_trailing_bits: the stop bit, then zero bits to the byte boundary.
    ZelPutOneBit(&bs, 1);
    if (bs.lastByteBit != 0) ZelPutBits(&bs, 0, 8u - bs.lastByteBit);
    bs.escapePos = annexB ? 4 : 0;
    bs.zeroRun = 0;
    const ZelH264Status status = ZelH264HighLevelInsertEmulationPrevention(&bs);
    // The scratch area holds the largest message escaped: this cannot fail.
    ZEL_ASSERT_TEXT(status == ZEL_H264_STATUS_Success, "status == ZEL_H264_STATUS_Success", "ZelH264EncoderGetSei_",
                    kFile);
    return DeliverSei(bs.buf, bs.bytePos, out);
}

} // namespace

extern "C" {

ZelUint ZelH264EncoderSeiTemporalLevels_(ZelUint temporalMode)
{
    if (temporalMode <= 1) return 1;
    return temporalMode == 2 ? 3 : 4;
}

size_t ZelH264EncoderFormatCodecVersion_(ZelUint activeCodecVersion, ZelVersion version, char *text, size_t size)
{
    const int n = std::snprintf(text, size, "%d:%d.%d.%d.%d", int(activeCodecVersion), int((version >> 24) & 0xFFu),
                                int((version >> 16) & 0xFFu), int((version >> 8) & 0xFFu), int(version & 0xFFu));
    return n < 0 ? 0 : size_t(n);
}

ZelUint ZelH264EncoderPutTesmoCodecVersionNumberInSei(const ZelH264Encoder *e, ZelBitstream *bs)
{
    // At most "4294967295:255.255.255.255": 26 characters.
    char text[32];
    const size_t length =
        ZelH264EncoderFormatCodecVersion_(Content(e->config)->activeCodecVersion, ZelVersionGet(), text, sizeof text);
    ZEL_LOG_DEBUG(zelH264EncoderSettingsLogCategory, kFile, "Putting unregistered SEI message (id %s, value: %s) into bitstream ",
                  ZEL_H264_CODEC_VERSION_UUID, text);
    ZelH264UserDataUnregistered ud;
    if (ZelH264UserDataUnregisteredConstruct(&ud, reinterpret_cast<const ZelUint8 *>(ZEL_H264_CODEC_VERSION_UUID),
                                             reinterpret_cast<const ZelUint8 *>(text), ZelUint32(length),
                                             e->allocator) == nullptr)
        return 0;
    const ZelUint bits = ZelH264HighLevelPutUserDataUnregistered(&ud, bs);
    ZelH264UserDataUnregisteredDestruct(&ud);
    return bits;
}

ZelUint ZelH264EncoderFillScalabilityInfo_(ZelH264Encoder *e)
{
    const ZelUint levels = ZelH264EncoderSeiTemporalLevels_(ZelUint(Content(e->config)->temporalMode));
    const ZelUint entries = e->numSQLyrs * levels;
    if (entries == 0 || entries > kMaxEntries) return kStatusInvalidSei;
    ZelH264ScalabilityInfo *si = &e->scalabilityInfo;
    // The layer records of an earlier request serve again for as many entries.
    if (e->scalabilityInfoBuilt && si->numAllocatedLayers != entries) {
        ZelH264ScalabilityInfoDestruct(si);
        e->scalabilityInfoBuilt = 0;
    }
    if (!e->scalabilityInfoBuilt) {
        if (ZelH264ScalabilityInfoConstruct(si, ZelUint16(entries), e->allocator) == nullptr) return kStatusInvalidSei;
        e->scalabilityInfoBuilt = 1;
    }
    si->temporal_id_nesting_flag = 1;
    si->priority_layer_info_present_flag = 0;
    si->priority_id_setting_flag = 0;
    si->num_layers_minus1 = ZelUint16(entries - 1u);
    for (ZelUint sq = 0; sq < e->numSQLyrs; ++sq)
        for (ZelUint t = 0; t < levels; ++t) FillEntry(e, sq, t, levels, si->layers[sq * levels + t]);
    return 0;
}

ZelUint ZelH264EncoderGetSei_(ZelH264Encoder *e, ZelUint payloadType, ZelDataBuffer *buffer)
{
    if (e == nullptr) return ZEL_H264_STATUS_InvalidCodec;
    ZelMutexLock(&e->configMutex);
    const ZelUint status = WriteSei(e, payloadType, buffer);
    ZelMutexUnlock(&e->configMutex);
    return status;
}

} // extern "C"
