// Holds graceful degradation in a state a test needs, without the rate control that would move it.
#ifndef ZEL_VIDEO_H264_CODEC_ENCODER_H264_ENC_GD_HOLD_TEST_H
#define ZEL_VIDEO_H264_CODEC_ENCODER_H264_ENC_GD_HOLD_TEST_H

#include <cstring>

#include "Video/CodecCommon/ZelGracefulDegradation.h"

namespace zeltest {

// Holds graceful degradation where SQ layer sLyr (the top, 1, by default) is dropped on temporal
// levels 2 and 3, or with drop clear kept on every level: its layer mode pinned at 2 or 0 (it can
// neither degrade nor recover), no frame dropped.
inline void HoldH264GdDropAboveLevel1(ZelGd *gd, ZelUint sLyr = 1, bool drop = true)
{
    gd->enable = 1;
    gd->mode[sLyr] = gd->baseMode[sLyr] = gd->maxMode[sLyr] = drop ? 2 : 0;
    gd->temporalLevel = gd->maxTemporalLevel = gd->minTemporalLevel = gd->previousTemporalLevel = 0;
    const ZelUint8 flags[4] = {1, 1, ZelUint8(drop ? 0 : 1), ZelUint8(drop ? 0 : 1)};
    std::memcpy(gd->layerFlags[sLyr], flags, 4);
}

} // namespace zeltest

#endif
