/*
 * Brings the user-interface module up and down through one table of initialise/uninitialise pairs.
 * Both entry points pass the same table and the same counter, so nested initialisations have to be
 * matched by as many uninitialisations.
 */
#include "Ui/ZelUi.h"

#include "Os/ZelInitTableProbe.h"
#include "Os/ZelLog.h"
#include "Os/ZelOs.h"
#include "Ui/ZelDesktopCapturer.h"
#include "Ui/ZelFont.h"
#include "Ui/ZelScreen.h"
#include "Ui/ZelWindowAndroid.h"
#include "Ui/ZelWindowCapturer.h"
#include "Utils/ZelUtils.h"
#include "Video/Common/ZelVideoCommon.h"

namespace {

// The log category row has no undo step: zelUiLogCategory keeps its number after the module goes
// down.
constexpr ZelInitTableEntry kTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {ZelVideoCommonInitialize, ZelVideoCommonUninitialize},
    {ZelUiRegisterLogCategory_, nullptr},
    {ZelFontInitialize, ZelFontUninitialize},
    {ZelWindowAndroidInitialize, ZelWindowAndroidUninitialize},
    {ZelScreenManagerInitialize, ZelScreenManagerUninitialize},
    {ZelDesktopCapturerInitialize, ZelDesktopCapturerUninitialize},
    {ZelWindowCapturerInitialize, ZelWindowCapturerUninitialize},
    {ZelWindowCapturerManagerInternalConstruct, ZelWindowCapturerManagerInternalDestruct},
};
constexpr auto kRun = zel::inittable::Probed<kTable>();

ZelInt gInitCount = 0;

} // namespace

extern "C" {

ZelInt zelUiLogCategory = -1;

ZelBool ZelUiRegisterLogCategory_(void)
{
    (void)ZelLogRegisterCategoryInto(&zelUiLogCategory, "ZelUi", "User interface library");
    // The registration's result is dropped, so trouble with logging cannot stop the rows after
    // this one from being initialised.
    return true;
}

ZelBool ZelUiInitialize(void)
{
    return ZelInitTableInitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount);
}

void ZelUiUninitialize(void)
{
    ZelInitTableUninitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount);
}

} // extern "C"
