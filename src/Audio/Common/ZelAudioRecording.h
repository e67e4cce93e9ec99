// WAV debug recordings. Audio threads only copy samples into a byte ring; a writer thread of the
// recording empties the ring into the file every 100 ms, so no audio thread ever waits for the file
// system. The 44-byte header is written as zeros when the file opens and with its values when the
// recording is destroyed. File names join a prefix, the unique id of the calling thread and a
// suffix, so that everything recorded together shares that id.
#ifndef ZEL_AUDIO_COMMON_AUDIO_RECORDING_H
#define ZEL_AUDIO_COMMON_AUDIO_RECORDING_H

#include "Audio/Common/ZelAudioDataBuffer.h"
#include "Audio/Common/ZelAudioFrame.h"
#include "Os/ZelAllocator.h"
#include "Os/ZelFile.h"
#include "Os/ZelInterruptableSleeper.h"
#include "Os/ZelThread.h"
#include "Utils/ZelMediaFormat.h"
#include "Utils/ZelString.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A file fed through a byte ring by a writer thread. */
typedef struct ZelAudioGenericFile {
    ZelFile *file;                /* owned by the caller; stays open at destruction */
    ZelAudioDataBuffer ring;      /* one producer (serialised by busy), one consumer (the writer thread) */
    ZelAllocator *allocator;
    ZelThread writerThread;
    ZelInterruptableSleeper sleeper;
    ZelUint32 stopRequested;      /* atomic: set by the destructor, cleared by the writer thread at its end */
    ZelUint32 busy;               /* atomic test-and-set: a write into the ring is in progress */
    ZelUint32 wakeSent;           /* atomic: the writer was woken early and has not drained since */
} ZelAudioGenericFile;

/* The writer thread runs from construction to destruction; NULL (nothing held) on failure. */
ZelAudioGenericFile *ZelAudioGenericFileConstruct(ZelAudioGenericFile *x, ZelFile *file, ZelUint32 capacity,
                                                  ZelAllocator *allocator);
/* Stops the writer thread after a last cycle: everything written before is in the file. */
void ZelAudioGenericFileDestruct(ZelAudioGenericFile *x);
/* Copies the bytes into the ring; what the ring cannot take is dropped with a warning. Returns
   the bytes that entered the ring. */
ZelUint32 ZelAudioGenericFileWriteToFile(ZelAudioGenericFile *x, const void *bytes, ZelUint32 count);

typedef struct ZelAudioRecording {
    ZelFile file;
    ZelAudioGenericFile writer;
    ZelAllocator *allocator;
    ZelUint32 sampleRate;
    ZelUint32 numberOfChannels;
    ZelUint32 samplesWritten; /* over all channels; only samples that entered the ring, so the
                                 header always matches the data in the file */
    ZelMediaFormat format;    /* "in16" or "fl32" */
    ZelString name;
    ZelString fileName;       /* name + ".wav" */
} ZelAudioRecording;

#define ZEL_AUDIO_RECORDING_HEADER_SIZE 44

/* prefix and suffix may be NULL or empty. NULL, with no file left open, on failure. */
ZelAudioRecording *ZelAudioRecordingConstruct(ZelAudioRecording *x, const char *prefix, const char *suffix,
                                              ZelUint32 sampleRate, ZelUint32 numberOfChannels,
                                              const ZelMediaFormat *format, ZelAllocator *allocator);
/* Writes the header with the final sizes and closes the file. */
void ZelAudioRecordingDestruct(ZelAudioRecording *x);
/* False, nothing written, when the frame's format, rate or channel count differ from the
   recording's. */
ZelBool ZelAudioRecordingInsertAudioFrame(ZelAudioRecording *x, const ZelAudioFrame *frame);
/* count samples (over all channels) in the recording's format. */
ZelBool ZelAudioRecordingInsertSamples(ZelAudioRecording *x, const void *samples, ZelUint32 count);

/* Gives the calling thread a new unique id, the current time stamp "yymmdd_hhmmss". */
ZelBool ZelAudioRecordingSetUniqueID(void);
/* Assigns the calling thread's unique id (empty when it has none). */
ZelBool ZelAudioRecordingGetUniqueID(ZelString *string);

/* The module's pair, brought up by the audio module. */
ZelBool ZelAudioRecordingInitialize(void);
void ZelAudioRecordingUninitialize(void);

#ifdef __cplusplus
}
#endif

#endif
