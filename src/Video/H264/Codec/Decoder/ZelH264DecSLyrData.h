// The decoder's per-layer record: everything one spatial or quality layer needs to decode a
// picture (headers of its current slice, active parameter sets, reference pictures, the
// picture being reconstructed, macroblock records, neighbour maps, motion-vector clip tables,
// weight matrices and the inter-layer images), its construction for the active picture size,
// the copy that makes the layer's second record, the release, and the motion compensation of
// P macroblocks.
//
// Every picture of a layer has a 32-sample luma and a 16-sample chroma margin, so one luma and
// one chroma sample offset per macroblock address every plane of the layer.
#ifndef ZEL_VIDEO_H264_CODEC_DECODER_SLYR_DATA_H
#define ZEL_VIDEO_H264_CODEC_DECODER_SLYR_DATA_H

#include "Os/ZelAllocator.h"
#include "Utils/ZelTypes.h"
#include "Video/CodecCommon/ZelVideoCodecImage.h"
#include "Video/H264/Codec/Common/ZelH264CodecImage.h"
#include "Video/H264/Codec/Common/ZelH264Mb.h"
#include "Video/H264/Codec/Common/ZelH264RefPictures.h"
#include "Video/H264/Common/ZelH264HighLevel.h"
#include "Video/H264/Common/ZelH264Pps.h"
#include "Video/H264/Payload/ZelH264Rtp.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The decoder's macroblock record is the shared one. */
typedef ZelH264Mb ZelH264MbRecord;

struct ZelH264DecContext;

/* Bits of the border and availability maps. */
#define ZEL_H264_DEC_NBR_UPPER_LEFT 1u
#define ZEL_H264_DEC_NBR_UPPER_RIGHT 2u
#define ZEL_H264_DEC_NBR_UPPER 4u
#define ZEL_H264_DEC_NBR_LEFT 8u
#define ZEL_H264_DEC_NBR_RIGHT 16u
#define ZEL_H264_DEC_NBR_LOWER 32u

/* Reference index of an 8x8 block without a reference, and of an intra macroblock. */
#define ZEL_H264_DEC_REF_NONE 64
#define ZEL_H264_DEC_REF_INTRA (-128)

/* The explicit prediction weights of list 0. */
typedef struct ZelH264DecPredWeightTable {
    ZelUint16 luma_log2_weight_denom;
    ZelUint16 chroma_log2_weight_denom;
    ZelUint8 luma_weight_l0_flag[16];
    ZelInt16 luma_weight_l0[16];
    ZelInt16 luma_offset_l0[16];
    ZelUint8 chroma_weight_l0_flag[16];
    ZelInt16 chroma_weight_l0[16][2];
    ZelInt16 chroma_offset_l0[16][2];
} ZelH264DecPredWeightTable;

typedef struct ZelH264DecSLyrData {
    ZelAllocator *allocator;
    ZelH264SvcNalHeader nalHeader;
    const ZelH264Sps *sps;
    const ZelH264Pps *pps;
    ZelFrameList *frameList;
    /* Reference list modification and marking of the current slice. */
    ZelUint8 ref_pic_list_modification_flag_l0;
    ZelUint8 modification_of_pic_nums_idc[16];
    ZelUint16 abs_diff_pic_num_minus1[16];
    ZelUint8 long_term_pic_num[16];
    ZelUint8 no_output_of_prior_pics_flag;
    ZelUint8 long_term_reference_flag;
    ZelUint8 adaptive_ref_pic_marking_mode_flag;
    ZelUint8 memory_management_control_operation[16];
    ZelUint16 difference_of_pic_nums_minus1[16];
    ZelUint8 mmco_long_term_pic_num[16];
    ZelUint8 long_term_frame_idx[16];
    ZelUint8 max_long_term_frame_idx_plus1[16];
    ZelUint8 adaptive_ref_base_pic_marking_mode_flag;
    ZelUint8 memory_management_base_control_operation[16];
    ZelUint16 difference_of_base_pic_nums_minus1[16];
    ZelUint8 long_term_base_pic_num[16];
    /* Pictures and buffers. */
    ZelH264CodecImage *curPic;
    ZelVideoCodecImage *tcoeffImg;
    ZelVideoCodecImage *resReconImg;
    ZelVideoCodecImage *intraBlSrc;
    ZelVideoCodecImage *intraBlImg;
    ZelInt32 *chromaDcCb; /* four values per macroblock */
    ZelInt32 *chromaDcCr;
    ZelH264MbRecord *mbs;
    ZelUint32 builtWidth;
    ZelUint32 builtHeight;
    ZelUint32 width;
    ZelUint32 height;
    ZelUint16 mbWidth;
    ZelUint16 mbHeight;
    ZelUint32 numMbs;
    ZelUint32 frameNum;
    ZelUint32 decodedMbs;
    ZelUint8 ownsShared;
    ZelUint8 prepared;
    ZelUint32 resamplingMode;
    ZelUint8 *mbBorderMap;
    ZelUint8 *mbAvailMap;
    ZelUint8 *sliceStartMap;
    /* Slice-header fields of the layer. */
    ZelUint16 idr_pic_id;
    ZelUint16 pic_order_cnt_lsb;
    ZelInt32 delta_pic_order_cnt_bottom;
    ZelInt32 delta_pic_order_cnt[2];
    ZelUint8 store_ref_base_pic_flag;
    ZelUint8 disable_deblocking_filter_idc_inter_layer;
    ZelInt8 inter_layer_slice_alpha_c0_offset_div2;
    ZelInt8 inter_layer_slice_beta_offset_div2;
    ZelUint8 constrained_intra_resampling_flag;
    ZelUint8 dqId;
    ZelUint8 ref_layer_dq_id;
    ZelUint8 tcoeff_level_prediction_flag;
    ZelH264DecPredWeightTable weights;
    ZelUint8 concealed;
    struct ZelH264DecSLyrData *sibling;
    struct ZelH264DecSLyrData *refLayer;
    struct ZelH264DecSLyrData *upperLayer;
    ZelInt16 *mvClipXMin; /* per column, quarter samples */
    ZelInt16 *mvClipXMax;
    ZelInt16 *mvClipYMin; /* per row */
    ZelInt16 *mvClipYMax;
    ZelInt32 weightScale4x4[6][16];
    ZelInt32 weightScale8x8[2][64];
    ZelInt32 scaledRefLayerOffsets[4]; /* left, top, right, bottom, in macroblocks */
    ZelUint8 finished;
    ZelUint8 intraCopyDone;
    ZelUint8 interLayerDeblockDone;
    ZelUint8 secondDeblockDone;
    ZelUint8 sliceCounter;
    ZelUint8 intraPicture;
    /* Picture order count state carried from the previous reference picture; a
       memory_management_control_operation 5 resets it. */
    ZelInt32 prevPicOrderCntMsb;
    ZelInt32 prevPicOrderCntLsb;
    ZelInt32 frameNumOffset;
} ZelH264DecSLyrData;

/* Builds the buffers for the active SPS's picture size (a built record is released first).
   NULL, holding nothing, on a failed allocation or a quality layer without a reference layer's
   frame list. */
ZelH264DecSLyrData *ZelH264DecSLyrDataConstruct(ZelH264DecSLyrData *sLyr, ZelAllocator *allocator);
/* Makes sibling the second record of the layer of source: own macroblock records and maps,
   the frame list and clip tables borrowed, the weight matrices copied. NULL on failure. */
ZelH264DecSLyrData *ZelH264DecSLyrDataConstructCopy(ZelH264DecSLyrData *sibling, const ZelH264DecSLyrData *source);
/* Releases what the record owns; NULL is ignored. */
void ZelH264DecSLyrDataDestruct(ZelH264DecSLyrData *sLyr);
/* Adds the inter-layer images and chroma DC arrays that are still missing. NULL when one could
   not be built; what was built stays for the caller's destruct. */
ZelH264DecSLyrData *ZelH264DecSLyrDataConstructBuffers(ZelH264DecSLyrData *sLyr, ZelAllocator *allocator);

/* Motion compensation of one P macroblock (P_L0 partitions, P_8x8, P_Skip) into the given
   planes of the current picture. 35 (invalid bitstream) when a partition's reference index is
   not below numRefPics; earlier partitions stay predicted. */
ZelH264Status ZelMcDecoder(ZelH264DecSLyrData *sLyr, const struct ZelH264DecContext *ctx, ZelH264MbRecord *mb,
                           ZelUint8 *dstY, ZelInt32 pitchY, ZelUint8 *dstCb, ZelUint8 *dstCr, ZelInt32 pitchC);

#ifdef __cplusplus
}
#endif

#endif
