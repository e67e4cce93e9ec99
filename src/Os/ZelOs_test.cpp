// The operating-system layer's module table: its order, counting, and the system's identity.
#include <gtest/gtest.h>

#include <vector>

#include "Crypto/ZelLogHash.h"
#include "Crypto/ZelRandomSource.h"
#include "Os/ZelAndroid.h"
#include "Os/ZelFile.h"
#include "Os/ZelLog.h"
#include "Os/ZelMemory.h"
#include "Os/ZelMutex.h"
#include "Os/ZelOs.h"
#include "Os/ZelPoolAllocator.h"
#include "Os/ZelProcessor.h"
#include "Os/ZelQueue.h"
#include "Os/ZelThread.h"
#include "Os/ZelTime.h"
#include "Os/ZelTimer.h"
#include "Utils/ZelUtils.h"
#include "common/ZelLedgerAllocator.h"

namespace {

TEST(ZelOs, TableBringsUpMemoryBeforeTheModulesThatAllocateAndEndsWithAndroid)
{
    struct Expected {
        ZelBool (*initialize)(void);
        void (*uninitialize)(void);
    };
    const std::vector<Expected> expected = {
        {ZelUtilsInitialize, ZelUtilsUninitialize},
        {ZelRandomInitialize, ZelRandomUninitialize},
        {ZelLogHashInitialize, ZelLogHashUninitialize},
        {ZelTimeInitialize, nullptr},
        {ZelMutexInitialize, nullptr},
        {ZelMemoryInitialize, ZelMemoryUninitialize},
        {ZelMallocAllocatorInitialize, ZelMallocAllocatorUninitialize},
        {ZelProcessorInitialize, ZelProcessorUninitialize},
        {ZelThreadInitialize, ZelThreadUninitialize},
        {ZelPoolAllocatorInitialize, ZelPoolAllocatorUninitialize},
        {ZelTimerInitialize, ZelTimerUninitialize},
        {ZelQueueInitialize, ZelQueueUninitialize},
        {ZelFileInitialize, ZelFileUninitialize},
        {ZelAndroidInitialize, ZelAndroidUninitialize},
    };
    ZelUint count = 0;
    const ZelInitTableEntry *table = ZelOsGetInitTable_(&count);
    ASSERT_EQ(count, expected.size());
    for (ZelUint i = 0; i < count; ++i) {
        EXPECT_EQ(table[i].initialize, expected[i].initialize) << "entry " << i + 1;
        EXPECT_EQ(table[i].uninitialize, expected[i].uninitialize) << "entry " << i + 1;
    }
}

TEST(ZelOs, OnlyTheLastUninitializeTakesTheLayerDown)
{
    ASSERT_TRUE(ZelOsInitialize());
    ASSERT_TRUE(ZelOsInitialize());
    ZelOsUninitialize();

    // Still up: the default allocator serves, the modules' categories are registered, the
    // clock reads.
    ZelAllocator *heap = ZelAllocatorGetDefault();
    ASSERT_NE(heap, nullptr);
    void *block = ZelAllocatorAllocate(heap, 64);
    ASSERT_NE(block, nullptr);
    ZelAllocatorDeallocate(heap, block, 64);
    for (const char *category : {"ZelMutex", "ZelMemory", "ZelProcessor"})
        EXPECT_NE(ZelLogCategoryFind(category), -1) << category;
    EXPECT_GT(ZelTimeGetCurrentMonotonicTime(), 0);
    // The log came up with its hashing key: a switched-on hash gives a 40-digit code.
    {
        ZelString name, code;
        ASSERT_NE(ZelStringConstructCStr(&name, "alice", heap), nullptr);
        ASSERT_NE(ZelStringConstructDefault(&code, heap), nullptr);
        ZelLogSetHashStrings(1);
        ASSERT_EQ(ZelLogHashString(&name, &code), &code);
        ZelLogSetHashStrings(0);
        EXPECT_EQ(ZelStringLength(&code), 40u);
        EXPECT_STRNE(ZelStringCStr(&code), "alice");
        ZelStringDestruct(&code);
        ZelStringDestruct(&name);
    }

    ZelOsUninitialize();
    EXPECT_EQ(ZelLogCategoryFind("ZelMemory"), -1);
}

TEST(ZelOs, NameIsAndroidAndVersionNeedsAJavaVm)
{
    ZelLedgerAllocator ledger;
    ZelString s;
    ASSERT_NE(ZelStringConstructCStr(&s, "old", ledger), nullptr);
    EXPECT_EQ(ZelOsGetName(&s), &s);
    EXPECT_STREQ(ZelStringCStr(&s), "Android");

    // No VM was given to this process: no version, and the text is left alone.
    EXPECT_EQ(ZelOsGetVersion(&s), nullptr);
    EXPECT_STREQ(ZelStringCStr(&s), "Android");
    ZelStringDestruct(&s);

    ASSERT_NE(ZelStringConstructDefault(&s, ledger), nullptr);
    ledger.refuseAll();
    EXPECT_EQ(ZelOsGetName(&s), nullptr);
    ledger.refuseNone();
    ZelStringDestruct(&s);
}

TEST(ZelOs, MediaTransportModuleHasNothingToSetUp)
{
    EXPECT_TRUE(ZelMediaTransportInitialize());
    ZelMediaTransportUninitialize();
}

} // namespace
