/*
 * Presents one window of the platform as a source that can be shared, by joining a window capturer
 * it does not own to an embedded share core that handles renderers, constraints and delivery. The
 * core reaches the capturer through a table of functions, while captured frames come back through
 * a callback that holds only a weak reference to the record. Each frame may replace the last kept
 * image, may raise a suspend or resume event on the endpoint, and leads to that kept image going
 * to the sinks. windowAvailable is set once at construction and cleared for good when the window
 * goes; the id, the last title and the last image stay readable after that. Previews and icons are
 * fetched on demand, either directly or as tasks queued on the endpoint that end in a completion
 * call.
 */
#include "TesmoClient/TesmoLocalWindowShare.h"

#include <cinttypes>

#include "Os/ZelLog.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "TesmoClient/Internal/TesmoEndpointDeviceEvents.h"
#include "TesmoClient/Internal/TesmoLocalWindowShareInternal.h"
#include "TesmoClient/Internal/TesmoPreviewFrame.h"
#include "TesmoClient/Internal/TesmoVideoCapabilityInternal.h"
#include "Utils/ZelListImpl.h"
#include "Utils/ZelVectorImpl.h"

namespace {

constexpr char kFile[] = "TesmoClient/TesmoLocalWindowShare";

TesmoLocalWindowShareImpl *P(const TesmoLocalWindowShare *w) { return static_cast<TesmoLocalWindowShareImpl *>(w->object); }
// Gets from the core back to the record around it by subtracting the member's offset: with share
// at offset 200, a core at address 1200 belongs to a record at 1000. This holds only for a core
// that is the share member of a TesmoLocalWindowShareImpl, so it must not be given one that stands
// alone.
TesmoLocalWindowShareImpl *Of(TesmoShareCore *c)
{
    return reinterpret_cast<TesmoLocalWindowShareImpl *>(reinterpret_cast<char *>(c) - offsetof(TesmoLocalWindowShareImpl, share));
}
const char *C(const ZelString *s) { return ZelStringCStr(s); }

bool Available(TesmoShareCore *c) { return Of(c)->windowAvailable != 0; }
bool Start(TesmoShareCore *c, ZelInt64 interval)
{
    TesmoLocalWindowShareImpl *p = Of(c);
    // The callback's data is the record's weak reference to itself, not the record. The callback
    // must lock it first, so a running capture does not keep the share alive.
    return ZelWindowCapturerStart(p->capturer, 0, interval, TesmoLocalWindowShareCallbackFromZelWindowCapturer, &p->self.core);
}
void Stop(TesmoShareCore *c) { ZelWindowCapturerStop(Of(c)->capturer); }
void SourceSize(TesmoShareCore *c, ZelUint32 *width, ZelUint32 *height)
{
    TesmoLocalWindowShareImpl *p = Of(c);
    *width = *height = 0;
    // A window that is gone or whose rectangle can't be read leaves both sizes at 0. The
    // subtraction is done in 64 bits because coordinates may be negative and far apart: left -1920
    // and right -640 give 1280, and even the widest 32-bit span, 4294967295, still fits the
    // result. An empty or reversed rectangle gives 0 for that side.
    ZelCaptureRect r{};
    if (!p->windowAvailable || !ZelWindowCapturerGetWindowRect(p->capturer, &r)) return;
    *width = r.right > r.left ? ZelUint32(ZelInt64(r.right) - r.left) : 0;
    *height = r.bottom > r.top ? ZelUint32(ZelInt64(r.bottom) - r.top) : 0;
}
TesmoDevice *MakeDevice(TesmoDevice *device, const ZelSharedPtr *share, ZelAllocator *allocator)
{
    return TesmoDeviceConstructFromLocalWindowShare(device, share, allocator);
}

// The core calls back into this file through this table, so each function taking a TesmoShareCore
// relies on Of() to find its record. The entries are positional and must keep the order of
// TesmoShareKind's members.
const TesmoShareKind kWindowShareKind = {"TesmoLocalWindowShare", TESMO_ENDPOINT_LOCAL_WindowShare, TesmoLocalWindowShareReconfigure, true,
                                         MakeDevice, Available, Start, Stop, SourceSize};

TesmoLocalWindowShareState MapWindowState(ZelInt32 state)
{
    switch (state) {
    case ZEL_WINDOWCAPTURER_WINDOW_NotVisible: return TESMO_LOCALWINDOWSHARESTATE_NotVisible;
    case ZEL_WINDOWCAPTURER_WINDOW_Visible: return TESMO_LOCALWINDOWSHARESTATE_Ok;
    case ZEL_WINDOWCAPTURER_WINDOW_Minimized: return TESMO_LOCALWINDOWSHARESTATE_Minimized;
    case ZEL_WINDOWCAPTURER_WINDOW_Closed: return TESMO_LOCALWINDOWSHARESTATE_Closed;
    default: return TESMO_LOCALWINDOWSHARESTATE_MiscError; // no state the platform names: not shown
    }
}

// Reads the title again (window lock held); false (the last title kept) once the window is gone.
void ReadName(TesmoLocalWindowShareImpl *p)
{
    const ZelString *title = p->windowAvailable ? ZelWindowCapturerGetName(p->capturer) : nullptr;
    // An empty title and a failed assignment count as no title too. In those cases nameSet drops
    // to 0.
    const bool set = title != nullptr && ZelStringLength(title) != 0 && ZelStringAssign(&p->name, title) != nullptr;
    p->nameSet = set ? 1 : 0;
}

void DestructWindowShare(TesmoLocalWindowShareImpl *p)
{
    // A record that failed part way has already given up its parts through undo in the
    // constructor, so there is nothing left to release here.
    if (!p->constructed) return;
    ZEL_LOG_DEBUG(tesmoClientLogCategory, kFile, "TesmoLocalWindowShareDestruct %s", C(&p->id));
    {
        tesmo::Locked lock(&p->windowLock);
        // The capturer is the manager's, but a capture still running would call back into this
        // record's weak reference once it is freed: it stops here while the window is there
        // (after its removal the manager has ended the capture with the capturer).
        if (p->windowAvailable && p->share.started) ZelWindowCapturerStop(p->capturer);
        // From here Available answers false and SourceSize gives 0 by 0, so neither leads the
        // core's teardown back to the capturer.
        p->windowAvailable = 0;
    }
    // The core was built with the addresses of self, endpoint, windowLock and two of the strings,
    // so it goes first, while all of them are still valid. The rest follows in reverse order of
    // construction.
    TesmoShareCoreDestruct(&p->share);
    ZelMutexDestruct(&p->windowLock);
    p->userData = nullptr;
    ZelStringDestruct(&p->applicationName);
    ZelStringDestruct(&p->name);
    ZelStringDestruct(&p->id);
    ZelWeakPtrRelease(&p->endpoint, "TesmoLocalWindowShareImplDestruct");
    tesmo::WeakSelfRelease(&p->self, "TesmoLocalWindowShareImplDestruct");
}

} // namespace

ZEL_VECTOR_DEFINE(TesmoLocalWindowShare, tesmo::HandleTraits, "TesmoClient/TesmoLocalWindowShare")
ZEL_LIST_DEFINE(TesmoLocalWindowShare, tesmo::HandleTraits, "TesmoClient/TesmoLocalWindowShare")

TesmoLocalWindowShare *TesmoLocalWindowShareConstruct(TesmoLocalWindowShare *windowShare, const ZelSharedPtr *endpoint,
                                                      ZelWindowCapturer *capturer, ZelAllocator *allocator)
{
    // The lambda fills the record and reports success. Each failure after the two weak references
    // are set leaves through undo, which returns false.
    return tesmo::ConstructObject<TesmoLocalWindowShareImpl, DestructWindowShare>(
        windowShare, allocator, [&](TesmoLocalWindowShareImpl *p, const ZelSharedPtr *h) {
            p->allocator = h->allocator;
            tesmo::MakeWeakSelf(&p->self, h);
            // The endpoint is held weakly, so a share does not keep its endpoint alive. Without an
            // endpoint the member becomes an empty pointer, which lets the release in undo and in
            // the destructor run without a special case.
            if (endpoint != nullptr && endpoint->object != nullptr)
                ZelWeakPtrConstructFromShared(&p->endpoint, endpoint);
            else
                ZelSharedPtrConstructEmpty(&p->endpoint);
            int built = 0;
            // Releases just what exists so far, newest first. built counts the finished steps: if
            // the mutex fails, built is 3, so the two names and the id are destructed but neither
            // the lock nor the core is touched. A new member that needs destructing must get its
            // own step here, in the assignments to built and in DestructWindowShare.
            const auto undo = [p, &built]() {
                if (built >= 5) TesmoShareCoreDestruct(&p->share);
                if (built >= 4) ZelMutexDestruct(&p->windowLock);
                if (built >= 3) ZelStringDestruct(&p->applicationName);
                if (built >= 2) ZelStringDestruct(&p->name);
                if (built >= 1) ZelStringDestruct(&p->id);
                ZelWeakPtrRelease(&p->endpoint, "TesmoLocalWindowShareConstruct");
                tesmo::WeakSelfRelease(&p->self, "TesmoLocalWindowShareConstruct");
                return false;
            };
            p->windowId = *ZelWindowCapturerGetWindowId(capturer);
            // A 32-bit platform id reads as signed, as the platform's own texts show it.
            const bool narrow = p->windowId <= 0xFFFFFFFFull;
            // The id text depends on the width of the value: 0xFFFFFFFE is narrow and prints as
            // -2, while 0x100000000 takes the 64-bit form and prints as 4294967296.
            const ZelString *made =
                narrow ? ZelStringConstructFormatted(&p->id, p->allocator, "%d", int(ZelInt32(ZelUint32(p->windowId))))
                       : ZelStringConstructFormatted(&p->id, p->allocator, "%" PRId64, int64_t(p->windowId));
            if (made == nullptr) return undo();
            built = 1;
            ZelStringConstructDefault(&p->name, p->allocator);
            built = 2;
            // ReadName looks at both capturer and windowAvailable, so they are set before it is
            // called. It runs without windowLock here, because the lock is not built until later.
            p->capturer = capturer;
            p->windowAvailable = 1;
            ReadName(p);
            ZelStringConstructDefault(&p->applicationName, p->allocator);
            built = 3;
            p->applicationNameSet = ZelWindowCapturerGetApplicationName(capturer, &p->applicationName) != nullptr ? 1 : 0;
            // Replaces whatever a failed read left behind, so the getter gives empty text while
            // applicationNameSet is 0.
            if (!p->applicationNameSet) (void)ZelStringAssignCStr(&p->applicationName, "");
            p->processId = ZelWindowCapturerGetProcessId(capturer);
            p->userData = nullptr;
            p->selected = 0;
            p->flag1 = p->flag2 = 1;
            // Starting at Ok means that a first frame from a visible window is no change and
            // raises no event, while a first frame from a minimised one raises a suspend.
            p->lastWindowState = TESMO_LOCALWINDOWSHARESTATE_Ok;
            // The lock must be recursive: TesmoLocalWindowShareDisable holds it while calling
            // TesmoLocalWindowShareDisableIfWindowCapturer, which takes it again.
            if (ZelMutexConstruct(&p->windowLock, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return undo();
            built = 4;
            if (!TesmoShareCoreConstruct(&p->share, &kWindowShareKind, &p->self, &p->endpoint, &p->windowLock, p->allocator)) return undo();
            built = 5;
            // The core is given the addresses of the record's own strings, so they must outlive
            // it. Both teardown paths destruct the core before the strings for this reason.
            p->share.setterText = &p->applicationName;
            p->share.reconfigText = &p->id;
            p->share.rendererText = &p->id;
            // Set last, so the destructor does its work only on a record that was built to the
            // end.
            p->constructed = 1;
            ZEL_LOG_DEBUG(tesmoClientLogCategory, kFile, "TesmoLocalWindowShareConstruct %s", C(&p->id));
            return true;
        });
}

const ZelString *TesmoLocalWindowShareGetId(const TesmoLocalWindowShare *windowShare) { return &P(windowShare)->id; }

// Asks the capturer for the title at each call while the window is there, so a renamed window
// shows its new title. The result points at the record's own string, which a later call rewrites;
// copy the text to keep it.
const ZelString *TesmoLocalWindowShareGetName(const TesmoLocalWindowShare *windowShare)
{
    TesmoLocalWindowShareImpl *p = P(windowShare);
    tesmo::Locked lock(&p->windowLock);
    ReadName(p);
    return &p->name;
}

// Reports how the latest ReadName went and does not read the title itself. Call
// TesmoLocalWindowShareGetName first for an answer about the present title.
ZelBool TesmoLocalWindowShareIsNameSet(const TesmoLocalWindowShare *windowShare)
{
    TesmoLocalWindowShareImpl *p = P(windowShare);
    tesmo::Locked lock(&p->windowLock);
    return p->nameSet != 0;
}

const ZelString *TesmoLocalWindowShareGetApplicationName(const TesmoLocalWindowShare *windowShare) { return &P(windowShare)->applicationName; }
ZelBool TesmoLocalWindowShareIsApplicationNameSet(const TesmoLocalWindowShare *windowShare) { return P(windowShare)->applicationNameSet != 0; }
const ZelUint64 *TesmoLocalWindowShareGetWindowId(const TesmoLocalWindowShare *windowShare) { return &P(windowShare)->windowId; }
ZelUint32 TesmoLocalWindowShareGetProcessId(const TesmoLocalWindowShare *windowShare) { return P(windowShare)->processId; }
void TesmoLocalWindowShareSetUserData(TesmoLocalWindowShare *windowShare, void *userData) { P(windowShare)->userData = userData; }
void *TesmoLocalWindowShareGetUserData(const TesmoLocalWindowShare *windowShare) { return P(windowShare)->userData; }
void TesmoLocalWindowShareSetSelected(const TesmoLocalWindowShare *windowShare, ZelBool selected)
{
    __atomic_store_n(&P(windowShare)->selected, selected ? 1 : 0, __ATOMIC_RELAXED);
}
TesmoShareCore *TesmoLocalWindowShareGetShareCore_(const TesmoLocalWindowShare *windowShare) { return &P(windowShare)->share; }

ZelBool TesmoLocalWindowShareSetCapability(const TesmoLocalWindowShare *windowShare, ZelInt64 frameInterval, ZelBool flag1, ZelBool flag2)
{
    TesmoLocalWindowShareImpl *p = P(windowShare);
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoLocalWindowShareSetCapability %s", C(&p->id));
    // Only stores the values; a capture already running is not restarted here. The flags take
    // effect at the next TesmoLocalWindowShareGetPreviewFrame, and the interval is also what
    // TesmoLocalWindowShareGetStats reports. The three stores are separate and relaxed, so a
    // reader in between can see the new interval with the old flags.
    __atomic_store_n(&p->share.captureInterval, frameInterval, __ATOMIC_RELAXED);
    __atomic_store_n(&p->flag1, flag1 ? 1 : 0, __ATOMIC_RELAXED);
    __atomic_store_n(&p->flag2, flag2 ? 1 : 0, __ATOMIC_RELAXED);
    return true;
}

// Turns false once the share is disabled, even for the capturer it was built with, because the
// kept pointer may by then refer to a capturer that is gone.
ZelBool TesmoLocalWindowShareIsWindowCapturer(const TesmoLocalWindowShare *windowShare, const ZelWindowCapturer *capturer)
{
    TesmoLocalWindowShareImpl *p = P(windowShare);
    tesmo::Locked lock(&p->windowLock);
    return p->windowAvailable && p->capturer == capturer;
}

// Cuts the share off from its window if it is built on this capturer, and returns true only for
// the call that did so. A second call with the same capturer finds windowAvailable cleared and
// returns false.
ZelBool TesmoLocalWindowShareDisableIfWindowCapturer(const TesmoLocalWindowShare *windowShare, const ZelWindowCapturer *capturer)
{
    TesmoLocalWindowShareImpl *p = P(windowShare);
    tesmo::Locked lock(&p->windowLock);
    if (!p->windowAvailable || p->capturer != capturer) return false;
    // The last chance to fetch the title: once windowAvailable is 0, ReadName no longer asks the
    // capturer and the text stored here is what remains.
    ReadName(p);
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoLocalWindowShareDisableIfWindowCapturer %s", C(&p->name));
    // Previews, icons and titles call the capturer with windowLock held and windowAvailable
    // checked. Clearing it under the same lock therefore waits for such a call on another thread
    // to finish and lets no new one begin.
    p->windowAvailable = 0;
    return true;
}

ZelBool TesmoLocalWindowShareDisable(const TesmoLocalWindowShare *windowShare)
{
    TesmoLocalWindowShareImpl *p = P(windowShare);
    tesmo::Locked lock(&p->windowLock);
    if (p->windowAvailable) (void)TesmoLocalWindowShareDisableIfWindowCapturer(windowShare, p->capturer);
    return false;
}

// This and the forwarding functions after it find the core inside the record and pass the handle
// along with it, so the core can refer to the share as its callers know it.
ZelBool TesmoLocalWindowShareAddToRemoteRenderer(const TesmoLocalWindowShare *windowShare, const TesmoRemoteRenderer *renderer)
{
    return TesmoShareAddToRemoteRenderer(&P(windowShare)->share, windowShare, renderer);
}
ZelBool TesmoLocalWindowShareRemoveFromRemoteRenderer(const TesmoLocalWindowShare *windowShare, const TesmoRemoteRenderer *renderer)
{
    return TesmoShareRemoveFromRemoteRenderer(&P(windowShare)->share, windowShare, renderer);
}
ZelUintPtr TesmoLocalWindowShareAddToLocalRenderer(const TesmoLocalWindowShare *windowShare, const TesmoLocalRenderer *renderer)
{
    return TesmoShareAddToLocalRenderer(&P(windowShare)->share, windowShare, renderer);
}
ZelBool TesmoLocalWindowShareRemoveFromLocalRenderer(const TesmoLocalWindowShare *windowShare, const TesmoLocalRenderer *renderer)
{
    return TesmoShareRemoveFromLocalRenderer(&P(windowShare)->share, windowShare, renderer);
}
ZelBool TesmoLocalWindowShareSetBoundsConstraints(const TesmoLocalWindowShare *windowShare, ZelInt64 maxFrameInterval,
                                                  ZelInt64 minFrameInterval, ZelUint32 maxWidth, ZelUint32 minWidth, ZelUint32 maxHeight,
                                                  ZelUint32 minHeight)
{
    return TesmoShareSetBoundsConstraints(&P(windowShare)->share, windowShare, maxFrameInterval, minFrameInterval, maxWidth, minWidth,
                                          maxHeight, minHeight);
}
ZelBool TesmoLocalWindowShareSetDiscrerteConstraints(const TesmoLocalWindowShare *windowShare, ZelInt64 maxFrameInterval,
                                                     ZelInt64 minFrameInterval, ZelUint32 width, ZelUint32 height, float scaleFactor)
{
    return TesmoShareSetDiscreteConstraints(&P(windowShare)->share, windowShare, maxFrameInterval, minFrameInterval, width, height,
                                            scaleFactor);
}
void TesmoLocalWindowShareClearConstraints(const TesmoLocalWindowShare *windowShare)
{
    TesmoShareClearConstraints(&P(windowShare)->share, windowShare);
}
ZelBool TesmoLocalWindowShareReconfigureAsync(const TesmoLocalWindowShare *windowShare)
{
    return TesmoShareReconfigureAsync(&P(windowShare)->share, windowShare);
}

// The task form of a reconfigure, named in kWindowShareKind. It expects the share's handle under
// the key "pointer" and does nothing but warn when the handle is missing or empty.
void TesmoLocalWindowShareReconfigure(ZelProperties *properties)
{
    ZelSharedPtr *handle = properties != nullptr ? ZelPropertiesGetSharedPtrCStr(properties, "pointer") : nullptr;
    if (handle == nullptr || handle->object == nullptr) {
        ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "TesmoLocalWindowShareReconfigure TesmoLocalWindowShare is invalid");
        return;
    }
    // Holds a reference of its own while the core works, so the record stays alive even if the
    // handle in the properties is let go meanwhile.
    ZelSharedPtr share;
    ZelSharedPtrConstructCopy(&share, handle);
    TesmoShareReconfigure(&P(&share)->share);
    ZelSharedPtrDestruct(&share);
}

void TesmoLocalWindowShareCallbackFromZelWindowCapturer(ZelWindowCapturer *, ZelInt32 windowState, const ZelCaptureRect *,
                                                        const ZelVideoFrame *frame, void *data)
{
    // Turns the weak reference into a strong one for the length of the call. If the last owner has
    // already let go, the lock fails and the frame is dropped without touching the record.
    ZelSharedPtr share;
    if (data == nullptr || ZelWeakPtrLock(static_cast<const ZelSharedPtr *>(data), &share) == nullptr) return;
    TesmoLocalWindowShareCallbackFrame(&share, MapWindowState(windowState), frame);
    ZelSharedPtrDestruct(&share);
}

void TesmoLocalWindowShareCallbackFrame(const TesmoLocalWindowShare *windowShare, TesmoLocalWindowShareState state, const ZelVideoFrame *frame)
{
    TesmoLocalWindowShareImpl *p = P(windowShare);
    // A hidden window's image is still the window; a minimised or closed one keeps the last.
    if (state == TESMO_LOCALWINDOWSHARESTATE_Ok || state == TESMO_LOCALWINDOWSHARESTATE_NotVisible) TesmoShareSetCurrentFrame(&p->share, frame);
    // The size is noted from the incoming frame in every state, including those whose image is not
    // kept.
    TesmoShareNoteFrameSize(&p->share, windowShare, frame);
    const TesmoLocalWindowShareState last = p->lastWindowState;
    // Only a step into or out of Ok is an event. Ok to Minimized sends Suspended, Minimized to
    // Closed sends nothing, and Closed to Ok sends Unsuspended. Ok to NotVisible counts as
    // suspended as well, although its images are still kept.
    if (state != last && (state == TESMO_LOCALWINDOWSHARESTATE_Ok || last == TESMO_LOCALWINDOWSHARESTATE_Ok)) {
        ZelSharedPtr endpoint;
        if (ZelWeakPtrLock(&p->endpoint, &endpoint) != nullptr) {
            ZelProperties properties;
            if (ZelPropertiesConstruct(&properties, p->allocator) != nullptr) {
                const ZelInt deviceState = state == TESMO_LOCALWINDOWSHARESTATE_Ok ? TESMO_DEVICESTATE_Unsuspended : TESMO_DEVICESTATE_Suspended;
                // Hands the event to the endpoint instead of raising it inside the capturer's
                // callback. TesmoLocalWindowShareStateUpdate reads these same two keys, so names
                // and types must match there. If either can't be stored, no task is queued.
                if (ZelPropertiesSetSharedPtrCStr(&properties, "pointer", windowShare, true) &&
                    ZelPropertiesSetIntCStr(&properties, "deviceState", deviceState, true))
                    (void)TesmoEndpointExecuteAsync(&endpoint, TesmoLocalWindowShareStateUpdate, &properties);
                ZelPropertiesDestruct(&properties);
            }
            ZelSharedPtrDestruct(&endpoint);
        }
    }
    p->lastWindowState = state;
    // The sinks get the current frame: while the window is minimised or closed, its last image.
    ZelVideoFrame current;
    {
        // The frame lock covers only the copy. Delivery works on that copy after the lock is
        // released, so slow sinks don't hold up a preview that needs currentFrame.
        tesmo::Locked lock(&p->share.frameLock);
        if (ZelVideoFrameConstructCopy(&current, &p->share.currentFrame) == nullptr) return;
    }
    const ZelVideoFrameImpl *impl = ZelVideoFrameGetImpl(&current);
    // Until a first usable image has come, the current frame has no size and nothing is delivered.
    if (impl != nullptr && impl->width != 0 && impl->height != 0) TesmoShareDeliver(&p->share, &current);
    ZelVideoFrameDestruct(&current);
}

// Runs as the endpoint task queued by TesmoLocalWindowShareCallbackFrame and passes the new device
// state on as a device manager event. Both values are required; without either there is only a
// warning.
void TesmoLocalWindowShareStateUpdate(ZelProperties *properties)
{
    ZelSharedPtr *handle = properties != nullptr ? ZelPropertiesGetSharedPtrCStr(properties, "pointer") : nullptr;
    ZelInt *state = properties != nullptr ? ZelPropertiesGetIntCStr(properties, "deviceState") : nullptr;
    if (handle == nullptr || handle->object == nullptr || state == nullptr) {
        ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "TesmoLocalWindowShareReconfigure TesmoLocalWindowShare is invalid");
        return;
    }
    ZelSharedPtr share;
    ZelSharedPtrConstructCopy(&share, handle);
    TesmoLocalWindowShareImpl *p = P(&share);
    TesmoEndpointDeviceManagerEvent_(&p->endpoint, &p->self.core, TESMO_ENDPOINT_LOCAL_WindowShare, TesmoDeviceState(*state));
    ZelSharedPtrDestruct(&share);
}

// The state and the image are separate answers. out is filled whenever a kept image exists, so a
// minimised window gives its last image with Minimized, and a removed one gives its last image
// with MiscError. Without a kept image out is left as it came.
TesmoLocalWindowShareState TesmoLocalWindowShareGetPreviewFrame(const TesmoLocalWindowShare *windowShare, ZelUint32 maxWidth,
                                                                ZelUint32 maxHeight, ZelVideoFrame *out)
{
    TesmoLocalWindowShareImpl *p = P(windowShare);
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoLocalWindowShareGetPreviewFrame %s", C(&p->id));
    TesmoLocalWindowShareState result = TESMO_LOCALWINDOWSHARESTATE_MiscError;
    ZelVideoFrame image;
    if (ZelVideoFrameConstructDefault(&image, p->allocator) == nullptr) return result;
    // flag1 becomes bit 0 and flag2 bit 1: both set give 3, flag2 alone gives 2. The window state
    // starts as Closed, so if the capturer leaves it alone the image does not count as usable.
    ZelWindowCapturerPreview preview{ZelUint32(__atomic_load_n(&p->flag1, __ATOMIC_RELAXED)) |
                                         ZelUint32(__atomic_load_n(&p->flag2, __ATOMIC_RELAXED)) << 1,
                                     ZEL_WINDOWCAPTURER_WINDOW_Closed, {}, &image};
    // Two results are told apart: asked stays false when the window is gone, which leaves
    // MiscError, while asked without captured means the capturer gave nothing, which is reported
    // as Minimized.
    bool asked = false, captured = false;
    {
        tesmo::Locked lock(&p->windowLock);
        if (p->windowAvailable) {
            asked = true;
            captured = ZelWindowCapturerGetPreviewFrame(p->capturer, &preview);
        }
    }
    // Taken only after windowLock has been released, so the two are not held together here. It
    // stays held to the return, covering both the storing and the scaling of currentFrame.
    tesmo::Locked lock(&p->share.frameLock);
    if (asked) {
        // These are the same two states whose images TesmoLocalWindowShareCallbackFrame keeps.
        // Since currentFrame is shared, an image stored here is also what the sinks get later
        // while the window is minimised.
        const bool usable = preview.windowState == ZEL_WINDOWCAPTURER_WINDOW_NotVisible || preview.windowState == ZEL_WINDOWCAPTURER_WINDOW_Visible;
        const ZelVideoFrameImpl *got = ZelVideoFrameGetImpl(&image);
        if (usable && got != nullptr && got->width != 0 && got->height != 0) (void)ZelVideoFrameAssign(&p->share.currentFrame, &image);
        if (!captured)
            result = TESMO_LOCALWINDOWSHARESTATE_Minimized;
        else if (usable)
            result = TESMO_LOCALWINDOWSHARESTATE_Ok;
        else if (preview.windowState == ZEL_WINDOWCAPTURER_WINDOW_Minimized)
            result = TESMO_LOCALWINDOWSHARESTATE_Minimized;
        else if (preview.windowState == ZEL_WINDOWCAPTURER_WINDOW_Closed)
            result = TESMO_LOCALWINDOWSHARESTATE_Closed;
    }
    ZelVideoFrameDestruct(&image);
    const ZelVideoFrameImpl *impl = ZelVideoFrameGetImpl(&p->share.currentFrame);
    if (impl != nullptr && impl->width != 0 && impl->height != 0) {
        ZelMediaFormat bgra;
        ZelMediaFormatConstructFromString(&bgra, "BGRA");
        // A failed resize overrides whatever state was found, so a caller that sees Ok with a kept
        // image can count on out being filled.
        if (!TesmoVideoFrameResizeFrame(&p->share.currentFrame, out, maxWidth, maxHeight, &bgra, true, p->allocator))
            return TESMO_LOCALWINDOWSHARESTATE_MiscError;
    }
    return result;
}

TesmoLocalWindowShareState TesmoLocalWindowShareGetPreviewFrameDataUri(const TesmoLocalWindowShare *windowShare, ZelUint32 maxWidth,
                                                                       ZelUint32 maxHeight, ZelString *dataUri)
{
    TesmoLocalWindowShareImpl *p = P(windowShare);
    ZelVideoFrame frame;
    if (ZelVideoFrameConstructDefault(&frame, p->allocator) == nullptr) return TESMO_LOCALWINDOWSHARESTATE_MiscError;
    // After the window is removed this returns MiscError even though frame may hold the last
    // image. The test below then skips the encoding, and dataUri is left untouched.
    TesmoLocalWindowShareState state = TesmoLocalWindowShareGetPreviewFrame(windowShare, maxWidth, maxHeight, &frame);
    const ZelVideoFrameImpl *impl = ZelVideoFrameGetImpl(&frame);
    // Any state with an image gives its text (a minimised window's last image among them).
    if (impl != nullptr && impl->width != 0 && impl->height != 0 && state != TESMO_LOCALWINDOWSHARESTATE_MiscError &&
        !TesmoShareEncodePreview(&p->share, &frame, dataUri))
        state = TESMO_LOCALWINDOWSHARESTATE_MiscError;
    ZelVideoFrameDestruct(&frame);
    return state;
}

ZelBool TesmoLocalWindowShareGetPreviewFrameDataUriAsync(const TesmoLocalWindowShare *windowShare, ZelUint32 maxWidth, ZelUint32 maxHeight,
                                                         TesmoLocalWindowShareOnPreviewDataUriComplete onComplete)
{
    TesmoLocalWindowShareImpl *p = P(windowShare);
    // The completion function travels as a plain pointer and is cast back in
    // TesmoLocalWindowSharePreviewDataUriCallback, so the function type must be the same in both
    // places.
    return TesmoShareQueuePreviewTask(&p->endpoint, p->allocator, windowShare, TesmoLocalWindowSharePreviewDataUriCallback, maxWidth,
                                      maxHeight, reinterpret_cast<void *>(onComplete));
}

void TesmoLocalWindowSharePreviewDataUriCallback(ZelProperties *properties)
{
    ZelSharedPtr *handle = nullptr;
    ZelUint32 maxWidth = 0, maxHeight = 0;
    void *onComplete = nullptr;
    // Without valid parameters there may be no function to call, so the task ends with a warning
    // and the requester hears nothing.
    if (!TesmoShareReadPreviewTask(properties, &handle, &maxWidth, &maxHeight, &onComplete)) {
        ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "TesmoLocalWindowShareOnPreviewDataUriComplete has invalid parameters");
        return;
    }
    ZelSharedPtr share;
    ZelSharedPtrConstructCopy(&share, handle);
    ZelString text;
    ZelStringConstructDefault(&text, P(&share)->allocator);
    const TesmoLocalWindowShareState state = TesmoLocalWindowShareGetPreviewFrameDataUri(&share, maxWidth, maxHeight, &text);
    // Called whatever the state is, so a failed preview is reported too. The handle and the text
    // are locals destructed right after; the receiver must copy what it wants to keep.
    reinterpret_cast<TesmoLocalWindowShareOnPreviewDataUriComplete>(onComplete)(&share, &text, state);
    ZelStringDestruct(&text);
    ZelSharedPtrDestruct(&share);
}

ZelBool TesmoLocalWindowShareGetApplicationIcons(const TesmoLocalWindowShare *windowShare, ZelUint32 maxWidth, ZelUint32 maxHeight,
                                                 ZelString *dataUri)
{
    TesmoLocalWindowShareImpl *p = P(windowShare);
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoLocalWindowShareGetApplicationIcons %s", C(&p->id));
    ZelVector_ZelVideoFrame icons;
    ZelVector_ZelVideoFrameConstruct(&icons, p->allocator);
    bool fetched;
    {
        // The window lock is needed only while the capturer fills the list. Choosing and encoding
        // work on the local list, outside the lock.
        tesmo::Locked lock(&p->windowLock);
        fetched = p->windowAvailable && ZelWindowCapturerGetApplicationIcons(p->capturer, &icons);
    }
    // The icons come sorted by size: the last one smaller than the bounds both ways.
    const ZelVideoFrame *chosen = nullptr;
    // The comparison is strict, so an icon exactly as large as the bounds is passed over: for 48
    // by 48 and icons of 16, 32 and 48 the choice is 32, and bounds of 16 by 16 choose none. Each
    // later match replaces the earlier one, so the order of the list decides the result.
    if (fetched)
        for (const ZelVideoFrame *icon = icons.begin; icon != icons.end; ++icon) {
            const ZelVideoFrameImpl *impl = ZelVideoFrameGetImpl(icon);
            if (impl != nullptr && impl->width != 0 && impl->height != 0 && impl->width < maxWidth && impl->height < maxHeight) chosen = icon;
        }
    // chosen points into icons, so the text must be made before the list is destructed. No match
    // gives false and leaves dataUri untouched.
    const bool ok = chosen != nullptr && TesmoVideoFrameGetBmpDataUri(chosen, dataUri, p->allocator);
    ZelVector_ZelVideoFrameDestruct(&icons);
    return ok;
}

ZelBool TesmoLocalWindowShareGetApplicationIconFrameDataUriAsync(const TesmoLocalWindowShare *windowShare, ZelUint32 maxWidth,
                                                                 ZelUint32 maxHeight,
                                                                 TesmoLocalWindowShareOnApplicationIconDataUriComplete onComplete)
{
    TesmoLocalWindowShareImpl *p = P(windowShare);
    // Uses the same task parameters as the preview request, but with its own callback, because the
    // completion function here has a different type and gets no state.
    return TesmoShareQueuePreviewTask(&p->endpoint, p->allocator, windowShare, TesmoLocalWindowShareApplicationIconDataUriCallback, maxWidth,
                                      maxHeight, reinterpret_cast<void *>(onComplete));
}

void TesmoLocalWindowShareApplicationIconDataUriCallback(ZelProperties *properties)
{
    ZelSharedPtr *handle = nullptr;
    ZelUint32 maxWidth = 0, maxHeight = 0;
    void *onComplete = nullptr;
    if (!TesmoShareReadPreviewTask(properties, &handle, &maxWidth, &maxHeight, &onComplete)) {
        ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "TesmoLocalWindowShareOnApplicationIconDataUriComplete has invalid parameters");
        return;
    }
    ZelSharedPtr share;
    ZelSharedPtrConstructCopy(&share, handle);
    ZelString text;
    ZelStringConstructDefault(&text, P(&share)->allocator);
    (void)TesmoLocalWindowShareGetApplicationIcons(&share, maxWidth, maxHeight, &text);
    // The result of the fetch is dropped and the completion function gets no state, so a window
    // without a fitting icon shows up only as empty text.
    reinterpret_cast<TesmoLocalWindowShareOnApplicationIconDataUriComplete>(onComplete)(&share, &text);
    ZelStringDestruct(&text);
    ZelSharedPtrDestruct(&share);
}

ZelBool TesmoLocalWindowShareGetStats(const TesmoLocalWindowShare *windowShare, TesmoLocalVideoSourceStats *stats)
{
    TesmoLocalWindowShareImpl *p = P(windowShare);
    {
        tesmo::Locked lock(&p->windowLock);
        // Statistics exist only while the window is there and the capture has started; otherwise
        // stats is left untouched. The name copied is the last one read, since the title is not
        // fetched again here.
        if (!p->windowAvailable || !p->share.started) return false;
        (void)ZelStringAssign(&stats->name, &p->name);
        (void)ZelStringAssign(&stats->id, &p->id);
        stats->width = __atomic_load_n(&p->share.lastWidth, __ATOMIC_RELAXED);
        stats->height = __atomic_load_n(&p->share.lastHeight, __ATOMIC_RELAXED);
        stats->frameIntervalSet = ZelUint64(__atomic_load_n(&p->share.captureInterval, __ATOMIC_RELAXED));
        stats->totalFrames = __atomic_load_n(&p->share.frameCount, __ATOMIC_RELAXED);
    }
    // The stream figures are added after windowLock is released, so they may be slightly newer
    // than the values read above.
    TesmoShareFillStreamStats(&p->share, stats);
    return true;
}
