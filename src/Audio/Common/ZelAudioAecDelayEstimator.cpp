#include "Audio/Common/ZelAudioAecDelayEstimator.h"

#include <algorithm>
#include <cstring>

#include "Audio/Common/ZelAudioResamplerKernels.h"

namespace {

constexpr int kCandidates = AEC_DELAY_CANDIDATES;
constexpr int kBins = AEC_DELAY_BINS;
constexpr float kKeep = 0.9f;
constexpr float kNew = 1.0f - 0.9f; // the single-precision complement, as the weights were tuned

// Coherence of candidate d in the current slot, and the number of bins above 0.5.
int Score(AecDelayEstimator *e, int d)
{
    const int at = (e->writePosition + d) % kCandidates;
    int count = 0;
    for (int k = 0; k < kBins; ++k) {
        const float re = e->cross[d][k][0], im = e->cross[d][k][1];
        const float c = (re * re + im * im) / (e->farPower[at][k] * e->nearPower[k] + 1e-10f);
        e->coherence[d][k] = c;
        count += c > 0.5f;
    }
    e->counts[d][e->slot] = count;
    return count;
}

int Follow(AecDelayEstimator *e, int best)
{
    const int previous = e->estimate;
    e->estimate = best;
    if (best == previous - 1) {
        e->stepRun = std::max(e->stepRun - 1, -3);
    } else if (best == previous + 1) {
        e->stepRun = std::min(e->stepRun + 1, 3);
    } else {
        e->stepRun = 0;
    }
    if (e->stepRun == -3) {
        e->driftTrend = std::max(e->driftTrend - 1, -4);
        e->stepRun = 0;
    } else if (e->stepRun == 3) {
        e->driftTrend = std::min(e->driftTrend + 1, 4);
        e->stepRun = 0;
    }
    const int u = e->upperDelay;
    if (e->driftTrend <= -2 && best < u / 3) {
        e->driftTrend = -1;
        return u / 2;
    }
    if (e->driftTrend >= 2 && best > 2 * u / 3) {
        e->driftTrend = 1;
        return -u / 2;
    }
    if (best <= 4) return u / 2;
    if (best > u - 5) return -u / 2;
    return 0;
}

} // namespace

extern "C" {

void aecDelayEstimatorReset(AecDelayEstimator *e)
{
    std::memset(static_cast<void *>(e), 0, sizeof *e);
    e->lowerDelay = 0;
    e->upperDelay = kCandidates;
    e->estimate = 13;
    e->countThreshold = 1;
    e->riseThreshold = 1;
}

int aecDelayEstimatorUpdate(AecDelayEstimator *e, const ZelFloat32 *nearSpectrum, const ZelFloat32 *farSpectrum, int bins,
                            int voice)
{
    const int w = e->writePosition;
    const int next = (w + 1) % kCandidates;
    const ZelFloat32 *nearIm = nearSpectrum + bins, *farIm = farSpectrum + bins;
    float dRe[kBins], dIm[kBins];
    for (int k = 0; k < kBins; ++k) {
        const int bin = k + AEC_DELAY_FIRST_BIN;
        const float xr = farSpectrum[bin], xi = farIm[bin];
        dRe[k] = nearSpectrum[bin];
        dIm[k] = nearIm[bin];
        e->farPower[w][k] = kNew * std::max(xr * xr + xi * xi, 0.1f) + kKeep * e->farPower[next][k];
        e->nearPower[k] = kNew * std::max(dRe[k] * dRe[k] + dIm[k] * dIm[k], 0.1f) + kKeep * e->nearPower[k];
        e->farHistory[w][k][0] = xr;
        e->farHistory[w][k][1] = xi;
    }
    // conj(D) x X, smoothed, for every candidate. The complex values are (re, im) pairs, so the
    // products are written per float against the history's pairs and their swaps: re takes
    // dRe xr + dIm xi, im takes dRe xi + (-dIm) xr, which is dRe xi - dIm xr exactly. The
    // vector forms (two or four complex values a step) give each float the same operations in
    // the same order as the plain one.
    float byPair[2 * kBins], bySwap[2 * kBins];
    for (int k = 0; k < kBins; ++k) {
        byPair[2 * k] = dRe[k];
        byPair[2 * k + 1] = dRe[k];
        bySwap[2 * k] = dIm[k];
        bySwap[2 * k + 1] = -dIm[k];
    }
    for (int d = e->lowerDelay; d < e->upperDelay; ++d) {
        e->counts[d][e->slot] = 0;
        const int at = (w + d) % kCandidates;
        zelAudioSmoothProducts(byPair, bySwap, &e->farHistory[at][0][0], &e->cross[d][0][0], 2 * kBins, kKeep, kNew);
    }

    int result = 0;
    if (voice != 0) {
        const int current = e->estimate;
        int best = current;
        int bestCount = Score(e, current);
        int from = e->lowerDelay, to = e->upperDelay;
        if (bestCount >= 25) {
            from = std::max(current - 5, 0);
            to = std::min(current + 5, kCandidates - 1);
        }
        for (int d = from; d < to; ++d) {
            if (d == current) continue;
            const int c = Score(e, d);
            if (c > bestCount) {
                bestCount = c;
                best = d;
            }
        }
        if (bestCount >= e->countThreshold) {
            e->countThreshold = std::min(bestCount, 19);
            if (best != current) {
                int rise = 0, floor = 36;
                for (int s = 0; s < AEC_DELAY_SLOTS; ++s) {
                    const int delta = e->counts[best][s] - e->counts[current][s];
                    rise = std::max(rise, delta);
                    floor = std::min(floor, delta);
                }
                e->riseThreshold = std::min(std::max(e->riseThreshold, rise), 10);
                e->floorThreshold = std::min(std::max(e->floorThreshold, floor), 7);
                if (rise >= e->riseThreshold && floor >= e->floorThreshold) result = Follow(e, best);
            }
        }
    }
    if (++e->blockCounter == 12) {
        e->blockCounter = 0;
        e->slot = (e->slot + 1) % AEC_DELAY_SLOTS;
    }
    e->writePosition = w == 0 ? kCandidates - 1 : w - 1;
    return result;
}

} // extern "C"
