/*
 * Carves the sample, spectrum and power buffers of one segment out of a single allocation and runs
 * the analysis steps over them. One table of member pointers drives sizing, carving, copying and
 * release, so these agree on which buffers exist. The steps hand data on through the segment
 * itself: samples, window, forward transform, power, noise power, voice decision, in that order,
 * later ones reading what earlier ones left. Without keepRaw, a set silent flag makes them write
 * zeros or return early in place of calling the transform, the noise tracker or the voice
 * detector.
 */
#include "Audio/Common/ZelAudioSegment.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "Audio/Common/ZelAudio.h"
#include "Audio/Common/ZelAudioCommonInternal.h"
#include "Os/ZelLog.h"

namespace {

constexpr const char *kFile = "Audio/Common/ZelAudioSegment";

using zel::audio::IsPowerOfTwo;

struct Array {
    ZelFloat32 *ZelAudioSegment::*member;
    int length; // 0: N, 1: L, 2: K
    // True for the buffers that exist only with keepRaw; otherwise their members stay null.
    bool raw;
};
// The order here is the order in the block. Without keepRaw the two raw rows are skipped and
// timeSignal comes first, which is why the start of the block has to be looked up. A new buffer
// needs a row here to get memory and to be copied.
constexpr Array kArrays[] = {
    {&ZelAudioSegment::rawTimeData, 1, true},   {&ZelAudioSegment::rawSpectrum, 1, true},
    {&ZelAudioSegment::timeSignal, 0, false},   {&ZelAudioSegment::timeData, 1, false},
    {&ZelAudioSegment::spectrum, 1, false},     {&ZelAudioSegment::power, 2, false},
    {&ZelAudioSegment::unsuppressedPower, 2, false}, {&ZelAudioSegment::smoothedPower, 2, false},
    {&ZelAudioSegment::noisePower, 2, false},
};

// Size without padding, which is the amount to copy: with L = 256 a power row has K = 129 floats,
// 516 bytes.
std::size_t Bytes(const ZelAudioSegment *s, const Array &a)
{
    const ZelUint32 n = a.length == 0 ? s->frameLength : a.length == 1 ? s->fftLength : s->bins;
    return std::size_t{n} * sizeof(ZelFloat32);
}

bool Used(const ZelAudioSegment *s, const Array &a) { return s->keepRaw || !a.raw; }

// Every array of a segment lies in one block, each starting on a 64-byte boundary: one
// allocation per segment (the rings hold thousands of them) and aligned rows for the kernels.
std::size_t Padded(std::size_t bytes) { return (bytes + 63) & ~std::size_t{63}; }

// Depends only on the lengths and keepRaw, so release computes the same size as allocation while
// those fields stay unchanged. For N = 128 and L = 256 without keepRaw: 512 + 1024 + 1024 + 4 *
// 576 = 4864 bytes, each 516-byte power row being padded to 576.
std::size_t BlockBytes(const ZelAudioSegment *s)
{
    std::size_t total = 0;
    for (const Array &a : kArrays)
        if (Used(s, a)) total += Padded(Bytes(s, a));
    return total;
}

// The block starts with the first array in use.
ZelFloat32 *Block(const ZelAudioSegment *s)
{
    for (const Array &a : kArrays)
        if (Used(s, a)) return s->*a.member;
    return nullptr;
}

void FreeArrays(ZelAudioSegment *s)
{
    // Only the first buffer is an allocation; the other members point into the same block and must
    // not be freed on their own.
    if (ZelFloat32 *block = Block(s); block != nullptr) ZelAllocatorDeallocate(s->allocator, block, BlockBytes(s));
    for (const Array &a : kArrays) s->*a.member = nullptr;
}

void Zero(ZelFloat32 *p, ZelUint32 n) { std::fill_n(p, n, 0.0f); }

} // namespace

extern "C" {

// Overwrites the struct without reading it, so uninitialised memory is fine, but a segment still
// in use must be destructed first or its block is lost. After a failure the struct is all zero,
// and destructing it frees nothing.
ZelAudioSegment *ZelAudioSegmentConstruct(ZelAudioSegment *s, ZelUint32 frameLength, ZelUint32 fftLength,
                                          ZelUint32 bandCount, ZelUint32 binsPerBand, ZelBool keepRaw,
                                          ZelAllocator *allocator)
{
    *s = ZelAudioSegment{};
    // The first failing check decides the message. The band product is taken in 64 bits, since
    // 65536 bands of 65536 bins would wrap to 0 in 32 bits and pass. A product equal to L is
    // accepted.
    const char *refusal = nullptr;
    if (frameLength == 0)
        refusal = "Audio segment can't have zero framelength.";
    else if (fftLength < frameLength)
        refusal = "Audio segment fft length can't be smaller than framelength.";
    else if (!IsPowerOfTwo(fftLength))
        refusal = "Audio segment fft length must be a power of 2.";
    else if (std::uint64_t{bandCount} * binsPerBand > fftLength)
        refusal = "number of bins * bin length can't be greater than framelength fft.";
    if (refusal != nullptr) {
        ZEL_LOG_ERROR(zelAudioSegmentLogCategory, kFile, "%s", refusal);
        return nullptr;
    }
    s->frameLength = frameLength;
    s->fftLength = fftLength;
    s->bins = fftLength / 2 + 1;
    s->bandCount = bandCount;
    s->binsPerBand = binsPerBand;
    s->keepRaw = keepRaw;
    s->allocator = allocator;
    // Reads the lengths and keepRaw from the segment, so the fields above must be set first.
    const std::size_t bytes = BlockBytes(s);
    auto *block = static_cast<unsigned char *>(ZelAllocatorAllocate(allocator, bytes));
    if (block == nullptr) {
        ZEL_LOG_ERROR(zelAudioSegmentLogCategory, kFile, "Can't allocate memory.");
        *s = ZelAudioSegment{};
        return nullptr;
    }
    std::memset(block, 0, bytes);
    for (const Array &a : kArrays) {
        if (!Used(s, a)) continue;
        s->*a.member = reinterpret_cast<ZelFloat32 *>(block);
        block += Padded(Bytes(s, a));
    }
    return s;
}

void ZelAudioSegmentDestruct(ZelAudioSegment *s)
{
    // Must come before the reset, which wipes the allocator, lengths and keepRaw that the release
    // needs.
    FreeArrays(s);
    *s = ZelAudioSegment{};
}

ZelAudioSegment *ZelAudioSegmentAssign(ZelAudioSegment *s, const ZelAudioSegment *o)
{
    if (s->frameLength != o->frameLength || s->fftLength != o->fftLength || s->bins != o->bins ||
        s->bandCount != o->bandCount || s->binsPerBand != o->binsPerBand)
        return nullptr;
    if (s == o) return s;
    // Buffers that one side lacks are skipped, so the two may differ in keepRaw. The target keeps
    // its own block and allocator; only contents move.
    for (const Array &a : kArrays)
        if (s->*a.member != nullptr && o->*a.member != nullptr) std::memcpy(s->*a.member, o->*a.member, Bytes(s, a));
    s->level = o->level;
    s->voiceDecision = o->voiceDecision;
    s->secondVoiceDecision = o->secondVoiceDecision;
    s->voiceValue = o->voiceValue;
    s->silent = o->silent;
    s->clipped = o->clipped;
    s->timestamp = o->timestamp;
    return s;
}

ZelBool ZelAudioSegmentSetTimeData(ZelAudioSegment *s, const ZelFloat32 *samples, ZelUint32 count)
{
    const ZelUint32 n = s->frameLength, l = s->fftLength;
    // With keepRaw the samples go to the raw buffer alone; applying the window makes the working
    // copy from it.
    if (s->keepRaw) {
        Zero(s->rawTimeData + n, l - n);
        if (count == n) std::memcpy(s->rawTimeData, samples, std::size_t{n} * sizeof(ZelFloat32));
        return true;
    }
    // The transform reads L floats, so everything past the N samples has to be zero.
    Zero(s->timeData + n, l - n);
    if (s->silent)
        Zero(s->timeData, n);
    else if (count == n)
        std::memcpy(s->timeData, samples, std::size_t{n} * sizeof(ZelFloat32));
    return true;
}

ZelBool ZelAudioSegmentApplyWindow(ZelAudioSegment *s, const ZelAudioProcessingWindow *window)
{
    if (s->keepRaw) std::memcpy(s->timeData, s->rawTimeData, std::size_t{s->fftLength} * sizeof(ZelFloat32));
    if (s->silent) return true;
    return ZelAudioProcessingWindowApplyWindowInPlace(window, s->timeData, s->frameLength);
}

ZelBool ZelAudioSegmentForwardTransform(ZelAudioSegment *s, ZelAudioRFFT *rfft)
{
    const ZelUint32 l = s->fftLength;
    if (s->keepRaw)
        return ZelAudioRFFTForwardTransform(rfft, s->rawTimeData, l, s->rawSpectrum) &&
               ZelAudioRFFTForwardTransform(rfft, s->timeData, l, s->spectrum);
    if (s->silent) {
        Zero(s->spectrum, l);
        return true;
    }
    return ZelAudioRFFTForwardTransform(rfft, s->timeData, l, s->spectrum);
}

ZelBool ZelAudioSegmentInverseTransform(ZelAudioSegment *s, ZelAudioRFFT *rfft)
{
    const ZelUint32 l = s->fftLength, n = s->frameLength;
    if (s->silent) {
        Zero(s->spectrum, l);
        return true;
    }
    if (!ZelAudioRFFTInverseTransform(rfft, s->spectrum, l, s->timeData)) return false;
    // A spectrum changed since the forward transform can spread signal past N; clearing the tail
    // restores the padding.
    Zero(s->timeData + n, l - n);
    return true;
}

ZelBool ZelAudioSegmentCalculatePower(ZelAudioSegment *s)
{
    const ZelUint32 l = s->fftLength, k = s->bins;
    if (s->silent) {
        Zero(s->power, k);
        return true;
    }
    // The packed spectrum has the real first bin in x[0], then a real and imaginary pair per bin,
    // and the real last bin in x[L-1]. With L = 4, bin 1 uses x[1] and x[2], and bin 2 is x[3]
    // alone.
    const ZelFloat32 *x = s->spectrum;
    ZelUint32 read = 0, written = 0;
    s->power[written++] = x[0] * x[0];
    ++read;
    for (ZelUint32 b = 1; b < l / 2; ++b, read += 2) s->power[written++] = x[2 * b - 1] * x[2 * b - 1] + x[2 * b] * x[2 * b];
    if (l > 1) {
        s->power[written++] = x[l - 1] * x[l - 1];
        ++read;
    }
    if (read != l || written != k) {
        ZEL_LOG_ERROR(zelAudioSegmentLogCategory, kFile, "problem calculating power.\n");
        return false;
    }
    return true;
}

ZelBool ZelAudioSegmentCalculateNoisePower(ZelAudioSegment *s, ZelAudioBackgroundNoiseTracker *tracker)
{
    const ZelUint32 k = s->bins;
    if (s->silent) {
        Zero(s->noisePower, k);
        return true;
    }
    // The tracker carries its state from segment to segment, so each call advances it by one
    // frame; power must already be computed.
    if (ZelAudioBackgroundNoiseTrackerInsertDataFloat32(tracker, s->power, k) == nullptr) {
        ZEL_LOG_ERROR(zelAudioSegmentLogCategory, kFile, "can't calculate noise power.\n");
        return false;
    }
    std::memcpy(s->smoothedPower, ZelAudioBackgroundNoiseTrackerGetSmoothedPower(tracker), std::size_t{k} * sizeof(ZelFloat32));
    std::memcpy(s->noisePower, ZelAudioBackgroundNoiseTrackerGetNoisePower(tracker), std::size_t{k} * sizeof(ZelFloat32));
    return true;
}

ZelBool ZelAudioSegmentCalculateVad(ZelAudioSegment *s, ZelAudioVadInternal *vad)
{
    if (s->silent) {
        s->voiceDecision = false;
        s->voiceValue = 0.0f;
        return true;
    }
    // Compares this segment's power with its noise power, so both must be up to date.
    return ZelAudioVadInternalComputeVad(vad, s->power, s->noisePower, s->fftLength, &s->voiceDecision, &s->voiceValue);
}

const ZelFloat32 *ZelAudioSegmentGetSpectrum(const ZelAudioSegment *s) { return s->keepRaw ? s->rawSpectrum : s->spectrum; }
const ZelFloat32 *ZelAudioSegmentGetPower(const ZelAudioSegment *s) { return s->power; }
const ZelFloat32 *ZelAudioSegmentGetNoisePower(const ZelAudioSegment *s) { return s->noisePower; }
ZelUint32 ZelAudioSegmentGetFftLength(const ZelAudioSegment *s) { return s->fftLength; }
ZelUint64 ZelAudioSegmentGetTimestamp(const ZelAudioSegment *s) { return s->timestamp; }

} // extern "C"
