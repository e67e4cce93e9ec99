#include "Os/ZelMemory.h"

#include <malloc.h>
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <new>
#include <thread>

#include "Os/ZelMemoryInternal.h"

#include "Os/ZelAssert.h"
#include "Os/ZelLog.h"

namespace {

constexpr const char *kFile = "Os/ZelMemory";

ZelInt memoryInitCount = 0;
ZelInt mallocInitCount = 0;
ZelInt logCategory = -1;

void *DefaultAllocate(ZelAllocator *, ZelSizeT size) { return ZelMemoryAllocate(size); }
void DefaultDeallocate(ZelAllocator *, void *p, ZelSizeT) { ZelMemoryFree(p); }

// Constant-initialised: the record is valid from the library's load to its unload, so a caller
// that allocates before the first initialisation (or after the last uninitialisation) reaches
// the heap instead of a null function. Until the memory module is up, a failed allocation is
// returned without a log line.
constinit ZelAllocator defaultAllocator = {DefaultAllocate, DefaultDeallocate, ZEL_ALLOCATOR_NO_LIMIT, nullptr};

void HeapTrim() { (void)malloc_trim(0); }

std::atomic<ZelMemoryTrimFunction> gTrim{nullptr};

// The thread that returns freed pages, started at the first request and ended by the last
// uninitialisation. Never destroyed: a request may race with the process's exit destructors.
struct Returner {
    std::mutex mutex;
    std::condition_variable wake;
    std::thread thread;
    bool open = false;    // between the first initialisation and the last uninitialisation
    bool pending = false; // a request not yet served
    bool stop = false;
};
// Made at its first use, in static storage: the library can be initialised from another unit's
// static initialiser, before this unit's own have run, and the record takes nothing from the heap
// whose footprint the module's callers compare.
Returner &Ret()
{
    alignas(Returner) static unsigned char storage[sizeof(Returner)];
    static Returner *const returner = new (storage) Returner;
    return *returner;
}

void ReturnerRun()
{
    (void)pthread_setname_np(pthread_self(), "Memory return");
    std::unique_lock<std::mutex> lock(Ret().mutex);
    for (;;) {
        Ret().wake.wait(lock, [] { return Ret().pending || Ret().stop; });
        if (Ret().stop) return;
        // Taken before the step runs: a request made while it runs asks for another, since
        // the pages it is about were perhaps freed after the walk passed them.
        Ret().pending = false;
        lock.unlock();
        const ZelMemoryTrimFunction trim = gTrim.load(std::memory_order_acquire);
        (trim != nullptr ? trim : HeapTrim)();
        lock.lock();
    }
}

void ReturnerOpen()
{
    std::lock_guard<std::mutex> lock(Ret().mutex);
    Ret().open = true;
}

// Joins the thread outside the lock (it takes the lock to leave its wait).
void ReturnerClose()
{
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(Ret().mutex);
        Ret().open = false;
        Ret().pending = false;
        Ret().stop = true;
        thread = std::move(Ret().thread);
    }
    Ret().wake.notify_all();
    if (thread.joinable()) thread.join();
    std::lock_guard<std::mutex> lock(Ret().mutex);
    Ret().stop = false;
}

} // namespace

extern "C" {

ZelBool ZelMemoryReturnFreedPages(void)
{
    {
        std::lock_guard<std::mutex> lock(Ret().mutex);
        if (!Ret().open || Ret().stop) return false;
        if (!Ret().thread.joinable()) {
            try {
                Ret().thread = std::thread(ReturnerRun);
            } catch (const std::exception &) { // no thread (std::system_error) or no memory for it
                ZEL_LOG_WARNING(logCategory, kFile, "No thread to return freed memory to the system");
                return false;
            }
        }
        Ret().pending = true;
    }
    Ret().wake.notify_one();
    return true;
}

ZelMemoryTrimFunction ZelMemorySetTrim_(ZelMemoryTrimFunction trim) { return gTrim.exchange(trim, std::memory_order_acq_rel); }

void *ZelMemoryAllocate(ZelSizeT size)
{
    void *p = std::malloc(size);
    if (p == nullptr)
        ZEL_LOG_WARNING(logCategory, kFile, "Allocation of %lu bytes failed", static_cast<unsigned long>(size));
    return p;
}

void ZelMemoryFree(void *p) { std::free(p); }

ZelBool ZelMemoryInitialize(void)
{
    if (memoryInitCount == 0) {
        if (!ZelLogInitialize()) return false;
        logCategory = ZelLogRegisterCategory("ZelMemory", "Memory allocation and deallocation");
        if (logCategory == -1) {
            ZelLogUninitialize();
            return false;
        }
        ReturnerOpen();
    }
    ++memoryInitCount;
    return true;
}

void ZelMemoryUninitialize(void)
{
    ZEL_ASSERT_TEXT(memoryInitCount > 0, "memoryInitCount > 0", "ZelMemoryUninitialize", kFile);
    if (--memoryInitCount == 0) {
        ReturnerClose();
        logCategory = -1;
        ZelLogUninitialize();
    }
}

ZelBool ZelMallocAllocatorInitialize(void)
{
    if (mallocInitCount == 0 && !ZelMemoryInitialize()) return false;
    ++mallocInitCount;
    return true;
}

void ZelMallocAllocatorUninitialize(void)
{
    const ZelInt initCount = --mallocInitCount;
    ZEL_ASSERT_TEXT(initCount >= 0, "initCount >= 0", "ZelMallocAllocatorUninitialize", kFile);
    if (initCount == 0) ZelMemoryUninitialize();
}

ZelAllocator *ZelMallocAllocatorGetDefault(void) { return &defaultAllocator; }

ZelAllocator *ZelAllocatorGetDefault(void) { return &defaultAllocator; }

} // extern "C"
