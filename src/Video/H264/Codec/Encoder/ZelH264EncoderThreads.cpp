#include "Video/H264/Codec/Encoder/ZelH264EncoderThreads.h"

#include <sched.h>
#include <semaphore.h>
#include <time.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>

#include "Os/ZelAssert.h"
#include "Os/ZelCondition.h"
#include "Os/ZelLog.h"
#include "Os/ZelThread.h"
#include "Video/H264/Codec/Encoder/ZelH264Encoder.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderConfig.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderLayout.h"

namespace {

constexpr const char *kFile = "Video/H264/Codec/Encoder/ZelH264EncoderThreads";

#define ZEL_THR_ERROR(...) ZEL_LOG_ERROR(zelH264EncoderSettingsLogCategory, kFile, __VA_ARGS__)

using zel::h264enc::Content;

ZelUint8 *AllocateBytes(ZelAllocator *a, ZelSizeT bytes)
{
    auto *p = static_cast<ZelUint8 *>(ZelAllocatorAllocate(a, bytes));
    if (p != nullptr) std::memset(p, 0, bytes);
    return p;
}

void FreeBytes(ZelAllocator *a, ZelUint8 **p, ZelSizeT bytes)
{
    if (*p == nullptr) return;
    ZelAllocatorDeallocate(a, *p, bytes);
    *p = nullptr;
}

// The slice states of a layer start on a cache line of their own: each range writes its state
// for every macroblock, and a state that shared its first line with the end of the state before
// it would have two threads writing that line. The block's own start is kept just before them.
constexpr ZelSizeT kLine = 64;

ZelSizeT SliceBlockBytes(ZelUint n) { return sizeof(ZelH264EncSlice) * n + kLine; }

ZelH264EncSlice *AllocateSlices(ZelAllocator *a, ZelUint n)
{
    auto *block = static_cast<ZelUint8 *>(ZelAllocatorAllocate(a, SliceBlockBytes(n)));
    if (block == nullptr) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t aligned = (start + sizeof(void *) + kLine - 1) & ~std::uintptr_t(kLine - 1);
    auto *slices = reinterpret_cast<ZelUint8 *>(aligned);
    std::memcpy(slices - sizeof(void *), &block, sizeof(void *));
    return reinterpret_cast<ZelH264EncSlice *>(slices);
}

void DeallocateSlices(ZelAllocator *a, ZelH264EncSlice *slices, ZelUint n)
{
    void *block = nullptr;
    std::memcpy(&block, reinterpret_cast<ZelUint8 *>(slices) - sizeof(void *), sizeof(void *));
    ZelAllocatorDeallocate(a, block, SliceBlockBytes(n));
}

void FreeSlices(ZelH264Encoder *e, sLyrData *l)
{
    if (l == nullptr || l->sliceList == nullptr) return;
    for (ZelUint t = 0; t < e->numThreads; ++t) ZelH264SliceDestruct_(&l->sliceList[t]);
    DeallocateSlices(e->allocator, l->sliceList, e->numThreads);
    l->sliceList = nullptr;
}

// Every layer's slice states and every thread's buffers; the pool is the caller's.
void FreeLayout(ZelH264Encoder *e)
{
    for (sLyrData *l : e->sqLyrs) FreeSlices(e, l);
    for (ZelH264SliceTask &task : e->tasks) {
        FreeBytes(e->allocator, &task.workBuffer, task.workBufferBytes);
        FreeBytes(e->allocator, &task.scratch, ZEL_H264_ENC_TASK_SCRATCH_BYTES);
        std::memset(static_cast<void *>(&task), 0, sizeof task);
    }
    ZelH264EncoderImageStateDestruct_(&e->imageState, e->allocator);
}

// Slice t of a layer takes whole macroblock rows; the last one ends at the layer's last
// macroblock.
bool BuildSlices(ZelH264Encoder *e, sLyrData *l)
{
    const ZelUint n = e->numThreads;
    ZelH264EncSlice *slices = AllocateSlices(e->allocator, n);
    if (slices == nullptr) return false;
    std::memset(static_cast<void *>(slices), 0, sizeof(ZelH264EncSlice) * n);
    bool ok = true;
    for (ZelUint t = 0; t < n; ++t)
        if (ok && ZelH264SliceConstruct_(&slices[t], e->allocator) == nullptr) ok = false;
    if (!ok) {
        for (ZelUint t = 0; t < n; ++t) ZelH264SliceDestruct_(&slices[t]);
        DeallocateSlices(e->allocator, slices, n);
        return false;
    }
    const ZelUint32 per = (ZelUint32(l->heightInMbs) / n) * l->widthInMbs;
    for (ZelUint t = 0; t < n; ++t) {
        slices[t].firstMb = t * per;
        slices[t].lastMb = t + 1 == n ? l->numMbs - 1 : t * per + per - 1;
    }
    l->sliceList = slices;
    return true;
}

// Per thread and SQ layer: the image pass's macroblock range and row band, the band flags and
// the base layer's slice range.
bool BuildRanges(ZelH264Encoder *e)
{
    const ZelUint n = e->numThreads;
    ZelUint32 band[ZEL_H264_ENC_THREAD_SQ_LAYERS] = {};
    for (ZelUint i = 0; i < e->numSQLyrs; ++i) {
        const sLyrData *l = e->sqLyrs[i];
        if (i == 0) {
            band[i] = e->baseBandRows;
        } else if (l->sMode == ZelVideoSpatialModeOneToOne) {
            band[i] = band[i - 1];
        } else if (l->sMode == ZelVideoSpatialModeOneToTwo) {
            band[i] = 2 * band[i - 1];
        } else {
            ZEL_THR_ERROR("Invalid VideoSpatialMode.");
            return false;
        }
    }
    for (ZelUint t = 0; t < n; ++t) {
        ZelH264SliceTask &task = e->tasks[t];
        task.threadIndex = t;
        task.encoder = e;
        task.notFirst = t > 0;
        task.notLast = t + 1 < n;
        for (ZelUint i = 0; i < e->numSQLyrs; ++i) {
            const ZelUint32 mbs = e->sqLyrs[i]->numMbs, per = mbs / n;
            task.firstMb[i] = t * per;
            task.lastMb[i] = t + 1 == n ? mbs - 1 : t * per + per - 1;
            task.bandRows[i] = band[i];
            task.bandFirstRow[i] = band[i] * t;
        }
        task.halfBandRows = e->baseBandRows / 2;
        task.halfBandFirstRow = task.halfBandRows * t;
        task.sliceFirstMb = e->sqLyrs[0]->sliceList[t].firstMb;
        task.sliceLastMb = e->sqLyrs[0]->sliceList[t].lastMb;
    }
    return true;
}

// The processors the calling thread may run on (at least one), only those of cpuSet when it
// names any (the pool's workers are bound to it).
ZelUint ProcessorsAllowed(const ZelBitSet *cpuSet)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    const bool bound = !ZelBitSetNone(cpuSet);
    ZelUint count = 0;
    for (ZelUint cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set) && (!bound || ZelBitSetTest(cpuSet, cpu))) ++count;
    return count > 0 ? count : 1;
}

// How long a waiter polls before it sleeps: a few microseconds, about how far apart the threads
// of a step finish when each has a processor and the work is even, far shorter than a scheduler
// wake-up costs a processor that another process wants. Only the time waited depends on it,
// never the coding, so it reads the steady clock itself (not the encoder's clock, which tests
// may stop).
constexpr auto kSpinBudget = std::chrono::microseconds(4);
// How long a worker that ran a job of a frame keeps its hand-off slot, asleep, for the frame's
// next job: longer than the frame driver's work between two passes, much shorter than a frame.
constexpr long kHoldNanoseconds = 1000000;

// Tells the processor that this thread polls (lets a sibling hardware thread run meanwhile).
inline void PollPause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    __asm__ __volatile__("yield");
#endif
}

// Polls until done() or the budget is spent; done()'s last answer. The caller then sleeps in
// a wait that the thread it waits for ends.
template <typename Done> bool SpinUntil(Done done)
{
    const auto end = std::chrono::steady_clock::now() + kSpinBudget;
    for (;;) {
        for (int i = 0; i < 16; ++i) {
            if (done()) return true;
            PollPause();
        }
        if (std::chrono::steady_clock::now() >= end) return done();
    }
}

void Acquire(sem_t *sem)
{
    while (sem_wait(sem) != 0) ZEL_ASSERT_TEXT(errno == EINTR, "errno == EINTR", "ZelH264EncoderAwait_", kFile);
}

void Release(sem_t *sem)
{
    const int ret = sem_post(sem);
    ZEL_ASSERT_TEXT(ret == 0, "ret == 0", "ZelH264EncoderRunOnWorker_", kFile);
}

// A count of sem taken before the deadline (CLOCK_REALTIME, as sem_timedwait reads it); false
// once the deadline passed without one.
bool AcquireBefore(sem_t *sem, const timespec &deadline)
{
    for (;;) {
        if (sem_timedwait(sem, &deadline) == 0) return true;
        if (errno == ETIMEDOUT) return false;
        ZEL_ASSERT_TEXT(errno == EINTR, "errno == EINTR", "RunHandOff", kFile);
    }
}

timespec DeadlineAfter(long nanoseconds)
{
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    t.tv_nsec += nanoseconds;
    t.tv_sec += t.tv_nsec / 1000000000L;
    t.tv_nsec %= 1000000000L;
    return t;
}

ZelUint32 LoadState(const ZelH264EncHandOff *h)
{
    return __atomic_load_n(&h->state, __ATOMIC_ACQUIRE);
}

bool ExchangeState(ZelH264EncHandOff *h, ZelUint32 from, ZelUint32 to)
{
    return __atomic_compare_exchange_n(&h->state, &from, to, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}

// The worker's own moves of its slot (from READY to BUSY, from BUSY to POLLING or IDLE): the
// frame driver may be asleep waiting for that move (WATCHED), and is then woken.
void MoveState(ZelH264Encoder *e, ZelH264EncHandOff *h, ZelUint32 to)
{
    const ZelUint32 before = __atomic_exchange_n(&h->state, to, __ATOMIC_ACQ_REL);
    if (before & ZEL_H264_ENC_HANDOFF_WATCHED) Release(&e->handOffWake.sem);
}

// A pool job of a hand-off slot: its job, then, while the jobs say another follows, sleeps until
// the frame driver places the next one and runs it; gives the slot up when none comes within
// the hold.
void RunHandOff(void *data)
{
    auto *h = static_cast<ZelH264EncHandOff *>(data);
    ZelH264Encoder *e = h->encoder;
    for (;;) {
        void (*function)(void *) = h->function;
        void *jobData = h->data;
        const bool followed = h->followed != 0;
        function(jobData);
        if (!followed) {
            MoveState(e, h, ZEL_H264_ENC_HANDOFF_IDLE);
            return;
        }
        MoveState(e, h, ZEL_H264_ENC_HANDOFF_POLLING);
        // The driver posts the slot's semaphore once for every job it places in a polling slot,
        // after the job: a wait that ends with a count finds the job READY.
        if (!AcquireBefore(&h->wake.sem, DeadlineAfter(kHoldNanoseconds))) {
            if (ExchangeState(h, ZEL_H264_ENC_HANDOFF_POLLING, ZEL_H264_ENC_HANDOFF_IDLE)) return;
            // The driver claimed the slot as the hold ended: its post follows the job.
            Acquire(&h->wake.sem);
        }
        MoveState(e, h, ZEL_H264_ENC_HANDOFF_BUSY);
    }
}

// A worker's share of ZelH264EncoderRunOnThreads_: the job the encoder holds, then the count
// the caller waits for.
void RunThreadJob(void *data)
{
    auto *task = static_cast<ZelH264SliceTask *>(data);
    ZelH264Encoder *e = task->encoder;
    e->threadJob(e->threadJobData, task->threadIndex);
    ZelSemaphoreRelease_(&e->semaphores[ZEL_H264_ENC_IMAGE_DONE]);
}

// The semaphores of the hand-off slots and of the frame driver, and the wait of the threads
// that filter for others; all or none.
bool ConstructWaits(ZelH264Encoder *e)
{
    if (ZelSemaphoreConstruct(&e->handOffWake, 0) == nullptr) return false;
    ZelUint made = 0;
    while (made < ZEL_H264_ENC_MAX_THREADS && ZelSemaphoreConstruct(&e->handOffs[made].wake, 0) != nullptr) ++made;
    if (made == ZEL_H264_ENC_MAX_THREADS && ZelConditionConstruct(&e->deblockCondition, &e->threadMutex) != nullptr)
        return true;
    while (made-- > 0) ZelSemaphoreDestruct(&e->handOffs[made].wake);
    ZelSemaphoreDestruct(&e->handOffWake);
    return false;
}

void DestructWaits(ZelH264Encoder *e)
{
    ZelConditionDestruct(&e->deblockCondition);
    for (ZelH264EncHandOff &h : e->handOffs) ZelSemaphoreDestruct(&h.wake);
    ZelSemaphoreDestruct(&e->handOffWake);
}

// The frame driver's hand-off of a job to slot h: straight to its worker when that one sleeps
// waiting for a job; to the pool when no worker holds the slot (unless queueWhenIdle is false:
// then nothing is placed); after the worker's next move when it still runs the slot's last job
// or is about to take the job placed before (the driver sleeps until then). False when the pool
// refuses the job.
bool PlaceJob(ZelH264Encoder *e, ZelH264EncHandOff *h, void (*function)(void *), void *data, bool followed,
              bool queueWhenIdle)
{
    for (;;) {
        const ZelUint32 state = LoadState(h);
        if (state == ZEL_H264_ENC_HANDOFF_POLLING) {
            if (!ExchangeState(h, ZEL_H264_ENC_HANDOFF_POLLING, ZEL_H264_ENC_HANDOFF_CLAIMED)) continue;
            h->function = function;
            h->data = data;
            h->followed = followed ? 1 : 0;
            __atomic_store_n(&h->state, ZelUint32(ZEL_H264_ENC_HANDOFF_READY), __ATOMIC_RELEASE);
            Release(&h->wake.sem);
            return true;
        }
        if (state == ZEL_H264_ENC_HANDOFF_IDLE) {
            if (!queueWhenIdle) return true;
            h->function = function;
            h->data = data;
            h->followed = followed ? 1 : 0;
            __atomic_store_n(&h->state, ZelUint32(ZEL_H264_ENC_HANDOFF_BUSY), __ATOMIC_RELEASE);
            if (ZelThreadPoolExecute(&e->pool, RunHandOff, h)) return true;
            __atomic_store_n(&h->state, ZelUint32(ZEL_H264_ENC_HANDOFF_IDLE), __ATOMIC_RELEASE);
            return false;
        }
        // BUSY or READY: only the worker moves the slot on, usually within a few instructions
        // (it has just signalled its job's end). Otherwise the driver marks the state watched
        // and sleeps: the worker's move posts handOffWake once for the mark.
        ZEL_ASSERT_TEXT(!(state & ZEL_H264_ENC_HANDOFF_WATCHED), "!(state & ZEL_H264_ENC_HANDOFF_WATCHED)",
                        "ZelH264EncoderRunOnWorker_", kFile);
        if (SpinUntil([h, state] { return LoadState(h) != state; })) continue;
        if (!ExchangeState(h, state, state | ZEL_H264_ENC_HANDOFF_WATCHED)) continue;
        Acquire(&e->handOffWake.sem);
    }
}

void NoJob(void *) {}

} // namespace

extern "C" {

void ZelH264EncoderRunOnThreads_(ZelH264Encoder *e, void (*job)(void *data, ZelUint thread), void *data)
{
    const ZelUint n = e->numThreads;
    if (n < 2 || !e->poolBuilt) {
        for (ZelUint t = 0; t < n; ++t) job(data, t);
        return;
    }
    // Read by the workers after the hand-off, which orders these stores before their reads.
    e->threadJob = job;
    e->threadJobData = data;
    for (ZelUint t = 0; t + 1 < n; ++t) {
        const ZelBool queued = ZelH264EncoderRunOnWorker_(e, t, RunThreadJob, &e->tasks[t], true);
        ZEL_ASSERT_TEXT(queued, "queued", "ZelH264EncoderRunOnThreads_", kFile);
    }
    job(data, n - 1);
    for (ZelUint t = 0; t + 1 < n; ++t) ZelH264EncoderAwait_(e, &e->semaphores[ZEL_H264_ENC_IMAGE_DONE]);
}

ZelBool ZelH264EncoderEqualShare_(ZelUint32 count, ZelUint shares, ZelUint share, ZelUint32 *first, ZelUint32 *last)
{
    if (shares == 0 || share >= shares) return false;
    const ZelUint32 per = count / shares, longer = count % shares;
    const ZelUint32 start = share * per + (share < longer ? share : longer);
    const ZelUint32 length = per + (share < longer ? 1u : 0u);
    if (length == 0) return false;
    *first = start;
    *last = start + length - 1;
    return true;
}

void ZelH264EncoderWakeWorkers_(ZelH264Encoder *e)
{
    if (!e->poolBuilt || !e->spinWaits) return;
    // A worker that cannot be handed the empty job is woken by the frame's first job instead.
    for (ZelUint t = 0; t + 1 < e->numThreads; ++t) (void)ZelH264EncoderRunOnWorker_(e, t, NoJob, nullptr, true);
}

void ZelH264EncoderAwait_(ZelH264Encoder *e, ZelSemaphore *semaphore)
{
    if (e->spinWaits && SpinUntil([semaphore] { return sem_trywait(&semaphore->sem) == 0; })) return;
    ZelSemaphoreAcquire_(semaphore);
}

ZelBool ZelH264EncoderRunOnWorker_(ZelH264Encoder *e, ZelUint slot, void (*function)(void *), void *data,
                                   ZelBool followed)
{
    if (!e->spinWaits) return ZelThreadPoolExecute(&e->pool, function, data);
    return PlaceJob(e, &e->handOffs[slot], function, data, followed != 0, true);
}

ZelUint ZelH264EncoderConstructThreadPool_(ZelH264Encoder *e)
{
    ZEL_ASSERT_TEXT(e->numThreads > 1, "x->numThreads > 1", "ZelH264EncoderConstructThreadPool_", kFile);
    const ZelInt32 priority = Content(e->config)->synthetic ? ZelThreadGetPriorityMin() : ZelThreadGetPriorityNormal();
    if (ZelThreadPoolConstruct(&e->pool, "Codec thread", priority, 0, e->numThreads - 1, ZEL_H264_ENC_POOL_QUEUE,
                               e->allocator) == nullptr)
        return ZEL_H264_STATUS_MemoryAllocationError;
    // The set only names processors; one that does not exist binds nothing on this platform.
    if (!ZelBitSetNone(&e->cpuSet) && !ZelThreadPoolSetCpuSet(&e->pool, &e->cpuSet)) {
        ZelThreadPoolDestruct(&e->pool);
        return ZEL_H264_STATUS_MemoryAllocationError;
    }
    if (!ConstructWaits(e)) {
        ZelThreadPoolDestruct(&e->pool);
        return ZEL_H264_STATUS_MemoryAllocationError;
    }
    e->poolBuilt = 1;
    e->spinWaits = ProcessorsAllowed(&e->cpuSet) >= e->numThreads ? 1 : 0;
    for (ZelH264EncHandOff &h : e->handOffs) {
        h.state = ZEL_H264_ENC_HANDOFF_IDLE;
        h.encoder = e;
    }
    return 0;
}

ZelUint ZelH264EncoderConstructThreads_(ZelH264Encoder *e)
{
    e->spinWaits = 0;
    bool ok = ZelH264EncoderImageStateConstruct_(&e->imageState, e->topWidthInMbs * e->topHeightInMbs, e->allocator);
    for (ZelUint i = 0; ok && i < e->numSQLyrs; ++i) ok = BuildSlices(e, e->sqLyrs[i]);
    if (ok && !BuildRanges(e)) {
        FreeLayout(e);
        return ZEL_H264_ENC_STATUS_UNSUPPORTED_LAYOUT;
    }
    const ZelUint32 workBytes = e->topWidthInMbs * 4 + 384;
    for (ZelUint t = 0; ok && t < e->numThreads; ++t) {
        ZelH264SliceTask &task = e->tasks[t];
        task.workBuffer = AllocateBytes(e->allocator, workBytes);
        if (task.workBuffer != nullptr) task.workBufferBytes = workBytes;
        task.scratch = AllocateBytes(e->allocator, ZEL_H264_ENC_TASK_SCRATCH_BYTES);
        ok = task.workBuffer != nullptr && task.scratch != nullptr;
    }
    if (ok && e->numThreads > 1) ok = ZelH264EncoderConstructThreadPool_(e) == 0;
    if (!ok) {
        FreeLayout(e);
        ZEL_THR_ERROR("Encoder failed to allocate/construct thread data.");
        return ZEL_H264_STATUS_MemoryAllocationError;
    }
    return 0;
}

void ZelH264EncoderReleaseThreads_(ZelH264Encoder *e)
{
    // The workers go first: a job still running reads the records freed below. A worker asleep
    // in its hand-off slot is handed the slot's end instead of sleeping out its hold.
    if (e->poolBuilt) {
        if (e->spinWaits)
            for (ZelUint t = 0; t + 1 < e->numThreads; ++t) (void)PlaceJob(e, &e->handOffs[t], NoJob, nullptr, false, false);
        ZelThreadPoolDestruct(&e->pool);
        DestructWaits(e);
    }
    e->poolBuilt = 0;
    e->spinWaits = 0;
    FreeLayout(e);
}

// A pass has more phases than barrier semaphores: phase p uses slot p % 7, whose counter lets the
// threads go when n have arrived and starts again from 0 (so a phase that a pass leaves out
// leaves no count behind for a later one of its slot). A slot is used again only after another
// phase in between, so every thread has taken its token of the earlier round before anyone
// arrives at the later one.
void ZelH264EncoderBarrierArrive_(ZelH264Encoder *e, ZelUint phase)
{
    const ZelUint slot = phase % ZEL_H264_ENC_BARRIERS;
    ZelMutexLock(&e->threadMutex);
    if (++e->barrierCounters[slot] == e->numThreads) {
        e->barrierCounters[slot] = 0;
        for (ZelUint i = 0; i < e->numThreads; ++i) ZelSemaphoreRelease_(&e->semaphores[slot]);
    }
    ZelMutexUnlock(&e->threadMutex);
}

void ZelH264EncoderBarrierWait_(ZelH264Encoder *e, ZelUint phase)
{
    ZelH264EncoderAwait_(e, &e->semaphores[phase % ZEL_H264_ENC_BARRIERS]);
}

void ZelH264EncoderBarrier_(ZelH264Encoder *e, ZelUint phase)
{
    ZelH264EncoderBarrierArrive_(e, phase);
    ZelH264EncoderBarrierWait_(e, phase);
}

void ZelH264EncoderBarrierFinish_(ZelH264Encoder *e)
{
    ZelMutexLock(&e->threadMutex);
    if (++e->barrierCounters[ZEL_H264_ENC_IMAGE_DONE] == e->numThreads)
        for (ZelUint i = 0; i < e->numThreads; ++i) ZelSemaphoreRelease_(&e->semaphores[ZEL_H264_ENC_IMAGE_DONE]);
    ZelMutexUnlock(&e->threadMutex);
}

ZelUint ZelH264EncoderGetThreadSLyr(const ZelH264Encoder *e, ZelUint thread)
{
    return e == nullptr || thread >= e->numThreads || !e->threadsBuilt ? 0 : e->tasks[thread].sLyr;
}

ZelBool ZelH264EncoderIsLastSliceOfThread(const ZelH264Encoder *e, ZelUint thread)
{
    return e != nullptr && thread < e->numThreads && e->threadsBuilt && e->tasks[thread].rangeDone != 0;
}

// Set by the frame driver before the layer's first range runs (the slice threads only count the
// finished ones), so a slice thread reads it without the thread mutex.
ZelUint32 ZelH264EncoderGetLayerRangeCount(const ZelH264Encoder *e)
{
    return e == nullptr || !e->threadsBuilt ? 0 : e->slicesInFlight;
}

} // extern "C"
