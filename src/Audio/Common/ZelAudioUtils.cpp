/*
 * Cuts sample streams into segments, shapes and filters them, tracks running statistics, measures
 * and scales levels, formats time stamps and provides a sleeping lock. The objects live in storage
 * supplied by the caller; those that need a buffer keep the allocator pointer and the size,
 * because the destructor hands both back. Divider, filter and statistics carry state from one call
 * to the next, so blocks must arrive in stream order and calls on one object must not overlap. The
 * level and scaling functions keep nothing between calls except a shared table built once.
 */
#include "Audio/Common/ZelAudioUtils.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "Audio/Common/ZelAudio.h"
#include "Os/ZelLog.h"
#include "Os/ZelThread.h"
#include "Os/ZelTime.h"

namespace {

constexpr const char *kFile = "Audio/Common/ZelAudioUtils";
constexpr float kPi = 3.1415927f;

// T[k] = round(10^(k/10)), k = 0 .. 92: the integer level table.
struct LevelTable {
    // T[92] is about 1.58e9, above the largest mean square of 16-bit samples, 32768^2 =
    // 1073741824, so those values stay within the table.
    ZelUint64 t[93];
    LevelTable()
    {
        for (int k = 0; k < 93; ++k) t[k] = static_cast<ZelUint64>(std::llround(std::pow(10.0, k / 10.0)));
    }
};

const LevelTable &Levels()
{
    // Built on the first call. C++ guarantees that concurrent first callers wait for the one
    // construction, and afterwards the table is only read.
    static const LevelTable table;
    return table;
}

void DropSkipped(ZelAudioSignalDivider *d, ZelUint32 count)
{
    // Needs position <= count, which the caller ensures, or the subtraction would wrap. With 32 to
    // skip at position 28 of a block of 100, 72 are left, so reading goes on at 60. With 3 to skip
    // and 1 left, the block is used up and 2 are carried into the next one.
    const ZelUint32 left = count - d->position;
    if (left > d->skip) {
        d->position += d->skip;
        d->skip = 0;
    } else {
        d->skip -= left;
        d->position = count;
    }
}

void Recompute(ZelAudioSlidingStatistics *s, bool maximum)
{
    // Scans all slots, so it may run only when the window is full and the new value is already
    // stored; otherwise it would read slots that hold no current value.
    float v = s->values[0];
    for (ZelUint32 i = 1; i < s->capacity; ++i) v = maximum ? std::max(v, s->values[i]) : std::min(v, s->values[i]);
    (maximum ? s->maximum : s->minimum) = v;
}

} // namespace

extern "C" {

// ---- signal divider ----

ZelAudioSignalDivider *ZelAudioSignalDividerConstruct(ZelAudioSignalDivider *d, ZelUint32 length, ZelUint32 hop,
                                                      ZelAllocator *allocator)
{
    d->allocator = allocator;
    d->length = length;
    d->hop = hop;
    d->buffer = length != 0 ? static_cast<ZelFloat32 *>(ZelAllocatorAllocate(allocator, std::size_t{length} * sizeof(ZelFloat32)))
                            : nullptr;
    // A hop of 0 would hand out the same segment forever, so it is refused like a length of 0. The
    // buffer may already exist when only the hop is wrong, hence the release.
    if (length == 0 || hop == 0 || d->buffer == nullptr) {
        if (d->buffer != nullptr) ZelAllocatorDeallocate(allocator, d->buffer, std::size_t{length} * sizeof(ZelFloat32));
        d->buffer = nullptr;
        ZEL_LOG_ERROR(zelAudioUtilsLogCategory, kFile, "can't allocate memory inside signal divider.\n");
        return nullptr;
    }
    // With overlap the first segment opens with length - hop zeros. For 256 and 128 it is complete
    // after 128 input values instead of 256.
    d->initialFill = hop < length ? length - hop : 0;
    ZelAudioSignalDividerReset(d);
    return d;
}

ZelBool ZelAudioSignalDividerReset(ZelAudioSignalDivider *d)
{
    d->position = 0;
    d->fill = d->initialFill;
    d->skip = 0;
    // The initial fill counts the start of the buffer as data, so old samples left there would
    // come out in the first segment.
    std::memset(d->buffer, 0, std::size_t{d->length} * sizeof(ZelFloat32));
    return true;
}

void ZelAudioSignalDividerDestruct(ZelAudioSignalDivider *d)
{
    if (d->buffer != nullptr) ZelAllocatorDeallocate(d->allocator, d->buffer, std::size_t{d->length} * sizeof(ZelFloat32));
    // A cleared pointer makes a second call harmless. The length must not change before this,
    // since it gives the size to release.
    d->buffer = nullptr;
}

const ZelFloat32 *ZelAudioSignalDividerGetNextSegment(ZelAudioSignalDivider *d, const ZelFloat32 *input, ZelUint32 count)
{
    // A caller that turns to a shorter block before getting NULL would otherwise make count -
    // position wrap around.
    if (d->position > count) d->position = count;
    if (d->hop > d->length) {
        // A full buffer means its segment was handed out by the previous call. It is moved on only
        // now, so the caller could read it in between. With length 128 and hop 160 the buffer
        // starts over and 32 values are to be dropped.
        if (d->skip == 0 && d->fill == d->length) {
            d->fill = 0;
            d->skip = d->hop - d->length;
        }
        if (d->skip != 0) DropSkipped(d, count);
    } else if (d->fill == d->length) {
        // The last length - hop values open the next segment. Source and destination can overlap,
        // hence memmove. When hop equals length nothing is kept.
        const ZelUint32 keep = d->length - d->hop;
        std::memmove(d->buffer, d->buffer + d->hop, std::size_t{keep} * sizeof(ZelFloat32));
        std::memset(d->buffer + keep, 0, std::size_t{d->hop} * sizeof(ZelFloat32));
        d->fill = keep;
    }
    const ZelUint32 n = std::min(d->length - d->fill, count - d->position);
    if (n != 0) std::memcpy(d->buffer + d->fill, input + d->position, std::size_t{n} * sizeof(ZelFloat32));
    d->fill += n;
    d->position += n;
    // The position stays where it is, since the block may hold more segments. With length and hop
    // 4 and blocks of 3, the second block completes a segment after one value, and the next call
    // stores the other two and returns NULL.
    if (d->fill == d->length) return d->buffer;
    // NULL means the block is used up, so the next call reads its input from the start. The
    // partial segment stays in the buffer.
    d->position = 0;
    return nullptr;
}

// ---- processing window ----

ZelAudioProcessingWindow *ZelAudioProcessingWindowConstruct(ZelAudioProcessingWindow *w, int type, ZelUint32 length,
                                                            ZelAllocator *allocator)
{
    // Type and length are checked before anything is allocated or written to w, so these two
    // failures leave w as it was.
    if (type != ZEL_AUDIOPROCESSINGWINDOW_TYPE_Hamming && type != ZEL_AUDIOPROCESSINGWINDOW_TYPE_Sine) {
        ZEL_LOG_ERROR(zelAudioUtilsLogCategory, kFile, "invalid window type.");
        return nullptr;
    }
    if (length == 0) {
        ZEL_LOG_ERROR(zelAudioUtilsLogCategory, kFile, "window length can't be zero.");
        return nullptr;
    }
    w->coefficients = static_cast<ZelFloat32 *>(ZelAllocatorAllocate(allocator, std::size_t{length} * sizeof(ZelFloat32)));
    if (w->coefficients == nullptr) {
        ZEL_LOG_ERROR(zelAudioUtilsLogCategory, kFile, "Can't allocate window.");
        return nullptr;
    }
    w->type = static_cast<ZelAudioProcessingWindowType>(type);
    w->length = length;
    w->allocator = allocator;
    for (ZelUint32 i = 0; i < length; ++i) {
        // Hamming divides by length - 1 and is symmetric: length 5 gives 0.08, 0.54, 1, 0.54,
        // 0.08. Sine divides by length, so only its first value is 0: length 4 gives 0, 0.707, 1,
        // 0.707.
        if (type == ZEL_AUDIOPROCESSINGWINDOW_TYPE_Hamming) {
            // A window of one value has no span to divide: it keeps the sample.
            const float arg = length == 1 ? 0.0f : 2.0f * kPi * static_cast<float>(i) / static_cast<float>(length - 1);
            w->coefficients[i] = 0.54f - 0.46f * static_cast<float>(std::cos(static_cast<double>(arg)));
            if (length == 1) w->coefficients[i] = 1.0f;
        } else {
            w->coefficients[i] = std::sin(kPi * static_cast<float>(i) / static_cast<float>(length));
        }
    }
    return w;
}

void ZelAudioProcessingWindowDestruct(ZelAudioProcessingWindow *w)
{
    if (w->coefficients != nullptr) ZelAllocatorDeallocate(w->allocator, w->coefficients, std::size_t{w->length} * sizeof(ZelFloat32));
    w->coefficients = nullptr;
}

ZelBool ZelAudioProcessingWindowApplyWindowInPlace(const ZelAudioProcessingWindow *w, ZelFloat32 *samples, ZelUint32 count)
{
    // A window fits one length only. On a mismatch the samples are left unchanged.
    if (count != w->length) {
        ZEL_LOG_ERROR(zelAudioUtilsLogCategory, kFile, "Invalid length");
        return false;
    }
    for (ZelUint32 i = 0; i < count; ++i) samples[i] *= w->coefficients[i];
    return true;
}

// ---- pre-emphasis ----

ZelAudioPreEmphasisFilter *ZelAudioPreEmphasisFilterConstruct(ZelAudioPreEmphasisFilter *f, ZelFloat32 coefficient)
{
    f->state = 0.0f;
    f->coefficient = coefficient;
    return f;
}

void ZelAudioPreEmphasisFilterDestruct(ZelAudioPreEmphasisFilter *f)
{
    f->state = 0.0f;
    f->coefficient = 0.0f;
}

ZelBool ZelAudioPreEmphasisFilterProcessInPlace(ZelAudioPreEmphasisFilter *f, ZelFloat32 *samples, ZelUint32 count)
{
    for (ZelUint32 i = 0; i < count; ++i) {
        // The input is saved before it is overwritten, because the next output needs the
        // unfiltered sample. The state already holds that sample times the coefficient.
        const float x = samples[i];
        samples[i] = x - f->state;
        f->state = f->coefficient * x;
    }
    return true;
}

// ---- sliding statistics ----

ZelAudioSlidingStatistics *ZelAudioSlidingStatisticsConstruct(ZelAudioSlidingStatistics *s, ZelUint32 capacity,
                                                              ZelAllocator *allocator)
{
    // The mean divides by the capacity and a rescan reads slot 0, so an empty window is refused.
    if (capacity == 0) return nullptr;
    s->values = static_cast<ZelFloat32 *>(ZelAllocatorAllocate(allocator, std::size_t{capacity} * sizeof(ZelFloat32)));
    if (s->values == nullptr) return nullptr;
    std::memset(s->values, 0, std::size_t{capacity} * sizeof(ZelFloat32));
    s->capacity = capacity;
    s->position = 0;
    s->full = false;
    s->sum = s->maximum = s->minimum = 0.0f;
    s->allocator = allocator;
    return s;
}

void ZelAudioSlidingStatisticsDestruct(ZelAudioSlidingStatistics *s)
{
    if (s->values != nullptr) ZelAllocatorDeallocate(s->allocator, s->values, std::size_t{s->capacity} * sizeof(ZelFloat32));
    s->values = nullptr;
}

ZelBool ZelAudioSlidingStatisticsReset(ZelAudioSlidingStatistics *s)
{
    // The extremes start at opposite ends of the float range, so the first finite value becomes
    // both. Construct starts them at 0 instead. The old values may stay in the array, as a slot is
    // not read again until the window has refilled.
    s->maximum = -FLT_MAX;
    s->minimum = FLT_MAX;
    s->sum = 0.0f;
    s->position = 0;
    s->full = false;
    return true;
}

ZelBool ZelAudioSlidingStatisticsInsert(ZelAudioSlidingStatistics *s, ZelFloat32 value, ZelFloat32 *displaced)
{
    const bool wasFull = s->full;
    float gone = 0.0f;
    if (wasFull) {
        // In a full window the write position is also the oldest value, which must be read before
        // the new one replaces it. Until then *displaced is not written.
        gone = s->values[s->position];
        s->sum -= gone;
        if (displaced != nullptr) *displaced = gone;
    }
    s->values[s->position] = value;
    // A rescan is needed only when the extreme itself leaves and the new value does not take its
    // place. With 5, 1, 2 in a window of three, inserting 0 drops 5 and the scan finds 2.
    if (value >= s->maximum) s->maximum = value;
    else if (wasFull && gone == s->maximum) Recompute(s, true);
    if (value <= s->minimum) s->minimum = value;
    else if (wasFull && gone == s->minimum) Recompute(s, false);
    s->sum += value;
    // The insert that fills the last slot sets full but still returns false, since nothing left
    // the window. With capacity 3 the fourth insert is the first to return true.
    if (++s->position == s->capacity) {
        s->position = 0;
        s->full = true;
    }
    return wasFull;
}

ZelFloat32 ZelAudioSlidingStatisticsGetSum(const ZelAudioSlidingStatistics *s) { return s->sum; }

ZelFloat32 ZelAudioSlidingStatisticsGetMean(const ZelAudioSlidingStatistics *s)
{
    // Once full, the position wraps to 0 and no longer counts the values, so the capacity is the
    // divisor. Before that the position is the count, and 0 means empty.
    if (s->full) return s->sum / static_cast<float>(s->capacity);
    return s->position == 0 ? 0.0f : s->sum / static_cast<float>(s->position);
}

ZelFloat32 ZelAudioSlidingStatisticsGetMax(const ZelAudioSlidingStatistics *s) { return s->maximum; }
ZelFloat32 ZelAudioSlidingStatisticsGetMin(const ZelAudioSlidingStatistics *s) { return s->minimum; }

// ---- volume ----

ZelInt32 ZelAudioVolumeGetVolumeFloat(const ZelFloat32 *samples, ZelUint32 count, ZelUint32 numberOfChannels, ZelBool inDb)
{
    // Samples beyond the last whole frame are ignored, and zero channels give m = 0 and so the
    // level of silence.
    const ZelUint32 m = numberOfChannels == 0 ? 0 : count / numberOfChannels;
    float v = 0.0f;
    for (ZelUint32 c = 0; c < numberOfChannels && m != 0; ++c) {
        float sum = 0.0f;
        for (ZelUint32 i = 0; i < m; ++i) {
            const float x = samples[std::size_t{i} * numberOfChannels + c];
            sum += x * x;
        }
        v = std::max(v, sum / static_cast<float>(m));
    }
    if (inDb) {
        if (!(v > 0.0f)) return -127;
        // v is a power, hence the factor 10: samples at half scale give 0.25, about -6 dB. Input
        // above full scale is held at 0.
        const long db = std::lround(10.0 * std::log10(static_cast<double>(v)));
        return static_cast<ZelInt32>(std::clamp(db, -127L, 0L));
    }
    const double scaled = static_cast<double>(v) * 2147483648.0;
    // A full-scale signal gives 2^31, which does not fit the result, so it is cut off before the
    // cast. A mean square of 0.25 gives 2^29.
    if (!(scaled < 2147483647.0)) return INT32_MAX;
    return static_cast<ZelInt32>(scaled);
}

ZelInt32 ZelAudioVolumeGetVolumeInt16(const ZelInt16 *samples, ZelUint32 count, ZelUint32 numberOfChannels, ZelBool inDb)
{
    const ZelUint32 m = numberOfChannels == 0 ? 0 : count / numberOfChannels;
    if (m == 0) return -127;
    ZelUint32 v = 0;
    for (ZelUint32 c = 0; c < numberOfChannels; ++c) {
        // A square is at most 2^30 and m is below 2^32, so the sum fits 64 bits and the mean fits
        // 32.
        ZelUint64 sum = 0;
        for (ZelUint32 i = 0; i < m; ++i) {
            const ZelInt64 x = samples[std::size_t{i} * numberOfChannels + c];
            sum += static_cast<ZelUint64>(x * x);
        }
        v = std::max(v, static_cast<ZelUint32>(sum / m));
    }
    if (!inDb) return static_cast<ZelInt32>(v);
    if (v == 0) return -127;
    // Finds the largest k with T[k] <= v. v is at least 1 here, so T[0] = 1 qualifies from the
    // start. For v = 1 the result is k = 1, as T[1] also rounds to 1, and the level is -95.
    const ZelUint64 *t = Levels().t;
    int lo = 0, hi = 92;
    while (hi - lo > 1) {
        const int mid = (lo + hi) / 2;
        if (t[mid] > v) hi = mid;
        else lo = mid;
    }
    // The search never settles on the upper end; a value at or above T[92] is that level.
    if (t[hi] <= v) lo = hi;
    return lo - 96;
}

ZelBool ZelAudioVolumeScaleFloat(ZelFloat32 *samples, ZelFloat32 factor, ZelUint32 count)
{
    for (ZelUint32 i = 0; i < count; ++i) samples[i] *= factor;
    return true;
}

void ZelAudioVolumeScaleInt16(ZelInt16 *samples, ZelInt32 percent, ZelUint32 count)
{
    for (ZelUint32 i = 0; i < count; ++i) {
        // The 64-bit product cannot overflow. The limits are the last products that still truncate
        // into range: 3276799 / 100 gives 32767 and -3276899 / 100 gives -32768.
        const ZelInt64 p = ZelInt64{percent} * samples[i];
        if (p > 3276799) samples[i] = 32767;
        else if (p < -3276899) samples[i] = -32768;
        else samples[i] = static_cast<ZelInt16>(p / 100);
    }
}

// ---- time stamp ----

ZelAudioTimeStamp *ZelAudioTimeStampConstruct(ZelAudioTimeStamp *stamp, ZelAllocator *allocator)
{
    if (ZelStringConstructDefault(&stamp->text, allocator) == nullptr) {
        ZEL_LOG_ERROR(zelAudioUtilsLogCategory, kFile, "Can't construct string.");
        return nullptr;
    }
    stamp->allocator = allocator;
    return stamp;
}

void ZelAudioTimeStampDestruct(ZelAudioTimeStamp *stamp) { ZelStringDestruct(&stamp->text); }

const char *ZelAudioTimeStampFormat(ZelAudioTimeStamp *stamp, ZelInt64 wallTime)
{
    // If the conversion to local time fails, the text of the previous call is returned unchanged.
    // The returned pointer belongs to the stamp's string, which the next call rewrites.
    const std::time_t seconds = static_cast<std::time_t>(wallTime / 1000000000);
    std::tm local{};
    if (localtime_r(&seconds, &local) == nullptr) {
        ZEL_LOG_ERROR(zelAudioUtilsLogCategory, kFile, "can't construct gregorian time.");
        return ZelStringCStr(&stamp->text);
    }
    // The formatted text is appended, so the old stamp has to go first.
    if (ZelStringAssignCStr(&stamp->text, "") == nullptr) {
        ZEL_LOG_ERROR(zelAudioUtilsLogCategory, kFile, "can't construct time stamp string.");
        return ZelStringCStr(&stamp->text);
    }
    // tm_year counts from 1900 and tm_mon from 0: 126 and 11 print as 26 and 12.
    if (ZelStringAppendFormatted(&stamp->text, "%02d%02d%02d_%02d%02d%02d", local.tm_year % 100, local.tm_mon + 1,
                                 local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec) == nullptr) {
        ZEL_LOG_ERROR(zelAudioUtilsLogCategory, kFile, "string append error while creating time stamp.");
        // Leaves an empty string rather than part of a stamp.
        ZelStringAssignCStr(&stamp->text, "");
    }
    return ZelStringCStr(&stamp->text);
}

const char *ZelAudioTimeStampGetTimeStamp(ZelAudioTimeStamp *stamp)
{
    return ZelAudioTimeStampFormat(stamp, ZelTimeGetCurrentWallTime());
}

// ---- spin lock ----

ZelAudioSpinLock *ZelAudioSpinLockConstruct(ZelAudioSpinLock *lock, ZelInt64 sleepNs)
{
    if (sleepNs <= 0) return nullptr;
    // The word is a plain integer so that the struct stays usable from C; the lock functions reach
    // it through atomic_ref.
    std::atomic_ref<ZelUint32>(lock->word).store(0);
    lock->sleepNs = sleepNs;
    return lock;
}

void ZelAudioSpinLockDestruct(ZelAudioSpinLock *) {}

ZelBool ZelAudioSpinLockTryLock(ZelAudioSpinLock *lock)
{
    // A local is needed because a failed exchange writes the value it found into it. The acquire
    // order pairs with the release in unlock, so the new holder sees what the previous one wrote.
    ZelUint32 expected = 0;
    return std::atomic_ref<ZelUint32>(lock->word).compare_exchange_strong(expected, 1, std::memory_order_acquire);
}

// The lock is not recursive: a thread that already holds it would wait here forever. Waiters are
// not queued, so whichever tries first after a release gets it.
void ZelAudioSpinLockLock(ZelAudioSpinLock *lock)
{
    while (!ZelAudioSpinLockTryLock(lock)) ZelThreadSleep(lock->sleepNs);
}

ZelBool ZelAudioSpinLockUnlock(ZelAudioSpinLock *lock)
{
    // An exchange instead of a plain store lets the call report a lock that was free. The holder
    // is not recorded, so a call from another thread also releases it.
    ZelUint32 expected = 1;
    return std::atomic_ref<ZelUint32>(lock->word).compare_exchange_strong(expected, 0, std::memory_order_release);
}

} // extern "C"
