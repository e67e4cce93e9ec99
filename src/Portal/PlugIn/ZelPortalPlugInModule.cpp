#include "Portal/PlugIn/ZelPortalPlugInModule.h"

#include "ConferenceServer/ConfData/ZelCsConfDataMessage.h"
#include "ConferenceServer/ConfMsg/ZelCsConfMsg.h"
#include "Mrsp/Engine/ZelMrspSignalingStack.h"
#include "Os/ZelInitTableProbe.h"
#include "Portal/ZelPortalSessionModule.h"

namespace {

ZelInt gInitCount = 0;

constexpr ZelInitTableEntry kTable[] = {
    {ZelPortalSessionInitialize, ZelPortalSessionUninitialize},
    {ZelMrspEngineInitialize, ZelMrspEngineUninitialize},
    {ZelCsConfDataInitialize, ZelCsConfDataUninitialize},
    {ZelCsConfMsgInitialize, ZelCsConfMsgUninitialize},
};
constexpr auto kRun = zel::inittable::Probed<kTable>();

} // namespace

extern "C" {

ZelBool ZelPortalPlugInInitialize(void) { return ZelInitTableInitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount); }

void ZelPortalPlugInUninitialize(void) { ZelInitTableUninitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount); }

} // extern "C"
