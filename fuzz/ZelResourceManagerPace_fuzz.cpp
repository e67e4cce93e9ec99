// link: zel_client zel_base
// Pacing recommendations and remote sink constraints with any values, zero and extreme ones
// included, into a resource manager with one camera: the input is a script of operations (a
// camera's format, a sink's limits, a recommendation, a sink count, a send-bandwidth result, a
// processor usage). Whatever arrives, no division by zero or overflow happens (UBSan watches),
// every sink share handed out has a frame interval and a pixel rate, every operating point has a
// positive frame interval, and a constraint that names no frame rate is treated as absent.
#include <cstdint>
#include <cstring>
#include <vector>

#include "Client/ZelResourceManager.h"
#include "Os/ZelMemory.h"
#include "ZelFuzz.h"
#include "ZelFuzzScript.h"

namespace {

// The first byte read becomes the most significant: bytes 1, 2, 3, 4 give 0x01020304.
std::uint32_t U32(zelfuzz::Script &s)
{
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | s.byte();
    return v;
}
std::int64_t I64(zelfuzz::Script &s)
{
    // The high half gets its own statement because the operands of | have no fixed order of
    // evaluation. A first byte of 0x80 or more makes the result negative.
    const std::uint64_t high = U32(s);
    return std::int64_t(high << 32 | U32(s));
}

// Small values most of the time, so that solves succeed often; any value otherwise.
std::uint32_t Dimension(zelfuzz::Script &s)
{
    // One byte below 200 gives a multiple of 16 from 0 to 3184 (120 gives 1920); 200 and above
    // spend four more bytes on an unrestricted value.
    const std::uint8_t kind = s.byte();
    if (kind < 200) return std::uint32_t(kind) * 16;
    return U32(s);
}
std::int64_t Interval(zelfuzz::Script &s)
{
    const std::uint8_t kind = s.byte();
    // Zero is handled apart because it would be the divisor; 30 gives 33333333 and 199 gives
    // 5025125.
    if (kind < 200) return kind == 0 ? 0 : 1000000000LL / kind;
    return I64(s);
}

// The id is the same on every call, so a script that comes here twice offers the manager
// constraints for "cam" again.
void AddCamera(ZelResourceManager *rm, zelfuzz::Script &s, ZelAllocator *heap)
{
    ZelVideoSourceConstraints c;
    CHECK(ZelVideoSourceConstraintsConstruct(&c, "cam", heap) != nullptr);
    ZelVector_ZelTimeRange ranges;
    ZelVector_ZelTimeRangeConstruct(&ranges, heap);
    // Braced initializers run left to right, so the bytes map to the fields in a fixed order.
    // Nothing sorts the two values, so a range can be reversed, empty or negative.
    const ZelTimeRange range = {Interval(s), Interval(s)};
    (void)ZelVector_ZelTimeRangePushBack(&ranges, &range);
    ZelVideoSourceCapability cap;
    CHECK(ZelVideoSourceCapabilityConstruct(&cap, Dimension(s), Dimension(s), &ranges) != nullptr);
    (void)ZelVector_ZelVideoSourceCapabilityPushBack(&c.capabilities, &cap);
    ZelVideoSourceCapabilityDestruct(&cap);
    ZelVector_ZelTimeRangeDestruct(&ranges);
    // The list is filled either way and only the presence bit varies, so the manager also meets a
    // format list that is not marked present.
    if (s.byte() & 1) (void)ZelBitSetSet(&c.presence, ZEL_VSC_Capabilities);
    if (s.byte() & 1) {
        c.maxHeight.fixed = Dimension(s);
        (void)ZelBitSetSet(&c.presence, ZEL_VSC_MaxHeight);
    }
    if (s.byte() & 1) {
        c.minFrameInterval.fixed = Interval(s);
        (void)ZelBitSetSet(&c.presence, ZEL_VSC_MinFrameInterval);
    }
    ZelVideoSource source{};
    // The id still belongs to c: source only borrows it and is not destructed, so c has to live
    // until the add call returns.
    source.sourceId = c.sourceId;
    (void)ZelResourceManagerAddVideoSourceConstraints(rm, &c, &source);
    ZelVideoSourceConstraintsDestruct(&c);
}

void AddSink(ZelResourceManager *rm, zelfuzz::Script &s, ZelAllocator *heap)
{
    // Only slots 0 to 3 occur (byte 6 gives slot 2), so a longer script soon updates a slot that
    // already has constraints.
    ZelVideoSinkKey key{ZEL_VIDEOSINKKEYKIND_Slot, {}, std::int32_t(s.byte() % 4)};
    CHECK(ZelStringConstructCStr(&key.sourceId, "SLOT", heap) != nullptr);
    ZelVideoSinkConstraints c;
    CHECK(ZelVideoSinkConstraintsConstruct(&c, &key, 1, heap) != nullptr);
    ZelConstraintRegistry *r = ZelConstraintRegistryGet();
    // Each of the five low bits attaches one limit: 5 attaches the maximum width and the minimum
    // frame interval. All values are read whatever the bits say, so changing this byte does not
    // shift the meaning of the bytes after it.
    const std::uint8_t present = s.byte();
    const std::uint32_t w = Dimension(s), h = Dimension(s);
    const std::int64_t lo = Interval(s), hi = Interval(s);
    const float pref = float(s.byte()) / 100.0f;
    // The value travels by address, so the setter passed beside it must match its type: Uint32 for
    // w and h, Int64 for lo and hi, Float for pref.
    if (present & 1) (void)ZelConstraintRegistryCreate(r, "ZelMaxWidthConstraint", 1, ZelConstraintSetUint32, &w, &c.constraints);
    if (present & 2) (void)ZelConstraintRegistryCreate(r, "ZelMaxHeightConstraint", 1, ZelConstraintSetUint32, &h, &c.constraints);
    if (present & 4) (void)ZelConstraintRegistryCreate(r, "ZelMinFrameIntervalConstraint", 1, ZelConstraintSetInt64, &lo, &c.constraints);
    if (present & 8) (void)ZelConstraintRegistryCreate(r, "ZelMaxFrameIntervalConstraint", 1, ZelConstraintSetInt64, &hi, &c.constraints);
    if (present & 16) (void)ZelConstraintRegistryCreate(r, "ZelPreferenceConstraint", 1, ZelConstraintSetFloat, &pref, &c.constraints);
    (void)ZelResourceManagerUpdateVideoSinkConstraints(rm, &c);
    ZelVideoSinkConstraintsDestruct(&c);
    ZelStringDestruct(&key.sourceId);
}

void Pace(ZelResourceManager *rm, zelfuzz::Script &s, ZelAllocator *heap)
{
    ZelPaceChange change{};
    // Flags of 19 (1 + 2 + 16) ask for a resolution and a frame rate for "other", an id that
    // AddCamera never registers. Width, height, fps and bitrate are filled even when their flag is
    // clear.
    const std::uint8_t flags = s.byte();
    change.resolution = flags & 1;
    change.frameRate = (flags & 2) != 0;
    change.bitrate = (flags & 4) != 0;
    change.width = Dimension(s);
    change.height = Dimension(s);
    change.fps = (flags & 8) ? U32(s) : s.byte();
    change.minBitrate = U32(s);
    CHECK(ZelStringConstructCStr(&change.sourceId, (flags & 16) ? "other" : "cam", heap) != nullptr);
    ZelResourceManagerProcessPaceCallback(rm, &change);
    ZelStringDestruct(&change.sourceId);
}

void Update(ZelResourceManager *rm, zelfuzz::Script &s, ZelAllocator *heap, int entry)
{
    ZelResourceManagerUpdate u{};
    u.sendUsageLevel = s.byte() % 3;
    // Usage and availability are drawn independently, so usage can exceed what is available and
    // either can be zero.
    u.sendUsage = U32(s);
    u.sendAvailable = U32(s);
    u.cpuUsage = s.byte();
    ZelVector_ZelUint64Construct(&u.entry, heap);
    (void)ZelBitSetSet(&u.entry, ZelUint(entry));
    ZelResourceManagerProcessUpdate(rm, &u);
    ZelVector_ZelUint64Destruct(&u.entry);
}

ZelSourceType Camera(void *, const ZelString *) { return ZEL_SOURCETYPE_InteractiveVideo; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool initialized = ZelResourceManagerInitialize();
    CHECK(initialized);
    ZelAllocator *heap = ZelAllocatorGetDefault();
    // Only the source type query is supplied, and it calls every source a camera. The table is
    // static, so it outlives each manager that points to it.
    static const ZelResourceManagerSessionQueries queries = {Camera,  nullptr, nullptr, nullptr, nullptr, nullptr,
                                                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    ZelResourceManager rm;
    CHECK(ZelResourceManagerConstruct(&rm, true, nullptr, nullptr, nullptr, heap) != nullptr);
    rm.queries = &queries;
    zelfuzz::Script s(data, size);
    // The end of the input is tested only between operations, so an operation may ask for bytes
    // after the script has run out. The cap of 32 bounds the work for one input.
    for (int step = 0; step < 32 && !s.done(); ++step) {
        switch (s.byte() % 8) {
        case 0: AddCamera(&rm, s, heap); break;
        case 1: AddSink(&rm, s, heap); break;
        case 2: Pace(&rm, s, heap); break;
        case 3: (void)ZelResourceManagerProcessVideoSinkConstraintsAfterRenderingUpdate(&rm); break;
        case 4: (void)ZelResourceManagerSetMaxSinkCount(&rm, U32(s)); break;
        case 5: Update(&rm, s, heap, ZEL_RMUPDATE_SendBandwidth); break;
        case 6: Update(&rm, s, heap, ZEL_RMUPDATE_CpuUsage); break;
        default: Update(&rm, s, heap, ZEL_RMUPDATE_PeriodicReport); break;
        }
    }
    // The configurations are checked once, as the last operation left them, and before the
    // destructor because they belong to the manager.
    for (const ZelVideoSinkConfig *c = rm.videoSinkConfigs.begin; c != rm.videoSinkConfigs.end; ++c) {
        CHECK(c->pixelRate != 0);
        CHECK(c->frameInterval > 0);
    }
    for (const ZelVideoSourceConfig *c = rm.videoSourceConfigs.begin; c != rm.videoSourceConfigs.end; ++c) CHECK(c->frameInterval > 0);
    ZelResourceManagerDestruct(&rm);
    return 0;
}
