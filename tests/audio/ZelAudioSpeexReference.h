// speexdsp as the reference canceller of the audio test kit, run offline on whole signals: its
// canceller on 8 ms frames of 16-bit samples with a tail of 256 ms, optionally followed by its
// preprocessor (residual echo suppression and noise suppression).
#ifndef ZEL_TESTS_AUDIO_SPEEX_REFERENCE_H
#define ZEL_TESTS_AUDIO_SPEEX_REFERENCE_H

#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace zeltest::audio {

inline std::vector<float> SpeexCancel(const std::vector<float> &far, const std::vector<float> &mic, unsigned sampleRate,
                                      bool preprocess)
{
    const int frame = int(sampleRate / 125), rate = int(sampleRate);
    SpeexEchoState *echo = speex_echo_state_init(frame, rate / 4);
    SpeexPreprocessState *pre = preprocess ? speex_preprocess_state_init(frame, rate) : nullptr;
    speex_echo_ctl(echo, SPEEX_ECHO_SET_SAMPLING_RATE, const_cast<int *>(&rate));
    if (pre != nullptr) speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_ECHO_STATE, echo);
    std::vector<float> out(mic.size(), 0.0f);
    const std::size_t n = std::size_t(frame);
    std::vector<spx_int16_t> in(n), ref(n), result(n);
    const auto toInt = [](float v) { return spx_int16_t(std::lround(std::clamp(double(v), -1.0, 1.0) * 32767.0)); };
    for (std::size_t at = 0; at + n <= mic.size(); at += n) {
        for (std::size_t i = 0; i < n; ++i) {
            in[i] = toInt(mic[at + i]);
            ref[i] = at + i < far.size() ? toInt(far[at + i]) : 0;
        }
        speex_echo_cancellation(echo, in.data(), ref.data(), result.data());
        if (pre != nullptr) speex_preprocess_run(pre, result.data());
        for (std::size_t i = 0; i < n; ++i) out[at + i] = float(result[i]) / 32768.0f;
    }
    if (pre != nullptr) speex_preprocess_state_destroy(pre);
    speex_echo_state_destroy(echo);
    return out;
}

} // namespace zeltest::audio

#endif
