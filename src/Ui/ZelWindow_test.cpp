#include "Ui/ZelWindow.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Ui/ZelUi.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelTestSync.h"

namespace {

constexpr ZelInt64 kMillisecond = 1000000;

zeltest::Counter *gPresented = nullptr;
std::vector<ZelInt32> *gResults = nullptr;

void RenderError(ZelWindow *, ZelInt32 result)
{
    gResults->push_back(result);
    gPresented->Add();
}

// A window without a peer whose render thread presents through the renderer that cannot be
// built yet: every presentation reports 4 to the render-error callback, which counts it.
class ThreadsRenderQueue : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelUiInitialize());
        gPresented = &presented;
        gResults = &results;
        log = new ZelLogCapture("debug@ZelUi");
        ASSERT_NE(ZelWindowConstruct(&w, 320, 240, nullptr, nullptr, ledger), nullptr);
        w.renderErrorCallback = RenderError;
    }
    void TearDown() override
    {
        ZelWindowDestruct(&w);
        delete log;
        gPresented = nullptr;
        gResults = nullptr;
        ZelUiUninitialize();
    }
    // Frame i is 16 + 2i wide, so that the render log tells which one was presented.
    void Queue(int i, ZelInt64 time, ZelUint8 discard = 0)
    {
        ZelMediaFormat f;
        ZelMediaFormatConstructFromString(&f, "I420");
        ZelVideoFrame frame;
        ASSERT_NE(ZelVideoFrameConstructWithFormat(&frame, &f, 16 + 2 * static_cast<ZelUint32>(i), 16, nullptr, 0, nullptr, ledger),
                  nullptr);
        ASSERT_TRUE(ZelWindowQueueFrame_(&w, &frame, time, 1, discard));
        ZelVideoFrameDestruct(&frame);
    }
    std::vector<int> PresentedFrames()
    {
        std::vector<int> out;
        for (const auto &r : log->records) {
            const auto at = r.message.find(": image ");
            if (at != std::string::npos) out.push_back((std::stoi(r.message.substr(at + 8)) - 16) / 2);
        }
        return out;
    }

    ZelLedgerAllocator ledger;
    ZelWindow w;
    zeltest::Counter presented;
    std::vector<ZelInt32> results;
    ZelLogCapture *log = nullptr;
};

// Without a lip-sync delay the thread keeps the newest entries up to the queue limit.
TEST_F(ThreadsRenderQueue, QueueLimitDropsTheOldestEntries)
{
    ZelMutexLock(&w.lockA); // the thread wakes but cannot look before all six are queued
    for (int i = 0; i < 6; ++i) Queue(i, i * 33 * kMillisecond);
    Queue(6, 6 * 33 * kMillisecond, 1);
    ZelMutexUnlock(&w.lockA);
    // Seven queued, the limit three: the four oldest go, then 4 and 5 are presented and the
    // discarded seventh never is.
    ASSERT_TRUE(presented.WaitFor(2));
    EXPECT_EQ(PresentedFrames(), (std::vector<int>{4, 5}));
    EXPECT_EQ(log->Count("due to queue limit. queue size is 7 "), 4u);
    EXPECT_EQ(results, (std::vector<ZelInt32>{4, 4})) << "no renderer yet: 4";
    EXPECT_EQ(w.lastRenderResult, 4);
}

// With a delay, a queue near its limit is presented at once; otherwise entries wait until the
// queue spans the delay.
TEST_F(ThreadsRenderQueue, LipSyncDelayWaitsForTheSpanUnlessTheQueueIsNearItsLimit)
{
    w.lipSyncDelay = 100;
    ZelMutexLock(&w.lockA);
    for (int i = 0; i < 14; ++i) Queue(i, 0);
    ZelMutexUnlock(&w.lockA);
    ASSERT_TRUE(presented.WaitFor(14));
    EXPECT_EQ(log->Count("Queue for () is 14 approaching the limit of 16 with delay of 100ms. Rendering now."), 1u);
    EXPECT_EQ(log->Count("Adding Lip Sync delay for () of 100ms"), 13u);
    EXPECT_EQ(PresentedFrames().size(), 14u);

    ZelMutexLock(&w.lockA);
    Queue(20, 1000 * kMillisecond);
    Queue(21, 1040 * kMillisecond); // 40 ms apart: the head waits
    ZelMutexUnlock(&w.lockA);
    EXPECT_EQ(presented.Get(), 14);
    Queue(22, 1150 * kMillisecond); // now the queue spans 150 ms
    ASSERT_TRUE(presented.WaitFor(17));
    const std::vector<int> all = PresentedFrames();
    EXPECT_EQ(std::vector<int>(all.end() - 3, all.end()), (std::vector<int>{20, 21, 22}));
}

// Frames further apart than the time since the last presentation wait for their turn; every
// 120th presentation reports the rate.
TEST_F(ThreadsRenderQueue, SmoothnessDelayAndRateReport)
{
    ZelMutexLock(&w.lockA);
    w.queueLimit = 200;
    Queue(0, 1000 * kMillisecond);
    Queue(1, 1050 * kMillisecond);
    ZelMutexUnlock(&w.lockA);
    ASSERT_TRUE(presented.WaitFor(2));
    EXPECT_EQ(log->Count("Adding Smoothness delay for () of "), 1u) << "the second frame, 50 ms later";

    ZelMutexLock(&w.lockA);
    for (int i = 0; i < 118; ++i) Queue(2, 1050 * kMillisecond); // no later: no more waiting
    ZelMutexUnlock(&w.lockA);
    ASSERT_TRUE(presented.WaitFor(120));
    EXPECT_EQ(log->Count("TotalFrames: 120 @ 20x16"), 1u);
}

// The frame filter runs into the working frames when a level is set and the filter is not
// disabled (the GPU sharpens then); they follow the frame's size.
TEST_F(ThreadsRenderQueue, FilterLevelSharpensIntoTheWorkingFrames)
{
    struct Case {
        ZelInt32 level;
        ZelUint8 disabled;
        ZelUint32 workWidth;
    };
    const Case cases[] = {{0, 0, 0}, {3, 1, 0}, {3, 0, 24}, {6, 0, 24}};
    int shown = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.level);
        ZelMutexLock(&w.lockA);
        w.filterLevel = c.level;
        w.filterDisabled = c.disabled;
        ZelMutexUnlock(&w.lockA);
        Queue(4, 0); // 24 x 16
        ASSERT_TRUE(presented.WaitFor(++shown));
        ZelMutexLock(&w.lockA);
        EXPECT_EQ(ZelVideoFrameGetImpl(&w.workFrames[1])->width, c.workWidth);
        ZelMutexUnlock(&w.lockA);
    }
}

TEST(ThreadsRenderQueueRefusal, RefusedAllocationsLeaveNothingBehind)
{
    ASSERT_TRUE(ZelUiInitialize());
    ZelForEachRefusal([](ZelLedgerAllocator &ledger) {
        ZelWindow w;
        if (ZelWindowConstruct(&w, 8, 8, nullptr, nullptr, ledger) == nullptr) return;
        ZelMediaFormat f;
        ZelMediaFormatConstructFromString(&f, "I420");
        ZelVideoFrame frame;
        if (ZelVideoFrameConstructWithFormat(&frame, &f, 16, 16, nullptr, 0, nullptr, ledger) != nullptr) {
            ZelMutexLock(&w.lockA); // kept queued until destruction releases it
            ZelWindowQueueFrame_(&w, &frame, 0, 0, 0);
            ZelMutexUnlock(&w.lockA);
            ZelVideoFrameDestruct(&frame);
        }
        ZelWindowDestruct(&w);
    });
    ZelUiUninitialize();
}

} // namespace
