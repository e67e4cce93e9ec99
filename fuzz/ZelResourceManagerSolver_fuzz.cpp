// link: zel_client zel_base
// Application constraints of local video sources (any presence bits, zero and extreme limits,
// capture formats with zero or reversed intervals) into the operating-point solver: it ends, it
// gives one configuration per source, an active one has a size and a positive interval inside
// the source's frame-interval limits, and a source that cannot be satisfied is left inactive.
#include <cstdint>
#include <cstring>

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
    ZelVector_ZelVideoSourceConfigDestruct(&configs);
    ZelResourceConstraintsDestruct(&set);
    return 0;
}
