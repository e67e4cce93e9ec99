// Location reports on one thread while registrations come and go on others: a registration is
// never called once its removal has returned, and the list walk never meets a freed node.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "DeviceManager/ZelLocationManager.h"
#include "Os/ZelOs.h"
#include "common/ZelTestSync.h"

namespace {

struct QuietLocation {
    static ZelBool Create(ZelLocationManagerInternal *m)
    {
        m->platform = &m->count;
        return true;
    }
    static void Destroy(ZelLocationManagerInternal *m) { m->platform = nullptr; }
    static ZelBool Start(ZelLocationManagerInternal *) { return true; }
    static ZelBool Stop(ZelLocationManagerInternal *) { return true; }
    static constexpr ZelLocationManagerPlatformHooks kHooks = {Create, Destroy, Start, Stop};
};

struct Watched {
    std::atomic<bool> removed{false};
    std::atomic<int> late{0};
    static void OnLocation(ZelLocationManager *, const ZelLocation *, void *data)
    {
        auto *w = static_cast<Watched *>(data);
        if (w->removed.load()) ++w->late;
    }
};

TEST(ThreadsLocationManager, ARemovedRegistrationIsNeverCalledAgain)
{
    const ZelLocationManagerPlatformHooks *previous = ZelLocationManagerPlatformSetHooks_(&QuietLocation::kHooks);
    ASSERT_TRUE(ZelOsInitialize());
    ASSERT_TRUE(ZelLocationManagerInitialize());
    ZelLocationManagerInternal *m = ZelLocationManagerInternalGet_();
    std::atomic<bool> quit{false};
    std::thread reporter([&] {
        for (int i = 0; !quit.load(); ++i) ZelLocationManagerInternalNotifyUpdate(m, i, -i, i * 2.0);
    });
    zeltest::Counter done;
    auto churn = [&] {
        for (int i = 0; i < 300; ++i) {
            ZelLocationManager r;
            ZelLocationManagerConstruct(&r, nullptr, nullptr);
            Watched w;
            ZelLocationManagerAddListener(&r, Watched::OnLocation, &w);
            ZelLocationManagerRemoveListener(&r);
            w.removed = true;
            ZelLocationManagerDestruct(&r);
            EXPECT_EQ(w.late.load(), 0);
        }
        done.Add();
    };
    std::thread a(churn), b(churn);
    ASSERT_TRUE(done.WaitFor(2));
    a.join();
    b.join();
    quit = true;
    reporter.join();
    EXPECT_EQ(m->count, 0u);
    ZelLocationManagerUninitialize();
    ZelOsUninitialize();
    ZelLocationManagerPlatformSetHooks_(previous);
}

} // namespace
