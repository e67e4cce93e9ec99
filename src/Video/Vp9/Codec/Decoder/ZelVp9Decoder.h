// The VP9 decoder of a scalable stream: up to eight spatial layers, each an ordinary profile-0
// frame of its own size, sharing the eight reference slots. The decoder keeps one record per
// layer, the frame header and the four saved probability contexts, the previous frame's motion
// and segment maps, and hands out the current picture of a layer as a video frame. Construction,
// destruction, frame reset, decoding and image output hold the decoder's recursive mutex; the
// layer-size getters take none.
#ifndef ZEL_VIDEO_VP9_CODEC_DECODER_VP9_DECODER_H
#define ZEL_VIDEO_VP9_CODEC_DECODER_VP9_DECODER_H

#include "Os/ZelAllocator.h"
#include "Os/ZelDataBuffer.h"
#include "Os/ZelMutex.h"
#include "Os/ZelThreadPool.h"
#include "Video/CodecCommon/ZelDecodedImgInfo.h"
#include "Video/CodecCommon/ZelFrameInterpolation.h"
#include "Video/Common/ZelVideoFrame.h"
#include "Video/Vp9/Codec/Common/ZelVp9LoopFilterLevels.h"
#include "Video/Vp9/Codec/Common/ZelVp9RefPictures.h"
#include "Video/Vp9/Codec/Common/ZelVp9Types.h"
#include "Video/Vp9/Codec/Decoder/ZelVp9DecHdr.h"
#include "Video/Vp9/Codec/Decoder/ZelVp9DecSyntax.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZEL_VP9_DEC_MAX_THREADS 16
#define ZEL_VP9_DEC_MAX_SLYRS 8

/* Configuration, copied into the decoder at construction. */
typedef struct ZelVp9DecCfg {
    ZelUint32 maxThreads;         /* 1..16; default 1 */
    ZelUint32 maxSLyrs;           /* 1..8; default 8 */
    ZelUint32 lightLoopFilter;    /* frames of a temporal level above 0 use the reduced filter; default 1 */
    ZelUint32 frameInterpolation; /* output through the frame interpolation; default 0 */
    ZelUint32 reserved;
} ZelVp9DecCfg;

/* The state of one spatial layer. */
typedef struct ZelVp9DecSLyrData {
    ZelUint32 index;
    ZelUint8 temporalLevel; /* of the last frame decoded into it */
    ZelUint8 concealed;     /* the current picture was made by concealment */
    struct ZelVp9DecSLyrData *lower;
    struct ZelVp9DecSLyrData *upper;
    ZelVp9DecFrameSize size; /* of the last header read; width 0 before any */
    /* The size the buffers were made for (0: none) and what derives from it. */
    ZelUint32 bufWidth, bufHeight;
    ZelUint32 miCount;        /* 64 per superblock */
    ZelUint32 aboveCtxLength; /* 8 per superblock column */
    ZelUint32 miStride;
    ZelVp9PicList pics;
    ZelUint8 picsMade;
    ZelVideoCodecImage *current; /* decoded or concealed last */
    ZelVp9Mi *mi;
    ZelVp9MiInter *miInter[2]; /* current and previous frame, swapped at each frame */
    ZelUint8 *aboveCtx[5];     /* partition, non-zero Y, U, V, segment prediction */
    ZelUint8 loopFilterLevel;
    ZelUint8 lightLoopFilter;
    ZelVp9LoopFilterCtx lf; /* level table and edge words; built with the buffers */
    ZelUint8 lfMade;
    ZelUint32 lfRows;       /* 8 per superblock row */
} ZelVp9DecSLyrData;

typedef struct ZelVp9Decoder {
    ZelVp9DecCfg cfg;
    ZelUint32 numLayers;
    ZelVp9DecSLyrData *layers[ZEL_VP9_DEC_MAX_SLYRS];
    ZelVp9Hdr hdr;
    ZelVp9FrameContext savedContexts[4];
    ZelVp9FrameContext fc; /* the working copy of the frame being decoded */
    ZelVp9Counts counts;
    ZelVideoCodecImage *refs[3];
    ZelVideoCodecImage *slots[ZEL_VP9_REF_SLOTS];
    ZelVideoCodecImage *orphans[ZEL_VP9_REF_SLOTS];
    ZelUint32 orphanCount;
    ZelUint8 *prevSegmentIds;
    ZelUint32 prevSegmentIdStride, prevSegmentIdRows;
    ZelUint32 prevSegmentIdMiCols, prevSegmentIdMiRows;
    ZelVp9MiInter *prevMiInter;
    ZelVp9PrevFrameInfo lastFrame;
    ZelUint8 usePrevFrameMvs;
    ZelVp9EncTile *threadCtx[ZEL_VP9_DEC_MAX_THREADS];
    ZelUint8 threadCtxBusy[ZEL_VP9_DEC_MAX_THREADS];
    ZelUint32 decodedLayers; /* one more than the layer of the last successful decode; 0 after a reset */
    ZelDecodedImageInfo info;
    ZelFrameInterpolation *interpolation;
    ZelUint8 lastOutputInterpolated;
    struct ZelVp9DecAllocator *shared; /* the aligned allocator, counted: pictures may outlive the decoder */
    ZelAllocator *callerAllocator;
    ZelAllocator *allocator; /* the aligned one, through shared */
    ZelMutex mutex;
    ZelThreadPool *pool; /* stored, not used */
} ZelVp9Decoder;

/* Null cfg: a DEBUG line and null. */
ZelVp9DecCfg *ZelVp9DecCfgConstruct(ZelVp9DecCfg *cfg);
/* Above 16 keeps the old value (DEBUG line). */
void ZelVp9DecCfgSetMaxThreads(ZelVp9DecCfg *cfg, ZelUint32 threads);
/* Above 8 keeps the old value (DEBUG line); 0 is stored and refused by construction. */
void ZelVp9DecCfgSetMaxSLyrs(ZelVp9DecCfg *cfg, ZelUint32 layers);
void ZelVp9DecCfgDestruct(ZelVp9DecCfg *cfg);

/* Null, nothing held, for a null decoder, a configuration out of range or a failed allocation. */
ZelVp9Decoder *ZelVp9DecoderConstruct(ZelVp9Decoder *decoder, const ZelVp9DecCfg *cfg, ZelThreadPool *pool,
                                      ZelAllocator *allocator);
void ZelVp9DecoderDestruct(ZelVp9Decoder *decoder);
/* Drops the frame in progress: the decoded-layer count goes back to 0. 0, or 17 with a busy
   working context. */
ZelInt32 ZelVp9DecoderFrameReset(ZelVp9Decoder *decoder);
/* One frame unit of a spatial layer (followed by at least 512 zero bytes that its length
   excludes); on success *decodedLayers is the layer + 1. */
ZelInt32 ZelVp9DecoderDecode(ZelVp9Decoder *decoder, const ZelDataBuffer *unit, ZelUint32 rtpTimestamp,
                             ZelUint8 temporalLevel, ZelUint8 spatialLayer, ZelUint32 *decodedLayers);
/* The current picture of a layer into frame (a shared reference) with its info; *interpolated
   says whether it came from the frame interpolation. 8 for a layer beyond the configuration, 31
   before any decode since the last reset, 30 for a layer without a picture. */
ZelInt32 ZelVp9DecoderGetVideoFrame(ZelVp9Decoder *decoder, ZelUint32 spatialLayer, ZelVideoFrame *frame,
                                    ZelDecodedImageInfo *info, ZelBool *interpolated);
/* Frame size of the last header read for the layer; 0 before any and beyond the layer count. */
ZelUint32 ZelVp9DecoderGetSLyrWidth(ZelVp9Decoder *decoder, ZelUint32 spatialLayer);
ZelUint32 ZelVp9DecoderGetSLyrHeight(ZelVp9Decoder *decoder, ZelUint32 spatialLayer);

/* The decoder module: utilities, log, Os, video common, the shared VP9 module, the VP9 kernels,
   and the "ZelVp9Decoder" category. Counted. */
ZelBool ZelVp9DecoderInitialize(void);
void ZelVp9DecoderUninitialize(void);

/* The decoder's calls as its users reach them: a test swaps the table for a decoder of its own. */
typedef struct ZelVp9DecoderCalls {
    ZelVp9Decoder *(*construct)(ZelVp9Decoder *decoder, const ZelVp9DecCfg *cfg, ZelThreadPool *pool,
                                ZelAllocator *allocator);
    void (*destruct)(ZelVp9Decoder *decoder);
    ZelInt32 (*decode)(ZelVp9Decoder *decoder, const ZelDataBuffer *unit, ZelUint32 rtpTimestamp, ZelUint8 temporalLevel,
                       ZelUint8 spatialLayer, ZelUint32 *decodedLayers);
    ZelInt32 (*frameReset)(ZelVp9Decoder *decoder);
    ZelInt32 (*getVideoFrame)(ZelVp9Decoder *decoder, ZelUint32 spatialLayer, ZelVideoFrame *frame,
                              ZelDecodedImageInfo *info, ZelBool *interpolated);
    ZelUint32 (*getSLyrWidth)(ZelVp9Decoder *decoder, ZelUint32 spatialLayer);
    ZelUint32 (*getSLyrHeight)(ZelVp9Decoder *decoder, ZelUint32 spatialLayer);
} ZelVp9DecoderCalls;

/* The table in force: the decoder's own unless one was set. */
const ZelVp9DecoderCalls *ZelVp9DecoderGetCalls(void);
/* Null restores the decoder's own calls. The table must outlive its use. */
void ZelVp9DecoderSetCalls(const ZelVp9DecoderCalls *calls);

#ifdef __cplusplus
}
#endif

#endif
