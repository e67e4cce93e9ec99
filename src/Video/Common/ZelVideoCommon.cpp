#include "Video/Common/ZelVideoCommon.h"

#include "Crypto/ZelRandomSource.h"
#include "Media/Common/ZelMediaFrame.h"
#include "Os/ZelInitTableProbe.h"
#include "Os/ZelLog.h"
#include "Os/ZelOs.h"
#include "Os/ZelProcessor.h"
#include "Utils/ZelUtils.h"
#include "Video/Common/ZelVideoDsp.h"

namespace {

constexpr ZelInitTableEntry kTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},
    {ZelLogInitialize, ZelLogUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    // The random generator gives the dithering conversions their noise offsets.
    {ZelRandomInitialize, ZelRandomUninitialize},
    {ZelMediaCommonInitialize, ZelMediaCommonUninitialize},
    {ZelVideoCommonInitializeModule_, nullptr},
};
constexpr auto kRun = zel::inittable::Probed<kTable>();

ZelInt gInitCount = 0;

} // namespace

extern "C" {

ZelInt zelVideoCommonLogCategory = -1;
ZelInt zelVideoBufferLogCategory = -1;

ZelBool ZelVideoCommonInitializeModule_(void)
{
    // Registered once; again only when the log itself went down and forgot its categories.
    if (zelVideoCommonLogCategory == -1 || ZelLogCategoryFind("ZelVideoCommon") != zelVideoCommonLogCategory) {
        zelVideoCommonLogCategory = ZelLogRegisterCategory("ZelVideoCommon", "VideoCommon related log");
    }
    if (zelVideoBufferLogCategory == -1 || ZelLogCategoryFind("ZelVideoBuffer") != zelVideoBufferLogCategory) {
        zelVideoBufferLogCategory = ZelLogRegisterCategory("ZelVideoBuffer", "Video buffer related log");
    }
    ZelVideoCommonSetSimdFunctions_(ZelProcessorGetInfo());
    return true;
}

ZelBool ZelVideoCommonInitialize(void)
{
    return ZelInitTableInitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount);
}

void ZelVideoCommonUninitialize(void)
{
    ZelInitTableUninitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount);
}

} // extern "C"
