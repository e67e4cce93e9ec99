// The interpolator, the stream resampler and the sample-stream repacketizer: their limits with
// their messages, amplitude through the filter, the peak guard of the float path, and frames
// regrouped at another rate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "Audio/Common/ZelAudio.h"
#include "Audio/Common/ZelAudioFrame.h"
#include "Audio/Common/ZelAudioResampler.h"
#include "audio/ZelAudioSignals.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"

namespace {

namespace za = zeltest::audio;

// Drives three layers that resample in different portions. The interpolator turns a block of j
// samples into k per call, the stream resampler alternates single pushes and pulls, and the
// repacketizer takes blocks of varying size and hands frames of a fixed size to a callback. Each
// object keeps filter state between calls, so a signal runs through one object from start to end,
// and checks on tones skip the start-up. Refusals are checked by return value and often by the
// logged message too, and construction is repeated with allocators that refuse memory.
const ZelMediaFormat kRsIn16{ZEL_AUDIO_FORMAT_IN16};
const ZelMediaFormat kRsFl32{ZEL_AUDIO_FORMAT_FL32};

// The audio module chooses its convolution kernels when it initialises, so the tests run the forms
// picked for this processor.
class ZelAudioResamplerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZelAudioInitialize()); }
    void TearDown() override { ZelAudioUninitialize(); }
};

// Runs a whole signal through an interpolator in calls of j in, k out (mono or interleaved).
template <class T>
std::vector<T> Interpolate(ZelAudioInterpolator *x, const std::vector<T> &in, ZelUint16 j, ZelUint16 k, unsigned channels,
                           const ZelMediaFormat *format)
{
    std::vector<T> out;
    std::vector<T> block(k);
    // j and k count samples over all channels: 10 ms of 16 kHz stereo is j = 320. Only full blocks
    // are fed, so an end shorter than j is dropped, and the output holds k samples for each call.
    for (std::size_t at = 0; at + j <= in.size(); at += j) {
        EXPECT_TRUE(ZelAudioInterpolatorResample(x, in.data() + at, j, block.data(), k, channels, format));
        out.insert(out.end(), block.begin(), block.end());
    }
    return out;
}

// The cases share one interpolator and run in order, so they also cover a change of ratio between
// calls and normal work after a refusal.
TEST_F(ZelAudioResamplerTest, InterpolatorLimitsAndTheirMessages)
{
    ZelLedgerAllocator ledger;
    ZelAudioInterpolator x;
    ASSERT_NE(ZelAudioInterpolatorConstruct(&x, 1, &kRsFl32, ledger), nullptr);
    std::vector<float> in(1200), out(1200);
    struct Case {
        const char *name;
        ZelUint16 j, k;
        ZelUint32 channels;
        const ZelMediaFormat *format;
        bool result;
        const char *message;
        ZelUint32 phases; // built after the call, when it resampled
    };
    // The phase count is the least common multiple of j and k divided by j, which equals k divided
    // by their greatest common divisor. 441 and 480 share 3, so 480 / 3 = 160 phases; 160 and 441
    // share nothing, which gives 441; 160 and 1023 share nothing either, and 1023 is over the
    // limit of 512. The downsampling ratio j / k may be exactly 8 but not more. The last case
    // succeeds and still logs its message at error level.
    const Case cases[] = {
        {"48 to 16 kHz: one phase", 480, 160, 1, &kRsFl32, true, nullptr, 1},
        {"44.1 to 48 kHz: 160 phases", 441, 480, 1, &kRsFl32, true, nullptr, 160},
        {"16 to 44.1 kHz: 441 phases", 160, 441, 1, &kRsFl32, true, nullptr, 441},
        {"more than 512 phases", 160, 1023, 1, &kRsFl32, false,
         "least common multiple of input and output number of samples divided by the input number of samples can't exceed 512.",
         0},
        {"ratio 10", 1000, 100, 1, &kRsFl32, false, "ZelAudioInterpolator doesn't support downsampling ratios more than 8.", 0},
        {"ratio 8", 800, 100, 1, &kRsFl32, true, nullptr, 1},
        {"other channel count", 480, 160, 2, &kRsFl32, false,
         "ZelAudioInterpolator has 1 channels, can't process data with 2 channels.", 0},
        {"other format", 480, 160, 1, &kRsIn16, false, "formats don't match.\n", 0},
        {"nothing to do", 0, 160, 1, &kRsFl32, true, "input/output num samples are zero, no resampling necessary", 0},
    };
    for (const Case &c : cases) {
        // A new capture for each case, so that the count of one record, or none, concerns this
        // call alone.
        ZelLogCapture log("error@ZelAudioInterpolator");
        EXPECT_EQ(ZelAudioInterpolatorResample(&x, in.data(), c.j, out.data(), c.k, c.channels, c.format), c.result) << c.name;
        if (c.message != nullptr) {
            ASSERT_EQ(log.records.size(), 1u) << c.name;
            EXPECT_EQ(log.records[0].message, c.message) << c.name;
        } else {
            EXPECT_TRUE(log.records.empty()) << c.name;
        }
        if (c.phases != 0) {
            // The count belongs to the ratio of the latest call: the ratio 8 case expects 1
            // although 441 phases were built earlier. One call can use at most one phase for each
            // of its k outputs, hence the min.
            EXPECT_EQ(x.phasesBuilt, std::min<ZelUint32>(c.phases, c.k)) << c.name;
        }
    }
    ZelAudioInterpolatorDestruct(&x);

    ZelAudioInterpolator stereo;
    ASSERT_NE(ZelAudioInterpolatorConstruct(&stereo, 2, &kRsIn16, ledger), nullptr);
    ZelLogCapture log("error@ZelAudioInterpolator");
    std::vector<ZelInt16> s(960);
    // 481 is odd and cannot be split over two channels; the 160 outputs could be.
    EXPECT_FALSE(ZelAudioInterpolatorResample(&stereo, s.data(), 481, s.data(), 160, 2, &kRsIn16));
    EXPECT_EQ(log.Count("input or output number of samples is not a multiple of num channels."), 1u);
    ZelAudioInterpolatorDestruct(&stereo);

    ZelMediaFormat other{ZEL_AUDIO_FORMAT_NULL};
    EXPECT_EQ(ZelAudioInterpolatorConstruct(&x, 1, &other, ledger), nullptr);
    EXPECT_EQ(log.Count("format should be either in16 or fl32"), 1u);
    // A constructor that returns null must have given back whatever it had taken, because the
    // lambda then leaves without a Destruct.
    ZelForEachRefusal([](ZelLedgerAllocator &l) {
        ZelAudioInterpolator y;
        if (ZelAudioInterpolatorConstruct(&y, 2, &kRsIn16, l) == nullptr) return;
        ZelAudioInterpolatorDestruct(&y);
    });
}

TEST_F(ZelAudioResamplerTest, AOneKilohertzSineKeepsItsAmplitudeThroughEveryPath)
{
    ZelLedgerAllocator ledger;
    struct Case {
        const char *name;
        double inRate, outRate;
        ZelUint16 j, k;
        unsigned channels;
    };
    const Case cases[] = {
        {"48 to 16 kHz", 48000, 16000, 480, 160, 1},
        {"44.1 to 48 kHz", 44100, 48000, 441, 480, 1},
        {"16 to 48 kHz stereo", 16000, 48000, 320, 960, 2},
        {"48 to 8 kHz stereo", 48000, 8000, 960, 160, 2},
    };
    for (const Case &c : cases) {
        // Half a second is exactly 50 calls in each of the four cases, for example 24000 / 480 or,
        // in stereo, 2 x 8000 / 320, so no input is dropped.
        const std::size_t frames = static_cast<std::size_t>(c.inRate) / 2; // half a second
        const auto sine = za::Sine(1000, c.inRate, frames, 0.5, c.channels);
        for (const ZelMediaFormat *format : {&kRsFl32, &kRsIn16}) {
            ZelAudioInterpolator x;
            ASSERT_NE(ZelAudioInterpolatorConstruct(&x, c.channels, format, ledger), nullptr);
            std::vector<double> out;
            // The last channel is the one examined, so in stereo a mix-up in the interleaving
            // would show, which the first channel alone might hide.
            if (format == &kRsFl32) out = za::Channel(Interpolate(&x, sine, c.j, c.k, c.channels, format), c.channels, c.channels - 1);
            if (format == &kRsIn16) {
                const auto raw = Interpolate(&x, za::ToInt16(sine), c.j, c.k, c.channels, format);
                out = za::Channel(raw, c.channels, c.channels - 1);
                for (double &v : out) v /= 32768.0;
            }
            // After the start-up of the filter, the tone is there at its amplitude, alone.
            const std::size_t skip = out.size() / 5;
            // The Goertzel measure sees only the 1 kHz part, while the RMS below sees everything.
            // An amplitude of 0.5 together with an RMS of 0.5 / sqrt(2), about 0.354, leaves no
            // room for distortion or aliases of note.
            const double amplitude = za::GoertzelAmplitude(out, 1000, c.outRate, skip);
            EXPECT_NEAR(za::Db(amplitude / 0.5), 0.0, 0.1) << c.name << (format == &kRsFl32 ? " fl32" : " in16");
            EXPECT_NEAR(za::Rms(out, skip), 0.5 / std::sqrt(2.0), 0.005) << c.name;
            ZelAudioInterpolatorDestruct(&x);
        }
    }
}

TEST_F(ZelAudioResamplerTest, FloatPeaksAreScaledDownAndTheScaleRecoversOver2000Frames)
{
    ZelLedgerAllocator ledger;
    ZelLogCapture log("debug@ZelAudioInterpolator");
    ZelAudioInterpolator x;
    ASSERT_NE(ZelAudioInterpolatorConstruct(&x, 1, &kRsFl32, ledger), nullptr);
    // A 2.0 step held long enough to pass the filter, then silence.
    std::vector<float> in(4800, 0.0f);
    // The step covers the whole second call, 480 samples at 2.0, with silence on both sides.
    std::fill(in.begin() + 480, in.begin() + 960, 2.0f);
    const auto out = Interpolate(&x, in, 480, 160, 1, &kRsFl32);
    float peak = 0;
    for (float v : out) peak = std::max(peak, std::fabs(v));
    EXPECT_LE(peak, 1.0f + 1e-6f);
    EXPECT_GT(peak, 0.99f);
    // The filter overshoots the step, so the raw peak lies somewhat above 2.0. Bringing a peak
    // between 2.0 and 2.5 down to 1.0 takes a scale between 0.4 and 0.5, which is what this prefix
    // matches.
    EXPECT_GE(log.Count("scale factor changed to: 0.4"), 1u);
    // The step ends at input sample 960, which leaves 3840 samples or 1280 output frames, too few
    // for the scale to have recovered.
    EXPECT_LT(x.scale, 1.0f);
    std::vector<float> silence(480 * 20, 0.0f);
    Interpolate(&x, silence, 480, 160, 1, &kRsFl32); // 3200 more output frames
    // Compared for equality, because the recovery must end on exactly 1 and not merely come near
    // it.
    EXPECT_EQ(x.scale, 1.0f);

    // The "in16" path saturates instead of wrapping.
    ZelAudioInterpolator i16;
    ASSERT_NE(ZelAudioInterpolatorConstruct(&i16, 1, &kRsIn16, ledger), nullptr);
    std::vector<ZelInt16> square(4410);
    // Twenty samples at each end of the range in turn, so the filter's overshoot at the edges goes
    // past what 16 bits can hold.
    for (std::size_t i = 0; i < square.size(); ++i) square[i] = (i / 20) % 2 ? -32768 : 32767;
    const auto up = Interpolate(&i16, square, 441, 480, 1, &kRsIn16);
    // The first call's 480 outputs are left out, as they contain the start-up of the filter.
    const auto [lo, hi] = std::minmax_element(up.begin() + 480, up.end());
    EXPECT_EQ(*hi, 32767) << "the overshoot of the square saturates";
    EXPECT_EQ(*lo, -32768);
    // The float path on the half-scale square, doubled, is the unclipped reference.
    ZelAudioInterpolator reference;
    ASSERT_NE(ZelAudioInterpolatorConstruct(&reference, 1, &kRsFl32, ledger), nullptr);
    std::vector<float> half(square.size());
    // Dividing by 65536 gives a square of about +-0.5, whose overshoot stays below 1.0, so the
    // float path's peak guard does not step in and change the reference.
    for (std::size_t i = 0; i < half.size(); ++i) half[i] = static_cast<float>(square[i]) / 65536.0f;
    const auto expected = Interpolate(&reference, half, 441, 480, 1, &kRsFl32);
    ASSERT_EQ(expected.size(), up.size());
    int worst = 0;
    for (std::size_t i = 0; i < up.size(); ++i) {
        const double e = std::clamp(static_cast<double>(expected[i]) * 65536.0, -32768.0, 32767.0);
        // A wrapped sample would stand out here: an overshoot of 36000 would become 36000 - 65536
        // = -29536, over 62000 away from the clamped 32767. The limit of 64 leaves room for the
        // rounding of the Q15 path only.
        worst = std::max(worst, static_cast<int>(std::fabs(e - up[i])));
    }
    EXPECT_LT(worst, 64) << "saturated, never wrapped";
    ZelAudioInterpolatorDestruct(&reference);
    ZelAudioInterpolatorDestruct(&i16);
    ZelAudioInterpolatorDestruct(&x);
}

TEST_F(ZelAudioResamplerTest, ShortInputStillWritesEveryOutputSample)
{
    ZelLedgerAllocator ledger;
    ZelAudioInterpolator x;
    ASSERT_NE(ZelAudioInterpolatorConstruct(&x, 1, &kRsFl32, ledger), nullptr);
    std::vector<float> in(480, 0.25f), out(160, -7.0f);
    ASSERT_TRUE(ZelAudioInterpolatorResample(&x, in.data(), 480, out.data(), 160, 1, &kRsFl32));
    ZelLogCapture log("debug@ZelAudioInterpolator");
    // The first call has filled the history with 0.25, so the marker -7.0 cannot come out of the
    // filter: one that remains is an output that was not written. The second call brings half the
    // input for the same 160 outputs, and the debug message shows that it ran out of input before
    // the block was full.
    std::fill(out.begin(), out.end(), -7.0f);
    ASSERT_TRUE(ZelAudioInterpolatorResample(&x, in.data(), 240, out.data(), 160, 1, &kRsFl32));
    EXPECT_GE(log.Count("no more input to push to buffer."), 1u);
    EXPECT_EQ(std::count(out.begin(), out.end(), -7.0f), 0);
    ZelAudioInterpolatorDestruct(&x);
}

TEST_F(ZelAudioResamplerTest, ResamplerRefusesWhatItsRowsCannotHold)
{
    ZelLedgerAllocator ledger;
    struct Case {
        ZelUint32 in, out;
        const char *message;
    };
    // The same limits as the interpolator's, taken from the rates. 11025 and 16000 share 25, which
    // gives 16000 / 25 = 640 phases, over 512; 48000 / 5000 is a ratio of 9.6, over 8. 44100 and
    // 16000 share 100 and need only 160 phases, and 64000 to 8000 lies exactly on the ratio limit.
    const Case cases[] = {
        {11025, 16000,
         "least common multiple of input and output number of samples divided by the input number of samples can't exceed 512."},
        {48000, 5000, "ZelAudioInterpolator doesn't support downsampling ratios more than 8."},
        {0, 16000, "sample rates can't be zero."},
        {44100, 16000, nullptr},
        {64000, 8000, nullptr},
    };
    for (const Case &c : cases) {
        ZelLogCapture log("error@ZelAudioInterpolator");
        ZelAudioResampler r;
        const bool built = ZelAudioResamplerDetermineFilterLengths(&r, c.in, c.out, ledger) != nullptr;
        EXPECT_EQ(built, c.message == nullptr) << c.in << " to " << c.out;
        if (c.message != nullptr) {
            EXPECT_EQ(log.Count(c.message), 1u) << c.in << " to " << c.out;
        }
        if (built) ZelAudioResamplerDestruct(&r);
    }
    // The calls alternate: a pull first, pushes until output is ready.
    ZelLogCapture log("debug@ZelAudioInterpolator");
    ZelAudioResampler r;
    ASSERT_NE(ZelAudioResamplerDetermineFilterLengths(&r, 48000, 16000, ledger), nullptr);
    EXPECT_EQ(r.phases, 1u);
    EXPECT_EQ(r.halfLength, 48u);
    // A new resampler already has an output due, from its silent history, so a push is refused
    // until that one is pulled.
    EXPECT_FALSE(ZelAudioResamplerPushData(&r, 0.5f));
    EXPECT_EQ(log.Count("You need to pull data from the resampler before pushing."), 1u);
    float v;
    // Starts as true so that the false checked below must have been written by the pull: the next
    // output needs new input first.
    ZelBool more = true;
    ASSERT_TRUE(ZelAudioResamplerPullData(&r, &v, &more));
    EXPECT_FALSE(more);
    EXPECT_FALSE(ZelAudioResamplerPullData(&r, &v, &more));
    EXPECT_EQ(log.Count("You need to push data to the resampler before pulling."), 1u);
    EXPECT_TRUE(ZelAudioResamplerPushData(&r, 0.1f));
    EXPECT_TRUE(ZelAudioResamplerPushData(&r, 0.1f));
    EXPECT_TRUE(ZelAudioResamplerPushData(&r, 0.1f));
    EXPECT_TRUE(r.outputReady) << "three in, one out";
    ZelAudioResamplerDestruct(&r);
    ZelForEachRefusal([](ZelLedgerAllocator &l) {
        ZelAudioResampler y;
        if (ZelAudioResamplerDetermineFilterLengths(&y, 44100, 48000, l) == nullptr) return;
        ZelAudioResamplerDestruct(&y);
    });
}

// The static function fits the repacketizer's callback, and data is the pointer given at
// construction, here the Collected itself. The samples are copied because the test reads them
// after the callback has returned.
struct Collected {
    std::vector<std::vector<ZelInt16>> frames;
    static void Take(ZelAudioRepacketizer *, const void *buffer, ZelUint32 count, void *data)
    {
        const auto *s = static_cast<const ZelInt16 *>(buffer);
        static_cast<Collected *>(data)->frames.emplace_back(s, s + count);
    }
};

TEST_F(ZelAudioResamplerTest, RepacketizerRegroupsA44kStreamInto16kFramesOf160)
{
    ZelLedgerAllocator ledger;
    struct Case {
        const char *name;
        ZelUint32 inChannels, outChannels;
    };
    const Case cases[] = {{"mono to mono", 1, 1}, {"stereo input feeds its first channel", 2, 1}, {"mono to stereo", 1, 2}};
    for (const Case &c : cases) {
        // The frame size passed to the repacketizer counts samples over all channels, so stereo
        // output asks for 320 to get 160 of each.
        ZelAudioStreamFormat in, out;
        ZelAudioStreamFormatConstruct(&in, 44100, c.inChannels, &kRsIn16);
        ZelAudioStreamFormatConstruct(&out, 16000, c.outChannels, &kRsIn16);
        Collected got;
        ZelAudioRepacketizer rp;
        ASSERT_NE(ZelAudioRepacketizerConstruct(&rp, &in, &out, 160 * c.outChannels, Collected::Take, &got, "mic", ledger), nullptr)
            << c.name;
        // One second of a 1 kHz tone on the first channel, a louder 3 kHz one on the second.
        auto first = za::ToInt16(za::Sine(1000, 44100, 44100, 0.5));
        auto second = za::ToInt16(za::Sine(3000, 44100, 44100, 0.9));
        std::vector<ZelInt16> stream;
        for (std::size_t i = 0; i < first.size(); ++i) {
            stream.push_back(first[i]);
            if (c.inChannels == 2) stream.push_back(second[i]);
        }
        // Blocks of odd sizes, as a recorder delivers them.
        std::size_t at = 0, step = 0;
        // Counted in samples per channel and taken in turn. Their output does not line up with
        // frames of 160, so frames have to be filled across several calls, and one call of 1000
        // can complete more than one.
        const std::size_t sizes[] = {441, 100, 1000, 37};
        while (at < first.size()) {
            const std::size_t n = std::min(sizes[step++ % 4], first.size() - at);
            // The offset and the count are both multiplied by the channel count, as the call takes
            // interleaved samples.
            ASSERT_TRUE(ZelAudioRepacketizerInputData(&rp, stream.data() + at * c.inChannels, static_cast<ZelUint32>(n * c.inChannels)));
            at += n;
        }
        // 44100 input samples at 44.1 kHz make 16000 at 16 kHz, or 100 frames of 160. The
        // tolerance of one covers the part that stays unfinished at the end.
        EXPECT_NEAR(static_cast<double>(got.frames.size()), 100.0, 1.0) << c.name << ": one frame per 10 ms";
        std::vector<ZelInt16> all;
        for (const auto &f : got.frames) {
            ASSERT_EQ(f.size(), 160u * c.outChannels);
            all.insert(all.end(), f.begin(), f.end());
        }
        const auto left = za::Channel(all, c.outChannels, 0);
        if (c.outChannels == 2) {
            EXPECT_EQ(za::Channel(all, 2, 1), left) << "the same sample in both channels";
        }
        std::vector<double> x(left);
        for (double &v : x) v /= 32768.0;
        EXPECT_NEAR(za::Db(za::GoertzelAmplitude(x, 1000, 16000, 1600) / 0.5), 0.0, 0.2) << c.name;
        // The second channel's tone has an amplitude of 0.9, so 0.001 means it is suppressed by
        // about 59 dB; mixing or averaging the channels would leave far more.
        EXPECT_LT(za::GoertzelAmplitude(x, 3000, 16000, 1600), 0.001) << c.name << ": nothing of the second channel";
        ZelAudioRepacketizerDestruct(&rp);
    }

    ZelAudioStreamFormat stereo, stereo16, zero;
    ZelAudioStreamFormatConstruct(&stereo, 44100, 2, &kRsIn16);
    ZelAudioStreamFormatConstruct(&stereo16, 16000, 2, &kRsIn16);
    // This format is mono so that pairing it with a stereo one is a channel combination accepted
    // above, which leaves the zero rate as the cause of the refusal. Stereo to stereo is refused
    // for its channels alone.
    ZelAudioStreamFormatConstruct(&zero, 0, 1, &kRsIn16);
    ZelAudioRepacketizer rp;
    EXPECT_EQ(ZelAudioRepacketizerConstruct(&rp, &stereo, &stereo16, 320, nullptr, nullptr, "x", ledger), nullptr);
    EXPECT_EQ(ZelAudioRepacketizerConstruct(&rp, &zero, &stereo16, 320, nullptr, nullptr, "x", ledger), nullptr);
    EXPECT_EQ(ZelAudioRepacketizerConstruct(&rp, &stereo, &zero, 320, nullptr, nullptr, "x", ledger), nullptr);
    ZelForEachRefusal([&](ZelLedgerAllocator &l) {
        ZelAudioStreamFormat a, b;
        ZelAudioStreamFormatConstruct(&a, 48000, 1, &kRsFl32);
        ZelAudioStreamFormatConstruct(&b, 16000, 1, &kRsIn16);
        ZelAudioRepacketizer y;
        if (ZelAudioRepacketizerConstruct(&y, &a, &b, 160, nullptr, nullptr, "refused", l) == nullptr) return;
        ZelAudioRepacketizerDestruct(&y);
    });
}

// Equal rates let the conversion to 16 bits be checked value by value, with no filter in between.
TEST_F(ZelAudioResamplerTest, RepacketizerSaturatesIn16Output)
{
    ZelLedgerAllocator ledger;
    ZelAudioStreamFormat in, out;
    ZelAudioStreamFormatConstruct(&in, 16000, 1, &kRsFl32);
    ZelAudioStreamFormatConstruct(&out, 16000, 1, &kRsIn16);
    Collected got;
    ZelAudioRepacketizer rp;
    ASSERT_NE(ZelAudioRepacketizerConstruct(&rp, &in, &out, 4, Collected::Take, &got, "loud", ledger), nullptr);
    const std::vector<float> loud = {1.5f, -1.5f, 0.5f, -2.0f, 0.0f};
    ASSERT_TRUE(ZelAudioRepacketizerInputData(&rp, loud.data(), 5));
    // Five inputs and the silent start make six outputs: one frame of four is delivered, and the
    // last two, from -2.0 and 0.0, wait in the buffer as the fill level of 2 below. In the frame
    // 1.5 and -1.5 stop at the ends of the range, and 0.5 gives 16383, which is 0.5 x 32767 with
    // the fraction cut off.
    ASSERT_EQ(got.frames.size(), 1u);
    // Equal rates pass samples through, one pull ahead: the first output is the silent start.
    EXPECT_EQ(got.frames[0], (std::vector<ZelInt16>{0, 32767, -32768, 16383}));
    EXPECT_EQ(ZelAudioRepacketizerGetFillLevel(&rp), 2u);
    ZelAudioRepacketizerDestruct(&rp);
}

} // namespace
