#include "TesmoClient/TesmoLocalMonitor.h"

#include <cerrno>
#include <ctime>

#include "Os/ZelLog.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "TesmoClient/Internal/TesmoLocalMonitorInternal.h"
#include "TesmoClient/Internal/TesmoLocalWindowShareInternal.h"
#include "Utils/ZelLayoutMaker.h"
#include "Utils/ZelListImpl.h"
#include "Utils/ZelVectorImpl.h"
#include "Video/Common/ZelVideoFrameConvert.h"

namespace {

constexpr char kFile[] = "TesmoClient/TesmoLocalMonitor";
constexpr ZelInt64 kPreviewTimeout = 2000000000LL;

TesmoLocalMonitorImpl *P(const TesmoLocalMonitor *m) { return static_cast<TesmoLocalMonitorImpl *>(m->object); }
TesmoLocalMonitorImpl *Of(TesmoShareCore *c) { return reinterpret_cast<TesmoLocalMonitorImpl *>(reinterpret_cast<char *>(c) - offsetof(TesmoLocalMonitorImpl, share)); }
const char *C(const ZelString *s) { return ZelStringCStr(s); }

bool Available(TesmoShareCore *c) { return Of(c)->screenAvailable != 0; }
bool Start(TesmoShareCore *c, ZelInt64 interval)
{
    TesmoLocalMonitorImpl *p = Of(c);
    return ZelDesktopCapturerStart(&p->capturer, 1, interval, TesmoLocalMonitorCallbackFromZelDesktopCapturer, &p->self.core);
}
void Stop(TesmoShareCore *c) { ZelDesktopCapturerStop(&Of(c)->capturer); }
void SourceSize(TesmoShareCore *c, ZelUint32 *width, ZelUint32 *height)
{
    TesmoLocalMonitorImpl *p = Of(c);
    *width = *height = 0;
    if (!p->screenAvailable) return;
    const ZelScreenRect &r = p->screen.position;
    *width = r.right > r.left ? ZelUint32(ZelInt64(r.right) - r.left) : 0;
    *height = r.bottom > r.top ? ZelUint32(ZelInt64(r.bottom) - r.top) : 0;
}
TesmoDevice *MakeDevice(TesmoDevice *device, const ZelSharedPtr *share, ZelAllocator *allocator)
{
    return TesmoDeviceConstructFromLocalMonitor(device, share, allocator);
}

const TesmoShareKind kMonitorKind = {"TesmoLocalMonitor", TESMO_ENDPOINT_LOCAL_Monitor, TesmoLocalMonitorReconfigure, false, MakeDevice,
                                     Available, Start, Stop, SourceSize};

void DestructMonitor(TesmoLocalMonitorImpl *p)
{
    if (!p->constructed) return;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoLocalMonitorDestruct %s", C(&p->name));
    {
        tesmo::Locked lock(&p->capturerLock);
        p->screenAvailable = 0;
    }
    // Stops the capture first: no frame callback runs once it returns.
    ZelDesktopCapturerDestruct(&p->capturer);
    TesmoShareCoreDestruct(&p->share);
    ZelScreenDestruct(&p->screen);
    ZelSemaphoreDestruct(&p->previewSignal);
    ZelMutexDestruct(&p->capturerLock);
    p->userData = nullptr;
    ZelStringDestruct(&p->id);
    ZelStringDestruct(&p->name);
    ZelWeakPtrRelease(&p->endpoint, "TesmoLocalMonitorImplDestruct");
    tesmo::WeakSelfRelease(&p->self, "TesmoLocalMonitorImplDestruct");
}

// Waits for the preview's frame at most `timeout`; false when none came.
bool WaitForPreview(TesmoLocalMonitorImpl *p, ZelInt64 timeout)
{
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    const ZelInt64 ns = ZelInt64(deadline.tv_nsec) + timeout % 1000000000LL;
    deadline.tv_sec += time_t(timeout / 1000000000LL + ns / 1000000000LL);
    deadline.tv_nsec = long(ns % 1000000000LL);
    for (;;) {
        if (sem_timedwait(&p->previewSignal.sem, &deadline) == 0) return true;
        if (errno != EINTR) return false; // a wait interrupted by a signal is repeated
    }
}

// The frame cut to even sizes and scaled to fit the bounds with its aspect kept, in BGRA.
bool ConvertPreview(const ZelVideoFrame *current, ZelUint32 maxWidth, ZelUint32 maxHeight, ZelVideoFrame *out, ZelAllocator *allocator)
{
    const ZelVideoFrameImpl *impl = ZelVideoFrameGetImpl(current);
    ZelVideoFrameTransform transform;
    ZelVideoFrameTransformConstructDefault(&transform);
    (void)ZelVideoFrameTransformSetFromProperties(current, &transform);
    if ((impl->width | impl->height) & 1u) {
        transform.cropWidth = impl->width & ~1u;
        transform.cropHeight = impl->height & ~1u;
        transform.cropLeft = transform.cropTop = 0;
    }
    ZelRect fit{0, 0, ZelInt(maxWidth > 0x7FFFFFFFu ? 0x7FFFFFFFu : maxWidth), ZelInt(maxHeight > 0x7FFFFFFFu ? 0x7FFFFFFFu : maxHeight)};
    ZelRectFitAspect(&fit, impl->width, impl->height, true);
    transform.scaleWidth = ZelUint32(fit.right - fit.left) & ~1u;
    transform.scaleHeight = ZelUint32(fit.bottom - fit.top) & ~1u;
    ZelMediaFormat bgra;
    ZelMediaFormatConstructFromString(&bgra, "BGRA");
    ZelVideoFrame converted;
    const bool ok = transform.scaleWidth != 0 && transform.scaleHeight != 0 &&
                    ZelVideoFrameConvert(&converted, &bgra, &transform, current, allocator) != nullptr;
    ZelVideoFrameTransformDestruct(&transform);
    if (!ok) return false;
    (void)ZelVideoFrameAssign(out, &converted);
    ZelVideoFrameDestruct(&converted);
    return true;
}

} // namespace

ZEL_VECTOR_DEFINE(TesmoLocalMonitor, tesmo::HandleTraits, "TesmoClient/TesmoLocalMonitor")
ZEL_LIST_DEFINE(TesmoLocalMonitor, tesmo::HandleTraits, "TesmoClient/TesmoLocalMonitor")

TesmoLocalMonitor *TesmoLocalMonitorConstruct(TesmoLocalMonitor *monitor, const ZelSharedPtr *endpoint, const ZelScreen *screen,
                                              ZelAllocator *allocator)
{
    return tesmo::ConstructObject<TesmoLocalMonitorImpl, DestructMonitor>(
        monitor, allocator, [&](TesmoLocalMonitorImpl *p, const ZelSharedPtr *h) {
            p->allocator = h->allocator;
            int built = 0;
            const auto undo = [p, &built]() {
                if (built >= 7) TesmoShareCoreDestruct(&p->share);
                if (built >= 6) ZelMutexDestruct(&p->capturerLock);
                if (built >= 5) ZelSemaphoreDestruct(&p->previewSignal);
                if (built >= 4) ZelDesktopCapturerDestruct(&p->capturer);
                if (built >= 3) ZelScreenDestruct(&p->screen);
                if (built >= 2) ZelStringDestruct(&p->id);
                if (built >= 1) ZelStringDestruct(&p->name);
                if (built >= 1) {
                    ZelWeakPtrRelease(&p->endpoint, "TesmoLocalMonitorConstruct");
                    tesmo::WeakSelfRelease(&p->self, "TesmoLocalMonitorConstruct");
                }
                return false;
            };
            tesmo::MakeWeakSelf(&p->self, h);
            if (endpoint != nullptr && endpoint->object != nullptr)
                ZelWeakPtrConstructFromShared(&p->endpoint, endpoint);
            else
                ZelSharedPtrConstructEmpty(&p->endpoint);
            if (ZelStringConstructCopy(&p->name, &screen->name) == nullptr) {
                ZelWeakPtrRelease(&p->endpoint, "TesmoLocalMonitorConstruct");
                tesmo::WeakSelfRelease(&p->self, "TesmoLocalMonitorConstruct");
                return false;
            }
            built = 1;
            if (ZelStringConstructCopy(&p->id, &screen->id) == nullptr) return undo();
            built = 2;
            p->userData = nullptr;
            p->selected = 0;
            p->previewReceived = 0;
            p->previewTimeout = kPreviewTimeout;
            if (ZelScreenConstructCopy(&p->screen, screen) == nullptr) return undo();
            built = 3;
            if (ZelDesktopCapturerConstruct(&p->capturer, &p->screen, p->allocator) == nullptr) return undo();
            built = 4;
            p->screenAvailable = 1;
            if (ZelSemaphoreConstruct(&p->previewSignal, 0) == nullptr) return undo();
            built = 5;
            if (ZelMutexConstruct(&p->capturerLock, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return undo();
            built = 6;
            if (!TesmoShareCoreConstruct(&p->share, &kMonitorKind, &p->self, &p->endpoint, &p->capturerLock, p->allocator)) return undo();
            built = 7;
            p->share.setterText = &p->name;
            p->share.reconfigText = &p->id;
            p->share.rendererText = &p->name;
            p->constructed = 1;
            ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoLocalMonitorConstruct %s", C(&p->name));
            return true;
        });
}

const ZelString *TesmoLocalMonitorGetName(const TesmoLocalMonitor *monitor) { return &P(monitor)->name; }
const ZelString *TesmoLocalMonitorGetId(const TesmoLocalMonitor *monitor) { return &P(monitor)->id; }
void TesmoLocalMonitorSetUserData(TesmoLocalMonitor *monitor, void *userData) { P(monitor)->userData = userData; }
void *TesmoLocalMonitorGetUserData(const TesmoLocalMonitor *monitor) { return P(monitor)->userData; }
const ZelScreen *TesmoLocalMonitorGetScreen(const TesmoLocalMonitor *monitor) { return &P(monitor)->screen; }
void TesmoLocalMonitorSetSelected(const TesmoLocalMonitor *monitor, ZelBool selected)
{
    __atomic_store_n(&P(monitor)->selected, selected ? 1 : 0, __ATOMIC_RELAXED);
}

ZelBool TesmoLocalMonitorSetCaptureInterval(const TesmoLocalMonitor *monitor, ZelInt64 frameInterval)
{
    __atomic_store_n(&P(monitor)->share.captureInterval, frameInterval, __ATOMIC_RELAXED);
    return true;
}

ZelBool TesmoLocalMonitorIsScreen(const TesmoLocalMonitor *monitor, const ZelScreen *screen)
{
    TesmoLocalMonitorImpl *p = P(monitor);
    tesmo::Locked lock(&p->capturerLock);
    return screen != nullptr && p->screenAvailable && ZelStringEqual(&p->id, &screen->id);
}

ZelBool TesmoLocalMonitorDisableIfScreen(const TesmoLocalMonitor *monitor, const ZelScreen *screen)
{
    TesmoLocalMonitorImpl *p = P(monitor);
    tesmo::Locked lock(&p->capturerLock);
    if (screen == nullptr || !p->screenAvailable || !ZelStringEqual(&p->id, &screen->id)) return false;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoLocalMonitorDisableIfScreen %s", C(&p->name));
    if (p->share.started) ZelDesktopCapturerStop(&p->capturer);
    p->screenAvailable = 0;
    return true;
}

void TesmoLocalMonitorPrecludeWindow(const TesmoLocalMonitor *monitor, const TesmoLocalWindowShare *windowShare)
{
    if (windowShare == nullptr || ZelSharedPtrIsEmpty(windowShare)) return;
    // The capturer keeps 32-bit window numbers, as the platform's screen capture names windows.
    (void)ZelDesktopCapturerPrecludeWindow(&P(monitor)->capturer, ZelUint32(*TesmoLocalWindowShareGetWindowId(windowShare)));
}

ZelBool TesmoLocalMonitorAddToRemoteRenderer(const TesmoLocalMonitor *monitor, const TesmoRemoteRenderer *renderer)
{
    return TesmoShareAddToRemoteRenderer(&P(monitor)->share, monitor, renderer);
}
ZelBool TesmoLocalMonitorRemoveFromRemoteRenderer(const TesmoLocalMonitor *monitor, const TesmoRemoteRenderer *renderer)
{
    return TesmoShareRemoveFromRemoteRenderer(&P(monitor)->share, monitor, renderer);
}
ZelUintPtr TesmoLocalMonitorAddToLocalRenderer(const TesmoLocalMonitor *monitor, const TesmoLocalRenderer *renderer)
{
    return TesmoShareAddToLocalRenderer(&P(monitor)->share, monitor, renderer);
}
ZelBool TesmoLocalMonitorRemoveFromLocalRenderer(const TesmoLocalMonitor *monitor, const TesmoLocalRenderer *renderer)
{
    return TesmoShareRemoveFromLocalRenderer(&P(monitor)->share, monitor, renderer);
}

ZelBool TesmoLocalMonitorSetBoundsConstraints(const TesmoLocalMonitor *monitor, ZelInt64 maxFrameInterval, ZelInt64 minFrameInterval,
                                              ZelUint32 maxWidth, ZelUint32 minWidth, ZelUint32 maxHeight, ZelUint32 minHeight)
{
    return TesmoShareSetBoundsConstraints(&P(monitor)->share, monitor, maxFrameInterval, minFrameInterval, maxWidth, minWidth, maxHeight,
                                          minHeight);
}
ZelBool TesmoLocalMonitorSetDiscrerteConstraints(const TesmoLocalMonitor *monitor, ZelInt64 maxFrameInterval, ZelInt64 minFrameInterval,
                                                 ZelUint32 width, ZelUint32 height, float scaleFactor)
{
    return TesmoShareSetDiscreteConstraints(&P(monitor)->share, monitor, maxFrameInterval, minFrameInterval, width, height, scaleFactor);
}
void TesmoLocalMonitorClearConstraints(const TesmoLocalMonitor *monitor) { TesmoShareClearConstraints(&P(monitor)->share, monitor); }
ZelBool TesmoLocalMonitorReconfigureAsync(const TesmoLocalMonitor *monitor) { return TesmoShareReconfigureAsync(&P(monitor)->share, monitor); }

void TesmoLocalMonitorReconfigure(ZelProperties *properties)
{
    ZelSharedPtr *handle = properties != nullptr ? ZelPropertiesGetSharedPtrCStr(properties, "pointer") : nullptr;
    if (handle == nullptr || handle->object == nullptr) {
        ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "TesmoLocalMonitorReconfigure TesmoLocalMonitor is invalid");
        return;
    }
    ZelSharedPtr monitor;
    ZelSharedPtrConstructCopy(&monitor, handle);
    TesmoShareReconfigure(&P(&monitor)->share);
    ZelSharedPtrDestruct(&monitor);
}

void TesmoLocalMonitorCallbackFromZelDesktopCapturer(ZelDesktopCapturer *, ZelVideoFrame *frame, void *data)
{
    ZelSharedPtr monitor;
    if (data == nullptr || ZelWeakPtrLock(static_cast<const ZelSharedPtr *>(data), &monitor) == nullptr) return;
    TesmoLocalMonitorImpl *p = P(&monitor);
    TesmoShareNoteFrameSize(&p->share, &monitor, frame);
    TesmoShareSetCurrentFrame(&p->share, frame);
    TesmoShareDeliver(&p->share, frame);
    ZelSharedPtrDestruct(&monitor);
}

void TesmoLocalMonitorPreviewFrameCallback_(ZelDesktopCapturer *, ZelVideoFrame *frame, void *data)
{
    ZelSharedPtr monitor;
    if (data == nullptr || ZelWeakPtrLock(static_cast<const ZelSharedPtr *>(data), &monitor) == nullptr) return;
    TesmoLocalMonitorImpl *p = P(&monitor);
    // Only the first frame after the start counts.
    if (__atomic_exchange_n(&p->previewReceived, 1, __ATOMIC_ACQ_REL) == 0) {
        TesmoShareSetCurrentFrame(&p->share, frame);
        ZelSemaphoreRelease_(&p->previewSignal);
    }
    ZelSharedPtrDestruct(&monitor);
}

void TesmoLocalMonitorSetPreviewTimeout_(const TesmoLocalMonitor *monitor, ZelInt64 timeout)
{
    __atomic_store_n(&P(monitor)->previewTimeout, timeout, __ATOMIC_RELAXED);
}

TesmoShareCore *TesmoLocalMonitorGetShareCore_(const TesmoLocalMonitor *monitor) { return &P(monitor)->share; }

TesmoLocalMonitorState TesmoLocalMonitorGetPreviewFrame(const TesmoLocalMonitor *monitor, ZelUint32 maxWidth, ZelUint32 maxHeight,
                                                        ZelVideoFrame *out)
{
    TesmoLocalMonitorImpl *p = P(monitor);
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoLocalMonitorGetPreviewFrame %s", C(&p->name));
    {
        tesmo::Locked lock(&p->capturerLock);
        if (!p->screenAvailable) return TESMO_LOCALMONITORSTATE_MiscError;
        if (!p->share.started) {
            __atomic_store_n(&p->previewReceived, 0, __ATOMIC_RELEASE);
            while (sem_trywait(&p->previewSignal.sem) == 0) {
                // A post of an earlier preview that timed out just before its frame came.
            }
            if (!ZelDesktopCapturerStart(&p->capturer, 1, __atomic_load_n(&p->share.captureInterval, __ATOMIC_RELAXED),
                                         TesmoLocalMonitorPreviewFrameCallback_, &p->self.core))
                return TESMO_LOCALMONITORSTATE_MiscError;
            // Bounded: a capturer that starts without delivering (as some platforms' do) must
            // not hold the caller and every reconfiguration of the monitor.
            const bool received = WaitForPreview(p, __atomic_load_n(&p->previewTimeout, __ATOMIC_RELAXED));
            ZelDesktopCapturerStop(&p->capturer);
            if (!received) {
                ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "TesmoLocalMonitorGetPreviewFrame %s no frame from the capturer", C(&p->name));
                return TESMO_LOCALMONITORSTATE_MiscError;
            }
        }
    }
    tesmo::Locked lock(&p->share.frameLock);
    const ZelVideoFrameImpl *impl = ZelVideoFrameGetImpl(&p->share.currentFrame);
    if (impl == nullptr || impl->width == 0 || impl->height == 0) return TESMO_LOCALMONITORSTATE_Ok;
    return ConvertPreview(&p->share.currentFrame, maxWidth, maxHeight, out, p->allocator) ? TESMO_LOCALMONITORSTATE_Ok
                                                                                          : TESMO_LOCALMONITORSTATE_MiscError;
}

TesmoLocalMonitorState TesmoLocalMonitorGetPreviewFrameDataUri(const TesmoLocalMonitor *monitor, ZelUint32 maxWidth, ZelUint32 maxHeight,
                                                               ZelString *dataUri)
{
    TesmoLocalMonitorImpl *p = P(monitor);
    ZelVideoFrame frame;
    if (ZelVideoFrameConstructDefault(&frame, p->allocator) == nullptr) return TESMO_LOCALMONITORSTATE_MiscError;
    TesmoLocalMonitorState state = TesmoLocalMonitorGetPreviewFrame(monitor, maxWidth, maxHeight, &frame);
    if (state == TESMO_LOCALMONITORSTATE_Ok && !TesmoShareEncodePreview(&p->share, &frame, dataUri)) state = TESMO_LOCALMONITORSTATE_MiscError;
    ZelVideoFrameDestruct(&frame);
    return state;
}

ZelBool TesmoLocalMonitorGetPreviewFrameDataUriAsync(const TesmoLocalMonitor *monitor, ZelUint32 maxWidth, ZelUint32 maxHeight,
                                                     TesmoLocalMonitorOnPreviewDataUriComplete onComplete)
{
    TesmoLocalMonitorImpl *p = P(monitor);
    return TesmoShareQueuePreviewTask(&p->endpoint, p->allocator, monitor, TesmoLocalMonitorPreviewDataUriCallback, maxWidth, maxHeight,
                                      reinterpret_cast<void *>(onComplete));
}

void TesmoLocalMonitorPreviewDataUriCallback(ZelProperties *properties)
{
    ZelSharedPtr *handle = nullptr;
    ZelUint32 maxWidth = 0, maxHeight = 0;
    void *onComplete = nullptr;
    if (!TesmoShareReadPreviewTask(properties, &handle, &maxWidth, &maxHeight, &onComplete)) {
        ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "TesmoLocalMonitorOnPreviewDataUriComplete has invalid parameters");
        return;
    }
    ZelSharedPtr monitor;
    ZelSharedPtrConstructCopy(&monitor, handle);
    ZelString text;
    ZelStringConstructDefault(&text, P(&monitor)->allocator);
    const TesmoLocalMonitorState state = TesmoLocalMonitorGetPreviewFrameDataUri(&monitor, maxWidth, maxHeight, &text);
    reinterpret_cast<TesmoLocalMonitorOnPreviewDataUriComplete>(onComplete)(&monitor, &text, state);
    ZelStringDestruct(&text);
    ZelSharedPtrDestruct(&monitor);
}

ZelBool TesmoLocalMonitorGetStats(const TesmoLocalMonitor *monitor, TesmoLocalVideoSourceStats *stats)
{
    TesmoLocalMonitorImpl *p = P(monitor);
    {
        tesmo::Locked lock(&p->capturerLock);
        if (!p->screenAvailable || !p->share.started) return false;
        (void)ZelStringAssign(&stats->name, &p->name);
        (void)ZelStringAssign(&stats->id, &p->id);
        stats->width = __atomic_load_n(&p->share.lastWidth, __ATOMIC_RELAXED);
        stats->height = __atomic_load_n(&p->share.lastHeight, __ATOMIC_RELAXED);
        stats->frameIntervalSet = ZelUint64(__atomic_load_n(&p->share.captureInterval, __ATOMIC_RELAXED));
        stats->totalFrames = __atomic_load_n(&p->share.frameCount, __ATOMIC_RELAXED);
    }
    TesmoShareFillStreamStats(&p->share, stats);
    return true;
}
