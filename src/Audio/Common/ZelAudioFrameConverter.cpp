/*
 * Converts audio frames between sample formats, channel counts and sample rates, and regroups a
 * stream of frames into frames of a fixed interval. The converter hands one frame pointer,
 * current, from stage to stage: a stage with work to do writes its own work frame and points
 * current at it, a stage without leaves it alone, and the last result is copied into the caller's
 * output. The repacketizer gathers input samples in an accumulation frame and passes it through
 * its embedded converter once it is full. Its callers must alternate: while a full frame is
 * waiting, new input and interval changes are refused until the fill call has drained it. The
 * first input, or one whose shape differs from the last, sets the accumulation's format, rate,
 * channels and size.
 */
#include "Audio/Common/ZelAudioFrameConverter.h"

#include <algorithm>
#include <cstring>

#include "Audio/Common/ZelAudio.h"
#include "Audio/Common/ZelAudioCommonInternal.h"
#include "Audio/Common/ZelAudioFrameInline.h"
#include "Audio/Common/ZelAudioUtils.h"
#include "Os/ZelLog.h"

namespace {

constexpr const char *kFile = "Audio/Common/ZelAudioFrameConverter";
constexpr ZelInt kNoEnergy = -96;

using zel::audio::IsSampleFormat;
// Only 16-bit integer samples take 2 bytes; the other codes count as 4, so callers check the
// format first.
ZelUint32 BytesPerSample(ZelUint code) { return code == ZEL_AUDIO_FORMAT_IN16 ? 2 : 4; }
const char *Name(const ZelString *s) { return ZelStringCStr(s); }

// Scales by 32768 and clamps before the cast, since casting an out-of-range float to an integer is
// undefined. 0.5 gives 16384, 1.0 scales to 32768 and is held at 32767, and fractions are cut
// toward zero.
ZelInt16 ToInt16(float x)
{
    const float v = x * 32768.0f;
    // NaN is the one value unequal to itself; it would pass both range checks below and reach the
    // cast, so it becomes silence here.
    if (!(v == v)) return 0;
    if (v >= 32767.0f) return 32767;
    if (v <= -32768.0f) return -32768;
    return static_cast<ZelInt16>(v);
}

// The input's flags and times that the conversion carries over.
struct Carried {
    bool hasMime = false;
    ZelInt64 elapsed = 0, timestamp = 0;
    ZelInt energy = kNoEnergy;
    ZelBool speech = false, discontinuous = false;
    // These tell whether the input had the flag at all; a flag it lacked is not written to the
    // output.
    bool hasSpeech = false, hasDiscontinuous = false;
};

// Logs and returns false, so that a failed conversion can end in one return expression.
bool Fail(const ZelAudioFrameConverter *c)
{
    (void)c;
    ZEL_LOG_ERROR(zelAudioFrameLogCategory, kFile, "unable to convert frame.");
    return false;
}

// First stage: rewrites the samples as 16-bit integers or floats when the target format differs
// from the input's. It runs over the samples of all channels as one flat array, because the
// interleaving does not change.
bool ConvertFormat(ZelAudioFrameConverter *c)
{
    const ZelAudioFrame *cur = c->current;
    const ZelMediaFormat from = ZelAudioFrameGetFormat(cur);
    if (c->format.code == ZEL_AUDIO_FORMAT_NULL || from.code == c->format.code) return true;
    const ZelUint32 n = ZelAudioFrameGetNumberOfSamples(cur);
    // A result of 2 is handled as failure, here and at the other reconstruct calls. The work frame
    // is shaped before its data pointer is fetched, as reshaping may change the buffer.
    if (ZelAudioFrameReconstruct(&c->formatFrame, &c->format, n, ZelAudioFrameGetSampleRate(cur),
                                 ZelAudioFrameGetNumberOfChannels(cur)) == 2)
        return false;
    if (c->format.code == ZEL_AUDIO_FORMAT_FL32) {
        const auto *in = static_cast<const ZelInt16 *>(ZelAudioFrameGetData(cur));
        auto *out = static_cast<float *>(ZelAudioFrameGetData(&c->formatFrame));
        // Maps the 16-bit range onto -1.0 up to just under 1.0: -32768 gives -1.0 and 16384 gives
        // 0.5.
        for (ZelUint32 i = 0; i < n; ++i) out[i] = static_cast<float>(in[i]) * (1.0f / 32768.0f);
    } else {
        const auto *in = static_cast<const float *>(ZelAudioFrameGetData(cur));
        auto *out = static_cast<ZelInt16 *>(ZelAudioFrameGetData(&c->formatFrame));
        for (ZelUint32 i = 0; i < n; ++i) out[i] = ToInt16(in[i]);
    }
    c->current = &c->formatFrame;
    return true;
}

// Second stage: changes the channel count by copying, never by mixing. Output channel j takes
// input channel j % inCh, so mono to stereo doubles the sample, stereo to mono keeps the first
// channel alone, and stereo to four channels repeats the pair.
bool ConvertChannels(ZelAudioFrameConverter *c)
{
    const ZelAudioFrame *cur = c->current;
    const ZelUint32 inCh = ZelAudioFrameGetNumberOfChannels(cur), outCh = c->numberOfChannels;
    if (outCh == 0 || outCh == inCh) return true;
    // The frame's sample count covers all channels, so dividing by the channel count gives the
    // number of time steps.
    const ZelUint32 frames = ZelAudioFrameGetNumberOfSamples(cur) / inCh;
    const ZelUint64 total = ZelUint64{frames} * outCh;
    // Keeps the byte size, at up to 4 bytes a sample, within 32 bits.
    if (total > 0xFFFFFFFFu / 4) return false;
    const ZelMediaFormat format = ZelAudioFrameGetFormat(cur);
    if (ZelAudioFrameReconstruct(&c->channelFrame, &format, static_cast<ZelUint32>(total), ZelAudioFrameGetSampleRate(cur),
                                 outCh) == 2)
        return false;
    const ZelUint32 bytes = BytesPerSample(format.code);
    const auto *in = static_cast<const ZelUint8 *>(ZelAudioFrameGetData(cur));
    auto *out = static_cast<ZelUint8 *>(ZelAudioFrameGetData(&c->channelFrame));
    // Copies raw bytes, so one loop serves both sample sizes. The source may be formatFrame but is
    // never channelFrame, so the stage does not overwrite what it is reading.
    for (ZelUint32 f = 0; f < frames; ++f)
        for (ZelUint32 j = 0; j < outCh; ++j)
            std::memcpy(out + (std::size_t{f} * outCh + j) * bytes, in + (std::size_t{f} * inCh + j % inCh) * bytes, bytes);
    c->current = &c->channelFrame;
    return true;
}

// Last stage: resamples when the rate differs. It runs after the channel stage, so the resampler
// sees the target channel count.
bool ConvertRate(ZelAudioFrameConverter *c)
{
    const ZelAudioFrame *cur = c->current;
    const ZelUint32 inRate = ZelAudioFrameGetSampleRate(cur), outRate = c->sampleRate;
    if (outRate == 0 || outRate == inRate) return true;
    const ZelUint32 inSamples = ZelAudioFrameGetNumberOfSamples(cur);
    // Multiplies in 64 bits before dividing, to keep the fraction: 480 samples from 48000 to 16000
    // Hz give 16000 * 480 / 48000 = 160.
    const ZelUint64 outSamples = ZelUint64{outRate} * inSamples / inRate;
    // The resampler is handed 16-bit sample counts, and a larger count would be cut short by the
    // casts below.
    if (inSamples >= 65536 || outSamples >= 65536) return false;
    const ZelMediaFormat format = ZelAudioFrameGetFormat(cur);
    if (ZelAudioFrameReconstruct(&c->rateFrame, &format, static_cast<ZelUint32>(outSamples), outRate,
                                 ZelAudioFrameGetNumberOfChannels(cur)) == 2)
        return false;
    ZelAudioInterpolator *resampler = format.code == ZEL_AUDIO_FORMAT_FL32 ? &c->resamplerFloat : &c->resamplerInt16;
    // With no fixed output format the input may switch between integer and float. The resampler
    // being switched to is reset first, so that it does not carry on from audio it saw before the
    // switch. resamplerFormat starts as 16-bit integer, so a first float frame also causes a
    // reset.
    if (c->format.code == ZEL_AUDIO_FORMAT_NULL) {
        if (format.code != c->resamplerFormat.code) {
            ZelAudioInterpolatorReset(resampler);
            c->resamplerFormat = format;
        }
    } else if (format.code != c->format.code) {
        return false;
    }
    if (!ZelAudioInterpolatorResample(resampler, ZelAudioFrameGetData(cur), static_cast<ZelUint16>(inSamples),
                                      ZelAudioFrameGetData(&c->rateFrame), static_cast<ZelUint16>(outSamples),
                                      c->numberOfChannels, &format))
        return false;
    c->current = &c->rateFrame;
    return true;
}

// The speech argument selects which flag is written: true for speech detected, false for the
// discontinuity bit.
bool SetBool(const ZelAudioFrame *f, bool speech, ZelBool value)
{
    return speech ? ZelAudioFrameSetSpeechDetected(f, value) : ZelAudioFrameSetDiscontinuous(f, value);
}

} // namespace

extern "C" {

// Returns null for a format that is neither "NULL" nor a sample format, before touching any field,
// or when a member can't be built. The caller must destruct the converter only after a non-null
// return.
ZelAudioFrameConverter *ZelAudioFrameConverterConstruct(ZelAudioFrameConverter *c, const ZelMediaFormat *format,
                                                        ZelUint32 sampleRate, ZelUint32 numberOfChannels,
                                                        ZelAllocator *allocator)
{
    if (format->code != ZEL_AUDIO_FORMAT_NULL && !IsSampleFormat(format->code)) return nullptr;
    c->allocator = allocator;
    ZelStringConstructDefault(&c->carriedMime, allocator); // holds no block yet
    c->numberOfChannels = numberOfChannels;
    c->sampleRate = sampleRate;
    c->format = *format;
    c->resamplerFormat = ZelMediaFormat{ZEL_AUDIO_FORMAT_IN16};
    c->current = nullptr;
    const ZelMediaFormat fl32{ZEL_AUDIO_FORMAT_FL32}, in16{ZEL_AUDIO_FORMAT_IN16};
    // Kept channel counts resample mono; a rate change on other input needs an explicit count.
    const ZelUint32 resamplerChannels = numberOfChannels == 0 ? 1 : numberOfChannels;
    // Counts the members built so far. Each step runs only if all before it succeeded, so the
    // count also tells the unwinding below what exists: if formatFrame fails, built is 3, and both
    // resamplers and the name are destructed in reverse order. rateFrame comes last, so it never
    // needs undoing.
    int built = 0;
    if (ZelStringConstructDefault(&c->name, allocator) != nullptr) ++built;
    if (built == 1 && ZelAudioInterpolatorConstruct(&c->resamplerFloat, resamplerChannels, &fl32, allocator) != nullptr) ++built;
    if (built == 2 && ZelAudioInterpolatorConstruct(&c->resamplerInt16, resamplerChannels, &in16, allocator) != nullptr) ++built;
    if (built == 3 && ZelAudioFrameConstructDefault(&c->formatFrame, allocator) != nullptr) ++built;
    if (built == 4 && ZelAudioFrameConstructDefault(&c->channelFrame, allocator) != nullptr) ++built;
    if (built == 5 && ZelAudioFrameConstructDefault(&c->rateFrame, allocator) != nullptr) ++built;
    if (built == 6) return c;
    if (built > 4) ZelAudioFrameDestruct(&c->channelFrame);
    if (built > 3) ZelAudioFrameDestruct(&c->formatFrame);
    if (built > 2) ZelAudioInterpolatorDestruct(&c->resamplerInt16);
    if (built > 1) ZelAudioInterpolatorDestruct(&c->resamplerFloat);
    if (built > 0) ZelStringDestruct(&c->name);
    return nullptr;
}

void ZelAudioFrameConverterDestruct(ZelAudioFrameConverter *c)
{
    ZelAudioFrameDestruct(&c->rateFrame);
    ZelAudioFrameDestruct(&c->channelFrame);
    ZelAudioFrameDestruct(&c->formatFrame);
    ZelAudioInterpolatorDestruct(&c->resamplerInt16);
    ZelAudioInterpolatorDestruct(&c->resamplerFloat);
    ZelStringDestruct(&c->name);
    ZelStringDestruct(&c->carriedMime);
}

// Checks the input, then the shape of the output, then runs the stages and copies samples and
// metadata across. The shape checks come before any write to the output, but a failure while
// setting the metadata leaves the samples already copied.
ZelBool ZelAudioFrameConverterConvertFrame(ZelAudioFrameConverter *c, const ZelAudioFrame *output, const ZelAudioFrame *input)
{
    const char *name = Name(&c->name);
    const ZelUint32 inRate = ZelAudioFrameGetSampleRate(input), inChannels = ZelAudioFrameGetNumberOfChannels(input);
    const ZelMediaFormat inFormat = ZelAudioFrameGetFormat(input);
    if (inRate == 0 || inChannels == 0 || !IsSampleFormat(inFormat.code)) {
        ZEL_LOG_ERROR(zelAudioFrameLogCategory, kFile,
                      "Audio frame converter %s input frame has no sampling rate, channels or sample format.", name);
        return false;
    }
    // A "NULL" format or a zero rate or count means the input's own value, so the target is
    // settled anew for each frame.
    const ZelMediaFormat target = c->format.code == ZEL_AUDIO_FORMAT_NULL ? inFormat : c->format;
    const ZelUint32 targetRate = c->sampleRate == 0 ? inRate : c->sampleRate;
    const ZelUint32 targetChannels = c->numberOfChannels == 0 ? inChannels : c->numberOfChannels;
    // Repeats the sizes of the channel and rate stages in one step. 960 stereo samples at 48000 Hz
    // turned into 16000 Hz mono give 16000 * 1 * (960 / 2) / 48000 = 160 samples.
    const ZelUint64 expected =
        ZelUint64{targetRate} * targetChannels * (ZelAudioFrameGetNumberOfSamples(input) / inChannels) / inRate;
    // Sharing one object would have the metadata setters change the input, and with no stage
    // active the final memcpy would copy a buffer onto itself.
    if (output->base.sp.object == input->base.sp.object) {
        ZEL_LOG_ERROR(zelAudioFrameLogCategory, kFile, "Audio frame converter %s can't convert frames that have the same impl.", name);
        return false;
    }
    if (ZelAudioFrameGetSampleRate(output) != targetRate) {
        ZEL_LOG_ERROR(zelAudioFrameLogCategory, kFile,
                      "Audio frame converter %s output sampling rate and frame sampling rate mismatch.", name);
        return false;
    }
    if (ZelAudioFrameGetNumberOfChannels(output) != targetChannels) {
        ZEL_LOG_ERROR(zelAudioFrameLogCategory, kFile,
                      "Audio frame converter %s output number of channels and frame number of channels mismatch.", name);
        return false;
    }
    if (ZelAudioFrameGetFormat(output).code != target.code) {
        ZEL_LOG_ERROR(zelAudioFrameLogCategory, kFile, "Audio frame converter %s output format and frame format mismatch.", name);
        return false;
    }
    if (ZelAudioFrameGetNumberOfSamples(output) != expected) {
        ZEL_LOG_ERROR(zelAudioFrameLogCategory, kFile,
                      "Audio frame converter %s output number of samples and frame number of samples mismatch.", name);
        return false;
    }

    // Taken from the input directly, because the stages copy samples only and the work frames do
    // not receive these values.
    Carried carried;
    // The converter's own string carries the type: once its block has grown, a stream of frames
    // copies into it without allocating.
    ZelStringEraseN(&c->carriedMime, 0, c->carriedMime.size);
    carried.hasMime = ZelMediaFrameGetCodecMimeType(&input->base, &c->carriedMime);
    carried.elapsed = ZelMediaFrameGetElapsedTime(&input->base);
    carried.timestamp = ZelMediaFrameGetTimestamp(&input->base);
    carried.energy = ZelAudioFrameGetEnergy(input);
    carried.hasSpeech = ZelAudioFrameGetSpeechDetected(input, &carried.speech);
    carried.hasDiscontinuous = ZelAudioFrameGetDiscontinuityBit(input, &carried.discontinuous);

    // Starting at the input means that a conversion with nothing to do becomes a plain copy of its
    // samples.
    c->current = input;
    bool ok = ConvertFormat(c) && ConvertChannels(c) && ConvertRate(c);
    if (ok) {
        // The size follows from the output's sample count, so the result and the output are both
        // checked to hold that much before the copy.
        const std::size_t bytes = std::size_t{BytesPerSample(target.code)} * ZelAudioFrameGetNumberOfSamples(output);
        ok = ZelAudioFrameGetBufferSize(c->current) >= bytes && ZelAudioFrameGetBufferSize(output) >= bytes;
        if (ok && bytes != 0) std::memcpy(ZelAudioFrameGetData(output), ZelAudioFrameGetData(c->current), bytes);
    }
    if (ok) {
        // A frame without a codec type gets an empty one, as every converted frame carries it.
        ok = ZelMediaFrameSetCodecMimeType(&output->base, &c->carriedMime) &&
             ZelMediaFrameSetTimes(&output->base, carried.elapsed, carried.timestamp) &&
             ZelAudioFrameSetEnergy(output, carried.energy) &&
             (!carried.hasSpeech || SetBool(output, true, carried.speech)) &&
             (!carried.hasDiscontinuous || SetBool(output, false, carried.discontinuous));
    }
    // Cleared on success and failure alike, so that no pointer to the caller's frame outlives the
    // call.
    c->current = nullptr;
    return ok ? true : Fail(c);
}

// ---- frame repacketizer ----

namespace {

// Gives up the held input. The input member is constructed only while holdingInput is set, so this
// guard also makes repeated calls harmless.
void Release(ZelAudioFrameRepacketizer *rp)
{
    if (!rp->holdingInput) return;
    ZelAudioFrameDestruct(&rp->input);
    rp->holdingInput = false;
}

// Shapes the accumulation frame from the current fields, so format, rate, channels and
// accumulationSize must be set first.
bool Reshape(ZelAudioFrameRepacketizer *rp)
{
    return ZelAudioFrameReconstruct(&rp->accumulation, &rp->format, rp->accumulationSize, rp->sampleRate,
                                    rp->numberOfChannels) != 2;
}

// Works out the samples over all channels in one interval: 48000 Hz stereo at 10 ms gives 960.
// 11025 Hz stereo at 30 ms gives 661.5, cut to 661, which is not a whole number of stereo frames
// and is refused. The result is written only on success.
bool AccumulationSize(const ZelAudioFrameRepacketizer *rp, ZelUint32 intervalMs, ZelUint32 *size)
{
    const ZelUint64 n = ZelUint64{rp->sampleRate} * rp->numberOfChannels * intervalMs / 1000;
    // Whole frames only, and a buffer the frame's 32-bit size can hold.
    if (n == 0 || n % rp->numberOfChannels != 0 || n > 0xFFFFFFFFu / 4) return false;
    *size = static_cast<ZelUint32>(n);
    return true;
}

// Merges the current input's flag into the accumulation's, so a frame built from several inputs
// has the flag if any contributing input had it set. A failed set is logged and does not stop the
// stream.
void OrFlag(ZelAudioFrameRepacketizer *rp, bool speech)
{
    ZelBool previous = false;
    const ZelBool value = speech ? rp->speechDetected : rp->discontinuous;
    if (speech) ZelAudioFrameGetSpeechDetected(&rp->accumulation, &previous);
    else if (!ZelAudioFrameGetDiscontinuityBit(&rp->accumulation, &previous)) previous = false;
    if (!SetBool(&rp->accumulation, speech, previous || value))
        ZEL_LOG_WARNING(zelAudioFrameLogCategory, kFile,
                        speech ? "Frame repacketizer %s problem setting speech detected." : "Frame repacketizer %s problem setting marker bit.",
                        Name(&rp->name));
}

// Turns a sample count over all channels into nanoseconds: 160 samples at 16000 Hz mono give
// 10000000. The count may be negative. Rate and channels must be nonzero, which holds once an
// input has primed the repacketizer.
ZelInt64 Duration(const ZelAudioFrameRepacketizer *rp, ZelInt64 samples)
{
    const ZelInt64 perSecond = static_cast<ZelInt64>(rp->sampleRate) * rp->numberOfChannels;
    return samples * 1000000000LL / perSecond;
}

// Moves as many samples as fit from the held input to the accumulation, and updates flags, time
// offset and readiness. The input stays held when the frame fills up, so the next fill can go on
// from inputOffset.
void CopyFromInputToOutput(ZelAudioFrameRepacketizer *rp)
{
    if (!rp->holdingInput) return;
    const ZelUint32 available = ZelAudioFrameGetNumberOfSamples(&rp->input) - rp->inputOffset;
    // fill never exceeds accumulationSize, so the unsigned subtraction can't wrap.
    const ZelUint32 n = std::min(available, rp->accumulationSize - rp->fill);
    if (n != 0)
        std::memcpy(static_cast<ZelUint8 *>(ZelAudioFrameGetData(&rp->accumulation)) + std::size_t{rp->fill} * rp->bytesPerSample,
                    static_cast<const ZelUint8 *>(ZelAudioFrameGetData(&rp->input)) + std::size_t{rp->inputOffset} * rp->bytesPerSample,
                    std::size_t{n} * rp->bytesPerSample);
    // The flags go with samples: a copy that takes nothing from the input (its rest was used up
    // by the frame just filled) must not mark the next frame.
    if (n != 0 && rp->hasSpeechDetected) OrFlag(rp, true);
    if (n != 0 && rp->hasDiscontinuous) {
        OrFlag(rp, false);
        // Only the first chunk taken from an input frame carries its discontinuity.
        rp->hasDiscontinuous = false;
        rp->discontinuous = false;
    }
    // The accumulation's first sample relative to the input frame's time: the samples taken from
    // the input before this copy, less those accumulated before it.
    rp->timeOffset = Duration(rp, static_cast<ZelInt64>(rp->inputOffset) - static_cast<ZelInt64>(rp->fill));
    rp->inputOffset += n;
    rp->fill += n;
    rp->outputAvailable = rp->fill == rp->accumulationSize;
    // A frame that is still short means the input ran out, so it can be let go.
    if (!rp->outputAvailable) Release(rp);
}

// Reshapes the accumulation frame to its (new) size keeping the samples and flags gathered so far.
bool ReshapeKeeping(ZelAudioFrameRepacketizer *rp)
{
    // The flags are read before the frame is rebuilt or swapped, and put back afterwards in both
    // cases.
    ZelBool speech = false, marker = false;
    const bool hasSpeech = ZelAudioFrameGetSpeechDetected(&rp->accumulation, &speech);
    const bool hasMarker = ZelAudioFrameGetDiscontinuityBit(&rp->accumulation, &marker);
    const std::size_t need = std::size_t{rp->accumulationSize} * rp->bytesPerSample;
    // Only a buffer that is too small and holds samples needs a second frame to copy from. The new
    // buffer is larger than the old one, so the gathered samples fit.
    if (need > ZelAudioFrameGetBufferSize(&rp->accumulation) && rp->fill != 0) {
        ZelAudioFrame grown;
        if (ZelAudioFrameImplConstruct(&grown, &rp->format, nullptr, static_cast<ZelUint32>(need), rp->accumulationSize,
                                       rp->sampleRate, rp->numberOfChannels, nullptr, rp->allocator) == nullptr)
            return false;
        std::memcpy(ZelAudioFrameGetData(&grown), ZelAudioFrameGetData(&rp->accumulation), std::size_t{rp->fill} * rp->bytesPerSample);
        // After the swap, grown holds the old frame, and destructing it releases that one.
        ZelMediaFrameSwap(&grown.base, &rp->accumulation.base);
        ZelAudioFrameDestruct(&grown);
    } else if (!Reshape(rp)) {
        return false;
    }
    if (hasSpeech) ZelAudioFrameSetSpeechDetected(&rp->accumulation, speech);
    if (hasMarker) ZelAudioFrameSetDiscontinuous(&rp->accumulation, marker);
    return true;
}

// An unknown time stays unknown, since adding an offset would turn the marker into an apparently
// real time.
ZelInt64 Shift(ZelInt64 time, ZelInt64 offset) { return time == ZEL_MEDIAFRAME_TIME_UNKNOWN ? time : time + offset; }

} // namespace

// The shape arguments describe the output and go to the converter; the shape of the accumulation
// comes from the first input. Members built before a failure are destructed, so a null return
// leaves nothing to clean up.
ZelAudioFrameRepacketizer *ZelAudioFrameRepacketizerConstruct(ZelAudioFrameRepacketizer *rp, const ZelMediaFormat *format,
                                                              ZelUint32 sampleRate, ZelUint32 numberOfChannels,
                                                              ZelUint32 frameIntervalMs, ZelAllocator *allocator)
{
    if (frameIntervalMs == 0 || frameIntervalMs % 10 != 0) return nullptr;
    rp->allocator = allocator;
    rp->frameInterval = frameIntervalMs;
    // Makes the first input set the format, rate, channels and accumulation size.
    rp->reprime = true;
    rp->holdingInput = false;
    rp->inputOffset = rp->accumulationSize = rp->fill = rp->carry = 0;
    rp->sampleRate = rp->numberOfChannels = 0;
    rp->format = ZelMediaFormat{ZEL_AUDIO_FORMAT_NULL};
    rp->bytesPerSample = 0;
    rp->hasSpeechDetected = rp->speechDetected = rp->hasDiscontinuous = rp->discontinuous = false;
    rp->elapsedTime = rp->timestamp = ZEL_MEDIAFRAME_TIME_UNKNOWN;
    rp->timeOffset = 0;
    rp->outputAvailable = false;
    if (ZelStringConstructDefault(&rp->name, allocator) == nullptr) return nullptr;
    if (ZelAudioFrameConstructDefault(&rp->accumulation, allocator) == nullptr) {
        ZelStringDestruct(&rp->name);
        return nullptr;
    }
    if (ZelAudioFrameConverterConstruct(&rp->converter, format, sampleRate, numberOfChannels, allocator) == nullptr) {
        ZelAudioFrameDestruct(&rp->accumulation);
        ZelStringDestruct(&rp->name);
        return nullptr;
    }
    return rp;
}

void ZelAudioFrameRepacketizerDestruct(ZelAudioFrameRepacketizer *rp)
{
    Release(rp);
    ZelAudioFrameConverterDestruct(&rp->converter);
    ZelAudioFrameDestruct(&rp->accumulation);
    ZelStringDestruct(&rp->name);
}

// Takes one input, primes the repacketizer if the shape is new, and copies what fits into the
// accumulation. One long input can complete several frames; outputAvailable reports the first, and
// each fill call reports whether another is ready.
ZelBool ZelAudioFrameRepacketizerInputAudioFrame(ZelAudioFrameRepacketizer *rp, const ZelAudioFrame *input,
                                                 ZelBool *outputAvailable)
{
    const char *name = Name(&rp->name);
    // Refused before anything changes, so that a refused input leaves the repacketizer as it was.
    if (rp->outputAvailable) {
        ZEL_LOG_ERROR(zelAudioFrameLogCategory, kFile,
                      "Frame repacketizer %s, data available for output use fill audio frame function before inputting new data.",
                      name);
        return false;
    }
    const ZelMediaFormat format = ZelAudioFrameGetFormat(input);
    const ZelUint32 rate = ZelAudioFrameGetSampleRate(input), channels = ZelAudioFrameGetNumberOfChannels(input);
    if (rate == 0 || channels == 0 || !IsSampleFormat(format.code)) {
        ZEL_LOG_ERROR(zelAudioFrameLogCategory, kFile,
                      "Frame repacketizer %s, input frame has no sampling rate, channels or sample format.", name);
        return false;
    }
    if (!rp->reprime) {
        bool changed = false;
        if (format.code != rp->format.code) {
            char before[5], after[5];
            ZEL_LOG_INFO(zelAudioFrameLogCategory, kFile, "Frame repacketizer %s, input format changed from %s to %s.", name,
                         ZelMediaFormatToString(&rp->format, before), ZelMediaFormatToString(&format, after));
            changed = true;
        }
        if (rate != rp->sampleRate) {
            ZEL_LOG_INFO(zelAudioFrameLogCategory, kFile, "Frame repacketizer %s, input sampling rate changed from %u to %u", name,
                         rp->sampleRate, rate);
            changed = true;
        }
        if (channels != rp->numberOfChannels) changed = true;
        if (changed) {
            ZEL_LOG_INFO(zelAudioFrameLogCategory, kFile, "Frame repacketizer %s, re-priming the internal objects mid use.", name);
            rp->reprime = true;
        }
    }
    // Priming adopts the input's shape. The size calculation and Reshape read the fields of rp, so
    // these are set first and restored from the saved copy on failure; reprime then stays set and
    // the next input tries again.
    if (rp->reprime) {
        const ZelAudioFrameRepacketizer before = *rp;
        rp->format = format;
        rp->sampleRate = rate;
        rp->numberOfChannels = channels;
        rp->bytesPerSample = format.code == ZEL_AUDIO_FORMAT_IN16 ? 2 : 4;
        if (!AccumulationSize(rp, rp->frameInterval, &rp->accumulationSize) || !Reshape(rp)) {
            rp->format = before.format;
            rp->sampleRate = before.sampleRate;
            rp->numberOfChannels = before.numberOfChannels;
            rp->bytesPerSample = before.bytesPerSample;
            rp->accumulationSize = before.accumulationSize;
            return false;
        }
        rp->reprime = false;
        rp->timeOffset = 0;
        // Samples gathered in the previous shape are dropped, as they can't share a frame with the
        // new ones.
        rp->fill = rp->carry = 0;
    }
    // An earlier input must be given up before the member is constructed again.
    Release(rp);
    ZelAudioFrameConstructCopy(&rp->input, input);
    rp->holdingInput = true;
    rp->inputOffset = 0;
    // The times belong to this input's first sample; timeOffset later shifts them to the first
    // sample of the frame sent out.
    rp->elapsedTime = ZelMediaFrameGetElapsedTime(&input->base);
    rp->timestamp = ZelMediaFrameGetTimestamp(&input->base);
    rp->hasSpeechDetected = ZelAudioFrameGetSpeechDetected(input, &rp->speechDetected);
    rp->hasDiscontinuous = ZelAudioFrameGetDiscontinuityBit(input, &rp->discontinuous);
    CopyFromInputToOutput(rp);
    *outputAvailable = rp->outputAvailable;
    return true;
}

// Converts the full accumulation into the output, then starts the next frame from carried samples
// or the rest of the held input. The output must already have the converter's target shape. If the
// conversion fails, the frame stays ready and the call can be repeated.
ZelBool ZelAudioFrameRepacketizerFillAudioFrame(ZelAudioFrameRepacketizer *rp, const ZelAudioFrame *output,
                                                ZelBool *outputAvailable)
{
    const char *name = Name(&rp->name);
    if (!rp->outputAvailable) {
        ZEL_LOG_ERROR(zelAudioFrameLogCategory, kFile,
                      "Frame repacketizer %s, audio not enough input in the repacketizer to ouput data.", name);
        return false;
    }
    if (!ZelAudioFrameConverterConvertFrame(&rp->converter, output, &rp->accumulation)) return false;
    // Replaces the times the converter copied from the accumulation, which never receives the
    // input's times.
    ZelMediaFrameSetTimes(&output->base, Shift(rp->elapsedTime, rp->timeOffset), Shift(rp->timestamp, rp->timeOffset));
    const ZelUint32 n = ZelAudioFrameGetNumberOfSamples(output), channels = ZelAudioFrameGetNumberOfChannels(output);
    // Energy is measured on the converted samples, because the accumulation mixes inputs and is
    // not given an energy of its own.
    const ZelInt32 energy = ZelAudioFrameGetFormat(output).code == ZEL_AUDIO_FORMAT_IN16
                                ? ZelAudioVolumeGetVolumeInt16(static_cast<const ZelInt16 *>(ZelAudioFrameGetData(output)), n, channels, true)
                                : ZelAudioVolumeGetVolumeFloat(static_cast<const float *>(ZelAudioFrameGetData(output)), n, channels, true);
    ZelAudioFrameSetEnergy(output, energy);
    if (!Reshape(rp)) {
        ZEL_LOG_WARNING(zelAudioFrameLogCategory, kFile, "Frame repacketizer %s, problem reconstructing output frame.", name);
        return false;
    }
    // Cleared only after the reshape, so a failure above leaves the frame marked as ready.
    rp->fill = 0;
    rp->outputAvailable = false;
    if (rp->carry != 0) {
        // Samples that a shortened interval left beyond the frame start the next one.
        auto *data = static_cast<ZelUint8 *>(ZelAudioFrameGetData(&rp->accumulation));
        // memmove is needed because the ranges overlap when more than one frame is carried. With
        // 440 samples carried and a frame of 160, successive fills leave 280, then 120, then 0 in
        // carry, and the first two of them leave another full frame ready.
        std::memmove(data, data + std::size_t{rp->accumulationSize} * rp->bytesPerSample, std::size_t{rp->carry} * rp->bytesPerSample);
        // The next frame starts one frame later. With no input held, the copy below returns early
        // and this value stands.
        rp->timeOffset += Duration(rp, rp->accumulationSize);
        rp->fill = std::min(rp->carry, rp->accumulationSize);
        rp->carry -= rp->fill;
        rp->outputAvailable = rp->fill == rp->accumulationSize;
    }
    // A frame completed from carried samples alone must go out before more input is added.
    if (!rp->outputAvailable) CopyFromInputToOutput(rp);
    *outputAvailable = rp->outputAvailable;
    return true;
}

// Changes the interval while keeping the samples gathered so far. Shortening it can complete a
// frame at once, so the caller must check outputAvailable and drain the frames before the next
// input.
ZelBool ZelAudioFrameRepacketizerSetFrameInterval(ZelAudioFrameRepacketizer *rp, ZelUint32 frameIntervalMs,
                                                  ZelBool *outputAvailable)
{
    const char *name = Name(&rp->name);
    if (rp->outputAvailable) {
        ZEL_LOG_ERROR(zelAudioFrameLogCategory, kFile,
                      "Frame repacketizer %s, has output frames available, get them out first before setting new frame interval.",
                      name);
        return false;
    }
    // Nothing is waiting at this point, so an unchanged interval reports no output.
    if (frameIntervalMs == rp->frameInterval) {
        *outputAvailable = false;
        return true;
    }
    if (frameIntervalMs == 0 || frameIntervalMs % 10 != 0) return false;
    if (rp->reprime) {
        // No input yet: the size follows from the first input.
        rp->frameInterval = frameIntervalMs;
        *outputAvailable = false;
        return true;
    }
    // Calculated into a local, so a refused size leaves the current interval and size in force.
    ZelUint32 size = 0;
    if (!AccumulationSize(rp, frameIntervalMs, &size)) return false;
    const ZelUint32 oldSize = rp->accumulationSize;
    // ReshapeKeeping reads the new size from the field, so it is set first and put back on
    // failure.
    rp->accumulationSize = size;
    // The buffer keeps its capacity when the frame shrinks: samples beyond the new size stay
    // there, after the frame, and start the next one; nothing is copied past the frame.
    if (!ReshapeKeeping(rp)) {
        rp->accumulationSize = oldSize;
        ZEL_LOG_ERROR(zelAudioFrameLogCategory, kFile, "Frame repacketizer %s, error reconstruction repacketized input frame.", name);
        return false;
    }
    rp->frameInterval = frameIntervalMs;
    // With 600 samples gathered at 16000 Hz mono, a change to 10 ms gives size 160: fill becomes
    // 160, 440 are carried, and a frame is ready. An exact fit carries 0.
    if (rp->fill >= size) {
        rp->carry = rp->fill - size;
        rp->fill = size;
        rp->outputAvailable = true;
    } else {
        CopyFromInputToOutput(rp);
    }
    *outputAvailable = rp->outputAvailable;
    return true;
}

} // extern "C"
