// How touches and pointers on a view of the conference tiles become taps, drags, zooms, strip
// scrolls and button presses.
#include "Ui/ZelConferenceTilesInternal.h"

using namespace zel::tiles;

namespace zel::tiles {

// Left and top edges belong to the box, right and bottom do not, so a point on the edge two boxes
// share lies in only one of them. A box of no width or height contains nothing, which HitTest
// relies on when it divides by a control's size.
bool Inside(const ZelConferenceTilesBox &b, double px, double py) { return px >= b.left && px < b.right && py >= b.top && py < b.bottom; }

// The button is set for kind 1 only, the tile for kinds 2 to 4. HitTest takes no references, so a
// Hit is good only while the caller holds the object lock; what must outlive the lock goes into
// Deferred with a reference of its own.
struct Hit {
    int kind; // 0 nothing, 1 bar button, 2 a tile's video, 3 a tile's pin or strip button, 4 camera control
    ZelConferenceTilesButton *button;
    Tile *tile;
    bool pin;        // kind 3: the pin button, else the strip button
    bool pad;        // kind 4: the camera pad, else the zoom control
    double u, v;     // kind 4: the point within the control, from its top left
};

// What lies under the point of the view, topmost first: bar buttons, then the tiles by the
// rectangles and icons as they are drawn now.
Hit HitTest(ZelConferenceTiles *x, const ZelConferenceTilesView *v, double px, double py)
{
    Hit h{};
    if (v == x->primary && x->chrome.bars.shown) {
        for (int b = 1; b >= 0; --b) {
            if (!IsVisible(&x->bars[b].group.header)) continue;
            for (ZelConferenceTilesButton *bt = x->bars[b].buttons; bt != nullptr; bt = bt->next) {
                // A button without a click handler is passed over, so the touch reaches whatever
                // lies beneath it.
                if (bt->shown && bt->click != nullptr && Inside(bt->box, px, py)) {
                    h.kind = 1;
                    h.button = bt;
                    return h;
                }
            }
        }
    }
    Tile *best = nullptr;
    for (Tile *t = x->first; t != nullptr; t = t->next) {
        if (t->state != 0 || t->view != v || !(t->placement == 1 || (t->placement == 2 && t->visibleInStrip))) continue;
        // The larger depth[0] is nearer the user. The comparison is strict, so of two tiles at the
        // same depth the one earlier in the list is hit.
        if (Inside(CurrentBox(t), px, py) && (best == nullptr || t->depth[0] > best->depth[0])) best = t;
    }
    if (best == nullptr) return h;
    h.tile = best;
    const ZelConferenceTilesIcons &ic = best->icons;
    // Icons are tried on the topmost tile only: an icon covered by another tile cannot be hit.
    if (ic.pinShown && Inside(ic.pin, px, py)) {
        h.kind = 3;
        h.pin = true;
    } else if (ic.stripShown && Inside(ic.strip, px, py)) {
        h.kind = 3;
    } else if (ic.cameraShown && (Inside(ic.pad, px, py) || Inside(ic.zoom, px, py))) {
        h.kind = 4;
        h.pad = Inside(ic.pad, px, py);
        const ZelConferenceTilesBox &c = h.pad ? ic.pad : ic.zoom;
        // A pad from 100 to 180 touched at 120 gives u = 20 / 80 = 0.25. The size cannot be 0
        // here, since Inside found the point within the control.
        h.u = (px - c.left) / (c.right - c.left);
        h.v = (py - c.top) / (c.bottom - c.top);
    } else {
        h.kind = 2;
    }
    return h;
}

// What a tile goes back to when a button's choice is undone: 1 for a camera that is not remote, 0
// for every other tile.
ZelInt32 DefaultRequest(const Tile *t) { return t->kind == ZEL_CONFERENCETILES_KIND_CAMERA && !t->remote ? 1 : 0; }

// A tile's pin or strip button, on the touch that lands on it.
void TileButton(ZelConferenceTiles *x, Tile *t, bool pin)
{
    // Pinning and the strip exclude each other. A remote tile with request 2 gets request 1 and
    // the pin; the next press of the pin button takes it to 0 without a pin.
    if (pin) {
        if (t->pinned) {
            t->placementRequest = DefaultRequest(t);
            t->pinned = false;
        } else {
            t->placementRequest = 1;
            t->pinned = true;
        }
        // The stream carries a copy of the pin, so both change together. A tile may have no
        // stream.
        if (t->stream != nullptr) t->stream->pinned = t->pinned;
    } else if (t->placementRequest == 2) {
        t->placementRequest = DefaultRequest(t);
    } else {
        t->placementRequest = 2;
        t->pinned = false;
        if (t->stream != nullptr) t->stream->pinned = false;
    }
    // The focus would go on overriding the placement just chosen, so the tile gives it up.
    if (x->focused == t) {
        x->focused = nullptr;
        x->focusView = nullptr;
    }
    RefreshIcons(x, t);
    Request(x, true, true);
}

// Back to idle, keeping the finger's id; the tile forgets it as its dragging finger.
void IdleStroke(Stroke *k)
{
    // The tile may already name another finger: when a pinch ends, StrokeEnded hands dragStroke to
    // the partner before it comes here. The partner's own link is not cleared, so a pinching
    // finger must be unlinked before it is idled.
    if (k->tile != nullptr && k->tile->dragStroke == k) k->tile->dragStroke = nullptr;
    const ZelInt32 id = k->pointer;
    *k = Stroke{};
    k->pointer = id;
}

// Presses are counted per button, as several fingers may hold one: with two on it the first
// release leaves 1 and the highlight stays, the second brings it to 0 and ends it. The stroke
// itself is left as it is.
void ReleasePress(ZelConferenceTiles *x, Stroke *k, ZelTime now)
{
    ZelConferenceTilesButton *bt = k->pressed;
    if (bt != nullptr && bt->presses > 0 && --bt->presses == 0) SetButtonAlpha(bt, 0);
    ZelConferenceTilesBarsTouched(&x->chrome.bars, now);
}

// Sets the state that later moves and the up act on: 1 holds a bar button, 2 touches a tile, 3
// drags, 4 pinches, 5 touched nothing. Tile buttons and camera controls act here at once and leave
// the state at 0, so the rest of that touch has no effect. Expects an idle stroke and the object
// lock held.
void StrokeStarted(ZelConferenceTiles *x, ZelConferenceTilesView *v, Stroke *k, ZelInt32 px, ZelInt32 py, Deferred *d)
{
    const ZelTime now = ZelTimeGetCurrentMonotonicTime();
    const Hit h = HitTest(x, v, px, py);
    k->x = k->x0 = px;
    k->y = k->y0 = py;
    switch (h.kind) {
    case 0: k->state = 5; break;
    case 1:
        k->state = 1;
        k->pressed = h.button;
        if (++h.button->presses == 1) SetButtonAlpha(h.button, 255);
        ZelConferenceTilesBarsTouched(&x->chrome.bars, now);
        break;
    case 2: {
        Tile *t = h.tile;
        auto *other = static_cast<Stroke *>(t->dragStroke);
        if (other == nullptr) {
            t->dragStroke = k;
            k->state = 2;
        } else if (other->state != 4) {
            other->state = k->state = 4;
            other->partner = k;
            k->partner = other;
        } else {
            return; // a third finger on a pinched tile does nothing
        }
        k->tile = t;
        break;
    }
    case 3: TileButton(x, h.tile, h.pin); break;
    default: {
        ZelConferenceTilesStream *s = h.tile->stream;
        double pan, tilt, zoom;
        if (s == nullptr || !ZelConferenceTilesCameraControlTouch(h.pad, h.u, h.v, &pan, &tilt, &zoom)) break;
        // The reference keeps the stream alive until RunDeferred has made the call without the
        // lock; it is released there.
        s->refs.fetch_add(1, std::memory_order_relaxed);
        d->stream = s;
        d->pan = pan;
        d->tilt = tilt;
        d->zoom = zoom;
        break;
    }
    }
}

void StrokeMoved(ZelConferenceTiles *x, ZelConferenceTilesView *v, Stroke *k, ZelInt32 px, ZelInt32 py)
{
    const ZelTime now = ZelTimeGetCurrentMonotonicTime();
    switch (k->state) {
    case 1: {
        const Hit h = HitTest(x, v, px, py);
        // Sliding off the button cancels the press for good: the stroke is idle afterwards, so
        // coming back does not press again and the up does not click.
        if (h.kind != 1 || h.button != k->pressed) {
            ReleasePress(x, k, now);
            IdleStroke(k);
        }
        break;
    }
    case 2: {
        // Until the movement counts as a drag, k->x and k->y stay at the starting point. The first
        // drag step therefore covers the whole way: a finger that goes 16 pixels at once moves by
        // 16, not by the excess over 15.
        if (!ZelConferenceTilesIsDrag(k->x0, k->y0, px, py)) break;
        Tile *t = k->tile;
        Strip &sp = StripOf(x, t);
        if (t->placement == 2 && t != x->focused) ZelConferenceTilesStripGrab(&sp.scroll, now);
        k->state = 3;
        // Decided once, as the drag begins: a floating tile that is not remote is moved itself,
        // any other has its picture panned.
        k->panTile = t == x->floating && !t->remote;
        [[fallthrough]];
    }
    case 3: {
        Tile *t = k->tile;
        ZelInt32 dx, dy;
        ZelConferenceTilesRotateMovement(0, px - k->x, py - k->y, &dx, &dy);
        k->x = px;
        k->y = py;
        Strip &sp = StripOf(x, t);
        if (t->placement == 2 && sp.scroll.state == ZEL_CONFERENCETILES_STRIP_DRAGGING) {
            ZelConferenceTilesStripDrag(&sp.scroll, dx, now);
        } else if (k->panTile) {
            // View pixels grow down: the tile follows the finger.
            t->target.left += dx;
            // Both sides shift by the same amount, as do top and bottom, so the tile keeps its
            // size.
            t->target.right += dx;
            t->target.top -= dy;
            t->target.bottom -= dy;
            t->requested = true;
            t->duration = Duration(D4);
        } else {
            ZelSceneVideoItemPan(&t->video, dx, dy);
        }
        break;
    }
    case 4: {
        Stroke *p = k->partner;
        // The partner counts as standing still at its last point. Each finger's move adds its own
        // zoom step, and storing the new point below keeps the next step from counting this one
        // again.
        if (p != nullptr) ZelSceneVideoItemZoom(&k->tile->video, ZelConferenceTilesPinchRatio(p->x, p->y, k->x, k->y, px, py));
        k->x = px;
        k->y = py;
        break;
    }
    // There is no tolerance here, unlike on a tile: a single move event is enough to keep the up
    // from toggling the bars.
    case 5: IdleStroke(k); break;
    default: break;
    }
}

void StrokeEnded(ZelConferenceTiles *x, ZelConferenceTilesView *v, Stroke *k, Deferred *d)
{
    const ZelTime now = ZelTimeGetCurrentMonotonicTime();
    Tile *t = k->tile;
    switch (k->state) {
    case 1: {
        ZelConferenceTilesButton *bt = k->pressed;
        ++bt->clicks;
        bt->pressDeadline = now + ZEL_CONFERENCETILES_TAP_WINDOW;
        // The ring and the deferred click hold a reference each, so the click still runs if the
        // ring takes nothing. When it does take the button, the press stays counted and the
        // highlight outlasts the finger.
        if (x->clicked.Push(x->allocator, bt)) bt->refs.fetch_add(1, std::memory_order_relaxed);
        else ReleasePress(x, k, now); // no ring place: the highlight ends now
        bt->refs.fetch_add(1, std::memory_order_relaxed);
        d->click = bt;
        ZelConferenceTilesBarsTouched(&x->chrome.bars, now);
        break;
    }
    case 2:
        // A first tap only leaves its mark in x->taps; the second one in time returns true here.
        if (ZelConferenceTilesTap(&x->taps, t, now)) {
            // A double tap: the tile takes the focus, or gives it back.
            Tile *before = x->focused;
            if (x->focused == t) {
                x->focused = nullptr;
                x->focusView = nullptr;
            } else {
                x->focused = t;
                x->focusView = v;
            }
            if (before != nullptr && before != t) RefreshIcons(x, before);
            RefreshIcons(x, t);
            Request(x, true, true);
        }
        break;
    case 3: {
        Strip &sp = StripOf(x, t);
        if (t->placement == 2) ZelConferenceTilesStripRelease(&sp.scroll);
        if (k->panTile && t->view != nullptr) {
            // The gaps to the four edges decide the dock: in an area from 0 to 800, a tile from
            // 600 to 780 passes 600 for the left and 20 for the right. The layout requested next
            // moves it there.
            const ZelRect &a = t->view->area;
            ZelConferenceTilesDockFloating(t->target.left - a.left, a.right - t->target.right, t->target.top - a.top,
                                           a.bottom - t->target.bottom, &x->dockHorizontal, &x->dockVertical);
            Request(x, true, true);
        }
        break;
    }
    case 4:
        if (k->partner != nullptr) {
            Stroke *p = k->partner;
            // The finger that remains goes on as a drag, so lifting it is not taken for a tap.
            p->state = 3;
            p->partner = nullptr;
            if (t != nullptr && t->dragStroke == k) t->dragStroke = p;
        }
        break;
    case 5:
        if (x->chrome.bars.shown) {
            ZelConferenceTilesBarsHide(&x->chrome.bars);
        } else {
            // HitTest looks for bar buttons on the primary view alone, so the touched view becomes
            // primary before the bars appear, unless a strip is shown.
            if (!StripShown(x->strips[0]) && !StripShown(x->strips[1])) x->primary = v;
            ZelConferenceTilesBarsShow(&x->chrome.bars, now);
        }
        x->barsShown = x->chrome.bars.shown;
        SyncBars(x);
        break;
    default: break;
    }
    IdleStroke(k);
}

// Camera nudges and clicks, once the object lock is released: they may call back in.
void RunDeferred(ZelConferenceTiles *x, Deferred &d)
{
    if (d.stream != nullptr) {
        // Loaded once, so that the test and the call use the same pointer even if the callback is
        // replaced meanwhile.
        ZelConferenceTilesCameraCallback cb = x->cameraCallback.load();
        if (cb != nullptr) cb(x, d.stream, ZEL_CONFERENCETILES_CAMERA_NUDGE, d.pan, d.tilt, d.zoom, x->owner);
        ReleaseStream(d.stream);
    }
    if (d.click != nullptr) {
        if (d.click->click != nullptr) d.click->click(d.click);
        ReleaseButton(d.click);
    }
}

} // namespace zel::tiles

extern "C" {

void ZelConferenceTilesViewTouch(ZelConferenceTilesView *v, ZelInt32 type, ZelInt32 px, ZelInt32 py)
{
    ZelConferenceTilesViewTouchEvent(v, type, px, py, 0);
}

void ZelConferenceTilesViewTouchEvent(ZelConferenceTilesView *v, ZelInt32 type, ZelInt32 vx, ZelInt32 vy, ZelInt32 wheel)
{
    ZelConferenceTiles *x = v->tiles;
    Deferred d{};
    {
        // The inner scope ends the lock before RunDeferred. This path has a single stroke for all
        // views of the tiles.
        Locked lock(&x->lock);
        ZelInt32 px, py;
        ToLayout(v, vx, vy, &px, &py);
        Stroke *k = &x->stroke;
        switch (type) {
        case ZEL_CONFERENCETILES_TOUCH_DOWN:
            // Every down starts afresh, so a lost up cannot leave the finger stuck.
            if (k->partner != nullptr) {
                k->partner->state = 3;
                k->partner->partner = nullptr;
            }
            IdleStroke(k);
            StrokeStarted(x, v, k, px, py, &d);
            break;
        case ZEL_CONFERENCETILES_TOUCH_MOVE: StrokeMoved(x, v, k, px, py); break;
        case ZEL_CONFERENCETILES_TOUCH_UP: StrokeEnded(x, v, k, &d); break;
        case ZEL_CONFERENCETILES_TOUCH_WHEEL: {
            const Hit h = HitTest(x, v, px, py);
            // The tile is also set when the point is on one of its icons, so the wheel zooms there
            // too; over a bar button it does nothing.
            if (h.tile != nullptr) ZelSceneVideoItemZoom(&h.tile->video, ZelConferenceTilesWheelZoomFactor(wheel));
            break;
        }
        default: break;
        }
    }
    RunDeferred(x, d);
}

// The path for several fingers: each has its own stroke in x->strokes, found by pointer id.
// Strokes are reused once idle, so the list grows only to the largest number held at one time.
void ZelConferenceTilesViewPointer(ZelConferenceTilesView *v, ZelInt32 action, ZelInt32 pointerId, ZelInt32 vx, ZelInt32 vy)
{
    ZelConferenceTiles *x = v->tiles;
    Deferred d{};
    {
        Locked lock(&x->lock);
        ZelInt32 px, py;
        ToLayout(v, vx, vy, &px, &py);
        Stroke *k = nullptr;
        if (action == ZEL_CONFERENCETILES_POINTER_DOWN) {
            for (ZelSizeT i = 0; i < x->strokes.count && k == nullptr; ++i) {
                if (x->strokes.data[i]->state == 0) k = x->strokes.data[i];
            }
            if (k == nullptr) {
                k = static_cast<Stroke *>(ZelAllocatorAllocate(x->allocator, sizeof(Stroke)));
                if (k == nullptr) return; // the event goes unhandled
                *k = Stroke{};
                if (!x->strokes.Push(x->allocator, k)) {
                    ZelAllocatorDeallocate(x->allocator, k, sizeof(Stroke));
                    return;
                }
            }
            k->pointer = pointerId;
            StrokeStarted(x, v, k, px, py, &d);
        } else {
            for (ZelSizeT i = 0; i < x->strokes.count && k == nullptr; ++i) {
                Stroke *c = x->strokes.data[i];
                // Idle strokes keep their old id, so the id alone could match a finished touch.
                if (c->state != 0 && c->pointer == pointerId) k = c;
            }
            if (k == nullptr) return;
            if (action == ZEL_CONFERENCETILES_POINTER_MOVE) StrokeMoved(x, v, k, px, py);
            else if (action == ZEL_CONFERENCETILES_POINTER_UP) StrokeEnded(x, v, k, &d);
        }
    }
    RunDeferred(x, d);
}

} // extern "C"
