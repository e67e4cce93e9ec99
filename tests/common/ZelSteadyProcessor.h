// A machine whose processor is idle, for tests whose calls run a resource manager: the manager
// samples the whole machine's CPU usage and steps the video down when it passes its high
// threshold, so on a loaded machine (other builds beside the test) a call would send smaller
// pictures than on an idle one. While a SteadyProcessor lives, the process-wide processor record
// reports counters of an idle machine, and a processor of a fixed speed (ProcessorSpeed below).
//
// Make it before the call's sessions (their resource managers) exist and let it go after they
// are gone: the record is swapped only while no manager samples it. It holds the operating-system
// layer up for its lifetime, so the record it changed is not rebuilt under it.
#ifndef ZEL_TEST_STEADY_PROCESSOR_H
#define ZEL_TEST_STEADY_PROCESSOR_H

#include "Os/ZelOs.h"
#include "Os/ZelProcessor.h"

namespace zeltest {

// A processor of a given clock and core count, for what the resource manager chooses from the
// processor's score alone (a camera's first capture size): while it lives, the process-wide
// processor record describes a plain x86-64 part of that speed. Same rules as SteadyProcessor.
class ProcessorSpeed {
public:
    ProcessorSpeed(ZelUint mhz, ZelUint cores)
    {
        if (!ZelOsInitialize()) return;
        info_ = ZelProcessorGetInfo();
        saved_ = {info_->architecture, info_->vendor, info_->model, info_->mhz, info_->logicalCores, info_->hasHtt, info_->hasNeon};
        info_->architecture = ZEL_PROCESSOR_ARCH_X86_64;
        info_->vendor = ZEL_PROCESSOR_VENDOR_UNKNOWN;
        info_->model = 0;
        info_->mhz = mhz;
        info_->logicalCores = cores;
        info_->hasHtt = 0;
        info_->hasNeon = 0;
    }
    ~ProcessorSpeed()
    {
        if (info_ == nullptr) return;
        info_->architecture = saved_.architecture;
        info_->vendor = saved_.vendor;
        info_->model = saved_.model;
        info_->mhz = saved_.mhz;
        info_->logicalCores = saved_.cores;
        info_->hasHtt = saved_.htt;
        info_->hasNeon = saved_.neon;
        ZelOsUninitialize();
    }
    ProcessorSpeed(const ProcessorSpeed &) = delete;
    ProcessorSpeed &operator=(const ProcessorSpeed &) = delete;

    bool held() const { return info_ != nullptr; }

private:
    struct Saved {
        ZelUint architecture, vendor, model, mhz, cores;
        ZelUint8 htt, neon;
    };
    ZelProcessorInfo *info_ = nullptr;
    Saved saved_{};
};

class SteadyProcessor {
public:
    SteadyProcessor()
    {
        if (!ZelOsInitialize()) return;
        info_ = ZelProcessorGetInfo();
        previous_ = info_->getCpuTimes;
        previousContext_ = info_->timesContext;
        info_->getCpuTimes = IdleTimes;
        info_->timesContext = 0;
    }
    ~SteadyProcessor()
    {
        if (info_ == nullptr) return;
        if (info_->getCpuTimes == IdleTimes) {
            info_->getCpuTimes = previous_;
            info_->timesContext = previousContext_;
        }
        ZelOsUninitialize();
    }
    SteadyProcessor(const SteadyProcessor &) = delete;
    SteadyProcessor &operator=(const SteadyProcessor &) = delete;

    bool held() const { return info_ != nullptr; }

    // Every tick idle: no usage between two samples, and none since boot.
    static ZelBool IdleTimes(const ZelProcessorInfo *, ZelProcessorCpuTimes *sample, ZelUintPtr)
    {
        *sample = ZelProcessorCpuTimes{1000, 1000};
        return true;
    }

private:
    // Of a fixed speed too: the managers' budgets follow the processor's score, so a slower
    // machine would size the video down as a busy one would.
    ProcessorSpeed speed_{3000, 16};
    ZelProcessorInfo *info_ = nullptr;
    ZelProcessorGetCpuTimesFn previous_ = nullptr;
    ZelUintPtr previousContext_ = 0;
};

} // namespace zeltest

#endif
