// Test helpers that edit a configuration's records in place. Only for a fresh deep copy
// (ZelH264EncoderConfigClone), which owns every record it points to.
#ifndef ZEL_VIDEO_H264_CODEC_ENCODER_H264_ENCODER_CONFIG_EDIT_TEST_H
#define ZEL_VIDEO_H264_CODEC_ENCODER_H264_ENCODER_CONFIG_EDIT_TEST_H

#include "Video/CodecCommon/ZelVideoCodecCommonConfig.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderConfig.h"

namespace zeltest {

inline ZelH264EncoderConfigS0Impl *EditH264Config(ZelH264EncoderConfig *cfg)
{
    return const_cast<ZelH264EncoderConfigS0Impl *>(ZelH264EncoderConfigS0GetImpl_(&ZelH264EncoderConfigGetImpl_(cfg)->content));
}

inline ZelVideoEncoderDependencyLayerConfigS0Impl *EditH264Layer(ZelH264EncoderConfig *cfg, ZelUint d)
{
    return const_cast<ZelVideoEncoderDependencyLayerConfigS0Impl *>(ZelVideoEncoderDependencyLayerConfigS0GetImpl_(
        &ZelVideoEncoderDependencyLayerConfigGetImpl_(&EditH264Config(cfg)->dependencyLayerConfigs.begin[d])->content));
}

inline ZelVideoEncoderQualityLayerConfigS0Impl *EditH264Quality(ZelH264EncoderConfig *cfg, ZelUint d, ZelUint q)
{
    return const_cast<ZelVideoEncoderQualityLayerConfigS0Impl *>(ZelVideoEncoderQualityLayerConfigS0GetImpl_(
        &ZelVideoEncoderQualityLayerConfigGetImpl_(&EditH264Layer(cfg, d)->qualityLayerConfigs.begin[q])->content));
}

inline ZelVideoRateControllerS0Impl *EditH264Rc(ZelH264EncoderConfig *cfg, ZelUint d, ZelUint q)
{
    const auto *ql = ZelVideoEncoderQualityLayerConfigS0GetImpl_(
        &ZelVideoEncoderQualityLayerConfigGetImpl_(&EditH264Layer(cfg, d)->qualityLayerConfigs.begin[q])->content);
    return const_cast<ZelVideoRateControllerS0Impl *>(
        ZelVideoRateControllerS0GetImpl_(&ZelVideoRateControllerGetImpl_(&ql->rateController)->content));
}

inline ZelVideoEncoderTemporalLayerConfigS0Impl *EditH264Temporal(ZelH264EncoderConfig *cfg, ZelUint d, ZelUint t)
{
    return const_cast<ZelVideoEncoderTemporalLayerConfigS0Impl *>(ZelVideoEncoderTemporalLayerConfigS0GetImpl_(
        &ZelVideoEncoderTemporalLayerConfigGetImpl_(&EditH264Layer(cfg, d)->temporalLayerConfigs.begin[t])->content));
}

inline ZelVideoMeConfigS0Impl *EditH264Me(ZelH264EncoderConfig *cfg, ZelUint d, ZelUint t)
{
    return const_cast<ZelVideoMeConfigS0Impl *>(
        ZelVideoMeConfigS0GetImpl_(&ZelVideoMeConfigGetImpl_(&EditH264Temporal(cfg, d, t)->MeConfig)->content));
}

// A second quality layer in dependency layer d, a copy of its first. False when memory fails.
inline bool AddH264QualityLayer(ZelH264EncoderConfig *cfg, ZelUint d)
{
    ZelVideoEncoderDependencyLayerConfigS0Impl *layer = EditH264Layer(cfg, d);
    ZelVideoEncoderQualityLayerConfig second{};
    if (ZelVideoEncoderQualityLayerConfigClone(&second, &layer->qualityLayerConfigs.begin[0]) == nullptr) return false;
    const bool added = ZelVector_ZelVideoEncoderQualityLayerConfigPushBack(&layer->qualityLayerConfigs, &second) != 0;
    ZelVideoEncoderQualityLayerConfigDestruct(&second);
    if (added) layer->numQualityLayers = 2;
    return added;
}

// Motion estimation of dependency layer d, temporal layer t: the hierarchical search with the
// given sampling steps, ranges and block size.
inline void EditH264Hierarchical(ZelH264EncoderConfig *cfg, ZelUint d, ZelUint t, ZelUint step, ZelUint range,
                                 ZelUint blockSize)
{
    ZelVideoEncoderTemporalLayerConfigS0Impl *tl = EditH264Temporal(cfg, d, t);
    EditH264Me(cfg, d, t)->method = ZelVideoMeMethodHierarchical;
    auto *h = const_cast<ZelVideoHierarchicalMeConfigS0Impl *>(
        ZelVideoHierarchicalMeConfigS0GetImpl_(&ZelVideoHierarchicalMeConfigGetImpl_(&tl->hierarchicalMeConfig)->content));
    h->sparseX = h->sparseY = step;
    h->srX = h->srY = range;
    h->blkSize = blockSize;
}

// A synthetic source with graceful degradation and the adaptive frame rate off: the encoder drops
// no frame, so each frame asked for is coded.
inline void EditH264KeepEveryFrame(ZelH264EncoderConfig *cfg)
{
    ZelH264EncoderConfigS0Impl *x = EditH264Config(cfg);
    x->synthetic = true;
    const_cast<ZelVideoGracefulDegradationConfigS0Impl *>(ZelVideoGracefulDegradationConfigS0GetImpl_(
        &ZelVideoGracefulDegradationConfigGetImpl_(&x->gracefulDegradation)->content))
        ->enable = false;
    const_cast<ZelVideoAdaptiveFrameRateConfigS0Impl *>(ZelVideoAdaptiveFrameRateConfigS0GetImpl_(
        &ZelVideoAdaptiveFrameRateConfigGetImpl_(&x->adaptiveFrameRate)->content))
        ->enable = false;
}

} // namespace zeltest

#endif
