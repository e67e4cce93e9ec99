// Timer loops give a timer manager its own threads; watchdog timers call their owner once when a
// whole period passes without a kick.
//
// A loop runs one thread per timer thread of its manager, named "<name>-<i>". Each runs the due
// timers of its timer thread and sleeps until the next expiry; a timer started earlier than
// everything the thread waits for wakes it through the manager's first-expiry callback.
#ifndef ZEL_OS_TIMER_LOOP_H
#define ZEL_OS_TIMER_LOOP_H

#include "Os/ZelInterruptableSleeper.h"
#include "Os/ZelMutex.h"
#include "Os/ZelThread.h"
#include "Os/ZelTime.h"
#include "Os/ZelTimer.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelTimerLoop ZelTimerLoop;

/* Loop thread states. */
#define ZEL_TIMER_LOOP_THREAD_STARTING_ 0
#define ZEL_TIMER_LOOP_THREAD_RUNNING_ 1
#define ZEL_TIMER_LOOP_THREAD_STOPPING_ 2 /* stop requested */
#define ZEL_TIMER_LOOP_THREAD_STOPPED_ 3

typedef struct ZelTimerLoopThread {
    ZelMutex mutex;                   /* recursive; guards state */
    ZelTimerLoop *loop;
    ZelInterruptableSleeper sleeper;
    ZelThread thread;
    ZelInt32 state;                   /* ZEL_TIMER_LOOP_THREAD_..._ */
    ZelUint threadNumber;             /* the timer thread it runs */
} ZelTimerLoopThread;

struct ZelTimerLoop {
    ZelTimerManager timerManager;
    ZelTimerLoopThread *threads;      /* from the manager's allocator */
    ZelUint threadCount;
};

/* A manager with threadCount timer threads and room for 16 timers, and its threads started.
   NULL, with nothing left behind, when anything cannot be made or started. */
ZelTimerLoop *ZelTimerLoopConstruct(ZelTimerLoop *tl, const char *name, ZelInt32 priority, ZelUint threadCount,
                                    ZelAllocator *allocator);
/* Stops and joins every thread still running; the manager and its timers stay. A second call
   does nothing. */
void ZelTimerLoopStop(ZelTimerLoop *tl);
/* Stops the threads not yet stopped, then destroys them and the manager. */
void ZelTimerLoopDestruct(ZelTimerLoop *tl);
ZelTimerManager *ZelTimerLoopGetTimerManager(ZelTimerLoop *tl);

typedef struct ZelWatchdogTimer ZelWatchdogTimer;
typedef void (*ZelWatchdogTimerCallback)(ZelWatchdogTimer *watchdog, void *data);

struct ZelWatchdogTimer {
    ZelTimer timer;                   /* its callback is the watchdog's expiry handler */
    ZelTime period;                   /* relative */
    ZelUint8 running;                 /* a period is being timed */
    ZelUint8 enabled;                 /* until ZelWatchdogTimerDisable */
    ZelWatchdogTimerCallback callback;
    void *data;
    ZelMutex mutex;                   /* recursive */
    ZelUint8 firing;                  /* the expiry handler has decided to fire */
    ZelUint8 kicking;                 /* a kick is restarting the timer */
};

/* Enabled and not running; NULL when the mutex cannot be made. */
ZelWatchdogTimer *ZelWatchdogTimerConstruct(ZelWatchdogTimer *wd, ZelTime period, ZelWatchdogTimerCallback callback,
                                            void *data, ZelTimerManager *tm);
/* Waits for an expiry handler running on another thread. */
void ZelWatchdogTimerDestruct(ZelWatchdogTimer *wd);
/* Starts a period when enabled and not running (false when the timer cannot be started); true
   without effect otherwise. */
ZelBool ZelWatchdogTimerStart(ZelWatchdogTimer *wd);
/* Stops a running period; true. */
ZelBool ZelWatchdogTimerStop(ZelWatchdogTimer *wd);
/* Restarts a running period from now; false while it is firing or when the restart fails; true
   without effect when not running or disabled. */
ZelBool ZelWatchdogTimerKick(ZelWatchdogTimer *wd);
/* Stops and disables for good; true. */
ZelBool ZelWatchdogTimerDisable(ZelWatchdogTimer *wd);
ZelTime ZelWatchdogTimerGetPeriod(const ZelWatchdogTimer *wd);

#ifdef __cplusplus
}
#endif

#endif
