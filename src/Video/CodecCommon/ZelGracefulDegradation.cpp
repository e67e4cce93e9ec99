/*
 * Moves an encoder's load up and down a ladder of layer modes and frame dropping, and keeps the
 * long-term QP averages behind the pre-filter levels and resolution notices. A level calculation
 * stores the old temporal level next to the new one; the drop decision and the dropped-frame drain
 * compare the two and look back through the ring, so the caller must push an entry for every input
 * frame. The long-term update leaves its maximum for the resolution step, which in turn flags the
 * next update to restart the averages.
 */
#include "Video/CodecCommon/ZelGracefulDegradation.h"

#include <algorithm>
#include <cstring>

#include "Os/ZelLog.h"
#include "Video/CodecCommon/ZelVideoCodecCommon.h"

namespace {

constexpr const char *kFile = "Video/CodecCommon/ZelGracefulDegradation";
constexpr ZelInt64 kSecond = 1000000000;
constexpr ZelInt32 kNeutralQp = 50000;
// The filter limits lie inside the resolution limits, so the filter reacts first and a resolution
// notice needs a stronger drift. The neutral 50000 lies between both pairs, so a value reset to it
// triggers nothing by itself.
constexpr ZelInt32 kDownsampleAt = 77273, kUpsampleAt = 22726;
constexpr ZelInt32 kRaiseFilterAt = 63636, kLowerFilterAt = 36363;

// The top spatial layer; a record without layers counts as one.
ZelInt32 Top(const ZelGd *gd)
{
    // The result is always a valid index into the per-layer arrays: 0 layers give 0, 9 layers give
    // 5.
    return std::min(std::max(gd->numLayers, 1), ZelInt32(ZEL_GD_MAX_LAYERS)) - 1;
}

void SetFlags(ZelGd *gd, ZelInt32 layer)
{
    ZelUint8 *f = gd->layerFlags[layer];
    std::memset(f, 1, 4);
    // Layer 0 keeps all four sub-layers whatever its mode says. For the others mode 1 gives 1 1 1
    // 0 and mode 2 gives 1 1 0 0.
    if (layer == 0) return;
    if (gd->mode[layer] == 1) f[3] = 0;
    if (gd->mode[layer] == 2) f[2] = f[3] = 0;
}

void SetMode(ZelGd *gd, ZelInt32 layer, ZelInt32 mode)
{
    gd->mode[layer] = mode;
    SetFlags(gd, layer);
}

ZelInt32 DegradeStep(ZelInt32 m, ZelInt32 limit)
{
    // One step along 0, 1, 2, never past the limit; a mode already above the limit is pulled back
    // to it.
    return m >= limit ? limit : (m == 0 ? 1 : 2);
}

ZelInt32 UpgradeStep(ZelInt32 m, ZelInt32 base)
{
    return m <= base ? base : (m == 2 ? 1 : 0);
}

// With two layers, base mode 0 and maximum mode 1, repeated calls take (mode, T) through (0,0),
// (1,0), (0,1), (1,1) and so on to (1,3). A single layer has no modes to use up and moves only T.
void Degrade(ZelGd *gd)
{
    const ZelInt32 top = Top(gd);
    if (gd->numLayers >= 2 && gd->mode[top] != gd->maxMode[top]) {
        SetMode(gd, top, DegradeStep(gd->mode[top], gd->maxMode[top]));
        return;
    }
    ZelInt32 &t = gd->temporalLevel;
    // Returning before the loop keeps the modes degraded at the end of the ladder; resetting them
    // there would raise the load again.
    if (t == gd->maxTemporalLevel) return;
    t = t < gd->maxTemporalLevel ? (t >= 3 ? t : t + 1) : gd->maxTemporalLevel;
    for (ZelInt32 j = 1; j <= top; ++j) SetMode(gd, j, gd->baseMode[j]);
}

void Upgrade(ZelGd *gd)
{
    const ZelInt32 top = Top(gd);
    // Degrade moves only the top layer step by step, but here each layer above the base recovers
    // in turn, the lowest first and one step a call. With several enhancement layers the way back
    // can therefore take more calls than the way down.
    for (ZelInt32 j = 1; j <= top; ++j) {
        if (gd->mode[j] != gd->baseMode[j]) {
            SetMode(gd, j, UpgradeStep(gd->mode[j], gd->baseMode[j]));
            return;
        }
    }
    ZelInt32 &t = gd->temporalLevel;
    if (t == gd->minTemporalLevel) return;
    t = t > gd->minTemporalLevel ? (t == 3 ? 2 : (t == 2 ? 1 : 0)) : gd->minTemporalLevel;
    // Lowering T restores many frames at once, so the modes start from their maximum again and are
    // relaxed by later calls.
    for (ZelInt32 j = 1; j <= top; ++j) SetMode(gd, j, gd->maxMode[j]);
}

// r(k): whether the frame k before the ring's head was encoded.
bool Encoded(const ZelGd *gd, ZelUint32 k)
{
    // The ring size is added before the subtraction because the indices are unsigned: head 0 with
    // k = 1 must give 95, not a wrapped value.
    return gd->ring.frames[(gd->ring.head + ZEL_GD_RING_SIZE - k) % ZEL_GD_RING_SIZE] != 0;
}

ZelInt32 Floor(const ZelRC *rc)
{
    return rc->negativeBufferBand + rc->negativeBufferBand / 100;
}

void Drain(ZelRC *rc, ZelInt64 bits, ZelInt32 floor)
{
    // Computed in 64 bits so the difference can't overflow before it is clamped. A level already
    // below the floor is raised to it.
    rc->bufferLevel = ZelInt32(std::max<ZelInt64>(ZelInt64(rc->bufferLevel) - bits, floor));
}

// The adaptive spatial-filter step of one layer; maxFrom: the highest level it rises from.
void AdaptFilter(ZelRC *rc, ZelInt32 maxFrom, const char *suffix)
{
    // The level can reach maxFrom + 1: 4 for the top layer, which passes 3, and 3 for the base
    // layer, which passes 2.
    if (rc->longTermQp >= kRaiseFilterAt && rc->spatialFilterLevel <= maxFrom) {
        ++rc->spatialFilterLevel;
        ZEL_LOG(ZEL_LOGLEVEL_INFO, zelVideoCodecCommonLogCategory, kFile,
                "Long-term average QP = %d, increasing spatial filtering filtering level %d%s", rc->longTermQp >> 10,
                rc->spatialFilterLevel, suffix);
        // Without this restart the average would still be past the limit at the next frame and the
        // level would climb once per frame.
        rc->longTermQp = kNeutralQp;
    } else if (rc->longTermQp <= kLowerFilterAt && rc->spatialFilterLevel > 0) {
        --rc->spatialFilterLevel;
        ZEL_LOG(ZEL_LOGLEVEL_INFO, zelVideoCodecCommonLogCategory, kFile,
                "Long-term average QP = %d, decreasing spatial filtering filtering level %d%s", rc->longTermQp >> 10,
                rc->spatialFilterLevel, suffix);
        rc->longTermQp = kNeutralQp;
    }
}

void Notify(ZelGd *gd, ZelInt32 direction, ZelInt32 width, ZelInt32 height, const char *what)
{
    // The notice is filled in even when no callback is set. The callback gets a pointer into the
    // record itself.
    gd->notice.direction = direction;
    gd->notice.width = width;
    gd->notice.height = height;
    if (gd->callback == nullptr) return;
    gd->callback(&gd->notice, gd->callbackData);
    ZEL_LOG(ZEL_LOGLEVEL_DEBUG, zelVideoCodecCommonLogCategory, kFile, "GD - Signalling for %s", what);
}

} // namespace

extern "C" {

// The three threshold arrays have the same type and the fast one comes first, so swapped arguments
// would compile unnoticed.
ZelGd *ZelGdConstruct(ZelGd *gd, ZelInt32 numLayers, const ZelInt32 qpDegradeFast[4], const ZelInt32 qpDegrade[4],
                      const ZelInt32 qpUpgrade[4])
{
    std::memset(gd, 0, sizeof *gd);
    gd->numLayers = numLayers;
    for (ZelInt32 &m : gd->maxMode) m = 1;
    gd->maxTemporalLevel = 3;
    std::memset(gd->layerFlags, 1, sizeof gd->layerFlags);
    // The frames before the first one count as encoded.
    std::memset(gd->ring.frames, 1, sizeof gd->ring.frames);
    gd->qpCounter = 3;
    gd->reserved = 4;
    std::memcpy(gd->qpDegrade, qpDegrade, sizeof gd->qpDegrade);
    std::memcpy(gd->qpDegradeFast, qpDegradeFast, sizeof gd->qpDegradeFast);
    std::memcpy(gd->qpUpgrade, qpUpgrade, sizeof gd->qpUpgrade);
    gd->longTermMax = kNeutralQp;
    gd->maintainPending = true;
    return gd;
}

void ZelGdDestruct(ZelGd *gd)
{
    gd->callbackData = nullptr;
    gd->callback = nullptr;
}

void ZelGdSetResolutionCallback(ZelGd *gd, ZelGdResolutionCallback callback, void *data)
{
    gd->callback = callback;
    gd->callbackData = data;
}

void ZelGdResetLevels(ZelGd *gd)
{
    // The modes stay as they are; a layer's flags follow its mode again at its next mode change.
    std::memset(gd->layerFlags, 1, sizeof gd->layerFlags);
}

ZelInt ZelGdSetLayerBaseMode(ZelGd *gd, ZelUint layer, ZelInt32 mode)
{
    // A new base mode takes effect at once and discards the layer's current degradation. Setting
    // the same value again leaves it alone.
    if (mode != gd->baseMode[layer]) {
        gd->baseMode[layer] = mode;
        SetMode(gd, ZelInt32(layer), mode);
    }
    return 0;
}

ZelInt ZelGdSetLayerMaxMode(ZelGd *gd, ZelUint layer, ZelInt32 mode)
{
    gd->maxMode[layer] = mode;
    return 0;
}

ZelInt ZelGdSetTemporalMode(ZelGd *gd, ZelInt32 temporalMode)
{
    gd->temporalMode = temporalMode;
    return 0;
}

ZelInt ZelGdSetMaxTemporalLevel(ZelGd *gd, ZelInt32 level)
{
    if (level != gd->maxTemporalLevel) {
        gd->maxTemporalLevel = level;
        // Lowering the maximum also lowers the current level; raising it changes nothing until the
        // next Degrade.
        gd->temporalLevel = std::min(gd->temporalLevel, level);
    }
    return 0;
}

ZelInt ZelGdSetQpDegrade(ZelGd *gd, ZelUint layer, ZelInt32 value, ZelInt32 lower, ZelInt32 upper)
{
    gd->qpDegrade[layer] = std::min(std::max(value, lower), upper);
    return 0;
}

ZelInt ZelGdSetQpDegradeFast(ZelGd *gd, ZelUint layer, ZelInt32 value, ZelInt32 lower, ZelInt32 upper)
{
    gd->qpDegradeFast[layer] = std::min(std::max(value, lower), upper);
    return 0;
}

ZelInt ZelGdSetQpUpgrade(ZelGd *gd, ZelUint layer, ZelInt32 value, ZelInt32 lower, ZelInt32 upper)
{
    gd->qpUpgrade[layer] = std::min(std::max(value, lower), upper);
    return 0;
}

void ZelGdRingPush(ZelGdFrameRing *ring, ZelUint8 value)
{
    // head is the newest entry, so it moves first and is written afterwards. When it catches up
    // with tail, the oldest entry is given up.
    ring->head = (ring->head + 1) % ZEL_GD_RING_SIZE;
    if (ring->head == ring->tail) ring->tail = (ring->tail + 1) % ZEL_GD_RING_SIZE;
    ring->frames[ring->head] = value;
}

ZelInt ZelGdCalculateNextLevel_(ZelGd *gd, ZelBool skip, ZelUint layer, ZelRC *rc)
{
    if (rc->method == 3) {
        gd->previousTemporalLevel = gd->temporalLevel;
        const ZelInt64 level = rc->bufferLevel, band = rc->bufferBand, period = rc->periodBits;
        // Between the two limits the level holds. With a band of 1000 and a period of 500 bits it
        // degrades above 2500 and upgrades below 1500.
        if (level > period + 2 * band)
            Degrade(gd);
        else if (level < 2 * band - period)
            Upgrade(gd);
        return ZEL_GD_NO_CHANGE;
    }
    // Frames without a QP of their own cast no vote. previousTemporalLevel stays as well, so a
    // level change remains visible to the drop decision while frames are being dropped.
    if (skip || gd->ring.frames[gd->ring.head] == 0) return ZEL_GD_NO_CHANGE;
    gd->previousTemporalLevel = gd->temporalLevel;
    const ZelInt32 top = Top(gd), topMode = gd->mode[top], level = gd->temporalLevel;
    const ZelInt32 q = rc->degradationQp, before = gd->qpCounter;
    ZelInt result = ZEL_GD_NO_CHANGE;
    // Votes gather in a counter that rests at 3, and a QP between the thresholds leaves it alone.
    // Plain votes take it 3, 2, 1, 0, so the third degrades; of fast votes the second does.
    // Upgrading takes three votes, up to 6. Other layers only shift the counter, and layer 0 acts
    // on it at its own next vote.
    if (q > gd->qpDegradeFast[layer] || q > gd->qpDegrade[layer]) {
        const bool fast = q > gd->qpDegradeFast[layer];
        gd->qpCounter -= fast ? 2 : 1;
        if (layer == 0 && before <= (fast ? 2 : 1)) {
            Degrade(gd);
            gd->qpCounter = 3;
            result = ZEL_GD_QUALITY_DOWN;
        }
    } else if (q < gd->qpUpgrade[layer]) {
        gd->qpCounter += 1;
        if (layer == 0 && gd->qpCounter >= 6) {
            Upgrade(gd);
            gd->qpCounter = 3;
            result = ZEL_GD_QUALITY_UP;
        }
    }
    if (gd->temporalLevel != level || gd->mode[top] != topMode)
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, zelVideoCodecCommonLogCategory, kFile, "GD - %s level = %u/%u(Spatial/Temporal)",
                result == ZEL_GD_QUALITY_DOWN ? "decreasing" : "increasing", ZelUint(gd->mode[top]),
                ZelUint(gd->temporalLevel));
    if (gd->temporalLevel == gd->maxTemporalLevel)
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, zelVideoCodecCommonLogCategory, kFile,
                "*********Dropping the max. number of frames**********");
    return result;
}

ZelBool ZelGdIsFrameDropped(const ZelGd *gd)
{
    // At level T a frame is dropped while any of the last T frames was encoded, so T = 2 gives
    // encode, drop, drop, encode. Just after a step down the longer look-back of the old level
    // still applies, so the gap already begun is finished first.
    const ZelInt32 p = gd->previousTemporalLevel;
    switch (gd->temporalLevel) {
    case 0:
        return (p == 1 && Encoded(gd, 0)) || (p == 2 && (Encoded(gd, 0) || Encoded(gd, 1)));
    case 1:
        return Encoded(gd, 0) || (p == 2 && Encoded(gd, 1));
    case 2:
        return Encoded(gd, 0) || Encoded(gd, 1) || (p == 3 && Encoded(gd, 2));
    case 3:
        return Encoded(gd, 0) || Encoded(gd, 1) || Encoded(gd, 2);
    default:
        return false;
    }
}

ZelInt64 ZelGdScaleFrameInterval(const ZelGd *gd, ZelInt64 interval)
{
    const ZelInt32 t = gd->temporalLevel;
    // At level 0 the interval is returned as it is, without the one-second cap. At T = 1 an
    // interval of 40 ms becomes 80 ms.
    if (t < 1 || t > 3) return interval;
    return std::min(interval * (t + 1), kSecond);
}

ZelInt32 ZelGdFrameRateDivisor(const ZelGd *gd)
{
    // The lower of the two levels counts, so while T goes from 1 to 2 the divisor is still 2.
    const ZelInt32 m = std::min(gd->temporalLevel, gd->previousTemporalLevel);
    return m >= 1 && m <= 3 ? m + 1 : 1;
}

void ZelGdDrainTargetBits(const ZelGd *, ZelRC *const *layers, ZelUint count, ZelUint row, ZelUint column)
{
    const ZelRC *source = layers[row];
    if (source->lowFrameRateMode) return;
    // Both values are taken before the loop, since the source layer is normally among those
    // drained.
    const ZelUint32 share = source->targetBits[column] / count;
    const ZelInt32 floor = Floor(source);
    for (ZelUint i = 0; i < count; ++i) Drain(layers[i], share, floor);
}

void ZelGdDrainDroppedFrame(const ZelGd *gd, ZelRC *const *layers, ZelUint count, const ZelUint32 *rates, ZelInt64 interval)
{
    const ZelInt32 t = gd->temporalLevel, p = gd->previousTemporalLevel;
    // Drains only while the level has just risen. A previous level above 0 also requires that the
    // frames looked at behind the head were dropped, meaning the old pattern's gap is already used
    // up.
    const bool drain = (t == 1 && p == 0) || (t == 2 && (p == 0 || (p == 1 && !Encoded(gd, 1)))) ||
                       (t == 3 && (p == 0 || (p == 1 && !Encoded(gd, 1)) ||
                                   (p == 2 && !Encoded(gd, 1) && !Encoded(gd, 2))));
    if (!drain) return;
    for (ZelUint i = 0; i < count; ++i) {
        ZelRC *rc = layers[i];
        // Widened to 64 bits before multiplying: 300 kbit/s over 40 ms is 300 * 1000 * 40000000 /
        // 1000000000 = 12000 bits.
        const ZelInt64 bits = ZelInt64(rates[2 * rc->layerIndex + rc->lastValue]) * 1000 * interval / kSecond;
        Drain(rc, bits, Floor(rc));
    }
}

void ZelGdCalculateLongTermAvgQp_(ZelGd *gd, ZelRC *const *layers, ZelUint count, ZelBool skip, ZelInt64 interval,
                                  ZelBool adaptTopLayer, ZelBool adaptBaseLayer)
{
    // The averaging length in frames, rounded up so it is at least 1 for usual intervals: 40 ms
    // gives 5275 / 39, so 136. The interval must not be zero.
    const ZelInt64 n64 = (211000000000LL / interval + 38) / 39;
    const ZelUint32 n = ZelUint32(n64);
    ZelInt32 largest = 0;
    // largest starts at 0 on each call, so the first value above 0 replaces the old maximum, even
    // with a smaller one. If no layer is written, longTermMax keeps its value.
    auto write = [&](ZelRC *rc, ZelUint32 value) {
        rc->longTermQp = ZelInt32(value);
        if (rc->longTermQp > largest) {
            largest = rc->longTermQp;
            gd->longTermMax = largest;
        }
    };
    for (ZelUint i = 0; i < count; ++i) {
        ZelRC *rc = layers[i];
        bool hasX = true;
        ZelInt32 x = 100000;
        if (!gd->assumeHighQp) {
            // The QP's place in its range, scaled to 100000: QP 35 in 20 to 50 gives 50000. An
            // empty range is left out, as it would divide by zero.
            hasX = !skip && rc->qpHigh > rc->qpLow;
            if (hasX) x = ZelInt32(ZelInt64(rc->frameQp - rc->qpLow) * 100000 / (rc->qpHigh - rc->qpLow));
        }
        // After a resolution change the old average says nothing about the new size, so neutral
        // takes its place as the history. A layer without a sample becomes exactly neutral.
        if (gd->resolutionChanged) {
            if (gd->assumeHighQp)
                write(rc, (ZelUint32(kNeutralQp) * n + ZelUint32(kNeutralQp)) / n);
            else
                write(rc, hasX ? (ZelUint32(x) + (n - 1) * ZelUint32(kNeutralQp)) / n : ZelUint32(kNeutralQp));
        } else if (hasX) {
            // The new sample weighs 1/n: with n = 136, an average of 50000 and a sample of 100000
            // give 50367.
            write(rc, (ZelUint32(x) + (n - 1) * ZelUint32(rc->longTermQp)) / n);
        }
    }
    gd->resolutionChanged = false;
    if (count == 0) return;
    ZelRC *top = layers[count - 1];
    if (adaptTopLayer) {
        switch (top->spatialFilterMode) {
        case 0:
            top->spatialFilterLevel = 0;
            break;
        case 1:
            AdaptFilter(top, 3, "");
            break;
        case 2:
            top->spatialFilterLevel = 2;
            break;
        default:
            top->spatialFilterLevel = 3;
            break;
        }
    }
    // The top layer's mode switches this off for the base layer too. With a single layer both
    // steps act on the same record, and the reset to neutral keeps the second from moving the
    // level again.
    if (adaptBaseLayer && top->spatialFilterMode != 0) AdaptFilter(layers[0], 2, " for BL");
}

void ZelGdResolutionChangeUpdate_(ZelGd *gd, ZelInt32 width, ZelInt32 height)
{
    const ZelInt32 l = gd->longTermMax;
    if (l >= kDownsampleAt || l <= kUpsampleAt) {
        const bool down = l >= kDownsampleAt;
        Notify(gd, down ? ZEL_GD_RESOLUTION_DOWNSAMPLE : ZEL_GD_RESOLUTION_UPSAMPLE, width, height,
               down ? "downsample of the input image" : "upsample of the input image");
        // Back to neutral, so another call before the next long-term update doesn't repeat the
        // notice.
        gd->longTermMax = kNeutralQp;
        gd->notice.direction = ZEL_GD_RESOLUTION_MAINTAIN;
        gd->resolutionChanged = true;
    } else if (gd->maintainPending) {
        // Until a callback is set the first maintain notice stays pending, so a callback
        // registered late still gets it.
        const bool sent = gd->callback != nullptr;
        Notify(gd, ZEL_GD_RESOLUTION_MAINTAIN, width, height, "maintaining of the current input image size");
        if (sent) gd->maintainPending = false;
    }
}

} // extern "C"
