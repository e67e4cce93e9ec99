// The video capturer manager over a scripted camera list: the first user enumerates and starts
// detection, later users hear Added for what exists, a stopping user hears Removed, the last
// stop ends detection and destroys the capturers, device-change notices reconcile, capturer
// events are forwarded except Error and Disconnected, and failures undo what the call made.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DeviceManager/ZelVideoCapturerManager.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelVideoCapturerTestPlatform.h"

namespace {

struct ManagerEvents {
    std::vector<std::string> lines; // "event id"
    static void Record(ZelVideoCapturerManager *, ZelVideoCapturerManagerEvent event, ZelVideoCapturer *capturer,
                       void *data)
    {
        static_cast<ManagerEvents *>(data)->lines.push_back(std::to_string(event) + " " + ZelStringCStr(&capturer->id));
    }
};

class ZelVideoCapturerManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform_.camera.entries = {{640, 480, 100000000, 33333333, {"NV21"}}};
        platform_.SetDevices({"0", "1"});
        ASSERT_TRUE(ZelVideoCapturerManagerInternalConstruct());
        ZelVideoCapturerManagerConstruct(&a_);
        ZelVideoCapturerManagerConstruct(&b_);
    }
    void TearDown() override
    {
        if (a_.internal != nullptr) ZelVideoCapturerManagerStop(&a_);
        if (b_.internal != nullptr) ZelVideoCapturerManagerStop(&b_);
        ZelVideoCapturerManagerInternalDestruct();
    }
    ZelVideoCapturer *Capturer(size_t i)
    {
        return static_cast<ZelVideoCapturer *>(ZelVideoCapturerManagerInternalGet_()->capturers.begin[i]);
    }
    size_t Capturers() { return ZelVector_ZelVoidPtrSize(&ZelVideoCapturerManagerInternalGet_()->capturers); }

    zeltest::VideoCapturerManagerTestPlatform platform_;
    ZelVideoCapturerManager a_, b_;
    ManagerEvents heardA_, heardB_;
};

TEST_F(ZelVideoCapturerManagerTest, UsersShareTheCapturersAndTheLastStopEndsThem)
{
    ASSERT_TRUE(ZelVideoCapturerManagerStart(&a_, ManagerEvents::Record, &heardA_));
    EXPECT_EQ(heardA_.lines, (std::vector<std::string>{"0 0", "0 1"}));
    ASSERT_TRUE(ZelVideoCapturerManagerStart(&b_, ManagerEvents::Record, &heardB_));
    EXPECT_EQ(heardB_.lines, (std::vector<std::string>{"0 0", "0 1"}));
    EXPECT_EQ(platform_.getDevicesCalls, 1) << "a second user does not enumerate again";
    EXPECT_EQ(platform_.startDetectorCalls, 1);

    ZelVideoCapturerManagerStop(&b_);
    EXPECT_EQ(heardB_.lines, (std::vector<std::string>{"0 0", "0 1", "1 1", "1 0"}));
    EXPECT_EQ(Capturers(), 2u) << "the capturers stay for the other user";
    EXPECT_EQ(platform_.stopDetectorCalls, 0);
    ZelVideoCapturerManagerStop(&a_);
    EXPECT_EQ(heardA_.lines.back(), "1 0");
    EXPECT_EQ(Capturers(), 0u);
    EXPECT_EQ(platform_.stopDetectorCalls, 1);
    EXPECT_EQ(platform_.destructCalls, 1);
    EXPECT_EQ(platform_.camera.destructs, 2);
}

TEST_F(ZelVideoCapturerManagerTest, DeviceChangesReconcileTheCapturers)
{
    ASSERT_TRUE(ZelVideoCapturerManagerStart(&a_, ManagerEvents::Record, &heardA_));
    ASSERT_TRUE(ZelVideoCapturerManagerStart(&b_, ManagerEvents::Record, &heardB_));
    heardA_.lines.clear();
    heardB_.lines.clear();
    ZelVideoCapturerManagerInternal *m = ZelVideoCapturerManagerInternalGet_();
    ZelVideoCapturerManagerInternalAddDevices(m);
    EXPECT_TRUE(heardA_.lines.empty()) << "an unchanged list changes nothing";
    platform_.SetDevices({"1", "2"});
    {
        ZelLogCapture info("info@ZelVideoCapturerManager");
        ZelVideoCapturerManagerInternalAddDevices(m);
        ASSERT_EQ(info.records.size(), 2u);
        EXPECT_EQ(info.records[0].message, "Video capturer device removed: Test camera (0)");
        EXPECT_EQ(info.records[1].message, "Video capturer device added: 2");
    }
    EXPECT_EQ(heardA_.lines, (std::vector<std::string>{"1 0", "0 2"}));
    EXPECT_EQ(heardB_.lines, heardA_.lines);
    ASSERT_EQ(Capturers(), 2u);
    EXPECT_STREQ(ZelStringCStr(&Capturer(0)->id), "1");
    EXPECT_STREQ(ZelStringCStr(&Capturer(1)->id), "2");
    EXPECT_EQ(platform_.camera.destructs, 1);

    // A camera that cannot be built is left out with a warning and tried again next time.
    platform_.camera.constructs = false;
    platform_.SetDevices({"1", "2", "3"});
    {
        ZelLogCapture warnings("warning@ZelVideoCapturerManager");
        ZelVideoCapturerManagerInternalAddDevices(m);
        EXPECT_EQ(warnings.Count("Unable to add video capturer device: 3"), 1u);
    }
    platform_.camera.constructs = true;
    ZelVideoCapturerManagerInternalAddDevices(m);
    EXPECT_EQ(Capturers(), 3u);
}

TEST_F(ZelVideoCapturerManagerTest, CapturerEventsAreForwardedExceptErrorAndDisconnected)
{
    ASSERT_TRUE(ZelVideoCapturerManagerStart(&a_, ManagerEvents::Record, &heardA_));
    heardA_.lines.clear();
    ZelVideoCapturer *c = Capturer(1);
    ASSERT_TRUE(ZelVideoCapturerStart(c, 640, 480, 0, nullptr, nullptr, nullptr));
    ZelVideoCapturerNotifyError(c, "broken");
    ZelVideoCapturerNotifyDisconnected(c);
    ZelVideoCapturerManagerInternalProcessAvailable(ZelVideoCapturerManagerInternalGet_(), "1", false);
    ZelVideoCapturerManagerInternalProcessAvailable(ZelVideoCapturerManagerInternalGet_(), "1", true);
    ZelVideoCapturerManagerInternalProcessAvailable(ZelVideoCapturerManagerInternalGet_(), "9", true);
    ZelVideoCapturerStop(c);
    EXPECT_EQ(heardA_.lines, (std::vector<std::string>{"5 1", "7 1", "8 1", "6 1"}));
}

TEST_F(ZelVideoCapturerManagerTest, AFailedStartUndoesWhatItMade)
{
    platform_.constructs = false;
    {
        ZelLogCapture warnings("warning@ZelVideoCapturerManager");
        EXPECT_FALSE(ZelVideoCapturerManagerStart(&a_, ManagerEvents::Record, &heardA_));
        EXPECT_EQ(warnings.Count("Failed to construct platform specific video capturer manager"), 1u);
    }
    platform_.constructs = true;
    platform_.detects = false;
    EXPECT_FALSE(ZelVideoCapturerManagerStart(&a_, ManagerEvents::Record, &heardA_));
    EXPECT_EQ(platform_.destructCalls, 1);
    EXPECT_EQ(Capturers(), 0u);
    EXPECT_EQ(platform_.camera.destructs, platform_.camera.constructs_.load());
    EXPECT_EQ(a_.internal, nullptr);
    platform_.detects = true;
    EXPECT_TRUE(ZelVideoCapturerManagerStart(&a_, nullptr, nullptr));
    EXPECT_EQ(Capturers(), 2u);
}

TEST_F(ZelVideoCapturerManagerTest, ACallbackMayStopItsOwnRegistration)
{
    struct Self {
        ZelVideoCapturerManager *r;
        int removed = 0;
    } self{&a_};
    auto onEvent = [](ZelVideoCapturerManager *r, ZelVideoCapturerManagerEvent e, ZelVideoCapturer *, void *data) {
        auto *s = static_cast<Self *>(data);
        if (e == ZEL_VIDEOCAPTURERMANAGEREVENT_Removed) ++s->removed;
        if (e == ZEL_VIDEOCAPTURERMANAGEREVENT_Started && r->internal != nullptr) ZelVideoCapturerManagerStop(r);
    };
    ASSERT_TRUE(ZelVideoCapturerManagerStart(&b_, nullptr, nullptr));
    ASSERT_TRUE(ZelVideoCapturerManagerStart(&a_, onEvent, &self));
    ASSERT_TRUE(ZelVideoCapturerStart(Capturer(0), 640, 480, 0, nullptr, nullptr, nullptr));
    EXPECT_EQ(a_.internal, nullptr);
    EXPECT_EQ(self.removed, 2);
}

TEST_F(ZelVideoCapturerManagerTest, EveryRefusedAllocationLeavesNothingBehind)
{
    ZelVideoCapturerManagerInternal *m = ZelVideoCapturerManagerInternalGet_();
    ZelAllocator *const saved = m->allocator;
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        m->allocator = m->listAllocator = ledger;
        platform_.SetDevices({"0", "1"});
        ZelVideoCapturerManager r;
        ZelVideoCapturerManagerConstruct(&r);
        ManagerEvents heard;
        if (ZelVideoCapturerManagerStart(&r, ManagerEvents::Record, &heard)) {
            platform_.SetDevices({"1", "2", "3"});
            ZelVideoCapturerManagerInternalAddDevices(m);
            ZelVideoCapturerManagerStop(&r);
        }
        EXPECT_EQ(Capturers(), 0u);
        m->allocator = m->listAllocator = saved;
    });
    // The ledger of each round checks that nothing it gave is still held.
}

} // namespace
