// The audio format the device objects describe their streams with. Internal.
#ifndef TESMO_CLIENT_INTERNAL_TESMO_AUDIO_FORMAT_H
#define TESMO_CLIENT_INTERNAL_TESMO_AUDIO_FORMAT_H

#include "Utils/ZelMediaFormat.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TesmoAudioFormat {
    ZelMediaFormat mediaFormat;
    ZelUint32 sampleRate;       /* Hz */
    ZelUint32 numberOfChannels;
    ZelUint32 bitsPerSample;    /* 16 for "in16", 32 for "fl32", else 0 */
    ZelInt64 frameInterval;     /* ns */
} TesmoAudioFormat;

TesmoAudioFormat *TesmoAudioFormatConstruct(TesmoAudioFormat *format, const ZelMediaFormat *mediaFormat, ZelUint32 sampleRate,
                                            ZelUint32 numberOfChannels, ZelInt64 frameInterval);
/* "fl32", 32000 Hz, one channel, 32 bits, no frame interval. */
TesmoAudioFormat *TesmoAudioFormatConstructDefault(TesmoAudioFormat *format);
TesmoAudioFormat *TesmoAudioFormatConstructCopy(TesmoAudioFormat *format, const TesmoAudioFormat *other);
void TesmoAudioFormatSetSampleRate(TesmoAudioFormat *format, ZelUint32 sampleRate);
void TesmoAudioFormatSetNumberOfChannels(TesmoAudioFormat *format, ZelUint32 numberOfChannels);
void TesmoAudioFormatDestruct(TesmoAudioFormat *format);

#ifdef __cplusplus
}
#endif

#endif
