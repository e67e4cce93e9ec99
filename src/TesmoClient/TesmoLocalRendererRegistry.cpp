// The local renderers' module of the library's table: the process-wide registry of local
// renderers by the browser view they are drawn in, a hash map from the view's word to a weak
// handle of its renderer under a recursive mutex. Built empty when the library initialises and
// freed when it ends; it registers no log category of its own.
#include <mutex>

#include "Os/ZelMutex.h"
#include "TesmoClient/Internal/TesmoLocalRendererInternal.h"
#include "Utils/ZelElementTraits.h"
#include "Utils/ZelUnorderedImpl.h"

namespace {

struct WeakRendererTraits {
    using Type = ZelSharedPtr;
    static bool Copy(ZelSharedPtr *slot, const ZelSharedPtr *source)
    {
        ZelWeakPtrConstructCopy(slot, source);
        return true;
    }
    static bool Assign(ZelSharedPtr *slot, const ZelSharedPtr *source)
    {
        ZelSharedPtr next;
        ZelWeakPtrConstructCopy(&next, source);
        ZelWeakPtrRelease(slot, "TesmoLocalRendererRegistry");
        *slot = next;
        return true;
    }
    static void Destroy(ZelSharedPtr *slot) { ZelWeakPtrRelease(slot, "TesmoLocalRendererRegistry"); }
};

// A view's word is an address: its low bits carry nothing.
ZelUint ViewHash(const ZelUintPtr *view)
{
    const auto v = static_cast<ZelUint64>(*view) >> 3;
    return static_cast<ZelUint>(v ^ (v >> 32));
}

struct Registry {
    ZelMutex mutex;
    ZelUnordered_ZelUintPtr__TesmoWeakObject renderers;
};

// The table's initialise and uninitialise run one after the other, never together; the
// registry's users (under its own mutex) only between them.
std::mutex gBuiltMutex;
Registry gRegistry;
bool gBuilt = false; // under gBuiltMutex

} // namespace

extern "C" {

ZEL_UNORDERED_DEFINE(ZelUintPtr, TesmoWeakObject, ::zel::PlainTraits<ZelUintPtr>, WeakRendererTraits, "TesmoClient/TesmoLocalRenderer")

ZelBool TesmoLocalRendererInitialize(void)
{
    std::lock_guard<std::mutex> lock(gBuiltMutex);
    if (gBuilt) return true;
    if (ZelMutexConstruct(&gRegistry.mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return false;
    ZelAllocator *allocator = ZelAllocatorGetDefault();
    if (ZelUnordered_ZelUintPtr__TesmoWeakObjectConstruct(&gRegistry.renderers, ViewHash, 0, allocator, allocator) == nullptr) {
        ZelMutexDestruct(&gRegistry.mutex);
        return false;
    }
    gBuilt = true;
    return true;
}

void TesmoLocalRendererUninitialize(void)
{
    std::lock_guard<std::mutex> lock(gBuiltMutex);
    if (!gBuilt) return;
    ZelUnordered_ZelUintPtr__TesmoWeakObjectDestruct(&gRegistry.renderers);
    ZelMutexDestruct(&gRegistry.mutex);
    gBuilt = false;
}

ZelInt TesmoLocalRendererRegistryCount_(void)
{
    std::lock_guard<std::mutex> built(gBuiltMutex);
    if (!gBuilt) return -1;
    ZelMutexLock(&gRegistry.mutex);
    const ZelInt count = ZelInt(ZelUnordered_ZelUintPtr__TesmoWeakObjectSize(&gRegistry.renderers));
    ZelMutexUnlock(&gRegistry.mutex);
    return count;
}

} // extern "C"
