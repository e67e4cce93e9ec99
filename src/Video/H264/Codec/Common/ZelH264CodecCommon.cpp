#include "Video/H264/Codec/Common/ZelH264CodecCommon.h"

#include "Os/ZelInitTableProbe.h"
#include "Os/ZelLog.h"
#include "Os/ZelOs.h"
#include "Utils/ZelUtils.h"
#include "Video/CodecCommon/ZelVideoCodecCommon.h"
#include "Video/Common/ZelVideoCommon.h"

namespace {

constexpr ZelInitTableEntry kTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},
    {ZelLogInitialize, ZelLogUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {ZelVideoCommonInitialize, ZelVideoCommonUninitialize},
    {ZelVideoCodecCommonInitialize, ZelVideoCodecCommonUninitialize},
    {ZelH264CodecCommonInitializeModule_, nullptr},
};
constexpr auto kRun = zel::inittable::Probed<kTable>();

ZelInt gInitCount = 0;

} // namespace

extern "C" {

ZelInt zelH264CodecCommonLogCategory = -1;

ZelBool ZelH264CodecCommonInitializeModule_(void)
{
    (void)ZelLogRegisterCategoryInto(&zelH264CodecCommonLogCategory, "ZelH264CodecCommon", "H264CodecCommon related log");
    ZelH264CodecCommonSelectKernels_(ZelProcessorGetInfo());
    return true;
}

void ZelH264CodecCommonSelectKernels_(const ZelProcessorInfo *)
{
}

ZelBool ZelH264CodecCommonInitialize(void)
{
    return ZelInitTableInitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount);
}

void ZelH264CodecCommonUninitialize(void)
{
    ZelInitTableUninitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount);
}

} // extern "C"
