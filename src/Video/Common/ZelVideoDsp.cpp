#include "Video/Common/ZelVideoDsp.h"

extern "C" {

ZelBlockMetricFn ZelSatd4x4 = nullptr;
ZelBlockMetricFn ZelSatd8x8 = nullptr;
ZelJpegDequantIdct8x8Fn ZelJpegDequantIdct8x8 = nullptr;
ZelBlockMetricFn ZelSad32x16 = nullptr;
ZelBlockMetricFn ZelSad32x32 = nullptr;
ZelBlockMetricFn ZelSad32x64 = nullptr;
ZelBlockMetricFn ZelSad64x32 = nullptr;
ZelBlockMetricFn ZelSad64x64 = nullptr;
ZelTemporalFilterMacroblockFn ZelTemporalFilterMacroblock = nullptr;

void ZelVideoCommonSetSimdFunctions_(const ZelProcessorInfo *info)
{
    (void)info;
}

} // extern "C"
