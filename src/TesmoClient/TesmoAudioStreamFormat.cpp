// The audio stream format record, and the device objects' signed-interval form of it.
#include "TesmoClient/Internal/TesmoAudioFormat.h"

namespace {

// Builds both known formats from their text and compares codes. A width of 0 stands for any other
// format; "in24" gives 0, and the constructor still succeeds with it.
ZelUint32 BitsOf(const ZelMediaFormat &f)
{
    ZelMediaFormat in16, fl32;
    ZelMediaFormatConstructFromString(&in16, "in16");
    ZelMediaFormatConstructFromString(&fl32, "fl32");
    return f.code == in16.code ? 16 : f.code == fl32.code ? 32 : 0;
}

} // namespace

extern "C" {

TesmoAudioStreamFormat *TesmoAudioStreamFormatConstruct(TesmoAudioStreamFormat *f, const ZelMediaFormat *format, ZelUint32 sampleRate,
                                                        ZelUint32 numberOfChannels, ZelUint64 frameInterval)
{
    f->mediaFormat = *format;
    f->sampleRate = sampleRate;
    f->numberOfChannels = numberOfChannels;
    // The width is derived here and has no setter. Rate, channels and interval do not enter into
    // it, so changing them later cannot make it stale.
    f->bitsPerSample = BitsOf(*format);
    f->frameInterval = frameInterval;
    return f;
}

TesmoAudioStreamFormat *TesmoAudioStreamFormatConstructDefault(TesmoAudioStreamFormat *f)
{
    ZelMediaFormat fl32;
    ZelMediaFormatConstructFromString(&fl32, "fl32");
    return TesmoAudioStreamFormatConstruct(f, &fl32, 32000, 1, TESMO_AUDIOSTREAMFORMAT_DEFAULT_INTERVAL);
}

// A plain structure copy that reads nothing from f beforehand, so f may be uninitialised memory.
// The copy constructor of the device form relies on that.
TesmoAudioStreamFormat *TesmoAudioStreamFormatAssign(TesmoAudioStreamFormat *f, const TesmoAudioStreamFormat *other)
{
    *f = *other;
    return f;
}

void TesmoAudioStreamFormatDestruct(TesmoAudioStreamFormat *) {}

const ZelMediaFormat *TesmoAudioStreamFormatGetMediaFormat(const TesmoAudioStreamFormat *f) { return &f->mediaFormat; }
ZelUint32 TesmoAudioStreamFormatGetSampleRate(const TesmoAudioStreamFormat *f) { return f->sampleRate; }
// Takes any value, 0 included, so the result is true in every case; the other two setters behave
// the same way.
ZelBool TesmoAudioStreamFormatSetSampleRate(TesmoAudioStreamFormat *f, ZelUint32 sampleRate)
{
    f->sampleRate = sampleRate;
    return true;
}
ZelUint32 TesmoAudioStreamFormatGetNumberOfChannels(const TesmoAudioStreamFormat *f) { return f->numberOfChannels; }
ZelBool TesmoAudioStreamFormatSetNumberOfChannels(TesmoAudioStreamFormat *f, ZelUint32 numberOfChannels)
{
    f->numberOfChannels = numberOfChannels;
    return true;
}
ZelUint64 TesmoAudioStreamFormatGetFrameInterval(const TesmoAudioStreamFormat *f) { return f->frameInterval; }
ZelBool TesmoAudioStreamFormatSetFrameInterval(TesmoAudioStreamFormat *f, ZelUint64 frameInterval)
{
    f->frameInterval = frameInterval;
    return true;
}

// The device form and the stream form are one and the same type, which is why the record is passed
// on without a conversion. Only the sign of the interval needs handling.
TesmoAudioFormat *TesmoAudioFormatConstruct(TesmoAudioFormat *format, const ZelMediaFormat *mediaFormat, ZelUint32 sampleRate,
                                            ZelUint32 numberOfChannels, ZelInt64 frameInterval)
{
    // The sign is tested before the cast, because a negative value would wrap: -5 would become
    // 18446744073709551611. As written, -5 and 0 both give 0, and 10000000 passes unchanged.
    return TesmoAudioStreamFormatConstruct(format, mediaFormat, sampleRate, numberOfChannels,
                                           frameInterval > 0 ? ZelUint64(frameInterval) : 0);
}

TesmoAudioFormat *TesmoAudioFormatConstructDefault(TesmoAudioFormat *format) { return TesmoAudioStreamFormatConstructDefault(format); }

TesmoAudioFormat *TesmoAudioFormatConstructCopy(TesmoAudioFormat *format, const TesmoAudioFormat *other)
{
    return TesmoAudioStreamFormatAssign(format, other);
}

void TesmoAudioFormatSetSampleRate(TesmoAudioFormat *format, ZelUint32 sampleRate) { TesmoAudioStreamFormatSetSampleRate(format, sampleRate); }

void TesmoAudioFormatSetNumberOfChannels(TesmoAudioFormat *format, ZelUint32 numberOfChannels)
{
    TesmoAudioStreamFormatSetNumberOfChannels(format, numberOfChannels);
}

void TesmoAudioFormatDestruct(TesmoAudioFormat *format) { TesmoAudioStreamFormatDestruct(format); }

} // extern "C"
