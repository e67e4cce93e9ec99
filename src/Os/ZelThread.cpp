// Named POSIX threads, the process-wide exit-callback list, thread identities and sleeping.
#include "Os/ZelThread.h"

#include <sys/prctl.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "Os/ZelAllocatorInternal.h"
#include "Os/ZelAssert.h"
#include "Os/ZelMutex.h"
#include "Os/ZelThreadInternal.h"
#include "Utils/ZelListImpl.h"
#include "Utils/ZelStdCLib.h"

namespace {

// The process heap as an allocator. The exit-callback nodes come from the process-wide default
// allocator once the memory module provides one; until then from this record.
ZelAllocator gHeapAllocator = {HeapAllocate, HeapDeallocate, ZEL_ALLOCATOR_NO_LIMIT, nullptr};

struct ExitCallbackPairTraits {
    using Type = ZelPair_ZelThreadExitCallback__ZelVoidPtr;
    static bool Copy(Type *slot, const Type *src)
    {
        *slot = *src;
        return true;
    }
    static bool Assign(Type *x, const Type *src)
    {
        *x = *src;
        return true;
    }
    static void Destroy(Type *) {}
    static bool Equal(const Type *a, const Type *b) { return a->first == b->first && a->second == b->second; }
};

} // namespace

ZEL_LIST_DEFINE(ZelPair_ZelThreadExitCallback__ZelVoidPtr, ExitCallbackPairTraits, "Os/ZelThread")

namespace {

using ExitCallbackList = ZelList_ZelPair_ZelThreadExitCallback__ZelVoidPtr;
using ExitCallbackIterator = ZelListIterator_ZelPair_ZelThreadExitCallback__ZelVoidPtr;
using ExitCallbackNode = ZelListNode_ZelPair_ZelThreadExitCallback__ZelVoidPtr;

ZelPair_ZelThreadExitCallback__ZelVoidPtr &PairAt(ExitCallbackIterator it)
{
    return reinterpret_cast<ExitCallbackNode *>(it.node)->element;
}

bool SameIterator(ExitCallbackIterator a, ExitCallbackIterator b)
{
    return a.node == b.node;
}

struct ThreadModule {
    pthread_key_t key;
    ZelMutex mutex; // recursive; guards `callbacks`
    ExitCallbackList callbacks;
};

ThreadModule gModule;
std::atomic<bool> gModuleReady{false};
ZelAllocator *gExitCallbackAllocator = &gHeapAllocator;

void RunExitCallbacks_(ZelThread *thread)
{
    if (!gModuleReady.load(std::memory_order_acquire)) return;
    // A private copy on the same allocator, so that no lock is held while callbacks run and they
    // may add or remove callbacks themselves. Without memory for it no callback runs.
    ExitCallbackList copy;
    ZelMutexLock(&gModule.mutex);
    const bool copied = ZelList_ZelPair_ZelThreadExitCallback__ZelVoidPtrConstructCopy(&copy, &gModule.callbacks) != nullptr;
    ZelMutexUnlock(&gModule.mutex);
    if (!copied) return;
    const ExitCallbackIterator end = ZelList_ZelPair_ZelThreadExitCallback__ZelVoidPtrEnd(&copy);
    for (ExitCallbackIterator it = ZelList_ZelPair_ZelThreadExitCallback__ZelVoidPtrBegin(&copy); !SameIterator(it, end);
         it = ZelList_ZelPair_ZelThreadExitCallback__ZelVoidPtrIteratorNext(it)) {
        PairAt(it).first(thread, PairAt(it).second);
    }
    ZelList_ZelPair_ZelThreadExitCallback__ZelVoidPtrDestruct(&copy);
}

void *ZelThreadMain_(void *arg)
{
    auto *x = static_cast<ZelThread *>(arg);
    // Atomic, because the controlling thread may read the handle to join while this runs.
    std::atomic_ref<ZelThreadId>(x->handle).store(pthread_self(), std::memory_order_relaxed);
    if (gModuleReady.load(std::memory_order_acquire)) pthread_setspecific(gModule.key, x);
    char osName[16];
    ZelStrLCpy(osName, x->name, sizeof osName);
    prctl(PR_SET_NAME, osName, 0, 0, 0);
    x->exitCode = x->function(x, x->data);
    RunExitCallbacks_(x);
    return reinterpret_cast<void *>(static_cast<intptr_t>(x->exitCode));
}

int PolicyOfFreshAttributes(const char *function)
{
    pthread_attr_t attr;
    int ret = pthread_attr_init(&attr);
    ZEL_ASSERT_TEXT(ret == 0, "ret == 0", function, "Os/ZelThread");
    int policy = 0;
    ret = pthread_attr_getschedpolicy(&attr, &policy);
    ZEL_ASSERT_TEXT(ret == 0, "ret == 0", function, "Os/ZelThread");
    pthread_attr_destroy(&attr);
    return policy;
}

void SleepTimespec(struct timespec ts)
{
    struct timespec buffers[2] = {ts, {0, 0}};
    int current = 0;
    while (nanosleep(&buffers[current], &buffers[current ^ 1]) != 0) {
        if (errno != EINTR) return;
        current ^= 1;
    }
}

} // namespace

extern "C" {

ZelThreadId ZelThreadIdGetCurrent(void)
{
    return pthread_self();
}

ZelBool ZelThreadIdIsCurrent(const ZelThreadId *id)
{
    return pthread_equal(*id, pthread_self()) != 0;
}

ZelBool ZelThreadIdEqual(const ZelThreadId *a, const ZelThreadId *b)
{
    return pthread_equal(*a, *b) != 0;
}

ZelThreadId *ZelThreadIdConstructCopy(ZelThreadId *x, const ZelThreadId *source)
{
    *x = *source;
    return x;
}

void ZelThreadIdDestruct(ZelThreadId *) {}

ZelSizeT ZelThreadIdHash(const ZelThreadId *id)
{
    return (ZelSizeT)*id;
}

ZelBool ZelThreadInitialize(void)
{
    if (pthread_key_create(&gModule.key, nullptr) != 0) return false;
    if (ZelMutexConstruct(&gModule.mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) {
        pthread_key_delete(gModule.key);
        return false;
    }
    ZelList_ZelPair_ZelThreadExitCallback__ZelVoidPtrConstruct(&gModule.callbacks, gExitCallbackAllocator);
    gModuleReady.store(true, std::memory_order_release);
    return true;
}

void ZelThreadUninitialize(void)
{
    gModuleReady.store(false, std::memory_order_release);
    ZelList_ZelPair_ZelThreadExitCallback__ZelVoidPtrDestruct(&gModule.callbacks);
    ZelMutexDestruct(&gModule.mutex);
    pthread_key_delete(gModule.key);
}

ZelAllocator *ZelThreadSetExitCallbackAllocator_(ZelAllocator *allocator)
{
    ZelAllocator *before = gExitCallbackAllocator;
    gExitCallbackAllocator = allocator != nullptr ? allocator : &gHeapAllocator;
    if (gModuleReady.load(std::memory_order_acquire)) {
        ZelMutexLock(&gModule.mutex);
        ZelList_ZelPair_ZelThreadExitCallback__ZelVoidPtrDestruct(&gModule.callbacks);
        ZelList_ZelPair_ZelThreadExitCallback__ZelVoidPtrConstruct(&gModule.callbacks, gExitCallbackAllocator);
        ZelMutexUnlock(&gModule.mutex);
    }
    return before;
}

ZelThread *ZelThreadConstruct(ZelThread *x, const char *name, ZelInt32 priority, ZelSizeT stackSize,
                              ZelThreadFunction function, void *data)
{
    ZelStrLCpy(x->name, name, sizeof x->name);
    x->priority = priority;
    x->stackSize = stackSize;
    x->function = function;
    x->data = data;
    x->exitCode = 0;
    x->state = ZEL_THREAD_STATE_CONSTRUCTED;
    memset(&x->handle, 0, sizeof x->handle);

    int ret = pthread_attr_init(&x->attributes);
    ZEL_ASSERT_TEXT(ret == 0, "ret == 0", "ZelThreadConstruct", "Os/ZelThread");
    int policy = 0;
    ret = pthread_attr_getschedpolicy(&x->attributes, &policy);
    ZEL_ASSERT_TEXT(ret == 0, "ret == 0", "ZelThreadConstruct", "Os/ZelThread");
    const int lo = sched_get_priority_min(policy);
    const int hi = sched_get_priority_max(policy);
    if (!((lo <= priority && priority <= hi) || (hi <= priority && priority <= lo))) {
        pthread_attr_destroy(&x->attributes);
        return nullptr;
    }
    struct sched_param param;
    memset(&param, 0, sizeof param);
    param.sched_priority = priority;
    ret = pthread_attr_setschedparam(&x->attributes, &param);
    ZEL_ASSERT_TEXT(ret == 0, "ret == 0", "ZelThreadConstruct", "Os/ZelThread");
    if (stackSize != 0 && pthread_attr_setstacksize(&x->attributes, stackSize) != 0) {
        pthread_attr_destroy(&x->attributes);
        return nullptr;
    }
    return x;
}

void ZelThreadDestruct(ZelThread *x)
{
    ZelThreadJoin(x);
    pthread_attr_destroy(&x->attributes);
}

ZelBool ZelThreadStart(ZelThread *x)
{
    if (x->state != ZEL_THREAD_STATE_CONSTRUCTED) return false;
    x->state = ZEL_THREAD_STATE_STARTED;
    // The platform passes the handle back before the new thread runs; the new thread stores
    // the same value again as its first action.
    if (pthread_create(&x->handle, &x->attributes, ZelThreadMain_, x) != 0) {
        x->state = ZEL_THREAD_STATE_CONSTRUCTED;
        return false;
    }
    return true;
}

ZelInt32 ZelThreadJoin(ZelThread *x)
{
    if (x->state == ZEL_THREAD_STATE_STARTED) {
        const int ret = pthread_join(std::atomic_ref<ZelThreadId>(x->handle).load(std::memory_order_relaxed), nullptr);
        ZEL_ASSERT_TEXT(ret == 0, "ret == 0", "ZelThreadJoin", "Os/ZelThread");
        x->state = ZEL_THREAD_STATE_JOINED;
    }
    return x->exitCode;
}

ZelThread *ZelThreadGetCurrent(void)
{
    if (!gModuleReady.load(std::memory_order_acquire)) return nullptr;
    return static_cast<ZelThread *>(pthread_getspecific(gModule.key));
}

const char *ZelThreadGetNameOrUnknown(const ZelThread *x)
{
    return x != nullptr ? x->name : "unknown";
}

ZelInt ZelThreadGetPriorityMin(void)
{
    return sched_get_priority_min(PolicyOfFreshAttributes("ZelThreadGetPriorityMin"));
}

ZelInt ZelThreadGetPriorityMax(void)
{
    return sched_get_priority_max(PolicyOfFreshAttributes("ZelThreadGetPriorityMax"));
}

ZelInt ZelThreadGetPriorityNormal(void)
{
    return (ZelThreadGetPriorityMin() + ZelThreadGetPriorityMax()) / 2;
}

ZelBool ZelThreadSetCpuSet(ZelThread *, const ZelBitSet *)
{
    return false;
}

ZelBool ZelThreadAddExitCallback(ZelThreadExitCallback callback, void *data)
{
    const ZelPair_ZelThreadExitCallback__ZelVoidPtr pair = {callback, data};
    ZelMutexLock(&gModule.mutex);
    ExitCallbackList *list = &gModule.callbacks;
    const ExitCallbackIterator end = ZelList_ZelPair_ZelThreadExitCallback__ZelVoidPtrEnd(list);
    for (ExitCallbackIterator it = ZelList_ZelPair_ZelThreadExitCallback__ZelVoidPtrBegin(list); !SameIterator(it, end);
         it = ZelList_ZelPair_ZelThreadExitCallback__ZelVoidPtrIteratorNext(it)) {
        if (ExitCallbackPairTraits::Equal(&PairAt(it), &pair)) {
            ZelMutexUnlock(&gModule.mutex);
            return true;
        }
    }
    const bool added = ZelList_ZelPair_ZelThreadExitCallback__ZelVoidPtrPushBack(list, &pair);
    ZelMutexUnlock(&gModule.mutex);
    return added;
}

ZelBool ZelThreadRemoveExitCallback(ZelThreadExitCallback callback, void *data)
{
    const ZelPair_ZelThreadExitCallback__ZelVoidPtr pair = {callback, data};
    bool found = false;
    ZelMutexLock(&gModule.mutex);
    ExitCallbackList *list = &gModule.callbacks;
    const ExitCallbackIterator end = ZelList_ZelPair_ZelThreadExitCallback__ZelVoidPtrEnd(list);
    for (ExitCallbackIterator it = ZelList_ZelPair_ZelThreadExitCallback__ZelVoidPtrBegin(list); !SameIterator(it, end);) {
        if (ExitCallbackPairTraits::Equal(&PairAt(it), &pair)) {
            it = ZelList_ZelPair_ZelThreadExitCallback__ZelVoidPtrErase(list, it);
            found = true;
        } else {
            it = ZelList_ZelPair_ZelThreadExitCallback__ZelVoidPtrIteratorNext(it);
        }
    }
    ZelMutexUnlock(&gModule.mutex);
    return found;
}

void ZelThreadSleep(ZelTime duration)
{
    if (duration < 0) duration = 0;
    struct timespec ts;
    ts.tv_sec = (time_t)(duration / ZEL_NSECS_PER_SEC);
    ts.tv_nsec = (long)(duration % ZEL_NSECS_PER_SEC);
    SleepTimespec(ts);
}

void ZelThreadSleepUntil(ZelTime deadline)
{
    const ZelTime now = ZelTimeGetCurrentMonotonicTime();
    ZelThreadSleep(deadline > now ? deadline - now : 0);
}

ZelBool ZelPlatformHookQuery(void)
{
    return true;
}

ZelBool ZelPlatformHookInitialize(ZelBool)
{
    return true;
}

void ZelPlatformHookUninitialize(void) {}

} // extern "C"
