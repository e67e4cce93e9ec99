// Polyphase resampling on one windowed-sinc prototype filter (16 zero crossings a side, cut-off
// at 0.83 of the lower rate's Nyquist frequency, Blackman-Nuttall window), tabulated once at 512
// points per sample period in float and in Q15.
//
// ZelAudioInterpolator converts blocks of interleaved "in16" or "fl32" samples, a fixed number of
// input and output samples per call; its coefficient rows are built once per phase and reused.
// ZelAudioResampler converts a mono float stream sample by sample (pull, then push until output
// is ready, then pull until input is needed); ZelAudioRepacketizer uses it to turn a sample
// stream of any block size into frames of fixed size at another rate, handed to a callback.
// Both refuse to shrink the rate more than 8:1, where a phase would need more than 257 taps.
#ifndef ZEL_AUDIO_COMMON_AUDIO_RESAMPLER_H
#define ZEL_AUDIO_COMMON_AUDIO_RESAMPLER_H

#include "Os/ZelAllocator.h"
#include "Utils/ZelMediaFormat.h"
#include "Utils/ZelString.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZEL_AUDIO_RESAMPLER_HISTORY 1024
#define ZEL_AUDIO_RESAMPLER_MAX_PHASES 512
#define ZEL_AUDIO_RESAMPLER_MAX_TAPS 257
#define ZEL_AUDIO_RESAMPLER_MAX_DOWNSAMPLING 8

/* Builds the prototype tables once for the process; every constructor calls it. */
void ZelAudioInterpolatorBuildTables_(void);

typedef struct ZelAudioInterpolator {
    ZelAllocator *allocator;
    ZelUint32 bytesPerSample; /* 4 "fl32", 2 "in16" */
    ZelMediaFormat format;
    ZelUint32 numberOfChannels;
    void *history; /* 1024 samples a channel, kept twice over (2048 slots), channel after channel */
    ZelUint32 writeIndex;
    ZelUint32 readIndex;
    void *bank; /* 512 phases x 257 taps in the format */
    ZelUint16 *leftTaps;  /* 512 */
    ZelUint16 *rightTaps; /* 512 */
    ZelUint32 phasesBuilt;  /* N */
    ZelUint32 currentPhase; /* S */
    ZelUint64 position;     /* X */
    ZelUint32 lastInput;    /* J of the previous call */
    ZelUint32 lastOutput;   /* K of the previous call */
    ZelUint32 phasesNeeded; /* Q = LCM(J, K) / J */
    ZelUint32 lcmOverOutput;
    ZelUint32 *offsets; /* the phase-offset cycle, 512 */
    ZelUint32 offsetCount;
    ZelUint32 replayIndex;
    ZelBool replaying;
    ZelFloat32 scale;
    ZelFloat32 scaleStep;
    ZelBool firstCall;
} ZelAudioInterpolator;

ZelAudioInterpolator *ZelAudioInterpolatorConstruct(ZelAudioInterpolator *interp, ZelUint32 numberOfChannels,
                                                    const ZelMediaFormat *format, ZelAllocator *allocator);
ZelBool ZelAudioInterpolatorReset(ZelAudioInterpolator *interp);
void ZelAudioInterpolatorDestruct(ZelAudioInterpolator *interp);
/* Writes exactly outputSamples samples (counts over all channels). */
ZelBool ZelAudioInterpolatorResample(ZelAudioInterpolator *interp, const void *input, ZelUint16 inputSamples,
                                     void *output, ZelUint16 outputSamples, ZelUint32 numberOfChannels,
                                     const ZelMediaFormat *format);

typedef struct ZelAudioResampler {
    ZelAllocator *allocator;
    ZelUint32 inputRate;
    ZelUint32 outputRate;
    ZelUint32 ratio; /* M, Q16 */
    ZelFloat32 ratioFloat;
    ZelUint64 step; /* U */
    ZelUint32 halfLength; /* au */
    ZelUint64 inStep;
    ZelUint64 outStep;
    ZelUint64 tracker;
    ZelFloat32 *history; /* 1024 */
    ZelUint32 writeIndex;
    ZelUint32 readIndex;
    ZelUint32 phases; /* e */
    ZelFloat32 *bank; /* e x 257 */
    ZelUint16 *leftTaps;
    ZelUint16 *rightTaps;
    ZelUint32 currentPhase;
    ZelBool outputReady;
} ZelAudioResampler;

/* The constructor: NULL for a zero rate, more than 512 phases or a ratio beyond 8:1. */
ZelAudioResampler *ZelAudioResamplerDetermineFilterLengths(ZelAudioResampler *resampler, ZelUint32 inputRate,
                                                           ZelUint32 outputRate, ZelAllocator *allocator);
void ZelAudioResamplerDestruct(ZelAudioResampler *resampler);
ZelBool ZelAudioResamplerPushData(ZelAudioResampler *resampler, ZelFloat32 sample);
ZelBool ZelAudioResamplerPullData(ZelAudioResampler *resampler, ZelFloat32 *out, ZelBool *more);

typedef struct ZelAudioStreamFormat {
    ZelUint32 sampleRate;
    ZelUint32 numberOfChannels;
    ZelMediaFormat format;
} ZelAudioStreamFormat;

ZelAudioStreamFormat *ZelAudioStreamFormatConstruct(ZelAudioStreamFormat *f, ZelUint32 sampleRate,
                                                    ZelUint32 numberOfChannels, const ZelMediaFormat *format);
void ZelAudioStreamFormatDestruct(ZelAudioStreamFormat *f);

struct ZelAudioRepacketizer;
/* A finished frame: count samples over all output channels, in the output format. */
typedef void (*ZelAudioRepacketizerCallback)(struct ZelAudioRepacketizer *rp, const void *buffer, ZelUint32 count,
                                             void *data);

typedef struct ZelAudioRepacketizer {
    ZelAllocator *allocator;
    ZelAudioStreamFormat input;
    ZelBool inputFloat;
    ZelAudioStreamFormat output;
    ZelBool outputFloat;
    ZelUint32 frameSize; /* samples over all output channels */
    void *buffer;
    ZelUint32 fill;
    ZelUint32 consumed;
    ZelAudioRepacketizerCallback callback;
    void *callbackData;
    ZelAudioResampler resampler;
    ZelString name;
} ZelAudioRepacketizer;

/* NULL unless one side is mono, both formats are "in16" or "fl32", no rate or channel count is 0
   and the frame size is a non-zero multiple of the output channels. */
ZelAudioRepacketizer *ZelAudioRepacketizerConstruct(ZelAudioRepacketizer *rp, const ZelAudioStreamFormat *input,
                                                    const ZelAudioStreamFormat *output, ZelUint32 frameSize,
                                                    ZelAudioRepacketizerCallback callback, void *callbackData,
                                                    const char *name, ZelAllocator *allocator);
void ZelAudioRepacketizerDestruct(ZelAudioRepacketizer *rp);
/* count samples over all input channels; the callback runs inside, once per finished frame. */
ZelBool ZelAudioRepacketizerInputData(ZelAudioRepacketizer *rp, const void *samples, ZelUint32 count);
ZelUint32 ZelAudioRepacketizerGetFillLevel(const ZelAudioRepacketizer *rp);

#ifdef __cplusplus
}
#endif

#endif
