#include "Os/ZelMemory.h"

#include <cstdlib>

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

} // namespace

extern "C" {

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
    }
    ++memoryInitCount;
    return true;
}

void ZelMemoryUninitialize(void)
{
    ZEL_ASSERT_TEXT(memoryInitCount > 0, "memoryInitCount > 0", "ZelMemoryUninitialize", kFile);
    if (--memoryInitCount == 0) {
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
