/*
 * Scales each frame by a gain that is carried from frame to frame. ZelAudioAgcAdjustVolume
 * measures a filtered copy: on speech the voice value decides whether the copy's power enters the
 * level windows, whose levels then steer the gain; on non-speech the gain decays instead. Both
 * paths end in the same peak limit and multiplication. A 0 in noiseGainMultiplier, set by measured
 * speech, tells the next non-speech frame to compute a new decay. Construct obtains all memory up
 * front and shares ResetState with reset and switching on, and FreeAll with destruct.
 */
#include "Audio/Common/ZelAudioAgc.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Audio/Common/ZelAudio.h"
#include "Os/ZelLog.h"

namespace {

constexpr const char *kFile = "Audio/Common/ZelAudioAgc";
constexpr ZelUint32 kLevelWindows = 3;

// Second-order high-pass with a double zero at 0 Hz: b0, b1, b2, a0, a1, a2 and the gain. At
// 16 kHz a1 puts the pole pair at about 215 Hz with radius 0.9201, as the other rates imply.
struct Weighting {
    ZelUint32 rate;
    ZelFloat32 section[6];
    // Brings the response at half the sampling rate to 1: at 16 kHz, 4 / (1 + 1.8336 + 0.8465) *
    // 0.9201 is 1.00.
    ZelFloat32 gain;
};
constexpr Weighting kWeightings[] = {
    {16000, {1, -2, 1, 1, -1.8336f, 0.8465f}, 0.9201f},
    {24000, {1, -2, 1, 1, -1.889f, 0.8949f}, 0.946f},
    {32000, {1, -2, 1, 1, -1.9167f, 0.9201f}, 0.9592f},
    {48000, {1, -2, 1, 1, -1.9445f, 0.946f}, 0.9726f},
};

void ResetState(ZelAudioAgc *agc)
{
    ZelAudioSlidingStatisticsReset(&agc->voiceValues);
    for (ZelUint32 i = 0; i < kLevelWindows; ++i) ZelAudioSlidingStatisticsReset(&agc->levelStatistics[i]);
    ZelAudioBiquadCascadeReset(&agc->filter);
    agc->filterActive = true;
    agc->gain = 1.0f;
}

// Also works on a partly built object: Construct zeroes everything first, so a null pointer marks
// what was not yet obtained. The windows are destructed before the array holding them is freed.
void FreeAll(ZelAudioAgc *agc)
{
    ZelAllocator *a = agc->allocator;
    if (agc->levelStatistics != nullptr) {
        for (ZelUint32 i = 0; i < kLevelWindows; ++i)
            if (agc->levelStatistics[i].values != nullptr) ZelAudioSlidingStatisticsDestruct(&agc->levelStatistics[i]);
        ZelAllocatorDeallocate(a, agc->levelStatistics, kLevelWindows * sizeof(ZelAudioSlidingStatistics));
    }
    if (agc->voiceValues.values != nullptr) ZelAudioSlidingStatisticsDestruct(&agc->voiceValues);
    if (agc->levels != nullptr) ZelAllocatorDeallocate(a, agc->levels, kLevelWindows * sizeof(ZelFloat32));
    if (agc->work != nullptr) ZelAllocatorDeallocate(a, agc->work, std::size_t{agc->samplesPerFrame} * sizeof(ZelFloat32));
    ZelAudioBiquadCascadeDestruct(&agc->filter);
    agc->levelStatistics = nullptr;
    agc->levels = agc->work = nullptr;
}

} // namespace

extern "C" {

ZelAudioAgc *ZelAudioAgcConstruct(ZelAudioAgc *agc, ZelUint32 rate, ZelUint32 frameMs, ZelAllocator *allocator)
{
    std::memset(static_cast<void *>(agc), 0, sizeof *agc);
    const Weighting *weighting = nullptr;
    for (const Weighting &w : kWeightings)
        if (w.rate == rate) weighting = &w;
    if (weighting == nullptr) {
        ZEL_LOG_ERROR(zelAudioAgcLogCategory, kFile, "unsupported sampling rate: %u", rate);
        return nullptr;
    }
    if (frameMs == 0) return nullptr;
    agc->allocator = allocator;
    agc->sampleRate = rate;
    agc->frameMs = frameMs;
    agc->targetLevel = 0.09765625f;
    agc->samplesPerFrame = rate * frameMs / 1000;
    agc->enabled = true;
    bool ok = ZelAudioSlidingStatisticsConstruct(&agc->voiceValues, 600000 / frameMs, allocator) != nullptr;
    if (ok) {
        agc->levelStatistics = static_cast<ZelAudioSlidingStatistics *>(
            ZelAllocatorAllocate(allocator, kLevelWindows * sizeof(ZelAudioSlidingStatistics)));
        ok = agc->levelStatistics != nullptr;
        // FreeAll looks at all three entries even if the loop below stops early, so unbuilt ones
        // must read as null.
        if (ok) std::memset(static_cast<void *>(agc->levelStatistics), 0, kLevelWindows * sizeof(ZelAudioSlidingStatistics));
    }
    // Shortest first, as ZelAudioAgcAdjustVolume expects; at 4 ms a frame they hold 250, 1250 and
    // 7500 values.
    const ZelUint32 windowsMs[kLevelWindows] = {1000, 5000, 30000};
    for (ZelUint32 i = 0; ok && i < kLevelWindows; ++i)
        ok = ZelAudioSlidingStatisticsConstruct(&agc->levelStatistics[i], windowsMs[i] / frameMs, allocator) != nullptr;
    if (ok) ok = (agc->levels = static_cast<ZelFloat32 *>(ZelAllocatorAllocate(allocator, kLevelWindows * sizeof(ZelFloat32)))) != nullptr;
    if (ok)
        ok = (agc->work = static_cast<ZelFloat32 *>(
                  ZelAllocatorAllocate(allocator, std::size_t{agc->samplesPerFrame} * sizeof(ZelFloat32)))) != nullptr;
    if (ok) ok = ZelAudioBiquadCascadeConstruct(&agc->filter, 1, 1, allocator) != nullptr;
    if (!ok) {
        FreeAll(agc);
        std::memset(static_cast<void *>(agc), 0, sizeof *agc);
        return nullptr;
    }
    std::fill_n(agc->levels, kLevelWindows, 0.0f);
    ZelAudioBiquadCascadeSetCoefficients(&agc->filter, weighting->gain, weighting->section);
    agc->noiseGainMultiplier = 0.0f;
    ResetState(agc);
    return agc;
}

void ZelAudioAgcDestruct(ZelAudioAgc *agc)
{
    FreeAll(agc);
    std::memset(static_cast<void *>(agc), 0, sizeof *agc);
}

ZelBool ZelAudioAgcReset(ZelAudioAgc *agc)
{
    ResetState(agc);
    return true;
}

// History is cleared only on a change from off to on, so switching on twice keeps the gain.
ZelBool ZelAudioAgcSetEnabled(ZelAudioAgc *agc, ZelBool on)
{
    if (agc->enabled == on) return true;
    if (on) ResetState(agc);
    agc->enabled = on;
    return true;
}

ZelBool ZelAudioAgcGetEnabled(const ZelAudioAgc *agc, ZelBool *on)
{
    *on = agc->enabled;
    return true;
}

ZelBool ZelAudioAgcAdjustVolume(ZelAudioAgc *agc, ZelFloat32 *samples, ZelUint32 count, ZelBool speech, ZelFloat32 voiceValue)
{
    if (!agc->enabled) return true;
    const ZelUint32 n = agc->samplesPerFrame;
    if (count != n) {
        ZEL_LOG_ERROR(zelAudioAgcLogCategory, kFile, "input number of samples should be %u", n);
        return false;
    }
    std::memcpy(agc->work, samples, std::size_t{n} * sizeof(ZelFloat32));
    if (agc->filterActive) ZelAudioBiquadCascadeProcess(&agc->filter, agc->work, n);
    ZelFloat32 peak = 0.0f;
    for (ZelUint32 i = 0; i < n; ++i) peak = std::max(peak, std::fabs(samples[i]));
    ZelFloat32 displaced = 0.0f;
    if (speech) {
        // A new highest voice value discards the older measurements. It then becomes the only
        // entry, equals the mean and so is measured itself.
        if (voiceValue > ZelAudioSlidingStatisticsGetMax(&agc->voiceValues)) {
            ZelAudioSlidingStatisticsReset(&agc->voiceValues);
            for (ZelUint32 i = 0; i < kLevelWindows; ++i) ZelAudioSlidingStatisticsReset(&agc->levelStatistics[i]);
        }
        ZelAudioSlidingStatisticsInsert(&agc->voiceValues, voiceValue, &displaced);
        if (voiceValue >= ZelAudioSlidingStatisticsGetMean(&agc->voiceValues)) {
            ZelFloat32 power = 0.0f;
            for (ZelUint32 i = 0; i < n; ++i) power += agc->work[i] * agc->work[i];
            power /= static_cast<ZelFloat32>(n);
            const ZelFloat32 limit = peak > 1.0f ? 2.0f * peak * peak : 2.0f;
            // Written as a negation so that NaN counts as divergence too. Up to a peak of 1 the
            // limit is 2; a peak of 1.5 gives 4.5. The filter then stays off until ResetState, and
            // this frame does not enter the level windows.
            if (!(power <= limit)) {
                ZEL_LOG_WARNING(zelAudioAgcLogCategory, kFile, "fsos filter is blowing up, not using it.");
                ZelAudioBiquadCascadeReset(&agc->filter);
                agc->filterActive = false;
            } else {
                for (ZelUint32 i = 0; i < kLevelWindows; ++i) {
                    ZelAudioSlidingStatisticsInsert(&agc->levelStatistics[i], power, &displaced);
                    agc->levels[i] = std::sqrt(std::max(ZelAudioSlidingStatisticsGetMean(&agc->levelStatistics[i]), 0.0f));
                }
                const ZelFloat32 shortest = agc->levels[0];
                // The longest window within a factor of 4 of the 1 s level becomes the reference.
                // With 0.1, 0.05 and 0.02 for 1, 5 and 30 s, 0.1 > 4 * 0.02 rules out 30 s, and 5
                // s is taken.
                auto near = [&](ZelFloat32 level) { return !(shortest > 4.0f * level) && !(shortest < 0.25f * level); };
                const ZelFloat32 reference = near(agc->levels[2]) ? agc->levels[2] : near(agc->levels[1]) ? agc->levels[1] : shortest;
                // At most 3 % up or 10 % down per frame, and never above 8. A reference of 0 gives
                // infinity, which the 3 % step then bounds.
                ZelFloat32 gain = std::min(agc->targetLevel / reference, 1.03f * agc->gain);
                gain = std::max(gain, 0.9f * agc->gain);
                agc->gain = std::min(gain, 8.0f);
                agc->noiseGainMultiplier = 0.0f;
            }
        }
    } else {
        if (agc->noiseGainMultiplier == 0.0f) {
            // The gain to the power of -frameMs / 1000, so that one second of frames multiplies up
            // to 1 / gain: from 2 at 4 ms, 0.99723 over 250 frames gives 0.5. A gain of 1 or less
            // gives exactly 1, and the step below leaves it alone.
            agc->noiseGainMultiplier = std::pow(1.0f / std::max(agc->gain, 1.0f), static_cast<ZelFloat32>(agc->frameMs) / 1000.0f);
            ZEL_LOG_DEBUG(zelAudioAgcLogCategory, kFile, "noise gain multiplier is now: %.8f",
                          static_cast<double>(agc->noiseGainMultiplier));
        }
        if (agc->noiseGainMultiplier < 1.0f) agc->gain = std::max(agc->noiseGainMultiplier * agc->gain, 1.0f);
    }
    // Uses the unfiltered peak, after either path. The lowered gain is kept, so later frames start
    // from it. The condition avoids dividing by zero on a silent frame.
    if (peak > 0.0f) agc->gain = std::min(agc->gain, 0.9f / peak);
    for (ZelUint32 i = 0; i < n; ++i) samples[i] *= agc->gain;
    return true;
}

} // extern "C"
