/*
 * Moves bytes through a ring that a writer and a reader can use at the same time. Write copies
 * bytes in and then publishes its position; Read picks that up, copies the bytes out, clears them
 * and publishes its own position, which hands the space back. Equal positions mean empty.
 * Construction and destruction are not synchronized with either side.
 */
#include "Audio/Common/ZelAudioDataBuffer.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "Audio/Common/ZelAudio.h"
#include "Os/ZelLog.h"

namespace {

constexpr const char *kFile = "Audio/Common/ZelAudioDataBuffer";

// The fields are plain integers in a C struct, so atomic access has to go through this wrapper.
std::atomic_ref<ZelUint32> Position(ZelUint32 &p) { return std::atomic_ref<ZelUint32>(p); }

// With size 8, read 6 and write 2 the result is 8 - (6 - 2) = 4: the bytes at 6, 7, 0 and 1.
ZelUint32 Readable(ZelUint32 write, ZelUint32 read, ZelUint32 size)
{
    return write >= read ? write - read : size - (read - write);
}

} // namespace

extern "C" {

ZelAudioDataBuffer *ZelAudioDataBufferConstruct(ZelAudioDataBuffer *x, ZelUint32 size, ZelAllocator *allocator)
{
    // Size 0 succeeds without memory; reads and writes then return 0.
    x->data = size != 0 ? static_cast<ZelUint8 *>(ZelAllocatorAllocate(allocator, size)) : nullptr;
    if (size != 0 && x->data == nullptr) {
        ZEL_LOG_ERROR(zelAudioDataBufferLogCategory, kFile, "Can't allocate audio data buffer data.");
        *x = ZelAudioDataBuffer{};
        return nullptr;
    }
    if (size != 0) std::memset(x->data, 0, size);
    x->size = size;
    x->writePosition = x->readPosition = 0;
    x->allocator = allocator;
    ZEL_LOG_INFO(zelAudioDataBufferLogCategory, kFile, "constructed circular data buffer, length: %u bytes", size);
    return x;
}

void ZelAudioDataBufferDestruct(ZelAudioDataBuffer *x)
{
    if (x->data != nullptr) ZelAllocatorDeallocate(x->allocator, x->data, x->size);
    *x = ZelAudioDataBuffer{};
}

ZelUint32 ZelAudioDataBufferGetReadable(const ZelAudioDataBuffer *x)
{
    auto *self = const_cast<ZelAudioDataBuffer *>(x);
    return Readable(Position(self->writePosition).load(std::memory_order_acquire),
                    Position(self->readPosition).load(std::memory_order_acquire), x->size);
}

ZelUint32 ZelAudioDataBufferWrite(ZelAudioDataBuffer *x, const void *source, ZelUint32 length)
{
    if (x->size == 0) return 0;
    const ZelUint32 write = Position(x->writePosition).load(std::memory_order_relaxed);
    // Acquire pairs with the reader's release, so its clearing is finished before these bytes are
    // overwritten.
    const ZelUint32 read = Position(x->readPosition).load(std::memory_order_acquire);
    const ZelUint32 space = x->size - 1 - Readable(write, read, x->size);
    const ZelUint32 n = std::min(length, space);
    if (n == 0) return 0;
    // With size 8, write 6 and n 3, two bytes go to the end and one to the start; the position
    // becomes 1.
    const ZelUint32 first = std::min(n, x->size - write);
    const auto *src = static_cast<const ZelUint8 *>(source);
    std::memcpy(x->data + write, src, first);
    std::memcpy(x->data, src + first, n - first);
    const ZelUint32 next = write + n >= x->size ? write + n - x->size : write + n;
    Position(x->writePosition).store(next, std::memory_order_release);
    return n;
}

ZelUint32 ZelAudioDataBufferRead(ZelAudioDataBuffer *x, void *destination, ZelUint32 length)
{
    if (x->size == 0) return 0;
    const ZelUint32 read = Position(x->readPosition).load(std::memory_order_relaxed);
    const ZelUint32 write = Position(x->writePosition).load(std::memory_order_acquire);
    const ZelUint32 n = std::min(length, Readable(write, read, x->size));
    if (n == 0) return 0;
    const ZelUint32 first = std::min(n, x->size - read);
    auto *dst = static_cast<ZelUint8 *>(destination);
    std::memcpy(dst, x->data + read, first);
    // Must precede the position store, after which the writer may already be filling this space.
    std::memset(x->data + read, 0, first);
    std::memcpy(dst + first, x->data, n - first);
    std::memset(x->data, 0, n - first);
    const ZelUint32 next = read + n >= x->size ? read + n - x->size : read + n;
    Position(x->readPosition).store(next, std::memory_order_release);
    return n;
}

} // extern "C"
