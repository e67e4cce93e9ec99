/*
 * Filters interleaved samples in place through a chain of second-order sections, and mixes several
 * float sources into one. Construct leaves the coefficients at zero, which yields silence, so
 * SetCoefficients has to come before Process; with no sections the samples pass unchanged. Each
 * channel's history stays in its own state block, so a signal can be split over many Process calls
 * until Reset or SetCoefficients clears it.
 */
#include "Audio/Common/ZelAudioBiquad.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

std::size_t CoefficientBytes(const ZelAudioBiquadCascade *c) { return std::size_t{c->sections} * 3 * sizeof(ZelFloat32); }

// Also undoes a half-finished Construct, hence the null tests. The channel blocks go before the
// table that points to them.
void FreeAll(ZelAudioBiquadCascade *c)
{
    ZelAllocator *a = c->allocator;
    const std::size_t bytes = CoefficientBytes(c);
    if (c->states != nullptr) {
        for (ZelUint32 i = 0; i < c->channels; ++i)
            if (c->states[i] != nullptr && bytes != 0) ZelAllocatorDeallocate(a, c->states[i], bytes);
        ZelAllocatorDeallocate(a, c->states, std::size_t{c->channels} * sizeof(ZelFloat32 *));
    }
    if (c->feedForward != nullptr) ZelAllocatorDeallocate(a, c->feedForward, bytes);
    if (c->feedback != nullptr) ZelAllocatorDeallocate(a, c->feedback, bytes);
    c->states = nullptr;
    c->feedForward = c->feedback = nullptr;
}

} // namespace

extern "C" {

ZelAudioBiquadCascade *ZelAudioBiquadCascadeConstruct(ZelAudioBiquadCascade *c, ZelUint32 sections, ZelUint32 channels,
                                                      ZelAllocator *allocator)
{
    *c = ZelAudioBiquadCascade{sections, channels, nullptr, nullptr, nullptr, allocator};
    const std::size_t bytes = CoefficientBytes(c);
    bool ok = true;
    if (bytes != 0) {
        c->feedback = static_cast<ZelFloat32 *>(ZelAllocatorAllocate(allocator, bytes));
        c->feedForward = c->feedback != nullptr ? static_cast<ZelFloat32 *>(ZelAllocatorAllocate(allocator, bytes)) : nullptr;
        ok = c->feedForward != nullptr;
    }
    if (ok && channels != 0) {
        c->states = static_cast<ZelFloat32 **>(ZelAllocatorAllocate(allocator, std::size_t{channels} * sizeof(ZelFloat32 *)));
        ok = c->states != nullptr;
        if (ok) {
            // The entries must be null before the first block is requested, or FreeAll would free
            // garbage when a later one is refused.
            for (ZelUint32 i = 0; i < channels; ++i) c->states[i] = nullptr;
            for (ZelUint32 i = 0; ok && i < channels && bytes != 0; ++i) {
                c->states[i] = static_cast<ZelFloat32 *>(ZelAllocatorAllocate(allocator, bytes));
                ok = c->states[i] != nullptr;
            }
        }
    }
    if (!ok) {
        FreeAll(c);
        return nullptr;
    }
    if (bytes != 0) {
        std::memset(c->feedback, 0, bytes);
        std::memset(c->feedForward, 0, bytes);
    }
    ZelAudioBiquadCascadeReset(c);
    return c;
}

void ZelAudioBiquadCascadeDestruct(ZelAudioBiquadCascade *c) { FreeAll(c); }

ZelBool ZelAudioBiquadCascadeSetCoefficients(ZelAudioBiquadCascade *c, ZelFloat32 gain, const ZelFloat32 *sections)
{
    // The root makes the product over the sections give the gain back: 4 over two sections is 2
    // each. With more than one section a negative gain gives NaN.
    const double g = c->sections == 0 ? 1.0 : std::pow(static_cast<double>(gain), 1.0 / c->sections);
    for (ZelUint32 s = 0; s < c->sections; ++s) {
        const ZelFloat32 *k = sections + std::size_t{s} * 6;
        c->feedForward[3 * s] = k[0];
        c->feedForward[3 * s + 1] = k[1];
        c->feedForward[3 * s + 2] = k[2];
        c->feedback[3 * s] = static_cast<ZelFloat32>(g / k[3]);
        // Stored negated and divided by a0, so that Process only adds; a0 must not be zero.
        c->feedback[3 * s + 1] = -k[4] / k[3];
        c->feedback[3 * s + 2] = -k[5] / k[3];
    }
    return ZelAudioBiquadCascadeReset(c);
}

ZelBool ZelAudioBiquadCascadeReset(ZelAudioBiquadCascade *c)
{
    // Without sections the entries of states are null, so the loop must not run.
    for (ZelUint32 i = 0; i < c->channels && c->sections != 0; ++i) std::memset(c->states[i], 0, CoefficientBytes(c));
    return true;
}

void ZelAudioBiquadCascadeProcess(ZelAudioBiquadCascade *c, ZelFloat32 *samples, ZelUint32 count)
{
    const ZelUint32 m = c->channels;
    for (ZelUint32 ch = 0; ch < m; ++ch) {
        // Each section runs over the channel's whole signal and writes back, so the next one reads
        // its output. count covers all channels: 6 samples in 2 channels are indices 0, 2, 4 and
        // 1, 3, 5.
        for (ZelUint32 s = 0; s < c->sections; ++s) {
            const ZelFloat32 *fb = c->feedback + 3 * s, *ff = c->feedForward + 3 * s;
            ZelFloat32 *w = c->states[ch] + 3 * s;
            for (ZelUint32 n = ch; n < count; n += m) {
                w[0] = fb[0] * samples[n] + fb[1] * w[1] + fb[2] * w[2];
                const ZelFloat32 y = ff[0] * w[0] + ff[1] * w[1] + ff[2] * w[2];
                // The older value moves first; the other way round both would hold the newest.
                w[2] = w[1];
                w[1] = w[0];
                samples[n] = y;
            }
        }
    }
}

void ZelAudioMixFloat32(const ZelFloat32 *const *sources, ZelFloat32 *output, ZelUint32 count, ZelUint32 sourceCount)
{
    if (sourceCount == 0) return;
    for (ZelUint32 i = 0; i < count; ++i) {
        ZelFloat32 sum = 0.0f;
        for (ZelUint32 j = 0; j < sourceCount; ++j) sum += sources[j][i];
        // Clamped after the full sum, so 0.9 + 0.9 - 0.9 stays 0.9. Sample i of each source is
        // read before output[i] is written, so output may itself be one of the sources.
        output[i] = std::clamp(sum, -0.999999f, 0.999999f);
    }
}

} // extern "C"
