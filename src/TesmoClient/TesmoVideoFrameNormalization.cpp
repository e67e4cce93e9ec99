/*
 * Normalises captured video frames on a ring of worker threads and sends them in the order they
 * were dealt. The caller's thread copies each accepted frame into the next worker and posts that
 * worker's frame semaphore; the workers then normalise in parallel. Sending is serial: a turn is
 * passed around the ring through the workers' turn semaphores. Construct comes first, then start,
 * frames and clear; the ring's own fields have no lock, so these calls must not overlap.
 */
#include "TesmoClient/Internal/TesmoVideoFrameNormalizationInternal.h"

#include <cerrno>

#include "Os/ZelAssert.h"
#include "Os/ZelLog.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"

namespace {

constexpr char kFile[] = "TesmoClient/TesmoVideoFrameNormalization";

ZelUint8 Load(const ZelUint8 *flag) { return __atomic_load_n(flag, __ATOMIC_ACQUIRE); }
void Store(ZelUint8 *flag, ZelUint8 value) { __atomic_store_n(flag, value, __ATOMIC_RELEASE); }

// A signal can end sem_wait with EINTR although no post was taken, so the wait is repeated;
// returning early would act on a frame or turn never given.
void Wait(sem_t *semaphore)
{
    int rc;
    do {
        rc = sem_wait(semaphore);
    } while (rc != 0 && errno == EINTR);
    ZEL_ASSERT(rc == 0, kFile);
}

void Post(sem_t *semaphore)
{
    const int rc = sem_post(semaphore);
    ZEL_ASSERT(rc == 0, kFile);
    (void)rc;
}

// Runs on the worker's thread once it has the turn. ready can be 0 again by now, because a new
// frame may have been dealt during the wait for the turn; the older output is then dropped.
void SendFrame(TesmoVideoFrameNormalizationData *w)
{
    if (!Load(&w->ready)) {
        ZEL_LOG_WARNING(tesmoClientLogCategory, kFile,
                        "TesmoVideoFrameNormalizationDataSendVideoFrame_ Nomalization thread is not ready. Falling behind.");
    } else if (!Load(&w->normalized)) {
        ZEL_LOG_WARNING(tesmoClientLogCategory, kFile,
                        "TesmoVideoFrameNormalizationDataSendVideoFrame_ Nomalization failed, not sending.");
    } else {
        w->ring->calls.send(w->ring->context, &w->output);
        return;
    }
    ZEL_LOG_WARNING(tesmoClientLogCategory, kFile,
                    "TesmoLocalCameraCallbackFromZelVideoCapturer Failed to send video frame in external thread.");
}

ZelInt32 Run(ZelThread *, void *data)
{
    TesmoVideoFrameNormalizationData *w = static_cast<TesmoVideoFrameNormalizationData *>(data);
    TesmoVideoFrameNormalizationRing *ring = w->ring;
    ZelUint64 taken = 0;
    while (Load(&w->running)) {
        Wait(&w->frameSemaphore);
        // RingClear posts this semaphore without a frame, so the flag is read again before input
        // is touched.
        if (!Load(&w->running)) break;
        Store(&w->normalized, ring->calls.normalize(ring->context, &w->input, &w->output) ? 1 : 0);
        ZelVideoFrameDestruct(&w->input);
        Store(&w->hasInput, 0);
        // The worker accepts its next frame from here on, before this one is sent, so waiting for
        // the turn does not block dealing.
        Store(&w->ready, 1);
        // Nothing precedes the ring's first frame, so worker 0 skips its first wait; otherwise all
        // workers would wait for a post that never comes.
        if (taken == 0 && w->index == 0) {
            ZEL_LOG_DEBUG(tesmoClientLogCategory, kFile, "TesmoLocalCameraCallbackFromZelVideoCapturer Starting");
        } else {
            Wait(&w->turnSemaphore);
        }
        ++taken;
        if (Load(&w->running)) SendFrame(w);
        // The turn moves on even when nothing was sent. With three workers, if worker 2 finishes
        // before worker 1, it sleeps until worker 1 has posted here; worker 2 then posts to worker
        // (2 + 1) % 3 = 0.
        if (Load(&w->running)) Post(&ring->workers[(w->index + 1) % ring->count].turnSemaphore);
    }
    return 0;
}

// Builds and starts one worker in place; false leaves nothing behind.
bool WorkerConstruct(TesmoVideoFrameNormalizationData *w, TesmoVideoFrameNormalizationRing *ring, ZelUint32 index)
{
    w->ring = ring;
    w->index = index;
    w->hasInput = 0;
    w->normalized = 0;
    w->ready = 1;
    w->running = 1;
    if (!ZelVideoFrameConstructDefault(&w->output, ring->allocator)) return false;
    if (sem_init(&w->frameSemaphore, 0, 0) != 0) {
        ZelVideoFrameDestruct(&w->output);
        return false;
    }
    if (sem_init(&w->turnSemaphore, 0, 0) != 0) {
        sem_destroy(&w->frameSemaphore);
        ZelVideoFrameDestruct(&w->output);
        return false;
    }
    if (!ZelThreadConstruct(&w->thread, "Video Frame Normalization Thread", ZelThreadGetPriorityNormal(), 0, Run, w)) {
        sem_destroy(&w->turnSemaphore);
        sem_destroy(&w->frameSemaphore);
        ZelVideoFrameDestruct(&w->output);
        return false;
    }
    return true;
}

void WorkerRelease(TesmoVideoFrameNormalizationData *w)
{
    ZelThreadDestruct(&w->thread);
    sem_destroy(&w->turnSemaphore);
    sem_destroy(&w->frameSemaphore);
    // A frame dealt but not taken up before the stop still has its copy in input, which Run did
    // not destruct.
    if (Load(&w->hasInput)) ZelVideoFrameDestruct(&w->input);
    ZelVideoFrameDestruct(&w->output);
}

}  // namespace

extern "C" {

// Tested from the largest down: 720 gives 0, 1079 gives 1, 1080 gives 3 and 2160 gives 6. With 0,
// RingStart returns false and makes no workers.
ZelUint32 TesmoVideoFrameNormalizationThreadCount(ZelUint32 height)
{
    if (height >= 2160) return 6;
    if (height >= 1080) return 3;
    if (height >= 721) return 1;
    return 0;
}

void TesmoVideoFrameNormalizationRingConstruct(TesmoVideoFrameNormalizationRing *ring)
{
    // RingStart begins with a clear, which reads this pointer, so a ring must be constructed
    // before its first start.
    ring->workers = nullptr;
    ring->count = 0;
    ring->next = 0;
    ring->calls = {nullptr, nullptr};
    ring->context = nullptr;
    ring->allocator = nullptr;
    ring->capacity = 0;
}

ZelBool TesmoVideoFrameNormalizationRingStart(TesmoVideoFrameNormalizationRing *ring, ZelUint32 count,
                                              const TesmoVideoFrameNormalizationCalls *calls, void *context,
                                              ZelAllocator *allocator)
{
    TesmoVideoFrameNormalizationRingClear(ring);
    if (count == 0) return false;
    ring->workers = static_cast<TesmoVideoFrameNormalizationData *>(
        ZelAllocatorAllocate(allocator, sizeof(TesmoVideoFrameNormalizationData) * count));
    if (!ring->workers) return false;
    ring->capacity = count;
    ring->calls = *calls;
    ring->context = context;
    ring->allocator = allocator;
    // Every worker is made before any thread starts: a running worker passes its turn to the
    // next record of the array, which must be complete by then.
    for (ZelUint32 i = 0; i < count; ++i) {
        // A failed worker leaves its record to the next attempt, so the array has no gaps: three
        // asked for with one failure gives count 2 and capacity 3, and the array is later freed by
        // capacity.
        if (WorkerConstruct(&ring->workers[ring->count], ring, ring->count)) ++ring->count;
    }
    ZelUint32 started = 0;
    for (ZelUint32 i = 0; i < ring->count; ++i) {
        if (!ZelThreadStart(&ring->workers[i].thread)) break;
        ++started;
    }
    if (started < ring->count) {
        // A ring with a gap would never pass its turn on: without all threads there is none.
        TesmoVideoFrameNormalizationRingClear(ring);
        return false;
    }
    if (ring->count == 0) {
        TesmoVideoFrameNormalizationRingClear(ring);
        return false;
    }
    return true;
}

ZelBool TesmoVideoFrameNormalizationRingAddFrame(TesmoVideoFrameNormalizationRing *ring, const ZelVideoFrame *frame)
{
    if (ring->count == 0) return false;
    TesmoVideoFrameNormalizationData *w = &ring->workers[ring->next];
    if (!Load(&w->ready)) {
        ZEL_LOG_WARNING(tesmoClientLogCategory, kFile,
                        "TesmoVideoFrameNormalizationDataAddFrame Nomalization thread is not ready. Falling behind.");
        return false;
    }
    if (!ZelVideoFrameConstructCopy(&w->input, frame)) return false;
    Store(&w->hasInput, 1);
    Store(&w->normalized, 0);
    Store(&w->ready, 0);
    // Posted last: if ready were cleared after the post, a fast worker could already have set it
    // to 1, and the worker would then look busy for good.
    Post(&w->frameSemaphore);
    ring->next = (ring->next + 1) % ring->count;
    return true;
}

void TesmoVideoFrameNormalizationRingClear(TesmoVideoFrameNormalizationRing *ring)
{
    if (!ring->workers) return;
    // Stop and wake every worker before joining any: a worker waiting for its turn is woken by
    // its own post, never by a neighbour that has already gone.
    for (ZelUint32 i = 0; i < ring->count; ++i) Store(&ring->workers[i].running, 0);
    for (ZelUint32 i = 0; i < ring->count; ++i) {
        Post(&ring->workers[i].turnSemaphore);
        Post(&ring->workers[i].frameSemaphore);
    }
    for (ZelUint32 i = 0; i < ring->count; ++i) ZelThreadJoin(&ring->workers[i].thread);
    // Only after all the joins, since a worker may post its neighbour's turn semaphore until it
    // ends.
    for (ZelUint32 i = ring->count; i > 0; --i) WorkerRelease(&ring->workers[i - 1]);
    ZelAllocatorDeallocate(ring->allocator, ring->workers, sizeof(TesmoVideoFrameNormalizationData) * ring->capacity);
    ring->workers = nullptr;
    ring->count = 0;
    ring->next = 0;
    ring->capacity = 0;
}

}  // extern "C"
