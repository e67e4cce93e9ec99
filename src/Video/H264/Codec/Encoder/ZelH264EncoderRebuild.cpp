/*
 * Decides how much of an encoder must be rebuilt for a new configuration, fills in missing
 * bit-rate shares, and picks a starting idr_pic_id. The comparison runs from coarse to fine:
 * structure first, then the rate controllers of each quality layer, then the thread count, and the
 * first full-rebuild difference ends it. Configurations are reached through handles to shared
 * records, so reading goes straight through them, while writing first makes each level on the path
 * private. The only state kept between calls is the atomic pointer to a replacement random source.
 */
#include "Video/H264/Codec/Encoder/ZelH264EncoderRebuild.h"

#include <atomic>

#include "Crypto/ZelRandomSource.h"
#include "Os/ZelLog.h"
#include "Video/CodecCommon/ZelVideoCodecCommonConfig.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderConfig.h"

namespace {

constexpr const char *kFile = "Video/H264/Codec/Encoder/ZelH264EncoderRebuild";

std::atomic<ZelH264EncoderRandomFn> gRandom{nullptr};

using zel::h264enc::Content;

// Returns nullptr when d is past the stored records, so callers can probe a configuration with a
// layer count taken from elsewhere.
const ZelVideoEncoderDependencyLayerConfigS0Impl *DLayer(const ZelH264EncoderConfigS0Impl *x, ZelUint d)
{
    if (d >= ZelUint(x->dependencyLayerConfigs.end - x->dependencyLayerConfigs.begin)) return nullptr;
    return ZelVideoEncoderDependencyLayerConfigS0GetImpl_(
        &ZelVideoEncoderDependencyLayerConfigGetImpl_(&x->dependencyLayerConfigs.begin[d])->content);
}

// Accepts the nullptr that DLayer gives for a missing layer and passes it on. The bound is the
// number of stored records, not numQualityLayers.
const ZelVideoRateControllerS0Impl *RateController(const ZelVideoEncoderDependencyLayerConfigS0Impl *d, ZelUint q)
{
    if (d == nullptr || q >= ZelUint(d->qualityLayerConfigs.end - d->qualityLayerConfigs.begin)) return nullptr;
    const auto *ql = ZelVideoEncoderQualityLayerConfigS0GetImpl_(
        &ZelVideoEncoderQualityLayerConfigGetImpl_(&d->qualityLayerConfigs.begin[q])->content);
    return ZelVideoRateControllerS0GetImpl_(&ZelVideoRateControllerGetImpl_(&ql->rateController)->content);
}

bool StructureDiffers(const ZelH264EncoderConfigS0Impl *n, const ZelH264EncoderConfigS0Impl *c, ZelUint numSLyrs)
{
    if (n->width != c->width || n->height != c->height || n->synthetic != c->synthetic ||
        n->decodingLoopMode != c->decodingLoopMode || n->allRef != c->allRef ||
        n->idrPicId1BitPrec != c->idrPicId1BitPrec || n->sarWidth != c->sarWidth || n->sarHeight != c->sarHeight ||
        n->temporalMode != c->temporalMode || n->activeCodecVersion != c->activeCodecVersion ||
        n->numDependencyLayers != numSLyrs)
        return true;
    for (ZelUint d = 0; d < n->numDependencyLayers; ++d) {
        const auto *nd = DLayer(n, d), *cd = DLayer(c, d);
        // numDependencyLayers is a field apart from the record list, so either configuration may
        // hold fewer records than it says; that counts as a difference.
        if (nd == nullptr || cd == nullptr) return true;
        if (nd->spatialMode != cd->spatialMode || nd->numQualityLayers != cd->numQualityLayers) return true;
    }
    return false;
}

// The field record of a handle made private to it (copy on write); nullptr when memory fails.
template <class S0Impl, class Impl, class H>
S0Impl *Writable(H *h, ZelBool (*detach)(H *), ZelBool (*implDetach)(Impl *))
{
    // Two levels can be shared, the handle's record and the field record inside it. The inner one
    // is looked up only after the outer detach, which may have put a new record behind the handle.
    if (!detach(h)) return nullptr;
    auto *impl = static_cast<Impl *>(ZelSharedPtrGet(&h->sp));
    if (!implDetach(impl)) return nullptr;
    return static_cast<S0Impl *>(ZelSharedPtrGet(&impl->content.sp));
}

} // namespace

extern "C" {

ZelH264EncoderRebuildExtent ZelH264EncoderGetRebuildExtent_(const ZelH264EncoderConfig *next,
                                                            const ZelH264EncoderConfig *current, ZelUint numSLyrs)
{
    const ZelH264EncoderConfigS0Impl *n = Content(next), *c = Content(current);
    // Passing this check guarantees that the walk below finds both layer records for each d, with
    // equal numQualityLayers.
    if (StructureDiffers(n, c, numSLyrs)) return ZelH264EncoderRebuildAll;
    for (ZelUint d = 0; d < n->numDependencyLayers; ++d) {
        const auto *nd = DLayer(n, d), *cd = DLayer(c, d);
        for (ZelUint q = 0; q < nd->numQualityLayers; ++q) {
            const ZelVideoRateControllerS0Impl *nr = RateController(nd, q), *cr = RateController(cd, q);
            if (nr == nullptr || cr == nullptr) return ZelH264EncoderRebuildAll;
            // An inverted range leaves no room at all.
            const ZelUint range = nr->qpMax >= nr->qpMin ? nr->qpMax - nr->qpMin : 0;
            // With qpMin 20 and qpMax 30 the range is 10 and warns; exactly 15 does not. The
            // warning never affects the result.
            if (range < ZEL_H264_ENC_GD_MIN_QP_RANGE)
                ZEL_LOG_WARNING(zelH264EncoderSettingsLogCategory, kFile,
                                "sLyr = %u QLyr = %u, maxQP - minQP = %u < %u; Graceful Degradation might not work properly.",
                                d, q, range, ZEL_H264_ENC_GD_MIN_QP_RANGE);
            // Compared after the warning, so a layer whose method changed still has its range
            // reported before the walk stops.
            if (nr->method != cr->method) return ZelH264EncoderRebuildAll;
        }
    }
    return n->maxThreads != c->maxThreads ? ZelH264EncoderRebuildThreads : ZelH264EncoderRebuildNothing;
}

ZelBool ZelH264EncoderSetDefaultBitRateRatios_(ZelH264EncoderConfig *cfg)
{
    const ZelH264EncoderConfigS0Impl *read = Content(cfg);
    const ZelUint layers = ZelUint(read->dependencyLayerConfigs.end - read->dependencyLayerConfigs.begin);
    for (ZelUint d = 0; d < layers; ++d) {
        const auto *dl = DLayer(read, d);
        const ZelUint qualities = ZelUint(dl->qualityLayerConfigs.end - dl->qualityLayerConfigs.begin);
        for (ZelUint q = 0; q < qualities; ++q) {
            // Zero means not set. Skipping other values before any detach keeps a complete
            // configuration unwritten.
            if (RateController(dl, q)->bitRateRatio != 0) continue;
            // Detaching goes from the configuration down to the quality layer, because each inner
            // handle must already lie in a private parent before it is changed. A nullptr at one
            // level carries through to the check below.
            auto *x = Writable<ZelH264EncoderConfigS0Impl>(cfg, ZelH264EncoderConfigDetach_, ZelH264EncoderConfigImplDetach_);
            auto *wd = x == nullptr ? nullptr
                                    : Writable<ZelVideoEncoderDependencyLayerConfigS0Impl>(
                                          &x->dependencyLayerConfigs.begin[d], ZelVideoEncoderDependencyLayerConfigDetach_,
                                          ZelVideoEncoderDependencyLayerConfigImplDetach_);
            auto *wq = wd == nullptr ? nullptr
                                     : Writable<ZelVideoEncoderQualityLayerConfigS0Impl>(
                                           &wd->qualityLayerConfigs.begin[q], ZelVideoEncoderQualityLayerConfigDetach_,
                                           ZelVideoEncoderQualityLayerConfigImplDetach_);
            // With one quality layer in the base and two above it, the defaults come out as 100,
            // then 200 and 100.
            if (wq == nullptr ||
                ZelVideoRateControllerSetBitRateRatio(&wq->rateController, d > 0 && q == 0 ? 200 : 100) == nullptr)
                return false;
            read = Content(cfg); // the copy may have moved the records
            dl = DLayer(read, d);
        }
    }
    return true;
}

ZelUint16 ZelH264EncoderInitialIdrPicId_(ZelBool oneBitPrecision)
{
    if (oneBitPrecision) return 1;
    ZelUint8 bytes[2] = {0, 0};
    // Loaded once, so the null test and the call use the same pointer even if another thread
    // replaces it in between.
    const ZelH264EncoderRandomFn seam = gRandom.load();
    // A source that fails leaves the zeroed bytes: idr_pic_id 0 is as valid as any.
    (void)(seam != nullptr ? seam(bytes, sizeof bytes) : ZelRandomGetBytes(bytes, sizeof bytes));
    // The first byte is the low one: 0x34, 0xFF gives 0xFF34, and the mask leaves 0x1F34.
    return ZelUint16((bytes[0] | bytes[1] << 8) & 0x1FFF);
}

void ZelH264EncoderSetRandomSource_(ZelH264EncoderRandomFn source) { gRandom.store(source); }

} // extern "C"
