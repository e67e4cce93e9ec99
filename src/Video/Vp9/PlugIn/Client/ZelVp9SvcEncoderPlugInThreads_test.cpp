// The plug-in's threads together: frames sent from two threads while the encoder thread encodes
// and packetises, the session's control slots called from a third, then StopAndJoin and the
// destructor. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "client/ZelClientVideoHost.h"
#include "common/ZelTestSync.h"
#include "common/ZelVp9PlugInTestKit.h"

namespace {

TEST(ThreadsVp9SvcEncoderPlugIn, SendFrameEncoderThreadControlSlotsAndStopAndJoin)
{
    zeltest::ClientVideoHost host;
    zeltest::Vp9EncoderScript script;
    script.frames = zeltest::CannedClip();
    ASSERT_FALSE(script.frames.empty());
    zeltest::Vp9PlugInUnderTest plugIn;
    ASSERT_TRUE(plugIn.ok());
    plugIn.SingleLayer();
    ASSERT_TRUE(plugIn.Send(176, 144, 0));
    ASSERT_TRUE(script.WaitForCalls(1));
    const ZelVideoEncoderPlugIn *t = plugIn.table();
    ZelVideoEncoderObject *x = &plugIn.get()->basePlugIn;
    std::atomic<int> accepted{1};
    std::atomic<bool> sending{true};
    std::vector<std::thread> senders;
    for (int s = 0; s < 2; ++s) {
        senders.emplace_back([&, s] {
            for (int i = 0; i < 30; ++i)
                if (plugIn.Send(176, 144, ZelInt64(1 + 2 * i + s) * 1000000000 / 30)) accepted.fetch_add(1);
        });
    }
    std::thread control([&] {
        for (int i = 0; sending.load(); ++i) {
            t->setTargetBitRate(x, 300000 + 1000 * ZelUint32(i % 7));
            t->processFir(x);
            (void)t->isNackNecessary(x);
            (void)t->getNominalBitRate(x);
            (void)t->getCurrentFrameRate(x);
            if (i % 5 == 0) t->reset(x);
            t->setDiscardFrames(x, ZelUint8(i % 2));
            if (i % 3 == 0) ZelVp9SvcEncoderPlugInSetMinBitrate(plugIn.get(), 100000 * ZelUint32(i % 4));
            // The conference's configuration path sets these from its own thread too.
            if (i % 4 == 0) ZelVp9SvcEncoderPlugInSetMaxThreads(plugIn.get(), 1 + ZelUint32(i % 3));
            if (i % 6 == 0) plugIn.SingleLayer();
        }
    });
    for (std::thread &s : senders) s.join();
    sending = false;
    control.join();
    EXPECT_EQ(accepted.load(), 61) << "a camera source queues every frame, discard or not";
    ASSERT_TRUE(plugIn.StopAndJoin());
    EXPECT_GE(script.CallCount(), 1);
    EXPECT_GE(host.SentSnapshot().size(), 4u);
}

} // namespace
