// The session's worker threads: items run one at a time in posting order; 32 may wait, a
// further post waits until the thread has finished one; after a stop nothing more is accepted
// and what still waits is destroyed without running. Waits are on gates and counters only.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "Os/ZelMemory.h"
#include "Os/ZelOs.h"
#include "Portal/ZelPortalSessionWorker.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelTestSync.h"

namespace portal_session_worker_test {
namespace {

struct Log {
    zeltest::Gate firstMayEnd; // the first item waits on it
    zeltest::Counter started;
    std::mutex mutex;
    std::vector<int> ran; // guarded by mutex
    std::atomic<int> dropped{0};
};

void RunItem(void *item, void *data)
{
    auto *log = static_cast<Log *>(data);
    const int n = *static_cast<int *>(item);
    {
        std::lock_guard<std::mutex> lock(log->mutex);
        log->ran.push_back(n);
    }
    log->started.Add();
    if (n == 0) EXPECT_TRUE(log->firstMayEnd.Wait());
}

void DropItem(void *, void *data) { static_cast<Log *>(data)->dropped.fetch_add(1); }

class ThreadsPortalSessionWorker : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZelOsInitialize()); }
    void TearDown() override { ZelOsUninitialize(); }
};

TEST_F(ThreadsPortalSessionWorker, ThirtyTwoWaitAndTheNextPostWaitsForTheThread)
{
    Log log;
    std::vector<int> items(40);
    for (int i = 0; i < 40; ++i) items[i] = i;
    ZelPortalSessionWorker w;
    ASSERT_NE(ZelPortalSessionWorkerConstruct(&w, "PortalSessionCmds", &RunItem, &DropItem, &log, ZelAllocatorGetDefault()), nullptr);
    ASSERT_TRUE(ZelPortalSessionWorkerStart(&w));
    ASSERT_TRUE(ZelPortalSessionWorkerPost(&w, &items[0]));
    ASSERT_TRUE(log.started.WaitFor(1)); // the thread holds item 0 and waits on the gate
    for (int i = 1; i <= ZEL_PORTALSESSION_QUEUE_CAPACITY; ++i) ASSERT_TRUE(ZelPortalSessionWorkerPost(&w, &items[i]));
    EXPECT_FALSE(ZelPortalSessionWorkerTryPost(&w, &items[33])) << "32 wait: the queue is full";

    int droppedWhenPosted = -1;
    std::thread poster([&] {
        EXPECT_TRUE(ZelPortalSessionWorkerPost(&w, &items[33]));
        droppedWhenPosted = log.dropped.load();
    });
    log.firstMayEnd.Open();
    poster.join();
    // Room comes only when the thread takes item 1, which it does after finishing item 0.
    EXPECT_GE(droppedWhenPosted, 1);
    ASSERT_TRUE(log.started.WaitFor(34));
    ZelPortalSessionWorkerDestruct(&w);
    std::vector<int> expected(34);
    for (int i = 0; i < 34; ++i) expected[i] = i;
    EXPECT_EQ(log.ran, expected);
    EXPECT_EQ(log.dropped.load(), 34);
}

TEST_F(ThreadsPortalSessionWorker, AStopDestroysWaitingItemsUnexecuted)
{
    Log log;
    int items[6] = {0, 1, 2, 3, 4, 5};
    ZelLedgerAllocator ledger;
    ZelPortalSessionWorker w;
    ASSERT_NE(ZelPortalSessionWorkerConstruct(&w, "PortalSessionEvents", &RunItem, &DropItem, &log, ledger), nullptr);
    ASSERT_TRUE(ZelPortalSessionWorkerStart(&w));
    ASSERT_TRUE(ZelPortalSessionWorkerPost(&w, &items[0]));
    ASSERT_TRUE(log.started.WaitFor(1));
    for (int i = 1; i < 6; ++i) ASSERT_TRUE(ZelPortalSessionWorkerPost(&w, &items[i]));
    ZelPortalSessionWorkerStop(&w);
    EXPECT_FALSE(ZelPortalSessionWorkerPost(&w, &items[1])) << "a stopped worker takes nothing";
    EXPECT_FALSE(ZelPortalSessionWorkerTryPost(&w, &items[1]));
    log.firstMayEnd.Open();
    ZelPortalSessionWorkerDestruct(&w);
    EXPECT_EQ(log.ran, std::vector<int>{0});
    EXPECT_EQ(log.dropped.load(), 6);
    EXPECT_EQ(ledger.outstanding(), 0u);
}

TEST_F(ThreadsPortalSessionWorker, ANeverStartedWorkerDropsWhatWasPostedAndRefusalsLeaveNothing)
{
    Log log;
    int item = 7;
    ZelPortalSessionWorker w;
    ASSERT_NE(ZelPortalSessionWorkerConstruct(&w, "PortalSessionCmds", &RunItem, &DropItem, &log, ZelAllocatorGetDefault()), nullptr);
    ASSERT_TRUE(ZelPortalSessionWorkerPost(&w, &item));
    ZelPortalSessionWorkerDestruct(&w);
    EXPECT_TRUE(log.ran.empty());
    EXPECT_EQ(log.dropped.load(), 1);

    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelPortalSessionWorker x;
        if (ZelPortalSessionWorkerConstruct(&x, "PortalSessionCmds", &RunItem, &DropItem, &log, ledger) != nullptr)
            ZelPortalSessionWorkerDestruct(&x);
    });
}

} // namespace
} // namespace portal_session_worker_test
