// The scalable VP9 encoder: one object codes up to three spatial layers (the lower ones each half
// the size of the one above) with up to three temporal layers, on a pool of worker threads. The
// record holds the configuration behind the configuration mutex, the spatial layers with their
// rate controllers, the pictures and buffers shared by the layers, the worker bands, the tile
// columns and the pool; everything a picture needs is allocated at construction, through a
// 16-byte-aligned allocator over the caller's.
//
// The encoder keeps its own deep copy of the configuration it is given (and of every later one),
// so that nothing the plug-in changes in its copies reaches the running encoder before it hands
// them back. The plug-in's tests may replace the encode call with a scripted encoder of canned
// frames.
#ifndef ZEL_VIDEO_VP9_CODEC_ENCODER_VP9_ENCODER_H
#define ZEL_VIDEO_VP9_CODEC_ENCODER_VP9_ENCODER_H

#include "Os/ZelDataBuffer.h"
#include "Os/ZelMutex.h"
#include "Os/ZelSemaphore.h"
#include "Os/ZelThreadPool.h"
#include "Video/CodecCommon/ZelAdaptiveFrameRate.h"
#include "Video/CodecCommon/ZelGracefulDegradation.h"
#include "Video/CodecCommon/ZelPreAnalysis.h"
#include "Video/Common/ZelVideoFrame.h"
#include "Video/Vp9/Codec/Common/ZelVp9RefPictures.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9EncBlockSyntax.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9EncLayer.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9EncoderConfig.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZEL_VP9_ENCODER_MAX_SLYRS 3
#define ZEL_VP9_ENCODER_MAX_TLYRS 3
#define ZEL_VP9_ENCODER_DEFAULT_OVERHEAD 416
#define ZEL_VP9_AGE_BASED_ENCODING_OFF 2
#define ZEL_VP9_ENCODER_MAX_THREADS 16
#define ZEL_VP9_ENCODER_MAX_TILES 16
#define ZEL_VP9_ENCODER_SEMAPHORES 8
#define ZEL_VP9_ENCODER_POOL_QUEUE 256
#define ZEL_VP9_ENCODER_FRAME_CONTEXTS 4

typedef ZelDataBuffer *(*ZelVp9EncoderAcquireBufferFn)(ZelInt32 slot, ZelUint32 *scratch, void *userData);
typedef void (*ZelVp9EncoderReleaseBufferFn)(ZelInt32 slot, ZelDataBuffer *buffer, void *userData);
/* Bits of packetisation overhead sent since the last call. */
typedef ZelUint32 (*ZelVp9EncoderOverheadFn)(void *data);

struct ZelVp9Encoder;

/* One worker band of the parallel picture stages: a horizontal strip of every layer slot. */
typedef struct ZelVp9EncThreadData {
    ZelUint32 index;
    struct ZelVp9Encoder *encoder;
    ZelUint8 first; /* not the first band */
    ZelUint8 last;  /* not the last band */
    ZelUint32 blkFirst[3], blkLast[3]; /* 16x16 blocks of each slot */
    void *work; /* the band's scratch: workStore */
    ZelUint32 rows[3], rowStart[3]; /* half-resolution rows of each slot */
    ZelUint32 qRows, qRowStart;     /* quarter-resolution rows of slot 0 */
    /* The image process stage's inputs of the picture: the input frame, the statistics half and
       filtered picture read (statsIdx) and the filtered picture written (filteredIdx). */
    const ZelVideoCodecImage *input;
    ZelUint32 statsIdx, filteredIdx;
    /* Its results, zeroed by the driver before the stage. */
    ZelUint32 bandBkgBlocks, bandMaxAsd, bandSadSum;
    ZelUint8 workStore[256];
} ZelVp9EncThreadData;

/* One tile column's task of the layer passes. */
typedef struct ZelVp9EncTileTask {
    ZelUint32 index;
    struct ZelVp9Encoder *encoder;
    ZelVp9EncSLyrData *layer;
    ZelVp9EncTile *tile;
    ZelVp9EncTileScratch *scratch;
    ZelVp9EncCounts *frameCounts; /* the tile's own symbol counts of the count pass */
} ZelVp9EncTileTask;

typedef struct ZelVp9Encoder {
    ZelMutex cfgMutex;       /* recursive */
    ZelVp9EncoderConfig cfg; /* the encoder's own: shared only with copies handed out */
    ZelUint32 numSLyrs;
    ZelUint32 fps;
    ZelInt64 frameInterval;
    ZelUint32 targetKbps;
    ZelUint32 layerKbps[ZEL_VP9_ENCODER_MAX_SLYRS];
    ZelUint32 widths[ZEL_VP9_ENCODER_MAX_SLYRS], heights[ZEL_VP9_ENCODER_MAX_SLYRS];
    ZelUint32 tId;         /* of the superframe being output */
    ZelUint32 sId;         /* of the layer picture being output */
    ZelInt32 qp;           /* of the layer picture being output */
    ZelUint32 picIdOffset; /* superframes since the latest temporal-layer-0 one */
    ZelBool sLyrsRebuilt;  /* since the last encode */
    ZelUint32 overhead[ZEL_VP9_ENCODER_MAX_SLYRS][ZEL_VP9_ENCODER_MAX_TLYRS];
    ZelBool overheadChanged;
    ZelVp9EncoderOverheadFn overheadCallback;
    void *overheadData;
    ZelGdResolutionCallback gdCallback;
    void *gdData;
    ZelUint8 gdFrameDropped;
    ZelBool configured;
    ZelAllocator *allocator; /* the caller's */

    ZelAlignedAllocator alignedAlloc;
    ZelAllocator *alloc; /* the aligned allocator: every allocation of the encoder */
    ZelInt32 status;     /* of the last construction or call; 4 while construction runs */
    ZelUint8 forceIntra;
    ZelUint8 tempMode; /* temporal layers, 1 to 3 */
    ZelUint8 tfOn, bkgRefreshOn;
    /* The background detection's luma activity threshold, tuned from the top layer's activity
       histogram on every temporal-layer-0 picture. The configuration shared with the plug-in is
       never written: the tuned value lives here, restarted from the configured one whenever that
       changes (bkgThresholdCfg: the configured value it started from; 0 before the first picture). */
    ZelUint32 bkgThreshold, bkgThresholdCfg;
    ZelUint32 bufIdx;
    ZelInt32 bitRateModelPct;
    ZelUint32 layerRate[ZEL_VP9_ENCODER_MAX_SLYRS];
    ZelMutex threadMutex; /* recursive: counters and sums of the parallel stages */
    /* Barrier s of the image process stage; the eighth is also the completion semaphore of every
       other parallel stage, the ninth the barrier after the spatial filter, the tenth the gate
       the queued bands of the image process stage wait at until every band is queued; in a
       layer's coding pass the eleventh tells tile 0 that every tile is counted, the twelfth the
       other tiles that the headers are written. */
    ZelSemaphore sem[ZEL_VP9_ENCODER_SEMAPHORES + 4];
    ZelUint8 bandsAbandoned; /* a band could not be queued: the queued ones end at the gate (under threadMutex) */
    ZelUint32 tasksDone; /* tile tasks of the running pass that completed (under threadMutex); also
                            the last barrier's counter of the image process stage */
    ZelUint32 tilesCounted; /* tiles of the running coding pass whose counts are added (under threadMutex) */
    ZelUint32 stageCount[ZEL_VP9_ENCODER_SEMAPHORES - 1]; /* barriers 0 to 6 of the image process stage */
    ZelUint32 filterCount; /* the barrier after the spatial filter */
    ZelGd *gd;
    ZelAfr *afr;
    /* The top layer in 16x16 blocks, and its superblock-aligned size in 8x8 units. */
    ZelInt32 mbCols, mbRows, numMbs;
    ZelInt32 miWorkCols, miWorkRows;
    ZelVp9BlockCtxCache *miWork; /* the count pass's contexts: one per 8x8 unit of the top layer */
    ZelVp9EncSLyrData *sLyrData[ZEL_VP9_ENCODER_MAX_SLYRS]; /* index 0 the lowest */
    ZelVp9EncSLyrData *hierLyr; /* with one spatial layer: the half-size motion layer */
    ZelUint32 useHier;
    ZelRC *rc[ZEL_VP9_ENCODER_MAX_SLYRS];
    ZelVideoCodecImage *inputImage;  /* the top layer's input, bound per picture */
    ZelVideoCodecImage *filtered[2]; /* the second only with more than one temporal layer */
    ZelUint8 filteredHeld[2];         /* the image process stage has written a picture into filtered[i] */
    ZelVideoCodecImage *prevInput;
    ZelUint8 *sbWork; /* one coefficient store per superblock of the top layer */
    ZelSizeT sbWorkBytes;
    ZelInt32 *sadHistogram;
    ZelVp9PrevFrameInfo lastFrameState; /* of the layer coded last */
    ZelVideoCodecImage *refSlots[ZEL_VP9_REF_SLOTS];
    ZelVideoCodecImage *frameRefs[3]; /* LAST, GOLDEN, ALTREF of the layer being coded */
    ZelVideoCodecImage *hierRefPic;
    ZelVp9MiInter *lastCodedMiInter; /* of the spatial layer coded last */
    ZelUint8 blockStatsValid[2];
    ZelPreAnalysisBlock *blockStats; /* one per 16x16 block of the top layer (numMbs) */
    ZelUint32 blockStatsCount;       /* entries allocated */
    /* The image process stage's totals of the picture. */
    ZelUint32 sadSum, numBkgPpBlks, maxAsd;
    ZelVp9FrameContext frameCtx[ZEL_VP9_ENCODER_FRAME_CONTEXTS];
    ZelVp9FrameContext currentProbs;
    ZelVp9EncCounts frameCounts; /* of the layer being coded: the tiles' counts added up */
    /* The input copy of a picture whose planes cannot hold its 16-aligned size (rebuilt when that
       size changes), and the input of the image process stage. */
    ZelVideoCodecImage *ownInput;
    ZelVideoCodecImage inputWrap;
    ZelInt32 kfYModeCost[10][10][10]; /* [above][left][mode] */
    ZelInt32 modeCost2[1000];
    /* Worker split. */
    ZelUint32 numThreads;
    ZelVp9EncThreadData bands[ZEL_VP9_ENCODER_MAX_THREADS];
    ZelUint32 numTiles[3]; /* by layer slot */
    ZelVp9EncTileTask tileTasks[ZEL_VP9_ENCODER_MAX_TILES];
    ZelVp9EncTile *tiles[ZEL_VP9_ENCODER_MAX_TILES];
    ZelVp9EncTokenStore tokenStores[ZEL_VP9_ENCODER_MAX_TILES]; /* tiles[t]->tokenStore */
    ZelVp9EncTileScratch *tileScratch[ZEL_VP9_ENCODER_MAX_TILES];
    ZelUint32 numBuiltTiles;
    /* The mode decision of a pass by superblock rows: each thread of the pass (one a tile task)
       takes the next row of its own tile while there is one, then rows of the tile with the most
       left, with its own record (rowTiles: its tile's buffers, the bounds of the row's tile) and
       its tile's scratch. rowsTaken: per tile the rows handed out (under threadMutex);
       rowProgress: per tile (rowProgressRows apart) and row its superblocks decided (atomic),
       rowProgressTiles rows of them (also the loop filter's, per plane group). */
    ZelVp9EncTile rowTiles[ZEL_VP9_ENCODER_MAX_TILES];
    ZelVp9EncTileTask rowTasks[ZEL_VP9_ENCODER_MAX_TILES];
    ZelUint32 rowsTaken[ZEL_VP9_ENCODER_MAX_TILES];
    ZelUint32 *rowProgress;
    ZelUint32 rowProgressRows, rowProgressTiles;
    ZelThreadPool pool;
    ZelBool poolBuilt;
    /* What construction has built, for its undoing. */
    ZelUint8 cfgMutexBuilt, threadMutexBuilt, semsBuilt, alignedBuilt, cfgBuilt;
} ZelVp9Encoder;

/* The encoder module: utilities, log, Os, video common, VP9 codec common and the encoder's log
   categories. Counted. */
ZelBool ZelVp9EncoderInitialize(void);
void ZelVp9EncoderUninitialize(void);
ZelBool ZelVp9EncoderInitializeLogCategories_(void);

/* Builds the encoder in the caller's record from a copy of cfg: its layers, buffers, worker bands,
   tiles and pool. NULL when it cannot (the reason logged at ERROR and in encoder->status: 12 for a
   temporal mode outside 1 to 3, 8 for a spatial layer count outside 1 to 3, 7 for a layer of more
   than one quality layer, 4 for memory and for maxThreads outside 1 to 16), with nothing held. */
ZelVp9Encoder *ZelVp9EncoderConstruct(ZelVp9Encoder *encoder, const ZelVp9EncoderConfig *cfg, ZelAllocator *allocator);
/* NULL is ignored. */
void ZelVp9EncoderDestruct(ZelVp9Encoder *encoder);
/* The layers, their rate controllers, the shared buffers and the worker split of the active
   configuration; false (status set, nothing of them held) when they cannot be built. */
ZelBool ZelVp9EncoderConstructSLyrs_(ZelVp9Encoder *encoder);
void ZelVp9EncoderDestructSLyrs_(ZelVp9Encoder *encoder);
/* Worker bands, tiles and pool for the present layers: 0, or 4 with none of them held. */
ZelInt32 ZelVp9EncoderConstructMaxThreads_(ZelVp9Encoder *encoder);
void ZelVp9EncoderDestructMaxThreads_(ZelVp9Encoder *encoder);
ZelInt32 ZelVp9EncoderEncodeFromVideoFrame(ZelVp9Encoder *encoder, const ZelInt32 frameTypes[3], const ZelVideoFrame *frame,
                                           ZelVp9EncoderAcquireBufferFn acquireBuffer,
                                           ZelVp9EncoderReleaseBufferFn releaseBuffer, void *userData,
                                           const ZelInt32 layerModes[3]);
typedef ZelInt32 (*ZelVp9EncoderEncodeFn)(ZelVp9Encoder *encoder, const ZelInt32 frameTypes[3], const ZelVideoFrame *frame,
                                          ZelVp9EncoderAcquireBufferFn acquireBuffer,
                                          ZelVp9EncoderReleaseBufferFn releaseBuffer, void *userData,
                                          const ZelInt32 layerModes[3]);
/* The encoder's own encode (what ZelVp9EncoderEncodeFromVideoFrame runs when no encode function
   is set): a test's encode function may watch the calls and forward them here. */
ZelInt32 ZelVp9EncoderEncodeFrame_(ZelVp9Encoder *encoder, const ZelInt32 frameTypes[3], const ZelVideoFrame *frame,
                                   ZelVp9EncoderAcquireBufferFn acquireBuffer, ZelVp9EncoderReleaseBufferFn releaseBuffer,
                                   void *userData, const ZelInt32 layerModes[3]);
/* The background detection threshold after a temporal-layer-0 picture: adds the activities of
   the top layer's `blocks` 16x16 blocks to the 120-bin histogram, takes the first fullest bin l of
   1 to 118, moves l up while the next bin (at most 118) holds at least a fifth of the peak, gives
   min(4 l + 36, 320); the histogram is quartered when the peak exceeds twice the blocks. */
ZelUint32 ZelVp9EncoderTuneBkgThreshold_(ZelInt32 *histogram, const ZelPreAnalysisBlock *stats, ZelUint32 blocks);
/* An encode function that ZelVp9EncoderEncodeFromVideoFrame calls instead of its own; null
   restores the encoder's own. Returns the one set before. */
ZelVp9EncoderEncodeFn ZelVp9EncoderSetEncodeFunction(ZelVp9EncoderEncodeFn encode);
/* Locks the configuration mutex and gives a shared copy of the configuration (setters on it
   copy before they write); end with one of the two below. */
void ZelVp9EncoderGetEncoderConfigAndLock(ZelVp9Encoder *encoder, ZelVp9EncoderConfig *cfg);
/* ZelVp9EncoderSetEncoderConfig_, then the lock is released. */
ZelInt32 ZelVp9EncoderSetEncoderConfigAndUnlock(ZelVp9Encoder *encoder, const ZelVp9EncoderConfig *cfg);
void ZelVp9EncoderUnlock(ZelVp9Encoder *encoder);
/* The change itself, the configuration lock held by the caller: the layers, buffers and worker
   data rebuilt as far as the change needs (a size, layer count, temporal mode or synthetic change
   rebuilds everything and forces intra pictures; maxThreads alone rebuilds the worker data and
   keeps the references). 0; 1 when the rebuild failed and the previous configuration is back in
   force; another status when even that failed (the encoder is then unconfigured, every picture
   refused until a later change succeeds); 6 for a null encoder. */
ZelInt32 ZelVp9EncoderSetEncoderConfig_(ZelVp9Encoder *encoder, const ZelVp9EncoderConfig *cfg);
/* The bit-rate model's nominal rate (kbps) of a size at a frame rate. */
ZelUint32 ZelVp9EncoderGetNominalBitRate(ZelUint32 width, ZelUint32 height, ZelUint32 fps, ZelInt mode);
ZelUint8 ZelVp9EncoderGetGdFrameDropped(ZelVp9Encoder *encoder);
ZelUint32 ZelVp9EncoderPaceBitRate(ZelUint32 width, ZelUint32 height, ZelUint32 fps, ZelInt layers);
ZelInt32 ZelVp9EncoderSetBitRate(ZelVp9Encoder *encoder, ZelUint32 kbps);
ZelInt32 ZelVp9EncoderSetFrameRate(ZelVp9Encoder *encoder, ZelUint32 fps);
ZelInt32 ZelVp9EncoderSetGdCallback(ZelVp9Encoder *encoder, ZelGdResolutionCallback callback, void *data);
ZelInt32 ZelVp9EncoderSetPacketOverhead(ZelVp9Encoder *encoder, ZelUint32 sLyr, ZelUint32 tLyr, ZelUint32 bits);
ZelBool ZelVp9EncoderSetOperatingMode(ZelVp9Encoder *encoder, const ZelVideoOperatingMode *mode);
void ZelVp9EncoderSetOverheadCallback(ZelVp9Encoder *encoder, ZelVp9EncoderOverheadFn callback, void *data);

#ifdef __cplusplus
}
#endif

#endif
