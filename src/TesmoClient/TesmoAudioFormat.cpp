/*
 * Fills and edits a plain audio format record in memory that the caller supplies. The full
 * constructor derives the sample width from the media format, and the default constructor goes
 * through it with fixed values. The setters replace one field each and leave the width alone.
 */
#include "TesmoClient/Internal/TesmoAudioFormat.h"

namespace {

ZelUint32 BitsOf(const ZelMediaFormat &f)
{
    ZelMediaFormat in16, fl32;
    ZelMediaFormatConstructFromString(&in16, "in16");
    ZelMediaFormatConstructFromString(&fl32, "fl32");
    // A format that is neither of the two gives 0, which means an unknown width and does not make
    // construction fail.
    return f.code == in16.code ? 16 : f.code == fl32.code ? 32 : 0;
}

} // namespace

extern "C" {

TesmoAudioFormat *TesmoAudioFormatConstruct(TesmoAudioFormat *format, const ZelMediaFormat *mediaFormat, ZelUint32 sampleRate,
                                            ZelUint32 numberOfChannels, ZelInt64 frameInterval)
{
    format->mediaFormat = *mediaFormat;
    format->sampleRate = sampleRate;
    format->numberOfChannels = numberOfChannels;
    format->bitsPerSample = BitsOf(*mediaFormat);
    format->frameInterval = frameInterval;
    return format;
}

TesmoAudioFormat *TesmoAudioFormatConstructDefault(TesmoAudioFormat *format)
{
    ZelMediaFormat fl32;
    ZelMediaFormatConstructFromString(&fl32, "fl32");
    // The width follows from fl32, so the default record has 32 bits per sample.
    return TesmoAudioFormatConstruct(format, &fl32, 32000, 1, 0);
}

TesmoAudioFormat *TesmoAudioFormatConstructCopy(TesmoAudioFormat *format, const TesmoAudioFormat *other)
{
    *format = *other;
    return format;
}

void TesmoAudioFormatSetSampleRate(TesmoAudioFormat *format, ZelUint32 sampleRate) { format->sampleRate = sampleRate; }

void TesmoAudioFormatSetNumberOfChannels(TesmoAudioFormat *format, ZelUint32 numberOfChannels)
{
    format->numberOfChannels = numberOfChannels;
}

void TesmoAudioFormatDestruct(TesmoAudioFormat *) {}

} // extern "C"
