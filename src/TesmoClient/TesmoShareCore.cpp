#include "TesmoClient/Internal/TesmoShareCore.h"

#include <cmath>
#include <limits>
#include <vector>

#include "Os/ZelLog.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "TesmoClient/Internal/TesmoEndpointDeviceEvents.h"
#include "TesmoClient/Internal/TesmoLocalRendererInternal.h"
#include "TesmoClient/Internal/TesmoPreviewFrame.h"
#include "TesmoClient/Internal/TesmoRemoteRendererInternal.h"
#include "Utils/ZelListImpl.h"

namespace {

constexpr char kFile[] = "TesmoClient/TesmoShareCore";
constexpr ZelInt64 kNoInterval = std::numeric_limits<ZelInt64>::max();

const char *C(const ZelString *s) { return s != nullptr ? ZelStringCStr(s) : ""; }
long long Rate(ZelInt64 interval) { return (long long)TesmoShareFrameRate_(interval); }

template <typename Visit> void ForEachRemote(TesmoShareCore *c, Visit &&visit)
{
    for (auto it = ZelList_TesmoRemoteRendererStreamBegin(&c->remoteStreams);
         it.node != ZelList_TesmoRemoteRendererStreamEnd(&c->remoteStreams).node; it.node = it.node->next)
        if (!visit(&reinterpret_cast<ZelListNode_TesmoRemoteRendererStream *>(it.node)->element, it)) return;
}

template <typename Visit> void ForEachLocal(TesmoShareCore *c, Visit &&visit)
{
    for (auto it = ZelList_TesmoLocalRendererStreamBegin(&c->localStreams);
         it.node != ZelList_TesmoLocalRendererStreamEnd(&c->localStreams).node; it.node = it.node->next)
        if (!visit(&reinterpret_cast<ZelListNode_TesmoLocalRendererStream *>(it.node)->element, it)) return;
}

bool HasRemoteStreamOf(TesmoShareCore *c, const TesmoRemoteRenderer *renderer)
{
    bool found = false;
    ForEachRemote(c, [&](TesmoRemoteRendererStream *s, auto) {
        found = TesmoRemoteRendererStreamIsForRenderer(s, renderer);
        return !found;
    });
    return found;
}

ZelBool StartBody(ZelVideoSourceConstraints *out, ZelAllocator *allocator)
{
    if (ZelVideoSourceConstraintsConstruct(out, "", allocator) == nullptr) return false;
    out->operatingMode = ZelResourceManagerOperatingMode{2, 2, 1, 1};
    out->sourceHandle = 0;
    return true;
}

// The record to the conference streams or, without one but with a view, a reconfiguration (the
// views' capture interval may now be the share's own). The default-constraints flag is set to
// `defaults` under the list lock first; a frame's new defaults (fromFrame) are dropped when the
// application's own constraints came in since the frame looked at the flag.
void Apply(TesmoShareCore *c, const ZelSharedPtr *share, const ZelVideoSourceConstraints *record, bool defaults, bool fromFrame = false)
{
    tesmo::Locked handOut(&c->handOutLock);
    std::vector<ZelSharedPtr> streams;
    bool reconfigure = false;
    {
        tesmo::Locked lock(&c->listLock);
        if (fromFrame && !c->defaultConstraints) return;
        c->defaultConstraints = defaults ? 1 : 0;
        ForEachRemote(c, [&](TesmoRemoteRendererStream *s, auto) {
            ZelSharedPtr copy;
            if (ZelSharedPtrConstructCopy(&copy, s) != nullptr) streams.push_back(copy);
            return true;
        });
        reconfigure = ZelList_TesmoRemoteRendererStreamEmpty(&c->remoteStreams) && !ZelList_TesmoLocalRendererStreamEmpty(&c->localStreams);
    }
    for (ZelSharedPtr &s : streams) {
        (void)TesmoRemoteRendererStreamSetVideoConstraints(&s, record);
        ZelSharedPtrDestruct(&s);
    }
    if (reconfigure) (void)TesmoShareReconfigureAsync(c, share);
}

void Raise(TesmoShareCore *c, TesmoDeviceState state)
{
    TesmoEndpointDeviceManagerEvent_(c->endpoint, &c->self->core, c->kind->kind, state);
}

} // namespace

extern "C" {

ZelInt64 TesmoShareFrameRate_(ZelInt64 frameInterval) { return frameInterval == 0 ? 0 : 1000000000LL / frameInterval; }

ZelBool TesmoShareBuildBounds_(ZelVideoSourceConstraints *out, ZelInt64 maxFrameInterval, ZelInt64 minFrameInterval, ZelUint32 maxWidth,
                               ZelUint32 minWidth, ZelUint32 maxHeight, ZelUint32 minHeight, ZelAllocator *allocator)
{
    if (!StartBody(out, allocator)) return false;
    out->maxFrameInterval.fixed = maxFrameInterval;
    out->minFrameInterval.fixed = minFrameInterval;
    out->maxWidth.fixed = maxWidth;
    out->minWidth.fixed = minWidth;
    out->maxHeight.fixed = maxHeight;
    out->minHeight.fixed = minHeight;
    out->preference.fixed = 9;
    for (ZelUint bit : {ZEL_VSC_MinWidth, ZEL_VSC_MaxWidth, ZEL_VSC_MinHeight, ZEL_VSC_MaxHeight, ZEL_VSC_MinFrameInterval,
                        ZEL_VSC_MaxFrameInterval, ZEL_VSC_Preference})
        if (!ZelBitSetSet(&out->presence, bit)) {
            ZelVideoSourceConstraintsDestruct(out);
            return false;
        }
    return true;
}

ZelBool TesmoShareBuildDiscrete_(ZelVideoSourceConstraints *out, ZelInt64 maxFrameInterval, ZelInt64 minFrameInterval, ZelUint32 width,
                                 ZelUint32 height, float scaleFactor, ZelAllocator *allocator)
{
    if (!StartBody(out, allocator)) return false;
    bool ok = true;
    // A factor that is not a finite positive number, or one that makes a size beyond 32 bits,
    // describes no size the conference could be asked for.
    if (std::isfinite(scaleFactor) && scaleFactor > 0.0f) {
        const float w = float(width) / scaleFactor, h = float(height) / scaleFactor;
        if (w < 4294967296.0f && h < 4294967296.0f) {
            ZelVector_ZelTimeRange ranges;
            ZelVector_ZelTimeRangeConstruct(&ranges, allocator);
            const ZelTimeRange range{maxFrameInterval, minFrameInterval};
            ZelVideoSourceCapability capability;
            ok = ZelVector_ZelTimeRangePushBack(&ranges, &range) &&
                 ZelVideoSourceCapabilityConstruct(&capability, ZelUint32(w), ZelUint32(h), &ranges) != nullptr;
            if (ok) {
                ok = ZelVector_ZelVideoSourceCapabilityPushBack(&out->capabilities, &capability);
                ZelVideoSourceCapabilityDestruct(&capability);
            }
            ZelVector_ZelTimeRangeDestruct(&ranges);
        }
    }
    out->preference.fixed = 9;
    ok = ok && ZelBitSetSet(&out->presence, ZEL_VSC_Capabilities) && ZelBitSetSet(&out->presence, ZEL_VSC_Preference);
    if (!ok) ZelVideoSourceConstraintsDestruct(out);
    return ok;
}

ZelBool TesmoShareBuildCleared_(ZelVideoSourceConstraints *out, ZelAllocator *allocator) { return StartBody(out, allocator); }

ZelBool TesmoShareBuildDefault_(ZelVideoSourceConstraints *out, ZelUint32 width, ZelUint32 height, ZelAllocator *allocator)
{
    return TesmoShareBuildDiscrete_(out, TESMO_SHARE_DEFAULT_MAX_FRAME_INTERVAL, TESMO_SHARE_DEFAULT_MIN_FRAME_INTERVAL, width, height, 1.0f,
                                    allocator);
}

void TesmoShareScreenUnits_(const ZelVideoFrame *frame, ZelUint32 *width, ZelUint32 *height)
{
    ZelVideoFrameImpl *impl = ZelVideoFrameGetImpl(frame);
    *width = impl->width;
    *height = impl->height;
    const auto scaled = [&](const char *name, ZelUint32 pixels) {
        const ZelFloat64 *f = ZelPropertiesGetFloat64CStr(&impl->base.properties, name);
        if (f == nullptr || !std::isfinite(*f) || *f <= 0.0) return pixels;
        const double units = double(pixels) / *f;
        return units < 4294967296.0 ? ZelUint32(units) : pixels;
    };
    *width = scaled("screenScaleFactorX", *width);
    *height = scaled("screenScaleFactorY", *height);
}

ZelBool TesmoShareCoreConstruct(TesmoShareCore *c, const TesmoShareKind *kind, tesmo::WeakSelf *self, ZelSharedPtr *endpoint,
                                ZelMutex *capturerLock, ZelAllocator *allocator)
{
    c->kind = kind;
    c->self = self;
    c->endpoint = endpoint;
    c->allocator = allocator;
    c->capturerLock = capturerLock;
    c->started = 0;
    c->captureInterval = TESMO_SHARE_DEFAULT_CAPTURE_INTERVAL;
    c->defaultConstraints = 1;
    c->lastWidth = c->lastHeight = c->frameCount = 0;
    if (ZelMutexConstruct(&c->listLock, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return false;
    if (ZelMutexConstruct(&c->handOutLock, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) {
        ZelMutexDestruct(&c->listLock);
        return false;
    }
    if (ZelMutexConstruct(&c->frameLock, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) {
        ZelMutexDestruct(&c->handOutLock);
        ZelMutexDestruct(&c->listLock);
        return false;
    }
    if (ZelVideoFrameConstructDefault(&c->currentFrame, allocator) == nullptr) {
        ZelMutexDestruct(&c->frameLock);
        ZelMutexDestruct(&c->handOutLock);
        ZelMutexDestruct(&c->listLock);
        return false;
    }
    ZelStringConstructDefault(&c->dataUri, allocator);
    ZelList_TesmoRemoteRendererStreamConstruct(&c->remoteStreams, allocator);
    ZelList_TesmoLocalRendererStreamConstruct(&c->localStreams, allocator);
    return true;
}

void TesmoShareCoreDestruct(TesmoShareCore *c)
{
    {
        tesmo::Locked lock(&c->listLock);
        ZelList_TesmoLocalRendererStreamDestruct(&c->localStreams);
        ZelList_TesmoRemoteRendererStreamDestruct(&c->remoteStreams);
    }
    ZelStringDestruct(&c->dataUri);
    ZelVideoFrameDestruct(&c->currentFrame);
    ZelMutexDestruct(&c->frameLock);
    ZelMutexDestruct(&c->handOutLock);
    ZelMutexDestruct(&c->listLock);
}

ZelBool TesmoShareAddToRemoteRenderer(TesmoShareCore *c, const ZelSharedPtr *share, const TesmoRemoteRenderer *renderer)
{
    if (renderer == nullptr || ZelSharedPtrIsEmpty(renderer)) return false;
    {
        tesmo::Locked lock(&c->listLock);
        if (HasRemoteStreamOf(c, renderer)) {
            lock.Unlock();
            return TesmoShareReconfigureAsync(c, share);
        }
    }
    const char *prefix = c->kind->prefix;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "%sAddToRemoteRenderer %s > %s", prefix, C(c->rendererText),
                 C(TesmoRemoteRendererGetName(renderer)));
    ZelUint32 width = 0, height = 0;
    {
        tesmo::Locked lock(c->capturerLock);
        c->kind->sourceSize(c, &width, &height);
    }
    ZelVideoSourceConstraints defaults;
    if (!TesmoShareBuildDefault_(&defaults, width, height, c->allocator)) return false;
    ZEL_LOG_DEBUG(tesmoClientLogCategory, kFile, "%sAddToRemoteRenderer %s default constraints: %u X %u : %lld-%lld scaleFactor: %f", prefix,
                  C(c->setterText), unsigned(width), unsigned(height), (long long)TESMO_SHARE_DEFAULT_MAX_FRAME_INTERVAL,
                  (long long)TESMO_SHARE_DEFAULT_MIN_FRAME_INTERVAL, 1.0);
    // Made and registered without the list lock: the client layer's events that reach the share
    // come with its own locks held.
    TesmoRemoteRendererStream stream;
    const bool made = TesmoRemoteRendererStreamConstruct(&stream, renderer, C(c->rendererText), ZEL_SOURCETYPE_NoninteractiveVideo,
                                                         &defaults, c->allocator) != nullptr;
    ZelVideoSourceConstraintsDestruct(&defaults);
    if (!made) return false;
    bool added = false, raced = false;
    {
        tesmo::Locked lock(&c->listLock);
        // Another add of the same renderer may have won meanwhile: the first stream stays, and
        // this add answers as one that found it.
        raced = HasRemoteStreamOf(c, renderer);
        if (!raced) added = ZelList_TesmoRemoteRendererStreamPushBack(&c->remoteStreams, &stream);
    }
    if (!added) (void)TesmoRemoteRendererStreamDisable(&stream);
    ZelSharedPtrDestruct(&stream);
    return (added || raced) && TesmoShareReconfigureAsync(c, share);
}

ZelBool TesmoShareRemoveFromRemoteRenderer(TesmoShareCore *c, const ZelSharedPtr *share, const TesmoRemoteRenderer *renderer)
{
    TesmoRemoteRendererStream taken;
    ZelSharedPtrConstructEmpty(&taken);
    {
        tesmo::Locked lock(&c->listLock);
        ForEachRemote(c, [&](TesmoRemoteRendererStream *s, ZelListIterator_TesmoRemoteRendererStream it) {
            if (!TesmoRemoteRendererStreamIsForRenderer(s, renderer)) return true;
            ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "%sRemoveFromRemoteRenderer %s < %s", c->kind->prefix, C(c->rendererText),
                         C(TesmoRemoteRendererGetName(renderer)));
            ZelSharedPtrConstructCopy(&taken, s);
            ZelList_TesmoRemoteRendererStreamErase(&c->remoteStreams, it);
            return false;
        });
    }
    // Stopped without the list lock; no frame reaches it once it is unlisted.
    if (!ZelSharedPtrIsEmpty(&taken)) (void)TesmoRemoteRendererStreamDisable(&taken);
    ZelSharedPtrDestruct(&taken);
    return TesmoShareReconfigureAsync(c, share);
}

ZelUintPtr TesmoShareAddToLocalRenderer(TesmoShareCore *c, const ZelSharedPtr *share, const TesmoLocalRenderer *renderer)
{
    if (renderer == nullptr || ZelSharedPtrIsEmpty(renderer)) return 0;
    TesmoLocalRendererStream stream;
    TesmoDevice device;
    {
        tesmo::Locked lock(&c->listLock);
        ZelUintPtr existing = 0;
        bool present = false;
        ForEachLocal(c, [&](TesmoLocalRendererStream *s, auto) {
            present = TesmoLocalRendererStreamIsInRenderer(s, renderer);
            if (present) existing = TesmoLocalRendererStreamGetId(s);
            return !present;
        });
        if (present) {
            lock.Unlock();
            (void)TesmoShareReconfigureAsync(c, share);
            return existing;
        }
        ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "%sAddToLocalRenderer %s > %s", c->kind->prefix, C(c->rendererText),
                     C(TesmoLocalRendererGetName(renderer)));
        if (c->kind->makeDevice(&device, share, c->allocator) == nullptr) return 0;
        if (TesmoLocalRendererStreamConstruct(&stream, renderer, nullptr, &device, 1, nullptr, nullptr, c->allocator) == nullptr) {
            TesmoDeviceDestruct(&device);
            return 0;
        }
        if (!ZelList_TesmoLocalRendererStreamPushBack(&c->localStreams, &stream)) {
            TesmoDeviceDestruct(&device);
            ZelSharedPtrDestruct(&stream);
            return 0;
        }
    }
    // The renderer is called without the share's locks.
    const bool added = TesmoLocalRendererAddStream(renderer, &stream, nullptr, &device);
    TesmoDeviceDestruct(&device);
    if (!added) {
        {
            tesmo::Locked lock(&c->listLock);
            ForEachLocal(c, [&](TesmoLocalRendererStream *s, ZelListIterator_TesmoLocalRendererStream it) {
                if (s->object != stream.object) return true;
                ZelList_TesmoLocalRendererStreamErase(&c->localStreams, it);
                return false;
            });
        }
        TesmoLocalRendererStreamStop(&stream);
        ZelSharedPtrDestruct(&stream);
        return 0;
    }
    const ZelUintPtr id = TesmoLocalRendererStreamGetId(&stream);
    ZelSharedPtrDestruct(&stream);
    (void)TesmoShareReconfigureAsync(c, share);
    return id;
}

ZelBool TesmoShareRemoveFromLocalRenderer(TesmoShareCore *c, const ZelSharedPtr *share, const TesmoLocalRenderer *renderer)
{
    TesmoLocalRendererStream taken;
    ZelSharedPtrConstructEmpty(&taken);
    {
        tesmo::Locked lock(&c->listLock);
        ForEachLocal(c, [&](TesmoLocalRendererStream *s, ZelListIterator_TesmoLocalRendererStream it) {
            if (!TesmoLocalRendererStreamIsInRenderer(s, renderer)) return true;
            ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "%sRemoveFromLocalRenderer %s < %s", c->kind->prefix, C(c->rendererText),
                         C(TesmoLocalRendererGetName(renderer)));
            ZelSharedPtrConstructCopy(&taken, s);
            ZelList_TesmoLocalRendererStreamErase(&c->localStreams, it);
            return false;
        });
    }
    if (!ZelSharedPtrIsEmpty(&taken)) TesmoLocalRendererRemoveStream(renderer, &taken);
    ZelSharedPtrDestruct(&taken);
    return TesmoShareReconfigureAsync(c, share);
}

ZelBool TesmoShareSetBoundsConstraints(TesmoShareCore *c, const ZelSharedPtr *share, ZelInt64 maxFrameInterval, ZelInt64 minFrameInterval,
                                       ZelUint32 maxWidth, ZelUint32 minWidth, ZelUint32 maxHeight, ZelUint32 minHeight)
{
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "%sSetConstraints %s : %u-%u X %u-%u : %lld-%lld", c->kind->prefix, C(c->setterText),
                 unsigned(maxWidth), unsigned(minWidth), unsigned(maxHeight), unsigned(minHeight), Rate(maxFrameInterval),
                 Rate(minFrameInterval));
    ZelVideoSourceConstraints record;
    if (!TesmoShareBuildBounds_(&record, maxFrameInterval, minFrameInterval, maxWidth, minWidth, maxHeight, minHeight, c->allocator))
        return false;
    Apply(c, share, &record, false);
    ZelVideoSourceConstraintsDestruct(&record);
    return true;
}

ZelBool TesmoShareSetDiscreteConstraints(TesmoShareCore *c, const ZelSharedPtr *share, ZelInt64 maxFrameInterval, ZelInt64 minFrameInterval,
                                         ZelUint32 width, ZelUint32 height, float scaleFactor)
{
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "%sSetDiscrerteConstraints %s : %u X %u : %lld-%lld scaleFactor: %f", c->kind->prefix,
                 C(c->setterText), unsigned(width), unsigned(height), Rate(maxFrameInterval), Rate(minFrameInterval), double(scaleFactor));
    ZelVideoSourceConstraints record;
    if (!TesmoShareBuildDiscrete_(&record, maxFrameInterval, minFrameInterval, width, height, scaleFactor, c->allocator)) return false;
    Apply(c, share, &record, false);
    ZelVideoSourceConstraintsDestruct(&record);
    return true;
}

void TesmoShareClearConstraints(TesmoShareCore *c, const ZelSharedPtr *share)
{
    ZelVideoSourceConstraints record;
    if (!TesmoShareBuildCleared_(&record, c->allocator)) return;
    Apply(c, share, &record, true);
    ZelVideoSourceConstraintsDestruct(&record);
}

ZelBool TesmoShareReconfigureAsync(TesmoShareCore *c, const ZelSharedPtr *share)
{
    ZelSharedPtr endpoint;
    if (ZelWeakPtrLock(c->endpoint, &endpoint) == nullptr) return false;
    ZelProperties properties;
    ZelBool queued = false;
    if (ZelPropertiesConstruct(&properties, c->allocator) != nullptr) {
        if (ZelPropertiesSetSharedPtrCStr(&properties, "pointer", share, true))
            queued = TesmoEndpointExecuteAsync(&endpoint, c->kind->reconfigureTask, &properties);
        ZelPropertiesDestruct(&properties);
    }
    ZelSharedPtrDestruct(&endpoint);
    return queued;
}

void TesmoShareReconfigure(TesmoShareCore *c)
{
    const char *prefix = c->kind->prefix;
    bool stop = false;
    ZelInt64 interval = kNoInterval;
    {
        tesmo::Locked lock(&c->listLock);
        if (!ZelList_TesmoRemoteRendererStreamEmpty(&c->remoteStreams)) {
            // The capture keeps up with the fastest conference stream.
            ForEachRemote(c, [&](TesmoRemoteRendererStream *s, auto) {
                const ZelInt64 i = TesmoRemoteRendererStreamGetMinFrameInterval(s);
                if (i < interval) interval = i;
                return true;
            });
        } else if (!ZelList_TesmoLocalRendererStreamEmpty(&c->localStreams)) {
            interval = __atomic_load_n(&c->captureInterval, __ATOMIC_RELAXED);
        } else {
            stop = true;
        }
    }
    if (!stop) {
        if (interval == 0) {
            interval = TESMO_SHARE_DEFAULT_CAPTURE_INTERVAL;
        } else if (interval == kNoInterval) {
            ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "encodeFrameInterval is not set on any of the remote renderer streams");
            interval = TESMO_SHARE_DEFAULT_CAPTURE_INTERVAL;
        }
    }
    bool raise = false, failed = false;
    TesmoDeviceState state = TESMO_DEVICESTATE_Stopped;
    {
        tesmo::Locked lock(c->capturerLock);
        const ZelInt64 current = __atomic_load_n(&c->captureInterval, __ATOMIC_RELAXED);
        if (!c->kind->available(c)) {
            // Gone for good: nothing more to do.
        } else if (stop) {
            if (c->started) {
                c->kind->stop(c);
                ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "%s %s Stopped", prefix, C(c->reconfigText));
                c->started = 0;
                raise = true;
            }
        } else if (!c->started) {
            if (c->kind->start(c, interval)) {
                ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "%s %s Started with framerate: %d", prefix, C(c->reconfigText),
                             int(TesmoShareFrameRate_(interval)));
                c->started = 1;
                __atomic_store_n(&c->captureInterval, interval, __ATOMIC_RELAXED);
                raise = true;
                state = TESMO_DEVICESTATE_Started;
            } else {
                failed = true;
            }
        } else if (interval != current) {
            c->kind->stop(c);
            c->started = 0;
            ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "%s %s Reconfigure From framerate: %d", prefix, C(c->reconfigText),
                         int(TesmoShareFrameRate_(current)));
            if (c->kind->start(c, interval)) {
                ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "%s %s Reconfigured To framerate: %d", prefix, C(c->reconfigText),
                             int(TesmoShareFrameRate_(interval)));
                c->started = 1;
                __atomic_store_n(&c->captureInterval, interval, __ATOMIC_RELAXED);
                raise = true;
                state = TESMO_DEVICESTATE_ConfigureSuccess;
            } else {
                failed = true;
            }
        }
    }
    if (failed) {
        ZEL_LOG_ERROR(tesmoClientLogCategory, kFile, "%s %s failed to start with framerate: %d", prefix, C(c->reconfigText),
                      int(TesmoShareFrameRate_(interval)));
        raise = true;
        state = TESMO_DEVICESTATE_ConfigureError;
    }
    if (raise) Raise(c, state);
}

void TesmoShareNoteFrameSize(TesmoShareCore *c, const ZelSharedPtr *share, const ZelVideoFrame *frame)
{
    ZelUint32 w = 0, h = 0;
    TesmoShareScreenUnits_(frame, &w, &h);
    const ZelUint32 lastW = __atomic_load_n(&c->lastWidth, __ATOMIC_RELAXED), lastH = __atomic_load_n(&c->lastHeight, __ATOMIC_RELAXED);
    const bool changed = c->kind->eitherDimension ? (w != lastW || h != lastH) : (w != lastW && h != lastH);
    bool defaults;
    {
        tesmo::Locked lock(&c->listLock);
        defaults = c->defaultConstraints != 0;
    }
    if (defaults && changed) {
        ZEL_LOG_DEBUG(tesmoClientLogCategory, kFile, "%sCallbackFrame %s changing default constraints: %zu X %zu : %lld-%lld scaleFactor: %f",
                      c->kind->prefix, C(c->setterText), std::size_t(w), std::size_t(h), (long long)TESMO_SHARE_DEFAULT_MAX_FRAME_INTERVAL,
                      (long long)TESMO_SHARE_DEFAULT_MIN_FRAME_INTERVAL, 1.0);
        ZelVideoSourceConstraints record;
        if (TesmoShareBuildDefault_(&record, w, h, c->allocator)) {
            Apply(c, share, &record, true, true);
            ZelVideoSourceConstraintsDestruct(&record);
        }
    }
    __atomic_store_n(&c->lastWidth, w, __ATOMIC_RELAXED);
    __atomic_store_n(&c->lastHeight, h, __ATOMIC_RELAXED);
    __atomic_add_fetch(&c->frameCount, 1, __ATOMIC_RELAXED);
}

void TesmoShareDeliver(TesmoShareCore *c, const ZelVideoFrame *frame)
{
    tesmo::Locked lock(&c->listLock);
    ForEachRemote(c, [frame](TesmoRemoteRendererStream *s, auto) {
        TesmoRemoteRendererStreamSendFrame(s, frame);
        return true;
    });
    ForEachLocal(c, [frame](TesmoLocalRendererStream *s, auto) {
        TesmoLocalRendererStreamRenderFrame(s, frame);
        return true;
    });
}

void TesmoShareSetCurrentFrame(TesmoShareCore *c, const ZelVideoFrame *frame)
{
    tesmo::Locked lock(&c->frameLock);
    (void)ZelVideoFrameAssign(&c->currentFrame, frame);
}

void TesmoShareFillStreamStats(TesmoShareCore *c, TesmoLocalVideoSourceStats *stats)
{
    tesmo::Locked lock(&c->listLock);
    ForEachLocal(c, [&](TesmoLocalRendererStream *stream, auto) {
        TesmoLocalRendererStreamStats s;
        if (TesmoLocalRendererStreamStatsConstruct(&s, c->allocator) == nullptr) return true;
        if (TesmoLocalRendererGetStreamStats(stream, &s)) (void)ZelVector_TesmoLocalRendererStreamStatsPushBack(&stats->localRendererStreams, &s);
        TesmoLocalRendererStreamStatsDestruct(&s);
        return true;
    });
    ForEachRemote(c, [&](TesmoRemoteRendererStream *stream, auto) {
        TesmoRemoteRendererStreamStats s;
        if (TesmoRemoteRendererStreamStatsConstruct(&s, c->allocator) == nullptr) return true;
        if (TesmoRemoteRendererGetStreamStats(stream, &s))
            (void)ZelVector_TesmoRemoteRendererStreamStatsPushBack(&stats->remoteRendererStreams, &s);
        TesmoRemoteRendererStreamStatsDestruct(&s);
        return true;
    });
}

ZelBool TesmoShareEncodePreview(TesmoShareCore *c, const ZelVideoFrame *frame, ZelString *out)
{
    tesmo::Locked lock(&c->frameLock);
    if (!TesmoVideoFrameGetBmpDataUri(frame, &c->dataUri, c->allocator)) return false;
    return ZelStringAssign(out, &c->dataUri) != nullptr;
}

ZelBool TesmoShareIsStarted_(TesmoShareCore *c)
{
    tesmo::Locked lock(c->capturerLock);
    return c->started != 0;
}

ZelSizeT TesmoShareRemoteStreamCount_(TesmoShareCore *c)
{
    tesmo::Locked lock(&c->listLock);
    return ZelList_TesmoRemoteRendererStreamSize(&c->remoteStreams);
}

ZelSizeT TesmoShareLocalStreamCount_(TesmoShareCore *c)
{
    tesmo::Locked lock(&c->listLock);
    return ZelList_TesmoLocalRendererStreamSize(&c->localStreams);
}

ZelBool TesmoShareGetRemoteRendererStream_(TesmoShareCore *c, const TesmoRemoteRenderer *renderer, TesmoRemoteRendererStream *out)
{
    ZelSharedPtrConstructEmpty(out);
    tesmo::Locked lock(&c->listLock);
    bool found = false;
    ForEachRemote(c, [&](TesmoRemoteRendererStream *s, auto) {
        found = TesmoRemoteRendererStreamIsForRenderer(s, renderer);
        if (found) ZelSharedPtrConstructCopy(out, s);
        return !found;
    });
    return found;
}

ZelBool TesmoShareQueuePreviewTask(const ZelSharedPtr *endpointWeak, ZelAllocator *allocator, const ZelSharedPtr *handle,
                                   TesmoAsyncFunction task, ZelUint32 maxWidth, ZelUint32 maxHeight, void *onComplete)
{
    ZelSharedPtr endpoint;
    if (ZelWeakPtrLock(endpointWeak, &endpoint) == nullptr) return false;
    ZelProperties properties;
    bool queued = false;
    if (ZelPropertiesConstruct(&properties, allocator) != nullptr) {
        if (ZelPropertiesSetSharedPtrCStr(&properties, "pointer", handle, true) &&
            ZelPropertiesSetSizeTCStr(&properties, "maxWidth", maxWidth, true) &&
            ZelPropertiesSetSizeTCStr(&properties, "maxHeight", maxHeight, true) &&
            ZelPropertiesSetVoidPtrCStr(&properties, "onComplete", onComplete, true))
            queued = TesmoEndpointExecuteAsync(&endpoint, task, &properties);
        ZelPropertiesDestruct(&properties);
    }
    ZelSharedPtrDestruct(&endpoint);
    return queued;
}

ZelBool TesmoShareReadPreviewTask(ZelProperties *properties, ZelSharedPtr **handle, ZelUint32 *maxWidth, ZelUint32 *maxHeight,
                                  void **onComplete)
{
    if (properties == nullptr) return false;
    *handle = ZelPropertiesGetSharedPtrCStr(properties, "pointer");
    ZelSizeT *w = ZelPropertiesGetSizeTCStr(properties, "maxWidth");
    ZelSizeT *h = ZelPropertiesGetSizeTCStr(properties, "maxHeight");
    void **f = ZelPropertiesGetVoidPtrCStr(properties, "onComplete");
    if (*handle == nullptr || (*handle)->object == nullptr || w == nullptr || h == nullptr || f == nullptr || *f == nullptr) return false;
    *maxWidth = ZelUint32(*w);
    *maxHeight = ZelUint32(*h);
    *onComplete = *f;
    return true;
}

} // extern "C"
