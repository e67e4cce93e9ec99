// A circular byte buffer of fixed size. It holds at most size - 1 bytes, so that a full buffer
// never reads as empty. The two positions are published with release and read with acquire
// order: one writer thread and one reader thread may share a buffer without a lock.
#ifndef ZEL_AUDIO_COMMON_AUDIO_DATA_BUFFER_H
#define ZEL_AUDIO_COMMON_AUDIO_DATA_BUFFER_H

#include "Os/ZelAllocator.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelAudioDataBuffer {
    ZelUint8 *data; /* size bytes, zeroed at construction */
    ZelUint32 size;
    ZelUint32 writePosition; /* 0 .. size - 1; written by the writer only (atomically) */
    ZelUint32 readPosition;  /* 0 .. size - 1; written by the reader only (atomically) */
    ZelAllocator *allocator;
} ZelAudioDataBuffer;

/* NULL, with the record cleared, when the data cannot be allocated. */
ZelAudioDataBuffer *ZelAudioDataBufferConstruct(ZelAudioDataBuffer *x, ZelUint32 size, ZelAllocator *allocator);
void ZelAudioDataBufferDestruct(ZelAudioDataBuffer *x);
/* Copies as much of source as fits (at most size - 1 bytes held); returns the bytes written. */
ZelUint32 ZelAudioDataBufferWrite(ZelAudioDataBuffer *x, const void *source, ZelUint32 length);
/* Copies out up to length bytes, zeroing them in the buffer; returns the bytes read. */
ZelUint32 ZelAudioDataBufferRead(ZelAudioDataBuffer *x, void *destination, ZelUint32 length);
/* Bytes held now (exact for the calling writer or reader). */
ZelUint32 ZelAudioDataBufferGetReadable(const ZelAudioDataBuffer *x);

#ifdef __cplusplus
}
#endif

#endif
