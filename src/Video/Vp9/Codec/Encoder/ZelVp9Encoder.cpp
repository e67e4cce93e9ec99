/*
 * Applies configuration changes to an encoder and holds the small setters around it. A new
 * configuration is compared with the current one to decide how much to rebuild; the affected parts
 * are released and built again, and a failure puts the previous configuration back. The state is
 * guarded by cfgMutex: the get-and-lock call leaves it held until the matching set-and-unlock or
 * plain unlock. ZelVp9EncoderSetEncoderConfig_ does no locking itself, so its caller must already
 * hold the mutex.
 */
#include "Video/Vp9/Codec/Encoder/ZelVp9Encoder.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Os/ZelLog.h"
#include "Video/CodecCommon/ZelRateControl.h"
#include "Video/CodecCommon/ZelVideoCodecCommon.h"
#include "Video/CodecCommon/ZelVideoCodecCommonConfig.h"
#include "Video/CodecCommon/ZelVideoConfigRecords.h"

#define FILE_ "Video/Vp9/Codec/Encoder/ZelVp9Encoder"

namespace {

const ZelVp9EncoderConfigS0Impl *Fields(const ZelVp9EncoderConfig *cfg) { return ZEL_READ(ZelVp9EncoderConfig, cfg); }

// The level test comes first, so a suppressed message costs no formatting. Text longer than the
// buffer is cut by vsnprintf.
__attribute__((format(printf, 3, 4))) void Log(ZelUint level, const char *function, const char *format, ...)
{
    if (!ZelLogQuickTest_(level, zelVp9EncoderSettingsLogCategory)) return;
    char text[ZEL_LOG_MESSAGE_SIZE];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // The finished text is passed as an argument of "%s", so a percent sign in it is not read as a
    // format again.
    ZelLogPrintf(level, zelVp9EncoderSettingsLogCategory, FILE_, __LINE__, function, "%s", text);
}

// Gives null for an index past the list or a record that reads as null; KindOf answers null with a
// full rebuild.
const ZelVideoEncoderDependencyLayerConfigS0Impl *Basic(const ZelVp9EncoderConfigS0Impl *c, ZelSizeT k)
{
    if (k >= zel::config::Size(c->dependencyLayerConfigs)) return nullptr;
    const auto *dl = ZEL_READ(ZelVp9EncoderDependencyLayerConfig, &c->dependencyLayerConfigs.begin[k]);
    return dl != nullptr ? ZEL_READ(ZelVideoEncoderDependencyLayerConfig, &dl->basicDLyrCfg) : nullptr;
}

// Looks at quality layer 0 alone. Null stands for no layer as well as for no handler.
const ZelVideoUncoveredRegionHandlerS0Impl *Uncovered(const ZelVideoEncoderDependencyLayerConfigS0Impl *b)
{
    if (b == nullptr || zel::config::Size(b->qualityLayerConfigs) == 0) return nullptr;
    const auto *q = ZEL_READ(ZelVideoEncoderQualityLayerConfig, &b->qualityLayerConfigs.begin[0]);
    return q != nullptr ? ZEL_READ(ZelVideoUncoveredRegionHandler, &q->uncoveredRegionHandler) : nullptr;
}

enum class Change { Settings, Threads, Full };

// How much of the encoder a new configuration rebuilds.
Change KindOf(const ZelVp9Encoder *e, const ZelVp9EncoderConfig *oldCfg, const ZelVp9EncoderConfig *newCfg)
{
    const ZelVp9EncoderConfigS0Impl *a = Fields(oldCfg), *b = Fields(newCfg);
    // An encoder not yet configured has nothing to keep, hence Full. The new layer count is held
    // against e->numSLyrs, not the old record, and the same number bounds the loop below.
    if (!e->configured || a->width != b->width || a->height != b->height || a->synthetic != b->synthetic ||
        a->temporalMode != b->temporalMode || b->numDependencyLayers != e->numSLyrs)
        return Change::Full;
    for (ZelSizeT k = 0; k < e->numSLyrs; ++k) {
        const auto *x = Basic(a, k), *y = Basic(b, k);
        if (x == nullptr || y == nullptr) return Change::Full;
        if (x->spatialMode != y->spatialMode || x->numQualityLayers != y->numQualityLayers) return Change::Full;
        const auto *ux = Uncovered(x), *uy = Uncovered(y);
        // Presence is compared first: a handler gained or lost means Full, two absent ones count
        // as equal, and the field test below runs with both present.
        if ((ux == nullptr) != (uy == nullptr)) return Change::Full;
        if (ux != nullptr && (ux->enable != uy->enable || ux->numberRefFrames != uy->numberRefFrames)) return Change::Full;
    }
    // Reached only when all the comparisons above agree: going from 4 to 8 threads gives Threads,
    // but the same step together with a new width has already returned Full.
    return a->maxThreads != b->maxThreads ? Change::Threads : Change::Settings;
}

void ReleaseAll(ZelVp9Encoder *e)
{
    ZelVp9EncoderDestructMaxThreads_(e);
    ZelVp9EncoderDestructSLyrs_(e);
    e->configured = false;
}

} // namespace

extern "C" {

// Returns with the mutex held. The caller must end with ZelVp9EncoderSetEncoderConfigAndUnlock or
// ZelVp9EncoderUnlock, or every later setter blocks.
void ZelVp9EncoderGetEncoderConfigAndLock(ZelVp9Encoder *e, ZelVp9EncoderConfig *cfg)
{
    ZelMutexLock(&e->cfgMutex);
    ZelVp9EncoderConfigConstructCopy(cfg, &e->cfg); // shares the record: cannot fail
}

ZelInt32 ZelVp9EncoderSetEncoderConfig_(ZelVp9Encoder *e, const ZelVp9EncoderConfig *cfg)
{
    const char *fn = "ZelVp9EncoderSetEncoderConfig_";
    if (e == nullptr) return ZEL_VP9_STATUS_InvalidCodec;
    const Change kind = KindOf(e, &e->cfg, cfg);
    // The release comes before e->cfg is replaced, so the destruct calls still find the old
    // configuration there.
    if (kind == Change::Full && e->configured) ReleaseAll(e);
    if (kind == Change::Threads && e->configured) {
        // Stays false until the threads are built again; a call that finds it false takes the Full
        // path.
        e->configured = false;
        ZelVp9EncoderDestructMaxThreads_(e);
    }
    // The previous configuration stays whole until the new one has taken: a failed rebuild goes
    // back to it. The new one is a deep copy, so nothing the caller changes later reaches it.
    ZelVp9EncoderConfig previous = e->cfg;
    ZelVp9EncoderConfig next;
    bool ok = ZelVp9EncoderConfigClone(&next, cfg) != nullptr;
    if (!ok) {
        Log(ZEL_LOGLEVEL_ERROR, fn, "Encoder failed to copy new config.");
        e->status = ZEL_VP9_STATUS_MemoryAllocation;
    } else {
        // From here previous and e->cfg are separate records and just one is destructed: previous
        // on success, the new one on failure. The construct calls take only e, so the assignment
        // must precede them. After a failed clone e->cfg never changed and previous is a second
        // view of it, so neither is destructed.
        e->cfg = next;
        if (kind == Change::Threads) {
            e->status = ZelVp9EncoderConstructMaxThreads_(e);
            ok = e->status == ZEL_VP9_STATUS_Ok;
            if (ok) e->configured = true;
            else Log(ZEL_LOGLEVEL_ERROR, fn, "Encoder failed to reconstruct with new max threads value.");
        } else if (kind == Change::Full) {
            ok = ZelVp9EncoderConstructSLyrs_(e);
            if (!ok) Log(ZEL_LOGLEVEL_ERROR, fn, "Encoder failed to reconstruct with new config.");
        } else {
            e->status = ZEL_VP9_STATUS_Ok;
        }
        if (ok) {
            ZelVp9EncoderConfigDestruct(&previous);
            return ZEL_VP9_STATUS_Ok;
        }
        ZelVp9EncoderConfigDestruct(&e->cfg);
        e->cfg = previous;
    }
    // Back to the previous configuration, rebuilt as far as the change released it.
    Log(ZEL_LOGLEVEL_ERROR, fn, "Failed to successfully set the encoder with new cfg: Error #%u", unsigned(e->status));
    bool rebuilt = true;
    if (kind == Change::Threads) {
        // Kept apart from e->status, which is overwritten only if this second build fails too.
        const ZelInt32 status = ZelVp9EncoderConstructMaxThreads_(e);
        rebuilt = status == ZEL_VP9_STATUS_Ok;
        if (rebuilt) e->configured = true;
        else e->status = status;
    } else if (kind == Change::Full) {
        rebuilt = ZelVp9EncoderConstructSLyrs_(e);
    }
    if (rebuilt) {
        Log(ZEL_LOGLEVEL_WARNING, fn, "Encoder reverted to previous config after failure to reconfig.");
        // Not Ok, although the encoder is usable again: the caller learns that its new
        // configuration was not taken.
        e->status = ZEL_VP9_STATUS_ReconfigureReverted;
        return ZEL_VP9_STATUS_ReconfigureReverted;
    }
    Log(ZEL_LOGLEVEL_ERROR, fn, "Encoder failed to revert to previous config: Error #%u", unsigned(e->status));
    // Leaves the encoder unconfigured but with the previous record in e->cfg, so the next
    // configuration is built in full.
    ReleaseAll(e);
    return e->status;
}

ZelInt32 ZelVp9EncoderSetEncoderConfigAndUnlock(ZelVp9Encoder *e, const ZelVp9EncoderConfig *cfg)
{
    const ZelInt32 status = ZelVp9EncoderSetEncoderConfig_(e, cfg);
    ZelMutexUnlock(&e->cfgMutex);
    return status;
}

void ZelVp9EncoderUnlock(ZelVp9Encoder *e) { ZelMutexUnlock(&e->cfgMutex); }

ZelUint8 ZelVp9EncoderGetGdFrameDropped(ZelVp9Encoder *e) { return e->gdFrameDropped; }

ZelUint32 ZelVp9EncoderGetNominalBitRate(ZelUint32 width, ZelUint32 height, ZelUint32 fps, ZelInt mode)
{
    // The rate becomes a frame interval in nanoseconds, 60 giving 16666666. A rate of 0 counts as
    // 30, which also avoids a division by zero.
    return ZelVideoCodecCommonGetBitRate(3, 0, width, height, 1000000000 / ZelInt64(fps != 0 ? fps : 30), mode, 0);
}

ZelUint32 ZelVp9EncoderPaceBitRate(ZelUint32 width, ZelUint32 height, ZelUint32 fps, ZelInt layers)
{
    return ZelVp9EncoderGetNominalBitRate(width, height, fps, layers);
}

// The three setters below publish under the configuration lock: the coding thread holds it for a
// whole picture, so it never sees a rate, an interval or a callback half changed.
ZelInt32 ZelVp9EncoderSetBitRate(ZelVp9Encoder *e, ZelUint32 kbps)
{
    if (e == nullptr || kbps == 0) return ZEL_VP9_STATUS_InvalidValue;
    ZelMutexLock(&e->cfgMutex);
    e->targetKbps = kbps;
    ZelMutexUnlock(&e->cfgMutex);
    return ZEL_VP9_STATUS_Ok;
}

ZelInt32 ZelVp9EncoderSetFrameRate(ZelVp9Encoder *e, ZelUint32 fps)
{
    if (e == nullptr || fps == 0) return ZEL_VP9_STATUS_InvalidValue;
    ZelMutexLock(&e->cfgMutex);
    // The rate and its interval change together, 30 giving 33333333 ns. A rate above 122 changes
    // neither, and the call still returns Ok.
    if (fps <= 122 && fps != e->fps) {
        e->fps = fps;
        e->frameInterval = 1000000000 / ZelInt64(fps);
    }
    ZelMutexUnlock(&e->cfgMutex);
    return ZEL_VP9_STATUS_Ok;
}

ZelInt32 ZelVp9EncoderSetGdCallback(ZelVp9Encoder *e, ZelGdResolutionCallback callback, void *data)
{
    ZelMutexLock(&e->cfgMutex);
    e->gdCallback = callback;
    e->gdData = data;
    // The callback is kept in the encoder even when there is no gd to hand it to.
    if (e->gd != nullptr) ZelGdSetResolutionCallback(e->gd, callback, data);
    ZelMutexUnlock(&e->cfgMutex);
    return ZEL_VP9_STATUS_Ok;
}

ZelInt32 ZelVp9EncoderSetPacketOverhead(ZelVp9Encoder *e, ZelUint32 s, ZelUint32 t, ZelUint32 bits)
{
    // Both indices run from 0 to 2 and are checked before the lock. The layer goes first, so s = 3
    // with t = 3 reports InvalidLayer.
    if (s > 2) return ZEL_VP9_STATUS_InvalidLayer;
    if (t > 2) return ZEL_VP9_STATUS_InvalidTemporalLayer;
    ZelMutexLock(&e->cfgMutex);
    e->overheadChanged = true;
    e->overhead[s][t] = bits;
    ZelMutexUnlock(&e->cfgMutex);
    return ZEL_VP9_STATUS_Ok;
}

ZelBool ZelVp9EncoderSetOperatingMode(ZelVp9Encoder *e, const ZelVideoOperatingMode *mode)
{
    ZelMutexLock(&e->cfgMutex);
    ZelVp9EncoderConfig copy;
    if (ZelVp9EncoderConfigClone(&copy, &e->cfg) == nullptr) {
        ZelMutexUnlock(&e->cfgMutex);
        return false;
    }
    // The mutex is already held, hence the variant that does not lock. It makes its own deep copy,
    // so the local one is destructed below whatever the outcome. A change that was reverted counts
    // as failure and returns false.
    const ZelInt32 status = ZelVp9EncoderConfigSetOperatingMode(&copy, mode) ? ZelVp9EncoderSetEncoderConfig_(e, &copy)
                                                                             : ZEL_VP9_STATUS_MemoryAllocation;
    ZelMutexUnlock(&e->cfgMutex);
    ZelVp9EncoderConfigDestruct(&copy);
    return status == ZEL_VP9_STATUS_Ok;
}

void ZelVp9EncoderSetOverheadCallback(ZelVp9Encoder *e, ZelVp9EncoderOverheadFn callback, void *data)
{
    ZelMutexLock(&e->cfgMutex);
    e->overheadCallback = callback;
    e->overheadData = data;
    ZelMutexUnlock(&e->cfgMutex);
}

} // extern "C"
