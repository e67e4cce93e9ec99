// The biquad cascade and the clamping mixer.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Audio/Common/ZelAudioBiquad.h"
#include "audio/ZelAudioSignals.h"
#include "common/ZelLedgerAllocator.h"

namespace {

// Each case builds a fresh cascade, so no history passes from one to the next. The last part runs
// Construct under refused allocations, where a null result needs no Destruct.
TEST(ZelAudioBiquad, SectionsFilterEachChannelOnItsOwn)
{
    ZelLedgerAllocator ledger;
    struct Case {
        const char *name;
        ZelUint32 sections, channels;
        float gain;
        std::vector<float> coefficients; // per section b0 b1 b2 a0 a1 a2
        std::vector<float> in, out;
    };
    const Case cases[] = {
        {"identity", 1, 1, 1.0f, {1, 0, 0, 1, 0, 0}, {0.5f, -0.25f, 0.125f}, {0.5f, -0.25f, 0.125f}},
        {"gain 4 spread over two sections", 2, 1, 4.0f, {1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0}, {0.1f, 0.2f}, {0.4f, 0.8f}},
        {"a0 scales the section", 1, 1, 1.0f, {1, 0, 0, 2, 0, 0}, {0.5f}, {0.25f}},
        {"two channels delayed by one of their own samples", 1, 2, 1.0f, {0, 1, 0, 1, 0, 0},
         {1, 10, 2, 20, 3, 30}, {0, 0, 1, 10, 2, 20}},
        {"a pole: y = x + 0.5 y[-1]", 1, 1, 1.0f, {1, 0, 0, 1, -0.5f, 0}, {1, 0, 0}, {1, 0.5f, 0.25f}},
        {"no section", 0, 2, 1.0f, {}, {0.3f, 0.4f}, {0.3f, 0.4f}},
    };
    for (const Case &c : cases) {
        ZelAudioBiquadCascade q;
        ASSERT_NE(ZelAudioBiquadCascadeConstruct(&q, c.sections, c.channels, ledger), nullptr) << c.name;
        // In the case without sections data() may be null; it is not read, as there is no section
        // to loop over.
        ASSERT_TRUE(ZelAudioBiquadCascadeSetCoefficients(&q, c.gain, c.coefficients.data()));
        if (c.sections == 2) {
            // This is the square root of the case's gain of 4, stored unchanged because a0 is 1.
            EXPECT_FLOAT_EQ(q.feedback[0], 2.0f) << "g of each section";
        }
        std::vector<float> x = c.in;
        ZelAudioBiquadCascadeProcess(&q, x.data(), static_cast<ZelUint32>(x.size()));
        for (std::size_t i = 0; i < x.size(); ++i) EXPECT_FLOAT_EQ(x[i], c.out[i]) << c.name << " " << i;
        ZelAudioBiquadCascadeDestruct(&q);
    }
    ZelForEachRefusal([](ZelLedgerAllocator &l) {
        ZelAudioBiquadCascade q;
        if (ZelAudioBiquadCascadeConstruct(&q, 3, 2, l) == nullptr) return;
        ZelAudioBiquadCascadeDestruct(&q);
    });
}

// One sample per call, so that a delayed value can only come from the state kept between calls.
TEST(ZelAudioBiquad, StatesCarryAcrossCallsUntilReset)
{
    ZelLedgerAllocator ledger;
    ZelAudioBiquadCascade q;
    ASSERT_NE(ZelAudioBiquadCascadeConstruct(&q, 1, 1, ledger), nullptr);
    // Besides a0 only b1 is set, so the output is the previous input.
    const float delay[] = {0, 1, 0, 1, 0, 0};
    ZelAudioBiquadCascadeSetCoefficients(&q, 1.0f, delay);
    float a[] = {5}, b[] = {6};
    ZelAudioBiquadCascadeProcess(&q, a, 1);
    ZelAudioBiquadCascadeProcess(&q, b, 1);
    EXPECT_EQ(b[0], 5.0f);
    ZelAudioBiquadCascadeReset(&q);
    float c[] = {7};
    ZelAudioBiquadCascadeProcess(&q, c, 1);
    // Without the reset this would be 6, the sample fed last.
    EXPECT_EQ(c[0], 0.0f);
    ZelAudioBiquadCascadeDestruct(&q);
}

TEST(ZelAudioBiquad, MixerSumsAndClamps)
{
    const std::vector<float> a = {0.7f, -0.7f, 0.1f}, b = {0.6f, -0.6f, 0.2f};
    const float *sources[] = {a.data(), b.data()};
    // Filled with 5 so that a skipped write would show.
    std::vector<float> out(3, 5.0f);
    ZelAudioMixFloat32(sources, out.data(), 3, 2);
    // The sums are 1.3 and -1.3 before the limit; the third, 0.3, lies within it.
    EXPECT_EQ(out[0], 0.999999f);
    EXPECT_EQ(out[1], -0.999999f);
    EXPECT_FLOAT_EQ(out[2], 0.3f);
    std::vector<float> untouched(3, 5.0f);
    // With no source the call returns before it writes, so the 5s remain instead of turning into
    // zeros.
    ZelAudioMixFloat32(sources, untouched.data(), 3, 0);
    EXPECT_EQ(untouched, std::vector<float>(3, 5.0f));
}

} // namespace
