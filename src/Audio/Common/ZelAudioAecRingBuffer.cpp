/*
 * Stores fixed-size elements in a circular byte array whose read and write positions wrap at the
 * capacity. A separate stored count tells full from empty, since the two positions coincide in
 * both cases. Writing raises the count, reading or skipping forward lowers it, and moving back
 * raises it again over slots not yet overwritten. Nothing here locks, so threads sharing a buffer
 * must serialise their calls.
 */
#include "Audio/Common/ZelAudioAecRingBuffer.h"

#include <algorithm>
#include <cstring>

extern "C" {

AecRingBuffer *aecRingBufferCreate(ZelSizeT count, ZelSizeT elementSize, ZelAllocator *allocator)
{
    // The division rejects a byte size that would wrap round and yield storage smaller than the
    // positions assume.
    if (count == 0 || elementSize == 0 || count > ZelSizeT(-1) / elementSize) return nullptr;
    auto *b = static_cast<AecRingBuffer *>(ZelAllocatorAllocate(allocator, sizeof(AecRingBuffer)));
    if (b == nullptr) return nullptr;
    *b = AecRingBuffer{allocator, 0, 0, count, elementSize, 0, nullptr};
    b->storage = static_cast<ZelUint8 *>(ZelAllocatorAllocate(allocator, count * elementSize));
    if (b->storage == nullptr) {
        ZelAllocatorDeallocate(allocator, b, sizeof(AecRingBuffer));
        return nullptr;
    }
    aecRingBufferReset(b);
    return b;
}

void aecRingBufferReset(AecRingBuffer *b)
{
    b->readPosition = b->writePosition = b->available = 0;
    std::memset(b->storage, 0, b->capacity * b->elementSize);
}

void aecRingBufferFree(AecRingBuffer *b)
{
    if (b == nullptr) return;
    ZelAllocator *a = b->allocator;
    ZelAllocatorDeallocate(a, b->storage, b->capacity * b->elementSize);
    ZelAllocatorDeallocate(a, b, sizeof(AecRingBuffer));
}

ZelSizeT aecRingBufferAvailableRead(const AecRingBuffer *b) { return b->available; }
ZelSizeT aecRingBufferAvailableWrite(const AecRingBuffer *b) { return b->capacity - b->available; }

ZelSizeT aecRingBufferWrite(AecRingBuffer *b, const void *source, ZelSizeT count)
{
    const ZelSizeT n = std::min(count, aecRingBufferAvailableWrite(b));
    // The part up to the physical end goes first, the rest from slot 0: with capacity 4, write
    // position 3 and n = 3, slot 3 takes one element and slots 0 and 1 the others.
    const ZelSizeT first = std::min(n, b->capacity - b->writePosition);
    const auto *src = static_cast<const ZelUint8 *>(source);
    if (first != 0) std::memcpy(b->storage + b->writePosition * b->elementSize, src, first * b->elementSize);
    if (n > first) std::memcpy(b->storage, src + first * b->elementSize, (n - first) * b->elementSize);
    b->writePosition = (b->writePosition + n) % b->capacity;
    b->available += n;
    return n;
}

ZelSizeT aecRingBufferRead(AecRingBuffer *b, void **outPointer, void *destination, ZelSizeT count)
{
    const ZelSizeT n = std::min(count, b->available);
    const ZelSizeT first = std::min(n, b->capacity - b->readPosition);
    ZelUint8 *at = b->storage + b->readPosition * b->elementSize;
    // The pointer handed out holds these elements only until later writes reuse their slots.
    if (first == n && outPointer != nullptr) {
        *outPointer = at;
    } else {
        auto *dst = static_cast<ZelUint8 *>(destination);
        if (first != 0) std::memcpy(dst, at, first * b->elementSize);
        if (n > first) std::memcpy(dst + first * b->elementSize, b->storage, (n - first) * b->elementSize);
        if (outPointer != nullptr) *outPointer = destination;
    }
    b->readPosition = (b->readPosition + n) % b->capacity;
    b->available -= n;
    return n;
}

long aecRingBufferMoveReadPtr(AecRingBuffer *b, long count)
{
    const long forward = static_cast<long>(b->available), backward = -static_cast<long>(b->capacity - b->available);
    const long n = std::clamp(count, backward, forward);
    const long capacity = static_cast<long>(b->capacity);
    // A negative remainder stays negative in C++, hence the added capacity: with capacity 4,
    // position 1 moved by -2 gives -1, then 3.
    b->readPosition = static_cast<ZelSizeT>(((static_cast<long>(b->readPosition) + n) % capacity + capacity) % capacity);
    b->available = static_cast<ZelSizeT>(static_cast<long>(b->available) - n);
    return n;
}

} // extern "C"
