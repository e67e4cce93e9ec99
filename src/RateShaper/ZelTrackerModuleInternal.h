// Internal to the rate shaper's tracker modules: the reference-counted start and stop each of
// them shares (two log categories and a module mutex), and the lock that serialises trackers
// while the module is up.
#ifndef ZEL_RATESHAPER_TRACKER_MODULE_INTERNAL_H
#define ZEL_RATESHAPER_TRACKER_MODULE_INTERNAL_H

#include "Os/ZelLog.h"
#include "Os/ZelMutex.h"
#include "Utils/ZelTypes.h"

namespace zel::rateshaper {

// One tracker module's state; each module keeps its own, zero-initialised.
struct TrackerModule {
    ZelInt initCount;
    ZelMutex mutex;
    bool mutexUp;
};

// A log category the module registers on its first start and forgets on its last stop.
struct TrackerLogCategory {
    ZelInt *category;
    const char *name;
    const char *description;
};

// Holds the module mutex while the module is up. A tracker used while the module is down (a
// program that never initialised it) runs without that serialisation.
class TrackerModuleLock {
public:
    explicit TrackerModuleLock(TrackerModule &module)
        : module_(module), held_(__atomic_load_n(&module.mutexUp, __ATOMIC_ACQUIRE))
    {
        if (held_) ZelMutexLock(&module_.mutex);
    }
    ~TrackerModuleLock()
    {
        if (held_) ZelMutexUnlock(&module_.mutex);
    }
    TrackerModuleLock(const TrackerModuleLock &) = delete;
    TrackerModuleLock &operator=(const TrackerModuleLock &) = delete;

private:
    TrackerModule &module_;
    bool held_;
};

// The first start registers both categories and builds the mutex; later ones only count.
// Nothing is published unless all of it succeeded.
inline bool TrackerModuleInitialize(TrackerModule &module, const TrackerLogCategory &first,
                                    const TrackerLogCategory &second)
{
    if (module.initCount > 0) {
        ++module.initCount;
        return true;
    }
    const ZelInt a = ZelLogRegisterCategory(first.name, first.description);
    const ZelInt b = ZelLogRegisterCategory(second.name, second.description);
    if (a == -1 || b == -1) return false;
    if (ZelMutexConstruct(&module.mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return false;
    *first.category = a;
    *second.category = b;
    __atomic_store_n(&module.mutexUp, true, __ATOMIC_RELEASE);
    ++module.initCount;
    return true;
}

// The last stop takes the mutex down and forgets both categories. The caller has checked that
// the module is up, so that a failed check names the caller.
inline void TrackerModuleUninitialize(TrackerModule &module, ZelInt *first, ZelInt *second)
{
    if (--module.initCount > 0) return;
    __atomic_store_n(&module.mutexUp, false, __ATOMIC_RELEASE);
    ZelMutexDestruct(&module.mutex);
    *first = -1;
    *second = -1;
}

} // namespace zel::rateshaper

#endif
