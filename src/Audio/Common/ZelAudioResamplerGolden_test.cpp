// The interpolator's outputs, sample for sample, against digests of what it wrote before its
// convolutions were vectorised: every rate pair the endpoint meets, both formats, mono and
// stereo, changes of counts in the middle of a stream and float peaks that move the scale. A
// vector kernel that reorders one float addition changes a digest.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Audio/Common/ZelAudio.h"
#include "Audio/Common/ZelAudioFrame.h"
#include "Audio/Common/ZelAudioResampler.h"
#include "Audio/Common/ZelAudioResamplerKernels.h"
#include "Os/ZelProcessor.h"
#include "common/ZelLedgerAllocator.h"

namespace {

const ZelMediaFormat kGoldIn16{ZEL_AUDIO_FORMAT_IN16};
const ZelMediaFormat kGoldFl32{ZEL_AUDIO_FORMAT_FL32};

class ZelAudioResamplerGolden : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZelAudioInitialize()); }
    void TearDown() override { ZelAudioUninitialize(); }
};

std::uint64_t GoldenFnv1a(std::uint64_t h, const void *data, std::size_t bytes)
{
    const auto *p = static_cast<const unsigned char *>(data);
    for (std::size_t i = 0; i < bytes; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
    return h;
}

// A tone, a second tone and noise from a fixed generator; every 700th frame a burst above full
// scale, so that the float path's peak guard acts and recovers.
std::vector<float> GoldenSignal(std::size_t frames, unsigned channels)
{
    std::vector<float> v(frames * channels);
    std::uint32_t seed = 12345;
    for (std::size_t i = 0; i < frames; ++i)
        for (unsigned c = 0; c < channels; ++c) {
            seed = seed * 1664525u + 1013904223u;
            const double noise = (static_cast<double>(seed >> 8) / 16777216.0 - 0.5) * 0.2;
            double s = 0.45 * std::sin(0.071 * static_cast<double>(i) + c) + 0.2 * std::sin(0.9 * static_cast<double>(i)) + noise;
            if (i % 700 < 12) s *= 2.4;
            v[i * channels + c] = static_cast<float>(s);
        }
    return v;
}

std::vector<std::int16_t> GoldenToInt16(const std::vector<float> &v)
{
    std::vector<std::int16_t> out(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
        const double s = std::lround(std::fmax(-1.0, std::fmin(1.0, static_cast<double>(v[i]))) * 32767.0);
        out[i] = static_cast<std::int16_t>(s);
    }
    return out;
}

struct ResampleStep {
    ZelUint16 in, out; // frames per call
    unsigned calls;
};

// Digest of every output of the steps, in order, on one interpolator.
template <class T>
std::uint64_t GoldenDigest(const std::vector<ResampleStep> &steps, unsigned channels, const ZelMediaFormat *format, const std::vector<T> &in,
                  ZelLedgerAllocator &ledger)
{
    ZelAudioInterpolator x;
    EXPECT_NE(ZelAudioInterpolatorConstruct(&x, channels, format, ledger), nullptr);
    std::uint64_t h = 0xcbf29ce484222325ull;
    std::size_t at = 0;
    for (const ResampleStep &s : steps)
        for (unsigned n = 0; n < s.calls; ++n) {
            const std::size_t j = std::size_t{s.in} * channels, k = std::size_t{s.out} * channels;
            if (at + j > in.size()) at = 0;
            std::vector<T> out(k);
            EXPECT_TRUE(ZelAudioInterpolatorResample(&x, in.data() + at, static_cast<ZelUint16>(j), out.data(),
                                                     static_cast<ZelUint16>(k), channels, format));
            h = GoldenFnv1a(h, out.data(), out.size() * sizeof(T));
            at += j;
        }
    ZelAudioInterpolatorDestruct(&x);
    return h;
}

TEST_F(ZelAudioResamplerGolden, EveryOutputSampleIsWhatItWas)
{
    ZelLedgerAllocator ledger;
    struct Case {
        const char *name;
        std::vector<ResampleStep> steps;
        unsigned channels;
        std::uint64_t fl32, in16;
    };
    const std::vector<Case> cases = {
        {"48 to 16 kHz", {{480, 160, 40}}, 1, 0xf8d3a4ff0fefbf4ull, 0x107e4a9c7c6fcd2cull},
        {"44.1 to 48 kHz", {{441, 480, 40}}, 1, 0x455c63fdc9d3b889ull, 0xbc94572af391a1efull},
        {"48 to 44.1 kHz", {{480, 441, 40}}, 1, 0xc56d9af90c8d191dull, 0xe5c0c771c64930caull},
        {"16 to 48 kHz", {{160, 480, 40}}, 1, 0x3eada697ada056eull, 0x8090d9be4c537758ull},
        {"32 to 16 kHz", {{320, 160, 40}}, 1, 0x1211a28d5405f8dbull, 0x64cf38748c7202c9ull},
        {"44.1 to 16 kHz", {{441, 160, 40}}, 1, 0x6a3da2f2a389ce79ull, 0xcda2abd0052dda9ull},
        {"64 to 8 kHz, the deepest cut", {{640, 80, 40}}, 1, 0xb4aa5fd0d488c234ull, 0x2ddd6410d942e610ull},
        {"8 to 64 kHz", {{80, 640, 40}}, 1, 0x5cdca67a714f4442ull, 0xd2815f6f4f0ad6adull},
        {"48 to 16 kHz stereo", {{480, 160, 40}}, 2, 0x83a8e09b841e476bull, 0x83fd0a44a628d60dull},
        {"44.1 to 48 kHz stereo", {{441, 480, 40}}, 2, 0x19f335db6f79f354ull, 0xc8b9a35917573001ull},
        {"48 to 8 kHz stereo", {{480, 80, 40}}, 2, 0x8decf8a8298343d6ull, 0x2e9def52cad21fd6ull},
        {"three channels, 48 to 32 kHz", {{480, 320, 20}}, 3, 0xb09d1566d5b53a63ull, 0xa51a210c6261ef19ull},
        {"pass-through, then 48 to 16 kHz", {{480, 480, 5}, {480, 160, 20}}, 1, 0x5dc4118922b325ffull, 0x1671e9c589355782ull},
        {"counts changing every few calls", {{480, 160, 3}, {441, 160, 3}, {480, 160, 2}, {441, 480, 4}, {480, 441, 3}}, 1, 0x7fefa479835b5c05ull, 0x50b0a1df9f9fca9eull},
        {"short calls of 10 in, 3 out", {{10, 3, 300}}, 1, 0x68213829213125a0ull, 0x46c68379aa0bf1e7ull},
    };
    // Every form of the kernels this processor runs, and the plain ones (the plain strided one
    // too: batches of one row at an even step take it; without it they run as lanes).
    struct Kernels {
        const char *name;
        ZelAudioConvolveLanesFunc lanes;
        ZelAudioConvolveQ15Func q15;
        ZelAudioConvolveStridedFunc strided;
    };
    std::vector<Kernels> kernels = {{"plain", ZelAudioConvolveLanes_C, ZelAudioConvolveQ15_C, ZelAudioConvolveStrided_C},
                                    {"sse2", ZelAudioConvolveLanes_Sse2, ZelAudioConvolveQ15_Sse2, nullptr}};
    const ZelProcessorInfo *info = ZelProcessorGetInfo();
    if (info != nullptr && info->hasAvx)
        kernels.push_back({"avx", ZelAudioConvolveLanes_Avx, ZelAudioConvolveQ15_Sse2, ZelAudioConvolveStrided_Avx});
    const ZelAudioConvolveLanesFunc lanes = zelAudioConvolveLanes;
    const ZelAudioConvolveQ15Func q15 = zelAudioConvolveQ15;
    const ZelAudioConvolveStridedFunc strided = zelAudioConvolveStrided;
    for (const Kernels &k : kernels) {
        zelAudioConvolveLanes = k.lanes;
        zelAudioConvolveQ15 = k.q15;
        zelAudioConvolveStrided = k.strided;
        for (const Case &c : cases) {
            const auto fl = GoldenSignal(48000, c.channels);
            const auto i16 = GoldenToInt16(fl);
            const std::uint64_t f = GoldenDigest(c.steps, c.channels, &kGoldFl32, fl, ledger);
            const std::uint64_t i = GoldenDigest(c.steps, c.channels, &kGoldIn16, i16, ledger);
            EXPECT_EQ(f, c.fl32) << c.name << " fl32, " << k.name << ": 0x" << std::hex << f;
            EXPECT_EQ(i, c.in16) << c.name << " in16, " << k.name << ": 0x" << std::hex << i;
        }
    }
    zelAudioConvolveLanes = lanes;
    zelAudioConvolveQ15 = q15;
    zelAudioConvolveStrided = strided;
}

} // namespace
