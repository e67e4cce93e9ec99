/*
 * Checks the packed real-input transform from four sides: small spectra worked out by hand, a
 * numpy reference, refused constructions, and a hash of the output bits at each power-of-two
 * length up to 4096. The fixture brings the audio module up before each test and down after it,
 * and holds the ledger allocator whose request count shows when a call allocated. The usual path
 * is construct, forward, inverse on the resulting spectrum, then destruct, which also logs how
 * often each direction ran.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Audio/Common/ZelAudio.h"
#include "Audio/Common/ZelAudioRFFT.h"
#include "audio/ZelAudioTools.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelRequirePeer.h"

namespace {

class ZelAudioRFFTTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZelAudioInitialize()); }
    void TearDown() override { ZelAudioUninitialize(); }
    // A fresh fixture is built for each test, so the request count starts at zero; the test of
    // refused lengths depends on that.
    ZelLedgerAllocator ledger;
};

std::vector<float> RfftRandom(std::size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> x(n);
    for (float &v : x) v = d(gen);
    return x;
}

} // namespace

TEST_F(ZelAudioRFFTTest, SmallTransformsGiveThePackedSpectrum)
{
    struct Case {
        const char *name;
        std::vector<float> in;
        std::vector<float> out;
        bool scaleInForward;
    };
    // A shift of one sample over four points gives X1 = e^(-j pi/2) = -j and X2 = -1, packed as
    // {1, 0, -1, -1}. A sine at bin 4 of 16 gives X4 = -8j, whose imaginary part sits at index 2 *
    // 4 = 8. With two points there are no middle bins, so 3 and 1 pack as their sum 4 and
    // difference 2.
    const std::vector<Case> cases = {
        {"impulse", {1, 0, 0, 0}, {1, 1, 0, 1}, false},
        {"delayed impulse", {0, 1, 0, 0}, {1, 0, -1, -1}, false},
        {"constant over 8", std::vector<float>(8, 1.0f), {8, 0, 0, 0, 0, 0, 0, 0}, false},
        {"constant over 8, scaled in forward", std::vector<float>(8, 1.0f), {1, 0, 0, 0, 0, 0, 0, 0}, true},
        // cos(2 pi n / 8): X1 = 4 at Re X1 (index 1); alternating signs: X4 = 8 (last index)
        {"cosine at bin 1", {1, 0.70710677f, 0, -0.70710677f, -1, -0.70710677f, 0, 0.70710677f}, {0, 4, 0, 0, 0, 0, 0, 0}, false},
        {"alternating", {1, -1, 1, -1, 1, -1, 1, -1}, {0, 0, 0, 0, 0, 0, 0, 8}, false},
        {"sine at bin 4 over 16", {0, 1, 0, -1, 0, 1, 0, -1, 0, 1, 0, -1, 0, 1, 0, -1},
         {0, 0, 0, 0, 0, 0, 0, 0, -8, 0, 0, 0, 0, 0, 0, 0}, false},
        {"two points", {3, 1}, {4, 2}, false},
    };
    for (const Case &c : cases) {
        ZelAudioRFFT f;
        const ZelUint32 n = static_cast<ZelUint32>(c.in.size());
        ASSERT_NE(ZelAudioRFFTConstruct(&f, n, ledger), nullptr) << c.name;
        ZelAudioRFFTSetScaleInForward(&f, c.scaleInForward);
        // 99 is in no expected result, so an element that a transform leaves unwritten shows up as
        // a mismatch.
        std::vector<float> spectrum(n, 99.0f), back(n, 99.0f);
        ASSERT_TRUE(ZelAudioRFFTForwardTransform(&f, c.in.data(), n, spectrum.data())) << c.name;
        for (std::size_t i = 0; i < n; ++i) EXPECT_NEAR(spectrum[i], c.out[i], 1e-5) << c.name << " " << i;
        const std::vector<float> kept = spectrum;
        ASSERT_TRUE(ZelAudioRFFTInverseTransform(&f, spectrum.data(), n, back.data())) << c.name;
        EXPECT_EQ(spectrum, kept) << c.name << ": the inverse leaves its input alone";
        for (std::size_t i = 0; i < n; ++i) EXPECT_NEAR(back[i], c.in[i], 1e-6) << c.name << " round trip " << i;
        EXPECT_EQ(f.forwardCount, 1u);
        EXPECT_EQ(f.inverseCount, 1u);
        ZelLogCapture log("info@ZelAudioRfft");
        ZelAudioRFFTDestruct(&f);
        EXPECT_EQ(log.Count("1 forward, 1 inverse transforms.\n"), 1u) << c.name;
    }
}

TEST_F(ZelAudioRFFTTest, LengthsRefusedWithTheirTextsAndTransformsOfAnotherLengthTouchNothing)
{
    struct Case {
        ZelUint32 n;
        const char *message;
    };
    // 8192 is a power of two but above the limit, 96 is within the limit but no power of two, and
    // 0 must not pass as one, though a plain n & (n - 1) test would let it.
    const Case cases[] = {
        {8192, "input length should be less than or equal to 4192"},
        {96, "input length should be a power of 2"},
        {0, "input length should be a power of 2"},
    };
    for (const Case &c : cases) {
        ZelLogCapture log("error@ZelAudioRfft");
        ZelAudioRFFT f;
        EXPECT_EQ(ZelAudioRFFTConstruct(&f, c.n, ledger), nullptr) << c.n;
        EXPECT_EQ(log.Count(c.message), 1u) << c.n;
        EXPECT_EQ(ledger.requests(), 0u) << "refused before allocating";
        ZelAudioRFFTDestruct(&f); // a refused object may be destroyed
    }
    ZelAudioRFFT f;
    ASSERT_NE(ZelAudioRFFTConstruct(&f, 4096, ledger), nullptr) << "the largest length";
    ZelAudioRFFTDestruct(&f);
    ASSERT_NE(ZelAudioRFFTConstruct(&f, 64, ledger), nullptr);
    // The transform has 64 points and the calls pass 32. The 7s would reveal a write to the
    // output.
    std::vector<float> in(32, 1.0f), out(64, 7.0f);
    ZelLogCapture log("error@ZelAudioRfft");
    EXPECT_FALSE(ZelAudioRFFTForwardTransform(&f, in.data(), 32, out.data()));
    EXPECT_FALSE(ZelAudioRFFTInverseTransform(&f, in.data(), 32, out.data()));
    EXPECT_EQ(log.Count("input length and fft length don't match."), 2u);
    EXPECT_EQ(out, std::vector<float>(64, 7.0f));
    EXPECT_EQ(f.forwardCount + f.inverseCount, 0u);
    ZelAudioRFFTDestruct(&f);
}

// numpy's rfft as the reference, at the lengths the canceller and the segments use.
TEST_F(ZelAudioRFFTTest, MatchesNumpyAndRoundTripsAtEveryWorkingLength)
{
    namespace za = zeltest::audio;
    ZEL_REQUIRE_PEER(za::Installed(za::Python()) && za::Run(za::Python(), {"-c", "import numpy"}).exitCode == 0,
                     "python3-numpy under /usr/bin/python3");
    // Packs numpy's complex bins in the transform's order. For n = 128 that is X0, 63 pairs and
    // X64, so 1 + 126 + 1 = 128 floats, which is the size asserted below.
    const std::string script = "import sys, numpy as np\n"
                               "x = np.frombuffer(sys.stdin.buffer.read(), dtype=np.float32).astype(np.float64)\n"
                               "X = np.fft.rfft(x)\n"
                               "n = len(x)\n"
                               "p = [X[0].real]\n"
                               "for k in range(1, n // 2): p += [X[k].real, X[k].imag]\n"
                               "p.append(X[n // 2].real)\n"
                               "sys.stdout.buffer.write(np.array(p, dtype=np.float32).tobytes())\n";
    for (ZelUint32 n : {128u, 256u, 512u, 4096u}) {
        const std::vector<float> x = RfftRandom(n, n);
        const std::vector<float> reference = za::Floats(za::Run(za::Python(), {"-c", script}, za::Bytes(x)).out);
        ASSERT_EQ(reference.size(), n);
        ZelAudioRFFT f;
        ASSERT_NE(ZelAudioRFFTConstruct(&f, n, ledger), nullptr);
        std::vector<float> spectrum(n), back(n);
        // Taken after construction, so that only requests made by the two transforms would change
        // it.
        const std::size_t before = ledger.requests();
        ASSERT_TRUE(ZelAudioRFFTForwardTransform(&f, x.data(), n, spectrum.data()));
        ASSERT_TRUE(ZelAudioRFFTInverseTransform(&f, spectrum.data(), n, back.data()));
        EXPECT_EQ(ledger.requests(), before) << "a transform allocates nothing";
        double err = 0, norm = 0, roundTrip = 0;
        // The spectrum error is taken relative to the energy of the whole spectrum, since a single
        // bin may be close to zero; the round trip is compared absolutely because the input lies
        // between -1 and 1.
        for (std::size_t i = 0; i < n; ++i) {
            err += (spectrum[i] - reference[i]) * double(spectrum[i] - reference[i]);
            norm += reference[i] * double(reference[i]);
            roundTrip = std::max(roundTrip, std::fabs(double(back[i]) - x[i]));
        }
        EXPECT_LT(std::sqrt(err / norm), 1e-5) << n;
        EXPECT_LT(roundTrip, 1e-5) << n;
        ZelAudioRFFTDestruct(&f);
    }
}

TEST_F(ZelAudioRFFTTest, ConstructionGivesBackEverythingWhenRefused)
{
    const std::size_t attempts = ZelForEachRefusal([](ZelLedgerAllocator &l) {
        ZelAudioRFFT f;
        // A refused object is not destructed here, so construction has to give back by itself what
        // it had taken and leave the pointer null.
        if (ZelAudioRFFTConstruct(&f, 64, l) == nullptr) {
            EXPECT_EQ(f.bitReversal, nullptr);
            return;
        }
        ZelAudioRFFTDestruct(&f);
    });
    EXPECT_GT(attempts, 8u);
}

// Forward and inverse transforms at every length from 1 to 4096, of noise and of extremes
// (denormals, huge values, infinities, negative zeros), hashed bit for bit per length: the
// outputs are those the scalar butterflies gave before they ran on vectors.
TEST_F(ZelAudioRFFTTest, TransformsMatchTheStoredResults)
{
    // One generator feeds all 26 passes (13 lengths, two kinds), so a change to the order or
    // number of draws changes the later inputs and with them the final hash.
    std::mt19937 gen(160);
    // 1e-41 and -2e-39 are denormal floats. 3e37 is finite, but twelve of one sign add up to
    // 3.6e38, beyond the largest float of about 3.4e38, so longer transforms can reach infinities
    // and NaNs.
    const float extremes[] = {0.0f, -0.0f, 1e-41f, -2e-39f, 3e37f, -3e37f, 1.0f, -1.0f};
    ZelUint64 all = 0;
    for (ZelUint32 n = 1; n <= 4096; n *= 2)
        for (int kind = 0; kind < 2; ++kind) {
            std::vector<float> x(n);
            for (float &v : x)
                v = kind == 0 ? std::uniform_real_distribution<float>(-1.0f, 1.0f)(gen) : extremes[gen() % 8];
            ZelAudioRFFT f;
            ASSERT_NE(ZelAudioRFFTConstruct(&f, n, ledger), nullptr);
            std::vector<float> spectrum(n), back(n);
            ASSERT_TRUE(ZelAudioRFFTForwardTransform(&f, x.data(), n, spectrum.data()));
            ASSERT_TRUE(ZelAudioRFFTInverseTransform(&f, spectrum.data(), n, back.data()));
            ZelAudioRFFTDestruct(&f);
            ZelUint64 h = 1469598103934665603ull;
            for (const std::vector<float> *v : {&spectrum, &back})
                for (float s : *v) {
                    ZelUint32 bits;
                    // Hashes bits, not values: 0.0f and -0.0f are equal as floats but count as
                    // different here.
                    std::memcpy(&bits, &s, 4);
                    // Every NaN alike: which operand's payload a NaN carries is not the transform's.
                    if (std::isnan(s)) bits = 0x7FC00000u;
                    h = (h ^ bits) * 1099511628211ull;
                }
            all = all * 31 + h;
        }
    EXPECT_EQ(all, 0xe1e680d798d103f9ull) << std::hex << "0x" << all;
}
