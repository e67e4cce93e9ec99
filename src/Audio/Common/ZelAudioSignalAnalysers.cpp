/*
 * Four independent analysers of a value stream, all built alike: construction allocates the float
 * storage, values are then fed in, and results are returned by the feed or left in the struct. The
 * pitch detector compares its newest window with earlier ones, the extreme values stay in a sorted
 * list, the turning point detector rescans a ring addressed by absolute index, and the run tracker
 * moves the head of a ring forward. Construction must have succeeded before values are fed.
 * Destruction frees the storage and zeroes the struct.
 */
#include "Audio/Common/ZelAudioSignalAnalysers.h"

#include "Audio/Common/ZelAudioCommonInternal.h"
#include "Audio/Common/ZelAudioResamplerKernels.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

using zel::audio::kLargest;

ZelFloat32 *AllocateUnsetFloats(ZelAllocator *a, ZelUint32 n)
{
    return static_cast<ZelFloat32 *>(ZelAllocatorAllocate(a, std::size_t{n} * sizeof(ZelFloat32)));
}

using zel::audio::FreeFloats;

// Maps an absolute index to its ring slot. The index must lie from base to newest and less than
// ringLength past base. With base 5 in slot 3 of 8, index 11 is in slot (6 + 3) % 8 = 1.
ZelFloat32 &At(ZelAudioTurningPointDetector *d, ZelUint32 index)
{
    return d->ring[(index - d->base + d->baseSlot) % d->ringLength];
}

void MoveBase(ZelAudioTurningPointDetector *d, ZelUint32 index)
{
    // The slot is advanced by the distance from the old base, so it must be computed before base
    // changes.
    d->baseSlot = (d->baseSlot + (index - d->base)) % d->ringLength;
    d->base = index;
}

} // namespace

extern "C" {

ZelAudioPitchDetector *ZelAudioPitchDetectorConstruct(ZelAudioPitchDetector *d, ZelUint32 sampleRate, ZelUint32 lowestPitch,
                                                      ZelUint32 highestPitch, ZelUint32 frameLength, ZelUint32 advance,
                                                      ZelAllocator *allocator)
{
    *d = ZelAudioPitchDetector{};
    if (lowestPitch == 0 || highestPitch == 0 || advance == 0) return nullptr;
    // Low pitches have long periods, so the lowest pitch sets the largest lag: at 16000 Hz, 50 to
    // 500 Hz gives lags 320 down to 32. A quotient of 0 leaves no usable lag and is refused.
    const ZelUint32 maxLag = sampleRate / lowestPitch, minLag = sampleRate / highestPitch;
    if (maxLag == 0 || minLag == 0 || frameLength % advance != 0) return nullptr;
    d->allocator = allocator;
    d->maxLag = maxLag;
    d->minLag = minLag;
    d->historyLength = frameLength + maxLag;
    d->advance = advance;
    d->sampleRate = sampleRate;
    d->periodicity = 1.0f;
    d->signalHistory = AllocateUnsetFloats(allocator, d->historyLength);
    if (d->signalHistory != nullptr) d->energyHistory = AllocateUnsetFloats(allocator, d->historyLength);
    // energyHistory is still null from the zeroing above if the first allocation failed, so this
    // one test catches both failures.
    if (d->energyHistory == nullptr) {
        FreeFloats(allocator, d->signalHistory, d->historyLength);
        *d = ZelAudioPitchDetector{};
        return nullptr;
    }
    ZelAudioPitchDetectorReset(d);
    return d;
}

ZelBool ZelAudioPitchDetectorReset(ZelAudioPitchDetector *d)
{
    // Only the histories are cleared. The results of the last insertion stay readable until the
    // next one replaces them.
    std::memset(d->signalHistory, 0, std::size_t{d->historyLength} * sizeof(ZelFloat32));
    std::memset(d->energyHistory, 0, std::size_t{d->historyLength} * sizeof(ZelFloat32));
    return true;
}

void ZelAudioPitchDetectorDestruct(ZelAudioPitchDetector *d)
{
    FreeFloats(d->allocator, d->signalHistory, d->historyLength);
    FreeFloats(d->allocator, d->energyHistory, d->historyLength);
    *d = ZelAudioPitchDetector{};
}

ZelBool ZelAudioPitchDetectorInsertSamples(ZelAudioPitchDetector *d, const ZelFloat32 *samples, ZelUint32 count)
{
    if (count != d->advance || d->signalHistory == nullptr) return false;
    const ZelUint32 h = d->historyLength, maxLag = d->maxLag, w = h - maxLag;
    ZelFloat32 *x = d->signalHistory, *e = d->energyHistory;
    // Both histories slide by the same amount, so e[i] stays the square of x[i]. The ranges can
    // overlap, hence memmove.
    std::memmove(x, x + count, std::size_t{h - count} * sizeof(ZelFloat32));
    std::memmove(e, e + count, std::size_t{h - count} * sizeof(ZelFloat32));
    for (ZelUint32 i = 0; i < count; ++i) {
        x[h - count + i] = samples[i];
        e[h - count + i] = samples[i] * samples[i];
    }
    ZelFloat32 e0 = 0;
    // The energy of the newest window is summed afresh on every call, so rounding errors do not
    // build up from one call to the next.
    for (ZelUint32 i = maxLag; i < h; ++i) e0 += e[i];
    ZelFloat32 eTau = e0, sum = 0, best = 1.0f;
    ZelUint32 bestLag = 0, thresholdLag = 0;
    // The lags come in batches: their correlations from the vector kernel, each one the same
    // in-order sum over the window that a plain loop makes; then the running sums in lag order;
    // then the normalised differences element by element (on vectors, each the same division a
    // single lag makes); then the search in lag order.
    constexpr ZelUint32 kBatch = 64;
    ZelFloat32 correlations[kBatch], diffs[kBatch], sums[kBatch], lags[kBatch], normalised[kBatch];
    for (ZelUint32 first = 1; first <= maxLag; first += kBatch) {
        const ZelUint32 n = std::min(kBatch, maxLag - first + 1);
        zelAudioLagProducts(x + maxLag, w, first, n, correlations);
        for (ZelUint32 i = 0; i < n; ++i) {
            const ZelUint32 tau = first + i;
            // Moving the window one sample further back takes in one older square and lets go of
            // the newest one. With maxLag 320 and h 640, lag 1 adds e[319] and drops e[639]. Lags
            // must therefore be visited in order, starting at 1.
            eTau += e[maxLag - tau] - e[h - tau];
            // Expanding the sum of (x[i] - x[i - tau]) squared gives the two window energies less
            // twice the correlation.
            const ZelFloat32 diff = e0 + eTau - 2.0f * correlations[i];
            sum += diff;
            diffs[i] = diff;
            sums[i] = sum;
            lags[i] = static_cast<ZelFloat32>(tau);
        }
        // Each difference is divided by the mean of the differences up to its lag, so lag 1 gives
        // about 1 and a repeating signal dips towards 0 at its period. Digital silence gives 0 /
        // 0, a NaN, which fails the comparisons below and leaves the result unvoiced.
        for (ZelUint32 i = 0; i < n; ++i) normalised[i] = diffs[i] / (sums[i] / lags[i]);
        // Lags below minLag feed the running sum but cannot be chosen. With minLag 100, the batch
        // from 1 skips all 64 and the batch from 65 skips 35, so the search begins at lag 100.
        for (ZelUint32 i = first < d->minLag ? std::min(n, d->minLag - first) : 0; i < n; ++i) {
            if (normalised[i] < best) {
                best = normalised[i];
                bestLag = first + i;
                // The first value below 0.1 is bound to be a new best, so testing inside this
                // branch misses nothing. Lags start at 1, which frees 0 to mean none found.
                if (thresholdLag == 0 && normalised[i] < 0.1f) thresholdLag = first + i;
            }
        }
    }
    d->periodicity = best;
    d->voiced = best < 0.2f;
    const ZelUint32 chosen = thresholdLag != 0 ? thresholdLag : bestLag;
    const ZelFloat32 inf = std::numeric_limits<ZelFloat32>::infinity();
    d->pitchAtMinimum = bestLag != 0 ? static_cast<ZelFloat32>(d->sampleRate) / static_cast<ZelFloat32>(bestLag) : inf;
    d->pitch = chosen != 0 ? static_cast<ZelFloat32>(d->sampleRate) / static_cast<ZelFloat32>(chosen) : inf;
    return true;
}

ZelFloat32 ZelAudioPitchDetectorGetPeriodicity(const ZelAudioPitchDetector *d) { return d->periodicity; }

ZelAudioExtremeValues *ZelAudioExtremeValuesConstruct(ZelAudioExtremeValues *v, ZelBool largest, ZelUint32 count,
                                                      ZelAllocator *allocator)
{
    *v = ZelAudioExtremeValues{allocator, largest, count, nullptr};
    v->values = AllocateUnsetFloats(allocator, count);
    if (v->values == nullptr) {
        *v = ZelAudioExtremeValues{};
        return nullptr;
    }
    ZelAudioExtremeValuesReset(v);
    return v;
}

ZelBool ZelAudioExtremeValuesReset(ZelAudioExtremeValues *v)
{
    // The fillers are the worst possible finite values, so real input displaces them and the list
    // is sorted from the start.
    for (ZelUint32 i = 0; i < v->count; ++i) v->values[i] = v->largest ? -kLargest : kLargest;
    return true;
}

void ZelAudioExtremeValuesDestruct(ZelAudioExtremeValues *v)
{
    FreeFloats(v->allocator, v->values, v->count);
    *v = ZelAudioExtremeValues{};
}

ZelBool ZelAudioExtremeValuesInsert(ZelAudioExtremeValues *v, ZelFloat32 x)
{
    const ZelUint32 n = v->count;
    // Without this return, n - 1 would wrap around and index far outside the array.
    if (n == 0) return true;
    ZelFloat32 *s = v->values;
    // The last slot holds the weakest kept value, so most input on a long stream can be turned
    // away with one comparison.
    if (v->largest ? x < s[n - 1] : x > s[n - 1]) return true;
    ZelUint32 i = 0;
    while (i < n && !(v->largest ? x > s[i] : s[i] > x)) ++i;
    // Reached by a value equal to the last one, and by a NaN, for which all the comparisons are
    // false. Neither changes the list.
    if (i == n) return true;
    // The weakest value drops off the end. Keeping the largest, 7 put into 5, 1, filler goes to
    // slot 0 and leaves 7, 5, 1.
    std::memmove(s + i + 1, s + i, std::size_t{n - 1 - i} * sizeof(ZelFloat32));
    s[i] = x;
    return true;
}

const ZelFloat32 *ZelAudioExtremeValuesGetValues(const ZelAudioExtremeValues *v) { return v->values; }

ZelAudioTurningPointDetector *ZelAudioTurningPointDetectorConstruct(ZelAudioTurningPointDetector *d, ZelUint32 ringLength,
                                                                    ZelFloat32 delta, ZelAllocator *allocator)
{
    *d = ZelAudioTurningPointDetector{};
    if (ringLength == 0) return nullptr;
    d->allocator = allocator;
    d->delta = delta;
    d->ringLength = ringLength;
    d->ring = AllocateUnsetFloats(allocator, ringLength);
    if (d->ring == nullptr) {
        *d = ZelAudioTurningPointDetector{};
        return nullptr;
    }
    std::memset(d->ring, 0, std::size_t{ringLength} * sizeof(ZelFloat32));
    ZelAudioTurningPointDetectorReset(d);
    return d;
}

ZelBool ZelAudioTurningPointDetectorReset(ZelAudioTurningPointDetector *d)
{
    d->baseSlot = 0;
    d->writeSlot = 0;
    // The next insertion seeds all the search state from its own value, so nothing else needs
    // clearing here.
    d->restart = true;
    return true;
}

void ZelAudioTurningPointDetectorDestruct(ZelAudioTurningPointDetector *d)
{
    FreeFloats(d->allocator, d->ring, d->ringLength);
    *d = ZelAudioTurningPointDetector{};
}

ZelBool ZelAudioTurningPointDetectorInsert(ZelAudioTurningPointDetector *d, ZelFloat32 x, ZelBool *found, ZelBool *isPeak,
                                           ZelUint32 *age)
{
    *found = false;
    if (d->restart) {
        d->ring[0] = x;
        d->writeSlot = 1 % d->ringLength;
        d->baseSlot = 0;
        d->base = d->newest = d->minimumIndex = d->maximumIndex = 0;
        d->minimum = d->maximum = x;
        d->initial = true;
        d->restart = false;
        return true;
    }
    ++d->newest;
    d->ring[d->writeSlot] = x;
    d->writeSlot = (d->writeSlot + 1) % d->ringLength;
    ZelUint32 start = d->newest;
    if (d->initial) {
        // Until some value lies at least delta from an extreme, the direction is unknown, so both
        // extremes are tracked.
        if (x - d->minimum < d->delta && d->maximum - x < d->delta) {
            if (x < d->minimum) {
                d->minimum = x;
                d->minimumIndex = d->newest;
            } else if (x > d->maximum) {
                d->maximum = x;
                d->maximumIndex = d->newest;
            }
            const ZelUint32 earlier = d->minimumIndex < d->maximumIndex ? d->minimumIndex : d->maximumIndex;
            // The later scan starts no earlier than the older of the two extremes, so values
            // before it can be given up.
            if (earlier > d->base) MoveBase(d, earlier);
            return true;
        }
        d->initial = false;
        // If the indices differ, b is also base, so the comparison below is false and the search
        // starts with a valley. If no value has left the first one yet, the scan starts at x, and
        // its direction from the first value decides.
        const ZelUint32 b = d->minimumIndex == d->maximumIndex ? d->newest
                            : d->minimumIndex < d->maximumIndex ? d->minimumIndex
                                                                : d->maximumIndex;
        d->lookingForPeak = At(d, b) > At(d, d->base);
        d->threshold = d->delta;
        d->newSearch = true;
        start = b;
    }
    // Usually this visits just the newest value. It covers more after the initial phase ends or a
    // turning point sends it back.
    for (ZelUint32 p = start; p <= d->newest; ++p) {
        const ZelFloat32 value = At(d, p);
        if (d->newSearch) {
            d->candidate = value;
            d->scanned = 0;
            d->candidateOffset = 0;
            d->newSearch = false;
            continue;
        }
        ++d->scanned;
        if (d->lookingForPeak ? d->candidate - value < d->threshold : value - d->candidate < d->threshold) {
            // Equal values do not move the candidate, so a plateau is reported at its first value.
            if (d->lookingForPeak ? value > d->candidate : value < d->candidate) {
                d->candidate = value;
                d->candidateOffset = d->scanned;
            }
            continue;
        }
        // Steps back from p to the candidate. For 10, 25, 30, 5 searched from index 1 with delta
        // 20, the peak is at offset 2 and 5 is the third scanned, so c = 4 - (3 - 2) = 3.
        const ZelUint32 c = p - (d->scanned - d->candidateOffset);
        *found = true;
        *isPeak = d->lookingForPeak;
        *age = d->newest - c;
        d->lookingForPeak = !d->lookingForPeak;
        d->threshold = d->delta;
        d->newSearch = true;
        // Values after the turning point are scanned again for the opposite kind. c always
        // precedes p, so base never passes newest.
        MoveBase(d, c + 1);
        p = c; // the loop's increment continues the scan at c + 1
    }
    return true;
}

ZelAudioStableRunTracker *ZelAudioStableRunTrackerConstruct(ZelAudioStableRunTracker *t, ZelUint32 size,
                                                            ZelAudioStableRunKeep keep, ZelAllocator *allocator)
{
    *t = ZelAudioStableRunTracker{};
    if (size == 0) return nullptr;
    t->values = AllocateUnsetFloats(allocator, size);
    if (t->values == nullptr) return nullptr;
    // Head and newest both start at slot 0, so this zero counts as a value already pushed.
    std::memset(t->values, 0, std::size_t{size} * sizeof(ZelFloat32));
    t->allocator = allocator;
    t->size = size;
    t->keep = keep;
    return t;
}

void ZelAudioStableRunTrackerDestruct(ZelAudioStableRunTracker *t)
{
    FreeFloats(t->allocator, t->values, t->size);
    *t = ZelAudioStableRunTracker{};
}

ZelUint32 ZelAudioStableRunTrackerPush(ZelAudioStableRunTracker *t, ZelFloat32 x)
{
    t->newest = (t->newest + 1) % t->size;
    // Equal slots mean a single kept value, so a full ring gives up its oldest and a run ends at
    // size - 1.
    if (t->newest == t->head) t->head = (t->head + 1) % t->size;
    t->values[t->newest] = x;
    while (t->head != t->newest && !t->keep(t->values[t->head], x)) t->head = (t->head + 1) % t->size;
    // Adding size keeps the unsigned difference from wrapping: newest 2 and head 5 in a ring of 8
    // give 5.
    return (t->newest + t->size - t->head) % t->size;
}

} // extern "C"
