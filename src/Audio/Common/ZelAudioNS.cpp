/*
 * Builds, fills and tears down the working state of a band-based noise suppressor and switches it
 * on and off. Construct derives the lengths from the sample rate, allocates the arrays and hands
 * over to Reset, which writes the window, the noise sequence, the band tables and the starting
 * values. The lengths kept in the struct serve again when the arrays are freed, so they must not
 * change while the arrays exist. Enable, Disable and IsEnabled accept null, while the other
 * functions need a real state.
 */
#include "Audio/Common/ZelAudioNS.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>

namespace {

// The counts make the top band end at half the FFT length that Construct picks: 32 bands end at
// bin 128 of 256, 48 at 256 of 512, 64 at 512 of 1024. A new rate must keep that match. Zero marks
// a refused rate.
ZelUint32 BandsForRate(ZelUint32 rate)
{
    switch (rate) {
    case 8000:
    case 11025: return 32;
    case 16000:
    case 22050:
    case 24000: return 48;
    case 32000:
    case 44100:
    case 48000: return 64;
    default: return 0;
    }
}

// Lower and upper FFT bin of band j: 2..4, 4..8, then 4 bins wide to 128, 8 wide to 256 and
// 16 wide to 512.
void BandEdges(ZelUint32 j, ZelUint32 *lo, ZelUint32 *hi)
{
    if (j == 0) {
        *lo = 2, *hi = 4;
    } else if (j < 32) {
        *lo = 4 * j, *hi = 4 * j + 4;
    } else if (j < 48) {
        *lo = 128 + 8 * (j - 32), *hi = *lo + 8;
    } else {
        *lo = 256 + 16 * (j - 48), *hi = *lo + 16;
    }
}

// Widens before multiplying, so the product is computed in size_t and not in 32 bits.
template <typename T> std::size_t Bytes(ZelUint32 n) { return std::size_t{n} * sizeof(T); }

// Also serves a half-built state: arrays that were never reached are still null from the memset in
// Construct and are passed over.
void FreeArrays(ZelAudioNS *ns)
{
    ZelAllocator *a = ns->allocator;
    auto freeFloats = [&](ZelFloat32 *&p, ZelUint32 n) {
        if (p != nullptr) ZelAllocatorDeallocate(a, p, Bytes<ZelFloat32>(n));
        p = nullptr;
    };
    freeFloats(ns->window, ns->analysisLength + 1);
    freeFloats(ns->frameBuffer, ns->frameLength);
    for (ZelFloat32 **p : {&ns->bandCentre, &ns->bandWidth, &ns->bandInverseWidth, &ns->bandInverseSpacing, &ns->bandNoise,
                           &ns->bandSignal, &ns->bandGain, &ns->bandSmoothing})
        freeFloats(*p, ns->numberOfBands);
    if (ns->noiseSequence != nullptr) ZelAllocatorDeallocate(a, ns->noiseSequence, Bytes<ZelUint32>(ns->analysisLength));
    ns->noiseSequence = nullptr;
}

bool AllocateArrays(ZelAudioNS *ns)
{
    ZelAllocator *a = ns->allocator;
    bool ok = true;
    // After the first failure ok stays false, nothing more is requested, and the remaining
    // pointers keep their null for FreeArrays.
    auto floats = [&](ZelFloat32 *&p, ZelUint32 n) {
        if (ok) ok = (p = static_cast<ZelFloat32 *>(ZelAllocatorAllocate(a, Bytes<ZelFloat32>(n)))) != nullptr;
    };
    floats(ns->window, ns->analysisLength + 1);
    floats(ns->frameBuffer, ns->frameLength);
    for (ZelFloat32 **p : {&ns->bandCentre, &ns->bandWidth, &ns->bandInverseWidth, &ns->bandInverseSpacing, &ns->bandNoise,
                           &ns->bandSignal, &ns->bandGain, &ns->bandSmoothing})
        floats(*p, ns->numberOfBands);
    if (ok) ok = (ns->noiseSequence = static_cast<ZelUint32 *>(ZelAllocatorAllocate(a, Bytes<ZelUint32>(ns->analysisLength)))) != nullptr;
    return ok;
}

} // namespace

extern "C" {

ZelAudioNS *ZelAudioNSConstruct(ZelAudioNS *ns, ZelUint32 packetInterval, ZelUint32 sampleRate, ZelAllocator *allocator)
{
    // Null pointers for the cleanup path and the disabled switch both come from this zeroing.
    std::memset(static_cast<void *>(ns), 0, sizeof *ns);
    ns->allocator = allocator;
    if (ZelMutexConstruct(&ns->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return nullptr;
    ns->sampleRate = sampleRate;
    ns->frameLength = sampleRate / 100;
    ns->packetInterval = packetInterval;
    ns->analysisLength = 2 * ns->frameLength;
    // At 16000 Hz a frame is 160 samples, the analysis spans 320 and the FFT length rounds up to
    // 512.
    ns->fftLength = std::bit_ceil(std::max<ZelUint32>(ns->analysisLength, 1));
    ns->halfLength = ns->fftLength / 2;
    ns->historyDepth = 4;
    if (ZelAudioRFFTConstruct(&ns->rfft, ns->fftLength, allocator) == nullptr) {
        ZelMutexDestruct(&ns->mutex);
        return nullptr;
    }
    ZelAudioRFFTSetScaleInForward(&ns->rfft, true);
    ns->numberOfBands = BandsForRate(sampleRate);
    // The FFT and the mutex exist by now, so a refused rate has to undo both.
    if (ns->numberOfBands == 0) {
        ZelAudioRFFTDestruct(&ns->rfft);
        ZelMutexDestruct(&ns->mutex);
        return nullptr;
    }
    if (!AllocateArrays(ns)) {
        // Destruct is usable from here on, because it needs the mutex and the FFT but tolerates
        // missing arrays.
        ZelAudioNSDestruct(ns);
        return nullptr;
    }
    ZelAudioNSReset(ns);
    return ns;
}

// Leaves the enabled switch as it is, so a state that is on stays on through a reset.
void ZelAudioNSReset(ZelAudioNS *ns)
{
    const ZelUint32 n = ns->analysisLength;
    // The half-sample offset makes the window symmetric, and the squares of two entries half a
    // window apart add up to 1.
    for (ZelUint32 l = 0; l < n; ++l)
        ns->window[l] = static_cast<ZelFloat32>(std::sin(M_PI * (l + 0.5) / n));
    ns->window[n] = 0.0f;
    std::fill_n(ns->frameBuffer, ns->frameLength, 0.0f);
    // A 32-bit linear feedback shift register stepped once per word.
    ZelUint32 word = 3147;
    for (ZelUint32 i = 0; i < n; ++i) {
        ns->noiseSequence[i] = word;
        // For 3147 bits 0 and 10 are both set and cancel out, so the next word is simply 1573. The
        // seed must not be zero, since a zero register would stay zero.
        const ZelUint32 bit = (word ^ (word >> 10) ^ (word >> 30) ^ (word >> 31)) & 1u;
        word = (word >> 1) | (bit << 31);
    }
    const ZelUint32 bands = ns->numberOfBands;
    for (ZelUint32 j = 0; j < bands; ++j) {
        ZelUint32 lo, hi;
        BandEdges(j, &lo, &hi);
        ns->bandCentre[j] = static_cast<ZelFloat32>((lo + hi) / 2);
        ns->bandWidth[j] = static_cast<ZelFloat32>(hi - lo);
        ns->bandInverseWidth[j] = 1.0f / ns->bandWidth[j];
    }
    // Runs as a second pass because it reads the next band's centre. Lower minus higher makes the
    // value negative: centres 3 and 6 give -1/3. The last band has no neighbour and gets 1.
    for (ZelUint32 j = 0; j < bands; ++j)
        ns->bandInverseSpacing[j] = j + 1 < bands ? 1.0f / (ns->bandCentre[j] - ns->bandCentre[j + 1]) : 1.0f;
    std::fill_n(ns->bandNoise, bands, 0.000001f);
    std::fill_n(ns->bandSignal, bands, 0.000001f);
    std::fill_n(ns->bandGain, bands, 0.0f);
    std::fill_n(ns->bandSmoothing, bands, 1.0f);
    const ZelFloat32 tuning[] = {-12.0f, 6.0f, 1.6788040399551392f, 0.25118863582611084f, 0.7798299f, 0.48f};
    std::copy(std::begin(tuning), std::end(tuning), ns->tuning);
    ns->frameCounter = 0;
    ZelMutexLock(&ns->mutex);
    ns->level = 0.5f;
    ZelMutexUnlock(&ns->mutex);
}

// Not for a state whose Construct returned null, as there the mutex is already gone or never
// existed.
void ZelAudioNSDestruct(ZelAudioNS *ns)
{
    ZelMutexLock(&ns->mutex);
    FreeArrays(ns);
    ZelAudioRFFTDestruct(&ns->rfft);
    // Released first, because a mutex must not be destroyed while it is held.
    ZelMutexUnlock(&ns->mutex);
    ZelMutexDestruct(&ns->mutex);
}

void ZelAudioNSEnable(ZelAudioNS *ns)
{
    if (ns == nullptr) return;
    ZelMutexLock(&ns->mutex);
    ns->enabled = true;
    ZelMutexUnlock(&ns->mutex);
}

void ZelAudioNSDisable(ZelAudioNS *ns)
{
    if (ns == nullptr) return;
    ZelMutexLock(&ns->mutex);
    ns->enabled = false;
    ZelMutexUnlock(&ns->mutex);
}

ZelBool ZelAudioNSIsEnabled(ZelAudioNS *ns)
{
    if (ns == nullptr) return false;
    ZelMutexLock(&ns->mutex);
    const ZelBool enabled = ns->enabled;
    ZelMutexUnlock(&ns->mutex);
    return enabled;
}

} // extern "C"
