#include "Video/CodecCommon/ZelVideoCodecCommon.h"

#include "Os/ZelInitTableProbe.h"
#include "Os/ZelLog.h"
#include "Os/ZelOs.h"
#include "Utils/ZelUtils.h"

namespace {

constexpr ZelInitTableEntry kTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},
    {ZelLogInitialize, ZelLogUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {ZelVideoCodecCommonInitializeModule_, nullptr},
};
constexpr auto kRun = zel::inittable::Probed<kTable>();

ZelInt gInitCount = 0;

// Registered once; again only when the log itself went down and forgot its categories, or when
// the log had no room left the last time.

struct Ratio {
    ZelUint16 width, height;
};
// aspect_ratio_idc 1 to 16.
constexpr Ratio kRatios[] = {{1, 1},   {12, 11}, {10, 11}, {16, 11}, {40, 33}, {24, 11}, {20, 11}, {32, 11},
                             {80, 33}, {18, 11}, {15, 11}, {64, 33}, {160, 99}, {4, 3},  {3, 2},   {2, 1}};

} // namespace

extern "C" {

ZelInt zelVideoCodecCommonLogCategory = -1;
ZelInt zelPaceLogCategory = -1;

ZelBool ZelVideoCodecCommonInitializeModule_(void)
{
    ZelLogRegisterCategoryInto(&zelVideoCodecCommonLogCategory, "ZelVideoCodecCommon", "Video codec common related log");
    ZelLogRegisterCategoryInto(&zelPaceLogCategory, "ZelPace", "PACE related log");
    return true;
}

ZelBool ZelVideoCodecCommonInitialize(void)
{
    return ZelInitTableInitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount);
}

void ZelVideoCodecCommonUninitialize(void)
{
    ZelInitTableUninitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount);
}

void ZelVideoSampleAspectRatioFromIdc(ZelUint idc, ZelUint16 *width, ZelUint16 *height)
{
    if (idc == 255) return;
    const Ratio r = idc >= 1 && idc <= 16 ? kRatios[idc - 1] : Ratio{1, 1};
    *width = r.width;
    *height = r.height;
}

} // extern "C"
