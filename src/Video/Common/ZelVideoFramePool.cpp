#include "Video/Common/ZelVideoFramePool.h"

#include <cstring>

#include "Os/ZelMutex.h"

struct ZelVideoFramePoolState {
    ZelMutex mutex;
    ZelAllocator *allocator;
    ZelUint32 keep;
    ZelUint32 users;     // the owner until it destructs the pool, and each buffer out
    bool open;           // the owner still holds the pool
    ZelSizeT size;       // the size the free buffers have
    ZelUint32 freeCount;
    ZelUint32 allocations;
    void **free;         // keep slots
};

namespace {

void PoolDestroy(ZelVideoFramePoolState *s)
{
    ZelAllocator *a = s->allocator;
    ZelMutexDestruct(&s->mutex);
    ZelAllocatorDeallocate(a, s->free, s->keep * sizeof(void *));
    ZelAllocatorDeallocate(a, s, sizeof *s);
}

// Drops one user; the last one destroys the record.
void PoolLeave(ZelVideoFramePoolState *s)
{
    ZelMutexLock(&s->mutex);
    const bool last = --s->users == 0;
    ZelMutexUnlock(&s->mutex);
    if (last) PoolDestroy(s);
}

// Under the lock: a buffer back to the free ones while the pool is open, has room and holds that
// size; freed otherwise.
void PoolPutBack(ZelVideoFramePoolState *s, void *buffer, ZelSizeT size)
{
    if (s->open && size == s->size && s->freeCount < s->keep) s->free[s->freeCount++] = buffer;
    else ZelAllocatorDeallocate(s->allocator, buffer, size);
}

// The release of a pooled frame's buffer, on whichever thread lets its last handle go.
void PoolReturn(void *data, ZelUint32 size, void *releaseData)
{
    auto *s = static_cast<ZelVideoFramePoolState *>(releaseData);
    ZelMutexLock(&s->mutex);
    PoolPutBack(s, data, size);
    ZelMutexUnlock(&s->mutex);
    PoolLeave(s);
}

// A buffer of size bytes, a free one when one has that size; counts one more user.
void *PoolTake(ZelVideoFramePoolState *s, ZelSizeT size)
{
    ZelMutexLock(&s->mutex);
    if (size != s->size) {
        // A new size: the free buffers of the old one are of no further use.
        while (s->freeCount > 0) ZelAllocatorDeallocate(s->allocator, s->free[--s->freeCount], s->size);
        s->size = size;
    }
    void *buffer = s->freeCount > 0 ? s->free[--s->freeCount] : nullptr;
    if (buffer == nullptr) {
        buffer = ZelAllocatorAllocate(s->allocator, size);
        if (buffer != nullptr) ++s->allocations;
    }
    if (buffer != nullptr) ++s->users;
    ZelMutexUnlock(&s->mutex);
    return buffer;
}

} // namespace

extern "C" {

ZelVideoFramePool *ZelVideoFramePoolConstruct(ZelVideoFramePool *pool, ZelUint32 keep, ZelAllocator *allocator)
{
    pool->state = nullptr;
    if (keep == 0) keep = 1;
    auto *s = static_cast<ZelVideoFramePoolState *>(ZelAllocatorAllocate(allocator, sizeof(ZelVideoFramePoolState)));
    if (s == nullptr) return nullptr;
    std::memset(static_cast<void *>(s), 0, sizeof *s);
    s->free = static_cast<void **>(ZelAllocatorAllocate(allocator, keep * sizeof(void *)));
    if (s->free == nullptr || ZelMutexConstruct(&s->mutex, ZEL_MUTEX_TYPE_DEFAULT) == nullptr) {
        if (s->free != nullptr) ZelAllocatorDeallocate(allocator, s->free, keep * sizeof(void *));
        ZelAllocatorDeallocate(allocator, s, sizeof *s);
        return nullptr;
    }
    s->allocator = allocator;
    s->keep = keep;
    s->users = 1;
    s->open = true;
    pool->state = s;
    return pool;
}

void ZelVideoFramePoolDestruct(ZelVideoFramePool *pool)
{
    ZelVideoFramePoolState *s = pool->state;
    if (s == nullptr) return;
    pool->state = nullptr;
    ZelMutexLock(&s->mutex);
    s->open = false;
    while (s->freeCount > 0) ZelAllocatorDeallocate(s->allocator, s->free[--s->freeCount], s->size);
    ZelMutexUnlock(&s->mutex);
    PoolLeave(s);
}

ZelVideoFrame *ZelVideoFramePoolConstructFrame(ZelVideoFramePool *pool, ZelVideoFrame *frame, const ZelMediaFormat *format,
                                               ZelUint32 width, ZelUint32 height, const void *pixels, ZelSizeT pixelsSize,
                                               const ZelProperties *properties)
{
    ZelVideoFramePoolState *s = pool->state;
    if (s == nullptr || pixelsSize == 0 || pixelsSize > 0x7fffffffu) return nullptr;
    auto *buffer = static_cast<ZelUint8 *>(PoolTake(s, pixelsSize));
    if (buffer == nullptr) return nullptr;
    std::memcpy(buffer, pixels, pixelsSize);
    if (ZelVideoFrameConstructFromBufferWithFormat(frame, format, buffer, ZelUint32(pixelsSize), s, PoolReturn, width, height, buffer,
                                                   pixelsSize, properties, s->allocator) != nullptr)
        return frame;
    // Not built: the release did not run, the buffer is still ours.
    PoolReturn(buffer, ZelUint32(pixelsSize), s);
    return nullptr;
}

ZelUint32 ZelVideoFramePoolGetFreeCount(const ZelVideoFramePool *pool)
{
    ZelVideoFramePoolState *s = pool->state;
    if (s == nullptr) return 0;
    ZelMutexLock(&s->mutex);
    const ZelUint32 n = s->freeCount;
    ZelMutexUnlock(&s->mutex);
    return n;
}

ZelUint32 ZelVideoFramePoolGetAllocationCount(const ZelVideoFramePool *pool)
{
    ZelVideoFramePoolState *s = pool->state;
    if (s == nullptr) return 0;
    ZelMutexLock(&s->mutex);
    const ZelUint32 n = s->allocations;
    ZelMutexUnlock(&s->mutex);
    return n;
}

} // extern "C"
