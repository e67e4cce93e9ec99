/*
 * Brings the rate shaper's process-wide state up and down under one count, so several users can
 * share it. The first initialise runs the table of lower modules, registers the log categories
 * through kCategories and then builds the statistics mutex. The last uninitialise undoes these
 * steps in reverse order, and a failure part way does the same for what was reached.
 */
#include "RateShaper/ZelRateShaperModule.h"

#include "Os/ZelAssert.h"
#include "Os/ZelInitTableProbe.h"
#include "Os/ZelLog.h"
#include "Os/ZelOs.h"
#include "RateShaper/ZelFrameRateTracker.h"
#include "RateShaper/ZelRateTracker.h"
#include "Utils/ZelUtils.h"

namespace {

constexpr ZelInitTableEntry kTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {ZelMediaToolsInitialize, ZelMediaToolsUninitialize},
    {ZelRateTrackerInitialize, ZelRateTrackerUninitialize},
};
// Bring-up, the failure path and the final teardown must all pass this same array and its size.
constexpr auto kRun = zel::inittable::Probed<kTable>();

ZelInt gInitCount = 0;
ZelMutex gStatisticsMutex;

struct Category {
    ZelInt *index;
    const char *name;
    const char *description;
};
// Ties each index variable to its registered name. A category defined below but without a row here
// would stay at -1.
const Category kCategories[] = {
    {&zelRateShaperLogCategory, "ZelRateShaper", "Tx bit rate shaper"},
    {&zelRateShaperSendLogCategory, "ZelRateShaperSend", "Packets sent by bit rate shaper"},
    {&zelRateShaperDropLogCategory, "ZelRateShaperDrop", "Packets dropped by bit rate shaper"},
    {&zelRateShaperCleanLogCategory, "ZelRateShaperClean", "Packets cleaned from rate shaper queue"},
    {&zelRateShaperFeedLogCategory, "ZelRateShaperFeed", "Packets fed to the rate shaper"},
    {&zelRateShaperTimerLogCategory, "ZelRateShaperTimer", "Rate Shaper timer"},
    {&zelRateShaperWatchLogCategory, "ZelRateShaperWatch", "Rate Shaper watch for bandwidth change"},
    {&zelRateShaperSeqNumLogCategory, "ZelRateShaperSeqNum", "Sequence number tracking"},
    {&zelRateShaperThreshLogCategory, "ZelRateShaperThresh", "Thresholds registered by user"},
    {&zelRateShaperDelayStatsLogCategory, "ZelRateShaperDelayStats", "Delay statistics"},
};

// Only resets the variables; nothing is unregistered from the log here.
void ForgetCategories()
{
    for (const Category &c : kCategories) *c.index = -1;
}

} // namespace

extern "C" {

ZelInt zelRateShaperLogCategory = -1;
ZelInt zelRateShaperSendLogCategory = -1;
ZelInt zelRateShaperDropLogCategory = -1;
ZelInt zelRateShaperCleanLogCategory = -1;
ZelInt zelRateShaperFeedLogCategory = -1;
ZelInt zelRateShaperTimerLogCategory = -1;
ZelInt zelRateShaperWatchLogCategory = -1;
ZelInt zelRateShaperSeqNumLogCategory = -1;
ZelInt zelRateShaperThreshLogCategory = -1;
ZelInt zelRateShaperDelayStatsLogCategory = -1;

ZelBool ZelRateShaperInitialize(void)
{
    if (gInitCount > 0) {
        ++gInitCount;
        return true;
    }
    // The categories go to the log, which the table brings up first.
    ZelInt tableCount = 0;
    if (!ZelInitTableInitializeEx(kRun.data(), ZelUint(kRun.size()), &tableCount)) return false;
    bool ok = true;
    // Visits every row even after a failure; ok stays false once one row yields -1.
    for (const Category &c : kCategories) {
        *c.index = ZelLogRegisterCategory(c.name, c.description);
        ok = ok && *c.index != -1;
    }
    // Built last, so the failure path below has no mutex to destruct.
    if (ok) ok = ZelMutexConstruct(&gStatisticsMutex, ZEL_MUTEX_TYPE_RECURSIVE) != nullptr;
    if (!ok) {
        ForgetCategories();
        ZelInitTableUninitializeEx(kRun.data(), ZelUint(kRun.size()), &tableCount);
        return false;
    }
    // Set only when everything is up: a failed first call leaves 0, and the next call starts
    // afresh.
    gInitCount = 1;
    return true;
}

void ZelRateShaperUninitialize(void)
{
    ZEL_ASSERT_TEXT(gInitCount > 0, "gInitCount > 0", "ZelRateShaperUninitialize", "RateShaper/ZelRateShaperModule");
    // After two initialises, the first call here goes from 2 to 1 and returns; the second reaches
    // 0 and tears down.
    if (--gInitCount > 0) return;
    ZelMutexDestruct(&gStatisticsMutex);
    ForgetCategories();
    ZelInt tableCount = 1;
    ZelInitTableUninitializeEx(kRun.data(), ZelUint(kRun.size()), &tableCount);
}

ZelMutex *ZelRateShaperGetStatisticsMutex(void) { return gInitCount > 0 ? &gStatisticsMutex : nullptr; }

} // extern "C"
