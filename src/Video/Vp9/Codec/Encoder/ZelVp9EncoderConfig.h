// The VP9 encoder's configuration rules: the operating default and the configuration built from
// an operating mode (layer count, rate-controller ranges, the mode-decision and motion-search
// rows per temporal layer, the pre-processing filters and the graceful-degradation tables), and
// the resolution store. The configuration record itself is generated from its schema; its
// setters, copies and clones are the generated ones.
#ifndef ZEL_VIDEO_VP9_CODEC_ENCODER_VP9_ENCODER_CONFIG_H
#define ZEL_VIDEO_VP9_CODEC_ENCODER_VP9_ENCODER_CONFIG_H

#include "Video/CodecCommon/ZelVideoCodecCommonConfig.h"
#include "Video/Vp9/Codec/Common/ZelVp9Types.h"
#include "Xsd/ZelVp9EncoderConfigAutoXsd.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The encoder's log categories ZelVp9EncoderSettings and ZelVp9EncoderSts over Utils and Os;
   counted. */
ZelBool ZelVp9EncoderConfigInitialize(void);
void ZelVp9EncoderConfigUninitialize(void);
extern ZelInt zelVp9EncoderSettingsLogCategory;
extern ZelInt zelVp9EncoderStsLogCategory;

/* The configuration of operating mode (Med, Med, Med, Med); NULL, nothing left behind, when
   memory fails. */
ZelVp9EncoderConfig *ZelVp9EncoderConfigConstructDefault_(ZelVp9EncoderConfig *cfg, ZelAllocator *allocator);
/* The built-in values with one dependency layer per spatial layer of the mode, then the mode
   applied; NULL (also for a NULL configuration), nothing left behind, when memory fails. */
ZelVp9EncoderConfig *ZelVp9EncoderConfigConstructFromOperatingMode_(ZelVp9EncoderConfig *cfg, const ZelVideoOperatingMode *mode,
                                                                    ZelAllocator *allocator);
/* Retunes the configuration for the mode (one INFO record). True; false only when memory fails
   on the way: the configuration then holds a part of the change, and numDependencyLayers still
   counts its dependency layers. */
ZelBool ZelVp9EncoderConfigSetOperatingMode(ZelVp9EncoderConfig *cfg, const ZelVideoOperatingMode *mode);
/* Stores both, 16 in place of a 0: ZEL_VP9_STATUS_InvalidValue when either was 0, else
   ZEL_VP9_STATUS_Ok; ZEL_VP9_STATUS_MemoryAllocation, nothing stored, when the configuration is
   empty or its record cannot be made its own. */
ZelInt32 ZelVp9EncoderConfigSetResolution(ZelVp9EncoderConfig *cfg, ZelInt width, ZelInt height);

#ifdef __cplusplus
}
#endif

#endif
