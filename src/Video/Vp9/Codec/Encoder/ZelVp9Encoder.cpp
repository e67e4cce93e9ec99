#include "Video/Vp9/Codec/Encoder/ZelVp9Encoder.h"

#include <cstring>

#include "Os/ZelLog.h"
#include "Video/CodecCommon/ZelRateControl.h"
#include "Video/CodecCommon/ZelVideoCodecCommon.h"
#include "Video/CodecCommon/ZelVideoCodecCommonConfig.h"
#include "Video/CodecCommon/ZelVideoConfigRecords.h"

#define FILE_ "Video/Vp9/Codec/Encoder/ZelVp9Encoder"

namespace {

const ZelVp9EncoderConfigS0Impl *Fields(const ZelVp9EncoderConfig *cfg) { return ZEL_READ(ZelVp9EncoderConfig, cfg); }

// The spatial layers of the configuration: the top layer at the configured size, each one below
// at half the size of the one above.
void BuildLayers(ZelVp9Encoder *e)
{
    const ZelVp9EncoderConfigS0Impl *c = Fields(&e->cfg);
    ZelUint n = c->numDependencyLayers;
    if (n == 0) n = 1;
    if (n > ZEL_VP9_ENCODER_MAX_SLYRS) n = ZEL_VP9_ENCODER_MAX_SLYRS;
    e->numSLyrs = ZelUint32(n);
    for (ZelUint32 i = 0; i < ZEL_VP9_ENCODER_MAX_SLYRS; ++i) {
        const ZelUint32 shift = i < n ? ZelUint32(n - 1 - i) : 0;
        e->widths[i] = i < n ? ZelUint32(c->width) >> shift : 0;
        e->heights[i] = i < n ? ZelUint32(c->height) >> shift : 0;
    }
    e->sLyrsRebuilt = true;
}

bool FullChange(const ZelVp9EncoderConfig *x, const ZelVp9EncoderConfig *y)
{
    const ZelVp9EncoderConfigS0Impl *a = Fields(x), *b = Fields(y);
    return a->width != b->width || a->height != b->height || a->synthetic != b->synthetic || a->temporalMode != b->temporalMode ||
           a->numDependencyLayers != b->numDependencyLayers;
}

} // namespace

extern "C" {

void ZelVp9EncoderGetEncoderConfigAndLock(ZelVp9Encoder *e, ZelVp9EncoderConfig *cfg)
{
    ZelMutexLock(&e->cfgMutex);
    ZelVp9EncoderConfigConstructCopy(cfg, &e->cfg); // shares the record: cannot fail
}

ZelInt32 ZelVp9EncoderSetEncoderConfigAndUnlock(ZelVp9Encoder *e, const ZelVp9EncoderConfig *cfg)
{
    // A deep copy: the caller's handle (and whatever it shares with the plug-in) never becomes
    // the running configuration, so later changes through it cannot reach the encoder.
    ZelVp9EncoderConfig next;
    if (ZelVp9EncoderConfigClone(&next, cfg) == nullptr) {
        ZelMutexUnlock(&e->cfgMutex);
        return ZEL_VP9_STATUS_ReconfigureReverted;
    }
    const bool full = FullChange(&e->cfg, &next) || !e->configured;
    ZelVp9EncoderConfigDestruct(&e->cfg);
    e->cfg = next;
    if (full) BuildLayers(e);
    e->configured = true;
    ZelMutexUnlock(&e->cfgMutex);
    return ZEL_VP9_STATUS_Ok;
}

void ZelVp9EncoderUnlock(ZelVp9Encoder *e) { ZelMutexUnlock(&e->cfgMutex); }

ZelUint8 ZelVp9EncoderGetGdFrameDropped(ZelVp9Encoder *e) { return e->gdFrameDropped; }

ZelUint32 ZelVp9EncoderPaceBitRate(ZelUint32 width, ZelUint32 height, ZelUint32 fps, ZelInt layers)
{
    return ZelVideoCodecCommonGetBitRate(3, 0, width, height, 1000000000 / ZelInt64(fps != 0 ? fps : 30), layers, 0);
}

ZelInt32 ZelVp9EncoderSetBitRate(ZelVp9Encoder *e, ZelUint32 kbps)
{
    if (e == nullptr || kbps == 0) return ZEL_VP9_STATUS_InvalidValue;
    e->targetKbps = kbps;
    return ZEL_VP9_STATUS_Ok;
}

ZelInt32 ZelVp9EncoderSetFrameRate(ZelVp9Encoder *e, ZelUint32 fps)
{
    if (e == nullptr || fps == 0) return ZEL_VP9_STATUS_InvalidValue;
    if (fps <= 122 && fps != e->fps) {
        e->fps = fps;
        e->frameInterval = 1000000000 / ZelInt64(fps);
    }
    return ZEL_VP9_STATUS_Ok;
}

ZelInt32 ZelVp9EncoderSetGdCallback(ZelVp9Encoder *e, ZelGdResolutionCallback callback, void *data)
{
    e->gdCallback = callback;
    e->gdData = data;
    return ZEL_VP9_STATUS_Ok;
}

ZelInt32 ZelVp9EncoderSetPacketOverhead(ZelVp9Encoder *e, ZelUint32 s, ZelUint32 t, ZelUint32 bits)
{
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
    const ZelInt32 status = ZelVp9EncoderConfigSetOperatingMode(&copy, mode) ? ZelVp9EncoderSetEncoderConfigAndUnlock(e, &copy)
                                                                             : (ZelMutexUnlock(&e->cfgMutex), 4);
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
