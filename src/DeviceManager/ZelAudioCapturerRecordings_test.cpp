// The capturer's debug recordings: a set's files in a temporary directory (one fewer without a
// speaker), the device-info bytes, every WAV header read by soxi after Stop, the refusals of a
// second start and of a stopped capturer, disabling while running, a set that cannot open its
// files ending with every file closed, and Start with recordings under refused allocations.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "DeviceManager/ZelAudioCapturer.h"
#include "audio/ZelAudioTestCapturerPlatform.h"
#include "audio/ZelAudioTestPlaybackPlatform.h"
#include "audio/ZelAudioTestFrames.h"
#include "audio/ZelAudioTools.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelTempDir.h"

namespace {

const ZelMediaFormat kRecFloat{ZEL_AUDIO_FORMAT_FL32};

// The names are sorted because a directory iterator gives its entries in no specified order.
std::vector<std::string> FilesIn(const std::string &dir)
{
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The stage names of the files, without the common prefix and unique id.
std::vector<std::string> Stages(const std::vector<std::string> &names, std::string *uid)
{
    std::vector<std::string> stages;
    const std::string device = "_device_info.dat";
    for (const std::string &n : names) {
        // The id is what lies between the 12-character prefix and the 16-character device-info
        // suffix. A 29-character name thus has an id of one character, from substr(12, 1). The
        // size test comes first, as the subtraction in compare would wrap on a shorter name.
        if (n.size() > device.size() && n.compare(n.size() - device.size(), device.size(), device) == 0 && n.rfind("TESMO_audio_", 0) == 0)
            *uid = n.substr(12, n.size() - 12 - device.size());
    }
    // Cuts the prefix, the id and the underscore after it: 12 + 1 + 1 = 14 characters for a
    // one-character id. The min keeps substr from throwing on a short name. Without a device-info
    // file the id stays as the caller passed it.
    for (const std::string &n : names) stages.push_back(n.substr(std::min(n.size(), 12 + uid->size() + 1)));
    std::sort(stages.begin(), stages.end());
    return stages;
}

std::string Directory(const ZelTempDir &dir) { return dir.path() + "/"; }

class ZelAudioCapturerRecordingsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(ZelAudioCapturerConstruct(&capturer_, &description_.d, ledger_), nullptr); }
    void TearDown() override { ZelAudioCapturerDestruct(&capturer_); }
    void Enable(const std::string &directory)
    {
        ZelString d;
        ZelStringConstructCStr(&d, directory.c_str(), ZelAllocatorGetDefault());
        // The result is kept in last_, so that a test can expect either acceptance or refusal.
        last_ = ZelAudioCapturerSetAudioDebugDirectory(&capturer_, &d);
        ZelStringDestruct(&d);
    }
    void Deliver(int n)
    {
        std::vector<ZelInt16> s(320, 1000);
        const ZelMediaFormat in16{ZEL_AUDIO_FORMAT_IN16};
        // 320 samples at the 16000 Hz the tests start with last 20 ms, so the time stamps, in
        // nanoseconds, advance by 20,000,000 per block. Ten blocks run from 1 s to 1.18 s without
        // a gap.
        for (int i = 0; i < n; ++i) EXPECT_TRUE(ZelAudioCapturerAddSamples(&capturer_, s.data(), 320, &in16, 1000000000LL + i * 20000000LL));
    }

    // Members are destroyed in reverse order, after TearDown has destructed the capturer, so the
    // ledger, description and platform outlive its use of them.
    zeltest::CapturerModules modules_;
    zeltest::TestCapturerPlatform platform_;
    zeltest::TestCapturerPlatform::Description description_;
    ZelLedgerAllocator ledger_;
    ZelAudioCapturer capturer_;
    bool last_ = false;
};

TEST_F(ZelAudioCapturerRecordingsTest, ASetOfFilesPerStartWithThePlaybackRecordingOnlyWithASpeaker)
{
    zeltest::TestPlaybackPlatform speakerPlatform;
    zeltest::TestPlaybackPlatform::Description speaker;
    ZelAudioPlaybackDevice device;
    ASSERT_NE(ZelAudioPlaybackDeviceConstruct(&device, &speaker.d, ledger_), nullptr);
    // Kept in sorted order, because the vector is compared whole with the sorted result of Stages.
    const std::vector<std::string> captureStages = {"capture_0_device.wav", "capture_1_input.wav", "capture_2_aec.wav",
                                                    "capture_3_agc.wav",    "capture_4_tone.wav",  "device_info.dat",
                                                    "device_input_info.dat", "processing_info.dat", "sync_info.dat"};
    for (bool withSpeaker : {false, true}) {
        // A new directory per round keeps the files of the first round out of the second round's
        // list.
        ZelTempDir dir("capturer-recordings");
        Enable(Directory(dir));
        EXPECT_TRUE(last_);
        EXPECT_TRUE(FilesIn(dir.path()).empty()) << "enabling a stopped capturer opens nothing";
        if (withSpeaker) {
            // The speaker is registered before Start, which is when the set is opened; the set
            // then has a tenth file.
            ASSERT_TRUE(ZelAudioCapturerRegisterPlaybackDevice(&capturer_, &device));
        }
        ASSERT_TRUE(ZelAudioCapturerStart(&capturer_, 16000, 1, &kRecFloat, 20, nullptr, nullptr));
        EXPECT_TRUE(ZelAudioCapturerIsDebugRecordingEnabled(&capturer_));
        Deliver(10);
        if (withSpeaker) {
            zeltest::AudioFrame far = zeltest::AudioFrame::Filled(ZEL_AUDIO_FORMAT_FL32, 320, 16000, 1, 0.1f, ledger_);
            EXPECT_TRUE(ZelAudioCapturerProcessPlaybackAudio(&capturer_, &device, far));
        }
        ZelAudioCapturerStop(&capturer_);
        std::string uid;
        std::vector<std::string> expected = captureStages;
        // Index 7 is the sorted place: after device_input_info.dat and before processing_info.dat,
        // since "pl" sorts before "pr".
        if (withSpeaker) expected.insert(expected.begin() + 7, "playback_0_input.wav");
        EXPECT_EQ(Stages(FilesIn(dir.path()), &uid), expected) << uid;
        EXPECT_FALSE(uid.empty());
        for (const std::string &name : FilesIn(dir.path())) {
            // The size test guards the subtraction, which would wrap for a name under four
            // characters and make substr throw.
            if (name.size() < 4 || name.substr(name.size() - 4) != ".wav") continue;
            const auto soxi = zeltest::audio::Run("/usr/bin/soxi", {"-r", dir.Path(name)});
            EXPECT_EQ(soxi.exitCode, 0) << name << soxi.out;
            EXPECT_EQ(soxi.out, "16000\n") << name;
        }
        const auto device0 = zeltest::audio::Run("/usr/bin/soxi", {"-s", dir.Path("TESMO_audio_" + uid + "_capture_0_device.wav")});
        // Ten deliveries of 320 samples give 3200, so no block was lost or written twice on the
        // way to the device stage.
        EXPECT_EQ(device0.out, "3200\n");
        std::ifstream info(dir.Path("TESMO_audio_" + uid + "_device_info.dat"), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(info)), std::istreambuf_iterator<char>());
        // The strings hold zero bytes, so their lengths are given explicitly. Each name follows a
        // four-byte length, low byte first: 4 + 10 + 4 + 7 = 25 bytes with a speaker. Without one,
        // the second length is zero and no name follows, giving 18. Only this head of the file is
        // compared.
        const std::string head = withSpeaker ? std::string("\x0A\0\0\0Microphone\x07\0\0\0Speaker", 25)
                                             : std::string("\x0A\0\0\0Microphone\0\0\0\0", 18);
        EXPECT_EQ(bytes.substr(0, head.size()), head);
        if (withSpeaker) {
            // The device is destructed at the end of the test while the capturer lives on until
            // TearDown, so it has to be unregistered first.
            EXPECT_TRUE(ZelAudioCapturerUnregisterPlaybackDevice(&capturer_, &device));
        }
    }
    ZelAudioPlaybackDeviceDestruct(&device);
}

TEST_F(ZelAudioCapturerRecordingsTest, RefusalsAndDisabling)
{
    ZelTempDir dir("capturer-recordings");
    {
        ZelLogCapture log("error@ZelAudioCapturer");
        EXPECT_FALSE(ZelAudioCapturerStartDebugRecordings(&capturer_));
        EXPECT_EQ(log.Count("Audio capturer Microphone (0) is not started yet, can't start recordings."), 1u);
    }
    Enable(Directory(dir));
    ASSERT_TRUE(ZelAudioCapturerStart(&capturer_, 16000, 1, &kRecFloat, 20, nullptr, nullptr));
    {
        ZelLogCapture log("error@ZelAudioCapturer");
        // The set opened by Start is still running, so setting the directory again is refused,
        // even though it is the same one.
        Enable(Directory(dir));
        EXPECT_FALSE(last_);
        EXPECT_EQ(log.Count("Recording already started on audio capturer Microphone (0)."), 1u);
    }
    EXPECT_TRUE(ZelAudioCapturerDisableDebugRecording(&capturer_));
    EXPECT_FALSE(ZelAudioCapturerIsDebugRecordingEnabled(&capturer_));
    const std::size_t files = FilesIn(dir.path()).size();
    // Disabling ends the set but leaves its files in place: nine, as no speaker is registered.
    EXPECT_EQ(files, 9u);
    ZelAudioCapturerStop(&capturer_);
    EXPECT_FALSE(ZelAudioCapturerIsDebugRecordingEnabled(&capturer_));
}

// A directory that cannot hold files: the set ends before it starts, with its error, and the
// capture road runs on.
TEST_F(ZelAudioCapturerRecordingsTest, ASetThatCannotOpenItsFilesEndsWithAnError)
{
    ZelTempDir dir("capturer-recordings");
    // This subdirectory is never created, so no file can be opened in it. The failure shows up in
    // Start, which still succeeds.
    Enable(dir.Path("missing/"));
    ZelLogCapture log("error@ZelAudioCapturer");
    ASSERT_TRUE(ZelAudioCapturerStart(&capturer_, 16000, 1, &kRecFloat, 20, nullptr, nullptr));
    EXPECT_EQ(log.Count("Audio capturer Microphone (0) unable to start audio debug recordings."), 1u);
    EXPECT_FALSE(ZelAudioCapturerIsDebugRecordingEnabled(&capturer_));
    // Deliver expects each block to be accepted, which shows that capture goes on without the
    // recordings.
    Deliver(3);
    ZelAudioCapturerStop(&capturer_);
}

TEST(ZelAudioCapturerRecordingsRefusals, StartWithRecordingsGivesBackEverything)
{
    zeltest::CapturerModules modules;
    zeltest::TestCapturerPlatform platform;
    zeltest::TestCapturerPlatform::Description description;
    ZelTempDir dir("capturer-recordings");
    ZelString directory;
    // The directory string uses the default allocator, so the ledger's refusals cannot touch it
    // and it serves every pass.
    ZelStringConstructCStr(&directory, (dir.path() + "/").c_str(), ZelAllocatorGetDefault());
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelAudioCapturer c;
        // A failed construction leaves nothing to destruct, so the pass ends here. After a
        // successful one, Destruct runs whether or not Start succeeded, and Stop only follows a
        // successful Start.
        if (ZelAudioCapturerConstruct(&c, &description.d, ledger) == nullptr) return;
        ZelAudioCapturerSetAudioDebugDirectory(&c, &directory);
        if (ZelAudioCapturerStart(&c, 16000, 1, &kRecFloat, 20, nullptr, nullptr)) ZelAudioCapturerStop(&c);
        ZelAudioCapturerDestruct(&c);
    });
    ZelStringDestruct(&directory);
}

} // namespace
