// Internal to the operating-system layer and its tests: the source the monotonic clock reads.
//
// Tests that time timers install a source they control (tests/common/ZelVirtualClock.h) instead
// of waiting for real time to pass. Everything that reads ZelTimeGetCurrentMonotonicTime sees
// the installed source: timer expiries, deadlines and the monotonic deadlines of sleeps, which
// still sleep in real time for as long as the source says remains. Nothing is woken when the
// source moves on: whoever moves it wakes what it drives.
#ifndef ZEL_OS_TIME_INTERNAL_H
#define ZEL_OS_TIME_INTERNAL_H

#include "Os/ZelTime.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Must be safe to call from any thread, and must never go backwards while installed. */
typedef ZelTime (*ZelTimeMonotonicSource)(void);

/* Installs the source of every later monotonic reading; NULL returns to the clock chosen by
   ZelTimeInitialize. Returns the source installed before. The source must stay callable until
   no thread can be reading the clock through it. */
ZelTimeMonotonicSource ZelTimeSetMonotonicSource_(ZelTimeMonotonicSource source);

#ifdef __cplusplus
}
#endif

#endif
