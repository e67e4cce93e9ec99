// The location manager's registrations over a scripted platform half: the first registration
// starts the updates and the last removal stops them, a later registration hears the last
// reported location at once (or its own initial one when none was reported), every report
// reaches every registration, and the position is recorded at DEBUG only.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DeviceManager/ZelLocationManager.h"
#include "Os/ZelOs.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"

namespace {

struct ScriptedLocation {
    int creates = 0, destroys = 0, starts = 0, stops = 0;
    static inline ScriptedLocation *self = nullptr;
    static ZelBool Create(ZelLocationManagerInternal *m)
    {
        ++self->creates;
        m->platform = self;
        return true;
    }
    static void Destroy(ZelLocationManagerInternal *m)
    {
        ++self->destroys;
        m->platform = nullptr;
    }
    static ZelBool Start(ZelLocationManagerInternal *)
    {
        ++self->starts;
        return true;
    }
    static ZelBool Stop(ZelLocationManagerInternal *)
    {
        ++self->stops;
        return true;
    }
    static constexpr ZelLocationManagerPlatformHooks kHooks = {Create, Destroy, Start, Stop};
};

struct Positions {
    std::vector<std::vector<double>> seen;
    static void Record(ZelLocationManager *, const ZelLocation *l, void *data)
    {
        static_cast<Positions *>(data)->seen.push_back({l->latitude, l->longitude, l->altitude});
    }
};

class ZelLocationManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ScriptedLocation::self = &platform_;
        previous_ = ZelLocationManagerPlatformSetHooks_(&ScriptedLocation::kHooks);
        ASSERT_TRUE(ZelOsInitialize());
        ASSERT_TRUE(ZelLocationManagerInitialize());
        m_ = ZelLocationManagerInternalGet_();
    }
    void TearDown() override
    {
        ZelLocationManagerUninitialize();
        ZelOsUninitialize();
        ZelLocationManagerPlatformSetHooks_(previous_);
    }
    ScriptedLocation platform_;
    const ZelLocationManagerPlatformHooks *previous_ = nullptr;
    ZelLocationManagerInternal *m_ = nullptr;
};

TEST_F(ZelLocationManagerTest, TheFirstRegistrationStartsAndTheLastRemovalStops)
{
    ZelLocationManager a, b;
    ZelLocationManagerConstruct(&a, nullptr, nullptr);
    const ZelLocation initial = {1.5, -2.5, 30.0};
    ZelLocationManagerConstruct(&b, &initial, nullptr);
    Positions pa, pb;
    ASSERT_TRUE(ZelLocationManagerAddListener(&a, Positions::Record, &pa));
    EXPECT_TRUE(pa.seen.empty()) << "nothing reported and no initial location";
    ASSERT_TRUE(ZelLocationManagerAddListener(&b, Positions::Record, &pb));
    EXPECT_EQ(pb.seen, (std::vector<std::vector<double>>{{1.5, -2.5, 30.0}})) << "its own initial location";
    EXPECT_EQ(platform_.starts, 1);

    ZelLocationManagerInternalNotifyUpdate(m_, 47.5, 8.25, 410.0);
    EXPECT_EQ(pa.seen.size(), 1u);
    EXPECT_EQ(pb.seen.size(), 2u);

    ZelLocationManager c;
    ZelLocationManagerConstruct(&c, &initial, nullptr);
    Positions pc;
    ASSERT_TRUE(ZelLocationManagerAddListener(&c, Positions::Record, &pc));
    EXPECT_EQ(pc.seen, (std::vector<std::vector<double>>{{47.5, 8.25, 410.0}})) << "the last reported location wins";

    ZelLocationManagerRemoveListener(&b);
    ZelLocationManagerRemoveListener(&c);
    EXPECT_EQ(platform_.stops, 0);
    ZelLocationManagerInternalNotifyUpdate(m_, 47.0, 8.0, 400.0);
    EXPECT_EQ(pb.seen.size(), 2u) << "a removed registration hears nothing";
    ZelLocationManagerRemoveListener(&a);
    EXPECT_EQ(platform_.stops, 1);
    EXPECT_EQ(a.internal, nullptr);
}

TEST_F(ZelLocationManagerTest, APositionIsRecordedAtDebugOnly)
{
    ZelLocationManager a;
    ZelLocationManagerConstruct(&a, nullptr, nullptr);
    ASSERT_TRUE(ZelLocationManagerAddListener(&a, nullptr, nullptr));
    {
        ZelLogCapture info("info@ZelLocationManager");
        ZelLocationManagerInternalNotifyUpdate(m_, 47.5, -8.25, 410.4);
        EXPECT_EQ(info.Count("Location update"), 0u);
    }
    {
        ZelLogCapture debug("debug@ZelLocationManager");
        ZelLocationManagerInternalNotifyUpdate(m_, 47.5, -8.25, 410.4);
        ASSERT_EQ(debug.records.size(), 1u);
        EXPECT_EQ(debug.records[0].level, ZelUint(ZEL_LOGLEVEL_DEBUG));
        EXPECT_EQ(debug.records[0].message, "Location update: latitude +47.500000, longitude -8.250000, altitude +410\n");
    }
    ZelLocationManagerRemoveListener(&a);
}

TEST_F(ZelLocationManagerTest, ARefusedRegistrationNodeFailsTheAddAndLeavesNothing)
{
    ZelAllocator *const saved = m_->listAllocator;
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        m_->listAllocator = ledger;
        ZelLocationManager a, b;
        ZelLocationManagerConstruct(&a, nullptr, nullptr);
        ZelLocationManagerConstruct(&b, nullptr, nullptr);
        const bool addedA = ZelLocationManagerAddListener(&a, nullptr, nullptr);
        const bool addedB = ZelLocationManagerAddListener(&b, nullptr, nullptr);
        EXPECT_EQ(m_->count, ZelUint32(addedA) + ZelUint32(addedB));
        if (addedA) ZelLocationManagerRemoveListener(&a);
        if (addedB) ZelLocationManagerRemoveListener(&b);
        m_->listAllocator = saved;
    });
    EXPECT_EQ(platform_.starts, platform_.stops) << "a start whose node was refused is stopped again";
}

} // namespace
