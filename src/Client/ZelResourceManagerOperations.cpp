// What moves the resource manager's decisions: local sources and remote sinks arriving, changing
// and leaving, the server's show parameters, encoders being created and their pacing asking for
// other operating points, and the processor and bandwidth measurements of the resource manager's
// own thread. Each records its input, solves what it affects and applies the result; no lock of
// the resource manager is held while an encoder, a sink or the session is told.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Client/ZelResourceManager.h"
#include "Client/ZelResourceManagerDecisionsInternal.h"
#include "Os/ZelAssert.h"
#include "Os/ZelLog.h"

using namespace zel::rm;

namespace {

// The lock covers just this read, so the answer can be out of date when the caller locks again;
// callers use it as an early exit and take the mutex anew for their own work.
bool Enabled(ZelResourceManager *rm)
{
    Locked lock(&rm->mutex);
    return rm->enabled;
}

// With the mutex held.
bool Held(const ZelResourceConstraints &c, const ZelString *sourceId)
{
    for (const ZelVideoSourceConstraints *i = c.videoSourceConstraints.begin; i != c.videoSourceConstraints.end; ++i)
        if (ZelStringEqual(&i->sourceId, sourceId)) return true;
    return false;
}

// With the mutex held: whether the last stop dropped this source, which is then forgotten.
bool ForgetStopped(ZelResourceManager *rm, const ZelString *sourceId)
{
    // At most one entry is erased per call, and the loop ends right there, because erasing shifts
    // the vector under the iterator.
    for (ZelString *i = rm->stoppedSources.begin; i != rm->stoppedSources.end; ++i) {
        if (!ZelStringEqual(i, sourceId)) continue;
        (void)ZelVector_ZelStringErase(&rm->stoppedSources, i);
        return true;
    }
    return false;
}

void Unsatisfied(const char *function)
{
    RM_LOG(ZEL_LOGLEVEL_ERROR, zelResourceManagerLogCategory, function, "Unable to satisfy constraints.");
}


// Picks the default operating points by frame aspect. Both aspect values must be present,
// otherwise the 16:9 list is used. The result points into the set, so it may be read only while
// the set stays locked or is otherwise unchanged.
const ZelVector_ZelVideoSourceCapabilityOperatingPoint *DefaultListOf(const ZelResourceConstraints &set, const ZelVideoSourceConstraints &c)
{
    ZelUint32 aw, ah;
    if (ZelVideoSourceConstraintsGetU32(&c, &c.frameAspectWidth, ZEL_VSC_FrameAspect, &aw) &&
        ZelVideoSourceConstraintsGetU32(&c, &c.frameAspectHeight, ZEL_VSC_FrameAspect, &ah)) {
        // Cross-multiplying avoids division, and the 64-bit casts keep large sizes from
        // overflowing. For 640 by 480 both sides are 1920, which selects 4:3; for 16 by 9 they are
        // 48 and 36, which falls through to the last return.
        if (ZelUint64(aw) * 3 == ZelUint64(ah) * 4) return &set.operatingPoints4x3;
        if (aw == ah && aw != 0) return &set.operatingPoints1x1;
    }
    return &set.operatingPoints16x9;
}

// A source that states its capabilities gets points derived from them with the configured frame
// rate step; any other source takes the default list for its aspect. The limits are not applied
// here: AllowedPoints does that afterwards through Passes.
void Candidates(const ZelResourceConstraints &set, const ZelResourceManagerParameters &p, const ZelVideoSourceConstraints &c,
                ZelVector_ZelVideoSourceCapabilityOperatingPoint *out)
{
    if (ZelBitSetTest(&c.presence, ZEL_VSC_Capabilities))
        ZelVideoSourceCapabilitiesGetOperatingPoints(out, &c.capabilities, p.frameRateStepNumerator, p.frameRateStepDenominator);
    else (void)ZelVector_ZelVideoSourceCapabilityOperatingPointAssign(out, DefaultListOf(set, c));
}

// Each value counts only when its flag is set. The struct holds plain numbers and no pointers, so
// AllowedPoints can go on using it after the mutex is released.
struct Limits {
    bool hasMinW, hasMaxW, hasMinH, hasMaxH, hasMinFi, hasMaxFi;
    ZelUint32 minW, maxW, minH, maxH;
    ZelInt64 minFi, maxFi;
};

Limits LimitsOf(const ZelVideoSourceConstraints &c)
{
    Limits l{};
    l.hasMinW = ZelVideoSourceConstraintsGetU32(&c, &c.minWidth, ZEL_VSC_MinWidth, &l.minW);
    l.hasMaxW = ZelVideoSourceConstraintsGetU32(&c, &c.maxWidth, ZEL_VSC_MaxWidth, &l.maxW);
    l.hasMinH = ZelVideoSourceConstraintsGetU32(&c, &c.minHeight, ZEL_VSC_MinHeight, &l.minH);
    l.hasMaxH = ZelVideoSourceConstraintsGetU32(&c, &c.maxHeight, ZEL_VSC_MaxHeight, &l.maxH);
    l.hasMinFi = ZelVideoSourceConstraintsGetI64(&c, &c.minFrameInterval, ZEL_VSC_MinFrameInterval, &l.minFi);
    l.hasMaxFi = ZelVideoSourceConstraintsGetI64(&c, &c.maxFrameInterval, ZEL_VSC_MaxFrameInterval, &l.maxFi);
    return l;
}

// Bounds are inclusive and an absent bound rejects nothing. The interval limits run opposite to
// frame rate: a point under minFi is too fast, one over maxFi too slow.
bool Passes(const Limits &l, const ZelVideoSourceCapabilityOperatingPoint &p)
{
    return !(l.hasMaxW && p.width > l.maxW) && !(l.hasMinW && p.width < l.minW) && !(l.hasMaxH && p.height > l.maxH) &&
           !(l.hasMinH && p.height < l.minH) && !(l.hasMinFi && p.frameInterval < l.minFi) && !(l.hasMaxFi && p.frameInterval > l.maxFi);
}

// Gives video what the measured processor use and the configured minimum leave over. With a use of
// 30 and a minimum of 10 the result is 60; with a use of 95 the sum passes 100, so the minimum of
// 10 itself is returned.
float InitialDistribution(ZelResourceManager *rm)
{
    const float average = float(ZelResourceManagerGetCpuUsage(rm));
    const float minimum = rm->parameters.cpuDistributionMin;
    return average + minimum < 100.0f ? 100.0f - average - minimum : minimum;
}

// What a solve that ended the way it did leads to, after the solve of an update of the sources.
void ApplySourceSolve(ZelResourceManager *rm, const Result &result, bool solved, ZelUint32 entryPoint, const char *function)
{
    // Source activity is updated for a failed solve as well as a good one. Call this without the
    // mutex held: the steps below tell sources and encoders, and the function takes the lock
    // itself where it needs it.
    ZelResourceManagerUpdateSourceActivity(rm, &result.r);
    if (solved) {
        (void)ZelResourceManagerUpdateSourceConfiguration(rm, &result.r, false, true);
        ZelResourceManagerRequestPaceUpdate(rm, &result.r);
        // The lock is taken only now, after the configuration and pace updates have run, and
        // covers just the record of which entry point solved last.
        Locked lock(&rm->mutex);
        rm->lastEntryPoint = entryPoint;
        return;
    }
    // The change notice is sent only if marking the failure altered something, so repeated
    // failures with the same outcome don't announce the sources again.
    const bool changed = ZelResourceManagerNotifySourceFail(rm, &result.r);
    Unsatisfied(function);
    if (changed) SourcesChanged(rm);
}

// Reads the four fields out of the nested mode handles, in the order complexity, bit rate,
// scalability, frame rate. Either the outer handle or its content may be empty, and both cases
// give the same default of 2, 2, 1, 1.
ZelResourceManagerOperatingMode ModeOf(const ZelVideoOperatingMode &mode)
{
    if (mode.sp.object == nullptr) return {2, 2, 1, 1};
    const ZelVideoOperatingModeImpl *impl = ZelVideoOperatingModeGetImpl_(&mode);
    if (impl->content.sp.object == nullptr) return {2, 2, 1, 1};
    const ZelVideoOperatingModeS0Impl *m = ZelVideoOperatingModeS0GetImpl_(&impl->content);
    return {m->complexity, m->bitrate, m->scalability, m->framerate};
}

} // namespace

namespace zel::rm {

// Works in two phases: the candidate points and limits are gathered under the mutex, then filtered
// and converted without it. Results are appended to the caller's list, which must already be
// constructed; an unknown source adds nothing.
void AllowedPoints(ZelResourceManager *rm, const ZelString *sourceId, ZelVector_ZelVideoInputConfig *allowed)
{
    ZelVector_ZelVideoSourceCapabilityOperatingPoint points;
    ZelVector_ZelVideoSourceCapabilityOperatingPointConstruct(&points, rm->allocator);
    std::vector<Limits> limits;
    std::vector<std::size_t> ends;
    {
        Locked lock(&rm->mutex);
        const ZelResourceConstraints &set = rm->constraints;
        for (const ZelVideoSourceConstraints *c = set.videoSourceConstraints.begin; c != set.videoSourceConstraints.end; ++c) {
            if (!ZelStringEqual(&c->sourceId, sourceId)) continue;
            Candidates(set, rm->parameters, *c, &points);
            limits.push_back(LimitsOf(*c));
            ends.push_back(ZelVector_ZelVideoSourceCapabilityOperatingPointSize(&points));
        }
    }
    // The group index ties a point to the constraints entry it came from, ends holding the size of
    // the point list after each entry. With ends of 3 and 5, points 0 to 2 are tested against the
    // first limits and points 3 and 4 against the second.
    std::size_t i = 0, group = 0;
    for (const ZelVideoSourceCapabilityOperatingPoint *p = points.begin; p != points.end; ++p, ++i) {
        while (group < ends.size() && i >= ends[group]) ++group;
        // The interval check must come before the division below, where zero would divide by zero
        // and a negative value would turn into a huge unsigned one.
        if (group >= limits.size() || p->frameInterval <= 0 || !Passes(limits[group], *p)) continue;
        // The rate comes out as one billion divided by the interval, in whole frames, always
        // rounded down. An interval of 33333333 gives 3000 and then 30, while 33333334 gives 2999
        // and then 29.
        const ZelVideoInputConfig config = {p->width, p->height, ZelUint32((100000000000ULL / ZelUint64(p->frameInterval)) / 100)};
        (void)ZelVector_ZelVideoInputConfigPushBack(allowed, &config);
    }
    ZelVector_ZelVideoSourceCapabilityOperatingPointDestruct(&points);
}

} // namespace zel::rm

extern "C" {

float ZelResourceManagerGetInitialCpuDistribution_(ZelResourceManager *rm) { return InitialDistribution(rm); }

// Files a new source and solves the encode side with it included. False means the manager is
// disabled or the source could not be filed; an unsatisfiable solve still returns true, because
// the source stays filed and is told of the failure instead. The record made here belongs to the
// manager until ZelResourceManagerRemoveVideoSourceConstraints frees it.
ZelBool ZelResourceManagerAddVideoSourceConstraints(ZelResourceManager *rm, const ZelVideoSourceConstraints *constraints,
                                                    const ZelVideoSource *source)
{
    constexpr const char *kFn = "ZelResourceManagerAddVideoSourceConstraints";
    if (!Enabled(rm)) return false;
    void *memory = ZelAllocatorAllocate(rm->allocator, sizeof(ZelVideoSource));
    if (memory == nullptr) return false;
    auto *record = static_cast<ZelVideoSource *>(memory);
    // Clearing the record first leaves fields that are not copied below, such as the pace encoder,
    // at null until ZelResourceManagerSetEncoderCreated fills them.
    std::memset(memory, 0, sizeof *record);
    if (ZelStringConstructCopy(&record->sourceId, &source->sourceId) == nullptr) {
        ZelAllocatorDeallocate(rm->allocator, memory, sizeof *record);
        return false;
    }
    record->showParameters = source->showParameters;
    record->encoderCreated = source->encoderCreated;
    record->encoderState = source->encoderState;
    record->sourceHandle = source->sourceHandle;
    // Undoes the record for each failure after its id was built. It may run only while the record
    // is not in rm->videoSources, or the list would keep a freed pointer.
    auto drop = [&] {
        ZelStringDestruct(&record->sourceId);
        ZelAllocatorDeallocate(rm->allocator, memory, sizeof *record);
        return false;
    };
    ZelVideoSourceConstraints mine;
    if (ZelVideoSourceConstraintsConstructCopy(&mine, constraints) == nullptr) return drop();
    // The id of the source replaces whatever id the constraints carried, so that the constraints
    // and the record are later found under the same key.
    if (ZelStringAssign(&mine.sourceId, &source->sourceId) == nullptr) {
        ZelVideoSourceConstraintsDestruct(&mine);
        return drop();
    }
    Result result(rm->allocator);
    bool solved;
    {
        Locked lock(&rm->mutex);
        // The solve runs on a copy that already contains the new source; the live constraints
        // receive it further down, within the same lock, so no other holder of the mutex sees the
        // state in between.
        Copy copy(rm->constraints);
        // The short circuit matters: if the copy failed the push is not tried, and if the push
        // failed the list does not hold the record, so in both cases it can be dropped.
        if (!copy.ok || !ZelVector_ZelVideoSourcePtrPushBack(&rm->videoSources, &record)) {
            ZelVideoSourceConstraintsDestruct(&mine);
            return drop();
        }
        (void)ZelResourceManagerConstraintsAddVideoSourceConstraints(&copy.c, &mine);
        // Counted after the push, so a size of one means that this source is the first.
        const bool first = ZelVector_ZelVideoSourcePtrSize(&rm->videoSources) == 1;
        const float distribution = InitialDistribution(rm);
        const ZelUint32 sendRate = rm->parameters.sendMonitor.initialMaxBandwidth;
        // Supplies starting budgets for processor share and send bit rate where none is set yet.
        // The values are computed once, so the solved copy and the live constraints get the same
        // numbers even if the measured processor use moves in between.
        auto initial = [&](ZelResourceConstraints &c) {
            if (!HasEither(c, ZEL_RC_CpuDistribution)) SetDynamicDistribution(c, distribution);
            if (!HasEither(c, ZEL_RC_MaxVideoSendBitRate)) SetDynamicSendBitRate(c, sendRate);
        };
        if (first) initial(copy.c);
        ZelResourceManagerLogResourceConstraints(&copy.c, &rm->parameters);
        solved = ZelResourceManagerProcessConstraints(&copy.c, rm, ZEL_RMSUBPROBLEM_Encode, &result.r);
        // The first source starts the send side's state and timing, whatever the solve returned,
        // since the source is filed either way. Removing the last source sets the state back to 0.
        if (first) {
            rm->sendState = 1;
            rm->sendStateStart = ZelTimeGetCurrentMonotonicTime();
            rm->bandwidthChangePending = true;
            rm->sendBandwidthUsageLevel = 1;
            rm->steadyStateStart = rm->sendStateStart;
            initial(rm->constraints);
        }
        (void)ZelResourceManagerConstraintsAddVideoSourceConstraints(&rm->constraints, &mine);
        (void)ForgetStopped(rm, &mine.sourceId);
    }
    // From here on the mutex is free, which the calls below need because they reach sources and
    // listeners.
    ZelVideoSourceConstraintsDestruct(&mine);
    if (solved) {
        (void)ZelResourceManagerUpdateSourceConfiguration(rm, &result.r, true, true);
        ZelResourceManagerLogResourceUpdate(rm, 0);
        SourcesChanged(rm);
    } else {
        (void)ZelResourceManagerNotifySourceFail(rm, &result.r);
        SourcesChanged(rm);
        Unsatisfied(kFn);
    }
    return true;
}

// Changes the stored constraints, tells the encoder its new allowed points, then solves, in that
// order. The mutex is released between the steps, so the solve works on whatever the constraints
// are by then. The return value tells that the manager is enabled, not that the constraints could
// be satisfied.
ZelBool ZelResourceManagerUpdateVideoSourceConstraints(ZelResourceManager *rm, const ZelVideoSourceConstraints *constraints,
                                                       const ZelString *sourceId)
{
    if (!Enabled(rm)) return false;
    ZelVideoSourceConstraints mine;
    if (ZelVideoSourceConstraintsConstructCopy(&mine, constraints) == nullptr) return true;
    (void)ZelStringAssign(&mine.sourceId, sourceId);
    {
        Locked lock(&rm->mutex);
        (void)ZelResourceManagerConstraintsUpdateVideoSourceConstraints(&rm->constraints, &mine);
    }
    ZelVideoSourceConstraintsDestruct(&mine);
    // The encoder hears of its new allowed points with no lock of ours held: its pacing calls us
    // back with its own lock held.
    ZelResourceManagerSetupPaceCallback(rm, sourceId, nullptr, nullptr);
    Result result(rm->allocator);
    bool solved;
    {
        Locked lock(&rm->mutex);
        solved = ZelResourceManagerProcessConstraints(&rm->constraints, rm, ZEL_RMSUBPROBLEM_Encode, &result.r);
    }
    ApplySourceSolve(rm, result, solved, 2, "ZelResourceManagerUpdateVideoSourceConstraints");
    return true;
}

// Drops the source's constraints and record, then solves again so that the remaining sources can
// take up the freed budget. Unlike the add and update calls, this one returns whether that solve
// succeeded.
ZelBool ZelResourceManagerRemoveVideoSourceConstraints(ZelResourceManager *rm, const ZelString *sourceId)
{
    if (!Enabled(rm)) return false;
    Result result(rm->allocator);
    bool solved;
    {
        Locked lock(&rm->mutex);
        ZelResourceConstraints &c = rm->constraints;
        // One whose constraints a stop dropped is gone already; any other not held is a fault.
        if (Held(c, sourceId) || !ForgetStopped(rm, sourceId)) (void)ZelResourceManagerConstraintsRemoveVideoSourceConstraints(&c, sourceId);
        // The presence bit has to follow the list: an empty list with the bit still set would
        // claim source constraints that no longer exist.
        if (ZelVector_ZelVideoSourceConstraintsEmpty(&c.videoSourceConstraints)) (void)ZelBitSetReset(&c.presence, ZEL_RC_VideoSourceConstraints);
        for (ZelVideoSource **s = rm->videoSources.begin; s != rm->videoSources.end; ++s) {
            if (!ZelStringEqual(&(*s)->sourceId, sourceId)) continue;
            // The pointer is saved before the erase, which changes the slot it was read from, and
            // the loop breaks afterwards because its iterator is no longer valid. The id is
            // destroyed before the memory that holds it.
            ZelVideoSource *record = *s;
            (void)ZelVector_ZelVideoSourcePtrErase(&rm->videoSources, s);
            ZelStringDestruct(&record->sourceId);
            ZelAllocatorDeallocate(rm->allocator, record, sizeof *record);
            break;
        }
        // With no source left the send side returns to its idle state, from which the next first
        // source starts it again.
        if (ZelVector_ZelVideoSourcePtrEmpty(&rm->videoSources)) {
            rm->sendState = 0;
            rm->bandwidthChangePending = false;
        }
        ZelResourceManagerLogResourceConstraints(&c, &rm->parameters);
        solved = ZelResourceManagerProcessConstraints(&c, rm, ZEL_RMSUBPROBLEM_Encode, &result.r);
    }
    ApplySourceSolve(rm, result, solved, 1, "ZelResourceManagerRemoveVideoSourceConstraints");
    return solved;
}

// Only records the constraints. The decode side is solved by
// ZelResourceManagerProcessVideoSinkConstraintsAfterRenderingUpdate, so several sink changes can
// be made before one solve.
ZelBool ZelResourceManagerUpdateVideoSinkConstraints(ZelResourceManager *rm, const ZelVideoSinkConstraints *sink)
{
    if (!Enabled(rm)) return false;
    Locked lock(&rm->mutex);
    ZelBool added = false;
    (void)ZelResourceManagerConstraintsUpdateVideoSinkConstraints(&rm->constraints, sink, &added);
    const ZelInt cat = zelResourceManagerUpdatesLogCategory;
    // The text is built only if the message would be written, which spares the allocation and
    // formatting otherwise.
    if (ZelLogIsEnabled(ZEL_LOGLEVEL_INFO, cat)) {
        ZelString text;
        if (ZelStringConstructDefault(&text, rm->allocator) != nullptr) {
            (void)ZelVideoSinkConstraintsAppendToString(sink, &text);
            RM_LOG(ZEL_LOGLEVEL_INFO, cat, "ZelResourceManagerUpdateVideoSinkConstraints", "%s video sink constraint for source %s",
                   added ? "Added" : "Updated", ZelStringCStr(&text));
            ZelStringDestruct(&text);
        }
    }
    return true;
}

ZelBool ZelResourceManagerRemoveVideoSinkConstraints(ZelResourceManager *rm, const ZelVideoSinkKey *key)
{
    if (!Enabled(rm)) return false;
    // The sink's gate is closed before our lock is taken: a renderer inside a notification may
    // call us, and closing waits for it.
    ZelVideoSink sink;
    (void)ZelSharedPtrConstructEmpty(&sink);
    {
        // This first lock only finds the sink. The matching entry may be gone once the lock is
        // released, so the gate is reached through the local handle and not through the entry.
        Locked lock(&rm->mutex);
        const ZelResourceConstraints &c = rm->constraints;
        // False here means there is nothing sink-related to remove from: neither a sink nor a
        // maximum sink count has been set.
        if (ZelVector_ZelVideoSinkConstraintsEmpty(&c.videoSinkConstraints) && !ZelBitSetTest(&c.presence, ZEL_RC_MaxVideoSinkCount)) {
            ZelVideoSinkDestruct(&sink);
            return false;
        }
        for (const ZelVideoSinkConstraints *s = c.videoSinkConstraints.begin; s != c.videoSinkConstraints.end; ++s)
            if (ZelVideoSinkKeyMatches(s->keyKind, &s->sourceId, s->slot, key->keyKind, &key->sourceId, key->slot)) {
                (void)ZelVideoSinkAssign(&sink, &s->sink);
                break;
            }
    }
    // The handle is empty if no entry matched the key; closing is then skipped, but the removal
    // below is still tried and the call returns true.
    if (!ZelSharedPtrIsEmpty(&sink)) (void)ZelCallbackGateClose(&ZelVideoSinkGetImpl(&sink)->gate);
    ZelVideoSinkDestruct(&sink);
    Locked lock(&rm->mutex);
    (void)ZelResourceManagerConstraintsRemoveVideoSinkConstraints(&rm->constraints, key);
    RM_LOG(ZEL_LOGLEVEL_INFO, zelResourceManagerUpdatesLogCategory, "ZelResourceManagerRemoveVideoSinkConstraints",
           "Removed video sink constraint for source %s", ZelStringCStr(&key->sourceId));
    return true;
}

// Solves the decode side for the sinks recorded so far and applies the result after releasing the
// mutex.
ZelBool ZelResourceManagerProcessVideoSinkConstraintsAfterRenderingUpdate(ZelResourceManager *rm)
{
    if (!Enabled(rm)) return false;
    Result result(rm->allocator);
    {
        Locked lock(&rm->mutex);
        ZelResourceConstraints &c = rm->constraints;
        // Each budget is filled in only if it is missing, so a share set earlier, for example when
        // the first source arrived, is kept.
        if (!HasEither(c, ZEL_RC_CpuDistribution)) SetDynamicDistribution(c, InitialDistribution(rm));
        if (!HasEither(c, ZEL_RC_MaxVideoReceiveBitRate)) SetDynamicReceiveBitRate(c, rm->parameters.receiveMonitor.initialMaxBandwidth);
        // A failed solve returns before anything is applied, so sinks keep their present
        // configuration and the last entry point stays as it was.
        if (!ZelResourceManagerProcessConstraints(&c, rm, ZEL_RMSUBPROBLEM_Decode, &result.r)) {
            RM_LOG(ZEL_LOGLEVEL_ERROR, zelResourceManagerUpdatesLogCategory, "ZelResourceManagerProcessVideoSinkConstraintsAfterRenderingUpdate",
                   "Failed processing sink constraints after rendering update.");
            return false;
        }
        rm->lastEntryPoint = 5;
    }
    ZelResourceManagerApplySinkConfiguration(rm, &result.r);
    ZelResourceManagerLogResourceUpdate(rm, 5);
    return true;
}

// Stores the limit on sinks and solves for how many the budgets allow. The limit is stored before
// the solve and remains in the constraints even if that fails and false is returned.
ZelBool ZelResourceManagerSetMaxSinkCount(ZelResourceManager *rm, ZelUint32 count)
{
    if (!Enabled(rm)) return false;
    Result result(rm->allocator);
    {
        Locked lock(&rm->mutex);
        ZelResourceConstraints &c = rm->constraints;
        // Both tests must be read before the count is stored below, since storing it sets the
        // presence bit that the second one looks at.
        const bool noSinks = ZelVector_ZelVideoSinkConstraintsEmpty(&c.videoSinkConstraints);
        const bool noCount = !ZelBitSetTest(&c.presence, ZEL_RC_MaxVideoSinkCount);
        // The processor share is initialised here only when no source, sink or count exists yet;
        // otherwise an earlier call has been the one to start it.
        if (ZelVector_ZelVideoSourceConstraintsEmpty(&c.videoSourceConstraints) && noSinks && noCount)
            SetDynamicDistribution(c, InitialDistribution(rm));
        if (noSinks && noCount) {
            // The receive state is started only from 0, so a receive side that is already running
            // keeps its state and start time.
            if (rm->recvState == 0) {
                rm->recvState = 1;
                rm->recvStateStart = ZelTimeGetCurrentMonotonicTime();
            }
            SetDynamicReceiveBitRate(c, rm->parameters.receiveMonitor.initialMaxBandwidth);
        }
        c.maxVideoSinkCount = count;
        (void)ZelBitSetSet(&c.presence, ZEL_RC_MaxVideoSinkCount);
        if (!ZelResourceManagerProcessConstraints(&c, rm, ZEL_RMSUBPROBLEM_NumVideoSinks, &result.r)) {
            RM_LOG(ZEL_LOGLEVEL_ERROR, zelResourceManagerLogCategory, "ZelResourceManagerSetMaxSinkCount",
                   "ZelResourceManagerProcessConstraints failed when setting sink count to %u: overconstrained?", count);
            return false;
        }
        RM_LOG(ZEL_LOGLEVEL_DEBUG, zelResourceManagerLogCategory, "ZelResourceManagerSetMaxSinkCount", "Set max video sinks to %u", count);
    }
    // The number kept is the solver's result, not the count asked for.
    StoreSinkCount(rm, result.r.numVideoSinks);
    ZelResourceManagerLogResourceUpdate(rm, 6);
    return true;
}

// Stores the server's show parameters and then forwards them to the session. Parameters equal to
// the stored ones skip the resource manager update but are still forwarded, and the result is the
// session's answer, or false without a session hook.
ZelBool ZelResourceManagerSetSourceShow(ZelResourceManager *rm, const ZelString *sourceId, const ZelSourceShowParameters *parameters)
{
    constexpr const char *kFn = "ZelResourceManagerSetSourceShow";
    if (!Enabled(rm)) return false;
    bool changed = false, encoderCreated = false;
    {
        Locked lock(&rm->mutex);
        for (ZelVideoSource **s = rm->videoSources.begin; s != rm->videoSources.end; ++s) {
            if (!ZelStringEqual(&(*s)->sourceId, sourceId)) continue;
            if (!ZelSourceShowParametersEqual(&(*s)->showParameters, parameters)) {
                (*s)->showParameters = *parameters;
                encoderCreated = (*s)->encoderCreated;
                changed = true;
            }
            break;
        }
    }
    if (changed) {
        RM_LOG(ZEL_LOGLEVEL_INFO, zelResourceManagerLogCategory, kFn, "Reporting show param change for source: %s", ZelStringCStr(sourceId));
        if (!encoderCreated) RM_LOG(ZEL_LOGLEVEL_DEBUG, zelResourceManagerLogCategory, kFn, "Show happened before encoder created.");
        // The update borrows the caller's id by pointer, so the string must stay alive until
        // ZelResourceManagerProcessUpdate returns. The entry bit set owns memory and is
        // constructed and destructed around that call.
        ZelResourceManagerUpdate update{};
        update.sendUsageLevel = update.recvUsageLevel = 1;
        ZelVector_ZelUint64Construct(&update.entry, rm->allocator);
        (void)ZelBitSetSet(&update.entry, ZEL_RMUPDATE_ShowChanged);
        update.showSourceId = sourceId;
        update.showParameters = *parameters;
        ZelResourceManagerProcessUpdate(rm, &update);
        ZelVector_ZelUint64Destruct(&update.entry);
    }
    const ZelResourceManagerSessionQueries *q;
    // The hook table and its data are read together under the lock so that they belong to each
    // other, and called after it is released.
    void *session;
    {
        Locked lock(&rm->mutex);
        q = rm->queries;
        session = rm->queriesData;
    }
    return q != nullptr && q->applySourceShow != nullptr && q->applySourceShow(session, sourceId, parameters);
}

// Moves a record from state 1, encoder filed, to state 2, started. A record in any other state is
// left alone, so a repeated or early call does nothing.
void ZelResourceManagerSetEncoderStarted(ZelResourceManager *rm, const ZelString *sourceId)
{
    Locked lock(&rm->mutex);
    for (ZelVideoSource **s = rm->videoSources.begin; s != rm->videoSources.end; ++s)
        if (ZelStringEqual(&(*s)->sourceId, sourceId) && (*s)->encoderState == 1) {
            (*s)->encoderState = 2;
            return;
        }
}

// The encoder pointer must match as well as the id: when a newer encoder has already taken over
// the record, the late end of the older one must not clear it.
void ZelResourceManagerSetEncoderDestroyed(ZelResourceManager *rm, const ZelString *sourceId, void *encoder)
{
    Locked lock(&rm->mutex);
    for (ZelVideoSource **s = rm->videoSources.begin; s != rm->videoSources.end; ++s)
        if (ZelStringEqual(&(*s)->sourceId, sourceId) && (*s)->pace == encoder) (*s)->pace = nullptr;
}

// Answers what one source would get for a given processor share, with no resource manager
// involved: it builds default parameters and a constraint set of its own, solves them and destroys
// them. The caller's config must already be constructed, as its id is assigned to.
ZelBool ZelResourceManagerComputeIdealSourceConfiguration(ZelVideoSourceConfig *config, const ZelVideoSourceConstraints *sourceConstraints,
                                                          float distribution, ZelAllocator *allocator)
{
    ZelResourceManagerParameters parameters;
    ZelResourceManagerParametersConstructDefault(&parameters);
    ZelResourceConstraints c;
    if (ZelResourceConstraintsConstruct(&c, &parameters, allocator) == nullptr) return false;
    // The budget is this machine's processor: a slow one gives a camera fewer lines.
    c.processorInfo = ZelProcessorGetInfo();
    // Written as a negated comparison because every comparison with NaN is false; negative values
    // take the same path. Together with the next line it keeps the share within 0 to 100.
    if (!(distribution >= 0.0f)) distribution = 0.0f; // NaN counts as nothing
    if (distribution > 100.0f) distribution = 100.0f;
    c.cpuDistribution.fixed = distribution;
    // The steps are chained so that the first failed allocation stops the rest, and the solver is
    // then not run.
    bool ok = ZelBitSetSet(&c.presence, ZEL_RC_CpuDistribution) && ZelBitSetSet(&c.presence, ZEL_RC_VideoSourceConstraints) &&
              ZelVector_ZelVideoSourceConstraintsPushBack(&c.videoSourceConstraints, sourceConstraints);
    ZelVector_ZelVideoSourceConfig configs;
    ZelVector_ZelVideoSourceConfigConstruct(&configs, allocator);
    // A source that fits nowhere in the budget still has its answer: the empty default
    // configuration (no lines) the solver files for it. Only refused memory leaves none.
    if (ok) (void)ZelResourceManagerProcessConstraintsIdeal(&c, &parameters, &configs);
    ok = ok && configs.begin != configs.end;
    if (ok) {
        const ZelVideoSourceConfig &first = *configs.begin;
        // The id is assigned first, as a proper string copy. The plain struct assignment that
        // follows would overwrite it with the id owned by configs, which is destroyed below, so
        // config's own string is set aside and put back.
        ok = ZelStringAssign(&config->sourceId, &first.sourceId) != nullptr;
        if (ok) {
            const ZelString id = config->sourceId;
            *config = first;
            config->sourceId = id;
        }
    }
    ZelVector_ZelVideoSourceConfigDestruct(&configs);
    ZelResourceConstraintsDestruct(&c);
    return ok;
}

// Files an encoder on its source and decides by the record's previous state. A first encoder is
// configured directly, while a replacement goes through ZelResourceManagerProcessUpdate so that
// the decisions are made again for it.
void ZelResourceManagerSetEncoderCreated(ZelResourceManager *rm, const ZelString *sourceId, void *encoder)
{
    constexpr const char *kFn = "ZelResourceManagerSetEncoderCreated";
    // The value 3 means that no record took the encoder. After the search, 0 stands for a first
    // encoder and 2 for a replacement; with any other value nothing more is done.
    ZelUint32 state = 3;
    bool hasConfig = false;
    ZelVideoSourceConfig config{};
    ZelResourceManagerSourceConfiguredCallback configured = nullptr;
    void *configuredData = nullptr;
    {
        Locked lock(&rm->mutex);
        for (ZelVideoSource **s = rm->videoSources.begin; s != rm->videoSources.end; ++s) {
            ZEL_ASSERT_TEXT(*s != nullptr, "vs", "ZelVideoSourceGetSourceId", "Client/ZelResourceManager");
            // An encoder that is already filed on its record is skipped, so announcing it twice
            // leaves the state at 3 and has no effect.
            if (!ZelStringEqual(&(*s)->sourceId, sourceId) || ((*s)->encoderState == 1 && (*s)->pace == encoder)) continue;
            // A newer encoder while the previous one is still being filed (its sender announces
            // it on another thread) replaces it as a started one would: the record names the
            // newer one, which the older one's filing no longer takes back.
            state = (*s)->encoderState == 1 ? 2 : (*s)->encoderState;
            (*s)->encoderState = 1;
            (*s)->pace = encoder;
            break;
        }
        if (state == 0) {
            RM_LOG(ZEL_LOGLEVEL_INFO, zelResourceManagerLogCategory, kFn, "Setup PACE callback for encoder of source: %s", ZelStringCStr(sourceId));
            if (const ZelVideoSourceConfig *c = FindConfig(rm->videoSourceConfigs, sourceId)) {
                config = *c; // only its scalar fields are read below
                hasConfig = true;
            }
            configured = rm->onSourceConfigured;
            configuredData = rm->onSourceConfiguredData;
        }
    }
    if (state == 0) {
        // Told with no lock of ours held: the application may end the call from here.
        if (hasConfig && configured != nullptr) {
            // Resolution is reported in each case; mode, threads and bit rate are added only if
            // the configuration has an operating point to take them from.
            ZelUint32 bits = ZEL_VSCCHANGE_Resolution;
            if (HasPoint(config)) bits |= ZEL_VSCCHANGE_OperatingMode | ZEL_VSCCHANGE_EncodingThreads | ZEL_VSCCHANGE_BitRate;
            const ZelVideoSourceConfigChange change = ChangeOf(config, bits);
            configured(rm, configuredData, config.sourceHandle, &change, encoder);
        }
        SourcesChanged(rm);
        ZelResourceManagerSetupPaceCallback(rm, sourceId, ZelResourceManagerProcessPaceCallback, encoder);
        // The record is searched for again because the lock was released for the calls above and
        // the source may have been removed meanwhile. The flag is set last, after the pace
        // callback is in place; until then ZelResourceManagerSetSourceShow logs that the encoder
        // does not exist yet.
        Locked lock(&rm->mutex);
        for (ZelVideoSource **s = rm->videoSources.begin; s != rm->videoSources.end; ++s)
            if (ZelStringEqual(&(*s)->sourceId, sourceId)) {
                (*s)->encoderCreated = true;
                break;
            }
    } else if (state == 2) {
        RM_LOG(ZEL_LOGLEVEL_INFO, zelResourceManagerLogCategory, kFn, "Reporting encoder change for source: %s", ZelStringCStr(sourceId));
        ZelResourceManagerSetupPaceCallback(rm, sourceId, ZelResourceManagerProcessPaceCallback, encoder);
        ZelResourceManagerUpdate update{};
        update.sendUsageLevel = update.recvUsageLevel = 1;
        ZelVector_ZelUint64Construct(&update.entry, rm->allocator);
        (void)ZelBitSetSet(&update.entry, ZEL_RMUPDATE_EncoderCreated);
        ZelResourceManagerProcessUpdate(rm, &update);
        ZelVector_ZelUint64Destruct(&update.entry);
    }
}

// Hands an encoder its current point, its allowed points and the callback to use. A given encoder
// is told directly through its plug-in operations; with null the session is asked to pass the
// input on by source id. Call it without the mutex held, since the encoder may call back.
void ZelResourceManagerSetupPaceCallback(ZelResourceManager *rm, const ZelString *sourceId, ZelPaceUpdateCallback callback, void *encoder)
{
    // Stays all zero if the source has no configuration yet.
    ZelVideoOperatingPoint current = {0, 0, 0};
    const ZelResourceManagerSessionQueries *q;
    void *session;
    {
        Locked lock(&rm->mutex);
        if (const ZelVideoSourceConfig *c = FindConfig(rm->videoSourceConfigs, sourceId))
            current = {c->width, c->height, FpsOf(c->frameInterval)};
        q = rm->queries;
        session = rm->queriesData;
    }
    // Sources of any other type get no pace input, and the function ends before the list is built.
    if (SourceTypeLocked(rm, sourceId) != ZEL_SOURCETYPE_InteractiveVideo) return;
    ZelVector_ZelVideoInputConfig allowed;
    ZelVector_ZelVideoInputConfigConstruct(&allowed, rm->allocator);
    AllowedPoints(rm, sourceId, &allowed);
    if (encoder != nullptr) {
        // The opaque pointer is taken to be a plug-in host, so every caller must pass exactly that
        // type or null.
        auto *host = static_cast<ZelClientPlugInHost *>(encoder);
        const auto *ops = static_cast<const ZelVideoEncoderPlugIn *>(host->operations);
        if (ops != nullptr && ops->setResourceManagerInput != nullptr)
            ops->setResourceManagerInput(reinterpret_cast<ZelVideoEncoderObject *>(host), sourceId, callback, rm, &current, &allowed);
    } else if (q != nullptr && q->setEncoderResourceManagerInput != nullptr) {
        q->setEncoderResourceManagerInput(session, sourceId, callback, rm, &current, &allowed);
    }
    // Both the current point and this list are locals, so the pointers given to the encoder or
    // session are valid only during that call.
    ZelVector_ZelVideoInputConfigDestruct(&allowed);
}

// Receives an encoder's request for another operating point; data is the manager that
// ZelResourceManagerSetupPaceCallback registered. The request is turned into an update, which
// ZelResourceManagerProcessUpdate decides on.
void ZelResourceManagerProcessPaceCallback(void *data, ZelPaceChange *rec)
{
    constexpr const char *kFn = "ZelResourceManagerProcessPaceCallback";
    auto *rm = static_cast<ZelResourceManager *>(data);
    // A record with none of the four change flags set asks for nothing and ends here, before any
    // lock is taken.
    if (!rec->resolution && !rec->frameRate && !rec->bitrate && !rec->opmode) return;
    // Only the count of matching records is taken under the lock; no record is read after it,
    // since a removal may free it meanwhile.
    std::size_t matches = 0;
    {
        Locked lock(&rm->mutex);
        for (ZelVideoSource **s = rm->videoSources.begin; s != rm->videoSources.end; ++s) {
            ZEL_ASSERT_TEXT(*s != nullptr, "vs", "ZelVideoSourceGetSourceId", "Client/ZelResourceManager");
            if (ZelStringEqual(&(*s)->sourceId, &rec->sourceId)) ++matches;
        }
    }
    const char *id = ZelStringCStr(&rec->sourceId);
    // One update is processed for each record that matched, so a source that has been removed or
    // was never filed causes none.
    for (std::size_t n = 0; n < matches; ++n) {
        ZelResourceManagerUpdate update{};
        update.sendUsageLevel = update.recvUsageLevel = 1;
        ZelVector_ZelUint64Construct(&update.entry, rm->allocator);
        (void)ZelBitSetSet(&update.entry, ZEL_RMUPDATE_Pace);
        update.paceSourceId = &rec->sourceId;
        update.paceWidth = rec->width;
        update.paceHeight = rec->height;
        update.paceFrameRate = rec->fps;
        update.paceMinBitRate = rec->minBitrate;
        update.paceResolutionChanged = rec->resolution ? 1 : 0;
        update.paceFrameRateChanged = rec->frameRate ? 1 : 0;
        update.paceBitRateChanged = rec->bitrate ? 1 : 0;
        const ZelInt cat = zelResourceManagerLogCategory;
        const ZelResourceManagerOperatingMode mode = ModeOf(rec->mode);
        if (rec->resolution)
            RM_LOG(ZEL_LOGLEVEL_INFO, cat, kFn, "PACE callback requesting resolution change to (%dx%d) sourceId=%s", int(rec->width),
                   int(rec->height), id);
        if (rec->frameRate) RM_LOG(ZEL_LOGLEVEL_INFO, cat, kFn, "PACE callback requesting framerate change to %d fps for sourceId=%s", int(rec->fps), id);
        if (rec->bitrate)
            RM_LOG(ZEL_LOGLEVEL_INFO, cat, kFn, "PACE callback indicating bitrate Range change to (%d,%d) for sourceId=%s", int(rec->minBitrate),
                   int(rec->maxBitrate), id);
        if (rec->opmode)
            RM_LOG(ZEL_LOGLEVEL_INFO, cat, kFn, "PACE callback requesting operating mode change to (%d,%d,%d) for sourceId=%s",
                   int(mode.complexity), int(mode.bitRate), int(mode.scalability), id);
        // The update points at the local mode, which lives until the end of this pass and so
        // outlasts the call below. Null tells that no mode change was asked for.
        update.paceOperatingMode = rec->opmode ? &mode : nullptr;
        ZelResourceManagerProcessUpdate(rm, &update);
        ZelVector_ZelUint64Destruct(&update.entry);
    }
}

// Returns the next lower of the steps three quarters, half, a third and a quarter of F. With F at
// 30 these are 22.5, 15, 10 and 7.5: 30 leads to 22.5, and 15 leads to 10, because the comparisons
// are strict and a rate on a step moves off it. From 10 downwards the result stays 7.5.
float ZelResourceManagerGetLowerFrameRateStep_(float F, float f)
{
    if (f > F) return F / 4;
    if (f > 3 * F / 4) return 3 * F / 4;
    if (f > F / 2) return F / 2;
    if (f > F / 3) return F / 3;
    return F / 4;
}

// Climbs the same steps upwards, ending at F itself. With F at 30, a rate of 5 gives 7.5, 10 gives
// 15 and 22.5 gives 30; anything higher is also held at 30.
float ZelResourceManagerGetUpperFrameRateStep_(float F, float f)
{
    if (f < F / 4) return F / 4;
    if (f < F / 3) return F / 3;
    if (f < F / 2) return F / 2;
    if (f < 3 * F / 4) return 3 * F / 4;
    return F;
}

} // extern "C"
