// The playback device: silence while stopped, the clamped mix of its streams and tones, the
// mute, the echo-reference frames handed to registered callbacks, requests beyond the mixing
// buffers, more sources than buffers, and the start/stop life of the device and its streams.
// A test platform half stands in for the output; the test pulls blocks as its thread would.
#include <gtest/gtest.h>

#include <vector>

#include "Audio/Common/ZelAudio.h"
#include "Audio/Common/ZelAudioToneGenerator.h"
#include "DeviceManager/ZelAudioPlaybackDevice.h"
#include "audio/ZelAudioTestFrames.h"
#include "audio/ZelAudioTestPlaybackPlatform.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"

namespace {

using zeltest::AudioFrame;

// The first three vectors grow together, so one index describes one frame callback; states fills
// separately, from the state callback.
struct Recorded {
    std::vector<std::vector<float>> frames;
    std::vector<bool> speech;
    std::vector<ZelInt64> elapsed;
    std::vector<int> states;
};

// Copies the samples out, since the frame is valid only during the call.
void RecordFrame(ZelAudioPlaybackDevice *, const ZelAudioFrame *frame, void *data)
{
    auto *r = static_cast<Recorded *>(data);
    r->frames.push_back(AudioFrame::SamplesOf(frame));
    ZelBool speech = false;
    ZelAudioFrameGetSpeechDetected(frame, &speech);
    r->speech.push_back(speech);
    r->elapsed.push_back(ZelMediaFrameGetElapsedTime(&frame->base));
}

void RecordState(ZelAudioPlaybackDevice *, ZelInt state, void *data) { static_cast<Recorded *>(data)->states.push_back(state); }

// Gives each test a constructed but not started device on the test platform half, with a ledger as
// its allocator. Members are destroyed in reverse order, so the ledger and platform outlive the
// device storage.
class ZelAudioPlaybackDeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelAudioInitialize());
        ASSERT_TRUE(ZelAudioPlaybackStreamInitialize());
        ASSERT_TRUE(ZelAudioPlaybackDeviceInitialize());
        ASSERT_NE(ZelAudioPlaybackDeviceConstruct(&device_, &description_.d, ledger_), nullptr);
        // A failed ASSERT in SetUp still leads to TearDown, which must then not destruct a device
        // that was never built.
        built_ = true;
    }
    void TearDown() override
    {
        // The device goes first, while its modules are still up, and takes along the streams a
        // test left on it.
        if (built_) ZelAudioPlaybackDeviceDestruct(&device_);
        ZelAudioPlaybackDeviceUninitialize();
        ZelAudioPlaybackStreamUninitialize();
        ZelAudioUninitialize();
    }
    // A stream that plays each frame at once (no dejitter), given one 20 ms frame of value.
    ZelAudioPlaybackStream *StreamWith(const char *name, std::vector<float> values, bool speech = false)
    {
        // Tests start the device before calling this, so the new stream is already started when
        // its frames arrive. The checks are EXPECT because ASSERT cannot be used in a function
        // that returns a value.
        ZelAudioPlaybackStream *s = ZelAudioPlaybackDeviceAddStream(&device_, name, 0);
        EXPECT_NE(s, nullptr);
        if (s == nullptr) return nullptr;
        ZelAudioPlaybackStreamSetDejitter(s, false);
        // One frame of 320 equal samples per value: three values queue 960 samples, or 60 ms.
        for (float v : values) {
            AudioFrame f = AudioFrame::Filled(ZEL_AUDIO_FORMAT_FL32, 320, 16000, 1, v, ledger_);
            f.Speech(speech);
            EXPECT_TRUE(ZelAudioPlaybackStreamPlayAudioFrame(s, f));
        }
        return s;
    }
    std::vector<float> Block(ZelUint32 count = 320, bool expect = true)
    {
        // The fill of 5.0 lies outside full scale, so a test can tell a buffer the device left
        // alone from one it filled with silence.
        std::vector<float> b(count, 5.0f);
        EXPECT_EQ(bool(ZelAudioPlaybackDeviceGetSamples(&device_, b.data(), count)), expect);
        return b;
    }

    zeltest::TestPlaybackPlatform platform_;
    zeltest::TestPlaybackPlatform::Description description_;
    ZelLedgerAllocator ledger_;
    ZelAudioPlaybackDevice device_;
    bool built_ = false;
};

TEST_F(ZelAudioPlaybackDeviceTest, AStoppedDeviceGivesSilenceAndFalseAStartedOneSilenceAndTrue)
{
    // False does not mean untouched here: the zeros replaced the 5.0 fill, so the output can play
    // the buffer whatever the result.
    EXPECT_EQ(Block(320, false), std::vector<float>(320, 0.0f));
    ASSERT_TRUE(ZelAudioPlaybackDeviceStart(&device_));
    EXPECT_EQ(Block(), std::vector<float>(320, 0.0f));
    EXPECT_EQ(ZelAudioPlaybackDeviceGetSampleRate(&device_), 16000u);
    EXPECT_EQ(ZelAudioPlaybackDeviceGetNumberOfChannels(&device_), 1u);
    EXPECT_EQ(ZelAudioPlaybackDeviceGetFormat(&device_)->code, ZEL_AUDIO_FORMAT_FL32);
    EXPECT_EQ(ZelAudioPlaybackDeviceGetFrameDuration(&device_), 20u);
    ZelAudioPlaybackDeviceStop(&device_);
    EXPECT_EQ(Block(320, false), std::vector<float>(320, 0.0f));
}

TEST_F(ZelAudioPlaybackDeviceTest, TheMixIsClampedJustInsideFullScale)
{
    struct Case {
        float a, b, want;
    };
    // 0.6 + 0.6 = 1.2 is cut to 0.999999 and -1.4 to -0.999999, while 0.25 - 0.5 = -0.25 passes
    // unchanged.
    const Case cases[] = {{0.6f, 0.6f, 0.999999f}, {-0.7f, -0.7f, -0.999999f}, {0.25f, -0.5f, -0.25f}};
    ASSERT_TRUE(ZelAudioPlaybackDeviceStart(&device_));
    for (const Case &c : cases) {
        ZelAudioPlaybackStream *a = StreamWith("a", {c.a}), *b = StreamWith("b", {c.b});
        EXPECT_EQ(Block(), std::vector<float>(320, c.want)) << c.a << " + " << c.b;
        // Both streams leave before the next case, so its sum holds nothing but its own two
        // values.
        EXPECT_TRUE(ZelAudioPlaybackDeviceRemoveStream(&device_, a));
        EXPECT_TRUE(ZelAudioPlaybackDeviceRemoveStream(&device_, b));
    }
}

TEST_F(ZelAudioPlaybackDeviceTest, EchoReferenceFramesCarryTheMixAndItsSpeechToEveryRegistration)
{
    Recorded first, second;
    ASSERT_TRUE(ZelAudioPlaybackDeviceRegisterCallbacks(&device_, &RecordFrame, &RecordState, &first));
    ASSERT_TRUE(ZelAudioPlaybackDeviceRegisterCallbacks(&device_, &RecordFrame, &RecordState, &second));
    ASSERT_TRUE(ZelAudioPlaybackDeviceStart(&device_));
    StreamWith("talk", {0.5f, 0.25f, 0.125f}, true);
    // Blocks of 256 do not line up with the frames of 320, so the blocks that follow straddle
    // frame borders.
    const std::vector<float> out = Block(256);
    ASSERT_EQ(first.frames.size(), 1u);
    EXPECT_EQ(first.frames[0], out);
    EXPECT_EQ(out, std::vector<float>(256, 0.5f));
    EXPECT_TRUE(first.speech[0]);
    EXPECT_EQ(first.elapsed[0], 0);
    EXPECT_EQ(second.frames, first.frames);
    // Mute: the stream still drains, the output and the reference are silence without speech.
    ZelAudioPlaybackDeviceMute(&device_);
    // This muted block uses up values 256 to 511: the last 64 of the first frame and the first 192
    // of the second.
    EXPECT_EQ(Block(256), std::vector<float>(256, 0.0f));
    ASSERT_EQ(first.frames.size(), 2u);
    EXPECT_EQ(first.frames[1], std::vector<float>(256, 0.0f));
    EXPECT_FALSE(first.speech[1]);
    ZelAudioPlaybackDeviceUnmute(&device_);
    // 512 of the 960 values went: the second frame's last 128 values follow, then the third's.
    const std::vector<float> rest = Block(256, true);
    EXPECT_EQ(std::vector<float>(rest.begin(), rest.begin() + 128), std::vector<float>(128, 0.25f));
    EXPECT_EQ(std::vector<float>(rest.begin() + 128, rest.end()), std::vector<float>(128, 0.125f));
    // The function pair and the data pointer together name a registration, so the second one, with
    // the same functions, stays.
    ZelAudioPlaybackDeviceUnregisterCallbacks(&device_, &RecordFrame, &RecordState, &first);
    Block();
    // Three blocks were pulled while the first recorder was registered; the fourth reached the
    // second one alone.
    EXPECT_EQ(first.frames.size(), 3u);
    EXPECT_EQ(second.frames.size(), 4u);
    ZelAudioPlaybackDeviceStop(&device_);
    // The first recorder left before the stop, so it saw only state 0 (started); the second also
    // saw 1 (stopped).
    EXPECT_EQ(first.states, std::vector<int>{0});
    EXPECT_EQ(second.states, (std::vector<int>{0, 1}));
    // The recorder is a local, while the device lives on until TearDown, so its registration must
    // go before the test returns.
    ZelAudioPlaybackDeviceUnregisterCallbacks(&device_, &RecordFrame, &RecordState, &second);
}

TEST_F(ZelAudioPlaybackDeviceTest, RegistrationsNeedDataAndUnknownOnesAreReported)
{
    ZelLogCapture log("error@ZelAudioPlaybackDevice");
    EXPECT_FALSE(ZelAudioPlaybackDeviceRegisterCallbacks(&device_, &RecordFrame, &RecordState, nullptr));
    EXPECT_EQ(log.Count("Playback Device Speaker: unable to register callback to playback device."), 1u);
    Recorded r;
    // This recorder was never registered, and the refused call above left nothing behind either,
    // so the lookup fails and is logged.
    ZelAudioPlaybackDeviceUnregisterCallbacks(&device_, &RecordFrame, &RecordState, &r);
    EXPECT_EQ(log.Count("Playback Device Speaker: did not find the callback/data in the callback vector."), 1u);
    EXPECT_EQ(device_.frameCallbacks.begin, device_.frameCallbacks.end);
}

TEST_F(ZelAudioPlaybackDeviceTest, ARequestBeyondTheMixingBuffersLeavesTheBufferUntouched)
{
    ASSERT_TRUE(ZelAudioPlaybackDeviceStart(&device_));
    // 26 frames of 320 hold more than either request below, so the refusal comes from the size of
    // the request and not from a lack of audio.
    StreamWith("big", std::vector<float>(26, 0.5f)); // 8320 values
    // Unlike a stopped device, an oversized request writes not even silence. The limit is
    // inclusive: 8192 values still succeed.
    EXPECT_EQ(Block(8193, false), std::vector<float>(8193, 5.0f));
    EXPECT_EQ(Block(8192, true)[0], 0.5f);
}

TEST_F(ZelAudioPlaybackDeviceTest, QueuedTonesAreMixedInAsTheGeneratorRendersThem)
{
    ASSERT_TRUE(ZelAudioPlaybackDeviceStart(&device_));
    // 600 ms at 16000 Hz is 9600 samples, so the one block pulled below lies wholly within the
    // tone.
    ZelAudioPlaybackDevicePlayTone(&device_, '5', 600);
    EXPECT_TRUE(ZelAudioPlaybackDeviceStopSound(&device_)); // ends nothing
    // A second generator, given the same tone, rate and channel count, yields the expected
    // samples. They can be compared exactly because no stream adds to the block.
    ZelAudioToneGenerator reference;
    ASSERT_NE(ZelAudioToneGeneratorConstruct(&reference, ledger_), nullptr);
    ZelAudioToneGeneratorAddTone(&reference, '5', 600, 16000);
    std::vector<float> want(320);
    ASSERT_TRUE(ZelAudioToneGeneratorGetSamples(&reference, want.data(), 320, 16000, 1));
    ZelAudioToneGeneratorDestruct(&reference);
    const std::vector<float> out = Block();
    EXPECT_EQ(out, want);
    // The comparison alone would also pass if both generators gave silence; the peak rules that
    // out.
    float peak = 0;
    for (float v : out) peak = std::max(peak, std::abs(v));
    EXPECT_GT(peak, 0.1f);
}

// The device has 50 mixing buffers and each source needs one, so of 51 streams one must wait; a
// queued tone takes a buffer too and leaves 49 for streams.
TEST_F(ZelAudioPlaybackDeviceTest, SourcesBeyondTheMixingBuffersWaitForTheNextBlock)
{
    struct Case {
        bool tone;
        unsigned mixed; // streams mixed in the first block
    };
    for (const Case c : {Case{false, 50}, Case{true, 49}}) {
        SCOPED_TRACE(c.tone);
        ASSERT_TRUE(ZelAudioPlaybackDeviceStart(&device_));
        std::vector<ZelAudioPlaybackStream *> streams;
        // Each stream adds 1/1024, a power of two that sums without rounding, so the output times
        // 1024 is the number of streams mixed.
        for (int i = 0; i < 51; ++i) streams.push_back(StreamWith("many", {1.0f / 1024}));
        // The pause occupies a mixing buffer but adds nothing to the sum, so the count of streams
        // can still be read from the output.
        if (c.tone) ZelAudioPlaybackDevicePlayTone(&device_, ',', 20); // a pause: silence from the tone buffer
        ZelLogCapture log("warning@ZelAudioPlaybackDevice");
        std::vector<float> out = Block();
        EXPECT_FLOAT_EQ(out[0], c.mixed / 1024.0f);
        EXPECT_EQ(log.Count("Audio playback device Speaker (0): " + std::to_string(c.mixed) + " sources mixed in this block, " +
                            std::to_string(51 - c.mixed) + " more wait for the next blocks."),
                  1u);
        // Even with more streams than buffers, the tone must get its buffer; it is a stream that
        // waits.
        EXPECT_EQ(log.Count("Unable to play tone"), 0u);
        // The streams that waited still hold their audio; the others ran dry and leave the list.
        out = Block();
        // The remainder comes through now: 1/1024 without the tone, 2/1024 with it. The 20 ms
        // pause was used up by the first block.
        EXPECT_FLOAT_EQ(out[0], (51 - c.mixed) / 1024.0f);
        for (ZelAudioPlaybackStream *s : streams) EXPECT_TRUE(ZelAudioPlaybackDeviceRemoveStream(&device_, s));
        // Stopped so that the next case begins with a real start, as a start on a running device
        // changes nothing.
        ZelAudioPlaybackDeviceStop(&device_);
    }
}

TEST_F(ZelAudioPlaybackDeviceTest, StartStopAndStreamsFollowTheDevicesLife)
{
    // A stream may be added before the device runs; it stays unstarted until the device's start
    // reaches it.
    ZelAudioPlaybackStream *before = ZelAudioPlaybackDeviceAddStream(&device_, "before", 0);
    ASSERT_NE(before, nullptr);
    EXPECT_FALSE(ZelAudioPlaybackStreamIsStarted(before));
    ZelAudioPlaybackDeviceStop(&device_); // stopped: nothing happens
    EXPECT_EQ(zeltest::TestPlaybackPlatform::Stops(), 0);
    ASSERT_TRUE(ZelAudioPlaybackDeviceStart(&device_));
    // Starting a running device reports success without a second platform start, as the count of 1
    // shows.
    EXPECT_TRUE(ZelAudioPlaybackDeviceStart(&device_));
    EXPECT_EQ(zeltest::TestPlaybackPlatform::Starts(), 1);
    EXPECT_TRUE(ZelAudioPlaybackStreamIsStarted(before));
    ASSERT_NE(device_.toneStream, nullptr);
    EXPECT_STREQ(ZelStringCStr(ZelAudioPlaybackStreamGetName(device_.toneStream)), "SOUND");
    EXPECT_EQ(device_.toneStream->dejitter, 0u);
    ZelAudioPlaybackStream *during = ZelAudioPlaybackDeviceAddStream(&device_, "during", 0);
    ASSERT_NE(during, nullptr);
    EXPECT_TRUE(ZelAudioPlaybackStreamIsStarted(during));
    ZelAudioPlaybackDeviceAddStream(&device_, "third", 0);
    ZelAudioPlaybackDeviceStop(&device_);
    EXPECT_EQ(device_.toneStream, nullptr);
    EXPECT_FALSE(ZelAudioPlaybackStreamIsStarted(during));
    // The streams the test added stay, stopped, across the device's stop; only the device's own
    // "SOUND" stream is gone.
    EXPECT_EQ(device_.streams.end - device_.streams.begin, 3);
    // Built without a device, so the removal finds no match and returns false. The stream remains
    // the test's own and must be destructed here.
    ZelAudioPlaybackStream stranger;
    ASSERT_NE(ZelAudioPlaybackStreamConstruct(&stranger, 0, nullptr, "stranger", ledger_), nullptr);
    EXPECT_FALSE(ZelAudioPlaybackDeviceRemoveStream(&device_, &stranger));
    ZelAudioPlaybackStreamDestruct(&stranger);
    // A failed platform start leaves the device stopped. The device goes with its three streams
    // (the ledger finds nothing outstanding).
    zeltest::TestPlaybackPlatform::FailStart() = true;
    ZelLogCapture log("error@ZelAudioPlaybackDevice");
    EXPECT_FALSE(ZelAudioPlaybackDeviceStart(&device_));
    EXPECT_EQ(log.Count("Failed to start audio playback device Speaker (0): OS specific failure."), 1u);
    EXPECT_EQ(device_.state, ZEL_AUDIO_PLAYBACK_DEVICE_STOPPED);
}

TEST_F(ZelAudioPlaybackDeviceTest, VolumeIsKeptWithinAHundredAndDevicesEqualByIdAndName)
{
    // Values above 100 are cut to 100 rather than refused.
    ZelAudioPlaybackDeviceSetVolume(&device_, 140);
    EXPECT_EQ(ZelAudioPlaybackDeviceGetVolume(&device_), 100u);
    ZelAudioPlaybackDeviceSetVolume(&device_, 30);
    EXPECT_EQ(ZelAudioPlaybackDeviceGetVolume(&device_), 30u);
    struct Case {
        const char *name, *id;
        bool equal;
    };
    // Both the id and the name must match: sharing only one of them, as the last two cases do, is
    // not enough.
    for (const Case c : {Case{"Speaker", "0", true}, Case{"Speaker", "1", false}, Case{"Other", "0", false}}) {
        zeltest::TestPlaybackPlatform::Description d(c.name, c.id);
        ZelAudioPlaybackDevice other;
        ASSERT_NE(ZelAudioPlaybackDeviceConstruct(&other, &d.d, ledger_), nullptr);
        EXPECT_EQ(bool(ZelAudioPlaybackDeviceEqual(&device_, &other)), c.equal) << c.name << c.id;
        ZelAudioPlaybackDeviceDestruct(&other);
    }
}

// Walks a device through its whole life while its allocator refuses memory at different points. It
// does without the fixture because each round builds a device on the ledger handed to it.
TEST(ZelAudioPlaybackDeviceRefusal, EveryStepGivesBackWhatItTookWhenMemoryRunsOut)
{
    ASSERT_TRUE(ZelAudioInitialize());
    ASSERT_TRUE(ZelAudioPlaybackStreamInitialize());
    ASSERT_TRUE(ZelAudioPlaybackDeviceInitialize());
    zeltest::TestPlaybackPlatform platform;
    zeltest::TestPlaybackPlatform::Description description;
    // Declared outside the rounds because no round unregisters it: the device may refer to it
    // until its destruct.
    Recorded recorded;
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelAudioPlaybackDevice d;
        // A failed construct must have given everything back itself, since the round ends here
        // without a destruct.
        if (ZelAudioPlaybackDeviceConstruct(&d, &description.d, ledger) == nullptr) return;
        // The results from here on go unchecked: a refusal can make these calls fail, and the ones
        // after must still cope with the device as it then is.
        ZelAudioPlaybackDeviceRegisterCallbacks(&d, &RecordFrame, nullptr, &recorded);
        ZelAudioPlaybackDeviceStart(&d);
        if (ZelAudioPlaybackStream *s = ZelAudioPlaybackDeviceAddStream(&d, "s", 0)) {
            ZelAudioPlaybackStreamSetDejitter(s, false);
            // The frame's memory comes from the heap and not from the ledger, so building it never
            // uses up the refusal meant for the device.
            AudioFrame f = AudioFrame::Filled(ZEL_AUDIO_FORMAT_FL32, 320, 16000, 1, 0.5f, ZelLogCapture::Heap());
            ZelAudioPlaybackStreamPlayAudioFrame(s, f);
        }
        ZelAudioPlaybackDevicePlayTone(&d, '1', 40);
        std::vector<float> b(320);
        ZelAudioPlaybackDeviceGetSamples(&d, b.data(), 320);
        // Must release whatever the earlier calls managed to take, including a stream that was
        // added and a start that was never stopped.
        ZelAudioPlaybackDeviceDestruct(&d);
    });
    // Guards the test itself: with only a few rounds, hardly any of the allocations would have
    // been refused.
    EXPECT_GT(rounds, 20u);
    ZelAudioPlaybackDeviceUninitialize();
    ZelAudioPlaybackStreamUninitialize();
    ZelAudioUninitialize();
}

} // namespace
