// Small building blocks of the audio paths: the signal divider (fixed-length segments with a
// fixed hop out of blocks of any size), processing windows, the pre-emphasis filter, sliding
// statistics over the last N values, levels and scaling of interleaved samples, the time stamp
// of recording file names and a spin lock that sleeps between attempts. None of them locks
// except the spin lock, which is the lock.
#ifndef ZEL_AUDIO_COMMON_AUDIO_UTILS_H
#define ZEL_AUDIO_COMMON_AUDIO_UTILS_H

#include "Os/ZelAllocator.h"
#include "Utils/ZelString.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelAudioSignalDivider {
    ZelFloat32 *buffer; /* length values */
    ZelUint32 length;
    ZelUint32 hop;
    ZelUint32 position;    /* next unread value of the current input block */
    ZelUint32 fill;        /* values in the buffer */
    ZelUint32 initialFill; /* length - hop when hop < length, else 0 */
    ZelUint32 skip;        /* values still to drop when the hop exceeds the length */
    ZelAllocator *allocator;
} ZelAudioSignalDivider;

ZelAudioSignalDivider *ZelAudioSignalDividerConstruct(ZelAudioSignalDivider *divider, ZelUint32 length, ZelUint32 hop,
                                                      ZelAllocator *allocator);
ZelBool ZelAudioSignalDividerReset(ZelAudioSignalDivider *divider);
void ZelAudioSignalDividerDestruct(ZelAudioSignalDivider *divider);
/* The next complete segment (the divider's buffer), or NULL once the block is used up: call
   again with the same block until NULL, then go on with the next block. */
const ZelFloat32 *ZelAudioSignalDividerGetNextSegment(ZelAudioSignalDivider *divider, const ZelFloat32 *input,
                                                      ZelUint32 count);

typedef enum ZelAudioProcessingWindowType {
    ZEL_AUDIOPROCESSINGWINDOW_TYPE_Hamming = 1,
    ZEL_AUDIOPROCESSINGWINDOW_TYPE_Sine = 2,
} ZelAudioProcessingWindowType;

typedef struct ZelAudioProcessingWindow {
    ZelAudioProcessingWindowType type;
    ZelUint32 length;
    ZelFloat32 *coefficients;
    ZelAllocator *allocator;
} ZelAudioProcessingWindow;

ZelAudioProcessingWindow *ZelAudioProcessingWindowConstruct(ZelAudioProcessingWindow *window, int type,
                                                            ZelUint32 length, ZelAllocator *allocator);
void ZelAudioProcessingWindowDestruct(ZelAudioProcessingWindow *window);
ZelBool ZelAudioProcessingWindowApplyWindowInPlace(const ZelAudioProcessingWindow *window, ZelFloat32 *samples,
                                                   ZelUint32 count);

/* y[n] = x[n] - c x[n-1] across calls. */
typedef struct ZelAudioPreEmphasisFilter {
    ZelFloat32 state;
    ZelFloat32 coefficient;
} ZelAudioPreEmphasisFilter;

ZelAudioPreEmphasisFilter *ZelAudioPreEmphasisFilterConstruct(ZelAudioPreEmphasisFilter *filter, ZelFloat32 coefficient);
void ZelAudioPreEmphasisFilterDestruct(ZelAudioPreEmphasisFilter *filter);
ZelBool ZelAudioPreEmphasisFilterProcessInPlace(ZelAudioPreEmphasisFilter *filter, ZelFloat32 *samples, ZelUint32 count);

typedef struct ZelAudioSlidingStatistics {
    ZelUint32 capacity;
    ZelUint32 position;
    ZelBool full;
    ZelFloat32 *values;
    ZelFloat32 sum;
    ZelFloat32 maximum;
    ZelFloat32 minimum;
    ZelAllocator *allocator;
} ZelAudioSlidingStatistics;

ZelAudioSlidingStatistics *ZelAudioSlidingStatisticsConstruct(ZelAudioSlidingStatistics *stats, ZelUint32 capacity,
                                                              ZelAllocator *allocator);
void ZelAudioSlidingStatisticsDestruct(ZelAudioSlidingStatistics *stats);
ZelBool ZelAudioSlidingStatisticsReset(ZelAudioSlidingStatistics *stats);
/* True, with the value that left the window in *displaced, once the window was full. */
ZelBool ZelAudioSlidingStatisticsInsert(ZelAudioSlidingStatistics *stats, ZelFloat32 value, ZelFloat32 *displaced);
ZelFloat32 ZelAudioSlidingStatisticsGetSum(const ZelAudioSlidingStatistics *stats);
ZelFloat32 ZelAudioSlidingStatisticsGetMean(const ZelAudioSlidingStatistics *stats);
ZelFloat32 ZelAudioSlidingStatisticsGetMax(const ZelAudioSlidingStatistics *stats);
ZelFloat32 ZelAudioSlidingStatisticsGetMin(const ZelAudioSlidingStatistics *stats);

/* The loudest channel's mean square: in dB (-127 .. 0, 0 at full scale) or scaled by 2^31
   (saturating at the largest 32-bit value). */
ZelInt32 ZelAudioVolumeGetVolumeFloat(const ZelFloat32 *samples, ZelUint32 count, ZelUint32 numberOfChannels, ZelBool inDb);
/* The loudest channel's mean square, or its level in dB from a table (-127 for silence, about -6
   at full scale); -127 when there is not one sample per channel. */
ZelInt32 ZelAudioVolumeGetVolumeInt16(const ZelInt16 *samples, ZelUint32 count, ZelUint32 numberOfChannels, ZelBool inDb);
ZelBool ZelAudioVolumeScaleFloat(ZelFloat32 *samples, ZelFloat32 factor, ZelUint32 count);
/* Saturating, truncated toward zero. */
void ZelAudioVolumeScaleInt16(ZelInt16 *samples, ZelInt32 percent, ZelUint32 count);

typedef struct ZelAudioTimeStamp {
    ZelString text;
    ZelAllocator *allocator;
} ZelAudioTimeStamp;

ZelAudioTimeStamp *ZelAudioTimeStampConstruct(ZelAudioTimeStamp *stamp, ZelAllocator *allocator);
void ZelAudioTimeStampDestruct(ZelAudioTimeStamp *stamp);
/* "yymmdd_hhmmss" of the local time now. */
const char *ZelAudioTimeStampGetTimeStamp(ZelAudioTimeStamp *stamp);
/* The same for a given wall-clock time in nanoseconds since 1970. */
const char *ZelAudioTimeStampFormat(ZelAudioTimeStamp *stamp, ZelInt64 wallTime);

typedef struct ZelAudioSpinLock {
    ZelUint32 word; /* 0 free, 1 taken; changed atomically */
    ZelInt64 sleepNs;
} ZelAudioSpinLock;

/* NULL when sleepNs is not positive. */
ZelAudioSpinLock *ZelAudioSpinLockConstruct(ZelAudioSpinLock *lock, ZelInt64 sleepNs);
void ZelAudioSpinLockDestruct(ZelAudioSpinLock *lock);
void ZelAudioSpinLockLock(ZelAudioSpinLock *lock);
ZelBool ZelAudioSpinLockTryLock(ZelAudioSpinLock *lock);
/* False when the lock was not taken. */
ZelBool ZelAudioSpinLockUnlock(ZelAudioSpinLock *lock);

#ifdef __cplusplus
}
#endif

#endif
