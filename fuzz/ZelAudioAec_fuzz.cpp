// link: zel_audiocommon
// Far-end and near-end segments of full-scale, denormal, zero and random in-range samples
// through the echo canceller (AecProcessBlock behind ZelAudioAecProcMicFp) and its noise
// suppression alone (NsGainInterpolate), switching between them: every output spectrum and all
// the canceller's state (filters, histories, statistics, band noise, delay estimator, buffered
// far-end frames) stay finite.
//
// Input: one byte of set-up (bit 0: 32 kHz; bits 1-2: the starting mode; bits 3-7: the echo
// suppression level in 31 steps), then two bytes per block: the far-end and near-end kinds (low
// three bits), voice decisions (bit 3), the silent flag (bit 4, near end only), a mode switch
// (bit 5 of the near byte) and a seed (bits 5-7 of the far byte).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Audio/Common/ZelAudio.h"
#include "Audio/Common/ZelAudioAec.h"
#include "Audio/Common/ZelAudioRFFT.h"
#include "Audio/Common/ZelAudioSegment.h"
#include "Audio/Common/ZelAudioUtils.h"
#include "ZelFuzz.h"
#include "ZelFuzzHeap.h"

namespace {

bool Finite(const float *v, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        if (!std::isfinite(v[i])) return false;
    return true;
}

// The newest F samples of a segment of the given kind.
void Samples(float *out, unsigned f, unsigned kind, std::uint32_t &seed)
{
    for (unsigned i = 0; i < f; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const float r = static_cast<float>(static_cast<std::int32_t>(seed)) / 2147483648.0f; // [-1, 1)
        switch (kind % 8) {
        case 0: out[i] = 0.0f; break;
        case 1: out[i] = 1.0f; break;                         // full-scale DC
        case 2: out[i] = (i / 4) % 2 ? 1.0f : -1.0f; break;  // full-scale square
        case 3: out[i] = r * 1e-40f; break;                   // denormal
        case 4: out[i] = r; break;                            // random, full range
        case 5: out[i] = r < 0 ? -1.0f : 1.0f; break;         // random full-scale signs
        case 6: out[i] = i % 2 ? 1.0f : -1.0f; break;         // Nyquist
        default: out[i] = 0.3f * std::sin(0.3f * float(i)) + 0.01f * r;
        }
    }
}

struct AecFuzzSide {
    AecFuzzSide(unsigned f, ZelAllocator *a) : f(f), history(new float[2 * f]())
    {
        CHECK(ZelAudioRFFTConstruct(&rfft, 2 * f, a) != nullptr);
        CHECK(ZelAudioProcessingWindowConstruct(&window, ZEL_AUDIOPROCESSINGWINDOW_TYPE_Sine, 2 * f, a) != nullptr);
        CHECK(ZelAudioSegmentConstruct(&segment, 2 * f, 2 * f, 0, 0, true, a) != nullptr);
    }
    ~AecFuzzSide()
    {
        ZelAudioSegmentDestruct(&segment);
        ZelAudioProcessingWindowDestruct(&window);
        ZelAudioRFFTDestruct(&rfft);
        delete[] history;
    }
    void Next(unsigned kind, std::uint32_t &seed)
    {
        std::memmove(history, history + f, f * sizeof(float));
        Samples(history + f, f, kind, seed);
        CHECK(ZelAudioSegmentSetTimeData(&segment, history, 2 * f));
        CHECK(ZelAudioSegmentApplyWindow(&segment, &window));
        CHECK(ZelAudioSegmentForwardTransform(&segment, &rfft));
    }
    unsigned f;
    float *history;
    ZelAudioRFFT rfft;
    ZelAudioProcessingWindow window;
    ZelAudioSegment segment;
};

bool RingFinite(const AecRingBuffer *b)
{
    return Finite(reinterpret_cast<const float *>(b->storage), b->capacity * b->elementSize / sizeof(float));
}

void CheckState(const ZelAudioAec &aec)
{
    const AecInternal &c = *aec.core;
    CHECK(Finite(c.arena, c.arenaFloats));
    const AecDelayEstimator &d = *c.delayEstimator;
    CHECK(Finite(&d.farPower[0][0], sizeof d.farPower / sizeof(float)));
    CHECK(Finite(d.nearPower, AEC_DELAY_BINS));
    CHECK(Finite(&d.cross[0][0][0], sizeof d.cross / sizeof(float)));
    CHECK(Finite(&d.coherence[0][0], sizeof d.coherence / sizeof(float)));
    CHECK(Finite(c.bandPower, AEC_MAX_BANDS) && Finite(c.bandNoise, AEC_MAX_BANDS) && Finite(c.bandGain, AEC_MAX_BANDS));
    const float scalars[] = {c.avgDe,          c.avgXe,       c.avgXd,         c.fbMin,        c.fbLocalMin,
                             c.overdrive,      c.smoothedOverdrive, c.nearBlockPower, c.nsAttenuation, c.nsMinGain,
                             c.nsGainScale,    c.nsGainExponent, c.nsMaxAttenuation, aec.clockSkewRateFast};
    CHECK(Finite(scalars, sizeof scalars / sizeof(float)));
    CHECK(RingFinite(c.pFarendFrame->rawSpectra) && RingFinite(c.pFarendFrame->spectra));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool up = ZelAudioInitialize();
    CHECK(up);
    if (size == 0) return 0;
    ZelAllocator *heap = ZelFuzzHeap();
    const int rate = (data[0] & 1) ? 32000 : 16000;
    const unsigned f = unsigned(rate / 250);
    ZelAudioAec aec;
    CHECK(ZelAudioAecConstruct(&aec, rate, 1, rate, 1, heap) != nullptr);
    unsigned mode = (data[0] >> 1) & 3; // 0 off, 1 cancel, 2 suppress noise only, 3 both
    ZelAudioAecSetLevel(&aec, float(data[0] >> 3) / 31.0f);
    auto apply = [&aec](unsigned m) {
        (m & 1) ? ZelAudioAecEnable(&aec) : ZelAudioAecDisable(&aec);
        (m & 2) ? ZelAudioAecEnableNs(&aec) : ZelAudioAecDisableNs(&aec);
    };
    apply(mode);
    {
        AecFuzzSide far(f, heap), near(f, heap);
        std::uint32_t seed = 1;
        // 300 blocks (1.2 s) at most: enough to prime, adapt and diverge, and quick to run.
        const std::size_t end = std::min<std::size_t>(size, 1 + 2 * 300);
        for (std::size_t at = 1; at + 1 < end; at += 2) {
            const std::uint8_t farByte = data[at], nearByte = data[at + 1];
            seed ^= farByte >> 5;
            far.Next(farByte & 7, seed);
            near.Next(nearByte & 7, seed);
            far.segment.voiceDecision = (farByte & 8) != 0;
            near.segment.voiceDecision = (nearByte & 8) != 0;
            near.segment.silent = (nearByte & 16) != 0;
            if (nearByte & 32) apply(++mode);
            CHECK(ZelAudioAecProcSpkFp(&aec, &far.segment));
            CHECK(ZelAudioAecProcMicFp(&aec, &near.segment));
            CHECK(Finite(near.segment.spectrum, 2 * f));
        }
    }
    CheckState(aec);
    ZelAudioAecDestruct(&aec);
    return 0;
}
