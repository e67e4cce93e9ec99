// Internal to the library and its tests: giving the heap's freed pages back to the system.
//
// glibc's allocator gives each thread that allocates an arena of its own and keeps the pages
// that are freed inside an arena: after a call, whose media threads allocated and freed many
// megabytes and then ended, those pages stay resident although nothing uses them, and every
// later call's threads may land in other arenas and grow the process further. The library asks
// for a return once a call's media is gone. The work (malloc_trim, which walks every arena under
// its lock) runs on a thread of its own, never on the thread that asked: that may be a socket
// or media thread whose packets must not wait for it. Requests that arrive while one is still
// waiting are served by that one.
#ifndef ZEL_OS_MEMORY_INTERNAL_H
#define ZEL_OS_MEMORY_INTERNAL_H

#include "Os/ZelMemory.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The step that returns the freed pages: malloc_trim(0) unless a test installed another. */
typedef void (*ZelMemoryTrimFunction)(void);

/* Asks for the freed pages to be returned, from any thread, without waiting for it. Between
   the first ZelMemoryInitialize and the last ZelMemoryUninitialize only (before or after, it
   does nothing); false when the request was not taken (outside that time, or no thread could
   be started to serve it). */
ZelBool ZelMemoryReturnFreedPages(void);

/* Installs the step later returns run; NULL restores malloc_trim. Returns the one installed
   before. A test installs a step that counts; the step must stay callable until the last
   ZelMemoryUninitialize has returned. */
ZelMemoryTrimFunction ZelMemorySetTrim_(ZelMemoryTrimFunction trim);

#ifdef __cplusplus
}
#endif

#endif
