// Thread pool: workers in numbered slots popping jobs from one FIFO. Stop requests travel through
// the same FIFO as jobs, so a shrink completes only after everything queued before it was taken.
#include "Os/ZelThreadPool.h"

#include <cstring>

#include "Os/ZelAssert.h"
#include "Utils/ZelStdCLib.h"

namespace {

constexpr const char *kFile = "Os/ZelThreadPool";

// What a worker needs before it can find its slot; freed by the worker as its first action.
struct StartArgument {
    ZelThreadPool *pool;
    ZelSizeT index;
};

// Every block of the pool comes from the allocator it was built on. Workers and queuing threads
// read it without the pool's mutex, so it is read from the job queue's record, which nothing
// writes between the queue's construction and its destruction; the worker table's record is
// rewritten whenever the table grows.
ZelAllocator *AllocatorOf(const ZelThreadPool *tp)
{
    return tp->jobs.allocator;
}

template <typename T>
T *Allocate(ZelAllocator *allocator)
{
    return static_cast<T *>(ZelAllocatorAllocate(allocator, sizeof(T)));
}

template <typename T>
void Free(ZelAllocator *allocator, T *p)
{
    ZelAllocatorDeallocate(allocator, p, sizeof(T));
}

ZelThreadPoolThreadData *&Slot(ZelThreadPool *tp, ZelSizeT i)
{
    return *reinterpret_cast<ZelThreadPoolThreadData **>(ZelVector_ZelVoidPtrAt(&tp->threads, i));
}

ZelSizeT SlotCount(const ZelThreadPool *tp)
{
    return ZelVector_ZelVoidPtrSize(&tp->threads);
}

ZelInt32 threadPoolWrapperFunc(ZelThread *, void *data)
{
    auto *arg = static_cast<StartArgument *>(data);
    ZelThreadPool *tp = arg->pool;
    const ZelSizeT index = arg->index;
    Free(AllocatorOf(tp), arg);

    for (;;) {
        void *item = nullptr;
        const ZelQueueStatus status = ZelQueuePop(&tp->jobs, &item);
        if (status == ZEL_QUEUE_STATUS_STOPPED_AND_EMPTY) return 0;
        auto *job = static_cast<ZelThreadPoolJob *>(item);
        if (job->function == nullptr) {
            auto *si = static_cast<ZelThreadPoolStopRequest *>(job->data);
            ZelMutexLock(&tp->mutex);
            ZEL_ASSERT_TEXT(si->threadsToStop != 0, "si->threadsToStop != 0", "threadPoolWrapperFunc", kFile);
            const bool last = --si->threadsToStop == 0;
            Slot(tp, index)->exited = true;
            ZelMutexUnlock(&tp->mutex);
            // The request lives on the stack of the shrinking call, which may return as soon as
            // the semaphore is released: nothing of it is touched afterwards.
            if (last) ZelSemaphoreRelease_(&si->semaphore);
            Free(AllocatorOf(tp), job);
            return 0;
        }
        if (status == ZEL_QUEUE_STATUS_OK) job->function(job->data);
        Free(AllocatorOf(tp), job);
    }
}

// Starts the worker of the free slot i; mutex held. False, with the slot free again and nothing
// kept, when anything fails.
bool ZelThreadPoolStartThread_(ZelThreadPool *tp, ZelSizeT i)
{
    ZelAllocator *allocator = AllocatorOf(tp);
    auto *td = Allocate<ZelThreadPoolThreadData>(allocator);
    if (td == nullptr) return false;
    td->exited = false;
    auto *arg = Allocate<StartArgument>(allocator);
    if (arg == nullptr) {
        Free(allocator, td);
        return false;
    }
    arg->pool = tp;
    arg->index = i;
    char name[ZEL_THREAD_NAME_SIZE];
    ZelSNPrintf(name, sizeof name, "%s-%lu", tp->name, static_cast<unsigned long>(i));
    if (ZelThreadConstruct(&td->thread, name, tp->priority, tp->stackSize, threadPoolWrapperFunc, arg) == nullptr) {
        Free(allocator, arg);
        Free(allocator, td);
        return false;
    }
    ZEL_ASSERT_TEXT(Slot(tp, i) == nullptr, "*tdp == NULL", "ZelThreadPoolStartThread_", kFile);
    Slot(tp, i) = td;
    if (!ZelBitSetNone(&tp->cpuSet)) ZelThreadSetCpuSet(&td->thread, &tp->cpuSet);
    if (!ZelThreadStart(&td->thread)) {
        Slot(tp, i) = nullptr;
        ZelThreadDestruct(&td->thread); // never started: nothing to join
        Free(allocator, arg);
        Free(allocator, td);
        return false;
    }
    ++tp->runningThreads;
    return true;
}

// Joins the worker of slot i and frees its slot; mutex held.
void ZelThreadPoolDestructThread(ZelThreadPool *tp, ZelSizeT i)
{
    ZelThreadPoolThreadData *td = Slot(tp, i);
    ZelThreadDestruct(&td->thread);
    Free(AllocatorOf(tp), td);
    ZEL_ASSERT_TEXT(tp->runningThreads != 0, "tp->runningThreads != 0", "ZelThreadPoolDestructThread", kFile);
    --tp->runningThreads;
    Slot(tp, i) = nullptr;
}

void FreeName(ZelThreadPool *tp)
{
    ZelAllocatorDeallocate(AllocatorOf(tp), tp->name, strlen(tp->name) + 1);
}

bool Queue(ZelThreadPool *tp, ZelThreadPoolFunction function, void *data, bool wait)
{
    ZelMutexLock(&tp->mutex);
    const ZelUint target = tp->targetRunningThreads;
    ZelMutexUnlock(&tp->mutex);
    if (target == 0) return false; // nobody would ever run it
    auto *job = Allocate<ZelThreadPoolJob>(AllocatorOf(tp));
    if (job == nullptr) return false;
    job->data = data;
    job->function = function;
    if (!(wait ? ZelQueuePush(&tp->jobs, job) : ZelQueueTryPush(&tp->jobs, job))) {
        Free(AllocatorOf(tp), job);
        return false;
    }
    return true;
}

bool Grow(ZelThreadPool *tp, ZelUint n)
{
    const ZelUint before = tp->targetRunningThreads;
    tp->targetRunningThreads = n;
    if (SlotCount(tp) < n) {
        const ZelVoidPtr none = nullptr;
        if (!ZelVector_ZelVoidPtrResize(&tp->threads, n, &none)) {
            tp->targetRunningThreads = before;
            return false;
        }
    }
    ZelUint threadsToStart = n - before;
    for (ZelSizeT i = 0; threadsToStart != 0 && i < SlotCount(tp); ++i) {
        if (Slot(tp, i) != nullptr) {
            ZEL_ASSERT_TEXT(!Slot(tp, i)->exited, "!((ZelThreadPoolThreadData*)*tdp)->exited",
                            "ZelThreadPoolSetNumThreads", kFile);
            continue;
        }
        if (!ZelThreadPoolStartThread_(tp, i)) {
            // The workers started so far stay; the request now names what really runs, so that
            // a later shrink never waits for workers that do not exist.
            tp->targetRunningThreads = tp->runningThreads;
            return false;
        }
        --threadsToStart;
    }
    ZEL_ASSERT_TEXT(threadsToStart == 0, "threadsToStart == 0", "ZelThreadPoolSetNumThreads", kFile);
    return true;
}

bool Shrink(ZelThreadPool *tp, ZelUint n)
{
    ZelThreadPoolStopRequest si;
    if (ZelSemaphoreConstruct(&si.semaphore, 0) == nullptr) {
        ZelMutexUnlock(&tp->mutex);
        return false;
    }
    // Workers accept stop requests only under the mutex, which is held until every request is
    // queued; so counting the queued ones as they go in is safe, and the wait below ends even
    // when a request could not be queued.
    si.threadsToStop = 0;
    bool result = true;
    const ZelUint requested = tp->targetRunningThreads - n;
    for (ZelUint k = 0; k < requested; ++k) {
        auto *job = Allocate<ZelThreadPoolJob>(AllocatorOf(tp));
        if (job == nullptr) {
            result = false;
            continue;
        }
        job->data = &si;
        job->function = nullptr;
        if (!ZelQueuePush(&tp->jobs, job)) {
            Free(AllocatorOf(tp), job);
            result = false;
            continue;
        }
        ++si.threadsToStop;
    }
    // Only the queued requests end workers: the request names what will remain.
    tp->targetRunningThreads -= si.threadsToStop;
    const bool wait = si.threadsToStop != 0;
    ZelMutexUnlock(&tp->mutex);

    if (wait) ZelSemaphoreAcquire_(&si.semaphore);
    ZelMutexLock(&tp->mutex);
    ZEL_ASSERT_TEXT(si.threadsToStop == 0, "si.threadsToStop == 0", "ZelThreadPoolSetNumThreads", kFile);
    ZelMutexUnlock(&tp->mutex);
    ZelSemaphoreDestruct(&si.semaphore);

    ZelMutexLock(&tp->mutex);
    for (ZelSizeT i = 0; i < SlotCount(tp); ++i) {
        if (Slot(tp, i) != nullptr && Slot(tp, i)->exited) ZelThreadPoolDestructThread(tp, i);
    }
    ZelMutexUnlock(&tp->mutex);
    return result;
}

} // namespace

extern "C" {

ZelThreadPool *ZelThreadPoolConstruct(ZelThreadPool *tp, const char *name, ZelInt32 priority, ZelSizeT stackSize,
                                      ZelUint threadCount, ZelSizeT queueCapacity, ZelAllocator *allocator)
{
    return ZelThreadPoolConstruct_(tp, name, priority, nullptr, stackSize, threadCount, queueCapacity, allocator);
}

ZelThreadPool *ZelThreadPoolConstruct_(ZelThreadPool *tp, const char *name, ZelInt32 priority, const ZelBitSet *cpuSet,
                                       ZelSizeT stackSize, ZelUint threadCount, ZelSizeT queueCapacity,
                                       ZelAllocator *allocator)
{
    const ZelSizeT nameSize = strlen(name) + 1;
    tp->name = static_cast<char *>(ZelAllocatorAllocate(allocator, nameSize));
    if (tp->name == nullptr) return nullptr;
    memcpy(tp->name, name, nameSize);
    if (ZelMutexConstruct(&tp->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) {
        ZelAllocatorDeallocate(allocator, tp->name, nameSize);
        return nullptr;
    }
    if (ZelQueueConstruct(&tp->jobs, queueCapacity, allocator) == nullptr) {
        ZelMutexDestruct(&tp->mutex);
        ZelAllocatorDeallocate(allocator, tp->name, nameSize);
        return nullptr;
    }
    const ZelVoidPtr none = nullptr;
    if (ZelVector_ZelVoidPtrConstructN(&tp->threads, threadCount, &none, allocator) == nullptr) {
        ZelQueueDestruct(&tp->jobs);
        ZelMutexDestruct(&tp->mutex);
        ZelAllocatorDeallocate(allocator, tp->name, nameSize);
        return nullptr;
    }
    // The copy lives on the pool's allocator, whoever owns the caller's set.
    ZelVector_ZelUint64Construct(&tp->cpuSet, allocator);
    if (cpuSet != nullptr && ZelVector_ZelUint64Assign(&tp->cpuSet, cpuSet) == nullptr) {
        ZelVector_ZelUint64Destruct(&tp->cpuSet);
        ZelVector_ZelVoidPtrDestruct(&tp->threads);
        ZelQueueDestruct(&tp->jobs);
        ZelMutexDestruct(&tp->mutex);
        ZelAllocatorDeallocate(allocator, tp->name, nameSize);
        return nullptr;
    }
    tp->runningThreads = 0;
    tp->targetRunningThreads = threadCount;
    tp->priority = priority;
    tp->stackSize = stackSize;

    ZelMutexLock(&tp->mutex);
    for (ZelSizeT i = 0; i < threadCount; ++i) {
        if (ZelThreadPoolStartThread_(tp, i)) continue;
        ZelQueueStop(&tp->jobs);
        for (ZelSizeT k = 0; k < i; ++k) ZelThreadPoolDestructThread(tp, k);
        ZelMutexUnlock(&tp->mutex);
        ZelVector_ZelUint64Destruct(&tp->cpuSet);
        ZelVector_ZelVoidPtrDestruct(&tp->threads);
        ZelQueueDestruct(&tp->jobs);
        ZelMutexDestruct(&tp->mutex);
        ZelAllocatorDeallocate(allocator, tp->name, nameSize);
        return nullptr;
    }
    ZEL_ASSERT_TEXT(tp->runningThreads == tp->targetRunningThreads, "tp->runningThreads == tp->targetRunningThreads",
                    "ZelThreadPoolConstruct_", kFile);
    ZelMutexUnlock(&tp->mutex);
    return tp;
}

void ZelThreadPoolDestruct(ZelThreadPool *tp)
{
    ZelQueueStop(&tp->jobs);
    // Nothing resizes the pool any more, so the table is stable; the mutex is not held while a
    // worker is joined, because its running job may still call Execute or GetNumThreads.
    for (ZelSizeT i = 0; i < SlotCount(tp); ++i) {
        ZelMutexLock(&tp->mutex);
        ZelThreadPoolThreadData *td = Slot(tp, i);
        ZelMutexUnlock(&tp->mutex);
        if (td == nullptr) continue;
        ZelThreadJoin(&td->thread);
        ZelMutexLock(&tp->mutex);
        ZelThreadPoolDestructThread(tp, i);
        ZelMutexUnlock(&tp->mutex);
    }
    void *item = nullptr;
    while (ZelQueueTryPop(&tp->jobs, &item) == ZEL_QUEUE_STATUS_STOPPED) {
        Free(AllocatorOf(tp), static_cast<ZelThreadPoolJob *>(item));
    }
    ZelVector_ZelUint64Destruct(&tp->cpuSet);
    FreeName(tp);
    ZelVector_ZelVoidPtrDestruct(&tp->threads);
    ZelQueueDestruct(&tp->jobs);
    ZelMutexDestruct(&tp->mutex);
}

ZelBool ZelThreadPoolExecute(ZelThreadPool *tp, ZelThreadPoolFunction function, void *data)
{
    ZEL_ASSERT_TEXT(function != nullptr, "func != NULL", "ZelThreadPoolExecute", kFile);
    return Queue(tp, function, data, true);
}

ZelBool ZelThreadPoolTryExecute(ZelThreadPool *tp, ZelThreadPoolFunction function, void *data)
{
    ZEL_ASSERT_TEXT(function != nullptr, "func != NULL", "ZelThreadPoolTryExecute", kFile);
    return Queue(tp, function, data, false);
}

ZelUint ZelThreadPoolGetNumThreads(ZelThreadPool *tp)
{
    ZelMutexLock(&tp->mutex);
    const ZelUint n = tp->targetRunningThreads;
    ZelMutexUnlock(&tp->mutex);
    return n;
}

ZelBool ZelThreadPoolSetNumThreads(ZelThreadPool *tp, ZelUint count)
{
    ZelMutexLock(&tp->mutex);
    if (count == tp->targetRunningThreads) {
        ZelMutexUnlock(&tp->mutex);
        return true;
    }
    if (count > tp->targetRunningThreads) {
        const bool grown = Grow(tp, count);
        ZelMutexUnlock(&tp->mutex);
        return grown;
    }
    return Shrink(tp, count); // releases the mutex itself, before it waits
}

ZelBool ZelThreadPoolSetCpuSet(ZelThreadPool *tp, const ZelBitSet *cpuSet)
{
    ZelMutexLock(&tp->mutex);
    if (ZelVector_ZelUint64Assign(&tp->cpuSet, cpuSet) == nullptr) {
        ZelMutexUnlock(&tp->mutex);
        return false;
    }
    if (!ZelBitSetNone(&tp->cpuSet)) {
        for (ZelSizeT i = 0; i < SlotCount(tp); ++i) {
            if (Slot(tp, i) != nullptr) ZelThreadSetCpuSet(&Slot(tp, i)->thread, &tp->cpuSet);
        }
    }
    ZelMutexUnlock(&tp->mutex);
    return true;
}

} // extern "C"
