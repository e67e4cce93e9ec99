// The views of the endpoint: one renderer per platform view that shows one device, or the one
// composite renderer of the conference, addressed by view identifier afterwards. Under the view
// mutex.
#include <vector>

#include "Os/ZelLog.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "TesmoClient/Internal/TesmoDeviceInternal.h"
#include "TesmoClient/Internal/TesmoEndpointSelection.h"
#include "TesmoClient/TesmoDevice.h"
#include "TesmoClient/TesmoEndpointViews.h"
#include "TesmoClient/TesmoLocalCamera.h"
#include "TesmoClient/TesmoLocalRenderer.h"
#include "TesmoClient/TesmoRemoteCamera.h"
#include "TesmoClient/TesmoRemoteWindowShare.h"

namespace {

// Keeps the endpoint's renderers and routes calls to them by view identifier. A view renderer in
// viewRenderers shows one device, held as a TesmoDevice in the renderer's user data; assigning,
// hiding or detaching first takes the old device off. The composite renderer and individual views
// exclude each other, whichever comes first. Renderers in localRenderers, the composite among
// them, are announced to the registered listener. The view mutex guards the views, the composite
// and the renderer frame, the endpoint mutex guards localRenderers, and functions that need both
// take one after the other.
constexpr char kFile[] = "TesmoClient/TesmoEndpoint";

using tesmo::Locked;

// Null for a null endpoint, which the public calls turn into false. The constness of the handle
// does not carry over, so queries on a const endpoint can still lock its mutexes.
TesmoEndpointImpl *Impl(const TesmoEndpoint *endpoint)
{
    return endpoint == nullptr ? nullptr : static_cast<TesmoEndpointImpl *>(ZelSharedPtrGet(endpoint));
}

// Valid only while the link sits at the very start of the list node, because the cast does not
// adjust the address.
ZelListNode_TesmoObjectHandle *Node(ZelListLink *link) { return reinterpret_cast<ZelListNode_TesmoObjectHandle *>(link); }

// The first view renderer of viewId (a null view matches none). Under the view mutex.
ZelListLink *FindView(TesmoEndpointImpl *e, const void *viewId)
{
    if (viewId == nullptr) return nullptr;
    // The link returned points into the list itself, so a caller must keep the view mutex for as
    // long as it uses it.
    for (auto it = ZelList_TesmoObjectHandleBegin(&e->viewRenderers), end = ZelList_TesmoObjectHandleEnd(&e->viewRenderers);
         it.node != end.node; it.node = it.node->next)
        if (TesmoLocalRendererCheckIfViewId(&Node(it.node)->element, viewId)) return it.node;
    return nullptr;
}

// The device a view renderer shows leaves it. Under the view mutex.
void DropShown(TesmoEndpointImpl *e, const ZelSharedPtr *renderer)
{
    // The user data is a bare pointer allocated in AssignView; null means that the view shows
    // nothing.
    auto *shown = static_cast<TesmoDevice *>(TesmoLocalRendererGetUserData(renderer));
    if (shown == nullptr) return;
    // The device has to leave the renderer while it still exists; only then is it destructed and
    // its memory given back.
    TesmoDeviceRemoveFromLocalRenderer(shown, renderer);
    TesmoDeviceDestruct(shown);
    ZelAllocatorDeallocate(e->allocator, shown, sizeof *shown);
    // Cleared so that the next drop finds nothing and does not free the same device twice.
    TesmoLocalRendererSetUserData(renderer, nullptr);
}

// The operation on the view's first renderer and on the composite renderer when that renders
// the view (or the view is null).
template <class F>
ZelBool OnView(const TesmoEndpoint *endpoint, const void *viewId, F &&apply)
{
    // True says only that the endpoint exists: an identifier that matches no view changes nothing
    // and still gives true.
    TesmoEndpointImpl *e = Impl(endpoint);
    if (e == nullptr) return false;
    Locked lock(&e->viewMutex);
    if (ZelListLink *view = FindView(e, viewId)) {
        ZelSharedPtr copy;
        // The copy holds the renderer by a reference of its own while the operation runs.
        if (ZelSharedPtrConstructCopy(&copy, &Node(view)->element) != nullptr) {
            apply(&copy);
            ZelSharedPtrDestruct(&copy);
        }
    }
    // FindView matches nothing for a null view, so a call with null reaches the composite renderer
    // alone.
    if (e->compositeRendererAssigned && (viewId == nullptr || TesmoLocalRendererCheckIfViewId(&e->compositeRenderer, viewId)))
        apply(&e->compositeRenderer);
    return true;
}

// What an individual view of each kind of device needs: the operation's name (its log texts
// begin with it), the kind the view's TesmoDevice wraps, the device's name and whether a new
// renderer starts with the endpoint's renderer frame (the views of remote devices, which show
// it until the far side's video arrives).
struct ViewKind {
    const char *operation;
    TesmoDeviceType type;
    // Lets AssignView read the name without knowing the kind of device; a null result is logged as
    // an empty text.
    const ZelString *(*name)(const ZelSharedPtr *device);
    bool withFrame;
};
constexpr ViewKind kLocalCameraView = {"TesmoEndpointAssignViewToLocalCamera", TESMO_DEVICETYPE_LocalCamera, TesmoLocalCameraGetName, false};
constexpr ViewKind kRemoteCameraView = {"TesmoEndpointAssignViewToRemoteCamera", TESMO_DEVICETYPE_RemoteCamera, TesmoRemoteCameraGetName,
                                        true};
constexpr ViewKind kRemoteWindowShareView = {"TesmoEndpointAssignViewToRemoteWindowShare", TESMO_DEVICETYPE_RemoteWindowShare,
                                             TesmoRemoteWindowShareGetName, true};

// The device alone in the view: the view's renderer (made on first use) drops what it showed
// and shows the device. A remote device is added as a static stream: the view asks the
// conference for that very source rather than leaving it to the conference's choice.
ZelBool AssignView(TesmoEndpoint *endpoint, const void *viewId, const ZelSharedPtr *device, const ViewKind &kind, ZelBool displayCropped)
{
    TesmoEndpointImpl *e = Impl(endpoint);
    // Checked before kind.name reads the device: a handle without an object is refused like a null
    // one.
    if (e == nullptr || device == nullptr || ZelSharedPtrGet(device) == nullptr) return false;
    const ZelString *name = kind.name(device);
    const char *text = name != nullptr ? ZelStringCStr(name) : "";
    Locked lock(&e->viewMutex);
    // Read under the same mutex that guards its assignment, so a composite renderer cannot appear
    // between this check and the new view.
    if (e->compositeRendererAssigned) {
        ZEL_LOG_WARNING(tesmoClientLogCategory, kFile,
                        "%s %s Composite renderer is already set by TesmoEndpointConstruct, can not render individual streams",
                        kind.operation, text);
        return false;
    }
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "%s %s", kind.operation, text);
    // A view is addressed by its identifier afterwards: one that names no view gets none.
    if (viewId == nullptr) return false;
    const ZelSharedPtr *renderer = nullptr;
    // A known view keeps its renderer and changes only its device. Assigning the same device again
    // also drops and adds it anew, which lets a changed displayCropped take effect.
    if (ZelListLink *view = FindView(e, viewId)) {
        renderer = &Node(view)->element;
        DropShown(e, renderer);
    } else {
        ZelSharedPtr made;
        // Position and size start at zero; TesmoEndpointShowViewAt sets them later.
        if (TesmoLocalRendererConstructFromViewId(&made, viewId, 0, 0, 0, 0, e->allocator) == nullptr) return false;
        // The list keeps a reference of its own, so the local handle is released below whether or
        // not the push succeeded. A renderer that could not be kept is disabled first.
        const bool kept = ZelList_TesmoObjectHandlePushBack(&e->viewRenderers, &made);
        if (!kept) TesmoLocalRendererDisable(&made);
        ZelSharedPtrDestruct(&made);
        if (!kept) return false;
        // The end iterator stands one past the last element, so its predecessor is the renderer
        // just pushed. The pointer must be to the list's handle because the local one is gone.
        auto last = ZelList_TesmoObjectHandleEnd(&e->viewRenderers);
        renderer = &Node(last.node->prev)->element;
        // Debug overlay and frame are applied only to a renderer made here; one that was found
        // keeps what it has.
        if (e->debugEnabled) TesmoLocalRendererShowDebugInfo(renderer, true);
        if (kind.withFrame && e->rendererFramePresent) TesmoLocalRendererSetTileImage(renderer, &e->rendererFrame);
    }
    TesmoLocalRendererSetCameraTileOption(renderer, displayCropped);
    // If this or the construction below fails, the renderer stays in the list showing nothing, and
    // a later assignment to the view uses it again.
    auto *shown = static_cast<TesmoDevice *>(ZelAllocatorAllocate(e->allocator, sizeof(TesmoDevice)));
    if (shown == nullptr) return false;
    if (TesmoDeviceConstruct_(shown, device, kind.type, e->allocator) == nullptr) {
        ZelAllocatorDeallocate(e->allocator, shown, sizeof *shown);
        return false;
    }
    // From here DropShown finds the device through the renderer and is responsible for freeing it.
    TesmoLocalRendererSetUserData(renderer, shown);
    // The last argument asks for a static stream: true for a remote camera or window share, false
    // for a local camera.
    TesmoDeviceAddToLocalRenderer(shown, renderer, kind.type != TESMO_DEVICETYPE_LocalCamera);
    return true;
}

// Gives an empty text for a renderer without a name, so the %s in the log texts has a string to
// print.
const char *RendererName(const ZelSharedPtr *renderer)
{
    const ZelString *name = TesmoLocalRendererGetName(renderer);
    return name != nullptr ? ZelStringCStr(name) : "";
}

} // namespace

// Takes a finished renderer into the endpoint: overlay, list, frame, then the announcement. False
// means that the list did not keep it and no listener was told, so the caller still has to stop
// the renderer.
ZelBool TesmoEndpointOnLocalRendererAdded_(const TesmoEndpoint *endpoint, const ZelSharedPtr *renderer)
{
    TesmoEndpointImpl *e = Impl(endpoint);
    if (e == nullptr || renderer == nullptr || ZelSharedPtrGet(renderer) == nullptr) return false;
    if (e->debugEnabled) TesmoLocalRendererShowDebugInfo(renderer, true);
    {
        Locked lock(&e->mutex);
        if (!ZelList_TesmoObjectHandlePushBack(&e->localRenderers, renderer)) {
            ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "TesmoEndpointLocalRendererAdded: %s could not be kept", RendererName(renderer));
            return false;
        }
        ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoEndpointLocalRendererAdded: %s", RendererName(renderer));
    }
    {
        // The frame belongs to the view mutex, so this is a block of its own, entered after the
        // endpoint mutex has been released.
        Locked lock(&e->viewMutex);
        if (e->rendererFramePresent) TesmoLocalRendererSetTileImage(renderer, &e->rendererFrame);
    }
    // Raised with neither mutex held by this function, so a callback can call endpoint functions
    // that lock them.
    e->localRendererListeners.Raise(&e->self, [&](const TesmoEndpointLocalDeviceSlots &slots, ZelSharedPtr *self) {
        if (slots.onAdded != nullptr) slots.onAdded(self, renderer);
    });
    return true;
}

// True only if the renderer was listed. Removing it a second time finds nothing, tells no listener
// and returns false.
ZelBool TesmoEndpointOnLocalRendererRemoved_(const TesmoEndpoint *endpoint, const ZelSharedPtr *renderer)
{
    TesmoEndpointImpl *e = Impl(endpoint);
    if (e == nullptr || renderer == nullptr || ZelSharedPtrGet(renderer) == nullptr) return false;
    // The caller's handle may be the listed one: the renderer is held across its removal.
    ZelSharedPtr held;
    ZelSharedPtrConstructCopy(&held, renderer);
    bool listed = false;
    {
        Locked lock(&e->mutex);
        for (auto it = ZelList_TesmoObjectHandleBegin(&e->localRenderers), end = ZelList_TesmoObjectHandleEnd(&e->localRenderers);
             it.node != end.node; it.node = it.node->next) {
            // Compares the objects, not the handles, so any handle to the same renderer finds the
            // entry.
            if (Node(it.node)->element.object != held.object) continue;
            // The iterator is not usable once its node is erased, so the loop ends right after.
            ZelList_TesmoObjectHandleErase(&e->localRenderers, it);
            listed = true;
            break;
        }
        if (listed) ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoEndpointLocalRendererRemoved: %s", RendererName(&held));
    }
    // Runs after the endpoint mutex is released: the listener hears of the removal first, then the
    // renderer is unselected.
    if (listed) {
        e->localRendererListeners.Raise(&e->self, [&](const TesmoEndpointLocalDeviceSlots &slots, ZelSharedPtr *self) {
            if (slots.onRemoved != nullptr) slots.onRemoved(self, &held);
        });
        // Out of the selection and of every room and call, whether or not it was selected.
        TesmoEndpointUnselectAdvanced_(endpoint, TESMO_ENDPOINT_SELECT_Renderer, &held, true);
    }
    ZelSharedPtrDestruct(&held);
    return listed;
}

// Takes a device out of every view that shows it; a camera assigned to two views leaves both. The
// renderers stay listed as empty views, and since DropShown does not change the list, the loop can
// go on after a match.
void TesmoEndpointDetachViews_(const TesmoEndpoint *endpoint, ZelInt32 type, const ZelSharedPtr *device)
{
    TesmoEndpointImpl *e = Impl(endpoint);
    if (e == nullptr || device == nullptr || device->object == nullptr) return;
    Locked lock(&e->viewMutex);
    for (auto it = ZelList_TesmoObjectHandleBegin(&e->viewRenderers), end = ZelList_TesmoObjectHandleEnd(&e->viewRenderers);
         it.node != end.node; it.node = it.node->next) {
        const ZelSharedPtr *renderer = &Node(it.node)->element;
        auto *shown = static_cast<TesmoDevice *>(TesmoLocalRendererGetUserData(renderer));
        if (shown != nullptr && TesmoDeviceGetType(shown) == type && TesmoDeviceGetWrappedHandle(shown)->object == device->object)
            DropShown(e, renderer);
    }
}

ZelBool TesmoEndpointViewsConstruct_(TesmoEndpointImpl *e)
{
    // The one step whose failure is reported comes first, so a false return leaves no list behind
    // to destruct.
    if (!e->localRendererListeners.Construct(e->allocator)) return false;
    ZelList_TesmoObjectHandleConstruct(&e->localRenderers, e->allocator);
    // The flag says whether rendererFrame holds a constructed frame; without it the first
    // SetRendererFrame would destruct one that was never made.
    e->rendererFramePresent = false;
    return true;
}

// Takes no lock, so it must run when no other thread uses the endpoint any more.
void TesmoEndpointViewsDestruct_(TesmoEndpointImpl *e)
{
    // The renderers the endpoint made stop drawing with it (the application may still hold one).
    for (auto it = ZelList_TesmoObjectHandleBegin(&e->localRenderers), end = ZelList_TesmoObjectHandleEnd(&e->localRenderers);
         it.node != end.node; it.node = it.node->next)
        TesmoLocalRendererDisable(&Node(it.node)->element);
    // Comes after the loop because it gives up the handles through which the renderers are
    // disabled.
    ZelList_TesmoObjectHandleDestruct(&e->localRenderers);
    if (e->rendererFramePresent) ZelVideoFrameDestruct(&e->rendererFrame);
    e->rendererFramePresent = false;
    e->localRendererListeners.Destruct();
}

// Counts by walking the list under the endpoint mutex and expects a constructed endpoint.
ZelSizeT TesmoEndpointGetLocalRendererCount_(const TesmoEndpoint *endpoint)
{
    TesmoEndpointImpl *e = Impl(endpoint);
    Locked lock(&e->mutex);
    ZelSizeT n = 0;
    for (auto it = ZelList_TesmoObjectHandleBegin(&e->localRenderers), end = ZelList_TesmoObjectHandleEnd(&e->localRenderers);
         it.node != end.node; it.node = it.node->next)
        ++n;
    return n;
}

extern "C" {

// A view that matches neither an individual renderer nor the composite is no error and gives true.
// A null view hides only the composite.
ZelBool TesmoEndpointHideView(TesmoEndpoint *endpoint, const void *viewId)
{
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoEndpointHideView %p", viewId);
    TesmoEndpointImpl *e = Impl(endpoint);
    if (e == nullptr) return false;
    Locked lock(&e->viewMutex);
    if (ZelListLink *view = FindView(e, viewId)) {
        const ZelSharedPtr *renderer = &Node(view)->element;
        // The renderer pointer lies inside the list node, so the device is dropped and the
        // renderer disabled before the node is erased.
        DropShown(e, renderer);
        TesmoLocalRendererDisable(renderer);
        ZelList_TesmoObjectHandleErase(&e->viewRenderers, ZelListIterator_TesmoObjectHandle{view});
    }
    if (e->compositeRendererAssigned && (viewId == nullptr || TesmoLocalRendererCheckIfViewId(&e->compositeRenderer, viewId))) {
        TesmoLocalRendererDisable(&e->compositeRenderer);
        ZelSharedPtrDestruct(&e->compositeRenderer);
        // Leaves an empty handle rather than a destructed one, since assigning a new composite
        // destructs this field again.
        ZelSharedPtrConstructEmpty(&e->compositeRenderer);
        e->compositeRendererAssigned = false;
    }
    return true;
}

ZelBool TesmoEndpointShowViewAt(TesmoEndpoint *endpoint, const void *viewId, ZelInt32 x, ZelInt32 y, ZelUint32 width, ZelUint32 height)
{
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoEndpointShowViewAt %p x:%d y:%d width:%u height:%u", viewId, x, y, width, height);
    return OnView(endpoint, viewId, [&](const ZelSharedPtr *r) { TesmoLocalRendererSetPosition(r, x, y, width, height); });
}

ZelBool TesmoEndpointShowViewLabel(TesmoEndpoint *endpoint, const void *viewId, ZelBool show)
{
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoEndpointShowViewLabel %p", viewId);
    return OnView(endpoint, viewId, [&](const ZelSharedPtr *r) { TesmoLocalRendererShowLabel(r, show); });
}

ZelBool TesmoEndpointShowAudioMeters(TesmoEndpoint *endpoint, const void *viewId, ZelBool show)
{
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoEndpointShowAudioMeters %p", viewId);
    return OnView(endpoint, viewId, [&](const ZelSharedPtr *r) { TesmoLocalRendererShowAudioMeters(r, show); });
}

ZelBool TesmoEndpointSetViewBackgroundColor(TesmoEndpoint *endpoint, const void *viewId, ZelUint8 red, ZelUint8 green, ZelUint8 blue)
{
    return OnView(endpoint, viewId, [&](const ZelSharedPtr *r) { TesmoLocalRendererSetBackgroundColor(r, red, green, blue); });
}

ZelBool TesmoEndpointSetViewAnimationSpeed(TesmoEndpoint *endpoint, const void *viewId, ZelUint32 speed)
{
    return OnView(endpoint, viewId, [&](const ZelSharedPtr *r) { TesmoLocalRendererSetAnimationSpeed(r, speed); });
}

// With a composite present, the same view only gets new limits, another view gets a new renderer
// and a null view just ends the composite. A remoteParticipants of 8 sets both the stream and the
// source limit to 8. The unnamed third argument has no effect.
ZelBool TesmoEndpointAssignViewToCompositeRenderer(TesmoEndpoint *endpoint, const void *viewId, ZelInt32, ZelUint32 remoteParticipants)
{
    TesmoEndpointImpl *e = Impl(endpoint);
    if (e == nullptr) return false;
    ZelSharedPtr made;
    {
        Locked lock(&e->viewMutex);
        if (e->compositeRendererAssigned) {
            if (viewId != nullptr && TesmoLocalRendererCheckIfViewId(&e->compositeRenderer, viewId)) {
                e->compositeRemoteSources = remoteParticipants;
                TesmoLocalRendererSetMaxStreams(&e->compositeRenderer, remoteParticipants);
                TesmoLocalRendererSetMaxVideoSources(&e->compositeRenderer, remoteParticipants);
                return true;
            }
            ZelSharedPtrDestruct(&e->compositeRenderer);
            ZelSharedPtrConstructEmpty(&e->compositeRenderer);
            // Begin equal to end means an empty list. This comes before the null check below, so a
            // null view also gives false while individual views exist.
            e->compositeRendererAssigned = false;
        } else if (ZelList_TesmoObjectHandleBegin(&e->viewRenderers).node != ZelList_TesmoObjectHandleEnd(&e->viewRenderers).node) {
            // Individual views exclude a composite renderer.
            return false;
        }
        // Reached with a null view once any composite has been let go: there is nothing to make,
        // and that counts as success.
        if (viewId == nullptr) return true;
        if (TesmoLocalRendererConstructFromViewId(&made, viewId, 0, 0, 0, 0, TesmoClientGetAllocator_()) == nullptr) return false;
        e->compositeRemoteSources = remoteParticipants;
        TesmoLocalRendererSetMaxStreams(&made, remoteParticipants);
        TesmoLocalRendererSetMaxVideoSources(&made, remoteParticipants);
        ZelSharedPtrDestruct(&e->compositeRenderer);
        // A plain copy of the handle adds no reference: the field takes over the one that made
        // held.
        e->compositeRenderer = made;
        e->compositeRendererAssigned = true;
        // Makes a counted handle of its own again, which holds the renderer for the calls after
        // the lock, when another thread may already have replaced the field.
        ZelSharedPtrConstructCopy(&made, &e->compositeRenderer);
    }
    // Announced, and selected like any renderer: it previews the selected cameras and receives
    // every room.
    TesmoEndpointOnLocalRendererAdded_(endpoint, &made);
    TesmoEndpointLocalRendererSelectAdvanced(endpoint, &made);
    ZelSharedPtrDestruct(&made);
    return true;
}

// The unnamed last flag is ignored, here and in the two remote calls below.
ZelBool TesmoEndpointAssignViewToLocalCamera(TesmoEndpoint *endpoint, const void *viewId, const TesmoLocalCamera *camera,
                                             ZelBool displayCropped, ZelBool)
{
    return AssignView(endpoint, viewId, camera, kLocalCameraView, displayCropped);
}

ZelBool TesmoEndpointAssignViewToRemoteCamera(TesmoEndpoint *endpoint, const void *viewId, const TesmoRemoteCamera *remoteCamera,
                                              ZelBool displayCropped, ZelBool)
{
    return AssignView(endpoint, viewId, remoteCamera, kRemoteCameraView, displayCropped);
}

ZelBool TesmoEndpointAssignViewToRemoteWindowShare(TesmoEndpoint *endpoint, const void *viewId,
                                                   const TesmoRemoteWindowShare *remoteWindowShare, ZelBool displayCropped, ZelBool)
{
    return AssignView(endpoint, viewId, remoteWindowShare, kRemoteWindowShareView, displayCropped);
}

// The local handle is released in either case; a kept renderer lives on through the reference in
// localRenderers.
ZelBool TesmoEndpointCreateRenderer(TesmoEndpoint *endpoint, const TesmoLocalMonitor *monitor, ZelUint32 width, ZelUint32 height)
{
    TesmoEndpointImpl *e = Impl(endpoint);
    if (e == nullptr) return false;
    TesmoLocalRenderer made;
    if (TesmoLocalRendererConstruct(&made, monitor, width, height, e->allocator) == nullptr) return false;
    // A renderer the endpoint cannot keep would be nobody's: it stops at once.
    const ZelBool kept = TesmoEndpointOnLocalRendererAdded_(endpoint, &made);
    if (!kept) TesmoLocalRendererDisable(&made);
    ZelSharedPtrDestruct(&made);
    return kept;
}

// The renderer goes into localRenderers and not among the views, so hiding or positioning by this
// viewId does not find it; its place and size are given here instead.
ZelBool TesmoEndpointCreateRendererFromViewId(TesmoEndpoint *endpoint, const void *viewId, ZelInt32 x, ZelInt32 y, ZelUint32 width,
                                              ZelUint32 height)
{
    TesmoEndpointImpl *e = Impl(endpoint);
    if (e == nullptr) return false;
    TesmoLocalRenderer made;
    if (TesmoLocalRendererConstructFromViewId(&made, viewId, x, y, width, height, e->allocator) == nullptr) return false;
    // A renderer the endpoint cannot keep would be nobody's: it stops at once.
    const ZelBool kept = TesmoEndpointOnLocalRendererAdded_(endpoint, &made);
    if (!kept) TesmoLocalRendererDisable(&made);
    ZelSharedPtrDestruct(&made);
    return kept;
}

ZelBool TesmoEndpointRemoveRenderer(TesmoEndpoint *endpoint, const TesmoLocalRenderer *renderer)
{
    if (Impl(endpoint) == nullptr || renderer == nullptr || ZelSharedPtrGet(renderer) == nullptr) return false;
    return TesmoEndpointOnLocalRendererRemoved_(endpoint, renderer);
}

// Only stores the frame: remote views and local renderers added later start with it, while
// existing ones are left as they are. A null or empty frame clears the stored one and still gives
// true.
ZelBool TesmoEndpointSetRendererFrame(TesmoEndpoint *endpoint, const ZelVideoFrame *frame)
{
    TesmoEndpointImpl *e = Impl(endpoint);
    if (e == nullptr) return false;
    Locked lock(&e->viewMutex);
    if (e->rendererFramePresent) ZelVideoFrameDestruct(&e->rendererFrame);
    // The copy is made only from a frame that has an object, and the flag turns true only if that
    // copy succeeded.
    e->rendererFramePresent = frame != nullptr && ZelSharedPtrGet(&frame->base.sp) != nullptr &&
                              ZelVideoFrameConstructCopy(&e->rendererFrame, frame) != nullptr;
    return true;
}

ZelBool TesmoEndpointRegisterLocalRendererEventListener(TesmoEndpoint *endpoint, TesmoEndpointOnLocalDeviceEvent onAdded,
                                                        TesmoEndpointOnLocalDeviceEvent onRemoved, TesmoEndpointOnLocalDeviceEvent onSelected,
                                                        TesmoEndpointOnLocalDeviceStateUpdated onStateUpdated)
{
    TesmoEndpointImpl *e = Impl(endpoint);
    if (e == nullptr) return false;
    // Stored while no thread is inside the group (and without the endpoint mutex, which a
    // callback on another thread may be waiting for); then every renderer is replayed under it.
    e->localRendererListeners.Set({onAdded, onRemoved, onSelected, onStateUpdated});
    // Held through the whole replay so the list cannot change under the loop. Unlike an ordinary
    // announcement, onAdded therefore runs under the endpoint mutex and must not wait for a thread
    // that needs it.
    Locked lock(&e->mutex);
    for (auto it = ZelList_TesmoObjectHandleBegin(&e->localRenderers), end = ZelList_TesmoObjectHandleEnd(&e->localRenderers);
         it.node != end.node; it.node = it.node->next) {
        const ZelSharedPtr *renderer = &Node(it.node)->element;
        // With two renderers listed, onAdded is raised twice; a listener without onAdded is passed
        // over.
        e->localRendererListeners.Raise(&e->self, [&](const TesmoEndpointLocalDeviceSlots &slots, ZelSharedPtr *self) {
            if (slots.onAdded != nullptr) slots.onAdded(self, renderer);
        });
    }
    return true;
}

ZelBool TesmoEndpointUnregisterLocalRendererEventListener(TesmoEndpoint *endpoint)
{
    TesmoEndpointImpl *e = Impl(endpoint);
    if (e == nullptr) return false;
    // Empty slots take the place of the callbacks, and the places that raise an event test each
    // slot for null, so later events reach nobody.
    e->localRendererListeners.Set(TesmoEndpointLocalDeviceSlots{});
    return true;
}

ZelBool TesmoEndpointSetPreview(TesmoEndpoint *, ZelBool) { return false; }

} // extern "C"

// Counts individual views only, those emptied by a detach included; the composite renderer is not
// in this list.
ZelSizeT TesmoEndpointGetViewCount_(const TesmoEndpoint *endpoint)
{
    TesmoEndpointImpl *e = Impl(endpoint);
    Locked lock(&e->viewMutex);
    ZelSizeT n = 0;
    for (auto it = ZelList_TesmoObjectHandleBegin(&e->viewRenderers), end = ZelList_TesmoObjectHandleEnd(&e->viewRenderers);
         it.node != end.node; it.node = it.node->next)
        ++n;
    return n;
}

ZelBool TesmoEndpointHasCompositeRenderer_(const TesmoEndpoint *endpoint)
{
    TesmoEndpointImpl *e = Impl(endpoint);
    Locked lock(&e->viewMutex);
    return e->compositeRendererAssigned;
}

// A null device asks whether the view exists and shows nothing. A missing view gives false in both
// cases, and devices are compared by object, so any handle to the same one matches.
ZelBool TesmoEndpointViewShows_(const TesmoEndpoint *endpoint, const void *viewId, const ZelSharedPtr *device)
{
    TesmoEndpointImpl *e = Impl(endpoint);
    Locked lock(&e->viewMutex);
    ZelListLink *view = FindView(e, viewId);
    if (view == nullptr) return false;
    auto *shown = static_cast<TesmoDevice *>(TesmoLocalRendererGetUserData(&Node(view)->element));
    if (shown == nullptr) return device == nullptr;
    return device != nullptr && TesmoDeviceGetWrappedHandle(shown) != nullptr && TesmoDeviceGetWrappedHandle(shown)->object == device->object;
}
