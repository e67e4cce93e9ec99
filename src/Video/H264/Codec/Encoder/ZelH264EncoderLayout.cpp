/*
 * Works out the picture sizes and macroblock grids of the encoder's dependency layers. One
 * function stores the sizes in the configuration from the top layer down, another derives the top
 * grid from the configured size, and a third steps from one layer to the layer under it. Both
 * functions that halve pictures round through the same helper.
 */
#include "Video/H264/Codec/Encoder/ZelH264EncoderLayout.h"

#include "Video/CodecCommon/ZelVideoCodecCommonConfig.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderConfig.h"

namespace {

using zel::h264enc::Content;

const ZelVideoEncoderDependencyLayerConfigS0Impl *Layer(const ZelH264EncoderConfigS0Impl *x, ZelUint i)
{
    return ZelVideoEncoderDependencyLayerConfigS0GetImpl_(
        &ZelVideoEncoderDependencyLayerConfigGetImpl_(&x->dependencyLayerConfigs.begin[i])->content);
}

// Clearing the lowest bit rounds down, so 719 becomes 718, while 0 and 1 become 2.
ZelUint32 EvenAtLeastTwo(ZelUint32 v) { return v < 2 ? 2 : v & ~1u; }

} // namespace

extern "C" {

ZelUint ZelSetSLyrCfgRes_(ZelH264EncoderConfig *cfg)
{
    // The layers are written through the configuration's own copy.
    if (!ZelH264EncoderConfigDetach_(cfg)) return ZEL_H264_ENC_STATUS_MEMORY;
    auto *impl = static_cast<ZelH264EncoderConfigImpl *>(ZelSharedPtrGet(&cfg->sp));
    // The content behind the implementation is a shared pointer of its own, so it needs a second
    // detach before x may be written.
    if (!ZelH264EncoderConfigImplDetach_(impl)) return ZEL_H264_ENC_STATUS_MEMORY;
    auto *x = static_cast<ZelH264EncoderConfigS0Impl *>(ZelSharedPtrGet(&impl->content.sp));
    const ZelUint n = x->numDependencyLayers;
    if (n == 0) return 0;
    ZelUint32 w = EvenAtLeastTwo(ZelUint32(x->width < 0 ? 0 : x->width));
    ZelUint32 h = EvenAtLeastTwo(ZelUint32(x->height < 0 ? 0 : x->height));
    for (ZelUint i = n; i-- > 0;) {
        if (i + 1 < n) {
            // The mode of the layer above decides this layer's size; the base layer's own mode is
            // never read here.
            const ZelUint mode = Layer(x, i + 1)->spatialMode;
            if (mode == ZelVideoSpatialModeOneToTwo) {
                w = EvenAtLeastTwo(w / 2);
                h = EvenAtLeastTwo(h / 2);
            } else if (mode != ZelVideoSpatialModeOneToOne) {
                return ZEL_H264_ENC_STATUS_UNSUPPORTED_LAYOUT;
            }
        }
        ZelVideoEncoderDependencyLayerConfig *layer = &x->dependencyLayerConfigs.begin[i];
        if (ZelVideoEncoderDependencyLayerConfigSetWidth(layer, w) == nullptr ||
            ZelVideoEncoderDependencyLayerConfigSetHeight(layer, h) == nullptr)
            return ZEL_H264_ENC_STATUS_MEMORY;
    }
    return 0;
}

void ZelH264EncoderTopGrid_(const ZelH264EncoderConfig *cfg, ZelUint32 *widthInMbs, ZelUint32 *heightInMbs)
{
    const ZelH264EncoderConfigS0Impl *x = Content(cfg);
    // Counts from the configured size, not the even one: 1281 gives 81 macroblocks, where 1280
    // would give 80.
    ZelUint32 w = (ZelUint32(x->width < 0 ? 0 : x->width) + 15) / 16;
    ZelUint32 h = (ZelUint32(x->height < 0 ? 0 : x->height) + 15) / 16;
    if (x->activeCodecVersion < 3) {
        // The mask is 2^k - 1: with two halvings it is 3, and 45 rows become (45 + 3) & ~3 = 48.
        const ZelUint32 mask = ZelH264EncoderConfigGetDyadicLayerMask(cfg, x->numDependencyLayers);
        w = (w + mask) & ~mask;
        h = (h + mask) & ~mask;
    }
    *widthInMbs = w;
    *heightInMbs = h;
}

ZelBool ZelH264EncoderLowerLayerSize_(ZelUint spatialMode, ZelUint32 upperWidthInMbs, ZelUint32 upperHeightInMbs,
                                      ZelUint32 upperWidth, ZelUint32 upperHeight, ZelUint32 *widthInMbs,
                                      ZelUint32 *heightInMbs, ZelUint32 *width, ZelUint32 *height)
{
    // Rounding the grid up keeps the halved picture covered: 45 rows become 23, and 360 lines need
    // 22.5.
    if (spatialMode == ZelVideoSpatialModeOneToTwo) {
        *widthInMbs = (upperWidthInMbs + 1) / 2;
        *heightInMbs = (upperHeightInMbs + 1) / 2;
        *width = EvenAtLeastTwo(upperWidth / 2);
        *height = EvenAtLeastTwo(upperHeight / 2);
        return true;
    }
    if (spatialMode != ZelVideoSpatialModeOneToOne) return false;
    *widthInMbs = upperWidthInMbs;
    *heightInMbs = upperHeightInMbs;
    *width = EvenAtLeastTwo(upperWidth);
    *height = EvenAtLeastTwo(upperHeight);
    return true;
}

} // extern "C"
