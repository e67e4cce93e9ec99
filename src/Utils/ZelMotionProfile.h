// Motion profiles (normalised time to normalised position) and sets of values animated along
// them. The three default profiles come up with the utilities module.
#ifndef ZEL_UTILS_MOTION_PROFILE_H
#define ZEL_UTILS_MOTION_PROFILE_H

#include "Os/ZelAllocator.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelMotionProfile ZelMotionProfile;

typedef struct ZelMotionProfileVTable {
    double (*evaluate)(const ZelMotionProfile *profile, double x);
} ZelMotionProfileVTable;

struct ZelMotionProfile {
    const ZelMotionProfileVTable *vtable;
};

typedef struct ZelConstVelMotionProfile {
    ZelMotionProfile base;
} ZelConstVelMotionProfile;

typedef struct ZelConstAccelMotionProfile {
    ZelMotionProfile base;
    double accelEnd;
    double quadratic[3];
    double linear[2];
} ZelConstAccelMotionProfile;

typedef struct ZelConstJerkMotionProfile {
    ZelMotionProfile base;
    double jerkEnd;
    double constAccelEnd;
    double accelEnd;
    double cubicStart[4];
    double quadratic[3];
    double cubicEnd[4];
    double linear[2];
} ZelConstJerkMotionProfile;

ZelBool ZelMotionProfileInitialize(void);
void ZelMotionProfileUninitialize(void);

/* The defaults; asking while the module is not initialised stops the process. */
ZelMotionProfile *ZelConstVelMotionProfileGetDefault(void);
ZelMotionProfile *ZelConstAccelMotionProfileGetDefault(void);
ZelMotionProfile *ZelConstJerkMotionProfileGetDefault(void);

/* The evaluate slots; callers go through profile->vtable->evaluate. */
double ZelConstVelMotionProfileEvaluate_(const ZelMotionProfile *profile, double x);
double ZelConstAccelMotionProfileEvaluate_(const ZelMotionProfile *profile, double x);
double ZelConstJerkMotionProfileEvaluate_(const ZelMotionProfile *profile, double x);

/* The module table's entries. */
ZelBool ZelConstVelMotionProfileInitializeDefault_(void);
void ZelConstVelMotionProfileUninitializeDefault_(void);
ZelBool ZelConstAccelMotionProfileInitializeDefault_(void);
void ZelConstAccelMotionProfileUninitializeDefault_(void);
ZelBool ZelConstJerkMotionProfileInitializeDefault_(void);
void ZelConstJerkMotionProfileUninitializeDefault_(void);

typedef struct ZelAnimatedValue {
    double start;
    double target;
    double delta; /* target - start */
} ZelAnimatedValue;

typedef struct ZelAnimatedValues {
    ZelAnimatedValue *values; /* count records, one block from allocator */
    ZelUint count;
    ZelBool animating;
    double startTime;
    double duration;
    const ZelMotionProfile *profile; /* not owned */
    ZelAllocator *allocator;
} ZelAnimatedValues;

/* initial may be NULL (all zeros). NULL when the block cannot be obtained. */
ZelAnimatedValues *ZelAnimatedValuesConstruct(ZelAnimatedValues *set, const double *initial, ZelUint count,
                                              const ZelMotionProfile *profile, ZelAllocator *allocator);
void ZelAnimatedValuesDestruct(ZelAnimatedValues *set);
/* Jumps to the values at once; ends any animation. */
ZelAnimatedValues *ZelAnimatedValuesSetValues(ZelAnimatedValues *set, const double *values);
/* Starts from the previous targets, whatever is shown at that moment. */
ZelAnimatedValues *ZelAnimatedValuesAnimateTo(ZelAnimatedValues *set, double startTime, double duration, const double *targets);
/* Writes the values at time t; true when idle or the animation has reached its end. An
   animation whose duration is 0, or whose progress is not a finite number, counts as ended. */
ZelBool ZelAnimatedValuesGetValues(const ZelAnimatedValues *set, double t, double *out);

#ifdef __cplusplus
}
#endif

#endif
