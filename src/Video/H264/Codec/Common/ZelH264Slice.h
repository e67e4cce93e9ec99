// The cores' slice header record, per-slice coding record and per-layer coding data, with the
// small operations on the slice record and on the availability bytes of a layer picture.
//
// The records hold, in their order, the fields the shared tools use; the encoder and decoder
// cores add theirs in the places their own descriptions give.
#ifndef ZEL_VIDEO_H264_CODEC_COMMON_SLICE_H
#define ZEL_VIDEO_H264_CODEC_COMMON_SLICE_H

#include "Os/ZelAllocator.h"
#include "Utils/ZelBitstreamInline.h"
#include "Utils/ZelTypes.h"
#include "Video/H264/Codec/Common/ZelH264Cabac.h"
#include "Video/H264/Codec/Common/ZelH264Mb.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZEL_H264_SLICE_BITSTREAM_BYTES 2000u

/* Slice header. The list-modification arrays are indexed [list][command], the marking arrays
   [operation]; a list of operations ends at its first 0. */
typedef struct ZelH264SliceHeader {
    ZelUint16 first_mb_in_slice;
    ZelUint16 frame_num;
    ZelUint8 slice_type;
    ZelUint8 num_ref_idx_active_override_flag;
    ZelUint8 num_ref_idx_l0_active_minus1;
    /* Reference list modification and marking. */
    ZelUint8 num_ref_idx_l1_active_minus1;
    ZelUint8 ref_pic_list_modification_flag_l0;
    ZelUint8 ref_pic_list_modification_flag_l1;
    ZelUint8 modification_of_pic_nums_idc[2][16];
    ZelUint16 abs_diff_pic_num_minus1[2][16];
    ZelUint8 long_term_pic_num[2][16];
    ZelUint8 no_output_of_prior_pics_flag;
    ZelUint8 long_term_reference_flag;
    ZelUint8 adaptive_ref_pic_marking_mode_flag;
    ZelUint8 memory_management_control_operation[17];
    ZelUint16 difference_of_pic_nums_minus1[16];
    ZelUint8 mmco_long_term_pic_num[16];
    ZelUint8 long_term_frame_idx[16];
    ZelUint8 max_long_term_frame_idx_plus1[16];
    ZelUint8 adaptive_ref_base_pic_marking_mode_flag;
    ZelUint8 memory_management_base_control_operation[17];
    ZelUint16 difference_of_base_pic_nums_minus1[16];
    ZelUint8 long_term_base_pic_num[16];
    /* Entropy coding, QP, deblocking and the scalable extension's fields. */
    ZelUint8 cabac_init_idc;
    ZelInt8 slice_qp_delta;
    ZelUint8 disable_deblocking_filter_idc;
    ZelInt8 slice_alpha_c0_offset_div2;
    ZelInt8 slice_beta_offset_div2;
    ZelUint8 slice_skip_flag;
    ZelUint16 num_mbs_in_slice_minus1;
    ZelUint8 adaptive_base_mode_flag;
    ZelUint8 default_base_mode_flag;
    ZelUint8 adaptive_motion_prediction_flag;
    ZelUint8 default_motion_prediction_flag;
    ZelUint8 adaptive_residual_prediction_flag;
    ZelUint8 default_residual_prediction_flag;
    ZelUint8 scan_idx_start;
    ZelUint8 scan_idx_end;
} ZelH264SliceHeader;

/* Per-slice coding record: one per slice thread of the encoder, a pool of them in the decoder. */
typedef struct ZelH264EncSlice {
    ZelH264MbNeighbours nbr;
    ZelUint8 blkNeighborsY[16];
    ZelUint8 blkNeighborsC[4];
    ZelUint8 cbpY;
    ZelUint8 cbpC;
    ZelUint8 cbpIntraY;
    ZelUint8 cbpIntraC;
    ZelUint8 mbStartFlag;
    ZelBitstream bitstream;
    ZelUint8 ownMotion;
    ZelH264CabacContexts cabacContexts;
    ZelUint32 firstMb;
    ZelUint32 lastMb;
    ZelUint32 mbAddr;
    ZelUint32 mbX;
    ZelUint32 mbY;
    ZelUint8 qp;
    ZelUint8 sliceQp;
    ZelUint8 transform8x8Allowed;
    ZelH264SliceHeader sh;
    ZelInt32 encoderMode;
    ZelAllocator *allocator;
    ZelUint8 idle; /* 1 while the record lies free in the decoder's pool */
    /* The encoder's macroblock work buffers: predictions, residuals turned into levels, and the
       reconstruction's dequantised DC values. Luma coefficient arrays hold four 8x8 arrays
       (stride 8) in quadrant order; chroma ones four 4x4 blocks of 16 values. */
    ZelUint8 intra4x4Pred[16][16];
    ZelUint8 predY[256];
    ZelUint8 predCb[64];
    ZelUint8 predCr[64];
    ZelUint8 intraPredY[256];
    ZelUint8 intraPredCb[64];
    ZelUint8 intraPredCr[64];
    ZelInt16 coefY[256];
    ZelInt16 coefCb[64]; /* coefCr follows directly: the eight blocks of the chroma AC area */
    ZelInt16 coefCr[64];
    ZelInt16 dcCb[4]; /* dcCr follows directly: the chroma DC area */
    ZelInt16 dcCr[4];
    ZelInt16 intraDcCb[4];
    ZelInt16 intraDcCr[4];
    ZelInt16 intraCoefY[256];
    ZelInt16 intraCoefCb[64];
    ZelInt16 intraCoefCr[64];
    ZelInt16 lumaDc[16];
    ZelInt16 lumaDcRecon[16];
    ZelInt16 chromaDcReconCb[4];
    ZelInt16 chromaDcReconCr[4];
    /* The scaled chroma DC values of the macroblock before their 2x2 transform (Cb then Cr, the
       base's values added in the transform domain), at full width: a value may pass 16 bits
       while its transformed half still fits. keptChromaDc, when set, receives them for the layer
       above; baseChromaDc, when set, gives the base layer's eight instead of the low 16 bits its
       coefficient planes hold. */
    ZelInt32 scaledChromaDc[8];
    ZelInt32 *keptChromaDc;
    const ZelInt32 *baseChromaDc;
    ZelInt16 baseResidualY[256];
    ZelInt16 baseResidualCb[64];
    ZelInt16 baseResidualCr[64];
    /* Base-layer macroblock coding: the slice thread's motion-estimation context, configured for
       the layer at the start of every slice (ZelMEConfigure_); P slices need it. */
    struct ZelH264MeContext *meCtx;
    /* The slice layer's per-range state (Encoder/ZelH264EncSlice.h): who codes the range and
       where its slices go, set for every layer picture; then its progress, counts and times. */
    struct ZelH264Encoder *encoder;
    struct sLyrData *layer;
    struct ZelH264EncOutputBuffer *(*getOutputBuffer)(ZelUint32 index, ZelUint32 *maxSliceSize, void *context);
    void (*deliverOutputBuffer)(ZelUint32 index, struct ZelH264EncOutputBuffer *buffer, void *context);
    void *context;
    ZelUint32 rangeIndex;
    ZelUint32 sLyr;
    ZelUint8 annexB;
    ZelUint8 firstSlice;   /* 1 while the range's first slice is coded */
    ZelUint8 rangeDone;    /* a slice completed the range */
    ZelUint8 stopped;      /* no output buffer: the range stopped short */
    ZelUint32 maxSliceSize;  /* bytes, as the output side last announced; 0 no limit */
    ZelUint32 codedMbs;      /* macroblocks of the range coded in this picture */
    ZelUint32 rangeBytes;    /* coded bytes of the range's slices */
    ZelUint32 rangeBits;     /* the macroblock writers' bits */
    ZelUint32 qpSum;         /* qp of every coded macroblock */
    ZelUint32 lastSliceBytes;
    ZelUint32 slicesCoded;
    ZelUint32 oversizedMbs;  /* slices of one macroblock over the budget */
    ZelInt64 startTime;      /* ns, monotonic, when the range was handed out */
    ZelInt64 elapsed;        /* ns the range took */
} ZelH264EncSlice;

struct ZelFrameList;
struct ZelH264CodecImage;
struct ZelH264MeMbInfo;
struct ZelVideoMeConfig;
struct ZelVideoCodecImage;
struct ZelHierarchicalMeGrid;
struct ZelH264EncoderConfig;
struct ZelVideoEncoderDependencyLayerConfig;
struct ZelVideoEncoderQualityLayerConfig;
struct ZelVideoRateController;
struct ZelVideoBackgroundRefresh;
struct ZelVideoEncoderTemporalLayerConfig;
struct ZelVideoHierarchicalMeConfig;
struct ZelH264Pps;

/* Coding data of one spatial layer. */
typedef struct sLyrData {
    struct ZelH264CodecImage *curImage;
    struct ZelH264CodecImage *codedImage;
    struct ZelFrameList *refList;
    ZelUint8 codingType; /* 3 intra, 1 inter */
    ZelUint8 temporalLayer;
    ZelH264Mb *mbs;
    ZelUint8 *mbAvailability;
    ZelUint8 *edgeAvailability;
    ZelUint8 *sliceStarts;
    ZelUint16 widthInMbs;
    ZelUint16 heightInMbs;
    ZelUint32 numMbs;
    ZelH264EncSlice *sliceList;
    /* Motion estimation: per-macroblock records, vector limits, QP, and the layering. */
    struct ZelH264MeMbInfo *meMbInfo;
    ZelInt16 *mvClampMinX; /* quarter samples, per macroblock column */
    ZelInt16 *mvClampMaxX;
    ZelInt16 *mvClampMinY; /* quarter samples, per macroblock row */
    ZelInt16 *mvClampMaxY;
    ZelUint8 qp[2];        /* selected by hasLowerLayer */
    ZelUint8 hasLowerLayer;
    ZelUint8 refListFromBelow;
    ZelUint32 sMode;       /* ZelVideoSpatialMode against the layer below; 0 is OneToOne */
    struct sLyrData *belowLayer;
    struct sLyrData *lowerLayer;
    ZelUint8 uncoveredRegionHandler; /* the quality layer's configuration carries one */
    ZelUint8 rcFrameBased;           /* its rate controller's method is FrameBased1 or 2 */
    const struct ZelVideoMeConfig *meConfig;
    ZelUint32 *noSkip;               /* per macroblock: no early skip, full reference count */
    ZelUint8 limitedRefSearch;
    ZelUint8 forcePSkipVector;
    ZelInt16 *windowMinX;            /* full-search limits, whole samples, per column / row */
    ZelInt16 *windowMaxX;
    ZelInt16 *windowMinY;
    ZelInt16 *windowMaxY;
    /* The encoder's working state of the layer: its coded size, configuration and reference
       count as the encoder sets them, and what the layer builds for them. The two byte arrays
       edgeAvailability and sliceStarts, the neighbour mask (mbAvailability), meMbInfo, noSkip
       and both vector-limit tables are built with it. */
    ZelUint32 width;  /* coded size in pixels */
    ZelUint32 height;
    ZelUint8 numRefFrames;
    ZelUint8 tl0PicIdx;
    ZelUint32 idrPicId; /* the copy the layer's slices take */
    const struct ZelH264EncoderConfig *config;
    ZelAllocator *allocator;
    struct ZelVideoCodecImage *residualImage;   /* 16-bit; only with a spatial reference layer */
    struct ZelVideoCodecImage *predictionImage; /* only with a spatial reference layer */
    struct ZelVideoCodecImage *scratchImage;    /* SQ layer 0 */
    struct ZelHierarchicalMeGrid *hmeGrid;      /* SQ layer 0 with the hierarchical search */
    ZelUint8 *uncoveredMbs;                     /* SQ layer 0 */
    struct ZelVideoCodecImage *inputImage;      /* own source picture of a reduced-size layer */
    ZelUint8 ownsInputImage;
    /* The encoder's SQ-layer identity, set by its rebuild. */
    ZelUint8 dependencyId;
    ZelUint8 qualityId;
    ZelUint8 layerId;      /* dependencyId x 16 + qualityId */
    ZelUint8 refLayerId;   /* the layer predicted from; 255 for the base */
    ZelUint8 interLayerMode; /* 2 above a layer of another size, else 1 */
    ZelUint32 picWidth;    /* the picture inside the coded size: even, at least 2 */
    ZelUint32 picHeight;
    struct ZelRC *rc;      /* the layer's rate controller, owned by the encoder */
    ZelUint8 sourceMode;   /* 0 the input picture, 2 the lower layer's source, 1 its own picture */
    ZelUint8 refPictures;  /* reference pictures the frame list keeps; numRefFrames is the TL0 count */
    ZelUint8 idrFlag;      /* the current picture is an IDR picture */
    ZelUint8 frameQp;      /* the current picture's QP, as rate control chose it */
    /* Enhancement-layer inter decisions. */
    ZelUint8 force16x16Search; /* set and cleared per picture by the core */
    ZelUint8 elNoAnalysis;     /* no discontinuity analysis: the inherited motion is used as is */
    ZelUint32 partSadReuse;    /* 2 or 3: meMbInfo's partSads hold the inherited partitions' SADs */
    /* The inherited vectors (16 per macroblock) as they stand before the slices start: the
       discontinuity analysis compares neighbours there, never in records that a slice thread
       may be deciding. NULL: the records' own vectors. */
    ZelH264Mv *inheritedMvs;
    /* Rate control of the layer. */
    ZelUint8 fixedQpIntra;
    ZelUint8 fixedQpInter;
    ZelInt32 fixedQpOffset;
    ZelInt32 lowRateThresholdKbps;
    ZelUint8 altStats;         /* TL0 keeps its own statistics once altStatsCount reaches 2 */
    ZelInt32 altStatsCount;
    struct sLyrData *partnerLayer;
    ZelUint8 mbQpAdapt;        /* lower the QP of motion-boundary macroblocks */
    ZelInt32 mbQpOffset;       /* 100 selects the boundary QP table */
    ZelUint32 boundaryThreshold;
    ZelUint8 boundaryMode;
    ZelUint32 baseBoundaryFlags; /* switch: mark boundaries after each TL0 picture for the next */
    ZelUint32 keepBoundaryFlags; /* switch: keep the marks as they are */
    ZelUint32 *boundaryFlags;    /* per macroblock */
    ZelUint8 staticQp;           /* the static ramp lowers the QP of long-static macroblocks */
    ZelInt32 staticQpStep;
    ZelInt32 staticQpFloor;
    ZelUint8 staticQpKeepFlag;
    ZelUint8 filterAdapt;        /* the base layer adapts its own spatial filter level */
    ZelUint8 filterLayerCount; /* the configuration's count that the top layer's filter adaptation checks */
    /* Encoder image pass and configuration pointers: the records of the current configuration
       the layer reads (its dependency and quality layer, that one's rate controller, the
       background refresh, and the temporal layer of the current picture with its hierarchical
       search settings; meConfig above is that temporal layer's), and whether the base layer's
       complexity is measured against its reference (the quality layer's new-block enhancer). */
    const struct ZelVideoEncoderDependencyLayerConfig *dependencyLayerConfig;
    const struct ZelVideoEncoderQualityLayerConfig *qualityLayerConfig;
    const struct ZelVideoRateController *rateController;
    const struct ZelVideoBackgroundRefresh *backgroundRefresh;
    const struct ZelVideoEncoderTemporalLayerConfig *temporalLayerConfig;
    const struct ZelVideoHierarchicalMeConfig *hierarchicalMeConfig;
    ZelUint8 useHmeBL;
    /* Macroblock coding and the CAVLC macroblock writer. */
    const struct ZelH264Pps *pps; /* the active picture parameter set of the layer's slices */
    ZelUint8 intraCodingMode;     /* ZelVideoIntraCodingMode of the temporal layer: 0 Full, 1 Fast, 2 16x16Only, 3 BaseOnly */
    ZelUint8 intraSkipMode;       /* ZelVideoIntraSkipMode: 0 Slowest to 4 Fastest */
    ZelUint8 transformSelection;  /* ZelVideoTransformSelection: 0 4x4Only, 1 8x8Only, 2 Adaptive, 3 RdoBased */
    ZelUint8 synthetic;           /* synthetic mode on, as the adaptive frame rate allows */
    ZelUint8 backgroundRefreshOn; /* background refresh in force: only outside synthetic mode */
    ZelUint8 backgroundQpLimit;   /* the rate control's limit for coding background macroblocks */
    /* Base-layer macroblock coding for a layer above that predicts from this one (NULL: none):
       that layer, this layer's 16-bit residual picture for it (per macroblock the dequantised
       coefficients when the layer above has this layer's size, else the spatial residual of
       inter macroblocks; zero elsewhere) and its inter-layer intra picture (the reconstructed
       intra macroblocks). Pictures at least this layer's size; either may be NULL. */
    struct sLyrData *upperLayer;
    struct ZelVideoCodecImage *ilResidualImage;
    struct ZelVideoCodecImage *ilIntraImage;
    /* With ilResidualImage under a layer of this size: each macroblock's scaled chroma DC values
       at full width (Cb then Cr, four each), which its coefficient planes hold only the low 16
       bits of. */
    ZelInt32 *ilChromaDc;
    /* Where ilResidualImage is not kept: the dequantised coefficients of each picture, kept
       alike for the concealment of a quality layer above alone (Encoder/ZelH264EncConceal.h). */
    struct ZelVideoCodecImage *concealCoefImage;
    /* The slice layer's (Encoder/ZelH264EncSlice.h): what the frame driver sets for the picture
       before the layer is coded, and what coding the layer counts. */
    const struct ZelH264EncFrameState *rcFrameState; /* NULL: the picture's QP is not recomputed */
    ZelInt32 rcTlStructure;
    ZelUint8 refFlags;        /* reference use of the reconstruction; bit 0: not deblocked in place */
    ZelUint8 isReference;     /* the reconstruction goes to the decoded picture buffer */
    ZelUint8 replayFirstPass; /* code the layer without writing any bitstream */
    ZelUint8 qpDeblockOffsets; /* the slices' deblocking offsets follow their qp */
    ZelUint8 nalUnitCount;    /* NAL units of the current picture */
    ZelUint32 frameCounter;
    ZelUint16 refPicCounter;
    ZelUint32 lastBits;       /* bits and overhead of the layer's last picture */
    ZelUint32 lastOverheadBits;
    /* The frame driver's per-picture state of the layer. */
    ZelUint8 frameType;        /* 0 predicted, 1 counted in the reference pattern, 2 long-term use, 3 intra */
    ZelUint8 sliceType;        /* of every slice of the picture */
    ZelUint8 patternPosition;  /* the picture's place in the temporal pattern; 0 a TL0 picture */
    ZelUint8 reconstruct;      /* the picture is reconstructed after coding */
    ZelUint8 rateConstrained;  /* the layer's rate was held to its limit this frame */
    ZelUint8 deblockingControl;
    ZelUint8 afrActive;
    ZelUint8 intraSlices;      /* a scene change turned every slice intra */
    ZelUint8 sceneClass;
    ZelUint8 lastQpInit;       /* the qpInit the layer took last */
    ZelUint8 refBasePic;       /* a quality layer above uses this picture as its base */
    ZelUint16 frameNum;        /* of the current picture: restarted at each IDR picture, on after each reference */
    ZelUint32 framesSinceIdr;
    ZelUint32 framesSinceTl0;
    ZelUint32 countedFrames;   /* pictures of request 1 since the last intra picture, from 1 */
    ZelUint32 nominalRate;     /* kbit/s, this frame */
    ZelUint32 maximumRate;
    ZelUint32 packetOverhead;
    /* Enhancement-layer macroblock coding: the layer's slices carry tcoeff_level_prediction_flag. */
    ZelUint8 tcoeffLevelPrediction;
    /* A layer twice its reference layer's size: the chroma sample phases of the two layers (as
       the subset SPS gives them less 1) and constrained_intra_resampling_flag. */
    ZelInt8 chromaPhaseX;
    ZelInt8 chromaPhaseY;
    ZelInt8 refChromaPhaseX;
    ZelInt8 refChromaPhaseY;
    ZelUint8 constrainedIntraResampling;
} sLyrData;

/* Builds a free slice record with its 2000-byte bitstream buffer; NULL (the record cleared and
   holding the allocator) when the buffer cannot be allocated. */
ZelH264EncSlice *ZelH264SliceConstruct_(ZelH264EncSlice *slice, ZelAllocator *allocator);
void ZelH264SliceDestruct_(ZelH264EncSlice *slice);
/* The neighbour maps of a macroblock's sixteen luma and four chroma blocks, as
   ZelBlkNeighborsSetLcuBlkNeighborsDual(mapY, 4, mapC, 2, availability) makes them, copied from
   the sixteen maps its four availability bits can give (made once, on first use). */
void ZelH264SetMbBlkNeighbors_(ZelUint8 *mapY, ZelUint8 *mapC, ZelUint8 availability);
/* Positions the record on a macroblock: address, column, row, block maps, per-macroblock flags. */
void ZelH264SliceSetMb_(ZelH264EncSlice *slice, ZelUint32 mbAddr, ZelUint8 availability, ZelUint32 widthInMbs);
/* Corrects the availability bytes for a slice that begins at firstMb. */
void ZelH264UpdateMbAvailability_(ZelUint8 *availabilityBytes, ZelUint8 *sliceStarts, ZelUint32 firstMb,
                                  ZelUint32 widthInMbs, ZelUint32 numMbs);
/* Marks the first macroblock of every slice of a picture. Once all starts are marked, each
   slice's correction touches only its own macroblocks' bytes, so slice threads may correct
   their own starts at the same time, in any order, with the same result. */
void ZelH264MarkSliceStarts_(ZelUint8 *sliceStarts, const ZelUint32 *firstMbs, ZelUint32 count, ZelUint32 numMbs);
/* For a picture cut into count slices starting at firstMbs: marks every start, then corrects
   each slice's bytes, before any slice thread runs. */
void ZelH264UpdateMbAvailabilityForSlices_(ZelUint8 *availabilityBytes, ZelUint8 *sliceStarts,
                                           const ZelUint32 *firstMbs, ZelUint32 count, ZelUint32 widthInMbs,
                                           ZelUint32 numMbs);

#ifdef __cplusplus
}
#endif

#endif
