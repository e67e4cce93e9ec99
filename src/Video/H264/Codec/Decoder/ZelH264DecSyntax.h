// The decoder's parsers of sequence and picture parameter sets, prefix NAL units and AVC and SVC
// slice headers, the decoder's capability constants and the module's initialisation.
//
// Every parser reads from a reader positioned on the first RBSP bit after the NAL unit header
// (and its SVC extension). Values from the network are checked against their ranges before they
// are stored or used; each refusal is logged once at DEBUG in the category ZelH264Decoder.
#ifndef ZEL_VIDEO_H264_CODEC_DECODER_SYNTAX_H
#define ZEL_VIDEO_H264_CODEC_DECODER_SYNTAX_H

#include "Utils/ZelBitstreamInline.h"
#include "Utils/ZelTypes.h"
#include "Video/H264/Codec/Decoder/ZelH264DecContext.h"
#include "Video/H264/Codec/Decoder/ZelH264DecSLyrData.h"
#include "Video/H264/Common/ZelH264HighLevel.h"
#include "Video/H264/Common/ZelH264Pps.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZEL_H264_DEC_MAX_SPS 32
#define ZEL_H264_DEC_MAX_PPS 256

/* Parameter-set entries: a slice may only name an entry whose received flag is set. */
typedef struct ZelH264DecSpsEntry {
    ZelH264Sps sps;
    ZelUint8 received;
} ZelH264DecSpsEntry;

typedef struct ZelH264DecPpsEntry {
    ZelH264Pps pps;
    ZelUint8 received;
} ZelH264DecPpsEntry;

extern ZelInt zelH264DecoderLogCategory;

ZelUint8 ZelH264DecoderGetProfileIdc(void);    /* 66 */
ZelUint8 ZelH264DecoderGetSvcProfileIdc(void); /* 83 */
ZelUint8 ZelH264DecoderGetLevelIdc(void);      /* 50 */

/* Utils, log, Os, video frames, the H.264 common tools, then the log category. */
ZelBool ZelH264DecoderInitialize(void);
void ZelH264DecoderUninitialize(void);
/* Registers the category while it is unregistered; always succeeds. */
ZelBool ZelH264DecoderRegisterLogCategory_(void);

/* A sequence parameter set (subset: nal_unit_type 15) into list[seq_parameter_set_id], which
   *chosen names. -1 for an id of 32 or more (nothing touched), 0 when the set is refused (the
   caller clears the entry), else the bits consumed; the entry is marked received then. */
ZelInt32 ZelGetSpsRbspToTheList(ZelBitstream *bs, ZelH264DecSpsEntry *list, ZelH264DecSpsEntry **chosen,
                                ZelBool subset);
/* A picture parameter set into list[pic_parameter_set_id]: the entry is cleared at once and
   marked received only when the whole set was read. The bits consumed, or 0 for a refused set
   (an id above 255 leaves every entry and *chosen NULL). */
ZelUint ZelGetPpsRbsp(ZelBitstream *bs, ZelH264DecPpsEntry *list, ZelH264DecPpsEntry **chosen);
/* The prefix NAL unit of a base-layer slice into the layer record, whose NAL unit header is
   already set. 0, 35 for a malformed code, or 52 when the extension flag is set. */
ZelH264Status ZelGetPrefixNalUnitRbsp(ZelBitstream *bs, ZelH264DecSLyrData *sLyr);

/* The header of a base-layer slice (nal_unit_type 1 or 5) and of a scalable-extension slice
   (nal_unit_type 20, the subset SPS list), read from the context's reader into the context and
   the layer record. 0 parsed; 18 parsed with the layer's SPS or picture size changed; or a
   refusal: 19 a parameter set never received, 25 a slice type other than P/I (EP/EI), 27 a
   value outside its range, 30 an enhancement SPS above level 51, 34 a scaled offset not
   aligned to a macroblock, 35 a malformed code or no data after the header, 37 a slice QP above
   51. *headerBits is written only when the whole header was read. */
ZelH264Status ZelGetSliceHeaderAvc(const ZelH264DecSpsEntry *spsList, const ZelH264DecPpsEntry *ppsList,
                                   ZelH264DecSLyrData *sLyr, ZelH264DecContext *ctx, ZelUint *headerBits);
ZelH264Status ZelGetSliceHeaderSvc(const ZelH264DecSpsEntry *subsetSpsList, const ZelH264DecPpsEntry *ppsList,
                                   ZelH264DecSLyrData *sLyr, ZelH264DecContext *ctx, ZelUint *headerBits);

/* The CAVLC macroblock_layer of the macroblock at mbAddr into its record and the context's
   coefficient scratch (or the layer's coefficient picture when a layer above predicts from
   it). The context is positioned on the macroblock (ZelH264SliceSetMb_; the parse fills the
   neighbour caches itself where its vector predictions read them) and holds the running QPY. Non-zero on success; 0 for a refused macroblock, logged once:
   an out-of-range mb_type, sub_mb_type, ref_idx_l0, intra_chroma_pred_mode, mb_qp_delta or
   motion vector, a coded_block_pattern code number above 47, a refused residual block, SVC
   flags set without a reference layer, or data running past the slice. */
ZelUint ZelGetMbDataCavlc(ZelH264DecSLyrData *sLyr, ZelH264DecContext *ctx, ZelUint32 mbAddr);

/* The vector prediction of a 16x16 partition of reference refIdx of the macroblock at mb, from
   the neighbouring records: what ZelH264MedianMvPred_ gives on the filled caches. */
ZelH264Mv ZelH264DecMbMvFromRecords_(const ZelH264MbRecord *mb, ZelUint8 availability, ZelUint32 widthInMbs,
                                     ZelUint8 refIdx);
/* The P_Skip vector of the macroblock at mb (availability: its ZEL_H264_AVAIL_* bits) from the
   neighbouring records themselves: what ZelH264PredictPSkipMv_ gives on the caches that
   ZelH264FillMbNeighbours_ fills, without filling them. */
ZelH264Mv ZelH264DecPSkipMvFromRecords_(const ZelH264MbRecord *mb, ZelUint8 availability, ZelUint32 widthInMbs);

/* An I_PCM macroblock's samples, after the alignment bits, into the context's coefficient
   scratch, with the record marked as one (every block coded, no QP change). Both entropy
   coders' macroblock parsers read it alike; each checks afterwards that the samples were there. */
void ZelH264DecReadPcmMb_(ZelH264DecContext *ctx, ZelH264MbRecord *mb, ZelBitstream *bs);

#ifdef __cplusplus
}
#endif

#endif
