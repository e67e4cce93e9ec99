// The echo canceller's circular buffer of fixed-size elements (far-end frames): from 0 up to
// capacity elements, read in place where they lie contiguously.
#ifndef ZEL_AUDIO_COMMON_AUDIO_AEC_RING_BUFFER_H
#define ZEL_AUDIO_COMMON_AUDIO_AEC_RING_BUFFER_H

#include "Os/ZelAllocator.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct AecRingBuffer {
    ZelAllocator *allocator;
    ZelSizeT readPosition;
    ZelSizeT writePosition;
    ZelSizeT capacity;    /* elements */
    ZelSizeT elementSize; /* bytes */
    ZelSizeT available;   /* elements stored */
    ZelUint8 *storage;
} AecRingBuffer;

/* NULL when either size is 0 or an allocation fails. */
AecRingBuffer *aecRingBufferCreate(ZelSizeT count, ZelSizeT elementSize, ZelAllocator *allocator);
void aecRingBufferReset(AecRingBuffer *buffer);
void aecRingBufferFree(AecRingBuffer *buffer);
ZelSizeT aecRingBufferAvailableRead(const AecRingBuffer *buffer);
ZelSizeT aecRingBufferAvailableWrite(const AecRingBuffer *buffer);
/* Copies min(count, free) elements; returns the count written. */
ZelSizeT aecRingBufferWrite(AecRingBuffer *buffer, const void *source, ZelSizeT count);
/* Reads min(count, available) elements. When they lie contiguously and outPointer is given,
   *outPointer points into the storage and nothing is copied; otherwise they are copied into
   destination (and *outPointer, if given, points at destination). */
ZelSizeT aecRingBufferRead(AecRingBuffer *buffer, void **outPointer, void *destination, ZelSizeT count);
/* Moves the read position by count elements, forwards at most the available count, backwards
   (negative) at most the free count; returns the signed count moved. */
long aecRingBufferMoveReadPtr(AecRingBuffer *buffer, long count);

#ifdef __cplusplus
}
#endif

#endif
