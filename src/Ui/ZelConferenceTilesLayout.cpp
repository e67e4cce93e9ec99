// The tiles of the conference tiles object, the stream requests they make, and the layout that
// places them in the views' slots.
#include "Ui/ZelConferenceTilesInternal.h"

using namespace zel::tiles;

namespace zel::tiles {

// --- tiles ---------------------------------------------------------------------------------

ZelRect UnionOfViews(const ZelConferenceTiles *x)
{
    // This default survives only when there are no views, because the first view's rectangle
    // replaces it before anything is joined to it. It gives ParkingRect a centre to work with even
    // then.
    ZelRect u{0, 0, 800, 800};
    for (ZelSizeT i = 0; i < x->views.count; ++i) {
        if (i == 0) u = x->views.data[0]->rect;
        else ZelRectUnion(&u, &x->views.data[i]->rect, &u);
    }
    return u;
}

// Centred over the views, a third of the first view wide, 100 above them.
ZelRect ParkingRect(const ZelConferenceTiles *x)
{
    const ZelRect u = UnionOfViews(x);
    const ZelInt32 w = x->views.count != 0 ? Width(x->views.data[0]->rect) / 3 : 300;
    // The product is widened to 64 bits before the division, so a wide view cannot overflow it;
    // aspectWidth must not be zero. With one view from 0,0 to 1200,800 and a 16 by 9 aspect, w is
    // 400 and h is 225, so the result is left 400, top -325, right 800, bottom -100.
    const ZelInt32 h = static_cast<ZelInt32>(static_cast<ZelInt64>(w) * x->aspectHeight / x->aspectWidth);
    const ZelInt32 cx = (u.left + u.right) / 2;
    ZelRect r;
    r.left = cx - w / 2;
    r.right = r.left + w;
    r.bottom = u.top - 100;
    r.top = r.bottom - h;
    return r;
}

// Returns null on failure with everything built so far undone. The tile is not linked here: the
// caller owns it until AddTile puts it in the list.
Tile *TileConstruct(ZelConferenceTiles *x, ZelInt32 kind, ZelConferenceTilesParticipant *p)
{
    auto *t = static_cast<Tile *>(ZelAllocatorAllocate(x->allocator, sizeof(Tile)));
    if (t == nullptr) return nullptr;
    // Later code counts on the zeros: state 0 is a live tile, placementRequest 0 is automatic
    // placement, and placedBefore false makes Cost treat every slot as free.
    std::memset(static_cast<void *>(t), 0, sizeof *t);
    const ZelRect start = ParkingRect(x);
    t->values[0] = start.left;
    t->values[1] = start.top;
    t->values[2] = start.right;
    t->values[3] = start.bottom;
    // The animation begins at the parking rectangle, so a new tile glides in from above the views
    // at its first layout unless a jump is asked for.
    if (ZelAnimatedValuesConstruct(&t->animation, t->values, 4, ZelConstJerkMotionProfileGetDefault(), x->allocator) == nullptr) {
        ZelAllocatorDeallocate(x->allocator, t, sizeof *t);
        return nullptr;
    }
    t->participant = p;
    if (!TileItemsBuild(x, t)) {
        ZelAnimatedValuesDestruct(&t->animation);
        ZelAllocatorDeallocate(x->allocator, t, sizeof *t);
        return nullptr;
    }
    t->kind = kind;
    // The reference is taken only after the last step that can fail, so the error paths above have
    // none to give back. TileFree releases it.
    p->refs.fetch_add(1, std::memory_order_relaxed);
    t->controlsEnabled = true;
    t->remote = p->remote;
    t->dynamic = kind == ZEL_CONFERENCETILES_KIND_CAMERA && p->remote && p->dynamic;
    if (kind == ZEL_CONFERENCETILES_KIND_CAMERA && p->remote) {
        SetAvatarFrame(x, t);
    }
    // Request 2 sends the tile straight to a strip. Request 1 lets it push an automatic tile, one
    // with request 0, out of a view when the views are full.
    if (kind == ZEL_CONFERENCETILES_KIND_SHARE && !x->sharesInLayout) t->placementRequest = 2;
    else if (kind == ZEL_CONFERENCETILES_KIND_CAMERA && !p->remote) t->placementRequest = 1; // the local camera is pinned
    // QueueStreamModes compares against this value, so it must match the mode the stream is in
    // before any request has been made.
    t->mode = t->dynamic ? ZEL_CONFERENCETILES_MODE_AUTO : ZEL_CONFERENCETILES_MODE_OFF;
    t->depth[0] = 1.0;
    t->target = start;
    SetBorder(x, t);
    LayoutLabels(x, t);
    if (t->placementRequest != 0) RefreshIcons(x, t);
    HomeTile(x, t);
    return t;
}

// Frees the tile but leaves every pointer to it alone, so a listed tile must go through UnlinkTile
// first, as RemoveTile does. The participant may lose its last reference here and must not be read
// through the tile afterwards.
void TileFree(ZelConferenceTiles *x, Tile *t)
{
    TileItemsFree(x, t);
    ZelAnimatedValuesDestruct(&t->animation);
    ReleaseParticipant(t->participant);
    ZelAllocatorDeallocate(x->allocator, t, sizeof *t);
}

// Appends at the tail. List order matters: tiles that Before ranks as equal keep it in the layout,
// so the older one is served first.
void AddTile(ZelConferenceTiles *x, Tile *t)
{
    t->prev = x->last;
    t->next = nullptr;
    if (x->last != nullptr) x->last->next = t;
    else x->first = t;
    x->last = t;
    ++x->tileCount;
    Request(x, !(x->urgencyExemption && t->remote));
}

// Drops the list links and the strokes', strips', taps', focus, participant and stream pointers to
// the tile. It reads t->participant, so it has to run before TileFree releases that.
void UnlinkTile(ZelConferenceTiles *x, Tile *t)
{
    if (t->prev != nullptr) t->prev->next = t->next;
    else x->first = t->next;
    if (t->next != nullptr) t->next->prev = t->prev;
    else x->last = t->prev;
    --x->tileCount;
    if (x->stroke.tile == t) x->stroke = Stroke{};
    for (ZelSizeT i = 0; i < x->strokes.count; ++i) {
        Stroke *k = x->strokes.data[i];
        if (k->tile == t) {
            // The partner's link back is cut before this stroke is reset, since the reset loses
            // the only way to find the partner.
            if (k->partner != nullptr) k->partner->partner = nullptr;
            // The pointer id outlives the reset, so the entry still belongs to the same pointer
            // but no longer to a tile.
            const ZelInt32 id = k->pointer;
            *k = Stroke{};
            k->pointer = id;
        }
    }
    for (Strip &sp : x->strips) {
        for (ZelSizeT i = 0; i < sp.tiles.count; ++i) {
            if (sp.tiles.data[i] != t) continue;
            // Closes the gap and keeps the strip's order. For the last entry the length is zero
            // and nothing moves.
            std::memmove(&sp.tiles.data[i], &sp.tiles.data[i + 1], (sp.tiles.count - i - 1) * sizeof(Tile *));
            --sp.tiles.count;
            break;
        }
    }
    // ZelConferenceTilesDoLayout casts a confirmed tap back to a Tile after it has removed tiles
    // in the same call, so a removed tile must not stay remembered here.
    if (x->taps.lastTile == t) x->taps.lastTile = nullptr;
    if (x->focused == t) x->focused = nullptr;
    if (x->floating == t) x->floating = nullptr;
    if (t->participant->ownTile == t) t->participant->ownTile = nullptr;
    // The stream can outlive its tile, so its pointer back has to be cleared.
    if (t->stream != nullptr) t->stream->tile = nullptr;
}

// A tile asked to go: the parking rectangle at the next layout, freed when that layout ends.
void RequestRemoval(ZelConferenceTiles *x, Tile *t)
{
    ZelSceneVideoItemClear(&t->video);
    ZelSceneVideoItemSetBackgroundColor(&t->video, Colour(kRemovedFill));
    t->showsAvatar = false;
    t->videoWidth = t->videoHeight = 0;
    // State 1 asks for removal, LayoutPass turns it into 2 and parks the tile, and the tile is
    // freed when that layout's time is up. Until then it stays in the list and keeps its
    // participant reference, but QueueStreamModes skips it.
    t->state = 1;
    if (t->stream != nullptr) t->stream->tile = nullptr;
    t->stream = nullptr;
    Request(x, true);
}

bool Accepts(const ZelConferenceTilesView *v, const Tile *t)
{
    // Only shares and the local camera can be refused by a view; everything else is accepted
    // everywhere.
    if (t->kind == ZEL_CONFERENCETILES_KIND_SHARE) return v->acceptsShares;
    if (t->kind == ZEL_CONFERENCETILES_KIND_CAMERA && !t->remote) return v->acceptsLocalCamera;
    return true;
}

void VideoAspect(const ZelConferenceTiles *x, const Tile *t, ZelUint32 *w, ZelUint32 *h)
{
    // Both sides must be known; with either still zero the configured aspect is used, so callers
    // do not get a zero taken from a half known video size.
    if (t->videoWidth != 0 && t->videoHeight != 0) {
        *w = t->videoWidth;
        *h = t->videoHeight;
    } else {
        *w = x->aspectWidth;
        *h = x->aspectHeight;
    }
}

// Camera tiles alone in an area: kept, or fitted to their video or to an upright 9:16.
ZelRect FitSingleTile(const ZelConferenceTiles *x, const Tile *t, ZelRect area)
{
    if (t->kind != ZEL_CONFERENCETILES_KIND_CAMERA) return area;
    ZelUint32 vw32, vh32;
    VideoAspect(x, t, &vw32, &vh32);
    // The shapes are compared by cross multiplication in 64 bits, which avoids rounding and
    // overflow.
    const ZelInt64 vw = vw32, vh = vh32, w = Width(area), h = Height(area);
    ZelRect r = area;
    // The area is kept when its shape lies between 9:16 and the video's own shape, and otherwise
    // takes the nearer of the two. For a 1280 by 720 video, a 600 by 800 area is kept, a 1000 by
    // 500 area is wider than the video and takes 16:9, and a 300 by 800 area is narrower than 9:16
    // and takes 9:16.
    if (vh * 9 >= vw * 16) {
        if (h * 9 < w * 16) ZelRectFitAspect(&r, 9, 16, true);
        else if (w * vh >= h * vw) return r;
        else ZelRectFitAspect(&r, vw32, vh32, true);
    } else if (h * vw >= w * vh) {
        if (w * 16 >= h * 9) return r;
        ZelRectFitAspect(&r, 9, 16, true);
    } else {
        ZelRectFitAspect(&r, vw32, vh32, true);
    }
    return r;
}

// The animation's end: the target, shrunk a little where tiles sit side by side.
void TileRectTarget(const ZelConferenceTiles *x, const Tile *t, double *out)
{
    const ZelRect &r = t->target;
    double fx = 0, fy = 0;
    // A gap is wanted in a strip, or in a view with two or more tiles while nothing floats. The
    // focused tile never gets one.
    const bool side = t->placement == 2 ||
                      (t->placement == 1 && t->view != nullptr && t->view->assignedCount >= 2 && x->floating == nullptr);
    if (t != x->focused && side) {
        const double w = Width(r), h = Height(r);
        const double m = std::max(w, h);
        // One factor for both sides keeps the tile's shape, at 1 percent but no more than 3 units
        // off the longer side at each edge. A 600 by 400 tile gets 0.005, so 3 and 2; a 200 by 100
        // tile gets 0.01, so 2 and 1. An empty tile avoids the division by zero.
        const double f = m > 0 ? std::min(0.01, 3.0 / m) : 0.0;
        fx = f * w;
        fy = f * h;
    }
    out[0] = r.left + fx;
    out[1] = r.top + fy;
    out[2] = r.right - fx;
    out[3] = r.bottom - fy;
}

void StepTile(const ZelConferenceTiles *x, Tile *t, double now, bool *finished)
{
    *finished = false;
    // A running animation is never redirected: a request made meanwhile waits, and starts on the
    // call after the one that reports the end. Its target is read only then, so it uses the newest
    // one.
    if (t->active) {
        if (ZelAnimatedValuesGetValues(&t->animation, now, t->values)) {
            t->active = false;
            *finished = true;
        }
    } else if (t->requested) {
        double target[4];
        TileRectTarget(x, t, target);
        // A jump sets the values and the animation together without becoming active, so the next
        // animation starts from the new place. It does not report finished.
        if (t->jump) {
            std::memcpy(t->values, target, sizeof target);
            ZelAnimatedValuesSetValues(&t->animation, target);
            t->jump = false;
        } else {
            t->active = true;
            ZelAnimatedValuesAnimateTo(&t->animation, now, t->duration, target);
        }
        t->requested = false;
    }
}

// --- stream requests -----------------------------------------------------------------------

bool Away(ZelUint32 a, ZelUint32 b) { return (a > b ? a - b : b - a) > 1; }

// Works out the mode each live tile needs and queues only what differs from the last request that
// was accepted. What was asked is recorded only after queueing succeeds, so a failed push, or no
// update to fill, is tried again on the next call.
void QueueStreamModes(ZelConferenceTiles *x, bool full)
{
    Update *u = TakeUpdate(x);
    if (u == nullptr) return;
    // Counts the dynamic slots handed out in this call and is also the index into slotCache, so
    // maxDynamicStreams must not exceed the cache's size.
    ZelUint32 d = 0;
    for (Tile *t = x->first; t != nullptr; t = t->next) {
        if (t->state != 0) continue;
        ZelInt32 mode = t->mode;
        ZelUint32 w = t->requestWidth, h = t->requestHeight;
        double rate = t->requestRate;
        const bool placed = t->placement == 1 || t == x->focused;
        if (placed) {
            const float scale = t->view != nullptr ? t->view->pixelScale : 1.0f;
            rate = t->view != nullptr ? t->view->reportedFps : 1.0;
            // The request is in pixels: a target 320 wide in a view with scale 1.5 asks for 480. A
            // focused tile without a view asks for only 1 by 1.
            w = t->view != nullptr ? static_cast<ZelUint32>(std::lround(Width(t->target) * static_cast<double>(scale))) : 1;
            h = t->view != nullptr ? static_cast<ZelUint32>(std::lround(Height(t->target) * static_cast<double>(scale))) : 1;
            mode = ZEL_CONFERENCETILES_MODE_ON;
            // Once the dynamic slots are used up, further dynamic tiles fall through with mode ON
            // and their own size.
            if (t != x->focused && t->dynamic && t->placementRequest == 0 && d < x->maxDynamicStreams) {
                mode = ZEL_CONFERENCETILES_MODE_AUTO;
                auto &c = x->slotCache[d];
                // Away ignores a difference of one pixel, so rounding does not cause a new
                // request: going from 640 to 641 is silent, to 642 is not.
                if (!c.requested || c.rate != rate || Away(c.width, w) || Away(c.height, h)) {
                    ZelConferenceTilesSlotRequest s{d, 1, 1, w, h, rate};
                    if (u->slots.Push(x->allocator, s)) {
                        c.requested = true;
                        c.width = w;
                        c.height = h;
                        c.rate = rate;
                    }
                }
                // The slot counts as used even when nothing was pushed, or the release loop at the
                // end would give back a slot that is still in use.
                ++d;
            }
        } else if (t->placement == 2 && StripShown(StripOf(x, t)) && t->visibleInStrip && !t->parked &&
                   (!t->hasVideoSize || t->refresh)) {
            // A thumbnail without a picture: a tiny stream for a few frames.
            mode = ZEL_CONFERENCETILES_MODE_ON;
            w = h = 1;
            rate = 1.0;
            // While this is set, the branch below leaves the mode alone, so the capture is not
            // stopped as soon as the first picture gives the tile a size.
            t->thumbCapture = true;
            t->thumbFrames = 0;
            t->refresh = false;
        } else if (t->hadRequest && !t->thumbCapture) {
            // A tile that has left its view goes back to its resting mode. One that never made a
            // request keeps the mode it was built with.
            mode = t->dynamic && t->placementRequest == 0 && x->maxDynamicStreams != 0 ? ZEL_CONFERENCETILES_MODE_AUTO
                                                                                      : ZEL_CONFERENCETILES_MODE_OFF;
        }
        // Size and rate count only for ON. In AUTO they travel in the slot requests above, so a
        // resize there does not queue a new mode.
        const bool sized = mode == ZEL_CONFERENCETILES_MODE_ON;
        if (mode != t->mode || (sized && (rate != t->requestRate || Away(w, t->requestWidth) || Away(h, t->requestHeight)))) {
            // Without a stream there is nothing to queue, and the wanted mode is simply recorded.
            if (t->stream == nullptr || QueueMode(x, u, t->stream, mode, w, h, rate)) {
                t->mode = mode;
                t->hadRequest = true;
                if (sized) {
                    t->requestWidth = w;
                    t->requestHeight = h;
                    t->requestRate = rate;
                }
            }
        }
        const bool video = mode != ZEL_CONFERENCETILES_MODE_AUTO && t->kind == ZEL_CONFERENCETILES_KIND_CAMERA;
        if (video != t->participantVideo) {
            ZelConferenceTilesParticipantVideo e{t->participant, static_cast<ZelUint8>(video)};
            if (u->videos.Push(x->allocator, e)) {
                // The queued entry holds its own reference to the participant, taken only once the
                // push has worked, so a failed push leaks nothing.
                t->participant->refs.fetch_add(1, std::memory_order_relaxed);
                t->participantVideo = video;
            }
        }
    }
    if (full) {
        for (ZelSizeT i = 0; i < x->views.count; ++i) {
            ZelConferenceTilesView *v = x->views.data[i];
            // Updated after the tiles were handled, so a new rate reaches the requests on the next
            // call. Rounding to whole frames keeps small wobbles from causing requests: 29970
            // becomes 30.
            v->reportedFps = std::floor(v->smoothedMilliFps / 1000.0 + 0.5);
        }
    }
    if (full) {
        // Slots from d upwards were not used in this call and are given back. A cache entry is
        // cleared only if its release was queued, so a failed one is retried at the next full
        // call.
        for (ZelUint32 s = d; s < kSlots; ++s) {
            if (!x->slotCache[s].requested) continue;
            ZelConferenceTilesSlotRequest e{s, 0, 0, 0, 0, 0.0};
            if (u->slots.Push(x->allocator, e)) x->slotCache[s] = {0, 0, 0.0, false};
        }
    }
    PostUpdate(x, u);
}

// --- layout --------------------------------------------------------------------------------

// Pinned first, remote before local, shares before cameras, newest selection, lowest rank.
bool Before(const Tile *a, const Tile *b)
{
    // Equal tiles give false both ways, as a sort order must. LayoutPass sorts stably, so ties
    // keep list order and do not trade places from one pass to the next.
    if (a->pinned != b->pinned) return a->pinned;
    if (a->remote != b->remote) return a->remote;
    const bool sa = a->kind == ZEL_CONFERENCETILES_KIND_SHARE, sb = b->kind == ZEL_CONFERENCETILES_KIND_SHARE;
    if (sa != sb) return sa;
    if (a->participant->generation != b->participant->generation) return a->participant->generation > b->participant->generation;
    return a->participant->rank < b->participant->rank;
}

void ToStrip(ZelConferenceTiles *x, Tile *t)
{
    t->placement = 2;
    t->view = nullptr;
    StripOf(x, t).tiles.Push(x->allocator, t); // a tile that cannot be listed is left out this pass
}

ZelInt64 Cost(const Tile *t, const Slot &s)
{
    // The distance is that of the top left corners, across plus down; size is ignored. Going from
    // 100,50 to 400,80 costs 330. A tile never placed before costs nothing anywhere, so it yields
    // to tiles that have a place to keep.
    if (!t->placedBefore) return 0;
    return std::llabs(static_cast<ZelInt64>(t->target.left) - s.rect.left) +
           std::llabs(static_cast<ZelInt64>(t->target.top) - s.rect.top);
}

ZelInt64 Area(const ZelRect &r) { return static_cast<ZelInt64>(Width(r)) * Height(r); }

bool MayExchange(Tile *const *tiles, const Slot *slots, ZelUint32 i, ZelUint32 j, ZelUint32 si, ZelUint32 sj, ZelInt32 big)
{
    // Local and remote tiles never trade places, and each view must accept the tile it would
    // receive.
    if (tiles[i]->remote != tiles[j]->remote) return false;
    if (!Accepts(slots[sj].view, tiles[i]) || !Accepts(slots[si].view, tiles[j])) return false;
    // Indexes below big are the large tiles. They trade only between slots of similar standing, so
    // that a large tile does not end up in a small slot: areas of 40000 and 90000 are refused
    // because 90000 is over twice 40000.
    if (static_cast<ZelInt32>(i) < big || static_cast<ZelInt32>(j) < big) {
        if (slots[si].allLarge != slots[sj].allLarge) return false;
        const ZelInt64 a = Area(slots[si].rect), b = Area(slots[sj].rect);
        if (a > 2 * b || b > 2 * a) return false;
    }
    return true;
}

// Exchanges slots so that tiles move as little as they can.
void AssignSlots(Tile *const *tiles, const Slot *slots, ZelUint32 *slotOf, ZelUint32 n, ZelInt32 big)
{
    for (ZelUint32 i = 0; i < n; ++i) slotOf[i] = i;
    // The swap rule can accept a longer total distance, so the passes are not certain to settle by
    // themselves; the limit guarantees an end.
    for (int pass = 0; pass < 64; ++pass) {
        bool swapped = false;
        for (ZelUint32 i = 0; i < n; ++i) {
            for (ZelUint32 j = i + 1; j < n; ++j) {
                const ZelUint32 si = slotOf[i], sj = slotOf[j];
                if (!MayExchange(tiles, slots, i, j, si, sj, big)) continue;
                const ZelInt64 a = Cost(tiles[i], slots[si]), b = Cost(tiles[j], slots[sj]);
                const ZelInt64 xc = Cost(tiles[i], slots[sj]), yc = Cost(tiles[j], slots[si]);
                // Leaving a tile exactly where it was counts for more than the total distance. If
                // both tiles would move by 10 now, and swapping brings i to its old place while j
                // moves by 50, the swap is made although 50 is more than 20. When neither choice
                // wins on that count, the smaller sum decides.
                bool swap;
                if (xc == 0) swap = (a != 0 && b != 0) || xc + yc < a + b;
                else if ((a == 0 || b == 0) == (yc == 0)) swap = xc + yc < a + b;
                else swap = yc == 0;
                if (swap) {
                    slotOf[i] = sj;
                    slotOf[j] = si;
                    swapped = true;
                }
            }
        }
        if (!swapped) break;
    }
}

void PictureInPicture(ZelConferenceTiles *x, ZelConferenceTilesView *v, Tile *a, Tile *b)
{
    const ZelRect area = v->area;
    a->target = FitSingleTile(x, a, area);
    a->fitted = true;
    ZelUint32 vw, vh;
    VideoAspect(x, b, &vw, &vh);
    // Two boxes are tried, a quarter of the width by half the height and the reverse, and the one
    // that gives the larger picture wins. In a 1200 by 800 area they are 300 by 400 and 600 by
    // 200, and a 16:9 video comes out larger in the second.
    ZelRect box1{0, 0, Width(area) / 4, Height(area) / 2}, box2{0, 0, Width(area) / 2, Height(area) / 4};
    ZelRectFitAspect(&box1, vw, vh, true);
    ZelRectFitAspect(&box2, vw, vh, true);
    ZelRect r = Area(box1) > Area(box2) ? box1 : box2;
    const ZelInt32 w = Width(r), h = Height(r);
    r.left = x->dockHorizontal == 0 ? area.left + 5 : x->dockHorizontal == 1 ? area.left + (Width(area) - w) / 2 : area.right - 5 - w;
    r.top = x->dockVertical == 0 ? area.top + 5 : x->dockVertical == 1 ? area.top + (Height(area) - h) / 2 : area.bottom - 5 - h;
    r.right = r.left + w;
    r.bottom = r.top + h;
    const ZelRect &f = a->target;
    ZelInt32 dx = 0, dy = 0;
    // Pulls the small tile in until it is at most 5 away from the large one, which may be much
    // narrower than the area. With f.right at 800 and r.left at 840, dx is -35 and the tile ends
    // at 805.
    if (r.left > f.right + 5) dx = f.right + 5 - r.left;
    else if (r.right < f.left - 5) dx = f.left - 5 - r.right;
    if (r.top > f.bottom + 5) dy = f.bottom + 5 - r.top;
    else if (r.bottom < f.top - 5) dy = f.top - 5 - r.bottom;
    r.left += dx;
    r.right += dx;
    r.top += dy;
    r.bottom += dy;
    b->target = r;
    a->placement = b->placement = 1;
    a->view = b->view = v;
    // Only one tile floats at a time. If another one still holds the role, it is released now and
    // a further layout is requested, in which b can take over. The focused tile uses the same
    // handover in LayoutPass.
    if (x->floating == nullptr || x->floating == b) {
        x->floating = b;
        // Both values are above the range that LayoutPass gives to the sorted tiles, which stays
        // below 8.
        b->depth[0] = 9.4;
        b->depth[1] = 9.3;
    } else {
        x->floating = nullptr;
        x->dirty = x->urgent = x->quick = x->shorten = true;
    }
}

// Decides a place, a target and a depth for the tiles but moves none of them; StepTile does that
// afterwards. The order is parking, sorting, sharing out to views and strips, then slots, the
// focused tile and at last the streams.
void LayoutPass(ZelConferenceTiles *x)
{
    ZelAllocator *al = x->allocator;
    // The extra entry keeps the size above zero when there are no tiles. The block is freed with
    // the same expression, so tileCount must not change during the pass.
    auto **cand = static_cast<Tile **>(ZelAllocatorAllocate(al, (x->tileCount + 1) * sizeof(Tile *)));
    if (cand == nullptr) return;
    // Sorts the views in place, and before ParkingRect, which takes its width from the first view.
    std::stable_sort(x->views.data, x->views.data + x->views.count,
                     [](const ZelConferenceTilesView *a, const ZelConferenceTilesView *b) { return a->creation < b->creation; });
    const ZelRect parking = ParkingRect(x);
    ZelUint32 n = 0, pinned = 0, parked = 0;
    for (Strip &sp : x->strips) sp.tiles.count = 0;
    for (Tile *t = x->first; t != nullptr; t = t->next) {
        t->fitted = false;
        if (t->state == 1 || (t->state == 0 && t->participant->hidden)) {
            if (t->state == 1) {
                t->state = 2;
                t->placement = 3;
                t->view = nullptr;
            }
            t->target = parking;
            if (t != x->floating) {
                // Each parked tile gets its own pair of depths below zero, under all the sorted
                // tiles: -1 and -1.0625 for the first, -1.125 and -1.1875 for the next.
                t->depth[0] = -1.0 - 0.125 * parked;
                t->depth[1] = -1.0625 - 0.125 * parked;
            }
            ++parked;
            continue;
        }
        if (t->state != 0) continue; // waiting to remove already
        cand[n++] = t;
        pinned += t->pinned;
    }
    std::stable_sort(cand, cand + n, Before);
    // Splits the range from 0 to 8 into two layers per tile. With four tiles s is 1, the first
    // gets 1 and 0 and the last gets 7 and 6.
    const double s = n != 0 ? 4.0 / n : 0.0;
    for (ZelUint32 k = 0, slot = 0; k < n; ++k) {
        if (cand[k] == x->floating) continue;
        cand[k]->depth[0] = 2 * slot * s + s;
        cand[k]->depth[1] = 2 * slot * s;
        ++slot;
    }
    // An override of -1 means there is none, and the number of pinned tiles is used; the sort has
    // put those first.
    ZelInt32 big = x->bigTileOverride != -1 ? x->bigTileOverride : static_cast<ZelInt32>(pinned);
    ZelUint32 remoteQuota = x->maxRemoteTiles, quota = 0, autos = 0;
    for (ZelSizeT i = 0; i < x->views.count; ++i) {
        x->views.data[i]->assignedCount = x->views.data[i]->autoCount = 0;
        x->views.data[i]->area = x->views.data[i]->rect;
        quota += x->views.data[i]->capacity;
    }
    quota = std::min(quota, kMaxTiles);
    ZelUint32 k = 0;
    // Shares out tiles in sorted order until the views' places are used up. A tile sent to a strip
    // does not use up quota.
    for (; k < n && quota > 0; ++k) {
        Tile *t = cand[k];
        if (t->placementRequest == 2 || x->views.count == 0) {
            ToStrip(x, t);
            continue;
        }
        ZelConferenceTilesView *best = nullptr;
        ZelSizeT bestIndex = 0;
        for (ZelSizeT i = 0; i < x->views.count; ++i) {
            ZelConferenceTilesView *v = x->views.data[i];
            if (v->assignedCount >= v->capacity || !Accepts(v, t)) continue;
            // A less filled view wins, and a tie goes to the later view unless the best so far is
            // empty. With two empty views with room and big at 0, four tiles go to views 0, 1, 1
            // and 0. A view whose index is below big gives way to a later one once it holds a
            // tile, so large tiles keep more room.
            if (best == nullptr || v->assignedCount < best->assignedCount ||
                (best->assignedCount != 0 &&
                 (v->assignedCount == best->assignedCount || static_cast<ZelInt64>(bestIndex) < big))) {
                best = v;
                bestIndex = i;
            }
        }
        if (best == nullptr || (remoteQuota == 0 && t->remote)) {
            ToStrip(x, t);
            continue;
        }
        best->assigned[best->assignedCount++] = t;
        --quota;
        if (t->remote) --remoteQuota;
        if (t->placementRequest == 0) {
            ++best->autoCount;
            ++autos;
        }
    }
    for (; k < n; ++k) {
        Tile *t = cand[k];
        // The views are full from here on. A tile with placement request 1 may still get in, as
        // long as an automatic tile is left to push out.
        if (t->placementRequest != 1 || autos == 0) {
            ToStrip(x, t);
            continue;
        }
        ZelConferenceTilesView *into = nullptr;
        // Searches from the last view, so the views holding the highest ranked tiles are disturbed
        // last.
        for (ZelSizeT i = x->views.count; i-- > 0;) {
            ZelConferenceTilesView *v = x->views.data[i];
            if (Accepts(v, t) && (v->autoCount != 0 || v->assignedCount < v->capacity)) {
                into = v;
                break;
            }
        }
        if (into == nullptr) {
            ToStrip(x, t);
            continue;
        }
        // The first automatic tile from the end makes room (a remote one when remote tiles ran out).
        const bool remoteOnly = remoteQuota == 0 && t->remote;
        ZelConferenceTilesView *from = nullptr;
        ZelUint32 at = 0;
        for (ZelSizeT i = x->views.count; i-- > 0 && from == nullptr;) {
            ZelConferenceTilesView *v = x->views.data[i];
            for (ZelUint32 j = v->assignedCount; j-- > 0;) {
                const Tile *o = v->assigned[j];
                if (o->placementRequest == 0 && (!remoteOnly || o->remote)) {
                    from = v;
                    at = j;
                    break;
                }
            }
        }
        if (from == nullptr) {
            ToStrip(x, t);
            continue;
        }
        Tile *bumped = from->assigned[at];
        std::memmove(&from->assigned[at], &from->assigned[at + 1], (from->assignedCount - at - 1) * sizeof(Tile *));
        --from->assignedCount;
        --from->autoCount;
        --autos;
        if (bumped->remote && !t->remote) ++remoteQuota;
        ToStrip(x, bumped);
        into->assigned[into->assignedCount++] = t;
    }
    // The strips take the top of the primary view.
    if (x->primary != nullptr) StripGeometry(x, x->primary);
    // Slots.
    ZelUint32 total = 0;
    for (ZelSizeT i = 0; i < x->views.count; ++i) total += x->views.data[i]->assignedCount;
    // Needs one view with exactly two tiles, a remote one first and a local one second, and no
    // live focused tile. The count is tested first, which is what makes reading assigned[0] and
    // assigned[1] valid.
    const bool pip = total == 2 && x->views.count == 1 && (x->focused == nullptr || x->focused->state != 0) &&
                     x->views.data[0]->assigned[0]->remote && !x->views.data[0]->assigned[1]->remote;
    bool floatingSet = false;
    if (pip) {
        PictureInPicture(x, x->views.data[0], x->views.data[0]->assigned[0], x->views.data[0]->assigned[1]);
        floatingSet = true;
        for (ZelUint32 i = 0; i < 2; ++i) x->views.data[0]->assigned[i]->placedBefore = true;
    } else if (total != 0) {
        auto *slots = static_cast<Slot *>(ZelAllocatorAllocate(al, total * sizeof(Slot)));
        auto *order = static_cast<Tile **>(ZelAllocatorAllocate(al, total * sizeof(Tile *)));
        auto *slotOf = static_cast<ZelUint32 *>(ZelAllocatorAllocate(al, total * sizeof(ZelUint32)));
        ZelRect rects[kMaxViewTiles];
        if (slots != nullptr && order != nullptr && slotOf != nullptr) {
            ZelUint32 m = 0;
            // Large tiles are dealt out in view order. With big at 3 and views of 2 and 4 tiles,
            // the first view makes 2 large and the second 1.
            ZelInt32 bigLeft = big;
            for (ZelSizeT i = 0; i < x->views.count; ++i) {
                ZelConferenceTilesView *v = x->views.data[i];
                const ZelUint32 c = std::min(v->assignedCount, kMaxViewTiles);
                if (c == 0) continue;
                const ZelUint32 kb = std::min(static_cast<ZelUint32>(std::max(bigLeft, 0)), c);
                bigLeft -= static_cast<ZelInt32>(kb);
                const ZelRect &a = v->area;
                // If the area is empty or no layout can be made, each slot falls back to the
                // view's whole area.
                const bool made = Width(a) > 0 && Height(a) > 0 &&
                                  ZelLayoutMakerGetLayout(&x->maker, c, kb, static_cast<ZelUint>(Width(a)),
                                                          static_cast<ZelUint>(Height(a)), rects, nullptr);
                for (ZelUint32 j = 0; j < c; ++j) {
                    Slot &s = slots[m];
                    s.view = v;
                    s.allLarge = kb >= c;
                    // Mirrors the layout vertically: its zero row becomes the bottom of the area.
                    // With a.bottom at 800, a rectangle from 0 to 200 lands at 600 to 800.
                    s.rect = made ? ZelRect{a.left + rects[j].left, a.bottom - rects[j].bottom, a.left + rects[j].right,
                                            a.bottom - rects[j].top}
                                  : a;
                    order[m++] = v->assigned[j];
                }
                v->assignedCount = c;
            }
            // Must run before the loop below writes new targets, because Cost measures from each
            // tile's previous target.
            AssignSlots(order, slots, slotOf, m, big);
            for (ZelUint32 i = 0; i < m; ++i) {
                Tile *t = order[i];
                const Slot &s = slots[slotOf[i]];
                t->placement = 1;
                t->view = s.view;
                if (s.view->assignedCount == 1) {
                    t->target = FitSingleTile(x, t, s.view->area);
                    t->fitted = true;
                } else {
                    t->target = s.rect;
                }
                t->placedBefore = true;
            }
        }
        // Each array is released on its own, since any of the three allocations may have failed.
        // In that case the tiles keep their earlier targets.
        if (slots != nullptr) ZelAllocatorDeallocate(al, slots, total * sizeof(Slot));
        if (order != nullptr) ZelAllocatorDeallocate(al, order, total * sizeof(Tile *));
        if (slotOf != nullptr) ZelAllocatorDeallocate(al, slotOf, total * sizeof(ZelUint32));
    }
    // Strip tiles wait over the parking place while there is no view to hold a strip.
    if (x->primary == nullptr) {
        for (ZelUint32 i = 0; i < n; ++i) {
            if (cand[i]->placement == 2) cand[i]->target = parking;
        }
    }
    Tile *f = x->focused;
    // A focused tile that is already alone in its view is left as it is, since it has the area to
    // itself.
    if (f != nullptr && f->state == 0 && f->view != nullptr && !(f->view->assignedCount == 1 && f->view->assigned[0] == f)) {
        if (x->floating == nullptr || x->floating == f) {
            const ZelRect &r = f->view->rect;
            // The margin is 20, or a tenth of the shorter side if that is less: 20 in a 1200 by
            // 800 view, 15 in one 150 high.
            const ZelInt32 inset = std::min(20, std::min(Width(r), Height(r)) / 10);
            f->target = ZelRect{r.left + inset, r.top + inset, r.right - inset, r.bottom - inset};
            f->depth[0] = 9.4;
            f->depth[1] = 9.3;
            x->floating = f;
        } else {
            x->floating = nullptr;
            x->dirty = x->urgent = x->quick = x->shorten = true;
        }
    } else if (f == nullptr && !floatingSet) {
        x->floating = nullptr;
    }
    ZelAllocatorDeallocate(al, cand, (x->tileCount + 1) * sizeof(Tile *));
    if (x->primary != nullptr) {
        for (Strip &sp : x->strips) StripRefresh(x, sp);
    }
    for (Tile *t = x->first; t != nullptr; t = t->next) HomeTile(x, t);
    // Comes after all targets are final, because the requested stream sizes are computed from
    // them.
    QueueStreamModes(x, true);
    // The flags were cleared before this pass, so shorten is true only if the pass itself asked
    // for a follow-up. This layout then runs for three quarters of its time, for example 300
    // instead of 400.
    if (x->shorten) x->duration *= 0.75;
}

void RemoveTile(ZelConferenceTiles *x, Tile *t)
{
    UnlinkTile(x, t);
    TileFree(x, t);
}

} // namespace zel::tiles

extern "C" {

void ZelConferenceTilesDoLayout(ZelConferenceTiles *x)
{
    // Held for the whole step, so tiles, views and strips cannot change under other holders of the
    // lock halfway through.
    Locked lock(&x->lock);
    const double t = NowMs();
    const ZelTime nowNs = ZelTimeGetCurrentMonotonicTime();
    HomeChrome(x);
    for (ZelSizeT i = 0; i < x->views.count; ++i) StepView(x, x->views.data[i], t);
    // The bars' animations: both bars move each time the bars show or hide.
    if (x->chrome.bars.animations != x->barAnimations) {
        x->barAnimations = x->chrome.bars.animations;
        for (Bar &b : x->bars) RequestBar(&b, Duration(D3), false);
    }
    StepBar(x, 0, t);
    StepBar(x, 1, t);
    bool ranPass = false, ended = false;
    const bool scrolling = x->strips[0].scroll.state != ZEL_CONFERENCETILES_STRIP_IDLE ||
                           x->strips[1].scroll.state != ZEL_CONFERENCETILES_STRIP_IDLE;
    // State 0 waits for a change, 1 lets the animations run for duration, and 2 holds back the
    // next layout for a further D6. An urgent request skips that extra wait, but a scrolling strip
    // still delays it.
    switch (x->layoutState) {
    case 0:
        if (x->dirty) {
            x->layoutState = 1;
            x->start = t;
            if (x->quick) x->duration = Duration(D4);
            else if (!x->shorten) x->duration = Duration(D5);
            // Cleared after the duration has been chosen from them and before LayoutPass, which
            // may set them again to ask for another layout.
            x->dirty = x->urgent = x->quick = x->shorten = false;
            LayoutPass(x);
            ranPass = true;
        }
        break;
    case 1:
        if (t - x->start >= x->duration) {
            x->layoutState = 2;
            ended = true;
        }
        break;
    default:
        if (t - x->start > x->duration + (x->urgent ? 0.0 : Duration(D6)) && !scrolling) x->layoutState = 0;
        break;
    }
    for (Strip &sp : x->strips) StepStrip(x, sp, nowNs);
    const double elapsed = StepStatistics(x, t);
    for (Tile *tile = x->first; tile != nullptr;) {
        // Read first, since RemoveTile frees the tile.
        Tile *next = tile->next;
        if (ended && tile->state == 2) {
            RemoveTile(x, tile);
            tile = next;
            continue;
        }
        if (ended && tile->frameClearPending) {
            ZelSceneVideoItemClear(&tile->video);
            tile->hasVideoSize = false;
            tile->frameClearPending = false;
        }
        if (ranPass) {
            // A jump still pending is carried out now, to the target this pass has just set, so
            // that the request made below does not slide the tile there from its old place.
            if (tile->requested && tile->jump) {
                bool finished;
                StepTile(x, tile, t, &finished);
            }
            tile->requested = true;
            tile->duration = x->duration;
        }
        // Read before StepTile, which clears these flags, so the last values of an animation and
        // the result of a jump are applied too.
        const bool moving = tile->active || tile->requested;
        bool finished;
        StepTile(x, tile, t, &finished);
        if (moving) ApplyTile(x, tile);
        if (elapsed > 0) TileTexts(x, tile, elapsed);
        if (x->chrome.borderStyle == 3) BlinkBorder(x, tile, nowNs);
        tile = next;
    }
    StepClicked(x, nowNs);
    StepMeters(x, nowNs);
    ZelConferenceTilesBarsStep(&x->chrome.bars, nowNs);
    // A single tap, once no second tap followed: the bars toggle.
    const void *tapped = ZelConferenceTilesTapConfirm(&x->taps, nowNs);
    if (tapped != nullptr) {
        if (x->chrome.bars.shown) {
            ZelConferenceTilesBarsHide(&x->chrome.bars);
        } else {
            ZelConferenceTilesBarsShow(&x->chrome.bars, nowNs);
            const Tile *tt = static_cast<const Tile *>(tapped);
            // The tapped tile's view becomes the primary one only while neither strip is shown, so
            // strips on screen do not hop between views.
            if (!StripShown(x->strips[0]) && !StripShown(x->strips[1]) && tt->view != nullptr) x->primary = tt->view;
        }
    }
    // Copied after the tap was handled, so the bars and buttons below are laid out for the state
    // chosen in this same step.
    x->barsShown = x->chrome.bars.shown;
    SyncBars(x);
    LayoutButtons(x, 0);
    LayoutButtons(x, 1);
}

} // extern "C"
