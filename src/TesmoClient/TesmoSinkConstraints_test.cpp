// The limits and constraints a rendering slot or a named source asks the resource manager for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TesmoClient/Internal/TesmoSinkConstraints.h"
#include "TesmoClient/TesmoEndpoint.h"
#include "common/ZelLedgerAllocator.h"

namespace {

class TesmoSinkConstraints : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(TesmoEndpointInitialize()); }
    static void TearDownTestSuite() { TesmoEndpointUninitialize(); }
    void SetUp() override { ASSERT_NE(ZelConstraintRegistryGet(), nullptr); }

    struct Made {
        std::string className;
        uintptr_t owner;
        ZelInt64 value;
    };
    static std::vector<Made> Read(const ZelVector_ZelConstraint *v)
    {
        std::vector<Made> made;
        for (ZelSizeT i = 0; i < ZelVector_ZelConstraintSize(v); ++i) {
            const ZelConstraintObject *o = ZelConstraintGetObject(ZelVector_ZelConstraintAt(v, i));
            const ZelString *name = ZelConstraintRegistryGetClassName(ZelConstraintRegistryGet(), o->classKey);
            const std::string text = name != nullptr ? ZelStringCStr(name) : "";
            const bool wide = text.find("FrameInterval") != std::string::npos;
            made.push_back({text, o->owner, wide ? o->value.i64 : static_cast<ZelInt64>(o->value.u32)});
        }
        return made;
    }
};

// The limits of a slot (high frame rate) and of named sources, at the size and rate boundaries.
TEST_F(TesmoSinkConstraints, LimitsHalveSmallSizesAndKeepAFrameRateFloor)
{
    const struct {
        const char *what;
        ZelUint32 width, height;
        ZelInt64 minInterval;
        bool highFrameRate;
        ZelUint32 minWidth, minHeight;
        ZelInt64 maxInterval;
    } cases[] = {
        {"slot 1280x720 at 30 fps", 1280, 720, 33333333, true, 320, 180, 66666666},
        {"named source, low frame rate", 1280, 720, 33333333, false, 320, 180, 1000000000},
        {"640x360 halves", 640, 360, 33333333, true, 320, 180, 66666666},
        {"641x361 still halves", 641, 361, 33333333, true, 320, 180, 66666666},
        {"642x400 takes the fixed minimum", 642, 400, 33333333, true, 320, 180, 66666666},
        {"320x180 halves to 160x90", 320, 180, 33333333, true, 160, 90, 66666666},
        {"5 fps: half the rate is above the floor", 640, 360, 200000000, true, 320, 180, 100000000},
        {"a negative interval halves toward zero and the floor holds", 640, 360, -3, true, 320, 180, 66666666},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const TesmoSinkLimits l = TesmoSinkLimitsCompute_(c.width, c.height, c.minInterval, c.highFrameRate);
        EXPECT_EQ(l.maxWidth, c.width);
        EXPECT_EQ(l.maxHeight, c.height);
        EXPECT_EQ(l.minWidth, c.minWidth);
        EXPECT_EQ(l.minHeight, c.minHeight);
        EXPECT_EQ(l.maxFrameInterval, c.maxInterval);
        EXPECT_EQ(l.minFrameInterval, c.minInterval);
    }
}

// The six constraints in their order, each of its class, value and the caller's tag; a class
// the registry does not know is left out and the others still come.
TEST_F(TesmoSinkConstraints, SixConstraintsComeFromTheRegistryInOrderWithTheTag)
{
    const TesmoSinkLimits l = TesmoSinkLimitsCompute_(1280, 720, 33333333, true);
    ZelVector_ZelConstraint v;
    ZelVector_ZelConstraintConstruct(&v, ZelAllocatorGetDefault());
    ASSERT_TRUE(TesmoSinkLimitsAppendConstraints_(&l, 77, &v));
    const std::vector<Made> expected = {
        {"ZelMaxWidthConstraint", 77, 1280},          {"ZelMinWidthConstraint", 77, 320},
        {"ZelMaxHeightConstraint", 77, 720},          {"ZelMinHeightConstraint", 77, 180},
        {"ZelMaxFrameIntervalConstraint", 77, 66666666}, {"ZelMinFrameIntervalConstraint", 77, 33333333},
    };
    const std::vector<Made> made = Read(&v);
    ASSERT_EQ(made.size(), expected.size());
    for (size_t i = 0; i < made.size(); ++i) {
        SCOPED_TRACE(expected[i].className);
        EXPECT_EQ(made[i].className, expected[i].className);
        EXPECT_EQ(made[i].owner, expected[i].owner);
        EXPECT_EQ(made[i].value, expected[i].value);
    }
    ZelVector_ZelConstraintDestruct(&v);

    // Without the minimum-height class: five, the others unchanged.
    ZelConstraintRegistry *registry = ZelConstraintRegistryGet();
    ZelString name;
    ZelStringConstructCStr(&name, "ZelMinHeightConstraint", ZelAllocatorGetDefault());
    const ZelConstraintInfo info = *ZelConstraintRegistryFind(registry, &name);
    const ZelConstraintCreateFn create = info.create;
    const ZelConstraintDestroyFn destroy = info.destroy;
    ZelStringDestruct(&name);
    ASSERT_TRUE(ZelConstraintRegistryUnregister(registry, "ZelMinHeightConstraint"));
    ZelVector_ZelConstraintConstruct(&v, ZelAllocatorGetDefault());
    EXPECT_TRUE(TesmoSinkLimitsAppendConstraints_(&l, 5, &v));
    std::vector<std::string> names;
    for (const Made &m : Read(&v)) names.push_back(m.className);
    EXPECT_EQ(names, (std::vector<std::string>{"ZelMaxWidthConstraint", "ZelMinWidthConstraint", "ZelMaxHeightConstraint",
                                               "ZelMaxFrameIntervalConstraint", "ZelMinFrameIntervalConstraint"}));
    ZelVector_ZelConstraintDestruct(&v);
    EXPECT_NE(ZelConstraintRegistryRegister(registry, "ZelMinHeightConstraint", create, destroy), 0u);
}

// A constraint that cannot be made fails the whole list, which is left as it was.
TEST_F(TesmoSinkConstraints, ARefusedAllocationLeavesTheListAsItWas)
{
    const TesmoSinkLimits l = TesmoSinkLimitsCompute_(640, 360, 33333333, false);
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelVector_ZelConstraint v;
        ZelVector_ZelConstraintConstruct(&v, ledger);
        const bool ok = TesmoSinkLimitsAppendConstraints_(&l, 1, &v);
        EXPECT_EQ(ZelVector_ZelConstraintSize(&v), ok ? 6u : 0u);
        ZelVector_ZelConstraintDestruct(&v);
    });
    EXPECT_GT(rounds, 0u);
}

// The records a renderer of a slot and one of a named source hand to the resource manager: the
// key, the sink, the tag on the sink and on every constraint, and the limits of each kind.
TEST_F(TesmoSinkConstraints, ASlotAndALowFrameRateSourceGetTheirKeysSinksAndLimits)
{
    ZelAllocator *heap = ZelAllocatorGetDefault();
    ZelVideoSinkConstraints slot;
    ASSERT_TRUE(TesmoVideoSinkConstraintsConstructForSlot(&slot, 640, 360, 33333333, 42, 3, heap));
    EXPECT_EQ(slot.keyKind, static_cast<ZelUint32>(ZEL_VIDEOSINKKEYKIND_Slot));
    EXPECT_EQ(slot.slot, 3);
    EXPECT_STREQ(ZelStringCStr(&slot.sourceId), "SLOT:3");
    EXPECT_EQ(slot.owner, 42u);
    ASSERT_FALSE(ZelSharedPtrIsEmpty(&slot.sink));
    EXPECT_EQ(ZelVideoSinkGetImpl(&slot.sink)->key.slot, 3);
    EXPECT_EQ(ZelVideoSinkGetImpl(&slot.sink)->owner, 42u);
    const std::vector<Made> slotMade = Read(&slot.constraints);
    ASSERT_EQ(slotMade.size(), 6u);
    EXPECT_EQ(slotMade[1].value, 320);      // 640 halves
    EXPECT_EQ(slotMade[4].value, 66666666); // a slot keeps 15 frames a second at worst
    for (const Made &m : slotMade) EXPECT_EQ(m.owner, 42u);

    ZelString id;
    ASSERT_NE(ZelStringConstructCStr(&id, "alice-camera", heap), nullptr);
    ZelVideoSinkConstraints source;
    ASSERT_TRUE(TesmoVideoSinkConstraintsConstructForSource(&source, 1280, 720, 200000000, 7, false, &id, heap));
    EXPECT_EQ(source.keyKind, static_cast<ZelUint32>(ZEL_VIDEOSINKKEYKIND_SourceId));
    EXPECT_EQ(source.slot, -1);
    EXPECT_STREQ(ZelStringCStr(&source.sourceId), "alice-camera");
    const std::vector<Made> sourceMade = Read(&source.constraints);
    ASSERT_EQ(sourceMade.size(), 6u);
    EXPECT_EQ(sourceMade[1].value, 320);
    EXPECT_EQ(sourceMade[3].value, 180);
    EXPECT_EQ(sourceMade[4].value, 1000000000); // a second between frames at worst
    EXPECT_EQ(sourceMade[5].value, 200000000);
    // The slot's key never names the source, even one called "SLOT:3".
    EXPECT_FALSE(ZelVideoSinkKeyMatches(slot.keyKind, &slot.sourceId, slot.slot, source.keyKind, &slot.sourceId, source.slot));
    ZelVideoSinkConstraintsDestruct(&source);
    ZelVideoSinkConstraintsDestruct(&slot);
    ZelStringDestruct(&id);
}

TEST_F(TesmoSinkConstraints, RefusedAllocationsLeaveNoSinkConstraintsBehind)
{
    ZelForEachRefusal([](ZelLedgerAllocator &ledger) {
        ZelVideoSinkConstraints slot;
        if (TesmoVideoSinkConstraintsConstructForSlot(&slot, 640, 360, 33333333, 1, 2, ledger)) ZelVideoSinkConstraintsDestruct(&slot);
        ZelString id;
        if (ZelStringConstructCStr(&id, "s", ledger) == nullptr) return;
        ZelVideoSinkConstraints source;
        if (TesmoVideoSinkConstraintsConstructForSource(&source, 640, 360, 33333333, 1, true, &id, ledger))
            ZelVideoSinkConstraintsDestruct(&source);
        ZelStringDestruct(&id);
    });
}

} // namespace
