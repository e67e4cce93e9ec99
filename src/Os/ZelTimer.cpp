// Timers and the timer manager: one min-heap of timer blocks and one lock per timer thread.
//
// A start takes a block (or moves the pending one) and pushes it; an execute pass pops due blocks
// one by one, marks them executing and runs their callbacks without the lock. A timer that is
// restarted from its own callback leaves the executing block to the pass and takes a fresh one,
// so the pass never touches a block that a start or stop still uses. Starts, stops and destructs
// from other threads wait on the thread's condition for a running callback of their timer; the
// pass broadcasts it after every callback.
#include "Os/ZelTimer.h"

#include "Os/ZelAssert.h"
#include "Os/ZelLog.h"
#include "Utils/ZelVectorImpl.h"

ZEL_VECTOR_DEFINE_PLAIN(ZelTimerBlockPtr, "Os/ZelTimer")

namespace {

constexpr const char *kFile = "Os/ZelTimer";
constexpr ZelTime kSlowCallback = 50000000; // 50 ms
ZelInt timerLogCategory = -1;

using Heap = ZelVector_ZelTimerBlockPtr;

// Seconds and nanoseconds of a time, for "%lld.%09ld".
long long Sec(ZelTime t)
{
    return (long long)(t / ZEL_NSECS_PER_SEC);
}
long Nsec(ZelTime t)
{
    return (long)(t % ZEL_NSECS_PER_SEC);
}

void *FnPtr(ZelTimerCallback f)
{
    return reinterpret_cast<void *>(f);
}

// The block pointer is also read without the lock (ZelTimerPending); every write is atomic so
// that such a read sees either the old or the new block.
void SetTimerBlock(ZelTimer *timer, ZelTimerBlock *block)
{
    __atomic_store_n(&timer->timerBlock, block, __ATOMIC_RELAXED);
}

// A start of `relative` time from now saturates instead of wrapping past the largest time.
ZelTime ExpiryOf(ZelTime time, bool relative)
{
    if (!relative) return time;
    ZelTime expiry;
    if (__builtin_add_overflow(ZelTimeGetCurrentMonotonicTime(), time, &expiry)) {
        expiry = time > 0 ? ZEL_TIME_INFINITE : INT64_MIN;
    }
    return expiry;
}

bool CallerIsExecutingThread(const ZelTimerManagerThread *tmt)
{
    return ZelThreadIdIsCurrent(&tmt->executingThread);
}

// The timer's callback runs right now on a thread other than the caller.
bool CallbackRunsElsewhere(const ZelTimer *timer)
{
    return timer->executingBlock != nullptr && timer->executingBlock->state == ZEL_TIMER_BLOCK_EXECUTING &&
           !CallerIsExecutingThread(timer->tmt);
}

ZelSizeT HeapSize(const Heap *h)
{
    return ZelVector_ZelTimerBlockPtrSize(h);
}

void HeapPlace(Heap *h, ZelSizeT i, ZelTimerBlock *block)
{
    h->begin[i] = block;
    block->heapIndex = i;
}

// Appends the block and moves it up while it expires strictly earlier than its parent, so that
// among equal expiries the one pushed first stays nearer the top. False, the heap unchanged,
// when the storage cannot grow.
bool HeapPush(Heap *h, ZelTimerBlock *block)
{
    if (!ZelVector_ZelTimerBlockPtrPushBack(h, &block)) return false;
    ZelSizeT i = HeapSize(h) - 1;
    while (i > 0) {
        const ZelSizeT parent = (i - 1) / 2;
        if (!(block->absoluteExpiryTime < h->begin[parent]->absoluteExpiryTime)) break;
        HeapPlace(h, i, h->begin[parent]);
        i = parent;
    }
    HeapPlace(h, i, block);
    return true;
}

// Removes the element at position i: the last element takes its place, is carried up to the
// root (each parent moves down one level, which keeps the heap order above it) and then sifted
// down from the root.
void HeapErase(Heap *h, ZelSizeT i)
{
    const ZelSizeT n = HeapSize(h);
    if (i >= n) return;
    if (i == n - 1) {
        ZelVector_ZelTimerBlockPtrPopBack(h);
        return;
    }
    ZelTimerBlock *moved = h->begin[n - 1];
    ZelVector_ZelTimerBlockPtrPopBack(h);
    const ZelSizeT size = n - 1;
    while (i > 0) {
        const ZelSizeT parent = (i - 1) / 2;
        HeapPlace(h, i, h->begin[parent]);
        i = parent;
    }
    for (;;) {
        const ZelSizeT left = 2 * i + 1;
        if (left >= size) break;
        ZelSizeT child = left;
        if (left + 1 < size && h->begin[left + 1]->absoluteExpiryTime < h->begin[left]->absoluteExpiryTime) {
            child = left + 1;
        }
        if (!(h->begin[child]->absoluteExpiryTime <= moved->absoluteExpiryTime)) break;
        HeapPlace(h, i, h->begin[child]);
        i = child;
    }
    HeapPlace(h, i, moved);
}

// The owner of the timer thread either plans to wake no later than the earliest timer or has
// been told about it.
void CheckInvariant(const ZelTimer *timer, const char *function)
{
    const ZelTimerManagerThread *tmt = timer->tmt;
    if (HeapSize(&tmt->timerBlockHeap) == 0) return;
    const ZelTime firstExpiryTime = tmt->timerBlockHeap.begin[0]->absoluteExpiryTime;
    ZEL_ASSERT_TEXT(timer->tmt->executing || timer->tmt->lastExpiry <= firstExpiryTime ||
                        timer->tmt->lastNotify <= firstExpiryTime,
                    "timer->tmt->executing || timer->tmt->lastExpiry <= firstExpiryTime || "
                    "timer->tmt->lastNotify <= firstExpiryTime",
                    function, kFile);
}

void AssertHeapPosition(const ZelTimer *timer, const char *function)
{
    const Heap *h = &timer->tmt->timerBlockHeap;
    const ZelSizeT i = timer->timerBlock->heapIndex;
    ZEL_ASSERT_TEXT(i < HeapSize(h) && h->begin[i] == timer->timerBlock,
                    "(*ZelHeapAt(ZelTimerBlockPtr)(&timer->tmt->timerBlockHeap, timer->timerBlock->heapIndex)) == "
                    "timer->timerBlock",
                    function, kFile);
}

void FreeBlock(ZelTimerManager *tm, ZelTimerBlock *block)
{
    ZelAllocatorDeallocate(tm->allocator, block, sizeof(ZelTimerBlock));
}

// Takes a pending block for the timer, lock held; it becomes the timer's block but is not yet in
// the heap.
bool AllocateTimerBlock(ZelTimer *timer, ZelTime time, bool relative)
{
    if (timer->stopsInProgress != 0) return false;
    ZelTimerManager *tm = timer->tmt->manager;
    auto *block = static_cast<ZelTimerBlock *>(ZelAllocatorAllocate(tm->allocator, sizeof(ZelTimerBlock)));
    if (block == nullptr) return false;
    block->heapIndex = HeapSize(&timer->tmt->timerBlockHeap);
    block->absoluteExpiryTime = ExpiryOf(time, relative);
    block->state = ZEL_TIMER_BLOCK_PENDING;
    block->timer = timer;
    SetTimerBlock(timer, block);
    ZEL_LOG_DEBUG(timerLogCategory, kFile, "Added timer block, expiry time=%lld.%09ld", Sec(block->absoluteExpiryTime),
                  Nsec(block->absoluteExpiryTime));
    return true;
}

// Waits on the thread's condition, lock held, until the timer's callback no longer runs on
// another thread.
void WaitForCallbackElsewhere(ZelTimer *timer)
{
    while (CallbackRunsElsewhere(timer)) ZelConditionWait(&timer->tmt->condition);
}

// The four starts.
ZelBool timerReset(ZelTimer *timer, ZelTime time, ZelTimerCallback callback, bool relative)
{
    // The status is written by a running pass: it is checked under the lock.
    ZEL_ASSERT_TEXT(timer != nullptr && timer->tmt != nullptr,
                    "timer != NULL && timer->tmt != NULL && timer->status != ZEL_TIMER_INVALID", "timerReset", kFile);
    ZelTimerManagerThread *tmt = timer->tmt;
    ZelMutexLock(&tmt->mutex);
    ZEL_ASSERT_TEXT(timer->status != ZEL_TIMER_INVALID,
                    "timer != NULL && timer->tmt != NULL && timer->status != ZEL_TIMER_INVALID", "timerReset", kFile);
    CheckInvariant(timer, "timerReset");
    if (timer->timerBlock == nullptr) {
        ZEL_ASSERT_TEXT(timer->status == ZEL_TIMER_CONSTRUCTED || timer->status == ZEL_TIMER_STOPPED,
                        "timer->status == ZEL_TIMER_CONSTRUCTED || timer->status == ZEL_TIMER_STOPPED", "timerReset",
                        kFile);
    }
    bool ok = false;
    if (time != 0 && timer->stopsInProgress == 0) {
        // The block the timer had before this start: restored when the new one cannot be queued.
        ZelTimerBlock *const previousBlock = timer->timerBlock;
        bool fresh = false;
        bool ready = false;
        if (timer->timerBlock != nullptr) {
            ZEL_LOG_DEBUG(timerLogCategory, kFile, "Reset Lock: %p", static_cast<void *>(timer->timerBlock));
            if (timer->timerBlock->state == ZEL_TIMER_BLOCK_EXECUTING && !CallerIsExecutingThread(tmt)) {
                ZEL_LOG_DEBUG(timerLogCategory, kFile, "Reset Wait: %p", static_cast<void *>(timer->timerBlock));
                while (timer->timerBlock != nullptr && timer->timerBlock->state == ZEL_TIMER_BLOCK_EXECUTING) {
                    ZelConditionWait(&tmt->condition);
                }
            }
            if (timer->timerBlock != nullptr && timer->timerBlock->state == ZEL_TIMER_BLOCK_PENDING) {
                AssertHeapPosition(timer, "timerReset");
                ZelTimerBlock *block = timer->timerBlock;
                HeapErase(&tmt->timerBlockHeap, block->heapIndex);
                block->absoluteExpiryTime = ExpiryOf(time, relative);
                block->heapIndex = HeapSize(&tmt->timerBlockHeap);
                ready = true;
            }
        }
        if (!ready) {
            // No block, or the executing block of a callback running on this very thread: that
            // one stays with the running pass.
            ready = fresh = AllocateTimerBlock(timer, time, relative);
        }
        if (ready) {
            ZelTimerBlock *block = timer->timerBlock;
            if (HeapPush(&tmt->timerBlockHeap, block)) {
                if (callback != nullptr) timer->callback = callback;
                timer->status = ZEL_TIMER_STARTED;
                ZEL_LOG_DEBUG(timerLogCategory, kFile, "Reset Lock pushed: %p", static_cast<void *>(block));
                ok = true;
            } else {
                // Only a fresh block can need more room: a moved one left its slot free. A block
                // outside the heap would never fire, so the start is refused instead.
                ZEL_LOG_WARNING(timerLogCategory, kFile,
                                "Timer heap of timer thread %u cannot grow to %zu timers; timer not started",
                                tmt->threadNumber, HeapSize(&tmt->timerBlockHeap) + 1);
                if (fresh) {
                    FreeBlock(tmt->manager, block);
                    SetTimerBlock(timer, previousBlock);
                }
            }
        }
        if (ok && tmt->firstExpiryCallback != nullptr && !(tmt->executing && CallerIsExecutingThread(tmt))) {
            ZelTimerBlock *block = timer->timerBlock;
            if (block->heapIndex == 0) {
                tmt->lastNotify = block->absoluteExpiryTime;
                tmt->firstExpiryCallback(tmt->manager, tmt->firstExpiryData, block->absoluteExpiryTime);
                ZEL_ASSERT_TEXT(timer->tmt->lastNotify == timer->timerBlock->absoluteExpiryTime,
                                "timer->tmt->lastNotify == timer->timerBlock->absoluteExpiryTime", "timerReset", kFile);
            } else if (tmt->lastExpiry == ZEL_TIME_INFINITE) {
                const ZelTime firstExpiryTime = tmt->timerBlockHeap.begin[0]->absoluteExpiryTime;
                ZEL_LOG_DEBUG(timerLogCategory, kFile,
                              "Sending extra timer wakeup because last sleep for timer thread %zu was infinite.  "
                              "Inserting heap index %zu, with time %lld.%09ld; first expiry is %lld.%09ld",
                              (ZelSizeT)tmt->threadNumber, block->heapIndex, Sec(block->absoluteExpiryTime),
                              Nsec(block->absoluteExpiryTime), Sec(firstExpiryTime), Nsec(firstExpiryTime));
                tmt->lastNotify = firstExpiryTime;
                tmt->firstExpiryCallback(tmt->manager, tmt->firstExpiryData, firstExpiryTime);
                ZEL_ASSERT_TEXT(timer->tmt->lastNotify == firstExpiryTime, "timer->tmt->lastNotify == firstExpiryTime",
                                "timerReset", kFile);
            }
        }
    }
    ZEL_LOG_DEBUG(timerLogCategory, kFile, "Reset Unlock: %p", static_cast<void *>(timer->timerBlock));
    ZEL_ASSERT_TEXT(!ok || timer->timerBlock != nullptr, "!returnCode || timer->timerBlock != NULL", "timerReset", kFile);
    ZelMutexUnlock(&tmt->mutex);
    return ok;
}

// Releases what construction made of threads [0, count) and the array and mutex.
void ReleaseThreads(ZelTimerManager *tm, ZelUint count, ZelUint arrayCount)
{
    for (ZelUint i = count; i-- > 0;) {
        ZelTimerManagerThread *tmt = &tm->threads[i];
        ZelConditionDestruct(&tmt->condition);
        ZelMutexDestruct(&tmt->mutex);
        ZelVector_ZelTimerBlockPtrDestruct(&tmt->timerBlockHeap);
    }
    ZelAllocatorDeallocate(tm->allocator, tm->threads, sizeof(ZelTimerManagerThread) * arrayCount);
    ZelMutexDestruct(&tm->mutex);
}

} // namespace

extern "C" {

ZelBool ZelTimerInitialize(void)
{
    timerLogCategory = ZelLogRegisterCategory("ZelTimer", "Timer management");
    return timerLogCategory != -1;
}

void ZelTimerUninitialize(void) {}

ZelTimerManager *ZelTimerManagerConstruct(ZelTimerManager *tm, ZelUint initialTimerCount, ZelUint threadCount,
                                          ZelAllocator *allocator)
{
    ZEL_ASSERT_TEXT(threadCount >= 1, "threadCount >= 1", "ZelTimerManagerConstruct", kFile);
    const ZelSizeT perThread = ((ZelSizeT)initialTimerCount + threadCount - 1) / threadCount;
    if ((ZelSizeT)threadCount > allocator->maxSize / sizeof(ZelTimerManagerThread)) return nullptr;
    if (ZelMutexConstruct(&tm->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return nullptr;
    tm->allocator = allocator;
    tm->threads = static_cast<ZelTimerManagerThread *>(
        ZelAllocatorAllocate(allocator, sizeof(ZelTimerManagerThread) * threadCount));
    if (tm->threads == nullptr) {
        ZelMutexDestruct(&tm->mutex);
        return nullptr;
    }
    for (ZelUint i = 0; i < threadCount; ++i) {
        ZelTimerManagerThread *tmt = &tm->threads[i];
        tmt->manager = tm;
        tmt->threadNumber = i;
        ZelVector_ZelTimerBlockPtrConstruct(&tmt->timerBlockHeap, allocator);
        (void)ZelVector_ZelTimerBlockPtrReserve(&tmt->timerBlockHeap, perThread);
        if (ZelMutexConstruct(&tmt->mutex, ZEL_MUTEX_TYPE_DEFAULT) == nullptr) {
            ZelVector_ZelTimerBlockPtrDestruct(&tmt->timerBlockHeap);
            ReleaseThreads(tm, i, threadCount);
            return nullptr;
        }
        tmt->firstExpiryData = nullptr;
        tmt->firstExpiryCallback = nullptr;
        if (ZelConditionConstruct(&tmt->condition, &tmt->mutex) == nullptr) {
            ZelMutexDestruct(&tmt->mutex);
            ZelVector_ZelTimerBlockPtrDestruct(&tmt->timerBlockHeap);
            ReleaseThreads(tm, i, threadCount);
            return nullptr;
        }
        tmt->executingThread = ZelThreadId{};
        tmt->lastExpiry = ZEL_TIME_INFINITE;
        tmt->lastNotify = ZEL_TIME_INFINITE;
        tmt->executing = false;
    }
    tm->nextThread = 0;
    tm->threadCount = threadCount;
    return tm;
}

void ZelTimerManagerDestruct(ZelTimerManager *tm)
{
    // Timers still pending when their manager goes would keep blocks that nobody frees and a
    // pointer into the released thread: each is let go as if destroyed, so that its owner's
    // later ZelTimerDestruct does nothing. No pass runs any more, so no block is executing.
    for (ZelUint i = 0; i < tm->threadCount; ++i) {
        ZelTimerManagerThread *tmt = &tm->threads[i];
        ZelMutexLock(&tmt->mutex);
        const ZelSizeT pending = HeapSize(&tmt->timerBlockHeap);
        if (pending != 0) {
            ZEL_LOG_DEBUG(timerLogCategory, kFile, "Releasing %zu pending timers of timer thread %u", pending,
                          tmt->threadNumber);
        }
        while (HeapSize(&tmt->timerBlockHeap) != 0) {
            ZelTimerBlock *block = tmt->timerBlockHeap.begin[HeapSize(&tmt->timerBlockHeap) - 1];
            ZelVector_ZelTimerBlockPtrPopBack(&tmt->timerBlockHeap);
            if (ZelTimer *timer = block->timer; timer != nullptr) {
                timer->status = ZEL_TIMER_INVALID;
                timer->callback = nullptr;
                timer->data = nullptr;
                timer->tmt = nullptr;
                SetTimerBlock(timer, nullptr);
                timer->executingBlock = nullptr;
            }
            FreeBlock(tm, block);
        }
        ZelMutexUnlock(&tmt->mutex);
    }
    ReleaseThreads(tm, tm->threadCount, tm->threadCount);
}

ZelAllocator *ZelTimerManagerGetAllocator(ZelTimerManager *tm)
{
    return tm->allocator;
}

void ZelTimerManagerRegisterFirstExpiryCallback(ZelTimerManager *tm, ZelUint timerThreadNum,
                                                ZelTimerManagerFirstExpiryCallback callback, void *data)
{
    ZEL_ASSERT_TEXT(timerThreadNum < tm->threadCount, "timerThreadNum < tm->threadCount",
                    "ZelTimerManagerRegisterFirstExpiryCallback", kFile);
    ZelTimerManagerThread *tmt = &tm->threads[timerThreadNum];
    ZelMutexLock(&tmt->mutex);
    tmt->firstExpiryData = data;
    tmt->firstExpiryCallback = callback;
    ZelMutexUnlock(&tmt->mutex);
}

ZelTime ZelTimerManagerExecute(ZelTimerManager *tm, ZelUint threadId)
{
    ZEL_ASSERT_TEXT(threadId < tm->threadCount, "threadId < tm->threadCount", "ZelTimerManagerExecute", kFile);
    ZelTimerManagerThread *tmt = &tm->threads[threadId];
    Heap *heap = &tmt->timerBlockHeap;
    ZelMutexLock(&tmt->mutex);
    tmt->executing = true;
    tmt->executingThread = ZelThreadIdGetCurrent();
    const ZelTime now = ZelTimeGetCurrentMonotonicTime();
    if (HeapSize(heap) != 0) {
        const ZelTime firstExpiryTime = heap->begin[0]->absoluteExpiryTime;
        ZEL_ASSERT_TEXT(tmt->lastExpiry <= firstExpiryTime || tmt->lastNotify <= firstExpiryTime,
                        "tmt->lastExpiry <= firstExpiryTime || tmt->lastNotify <= firstExpiryTime",
                        "ZelTimerManagerExecute", kFile);
    }
    if (tmt->lastExpiry != ZEL_TIME_INFINITE) {
        ZelTime requested = tmt->lastExpiry;
        if (HeapSize(heap) != 0 && heap->begin[0]->absoluteExpiryTime < requested) {
            requested = heap->begin[0]->absoluteExpiryTime;
        }
        const bool late = now >= requested;
        const ZelTime diff = late ? now - requested : requested - now;
        ZEL_LOG_DEBUG(timerLogCategory, kFile,
                      "Timer manager was woken %lld.%03ld ms %s than requested (requested %lld.%09ld, woken at "
                      "%lld.%09ld)",
                      (long long)(diff / 1000000), (long)(diff % 1000000 / 1000), late ? "later" : "earlier",
                      Sec(requested), Nsec(requested), Sec(now), Nsec(now));
    }
    tmt->lastNotify = ZEL_TIME_INFINITE;
    ZelTime next = ZEL_TIME_INFINITE;
    while (HeapSize(heap) != 0) {
        ZelTimerBlock *block = heap->begin[0];
        if (block->absoluteExpiryTime > now) {
            next = block->absoluteExpiryTime;
            break;
        }
        ZEL_LOG_DEBUG(timerLogCategory, kFile, "Found timer block %p, expiry time=%lld.%09ld, start=%lld.%09ld",
                      static_cast<void *>(block), Sec(block->absoluteExpiryTime), Nsec(block->absoluteExpiryTime),
                      Sec(now), Nsec(now));
        block->state = ZEL_TIMER_BLOCK_EXECUTING;
        HeapErase(heap, 0);
        ZelTimer *timer = block->timer;
        ZEL_LOG_DEBUG(timerLogCategory, kFile, "Timer block popped: ptb=%p, ptb->timer=%p", static_cast<void *>(block),
                      static_cast<void *>(timer));
        const ZelTimerCallback callback = timer->callback;
        void *const data = timer->data;
        timer->executingBlock = block;
        ZelMutexUnlock(&tmt->mutex);
        ZEL_LOG_DEBUG(timerLogCategory, kFile, "About to execute timer: ptb=%p, ptb->timer=%p, callback=%p, data=%p",
                      static_cast<void *>(block), static_cast<void *>(timer), FnPtr(callback), data);
        const ZelTime before = ZelTimeGetCurrentMonotonicTime();
        if (callback != nullptr) (void)callback(timer, data);
        const ZelTime took = ZelTimeGetCurrentMonotonicTime() - before;
        ZEL_LOG(took > kSlowCallback ? ZEL_LOGLEVEL_WARNING : ZEL_LOGLEVEL_DEBUG, timerLogCategory, kFile,
                "Timer execution took %lld.%06ld ms: ptb=%p, ptb->timer=%p, callback=%p, data=%p",
                (long long)(took / 1000000), (long)(took % 1000000), static_cast<void *>(block),
                static_cast<void *>(timer), FnPtr(callback), data);
        ZelMutexLock(&tmt->mutex);
        if (block->timer != nullptr) {
            ZelTimer *owner = block->timer;
            owner->executingBlock = nullptr;
            if (owner->timerBlock == block) {
                owner->status = ZEL_TIMER_STOPPED;
                SetTimerBlock(owner, nullptr);
                block->timer = nullptr;
            }
        }
        ZelConditionNotifyAll(&tmt->condition);
        FreeBlock(tm, block);
    }
    tmt->lastExpiry = next;
    tmt->executing = false;
    ZelMutexUnlock(&tmt->mutex);
    return next;
}

ZelTimer *ZelTimerConstruct(ZelTimer *timer, ZelTimerCallback callback, void *data, ZelTimerManager *tm)
{
    ZelMutexLock(&tm->mutex);
    timer->tmt = &tm->threads[tm->nextThread];
    tm->nextThread = (tm->nextThread + 1) % tm->threadCount;
    ZelMutexUnlock(&tm->mutex);
    timer->callback = callback;
    timer->data = data;
    timer->stopsInProgress = 0;
    timer->status = ZEL_TIMER_CONSTRUCTED;
    timer->timerBlock = nullptr;
    timer->executingBlock = nullptr;
    return timer;
}

void ZelTimerDestruct(ZelTimer *x)
{
    // Only construction and destruction write tmt, so it tells without the lock whether the timer
    // is destroyed already; the status is also written by a running pass and is read under it.
    if (x->tmt == nullptr && x->status == ZEL_TIMER_INVALID) return;
    ZEL_ASSERT_TEXT(x->tmt != nullptr, "x->tmt != NULL", "ZelTimerDestruct", kFile);
    ZelTimerManagerThread *tmt = x->tmt;
    ZelMutexLock(&tmt->mutex);
    if (x->status == ZEL_TIMER_STARTED) {
        ZelMutexUnlock(&tmt->mutex);
        (void)ZelTimerStop(x);
        ZelMutexLock(&tmt->mutex);
    }
    ZEL_ASSERT_TEXT(x->status == ZEL_TIMER_CONSTRUCTED || x->status == ZEL_TIMER_STOPPED,
                    "x->status == ZEL_TIMER_CONSTRUCTED || x->status == ZEL_TIMER_STOPPED", "ZelTimerDestruct", kFile);
    WaitForCallbackElsewhere(x);
    ZEL_ASSERT_TEXT(x->status != ZEL_TIMER_STARTED, "x->status != ZEL_TIMER_STARTED", "ZelTimerDestruct", kFile);
    x->status = ZEL_TIMER_INVALID;
    // Destroyed from its own callback: the running pass must find no timer behind its block, and
    // must not clear the executing block of a timer that is gone either.
    if (x->timerBlock != nullptr) x->timerBlock->timer = nullptr;
    if (x->executingBlock != nullptr) x->executingBlock->timer = nullptr;
    x->callback = nullptr;
    x->data = nullptr;
    x->tmt = nullptr;
    SetTimerBlock(x, nullptr);
    x->executingBlock = nullptr;
    ZelMutexUnlock(&tmt->mutex);
}

ZelBool ZelTimerStart(ZelTimer *timer, ZelTime relativeTime)
{
    return timerReset(timer, relativeTime, nullptr, true);
}

ZelBool ZelTimerStartAbsolute(ZelTimer *timer, ZelTime absoluteTime)
{
    return timerReset(timer, absoluteTime, nullptr, false);
}

ZelBool ZelTimerStartWithCallback(ZelTimer *timer, ZelTime relativeTime, ZelTimerCallback callback)
{
    return timerReset(timer, relativeTime, callback, true);
}

ZelBool ZelTimerStartAbsoluteWithCallback(ZelTimer *timer, ZelTime absoluteTime, ZelTimerCallback callback)
{
    return timerReset(timer, absoluteTime, callback, false);
}

ZelBool ZelTimerStop(ZelTimer *timer)
{
    ZEL_ASSERT_TEXT(timer != nullptr && timer->tmt != nullptr, "timer != NULL && timer->tmt != NULL", "ZelTimerStop",
                    kFile);
    ZelTimerManagerThread *tmt = timer->tmt;
    ZelMutexLock(&tmt->mutex);
    const bool idle = timer->status == ZEL_TIMER_CONSTRUCTED || timer->status == ZEL_TIMER_STOPPED;
    if (idle && !CallbackRunsElsewhere(timer)) {
        ZelMutexUnlock(&tmt->mutex);
        return true;
    }
    if (!idle) {
        ZEL_ASSERT_TEXT(timer->timerBlock != nullptr && timer->status == ZEL_TIMER_STARTED,
                        "timer->timerBlock != NULL && timer->status == ZEL_TIMER_STARTED", "ZelTimerStop", kFile);
        ZEL_ASSERT_TEXT(timer == timer->timerBlock->timer, "timer == timer->timerBlock->timer", "ZelTimerStop", kFile);
        CheckInvariant(timer, "ZelTimerStop");
    }
    ++timer->stopsInProgress;
    ZEL_LOG_DEBUG(timerLogCategory, kFile, "Stop Lock: %p", static_cast<void *>(timer->timerBlock));
    bool result = true;
    if (timer->timerBlock != nullptr && timer->timerBlock->state == ZEL_TIMER_BLOCK_EXECUTING &&
        CallerIsExecutingThread(tmt)) {
        // Stopped from its own callback: the running pass finishes the block when it returns.
        result = false;
    } else {
        if (CallbackRunsElsewhere(timer)) {
            // Whether the callback restarted the timer or not, the caller returns only after it
            // has returned; it cannot restart the timer meanwhile.
            ZEL_LOG_DEBUG(timerLogCategory, kFile, "Stop Wait: %p", static_cast<void *>(timer->timerBlock));
            WaitForCallbackElsewhere(timer);
        }
        ZelTimerBlock *block = timer->timerBlock;
        if (block != nullptr && block->state == ZEL_TIMER_BLOCK_PENDING) {
            AssertHeapPosition(timer, "ZelTimerStop");
            HeapErase(&tmt->timerBlockHeap, block->heapIndex);
            FreeBlock(tmt->manager, block);
            SetTimerBlock(timer, nullptr);
        }
    }
    timer->status = ZEL_TIMER_STOPPED;
    ZEL_LOG_DEBUG(timerLogCategory, kFile, "Stop Unlock: %p", static_cast<void *>(timer->timerBlock));
    --timer->stopsInProgress;
    ZelMutexUnlock(&tmt->mutex);
    return result;
}

ZelBool ZelTimerPending(const ZelTimer *timer)
{
    return __atomic_load_n(&timer->timerBlock, __ATOMIC_RELAXED) != nullptr;
}

ZelBool ZelTimerIsInTimerCallback(const ZelTimer *timer)
{
    ZEL_ASSERT_TEXT(timer, "timer", "ZelTimerIsInTimerCallback", kFile);
    const ZelTimerBlock *block = __atomic_load_n(&timer->timerBlock, __ATOMIC_RELAXED);
    return timer->executingBlock != nullptr && block != nullptr && block->state == ZEL_TIMER_BLOCK_EXECUTING &&
           timer->tmt != nullptr && CallerIsExecutingThread(timer->tmt);
}

} // extern "C"
