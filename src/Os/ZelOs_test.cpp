// The operating-system layer's module table: a failing entry leaves nothing up, each module comes
// up after and goes down before what it stands on, counting; and the system's identity.
#include <sys/utsname.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "Crypto/ZelLogHash.h"
#include "Crypto/ZelRandomSource.h"
#include "Os/ZelAndroid.h"
#include "Os/ZelFile.h"
#include "Os/ZelInitTableProbe.h"
#include "Os/ZelLog.h"
#include "Os/ZelMemory.h"
#include "Os/ZelMutex.h"
#include "Os/ZelOs.h"
#include "Os/ZelOsInternal.h"
#include "Os/ZelPoolAllocator.h"
#include "Os/ZelProcessor.h"
#include "Os/ZelQueue.h"
#include "Os/ZelThread.h"
#include "Os/ZelTime.h"
#include "Os/ZelTimer.h"
#include "Utils/ZelUtils.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelInitTableRefusal.h"
#include "common/ZelProcessFootprint.h"

namespace {

TEST(ZelOs, AFailingEntryLeavesNothingUpAndALaterInitialiseWorks)
{
    const zeltest::ProcessFootprint down = zeltest::ProcessFootprint::Now();

    const int refused = zeltest::ForEachRefusedEntry(ZelOsInitialize, ZelOsUninitialize, [&](int n) {
        EXPECT_EQ(zeltest::ProcessFootprint::Now(), down) << "entry " << n << " refused";
    });
    EXPECT_GT(refused, 1);

    ASSERT_TRUE(ZelOsInitialize());
    void *block = ZelAllocatorAllocate(ZelAllocatorGetDefault(), 64);
    EXPECT_NE(block, nullptr);
    ZelAllocatorDeallocate(ZelAllocatorGetDefault(), block, 64);
    EXPECT_NE(ZelLogCategoryFind("ZelAndroid"), -1);
    ZelOsUninitialize();
    EXPECT_EQ(zeltest::ProcessFootprint::Now(), down);
}

// The footprint's heap figure is what is held: a block counts while it is held, and blocks given
// back count no more although the allocator keeps them cached for this thread's next requests
// (glibc's per-thread cache, which its own statistics count as in use).
TEST(ZelOs, TheFootprintsHeapFigureIsWhatIsHeldNotWhatTheAllocatorCaches)
{
    const std::size_t before = zeltest::HeapBytesInUse();
    void *volatile held = std::malloc(100);
    ASSERT_NE(held, nullptr);
    EXPECT_GE(zeltest::HeapBytesInUse(), before + 100);
    std::free(held);
    EXPECT_EQ(zeltest::HeapBytesInUse(), before);

    const zeltest::ProcessFootprint down = zeltest::ProcessFootprint::Now();
    for (std::size_t size : {40, 200, 1000}) {
        void *volatile blocks[7];
        for (auto &b : blocks) b = std::malloc(size);
        for (auto &b : blocks) std::free(b);
    }
    void *volatile grown = std::realloc(nullptr, 64);
    grown = std::realloc(grown, 5000);
    std::free(grown);
    EXPECT_EQ(zeltest::ProcessFootprint::Now(), down);
}

// What stands when each module of the layer initialises.
struct Watch : zeltest::InitWatch {
    explicit Watch(ZelLedgerAllocator *s) : strings(s) {}
    ZelLedgerAllocator *strings;

    void Check(ZelBool (*initialize)(void)) override
    {
        for (const Needs &n : kNeeds) {
            if (n.module != initialize) continue;
            if (n.keyedLog && !LogHashesWithAKey()) failures.push_back(std::string(n.name) + ": the keyed log is not up");
            if (n.memory && ZelLogCategoryFind("ZelMemory") == -1) failures.push_back(std::string(n.name) + ": memory is not up");
            if (n.memory && !DefaultAllocatorServes())
                failures.push_back(std::string(n.name) + ": the default allocator is not up");
        }
    }
    // What a module needs standing when it initialises: the log with its hashing key to register
    // its category, memory and the default allocator for the records it allocates.
    struct Needs {
        ZelBool (*module)(void);
        const char *name;
        bool keyedLog, memory;
    };
    static constexpr Needs kNeeds[] = {
        {ZelMutexInitialize, "mutexes", true, false},
        {ZelMemoryInitialize, "memory", true, false},
        {ZelProcessorInitialize, "processor", true, true},
        {ZelThreadInitialize, "threads", false, true},
        {ZelTimerInitialize, "timers", true, false},
        {ZelAndroidInitialize, "Android", true, false},
    };
    bool LogHashesWithAKey()
    {
        if (ZelLogCategoryGetUnknown() == -1) return false;
        ZelString name, code;
        if (ZelStringConstructCStr(&name, "alice", *strings) == nullptr) return false;
        if (ZelStringConstructDefault(&code, *strings) == nullptr) {
            ZelStringDestruct(&name);
            return false;
        }
        ZelLogSetHashStrings(1);
        const bool hashed = ZelLogHashString(&name, &code) == &code && ZelStringLength(&code) == 40;
        ZelLogSetHashStrings(0);
        ZelStringDestruct(&code);
        ZelStringDestruct(&name);
        return hashed;
    }
};

TEST(ZelOs, ModulesComeUpAfterWhatTheyStandOnAndGoDownBeforeIt)
{
    ZelLedgerAllocator strings;
    Watch watch{&strings};
    ASSERT_TRUE(watch.Run(ZelOsInitialize, ZelOsUninitialize));
    EXPECT_EQ(watch.failures, std::vector<std::string>{});

    // (what goes down first, what it stands on)
    const std::vector<std::pair<void (*)(void), void (*)(void)>> before = {
        {ZelProcessorUninitialize, ZelMallocAllocatorUninitialize},
        {ZelThreadUninitialize, ZelMallocAllocatorUninitialize},
        {ZelProcessorUninitialize, ZelMemoryUninitialize},
        {ZelThreadUninitialize, ZelMemoryUninitialize},
        {ZelMemoryUninitialize, ZelLogHashUninitialize},
        {ZelTimerUninitialize, ZelLogHashUninitialize},
        {ZelAndroidUninitialize, ZelLogHashUninitialize},
    };
    watch.ExpectDownBefore(before);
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

TEST(ZelOs, NameAndVersionAreTheRunningSystems)
{
    ZelLedgerAllocator ledger;
    ZelString s;
    ASSERT_NE(ZelStringConstructCStr(&s, "old", ledger), nullptr);
    EXPECT_EQ(ZelOsGetName(&s), &s);
    // The name the kernel gives itself here, not the system the library was first made for.
    struct utsname names;
    ASSERT_EQ(uname(&names), 0);
    EXPECT_STREQ(ZelStringCStr(&s), names.sysname);
    EXPECT_STRNE(ZelStringCStr(&s), "Android");

    // The kernel's release beside its name; Android's own release needs a Java VM, which this
    // process has not got: no text, and the string is left alone.
    EXPECT_EQ(ZelOsGetVersion(&s), &s);
    EXPECT_STREQ(ZelStringCStr(&s), names.release);
    EXPECT_EQ(ZelOsGetAndroidRelease_(&s), nullptr);
    EXPECT_STREQ(ZelStringCStr(&s), names.release);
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
