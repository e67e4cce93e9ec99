// The frame converter's stages and checks, and the frame repacketizer's grouping, flags and
// times.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Audio/Common/ZelAudio.h"
#include "Audio/Common/ZelAudioFrameConverter.h"
#include "Audio/Common/ZelAudioUtils.h"
#include "audio/ZelAudioSignals.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"

namespace {

namespace za = zeltest::audio;

// Runs the converter over small hand-built frames and compares the resulting samples, properties
// and log records with expected ones, then feeds the repacketizer inputs that rarely match its
// interval and checks what comes out. Frame and Empty build the inputs and the output targets,
// while Samples and Drain copy results into vectors that outlive the frames. Frames are handles
// released by an explicit destruct call, so a test gives back what it built before its ledger goes
// out of scope. The repacketizer has a fixed rhythm: input, then fill while output is available,
// then the next input.
const ZelMediaFormat kCvIn16{ZEL_AUDIO_FORMAT_IN16};
const ZelMediaFormat kCvFl32{ZEL_AUDIO_FORMAT_FL32};
// As a converter's target, the NULL format means "keep the format of the input", just as a rate or
// channel count of 0 keeps the input's own value.
const ZelMediaFormat kCvKeep{ZEL_AUDIO_FORMAT_NULL};

// The assertion in SetUp is fatal, so when the audio module fails to initialize the test body is
// skipped instead of running against a module that isn't up.
class ZelAudioFrameConverterTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZelAudioInitialize()); }
    void TearDown() override { ZelAudioUninitialize(); }
};

// Treats whatever is not in16 as 4 bytes a sample. The result is a buffer size only for the in16
// and fl32 constants, so kCvKeep must not be passed here.
ZelUint32 BytesOf(const ZelMediaFormat *f) { return f->code == ZEL_AUDIO_FORMAT_IN16 ? 2 : 4; }

// A frame holding the given samples (or zeros), owned by the test.
template <class T>
ZelAudioFrame Frame(ZelAllocator *a, const ZelMediaFormat *format, const std::vector<T> &samples, ZelUint32 rate, ZelUint32 channels)
{
    // The handle is filled in place and returned by value, which adds no use: the caller ends up
    // with the one use and must destruct it. EXPECT is used because the fatal ASSERT macros need a
    // function returning void.
    ZelAudioFrame f;
    // Counts samples over all channels together, so a 10 ms stereo frame at 48 kHz has 960 of
    // them, not 480.
    const auto n = static_cast<ZelUint32>(samples.size());
    EXPECT_NE(ZelAudioFrameImplConstruct(&f, format, samples.data(), n * BytesOf(format), n, rate, channels, nullptr, a), nullptr);
    return f;
}

ZelAudioFrame Empty(ZelAllocator *a, const ZelMediaFormat *format, ZelUint32 n, ZelUint32 rate, ZelUint32 channels)
{
    // Without source data the buffer is allocated but not filled, so the samples mean nothing
    // until a converter or repacketizer writes them. Use this for output frames and not as an
    // input whose values matter.
    ZelAudioFrame f;
    EXPECT_NE(ZelAudioFrameImplConstruct(&f, format, nullptr, n * BytesOf(format), n, rate, channels, nullptr, a), nullptr);
    return f;
}

// T has to match the frame's format by hand: the data pointer is simply cast, and reading an in16
// frame as float would run past its buffer. The copy stays valid after the frame is destructed.
template <class T>
std::vector<T> Samples(const ZelAudioFrame &f)
{
    const auto *p = static_cast<const T *>(ZelAudioFrameGetData(&f));
    return std::vector<T>(p, p + ZelAudioFrameGetNumberOfSamples(&f));
}

// The input is 480 mono samples at 48 kHz, which is 10 ms, so the 16 kHz target is due 480 * 16000
// / 48000 = 160 samples. The refused rows each break the output frame in one respect and name the
// message that must be logged for it; the last row has the right shape.
TEST_F(ZelAudioFrameConverterTest, ChecksTheOutputFrameAgainstTheTargetShape)
{
    ZelLedgerAllocator ledger;
    ZelAudioFrameConverter c;
    ASSERT_NE(ZelAudioFrameConverterConstruct(&c, &kCvIn16, 16000, 1, ledger), nullptr);
    ZelAudioFrame in = Frame(ledger, &kCvFl32, std::vector<float>(480, 0.25f), 48000, 1);
    struct Case {
        const char *name;
        const ZelMediaFormat *format;
        ZelUint32 n, rate, channels;
        const char *message;
    };
    const Case cases[] = {
        {"320 samples where 160 are due", &kCvIn16, 320, 16000, 1,
         "Audio frame converter  output number of samples and frame number of samples mismatch."},
        {"other rate", &kCvIn16, 160, 8000, 1, "Audio frame converter  output sampling rate and frame sampling rate mismatch."},
        {"other channels", &kCvIn16, 320, 16000, 2,
         "Audio frame converter  output number of channels and frame number of channels mismatch."},
        {"other format", &kCvFl32, 160, 16000, 1, "Audio frame converter  output format and frame format mismatch."},
        {"the target shape", &kCvIn16, 160, 16000, 1, nullptr},
    };
    for (const Case &k : cases) {
        ZelLogCapture log("error@ZelAudioFrame");
        // A fresh output frame for each row keeps an earlier conversion from influencing the next.
        // The capture above it is renewed as well, so a count of 1 belongs to this row alone.
        ZelAudioFrame out = Empty(ledger, k.format, k.n, k.rate, k.channels);
        EXPECT_EQ(ZelAudioFrameConverterConvertFrame(&c, &out, &in), k.message == nullptr) << k.name;
        if (k.message != nullptr) {
            EXPECT_EQ(log.Count(k.message), 1u) << k.name;
        } else {
            EXPECT_TRUE(log.records.empty()) << k.name;
        }
        ZelAudioFrameDestruct(&out);
    }
    ZelLogCapture log("error@ZelAudioFrame");
    // Passing one frame as both input and output is refused, since both handles lead to the same
    // implementation and the conversion would overwrite the samples it still has to read.
    EXPECT_FALSE(ZelAudioFrameConverterConvertFrame(&c, &in, &in));
    EXPECT_EQ(log.Count("Audio frame converter  can't convert frames that have the same impl."), 1u);
    // A default-constructed frame has rate 0 and 0 channels. The due sample count is a division by
    // such values, so the refusal has to come first.
    ZelAudioFrame nothing;
    ASSERT_NE(ZelAudioFrameConstructDefault(&nothing, ledger), nullptr);
    ZelAudioFrame out = Empty(ledger, &kCvIn16, 160, 16000, 1);
    EXPECT_FALSE(ZelAudioFrameConverterConvertFrame(&c, &out, &nothing)) << "no rate or channels: refused before dividing";
    ZelAudioFrameDestruct(&out);
    ZelAudioFrameDestruct(&nothing);
    ZelAudioFrameDestruct(&in);
    ZelAudioFrameConverterDestruct(&c);

    // The body runs again and again with another allocation refused each time. When construction
    // returns nullptr the converter must already have given back what it took, which is why the
    // early return destructs nothing.
    ZelForEachRefusal([](ZelLedgerAllocator &l) {
        ZelAudioFrameConverter x;
        if (ZelAudioFrameConverterConstruct(&x, &kCvFl32, 48000, 2, l) == nullptr) return;
        ZelAudioFrameConverterDestruct(&x);
    });
}

// Each row changes one thing, format or channel count, and leaves the rate at 0 so that no
// resampling blurs the values. That allows exact comparison with the expected samples.
TEST_F(ZelAudioFrameConverterTest, FormatsSaturateAndChannelsMap)
{
    ZelLedgerAllocator ledger;
    struct Case {
        const char *name;
        const ZelMediaFormat *format;
        ZelUint32 channels;
        std::vector<float> in;
        ZelUint32 inChannels;
        std::vector<float> expected; // in16 results as their values, fl32 as floats
    };
    // in16 values are the float times 32768, clamped, with the fraction cut off: 0.5 gives 16384,
    // 1.5 clamps to 32767, and -0.00002 gives about -0.66 and so 0, where rounding would give -1.
    // In the channel rows an output channel takes the input channel of its index modulo the input
    // count, so stereo to three channels reads left, right, left.
    const Case cases[] = {
        {"fl32 to in16 saturates and truncates", &kCvIn16, 0, {1.5f, -1.5f, 0.5f, -0.00002f, 0.99999f}, 1,
         {32767, -32768, 16384, 0, 32767}},
        {"mono to stereo duplicates", &kCvKeep, 2, {0.1f, 0.2f}, 1, {0.1f, 0.1f, 0.2f, 0.2f}},
        {"stereo to mono keeps the left", &kCvKeep, 1, {0.1f, 0.9f, 0.2f, 0.8f}, 2, {0.1f, 0.2f}},
        {"stereo to three channels repeats the group", &kCvKeep, 3, {0.1f, 0.9f}, 2, {0.1f, 0.9f, 0.1f}},
    };
    for (const Case &k : cases) {
        ZelAudioFrameConverter c;
        ASSERT_NE(ZelAudioFrameConverterConstruct(&c, k.format, 0, k.channels, ledger), nullptr);
        ZelAudioFrame in = Frame(ledger, &kCvFl32, k.in, 16000, k.inChannels);
        // The converter resolves "keep" from the input, but an output frame needs a concrete
        // format, so the test resolves it the same way: the inputs here are fl32.
        const ZelMediaFormat *outFormat = k.format->code == ZEL_AUDIO_FORMAT_NULL ? &kCvFl32 : k.format;
        // The expected vector counts samples over all channels, as frames do, so its size is
        // directly the frame's sample count. A channel count of 0 again falls back to the input's.
        ZelAudioFrame out = Empty(ledger, outFormat, static_cast<ZelUint32>(k.expected.size()), 16000,
                                  k.channels == 0 ? k.inChannels : k.channels);
        ASSERT_TRUE(ZelAudioFrameConverterConvertFrame(&c, &out, &in)) << k.name;
        std::vector<float> got;
        // Comparing addresses is enough here because outFormat points at one of the two file
        // constants. Widening in16 to float is exact, so both formats can share one expected
        // vector.
        if (outFormat == &kCvIn16)
            for (ZelInt16 v : Samples<ZelInt16>(out)) got.push_back(v);
        else
            got = Samples<float>(out);
        EXPECT_EQ(got, k.expected) << k.name;
        ZelAudioFrameDestruct(&out);
        ZelAudioFrameDestruct(&in);
        ZelAudioFrameConverterDestruct(&c);
    }
}

TEST_F(ZelAudioFrameConverterTest, AKeepingConverterCopiesAndCarriesTheProperties)
{
    ZelLedgerAllocator ledger;
    ZelAudioFrameConverter c;
    // With format, rate and channels all kept, conversion comes down to a copy of samples plus the
    // carrying over of properties, which this test looks at in two passes over the same output
    // frame.
    ASSERT_NE(ZelAudioFrameConverterConstruct(&c, &kCvKeep, 0, 0, ledger), nullptr);
    const std::vector<ZelInt16> samples = {1, 2, 3, 4, 5, 6};
    ZelAudioFrame in = Frame(ledger, &kCvIn16, samples, 8000, 2);
    ZelAudioFrame out = Empty(ledger, &kCvIn16, 6, 8000, 2);
    ASSERT_TRUE(ZelAudioFrameConverterConvertFrame(&c, &out, &in));
    EXPECT_EQ(Samples<ZelInt16>(out), samples);
    // The input has no energy, yet the output gets one stored: -96 is also what reading an absent
    // energy returns, so the HasEnergy check on the next line is what proves the property was
    // written.
    EXPECT_EQ(ZelAudioFrameGetEnergy(&out), -96);
    EXPECT_TRUE(ZelAudioFrameHasEnergy(&out));
    ZelBool v = true;
    EXPECT_FALSE(ZelAudioFrameGetSpeechDetected(&out, &v)) << "only carried when present";
    EXPECT_EQ(ZelMediaFrameGetTimestamp(&out.base), ZEL_MEDIAFRAME_TIME_UNKNOWN);

    // The second pass sets every property the converter is expected to carry and converts into the
    // already used output frame, so the -96 of the first pass has to be replaced by -40.
    ZelAudioFrameSetSpeechDetected(&in, true);
    ZelAudioFrameSetDiscontinuous(&in, true);
    ZelAudioFrameSetEnergy(&in, -40);
    ZelMediaFrameSetTimes(&in.base, 11, 22);
    ZelString mime;
    ZelStringConstructCStr(&mime, "audio/opus", ledger);
    ZelMediaFrameSetCodecMimeType(&in.base, &mime);
    ASSERT_TRUE(ZelAudioFrameConverterConvertFrame(&c, &out, &in));
    EXPECT_EQ(ZelAudioFrameGetEnergy(&out), -40);
    EXPECT_TRUE(ZelAudioFrameGetSpeechDetected(&out, &v) && v);
    EXPECT_TRUE(ZelAudioFrameGetDiscontinuityBit(&out, &v) && v);
    EXPECT_EQ(ZelMediaFrameGetElapsedTime(&out.base), 11);
    EXPECT_EQ(ZelMediaFrameGetTimestamp(&out.base), 22);
    ZelString got;
    ZelStringConstructDefault(&got, ledger);
    EXPECT_TRUE(ZelMediaFrameGetCodecMimeType(&out.base, &got));
    EXPECT_STREQ(ZelStringCStr(&got), "audio/opus");
    ZelStringDestruct(&got);
    ZelStringDestruct(&mime);
    ZelAudioFrameDestruct(&out);
    ZelAudioFrameDestruct(&in);
    ZelAudioFrameConverterDestruct(&c);
}

// Sends a 1 kHz tone through in 10 ms pieces. Resampling needs state kept from one frame to the
// next; starting anew at each frame would leave seams that disturb the tone measured over the
// joined output.
TEST_F(ZelAudioFrameConverterTest, ConvertingAStreamDownKeepsTheToneContinuous)
{
    ZelLedgerAllocator ledger;
    ZelAudioFrameConverter c;
    ASSERT_NE(ZelAudioFrameConverterConstruct(&c, &kCvIn16, 16000, 1, ledger), nullptr);
    const auto tone = za::Sine(1000, 48000, 48000, 0.5, 2);
    ZelAudioFrame out = Empty(ledger, &kCvIn16, 160, 16000, 1);
    std::vector<double> all;
    // The inputs are built and stamped before any conversion, so their allocations are finished
    // when the ledger's request count is taken, and later requests could come just from
    // converting.
    std::vector<ZelAudioFrame> inputs;
    ZelString mime;
    ZelStringConstructCStr(&mime, "audio/L16", ledger);
    // One step of 960 samples is 480 for each of the two channels, 10 ms at 48 kHz, and yields the
    // 160 samples of the output frame.
    for (std::size_t at = 0; at < tone.size(); at += 960) {
        inputs.push_back(Frame(ledger, &kCvFl32, std::vector<float>(tone.begin() + at, tone.begin() + at + 960), 48000, 2));
        // Stamped as a captured frame is: the converter carries all of it to every output.
        ZelAudioFrame &f = inputs.back();
        ASSERT_TRUE(ZelMediaFrameSetTimes(&f.base, static_cast<ZelInt64>(at) * 20833, static_cast<ZelInt64>(at)));
        ASSERT_TRUE(ZelMediaFrameSetCodecMimeType(&f.base, &mime));
        // Alternates between true and false from input to input, so the output's speech property
        // has to be rewritten in place on each conversion instead of being set once.
        ASSERT_TRUE(ZelAudioFrameSetSpeechDetected(&f, at % 1920 == 0));
        ASSERT_TRUE(ZelAudioFrameSetEnergy(&f, -20));
    }
    std::size_t warm = 0;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        // The first two conversions may allocate, for instance to store properties on the output
        // frame for the first time. From the third on, the request count must stay where it is.
        if (i == 2) warm = ledger.requests();
        ASSERT_TRUE(ZelAudioFrameConverterConvertFrame(&c, &out, &inputs[i]));
        // The output frame is reused throughout, so a stamp left over from the previous input
        // would show here: input 3 must read 2880.
        EXPECT_EQ(ZelMediaFrameGetTimestamp(&out.base), static_cast<ZelInt64>(i * 960));
        for (ZelInt16 v : Samples<ZelInt16>(out)) all.push_back(v / 32768.0);
    }
    EXPECT_EQ(ledger.requests(), warm) << "a converted stream allocates nothing once its output frame is stamped";
    ZelStringDestruct(&mime);
    for (ZelAudioFrame &f : inputs) ZelAudioFrameDestruct(&f);
    // The measured amplitude is divided by the 0.5 the tone was made with. A ratio of 1 is 0 dB,
    // and the tolerance is a tenth of a decibel either way.
    EXPECT_NEAR(za::Db(za::GoertzelAmplitude(all, 1000, 16000, 1600) / 0.5), 0.0, 0.1);
    ZelAudioFrameDestruct(&out);
    ZelAudioFrameConverterDestruct(&c);
}

// What one output frame carried, copied out so the frame can be destructed at once. The marker
// value counts only when hasMarker is true, because reading an absent marker leaves the variable
// as it was. Drain fills this by position, so the order of the fields matters.
struct Output {
    std::vector<ZelInt16> samples;
    ZelInt64 timestamp;
    bool hasMarker;
    ZelBool marker;
    ZelInt energy;
};

// Drains every available output of the repacketizer into frames of its shape.
std::vector<Output> Drain(ZelAudioFrameRepacketizer *rp, ZelAllocator *a, ZelUint32 n, ZelBool available)
{
    // The flag passed in must come from the preceding input or interval change, because a fill
    // without a whole frame gathered fails. Each fill then updates it, and the loop ends when no
    // further whole frame is waiting.
    std::vector<Output> outputs;
    while (available) {
        ZelAudioFrame out = Empty(a, &kCvIn16, n, 16000, 1);
        EXPECT_TRUE(ZelAudioFrameRepacketizerFillAudioFrame(rp, &out, &available));
        Output o{Samples<ZelInt16>(out), ZelMediaFrameGetTimestamp(&out.base), false, false, ZelAudioFrameGetEnergy(&out)};
        o.hasMarker = ZelAudioFrameGetDiscontinuityBit(&out, &o.marker);
        outputs.push_back(o);
        ZelAudioFrameDestruct(&out);
    }
    return outputs;
}

std::vector<ZelInt16> Ramp(ZelInt16 first, std::size_t n)
{
    // Consecutive values make a lost, repeated or swapped sample visible, and a second ramp that
    // begins where the first ended continues the same sequence.
    std::vector<ZelInt16> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<ZelInt16>(first + i);
    return v;
}

TEST_F(ZelAudioFrameConverterTest, RepacketizerGroupsInputsIntoWholeIntervalsWithTheirTimes)
{
    ZelLedgerAllocator ledger;
    struct Case {
        const char *name;
        ZelUint32 inputSamples;
        std::vector<std::size_t> outputsAfterEachInput;
    };
    // The interval is 20 ms, or 320 samples at 16 kHz mono. Inputs of 480 give one output and
    // leave 160 over; the next input makes 640, which is two outputs with nothing left, and so the
    // pattern 1, 2 repeats. Inputs of 160 need two for each output.
    const Case cases[] = {
        {"10 ms inputs", 160, {0, 1, 0, 1}},
        {"30 ms inputs", 480, {1, 2, 1, 2}},
        {"20 ms inputs", 320, {1, 1, 1}},
    };
    for (const Case &k : cases) {
        ZelAudioFrameRepacketizer rp;
        ASSERT_NE(ZelAudioFrameRepacketizerConstruct(&rp, &kCvIn16, 16000, 1, 20, ledger), nullptr);
        std::vector<ZelInt16> sent, received;
        std::vector<ZelInt64> stamps;
        for (std::size_t i = 0; i < k.outputsAfterEachInput.size(); ++i) {
            const auto samples = Ramp(static_cast<ZelInt16>(sent.size()), k.inputSamples);
            sent.insert(sent.end(), samples.begin(), samples.end());
            ZelAudioFrame in = Frame(ledger, &kCvIn16, samples, 16000, 1);
            // Each input is stamped with the time of its first sample.
            const ZelInt64 t = static_cast<ZelInt64>(i) * k.inputSamples * 1000000000LL / 16000;
            // For the second 30 ms input t is 480 * 1000000000 / 16000 = 30000000 ns.
            ZelMediaFrameSetTimes(&in.base, t, t);
            ZelBool available = false;
            ASSERT_TRUE(ZelAudioFrameRepacketizerInputAudioFrame(&rp, &in, &available));
            // The test gives up its use before draining. A 30 ms input still has samples to
            // deliver after the first fill, so the repacketizer has to hold on to what it needs by
            // itself.
            ZelAudioFrameDestruct(&in);
            const auto outs = Drain(&rp, ledger, 320, available);
            EXPECT_EQ(outs.size(), k.outputsAfterEachInput[i]) << k.name << " input " << i;
            for (const auto &o : outs) {
                received.insert(received.end(), o.samples.begin(), o.samples.end());
                stamps.push_back(o.timestamp);
            }
        }
        // Must be fatal: the comparison below walks over received and would read beyond the end of
        // sent if more came out than went in.
        ASSERT_LE(received.size(), sent.size());
        EXPECT_TRUE(std::equal(received.begin(), received.end(), sent.begin())) << k.name << ": in order, nothing lost";
        // Output j begins at sample 320 * j, so its stamp is j * 20 ms even where that lies inside
        // an input. With 30 ms inputs the second output starts 320 samples into the first input
        // and must read 20 ms, not the 0 ms or 30 ms of an input's own stamp.
        for (std::size_t j = 0; j < stamps.size(); ++j)
            EXPECT_EQ(stamps[j], static_cast<ZelInt64>(j) * 20000000) << k.name << " output " << j;
        ZelAudioFrameRepacketizerDestruct(&rp);
    }
    ZelAudioFrameRepacketizer rp;
    // An interval of 25 ms is not accepted. The failed construction leaves nothing to destruct, so
    // rp is simply abandoned.
    EXPECT_EQ(ZelAudioFrameRepacketizerConstruct(&rp, &kCvIn16, 16000, 1, 25, ledger), nullptr);
    // Inputs, fills and a longer interval with every allocation refused in turn: whatever
    // fails, nothing is left behind.
    ZelForEachRefusal([](ZelLedgerAllocator &l) {
        ZelAudioFrameRepacketizer x;
        if (ZelAudioFrameRepacketizerConstruct(&x, &kCvFl32, 16000, 2, 10, l) == nullptr) return;
        ZelAudioFrame in, out;
        // 30 ms of mono in16 goes into a repacketizer that puts out 10 ms of stereo fl32, so
        // conversion is part of the path under refusal. Each 10 ms output is 160 * 2 = 320
        // samples, 1280 bytes. The two flags record which frames exist, as just those may be
        // destructed.
        const bool haveIn = ZelAudioFrameImplConstruct(&in, &kCvIn16, nullptr, 960, 480, 16000, 1, nullptr, l) != nullptr;
        const bool haveOut = ZelAudioFrameImplConstruct(&out, &kCvFl32, nullptr, 1280, 320, 16000, 2, nullptr, l) != nullptr;
        // Silence: a frame built without data holds samples nothing has written.
        if (haveIn) std::memset(ZelAudioFrameGetData(&in), 0, 960);
        ZelBool available = false;
        if (haveIn && haveOut && ZelAudioFrameRepacketizerInputAudioFrame(&x, &in, &available)) {
            while (available && ZelAudioFrameRepacketizerFillAudioFrame(&x, &out, &available)) {
            }
            // The interval can't change while output waits, so this is tried just when the fills
            // ran to the end. After a refused fill the flag may still be set and the repacketizer
            // goes straight to its destruct.
            if (!available) ZelAudioFrameRepacketizerSetFrameInterval(&x, 40, &available);
        }
        if (haveOut) ZelAudioFrameDestruct(&out);
        if (haveIn) ZelAudioFrameDestruct(&in);
        ZelAudioFrameRepacketizerDestruct(&x);
    });
    ZelForEachRefusal([](ZelLedgerAllocator &l) {
        ZelAudioFrameRepacketizer x;
        if (ZelAudioFrameRepacketizerConstruct(&x, &kCvIn16, 16000, 1, 20, l) == nullptr) return;
        ZelAudioFrameRepacketizerDestruct(&x);
    });
}

TEST_F(ZelAudioFrameConverterTest, RepacketizerMarksOnlyTheFirstChunkAndRefusesInputWhileOutputWaits)
{
    ZelLedgerAllocator ledger;
    ZelAudioFrameRepacketizer rp;
    ASSERT_NE(ZelAudioFrameRepacketizerConstruct(&rp, &kCvIn16, 16000, 1, 10, ledger), nullptr);
    // Twice the 10 ms interval of 160 samples, so one input produces two outputs and the second
    // waits inside the repacketizer.
    ZelAudioFrame marked = Frame(ledger, &kCvIn16, Ramp(1, 320), 16000, 1);
    ZelAudioFrameSetDiscontinuous(&marked, true);
    ZelBool available = false;
    ASSERT_TRUE(ZelAudioFrameRepacketizerInputAudioFrame(&rp, &marked, &available));
    ASSERT_TRUE(available);

    ZelLogCapture log("error@ZelAudioFrame");
    EXPECT_FALSE(ZelAudioFrameRepacketizerInputAudioFrame(&rp, &marked, &available));
    EXPECT_EQ(log.Count("Frame repacketizer , data available for output use fill audio frame function before inputting new data."), 1u);
    // The first 160 samples have filled the accumulation and the other 160 are still to be read
    // from the input. Had the refused call taken the frame, the offset would have started over and
    // samples would be lost.
    EXPECT_EQ(rp.fill, 160u);
    EXPECT_EQ(rp.inputOffset, 160u) << "changes nothing";
    ZelBool none = false;
    // Changing the interval while a finished frame waits is refused for the same reason as new
    // input: the frame has to be fetched first.
    EXPECT_FALSE(ZelAudioFrameRepacketizerSetFrameInterval(&rp, 20, &none));

    // Starts from a plain true because the refused calls left both outputs of the marked input
    // waiting.
    const auto outs = Drain(&rp, ledger, 160, true);
    ASSERT_EQ(outs.size(), 2u);
    EXPECT_TRUE(outs[0].hasMarker && outs[0].marker);
    // Accepts both an absent marker and one that is present and false; what matters is that the
    // discontinuity isn't reported twice for one input.
    EXPECT_FALSE(outs[1].hasMarker && outs[1].marker);
    // The energy describes the samples of this output, so it is recomputed from the 160 samples
    // drained and not taken from the 320-sample input.
    EXPECT_EQ(outs[0].energy, ZelAudioVolumeGetVolumeInt16(outs[0].samples.data(), 160, 1, true));
    ZelAudioFrameDestruct(&marked);

    // Speech in any input of a frame marks the frame.
    ZelAudioFrame quiet = Frame(ledger, &kCvIn16, Ramp(0, 80), 16000, 1), talk = Frame(ledger, &kCvIn16, Ramp(0, 80), 16000, 1);
    ZelAudioFrameSetSpeechDetected(&quiet, false);
    ZelAudioFrameSetSpeechDetected(&talk, true);
    // Two 80-sample inputs make one 160-sample frame. Both mixed orders are tried, since keeping
    // just the first or just the last input's flag would pass one of them; the quiet pair shows
    // the property is present and false, and that speech from earlier rounds doesn't stick.
    const std::pair<ZelAudioFrame *, ZelAudioFrame *> orders[] = {{&talk, &quiet}, {&quiet, &talk}, {&quiet, &quiet}};
    for (const auto &[first, second] : orders) {
        ASSERT_TRUE(ZelAudioFrameRepacketizerInputAudioFrame(&rp, first, &available));
        ASSERT_TRUE(ZelAudioFrameRepacketizerInputAudioFrame(&rp, second, &available));
        ASSERT_TRUE(available);
        ZelAudioFrame o = Empty(ledger, &kCvIn16, 160, 16000, 1);
        // Filling in each round is required, not just a check: the next round's first input would
        // be refused with this frame still waiting.
        ASSERT_TRUE(ZelAudioFrameRepacketizerFillAudioFrame(&rp, &o, &available));
        ZelBool speech = false;
        EXPECT_TRUE(ZelAudioFrameGetSpeechDetected(&o, &speech));
        EXPECT_EQ(speech, first == &talk || second == &talk);
        ZelAudioFrameDestruct(&o);
    }
    ZelAudioFrameDestruct(&talk);
    ZelAudioFrameDestruct(&quiet);

    ZelAudioFrame out = Empty(ledger, &kCvIn16, 160, 16000, 1);
    // The three rounds used up all their samples, so a fill without input must fail and log
    // instead of handing out a partial frame.
    EXPECT_FALSE(ZelAudioFrameRepacketizerFillAudioFrame(&rp, &out, &available));
    EXPECT_EQ(log.Count("Frame repacketizer , audio not enough input in the repacketizer to ouput data."), 1u);
    ZelAudioFrameDestruct(&out);
    ZelAudioFrameRepacketizerDestruct(&rp);
}

TEST_F(ZelAudioFrameConverterTest, RepacketizerRePrimesOnARateChangeAndShortensItsIntervalSafely)
{
    ZelLedgerAllocator ledger;
    ZelAudioFrameRepacketizer rp;
    ASSERT_NE(ZelAudioFrameRepacketizerConstruct(&rp, &kCvIn16, 16000, 1, 30, ledger), nullptr);
    ZelLogCapture log("info@ZelAudioFrame");
    // Starts as true so that the check after the first input proves the call cleared it: 160
    // samples are a third of the 480 that 30 ms need at 16 kHz.
    ZelBool available = true;
    ZelAudioFrame first = Frame(ledger, &kCvIn16, Ramp(0, 160), 16000, 1);
    ASSERT_TRUE(ZelAudioFrameRepacketizerInputAudioFrame(&rp, &first, &available));
    EXPECT_FALSE(available);
    ZelAudioFrame other = Frame(ledger, &kCvIn16, Ramp(1000, 80), 8000, 1);
    // Samples of two rates can't share one accumulation. The 160 gathered at 16 kHz are dropped,
    // the 80 new ones are kept, and the size becomes 30 ms at 8 kHz, which is 240.
    ASSERT_TRUE(ZelAudioFrameRepacketizerInputAudioFrame(&rp, &other, &available));
    EXPECT_EQ(log.Count("Frame repacketizer , input sampling rate changed from 16000 to 8000"), 1u);
    EXPECT_EQ(log.Count("Frame repacketizer , re-priming the internal objects mid use."), 1u);
    EXPECT_EQ(rp.fill, 80u) << "the partial 16 kHz accumulation was dropped";
    EXPECT_EQ(rp.accumulationSize, 240u);
    ZelAudioFrameDestruct(&other);
    ZelAudioFrameDestruct(&first);

    // 30 ms at 16 kHz with 20 ms gathered, shortened to 10 ms: two whole frames come out of
    // what was gathered, in order, and nothing is written past the shorter frame.
    ZelAudioFrameRepacketizer shorter;
    ASSERT_NE(ZelAudioFrameRepacketizerConstruct(&shorter, &kCvIn16, 16000, 1, 30, ledger), nullptr);
    ZelAudioFrame gathered = Frame(ledger, &kCvIn16, Ramp(0, 320), 16000, 1);
    ZelMediaFrameSetTimes(&gathered.base, 0, 0);
    ASSERT_TRUE(ZelAudioFrameRepacketizerInputAudioFrame(&shorter, &gathered, &available));
    ASSERT_FALSE(available);
    // No new input is needed: the 320 samples gathered already hold two frames of 160, so the
    // interval change itself reports output as available.
    ASSERT_TRUE(ZelAudioFrameRepacketizerSetFrameInterval(&shorter, 10, &available));
    ASSERT_TRUE(available);
    const auto outs = Drain(&shorter, ledger, 160, available);
    ASSERT_EQ(outs.size(), 2u);
    EXPECT_EQ(outs[0].samples, Ramp(0, 160));
    EXPECT_EQ(outs[1].samples, Ramp(160, 160));
    // The second frame starts 160 samples after time 0, and 160 / 16000 s is 10000000 ns.
    EXPECT_EQ(outs[1].timestamp, 10000000);
    // And longer again keeps what was gathered.
    ZelAudioFrame more = Frame(ledger, &kCvIn16, Ramp(320, 100), 16000, 1);
    ASSERT_TRUE(ZelAudioFrameRepacketizerInputAudioFrame(&shorter, &more, &available));
    // 100 samples are gathered towards 160 when the interval grows to 40 ms, or 640 samples. They
    // must survive the change, and the 540 that follow complete exactly one frame running from 320
    // to 959.
    ASSERT_TRUE(ZelAudioFrameRepacketizerSetFrameInterval(&shorter, 40, &available));
    EXPECT_FALSE(available);
    ZelAudioFrame rest = Frame(ledger, &kCvIn16, Ramp(420, 540), 16000, 1);
    ASSERT_TRUE(ZelAudioFrameRepacketizerInputAudioFrame(&shorter, &rest, &available));
    const auto longer = Drain(&shorter, ledger, 640, available);
    ASSERT_EQ(longer.size(), 1u);
    EXPECT_EQ(longer[0].samples, Ramp(320, 640));
    ZelAudioFrameDestruct(&rest);
    ZelAudioFrameDestruct(&more);
    ZelAudioFrameDestruct(&gathered);
    ZelAudioFrameRepacketizerDestruct(&shorter);
    ZelAudioFrameRepacketizerDestruct(&rp);
}

} // namespace
