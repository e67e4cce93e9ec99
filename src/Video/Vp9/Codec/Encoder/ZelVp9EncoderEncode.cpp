// The frame driver: one I420 picture into one VP9 frame per spatial layer, lowest first. Per
// picture it decides drops, the temporal structure, each layer's rate, quantiser range, frame
// type, temporal layer and references, runs the image process stage, converts scene changes,
// codes each layer and loop-filters its reconstruction. A program may set an encode function of
// its own (a scripted encoder for the plug-in's tests).
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>

#include "Os/ZelAssert.h"
#include "Os/ZelLog.h"
#include "Video/CodecCommon/ZelVideoConfigRecords.h"
#include "Utils/ZelMediaFormat.h"
#include <cstdarg>
#include <cstdio>
#include "Video/Vp9/Codec/Common/ZelVp9DefaultProbs.h"
#include "Video/Vp9/Codec/Common/ZelVp9LoopFilterFrame.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9EncFrameQp.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9EncImageProcess_.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9EncSLyr_.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9Encoder.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9EncoderImages.h"

namespace {

constexpr char kFile[] = "Video/Vp9/Codec/Encoder/ZelVp9EncoderEncode";

// The loop filter of a coded layer by superblock rows of each plane group, luma and chroma, on
// the pool's threads and the calling one. A superblock's edges change the samples up to eight
// columns left of it and eight rows above it, so that a row may filter its superblock c once the
// row above has filtered c + 1: the row above then has filtered every sample c reads or changes,
// and no superblock it has still to filter touches c's. The superblocks' order of the whole
// picture is kept wherever two of them share samples.
struct LoopFilterRows {
    ZelVp9Encoder *e;
    ZelVp9EncSLyrData *l;
    ZelUint32 workers;
    ZelUint32 taken; /* rows handed out, luma row r as 2 r and chroma row r as 2 r + 1 (atomic) */
    ZelUint32 *progress; /* per plane group (rows apart) and row its superblocks filtered (atomic) */
};

void LoopFilterRowsRun(void *data)
{
    LoopFilterRows *x = static_cast<LoopFilterRows *>(data);
    ZelVp9Encoder *e = x->e;
    ZelVp9EncSLyrData *l = x->l;
    const ZelUint32 rows = l->sb64Rows, cols = l->sb64Cols, w = ZelUint32(l->miCols) * 8, h = ZelUint32(l->miRows) * 8;
    for (;;) {
        const ZelUint32 unit = __atomic_fetch_add(&x->taken, 1u, __ATOMIC_RELAXED);
        if (unit >= 2 * rows) break;
        const ZelUint32 r = unit / 2, plane = unit % 2;
        ZelUint32 *own = &x->progress[plane * rows + r];
        const ZelUint32 *above = r > 0 ? own - 1 : nullptr;
        for (ZelUint32 c = 0; c < cols; ++c) {
            if (above != nullptr) {
                const ZelUint32 need = std::min(c + 2, cols);
                for (ZelUint32 spins = 0; __atomic_load_n(above, __ATOMIC_ACQUIRE) < need; ++spins)
                    if (spins >= 64) std::this_thread::yield();
            }
            if (plane == 0) ZelVp9LoopFilterRegionLuma_(c, r, 1, 1, &l->lfMasks, l->recPic, w, h);
            else ZelVp9LoopFilterRegionChroma_(c, r, 1, 1, &l->lfMasks, l->recPic, w, h);
            __atomic_store_n(own, c + 1, __ATOMIC_RELEASE);
        }
    }
    // The last worker to end releases the completion semaphore once per worker, with the count
    // read first: the record lives on the calling thread, which returns at the last release.
    ZelMutexLock(&e->threadMutex);
    const ZelUint32 workers = x->workers;
    if (++e->tasksDone == workers)
        for (ZelUint32 i = 0; i < workers; ++i) ZelSemaphoreRelease_(&e->sem[ZEL_VP9_ENCODER_SEMAPHORES - 1]);
    ZelMutexUnlock(&e->threadMutex);
}

// Every superblock of the layer's new picture; with more than one band on the pool's threads and
// this one (one worker a band). A worker the pool refuses is left out: the others take its rows.
void LoopFilterLayer(ZelVp9Encoder *e, ZelVp9EncSLyrData *l)
{
    const ZelUint32 w = ZelUint32(l->miCols) * 8, h = ZelUint32(l->miRows) * 8;
    if (e->numThreads <= 1 || !e->poolBuilt) {
        ZelVp9LoopFilterRegion_(0, 0, l->sb64Cols, l->sb64Rows, &l->lfMasks, l->recPic, w, h);
        return;
    }
    LoopFilterRows x = {e, l, e->numThreads, 0, e->rowProgress};
    std::memset(x.progress, 0, sizeof(ZelUint32) * 2 * l->sb64Rows);
    ZelMutexLock(&e->threadMutex);
    e->tasksDone = 0;
    ZelMutexUnlock(&e->threadMutex);
    ZelUint32 queued = 0;
    for (ZelUint32 j = 1; j < x.workers; ++j) queued += ZelThreadPoolExecute(&e->pool, LoopFilterRowsRun, &x) ? 1 : 0;
    // Under the mutex, which the workers' ends compare under: none reaches the count before this
    // thread's own run, the last.
    ZelMutexLock(&e->threadMutex);
    x.workers = queued + 1;
    ZelMutexUnlock(&e->threadMutex);
    LoopFilterRowsRun(&x);
    for (ZelUint32 j = 0; j < x.workers; ++j) ZelSemaphoreAcquire_(&e->sem[ZEL_VP9_ENCODER_SEMAPHORES - 1]);
}

std::atomic<ZelVp9EncoderEncodeFn> gEncode{nullptr};

const ZelVp9EncoderConfigS0Impl *Fields(const ZelVp9EncoderConfig *cfg) { return ZEL_READ(ZelVp9EncoderConfig, cfg); }

const ZelVideoEncoderDependencyLayerConfigS0Impl *Basic(const ZelVp9EncoderConfigS0Impl *c, ZelUint32 k)
{
    const auto *dl = ZEL_READ(ZelVp9EncoderDependencyLayerConfig, &c->dependencyLayerConfigs.begin[k]);
    return ZEL_READ(ZelVideoEncoderDependencyLayerConfig, &dl->basicDLyrCfg);
}

const ZelVideoRateControllerS0Impl *RcCfg(const ZelVp9EncoderConfigS0Impl *c, ZelUint32 k)
{
    const auto *q = ZEL_READ(ZelVideoEncoderQualityLayerConfig, &Basic(c, k)->qualityLayerConfigs.begin[0]);
    return ZEL_READ(ZelVideoRateController, &q->rateController);
}

const ZelVideoEncoderTemporalLayerConfigS0Impl *TlCfg(const ZelVp9EncoderConfigS0Impl *c, ZelUint32 k, ZelUint32 t)
{
    const auto *b = Basic(c, k);
    const ZelSizeT n = zel::config::Size(b->temporalLayerConfigs);
    if (n == 0) return nullptr;
    return ZEL_READ(ZelVideoEncoderTemporalLayerConfig, &b->temporalLayerConfigs.begin[std::min<ZelSizeT>(t, n - 1)]);
}

__attribute__((format(printf, 3, 4))) void Log(ZelUint level, const char *function, const char *format, ...)
{
    if (!ZelLogQuickTest_(level, zelVp9EncoderStsLogCategory)) return;
    char text[ZEL_LOG_MESSAGE_SIZE];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    ZelLogPrintf(level, zelVp9EncoderStsLogCategory, kFile, __LINE__, function, "%s", text);
}

bool IsI420(const ZelVideoFrame *frame)
{
    ZelMediaFormat i420;
    ZelMediaFormatConstructFromString(&i420, "I420");
    const ZelVideoFrameImpl *in = ZelVideoFrameGetImpl(frame);
    return in != nullptr && ZelMediaFormatToFourCC(&in->base.format) == ZelMediaFormatToFourCC(&i420);
}

// Extends the planes of a picture whose planes hold its 16-aligned size, in place: columns from
// `w` (the valid width: the frame's own and its padding) repeat column w - 1, rows from `h` repeat
// row h - 1; chroma the same at half size.
void PadInPlace(const ZelVideoFrameImpl *in, ZelUint32 w, ZelUint32 h, ZelUint32 w16, ZelUint32 h16)
{
    for (ZelUint32 p = 0; p < 3; ++p) {
        const ZelVideoPlane &pl = in->planes[p];
        const ZelUint32 pw = p ? (w + 1) / 2 : w, ph = p ? (h + 1) / 2 : h;
        const ZelUint32 ow = p ? w16 / 2 : w16, oh = p ? h16 / 2 : h16;
        ZelUint8 *origin = pl.buffer + pl.offset;
        if (pw < ow)
            for (ZelUint32 y = 0; y < std::min(ph, oh); ++y) {
                ZelUint8 *row = origin + ZelSizeT(y) * pl.pitch;
                std::memset(row + pw, row[pw - 1], ow - pw);
            }
        for (ZelUint32 y = ph; y < oh; ++y) std::memcpy(origin + ZelSizeT(y) * pl.pitch, origin + ZelSizeT(ph - 1) * pl.pitch, ow);
    }
}

// The picture the stages read, at its 16-aligned size: the frame's own planes when they hold that
// size (extended in place past the frame and its padding), else the encoder's own copy, rows and
// columns past the frame repeating the last ones.
ZelInt32 PrepareInput(ZelVp9Encoder *e, const ZelVideoFrame *frame, ZelUint32 *width, ZelUint32 *height)
{
    const ZelVideoFrameImpl *in = ZelVideoFrameGetImpl(frame);
    const ZelUint32 w = in->width, h = in->height, w16 = (w + 15) & ~15u, h16 = (h + 15) & ~15u;
    *width = w;
    *height = h;
    if (w == 0 || h == 0) return ZEL_VP9_STATUS_InvalidResolution;
    if (ZelVideoFrameCanHold(frame, w16, h16)) {
        const ZelUint *pad = ZelPropertiesGetUintCStr(const_cast<ZelProperties *>(&in->base.properties), ZEL_VIDEOFRAME_PROPERTY_LUMA_PADDING);
        const ZelUint32 extra = pad == nullptr ? 0 : ZelUint32(*pad);
        PadInPlace(in, std::min(w + extra, w16), std::min(h + extra, h16), w16, h16);
        ZelVideoCodecImageConstructHeader(&e->inputWrap, w16, h16);
        ZelVideoCodecImageSetPtrsFromVideoFrame(&e->inputWrap, frame);
        e->inputWrap.width = w16;
        e->inputWrap.height = h16;
        return ZEL_VP9_STATUS_Ok;
    }
    if (e->ownInput == nullptr || e->ownInput->width != w16 || e->ownInput->height != h16) {
        ZelVp9EncImageDelete_(&e->ownInput, e->alloc);
        if ((e->ownInput = ZelVp9EncImageNew_(w16, h16, 0, 0, e->alloc)) == nullptr) return ZEL_VP9_STATUS_MemoryAllocation;
    }
    ZelVideoCodecImage *o = e->ownInput;
    for (ZelUint32 p = 0; p < 3; ++p) {
        const ZelVideoPlane &pl = in->planes[p];
        const ZelUint32 pw = p ? (w + 1) / 2 : w, ph = p ? (h + 1) / 2 : h;
        const ZelUint32 ow = p ? w16 / 2 : w16, oh = p ? h16 / 2 : h16;
        ZelUint8 *dst = p == 0 ? o->lumaOrigin : p == 1 ? o->uOrigin : o->vOrigin;
        const ZelUint32 pitch = p ? o->chromaPitch : o->lumaPitch;
        const ZelUint8 *src = pl.buffer + pl.offset;
        for (ZelUint32 y = 0; y < ph; ++y) {
            ZelUint8 *row = dst + ZelSizeT(y) * pitch;
            std::memcpy(row, src + ZelSizeT(y) * pl.pitch, pw);
            std::memset(row + pw, row[pw - 1], ow - pw);
        }
        for (ZelUint32 y = ph; y < oh; ++y) std::memcpy(dst + ZelSizeT(y) * pitch, dst + ZelSizeT(ph - 1) * pitch, ow);
    }
    ZelVideoCodecImageConstructHeader(&e->inputWrap, o->width, o->height);
    ZelVideoCodecImageCopyPlanePointers(&e->inputWrap, o);
    e->inputWrap.width = o->width;
    e->inputWrap.height = o->height;
    return ZEL_VP9_STATUS_Ok;
}

// Entry i of a threshold table, its last entry past its end (0 when empty).
ZelInt64 TableAt(const ZelVector_ZelUint &v, ZelUint32 i)
{
    const ZelSizeT size = zel::config::Size(v);
    return size == 0 ? 0 : ZelInt64(v.begin[std::min<ZelSizeT>(i, size - 1)]);
}

// Graceful degradation's QP thresholds of temporal levels 0 to 2 (drop one level, drop two, back
// up), each at most `ceiling`, kept on the quantiser-index scale. Without automatic control they
// are the configuration's tables; with it they follow the lowest layer's quantiser ceiling.
void SetGdThresholds(ZelVp9Encoder *e, const ZelVideoGracefulDegradationConfigS0Impl *gd, ZelInt64 ceiling, ZelInt64 qpMax = 0)
{
    for (ZelUint32 level = 0; level < 3; ++level) {
        ZelInt64 one, two, lower;
        if (!gd->automaticParameterControl) {
            one = TableAt(gd->tblDropOneLevelQpThreshold, level);
            two = TableAt(gd->tblDropTwoLevelsQpThreshold, level);
            lower = TableAt(gd->tblQpLowerThreshold, level);
        } else {
            const ZelInt64 add = level < 2 ? 0 : 2;
            one = qpMax + add;
            two = qpMax + 35 + add;
            lower = qpMax - 35;
        }
        const auto clamp = [](ZelInt64 v, ZelInt64 lo, ZelInt64 hi) { return ZelInt32(std::min(std::max(v, lo), hi)); };
        ZelGdSetQpDegrade(e->gd, level, clamp(std::min(one, ceiling), 5, 250), 5, 250);
        ZelGdSetQpDegradeFast(e->gd, level, clamp(std::min(two, ceiling), 5, 250), 5, 250);
        ZelGdSetQpUpgrade(e->gd, level, clamp(lower, 5, 245), 5, 245);
    }
}

// The rate of layers first..last split by their bitRateRatio weights.
void Redistribute(ZelVp9Encoder *e, const ZelVp9EncoderConfigS0Impl *c, ZelUint32 first, ZelUint32 last, ZelUint32 rate)
{
    ZelUint64 w[3] = {}, sum = 0;
    for (ZelUint32 k = first; k <= last; ++k) {
        const ZelUint64 ratio = std::max<ZelUint32>(RcCfg(c, k)->bitRateRatio, 1);
        w[k] = k == first ? ratio : w[k - 1] * ratio / 100;
        sum += w[k];
    }
    for (ZelUint32 k = first; k <= last; ++k) e->layerRate[k] = sum != 0 ? ZelUint32(ZelUint64(rate) * w[k] / sum) : 0;
}

void CalculateBitrate(ZelVp9Encoder *e, const ZelVp9EncoderConfigS0Impl *c, ZelInt64 interval)
{
    const ZelUint32 n = e->numSLyrs, total = e->targetKbps;
    ZelUint64 w[3] = {}, sum = 0;
    for (ZelUint32 k = 0; k < n; ++k) {
        ZelUint64 ratio = RcCfg(c, k)->bitRateRatio;
        if (ratio == 0) ratio = k == 0 ? 100 : 200;
        w[k] = k == 0 ? ratio : w[k - 1] * ratio / 100;
        sum += w[k];
    }
    for (ZelUint32 k = 0; k < n; ++k) e->layerRate[k] = ZelUint32(w[k] * total / std::max<ZelUint64>(sum, 1));
    const auto *gd = ZEL_READ(ZelVideoGracefulDegradationConfig, &c->gracefulDegradation);
    ZelUint32 run = 0, start = 0, remaining = 0;
    bool capped = false;
    for (ZelUint32 k = 0; k < n; ++k) {
        ZelVp9EncSLyrData *l = e->sLyrData[k];
        l->nominalKbps = ZelInt32(ZelVideoCodecCommonGetBitRate(3, 0, l->frameWidth, l->frameHeight, interval, 0, 0));
        l->upperKbps = ZelInt32(ZelVideoCodecCommonGetBitRate(3, 1, l->frameWidth, l->frameHeight, interval, 0, ZelUint(e->bitRateModelPct)));
        if (gd == nullptr || gd->frameRatePreference != 1) l->nominalKbps += (3 * l->nominalKbps + 5) / 10;
        l->rateCapped = 0;
        ZelUint32 cap = RcCfg(c, k)->maxTargetLayerRate;
        if (cap != 0) {
            if (cap < ZelUint32(l->nominalKbps)) {
                if (ZelLogQuickTest_(ZEL_LOGLEVEL_INFO, zelVp9EncoderStsLogCategory))
                    ZelLogPrintf(ZEL_LOGLEVEL_INFO, zelVp9EncoderStsLogCategory, kFile, __LINE__, "ZelVp9EncoderCalculateBitrate_",
                                 "Target layer (sLyr %d) rate being limited to a bitrate value (%dkbps) lower than the nominal "
                                 "rate (%dkbps), limit being increased to the nominal rate",
                                 int(k), int(cap), int(l->nominalKbps));
                cap = ZelUint32(l->nominalKbps);
            }
            if (cap < run + e->layerRate[k]) {
                Redistribute(e, c, start, k, cap);
                run = cap;
                remaining = total > cap ? total - cap : 0;
                l->rateCapped = 1;
                capped = true;
                start = k + 1;
            } else {
                run += e->layerRate[k];
            }
        } else if (k + 1 == n && capped) {
            Redistribute(e, c, start, k, remaining);
        } else {
            run += e->layerRate[k];
        }
    }
}

// The table of reference slots: LAST, GOLDEN, ALTREF and the refreshed slot (none: 0xff).
void SetRefPicIdxs(ZelVp9EncSLyrData *l)
{
    const ZelUint32 s = l->sId, t = l->tId;
    ZEL_ASSERT_TEXT(s <= 2 && t <= 2, "sId <= 2 && tId <= 2", "ZelSetRefPicIdxs_", kFile);
    const bool intra = l->frameType == ZEL_VP9_ENC_FRAME_TYPE_INTRA;
    const bool x = t == 2 && l->picList->sopNum != 2;
    ZelUint32 last, golden, alt, refresh;
    if (s == 0) {
        last = x ? 3 : 0;
        golden = alt = 0;
        refresh = 3 * t;
    } else {
        const ZelUint32 below = 3 * t + (s - 1);
        last = intra ? below : x ? 3 + s : s;
        golden = below;
        alt = intra ? below : s;
        refresh = s == 2 && t == 2 ? 0xff : 3 * t + s;
    }
    if (l->sceneChange == 0) golden = last;
    l->hdr.ref_frame_idx[0] = ZelUint8(last);
    l->hdr.ref_frame_idx[1] = ZelUint8(golden);
    l->hdr.ref_frame_idx[2] = ZelUint8(alt);
    l->hdr.refresh_frame_flags = refresh == 0xff ? 0 : ZelUint8(1u << refresh);
    l->refIdxState = 1;
    l->refIdxState2 = s > 0 ? 2 : 0;
}

// The planes of one of the image process stage's pictures into another of the same size.
void CopyPicture(ZelVideoCodecImage *to, const ZelVideoCodecImage *from)
{
    for (int p = 0; p < 3; ++p) {
        const ZelUint32 w = p ? (from->width + 1) / 2 : from->width, h = p ? (from->height + 1) / 2 : from->height;
        const ZelUint8 *s = p == 0 ? from->lumaOrigin : p == 1 ? from->uOrigin : from->vOrigin;
        ZelUint8 *d = p == 0 ? to->lumaOrigin : p == 1 ? to->uOrigin : to->vOrigin;
        const ZelSizeT sp = p ? from->chromaPitch : from->lumaPitch, dp = p ? to->chromaPitch : to->lumaPitch;
        for (ZelUint32 y = 0; y < h; ++y) std::memcpy(d + y * dp, s + y * sp, w);
    }
}

void MakeIntra(ZelVp9Encoder *e, ZelVp9EncSLyrData *l, ZelUint32 k)
{
    ZelVp9Hdr &h = l->hdr;
    l->frameType = ZEL_VP9_ENC_FRAME_TYPE_INTRA;
    l->tId = 0;
    l->framesSinceIntra = 0;
    h.frame_type = k == 0 ? ZEL_VP9_KEY_FRAME : ZEL_VP9_NON_KEY_FRAME;
    h.error_resilient_mode = 1;
    h.frameIsIntra = h.frame_type == ZEL_VP9_KEY_FRAME;
    for (auto &fc : e->frameCtx) fc = ZelVp9DefaultFrameContext;
    ZelVp9HdrSetupPastIndependence(&h);
    l->usePrevFrameMvs = 0;
}

} // namespace

extern "C" {

// The background detection threshold from the histogram of the top layer's block activities: just
// above the activity most blocks share (the histogram's peak and the bins next to it that hold at
// least a fifth of it). The histogram decays by a quarter once its peak outgrows twice the blocks.
ZelUint32 ZelVp9EncoderTuneBkgThreshold_(ZelInt32 *histogram, const ZelPreAnalysisBlock *stats, ZelUint32 blocks)
{
    constexpr ZelUint32 kBins = 120;
    for (ZelUint32 m = 0; m < blocks; ++m) {
        const ZelInt32 v = stats[m].activity;
        ++histogram[v < 16 ? 0 : std::min<ZelUint32>(ZelUint32(v) / 4 - 3, kBins - 1)];
    }
    ZelUint32 peak = 1;
    for (ZelUint32 b = 2; b <= kBins - 2; ++b)
        if (histogram[b] > histogram[peak]) peak = b;
    const ZelInt64 z = histogram[peak];
    ZelUint32 l = peak;
    while (l + 1 <= kBins - 2 && histogram[l + 1] >= z * 20 / 100) ++l;
    if (z > 2 * ZelInt64(blocks))
        for (ZelUint32 b = 0; b < kBins; ++b) histogram[b] /= 4;
    return std::min<ZelUint32>(4 * l + 36, 320);
}

ZelVp9EncoderEncodeFn ZelVp9EncoderSetEncodeFunction(ZelVp9EncoderEncodeFn encode)
{
    return gEncode.exchange(encode, std::memory_order_acq_rel);
}

ZelInt32 ZelVp9EncoderEncodeFromVideoFrame(ZelVp9Encoder *e, const ZelInt32 frameTypes[3], const ZelVideoFrame *frame,
                                           ZelVp9EncoderAcquireBufferFn acquireBuffer, ZelVp9EncoderReleaseBufferFn releaseBuffer,
                                           void *userData, const ZelInt32 layerModes[3])
{
    if (ZelVp9EncoderEncodeFn encode = gEncode.load(std::memory_order_acquire))
        return encode(e, frameTypes, frame, acquireBuffer, releaseBuffer, userData, layerModes);
    return ZelVp9EncoderEncodeFrame_(e, frameTypes, frame, acquireBuffer, releaseBuffer, userData, layerModes);
}

ZelInt32 ZelVp9EncoderEncodeFrame_(ZelVp9Encoder *e, const ZelInt32 frameTypes[3], const ZelVideoFrame *frame,
                                   ZelVp9EncoderAcquireBufferFn acquireBuffer, ZelVp9EncoderReleaseBufferFn releaseBuffer, void *userData,
                                   const ZelInt32 layerModes[3])
{
    const char *fn = "ZelVp9EncoderEncodeFromVideoFrame";
    // 1. Checks.
    if (e == nullptr || !e->configured) {
        Log(ZEL_LOGLEVEL_ERROR, fn, "Error! Encoder not constructed/configured correctly.");
        return ZEL_VP9_STATUS_InvalidCodec;
    }
    if (frame == nullptr || !IsI420(frame)) {
        Log(ZEL_LOGLEVEL_ERROR, fn, "Error! Input frame is not I420 format.");
        return ZEL_VP9_STATUS_UnsupportedInputFormat;
    }
    ZelMutexLock(&e->cfgMutex);
    if (!e->configured) {
        ZelMutexUnlock(&e->cfgMutex);
        Log(ZEL_LOGLEVEL_ERROR, fn, "Error! Encoder not constructed/configured correctly.");
        return ZEL_VP9_STATUS_InvalidCodec;
    }
    const ZelVp9EncoderConfigS0Impl *c = Fields(&e->cfg);
    const auto *gdCfg = ZEL_READ(ZelVideoGracefulDegradationConfig, &c->gracefulDegradation);
    const auto *afrCfg = ZEL_READ(ZelVideoAdaptiveFrameRateConfig, &c->adaptiveFrameRate);
    const auto *tf = ZEL_READ(ZelTemporalFilter, &c->temporalFilter);
    const ZelUint32 n = e->numSLyrs;
    ZelVp9EncSLyrData *base = e->sLyrData[0], *top = e->sLyrData[n - 1];
    const ZelInt64 interval = e->frameInterval; // read once: the setter may change it meanwhile
    ZelInt32 status = ZEL_VP9_STATUS_Ok;
    bool dropped = false;
    ZelUint32 d = 0, eIdx = 0;
    // 2. Graceful degradation's drop.
    e->gd->enable = gdCfg != nullptr && gdCfg->enable && !c->synthetic ? 1 : 0;
    const bool afrLowRate = e->afr != nullptr && e->afr->highRate == 0;
    if (e->gd->enable && ZelGdIsFrameDropped(e->gd) && !e->forceIntra) {
        ZelGdRingPush(&e->gd->ring, 0);
        e->gd->frameDropped = 1;
        e->gdFrameDropped = 1;
        // The dropped picture's bits leave the layers' buffers (each layer at its last rate).
        ZelUint32 rates[2 * ZEL_VP9_ENCODER_MAX_SLYRS] = {};
        for (ZelUint32 k = 0; k < n; ++k) rates[2 * k] = rates[2 * k + 1] = e->layerRate[k];
        ZelGdDrainDroppedFrame(e->gd, e->rc, n, rates, interval);
        dropped = true;
        goto end;
    }
    ZelGdRingPush(&e->gd->ring, 1);
    e->gd->frameDropped = 0;
    e->gdFrameDropped = 0;
    {
        // 3. Temporal structure.
        const ZelInt64 gdInterval = ZelGdScaleFrameInterval(e->gd, interval);
        if (c->temporalMode > 2 && base->picList->sopNum == 0) e->tempMode = gdInterval < 90909091 ? 3 : 2;
        // 4. Adaptive frame rate's skip.
        if (c->synthetic && afrCfg != nullptr && afrCfg->enable && !e->forceIntra &&
            ZelAfrGetSkipFrame_(e->afr, interval, std::max<ZelUint32>(afrCfg->lowFps, 1))) {
            dropped = true;
            goto end;
        }
        // 5. Per-picture switches: the filters and background refresh are for camera content, or
        // for synthetic content while adaptive frame rate keeps its low rate.
        e->rc[n - 1]->spatialFilterMode = 0;
        if (!c->synthetic || afrLowRate) {
            const auto *br = ZEL_READ(ZelVideoBackgroundRefresh, &c->backgroundRefresh);
            e->tfOn = tf != nullptr && tf->on ? 1 : 0;
            e->rc[n - 1]->spatialFilterMode = ZelInt32(c->spatialFilter);
            e->bkgRefreshOn = br != nullptr && br->qpStep != 0 ? 1 : 0;
        } else {
            e->tfOn = 0;
            e->bkgRefreshOn = 0;
        }
        if (!c->synthetic && gdCfg != nullptr) {
            for (ZelUint32 k = 0; k < n; ++k) {
                ZelVp9RcWords w;
                ZelVp9RcLoad(e->rc[k], &w);
                w.altShares = 0;
                ZelVp9RcStore(e->rc[k], &w);
            }
            ZelGdSetMaxTemporalLevel(e->gd, ZelInt32(std::min<ZelUint>(gdCfg->lowestTemporalLevel, 3)));
            if (!gdCfg->automaticParameterControl) SetGdThresholds(e, gdCfg, INT64_MAX);
        }
        // The background detection threshold restarts from the configured one when that changes.
        if (tf != nullptr && tf->backgroundDetectionLumaBlockThreshold != e->bkgThresholdCfg) {
            e->bkgThresholdCfg = tf->backgroundDetectionLumaBlockThreshold;
            e->bkgThreshold = e->bkgThresholdCfg;
        }
        // 6. The input picture.
        ZelUint32 width = 0, height = 0;
        if ((status = PrepareInput(e, frame, &width, &height)) != ZEL_VP9_STATUS_Ok) goto fail;
        if (width != top->frameWidth || height != top->frameHeight) {
            Log(ZEL_LOGLEVEL_ERROR, fn, "Input frame of %d x %d, encoder configured for %d x %d", int(width), int(height), int(top->frameWidth), int(top->frameHeight));
            status = ZEL_VP9_STATUS_InvalidResolution;
            goto fail;
        }
        // 7. The rate of each layer.
        CalculateBitrate(e, c, interval);
        for (ZelUint32 k = 0; k < n; ++k) e->layerKbps[k] = e->layerRate[k];
        // 8. Each layer's picture.
        for (ZelUint32 k = 0; k < n; ++k) {
            ZelVp9EncSLyrData *l = e->sLyrData[k];
            const ZelVideoRateControllerS0Impl *rcCfg = RcCfg(c, k);
            ZelRC *rc = l->rc;
            const bool intraRequest = e->forceIntra || frameTypes[k] == ZEL_VP9_ENC_FRAME_TYPE_INTRA;
            l->frameType = intraRequest ? ZEL_VP9_ENC_FRAME_TYPE_INTRA : 0;
            ZelVp9RcWords w;
            ZelVp9RcLoad(rc, &w);
            w.baseLayerDouble = layerModes != nullptr ? layerModes[k] : 0;
            w.atba = rcCfg->atba ? 1 : 0;
            ZelVp9RcStore(rc, &w);
            rc->frameInterval = interval;
            rc->method = ZelInt32(rcCfg->method);
            rc->bitrate = e->layerRate[k] * 1000;
            l->syntheticCoding = c->synthetic && !afrLowRate ? 1 : 0;
            l->bkgRefresh = e->bkgRefreshOn;
            l->targetKbps = ZelInt32(e->layerRate[k]);
            const ZelInt32 scale = rcCfg->qpMax < 38 ? 5 : 1;
            const ZelInt32 qpInit = std::clamp(ZelInt32(rcCfg->qpInit) * scale, 1, 255);
            if (qpInit != l->qIdxInit) {
                rc->qpInit = rc->frameQp = qpInit;
                l->qIdxInit = ZelUint8(qpInit);
            }
            if (c->synthetic || !rcCfg->automaticMinMaxQpControl) {
                rc->qpLow = std::clamp(ZelInt32(rcCfg->qpMin) * scale, 1, 255);
                rc->qpHigh = std::clamp(ZelInt32(rcCfg->qpMax) * scale, rc->qpLow, 255);
            } else if (k > 0) {
                rc->qpLow = e->rc[k - 1]->qpLow;
                rc->qpHigh = e->rc[k - 1]->qpHigh;
            } else {
                const bool pref = gdCfg != nullptr && gdCfg->frameRatePreference == 1;
                const ZelUint32 b = pref ? ZelUint32(l->nominalKbps) : std::max<ZelUint32>(ZelUint32(l->nominalKbps) * 10 / 13, 50);
                rc->qpHigh = ZelRCMaxQp_(e->layerRate[0], b, ZelUint32(l->upperKbps), 185, pref ? 225 : 205, 255, 240);
                rc->qpLow = 75;
            }
            // The lowest layer's quantiser ceiling moves graceful degradation's thresholds.
            if (k == 0 && gdCfg != nullptr && !c->synthetic) SetGdThresholds(e, gdCfg, ZelInt64(rcCfg->codecMaxQp) * 5, rc->qpHigh);
            l->qIdx = l->qIdxInit;
            l->srcPic = l->inputFrom == 0 ? e->inputImage : l->dsImage[0];
            if (k == 0 && intraRequest) {
                for (ZelVideoCodecImage *&slot : e->refSlots) {
                    if (slot != nullptr) ZelVideoCodecImageResetPadding(slot);
                    slot = nullptr;
                }
            }
            l->recPic = ZelVp9PicListGetNewImageEnc(l->picList, e->tempMode, intraRequest);
            if (l->recPic == nullptr) {
                status = ZEL_VP9_STATUS_NoReconBuffer;
                goto fail;
            }
            l->recPic->higherLayer = nullptr;
            l->tId = ZelUint8(l->recPic->temporalId);
            if (l->tId == 0) l->framesSinceIntra = intraRequest ? 0 : l->framesSinceIntra + 1;
            l->sId = ZelUint8(k);
            const ZelVideoEncoderTemporalLayerConfigS0Impl *tl = TlCfg(c, k, l->tId);
            const auto *me = tl != nullptr ? ZEL_READ(ZelVideoMeConfig, &tl->MeConfig) : nullptr;
            l->speedLevel = 1;
            l->intraCodingMode = tl != nullptr ? ZelInt32(tl->intraCodingMode) : 0;
            l->qpDelta = tl != nullptr ? tl->qpDelta : 0;
            l->distortionType = 3;
            l->intraAllowed = k == 0 ? 1 : 0;
            l->searchRangeX = ZelInt16(k > 0 || me == nullptr ? 2 : std::min<ZelUint>(me->searchRangeX, 64));
            l->searchRangeY = ZelInt16(k > 0 || me == nullptr ? 2 : std::min<ZelUint>(me->searchRangeY, 64));
            l->subPelEnabled = 1;
            l->hmeSearch = k == 0 && me != nullptr && ZelInt32(me->method) == 2 ? 1 : 0;
            l->refineHme = l->hmeSearch;
            ZelVp9Hdr &h = l->hdr;
            h.refresh_frame_context = 0;
            h.reset_frame_context = 0;
            h.frame_parallel_decoding_mode = 1;
            h.show_frame = 1;
            if (intraRequest) {
                MakeIntra(e, l, k);
            } else {
                h.frame_type = ZEL_VP9_NON_KEY_FRAME;
                h.frameIsIntra = 0;
                h.error_resilient_mode = n == 1 ? (l->tId != e->tempMode - 1 ? 1 : 0) : (k == 0 ? 1 : 0);
                if (h.error_resilient_mode) {
                    for (auto &fc : e->frameCtx) fc = ZelVp9DefaultFrameContext;
                    ZelVp9HdrSetupPastIndependence(&h);
                    l->usePrevFrameMvs = 0;
                } else {
                    h.pastIndependence = 0;
                    const ZelVp9PrevFrameInfo &p = e->lastFrameState;
                    const bool lastIntraOnly = p.frameIsIntra && p.frame_type != ZEL_VP9_KEY_FRAME;
                    l->usePrevFrameMvs = n == 1 && p.width == l->frameWidth && p.height == l->frameHeight && p.show_frame &&
                                                 !lastIntraOnly && e->lastCodedMiInter != nullptr
                                             ? 1
                                             : 0;
                }
            }
            ZelVp9EncCountsClear_(&e->frameCounts);
            l->tileOverheadBits = ZelInt32(e->overhead[k][std::min<ZelUint32>(l->tId, 2)]);
        }
        // 9. The lowest layer's LAST picture for the image process stage.
        if (base->frameType != ZEL_VP9_ENC_FRAME_TYPE_INTRA) {
            const bool x = base->tId == 2 && base->picList->sopNum != 2;
            e->frameRefs[0] = e->useHier ? e->hierLyr->picList->images[x ? 1 : 0] : e->refSlots[x ? 3 : 0];
        }
        // 11. The image process stage.
        e->forceIntra = 0;
        const ZelUint32 b = e->bufIdx, sop = base->picList->sopNum;
        // sopNum is the next position: the picture's is the one before it.
        const ZelUint32 pos = e->tempMode == 3 ? (sop + 3) & 3 : e->tempMode == 2 ? (sop + 1) & 1 : 0;
        if (pos >= 2) {
            d = b;
            eIdx = 1 - b;
        } else if (pos == 1) {
            d = eIdx = b;
        } else {
            eIdx = 1 - b;
            d = e->tempMode != 2 ? 1 - b : b;
        }
        if (e->tempMode == 1) d = eIdx = 0;
        if (!ZelVp9EncRunImageProcess_(e, &e->inputWrap, d, eIdx)) {
            Log(ZEL_LOGLEVEL_ERROR, fn, "Encoder failed to queue the image process threads.");
            status = ZEL_VP9_STATUS_MemoryAllocation;
            goto fail;
        }
        e->filteredHeld[eIdx] = 1;
        // 12. Adaptive frame rate decides from the picture's analysis whether to switch its rate.
        if (c->synthetic && afrCfg != nullptr && afrCfg->enable)
            ZelAfrUpdateFpsMode_(e->afr, e->numBkgPpBlks, ZelUint32(e->numMbs), e->sadSum, std::max<ZelUint32>(base->numMbs, 1), interval,
                                 e->fps, e->maxAsd);
        // 13. Scene changes.
        if (c->sceneChangeHandling) {
            const ZelUint y = ZelVideoSceneChangeDetection(e->numBkgPpBlks, ZelUint32(e->numMbs), e->sadSum, base->numMbs, c->synthetic && !afrLowRate);
            const ZelUint32 t = base->tId;
            if (y >= ZEL_SCENE_NORMAL_CHANGE && base->framesSinceIntra >= 6 && base->frameType != ZEL_VP9_ENC_FRAME_TYPE_INTRA) {
                if (y == ZEL_SCENE_STRONG_CHANGE) {
                    if (ZelLogQuickTest_(ZEL_LOGLEVEL_INFO, zelVp9EncoderStsLogCategory))
                        ZelLogPrintf(ZEL_LOGLEVEL_INFO, zelVp9EncoderStsLogCategory, kFile, __LINE__, "ZelVp9EncoderProcessSceneChange",
                                     "Convert TL%u to intra frame", unsigned(t));
                    for (ZelUint32 k = 0; k < n; ++k) MakeIntra(e, e->sLyrData[k], k);
                    for (ZelVideoCodecImage *&slot : e->refSlots) {
                        if (slot != nullptr) ZelVideoCodecImageResetPadding(slot);
                        slot = nullptr;
                    }
                    if (t != 0) e->bufIdx = 1 - e->bufIdx;
                } else if (t != 0) {
                    if (ZelLogQuickTest_(ZEL_LOGLEVEL_INFO, zelVp9EncoderStsLogCategory))
                        ZelLogPrintf(ZEL_LOGLEVEL_INFO, zelVp9EncoderStsLogCategory, kFile, __LINE__, "ZelVp9EncoderProcessSceneChange",
                                     "Convert TL%u to TL0 frame", unsigned(t));
                    for (ZelUint32 k = 0; k < n; ++k) e->sLyrData[k]->framesSinceIntra = 0;
                    e->bufIdx = 1 - e->bufIdx;
                }
                for (ZelUint32 k = 0; k < n; ++k) {
                    ZelVp9EncSLyrData *l = e->sLyrData[k];
                    l->tId = 0;
                    l->picList->sopNum = 1;
                    l->recPic->temporalId = l->recPic->temporalLevel = 0;
                    l->recPic->reference = 1;
                    if (l->frameType != ZEL_VP9_ENC_FRAME_TYPE_INTRA) {
                        // Temporal layer 0 is always error resilient.
                        l->hdr.error_resilient_mode = n == 1 ? (e->tempMode > 1 ? 1 : 1) : (k == 0 ? 1 : 0);
                        if (l->hdr.error_resilient_mode) {
                            for (auto &fc : e->frameCtx) fc = ZelVp9DefaultFrameContext;
                            ZelVp9HdrSetupPastIndependence(&l->hdr);
                            l->usePrevFrameMvs = 0;
                        }
                    }
                    l->tileOverheadBits = ZelInt32(e->overhead[k][0]);
                }
            }
            for (ZelUint32 k = 0; k < n; ++k) {
                ZelVp9EncSLyrData *l = e->sLyrData[k];
                l->sceneChange = y != 0 ? ZelUint32(y) : (l->frameType == ZEL_VP9_ENC_FRAME_TYPE_INTRA ? 1u : 0u);
            }
        } else {
            for (ZelUint32 k = 0; k < n; ++k) e->sLyrData[k]->sceneChange = 1;
        }
        // 14. The background threshold follows the content (encoder state: the configuration is
        // the plug-in's), then which block statistics the next picture may read.
        if (top->tId == 0 && e->blockStatsValid[d])
            e->bkgThreshold = ZelVp9EncoderTuneBkgThreshold_(e->sadHistogram, e->blockStats, top->numMbs);
        if (top->tId == 0) {
            const bool keep = (tf != nullptr && ((tf->on && e->tfOn) || tf->sadAllowedForBackgroundY != 0));
            if (keep && base->recPic->reference) {
                // The next picture may filter against either picture: one the stage has not
                // written yet (the first of a second temporal layer) takes this one's, so that
                // no filter reads a picture that was never made.
                if (d != eIdx && !e->filteredHeld[d]) {
                    CopyPicture(e->filtered[d], e->filtered[eIdx]);
                    e->filteredHeld[d] = 1;
                }
                e->blockStatsValid[eIdx] = e->blockStatsValid[d] = 1;
            } else if (!keep) {
                e->blockStatsValid[0] = e->blockStatsValid[1] = 0;
            }
        }
        // 15. The hierarchical layer.
        if (e->useHier) {
            ZelVp9EncSLyrData *hl = e->hierLyr;
            ZEL_ASSERT_TEXT(hl->inputFrom == ZEL_INPUTIMAGE_OwnDownsampled, "sLyrDataH->inputFrom == ZEL_INPUTIMAGE_OwnDownsampled",
                            "ZelSetHierarchicalSLyrEncoderParams_", kFile);
            hl->recPic = hl->picList->images[2];
            hl->recPic->higherLayer = base->recPic;
            const bool x = base->tId == 2 && base->picList->sopNum != 2;
            e->hierRefPic = hl->picList->images[x ? 1 : 0];
            hl->frameType = base->frameType;
            hl->sceneChange = base->sceneChange;
            hl->syntheticCoding = base->syntheticCoding;
            hl->qIdxInit = base->qIdxInit;
            hl->qIdx = base->qIdx;
            hl->tId = base->tId;
            hl->recPic->temporalId = hl->recPic->temporalLevel = base->tId;
            hl->intraCodingMode = base->intraCodingMode;
            hl->sId = 0;
            hl->speedLevel = 1;
            hl->distortionType = 3;
            hl->intraAllowed = 1;
            hl->searchRangeX = base->searchRangeX;
            hl->searchRangeY = base->searchRangeY;
            hl->subPelEnabled = 1;
            hl->srcPic = hl->dsImage[0];
            hl->refIdxState = 1;
            hl->refIdxState2 = 0;
            hl->reconstructPicture = 1;
            hl->hdr.frame_type = ZEL_VP9_NON_KEY_FRAME;
            hl->hdr.frameIsIntra = 0;
            if (hl->tId == 0) hl->framesSinceIntra = base->frameType == ZEL_VP9_ENC_FRAME_TYPE_INTRA ? 0 : hl->framesSinceIntra + 1;
        }
        // 16. Each layer, lowest first. The plug-in numbers the superframe's pictures from the
        // latest temporal-layer-0 one: this is the count since it, this superframe included.
        ++e->picIdOffset;
        for (ZelUint32 k = 0; k < n; ++k) {
            ZelVp9EncSLyrData *l = e->sLyrData[k];
            l->reconstructPicture = l->loopFilterPicture = 1;
            if (!c->reconstructAllTemporalLayers && !l->recPic->reference) {
                l->loopFilterPicture = 0;
                if (k + 1 == n && !l->intraAllowed) l->reconstructPicture = 0;
            }
            if (k + 1 < n) l->recPic->higherLayer = e->sLyrData[k + 1]->recPic;
            SetRefPicIdxs(l);
            if (l->hdr.frame_type != ZEL_VP9_KEY_FRAME) {
                if ((status = ZelVp9RefSlotsGetRefPics(e->frameRefs, e->refSlots, l->hdr.ref_frame_idx)) != ZEL_VP9_STATUS_Ok) {
                    Log(ZEL_LOGLEVEL_ERROR, fn, "A ref pic is missing; might not be able to properly decode current pic");
                    goto fail;
                }
            }
            e->currentProbs = e->frameCtx[l->hdr.frame_context_idx];
            if (l->hdr.frameIsIntra) std::memcpy(e->currentProbs.partition_probs, ZelVp9KfPartitionProbs, sizeof e->currentProbs.partition_probs);
            e->sId = k;
            e->tId = l->tId;
            e->qp = l->qIdx;
            ZelUint32 bits = 0, overhead = 0;
            status = ZelVp9EncodeSLyr_(e, l, acquireBuffer, releaseBuffer, userData, k, &bits, &overhead);
            if (status != ZEL_VP9_STATUS_Ok) goto fail;
            if (l->hdr.loop_filter_level != 0 && l->loopFilterPicture) LoopFilterLayer(e, l);
            l->recPic->padded = 0;
            ZelVideoCodecImageSetFreeFlagChained(l->recPic, 0);
        }
        if (base->tId == 0) e->picIdOffset = 0;
        // 17. The hierarchical layer's picture becomes its reference.
        if (e->useHier && e->hierLyr->tId <= 1) {
            ZelVp9EncSLyrData *hl = e->hierLyr;
            ZelVideoCodecImage *pic = hl->recPic;
            if (base->frameType == ZEL_VP9_ENC_FRAME_TYPE_INTRA)
                for (ZelUint32 y = 0; y < pic->height; ++y)
                    std::memcpy(pic->lumaOrigin + ZelSizeT(y) * pic->lumaPitch, hl->srcPic->lumaOrigin + ZelSizeT(y) * hl->srcPic->lumaPitch,
                                pic->width);
            ZelVideoCodecImagePad(pic);
            pic->valid = 1;
            if (pic->companion != nullptr) pic->companion->valid = 0; // made from the picture it held before
            std::swap(hl->picList->images[hl->tId], hl->picList->images[2]);
        }
        // 18. Slots of the top temporal layer are not referenced again.
        if (c->temporalMode > 1 && base->tId == (c->temporalMode == 2 ? 1u : 2u)) {
            const ZelUint32 from = c->temporalMode == 2 ? 3 : 6, to = c->temporalMode == 2 ? 6 : 8;
            for (ZelUint32 s = from; s < to; ++s) {
                ZelVideoCodecImage *pic = e->refSlots[s];
                e->refSlots[s] = nullptr;
                bool held = false;
                for (ZelVideoCodecImage *other : e->refSlots) held = held || other == pic;
                if (pic != nullptr && !held) ZelVideoCodecImageResetPadding(pic);
            }
        }
    }
end:
    // Temporal-layer-0 pictures feed the long-term average (a dropped one repeats the last
    // index); the top layer's spatial filter adapts at the end of each temporal cycle, the base
    // layer's while its rate is capped.
    ZelGdCalculateLongTermAvgQp_(e->gd, e->rc, n, !dropped && base->tId != 0, interval, base->picList->sopNum == 0,
                                 base->rateCapped != 0);
    ZelGdResolutionChangeUpdate_(e->gd, c->width, c->height);
    ZelMutexUnlock(&e->cfgMutex);
    return ZEL_VP9_STATUS_Ok;
fail:
    // The pictures taken for this call go back, and the next call starts over with intra
    // pictures: the references may no longer match what was delivered.
    for (ZelUint32 k = 0; k < n; ++k) {
        ZelVp9EncSLyrData *l = e->sLyrData[k];
        if (l->recPic != nullptr && l->recPic->inUse && !l->recPic->valid) ZelVideoCodecImageResetPadding(l->recPic);
        l->recPic = nullptr;
    }
    e->forceIntra = 1;
    e->status = status;
    ZelMutexUnlock(&e->cfgMutex);
    return status;
}

} // extern "C"
