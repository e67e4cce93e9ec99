// Mutexes of the operating-system layer: plain ones, and recursive ones for objects that are
// re-entered from their own callbacks. Embedded by value in their owners.
#ifndef ZEL_OS_MUTEX_H
#define ZEL_OS_MUTEX_H

#include <pthread.h>

#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelMutex {
    pthread_mutex_t mutex;
} ZelMutex;

/* Attribute types of ZelMutexConstruct. */
#define ZEL_MUTEX_TYPE_DEFAULT 0
#define ZEL_MUTEX_TYPE_RECURSIVE 1

/* The mutex, or NULL when the platform cannot create it. */
ZelMutex *ZelMutexConstruct(ZelMutex *x, ZelInt type);
void ZelMutexDestruct(ZelMutex *x);
void ZelMutexLock(ZelMutex *x);
/* True when the mutex was taken without waiting. */
ZelBool ZelMutexTryLock(ZelMutex *x);
void ZelMutexUnlock(ZelMutex *x);

/* The index of the "ZelMutex" log category (conditions log under it); -1 before initialisation. */
extern ZelInt zelMutexLogCategory_;

/* Registers the mutex log category; nothing to undo. */
ZelBool ZelMutexInitialize(void);

#ifdef __cplusplus
}
#endif

#if defined(__cplusplus) && defined(ZEL_INTERNAL)
namespace zel {
/* Holds a mutex for the life of the object. */
class MutexLock {
public:
    explicit MutexLock(ZelMutex *m) : m_(m) { ZelMutexLock(m_); }
    ~MutexLock() { Unlock(); }
    // Gives the mutex back before the scope ends (for a callback made without it).
    void Unlock()
    {
        if (m_ != nullptr) ZelMutexUnlock(m_);
        m_ = nullptr;
    }
    MutexLock(const MutexLock &) = delete;
    MutexLock &operator=(const MutexLock &) = delete;

private:
    ZelMutex *m_;
};
} // namespace zel
#endif

#endif
