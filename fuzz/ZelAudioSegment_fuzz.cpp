// link: zel_audiocommon
// Segments of full-scale, denormal and random in-range samples through the spectral analysis
// (window, real FFT, power, background noise, voice activity, resynthesis) and the gain control:
// every output and the trackers' state stay finite, and the gain control never lets a sample
// past 0.9.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Audio/Common/ZelAudio.h"
#include "Audio/Common/ZelAudioAgc.h"
#include "Audio/Common/ZelAudioSegment.h"
#include "ZelFuzz.h"

namespace {

// Builds the analysis objects afresh for each input, then reads the input as records of one kind
// byte and up to 256 sample bytes and runs each record through them. The segment, noise tracker,
// voice detector and gain control live across the records, so state left by one block feeds the
// next and is checked again there. The gain control comes last because it takes the voice decision
// and value that the segment holds by then.
constexpr ZelUint32 kSpeechBands[] = {71,   230,  231,  430,  431,  660,  661,  940,  941,  1280, 1281, 1690,
                                      1691, 2180, 2181, 2770, 2771, 3500, 3501, 4360, 4361, 5400, 5401, 6660};

ZelAllocator *FuzzHeap()
{
    static ZelAllocator heap = {[](ZelAllocator *, ZelSizeT n) -> void * { return std::malloc(n); },
                                [](ZelAllocator *, void *p, ZelSizeT) { std::free(p); }, ZEL_ALLOCATOR_NO_LIMIT, nullptr};
    return &heap;
}

bool AllFinite(const float *v, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        if (!std::isfinite(v[i])) return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool up = ZelAudioInitialize();
    CHECK(up);
    ZelAllocator *heap = FuzzHeap();
    ZelAudioRFFT rfft;
    ZelAudioProcessingWindow window;
    ZelAudioBackgroundNoiseTracker tracker;
    ZelAudioVadInternal vad;
    ZelAudioSegment segment;
    ZelAudioAgc agc;
    // A real transform of 128 points has 128 / 2 + 1 = 65 distinct bins, hence the 65 in the
    // tracker and in the power checks; change them together.
    CHECK(ZelAudioRFFTConstruct(&rfft, 128, heap) != nullptr);
    CHECK(ZelAudioProcessingWindowConstruct(&window, ZEL_AUDIOPROCESSINGWINDOW_TYPE_Sine, 128, heap) != nullptr);
    CHECK(ZelAudioBackgroundNoiseTrackerConstruct(&tracker, 16000, 3.0f, 4.0f, 65, heap) != nullptr);
    ZelAudioVadInternalConstruct(&vad, 16000, 128, 15, heap);
    CHECK(ZelAudioVadInternalSetBandInfo(&vad, kSpeechBands, 12));
    CHECK(ZelAudioSegmentConstruct(&segment, 128, 128, 8, 7, false, heap) != nullptr);
    CHECK(ZelAudioAgcConstruct(&agc, 16000, 4, heap) != nullptr);

    float samples[128];
    std::size_t at = 0;
    while (at < size) {
        const std::uint8_t kind = data[at++];
        for (int i = 0; i < 128; ++i) {
            // Bytes missing at the end read as 0, so a cut-off last record still fills 128
            // samples. b0 is the low byte: 0x00, 0x80 gives word -32768, which is -1.0 in case 2.
            const std::uint8_t b0 = at < size ? data[at++] : 0, b1 = at < size ? data[at++] : 0;
            const std::int16_t word = static_cast<std::int16_t>(b0 | (b1 << 8));
            switch (kind % 4) {
            case 0: samples[i] = word < 0 ? -1.0f : 1.0f; break;                                       // full scale
            // Word 100 gives about 1e-40, a denormal, while 20000 gives about 2e-38, just above
            // the smallest normal float, so a block can mix both.
            case 1: samples[i] = static_cast<float>(word) * 1e-42f; break;                            // denormal
            case 2: samples[i] = static_cast<float>(word) / 32768.0f; break;                          // random
            default: samples[i] = (i % 2 ? 1.0f : -1.0f) * static_cast<float>(word & 0xff) / 256.0f; // near Nyquist
            }
        }
        // Needs both top bits, so kinds 0xC0 to 0xFF; the low two bits still pick the samples,
        // which are passed in either way.
        segment.silent = (kind & 0x80) != 0 && (kind & 0x40) != 0;
        CHECK(ZelAudioSegmentSetTimeData(&segment, samples, 128));
        CHECK(ZelAudioSegmentApplyWindow(&segment, &window));
        CHECK(ZelAudioSegmentForwardTransform(&segment, &rfft));
        CHECK(ZelAudioSegmentCalculatePower(&segment));
        CHECK(ZelAudioSegmentCalculateNoisePower(&segment, &tracker));
        CHECK(ZelAudioSegmentCalculateVad(&segment, &vad));
        CHECK(AllFinite(segment.spectrum, 128));
        CHECK(AllFinite(segment.power, 65));
        CHECK(AllFinite(segment.noisePower, 65));
        CHECK(AllFinite(segment.smoothedPower, 65));
        CHECK(AllFinite(tracker.noisePower, 65));
        CHECK(AllFinite(tracker.actMinSub, 65));
        CHECK(std::isfinite(segment.voiceValue));
        CHECK(std::isfinite(vad.floor));
        CHECK(ZelAudioSegmentInverseTransform(&segment, &rfft));
        CHECK(AllFinite(segment.timeData, 128));
        float frame[64];
        // The gain control works in place, so it gets a copy: the first 64 raw samples, not the
        // windowed or resynthesised ones.
        std::memcpy(frame, samples, sizeof frame);
        CHECK(ZelAudioAgcAdjustVolume(&agc, frame, 64, segment.voiceDecision, segment.voiceValue));
        CHECK(AllFinite(frame, 64));
        for (float v : frame) CHECK(std::fabs(v) <= 0.9f * 1.0001f);
        // A gain of zero would give silent frames that pass both checks above, so the gain is
        // tested itself.
        CHECK(std::isfinite(agc.gain) && agc.gain > 0.0f);
    }

    ZelAudioAgcDestruct(&agc);
    ZelAudioSegmentDestruct(&segment);
    ZelAudioVadInternalDestruct(&vad);
    ZelAudioBackgroundNoiseTrackerDestruct(&tracker);
    ZelAudioProcessingWindowDestruct(&window);
    ZelAudioRFFTDestruct(&rfft);
    return 0;
}
