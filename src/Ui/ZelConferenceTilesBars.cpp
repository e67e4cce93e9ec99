// The conference tiles' own items: the two bars, the thumbnail strips and the buttons.
#include "Ui/ZelConferenceTilesInternal.h"

using namespace zel::tiles;

namespace zel::tiles {

// --- bars ----------------------------------------------------------------------------------

ZelRect PrimaryRect(const ZelConferenceTiles *x) { return x->primary != nullptr ? x->primary->rect : ZelRect{0, 0, 800, 800}; }

// A failure undoes the parts already constructed, in reverse order, and leaves nothing behind.
// BarFree is therefore meant for a bar whose build returned true, and BuildChrome does not call it
// when this returns false.
bool BarBuild(ZelConferenceTiles *x, Bar *b)
{
    ZelAllocator *al = x->allocator;
    if (ZelSceneGroupConstruct(&b->group, al) == nullptr) return false;
    if (ZelSceneTransformConstruct(&b->transform, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, al) == nullptr) {
        ZelSceneGroupDestruct(&b->group);
        return false;
    }
    if (ZelSceneVideoItemConstruct(&b->background, al) == nullptr) {
        ZelSceneTransformDestruct(&b->transform);
        ZelSceneGroupDestruct(&b->group);
        return false;
    }
    b->values[0] = b->values[1] = 0;
    // Two failures share this branch. A non-null animation.values is taken as the sign that the
    // animation was constructed and that adding the background failed, so the animation has to be
    // destructed too.
    if (ZelAnimatedValuesConstruct(&b->animation, b->values, 2, ZelConstJerkMotionProfileGetDefault(), al) == nullptr ||
        !ZelSceneGroupAddItem(&b->group, &b->background.header)) {
        if (b->animation.values != nullptr) ZelAnimatedValuesDestruct(&b->animation);
        ZelSceneVideoItemDestruct(&b->background);
        ZelSceneTransformDestruct(&b->transform);
        ZelSceneGroupDestruct(&b->group);
        return false;
    }
    ZelSceneVideoItemSetBackgroundColor(&b->background, Colour(kBarBackground));
    ZelSceneVideoItemSetBackgroundAlpha(&b->background, 192);
    // The group's transform carries the background, the buttons and the labels together, so
    // BarApply moves the whole bar by setting one origin.
    b->group.header.transform = &b->transform;
    b->needsLayout = true;
    return true;
}

// The reverse of BarBuild. The group's pointer to the transform is cleared first, so the group
// never refers to a destructed transform. FreeChrome takes the group out of chromeGroup before it
// calls this.
void BarFree(Bar *b)
{
    b->group.header.transform = nullptr;
    ZelSceneGroupRemoveItem(&b->group, &b->background.header);
    ZelAnimatedValuesDestruct(&b->animation);
    ZelSceneVideoItemDestruct(&b->background);
    ZelSceneTransformDestruct(&b->transform);
    ZelSceneGroupDestruct(&b->group);
}

// Prepare: the bar's offset and width for the bars' shown state.
void BarTarget(const ZelConferenceTiles *x, int index, double *out)
{
    // The status bar's offset is its bottom edge, the button bar's is its top edge. In a view 800
    // high the status bar rests at 800, covering 772 to 800, and hides at 832, covering 804 to 832
    // below the view. The button bar rests at 0 and hides at -66, covering -66 to -6 above the
    // view.
    const ZelRect v = PrimaryRect(x);
    const bool shown = x->chrome.bars.shown;
    out[0] = index == 0 ? Height(v) + (shown ? 0 : 32) : (shown ? 0 : -66);
    out[1] = Width(v);
}

// Apply: the bar's place in the view and its background.
void BarApply(ZelConferenceTiles *x, int index)
{
    Bar *b = &x->bars[index];
    const ZelRect v = PrimaryRect(x);
    // The layout's y grows downwards and the scene's upwards, hence the negated y. The
    // background's box below is relative to this origin, so it changes with the width but not with
    // the slide.
    ZelSceneTransformSetOrigin(&b->transform, static_cast<float>(v.left), static_cast<float>(-(v.top + b->values[0])), 0);
    const double w = b->values[1];
    PlaceVideo(&b->background, index == 0 ? ZelConferenceTilesBox{0, -28, w, 0} : ZelConferenceTilesBox{0, 0, w, 60}, 9.7);
    // The buttons' recorded boxes include the bar's offset, so they go stale whenever the bar
    // moves, even if its width stays the same.
    b->needsLayout = true;
}

// A jump still waiting is kept when an animated request follows it, while the duration is simply
// that of the latest request. StepBar consumes both on a later frame.
void RequestBar(Bar *b, double duration, bool jump)
{
    b->requested = true;
    b->jump = b->jump || jump;
    b->duration = duration;
}

// One frame of a bar's animation.
void StepBar(ZelConferenceTiles *x, int index, double now)
{
    Bar *b = &x->bars[index];
    // A running slide goes first. A request that arrives during it stays pending, and its target
    // is computed when it starts, from the bars' state at that time.
    if (b->active) {
        const bool finished = ZelAnimatedValuesGetValues(&b->animation, now, b->values);
        if (finished) {
            b->active = false;
            // The group is hidden when the slide out has ended, not when hiding is asked for,
            // otherwise the slide would not be seen. The state is read again here because the bars
            // may have been shown once more in the meantime.
            if (!x->chrome.bars.shown) SetVisible(&x->chromeGroup, &b->group.header, false);
        }
        BarApply(x, index);
    } else if (b->requested) {
        double target[2];
        BarTarget(x, index, target);
        if (b->jump) {
            std::memcpy(b->values, target, sizeof target);
            // The animation gets the jumped values too, so that the next slide starts from where
            // the bar now is.
            ZelAnimatedValuesSetValues(&b->animation, target);
            b->jump = false;
            if (!x->chrome.bars.shown) SetVisible(&x->chromeGroup, &b->group.header, false);
        } else {
            b->active = true;
            ZelAnimatedValuesAnimateTo(&b->animation, now, b->duration, target);
        }
        b->requested = false;
        BarApply(x, index);
    }
}

// The bars' groups follow the bars' state: visible by their enabled bytes each time they show.
void SyncBars(ZelConferenceTiles *x)
{
    // While the bars are hidden the groups' visibility is left alone, because StepBar still has to
    // slide them out before it hides them.
    ZelConferenceTilesBars &bars = x->chrome.bars;
    if (bars.shown) {
        SetVisible(&x->chromeGroup, &x->bars[0].group.header, bars.statusVisible);
        SetVisible(&x->chromeGroup, &x->bars[1].group.header, bars.buttonVisible);
    }
    // The title and the timer join or leave the status bar with the timer mode.
    if (static_cast<bool>(bars.titleShown) != x->titleInBar) {
        // The flag takes the result of the add, so after a failed add it stays false and the next
        // call tries again.
        if (bars.titleShown) x->titleInBar = ZelSceneGroupAddItem(&x->bars[0].group, &x->titleLabel.header);
        else {
            ZelSceneGroupRemoveItem(&x->bars[0].group, &x->titleLabel.header);
            x->titleInBar = false;
        }
    }
    if (static_cast<bool>(bars.timerShown) != x->timerInBar) {
        if (bars.timerShown) x->timerInBar = ZelSceneGroupAddItem(&x->bars[0].group, &x->timerLabel.header);
        else {
            ZelSceneGroupRemoveItem(&x->bars[0].group, &x->timerLabel.header);
            x->timerInBar = false;
        }
    }
    SetText(&x->timerLabel, bars.timerText);
}

// The bars show; the frame step starts their slide.
void ShowBarsNow(ZelConferenceTiles *x, ZelTime now)
{
    // Needs the object's lock held. barsShown repeats chrome.bars.shown and is copied after the
    // call that may change it, as in the other functions here that show or hide the bars.
    ZelConferenceTilesBarsShow(&x->chrome.bars, now);
    x->barsShown = x->chrome.bars.shown;
    SyncBars(x);
}

// Buttons in their bars, in list order (frame step, when a bar asks for it).
void LayoutButtons(ZelConferenceTiles *x, int index)
{
    Bar *b = &x->bars[index];
    if (!b->needsLayout) return;
    // Cleared before the work; BarApply, ButtonShowLocked and SetTimerMode set it again when
    // positions may have changed.
    b->needsLayout = false;
    const ZelRect v = PrimaryRect(x);
    const double w = b->values[1], ox = v.left, oy = v.top + b->values[0];
    ZelConferenceTilesBox boxes[64], badges[64];
    // The arrays hold 64 boxes, so shown buttons after the 64th in list order get no place.
    const ZelSizeT n = std::min<ZelSizeT>(b->shownButtons, 64);
    if (index == 0) {
        ZelConferenceTilesBox title, timer;
        ZelConferenceTilesLayoutStatusBar(w, n, &title, &timer, boxes);
        PlaceText(&x->titleLabel, title, 9.8);
        PlaceText(&x->timerLabel, timer, 9.8);
    } else {
        ZelConferenceTilesLayoutButtonBar(w, n, boxes, badges);
    }
    ZelSizeT i = 0;
    for (ZelConferenceTilesButton *bt = b->buttons; bt != nullptr; bt = bt->next) {
        // Hidden buttons take no slot: i counts shown buttons, as shownButtons does, so the
        // remaining ones close up.
        if (!bt->shown) continue;
        if (i >= n) break;
        PlaceVideo(&bt->item, boxes[i], 9.8);
        // The item is placed relative to its bar, but box is kept in the layout's coordinates, so
        // the bar's origin is added. With the view's top at 0 and the status bar at offset 800, a
        // box top of -28 becomes 772.
        bt->box = ZelConferenceTilesBox{boxes[i].left + ox, boxes[i].top + oy, boxes[i].right + ox, boxes[i].bottom + oy};
        // A strip's button is created with a click callback and so sits in bar 1, the one bar for
        // which badge boxes are computed. Other buttons have strip -1.
        if (index == 1 && bt->strip >= 0) PlaceText(&x->strips[bt->strip].badge, badges[i], 9.9);
        ++i;
    }
}

// The references are those of the creator, of the bar while the button is listed, and one that
// StepClicked gives back per clicked button. Whoever drops the last one frees the memory through
// the allocator of bt->tiles, so the tiles object must outlive its buttons.
void ReleaseButton(ZelConferenceTilesButton *bt)
{
    if (bt->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        ZelConferenceTiles *x = bt->tiles;
        ZelSceneVideoItemDestruct(&bt->item);
        ZelAllocatorDeallocate(x->allocator, bt, sizeof *bt);
    }
}

// Needs the object's lock held. Does nothing for a button that is already in the wanted state or
// that has left its bar, which keeps shownButtons equal to the number of listed buttons with shown
// set.
void ButtonShowLocked(ZelConferenceTiles *x, ZelConferenceTilesButton *bt, bool flag)
{
    if (bt->shown == flag || !bt->listed) return;
    Bar *b = &x->bars[bt->bar];
    if (flag) {
        // If the add fails, shown and the count stay as they were, so they still agree with the
        // group's content and a later call can try again.
        if (!ZelSceneGroupAddItem(&b->group, &bt->item.header)) return;
        bt->shown = true;
        ++b->shownButtons;
        // A button that appears brings hidden bars back, as it could not be seen otherwise.
        if (!x->chrome.bars.shown) ShowBarsNow(x, ZelTimeGetCurrentMonotonicTime());
    } else {
        ZelSceneGroupRemoveItem(&b->group, &bt->item.header);
        bt->shown = false;
        --b->shownButtons;
    }
    b->needsLayout = true;
}

// The background is the press highlight: 0 removes it and leaves just the icon.
void SetButtonAlpha(ZelConferenceTilesButton *bt, ZelUint8 alpha) { ZelSceneVideoItemSetBackgroundAlpha(&bt->item, alpha); }

// --- strips --------------------------------------------------------------------------------

// A share tile belongs to the share strip, every other tile to the participant strip.
Strip &StripOf(ZelConferenceTiles *x, const Tile *t) { return x->strips[t->kind == ZEL_CONFERENCETILES_KIND_SHARE ? 1 : 0]; }

// A strip that is switched on but has no tiles counts as not shown, so StripGeometry reserves no
// row for it.
bool StripShown(const Strip &s) { return s.scroll.shown && s.tiles.count != 0; }

// Places the strip's thumbnails at its offset; a parked one loses its picture, at once when
// `clear` asks, else when the current layout's animation period ends.
void StripLayout(ZelConferenceTiles *x, Strip &s, bool clear)
{
    ZelConferenceTilesStripScroll &sc = s.scroll;
    // The bounds are the ones StripGeometry stored, so it has to run before this when the view's
    // rectangle has changed. The call brings the range and the arrow flags in line with the
    // current aspect ratio and tile count.
    ZelConferenceTilesStripSetRange(&sc, sc.left, sc.top, sc.right, sc.bottom, x->aspectWidth, x->aspectHeight, s.tiles.count);
    s.leftVisible = sc.shown && sc.leftNeeded;
    s.rightVisible = sc.shown && sc.rightNeeded;
    SetVisible(&x->chromeGroup, &s.left.header, s.leftVisible);
    SetVisible(&x->chromeGroup, &s.right.header, s.rightVisible);
    for (ZelSizeT i = 0; i < s.tiles.count; ++i) {
        Tile *t = s.tiles.data[i];
        ZelConferenceTilesThumbPlace place{};
        ZelConferenceTilesStripPlaceThumb(&sc, i, &place);
        t->placement = 2;
        t->view = x->primary;
        t->visibleInStrip = place.visible;
        t->parked = place.parked;
        if (place.visible && (t == x->focused || sc.shown)) t->raise = true;
        t->target = ZelRect{place.x, sc.top, place.x + sc.thumbWidth, sc.bottom};
        // The focused tile is exempt: it keeps its picture even when its thumbnail lies outside
        // the strip's visible part.
        if (t->parked && t != x->focused) {
            t->refresh = true;
            if (clear) {
                ZelSceneVideoItemClear(&t->video);
                t->hasVideoSize = false;
                // The picture has just been cleared, so an earlier deferred clear has nothing left
                // to do.
                t->frameClearPending = false;
            } else {
                t->frameClearPending = true;
            }
        }
    }
}

// Orders by name without regard to case, then by the participants' creation, so "room" and "Room"
// go by creation and the tiles of two namesakes do not mix. Within one participant the own tile
// comes first and the streams follow by name, a missing stream counting as an empty name.
bool ByName(const Tile *a, const Tile *b)
{
    const int c = strcasecmp(a->participant->name, b->participant->name);
    if (c != 0) return c < 0;
    if (a->participant != b->participant) return a->participant->creation < b->participant->creation;
    const bool ao = a->participant->ownTile == a, bo = b->participant->ownTile == b;
    if (ao != bo) return ao;
    const char *an = a->stream != nullptr ? a->stream->name : "", *bn = b->stream != nullptr ? b->stream->name : "";
    return strcasecmp(an, bn) < 0;
}

// After every layout pass: the button, the badge, the order and the arrows.
void StripRefresh(ZelConferenceTiles *x, Strip &s)
{
    const ZelSizeT n = s.tiles.count;
    // A strip that gets its first tile shows its button, which also brings hidden bars back
    // through ButtonShowLocked.
    ButtonShowLocked(x, s.button, n != 0);
    std::snprintf(s.badgeText, sizeof s.badgeText, "%u", static_cast<unsigned>(n));
    SetText(&s.badge, s.badgeText);
    s.badgeVisible = n != 0;
    SetVisible(&x->bars[1].group, &s.badge.header, s.badgeVisible);
    if (n == 0) {
        s.leftVisible = s.rightVisible = false;
        SetVisible(&x->chromeGroup, &s.left.header, false);
        SetVisible(&x->chromeGroup, &s.right.header, false);
        // The needed flags are reset as well, because StripToggleLocked copies them to the arrows
        // and would otherwise bring back arrows of a strip that is now empty.
        s.scroll.leftNeeded = s.scroll.rightNeeded = 0;
        return;
    }
    // Sorting comes before StripLayout, which derives a thumbnail's place from its index. The
    // stable sort keeps tiles that compare equal from changing places between passes.
    std::stable_sort(s.tiles.data, s.tiles.data + n, ByName);
    StripLayout(x, s, false);
    const ZelConferenceTilesStripScroll &sc = s.scroll;
    // The arrows are 32 by 32 and centred on the row's middle: for a row from 4 to 104 the middle
    // is 54 and they span 38 to 70.
    const double m = sc.top + (sc.bottom - sc.top) / 2;
    PlaceVideo(&s.left, ZelConferenceTilesBox{sc.left + 4.0, m - 16, sc.left + 36.0, m + 16}, 9.2);
    PlaceVideo(&s.right, ZelConferenceTilesBox{sc.right - 36.0, m - 16, sc.right - 4.0, m + 16}, 9.2);
}

// The strips' rows over the primary view and the view's layout area below the shown ones.
void StripGeometry(ZelConferenceTiles *x, ZelConferenceTilesView *v)
{
    // Fills in the strips' bounds and the view's area but moves no item. StripLayout reads these
    // bounds afterwards.
    const ZelInt32 w = Width(v->rect), h = Height(v->rect), l = v->rect.left, t = v->rect.top;
    const ZelInt32 p = w >= 40 && h >= 40 ? 4 : 0;
    const bool share = StripShown(x->strips[1]), people = StripShown(x->strips[0]);
    const ZelInt32 k = (share ? 1 : 0) + (people ? 1 : 0);
    // The height left for k rows and the layout area, after the padding above, below and after
    // each row. With h = 800 and both strips shown, H = 800 - 8 - 8 = 784.
    const ZelInt32 H = h - 2 * p - k * p;
    // A row takes a tenth of a tall view, 100 in a middle one, and an equal share with the layout
    // area in a low one. H = 784 with two strips gives 100, and the area runs from 4 + 2 * 104 =
    // 212 to 796. With h = 200 and one strip, H = 188 is below 200, so the row gets 94. The steps
    // meet without a jump at their limits.
    const ZelInt32 S = H >= 1000 ? H / 10 : H >= 100 * (k + 1) ? 100 : H / (k + 1);
    v->area = k == 0 ? v->rect : ZelRect{l + p, t + p + k * (S + p), l + w - p, t + h - p};
    ZelInt32 yShare, yPeople;
    // A strip that is not shown still gets a row, just above the view's top edge, so its
    // thumbnails have a place outside the view to move to and from. When both are shown the shares
    // come first, with the participants under them.
    if (share && people) {
        yShare = t + p;
        yPeople = t + 2 * p + S;
    } else if (share) {
        yShare = t + p;
        yPeople = t - S - p;
    } else if (people) {
        yPeople = t + p;
        yShare = t - S - p;
    } else {
        yPeople = t - S - p;
        yShare = t - 2 * (S + p);
    }
    // In the order of x->strips: participants at 0, shares at 1, as in StripOf.
    const ZelInt32 ys[2] = {yPeople, yShare};
    for (int i = 0; i < 2; ++i) {
        ZelConferenceTilesStripScroll &sc = x->strips[i].scroll;
        sc.left = l + p;
        sc.right = l + w - p;
        sc.top = ys[i];
        sc.bottom = ys[i] + S;
    }
}


// --- buttons and the object's own items ----------------------------------------------------

ZelConferenceTilesButton *ButtonCreate(ZelConferenceTiles *x, ZelConferenceTilesButtonClickCallback click, void *context)
{
    // Needs the object's lock held once the object is in use. The new button is listed but hidden:
    // it joins the bar's group when ButtonShowLocked shows it. Null when memory or the item fails,
    // with nothing left allocated.
    auto *bt = static_cast<ZelConferenceTilesButton *>(ZelAllocatorAllocate(x->allocator, sizeof(ZelConferenceTilesButton)));
    if (bt == nullptr) return nullptr;
    std::memset(static_cast<void *>(bt), 0, sizeof *bt);
    if (ZelSceneVideoItemConstruct(&bt->item, x->allocator) == nullptr) {
        ZelAllocatorDeallocate(x->allocator, bt, sizeof *bt);
        return nullptr;
    }
    new (&bt->refs) std::atomic<int>(2); // the caller's and its bar's
    bt->tiles = x;
    bt->click = click;
    bt->context = context;
    // A button with a click callback goes to the button bar. One without is a mere indicator for
    // the status bar, like the recording button.
    bt->bar = click != nullptr ? 1 : 0;
    bt->strip = -1;
    bt->listed = true;
    ZelSceneVideoItemSetBackgroundColor(&bt->item, Colour(kButtonBackground));
    ZelSceneVideoItemSetBackgroundAlpha(&bt->item, 0);
    ZelSceneVideoItemSetFitMode(&bt->item, ZEL_SCENEVIDEO_Fit);
    // Appended at the end, since LayoutButtons places buttons in list order, which thereby is the
    // order of creation.
    ZelConferenceTilesButton **at = &x->bars[bt->bar].buttons;
    while (*at != nullptr) at = &(*at)->next;
    *at = bt;
    return bt;
}

// The button leaves its bar and any finger that presses it; the bar's reference goes.
void ButtonUnlist(ZelConferenceTiles *x, ZelConferenceTilesButton *bt)
{
    // Makes a second call harmless: the bar's reference is dropped once.
    if (!bt->listed) return;
    // Has to come before listed is cleared, because ButtonShowLocked ignores a button that is not
    // listed and the item would stay in the bar's group.
    ButtonShowLocked(x, bt, false);
    ZelConferenceTilesButton **at = &x->bars[bt->bar].buttons;
    while (*at != nullptr && *at != bt) at = &(*at)->next;
    if (*at != nullptr) *at = bt->next;
    bt->next = nullptr;
    bt->listed = false;
    if (x->stroke.pressed == bt) x->stroke = Stroke{};
    for (ZelSizeT i = 0; i < x->strokes.count; ++i) {
        Stroke *k = x->strokes.data[i];
        if (k->pressed != bt) continue;
        // The stroke is reset so that it no longer points to the button, but it keeps its pointer
        // id and so remains the record of the same finger.
        const ZelInt32 id = k->pointer;
        *k = Stroke{};
        k->pointer = id;
    }
    // The button may be freed here unless someone else holds a reference, so a caller that goes on
    // using it needs its own.
    ReleaseButton(bt);
}

void StripToggle(ZelConferenceTilesButton *button);

// On failure nothing is undone here. *steps tells how many of the seven steps succeeded, and
// BuildChrome hands it on to StripFree, whose numbers must match the order of the steps below.
bool StripBuild(ZelConferenceTiles *x, int index, int *steps)
{
    Strip &sp = x->strips[index];
    ZelAllocator *al = x->allocator;
    sp.showIcon = index == 0 ? kIconStripShow : kIconShareShow;
    sp.hideIcon = index == 0 ? kIconStripHide : kIconShareHide;
    ZelConferenceTilesStripInit(&sp.scroll, ZelTimeGetCurrentMonotonicTime());
    if (!MakeText(&sp.badge, "0", Colour(kNameText), al)) return false;
    ++*steps;
    if (ZelSceneVideoItemConstruct(&sp.left, al) == nullptr) return false;
    ++*steps;
    if (ZelSceneVideoItemConstruct(&sp.right, al) == nullptr) return false;
    ++*steps;
    if (!ZelSceneGroupAddItem(&x->chromeGroup, &sp.left.header)) return false;
    ++*steps;
    if (!ZelSceneGroupAddItem(&x->chromeGroup, &sp.right.header)) return false;
    ++*steps;
    if (!ZelSceneGroupAddItem(&x->bars[1].group, &sp.badge.header)) return false;
    ++*steps;
    // The strip itself is the click context, from which StripToggle gets it back, so x->strips
    // must stay at its address while the button exists.
    sp.button = ButtonCreate(x, StripToggle, &sp);
    if (sp.button == nullptr) return false;
    ++*steps;
    sp.button->strip = index;
    ShowFrame(&sp.button->item, &x->frames[sp.showIcon]);
    ShowFrame(&sp.left, &x->frames[kIconLeft]);
    ShowFrame(&sp.right, &x->frames[kIconRight]);
    for (ZelSceneVideoItem *arrow : {&sp.left, &sp.right}) {
        ZelSceneVideoItemSetBackgroundAlpha(arrow, 0);
        SetVisible(&x->chromeGroup, &arrow->header, false);
    }
    ZelSceneTextItemSetBackgroundAlpha(&sp.badge, 0);
    SetVisible(&x->bars[1].group, &sp.badge.header, false);
    std::snprintf(sp.badgeText, sizeof sp.badgeText, "0");
    return true;
}

// Undoes the steps from the last to the first. With steps = 3, for example, both arrows and the
// badge are destructed, but no group is touched because nothing had been added yet.
void StripFree(ZelConferenceTiles *x, int index, int steps)
{
    Strip &sp = x->strips[index];
    if (steps >= 7) {
        ButtonUnlist(x, sp.button);
        // The second of the two references from ButtonCreate; ButtonUnlist has dropped the bar's.
        ReleaseButton(sp.button);
    }
    if (steps >= 6) ZelSceneGroupRemoveItem(&x->bars[1].group, &sp.badge.header);
    if (steps >= 5) ZelSceneGroupRemoveItem(&x->chromeGroup, &sp.right.header);
    if (steps >= 4) ZelSceneGroupRemoveItem(&x->chromeGroup, &sp.left.header);
    if (steps >= 3) ZelSceneVideoItemDestruct(&sp.right);
    if (steps >= 2) ZelSceneVideoItemDestruct(&sp.left);
    if (steps >= 1) ZelSceneTextItemDestruct(&sp.badge);
    sp.tiles.Release(x->allocator);
}

// Undoes the first `steps` steps of BuildChrome.
void FreeChrome(ZelConferenceTiles *x, int steps, int stripSteps0, int stripSteps1)
{
    // The recording button and the strips go before the bars, because they take their items out of
    // the bars' groups, which must still exist at that point.
    if (steps >= 9) {
        ButtonUnlist(x, x->recordingButton);
        ReleaseButton(x->recordingButton);
    }
    if (steps >= 8) StripFree(x, 1, stripSteps1);
    if (steps >= 7) StripFree(x, 0, stripSteps0);
    if (steps >= 6) ZelSceneTextItemDestruct(&x->timerLabel);
    if (steps >= 5) ZelSceneTextItemDestruct(&x->titleLabel);
    if (steps >= 4) {
        ZelSceneGroupRemoveItem(&x->chromeGroup, &x->bars[1].group.header);
        BarFree(&x->bars[1]);
    }
    if (steps >= 3) {
        ZelSceneGroupRemoveItem(&x->chromeGroup, &x->bars[0].group.header);
        BarFree(&x->bars[0]);
    }
    if (steps >= 2) ZelSceneGroupDestruct(&x->chromeGroup);
    if (steps >= 1) FreeFrames(x);
}

// Returns true with everything built, or false with everything undone by FreeChrome. steps is the
// number of the last step to undo: 1 frames, 2 group, 3 and 4 bars, 5 and 6 labels, 7 and 8
// strips, 9 recording button.
bool BuildChrome(ZelConferenceTiles *x)
{
    ZelAllocator *al = x->allocator;
    int steps = 0, strip0 = 0, strip1 = 0;
    bool ok = BuildFrames(x);
    steps = 1; // the frames built so far are freed in any case
    if (ok && (ok = ZelSceneGroupConstruct(&x->chromeGroup, al) != nullptr)) steps = 2;
    for (int i = 0; i < 2 && ok; ++i) {
        ok = BarBuild(x, &x->bars[i]);
        if (!ok) break;
        if (!ZelSceneGroupAddItem(&x->chromeGroup, &x->bars[i].group.header)) {
            // This bar is complete but not yet counted in steps, so FreeChrome would not free it.
            BarFree(&x->bars[i]);
            ok = false;
            break;
        }
        steps = 3 + i;
    }
    if (ok && (ok = MakeText(&x->titleLabel, "", Colour(kNameText), al))) steps = 5;
    if (ok && (ok = MakeText(&x->timerLabel, "", Colour(kNameText), al))) steps = 6;
    if (ok) {
        ok = StripBuild(x, 0, &strip0);
        // Set even when the strip failed, unlike the other steps: a half-built strip must reach
        // StripFree, which undoes as much as strip0 counts.
        steps = 7;
    }
    if (ok) {
        ok = StripBuild(x, 1, &strip1);
        steps = 8;
    }
    if (ok && (ok = (x->recordingButton = ButtonCreate(x, nullptr, nullptr)) != nullptr)) steps = 9;
    if (!ok) {
        FreeChrome(x, steps, strip0, strip1);
        return false;
    }
    ShowFrame(&x->recordingButton->item, &x->frames[kIconRecording]);
    ZelSceneTextItemSetBackgroundAlpha(&x->titleLabel, 0);
    ZelSceneTextItemSetBackgroundAlpha(&x->timerLabel, 0);
    ZelSceneTextItemSetAlignment(&x->titleLabel, 1);
    ZelSceneTextItemSetAlignment(&x->timerLabel, 2);
    for (int i = 0; i < 2; ++i) {
        // A jump, so the first frame step puts the bars in place without a slide.
        RequestBar(&x->bars[i], 0, true);
        if (!x->chrome.bars.shown) SetVisible(&x->chromeGroup, &x->bars[i].group.header, false);
    }
    return true;
}

// The owner's click on a strip's button: the strip shows or hides, and the bars with it.
void StripToggleLocked(ZelConferenceTiles *x, Strip &sp)
{
    const ZelTime now = ZelTimeGetCurrentMonotonicTime();
    sp.scroll.shown = sp.scroll.shown ? 0 : 1;
    // Holds for showing and hiding alike: the thumbnails are marked for refresh at most once per
    // period, however often the button is clicked.
    if (now - sp.scroll.refreshTime > ZEL_CONFERENCETILES_STRIP_REFRESH_PERIOD) {
        for (ZelSizeT i = 0; i < sp.tiles.count; ++i) sp.tiles.data[i]->refresh = true;
        sp.scroll.refreshTime = now;
    }
    if (!sp.scroll.shown) {
        sp.leftVisible = sp.rightVisible = false;
        SetVisible(&x->chromeGroup, &sp.left.header, false);
        SetVisible(&x->chromeGroup, &sp.right.header, false);
        ShowFrame(&sp.button->item, &x->frames[sp.showIcon]);
    } else {
        // The arrows come back from the flags of the last layout, until StripLayout computes them
        // anew.
        sp.leftVisible = sp.scroll.leftNeeded;
        sp.rightVisible = sp.scroll.rightNeeded;
        SetVisible(&x->chromeGroup, &sp.left.header, sp.leftVisible);
        SetVisible(&x->chromeGroup, &sp.right.header, sp.rightVisible);
        ShowFrame(&sp.button->item, &x->frames[sp.hideIcon]);
        // Showing a strip flips the bars: visible ones hide, hidden ones show. Hiding a strip
        // leaves them as they are.
        if (x->chrome.bars.shown) ZelConferenceTilesBarsHide(&x->chrome.bars);
        else ZelConferenceTilesBarsShow(&x->chrome.bars, now);
        x->barsShown = x->chrome.bars.shown;
        SyncBars(x);
    }
    Request(x, true, true);
}

// The click callback of the strips' buttons. It takes the object's lock itself, which
// StripToggleLocked relies on.
void StripToggle(ZelConferenceTilesButton *button)
{
    ZelConferenceTiles *x = button->tiles;
    Locked lock(&x->lock);
    StripToggleLocked(x, *static_cast<Strip *>(button->context));
}

// The recorder count, and the recording indicator shown while it is not 0.
void SetRecordingLocked(ZelConferenceTiles *x, ZelConferenceTilesParticipant *p, bool flag)
{
    // A repeated flag ends here, so a participant counts once. With two recorders the indicator
    // appears at the first, stays when one of them stops, and goes when the count returns to 0.
    if (p->recording == flag) return;
    p->recording = flag;
    if (flag && ++x->recorders == 1) ButtonShowLocked(x, x->recordingButton, true);
    if (!flag && x->recorders > 0 && --x->recorders == 0) ButtonShowLocked(x, x->recordingButton, false);
}

} // namespace zel::tiles

extern "C" {

// The button starts hidden, and the caller owns one reference, which
// ZelConferenceTilesButtonRemove gives back. Returns null when the button cannot be created.
ZelConferenceTilesButton *ZelConferenceTilesAddButton(ZelConferenceTiles *x, ZelConferenceTilesButtonClickCallback click, void *context)
{
    Locked lock(&x->lock);
    return ButtonCreate(x, click, context);
}

void ZelConferenceTilesButtonShow(ZelConferenceTilesButton *bt, ZelBool flag)
{
    Locked lock(&bt->tiles->lock);
    ButtonShowLocked(bt->tiles, bt, flag);
}

void ZelConferenceTilesButtonSetIcon(ZelConferenceTilesButton *bt, const ZelVideoFrame *frame)
{
    Locked lock(&bt->tiles->lock);
    ShowFrame(&bt->item, frame);
}

// Gives up the caller's reference, so the caller must not use the button afterwards. If a click is
// still queued, its reference keeps the memory until StepClicked drops it.
void ZelConferenceTilesButtonRemove(ZelConferenceTilesButton *bt)
{
    ZelConferenceTiles *x = bt->tiles;
    {
        Locked lock(&x->lock);
        ButtonUnlist(x, bt);
    }
    ReleaseButton(bt);
}

void *ZelConferenceTilesButtonGetContext(const ZelConferenceTilesButton *bt) { return bt->context; }

void ZelConferenceTilesButtonGetState(const ZelConferenceTilesButton *bt, ZelConferenceTilesButtonState *out)
{
    Locked lock(&bt->tiles->lock);
    out->shown = bt->shown;
    out->presses = bt->presses;
    out->clicks = bt->clicks;
    ZelSceneVideoItem *item = const_cast<ZelSceneVideoItem *>(&bt->item);
    // The alpha belongs to the scene item and is read under the item's own mutex, in addition to
    // the object's lock.
    ZelMutexLock(&item->header.mutex);
    out->alpha = item->backgroundAlpha;
    ZelMutexUnlock(&item->header.mutex);
    // The box of the last LayoutButtons pass that placed the button, all zeros before the first
    // one.
    out->box = bt->box;
}

// No reference is added for the caller, so the result must not be passed to
// ZelConferenceTilesButtonRemove; the object itself releases it in FreeChrome.
ZelConferenceTilesButton *ZelConferenceTilesGetRecordingButton(ZelConferenceTiles *x) { return x->recordingButton; }

ZelConferenceTilesButton *ZelConferenceTilesGetStripButton(ZelConferenceTiles *x, ZelUint index)
{
    return index < 2 ? x->strips[index].button : nullptr;
}

void ZelConferenceTilesGetStrip(const ZelConferenceTiles *x, ZelUint index, ZelConferenceTilesStripState *out)
{
    Locked lock(const_cast<ZelMutex *>(&x->lock));
    // An index above 1 falls back to the participant strip, whereas
    // ZelConferenceTilesGetStripButton returns null for it.
    const Strip &sp = x->strips[index < 2 ? index : 0];
    out->scroll = sp.scroll;
    out->count = sp.tiles.count;
    out->leftArrowVisible = sp.leftVisible;
    out->rightArrowVisible = sp.rightVisible;
    out->badgeVisible = sp.badgeVisible;
    std::memcpy(out->badge, sp.badgeText, sizeof out->badge);
}

void ZelConferenceTilesGetBar(const ZelConferenceTiles *x, ZelUint index, ZelConferenceTilesBarState *out)
{
    Locked lock(const_cast<ZelMutex *>(&x->lock));
    Bar *b = const_cast<Bar *>(&x->bars[index < 2 ? index : 0]);
    out->visible = IsVisible(&b->group.header);
    // The values as last drawn, so during a slide they lie between the shown and the hidden
    // position.
    out->offset = b->values[0];
    out->width = b->values[1];
    const ZelRect v = PrimaryRect(x);
    const double top = v.top + b->values[0];
    out->background = index == 0 ? ZelConferenceTilesBox{static_cast<double>(v.left), top - 28, v.left + b->values[1], top}
                                 : ZelConferenceTilesBox{static_cast<double>(v.left), top, v.left + b->values[1], top + 60};
}

void ZelConferenceTilesSetSharesInLayout(ZelConferenceTiles *x, ZelBool flag)
{
    Locked lock(&x->lock);
    x->sharesInLayout = flag;
}

void ZelConferenceTilesSetBackgroundColor(ZelConferenceTiles *x, const ZelUint8 *rgb)
{
    Locked lock(&x->lock);
    // rgb must point to three bytes. They are kept in the object and also passed to the views that
    // exist now.
    std::memcpy(x->background, rgb, 3);
    for (ZelSizeT i = 0; i < x->views.count; ++i) ZelSceneViewSetClearColor(&x->views.data[i]->scene, rgb);
}

void ZelConferenceTilesSetTitle(ZelConferenceTiles *x, const char *text)
{
    Locked lock(&x->lock);
    CopyName(x->chrome.title, text);
    // The label is set from the stored copy, so it shows the same text that
    // ZelConferenceTilesGetChrome reports.
    SetText(&x->titleLabel, x->chrome.title);
}

void ZelConferenceTilesSetTimerMode(ZelConferenceTiles *x, ZelInt32 mode)
{
    Locked lock(&x->lock);
    ZelConferenceTilesBarsSetTimerMode(&x->chrome.bars, mode, ZelTimeGetCurrentMonotonicTime());
    x->barsShown = x->chrome.bars.shown;
    SyncBars(x);
    // SyncBars may have added the title or the timer to the status bar, and LayoutButtons, which
    // places them, does nothing without this flag.
    x->bars[0].needsLayout = true;
}

void ZelConferenceTilesShowBars(ZelConferenceTiles *x, ZelBool show)
{
    Locked lock(&x->lock);
    if (show)
        ZelConferenceTilesBarsShow(&x->chrome.bars, ZelTimeGetCurrentMonotonicTime());
    else
        ZelConferenceTilesBarsHide(&x->chrome.bars);
    x->barsShown = x->chrome.bars.shown;
    // After a hide this leaves the groups visible; StepBar hides them at the end of their move.
    SyncBars(x);
}

void ZelConferenceTilesSetStatusBarEnabled(ZelConferenceTiles *x, ZelBool flag)
{
    Locked lock(&x->lock);
    // Just stores the byte. SyncBars is not called, so a bar that is on screen keeps its present
    // visibility here.
    x->chrome.bars.statusEnabled = flag ? 1 : 0;
}

void ZelConferenceTilesSetButtonBarEnabled(ZelConferenceTiles *x, ZelBool flag)
{
    Locked lock(&x->lock);
    x->chrome.bars.buttonEnabled = flag ? 1 : 0;
}

void ZelConferenceTilesShowViewLabel(ZelConferenceTiles *x, ZelBool flag)
{
    Locked lock(&x->lock);
    // The flag is reduced to 0 or 1 before comparing, as any nonzero value means true. An
    // unchanged setting skips the new layout of every tile's labels.
    if (x->chrome.labels.names == (flag ? 1 : 0)) return;
    x->chrome.labels.names = flag ? 1 : 0;
    for (Tile *t = x->first; t != nullptr; t = t->next) LayoutLabels(x, t);
}

void ZelConferenceTilesShowDebugInfo(ZelConferenceTiles *x, ZelBool flag)
{
    Locked lock(&x->lock);
    if (x->chrome.labels.debugInfo == (flag ? 1 : 0)) return;
    x->chrome.labels.debugInfo = flag ? 1 : 0;
    // The drawing-rate labels belong to the views, not to the tiles, so LayoutLabels does not
    // reach them and they are switched here.
    for (ZelSizeT i = 0; i < x->views.count; ++i) SetVisible(&ZelSceneViewGet(&x->views.data[i]->scene)->root, &x->views.data[i]->rateLabel.header, flag);
    for (Tile *t = x->first; t != nullptr; t = t->next) LayoutLabels(x, t);
}

void ZelConferenceTilesShowStatistics(ZelConferenceTiles *x, ZelBool flag)
{
    Locked lock(&x->lock);
    if (x->chrome.labels.statistics == (flag ? 1 : 0)) return;
    x->chrome.labels.statistics = flag ? 1 : 0;
    for (Tile *t = x->first; t != nullptr; t = t->next) LayoutLabels(x, t);
}

void ZelConferenceTilesShowAudioMeters(ZelConferenceTiles *x, ZelBool flag)
{
    Locked lock(&x->lock);
    if (x->chrome.labels.meters == (flag ? 1 : 0)) return;
    x->chrome.labels.meters = flag ? 1 : 0;
    for (Tile *t = x->first; t != nullptr; t = t->next) LayoutLabels(x, t);
}

void ZelConferenceTilesSetBorderStyle(ZelConferenceTiles *x, ZelInt32 style)
{
    Locked lock(&x->lock);
    if (x->chrome.borderStyle == style) return;
    x->chrome.borderStyle = style;
    for (Tile *t = x->first; t != nullptr; t = t->next) SetBorder(x, t);
}

void ZelConferenceTilesGetChrome(const ZelConferenceTiles *x, ZelConferenceTilesChromeState *out)
{
    Locked lock(const_cast<ZelMutex *>(&x->lock));
    *out = x->chrome;
}

} // extern "C"
