/*
 * Drives the queue through its C interface, single-threaded first for ring order, stop and drain
 * rules, then with real threads for blocking and waking. The fixture brings up time, logging and
 * the queue's log categories around each of its tests and supplies an allocator that counts what
 * it hands out. Items are small integers cast to pointers, so a test can tell exactly which item
 * came out. Tests of blocking first wait until the expected number of threads is seen waiting on
 * the queue's condition, and only then push, pop or stop, so the wake-up itself is what gets
 * tested.
 */
#include "Os/ZelQueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "Os/ZelThread.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelWaitUntil.h"
#include "common/ZelPointerText.h"

namespace {

// Turns a number into an opaque item. The pointer is only compared or cast back, never
// dereferenced, so no storage has to stand behind it.
void *Item(std::uintptr_t n)
{
    return reinterpret_cast<void *>(n);
}

// Waits (bounded) until `n` threads wait on the condition.
class ThreadsZelQueue : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Logging comes up before the queue because the queue registers its log categories;
        // TearDown takes the two down in the opposite order.
        ASSERT_TRUE(ZelTimeInitialize());
        ASSERT_TRUE(ZelLogInitialize());
        ASSERT_TRUE(ZelQueueInitialize());
    }
    void TearDown() override
    {
        ZelQueueUninitialize();
        ZelLogUninitialize();
    }
    ZelLedgerAllocator ledger;
};

// Both name functions take a plain int, so values just outside the range (-1 and 4) and far
// outside it (1000) must give the fallback text instead of indexing past the names. The
// enumerators are pinned to their numbers as well, since callers may pass either.
TEST(ZelQueueStatus, NamesCoverTheFourStatusesAndNothingElse)
{
    const struct {
        int status;
        const char *name;
    } cases[] = {{0, "OK"}, {1, "Stopped"}, {2, "Empty"}, {3, "Stopped and empty"},
                 {4, "Invalid queue status"}, {-1, "Invalid queue status"}, {1000, "Invalid queue status"}};
    for (const auto &c : cases) {
        EXPECT_STREQ(ZelQueueStatusGetName(c.status), c.name);
        EXPECT_STREQ(ZelFifoStatusGetName(c.status), c.name);
    }
    EXPECT_EQ(ZEL_QUEUE_STATUS_OK, 0);
    EXPECT_EQ(ZEL_QUEUE_STATUS_STOPPED, 1);
    EXPECT_EQ(ZEL_QUEUE_STATUS_EMPTY, 2);
    EXPECT_EQ(ZEL_QUEUE_STATUS_STOPPED_AND_EMPTY, 3);
}

TEST_F(ThreadsZelQueue, HoldsItsCapacityAndKeepsOrderAcrossTheWrapOfTheRing)
{
    ZelQueue q;
    ASSERT_EQ(ZelQueueConstruct(&q, 2, ledger), &q);
    // Capacity 2 asks for 3 slots: one slot stays empty so that a full ring can be told from an
    // empty one.
    EXPECT_EQ(ledger.lastRequestSize(), 3 * sizeof(void *));
    EXPECT_TRUE(ZelQueueTryPush(&q, Item(1)));
    EXPECT_TRUE(ZelQueueTryPush(&q, Item(2)));
    EXPECT_FALSE(ZelQueueTryPush(&q, Item(3)));
    void *out = nullptr;
    EXPECT_EQ(ZelQueuePop(&q, &out), ZEL_QUEUE_STATUS_OK);
    EXPECT_EQ(out, Item(1));
    EXPECT_TRUE(ZelQueueTryPush(&q, Item(3)));

    // Against a model, through many turns of the ring with every fill level.
    std::deque<void *> model{Item(2), Item(3)};
    std::uintptr_t next = 4;
    for (int round = 0; round < 50; ++round) {
        // Rounds 0, 3, 6 and so on pop and the others push, so pushes outnumber pops and some must
        // be refused.
        const bool push = (round * 7) % 3 != 0;
        if (push) {
            const bool pushed = ZelQueueTryPush(&q, Item(next));
            // A push must succeed exactly when the model holds fewer than 2 items; a refused
            // number is skipped, never retried, so every item stays unique.
            EXPECT_EQ(pushed, model.size() < 2);
            if (pushed) model.push_back(Item(next));
            ++next;
        } else {
            // A marker that is never queued, as the numbers here stay below 40. It shows whether a
            // pop wrote to its output.
            out = Item(999);
            const ZelQueueStatus s = ZelQueueTryPop(&q, &out);
            if (model.empty()) {
                EXPECT_EQ(s, ZEL_QUEUE_STATUS_EMPTY);
                EXPECT_EQ(out, Item(999));
            } else {
                EXPECT_EQ(s, ZEL_QUEUE_STATUS_OK);
                EXPECT_EQ(out, model.front());
                model.pop_front();
            }
        }
    }
    ZelQueueDestruct(&q); // items still inside are dropped unseen
    // The ring went back to the allocator even though items could still be queued.
    EXPECT_EQ(ledger.outstanding(), 0u);
}

TEST_F(ThreadsZelQueue, AStoppedQueueRefusesPushesAndDrainsItsItems)
{
    ZelQueue q;
    ASSERT_NE(ZelQueueConstruct(&q, 4, ledger), nullptr);
    // Three items in a queue of four leave one place free, so the refusals below come from the
    // stop and not from a full ring.
    for (std::uintptr_t i = 1; i <= 3; ++i) ASSERT_TRUE(ZelQueuePush(&q, Item(i)));
    ZelQueueStop(&q);
    EXPECT_FALSE(ZelQueuePush(&q, Item(9)));
    EXPECT_FALSE(ZelQueueTryPush(&q, Item(9)));
    void *out = nullptr;
    EXPECT_EQ(ZelQueuePop(&q, &out), ZEL_QUEUE_STATUS_STOPPED);
    EXPECT_EQ(out, Item(1));
    EXPECT_EQ(ZelQueueTryPop(&q, &out), ZEL_QUEUE_STATUS_STOPPED);
    EXPECT_EQ(out, Item(2));
    EXPECT_EQ(ZelQueuePop_(&q, &out), ZEL_QUEUE_STATUS_STOPPED);
    EXPECT_EQ(out, Item(3));
    // Statuses that take nothing must leave the output alone, so the marker has to survive both
    // pops.
    out = Item(999);
    EXPECT_EQ(ZelQueuePop(&q, &out), ZEL_QUEUE_STATUS_STOPPED_AND_EMPTY);
    EXPECT_EQ(ZelQueueTryPop(&q, &out), ZEL_QUEUE_STATUS_STOPPED_AND_EMPTY);
    EXPECT_EQ(out, Item(999));
    EXPECT_FALSE(ZelQueuePush(&q, Item(9)));
    ZelQueueStop(&q); // stopping again changes nothing
    EXPECT_EQ(ZelQueuePop(&q, &out), ZEL_QUEUE_STATUS_STOPPED_AND_EMPTY);
    ZelQueueDestruct(&q);
}

TEST_F(ThreadsZelQueue, StopReleasesBlockedConsumersAndProducers)
{
    ZelQueue empty, full, none;
    ASSERT_NE(ZelQueueConstruct(&empty, 1, ledger), nullptr);
    ASSERT_NE(ZelQueueConstruct(&full, 1, ledger), nullptr);
    // With capacity 0 the queue counts as full from the start: a try-push fails and a blocking
    // push waits until the stop.
    ASSERT_NE(ZelQueueConstruct(&none, 0, ledger), nullptr);
    ASSERT_TRUE(ZelQueueTryPush(&full, Item(1)));
    EXPECT_FALSE(ZelQueueTryPush(&none, Item(1)));

    std::vector<ZelQueueStatus> popped(2, ZEL_QUEUE_STATUS_OK);
    // The -1 differs from both push results, so a thread that never stored its result shows up.
    // Each thread writes its own element, and the vector is read only after the joins.
    std::vector<int> pushed(2, -1);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
        threads.emplace_back([&, i] {
            void *out = Item(999);
            popped[i] = ZelQueuePop(&empty, &out);
            EXPECT_EQ(out, Item(999));
        });
    }
    threads.emplace_back([&] { pushed[0] = ZelQueuePush(&full, Item(2)); });
    threads.emplace_back([&] { pushed[1] = ZelQueuePush(&none, Item(2)); });
    // Stopping before the threads wait would let them find the queue already stopped and return
    // without ever being woken, which would leave the wake-up untested.
    EXPECT_TRUE(zeltest::WaitForConditionWaiters(&empty.mutex, &empty.notEmpty, 2)) << "nobody waited";
    EXPECT_TRUE(zeltest::WaitForConditionWaiters(&full.mutex, &full.notFull, 1)) << "nobody waited";
    EXPECT_TRUE(zeltest::WaitForConditionWaiters(&none.mutex, &none.notFull, 1)) << "nobody waited";
    ZelQueueStop(&empty);
    ZelQueueStop(&full);
    ZelQueueStop(&none);
    for (auto &t : threads) t.join();
    EXPECT_EQ(popped, (std::vector<ZelQueueStatus>{ZEL_QUEUE_STATUS_STOPPED_AND_EMPTY, ZEL_QUEUE_STATUS_STOPPED_AND_EMPTY}));
    EXPECT_EQ(pushed, (std::vector<int>{0, 0}));
    void *out = nullptr;
    // The blocked push of item 2 failed, so item 1 is all that is left to drain.
    EXPECT_EQ(ZelQueuePop(&full, &out), ZEL_QUEUE_STATUS_STOPPED);
    EXPECT_EQ(out, Item(1));
    ZelQueueDestruct(&empty);
    ZelQueueDestruct(&full);
    ZelQueueDestruct(&none);
}

TEST_F(ThreadsZelQueue, BlockedPopsAndPushesWakeEachOther)
{
    ZelQueue q;
    ASSERT_NE(ZelQueueConstruct(&q, 1, ledger), nullptr);
    void *got = nullptr;
    std::thread consumer([&] { EXPECT_EQ(ZelQueuePop(&q, &got), ZEL_QUEUE_STATUS_OK); });
    // The consumer must already be waiting, so that only the push can release it.
    EXPECT_TRUE(zeltest::WaitForConditionWaiters(&q.mutex, &q.notEmpty, 1)) << "nobody waited";
    EXPECT_TRUE(ZelQueuePush(&q, Item(5)));
    // The join orders the consumer's write to got before the read below.
    consumer.join();
    EXPECT_EQ(got, Item(5));

    ASSERT_TRUE(ZelQueuePush(&q, Item(6)));
    std::thread producer([&] { EXPECT_TRUE(ZelQueuePush(&q, Item(7))); });
    EXPECT_TRUE(zeltest::WaitForConditionWaiters(&q.mutex, &q.notFull, 1)) << "nobody waited";
    // Capacity is 1, so this pop frees the only place and lets the waiting push of item 7 finish.
    EXPECT_EQ(ZelQueuePop(&q, &got), ZEL_QUEUE_STATUS_OK);
    EXPECT_EQ(got, Item(6));
    producer.join();
    EXPECT_EQ(ZelQueuePop(&q, &got), ZEL_QUEUE_STATUS_OK);
    EXPECT_EQ(got, Item(7));
    ZelQueueDestruct(&q);
}

// Taking all at once: what a full queue holds, oldest first, and nothing that the producers it
// wakes push meanwhile; the room bounds a batch; a stopped queue still gives up its items.
TEST_F(ThreadsZelQueue, TakingAllGetsWhatIsQueuedNotWhatWokenProducersPush)
{
    ZelQueue q;
    ASSERT_NE(ZelQueueConstruct(&q, 2, ledger), nullptr);
    void *items[8] = {};
    EXPECT_EQ(ZelQueueTryPopAll(&q, items, 8), 0u);
    ASSERT_TRUE(ZelQueuePush(&q, Item(1)));
    ASSERT_TRUE(ZelQueuePush(&q, Item(2)));
    std::vector<std::thread> producers;
    for (std::uintptr_t i = 3; i <= 4; ++i) producers.emplace_back([&q, i] { EXPECT_TRUE(ZelQueuePush(&q, Item(i))); });
    // Two items are queued and two more pushes wait. The array has room for all four, yet the call
    // below must return just 2.
    EXPECT_TRUE(zeltest::WaitForConditionWaiters(&q.mutex, &q.notFull, 2)) << "nobody waited";
    ASSERT_EQ(ZelQueueTryPopAll(&q, items, 8), 2u);
    EXPECT_EQ(items[0], Item(1));
    EXPECT_EQ(items[1], Item(2));
    for (auto &t : producers) t.join(); // both were woken and found room
    // Room for one takes one of the two queued items and leaves the other for the next call.
    ASSERT_EQ(ZelQueueTryPopAll(&q, items, 1), 1u);
    ASSERT_EQ(ZelQueueTryPopAll(&q, items + 1, 8), 1u);
    // Which of the two woken producers gets the lock first is not fixed, so either order is
    // accepted.
    EXPECT_TRUE((items[0] == Item(3) && items[1] == Item(4)) || (items[0] == Item(4) && items[1] == Item(3)));
    EXPECT_EQ(ZelQueueTryPopAll(&q, items, 8), 0u);
    ASSERT_TRUE(ZelQueuePush(&q, Item(5)));
    ZelQueueStop(&q);
    ASSERT_EQ(ZelQueueTryPopAll(&q, items, 8), 1u);
    EXPECT_EQ(items[0], Item(5));
    EXPECT_EQ(ZelQueueTryPopAll(&q, items, 8), 0u);
    ZelQueueDestruct(&q);
}

// Four producers push 5000 items each through 8 places, so both sides block often. Nothing may be
// lost, repeated or reordered within one producer's stream.
TEST_F(ThreadsZelQueue, ManyProducersAndConsumersPassEveryItemOnceInEachProducersOrder)
{
    constexpr int kProducers = 4, kConsumers = 4, kItems = 5000;
    ZelQueue q;
    ASSERT_NE(ZelQueueConstruct(&q, 8, ledger), nullptr);
    std::vector<std::vector<std::uintptr_t>> received(kConsumers);
    std::vector<std::thread> threads;
    for (int c = 0; c < kConsumers; ++c) {
        threads.emplace_back([&, c] {
            void *item;
            ZelQueueStatus s;
            // Items arrive with status OK or, after the stop, STOPPED; only STOPPED_AND_EMPTY ends
            // the loop, so the remainder is drained.
            while ((s = ZelQueuePop(&q, &item)) != ZEL_QUEUE_STATUS_STOPPED_AND_EMPTY) {
                received[c].push_back(reinterpret_cast<std::uintptr_t>(item));
            }
        });
    }
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            // The producer goes in the high 32 bits and a sequence number from 1 in the low ones:
            // producer 2's first item is 0x200000001. Starting at 1 keeps each item above the
            // initial 0 in the order check.
            for (int i = 0; i < kItems; ++i) EXPECT_TRUE(ZelQueuePush(&q, Item((std::uintptr_t)p << 32 | (i + 1))));
        });
    }
    // All producers finish before the stop, because a push on a stopped queue fails.
    for (auto &t : producers) t.join();
    ZelQueueStop(&q);
    for (auto &t : threads) t.join();

    std::vector<std::uintptr_t> all;
    for (const auto &r : received) {
        // Each consumer sees every producer's items in the order they were pushed.
        std::vector<std::uintptr_t> last(kProducers, 0);
        for (std::uintptr_t v : r) {
            EXPECT_GT(v & 0xffffffffu, last[v >> 32]);
            last[v >> 32] = v & 0xffffffffu;
        }
        all.insert(all.end(), r.begin(), r.end());
    }
    std::sort(all.begin(), all.end());
    // 20000 items with no equal neighbours after sorting means that each arrived exactly once.
    ASSERT_EQ(all.size(), (std::size_t)kProducers * kItems);
    EXPECT_TRUE(std::adjacent_find(all.begin(), all.end()) == all.end());
    ZelQueueDestruct(&q);
}

TEST_F(ThreadsZelQueue, ConstructionThatCannotGetItsRingTakesNothing)
{
    const std::size_t rounds = ZelForEachRefusal([](ZelLedgerAllocator &l) {
        ZelQueue q;
        // A failed construction leaves nothing to destruct, so the body simply returns.
        if (ZelQueueConstruct(&q, 16, l) == nullptr) return;
        EXPECT_TRUE(ZelQueueTryPush(&q, Item(1)));
        ZelQueueDestruct(&q);
    });
    EXPECT_EQ(rounds, 1u);

    ZelQueue q;
    // The limit is 16 pointers. Capacity 16 needs 17 slots and is refused, while capacity 15 below
    // needs exactly 16 and fits.
    ledger.setMaxSize(16 * sizeof(void *));
    EXPECT_EQ(ZelQueueConstruct(&q, 16, ledger), nullptr);
    EXPECT_EQ(ledger.requests(), 0u);
    // The extra slot makes SIZE_MAX + 1 wrap to 0, and SIZE_MAX / sizeof(void *) + 1 slots wrap
    // when turned into bytes. Both must fail before the allocator is asked.
    EXPECT_EQ(ZelQueueConstruct(&q, SIZE_MAX, ledger), nullptr);
    EXPECT_EQ(ZelQueueConstruct(&q, SIZE_MAX / sizeof(void *), ledger), nullptr);
    EXPECT_EQ(ledger.requests(), 0u);
    ASSERT_EQ(ZelQueueConstruct(&q, 15, ledger), &q);
    ZelQueueDestruct(&q);
}

} // namespace

namespace {

using zeltest::PointerText;

TEST_F(ThreadsZelQueue, OperationsAreLoggedAtDebug)
{
    ASSERT_TRUE(ZelMutexInitialize());
    ZelLogCapture capture("=debug@ZelQueue =debug@ZelMutex");
    ZelQueue q;
    ASSERT_EQ(ZelQueueConstruct(&q, 1, ledger), &q);
    const std::string qp = PointerText(&q);
    EXPECT_TRUE(ZelQueueTryPush(&q, Item(1)));
    EXPECT_FALSE(ZelQueueTryPush(&q, Item(2)));
    void *out = nullptr;
    EXPECT_EQ(ZelQueuePop(&q, &out), ZEL_QUEUE_STATUS_OK);
    EXPECT_EQ(ZelQueueTryPop(&q, &out), ZEL_QUEUE_STATUS_EMPTY);
    ZelQueueStop(&q);
    std::vector<std::string> queueMessages;
    std::size_t conditionRecords = 0;
    for (const auto &r : capture.records) {
        // Queue messages are compared word for word and in order, while condition records are only
        // counted.
        if (r.file == "Os/ZelQueue") queueMessages.push_back(r.message);
        if (r.file == "Os/ZelConditionInline") ++conditionRecords;
    }
    // The empty try-pop is expected to log a null item, although out still holds item 1 from the
    // pop before it.
    const std::vector<std::string> expect = {
        "Trying to push item " + PointerText(Item(1)) + " onto queue " + qp + ": success",
        "Trying to push item " + PointerText(Item(2)) + " onto queue " + qp + ": error",
        "Popping item from queue " + qp + ": OK; *item=" + PointerText(Item(1)),
        "Trying to pop item from queue " + qp + ": Empty; *item=" + PointerText(nullptr),
        "Stopping queue " + qp,
    };
    EXPECT_EQ(queueMessages, expect);
    EXPECT_GE(conditionRecords, 3u); // a notify per push and pop, two at the stop
    ZelQueueDestruct(&q);
}

} // namespace
