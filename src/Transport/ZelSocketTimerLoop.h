// ZelSocketTimerLoop: one thread that runs one socket engine together with one timer manager, so
// that the socket events and the timers of the same sockets are served on one thread, one after
// the other, without locks between them. The thread waits in the engine until the earliest
// timer's expiry; a timer started from another thread earlier than that wait ends it through the
// engine's wake-up pair.
//
// Sockets are added to the engine (ZelSocketTimerLoopGetSocketEngine) and timers constructed on
// the manager (ZelSocketTimerLoopGetTimerManager); both may be used from any thread, also from
// inside each other's callbacks on the loop's thread.
#ifndef ZEL_TRANSPORT_SOCKET_TIMER_LOOP_H
#define ZEL_TRANSPORT_SOCKET_TIMER_LOOP_H

#include "Os/ZelAllocator.h"
#include "Os/ZelMutex.h"
#include "Os/ZelThread.h"
#include "Os/ZelTime.h"
#include "Os/ZelTimer.h"
#include "Transport/ZelSocketEngine.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Loop states. */
#define ZEL_SOCKET_TIMER_LOOP_STARTING_ 0
#define ZEL_SOCKET_TIMER_LOOP_RUNNING_ 1
#define ZEL_SOCKET_TIMER_LOOP_STOPPING_ 2 /* stop requested */
#define ZEL_SOCKET_TIMER_LOOP_STOPPED_ 3

typedef struct ZelSocketTimerLoop {
    ZelMutex mutex;                  /* recursive; guards state and nextExpiry */
    ZelSocketEngine socketEngine;
    ZelTimerManager timerManager;    /* one timer thread, room for 16 timers */
    ZelThread thread;                /* body: the loop, data: this record */
    ZelTime nextExpiry;              /* monotonic; earliest timer, ZEL_TIME_INFINITE when none */
    ZelInt32 state;                  /* ZEL_SOCKET_TIMER_LOOP_..._ */
} ZelSocketTimerLoop;

/* Builds the loop without starting its thread (state ZEL_SOCKET_TIMER_LOOP_STOPPED_); the engine
   and the manager take their memory from the allocator, which several threads use. NULL, with
   nothing left behind, when anything cannot be made (also for a priority out of range). */
ZelSocketTimerLoop *ZelSocketTimerLoopConstruct(ZelSocketTimerLoop *stl, const char *threadName, ZelInt32 priority,
                                                ZelAllocator *allocator);
/* Builds the loop and starts its thread; NULL, with nothing left behind, when either fails. */
ZelSocketTimerLoop *ZelSocketTimerLoopConstructAndStart(ZelSocketTimerLoop *stl, const char *threadName,
                                                        ZelInt32 priority, ZelAllocator *allocator);
/* The loop's destructor: stops and joins the thread if it runs, then destroys the thread record,
   the timer manager, the engine and the mutex. Timers still pending are let go (see
   ZelTimerManagerDestruct) and listeners still in the engine are left in none. An engine that its
   user destroyed meanwhile (the thread then ended by itself with an error record) is not
   destroyed again; that destruction must have returned before this call. Never from the loop's
   own thread. */
void ZelSocketTimerLoopStop(ZelSocketTimerLoop *stl);
ZelSocketEngine *ZelSocketTimerLoopGetSocketEngine(ZelSocketTimerLoop *stl);
ZelTimerManager *ZelSocketTimerLoopGetTimerManager(ZelSocketTimerLoop *stl);

#ifdef __cplusplus
}
#endif

#endif
