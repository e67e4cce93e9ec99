/*
 * Estimates the background noise power of each bin in a stream of power spectra from the minima of
 * its smoothed power over a sliding window. Construct picks the window geometry, allocates the
 * arrays and calls Reset; each InsertDataFloat32 call then copies one frame and runs
 * MainProcessingMartin on it. There SmoothBins updates the power and its variance, and TrackMinima
 * turns them into bias-corrected minima. The noise estimate feeds back into the next frame's
 * smoothing, so frames must arrive in order and one at a time.
 */
#include "Audio/Common/ZelAudioBackgroundNoiseTracker.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Audio/Common/ZelAudio.h"
#include "Audio/Common/ZelAudioCommonInternal.h"
#include "Os/ZelLog.h"

namespace {

constexpr const char *kFile = "Audio/Common/ZelAudioBackgroundNoiseTracker";
using zel::audio::kLargest;
// The inverse equivalent degrees of freedom are kept in [1/14, 0.5]: the upper bound keeps
// Q_eq - 2 M positive for every tabulated M, so the bias factors stay positive.
constexpr ZelFloat32 kQInvLow = 0.0714f;
constexpr ZelFloat32 kQInvHigh = 0.5f;

struct BiasEntry {
    ZelUint32 length;
    ZelFloat32 m;
};
constexpr BiasEntry kMinimumBias[] = {{1, 0.0f},     {2, 0.26f},    {5, 0.48f},   {8, 0.58f},   {10, 0.61f},
                                      {15, 0.668f},  {20, 0.705f},  {30, 0.762f}, {40, 0.8f},   {60, 0.841f},
                                      {80, 0.865f},  {120, 0.89f},  {140, 0.9f},  {160, 0.91f}, {180, 0.92f},
                                      {220, 0.93f},  {260, 0.935f}, {300, 0.94f}};

// Takes the first entry whose length is at least the one asked for, without interpolating: 38
// gives the entry for 40, 0.8. The table must stay sorted by length; past 300 the last value
// holds.
ZelFloat32 MinimumBias(ZelUint32 length)
{
    for (const BiasEntry &e : kMinimumBias)
        if (e.length >= length) return e.m;
    return 0.94f;
}

// Skips null pointers, so it also clears up after a partial allocation. The sizes handed back are
// worked out from bins and subWindowCount, which must not change while the arrays live.
void FreeMemory(ZelAudioBackgroundNoiseTracker *t)
{
    ZelAllocator *a = t->allocator;
    const std::size_t floats = std::size_t{t->bins} * sizeof(ZelFloat32);
    ZelFloat32 **list[] = {&t->inputPower, &t->smoothedPower, &t->noisePower, &t->firstMoment,
                           &t->secondMoment, &t->alpha,      &t->biasMin,    &t->biasMinSub,
                           &t->actMin,     &t->actMinSub,    &t->pMinU,      &t->qInv};
    for (ZelFloat32 **p : list) {
        if (*p != nullptr) ZelAllocatorDeallocate(a, *p, floats);
        *p = nullptr;
    }
    if (t->kMod != nullptr) ZelAllocatorDeallocate(a, t->kMod, t->bins);
    if (t->lMinFlag != nullptr) ZelAllocatorDeallocate(a, t->lMinFlag, t->bins);
    if (t->storedMinima != nullptr)
        ZelAllocatorDeallocate(a, t->storedMinima, floats * t->subWindowCount);
    t->kMod = t->lMinFlag = nullptr;
    t->storedMinima = nullptr;
}

// Stops at the first refusal and gives back what it got. The pointers must be null on entry, or
// FreeMemory would release stray addresses. Zero bins counts as a failure.
bool AllocateMemory(ZelAudioBackgroundNoiseTracker *t)
{
    ZelAllocator *a = t->allocator;
    const std::size_t floats = std::size_t{t->bins} * sizeof(ZelFloat32);
    ZelFloat32 **list[] = {&t->inputPower, &t->smoothedPower, &t->noisePower, &t->firstMoment,
                           &t->secondMoment, &t->alpha,      &t->biasMin,    &t->biasMinSub,
                           &t->actMin,     &t->actMinSub,    &t->pMinU,      &t->qInv};
    bool ok = floats != 0;
    for (ZelFloat32 **p : list)
        if (ok) ok = (*p = static_cast<ZelFloat32 *>(ZelAllocatorAllocate(a, floats))) != nullptr;
    if (ok) ok = (t->kMod = static_cast<ZelUint8 *>(ZelAllocatorAllocate(a, t->bins))) != nullptr;
    if (ok) ok = (t->lMinFlag = static_cast<ZelUint8 *>(ZelAllocatorAllocate(a, t->bins))) != nullptr;
    if (ok) ok = (t->storedMinima = static_cast<ZelFloat32 *>(ZelAllocatorAllocate(a, floats * t->subWindowCount))) != nullptr;
    if (!ok) {
        ZEL_LOG_ERROR(zelAudioBgnTrackerLogCategory, kFile, "can't allocate memory.");
        FreeMemory(t);
        return false;
    }
    for (ZelFloat32 **p : list) std::memset(*p, 0, floats);
    return true;
}

// The smoothing of each bin's power, its moments and its inverse degrees of freedom.
void SmoothBins(ZelUint32 n, ZelFloat32 alphaScale, ZelFloat32 alphaFloor, const ZelFloat32 *__restrict noise,
                const ZelFloat32 *__restrict input, ZelFloat32 *__restrict smoothed, ZelFloat32 *__restrict alpha,
                ZelFloat32 *__restrict first, ZelFloat32 *__restrict second, ZelFloat32 *__restrict qInv)
{
    for (ZelUint32 k = 0; k < n; ++k) {
        // Both values are from the previous frame. The noise must not be zero, which the 1e-9
        // added to each input ensures for bins without power.
        const ZelFloat32 r = smoothed[k] / noise[k] - 1.0f;
        // Smoothing is strongest while the power sits at the noise level and weakens as it
        // departs: r = 0 keeps alphaScale whole, r = 3 leaves a tenth of it, before the floor
        // applies.
        ZelFloat32 a = alphaScale / (r * r + 1.0f);
        a = std::max(a, alphaFloor);
        alpha[k] = a;
        const ZelFloat32 p = a * smoothed[k] + (1.0f - a) * input[k];
        smoothed[k] = p;
        const ZelFloat32 beta = std::min(a * a, 0.8f);
        const ZelFloat32 m1 = beta * first[k] + (1.0f - beta) * p;
        const ZelFloat32 m2 = beta * second[k] + (1.0f - beta) * p * p;
        first[k] = m1;
        second[k] = m2;
        // m2 - m1 * m1 is the variance of the smoothed power; over twice the squared noise power
        // it becomes the inverse equivalent degrees of freedom.
        ZelFloat32 q = (m2 - m1 * m1) / (2.0f * noise[k] * noise[k]);
        q = q >= kQInvLow ? q : kQInvLow; // also a NaN
        qInv[k] = std::min(q, kQInvHigh);
    }
}

// Each bin's bias factors and its running minima, marking the bins whose minimum moved.
void TrackMinima(ZelUint32 n, ZelFloat32 biasC, ZelFloat32 biasD, ZelFloat32 biasV, ZelFloat32 twoMD, ZelFloat32 twoMV,
                 const ZelFloat32 *__restrict smoothed, const ZelFloat32 *__restrict qInv, ZelFloat32 *__restrict biasMin,
                 ZelFloat32 *__restrict biasMinSub, ZelFloat32 *__restrict actMin, ZelFloat32 *__restrict actMinSub,
                 ZelUint8 *__restrict kMod)
{
    for (ZelUint32 k = 0; k < n; ++k) {
        const ZelFloat32 qEq = 1.0f / qInv[k];
        // twoMD is negative, so the divisor is Q_eq - 2 M. With 38 frames per sub-window and qInv
        // at 0.0714, biasMinSub is 1 + 14.8 / (14.006 - 1.6), about 2.19.
        biasMin[k] = 1.0f + biasD / (qEq + twoMD);
        biasMinSub[k] = 1.0f + biasV / (qEq + twoMV);
    }
    for (ZelUint32 k = 0; k < n; ++k) kMod[k] = smoothed[k] * biasMin[k] * biasC < actMin[k] ? 1 : 0;
    for (ZelUint32 k = 0; k < n; ++k) {
        if (kMod[k] == 0) continue;
        actMin[k] = smoothed[k] * biasMin[k] * biasC;
        // actMinSub has no comparison of its own but follows the mark set from actMin, so both
        // minima come from the same frame.
        actMinSub[k] = smoothed[k] * biasMinSub[k] * biasC;
    }
}

void MainProcessingMartin(ZelAudioBackgroundNoiseTracker *t)
{
    const ZelUint32 K = t->bins;
    const ZelFloat32 *Y = t->inputPower;
    ZelFloat32 *P = t->smoothedPower, *sigma = t->noisePower;
    // The first frame after a Reset seeds power, noise and moments, since the later steps divide
    // by the noise. It leaves the minima and subWindowCounter alone.
    if (t->frameCount == 0) {
        for (ZelUint32 k = 0; k < K; ++k) {
            sigma[k] = P[k] = t->firstMoment[k] = Y[k];
            t->secondMoment[k] = Y[k] * Y[k];
        }
        ++t->frameCount;
        return;
    }
    // Y is the new frame while P and sigma still hold the last one's results, so the sums must be
    // taken before SmoothBins overwrites P.
    double sumY = 0, sumP = 0, sumSigma = 0;
    for (ZelUint32 k = 0; k < K; ++k) {
        sumY += Y[k];
        sumP += P[k];
        sumSigma += sigma[k];
    }
    const ZelFloat32 ratio = static_cast<ZelFloat32>(sumP / sumSigma);
    t->powerRatio = ratio;
    const double rc = sumP / sumY - 1.0;
    const ZelFloat32 alphaTilde = static_cast<ZelFloat32>(1.0 / (rc * rc + 1.0));
    // Reacts to sudden level changes: if total P is twice total Y, rc is 1 and alphaTilde 0.5,
    // raised here to 0.7. From its start at 1, alphaC thus stays between 0.7 and 1.
    t->alphaC = 0.7f * t->alphaC + 0.3f * std::max(alphaTilde, 0.7f);
    const ZelFloat32 alphaFloor = std::min(std::pow(ratio, t->alphaMinExponent), 0.3f);

    // The per-bin steps are written element by element, each bin's arithmetic in the same order
    // as one bin alone, so that they run on vectors; the mean is summed in order afterwards.
    SmoothBins(K, 0.96f * t->alphaC, alphaFloor, sigma, Y, P, t->alpha, t->firstMoment, t->secondMoment, t->qInv);
    double sumQInv = 0;
    for (ZelUint32 k = 0; k < K; ++k) sumQInv += t->qInv[k];
    t->meanQInv = static_cast<ZelFloat32>(sumQInv / K);
    t->biasC = 1.0f + 2.12f * std::sqrt(t->meanQInv);
    TrackMinima(K, t->biasC, t->biasD, t->biasV, t->twoMD, t->twoMV, P, t->qInv, t->biasMin, t->biasMinSub, t->actMin,
                t->actMinSub, t->kMod);
    ++t->frameCount;

    if (t->subWindowCounter < t->subWindowLength) {
        if (t->subWindowCounter > 1) {
            for (ZelUint32 k = 0; k < K; ++k) {
                if (t->kMod[k]) t->lMinFlag[k] = 1;
                // pMinU takes the result too, so within a sub-window the estimate can fall at once
                // but not rise; only the recomputation at the sub-window's end can lift it.
                sigma[k] = std::min(t->actMinSub[k], t->pMinU[k]);
                t->pMinU[k] = sigma[k];
            }
        }
        ++t->subWindowCounter;
        return;
    }
    // The last frame of a sub-window files its minimum in a ring of rows, one per sub-window, over
    // the oldest row. Rows not yet written hold kLargest and don't affect the minimum.
    ZelFloat32 *slot = t->storedMinima + std::size_t{t->writeSlot} * K;
    for (ZelUint32 k = 0; k < K; ++k) {
        if (t->kMod[k]) t->lMinFlag[k] = 0;
        slot[k] = t->actMin[k];
    }
    for (ZelUint32 k = 0; k < K; ++k) {
        ZelFloat32 m = kLargest;
        for (ZelUint32 u = 0; u < t->subWindowCount; ++u) m = std::min(m, t->storedMinima[std::size_t{u} * K + k]);
        t->pMinU[k] = m;
    }
    const ZelFloat32 mq = t->meanQInv;
    t->noiseSlopeLimit = mq < 0.03f ? 8 : mq < 0.05f ? 4 : mq < 0.06f ? 2 : 1;
    const ZelFloat32 limit = static_cast<ZelFloat32>(t->noiseSlopeLimit);
    for (ZelUint32 k = 0; k < K; ++k) {
        if (t->lMinFlag[k] && t->actMinSub[k] < limit * t->pMinU[k] && t->actMinSub[k] > t->pMinU[k])
            slot[k] = t->actMinSub[k];
        t->lMinFlag[k] = 0;
        // The next sub-window searches afresh; with the old minima kept, the estimate could never
        // rise.
        t->actMin[k] = t->actMinSub[k] = kLargest;
    }
    t->subWindowCounter = 1;
    t->writeSlot = (t->writeSlot + 1) % t->subWindowCount;
}

} // namespace

extern "C" {

ZelAudioBackgroundNoiseTracker *ZelAudioBackgroundNoiseTrackerConstruct(ZelAudioBackgroundNoiseTracker *t, ZelUint32 rate,
                                                                        ZelFloat32 windowSeconds, ZelFloat32 frameMs,
                                                                        ZelUint32 bins, ZelAllocator *allocator)
{
    *t = ZelAudioBackgroundNoiseTracker{};
    t->sampleRate = rate;
    t->windowSeconds = windowSeconds;
    t->frameMs = frameMs;
    t->bins = bins;
    t->allocator = allocator;
    const double ms = static_cast<double>(windowSeconds) * 1000.0;
    // Aims at 20 sub-windows: 3 s at 4 ms gives 3000 / 80 = 37.5, rounded to 38 frames each, 760
    // in all.
    double v = std::floor(ms / (static_cast<double>(frameMs) * 20.0) + 0.5);
    double u = 20;
    // A window too short for that gets 4-frame sub-windows and as many as fit: 0.2 s at 4 ms gives
    // v = 3 and ends up here. The negated test also catches a NaN, for which std::max then makes u
    // 1.
    if (!(v > 3)) {
        v = 4;
        u = std::max(1.0, std::ceil(ms / (static_cast<double>(frameMs) * 4.0) - 0.5));
    }
    t->subWindowLength = static_cast<ZelUint32>(v);
    t->subWindowCount = static_cast<ZelUint32>(u);
    t->windowLength = t->subWindowLength * t->subWindowCount;
    if (!AllocateMemory(t)) {
        ZEL_LOG_ERROR(zelAudioBgnTrackerLogCategory, kFile, "background noise object can't allocate the memory it needs.");
        *t = ZelAudioBackgroundNoiseTracker{};
        return nullptr;
    }
    ZelAudioBackgroundNoiseTrackerReset(t);
    return t;
}

// Restarts the estimate in the same arrays. The power and noise arrays aren't cleared, so the
// getters show old values until the next frame, which overwrites them because frameCount is 0.
void ZelAudioBackgroundNoiseTrackerReset(ZelAudioBackgroundNoiseTracker *t)
{
    const ZelUint32 K = t->bins;
    t->frameCount = 0;
    t->mD = MinimumBias(t->windowLength);
    t->mV = MinimumBias(t->subWindowLength);
    t->biasD = static_cast<ZelFloat32>(t->windowLength - 1) * 2.0f * (1.0f - t->mD);
    t->biasV = static_cast<ZelFloat32>(t->subWindowLength - 1) * 2.0f * (1.0f - t->mV);
    t->twoMD = -2.0f * t->mD;
    t->twoMV = -2.0f * t->mV;
    t->alphaC = 1.0f;
    t->alphaMinExponent = t->frameMs / 64.0f;
    std::fill_n(t->firstMoment, K, 0.0f);
    std::fill_n(t->secondMoment, K, 0.0f);
    std::fill_n(t->kMod, K, ZelUint8{0});
    std::fill_n(t->lMinFlag, K, ZelUint8{0});
    std::fill_n(t->pMinU, K, 0.0f);
    std::fill_n(t->actMin, K, kLargest);
    std::fill_n(t->actMinSub, K, kLargest);
    std::fill_n(t->storedMinima, std::size_t{K} * t->subWindowCount, kLargest);
    t->writeSlot = 0;
    // Starting at the last position makes the second frame close a sub-window, which puts a real
    // minimum in pMinU. Starting at 1 would let its zeros become the noise estimate that
    // SmoothBins divides by.
    t->subWindowCounter = t->subWindowLength;
}

void ZelAudioBackgroundNoiseTrackerDestruct(ZelAudioBackgroundNoiseTracker *t)
{
    FreeMemory(t);
    *t = ZelAudioBackgroundNoiseTracker{};
}

ZelAudioBackgroundNoiseTracker *ZelAudioBackgroundNoiseTrackerInsertDataFloat32(ZelAudioBackgroundNoiseTracker *t,
                                                                                ZelFloat32 *power, ZelUint32 count)
{
    // Checked before power is touched. A destructed tracker has 0 bins and would match a count of
    // 0, hence the null test.
    if (count != t->bins || t->inputPower == nullptr) {
        ZEL_LOG_ERROR(zelAudioBgnTrackerLogCategory, kFile, "input length is not correct.");
        return nullptr;
    }
    for (ZelUint32 k = 0; k < count; ++k) {
        power[k] += 1e-9f;
        t->inputPower[k] = power[k];
    }
    MainProcessingMartin(t);
    return t;
}

const ZelFloat32 *ZelAudioBackgroundNoiseTrackerGetSmoothedPower(const ZelAudioBackgroundNoiseTracker *t)
{
    // This is the live array: the next insert changes its values and Destruct frees it.
    return t->smoothedPower;
}

const ZelFloat32 *ZelAudioBackgroundNoiseTrackerGetNoisePower(const ZelAudioBackgroundNoiseTracker *t) { return t->noisePower; }

} // extern "C"
