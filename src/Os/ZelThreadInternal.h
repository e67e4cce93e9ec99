// Internal to the operating-system layer and its tests: the list of (exit callback, data) pairs
// and where the thread module takes its nodes from.
#ifndef ZEL_OS_THREAD_INTERNAL_H
#define ZEL_OS_THREAD_INTERNAL_H

#include "Os/ZelAllocator.h"
#include "Os/ZelThread.h"
#include "Utils/ZelList.h"
#include "Utils/ZelUnordered.h"

#ifdef __cplusplus
extern "C" {
#endif

ZEL_PAIR_DECLARE(ZelThreadExitCallback, ZelVoidPtr)
ZEL_LIST_DECLARE(ZelPair_ZelThreadExitCallback__ZelVoidPtr)

/* Sets the allocator of the exit-callback nodes (NULL: the process heap) and returns the one
   before. Only while no thread registers, removes or runs exit callbacks. */
ZelAllocator *ZelThreadSetExitCallbackAllocator_(ZelAllocator *allocator);

/* Platform hooks of the public API's module table: nothing to do on this platform. */
ZelBool ZelPlatformHookQuery(void);
ZelBool ZelPlatformHookInitialize(ZelBool flag);
void ZelPlatformHookUninitialize(void);

#ifdef __cplusplus
}
#endif

#endif
