/*
 * Wraps the echo canceller core with ownership, locking, switches and the measurement of clock
 * drift. Far-end segments are handed to the core and counted; each near-end segment takes that
 * count, updates the drift estimate and is then processed in place. The estimate may schedule a
 * one-frame correction, which the far-end side passes to the core with its next segment. The count
 * and the correction travel between the two sides as atomics, while the setters and the reset take
 * the mutex.
 */
#include "Audio/Common/ZelAudioAec.h"

#include <cstdlib>
#include <cstring>

#include "Audio/Common/ZelAudio.h"
#include "Os/ZelAssert.h"
#include "Os/ZelLog.h"

namespace {

constexpr const char *kFile = "Audio/Common/ZelAudioAec";
// One size serves allocation, clearing and release, so the three cannot disagree: 2500 counts, or
// 10000 bytes with a four-byte int.
constexpr ZelSizeT kWindowBytes = AEC_SKEW_WINDOW * sizeof(int);

// Works on a half-built object too: whatever was not obtained is still null and is skipped. A core
// found here has been constructed, because the constructor stores it only after that succeeded.
void FreeAll(ZelAudioAec *aec)
{
    ZelAllocator *a = aec->allocator;
    if (aec->core != nullptr) {
        aecInternalDestruct(aec->core);
        ZelAllocatorDeallocate(a, aec->core, sizeof(AecInternal));
    }
    if (aec->farCountWindow != nullptr) ZelAllocatorDeallocate(a, aec->farCountWindow, kWindowBytes);
    if (aec->blockWindow != nullptr) ZelAllocatorDeallocate(a, aec->blockWindow, kWindowBytes);
    aec->core = nullptr;
    aec->farCountWindow = aec->blockWindow = nullptr;
}

// The caller holds the mutex, and the core and both windows must exist. The switches and the level
// survive; the drift history, the count and any scheduled correction go.
void ResetLocked(ZelAudioAec *aec)
{
    aec->nearBlockCount = 0;
    aecInternalReset(aec->core);
    std::memset(aec->farCountWindow, 0, kWindowBytes);
    std::memset(aec->blockWindow, 0, kWindowBytes);
    aec->farCountPosition = aec->blockPosition = 0;
    aec->farCountSum = aec->blockSum = 0;
    aec->clockSkewRateFast = 0;
    aec->correctionPeriod = aec->driftSign = aec->periodInUse = aec->blocksSinceCorrection = 0;
    __atomic_store_n(&aec->farSegmentsSinceNear, 0, __ATOMIC_SEQ_CST);
    __atomic_store_n(&aec->pendingCorrection, 0, __ATOMIC_SEQ_CST);
}

// The segment's half length when it fits the canceller (8 ms, keeping its raw samples, a
// transform of its own length); 0 otherwise, which stops the process below.
int FrameSize(const ZelAudioAec *aec, const ZelAudioSegment *s)
{
    const ZelUint32 n = s->frameLength;
    // With a core whose F is 64, a segment of 128 samples gives 64; one of 129 or of 256 gives 0.
    if (n % 2 != 0 || s->fftLength != n || !s->keepRaw || int(n / 2) != aec->core->F) return 0;
    return int(n / 2);
}

} // namespace

extern "C" {

ZelAudioAec *ZelAudioAecConstruct(ZelAudioAec *aec, int rate, int channels, int workingFreq, int channels2,
                                  ZelAllocator *allocator)
{
    (void)rate;
    (void)channels;
    (void)channels2;
    // The zeroed pointers are what lets FreeAll tell which parts were obtained when a later step
    // fails.
    std::memset(static_cast<void *>(aec), 0, sizeof *aec);
    if (ZelMutexConstruct(&aec->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return nullptr;
    aec->allocator = allocator;
    aec->workingFreq = workingFreq;
    aec->enabled = false;
    aec->level = 1.0f / 3.0f;
    auto *core = static_cast<AecInternal *>(ZelAllocatorAllocate(allocator, sizeof(AecInternal)));
    bool ok = core != nullptr;
    if (ok && !aecInternalConstruct(core, workingFreq, allocator)) {
        // A core that failed to construct is released here and never stored, so FreeAll does not
        // destruct it.
        ZelAllocatorDeallocate(allocator, core, sizeof(AecInternal));
        ok = false;
    }
    if (ok) {
        aec->core = core;
        aec->farCountWindow = static_cast<int *>(ZelAllocatorAllocate(allocator, kWindowBytes));
        aec->blockWindow = aec->farCountWindow != nullptr ? static_cast<int *>(ZelAllocatorAllocate(allocator, kWindowBytes)) : nullptr;
        // The second window is tried only when the first was obtained, so this one test covers
        // both.
        ok = aec->blockWindow != nullptr;
    }
    if (!ok) {
        FreeAll(aec);
        ZelMutexDestruct(&aec->mutex);
        return nullptr;
    }
    AecLock lock(&aec->mutex);
    ResetLocked(aec);
    return aec;
}

void ZelAudioAecDestruct(ZelAudioAec *aec)
{
    if (aec == nullptr) return;
    {
        // The inner block ends the lock before the mutex itself is destructed. The ZelAudioAec
        // memory stays with the caller.
        AecLock lock(&aec->mutex);
        FreeAll(aec);
    }
    ZelMutexDestruct(&aec->mutex);
}

void ZelAudioAecReset(ZelAudioAec *aec)
{
    if (aec == nullptr) return;
    AecLock lock(&aec->mutex);
    ResetLocked(aec);
}

void ZelAudioAecEnable(ZelAudioAec *aec)
{
    if (aec == nullptr) return;
    AecLock lock(&aec->mutex);
    // Atomic although the mutex is held, because ZelAudioAecIsEnabled reads the flag without
    // locking.
    __atomic_store_n(&aec->enabled, ZelBool(true), __ATOMIC_SEQ_CST);
}

void ZelAudioAecDisable(ZelAudioAec *aec)
{
    if (aec == nullptr) return;
    AecLock lock(&aec->mutex);
    __atomic_store_n(&aec->enabled, ZelBool(false), __ATOMIC_SEQ_CST);
}

ZelBool ZelAudioAecIsEnabled(ZelAudioAec *aec)
{
    return aec != nullptr && __atomic_load_n(&aec->enabled, __ATOMIC_SEQ_CST);
}

void ZelAudioAecEnableNs(ZelAudioAec *aec)
{
    if (aec == nullptr) return;
    AecLock lock(&aec->mutex);
    __atomic_store_n(&aec->core->nsEnabled, ZelBool(true), __ATOMIC_SEQ_CST);
}

void ZelAudioAecDisableNs(ZelAudioAec *aec)
{
    if (aec == nullptr) return;
    AecLock lock(&aec->mutex);
    __atomic_store_n(&aec->core->nsEnabled, ZelBool(false), __ATOMIC_SEQ_CST);
}

ZelBool ZelAudioAecIsNsEnabled(ZelAudioAec *aec)
{
    return aec != nullptr && __atomic_load_n(&aec->core->nsEnabled, __ATOMIC_SEQ_CST);
}

void ZelAudioAecSetLevel(ZelAudioAec *aec, ZelFloat32 level)
{
    // Written as a negated range so that a NaN, for which both comparisons are false, is refused
    // as well.
    if (aec == nullptr || !(level >= 0.0f && level <= 1.0f)) return;
    AecLock lock(&aec->mutex);
    aec->level = level;
    aec->core->echoSuppressionLevel = level;
    ZEL_LOG_INFO(zelAudioAecLogCategory, kFile, "aec level set to: %.2f", double(level));
}

void ZelAudioAecSetNsLevel(ZelAudioAec *aec, ZelFloat32 level)
{
    if (aec == nullptr) return;
    AecLock lock(&aec->mutex);
    aec->core->nsLevel = level;
    ZEL_LOG_INFO(zelAudioAecLogCategory, kFile, "aec ns level set to: %.2f", double(level));
}

ZelBool ZelAudioAecProcSpkFp(ZelAudioAec *aec, ZelAudioSegment *segment)
{
    if (aec == nullptr || !ZelAudioAecIsEnabled(aec)) return true;
    const int frameSize = FrameSize(aec, segment);
    ZEL_ASSERT(frameSize == 64 || frameSize == 128, kFile);
    // Reached only while cancellation is on, so segments that arrive while it is off do not enter
    // the drift count.
    __atomic_fetch_add(&aec->farSegmentsSinceNear, 1, __ATOMIC_SEQ_CST);
    // The core gets the correction and returns what is left of it. If 1 went in and 0 came back,
    // the 1 is cleared only if it is still there; a -1 stored in between makes the exchange fail
    // and remains.
    int pending = __atomic_load_n(&aec->pendingCorrection, __ATOMIC_SEQ_CST);
    const int left = addFrameToFarendBuffer(aec->core, segment->rawSpectrum, segment->spectrum,
                                            segment->voiceDecision ? 1 : 0, pending);
    // A correction scheduled by the near-end side meanwhile stays pending.
    if (left != pending)
        __atomic_compare_exchange_n(&aec->pendingCorrection, &pending, left, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return true;
}

ZelBool ZelAudioAecProcMicFp(ZelAudioAec *aec, ZelAudioSegment *segment)
{
    if (aec == nullptr) return true;
    const bool enabled = ZelAudioAecIsEnabled(aec);
    if (!enabled && !ZelAudioAecIsNsEnabled(aec)) return true;
    const int frameSize = FrameSize(aec, segment);
    ZEL_ASSERT(frameSize == 64 || frameSize == 128, kFile);
    if (segment->silent) {
        // A silent microphone block is not processed, but its time passes for the far end too.
        if (enabled) {
            clockSkewEstimate(aec, __atomic_exchange_n(&aec->farSegmentsSinceNear, 0, __ATOMIC_SEQ_CST));
            AecSkipBlock(aec->core);
            ++aec->nearBlockCount;
        }
        return true;
    }
    if (enabled) {
        // Reading and zeroing are one step, so a far-end segment arriving at this moment is
        // counted either now or for the next block. The block counter rises only afterwards, so
        // the estimate sees the number of earlier blocks.
        clockSkewEstimate(aec, __atomic_exchange_n(&aec->farSegmentsSinceNear, 0, __ATOMIC_SEQ_CST));
        const int result = AecProcessBlock(aec->core, segment->rawTimeData, segment->spectrum,
                                           segment->voiceDecision ? 1 : 0, segment->silent ? 1 : 0);
        ++aec->nearBlockCount;
        if (result == -1 && segment->voiceDecision) segment->voiceDecision = false;
    } else {
        // With suppression alone there is no far end to compare with, so the drift windows are
        // left as they are.
        NsGainInterpolate(aec->core, segment->rawTimeData, segment->spectrum, segment->voiceDecision ? 1 : 0);
        ++aec->nearBlockCount;
    }
    return true;
}

// Keeps running sums over the last 2500 near-end blocks, smooths their relative difference into a
// rate, and turns that rate into a number of blocks between one-frame corrections.
void clockSkewEstimate(ZelAudioAec *aec, int farSegments)
{
    aec->farCountPosition = (aec->farCountPosition + 1) % AEC_SKEW_WINDOW;
    aec->blockPosition = (aec->blockPosition + 1) % AEC_SKEW_WINDOW;
    // The slot about to be overwritten holds the oldest count, so adding the difference keeps the
    // sum right without walking the window.
    aec->farCountSum += farSegments - aec->farCountWindow[aec->farCountPosition];
    aec->farCountWindow[aec->farCountPosition] = farSegments;
    aec->blockSum += 1 - aec->blockWindow[aec->blockPosition];
    aec->blockWindow[aec->blockPosition] = 1;
    if (aec->nearBlockCount > 4999) {
        // The smoothing spans roughly 500 blocks at first and 2500 once 10000 blocks have passed.
        // The divisor is at least 1, since this block has just been entered.
        const float alpha = aec->nearBlockCount < 10000 ? 0.998f : 0.9996f;
        float rate = alpha * aec->clockSkewRateFast +
                     (1.0f - alpha) * float(aec->blockSum - aec->farCountSum) / float(aec->blockSum);
        // Keeps the division below away from zero and its result, at most about 100 million,
        // within an int. An exact zero counts as positive.
        if (rate >= 0.0f && rate < 1e-8f) rate = 1e-8f;
        if (rate < 0.0f && rate > -1e-8f) rate = -1e-8f;
        aec->clockSkewRateFast = rate;
        // A settled rate of 0.0002 means about 5000 blocks between insertions, and -0.0002 the
        // same between removals. The period truncates to 0, and the sign with it, when the rate
        // lies below -1.
        const int period = int(1.0f / rate);
        aec->driftSign = period > 0 ? 1 : period < 0 ? -1 : 0;
        aec->correctionPeriod = std::abs(period);
    }
    // Small changes are ignored: with 5000 in use, 7000 is not taken over but 7501 is.
    if (std::abs(aec->periodInUse - aec->correctionPeriod) >= 2501) aec->periodInUse = aec->correctionPeriod;
    ++aec->blocksSinceCorrection;
    // The counted drift is acted on only while the delay estimator sees a trend too. Without one a
    // waiting correction is withdrawn, but the blocks keep counting, so one may be scheduled as
    // soon as a trend appears.
    if (aec->core->delayEstimator->driftTrend != 0) {
        if (aec->blocksSinceCorrection >= aec->periodInUse && aec->nearBlockCount >= 5000) {
            aec->blocksSinceCorrection = 0;
            __atomic_store_n(&aec->pendingCorrection, aec->driftSign, __ATOMIC_SEQ_CST);
        }
    } else {
        __atomic_store_n(&aec->pendingCorrection, 0, __ATOMIC_SEQ_CST);
    }
}

} // extern "C"
