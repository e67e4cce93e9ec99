// The playback device on the threads that use it: an output thread pulling 20 ms blocks, two
// receiving threads playing frames into their streams, and an API thread that adds and removes
// a stream and registers and unregisters an echo-reference callback meanwhile. Every block stays
// within full scale, and the device goes with everything it took.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Audio/Common/ZelAudio.h"
#include "DeviceManager/ZelAudioPlaybackDevice.h"
#include "audio/ZelAudioTestFrames.h"
#include "audio/ZelAudioTestPlaybackPlatform.h"
#include "common/ZelSharedLedger.h"
#include "common/ZelTestSync.h"

namespace {

// Counts only frames of 320 samples, the block size the output loop pulls. It runs on the thread
// inside GetSamples, while the API thread registers and unregisters it, so the counter is atomic.
void CountReference(ZelAudioPlaybackDevice *, const ZelAudioFrame *frame, void *data)
{
    if (ZelAudioFrameGetNumberOfSamples(frame) == 320) static_cast<std::atomic<int> *>(data)->fetch_add(1);
}

TEST(ThreadsZelAudioPlaybackDevice, OutputReceivingAndApiThreadsShareTheDevice)
{
    ASSERT_TRUE(ZelAudioInitialize());
    ASSERT_TRUE(ZelAudioPlaybackStreamInitialize());
    ASSERT_TRUE(ZelAudioPlaybackDeviceInitialize());
    {
        // The inner scope ends the ledger and the platform half before the modules below are
        // uninitialised.
        zeltest::TestPlaybackPlatform platform;
        zeltest::TestPlaybackPlatform::Description description;
        ZelSharedLedger ledger;
        ZelAudioPlaybackDevice device;
        ASSERT_NE(ZelAudioPlaybackDeviceConstruct(&device, &description.d, ledger), nullptr);
        ASSERT_TRUE(ZelAudioPlaybackDeviceStart(&device));
        ZelAudioPlaybackStream *streams[2] = {ZelAudioPlaybackDeviceAddStream(&device, "one", 0),
                                              ZelAudioPlaybackDeviceAddStream(&device, "two", 0)};
        ASSERT_NE(streams[0], nullptr);
        ASSERT_NE(streams[1], nullptr);
        constexpr int kFrames = 400, kBlocks = 600;
        std::atomic<bool> outputDone{false};
        std::atomic<int> references{0};
        std::vector<std::thread> receivers;
        for (int r = 0; r < 2; ++r) {
            receivers.emplace_back([&, r] {
                for (int n = 1; n <= kFrames && !outputDone; ++n) {
                    // Two streams at 0.4 and the extra one at 0.1 sum to 0.9, so a tone peak above
                    // 0.1 on top of them needs the clamp.
                    zeltest::AudioFrame f = zeltest::AudioFrame::Filled(ZEL_AUDIO_FORMAT_FL32, 320, 16000, 1, 0.4f, ledger);
                    // Times advance by one frame in nanoseconds: 320 samples at 16000 Hz last 20
                    // ms, so frame 3 carries 60000000.
                    f.Times(ZelInt64(n) * 20000000);
                    ZelAudioPlaybackStreamPlayAudioFrame(streams[r], f);
                    std::this_thread::yield();
                }
            });
        }
        std::thread api([&] {
            for (int i = 0; i < 20 && !outputDone; ++i) {
                // A failed ASSERT in this lambda returns from the lambda only; the test goes on to
                // its joins.
                ASSERT_TRUE(ZelAudioPlaybackDeviceRegisterCallbacks(&device, &CountReference, nullptr, &references));
                ZelAudioPlaybackStream *extra = ZelAudioPlaybackDeviceAddStream(&device, "extra", 0);
                ASSERT_NE(extra, nullptr);
                zeltest::AudioFrame f = zeltest::AudioFrame::Filled(ZEL_AUDIO_FORMAT_FL32, 320, 16000, 1, 0.1f, ledger);
                // Without dejitter the single frame can play at once, in the short time before the
                // stream is removed.
                ZelAudioPlaybackStreamSetDejitter(extra, false);
                ZelAudioPlaybackStreamPlayAudioFrame(extra, f);
                ZelAudioPlaybackDevicePlayTone(&device, '1', 20);
                std::this_thread::yield();
                // The output thread may be mixing this very stream, so the removal has to wait for
                // that use to end.
                EXPECT_TRUE(ZelAudioPlaybackDeviceRemoveStream(&device, extra));
                ZelAudioPlaybackDeviceUnregisterCallbacks(&device, &CountReference, nullptr, &references);
                ZelAudioPlaybackStreamGetStats(streams[i % 2]);
            }
        });
        // Counted and checked after the joins: an ASSERT inside the loop would leave the test with
        // joinable threads, whose destructors terminate the process.
        int outOfRange = 0;
        std::vector<float> block(320);
        for (int b = 0; b < kBlocks; ++b) {
            ZelAudioPlaybackDeviceGetSamples(&device, block.data(), 320);
            for (float v : block) outOfRange += v > 0.999999f || v < -0.999999f;
            std::this_thread::yield();
        }
        // Ends the other loops early if the output finishes first. Both joins must come before the
        // destruct, because those threads still use the device, its streams and the locals they
        // captured.
        outputDone = true;
        for (std::thread &t : receivers) t.join();
        api.join();
        EXPECT_EQ(outOfRange, 0);
        ZelAudioPlaybackDeviceDestruct(&device);
    }
    ZelAudioPlaybackDeviceUninitialize();
    ZelAudioPlaybackStreamUninitialize();
    ZelAudioUninitialize();
}

} // namespace
