// What the conference tiles do on each drawn frame: the tiles', bars', strips' and views' moves,
// the statistics and meters, and the views' own items, cameras and corner icons.
#include "Ui/ZelConferenceTilesInternal.h"

using namespace zel::tiles;

namespace zel::tiles {

void BeforeDraw(ZelSceneView *, ZelUint frame, void *userData)
{
    auto *v = static_cast<ZelConferenceTilesView *>(userData);
    if (v == nullptr) return;
    v->frames.store(frame, std::memory_order_relaxed);
    if (v->tiles->primary == v) ZelConferenceTilesDoLayout(v->tiles);
}

// Once a second: each view's drawing rate, smoothed (falling fast, rising slowly); a change of 5
// frames a second or more, once the last layout is 5 s old, asks for a layout (and new rates).
// The time since the last statistics when they ran now, else 0.
double StepStatistics(ZelConferenceTiles *x, double t)
{
    if (x->statisticsTime == 0) {
        x->statisticsTime = t;
        for (ZelSizeT i = 0; i < x->views.count; ++i) x->views.data[i]->previousFrames = x->views.data[i]->frames.load();
        return 0;
    }
    const double elapsed = t - x->statisticsTime;
    if (elapsed <= 1000) return 0;
    for (ZelSizeT i = 0; i < x->views.count; ++i) {
        ZelConferenceTilesView *v = x->views.data[i];
        const ZelUint frames = v->frames.load(std::memory_order_relaxed);
        const double fps = std::floor((frames - v->previousFrames) * 1000.0 / elapsed + 0.5);
        v->previousFrames = frames;
        const double old = v->smoothedMilliFps, now = fps * 1000.0;
        v->smoothedMilliFps = static_cast<ZelUint32>(now < old ? (now + old) / 2 : (now + 7 * old) / 8);
        const double rounded = std::floor(v->smoothedMilliFps / 1000.0 + 0.5);
        if (t - x->start > 5000 && std::fabs(rounded - v->reportedFps) >= 5) x->dirty = true;
        if (x->chrome.labels.debugInfo) ZelSceneTextItemSetTextFormatted(&v->rateLabel, "%u", static_cast<unsigned>(fps));
    }
    x->statisticsTime = t;
    return elapsed;
}

// Once a second: the tile's frame rate and statistics texts.
void TileTexts(ZelConferenceTiles *x, Tile *t, double elapsed)
{
    (void)x;
    if (ZelConferenceTilesFormatFrameRate(t->frames, static_cast<ZelUint64>(elapsed), t->frameRateText, sizeof t->frameRateText))
        SetText(&t->frameRate, t->frameRateText);
    t->frames = 0;
    const ZelVideoBufferStats *st = ZelSceneVideoItemGetStatistics(&t->video);
    const ZelUint64 delay = st != nullptr && st->delay > 0 ? static_cast<ZelUint64>(st->delay) : 0;
    const ZelUint32 count = st != nullptr ? st->underruns : 0;
    if (ZelConferenceTilesFormatStatistics(delay, count, t->participant->audioText, t->statisticsText, sizeof t->statisticsText))
        SetText(&t->statistics, t->statisticsText);
}

// The first selected participant's border blinks for a second after it became first.
void BlinkBorder(ZelConferenceTiles *x, Tile *t, ZelTime now)
{
    const ZelConferenceTilesParticipant *p = t->participant;
    if (p->generation != x->generation || p->rank != 0 || x->generation == 0) return;
    const ZelTime since = now - p->firstSince;
    if (since < 0 || since >= 1000 * ZEL_CONFERENCETILES_MS) {
        ZelSceneVideoItemSetBorderColor(&t->video, Colour(kBorderFirst));
        return;
    }
    ZelUint8 rgb[3];
    ZelConferenceTilesBlinkColor(since, rgb);
    ZelSceneVideoItemSetBorderColor(&t->video, rgb);
}

// Clicked buttons, oldest first, lose their highlight once their press deadline passed.
void StepClicked(ZelConferenceTiles *x, ZelTime now)
{
    ZelSizeT done = 0;
    for (; done < x->clicked.count; ++done) {
        ZelConferenceTilesButton *bt = x->clicked.data[done];
        if (bt->clicks == 1 && bt->pressDeadline > now) break;
        if (bt->clicks > 0) --bt->clicks;
        if (bt->presses > 0 && --bt->presses == 0) SetButtonAlpha(bt, 0);
        ReleaseButton(bt);
    }
    if (done == 0) return;
    std::memmove(x->clicked.data, x->clicked.data + done, (x->clicked.count - done) * sizeof(ZelConferenceTilesButton *));
    x->clicked.count -= done;
}

// Meters not updated for 250 ms go, from the least recently updated on.
void StepMeters(ZelConferenceTiles *x, ZelTime now)
{
    Meter *last = x->meters;
    while (last != nullptr && last->next != nullptr) last = last->next;
    while (last != nullptr && ZelConferenceTilesMeterIsStale(last->updated, now)) {
        Meter *prev = last->prev;
        Tile *t = last->tile;
        MeterRetire(x, last);
        if (t != nullptr) LayoutLabels(x, t);
        last = prev;
    }
}

// One frame of a strip that a finger drags or a fling carries.
void StepStrip(ZelConferenceTiles *x, Strip &sp, ZelTime now)
{
    if (!ZelConferenceTilesStripStep(&sp.scroll, now)) return;
    StripLayout(x, sp, true);
    for (ZelSizeT i = 0; i < sp.tiles.count; ++i) {
        Tile *t = sp.tiles.data[i];
        t->jump = t->jump || !t->active;
        t->requested = true;
        t->duration = Duration(D4);
    }
    QueueStreamModes(x, false);
}

// The bars and the strip arrows live in the primary view.
void HomeChrome(ZelConferenceTiles *x)
{
    if (x->chromeHolder == x->primary) return;
    if (x->chromeHolder != nullptr) ZelSceneGroupRemoveItem(&ZelSceneViewGet(&x->chromeHolder->scene)->root, &x->chromeGroup.header);
    x->chromeHolder = nullptr;
    if (x->primary != nullptr && ZelSceneGroupAddItem(&ZelSceneViewGet(&x->primary->scene)->root, &x->chromeGroup.header))
        x->chromeHolder = x->primary;
    for (Bar &b : x->bars) RequestBar(&b, 0, true);
}

// The view's own items on its scene view's root; undone by ViewItemsFree.
bool ViewItemsBuild(ZelConferenceTiles *x, ZelConferenceTilesView *v)
{
    ZelAllocator *al = x->allocator;
    ZelSceneGroup *root = &ZelSceneViewGet(&v->scene)->root;
    if (ZelSceneTransformConstruct(&v->placement, -400, 400, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, al) == nullptr) return false;
    if (ZelSceneGroupConstruct(&v->tileGroup, al) == nullptr) {
        ZelSceneTransformDestruct(&v->placement);
        return false;
    }
    v->cameraValues[0] = v->cameraValues[1] = 400;
    v->cameraValues[2] = 1.570796326795;
    v->quarterTurns = 1;
    int built = 0;
    bool ok = MakeText(&v->rateLabel, "", Colour(kNameText), al);
    if (ok) built = 1;
    ok = ok && ZelAnimatedValuesConstruct(&v->camera, v->cameraValues, 3, ZelConstJerkMotionProfileGetDefault(), al) != nullptr;
    if (ok) built = 2;
    ok = ok && ZelSceneVideoItemConstruct(&v->corner, al) != nullptr;
    if (ok) built = 3;
    ok = ok && ZelAnimatedValuesConstruct(&v->cornerAnimation, v->cornerValues, 2, ZelConstJerkMotionProfileGetDefault(), al) != nullptr;
    if (ok) built = 4;
    ok = ok && ZelSceneGroupAddItem(root, &v->tileGroup.header);
    if (ok) built = 5;
    ok = ok && ZelSceneGroupAddItem(root, &v->rateLabel.header);
    if (ok) built = 6;
    ok = ok && ZelSceneGroupAddItem(root, &v->corner.header);
    if (!ok) {
        if (built >= 6) ZelSceneGroupRemoveItem(root, &v->rateLabel.header);
        if (built >= 5) ZelSceneGroupRemoveItem(root, &v->tileGroup.header);
        if (built >= 4) ZelAnimatedValuesDestruct(&v->cornerAnimation);
        if (built >= 3) ZelSceneVideoItemDestruct(&v->corner);
        if (built >= 2) ZelAnimatedValuesDestruct(&v->camera);
        if (built >= 1) ZelSceneTextItemDestruct(&v->rateLabel);
        ZelSceneGroupDestruct(&v->tileGroup);
        ZelSceneTransformDestruct(&v->placement);
        return false;
    }
    ZelSceneVideoItemSetBackgroundAlpha(&v->corner, 0);
    ZelSceneVideoItemSetFitMode(&v->corner, ZEL_SCENEVIDEO_Fit);
    SetVisible(&ZelSceneViewGet(&v->scene)->root, &v->corner.header, x->cornerShown);
    if (x->cornerShown) ShowFrame(&v->corner, &x->cornerIcon);
    v->cameraRequested = v->cameraJump = true;
    v->cornerRequested = v->cornerJump = true;
    ZelSceneTextItemSetBackgroundColor(&v->rateLabel, Colour(kFrameRateBackground));
    ZelSceneTextItemSetBackgroundAlpha(&v->rateLabel, 128);
    SetVisible(&ZelSceneViewGet(&v->scene)->root, &v->rateLabel.header, x->chrome.labels.debugInfo);
    ZelMutexLock(&root->header.mutex);
    root->header.transform = &v->placement;
    ZelMutexUnlock(&root->header.mutex);
    return true;
}

void ViewItemsFree(ZelConferenceTiles *x, ZelConferenceTilesView *v)
{
    ZelSceneGroup *root = &ZelSceneViewGet(&v->scene)->root;
    if (x->chromeHolder == v) {
        ZelSceneGroupRemoveItem(root, &x->chromeGroup.header);
        x->chromeHolder = nullptr;
    }
    for (Tile *t = x->first; t != nullptr; t = t->next) {
        if (t->holder != v) continue;
        ZelSceneGroupRemoveItem(&v->tileGroup, &t->group.header);
        t->holder = nullptr;
    }
    ZelMutexLock(&root->header.mutex);
    root->header.transform = nullptr;
    ZelMutexUnlock(&root->header.mutex);
    ZelSceneGroupRemoveItem(root, &v->corner.header);
    ZelSceneGroupRemoveItem(root, &v->rateLabel.header);
    ZelSceneGroupRemoveItem(root, &v->tileGroup.header);
    ZelAnimatedValuesDestruct(&v->cornerAnimation);
    ZelSceneVideoItemDestruct(&v->corner);
    ZelAnimatedValuesDestruct(&v->camera);
    ZelSceneTextItemDestruct(&v->rateLabel);
    ZelSceneGroupDestruct(&v->tileGroup);
    ZelSceneTransformDestruct(&v->placement);
}

// The drawing-rate label at the view's top left.
void PlaceView(ZelConferenceTilesView *v)
{
    const ZelRect &r = v->rect;
    PlaceText(&v->rateLabel, ZelConferenceTilesBox{r.left + 4.0, r.top + 4.0, r.left + 104.0, r.top + 24.0}, 9.6);
}

// The camera: the layout's point (cx, cy) at the middle of the viewport, turned so that the
// angle's direction points up. Items are placed with their y negated (the scene's y grows up),
// so the turn is about (cx, -cy). Written on the drawing thread only (the frame step), so the
// scene never reads it half written.
void ApplyCamera(ZelConferenceTilesView *v)
{
    const double cx = v->cameraValues[0], cy = v->cameraValues[1], phi = v->cameraValues[2] - 1.570796326795;
    const double c = std::cos(phi), s = std::sin(phi);
    float *m = v->placement.parameters;
    std::memset(m, 0, 16 * sizeof(float));
    m[0] = static_cast<float>(c), m[1] = static_cast<float>(s);
    m[4] = static_cast<float>(-s), m[5] = static_cast<float>(c);
    m[10] = 1;
    m[12] = static_cast<float>(-(c * cx + s * cy));
    m[13] = static_cast<float>(-(s * cx - c * cy));
    m[15] = 1;
    std::memcpy(m + 16, m, 16 * sizeof(float));
    ZelMatrix4Invert(m + 16);
}

// Prepare of the camera: the nearest quarter-turn count of the rotation and the view's middle.
void CameraTarget(ZelConferenceTilesView *v, double *out)
{
    static const ZelInt32 kTurns[4] = {1, 3, 0, 2};
    const ZelInt32 want = v->rotation >= 0 && v->rotation < 4 ? kTurns[v->rotation] : 1, cur = v->quarterTurns;
    ZelInt32 best = want + 4 * ((cur - want) / 4);
    while (best - cur > 2) best -= 4;
    while (cur - best > 2) best += 4;
    if (best - cur == 2 && cur > 1) best -= 4;
    else if (cur - best == 2 && cur <= 1) best += 4;
    v->quarterTurns = best;
    const ZelRect &r = v->rect;
    out[0] = (r.left + r.right) / 2.0;
    out[1] = (r.top + r.bottom) / 2.0;
    out[2] = best * 1.570796326795;
}

// Prepare of the corner icon: 4 in from the top right, centred where it does not fit.
void CornerTarget(const ZelConferenceTiles *x, const ZelConferenceTilesView *v, double *out)
{
    const ZelConferenceTilesBox view{static_cast<double>(v->rect.left), static_cast<double>(v->rect.top),
                                     static_cast<double>(v->rect.right), static_cast<double>(v->rect.bottom)};
    ZelConferenceTilesBox b{};
    ZelConferenceTilesPlaceCornerIcon(&view, x->cornerWidth, x->cornerHeight, &b);
    out[0] = b.left;
    out[1] = b.top;
}

void ApplyCorner(const ZelConferenceTiles *x, ZelConferenceTilesView *v)
{
    PlaceVideo(&v->corner,
               ZelConferenceTilesBox{v->cornerValues[0], v->cornerValues[1], v->cornerValues[0] + x->cornerWidth,
                                     v->cornerValues[1] + x->cornerHeight},
               9.5);
}

// One frame of a view's camera and corner icon.
void StepView(ZelConferenceTiles *x, ZelConferenceTilesView *v, double now)
{
    if (v->cameraActive) {
        if (ZelAnimatedValuesGetValues(&v->camera, now, v->cameraValues)) v->cameraActive = false;
        ApplyCamera(v);
    } else if (v->cameraRequested) {
        double target[3];
        CameraTarget(v, target);
        if (v->cameraJump || v->cameraDuration <= 0) {
            std::memcpy(v->cameraValues, target, sizeof target);
            ZelAnimatedValuesSetValues(&v->camera, target);
        } else {
            v->cameraActive = true;
            ZelAnimatedValuesAnimateTo(&v->camera, now, v->cameraDuration, target);
        }
        v->cameraRequested = v->cameraJump = false;
        ApplyCamera(v);
    }
    if (v->cornerActive) {
        if (ZelAnimatedValuesGetValues(&v->cornerAnimation, now, v->cornerValues)) v->cornerActive = false;
        ApplyCorner(x, v);
    } else if (v->cornerRequested) {
        double target[2];
        CornerTarget(x, v, target);
        if (v->cornerJump || v->cornerDuration <= 0) {
            std::memcpy(v->cornerValues, target, sizeof target);
            ZelAnimatedValuesSetValues(&v->cornerAnimation, target);
        } else {
            v->cornerActive = true;
            ZelAnimatedValuesAnimateTo(&v->cornerAnimation, now, v->cornerDuration, target);
        }
        v->cornerRequested = v->cornerJump = false;
        ApplyCorner(x, v);
    }
}

void RequestCamera(ZelConferenceTilesView *v, double duration, bool jump)
{
    v->cameraRequested = true;
    v->cameraJump = v->cameraJump || jump;
    v->cameraDuration = duration;
}

void RequestCorner(ZelConferenceTilesView *v, double duration, bool jump)
{
    v->cornerRequested = true;
    v->cornerJump = v->cornerJump || jump;
    v->cornerDuration = duration;
}

// The unrotated rectangle turned by the view's rotation.
ZelRect Rotated(const ZelRect &u, ZelInt32 rotation)
{
    switch (rotation) {
    case 1: return ZelRect{-u.right, -u.bottom, -u.left, -u.top};
    case 2: return ZelRect{u.top, -u.right, u.bottom, -u.left};
    case 3: return ZelRect{-u.bottom, u.left, -u.top, u.right};
    default: return u;
    }
}

// A point of the viewport (y down from its top left) in the turned layout's coordinates.
void ToLayout(const ZelConferenceTilesView *v, ZelInt32 px, ZelInt32 py, ZelInt32 *lx, ZelInt32 *ly)
{
    const ZelInt64 x = static_cast<ZelInt64>(px) + v->unrotated.left, y = static_cast<ZelInt64>(py) + v->unrotated.top;
    ZelInt64 ox = x, oy = y;
    switch (v->rotation) {
    case 1: ox = -x, oy = -y; break;
    case 2: ox = y, oy = -x; break;
    case 3: ox = -y, oy = x; break;
    default: break;
    }
    *lx = static_cast<ZelInt32>(std::clamp<ZelInt64>(ox, INT32_MIN, INT32_MAX));
    *ly = static_cast<ZelInt32>(std::clamp<ZelInt64>(oy, INT32_MIN, INT32_MAX));
}

void DestroyViewRecord(ZelConferenceTiles *x, ZelConferenceTilesView *v)
{
    ZelSceneViewImpl *impl = ZelSceneViewGet(&v->scene);
    ZelMutexLock(&impl->mutex);
    impl->beforeDraw = nullptr;
    impl->userData = nullptr;
    ZelMutexUnlock(&impl->mutex);
    ViewItemsFree(x, v);
    ZelSharedPtrDestruct(&v->scene);
    ZelAllocatorDeallocate(x->allocator, v, sizeof *v);
}

} // namespace zel::tiles

extern "C" {

void ZelConferenceTilesScaleAnimationDurations(double factor)
{
    for (int i = 0; i < 6; ++i) {
        double d = gDurations[i].load() * factor;
        if (!std::isfinite(d) || d < 0) d = 0; // an animation of 0 ends at once; none hangs
        gDurations[i].store(d);
    }
}

void ZelConferenceTilesResetAnimationDurations(void)
{
    for (int i = 0; i < 6; ++i) gDurations[i].store(kBaseDurations[i]);
}

double ZelConferenceTilesGetAnimationDuration(ZelUint index) { return index < 6 ? Duration(static_cast<int>(index)) : 0.0; }

} // extern "C"
