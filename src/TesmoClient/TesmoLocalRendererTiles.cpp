// The local renderer's tile layout: the user-interface library's conference tiles behind the
// renderer's call table. Switches, pictures, camera controls, audio energy and the window's touch
// and pointer events reach the tiles. Three calls change nothing there: the view's other input
// (types 4 to 6), a stream's static mark and its flag.
#include <algorithm>
#include <cstring>

#include "Os/ZelAllocator.h"
#include "Os/ZelMemory.h"
#include "TesmoClient/Internal/TesmoLocalRendererInternal.h"
#include "Ui/ZelConferenceTiles.h"
#include "Ui/ZelOpenGlScene.h"

namespace {

// One layout of one renderer: the tiles and the renderer's callbacks.
struct Layout {
    ZelConferenceTiles *tiles;
    TesmoTilesStreamChange_ streamChange; // read on "TilesUpdate" under the tiles' update mutex
    TesmoTilesCameraControl_ cameraControl;
    void *user;
    ZelAllocator *allocator;
};

Layout *Of(void *layout) { return static_cast<Layout *>(layout); }
ZelConferenceTilesView *ViewOf(const void *view) { return ZelConferenceTilesViewFromSceneView(static_cast<const ZelSceneView *>(view)); }

// Runs on "TilesUpdate" under the update mutex: it passes the batch on in the renderer's terms,
// a bounded chunk at a time, and calls nothing of the tiles that takes a lock.
void Deliver(ZelConferenceTiles *, const ZelConferenceTilesStreamMode *modes, ZelSizeT modeCount,
             const ZelConferenceTilesSlotRequest *slots, ZelSizeT slotCount, const ZelConferenceTilesParticipantVideo *, ZelSizeT,
             void *owner)
{
    Layout *l = Of(owner);
    if (l->streamChange == nullptr) return;
    constexpr ZelSizeT kChunk = 32;
    TesmoTilesStreamDecision_ d[kChunk];
    TesmoTilesSlotDecision_ s[kChunk];
    ZelSizeT mi = 0, si = 0;
    while (mi < modeCount || si < slotCount) {
        const ZelSizeT mn = std::min(kChunk, modeCount - mi), sn = std::min(kChunk, slotCount - si);
        for (ZelSizeT i = 0; i < mn; ++i) {
            const ZelConferenceTilesStreamMode &m = modes[mi + i];
            d[i] = TesmoTilesStreamDecision_{m.stream, m.mode, m.hasFormat, m.width, m.height};
        }
        for (ZelSizeT i = 0; i < sn; ++i) {
            const ZelConferenceTilesSlotRequest &r = slots[si + i];
            s[i] = TesmoTilesSlotDecision_{r.slot, r.on, r.hasFormat, r.width, r.height};
        }
        l->streamChange(l->user, d, mn, s, sn);
        mi += mn;
        si += sn;
    }
}

void Camera(ZelConferenceTiles *, ZelConferenceTilesStream *stream, ZelInt32 code, double pan, double tilt, double zoom, void *owner)
{
    Layout *l = Of(owner);
    if (l->cameraControl != nullptr) l->cameraControl(stream, code, pan, tilt, zoom, l->user);
}

const TesmoTilesCalls_ kConferenceTiles = {
    // Aspect, layout allowances, bars, the remote tiles' urgency exemption, no font, label height.
    [](ZelInt32 a, ZelInt32 b, ZelInt32 c, ZelInt32 d, ZelInt32 e, ZelInt32 f, ZelInt32, double h, void *user,
       ZelAllocator *allocator) -> void * {
        if (allocator == nullptr) allocator = ZelAllocatorGetDefault();
        auto *l = static_cast<Layout *>(ZelAllocatorAllocate(allocator, sizeof(Layout)));
        if (l == nullptr) return nullptr;
        *l = Layout{nullptr, nullptr, nullptr, user, allocator};
        l->tiles = ZelConferenceTilesConstruct(static_cast<ZelUint32>(std::max(a, 0)), static_cast<ZelUint32>(std::max(b, 0)), c, d,
                                               e != 0, f != 0, h, l, allocator);
        if (l->tiles == nullptr) {
            ZelAllocatorDeallocate(allocator, l, sizeof *l);
            return nullptr;
        }
        ZelConferenceTilesSetUpdateCallback(l->tiles, Deliver);
        ZelConferenceTilesSetCameraCallback(l->tiles, Camera);
        return l;
    },
    [](void *layout) {
        Layout *l = Of(layout);
        ZelConferenceTilesDestruct(l->tiles);
        ZelAllocatorDeallocate(l->allocator, l, sizeof *l);
    },
    [](void *layout) -> const void * {
        ZelConferenceTilesView *v = ZelConferenceTilesCreateView(Of(layout)->tiles);
        return v != nullptr ? ZelConferenceTilesViewGetSceneView(v) : nullptr;
    },
    [](void *layout, const void *view) {
        if (view != nullptr) ZelConferenceTilesDestroyView(Of(layout)->tiles, ViewOf(view));
    },
    // Set once, before any stream exists; the update mutex orders it before the first delivery.
    [](void *layout, TesmoTilesStreamChange_ change, TesmoTilesCameraControl_ camera) {
        Layout *l = Of(layout);
        ZelConferenceTilesSetUpdateCallback(l->tiles, nullptr);
        l->streamChange = change;
        l->cameraControl = camera;
        ZelConferenceTilesSetUpdateCallback(l->tiles, Deliver);
    },
    [](const void *view, const TesmoTilesRect_ *r, ZelInt32, ZelUint8 relayout) {
        const ZelRect rect{r->left, r->top, r->right, r->bottom};
        ZelConferenceTilesViewSetPosition(ViewOf(view), &rect, relayout != 0);
    },
    [](const void *view, float scale) { ZelConferenceTilesViewSetPixelScale(ViewOf(view), scale); },
    [](const void *, ZelInt32, const void *) {},
    // Pointer data: action, pointer id, x, y (32-bit each).
    [](const void *view, ZelInt32, const void *data) {
        if (data == nullptr) return;
        ZelInt32 e[4];
        std::memcpy(e, data, sizeof e);
        ZelConferenceTilesViewPointer(ViewOf(view), e[0], e[1], e[2], e[3]);
    },
    // Touch data (the window's touch event): type, x, y, wheel (32-bit each).
    [](const void *view, const void *data) {
        if (data == nullptr) return;
        ZelInt32 e[4];
        std::memcpy(e, data, sizeof e);
        ZelConferenceTilesViewTouchEvent(ViewOf(view), e[0], e[1], e[2], e[3]);
    },
    [](const void *view, ZelUint32 count) { ZelConferenceTilesSetMaxTiles(ViewOf(view), count); },
    [](void *layout, const char *label, ZelBool remote, void *user) -> void * {
        return ZelConferenceTilesAddParticipant(Of(layout)->tiles, label, remote, user);
    },
    [](void *layout, void *const *participants, ZelSizeT count) {
        ZelConferenceTilesSetSelectedParticipants(Of(layout)->tiles,
                                                  reinterpret_cast<ZelConferenceTilesParticipant *const *>(participants), count);
    },
    // The tile-count option is the number of dynamic streams; the video sources bound the remote tiles.
    [](void *layout, ZelUint32 count) { ZelConferenceTilesSetMaxDynamicStreams(Of(layout)->tiles, count); },
    [](void *layout, ZelUint32 count) { ZelConferenceTilesSetMaxRemoteTiles(Of(layout)->tiles, count); },
    [](void *layout, ZelBool show) { ZelConferenceTilesShowViewLabel(Of(layout)->tiles, show); },
    [](void *layout, ZelBool show) { ZelConferenceTilesShowDebugInfo(Of(layout)->tiles, show); },
    [](void *layout, ZelBool show) { ZelConferenceTilesShowStatistics(Of(layout)->tiles, show); },
    [](void *layout, ZelBool show) { ZelConferenceTilesShowAudioMeters(Of(layout)->tiles, show); },
    // The label mode is the tiles' border style; the two state flags enable the status and button bars.
    [](void *layout, ZelInt32 mode) { ZelConferenceTilesSetBorderStyle(Of(layout)->tiles, mode); },
    [](void *layout, ZelBool flag) { ZelConferenceTilesSetStatusBarEnabled(Of(layout)->tiles, flag); },
    [](void *layout, ZelBool flag) { ZelConferenceTilesSetButtonBarEnabled(Of(layout)->tiles, flag); },
    [](void *layout, ZelBool flag) { ZelConferenceTilesSetSharesInLayout(Of(layout)->tiles, flag); },
    // The camera-tile option is how camera tiles fit their picture.
    [](void *layout, ZelInt32 value) { ZelConferenceTilesSetCameraTileMode(Of(layout)->tiles, value); },
    // The renderer's factor is relative to the base durations: it never compounds.
    [](void *, double factor) {
        ZelConferenceTilesResetAnimationDurations();
        ZelConferenceTilesScaleAnimationDurations(factor);
    },
    [](void *layout, const ZelUint8 *rgb) { ZelConferenceTilesSetBackgroundColor(Of(layout)->tiles, rgb); },
    // The tile image is the views' corner icon, the fill image the avatar of tiles without video.
    [](void *layout, const ZelVideoFrame *frame) { ZelConferenceTilesSetCornerIcon(Of(layout)->tiles, frame); },
    [](void *layout, const ZelVideoFrame *frame) { ZelConferenceTilesSetAvatar(Of(layout)->tiles, frame); },
    [](void *participant) { ZelConferenceTilesParticipantRemove(static_cast<ZelConferenceTilesParticipant *>(participant)); },
    [](void *participant, const char *label, ZelInt32 kind, TesmoLocalRendererStream *handleCopy) -> void * {
        return ZelConferenceTilesParticipantAddStream(static_cast<ZelConferenceTilesParticipant *>(participant), kind, label, handleCopy);
    },
    [](void *participant, const char *label) {
        ZelConferenceTilesParticipantSetName(static_cast<ZelConferenceTilesParticipant *>(participant), label);
    },
    [](void *participant, ZelBool recording) {
        ZelConferenceTilesParticipantSetRecording(static_cast<ZelConferenceTilesParticipant *>(participant), recording);
    },
    // The energy in dB of the participant's source, shown as its meter.
    [](void *participant, ZelInt32 source, ZelUint32 energy) {
        ZelConferenceTilesParticipantSetAudioLevel(static_cast<ZelConferenceTilesParticipant *>(participant), static_cast<ZelUint32>(source),
                                                   static_cast<ZelInt32>(energy));
    },
    // Lock-free: the renderer calls it from the update callback.
    [](void *stream) -> TesmoLocalRendererStream * {
        return static_cast<TesmoLocalRendererStream *>(ZelConferenceTilesStreamGetUser(static_cast<ZelConferenceTilesStream *>(stream)));
    },
    [](void *stream) { ZelConferenceTilesStreamRemove(static_cast<ZelConferenceTilesStream *>(stream)); },
    [](void *stream, const ZelVideoFrame *frame) {
        ZelConferenceTilesStreamPushFrame(static_cast<ZelConferenceTilesStream *>(stream), frame);
    },
    [](void *stream, ZelBool mirror) { ZelConferenceTilesStreamSetMirrored(static_cast<ZelConferenceTilesStream *>(stream), mirror); },
    [](void *stream, ZelInt64 minimum, ZelInt64 maximum) {
        ZelConferenceTilesStreamSetBufferDelays(static_cast<ZelConferenceTilesStream *>(stream), minimum, maximum);
    },
    [](void *, ZelBool) {},
    [](void *stream, ZelBool show) {
        ZelConferenceTilesStreamSetCameraControllable(static_cast<ZelConferenceTilesStream *>(stream), show);
    },
    [](void *, ZelInt32) {},
};

} // namespace

extern "C" {

const TesmoTilesCalls_ *TesmoLocalRendererConferenceTilesCalls_(void) { return &kConferenceTiles; }

ZelConferenceTiles *TesmoLocalRendererConferenceTilesOf_(void *layout) { return Of(layout)->tiles; }

} // extern "C"
