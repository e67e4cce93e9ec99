/* The audio of one stream between a device and the media layer: sample format, rate, channels,
   sample width and frame interval. Every audio stream of the device objects carries one.
   C-compatible. */
#ifndef TESMO_CLIENT_INTERNAL_TESMO_AUDIO_STREAM_FORMAT_H
#define TESMO_CLIENT_INTERNAL_TESMO_AUDIO_STREAM_FORMAT_H

#include "Utils/ZelMediaFormat.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TesmoAudioStreamFormat {
    ZelMediaFormat mediaFormat; /* "fl32" or "in16" */
    ZelUint32 sampleRate;       /* Hz */
    ZelUint32 numberOfChannels;
    ZelUint32 bitsPerSample;    /* 16 for "in16", 32 for "fl32", else 0; set by the constructors only */
    ZelUint64 frameInterval;    /* ns */
} TesmoAudioStreamFormat;

/* The frame interval the devices give their formats: 20 ms. */
#define TESMO_AUDIOSTREAMFORMAT_DEFAULT_INTERVAL ((ZelUint64)20000000)

TesmoAudioStreamFormat *TesmoAudioStreamFormatConstruct(TesmoAudioStreamFormat *f, const ZelMediaFormat *format, ZelUint32 sampleRate,
                                                        ZelUint32 numberOfChannels, ZelUint64 frameInterval);
/* "fl32", 32000 Hz, one channel, 32 bits, 20 ms. */
TesmoAudioStreamFormat *TesmoAudioStreamFormatConstructDefault(TesmoAudioStreamFormat *f);
/* All five fields. */
TesmoAudioStreamFormat *TesmoAudioStreamFormatAssign(TesmoAudioStreamFormat *f, const TesmoAudioStreamFormat *other);
void TesmoAudioStreamFormatDestruct(TesmoAudioStreamFormat *f);
const ZelMediaFormat *TesmoAudioStreamFormatGetMediaFormat(const TesmoAudioStreamFormat *f);
ZelUint32 TesmoAudioStreamFormatGetSampleRate(const TesmoAudioStreamFormat *f);
/* The setters change that field alone (bits per sample stays); true. */
ZelBool TesmoAudioStreamFormatSetSampleRate(TesmoAudioStreamFormat *f, ZelUint32 sampleRate);
ZelUint32 TesmoAudioStreamFormatGetNumberOfChannels(const TesmoAudioStreamFormat *f);
ZelBool TesmoAudioStreamFormatSetNumberOfChannels(TesmoAudioStreamFormat *f, ZelUint32 numberOfChannels);
ZelUint64 TesmoAudioStreamFormatGetFrameInterval(const TesmoAudioStreamFormat *f);
ZelBool TesmoAudioStreamFormatSetFrameInterval(TesmoAudioStreamFormat *f, ZelUint64 frameInterval);

#ifdef __cplusplus
}
#endif

#endif
