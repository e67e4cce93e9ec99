/*
 * Builds, copies, compares and destroys the records that describe what media sources and sinks can
 * do, and keeps the constraint lists they are gathered in. Records have explicit construct and
 * destruct functions, and small traits types hand those to the vector definitions, so a container
 * can own elements with strings and nested vectors inside. Optional scalars are guarded by a
 * presence bit set, and getters fall back to defaults when no bit is set. Source and sink lists
 * are kept free of duplicate keys and are sorted by preference when entries are added. A processor
 * score and the default operating points are computed here as well.
 */
#include "Client/ZelResourceManagerRecords.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "Client/ZelResourceManager.h"
#include "Os/ZelLog.h"
#include "Utils/ZelBasicTypesContainer.h"
#include "Utils/ZelElementTraits.h"
#include "Utils/ZelVectorImpl.h"

namespace {

constexpr const char kFile[] = "Client/ZelResourceManager";

// Element hooks that ZEL_VECTOR_DEFINE receives for capabilities. Each capability owns a vector of
// time ranges, so a byte copy would leave two elements holding one buffer. Copy fills a slot with
// no live element in it, while Assign replaces the contents of a live one.
struct CapabilityTraits {
    using Type = ZelVideoSourceCapability;
    static bool Copy(ZelVideoSourceCapability *slot, const ZelVideoSourceCapability *src)
    {
        return ZelVideoSourceCapabilityConstructCopy(slot, src) != nullptr;
    }
    static bool Assign(ZelVideoSourceCapability *x, const ZelVideoSourceCapability *src)
    {
        // The vector is assigned first because it is the step that can fail; a false return then
        // leaves width and height at their old values.
        if (ZelVector_ZelTimeRangeAssign(&x->frameIntervals, &src->frameIntervals) == nullptr) return false;
        x->width = src->width;
        x->height = src->height;
        return true;
    }
    static void Destroy(ZelVideoSourceCapability *x) { ZelVideoSourceCapabilityDestruct(x); }
};

// Forwards to the constraint functions defined further down, which know how to unwind a half-made
// copy.
struct SourceConstraintsTraits {
    using Type = ZelVideoSourceConstraints;
    static bool Copy(ZelVideoSourceConstraints *slot, const ZelVideoSourceConstraints *src)
    {
        return ZelVideoSourceConstraintsConstructCopy(slot, src) != nullptr;
    }
    static bool Assign(ZelVideoSourceConstraints *x, const ZelVideoSourceConstraints *src) { return ZelVideoSourceConstraintsAssign(x, src); }
    static void Destroy(ZelVideoSourceConstraints *x) { ZelVideoSourceConstraintsDestruct(x); }
};

// The id is the one member these hooks copy and destroy separately; everything else in a source
// config goes across by plain struct assignment. That split holds while no other member owns
// storage, so a new owning member needs its own handling in all three hooks.
struct ConfigTraits {
    using Type = ZelVideoSourceConfig;
    static bool Copy(ZelVideoSourceConfig *slot, const ZelVideoSourceConfig *src)
    {
        ZelString id;
        // The id is copied into a local before the slot is touched, so a failure leaves the slot
        // as it was and there is nothing to undo.
        if (ZelStringConstructCopy(&id, &src->sourceId) == nullptr) return false;
        *slot = *src;
        // The struct assignment has just put the source's string handle in the slot. Overwriting
        // it with the private copy keeps the two configs from destroying the same string.
        slot->sourceId = id;
        return true;
    }
    static bool Assign(ZelVideoSourceConfig *x, const ZelVideoSourceConfig *src)
    {
        if (ZelStringAssign(&x->sourceId, &src->sourceId) == nullptr) return false;
        // The struct copy below would overwrite the string that was just assigned, losing its
        // storage and sharing the source's. The handle is therefore parked in a local and put back
        // afterwards.
        ZelString id = x->sourceId;
        *x = *src;
        x->sourceId = id;
        return true;
    }
    static void Destroy(ZelVideoSourceConfig *x) { ZelStringDestruct(&x->sourceId); }
};

// The scalar fields between the capability vector and the presence set, copied as one block.
constexpr std::size_t kScalarsBegin = offsetof(ZelVideoSourceConstraints, temporalSpatialTradeoff);
// The block depends on the field order in the struct: a string, vector or other owning member
// declared between these two offsets would be duplicated byte by byte and end up with two owners.
// A scalar declared outside the range would be missed by both the copy and the assign function.
constexpr std::size_t kScalarsEnd = offsetof(ZelVideoSourceConstraints, presence);

// Resolves an optional value that has a fixed and a dynamic half. The fixed half is guarded by the
// given bit and the dynamic half by the next one, so the two bits must stay adjacent. With both
// set the smaller value wins: fixed 30 and dynamic 15 give 15. With one set that half is used,
// even if the other holds a smaller number. With neither set the result is false and the output is
// untouched, which lets callers preload it with a default.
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

// Generates operating points for every height step and frame rate, and files them by aspect ratio.
// Heights run upwards in the outer loop and rates downwards in the inner one, so each list is
// ordered by height first and then by falling rate.
void FillDefaultLists(ZelResourceConstraints *x, const ZelResourceManagerParameters &p)
{
    // The first two tests keep the divisions below from dividing by zero, and the third keeps the
    // unsigned subtraction from wrapping to a huge count. In each case the three lists simply stay
    // empty.
    if (p.heightStep == 0 || p.minFrameRate == 0 || p.maxHeight < p.minHeight) return;
    // Number of steps, not of heights: the loop includes both ends. From 180 to 1080 in steps of
    // 180 the count is 5 and six heights are visited. If the range is not a multiple of the step,
    // the last height falls below the maximum.
    const ZelUint32 count = (p.maxHeight - p.minHeight) / p.heightStep;
    // Rates are made by dividing the maximum by consecutive integers. With a maximum of 30, a
    // minimum of 5 and a first divisor of 1, this is 6 and the rates are 30, 15, 10, 7, 6 and 5. A
    // larger first divisor shifts the whole run and can take it below the minimum.
    const ZelUint32 rates = p.defaultMaxFrameRate / p.minFrameRate;
    for (ZelUint32 i = 0; i <= count; ++i) {
        const ZelUint32 h = p.minHeight + i * p.heightStep;
        for (ZelUint32 j = 0; j < rates; ++j) {
            const ZelUint32 divisor = p.firstFrameRateDivisor + j;
            const ZelUint32 rate = divisor == 0 ? 0 : p.defaultMaxFrameRate / divisor;
            // A zero rate comes from a zero divisor or from one larger than the maximum rate; it
            // is skipped because the interval below divides by it.
            if (rate == 0) continue;
            // Frame interval in nanoseconds, rounded down: a rate of 30 gives 33333333.
            const ZelInt64 interval = 1000000000LL / rate;
            // The heights between the two full-HD sizes are not among the wide formats cameras offer.
            if (h <= 1080 || h >= 2160) AppendPoint(&x->operatingPoints16x9, ZelUint32(ZelUint64(h) * 16 / 9), h, interval);
            // Taken for every height, including those left out of the 16x9 list, so 1440 still
            // yields a 1920 wide point here. The multiplication is done in 64 bits and the
            // quotient is rounded down.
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
    // Exchanges two elements as raw bytes, so no strings or vectors are copied and no step can
    // fail halfway through a sort. This requires element types that stay valid when moved to
    // another address, with no pointers into themselves.
    auto swap = [](T *a, T *b) {
        // The partition below often swaps an element with itself, and memcpy does not allow its
        // source and destination to overlap.
        if (a == b) return;
        alignas(T) unsigned char tmp[sizeof(T)];
        std::memcpy(tmp, static_cast<void *>(a), sizeof(T));
        std::memcpy(static_cast<void *>(a), static_cast<const void *>(b), sizeof(T));
        std::memcpy(static_cast<void *>(b), tmp, sizeof(T));
    };
    while (last - first > 1) {
        const std::ptrdiff_t n = last - first;
        // Parks the middle element at the end, where it stays out of the way while the rest is
        // partitioned. With two elements the middle one is already last, so there is nothing to
        // move.
        if (n > 2) swap(first + n / 2, last - 1);
        T *pivot = last - 1;
        // Read once per pass, since for sinks each call walks the whole constraint list.
        const auto pivotPreference = preference(pivot);
        // Everything before the boundary has a preference above the pivot's, and everything from
        // the boundary up to the scan position does not. Preferences 3, 5, 9 become 3, 9, 5 with 5
        // as the pivot, then 9, 3, 5 after the scan, and 9, 5, 3 once the pivot is swapped in.
        T *boundary = first;
        for (T *i = first; i != pivot; ++i)
            if (preference(i) > pivotPreference) swap(i, boundary++);
        swap(pivot, boundary);
        // The pivot is now in its final place. Recursion handles the part ahead of it and the loop
        // carries on with the part behind, so both sides shrink by at least the pivot and the sort
        // ends even when all preferences are equal.
        SortByPreference(first, boundary, preference);
        first = boundary + 1;
    }
}

// Shared by the whole process, so the zero-score warning is logged once and not on every score
// request. It is atomic because scores may be asked for from several threads.
std::atomic<bool> gZeroScoreWarned{false};

} // namespace

extern "C" {

// These definitions supply the typed vector functions used throughout the rest of the code. Types
// with owned members name their traits; an operating point is just two sizes and an interval, so
// it takes the plain form.
ZEL_VECTOR_DEFINE(ZelVideoSourceCapability, CapabilityTraits, kFile)
ZEL_VECTOR_DEFINE_PLAIN(ZelVideoSourceCapabilityOperatingPoint, kFile)
ZEL_VECTOR_DEFINE(ZelVideoSourceConstraints, SourceConstraintsTraits, kFile)
ZEL_VECTOR_DEFINE(ZelVideoSourceConfig, ConfigTraits, kFile)

ZelVideoSourceCapability *ZelVideoSourceCapabilityConstruct(ZelVideoSourceCapability *x, ZelUint32 width, ZelUint32 height,
                                                            const ZelVector_ZelTimeRange *ranges)
{
    // Width and height are written after the ranges have been copied, so a null return means the
    // capability was not built and must not be destructed.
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

// Starts a record with every scalar zero and no presence bits set, so the getters report values as
// absent until both the value and its bit have been written. The string comes first because it is
// the step whose failure is reported; a null return happens before either vector is set up.
ZelVideoSourceConstraints *ZelVideoSourceConstraintsConstruct(ZelVideoSourceConstraints *x, const char *sourceId, ZelAllocator *allocator)
{
    std::memset(static_cast<void *>(x), 0, sizeof *x);
    if (ZelStringConstructCStr(&x->sourceId, sourceId, allocator) == nullptr) return nullptr;
    ZelVector_ZelVideoSourceCapabilityConstruct(&x->capabilities, allocator);
    ZelVector_ZelUint64Construct(&x->presence, allocator);
    return x;
}

// Builds the three owning members in turn and releases the finished ones if a later copy fails, so
// a null result leaves nothing to clean up. The destination is treated as raw memory: anything it
// already owned would be lost.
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
    // Done last, when nothing more can fail. Presence bits and scalars have to travel together,
    // since the bits decide which of the scalars are read.
    std::memcpy(reinterpret_cast<char *>(x) + kScalarsBegin, reinterpret_cast<const char *>(source) + kScalarsBegin,
                kScalarsEnd - kScalarsBegin);
    return x;
}

ZelBool ZelVideoSourceConstraintsAssign(ZelVideoSourceConstraints *x, const ZelVideoSourceConstraints *source)
{
    // Self-assignment has nothing to do, and returning here keeps the block copy below from
    // running with identical source and destination.
    if (x == source) return true;
    // Members are replaced one after another without rollback. If a later one fails, the id may
    // already be the new one while the scalars still hold their old values, so a false return does
    // not mean the record is unchanged.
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

// The caller passes the bit that belongs to the fixed half of this very pair; a bit from another
// field would gate the value on the wrong presence flags. The output keeps its previous content
// when the result is false.
ZelBool ZelVideoSourceConstraintsGetU32(const ZelVideoSourceConstraints *x, const ZelResourceU32Pair *pair, ZelUint bit, ZelUint32 *out)
{
    return Effective(&x->presence, pair->fixed, pair->dynamic, bit, out);
}

ZelBool ZelVideoSourceConstraintsGetI64(const ZelVideoSourceConstraints *x, const ZelResourceI64Pair *pair, ZelUint bit, ZelInt64 *out)
{
    return Effective(&x->presence, pair->fixed, pair->dynamic, bit, out);
}

// Sort key for the source list. A source that states no preference counts as 5, so it ranks ahead
// of one with 4 and behind one with 6.
ZelUint32 ZelVideoSourceConstraintsGetPreference(const ZelVideoSourceConstraints *x)
{
    ZelUint32 value = 5;
    (void)ZelVideoSourceConstraintsGetU32(x, &x->preference, ZEL_VSC_Preference, &value);
    return value;
}

// Prepares an empty constraint set whose operating-point lists are already filled from the
// parameters. All vectors must exist before the lists are generated, because the generator appends
// straight into three of them.
ZelResourceConstraints *ZelResourceConstraintsConstruct(ZelResourceConstraints *x, const ZelResourceManagerParameters *parameters,
                                                        ZelAllocator *allocator)
{
    std::memset(static_cast<void *>(x), 0, sizeof *x);
    x->allocator = allocator;
    ZelVector_ZelVideoSourceConstraintsConstruct(&x->videoSourceConstraints, allocator);
    ZelVector_ZelAudioSourceConstraintsConstruct(&x->audioSourceConstraints, allocator);
    ZelVector_ZelVideoSinkConstraintsConstruct(&x->videoSinkConstraints, allocator);
    ZelVector_ZelVideoSourceCapabilityOperatingPointConstruct(&x->operatingPoints16x9, allocator);
    ZelVector_ZelVideoSourceCapabilityOperatingPointConstruct(&x->operatingPoints4x3, allocator);
    ZelVector_ZelVideoSourceCapabilityOperatingPointConstruct(&x->operatingPoints1x1, allocator);
    ZelVector_ZelConstraintConstruct(&x->constraints, allocator);
    ZelVector_ZelUint64Construct(&x->presence, allocator);
    // Declared at function scope because the pointer below may refer to it until the lists have
    // been filled. The parameters are only read during this call and no pointer to them is stored
    // in the record.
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
    // The struct copy above brought over the scalars, but it also left every vector member
    // pointing at the source's storage. Each copy below replaces one of those borrowed handles.
    // Once a copy fails, the short-circuit skips the rest, and their members must not be
    // destructed because they still refer to the source.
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
    made += ok;
    ok = ok && ZelVector_ZelAudioSourceConstraintsConstructCopy(&x->audioSourceConstraints, &source->audioSourceConstraints) != nullptr;
    made += ok;
    ok = ok && ZelVector_ZelVideoSinkConstraintsConstructCopy(&x->videoSinkConstraints, &source->videoSinkConstraints) != nullptr;
    if (ok) return x;
    // The counter tells how many vectors x really owns, in the order they were copied. If the 1x1
    // list fails the counter is 3, so the 4x3 list, the 16x9 list and the video source list are
    // destroyed and the rest are left alone. The sink vector comes last and needs no count of its
    // own. Adding a vector means renumbering these thresholds. After a null return x must not be
    // destructed.
    if (made >= 7) ZelVector_ZelAudioSourceConstraintsDestruct(&x->audioSourceConstraints);
    if (made >= 6) ZelVector_ZelUint64Destruct(&x->presence);
    if (made >= 5) ZelVector_ZelConstraintDestruct(&x->constraints);
    if (made >= 4) ZelVector_ZelVideoSourceCapabilityOperatingPointDestruct(&x->operatingPoints1x1);
    if (made >= 3) ZelVector_ZelVideoSourceCapabilityOperatingPointDestruct(&x->operatingPoints4x3);
    if (made >= 2) ZelVector_ZelVideoSourceCapabilityOperatingPointDestruct(&x->operatingPoints16x9);
    if (made >= 1) ZelVector_ZelVideoSourceConstraintsDestruct(&x->videoSourceConstraints);
    return nullptr;
}

void ZelResourceConstraintsDestruct(ZelResourceConstraints *x)
{
    ZelVector_ZelVideoSinkConstraintsDestruct(&x->videoSinkConstraints);
    ZelVector_ZelAudioSourceConstraintsDestruct(&x->audioSourceConstraints);
    ZelVector_ZelUint64Destruct(&x->presence);
    ZelVector_ZelConstraintDestruct(&x->constraints);
    ZelVector_ZelVideoSourceCapabilityOperatingPointDestruct(&x->operatingPoints1x1);
    ZelVector_ZelVideoSourceCapabilityOperatingPointDestruct(&x->operatingPoints4x3);
    ZelVector_ZelVideoSourceCapabilityOperatingPointDestruct(&x->operatingPoints16x9);
    ZelVector_ZelVideoSourceConstraintsDestruct(&x->videoSourceConstraints);
}

// Drops the gathered constraints but keeps the operating-point lists and the allocator, so the
// record can be filled again without being rebuilt. Values such as the CPU split keep their old
// bytes; clearing the presence set is what makes their getters return defaults again.
void ZelResourceConstraintsReset(ZelResourceConstraints *x)
{
    ZelVector_ZelVideoSourceConstraintsClear(&x->videoSourceConstraints);
    ZelVector_ZelAudioSourceConstraintsClear(&x->audioSourceConstraints);
    ZelVector_ZelVideoSinkConstraintsClear(&x->videoSinkConstraints);
    ZelVector_ZelConstraintClear(&x->constraints);
    x->maxVideoSinkCount = 0;
    ZelBitSetClear(&x->presence);
}

// Yields 100 when neither half is present. With fixed 80 and dynamic 60 both present the result is
// 60.
float ZelResourceConstraintsGetCpuDistribution(const ZelResourceConstraints *x)
{
    float v = 100.0f;
    (void)Effective(&x->presence, x->cpuDistribution.fixed, x->cpuDistribution.dynamic, ZEL_RC_CpuDistribution, &v);
    return v;
}

// Writes four values, so the caller's array must have room for all of them. One presence bit
// covers the whole split: it is taken complete from the record or complete from the defaults,
// which add up to 100.
void ZelResourceConstraintsGetCpuSplit(const ZelResourceConstraints *x, ZelUint32 split[4])
{
    static const ZelUint32 kDefault[4] = {45, 45, 5, 5};
    std::memcpy(split, ZelBitSetTest(&x->presence, ZEL_RC_CpuSplit) ? x->cpuSplit : kDefault, sizeof kDefault);
}

// The default of 90000000 applies when neither half is set and is not a cap: a single present
// value above it is returned as it stands. With both halves at 4000000 and 2500000 the result is
// 2500000.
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

// Adds a source unless its id is already listed. The uniqueness enforced here is what lets the
// update and remove functions stop at their first match. Appending and sorting both move elements,
// so pointers into the list must not be kept across this call.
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
    // The new entry was appended at the end, so the list is sorted again to keep the highest
    // preference first. Equal preferences may change places.
    if (ZelVector_ZelVideoSourceConstraintsSize(v) > 1)
        SortByPreference(v->begin, v->end, [](const ZelVideoSourceConstraints *c) { return ZelVideoSourceConstraintsGetPreference(c); });
    (void)ZelBitSetSet(&x->presence, ZEL_RC_VideoSourceConstraints);
    return true;
}

// Estimates processing power as clock times logical cores times a rational factor n/d. The base
// factor depends on architecture and vendor, and the model number then scales it. For an Intel
// model 24 with 8 cores at 3000 MHz, the base 5/4 becomes 160/20, which is 8, and the score is
// 192000.
ZelUint32 ZelResourceManagerGetCpuScore(const ZelProcessorInfo *info)
{
    const ZelUint a = info->architecture, v = info->vendor, m = info->model;
    const ZelUint32 speed = info->mhz, cores = info->logicalCores;
    const bool isArm = a == ZEL_PROCESSOR_ARCH_ARM;
    // NEON is recognised on both ARM widths, but the base factor below also asks for the 32-bit
    // architecture. A 64-bit ARM processor therefore starts from 3/5 unless its vendor matches
    // another branch, with or without NEON.
    const bool hasNeon = (a == ZEL_PROCESSOR_ARCH_ARM || a == ZEL_PROCESSOR_ARCH_ARM64) && info->hasNeon;
    const bool isCore2 = v == ZEL_PROCESSOR_VENDOR_INTEL && m == 16;
    const bool isCoreIx = v == ZEL_PROCESSOR_VENDOR_INTEL && m >= 19;
    // Goes into the warning text and has no effect on the score.
    const bool isCoreIxHT = isCoreIx && (a == ZEL_PROCESSOR_ARCH_X86 || a == ZEL_PROCESSOR_ARCH_X86_64) && info->hasHtt;
    const bool isAmd = v == ZEL_PROCESSOR_VENDOR_AMD;
    // Base factor for processors that none of the branches below recognise.
    ZelUint32 n = 3, d = 5;
    if (isArm && hasNeon) n = 1, d = 1;
    else if (isCoreIx) n = 5, d = 4;
    else if (isCore2) n = 1, d = 1;
    else if (isAmd) n = 81, d = 100;
    // These multipliers look at the model alone and come on top of the base factor. An Intel model
    // 58 also passes the test for 19 and above, so it ends at 5/4 times 4, which is 5.
    if (m == 58 || m == 59) n *= 4;
    if (m == 56 || m == 57) n *= 2;
    // A 32-bit ARM processor with model 0 ends at 4/1 with NEON and at 12/5 without it.
    if (a == ZEL_PROCESSOR_ARCH_ARM && m == 0) n *= 4;
    // The factor stays a fraction so that steps such as 32/5 or 35/5 need no floating point. No
    // case overlaps the model tests above, so at most one model multiplier is applied.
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
    // A zero usually means that the clock or the core count was not known. It is replaced by 6000,
    // the product of the 1500 and 4 named in the message, so callers do not receive zero.
    if (score == 0) {
        score = 6000;
        // The exchange sets the flag and returns its old value in one step, so of several threads
        // arriving together exactly one logs the two messages.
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

// Arms the warning again, so the next zero score is logged even if an earlier one already was.
void ZelResourceManagerResetCpuScoreWarning_(void) { gZeroScoreWarned.store(false); }

} // extern "C"

namespace {

struct AudioConstraintsTraits {
    using Type = ZelAudioSourceConstraints;
    static bool Copy(ZelAudioSourceConstraints *slot, const ZelAudioSourceConstraints *src)
    {
        return ZelAudioSourceConstraintsConstructCopy(slot, src) != nullptr;
    }
    static bool Assign(ZelAudioSourceConstraints *x, const ZelAudioSourceConstraints *src) { return ZelAudioSourceConstraintsAssign(x, src); }
    static void Destroy(ZelAudioSourceConstraints *x) { ZelAudioSourceConstraintsDestruct(x); }
};

// Like the video source config, the id needs a copy of its own while the other members are copied
// by value.
struct AudioConfigTraits {
    using Type = ZelAudioSourceConfig;
    static bool Copy(ZelAudioSourceConfig *slot, const ZelAudioSourceConfig *src)
    {
        ZelString id;
        if (ZelStringConstructCopy(&id, &src->sourceId) == nullptr) return false;
        *slot = *src;
        // Replaces the source's string handle, brought in by the struct assignment, with the
        // separate copy made above.
        slot->sourceId = id;
        return true;
    }
    static bool Assign(ZelAudioSourceConfig *x, const ZelAudioSourceConfig *src)
    {
        // The id goes first since it can fail; the capability and handle then stay unchanged on a
        // false return. Assigning field by field leaves the string handle alone, so it need not be
        // saved, but a new config field has to be added here by hand.
        if (ZelStringAssign(&x->sourceId, &src->sourceId) == nullptr) return false;
        x->capability = src->capability;
        x->sourceHandle = src->sourceHandle;
        return true;
    }
    static void Destroy(ZelAudioSourceConfig *x) { ZelStringDestruct(&x->sourceId); }
};

struct SinkConstraintsTraits {
    using Type = ZelVideoSinkConstraints;
    static bool Copy(ZelVideoSinkConstraints *slot, const ZelVideoSinkConstraints *src)
    {
        return ZelVideoSinkConstraintsConstructCopy(slot, src) != nullptr;
    }
    static bool Assign(ZelVideoSinkConstraints *x, const ZelVideoSinkConstraints *src) { return ZelVideoSinkConstraintsAssign(x, src); }
    static void Destroy(ZelVideoSinkConstraints *x) { ZelVideoSinkConstraintsDestruct(x); }
};

// A sink config owns a string and holds a counted reference to its sink, so all three hooks go
// through the config functions.
struct SinkConfigTraits {
    using Type = ZelVideoSinkConfig;
    static bool Copy(ZelVideoSinkConfig *slot, const ZelVideoSinkConfig *src) { return ZelVideoSinkConfigConstructCopy(slot, src) != nullptr; }
    static bool Assign(ZelVideoSinkConfig *x, const ZelVideoSinkConfig *src)
    {
        // Without this check a self-assignment would still work, but it would copy and release
        // everything for no gain.
        if (x == src) return true;
        ZelVideoSinkConfig copy;
        // The complete copy is made before the old contents are destroyed, so a failure leaves x
        // exactly as it was. Ownership then passes to x through the struct assignment, which is
        // why the local is not destructed.
        if (ZelVideoSinkConfigConstructCopy(&copy, src) == nullptr) return false;
        ZelVideoSinkConfigDestruct(x);
        *x = copy;
        return true;
    }
    static void Destroy(ZelVideoSinkConfig *x) { ZelVideoSinkConfigDestruct(x); }
};

constexpr std::size_t kAudioScalarsBegin = offsetof(ZelAudioSourceConstraints, minSampleRate);
// As with the video block, no owning member may be declared between these two offsets, and a
// scalar outside them would not be copied.
constexpr std::size_t kAudioScalarsEnd = offsetof(ZelAudioSourceConstraints, presence);

// Deleter for the shared sink object, run when its last reference goes. The sink constructor also
// calls it directly, so it relies on the gate and the key string both being constructed. The size
// passed back must equal the size that was allocated.
void DeleteSink(void *object, ZelAllocator *allocator)
{
    auto *impl = static_cast<ZelVideoSinkImpl *>(object);
    ZelCallbackGateDestruct(&impl->gate);
    ZelStringDestruct(&impl->key.sourceId);
    ZelAllocatorDeallocate(allocator, impl, sizeof *impl);
}

// Compares a listed entry with a key given in parts, so the update and remove functions can use it
// with either a constraints record or a bare key.
bool SameSink(const ZelVideoSinkConstraints &a, ZelUint32 kind, const ZelString *id, ZelInt32 slot)
{
    return ZelVideoSinkKeyMatches(a.keyKind, &a.sourceId, a.slot, kind, id, slot);
}

} // namespace

extern "C" {

ZEL_VECTOR_DEFINE_PLAIN(ZelAudioSourceCapability, kFile)
ZEL_VECTOR_DEFINE(ZelAudioSourceConstraints, AudioConstraintsTraits, kFile)
ZEL_VECTOR_DEFINE(ZelAudioSourceConfig, AudioConfigTraits, kFile)
ZEL_VECTOR_DEFINE(ZelVideoSinkConstraints, SinkConstraintsTraits, kFile)
ZEL_VECTOR_DEFINE(ZelVideoSinkConfig, SinkConfigTraits, kFile)

ZelAudioSourceConstraints *ZelAudioSourceConstraintsConstruct(ZelAudioSourceConstraints *x, const char *sourceId, ZelAllocator *allocator)
{
    std::memset(static_cast<void *>(x), 0, sizeof *x);
    if (ZelStringConstructCStr(&x->sourceId, sourceId, allocator) == nullptr) return nullptr;
    ZelVector_ZelAudioSourceCapabilityConstruct(&x->capabilities, allocator);
    ZelVector_ZelUint64Construct(&x->presence, allocator);
    return x;
}

// On failure the members copied so far are released in reverse, so after a null result the caller
// has nothing to destruct.
ZelAudioSourceConstraints *ZelAudioSourceConstraintsConstructCopy(ZelAudioSourceConstraints *x, const ZelAudioSourceConstraints *source)
{
    if (ZelStringConstructCopy(&x->sourceId, &source->sourceId) == nullptr) return nullptr;
    if (ZelVector_ZelAudioSourceCapabilityConstructCopy(&x->capabilities, &source->capabilities) == nullptr) {
        ZelStringDestruct(&x->sourceId);
        return nullptr;
    }
    if (ZelVector_ZelUint64ConstructCopy(&x->presence, &source->presence) == nullptr) {
        ZelVector_ZelAudioSourceCapabilityDestruct(&x->capabilities);
        ZelStringDestruct(&x->sourceId);
        return nullptr;
    }
    // The scalars follow once all owning members exist, and they match the presence bits copied
    // just before.
    std::memcpy(reinterpret_cast<char *>(x) + kAudioScalarsBegin, reinterpret_cast<const char *>(source) + kAudioScalarsBegin,
                kAudioScalarsEnd - kAudioScalarsBegin);
    return x;
}

// As in the video version, a false return can leave some members already replaced, because there
// is no rollback.
ZelBool ZelAudioSourceConstraintsAssign(ZelAudioSourceConstraints *x, const ZelAudioSourceConstraints *source)
{
    if (x == source) return true;
    if (ZelStringAssign(&x->sourceId, &source->sourceId) == nullptr) return false;
    if (ZelVector_ZelAudioSourceCapabilityAssign(&x->capabilities, &source->capabilities) == nullptr) return false;
    if (ZelVector_ZelUint64Assign(&x->presence, &source->presence) == nullptr) return false;
    std::memcpy(reinterpret_cast<char *>(x) + kAudioScalarsBegin, reinterpret_cast<const char *>(source) + kAudioScalarsBegin,
                kAudioScalarsEnd - kAudioScalarsBegin);
    return true;
}

void ZelAudioSourceConstraintsDestruct(ZelAudioSourceConstraints *x)
{
    ZelVector_ZelUint64Destruct(&x->presence);
    ZelVector_ZelAudioSourceCapabilityDestruct(&x->capabilities);
    ZelStringDestruct(&x->sourceId);
}

// The kind decides which field identifies a sink, and the other field is ignored: two slot keys
// with slot 2 match even if their ids differ. Keys of different kinds do not match, and neither do
// two keys of the same kind if that kind is neither slot nor source id.
ZelBool ZelVideoSinkKeyMatches(ZelUint32 kindA, const ZelString *idA, ZelInt32 slotA, ZelUint32 kindB, const ZelString *idB, ZelInt32 slotB)
{
    if (kindA != kindB) return false;
    if (kindA == ZEL_VIDEOSINKKEYKIND_Slot) return slotA == slotB;
    if (kindA == ZEL_VIDEOSINKKEYKIND_SourceId) return ZelStringEqual(idA, idB);
    return false;
}

// Creates the shared sink object with its own copy of the key and its callback gate, then wraps it
// in a shared pointer. Every failure releases exactly what was built up to that point and returns
// null.
ZelVideoSink *ZelVideoSinkConstruct(ZelVideoSink *sink, const ZelVideoSinkKey *key, uintptr_t owner, ZelAllocator *allocator)
{
    void *memory = ZelAllocatorAllocate(allocator, sizeof(ZelVideoSinkImpl));
    if (memory == nullptr) return nullptr;
    auto *impl = static_cast<ZelVideoSinkImpl *>(memory);
    std::memset(memory, 0, sizeof *impl);
    // The plain key fields are copied one by one and the string separately below, so the object
    // does not share the caller's string.
    impl->key.keyKind = key->keyKind;
    impl->key.slot = key->slot;
    impl->owner = owner;
    impl->allocator = allocator;
    if (ZelStringConstructCopy(&impl->key.sourceId, &key->sourceId) == nullptr) {
        ZelAllocatorDeallocate(allocator, memory, sizeof *impl);
        return nullptr;
    }
    if (ZelCallbackGateConstruct(&impl->gate, true, allocator) == nullptr) {
        ZelStringDestruct(&impl->key.sourceId);
        ZelAllocatorDeallocate(allocator, memory, sizeof *impl);
        return nullptr;
    }
    // By now the gate and key string both exist, so the regular deleter can undo everything in a
    // single call. Earlier failures cannot use it, as the gate would not have been constructed.
    if (ZelSharedPtrConstruct(sink, impl, allocator, DeleteSink) == nullptr) {
        DeleteSink(impl, allocator);
        return nullptr;
    }
    return sink;
}

// Copies share one underlying object with the original, including its key and callback gate.
// Closing the gate through one handle therefore takes effect for all of them.
ZelVideoSink *ZelVideoSinkConstructCopy(ZelVideoSink *sink, const ZelVideoSink *source) { return ZelSharedPtrConstructCopy(sink, source); }
ZelVideoSink *ZelVideoSinkAssign(ZelVideoSink *sink, const ZelVideoSink *source) { return ZelSharedPtrAssign(sink, source); }
void ZelVideoSinkDestruct(ZelVideoSink *sink) { ZelSharedPtrDestruct(sink); }

// The key is stored twice: in the record for lookups, and in the shared sink object created here.
// The owner and allocator are likewise kept in both places. The constraint vector is built after
// the steps that can fail, so the failure path has just the id to release.
ZelVideoSinkConstraints *ZelVideoSinkConstraintsConstruct(ZelVideoSinkConstraints *x, const ZelVideoSinkKey *key, uintptr_t owner,
                                                          ZelAllocator *allocator)
{
    std::memset(static_cast<void *>(x), 0, sizeof *x);
    if (ZelStringConstructCopy(&x->sourceId, &key->sourceId) == nullptr) return nullptr;
    if (ZelVideoSinkConstruct(&x->sink, key, owner, allocator) == nullptr) {
        ZelStringDestruct(&x->sourceId);
        return nullptr;
    }
    ZelVector_ZelConstraintConstruct(&x->constraints, allocator);
    x->keyKind = key->keyKind;
    x->slot = key->slot;
    x->owner = owner;
    x->allocator = allocator;
    return x;
}

// The constraints and id become separate copies, but the sink is shared with the source record.
// The destination is treated as raw memory, so every field has to be set here.
ZelVideoSinkConstraints *ZelVideoSinkConstraintsConstructCopy(ZelVideoSinkConstraints *x, const ZelVideoSinkConstraints *source)
{
    if (ZelVector_ZelConstraintConstructCopy(&x->constraints, &source->constraints) == nullptr) return nullptr;
    if (ZelStringConstructCopy(&x->sourceId, &source->sourceId) == nullptr) {
        ZelVector_ZelConstraintDestruct(&x->constraints);
        return nullptr;
    }
    (void)ZelVideoSinkConstructCopy(&x->sink, &source->sink);
    x->keyKind = source->keyKind;
    x->slot = source->slot;
    x->owner = source->owner;
    x->allocator = source->allocator;
    return x;
}

// Also switches x to the source's sink object and gives up its reference to the previous one.
// There is no rollback, so a false return may leave x with the new constraints and key but the old
// id and sink.
ZelBool ZelVideoSinkConstraintsAssign(ZelVideoSinkConstraints *x, const ZelVideoSinkConstraints *source)
{
    if (x == source) return true;
    if (ZelVector_ZelConstraintAssign(&x->constraints, &source->constraints) == nullptr) return false;
    x->keyKind = source->keyKind;
    x->slot = source->slot;
    if (ZelStringAssign(&x->sourceId, &source->sourceId) == nullptr) return false;
    (void)ZelVideoSinkAssign(&x->sink, &source->sink);
    x->owner = source->owner;
    x->allocator = source->allocator;
    return true;
}

void ZelVideoSinkConstraintsDestruct(ZelVideoSinkConstraints *x)
{
    ZelVideoSinkDestruct(&x->sink);
    ZelStringDestruct(&x->sourceId);
    ZelVector_ZelConstraintDestruct(&x->constraints);
}

// Looks up the class name through the registry by the object's class key. Returns null when there
// is no registry or the constraint is empty, so callers have to allow for a missing name.
static const ZelString *ClassNameOf(const ZelConstraint *c)
{
    const ZelConstraintRegistry *registry = ZelConstraintRegistryGet();
    if (registry == nullptr || c->object == nullptr) return nullptr;
    return ZelConstraintRegistryGetClassName(registry, ZelConstraintGetObject(c)->classKey);
}

// Compares by name text. A missing name is replaced by a non-null string so that strcmp gets a
// valid pointer, and the constraint then does not match any real class name.
static bool IsOfClass(const ZelConstraint *c, const char *className)
{
    const ZelString *name = ClassNameOf(c);
    const char *text = name != nullptr ? ZelStringCStr(name) : "";
    return std::strcmp(text, className) == 0;
}

// Returns the highest preference among the constraints. The starting value of 0.5 serves as both
// default and floor: 0.2 and 0.4 still give 0.5, while 0.6 and 0.9 give 0.9. The class test has to
// come first, since the class determines which member of the value is meaningful.
float ZelVideoSinkConstraintsGetPreference(const ZelVideoSinkConstraints *x)
{
    float preference = 0.5f;
    for (const ZelConstraint *c = x->constraints.begin; c != x->constraints.end; ++c)
        if (IsOfClass(c, "ZelPreferenceConstraint") && ZelConstraintGetObject(c)->value.f32 > preference)
            preference = ZelConstraintGetObject(c)->value.f32;
    return preference;
}

// Matches are added behind whatever the output vector already holds, so a caller wanting a fresh
// list clears it first. The result is true even when nothing matches.
ZelBool ZelVideoSinkConstraintsGetConstraintsByClass(const ZelVideoSinkConstraints *x, const char *className, ZelVector_ZelConstraint *out)
{
    for (const ZelConstraint *c = x->constraints.begin; c != x->constraints.end; ++c)
        if (IsOfClass(c, className)) (void)ZelVector_ZelConstraintPushBack(out, c);
    return true;
}

// Returns the first match in list order, or null if there is none. The pointer refers to the
// object held by the constraint and not to a copy, so it must not outlive that constraint.
const ZelConstraintObject *ZelVideoSinkConstraintsFind_(const ZelVideoSinkConstraints *x, const char *className)
{
    for (const ZelConstraint *c = x->constraints.begin; c != x->constraints.end; ++c)
        if (IsOfClass(c, className)) return ZelConstraintGetObject(c);
    return nullptr;
}

// Appends one readable line to the text without clearing it. For a source cam1 with two
// constraints the result looks like "cam1: minWidth: 640; pref: 0.500000".
ZelBool ZelVideoSinkConstraintsAppendToString(const ZelVideoSinkConstraints *x, ZelString *text)
{
    char buffer[160];
    auto append = [text](const char *s) { (void)ZelStringAppendCStr(text, s); };
    if (ZelStringLength(&x->sourceId) != 0) append(ZelStringCStr(&x->sourceId));
    append(": ");
    bool first = true;
    for (const ZelConstraint *c = x->constraints.begin; c != x->constraints.end; ++c) {
        if (!first) append("; ");
        first = false;
        const ZelString *name = ClassNameOf(c);
        const char *n = name != nullptr ? ZelStringCStr(name) : "";
        // Its value is read after the name has matched a known class, which also tells which
        // member to print. A constraint without a name falls through to the last branch, which
        // does not touch the object.
        const ZelConstraintObject *o = ZelConstraintGetObject(c);
        // Converts an interval in nanoseconds to frames per second by integer division, so the two
        // decimals printed are zeros: 33333333 shows as 30.00. A zero interval shows as 0.00 and
        // avoids the division.
        auto fps = [](ZelInt64 interval) { return interval == 0 ? 0.0 : double(ZelUint64(1000000000) / ZelUint64(interval)); };
        if (std::strcmp(n, "ZelMinWidthConstraint") == 0) std::snprintf(buffer, sizeof buffer, "minWidth: %u", o->value.u32);
        else if (std::strcmp(n, "ZelMaxWidthConstraint") == 0) std::snprintf(buffer, sizeof buffer, "maxWidth: %u", o->value.u32);
        else if (std::strcmp(n, "ZelMinHeightConstraint") == 0) std::snprintf(buffer, sizeof buffer, "minHeight: %u", o->value.u32);
        else if (std::strcmp(n, "ZelMaxHeightConstraint") == 0) std::snprintf(buffer, sizeof buffer, "maxHeight: %u", o->value.u32);
        else if (std::strcmp(n, "ZelMinFrameIntervalConstraint") == 0)
            std::snprintf(buffer, sizeof buffer, "minFrameInterval: %lld (%.02f fps)", (long long)o->value.i64, fps(o->value.i64));
        else if (std::strcmp(n, "ZelMaxFrameIntervalConstraint") == 0)
            std::snprintf(buffer, sizeof buffer, "maxFrameInterval: %lld (%.02f fps)", (long long)o->value.i64, fps(o->value.i64));
        else if (std::strcmp(n, "ZelPreferenceConstraint") == 0) std::snprintf(buffer, sizeof buffer, "pref: %f", double(o->value.f32));
        else std::snprintf(buffer, sizeof buffer, "unhandled constraint class \"%.100s\"", n);
        append(buffer);
    }
    return true;
}

// The id is copied first because its failure is the one reported, and x is still untouched then.
// The struct copy also brings over the source's string and sink handles; both are replaced
// afterwards, the sink by a counted reference, so each config can be destructed on its own.
ZelVideoSinkConfig *ZelVideoSinkConfigConstructCopy(ZelVideoSinkConfig *x, const ZelVideoSinkConfig *source)
{
    ZelString id;
    if (ZelStringConstructCopy(&id, &source->sourceId) == nullptr) return nullptr;
    *x = *source;
    x->sourceId = id;
    (void)ZelVideoSinkConstructCopy(&x->sink, &source->sink);
    return x;
}

void ZelVideoSinkConfigDestruct(ZelVideoSinkConfig *x)
{
    ZelVideoSinkDestruct(&x->sink);
    ZelStringDestruct(&x->sourceId);
}

// Runs when the last strong reference is gone. The weak self reference must be released as well,
// or the bookkeeping it holds would remain behind, and it has to happen before the memory
// containing it is freed.
static void DeleteDecodeConstraints(void *object, ZelAllocator *allocator)
{
    auto *impl = static_cast<ZelVideoDecodeConstraintsImpl *>(object);
    ZelWeakPtrRelease(&impl->self, "ZelWeakPtr_ZelVideoDecodeConstraintsImplDecWeakCount_");
    ZelVector_ZelVideoSinkConstraintsDestruct(&impl->sinkConstraints);
    ZelVector_ZelConstraintDestruct(&impl->constraints);
    ZelAllocatorDeallocate(allocator, impl, sizeof *impl);
}

// Allocates the shared constraint set and gives it a weak reference to itself, from which code
// holding just the object can get back to the shared pointer.
ZelVideoDecodeConstraints *ZelVideoDecodeConstraintsConstruct(ZelVideoDecodeConstraints *set, ZelAllocator *allocator)
{
    void *memory = ZelAllocatorAllocate(allocator, sizeof(ZelVideoDecodeConstraintsImpl));
    if (memory == nullptr) return nullptr;
    auto *impl = static_cast<ZelVideoDecodeConstraintsImpl *>(memory);
    std::memset(memory, 0, sizeof *impl);
    ZelVector_ZelConstraintConstruct(&impl->constraints, allocator);
    ZelVector_ZelVideoSinkConstraintsConstruct(&impl->sinkConstraints, allocator);
    impl->allocator = allocator;
    (void)ZelSharedPtrConstructEmpty(&impl->self);
    // The vectors are still empty and the self reference is not yet bound, so releasing the block
    // is all the cleanup done here.
    if (ZelSharedPtrConstruct(set, impl, allocator, DeleteDecodeConstraints) == nullptr) {
        ZelAllocatorDeallocate(allocator, memory, sizeof *impl);
        return nullptr;
    }
    // Possible only after the shared pointer exists. It has to be weak: a strong reference from
    // the object to itself would keep the count above zero and the deleter would not run.
    ZelWeakPtrConstructFromShared(&impl->self, set);
    return set;
}

void ZelVideoDecodeConstraintsDestruct(ZelVideoDecodeConstraints *set) { ZelSharedPtrDestruct(set); }

// The constraint is stored before the observer hears of it, and a failed store is not announced.
// The callback runs inside this call and receives the caller's pointer, not the stored element. An
// observer may leave the callback null.
ZelBool ZelVideoDecodeConstraintsAddConstraint(ZelVideoDecodeConstraints *set, const ZelConstraint *constraint)
{
    ZelVideoDecodeConstraintsImpl *impl = ZelVideoDecodeConstraintsGetImpl(set);
    if (!ZelVector_ZelConstraintPushBack(&impl->constraints, constraint)) return false;
    if (impl->observer != nullptr && impl->observer->constraintAdded != nullptr) impl->observer->constraintAdded(impl->observerData, constraint);
    return true;
}

// Same order as for a single constraint: store first, then notify, and no notification when
// storing fails.
ZelBool ZelVideoDecodeConstraintsAddSinkConstraints(ZelVideoDecodeConstraints *set, const ZelVideoSinkConstraints *sinkConstraints)
{
    ZelVideoDecodeConstraintsImpl *impl = ZelVideoDecodeConstraintsGetImpl(set);
    if (!ZelVector_ZelVideoSinkConstraintsPushBack(&impl->sinkConstraints, sinkConstraints)) return false;
    if (impl->observer != nullptr && impl->observer->sinkConstraintsAdded != nullptr)
        impl->observer->sinkConstraintsAdded(impl->observerData, sinkConstraints);
    return true;
}

void ZelResourceConfigurationConstruct(ZelResourceConfiguration *x, ZelAllocator *allocator)
{
    std::memset(static_cast<void *>(x), 0, sizeof *x);
    ZelVector_ZelVideoSourceConfigConstruct(&x->videoSourceConfigs, allocator);
    ZelVector_ZelAudioSourceConfigConstruct(&x->audioSourceConfigs, allocator);
    ZelVector_ZelVideoSinkConfigConstruct(&x->videoSinkConfigs, allocator);
    // Overrides the zero left by memset, so a fresh configuration can be told apart from one with
    // zero sinks.
    x->numVideoSinks = -1;
}

void ZelResourceConfigurationDestruct(ZelResourceConfiguration *x)
{
    ZelVector_ZelVideoSinkConfigDestruct(&x->videoSinkConfigs);
    ZelVector_ZelAudioSourceConfigDestruct(&x->audioSourceConfigs);
    ZelVector_ZelVideoSourceConfigDestruct(&x->videoSourceConfigs);
}

// Replaces the entry with the same id in place, so it keeps its position in the list. An unknown
// id is logged and reported as false, not added.
ZelBool ZelResourceManagerConstraintsUpdateVideoSourceConstraints(ZelResourceConstraints *x, const ZelVideoSourceConstraints *source)
{
    for (ZelVideoSourceConstraints *i = x->videoSourceConstraints.begin; i != x->videoSourceConstraints.end; ++i) {
        if (!ZelStringEqual(&i->sourceId, &source->sourceId)) continue;
        (void)ZelVideoSourceConstraintsAssign(i, source);
        return true;
    }
    ZEL_LOG_WARNING(zelResourceManagerLogCategory, kFile, "Video source constraint for source %s not found when updating",
                    ZelStringCStr(&source->sourceId));
    return false;
}

ZelBool ZelResourceManagerConstraintsRemoveVideoSourceConstraints(ZelResourceConstraints *x, const ZelString *sourceId)
{
    for (ZelVideoSourceConstraints *i = x->videoSourceConstraints.begin; i != x->videoSourceConstraints.end; ++i) {
        if (!ZelStringEqual(&i->sourceId, sourceId)) continue;
        (void)ZelVector_ZelVideoSourceConstraintsErase(&x->videoSourceConstraints, i);
        return true;
    }
    ZEL_LOG_WARNING(zelResourceManagerLogCategory, kFile, "Video source constraint for source %s not found when removing",
                    ZelStringCStr(sourceId));
    return false;
}

// Adds the sink if its key is not listed yet, otherwise overwrites the existing entry. Either way
// the result is true; the optional output tells which of the two happened.
ZelBool ZelResourceManagerConstraintsUpdateVideoSinkConstraints(ZelResourceConstraints *x, const ZelVideoSinkConstraints *sink, ZelBool *added)
{
    ZelVector_ZelVideoSinkConstraints *v = &x->videoSinkConstraints;
    ZelVideoSinkConstraints *found = nullptr;
    for (ZelVideoSinkConstraints *i = v->begin; i != v->end && found == nullptr; ++i)
        if (SameSink(*i, sink->keyKind, &sink->sourceId, sink->slot)) found = i;
    if (found == nullptr) {
        (void)ZelVector_ZelVideoSinkConstraintsPushBack(v, sink);
        (void)ZelBitSetSet(&x->presence, ZEL_RC_VideoSinkConstraints);
        if (added != nullptr) *added = true;
    } else {
        // Both preferences are read before the assignment, which overwrites the old one. If they
        // are equal the existing order still holds and the sort is skipped; a change from 0.5 to
        // 0.8 goes on to the sort.
        const float before = ZelVideoSinkConstraintsGetPreference(found), after = ZelVideoSinkConstraintsGetPreference(sink);
        (void)ZelVideoSinkConstraintsAssign(found, sink);
        if (added != nullptr) *added = false;
        if (before == after) return true;
    }
    // Sorting moves elements by their bytes, so the pointer to the found entry may refer to a
    // different sink afterwards and must not be used past this point.
    if (ZelVector_ZelVideoSinkConstraintsSize(v) >= 2)
        SortByPreference(v->begin, v->end, [](const ZelVideoSinkConstraints *c) { return ZelVideoSinkConstraintsGetPreference(c); });
    return true;
}

// Closes the sink's callback gate and then erases its entry. The order matters: erasing drops this
// list's reference, and if that was the last one the gate is destroyed with the sink object.
ZelBool ZelResourceManagerConstraintsRemoveVideoSinkConstraints(ZelResourceConstraints *x, const ZelVideoSinkKey *key)
{
    ZelVector_ZelVideoSinkConstraints *v = &x->videoSinkConstraints;
    bool found = false;
    for (ZelVideoSinkConstraints *i = v->begin; i != v->end; ++i) {
        if (!SameSink(*i, key->keyKind, &key->sourceId, key->slot)) continue;
        // A renderer that is going away is not called again once this returns.
        if (!ZelSharedPtrIsEmpty(&i->sink)) (void)ZelCallbackGateClose(&ZelVideoSinkGetImpl(&i->sink)->gate);
        (void)ZelVector_ZelVideoSinkConstraintsErase(v, i);
        // The entry no longer exists, so the message takes the id from the key. The key must
        // therefore not live inside the entry or sink being removed.
        ZelLogPrintf(ZEL_LOGLEVEL_DEBUG, zelResourceManagerLogCategory, kFile, __LINE__, "ZelResourceManagerConstraintsRemoveVideoSinkConstraints",
                     "Removed video sink constraint for source %s", ZelStringCStr(&key->sourceId));
        found = true;
        // The iterator is stale after the erase, and the update function keeps keys unique, so the
        // search stops here.
        break;
    }
    if (!found)
        ZEL_LOG_WARNING(zelResourceManagerLogCategory, kFile, "Video sink constraint for source %s not found when removing",
                        ZelStringCStr(&key->sourceId));
    // Keeps the presence bit in step with the list: adding a sink sets it, and it is cleared once
    // the list is empty.
    if (ZelVector_ZelVideoSinkConstraintsEmpty(v)) (void)ZelBitSetReset(&x->presence, ZEL_RC_VideoSinkConstraints);
    return found;
}

} // extern "C"
