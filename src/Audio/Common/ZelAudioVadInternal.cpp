/*
 * Maps frequency ranges to FFT bins once, then scores one segment per call. SetBandInfo turns the
 * Hz pairs into bin pairs and allocates two rings holding one row of band means per call;
 * ComputeVad writes a row, looks back over the last `history` rows and compares the outcome with
 * the adapting floor. The order of use is Construct, SetBandInfo, ComputeVad, and Destruct at the
 * end. Sizes for release are recomputed from bandCount and history, so neither may change while
 * the arrays live.
 */
#include "Audio/Common/ZelAudioVadInternal.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "Audio/Common/ZelAudio.h"
#include "Os/ZelLog.h"

namespace {

constexpr const char *kFile = "Audio/Common/ZelAudioVadInternal";

// 12 bands with a history of 15 take 12 x 25 = 300 floats.
std::size_t RingFloats(const ZelAudioVadInternal *v) { return std::size_t{v->bandCount} * (v->history + 10); }

// Also cleans up after a partial allocation: null pointers are skipped, and bandCount is zeroed
// last because the sizes depend on it. A second call does nothing.
void ReleaseBands(ZelAudioVadInternal *v)
{
    ZelAllocator *a = v->allocator;
    const std::size_t n = v->bandCount;
    if (v->bands != nullptr) ZelAllocatorDeallocate(a, v->bands, n * 2 * sizeof(ZelUint32));
    if (v->powerRing != nullptr) ZelAllocatorDeallocate(a, v->powerRing, RingFloats(v) * sizeof(ZelFloat32));
    if (v->noiseRing != nullptr) ZelAllocatorDeallocate(a, v->noiseRing, RingFloats(v) * sizeof(ZelFloat32));
    if (v->peaks != nullptr) ZelAllocatorDeallocate(a, v->peaks, n * sizeof(ZelFloat32));
    if (v->ratios != nullptr) ZelAllocatorDeallocate(a, v->ratios, n * sizeof(ZelFloat32));
    v->bands = nullptr;
    v->powerRing = v->noiseRing = v->peaks = v->ratios = nullptr;
    v->bandCount = 0;
}

} // namespace

extern "C" {

// Allocates nothing and overwrites the struct without freeing, so an object that still holds bands
// must be destructed first.
ZelAudioVadInternal *ZelAudioVadInternalConstruct(ZelAudioVadInternal *v, ZelUint32 sampleRate, ZelUint32 fftLength,
                                                  ZelUint32 history, ZelAllocator *allocator)
{
    *v = ZelAudioVadInternal{};
    v->sampleRate = sampleRate;
    v->fftLength = fftLength;
    v->history = history;
    v->level = v->floor = 3.0f;
    v->threshold = 6.0f;
    v->allocator = allocator;
    return v;
}

void ZelAudioVadInternalDestruct(ZelAudioVadInternal *v)
{
    ReleaseBands(v);
    *v = ZelAudioVadInternal{};
}

// Replaces any earlier bands. On failure the old ones are gone too, and ComputeVad refuses until a
// later call succeeds.
ZelBool ZelAudioVadInternalSetBandInfo(ZelAudioVadInternal *v, const ZelUint32 *ranges, ZelUint32 count)
{
    ReleaseBands(v);
    ZelAllocator *a = v->allocator;
    // Set before the allocations, so that ReleaseBands computes the right sizes if one of them
    // fails.
    v->bandCount = count;
    const std::size_t n = count;
    // A count of 0 takes the allocation failure path, message included.
    bool ok = n != 0;
    if (ok) ok = (v->bands = static_cast<ZelUint32 *>(ZelAllocatorAllocate(a, n * 2 * sizeof(ZelUint32)))) != nullptr;
    if (ok) ok = (v->powerRing = static_cast<ZelFloat32 *>(ZelAllocatorAllocate(a, RingFloats(v) * sizeof(ZelFloat32)))) != nullptr;
    if (ok) ok = (v->noiseRing = static_cast<ZelFloat32 *>(ZelAllocatorAllocate(a, RingFloats(v) * sizeof(ZelFloat32)))) != nullptr;
    if (ok) ok = (v->peaks = static_cast<ZelFloat32 *>(ZelAllocatorAllocate(a, n * sizeof(ZelFloat32)))) != nullptr;
    if (ok) ok = (v->ratios = static_cast<ZelFloat32 *>(ZelAllocatorAllocate(a, n * sizeof(ZelFloat32)))) != nullptr;
    if (!ok) {
        ZEL_LOG_ERROR(zelAudioVadInternalLogCategory, kFile, "can't allocate necessary memory for vad.\n");
        ReleaseBands(v);
        return false;
    }
    // The spectrum has L/2 + 1 bins; a band is cut at its end so nothing past it is read.
    const std::uint64_t lastBin = v->fftLength / 2;
    for (ZelUint32 i = 0; i < count; ++i) {
        const ZelUint32 low = ranges[2 * i], high = ranges[2 * i + 1];
        if (low >= high || v->sampleRate == 0) {
            ZEL_LOG_ERROR(zelAudioVadInternalLogCategory, kFile, "illegal order in frequency ranges");
            ReleaseBands(v);
            return false;
        }
        // Both edges round down and `last` is exclusive: at 16 kHz and length 128, 231 to 430 Hz
        // gives bins 1 and 3, so two bins from bin 1. The product is taken in 64 bits to avoid
        // overflow.
        const std::uint64_t first = std::uint64_t{low} * v->fftLength / v->sampleRate;
        const std::uint64_t last = std::uint64_t{high} * v->fftLength / v->sampleRate;
        // A narrow band can round to the same bin twice and still gets one bin.
        std::uint64_t bins = last - first <= 1 ? 1 : last - first;
        if (first > lastBin) {
            bins = 0; // nothing of this band lies in the spectrum: skipped
        } else {
            bins = std::min(bins, lastBin + 1 - first);
        }
        v->bands[2 * i] = static_cast<ZelUint32>(std::min(first, lastBin));
        v->bands[2 * i + 1] = static_cast<ZelUint32>(bins);
    }
    // The rings must start at zero, since the first calls look back over rows not yet written.
    ZelAudioVadInternalReset(v);
    return true;
}

void ZelAudioVadInternalReset(ZelAudioVadInternal *v)
{
    if (v->powerRing != nullptr) std::memset(v->powerRing, 0, RingFloats(v) * sizeof(ZelFloat32));
    if (v->noiseRing != nullptr) std::memset(v->noiseRing, 0, RingFloats(v) * sizeof(ZelFloat32));
    v->writePosition = v->readPosition = 0;
    v->level = v->floor = 3.0f;
}

// Both refusals come before any write, so decision, value and the rings stay as they were.
ZelBool ZelAudioVadInternalComputeVad(ZelAudioVadInternal *v, const ZelFloat32 *power, const ZelFloat32 *noise,
                                      ZelUint32 fftLength, ZelBool *decision, ZelFloat32 *value)
{
    if (fftLength != v->fftLength) {
        ZEL_LOG_ERROR(zelAudioVadInternalLogCategory, kFile, "wrong length in compute vad.");
        return false;
    }
    if (v->bandCount == 0) {
        ZEL_LOG_ERROR(zelAudioVadInternalLogCategory, kFile, "frequency ranges haven't been set.");
        return false;
    }
    const ZelUint32 n = v->bandCount;
    const std::size_t ring = RingFloats(v);
    for (ZelUint32 i = 0; i < n; ++i) {
        const ZelUint32 first = v->bands[2 * i], bins = v->bands[2 * i + 1];
        double p = 0, q = 0;
        for (ZelUint32 b = first; b < first + bins; ++b) {
            p += power[b];
            q += noise[b];
        }
        v->powerRing[v->writePosition + i] = bins != 0 ? static_cast<ZelFloat32>(p / bins) : 0.0f;
        v->noiseRing[v->writePosition + i] = bins != 0 ? static_cast<ZelFloat32>(q / bins) : 0.0f;
    }
    const std::size_t current = v->writePosition;
    // The ring length is a multiple of n, so a row never straddles the end.
    v->writePosition = static_cast<ZelUint32>((v->writePosition + n) % ring);
    double sum = 0;
    ZelUint32 used = 0;
    for (ZelUint32 i = 0; i < n; ++i) {
        if (v->bands[2 * i + 1] == 0) continue;
        ZelFloat32 peak = 0;
        std::size_t pos = current;
        for (ZelUint32 h = 0; h < v->history; ++h) {
            peak = std::max(peak, v->powerRing[pos + i]);
            pos = pos >= n ? pos - n : pos + ring - n; // one band set back in the ring, wrapping
        }
        v->peaks[i] = peak;
        // The peak may be several rows old, but the noise is that of the current segment.
        v->ratios[i] = peak / v->noiseRing[current + i];
        sum += v->ratios[i];
        ++used;
    }
    // The ratios are averaged before the logarithm: a mean ratio of 100 gives 20 dB.
    v->snr = used != 0 ? static_cast<ZelFloat32>(10.0 * std::log10(sum / used)) : 0.0f;
    // Loud segments leave the floor alone. A 0 dB segment moves the level from 3.0 to 2.85; the
    // floor follows it within 0 to 4.
    if (v->snr < 7.0f) {
        v->level = 0.95f * v->level + 0.05f * v->snr;
        v->floor = std::min(std::max(v->level, 0.0f), 4.0f);
    }
    v->readPosition = static_cast<ZelUint32>((v->readPosition + n) % ring);
    *decision = v->snr - v->floor > v->threshold;
    *value = v->snr - v->floor;
    return true;
}

} // extern "C"
