#include "Portal/ZelPortalSessionModule.h"

#include "ConferenceServer/EpClient/ZelCsEpClient.h"
#include "Os/ZelInitTableProbe.h"
#include "Os/ZelLog.h"
#include "Os/ZelOs.h"
#include "Utils/ZelUtils.h"
#include "Xml/ZelXmlNamespace.h"

namespace {

ZelInt gInitCount = 0;
ZelInt gLogCategory = 0;

constexpr ZelInitTableEntry kTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {ZelXmlInitialize, ZelXmlUninitialize},
    {ZelCsEpClientInitialize, ZelCsEpClientUninitialize},
};
constexpr auto kRun = zel::inittable::Probed<kTable>();

} // namespace

extern "C" {

ZelBool ZelPortalSessionInitialize(void)
{
    if (!ZelInitTableInitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount)) return false;
    if (gInitCount != 1) return true;
    gLogCategory = ZelLogRegisterCategory("ZelPortalSession", "Client Portal Session");
    if (gLogCategory < 0) { // a full category table fails the module
        gLogCategory = 0;
        ZelInitTableUninitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount);
        return false;
    }
    return true;
}

void ZelPortalSessionUninitialize(void) { ZelInitTableUninitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount); }

ZelInt ZelPortalSessionGetLogCategory(void) { return gLogCategory; }

} // extern "C"
