// What the pool allocator reported last on the calling thread, for its tests: the refusal and
// report texts also go to the log.
#ifndef ZEL_OS_POOL_ALLOCATOR_INTERNAL_H
#define ZEL_OS_POOL_ALLOCATOR_INTERNAL_H

#ifdef __cplusplus
extern "C" {
#endif

/* The last text reported on this thread, or NULL; reading it clears it. */
const char *ZelPoolAllocatorTakeLastReport_(void);

#ifdef __cplusplus
}
#endif

#endif
