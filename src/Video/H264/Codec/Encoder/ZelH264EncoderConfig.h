// The H.264 encoder's configuration rules: a configuration built from an operating mode (the
// layer structure, a CPU profile per complexity and bit rate, entropy coding and transform per
// layer, quantiser ranges, filters, background handling and graceful degradation), the fixed
// dependency modes of plain AVC streams, profile_idc per layer with the profile check, and small
// accessors. The configuration record itself is generated from its schema.
#ifndef ZEL_VIDEO_H264_CODEC_ENCODER_CONFIG_H
#define ZEL_VIDEO_H264_CODEC_ENCODER_CONFIG_H

#include "Video/CodecCommon/ZelVideoCodecCommonConfig.h"
#include "Xsd/ZelH264EncoderConfigAutoXsd.h"

#ifdef __cplusplus
extern "C" {
#endif

/* At most this many dependency (spatial) layers. */
#define ZEL_H264_Supported_DLayers 3

/* The encoder's log categories (ZelH264EncoderSts, ZelH264EncoderSettings and
   ZelH264EncoderAppSharing) over Utils and Os; counted. */
ZelBool ZelH264EncoderConfigInitialize(void);
void ZelH264EncoderConfigUninitialize(void);
extern ZelInt zelH264EncoderStsLogCategory;
extern ZelInt zelH264EncoderSettingsLogCategory;
extern ZelInt zelH264EncoderAppSharingLogCategory;

/* The allocator the configuration was constructed with; NULL for an empty handle. */
ZelAllocator *ZelH264EncoderConfigGetAllocator(const ZelH264EncoderConfig *cfg);

/* The configuration of operating mode (Med, Med, Med, Med); a failure stops the process. */
ZelH264EncoderConfig *ZelH264EncoderConfigConstructDefault_(ZelH264EncoderConfig *cfg, ZelAllocator *allocator);
/* The built-in defaults with one dependency layer per spatial layer of the mode, then the mode
   applied; NULL, nothing left behind, when memory fails. */
ZelH264EncoderConfig *ZelH264EncoderConfigConstructFromOperatingMode_(ZelH264EncoderConfig *cfg,
                                                                      const ZelVideoOperatingMode *mode,
                                                                      ZelAllocator *allocator);
/* Rewrites the configuration for the mode. True; false only when memory fails on the way (the
   configuration then holds a part of the change). */
ZelBool ZelH264EncoderConfigSetOperatingMode(ZelH264EncoderConfig *cfg, const ZelVideoOperatingMode *mode);
/* Mode 0 to 8: dependency layers 1, 1, 1, 2, 2, 2, 3, 3, 3 with temporal modes 1, 2, 4 in
   turn; entries are added, never removed. 0 (4 when memory fails). */
ZelUint ZelH264EncoderConfigConfigureDependencyMode(ZelH264EncoderConfig *cfg, ZelUint mode);
/* profile_idc of quality layer 0 of every dependency layer: 83 above the base; 100, 77 or 66 in
   the base by its transform and entropy coding. False when memory fails. */
ZelBool ZelH264EncoderConfigSetCorrectProfileIdcValues(ZelH264EncoderConfig *cfg);
/* True when every quality layer obeys the profile rules; else false after one ERROR record. */
ZelBool ZelH264EncoderConfigCheckProfileSettings(const ZelH264EncoderConfig *cfg);
/* The settings of a temporal layer of a dependency layer (the configuration's own handles). */
ZelVideoMeConfig *ZelH264EncoderConfigGetMeConfig(const ZelH264EncoderConfig *cfg, ZelUint dLayer, ZelUint tLayer);
ZelVideoHierarchicalMeConfig *ZelH264EncoderConfigGetHierarchicalMeConfig(const ZelH264EncoderConfig *cfg, ZelUint dLayer,
                                                                          ZelUint tLayer);
/* Stores both, 16 in place of 0: 2 when either was 0, else 0; 3 when a store was refused (nothing
   stored). */
ZelUint ZelH264EncoderConfigSetResolution(ZelH264EncoderConfig *cfg, ZelInt width, ZelInt height);
/* 3 (nothing stored) without a configuration or with a 0, else 0. */
ZelUint ZelH264EncoderConfigSetSar(ZelH264EncoderConfig *cfg, ZelUint16 sarWidth, ZelUint16 sarHeight);
/* 1:1 without a configuration. */
void ZelH264EncoderConfigGetSar(const ZelH264EncoderConfig *cfg, ZelUint16 *sarWidth, ZelUint16 *sarHeight);
/* 0 when n < 2; else (1 << k) - 1, k the layers among 1 to n - 1 whose spatialMode is
   OneToTwo. */
ZelUint ZelH264EncoderConfigGetDyadicLayerMask(const ZelH264EncoderConfig *cfg, ZelUint n);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
namespace zel::h264enc {
// The fields of a configuration (its content record), as the encoder's files read them.
inline const ZelH264EncoderConfigS0Impl *Content(const ZelH264EncoderConfig *cfg)
{
    return ZelH264EncoderConfigS0GetImpl_(&ZelH264EncoderConfigGetImpl_(cfg)->content);
}
} // namespace zel::h264enc
#endif

#endif
