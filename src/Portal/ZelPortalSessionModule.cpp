#include "Portal/ZelPortalSessionModule.h"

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
};
constexpr auto kRun = zel::inittable::Probed<kTable>();

} // namespace

extern "C" {

ZelBool ZelPortalSessionInitialize(void)
{
    if (!ZelInitTableInitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount)) return false;
    if (gInitCount == 1) gLogCategory = ZelLogRegisterCategory("ZelPortalSession", "Client Portal Session");
    return true;
}

void ZelPortalSessionUninitialize(void) { ZelInitTableUninitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount); }

ZelInt ZelPortalSessionGetLogCategory(void) { return gLogCategory; }

} // extern "C"
