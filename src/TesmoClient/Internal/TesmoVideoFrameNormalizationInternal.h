#ifndef TESMOCLIENT_INTERNAL_TESMOVIDEOFRAMENORMALIZATIONINTERNAL_H
#define TESMOCLIENT_INTERNAL_TESMOVIDEOFRAMENORMALIZATIONINTERNAL_H

/* The ring of worker threads that normalise tall captures: the capturer's thread only deals each
   frame to the next worker; the workers normalise in parallel and send strictly in the order the
   frames were dealt, passing one turn around the ring. */

#include <semaphore.h>

#include "Os/ZelAllocator.h"
#include "Os/ZelThread.h"
#include "Video/Common/ZelVideoFrame.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What the ring does with a frame: normalise it into out (false: nothing to send), then send it. */
typedef struct TesmoVideoFrameNormalizationCalls {
    ZelBool (*normalize)(void *context, const ZelVideoFrame *input, ZelVideoFrame *out);
    void (*send)(void *context, const ZelVideoFrame *frame);
} TesmoVideoFrameNormalizationCalls;

struct TesmoVideoFrameNormalizationRing;

/* One worker. The flags are read and written across threads with atomic accesses. */
typedef struct TesmoVideoFrameNormalizationData {
    struct TesmoVideoFrameNormalizationRing *ring;
    ZelUint32 index;
    ZelVideoFrame input;  /* written by the dealer only while ready is set */
    ZelUint8 hasInput;
    ZelVideoFrame output;
    ZelUint8 normalized;
    ZelUint8 ready;
    ZelUint8 running;
    ZelThread thread;
    sem_t frameSemaphore; /* posted once per dealt frame */
    sem_t turnSemaphore;  /* posted when it is this worker's turn to send */
} TesmoVideoFrameNormalizationData;

typedef struct TesmoVideoFrameNormalizationRing {
    TesmoVideoFrameNormalizationData *workers; /* count records; NULL while cleared */
    ZelUint32 count;
    ZelUint32 next; /* the worker that receives the next frame */
    TesmoVideoFrameNormalizationCalls calls;
    void *context;
    ZelAllocator *allocator;
    ZelUint32 capacity; /* records allocated */
} TesmoVideoFrameNormalizationRing;

/* Workers for a capture height: 6 from 2160 lines, 3 from 1080, 1 from 721, else none. */
ZelUint32 TesmoVideoFrameNormalizationThreadCount(ZelUint32 height);

/* An empty ring. */
void TesmoVideoFrameNormalizationRingConstruct(TesmoVideoFrameNormalizationRing *ring);
/* Builds count workers and starts their threads; a worker that cannot be made is left out. True
   when at least one runs. */
ZelBool TesmoVideoFrameNormalizationRingStart(TesmoVideoFrameNormalizationRing *ring, ZelUint32 count,
                                              const TesmoVideoFrameNormalizationCalls *calls, void *context,
                                              ZelAllocator *allocator);
/* Deals the frame to the next worker; false (frame dropped, WARNING) when that worker is still
   busy. Called from one thread at a time. */
ZelBool TesmoVideoFrameNormalizationRingAddFrame(TesmoVideoFrameNormalizationRing *ring, const ZelVideoFrame *frame);
/* Stops, wakes and joins every worker first, then frees them: nothing is sent after it returns. */
void TesmoVideoFrameNormalizationRingClear(TesmoVideoFrameNormalizationRing *ring);

#ifdef __cplusplus
}
#endif

#endif
