// The device objects' name for the audio stream format, with the signed frame interval their
// callers pass: a negative interval is taken as none (0). Internal.
#ifndef TESMO_CLIENT_INTERNAL_TESMO_AUDIO_FORMAT_H
#define TESMO_CLIENT_INTERNAL_TESMO_AUDIO_FORMAT_H

#include "TesmoClient/Internal/TesmoAudioStreamFormat.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef TesmoAudioStreamFormat TesmoAudioFormat;

TesmoAudioFormat *TesmoAudioFormatConstruct(TesmoAudioFormat *format, const ZelMediaFormat *mediaFormat, ZelUint32 sampleRate,
                                            ZelUint32 numberOfChannels, ZelInt64 frameInterval);
/* The default stream format: "fl32", 32000 Hz, one channel, 32 bits, 20 ms. */
TesmoAudioFormat *TesmoAudioFormatConstructDefault(TesmoAudioFormat *format);
TesmoAudioFormat *TesmoAudioFormatConstructCopy(TesmoAudioFormat *format, const TesmoAudioFormat *other);
void TesmoAudioFormatSetSampleRate(TesmoAudioFormat *format, ZelUint32 sampleRate);
void TesmoAudioFormatSetNumberOfChannels(TesmoAudioFormat *format, ZelUint32 numberOfChannels);
void TesmoAudioFormatDestruct(TesmoAudioFormat *format);

#ifdef __cplusplus
}
#endif

#endif
