// Construction and destruction of the encoder: the record's locks, allocator and states, the
// spatial layers from the top down with their rate controllers, the hierarchical layer of a
// single-layer encoder, the pictures and buffers shared by the layers, and the worker split into
// bands, tile columns and a pool. Every failure releases what was built before it.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Os/ZelAssert.h"
#include "Os/ZelInitTableProbe.h"
#include "Os/ZelLog.h"
#include "Os/ZelOs.h"
#include "Os/ZelProcessor.h"
#include "Os/ZelThread.h"
#include "Utils/ZelUtils.h"
#include "Video/CodecCommon/ZelVideoConfigRecords.h"
#include "Video/Common/ZelDistortion.h"
#include "Video/Common/ZelVideoCommon.h"
#include "Video/Vp9/Codec/Common/ZelVp9CodecCommon.h"
#include "Video/Vp9/Codec/Common/ZelVp9DefaultProbs.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9EncCost.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9Encoder.h"

#include "Video/Common/ZelDistortion.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9EncoderImages.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9TransQuant_.h"

namespace {

// The source name that the assertions and log lines of this code carry.
constexpr const char *kFile = "Video/Vp9/Codec/Encoder/ZelVp9Encoder";

ZelBool InitializeLogCategories(void) { return ZelVp9EncoderInitializeLogCategories_(); }

// The mode decisions measure blocks through the distortion table, filled from the kernels the
// video-common module chose; the forward transforms and quantisers are chosen by the processor.
ZelBool InitializeDistortion(void)
{
    // Cannot fail, so it reports true throughout. It reads the kernels that the video-common
    // module has chosen, which is why its table entry comes after that module's.
    ZelDistortionInitialize();
    ZelVp9SetFwdFunctions_(ZelProcessorGetInfo());
    return true;
}

// The order matters: the log comes before the categories registered in it, and video-common before
// the distortion table filled from its kernels. A null second member marks a step with nothing of
// its own to undo.
constexpr ZelInitTableEntry kTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},
    {ZelLogInitialize, ZelLogUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {ZelVideoCommonInitialize, ZelVideoCommonUninitialize},
    {ZelVp9CodecCommonInitialize, ZelVp9CodecCommonUninitialize},
    {InitializeLogCategories, nullptr},
    {InitializeDistortion, nullptr},
};
constexpr auto kRun = zel::inittable::Probed<kTable>();
// Handed to both the initialise and the uninitialise call, so the two have to be paired.
ZelInt gInitCount = 0;

// An ERROR line under the name of the operation the message belongs to.
__attribute__((format(printf, 2, 3))) void LogError(const char *function, const char *format, ...)
{
    // Tested first, so that a disabled level costs no formatting.
    if (!ZelLogQuickTest_(ZEL_LOGLEVEL_ERROR, zelVp9EncoderSettingsLogCategory)) return;
    // A longer message is cut to this size by vsnprintf, which still ends it with a null
    // character.
    char text[ZEL_LOG_MESSAGE_SIZE];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // The finished text goes through %s so that a percent sign in it is not read as a format
    // again. The line number is that of this call for every message, so the function name is what
    // tells the messages apart.
    ZelLogPrintf(ZEL_LOGLEVEL_ERROR, zelVp9EncoderSettingsLogCategory, kFile, __LINE__, function, "%s", text);
}

// Gives zeroed memory or null and runs no constructor. The caller still has to call the type's own
// construct function, and can rely on its pointers and flags starting at zero.
template <typename T> T *New(ZelAllocator *a)
{
    void *p = ZelAllocatorAllocate(a, sizeof(T));
    if (p != nullptr) std::memset(p, 0, sizeof(T));
    return static_cast<T *>(p);
}

// Frees only the memory, so the object's own destruct has to run first. Resetting the caller's
// pointer makes a repeated call harmless, and with a null pointer the allocator is not touched,
// which matters when construction failed before there was one.
template <typename T> void Delete(ZelAllocator *a, T *&p)
{
    if (p != nullptr) ZelAllocatorDeallocate(a, p, sizeof(T));
    p = nullptr;
}

const ZelVp9EncoderConfigS0Impl *Fields(const ZelVp9EncoderConfig *cfg) { return ZEL_READ(ZelVp9EncoderConfig, cfg); }

// The codec-common record of dependency layer i of the active configuration.
const ZelVideoEncoderDependencyLayerConfigS0Impl *BasicLayer(const ZelVp9Encoder *e, ZelUint32 i)
{
    // The index and each record on the way down are asserted, so callers use the result without a
    // null check. It points into the configuration and should not be kept across a change to it.
    const ZelVp9EncoderConfigS0Impl *c = Fields(&e->cfg);
    ZEL_ASSERT_TEXT(i < zel::config::Size(c->dependencyLayerConfigs), "dLyrCfg", "ZelVp9EncoderConstructSLyrs_", kFile);
    const auto *dl = ZEL_READ(ZelVp9EncoderDependencyLayerConfig, &c->dependencyLayerConfigs.begin[i]);
    ZEL_ASSERT_TEXT(dl != nullptr, "dLyrCfg", "ZelVp9EncoderConstructSLyrs_", kFile);
    const auto *basic = ZEL_READ(ZelVideoEncoderDependencyLayerConfig, &dl->basicDLyrCfg);
    ZEL_ASSERT_TEXT(basic != nullptr, "basicDLyrCfg", "ZelVp9EncoderConstructSLyrs_", kFile);
    return basic;
}

// The rate controller of quality layer 0 of dependency layer i.
const ZelVideoRateControllerS0Impl *RateController(const ZelVp9Encoder *e, ZelUint32 i)
{
    const auto *basic = BasicLayer(e, i);
    // Exactly one quality layer is expected, which is why entry 0 can stand for the whole layer.
    ZEL_ASSERT_TEXT(zel::config::Size(basic->qualityLayerConfigs) == 1, "basicDLyrCfg->numQualityLayers == 1",
                    "ZelVp9EncoderConstructSLyrs_", kFile);
    const auto *q = ZEL_READ(ZelVideoEncoderQualityLayerConfig, &basic->qualityLayerConfigs.begin[0]);
    ZEL_ASSERT_TEXT(q != nullptr, "qLyrCfg", "ZelVp9EncoderConstructSLyrs_", kFile);
    const auto *rc = ZEL_READ(ZelVideoRateController, &q->rateController);
    ZEL_ASSERT_TEXT(rc != nullptr, "rcCfg", "ZelVp9EncoderConstructSLyrs_", kFile);
    return rc;
}

// A missing record counts as false. For a single-layer encoder this switch decides whether the
// hierarchical layer is used.
bool FastIntraMode(const ZelVp9Encoder *e, ZelUint32 i)
{
    const ZelVp9EncoderConfigS0Impl *c = Fields(&e->cfg);
    const auto *dl = ZEL_READ(ZelVp9EncoderDependencyLayerConfig, &c->dependencyLayerConfigs.begin[i]);
    return dl != nullptr && dl->fastIntraMode;
}

void FillKfYModeCost(ZelVp9Encoder *e)
{
    // One cost row for each pair of the ten neighbouring modes. The table sits in the encoder
    // record, and the layers keep a pointer to it instead of a copy.
    for (int a = 0; a < 10; ++a)
        for (int l = 0; l < 10; ++l) ZelVp9CostTokens_(e->kfYModeCost[a][l], ZelVp9KfYModeProbs[a][l], ZelVp9EncIntraModeTree, 0, 0);
}

// Allocation and release both go through this function, so the two sizes agree. The count is
// widened before the multiplication.
ZelSizeT BlockStatsBytes(ZelUint32 count) { return ZelSizeT(count) * sizeof(ZelPreAnalysisBlock); }

ZelSizeT SbWorkBytes(const ZelVp9EncSLyrData *top) { return ZelSizeT(top->sb64Cols) * top->sb64Rows * ZEL_VP9_TILE_SB_SCRATCH_BYTES; }

// The layer slots of the worker split: the hierarchical layer and the single layer, or the
// spatial layers from the lowest.
ZelUint32 Slots(ZelVp9Encoder *e, ZelVp9EncSLyrData *slots[3])
{
    // Whichever way the slots are filled, slot 0 is the smallest picture and the last one is the
    // full-size layer. The band and tile code relies on that order.
    if (e->useHier) {
        slots[0] = e->hierLyr;
        slots[1] = e->sLyrData[0];
        return 2;
    }
    for (ZelUint32 i = 0; i < e->numSLyrs; ++i) slots[i] = e->sLyrData[i];
    return e->numSLyrs;
}

ZelUint32 WantedTileColsLog2(ZelInt maxThreads)
{
    // The base-two logarithm of the thread count, rounded down and capped at 4: 6 threads give 2,
    // so four tile columns, and 16 or more give 4. The caller then fits the result to what each
    // layer permits.
    if (maxThreads <= 1) return 0;
    if (maxThreads <= 3) return 1;
    if (maxThreads <= 7) return 2;
    if (maxThreads <= 15) return 3;
    return 4;
}

// Each object is stored in the encoder as soon as it is built. On failure this returns false
// without cleaning up, and the caller's ZelVp9EncoderDestructSLyrs_ finds whatever exists.
bool ConstructLayers(ZelVp9Encoder *e)
{
    const ZelVp9EncoderConfigS0Impl *c = Fields(&e->cfg);
    ZelAllocator *a = e->alloc;
    const ZelUint32 extra = e->tempMode < 3 ? 1 : 2;
    ZelUint32 w = ZelUint32(c->width), h = ZelUint32(c->height);
    ZelVp9EncSLyrData *upper = nullptr;
    // Runs from the top down because each layer is built on the one above it. With three layers
    // and 1280x720 the sizes are 1280x720, 640x360 and 320x180. The index is signed so that the
    // loop can end below zero.
    for (ZelInt32 i = ZelInt32(e->numSLyrs) - 1; i >= 0; --i) {
        ZelVp9EncSLyrData *layer = New<ZelVp9EncSLyrData>(a);
        if (layer == nullptr ||
            ZelVp9EncSLyrDataConstruct(layer, upper, w, h, ZelUint8(i), extra, i == 0, a) == nullptr) {
            // A layer whose construct failed only gives back its memory; its destruct is not
            // called.
            Delete(a, layer);
            LogError("ZelVp9EncoderConstructSLyrs_", "Encoder failed to construct spatial layer data for layer %d.", i);
            return false;
        }
        e->sLyrData[i] = layer;
        e->widths[i] = w;
        e->heights[i] = h;
        const ZelVideoRateControllerS0Impl *rcCfg = RateController(e, ZelUint32(i));
        // A maximum below 38 marks a range on the H.264 scale, so an initial value of 40 becomes
        // 200. The layer's index is a byte, so 60 * 5 = 300 is clamped to 255 and does not wrap
        // round to 44.
        const ZelInt32 q = ZelInt32(rcCfg->qpMax < 38 ? rcCfg->qpInit * 5 : rcCfg->qpInit);
        layer->qIdxInit = layer->qIdx = ZelUint8(std::clamp(q, 0, 255));
        ZelRC *rc = New<ZelRC>(a);
        // Only the method and the initial value come from the configuration. The limits 0 to 255
        // and 75 to 185 are fixed here, and the configured qpMax serves just to choose the scale
        // above.
        if (rc == nullptr || ZelRCConstruct(rc, ZelInt32(rcCfg->method), e->tempMode, q, q, 0, 255, 75, 185, i, 0) == nullptr) {
            Delete(a, rc);
            return false;
        }
        e->rc[i] = rc;
        layer->rc = rc;
        // The controller above already exists because of the top-down order, so both directions
        // can be linked at once. The top layer has no upper neighbour.
        if (i + 1 < ZelInt32(e->numSLyrs)) {
            rc->upperLayer = e->rc[i + 1];
            e->rc[i + 1]->lowerLayer = rc;
        }
        // Points into the encoder record itself, so the encoder must not be moved in memory while
        // its layers exist.
        layer->kfYModeCost = &e->kfYModeCost[0][0][0];
        layer->modeCost2 = e->modeCost2;
        upper = layer;
        w /= 2;
        h /= 2;
    }
    // The half-size layer is built for a single-layer encoder even if the search will not use it.
    // It borrows the base layer's rate controller, and useHier is provisional here:
    // ZelVp9EncoderConstructSLyrs_ settles it afterwards.
    if (e->numSLyrs == 1) {
        ZelVp9EncSLyrData *base = e->sLyrData[0];
        ZelVp9EncSLyrData *hier = New<ZelVp9EncSLyrData>(a);
        if (hier == nullptr ||
            ZelVp9EncSLyrDataConstruct(hier, base, base->frameWidth / 2, base->frameHeight / 2, 0, 2, true, a) == nullptr) {
            Delete(a, hier);
            LogError("ZelVp9EncoderConstructSLyrs_", "Encoder failed to construct hiearchical layer data for layer");
            return false;
        }
        hier->rc = e->rc[0];
        hier->kfYModeCost = &e->kfYModeCost[0][0][0];
        hier->modeCost2 = e->modeCost2;
        e->hierLyr = hier;
        e->useHier = 1;
    }
    // The pictures and buffers of the top layer's size.
    const ZelVp9EncSLyrData *top = e->sLyrData[e->numSLyrs - 1];
    // Rounded up to whole blocks of 16: a height of 1080 has 68 block rows, so the pictures are
    // 1088 high.
    const ZelUint32 mbW = ZelUint32(e->mbCols) * 16, mbH = ZelUint32(e->mbRows) * 16;
    // Kept in the encoder because the release has to pass the same size as the allocation.
    e->miWorkCols = 8 * top->sb64Cols;
    e->miWorkRows = 8 * top->sb64Rows;
    // The chain stops at the first failure. With temporal mode 1 the second filtered picture is
    // not built at all and its pointer stays null.
    bool ok = (e->inputImage = ZelVp9EncImageNewEmpty_(ZelUint32(top->miCols) * 8, ZelUint32(top->miRows) * 8, a)) != nullptr &&
              (e->filtered[0] = ZelVp9EncImageNew_(mbW, mbH, 0, 0, a)) != nullptr &&
              (e->tempMode == 1 || (e->filtered[1] = ZelVp9EncImageNew_(mbW, mbH, 0, 0, a)) != nullptr) &&
              (e->prevInput = ZelVp9EncImageNew_(mbW, mbH, 0, 0, a)) != nullptr;
    // New pictures and block statistics: nothing analysed yet that a filter could read.
    e->filteredHeld[0] = e->filteredHeld[1] = 0;
    e->blockStatsValid[0] = e->blockStatsValid[1] = 0;
    if (ok) {
        // All four buffers are requested before any is checked. The recorded sizes are zero for a
        // buffer that could not be had, so pointer and size agree on release.
        e->sbWork = static_cast<ZelUint8 *>(ZelAllocatorAllocate(a, SbWorkBytes(top)));
        e->sbWorkBytes = e->sbWork != nullptr ? SbWorkBytes(top) : 0;
        e->miWork = static_cast<ZelVp9BlockCtxCache *>(
            ZelAllocatorAllocate(a, ZelSizeT(e->miWorkCols) * ZelSizeT(e->miWorkRows) * sizeof(ZelVp9BlockCtxCache)));
        e->sadHistogram = static_cast<ZelInt32 *>(ZelAllocatorAllocate(a, 120 * sizeof(ZelInt32)));
        e->blockStats = static_cast<ZelPreAnalysisBlock *>(ZelAllocatorAllocate(a, BlockStatsBytes(ZelUint32(e->numMbs))));
        e->blockStatsCount = e->blockStats != nullptr ? ZelUint32(e->numMbs) : 0;
        ok = e->sbWork != nullptr && e->miWork != nullptr && e->sadHistogram != nullptr && e->blockStats != nullptr;
        // Only the histogram and the block statistics start from zero; the two work buffers are
        // left as allocated.
        if (ok) {
            std::memset(e->sadHistogram, 0, 120 * sizeof(ZelInt32));
            std::memset(static_cast<void *>(e->blockStats), 0, BlockStatsBytes(e->blockStatsCount));
        }
    }
    return ok;
}

// Releases the worker split and returns the encoder to one thread. It can be called on an encoder
// with no split, or twice. No tile task may be running, since the tiles go before the pool does.
void DestructBands(ZelVp9Encoder *e)
{
    ZelAllocator *a = e->alloc;
    // The count includes a tile whose construction broke off half way, which is why each part is
    // tested for null. The token store goes after the tile that points to it.
    for (ZelUint32 t = 0; t < e->numBuiltTiles; ++t) {
        if (e->tiles[t] != nullptr) ZelVp9EncTileDestruct(e->tiles[t]);
        ZelVp9EncTokenStoreDestruct_(&e->tokenStores[t]);
        Delete(a, e->tiles[t]);
        if (e->tileScratch[t] != nullptr) ZelVp9EncTileScratchDestruct(e->tileScratch[t]);
        Delete(a, e->tileScratch[t]);
        Delete(a, e->tileTasks[t].frameCounts);
    }
    // Uses the dimensions recorded at allocation, because the tile count or the layer's size may
    // differ by now.
    if (e->rowProgress != nullptr) ZelAllocatorDeallocate(a, e->rowProgress, sizeof(ZelUint32) * e->rowProgressTiles * e->rowProgressRows);
    e->rowProgress = nullptr;
    e->numBuiltTiles = 0;
    if (e->poolBuilt) ZelThreadPoolDestruct(&e->pool);
    e->poolBuilt = false;
    std::memset(e->bands, 0, sizeof e->bands);
    std::memset(e->tileTasks, 0, sizeof e->tileTasks);
    e->numThreads = 1;
}

} // namespace

extern "C" {

ZelBool ZelVp9EncoderInitialize(void) { return ZelInitTableInitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount); }

void ZelVp9EncoderUninitialize(void) { ZelInitTableUninitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount); }

// Stops at the first category that cannot be registered and reports the failure, which fails the
// table entry that runs it.
ZelBool ZelVp9EncoderInitializeLogCategories_(void)
{
    if (!ZelLogRegisterCategoryInto(&zelVp9EncoderStsLogCategory, "ZelVp9EncoderSts",
                                    "Background detection, general rate control, and graceful degradation related log") ||
        !ZelLogRegisterCategoryInto(&zelVp9EncoderSettingsLogCategory, "ZelVp9EncoderSettings", "Encoder settings related log"))
        return false;
    (void)ZelProcessorGetInfo(); // selects no kernel of the encoder's own
    return true;
}

// Builds in order: locks, allocator, graceful degradation, frame-rate control, configuration, then
// the layers. On failure it returns null and leaves the reason in status. The caller owns the
// memory of the encoder, which must not hold a live encoder already, as it is overwritten.
ZelVp9Encoder *ZelVp9EncoderConstruct(ZelVp9Encoder *e, const ZelVp9EncoderConfig *cfg, ZelAllocator *allocator)
{
    if (e == nullptr) {
        LogError(__func__, "Invalid encoder pointer.");
        return nullptr;
    }
    // Zero is the "not built" state of every flag, counter and pointer, and ZelVp9EncoderDestruct
    // depends on that when construction stops part way.
    std::memset(static_cast<void *>(e), 0, sizeof *e);
    e->status = ZEL_VP9_STATUS_MemoryAllocation;
    e->configured = false;
    e->numThreads = 1;
    const ZelVp9EncoderConfigS0Impl *given = Fields(cfg);
    // Checked before any resource is taken, so this path has nothing to release. A configuration
    // from the plain default constructor has temporal mode 0 and is turned away here.
    if (given == nullptr || given->temporalMode < 1 || given->temporalMode > 3) {
        LogError(__func__, "Invalid temporal structure mode.");
        e->status = ZEL_VP9_STATUS_UnsupportedTemporalMode;
        return nullptr;
    }
    e->allocator = allocator;
    const char *failure = nullptr;
    // No destruct on this path: without this mutex nothing else has been built, and
    // ZelVp9EncoderDestruct would return at once.
    if (ZelMutexConstruct(&e->cfgMutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) {
        LogError(__func__, "Encoder failed to construct mutex.");
        return nullptr;
    }
    e->cfgMutexBuilt = 1;
    ZelMutexLock(&e->cfgMutex);
    if (ZelMutexConstruct(&e->threadMutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) {
        failure = "Encoder failed to construct thread mutex.";
    } else {
        e->threadMutexBuilt = 1;
        for (ZelSemaphore &s : e->sem) {
            if (ZelSemaphoreConstruct(&s, 0) == nullptr) {
                failure = "Encoder failed to construct semaphore.";
                break;
            }
            // Counts the semaphores that succeeded, so that a failure at the third leads to the
            // release of the first two only.
            ++e->semsBuilt;
        }
    }
    if (failure == nullptr) {
        if (ZelAlignedAllocatorConstruct(&e->alignedAlloc, 16, allocator) == nullptr) {
            failure = "Encoder failed to construct aligned allocator.";
        } else {
            e->alignedBuilt = 1;
            // From here on the parts of the encoder allocate through the 16-byte aligned
            // allocator, so it has to outlive all of them.
            e->alloc = &e->alignedAlloc.base;
        }
    }
    if (failure == nullptr) {
        // Thresholds fixed in the code. Of the configuration's graceful-degradation record, this
        // constructor reads only the enable switch, near its end.
        static const ZelInt32 kFast[4] = {185, 185, 195, 200}, kDegrade[4] = {220, 220, 230, 240}, kUpgrade[4] = {150, 150, 150, 150};
        e->gd = New<ZelGd>(e->alloc);
        if (e->gd == nullptr || ZelGdConstruct(e->gd, 3, kFast, kDegrade, kUpgrade) == nullptr) {
            // Covers both failures: with no memory the call does nothing, and with a failed
            // construct it frees the block.
            Delete(e->alloc, e->gd);
            failure = "Encoder failed to construct GD.";
        }
    }
    if (failure == nullptr) {
        e->afr = New<ZelAfr>(e->alloc);
        if (e->afr == nullptr || ZelAfrConstruct(e->afr) == nullptr) {
            Delete(e->alloc, e->afr);
            failure = "Encoder failed to construct AFR.";
        }
    }
    if (failure == nullptr) {
        // A deep copy, so the caller may change or release its own configuration afterwards
        // without affecting the encoder.
        if (ZelVp9EncoderConfigClone(&e->cfg, cfg) == nullptr)
            failure = "Encoder failed to construct config object.";
        else
            e->cfgBuilt = 1;
    }
    if (failure != nullptr) {
        LogError(__func__, "%s", failure);
        // The destruct takes this lock itself and then destroys it. As the mutex is recursive,
        // keeping it here would leave it still held once at that point.
        ZelMutexUnlock(&e->cfgMutex);
        ZelVp9EncoderDestruct(e);
        e->status = ZEL_VP9_STATUS_MemoryAllocation;
        return nullptr;
    }
    e->overheadCallback = nullptr;
    for (auto &row : e->overhead)
        for (ZelUint32 &v : row) v = ZEL_VP9_ENCODER_DEFAULT_OVERHEAD;
    e->targetKbps = 600;
    e->bufIdx = 0;
    e->fps = 30;
    // Matches the rate of 30 above: 1,000,000,000 nanoseconds divided by 30 is 33,333,333.
    e->frameInterval = 33333333;
    e->bitRateModelPct = 150;
    if (!ZelVp9EncoderConstructSLyrs_(e)) {
        // Layer construction sets a precise reason, such as InvalidLayer or InvalidResolution, and
        // this carries it past the destruct to the caller.
        const ZelInt32 status = e->status;
        ZelMutexUnlock(&e->cfgMutex);
        ZelVp9EncoderDestruct(e);
        e->status = status;
        return nullptr;
    }
    ZelGdResetLevels(e->gd);
    const auto *gdCfg = ZEL_READ(ZelVideoGracefulDegradationConfig, &Fields(&e->cfg)->gracefulDegradation);
    // A missing record counts as switched off.
    e->gd->enable = gdCfg != nullptr && gdCfg->enable ? 1 : 0;
    ZelMutexUnlock(&e->cfgMutex);
    return e;
}

// Releases in the reverse of the building order. The first test makes it do nothing on a zeroed
// encoder, on a second call, or after a failure before the first mutex. The status is left for the
// caller to read.
void ZelVp9EncoderDestruct(ZelVp9Encoder *e)
{
    if (e == nullptr || !e->cfgMutexBuilt) return;
    ZelMutexLock(&e->cfgMutex);
    // The split goes first, since its bands and tiles were laid out over the layers that the next
    // call frees.
    ZelVp9EncoderDestructMaxThreads_(e);
    ZelVp9EncoderDestructSLyrs_(e);
    if (e->cfgBuilt) ZelVp9EncoderConfigDestruct(&e->cfg);
    e->cfgBuilt = 0;
    if (e->afr != nullptr) ZelAfrDestruct(e->afr);
    Delete(e->alloc, e->afr);
    if (e->gd != nullptr) ZelGdDestruct(e->gd);
    Delete(e->alloc, e->gd);
    // Only after the last release through alloc, which points into this object.
    if (e->alignedBuilt) ZelAlignedAllocatorDestruct(&e->alignedAlloc);
    e->alignedBuilt = 0;
    e->alloc = nullptr;
    e->overheadCallback = nullptr;
    if (e->threadMutexBuilt) ZelMutexDestruct(&e->threadMutex);
    e->threadMutexBuilt = 0;
    for (ZelUint8 i = 0; i < e->semsBuilt; ++i) ZelSemaphoreDestruct(&e->sem[i]);
    e->semsBuilt = 0;
    e->configured = false;
    // Unlocked before it is destroyed, so no other thread may be waiting for it or still be using
    // the encoder.
    ZelMutexUnlock(&e->cfgMutex);
    ZelMutexDestruct(&e->cfgMutex);
    e->cfgMutexBuilt = 0;
}

// Builds the layers and then the worker split from the stored configuration. The allocator, the
// configuration and gd have to exist, and earlier layers must have been released, because their
// pointers are overwritten. On failure status holds the reason and no layer is left.
ZelBool ZelVp9EncoderConstructSLyrs_(ZelVp9Encoder *e)
{
    const ZelVp9EncoderConfigS0Impl *c = Fields(&e->cfg);
    const char *fn = "ZelVp9EncoderReconstructEncoderConfig";
    if (c->numDependencyLayers < 1 || c->numDependencyLayers > ZEL_VP9_ENCODER_MAX_SLYRS) {
        e->status = ZEL_VP9_STATUS_InvalidLayer;
        LogError(fn, "Encoder config has invalid number of S layers.");
        return false;
    }
    e->numSLyrs = c->numDependencyLayers;
    for (ZelUint32 i = 0; i < e->numSLyrs; ++i) {
        if (BasicLayer(e, i)->numQualityLayers >= 2) {
            e->status = ZEL_VP9_STATUS_InvalidQualityLayer;
            LogError(fn, "Encoder confign has invalid number of Q layers.");
            return false;
        }
        e->layerRate[i] = 200;
    }
    // Each lower layer, and the hierarchical search's picture below a single layer, halves the
    // one above it: a picture too small to halve that often is refused before anything is built.
    {
        // One layer and two layers both halve once, three layers halve twice. A width of 3 with
        // three layers gives 3 >> 2 = 0 and is refused, while a width of 4 gives 1 and passes.
        const ZelUint32 halvings = e->numSLyrs == 1 ? 1 : e->numSLyrs - 1;
        if ((ZelUint32(c->width) >> halvings) == 0 || (ZelUint32(c->height) >> halvings) == 0) {
            e->status = ZEL_VP9_STATUS_InvalidResolution;
            LogError(fn, "Encoder config resolution %ux%u is too small for %u S layers.", unsigned(c->width),
                     unsigned(c->height), unsigned(e->numSLyrs));
            return false;
        }
    }
    // Values above 3 count as 3.
    e->tempMode = ZelUint8(std::min<ZelUint32>(c->temporalMode, 3));
    FillKfYModeCost(e);
    // Rounded up so that a partial block at the edge is covered: 1280x720 gives 80 by 45 blocks,
    // 3600 in all.
    e->mbCols = (c->width + 15) / 16;
    e->mbRows = (c->height + 15) / 16;
    e->numMbs = e->mbCols * e->mbRows;
    e->gd->numLayers = ZelInt32(e->numSLyrs);
    std::memset(e->widths, 0, sizeof e->widths);
    std::memset(e->heights, 0, sizeof e->heights);
    if (!ConstructLayers(e)) {
        ZelVp9EncoderDestructSLyrs_(e);
        LogError("ZelVp9EncoderConstructSLyrs_", "Encoder failed to construct S layers: %s",
                 ZelVp9GetErrorString(ZEL_VP9_STATUS_MemoryAllocation));
        e->status = ZEL_VP9_STATUS_MemoryAllocation;
        return false;
    }
    e->sLyrsRebuilt = true;
    e->overheadChanged = true;
    e->status = ZEL_VP9_STATUS_Ok;
    // The hierarchical layer takes part only with fast intra search. This has to be settled before
    // the next call, because the worker split chooses its slots by useHier.
    e->useHier = e->numSLyrs == 1 && FastIntraMode(e, 0) ? 1 : 0;
    e->status = ZelVp9EncoderConstructMaxThreads_(e);
    if (e->status != ZEL_VP9_STATUS_Ok) {
        // The failed call has already released its own tiles and bands, so only the layers remain.
        ZelVp9EncoderDestructSLyrs_(e);
        return false;
    }
    // With new layers there is no earlier picture to refer to, so the reference slots are emptied
    // and the next frame has to be intra.
    std::memset(e->refSlots, 0, sizeof e->refSlots);
    e->forceIntra = 1;
    e->configured = true;
    return true;
}

// Each pointer is tested and then cleared, so this also works after a construction that stopped
// half way, and a second call finds nothing to do.
void ZelVp9EncoderDestructSLyrs_(ZelVp9Encoder *e)
{
    ZelAllocator *a = e->alloc;
    // Sizes kept from the allocation: the interim setters may have changed numSLyrs since.
    if (e->sbWork != nullptr) ZelAllocatorDeallocate(a, e->sbWork, e->sbWorkBytes);
    e->sbWork = nullptr;
    e->sbWorkBytes = 0;
    if (e->miWork != nullptr)
        ZelAllocatorDeallocate(a, e->miWork, ZelSizeT(e->miWorkCols) * ZelSizeT(e->miWorkRows) * sizeof(ZelVp9BlockCtxCache));
    e->miWork = nullptr;
    if (e->sadHistogram != nullptr) ZelAllocatorDeallocate(a, e->sadHistogram, 120 * sizeof(ZelInt32));
    e->sadHistogram = nullptr;
    if (e->blockStats != nullptr) ZelAllocatorDeallocate(a, e->blockStats, BlockStatsBytes(e->blockStatsCount));
    e->blockStats = nullptr;
    e->blockStatsCount = 0;
    // Goes before the base layer, on which it was built and whose rate controller it shares.
    if (e->hierLyr != nullptr) ZelVp9EncSLyrDataDestruct(e->hierLyr);
    Delete(a, e->hierLyr);
    e->useHier = 0;
    // From the lowest: a layer unlinks itself from the one above.
    for (ZelUint32 i = 0; i < ZEL_VP9_ENCODER_MAX_SLYRS; ++i) {
        // The loop covers the whole array, whatever numSLyrs says now. A layer goes before its
        // rate controller because it holds a pointer to it.
        if (e->sLyrData[i] != nullptr) ZelVp9EncSLyrDataDestruct(e->sLyrData[i]);
        Delete(a, e->sLyrData[i]);
        if (e->rc[i] != nullptr) ZelRCDestruct(e->rc[i]);
        Delete(a, e->rc[i]);
    }
    ZelVp9EncImageDelete_(&e->inputImage, a);
    ZelVp9EncImageDelete_(&e->filtered[0], a);
    ZelVp9EncImageDelete_(&e->filtered[1], a);
    ZelVp9EncImageDelete_(&e->prevInput, a);
    ZelVp9EncImageDelete_(&e->ownInput, a);
    // These are cleared without being freed, so that none is left pointing at storage from the old
    // layers.
    e->lastCodedMiInter = nullptr;
    e->frameRefs[0] = e->frameRefs[1] = e->frameRefs[2] = nullptr;
    e->hierRefPic = nullptr;
}

// Splits the work of the existing layers for the configured number of threads. It drops any
// earlier split first, so it can be called again. The layers must exist and useHier must be final.
// A thread count out of range also returns MemoryAllocation; the log line tells the two apart.
ZelInt32 ZelVp9EncoderConstructMaxThreads_(ZelVp9Encoder *e)
{
    const ZelVp9EncoderConfigS0Impl *c = Fields(&e->cfg);
    ZelAllocator *a = e->alloc;
    DestructBands(e);
    const ZelInt maxThreads = c->maxThreads;
    bool ok = maxThreads >= 1 && maxThreads <= ZEL_VP9_ENCODER_MAX_THREADS;
    if (!ok) LogError(__func__, "Num threads value not valid: %u, max supported %u", unsigned(maxThreads), ZEL_VP9_ENCODER_MAX_THREADS);
    ZelVp9EncSLyrData *slots[3] = {};
    const ZelUint32 numSlots = ok ? Slots(e, slots) : 0;
    if (ok) {
        // Bands of at least two quarter-resolution rows of slot 0.
        ZelUint32 n = ZelUint32(maxThreads);
        // Threads are given up until each band has two rows or more. A height of 36 has 9 quarter
        // rows: with 8 threads 9 / 8 = 1 is too few, as it is for 7, 6 and 5, and 9 / 4 = 2
        // settles on four bands.
        const ZelUint32 height = slots[0]->frameHeight, quarter = height / 4;
        ZelUint32 f;
        if (height > 15) {
            f = quarter / n;
            while (f <= 1) {
                --n;
                if (n == 1) break;
                f = quarter / n;
            }
        } else {
            f = quarter;
            n = 1;
        }
        const ZelUint32 blocks0 = slots[0]->numMbs;
        // Never more bands than blocks in slot 0, so each band gets at least one of its blocks. A
        // picture of 15 rows or fewer stays in one band.
        e->numThreads = height > 15 ? std::min(n, blocks0) : 1;
        for (ZelUint32 b = 0; b < e->numThreads; ++b) {
            ZelVp9EncThreadData *band = &e->bands[b];
            band->index = b;
            band->encoder = e;
            band->work = band->workStore;
            // As set here, first means that another band lies before this one, and last that
            // another follows. Of four bands, band 0 has false and true, and band 3 has true and
            // false.
            band->first = b != 0;
            band->last = b < e->numThreads - 1;
            for (ZelUint32 l = 0; l < numSlots; ++l) {
                // The ranges are inclusive and the last band takes the remainder: 99 blocks in
                // four bands give 0-23, 24-47, 48-71 and 72-98.
                const ZelUint32 per = slots[l]->numMbs / e->numThreads;
                band->blkFirst[l] = b * per;
                band->blkLast[l] = b + 1 == e->numThreads ? slots[l]->numMbs - 1 : b * per + per - 1;
                // Rows double with each slot because each layer is twice as high as the one below.
                // With f = 9, slot 0 has 18 rows a band and slot 1 has 36. The last band then runs
                // to the layer's end, whatever the division left over.
                band->rows[l] = f << (l + 1);
                band->rowStart[l] = b * band->rows[l];
                if (b + 1 == e->numThreads) band->rows[l] = 4u * slots[l]->miRows - band->rowStart[l];
            }
            band->qRows = f;
            band->qRowStart = b * f;
            if (b + 1 == e->numThreads) band->qRows = 4u * slots[0]->mbRows - band->qRowStart;
        }
        const ZelUint32 wanted = WantedTileColsLog2(maxThreads);
        for (ZelUint32 l = 0; l < numSlots; ++l) {
            ZelVp9EncSLyrData *s = slots[l];
            // The layer's limits win over the wish: 8 threads ask for 3, but a layer with a
            // maximum of 2 gets four columns, and one with a minimum of 1 never gets fewer than
            // two.
            s->tile_cols_log2 = wanted < s->minLog2TileCols ? s->minLog2TileCols : ZelUint8(std::min<ZelUint32>(wanted, s->maxLog2TileCols));
            e->numTiles[l] = 1u << s->tile_cols_log2;
        }
        const ZelVp9EncSLyrData *top = slots[numSlots - 1];
        const ZelUint32 tiles = e->numTiles[numSlots - 1];
        for (ZelUint32 t = 0; ok && t < tiles; ++t) {
            ZelVp9EncTileTask *task = &e->tileTasks[t];
            task->index = t;
            task->encoder = e;
            // Tile 0 is given no buffer size of its own. The others get 1024 bytes for each
            // superblock of the whole picture: 20 by 12 superblocks make 245,760 bytes.
            const ZelUint32 bytes = t == 0 ? 0 : ZelUint32(top->sb64Cols) * top->sb64Rows * 1024;
            ZelVp9EncTile *tile = New<ZelVp9EncTile>(a);
            ZelVp9EncTileScratch *scratch = New<ZelVp9EncTileScratch>(a);
            if (tile != nullptr && ZelVp9EncTileConstruct(tile, true, bytes, a) == nullptr) Delete(a, tile);
            if (scratch != nullptr && ZelVp9EncTileScratchConstruct(scratch) == nullptr) Delete(a, scratch);
            // Built even if the tile failed, because DestructBands destructs the store of every
            // tile it counts. The tile only borrows the pointer.
            ZelVp9EncTokenStoreConstruct_(&e->tokenStores[t], a);
            if (tile != nullptr) tile->tokenStore = &e->tokenStores[t];
            e->tiles[t] = tile;
            e->tileScratch[t] = scratch;
            // Raised before the result is checked, so that the parts of a half-built tile are
            // released too.
            e->numBuiltTiles = t + 1;
            task->tile = tile;
            task->scratch = scratch;
            task->frameCounts = New<ZelVp9EncCounts>(a);
            ok = tile != nullptr && scratch != nullptr && task->frameCounts != nullptr;
        }
        if (ok) {
            // A row of counts a tile, and at least two: the loop filter's luma and chroma rows.
            e->rowProgressRows = top->sb64Rows;
            e->rowProgressTiles = std::max<ZelUint32>(tiles, 2);
            e->rowProgress = static_cast<ZelUint32 *>(ZelAllocatorAllocate(a, sizeof(ZelUint32) * e->rowProgressTiles * top->sb64Rows));
            ok = e->rowProgress != nullptr;
        }
        // One band and one tile need no pool. Otherwise the pool is sized one below the larger
        // count: four bands and two tiles give 3. A synthetic configuration runs it at the lowest
        // priority.
        if (ok && (tiles >= 2 || e->numThreads >= 2)) {
            const ZelInt32 priority = c->synthetic ? ZelThreadGetPriorityMin() : ZelThreadGetPriorityNormal();
            ok = ZelThreadPoolConstruct(&e->pool, "VP9 encoder thread", priority, 0, std::max(e->numThreads, tiles) - 1,
                                        ZEL_VP9_ENCODER_POOL_QUEUE, a) != nullptr;
            e->poolBuilt = ok;
        }
    }
    // One exit for every failure above: whatever was built goes, and the thread count falls back
    // to 1.
    if (!ok) {
        ZelVp9EncoderDestructMaxThreads_(e);
        LogError(__func__, "Encoder failed to allocate/construct thread data.");
        return ZEL_VP9_STATUS_MemoryAllocation;
    }
    return ZEL_VP9_STATUS_Ok;
}

void ZelVp9EncoderDestructMaxThreads_(ZelVp9Encoder *e) { DestructBands(e); }

} // extern "C"
