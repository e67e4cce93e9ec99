#include "Os/ZelMemory.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <array>
#include <chrono>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Os/ZelMemoryInternal.h"
#include "common/ZelAssertionRegex.h"
#include "common/ZelLogCapture.h"
#include "common/ZelTestSync.h"

// The failed-allocation test asks the heap for an impossible size: the sanitizer's allocator
// must answer NULL as the platform heap does, instead of stopping the program.
extern "C" const char *__asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

TEST(ZelMemory, DefaultAllocatorWrapsTheHeapAndLogsFailures)
{
    ASSERT_TRUE(ZelMallocAllocatorInitialize());
    ZelAllocator *a = ZelAllocatorGetDefault();
    EXPECT_EQ(a, ZelMallocAllocatorGetDefault());
    EXPECT_EQ(a->maxSize, ZEL_ALLOCATOR_NO_LIMIT);
    EXPECT_EQ(a->data, nullptr);
    {
        ZelLogCapture capture("warning@ZelMemory");
        void *p = ZelAllocatorAllocate(a, 100);
        ASSERT_NE(p, nullptr);
        ZelAllocatorDeallocate(a, p, 100);
        EXPECT_TRUE(capture.records.empty());

        const ZelSizeT huge = SIZE_MAX / 2;
        EXPECT_EQ(ZelAllocatorAllocate(a, huge), nullptr);
        ASSERT_EQ(capture.records.size(), 1u);
        const auto &r = capture.records[0];
        EXPECT_EQ(r.level, static_cast<ZelUint>(ZEL_LOGLEVEL_WARNING));
        EXPECT_STREQ(ZelLogCategoryGetName(r.category), "ZelMemory");
        EXPECT_EQ(r.message, "Allocation of " + std::to_string(huge) + " bytes failed");
        EXPECT_EQ(r.file, "Os/ZelMemory");
        EXPECT_EQ(r.function, "ZelMemoryAllocate");
    }
    ZelMallocAllocatorUninitialize();
}

TEST(ZelMemory, ModulesCountAndBringUpTheLog)
{
    ASSERT_TRUE(ZelMallocAllocatorInitialize());
    ASSERT_TRUE(ZelMallocAllocatorInitialize());
    ASSERT_TRUE(ZelMemoryInitialize());
    EXPECT_GE(ZelLogCategoryFind("ZelMemory"), 0);
    ZelMallocAllocatorUninitialize();
    ZelMemoryUninitialize();
    EXPECT_NE(ZelAllocatorGetDefault()->allocate, nullptr); // still up
    EXPECT_GE(ZelLogCategoryFind("ZelMemory"), 0);
    ZelMallocAllocatorUninitialize();
    EXPECT_EQ(ZelLogCategoryFind("ZelMemory"), -1); // the log is down
}

// The record is valid from load: before the first initialisation and after the last
// uninitialisation it still reaches the heap, and a failure is returned without a log line.
TEST(ZelMemory, DefaultAllocatorWorksWithoutInitialisation)
{
    ZelAllocator *a = ZelAllocatorGetDefault();
    for (int round = 0; round < 2; ++round) {
        ASSERT_NE(a->allocate, nullptr);
        EXPECT_EQ(a->maxSize, ZEL_ALLOCATOR_NO_LIMIT);
        void *p = ZelAllocatorAllocate(a, 32);
        ASSERT_NE(p, nullptr);
        ZelAllocatorDeallocate(a, p, 32);
        EXPECT_EQ(ZelAllocatorAllocate(a, SIZE_MAX / 2), nullptr);
        ASSERT_TRUE(ZelMallocAllocatorInitialize());
        ZelMallocAllocatorUninitialize();
    }
}

// The return's step as the tests see it: each run is counted with the thread it ran on, and the
// k-th run waits for its gate, so that requests can be made while one run is under way.
struct TrimProbe {
    zeltest::Counter entered, left;
    std::array<zeltest::Gate, 8> gates;
    std::mutex mutex;
    std::vector<std::thread::id> threads;
    std::vector<std::string> names;
    std::atomic<int> runs{0};
};
TrimProbe *gProbe = nullptr;
void ProbeTrim()
{
    const int k = gProbe->runs.fetch_add(1);
    {
        std::lock_guard<std::mutex> lock(gProbe->mutex);
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        gProbe->threads.push_back(std::this_thread::get_id());
        gProbe->names.emplace_back(name);
    }
    gProbe->entered.Add();
    if (k < int(gProbe->gates.size())) (void)gProbe->gates[size_t(k)].Wait();
    gProbe->left.Add();
}

// Requests made while a return is under way are served by one more run, never one each; the
// runs are on the returner's own thread, never on a requester's (a socket or media thread that
// lets the last of a call go); the last uninitialisation ends that thread.
TEST(ThreadsZelMemoryReturn, RequestsCoalesceOnTheReturnersOwnThread)
{
    TrimProbe probe;
    gProbe = &probe;
    const ZelMemoryTrimFunction before = ZelMemorySetTrim_(ProbeTrim);
    ASSERT_TRUE(ZelMemoryInitialize());
    ASSERT_TRUE(ZelMemoryReturnFreedPages());
    ASSERT_TRUE(probe.entered.WaitFor(1));
    // Three requesters while the first run is held, one of them a thread of its own.
    std::thread other([] { EXPECT_TRUE(ZelMemoryReturnFreedPages()); });
    other.join();
    EXPECT_TRUE(ZelMemoryReturnFreedPages());
    EXPECT_TRUE(ZelMemoryReturnFreedPages());
    probe.gates[0].Open();
    ASSERT_TRUE(probe.entered.WaitFor(2));
    probe.gates[1].Open();
    ASSERT_TRUE(probe.left.WaitFor(2));
    // A request after the runs is a run of its own.
    EXPECT_TRUE(ZelMemoryReturnFreedPages());
    ASSERT_TRUE(probe.entered.WaitFor(3));
    probe.gates[2].Open();
    ASSERT_TRUE(probe.left.WaitFor(3));
    ZelMemoryUninitialize(); // joins the returner
    EXPECT_EQ(probe.runs.load(), 3);
    {
        std::lock_guard<std::mutex> lock(probe.mutex);
        ASSERT_EQ(probe.threads.size(), 3u);
        for (size_t i = 0; i < probe.threads.size(); ++i) {
            EXPECT_NE(probe.threads[i], std::this_thread::get_id());
            EXPECT_EQ(probe.threads[i], probe.threads[0]);
            EXPECT_EQ(probe.names[i], "Memory return");
        }
    }
    EXPECT_EQ(ZelMemorySetTrim_(before), ProbeTrim);
    gProbe = nullptr;
}

// Outside the module's life a request is refused and runs nothing; a request left waiting when
// the module ends is dropped with its thread; a new life serves requests again on a new thread.
TEST(ThreadsZelMemoryReturn, OnlyWhileTheModuleIsUp)
{
    TrimProbe probe;
    gProbe = &probe;
    const ZelMemoryTrimFunction before = ZelMemorySetTrim_(ProbeTrim);
    EXPECT_FALSE(ZelMemoryReturnFreedPages());
    ASSERT_TRUE(ZelMemoryInitialize());
    ASSERT_TRUE(ZelMemoryInitialize());
    ASSERT_TRUE(ZelMemoryReturnFreedPages());
    ASSERT_TRUE(probe.entered.WaitFor(1));
    EXPECT_TRUE(ZelMemoryReturnFreedPages()); // waits behind the held run
    ZelMemoryUninitialize();                  // not the last: the returner stays
    EXPECT_TRUE(ZelMemoryReturnFreedPages());
    // The last uninitialisation waits for the held run, then drops what is waiting.
    std::thread closer([] { ZelMemoryUninitialize(); });
    // Requests are refused from the moment the end began (within milliseconds).
    const auto deadline = std::chrono::steady_clock::now() + zeltest::kPatience;
    while (ZelMemoryReturnFreedPages() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    probe.gates[0].Open();
    closer.join();
    EXPECT_EQ(probe.runs.load(), 1);
    EXPECT_FALSE(ZelMemoryReturnFreedPages());
    EXPECT_EQ(probe.runs.load(), 1);
    ASSERT_TRUE(ZelMemoryInitialize());
    probe.gates[1].Open();
    ASSERT_TRUE(ZelMemoryReturnFreedPages());
    ASSERT_TRUE(probe.left.WaitFor(2));
    ZelMemoryUninitialize();
    EXPECT_EQ(probe.runs.load(), 2);
    {
        std::lock_guard<std::mutex> lock(probe.mutex);
        ASSERT_EQ(probe.threads.size(), 2u);
        EXPECT_NE(probe.threads[0], probe.threads[1]);
    }
    ZelMemorySetTrim_(before);
    gProbe = nullptr;
}

TEST(ZelMemoryDeathTest, UnbalancedUninitialiseStops)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(ZelMemoryUninitialize(), ZelAssertionRegex("memoryInitCount > 0", "ZelMemoryUninitialize", "Os/ZelMemory"));
    EXPECT_DEATH(ZelMallocAllocatorUninitialize(),
                 ZelAssertionRegex("initCount >= 0", "ZelMallocAllocatorUninitialize", "Os/ZelMemory"));
}

} // namespace
