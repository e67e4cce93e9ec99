// Frame-level conversion and regrouping.
//
// ZelAudioFrameConverter turns an audio frame into one of a fixed format, channel count and
// sample rate (each may be left to the input's: "NULL", 0, 0), in the stages format, channels,
// rate, through its own work frames, so that converting a stream of one shape allocates nothing
// once the shapes have settled.
//
// ZelAudioFrameRepacketizer regroups frames of any length into frames of a fixed interval (a
// multiple of 10 ms), carrying the speech and discontinuity flags and the times along: input a
// frame, then fill frames while output is available, then input the next frame.
#ifndef ZEL_AUDIO_COMMON_AUDIO_FRAME_CONVERTER_H
#define ZEL_AUDIO_COMMON_AUDIO_FRAME_CONVERTER_H

#include "Audio/Common/ZelAudioFrame.h"
#include "Audio/Common/ZelAudioResampler.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelAudioFrameConverter {
    ZelString name;
    ZelUint32 numberOfChannels; /* 0: the input's */
    ZelUint32 sampleRate;       /* 0: the input's */
    ZelMediaFormat format;      /* "NULL": the input's */
    ZelAudioInterpolator resamplerFloat;
    ZelAudioInterpolator resamplerInt16;
    ZelAudioFrame formatFrame;
    ZelAudioFrame channelFrame;
    ZelAudioFrame rateFrame;
    const ZelAudioFrame *current;
    ZelMediaFormat resamplerFormat; /* last used, when the output format is "NULL" */
    ZelAllocator *allocator;
    ZelString carriedMime; /* the input's codec type on its way to the output, kept for its block */
} ZelAudioFrameConverter;

ZelAudioFrameConverter *ZelAudioFrameConverterConstruct(ZelAudioFrameConverter *converter, const ZelMediaFormat *format,
                                                        ZelUint32 sampleRate, ZelUint32 numberOfChannels,
                                                        ZelAllocator *allocator);
void ZelAudioFrameConverterDestruct(ZelAudioFrameConverter *converter);
/* The output frame must already have the target shape; the input is not changed. */
ZelBool ZelAudioFrameConverterConvertFrame(ZelAudioFrameConverter *converter, const ZelAudioFrame *output,
                                           const ZelAudioFrame *input);

typedef struct ZelAudioFrameRepacketizer {
    ZelAllocator *allocator;
    ZelUint32 frameInterval; /* ms, a multiple of 10 */
    ZelBool reprime;
    ZelAudioFrame input; /* a held use while holdingInput */
    ZelBool holdingInput;
    ZelUint32 inputOffset;
    ZelAudioFrame accumulation;
    ZelUint32 accumulationSize; /* samples over all channels */
    ZelUint32 fill;
    ZelUint32 carry; /* accumulated samples beyond a shortened frame, kept after it in the buffer */
    ZelUint32 sampleRate;
    ZelUint32 numberOfChannels;
    ZelMediaFormat format;
    ZelUint32 bytesPerSample;
    ZelAudioFrameConverter converter;
    ZelBool hasSpeechDetected;
    ZelBool speechDetected;
    ZelBool hasDiscontinuous;
    ZelBool discontinuous;
    ZelInt64 elapsedTime;
    ZelInt64 timestamp;
    ZelInt64 timeOffset; /* of the accumulation's first sample, relative to the input frame */
    ZelBool outputAvailable;
    ZelString name;
} ZelAudioFrameRepacketizer;

/* NULL when the interval is not a multiple of 10 (or 0). */
ZelAudioFrameRepacketizer *ZelAudioFrameRepacketizerConstruct(ZelAudioFrameRepacketizer *rp, const ZelMediaFormat *format,
                                                              ZelUint32 sampleRate, ZelUint32 numberOfChannels,
                                                              ZelUint32 frameIntervalMs, ZelAllocator *allocator);
void ZelAudioFrameRepacketizerDestruct(ZelAudioFrameRepacketizer *rp);
ZelBool ZelAudioFrameRepacketizerInputAudioFrame(ZelAudioFrameRepacketizer *rp, const ZelAudioFrame *input,
                                                 ZelBool *outputAvailable);
ZelBool ZelAudioFrameRepacketizerFillAudioFrame(ZelAudioFrameRepacketizer *rp, const ZelAudioFrame *output,
                                                ZelBool *outputAvailable);
ZelBool ZelAudioFrameRepacketizerSetFrameInterval(ZelAudioFrameRepacketizer *rp, ZelUint32 frameIntervalMs,
                                                  ZelBool *outputAvailable);

#ifdef __cplusplus
}

// Takes every frame the repacketizer holds ready: `take(ZelBool *outputAvailable)` fills one
// frame (ZelAudioFrameRepacketizerFillAudioFrame sets *outputAvailable) and uses it, and returns
// false on a failure, which ends the taking. A frame a failure left ready stays in the
// repacketizer, and the repacketizer takes no input until it is taken: each input is preceded by
// this, so that one refused allocation or one refusal downstream costs that frame alone instead
// of stopping every later input.
template <class Take>
bool ZelAudioFrameRepacketizerTakeReady(ZelAudioFrameRepacketizer *rp, Take &&take)
{
    ZelBool ready = rp->outputAvailable;
    while (ready)
        if (!take(&ready)) return false;
    return true;
}

// What a failure left ready taken first, then `input` put in and the frames it completes taken.
template <class Take>
bool ZelAudioFrameRepacketizerInputAndTake(ZelAudioFrameRepacketizer *rp, const ZelAudioFrame *input, Take &&take)
{
    ZelBool ready = false;
    return ZelAudioFrameRepacketizerTakeReady(rp, take) && ZelAudioFrameRepacketizerInputAudioFrame(rp, input, &ready) &&
           ZelAudioFrameRepacketizerTakeReady(rp, take);
}
#endif

#endif
