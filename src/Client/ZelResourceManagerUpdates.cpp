// One update of the resource manager: processor usage moves the processor share down or up, a
// send-bandwidth result steps the main camera along its operating points, a receive result moves
// the receive limit, show parameters move preferences and tradeoffs, and pacing replaces a
// source's operating point; then what changed is solved again and applied.
#include <cmath>
#include <new>
#include <cstring>

#include "Client/ZelResourceManager.h"
#include "Client/ZelResourceManagerDecisionsInternal.h"
#include "Os/ZelLog.h"

using namespace zel::rm;

namespace {

// The processor, send and receive steps log under this one name too, so their lines all read as
// coming from the update entry point.
constexpr const char *kFn = "ZelResourceManagerProcessUpdate";

// Picks the fallback operating points for a source without capabilities of its own. The shape is
// tested by cross-multiplying in 64 bits, so no division rounds it: 640 by 480 gives 1920 on both
// sides and takes the 4:3 list. A missing aspect, or one that is neither 4:3 nor square, falls to
// the 16:9 list.
const ZelVector_ZelVideoSourceCapabilityOperatingPoint *DefaultListOf(const ZelResourceConstraints &set, const ZelVideoSourceConstraints &c)
{
    ZelUint32 aw, ah;
    if (ZelVideoSourceConstraintsGetU32(&c, &c.frameAspectWidth, ZEL_VSC_FrameAspect, &aw) &&
        ZelVideoSourceConstraintsGetU32(&c, &c.frameAspectHeight, ZEL_VSC_FrameAspect, &ah)) {
        if (ZelUint64(aw) * 3 == ZelUint64(ah) * 4) return &set.operatingPoints4x3;
        if (aw == ah && aw != 0) return &set.operatingPoints1x1;
    }
    return &set.operatingPoints16x9;
}

// Only edits the dynamic processor share in the live constraints and reports whether a new solve
// is due; the solving is left to the caller, after the receive and show steps have made their
// edits too.
bool ProcessorStep(ZelResourceManager *rm, const ZelResourceManagerUpdate &u)
{
    Locked lock(&rm->mutex);
    const ZelResourceManagerParameters &p = rm->parameters;
    // Read once, before either branch writes, so both tests and both log lines work from the share
    // as it stood when the update arrived.
    const float e = EffectiveDistributionOrZero(rm->constraints);
    const ZelInt cat = zelResourceManagerUpdatesLogCategory;
    bool changed = false;
    if (u.cpuUsage > p.cpuHighThreshold) {
        RM_LOG(ZEL_LOGLEVEL_INFO, cat, kFn, "Cpu Update, attempting to decrease, cpu usage: %d, cpu distribution: %f", int(u.cpuUsage), double(e));
        // Going down is a multiplication and going up an addition: with a decrease factor of 0.5
        // and a step of 5, a share of 80 falls to 40 and then climbs back through 45 and 50. At or
        // under the minimum, the minimum itself is set.
        SetDynamicDistribution(rm->constraints, e > p.cpuDistributionMin ? p.cpuDistributionDecrease * e : p.cpuDistributionMin);
        changed = true;
    }
    // A share already at 100 is left alone, so an idle processor does not cause a new solve on
    // every update.
    if (e < 100.0f && u.cpuUsage < p.cpuLowThreshold) {
        RM_LOG(ZEL_LOGLEVEL_INFO, cat, kFn, "Cpu Update, attempting to increase, cpu usage: %d, cpu distribution: %f", int(u.cpuUsage), double(e));
        const float up = e + float(p.cpuDistributionStep);
        SetDynamicDistribution(rm->constraints, up < 100.0f ? up : 100.0f);
        changed = true;
    }
    return changed;
}

// The main camera one operating point down (HIGH) or up (LOW).
void SendBandwidthChange(ZelResourceManager *rm, bool down, ZelUint32 available)
{
    // These locals outlive the locked block below: the choice is made under the mutex, while the
    // solve and the fallbacks run after it is released and may read only what was saved here.
    ZelUint32 bitRate = 0;
    Copy *copy = nullptr;
    ZelString mainId;
    if (ZelStringConstructDefault(&mainId, rm->allocator) == nullptr) return;
    // The copy of the constraints has to be built under the lock yet live past that block, so it
    // is placed in raw storage. Nothing destroys it automatically: every return after its
    // construction must run the destructor by hand and also destruct mainId.
    alignas(Copy) unsigned char storage[sizeof(Copy)];
    ZelUint32 w = 0, h = 0;
    ZelUint32 F = 0;
    bool candidateFound = false, pending = false;
    {
        Locked lock(&rm->mutex);
        copy = new (storage) Copy(rm->constraints);
        const ZelResourceManagerParameters &p = rm->parameters;
        bool stop = !copy->ok || ZelVector_ZelVideoSourceConfigEmpty(&rm->videoSourceConfigs);
        // With no main camera named yet, the first video source becomes it, and the choice is kept
        // in the resource manager for later updates.
        if (!stop && ZelStringLength(&rm->mainVideoSourceId) == 0) {
            if (ZelVector_ZelVideoSourcePtrEmpty(&rm->videoSources)) stop = true;
            else (void)ZelStringAssign(&rm->mainVideoSourceId, &(*rm->videoSources.begin)->sourceId);
        }
        const ZelVideoSourceConfig *config = stop ? nullptr : FindConfig(rm->videoSourceConfigs, &rm->mainVideoSourceId);
        // This points into the copy, not into rm->constraints, so the capability written further
        // down constrains only this trial solve.
        ZelVideoSourceConstraints *sc = stop ? nullptr : FindSourceConstraints(copy->c, &rm->mainVideoSourceId);
        pending = rm->bandwidthChangePending;
        if (config != nullptr && sc != nullptr && ZelStringAssign(&mainId, &rm->mainVideoSourceId) != nullptr) {
            w = config->width;
            h = config->height;
            // The current point as pixels and pixels per second, in 64 bits. For example, 1280 by
            // 720 at 30 frames gives px = 921600 and r = 27648000, the figure a candidate must get
            // under or over.
            const ZelUint64 f = FpsOf(config->frameInterval), px = ZelUint64(w) * h, r = px * f;
            ZelInt64 minFi;
            // The shortest allowed interval gives the highest frame rate: 33333333 ns gives 30.
            // The test for a positive interval also guards the division, and without a usable
            // limit the default maximum stands in.
            F = ZelVideoSourceConstraintsGetI64(sc, &sc->minFrameInterval, ZEL_VSC_MinFrameInterval, &minFi) && minFi > 0
                    ? ZelUint32(1000000000LL / minFi)
                    : p.defaultMaxFrameRate;
            ZelVector_ZelVideoSourceCapabilityOperatingPoint candidates;
            ZelVector_ZelVideoSourceCapabilityOperatingPointConstruct(&candidates, rm->allocator);
            if (ZelBitSetTest(&sc->presence, ZEL_VSC_Capabilities))
                ZelVideoSourceCapabilitiesGetOperatingPoints(&candidates, &sc->capabilities, p.frameRateStepNumerator, p.frameRateStepDenominator);
            else (void)ZelVector_ZelVideoSourceCapabilityOperatingPointAssign(&candidates, DefaultListOf(copy->c, *sc));
            // Read only where their presence says; set so that the optimiser, inlining across the
            // unity group, sees no use of an unset value.
            ZelUint32 minW = 0, maxW = 0, minH = 0, maxH = 0;
            ZelInt64 lo = 0, hi = 0;
            const bool hasMinW = ZelVideoSourceConstraintsGetU32(sc, &sc->minWidth, ZEL_VSC_MinWidth, &minW);
            const bool hasMaxW = ZelVideoSourceConstraintsGetU32(sc, &sc->maxWidth, ZEL_VSC_MaxWidth, &maxW);
            const bool hasMinH = ZelVideoSourceConstraintsGetU32(sc, &sc->minHeight, ZEL_VSC_MinHeight, &minH);
            const bool hasMaxH = ZelVideoSourceConstraintsGetU32(sc, &sc->maxHeight, ZEL_VSC_MaxHeight, &maxH);
            const bool hasLo = ZelVideoSourceConstraintsGetI64(sc, &sc->minFrameInterval, ZEL_VSC_MinFrameInterval, &lo);
            const bool hasHi = ZelVideoSourceConstraintsGetI64(sc, &sc->maxFrameInterval, ZEL_VSC_MaxFrameInterval, &hi);
            // The frame rate wanted if the picture size stays as it is, derived from the maximum F
            // and the current rate f. Only candidates with the current pixel count are measured
            // against it.
            const float step = down ? ZelResourceManagerGetLowerFrameRateStep_(float(F), float(f)) : ZelResourceManagerGetUpperFrameRateStep_(float(F), float(f));
            // Ranking of a candidate, compared field by field with the smaller value winning. A
            // candidate with a different pixel count (same = 0) beats one with the current count
            // (same = 1), then the nearest pixel count wins, then the closest rate.
            struct Key {
                int same;
                ZelUint64 pixels;
                float rate;
            } best{};
            const ZelVideoSourceCapabilityOperatingPoint *chosen = nullptr;
            for (const ZelVideoSourceCapabilityOperatingPoint *c = candidates.begin; c != candidates.end; ++c) {
                // The point in use is no step at all, so it is never a candidate.
                if (c->width == w && c->height == h && c->frameInterval == config->frameInterval) continue;
                // A limit counts only if its presence flag was set. The last test drops intervals
                // of zero or less, which must happen before the division that computes fc.
                if ((hasMaxW && c->width > maxW) || (hasMinW && c->width < minW) || (hasMaxH && c->height > maxH) || (hasMinH && c->height < minH) ||
                    (hasLo && c->frameInterval < lo) || (hasHi && c->frameInterval > hi) || c->frameInterval <= 0)
                    continue;
                const ZelUint64 pc = ZelUint64(c->width) * c->height;
                const float fc = 1000000000.0f / float(c->frameInterval), rc = float(pc) * fc;
                Key key;
                if (down) {
                    // A step down may not add pixels and must strictly lower the pixel rate, so a
                    // smaller picture at a much higher frame rate is refused.
                    if (pc > px || !(rc < float(r))) continue;
                    if (pc == px) {
                        // At an unchanged pixel count only a rate within one frame per second of
                        // the computed step is accepted, which keeps the change to a single step.
                        if (std::fabs(fc - step) > 1.0f) continue;
                        key = {1, px - pc, std::fabs(fc - step)};
                    } else {
                        // From 1280 by 720 at 30, a 640 by 360 point at 30 gets {0, 691200, 0} and
                        // a 1280 by 720 point at the step rate gets {1, 0, 0}, so the smaller
                        // picture wins. The rate takes no part here, so among equal sizes the
                        // first in the list stays.
                        key = {0, px - pc, 0.0f};
                    }
                } else {
                    if (pc < px || !(rc > float(r))) continue;
                    if (pc == px) {
                        if (std::fabs(step - fc) > 1.0f) continue;
                        key = {1, 0, std::fabs(step - fc)};
                    } else {
                        // Going up, equal sizes are separated by closeness to the present rate.
                        // From 640 by 360 at 30, both 960 by 540 at 15 and at 30 raise the pixel
                        // rate, and the one at 30 wins with a distance of 0.
                        key = {0, pc - px, std::fabs(fc - float(f))};
                    }
                }
                // Strict comparisons throughout, so a full tie keeps the earlier candidate and the
                // result depends on list order.
                const bool better = chosen == nullptr || key.same < best.same || (key.same == best.same && key.pixels < best.pixels) ||
                                    (key.same == best.same && key.pixels == best.pixels && key.rate < best.rate);
                if (better) {
                    chosen = c;
                    best = key;
                }
            }
            if (chosen != nullptr) {
                candidateFound = true;
                // The values are taken out here because chosen points into candidates, which is
                // destructed before this block ends.
                const ZelUint32 wc = chosen->width, hc = chosen->height;
                const ZelInt64 interval = chosen->frameInterval;
                ZelVector_ZelTimeRange ranges;
                ZelVector_ZelTimeRangeConstruct(&ranges, rm->allocator);
                // A range whose two ends are equal pins the copy's main camera to exactly the
                // chosen size and interval, so the solver has no other point to pick for it.
                const ZelTimeRange range = {interval, interval};
                ZelVideoSourceCapability capability;
                // The capability is constructed only after the range went in, and destructed only
                // if it was constructed. On failure the copy keeps the capabilities it had.
                bool made = ZelVector_ZelTimeRangePushBack(&ranges, &range) && ZelVideoSourceCapabilityConstruct(&capability, wc, hc, &ranges) != nullptr;
                if (made) {
                    ZelVector_ZelVideoSourceCapabilityClear(&sc->capabilities);
                    (void)ZelVector_ZelVideoSourceCapabilityPushBack(&sc->capabilities, &capability);
                    ZelVideoSourceCapabilityDestruct(&capability);
                    (void)ZelBitSetSet(&sc->presence, ZEL_VSC_Capabilities);
                }
                ZelVector_ZelTimeRangeDestruct(&ranges);
                const ZelUint64 fcInt = FpsOf(interval);
                const ZelUint64 total = ZelResourceManagerComputeTotalPixelRate(rm, &mainId, ZelUint64(wc) * hc * fcInt);
                // Turns the total pixel rate into bits with a tenth of headroom: 27648000 pixels
                // per second at 10 pixels per bit gives about 3041280. A pixelsPerBit of 0 yields
                // 0 instead of a division by zero.
                const double wide = p.pixelsPerBit == 0 ? 0.0 : double(total) * 1.1 / double(p.pixelsPerBit);
                // Capped before the cast, because converting a double that does not fit in 32 bits
                // is undefined.
                bitRate = wide >= 4294967295.0 ? 0xFFFFFFFFu : ZelUint32(wide);
                SetDynamicSendBitRate(copy->c, bitRate);
            }
            ZelVector_ZelVideoSourceCapabilityOperatingPointDestruct(&candidates);
        } else {
            // Reached when the copy failed, when there is no configuration or constraint for the
            // main camera, or when its id could not be copied. Nothing can be stepped then.
            stop = true;
        }
        if (stop) {
            copy->~Copy();
            ZelStringDestruct(&mainId);
            return;
        }
    }
    const ZelResourceManagerParameters &p = rm->parameters;
    // The bit rate for a plain reconfiguration when no step could be made. Going down it is the
    // measured available rate; going up it is the larger of that and what the current size at the
    // maximum frame rate F would need.
    auto fallbackRate = [&](double factor) {
        if (down) return available;
        const ZelUint64 total = ZelResourceManagerComputeTotalPixelRate(rm, &mainId, ZelUint64(w) * h * F);
        const double wide = p.pixelsPerBit == 0 ? 0.0 : double(total) * factor / double(p.pixelsPerBit);
        const ZelUint32 rate = wide >= 4294967295.0 ? 0xFFFFFFFFu : ZelUint32(wide);
        return rate > available ? rate : available;
    };
    // With no point to step to, there is work only if a bandwidth change was still pending. The
    // reconfiguration locks the mutex itself, so it runs before the lock that clears the flag.
    if (!candidateFound) {
        if (pending) {
            ZelResourceManagerProcessResourceConstraintsReconfigureCapability(rm, fallbackRate(1.0));
            Locked lock(&rm->mutex);
            rm->bandwidthChangePending = false;
        }
        copy->~Copy();
        ZelStringDestruct(&mainId);
        return;
    }
    Result result(rm->allocator);
    ZelResourceManagerLogResourceConstraints(&copy->c, &p);
    // Solved on the private copy with the mutex released, so a failed attempt leaves the live
    // constraints as they were.
    const bool solved = ZelResourceManagerProcessConstraints(&copy->c, rm, ZEL_RMSUBPROBLEM_Encode, &result.r);
    if (solved) {
        {
            Locked lock(&rm->mutex);
            // Only the bit rate is carried back. The pinned capability stays in the copy, so later
            // solves still see everything the camera can do.
            SetDynamicSendBitRate(rm->constraints, bitRate);
            rm->lastEntryPoint = 7;
        }
        (void)ZelResourceManagerUpdateSourceConfiguration(rm, &result.r, false, true);
        ZelResourceManagerRequestPaceUpdate(rm, &result.r);
    } else if (pending) {
        ZelResourceManagerProcessResourceConstraintsReconfigureCapability(rm, fallbackRate(1.1));
        Locked lock(&rm->mutex);
        rm->bandwidthChangePending = false;
    }
    copy->~Copy();
    ZelStringDestruct(&mainId);
}

// Level 2 steps the main camera down and level 0 steps it up; any other value counts as steady.
// The step solves and applies its own result, which is why nothing is returned for the caller's
// later solve.
void SendStep(ZelResourceManager *rm, const ZelResourceManagerUpdate &u)
{
    const ZelInt cat = zelResourceManagerUpdatesLogCategory;
    if (u.sendUsageLevel == 0 || u.sendUsageLevel == 2) {
        const bool down = u.sendUsageLevel == 2;
        {
            Locked lock(&rm->mutex);
            rm->sendBandwidthUsageLevel = u.sendUsageLevel;
        }
        RM_LOG(ZEL_LOGLEVEL_INFO, cat, kFn,
               down ? "Bandwidth update attempt decrease, send bandwidth usage: %d, send bandwidth available: %d"
                    : "Bandwidth update attempt increase, send bandwidth usage: %d, send bandwidth available: %d",
               int(u.sendUsage), int(u.sendAvailable));
        SendBandwidthChange(rm, down, u.sendAvailable);
        return;
    }
    bool reconfigure = false;
    {
        Locked lock(&rm->mutex);
        // The first steady update after a high or low one only starts the clock, so each swing
        // away from steady restarts the wait.
        if (rm->sendBandwidthUsageLevel != 1) {
            rm->sendBandwidthUsageLevel = 1;
            rm->steadyStateStart = ZelTimeGetCurrentMonotonicTime();
        } else if (rm->bandwidthChangePending &&
                   ZelTimeGetCurrentMonotonicTime() - rm->steadyStateStart > ZelTime(rm->parameters.steadyStateTime) * 1000000) {
            // Cleared while still locked, so one pending change leads to one reconfiguration
            // however many steady updates follow.
            rm->bandwidthChangePending = false;
            reconfigure = true;
        }
    }
    // Done after the lock is released, because the reconfiguration takes the same mutex.
    if (reconfigure) {
        RM_LOG(ZEL_LOGLEVEL_INFO, cat, kFn, "Bandwidth update attempt steady state, send bandwidth usage: %d, send bandwidth available: %d",
               int(u.sendUsage), int(u.sendAvailable));
        ZelResourceManagerProcessResourceConstraintsReconfigureCapability(rm, u.sendAvailable);
    }
}

// Writes show parameters into the dynamic half of the source's constraints, whose presence bit is
// the one after the named bit. It returns true only if a value was new or different, so repeated
// identical parameters cause no solve.
bool ShowStep(ZelResourceManager *rm, const ZelResourceManagerUpdate &u)
{
    constexpr const char *kShowFn = "ZelResourceManagerSetResourceConstraintsForShowParams";
    if (u.showSourceId == nullptr) return false;
    Locked lock(&rm->mutex);
    ZelVideoSourceConstraints *c = FindSourceConstraints(rm->constraints, u.showSourceId);
    if (c == nullptr) return false;
    const ZelSourceShowParameters &s = u.showParameters;
    bool changed = false;
    const ZelInt cat = zelResourceManagerLogCategory;
    if (s.presence & ZEL_SHOWPARAMETERS_Preference) {
        const bool has = ZelBitSetTest(&c->presence, ZEL_VSC_Preference + 1);
        if (!has || c->preference.dynamic != s.preference) {
            (void)ZelBitSetSet(&c->presence, ZEL_VSC_Preference + 1);
            c->preference.dynamic = s.preference;
            RM_LOG(ZEL_LOGLEVEL_INFO, cat, kShowFn, "Show param change. Setting new preference for source: %s, preference: %u",
                   ZelStringCStr(u.showSourceId), s.preference);
            changed = true;
        }
    }
    if (s.presence & ZEL_SHOWPARAMETERS_TemporalSpatialTradeoff) {
        const bool has = ZelBitSetTest(&c->presence, ZEL_VSC_Tradeoff + 1);
        if (!has || c->temporalSpatialTradeoff.dynamic != s.temporalSpatialTradeoff) {
            (void)ZelBitSetSet(&c->presence, ZEL_VSC_Tradeoff + 1);
            c->temporalSpatialTradeoff.dynamic = s.temporalSpatialTradeoff;
            // A tradeoff is stored together with a level count; a count already set is kept.
            if (c->tradeoffLevels.dynamic == 0) c->tradeoffLevels.dynamic = 5;
            RM_LOG(ZEL_LOGLEVEL_INFO, cat, kShowFn, "Show param change. Setting new temporal spatial tradeoff for source: %s, value: %u",
                   ZelStringCStr(u.showSourceId), s.temporalSpatialTradeoff);
            changed = true;
        }
    }
    return changed;
}

// Unlike the other steps, this one does not solve. It edits a copy of the current configurations
// with what pacing reported and applies that copy directly as the result.
void PaceStep(ZelResourceManager *rm, const ZelResourceManagerUpdate &u)
{
    constexpr const char *kPaceFn = "ZelResourceManagerProcessPaceOperatingModeChange";
    const ZelInt cat = zelResourceManagerLogCategory;
    if (u.paceSourceId == nullptr) return;
    Result result(rm->allocator);
    ZelVector_ZelVideoSourceConfig current;
    ZelUint64 budget;
    ZelUint32 cores;
    {
        Locked lock(&rm->mutex);
        if (ZelVector_ZelVideoSourceConfigConstructCopy(&current, &rm->videoSourceConfigs) == nullptr) return;
        const ZelResourceConstraints &c = rm->constraints;
        const ZelUint64 share = ZelBitSetTest(&c.presence, ZEL_RC_CpuSplit) ? c.cpuSplit[0] : 45;
        const ZelUint64 score = c.processorInfo != nullptr ? ZelResourceManagerGetCpuScore(c.processorInfo) : 6000;
        // The encoder's share of the processor in pixels per second. A factor of 10000, a score of
        // 6000 and a share of 45 percent give 27000000. The 64-bit cast comes first so the
        // products are not cut to 32 bits.
        budget = ZelUint64(rm->parameters.cpuEncodePpsFactor) * score * share / 100;
        // At least one core, since the budget is divided by this below.
        cores = c.processorInfo != nullptr && c.processorInfo->logicalCores != 0 ? c.processorInfo->logicalCores : 1;
    }
    const char *id = ZelStringCStr(u.paceSourceId);
    ZelResourceManagerOperatingMode newMode{};
    bool found = false;
    for (ZelVideoSourceConfig *c = current.begin; c != current.end; ++c) {
        RM_LOG(ZEL_LOGLEVEL_INFO, cat, kPaceFn, "Pace recommends (%dx%d) for, sourceId=%s", int(u.paceWidth), int(u.paceHeight), id);
        // Configurations of other sources pass through unchanged, because the whole list is handed
        // on as the new result.
        if (!ZelStringEqual(&c->sourceId, u.paceSourceId)) continue;
        RM_LOG(ZEL_LOGLEVEL_INFO, cat, kPaceFn, "RM status (%dx%d) for, sourceId=%s", int(c->width), int(c->height), ZelStringCStr(&c->sourceId));
        if (u.paceOperatingMode != nullptr) c->operatingMode = *u.paceOperatingMode;
        if (u.paceResolutionChanged) {
            c->width = u.paceWidth;
            c->height = u.paceHeight;
        }
        // A frame rate of 0, or one beyond a frame a nanosecond, is no frame rate: the interval stays.
        if (u.paceFrameRateChanged && u.paceFrameRate != 0 && u.paceFrameRate <= 1000000000u) c->frameInterval = 1000000000LL / u.paceFrameRate;
        if (u.paceBitRateChanged) c->minBitRate = u.paceMinBitRate;
        const ZelUint32 product = ZelUint32(ZelUint64(c->width) * c->height * FpsOf(c->frameInterval)); // 32 bits, as the encoders count
        const ZelUint64 perCore = budget / cores;
        // One thread plus one for each full core's worth of four fifths of the load. With 27000000
        // over 4 cores, 1280 by 720 at 30 gives 22118400 / 6750000 = 3.27, so 4 threads. An empty
        // per-core budget goes straight to the cap of 8.
        const double raw = perCore == 0 ? 8.0 : 1.0 + std::trunc(0.8 * double(product) / double(perCore));
        c->encodingThreads = raw >= 8.0 ? 8u : ZelUint32(raw);
        // A frame taller than 16-row aligned full HD is encoded at the lowest complexity.
        if (ZelUint64(c->width) * c->height > 2073600) c->operatingMode.complexity = 0;
        c->active = true;
        // Taken after the complexity override, so the constraints receive the mode that is really
        // applied.
        newMode = c->operatingMode;
        found = true;
    }
    if (found) {
        // The mode is also stored in the constraints, not just in the configuration, so that later
        // solves start from it. The source is looked up afresh because the lock was released in
        // between and it may have been removed.
        Locked lock(&rm->mutex);
        if (ZelVideoSourceConstraints *sc = FindSourceConstraints(rm->constraints, u.paceSourceId)) {
            sc->operatingMode = newMode;
            (void)ZelBitSetSet(&sc->presence, ZEL_VSC_OperatingMode);
        } else {
            ZEL_LOG_WARNING(zelResourceManagerLogCategory, "Client/ZelResourceManager", "Video source constraint for source %s not found when updating",
                            id);
        }
    }
    (void)ZelVector_ZelVideoSourceConfigAssign(&result.r.videoSourceConfigs, &current);
    ZelVector_ZelVideoSourceConfigDestruct(&current);
    if (ZelResourceManagerUpdateSourceConfiguration(rm, &result.r, true, false)) SourcesChanged(rm);
    {
        Locked lock(&rm->mutex);
        rm->lastEntryPoint = 9;
    }
    ZelResourceManagerLogResourceUpdate(rm, 9);
}

} // namespace

extern "C" {

// Runs the steps in a fixed order: processor, send, receive and show edit or act first, one shared
// solve then covers the combined edits, and pacing comes last so that it works on the
// configurations that solve has left.
void ZelResourceManagerProcessUpdate(ZelResourceManager *rm, const ZelResourceManagerUpdate *update)
{
    const ZelResourceManagerUpdate &u = *update;
    const ZelBitSet *e = &u.entry;
    bool processor = false, receive = false, show = false;
    if (ZelBitSetTest(e, ZEL_RMUPDATE_CpuUsage)) processor = ProcessorStep(rm, u);
    if (ZelBitSetTest(e, ZEL_RMUPDATE_SendBandwidth)) SendStep(rm, u);
    if (ZelBitSetTest(e, ZEL_RMUPDATE_ReceiveBandwidth)) {
        RM_LOG(ZEL_LOGLEVEL_INFO, zelResourceManagerUpdatesLogCategory, kFn, "Bandwidth update attempt, receive bandwidth usage: %d, receive available: %d",
               int(u.recvUsage), int(u.recvAvailable));
        // Held only to the end of this branch; the steps that follow take the mutex for
        // themselves.
        Locked lock(&rm->mutex);
        SetDynamicReceiveBitRate(rm->constraints, u.recvAvailable);
        receive = true;
    }
    if (ZelBitSetTest(e, ZEL_RMUPDATE_ShowChanged)) show = ShowStep(rm, u);
    const bool periodic = ZelBitSetTest(e, ZEL_RMUPDATE_PeriodicReport);
    if (processor || receive || show || periodic) {
        // Processor share affects both directions, show parameters only encoding and the receive
        // limit only decoding. A receive update alone therefore solves just Decode, while a
        // periodic report alone solves just the sink count and leaves the configurations
        // untouched.
        const bool encode = processor || show, decode = processor || receive;
        const ZelUint32 subproblems = (encode ? ZelUint32(ZEL_RMSUBPROBLEM_Encode) : 0u) |
                                      (decode ? ZelUint32(ZEL_RMSUBPROBLEM_Decode) : 0u) |
                                      (periodic ? ZelUint32(ZEL_RMSUBPROBLEM_NumVideoSinks) : 0u);
        Result result(rm->allocator);
        bool solved;
        {
            Locked lock(&rm->mutex);
            ZelResourceManagerLogResourceConstraints(&rm->constraints, &rm->parameters);
            // Solved on the live constraints, not a copy, so the mutex is held throughout.
            // Applying the result comes after the lock is released, as those steps lock again.
            solved = ZelResourceManagerProcessConstraints(&rm->constraints, rm, subproblems, &result.r);
        }
        // Source activity is updated even if the solve failed, and before any configuration is
        // applied.
        if (encode) ZelResourceManagerUpdateSourceActivity(rm, &result.r);
        if (solved) {
            {
                Locked lock(&rm->mutex);
                // Records what led here: 11 for the processor alone, 10 for show alone, and 12 for
                // a receive update, a mixture, or a periodic report alone.
                rm->lastEntryPoint = processor && !receive && !show ? 11 : (show && !processor && !receive ? 10 : 12);
            }
            if (encode) {
                (void)ZelResourceManagerUpdateSourceConfiguration(rm, &result.r, false, true);
                ZelResourceManagerRequestPaceUpdate(rm, &result.r);
            }
            if (decode) ZelResourceManagerApplySinkConfiguration(rm, &result.r);
            if (periodic) StoreSinkCount(rm, result.r.numVideoSinks);
        } else if (encode) {
            // A failed solve is reported to the sources only if encoding was part of it; a failed
            // decode or sink count leaves the previous result in place.
            const bool changed = ZelResourceManagerNotifySourceFail(rm, &result.r);
            RM_LOG(ZEL_LOGLEVEL_ERROR, zelResourceManagerLogCategory, kFn, "Unable to satisfy encode constraints.");
            if (changed) SourcesChanged(rm);
        }
    }
    if (ZelBitSetTest(e, ZEL_RMUPDATE_Pace)) PaceStep(rm, u);
}

// Solves encoding again for a given send bit rate, using the sources' full constraints instead of
// one pinned operating point. It locks rm->mutex itself, in separate stretches.
void ZelResourceManagerProcessResourceConstraintsReconfigureCapability(ZelResourceManager *rm, ZelUint32 bitRate)
{
    Result result(rm->allocator);
    bool solved = false;
    {
        Locked lock(&rm->mutex);
        // Trying the rate on a copy means a rate that cannot be satisfied never reaches the live
        // constraints. If the copy fails, the call ends with nothing changed.
        Copy copy(rm->constraints);
        if (!copy.ok) return;
        SetDynamicSendBitRate(copy.c, bitRate);
        ZelResourceManagerLogResourceConstraints(&copy.c, &rm->parameters);
        solved = ZelResourceManagerProcessConstraints(&copy.c, rm, ZEL_RMSUBPROBLEM_Encode, &result.r);
    }
    ZelResourceManagerUpdateSourceActivity(rm, &result.r);
    if (solved) {
        {
            Locked lock(&rm->mutex);
            // The rate becomes the live one only now that it is known to solve, and before the new
            // configurations are applied.
            SetDynamicSendBitRate(rm->constraints, bitRate);
            rm->lastEntryPoint = 8;
        }
        (void)ZelResourceManagerUpdateSourceConfiguration(rm, &result.r, false, true);
        ZelResourceManagerRequestPaceUpdate(rm, &result.r);
        return;
    }
    // On failure the old bit rate stays, the sources are told through the result, and the change
    // notice is sent only if that altered something.
    const bool changed = ZelResourceManagerNotifySourceFail(rm, &result.r);
    RM_LOG(ZEL_LOGLEVEL_ERROR, zelResourceManagerLogCategory, "ZelResourceManagerProcessResourceConstraintsReconfigureCapability",
           "Unable to satisfy constraints.");
    if (changed) SourcesChanged(rm);
}

} // extern "C"
