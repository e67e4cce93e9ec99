// The audio capturer: Start's parameter checks and refusals, frame sizes per interval, a second
// Start with another output refused, a capture shared by receivers of one output, the setters'
// rules, frames stamped from the deliveries, the software volume with and without gain control, echo reference refused from another device, a
// registration the pipeline refuses taking its callbacks back, a Start that runs on without the
// echo reference its pipeline refuses, and a failing allocator over construction and Start. A test platform without a thread stands in for
// the recorder; the test makes the deliveries.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "DeviceManager/ZelAudioCapturer.h"
#include "audio/ZelAudioTestCapturerPlatform.h"
#include "audio/ZelAudioTestFrames.h"
#include "audio/ZelAudioTestPlaybackPlatform.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelTestSync.h"

namespace {

struct Output {
    std::mutex mutex;
    std::vector<ZelUint32> sizes;
    std::vector<ZelInt64> stamps;
    std::vector<float> firsts;
    zeltest::Counter frames;
};

void Collect(ZelAudioCapturer *, const ZelAudioFrame *frame, void *data)
{
    auto *o = static_cast<Output *>(data);
    {
        std::lock_guard<std::mutex> lock(o->mutex);
        o->sizes.push_back(ZelAudioFrameGetNumberOfSamples(frame));
        o->stamps.push_back(ZelMediaFrameGetTimestamp(&frame->base));
        const ZelMediaFormat f = ZelAudioFrameGetFormat(frame);
        o->firsts.push_back(f.code == ZEL_AUDIO_FORMAT_FL32 ? static_cast<const float *>(ZelAudioFrameGetData(frame))[100] : 0.0f);
    }
    o->frames.Add();
}

const ZelMediaFormat kFl32{ZEL_AUDIO_FORMAT_FL32};
const ZelMediaFormat kIn16{ZEL_AUDIO_FORMAT_IN16};

class ZelAudioCapturerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(ZelAudioCapturerConstruct(&capturer_, &description_.d, ledger_), nullptr); }
    void TearDown() override { ZelAudioCapturerDestruct(&capturer_); }
    // One delivery of count device samples of value v, stamped t.
    void Deliver(ZelUint32 count, ZelInt16 v, ZelInt64 t)
    {
        std::vector<ZelInt16> s(count, v);
        EXPECT_TRUE(ZelAudioCapturerAddSamples(&capturer_, s.data(), count, &kIn16, t));
    }

    zeltest::CapturerModules modules_;
    zeltest::TestCapturerPlatform platform_;
    zeltest::TestCapturerPlatform::Description description_;
    ZelLedgerAllocator ledger_;
    ZelAudioCapturer capturer_;
    Output out_;
};

TEST_F(ZelAudioCapturerTest, StartReportsEveryBadParameterAndStaysStopped)
{
    struct Case {
        ZelUint32 rate, channels, interval;
        std::vector<const char *> texts;
    };
    const Case cases[] = {
        {0, 0, 30, {"\"sampling rate\" has invalid value 0", "\"number of channels\" has invalid value 0", "20ms.\" has invalid value 30"}},
        {16000, 1, 0, {"\"packet interval - should be an integer multiple of 20ms.\" has invalid value 0"}},
        {16000, 1, 50, {"20ms.\" has invalid value 50"}},
    };
    for (const Case &c : cases) {
        ZelLogCapture log("error@ZelAudioCapturer");
        EXPECT_FALSE(ZelAudioCapturerStart(&capturer_, c.rate, c.channels, &kFl32, c.interval, Collect, &out_));
        ASSERT_EQ(log.records.size(), c.texts.size()) << c.interval;
        for (std::size_t i = 0; i < c.texts.size(); ++i) {
            EXPECT_NE(log.records[i].message.find("Failed to start audio capturer Microphone (0): Input parameter for"), std::string::npos);
            EXPECT_NE(log.records[i].message.find(c.texts[i]), std::string::npos) << log.records[i].message;
        }
        EXPECT_EQ(capturer_.state, ZEL_AUDIO_CAPTURER_STOPPED);
        EXPECT_FALSE(ZelAudioCapturerIsStarted(&capturer_));
    }
    EXPECT_EQ(zeltest::TestCapturerPlatform::Starts(), 0);
}

TEST_F(ZelAudioCapturerTest, StartRefusesFormatsOtherThanFloatAndInt16)
{
    ZelLogCapture log("error@ZelAudioCapturer");
    const ZelMediaFormat i420{ZEL_AUDIO_FORMAT_CODE('I', '4', '2', '0')};
    EXPECT_FALSE(ZelAudioCapturerStart(&capturer_, 16000, 1, &i420, 20, Collect, &out_));
    ASSERT_EQ(log.Count("Invalid format: I420 for audio capturer: Microphone"), 1u);
    EXPECT_EQ(capturer_.state, ZEL_AUDIO_CAPTURER_STOPPED);
    EXPECT_TRUE(ZelAudioCapturerStart(&capturer_, 16000, 1, &kIn16, 20, Collect, &out_));
    EXPECT_EQ(ZelAudioCapturerGetFormat(&capturer_).code, ZEL_AUDIO_FORMAT_IN16);
}

TEST_F(ZelAudioCapturerTest, FramesHaveOneIntervalOnEachSideAndCarryTheDeliveryStamp)
{
    // 40 ms: processing frames of 640 samples at 16000 Hz, output frames of 2 x 48000 x 40 / 1000.
    {
        ZelLogCapture log("info@ZelAudioCapturer");
        ASSERT_TRUE(ZelAudioCapturerStart(&capturer_, 48000, 2, &kFl32, 40, Collect, &out_));
        EXPECT_EQ(log.Count("Audio capturer Microphone (0) started with sample rate:  48000(output)/16000(processing)/16000(device), "
                            "number of channels: 2(output)/1(processing)1(device), format: fl32, packet interval: 40 and "
                            "registered playback device: none."),
                  1u);
    }
    EXPECT_EQ(capturer_.processingSampleRate, 16000u);
    EXPECT_EQ(capturer_.packetIntervalNs, 40000000u);
    const ZelInt64 t0 = 5000000000LL;
    for (int i = 0; i < 6; ++i) Deliver(640, 1000, t0 + i * 40000000LL);
    ASSERT_TRUE(out_.frames.WaitFor(4));
    ZelAudioCapturerStop(&capturer_);
    std::lock_guard<std::mutex> lock(out_.mutex);
    for (ZelUint32 n : out_.sizes) EXPECT_EQ(n, 2u * 48000 * 40 / 1000);
    // The pipeline hands frames out in order; each keeps the stamp of the delivery that completed it.
    for (std::size_t i = 1; i < out_.stamps.size(); ++i) EXPECT_NEAR(double(out_.stamps[i] - out_.stamps[i - 1]), 40e6, 62500);
    // Each sits on the grid of delivery stamps, within the one sample the pipeline's filters hold back.
    for (ZelInt64 s : out_.stamps) {
        const ZelInt64 off = (s - t0) % 40000000LL;
        EXPECT_TRUE(off == 0 || 40000000LL - off <= 62500) << s;
    }
}

// A second start with another output, or by a receiver already in the capture, changes nothing;
// the first is refused (its receiver would get no frame) and says why.
TEST_F(ZelAudioCapturerTest, ASecondStartWithAnotherOutputIsRefusedAndChangesNothing)
{
    ASSERT_TRUE(ZelAudioCapturerStart(&capturer_, 32000, 1, &kFl32, 20, Collect, &out_));
    Output other;
    const struct {
        ZelUint32 rate, channels;
        const ZelMediaFormat *format;
        ZelUint32 interval;
    } others[] = {{8000, 1, &kFl32, 20}, {32000, 2, &kFl32, 20}, {32000, 1, &kIn16, 20}, {32000, 1, &kFl32, 60}};
    for (const auto &o : others) {
        ZelLogCapture log("all@ZelAudioCapturer");
        EXPECT_FALSE(ZelAudioCapturerStart(&capturer_, o.rate, o.channels, o.format, o.interval, Collect, &other)) << o.rate;
        EXPECT_EQ(log.Count("Failed to start audio capturer Microphone (0): it runs with another output (32000 Hz, 1 channels, 20 ms)."), 1u);
    }
    ZelLogCapture log("all@ZelAudioCapturer");
    EXPECT_TRUE(ZelAudioCapturerStart(&capturer_, 32000, 1, &kFl32, 20, Collect, &out_));
    EXPECT_TRUE(log.records.empty());
    EXPECT_EQ(ZelAudioCapturerGetSampleRate(&capturer_), 32000u);
    EXPECT_EQ(ZelAudioCapturerGetNumberOfChannels(&capturer_), 1u);
    EXPECT_EQ(ZelAudioCapturerGetFormat(&capturer_).code, ZEL_AUDIO_FORMAT_FL32);
    EXPECT_EQ(capturer_.packetInterval, 20u);
    EXPECT_EQ(capturer_.packetIntervalNs, 20000000u);
    EXPECT_EQ(capturer_.callback, &Collect);
    EXPECT_EQ(capturer_.shareCount, 0u);
    EXPECT_EQ(zeltest::TestCapturerPlatform::Starts(), 1);
    ZelAudioCapturerStop(&capturer_);
    ZelAudioCapturerStop(&capturer_);
    EXPECT_EQ(zeltest::TestCapturerPlatform::Stops(), 1);
}

// A capture shared by receivers that asked for the same output (the microphones of two endpoints
// over the device's one capturer): each gets every frame; one leaving ends nothing for the others,
// whichever joined first; a receiver the capture does not hold changes nothing; the last one's
// leaving stops the device. No more than 1 + ZEL_AUDIO_CAPTURER_MAX_SHARES are taken.
TEST_F(ZelAudioCapturerTest, ASharedCaptureFeedsEachReceiverUntilTheLastLeaves)
{
    Output outputs[1 + ZEL_AUDIO_CAPTURER_MAX_SHARES];
    for (Output &o : outputs) ASSERT_TRUE(ZelAudioCapturerStart(&capturer_, 32000, 1, &kFl32, 20, Collect, &o));
    Output refused;
    EXPECT_FALSE(ZelAudioCapturerStart(&capturer_, 32000, 1, &kFl32, 20, Collect, &refused));
    EXPECT_EQ(zeltest::TestCapturerPlatform::Starts(), 1);
    ZelInt64 t = 5000000000LL;
    const auto feed = [&](std::initializer_list<Output *> fed, int frames) {
        std::vector<int> before;
        for (Output *o : fed) before.push_back(o->frames.Get());
        for (int i = 0; i < frames + 2; ++i, t += 20000000LL) Deliver(320, 1000, t);
        int k = 0;
        for (Output *o : fed) EXPECT_TRUE(o->frames.WaitFor(before[k++] + frames)) << o - outputs;
    };
    feed({&outputs[0], &outputs[1], &outputs[2], &outputs[3]}, 2);
    // The first receiver leaves, then one in the middle: the rest go on.
    ZelAudioCapturerRelease(&capturer_, Collect, &outputs[0]);
    ZelAudioCapturerRelease(&capturer_, Collect, &outputs[2]);
    ZelAudioCapturerRelease(&capturer_, Collect, &refused);
    EXPECT_TRUE(ZelAudioCapturerIsStarted(&capturer_));
    const int left[2] = {outputs[0].frames.Get(), outputs[2].frames.Get()};
    feed({&outputs[1], &outputs[3]}, 3);
    EXPECT_EQ(outputs[0].frames.Get(), left[0]);
    EXPECT_EQ(outputs[2].frames.Get(), left[1]);
    EXPECT_EQ(zeltest::TestCapturerPlatform::Stops(), 0);
    // A receiver that left may join again; the last one's leaving stops the device.
    ASSERT_TRUE(ZelAudioCapturerStart(&capturer_, 32000, 1, &kFl32, 20, Collect, &outputs[0]));
    feed({&outputs[0], &outputs[1], &outputs[3]}, 2);
    for (Output *o : {&outputs[3], &outputs[1]}) ZelAudioCapturerRelease(&capturer_, Collect, o);
    EXPECT_EQ(zeltest::TestCapturerPlatform::Stops(), 0);
    ZelAudioCapturerRelease(&capturer_, Collect, &outputs[0]);
    EXPECT_FALSE(ZelAudioCapturerIsStarted(&capturer_));
    EXPECT_EQ(zeltest::TestCapturerPlatform::Stops(), 1);
    ZelAudioCapturerRelease(&capturer_, Collect, &outputs[0]);
    EXPECT_EQ(zeltest::TestCapturerPlatform::Stops(), 1);
    // A stop ends it for all: a new start begins with one receiver.
    for (Output &o : outputs) ASSERT_TRUE(ZelAudioCapturerStart(&capturer_, 32000, 1, &kFl32, 20, Collect, &o));
    ZelAudioCapturerStop(&capturer_);
    EXPECT_EQ(capturer_.shareCount, 0u);
    EXPECT_EQ(zeltest::TestCapturerPlatform::Stops(), 2);
}

TEST_F(ZelAudioCapturerTest, SettersFollowTheirRules)
{
    struct Case {
        ZelUint64 set;
        bool accepted;
        const char *text;
    };
    const Case cases[] = {
        {2, false, "for special voice processing to be on voice processing also should be on."},
        {3, true, nullptr},
        {8, false, "invalid input."},
        {0, true, nullptr},
        {7, true, nullptr},
    };
    for (const Case &c : cases) {
        ZelLogCapture log("warning@ZelAudioCapturer");
        const ZelUint64 before = ZelAudioCapturerGetVoiceProcessingComponents(&capturer_);
        EXPECT_EQ(bool(ZelAudioCapturerSetVoiceProcessingComponents(&capturer_, c.set)), c.accepted) << c.set;
        EXPECT_EQ(ZelAudioCapturerGetVoiceProcessingComponents(&capturer_), c.accepted ? c.set : before);
        if (c.text != nullptr) {
            EXPECT_EQ(log.Count(c.text), 1u) << c.set;
        }
    }
    ZelAudioCapturerSetVolume(&capturer_, 250);
    EXPECT_EQ(ZelAudioCapturerGetVolume(&capturer_), 100u);
    EXPECT_TRUE(ZelAudioCapturerSetSignalType(&capturer_, ZEL_AUDIO_CAPTURER_SIGNAL_OTHER));
    EXPECT_EQ(ZelAudioCapturerGetVoiceProcessingComponents(&capturer_), 0u);
    ZelLogCapture log("warning@ZelAudioCapturer");
    EXPECT_FALSE(ZelAudioCapturerSetVoiceProcessingComponents(&capturer_, 1));
    EXPECT_EQ(log.Count("when the device type is other."), 1u);
    EXPECT_EQ(ZelAudioCapturerGetSignalType(&capturer_), ZEL_AUDIO_CAPTURER_SIGNAL_OTHER);
    ASSERT_TRUE(ZelAudioCapturerStart(&capturer_, 16000, 1, &kFl32, 20, Collect, &out_));
    EXPECT_FALSE(ZelAudioCapturerSetSignalType(&capturer_, 0));
    EXPECT_EQ(log.Count("while it's currently running."), 1u);
}

// The software volume scales only while gain control is off; bypass (signal type other) keeps the
// samples as delivered, so the output shows the volume alone.
TEST_F(ZelAudioCapturerTest, SoftwareVolumeAppliesOnlyWithoutGainControl)
{
    for (bool gain : {false, true}) {
        ZelAudioCapturerStop(&capturer_);
        ASSERT_TRUE(ZelAudioCapturerSetSignalType(&capturer_, ZEL_AUDIO_CAPTURER_SIGNAL_OTHER));
        // Gain control is off with signal type other; set the bit directly to show its effect on the volume.
        capturer_.voiceProcessingComponents = gain ? ZEL_AUDIO_CAPTURER_AUTO_GAIN : 0;
        ZelAudioCapturerSetVolume(&capturer_, 50);
        Output out;
        ASSERT_TRUE(ZelAudioCapturerStart(&capturer_, 16000, 1, &kFl32, 20, Collect, &out));
        for (int i = 0; i < 3; ++i) Deliver(320, 16384, 1000000000LL + i * 20000000LL);
        ASSERT_TRUE(out.frames.WaitFor(1));
        ZelAudioCapturerStop(&capturer_);
        std::lock_guard<std::mutex> lock(out.mutex);
        EXPECT_NEAR(out.firsts[0], gain ? 0.5f : 0.25f, 1e-4) << gain;
    }
}

TEST_F(ZelAudioCapturerTest, EchoReferenceFromAnotherDeviceIsRefused)
{
    zeltest::TestPlaybackPlatform speakerPlatform;
    zeltest::TestPlaybackPlatform::Description speakerA("Speaker", "0"), speakerB("Headset", "1");
    ZelAudioPlaybackDevice a, b;
    ASSERT_NE(ZelAudioPlaybackDeviceConstruct(&a, &speakerA.d, ledger_), nullptr);
    ASSERT_NE(ZelAudioPlaybackDeviceConstruct(&b, &speakerB.d, ledger_), nullptr);
    ASSERT_TRUE(ZelAudioCapturerRegisterPlaybackDevice(&capturer_, &a));
    EXPECT_TRUE(ZelAudioCapturerRegisterPlaybackDevice(&capturer_, &a));
    ASSERT_TRUE(ZelAudioCapturerStart(&capturer_, 16000, 1, &kFl32, 20, Collect, &out_));
    zeltest::AudioFrame frame = zeltest::AudioFrame::Filled(ZEL_AUDIO_FORMAT_FL32, 320, 16000, 1, 0.1f, ledger_);
    {
        ZelLogCapture log("error@ZelAudioCapturer");
        EXPECT_FALSE(ZelAudioCapturerProcessPlaybackAudio(&capturer_, &b, frame));
        EXPECT_EQ(log.Count("Audio capturer Microphone (0): Input playback device Headset (1) is not the associated playback "
                            "device Speaker (0) registered with the capturer."),
                  1u);
        EXPECT_FALSE(ZelAudioCapturerRegisterPlaybackDevice(&capturer_, &b));
        EXPECT_EQ(log.Count("already has audio playback Speaker (0) registered to it"), 1u);
    }
    EXPECT_TRUE(ZelAudioCapturerProcessPlaybackAudio(&capturer_, &a, frame));
    EXPECT_FALSE(ZelAudioCapturerUnregisterPlaybackDevice(&capturer_, &b));
    EXPECT_TRUE(ZelAudioCapturerUnregisterPlaybackDevice(&capturer_, &a));
    EXPECT_EQ(ZelAudioCapturerGetPlaybackDevice(&capturer_), nullptr);
    ZelAudioCapturerStop(&capturer_);
    ZelAudioPlaybackDeviceDestruct(&b);
    ZelAudioPlaybackDeviceDestruct(&a);
}

TEST(ZelAudioCapturerRefusals, ConstructAndStartGiveBackEverything)
{
    zeltest::CapturerModules modules;
    zeltest::TestCapturerPlatform platform;
    zeltest::TestCapturerPlatform::Description description;
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelAudioCapturer c;
        if (ZelAudioCapturerConstruct(&c, &description.d, ledger) == nullptr) return;
        if (ZelAudioCapturerStart(&c, 16000, 1, &kFl32, 20, nullptr, nullptr)) ZelAudioCapturerStop(&c);
        ZelAudioCapturerDestruct(&c);
    });
}

// A registration that the pipeline refuses (here: it cannot have the memory for the reference)
// takes its callbacks back from the device: the speaker's next block reaches no capturer, and
// a later registration holds exactly one set of callbacks.
TEST_F(ZelAudioCapturerTest, ARefusedRegistrationWithdrawsItsCallbacks)
{
    zeltest::TestPlaybackPlatform speakerPlatform;
    zeltest::TestPlaybackPlatform::Description description;
    ZelAudioPlaybackDevice speaker;
    ASSERT_NE(ZelAudioPlaybackDeviceConstruct(&speaker, &description.d, ZelAllocatorGetDefault()), nullptr);
    ASSERT_TRUE(ZelAudioPlaybackDeviceStart(&speaker));
    ASSERT_TRUE(ZelAudioCapturerStart(&capturer_, 16000, 1, &kFl32, 20, Collect, &out_));
    const auto callbacks = [&speaker] { return std::size_t(speaker.frameCallbacks.end - speaker.frameCallbacks.begin); };
    std::vector<float> block(320, 0.1f);
    {
        ZelLogCapture log("error@ZelAudioCapturer");
        // The capture thread has nothing to do: the one refused request is the pipeline's.
        ledger_.refuseNth(1);
        EXPECT_FALSE(ZelAudioCapturerRegisterPlaybackDevice(&capturer_, &speaker));
        ledger_.refuseNone();
        EXPECT_EQ(ledger_.refusals(), 1u);
        EXPECT_EQ(log.Count("Audio capturer Microphone (0): unable to add playback."), 1u);
        EXPECT_EQ(log.Count("Audio playback Speaker (0) wasn't successfully registered to audio capturer Microphone (0)."), 1u);
        EXPECT_EQ(ZelAudioCapturerGetPlaybackDevice(&capturer_), nullptr);
        EXPECT_EQ(callbacks(), 0u);
        ASSERT_TRUE(ZelAudioPlaybackDeviceGetSamples(&speaker, block.data(), 320));
        EXPECT_EQ(log.Count("No associated playback device registered with capturer."), 0u);
    }
    ASSERT_TRUE(ZelAudioCapturerRegisterPlaybackDevice(&capturer_, &speaker));
    EXPECT_EQ(callbacks(), 1u);
    EXPECT_EQ(ZelAudioCapturerGetPlaybackDevice(&capturer_), &speaker);
    EXPECT_TRUE(ZelAudioCapturerUnregisterPlaybackDevice(&capturer_, &speaker));
    EXPECT_EQ(callbacks(), 0u);
    ZelAudioCapturerStop(&capturer_);
    ZelAudioPlaybackDeviceStop(&speaker);
    ZelAudioPlaybackDeviceDestruct(&speaker);
}

// An allocator that refuses the pipeline's playback-segment ring and passes every other request
// to the ledger: the pipeline refuses the echo reference, nothing else fails.
struct RingRefusingAllocator {
    ZelAllocator base;
    ZelLedgerAllocator *ledger;
    std::size_t refused = 0;
    explicit RingRefusingAllocator(ZelLedgerAllocator &l)
        : base{Allocate, Deallocate, ZEL_ALLOCATOR_NO_LIMIT, nullptr}, ledger(&l) {}
    static void *Allocate(ZelAllocator *a, ZelSizeT size)
    {
        auto *self = reinterpret_cast<RingRefusingAllocator *>(a);
        if (size == std::size_t{ZEL_AUDIO_PROCESSING_PLAYBACK_SEGMENTS} * sizeof(ZelAudioSegment)) {
            ++self->refused;
            return nullptr;
        }
        return ZelAllocatorAllocate(*self->ledger, size);
    }
    static void Deallocate(ZelAllocator *a, void *p, ZelSizeT size)
    {
        ZelAllocatorDeallocate(*reinterpret_cast<RingRefusingAllocator *>(a)->ledger, p, size);
    }
};

// Where the pipeline refuses the echo reference at Start, the capturer starts all the same and
// runs on without it: it says so once, keeps the speaker registered, and takes the speaker's
// blocks without handing them to a pipeline that has no reference (no error per block).
TEST(ZelAudioCapturerRefusals, StartRunsOnWithoutTheEchoReferenceThePipelineRefuses)
{
    zeltest::CapturerModules modules;
    zeltest::TestCapturerPlatform platform;
    zeltest::TestCapturerPlatform::Description description;
    zeltest::TestPlaybackPlatform speakerPlatform;
    zeltest::TestPlaybackPlatform::Description speakerDescription;
    ZelLedgerAllocator ledger;
    RingRefusingAllocator allocator(ledger);
    ZelAudioPlaybackDevice speaker;
    ASSERT_NE(ZelAudioPlaybackDeviceConstruct(&speaker, &speakerDescription.d, ZelAllocatorGetDefault()), nullptr);
    ZelAudioCapturer c;
    ASSERT_NE(ZelAudioCapturerConstruct(&c, &description.d, &allocator.base), nullptr);
    ASSERT_TRUE(ZelAudioCapturerRegisterPlaybackDevice(&c, &speaker));
    Output out;
    {
        ZelLogCapture warnings("warning@ZelAudioCapturer");
        ZelLogCapture errors("error@ZelAudioCapturer");
        ASSERT_TRUE(ZelAudioCapturerStart(&c, 16000, 1, &kFl32, 20, Collect, &out));
        EXPECT_EQ(allocator.refused, 1u);
        EXPECT_EQ(warnings.Count("unable to add playback to audio capturer Microphone (0) processing."), 1u);
        EXPECT_FALSE(ZelAudioProcessingHasPlayback(&c.processing));
        EXPECT_EQ(ZelAudioCapturerGetPlaybackDevice(&c), &speaker);
        zeltest::AudioFrame block = zeltest::AudioFrame::Filled(ZEL_AUDIO_FORMAT_FL32, 320, 16000, 1, 0.1f, ZelAllocatorGetDefault());
        EXPECT_TRUE(ZelAudioCapturerProcessPlaybackAudio(&c, &speaker, block));
        std::vector<ZelInt16> samples(320, 1000);
        EXPECT_TRUE(ZelAudioCapturerAddSamples(&c, samples.data(), 320, &kIn16, 1000000000));
        EXPECT_TRUE(out.frames.WaitFor(1));
        EXPECT_EQ(errors.Count(""), 0u) << (errors.records.empty() ? "" : errors.records.front().message);
    }
    ZelAudioCapturerStop(&c);
    EXPECT_TRUE(ZelAudioCapturerUnregisterPlaybackDevice(&c, &speaker));
    ZelAudioCapturerDestruct(&c);
    ZelAudioPlaybackDeviceDestruct(&speaker);
}

} // namespace
