// Hand-written companions of the codec-common configuration records: the rules that turn an
// operating mode into layer counts, and the built-in defaults the encoders start from before they
// apply their own per-mode tables.
#ifndef ZEL_VIDEO_CODECCOMMON_CONFIG_H
#define ZEL_VIDEO_CODECCOMMON_CONFIG_H

#include "Xsd/ZelVideoCodecCommonConfigAutoXsd.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 1 to 4 for the modes 1 to 4; "Dummy" or a larger number stops the process ("0"). */
ZelUint ZelVideoTemporalModeGetNumberOfTemporalLayers(ZelVideoTemporalMode mode);
/* From the mode's scalability and bitrate levels (the handle holds a record). */
ZelUint ZelVideoOperatingModeGetNumberOfSpatialLayers(const ZelVideoOperatingMode *mode);
ZelVideoTemporalMode ZelVideoOperatingModeGetTemporalMode(const ZelVideoOperatingMode *mode);

/* The built-in defaults: the handle, or NULL with nothing left behind. */
ZelVideoEncoderTemporalLayerConfig *ZelVideoEncoderTemporalLayerConfigConstructDefault_(ZelVideoEncoderTemporalLayerConfig *x,
                                                                                       ZelAllocator *allocator);
/* x must not be NULL ("x"). One quality layer and four temporal layers. */
ZelVideoEncoderDependencyLayerConfig *ZelVideoEncoderDependencyLayerConfigConstructDefault_(
    ZelVideoEncoderDependencyLayerConfig *x, ZelAllocator *allocator);
ZelVideoRateController *ZelVideoRateControllerConstructDefault_(ZelVideoRateController *x, ZelAllocator *allocator);
ZelVideoBackgroundRefresh *ZelVideoBackgroundRefreshConstructDefault_(ZelVideoBackgroundRefresh *x, ZelAllocator *allocator);
ZelVideoGracefulDegradationConfig *ZelVideoGracefulDegradationConfigConstructDefault_(ZelVideoGracefulDegradationConfig *x,
                                                                                     ZelAllocator *allocator);
ZelVideoAdaptiveFrameRateConfig *ZelVideoAdaptiveFrameRateConfigConstructDefault_(ZelVideoAdaptiveFrameRateConfig *x,
                                                                                 ZelAllocator *allocator);

/* 0, or 3 (nothing changed) when qpMin > qpMax or the record's codecMaxQp is below qpMax, qpInit
   or qpMin. */
ZelUint ZelVideoRateControllerSetQpRange_(ZelVideoRateController *x, ZelUint qpInit, ZelUint qpMin, ZelUint qpMax);

#ifdef __cplusplus
}
#endif

#endif
