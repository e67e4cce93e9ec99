// The input queue between the session's threads and an encoder thread: frames sent from several
// threads reach the encoder thread or are released, and StopAndJoin wakes a SendFrame blocked on a
// full queue and the encoder thread waiting on an empty one.
#include "Video/PlugIn/Client/ZelVideoEncoderPlugIn.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "common/ZelLedgerAllocator.h"
#include "common/ZelSharedLedger.h"
#include "common/ZelTestSync.h"
#include "common/ZelVideoEncoderTestKit.h"

namespace {

// State shared by the encoder thread and the test. Only base is a plain structure that the fixture
// may zero; the counters and the gate are C++ objects and keep their constructed state.
struct ThreadedEncoder {
    ZelVideoEncoderPlugInBase base;
    std::atomic<int> encoded{0};
    std::atomic<int> taken{0};
    zeltest::Gate release; // the encoder thread takes frames only once opened
};

// Stands in for a codec's encoder loop. A pop that returns OK counts as encoded, while an entry
// handed out after the stop counts only as taken. Both kinds are freed here, because a popped
// entry belongs to the popping thread.
ZelInt32 EncoderBody(ZelThread *, void *data)
{
    auto *e = static_cast<ThreadedEncoder *>(data);
    e->release.Wait();
    for (;;) {
        void *item = nullptr;
        const ZelQueueStatus status = ZelQueuePop(&e->base.queue, &item);
        if (status == ZEL_QUEUE_STATUS_STOPPED_AND_EMPTY) return 0;
        if (status == ZEL_QUEUE_STATUS_OK) e->encoded.fetch_add(1);
        e->taken.fetch_add(1);
        ZelVideoEncoderPlugInFreeQueueEntry_(&e->base, static_cast<ZelVideoEncoderPlugInQueueEntry *>(item));
    }
}

class ThreadsFixture {
public:
    explicit ThreadsFixture(ZelAllocator *allocator) : source_(2, 9, allocator)
    {
        EXPECT_TRUE(ZelVideoPlugInInitialize());
        std::memset(static_cast<void *>(&e_.base), 0, sizeof e_.base);
        // The steps are chained so that each runs only if the one before it succeeded. The thread
        // starts last, since its body uses the queue inside base.
        ok_ = ZelVideoEncoderPlugInConstruct(&e_.base, source_.get(), media_.get(), nullptr, &table_, 0, 16, allocator) != nullptr &&
              ZelThreadConstruct(&e_.base.thread, "VP9 encoder", ZelThreadGetPriorityNormal(), 0, EncoderBody, &e_) != nullptr &&
              ZelThreadStart(&e_.base.thread);
    }
    ~ThreadsFixture()
    {
        // The thread goes before the base, because its body pops from the base's queue and frees
        // entries through it.
        ZelThreadDestruct(&e_.base.thread);
        ZelVideoEncoderPlugInDestruct(&e_.base);
        ZelVideoPlugInUninitialize();
    }
    ThreadsFixture(const ThreadsFixture &) = delete;
    ThreadsFixture &operator=(const ThreadsFixture &) = delete;
    bool ok() const { return ok_; }
    ThreadedEncoder &e() { return e_; }

private:
    zeltest::TestSource source_;
    zeltest::TestMedia media_;
    ZelVideoEncoderPlugIn table_{};
    ThreadedEncoder e_;
    bool ok_ = false;
};

TEST(ThreadsVideoEncoderPlugIn, FramesFromManyThreadsReachTheEncoderThreadUntilStopAndJoin)
{
    // Declared outside the inner block so that the count is read after the fixture has given back
    // its memory.
    ZelSharedLedger ledger;
    {
        ThreadsFixture f(ledger);
        ASSERT_TRUE(f.ok());
        ZelVideoFrame frame;
        ASSERT_TRUE(zeltest::MakeI420(&frame, 32, 32, [](int, ZelUint32, ZelUint32) { return ZelUint8(1); }));
        f.e().release.Open();
        std::atomic<int> accepted{0};
        std::vector<std::thread> senders;
        for (int t = 0; t < 3; ++t) {
            senders.emplace_back([&] {
                for (int i = 0; i < 40; ++i)
                    if (ZelVideoEncoderPlugInSendFrameWithQueue_(&f.e().base, &frame, false)) accepted.fetch_add(1);
            });
        }
        // The senders finish before the stop, so none of their frames can be refused by it and
        // accepted is exactly 3 x 40 = 120.
        for (std::thread &t : senders) t.join();
        ZelVideoEncoderPlugInStopAndJoin(&f.e().base);
        EXPECT_EQ(accepted.load(), 120);
        EXPECT_EQ(f.e().taken.load(), 120) << "a stopped queue still hands out what it holds";
        // The queue holds two entries, so at most two can still be waiting at the stop: 120 - 2 =
        // 118.
        EXPECT_GE(f.e().encoded.load(), 118) << "only what was queued at the stop goes unencoded";
        ZelVideoFrameDestruct(&frame);
    }
    EXPECT_EQ(ledger.outstanding(), 0u);
}

TEST(ThreadsVideoEncoderPlugIn, StopAndJoinWakesASendBlockedOnAFullQueue)
{
    ThreadsFixture f(ZelAllocatorGetDefault());
    ASSERT_TRUE(f.ok());
    ZelVideoFrame frame;
    ASSERT_TRUE(zeltest::MakeI420(&frame, 32, 32, [](int, ZelUint32, ZelUint32) { return ZelUint8(1); }));
    // The encoder thread is held: two frames fill the queue, the third send blocks.
    ASSERT_TRUE(ZelVideoEncoderPlugInSendFrameWithQueue_(&f.e().base, &frame, false));
    ASSERT_TRUE(ZelVideoEncoderPlugInSendFrameWithQueue_(&f.e().base, &frame, false));
    zeltest::Gate sent;
    // Starts as true, so a false at the end can only have come from the send itself.
    std::atomic<bool> third{true};
    std::thread blocked([&] {
        third = ZelVideoEncoderPlugInSendFrameWithQueue_(&f.e().base, &frame, false);
        sent.Open();
    });
    // Only the queue is stopped here. StopAndJoin would wait for an encoder thread that is still
    // held at the gate. The send is refused whether it was already blocked or reaches the queue
    // after the stop.
    ZelQueueStop(&f.e().base.queue);
    EXPECT_TRUE(sent.Wait());
    blocked.join();
    EXPECT_FALSE(third.load()) << "refused by the stopped queue, its entry released";
    // Opened only after the stop, so the encoder thread finds both entries as leftovers: taken
    // becomes 2 and encoded stays 0.
    f.e().release.Open();
    ZelVideoEncoderPlugInStopAndJoin(&f.e().base);
    EXPECT_EQ(f.e().encoded.load(), 0) << "after a stop, queued frames are released without encoding";
    EXPECT_EQ(f.e().taken.load(), 2);
    ZelVideoFrameDestruct(&frame);
}

} // namespace
