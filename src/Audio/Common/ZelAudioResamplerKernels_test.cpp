// The interpolator's and the pitch detector's vector kernels against their plain twins, bit for bit (a NaN only as a NaN): lane and output counts that
// leave every remainder, tap counts from none to a full row and unequal within a group, and
// samples at the extremes (denormals, huge values, infinities, negative zero, NaN; Q15 windows at
// -32768 and 32767).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "Audio/Common/ZelAudioResamplerKernels.h"
#include "Os/ZelOs.h"
#include "Os/ZelProcessor.h"

namespace {

class ZelAudioResamplerKernels : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZelOsInitialize()); }
    void TearDown() override { ZelOsUninitialize(); }
};

float KernelSample(std::mt19937 &rng, bool extremes)
{
    static const float kExtremes[] = {0.0f, -0.0f, 1e-41f, -3e-39f, 3e38f, -3e38f, std::numeric_limits<float>::infinity(),
                                      -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(), 1.0f};
    if (extremes && rng() % 16 == 0) return kExtremes[rng() % (sizeof kExtremes / sizeof kExtremes[0])];
    return std::uniform_real_distribution<float>(-1.5f, 1.5f)(rng);
}

TEST_F(ZelAudioResamplerKernels, LaneKernelsGiveThePlainSumsBitForBit)
{
    std::vector<std::pair<const char *, ZelAudioConvolveLanesFunc>> forms = {{"sse2", ZelAudioConvolveLanes_Sse2}};
    const ZelProcessorInfo *info = ZelProcessorGetInfo();
    if (info != nullptr && info->hasAvx) forms.push_back({"avx", ZelAudioConvolveLanes_Avx});
    std::mt19937 rng(7);
    for (const bool extremes : {false, true})
        for (ZelUint32 count = 1; count <= 40; ++count) {
            std::vector<std::vector<float>> rows(count), windows(count);
            std::vector<ZelAudioConvolveLane> lanes(count);
            for (ZelUint32 i = 0; i < count; ++i) {
                // Mostly near one another, as a batch's are; now and then empty or a whole row.
                const ZelUint32 taps = rng() % 10 == 0 ? rng() % 258 : 90 + rng() % 8;
                rows[i].resize(taps);
                windows[i].resize(taps);
                for (float &v : rows[i]) v = KernelSample(rng, extremes);
                for (float &v : windows[i]) v = KernelSample(rng, extremes);
                lanes[i] = {rows[i].data(), windows[i].data(), taps};
            }
            std::vector<float> want(count), got(count);
            ZelAudioConvolveLanes_C(lanes.data(), count, want.data());
            for (const auto &[name, form] : forms) {
                std::fill(got.begin(), got.end(), 123.0f);
                form(lanes.data(), count, got.data());
                // A NaN stays a NaN, but which operand's sign and payload it carries is the
                // compiler's choice once it commutes an addition, so NaNs compare as NaNs.
                for (ZelUint32 i = 0; i < count; ++i)
                    EXPECT_TRUE(std::memcmp(&want[i], &got[i], sizeof(float)) == 0 || (std::isnan(want[i]) && std::isnan(got[i])))
                        << name << ": lane " << i << " of " << count << ", " << lanes[i].taps << " taps: " << want[i] << " against " << got[i];
            }
        }
}

// The strided kernel (one row, windows stride samples apart): output counts that leave every
// remainder of the eight-lane vectors and cross the 64-output chunks, strides 1 to 8 and one past
// the vector form's, tap counts from none to a full row and past it, on noise and on extremes;
// the sums must be the plain ones bit for bit and nothing past count may be written.
TEST_F(ZelAudioResamplerKernels, StridedKernelGivesThePlainSumsBitForBit)
{
    const ZelProcessorInfo *info = ZelProcessorGetInfo();
    if (info == nullptr || !info->hasAvx) GTEST_SKIP() << "no vector form on this processor";
    std::mt19937 rng(17);
    for (const bool extremes : {false, true})
        for (ZelUint32 stride = 1; stride <= 9; ++stride)
            for (const ZelUint32 taps : {0u, 1u, 7u, 8u, 95u, 97u, 257u, 258u})
                for (const ZelUint32 count : {0u, 1u, 7u, 8u, 9u, 16u, 31u, 63u, 64u, 65u, 72u, 130u}) {
                    // Exactly the samples the outputs read, so that a read past them is caught.
                    std::vector<float> row(taps), window(count == 0 ? 0 : std::size_t{stride} * (count - 1) + taps);
                    for (float &v : row) v = KernelSample(rng, extremes);
                    for (float &v : window) v = KernelSample(rng, extremes);
                    std::vector<float> want(count + 1, 321.0f), got(count + 1, 321.0f);
                    ZelAudioConvolveStrided_C(row.data(), window.data(), taps, stride, count, want.data());
                    ZelAudioConvolveStrided_Avx(row.data(), window.data(), taps, stride, count, got.data());
                    for (ZelUint32 i = 0; i <= count; ++i)
                        ASSERT_TRUE(std::memcmp(&want[i], &got[i], sizeof(float)) == 0 || (std::isnan(want[i]) && std::isnan(got[i])))
                            << "output " << i << " of " << count << ", stride " << stride << ", " << taps << " taps: " << want[i]
                            << " against " << got[i];
                }
}

// The echo-delay estimator's smoothing: float counts that leave every remainder of the four- and
// eight-float steps, on noise and on extremes; each float must be the plain one bit for bit and
// nothing past the count may be written.
TEST_F(ZelAudioResamplerKernels, SmoothingKernelsGiveThePlainFloatsBitForBit)
{
    std::vector<std::pair<const char *, ZelAudioSmoothProductsFunc>> forms = {{"sse2", ZelAudioSmoothProducts_Sse2}};
    const ZelProcessorInfo *info = ZelProcessorGetInfo();
    if (info != nullptr && info->hasAvx) forms.push_back({"avx", ZelAudioSmoothProducts_Avx});
    std::mt19937 rng(19);
    for (const bool extremes : {false, true})
        for (ZelUint32 floats = 0; floats <= 98; floats += 2) {
            std::vector<float> byPair(floats), bySwap(floats), far(floats), cross(floats + 1);
            for (auto *v : {&byPair, &bySwap, &far, &cross})
                for (float &x : *v) x = KernelSample(rng, extremes);
            std::vector<float> want = cross;
            ZelAudioSmoothProducts_C(byPair.data(), bySwap.data(), far.data(), want.data(), floats, 0.9f, 1.0f - 0.9f);
            for (const auto &[name, form] : forms) {
                std::vector<float> got = cross;
                form(byPair.data(), bySwap.data(), far.data(), got.data(), floats, 0.9f, 1.0f - 0.9f);
                for (ZelUint32 i = 0; i <= floats; ++i)
                    ASSERT_TRUE(std::memcmp(&want[i], &got[i], sizeof(float)) == 0 || (std::isnan(want[i]) && std::isnan(got[i])))
                        << name << ": float " << i << " of " << floats << ": " << want[i] << " against " << got[i];
            }
        }
}

// The lag kernel: lag counts that leave every remainder of the 32-, 16-, 8- and 4-lag blocks,
// first lags from 1 to past a block, window lengths from none up, on noise and on extremes; the
// sums must be the plain ones bit for bit and nothing past count may be written.
TEST_F(ZelAudioResamplerKernels, LagKernelsGiveThePlainSumsBitForBit)
{
    std::vector<std::pair<const char *, ZelAudioLagProductsFunc>> forms = {{"sse2", ZelAudioLagProducts_Sse2}};
    const ZelProcessorInfo *info = ZelProcessorGetInfo();
    if (info != nullptr && info->hasAvx) forms.push_back({"avx", ZelAudioLagProducts_Avx});
    std::mt19937 rng(13);
    std::vector<ZelUint32> counts;
    for (ZelUint32 count = 0; count <= 70; ++count) counts.push_back(count);
    // Past one and two blocks of the widest form, with every tail.
    for (const ZelUint32 count : {96u, 127u, 128u, 129u, 135u, 161u}) counts.push_back(count);
    for (const bool extremes : {false, true})
        for (const ZelUint32 count : counts)
            for (const ZelUint32 firstLag : {1u, 7u, 33u})
                for (const ZelUint32 length : {0u, 1u, 5u, 160u}) {
                    std::vector<float> history(firstLag + count + length);
                    for (float &v : history) v = KernelSample(rng, extremes);
                    const float *signal = history.data() + firstLag + count;
                    std::vector<float> want(count + 1, 321.0f), got(count + 1);
                    ZelAudioLagProducts_C(signal, length, firstLag, count, want.data());
                    for (const auto &[name, form] : forms) {
                        std::fill(got.begin(), got.end(), 321.0f);
                        form(signal, length, firstLag, count, got.data());
                        for (ZelUint32 k = 0; k <= count; ++k)
                            ASSERT_TRUE(std::memcmp(&want[k], &got[k], sizeof(float)) == 0 || (std::isnan(want[k]) && std::isnan(got[k])))
                                << name << ": lag " << firstLag + k << " of " << count << " from " << firstLag << ", length " << length
                                << ": " << want[k] << " against " << got[k];
                    }
                }
}

TEST_F(ZelAudioResamplerKernels, Q15KernelGivesTheExactSum)
{
    std::mt19937 rng(11);
    for (ZelUint32 taps = 0; taps <= 300; ++taps)
        for (const int fill : {0, 1, 2}) {
            // Rows span the taps' range (never -32768); windows reach both ends of theirs.
            std::vector<ZelInt16> row(taps), window(taps);
            for (ZelUint32 t = 0; t < taps; ++t) {
                row[t] = fill == 0 ? static_cast<ZelInt16>(static_cast<int>(rng() % 65535) - 32767) : (fill == 1 ? 32767 : -32767);
                window[t] = fill == 0 ? static_cast<ZelInt16>(rng()) : (fill == 1 ? 32767 : -32768);
            }
            EXPECT_EQ(ZelAudioConvolveQ15_Sse2(row.data(), window.data(), taps), ZelAudioConvolveQ15_C(row.data(), window.data(), taps))
                << taps << " taps, fill " << fill;
        }
    // The largest sum a full row can reach stays exact past 32 bits.
    std::vector<ZelInt16> row(257, -32767), window(257, -32768);
    EXPECT_EQ(ZelAudioConvolveQ15_Sse2(row.data(), window.data(), 257), ZelInt64{257} * 32767 * 32768);
}

} // namespace
