// The start and stop handshake shared by the system's loop threads (the timer loop's threads and
// the socket timer loop). The owner keeps a state under its own recursive mutex:
// starting -> running (the body's first step) -> stopping (a stop was asked) -> stopped (the
// body left). A stop that comes before the body's first step is honoured at once: the body sees
// "stopping", marks "stopped" and ends without running anything.
//
// The owners name their states themselves; the values are the same for all of them.
#ifndef ZEL_OS_LOOP_THREAD_H
#define ZEL_OS_LOOP_THREAD_H

#include "Os/ZelMutex.h"
#include "Os/ZelThread.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZEL_LOOP_THREAD_STARTING 0
#define ZEL_LOOP_THREAD_RUNNING 1
#define ZEL_LOOP_THREAD_STOPPING 2
#define ZEL_LOOP_THREAD_STOPPED 3

/* Wakes the body wherever it waits; called with the owner's mutex held. */
typedef void (*ZelLoopThreadWake)(void *data);

/* The body's first step. False when a stop came first: the state is then "stopped" and the body
   ends at once. Otherwise *found receives the state met (the owner asserts "starting") and the
   state becomes "running". */
ZelBool ZelLoopThreadEnter(ZelMutex *mutex, ZelInt32 *state, ZelInt32 *found);
/* True while no stop was asked; read under the mutex. */
ZelBool ZelLoopThreadKeepRunning(ZelMutex *mutex, const ZelInt32 *state);
/* The body's last step: "stopped". */
void ZelLoopThreadLeave(ZelMutex *mutex, ZelInt32 *state);
/* The state, read under the mutex. */
ZelInt32 ZelLoopThreadGetState(ZelMutex *mutex, const ZelInt32 *state);
/* Under the mutex marks "stopping" and wakes the body, then joins the thread (the mutex released).
   The state found after the join ("stopped" unless the owner broke the handshake). */
ZelInt32 ZelLoopThreadStopAndJoin(ZelMutex *mutex, ZelInt32 *state, ZelThread *thread, ZelLoopThreadWake wake,
                                  void *wakeData);

#ifdef __cplusplus
}
#endif

#endif
