/*
 * Thins out input frames while the picture is still and passes them all once motion has lasted.
 * The analysis of a frame only sets switchPending; the skip query for the next frame flips
 * highRate, so both must be called in turn on the same record. There is no locking.
 */
#include "Video/CodecCommon/ZelAdaptiveFrameRate.h"

#include <cstring>

#include "Os/ZelLog.h"
#include "Video/CodecCommon/ZelVideoCodecCommon.h"

namespace {

constexpr const char *kFile = "Video/CodecCommon/ZelAdaptiveFrameRate";
constexpr ZelInt64 kSecond = 1000000000;
constexpr ZelUint32 kMotionToSwitch = 5, kStillToSwitch = 10;

} // namespace

extern "C" {

ZelAfr *ZelAfrConstruct(ZelAfr *afr)
{
    std::memset(afr, 0, sizeof *afr);
    // The zeroed highRate already means low-rate mode; lowFps stays 0 until the first skip query
    // supplies it.
    afr->currFps = 30;
    afr->frameInterval = 33333333;
    return afr;
}

void ZelAfrDestruct(ZelAfr *) {}

ZelBool ZelAfrGetSkipFrame_(ZelAfr *afr, ZelInt64 interval, ZelUint32 lowFps)
{
    afr->lowFps = lowFps;
    if (afr->switchPending) {
        // Flipping serves both directions, so the pending flag need not say which way to switch.
        afr->highRate ^= 1u;
        afr->switchPending = false;
    }
    if (afr->highRate) return false;
    // At lowFps 10 and an interval of 33333333 ns the period is 3: two frames are skipped and the
    // third is encoded. Input slower than lowFps gives 0, and then no frame is skipped.
    afr->skipPeriod = ZelUint32(kSecond / (ZelInt64(lowFps) * interval));
    if (++afr->skipCount < afr->skipPeriod) return true;
    if (afr->skipPeriod != 0)
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, zelVideoCodecCommonLogCategory, kFile,
                "AFR: skipped frames %u (inputFrameInterval=%lld, lowFps=%u, currFps=%u)", afr->skipPeriod,
                static_cast<long long>(interval), lowFps, afr->currFps);
    afr->skipCount = 0;
    return false;
}

void ZelAfrUpdateFpsMode_(ZelAfr *afr, ZelUint32 numBkgPpBlks, ZelUint32 blocks, ZelUint32 sadSum, ZelUint32 sadBlocks,
                          ZelInt64 interval, ZelUint32 fallbackFps, ZelUint32 maxAsd)
{
    if (!afr->highRate) {
        // Motion needs under three quarters background blocks and an average sadSum per block
        // above 256.
        const bool motion = 4u * numBkgPpBlks < 3u * blocks && 256u * sadBlocks < sadSum && maxAsd != 0;
        if (!motion) {
            afr->detectCount = 0;
            return;
        }
        if (++afr->detectCount < kMotionToSwitch) return;
        afr->switchPending = true;
        afr->detectCount = 0;
        afr->currFps = interval != 0 ? ZelUint32(kSecond / interval) : fallbackFps;
        afr->frameInterval = interval;
        ZEL_LOG(ZEL_LOGLEVEL_INFO, zelVideoCodecCommonLogCategory, kFile,
                "AFR : Change from LFR to HFR: numBkgPpBlks=%u/%u, sadSum=%u, maxAsd=%u", numBkgPpBlks, blocks,
                sadSum / sadBlocks, maxAsd);
        return;
    }
    const bool still = numBkgPpBlks == blocks && sadSum < 1024u * sadBlocks && maxAsd <= 256;
    if (!still) {
        // One analysis that is not still restarts the count of ten.
        afr->detectCount = 0;
        return;
    }
    if (++afr->detectCount < kStillToSwitch) return;
    afr->switchPending = true;
    afr->detectCount = 0;
    afr->currFps = afr->lowFps;
    afr->frameInterval = afr->lowFps != 0 ? kSecond / afr->lowFps : interval;
    ZEL_LOG(ZEL_LOGLEVEL_INFO, zelVideoCodecCommonLogCategory, kFile,
            "AFR : Change from HFR to LFR: numBkgPpBlks=%u/%u, sadSum=%u, maxAsd=%u\n", numBkgPpBlks, blocks,
            sadSum / sadBlocks, maxAsd);
}

} // extern "C"
