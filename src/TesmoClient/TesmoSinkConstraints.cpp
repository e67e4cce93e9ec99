// The constraints with which renderers and participants tell the resource manager what a slot
// or a named source needs.
#include "TesmoClient/Internal/TesmoSinkConstraints.h"

#include <algorithm>

namespace {

constexpr ZelUint32 kSmallWidth = 641, kSmallHeight = 361;
constexpr ZelInt64 kSecond = 1000000000;

ZelBool Construct(ZelVideoSinkConstraints *x, const ZelVideoSinkKey *key, ZelUint32 maxWidth, ZelUint32 maxHeight, ZelInt64 minFrameInterval,
                  uintptr_t tag, ZelBool highFrameRate, ZelAllocator *allocator)
{
    if (ZelVideoSinkConstraintsConstruct(x, key, tag, allocator) == nullptr) return false;
    const TesmoSinkLimits limits = TesmoSinkLimitsCompute_(maxWidth, maxHeight, minFrameInterval, highFrameRate);
    if (!TesmoSinkLimitsAppendConstraints_(&limits, tag, &x->constraints)) {
        ZelVideoSinkConstraintsDestruct(x);
        return false;
    }
    return true;
}

} // namespace

extern "C" {

TesmoSinkLimits TesmoSinkLimitsCompute_(ZelUint32 maxWidth, ZelUint32 maxHeight, ZelInt64 minFrameInterval, ZelBool highFrameRate)
{
    TesmoSinkLimits l;
    l.maxWidth = maxWidth;
    l.maxHeight = maxHeight;
    l.minWidth = maxWidth <= kSmallWidth ? maxWidth / 2 : 320;
    l.minHeight = maxHeight <= kSmallHeight ? maxHeight / 2 : 180;
    // A high-frame-rate sink still accepts 15 frames a second at worst; another one a frame a
    // second. Half the wanted rate is accepted in any case.
    const ZelInt64 floorInterval = highFrameRate ? kSecond / 15 : kSecond;
    l.maxFrameInterval = std::max(floorInterval, minFrameInterval / 2);
    l.minFrameInterval = minFrameInterval;
    return l;
}

ZelBool TesmoSinkLimitsAppendConstraints_(const TesmoSinkLimits *limits, uintptr_t tag, ZelVector_ZelConstraint *out)
{
    ZelConstraintRegistry *registry = ZelConstraintRegistryGet();
    if (registry == nullptr) return false;
    const struct {
        const char *className;
        void (*set)(ZelConstraintObject *, const void *);
        const void *value;
    } classes[] = {
        {"ZelMaxWidthConstraint", ZelConstraintSetUint32, &limits->maxWidth},
        {"ZelMinWidthConstraint", ZelConstraintSetUint32, &limits->minWidth},
        {"ZelMaxHeightConstraint", ZelConstraintSetUint32, &limits->maxHeight},
        {"ZelMinHeightConstraint", ZelConstraintSetUint32, &limits->minHeight},
        {"ZelMaxFrameIntervalConstraint", ZelConstraintSetInt64, &limits->maxFrameInterval},
        {"ZelMinFrameIntervalConstraint", ZelConstraintSetInt64, &limits->minFrameInterval},
    };
    const ZelSizeT before = ZelVector_ZelConstraintSize(out);
    const auto fail = [out, before] {
        while (ZelVector_ZelConstraintSize(out) > before) ZelVector_ZelConstraintPopBack(out);
        return false;
    };
    for (const auto &c : classes) {
        ZelString name;
        if (ZelStringConstructCStr(&name, c.className, registry->allocator) == nullptr) return fail();
        const bool known = ZelConstraintRegistryFind(registry, &name) != nullptr;
        ZelStringDestruct(&name);
        if (!known) continue;
        // A constraint of a known class that cannot be made is a failure, not a class left out.
        if (!ZelConstraintRegistryCreate(registry, c.className, tag, c.set, c.value, out)) return fail();
    }
    return true;
}

ZelBool TesmoVideoSinkConstraintsConstructForSource(ZelVideoSinkConstraints *constraints, ZelUint32 maxWidth, ZelUint32 maxHeight,
                                                    ZelInt64 minFrameInterval, uintptr_t tag, ZelBool highFrameRate,
                                                    const ZelString *sourceId, ZelAllocator *allocator)
{
    const ZelVideoSinkKey key = {ZEL_VIDEOSINKKEYKIND_SourceId, *sourceId, -1}; // the construction copies the id
    return Construct(constraints, &key, maxWidth, maxHeight, minFrameInterval, tag, highFrameRate, allocator);
}

ZelBool TesmoVideoSinkConstraintsConstructForSlot(ZelVideoSinkConstraints *constraints, ZelUint32 maxWidth, ZelUint32 maxHeight,
                                                  ZelInt64 minFrameInterval, uintptr_t tag, ZelUint32 slot, ZelAllocator *allocator)
{
    ZelVideoSinkKey key = {ZEL_VIDEOSINKKEYKIND_Slot, {}, ZelInt32(slot)};
    if (ZelStringConstructFormatted(&key.sourceId, allocator, "SLOT:%u", slot) == nullptr) return false;
    const ZelBool made = Construct(constraints, &key, maxWidth, maxHeight, minFrameInterval, tag, true, allocator);
    ZelStringDestruct(&key.sourceId);
    return made;
}

} // extern "C"
