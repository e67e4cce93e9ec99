#include "Client/ZelResourceManager.h"

#include <cstddef>
#include <cstring>

#include "Client/ZelClientModuleInternal.h"
#include "Os/ZelInitTableProbe.h"
#include "Os/ZelOs.h"
#include "Utils/ZelUtils.h"

// The block is a settings record that applications pass whole: its word order is fixed.
static_assert(offsetof(ZelResourceManagerParameters, receiveMonitor.initialMaxBandwidth) == 50 * 4);
static_assert(offsetof(ZelResourceManagerParameters, videoSinkPixelRate) == 6 * 4);
static_assert(offsetof(ZelResourceManagerParameters, cpuDistributionMin) == 30 * 4);
static_assert(offsetof(ZelResourceManagerParameters, sendMonitor) == 33 * 4);
static_assert(offsetof(ZelResourceManagerParameters, receiveMonitor) == 42 * 4);

extern "C" {

ZelInt zelResourceManagerLogCategory = -1;
ZelInt zelResourceManagerUpdatesLogCategory = -1;
ZelInt zelResourceManagerInputsLogCategory = -1;

} // extern "C"

namespace {

constexpr zel::client::LogCategory kCategories[] = {
    {&zelResourceManagerLogCategory, "ZelResourceManager", "Resource manager logging"},
    {&zelResourceManagerUpdatesLogCategory, "ZelResourceManagerUpdates", "Resource Manager Updates"},
    {&zelResourceManagerInputsLogCategory, "ZelResourceManagerInputs", "Resource Manager Inputs"},
};

template <std::size_t I>
ZelBool RegisterCategory(void)
{
    return zel::client::RegisterCategories(std::span(kCategories).subspan(I, 1));
}

constexpr ZelInitTableEntry kTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {RegisterCategory<0>, nullptr},
    {RegisterCategory<1>, nullptr},
    {RegisterCategory<2>, nullptr},
};
constexpr auto kRun = zel::inittable::Probed<kTable>();

zel::client::CountedModule gModule{kRun.data(), ZelUint(kRun.size()), kCategories};

constexpr ZelResourceManagerMonitorParameters kMonitor = {250, 250, 500, 5000, 5000, 500, 2000, 10000, 90000000};

} // namespace

extern "C" {

void ZelResourceManagerParametersConstructDefault(ZelResourceManagerParameters *p)
{
    *p = ZelResourceManagerParameters{};
    p->pixelsPerBit = 17;
    p->cpuEncodePpsFactor = 2970;
    p->cpuDecodePpsFactor = 8910;
    p->reserved3 = 1000;
    p->reserved4 = 150000;
    p->reserved5 = 150000;
    p->videoSinkPixelRate = 1944000;
    p->steadyStateTime = 10000;
    p->reserved9 = 180000;
    p->reserved10 = 30000;
    p->minHeight = 180;
    p->heightStep = 90;
    p->maxHeight = 2160;
    p->minFrameRate = 7;
    p->firstFrameRateDivisor = 1;
    p->defaultMaxFrameRate = 30;
    p->defaultAspectWidth = 16;
    p->defaultAspectHeight = 9;
    p->frameRateStepNumerator = 1;
    p->frameRateStepDenominator = 1;
    p->cpuSamplePeriod = 1000;
    p->cpuWindow = 50;
    p->reserved23 = 20;
    p->cpuSilence = 10000;
    p->cpuHighThreshold = 90;
    p->cpuLowThreshold = 70;
    p->reserved27 = 80;
    p->reserved28 = 10;
    p->cpuDistributionStep = 5;
    p->cpuDistributionMin = 1.0f;
    p->cpuDistributionDecrease = 0.8f;
    p->reserved32 = 1.1f;
    p->sendMonitor = kMonitor;
    p->receiveMonitor = kMonitor;
}

ZelBool ZelResourceManagerParametersAreUsable(const ZelResourceManagerParameters *p)
{
    return p->cpuSamplePeriod != 0 && p->sendMonitor.fastPeriod != 0 && p->sendMonitor.slowPeriod != 0 &&
           p->receiveMonitor.fastPeriod != 0 && p->receiveMonitor.slowPeriod != 0 && p->minFrameRate != 0 &&
           p->frameRateStepDenominator != 0;
}

ZelResourceManager *ZelResourceManagerConstruct(ZelResourceManager *rm, ZelBool enabled, const ZelResourceManagerParameters *parameters,
                                                struct ZelClientMediaSession *, ZelAllocator *allocator)
{
    std::memset(static_cast<void *>(rm), 0, sizeof *rm);
    rm->state = ZEL_RESOURCEMANAGERINTERNALSTATE_Stopped;
    rm->allocator = allocator;
    if (ZelMutexConstruct(&rm->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return nullptr;
    if (ZelMutexConstruct(&rm->stateMutex, ZEL_MUTEX_TYPE_DEFAULT) == nullptr) {
        ZelMutexDestruct(&rm->mutex);
        return nullptr;
    }
    if (ZelConditionConstruct(&rm->stateCondition, &rm->stateMutex) == nullptr) {
        ZelMutexDestruct(&rm->stateMutex);
        ZelMutexDestruct(&rm->mutex);
        return nullptr;
    }
    if (parameters != nullptr) rm->parameters = *parameters;
    else ZelResourceManagerParametersConstructDefault(&rm->parameters);
    if (ZelStringConstructDefault(&rm->mainVideoSourceId, allocator) == nullptr) {
        ZelConditionDestruct(&rm->stateCondition);
        ZelMutexDestruct(&rm->stateMutex);
        ZelMutexDestruct(&rm->mutex);
        return nullptr;
    }
    rm->enabled = enabled;
    for (ZelInt32 &sample : rm->cpuSamples) sample = -1;
    for (ZelUint32 &sample : rm->tileSamples) sample = 100;
    rm->tileSamplesReset = true;
    rm->cpuUsage = -1;
    return rm;
}

void ZelResourceManagerDestruct(ZelResourceManager *rm)
{
    ZelStringDestruct(&rm->mainVideoSourceId);
    ZelConditionDestruct(&rm->stateCondition);
    ZelMutexDestruct(&rm->stateMutex);
    ZelMutexDestruct(&rm->mutex);
}

ZelBool ZelResourceManagerInitialize(void) { return gModule.Initialize(); }

void ZelResourceManagerUninitialize(void) { gModule.Uninitialize(); }

} // extern "C"
