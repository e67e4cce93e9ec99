// Audio frames and the containers that recycle or pass them.
//
// A ZelAudioFrame is a media-frame handle whose implementation adds the sample count (over all
// channels), the sample rate (per channel) and the channel count to the media-frame record.
// Samples are interleaved; the formats are "in16" (signed 16-bit, full scale 32768), "fl32"
// (32-bit float, full scale 1.0) and "NULL" (an empty frame without buffer). The frame's
// properties "energy", "speechDetected" and "discontinuous" sit beside the media-frame times.
//
// Containers: the bounded blocking FIFO ZelFifo_ZelAudioFrame (any threads), the lock-free
// ZelAudioFrameRing (one producer thread, one consumer thread), the ZelAudioFramePool (locked)
// and the ZelAudioFrameFactory (one thread). Pool and factory hand out frames that only they
// hold, so that steady audio paths allocate nothing.
#ifndef ZEL_AUDIO_COMMON_AUDIO_FRAME_H
#define ZEL_AUDIO_COMMON_AUDIO_FRAME_H

#include "Media/Common/ZelMediaFrame.h"
#include "Os/ZelMutex.h"
#include "Utils/ZelBasicTypesContainer.h"
#include "Utils/ZelDeque.h"
#include "Utils/ZelFifo.h"
#include "Utils/ZelMediaFormat.h"
#include "Utils/ZelString.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The four-character codes as ZelMediaFormat codes (first character in the lowest byte). */
#define ZEL_AUDIO_FORMAT_CODE(a, b, c, d) \
    ((ZelUint)(a) | ((ZelUint)(b) << 8) | ((ZelUint)(c) << 16) | ((ZelUint)(d) << 24))
#define ZEL_AUDIO_FORMAT_IN16 ZEL_AUDIO_FORMAT_CODE('i', 'n', '1', '6')
#define ZEL_AUDIO_FORMAT_FL32 ZEL_AUDIO_FORMAT_CODE('f', 'l', '3', '2')
#define ZEL_AUDIO_FORMAT_NULL ZEL_AUDIO_FORMAT_CODE('N', 'U', 'L', 'L')

typedef struct ZelAudioFrameImpl {
    ZelMediaFrameImpl base; /* media type ZEL_MEDIATYPE_Audio */
    ZelUint32 numberOfSamples; /* over all channels */
    ZelUint32 sampleRate;      /* per channel, Hz */
    ZelUint32 numberOfChannels;
} ZelAudioFrameImpl;

typedef struct ZelAudioFrame {
    ZelMediaFrame base;
} ZelAudioFrame;

/* A new frame over a new buffer of size bytes (data copied in when not NULL; no buffer for size
   0), with a copy of properties (or an empty set). NULL, holding nothing, when the sample count
   is no multiple of the channel count, a sample format's rate or channel count is 0, the buffer
   is too small for the format, or memory runs out. An unknown format is logged and kept. */
ZelAudioFrame *ZelAudioFrameImplConstruct(ZelAudioFrame *frame, const ZelMediaFormat *format, const void *data,
                                          ZelUint32 size, ZelUint32 numberOfSamples, ZelUint32 sampleRate,
                                          ZelUint32 numberOfChannels, const ZelProperties *properties,
                                          ZelAllocator *allocator);
void ZelAudioFrameImplDelete_(void *impl, ZelAllocator *allocator);
/* Format "NULL", no buffer, all counts 0, empty properties. */
ZelAudioFrame *ZelAudioFrameConstructDefault(ZelAudioFrame *frame, ZelAllocator *allocator);
ZelAudioFrame *ZelAudioFrameConstructCopy(ZelAudioFrame *frame, const ZelAudioFrame *other);
/* NULL when the media frame is not audio; else a shared copy. */
ZelAudioFrame *ZelAudioFrameConstructFromMediaFrame(ZelAudioFrame *frame, const ZelMediaFrame *mediaFrame);
ZelAudioFrame *ZelAudioFrameAssign(ZelAudioFrame *frame, const ZelAudioFrame *other);
void ZelAudioFrameDestruct(ZelAudioFrame *frame);

/* Reshapes a frame held by this handle alone: 1 changed in place (the buffer was large
   enough), 0 given a new buffer, 2 failed (shared, a zero rate or channel count, or no
   memory). The audio properties go; the others stay when the buffer is kept. */
int ZelAudioFrameReconstruct(ZelAudioFrame *frame, const ZelMediaFormat *format, ZelUint32 numberOfSamples,
                             ZelUint32 sampleRate, ZelUint32 numberOfChannels);

ZelUint32 ZelAudioFrameGetNumberOfSamples(const ZelAudioFrame *frame);
ZelUint32 ZelAudioFrameGetSampleRate(const ZelAudioFrame *frame);
ZelUint32 ZelAudioFrameGetNumberOfChannels(const ZelAudioFrame *frame);
ZelMediaFormat ZelAudioFrameGetFormat(const ZelAudioFrame *frame);
/* The buffer's capacity in bytes. */
ZelUint32 ZelAudioFrameGetBufferSize(const ZelAudioFrame *frame);
void *ZelAudioFrameGetData(const ZelAudioFrame *frame);
/* Nanoseconds: samples per channel x 1e9 / rate; 0 for a frame without rate or channels. */
ZelInt64 ZelAudioFrameGetDuration(const ZelAudioFrame *frame);
/* Copies count samples of the frame's format; false when the format or count differ. */
ZelBool ZelAudioFrameCopySamples(const ZelAudioFrame *frame, const void *source, ZelUint32 count,
                                 const ZelMediaFormat *format);

ZelBool ZelAudioFrameSetEnergy(const ZelAudioFrame *frame, ZelInt energy);
ZelBool ZelAudioFrameSetSpeechDetected(const ZelAudioFrame *frame, ZelBool speech);
ZelBool ZelAudioFrameSetDiscontinuous(const ZelAudioFrame *frame, ZelBool discontinuous);
/* -96 when absent or not an int. */
ZelInt ZelAudioFrameGetEnergy(const ZelAudioFrame *frame);
ZelBool ZelAudioFrameHasEnergy(const ZelAudioFrame *frame);
/* Absent: *out false, false. */
ZelBool ZelAudioFrameGetSpeechDetected(const ZelAudioFrame *frame, ZelBool *out);
/* Absent: *out untouched, false. */
ZelBool ZelAudioFrameGetDiscontinuityBit(const ZelAudioFrame *frame, ZelBool *out);

/* The FIFO of frames: elements are handles, each a use of its frame. */
ZEL_DEQUE_DECLARE(ZelAudioFrame)
ZEL_FIFO_DECLARE(ZelAudioFrame)

/* One producer thread and one consumer thread, no lock. */
typedef struct ZelAudioFrameRing {
    ZelAllocator *allocator;
    ZelUint32 head; /* next frame to take; changed by the consumer only, atomically */
    ZelUint32 tail; /* next free slot; changed by the producer only, atomically */
    ZelAudioFrame *slots; /* capacity handles; empty where no frame is held */
    ZelAudioFrame lastPopped;
    ZelUint32 capacity; /* slots; holds at most capacity - 1 frames */
    ZelString name;
} ZelAudioFrameRing;

ZelAudioFrameRing *ZelAudioFrameRingConstruct(ZelAudioFrameRing *ring, ZelUint32 capacity, const char *name,
                                              ZelAllocator *allocator);
void ZelAudioFrameRingDestruct(ZelAudioFrameRing *ring);
/* Producer. Full: *full set, true, nothing stored. Otherwise the frame is stored as a new use. */
ZelBool ZelAudioFrameRingPush(ZelAudioFrameRing *ring, const ZelAudioFrame *frame, ZelBool *full);
/* Consumer. The ring's last-popped handle, now holding the oldest frame, valid until the next
   Pop; NULL with *empty set when there was none. */
ZelAudioFrame *ZelAudioFrameRingPop(ZelAudioFrameRing *ring, ZelBool *empty);
ZelAudioFrame *ZelAudioFrameRingPeekFront(ZelAudioFrameRing *ring, ZelBool *empty);
ZelAudioFrame *ZelAudioFrameRingPeekBack(ZelAudioFrameRing *ring, ZelBool *empty);
ZelUint32 ZelAudioFrameRingSize(const ZelAudioFrameRing *ring);
ZelBool ZelAudioFrameRingIsEmpty(const ZelAudioFrameRing *ring);

typedef struct ZelAudioFramePool {
    ZelAllocator *allocator;
    ZelMutex mutex; /* recursive */
    ZelString name;
    ZelUint32 capacity;
    ZelUint32 count;
    ZelListIterator_ZelVoidPtr current; /* the list's end while the list is empty */
    ZelList_ZelVoidPtr list;            /* ZelAudioFrame handles from the allocator, owned */
} ZelAudioFramePool;

ZelAudioFramePool *ZelAudioFramePoolConstruct(ZelAudioFramePool *pool, ZelUint32 capacity, ZelAllocator *allocator);
void ZelAudioFramePoolDestruct(ZelAudioFramePool *pool);
/* out gets its own use of a pooled frame of the given shape, contents as the frame last held. */
ZelAudioFrame *ZelAudioFramePoolConstructEmptyFrame(ZelAudioFramePool *pool, ZelAudioFrame *out,
                                                    ZelUint32 numberOfSamples, ZelUint32 sampleRate,
                                                    ZelUint32 numberOfChannels, const ZelMediaFormat *format);

typedef struct ZelAudioFrameFactory {
    ZelList_ZelVoidPtr list; /* owned handles, front = handed out longest ago */
    ZelSizeT allocated;
    ZelAllocator *allocator;
    ZelUint32 sampleRate;
    ZelUint32 numberOfChannels;
    ZelMediaFormat format; /* "in16" or "fl32" */
    ZelUint32 numberOfSamples;
    ZelUint32 bytesPerSample;
    ZelString name;
} ZelAudioFrameFactory;

ZelAudioFrameFactory *ZelAudioFrameFactoryConstruct(ZelAudioFrameFactory *factory, ZelUint32 sampleRate,
                                                    ZelUint32 numberOfChannels, const ZelMediaFormat *format,
                                                    ZelUint32 numberOfSamples, const char *name,
                                                    ZelAllocator *allocator);
void ZelAudioFrameFactoryDestruct(ZelAudioFrameFactory *factory);
/* A frame that stays the factory's: copy the handle to keep it past the next GetFrame. */
ZelAudioFrame *ZelAudioFrameFactoryGetFrame(ZelAudioFrameFactory *factory);
ZelBool ZelAudioFrameFactorySetNumberOfSamples(ZelAudioFrameFactory *factory, ZelUint32 numberOfSamples);

#ifdef __cplusplus
}
#endif

#endif
