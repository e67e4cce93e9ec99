// The scalable H.264 encoder object: the record that owns everything needed to turn I420
// pictures into a stream of up to three dependency layers. Built so far: construction and
// destruction (locks, semaphores, the aligned allocator, graceful-degradation and
// adaptive-frame-rate state, the two configuration handles); the rebuild of the generic buffers
// (layer sizes, the top macroblock grid, the source header, the three work images and the
// per-macroblock statistics), of the SQ layers with their parameter sets and inter-layer state
// (ZelH264EncoderParamSets.h), of the thread count, band and CPU set, and of the
// graceful-degradation levels (ZelH264EncoderGd.h); the hierarchical-search set-up; the
// application of a new configuration (or operating mode) that rebuilds only what the change
// needs and goes back to the previous configuration when the new one fails; the setters and the
// per-layer getters.
#ifndef ZEL_VIDEO_H264_CODEC_ENCODER_H264_ENCODER_H
#define ZEL_VIDEO_H264_CODEC_ENCODER_H264_ENCODER_H

#include "Os/ZelAllocator.h"
#include "Os/ZelCondition.h"
#include "Os/ZelDataBuffer.h"
#include "Os/ZelMutex.h"
#include "Os/ZelSemaphore.h"
#include "Os/ZelThreadPool.h"
#include "Utils/ZelBitSet.h"
#include "Utils/ZelTypes.h"
#include "Video/Common/ZelVideoFrame.h"
#include "Video/CodecCommon/ZelAdaptiveFrameRate.h"
#include "Video/CodecCommon/ZelGracefulDegradation.h"
#include "Video/CodecCommon/ZelPreAnalysis.h"
#include "Video/CodecCommon/ZelRateControl.h"
#include "Video/CodecCommon/ZelVideoCodecImage.h"
#include "Video/H264/Codec/Common/ZelH264CodecImage.h"
#include "Video/H264/Codec/Common/ZelH264Resample.h"
#include "Video/H264/Codec/Common/ZelH264Slice.h"
#include "Video/H264/Codec/Encoder/ZelH264EncSyntax.h"
#include "Video/H264/Common/ZelH264HighLevel.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderConfig.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderImage.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderThreads.h"
#include "Video/H264/Codec/Encoder/ZelH264Me.h"
#include "Video/H264/Codec/Encoder/ZelH264RateControl.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZEL_H264_ENC_MAX_SQ_LAYERS 6
#define ZEL_H264_ENC_MAX_TEMPORAL_IDS 4
#define ZEL_H264_ENC_SEMAPHORES 8
#define ZEL_H264_ENC_HISTOGRAM_BINS 120
#define ZEL_H264_ENC_MAX_PPS_PER_SQ_LAYER 6
#define ZEL_H264_ENC_PARAM_SET_BYTES 1024 /* capacity of each parameter-set buffer */

/* The plug-in's measure of the packetisation overhead in bits since its previous call. */
typedef ZelUint32 (*ZelH264EncoderSentBitsFn)(void *data);

/* The loop filter's queue of one slice range, 64 bytes apart from the next (read and written
   atomically): the range's thread publishes every slice it has coded and stamped, and whichever
   thread holds the queue filters the published macroblocks in raster order. ready and done are
   macroblock addresses one past the last published and the last filtered; busy is 1 while a
   thread filters. */
typedef struct ZelH264EncDeblockQueue {
    ZelUint32 ready;
    ZelUint32 done;
    ZelUint32 busy;
    ZelUint8 pad[52];
} ZelH264EncDeblockQueue;

/* A slice range's motion-estimation context with a cache line of its own after it. */
typedef struct ZelH264EncMeSlot {
    ZelH264MeContext ctx;
    ZelUint8 pad[64];
} ZelH264EncMeSlot;

typedef struct ZelH264Encoder {
    ZelH264EncoderConfig *config; /* the current one of the two handles */
    ZelH264EncoderConfig *configs[2];
    ZelUint8 configIndex;
    ZelAllocator *allocator; /* &alignedAllocator.base */
    ZelAlignedAllocator alignedAllocator;
    ZelUint status;
    ZelUint8 genBuilt;
    ZelUint8 sqLyrsBuilt;
    ZelUint8 threadsBuilt;
    ZelUint8 forceIdr;
    ZelUint numSLyrs;
    ZelUint numSQLyrs;
    ZelMutex configMutex; /* recursive */
    ZelMutex threadMutex; /* recursive */
    /* kbit/s per dependency and quality layer: a row has room for every quality layer that the
       six SQ layers allow, so that a dependency layer with three or more has a rate for each. */
    ZelUint32 targetBitRate[3][ZEL_H264_ENC_MAX_SQ_LAYERS];
    ZelUint32 totalTargetBitRate;  /* kbit/s */
    ZelUint32 frameRate;
    ZelInt64 frameInterval; /* ns */
    ZelUint numThreads;
    ZelUint32 baseBandRows; /* each thread's band of the base picture, in chroma rows */
    ZelBitSet cpuSet;
    /* The threads (ZelH264EncoderThreads): the pool "Codec thread" (two or more threads), one
       record per thread, the barrier counters, and the image pass's state and frame. */
    ZelThreadPool pool;
    ZelUint8 poolBuilt;
    /* Waits for the other threads poll a few microseconds before they sleep, jobs go through
       the hand-off slots and the threads whose ranges are done filter for the others: set when
       every thread can have a processor of its own (a polling waiter would otherwise hold up the
       one it waits for). handOffWake wakes the frame driver asleep on a slot (WATCHED). */
    ZelUint8 spinWaits;
    ZelH264EncHandOff handOffs[ZEL_H264_ENC_MAX_THREADS];
    ZelSemaphore handOffWake;
    /* The input copied to the coded size, for input frames that cannot hold it: made at the
       first such frame and kept while the coded size stays (codedInputBuilt). */
    ZelVideoFrame codedInput;
    ZelUint8 codedInputBuilt;
    /* The job of ZelH264EncoderRunOnThreads_ and its data, while it runs. */
    void (*threadJob)(void *data, ZelUint thread);
    void *threadJobData;
    ZelH264SliceTask tasks[ZEL_H264_ENC_MAX_THREADS];
    ZelUint32 barrierCounters[ZEL_H264_ENC_SEMAPHORES];
    ZelH264EncoderImageState imageState;
    ZelH264EncoderImageFrame imageFrame;
    ZelVideoCodecImage *sourceImage;  /* a header over the planes of the frame being coded */
    ZelVideoCodecImage *workImages[3]; /* of the top grid's size */
    ZelUint8 imageRefreshed[2];
    ZelSemaphore semaphores[ZEL_H264_ENC_SEMAPHORES];
    ZelUint32 packetOverhead[ZEL_H264_ENC_MAX_SQ_LAYERS][ZEL_H264_ENC_MAX_TEMPORAL_IDS];
    ZelGd *gd;
    ZelAfr *afr;
    ZelUint8 toggles[2];
    ZelH264EncoderSentBitsFn sentBits;
    void *sentBitsData;
    ZelUint8 resetTl0PicIdxAtIdr;
    ZelUint32 *histogram; /* ZEL_H264_ENC_HISTOGRAM_BINS counters */
    ZelUint32 bitRateModelLevel;
    ZelUint32 topWidthInMbs;
    ZelUint32 topHeightInMbs;
    /* The SQ layers, base first, ordered by dependency layer and within it by quality layer,
       and their rate controllers. */
    sLyrData *sqLyrs[ZEL_H264_ENC_MAX_SQ_LAYERS];
    ZelRC *rcs[ZEL_H264_ENC_MAX_SQ_LAYERS];
    /* Parameter sets (ZelH264EncoderParamSets.h), per SQ layer: its SPS record and id, its PPS
       records (numbered in SQ-layer order, the layer's last one lastPpsId), the NAL units written
       for the plug-in with their count (and that count plus one), and the header fields of the
       layer's current picture that the syntax writers read. */
    ZelH264Sps sps[ZEL_H264_ENC_MAX_SQ_LAYERS];
    ZelH264Pps pps[2 * ZEL_H264_ENC_MAX_SQ_LAYERS];
    ZelUint8 spsId[ZEL_H264_ENC_MAX_SQ_LAYERS];
    ZelUint8 lastPpsId[ZEL_H264_ENC_MAX_SQ_LAYERS];
    ZelDataBuffer spsNal[ZEL_H264_ENC_MAX_SQ_LAYERS];
    ZelDataBuffer ppsNal[ZEL_H264_ENC_MAX_SQ_LAYERS][ZEL_H264_ENC_MAX_PPS_PER_SQ_LAYER];
    ZelUint8 numPpsNal[ZEL_H264_ENC_MAX_SQ_LAYERS];
    ZelUint8 numPpsNalPlusOne[ZEL_H264_ENC_MAX_SQ_LAYERS];
    ZelH264EncLayerSyntax syntax[ZEL_H264_ENC_MAX_SQ_LAYERS];
    /* Inter-layer state of every SQ layer above the base: its resampling from the layer below
       (cleared at each rebuild, then the fixed phases of its ratio) and the layer it follows. */
    ZelSvcResampleParams interLayer[ZEL_H264_ENC_MAX_SQ_LAYERS];
    const sLyrData *predecessor[ZEL_H264_ENC_MAX_SQ_LAYERS];
    /* Background detection's per-macroblock statistics of the top grid, zeroed at each rebuild. */
    ZelPreAnalysisBlock *mbStats;
    ZelUint32 mbStatsCount;
    /* The scalability-information SEI the encoder describes its layers with, built from the
       encoder's allocator when first asked for; scalabilityInfoBuilt tells that its layer
       records were made (destruction frees them). */
    ZelH264ScalabilityInfo scalabilityInfo;
    ZelUint8 scalabilityInfoBuilt;
    /* The slice layer (ZelH264EncSlice.h): ranges of the layer being coded and how many have
       finished, written under threadMutex (and read atomically by the threads that filter for
       others). The last of the ranges' threads to return (rangeThreadsDone, below) posts
       semaphores[IMAGE_DONE] (the frame driver's wake; the image pass and the slices never
       overlap) once per range. */
    ZelUint32 slicesInFlight;
    ZelUint32 slicesFinished;
    /* The frame driver (ZelH264EncFrame.h): what one frame decided for all layers, the
       background threshold the histogram gave last, the frame state rate control reads, headers
       over each layer's source picture, and a stand-in for the slice layer that tests may set
       (NULL: the slice layer codes the layers). */
    ZelUint8 layerIntraRefresh;
    ZelUint8 replayOn;
    ZelUint8 afrActive;
    ZelUint8 backgroundRefreshActive;
    ZelUint32 backgroundThreshold;
    ZelH264EncFrameState rcFrameState; /* what rate control reads of the frame */
    ZelH264CodecImage sourcePictures[ZEL_H264_ENC_MAX_SQ_LAYERS]; /* headers over each layer's source */
    /* Each slice range's motion estimation, a cache line apart: the searches count and store
       in them for every block, so two ranges' contexts never share a line. */
    ZelH264EncMeSlot meContexts[ZEL_H264_ENC_MAX_THREADS];
    /* While the ranges of a layer run on the pool: each range's loop-filter queue, whether the
       threads whose ranges are done filter the slices of the others (deblockHelp), and how many
       of the ranges' threads have returned (after slicesFinished counted their range done). */
    ZelH264EncDeblockQueue deblockQueues[ZEL_H264_ENC_MAX_THREADS];
    ZelUint32 rangeThreadsDone;
    ZelUint8 deblockHelp;
    /* A thread that finds nothing to filter sleeps on deblockCondition (over threadMutex) until
       deblockEpoch, stepped under threadMutex and read atomically, moves on: at every published
       slice, every queue let go and every range done. Built with the pool. */
    ZelCondition deblockCondition;
    ZelUint32 deblockEpoch;
    ZelUint32 (*codeLayer)(struct ZelH264Encoder *encoder, sLyrData *layer, ZelUint sqLyr, void *output,
                           ZelUint32 *bits, ZelUint32 *overhead);
    /* A test seam of the slice layer: 0 codes the ranges on the thread pool; 1 codes them one
       after another on the calling thread, first to last, and 2 last to first. Ranges that share
       no bytes give the same slices and reconstruction every way. */
    ZelUint8 rangeOrder;
} ZelH264Encoder;

/* Builds the encoder in the caller's storage from a deep copy of config (which it never
   touches again); every buffer comes from an aligned allocator over allocator. The encoder, or
   NULL after undoing everything. More than three dependency layers stop the process. */
ZelH264Encoder *ZelH264EncoderConstruct(ZelH264Encoder *encoder, const ZelH264EncoderConfig *config,
                                        ZelAllocator *allocator);
/* Releases everything; NULL is ignored. */
void ZelH264EncoderDestruct(ZelH264Encoder *encoder);

/* The rebuild from the current configuration: the generic buffers, the SQ layers (identity,
   links, sizes, reference counts, rate controllers, parameter sets, source pictures, working
   and inter-layer state), the thread layout and the graceful-degradation levels; sets
   force-IDR. True; false with the status set and nothing of
   the rebuild kept (4 memory, 14 an unsupported spatial mode or a layer over 400000
   macroblocks, 62 a TL0 reference count outside 1 to 15, 2 an invalid thread count). */
ZelBool ZelH264EncoderReconstructEncoderConfig(ZelH264Encoder *encoder);

/* Locks the configuration mutex and gives out a new shared reference to the current
   configuration in config (constructed by this call). The caller edits its copy and ends with
   ZelH264EncoderUnlock (or, later, by applying the copy). 6 for a NULL encoder, nothing locked;
   4 when the reference cannot be made, the mutex given back. */
/* Applies a configuration; the configuration mutex must be held. The status is cleared on
   entry. Only what the change needs is rebuilt (everything, the threads alone, or nothing; see
   ZelH264EncoderGetRebuildExtent_); force-IDR is cleared, and a full rebuild sets it again.
   6 for a NULL encoder, 60 for a codec version of 6 or more, 32 for profile settings that do
   not hold, nothing changed. When the new configuration cannot be applied the encoder goes back
   to the previous one and returns 1; when even that fails, it is left unbuilt and the failure's
   status is returned (frames are then refused until a configuration applies). */
ZelUint ZelH264EncoderSetEncoderConfig_(ZelH264Encoder *encoder, const ZelH264EncoderConfig *config);
/* ZelH264EncoderSetEncoderConfig_, then unlocks the configuration mutex; its result. */
ZelUint ZelH264EncoderSetEncoderConfigAndUnlock(ZelH264Encoder *encoder, const ZelH264EncoderConfig *config);

/* The largest layer picture in macroblocks. */
#define ZEL_H264_ENC_MAX_LAYER_MBS 400000u

/* Builds the thread layout from the current configuration: maxThreads, 1 to 16 (else 2), is
   lowered while it exceeds the base layer's height in macroblocks and while the base picture's
   chroma rows do not fill every band. The CPU set takes bits 0 to 3 of threadAffinity when the
   configuration has it. 0, or the status (2, 4, 14). */
ZelUint ZelH264EncoderConstructMaxThreads_(ZelH264Encoder *encoder);

ZelUint ZelH264EncoderGetEncoderConfigAndLock(ZelH264Encoder *encoder, ZelH264EncoderConfig *config);
void ZelH264EncoderUnlock(ZelH264Encoder *encoder);

/* 2 for a NULL encoder or 0 fps; a rate above 122 is ignored (0); else stores it and its
   interval. No lock: the thread that encodes calls it. */
ZelUint ZelH264EncoderSetFrameRate(ZelH264Encoder *encoder, ZelUint32 fps);
/* 2 for a NULL encoder or 0; else stores the total target rate (kbit/s). */
ZelUint ZelH264EncoderSetTargetBitRate(ZelH264Encoder *encoder, ZelUint32 kbps);
/* 9 when sqLyr > 5, 10 when tLyr > 3; else stores the value under the configuration mutex. */
ZelUint ZelH264EncoderSetNominalPacketOverhead(ZelH264Encoder *encoder, ZelUint sqLyr, ZelUint tLyr,
                                              ZelUint32 overhead);
void ZelH264EncoderSetSentBitsCallback(ZelH264Encoder *encoder, ZelH264EncoderSentBitsFn callback, void *data);
/* The nominal rate (kbit/s) of the codec-common table for the size, rate and level; 0 for 0 fps. */
ZelUint32 ZelH264EncoderGetNominalBitRate(ZelUint width, ZelUint height, ZelUint32 fps, ZelInt level);
/* What the SQ layer sqLyr (0 the base) coded last: its dependency_id, quality_id, temporal_id,
   whether it was an IDR picture, its TL0 picture index, idr_pic_id and QP. 0 for a NULL encoder
   or a layer the encoder does not have. */
ZelUint ZelH264EncoderGetLayerDependencyId(const ZelH264Encoder *encoder, ZelUint sqLyr);
ZelUint ZelH264EncoderGetLayerQualityId(const ZelH264Encoder *encoder, ZelUint sqLyr);
ZelUint ZelH264EncoderGetLayerTemporalId(const ZelH264Encoder *encoder, ZelUint sqLyr);
ZelBool ZelH264EncoderIsLayerIntra(const ZelH264Encoder *encoder, ZelUint sqLyr);
ZelUint ZelH264EncoderGetLayerTl0PicIdx(const ZelH264Encoder *encoder, ZelUint sqLyr);
ZelUint16 ZelH264EncoderGetLayerIdrPicId(const ZelH264Encoder *encoder, ZelUint sqLyr);
ZelUint ZelH264EncoderGetLayerQp(const ZelH264Encoder *encoder, ZelUint sqLyr);

/* Whether graceful degradation dropped the last frame; 0 for a NULL encoder. */
ZelUint8 ZelH264EncoderGetGdValue(const ZelH264Encoder *encoder);
/* Installs the plug-in's graceful-degradation callback (resolution notices) with its data. 0;
   6 for a NULL encoder. */
ZelUint ZelH264EncoderSetGdCallback(ZelH264Encoder *encoder, ZelGdResolutionCallback callback, void *data);
/* Under the configuration mutex: a copy of the current configuration rewritten for the mode and
   applied (ZelH264EncoderSetEncoderConfig_). True when both succeed; false when the copy cannot
   be made or rewritten, or the encoder does not apply it (a revert included). */
ZelBool ZelH264EncoderSetOperatingMode(ZelH264Encoder *encoder, const ZelVideoOperatingMode *mode);

/* Points the layer at its records in config: config itself, its dependency and quality layer
   (by the layer's dependencyId and qualityId), that quality layer's rate controller, the
   background refresh, and the temporal layer of the layer's current picture (temporalLayer)
   with its motion-estimation and hierarchical-search settings (all three NULL when config has
   no such temporal layer). Every switch of the current configuration, and every write to it,
   points the layers again; the frame driver calls it when a layer's temporal layer changes. */
void ZelH264EncoderPointLayerAtConfig_(sLyrData *layer, const ZelH264EncoderConfig *config);

/* The most SQ layers above the base a caller may ask for. */
ZelUint ZelH264EncoderGetMaxNumSQLyrs(void);

#ifdef __cplusplus
}
#endif

#endif
