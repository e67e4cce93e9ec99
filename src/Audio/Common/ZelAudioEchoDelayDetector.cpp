/*
 * Estimates by how many frames the near signal trails the far signal, by comparing which frequency
 * bands are active in each. Every accepted frame is reduced to two bit masks, which go into ring
 * histories. A running score per candidate delay then measures how well the near mask matches the
 * far mask of that many frames ago. While playback is present and active enough, the current delay
 * moves towards the best score. Independently of this, the power accumulator sums power bins into
 * bands. Construction ends with a reset, which gives the allocated arrays their first contents.
 */
#include "Audio/Common/ZelAudioEchoDelayDetector.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "Audio/Common/ZelAudio.h"
#include "Os/ZelLog.h"

namespace {

constexpr const char *kFile = "Audio/Common/ZelAudioEchoDelayDetector";

template <typename T> T *AllocateArray(ZelAllocator *a, std::size_t n)
{
    return static_cast<T *>(ZelAllocatorAllocate(a, n * sizeof(T)));
}

template <typename T> void FreeArray(ZelAllocator *a, T *&p, std::size_t n)
{
    if (p != nullptr) ZelAllocatorDeallocate(a, p, n * sizeof(T));
    p = nullptr;
}

// The far history reaches back beyond the scoring window by the number of delays. The sum is
// formed in size_t so it cannot wrap at 32 bits.
std::size_t FarEntries(const ZelAudioEchoDelayDetector *x) { return std::size_t{x->history} + x->delays; }

// Also cleans up after a construction that stopped halfway, which relies on the record having been
// zeroed first. The array sizes come from history and delays, so these must not change after
// allocation.
void FreeAll(ZelAudioEchoDelayDetector *x)
{
    ZelAllocator *a = x->allocator;
    FreeArray(a, x->nearHistory, x->history);
    FreeArray(a, x->farHistory, FarEntries(x));
    FreeArray(a, x->scores, x->delays);
    FreeArray(a, x->scoreHistory, std::size_t{x->delays} * x->history);
    ZelAudioSlidingStatisticsDestruct(&x->nearActivity);
    ZelAudioSlidingStatisticsDestruct(&x->farActivity);
}

// On failure the arrays already obtained stay in the record, and the caller releases them with
// FreeAll.
bool AllocateMemory(ZelAudioEchoDelayDetector *x)
{
    ZelAllocator *a = x->allocator;
    x->nearHistory = AllocateArray<ZelUint32>(a, x->history);
    x->farHistory = AllocateArray<ZelUint32>(a, FarEntries(x));
    x->scores = AllocateArray<ZelFloat32>(a, x->delays);
    x->scoreHistory = AllocateArray<ZelFloat32>(a, std::size_t{x->delays} * x->history);
    if (x->nearHistory == nullptr || x->farHistory == nullptr || x->scores == nullptr || x->scoreHistory == nullptr) {
        ZEL_LOG_ERROR(zelAudioEchoDelayDetectorLogCategory, kFile, "problems allocating memory.\n");
        return false;
    }
    return true;
}

// The playback mask of d frames before the newest.
ZelUint32 FarMaskAt(const ZelAudioEchoDelayDetector *x, ZelUint32 d)
{
    // farPosition is the next slot to write, so the newest mask lies one before it. Adding n keeps
    // the unsigned difference from going below zero: with 10 entries, position 2 and d = 3 the
    // index is (2 + 10 - 1 - 3) % 10 = 8.
    const std::size_t n = FarEntries(x);
    return x->farHistory[(x->farPosition + n - 1 - d) % n];
}

} // namespace

extern "C" {

ZelAudioPowerAccumulator *ZelAudioPowerAccumulatorConstruct(ZelAudioPowerAccumulator *x, ZelUint32 bandCount,
                                                            ZelUint32 binsPerBand, ZelAllocator *allocator)
{
    *x = ZelAudioPowerAccumulator{bandCount, binsPerBand, 1, nullptr, allocator};
    if (bandCount != 0) {
        x->bands = AllocateArray<ZelFloat32>(allocator, bandCount);
        if (x->bands == nullptr) {
            ZEL_LOG_ERROR(zelAudioEchoDelayDetectorLogCategory, kFile, "problem with memory allocation.\n");
            return nullptr;
        }
        std::memset(x->bands, 0, std::size_t{bandCount} * sizeof(ZelFloat32));
    }
    return x;
}

void ZelAudioPowerAccumulatorDestruct(ZelAudioPowerAccumulator *x) { FreeArray(x->allocator, x->bands, x->bandCount); }

// The result points to the accumulator's own array and is overwritten by the next call.
const ZelFloat32 *ZelAudioPowerAccumulatorCalculateBins(ZelAudioPowerAccumulator *x, const ZelFloat32 *power,
                                                        ZelUint32 count)
{
    if (std::size_t{count} < std::size_t{x->bandCount} * x->binsPerBand) {
        ZEL_LOG_ERROR(zelAudioEchoDelayDetectorLogCategory, kFile, "input power array not sufficiently long enough.\n");
        return nullptr;
    }
    for (ZelUint32 i = 0; i < x->bandCount; ++i) {
        const ZelFloat32 *p = power + x->startBin + std::size_t{i} * x->binsPerBand;
        ZelFloat32 sum = 0.0f;
        for (ZelUint32 j = 0; j < x->binsPerBand; ++j) sum += p[j];
        x->bands[i] = sum;
    }
    return x->bands;
}

ZelAudioEchoDelayDetector *ZelAudioEchoDelayDetectorConstruct(ZelAudioEchoDelayDetector *x, ZelUint32 history,
                                                              ZelUint32 delays, ZelUint32 bandCount,
                                                              ZelAllocator *allocator)
{
    std::memset(static_cast<void *>(x), 0, sizeof *x);
    // Each band is one bit of a 32-bit mask.
    if (bandCount > ZEL_AUDIO_ECHO_DELAY_DETECTOR_MAX_BANDS) {
        ZEL_LOG_ERROR(zelAudioEchoDelayDetectorLogCategory, kFile, "max num bins can be 32.\n");
        return nullptr;
    }
    x->history = history;
    x->delays = delays;
    x->bandCount = bandCount;
    x->allocator = allocator;
    // Zero history or delays is refused here; both rings use their length as a divisor. Once a
    // step fails, the later ones are skipped.
    bool ok = history != 0 && delays != 0 && AllocateMemory(x);
    ok = ok && ZelAudioSlidingStatisticsConstruct(&x->nearActivity, history, allocator) != nullptr;
    ok = ok && ZelAudioSlidingStatisticsConstruct(&x->farActivity, history + delays, allocator) != nullptr;
    if (!ok) {
        ZEL_LOG_ERROR(zelAudioEchoDelayDetectorLogCategory, kFile, "can't allocate memory for time delay detector.\n");
        FreeAll(x);
        std::memset(static_cast<void *>(x), 0, sizeof *x);
        return nullptr;
    }
    ZelAudioEchoDelayDetectorReset(x);
    return x;
}

void ZelAudioEchoDelayDetectorDestruct(ZelAudioEchoDelayDetector *x)
{
    FreeAll(x);
    std::memset(static_cast<void *>(x), 0, sizeof *x);
}

void ZelAudioEchoDelayDetectorReset(ZelAudioEchoDelayDetector *x)
{
    std::memset(x->nearHistory, 0, std::size_t{x->history} * sizeof(ZelUint32));
    std::fill_n(x->farHistory, FarEntries(x), ~ZelUint32(0));
    x->nearPosition = x->farPosition = 0;
    ZelAudioSlidingStatisticsReset(&x->nearActivity);
    ZelAudioSlidingStatisticsReset(&x->farActivity);
    // The running scores and the stored values they are sums of must be cleared together, or the
    // later subtractions would not balance.
    std::memset(x->scores, 0, std::size_t{x->delays} * sizeof(ZelFloat32));
    std::memset(x->scoreHistory, 0, std::size_t{x->delays} * x->history * sizeof(ZelFloat32));
    x->ringPosition = 0;
    x->farActivitySum = 0;
    x->farPeak = 0.0f;
    x->currentDelay = 0;
    x->gapLength = x->accumulatedGap = 0;
    x->playbackPresent = false;
    x->gapRunning = false;
    x->warmUp = true;
}

ZelBool ZelAudioEchoDelayDetectorInsertBins(ZelAudioEchoDelayDetector *x, const ZelFloat32 *nearPower,
                                            const ZelFloat32 *nearNoise, const ZelFloat32 *farPower,
                                            const ZelFloat32 *farNoise, ZelUint32 count)
{
    if (count != x->bandCount) {
        ZEL_LOG_WARNING(zelAudioEchoDelayDetectorLogCategory, kFile, "wrong number of input bins.\n");
        return false;
    }
    // Without playback the far mask stays 0 but is still stored, so both histories advance by one
    // entry per frame.
    x->playbackPresent = farPower != nullptr && farNoise != nullptr;
    ZelUint32 nearMask = 0, farMask = 0;
    for (ZelUint32 b = 0; b < count; ++b) {
        // A band is active when its power is strictly above a multiple of its noise. With noise 2,
        // the near band needs more than 8 and the far band more than 32.
        if (nearPower[b] > 4.0f * nearNoise[b]) nearMask |= ZelUint32(1) << b;
        if (x->playbackPresent && farPower[b] > 16.0f * farNoise[b]) farMask |= ZelUint32(1) << b;
    }
    x->nearHistory[x->nearPosition] = nearMask;
    x->nearPosition = (x->nearPosition + 1) % x->history;
    // Stored before scoring, so that delay 0 compares the two masks of this same frame.
    x->farHistory[x->farPosition] = farMask;
    x->farPosition = ZelUint32((x->farPosition + 1) % FarEntries(x));

    ZelAudioSlidingStatisticsInsert(&x->nearActivity, ZelFloat32(std::popcount(nearMask)), nullptr);
    ZelAudioSlidingStatisticsInsert(&x->farActivity, ZelFloat32(std::popcount(farMask)), nullptr);
    x->farActivitySum = ZelUint32(ZelAudioSlidingStatisticsGetSum(&x->farActivity));

    // Matching active bands weigh 16, matching quiet bands 1.
    const ZelUint32 bandMask = count == 32 ? ~ZelUint32(0) : (ZelUint32(1) << count) - 1;
    // With 8 bands, near mask 00000011 and far mask 00000110 share one active band and five quiet
    // ones, giving 16 + 5 = 21. The band mask keeps unused high bits from counting as quiet; 32
    // bands are handled apart because shifting a 32-bit value by 32 is undefined.
    for (ZelUint32 d = 0; d < x->delays; ++d) {
        ZelFloat32 *slot = x->scoreHistory + std::size_t{d} * x->history + x->ringPosition;
        // The slot holds the value from history frames ago. Removing it before the new one is
        // added keeps the score a sum over the window without adding everything up again.
        x->scores[d] -= *slot;
        const ZelUint32 far = FarMaskAt(x, d);
        const ZelFloat32 s =
            ZelFloat32(16 * std::popcount(nearMask & far) + std::popcount(~nearMask & ~far & bandMask));
        *slot = s;
        x->scores[d] += s;
    }
    x->ringPosition = (x->ringPosition + 1) % x->history;

    if (x->playbackPresent) {
        // The first frame with playback closes a gap and adds its length to the accumulated total.
        if (x->gapRunning) {
            ZEL_LOG_WARNING(zelAudioVoiceProcessingLogCategory, kFile, "drift length %u frames ended.", x->gapLength);
            x->accumulatedGap += x->gapLength;
            x->gapRunning = false;
            x->gapLength = 0;
            if (x->accumulatedGap > 8)
                ZEL_LOG_WARNING(zelAudioEchoDelayDetectorLogCategory, kFile, "reset detector for large drifting.");
        }
        const ZelFloat32 activity = ZelFloat32(x->farActivitySum);
        // The peak decays slowly so that it can follow quieter playback. The factor also applies
        // to a new maximum: activity 1200 gives a peak of 1199.88, so the test for activity at or
        // above the peak holds for that frame.
        x->farPeak = std::max(x->farPeak, activity) * 0.9999f;
        // Once ended, the warm-up returns only with a reset.
        if (x->farPeak > 1000.0f) x->warmUp = false;
        // Below half the peak there is too little playback to compare, and the delay stays as it
        // is.
        if (activity > 0.5f * x->farPeak) {
            ZelUint32 best = 0;
            for (ZelUint32 d = 1; d < x->delays; ++d)
                if (x->scores[d] > x->scores[best]) best = d;
            // A jump to any delay needs activity at the peak and, after the warm-up, a score more
            // than 1.2 times the current one: over 120 against 100.
            if ((x->warmUp || x->scores[best] > 1.2f * x->scores[x->currentDelay]) && activity >= x->farPeak) {
                x->currentDelay = best;
            } else {
                // Otherwise the delay moves by at most 3 frames, clamped to the valid range; from
                // delay 1 the search covers 0 to 4 if that many exist. An equal score does not
                // displace the current delay.
                const ZelUint32 first = x->currentDelay >= 3 ? x->currentDelay - 3 : 0;
                const ZelUint32 last = std::min(x->delays - 1, x->currentDelay + 3);
                ZelUint32 chosen = x->currentDelay;
                for (ZelUint32 d = first; d <= last; ++d)
                    if (x->scores[d] > x->scores[chosen]) chosen = d;
                x->currentDelay = chosen;
            }
        }
    } else {
        // Without playback the delay is kept, and the length of the gap is counted until playback
        // returns.
        ++x->gapLength;
        if (!x->gapRunning) {
            ZEL_LOG_WARNING(zelAudioVoiceProcessingLogCategory, kFile, "drift started.");
            x->gapRunning = true;
        }
    }
    return true;
}

ZelUint32 ZelAudioEchoDelayDetectorGetDelay(const ZelAudioEchoDelayDetector *x) { return x->currentDelay; }

} // extern "C"
