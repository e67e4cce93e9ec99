// Services that the conference-server transports and the endpoint client stack share: the
// process-wide OpenSSL set-up, the callback lock with which an object closes only when no other
// thread is inside one of its callbacks, a socket engine on a thread of its own, heap-allocated
// timers, and the version queries.
#ifndef ZEL_CONFERENCESERVER_CS_UTILS_H
#define ZEL_CONFERENCESERVER_CS_UTILS_H

#include "Os/ZelAllocator.h"
#include "Os/ZelCallbackGuard.h"
#include "Os/ZelThread.h"
#include "Os/ZelTimer.h"
#include "Transport/ZelSocketEngine.h"
#include "Utils/ZelString.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Module ---- */
/* Counted; the first call brings up Utils, Os, the transport library and the OpenSSL set-up,
   registers the "ZelCsUtils" category and builds the version string. */
ZelBool ZelCsUtilsInitialize(void);
void ZelCsUtilsUninitialize(void);
ZelInt ZelCsUtilsGetLogCategory(void);
/* The initialisation table that every conference-server transport module runs first (Utils, Os,
   the transport library, these utilities), counted in the module's own count. */
ZelBool ZelCsModuleInitialize(ZelInt *initCount);
void ZelCsModuleUninitialize(ZelInt *initCount);
/* The library's own version text, valid while the module is initialised. */
const ZelString *ZelCsUtilsGetVersion(void);
/* The linked OpenSSL library's version text. */
const char *ZelCsUtilsGetOpenSslVersion(void);
/* Always false: no FIPS provider is configured. */
ZelBool ZelCsUtilsIsFipsMode(void);

/* ---- OpenSSL set-up (entries of the module table; also usable alone) ----
   OpenSSL 3 locks for itself, so the set-up only counts its users, initialises the library once
   and hooks thread exit so that every thread leaves its OpenSSL thread state behind. Tear-down
   never cleans OpenSSL up: another user of the library in the process may still need it. */
ZelBool ZelCsUtilsOpenSslInitialize(void);
ZelInt ZelCsUtilsOpenSslUninitialize(void);
/* How many set-ups are outstanding (for tests). */
ZelInt ZelCsUtilsOpenSslGetCount_(void);
/* The thread-exit hook the set-up registers. */
void ZelCsUtilsOpenSslThreadExit(ZelThread *thread, void *data);

/* ---- Callback lock: the callback gate of the OS layer under the names its users know ---- */
typedef ZelCallbackGate ZelCsCallbackLock;
#define ZEL_CSCALLBACKLOCK_OPEN ZEL_CALLBACK_GATE_OPEN
#define ZEL_CSCALLBACKLOCK_CLOSING ZEL_CALLBACK_GATE_CLOSING
#define ZEL_CSCALLBACKLOCK_CLOSED ZEL_CALLBACK_GATE_CLOSED
/* removeWhenZero: a thread's entry goes when its count returns to 0. NULL for a NULL lock or
   allocator, or when a part cannot be made (nothing left behind). */
static inline ZelCsCallbackLock *ZelCsCallbackLockConstruct(ZelCsCallbackLock *lock, ZelBool removeWhenZero,
                                                            ZelAllocator *allocator)
{
    return ZelCallbackGateConstruct(lock, removeWhenZero, allocator);
}
static inline void ZelCsCallbackLockDestruct(ZelCsCallbackLock *lock)
{
    if (lock != NULL) ZelCallbackGateDestruct(lock);
}
static inline ZelBool ZelCsCallbackLockEnter(ZelCsCallbackLock *lock) { return ZelCallbackGateEnter(lock); }
static inline void ZelCsCallbackLockLeave(ZelCsCallbackLock *lock) { ZelCallbackGateLeave(lock); }
/* True for the one call that closed the lock; waits for the sections of other threads. */
static inline ZelBool ZelCsCallbackLockClose(ZelCsCallbackLock *lock) { return ZelCallbackGateClose(lock); }

/* ---- Socket engine on its own thread ---- */
typedef struct ZelCsSocketEngine {
    ZelSocketEngine engine; /* first: the record's address is the engine's */
    ZelThread thread;
    ZelBool stop;           /* atomic: set by the stopping thread before it wakes the engine */
} ZelCsSocketEngine;

/* Builds the engine on the default allocator and starts its thread; false (nothing left) when
   either fails. */
ZelBool ZelCsSocketEngineConstruct(ZelCsSocketEngine *engine, const char *name, ZelInt32 priority);
ZelInt32 ZelCsSocketEngineThread(ZelThread *thread, void *engine);
/* Stops and joins the thread; later calls do nothing. */
void ZelCsSocketEngineStop(ZelCsSocketEngine *engine);
/* Stops when still running, then destroys the engine. */
void ZelCsSocketEngineDestruct(ZelCsSocketEngine *engine);
ZelSocketEngine *ZelCsSocketEngineGetSocketEngine(ZelCsSocketEngine *engine);

/* ---- Heap timer ---- */
typedef struct ZelCsTimer {
    ZelTimer timer; /* first: the callback's timer is the record */
    ZelAllocator *allocator;
} ZelCsTimer;

/* NULL for a NULL callback, timer manager or allocator, or when allocation or the timer fails;
   data may be NULL. */
ZelCsTimer *ZelCsTimerCreate(ZelTimerCallback callback, void *data, ZelTimerManager *timerManager,
                             ZelAllocator *allocator);
/* The owner stops the timer first; NULL is ignored. */
void ZelCsTimerDestroy(ZelCsTimer *timer);

#ifdef __cplusplus
}
#endif

#endif
