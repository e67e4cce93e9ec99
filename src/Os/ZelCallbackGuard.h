// Brackets for the callbacks an object raises into its owner, so that the owner can change or
// tear down the callbacks while they may be running, even from inside one of them.
//
// ZelCallbackGuard: stop refuses new callbacks and waits until the callbacks of other threads
// have left; reset accepts them again. ZelCallbackGate: close shuts the gate for good and waits
// until every other thread's entries have left. Both count nested entries per thread, so that a
// thread inside a callback can stop or close without waiting for itself.
#ifndef ZEL_OS_CALLBACK_GUARD_H
#define ZEL_OS_CALLBACK_GUARD_H

#include "Os/ZelAllocator.h"
#include "Os/ZelCondition.h"
#include "Os/ZelMutex.h"
#include "Os/ZelSemaphore.h"
#include "Os/ZelThread.h"
#include "Utils/ZelUnordered.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Thread identity -> nesting count: hash ZelThreadIdHash (folded to 32 bits), equality
   ZelThreadIdEqual, copy ZelThreadIdConstructCopy. */
ZEL_UNORDERED_DECLARE(ZelThreadId, ZelSizeT)

typedef struct ZelCallbackGuard {
    ZelMutex mutex; /* plain */
    ZelCondition condition;
    ZelSizeT runningCount; /* callbacks inside, all threads, nesting included */
    ZelUint8 stopping;
    ZelThreadId mainThread; /* the thread that entered when runningCount was 0 */
    ZelSizeT mainCallbackRunningCount;
    ZelUnordered_ZelThreadId__ZelSizeT threads; /* every other thread inside, nesting count >= 1 */
} ZelCallbackGuard;

ZelCallbackGuard *ZelCallbackGuardConstruct(ZelCallbackGuard *g, ZelAllocator *allocator);
void ZelCallbackGuardDestruct(ZelCallbackGuard *g);
/* False while stopping (or without memory for the thread's count): the callback must not be
   raised, and no leave follows. */
ZelBool ZelCallbackGuardEnterCallback(ZelCallbackGuard *g);
/* True when it was the last one out during a stop. */
ZelBool ZelCallbackGuardLeaveCallback(ZelCallbackGuard *g);
/* Refuses new entries and waits for the callbacks of other threads; from inside a callback of
   this guard it returns at once. */
void ZelCallbackGuardStop(ZelCallbackGuard *g);
void ZelCallbackGuardReset(ZelCallbackGuard *g);
ZelBool ZelCallbackGuardIsCurrentThreadExecuting(ZelCallbackGuard *g);
ZelBool ZelCallbackGuardIsStopping(ZelCallbackGuard *g);

#define ZEL_CALLBACK_GATE_OPEN 0
#define ZEL_CALLBACK_GATE_CLOSING 1
#define ZEL_CALLBACK_GATE_CLOSED 2

typedef struct ZelCallbackGate {
    ZelMutex mutex; /* recursive */
    ZelSemaphore semaphore; /* released once for the closing thread */
    ZelUnordered_ZelThreadId__ZelSizeT threads; /* every thread that entered, with its nesting count */
    ZelInt32 state; /* ZEL_CALLBACK_GATE_... */
    ZelSizeT runningCount;
    ZelSizeT closerCount; /* entries the closing thread itself held when it closed */
    ZelUint8 dropZeroEntries; /* erase a thread's entry when its count returns to 0 */
} ZelCallbackGate;

/* NULL also for a NULL gate or allocator. */
ZelCallbackGate *ZelCallbackGateConstruct(ZelCallbackGate *gate, ZelBool dropZeroEntries, ZelAllocator *allocator);
void ZelCallbackGateDestruct(ZelCallbackGate *gate);
/* False unless open (or without memory for the thread's count). */
ZelBool ZelCallbackGateEnter(ZelCallbackGate *gate);
void ZelCallbackGateLeave(ZelCallbackGate *gate);
/* False if not open; else closes and waits for the other threads' entries. */
ZelBool ZelCallbackGateClose(ZelCallbackGate *gate);

#ifdef __cplusplus
}
#endif

#endif
