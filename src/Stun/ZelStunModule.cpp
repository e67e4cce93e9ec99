/*
 * Brings the STUN module up and down by running one table of steps, with the same count handed to
 * both directions.
 */
#include "Stun/ZelStunModule.h"

#include "Crypto/ZelRandomSource.h"
#include "Os/ZelInitTableProbe.h"
#include "Os/ZelLog.h"
#include "Os/ZelOs.h"
#include "Transport/ZelTransportModule.h"
#include "Utils/ZelUtils.h"

namespace {

// The modules STUN builds on come first and its own log category last; that entry has no undo
// step, hence the null.
constexpr ZelInitTableEntry kTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {ZelTransportInitialize, ZelTransportUninitialize},
    {ZelRandomInitialize, ZelRandomUninitialize},
    {ZelStunLogCategoryInitialize, nullptr},
};
constexpr auto kRun = zel::inittable::Probed<kTable>();

ZelInt gInitCount = 0;

} // namespace

extern "C" {

// Holds -1 until registration succeeds; the step below reports failure if it is still -1
// afterwards.
ZelInt zelStunLogCategory = -1;

ZelBool ZelStunLogCategoryInitialize(void)
{
    zelStunLogCategory = ZelLogRegisterCategory("ZelStun", "Session Traversal Utilities for NAT (STUN)");
    return zelStunLogCategory != -1;
}

ZelBool ZelStunInitialize(void)
{
    return ZelInitTableInitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount);
}

void ZelStunUninitialize(void)
{
    ZelInitTableUninitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount);
}

} // extern "C"
