// Adaptive frame rate: in a static scene (every pre-analysis block background, little difference)
// the encoder runs at a low frame rate by skipping input frames, and returns to the high rate when
// motion sets in. A switch is decided from the pre-analysis totals of a frame and applied at the
// next frame. Each encoder drives its own record from its encoding thread.
#ifndef ZEL_VIDEO_CODECCOMMON_ADAPTIVE_FRAME_RATE_H
#define ZEL_VIDEO_CODECCOMMON_ADAPTIVE_FRAME_RATE_H

#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelAfr {
    ZelUint32 lowFps;      /* the low frame rate last given by the encoder */
    ZelUint32 currFps;     /* the rate in force after the last switch */
    ZelUint32 detectCount; /* consecutive analyses that point to a switch */
    ZelUint32 skipCount;   /* frames seen since the last encoded one in low-rate mode */
    ZelUint32 skipPeriod;  /* input frames per encoded frame in low-rate mode */
    ZelUint32 highRate;    /* 0 low frame rate, 1 high frame rate */
    ZelBool switchPending; /* a decided switch that takes effect at the next frame */
    ZelInt64 frameInterval; /* ns */
} ZelAfr;

/* Starts in low-rate mode at 30 fps. */
ZelAfr *ZelAfrConstruct(ZelAfr *afr);
void ZelAfrDestruct(ZelAfr *afr);

/* Applies a pending switch; in low-rate mode, true for all but one frame in
   1 s / (lowFps x interval). lowFps x interval must not be 0. */
ZelBool ZelAfrGetSkipFrame_(ZelAfr *afr, ZelInt64 interval, ZelUint32 lowFps);

/* Decides a switch from a frame's pre-analysis totals: five motion analyses in a row leave the low
   rate (at 1 s / interval, fallbackFps for interval 0), ten still ones in a row leave the high rate
   (at lowFps). sadBlocks >= 1. */
void ZelAfrUpdateFpsMode_(ZelAfr *afr, ZelUint32 numBkgPpBlks, ZelUint32 blocks, ZelUint32 sadSum, ZelUint32 sadBlocks,
                          ZelInt64 interval, ZelUint32 fallbackFps, ZelUint32 maxAsd);

#ifdef __cplusplus
}
#endif

#endif
