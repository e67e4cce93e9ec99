// The H.264 SVC encoder plug-in under concurrent callers: frames queued to the encoder thread
// while other threads apply configurations and read the slots, synchronous frames from two
// threads at once (one frame at a time per plug-in), and destruction while frames wait in the
// queue. Run under ThreadSanitizer by the test command; nothing may race, deadlock or leak. The
// encoder codes on two slice threads, so the plug-in's callbacks are reached from both.
#include "Video/H264/PlugIn/Client/ZelH264SvcEncoderPlugIn_test.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"

namespace {

using zeltest::ClientVideoHost;
using zeltest::H264PlugInUnderTest;

constexpr ZelUint32 kThreadsW = 96, kThreadsH = 64;

// Every frame that went out is whole: its first payload carries the increment and its last the
// marker.
void ExpectWholeFrames(const std::vector<ClientVideoHost::Sent> &sent)
{
    for (const auto &frame : zeltest::SentFrames(sent)) {
        EXPECT_NE(frame.front().info.timestampIncrement, 0u);
        EXPECT_TRUE(frame.back().info.marker);
    }
}

TEST(ThreadsH264SvcEncoderPlugIn, QueuedFramesGoOutWhileConfigurationsAreApplied)
{
    ClientVideoHost host;
    ZelLedgerAllocator ledger;
    {
        H264PlugInUnderTest p("H264-SVC", ledger);
        ASSERT_TRUE(p.ok());
        ZelVideoOperatingMode mode;
        ASSERT_NE(ZelVideoOperatingModeConstruct(&mode, ZelVideoOperatingModeLevelMed, ZelVideoOperatingModeLevelMed,
                                                 ZelVideoOperatingModeLevelLow, ZelVideoOperatingModeLevelMed,
                                                 ZelAllocatorGetDefault()),
                  nullptr);
        EXPECT_TRUE(ZelH264SvcEncoderPlugInSetOperatingMode(p.get(), &mode));
        ZelVideoOperatingModeDestruct(&mode);
        ASSERT_TRUE(p.Settle(2));
        zeltest::H264StatsRecord stats;
        ZelH264SvcEncoderPlugInSetStatsCallback(p.get(), zeltest::H264StatsRecord::Record);
        constexpr int kFrames = 24;
        // The first frame changes the encoder's size, which drops what waits in the queue.
        EXPECT_TRUE(p.Send(kThreadsW, kThreadsH, 0));
        EXPECT_TRUE(stats.frames.WaitFor(1));
        std::atomic<bool> done{false};
        std::thread configurer([&] {
            for (ZelUint32 i = 0; !done.load(); ++i) {
                EXPECT_TRUE(ZelH264SvcEncoderPlugInSetMinBitrate(p.get(), (i % 2) * 250000));
                EXPECT_TRUE(ZelH264SvcEncoderPlugInSetMaxThreads(p.get(), 2));
                p.table()->setTargetBitRate(p.object(), 300000 + 1000 * (i % 7));
            }
        });
        std::thread reader([&] {
            while (!done.load()) {
                EXPECT_LE(p.table()->getCurrentQuality(p.object()), 4u);
                p.table()->getNominalBitRate(p.object());
                p.table()->processFir(p.object());
            }
        });
        for (int n = 1; n < kFrames; ++n) EXPECT_TRUE(p.Send(kThreadsW, kThreadsH, n));
        EXPECT_TRUE(stats.frames.WaitFor(kFrames));
        done.store(true);
        configurer.join();
        reader.join();
        EXPECT_GT(host.SentSnapshot().size(), 0u);
        ExpectWholeFrames(host.SentSnapshot());
    }
    EXPECT_EQ(ledger.outstanding(), 0u);
}

// A resource manager's choice may come while a frame is being sent, on the thread that sends it
// (a sender's pacing asks the manager, whose report reconfigures the encoder at once): an
// operating mode, a floor and a thread count asked for from inside a frame never change that
// frame; they are taken before the next one, and every frame goes out whole.
TEST(ThreadsH264SvcEncoderPlugIn, ConfigurationsAskedForWhileAFrameIsSentWaitForTheNextFrame)
{
    ClientVideoHost host;
    ZelLedgerAllocator ledger;
    {
        H264PlugInUnderTest p("H264-SVC", ledger);
        ASSERT_TRUE(p.ok());
        p.Synchronous();
        ASSERT_TRUE(p.Settle(2));
        const ZelUint32 levels[] = {ZelVideoOperatingModeLevelLow, ZelVideoOperatingModeLevelHigh};
        int asked = 0;
        bool refused = false;
        host.onSent = [&](const ClientVideoHost::Sent &packet) {
            // The first packet of a frame: the frame is still being coded and sent.
            if (packet.info.timestampIncrement == 0) return;
            const int n = asked++;
            ZelVideoOperatingMode mode;
            if (ZelVideoOperatingModeConstruct(&mode, levels[n % 2], levels[n % 2], levels[(n + 1) % 2], levels[n % 2],
                                               ZelAllocatorGetDefault()) == nullptr)
                return;
            if (!ZelH264SvcEncoderPlugInSetOperatingMode(p.get(), &mode)) refused = true;
            ZelVideoOperatingModeDestruct(&mode);
            if (!ZelH264SvcEncoderPlugInSetMinBitrate(p.get(), 100000 + 50000 * ZelUint32(n % 3))) refused = true;
            if (!ZelH264SvcEncoderPlugInSetMaxThreads(p.get(), 1 + ZelUint32(n % 2))) refused = true;
        };
        ZelLogCapture log;
        constexpr int kFrames = 12;
        for (int n = 0; n < kFrames; ++n) EXPECT_TRUE(p.Send(kThreadsW, kThreadsH, n));
        host.onSent = nullptr;
        EXPECT_GE(asked, kFrames - 1);
        EXPECT_FALSE(refused);
        // Each frame after one that asked took the mode first; the last one's waits.
        const std::size_t applied = log.Count("Applying the operating mode asked for during the last frame");
        EXPECT_GE(applied + 1, std::size_t(asked));
        EXPECT_LE(applied, std::size_t(asked));
        ExpectWholeFrames(host.SentSnapshot());
    }
    EXPECT_EQ(ledger.outstanding(), 0u);
}

// A stream's configuration may come from any thread while the sending thread codes frames: every
// setter there (operating modes that change the layer count, thread counts, floors, rates) lands
// between two frames, so each frame is coded and sent with one whole configuration.
TEST(ThreadsH264SvcEncoderPlugIn, SettersFromAnotherThreadLandBetweenSynchronousFrames)
{
    struct Case {
        const char *payloadName;
        ZelUint32 width, height;
    };
    for (const Case &c : {Case{"H264-SVC", 160, 96}, Case{"H264", kThreadsW, kThreadsH}}) {
        SCOPED_TRACE(c.payloadName);
        ClientVideoHost host;
        ZelLedgerAllocator ledger;
        {
            H264PlugInUnderTest p(c.payloadName, ledger);
            ASSERT_TRUE(p.ok());
            p.Synchronous();
            ASSERT_TRUE(p.Settle(2));
            const ZelUint32 levels[] = {ZelVideoOperatingModeLevelLow, ZelVideoOperatingModeLevelMed,
                                        ZelVideoOperatingModeLevelHigh};
            std::atomic<bool> done{false};
            zeltest::Counter rounds;
            std::thread configurer([&] {
                for (ZelUint32 i = 0; !done.load(); ++i) {
                    ZelVideoOperatingMode mode;
                    if (ZelVideoOperatingModeConstruct(&mode, levels[i % 3], levels[(i + 1) % 3], levels[(i / 3) % 3],
                                                       levels[i % 3], ZelAllocatorGetDefault()) != nullptr) {
                        EXPECT_TRUE(ZelH264SvcEncoderPlugInSetOperatingMode(p.get(), &mode));
                        ZelVideoOperatingModeDestruct(&mode);
                    }
                    EXPECT_TRUE(ZelH264SvcEncoderPlugInSetMaxThreads(p.get(), 1 + i % 2));
                    EXPECT_TRUE(ZelH264SvcEncoderPlugInSetMinBitrate(p.get(), (i % 3) * 100000));
                    p.table()->setTargetBitRate(p.object(), 200000 + 50000 * (i % 5));
                    rounds.Add();
                }
            });
            // Frames go on until the configurer has been through enough rounds to have landed
            // between many frames (not a time: a count of what it did).
            int n = 0;
            for (; n < 24 || rounds.Get() < 40; ++n) {
                const ZelUint32 scale = (n / 8) % 2 == 0 ? 1 : 2;
                ASSERT_TRUE(p.Send(c.width / scale / 16 * 16, c.height / scale / 16 * 16, n));
                if (n > 2000) break;
            }
            done.store(true);
            configurer.join();
            const auto sent = host.SentSnapshot();
            EXPECT_GE(zeltest::SentFrames(sent).size(), std::size_t(n) / 2);
            ExpectWholeFrames(sent);
        }
        EXPECT_EQ(ledger.outstanding(), 0u);
    }
}

TEST(ThreadsH264SvcEncoderPlugIn, SynchronousFramesFromTwoThreadsGoOutOneAtATime)
{
    ClientVideoHost host;
    H264PlugInUnderTest p("H264");
    ASSERT_TRUE(p.ok());
    p.Synchronous();
    ASSERT_TRUE(p.Settle(2));
    constexpr int kPerThread = 6;
    std::vector<std::thread> senders;
    for (int t = 0; t < 2; ++t)
        senders.emplace_back([&, t] {
            for (int n = 0; n < kPerThread; ++n) EXPECT_TRUE(p.Send(kThreadsW, kThreadsH, 2 * n + t));
        });
    for (std::thread &t : senders) t.join();
    // Frames never interleave: each frame's payloads are contiguous and end with the marker.
    const auto sent = host.SentSnapshot();
    EXPECT_EQ(zeltest::SentFrames(sent).size(), std::size_t(2 * kPerThread));
    ExpectWholeFrames(sent);
}

TEST(ThreadsH264SvcEncoderPlugIn, DestructionWhileFramesAreQueuedAndConfigurationsApplied)
{
    ClientVideoHost host;
    ZelLedgerAllocator ledger;
    for (int round = 0; round < 3; ++round) {
        auto p = std::make_unique<H264PlugInUnderTest>("H264", ledger.get());
        ASSERT_TRUE(p->ok());
        ASSERT_TRUE(p->Settle(2));
        zeltest::Gate started;
        std::thread configurer([&] {
            started.Open();
            for (int i = 0; i < 4; ++i) ZelH264SvcEncoderPlugInSetMinBitrate(p->get(), 100000 * ZelUint32(i));
        });
        EXPECT_TRUE(started.Wait());
        for (int n = 0; n < 3; ++n) EXPECT_TRUE(p->Send(kThreadsW, kThreadsH, n));
        configurer.join();
        p.reset(); // the queue is stopped, waiting frames are dropped, the thread joined
        ExpectWholeFrames(host.SentSnapshot());
    }
    EXPECT_EQ(ledger.outstanding(), 0u);
}

} // namespace
