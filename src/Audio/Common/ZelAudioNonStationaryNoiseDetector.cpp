/*
 * Decides frame by frame whether the background noise is changing, from a band level in dB, an
 * aperiodicity value and a voice flag. InsertSegment measures these from an audio segment, picks
 * one of two threshold sets by how much recent speech was voiced, and passes them to InsertData,
 * which keeps the history and gives the verdict. A valley in the level restarts the statistics
 * from that point by replaying the rings. Counts and holds are in frames, so segments must arrive
 * in order, one per advance. The setter at the end belongs to the suppressor state instead.
 */
#include "Audio/Common/ZelAudioNonStationaryNoiseDetector.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "Audio/Common/ZelAudio.h"
#include "Os/ZelLog.h"

namespace {

constexpr const char *kFile = "Audio/Common/ZelAudioNonStationaryNoiseDetector";

// The set that clears a frame more easily: a mean aperiodicity up to 0.2 or a stable run of 4
// frames is enough, and one low current value may stand in for the mean.
void SetModeA(ZelAudioNonStationaryNoiseDetector *d)
{
    d->aperiodicityThreshold = 0.2f;
    d->stabilityThreshold = 4;
    d->useCurrent = true;
}

// The stricter set, used when few recent speech frames were voiced: clearing takes a mean of at
// most 0.1 or a stable run of 64 frames.
void SetModeB(ZelAudioNonStationaryNoiseDetector *d)
{
    d->aperiodicityThreshold = 0.1f;
    d->stabilityThreshold = 64;
    d->useCurrent = false;
}

// Mode A holds from here until the voicing window has filled up again. With rewind false the write
// position stays where it is.
void Reset(ZelAudioNonStationaryNoiseDetector *d, bool rewind)
{
    d->framesSinceValley = 0;
    d->speechRun = 0;
    d->decision = false;
    d->hold = 0;
    d->firstCall = true;
    d->lastAperiodicity = d->meanAperiodicity = 1.0f;
    SetModeA(d);
    std::fill_n(d->timeBuffer, d->frameSamples, 0.0f);
    ZelAudioTurningPointDetectorReset(&d->turningPoints);
    ZelAudioPitchDetectorReset(&d->pitch);
    ZelAudioExtremeValuesReset(&d->smallestAperiodicities);
    // The sum is maintained by differences, so window and sum must be cleared together.
    std::fill_n(d->voicedWindow, d->framesPerSecond, ZelUint8{0});
    d->voicedSum = 0;
    d->voicedPosition = 0;
    d->voicedFilled = false;
    if (rewind) d->writePosition = 0;
}

// Works on a partly built detector, since members that were never reached are null from the
// memset. The sizes come from the struct, so this has to run before the struct is zeroed.
void FreeAll(ZelAudioNonStationaryNoiseDetector *d)
{
    ZelAllocator *a = d->allocator;
    const std::size_t ring = d->ringSize;
    if (d->voiceRing != nullptr) ZelAllocatorDeallocate(a, d->voiceRing, ring);
    if (d->aperiodicityRing != nullptr) ZelAllocatorDeallocate(a, d->aperiodicityRing, ring * sizeof(ZelFloat32));
    if (d->levelRing != nullptr) ZelAllocatorDeallocate(a, d->levelRing, ring * sizeof(ZelFloat32));
    if (d->timeBuffer != nullptr) ZelAllocatorDeallocate(a, d->timeBuffer, std::size_t{d->frameSamples} * sizeof(ZelFloat32));
    if (d->voicedWindow != nullptr) ZelAllocatorDeallocate(a, d->voicedWindow, d->framesPerSecond);
    if (d->turningPoints.ring != nullptr) ZelAudioTurningPointDetectorDestruct(&d->turningPoints);
    if (d->smallestAperiodicities.values != nullptr) ZelAudioExtremeValuesDestruct(&d->smallestAperiodicities);
    if (d->pitch.signalHistory != nullptr) ZelAudioPitchDetectorDestruct(&d->pitch);
    if (d->stableRun.values != nullptr) ZelAudioStableRunTrackerDestruct(&d->stableRun);
    d->voiceRing = d->voicedWindow = nullptr;
    d->aperiodicityRing = d->levelRing = d->timeBuffer = nullptr;
}

// Rebuilds the statistics as if they had begun at the valley, age frames back. The current frame,
// already stored at writePosition, is left out because InsertData adds it right afterwards.
void StartFromValley(ZelAudioNonStationaryNoiseDetector *d, ZelUint32 age)
{
    d->framesSinceValley = 0;
    d->speechRun = 0;
    d->aperiodicityCount = 0;
    d->lastAperiodicity = d->meanAperiodicity = 1.0f;
    ZelAudioExtremeValuesReset(&d->smallestAperiodicities);
    const ZelUint32 ring = d->ringSize;
    // Walks from oldest to newest, so lastAperiodicity ends up with the most recent voice frame.
    // The cap keeps the walk from coming round to the current slot.
    for (ZelUint32 back = std::min(age, ring - 1); back >= 1; --back) {
        // Adding ring first keeps the unsigned value from wrapping: position 3, 5 back in a ring
        // of 101 is slot 99.
        const ZelUint32 i = (d->writePosition + ring - back) % ring;
        if (!d->voiceRing[i]) continue;
        d->lastAperiodicity = d->aperiodicityRing[i];
        ZelAudioExtremeValuesInsert(&d->smallestAperiodicities, d->aperiodicityRing[i]);
        ++d->aperiodicityCount;
        ++d->speechRun;
    }
}

} // namespace

extern "C" {

// Tolerates a rise more than a fall, both limits included: -60 to -55 dB is stable, -60 to -64 is
// not. The stable run tracker receives it as a callback.
ZelBool ZelAudioNonStationaryNoiseDetectorLevelIsStable(ZelFloat32 oldLevel, ZelFloat32 newLevel)
{
    const ZelFloat32 rise = newLevel - oldLevel;
    return rise >= -3.0f && rise <= 6.0f;
}

ZelAudioNonStationaryNoiseDetector *ZelAudioNonStationaryNoiseDetectorConstruct(ZelAudioNonStationaryNoiseDetector *d,
                                                                                ZelUint32 historyMs, ZelUint32 sampleRate,
                                                                                ZelUint32 frameMs, ZelUint32 advanceMs,
                                                                                ZelUint32 lowHz, ZelUint32 highHz,
                                                                                ZelAllocator *allocator)
{
    std::memset(static_cast<void *>(d), 0, sizeof *d);
    if (advanceMs == 0 || sampleRate == 0) return nullptr;
    d->allocator = allocator;
    // A history of 1000 ms at a 10 ms advance gives 101 slots: 100 earlier frames and the current
    // one.
    d->ringSize = historyMs / advanceMs + 1;
    d->framesPerSecond = 1000 / advanceMs;
    d->frameSamples = sampleRate * frameMs / 1000;
    d->advanceSamples = sampleRate * advanceMs / 1000;
    // The zero test must come before the modulo, which would otherwise divide by zero. An advance
    // above 1000 ms makes framesPerSecond zero and is refused too.
    if (d->advanceSamples == 0 || d->frameSamples % d->advanceSamples != 0 || d->framesPerSecond == 0) {
        ZEL_LOG_ERROR(zelAudioNoiseSuppressionLogCategory, kFile, "framelength should be an integer multiple of advance.");
        std::memset(static_cast<void *>(d), 0, sizeof *d);
        return nullptr;
    }
    d->fftLength = std::bit_ceil(std::max<ZelUint32>(d->frameSamples, 1));
    // Turns Hz into a bin, rounding down: 300 Hz at 16000 Hz with an FFT length of 512 is 9.6, so
    // bin 9. The 64-bit product cannot wrap.
    d->firstLevelBin = static_cast<ZelUint32>(std::uint64_t{lowHz} * d->fftLength / sampleRate);
    d->lastLevelBin = static_cast<ZelUint32>(std::uint64_t{highHz} * d->fftLength / sampleRate);
    // At 16000 Hz with a 10 ms advance the four limits are 8, 25, 25 and 10 frames: a twelfth of a
    // second, two quarters and a tenth.
    d->voicedThreshold = d->framesPerSecond / 12;
    d->speechHold = sampleRate / (4 * d->advanceSamples);
    d->restartCount = 250 / advanceMs;
    d->longSpeechCount = sampleRate / (10 * d->advanceSamples);
    const std::size_t ring = d->ringSize;
    bool ok = (d->voiceRing = static_cast<ZelUint8 *>(ZelAllocatorAllocate(allocator, ring))) != nullptr;
    if (ok) ok = (d->aperiodicityRing = static_cast<ZelFloat32 *>(ZelAllocatorAllocate(allocator, ring * sizeof(ZelFloat32)))) != nullptr;
    if (ok) ok = (d->levelRing = static_cast<ZelFloat32 *>(ZelAllocatorAllocate(allocator, ring * sizeof(ZelFloat32)))) != nullptr;
    if (ok)
        ok = (d->timeBuffer = static_cast<ZelFloat32 *>(
                  ZelAllocatorAllocate(allocator, std::size_t{d->frameSamples} * sizeof(ZelFloat32)))) != nullptr;
    if (ok) ok = (d->voicedWindow = static_cast<ZelUint8 *>(ZelAllocatorAllocate(allocator, d->framesPerSecond))) != nullptr;
    if (ok) ok = ZelAudioTurningPointDetectorConstruct(&d->turningPoints, d->ringSize, 20.0f, allocator) != nullptr;
    // The capacity of five matches the cap on the number of values that InsertData averages.
    if (ok) ok = ZelAudioExtremeValuesConstruct(&d->smallestAperiodicities, false, 5, allocator) != nullptr;
    if (ok)
        ok = ZelAudioPitchDetectorConstruct(&d->pitch, sampleRate, 50, 500, d->frameSamples, d->advanceSamples, allocator) != nullptr;
    if (ok)
        ok = ZelAudioStableRunTrackerConstruct(&d->stableRun, d->ringSize, ZelAudioNonStationaryNoiseDetectorLevelIsStable,
                                               allocator) != nullptr;
    if (!ok) {
        FreeAll(d);
        std::memset(static_cast<void *>(d), 0, sizeof *d);
        return nullptr;
    }
    std::memset(d->voiceRing, 0, ring);
    std::fill_n(d->aperiodicityRing, ring, 0.0f);
    std::fill_n(d->levelRing, ring, 0.0f);
    // Slots not yet written must never win the maximum over the last three levels.
    std::fill_n(d->recentLevels, 3, -FLT_MAX);
    d->recentSlot = 0;
    d->previousLevel = 0.0f;
    d->aperiodicityCount = 0;
    // Needs all the parts in place, because it resets the detectors inside them as well.
    Reset(d, true);
    d->enabled = true;
    return d;
}

void ZelAudioNonStationaryNoiseDetectorDestruct(ZelAudioNonStationaryNoiseDetector *d)
{
    FreeAll(d);
    std::memset(static_cast<void *>(d), 0, sizeof *d);
}

// Only the step from off to on resets; calling it on an enabled detector keeps the history.
ZelBool ZelAudioNonStationaryNoiseDetectorEnable(ZelAudioNonStationaryNoiseDetector *d)
{
    if (d->enabled) return true;
    d->enabled = true;
    Reset(d, false);
    return true;
}

ZelBool ZelAudioNonStationaryNoiseDetectorDisable(ZelAudioNonStationaryNoiseDetector *d)
{
    d->enabled = false;
    return true;
}

ZelBool ZelAudioNonStationaryNoiseDetectorIsEnabled(const ZelAudioNonStationaryNoiseDetector *d) { return d->enabled; }

// A disabled detector accepts any segment and reports false. A wrong frame length returns false
// and leaves the output unwritten.
ZelBool ZelAudioNonStationaryNoiseDetectorInsertSegment(ZelAudioNonStationaryNoiseDetector *d, const ZelAudioSegment *s,
                                                        ZelBool *nonStationary)
{
    if (!d->enabled) {
        *nonStationary = false;
        return true;
    }
    if (s->frameLength != d->frameSamples) return false;
    const ZelUint32 n = d->frameSamples, adv = d->advanceSamples;
    // Slides the frame by one advance: with 320 and 160 samples the second half moves to the front
    // and 160 new ones follow. The ranges may overlap, hence memmove.
    std::memmove(d->timeBuffer, d->timeBuffer + adv, std::size_t{n - adv} * sizeof(ZelFloat32));
    std::memcpy(d->timeBuffer + (n - adv), s->timeSignal, std::size_t{adv} * sizeof(ZelFloat32));
    // The band is cut at the segment's spectrum.
    const ZelUint32 last = std::min(d->lastLevelBin, s->bins);
    double sum = 0;
    for (ZelUint32 k = d->firstLevelBin; k < last; ++k) sum += s->unsuppressedPower[k];
    // The logarithm of zero is not finite, so an empty or silent band repeats the previous level.
    const ZelFloat32 level = sum > 0 ? static_cast<ZelFloat32>(10.0 * std::log10(sum)) : d->previousLevel;
    d->previousLevel = level;
    ZelAudioPitchDetectorInsertSamples(&d->pitch, d->timeBuffer + (n - adv), adv);
    const ZelFloat32 a = ZelAudioPitchDetectorGetPeriodicity(&d->pitch), f = d->pitch.pitch;
    // Frames without voice get 1.1, which lies above every threshold here, so they can neither
    // count as voiced nor clear the decision by themselves.
    const ZelFloat32 e = s->voiceDecision ? a : 1.1f;
    // The window moves only on voice frames, so it covers a second's worth of speech frames and
    // not of elapsed time.
    if (s->voiceDecision) {
        const ZelUint8 voiced = f > 80.0f && f < 500.0f && e < 0.15f;
        // The outgoing entry has to be subtracted before its slot is overwritten.
        d->voicedSum = d->voicedSum - d->voicedWindow[d->voicedPosition] + voiced;
        d->voicedWindow[d->voicedPosition] = voiced;
        d->voicedPosition = (d->voicedPosition + 1) % d->framesPerSecond;
        if (d->voicedPosition == 0) d->voicedFilled = true;
        if (d->voicedFilled) {
            if (d->voicedSum > d->voicedThreshold)
                SetModeA(d);
            else
                SetModeB(d);
        }
    }
    // The voicing window above followed voiceDecision, whereas the statistics follow the segment's
    // second decision.
    return ZelAudioNonStationaryNoiseDetectorInsertData(d, s->secondVoiceDecision, level, e, nonStationary);
}

// The frame is stored first, then a valley may rebuild the statistics, and only then is the frame
// itself counted and judged. If the turning point detector fails, the output stays unwritten and
// the write position does not move.
ZelBool ZelAudioNonStationaryNoiseDetectorInsertData(ZelAudioNonStationaryNoiseDetector *d, ZelBool v, ZelFloat32 level,
                                                     ZelFloat32 e, ZelBool *nonStationary)
{
    d->firstCall = false;
    const ZelUint32 w = d->writePosition;
    d->voiceRing[w] = v;
    d->aperiodicityRing[w] = e;
    d->levelRing[w] = level;
    d->speechRun = v ? d->speechRun + 1 : 0;
    d->recentLevels[d->recentSlot] = level;
    d->recentSlot = (d->recentSlot + 1) % 3;
    // The maximum hides short dips from the run tracker: -60, -75, -61 gives -60.
    const ZelFloat32 m = std::max({d->recentLevels[0], d->recentLevels[1], d->recentLevels[2]});
    const ZelUint32 stable = ZelAudioStableRunTrackerPush(&d->stableRun, m);
    ZelBool found = false, peak = false;
    ZelUint32 age = 0;
    if (!ZelAudioTurningPointDetectorInsert(&d->turningPoints, level, &found, &peak, &age)) return false;
    // Only a valley restarts the statistics; a peak just counts as one more frame.
    if (found && !peak)
        StartFromValley(d, age);
    else
        ++d->framesSinceValley;
    if (v) {
        // With a limit of 25, the 26th voice frame drops the old minima and becomes the first of a
        // new batch.
        if (++d->aperiodicityCount > d->restartCount) {
            ZelAudioExtremeValuesReset(&d->smallestAperiodicities);
            d->aperiodicityCount = 1;
        }
        ZelAudioExtremeValuesInsert(&d->smallestAperiodicities, e);
    }
    // With no voice frame counted yet there is nothing to average, and the earlier decision
    // stands.
    if (d->aperiodicityCount > 0) {
        // A count of 3 averages three values, a count of 40 the five smallest.
        const ZelUint32 used = std::min<ZelUint32>(d->aperiodicityCount, 5);
        const ZelFloat32 *smallest = ZelAudioExtremeValuesGetValues(&d->smallestAperiodicities);
        ZelFloat32 t = 0;
        for (ZelUint32 i = 0; i < used; ++i) t += smallest[i];
        t /= static_cast<ZelFloat32>(used);
        // Lets a sudden drop act at once: with mean 0.3 and last 0.28, a current 0.18 replaces the
        // mean and passes the 0.2 limit. Both old values must be compared before they are
        // overwritten below.
        if (d->useCurrent && e < d->lastAperiodicity && e < d->meanAperiodicity) t = e;
        d->meanAperiodicity = t;
        d->lastAperiodicity = e;
        if (t <= d->aperiodicityThreshold) {
            d->decision = false;
            // After a longer stretch of voice, the next quarter second of positive decisions is
            // masked.
            if (d->aperiodicityCount > d->longSpeechCount) d->hold = d->speechHold;
        } else if ((v ? stable : 0) < d->stabilityThreshold) {
            // A frame without voice counts as a stable run of zero, so it always falls below the
            // threshold and ends up here.
            d->decision = true;
        } else {
            // Aperiodic, but the level has been steady long enough; the next four positive
            // decisions are masked.
            d->decision = false;
            d->hold = 4;
        }
    }
    // The ring can no longer reach back to the last valley: with 101 slots this happens at 100
    // frames. Everything starts over and the frame is reported as not changing.
    if (d->framesSinceValley + 1 >= d->ringSize) {
        *nonStationary = false;
        Reset(d, true);
        ZEL_LOG_INFO(zelAudioNoiseSuppressionLogCategory, kFile, "NonStationary Noise Detector: too many frames since last extrema.");
        return true;
    }
    d->writePosition = (d->writePosition + 1) % d->ringSize;
    // A strongly periodic current frame overrides the averages above.
    if (e < 0.1f) d->decision = false;
    *nonStationary = d->decision;
    // The hold is spent only on positive frames and hides the result from the caller, while the
    // stored decision stays true.
    if (d->decision && d->hold > 0) {
        *nonStationary = false;
        --d->hold;
    }
    return true;
}

// A null suppressor, a level outside 0 to 1 or a NaN, which fails both comparisons, changes
// nothing.
void ZelAudioNSSetNsLevel(ZelAudioNS *suppressor, ZelFloat32 level)
{
    if (suppressor != nullptr && level >= 0.0f && level <= 1.0f) {
        ZelMutexLock(&suppressor->mutex);
        suppressor->level = level;
        ZelMutexUnlock(&suppressor->mutex);
    }
    ZEL_LOG_INFO(zelAudioProcessingLogCategory, kFile, "ns level set to: %.2f", static_cast<double>(level));
}

} // extern "C"
