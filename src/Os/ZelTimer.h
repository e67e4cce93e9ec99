// One-shot timers and the timer manager that holds them.
//
// A manager is divided into a fixed number of timer threads. Each timer belongs to one of them
// for life (assigned round robin at construction) and each timer thread keeps its pending timers
// in its own binary min-heap under its own lock. The manager runs nothing by itself: the owner of
// a timer thread (a timer loop, or a socket thread that also waits for network events) calls
// ZelTimerManagerExecute for it, which runs every due timer on the calling thread and returns the
// next expiry, and then waits until that time or until the thread's first-expiry callback wakes
// it, whichever comes first.
//
// Contract for the owner of a timer thread:
//  1. Register a first-expiry callback before timers are started on the thread. It is called,
//     with the thread's mutex held, whenever a start made outside the owner's own execute pass
//     puts a timer at the top of the heap, or after any such start while the owner's last plan
//     was to sleep forever. It must only wake the owner (no timer operations on that thread).
//  2. Call ZelTimerManagerExecute for the thread from one thread at a time.
//  3. Wait until the returned time or the wake, whichever comes first; a wake delivered between
//     the return of execute and the start of the wait must end that wait at once.
//
// Timers may be started, restarted, stopped and destroyed from any thread, their own callback
// included. Called from another thread while the timer's callback runs, start, stop and destruct
// wait for the callback to return; called on the timer thread they never wait.
#ifndef ZEL_OS_TIMER_H
#define ZEL_OS_TIMER_H

#include "Os/ZelAllocator.h"
#include "Os/ZelCondition.h"
#include "Os/ZelMutex.h"
#include "Os/ZelThread.h"
#include "Os/ZelTime.h"
#include "Utils/ZelTypes.h"
#include "Utils/ZelVector.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelTimer ZelTimer;
typedef struct ZelTimerBlock ZelTimerBlock;
typedef struct ZelTimerManager ZelTimerManager;
typedef struct ZelTimerManagerThread ZelTimerManagerThread;

typedef ZelTimerBlock *ZelTimerBlockPtr;
ZEL_VECTOR_DECLARE(ZelTimerBlockPtr)

/* Called on the timer thread when the timer expires; the result is ignored. */
typedef ZelBool (*ZelTimerCallback)(ZelTimer *timer, void *data);
/* Called with the timer thread's mutex held when the earliest expiry of the thread moves earlier. */
typedef void (*ZelTimerManagerFirstExpiryCallback)(ZelTimerManager *manager, void *data, ZelTime expiry);

/* Block states. */
#define ZEL_TIMER_BLOCK_PENDING 1   /* in the heap */
#define ZEL_TIMER_BLOCK_EXECUTING 2 /* popped by an execute pass, until the pass frees it */

/* Timer states. */
#define ZEL_TIMER_INVALID 0
#define ZEL_TIMER_CONSTRUCTED 1
#define ZEL_TIMER_STARTED 2
#define ZEL_TIMER_STOPPED 3

/* One per start of a timer; taken from the manager's allocator. */
struct ZelTimerBlock {
    ZelSizeT heapIndex;          /* position in the heap while pending */
    ZelTime absoluteExpiryTime;  /* monotonic */
    ZelInt32 state;              /* ZEL_TIMER_BLOCK_... */
    ZelTimer *timer;             /* the owning timer; NULL once the timer has let go of it */
};

struct ZelTimerManagerThread {
    ZelTimerManager *manager;
    ZelUint threadNumber;
    ZelVector_ZelTimerBlockPtr timerBlockHeap;  /* binary min-heap on absoluteExpiryTime */
    ZelMutex mutex;                             /* plain; guards this record and its timers and blocks */
    void *firstExpiryData;
    ZelTimerManagerFirstExpiryCallback firstExpiryCallback; /* NULL: none */
    ZelCondition condition;                     /* broadcast after every executed timer */
    ZelThreadId executingThread;                /* the last caller of ZelTimerManagerExecute */
    ZelTime lastExpiry;                         /* what the last execute returned */
    ZelTime lastNotify;                         /* earliest expiry notified since the last execute */
    ZelUint8 executing;                         /* inside ZelTimerManagerExecute */
};

struct ZelTimerManager {
    ZelAllocator *allocator;          /* the thread array, the heaps and all timer blocks */
    ZelTimerManagerThread *threads;
    ZelUint threadCount;              /* at least 1 */
    ZelUint nextThread;               /* timer thread of the next constructed timer */
    ZelMutex mutex;                   /* recursive; guards nextThread */
};

/* Embedded by value in its owner. */
struct ZelTimer {
    ZelTimerCallback callback;
    void *data;
    ZelTimerManagerThread *tmt;       /* fixed at construction */
    ZelUint stopsInProgress;          /* while not 0 the timer cannot be started */
    ZelInt32 status;                  /* ZEL_TIMER_... */
    ZelTimerBlock *timerBlock;        /* current block, pending or executing; NULL when not started */
    ZelTimerBlock *executingBlock;    /* the block whose callback runs right now */
};

/* Registers the "ZelTimer" log category. */
ZelBool ZelTimerInitialize(void);
void ZelTimerUninitialize(void);

/* Each timer thread reserves room for ceil(initialTimerCount / threadCount) timers (a refused
   reservation is not an error: the heap grows later). NULL, with nothing taken, when a mutex,
   condition or the thread array cannot be made. threadCount must be at least 1. */
ZelTimerManager *ZelTimerManagerConstruct(ZelTimerManager *tm, ZelUint initialTimerCount, ZelUint threadCount,
                                          ZelAllocator *allocator);
/* Timers should be stopped or destroyed before, and no execute may run. A timer still pending is
   let go: its block is freed and it is left as destroyed (a later ZelTimerDestruct does nothing);
   a timer merely stopped must not be used after its manager. */
void ZelTimerManagerDestruct(ZelTimerManager *tm);
ZelAllocator *ZelTimerManagerGetAllocator(ZelTimerManager *tm);
void ZelTimerManagerRegisterFirstExpiryCallback(ZelTimerManager *tm, ZelUint timerThreadNum,
                                                ZelTimerManagerFirstExpiryCallback callback, void *data);
/* Runs every timer of the thread due at the start of the call; returns the earliest remaining
   expiry (possibly already past) or ZEL_TIME_INFINITE. */
ZelTime ZelTimerManagerExecute(ZelTimerManager *tm, ZelUint threadId);

/* Never fails. */
ZelTimer *ZelTimerConstruct(ZelTimer *timer, ZelTimerCallback callback, void *data, ZelTimerManager *tm);
/* Stops the timer if needed and waits for its callback when it runs on another thread. May be
   called from the timer's own callback. A destroyed timer may be destroyed again (no effect). */
void ZelTimerDestruct(ZelTimer *timer);
/* Expire at monotonic now + time, or at the absolute monotonic time; a started timer is moved.
   False, the timer unchanged, for time 0, during a stop, or when no memory is left. */
ZelBool ZelTimerStart(ZelTimer *timer, ZelTime relativeTime);
ZelBool ZelTimerStartAbsolute(ZelTimer *timer, ZelTime absoluteTime);
/* As above, replacing the callback when one is given (the data stays). */
ZelBool ZelTimerStartWithCallback(ZelTimer *timer, ZelTime relativeTime, ZelTimerCallback callback);
ZelBool ZelTimerStartAbsoluteWithCallback(ZelTimer *timer, ZelTime absoluteTime, ZelTimerCallback callback);
/* The timer is stopped on return. From another thread the call returns only after a running
   callback of the timer has returned. False only when called from the timer's own callback
   (while the timer has not been restarted there). */
ZelBool ZelTimerStop(ZelTimer *timer);
/* Started and neither fired (callback returned without restart) nor stopped; read without lock,
   exact on the timer thread. */
ZelBool ZelTimerPending(const ZelTimer *timer);
/* The caller is inside this timer's callback and the timer has not been restarted there. */
ZelBool ZelTimerIsInTimerCallback(const ZelTimer *timer);

#ifdef __cplusplus
}
#endif

#endif
