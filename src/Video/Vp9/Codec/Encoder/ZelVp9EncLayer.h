// One spatial layer of the VP9 encoder: its frame header, its coded size in pixels, 8x8 units,
// 16x16 blocks and superblocks, its tile layout, its reconstruction pictures, its mode information
// and context rows, its rate controller and, for the lowest layer, the hierarchical motion grid.
// Everything a picture needs is allocated when the layer is built.
#ifndef ZEL_VIDEO_VP9_CODEC_ENCODER_VP9_ENC_LAYER_H
#define ZEL_VIDEO_VP9_CODEC_ENCODER_VP9_ENC_LAYER_H

#include "Video/CodecCommon/ZelHierarchicalMe.h"
#include "Video/CodecCommon/ZelRateControl.h"
#include "Video/CodecCommon/ZelVideoCodecImage.h"
#include "Video/Vp9/Codec/Common/ZelVp9LoopFilterLevels.h"
#include "Video/Vp9/Codec/Common/ZelVp9RefPictures.h"
#include "Video/Vp9/Codec/Common/ZelVp9Types.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9EncoderConfig.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The plug-in's frame type of an intra picture (ZEL_VIDEOCODECFRAMETYPE_Intra), in frameType. */
#define ZEL_VP9_ENC_FRAME_TYPE_INTRA 3

/* One 16x16 block of a layer's motion field: what the image process stage and the layer below
   leave for the layer's motion search. */
typedef struct ZelVp9MotionFieldEntry {
    ZelVp9Mv mv;        /* the block's motion hint, quarter samples of this layer */
    ZelUint32 sad;      /* of the block against its prediction from the layer below's vector */
    ZelUint8 bkgFlags;  /* static background when its three low bits are all set */
    ZelUint8 blockMark; /* the lowest layer's block mark */
    ZelUint32 bkgRun;   /* consecutive temporal-layer-0 pictures the block was background */
} ZelVp9MotionFieldEntry;

typedef struct ZelVp9EncSLyrData {
    ZelAllocator *alloc;
    ZelVp9Hdr hdr;
    ZelUint8 usePrevFrameMvs;
    ZelVp9PicList *picList;
    ZelRC *rc;
    ZelUint8 hmeOwned;
    ZelHierarchicalMeGrid *hme;
    ZelVideoCodecImage *hmeImage;
    ZelUint32 inputFrom; /* 0: the input frame; ZEL_INPUTIMAGE_OwnDownsampled: from the layer above */
    ZelVideoCodecImage *dsImage[2];
    ZelVideoCodecImage *recPic;
    ZelVideoCodecImage *srcPic; /* the picture being coded (the input or its downsampled copy), set per picture */
    ZelUint32 frameWidth, frameHeight;
    ZelUint32 renderWidth, renderHeight;
    ZelUint16 miCols, miRows;
    ZelUint32 numMis;
    ZelUint32 numSbMis;
    ZelUint16 sb64Cols, sb64Rows;
    ZelUint8 tile_cols_log2, tile_rows_log2, minLog2TileCols, maxLog2TileCols;
    ZelUint32 aboveLen;
    ZelVp9Mi *mi;
    ZelVp9MiInter *miInter[2];
    ZelUint8 *aboveContexts[5]; /* partition, segment prediction, non-zero Y, U, V */
    ZelVp9MotionFieldEntry *motionField; /* one per 16x16 block, mbCols per row */
    const ZelUint32 *mbSad;     /* the SAD of each 16x16 block of the picture; NULL: no activity */
    ZelUint32 mbCols, mbRows, numMbs;
    ZelUint32 sceneChange;
    ZelUint32 framesSinceIntra;
    ZelUint8 sId, tId;
    struct ZelVp9EncSLyrData *sLyrDataRl; /* the next lower layer */
    struct ZelVp9EncSLyrData *upper;      /* the next higher layer, the source of a downsampled input */
    ZelInt32 frameType; /* ZEL_VIDEOCODECFRAMETYPE_Intra or _Normal for the current picture */
    ZelInt32 tileOverheadBits;
    ZelInt32 nominalKbps, upperKbps;
    ZelInt32 targetKbps;
    ZelUint8 rateCapped;
    ZelUint8 qIdxInit, qIdx;
    ZelInt32 qpDelta; /* the index offset of the picture's temporal layer (inter pictures) */
    ZelUint8 syntheticCoding;
    ZelUint8 bkgRefresh;
    ZelUint8 reconstructPicture;
    ZelUint8 loopFilterPicture;
    ZelUint8 notTl0;
    ZelUint8 segmentIdBkg, segmentIdInter, segmentIdIntraBl, segmentIdIntra;
    ZelUint8 speedLevel;
    ZelInt32 intraCodingMode;
    ZelUint8 intraAllowed; /* the lowest spatial layer and the hierarchical layer */
    ZelInt32 distortionType;
    ZelUint8 refIdxState, refIdxState2;
    ZelInt16 searchRangeX, searchRangeY;
    ZelUint8 hmeSearch; /* the picture's temporal layer estimates motion hierarchically (lowest layer) */
    ZelUint8 refineHme; /* and refines the hierarchical vectors at 2 and 1 samples */
    ZelUint8 subPelEnabled;
    const void *lambdaTable;
    const ZelInt32 *kfYModeCost; /* the encoder's */
    const ZelInt32 *modeCost2;   /* the encoder's */
    ZelVp9LoopFilterCtx lfMasks;
    ZelUint8 lfMasksBuilt;
    ZelVp9PicList picListStore;
    ZelHierarchicalMeGrid hmeStore;
} ZelVp9EncSLyrData;

/* Builds the layer at width x height (both above 0) below `upper` (NULL for the top layer), with
   1 + extraPics reconstruction pictures; the lowest layer also gets the companion pictures and
   the hierarchical motion grid. NULL, nothing held, when memory fails. */
ZelVp9EncSLyrData *ZelVp9EncSLyrDataConstruct(ZelVp9EncSLyrData *x, ZelVp9EncSLyrData *upper, ZelUint32 width, ZelUint32 height,
                                              ZelUint8 sId, ZelUint32 extraPics, ZelBool isLowest, ZelAllocator *allocator);
/* A NULL record is ignored. */
void ZelVp9EncSLyrDataDestruct(ZelVp9EncSLyrData *x);

#ifdef __cplusplus
}
#endif

#endif
