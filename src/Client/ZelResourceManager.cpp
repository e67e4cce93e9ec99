/*
 * Samples CPU load and send and receive bandwidth on a thread of its own and hands the findings on
 * as one update record. Start launches that thread, which prepares its cycle divisors and then
 * repeats Measure, Deliver and a sleep until Stop changes the state; Stop also clears what was
 * gathered. Bandwidth samples enter two rings through the Add functions, and the thread averages
 * them over time windows. stateMutex guards the life cycle and mutex the measurements and
 * constraints; where both are held, stateMutex is taken first. The remaining functions turn CPU
 * shares, processor score and bit rate limits into pixel rate budgets.
 */
#include "Client/ZelResourceManager.h"

#include <cstddef>
#include <atomic>
#include <cmath>
#include <cstring>

#include "Client/ZelClientModuleInternal.h"
#include "Client/ZelConstraints.h"
#include "Os/ZelAssert.h"
#include "Os/ZelInitTableProbe.h"
#include "Os/ZelOs.h"
#include "Utils/ZelBasicTypesContainer.h"
#include "Utils/ZelUtils.h"
#include "Utils/ZelVectorImpl.h"

// The block is a settings record that applications pass whole: its word order is fixed.
static_assert(offsetof(ZelResourceManagerParameters, receiveMonitor.initialMaxBandwidth) == 50 * 4);
// The record may be longer than 51 words through tail padding, but not shorter, because the
// assignment copies exactly 51.
static_assert(sizeof(ZelResourceManagerParameters) >= 51 * 4);
static_assert(offsetof(ZelResourceManagerParameters, videoSinkPixelRate) == 6 * 4);
static_assert(offsetof(ZelResourceManagerParameters, cpuDistributionMin) == 30 * 4);
// Each monitor block fills nine words: 33 + 9 = 42 begins the receive block, and 42 + 9 = 51 ends
// the record.
static_assert(offsetof(ZelResourceManagerParameters, sendMonitor) == 33 * 4);
static_assert(offsetof(ZelResourceManagerParameters, receiveMonitor) == 42 * 4);

extern "C" {

ZEL_VECTOR_DEFINE_PLAIN(ZelVideoSourcePtr, "Client/ZelResourceManager")

ZelInt zelResourceManagerLogCategory = -1;
ZelInt zelResourceManagerUpdatesLogCategory = -1;
ZelInt zelResourceManagerInputsLogCategory = -1;

} // extern "C"

namespace {

constexpr zel::client::LogCategory kRmCategories[] = {
    {&zelResourceManagerLogCategory, "ZelResourceManager", "Resource manager logging"},
    {&zelResourceManagerUpdatesLogCategory, "ZelResourceManagerUpdates", "Resource Manager Updates"},
    {&zelResourceManagerInputsLogCategory, "ZelResourceManagerInputs", "Resource Manager Inputs"},
};

// The table below holds functions without arguments, so the category index has to be a template
// parameter; each instance registers a single entry of kRmCategories.
template <std::size_t I>
ZelBool RegisterCategory(void)
{
    return zel::client::RegisterCategories(std::span(kRmCategories).subspan(I, 1));
}

// The constraint registry stands ahead of the constraint classes. The category entries have no
// undo function.
constexpr ZelInitTableEntry kRmTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {RegisterCategory<0>, nullptr},
    {RegisterCategory<1>, nullptr},
    {RegisterCategory<2>, nullptr},
    {ZelConstraintRegistryInitialize, ZelConstraintRegistryUninitialize},
    {ZelConstraintClassesInitialize, ZelConstraintClassesUninitialize},
};
constexpr auto kRmRun = zel::inittable::Probed<kRmTable>();

zel::client::CountedModule gRmModule{kRmRun.data(), ZelUint(kRmRun.size()), kRmCategories};

// Filled by position, so reordering the fields of the struct would silently give these numbers new
// meanings. Both directions start from the same values.
constexpr ZelResourceManagerMonitorParameters kMonitor = {250, 250, 500, 5000, 5000, 500, 2000, 10000, 90000000};

} // namespace

extern "C" {

// Copying a record onto itself is skipped because memcpy must not be given overlapping ranges.
void ZelResourceManagerParametersAssign(ZelResourceManagerParameters *to, const ZelResourceManagerParameters *from)
{
    // The 51 words, the unread ones included (the padding after them is not part of the block).
    if (to != from) std::memcpy(static_cast<void *>(to), static_cast<const void *>(from), 51 * sizeof(ZelUint32));
}

// The record is zeroed first, so a word that gets no value below reads as 0.
void ZelResourceManagerParametersConstructDefault(ZelResourceManagerParameters *p)
{
    *p = ZelResourceManagerParameters{};
    // Turns a bit rate limit into a pixel rate: a limit of 1,000,000 bits per second allows
    // 17,000,000 pixels per second.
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
    // In milliseconds. GetCycleLength picks a cycle that divides this period, so the thread can
    // hit it by counting cycles.
    p->cpuSamplePeriod = 1000;
    // A decision needs this many samples in a row. At one per second, 50 of them span about 49
    // seconds, so no CPU change is reported earlier than that after a start.
    p->cpuWindow = 50;
    p->reserved23 = 20;
    // Milliseconds after a reported CPU change in which no further one is reported; samples are
    // still stored meanwhile.
    p->cpuSilence = 10000;
    // Both thresholds are exclusive: a sample of exactly 90 is not high and one of exactly 70 is
    // not low.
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

// Construct copies the parameters it is given without calling this check. The measuring code
// tolerates zero periods by itself: PeriodOf raises a zero divisor to 1, and a CPU divisor of 0
// means no CPU sampling.
ZelBool ZelResourceManagerParametersAreUsable(const ZelResourceManagerParameters *p)
{
    return p->cpuSamplePeriod != 0 && p->sendMonitor.fastPeriod != 0 && p->sendMonitor.slowPeriod != 0 &&
           p->receiveMonitor.fastPeriod != 0 && p->receiveMonitor.slowPeriod != 0 && p->minFrameRate != 0 &&
           p->frameRateStepDenominator != 0;
}

} // extern "C"

namespace {

constexpr const char kFile[] = "Client/ZelResourceManager";
// ZelTime counts nanoseconds, so this is one millisecond.
constexpr ZelTime kMs = 1000000;

// The arguments are evaluated after the level check and only if it passes, so they must not carry
// side effects the code relies on. The do/while shell makes the macro a single statement, which
// the unbraced if/else in Deliver needs.
#define RM_LOG(level, category, function, ...)                                                      \
    do {                                                                                            \
        if (ZelLogIsEnabled((level), (category)))                                                   \
            ZelLogPrintf((level), (category), kFile, __LINE__, (function), __VA_ARGS__);            \
    } while (0)

using Locked = zel::MutexLock;

// Without a processor record a fixed score stands in, so the budgets multiplied from it do not
// drop to zero.
ZelUint32 ScoreOf(const ZelProcessorInfo *info) { return info != nullptr ? ZelResourceManagerGetCpuScore(info) : 6000; }

// Milliseconds from `since` to now; a time in the future counts as 0.
ZelInt64 ElapsedMs(ZelTime since)
{
    const ZelTime d = ZelTimeGetCurrentMonotonicTime() - since;
    return d > 0 ? d / kMs : 0;
}

// Converting a float outside the range of the integer type is undefined in C++, so both ends are
// clamped before the cast.
ZelUint64 FloatToU64(float f)
{
    // Written as a negated comparison so that NaN, which compares false with everything, also ends
    // up as 0.
    if (!(f > 0.0f)) return 0;
    // The literal is 2 to the power 64, the first value that no longer fits.
    if (f >= 18446744073709551616.0f) return ~ZelUint64(0);
    return ZelUint64(f);
}

// A copy of the figures, so the arithmetic on them runs after the lock is released and still uses
// values that belong together.
struct Shares {
    ZelUint32 encode, decode;
    ZelUint64 sum; // four application words: their sum must not wrap to a small divisor
    float distribution;
    ZelUint32 maxSend, maxReceive;
    ZelUint32 score;
};

// The session-wide figures the budgets stand on, read under mutex.
Shares ReadShares(ZelResourceManager *rm)
{
    Locked lock(&rm->mutex);
    const ZelResourceConstraints &c = rm->constraints;
    // Word 0 is the encode share and word 1 the decode share; the other two count here only as
    // part of the sum the shares are divided by.
    ZelUint32 split[4];
    ZelResourceConstraintsGetCpuSplit(&c, split);
    return Shares{split[0],
                  split[1],
                  ZelUint64(split[0]) + split[1] + split[2] + split[3],
                  ZelResourceConstraintsGetCpuDistribution(&c),
                  ZelResourceConstraintsGetMaxVideoSendBitRate(&c),
                  ZelResourceConstraintsGetMaxVideoReceiveBitRate(&c),
                  ScoreOf(c.processorInfo)};
}

// Pixel rate per unit of processor score, asked from the session if it offers the query. The query
// runs with mutex held; the mutex is recursive, so it may call back into functions that take it on
// the same thread.
ZelUint32 Factor(ZelResourceManager *rm, bool encode)
{
    Locked lock(&rm->mutex);
    const ZelResourceManagerSessionQueries *q = rm->queries;
    ZelUint32 f = 0;
    if (q != nullptr) {
        if (encode && q->encodePpsFactor != nullptr) f = q->encodePpsFactor(rm->queriesData);
        if (!encode && q->decodePpsFactor != nullptr) f = q->decodePpsFactor(rm->queriesData);
    }
    // A missing query and an answer of 0 are treated alike and give the default, so a session that
    // has no figure yet does not shrink the budget to nothing.
    return f != 0 ? f : (encode ? 2970u : 8910u);
}

// Returns the measuring state to its starting point. Reset calls it with mutex held; Construct
// calls it before the object is in anyone else's hands.
void ClearMeasurements(ZelResourceManager *rm)
{
    // -1 marks an empty slot, since 0 is a valid CPU reading.
    for (ZelInt32 &sample : rm->cpuSamples) sample = -1;
    rm->cpuSampleIndex = 0;
    rm->cpuUsage = -1;
    rm->cpuTriggerTime = 0;
    rm->cpuTimes[0] = rm->cpuTimes[1] = ZelProcessorCpuTimes{0, 0};
    // Null tells the next CPU measurement to seed both time slots again instead of comparing
    // against a reading from before the stop.
    rm->olderCpuTimes = nullptr;
    // Zeroing also empties the rings, because Walk takes a sample time of 0 as a slot not yet
    // written.
    std::memset(rm->sendSamples, 0, sizeof rm->sendSamples);
    std::memset(rm->recvSamples, 0, sizeof rm->recvSamples);
    rm->sendSampleIndex = rm->recvSampleIndex = 0;
    // State 0 switches a monitor off: Measure neither evaluates it nor advances its counter until
    // the state becomes something else.
    rm->sendState = rm->recvState = 0;
    rm->sendStateStart = rm->sendChangeTime = rm->recvStateStart = rm->recvChangeTime = 0;
}

// The vector holds plain pointers, and the objects behind them belong to the resource manager.
// Each one's string goes before its memory, and the cleared vector remains usable for the next
// run.
void FreeSources(ZelResourceManager *rm)
{
    for (ZelVideoSource **i = rm->videoSources.begin; i != rm->videoSources.end; ++i) {
        ZelStringDestruct(&(*i)->sourceId);
        ZelAllocatorDeallocate(rm->allocator, *i, sizeof(ZelVideoSource));
    }
    ZelVector_ZelVideoSourcePtrClear(&rm->videoSources);
}

// Called at the end of Stop with stateMutex held. The source ids are saved into stoppedSources
// before the constraints that hold them are reset further down.
void Reset(ZelResourceManager *rm)
{
    Locked lock(&rm->mutex);
    // Each source's owner still removes it when it leaves, which may come after this stop.
    for (const ZelVideoSourceConstraints *c = rm->constraints.videoSourceConstraints.begin; c != rm->constraints.videoSourceConstraints.end;
         ++c)
        (void)ZelVector_ZelStringPushBack(&rm->stoppedSources, &c->sourceId);
    ZelVector_ZelVideoSourceConfigClear(&rm->videoSourceConfigs);
    ZelVector_ZelVideoSinkConfigClear(&rm->videoSinkConfigs);
    FreeSources(rm);
    rm->bandwidthChangePending = false;
    rm->lastEntryPoint = 0;
    (void)ZelStringAssignCStr(&rm->mainVideoSourceId, "");
    rm->numVideoSinks = -1;
    ZelResourceConstraintsReset(&rm->constraints);
    for (ZelUint32 &sample : rm->tileSamples) sample = ZelUint32(-1);
    rm->tileSampleIndex = 0;
    rm->tileSamplesReset = true;
    ClearMeasurements(rm);
    // The divisors are recomputed by the next thread before its first cycle. Until then a
    // cpuCycles of 0 keeps Measure from sampling the CPU.
    rm->cpuCycles = rm->cpuCounter = rm->sendCyclesA = rm->sendCyclesB = rm->sendCounter = 0;
    rm->recvCyclesA = rm->recvCyclesB = rm->recvCounter = 0;
}

// The counter is a plain word in the struct, and this atomic view lets the thread advance it while
// others read it without a lock.
std::atomic_ref<ZelUint32> Cycles(ZelResourceManager *rm) { return std::atomic_ref<ZelUint32>(rm->cycleCount); }

// With stateMutex held: a thread that ended the resource manager from inside its own cycle is
// joined here, with the lock released while it finishes (it takes the lock to see it must end).
void JoinSelfStopped(ZelResourceManager *rm)
{
    if (!rm->threadToJoin) return;
    // While the lock is released for the join, this state makes a concurrent Start wait and a
    // concurrent Stop return at once.
    rm->state = ZEL_RESOURCEMANAGERINTERNALSTATE_Stopping;
    ZelMutexUnlock(&rm->stateMutex);
    ZelThreadDestruct(&rm->thread);
    ZelMutexLock(&rm->stateMutex);
    rm->threadToJoin = false;
    rm->state = ZEL_RESOURCEMANAGERINTERNALSTATE_Stopped;
    // Wakes any Start that found the state Stopping and is waiting for it to change.
    ZelConditionNotifyAll(&rm->stateCondition);
}

// Results of one cycle, gathered under the lock and carried out of it by value. The flags tell
// which figures are filled in; the levels are 0 for low, 1 for normal and 2 for high usage.
struct Measured {
    bool cpu = false, send = false, recv = false, report = false;
    ZelUint32 previousCpu = 0, cpu_ = 0;
    ZelUint32 sendUsage = 0, sendAvailable = 0, sendLevel = 1;
    ZelUint32 recvUsage = 0, recvAvailable = 0, recvLevel = 1;
};

// States 1 and 3 run at the fast period, 2 and 4 at the slow one. The result is used as a modulus,
// so a divisor of 0 becomes 1.
ZelUint32 PeriodOf(ZelUint32 state, ZelUint32 a, ZelUint32 b)
{
    if (state == 1 || state == 3) return a != 0 ? a : 1;
    if (state == 2 || state == 4) return b != 0 ? b : 1;
    return 1;
}

// Decides by counters which measurements fall into this cycle and runs them. ThreadMain calls it
// with stateMutex held; the Compute functions lock mutex again, which works because it is
// recursive.
Measured Measure(ZelResourceManager *rm)
{
    Measured m;
    Locked lock(&rm->mutex);
    const ZelUint32 sendPeriod = PeriodOf(rm->sendState, rm->sendCyclesA, rm->sendCyclesB);
    const ZelUint32 recvPeriod = PeriodOf(rm->recvState, rm->recvCyclesA, rm->recvCyclesB);
    // The old counter value is used, so the very first cycle measures. With cpuCycles at 4, turns
    // 0, 4, 8 and so on sample the CPU.
    const ZelUint32 cpuTurn = rm->cpuCounter++;
    if (rm->cpuCycles != 0 && cpuTurn % rm->cpuCycles == 0) m.cpu = ZelResourceManagerComputeCpuUtilization(rm, &m.previousCpu, &m.cpu_);
    // The state is tested first, so the counter stands still while the monitor is off.
    if (rm->sendState != 0 && rm->sendCounter++ % sendPeriod == 0)
        m.send = ZelResourceManagerComputeSendBandwidthUtilization(rm, &m.sendUsage, &m.sendAvailable, &m.sendLevel);
    if (rm->recvState != 0 && rm->recvCounter++ % recvPeriod == 0)
        m.recv = ZelResourceManagerComputeRecvBandwidthUtilization(rm, &m.recvUsage, &m.recvAvailable, &m.recvLevel);
    const ZelUint32 reportTurn = rm->reportCounter++;
    m.report = rm->reportCycles != 0 && reportTurn % rm->reportCycles == 0;
    return m;
}

// Hands what was measured to the update processing, with no lock of the resource manager held.
void Deliver(ZelResourceManager *rm, const Measured &m)
{
    // A cycle in which nothing came due sends no update at all.
    if (!m.cpu && !m.send && !m.recv && !m.report) return;
    ZelResourceManagerUpdate update{};
    // A direction that was not measured reads as normal usage rather than as low, which is what 0
    // would mean.
    update.sendUsageLevel = update.recvUsageLevel = 1;
    ZelVector_ZelUint64Construct(&update.entry, rm->allocator);
    constexpr const char *kFn = "ZelResourceManagerComputeUtilization";
    if (m.cpu) {
        (void)ZelBitSetSet(&update.entry, ZEL_RMUPDATE_CpuUsage);
        update.previousCpuUsage = m.previousCpu;
        update.cpuUsage = m.cpu_;
    }
    if (m.send) {
        static const char *const kLevels[] = {
            "Reporting Send bandwidth measurement change, LOW USAGE, usage: %u, available: %u.",
            "Reporting Send bandwidth measurement change, NORMAL USAGE, usage: %u, available: %u.",
            "Reporting Send bandwidth measurement change, HIGH USAGE, usage: %u, available: %u.",
        };
        // The clamp keeps the index inside the three texts whatever level arrives.
        RM_LOG(ZEL_LOGLEVEL_INFO, zelResourceManagerLogCategory, kFn, kLevels[m.sendLevel > 2 ? 2 : m.sendLevel], m.sendUsage,
               m.sendAvailable);
        (void)ZelBitSetSet(&update.entry, ZEL_RMUPDATE_SendBandwidth);
        update.sendUsage = m.sendUsage;
        update.sendAvailable = m.sendAvailable;
        update.sendUsageLevel = m.sendLevel;
    }
    if (m.recv) {
        if (m.recvLevel == 0)
            RM_LOG(ZEL_LOGLEVEL_INFO, zelResourceManagerLogCategory, kFn,
                   "Reporting Receive bandwidth measurement change, LOW USAGE, usage: %u, available: %u.", m.recvUsage, m.recvAvailable);
        else
            RM_LOG(ZEL_LOGLEVEL_INFO, zelResourceManagerLogCategory, kFn,
                   "Reporting Receive bandwidth measurement change, HIGH USAGE for current config, usage: %u, available: %u.", m.recvUsage,
                   m.recvAvailable);
        (void)ZelBitSetSet(&update.entry, ZEL_RMUPDATE_ReceiveBandwidth);
        update.recvUsage = m.recvUsage;
        update.recvAvailable = m.recvAvailable;
        update.recvUsageLevel = m.recvLevel;
    }
    if (m.report) (void)ZelBitSetSet(&update.entry, ZEL_RMUPDATE_PeriodicReport);
    // A processing function set on the object replaces the default one.
    ZelResourceManagerProcessUpdateFn process = rm->processUpdate != nullptr ? rm->processUpdate : ZelResourceManagerProcessUpdate;
    // The bit set inside the update is destroyed right after this call, so a receiver that wants
    // to keep it must make its own copy.
    process(rm, &update);
    ZelVector_ZelUint64Destruct(&update.entry);
}

// Holds stateMutex while it looks at the state and measures, and gives it up for delivery and
// sleep, so Stop can step in at either point.
ZelInt32 ThreadMain(ZelThread *, void *data)
{
    auto *rm = static_cast<ZelResourceManager *>(data);
    ZelResourceManagerPrepareCycles_(rm);
    // Taken once per thread: a period changed while the thread runs does not alter the sleep until
    // the next Start.
    const ZelTime cycle = ZelTime(ZelResourceManagerGetCycleLength(&rm->parameters)) * kMs;
    // Start still holds this lock while it launches the thread, so the first look at the state
    // happens after Start has settled it.
    ZelMutexLock(&rm->stateMutex);
    while (rm->state == ZEL_RESOURCEMANAGERINTERNALSTATE_Running) {
        const Measured m = Measure(rm);
        // The owner may end the call from inside a notification: no lock of ours is held then.
        ZelMutexUnlock(&rm->stateMutex);
        Deliver(rm, m);
        // Counted after the delivery, so a reader who sees the count rise knows that cycle's
        // update has been processed.
        Cycles(rm).fetch_add(1, std::memory_order_acq_rel);
        (void)ZelInterruptableSleeperSleep(&rm->sleeper, cycle);
        // Stop wakes the sleeper, so after a stop this is reached early and the loop condition
        // then sees the changed state.
        ZelMutexLock(&rm->stateMutex);
    }
    ZelMutexUnlock(&rm->stateMutex);
    return 0;
}

// Figures ending in 1 belong to the headroom window, those ending in 2 to the overload window. The
// sums are 64 bits wide because a few 32-bit rates can exceed 32 bits.
struct Window {
    ZelUint32 count1 = 0, count2 = 0, headroom = 0;
    ZelUint64 usage1 = 0, available1 = 0, usage2 = 0, available2 = 0;
};

// The samples younger than each window, newest first, as far as the ring holds written ones.
Window Walk(const ZelResourceManagerBandwidthSample *ring, ZelUint32 next, ZelUint32 headroomWindow, ZelUint32 overloadWindow,
            bool stopAtUnknown)
{
    Window w;
    const ZelInt64 longest = headroomWindow > overloadWindow ? headroomWindow : overloadWindow;
    ZelUint32 i = next;
    // Bounded by the ring size, so a full ring of recent samples is visited once and not circled
    // forever.
    for (ZelUint32 walked = 0; walked < ZEL_RESOURCEMANAGER_BandwidthSamples; ++walked) {
        // Adding the size less one steps back without going below zero: from index 0 it lands on
        // the last slot.
        i = (i + ZEL_RESOURCEMANAGER_BandwidthSamples - 1) % ZEL_RESOURCEMANAGER_BandwidthSamples;
        const ZelResourceManagerBandwidthSample &s = ring[i];
        // With stopAtUnknown, a sample of unknown available bandwidth ends the walk, and older
        // samples behind it are not used either.
        if (s.time == 0 || (stopAtUnknown && s.available == 0xFFFFFFFFu)) break;
        const ZelInt64 age = ElapsedMs(s.time);
        // Samples are visited from newest to oldest, so once one is too old for the longer window
        // the rest are too.
        if (age > longest) break;
        if (age < ZelInt64(headroomWindow)) {
            ++w.count1;
            w.usage1 += s.usage;
            w.available1 += s.available;
            // Adds 1 for a sample with headroom, so headroom equal to count1 means that all
            // samples in the window have it.
            w.headroom += ZelResourceManagerSampleHasHeadroom(s.available, s.usage);
        }
        if (age < ZelInt64(overloadWindow)) {
            ++w.count2;
            w.usage2 += s.usage;
            w.available2 += s.available;
        }
    }
    return w;
}

// The timing of one monitor before it measures; false when this evaluation does not measure.
bool MonitorDue(ZelUint32 *state, ZelTime stateStart, ZelTime changeTime, const ZelResourceManagerMonitorParameters &p,
                ZelUint32 *headroomWindow, ZelUint32 *overloadWindow)
{
    // 1 measures with the fast window, 2 with the slow windows, 3 and 4 are the pauses after a
    // change found in 1 and 2. A pause that is over returns to its measuring state and measures in
    // the same call.
    switch (*state) {
    case 1:
        // This evaluation still uses the fast window; the slow ones apply from the next. The start
        // time is not moved when a pause ends, so state 1 may then last for a single evaluation.
        if (ElapsedMs(stateStart) > ZelInt64(p.fastPhaseTime)) *state = 2;
        *headroomWindow = *overloadWindow = p.fastWindow;
        return true;
    case 2:
        *headroomWindow = p.slowHeadroomWindow;
        *overloadWindow = p.slowOverloadWindow;
        return true;
    case 3:
        // Gives senders time to react to the last change before the bandwidth is judged again.
        if (ElapsedMs(changeTime) <= ZelInt64(p.fastHold)) return false;
        *state = 1;
        *headroomWindow = *overloadWindow = p.fastWindow;
        return true;
    case 4:
        if (ElapsedMs(changeTime) <= ZelInt64(p.slowHold)) return false;
        *state = 2;
        *headroomWindow = p.slowHeadroomWindow;
        *overloadWindow = p.slowOverloadWindow;
        return true;
    default: return false;
    }
}

// The narrowing loses nothing, as the values passed in are averages of 32-bit samples.
void Yield(ZelUint32 *usage, ZelUint32 *available, ZelUint32 *level, ZelUint32 l, ZelUint64 u, ZelUint64 a)
{
    *level = l;
    *usage = ZelUint32(u);
    *available = ZelUint32(a);
}

// A monitor's evaluation: its timing, then the walk; false when it does not measure now or its
// windows hold fewer than two samples each.
bool Measure(ZelUint32 *state, ZelTime stateStart, ZelTime changeTime, const ZelResourceManagerMonitorParameters &p,
             const ZelResourceManagerBandwidthSample *ring, ZelUint32 next, bool stopAtUnknown, Window *w)
{
    ZelUint32 headroomWindow = 0, overloadWindow = 0;
    // May move the state on, and that move stands even if too few samples make this function
    // return false.
    if (!MonitorDue(state, stateStart, changeTime, p, &headroomWindow, &overloadWindow)) return false;
    *w = Walk(ring, next, headroomWindow, overloadWindow, stopAtUnknown);
    // Besides asking for more than a single reading, this guarantees the callers nonzero counts to
    // divide by.
    return w->count1 >= 2 && w->count2 >= 2;
}

// The member pointer picks which session query to add up. Callers hold mutex. Source types other
// than the three listed do not enter the sum.
ZelUint32 SumOver(ZelResourceManager *rm, ZelUint32 (*const ZelResourceManagerSessionQueries::*slot)(void *, ZelSourceType))
{
    const ZelResourceManagerSessionQueries *q = rm->queries;
    // Without the query the sum is 0, which makes the send thresholds built on it 0 as well.
    if (q == nullptr || q->*slot == nullptr) return 0;
    ZelUint32 sum = 0;
    for (ZelSourceType t : {ZEL_SOURCETYPE_InteractiveAudio, ZEL_SOURCETYPE_InteractiveVideo, ZEL_SOURCETYPE_NoninteractiveVideo})
        sum += (q->*slot)(rm->queriesData, t);
    return sum;
}

// The source whose sender is furthest from its encoder's nominal rate in the direction of the
// change becomes the one a bandwidth step moves.
void ChooseMainVideoSource(ZelResourceManager *rm, bool high)
{
    const ZelResourceManagerSessionQueries *q = rm->queries;
    if (q == nullptr || q->senderTargetBitRate == nullptr || q->senderNominalBitRate == nullptr) return;
    // Starting at 0 means a source qualifies only if its rate lies strictly on the side of the
    // change. On a tie the earlier one stays, and if none qualifies the main source is left as it
    // was.
    ZelInt64 best = 0;
    const ZelVector_ZelVideoSourceConstraints &v = rm->constraints.videoSourceConstraints;
    for (const ZelVideoSourceConstraints *c = v.begin; c != v.end; ++c) {
        if (ZelResourceManagerGetSourceType(rm, &c->sourceId) != ZEL_SOURCETYPE_InteractiveVideo) continue;
        const ZelUint32 target = q->senderTargetBitRate(rm->queriesData, &c->sourceId);
        const ZelUint32 nominal = q->senderNominalBitRate(rm->queriesData, &c->sourceId);
        // A rate of 0 gives nothing to compare, and counting it would make that source look
        // furthest off.
        if (target == 0 || nominal == 0) continue;
        // Signed and 64 bits wide, so a target below nominal becomes negative instead of wrapping.
        // On high usage, target 300,000 against nominal 500,000 gives -200,000 and wins over
        // 900,000 against 1,000,000 with -100,000.
        const ZelInt64 d = ZelInt64(target) - ZelInt64(nominal);
        if (high ? d < best : d > best) {
            best = d;
            (void)ZelStringAssign(&rm->mainVideoSourceId, &c->sourceId);
        }
    }
}

} // namespace

extern "C" {

// Builds the parts in order and undoes them in reverse when one fails, returning null. The object
// comes out stopped, with both monitors off; no thread exists until Start.
ZelResourceManager *ZelResourceManagerConstruct(ZelResourceManager *rm, ZelBool enabled, const ZelResourceManagerParameters *parameters,
                                                const ZelResourceConstraints *constraints, struct ZelClientMediaSession *,
                                                ZelAllocator *allocator)
{
    // Starts all fields at zero, which the session queries, the update function and the join flag
    // rely on to read as unset.
    std::memset(static_cast<void *>(rm), 0, sizeof *rm);
    rm->allocator = allocator;
    if (ZelInterruptableSleeperConstruct(&rm->sleeper) == nullptr) return nullptr;
    rm->state = ZEL_RESOURCEMANAGERINTERNALSTATE_Stopped;
    // Records how far construction got: 3 means mutex exists, 4 stateMutex, 5 the condition and 6
    // the constraints. undo destroys just those and the sleeper.
    int made = 1;
    auto undo = [&]() -> ZelResourceManager * {
        if (made >= 6) ZelResourceConstraintsDestruct(&rm->constraints);
        if (made >= 5) ZelConditionDestruct(&rm->stateCondition);
        if (made >= 4) ZelMutexDestruct(&rm->stateMutex);
        if (made >= 3) ZelMutexDestruct(&rm->mutex);
        ZelInterruptableSleeperDestruct(&rm->sleeper);
        return nullptr;
    };
    // Recursive because Measure and the Compute functions it calls both lock it on the same
    // thread.
    if (ZelMutexConstruct(&rm->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return undo();
    made = 3;
    if (ZelMutexConstruct(&rm->stateMutex, ZEL_MUTEX_TYPE_DEFAULT) == nullptr) return undo();
    made = 4;
    if (ZelConditionConstruct(&rm->stateCondition, &rm->stateMutex) == nullptr) return undo();
    made = 5;
    if (parameters != nullptr) rm->parameters = *parameters;
    else ZelResourceManagerParametersConstructDefault(&rm->parameters);
    // Default constraints are built from the parameters stored just above, so those have to be in
    // place first.
    if ((constraints != nullptr ? ZelResourceConstraintsConstructCopy(&rm->constraints, constraints)
                                : ZelResourceConstraintsConstruct(&rm->constraints, &rm->parameters, allocator)) == nullptr)
        return undo();
    made = 6;
    ZelVector_ZelVideoSourceConfigConstruct(&rm->videoSourceConfigs, allocator);
    ZelVector_ZelVideoSinkConfigConstruct(&rm->videoSinkConfigs, allocator);
    ZelVector_ZelVideoSourcePtrConstruct(&rm->videoSources, allocator);
    rm->numVideoSinks = -1;
    if (ZelStringConstructDefault(&rm->mainVideoSourceId, allocator) == nullptr) {
        ZelVector_ZelVideoSourceConfigDestruct(&rm->videoSourceConfigs);
        return undo();
    }
    ZelVector_ZelStringConstruct(&rm->stoppedSources, allocator);
    rm->processorInfo = ZelProcessorGetInfo();
    // Replaces whatever processor record came along with copied constraints, so the scores
    // describe the machine this runs on.
    rm->constraints.processorInfo = rm->processorInfo;
    rm->enabled = enabled;
    ClearMeasurements(rm);
    for (ZelUint32 &sample : rm->tileSamples) sample = 100;
    rm->tileSamplesReset = true;
    return rm;
}

// Must not be called on the resource manager's own thread, because it waits for that thread to
// end.
void ZelResourceManagerDestruct(ZelResourceManager *rm)
{
    (void)ZelResourceManagerStop(rm);
    ZelMutexLock(&rm->stateMutex);
    // Stop returns at once if the thread had already stopped itself from a notification. That
    // thread may still be finishing its cycle, so it is joined before anything it uses is
    // destroyed.
    JoinSelfStopped(rm);
    ZelMutexUnlock(&rm->stateMutex);
    ZelStringDestruct(&rm->mainVideoSourceId);
    ZelVector_ZelStringDestruct(&rm->stoppedSources);
    FreeSources(rm);
    ZelVector_ZelVideoSourcePtrDestruct(&rm->videoSources);
    ZelVector_ZelVideoSinkConfigDestruct(&rm->videoSinkConfigs);
    ZelVector_ZelVideoSourceConfigDestruct(&rm->videoSourceConfigs);
    ZelResourceConstraintsDestruct(&rm->constraints);
    ZelConditionDestruct(&rm->stateCondition);
    ZelMutexDestruct(&rm->stateMutex);
    ZelMutexDestruct(&rm->mutex);
    ZelInterruptableSleeperDestruct(&rm->sleeper);
}

// Returns true if the thread runs already or could be started. It waits while another caller is
// still joining the previous thread.
ZelBool ZelResourceManagerStart(ZelResourceManager *rm)
{
    ZelMutexLock(&rm->stateMutex);
    if (ZelThreadGetCurrent() == &rm->thread && rm->state != ZEL_RESOURCEMANAGERINTERNALSTATE_Running) {
        // Its own thread, stopped from inside a notification, cannot start its successor: the
        // thread record is still its own until it ends.
        ZelMutexUnlock(&rm->stateMutex);
        return false;
    }
    for (;;) {
        if (rm->state == ZEL_RESOURCEMANAGERINTERNALSTATE_Running) {
            ZelMutexUnlock(&rm->stateMutex);
            return true;
        }
        if (rm->state != ZEL_RESOURCEMANAGERINTERNALSTATE_Stopping) break;
        // The wait gives up stateMutex, which the stopping caller needs to finish; the loop then
        // looks at the state afresh.
        ZelConditionWait(&rm->stateCondition);
    }
    ZEL_ASSERT_TEXT(rm->state == ZEL_RESOURCEMANAGERINTERNALSTATE_Stopped,
                    "rm->implementation.state == ZEL_RESOURCEMANAGERINTERNALSTATE_Stopped", "ZelResourceManagerStart", kFile);
    JoinSelfStopped(rm);
    // Set before the thread exists, because a thread that finds any other state leaves its loop
    // without a single cycle.
    rm->state = ZEL_RESOURCEMANAGERINTERNALSTATE_Running;
    Cycles(rm).store(0, std::memory_order_release);
    (void)ZelInterruptableSleeperSleep(&rm->sleeper, 0); // a wake meant for the thread before
    // The highest priority is asked for; an unprivileged process cannot raise it, and then the
    // thread runs at the default one.
    bool started = false;
    for (ZelInt priority : {ZelThreadGetPriorityMax(), ZelThreadGetPriorityNormal()}) {
        if (ZelThreadConstruct(&rm->thread, "Resource Manager", priority, 0, ThreadMain, rm) == nullptr) continue;
        if (ZelThreadStart(&rm->thread)) {
            started = true;
            break;
        }
        // The record was constructed but did not start; it is taken down so the next attempt can
        // construct it again in the same place.
        ZelThreadDestruct(&rm->thread);
    }
    if (!started) {
        // Puts back the state set ahead of the attempts, so a later Start can try again.
        rm->state = ZEL_RESOURCEMANAGERINTERNALSTATE_Stopped;
        ZelConditionNotifyAll(&rm->stateCondition);
    }
    ZelMutexUnlock(&rm->stateMutex);
    return started;
}

// Ends the thread and clears the measurements, sources and constraints. Called on the thread
// itself it returns before the thread has ended; from elsewhere it joins the thread first.
ZelBool ZelResourceManagerStop(ZelResourceManager *rm)
{
    ZelMutexLock(&rm->stateMutex);
    // Also taken while another caller is in the middle of stopping, so true does not then mean the
    // thread has ended already.
    if (rm->state != ZEL_RESOURCEMANAGERINTERNALSTATE_Running) {
        ZelMutexUnlock(&rm->stateMutex);
        return true;
    }
    if (ZelThreadGetCurrent() == &rm->thread) {
        // Called from inside one of our own notifications: the thread cannot join itself. It ends
        // when its cycle returns, and the next Start or the destruction joins it.
        rm->state = ZEL_RESOURCEMANAGERINTERNALSTATE_Stopped;
        rm->threadToJoin = true;
        (void)ZelInterruptableSleeperWake(&rm->sleeper); // it ends at its next look, not a cycle later
    } else {
        // Set before the lock is released, so the thread sees it at its next look and a concurrent
        // Start waits instead of reusing the thread record.
        rm->state = ZEL_RESOURCEMANAGERINTERNALSTATE_Stopping;
        ZelMutexUnlock(&rm->stateMutex);
        (void)ZelInterruptableSleeperWake(&rm->sleeper);
        // Joins the thread. The lock must be free here, as the thread takes it once more before it
        // leaves its loop.
        ZelThreadDestruct(&rm->thread);
        ZelMutexLock(&rm->stateMutex);
        ZEL_ASSERT_TEXT(rm->state == ZEL_RESOURCEMANAGERINTERNALSTATE_Stopping,
                        "rm->implementation.state == ZEL_RESOURCEMANAGERINTERNALSTATE_Stopping", "ZelResourceManagerStop", kFile);
        rm->state = ZEL_RESOURCEMANAGERINTERNALSTATE_Stopped;
    }
    // Comes after the join, so no cycle works on the data being cleared. In the self-stopped case
    // the thread is inside Deliver, which works on its own copy of the measurements.
    Reset(rm);
    ZelConditionNotifyAll(&rm->stateCondition);
    ZelMutexUnlock(&rm->stateMutex);
    return true;
}

ZelInt32 ZelResourceManagerGetState(ZelResourceManager *rm)
{
    ZelMutexLock(&rm->stateMutex);
    const ZelInt32 state = rm->state;
    ZelMutexUnlock(&rm->stateMutex);
    return state;
}

// The acquire load pairs with the increment in the thread: a reader that sees a count also sees
// what was written before it.
ZelUint32 ZelResourceManagerGetCycleCount(ZelResourceManager *rm) { return Cycles(rm).load(std::memory_order_acquire); }

// Finds the longest sleep, in milliseconds, of which all periods are whole multiples. The 1000 in
// the list is the report period and also caps the result.
ZelUint32 ZelResourceManagerGetCycleLength(const ZelResourceManagerParameters *p)
{
    const ZelUint32 periods[] = {p->cpuSamplePeriod,       p->sendMonitor.fastPeriod,    p->sendMonitor.slowPeriod,
                                 p->receiveMonitor.fastPeriod, p->receiveMonitor.slowPeriod, 1000};
    // Zero periods are passed over here, and below they divide evenly by any number, so they do
    // not influence the result.
    ZelUint32 smallest = 1000;
    for (ZelUint32 v : periods)
        if (v != 0 && v < smallest) smallest = v;
    // Tries downward from the smallest period, so the first hit is the largest common divisor. For
    // 400 and 1000 it stops at 200; for 333 and 1000 nothing fits and the cycle is 1 ms.
    for (ZelUint32 n = smallest; n > 1; --n) {
        bool divides = true;
        for (ZelUint32 v : periods) divides = divides && v % n == 0;
        if (divides) return n;
    }
    return 1;
}

void ZelResourceManagerPrepareCycles_(ZelResourceManager *rm)
{
    Locked lock(&rm->mutex);
    const ZelResourceManagerParameters &p = rm->parameters;
    const ZelUint32 n = ZelResourceManagerGetCycleLength(&p);
    // The cycle length divides each period, so nothing is lost: a period of 1000 ms with cycles of
    // 250 ms gives 4.
    rm->cpuCycles = p.cpuSamplePeriod / n;
    rm->sendCyclesA = p.sendMonitor.fastPeriod / n;
    rm->sendCyclesB = p.sendMonitor.slowPeriod / n;
    rm->recvCyclesA = p.receiveMonitor.fastPeriod / n;
    rm->recvCyclesB = p.receiveMonitor.slowPeriod / n;
    rm->reportCycles = 1000 / n;
}

// Runs one cycle on the caller's thread, without the sleep and without raising the cycle count.
// The divisors must have been prepared first, or neither the CPU sample nor the periodic report
// comes due.
void ZelResourceManagerRunCycle_(ZelResourceManager *rm) { Deliver(rm, Measure(rm)); }

void ZelResourceManagerSetSourceHide(ZelResourceManager *, const ZelString *) {}

ZelSourceType ZelResourceManagerGetSourceType(ZelResourceManager *rm, const ZelString *sourceId)
{
    const ZelResourceManagerSessionQueries *q = rm->queries;
    // This value is not the interactive video type, so ChooseMainVideoSource passes over a source
    // whose type cannot be asked.
    if (q == nullptr || q->senderSourceType == nullptr) return ZelSourceType(ZEL_SOURCETYPE_MAX);
    return q->senderSourceType(rm->queriesData, sourceId);
}

// The encode or decode share of the whole processor, without the distribution percentage that the
// two Max functions apply. With score 6000, factor 2970 and an encode share of 40 in 100,
// 17,820,000 / 100 × 40 gives 7,128,000 pixels per second.
ZelUint64 ZelResourceManagerGetCpuPixelRate(ZelResourceManager *rm, ZelBool encode)
{
    const Shares s = ReadShares(rm);
    const ZelUint64 product = ZelUint64(s.score) * Factor(rm, encode);
    // All shares at 0 would mean a division by zero below; the budget is then 0.
    if (s.sum == 0) return 0;
    return FloatToU64(float(encode ? s.encode : s.decode) * 100.0f / float(s.sum) * float(product / 100));
}

ZelUint64 ZelResourceManagerGetMaxEncodePixelRate(ZelResourceManager *rm)
{
    const Shares s = ReadShares(rm);
    if (s.sum == 0) return 0;
    const ZelUint64 product = ZelUint64(s.score) * Factor(rm, true);
    // The distribution is a percentage on top of the share: the 7,128,000 of a 40 in 100 share
    // becomes 3,564,000 at a distribution of 50.
    return FloatToU64(float(s.encode) * 100.0f / float(s.sum) * s.distribution / 100.0f * float(product / 100));
}

ZelUint64 ZelResourceManagerGetMaxDecodePixelRate(ZelResourceManager *rm)
{
    const Shares s = ReadShares(rm);
    if (s.sum == 0) return 0;
    const ZelUint64 product = ZelUint64(s.score) * Factor(rm, false);
    return FloatToU64(float(s.decode) * 100.0f / float(s.sum) * s.distribution / 100.0f * float(product / 100));
}

ZelUint64 ZelResourceManagerGetMaxSendPixelRate(ZelResourceManager *rm)
{
    const Shares s = ReadShares(rm);
    // Widened before multiplying, because 17 times a large 32-bit bit rate does not fit in 32
    // bits.
    return ZelUint64(rm->parameters.pixelsPerBit) * s.maxSend;
}

ZelUint64 ZelResourceManagerGetMaxReceivePixelRate(ZelResourceManager *rm)
{
    const Shares s = ReadShares(rm);
    return ZelUint64(rm->parameters.pixelsPerBit) * s.maxReceive;
}

// Works on a set of constraints alone and takes no lock, so the caller must keep them from
// changing meanwhile. It uses the fixed encode factor and does not ask the session.
ZelUint64 ZelResourceManagerGetIdealEncodePixelRate_(const ZelResourceConstraints *c)
{
    const float distribution = ZelResourceConstraintsGetCpuDistribution(c);
    ZelUint32 split[4];
    ZelResourceConstraintsGetCpuSplit(c, split);
    const ZelUint64 sum = ZelUint64(split[0]) + split[1] + split[2] + split[3];
    if (sum == 0) return 0;
    // Truncated as a whole percentage without leaving floating point: a distribution from outside
    // may be any float.
    const float percent = std::trunc(distribution * (float(split[0]) * 100.0f / float(sum)) / 100.0f);
    const ZelUint64 product = ZelUint64(ScoreOf(c->processorInfo)) * 2970;
    // The whole percentage makes this lower than the maximum encode rate: a share of 40 in 120 at
    // distribution 100 counts as 33, and with score 6000 gives 33 × 178,200 = 5,880,600 instead of
    // 5,940,000.
    return FloatToU64(percent * float(product / 100));
}

// Averages the slots filled so far, so it answers before the window is full. With none filled it
// returns 0, which a caller cannot tell from an idle processor.
ZelUint32 ZelResourceManagerGetCpuUsage(ZelResourceManager *rm)
{
    Locked lock(&rm->mutex);
    const ZelUint32 window = rm->parameters.cpuWindow < ZEL_RESOURCEMANAGER_CpuSamples ? rm->parameters.cpuWindow : ZEL_RESOURCEMANAGER_CpuSamples;
    ZelUint64 sum = 0;
    ZelUint32 count = 0;
    for (ZelUint32 i = 0; i < window; ++i) {
        if (rm->cpuSamples[i] == -1) continue;
        sum += ZelUint32(rm->cpuSamples[i]);
        ++count;
    }
    return count == 0 ? 0 : ZelUint32(sum / count);
}

void ZelResourceManagerAddSendBandwidthSample(ZelResourceManager *rm, ZelUint32 available, ZelUint32 usage)
{
    Locked lock(&rm->mutex);
    // An unknown available rate is stored as 0 and so pulls the send average down. The receive
    // side keeps the marker, at which Walk stops.
    rm->sendSamples[rm->sendSampleIndex] = {usage, available == 0xFFFFFFFFu ? 0u : available, ZelTimeGetCurrentMonotonicTime()};
    // Points to the oldest slot once the ring is full, so the next sample overwrites that one.
    rm->sendSampleIndex = (rm->sendSampleIndex + 1) % ZEL_RESOURCEMANAGER_BandwidthSamples;
}

void ZelResourceManagerAddReceiveBandwidthSample(ZelResourceManager *rm, ZelUint32 available, ZelUint32 usage)
{
    Locked lock(&rm->mutex);
    rm->recvSamples[rm->recvSampleIndex] = {usage, available, ZelTimeGetCurrentMonotonicTime()};
    rm->recvSampleIndex = (rm->recvSampleIndex + 1) % ZEL_RESOURCEMANAGER_BandwidthSamples;
}

ZelBool ZelResourceManagerSampleHasHeadroom(ZelUint32 available, ZelUint32 usage)
{
    // The spare bandwidth must be at least 11 percent of the usage, rounded down: with usage 100,
    // 110 is not enough and 111 is. With no usage, any available bandwidth counts.
    return available > usage && (usage == 0 || ZelUint64(available - usage) * 100 / usage >= 11);
}

// Stores one CPU reading and returns true when the window shows a clear change. The outputs are
// written only in that case.
ZelBool ZelResourceManagerComputeCpuUtilization(ZelResourceManager *rm, ZelUint32 *previous, ZelUint32 *current)
{
    constexpr const char *kFn = "ZelResourceManagerComputeCpuUtilization";
    const ZelInt cat = zelResourceManagerLogCategory;
    Locked lock(&rm->mutex);
    const ZelProcessorInfo *info = rm->processorInfo;
    ZelProcessorCpuTimes sample;
    if (info == nullptr || info->getCpuTimes == nullptr || !info->getCpuTimes(info, &sample, info->timesContext)) return false;
    ZelProcessorCpuTimes *newer;
    // The first reading has nothing to be compared with, so it fills both slots.
    if (rm->olderCpuTimes == nullptr) {
        rm->cpuTimes[0] = rm->cpuTimes[1] = sample;
        rm->olderCpuTimes = &rm->cpuTimes[0];
        newer = &rm->cpuTimes[1];
    } else {
        // The newer sample becomes the older one; the new one takes the other slot.
        ZelProcessorCpuTimes *oldNewer = rm->olderCpuTimes == &rm->cpuTimes[0] ? &rm->cpuTimes[1] : &rm->cpuTimes[0];
        newer = rm->olderCpuTimes;
        *newer = sample;
        rm->olderCpuTimes = oldNewer;
    }
    const ZelUint32 usage = ZelProcessorGetCpuUsage(rm->olderCpuTimes, newer);
    const ZelUint32 window = rm->parameters.cpuWindow < ZEL_RESOURCEMANAGER_CpuSamples ? rm->parameters.cpuWindow : ZEL_RESOURCEMANAGER_CpuSamples;
    // A window of no samples can never be full: there is nothing to decide on.
    if (window == 0) return false;
    // Reduced again in case the window has become smaller since the index was stored.
    const ZelUint32 newest = rm->cpuSampleIndex % window;
    rm->cpuSamples[newest] = ZelInt32(usage);
    rm->cpuSampleIndex = (newest + 1) % window;
    // The reading is stored before this test, so the window is up to date when the silence ends.
    if (rm->cpuTriggerTime != 0) {
        const ZelInt64 elapsed = ElapsedMs(rm->cpuTriggerTime);
        if (elapsed <= ZelInt64(rm->parameters.cpuSilence)) {
            RM_LOG(ZEL_LOGLEVEL_DEBUG, cat, kFn, "Currently in silence duration.  %d msecs remaining.  CPU update not triggered.",
                   int(ZelInt64(rm->parameters.cpuSilence) - elapsed));
            return false;
        }
        rm->cpuTriggerTime = 0;
    }
    ZelUint32 valid = 0, over = 0, under = 0;
    ZelUint64 sum = 0;
    for (ZelUint32 i = 0; i < window; ++i) {
        const ZelInt32 s = rm->cpuSamples[i];
        if (s == -1) continue;
        ++valid;
        sum += ZelUint32(s);
        over += ZelUint32(s) > rm->parameters.cpuHighThreshold;
        under += ZelUint32(s) < rm->parameters.cpuLowThreshold;
    }
    // One empty slot is enough to put off the decision, so a partly filled window after a start
    // cannot trigger.
    if (valid < window) {
        RM_LOG(ZEL_LOGLEVEL_DEBUG, cat, kFn,
               "Not enough valid samples.  Number of samples: %d, Number of valid samples: %d.  CPU update not triggered.", int(window),
               int(valid));
        return false;
    }
    const ZelUint32 average = ZelUint32(sum / window);
    // The first full window has no predecessor, so its own average serves as the previous value.
    if (rm->cpuUsage == -1) rm->cpuUsage = ZelInt32(average);
    bool changed = false;
    // All samples must agree. With a window of 50 and a high threshold of 90, 49 samples of 95 and
    // one of 90 do not trigger, whatever the average.
    if (over == window || under == window) {
        RM_LOG(ZEL_LOGLEVEL_DEBUG, cat, kFn,
               "Number of Samples over threshold: %d, Number of Samples Under Threshold: %d, Number of Cpu Samples: %d.  CPU update "
               "triggered.",
               int(over), int(under), int(window));
        RM_LOG(ZEL_LOGLEVEL_INFO, cat, kFn, "Reporting CPU usage change, Prev: %u, Curr: %u. numSamples=%u, curIndex=%u, nextIndex=%u",
               ZelUint32(rm->cpuUsage), average, window, newest - window, rm->cpuSampleIndex);
        rm->cpuTriggerTime = ZelTimeGetCurrentMonotonicTime();
        *previous = ZelUint32(rm->cpuUsage);
        *current = average;
        changed = true;
    } else {
        RM_LOG(ZEL_LOGLEVEL_DEBUG, cat, kFn,
               "Number of Samples over threshold: %d, Number of Samples Under Threshold: %d, Number of Cpu Samples: %d.  CPU update not "
               "triggered.",
               int(over), int(under), int(window));
    }
    // Updated on each full evaluation, so the previous value in a report is the average of the
    // last evaluation and not that of the last report.
    rm->cpuUsage = ZelInt32(average);
    return changed;
}

// Returns true for normal usage too, so the caller gets a figure each time the monitor measures
// with enough samples. Low and high usage also pick the main video source and start a pause.
ZelBool ZelResourceManagerComputeSendBandwidthUtilization(ZelResourceManager *rm, ZelUint32 *usage, ZelUint32 *available, ZelUint32 *level)
{
    Locked lock(&rm->mutex);
    Window w;
    if (!Measure(&rm->sendState, rm->sendStateStart, rm->sendChangeTime, rm->parameters.sendMonitor, rm->sendSamples, rm->sendSampleIndex,
                 false, &w))
        return false;
    const ZelUint64 nominal = SumOver(rm, &ZelResourceManagerSessionQueries::nominalBitRateSum);
    const ZelUint64 preferred = SumOver(rm, &ZelResourceManagerSessionQueries::preferredBitRateSum);
    // With a nominal sum of 1,000,000 the threshold is 600,000. Given a preferred sum of
    // 1,500,000, low usage needs an available average above (7 × 1,500,000 + 600,000) / 8 =
    // 1,387,500, and headroom in each sample.
    const ZelUint64 threshold = nominal * 60 / 100;
    const ZelUint64 available2 = w.available2 / w.count2, usage2 = w.usage2 / w.count2;
    const ZelUint64 available1 = w.available1 / w.count1, usage1 = w.usage1 / w.count1;
    // Tested first, so overload wins over headroom. Both conditions are needed: available 500,000
    // with usage 550,000 is high usage, while with usage 400,000 it is not.
    if (available2 < threshold && available2 < usage2) {
        Yield(usage, available, level, 2, usage2, available2);
    } else if (w.headroom == w.count1 && available1 > (7 * preferred + threshold) / 8) {
        Yield(usage, available, level, 0, usage1, available1);
    } else {
        Yield(usage, available, level, 1, usage1, available1); // NORMAL changes no state
        // Leaves before the pause is set, so the monitor measures again at its next turn.
        return true;
    }
    ChooseMainVideoSource(rm, *level == 2);
    // MonitorDue has left the state at 1 or 2 by now, and each goes to its own pause, from which
    // it comes back to the same pace.
    rm->sendState = rm->sendState == 1 ? 3 : 4;
    rm->sendChangeTime = ZelTimeGetCurrentMonotonicTime();
    return true;
}

// Differs from the send side in three ways: an unknown available rate cuts the windows short, no
// nominal rate enters the decision, and a normal result starts a pause as well.
ZelBool ZelResourceManagerComputeRecvBandwidthUtilization(ZelResourceManager *rm, ZelUint32 *usage, ZelUint32 *available, ZelUint32 *level)
{
    Locked lock(&rm->mutex);
    Window w;
    if (!Measure(&rm->recvState, rm->recvStateStart, rm->recvChangeTime, rm->parameters.receiveMonitor, rm->recvSamples, rm->recvSampleIndex,
                 true, &w))
        return false;
    const ZelUint64 available2 = w.available2 / w.count2, usage2 = w.usage2 / w.count2;
    // Overload is judged on the averages of its own window; otherwise the headroom window decides,
    // and a single sample without headroom turns low usage into normal.
    if (available2 < usage2) Yield(usage, available, level, 2, usage2, available2);
    else Yield(usage, available, level, w.headroom == w.count1 ? 0 : 1, w.usage1 / w.count1, w.available1 / w.count1);
    if (*available == 117039) {
        const ZelResourceManagerSessionQueries *q = rm->queries;
        const int aba = q != nullptr && q->abaEstimate != nullptr ? int(q->abaEstimate(rm->queriesData)) : -1;
        RM_LOG(ZEL_LOGLEVEL_WARNING, zelResourceManagerLogCategory, "ZelResourceManagerComputeRecvBandwidthUtilization",
               "Magic Number Detected, Currect AbaBitrate %d", aba);
    }
    rm->recvState = rm->recvState == 1 ? 3 : 4;
    rm->recvChangeTime = ZelTimeGetCurrentMonotonicTime();
    return true;
}

ZelBool ZelResourceManagerInitialize(void) { return gRmModule.Initialize(); }

void ZelResourceManagerUninitialize(void) { gRmModule.Uninitialize(); }

} // extern "C"
