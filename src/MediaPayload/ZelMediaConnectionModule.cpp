#include "MediaPayload/ZelMediaConnectionModule.h"

namespace {

ZelUint gInstances = 0;

} // namespace

extern "C" {

ZelBool ZelMediaConnectionModuleInitialize(void)
{
    __atomic_store_n(&gInstances, 0u, __ATOMIC_RELAXED);
    return true;
}

void ZelMediaConnectionModuleUninitialize(void) {}

ZelUint ZelMediaConnectionModuleNextInstance(void) { return __atomic_add_fetch(&gInstances, 1u, __ATOMIC_RELAXED); }

} // extern "C"
