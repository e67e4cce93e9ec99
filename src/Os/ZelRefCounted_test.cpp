/*
 * Checks that the last release, and no earlier one, runs the destroy function, first on one thread
 * and then with many holders at once, and that a release too many stops the program. A small
 * object records how often it was destroyed and with which header.
 */
#include "Os/ZelRefCounted.h"

#include "common/ZelAssertionRegex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

struct Shared {
    ZelRefCounted header; // first: the header's address is the object's
    int destroyed = 0;
    ZelRefCounted *seen = nullptr;
};

void Destroy(ZelRefCounted *header)
{
    auto *s = reinterpret_cast<Shared *>(header);
    ++s->destroyed;
    s->seen = header;
}

TEST(ZelRefCounted, LastReleaseDestroysOnce)
{
    Shared s;
    EXPECT_EQ(ZelRefCountedConstruct(nullptr, Destroy), nullptr);
    ASSERT_EQ(ZelRefCountedConstruct(&s.header, Destroy), &s.header);
    EXPECT_EQ(s.header.refCount, 1);
    ZelRefCountedRetain(&s.header);
    ZelRefCountedRelease(&s.header);
    EXPECT_EQ(s.destroyed, 0);
    ZelRefCountedRelease(&s.header);
    EXPECT_EQ(s.destroyed, 1);
    EXPECT_EQ(s.seen, &s.header);
}

TEST(ZelRefCountedDeathTest, ReleaseBelowZeroStops)
{
    Shared s;
    // With no destroy function the first release just takes the count from 1 to 0; the next one
    // finds 0 and trips the assertion.
    ZelRefCountedConstruct(&s.header, nullptr);
    ZelRefCountedRelease(&s.header);
    EXPECT_DEATH(ZelRefCountedRelease(&s.header),
                 ZelAssertionRegex("before > 0", "ZelRefCountedRelease", "Os/ZelRefCounted"));
}

// Holders on many threads take and give back references; exactly one call destroys.
TEST(ThreadsRefCounted, OneDestroyAmongManyHolders)
{
    constexpr int kThreads = 8, kRounds = 2000;
    Shared s;
    ZelRefCountedConstruct(&s.header, Destroy);
    // One reference per thread is taken before any thread starts, making 9 with the original. Each
    // thread gives back its own, so 1 remains after the joins and nothing is destroyed yet.
    for (int t = 0; t < kThreads; ++t) ZelRefCountedRetain(&s.header);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&s] {
            for (int i = 0; i < kRounds; ++i) {
                ZelRefCountedRetain(&s.header);
                ZelRefCountedRelease(&s.header);
            }
            ZelRefCountedRelease(&s.header);
        });
    for (auto &th : threads) th.join();
    EXPECT_EQ(s.destroyed, 0);
    ZelRefCountedRelease(&s.header);
    EXPECT_EQ(s.destroyed, 1);
}

} // namespace
