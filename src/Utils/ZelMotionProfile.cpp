#include "Utils/ZelMotionProfile.h"

#include <cmath>

#include "Os/ZelAssert.h"
#include "Utils/ZelMisc.h"

namespace {

constexpr const char *kFile = "Utils/ZelMotionProfile";

constexpr ZelMotionProfileVTable kConstVelVTable = {ZelConstVelMotionProfileEvaluate_};
constexpr ZelMotionProfileVTable kConstAccelVTable = {ZelConstAccelMotionProfileEvaluate_};
constexpr ZelMotionProfileVTable kConstJerkVTable = {ZelConstJerkMotionProfileEvaluate_};

ZelConstVelMotionProfile g_constVel;
ZelConstAccelMotionProfile g_constAccel;
ZelConstJerkMotionProfile g_constJerk;
ZelInt g_initCount = 0;

const ZelInitTableEntry kTable[] = {
    {ZelConstVelMotionProfileInitializeDefault_, ZelConstVelMotionProfileUninitializeDefault_},
    {ZelConstAccelMotionProfileInitializeDefault_, ZelConstAccelMotionProfileUninitializeDefault_},
    {ZelConstJerkMotionProfileInitializeDefault_, ZelConstJerkMotionProfileUninitializeDefault_},
};

double Quadratic(const double *c, double a) { return (c[2] * a + c[1]) * a + c[0]; }
double Cubic(const double *c, double a) { return ((c[3] * a + c[2]) * a + c[1]) * a + c[0]; }

// Both folded kinds mirror the first half of the movement about its middle.
template <typename FirstHalf>
double Folded(double x, FirstHalf firstHalf)
{
    const bool second = x > 0.5;
    const double b = firstHalf(second ? 1.0 - x : x);
    return second ? 1.0 - b : b;
}

} // namespace

extern "C" {

double ZelConstVelMotionProfileEvaluate_(const ZelMotionProfile *, double x)
{
    if (x > 1.0) return 1.0;
    if (x < 0.0) return 0.0;
    return x;
}

double ZelConstAccelMotionProfileEvaluate_(const ZelMotionProfile *profile, double x)
{
    const auto *p = reinterpret_cast<const ZelConstAccelMotionProfile *>(profile);
    return Folded(x, [p](double a) {
        if (a > p->accelEnd) return p->linear[1] * a + p->linear[0];
        if (a > 0.0) return Quadratic(p->quadratic, a);
        return 0.0;
    });
}

double ZelConstJerkMotionProfileEvaluate_(const ZelMotionProfile *profile, double x)
{
    const auto *p = reinterpret_cast<const ZelConstJerkMotionProfile *>(profile);
    return Folded(x, [p](double a) {
        if (a >= p->constAccelEnd) return a < p->accelEnd ? Cubic(p->cubicEnd, a) : p->linear[1] * a + p->linear[0];
        if (a < 0.0) return 0.0;
        if (a < p->jerkEnd) return Cubic(p->cubicStart, a);
        return Quadratic(p->quadratic, a);
    });
}

ZelBool ZelConstVelMotionProfileInitializeDefault_(void)
{
    g_constVel.base.vtable = &kConstVelVTable;
    return true;
}

void ZelConstVelMotionProfileUninitializeDefault_(void) {}

ZelBool ZelConstAccelMotionProfileInitializeDefault_(void)
{
    // Acceleration ends at r = 1/4: cruising speed v = 4/3.
    g_constAccel.base.vtable = &kConstAccelVTable;
    g_constAccel.accelEnd = 1.0 / 4.0;
    g_constAccel.quadratic[0] = 0.0;
    g_constAccel.quadratic[1] = 0.0;
    g_constAccel.quadratic[2] = 8.0 / 3.0;
    g_constAccel.linear[0] = -1.0 / 6.0;
    g_constAccel.linear[1] = 4.0 / 3.0;
    return true;
}

void ZelConstAccelMotionProfileUninitializeDefault_(void) {}

ZelBool ZelConstJerkMotionProfileInitializeDefault_(void)
{
    // Jerk phases of 1/8, acceleration ends at 3/8: cruising speed v = 8/5.
    ZelConstJerkMotionProfile &p = g_constJerk;
    p.base.vtable = &kConstJerkVTable;
    p.jerkEnd = 1.0 / 8.0;
    p.constAccelEnd = 1.0 / 4.0;
    p.accelEnd = 3.0 / 8.0;
    p.cubicStart[0] = 0.0;
    p.cubicStart[1] = 0.0;
    p.cubicStart[2] = 0.0;
    p.cubicStart[3] = 128.0 / 15.0;
    p.quadratic[0] = 1.0 / 60.0;
    p.quadratic[1] = -2.0 / 5.0;
    p.quadratic[2] = 16.0 / 5.0;
    p.cubicEnd[0] = 3.0 / 20.0;
    p.cubicEnd[1] = -2.0;
    p.cubicEnd[2] = 48.0 / 5.0;
    p.cubicEnd[3] = -128.0 / 15.0;
    p.linear[0] = -3.0 / 10.0;
    p.linear[1] = 8.0 / 5.0;
    return true;
}

void ZelConstJerkMotionProfileUninitializeDefault_(void) {}

ZelBool ZelMotionProfileInitialize(void)
{
    return ZelInitTableInitializeEx(kTable, ZEL_ARRAY_COUNT(kTable), &g_initCount);
}

void ZelMotionProfileUninitialize(void)
{
    ZelInitTableUninitializeEx(kTable, ZEL_ARRAY_COUNT(kTable), &g_initCount);
}

ZelMotionProfile *ZelConstVelMotionProfileGetDefault(void)
{
    ZEL_ASSERT_TEXT(g_initCount > 0, "initCount > 0", "ZelConstVelMotionProfileGetDefault", kFile);
    return &g_constVel.base;
}

ZelMotionProfile *ZelConstAccelMotionProfileGetDefault(void)
{
    ZEL_ASSERT_TEXT(g_initCount > 0, "initCount > 0", "ZelConstAccelMotionProfileGetDefault", kFile);
    return &g_constAccel.base;
}

ZelMotionProfile *ZelConstJerkMotionProfileGetDefault(void)
{
    ZEL_ASSERT_TEXT(g_initCount > 0, "initCount > 0", "ZelConstJerkMotionProfileGetDefault", kFile);
    return &g_constJerk.base;
}

ZelAnimatedValues *ZelAnimatedValuesConstruct(ZelAnimatedValues *set, const double *initial, ZelUint count,
                                              const ZelMotionProfile *profile, ZelAllocator *allocator)
{
    auto *values = static_cast<ZelAnimatedValue *>(
        ZelAllocatorAllocate(allocator, static_cast<ZelSizeT>(count) * sizeof(ZelAnimatedValue)));
    if (values == nullptr) return nullptr;
    for (ZelUint i = 0; i < count; ++i) {
        const double v = initial != nullptr ? initial[i] : 0.0;
        values[i] = ZelAnimatedValue{v, v, 0.0};
    }
    set->values = values;
    set->count = count;
    set->animating = false;
    set->profile = profile;
    set->allocator = allocator;
    return set;
}

void ZelAnimatedValuesDestruct(ZelAnimatedValues *set)
{
    ZelAllocatorDeallocate(set->allocator, set->values, static_cast<ZelSizeT>(set->count) * sizeof(ZelAnimatedValue));
}

ZelAnimatedValues *ZelAnimatedValuesSetValues(ZelAnimatedValues *set, const double *values)
{
    for (ZelUint i = 0; i < set->count; ++i) set->values[i] = ZelAnimatedValue{values[i], values[i], 0.0};
    set->animating = false;
    return set;
}

ZelAnimatedValues *ZelAnimatedValuesAnimateTo(ZelAnimatedValues *set, double startTime, double duration, const double *targets)
{
    for (ZelUint i = 0; i < set->count; ++i) {
        ZelAnimatedValue &v = set->values[i];
        const double previous = v.target;
        v.start = previous;
        v.target = targets[i];
        v.delta = targets[i] - previous;
    }
    set->animating = true;
    set->startTime = startTime;
    set->duration = duration;
    return set;
}

ZelBool ZelAnimatedValuesGetValues(const ZelAnimatedValues *set, double t, double *out)
{
    double p = 0.0;
    bool done = true;
    if (set->animating) {
        const double x = (t - set->startTime) / set->duration;
        // A zero duration, or a time or start that is not finite, has no meaningful progress:
        // the animation is over and shows its targets rather than NaN.
        if (set->duration == 0.0 || !std::isfinite(x) || x >= 1.0) {
            p = 1.0;
        } else if (x <= 0.0) {
            done = false;
        } else {
            p = set->profile->vtable->evaluate(set->profile, x);
            done = false;
        }
    }
    for (ZelUint i = 0; i < set->count; ++i) {
        const ZelAnimatedValue &v = set->values[i];
        out[i] = v.delta * p + v.start;
    }
    return done;
}

} // extern "C"
