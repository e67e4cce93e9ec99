/*
 * Brings up two VP9 modules, each described by a table of initialise and uninitialise pairs and
 * counted by a counter of its own. The table runner works through the entries in order, so the
 * layers below are ready when a module's own entry registers its log category. Initialise and
 * uninitialise calls have to be paired, since the counter decides when the table is run.
 */
#include "Video/Vp9/Codec/Common/ZelVp9CodecCommon.h"

#include "Os/ZelInitTableProbe.h"
#include "Os/ZelLog.h"
#include "Os/ZelOs.h"
#include "Os/ZelProcessor.h"
#include "Utils/ZelUtils.h"
#include "Video/CodecCommon/ZelVideoCodecCommon.h"
#include "Video/Common/ZelVideoCommon.h"
#include "Video/Vp9/Codec/Common/ZelVp9LoopFilter.h"

namespace {

// The module's own entry stands last because it needs the log; its null partner means it has
// nothing to undo.
constexpr ZelInitTableEntry kTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},
    {ZelLogInitialize, ZelLogUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {ZelVideoCommonInitialize, ZelVideoCommonUninitialize},
    {ZelVideoCodecCommonInitialize, ZelVideoCodecCommonUninitialize},
    {ZelVp9CodecCommonInitializeModule_, nullptr},
};
constexpr auto kRun = zel::inittable::Probed<kTable>();

ZelInt gInitCount = 0;

ZelBool RegisterCommonCategory()
{
    (void)ZelLogRegisterCategoryInto(&zelVp9CommonLogCategory, "ZelVp9Common", "Vp9 high-level syntax related log");
    // True even when registration fails: a full log leaves the category at -1 but does not stop
    // the module.
    return true;
}

constexpr ZelInitTableEntry kCommonTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},
    {ZelLogInitialize, ZelLogUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {RegisterCommonCategory, nullptr},
};
constexpr auto kCommonRun = zel::inittable::Probed<kCommonTable>();
// Separate from gInitCount, so either module can be up without the other.
ZelInt gCommonInitCount = 0;

} // namespace

extern "C" {

ZelInt zelVp9CodecCommonLogCategory = -1;
ZelInt zelVp9CommonLogCategory = -1;

ZelBool ZelVp9CommonInitialize(void)
{
    return ZelInitTableInitializeEx(kCommonRun.data(), ZelUint(kCommonRun.size()), &gCommonInitCount);
}

void ZelVp9CommonUninitialize(void)
{
    ZelInitTableUninitializeEx(kCommonRun.data(), ZelUint(kCommonRun.size()), &gCommonInitCount);
}

ZelBool ZelVp9CodecCommonInitializeModule_(void)
{
    (void)ZelLogRegisterCategoryInto(&zelVp9CodecCommonLogCategory, "ZelVp9CodecCommon", "Vp9CodecCommon related log");
    // Fills the kernel table here, before ZelVp9CodecCommonInitialize returns to its first caller.
    ZelVp9CodecCommonSetSimdFunctions_(ZelProcessorGetInfo());
    return true;
}

ZelBool ZelVp9CodecCommonInitialize(void)
{
    return ZelInitTableInitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount);
}

void ZelVp9CodecCommonUninitialize(void)
{
    ZelInitTableUninitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount);
}

} // extern "C"
