// The operating-system layer as one module table, and the system's name and version.
#ifndef ZEL_OS_OS_H
#define ZEL_OS_OS_H

#include "Utils/ZelMisc.h"
#include "Utils/ZelString.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Brings up every module of the operating-system layer in order (utilities, random generator,
   log, time, mutexes, memory, default allocator, processor, threads, pool allocator, timers,
   queues, files, Android environment). Counted: only the first call initialises, and a failure
   takes down what this call brought up and returns false. Call it, and its uninitialise, from
   one thread at a time: the count is not guarded. */
ZEL_EXPORT ZelBool ZelOsInitialize(void);
/* Counts down; the call that reaches zero takes the modules down in reverse order. */
ZEL_EXPORT void ZelOsUninitialize(void);

/* Replace the string's text with the running system's name and its release version: on
   Android "Android" and the release read from the Java side (NULL without a Java VM), elsewhere
   the kernel's name and release (uname). Return the string, or NULL on failure. */
ZEL_EXPORT ZelString *ZelOsGetName(ZelString *string);
ZEL_EXPORT ZelString *ZelOsGetVersion(ZelString *string);
/* Android's release as its build information gives it (android.os.Build.VERSION.RELEASE), read
   through the Java VM; NULL without one. ZelOsGetVersion's answer on Android. */
ZelString *ZelOsGetAndroidRelease_(ZelString *string);

#ifdef __cplusplus
}
#endif

#endif
