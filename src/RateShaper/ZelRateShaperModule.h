// The rate shaper's module: its ten log categories, the mutex of its delay statistics, and the
// table that brings up what it stands on (utilities, OS layer, media tools, rate trackers).
#ifndef ZEL_RATESHAPER_RATE_SHAPER_MODULE_H
#define ZEL_RATESHAPER_RATE_SHAPER_MODULE_H

#include "Os/ZelMutex.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Counted: the first call runs the table and registers the categories, later ones only count; a
   failure takes down what this call brought up. */
ZelBool ZelRateShaperInitialize(void);
void ZelRateShaperUninitialize(void);

/* Guards the shapers' process-wide delay statistics; made by the first initialise. */
ZelMutex *ZelRateShaperGetStatisticsMutex(void);

/* -1 while the module is down. */
extern ZelInt zelRateShaperLogCategory;
extern ZelInt zelRateShaperSendLogCategory;
extern ZelInt zelRateShaperDropLogCategory;
extern ZelInt zelRateShaperCleanLogCategory;
extern ZelInt zelRateShaperFeedLogCategory;
extern ZelInt zelRateShaperTimerLogCategory;
extern ZelInt zelRateShaperWatchLogCategory;
extern ZelInt zelRateShaperSeqNumLogCategory;
extern ZelInt zelRateShaperThreshLogCategory;
extern ZelInt zelRateShaperDelayStatsLogCategory;

#ifdef __cplusplus
}
#endif

#endif
