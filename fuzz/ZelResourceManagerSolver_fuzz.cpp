// link: zel_client zel_base
// Application constraints of local video sources (any presence bits, zero and extreme limits,
// capture formats with zero or reversed intervals) into the operating-point solver: it ends, it
// gives one configuration per source, an active one has a size and a positive interval inside
// the source's frame-interval limits, and a source that cannot be satisfied is left inactive.
// Then the same sources with remote sinks' constraints (zero and extreme sizes and intervals, a
// limit left out, any preference) through the whole solve of a resource manager whose session
// calls some sources screens: a sink share handed out has a pixel rate, a positive interval no
// shorter than the sink's shortest, and a sink without a size or a frame rate gets none.
#include <cstdint>
#include <cstring>

#include "Client/ZelConstraints.h"
#include "Client/ZelResourceManager.h"
#include "Client/ZelResourceManagerRecords.h"
#include "Os/ZelMemory.h"
#include "ZelFuzz.h"

namespace {

ZelUint32 Extreme(ZelFuzzReader &in)
{
    switch (in.Take(1) % 4) {
    case 0: return 0;
    case 1: return 0xFFFFFFFFu;
    case 2: return in.Take(2);
    default: return in.Take(4);
    }
}

ZelInt64 Interval(ZelFuzzReader &in)
{
    switch (in.Take(1) % 5) {
    case 0: return 0;
    case 1: return -ZelInt64(in.Take(4));
    case 2: return 0x7FFFFFFFFFFFFFFFLL;
    case 3: return 1 + in.Take(1);
    default: return ZelInt64(in.Take(4));
    }
}

void U32Pair(ZelFuzzReader &in, ZelVideoSourceConstraints *c, ZelResourceU32Pair *pair, ZelUint bit)
{
    const ZelUint32 which = in.Take(1) % 4; // neither, static, dynamic, both
    pair->fixed = Extreme(in);
    pair->dynamic = Extreme(in);
    if (which & 1) (void)ZelBitSetSet(&c->presence, bit);
    if (which & 2) (void)ZelBitSetSet(&c->presence, bit + 1);
}

void I64Pair(ZelFuzzReader &in, ZelVideoSourceConstraints *c, ZelResourceI64Pair *pair, ZelUint bit)
{
    const ZelUint32 which = in.Take(1) % 4;
    pair->fixed = Interval(in);
    pair->dynamic = Interval(in);
    if (which & 1) (void)ZelBitSetSet(&c->presence, bit);
    if (which & 2) (void)ZelBitSetSet(&c->presence, bit + 1);
}

// Sources named 'a' are cameras; the others screens (the first-fit rule).
ZelSourceType TypeOf(void *, const ZelString *id) { return ZelStringCStr(id)[0] == 'a' ? ZEL_SOURCETYPE_InteractiveVideo : ZEL_SOURCETYPE_NoninteractiveVideo; }

// One remote sink keyed by its slot, with each of its generic limits present or not.
void AddSink(ZelFuzzReader &in, ZelResourceConstraints *set, int slot, ZelAllocator *heap)
{
    ZelVideoSinkKey key{ZEL_VIDEOSINKKEYKIND_Slot, {}, slot};
    CHECK(ZelStringConstructCStr(&key.sourceId, "SLOT", heap) != nullptr);
    ZelVideoSinkConstraints c;
    CHECK(ZelVideoSinkConstraintsConstruct(&c, &key, 1, heap) != nullptr);
    ZelConstraintRegistry *r = ZelConstraintRegistryGet();
    const ZelUint32 present = in.Take(1);
    const ZelUint32 w = Extreme(in), h = Extreme(in);
    const ZelInt64 lo = Interval(in), hi = Interval(in);
    const float pref = float(in.Take(1)) / 64.0f;
    if (present & 1) CHECK(ZelConstraintRegistryCreate(r, "ZelMaxWidthConstraint", 1, ZelConstraintSetUint32, &w, &c.constraints));
    if (present & 2) CHECK(ZelConstraintRegistryCreate(r, "ZelMaxHeightConstraint", 1, ZelConstraintSetUint32, &h, &c.constraints));
    if (present & 4) CHECK(ZelConstraintRegistryCreate(r, "ZelMinFrameIntervalConstraint", 1, ZelConstraintSetInt64, &lo, &c.constraints));
    if (present & 8) CHECK(ZelConstraintRegistryCreate(r, "ZelMaxFrameIntervalConstraint", 1, ZelConstraintSetInt64, &hi, &c.constraints));
    if (present & 16) CHECK(ZelConstraintRegistryCreate(r, "ZelPreferenceConstraint", 1, ZelConstraintSetFloat, &pref, &c.constraints));
    CHECK(ZelResourceManagerConstraintsUpdateVideoSinkConstraints(set, &c, nullptr));
    ZelVideoSinkConstraintsDestruct(&c);
    ZelStringDestruct(&key.sourceId);
}

// The value of the sink's first constraint of that class.
const ZelConstraintObject *Limit(const ZelVideoSinkConstraints &s, const char *name) { return ZelVideoSinkConstraintsFind_(&s, name); }

// The whole solve (sources and sinks) of a resource manager on the same set, with sinks added.
void SolveWithSinks(ZelFuzzReader &in, ZelResourceConstraints *set, ZelAllocator *heap)
{
    static const ZelResourceManagerSessionQueries queries = {TypeOf,  nullptr, nullptr, nullptr, nullptr, nullptr,
                                                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    const int sinks = int(in.Take(1) % 4);
    for (int k = 0; k < sinks; ++k) AddSink(in, set, k, heap);
    if (in.Take(1) & 1) {
        set->maxVideoReceiveBitRate.fixed = Extreme(in);
        (void)ZelBitSetSet(&set->presence, ZEL_RC_MaxVideoReceiveBitRate);
    }
    if (in.Take(1) & 1) {
        // Any float the application could store, NaN and infinities included.
        const ZelUint32 bits = in.Take(4);
        std::memcpy(&set->cpuDistribution.fixed, &bits, sizeof bits);
        (void)ZelBitSetSet(&set->presence, ZEL_RC_CpuDistribution);
    }
    if (in.Take(1) & 1) {
        for (ZelUint32 &share : set->cpuSplit) share = Extreme(in);
        (void)ZelBitSetSet(&set->presence, ZEL_RC_CpuSplit);
    }
    set->maxVideoSinkCount = in.Take(1) % 10;
    (void)ZelBitSetSet(&set->presence, ZEL_RC_MaxVideoSinkCount);
    ZelResourceManager rm;
    CHECK(ZelResourceManagerConstruct(&rm, true, nullptr, nullptr, nullptr, heap) != nullptr);
    rm.queries = &queries;
    rm.peerSameTechnology = in.Take(1) & 1;
    ZelResourceConfiguration result;
    ZelResourceConfigurationConstruct(&result, heap);
    (void)ZelResourceManagerProcessConstraints(set, &rm, ZEL_RMSUBPROBLEM_Encode | ZEL_RMSUBPROBLEM_Decode | ZEL_RMSUBPROBLEM_NumVideoSinks,
                                               &result);
    CHECK(ZelVector_ZelVideoSourceConfigSize(&result.videoSourceConfigs) == ZelVector_ZelVideoSourceConstraintsSize(&set->videoSourceConstraints));
    for (const ZelVideoSourceConfig *c = result.videoSourceConfigs.begin; c != result.videoSourceConfigs.end; ++c)
        CHECK(c->frameInterval > 0 && (c->active ? c->width != 0 && c->height != 0 : c->width == 0 && c->height == 0));
    const ZelSizeT given = ZelVector_ZelVideoSinkConfigSize(&result.videoSinkConfigs);
    CHECK(given == 0 || given == ZelVector_ZelVideoSinkConstraintsSize(&set->videoSinkConstraints));
    for (ZelSizeT i = 0; i < given; ++i) {
        const ZelVideoSinkConfig &config = result.videoSinkConfigs.begin[i];
        const ZelVideoSinkConstraints &sink = set->videoSinkConstraints.begin[i];
        CHECK(config.slot == sink.slot);
        CHECK(config.pixelRate != 0 && config.frameInterval > 0);
        // A sink without a size or a frame rate of its own asks for nothing and gets nothing.
        const ZelConstraintObject *w = Limit(sink, "ZelMaxWidthConstraint"), *h = Limit(sink, "ZelMaxHeightConstraint");
        const ZelConstraintObject *lo = Limit(sink, "ZelMinFrameIntervalConstraint");
        CHECK(w != nullptr && h != nullptr && lo != nullptr && lo->value.i64 > 0);
        CHECK(config.width == w->value.u32 && config.height == h->value.u32);
        CHECK(config.frameInterval >= lo->value.i64);
    }
    CHECK(result.numVideoSinks <= ZelInt32(set->maxVideoSinkCount));
    (void)ZelResourceManagerGetIdealEncodePixelRate_(set);
    ZelResourceConfigurationDestruct(&result);
    ZelResourceManagerDestruct(&rm);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool up = ZelResourceManagerInitialize();
    CHECK(up);
    ZelAllocator *heap = ZelAllocatorGetDefault();
    ZelFuzzReader in{data, size};
    ZelResourceManagerParameters params;
    ZelResourceManagerParametersConstructDefault(&params);
    ZelResourceConstraints set;
    CHECK(ZelResourceConstraintsConstruct(&set, &params, heap) != nullptr);
    ZelProcessorInfo cpu{};
    cpu.architecture = 1 + in.Take(1) % 5;
    cpu.vendor = in.Take(1) % 6;
    cpu.model = in.Take(1) % 61;
    cpu.mhz = Extreme(in);
    cpu.logicalCores = in.Take(1);
    set.processorInfo = &cpu;
    set.pointToPoint = in.Take(1) & 1;
    if (in.Take(1) & 1) {
        for (ZelUint32 &share : set.cpuSplit) share = in.Take(1);
        (void)ZelBitSetSet(&set.presence, ZEL_RC_CpuSplit);
    }
    const int sources = 1 + int(in.Take(1) % 3);
    for (int s = 0; s < sources; ++s) {
        ZelVideoSourceConstraints c;
        const char id[] = {char('a' + s), 0};
        CHECK(ZelVideoSourceConstraintsConstruct(&c, id, heap) != nullptr);
        U32Pair(in, &c, &c.temporalSpatialTradeoff, ZEL_VSC_Tradeoff);
        c.tradeoffLevels = {Extreme(in) % 40, Extreme(in) % 40};
        U32Pair(in, &c, &c.frameAspectWidth, ZEL_VSC_FrameAspect);
        c.frameAspectHeight = {Extreme(in), Extreme(in)};
        for (ZelResourceU32Pair *pair : {&c.minWidth, &c.maxWidth, &c.minHeight, &c.maxHeight})
            U32Pair(in, &c, pair, ZelUint(ZEL_VSC_MinWidth + 2 * (pair - &c.minWidth)));
        I64Pair(in, &c, &c.minFrameInterval, ZEL_VSC_MinFrameInterval);
        I64Pair(in, &c, &c.maxFrameInterval, ZEL_VSC_MaxFrameInterval);
        U32Pair(in, &c, &c.minPixelRate, ZEL_VSC_MinPixelRate);
        U32Pair(in, &c, &c.maxPixelRate, ZEL_VSC_MaxPixelRate);
        U32Pair(in, &c, &c.preference, ZEL_VSC_Preference);
        const int caps = int(in.Take(1) % 4);
        for (int k = 0; k < caps; ++k) {
            ZelVector_ZelTimeRange ranges;
            ZelVector_ZelTimeRangeConstruct(&ranges, heap);
            const int n = int(in.Take(1) % 3);
            for (int r = 0; r < n; ++r) {
                const ZelTimeRange range = {Interval(in), Interval(in)};
                CHECK(ZelVector_ZelTimeRangePushBack(&ranges, &range));
            }
            ZelVideoSourceCapability cap;
            CHECK(ZelVideoSourceCapabilityConstruct(&cap, Extreme(in), Extreme(in), &ranges) != nullptr);
            CHECK(ZelVector_ZelVideoSourceCapabilityPushBack(&c.capabilities, &cap));
            ZelVideoSourceCapabilityDestruct(&cap);
            ZelVector_ZelTimeRangeDestruct(&ranges);
        }
        if (caps != 0) (void)ZelBitSetSet(&c.presence, ZEL_VSC_Capabilities);
        CHECK(ZelResourceManagerConstraintsAddVideoSourceConstraints(&set, &c));
        ZelVideoSourceConstraintsDestruct(&c);
    }
    const ZelUint64 budget = (ZelUint64(in.Take(4)) << (in.Take(1) % 33));
    ZelVector_ZelVideoSourceConfig configs;
    ZelVector_ZelVideoSourceConfigConstruct(&configs, heap);
    const ZelBool all = ZelResourceManagerProcessVideoSourceConstraints(nullptr, &set, &params, budget, &configs);
    CHECK(ZelVector_ZelVideoSourceConfigSize(&configs) == ZelSizeT(sources));
    bool every = true;
    for (ZelSizeT i = 0; i < ZelVector_ZelVideoSourceConfigSize(&configs); ++i) {
        const ZelVideoSourceConfig &config = configs.begin[i];
        const ZelVideoSourceConstraints &c = set.videoSourceConstraints.begin[i];
        CHECK(ZelStringEqual(&config.sourceId, &c.sourceId));
        if (!config.active) {
            // What cannot hold is left absent: no size, no rate.
            CHECK(config.width == 0 && config.height == 0 && config.frameInterval == 0x7FFFFFFFFFFFFFFFLL);
            every = false;
            continue;
        }
        CHECK(config.width != 0 && config.height != 0 && config.frameInterval > 0);
        CHECK(config.encodingThreads >= 1 && config.encodingThreads <= 8);
        ZelInt64 limit;
        if (ZelVideoSourceConstraintsGetI64(&c, &c.minFrameInterval, ZEL_VSC_MinFrameInterval, &limit) && limit > 0)
            CHECK(config.frameInterval >= limit);
        if (ZelVideoSourceConstraintsGetI64(&c, &c.maxFrameInterval, ZEL_VSC_MaxFrameInterval, &limit) && limit > 0)
            CHECK(config.frameInterval <= limit);
    }
    CHECK(bool(all) == every);
    SolveWithSinks(in, &set, heap);
    ZelVector_ZelVideoSourceConfigDestruct(&configs);
    ZelResourceConstraintsDestruct(&set);
    return 0;
}
