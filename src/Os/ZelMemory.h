// The memory module and the process-wide default allocator: the allocator that constructors
// receive when their caller has none of its own. It wraps the platform heap and logs every
// failed allocation (WARNING, category "ZelMemory") before returning NULL.
#ifndef ZEL_OS_MEMORY_H
#define ZEL_OS_MEMORY_H

#include "Os/ZelAllocator.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* NULL (logged) when the heap refuses; nothing is retried. */
void *ZelMemoryAllocate(ZelSizeT size);
void ZelMemoryFree(void *p);

/* Counted; the first initialises the log and registers "ZelMemory". */
ZelBool ZelMemoryInitialize(void);
void ZelMemoryUninitialize(void);

/* Counted; the first initialises the memory module and sets up the default allocator. */
ZelBool ZelMallocAllocatorInitialize(void);
void ZelMallocAllocatorUninitialize(void);

/* The same record; valid from the first ZelMallocAllocatorInitialize to the last uninitialise.
   Any thread may use it. */
ZelAllocator *ZelMallocAllocatorGetDefault(void);
ZelAllocator *ZelAllocatorGetDefault(void);

#ifdef __cplusplus
}
#endif

#endif
