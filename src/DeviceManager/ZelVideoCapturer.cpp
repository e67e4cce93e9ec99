#include "DeviceManager/ZelVideoCapturer.h"

#include <atomic>
#include <cstring>

#include "DeviceManager/ZelVideoCapturerAndroid.h"
#include "DeviceManager/ZelVideoCapturerPlatform.h"
#include "DeviceManager/ZelVideoCapturerStandIn.h"
#include "Os/ZelLog.h"
#include "Os/ZelThread.h"
#include "Os/ZelTime.h"
#include "Utils/ZelElementTraits.h"
#include "Utils/ZelVectorImpl.h"
#include "Video/Common/ZelVideoCommon.h"

ZelInt zelVideoCapturerLogCategory = -1;

namespace {

constexpr const char *kFile = "DeviceManager/ZelVideoCapturer";
constexpr const char *kUnknown = "[Unknown]";
constexpr ZelTime kStoppingPoll = 500 * 1000 * 1000LL;
constexpr ZelTime kBusyPoll = 200 * 1000 * 1000LL;

struct PropertyPairTraits {
    using Type = ZelVideoCapturerPropertyPair;
    static bool Copy(Type *slot, const Type *src)
    {
        if (ZelStringConstructCopy(&slot->name, &src->name) == nullptr) return false;
        if (ZelStringConstructCopy(&slot->value, &src->value) == nullptr) {
            ZelStringDestruct(&slot->name);
            return false;
        }
        return true;
    }
    static bool Assign(Type *x, const Type *src)
    {
        return ZelStringAssign(&x->name, &src->name) != nullptr && ZelStringAssign(&x->value, &src->value) != nullptr;
    }
    static void Destroy(Type *x)
    {
        ZelStringDestruct(&x->name);
        ZelStringDestruct(&x->value);
    }
};

const ZelVideoCapturerPlatformHooks *gVideoCapturerHooks = nullptr;

const ZelVideoCapturerPlatformHooks *CapturerHooks()
{
    const ZelVideoCapturerPlatformHooks *h = __atomic_load_n(&gVideoCapturerHooks, __ATOMIC_ACQUIRE);
    return h != nullptr ? h : ZelVideoCapturerPlatformDefaultHooks_();
}

ZelMediaFormat NullFormat()
{
    ZelMediaFormat f;
    ZelMediaFormatConstructFromString(&f, "NULL");
    return f;
}

// The format as log text ("NULL" for none).
struct FormatText {
    char text[5];
    explicit FormatText(const ZelMediaFormat *f)
    {
        if (f == nullptr) std::strcpy(text, "NULL");
        else ZelMediaFormatToString(f, text);
    }
};

void Notify(ZelVideoCapturer *c, ZelVideoCapturerEvent event, const void *argument)
{
    __atomic_add_fetch(&c->busyCount, 1, __ATOMIC_ACQ_REL);
    ZelMutexLock(&c->listenerLock);
    const ZelSizeT n = ZelVector_ZelVideoCapturerEventListenerSize(&c->listeners);
    ZelVideoCapturerEventListener *copy = nullptr;
    if (n != 0) {
        copy = static_cast<ZelVideoCapturerEventListener *>(
            ZelAllocatorAllocate(c->allocator, n * sizeof(ZelVideoCapturerEventListener)));
        if (copy != nullptr) std::memcpy(copy, c->listeners.begin, n * sizeof(ZelVideoCapturerEventListener));
    }
    ZelMutexUnlock(&c->listenerLock);
    if (copy != nullptr) {
        for (ZelSizeT i = 0; i < n; ++i)
            if (copy[i].callback != nullptr) copy[i].callback(c, event, argument, copy[i].data);
        ZelAllocatorDeallocate(c->allocator, copy, n * sizeof(ZelVideoCapturerEventListener));
    }
    __atomic_sub_fetch(&c->busyCount, 1, __ATOMIC_ACQ_REL);
}

void LogSummary(ZelVideoCapturer *c)
{
    if (!ZelLogIsEnabled(ZEL_LOGLEVEL_INFO, zelVideoCapturerLogCategory)) return;
    ZelMutexLock(&c->stateLock);
    const ZelInt32 position = c->position;
    ZelMutexUnlock(&c->stateLock);
    ZelString s;
    if (ZelStringConstructFormatted(&s, c->allocator,
                                    "Video capturer { {name: %s}, {ID: %s}, {manufacturer: %s}, {Model: %s}, "
                                    "{built-in: %s} {position: %s}, {capabilities: ",
                                    ZelStringCStr(&c->name), ZelStringCStr(&c->id), ZelStringCStr(&c->manufacturer),
                                    ZelStringCStr(&c->model), c->builtIn ? "yes" : "no",
                                    position == ZEL_VIDEOCAPTURERPOSITION_Front ? "Front" : "Back") == nullptr)
        return;
    bool ok = true;
    for (const ZelVideoCapturerCapability *cap = c->capabilities.begin; ok && cap != c->capabilities.end; ++cap) {
        ok = ZelStringAppendFormatted(&s, "{%zux%zu", static_cast<size_t>(cap->width),
                                      static_cast<size_t>(cap->height)) != nullptr;
        for (const ZelVideoCapturerFrameIntervalRange *r = cap->ranges.begin; ok && r != cap->ranges.end; ++r) {
            if (r->maxFrameInterval == r->minFrameInterval)
                ok = ZelStringAppendFormatted(&s, " @%.2f", 1e9 / static_cast<double>(r->minFrameInterval)) != nullptr;
            else
                ok = ZelStringAppendFormatted(&s, " @%.2f-%.2f", 1e9 / static_cast<double>(r->maxFrameInterval),
                                              1e9 / static_cast<double>(r->minFrameInterval)) != nullptr;
            for (const ZelMediaFormat *f = r->formats.begin; ok && f != r->formats.end; ++f)
                ok = ZelStringAppendFormatted(&s, "/'%s'", FormatText(f).text) != nullptr;
        }
        if (ok) ok = ZelStringAppendFormatted(&s, "} ") != nullptr;
    }
    if (ok && ZelStringAppendFormatted(&s, "}}") != nullptr)
        ZEL_LOG_INFO(zelVideoCapturerLogCategory, kFile, "%s", ZelStringCStr(&s));
    ZelStringDestruct(&s);
}

} // namespace

ZEL_VECTOR_DEFINE_PLAIN(ZelVideoCapturerEventListener, "DeviceManager/ZelVideoCapturer")
ZEL_VECTOR_DEFINE(ZelVideoCapturerPropertyPair, PropertyPairTraits, "DeviceManager/ZelVideoCapturer")

extern "C" {

const ZelVideoCapturerPlatformHooks *ZelVideoCapturerPlatformSetHooks_(const ZelVideoCapturerPlatformHooks *hooks)
{
    return __atomic_exchange_n(&gVideoCapturerHooks, hooks, __ATOMIC_ACQ_REL);
}

ZelBool ZelVideoCapturerPlatformConstruct(ZelVideoCapturer *capturer, void *platformData)
{
    const ZelVideoCapturerPlatformHooks *h = CapturerHooks();
    return h->construct != nullptr && h->construct(capturer, platformData);
}

void ZelVideoCapturerPlatformDestruct(ZelVideoCapturer *capturer)
{
    const ZelVideoCapturerPlatformHooks *h = CapturerHooks();
    if (h != nullptr && h->destruct != nullptr) h->destruct(capturer);
}

ZelBool ZelVideoCapturerPlatformStart(ZelVideoCapturer *capturer)
{
    const ZelVideoCapturerPlatformHooks *h = CapturerHooks();
    return h != nullptr && h->start != nullptr && h->start(capturer);
}

void ZelVideoCapturerPlatformStop(ZelVideoCapturer *capturer)
{
    const ZelVideoCapturerPlatformHooks *h = CapturerHooks();
    if (h != nullptr && h->stop != nullptr) h->stop(capturer);
}

ZelBool ZelVideoCapturerPlatformIsSuspended(ZelVideoCapturer *capturer)
{
    const ZelVideoCapturerPlatformHooks *h = CapturerHooks();
    return h != nullptr && h->isSuspended != nullptr && h->isSuspended(capturer);
}

ZelBool ZelVideoCapturerPlatformInitialize(void)
{
    const ZelVideoCapturerPlatformHooks *h = CapturerHooks();
    return h == nullptr || h->initialize == nullptr || h->initialize();
}

void ZelVideoCapturerPlatformUninitialize(void)
{
    const ZelVideoCapturerPlatformHooks *h = CapturerHooks();
    if (h != nullptr && h->uninitialize != nullptr) h->uninitialize();
}

ZelBool ZelVideoCapturerInitialize(void)
{
    // The video-frame module first: it brings up the log the category is registered with.
    if (!ZelVideoCommonInitialize()) return false;
    zelVideoCapturerLogCategory = ZelLogRegisterCategory("ZelVideoCapturer", "Video Capturer");
    if (zelVideoCapturerLogCategory == -1 || !ZelVideoCapturerPlatformInitialize()) {
        zelVideoCapturerLogCategory = -1;
        ZelVideoCommonUninitialize();
        return false;
    }
    return true;
}

void ZelVideoCapturerUninitialize(void)
{
    zelVideoCapturerLogCategory = -1;
    ZelVideoCapturerPlatformUninitialize();
    ZelVideoCommonUninitialize();
}

ZelVideoCapturer *ZelVideoCapturerConstruct(ZelVideoCapturer *c, const ZelString *id, void *platformData,
                                            ZelAllocator *allocator)
{
    c->platform = nullptr;
    c->allocator = allocator;
    c->configuration.width = 0;
    c->configuration.height = 0;
    c->configuration.frameInterval = 0;
    c->configuration.format = NullFormat();
    c->frameCallback = nullptr;
    c->frameData = nullptr;
    c->busyCount = 0;
    c->state = ZEL_VIDEOCAPTURERSTATE_Stopped;
    c->started = false;
    if (ZelMutexConstruct(&c->stateLock, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return nullptr;
    if (ZelMutexConstruct(&c->listenerLock, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) goto noListenerLock;
    if (ZelCallbackGuardConstruct(&c->frameGuard, allocator) == nullptr) goto noGuard;
    if (ZelStringConstructCStr(&c->name, kUnknown, allocator) == nullptr) goto noName;
    if (ZelStringConstructCopy(&c->id, id) == nullptr) goto noId;
    if (ZelStringConstructCStr(&c->model, kUnknown, allocator) == nullptr) goto noModel;
    if (ZelStringConstructCStr(&c->manufacturer, kUnknown, allocator) == nullptr) goto noManufacturer;
    ZelVector_ZelVideoCapturerPropertyPairConstruct(&c->propertyPairs, allocator);
    ZelVector_ZelVideoCapturerCapabilityConstruct(&c->capabilities, allocator);
    ZelVector_ZelVideoCapturerEventListenerConstruct(&c->listeners, allocator);
    c->builtIn = false;
    c->position = ZEL_VIDEOCAPTURERPOSITION_Front;
    if (!ZelVideoCapturerPlatformConstruct(c, platformData)) {
        ZelVector_ZelVideoCapturerCapabilityDestruct(&c->capabilities);
        ZelVector_ZelVideoCapturerPropertyPairDestruct(&c->propertyPairs);
        ZelVector_ZelVideoCapturerEventListenerDestruct(&c->listeners);
        ZelStringDestruct(&c->manufacturer);
        goto noManufacturer;
    }
    ZelVector_ZelVideoCapturerCapabilitySort(&c->capabilities);
    if (c->capabilities.begin == c->capabilities.end) {
        ZEL_LOG_WARNING(zelVideoCapturerLogCategory, kFile, "Video capturer %s (%s) has no capabilities",
                        ZelStringCStr(&c->name), ZelStringCStr(&c->id));
        c->configuration.width = 0;
        c->configuration.height = 0;
        c->configuration.frameInterval = 1;
    } else {
        c->configuration.width = c->capabilities.begin->width;
        c->configuration.height = c->capabilities.begin->height;
        c->configuration.frameInterval = 0;
        LogSummary(c);
    }
    return c;

noManufacturer:
    ZelStringDestruct(&c->model);
noModel:
    ZelStringDestruct(&c->id);
noId:
    ZelStringDestruct(&c->name);
noName:
    ZelCallbackGuardDestruct(&c->frameGuard);
noGuard:
    ZelMutexDestruct(&c->listenerLock);
noListenerLock:
    ZelMutexDestruct(&c->stateLock);
    return nullptr;
}

void ZelVideoCapturerDestruct(ZelVideoCapturer *c)
{
    ZelMutexLock(&c->listenerLock);
    ZelVector_ZelVideoCapturerEventListenerClear(&c->listeners);
    ZelMutexUnlock(&c->listenerLock);
    while (__atomic_load_n(&c->busyCount, __ATOMIC_ACQUIRE) > 0) ZelThreadSleep(kBusyPoll);
    ZelVideoCapturerStop(c);
    ZelVideoCapturerPlatformDestruct(c);
    ZelMediaFormatDestruct(&c->configuration.format);
    ZelVector_ZelVideoCapturerCapabilityDestruct(&c->capabilities);
    ZelVector_ZelVideoCapturerPropertyPairDestruct(&c->propertyPairs);
    ZelVector_ZelVideoCapturerEventListenerDestruct(&c->listeners);
    ZelStringDestruct(&c->model);
    ZelStringDestruct(&c->manufacturer);
    ZelStringDestruct(&c->id);
    ZelStringDestruct(&c->name);
    ZelCallbackGuardDestruct(&c->frameGuard);
    ZelMutexDestruct(&c->listenerLock);
    ZelMutexDestruct(&c->stateLock);
}

ZelVideoCapturerCapability *ZelVideoCapturerFindCapability_(ZelVideoCapturer *c, ZelUint32 width, ZelUint32 height,
                                                            ZelInt64 interval, const ZelMediaFormat *format)
{
    for (ZelVideoCapturerCapability *cap = c->capabilities.begin; cap != c->capabilities.end; ++cap)
        if (cap->width == width && cap->height == height &&
            ZelVideoCapturerCapabilityFindRange(cap, interval, format) != nullptr)
            return cap;
    return nullptr;
}

ZelBool ZelVideoCapturerStart(ZelVideoCapturer *c, ZelUint32 width, ZelUint32 height, ZelInt64 frameInterval,
                              const ZelMediaFormat *format, ZelVideoCapturerFrameCallback frameCallback,
                              void *frameData)
{
    for (;;) {
        ZelMutexLock(&c->stateLock);
        const ZelInt32 state = c->state;
        ZelMutexUnlock(&c->stateLock);
        if (state != ZEL_VIDEOCAPTURERSTATE_Stopping) break;
        ZelThreadSleep(kStoppingPoll);
    }
    ZelMutexLock(&c->stateLock);
    if (c->state == ZEL_VIDEOCAPTURERSTATE_Started) {
        ZelMutexUnlock(&c->stateLock);
        return true;
    }
    const ZelVideoCapturerCapability *cap = ZelVideoCapturerFindCapability_(c, width, height, frameInterval, format);
    if (cap == nullptr) {
        ZEL_LOG_ERROR(zelVideoCapturerLogCategory, kFile,
                      "Unable to start video capturer %s (%s).  The specified configuration: %zu x %zu, interval: "
                      "%lld, format: '%s' is not supported by the video capturer's capabilities.",
                      ZelStringCStr(&c->name), ZelStringCStr(&c->id), static_cast<size_t>(width),
                      static_cast<size_t>(height), static_cast<long long>(frameInterval), FormatText(format).text);
        ZelMutexUnlock(&c->stateLock);
        return false;
    }
    if (frameInterval == 0) frameInterval = ZelVideoCapturerCapabilityGetMinFrameInterval(cap);
    ZelMediaFormat chosen = format != nullptr ? *format : NullFormat();
    if (ZelVideoCapturerIsAnyFormat_(format)) {
        const ZelVideoCapturerFrameIntervalRange *r = ZelVideoCapturerCapabilityFindRange(cap, frameInterval, nullptr);
        if (r != nullptr) chosen = *r->formats.begin;
    }
    c->configuration.width = width;
    c->configuration.height = height;
    c->configuration.frameInterval = frameInterval;
    c->configuration.format = chosen;
    ZelMutexLock(&c->listenerLock);
    c->frameCallback = frameCallback;
    c->frameData = frameData;
    ZelMutexUnlock(&c->listenerLock);
    ZelCallbackGuardReset(&c->frameGuard);
    const FormatText text(&chosen);
    if (!ZelVideoCapturerPlatformStart(c)) {
        ZEL_LOG_ERROR(zelVideoCapturerLogCategory, kFile,
                      "Unable to start video capturer %s (%s) with configuration: %zu x %zu interval: %lld format: "
                      "'%s'.  Implementation failed to start.",
                      ZelStringCStr(&c->name), ZelStringCStr(&c->id), static_cast<size_t>(width),
                      static_cast<size_t>(height), static_cast<long long>(frameInterval), text.text);
        ZelMutexUnlock(&c->stateLock);
        return false;
    }
    ZEL_LOG_INFO(zelVideoCapturerLogCategory, kFile,
                 "Video capturer %s (%s) started with configuration: %zu x %zu interval: %lld format: '%s'",
                 ZelStringCStr(&c->name), ZelStringCStr(&c->id), static_cast<size_t>(width),
                 static_cast<size_t>(height), static_cast<long long>(frameInterval), text.text);
    c->started = true;
    c->state = ZEL_VIDEOCAPTURERSTATE_Started;
    ZelMutexUnlock(&c->stateLock);
    Notify(c, ZEL_VIDEOCAPTUREREVENT_Started, nullptr);
    return true;
}

void ZelVideoCapturerStop(ZelVideoCapturer *c)
{
    ZelMutexLock(&c->listenerLock);
    c->frameCallback = nullptr;
    c->frameData = nullptr;
    ZelMutexUnlock(&c->listenerLock);
    // A frame callback already running on another thread finishes before Stop goes on; none
    // starts afterwards (from inside a frame callback this returns at once).
    ZelCallbackGuardStop(&c->frameGuard);
    ZelMutexLock(&c->stateLock);
    if (c->state != ZEL_VIDEOCAPTURERSTATE_Started) {
        ZelMutexUnlock(&c->stateLock);
        return;
    }
    const bool wasStarted = c->started;
    if (wasStarted)
        ZEL_LOG_INFO(zelVideoCapturerLogCategory, kFile, "Video capturer %s (%s) stopped", ZelStringCStr(&c->name),
                     ZelStringCStr(&c->id));
    c->started = false;
    c->state = ZEL_VIDEOCAPTURERSTATE_Stopping;
    ZelMutexUnlock(&c->stateLock);
    if (wasStarted) ZelVideoCapturerPlatformStop(c);
    ZelMutexLock(&c->stateLock);
    c->state = ZEL_VIDEOCAPTURERSTATE_Stopped;
    ZelMutexUnlock(&c->stateLock);
    Notify(c, ZEL_VIDEOCAPTUREREVENT_Stopped, nullptr);
}

ZelBool ZelVideoCapturerAddEventListener(ZelVideoCapturer *c, ZelVideoCapturerEventCallback callback, void *data)
{
    const ZelVideoCapturerEventListener entry = {callback, data};
    // The listener lock alone guards the listeners. Start takes the listener lock inside the state
    // lock (to set the frame callback); taking the state lock inside the listener lock here as
    // well would let a start and a registration on two threads deadlock.
    ZelMutexLock(&c->listenerLock);
    ZelVector_ZelVideoCapturerEventListenerPushBack(&c->listeners, &entry);
    ZelMutexUnlock(&c->listenerLock);
    return true;
}

ZelBool ZelVideoCapturerRemoveEventListener(ZelVideoCapturer *, ZelVideoCapturerEventCallback, void *)
{
    return false;
}

const ZelString *ZelVideoCapturerGetId(const ZelVideoCapturer *c) { return &c->id; }

const ZelString *ZelVideoCapturerGetName(const ZelVideoCapturer *c) { return &c->name; }

ZelVideoCapturerPosition ZelVideoCapturerGetPosition(ZelVideoCapturer *c)
{
    ZelMutexLock(&c->stateLock);
    const auto position = static_cast<ZelVideoCapturerPosition>(c->position);
    ZelMutexUnlock(&c->stateLock);
    return position;
}

ZelBool ZelVideoCapturerGetCapabilities(ZelVideoCapturer *c, ZelVector_ZelVideoCapturerCapability *out)
{
    ZelMutexLock(&c->stateLock);
    const bool ok = ZelVector_ZelVideoCapturerCapabilityAssign(out, &c->capabilities) != nullptr;
    ZelMutexUnlock(&c->stateLock);
    return ok;
}

const ZelVideoCapturerConfiguration *ZelVideoCapturerGetConfiguration(ZelVideoCapturer *c)
{
    ZelMutexLock(&c->stateLock);
    ZelMutexUnlock(&c->stateLock);
    return &c->configuration;
}

ZelUint32 ZelVideoCapturerConfigurationGetWidth(const ZelVideoCapturerConfiguration *x) { return x->width; }

ZelUint32 ZelVideoCapturerConfigurationGetHeight(const ZelVideoCapturerConfiguration *x) { return x->height; }

ZelInt64 ZelVideoCapturerConfigurationGetFrameInterval(const ZelVideoCapturerConfiguration *x)
{
    return x->frameInterval;
}

const ZelMediaFormat *ZelVideoCapturerConfigurationGetFormat(const ZelVideoCapturerConfiguration *x)
{
    return &x->format;
}

ZelBool ZelVideoCapturerIsSuspended(ZelVideoCapturer *c) { return ZelVideoCapturerPlatformIsSuspended(c); }

ZelBool ZelVideoCapturerDeliverFrame(ZelVideoCapturer *c, const ZelVideoFrame *frame)
{
    // Entered before the callback is read: a Stop that cleared it either waits for this call or
    // has already closed the guard, so a cleared callback is never called late.
    if (!ZelCallbackGuardEnterCallback(&c->frameGuard)) return true;
    ZelMutexLock(&c->listenerLock);
    const ZelVideoCapturerFrameCallback callback = c->frameCallback;
    void *const data = c->frameData;
    ZelMutexUnlock(&c->listenerLock);
    if (callback != nullptr) callback(c, frame, data);
    ZelCallbackGuardLeaveCallback(&c->frameGuard);
    return true;
}

ZelBool ZelVideoCapturerNotifyInUse(ZelVideoCapturer *c)
{
    Notify(c, ZEL_VIDEOCAPTUREREVENT_InUse, nullptr);
    return true;
}

ZelBool ZelVideoCapturerNotifyAvailable(ZelVideoCapturer *c)
{
    Notify(c, ZEL_VIDEOCAPTUREREVENT_Available, nullptr);
    return true;
}

ZelBool ZelVideoCapturerNotifyDisconnected(ZelVideoCapturer *c)
{
    Notify(c, ZEL_VIDEOCAPTUREREVENT_Disconnected, nullptr);
    return true;
}

ZelBool ZelVideoCapturerNotifyError(ZelVideoCapturer *c, const char *text)
{
    Notify(c, ZEL_VIDEOCAPTUREREVENT_Error, text);
    return true;
}

} // extern "C"
