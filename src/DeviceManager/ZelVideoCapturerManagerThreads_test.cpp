// The video capturer manager under concurrent use: users start and stop while device changes
// come and go and availability notices raise capturer events on other threads. Nothing a walk
// or a found capturer uses is freed under it (AddressSanitizer and ThreadSanitizer watch), and
// every user hears one Removed for each Added.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "DeviceManager/ZelVideoCapturerManager.h"
#include "common/ZelTestSync.h"
#include "common/ZelVideoCapturerTestPlatform.h"

namespace {

struct Balance {
    std::mutex mutex;
    std::multiset<const void *> live;
    int unmatched = 0;
    static void OnEvent(ZelVideoCapturerManager *, ZelVideoCapturerManagerEvent e, ZelVideoCapturer *c, void *data)
    {
        auto *b = static_cast<Balance *>(data);
        std::lock_guard<std::mutex> lock(b->mutex);
        if (e == ZEL_VIDEOCAPTURERMANAGEREVENT_Added) b->live.insert(c);
        if (e == ZEL_VIDEOCAPTURERMANAGEREVENT_Removed) {
            auto it = b->live.find(c);
            if (it == b->live.end()) ++b->unmatched;
            else b->live.erase(it);
        }
        if (e >= ZEL_VIDEOCAPTURERMANAGEREVENT_Configured && b->live.find(c) == b->live.end()) ++b->unmatched;
    }
};

TEST(ThreadsVideoCapturerManager, UsersDeviceChangesAndNoticesRaceWithoutLosingACapturer)
{
    zeltest::VideoCapturerManagerTestPlatform platform;
    platform.camera.entries = {{64, 48, 100000000, 33333333, {"NV21"}}};
    platform.SetDevices({"a", "b"});
    ASSERT_TRUE(ZelVideoCapturerManagerInternalConstruct());
    ZelVideoCapturerManagerInternal *m = ZelVideoCapturerManagerInternalGet_();
    ZelVideoCapturerManager keeper;
    ZelVideoCapturerManagerConstruct(&keeper);
    Balance keeperBalance;
    ASSERT_TRUE(ZelVideoCapturerManagerStart(&keeper, Balance::OnEvent, &keeperBalance));

    std::atomic<bool> quit{false};
    zeltest::Counter rounds;
    std::thread users([&] {
        for (int i = 0; i < 200; ++i) {
            ZelVideoCapturerManager r;
            ZelVideoCapturerManagerConstruct(&r);
            Balance b;
            if (ZelVideoCapturerManagerStart(&r, Balance::OnEvent, &b)) ZelVideoCapturerManagerStop(&r);
            EXPECT_TRUE(b.live.empty());
            EXPECT_EQ(b.unmatched, 0);
            rounds.Add();
        }
    });
    std::thread changes([&] {
        for (int i = 0; !quit.load(); ++i) {
            platform.SetDevices(i % 2 == 0 ? std::vector<std::string>{"a", "c"} : std::vector<std::string>{"b", "a"});
            ZelVideoCapturerManagerInternalAddDevices(m);
        }
    });
    std::thread notices([&] {
        for (int i = 0; !quit.load(); ++i)
            ZelVideoCapturerManagerInternalProcessAvailable(m, i % 3 == 0 ? "a" : (i % 3 == 1 ? "b" : "c"), i % 2 == 0);
    });
    ASSERT_TRUE(rounds.WaitFor(200));
    users.join();
    quit = true;
    changes.join();
    notices.join();
    ZelVideoCapturerManagerStop(&keeper);
    EXPECT_TRUE(keeperBalance.live.empty());
    EXPECT_EQ(keeperBalance.unmatched, 0);
    EXPECT_EQ(platform.camera.constructs_.load(), platform.camera.destructs.load());
    ZelVideoCapturerManagerInternalDestruct();
}

} // namespace
