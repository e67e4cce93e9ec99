// The location manager against its Java peer in a real Java VM: the polling thread reports each
// change of position once, a first poll of all zeros reports nothing, and the last removal ends
// the thread at once (the poll wait is woken) and stops the peer's updates.
#include <gtest/gtest.h>
#include <jni.h>

#include <vector>

#include "DeviceManager/ZelLocationManager.h"
#include "Os/ZelAndroid.h"
#include "Os/ZelOs.h"
#include "Os/ZelOs.h"
#include "common/ZelTestSync.h"
#include "ZelJvmTestThread.h"

namespace {

struct Reports {
    zeltest::Counter count;
    std::vector<std::vector<double>> seen; // written on the polling thread, read after waits
    static void Record(ZelLocationManager *, const ZelLocation *l, void *data)
    {
        auto *r = static_cast<Reports *>(data);
        r->seen.push_back({l->latitude, l->longitude, l->altitude});
        r->count.Add();
    }
};

class LocationManagerJvm : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(zeltest::EnterJvm(&env_, 64, &framed_));
        ASSERT_NO_FATAL_FAILURE(zeltest::BecomeMainThread(env_));
        peer_ = zeltest::CachedClass("com/tesmo/ZelDeviceManager/ZelLocationManager");
        ASSERT_NE(peer_, nullptr);
        Static("reset", "()V");
        period_ = ZelLocationManagerSetPollPeriod_(ZEL_NSECS_PER_SEC / 100);
        ZelLocationManagerPlatformSetHooks_(nullptr);
        ASSERT_TRUE(ZelOsInitialize());
        ASSERT_TRUE(ZelLocationManagerInitialize());
        up_ = true;
    }
    void TearDown() override
    {
        if (up_) ZelLocationManagerUninitialize();
        ZelLocationManagerSetPollPeriod_(period_);
        if (peer_ != nullptr) env_->DeleteGlobalRef(peer_);
        if (framed_) env_->PopLocalFrame(nullptr);
    }
    void Static(const char *name, const char *signature)
    {
        env_->CallStaticVoidMethod(peer_, env_->GetStaticMethodID(peer_, name, signature));
        ASSERT_FALSE(env_->ExceptionCheck());
    }
    int StaticInt(const char *name)
    {
        const int v = env_->CallStaticIntMethod(peer_, env_->GetStaticMethodID(peer_, name, "()I"));
        EXPECT_FALSE(env_->ExceptionCheck());
        return v;
    }
    void Place(double lat, double lon, double alt)
    {
        env_->CallStaticVoidMethod(peer_, env_->GetStaticMethodID(peer_, "place", "(DDD)V"), lat, lon, alt);
        ASSERT_FALSE(env_->ExceptionCheck());
    }
    // Waits (bounded) until the polling thread has polled n times in all.
    bool AwaitPolls(int n)
    {
        const bool ok = env_->CallStaticBooleanMethod(peer_, env_->GetStaticMethodID(peer_, "awaitPolls", "(IJ)Z"), n,
                                                      static_cast<jlong>(30000)) == JNI_TRUE;
        EXPECT_FALSE(env_->ExceptionCheck());
        return ok;
    }

    JNIEnv *env_ = nullptr;
    jclass peer_ = nullptr;
    bool framed_ = false, up_ = false;
    ZelTime period_ = 0;
};

TEST_F(LocationManagerJvm, ChangesAreReportedOnceAndAFirstZeroPollIsNot)
{
    ZelLocationManager r;
    ZelLocationManagerConstruct(&r, nullptr, nullptr);
    Reports reports;
    ASSERT_TRUE(ZelLocationManagerAddListener(&r, Reports::Record, &reports));
    EXPECT_EQ(StaticInt("startCalls"), 1);
    ASSERT_TRUE(AwaitPolls(3));
    EXPECT_EQ(reports.count.Get(), 0) << "the all-zero position is no report";

    Place(47.5, 8.25, 410.0);
    ASSERT_TRUE(reports.count.WaitFor(1));
    const int polled = StaticInt("polls");
    ASSERT_TRUE(AwaitPolls(polled + 3));
    EXPECT_EQ(reports.count.Get(), 1) << "the same position is reported once";
    Place(47.5, 8.25, 411.0);
    ASSERT_TRUE(reports.count.WaitFor(2));
    EXPECT_EQ(reports.seen[0], (std::vector<double>{47.5, 8.25, 410.0}));
    EXPECT_EQ(reports.seen[1], (std::vector<double>{47.5, 8.25, 411.0}));

    // A second registration hears the last position at once; the updates are not started again.
    ZelLocationManager second;
    ZelLocationManagerConstruct(&second, nullptr, nullptr);
    Reports heard;
    ASSERT_TRUE(ZelLocationManagerAddListener(&second, Reports::Record, &heard));
    EXPECT_EQ(heard.count.Get(), 1);
    EXPECT_EQ(StaticInt("startCalls"), 1);
    ZelLocationManagerRemoveListener(&second);

    ZelLocationManagerRemoveListener(&r);
    auto *a = static_cast<ZelLocationManagerAndroid *>(ZelLocationManagerInternalGet_()->platform);
    EXPECT_FALSE(a->threadMade) << "the polling thread was joined";
    EXPECT_EQ(StaticInt("stopCalls"), 1);
    const int after = StaticInt("polls");
    Place(1, 2, 3);
    // Started again, the thread keeps the last polled values: only the new position is reported.
    ASSERT_TRUE(ZelLocationManagerAddListener(&r, Reports::Record, &reports));
    EXPECT_EQ(reports.count.Get(), 3) << "the manager's last location, at once";
    ASSERT_TRUE(reports.count.WaitFor(4));
    EXPECT_EQ(reports.seen[3], (std::vector<double>{1, 2, 3}));
    EXPECT_GT(StaticInt("polls"), after);
    ZelLocationManagerRemoveListener(&r);
}

} // namespace
