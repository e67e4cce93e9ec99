#include "Os/ZelMemory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common/ZelAssertionRegex.h"
#include "common/ZelLogCapture.h"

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

TEST(ZelMemoryDeathTest, UnbalancedUninitialiseStops)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(ZelMemoryUninitialize(), ZelAssertionRegex("memoryInitCount > 0", "ZelMemoryUninitialize", "Os/ZelMemory"));
    EXPECT_DEATH(ZelMallocAllocatorUninitialize(),
                 ZelAssertionRegex("initCount >= 0", "ZelMallocAllocatorUninitialize", "Os/ZelMemory"));
}

} // namespace
