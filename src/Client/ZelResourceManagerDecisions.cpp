// The resource manager's decisions: the solver that turns the processor and bandwidth budgets into
// operating points for the local sources and shares for the remote sinks, and the merge of each
// solve into the current configuration with the notifications to encoders and sinks.
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "Client/ZelResourceManager.h"
#include "Client/ZelResourceManagerDecisionsInternal.h"
#include "Os/ZelLog.h"

namespace zel::rm {

// Clamps instead of truncating, so a 128-bit product that outgrows 64 bits becomes the largest
// value rather than wrapping to a small one. The distribution of rates relies on this after each
// multiply and divide.
ZelUint64 Saturate(unsigned __int128 v) { return v > ~ZelUint64(0) ? ~ZelUint64(0) : ZelUint64(v); }

// Converting a float outside the target range to an integer is undefined in C++, so both ends are
// cut off first. In range the fraction is dropped: 2.9 gives 2.
ZelUint64 FloatToU64(float f)
{
    // The negated comparison also catches NaN, for which a plain f <= 0 would be false and let it
    // through to the cast.
    if (!(f > 0.0f)) return 0;
    // The bound is 2 to the power 64, the first float value that no longer fits.
    if (f >= 18446744073709551616.0f) return ~ZelUint64(0);
    return ZelUint64(f);
}

// A source without an operating point is stored as 0x0 at the largest interval. All three values
// must match that pattern; if one differs, the config counts as having a point.
bool HasPoint(const ZelVideoSourceConfig &c) { return !(c.width == 0 && c.height == 0 && c.frameInterval == kLargestInterval); }

bool SameMode(const ZelResourceManagerOperatingMode &a, const ZelResourceManagerOperatingMode &b)
{
    return a.complexity == b.complexity && a.bitRate == b.bitRate && a.scalability == b.scalability && a.frameRate == b.frameRate;
}

// Leaves out the id, the handle and the active flag. Callers first pair the two configs by id or
// by handle, and then ask here whether the operating values differ.
bool SameConfig(const ZelVideoSourceConfig &a, const ZelVideoSourceConfig &b)
{
    return a.width == b.width && a.height == b.height && a.frameInterval == b.frameInterval && SameMode(a.operatingMode, b.operatingMode) &&
           a.encodingThreads == b.encodingThreads && a.bitRate == b.bitRate && a.minBitRate == b.minBitRate;
}

// Intervals are in nanoseconds and the division rounds down: 33333333 gives 30, while 33333334
// gives 29. An interval longer than one second gives 0, as does one of zero or less.
ZelUint32 FpsOf(ZelInt64 interval) { return interval <= 0 ? 0 : ZelUint32(1000000000LL / interval); }

// Linear search where the first match wins. The result points into the vector, so it must not be
// used once that vector is changed or destroyed.
const ZelVideoSourceConfig *FindConfig(const ZelVector_ZelVideoSourceConfig &v, const ZelString *id)
{
    for (const ZelVideoSourceConfig *c = v.begin; c != v.end; ++c)
        if (ZelStringEqual(&c->sourceId, id)) return c;
    return nullptr;
}

// The pointer allows the caller to change the entry in place, and it lasts as long as the vector's
// storage does.
ZelVideoSourceConstraints *FindSourceConstraints(ZelResourceConstraints &c, const ZelString *id)
{
    for (ZelVideoSourceConstraints *i = c.videoSourceConstraints.begin; i != c.videoSourceConstraints.end; ++i)
        if (ZelStringEqual(&i->sourceId, id)) return i;
    return nullptr;
}

// A limit of this kind holds a fixed and a dynamic value, each with its own presence bit: the
// named bit for the fixed one and the next bit for the dynamic one. With both set the tighter one
// holds, so fixed 80 and dynamic 60 give 60.
float EffectiveDistributionOrZero(const ZelResourceConstraints &c)
{
    const bool a = ZelBitSetTest(&c.presence, ZEL_RC_CpuDistribution), b = ZelBitSetTest(&c.presence, ZEL_RC_CpuDistribution + 1);
    if (a && b) return c.cpuDistribution.fixed < c.cpuDistribution.dynamic ? c.cpuDistribution.fixed : c.cpuDistribution.dynamic;
    if (a) return c.cpuDistribution.fixed;
    if (b) return c.cpuDistribution.dynamic;
    return 0.0f;
}

// The value and its presence bit are written together, because readers test the bit before they
// look at the value. The fixed half stays as it was and can still be the tighter of the two.
void SetDynamicDistribution(ZelResourceConstraints &c, float v)
{
    c.cpuDistribution.dynamic = v;
    (void)ZelBitSetSet(&c.presence, ZEL_RC_CpuDistribution + 1);
}
void SetDynamicSendBitRate(ZelResourceConstraints &c, ZelUint32 v)
{
    c.maxVideoSendBitRate.dynamic = v;
    (void)ZelBitSetSet(&c.presence, ZEL_RC_MaxVideoSendBitRate + 1);
}
void SetDynamicReceiveBitRate(ZelResourceConstraints &c, ZelUint32 v)
{
    c.maxVideoReceiveBitRate.dynamic = v;
    (void)ZelBitSetSet(&c.presence, ZEL_RC_MaxVideoReceiveBitRate + 1);
}

// Expects the bit of the fixed half; the dynamic half is the bit after it.
bool HasEither(const ZelResourceConstraints &c, ZelUint bit) { return ZelBitSetTest(&c.presence, bit) || ZelBitSetTest(&c.presence, bit + 1); }

// Holds the mutex for the lookup alone. The merge in ZelResourceManagerUpdateSourceConfiguration
// calls this once per source while it runs on its own copies, without the lock.
ZelSourceType SourceTypeLocked(ZelResourceManager *rm, const ZelString *id)
{
    Locked lock(&rm->mutex);
    return ZelResourceManagerGetSourceType(rm, id);
}

// Takes a snapshot of the callback and the session queries under the mutex and makes the calls
// after releasing it, so the callback does not run inside the manager's lock.
void NotifyEncoder(ZelResourceManager *rm, const ZelVideoSourceConfig &config, const ZelVideoSourceConfigChange &change)
{
    ZelResourceManagerSourceConfiguredCallback callback;
    void *data;
    const ZelResourceManagerSessionQueries *q;
    void *session;
    {
        Locked lock(&rm->mutex);
        callback = rm->onSourceConfigured;
        data = rm->onSourceConfiguredData;
        q = rm->queries;
        session = rm->queriesData;
    }
    // Leaving before the encoder is fetched means there is nothing to release on this path.
    if (callback == nullptr) return;
    // A session that offers no encoder lookup does not stop the notification: the callback then
    // receives a null encoder.
    void *encoder = q != nullptr && q->getEncoder != nullptr ? q->getEncoder(session, &config.sourceId) : nullptr;
    callback(rm, data, config.sourceHandle, &change, encoder);
    // A non-null encoder proves that q is non-null, which is why q is not tested again. The
    // release comes after the callback, as the callback still uses the encoder.
    if (encoder != nullptr && q->releaseEncoder != nullptr) q->releaseEncoder(session, encoder);
}

// Fills in the values whether or not their bit is set; the bits tell the receiver which of them to
// act on.
ZelVideoSourceConfigChange ChangeOf(const ZelVideoSourceConfig &c, ZelUint32 bits)
{
    ZelVideoSourceConfigChange change{};
    change.width = c.width;
    change.height = c.height;
    change.frameInterval = c.frameInterval;
    change.operatingMode = c.operatingMode;
    change.encodingThreads = c.encodingThreads;
    change.bitRate = c.bitRate;
    change.minBitRate = c.minBitRate;
    change.changes = bits;
    return change;
}

void Notify(ZelResourceManager *rm, const ZelVideoSourceConfig &c, ZelUint32 bits) { NotifyEncoder(rm, c, ChangeOf(c, bits)); }

// Like the other notifiers, copies the callback and its data in one locked section, so that the
// two belong together, and calls with the mutex released.
void SourcesChanged(ZelResourceManager *rm)
{
    ZelResourceManagerSourcesChangedCallback callback;
    void *data;
    {
        Locked lock(&rm->mutex);
        callback = rm->onSourcesChanged;
        data = rm->onSourcesChangedData;
    }
    if (callback != nullptr) callback(rm, data);
}

void SinkCountChanged(ZelResourceManager *rm, ZelInt32 count)
{
    ZelResourceManagerVideoSinkCountChangedCallback callback;
    void *data;
    {
        Locked lock(&rm->mutex);
        callback = rm->onVideoSinkCountChanged;
        data = rm->onVideoSinkCountChangedData;
    }
    if (callback != nullptr) callback(rm, data, count);
}

// Comparing and storing happen in the same locked section, so two threads storing the same count
// cannot both see it as a change. A count of -1 is stored but not announced.
void StoreSinkCount(ZelResourceManager *rm, ZelInt32 count)
{
    bool changed;
    {
        Locked lock(&rm->mutex);
        changed = rm->numVideoSinks != count;
        rm->numVideoSinks = count;
    }
    if (changed && count != -1) SinkCountChanged(rm, count);
}

// On false, out was not constructed and the caller must not destruct it. On true the caller owns
// the copy and destructs it after the merge.
bool CopyConfigs(ZelResourceManager *rm, ZelVector_ZelVideoSourceConfig *out)
{
    Locked lock(&rm->mutex);
    return ZelVector_ZelVideoSourceConfigConstructCopy(out, &rm->videoSourceConfigs) != nullptr;
}

// Replaces the whole list, so merged has to contain each source that is to stay, unchanged ones
// included. A source left out of it is forgotten.
void WriteConfigs(ZelResourceManager *rm, const ZelVector_ZelVideoSourceConfig &merged)
{
    Locked lock(&rm->mutex);
    (void)ZelVector_ZelVideoSourceConfigAssign(&rm->videoSourceConfigs, &merged);
}

} // namespace zel::rm

using namespace zel::rm;

namespace {

// The position in this table is the entry point's number: 0 is "Local Source Added" and 12 is
// "Mixed". A new name must be placed to match its number, or the log will name the wrong trigger.
constexpr const char *kEntryPoints[] = {"Local Source Added", "Local Source Removed", "Source Updated", "Sink Added", "Sink Removed",
                                        "Sink Updated",       "Sink Count Changed",   "Change Bandwidth", "Steady State Bandwidth",
                                        "PACE Callback",      "Source Show",          "CPU Update",     "Mixed"};

// Asks the session for its factor and falls back to a built-in one when there is no manager, no
// session, no query for that direction, or an answer of 0. The query runs while the manager's
// mutex is held.
ZelUint32 SessionFactor(ZelResourceManager *rm, bool encode)
{
    ZelUint32 f = 0;
    if (rm != nullptr) {
        Locked lock(&rm->mutex);
        const ZelResourceManagerSessionQueries *q = rm->queries;
        if (q != nullptr) {
            if (encode && q->encodePpsFactor != nullptr) f = q->encodePpsFactor(rm->queriesData);
            if (!encode && q->decodePpsFactor != nullptr) f = q->decodePpsFactor(rm->queriesData);
        }
    }
    return f != 0 ? f : (encode ? 2970u : 8910u);
}

// Compares the registered class name of the constraint's object with the given text. No registry,
// an empty constraint and an unregistered class all count as no match.
bool IsClass(const ZelConstraint *c, const char *className)
{
    const ZelConstraintRegistry *registry = ZelConstraintRegistryGet();
    // The object has to be tested before ZelConstraintGetObject is read through on the next line.
    if (registry == nullptr || c->object == nullptr) return false;
    const ZelString *name = ZelConstraintRegistryGetClassName(registry, ZelConstraintGetObject(c)->classKey);
    return name != nullptr && std::strcmp(ZelStringCStr(name), className) == 0;
}

// Ownership is recorded as the address of the constraint set. A constraint of the right class with
// a different owner is passed over, so the session-wide value is not confused with one that
// belongs elsewhere.
ZelConstraint *FindOwn(ZelResourceConstraints *c, const char *className)
{
    const uintptr_t owner = reinterpret_cast<uintptr_t>(c);
    for (ZelConstraint *i = c->constraints.begin; i != c->constraints.end; ++i)
        if (IsClass(i, className) && ZelConstraintGetObject(i)->owner == owner) return i;
    return nullptr;
}

// The session-wide constraint of that class owned by this set, made when missing, given the
// value; false when it cannot be made.
bool SetOwn(ZelResourceConstraints *c, const char *className, ZelInt64 value)
{
    // Updating in place keeps one constraint per class, so repeated solves on the same set do not
    // pile up copies.
    if (ZelConstraint *own = FindOwn(c, className)) {
        static_cast<ZelConstraintObject *>(own->object)->value.i64 = value;
        return true;
    }
    // The new constraint gets this set's address as its owner, which is what lets the next FindOwn
    // see it.
    ZelConstraintRegistry *registry = ZelConstraintRegistryGet();
    return registry != nullptr &&
           ZelConstraintRegistryCreate(registry, className, reinterpret_cast<uintptr_t>(c), ZelConstraintSetInt64, &value, &c->constraints);
}

// Follows the same pair layout as the other limits: bit for the fixed value, bit + 1 for the
// dynamic one, the smaller if both are present. When it returns false, out is left untouched and
// must not be read.
bool AudioLimit(const ZelAudioSourceConstraints &c, const ZelResourceU32Pair &pair, ZelUint bit, ZelUint32 *out)
{
    const bool a = ZelBitSetTest(&c.presence, bit), b = ZelBitSetTest(&c.presence, bit + 1);
    if (!a && !b) return false;
    *out = a && b ? (pair.fixed < pair.dynamic ? pair.fixed : pair.dynamic) : (a ? pair.fixed : pair.dynamic);
    return true;
}

// Ranks by preference, not by size: 20000 comes first, then 10000, 40000, 5000 and 2500. Another
// interval is not rejected; it scores 0 and loses to a listed one when the sampling rates are
// equal.
ZelUint32 PacketIntervalScore(ZelUint32 interval)
{
    switch (interval) {
    case 20000: return 5;
    case 10000: return 4;
    case 40000: return 3;
    case 5000: return 2;
    case 2500: return 1;
    default: return 0;
    }
}

// The sink count from one sample of the decode budget, smoothed over the last 30 samples.
ZelInt32 NumVideoSinks(ZelResourceManager *rm, ZelUint64 decodePixelRate, ZelUint32 maxCount)
{
    const ZelUint64 perSink = rm->parameters.videoSinkPixelRate;
    // A rate of 0 per sink would divide by zero, so it is read as no limit from the decode budget
    // and the maximum count applies.
    ZelUint64 raw = perSink == 0 ? maxCount : decodePixelRate / perSink;
    // Even a budget too small for one sink yields one. The maximum is applied afterwards; the
    // caller has already ruled out a maximum of 0.
    if (raw < 1) raw = 1;
    const ZelUint32 sample = ZelUint32(raw < maxCount ? raw : maxCount);
    Locked lock(&rm->mutex);
    const ZelInt cat = zelResourceManagerLogCategory;
    // After a reset there is no history worth averaging. The whole ring is filled with this sample
    // and the sample is returned at once, so the first count is not dragged down by old values.
    if (rm->tileSamplesReset) {
        rm->tileSamplesReset = false;
        for (ZelUint32 &s : rm->tileSamples) s = sample;
        return ZelInt32(sample);
    }
    const ZelUint32 position = rm->tileSampleIndex % ZEL_RESOURCEMANAGER_TileSamples;
    rm->tileSamples[position] = sample;
    // The count is reconsidered when the ring comes round to position 0. At the other positions
    // the sample is stored and the present count returned, which keeps the number of sinks from
    // flickering with each solve.
    if (position != 0) {
        RM_LOG(ZEL_LOGLEVEL_DEBUG, cat, "ZelResourceManagerProcessConstraints", "Tile sample: %d", int(sample));
        rm->tileSampleIndex = (position + 1) % ZEL_RESOURCEMANAGER_TileSamples;
        return rm->numVideoSinks;
    }
    ZelUint64 sum = 0;
    for (ZelUint32 s : rm->tileSamples) {
        RM_LOG(ZEL_LOGLEVEL_DEBUG, cat, "ZelResourceManagerProcessConstraints", "Tile sample averged: %d", int(s));
        sum += s;
    }
    const ZelInt64 average = ZelInt64(sum / ZEL_RESOURCEMANAGER_TileSamples), old = rm->numVideoSinks;
    ZelInt64 count;
    // Growth is slow: a quarter of the way to the average, rounded up. With 4 sinks and an average
    // of 8 this is (8 + 12 + 3) / 4 = 5. Rounding up guarantees a step of one even for an average
    // of 5, which would otherwise leave the count stuck at 4.
    if (average > old) {
        count = (average + 3 * old + 3) / 4;
        if (count > ZelInt64(maxCount)) count = maxCount;
    } else if (average == old) {
        count = old;
    } else {
        // Shrinking is faster, halfway and rounded down: from 8 with an average of 4 the count
        // goes to 6, and an average of 7 gives 7. Small sums end at one sink.
        count = old + average < 4 ? 1 : (old + average) / 2;
    }
    RM_LOG(ZEL_LOGLEVEL_DEBUG, cat, "ZelResourceManagerProcessConstraints", "Tile change update, raw: %d, old: %d, new: %d", int(average),
           int(old), int(count));
    // Moves past position 0, so that the next samples are collected for a full round before
    // another average is taken.
    rm->tileSampleIndex = (rm->tileSampleIndex + 1) % ZEL_RESOURCEMANAGER_TileSamples;
    return ZelInt32(count);
}

// The sources of a result that the current configurations lack, each told as new (its size, and
// with an operating point its mode, threads and bit rate) and appended; true when any was told.
bool AppendNewSources(ZelResourceManager *rm, const ZelResourceConfiguration &result, const ZelVector_ZelVideoSourceConfig &current,
                      ZelVector_ZelVideoSourceConfig *merged, bool *full)
{
    // Notifications go out as the list is built, before the caller writes the merged list back.
    // During the callback the manager still holds the previous configurations.
    bool notified = false;
    for (const ZelVideoSourceConfig *next = result.videoSourceConfigs.begin; next != result.videoSourceConfigs.end && !*full; ++next) {
        // Sources already known are handled by the caller's own loop; taking them here as well
        // would enter them twice.
        if (FindConfig(current, &next->sourceId) != nullptr) continue;
        ZelUint32 bits = ZEL_VSCCHANGE_Resolution;
        // Without an operating point the mode, threads and bit rate mean nothing, so just the size
        // is flagged.
        if (HasPoint(*next)) bits |= ZEL_VSCCHANGE_OperatingMode | ZEL_VSCCHANGE_EncodingThreads | ZEL_VSCCHANGE_BitRate;
        Notify(rm, *next, bits);
        notified = true;
        *full = !ZelVector_ZelVideoSourceConfigPushBack(merged, next);
    }
    return notified;
}

} // namespace

extern "C" {

// For each source, drops the capabilities that break a limit and keeps the best of the rest by a
// four-part score. Results are appended to configs, which is not cleared first. A source with no
// usable capability gets no entry, so configs may be shorter than the list of sources.
void ZelResourceManagerProcessAudioSourceConstraints(const ZelResourceConstraints *constraints, ZelVector_ZelAudioSourceConfig *configs)
{
    constexpr const char *kFn = "ZelResourceManagerProcessAudioSourceConstraints";
    const ZelInt cat = zelResourceManagerLogCategory;
    for (const ZelAudioSourceConstraints *c = constraints->audioSourceConstraints.begin; c != constraints->audioSourceConstraints.end; ++c) {
        const ZelAudioSourceCapability *best = nullptr;
        ZelUint32 bestScore[4] = {};
        for (const ZelAudioSourceCapability *cap = c->capabilities.begin; cap != c->capabilities.end; ++cap) {
            ZelUint32 limit;
            if (cap->sampleRate == 0) {
                RM_LOG(ZEL_LOGLEVEL_INFO, cat, kFn, "Invalid sampling rate: %u. Ignoring.", cap->sampleRate);
                continue;
            }
            // One row of the limit table: the value under test, the limit pair with its presence
            // bit, and whether the limit is a lower or an upper one. The text must take exactly
            // two unsigned values, first the capability's and then the limit.
            struct Test {
                ZelUint32 value;
                const ZelResourceU32Pair *pair;
                ZelUint bit;
                bool below;
                const char *text;
            };
            const Test tests[] = {
                {cap->sampleRate, &c->minSampleRate, ZEL_ASC_MinSampleRate, true, "Sampling rate (%u) < Min sampling rate(%u). Ignoring."},
                {cap->sampleRate, &c->maxSampleRate, ZEL_ASC_MaxSampleRate, false, "Sampling rate (%u) > Max sampling rate(%u). Ignoring."},
                {cap->packetInterval, &c->minPacketInterval, ZEL_ASC_MinPacketInterval, true,
                 "Packet interval (%u) < Min packet interval(%u). Ignoring."},
                {cap->packetInterval, &c->maxPacketInterval, ZEL_ASC_MaxPacketInterval, false,
                 "Packet interval (%u) > Max packet interval(%u). Ignoring."},
                {cap->channels, &c->minChannels, ZEL_ASC_MinChannels, true, "Number of channels (%u) < Min number of channels(%u). Ignoring."},
                {cap->channels, &c->maxChannels, ZEL_ASC_MaxChannels, false, "Number of channels (%u) > Max number of channels(%u). Ignoring."},
                {cap->bitsPerSample, &c->minBitsPerSample, ZEL_ASC_MinBitsPerSample, true,
                 "Bits per sample (%u) < Min bits per sample(%u). Ignoring."},
                {cap->bitsPerSample, &c->maxBitsPerSample, ZEL_ASC_MaxBitsPerSample, false,
                 "Bits per sample (%u) > Max bits per sample(%u). Ignoring."},
            };
            bool rejected = false;
            for (const Test &t : tests) {
                // A limit that is not present excludes nothing, and limit holds no value then.
                if (!AudioLimit(*c, *t.pair, t.bit, &limit)) continue;
                // A value equal to the limit passes in both directions.
                if (t.below ? t.value < limit : t.value > limit) {
                    RM_LOG(ZEL_LOGLEVEL_INFO, cat, kFn, t.text, t.value, limit);
                    rejected = true;
                    break;
                }
            }
            if (rejected) continue;
            // The order of the four parts is their priority: sampling rate, then packet interval,
            // then channels, then sample size.
            const ZelUint32 score[4] = {cap->sampleRate, PacketIntervalScore(cap->packetInterval), cap->channels, cap->bitsPerSample};
            RM_LOG(ZEL_LOGLEVEL_DEBUG, cat, kFn, "Score = {%d, %d, %d, %d}", int(score[0]), int(score[1]), int(score[2]), int(score[3]));
            // The first usable capability is taken whatever it scores. After that the first
            // differing part decides: {48000, 5, 1, 16} beats {48000, 4, 2, 16}, because the
            // packet interval counts before the channels. On a complete tie the earlier capability
            // stays.
            bool better = best == nullptr;
            for (int i = 0; i < 4 && !better; ++i) {
                if (score[i] == bestScore[i]) continue;
                better = score[i] > bestScore[i];
                break;
            }
            if (better) {
                best = cap;
                std::memcpy(bestScore, score, sizeof score);
            }
        }
        // The source is skipped with a log line and the remaining sources are still processed.
        if (best == nullptr) {
            RM_LOG(ZEL_LOGLEVEL_INFO, cat, kFn, "Audio source Id %s does not have valid capability", ZelStringCStr(&c->sourceId));
            continue;
        }
        ZelAudioSourceConfig config{c->sourceId, *best, c->sourceHandle}; // the id is copied by the append
        (void)ZelVector_ZelAudioSourceConfigPushBack(configs, &config);
        RM_LOG(ZEL_LOGLEVEL_DEBUG, cat, kFn,
               "Selected config for audio source Id %s: SR: %u, Packet Interval: %u, Num Channels: %u, Bits per sample: %u.",
               ZelStringCStr(&c->sourceId), best->sampleRate, best->packetInterval, best->channels, best->bitsPerSample);
    }
}

// Works in two passes: the first adds up the pixel rates the sinks ask for at their largest size
// and highest frame rate, the second gives each sink its proportional part of the decode budget.
// It is all or nothing: if one sink ends up with no rate, the function returns false and configs
// keeps its old content.
ZelBool ZelVideoDecodeConstraintsDistributePixelRate(const ZelVideoDecodeConstraints *set, ZelVector_ZelVideoSinkConfig *configs)
{
    constexpr const char *kFn = "ZelVideoDecodeConstraintsDistributePixelRate";
    const ZelVideoDecodeConstraintsImpl *impl = ZelVideoDecodeConstraintsGetImpl(set);
    // All ones in B stands for no bit rate limit. D has no such marker; with D missing or zero
    // there is nothing to distribute.
    ZelUint64 D = 0, B = ~ZelUint64(0);
    bool hasD = false, hasB = false;
    // The first constraint of each class counts and later ones are ignored. Negative values are
    // taken as 0, since a cast to unsigned would turn them into a huge budget.
    for (const ZelConstraint *i = impl->constraints.begin; i != impl->constraints.end; ++i) {
        if (!hasD && IsClass(i, "ZelDecodePixelRateConstraint")) {
            D = ZelUint64(ZelConstraintGetObject(i)->value.i64 > 0 ? ZelConstraintGetObject(i)->value.i64 : 0);
            hasD = true;
        } else if (!hasB && IsClass(i, "ZelBitrateConstraint")) {
            B = ZelUint64(ZelConstraintGetObject(i)->value.i64 > 0 ? ZelConstraintGetObject(i)->value.i64 : 0);
            hasB = true;
        }
    }
    if (D == 0) return false;
    const ZelVector_ZelVideoSinkConstraints &sinks = impl->sinkConstraints;
    // Pointers into the sinks' own constraints, null where a sink has none. They are borrowed and
    // hold as long as the set is not changed.
    struct Limits {
        const ZelConstraintObject *maxW, *maxH, *minFi, *maxFi;
    };
    std::vector<Limits> limits;
    limits.reserve(ZelVector_ZelVideoSinkConstraintsSize(&sinks));
    unsigned __int128 requested = 0;
    for (const ZelVideoSinkConstraints *s = sinks.begin; s != sinks.end; ++s) {
        Limits l{ZelVideoSinkConstraintsFind_(s, "ZelMaxWidthConstraint"), ZelVideoSinkConstraintsFind_(s, "ZelMaxHeightConstraint"),
                 ZelVideoSinkConstraintsFind_(s, "ZelMinFrameIntervalConstraint"), ZelVideoSinkConstraintsFind_(s, "ZelMaxFrameIntervalConstraint")};
        // An interval of 0 or less is no frame rate: the constraint counts as absent.
        if (l.minFi != nullptr && l.minFi->value.i64 <= 0) l.minFi = nullptr;
        // Must come before the checks that skip a sink: the second pass finds the limits by the
        // sink's position, so skipped sinks need an entry too.
        limits.push_back(l);
        const char *id = ZelStringCStr(&s->sourceId);
        if (l.maxH == nullptr) {
            RM_LOG(ZEL_LOGLEVEL_WARNING, zelResourceManagerLogCategory, kFn, "source %s has no max height constraint; skipping", id);
            continue;
        }
        if (l.maxW == nullptr) {
            RM_LOG(ZEL_LOGLEVEL_WARNING, zelResourceManagerLogCategory, kFn, "source %s has no max width constraint; skipping", id);
            continue;
        }
        if (l.minFi == nullptr) {
            RM_LOG(ZEL_LOGLEVEL_WARNING, zelResourceManagerLogCategory, kFn, "source %s has no min frame interval constraint; skipping", id);
            continue;
        }
        // The product is built in 128 bits, because width times height can already fill 64. A
        // 1280x720 sink with a shortest interval of 33333333 adds 921600 * 30 = 27648000 pixels
        // per second.
        requested += (unsigned __int128)l.maxW->value.u32 * l.maxH->value.u32 * (1000000000ULL / ZelUint64(l.minFi->value.i64));
    }
    // Also protects the second pass, which divides by this sum.
    if (requested == 0) return false;
    // Results are gathered in a private list so that a failure halfway does not leave the caller's
    // list partly filled.
    ZelVector_ZelVideoSinkConfig mine;
    ZelVector_ZelVideoSinkConfigConstruct(&mine, configs->allocator);
    std::size_t n = 0;
    for (const ZelVideoSinkConstraints *s = sinks.begin; s != sinks.end; ++s, ++n) {
        const Limits &l = limits[n];
        // The substitutes for missing limits merely keep the arithmetic defined, in particular the
        // division by minFi. A sink that needs one for its size or its shortest interval fails a
        // few lines below.
        const ZelUint64 w = l.maxW != nullptr ? l.maxW->value.u32 : 0, h = l.maxH != nullptr ? l.maxH->value.u32 : 0;
        const ZelInt64 minFi = l.minFi != nullptr ? l.minFi->value.i64 : kLargestInterval;
        const ZelInt64 maxFi = l.maxFi != nullptr ? l.maxFi->value.i64 : 0;
        const unsigned __int128 sinkRate = (unsigned __int128)w * h * 1000000000ULL / ZelUint64(minFi);
        // A sink that was skipped above asked for nothing: like a sink whose share rounds to
        // nothing, it fails the distribution (a huge size must not win it a share regardless).
        const bool asked = l.maxW != nullptr && l.maxH != nullptr && l.minFi != nullptr;
        // The sink's part of the budget. Suppose 1280x720 and 640x360 sinks at 30 frames per
        // second ask for 27648000 and 6912000, together 34560000. A budget of 17280000 then gives
        // them 13824000 and 3456000, half of what each asked for.
        const ZelUint64 pixelRate = asked ? Saturate(sinkRate * D / requested) : 0;
        if (pixelRate == 0) {
            ZelVector_ZelVideoSinkConfigDestruct(&mine);
            return false;
        }
        // The bit rate is shared in the same proportion as the pixels. Without a limit the
        // all-ones marker is passed on unchanged, and the log later uses it to leave the bit rate
        // out.
        const ZelUint64 bitRate = B == ~ZelUint64(0) ? B : Saturate(sinkRate * B / requested);
        // The size stays at the maximum and the frame rate absorbs the shortage: 921600 pixels at
        // a share of 13824000 per second give an interval of 66666666, about 15 frames per second.
        // When the budget exceeds the demand the interval falls below the sink's shortest and is
        // raised below, while pixelRate still records the full share.
        const ZelUint64 wide = Saturate((unsigned __int128)w * h * 1000000000ULL / pixelRate);
        ZelInt64 interval = wide > ZelUint64(kLargestInterval) ? kLargestInterval : ZelInt64(wide);
        // A sink without a longest interval is not clamped from above, nor is one whose longest
        // interval is below its shortest (the two cannot hold together; the shortest, the sink's
        // highest frame rate, stays).
        if (interval < minFi) interval = minFi;
        else if (maxFi > 0 && maxFi >= minFi && interval > maxFi) interval = maxFi;
        ZelVideoSinkConfig config{s->keyKind, s->sourceId, s->slot, s->sink, ZelUint32(w), ZelUint32(h), interval, pixelRate, bitRate, s->owner};
        (void)ZelVector_ZelVideoSinkConfigPushBack(&mine, &config);
    }
    (void)ZelVector_ZelVideoSinkConfigAssign(configs, &mine);
    ZelVector_ZelVideoSinkConfigDestruct(&mine);
    return true;
}

// Solves video sources, audio sources and sinks on each call; the subproblem flags choose which
// results are copied out and which failures count in the return value. Audio is copied out
// regardless of the flags. The constraint set is changed on the way, as the session-wide decode
// and bit rate constraints are stored in it.
ZelBool ZelResourceManagerProcessConstraints(ZelResourceConstraints *c, ZelResourceManager *rm, ZelUint32 subproblems,
                                             ZelResourceConfiguration *result)
{
    constexpr const char *kFn = "ZelResourceManagerProcessConstraints";
    const ZelInt cat = zelResourceManagerLogCategory;
    const ZelResourceManagerParameters &p = rm->parameters;
    const float distribution = ZelResourceConstraintsGetCpuDistribution(c);
    ZelUint32 split[4];
    ZelResourceConstraintsGetCpuSplit(c, split);
    const ZelUint64 maxSend = ZelResourceConstraintsGetMaxVideoSendBitRate(c), maxReceive = ZelResourceConstraintsGetMaxVideoReceiveBitRate(c);
    const ZelUint32 encodeFactor = SessionFactor(rm, true), decodeFactor = SessionFactor(rm, false);
    // Added in 64 bits so that four 32-bit parts cannot wrap. A sum of 0 gives zero shares, and so
    // no processor budget, instead of a division by zero.
    const ZelUint64 total = ZelUint64(split[0]) + split[1] + split[2] + split[3];
    // Distribution and share are both percentages. A distribution of 80 with the split 50, 50, 0,
    // 0 leaves 80 * 50 / 100 = 40 percent for encoding and as much for decoding.
    const float encodeShare = total == 0 ? 0.0f : distribution * (float(split[0]) * 100.0f / float(total)) / 100.0f;
    const float decodeShare = total == 0 ? 0.0f : distribution * (float(split[1]) * 100.0f / float(total)) / 100.0f;
    // Without processor information a fixed score is assumed so that the solver can still produce
    // a budget.
    const ZelUint64 score = c->processorInfo != nullptr ? ZelResourceManagerGetCpuScore(c->processorInfo) : 6000;
    RM_LOG(ZEL_LOGLEVEL_DEBUG, cat, kFn, "Video Encoding Rate: %d, cpu encode pps factor: %d, cpu distribution: %f", int(score * encodeFactor),
           int(encodeFactor), double(encodeShare));
    // With a score of 6000, a factor of 2970 and a share of 40 this is 17820000 / 100 * 40 =
    // 7128000 pixels per second.
    const ZelUint64 encodeByCpu = FloatToU64(float(score * encodeFactor) / 100.0f * encodeShare);
    const ZelUint64 encodeByBandwidth = maxSend * p.pixelsPerBit;
    // Whichever resource runs out first sets the budget; the decode side below follows the same
    // rule.
    const ZelUint64 encodePixelRate = encodeByCpu < encodeByBandwidth ? encodeByCpu : encodeByBandwidth;
    const ZelUint64 decodeByCpu = FloatToU64(float(score * decodeFactor) / 100.0f * decodeShare);
    const ZelUint64 decodeByBandwidth = maxReceive * p.pixelsPerBit;
    const ZelUint64 decodePixelRate = decodeByCpu < decodeByBandwidth ? decodeByCpu : decodeByBandwidth;
    const bool encode = subproblems & ZEL_RMSUBPROBLEM_Encode, decode = subproblems & ZEL_RMSUBPROBLEM_Decode,
               sinks = subproblems & ZEL_RMSUBPROBLEM_NumVideoSinks;
    RM_LOG(ZEL_LOGLEVEL_INFO, zelResourceManagerUpdatesLogCategory, kFn, "Enc Pixel Rate: %llu (%llu, %llu); Dec Pixel Rate: %llu (%u, %u, %u)",
           (unsigned long long)encodePixelRate, (unsigned long long)encodeByCpu, (unsigned long long)encodeByBandwidth,
           (unsigned long long)decodePixelRate, unsigned(encode), unsigned(decode), unsigned(sinks));

    ZelVector_ZelVideoSourceConfig video;
    ZelVector_ZelVideoSourceConfigConstruct(&video, rm->allocator);
    // Runs even when encoding was not asked for. Its outcome then stays in the local list and is
    // dropped.
    const bool videoSolved = ZelResourceManagerProcessVideoSourceConstraints(rm, c, &p, encodePixelRate, &video);
    ZelVector_ZelAudioSourceConfig audio;
    ZelVector_ZelAudioSourceConfigConstruct(&audio, rm->allocator);
    ZelResourceManagerProcessAudioSourceConstraints(c, &audio);

    bool decodeSolved = true;
    ZelVector_ZelVideoSinkConfig sinkConfigs;
    ZelVector_ZelVideoSinkConfigConstruct(&sinkConfigs, rm->allocator);
    // The constraint holds a signed 64-bit value. A larger budget would turn negative, and the
    // distribution reads a negative budget as 0. The processor limit is used here without the
    // bandwidth, which enters as a separate bit rate constraint.
    bool decodeMade = SetOwn(c, "ZelDecodePixelRateConstraint", ZelInt64(decodeByCpu > ZelUint64(LLONG_MAX) ? LLONG_MAX : decodeByCpu));
    bool peerSame;
    {
        Locked lock(&rm->mutex);
        peerSame = rm->peerSameTechnology;
    }
    // Only a peer of the same technology shares the receive limit among the sinks; a constraint
    // left from such a peer still holds.
    if (peerSame) (void)SetOwn(c, "ZelBitrateConstraint", ZelInt64(maxReceive));
    // Having no sinks is not a failure: decodeSolved stays true and the list of sink
    // configurations stays empty.
    if (!ZelVector_ZelVideoSinkConstraintsEmpty(&c->videoSinkConstraints)) {
        ZelVideoDecodeConstraints set;
        decodeSolved = decodeMade && ZelVideoDecodeConstraintsConstruct(&set, rm->allocator) != nullptr;
        // The set is destructed inside this branch because it exists only if its construction
        // succeeded. A failure in any later step still passes through the destructor.
        if (decodeSolved) {
            // The lookup cannot come back empty here, since decodeMade has confirmed that the
            // constraint was stored.
            decodeSolved = ZelVideoDecodeConstraintsAddConstraint(&set, FindOwn(c, "ZelDecodePixelRateConstraint"));
            if (decodeSolved && FindOwn(c, "ZelBitrateConstraint") != nullptr) decodeSolved = ZelVideoDecodeConstraintsAddConstraint(&set, FindOwn(c, "ZelBitrateConstraint"));
            for (const ZelVideoSinkConstraints *s = c->videoSinkConstraints.begin; decodeSolved && s != c->videoSinkConstraints.end; ++s)
                decodeSolved = ZelVideoDecodeConstraintsAddSinkConstraints(&set, s);
            decodeSolved = decodeSolved && ZelVideoDecodeConstraintsDistributePixelRate(&set, &sinkConfigs);
            ZelVideoDecodeConstraintsDestruct(&set);
        }
    }

    bool all = true;
    (void)ZelVector_ZelAudioSourceConfigAssign(&result->audioSourceConfigs, &audio);
    // Parts of the result that were not asked for keep what the caller had in them. A part that
    // was asked for but failed is still assigned, so after a false return the sink list can be
    // empty.
    if (decode) {
        RM_LOG(ZEL_LOGLEVEL_INFO, cat, kFn, "Resource Manager subproblem type decode, likely updating sink configuration and number of sinks.");
        (void)ZelVector_ZelVideoSinkConfigAssign(&result->videoSinkConfigs, &sinkConfigs);
        result->decodePixelRate = decodePixelRate;
        all = all && decodeSolved;
    }
    if (encode) {
        (void)ZelVector_ZelVideoSourceConfigAssign(&result->videoSourceConfigs, &video);
        RM_LOG(ZEL_LOGLEVEL_INFO, cat, kFn, "Resource Manager subproblem type encode, likely updating source configuration.");
        all = all && videoSolved;
    }
    if (sinks) {
        // A count cannot be worked out without an upper limit. A missing or zero maximum fails the
        // call and leaves numVideoSinks in the result as it was.
        const bool hasMax = ZelBitSetTest(&c->presence, ZEL_RC_MaxVideoSinkCount) && c->maxVideoSinkCount != 0;
        if (!hasMax) {
            all = false;
        } else {
            // Each call feeds one sample into the smoothing ring, so it must not be repeated for
            // the same solve.
            const ZelInt32 count = NumVideoSinks(rm, decodePixelRate, c->maxVideoSinkCount);
            const ZelUint64 perSink = p.videoSinkPixelRate;
            RM_LOG(ZEL_LOGLEVEL_INFO, zelResourceManagerUpdatesLogCategory, kFn,
                   "Calculated %u video sinks: decode pixel rate %llu, rate / sink %llu, max sinks %u", unsigned(count),
                   (unsigned long long)decodePixelRate, (unsigned long long)perSink, c->maxVideoSinkCount);
            // Written to the result alone. The smoothing compares against the count held by the
            // manager, which StoreSinkCount updates.
            result->numVideoSinks = count;
        }
    }
    ZelVector_ZelVideoSinkConfigDestruct(&sinkConfigs);
    ZelVector_ZelAudioSourceConfigDestruct(&audio);
    ZelVector_ZelVideoSourceConfigDestruct(&video);
    return all;
}

// Merges a solve into the current source configurations and tells the encoders of active sources
// what changed. Works on a copy without holding the mutex and writes the merged list back at the
// end. Returns true when at least one source was notified; false also covers a copy that could not
// be made.
ZelBool ZelResourceManagerUpdateSourceConfiguration(ZelResourceManager *rm, const ZelResourceConfiguration *result, ZelBool applyInteractive,
                                                    ZelBool applyOther)
{
    ZelVector_ZelVideoSourceConfig current;
    if (!CopyConfigs(rm, &current)) return false;
    ZelVector_ZelVideoSourceConfig merged;
    ZelVector_ZelVideoSourceConfigConstruct(&merged, rm->allocator);
    bool notified = false, full = false;
    for (const ZelVideoSourceConfig *cur = current.begin; cur != current.end && !full; ++cur) {
        const ZelVideoSourceConfig *next = FindConfig(result->videoSourceConfigs, &cur->sourceId);
        // A source that the solve no longer mentions drops out of the merged list without a
        // notification.
        if (next == nullptr) continue;
        const bool interactive = SourceTypeLocked(rm, &cur->sourceId) == ZEL_SOURCETYPE_InteractiveVideo;
        // The current entry is the default. It also stands for an inactive source whose values
        // changed: this function leaves it alone, and ZelResourceManagerUpdateSourceActivity takes
        // over the new values when it activates the source.
        const ZelVideoSourceConfig *keep = cur;
        // The two flags let the caller apply a solve to interactive video sources, to the others,
        // or to both. A source that is held back keeps its configuration and is not notified.
        if ((interactive && !applyInteractive) || (!interactive && !applyOther)) {
            keep = cur;
        } else if (SameConfig(*next, *cur)) {
            // The compared values are equal, so no encoder needs to hear of it. An inactive source
            // keeps its own entry and with it its inactive state.
            keep = cur->active ? next : cur;
        } else if (cur->active) {
            // Collects which groups of values differ, so that the encoder can limit itself to
            // those.
            ZelUint32 bits = 0;
            if (next->width != cur->width || next->height != cur->height || next->frameInterval != cur->frameInterval) {
                bits |= ZEL_VSCCHANGE_Resolution;
                RM_LOG(ZEL_LOGLEVEL_INFO, zelResourceManagerLogCategory, "ZelResourceManagerUpdateSourceConfiguration",
                       "Changing encode resolution to match resource update changes. New resolution: %ux%u @ %u", next->width, next->height,
                       FpsOf(next->frameInterval));
            }
            if (next->operatingMode.complexity != cur->operatingMode.complexity || next->operatingMode.bitRate != cur->operatingMode.bitRate ||
                next->operatingMode.scalability != cur->operatingMode.scalability)
                bits |= ZEL_VSCCHANGE_OperatingMode;
            if (next->encodingThreads != cur->encodingThreads) bits |= ZEL_VSCCHANGE_EncodingThreads;
            if (next->bitRate != cur->bitRate) bits |= ZEL_VSCCHANGE_BitRate;
            if (next->minBitRate != cur->minBitRate) bits |= ZEL_VSCCHANGE_MinBitRate;
            Notify(rm, *next, bits);
            notified = true;
            keep = next;
        }
        // A failed append sets full, which ends this loop and also keeps AppendNewSources from
        // notifying further sources.
        full = !ZelVector_ZelVideoSourceConfigPushBack(&merged, keep);
    }
    // The call has to stand to the left of the ||. On the right it would be skipped once something
    // had been notified, and new sources would be lost from the list.
    notified = AppendNewSources(rm, *result, current, &merged, &full) || notified;
    WriteConfigs(rm, merged);
    ZelVector_ZelVideoSourceConfigDestruct(&merged);
    ZelVector_ZelVideoSourceConfigDestruct(&current);
    return notified;
}

// Brings inactive sources to life once the solve has an operating point for them. Sources that are
// already active keep their current values, even where the solve differs; changing those is left
// to ZelResourceManagerUpdateSourceConfiguration.
void ZelResourceManagerUpdateSourceActivity(ZelResourceManager *rm, const ZelResourceConfiguration *result)
{
    ZelVector_ZelVideoSourceConfig current;
    if (!CopyConfigs(rm, &current)) return;
    ZelVector_ZelVideoSourceConfig merged;
    ZelVector_ZelVideoSourceConfigConstruct(&merged, rm->allocator);
    bool full = false;
    for (const ZelVideoSourceConfig *cur = current.begin; cur != current.end && !full; ++cur) {
        const ZelVideoSourceConfig *next = FindConfig(result->videoSourceConfigs, &cur->sourceId);
        // A source that is absent from the solve, or present without an operating point, leaves
        // the list here with no notification.
        if (next == nullptr || !HasPoint(*next)) continue;
        if (cur->active) {
            full = !ZelVector_ZelVideoSourceConfigPushBack(&merged, cur);
            continue;
        }
        ZelVideoSourceConfig taken = *next; // copied by the append
        // The flag is set on a local copy because the result is read-only. The copy borrows the id
        // from the result and is therefore not destructed.
        taken.active = true;
        Notify(rm, taken, ZEL_VSCCHANGE_Resolution | ZEL_VSCCHANGE_OperatingMode | ZEL_VSCCHANGE_EncodingThreads);
        full = !ZelVector_ZelVideoSourceConfigPushBack(&merged, &taken);
    }
    // New sources are taken over as they are and, unlike in AppendNewSources, without telling
    // anyone.
    for (const ZelVideoSourceConfig *next = result->videoSourceConfigs.begin; next != result->videoSourceConfigs.end && !full; ++next)
        if (FindConfig(current, &next->sourceId) == nullptr) full = !ZelVector_ZelVideoSourceConfigPushBack(&merged, next);
    RM_LOG(ZEL_LOGLEVEL_INFO, zelResourceManagerUpdatesLogCategory, "ZelResourceManagerUpdateSourceActivity", "ConfigSize: %zu",
           size_t(ZelVector_ZelVideoSourceConfigSize(&merged)));
    WriteConfigs(rm, merged);
    ZelVector_ZelVideoSourceConfigDestruct(&merged);
    ZelVector_ZelVideoSourceConfigDestruct(&current);
}

// Tells the encoders of sources for which the solve found no operating point, and adds sources not
// seen before. Nothing is compared with the earlier state, so a source that stays without a point
// is told again on each call.
ZelBool ZelResourceManagerNotifySourceFail(ZelResourceManager *rm, const ZelResourceConfiguration *result)
{
    ZelVector_ZelVideoSourceConfig current;
    if (!CopyConfigs(rm, &current)) return false;
    ZelVector_ZelVideoSourceConfig merged;
    ZelVector_ZelVideoSourceConfigConstruct(&merged, rm->allocator);
    bool notified = false, full = false;
    for (const ZelVideoSourceConfig *cur = current.begin; cur != current.end && !full; ++cur) {
        const ZelVideoSourceConfig *next = FindConfig(result->videoSourceConfigs, &cur->sourceId);
        if (next == nullptr) continue;
        // A source that does have a point keeps its current configuration; the new values are not
        // applied here.
        if (HasPoint(*next)) {
            full = !ZelVector_ZelVideoSourceConfigPushBack(&merged, cur);
            continue;
        }
        // Only the resolution is flagged. Size 0x0 at the largest interval is the pattern HasPoint
        // recognises as no operating point, and the receiver gets exactly that.
        ZelVideoSourceConfigChange change = ChangeOf(*next, ZEL_VSCCHANGE_Resolution);
        change.width = change.height = 0;
        change.frameInterval = kLargestInterval;
        NotifyEncoder(rm, *next, change);
        notified = true;
        // Storing the entry without a point makes the manager's list agree with what the encoder
        // was told.
        full = !ZelVector_ZelVideoSourceConfigPushBack(&merged, next);
    }
    notified = AppendNewSources(rm, *result, current, &merged, &full) || notified;
    RM_LOG(ZEL_LOGLEVEL_INFO, zelResourceManagerUpdatesLogCategory, "ZelResourceManagerNotifySourceFail", "ConfigSize: %zu",
           size_t(ZelVector_ZelVideoSourceConfigSize(&merged)));
    WriteConfigs(rm, merged);
    ZelVector_ZelVideoSourceConfigDestruct(&merged);
    ZelVector_ZelVideoSourceConfigDestruct(&current);
    return notified;
}

// Passes a changed size or frame interval to the session as input for the encoders concerned. The
// stored configurations are read but not changed.
void ZelResourceManagerRequestPaceUpdate(ZelResourceManager *rm, const ZelResourceConfiguration *result)
{
    ZelVector_ZelVideoSourceConfig current;
    if (!CopyConfigs(rm, &current)) return;
    for (const ZelVideoSourceConfig *cur = current.begin; cur != current.end; ++cur) {
        // Matches by source handle rather than by id. Several sources can carry the same handle,
        // which is why the ids are collected separately below.
        const ZelVideoSourceConfig *next = nullptr;
        for (const ZelVideoSourceConfig *r = result->videoSourceConfigs.begin; r != result->videoSourceConfigs.end && next == nullptr; ++r)
            if (r->sourceHandle == cur->sourceHandle) next = r;
        // Changes in mode, threads or bit rate alone are no reason for a request; the size or the
        // interval has to differ.
        if (next == nullptr || SameConfig(*next, *cur) ||
            (next->width == cur->width && next->height == cur->height && next->frameInterval == cur->frameInterval))
            continue;
        RM_LOG(ZEL_LOGLEVEL_INFO, zelResourceManagerUpdatesLogCategory, "ZelResourceManagerRequestPaceUpdate",
               "Requesting new operating point from pace: %ux%u @ %u", next->width, next->height, FpsOf(next->frameInterval));
        // The ids are copied into strings of their own while the mutex is held. Pointers into the
        // sources could go stale once it is released, and the session calls below run without it.
        std::vector<std::string> ids;
        const ZelResourceManagerSessionQueries *q;
        void *session;
        {
            Locked lock(&rm->mutex);
            q = rm->queries;
            session = rm->queriesData;
            // Takes all sources with this handle whose encoder exists already; the others have
            // nothing to receive the input.
            for (ZelVideoSource **s = rm->videoSources.begin; s != rm->videoSources.end; ++s)
                if ((*s)->sourceHandle == next->sourceHandle && (*s)->encoderCreated) ids.emplace_back(ZelStringCStr(&(*s)->sourceId));
        }
        if (q == nullptr || q->setEncoderResourceManagerInput == nullptr) continue;
        // The interval is turned into whole frames per second, so 66666666 becomes 15.
        const ZelVideoOperatingPoint point = {next->width, next->height, FpsOf(next->frameInterval)};
        for (const std::string &id : ids) {
            ZelString text;
            // If the id cannot be built, just this encoder is passed over. Nothing was constructed
            // yet, so nothing needs to be destructed.
            if (ZelStringConstructCStr(&text, id.c_str(), rm->allocator) == nullptr) continue;
            ZelVector_ZelVideoInputConfig allowed;
            ZelVector_ZelVideoInputConfigConstruct(&allowed, rm->allocator);
            AllowedPoints(rm, &text, &allowed);
            // The id, the point and the list of allowed points live only until shortly after this
            // call returns.
            q->setEncoderResourceManagerInput(session, &text, nullptr, rm, &point, &allowed);
            ZelVector_ZelVideoInputConfigDestruct(&allowed);
            ZelStringDestruct(&text);
        }
    }
    ZelVector_ZelVideoSourceConfigDestruct(&current);
}

// Merges the solved sink configurations into the manager's list and calls back for sinks that are
// new or whose values changed. The callbacks run without the mutex, before the merged list is
// stored.
void ZelResourceManagerApplySinkConfiguration(ZelResourceManager *rm, const ZelResourceConfiguration *result)
{
    ZelVector_ZelVideoSinkConfig current;
    ZelResourceManagerSinkConfiguredCallback callback;
    void *data;
    {
        Locked lock(&rm->mutex);
        // On failure there is nothing to destruct yet. The callback is read in the same locked
        // section, so it matches the list that was copied.
        if (ZelVector_ZelVideoSinkConfigConstructCopy(&current, &rm->videoSinkConfigs) == nullptr) return;
        callback = rm->onSinkConfigured;
        data = rm->onSinkConfiguredData;
    }
    // Hands the callback a copy of its own, destructed as soon as the callback has returned. If
    // the copy cannot be made, the sink is not notified.
    auto notify = [&](const ZelVideoSinkConfig &config) {
        ZelVideoSinkConfig copy;
        if (ZelVideoSinkConfigConstructCopy(&copy, &config) == nullptr) return;
        ZelVideoSinkImpl *sink = ZelSharedPtrIsEmpty(&copy.sink) ? nullptr : ZelVideoSinkGetImpl(&copy.sink);
        // Entering the gate has to be the last condition. If it came earlier and a later test
        // failed, the gate would be entered and never left. A sink whose gate refuses entry gets
        // no callback.
        if (callback != nullptr && sink != nullptr && ZelCallbackGateEnter(&sink->gate)) {
            callback(rm, data, &copy);
            ZelCallbackGateLeave(&sink->gate);
        }
        ZelVideoSinkConfigDestruct(&copy);
    };
    // The key consists of kind, source id and slot together, so comparing source ids alone would
    // not do.
    auto find = [](const ZelVector_ZelVideoSinkConfig &v, const ZelVideoSinkConfig &c) -> const ZelVideoSinkConfig * {
        for (const ZelVideoSinkConfig *i = v.begin; i != v.end; ++i)
            if (ZelVideoSinkKeyMatches(i->keyKind, &i->sourceId, i->slot, c.keyKind, &c.sourceId, c.slot)) return i;
        return nullptr;
    };
    ZelVector_ZelVideoSinkConfig merged;
    ZelVector_ZelVideoSinkConfigConstruct(&merged, rm->allocator);
    bool full = false;
    for (const ZelVideoSinkConfig *cur = current.begin; cur != current.end && !full; ++cur) {
        const ZelVideoSinkConfig *next = find(result->videoSinkConfigs, *cur);
        // Sinks missing from the solve are dropped without a callback.
        if (next == nullptr) continue;
        if (next->width != cur->width || next->height != cur->height || next->frameInterval != cur->frameInterval ||
            next->pixelRate != cur->pixelRate || next->bitRate != cur->bitRate)
            notify(*next);
        // The new entry is stored even if none of the compared values changed, so its other fields
        // are refreshed too.
        full = !ZelVector_ZelVideoSinkConfigPushBack(&merged, next);
    }
    for (const ZelVideoSinkConfig *next = result->videoSinkConfigs.begin; next != result->videoSinkConfigs.end && !full; ++next) {
        // Sinks already known were dealt with in the first loop.
        if (find(current, *next) != nullptr) continue;
        notify(*next);
        full = !ZelVector_ZelVideoSinkConfigPushBack(&merged, next);
    }
    {
        Locked lock(&rm->mutex);
        (void)ZelVector_ZelVideoSinkConfigAssign(&rm->videoSinkConfigs, &merged);
    }
    ZelVector_ZelVideoSinkConfigDestruct(&merged);
    ZelVector_ZelVideoSinkConfigDestruct(&current);
}

// Reverses the sharing by preference: for each configured source it works out the total budget at
// which its weighted share equals its rate, and returns the largest. With preferences 5 and 10 the
// sum is 15. A rate of 1000000 for the first needs 3000000, and 640x360 at 30 frames per second
// for the second needs 6912000 * 15 / 10 = 10368000, which is returned.
ZelUint64 ZelResourceManagerComputeTotalPixelRate(ZelResourceManager *rm, const ZelString *sourceId, ZelUint64 pixelRate)
{
    Locked lock(&rm->mutex);
    // A preference outside 1 to 10 counts as 5. This also rules out a zero divisor below.
    auto clamped = [](const ZelVideoSourceConstraints *c) {
        const ZelUint32 pref = ZelVideoSourceConstraintsGetPreference(c);
        return pref >= 1 && pref <= 10 ? pref : 5u;
    };
    const ZelVector_ZelVideoSourceConstraints &v = rm->constraints.videoSourceConstraints;
    ZelUint64 sum = 0;
    // Sources without a configuration count in the sum of the weights, although the second loop
    // skips them.
    for (const ZelVideoSourceConstraints *c = v.begin; c != v.end; ++c) sum += clamped(c);
    ZelUint64 best = 0;
    for (const ZelVideoSourceConstraints *c = v.begin; c != v.end; ++c) {
        const ZelVideoSourceConfig *config = FindConfig(rm->videoSourceConfigs, &c->sourceId);
        if (config == nullptr) continue;
        ZelUint64 rate;
        // The named source is judged by the rate passed in, not by its configured one. If it has
        // no configuration it was skipped above, and the rate has no effect.
        if (ZelStringEqual(&c->sourceId, sourceId)) rate = pixelRate;
        else rate = FloatToU64(float(config->width) * float(config->height) * (float(FpsOf(config->frameInterval))));
        const ZelUint64 totalRate = Saturate((unsigned __int128)rate * sum / clamped(c));
        if (totalRate > best) best = totalRate;
    }
    return best;
}

// The bound comes from the table's size, so added names are covered without a change here. Numbers
// 13 and above currently give "Unknown".
const char *ZelResourceManagerGetEntryPointName(ZelUint32 entryPoint)
{
    return entryPoint < sizeof kEntryPoints / sizeof kEntryPoints[0] ? kEntryPoints[entryPoint] : "Unknown";
}

void ZelResourceManagerLogResourceConstraints(const ZelResourceConstraints *c, const ZelResourceManagerParameters *parameters)
{
    const ZelInt cat = zelResourceManagerInputsLogCategory;
    // Leaves early because the function expands the capabilities into operating points purely for
    // the log, which would be wasted work when the level is off.
    if (!ZelLogIsEnabled(ZEL_LOGLEVEL_INFO, cat)) return;
    constexpr const char *kFn = "ZelResourceManagerLogResourceConstraints";
    constexpr const char *kSourceFn = "ZelResourceManagerLogVideoSourceConstraints";
    // Prints 0 for a value whose presence bit is clear, so leftover content does not appear as a
    // limit. In the log an absent value looks the same as a real 0.
    auto slot = [c](ZelUint bit, auto value) { return ZelBitSetTest(&c->presence, bit) ? value : decltype(value)(0); };
    RM_LOG(ZEL_LOGLEVEL_INFO, cat, kFn, "video encoder cpu distribution: %d", int(c->cpuSplit[0]));
    RM_LOG(ZEL_LOGLEVEL_INFO, cat, kFn, "max video send bitrate static: %d", int(slot(ZEL_RC_MaxVideoSendBitRate, c->maxVideoSendBitRate.fixed)));
    RM_LOG(ZEL_LOGLEVEL_INFO, cat, kFn, "max video send bitrate dynamic: %d",
           int(slot(ZEL_RC_MaxVideoSendBitRate + 1, c->maxVideoSendBitRate.dynamic)));
    RM_LOG(ZEL_LOGLEVEL_INFO, cat, kFn, "cpu distribution dynamic: %f", double(slot(ZEL_RC_CpuDistribution + 1, c->cpuDistribution.dynamic)));
    RM_LOG(ZEL_LOGLEVEL_INFO, cat, kFn, "cpu distribution static: %f", double(slot(ZEL_RC_CpuDistribution, c->cpuDistribution.fixed)));
    for (const ZelVideoSourceConstraints *s = c->videoSourceConstraints.begin; s != c->videoSourceConstraints.end; ++s) {
        RM_LOG(ZEL_LOGLEVEL_INFO, cat, kSourceFn, "source id: %s", ZelStringCStr(&s->sourceId));
        if (ZelBitSetTest(&s->presence, ZEL_VSC_Capabilities)) {
            // The list is built and destructed within this branch, once per source.
            ZelVector_ZelVideoSourceCapabilityOperatingPoint points;
            ZelVector_ZelVideoSourceCapabilityOperatingPointConstruct(&points, c->allocator);
            ZelVideoSourceCapabilitiesGetOperatingPoints(&points, &s->capabilities, parameters->frameRateStepNumerator,
                                                         parameters->frameRateStepDenominator);
            for (const ZelVideoSourceCapabilityOperatingPoint *p = points.begin; p != points.end; ++p)
                RM_LOG(ZEL_LOGLEVEL_INFO, cat, kSourceFn, "Capability: %ux%u @ %lld", p->width, p->height, (long long)p->frameInterval);
            ZelVector_ZelVideoSourceCapabilityOperatingPointDestruct(&points);
        } else {
            RM_LOG(ZEL_LOGLEVEL_INFO, cat, kSourceFn, "No capabilities passed in.");
        }
        // Starts from 0 so that a limit the getter does not fill in is logged as 0. The getter's
        // return value is ignored for that reason.
        auto u32 = [s](const ZelResourceU32Pair &pair, ZelUint bit) {
            ZelUint32 v = 0;
            (void)ZelVideoSourceConstraintsGetU32(s, &pair, bit, &v);
            return v;
        };
        // The starting values describe the widest possible range, which is what the log shows when
        // a source limits neither end.
        ZelInt64 minFi = 0, maxFi = kLargestInterval;
        (void)ZelVideoSourceConstraintsGetI64(s, &s->minFrameInterval, ZEL_VSC_MinFrameInterval, &minFi);
        (void)ZelVideoSourceConstraintsGetI64(s, &s->maxFrameInterval, ZEL_VSC_MaxFrameInterval, &maxFi);
        RM_LOG(ZEL_LOGLEVEL_INFO, cat, kSourceFn, "temporal Spatial Tradeoff: %u", u32(s->temporalSpatialTradeoff, ZEL_VSC_Tradeoff));
        RM_LOG(ZEL_LOGLEVEL_INFO, cat, kSourceFn, "frame aspect (W:H): %u:%u", u32(s->frameAspectWidth, ZEL_VSC_FrameAspect),
               u32(s->frameAspectHeight, ZEL_VSC_FrameAspect));
        RM_LOG(ZEL_LOGLEVEL_INFO, cat, kSourceFn, "min, max width: %u, %u", u32(s->minWidth, ZEL_VSC_MinWidth), u32(s->maxWidth, ZEL_VSC_MaxWidth));
        RM_LOG(ZEL_LOGLEVEL_INFO, cat, kSourceFn, "min, max height: %u, %u", u32(s->minHeight, ZEL_VSC_MinHeight),
               u32(s->maxHeight, ZEL_VSC_MaxHeight));
        RM_LOG(ZEL_LOGLEVEL_INFO, cat, kSourceFn, "min, max frame Interval: %lld , %lld", (long long)minFi, (long long)maxFi);
        RM_LOG(ZEL_LOGLEVEL_INFO, cat, kSourceFn, "min, max pixel rate: %u, %u", u32(s->minPixelRate, ZEL_VSC_MinPixelRate),
               u32(s->maxPixelRate, ZEL_VSC_MaxPixelRate));
        RM_LOG(ZEL_LOGLEVEL_INFO, cat, kSourceFn, "preference: %u", u32(s->preference, ZEL_VSC_Preference));
    }
}

// Keeps the mutex through the whole dump, because it walks the manager's lists in place and the
// lines should describe one consistent state.
void ZelResourceManagerLogResourceUpdate(ZelResourceManager *rm, ZelUint32 entryPoint)
{
    const ZelInt cat = zelResourceManagerUpdatesLogCategory;
    if (!ZelLogIsEnabled(ZEL_LOGLEVEL_INFO, cat)) return;
    static const char *const kLevels[] = {"LOW", "NORMAL", "HIGH"};
    Locked lock(&rm->mutex);
    const ZelUint32 level = rm->sendBandwidthUsageLevel;
    // The usage level is checked against the size of the name table before it is used as an index.
    RM_LOG(ZEL_LOGLEVEL_INFO, cat, "ZelResourceManagerLogResourceUpdate",
           "Entry point: %s, cpu usage: %u, cpu distribution: %f, send bandwidth usage level: %s", ZelResourceManagerGetEntryPointName(entryPoint),
           ZelUint32(rm->cpuUsage), double(EffectiveDistributionOrZero(rm->constraints)), level < 3 ? kLevels[level] : "Unknown");
    for (const ZelVideoSourceConfig *c = rm->videoSourceConfigs.begin; c != rm->videoSourceConfigs.end; ++c) {
        // Computed as a fraction rather than with FpsOf, so an interval of 33333334 shows as about
        // 30 and not as 29. Zero and negative intervals print as 0.
        const float fps = c->frameInterval <= 0 ? 0.0f : 1000000000.0f / float(c->frameInterval);
        RM_LOG(ZEL_LOGLEVEL_INFO, cat, "ZelResourceManagerLogResourceUpdateVideoSourceConfigurations",
               "Source Id: %s, Operating Pt: %ux%u @ %f, Operating Mode (c,s,b): (%u,%u,%u), Encoding Threads: %u", ZelStringCStr(&c->sourceId),
               c->width, c->height, double(fps), c->operatingMode.complexity, c->operatingMode.scalability, c->operatingMode.bitRate,
               c->encodingThreads);
    }
    for (const ZelVideoSinkConfig *c = rm->videoSinkConfigs.begin; c != rm->videoSinkConfigs.end; ++c) {
        const double fps = c->frameInterval <= 0 ? 0.0 : 1000000000.0 / double(c->frameInterval);
        // All ones is the marker for no bit rate limit set by the distribution. Printing it would
        // show a meaningless huge number, so that line omits the bit rate.
        if (c->bitRate == ~ZelUint64(0))
            RM_LOG(ZEL_LOGLEVEL_INFO, cat, "ZelResourceManagerLogResourceUpdateVideoSinkConfigurations", "Sink Id: %s, Operating Pt: %ux%u @ %.02f, %llu pps",
                   ZelStringCStr(&c->sourceId), c->width, c->height, fps, (unsigned long long)c->pixelRate);
        else
            RM_LOG(ZEL_LOGLEVEL_INFO, cat, "ZelResourceManagerLogResourceUpdateVideoSinkConfigurations",
                   "Sink Id: %s, Operating Pt: %ux%u @ %.02f, %llu pps, %llu bps", ZelStringCStr(&c->sourceId), c->width, c->height, fps,
                   (unsigned long long)c->pixelRate, (unsigned long long)c->bitRate);
    }
}

} // extern "C"
