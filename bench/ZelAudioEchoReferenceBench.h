// The reference cancellers of the audio benchmarks on the same frames as ours: 10 s of
// amplitude-modulated noise heard back after 100 ms at half level, over a little noise of its
// own, at 16 kHz in 20 ms frames; speexdsp's echo canceller (128 ms tail, 4 ms blocks) with its
// preprocessor (denoise and gain control), and webrtc-audio-processing with echo cancellation,
// noise suppression and gain control (10 ms blocks, told the delay). Each Run processes one frame.
#ifndef ZEL_BENCH_AUDIO_ECHO_REFERENCE_BENCH_H
#define ZEL_BENCH_AUDIO_ECHO_REFERENCE_BENCH_H

#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace zelbench {

// Builds one aligned pair of far-end and microphone signals and feeds it frame by frame to two
// stateful reference chains. MakeEchoSignals fills the samples; each chain's constructor sets up
// its library, and Run cuts a frame into the block size that library is fed. The filters adapt
// from call to call, so frames belong in rising order, and a number past the last of the 500
// frames wraps to the start.
constexpr unsigned kEchoRate = 16000, kEchoFrame = 320;

struct EchoSignals {
    std::vector<float> far, mic;
};

// The fixed seed makes each call return the same samples. far must be complete before the second
// loop, which reads it 1600 samples back: mic[1600] is half of far[0] plus noise, and the values
// before it are noise alone.
inline EchoSignals MakeEchoSignals()
{
    std::mt19937 gen(5);
    std::normal_distribution<float> g(0.0f, 1.0f);
    const std::size_t n = 10 * std::size_t(kEchoRate), delay = kEchoRate / 10;
    EchoSignals s{std::vector<float>(n), std::vector<float>(n)};
    for (std::size_t i = 0; i < n; ++i) {
        const float envelope = 0.5f + 0.5f * std::sin(2.0f * 3.14159265f * 3.0f * float(i) / float(kEchoRate));
        s.far[i] = 0.1f * envelope * g(gen);
    }
    for (std::size_t i = 0; i < n; ++i) s.mic[i] = (i >= delay ? 0.5f * s.far[i - delay] : 0.0f) + 0.001f * g(gen);
    return s;
}

class SpeexFrames {
public:
    explicit SpeexFrames(const EchoSignals &s) : far_(s.far.size()), mic_(s.mic.size()), out_(kEchoFrame)
    {
        for (std::size_t i = 0; i < far_.size(); ++i) {
            far_[i] = spx_int16_t(std::lround(s.far[i] * 32767.0f));
            mic_[i] = spx_int16_t(std::lround(s.mic[i] * 32767.0f));
        }
        const int rate = int(kEchoRate);
        // The tail is counted in samples, 128 * 16000 / 1000 = 2048, and so spans the 1600-sample
        // echo delay.
        echo_ = speex_echo_state_init(block_, 128 * rate / 1000);
        speex_echo_ctl(echo_, SPEEX_ECHO_SET_SAMPLING_RATE, const_cast<int *>(&rate));
        pre_ = speex_preprocess_state_init(block_, rate);
        speex_preprocess_ctl(pre_, SPEEX_PREPROCESS_SET_ECHO_STATE, echo_);
        int on = 1;
        speex_preprocess_ctl(pre_, SPEEX_PREPROCESS_SET_DENOISE, &on);
        speex_preprocess_ctl(pre_, SPEEX_PREPROCESS_SET_AGC, &on);
    }
    ~SpeexFrames()
    {
        // The preprocessor holds a pointer to the echo state, so it is destroyed first.
        speex_preprocess_state_destroy(pre_);
        speex_echo_state_destroy(echo_);
    }
    void Run(std::size_t frame)
    {
        frame %= far_.size() / kEchoFrame;
        // Five blocks of 64 samples make up the frame. The preprocessor runs in place on each
        // cancelled block, after the canceller has updated the echo state it draws on.
        for (std::size_t at = frame * kEchoFrame; at < (frame + 1) * kEchoFrame; at += std::size_t(block_)) {
            spx_int16_t *o = out_.data() + (at - frame * kEchoFrame);
            speex_echo_cancellation(echo_, mic_.data() + at, far_.data() + at, o);
            speex_preprocess_run(pre_, o);
        }
    }
    const spx_int16_t *Output() const { return out_.data(); }

private:
    const int block_ = int(kEchoRate) / 250;
    std::vector<spx_int16_t> far_, mic_, out_;
    SpeexEchoState *echo_;
    SpeexPreprocessState *pre_;
};

class ApmFrames {
public:
    explicit ApmFrames(const EchoSignals &s) : signals_(s), config_(int(kEchoRate), 1), out_(kEchoRate / 100), reverse_(kEchoRate / 100)
    {
        apm_.reset(webrtc::AudioProcessing::Create());
        apm_->echo_cancellation()->enable_drift_compensation(false);
        apm_->echo_cancellation()->Enable(true);
        apm_->noise_suppression()->Enable(true);
        apm_->gain_control()->set_mode(webrtc::GainControl::kAdaptiveDigital);
        apm_->gain_control()->Enable(true);
    }
    void Run(std::size_t frame)
    {
        frame %= signals_.far.size() / kEchoFrame;
        for (std::size_t at = frame * kEchoFrame; at < (frame + 1) * kEchoFrame; at += kEchoRate / 100) {
            const float *far = signals_.far.data() + at, *mic = signals_.mic.data() + at;
            // Both 10 ms blocks of a frame land in the same 160 values, so Output shows the second
            // one.
            float *rev = reverse_.data(), *o = out_.data();
            apm_->ProcessReverseStream(&far, config_, config_, &rev);
            // The library wants the delay set anew before each ProcessStream while echo
            // cancellation is on.
            apm_->set_stream_delay_ms(100);
            apm_->ProcessStream(&mic, config_, config_, &o);
        }
    }
    const float *Output() const { return out_.data(); }

private:
    // Held by reference, so the signals must outlive this object; SpeexFrames keeps converted
    // copies instead.
    const EchoSignals &signals_;
    std::unique_ptr<webrtc::AudioProcessing> apm_;
    webrtc::StreamConfig config_;
    std::vector<float> out_, reverse_;
};

} // namespace zelbench

#endif
