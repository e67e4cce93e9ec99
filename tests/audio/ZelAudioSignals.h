// The audio test kit's signal side: test signals made in the program (tones, squares) and the
// measurements that judge them (RMS, the power of one frequency by Goertzel's recurrence, the
// level of a steady tone in dB). Signals from outside programs (sox, espeak-ng) and analyses
// under python come through ZelAudioTools.h.
#ifndef ZEL_TESTS_AUDIO_SIGNALS_H
#define ZEL_TESTS_AUDIO_SIGNALS_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zeltest::audio {

// n samples of amplitude x sin(2 pi f t + phase) at the rate, interleaved over channels (the
// same value in each).
inline std::vector<float> Sine(double frequency, double rate, std::size_t n, double amplitude = 1.0,
                               unsigned channels = 1, double phase = 0.0)
{
    std::vector<float> v(n * channels);
    for (std::size_t i = 0; i < n; ++i)
        for (unsigned c = 0; c < channels; ++c)
            v[i * channels + c] = static_cast<float>(amplitude * std::sin(2 * M_PI * frequency * static_cast<double>(i) / rate + phase));
    return v;
}

inline std::vector<std::int16_t> ToInt16(const std::vector<float> &v)
{
    std::vector<std::int16_t> out(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
        const double s = std::lround(static_cast<double>(v[i]) * 32767.0);
        out[i] = static_cast<std::int16_t>(s > 32767 ? 32767 : s < -32768 ? -32768 : s);
    }
    return out;
}

inline std::vector<double> ToDouble(const std::vector<std::int16_t> &v, double scale = 1.0 / 32768.0)
{
    std::vector<double> out(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) out[i] = v[i] * scale;
    return out;
}

inline std::vector<double> ToDouble(const std::vector<float> &v)
{
    return std::vector<double>(v.begin(), v.end());
}

// Every channel-th value from first (one channel of interleaved samples).
template <class T>
std::vector<double> Channel(const std::vector<T> &v, unsigned channels, unsigned which)
{
    std::vector<double> out;
    for (std::size_t i = which; i < v.size(); i += channels) out.push_back(static_cast<double>(v[i]));
    return out;
}

inline double Rms(const std::vector<double> &v, std::size_t from = 0, std::size_t to = SIZE_MAX)
{
    if (to > v.size()) to = v.size();
    double sum = 0;
    for (std::size_t i = from; i < to; ++i) sum += v[i] * v[i];
    return to > from ? std::sqrt(sum / static_cast<double>(to - from)) : 0.0;
}

// The amplitude of the component at the frequency (a sine of amplitude a gives about a), by
// Goertzel's recurrence over [from, to).
inline double GoertzelAmplitude(const std::vector<double> &v, double frequency, double rate, std::size_t from = 0,
                                std::size_t to = SIZE_MAX)
{
    if (to > v.size()) to = v.size();
    const double w = 2 * M_PI * frequency / rate, coefficient = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (std::size_t i = from; i < to; ++i) {
        const double s0 = v[i] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    const double n = static_cast<double>(to - from);
    return n > 0 ? 2 * std::sqrt(std::max(power, 0.0)) / n : 0.0;
}

inline double Db(double ratio) { return 20 * std::log10(ratio); }

} // namespace zeltest::audio

#endif
