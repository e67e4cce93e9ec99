#include "Ui/ZelDesktopCapturer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "Ui/ZelScreen.h"
#include "Ui/ZelUi.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelTestSync.h"
#include "common/ZelVirtualClock.h"

namespace {

// A platform part that counts its calls, can refuse construction or start, and can hold a stop
// until the test lets it go.
struct PlatformRecord {
    std::atomic<int> constructs{0}, destructs{0}, starts{0}, stops{0};
    bool refuseConstruct = false, refuseStart = false;
    zeltest::Gate *stopEntered = nullptr, *stopRelease = nullptr;
    std::atomic<bool> stopDone{false}, startSawStopDone{false};
    // A Start's waits for a Stop in progress: their steps, on the virtual clock.
    zeltest::VirtualClock *clock = nullptr;
    std::mutex waitsMutex;
    std::vector<ZelTime> waits;
};
PlatformRecord *gPlatform = nullptr;

const ZelDesktopCapturerPlatformHooks kRecordingHooks = {
    [](ZelDesktopCapturer *) -> ZelBool {
        ++gPlatform->constructs;
        return !gPlatform->refuseConstruct;
    },
    [](ZelDesktopCapturer *) { ++gPlatform->destructs; },
    [](ZelDesktopCapturer *) -> ZelBool {
        ++gPlatform->starts;
        gPlatform->startSawStopDone = gPlatform->stopDone.load();
        return !gPlatform->refuseStart;
    },
    [](ZelDesktopCapturer *) {
        ++gPlatform->stops;
        if (gPlatform->stopEntered != nullptr) {
            gPlatform->stopEntered->Open();
            EXPECT_TRUE(gPlatform->stopRelease->Wait());
        }
        gPlatform->stopDone = true;
    },
    [](ZelDesktopCapturer *, ZelTime duration) {
        {
            std::lock_guard<std::mutex> lock(gPlatform->waitsMutex);
            gPlatform->waits.push_back(duration);
        }
        if (gPlatform->clock != nullptr) gPlatform->clock->Advance(duration);
        // The first step lets the Stop finish; the next look sees it stopped.
        if (gPlatform->stopRelease != nullptr) gPlatform->stopRelease->Open();
        std::this_thread::yield();
    },
};

class DesktopCapturer : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelUiInitialize());
        ASSERT_NE(ZelScreenConstruct(&screen, ledger), nullptr);
        ASSERT_NE(ZelStringAssignCStr(&screen.name, "Built-in display"), nullptr);
        ASSERT_NE(ZelStringAssignCStr(&screen.id, "0"), nullptr);
    }
    void TearDown() override
    {
        ZelScreenDestruct(&screen);
        ZelUiUninitialize();
    }
    ZelLedgerAllocator ledger;
    ZelScreen screen;
};

TEST_F(DesktopCapturer, StartsOnceStopsOnceAndLogsEach)
{
    ZelLogCapture log("all");
    ZelDesktopCapturer c;
    ASSERT_NE(ZelDesktopCapturerConstruct(&c, &screen, ledger), nullptr);
    EXPECT_EQ(c.state, ZEL_DESKTOPCAPTURERSTATE_Stopped);
    EXPECT_EQ(c.frameInterval, 333333333);
    EXPECT_EQ(c.frameCallback, nullptr);

    // Stopping a stopped capturer is silent.
    ZelDesktopCapturerStop(&c);
    EXPECT_EQ(log.Count("Desktop capturer"), 0u);

    static std::atomic<int> frames{0};
    const ZelDesktopCapturerFrameCallback onFrame = [](ZelDesktopCapturer *, ZelVideoFrame *, void *) { ++frames; };
    int owner = 0;
    ASSERT_TRUE(ZelDesktopCapturerStart(&c, 1, 50000000, onFrame, &owner));
    EXPECT_EQ(c.state, ZEL_DESKTOPCAPTURERSTATE_Running);
    EXPECT_EQ(c.frameInterval, 50000000);
    EXPECT_EQ(c.userData, &owner);
    EXPECT_EQ(log.Count("Desktop capturer started for screen Built-in display (0)"), 1u);

    // A second Start is refused and changes nothing.
    EXPECT_FALSE(ZelDesktopCapturerStart(&c, 0, 1, nullptr, nullptr));
    EXPECT_EQ(c.frameInterval, 50000000);
    EXPECT_EQ(c.frameCallback, onFrame);
    EXPECT_EQ(log.Count("Desktop capturer started"), 1u);

    ZelDesktopCapturerStop(&c);
    EXPECT_EQ(c.state, ZEL_DESKTOPCAPTURERSTATE_Stopped);
    EXPECT_EQ(log.Count("Desktop capturer stopped for screen Built-in display (0)"), 1u);
    ZelDesktopCapturerStop(&c);
    EXPECT_EQ(log.Count("Desktop capturer stopped"), 1u);

    // Restartable; the destructor stops a running capture.
    ASSERT_TRUE(ZelDesktopCapturerStart(&c, 1, 333333333, onFrame, &owner));
    ZelDesktopCapturerDestruct(&c);
    EXPECT_EQ(log.Count("Desktop capturer stopped"), 2u);
    EXPECT_EQ(frames.load(), 0) << "nothing is captured on this platform";

    // The log lines carry the capturer's own category and module path.
    bool found = false;
    for (std::size_t i = 0;; ++i) {
        ZelUint level = 0;
        std::string message;
        if (!log.Record(i, &level, &message)) break;
        if (message.find("Desktop capturer started") != std::string::npos) {
            EXPECT_EQ(level, static_cast<ZelUint>(ZEL_LOGLEVEL_INFO));
            EXPECT_EQ(log.records[i].category, ZelDesktopCapturerGetLogCategory_());
            EXPECT_NE(std::string(log.records[i].file).find("Ui/ZelDesktopCapturer"), std::string::npos);
            found = true;
        }
    }
    EXPECT_TRUE(found);
}

TEST_F(DesktopCapturer, WithoutAScreenTheLinesNameEmptyTexts)
{
    ZelLogCapture log("all");
    ZelDesktopCapturer c;
    ASSERT_NE(ZelDesktopCapturerConstruct(&c, nullptr, ledger), nullptr);
    ASSERT_TRUE(ZelDesktopCapturerStart(&c, 1, 333333333, nullptr, nullptr));
    ZelDesktopCapturerStop(&c);
    EXPECT_EQ(log.Count("Desktop capturer started for screen  ()"), 1u);
    EXPECT_EQ(log.Count("Desktop capturer stopped for screen  ()"), 1u);
    ZelDesktopCapturerDestruct(&c);
}

TEST_F(DesktopCapturer, PlatformFailuresLeaveItStoppedOrUnbuilt)
{
    PlatformRecord platform;
    gPlatform = &platform;
    const ZelDesktopCapturerPlatformHooks *previous = ZelDesktopCapturerPlatformSetHooks_(&kRecordingHooks);
    {
        ZelLogCapture log("all");
        platform.refuseConstruct = true;
        ZelDesktopCapturer c;
        EXPECT_EQ(ZelDesktopCapturerConstruct(&c, &screen, ledger), nullptr);
        EXPECT_EQ(log.Count("ZelDesktopCapturerConstruct_ failed"), 1u);
        EXPECT_EQ(platform.destructs.load(), 0);

        platform.refuseConstruct = false;
        platform.refuseStart = true;
        ASSERT_NE(ZelDesktopCapturerConstruct(&c, &screen, ledger), nullptr);
        EXPECT_FALSE(ZelDesktopCapturerStart(&c, 1, 333333333, nullptr, nullptr));
        EXPECT_EQ(c.state, ZEL_DESKTOPCAPTURERSTATE_Stopped);
        EXPECT_EQ(log.Count("Desktop capturer"), 0u);
        ZelDesktopCapturerStop(&c);
        EXPECT_EQ(platform.stops.load(), 0);

        platform.refuseStart = false;
        EXPECT_TRUE(ZelDesktopCapturerStart(&c, 1, 333333333, nullptr, nullptr));
        ZelDesktopCapturerDestruct(&c);
        EXPECT_EQ(platform.stops.load(), 1);
        EXPECT_EQ(platform.destructs.load(), 1);
    }
    ZelDesktopCapturerPlatformSetHooks_(previous);
    gPlatform = nullptr;
}

TEST_F(DesktopCapturer, PrecludedWindowsAreKeptOnceEach)
{
    ZelDesktopCapturer c;
    ASSERT_NE(ZelDesktopCapturerConstruct(&c, &screen, ledger), nullptr);
    for (ZelUint32 id : {7u, 3u, 7u, 0xFFFFFFFFu}) EXPECT_TRUE(ZelDesktopCapturerPrecludeWindow(&c, id));
    EXPECT_EQ(ZelSet_ZelUintSize(&c.excludedWindows), 3u);
    EXPECT_NE(ZelSet_ZelUintFind(&c.excludedWindows, 0xFFFFFFFFu), ZelSet_ZelUintEnd(&c.excludedWindows));
    ZelDesktopCapturerDestruct(&c);
}

TEST(DesktopCapturerRefusals, EveryConstructionAndExclusionGivesBackWhatItTook)
{
    ASSERT_TRUE(ZelUiInitialize());
    ZelForEachRefusal([](ZelLedgerAllocator &ledger) {
        ZelDesktopCapturer c;
        if (ZelDesktopCapturerConstruct(&c, nullptr, ledger) == nullptr) return;
        const bool stored = ZelDesktopCapturerPrecludeWindow(&c, 1) && ZelDesktopCapturerPrecludeWindow(&c, 2);
        if (stored) {
            EXPECT_EQ(ZelSet_ZelUintSize(&c.excludedWindows), 2u);
        }
        ZelDesktopCapturerDestruct(&c);
    });
    ZelUiUninitialize();
}

class ThreadsDesktopCapturer : public DesktopCapturer {};

// A Start that arrives while a Stop is in its platform part waits in steps of 100 ms (on the
// virtual clock) until the Stop has ended, then starts afresh.
TEST_F(ThreadsDesktopCapturer, StartWaitsForAStopInProgress)
{
    zeltest::VirtualClock clock;
    PlatformRecord platform;
    zeltest::Gate entered, release;
    platform.stopEntered = &entered;
    platform.stopRelease = &release;
    platform.clock = &clock;
    gPlatform = &platform;
    const ZelDesktopCapturerPlatformHooks *previous = ZelDesktopCapturerPlatformSetHooks_(&kRecordingHooks);

    ZelDesktopCapturer c;
    ASSERT_NE(ZelDesktopCapturerConstruct(&c, &screen, ledger), nullptr);
    ASSERT_TRUE(ZelDesktopCapturerStart(&c, 1, 333333333, nullptr, nullptr));
    std::thread stopper([&] { ZelDesktopCapturerStop(&c); });
    ASSERT_TRUE(entered.Wait());
    const ZelTime before = clock.Now();
    // The stop holds its platform part until the waiting start's first step lets it go.
    const bool started = ZelDesktopCapturerStart(&c, 1, 333333333, nullptr, nullptr);
    stopper.join();
    EXPECT_TRUE(started);
    EXPECT_TRUE(platform.startSawStopDone.load()) << "the second start ran before the stop ended";
    EXPECT_EQ(platform.starts.load(), 2);
    {
        std::lock_guard<std::mutex> lock(platform.waitsMutex);
        ASSERT_FALSE(platform.waits.empty());
        for (ZelTime w : platform.waits) EXPECT_EQ(w, 100 * 1000 * 1000);
        EXPECT_EQ(clock.Now() - before, static_cast<ZelTime>(platform.waits.size()) * 100 * 1000 * 1000);
    }
    platform.stopEntered = nullptr;
    platform.stopRelease = nullptr;
    ZelDesktopCapturerDestruct(&c);
    EXPECT_EQ(platform.stops.load(), 2);
    ZelDesktopCapturerPlatformSetHooks_(previous);
    gPlatform = nullptr;
}

} // namespace
