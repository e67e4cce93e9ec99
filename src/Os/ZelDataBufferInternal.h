// Internal to the data buffer: the storage block's allocation and its release. Programs outside
// the library construct and destroy buffers through ZelDataBufferConstruct and
// ZelDataBufferDestruct, which call these.
#ifndef ZEL_OS_DATA_BUFFER_INTERNAL_H
#define ZEL_OS_DATA_BUFFER_INTERNAL_H

#include "Os/ZelDataBuffer.h"

#ifdef __cplusplus
extern "C" {
#endif

ZelDataBufferImpl *ZelDataBufferImplAlloc_(ZelSizeT capacity, ZelAllocator *allocator);
void ZelDataBufferImplDealloc_(ZelDataBufferImpl *impl);

static inline void ZelDataBufferImplDecrementRefCount_(ZelDataBufferImpl *impl)
{
    ZelInt32 newVal = __atomic_sub_fetch(&impl->refCount, 1, __ATOMIC_ACQ_REL);
    ZEL_ASSERT_TEXT(newVal >= 0, "newVal >= 0", "ZelDataBufferImplDecrementRefCount_", ZEL_DATA_BUFFER_FILE_);
    if (newVal == 0) ZelDataBufferImplDealloc_(impl);
}

#ifdef __cplusplus
}
#endif

#endif
