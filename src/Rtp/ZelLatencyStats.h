// ZelLatencyStats: a small ring of 64-bit latency samples (nanoseconds) with a running maximum
// that only a clear lowers.
#ifndef ZEL_RTP_LATENCY_STATS_H
#define ZEL_RTP_LATENCY_STATS_H

#include "Os/ZelAllocator.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelLatencyStats {
    ZelAllocator *allocator;
    ZelSizeT capacity; /* at least 1 */
    ZelSizeT size;     /* slots holding a sample */
    ZelSizeT end;      /* slot of the next sample */
    ZelInt64 *samples;
    ZelInt64 max; /* largest sample since construction or the last clear; 0 when none is larger */
} ZelLatencyStats;

/* NULL when capacity is 0 or the samples cannot be allocated. */
ZelLatencyStats *ZelLatencyStatsConstruct(ZelLatencyStats *x, ZelSizeT capacity, ZelAllocator *allocator);
void ZelLatencyStatsDestruct(ZelLatencyStats *x);
ZelBool ZelLatencyStatsPushBack(ZelLatencyStats *x, ZelInt64 sample);
void ZelLatencyStatsClear(ZelLatencyStats *x);

#ifdef __cplusplus
}
#endif

#endif
