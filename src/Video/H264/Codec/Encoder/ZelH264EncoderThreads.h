// The encoder's threads: the per-thread records (each thread's macroblock ranges and row bands
// in every SQ layer, its buffers and results), the slice states of every SQ layer, the "Codec
// thread" pool that runs every thread but the caller's, and the barriers that keep the threads
// of one frame in lock step. The layout is built from the thread count and base band that the
// rebuild has just computed, and released with the threads.
#ifndef ZEL_VIDEO_H264_CODEC_ENCODER_H264_ENCODER_THREADS_H
#define ZEL_VIDEO_H264_CODEC_ENCODER_H264_ENCODER_THREADS_H

#include "Os/ZelSemaphore.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZEL_H264_ENC_MAX_THREADS 16
#define ZEL_H264_ENC_THREAD_SQ_LAYERS 6
/* Bytes of each thread's scratch buffer of the background analysis. */
#define ZEL_H264_ENC_TASK_SCRATCH_BYTES 1096u
/* The pool's job queue. */
#define ZEL_H264_ENC_POOL_QUEUE 256u

/* Barrier phases of the image pass; the last semaphore tells the frame driver that every thread
   finished it. */
#define ZEL_H264_ENC_BARRIERS 7
#define ZEL_H264_ENC_IMAGE_DONE 7

struct ZelH264Encoder;
struct ZelVideoCodecImage;

/* One per thread. */
typedef struct ZelH264SliceTask {
    ZelUint32 threadIndex; /* also the owner word of the slice task */
    ZelUint8 notFirst;     /* a band lies above this thread's */
    ZelUint8 notLast;      /* a band lies below this thread's */
    struct ZelH264Encoder *encoder;
    /* Set by the frame driver for every pass: the input picture, and which work images are the
       previous and the current one. */
    const struct ZelVideoCodecImage *input;
    ZelUint8 previousImage;
    ZelUint8 currentImage;
    /* Per SQ layer: the image pass's macroblock range, and the row band (height and first row,
       counted in chroma rows, that is pairs of luma rows). */
    ZelUint32 firstMb[ZEL_H264_ENC_THREAD_SQ_LAYERS];
    ZelUint32 lastMb[ZEL_H264_ENC_THREAD_SQ_LAYERS];
    ZelUint32 bandRows[ZEL_H264_ENC_THREAD_SQ_LAYERS];
    ZelUint32 bandFirstRow[ZEL_H264_ENC_THREAD_SQ_LAYERS];
    ZelUint8 *workBuffer; /* workBufferBytes: top-layer width in macroblocks x 4 + 384 */
    ZelUint32 workBufferBytes;
    ZelUint32 halfBandRows; /* half the base band, and the first row of this thread's half band */
    ZelUint32 halfBandFirstRow;
    /* Results of the pass: background macroblocks, the largest block difference, the sum of
       the base layer's complexity estimates. */
    ZelUint32 backgroundMbs;
    ZelUint32 maxDifference;
    ZelUint32 sadSum;
    /* The base layer's macroblocks of this thread's slice state. */
    ZelUint32 sliceFirstMb;
    ZelUint32 sliceLastMb;
    ZelUint8 *scratch; /* ZEL_H264_ENC_TASK_SCRATCH_BYTES */
    /* The slice layer's: the SQ layer being coded and whether the thread's range is done. */
    ZelUint32 sLyr;
    ZelUint8 rangeDone;
} ZelH264SliceTask;

/* A worker's hand-off slot: the job the frame driver gives the worker that runs slot's jobs.
   state (read and written atomically) is one of ZEL_H264_ENC_HANDOFF_*: no worker holds the slot,
   one runs its job, one sleeps waiting for the next job (POLLING), the driver is placing one, or
   one is placed; the driver adds WATCHED to BUSY or READY while it sleeps until the worker moves
   the slot on. The driver posts wake once for every job it places in a waiting slot; the worker
   posts the encoder's handOffWake once for every WATCHED it clears. */
enum {
    ZEL_H264_ENC_HANDOFF_IDLE = 0,
    ZEL_H264_ENC_HANDOFF_BUSY = 1,
    ZEL_H264_ENC_HANDOFF_POLLING = 2,
    ZEL_H264_ENC_HANDOFF_CLAIMED = 3,
    ZEL_H264_ENC_HANDOFF_READY = 4,
    ZEL_H264_ENC_HANDOFF_WATCHED = 8
};
typedef struct ZelH264EncHandOff {
    ZelUint32 state;
    void (*function)(void *);
    void *data;
    ZelUint8 followed; /* another job of the same frame follows: the worker waits for it */
    ZelSemaphore wake;
    struct ZelH264Encoder *encoder;
} ZelH264EncHandOff;

/* Builds the layout for the encoder's numThreads, baseBandRows and cpuSet (computed by the
   caller from the current configuration) over its SQ layers: per SQ layer numThreads slice
   states, per thread its ranges, bands and buffers, the image pass's per-macroblock maps, and
   with two or more threads the pool. 0; or 4 after logging "Encoder failed to allocate/construct
   thread data.", with nothing of the layout kept. */
ZelUint ZelH264EncoderConstructThreads_(struct ZelH264Encoder *encoder);
/* The pool "Codec thread" of numThreads - 1 workers (at least two threads: the caller is the
   last), at minimum priority for a synthetic source, with the CPU set when it is not empty.
   0, or 4 with nothing kept. */
ZelUint ZelH264EncoderConstructThreadPool_(struct ZelH264Encoder *encoder);
/* Ends the pool's workers (a running job first completes) and frees the layout; nothing when
   none is built. */
void ZelH264EncoderReleaseThreads_(struct ZelH264Encoder *encoder);

/* Phase boundary `phase` (0 to 13; a pass uses 0 to 7) over the encoder's threads: returns
   once every thread arrived. Phases 7 apart share a semaphore and its counter, so two of them
   must be separated by another phase that every thread passes. */
void ZelH264EncoderBarrier_(struct ZelH264Encoder *encoder, ZelUint phase);
/* Arrives at the phase without waiting; ZelH264EncoderBarrierWait_ then waits for it. */
void ZelH264EncoderBarrierArrive_(struct ZelH264Encoder *encoder, ZelUint phase);
void ZelH264EncoderBarrierWait_(struct ZelH264Encoder *encoder, ZelUint phase);
/* The last count of a pass: the thread that completes it lets the frame driver go on. */
void ZelH264EncoderBarrierFinish_(struct ZelH264Encoder *encoder);
/* Takes a count of one of the encoder's semaphores: with spinWaits it first polls it for a few
   microseconds (threads that finish a step together go on without a wake-up), then sleeps. */
void ZelH264EncoderAwait_(struct ZelH264Encoder *encoder, struct ZelSemaphore *semaphore);

/* Runs function(data) on the pool's worker of slot (below numThreads - 1). With spinWaits the
   job goes straight to the worker that ran the slot's last job when it still waits for one (no
   trip through the pool's queue), and followed asks that worker to keep the slot, asleep, for
   the slot's next job after this one, which the frame driver gives within the same frame;
   otherwise the job is queued to the pool. False when the pool refuses it. */
ZelBool ZelH264EncoderRunOnWorker_(struct ZelH264Encoder *encoder, ZelUint slot, void (*function)(void *), void *data,
                                   ZelBool followed);

/* Runs job(data, thread) once for every thread below numThreads, the caller taking the last,
   and returns once all have returned. The workers then wait for the frame's next job, which
   the frame driver gives within the frame. Without a pool the caller runs them in turn. */
void ZelH264EncoderRunOnThreads_(struct ZelH264Encoder *encoder, void (*job)(void *data, ZelUint thread), void *data);
/* Share `share` of `shares` equal runs of count items (the first count % shares runs one item
   longer): its first and last item. False for a share with no item (more shares than items). */
ZelBool ZelH264EncoderEqualShare_(ZelUint32 count, ZelUint shares, ZelUint share, ZelUint32 *first, ZelUint32 *last);
/* Lets the pool's workers wake up while the caller prepares the frame: each is handed a job
   that does nothing and then waits in its slot for the frame's first real one, so that the trip
   through the pool no longer delays the image pass. Nothing without hand-offs (spinWaits 0) or
   without a pool. */
void ZelH264EncoderWakeWorkers_(struct ZelH264Encoder *encoder);

/* For a thread index below numThreads: the SQ layer the thread codes, and whether its range of
   the current layer is done; 0 otherwise. */
ZelUint ZelH264EncoderGetThreadSLyr(const struct ZelH264Encoder *encoder, ZelUint thread);
ZelBool ZelH264EncoderIsLastSliceOfThread(const struct ZelH264Encoder *encoder, ZelUint thread);
/* The number of slice ranges the layer being coded comes in, asked by the output side while the
   layer's slices are coded: the encoder's threads, or 1 for a layer that graceful degradation
   dropped and that goes out as one skipped slice of thread 0. */
ZelUint32 ZelH264EncoderGetLayerRangeCount(const struct ZelH264Encoder *encoder);

#ifdef __cplusplus
}
#endif

#endif
