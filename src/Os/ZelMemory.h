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
ZEL_EXPORT void *ZelMemoryAllocate(ZelSizeT size);
ZEL_EXPORT void ZelMemoryFree(void *p);

/* Counted; the first initialises the log and registers "ZelMemory". */
ZEL_EXPORT ZelBool ZelMemoryInitialize(void);
ZEL_EXPORT void ZelMemoryUninitialize(void);

/* Counted; the first initialises the memory module and sets up the default allocator. */
ZEL_EXPORT ZelBool ZelMallocAllocatorInitialize(void);
ZEL_EXPORT void ZelMallocAllocatorUninitialize(void);

/* The same record, valid from the library's load: a call before ZelOsInitialize (or after the
   last uninitialise) allocates from the heap as well, only without the failure's log line. Any
   thread may use it. */
ZEL_EXPORT ZelAllocator *ZelMallocAllocatorGetDefault(void);
ZEL_EXPORT ZelAllocator *ZelAllocatorGetDefault(void);

#ifdef __cplusplus
}
#endif

#endif
