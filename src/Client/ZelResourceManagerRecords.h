// What the resource manager decides from: the constraints of the local video sources (their
// capture formats and the limits the application and the manager itself set, each scalar as a
// static slot before a dynamic slot with a presence bit apiece), the default operating-point
// lists of sources without formats of their own, and the session-wide limits; what it decides:
// one configuration per local video source; and the processor score that turns the device's
// processor into an encode budget.
#ifndef ZEL_CLIENT_RESOURCE_MANAGER_RECORDS_H
#define ZEL_CLIENT_RESOURCE_MANAGER_RECORDS_H

#include "Client/ZelConstraints.h"
#include "Os/ZelCallbackGuard.h"
#include "Os/ZelSharedPtr.h"
#include "Os/ZelAllocator.h"
#include "Os/ZelProcessor.h"
#include "Os/ZelTime.h"
#include "Utils/ZelBitSet.h"
#include "Utils/ZelString.h"
#include "Utils/ZelTypes.h"
#include "Utils/ZelVector.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZelResourceManagerParameters;
struct ZelResourceManager;

/* The encoder's four levels (0 low, 1 medium, 2 high). */
typedef struct ZelResourceManagerOperatingMode {
    ZelUint32 complexity;
    ZelUint32 bitRate;
    ZelUint32 scalability;
    ZelUint32 frameRate;
} ZelResourceManagerOperatingMode;

/* One capture format: a size with the frame-interval ranges it supports (longest first). */
typedef struct ZelVideoSourceCapability {
    ZelUint32 width;
    ZelUint32 height;
    ZelVector_ZelTimeRange frameIntervals;
} ZelVideoSourceCapability;
ZEL_VECTOR_DECLARE(ZelVideoSourceCapability)

ZelVideoSourceCapability *ZelVideoSourceCapabilityConstruct(ZelVideoSourceCapability *x, ZelUint32 width, ZelUint32 height,
                                                            const ZelVector_ZelTimeRange *ranges);
ZelVideoSourceCapability *ZelVideoSourceCapabilityConstructCopy(ZelVideoSourceCapability *x, const ZelVideoSourceCapability *source);
void ZelVideoSourceCapabilityDestruct(ZelVideoSourceCapability *x);

typedef struct ZelVideoSourceCapabilityOperatingPoint {
    ZelUint32 width;
    ZelUint32 height;
    ZelInt64 frameInterval; /* ns */
} ZelVideoSourceCapabilityOperatingPoint;
ZEL_VECTOR_DECLARE(ZelVideoSourceCapabilityOperatingPoint)

typedef struct ZelResourceU32Pair {
    ZelUint32 fixed; /* static slot, set by the application */
    ZelUint32 dynamic; /* set by the resource manager */
} ZelResourceU32Pair;
typedef struct ZelResourceI64Pair {
    ZelInt64 fixed;
    ZelInt64 dynamic;
} ZelResourceI64Pair;
typedef struct ZelResourceFloatPair {
    float fixed;
    float dynamic;
} ZelResourceFloatPair;

/* Presence bits of a video source constraint: the static slot of pair k is bit 2k, its dynamic slot
   2k + 1; a tradeoff and its level count share bits 0 and 1, the two aspect parts bits 2 and 3. */
enum {
    ZEL_VSC_Tradeoff = 0,
    ZEL_VSC_FrameAspect = 2,
    ZEL_VSC_MinWidth = 4,
    ZEL_VSC_MaxWidth = 6,
    ZEL_VSC_MinHeight = 8,
    ZEL_VSC_MaxHeight = 10,
    ZEL_VSC_MinFrameInterval = 12,
    ZEL_VSC_MaxFrameInterval = 14,
    ZEL_VSC_MinPixelRate = 16,
    ZEL_VSC_MaxPixelRate = 18,
    ZEL_VSC_Preference = 20,
    ZEL_VSC_Capabilities = 22,
    ZEL_VSC_OperatingMode = 23
};

typedef struct ZelVideoSourceConstraints {
    ZelString sourceId;
    ZelVector_ZelVideoSourceCapability capabilities;
    ZelResourceU32Pair temporalSpatialTradeoff; /* 0 to 32; 16 is neutral */
    ZelResourceU32Pair tradeoffLevels;
    ZelResourceU32Pair frameAspectWidth;
    ZelResourceU32Pair frameAspectHeight;
    ZelResourceU32Pair minWidth;
    ZelResourceU32Pair maxWidth;
    ZelResourceU32Pair minHeight;
    ZelResourceU32Pair maxHeight;
    ZelResourceI64Pair minFrameInterval;
    ZelResourceI64Pair maxFrameInterval;
    ZelResourceU32Pair minPixelRate;
    ZelResourceU32Pair maxPixelRate;
    ZelResourceU32Pair preference; /* absent means 5 */
    ZelResourceManagerOperatingMode operatingMode;
    uintptr_t sourceHandle;
    ZelBitSet presence;
} ZelVideoSourceConstraints;
ZEL_VECTOR_DECLARE(ZelVideoSourceConstraints)

/* One format of a local audio source. */
typedef struct ZelAudioSourceCapability {
    ZelUint32 sampleRate;
    ZelUint32 packetInterval;
    ZelUint32 channels;
    ZelUint32 bitsPerSample;
} ZelAudioSourceCapability;
ZEL_VECTOR_DECLARE(ZelAudioSourceCapability)

/* Presence bits of an audio source constraint (static slot 2k, dynamic 2k + 1). */
enum {
    ZEL_ASC_MinSampleRate = 0,
    ZEL_ASC_MaxSampleRate = 2,
    ZEL_ASC_MinPacketInterval = 4,
    ZEL_ASC_MaxPacketInterval = 6,
    ZEL_ASC_MinChannels = 8,
    ZEL_ASC_MaxChannels = 10,
    ZEL_ASC_MinBitsPerSample = 12,
    ZEL_ASC_MaxBitsPerSample = 14
};

typedef struct ZelAudioSourceConstraints {
    ZelString sourceId;
    ZelVector_ZelAudioSourceCapability capabilities;
    ZelResourceU32Pair minSampleRate;
    ZelResourceU32Pair maxSampleRate;
    ZelResourceU32Pair minPacketInterval;
    ZelResourceU32Pair maxPacketInterval;
    ZelResourceU32Pair minChannels;
    ZelResourceU32Pair maxChannels;
    ZelResourceU32Pair minBitsPerSample;
    ZelResourceU32Pair maxBitsPerSample;
    ZelUint32 words[2]; /* carried by every copy, read by nobody here */
    uintptr_t sourceHandle;
    ZelBitSet presence;
} ZelAudioSourceConstraints;
ZEL_VECTOR_DECLARE(ZelAudioSourceConstraints)

ZelAudioSourceConstraints *ZelAudioSourceConstraintsConstruct(ZelAudioSourceConstraints *x, const char *sourceId, ZelAllocator *allocator);
ZelAudioSourceConstraints *ZelAudioSourceConstraintsConstructCopy(ZelAudioSourceConstraints *x, const ZelAudioSourceConstraints *source);
ZelBool ZelAudioSourceConstraintsAssign(ZelAudioSourceConstraints *x, const ZelAudioSourceConstraints *source);
void ZelAudioSourceConstraintsDestruct(ZelAudioSourceConstraints *x);

/* The format chosen for one local audio source. */
typedef struct ZelAudioSourceConfig {
    ZelString sourceId;
    ZelAudioSourceCapability capability;
    uintptr_t sourceHandle;
} ZelAudioSourceConfig;
ZEL_VECTOR_DECLARE(ZelAudioSourceConfig)

/* How a remote sink is named: by the source it shows or by the tile slot it fills. */
enum { ZEL_VIDEOSINKKEYKIND_SourceId = 1, ZEL_VIDEOSINKKEYKIND_Slot = 2 };
typedef struct ZelVideoSinkKey {
    ZelUint32 keyKind;
    ZelString sourceId;
    ZelInt32 slot; /* -1 for a key by source id */
} ZelVideoSinkKey;
/* Kinds equal, and the slots (kind 2) or the ids (kind 1) equal; other kinds never match. */
ZelBool ZelVideoSinkKeyMatches(ZelUint32 kindA, const ZelString *idA, ZelInt32 slotA, ZelUint32 kindB, const ZelString *idB, ZelInt32 slotB);

/* One remote video sink (a rendered tile), shared by its constraints, configurations and renderer. */
typedef struct ZelVideoSinkImpl {
    ZelCallbackGate gate; /* the resource manager calls the sink only inside it */
    ZelVideoSinkKey key;
    uintptr_t owner;
    ZelAllocator *allocator;
} ZelVideoSinkImpl;
typedef ZelSharedPtr ZelVideoSink;

/* Use count 1. NULL, nothing held, on failure. */
ZelVideoSink *ZelVideoSinkConstruct(ZelVideoSink *sink, const ZelVideoSinkKey *key, uintptr_t owner, ZelAllocator *allocator);
ZelVideoSink *ZelVideoSinkConstructCopy(ZelVideoSink *sink, const ZelVideoSink *source);
ZelVideoSink *ZelVideoSinkAssign(ZelVideoSink *sink, const ZelVideoSink *source);
void ZelVideoSinkDestruct(ZelVideoSink *sink);
static inline ZelVideoSinkImpl *ZelVideoSinkGetImpl(const ZelVideoSink *sink)
{
    return (ZelVideoSinkImpl *)sink->object;
}

/* What is asked for one remote video sink: its generic constraints (sizes, frame intervals,
   preference), the sink and its key. */
typedef struct ZelVideoSinkConstraints {
    ZelVector_ZelConstraint constraints;
    ZelVideoSink sink;
    ZelUint32 keyKind;
    ZelString sourceId;
    ZelInt32 slot;
    uintptr_t owner;
    ZelAllocator *allocator;
} ZelVideoSinkConstraints;
ZEL_VECTOR_DECLARE(ZelVideoSinkConstraints)

/* No generic constraints and a new sink of that key. NULL, nothing held, on failure. */
ZelVideoSinkConstraints *ZelVideoSinkConstraintsConstruct(ZelVideoSinkConstraints *x, const ZelVideoSinkKey *key, uintptr_t owner,
                                                          ZelAllocator *allocator);
ZelVideoSinkConstraints *ZelVideoSinkConstraintsConstructCopy(ZelVideoSinkConstraints *x, const ZelVideoSinkConstraints *source);
ZelBool ZelVideoSinkConstraintsAssign(ZelVideoSinkConstraints *x, const ZelVideoSinkConstraints *source);
void ZelVideoSinkConstraintsDestruct(ZelVideoSinkConstraints *x);
/* The largest "ZelPreferenceConstraint" value and 0.5. */
float ZelVideoSinkConstraintsGetPreference(const ZelVideoSinkConstraints *x);
/* Appends a new use of every generic constraint of that class; true. */
ZelBool ZelVideoSinkConstraintsGetConstraintsByClass(const ZelVideoSinkConstraints *x, const char *className, ZelVector_ZelConstraint *out);
/* The first constraint of that class, or NULL. */
const ZelConstraintObject *ZelVideoSinkConstraintsFind_(const ZelVideoSinkConstraints *x, const char *className);
/* Appends "id: minWidth: 320; ..." to text; true. */
ZelBool ZelVideoSinkConstraintsAppendToString(const ZelVideoSinkConstraints *x, ZelString *text);

/* The set the decode budget is shared over: the session's decode pixel-rate and bit-rate
   constraints and the sinks' constraints. An observer, when set, hears of every generic
   constraint (first slot) and every sink constraint (third slot) added. */
typedef struct ZelVideoDecodeConstraintsObserver {
    void (*constraintAdded)(uintptr_t data, const ZelConstraint *constraint);
    void (*reserved)(uintptr_t data);
    void (*sinkConstraintsAdded)(uintptr_t data, const ZelVideoSinkConstraints *sinkConstraints);
} ZelVideoDecodeConstraintsObserver;
typedef struct ZelVideoDecodeConstraintsImpl {
    ZelVector_ZelConstraint constraints;
    ZelVector_ZelVideoSinkConstraints sinkConstraints;
    ZelSharedPtr self; /* weak */
    const ZelVideoDecodeConstraintsObserver *observer;
    uintptr_t observerData;
    ZelAllocator *allocator;
} ZelVideoDecodeConstraintsImpl;
typedef ZelSharedPtr ZelVideoDecodeConstraints;

/* An empty set, use count 1, holding a weak reference to itself. NULL, nothing held, on failure. */
ZelVideoDecodeConstraints *ZelVideoDecodeConstraintsConstruct(ZelVideoDecodeConstraints *set, ZelAllocator *allocator);
void ZelVideoDecodeConstraintsDestruct(ZelVideoDecodeConstraints *set);
static inline ZelVideoDecodeConstraintsImpl *ZelVideoDecodeConstraintsGetImpl(const ZelVideoDecodeConstraints *set)
{
    return (ZelVideoDecodeConstraintsImpl *)set->object;
}
/* A use of the constraint, or a copy of the sink constraints; false when it cannot be stored. */
ZelBool ZelVideoDecodeConstraintsAddConstraint(ZelVideoDecodeConstraints *set, const ZelConstraint *constraint);
ZelBool ZelVideoDecodeConstraintsAddSinkConstraints(ZelVideoDecodeConstraints *set, const ZelVideoSinkConstraints *sinkConstraints);

/* What the decode budget gives one remote sink. */
typedef struct ZelVideoSinkConfig {
    ZelUint32 keyKind;
    ZelString sourceId;
    ZelInt32 slot;
    ZelVideoSink sink;
    ZelUint32 width;
    ZelUint32 height;
    ZelInt64 frameInterval;
    ZelUint64 pixelRate;
    ZelUint64 bitRate; /* all ones: no limit */
    uintptr_t owner;
} ZelVideoSinkConfig;
ZEL_VECTOR_DECLARE(ZelVideoSinkConfig)
ZelVideoSinkConfig *ZelVideoSinkConfigConstructCopy(ZelVideoSinkConfig *x, const ZelVideoSinkConfig *source);
void ZelVideoSinkConfigDestruct(ZelVideoSinkConfig *x);

/* An id, no capabilities, every constraint absent. NULL on failure. */
ZelVideoSourceConstraints *ZelVideoSourceConstraintsConstruct(ZelVideoSourceConstraints *x, const char *sourceId, ZelAllocator *allocator);
ZelVideoSourceConstraints *ZelVideoSourceConstraintsConstructCopy(ZelVideoSourceConstraints *x, const ZelVideoSourceConstraints *source);
ZelBool ZelVideoSourceConstraintsAssign(ZelVideoSourceConstraints *x, const ZelVideoSourceConstraints *source);
void ZelVideoSourceConstraintsDestruct(ZelVideoSourceConstraints *x);
/* Effective values of a pair whose presence bits start at `bit`: the smaller present slot.
   False when neither slot is present. */
ZelBool ZelVideoSourceConstraintsGetU32(const ZelVideoSourceConstraints *x, const ZelResourceU32Pair *pair, ZelUint bit, ZelUint32 *out);
ZelBool ZelVideoSourceConstraintsGetI64(const ZelVideoSourceConstraints *x, const ZelResourceI64Pair *pair, ZelUint bit, ZelInt64 *out);
/* The effective preference, 5 when absent. */
ZelUint32 ZelVideoSourceConstraintsGetPreference(const ZelVideoSourceConstraints *x);

/* Presence bits of the session-wide constraints. */
enum {
    ZEL_RC_CpuDistribution = 0,
    ZEL_RC_MaxVideoSendBitRate = 2,
    ZEL_RC_MaxVideoReceiveBitRate = 4,
    ZEL_RC_CpuSplit = 10,
    ZEL_RC_VideoSourceConstraints = 11,
    ZEL_RC_VideoSinkConstraints = 13,
    ZEL_RC_MaxVideoSinkCount = 14
};

typedef struct ZelResourceConstraints {
    ZelVector_ZelVideoSourceConstraints videoSourceConstraints; /* highest preference first */
    ZelVector_ZelAudioSourceConstraints audioSourceConstraints;
    ZelVector_ZelVideoSourceCapabilityOperatingPoint operatingPoints16x9;
    ZelVector_ZelVideoSourceCapabilityOperatingPoint operatingPoints4x3;
    ZelVector_ZelVideoSourceCapabilityOperatingPoint operatingPoints1x1;
    ZelVector_ZelVideoSinkConstraints videoSinkConstraints; /* highest sink preference first */
    ZelUint32 maxVideoSinkCount;
    ZelVector_ZelConstraint constraints; /* session-wide generic constraints */
    ZelBool pointToPoint;
    ZelResourceFloatPair cpuDistribution;   /* percent; absent means 100 */
    ZelResourceU32Pair maxVideoSendBitRate; /* absent means 90000000 */
    ZelResourceU32Pair maxVideoReceiveBitRate;
    ZelUint32 cpuSplit[4]; /* video encode, video decode, two others; absent means 45, 45, 5, 5 */
    const ZelProcessorInfo *processorInfo;
    ZelAllocator *allocator;
    ZelBitSet presence;
} ZelResourceConstraints;

/* Empty lists, the three default operating-point lists from the parameters (NULL: the defaults).
   NULL, nothing held, on failure. */
ZelResourceConstraints *ZelResourceConstraintsConstruct(ZelResourceConstraints *x, const struct ZelResourceManagerParameters *parameters,
                                                        ZelAllocator *allocator);
ZelResourceConstraints *ZelResourceConstraintsConstructCopy(ZelResourceConstraints *x, const ZelResourceConstraints *source);
void ZelResourceConstraintsDestruct(ZelResourceConstraints *x);
/* Empties the source list and the generic constraints and clears every presence bit; the default
   lists stay. */
void ZelResourceConstraintsReset(ZelResourceConstraints *x);

/* Effective session-wide values, with their defaults when absent (100 %, 45/45/5/5, 90000000 bps). */
float ZelResourceConstraintsGetCpuDistribution(const ZelResourceConstraints *x);
void ZelResourceConstraintsGetCpuSplit(const ZelResourceConstraints *x, ZelUint32 split[4]);
ZelUint32 ZelResourceConstraintsGetMaxVideoSendBitRate(const ZelResourceConstraints *x);
ZelUint32 ZelResourceConstraintsGetMaxVideoReceiveBitRate(const ZelResourceConstraints *x);

/* False, with a WARNING, for a source id already present; true otherwise (also when the copy could
   not be stored). The list stays sorted by effective preference, highest first. */
ZelBool ZelResourceManagerConstraintsAddVideoSourceConstraints(ZelResourceConstraints *x, const ZelVideoSourceConstraints *source);

/* Replaces the entry of the same source id; false (with a WARNING) when there is none. */
ZelBool ZelResourceManagerConstraintsUpdateVideoSourceConstraints(ZelResourceConstraints *x, const ZelVideoSourceConstraints *source);
/* Removes the entry of that id; false (with a WARNING) when there is none. */
ZelBool ZelResourceManagerConstraintsRemoveVideoSourceConstraints(ZelResourceConstraints *x, const ZelString *sourceId);
/* Appends (added true) or replaces (added false) the entry of the same key; true. */
ZelBool ZelResourceManagerConstraintsUpdateVideoSinkConstraints(ZelResourceConstraints *x, const ZelVideoSinkConstraints *sink, ZelBool *added);
/* Closes the sink's gate and removes the entry of that key; false (with a WARNING) when there is none. */
ZelBool ZelResourceManagerConstraintsRemoveVideoSinkConstraints(ZelResourceConstraints *x, const ZelVideoSinkKey *key);

/* The decision for one local video source. */
typedef struct ZelVideoSourceConfig {
    ZelString sourceId;
    ZelUint32 width;
    ZelUint32 height;
    ZelInt64 frameInterval;
    ZelResourceManagerOperatingMode operatingMode;
    ZelUint32 encodingThreads;
    ZelUint32 bitRate;
    ZelUint32 minBitRate;
    ZelBool active;
    uintptr_t sourceHandle;
} ZelVideoSourceConfig;
ZEL_VECTOR_DECLARE(ZelVideoSourceConfig)

/* What a solve yields. */
typedef struct ZelResourceConfiguration {
    ZelVector_ZelVideoSourceConfig videoSourceConfigs;
    ZelVector_ZelAudioSourceConfig audioSourceConfigs;
    ZelVector_ZelVideoSinkConfig videoSinkConfigs;
    ZelInt32 numVideoSinks; /* -1: not decided */
    ZelUint64 decodePixelRate;
    ZelUint64 reserved;
} ZelResourceConfiguration;
/* Empty vectors on the allocator, no sink count; never fails. */
void ZelResourceConfigurationConstruct(ZelResourceConfiguration *x, ZelAllocator *allocator);
void ZelResourceConfigurationDestruct(ZelResourceConfiguration *x);

/* The score of the processor: speed x logical cores x a rate factor of its kind; 6000 in place of 0. */
ZelUint32 ZelResourceManagerGetCpuScore(const ZelProcessorInfo *info);
/* Forgets that the zero-score warning was given (tests). */
void ZelResourceManagerResetCpuScoreWarning_(void);

/* Appends the operating points of every capability: each range's ends and the rates between them
   at the given step in frames per second (numerator / denominator). */
void ZelVideoSourceCapabilitiesGetOperatingPoints(ZelVector_ZelVideoSourceCapabilityOperatingPoint *points,
                                                  const ZelVector_ZelVideoSourceCapability *capabilities, ZelUint32 stepNumerator,
                                                  ZelUint32 stepDenominator);

/* One configuration per video source of the set, from an encode pixel-rate budget. `rm` (may be
   NULL) is asked for each source's type. True when every source got an operating point. */
ZelBool ZelResourceManagerProcessVideoSourceConstraints(struct ZelResourceManager *rm, const ZelResourceConstraints *constraints,
                                                        const struct ZelResourceManagerParameters *parameters, ZelUint64 pixelRate,
                                                        ZelVector_ZelVideoSourceConfig *configs);
/* The tradeoff of a source in steps away from neutral (0 without a tradeoff or with fewer than two
   levels), and whether it leans towards frame rate. */
ZelUint32 ZelResourceManagerGetTradeoffSteps_(const ZelVideoSourceConstraints *c, ZelBool *favourFrameRate);
/* The points one source's share leads to: the highest height the share carries at the lowest frame
   rate, the ideal point, and the target point after the tradeoff with its percentages (frame
   rates in hundredths of a frame per second). */
typedef struct ZelResourceManagerSourcePoints_ {
    ZelUint32 maxFeasibleHeight;
    ZelUint32 idealRate100, idealHeight;
    ZelUint32 targetRate100, targetHeight;
    ZelUint32 targetHeightPercent, targetRatePercent;
} ZelResourceManagerSourcePoints_;
void ZelResourceManagerGetSourcePoints_(const ZelVideoSourceConstraints *c, const struct ZelResourceManagerParameters *parameters,
                                        ZelUint64 allocation, ZelResourceManagerSourcePoints_ *points);
/* The same from a budget of the processor alone; parameters NULL means the defaults. */
ZelBool ZelResourceManagerProcessConstraintsIdeal(const ZelResourceConstraints *constraints,
                                                  const struct ZelResourceManagerParameters *parameters,
                                                  ZelVector_ZelVideoSourceConfig *configs);

#ifdef __cplusplus
}
#endif

#endif
