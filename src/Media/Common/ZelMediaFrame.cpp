// The media frame base, its shared handle and properties, the min/max tracker and the
// media-common module pair.
#include "Media/Common/ZelMediaFrame.h"

#include <cstring>
#include <string_view>

#include "Media/Common/ZelMediaFrameInternal.h"
#include "Os/ZelMutex.h"
#include "Utils/ZelText.h"
#include "Utils/ZelListImpl.h"

namespace {

constexpr const char *kFile = "Media/Common/ZelMediaFrame";

// Tells the list template how to handle its elements: Copy builds a handle in an unused slot,
// while Assign replaces one that is already live. Both share the implementation, so copying a list
// of frames copies no media bytes.
struct MediaFrameTraits {
    using Type = ZelMediaFrame;
    static bool Copy(ZelMediaFrame *slot, const ZelMediaFrame *src) { return ZelMediaFrameConstructCopy(slot, src) != nullptr; }
    static bool Assign(ZelMediaFrame *x, const ZelMediaFrame *src) { return ZelMediaFrameAssign(x, src) != nullptr; }
    static void Destroy(ZelMediaFrame *x) { ZelMediaFrameDestruct(x); }
};

// Sets the members every construction shares; builds the property set last.
ZelMediaFrameImpl *Begin(ZelMediaFrameImpl *impl, ZelUint32 size, const ZelMediaFormat *format, ZelMediaType mediaType,
                         const ZelProperties *properties, ZelAllocator *allocator)
{
    impl->mediaType = mediaType;
    ZelMediaFormatConstructCopy(&impl->format, format);
    // data and release start out NULL and are filled in by the callers only after Begin has
    // succeeded. A frame of size 0 relies on this, as it returns with both still unset.
    impl->data = nullptr;
    impl->size = size;
    impl->release = nullptr;
    impl->releaseData = nullptr;
    impl->allocator = allocator;
    const bool built = properties != nullptr ? ZelPropertiesConstructCopy(&impl->properties, properties) != nullptr
                                             : ZelPropertiesConstruct(&impl->properties, allocator) != nullptr;
    return built ? impl : nullptr;
}

ZelProperties *PropertiesOf(const ZelMediaFrame *frame)
{
    return &ZelMediaFrameGetImpl(frame)->properties;
}

using SetLock = zel::mediaframe::PropertySetLock;

// Builds a temporary writable value, hands it to the set and destroys it whether or not the set
// took it. The caller already holds the set's lock.
bool SetInt64(ZelProperties *set, const ZelString *name, ZelInt64 value)
{
    ZelPropertyValue v;
    ZelPropertyValueConstructInt64(&v, value, true);
    const bool ok = ZelPropertiesSetProperty_(name, set, &v, true, 0);
    ZelPropertyValueDestruct(&v);
    return ok;
}

using zel::mediaframe::FindProperty;

// Gives the address of the number inside the stored value, so it can be overwritten without
// building a new one. A read-only value or one of another type gives NULL, which sends
// ZelMediaFrameSetTimes down its slower path.
ZelInt64 *Int64Slot(ZelPropertyValue *v)
{
    return v->writable && v->type == ZEL_PROPERTY_TYPE_int64 ? &v->value.int64Value : nullptr;
}

// Reads under the set's lock, because the pointer from FindProperty leads into the set itself. A
// stored time equal to ZEL_MEDIAFRAME_TIME_UNKNOWN cannot be told apart from a missing one.
ZelInt64 GetInt64(const ZelMediaFrame *frame, const char *name)
{
    ZelProperties *set = PropertiesOf(frame);
    SetLock lock(set);
    ZelInt64 out = ZEL_MEDIAFRAME_TIME_UNKNOWN;
    const ZelPropertyValue *v = FindProperty(set, name);
    if (v == nullptr || ZelPropertyValueGetInt64(v, &out) == nullptr) return ZEL_MEDIAFRAME_TIME_UNKNOWN;
    return out;
}

// The moving average of the tracker: a sixteenth of the way to the sample, truncated toward
// zero; the first sample is taken whole. Wide arithmetic keeps extreme samples from overflowing.
void MoveAverage(ZelInt64 *average, ZelInt64 sample)
{
    // INT64_MAX marks an average with no samples yet.
    if (*average == INT64_MAX) {
        *average = sample;
        return;
    }
    // With an average of 100 and a sample of 260 the step is 160 / 16 = 10, giving 110. A
    // difference below 16 truncates to 0, so an average of 100 stays put for samples from 85 to
    // 115. The result lies between the old average and the sample, so it fits in 64 bits again.
    const __int128 a = *average;
    *average = static_cast<ZelInt64>(a + (static_cast<__int128>(sample) - a) / 16);
}

// Works on 128 bits because the magnitude of INT64_MIN does not fit in a signed 64-bit integer.
__int128 Magnitude(__int128 v)
{
    return v < 0 ? -v : v;
}

} // namespace

// Searches the property map's tree directly, so a lookup by plain text needs no ZelString and no
// allocation. This depends on the map ordering its keys as string_view::compare does. The result
// points into the tree node: hold the set's lock for as long as it is used, and do not keep it
// across a change to the set.
const ZelPropertyValue *zel::mediaframe::FindProperty(const ZelProperties *set, std::string_view name)
{
    for (const ZelMapNode_ZelString__ZelPropertyValue *n = set->map.root; n != nullptr;) {
        // A negative result means the wanted name sorts before this key: looking for "elapsedTime"
        // at a node "timestamp" goes left.
        const int c = name.compare(zel::text::View(&n->key));
        if (c == 0) return &n->value;
        n = c < 0 ? n->left : n->right;
    }
    return nullptr;
}

extern "C" {

ZEL_LIST_DEFINE(ZelMediaFrame, MediaFrameTraits, kFile)

ZelMediaFrameImpl *ZelMediaFrameImplConstruct(ZelMediaFrameImpl *impl, const void *bytes, ZelUint32 size,
                                              const ZelMediaFormat *format, ZelMediaType mediaType,
                                              const ZelProperties *properties, ZelAllocator *allocator)
{
    if (Begin(impl, size, format, mediaType, properties, allocator) == nullptr) return nullptr;
    if (size == 0) return impl;
    void *data = ZelAllocatorAllocate(allocator, size);
    if (data == nullptr) {
        // Begin has already built the property set, so it is undone here; the header promises that
        // a failed construction holds nothing.
        ZelPropertiesDestruct(&impl->properties);
        return nullptr;
    }
    if (bytes != nullptr) std::memcpy(data, bytes, size);
    impl->data = data;
    // The callback and its releaseData belong together: ZelMediaFrameFreeData_ takes the pointer
    // to be an allocator. impl->size must keep the allocated size as well, since destruction
    // passes it to the deallocation.
    impl->release = ZelMediaFrameFreeData_;
    impl->releaseData = allocator;
    return impl;
}

ZelMediaFrameImpl *ZelMediaFrameImplConstructWithBuffer(ZelMediaFrameImpl *impl, void *data, ZelUint32 size,
                                                        void *releaseData, ZelMediaFrameReleaseCallback release,
                                                        const ZelMediaFormat *format, ZelMediaType mediaType,
                                                        const ZelProperties *properties, ZelAllocator *allocator)
{
    // A failure returns before release is stored, so the borrowed buffer is left alone and remains
    // the caller's.
    if (Begin(impl, size, format, mediaType, properties, allocator) == nullptr) return nullptr;
    impl->data = data;
    impl->release = release;
    impl->releaseData = releaseData;
    return impl;
}

void ZelMediaFrameImplDestruct(ZelMediaFrameImpl *impl)
{
    // The test is on the callback, not on the data: a borrowed frame with a callback gets its call
    // even when data is NULL or size is 0.
    if (impl->release != nullptr) impl->release(impl->data, impl->size, impl->releaseData);
    ZelPropertiesDestruct(&impl->properties);
}

void ZelMediaFrameFreeData_(void *data, ZelUint32 size, void *releaseData)
{
    ZelAllocatorDeallocate(static_cast<ZelAllocator *>(releaseData), data, size);
}

void *ZelMediaFrameGetData(const ZelMediaFrameImpl *impl)
{
    return impl->data;
}

ZelMediaFrame *ZelMediaFrameConstructFromImpl(ZelMediaFrame *frame, ZelMediaFrameImpl *impl, ZelSharedPtrDeleter deleter,
                                              ZelAllocator *allocator)
{
    return ZelSharedPtrConstruct(&frame->sp, impl, allocator, deleter) != nullptr ? frame : nullptr;
}

// Serves only records allocated as a bare ZelMediaFrameImpl, because that size is what it gives
// back. A larger record that begins with a ZelMediaFrameImpl needs a deleter that knows its full
// size.
void ZelMediaFrameImplDelete_(void *impl, ZelAllocator *allocator)
{
    ZelMediaFrameImplDestruct(static_cast<ZelMediaFrameImpl *>(impl));
    ZelAllocatorDeallocate(allocator, impl, sizeof(ZelMediaFrameImpl));
}

// Builds in three steps: record, contents, handle. Each failure undoes exactly what the earlier
// steps acquired.
ZelMediaFrame *ZelMediaFrameConstruct(ZelMediaFrame *frame, const void *bytes, ZelUint32 size, const ZelMediaFormat *format,
                                      ZelMediaType mediaType, const ZelProperties *properties, ZelAllocator *allocator)
{
    auto *impl = static_cast<ZelMediaFrameImpl *>(ZelAllocatorAllocate(allocator, sizeof(ZelMediaFrameImpl)));
    if (impl == nullptr) return nullptr;
    if (ZelMediaFrameImplConstruct(impl, bytes, size, format, mediaType, properties, allocator) == nullptr) {
        // The failed construction has cleaned up after itself, so only the raw record remains to
        // be returned.
        ZelAllocatorDeallocate(allocator, impl, sizeof(ZelMediaFrameImpl));
        return nullptr;
    }
    if (ZelMediaFrameConstructFromImpl(frame, impl, ZelMediaFrameImplDelete_, allocator) == nullptr) {
        // From here the record is complete, so the deleter is called by hand; it frees the owned
        // bytes and the properties along with the record.
        ZelMediaFrameImplDelete_(impl, allocator);
        return nullptr;
    }
    return frame;
}

ZelMediaFrame *ZelMediaFrameConstructWithBuffer(ZelMediaFrame *frame, void *data, ZelUint32 size, void *releaseData,
                                                ZelMediaFrameReleaseCallback release, const ZelMediaFormat *format,
                                                ZelMediaType mediaType, const ZelProperties *properties,
                                                ZelAllocator *allocator)
{
    auto *impl = static_cast<ZelMediaFrameImpl *>(ZelAllocatorAllocate(allocator, sizeof(ZelMediaFrameImpl)));
    if (impl == nullptr) return nullptr;
    if (ZelMediaFrameImplConstructWithBuffer(impl, data, size, releaseData, release, format, mediaType, properties,
                                             allocator) == nullptr) {
        ZelAllocatorDeallocate(allocator, impl, sizeof(ZelMediaFrameImpl));
        return nullptr;
    }
    if (ZelMediaFrameConstructFromImpl(frame, impl, ZelMediaFrameImplDelete_, allocator) == nullptr) {
        // The buffer stays the caller's: a frame that never existed releases nothing.
        impl->release = nullptr;
        // With release cleared, this destroys the property set and returns the record without
        // touching the buffer.
        ZelMediaFrameImplDelete_(impl, allocator);
        return nullptr;
    }
    return frame;
}

ZelMediaFrame *ZelMediaFrameConstructCopy(ZelMediaFrame *frame, const ZelMediaFrame *other)
{
    ZelSharedPtrConstructCopy(&frame->sp, &other->sp);
    return frame;
}

ZelMediaFrame *ZelMediaFrameAssign(ZelMediaFrame *frame, const ZelMediaFrame *other)
{
    ZelSharedPtrAssign(&frame->sp, &other->sp);
    return frame;
}

void ZelMediaFrameDestruct(ZelMediaFrame *frame)
{
    ZelSharedPtrDestruct(&frame->sp);
}

ZelBool ZelMediaFrameSwap(ZelMediaFrame *a, ZelMediaFrame *b)
{
    // Exchanges the handle words as plain data. No reference count changes, since each
    // implementation has as many handles afterwards as before.
    const ZelMediaFrame t = *a;
    *a = *b;
    *b = t;
    return true;
}

ZelMediaType ZelMediaFrameGetType(const ZelMediaFrame *frame)
{
    return ZelMediaFrameGetImpl(frame)->mediaType;
}

// Tries to overwrite both stored numbers in place and otherwise sets them through the property
// set. The frame is const because only the shared implementation changes, so every copy of the
// handle sees the new times.
ZelBool ZelMediaFrameSetTimes(const ZelMediaFrame *frame, ZelInt64 elapsedTime, ZelInt64 timestamp)
{
    ZelProperties *set = PropertiesOf(frame);
    {
        // A frame stamped before (every recycled frame) takes both times where they stand, so
        // that stamping allocates nothing; both or neither.
        SetLock lock(set);
        // Writing into a slot informs nobody, so a set with listeners takes the path through the
        // property functions.
        if (set->listeners.begin == set->listeners.end) {
            ZelInt64 *elapsed = nullptr, *stamp = nullptr;
            if (auto *v = const_cast<ZelPropertyValue *>(FindProperty(set, ZEL_MEDIAFRAME_PROPERTY_ELAPSED_TIME)))
                elapsed = Int64Slot(v);
            if (auto *v = const_cast<ZelPropertyValue *>(FindProperty(set, ZEL_MEDIAFRAME_PROPERTY_TIMESTAMP)))
                stamp = Int64Slot(v);
            // Both slots must exist before either is written. A frame that carries only one of the
            // times, or holds one as read-only, falls through with nothing changed.
            if (elapsed != nullptr && stamp != nullptr) {
                *elapsed = elapsedTime;
                *stamp = timestamp;
                return true;
            }
        }
    }
    // The first lock ended with its block, so the names are allocated without holding it; it is
    // taken again for the update.
    ZelAllocator *allocator = ZelPropertiesGetAllocator(set);
    // Both names exist before anything changes, so that taking "elapsedTime" back cannot fail.
    ZelString elapsedName, timestampName;
    if (ZelStringConstructCStr(&elapsedName, ZEL_MEDIAFRAME_PROPERTY_ELAPSED_TIME, allocator) == nullptr) return false;
    if (ZelStringConstructCStr(&timestampName, ZEL_MEDIAFRAME_PROPERTY_TIMESTAMP, allocator) == nullptr) {
        ZelStringDestruct(&elapsedName);
        return false;
    }
    bool ok;
    {
        // One lock spans both updates and the removal, so another thread that takes the lock never
        // finds the new elapsed time without its timestamp.
        SetLock lock(set);
        ok = SetInt64(set, &elapsedName, elapsedTime);
        if (ok && !SetInt64(set, &timestampName, timestamp)) {
            // Once removed, the property is missing, and ZelMediaFrameGetElapsedTime gives
            // ZEL_MEDIAFRAME_TIME_UNKNOWN.
            ZelPropertiesRemoveProperty_(&elapsedName, set, false, 0);
            ok = false;
        }
    }
    ZelStringDestruct(&timestampName);
    ZelStringDestruct(&elapsedName);
    return ok;
}

ZelInt64 ZelMediaFrameGetElapsedTime(const ZelMediaFrame *frame)
{
    return GetInt64(frame, ZEL_MEDIAFRAME_PROPERTY_ELAPSED_TIME);
}

ZelInt64 ZelMediaFrameGetTimestamp(const ZelMediaFrame *frame)
{
    return GetInt64(frame, ZEL_MEDIAFRAME_PROPERTY_TIMESTAMP);
}

ZelBool ZelMediaFrameSetCodecMimeType(const ZelMediaFrame *frame, const ZelString *mimeType)
{
    {
        // The type a recycled frame already carries is left as it is: nothing to copy.
        ZelProperties *set = PropertiesOf(frame);
        // Held just for the comparison and released at the end of the block, before the call to
        // ZelPropertiesSetPropertyCStr. The property functions with a trailing underscore are the
        // ones this file calls with the lock held.
        SetLock lock(set);
        const ZelPropertyValue *held = FindProperty(set, ZEL_MEDIAFRAME_PROPERTY_CODEC_MIME_TYPE);
        // The shortcut needs a writable string with equal text and a set without listeners; in any
        // other case the property is set anew, even when the text is the same.
        if (set->listeners.begin == set->listeners.end && held != nullptr && held->writable &&
            held->type == ZEL_PROPERTY_TYPE_string && ZelStringEqual(&held->value.stringValue, mimeType))
            return true;
    }
    ZelPropertyValue v;
    if (ZelPropertyValueConstructString(&v, mimeType, true) == nullptr) return false;
    const bool ok = ZelPropertiesSetPropertyCStr(PropertiesOf(frame), ZEL_MEDIAFRAME_PROPERTY_CODEC_MIME_TYPE, &v);
    ZelPropertyValueDestruct(&v);
    return ok;
}

ZelBool ZelMediaFrameGetCodecMimeType(const ZelMediaFrame *frame, ZelString *out)
{
    ZelProperties *set = PropertiesOf(frame);
    // Stays locked until the string has been copied out, as v points into the set.
    SetLock lock(set);
    const ZelPropertyValue *v = FindProperty(set, ZEL_MEDIAFRAME_PROPERTY_CODEC_MIME_TYPE);
    return v != nullptr && ZelPropertyValueGetStringCopy(v, out) != nullptr;
}

ZelMinMaxTracker *ZelMinMaxTrackerConstruct(ZelMinMaxTracker *tracker, ZelInt64 period, ZelAllocator *allocator)
{
    tracker->allocator = allocator;
    tracker->period = period;
    // The INT64_MAX and INT64_MIN values mean "nothing yet". The previous extremes keep them until
    // a first window completes, so readers have to expect them there.
    tracker->windowStart = INT64_MAX;
    tracker->maximum = INT64_MIN;
    tracker->previousMaximum = INT64_MIN;
    tracker->minimum = INT64_MAX;
    tracker->previousMinimum = INT64_MAX;
    tracker->average = INT64_MAX;
    tracker->outlierCount = 0;
    tracker->outlierAverage = INT64_MAX;
    return tracker;
}

ZelBool ZelMinMaxTrackerUpdate(ZelMinMaxTracker *t, ZelInt64 now, ZelInt64 value)
{
    // The first sample sets the extremes but not the average. The second is then taken whole as
    // the average, and since no value exceeds three times itself in magnitude, it cannot be an
    // outlier.
    if (t->windowStart == INT64_MAX) {
        t->maximum = value;
        t->minimum = value;
        t->windowStart = now;
    } else {
        // The average moves before the test, so a sample softens its own limit. With an average of
        // 100, a sample of 340 moves it to 115 and passes, being below 345; a sample of 350 also
        // gives 115 and is an outlier.
        MoveAverage(&t->average, value);
        ZelInt64 used = value;
        if (Magnitude(value) > Magnitude(static_cast<__int128>(t->average) * 3)) {
            // Runs for the first three outliers too, although their average is not used yet; the
            // fourth therefore meets an average that already includes them.
            MoveAverage(&t->outlierAverage, value);
            // The first three outliers of a window stand in as the current maximum, so that a
            // burst cannot raise it; later ones count as the outliers' own average.
            used = t->outlierCount++ > 2 ? t->outlierAverage : t->maximum;
        }
        if (used > t->maximum) t->maximum = used;
        if (used < t->minimum) t->minimum = used;
    }
    // Computed in 128 bits, as the difference of two 64-bit times can overflow. With a period of
    // 100, an elapsed time of 100 leaves the window open, 101 to 200 closes it, and 201 or more
    // only restarts it.
    const __int128 elapsed = static_cast<__int128>(now) - t->windowStart;
    if (elapsed > static_cast<__int128>(t->period) * 2) {
        // The current extremes and the outlier state are kept here, and the previous extremes are
        // not replaced.
        t->windowStart = now;
    } else if (elapsed > t->period) {
        // The sample just handled still belongs to the closing window, because the extremes were
        // updated before this point. The moving average is not reset, so the next window judges
        // outliers by what was learned so far, while the outlier count and average start over.
        t->previousMaximum = t->maximum;
        t->previousMinimum = t->minimum;
        t->maximum = INT64_MIN + 1;
        t->minimum = INT64_MAX;
        t->outlierCount = 0;
        t->outlierAverage = INT64_MAX;
        t->windowStart = now;
    }
    return true;
}

ZelBool ZelMediaCommonInitialize(void)
{
    return true;
}

void ZelMediaCommonUninitialize(void) {}

} // extern "C"
