/*
 * Brings the ICE module up and down through a counted table run, so nested initialise calls share
 * one set-up and the last uninitialise undoes it.
 */
#include "Ice/ZelIceModule.h"

#include "Os/ZelInitTableProbe.h"
#include "Os/ZelLog.h"
#include "Os/ZelOs.h"
#include "Stun/ZelStunModule.h"
#include "Transport/ZelTransportModule.h"
#include "Utils/ZelUtils.h"

namespace {

// Entries come up in this order, each after the ones it builds on. The log category has no undo
// function of its own.
constexpr ZelInitTableEntry kTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {ZelTransportInitialize, ZelTransportUninitialize},
    {ZelStunInitialize, ZelStunUninitialize},
    {ZelIceLogCategoryInitialize, nullptr},
};
constexpr auto kRun = zel::inittable::Probed<kTable>();

ZelInt gInitCount = 0;

} // namespace

extern "C" {

ZelInt zelIceLogCategory = -1;

ZelBool ZelIceLogCategoryInitialize(void)
{
    zelIceLogCategory = ZelLogRegisterCategory("ZelIce", "Interactive Connectivity Establishment (ICE)");
    return zelIceLogCategory != -1;
}

ZelBool ZelIceInitialize(void)
{
    return ZelInitTableInitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount);
}

void ZelIceUninitialize(void)
{
    ZelInitTableUninitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount);
}

} // extern "C"
