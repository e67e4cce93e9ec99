// The encoder plug-in under concurrent use: two threads queue frames (of changing sizes) while a
// third retunes the rate, asks for key frames and gives the codec another thread count; every
// packet that leaves is a well-formed part of a coded frame, and the plug-in stops and goes with
// frames still queued.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Samples/VideoPlugInSamples/ZelVp8PlugInTestKit.h"

namespace {

TEST(ThreadsVp8EncoderPlugIn, FramesQueuedFromTwoThreadsWhileTheConfigurationChanges)
{
    zeltest::ClientVideoHost host;
    zeltest::Vp8EncoderUnderTest plugIn(host);
    ASSERT_TRUE(plugIn.ok());
    const ZelVideoEncoderPlugIn *t = plugIn.table();
    ZelVideoEncoderObject *x = plugIn.object();
    std::atomic<bool> sending{true};
    std::vector<std::thread> senders;
    for (int s = 0; s < 2; ++s) {
        senders.emplace_back([&, s] {
            for (int i = 0; i < 20; ++i) {
                ZelVideoFrame frame;
                const ZelUint32 w = i % 8 < 4 ? 176 : 160, h = i % 8 < 4 ? 144 : 120;
                ASSERT_TRUE(zeltest::MakeI420(&frame, w, h, [i](int p, ZelUint32 px, ZelUint32 py) {
                    return ZelUint8(16 + p * 30 + (px + py + ZelUint32(i)) % 180);
                }));
                const ZelInt64 at = ZelInt64(2 * i + s) * zeltest::kFrameNs;
                ZelMediaFrameSetTimes(&frame.base, at, at);
                EXPECT_TRUE(t->sendFrame(x, &frame.base));
                ZelVideoFrameDestruct(&frame);
            }
        });
    }
    std::thread control([&] {
        for (int i = 0; sending.load(); ++i) {
            t->setTargetBitRate(x, 200000 + 10000 * ZelUint32(i % 7));
            t->processFir(x);
            (void)t->getNominalBitRate(x);
            (void)t->getMaxBitRate(x);
            (void)t->getCurrentFrameRate(x);
            if (i % 10 == 0) EXPECT_TRUE(ZelVp8EncoderPlugInSetParams(x, ZelUint32(i / 10 % 2)));
            std::this_thread::yield();
        }
    });
    for (std::thread &s : senders) s.join();
    sending = false;
    control.join();
    t->stopAndJoin(x);
    const auto sent = host.SentSnapshot();
    ASSERT_FALSE(sent.empty());
    const std::vector<zeltest::SentFrame> frames = zeltest::Frames(sent);
    for (const auto &f : frames) {
        EXPECT_EQ(f.packets.front().bytes[0], 0x90);
        EXPECT_TRUE(f.packets.back().info.marker);
        EXPECT_GE(f.bytes.size(), 3u);
    }
}

} // namespace
