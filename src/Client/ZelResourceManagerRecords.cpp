#include "Client/ZelResourceManagerRecords.h"

#include <atomic>
#include <cstring>

#include "Client/ZelResourceManager.h"
#include "Os/ZelLog.h"
#include "Utils/ZelBasicTypesContainer.h"
#include "Utils/ZelElementTraits.h"
#include "Utils/ZelVectorImpl.h"

namespace {

constexpr const char kFile[] = "Client/ZelResourceManager";

struct CapabilityTraits {
    using Type = ZelVideoSourceCapability;
    static bool Copy(ZelVideoSourceCapability *slot, const ZelVideoSourceCapability *src)
    {
        return ZelVideoSourceCapabilityConstructCopy(slot, src) != nullptr;
    }
    static bool Assign(ZelVideoSourceCapability *x, const ZelVideoSourceCapability *src)
    {
        if (ZelVector_ZelTimeRangeAssign(&x->frameIntervals, &src->frameIntervals) == nullptr) return false;
        x->width = src->width;
        x->height = src->height;
        return true;
    }
    static void Destroy(ZelVideoSourceCapability *x) { ZelVideoSourceCapabilityDestruct(x); }
};

struct SourceConstraintsTraits {
    using Type = ZelVideoSourceConstraints;
    static bool Copy(ZelVideoSourceConstraints *slot, const ZelVideoSourceConstraints *src)
    {
        return ZelVideoSourceConstraintsConstructCopy(slot, src) != nullptr;
    }
    static bool Assign(ZelVideoSourceConstraints *x, const ZelVideoSourceConstraints *src) { return ZelVideoSourceConstraintsAssign(x, src); }
    static void Destroy(ZelVideoSourceConstraints *x) { ZelVideoSourceConstraintsDestruct(x); }
};

struct ConfigTraits {
    using Type = ZelVideoSourceConfig;
    static bool Copy(ZelVideoSourceConfig *slot, const ZelVideoSourceConfig *src)
    {
        ZelString id;
        if (ZelStringConstructCopy(&id, &src->sourceId) == nullptr) return false;
        *slot = *src;
        slot->sourceId = id;
        return true;
    }
    static bool Assign(ZelVideoSourceConfig *x, const ZelVideoSourceConfig *src)
    {
        if (ZelStringAssign(&x->sourceId, &src->sourceId) == nullptr) return false;
        ZelString id = x->sourceId;
        *x = *src;
        x->sourceId = id;
        return true;
    }
    static void Destroy(ZelVideoSourceConfig *x) { ZelStringDestruct(&x->sourceId); }
};

// The scalar fields between the capability vector and the presence set, copied as one block.
constexpr std::size_t kScalarsBegin = offsetof(ZelVideoSourceConstraints, temporalSpatialTradeoff);
constexpr std::size_t kScalarsEnd = offsetof(ZelVideoSourceConstraints, presence);

template <class T>
ZelBool Effective(const ZelBitSet *presence, T fixed, T dynamic, ZelUint bit, T *out)
{
    const bool a = ZelBitSetTest(presence, bit), b = ZelBitSetTest(presence, bit + 1);
    if (!a && !b) return false;
    *out = a && b ? (fixed < dynamic ? fixed : dynamic) : (a ? fixed : dynamic);
    return true;
}

void AppendPoint(ZelVector_ZelVideoSourceCapabilityOperatingPoint *v, ZelUint32 w, ZelUint32 h, ZelInt64 interval)
{
    const ZelVideoSourceCapabilityOperatingPoint p = {w, h, interval};
    (void)ZelVector_ZelVideoSourceCapabilityOperatingPointPushBack(v, &p);
}

void FillDefaultLists(ZelResourceConstraints *x, const ZelResourceManagerParameters &p)
{
    if (p.heightStep == 0 || p.minFrameRate == 0 || p.maxHeight < p.minHeight) return;
    const ZelUint32 count = (p.maxHeight - p.minHeight) / p.heightStep;
    const ZelUint32 rates = p.defaultMaxFrameRate / p.minFrameRate;
    for (ZelUint32 i = 0; i <= count; ++i) {
        const ZelUint32 h = p.minHeight + i * p.heightStep;
        for (ZelUint32 j = 0; j < rates; ++j) {
            const ZelUint32 divisor = p.firstFrameRateDivisor + j;
            const ZelUint32 rate = divisor == 0 ? 0 : p.defaultMaxFrameRate / divisor;
            if (rate == 0) continue;
            const ZelInt64 interval = 1000000000LL / rate;
            // The heights between the two full-HD sizes are not among the wide formats cameras offer.
            if (h <= 1080 || h >= 2160) AppendPoint(&x->operatingPoints16x9, ZelUint32(ZelUint64(h) * 16 / 9), h, interval);
            AppendPoint(&x->operatingPoints4x3, ZelUint32(ZelUint64(h) * 4 / 3), h, interval);
            AppendPoint(&x->operatingPoints1x1, h, h, interval);
        }
    }
}

// Orders [first, last) by preference, highest first, as the lists have always been ordered: the
// middle element is the pivot; equal preferences keep no particular order.
template <class T, class Pref>
void SortByPreference(T *first, T *last, Pref preference)
{
    auto swap = [](T *a, T *b) {
        if (a == b) return;
        alignas(T) unsigned char tmp[sizeof(T)];
        std::memcpy(tmp, static_cast<void *>(a), sizeof(T));
        std::memcpy(static_cast<void *>(a), static_cast<const void *>(b), sizeof(T));
        std::memcpy(static_cast<void *>(b), tmp, sizeof(T));
    };
    while (last - first > 1) {
        const std::ptrdiff_t n = last - first;
        if (n > 2) swap(first + n / 2, last - 1);
        T *pivot = last - 1;
        const auto pivotPreference = preference(pivot);
        T *boundary = first;
        for (T *i = first; i != pivot; ++i)
            if (preference(i) > pivotPreference) swap(i, boundary++);
        swap(pivot, boundary);
        SortByPreference(first, boundary, preference);
        first = boundary + 1;
    }
}

std::atomic<bool> gZeroScoreWarned{false};

} // namespace

extern "C" {

ZEL_VECTOR_DEFINE(ZelVideoSourceCapability, CapabilityTraits, kFile)
ZEL_VECTOR_DEFINE_PLAIN(ZelVideoSourceCapabilityOperatingPoint, kFile)
ZEL_VECTOR_DEFINE(ZelVideoSourceConstraints, SourceConstraintsTraits, kFile)
ZEL_VECTOR_DEFINE(ZelVideoSourceConfig, ConfigTraits, kFile)

ZelVideoSourceCapability *ZelVideoSourceCapabilityConstruct(ZelVideoSourceCapability *x, ZelUint32 width, ZelUint32 height,
                                                            const ZelVector_ZelTimeRange *ranges)
{
    if (ZelVector_ZelTimeRangeConstructCopy(&x->frameIntervals, ranges) == nullptr) return nullptr;
    x->width = width;
    x->height = height;
    return x;
}

ZelVideoSourceCapability *ZelVideoSourceCapabilityConstructCopy(ZelVideoSourceCapability *x, const ZelVideoSourceCapability *source)
{
    return ZelVideoSourceCapabilityConstruct(x, source->width, source->height, &source->frameIntervals);
}

void ZelVideoSourceCapabilityDestruct(ZelVideoSourceCapability *x) { ZelVector_ZelTimeRangeDestruct(&x->frameIntervals); }

ZelVideoSourceConstraints *ZelVideoSourceConstraintsConstruct(ZelVideoSourceConstraints *x, const char *sourceId, ZelAllocator *allocator)
{
    std::memset(static_cast<void *>(x), 0, sizeof *x);
    if (ZelStringConstructCStr(&x->sourceId, sourceId, allocator) == nullptr) return nullptr;
    ZelVector_ZelVideoSourceCapabilityConstruct(&x->capabilities, allocator);
    ZelVector_ZelUint64Construct(&x->presence, allocator);
    return x;
}

ZelVideoSourceConstraints *ZelVideoSourceConstraintsConstructCopy(ZelVideoSourceConstraints *x, const ZelVideoSourceConstraints *source)
{
    if (ZelStringConstructCopy(&x->sourceId, &source->sourceId) == nullptr) return nullptr;
    if (ZelVector_ZelVideoSourceCapabilityConstructCopy(&x->capabilities, &source->capabilities) == nullptr) {
        ZelStringDestruct(&x->sourceId);
        return nullptr;
    }
    if (ZelVector_ZelUint64ConstructCopy(&x->presence, &source->presence) == nullptr) {
        ZelVector_ZelVideoSourceCapabilityDestruct(&x->capabilities);
        ZelStringDestruct(&x->sourceId);
        return nullptr;
    }
    std::memcpy(reinterpret_cast<char *>(x) + kScalarsBegin, reinterpret_cast<const char *>(source) + kScalarsBegin,
                kScalarsEnd - kScalarsBegin);
    return x;
}

ZelBool ZelVideoSourceConstraintsAssign(ZelVideoSourceConstraints *x, const ZelVideoSourceConstraints *source)
{
    if (x == source) return true;
    if (ZelStringAssign(&x->sourceId, &source->sourceId) == nullptr) return false;
    if (ZelVector_ZelVideoSourceCapabilityAssign(&x->capabilities, &source->capabilities) == nullptr) return false;
    if (ZelVector_ZelUint64Assign(&x->presence, &source->presence) == nullptr) return false;
    std::memcpy(reinterpret_cast<char *>(x) + kScalarsBegin, reinterpret_cast<const char *>(source) + kScalarsBegin,
                kScalarsEnd - kScalarsBegin);
    return true;
}

void ZelVideoSourceConstraintsDestruct(ZelVideoSourceConstraints *x)
{
    ZelVector_ZelUint64Destruct(&x->presence);
    ZelVector_ZelVideoSourceCapabilityDestruct(&x->capabilities);
    ZelStringDestruct(&x->sourceId);
}

ZelBool ZelVideoSourceConstraintsGetU32(const ZelVideoSourceConstraints *x, const ZelResourceU32Pair *pair, ZelUint bit, ZelUint32 *out)
{
    return Effective(&x->presence, pair->fixed, pair->dynamic, bit, out);
}

ZelBool ZelVideoSourceConstraintsGetI64(const ZelVideoSourceConstraints *x, const ZelResourceI64Pair *pair, ZelUint bit, ZelInt64 *out)
{
    return Effective(&x->presence, pair->fixed, pair->dynamic, bit, out);
}

ZelUint32 ZelVideoSourceConstraintsGetPreference(const ZelVideoSourceConstraints *x)
{
    ZelUint32 value = 5;
    (void)ZelVideoSourceConstraintsGetU32(x, &x->preference, ZEL_VSC_Preference, &value);
    return value;
}

ZelResourceConstraints *ZelResourceConstraintsConstruct(ZelResourceConstraints *x, const ZelResourceManagerParameters *parameters,
                                                        ZelAllocator *allocator)
{
    std::memset(static_cast<void *>(x), 0, sizeof *x);
    x->allocator = allocator;
    ZelVector_ZelVideoSourceConstraintsConstruct(&x->videoSourceConstraints, allocator);
    ZelVector_ZelVideoSourceCapabilityOperatingPointConstruct(&x->operatingPoints16x9, allocator);
    ZelVector_ZelVideoSourceCapabilityOperatingPointConstruct(&x->operatingPoints4x3, allocator);
    ZelVector_ZelVideoSourceCapabilityOperatingPointConstruct(&x->operatingPoints1x1, allocator);
    ZelVector_ZelConstraintConstruct(&x->constraints, allocator);
    ZelVector_ZelUint64Construct(&x->presence, allocator);
    ZelResourceManagerParameters defaults;
    if (parameters == nullptr) {
        ZelResourceManagerParametersConstructDefault(&defaults);
        parameters = &defaults;
    }
    FillDefaultLists(x, *parameters);
    return x;
}

ZelResourceConstraints *ZelResourceConstraintsConstructCopy(ZelResourceConstraints *x, const ZelResourceConstraints *source)
{
    *x = *source;
    // Each vector is copied in turn; a failure undoes the copies made before it.
    int made = 0;
    bool ok = ZelVector_ZelVideoSourceConstraintsConstructCopy(&x->videoSourceConstraints, &source->videoSourceConstraints) != nullptr;
    made += ok;
    ok = ok && ZelVector_ZelVideoSourceCapabilityOperatingPointConstructCopy(&x->operatingPoints16x9, &source->operatingPoints16x9) != nullptr;
    made += ok;
    ok = ok && ZelVector_ZelVideoSourceCapabilityOperatingPointConstructCopy(&x->operatingPoints4x3, &source->operatingPoints4x3) != nullptr;
    made += ok;
    ok = ok && ZelVector_ZelVideoSourceCapabilityOperatingPointConstructCopy(&x->operatingPoints1x1, &source->operatingPoints1x1) != nullptr;
    made += ok;
    ok = ok && ZelVector_ZelConstraintConstructCopy(&x->constraints, &source->constraints) != nullptr;
    made += ok;
    ok = ok && ZelVector_ZelUint64ConstructCopy(&x->presence, &source->presence) != nullptr;
    if (ok) return x;
    if (made >= 5) ZelVector_ZelConstraintDestruct(&x->constraints);
    if (made >= 4) ZelVector_ZelVideoSourceCapabilityOperatingPointDestruct(&x->operatingPoints1x1);
    if (made >= 3) ZelVector_ZelVideoSourceCapabilityOperatingPointDestruct(&x->operatingPoints4x3);
    if (made >= 2) ZelVector_ZelVideoSourceCapabilityOperatingPointDestruct(&x->operatingPoints16x9);
    if (made >= 1) ZelVector_ZelVideoSourceConstraintsDestruct(&x->videoSourceConstraints);
    return nullptr;
}

void ZelResourceConstraintsDestruct(ZelResourceConstraints *x)
{
    ZelVector_ZelUint64Destruct(&x->presence);
    ZelVector_ZelConstraintDestruct(&x->constraints);
    ZelVector_ZelVideoSourceCapabilityOperatingPointDestruct(&x->operatingPoints1x1);
    ZelVector_ZelVideoSourceCapabilityOperatingPointDestruct(&x->operatingPoints4x3);
    ZelVector_ZelVideoSourceCapabilityOperatingPointDestruct(&x->operatingPoints16x9);
    ZelVector_ZelVideoSourceConstraintsDestruct(&x->videoSourceConstraints);
}

void ZelResourceConstraintsReset(ZelResourceConstraints *x)
{
    ZelVector_ZelVideoSourceConstraintsClear(&x->videoSourceConstraints);
    ZelVector_ZelConstraintClear(&x->constraints);
    ZelBitSetClear(&x->presence);
}

float ZelResourceConstraintsGetCpuDistribution(const ZelResourceConstraints *x)
{
    float v = 100.0f;
    (void)Effective(&x->presence, x->cpuDistribution.fixed, x->cpuDistribution.dynamic, ZEL_RC_CpuDistribution, &v);
    return v;
}

void ZelResourceConstraintsGetCpuSplit(const ZelResourceConstraints *x, ZelUint32 split[4])
{
    static const ZelUint32 kDefault[4] = {45, 45, 5, 5};
    std::memcpy(split, ZelBitSetTest(&x->presence, ZEL_RC_CpuSplit) ? x->cpuSplit : kDefault, sizeof kDefault);
}

ZelUint32 ZelResourceConstraintsGetMaxVideoSendBitRate(const ZelResourceConstraints *x)
{
    ZelUint32 v = 90000000;
    (void)Effective(&x->presence, x->maxVideoSendBitRate.fixed, x->maxVideoSendBitRate.dynamic, ZEL_RC_MaxVideoSendBitRate, &v);
    return v;
}

ZelUint32 ZelResourceConstraintsGetMaxVideoReceiveBitRate(const ZelResourceConstraints *x)
{
    ZelUint32 v = 90000000;
    (void)Effective(&x->presence, x->maxVideoReceiveBitRate.fixed, x->maxVideoReceiveBitRate.dynamic, ZEL_RC_MaxVideoReceiveBitRate, &v);
    return v;
}

ZelBool ZelResourceManagerConstraintsAddVideoSourceConstraints(ZelResourceConstraints *x, const ZelVideoSourceConstraints *source)
{
    ZelVector_ZelVideoSourceConstraints *v = &x->videoSourceConstraints;
    for (const ZelVideoSourceConstraints *i = v->begin; i != v->end; ++i) {
        if (ZelStringEqual(&i->sourceId, &source->sourceId)) {
            ZEL_LOG_WARNING(zelResourceManagerLogCategory, kFile, "Duplicate video source constraint for source %s",
                            ZelStringCStr(&source->sourceId));
            return false;
        }
    }
    (void)ZelVector_ZelVideoSourceConstraintsPushBack(v, source);
    if (ZelVector_ZelVideoSourceConstraintsSize(v) > 1)
        SortByPreference(v->begin, v->end, [](const ZelVideoSourceConstraints *c) { return ZelVideoSourceConstraintsGetPreference(c); });
    (void)ZelBitSetSet(&x->presence, ZEL_RC_VideoSourceConstraints);
    return true;
}

ZelUint32 ZelResourceManagerGetCpuScore(const ZelProcessorInfo *info)
{
    const ZelUint a = info->architecture, v = info->vendor, m = info->model;
    const ZelUint32 speed = info->mhz, cores = info->logicalCores;
    const bool isArm = a == ZEL_PROCESSOR_ARCH_ARM;
    const bool hasNeon = (a == ZEL_PROCESSOR_ARCH_ARM || a == ZEL_PROCESSOR_ARCH_ARM64) && info->hasNeon;
    const bool isCore2 = v == ZEL_PROCESSOR_VENDOR_INTEL && m == 16;
    const bool isCoreIx = v == ZEL_PROCESSOR_VENDOR_INTEL && m >= 19;
    const bool isCoreIxHT = isCoreIx && (a == ZEL_PROCESSOR_ARCH_X86 || a == ZEL_PROCESSOR_ARCH_X86_64) && info->hasHtt;
    const bool isAmd = v == ZEL_PROCESSOR_VENDOR_AMD;
    ZelUint32 n = 3, d = 5;
    if (isArm && hasNeon) n = 1, d = 1;
    else if (isCoreIx) n = 5, d = 4;
    else if (isCore2) n = 1, d = 1;
    else if (isAmd) n = 81, d = 100;
    if (m == 58 || m == 59) n *= 4;
    if (m == 56 || m == 57) n *= 2;
    if (a == ZEL_PROCESSOR_ARCH_ARM && m == 0) n *= 4;
    switch (m) {
    case 19: n *= 2; break;
    case 20: n *= 6, d *= 2; break;
    case 21:
    case 22: n *= 4; break;
    case 23: n *= 6; break;
    case 24: n *= 32, d *= 5; break;
    case 25: n *= 35, d *= 5; break;
    case 26: n *= 18, d *= 2; break;
    default: break;
    }
    // A many-core host at a high clock must not wrap to a small score: the product is taken in 64
    // bits and a score beyond 32 bits is held at the largest one.
    const ZelUint64 wide = ZelUint64(speed) * cores * n / d;
    ZelUint32 score = wide > 0xFFFFFFFFu ? 0xFFFFFFFFu : ZelUint32(wide);
    if (score == 0) {
        score = 6000;
        if (!gZeroScoreWarned.exchange(true)) {
            ZelLogPrintf(ZEL_LOGLEVEL_WARNING, zelResourceManagerLogCategory, kFile, __LINE__, "ZelResourceManagerGetCpuScore",
                         "Cpu Score is 0, using default value of (speed * num cores) -> %d * %d, rateFactor numerator: %d, rateFactor "
                         "Denominator: %d,",
                         1500, 4, int(n), int(d));
            ZelLogPrintf(ZEL_LOGLEVEL_WARNING, zelResourceManagerLogCategory, kFile, __LINE__, "ZelResourceManagerGetCpuScore",
                         "processor speed: %d, num cores: %d, isArm: %d, isAmd: %d, hasNeon: %d, isCore2: %d, isCoreIx: %d, isCoreIxHT: %d",
                         int(speed), int(cores), int(isArm), int(isAmd), int(hasNeon), int(isCore2), int(isCoreIx), int(isCoreIxHT));
        }
    }
    return score;
}

void ZelResourceManagerResetCpuScoreWarning_(void) { gZeroScoreWarned.store(false); }

} // extern "C"
