// The views of the endpoint: one renderer per platform view that shows one device, or the one
// composite renderer of the conference, addressed by view identifier afterwards. Under the view
// mutex.
#include <vector>

#include "Os/ZelLog.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "TesmoClient/Internal/TesmoDeviceInternal.h"
#include "TesmoClient/Internal/TesmoEndpointSelection.h"
#include "TesmoClient/TesmoDevice.h"
#include "TesmoClient/TesmoLocalCamera.h"
#include "TesmoClient/TesmoLocalRenderer.h"

namespace {

constexpr char kFile[] = "TesmoClient/TesmoEndpoint";

using tesmo::Locked;

TesmoEndpointImpl *Impl(const TesmoEndpoint *endpoint)
{
    return endpoint == nullptr ? nullptr : static_cast<TesmoEndpointImpl *>(ZelSharedPtrGet(endpoint));
}

ZelListNode_TesmoObjectHandle *Node(ZelListLink *link) { return reinterpret_cast<ZelListNode_TesmoObjectHandle *>(link); }

// The first view renderer of viewId (a null view matches none). Under the view mutex.
ZelListLink *FindView(TesmoEndpointImpl *e, const void *viewId)
{
    if (viewId == nullptr) return nullptr;
    for (auto it = ZelList_TesmoObjectHandleBegin(&e->viewRenderers), end = ZelList_TesmoObjectHandleEnd(&e->viewRenderers);
         it.node != end.node; it.node = it.node->next)
        if (TesmoLocalRendererCheckIfViewId(&Node(it.node)->element, viewId)) return it.node;
    return nullptr;
}

// The device a view renderer shows leaves it. Under the view mutex.
void DropShown(TesmoEndpointImpl *e, const ZelSharedPtr *renderer)
{
    auto *shown = static_cast<TesmoDevice *>(TesmoLocalRendererGetUserData(renderer));
    if (shown == nullptr) return;
    TesmoDeviceRemoveFromLocalRenderer(shown, renderer);
    TesmoDeviceDestruct(shown);
    ZelAllocatorDeallocate(e->allocator, shown, sizeof *shown);
    TesmoLocalRendererSetUserData(renderer, nullptr);
}

// The operation on the view's first renderer and on the composite renderer when that renders
// the view (or the view is null).
template <class F>
ZelBool OnView(const TesmoEndpoint *endpoint, const void *viewId, F &&apply)
{
    TesmoEndpointImpl *e = Impl(endpoint);
    if (e == nullptr) return false;
    Locked lock(&e->viewMutex);
    if (ZelListLink *view = FindView(e, viewId)) {
        ZelSharedPtr copy;
        if (ZelSharedPtrConstructCopy(&copy, &Node(view)->element) != nullptr) {
            apply(&copy);
            ZelSharedPtrDestruct(&copy);
        }
    }
    if (e->compositeRendererAssigned && (viewId == nullptr || TesmoLocalRendererCheckIfViewId(&e->compositeRenderer, viewId)))
        apply(&e->compositeRenderer);
    return true;
}

} // namespace

extern "C" {

ZelBool TesmoEndpointHideView(TesmoEndpoint *endpoint, const void *viewId)
{
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoEndpointHideView %p", viewId);
    TesmoEndpointImpl *e = Impl(endpoint);
    if (e == nullptr) return false;
    Locked lock(&e->viewMutex);
    if (ZelListLink *view = FindView(e, viewId)) {
        const ZelSharedPtr *renderer = &Node(view)->element;
        DropShown(e, renderer);
        TesmoLocalRendererDisable(renderer);
        ZelList_TesmoObjectHandleErase(&e->viewRenderers, ZelListIterator_TesmoObjectHandle{view});
    }
    if (e->compositeRendererAssigned && (viewId == nullptr || TesmoLocalRendererCheckIfViewId(&e->compositeRenderer, viewId))) {
        TesmoLocalRendererDisable(&e->compositeRenderer);
        ZelSharedPtrDestruct(&e->compositeRenderer);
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
            e->compositeRendererAssigned = false;
        } else if (ZelList_TesmoObjectHandleBegin(&e->viewRenderers).node != ZelList_TesmoObjectHandleEnd(&e->viewRenderers).node) {
            // Individual views exclude a composite renderer.
            return false;
        }
        if (viewId == nullptr) return true;
        if (TesmoLocalRendererConstructFromViewId(&made, viewId, 0, 0, 0, 0, TesmoClientGetAllocator_()) == nullptr) return false;
        e->compositeRemoteSources = remoteParticipants;
        TesmoLocalRendererSetMaxStreams(&made, remoteParticipants);
        TesmoLocalRendererSetMaxVideoSources(&made, remoteParticipants);
        ZelSharedPtrDestruct(&e->compositeRenderer);
        e->compositeRenderer = made;
        e->compositeRendererAssigned = true;
        ZelSharedPtrConstructCopy(&made, &e->compositeRenderer);
    }
    // Selected like any renderer: it previews the selected cameras and receives every room.
    TesmoEndpointLocalRendererSelectAdvanced(endpoint, &made);
    ZelSharedPtrDestruct(&made);
    return true;
}

ZelBool TesmoEndpointAssignViewToLocalCamera(TesmoEndpoint *endpoint, const void *viewId, const TesmoLocalCamera *camera,
                                             ZelBool displayCropped, ZelBool)
{
    TesmoEndpointImpl *e = Impl(endpoint);
    if (e == nullptr || camera == nullptr || ZelSharedPtrGet(camera) == nullptr) return false;
    const ZelString *name = TesmoLocalCameraGetName(camera);
    const char *text = name != nullptr ? ZelStringCStr(name) : "";
    Locked lock(&e->viewMutex);
    if (e->compositeRendererAssigned) {
        ZEL_LOG_WARNING(tesmoClientLogCategory, kFile,
                        "TesmoEndpointAssignViewToLocalCamera %s Composite renderer is already set by TesmoEndpointConstruct, can not "
                        "render individual streams",
                        text);
        return false;
    }
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoEndpointAssignViewToLocalCamera %s", text);
    const ZelSharedPtr *renderer = nullptr;
    if (ZelListLink *view = FindView(e, viewId)) {
        renderer = &Node(view)->element;
        DropShown(e, renderer);
    } else {
        ZelSharedPtr made;
        if (TesmoLocalRendererConstructFromViewId(&made, viewId, 0, 0, 0, 0, e->allocator) == nullptr) return false;
        const bool kept = ZelList_TesmoObjectHandlePushBack(&e->viewRenderers, &made);
        ZelSharedPtrDestruct(&made);
        if (!kept) return false;
        auto last = ZelList_TesmoObjectHandleEnd(&e->viewRenderers);
        renderer = &Node(last.node->prev)->element;
        if (e->debugEnabled) TesmoLocalRendererShowDebugInfo(renderer, true);
    }
    TesmoLocalRendererSetCameraTileOption(renderer, displayCropped);
    auto *shown = static_cast<TesmoDevice *>(ZelAllocatorAllocate(e->allocator, sizeof(TesmoDevice)));
    if (shown == nullptr) return false;
    if (TesmoDeviceConstruct_(shown, camera, TESMO_DEVICETYPE_LocalCamera, e->allocator) == nullptr) {
        ZelAllocatorDeallocate(e->allocator, shown, sizeof *shown);
        return false;
    }
    TesmoLocalRendererSetUserData(renderer, shown);
    TesmoDeviceAddToLocalRenderer(shown, renderer, 0);
    return true;
}

} // extern "C"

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
