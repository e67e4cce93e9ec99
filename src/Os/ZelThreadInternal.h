// Internal to the operating-system layer and its tests: where the thread module takes the nodes
// of its exit-callback list from.
#ifndef ZEL_OS_THREAD_INTERNAL_H
#define ZEL_OS_THREAD_INTERNAL_H

#include "Os/ZelAllocator.h"

extern "C" {

/* Sets the allocator of the exit-callback nodes (NULL: the process heap) and returns the one
   before. Only while no thread registers, removes or runs exit callbacks. */
ZelAllocator *ZelThreadSetExitCallbackAllocator_(ZelAllocator *allocator);

}

#endif
