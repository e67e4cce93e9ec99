/*
 * Estimates per frequency bin how much of the captured spectrum is echo of the playback and turns
 * that into a gain from 0 to 1. Construction sizes the arrays once from the FFT length. Each
 * inserted segment then updates two running averages, derives the echo path from their ratio and
 * rewrites the gains, which callers read through a pointer into the filter's own array. Nothing
 * here locks, so inserting and reading the gains must not overlap.
 */
#include "Audio/Common/ZelAudioFDAF.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "Audio/Common/ZelAudio.h"
#include "Os/ZelLog.h"

namespace {

constexpr const char *kFile = "Audio/Common/ZelAudioFDAF";
// Below this playback power a bin carries no playback: its echo path is 0 rather than a ratio of
// two vanishing numbers.
constexpr ZelFloat32 kSilentPower = 1e-30f;

// The float arrays of K bins each.
std::array<ZelFloat32 **, 8> FloatArrays(ZelAudioFDAF *x)
{
    // Addresses of the pointers, so that one list serves to allocate, clear and free; an array
    // missing here would get no memory.
    return {&x->crossAverage,  &x->playbackAverage, &x->echoPath,         &x->gains,
            &x->crossProduct,  &x->playbackPower,   &x->captureMagnitude, &x->playbackMagnitude};
}

// A null pointer marks an array never obtained, which lets this undo a half-finished construction.
// The bin count and the allocator must still be intact, so the record is cleared after this call,
// not before.
void FreeAll(ZelAudioFDAF *x)
{
    for (ZelFloat32 **array : FloatArrays(x)) {
        if (*array != nullptr) ZelAllocatorDeallocate(x->allocator, *array, std::size_t{x->bins} * sizeof(ZelFloat32));
        *array = nullptr;
    }
    if (x->updateMask != nullptr) ZelAllocatorDeallocate(x->allocator, x->updateMask, x->bins);
    x->updateMask = nullptr;
}

// |X[k]| from the packed spectrum [Re X0, Re X1, Im X1, ..., Re X(L/2)].
ZelFloat32 Magnitude(const ZelFloat32 *spectrum, ZelUint32 k, ZelUint32 bins)
{
    if (k == 0) return std::fabs(spectrum[0]);
    // With 256 points and 129 bins, bin 128 reads index 255, the last packed value; the general
    // case would also read index 256.
    if (k == bins - 1) return std::fabs(spectrum[2 * k - 1]);
    return std::hypot(spectrum[2 * k - 1], spectrum[2 * k]);
}

} // namespace

extern "C" {

ZelAudioFDAF *ZelAudioFDAFAllocateMemory(ZelAudioFDAF *x, ZelUint32 fftLength, ZelFloat32 segmentsPerSecond,
                                         ZelFloat32 timeFactor, ZelAllocator *allocator)
{
    std::memset(static_cast<void *>(x), 0, sizeof *x);
    x->fftLength = fftLength;
    x->bins = fftLength / 2 + 1;
    // 250 segments per second and a time factor of 1 give 0.004, the weight of a new segment in
    // the averages.
    x->step = 1.0f / (segmentsPerSecond * timeFactor);
    x->allocator = allocator;
    bool ok = true;
    for (ZelFloat32 **array : FloatArrays(x)) {
        if (ok) *array = static_cast<ZelFloat32 *>(ZelAllocatorAllocate(allocator, std::size_t{x->bins} * sizeof(ZelFloat32)));
        ok = ok && *array != nullptr;
    }
    if (ok) {
        x->updateMask = static_cast<ZelUint8 *>(ZelAllocatorAllocate(allocator, x->bins));
        ok = x->updateMask != nullptr;
    }
    if (!ok) {
        ZEL_LOG_ERROR(zelAudioFDAFLogCategory, kFile, "problem with memory allocation.\n");
        FreeAll(x);
        std::memset(static_cast<void *>(x), 0, sizeof *x);
        return nullptr;
    }
    for (ZelFloat32 **array : FloatArrays(x)) std::fill_n(*array, x->bins, 0.0f);
    std::memset(x->updateMask, 0, x->bins);
    // Set here because the reset leaves the gains alone.
    std::fill_n(x->gains, x->bins, 1.0f);
    ZelAudioFDAFReset(x);
    return x;
}

void ZelAudioFDAFDestruct(ZelAudioFDAF *x)
{
    FreeAll(x);
    std::memset(static_cast<void *>(x), 0, sizeof *x);
}

void ZelAudioFDAFReset(ZelAudioFDAF *x)
{
    std::fill_n(x->echoPath, x->bins, 1.0f);
    std::fill_n(x->crossAverage, x->bins, 0.0f);
    std::fill_n(x->playbackAverage, x->bins, 0.0f);
}

ZelBool ZelAudioFDAFInsertSegment(ZelAudioFDAF *x, const ZelAudioSegment *capture, const ZelAudioSegment *playback,
                                  ZelUint32 fftLength)
{
    if (fftLength != x->fftLength) {
        ZEL_LOG_ERROR(zelAudioFDAFLogCategory, kFile, "framelength of capSigAfter and ZelAudioFDAF don't match.\n");
        return false;
    }
    if (ZelAudioSegmentGetFftLength(capture) != x->fftLength) {
        ZEL_LOG_ERROR(zelAudioFDAFLogCategory, kFile, "framelength of ZelAudioFDAF and capAs don't match.\n");
        return false;
    }
    // Tested before the playback length, so a silent segment of another length is accepted too.
    if (playback->silent) return true;
    if (ZelAudioSegmentGetFftLength(playback) != x->fftLength) {
        ZEL_LOG_ERROR(zelAudioFDAFLogCategory, kFile, "framelength of ZelAudioFDAF and pbAs don't match.\n");
        return false;
    }
    const ZelFloat32 *X = ZelAudioSegmentGetSpectrum(capture);
    const ZelFloat32 *Y = ZelAudioSegmentGetSpectrum(playback);
    const ZelFloat32 *P = ZelAudioSegmentGetPower(capture);
    const ZelFloat32 *N = ZelAudioSegmentGetNoisePower(capture);
    const ZelFloat32 a = x->step;
    const ZelUint32 K = x->bins;
    for (ZelUint32 k = 0; k < K; ++k) {
        x->captureMagnitude[k] = Magnitude(X, k, K);
        x->playbackMagnitude[k] = Magnitude(Y, k, K);
        // |X Y*| = |X| |Y|.
        x->crossProduct[k] = x->captureMagnitude[k] * x->playbackMagnitude[k];
        x->playbackPower[k] = x->playbackMagnitude[k] * x->playbackMagnitude[k];
        // Both averages start at 0 with the same weights, so the bias cancels in their ratio:
        // magnitudes of 5 on both sides add 0.1 to each at a step of 0.004, and the path is 3 from
        // the first segment.
        x->crossAverage[k] = (1.0f - a) * x->crossAverage[k] + a * x->crossProduct[k];
        x->playbackAverage[k] = (1.0f - a) * x->playbackAverage[k] + a * x->playbackPower[k];
        x->echoPath[k] = x->playbackAverage[k] > kSilentPower ? 3.0f * x->crossAverage[k] / x->playbackAverage[k] : 0.0f;
        x->updateMask[k] = P[k] > 2.0f * N[k];
        x->gains[k] = 1.0f;
        // Capture 10, playback 2 and path 3 give (10 - 6) / 10 = 0.4; a larger echo estimate than
        // the capture is clamped to 0. The magnitude test prevents a division by 0.
        if (x->updateMask[k] && x->captureMagnitude[k] > 0.0f)
            x->gains[k] = std::max(0.0f, (x->captureMagnitude[k] - x->echoPath[k] * x->playbackMagnitude[k]) /
                                             x->captureMagnitude[k]);
    }
    return true;
}

const ZelFloat32 *ZelAudioFDAFGetGains(const ZelAudioFDAF *x) { return x->gains; }

} // extern "C"
