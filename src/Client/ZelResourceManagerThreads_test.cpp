// The resource manager's start and stop handshake against its own thread and its owner: starts
// and stops from several threads at once, a stop from inside the thread's own update (an owner
// ending the call in a notification), and a start that meets a stop in progress.
#include "Client/ZelResourceManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Os/ZelMemory.h"
#include "common/ZelTestSync.h"
#include "common/ZelWaitUntil.h"

namespace rm_threads_test {

// A processor whose counters never change: the thread's sampling reads it, never the host.
ZelBool StillTimes(const ZelProcessorInfo *, ZelProcessorCpuTimes *sample, ZelUintPtr)
{
    *sample = {100, 1000};
    return true;
}

struct ThreadsResourceManager : ::testing::Test {
    ZelResourceManager rm;
    ZelProcessorInfo cpu{};
    void SetUp() override
    {
        ASSERT_TRUE(ZelResourceManagerInitialize());
        ASSERT_NE(ZelResourceManagerConstruct(&rm, true, nullptr, nullptr, nullptr, ZelAllocatorGetDefault()), nullptr);
        cpu.architecture = ZEL_PROCESSOR_ARCH_X86_64;
        cpu.mhz = 2000;
        cpu.logicalCores = 4;
        cpu.getCpuTimes = StillTimes;
        rm.processorInfo = &cpu;
        rm.constraints.processorInfo = &cpu;
    }
    void TearDown() override { ZelResourceManagerUninitialize(); }
};

TEST_F(ThreadsResourceManager, StartsAndStopsFromManyThreadsThenTheOwnersTeardown)
{
    for (int round = 0; round < 20; ++round) {
        std::atomic<int> go{0};
        auto starter = [&] {
            go.fetch_add(1);
            while (go.load() < 3) std::this_thread::yield();
            for (int i = 0; i < 5; ++i) EXPECT_TRUE(ZelResourceManagerStart(&rm));
        };
        auto stopper = [&] {
            go.fetch_add(1);
            while (go.load() < 3) std::this_thread::yield();
            for (int i = 0; i < 5; ++i) EXPECT_TRUE(ZelResourceManagerStop(&rm));
        };
        std::thread a(starter), b(stopper), c(starter);
        a.join();
        b.join();
        c.join();
        const ZelInt32 state = ZelResourceManagerGetState(&rm);
        EXPECT_TRUE(state == ZEL_RESOURCEMANAGERINTERNALSTATE_Running || state == ZEL_RESOURCEMANAGERINTERNALSTATE_Stopped) << state;
        if (state == ZEL_RESOURCEMANAGERINTERNALSTATE_Running) {
            // A running thread cycles at once after its start.
            EXPECT_TRUE(zeltest::WaitUntil([&] { return ZelResourceManagerGetCycleCount(&rm) >= 1; }));
        }
    }
    // The owner's teardown stops a thread that may still run.
    ZelResourceManagerDestruct(&rm);
    ASSERT_NE(ZelResourceManagerConstruct(&rm, true, nullptr, nullptr, nullptr, ZelAllocatorGetDefault()), nullptr);
    rm.processorInfo = &cpu;
    ASSERT_TRUE(ZelResourceManagerStart(&rm));
    ZelResourceManagerDestruct(&rm);
}

struct StopInside {
    static StopInside *self;
    zeltest::Gate stopped;
    std::atomic<int> calls{0};
    static void Update(ZelResourceManager *rm, const ZelResourceManagerUpdate *)
    {
        if (self->calls.fetch_add(1) != 0) return;
        EXPECT_TRUE(ZelResourceManagerStop(rm)); // on the resource manager's own thread
        EXPECT_FALSE(ZelResourceManagerStart(rm)); // its successor is not its to start
        self->stopped.Open();
    }
};
StopInside *StopInside::self = nullptr;

TEST_F(ThreadsResourceManager, AStopFromInsideItsOwnUpdateDoesNotJoinItself)
{
    StopInside hook;
    StopInside::self = &hook;
    rm.processUpdate = StopInside::Update;
    ASSERT_TRUE(ZelResourceManagerStart(&rm));
    ASSERT_TRUE(hook.stopped.Wait());
    EXPECT_EQ(ZelResourceManagerGetState(&rm), ZEL_RESOURCEMANAGERINTERNALSTATE_Stopped);
    EXPECT_EQ(rm.cpuUsage, -1);
    // A new start joins the thread that ended itself and runs a new one.
    ASSERT_TRUE(ZelResourceManagerStart(&rm));
    EXPECT_TRUE(zeltest::WaitUntil([&] { return ZelResourceManagerGetCycleCount(&rm) >= 1; }));
    EXPECT_EQ(ZelResourceManagerGetState(&rm), ZEL_RESOURCEMANAGERINTERNALSTATE_Running);
    ZelResourceManagerDestruct(&rm);
}

TEST_F(ThreadsResourceManager, AStopFromInsideThenTheOwnersTeardown)
{
    StopInside hook;
    StopInside::self = &hook;
    rm.processUpdate = StopInside::Update;
    ASSERT_TRUE(ZelResourceManagerStart(&rm));
    ASSERT_TRUE(hook.stopped.Wait());
    ZelResourceManagerDestruct(&rm); // joins the thread that stopped itself
}

struct Blocking {
    static Blocking *self;
    zeltest::Gate inside, release;
    std::atomic<int> calls{0};
    static void Update(ZelResourceManager *, const ZelResourceManagerUpdate *)
    {
        if (self->calls.fetch_add(1) != 0) return;
        self->inside.Open();
        EXPECT_TRUE(self->release.Wait());
    }
};
Blocking *Blocking::self = nullptr;

TEST_F(ThreadsResourceManager, AStartMeetingAStopInProgressWaitsThenStartsANewThread)
{
    Blocking hook;
    Blocking::self = &hook;
    rm.processUpdate = Blocking::Update;
    ASSERT_TRUE(ZelResourceManagerStart(&rm));
    ASSERT_TRUE(hook.inside.Wait());
    std::thread stopper([&] { EXPECT_TRUE(ZelResourceManagerStop(&rm)); });
    ASSERT_TRUE(zeltest::WaitUntil([&] { return ZelResourceManagerGetState(&rm) == ZEL_RESOURCEMANAGERINTERNALSTATE_Stopping; }));
    std::thread starter([&] { EXPECT_TRUE(ZelResourceManagerStart(&rm)); });
    ASSERT_TRUE(zeltest::WaitForConditionWaiters(&rm.stateMutex, &rm.stateCondition, 1));
    EXPECT_EQ(ZelResourceManagerGetState(&rm), ZEL_RESOURCEMANAGERINTERNALSTATE_Stopping);
    hook.release.Open();
    stopper.join();
    starter.join();
    EXPECT_EQ(ZelResourceManagerGetState(&rm), ZEL_RESOURCEMANAGERINTERNALSTATE_Running);
    EXPECT_TRUE(zeltest::WaitUntil([&] { return ZelResourceManagerGetCycleCount(&rm) >= 1; }));
    ZelResourceManagerDestruct(&rm);
}

} // namespace rm_threads_test

namespace rm_threads_test {

// An encoder's pacing calls back on its own thread while the source comes and goes: the callback
// never reads a record that the removal freed.
TEST_F(ThreadsResourceManager, PacingCallsBackWhileItsSourceIsRemoved)
{
    ZelAllocator *heap = ZelAllocatorGetDefault();
    ZelVideoSourceConstraints c;
    ASSERT_NE(ZelVideoSourceConstraintsConstruct(&c, "cam", heap), nullptr);
    ZelVideoSource source{};
    source.sourceId = c.sourceId;
    zeltest::Gate go;
    std::atomic<bool> done{false};
    std::thread pacing([&] {
        ZelPaceChange change{};
        change.frameRate = true;
        change.fps = 15;
        ASSERT_NE(ZelStringConstructCStr(&change.sourceId, "cam", heap), nullptr);
        ASSERT_TRUE(go.Wait());
        while (!done.load()) ZelResourceManagerProcessPaceCallback(&rm, &change);
        ZelStringDestruct(&change.sourceId);
    });
    go.Open();
    for (int i = 0; i < 40; ++i) {
        EXPECT_TRUE(ZelResourceManagerAddVideoSourceConstraints(&rm, &c, &source));
        (void)ZelResourceManagerRemoveVideoSourceConstraints(&rm, &c.sourceId);
    }
    done.store(true);
    pacing.join();
    EXPECT_TRUE(ZelVector_ZelVideoSourcePtrEmpty(&rm.videoSources));
    ZelVideoSourceConstraintsDestruct(&c);
    ZelResourceManagerDestruct(&rm);
}

} // namespace rm_threads_test
