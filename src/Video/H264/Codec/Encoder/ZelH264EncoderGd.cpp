/*
 * Fills the degradation state e->gd when the encoder is rebuilt, and gives callers access to its
 * callback and its dropped-frame byte. ZelH264EncoderConfigureGd_ takes the enable and the layer
 * count from the encoder and its configuration, clears the levels, then writes them through the
 * two bounded setters. ZelH264EncoderSetOperatingMode works on a clone instead, holding
 * configMutex from the clone until the encoder has taken or refused the result.
 */
#include "Video/H264/Codec/Encoder/ZelH264EncoderGd.h"

#include <cstring>

#include "Video/CodecCommon/ZelVideoCodecCommonConfig.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderConfig.h"

namespace {


using zel::h264enc::Content;

} // namespace

extern "C" {

ZelUint ZelH264EncoderSetGdHighestSpatialLevel_(ZelH264Encoder *e, ZelUint sqLyr, ZelUint8 level)
{
    // An index at or past ZEL_GD_MAX_LAYERS writes nothing, and the caller still gets 0.
    if (sqLyr < ZEL_GD_MAX_LAYERS) e->gd->highestSpatialLevel[sqLyr] = level;
    return 0;
}

ZelUint ZelH264EncoderSetGdLowestSpatialLevel_(ZelH264Encoder *e, ZelUint sqLyr, ZelUint8 level)
{
    if (sqLyr < ZEL_GD_MAX_LAYERS) e->gd->lowestSpatialLevel[sqLyr] = level;
    return 0;
}

void ZelH264EncoderConfigureGd_(ZelH264Encoder *e)
{
    const ZelH264EncoderConfigS0Impl *x = Content(e->config);
    const auto *g = ZelVideoGracefulDegradationConfigS0GetImpl_(
        &ZelVideoGracefulDegradationConfigGetImpl_(&x->gracefulDegradation)->content);
    ZelGd *gd = e->gd;
    e->forceIdr = 1;
    ZelGdResetLevels(gd);
    gd->numLayers = ZelInt32(e->numSQLyrs);
    gd->enable = g->enable ? 1 : 0;
    // Whole arrays are cleared, so entries past the new layer count keep nothing from an earlier,
    // larger configuration.
    std::memset(gd->lowestSpatialLevel, 0, sizeof gd->lowestSpatialLevel);
    std::memset(gd->highestSpatialLevel, 0, sizeof gd->highestSpatialLevel);
    const ZelUint n = e->numSQLyrs;
    // Without layers, n - 1 below would wrap to the largest unsigned value.
    if (n == 0) return;
    if (gd->enable && x->efficientEnhancementLayerEncoding == ZelVideoEfficientEnhancementLayerEncodingMethodMethod1) {
        for (ZelUint i = 0; i + 1 < n; ++i) ZelH264EncoderSetGdHighestSpatialLevel_(e, i, 0);
        ZelH264EncoderSetGdHighestSpatialLevel_(e, n - 1, 1);
        return;
    }
    for (ZelUint i = 0; i < n; ++i) {
        ZelH264EncoderSetGdLowestSpatialLevel_(e, i, 0);
        ZelH264EncoderSetGdHighestSpatialLevel_(e, i, 0);
    }
    if (n >= 2) ZelH264EncoderSetGdLowestSpatialLevel_(e, n - 1, 1);
}

ZelUint8 ZelH264EncoderGetGdValue(const ZelH264Encoder *e)
{
    return e == nullptr || e->gd == nullptr ? 0 : e->gd->frameDropped;
}

ZelUint ZelH264EncoderSetGdCallback(ZelH264Encoder *e, ZelGdResolutionCallback callback, void *data)
{
    if (e == nullptr) return ZEL_H264_STATUS_InvalidCodec;
    ZelGdSetResolutionCallback(e->gd, callback, data);
    return 0;
}

ZelBool ZelH264EncoderSetOperatingMode(ZelH264Encoder *e, const ZelVideoOperatingMode *mode)
{
    if (e == nullptr) return false;
    ZelMutexLock(&e->configMutex);
    ZelH264EncoderConfig copy;
    std::memset(static_cast<void *>(&copy), 0, sizeof copy);
    bool ok = ZelH264EncoderConfigClone(&copy, e->config) != nullptr;
    // Kept apart from ok, which a later step may turn false while the copy still has to be
    // destructed.
    const bool cloned = ok;
    if (ok) ok = ZelH264EncoderConfigSetOperatingMode(&copy, mode);
    if (ok) ok = ZelH264EncoderSetEncoderConfig_(e, &copy) == 0;
    ZelMutexUnlock(&e->configMutex);
    if (cloned) ZelH264EncoderConfigDestruct(&copy);
    return ok;
}

} // extern "C"
