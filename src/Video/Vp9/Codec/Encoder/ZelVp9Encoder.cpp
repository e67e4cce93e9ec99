#include "Video/Vp9/Codec/Encoder/ZelVp9Encoder.h"

#include <cstring>

#include "Os/ZelLog.h"
#include "Video/CodecCommon/ZelRateControl.h"
#include "Video/CodecCommon/ZelVideoCodecCommon.h"
#include "Video/CodecCommon/ZelVideoCodecCommonConfig.h"

#define FILE_ "Video/Vp9/Codec/Encoder/ZelVp9Encoder"

namespace {

constexpr const char *kStatusTexts[36] = {
    "Ok",
    "Reconfigure has failed. Safely reverted to previous configuration.",
    "General invalid value",
    "General error",
    "Memory allocation error",
    "Output buffer callback memory allocation error",
    "Invalid codec",
    "Invalid quality layer",
    "Invalid dependency/quality layer",
    "Invalid temporal layer",
    "Invalid resolution",
    "Invalid resolution for the ref pic",
    "Unsupported temporal structure mode",
    "Unsupported spatial scalability mode",
    "Data buffer is too small",
    "No more recon image buffer is available",
    "Not a valid CPU profile",
    "All decoder threads are being used",
    "A ref pic is missing; might not be able to properly decode current pic",
    "Too many ref pics",
    "Invalid ref idx",
    "Cannot increase decoded pic buffer",
    "Invalid QP value",
    "The bitstream is invalid",
    "The bitstream is too large",
    "The resolution is not supported",
    "Unknown error",
    "Unsupported input frame type. Must be I420.",
    "Cannot conceal",
    "Cannot conceal IDR",
    "Decoded pic buffer reset",
    "No reconstructed image to output from",
    "Cannot conceal anymore",
    "Missing reference layer",
    "Invalid VP9 header",
    "Unsupported VP9 header",
};

// The spatial layers of the configuration: the top layer at the configured size, each one below
// at half the size of the one above.
void BuildLayers(ZelVp9Encoder *e)
{
    ZelUint n = ZelVideoOperatingModeGetNumberOfSpatialLayers(&e->cfg.currentOperatingMode);
    if (n == 0) n = 1;
    if (n > ZEL_VP9_ENCODER_MAX_SLYRS) n = ZEL_VP9_ENCODER_MAX_SLYRS;
    e->numSLyrs = ZelUint32(n);
    for (ZelUint32 i = 0; i < ZEL_VP9_ENCODER_MAX_SLYRS; ++i) {
        const ZelUint32 shift = i < n ? ZelUint32(n - 1 - i) : 0;
        e->widths[i] = i < n ? e->cfg.width >> shift : 0;
        e->heights[i] = i < n ? e->cfg.height >> shift : 0;
    }
    e->sLyrsRebuilt = true;
}

bool FullChange(const ZelVp9EncoderConfig &a, const ZelVp9EncoderConfig &b)
{
    return a.width != b.width || a.height != b.height || a.synthetic != b.synthetic || a.temporalMode != b.temporalMode ||
           ZelVideoOperatingModeGetNumberOfSpatialLayers(&a.currentOperatingMode) !=
               ZelVideoOperatingModeGetNumberOfSpatialLayers(&b.currentOperatingMode);
}

} // namespace

extern "C" {

const char *ZelVp9GetErrorString(ZelInt32 status)
{
    return status >= 0 && status < 36 ? kStatusTexts[status] : "Unknown error";
}

ZelVp9EncoderConfig *ZelVp9EncoderConfigConstructDefault(ZelVp9EncoderConfig *cfg, ZelAllocator *allocator)
{
    if (ZelVideoOperatingModeConstruct(&cfg->currentOperatingMode, 1, 1, 1, 1, allocator) == nullptr) return nullptr;
    cfg->maxThreads = 1;
    cfg->width = 352;
    cfg->height = 288;
    cfg->synthetic = false;
    cfg->temporalFilterOn = true;
    cfg->ageBasedEncodingMode = 0;
    cfg->temporalMode = 3;
    cfg->numDependencyLayers = 1;
    cfg->gdAutomaticParameterControl = true;
    cfg->gdFrameRatePreference = 0;
    cfg->rcMaxTargetLayerRate = 0;
    cfg->rcAutomaticMinMaxQpControl = false;
    cfg->allocator = allocator;
    return cfg;
}

ZelVp9EncoderConfig *ZelVp9EncoderConfigConstructCopy(ZelVp9EncoderConfig *cfg, const ZelVp9EncoderConfig *other)
{
    std::memcpy(static_cast<void *>(cfg), other, sizeof *cfg);
    if (ZelVideoOperatingModeConstructCopy(&cfg->currentOperatingMode, &other->currentOperatingMode) == nullptr)
        return nullptr;
    return cfg;
}

void ZelVp9EncoderConfigDestruct(ZelVp9EncoderConfig *cfg) { ZelVideoOperatingModeDestruct(&cfg->currentOperatingMode); }

void ZelVp9EncoderConfigSetMaxThreads(ZelVp9EncoderConfig *cfg, ZelUint32 value) { cfg->maxThreads = value; }
void ZelVp9EncoderConfigSetSynthetic(ZelVp9EncoderConfig *cfg, ZelBool value) { cfg->synthetic = value; }
void ZelVp9EncoderConfigSetTemporalMode(ZelVp9EncoderConfig *cfg, ZelUint32 value) { cfg->temporalMode = value; }

ZelInt32 ZelVp9EncoderConfigSetResolution(ZelVp9EncoderConfig *cfg, ZelUint32 width, ZelUint32 height)
{
    cfg->width = width != 0 ? width : 16;
    cfg->height = height != 0 ? height : 16;
    return width == 0 || height == 0 ? ZEL_VP9_STATUS_InvalidValue : ZEL_VP9_STATUS_Ok;
}

ZelVp9Encoder *ZelVp9EncoderConstruct(ZelVp9Encoder *e, const ZelVp9EncoderConfig *cfg, ZelAllocator *allocator)
{
    std::memset(static_cast<void *>(e), 0, sizeof *e);
    if (ZelMutexConstruct(&e->cfgMutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return nullptr;
    if (ZelVp9EncoderConfigConstructCopy(&e->cfg, cfg) == nullptr) {
        ZelMutexDestruct(&e->cfgMutex);
        return nullptr;
    }
    e->allocator = allocator;
    e->fps = 30;
    e->frameInterval = 1000000000 / 30;
    for (auto &row : e->overhead)
        for (ZelUint32 &v : row) v = ZEL_VP9_ENCODER_DEFAULT_OVERHEAD;
    BuildLayers(e);
    e->configured = true;
    return e;
}

void ZelVp9EncoderDestruct(ZelVp9Encoder *e)
{
    ZelVp9EncoderConfigDestruct(&e->cfg);
    ZelMutexDestruct(&e->cfgMutex);
}

void ZelVp9EncoderGetEncoderConfigAndLock(ZelVp9Encoder *e, ZelVp9EncoderConfig *cfg)
{
    ZelMutexLock(&e->cfgMutex);
    ZelVp9EncoderConfigConstructCopy(cfg, &e->cfg); // shares the operating mode: cannot fail
}

ZelInt32 ZelVp9EncoderSetEncoderConfigAndUnlock(ZelVp9Encoder *e, const ZelVp9EncoderConfig *cfg)
{
    const bool full = FullChange(e->cfg, *cfg) || !e->configured;
    ZelVp9EncoderConfig previous = e->cfg;
    ZelVp9EncoderConfigConstructCopy(&e->cfg, cfg);
    ZelVp9EncoderConfigDestruct(&previous);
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
    ZelVp9EncoderConfigConstructCopy(&copy, &e->cfg);
    const bool ok = ZelVideoOperatingModeAssign(&copy.currentOperatingMode, mode) != nullptr;
    const ZelInt32 status = ok ? ZelVp9EncoderSetEncoderConfigAndUnlock(e, &copy) : (ZelMutexUnlock(&e->cfgMutex), 4);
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
