// The API module (the last entry of the library's table): the public API's log category, the
// crash handler and the library-wide values: allocator, version texts, transport set and
// experimental options. And the asynchronous executor the public objects queue work on.
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "Client/ZelClient.h"
#include "Client/ZelClientModuleInternal.h"
#include "Os/ZelMemory.h"
#include "Os/ZelThread.h"
#include "TesmoClient/Internal/TesmoAsyncExecutor.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "TesmoClient/Internal/TesmoObject.h"
#include "TesmoClient/Internal/TesmoTransportSet.h"
#include "TesmoClient/Internal/TesmoVirtualManagerInternal.h"
#include "Utils/ZelSignalHandler.h"
#include "Utils/ZelUtils.h"

extern "C" {
ZelInt tesmoClientLogCategory = -1;
}

namespace {

constexpr zel::client::LogCategory kCategories[] = {
    {&tesmoClientLogCategory, "TesmoClient", "Application Client library"},
};

struct Values {
    bool up = false;
    ZelAllocator *allocator = nullptr;
    ZelString version, versionString, buildTag;
    ZelSharedPtr transport{};
    ZelJson experimentalOptions;
};
Values gValues;

void WriteAll(const char *text, std::size_t length)
{
    while (length > 0) {
        const ssize_t n = write(STDERR_FILENO, text, length);
        if (n <= 0) return;
        text += n;
        length -= std::size_t(n);
    }
}

// The asynchronous executor's pool whose job is running on this thread, if any.
thread_local const TesmoAsyncExecutorImpl *tRunningOn = nullptr;

std::mutex gLiveMutex;
// Never destroyed: a pool's stop thread or a user's teardown thread may end while the process
// runs its exit destructors.
std::condition_variable &gLiveEnded = *new std::condition_variable;
ZelInt gLive = 0; // under gLiveMutex

struct Job {
    ZelAllocator *allocator;
    TesmoAsyncFunction function;
    ZelProperties properties;
    const TesmoAsyncExecutorImpl *executor;
};


void RunJob(void *data)
{
    auto *job = static_cast<Job *>(data);
    const TesmoAsyncExecutorImpl *outer = tRunningOn;
    tRunningOn = job->executor;
    job->function(&job->properties);
    // Still inside the job while its arguments go: the last holder of this pool may be among
    // them (a user whose end lets its endpoint go), and its release must not stop the pool from
    // the pool's own thread.
    ZelPropertiesDestruct(&job->properties);
    tRunningOn = outer;
    ZelAllocatorDeallocate(job->allocator, job, sizeof(Job));
}

void StopAndFree(TesmoAsyncExecutorImpl *e, ZelAllocator *allocator)
{
    ZelThreadPoolSetNumThreads(&e->pool, 0);
    ZelThreadPoolDestruct(&e->pool);
    e->~TesmoAsyncExecutorImpl();
    ZelAllocatorDeallocate(allocator, e, sizeof(TesmoAsyncExecutorImpl));
}

} // namespace

extern "C" {

void CrashHandler_(const char *text)
{
    // Signal context: no lock, no allocation, only write(2).
    static constexpr char kHead[] = "CrashHandler: \n";
    WriteAll(kHead, sizeof kHead - 1);
    if (text != nullptr) WriteAll(text, std::strlen(text));
    WriteAll("\n", 1);
}

ZelBool TesmoClientInitializeModule_(void)
{
    Values &v = gValues;
    if (!zel::client::RegisterCategories(kCategories)) return false;
    int step = 0;
    v.allocator = ZelMallocAllocatorGetDefault();
    char tag[256];
    if (ZelSignalHandlerInstall(CrashHandler_)) {
        step = 1;
        if (ZelStringConstructCStr(&v.version, "4.1.14.10", v.allocator) != nullptr) {
            step = 2;
            if (ZelStringConstructCStr(&v.versionString, ZelVersionGetString(), v.allocator) != nullptr) {
                step = 3;
                if (ZelStringConstructCStr(&v.buildTag, ZelVersionGetTag(tag, sizeof tag), v.allocator) != nullptr) {
                    step = 4;
                    if (TesmoTransportConstruct(&v.transport, 1, 1, v.allocator) != nullptr) {
                        step = 5;
                        if (ZelJsonConstructEmptyObject(&v.experimentalOptions, v.allocator) != nullptr) step = 6;
                    }
                }
            }
        }
    }
    if (step == 6) {
        TesmoVirtualManagersReset_();
        ZelLogSetHashStrings(true);
        v.up = true;
        return true;
    }
    if (step >= 5) ZelSharedPtrReset(&v.transport);
    if (step >= 4) ZelStringDestruct(&v.buildTag);
    if (step >= 3) ZelStringDestruct(&v.versionString);
    if (step >= 2) ZelStringDestruct(&v.version);
    zel::client::ForgetCategories(kCategories);
    return false;
}

void TesmoClientUninitializeModule_(void)
{
    Values &v = gValues;
    v.up = false;
    TesmoVirtualManagersReset_();
    ZelJsonDestruct(&v.experimentalOptions);
    ZelSharedPtrReset(&v.transport);
    ZelStringDestruct(&v.buildTag);
    ZelStringDestruct(&v.versionString);
    ZelStringDestruct(&v.version);
    zel::client::ForgetCategories(kCategories);
}

ZelAllocator *TesmoClientGetAllocator_(void) { return gValues.allocator; }

const ZelString *TesmoClientGetVersion_(void) { return gValues.up ? &gValues.version : nullptr; }

const ZelString *TesmoClientGetBuildTag_(void) { return gValues.up ? &gValues.buildTag : nullptr; }

ZelJson *TesmoClientGetExperimentalOptions_(void) { return gValues.up ? &gValues.experimentalOptions : nullptr; }

ZelSharedPtr *TesmoTransportGetDefault(void) { return &gValues.transport; }

} // extern "C"

ZelBool TesmoAsyncExecutorIsRunningJobOnThisThread_(void) { return tRunningOn != nullptr; }

void TesmoClientLiveObjectBegins_(void)
{
    std::lock_guard<std::mutex> lock(gLiveMutex);
    ++gLive;
}

void TesmoClientLiveObjectEnds_(void)
{
    std::lock_guard<std::mutex> lock(gLiveMutex);
    if (--gLive == 0) gLiveEnded.notify_all();
}

ZelBool TesmoClientWaitForLiveObjects_(ZelTime bound)
{
    std::unique_lock<std::mutex> lock(gLiveMutex);
    return gLiveEnded.wait_for(lock, std::chrono::nanoseconds(bound), [] { return gLive == 0; });
}

ZelInt TesmoClientGetLiveObjectCount_(void)
{
    std::lock_guard<std::mutex> lock(gLiveMutex);
    return gLive;
}

void TesmoAsyncExecutorImplDelete_(void *record, ZelAllocator *allocator)
{
    auto *e = static_cast<TesmoAsyncExecutorImpl *>(record);
    if (!e->constructed) {
        e->~TesmoAsyncExecutorImpl();
        ZelAllocatorDeallocate(allocator, e, sizeof(TesmoAsyncExecutorImpl));
        return;
    }
    if (tRunningOn == e) {
        // The last holder let go inside one of the pool's own jobs: the pool's thread cannot join
        // itself, so another thread waits for this job to end and then stops the pool. Counted to
        // its last step and joined: the library's end waits for it.
        TesmoClientLiveObjectBegins_();
        if (ZelClientStartTeardownThread_([e, allocator] {
                StopAndFree(e, allocator);
                TesmoClientLiveObjectEnds_();
            }))
            return;
        TesmoClientLiveObjectEnds_();
        // No thread to be had: the pool is told to stop and lets go of its threads on its own
        // ends; this job's thread cannot be joined from here.
        ZEL_LOG_ERROR(tesmoClientLogCategory, "TesmoClient/TesmoClient", "No thread to stop the work pool: it is left running");
        return;
    }
    StopAndFree(e, allocator);
}

ZelSharedPtr *TesmoAsyncExecutorConstruct(ZelSharedPtr *executor, ZelUint threadCount, ZelSizeT queueCapacity,
                                          ZelAllocator *allocator)
{
    ZelSharedPtrConstructEmpty(executor);
    if (allocator == nullptr) allocator = ZelMallocAllocatorGetDefault();
    void *memory = ZelAllocatorAllocate(allocator, sizeof(TesmoAsyncExecutorImpl));
    if (memory == nullptr) return nullptr;
    auto *e = new (memory) TesmoAsyncExecutorImpl{};
    e->allocator = allocator;
    if (ZelSharedPtrConstruct(executor, e, allocator, TesmoAsyncExecutorImplDelete_) == nullptr) {
        TesmoAsyncExecutorImplDelete_(e, allocator);
        return nullptr;
    }
    if (ZelThreadPoolConstruct(&e->pool, "Execute Async", ZelThreadGetPriorityNormal(), 0, threadCount, queueCapacity,
                               allocator) == nullptr) {
        ZelSharedPtrReset(executor);
        return nullptr;
    }
    e->constructed = 1;
    return executor;
}

namespace {

ZelBool Queue(const ZelSharedPtr *executor, TesmoAsyncFunction function, const ZelProperties *properties, bool wait)
{
    auto *e = static_cast<TesmoAsyncExecutorImpl *>(ZelSharedPtrGet(executor));
    void *memory = ZelAllocatorAllocate(e->allocator, sizeof(Job));
    if (memory == nullptr) return false;
    auto *job = static_cast<Job *>(memory);
    job->allocator = e->allocator;
    job->function = function;
    job->executor = e;
    if (ZelPropertiesConstructCopy(&job->properties, properties) == nullptr) {
        ZelAllocatorDeallocate(e->allocator, job, sizeof(Job));
        return false;
    }
    if (ZelThreadPoolGetNumThreads(&e->pool) > 0 &&
        (wait ? ZelThreadPoolExecute(&e->pool, RunJob, job) : ZelThreadPoolTryExecute(&e->pool, RunJob, job)))
        return true;
    ZelPropertiesDestruct(&job->properties);
    ZelAllocatorDeallocate(e->allocator, job, sizeof(Job));
    return false;
}

} // namespace

ZelBool TesmoAsyncExecutorExecute(const ZelSharedPtr *executor, TesmoAsyncFunction function, const ZelProperties *properties)
{
    return Queue(executor, function, properties, true);
}

ZelBool TesmoAsyncExecutorTryExecute(const ZelSharedPtr *executor, TesmoAsyncFunction function, const ZelProperties *properties)
{
    return Queue(executor, function, properties, false);
}

// ---- The registry of live objects ----

namespace {

struct ListedObject {
    const char *kind;
    tesmo::DescribeFn describe;
};

// Kept apart from every object's lock: an object is listed at the end of its construction and
// taken off as its last handle goes, and a description reads only the record's own texts.
// Both made on first use and never freed: objects may end after the process's static
// destructors ran.
std::mutex &RegistryMutex()
{
    static std::mutex *m = new std::mutex;
    return *m;
}
std::map<const void *, ListedObject> *gRegistry = nullptr;

} // namespace

namespace tesmo {

void RegistryAdd(const void *record, const char *kind, DescribeFn describe)
{
    std::lock_guard<std::mutex> lock(RegistryMutex());
    try {
        if (gRegistry == nullptr) gRegistry = new std::map<const void *, ListedObject>();
        (*gRegistry)[record] = ListedObject{kind, describe};
    } catch (const std::bad_alloc &) {
        // Only the report of what is still held is the poorer for it.
    }
}

void RegistryRemove(const void *record)
{
    std::lock_guard<std::mutex> lock(RegistryMutex());
    if (gRegistry != nullptr) gRegistry->erase(record);
}

std::size_t RegistryDescribe(char *text, std::size_t size)
{
    std::lock_guard<std::mutex> lock(RegistryMutex());
    if (size > 0) text[0] = '\0';
    if (gRegistry == nullptr) return 0;
    std::size_t used = 0, shown = 0;
    for (const auto &[record, listed] : *gRegistry) {
        char one[160];
        listed.describe(record, one, sizeof one);
        const int n = std::snprintf(text + used, size - used, "%s%s", shown == 0 ? "" : ", ", one);
        // Room is kept for the count of those that do not fit.
        if (n < 0 || used + std::size_t(n) + 24 >= size) {
            // Cut at a whole entry, with how many more there are.
            text[used] = '\0';
            std::snprintf(text + used, size - used, " and %zu more", gRegistry->size() - shown);
            break;
        }
        used += std::size_t(n);
        ++shown;
    }
    return gRegistry->size();
}

} // namespace tesmo
