// The resource manager's model and measurements: the constraint registry, the default operating
// points, the processor score and budgets, the source list's order, the operating-point solver's
// worked cases, the cycle and its processor trigger, and the bandwidth monitors' rules, all on a
// fabricated processor and the virtual clock.
#include "Client/ZelResourceManager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "Client/ZelConstraints.h"
#include "Client/ZelResourceManagerRecords.h"
#include "Os/ZelCallbackGuard.h"
#include "Os/ZelLog.h"
#include "Os/ZelMemory.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelVirtualClock.h"

namespace rm_test {

// ZelTime counts nanoseconds, so one millisecond is 1000000 of them. The clock is advanced in
// multiples of this, while the frame intervals below are written out in plain nanoseconds.
constexpr ZelTime kMs = 1000000;

// Every test holds the module up (its categories and the registry) for its own length only.
struct RmModule : ::testing::Test {
    // A fatal failure here makes gtest skip the test body, yet TearDown still runs, so the
    // uninitialize call also follows an initialize that returned false.
    void SetUp() override { ASSERT_TRUE(ZelResourceManagerInitialize()); }
    void TearDown() override { ZelResourceManagerUninitialize(); }
};
using RmRegistry = RmModule;
using RmRecords = RmModule;
using RmCpuScore = RmModule;
using RmCapabilities = RmModule;
using RmCycle = RmModule;
using RmBandwidth = RmModule;

// A processor record of the test's own making; its counters are a script.
struct FakeProcessor {
    ZelProcessorInfo info{};
    // The counters are running totals, not per-sample amounts: a usage figure comes from the
    // difference between two neighbouring entries.
    std::vector<ZelProcessorCpuTimes> script;
    // Index of the next entry to hand out. Since each successful read moves it by one, a test can
    // also use it to count how often the processor was sampled.
    std::size_t next = 0;
    FakeProcessor(ZelUint arch, ZelUint vendor, ZelUint model, ZelUint mhz, ZelUint cores, bool neon = false, bool ht = false)
    {
        info.architecture = arch;
        info.vendor = vendor;
        info.model = model;
        info.mhz = mhz;
        info.logicalCores = cores;
        info.hasNeon = neon;
        info.hasHtt = ht;
        // The lambda captures nothing, because it has to convert to the plain function pointer in
        // the record. It finds its object through the context value instead.
        info.getCpuTimes = [](const ZelProcessorInfo *, ZelProcessorCpuTimes *sample, ZelUintPtr context) -> ZelBool {
            auto *self = reinterpret_cast<FakeProcessor *>(context);
            // A script that has run out reports a failed read and leaves the sample untouched, so
            // a test must queue at least as many entries as it expects reads.
            if (self->next >= self->script.size()) return false;
            *sample = self->script[self->next++];
            return true;
        };
        // The context is this object's address. A copy would still point at the original, so an
        // object whose times are read must be built in place, as initialization straight from
        // Haswell2000x4() does, and must outlive every read.
        info.timesContext = reinterpret_cast<ZelUintPtr>(this);
    }
    // `count` samples each `busy` percent busy over the last one.
    void Busy(int count, ZelUint64 busy)
    {
        // Continuing from the last entry keeps the totals rising over several calls. An empty
        // script starts at zero, and since the step is added before the push, the first entry is
        // {5, 100} for 95 percent and already reads as 95 when measured from zero.
        ZelProcessorCpuTimes t = script.empty() ? ZelProcessorCpuTimes{0, 0} : script.back();
        for (int i = 0; i < count; ++i) {
            t.idle += 100 - busy;
            t.total += 100;
            script.push_back(t);
        }
    }
};

// The processor most tests share. Its score is 2000 MHz x 4 cores x 30/4 = 60000, the number from
// which the expected pixel budgets below are worked out.
FakeProcessor Haswell2000x4() { return FakeProcessor(ZEL_PROCESSOR_ARCH_X86_64, ZEL_PROCESSOR_VENDOR_INTEL, 23, 2000, 4, false, true); }

// ---- constraint registry ----

TEST_F(RmRegistry, NineClassesInOrderThenDuplicatesRefused)
{
    // This is the registry the module itself set up, not one made by the test, so the check covers
    // the classes registered by ZelResourceManagerInitialize.
    ZelConstraintRegistry *r = ZelConstraintRegistryGet();
    ASSERT_NE(r, nullptr);
    // Position in this list plus one is the class key, so the order is part of the expectation: a
    // class registered earlier or later would shift the keys of those behind it.
    const char *names[] = {"ZelMinWidthConstraint",         "ZelMaxWidthConstraint",         "ZelMinHeightConstraint",
                           "ZelMaxHeightConstraint",        "ZelMinFrameIntervalConstraint", "ZelMaxFrameIntervalConstraint",
                           "ZelDecodePixelRateConstraint",  "ZelPreferenceConstraint",       "ZelBitrateConstraint"};
    for (ZelUint32 key = 1; key <= 9; ++key) {
        const ZelString *name = ZelConstraintRegistryGetClassName(r, key);
        ASSERT_NE(name, nullptr) << key;
        EXPECT_STREQ(ZelStringCStr(name), names[key - 1]);
    }
    // Keys start at 1 and the next free one is 10, so looking up 10 finds no class and gives null
    // instead of a name.
    EXPECT_EQ(ZelConstraintRegistryGetClassName(r, 10), nullptr);
    EXPECT_EQ(r->nextKey, 10u);
    // Classes lie in registration order, so index 8 holds key 9.
    const ZelConstraintInfo *bitrate = &r->classes.begin[8];
    // The name alone decides what a duplicate is. The refusal returns 0, which is never a valid
    // key, and uses up neither a key nor a place in the list, as the next two checks show.
    EXPECT_EQ(ZelConstraintRegistryRegister(r, "ZelBitrateConstraint", bitrate->create, bitrate->destroy), 0u);
    EXPECT_EQ(r->nextKey, 10u);
    EXPECT_EQ(ZelVector_ZelConstraintInfoSize(&r->classes), 9u);
    // The bit-rate class makes the same constraints as the pixel-rate class.
    EXPECT_EQ(bitrate->create, r->classes.begin[6].create);
}

TEST_F(RmRegistry, CreatedByNameTheVectorHoldsTheOnlyUse)
{
    ZelConstraintRegistry *r = ZelConstraintRegistryGet();
    ZelVector_ZelConstraint v;
    ZelVector_ZelConstraintConstruct(&v, ZelAllocatorGetDefault());
    const float pref = 0.7f;
    const ZelInt64 interval = 33333333;
    // The value travels as an untyped pointer together with the setter that knows its type. The
    // two must agree: a float goes with ZelConstraintSetFloat and a 64-bit interval with
    // ZelConstraintSetInt64.
    ASSERT_TRUE(ZelConstraintRegistryCreate(r, "ZelPreferenceConstraint", 42, ZelConstraintSetFloat, &pref, &v));
    ASSERT_TRUE(ZelConstraintRegistryCreate(r, "ZelMinFrameIntervalConstraint", 42, ZelConstraintSetInt64, &interval, &v));
    // An unknown class name appends nothing, so the size checked next is still 2.
    EXPECT_FALSE(ZelConstraintRegistryCreate(r, "NoSuchConstraint", 42, ZelConstraintSetFloat, &pref, &v));
    ASSERT_EQ(ZelVector_ZelConstraintSize(&v), 2u);
    const ZelConstraintObject *a = ZelConstraintGetObject(&v.begin[0]);
    // A count of 1 shows that creation kept no reference of its own. `a` is a plain pointer and
    // does not count, so it is valid only while the vector holds the constraint.
    EXPECT_EQ(ZelSharedPtrGetUseCount(&v.begin[0]), 1);
    // 8 is the key of ZelPreferenceConstraint, the eighth name in the registry's order.
    EXPECT_EQ(a->classKey, 8u);
    EXPECT_EQ(a->kind, ZEL_CONSTRAINT_KIND);
    EXPECT_EQ(a->owner, 42u);
    EXPECT_FLOAT_EQ(a->value.f32, 0.7f);
    EXPECT_EQ(ZelConstraintGetObject(&v.begin[1])->value.i64, 33333333);
    // Instance numbers count per class.
    ASSERT_TRUE(ZelConstraintRegistryCreate(r, "ZelPreferenceConstraint", 7, ZelConstraintSetFloat, &pref, &v));
    // The frame interval constraint made between the two preference constraints did not move this
    // counter, so the difference is exactly 1. Reading `a` after the append is fine because it
    // points to the object, not to the handle inside the vector's storage.
    EXPECT_EQ(ZelConstraintGetObject(&v.begin[2])->instanceNumber, a->instanceNumber + 1);
    ZelVector_ZelConstraintDestruct(&v);
}

// A factory that makes nothing. It suits tests that look only at names and keys and never create a
// constraint.
ZelConstraint *NoCreate(ZelUint32, ZelUint32, uintptr_t, ZelAllocator *) { return nullptr; }
// The destroy callback is a plain function pointer without a context argument, so its calls have
// to be counted in a global.
int gDestroyed = 0;
void CountDestroy(ZelConstraint *, ZelAllocator *) { ++gDestroyed; }

TEST_F(RmRegistry, KeysAreNeverReusedAndAGoneClassDestroysNothing)
{
    gDestroyed = 0; // the test may run again in one program
    // Declared before the registry, so the allocator is still there when the registry's list and
    // names are given back at the end.
    ZelLedgerAllocator ledger;
    ZelConstraintRegistry r{};
    ZelVector_ZelConstraintInfoConstruct(&r.classes, ledger);
    // A registry built by hand must start at key 1, since registration returns 0 to mean refused.
    r.nextKey = 1;
    r.allocator = ledger;
    EXPECT_EQ(ZelConstraintRegistryRegister(&r, "A", NoCreate, CountDestroy), 1u);
    EXPECT_EQ(ZelConstraintRegistryRegister(&r, "B", NoCreate, CountDestroy), 2u);
    EXPECT_TRUE(ZelConstraintRegistryUnregister(&r, "A"));
    // Removing a name that was never registered counts as success: afterwards it is not
    // registered, which is all the caller asked for.
    EXPECT_TRUE(ZelConstraintRegistryUnregister(&r, "unknown"));
    // The name is free again but its old key is not: "A" had 1, "B" has 2, so the second "A" gets
    // 3. Constraints made under the first "A" therefore cannot be taken for the new class's.
    EXPECT_EQ(ZelConstraintRegistryRegister(&r, "A", NoCreate, CountDestroy), 3u);
    ZelConstraintObject object{};
    object.classKey = 1; // the key the first "A" had
    ZelConstraint handle{};
    handle.object = &object;
    // The destroy function is found through the key stored in the object. Key 1 belongs to no
    // class any more, so nothing is called, even though a class named "A" exists under key 3.
    ZelConstraintRegistryDestroyConstraint(&r, &handle);
    EXPECT_EQ(gDestroyed, 0);
    object.classKey = 3;
    ZelConstraintRegistryDestroyConstraint(&r, &handle);
    EXPECT_EQ(gDestroyed, 1);
    // A refused copy of the name registers nothing.
    ledger.refuseAll();
    EXPECT_EQ(ZelConstraintRegistryRegister(&r, "C", NoCreate, CountDestroy), 0u);
    // Unregistering fails under a refusing allocator too, although "B" is registered. False here
    // means the work could not be done, unlike the unknown name above, which gave true.
    EXPECT_FALSE(ZelConstraintRegistryUnregister(&r, "B"));
    ledger.refuseNone();
    // Three registrations went through, starting at 1, so the next key is 4. The refused "C" did
    // not consume one.
    EXPECT_EQ(r.nextKey, 4u);
    ZelVector_ZelConstraintInfoDestruct(&r.classes);
}

// Registering, creating and unregistering on a refusing allocator: a refused step registers or
// appends nothing, and whatever was made comes back.
TEST_F(RmRegistry, EveryRefusedAllocationOfTheRegistryLeavesNothingBehind)
{
    // The lookup takes a ZelString, so a temporary one is built and released again. The entry
    // found belongs to the registry and does not depend on it.
    ZelString name;
    ASSERT_NE(ZelStringConstructCStr(&name, "ZelMaxWidthConstraint", ZelAllocatorGetDefault()), nullptr);
    const ZelConstraintInfo *real = ZelConstraintRegistryFind(ZelConstraintRegistryGet(), &name);
    ZelStringDestruct(&name);
    ASSERT_NE(real, nullptr);
    // Only the two function pointers are taken over, so that the private registries below make
    // genuine constraints instead of using the stubs above.
    const ZelConstraintCreateFn create = real->create;
    const ZelConstraintDestroyFn destroy = real->destroy;
    // The body has to run to its end whichever allocation is refused, so it uses EXPECT and plain
    // conditions. All that it builds takes its memory from the round's ledger.
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelConstraintRegistry r{};
        ZelVector_ZelConstraintInfoConstruct(&r.classes, ledger);
        r.nextKey = 1;
        r.allocator = ledger;
        const ZelUint32 a = ZelConstraintRegistryRegister(&r, "A", create, destroy);
        const ZelUint32 b = ZelConstraintRegistryRegister(&r, "B", create, destroy);
        // A key of 0 marks a refused registration, so the list must hold as many entries as there
        // are nonzero keys: if "A" is refused and "B" accepted, the size is 1.
        EXPECT_EQ(ZelVector_ZelConstraintInfoSize(&r.classes), ZelSizeT((a != 0) + (b != 0)));
        ZelVector_ZelConstraint v;
        ZelVector_ZelConstraintConstruct(&v, ledger);
        const ZelUint32 value = 7;
        // In some rounds "B" was itself refused, and creating then fails because the class is
        // unknown. Either cause must leave the vector empty, so the size is tied to the result
        // alone.
        const bool made = ZelConstraintRegistryCreate(&r, "B", 3, ZelConstraintSetUint32, &value, &v);
        EXPECT_EQ(ZelVector_ZelConstraintSize(&v), made ? 1u : 0u);
        if (made) EXPECT_EQ(ZelConstraintGetObject(v.begin)->value.u32, 7u);
        (void)ZelConstraintRegistryUnregister(&r, "A");
        ZelVector_ZelConstraintDestruct(&v);
        ZelVector_ZelConstraintInfoDestruct(&r.classes);
    });
    // Guards the test itself: if the body hardly allocated, few refusals would have been tried and
    // the rounds would prove little.
    EXPECT_GT(rounds, 3u);
}

// ---- records ----

TEST_F(RmRecords, DefaultOperatingPointListsBySizeAndEnds)
{
    // With no parameter block given, the set is built on default parameters and fills the three
    // operating point lists by itself.
    ZelResourceConstraints c;
    ASSERT_NE(ZelResourceConstraintsConstruct(&c, nullptr, ZelAllocatorGetDefault()), nullptr);
    // The sizes follow from four rates per height. Heights run from 180 in steps of 90: 23 of them
    // up to 2160 give 92 points, while the wide list has 11 up to 1080 plus 2160, so 12 x 4 = 48.
    struct Case {
        const ZelVector_ZelVideoSourceCapabilityOperatingPoint *list;
        std::size_t size;
        ZelVideoSourceCapabilityOperatingPoint first, last;
    } cases[] = {
        {&c.operatingPoints16x9, 48, {320, 180, 33333333}, {3840, 2160, 142857142}},
        {&c.operatingPoints4x3, 92, {240, 180, 33333333}, {2880, 2160, 142857142}},
        {&c.operatingPoints1x1, 92, {180, 180, 33333333}, {2160, 2160, 142857142}},
    };
    for (const Case &k : cases) {
        // This check is fatal because the lines after it read the first and last element, which an
        // empty list would not have.
        ASSERT_EQ(ZelVector_ZelVideoSourceCapabilityOperatingPointSize(k.list), k.size);
        const auto &f = k.list->begin[0];
        // `end` points one past the last element, so index -1 is the last point: the greatest
        // height at the slowest rate.
        const auto &l = k.list->end[-1];
        EXPECT_EQ(f.width, k.first.width);
        EXPECT_EQ(f.height, k.first.height);
        EXPECT_EQ(f.frameInterval, k.first.frameInterval);
        EXPECT_EQ(l.width, k.last.width);
        EXPECT_EQ(l.height, k.last.height);
        EXPECT_EQ(l.frameInterval, k.last.frameInterval);
    }
    // 16:9 skips the heights between 1080 and 2160; its rates are 30, 15, 10 and 7 per height.
    std::vector<ZelUint32> widths;
    for (const auto *p = c.operatingPoints16x9.begin; p != c.operatingPoints16x9.end; ++p) {
        EXPECT_TRUE(p->height <= 1080 || p->height >= 2160) << p->height;
        // The four rates of one height lie next to each other, so comparing with the last width
        // kept is enough to collect each width once.
        if (widths.empty() || widths.back() != p->width) widths.push_back(p->width);
    }
    EXPECT_EQ(widths, (std::vector<ZelUint32>{320, 480, 640, 800, 960, 1120, 1280, 1440, 1600, 1760, 1920, 3840}));
    // Each interval is one second in nanoseconds divided by the rate and cut off, not rounded:
    // 1000000000 / 15 gives 66666666 and 1000000000 / 7 gives 142857142.
    const ZelInt64 rates[] = {33333333, 66666666, 100000000, 142857142};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(c.operatingPoints16x9.begin[i].frameInterval, rates[i]);
    ZelResourceConstraintsDestruct(&c);
}

// Every constructor and copy of the records, and a whole populated model copied, on a refusing
// allocator: a refused step gives back everything it took (the ledger checks at each round).
TEST_F(RmRecords, EveryRefusedAllocationLeavesNothingBehind)
{
    const std::size_t rounds = ZelForEachRefusal([](ZelLedgerAllocator &ledger) {
        ZelResourceManager rm;
        // A refused construction has already given back what it took, so there is nothing to
        // destruct. The same holds for each construct in this body: destruct follows success only.
        if (ZelResourceManagerConstruct(&rm, true, nullptr, nullptr, nullptr, ledger) == nullptr) return;
        ZelResourceManagerParameters params;
        ZelResourceManagerParametersConstructDefault(&params);
        ZelResourceConstraints own;
        if (ZelResourceConstraintsConstruct(&own, &params, ledger) != nullptr) ZelResourceConstraintsDestruct(&own);
        ZelVideoSourceConstraints s;
        if (ZelVideoSourceConstraintsConstruct(&s, "cam", ledger) != nullptr) {
            (void)ZelBitSetSet(&s.presence, ZEL_VSC_Preference);
            // The range list is only an input for the capability. It stays the test's own and is
            // destructed separately, whether or not the capability could be built.
            ZelVector_ZelTimeRange ranges;
            ZelVector_ZelTimeRangeConstruct(&ranges, ledger);
            // A range names its longest interval first: 200 ms down to 33.3 ms, that is 5 to 30
            // frames per second.
            const ZelTimeRange range = {200000000, 33333333};
            (void)ZelVector_ZelTimeRangePushBack(&ranges, &range);
            ZelVideoSourceCapability cap;
            if (ZelVideoSourceCapabilityConstruct(&cap, 640, 480, &ranges) != nullptr) {
                ZelVideoSourceCapability copy;
                if (ZelVideoSourceCapabilityConstructCopy(&copy, &cap) != nullptr) ZelVideoSourceCapabilityDestruct(&copy);
                // The presence bit may be set only once the list really has its entry. Setting it
                // after a refused append would announce capabilities that are not there.
                if (ZelVector_ZelVideoSourceCapabilityPushBack(&s.capabilities, &cap)) (void)ZelBitSetSet(&s.presence, ZEL_VSC_Capabilities);
                ZelVideoSourceCapabilityDestruct(&cap);
            }
            ZelVector_ZelTimeRangeDestruct(&ranges);
            ZelVideoSourceConstraints copy;
            if (ZelVideoSourceConstraintsConstructCopy(&copy, &s) != nullptr) ZelVideoSourceConstraintsDestruct(&copy);
            (void)ZelResourceManagerConstraintsAddVideoSourceConstraints(&rm.constraints, &s);
            // The model received a copy or nothing, so the local record is released in both cases.
            ZelVideoSourceConstraintsDestruct(&s);
        }
        ZelAudioSourceConstraints a;
        if (ZelAudioSourceConstraintsConstruct(&a, "mic", ledger) != nullptr) {
            const ZelAudioSourceCapability format = {16000, 20000, 1, 16};
            (void)ZelVector_ZelAudioSourceCapabilityPushBack(&a.capabilities, &format);
            ZelAudioSourceConstraints copy;
            if (ZelAudioSourceConstraintsConstructCopy(&copy, &a) != nullptr) ZelAudioSourceConstraintsDestruct(&copy);
            (void)ZelVector_ZelAudioSourceConstraintsPushBack(&rm.constraints.audioSourceConstraints, &a); // a copy
            ZelAudioSourceConstraintsDestruct(&a);
        }
        // The key is filled in two steps: kind and slot at once, the id only through the string
        // constructor. The string may be destructed only if that constructor succeeded, hence the
        // nesting.
        ZelVideoSinkKey key{ZEL_VIDEOSINKKEYKIND_Slot, {}, 2};
        if (ZelStringConstructCStr(&key.sourceId, "SLOT:2", ledger) != nullptr) {
            ZelVideoSinkConstraints sink;
            if (ZelVideoSinkConstraintsConstruct(&sink, &key, 5, ledger) != nullptr) {
                const float pref = 0.7f;
                (void)ZelConstraintRegistryCreate(ZelConstraintRegistryGet(), "ZelPreferenceConstraint", 5, ZelConstraintSetFloat, &pref,
                                                  &sink.constraints);
                ZelVideoSinkConstraints copy;
                if (ZelVideoSinkConstraintsConstructCopy(&copy, &sink) != nullptr) ZelVideoSinkConstraintsDestruct(&copy);
                (void)ZelResourceManagerConstraintsUpdateVideoSinkConstraints(&rm.constraints, &sink, nullptr);
                // A decode set takes the same sink as the model above, so the sink's contents are
                // copied along a second path with its own points of refusal.
                ZelVideoDecodeConstraints set;
                if (ZelVideoDecodeConstraintsConstruct(&set, ledger) != nullptr) {
                    (void)ZelVideoDecodeConstraintsAddSinkConstraints(&set, &sink);
                    ZelVideoDecodeConstraintsDestruct(&set);
                }
                ZelVideoSinkConstraintsDestruct(&sink);
            }
            ZelStringDestruct(&key.sourceId);
        }
        ZelResourceConstraints copySet;
        if (ZelResourceConstraintsConstructCopy(&copySet, &rm.constraints) != nullptr) ZelResourceConstraintsDestruct(&copySet);
        // The whole model as another resource manager's start.
        ZelResourceManager other;
        // `rm` is still alive here because its constraints serve as the source of the copy. It is
        // destructed last, after the second manager.
        if (ZelResourceManagerConstruct(&other, true, &params, &rm.constraints, nullptr, ledger) != nullptr) ZelResourceManagerDestruct(&other);
        ZelResourceManagerDestruct(&rm);
    });
    // One round per step would be far more than 20 for this body, so a smaller number would mean
    // that an early refusal had cut the later steps off in every round.
    EXPECT_GT(rounds, 20u);
}

TEST_F(RmRecords, SourcesSortByPreferenceAndADuplicateIsRefused)
{
    ZelResourceConstraints c;
    ASSERT_NE(ZelResourceConstraintsConstruct(&c, nullptr, ZelAllocatorGetDefault()), nullptr);
    // The entries are added in mixed order, with one equal pair and one without a preference, so
    // neither insertion order nor order by id could pass for the expected result.
    const struct {
        const char *id;
        int preference; // -1 absent
    } in[] = {{"two", 2}, {"nine", 9}, {"absent", -1}, {"nine2", 9}};
    for (const auto &e : in) {
        ZelVideoSourceConstraints s;
        ASSERT_NE(ZelVideoSourceConstraintsConstruct(&s, e.id, ZelAllocatorGetDefault()), nullptr);
        if (e.preference >= 0) {
            s.preference.dynamic = ZelUint32(e.preference);
            // An optional value has two neighbouring presence bits: the named one for its fixed
            // slot and the next for its dynamic slot. The value was stored in the dynamic slot, so
            // the bit is the name plus 1.
            ASSERT_TRUE(ZelBitSetSet(&s.presence, ZEL_VSC_Preference + 1));
        }
        EXPECT_TRUE(ZelResourceManagerConstraintsAddVideoSourceConstraints(&c, &s));
        ZelVideoSourceConstraintsDestruct(&s);
    }
    std::vector<ZelUint32> order;
    for (const auto *s = c.videoSourceConstraints.begin; s != c.videoSourceConstraints.end; ++s)
        order.push_back(ZelVideoSourceConstraintsGetPreference(s));
    // The source without a preference counts as 5 and lands between 9 and 2. Equal preferences are
    // allowed, and both 9s stay in the list.
    EXPECT_EQ(order, (std::vector<ZelUint32>{9, 9, 5, 2}));
    // Adding the first source sets the list's presence bit. The test never sets it itself.
    EXPECT_TRUE(ZelBitSetTest(&c.presence, ZEL_RC_VideoSourceConstraints));

    ZelLogCapture log("warning@ZelResourceManager");
    ZelVideoSourceConstraints dup;
    ASSERT_NE(ZelVideoSourceConstraintsConstruct(&dup, "absent", ZelAllocatorGetDefault()), nullptr);
    // The source id alone makes a duplicate. The record is refused rather than merged, and the
    // list keeps its 4 entries.
    EXPECT_FALSE(ZelResourceManagerConstraintsAddVideoSourceConstraints(&c, &dup));
    EXPECT_EQ(log.Count("Duplicate video source constraint for source absent"), 1u);
    EXPECT_EQ(ZelVector_ZelVideoSourceConstraintsSize(&c.videoSourceConstraints), 4u);
    ZelVideoSourceConstraintsDestruct(&dup);
    ZelResourceConstraintsDestruct(&c);
}

TEST_F(RmRecords, TheEffectiveValueIsTheSmallerPresentSlot)
{
    ZelVideoSourceConstraints s;
    ASSERT_NE(ZelVideoSourceConstraintsConstruct(&s, "cam", ZelAllocatorGetDefault()), nullptr);
    // The first number is the fixed slot and the second the dynamic one. Both are stored now, but
    // neither counts until its presence bit is set.
    s.maxWidth = {1280, 640};
    ZelUint32 v = 0;
    // Without a presence bit the getter returns false, even though both slots hold numbers.
    // Callers must look at the result before using the output.
    EXPECT_FALSE(ZelVideoSourceConstraintsGetU32(&s, &s.maxWidth, ZEL_VSC_MaxWidth, &v));
    ASSERT_TRUE(ZelBitSetSet(&s.presence, ZEL_VSC_MaxWidth));
    EXPECT_TRUE(ZelVideoSourceConstraintsGetU32(&s, &s.maxWidth, ZEL_VSC_MaxWidth, &v));
    EXPECT_EQ(v, 1280u);
    ASSERT_TRUE(ZelBitSetSet(&s.presence, ZEL_VSC_MaxWidth + 1));
    // With both bits set the smaller slot wins: min(1280, 640) = 640.
    EXPECT_TRUE(ZelVideoSourceConstraintsGetU32(&s, &s.maxWidth, ZEL_VSC_MaxWidth, &v));
    EXPECT_EQ(v, 640u);
    ASSERT_TRUE(ZelBitSetReset(&s.presence, ZEL_VSC_MaxWidth));
    s.maxWidth.dynamic = 2000;
    // Only the dynamic bit is left, so 2000 is returned although the fixed slot still holds the
    // smaller 1280. An absent slot takes no part in the minimum.
    EXPECT_TRUE(ZelVideoSourceConstraintsGetU32(&s, &s.maxWidth, ZEL_VSC_MaxWidth, &v));
    EXPECT_EQ(v, 2000u);
    ZelVideoSourceConstraintsDestruct(&s);
}

// Sink constraints keyed by slot, each with its preference constraints (none, 0.7, 0.2, 0.9 and
// then a second 0.3 beside the 0.9): they sort by the largest preference and 0.5, highest first;
// a replacement of equal preference keeps the order; removal closes the sink's gate, an unknown
// key is reported, and the last removal clears the list's presence bit.
TEST_F(RmRecords, SinksSortByPreferenceAndAreReplacedAndRemovedByKey)
{
    ZelResourceConstraints c;
    ASSERT_NE(ZelResourceConstraintsConstruct(&c, nullptr, ZelAllocatorGetDefault()), nullptr);
    ZelConstraintRegistry *r = ZelConstraintRegistryGet();
    // The gtest ASSERT macros return from the enclosing function and so need a void one. That is
    // why the record comes back through a pointer instead of as the result.
    auto sinkOf = [&](ZelInt32 slot, std::vector<float> prefs, ZelVideoSinkConstraints *out) {
        ZelVideoSinkKey key{ZEL_VIDEOSINKKEYKIND_Slot, {}, slot};
        ASSERT_NE(ZelStringConstructCStr(&key.sourceId, ("SLOT:" + std::to_string(slot)).c_str(), ZelAllocatorGetDefault()), nullptr);
        ASSERT_NE(ZelVideoSinkConstraintsConstruct(out, &key, 9, ZelAllocatorGetDefault()), nullptr);
        // The sink record has its own copy of the id by now, so the key's string can go.
        ZelStringDestruct(&key.sourceId);
        for (float p : prefs) ASSERT_TRUE(ZelConstraintRegistryCreate(r, "ZelPreferenceConstraint", 9, ZelConstraintSetFloat, &p, &out->constraints));
    };
    auto update = [&](ZelInt32 slot, std::vector<float> prefs) {
        ZelVideoSinkConstraints s;
        sinkOf(slot, prefs, &s);
        // Set by the update call: true when the key was new to the list, false when an entry with
        // that key was replaced.
        ZelBool added = false;
        EXPECT_TRUE(ZelResourceManagerConstraintsUpdateVideoSinkConstraints(&c, &s, &added));
        // The list keeps its own copy of the record, so the local one is destructed at the end of
        // each update.
        ZelVideoSinkConstraintsDestruct(&s);
        return bool(added);
    };
    auto slots = [&] {
        std::vector<ZelInt32> v;
        for (const auto *s = c.videoSinkConstraints.begin; s != c.videoSinkConstraints.end; ++s) v.push_back(s->slot);
        return v;
    };
    EXPECT_TRUE(update(0, {}));
    EXPECT_TRUE(update(1, {0.7f}));
    EXPECT_TRUE(update(2, {0.2f}));
    // Two preferences on one sink: the larger, 0.9, decides, and the order in which they were
    // attached does not matter.
    EXPECT_TRUE(update(3, {0.3f, 0.9f}));
    EXPECT_TRUE(ZelBitSetTest(&c.presence, ZEL_RC_VideoSinkConstraints));
    std::vector<ZelInt32> order = slots();
    ASSERT_EQ(order.size(), 4u);
    // Only the first two places are fixed. Slots 0 and 2 both count as 0.5, and the test leaves
    // open which of them comes first.
    EXPECT_EQ(order[0], 3);
    EXPECT_EQ(order[1], 1);
    std::vector<float> prefs;
    for (const auto *s = c.videoSinkConstraints.begin; s != c.videoSinkConstraints.end; ++s) prefs.push_back(ZelVideoSinkConstraintsGetPreference(s));
    // 0.5 is the floor: slot 2 asked for 0.2 and gets max(0.2, 0.5), slot 0 asked for nothing and
    // gets the same. The floats pass through unchanged, so exact comparison works.
    EXPECT_EQ(prefs, (std::vector<float>{0.9f, 0.7f, 0.5f, 0.5f}));
    // The same preference again: replaced in place.
    EXPECT_FALSE(update(2, {0.1f}));
    // 0.1 also lies under the floor, so the effective preference of slot 2 is still 0.5 and
    // nothing has to move.
    EXPECT_EQ(slots(), order);
    // A raised preference moves the sink to the front.
    EXPECT_FALSE(update(0, {1.5f}));
    EXPECT_EQ(slots().front(), 0);

    ZelVideoSinkConstraints *first = c.videoSinkConstraints.begin;
    ZelVideoSink sink;
    // This copy shares its implementation with the sink in the list. It keeps the gate reachable
    // after the list's entry is gone, which is what the check after the removal needs.
    ASSERT_NE(ZelVideoSinkConstructCopy(&sink, &first->sink), nullptr);
    ZelVideoSinkKey zero{ZEL_VIDEOSINKKEYKIND_Slot, {}, 0};
    ASSERT_NE(ZelStringConstructCStr(&zero.sourceId, "SLOT:0", ZelAllocatorGetDefault()), nullptr);
    ZelLogCapture log("warning@ZelResourceManager");
    // First shows that the gate is open while the sink is listed, since otherwise the refusal
    // after the removal would prove nothing. Each successful enter must be paired with a leave,
    // which follows at once.
    EXPECT_TRUE(ZelCallbackGateEnter(&ZelVideoSinkGetImpl(&sink)->gate));
    ZelCallbackGateLeave(&ZelVideoSinkGetImpl(&sink)->gate);
    EXPECT_TRUE(ZelResourceManagerConstraintsRemoveVideoSinkConstraints(&c, &zero));
    EXPECT_FALSE(ZelCallbackGateEnter(&ZelVideoSinkGetImpl(&sink)->gate)); // no later call reaches its renderer
    // The second removal of the same key finds nothing. It returns false with one warning and
    // leaves the other sinks alone.
    EXPECT_FALSE(ZelResourceManagerConstraintsRemoveVideoSinkConstraints(&c, &zero));
    EXPECT_EQ(log.Count("Video sink constraint for source SLOT:0 not found when removing"), 1u);
    // A key by source id never names a slot's sink, whatever its text.
    ZelVideoSinkKey byId{ZEL_VIDEOSINKKEYKIND_SourceId, {}, 1};
    ASSERT_NE(ZelStringConstructCStr(&byId.sourceId, "SLOT:1", ZelAllocatorGetDefault()), nullptr);
    EXPECT_FALSE(ZelResourceManagerConstraintsRemoveVideoSinkConstraints(&c, &byId));
    // Only the slot number is changed, while the key's text remains "SLOT:0". The removals still
    // find their sinks because slot keys are compared by number alone.
    for (ZelInt32 slot : {1, 2, 3}) {
        zero.slot = slot;
        // Tested before each removal: the bit must stay set as long as even one sink is left, and
        // goes only with the last, as checked after the loop.
        EXPECT_TRUE(ZelBitSetTest(&c.presence, ZEL_RC_VideoSinkConstraints));
        EXPECT_TRUE(ZelResourceManagerConstraintsRemoveVideoSinkConstraints(&c, &zero)) << slot;
    }
    EXPECT_FALSE(ZelBitSetTest(&c.presence, ZEL_RC_VideoSinkConstraints));
    ZelStringDestruct(&byId.sourceId);
    ZelStringDestruct(&zero.sourceId);
    ZelVideoSinkDestruct(&sink);
    ZelResourceConstraintsDestruct(&c);
}

TEST_F(RmRecords, SinkKeysMatchByKindThenSlotOrId)
{
    ZelString a, b;
    ASSERT_NE(ZelStringConstructCStr(&a, "a", ZelAllocatorGetDefault()), nullptr);
    ASSERT_NE(ZelStringConstructCStr(&b, "b", ZelAllocatorGetDefault()), nullptr);
    // Kind 1 compares the ids and kind 2 the slots. Each row lets the ignored field differ or
    // agree on purpose, so a comparison that looked at both fields would fail.
    const struct {
        ZelUint32 kindA;
        const ZelString *idA;
        ZelInt32 slotA;
        ZelUint32 kindB;
        const ZelString *idB;
        ZelInt32 slotB;
        bool match;
    } cases[] = {
        {2, &a, 3, 2, &b, 3, true},   // slots equal, ids ignored
        {2, &a, 3, 2, &a, 4, false},  // slots differ
        {1, &a, -1, 1, &a, 7, true},  // ids equal, slots ignored
        {1, &a, -1, 1, &b, -1, false},
        {2, &a, 3, 1, &a, 3, false},  // kinds differ
        {3, &a, 3, 3, &a, 3, false},  // no other kind ever matches
        {0, &a, 0, 0, &a, 0, false},
    };
    for (const auto &k : cases)
        EXPECT_EQ(bool(ZelVideoSinkKeyMatches(k.kindA, k.idA, k.slotA, k.kindB, k.idB, k.slotB)), k.match)
            << k.kindA << "/" << k.slotA << " " << k.kindB << "/" << k.slotB;
    ZelStringDestruct(&a);
    ZelStringDestruct(&b);
}

// The class filter and the readable form of a sink's constraints: one of each class it names, one
// of a class it has no text for, and a zero interval (no frame rate: 0 fps).
TEST_F(RmRecords, ASinksConstraintsByClassAndInReadableForm)
{
    // The readable text lists constraints in the order they were attached, so the order of the
    // create calls below is the order in the expected string.
    ZelConstraintRegistry *r = ZelConstraintRegistryGet();
    ZelVideoSinkKey key{ZEL_VIDEOSINKKEYKIND_SourceId, {}, -1};
    ASSERT_NE(ZelStringConstructCStr(&key.sourceId, "cam", ZelAllocatorGetDefault()), nullptr);
    ZelVideoSinkConstraints s;
    ASSERT_NE(ZelVideoSinkConstraintsConstruct(&s, &key, 1, ZelAllocatorGetDefault()), nullptr);
    const ZelUint32 w = 640, h = 360;
    const ZelInt64 lo = 33333333, hi = 0;
    const float pref = 0.25f;
    const ZelInt64 rate = 1000;
    ASSERT_TRUE(ZelConstraintRegistryCreate(r, "ZelMinWidthConstraint", 1, ZelConstraintSetUint32, &w, &s.constraints));
    ASSERT_TRUE(ZelConstraintRegistryCreate(r, "ZelMaxHeightConstraint", 1, ZelConstraintSetUint32, &h, &s.constraints));
    ASSERT_TRUE(ZelConstraintRegistryCreate(r, "ZelMinFrameIntervalConstraint", 1, ZelConstraintSetInt64, &lo, &s.constraints));
    ASSERT_TRUE(ZelConstraintRegistryCreate(r, "ZelMaxFrameIntervalConstraint", 1, ZelConstraintSetInt64, &hi, &s.constraints));
    ASSERT_TRUE(ZelConstraintRegistryCreate(r, "ZelPreferenceConstraint", 1, ZelConstraintSetFloat, &pref, &s.constraints));
    ASSERT_TRUE(ZelConstraintRegistryCreate(r, "ZelDecodePixelRateConstraint", 1, ZelConstraintSetInt64, &rate, &s.constraints));
    // A second maximum height, here with the value 640, so that the class filter has two matches
    // among seven constraints.
    ASSERT_TRUE(ZelConstraintRegistryCreate(r, "ZelMaxHeightConstraint", 1, ZelConstraintSetUint32, &w, &s.constraints));
    ZelVector_ZelConstraint heights;
    ZelVector_ZelConstraintConstruct(&heights, ZelAllocatorGetDefault());
    // Matches are appended in their order in the sink: 360 first, then 640.
    EXPECT_TRUE(ZelVideoSinkConstraintsGetConstraintsByClass(&s, "ZelMaxHeightConstraint", &heights));
    ASSERT_EQ(ZelVector_ZelConstraintSize(&heights), 2u);
    EXPECT_EQ(ZelConstraintGetObject(&heights.begin[0])->value.u32, 360u);
    EXPECT_EQ(ZelSharedPtrGetUseCount(&heights.begin[0]), 2); // a new use beside the sink's
    ZelString text;
    ASSERT_NE(ZelStringConstructDefault(&text, ZelAllocatorGetDefault()), nullptr);
    EXPECT_TRUE(ZelVideoSinkConstraintsAppendToString(&s, &text));
    // The rate is the reciprocal of the interval: 1000000000 / 33333333 prints as 30.00. A zero
    // interval must not be divided by and prints as 0.00. A class without a text of its own is
    // named instead of being dropped.
    EXPECT_STREQ(ZelStringCStr(&text), "cam: minWidth: 640; maxHeight: 360; minFrameInterval: 33333333 (30.00 fps); "
                                       "maxFrameInterval: 0 (0.00 fps); pref: 0.250000; "
                                       "unhandled constraint class \"ZelDecodePixelRateConstraint\"; maxHeight: 640");
    ZelStringDestruct(&text);
    ZelVector_ZelConstraintDestruct(&heights);
    ZelVideoSinkConstraintsDestruct(&s);
    ZelStringDestruct(&key.sourceId);
}

// ---- processor score and budgets ----

TEST_F(RmCpuScore, TheTableOfProcessors)
{
    // The score is MHz x cores x a factor chosen by processor kind. For instance 1500 x 4 = 6000
    // becomes 24000 with NEON (factor 4) but 14400 without it (factor 2.4), and 1000 x 2 on AMD
    // gives 2000 x 0.81 = 1620.
    const struct {
        const char *what;
        FakeProcessor p;
        ZelUint32 score;
    } cases[] = {
        {"Haswell 2000 MHz x 4", Haswell2000x4(), 60000},
        {"AMD 1000 x 2", FakeProcessor(ZEL_PROCESSOR_ARCH_X86_64, ZEL_PROCESSOR_VENDOR_AMD, 0, 1000, 2), 1620},
        {"Kaby Lake 1000 x 2", FakeProcessor(ZEL_PROCESSOR_ARCH_X86_64, ZEL_PROCESSOR_VENDOR_INTEL, 26, 1000, 2), 22500},
        {"unknown ARM with NEON 1500 x 4", FakeProcessor(ZEL_PROCESSOR_ARCH_ARM, ZEL_PROCESSOR_VENDOR_ARM, 0, 1500, 4, true), 24000},
        {"unknown ARM without NEON", FakeProcessor(ZEL_PROCESSOR_ARCH_ARM, ZEL_PROCESSOR_VENDOR_ARM, 0, 1500, 4, false), 14400},
        {"Core2 2000 x 2", FakeProcessor(ZEL_PROCESSOR_ARCH_X86, ZEL_PROCESSOR_VENDOR_INTEL, 16, 2000, 2), 4000},
        {"Atom 1000 x 2 (otherwise row)", FakeProcessor(ZEL_PROCESSOR_ARCH_X86, ZEL_PROCESSOR_VENDOR_INTEL, 18, 1000, 2), 1200},
        {"Apple A8 1000 x 2", FakeProcessor(ZEL_PROCESSOR_ARCH_ARM64, ZEL_PROCESSOR_VENDOR_APPLE, 58, 1000, 2, true), 4800},
        {"Westmere 1000 x 4", FakeProcessor(ZEL_PROCESSOR_ARCH_X86_64, ZEL_PROCESSOR_VENDOR_INTEL, 20, 1000, 4), 15000},
        {"Skylake 1000 x 4", FakeProcessor(ZEL_PROCESSOR_ARCH_X86_64, ZEL_PROCESSOR_VENDOR_INTEL, 25, 1000, 4), 35000},
        // Past 32 bits the score holds at the largest instead of wrapping to a slow machine's.
        {"Broadwell 4000000 x 4096", FakeProcessor(ZEL_PROCESSOR_ARCH_X86_64, ZEL_PROCESSOR_VENDOR_INTEL, 24, 4000000, 4096), 0xFFFFFFFFu},
    };
    for (const auto &c : cases) EXPECT_EQ(ZelResourceManagerGetCpuScore(&c.p.info), c.score) << c.what;
}

TEST_F(RmCpuScore, AZeroScoreGives6000AndWarnsOnce)
{
    // The warning is given once per process. Resetting that memory first makes the count
    // independent of tests that ran before this one.
    ZelResourceManagerResetCpuScoreWarning_();
    ZelLogCapture log("warning@ZelResourceManager");
    // A clock speed of 0 makes the product zero whatever the number of cores and the factor are.
    FakeProcessor zero(ZEL_PROCESSOR_ARCH_X86_64, ZEL_PROCESSOR_VENDOR_INTEL, 23, 0, 4);
    EXPECT_EQ(ZelResourceManagerGetCpuScore(&zero.info), 6000u);
    EXPECT_EQ(ZelResourceManagerGetCpuScore(&zero.info), 6000u);
    EXPECT_EQ(log.Count("Cpu Score is 0, using default value of (speed * num cores) -> 1500 * 4, rateFactor numerator: 30, rateFactor "
                        "Denominator: 4,"),
              1u);
    EXPECT_EQ(log.Count("processor speed: 0, num cores: 4, isArm: 0, isAmd: 0, hasNeon: 0, isCore2: 0, isCoreIx: 1, isCoreIxHT: 0"), 1u);
    // One warning consists of two records, the default used and the processor's data. Two score
    // calls still leave just two records.
    ASSERT_EQ(log.records.size(), 2u);
    EXPECT_EQ(log.records[0].function, "ZelResourceManagerGetCpuScore");
}

// A fixture with a constructed but not started manager. Tests call the cycle and the monitors
// directly, so each step happens on the test's own thread.
struct Manager : RmModule {
    ZelResourceManager rm;
    FakeProcessor cpu = Haswell2000x4();
    void SetUp() override
    {
        // The module must be up before the manager is constructed, and TearDown keeps the reverse
        // order.
        RmModule::SetUp();
        ASSERT_NE(ZelResourceManagerConstruct(&rm, true, nullptr, nullptr, nullptr, ZelAllocatorGetDefault()), nullptr);
        // The manager and its constraint set each hold a processor pointer: usage sampling reads
        // the manager's, the pixel budgets read the set's. Tests below replace just one of them
        // where only that side matters.
        rm.processorInfo = &cpu.info;
        rm.constraints.processorInfo = &cpu.info;
    }
    void TearDown() override
    {
        ZelResourceManagerDestruct(&rm);
        RmModule::TearDown();
    }
};

TEST_F(Manager, BudgetsFromTheScoreTheSharesAndTheBitRates)
{
    // Bit rate budgets are bits per second times 17 pixels per bit. 1530000000 is 17 x 90000000,
    // which applies as long as no maximum bit rate is present.
    EXPECT_EQ(ZelResourceManagerGetMaxSendPixelRate(&rm), 1530000000u);
    EXPECT_EQ(ZelResourceManagerGetMaxReceivePixelRate(&rm), 1530000000u);
    // 45 % of 60000 x 2970.
    EXPECT_EQ(ZelResourceManagerGetMaxEncodePixelRate(&rm), 80190000u);
    EXPECT_EQ(ZelResourceManagerGetCpuPixelRate(&rm, true), 80190000u);
    // The decode share is 45 % as well, with 8910 pixels per score point: 0.45 x 60000 x 8910 =
    // 240570000.
    EXPECT_EQ(ZelResourceManagerGetMaxDecodePixelRate(&rm), 240570000u);
    // The distribution scales the processor's encode budget: 50 % of 80190000 is 40095000. It has
    // no effect until its presence bit is set below.
    rm.constraints.cpuDistribution.fixed = 50.0f;
    rm.constraints.maxVideoSendBitRate.dynamic = 1000000;
    ASSERT_TRUE(ZelBitSetSet(&rm.constraints.presence, ZEL_RC_CpuDistribution));
    ASSERT_TRUE(ZelBitSetSet(&rm.constraints.presence, ZEL_RC_MaxVideoSendBitRate + 1));
    EXPECT_EQ(ZelResourceManagerGetMaxEncodePixelRate(&rm), 40095000u);
    EXPECT_EQ(ZelResourceManagerGetCpuPixelRate(&rm, true), 80190000u); // no distribution here
    // 1000000 bits per second x 17 pixels per bit. The value sits in the dynamic slot, which is
    // why the bit set above is the name plus 1.
    EXPECT_EQ(ZelResourceManagerGetMaxSendPixelRate(&rm), 17000000u);
    // The largest bit rate times the pixels per bit passes 32 bits without wrapping.
    rm.constraints.maxVideoSendBitRate.dynamic = 0xFFFFFFFFu;
    EXPECT_EQ(ZelResourceManagerGetMaxSendPixelRate(&rm), 17ULL * 0xFFFFFFFFULL);
    // A many-core host: score x decode factor passes 32 bits without wrapping.
    FakeProcessor big(ZEL_PROCESSOR_ARCH_X86_64, ZEL_PROCESSOR_VENDOR_INTEL, 23, 10000, 80);
    rm.constraints.processorInfo = &big.info; // score 6000000
    // Drops the distribution and the bit rate set earlier, so the decode budget is again the plain
    // 45 % of the score.
    ZelBitSetClear(&rm.constraints.presence);
    const double decode = double(ZelResourceManagerGetMaxDecodePixelRate(&rm));
    // The expected value is about 24 billion, well past 32 bits. The tolerance of one millionth
    // leaves room for rounding in floating-point steps.
    EXPECT_NEAR(decode, 45.0 * 6000000.0 * 8910.0 / 100.0, 45.0 * 6000000.0 * 8910.0 / 100.0 * 1e-6);
    // Shares whose 32-bit sum would wrap to 1: half the processor each, not four billion times it.
    rm.constraints.processorInfo = &cpu.info;
    // The true sum is 8589934593, which is twice 2^32 plus 1. Summed in 64 bits, the first share
    // is 4294967295 / 8589934593, practically 50 %.
    const ZelUint32 split[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 3, 0};
    std::memcpy(rm.constraints.cpuSplit, split, sizeof split);
    ASSERT_TRUE(ZelBitSetSet(&rm.constraints.presence, ZEL_RC_CpuSplit));
    // 1782000 is one percent of the encode capacity: 60000 x 2970 / 100. Fifty of these are
    // 89100000.
    EXPECT_NEAR(double(ZelResourceManagerGetMaxEncodePixelRate(&rm)), 50.0 * 1782000.0, 50.0 * 1782000.0 * 1e-5);
    EXPECT_NEAR(double(ZelResourceManagerGetIdealEncodePixelRate_(&rm.constraints)), 50.0 * 1782000.0, 50.0 * 1782000.0 * 1e-5);
    // A distribution that is no number, or no finite one, still gives a budget without a wrong cast.
    ZelBitSetClear(&rm.constraints.presence);
    ASSERT_TRUE(ZelBitSetSet(&rm.constraints.presence, ZEL_RC_CpuDistribution));
    // Converting a float that is NaN, negative or too large to an unsigned integer is undefined in
    // C++. The budget therefore has to be clamped first: to 0 for NaN and negative values, to the
    // largest 64-bit number for infinity.
    const struct {
        float distribution;
        ZelUint64 ideal;
    } odd[] = {{std::numeric_limits<float>::quiet_NaN(), 0}, {-5.0f, 0}, {std::numeric_limits<float>::infinity(), ~ZelUint64(0)}};
    for (const auto &o : odd) {
        rm.constraints.cpuDistribution.fixed = o.distribution;
        EXPECT_EQ(ZelResourceManagerGetIdealEncodePixelRate_(&rm.constraints), o.ideal) << o.distribution;
    }
}

TEST_F(Manager, BandwidthSamplesAndTheAverageUsage)
{
    zeltest::VirtualClock clock;
    ZelResourceManagerAddSendBandwidthSample(&rm, 0xFFFFFFFFu, 10);
    ZelResourceManagerAddReceiveBandwidthSample(&rm, 0xFFFFFFFFu, 10);
    // The two directions treat the unknown mark 0xFFFFFFFF differently: a send sample stores it as
    // 0, a receive sample keeps it, and the receive monitor later stops at it.
    EXPECT_EQ(rm.sendSamples[0].available, 0u);
    EXPECT_EQ(rm.recvSamples[0].available, 0xFFFFFFFFu);
    EXPECT_EQ(rm.sendSamples[0].time, clock.Now());
    // 999 is the last index of the ring, so one more sample has to bring the index back to 0 and
    // not to 1000.
    rm.sendSampleIndex = 999;
    ZelResourceManagerAddSendBandwidthSample(&rm, 5, 1);
    EXPECT_EQ(rm.sendSampleIndex, 0u);
    // With no samples taken the average is 0 rather than a division by zero.
    EXPECT_EQ(ZelResourceManagerGetCpuUsage(&rm), 0u);
    rm.cpuSamples[0] = 50;
    rm.cpuSamples[1] = 61;
    rm.cpuSamples[60] = 99; // beyond the window of 50
    // (50 + 61) / 2 = 55.5, cut down to 55. Empty slots are left out of the divisor, and the 99 in
    // slot 60 does not count because the window is the first 50 slots.
    EXPECT_EQ(ZelResourceManagerGetCpuUsage(&rm), 55u);
}

// ---- the solver ----

struct Solver : RmModule {
    // The solver works on a constraint set and a parameter block directly, so most tests here need
    // no manager. `params` must match the block the set was built from.
    ZelResourceConstraints set;
    ZelResourceManagerParameters params;
    ZelVector_ZelVideoSourceConfig configs;
    FakeProcessor cpu = Haswell2000x4();
    void SetUp() override
    {
        RmModule::SetUp();
        ZelResourceManagerParametersConstructDefault(&params);
        ASSERT_NE(ZelResourceConstraintsConstruct(&set, &params, ZelAllocatorGetDefault()), nullptr);
        // Threads per configuration depend on the processor, so the set gets the fabricated one
        // rather than that of the machine running the test.
        set.processorInfo = &cpu.info;
        ZelVector_ZelVideoSourceConfigConstruct(&configs, ZelAllocatorGetDefault());
    }
    void TearDown() override
    {
        ZelVector_ZelVideoSourceConfigDestruct(&configs);
        ZelResourceConstraintsDestruct(&set);
        RmModule::TearDown();
    }
    // Returns a pointer into the sorted list so that the test can go on setting fields. Adding
    // another source may move the elements, so finish with the pointer before the next Add or
    // fetch the element again.
    ZelVideoSourceConstraints *Add(const char *id)
    {
        ZelVideoSourceConstraints s;
        EXPECT_NE(ZelVideoSourceConstraintsConstruct(&s, id, ZelAllocatorGetDefault()), nullptr);
        EXPECT_TRUE(ZelResourceManagerConstraintsAddVideoSourceConstraints(&set, &s));
        ZelVideoSourceConstraintsDestruct(&s);
        // Searched by id because the list holds a copy, and its position depends on the
        // preferences and not on the order of adding.
        for (auto *c = set.videoSourceConstraints.begin; c != set.videoSourceConstraints.end; ++c)
            if (std::string(ZelStringCStr(&c->sourceId)) == id) return c;
        return nullptr;
    }
    // Writes the fixed slots of the tradeoff and of its level count. One presence bit covers the
    // pair, so both have to be stored before it is set. A new choice needs only another call.
    static void Tradeoff(ZelVideoSourceConstraints *c, ZelUint32 t, ZelUint32 levels)
    {
        c->temporalSpatialTradeoff.fixed = t;
        c->tradeoffLevels.fixed = levels;
        ASSERT_TRUE(ZelBitSetSet(&c->presence, ZEL_VSC_Tradeoff));
    }
    // Solves the current set for one pixel budget. Without a manager there is nobody to ask for a
    // source's type, and the source is handled as a camera.
    ZelBool Run(ZelUint64 budget, ZelResourceManager *rm = nullptr)
    {
        // The solver appends one configuration per source, so results of an earlier run have to go
        // or At(0) would return the old one.
        ZelVector_ZelVideoSourceConfigClear(&configs);
        return ZelResourceManagerProcessVideoSourceConstraints(rm, &set, &params, budget, &configs);
    }
    const ZelVideoSourceConfig &At(std::size_t i) { return configs.begin[i]; }
};

TEST_F(Solver, OneCameraAtTheWorkedBudgets)
{
    // At 27648000 pixels per second 1920x1080 fits at 10 frames (20736000) but not at 15
    // (31104000), while 1280x720 at 30 uses the budget exactly. Without a tradeoff size ranks
    // ahead of rate in the score. With tradeoff 0 the rate comes first and the smaller picture
    // wins.
    const struct {
        ZelUint64 budget;
        int tradeoff; // -1: none
        ZelUint32 width, height;
        ZelInt64 interval;
        const char *score; // the winner's score record, or null
    } cases[] = {
        {1280 * 720 * 30, -1, 1920, 1080, 100000000, "Score for capability(1920x1080 @ 10.0)= {1, 2073600, 1000, 145, 100}"},
        {1280 * 720 * 30, 0, 1280, 720, 33333333, "Score for capability(1280x720 @ 30.0)= {1, 3000, 921600, 199, 100}"},
        {1280 * 720 * 30, 16, 1920, 1080, 100000000, nullptr},
        {5000000, -1, 1120, 630, 142857142, nullptr},
        {100000000, -1, 3840, 2160, 100000000, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.budget) + " tradeoff " + std::to_string(c.tradeoff));
        // The camera of the previous case would make the next Add a duplicate, which is refused,
        // so the list is emptied first.
        ZelVector_ZelVideoSourceConstraintsClear(&set.videoSourceConstraints);
        ZelVideoSourceConstraints *cam = Add("camera");
        if (c.tradeoff >= 0) Tradeoff(cam, ZelUint32(c.tradeoff), 5);
        // A capture per case, so the count of score records covers this run alone.
        ZelLogCapture log("debug@ZelResourceManager");
        ASSERT_TRUE(Run(c.budget));
        ASSERT_EQ(ZelVector_ZelVideoSourceConfigSize(&configs), 1u);
        EXPECT_EQ(At(0).width, c.width);
        EXPECT_EQ(At(0).height, c.height);
        EXPECT_EQ(At(0).frameInterval, c.interval);
        EXPECT_TRUE(At(0).active);
        if (c.score != nullptr) EXPECT_EQ(log.Count(c.score), 1u) << c.score;
    }
}

// At 1280 x 720 x 30 pixels per second the share carries height 1490 at 7 frames per second; the
// ideal point is 19.42 frames per second at height 887, and two steps towards frame rate move the
// target to 30 at 707 (the percentages are what the winners' closeness of 145 and 199 comes from).
TEST_F(Solver, TheIdealAndTargetPointsOfTheWorkedBudget)
{
    ZelVideoSourceConstraints *cam = Add("camera");
    // The numbers are, in order, greatest feasible height, ideal rate and height, target rate and
    // height, then the target's height and rate in percent. Rates are hundredths: 1942 is 19.42.
    // The height 1490 comes from 27648000 / 7 pixels per frame in 16:9, sqrt(3949714 x 9 / 16).
    const struct {
        int tradeoff; // -1: none
        ZelResourceManagerSourcePoints_ points;
    } cases[] = {
        {-1, {1490, 1942, 887, 1942, 887, 54, 54}},
        {0, {1490, 1942, 887, 3000, 707, 41, 100}},
        {16, {1490, 1942, 887, 1942, 887, 54, 54}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tradeoff);
        // Takes back the tradeoff of the previous case, so that the case with -1 really runs
        // without one.
        ZelBitSetClear(&cam->presence);
        if (c.tradeoff >= 0) Tradeoff(cam, ZelUint32(c.tradeoff), 5);
        ZelResourceManagerSourcePoints_ got;
        ZelResourceManagerGetSourcePoints_(cam, &params, 1280 * 720 * 30, &got);
        EXPECT_EQ(got.maxFeasibleHeight, c.points.maxFeasibleHeight);
        EXPECT_EQ(got.idealRate100, c.points.idealRate100);
        EXPECT_EQ(got.idealHeight, c.points.idealHeight);
        EXPECT_EQ(got.targetRate100, c.points.targetRate100);
        EXPECT_EQ(got.targetHeight, c.points.targetHeight);
        EXPECT_EQ(got.targetHeightPercent, c.points.targetHeightPercent);
        EXPECT_EQ(got.targetRatePercent, c.points.targetRatePercent);
    }
}

TEST_F(Solver, TheTradeoffLadderOfFiveLevels)
{
    ZelVideoSourceConstraints *cam = Add("camera");
    // The tradeoff runs from 0, all for frame rate, to 32, all for picture size, with 16 in the
    // middle. The level count sets how finely it is divided: with five levels 14, 16 and 18 all
    // fall on the middle level, and with one or zero levels there is no step to take.
    const struct {
        ZelUint32 t, levels, steps;
        bool favourFrameRate;
    } ladder[] = {{0, 5, 2, true},   {10, 5, 1, true},  {14, 5, 0, true},   {16, 5, 0, false}, {18, 5, 0, false},
                  {32, 5, 2, false}, {24, 4, 1, false}, {0, 1, 0, true},    {0, 0, 0, false}};
    for (const auto &l : ladder) {
        Tradeoff(cam, l.t, l.levels);
        ZelBool favour = false;
        EXPECT_EQ(ZelResourceManagerGetTradeoffSteps_(cam, &favour), l.steps) << l.t << "/" << l.levels;
        // A direction means something only when there is at least one step, so rows with zero
        // steps do not check it.
        if (l.steps > 0) EXPECT_EQ(bool(favour), l.favourFrameRate) << l.t;
    }
    // Without the bits there is no tradeoff at all.
    ZelBitSetClear(&cam->presence);
    // Preset to true so that the check below proves the function writes false itself, even when it
    // finds no tradeoff.
    ZelBool favour = true;
    EXPECT_EQ(ZelResourceManagerGetTradeoffSteps_(cam, &favour), 0u);
    EXPECT_FALSE(favour);
}

TEST_F(Solver, ThreadsAndBitRateFromTheProcessor)
{
    ZelVideoSourceConstraints *cam = Add("camera");
    ASSERT_TRUE(Run(1280 * 720 * 30));
    EXPECT_EQ(At(0).encodingThreads, 1u);
    // The bit rate is the configuration's pixel rate divided by 17 pixels per bit, rounded down:
    // 20736000 / 17 = 1219764. It follows the configuration chosen, not the budget given.
    EXPECT_EQ(At(0).bitRate, 1920u * 1080 * 10 / 17);
    EXPECT_EQ(At(0).operatingMode.complexity, 2u);
    EXPECT_EQ(At(0).operatingMode.scalability, 2u); // a room
    Tradeoff(cam, 0, 5);
    // A call between two parties needs no scalable stream for differing receivers, so the
    // scalability drops from 2 to 0. The tradeoff set just before changes the size and rate, and
    // with them the threads, in the same run.
    set.pointToPoint = true;
    ASSERT_TRUE(Run(1280 * 720 * 30));
    EXPECT_EQ(At(0).width, 1280u);
    EXPECT_EQ(At(0).encodingThreads, 2u);
    EXPECT_EQ(At(0).bitRate, 1280u * 720 * 30 / 17);
    EXPECT_EQ(At(0).operatingMode.scalability, 0u);
}

TEST_F(Solver, PreferencesShareTheBudget)
{
    ZelVideoSourceConstraints *a = Add("a");
    // Set before the second source is added, since adding may move this element and leave the
    // pointer stale.
    a->preference.fixed = 5;
    ASSERT_TRUE(ZelBitSetSet(&a->presence, ZEL_VSC_Preference));
    Add("b");
    ZelLogCapture log("debug@ZelResourceManager");
    ASSERT_TRUE(Run(2000000));
    // Each source gets the budget times its share of all preferences: 2000000 x 5 / (5 + 5).
    // Source "b" has no preference and counts as 5.
    EXPECT_EQ(log.Count("Pixel rate allocation for source a: 1000000"), 1u);
    EXPECT_EQ(log.Count("Pixel rate allocation for source b: 1000000"), 1u);
    // 0 and 20 are out of range and count as 5 too.
    ZelVideoSourceConstraints *c = &set.videoSourceConstraints.begin[0];
    // The pointers `c` and `d` are fetched anew from the list, as `a` may no longer be valid after
    // the second Add.
    c->preference.fixed = 20;
    ZelVideoSourceConstraints *d = &set.videoSourceConstraints.begin[1];
    d->preference.fixed = 0;
    ASSERT_TRUE(ZelBitSetSet(&d->presence, ZEL_VSC_Preference));
    // Removes the records of the first run, since its two allocations end in the same number and
    // would double the count below.
    log.records.clear();
    ASSERT_TRUE(Run(2000000));
    EXPECT_EQ(log.Count(": 1000000"), 2u);
}

TEST_F(Solver, NoCandidateLeavesTheDefaultConfigurationAndFails)
{
    ZelVideoSourceConstraints *cam = Add("camera");
    // No default operating point is wider than 3840, so a minimum width of 100000 rules out each
    // candidate.
    cam->minWidth.fixed = 100000;
    ASSERT_TRUE(ZelBitSetSet(&cam->presence, ZEL_VSC_MinWidth));
    ZelLogCapture log("info@ZelResourceManager");
    EXPECT_FALSE(Run(27648000));
    // A source without a result still gets an entry, so the list keeps one configuration per
    // source. Readers have to check `active` before using the size.
    ASSERT_EQ(ZelVector_ZelVideoSourceConfigSize(&configs), 1u);
    EXPECT_EQ(At(0).width, 0u);
    EXPECT_EQ(At(0).height, 0u);
    // The largest 64-bit interval stands for no frames at all. A zero here could be mistaken for a
    // very fast rate and would invite a division by zero.
    EXPECT_EQ(At(0).frameInterval, 0x7FFFFFFFFFFFFFFFLL);
    EXPECT_FALSE(At(0).active);
    EXPECT_EQ(log.Count("Video source Id camera does not have valid capability"), 1u);
}

TEST_F(Solver, AspectChoosesTheListAndCrops)
{
    ZelVideoSourceConstraints *cam = Add("camera");
    cam->frameAspectWidth.fixed = 4;
    cam->frameAspectHeight.fixed = 3;
    ASSERT_TRUE(ZelBitSetSet(&cam->presence, ZEL_VSC_FrameAspect));
    ASSERT_TRUE(Run(27648000));
    // Multiplying crosswise tests for 4:3 exactly, without the rounding a division would bring.
    EXPECT_EQ(At(0).width * 3, At(0).height * 4);
    // 16:10 takes the wide list, cropped: the area then is less than the full candidate's.
    cam->frameAspectWidth.fixed = 16;
    cam->frameAspectHeight.fixed = 10;
    ASSERT_TRUE(Run(27648000));
    // The configuration keeps the uncropped 16:9 size of the candidate. Cropping to 16:10 only
    // lowers the pixel count used for choosing.
    EXPECT_EQ(At(0).width * 9, At(0).height * 16);
    // A zero aspect part is no aspect: the uncropped wide list.
    cam->frameAspectHeight.fixed = 0;
    ASSERT_TRUE(Run(27648000));
    EXPECT_EQ(At(0).width, 1920u);
}

// Answers the manager's question about a source's type. It says screen for any id, since the test
// has just one source.
ZelSourceType ScreenType(void *, const ZelString *) { return ZEL_SOURCETYPE_NoninteractiveVideo; }

TEST_F(Solver, AScreenUsesItsWholeAllocationAtTheFirstFit)
{
    // The manager is here only to carry the query table. The constraints and the budget still come
    // from the fixture.
    ZelResourceManager rm;
    ASSERT_NE(ZelResourceManagerConstruct(&rm, true, nullptr, nullptr, nullptr, ZelAllocatorGetDefault()), nullptr);
    // The manager stores just the address, so the table is static and outlives it. The first entry
    // answers the source type and the rest are null.
    static const ZelResourceManagerSessionQueries kQueries = {ScreenType, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                              nullptr,    nullptr, nullptr, nullptr};
    rm.queries = &kQueries;
    ZelVideoSourceConstraints *screen = Add("screen");
    ZelVector_ZelTimeRange ranges;
    ZelVector_ZelTimeRangeConstruct(&ranges, ZelAllocatorGetDefault());
    // From one frame per second to 30. The expansion in steps of one frame per second includes
    // exactly 10, which the first run needs.
    const ZelTimeRange range = {1000000000, 33333333};
    ASSERT_TRUE(ZelVector_ZelTimeRangePushBack(&ranges, &range));
    ZelVideoSourceCapability cap;
    ASSERT_NE(ZelVideoSourceCapabilityConstruct(&cap, 1920, 1080, &ranges), nullptr);
    ASSERT_TRUE(ZelVector_ZelVideoSourceCapabilityPushBack(&screen->capabilities, &cap));
    // The list has its own copy of the capability, which in turn holds its own ranges, so both
    // temporaries can go before the solver runs.
    ZelVideoSourceCapabilityDestruct(&cap);
    ZelVector_ZelTimeRangeDestruct(&ranges);
    ASSERT_TRUE(ZelBitSetSet(&screen->presence, ZEL_VSC_Capabilities));
    // The budget pays for exactly 10 full frames per second, so that rate still fits: the
    // comparison with the allocation is not strict.
    ASSERT_TRUE(Run(1920 * 1080 * 10, &rm));
    EXPECT_EQ(At(0).width, 1920u);
    EXPECT_EQ(At(0).frameInterval, 100000000);
    // Ten times that budget would pay for 100 frames per second, but the result stops at the
    // source's shortest interval, 30 per second.
    ASSERT_TRUE(Run(1920ULL * 1080 * 100, &rm));
    EXPECT_EQ(At(0).frameInterval, 33333333);
    ZelResourceManagerDestruct(&rm);
}

TEST_F(RmCapabilities, ARangeExpandsAtTheStep)
{
    ZelVector_ZelVideoSourceCapability caps;
    ZelVector_ZelVideoSourceCapabilityConstruct(&caps, ZelAllocatorGetDefault());
    ZelVector_ZelTimeRange ranges;
    ZelVector_ZelTimeRangeConstruct(&ranges, ZelAllocatorGetDefault());
    // The three shapes a range can have: a real span, a span whose two ends are equal, and one
    // with a zero end that has no finite rate.
    const ZelTimeRange r[] = {{200000000, 33333333}, {100000000, 100000000}, {0, 33333333}};
    for (const auto &x : r) ASSERT_TRUE(ZelVector_ZelTimeRangePushBack(&ranges, &x));
    ZelVideoSourceCapability cap;
    ASSERT_NE(ZelVideoSourceCapabilityConstruct(&cap, 640, 480, &ranges), nullptr);
    ASSERT_TRUE(ZelVector_ZelVideoSourceCapabilityPushBack(&caps, &cap));
    ZelVector_ZelVideoSourceCapabilityOperatingPoint points;
    ZelVector_ZelVideoSourceCapabilityOperatingPointConstruct(&points, ZelAllocatorGetDefault());
    ZelVideoSourceCapabilitiesGetOperatingPoints(&points, &caps, 1, 1);
    // 26 from the first range, 1 from the second, the two ends of the third (a zero interval is
    // not expanded; the solver skips it).
    ASSERT_EQ(ZelVector_ZelVideoSourceCapabilityOperatingPointSize(&points), 29u);
    EXPECT_EQ(points.begin[0].frameInterval, 200000000);
    // Rates are stepped in hundredths of a frame per second: 500 + 100 = 600, and 100000000000 /
    // 600 gives 166666666 ns.
    EXPECT_EQ(points.begin[1].frameInterval, 100000000000LL / 600);
    EXPECT_EQ(points.begin[24].frameInterval, 100000000000LL / 2900);
    // The last point is the range's own end, taken as given. Going by steps alone could miss it
    // when the span is not a whole number of steps.
    EXPECT_EQ(points.begin[25].frameInterval, 33333333);
    ZelVector_ZelVideoSourceCapabilityOperatingPointDestruct(&points);
    ZelVideoSourceCapabilityDestruct(&cap);
    ZelVector_ZelTimeRangeDestruct(&ranges);
    ZelVector_ZelVideoSourceCapabilityDestruct(&caps);
}

// ---- the cycle and the processor trigger ----

TEST_F(RmCycle, TheCycleLengthDividesEveryPeriod)
{
    ZelResourceManagerParameters p;
    ZelResourceManagerParametersConstructDefault(&p);
    EXPECT_EQ(ZelResourceManagerGetCycleLength(&p), 250u);
    p.cpuSamplePeriod = 300;
    // The cycle length is the greatest common divisor of the periods in milliseconds: 300 and 200
    // share 100. With that each period is a whole number of cycles.
    p.sendMonitor.fastPeriod = p.sendMonitor.slowPeriod = p.receiveMonitor.fastPeriod = p.receiveMonitor.slowPeriod = 200;
    EXPECT_EQ(ZelResourceManagerGetCycleLength(&p), 100u);
    p.cpuSamplePeriod = 7;
    // 7 and 200 have no common divisor above 1, so the cycle falls to 1 ms, the smallest possible,
    // and never to 0.
    EXPECT_EQ(ZelResourceManagerGetCycleLength(&p), 1u);
}

// The block is 51 words: a copy carries every one, the unread ones too.
TEST_F(RmCycle, AParameterBlockIsCopiedWordForWord)
{
    ZelResourceManagerParameters from, to;
    ZelUint32 words[51];
    // Each word gets a value of its own, so a word left out, doubled or swapped shows up in the
    // comparison.
    for (ZelUint32 i = 0; i < 51; ++i) words[i] = 0x1000 + i;
    std::memcpy(static_cast<void *>(&from), words, sizeof words);
    // The target starts with valid defaults, so a word the copy skipped would keep its default and
    // differ from the pattern.
    ZelResourceManagerParametersConstructDefault(&to);
    ZelResourceManagerParametersAssign(&to, &from);
    EXPECT_EQ(std::memcmp(static_cast<const void *>(&to), words, sizeof words), 0);
    // These two checks also pin the layout: reserved23 is word 23 and the receive monitor's last
    // field is word 50, the end of the block.
    EXPECT_EQ(to.reserved23, 0x1000u + 23);
    EXPECT_EQ(to.receiveMonitor.initialMaxBandwidth, 0x1000u + 50);
}

struct Updates {
    std::vector<ZelResourceManagerUpdate> seen;
    // The update callback has no argument for a caller's context, so the recorder in use is
    // reached through this static pointer. It must be set before the first cycle runs.
    static Updates *of;
    static void Record(ZelResourceManager *, const ZelResourceManagerUpdate *u)
    {
        ZelResourceManagerUpdate copy = *u;
        // The assignment above copies the entry's pointers, which still belong to the manager.
        // Constructing a real copy over them gives the recorder its own bits, which stay readable
        // after the callback returns.
        ZelVector_ZelUint64ConstructCopy(&copy.entry, &u->entry);
        of->seen.push_back(copy);
    }
    ~Updates()
    {
        // The recorded updates own their bit sets, and the plain struct does not free them, so it
        // is done here once for each.
        for (auto &u : seen) ZelVector_ZelUint64Destruct(&u.entry);
    }
};
Updates *Updates::of = nullptr;

TEST_F(Manager, ProcessorEveryFourthCycleAndAReportEverySecond)
{
    zeltest::VirtualClock clock;
    Updates updates;
    Updates::of = &updates;
    rm.processUpdate = Updates::Record;
    cpu.Busy(10, 50);
    // Works out how many cycles pass between two samples and between two reports. With a cycle of
    // 250 ms a count of 4 means once per second, and the cycles below rely on these counts.
    ZelResourceManagerPrepareCycles_(&rm);
    EXPECT_EQ(rm.cpuCycles, 4u);
    EXPECT_EQ(rm.reportCycles, 4u);
    for (int i = 0; i < 8; ++i) {
        ZelResourceManagerRunCycle_(&rm);
        clock.Advance(250 * kMs);
    }
    // Eight cycles sample at the first and the fifth, so two script entries are used.
    EXPECT_EQ(cpu.next, 2u); // the first cycle samples, then every fourth
    ASSERT_EQ(updates.seen.size(), 2u);
    for (const auto &u : updates.seen) {
        EXPECT_TRUE(ZelBitSetTest(&u.entry, ZEL_RMUPDATE_PeriodicReport));
        // Two samples are far from the 50 that the trigger needs, so the reports are purely
        // periodic.
        EXPECT_FALSE(ZelBitSetTest(&u.entry, ZEL_RMUPDATE_CpuUsage));
    }
}

TEST_F(Manager, FiftySamplesOver90TriggerOnceThenSilence)
{
    zeltest::VirtualClock clock;
    // The calls below read 49 + 1 + 10 + 1 = 61 entries, so 80 are enough and no read fails.
    cpu.Busy(80, 95);
    ZelLogCapture log("debug@ZelResourceManager");
    ZelUint32 previous = 0, current = 0;
    int triggers = 0;
    for (int i = 1; i <= 49; ++i) {
        EXPECT_FALSE(ZelResourceManagerComputeCpuUtilization(&rm, &previous, &current)) << i;
        clock.Advance(1000 * kMs);
    }
    // The first number is the size of the window and the second the filled slots. This text with
    // 49 can appear only after the last call of the loop.
    EXPECT_EQ(log.Count("Not enough valid samples.  Number of samples: 50, Number of valid samples: 49.  CPU update not triggered."), 1u);
    // -1 means not known yet. The usage is not published from a window that is only partly filled.
    EXPECT_EQ(rm.cpuUsage, -1);
    triggers += ZelResourceManagerComputeCpuUtilization(&rm, &previous, &current);
    EXPECT_EQ(triggers, 1);
    // On the first trigger there is no earlier usage to report, so previous equals current instead
    // of showing -1.
    EXPECT_EQ(previous, 95u);
    EXPECT_EQ(current, 95u);
    EXPECT_EQ(log.Count("Reporting CPU usage change, Prev: 95, Curr: 95."), 1u);
    EXPECT_EQ(log.records.back().function, "ZelResourceManagerComputeCpuUtilization");
    for (int i = 1; i <= 10; ++i) {
        clock.Advance(1000 * kMs);
        triggers += ZelResourceManagerComputeCpuUtilization(&rm, &previous, &current);
        // The silence lasts 10000 ms and its end still belongs to it: on the tenth call 0 ms
        // remain and nothing is triggered.
        EXPECT_EQ(log.Count("Currently in silence duration.  " + std::to_string(10000 - 1000 * i) +
                            " msecs remaining.  CPU update not triggered."),
                  1u)
            << i;
    }
    EXPECT_EQ(triggers, 1);
    clock.Advance(1000 * kMs); // 11000 ms after the trigger
    triggers += ZelResourceManagerComputeCpuUtilization(&rm, &previous, &current);
    // The usage is still 95, so the second trigger shows that staying over the threshold is
    // reported again after each silence, not only a crossing of it.
    EXPECT_EQ(triggers, 2);
}

TEST_F(Manager, ThresholdsAreStrictAndAnEmptySlotBlocksTheTrigger)
{
    zeltest::VirtualClock clock;
    ZelUint32 previous = 0, current = 0;
    // 90 and 70 are the two thresholds themselves. Usage exactly on either must not trigger, only
    // usage beyond it.
    for (int busy : {90, 70}) {
        SCOPED_TRACE(busy);
        FakeProcessor p = Haswell2000x4();
        p.Busy(60, ZelUint64(busy));
        rm.processorInfo = &p.info;
        // Each value starts with an empty window, so no samples of the previous round can mix into
        // the average.
        for (ZelInt32 &s : rm.cpuSamples) s = -1;
        rm.cpuSampleIndex = 0;
        // Forgets the previous counters. They came from another script, and a difference across
        // two scripts would be no usage at all.
        rm.olderCpuTimes = nullptr;
        // 55 calls fill the 50 slots and go on for five more, so the refusal comes from the
        // threshold and not from a lack of samples.
        for (int i = 0; i < 55; ++i) EXPECT_FALSE(ZelResourceManagerComputeCpuUtilization(&rm, &previous, &current));
        // The usage is recorded even though nothing was triggered, so it can be read without
        // waiting for a report.
        EXPECT_EQ(rm.cpuUsage, busy);
    }
    // The processor used in the loop is gone after its round, so the manager is pointed back at
    // the fixture's own.
    rm.processorInfo = &cpu.info;
    cpu.Busy(60, 95);
    rm.olderCpuTimes = nullptr;
    for (int i = 0; i < 49; ++i) (void)ZelResourceManagerComputeCpuUtilization(&rm, &previous, &current);
    rm.cpuSamples[(rm.cpuSampleIndex + 1) % 50] = -1;
    EXPECT_FALSE(ZelResourceManagerComputeCpuUtilization(&rm, &previous, &current));
}

// ---- the bandwidth monitors ----

TEST_F(RmBandwidth, TheHeadroomRule)
{
    // Headroom means that more than 110 % of the usage is available: 110 for a usage of 100 is not
    // enough, 111 is. With zero usage any available rate above zero will do. The last row needs
    // arithmetic wider than 32 bits once the rates are scaled.
    const struct {
        ZelUint32 available, usage;
        bool headroom;
    } cases[] = {{110, 100, false}, {111, 100, true}, {1, 0, true}, {0, 0, false}, {100, 100, false}, {0xFFFFFFFFu, 50000000, true}};
    for (const auto &c : cases) EXPECT_EQ(bool(ZelResourceManagerSampleHasHeadroom(c.available, c.usage)), c.headroom) << c.available << "/" << c.usage;
}

TEST_F(Manager, SendLevelsAndTheHoldAfterAChange)
{
    zeltest::VirtualClock clock;
    // 9 is neither of the levels expected below, so a level that was not written would show.
    ZelUint32 usage = 0, available = 0, level = 9;
    // State 1 is the fast phase, 2 the slow one and 3 the hold after a change. The start time goes
    // with the state, because the length of a phase is measured from it.
    rm.sendState = 1;
    rm.sendStateStart = clock.Now();
    // Too few samples: nothing, the state stays.
    EXPECT_FALSE(ZelResourceManagerComputeSendBandwidthUtilization(&rm, &usage, &available, &level));
    // No headroom: NORMAL, and the state stays.
    for (int i = 0; i < 3; ++i) {
        ZelResourceManagerAddSendBandwidthSample(&rm, 110, 100);
        clock.Advance(100 * kMs);
    }
    // Level 1 is no change, so the monitor reports it without entering a hold. Usage and available
    // are those of the samples.
    ASSERT_TRUE(ZelResourceManagerComputeSendBandwidthUtilization(&rm, &usage, &available, &level));
    EXPECT_EQ(level, 1u);
    EXPECT_EQ(usage, 100u);
    EXPECT_EQ(available, 110u);
    EXPECT_EQ(rm.sendState, 1u);
    // Headroom in every sample of the window: LOW, then a hold of 500 ms.
    clock.Advance(600 * kMs);
    // Every sample in the window must show headroom for the low level. The 600 ms just passed put
    // the earlier samples, which had none, out of reach.
    for (int i = 0; i < 3; ++i) {
        ZelResourceManagerAddSendBandwidthSample(&rm, 111, 100);
        clock.Advance(100 * kMs);
    }
    ASSERT_TRUE(ZelResourceManagerComputeSendBandwidthUtilization(&rm, &usage, &available, &level));
    EXPECT_EQ(level, 0u);
    EXPECT_EQ(available, 111u);
    EXPECT_EQ(rm.sendState, 3u);
    clock.Advance(500 * kMs);
    // At exactly 500 ms the hold is still on. One more millisecond ends it, as the next
    // measurement shows.
    EXPECT_FALSE(ZelResourceManagerComputeSendBandwidthUtilization(&rm, &usage, &available, &level));
    clock.Advance(1 * kMs);
    for (int i = 0; i < 2; ++i) ZelResourceManagerAddSendBandwidthSample(&rm, 200, 100);
    EXPECT_TRUE(ZelResourceManagerComputeSendBandwidthUtilization(&rm, &usage, &available, &level));
    EXPECT_EQ(rm.sendState, 3u); // back to 1 for the measurement, LOW again holds
    // After the fast phase the monitor is slow.
    rm.sendState = 1;
    clock.Advance(10001 * kMs);
    // No new samples arrived in these ten seconds, so there is nothing to report, but the change
    // to the slow phase happens all the same.
    EXPECT_FALSE(ZelResourceManagerComputeSendBandwidthUtilization(&rm, &usage, &available, &level));
    EXPECT_EQ(rm.sendState, 2u);
}

TEST_F(Manager, ReceiveStopsAtAnUnknownSampleAndWarnsOnTheMagicRate)
{
    zeltest::VirtualClock clock;
    ZelUint32 usage = 0, available = 0, level = 9;
    rm.recvState = 1;
    rm.recvStateStart = clock.Now();
    for (int i = 0; i < 3; ++i) ZelResourceManagerAddReceiveBandwidthSample(&rm, 117039, 1000);
    ZelResourceManagerAddReceiveBandwidthSample(&rm, 0xFFFFFFFFu, 1000);
    // Samples are read from the newest back, and the newest is unknown, so the scan ends at once.
    // The three good ones behind it are not used to bridge the gap.
    EXPECT_FALSE(ZelResourceManagerComputeRecvBandwidthUtilization(&rm, &usage, &available, &level));
    ZelResourceManagerAddReceiveBandwidthSample(&rm, 117039, 1000);
    ZelResourceManagerAddReceiveBandwidthSample(&rm, 117039, 1000);
    ZelLogCapture log("warning@ZelResourceManager");
    // Two known samples now lie in front of the unknown one, and two are enough for a result.
    ASSERT_TRUE(ZelResourceManagerComputeRecvBandwidthUtilization(&rm, &usage, &available, &level));
    EXPECT_EQ(available, 117039u);
    // 117039 is far more than 110 % of 1000, so the level is low and the hold follows, just as on
    // the send side.
    EXPECT_EQ(level, 0u);
    EXPECT_EQ(log.Count("Magic Number Detected, Currect AbaBitrate -1"), 1u);
    EXPECT_EQ(rm.recvState, 3u);
}

// ---- life cycle ----

TEST_F(Manager, StopWithoutStartAndARestartBeginsAnew)
{
    // Stopping a manager that never ran counts as success and leaves it in the stopped state, so
    // callers need not track whether a start took place.
    EXPECT_TRUE(ZelResourceManagerStop(&rm));
    EXPECT_EQ(ZelResourceManagerGetState(&rm), ZEL_RESOURCEMANAGERINTERNALSTATE_Stopped);
    ASSERT_TRUE(ZelResourceManagerStart(&rm));
    // A second start while running is accepted and changes nothing, so the single stop below is
    // enough.
    EXPECT_TRUE(ZelResourceManagerStart(&rm));
    EXPECT_EQ(ZelResourceManagerGetState(&rm), ZEL_RESOURCEMANAGERINTERNALSTATE_Running);
    {
        // Once started, the manager may run cycles of its own, so these fields are written under
        // its mutex. The inner block releases it before the stop, which must not be called with
        // the mutex held.
        zel::MutexLock lock(&rm.mutex);
        rm.cpuUsage = 80;
        rm.sendState = 2;
    }
    EXPECT_TRUE(ZelResourceManagerStop(&rm));
    // Stopping puts the measurements back to their unset values: -1 for the usage and the number
    // of sinks, 0 for the monitor state. A later start therefore does not act on old readings.
    EXPECT_EQ(rm.cpuUsage, -1);
    EXPECT_EQ(rm.sendState, 0u);
    EXPECT_EQ(rm.numVideoSinks, -1);
    // The parameters are configuration and not measurement, so the stop leaves the default of 17
    // pixels per bit in place.
    EXPECT_EQ(rm.parameters.pixelsPerBit, 17u);
    ZelResourceManagerSetSourceHide(&rm, nullptr);
}

} // namespace rm_test
