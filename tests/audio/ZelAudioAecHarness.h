// The audio test kit's echo-canceller bench: the scene (far-end speech played through an echo
// path of the test's own and mixed with near-end speech and noise, with labelled far-only,
// near-only and double-talk spans), 16-bit mono WAV files to hand the same signals to every
// canceller, and the analysis and resynthesis around the canceller: 8 ms segments advanced by
// 4 ms with a sine window, raw samples kept, power, background noise and voice activity; far-end
// segments into ZelAudioAecProcSpkFp, near-end segments into ZelAudioAecProcMicFp, then the
// inverse transform, the sine window again and overlap-add.
#ifndef ZEL_TESTS_AUDIO_AEC_HARNESS_H
#define ZEL_TESTS_AUDIO_AEC_HARNESS_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Audio/Common/ZelAudioAec.h"
#include "Audio/Common/ZelAudioBackgroundNoiseTracker.h"
#include "Audio/Common/ZelAudioRFFT.h"
#include "Audio/Common/ZelAudioSegment.h"
#include "Audio/Common/ZelAudioUtils.h"
#include "Audio/Common/ZelAudioVadInternal.h"

namespace zeltest::audio {

// Speech bands of the voice activity detector, pairs of Hz.
inline constexpr ZelUint32 kAecSpeechBands[] = {71,   230,  231,  430,  431,  660,  661,  940,  941,  1280, 1281, 1690,
                                                1691, 2180, 2181, 2770, 2771, 3500, 3501, 4360, 4361, 5400, 5401, 6660};

// One signal's analysis and resynthesis: each call of Next takes the newest F samples and leaves
// the segment of the last 2F analysed; Synthesise gives the F samples that its spectrum
// completes.
class AecSegmenter {
public:
    AecSegmenter(unsigned rate, ZelAllocator *allocator) : f_(rate / 250), history_(2 * f_), overlap_(f_), frame_(2 * f_)
    {
        const ZelUint32 n = 2 * f_;
        ok_ = ZelAudioRFFTConstruct(&rfft_, n, allocator) != nullptr;
        ok_ = ZelAudioProcessingWindowConstruct(&window_, ZEL_AUDIOPROCESSINGWINDOW_TYPE_Sine, n, allocator) != nullptr && ok_;
        ok_ = ZelAudioBackgroundNoiseTrackerConstruct(&tracker_, rate, 3.0f, 4.0f, n / 2 + 1, allocator) != nullptr && ok_;
        ok_ = ZelAudioVadInternalConstruct(&vad_, rate, n, 15, allocator) != nullptr && ok_;
        ok_ = ok_ && ZelAudioVadInternalSetBandInfo(&vad_, kAecSpeechBands, 12);
        ok_ = ZelAudioSegmentConstruct(&segment, n, n, 0, 0, true, allocator) != nullptr && ok_;
    }
    ~AecSegmenter()
    {
        ZelAudioSegmentDestruct(&segment);
        ZelAudioVadInternalDestruct(&vad_);
        ZelAudioBackgroundNoiseTrackerDestruct(&tracker_);
        ZelAudioProcessingWindowDestruct(&window_);
        ZelAudioRFFTDestruct(&rfft_);
    }
    AecSegmenter(const AecSegmenter &) = delete;
    AecSegmenter &operator=(const AecSegmenter &) = delete;

    bool ok() const { return ok_; }
    unsigned blockLength() const { return f_; }

    bool Next(const float *samples)
    {
        std::copy(history_.begin() + f_, history_.end(), history_.begin());
        std::copy(samples, samples + f_, history_.begin() + f_);
        return ZelAudioSegmentSetTimeData(&segment, history_.data(), 2 * f_) && ZelAudioSegmentApplyWindow(&segment, &window_) &&
               ZelAudioSegmentForwardTransform(&segment, &rfft_) && ZelAudioSegmentCalculatePower(&segment) &&
               ZelAudioSegmentCalculateNoisePower(&segment, &tracker_) && ZelAudioSegmentCalculateVad(&segment, &vad_);
    }

    bool Synthesise(float *out)
    {
        if (!ZelAudioRFFTInverseTransform(&rfft_, segment.spectrum, 2 * f_, frame_.data())) return false;
        for (unsigned n = 0; n < 2 * f_; ++n) frame_[n] *= window_.coefficients[n];
        for (unsigned n = 0; n < f_; ++n) out[n] = overlap_[n] + frame_[n];
        std::copy(frame_.begin() + f_, frame_.end(), overlap_.begin());
        return true;
    }

    ZelAudioSegment segment;

private:
    unsigned f_;
    std::vector<float> history_, overlap_, frame_;
    bool ok_ = false;
    ZelAudioRFFT rfft_;
    ZelAudioProcessingWindow window_;
    ZelAudioBackgroundNoiseTracker tracker_;
    ZelAudioVadInternal vad_;
};

// Far and near signals of equal length through the canceller, block by block (the far-end
// segment of a block before its near-end segment). The output is aligned with near; it lags by
// one block, so its first F samples are silence. voices, when given, receives each near-end
// segment's voice decision after the canceller.
inline std::vector<float> RunAec(ZelAudioAec *aec, const std::vector<float> &far, const std::vector<float> &near, unsigned rate,
                                 ZelAllocator *allocator, std::vector<int> *voices = nullptr)
{
    AecSegmenter farSide(rate, allocator), nearSide(rate, allocator);
    const unsigned f = farSide.blockLength();
    std::vector<float> out(near.size(), 0.0f);
    if (!farSide.ok() || !nearSide.ok()) return {};
    const std::size_t blocks = std::min(far.size(), near.size()) / f;
    for (std::size_t i = 0; i < blocks; ++i) {
        if (!farSide.Next(far.data() + i * f) || !nearSide.Next(near.data() + i * f)) return {};
        ZelAudioAecProcSpkFp(aec, &farSide.segment);
        ZelAudioAecProcMicFp(aec, &nearSide.segment);
        if (voices != nullptr) voices->push_back(nearSide.segment.voiceDecision ? 1 : 0);
        // Segment i covers blocks i - 1 and i: it completes block i - 1.
        if (i > 0 && !nearSide.Synthesise(out.data() + (i - 1) * f)) return {};
    }
    return out;
}

// The echo path of the scene: a bulk delay, then a short decaying response.
struct EchoPath {
    double delaySeconds;
    std::vector<std::pair<unsigned, float>> taps; // (samples after the delay, gain)
};

inline std::vector<float> ThroughEchoPath(const std::vector<float> &far, const EchoPath &path, unsigned rate)
{
    const std::size_t delay = static_cast<std::size_t>(path.delaySeconds * rate);
    std::vector<float> echo(far.size(), 0.0f);
    for (const auto &[offset, gain] : path.taps)
        for (std::size_t i = 0; i + delay + offset < far.size(); ++i) echo[i + delay + offset] += gain * far[i];
    return echo;
}

// Labelled spans of a scene, in samples.
struct Span {
    std::size_t from, to;
};

struct EchoScene {
    unsigned rate = 16000;
    std::vector<float> far;  // what the loudspeaker plays
    std::vector<float> near; // the near-end talker alone, without echo or noise
    std::vector<float> mic;  // echo + near-end talker + noise
    Span farOnly, nearOnly, doubleTalk;
};

// Places far-end speech in the far-only span and again in the double-talk span, near-end speech
// in the near-only span and again in the double-talk span; spans are separated by gaps of half a
// second. noise is added throughout (shorter noise repeats).
inline EchoScene MakeEchoScene(const std::vector<float> &farSpeech, const std::vector<float> &nearSpeech,
                               const std::vector<float> &noise, const EchoPath &path, unsigned rate)
{
    EchoScene s;
    s.rate = rate;
    const std::size_t gap = rate / 2;
    s.farOnly = {0, farSpeech.size()};
    s.nearOnly = {s.farOnly.to + gap, s.farOnly.to + gap + nearSpeech.size()};
    s.doubleTalk = {s.nearOnly.to + gap, s.nearOnly.to + gap + std::max(farSpeech.size(), nearSpeech.size())};
    const std::size_t total = s.doubleTalk.to + gap;
    s.far.assign(total, 0.0f);
    s.near.assign(total, 0.0f);
    std::copy(farSpeech.begin(), farSpeech.end(), s.far.begin() + static_cast<long>(s.farOnly.from));
    std::copy(farSpeech.begin(), farSpeech.end(), s.far.begin() + static_cast<long>(s.doubleTalk.from));
    std::copy(nearSpeech.begin(), nearSpeech.end(), s.near.begin() + static_cast<long>(s.nearOnly.from));
    std::copy(nearSpeech.begin(), nearSpeech.end(), s.near.begin() + static_cast<long>(s.doubleTalk.from));
    const std::vector<float> echo = ThroughEchoPath(s.far, path, rate);
    s.mic.resize(total);
    for (std::size_t i = 0; i < total; ++i)
        s.mic[i] = echo[i] + s.near[i] + (noise.empty() ? 0.0f : noise[i % noise.size()]);
    return s;
}

inline double Energy(const std::vector<float> &v, Span span)
{
    double sum = 0;
    for (std::size_t i = span.from; i < std::min(span.to, v.size()); ++i) sum += double(v[i]) * double(v[i]);
    return sum;
}

// Echo return loss enhancement over the span: the microphone's energy against the output's, in dB.
inline double ErleDb(const std::vector<float> &mic, const std::vector<float> &out, Span span)
{
    return 10 * std::log10((Energy(mic, span) + 1e-20) / (Energy(out, span) + 1e-20));
}

// 16-bit mono WAV files, the form in which the scene reaches every canceller.
inline bool WriteWav(const std::string &path, const std::vector<float> &samples, unsigned rate)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const std::uint32_t data = static_cast<std::uint32_t>(samples.size() * 2), riff = 36 + data, fmt = 16, byteRate = rate * 2;
    const std::uint16_t pcm = 1, mono = 1, align = 2, bits = 16;
    bool ok = std::fwrite("RIFF", 1, 4, f) == 4 && std::fwrite(&riff, 4, 1, f) == 1 && std::fwrite("WAVEfmt ", 1, 8, f) == 8 &&
              std::fwrite(&fmt, 4, 1, f) == 1 && std::fwrite(&pcm, 2, 1, f) == 1 && std::fwrite(&mono, 2, 1, f) == 1 &&
              std::fwrite(&rate, 4, 1, f) == 1 && std::fwrite(&byteRate, 4, 1, f) == 1 && std::fwrite(&align, 2, 1, f) == 1 &&
              std::fwrite(&bits, 2, 1, f) == 1 && std::fwrite("data", 1, 4, f) == 4 && std::fwrite(&data, 4, 1, f) == 1;
    for (float v : samples) {
        const long s = std::lround(std::clamp(double(v), -1.0, 1.0) * 32767.0);
        const std::int16_t x = static_cast<std::int16_t>(s);
        ok = ok && std::fwrite(&x, 2, 1, f) == 1;
    }
    return std::fclose(f) == 0 && ok;
}

// The samples of a canonical 44-byte-header 16-bit mono WAV file (as WriteWav writes), scaled
// to plus or minus 1; empty when the file is not one.
inline std::vector<float> ReadWav(const std::string &path, unsigned *rate)
{
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return {};
    unsigned char header[44];
    std::vector<float> out;
    if (std::fread(header, 1, 44, f) == 44 && std::memcmp(header, "RIFF", 4) == 0 && std::memcmp(header + 8, "WAVEfmt ", 8) == 0 &&
        header[22] == 1 && header[23] == 0 && header[34] == 16) {
        std::memcpy(rate, header + 24, 4);
        std::int16_t s;
        while (std::fread(&s, 2, 1, f) == 1) out.push_back(static_cast<float>(s) / 32768.0f);
    }
    std::fclose(f);
    return out;
}

} // namespace zeltest::audio

#endif
