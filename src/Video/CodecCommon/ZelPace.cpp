/*
 * Decides how a video encoder should adapt its resolution, frame rate, minimum bitrate and number
 * of spatial layers to limits announced by a server, and reports each change through a callback.
 * Setters store encoder, server and resource-manager input in one shared ZelPace and feed pixel
 * rate, bandwidth and target bitrate into time-window hysteresis, which turns them into stable 0/1
 * levels for each resolution and frame-rate cell. ZelPaceServerResponse drives the output: a full
 * evaluation scans the cells, while calls in between can report only a bandwidth change. A full
 * evaluation needs both server and encoder parameters to have been set, and the controller must be
 * enabled. The mutex is recursive because locked functions call one another.
 */
#include "Video/CodecCommon/ZelPace.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Os/ZelAssert.h"
#include "Os/ZelLog.h"
#include "Video/CodecCommon/ZelVideoCodecCommon.h"

namespace {

constexpr const char *kFile = "Video/CodecCommon/ZelPace";
constexpr ZelTime kWindow = 20000000000LL;      // hysteresis window
// The gap between the two limits is the dead band: a value that was over its threshold for more
// than 10 s but no more than 18 s of a window leaves the level as it was.
constexpr ZelTime kOverTime = 18000000000LL;    // above this long in a window: over
constexpr ZelTime kUnderTime = 10000000000LL;   // at most this long: under
constexpr ZelTime kFullInterval = 5000000000LL; // between full evaluations
// Marks a value as absent. Valid() treats 0 the same way, so both spellings of "not given" from
// the server are handled alike.
constexpr ZelUint32 kNone = 0xFFFFFFFFu;
constexpr ZelUint32 kRateFloor = 50000;
// With these levels a cell starts with full target bitrate (level 2) and no bandwidth shortage, so
// kDecision gives 2 layers, or 3 when the server's pixel rate is in the lowest band.
constexpr ZelBool kInitialLevels[ZEL_PACE_THRESHOLDS] = {1, 0, 1, 1, 0, 1, 1, 1, 1};
// Indexed by threshold kind. kInitialLevels, the values table in ZelPaceConfigureOperatingPoint_
// and the indices used in FindAllowedSLs share this numbering, so a reordering has to be made in
// all of them.
constexpr const char *kNames[ZEL_PACE_THRESHOLDS] = {"PrMinToAllow1SL",
                                                     "PrMinToForce3SL",
                                                     "BwMinToForceAtLeast2SL",
                                                     "BwMinToForce3SL",
                                                     "BwMinToAllowLowBitrateMode",
                                                     "TargetBitrateMaxInBpsForResolutionChange",
                                                     "TargetBitrateMaxInBpsForLowBitrateMode",
                                                     "TargetbitrateMinInBpsToAllow2SL",
                                                     "TargetbitrateMinInBpsToAllow3SL"};
// numSLs by [pixel-rate level][target level][bandwidth level].
constexpr ZelUint32 kDecision[3][3][3] = {
    {{1, 0, 0}, {2, 2, 0}, {2, 2, 3}},
    {{0, 0, 0}, {2, 2, 0}, {2, 2, 3}},
    {{0, 0, 0}, {0, 0, 0}, {3, 3, 3}},
};

#define PACE_LOG(level, ...) ZEL_LOG(level, zelPaceLogCategory, kFile, __VA_ARGS__)

bool Valid(ZelUint32 v)
{
    return v != 0 && v != kNone;
}

// The controller's recursive mutex for the life of the object.
class Lock : public zel::MutexLock {
public:
    // Nested use on one thread is expected, for example when ZelPaceSetServerParams calls
    // ZelPaceEncoderParamsUpdateBWmin.
    explicit Lock(ZelPace *pace) : zel::MutexLock(&pace->mutex) {}
};

ZelTime Now()
{
    return ZelTimeGetCurrentMonotonicTime();
}

// Clamps the count so that loops over ops stay inside the array. FindRow may return the unclamped
// count, so a row index must be compared with this before use.
ZelUint32 Rows(const ZelPace *pace)
{
    return std::min<ZelUint32>(pace->encoder.numResolutions, ZEL_PACE_MAX_RESOLUTIONS);
}

ZelUint32 Columns(const ZelPace *pace)
{
    return std::min<ZelUint32>(pace->encoder.numFramerates, ZEL_PACE_MAX_FRAMERATES);
}

const ZelVideoOperatingModeS0Impl *Mode(const ZelVideoOperatingMode *m)
{
    return ZelVideoOperatingModeS0GetImpl_(&ZelVideoOperatingModeGetImpl_(m)->content);
}

const char *SourceId(const ZelPace *pace)
{
    return ZelStringCStr(&pace->change.sourceId);
}

// The area is computed in 64 bits so that large sizes cannot wrap. The limits are 320x240 and
// 640x480: 320x180 gives 1, 320x240 gives 2, and 640x480 or larger gives 3.
ZelUint32 MaxSLs(ZelUint32 width, ZelUint32 height)
{
    const ZelUint64 area = ZelUint64(width) * height;
    return area < 76800 ? 1 : (area < 307200 ? 2 : 3);
}

// The time-window hysteresis of threshold kinds first..last over rows x columns cells.
bool UpdateWithHisteresis(ZelPace *pace, ZelUint32 oldValue, ZelUint32 newValue, ZelUint32 rows, ZelUint32 columns,
                          ZelUint32 first, ZelUint32 last, ZelUint32 fixed, bool lock, ZelTime now)
{
    // The flag asks for a further lock level. Callers that pass true already hold the mutex, which
    // works because it is recursive.
    if (lock) ZelMutexLock(&pace->mutex);
    ZelPaceEncoderParams &e = pace->encoder;
    rows = std::min<ZelUint32>(rows, ZEL_PACE_MAX_RESOLUTIONS);
    columns = std::min<ZelUint32>(columns, ZEL_PACE_MAX_FRAMERATES);
    bool flipped = false;
    // An unchanged value is sampled only once its window has run out, so repeated identical input
    // is cheap. Every kind in first..last shares one window, which is why testing the first is
    // enough.
    if (newValue != oldValue || now - e.lastUpdate[first] > kWindow) {
        bool renew = false;
        ZelTime excess = 0;
        for (ZelUint32 k = first; k <= last; ++k) {
            // Zero means the window was reset: nothing is counted yet, and this call just opens a
            // new window at the present time.
            if (e.lastUpdate[k] == 0) {
                renew = true;
                continue;
            }
            const ZelTime elapsed = now - e.lastUpdate[k];
            for (ZelUint32 j = 0; j < rows; ++j) {
                ZelPaceOperatingPoint &op = e.ops[j];
                for (ZelUint32 t = 0; t < columns; ++t) {
                    // A nonzero fixed value replaces the thresholds of all cells. Kind 4 uses it
                    // to compare bandwidth with the current target bitrate.
                    const ZelUint32 c = fixed != 0 ? fixed : op.thresholds[t][k];
                    ZelTime &over = op.timeOver[t][k];
                    // The time since the last sample belongs to the old value, which was in force
                    // until now; the new one only counts from here. With threshold 1,000,000, a
                    // drop from 1,200,000 to 800,000 after 3 s still adds 3 s to the time over.
                    if (c < oldValue) {
                        over += now - e.lastSample[k];
                        excess = elapsed - kWindow;
                    }
                    // Within the window time is only accumulated; levels change when the window
                    // closes.
                    if (elapsed < kWindow) continue;
                    // A window usually closes late, so the surplus beyond 20 s is taken off before
                    // judging. With 21 s elapsed and 20 s over, 19 s remain and the level becomes
                    // 1; with 16 s over, 15 s remain and the level is kept.
                    over -= excess;
                    ZelBool &level = op.levels[t][k];
                    const ZelBool before = level;
                    if (over > kOverTime) {
                        level = 1;
                        PACE_LOG(ZEL_LOGLEVEL_DEBUG, "thresh op[%u]@%u fps histIdx[%s], over %u", j, op.fps[t],
                                 ZelPaceThresholdName(k), op.thresholds[t][k]);
                    } else if (over <= kUnderTime) {
                        level = 0;
                        PACE_LOG(ZEL_LOGLEVEL_DEBUG, "thresh op[%u]@%u fps histIdx[%s], under %u", j, op.fps[t],
                                 ZelPaceThresholdName(k), op.thresholds[t][k]);
                    }
                    flipped |= level != before;
                    over = 0;
                    renew = true;
                }
            }
        }
        // The sample time advances on every pass, or the same interval would be counted twice. The
        // window start moves only when a window opened or closed, and then for the whole range of
        // kinds at once.
        for (ZelUint32 k = first; k <= last; ++k) {
            e.lastSample[k] = now;
            if (renew) e.lastUpdate[k] = now;
        }
    }
    if (lock) ZelMutexUnlock(&pace->mutex);
    return flipped;
}

// Restarts every window and clears the accumulated time. With levels false the current 0/1
// decisions survive and only their evidence is dropped. lastSample can stay stale, because the
// first update after a reset overwrites it before it is read.
void ResetHisteresis(ZelPace *pace, bool levels)
{
    PACE_LOG(ZEL_LOGLEVEL_INFO, "PACE histeresis being reset");
    ZelPaceEncoderParams &e = pace->encoder;
    std::fill(std::begin(e.lastUpdate), std::end(e.lastUpdate), 0);
    const ZelUint32 rows = Rows(pace), columns = Columns(pace);
    for (ZelUint32 j = 0; j < rows; ++j)
        for (ZelUint32 t = 0; t < columns; ++t) {
            std::fill(std::begin(e.ops[j].timeOver[t]), std::end(e.ops[j].timeOver[t]), 0);
            if (levels) std::copy(std::begin(kInitialLevels), std::end(kInitialLevels), e.ops[j].levels[t]);
        }
}

// For rates of 1 to 19 fps the bandwidth is used as it is; otherwise it is divided by about 0.9.
// At 30 fps, 900,000 gives 1,000,000, while 30,000 gives 33,333 and is raised to the 50,000 floor.
// The upper clamp keeps the result within 32 bits.
ZelUint32 MinBw(const ZelPace *pace)
{
    const ZelUint64 bw = pace->server.bwMin;
    const ZelUint32 fps = pace->encoder.fps;
    // 64-bit: a server may announce rates whose hundredfold does not fit 32 bits.
    const ZelUint64 m = (fps >= 1 && fps <= 19) ? bw : (100 * bw + 40) / 90;
    return ZelUint32(std::min<ZelUint64>(std::max<ZelUint64>(kRateFloor, m), kNone));
}

// One valid bound is enough, because ZelPaceSetServerParams puts the maximum into bwMin when no
// valid minimum was given.
bool BandwidthKnown(const ZelPace *pace)
{
    return pace->server.bwMinValid || pace->server.bwMaxValid;
}

void LogMissingParams(const ZelPace *pace)
{
    if (!pace->server.received)
        PACE_LOG(ZEL_LOGLEVEL_DEBUG, "Not processing PACE; PACE info has not yet been received from the server");
    if (!pace->encoder.paramsSet)
        PACE_LOG(ZEL_LOGLEVEL_DEBUG, "Not processing PACE; PACE input parameters have not yet been set from the application");
}

// Delivers the pending flags in pace->change and then clears them. Both response paths rely on
// this clearing: FullResponse only ever sets the resolution and opmode flags, and MinBwResponse
// asserts that they are down.
void Report(ZelPace *pace)
{
    ZelPaceChange &c = pace->change;
    // opIdx is clamped because it is used as an array index here, whatever the configured row
    // count is.
    const ZelPaceOperatingPoint &current = pace->encoder.ops[std::min<ZelUint32>(pace->encoder.opIdx, ZEL_PACE_MAX_RESOLUTIONS - 1)];
    if (c.resolution) {
        c.currentWidth = current.width;
        c.currentHeight = current.height;
    }
    if (!c.resolution && !c.frameRate && !c.opmode && !c.bitrate) return;
    // The callback runs with the controller's mutex held. It may call back into the controller
    // from the same thread, but other threads wait until it returns. It gets the live change
    // object, which later evaluations overwrite, so values needed afterwards have to be copied.
    if (pace->callback != nullptr) pace->callback(pace->callbackData, &c);
    // The flags are cleared whether or not a callback took them: each change is reported once.
    if (c.resolution) {
        PACE_LOG(ZEL_LOGLEVEL_INFO, "\nPACE UPDATE: Resolution change to %u x %u recommended.", c.width, c.height);
        c.resolution = false;
    }
    if (c.frameRate) {
        PACE_LOG(ZEL_LOGLEVEL_INFO, "\nPACE UPDATE: Frame rate change to %u recommended.", c.fps);
        c.frameRate = false;
    }
    if (c.opmode) {
        const ZelVideoOperatingModeS0Impl *m = Mode(&c.mode);
        PACE_LOG(ZEL_LOGLEVEL_INFO, "\nPACE UPDATE: operating mode change to %u%u%u recommended.", m->complexity, m->bitrate,
                 m->scalability);
        c.opmode = false;
    }
    if (c.bitrate) {
        // A maximum of 0 means no limit and is logged as the all-ones value.
        PACE_LOG(ZEL_LOGLEVEL_INFO,
                 "\nPACE UPDATE: bitrate range has changed to be between %u bps and %u bps.\nInput minBw = %u bps, maxBw = %u",
                 c.minBitrate, c.maxBitrate == 0 ? kNone : c.maxBitrate, pace->server.bwMin, pace->server.bwMax);
        c.bitrate = false;
    }
}

// The short path between full evaluations. It recomputes only the minimum bitrate and leaves the
// hysteresis and the table of cells alone.
void MinBwResponse(ZelPace *pace)
{
    ZelPaceChange &c = pace->change;
    if (!pace->server.received || !pace->encoder.paramsSet) {
        LogMissingParams(pace);
    } else {
        const ZelUint32 minBw = MinBw(pace);
        // Comparing with the last reported minimum suppresses repeats: a bandwidth change that the
        // floor hides, say from 20,000 to 30,000, raises no report.
        if (minBw != c.minBitrate && BandwidthKnown(pace)) {
            c.minBitrate = minBw;
            c.bitrate = true;
            PACE_LOG(ZEL_LOGLEVEL_INFO, "%d (sourceId %s) minBw=%d, minBandwidth=%d, (fps=%d)",
                     ZelInt(pace->encoder.targetBitrate), SourceId(pace), ZelInt(minBw), ZelInt(pace->server.bwMin),
                     ZelInt(pace->encoder.fps));
        } else {
            c.bitrate = false;
        }
    }
    // Cleared even when parameters were lacking, so the short path runs once per announced change.
    pace->server.bandwidthChanged = false;
    ZEL_ASSERT_TEXT(!c.resolution && !c.opmode && !c.frameRate, "!pChange->resolution && !pChange->opmode && !pChange->frameRate",
                    "ZelPaceUpdate", kFile);
    Report(pace);
}

// The cell picked by FindAllowedSLs. When found is false, row and column hold a best-effort
// fallback instead of a cell that met the conditions.
struct Choice {
    ZelUint32 row = 0, column = 0;
    bool lowBitrate = false, rowChanged = false, found = false;
};

// Fills numSLs for the permitted cells and picks the first nonzero one. The scan goes through the
// frame rates of a row before moving to the next row. With the descending order made by
// ZelPaceConfigureFromRmList, the frame rate is therefore lowered before the resolution.
Choice FindAllowedSLs(ZelPace *pace)
{
    ZelPaceEncoderParams &e = pace->encoder;
    const ZelPaceServerParams &s = pace->server;
    const ZelUint32 rows = Rows(pace);
    const ZelUint32 lowest = std::min(e.minOpIdx, rows == 0 ? 0 : rows - 1);
    // Both minimums bind: the one moved by ZelPaceSetGdParams and the resource manager's. If the
    // manager's size is not in the table, its index equals the row count, no row is scanned and
    // the fallback below decides.
    const ZelUint32 start = std::max(lowest, e.minRmOpIdx);
    for (ZelUint32 j = 0; j < std::min(start, rows); ++j) {
        ZelPaceOperatingPoint &op = e.ops[j];
        PACE_LOG(ZEL_LOGLEVEL_DEBUG, "not trying operating point[%u] framerate [%u] of resolution %u x %u due to %s", j,
                 op.fps[0], op.width, op.height, j < e.minRmOpIdx ? "Resource Manager Operating Point" : "spatial GD");
        // Rows above the allowed start are cleared so that no layer count from an earlier
        // evaluation remains in them.
        for (ZelUint32 t = 0; t < ZEL_PACE_MAX_FRAMERATES; ++t)
            if (op.fps[t] != 0) op.numSLs[t] = 0;
    }
    ZelUint32 t0 = 0, tEnd = ZEL_PACE_MAX_FRAMERATES;
    // The resource manager's rate sets the first column, and since rates are sorted in descending
    // order this excludes faster ones. Holding the frame rate narrows the scan to that single
    // column.
    if (pace->rmConfigured) {
        t0 = e.minFrIdx;
        tEnd = pace->holdFrameRate ? e.minFrIdx + 1 : e.numFramerates;
    }
    tEnd = std::min<ZelUint32>(tEnd, ZEL_PACE_MAX_FRAMERATES);
    Choice choice;
    bool lowBitrate = false, visited = false;
    ZelUint32 previousSLs = 0, stoppedAt = 0;
    for (ZelUint32 j = start; j < rows; ++j) {
        ZelPaceOperatingPoint &op = e.ops[j];
        // The bound is tested first, because minFrIdx may lie past the array when the rate was not
        // found. A zero frame rate marks an unused cell.
        if (t0 >= ZEL_PACE_MAX_FRAMERATES || op.fps[t0] == 0) continue;
        visited = true;
        ZelUint32 t = t0;
        for (; t < tEnd && op.fps[t] != 0; ++t) {
            const ZelBool *l = op.levels[t];
            const ZelUint32 *th = op.thresholds[t];
            ZelUint32 f = 0;
            // Sorts the server's pixel rate into bands. 1920x1080 at 60 fps is 124,416,000 pixels
            // per second, so in mode 1 the default thresholds are 62,208,000 and 15,552,000; a
            // server value of 20,000,000 lies between them and gives f = 1.
            if (s.prMin != 0) f = s.prMin < th[1] ? 2 : (s.prMin < th[0] ? 1 : 0);
            // Once the previous cell in the scan needed 3 layers, the next one is held in the
            // lowest band as well until its kind 1 level has risen. This keeps neighbouring cells
            // from switching layer counts on a brief change.
            if (previousSLs == 3 && f <= 1 && !l[1]) f = 2;
            ZelUint32 b = 0;
            // A low level means the bandwidth stayed under that threshold. Kind 3 is tested first
            // because it selects the stronger reaction. A bandwidth of 0 means unknown and has no
            // influence.
            if (s.bwMin != 0) b = !l[3] ? 2 : (!l[2] ? 1 : 0);
            ZelUint32 level = 0;
            // Low-bitrate mode needs an unrestricted pixel rate, a target bitrate that stayed
            // under threshold 6, and a bandwidth that stayed above the target or is unknown.
            // Forcing b to 0 then selects the single-layer entry of the table.
            if (f == 0 && (s.bwMin == 0 || l[4]) && !l[6]) {
                level = 0;
                b = 0;
                lowBitrate = true;
            } else {
                level = l[8] ? 2 : (l[7] ? 1 : 0);
            }
            // Kind 5 gates the whole cell: a target bitrate too low for this size gives 0, meaning
            // not usable. Otherwise, for f = 1, level = 2 and b = 2 the table gives 3 layers, and
            // for b = 0 it gives 2.
            op.numSLs[t] = l[5] ? kDecision[f][level][b] : 0;
            previousSLs = op.numSLs[t];
            // The scan goes on after the first hit so that the remaining cells also get current
            // layer counts.
            if (!choice.found && op.numSLs[t] != 0) {
                choice.found = true;
                choice.row = j;
                choice.column = t;
                choice.lowBitrate = lowBitrate;
            }
        }
        stoppedAt = t;
    }
    // Nothing fits, so the last row is taken, with the last column tried in the last visited row.
    if (!choice.found) {
        choice.row = rows == 0 ? 0 : rows - 1;
        choice.column = visited && stoppedAt > 0 ? stoppedAt - 1 : 0;  // no frame rate at all: the first column
        choice.lowBitrate = lowBitrate;
    }
    choice.rowChanged = choice.row != e.opIdx;
    return choice;
}

// Evaluates everything and reports the result. The hysteresis is brought up to date first, since
// the scan reads the levels it produces.
void FullResponse(ZelPace *pace)
{
    ZelPaceEncoderParams &e = pace->encoder;
    ZelPaceChange &c = pace->change;
    // The current values are fed in again unchanged. This lets windows close on time even if no
    // setter was called for more than 20 s.
    ZelPaceEncoderParamsUpdateMinPixelRate(pace, pace->server.prMin);
    ZelPaceEncoderParamsUpdateBWmin(pace, pace->server.bwMin);
    ZelPaceEncoderParamsUpdateTargetBitrate(pace, e.targetBitrate);
    const ZelTime now = Now();
    // Returning before lastFullResponse is stored keeps the full path due, so the next server
    // response tries again at once.
    if (!pace->server.received || !e.paramsSet) {
        LogMissingParams(pace);
        Report(pace);
        return;
    }
    const Choice choice = FindAllowedSLs(pace);
    pace->lastFullResponse = now;
    const ZelUint32 minBw = MinBw(pace);
    if (minBw != c.minBitrate && BandwidthKnown(pace)) {
        c.minBitrate = minBw;
        c.bitrate = true;
    } else {
        c.bitrate = false;
    }
    const ZelPaceOperatingPoint &current = e.ops[std::min<ZelUint32>(e.opIdx, ZEL_PACE_MAX_RESOLUTIONS - 1)];
    ZelPaceOperatingPoint &chosen = e.ops[choice.row];
    c.currentWidth = current.width;
    c.currentHeight = current.height;
    c.fps = chosen.fps[choice.column];
    // With a configured list any difference from the current cell's rate counts, and an index past
    // the array means the current rate is not in the table. Otherwise only a gap of 5 fps or more
    // is reported: 30 against 27 is ignored, 30 against 25 is not. The larger value comes first
    // because the subtraction is unsigned.
    if (pace->rmConfigured)
        c.frameRate = e.frIdx < ZEL_PACE_MAX_FRAMERATES ? c.fps != current.fps[e.frIdx] : true;
    else
        c.frameRate = (c.fps > e.fps ? c.fps - e.fps : e.fps - c.fps) >= 5;
    c.width = chosen.width;
    c.height = chosen.height;
    if (!choice.found)
        PACE_LOG(ZEL_LOGLEVEL_INFO,
                 "No suitable mode has been found that satisfies all conditions decision is made to use the best-effort mode "
                 "(sourceId %s)",
                 SourceId(pace));
    // The row must differ and so must the size, so a changed index alone reports nothing.
    if (choice.rowChanged && (c.currentWidth != c.width || c.currentHeight != c.height)) {
        c.resolution = true;
        PACE_LOG(ZEL_LOGLEVEL_INFO,
                 "Resolution change required from %dx%d @%dfps -> %dx%d @%dfps (opIdx=%d/%d, minIdx=%d/%d) (sourceId %s)",
                 ZelInt(c.currentWidth), ZelInt(c.currentHeight), ZelInt(e.fps), ZelInt(c.width), ZelInt(c.height),
                 ZelInt(c.fps), ZelInt(choice.row), ZelInt(choice.column), ZelInt(e.numResolutions),
                 ZelInt(e.numFramerates), SourceId(pace));
    }
    ZelUint32 n = chosen.numSLs[choice.column];
    // Zero means the best-effort cell met no condition, so it gets the most layers its size
    // allows. The value is also stored in the cell.
    if (n == 0) n = chosen.numSLs[choice.column] = chosen.maxSLs[choice.column];
    pace->operatingMode(&c.mode, n, choice.lowBitrate);
    const ZelVideoOperatingModeS0Impl *recommended = Mode(&c.mode), *currentMode = Mode(&e.currentMode);
    // Complexity is logged but not compared, so a difference in complexity alone raises no change.
    if (n != e.numSLs || recommended->bitrate != currentMode->bitrate ||
        recommended->scalability != currentMode->scalability) {
        PACE_LOG(ZEL_LOGLEVEL_INFO, "Operating mode change recommended to %d%d%d (sourceId %s)",
                 ZelInt(recommended->complexity), ZelInt(recommended->bitrate), ZelInt(recommended->scalability),
                 SourceId(pace));
        c.opmode = true;
    }
    PACE_LOG(ZEL_LOGLEVEL_INFO, "%d (sourceId %s)", ZelInt(e.targetBitrate), SourceId(pace));
    Report(pace);
}

// Returns numResolutions when the size is not in the table; callers have to check for that before
// indexing.
ZelUint32 FindRow(const ZelPace *pace, ZelUint32 width, ZelUint32 height)
{
    const ZelUint32 rows = Rows(pace);
    for (ZelUint32 j = 0; j < rows; ++j)
        if (pace->encoder.ops[j].width == width && pace->encoder.ops[j].height == height) return j;
    return pace->encoder.numResolutions;
}

// Searches row 0 only, which is enough because ZelPaceConfigureFromRmList gives every row the same
// frame rates. Returns numFramerates when the rate is absent.
ZelUint32 FindColumn(const ZelPace *pace, ZelUint32 fps)
{
    const ZelUint32 columns = Columns(pace);
    for (ZelUint32 t = 0; t < columns; ++t)
        if (pace->encoder.ops[0].fps[t] == fps) return t;
    return pace->encoder.numFramerates;
}

} // namespace

extern "C" {

const char *ZelPaceThresholdName(ZelUint32 kind)
{
    return kind < ZEL_PACE_THRESHOLDS ? kNames[kind] : "error";
}

// Returns the divided pixel rate, not a divisor. At level 2, modes 2, 1 and any other shift by 2,
// 3 and 4, so 1600 becomes 400, 200 or 100. At level 0 the unsigned subtraction wraps for modes 1
// and 2; the range check then returns 0 instead of making an undefined shift.
ZelUint32 ZelPaceDefaultPixelRateDivisor(ZelUint32 p, ZelUint32 mode, ZelUint32 level)
{
    const ZelUint32 shift = mode == 2 ? 2 * level - 2 : (mode == 1 ? 2 * level - 1 : 2 * level);
    return shift >= 32 ? 0 : p >> shift;
}

// Written as complexity, bitrate and scalability digits, one layer gives 210, two give 221 and
// three give 222. Low bitrate sets the middle digit to 0 and raises two layers to scalability 2,
// giving 202.
void ZelPaceDefaultOperatingMode(ZelVideoOperatingMode *mode, ZelUint32 numSLs, ZelBool lowBitrate)
{
    ZelUint32 bitrate = 2, scalability = 1;
    if (numSLs == 1) {
        bitrate = 1;
        scalability = 0;
    } else if (numSLs == 3) {
        scalability = 2;
    } else if (lowBitrate) {
        scalability = 2;
    }
    if (lowBitrate) bitrate = 0;
    ZelVideoOperatingModeSetComplexity(mode, 2);
    ZelVideoOperatingModeSetBitrate(mode, bitrate);
    ZelVideoOperatingModeSetScalability(mode, scalability);
}

ZelPace *ZelPaceConstruct(ZelPace *pace, ZelPaceBitRateFn bitRate, ZelPacePixelRateDivisorFn pixelRateDivisor,
                          ZelPaceOperatingModeFn operatingMode, ZelAllocator *allocator)
{
    // Must come before the member constructors, whose results it would wipe. It also sets every
    // index, time and flag to zero, so the controller starts disabled.
    std::memset(static_cast<void *>(pace), 0, sizeof *pace);
    pace->bitRate = bitRate;
    pace->pixelRateDivisor = pixelRateDivisor != nullptr ? pixelRateDivisor : ZelPaceDefaultPixelRateDivisor;
    pace->operatingMode = operatingMode != nullptr ? operatingMode : ZelPaceDefaultOperatingMode;
    pace->allocator = allocator;
    pace->encoder.numResolutions = 3;
    pace->encoder.numFramerates = 2;
    pace->encoder.numSLs = 2;
    // With all bits set, no 32-bit bandwidth can exceed the target, so kind 4 cannot count as over
    // before a target bitrate has been set.
    pace->encoder.targetBitrate = kNone;
    std::fill(std::begin(pace->layerRates), std::end(pace->layerRates), kNone);
    pace->layerRateCount = 1;
    // From here on each failure destroys what was already built, in reverse order, and returns
    // null, leaving nothing for the caller to destruct.
    if (ZelVideoOperatingModeConstructDefault(&pace->encoder.currentMode, allocator) == nullptr) return nullptr;
    if (ZelVideoOperatingModeConstructDefault(&pace->change.mode, allocator) == nullptr) {
        ZelVideoOperatingModeDestruct(&pace->encoder.currentMode);
        return nullptr;
    }
    if (ZelStringConstructDefault(&pace->change.sourceId, allocator) == nullptr) {
        ZelVideoOperatingModeDestruct(&pace->change.mode);
        ZelVideoOperatingModeDestruct(&pace->encoder.currentMode);
        return nullptr;
    }
    ResetHisteresis(pace, true);
    if (ZelMutexConstruct(&pace->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) {
        ZelStringDestruct(&pace->change.sourceId);
        ZelVideoOperatingModeDestruct(&pace->change.mode);
        ZelVideoOperatingModeDestruct(&pace->encoder.currentMode);
        return nullptr;
    }
    return pace;
}

void ZelPaceDestruct(ZelPace *pace)
{
    {
        // The inner scope releases the lock before the mutex is destroyed below. Taking it first
        // waits for a call still in progress on another thread.
        Lock lock(pace);
        pace->enabled = false;
    }
    ZelVideoOperatingModeDestruct(&pace->encoder.currentMode);
    ZelVideoOperatingModeDestruct(&pace->change.mode);
    ZelStringDestruct(&pace->change.sourceId);
    ZelMutexDestruct(&pace->mutex);
    std::memset(static_cast<void *>(&pace->change), 0, sizeof pace->change);
}

void ZelPaceSetEnabled(ZelPace *pace, ZelBool enable)
{
    Lock lock(pace);
    // Only the step from off to on resets the state; enabling twice keeps the running windows and
    // levels.
    if (enable && !pace->enabled) ResetHisteresis(pace, true);
    pace->enabled = enable;
}

// Derives the nine thresholds of one cell from its size and frame rate, and clears its accumulated
// time and layer count. The levels are not touched. Returns false only when the column is out of
// range.
ZelBool ZelPaceConfigureOperatingPoint_(ZelPace *pace, ZelPaceOperatingPoint *row, ZelPaceBitRateFn bitRate,
                                        ZelPacePixelRateDivisorFn pixelRateDivisor, ZelUint32 mode, ZelUint32 t)
{
    (void)pace;
    if (t >= ZEL_PACE_MAX_FRAMERATES) return false;
    const ZelUint32 w = row->width, h = row->height, f = row->fps[t];
    const ZelUint32 p = w * h * f;  // 32-bit, as the thresholds are
    auto rate = [&](ZelUint32 width, ZelUint32 height) { return bitRate != nullptr ? bitRate(width, height, f, 1) : 0u; };
    // Scaled by 1000 to match bps. A callback result of 3000 gives 3,000,000 for kinds 2 and 6,
    // 1,800,000 for kind 5, 2,700,000 for kind 7 and 3,240,000 for kind 8. The half-size value has
    // no floor.
    const ZelUint32 b = rate(w, h), half = rate(w / 2, h / 2) * 1000;
    const ZelUint32 t7 = std::max(kRateFloor, b * 900);
    const ZelUint32 values[ZEL_PACE_THRESHOLDS] = {
        p >> 1,
        (pixelRateDivisor != nullptr ? pixelRateDivisor : ZelPaceDefaultPixelRateDivisor)(p, mode, 2),
        std::max(kRateFloor, b * 1000),
        half,
        half,
        std::max(kRateFloor, b * 600),
        std::max(kRateFloor, b * 1000),
        t7,
        (t7 * 120 + 50) / 100,
    };
    // Affects only the order of writes and log lines; it has to name each kind exactly once, or a
    // threshold would keep its old value.
    static constexpr ZelUint32 kOrder[ZEL_PACE_THRESHOLDS] = {1, 0, 5, 6, 7, 8, 2, 3, 4};
    for (ZelUint32 k : kOrder) {
        PACE_LOG(ZEL_LOGLEVEL_DEBUG, "ThreshLevel being updated for op[%ux%u]@%u fps histIdx[%s], %u -> %u", w, h, f,
                 ZelPaceThresholdName(k), row->thresholds[t][k], values[k]);
        row->timeOver[t][k] = 0;
        row->thresholds[t][k] = values[k];
    }
    row->numSLs[t] = 0;
    row->maxSLs[t] = MaxSLs(w, h);
    return true;
}

// Builds a grid from the distinct sizes and rates of the list. For example, 1920x1080 at 60 and
// 1280x720 at 30 make two rows and two columns, but only the two listed pairs get thresholds and
// the inRmList mark. Without a bitrate function it returns false and changes nothing.
ZelBool ZelPaceConfigureFromRmList(ZelPace *pace, const ZelPaceRmOperatingPoint *points, ZelUint count)
{
    if (pace->bitRate == nullptr) return false;
    std::vector<std::pair<ZelUint32, ZelUint32>> sizes;
    std::vector<ZelUint32> rates;
    for (ZelUint i = 0; i < count; ++i) {
        const std::pair<ZelUint32, ZelUint32> size{points[i].width, points[i].height};
        if (std::find(sizes.begin(), sizes.end(), size) == sizes.end()) sizes.push_back(size);
        if (std::find(rates.begin(), rates.end(), points[i].fps) == rates.end()) rates.push_back(points[i].fps);
    }
    // Largest area first; the scan and the closest-size search depend on this order. The stable
    // sort keeps list order for equal areas, such as 1280x720 and 720x1280.
    std::stable_sort(sizes.begin(), sizes.end(), [](const auto &a, const auto &b) {
        return ZelUint64(a.first) * a.second > ZelUint64(b.first) * b.second;
    });
    std::sort(rates.begin(), rates.end(), [](ZelUint32 a, ZelUint32 b) { return a > b; });
    // Cut after sorting, so the smallest sizes and slowest rates are the ones dropped when the
    // list is too long.
    sizes.resize(std::min<std::size_t>(sizes.size(), ZEL_PACE_MAX_RESOLUTIONS));
    rates.resize(std::min<std::size_t>(rates.size(), ZEL_PACE_MAX_FRAMERATES));
    ZelPaceEncoderParams &e = pace->encoder;
    for (ZelUint32 j = 0; j < ZEL_PACE_MAX_RESOLUTIONS; ++j) {
        ZelPaceOperatingPoint &op = e.ops[j];
        std::memset(static_cast<void *>(&op), 0, sizeof op);
        if (j >= sizes.size()) continue;
        op.width = sizes[j].first;
        op.height = sizes[j].second;
        std::copy(rates.begin(), rates.end(), op.fps);
    }
    // Set before the loop below, because FindRow and FindColumn search only within these counts.
    e.numResolutions = ZelUint32(sizes.size());
    e.numFramerates = ZelUint32(rates.size());
    for (ZelUint i = 0; i < count; ++i) {
        const ZelUint32 j = FindRow(pace, points[i].width, points[i].height), t = FindColumn(pace, points[i].fps);
        // Skips points whose size or rate was dropped by the limits above.
        if (j >= e.numResolutions || t >= e.numFramerates) continue;
        e.ops[j].inRmList[t] = 1;
        ZelPaceConfigureOperatingPoint_(pace, &e.ops[j], pace->bitRate, pace->pixelRateDivisor, 1, t);
    }
    pace->rmConfigured = true;
    std::fill(std::begin(e.lastUpdate), std::end(e.lastUpdate), 0);
    std::fill(std::begin(e.lastSample), std::end(e.lastSample), 0);
    // Comes after the rows were zeroed, since that also wiped their levels; this restores the
    // initial ones for the new grid.
    ZelPaceEncodeParamsResetAll(pace);
    return true;
}

void ZelPaceEncodeParamsResetHisteresis(ZelPace *pace)
{
    ResetHisteresis(pace, false);
}

void ZelPaceEncodeParamsResetAll(ZelPace *pace)
{
    ResetHisteresis(pace, true);
}

// Records what the encoder is running now. The frame rate and mode are kept even while disabled,
// but the position in the table is not. Returns true only when an unlisted size was mapped to its
// closest row.
ZelBool ZelPaceSetEncoderParams(ZelPace *pace, ZelUint32 width, ZelUint32 height, ZelUint32 fps, ZelUint32 numSLs,
                                const ZelVideoOperatingMode *mode, ZelBool resetHisteresis)
{
    Lock lock(pace);
    ZelPaceEncoderParams &e = pace->encoder;
    e.fps = fps;
    e.paramsSet = true;
    if (mode != nullptr) ZelVideoOperatingModeAssign(&e.currentMode, mode);
    if (!pace->enabled) return false;
    const ZelUint32 rows = Rows(pace);
    const ZelUint32 row = FindRow(pace, width, height);
    const bool matched = row < rows;
    // An unlisted size counts as the last row unless the closest match below replaces it.
    e.opIdx = matched ? row : (rows == 0 ? 0 : rows - 1);
    if (pace->rmConfigured) e.frIdx = FindColumn(pace, fps);
    e.numSLs = numSLs;
    if (resetHisteresis) ResetHisteresis(pace, false);
    if (!matched && pace->allowClosest) {
        PACE_LOG(ZEL_LOGLEVEL_INFO, "resolution not in the list of supported resolutions. resolution = %dx%d", ZelInt(width),
                 ZelInt(height));
        const ZelUint64 area = ZelUint64(width) * height;
        e.opIdx = 0;
        // Takes the first row that is no larger than the input. With rows of 1920x1080, 1280x720
        // and 640x360, an input of 1600x900 maps to row 1.
        for (ZelUint32 j = 0; j < rows; ++j)
            if (ZelUint64(e.ops[j].width) * e.ops[j].height <= area) {
                e.opIdx = j;
                break;
            }
        const ZelPaceOperatingPoint &op = e.ops[e.opIdx];
        PACE_LOG(ZEL_LOGLEVEL_INFO,
                 "ZelPaceSetEncoderParmas: Current resolution/frame rate matches closest to the configuration. "
                 "Resolution=%dx%d @%dfps(opIdx=%d), input resolultion/framerate = %dx%d @%dfps, num SLs = %d",
                 ZelInt(op.width), ZelInt(op.height), ZelInt(e.frIdx < ZEL_PACE_MAX_FRAMERATES ? op.fps[e.frIdx] : 0),
                 ZelInt(e.opIdx), ZelInt(width), ZelInt(height), ZelInt(fps), ZelInt(numSLs));
        return true;
    }
    PACE_LOG(ZEL_LOGLEVEL_INFO, "ZelPaceSetEncoderParmas: %dx%d @%d fps, resetHisteresis=%d, opIdx=%d, frIdx=%d",
             ZelInt(width), ZelInt(height), ZelInt(fps), ZelInt(resetHisteresis), ZelInt(e.opIdx), ZelInt(e.frIdx));
    return false;
}

void ZelPaceSetInputFrameRate(ZelPace *pace, ZelUint32 fps)
{
    Lock lock(pace);
    pace->encoder.fps = fps;
}

void ZelPaceSetTargetBitrate(ZelPace *pace, ZelUint32 bps)
{
    if (bps == 0 && !pace->allowClosest) return;
    ZelPaceEncoderParamsUpdateTargetBitrate(pace, bps);
}

void ZelPaceSetServerParams(ZelPace *pace, ZelUint32 resMinWidth, ZelUint32 resMinHeight, ZelUint32 resMaxWidth,
                            ZelUint32 resMaxHeight, ZelUint32 frMin, ZelUint32 frMax, ZelUint32 prMin, ZelUint32 prMax,
                            ZelUint32 bwMin, ZelUint32 bwMax)
{
    Lock lock(pace);
    ZelPaceServerParams &s = pace->server;
    // Repeated identical announcements end here, so they neither log nor mark the bandwidth as
    // changed.
    if (s.received && s.resMinWidth == resMinWidth && s.resMinHeight == resMinHeight && s.resMaxWidth == resMaxWidth &&
        s.resMaxHeight == resMaxHeight && s.frMin == frMin && s.frMax == frMax && s.prMin == prMin && s.prMax == prMax &&
        s.bwMin == bwMin && s.bwMax == bwMax)
        return;
    PACE_LOG(ZEL_LOGLEVEL_INFO,
             "PRmin = %u BWmin = %u\nPACE PARAM:\nRESmin = %ux%u  RESmax = %ux%u\nFRmin = %u  FRmax = %u\nPRmax = %u\nBWmax = %u\n",
             prMin, bwMin, resMinWidth, resMinHeight, resMaxWidth, resMaxHeight, frMin, frMax, prMax, bwMax);
    // The validity flags are set before the update calls, which read them and do nothing when the
    // value is marked invalid.
    s.bwMinValid = Valid(bwMin);
    s.bwMaxValid = Valid(bwMax);
    s.resMinValid = Valid(resMinWidth) && Valid(resMinHeight);
    s.resMaxValid = Valid(resMaxWidth) && Valid(resMaxHeight);
    s.prMinValid = Valid(prMin);
    // The update stores the new prMin in the server parameters itself, after crediting the elapsed
    // time to the old one. Assigning it here beforehand would lose that old value.
    ZelPaceEncoderParamsUpdateMinPixelRate(pace, s.prMinValid ? prMin : kNone);
    s.prMaxValid = Valid(prMax);
    s.frMinValid = Valid(frMin);
    s.frMaxValid = Valid(frMax);
    s.resMinWidth = resMinWidth;
    s.resMinHeight = resMinHeight;
    s.resMaxWidth = resMaxWidth;
    s.resMaxHeight = resMaxHeight;
    s.frMin = frMin;
    s.frMax = frMax;
    s.prMax = prMax;
    if (s.bwMinValid && bwMin != s.bwMin) {
        s.bwMin = bwMin;
        s.bandwidthChanged = true;
        ZelPaceEncoderParamsUpdateBWmin(pace, bwMin);
    } else if (!s.bwMinValid && s.bwMaxValid && bwMax != s.bwMax) {
        s.bwMin = bwMax;
        s.bandwidthChanged = true;
        ZelPaceEncoderParamsUpdateBWmin(pace, bwMax);
    }
    s.bwMax = bwMax;
    s.received = true;
}

// Takes no lock of its own, so the caller must hold the mutex, as both callers here do. Returns
// true when a level of kind 0 or 1 changed in any cell.
ZelBool ZelPaceEncoderParamsUpdateMinPixelRate(ZelPace *pace, ZelUint32 prMin)
{
    if (!pace->enabled || !pace->server.prMinValid) return false;
    PACE_LOG(ZEL_LOGLEVEL_DEBUG, "minPixelRate update %u -> %u", pace->server.prMin, prMin);
    const bool flipped = UpdateWithHisteresis(pace, pace->server.prMin, prMin, pace->encoder.numResolutions,
                                              pace->encoder.numFramerates, 0, 1, 0, false, Now());
    pace->server.prMin = prMin;
    return flipped;
}

ZelBool ZelPaceEncoderParamsUpdateBWmin(ZelPace *pace, ZelUint32 bwMin)
{
    Lock lock(pace);
    if (!pace->enabled || !BandwidthKnown(pace)) return false;
    ZelPaceEncoderParams &e = pace->encoder;
    PACE_LOG(ZEL_LOGLEVEL_DEBUG, "BWmin update %u -> %u", e.lastBWmin, bwMin);
    const ZelTime now = Now();
    bool flipped = UpdateWithHisteresis(pace, e.lastBWmin, bwMin, e.numResolutions, e.numFramerates, 2, 3, 0, true, now);
    // Kind 4 compares bandwidth with the target bitrate instead of a stored threshold, and is
    // sampled only if kinds 2 and 3 changed nothing. Both calls share one timestamp.
    if (!flipped)
        flipped = UpdateWithHisteresis(pace, e.lastBWmin, bwMin, e.numResolutions, e.numFramerates, 4, 4, e.targetBitrate,
                                       true, now);
    e.lastBWmin = bwMin;
    return flipped;
}

// Feeds a new target bitrate into kinds 5 to 8 and, if none of them flipped, into kind 4.
ZelBool ZelPaceEncoderParamsUpdateTargetBitrate(ZelPace *pace, ZelUint32 bps)
{
    Lock lock(pace);
    if (!pace->enabled) return false;
    ZelPaceEncoderParams &e = pace->encoder;
    const ZelTime now = Now();
    // Kinds 5 to 8 always renew together, so kind 6 stands for the group.
    if (bps == e.targetBitrate && now - e.lastUpdate[6] <= kWindow) return false;
    PACE_LOG(ZEL_LOGLEVEL_DEBUG, "targetBitrate update %u -> %u", e.targetBitrate, bps);
    ZelUint32 compared = bps;
    // A target of 0 is replaced for the comparison by the previous target or, if that was 0 too,
    // by the current row's kind 8 threshold.
    if (compared == 0)
        compared = e.targetBitrate != 0
                       ? e.targetBitrate
                       : e.ops[std::min<ZelUint32>(e.opIdx, ZEL_PACE_MAX_RESOLUTIONS - 1)].thresholds[0][8];
    bool flipped =
        UpdateWithHisteresis(pace, e.targetBitrate, compared, e.numResolutions, e.numFramerates, 5, 8, 0, true, now);
    if (!flipped)
        flipped = UpdateWithHisteresis(pace, e.lastBWmin, 0, e.numResolutions, e.numFramerates, 4, 4, e.targetBitrate, true,
                                       now);
    // Has to come last, because the updates above need the old value.
    e.targetBitrate = bps;
    return flipped;
}

void ZelPaceServerResponse(ZelPace *pace, const ZelUint32 *layerRates, ZelUint count)
{
    Lock lock(pace);
    if (!pace->enabled) return;
    for (ZelUint i = 0; i < std::min<ZelUint>(count, ZEL_PACE_MAX_LAYER_RATES); ++i) pace->layerRates[i] = layerRates[i];
    // A full evaluation runs at most once per 5 s. In between, only a changed bandwidth is
    // answered, and other changes wait for the next full pass.
    if (Now() - pace->lastFullResponse <= kFullInterval) {
        if (pace->server.bandwidthChanged) MinBwResponse(pace);
    } else {
        FullResponse(pace);
    }
    pace->layerRateCount = count;
}

// Direction 1 bars the current row and those before it, so at row 0 of 3 the minimum becomes 1.
// Direction 2 relaxes the minimum by one row per call, but not below the resource manager's. The
// effect shows at the next full evaluation.
void ZelPaceSetGdParams(ZelPace *pace, ZelUint32 width, ZelUint32 height, ZelInt32 direction, const ZelInt64 *,
                        const ZelInt64 *)
{
    Lock lock(pace);
    ZelPaceEncoderParams &e = pace->encoder;
    pace->change.currentWidth = width;
    pace->change.currentHeight = height;
    if (direction == 2) {
        if (e.minOpIdx > e.minRmOpIdx) {
            --e.minOpIdx;
            PACE_LOG(ZEL_LOGLEVEL_INFO, "GD (Upsample)- decreasing the minOpIdx to %u", e.minOpIdx);
        }
    } else if (direction == 1) {
        // Testing for at least one row keeps the unsigned subtraction from wrapping. On the last
        // row nothing smaller is left, so the minimum stays.
        if (e.numResolutions >= 1 && e.opIdx < e.numResolutions - 1) {
            e.minOpIdx = e.opIdx + 1;
            PACE_LOG(ZEL_LOGLEVEL_INFO, "GD (Downsample)- increasing the minOpIdx to %u", e.minOpIdx);
        }
    }
}

void ZelGpaceSetMinOpIdxFromRmInput(ZelPace *pace, ZelUint32 width, ZelUint32 height, ZelUint32 fps)
{
    // Locked: the resource manager's thread would otherwise race with the encoder's evaluation.
    Lock lock(pace);
    if (!pace->enabled) return;
    ZelPaceEncoderParams &e = pace->encoder;
    const ZelUint32 row = FindRow(pace, width, height);
    // If the minimum was just following the resource manager, it moves along; one raised
    // separately is kept. The comparison needs the old minRmOpIdx, so it comes before the
    // assignment.
    if (e.minOpIdx == e.minRmOpIdx) e.minOpIdx = row;
    e.minRmOpIdx = row;
    e.minFrIdx = FindColumn(pace, fps);
    PACE_LOG(ZEL_LOGLEVEL_INFO,
             "Resource Manager operating point received=(%ux%u@%u): setting minRmOpIdx to %u (minOpIdx=%u), minFrIdx to %u",
             width, height, fps, e.minRmOpIdx, e.minOpIdx, e.minFrIdx);
}

void ZelPaceSetSingleResolution(ZelPace *pace, ZelBool flag)
{
    Lock lock(pace);
    // An unchanged flag must leave numResolutions alone, since ZelPaceConfigureFromRmList may have
    // set a different count.
    if (flag == pace->singleResolution) return;
    pace->singleResolution = flag;
    pace->encoder.numResolutions = flag ? 1 : ZEL_PACE_MAX_RESOLUTIONS;
}

// Takes effect only once a resource-manager list is configured, where it pins the scan to the
// minFrIdx column.
void ZelPaceSetHoldFrameRate(ZelPace *pace, ZelBool flag)
{
    Lock lock(pace);
    pace->holdFrameRate = flag;
}

void ZelPaceSetAllowClosestResolution(ZelPace *pace, ZelBool flag)
{
    Lock lock(pace);
    pace->allowClosest = flag;
}

void ZelPaceSetEncoderActive(ZelPace *pace, ZelBool active)
{
    Lock lock(pace);
    pace->allowClosest = active;
}

// Reports whether server parameters have ever been accepted; it does not look at the enabled flag.
ZelBool ZelPaceIsActive(ZelPace *pace)
{
    Lock lock(pace);
    return pace->server.received;
}

void ZelPaceSetUpdateCallback(ZelPace *pace, ZelPaceUpdateCallback callback)
{
    Lock lock(pace);
    pace->callback = callback;
}

// The callback and its data are set under separate locks, so a report can fall between the two
// calls. Setting the data first keeps the callback from running with the old pointer.
void ZelPaceSetUpdateCallbackData(ZelPace *pace, void *data)
{
    Lock lock(pace);
    pace->callbackData = data;
}

ZelBool ZelPaceHasUpdateCallback(ZelPace *pace)
{
    Lock lock(pace);
    return pace->callback != nullptr;
}

ZelBool ZelPaceChangeGetResolutionChanged(const ZelPaceChange *c) { return c->resolution; }
ZelBool ZelPaceChangeGetFrameRateChanged(const ZelPaceChange *c) { return c->frameRate; }
ZelBool ZelPaceChangeGetBitrateChanged(const ZelPaceChange *c) { return c->bitrate; }
ZelBool ZelPaceChangeGetOperatingModeChanged(const ZelPaceChange *c) { return c->opmode; }
ZelUint32 ZelPaceChangeGetWidth(const ZelPaceChange *c) { return c->width; }
ZelUint32 ZelPaceChangeGetHeight(const ZelPaceChange *c) { return c->height; }
ZelUint32 ZelPaceChangeGetFrameRate(const ZelPaceChange *c) { return c->fps; }
ZelUint32 ZelPaceChangeGetMinBitrate(const ZelPaceChange *c) { return c->minBitrate; }
ZelUint32 ZelPaceChangeGetMaxBitrate(const ZelPaceChange *c) { return c->maxBitrate; }
// Points into the change object, so the contents are replaced by the next full evaluation.
const ZelVideoOperatingMode *ZelPaceChangeGetOperatingMode(const ZelPaceChange *c) { return &c->mode; }
const ZelString *ZelPaceChangeGetSourceId(const ZelPaceChange *c) { return &c->sourceId; }

// The id serves to tell sources apart in the log lines. Returns false when the string assignment
// fails.
ZelBool ZelPaceChangeSetSourceId(ZelPaceChange *c, const ZelString *sourceId)
{
    return ZelStringAssign(&c->sourceId, sourceId) != nullptr;
}

} // extern "C"
