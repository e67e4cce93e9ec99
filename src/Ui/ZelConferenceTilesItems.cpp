// The scene items of the conference tiles: each tile's video, labels, icons, border and audio
// meters, placed in view pixels.
#include "Ui/ZelConferenceTilesInternal.h"

using namespace zel::tiles;

namespace zel::tiles {

// Builds, places and takes down what a tile draws: its video, name bar, labels, icons and audio
// meters, as scene items inside one group per tile. BuildFrames wraps the pictures drawn here as
// video frames, and TileItemsBuild needs those frames before it can fill a tile's icons. HomeTile
// then hangs the group in a view, and ApplyTile lays the items out from the tile's animated
// rectangle, going through LayoutLabels and RefreshIcons. MeterRetire moves meters from the live
// list to a free stack, which TileItemsFree relies on before it destroys the group.
struct Pictures {
    ZelUint8 icons[kIcons][kIconSide * kIconSide * 4];
    ZelUint8 avatar[160 * 128 * 4];
};
const Pictures &BuiltInPictures()
{
    // The initialiser of a function-local static runs once even when several threads arrive
    // together, so the drawing below needs no lock. The storage is static too, so the pointers
    // BuildFrames takes from it stay valid for as long as the program runs.
    static const Pictures *pictures = [] {
        static Pictures p;
        // Each icon a ring of its own hue on a clear ground; the avatar a head and shoulders.
        for (ZelUint32 i = 0; i < kIcons; ++i) {
            // The steps keep each channel within a byte for 13 icons: the last, i = 12, gives 236,
            // 75, 244. More icons would soon wrap a channel, blue first at i = 13 with 261.
            const ZelUint8 r = static_cast<ZelUint8>(80 + 13 * i), g = static_cast<ZelUint8>(255 - 15 * i),
                           b = static_cast<ZelUint8>(40 + 17 * i);
            for (ZelUint32 y = 0; y < kIconSide; ++y)
                for (ZelUint32 xx = 0; xx < kIconSide; ++xx) {
                    // 31.5 is the middle of pixels 0 to 63, so the ring is symmetric. Its outer
                    // radius of 28 leaves a clear margin at the edges.
                    const double dx = xx - 31.5, dy = y - 31.5, d = std::sqrt(dx * dx + dy * dy);
                    ZelUint8 *px = p.icons[i] + 4 * (y * kIconSide + xx);
                    const bool on = d > 18 && d < 28;
                    px[0] = r, px[1] = g, px[2] = b, px[3] = on ? 255 : 0;
                }
        }
        for (ZelUint32 y = 0; y < 128; ++y)
            for (ZelUint32 xx = 0; xx < 160; ++xx) {
                const double hx = xx - 80.0, hy = y - 48.0, sx = xx - 80.0, sy = y - 128.0;
                // The head is a circle of radius 26 about (80, 48). The body is an ellipse with
                // half-axes 60 and 50 centred on the bottom edge, so just its upper half falls in
                // the picture, from row 79 down.
                const bool head = hx * hx + hy * hy < 26.0 * 26.0, body = sx * sx / 3600.0 + sy * sy / 2500.0 < 1.0;
                ZelUint8 *px = p.avatar + 4 * (y * 160 + xx);
                const ZelUint8 v = head || body ? 150 : 60;
                px[0] = px[1] = px[2] = v, px[3] = 255;
            }
        return &p;
    }();
    return *pictures;
}

// --- scene items ---------------------------------------------------------------------------

// Boxes are in view pixels with y growing down from the view's top edge; the view's placement
// puts that edge at the top of its centred projection, where the scene's y grows up.
void PlaceVideo(ZelSceneVideoItem *item, const ZelConferenceTilesBox &b, double z)
{
    // Negating turns y over, so bottom and top keep their roles: a box with top 10 and bottom 50
    // becomes a rectangle from -50 up to -10.
    ZelSceneVideoItemSetRect(item, b.left, -b.bottom, b.right, -b.top, z);
}

void PlaceText(ZelSceneTextItem *item, const ZelConferenceTilesBox &b, double z)
{
    ZelSceneTextItemSetRect(item, b.left, -b.bottom, b.right, -b.top, z);
}

// A group reads its children's visible flags under its own mutex while it draws: the flag is
// written under the parent's mutex, then the item's (parent before child).
void SetVisible(ZelSceneGroup *parent, ZelSceneItem *item, bool visible)
{
    ZelMutexLock(&parent->header.mutex);
    ZelMutexLock(&item->mutex);
    item->visible = visible ? 1 : 0;
    ZelMutexUnlock(&item->mutex);
    ZelMutexUnlock(&parent->header.mutex);
}

// The item's mutex is enough here, because SetVisible holds it as well when it writes the flag.
// The answer may be out of date once the mutex is released.
bool IsVisible(ZelSceneItem *item)
{
    ZelMutexLock(&item->mutex);
    const bool v = item->visible != 0;
    ZelMutexUnlock(&item->mutex);
    return v;
}

// A text item holding one run of the text in the colour.
bool MakeText(ZelSceneTextItem *item, const char *text, const ZelUint8 *colour, ZelAllocator *allocator)
{
    // On false the item is already destructed or was not constructed, so the caller must not
    // destruct it. TileItemsBuild depends on this when it counts finished texts.
    if (ZelSceneTextItemConstruct(item, allocator) == nullptr) return false;
    ZelText run;
    if (ZelTextConstruct(&run, text, nullptr, colour, allocator) == nullptr) {
        ZelSceneTextItemDestruct(item);
        return false;
    }
    const bool added = ZelSceneTextItemAddText(item, &run);
    ZelTextDestruct(&run);
    if (!added) ZelSceneTextItemDestruct(item);
    return added;
}

// The text goes in as an argument, not as the format, so a percent sign in a participant's name is
// shown as it is.
void SetText(ZelSceneTextItem *item, const char *text) { ZelSceneTextItemSetTextFormatted(item, "%s", text); }

// Clearing first makes the frame replace the old one instead of joining it. A null frame leaves
// the item empty.
void ShowFrame(ZelSceneVideoItem *item, const ZelVideoFrame *frame)
{
    ZelSceneVideoItemClear(item);
    if (frame != nullptr) ZelSceneVideoItemAddFrame(item, frame);
}

// Icons and the avatar as frames over the built-in pictures.
bool BuildFrames(ZelConferenceTiles *x)
{
    const Pictures &p = BuiltInPictures();
    ZelMediaFormat rgba;
    ZelMediaFormatConstructFromString(&rgba, "RGBA");
    // The counter lives in the object so that a failure leaves an exact record: if frame 5 cannot
    // be built, it stays at 5 and FreeFrames destroys frames 4 to 0.
    for (; x->framesBuilt < kFrames; ++x->framesBuilt) {
        const ZelUint32 i = x->framesBuilt;
        const bool avatar = i == kAvatar;
        const void *data = avatar ? static_cast<const void *>(p.avatar) : static_cast<const void *>(p.icons[i]);
        const ZelUint32 w = avatar ? kAvatarWidth : kIconSide, h = avatar ? kAvatarHeight : kIconSide;
        if (ZelVideoFrameConstructWithFormat(&x->frames[i], &rgba, w, h, data, static_cast<ZelSizeT>(w) * h * 4, nullptr,
                                             x->allocator) == nullptr)
            return false;
    }
    // The corner icon starts as icon 1, unshown; the avatar as the built-in one.
    if (ZelVideoFrameConstructCopy(&x->cornerIcon, &x->frames[kIconPinned]) == nullptr) return false;
    // The corner copy is undone by hand because the count still says kFrames, and FreeFrames
    // destroys the two copies just when it reads kFrames + 2.
    if (ZelVideoFrameConstructCopy(&x->avatar, &x->frames[kAvatar]) == nullptr) {
        ZelVideoFrameDestruct(&x->cornerIcon);
        return false;
    }
    x->framesBuilt = kFrames + 2;
    x->cornerWidth = x->cornerHeight = kIconSide;
    return true;
}

// Works from any point BuildFrames reached, and ends with the count at 0, so a second call does
// nothing.
void FreeFrames(ZelConferenceTiles *x)
{
    if (x->framesBuilt == kFrames + 2) {
        ZelVideoFrameDestruct(&x->avatar);
        ZelVideoFrameDestruct(&x->cornerIcon);
        x->framesBuilt = kFrames;
    }
    while (x->framesBuilt > 0) ZelVideoFrameDestruct(&x->frames[--x->framesBuilt]);
}

bool TileItemsBuild(ZelConferenceTiles *x, Tile *t)
{
    ZelAllocator *al = x->allocator;
    if (ZelSceneGroupConstruct(&t->group, al) == nullptr) return false;
    ZelSceneVideoItem *videos[] = {&t->video, &t->nameBackground, &t->pin, &t->strip, &t->pad, &t->zoom};
    ZelSceneTextItem *texts[] = {&t->name, &t->resolution, &t->frameRate, &t->statistics};
    // TileItemsFree repeats this list. An item added here must be added there too, or it would be
    // destructed while still in the group.
    ZelSceneItem *order[] = {&t->video.header,     &t->nameBackground.header, &t->name.header, &t->resolution.header,
                             &t->frameRate.header, &t->statistics.header,     &t->pin.header,  &t->strip.header,
                             &t->pad.header,       &t->zoom.header};
    // The three counts record how far construction got. If the third text fails, vb is 6, tb is 2
    // and added is 0, so two texts and six video items are destructed, then the group, and the
    // tile holds nothing.
    ZelSizeT vb = 0, tb = 0, added = 0;
    bool ok = true;
    while (ok && vb < 6) {
        if (ZelSceneVideoItemConstruct(videos[vb], al) != nullptr) ++vb;
        else ok = false;
    }
    while (ok && tb < 4) {
        if (MakeText(texts[tb], "", Colour(kNameText), al)) ++tb;
        else ok = false;
    }
    while (ok && added < 10) {
        if (ZelSceneGroupAddItem(&t->group, order[added])) ++added;
        else ok = false;
    }
    if (!ok) {
        while (added > 0) ZelSceneGroupRemoveItem(&t->group, order[--added]);
        while (tb > 0) ZelSceneTextItemDestruct(texts[--tb]);
        while (vb > 0) ZelSceneVideoItemDestruct(videos[--vb]);
        ZelSceneGroupDestruct(&t->group);
        return false;
    }
    ZelSceneVideoItemSetName(&t->video, t->participant->name);
    // Just camera tiles take the owner's fit mode; other kinds keep the item's default.
    if (t->kind == ZEL_CONFERENCETILES_KIND_CAMERA) ZelSceneVideoItemSetFitMode(&t->video, x->cameraTileMode);
    ZelSceneVideoItemSetBackgroundColor(&t->video, Colour(kNoVideoFill));
    ZelSceneVideoItemSetBorderColor(&t->video, Colour(kBorderNormal));
    ZelSceneVideoItemSetBorderWidth(&t->video, 1.5);
    ZelSceneVideoItemSetBorder(&t->video, x->chrome.borderStyle != 0);
    ZelSceneVideoItemSetBackgroundColor(&t->nameBackground, Colour(kNameBackground));
    ZelSceneVideoItemSetBackgroundAlpha(&t->nameBackground, 80);
    for (ZelSceneVideoItem *icon : {&t->pin, &t->strip, &t->pad, &t->zoom}) {
        ZelSceneVideoItemSetBackgroundAlpha(icon, 0);
        ZelSceneVideoItemSetFitMode(icon, ZEL_SCENEVIDEO_Fit);
        SetVisible(&t->group, &icon->header, false);
    }
    // These two pictures stay the same, so they are loaded once. The pin and strip pictures depend
    // on the tile's state and are loaded by RefreshIcons.
    ShowFrame(&t->pad, &x->frames[kIconPad]);
    ShowFrame(&t->zoom, &x->frames[kIconZoom]);
    for (ZelSceneTextItem *label : texts) {
        ZelSceneTextItemSetBackgroundAlpha(label, 0);
        ZelSceneTextItemSetAlignment(label, 1);
    }
    SetText(&t->name, t->participant->name);
    // -1 stands for no picture loaded. A zero would equal kIconPin, and RefreshIcons would then
    // skip loading the first pin picture.
    t->icons.pinIcon = t->icons.stripIcon = -1;
    return true;
}

// The tile shows the avatar and takes its size as the video size.
void SetAvatarFrame(ZelConferenceTiles *x, Tile *t)
{
    const ZelVideoFrameImpl *f = ZelVideoFrameGetImpl(&x->avatar);
    t->showsAvatar = true;
    // Width and height fall back separately, so a missing frame or a zero dimension still yields a
    // nonzero video size.
    t->videoWidth = f != nullptr && f->width != 0 ? f->width : kAvatarWidth;
    t->videoHeight = f != nullptr && f->height != 0 ? f->height : kAvatarHeight;
    ShowFrame(&t->video, &x->avatar);
}

// Moves the tile's group into the tile group of the view that should show it: its own view,
// else the primary view (strips and the parking place lie there).
void HomeTile(ZelConferenceTiles *x, Tile *t)
{
    ZelConferenceTilesView *want = t->view != nullptr ? t->view : x->primary;
    if (want == t->holder) return;
    if (t->holder != nullptr) ZelSceneGroupRemoveItem(&t->holder->tileGroup, &t->group.header);
    // Cleared before the add, so a failed add leaves no holder and the next call tries again
    // instead of returning early.
    t->holder = nullptr;
    if (want != nullptr && ZelSceneGroupAddItem(&want->tileGroup, &t->group.header)) t->holder = want;
}

// Unlinks nothing: the meter must already be out of the lists and its tile's group.
void MeterFree(ZelConferenceTiles *x, Meter *m)
{
    ZelSceneVideoItemDestruct(&m->item);
    ZelAllocatorDeallocate(x->allocator, m, sizeof *m);
}

// The meter leaves the live list, its tile and the tile's group, and waits on the free stack.
void MeterRetire(ZelConferenceTiles *x, Meter *m)
{
    // A null prev is taken to mean the head of the live list. The meter must therefore be live:
    // retiring one from the free stack would point the live list into that stack.
    if (m->prev != nullptr) m->prev->next = m->next;
    else x->meters = m->next;
    if (m->next != nullptr) m->next->prev = m->prev;
    Tile *t = m->tile;
    if (t != nullptr) {
        ZelSizeT i = 0;
        while (i < t->meters.count && t->meters.data[i] != m) ++i;
        if (i < t->meters.count) {
            // Closing the gap keeps the rest in source id order. With 4 meters and i = 1, two
            // pointers move down.
            std::memmove(&t->meters.data[i], &t->meters.data[i + 1], (t->meters.count - i - 1) * sizeof(Meter *));
            --t->meters.count;
        }
        ZelSceneGroupRemoveItem(&t->group, &m->item.header);
    }
    m->tile = nullptr;
    m->prev = nullptr;
    m->next = x->freeMeters;
    x->freeMeters = m;
}

// Expects a fully built tile. Meters go first, since retiring them needs the group alive; they
// land on the free stack with their items still constructed. The group leaves its view before its
// own items are taken out and destructed.
void TileItemsFree(ZelConferenceTiles *x, Tile *t)
{
    while (t->meters.count != 0) MeterRetire(x, t->meters.data[t->meters.count - 1]);
    t->meters.Release(x->allocator);
    if (t->holder != nullptr) ZelSceneGroupRemoveItem(&t->holder->tileGroup, &t->group.header);
    t->holder = nullptr;
    ZelSceneItem *order[] = {&t->video.header,     &t->nameBackground.header, &t->name.header, &t->resolution.header,
                             &t->frameRate.header, &t->statistics.header,     &t->pin.header,  &t->strip.header,
                             &t->pad.header,       &t->zoom.header};
    for (ZelSceneItem *i : order) ZelSceneGroupRemoveItem(&t->group, i);
    for (ZelSceneTextItem *label : {&t->name, &t->resolution, &t->frameRate, &t->statistics}) ZelSceneTextItemDestruct(label);
    for (ZelSceneVideoItem *v : {&t->video, &t->nameBackground, &t->pin, &t->strip, &t->pad, &t->zoom}) ZelSceneVideoItemDestruct(v);
    ZelSceneGroupDestruct(&t->group);
}

ZelConferenceTilesBox CurrentBox(const Tile *t) { return ZelConferenceTilesBox{t->values[0], t->values[1], t->values[2], t->values[3]}; }

constexpr ZelSizeT kMetersShown = 16; // meters laid out per tile

// Which of the tile's buttons show, and their icons.
void RefreshIcons(ZelConferenceTiles *x, Tile *t)
{
    const double *r = t->values;
    ZelConferenceTilesIcons icons{};
    // The values are edges, while this call takes a size: 10, 20, 110, 80 is passed as left 10,
    // top 20, width 100, height 60.
    ZelConferenceTilesLayoutIcons(r[0], r[1], r[2] - r[0], r[3] - r[1], x->focused == t, t->pinned, t->placementRequest == 2,
                                  t->cameraControllable, &icons);
    if (!t->controlsEnabled) icons.pinShown = icons.stripShown = icons.cameraShown = 0;
    // A picture is loaded just when it differs from the one the item holds. While the icon is
    // hidden its old number is carried over, so a pin hidden and shown again with the same picture
    // is not reloaded.
    if (icons.pinShown && icons.pinIcon != t->icons.pinIcon) ShowFrame(&t->pin, &x->frames[icons.pinIcon]);
    else if (!icons.pinShown) icons.pinIcon = t->icons.pinIcon;
    if (icons.stripShown && icons.stripIcon != t->icons.stripIcon) ShowFrame(&t->strip, &x->frames[icons.stripIcon]);
    else if (!icons.stripShown) icons.stripIcon = t->icons.stripIcon;
    SetVisible(&t->group, &t->pin.header, icons.pinShown);
    SetVisible(&t->group, &t->strip.header, icons.stripShown);
    SetVisible(&t->group, &t->pad.header, icons.cameraShown);
    SetVisible(&t->group, &t->zoom.header, icons.cameraShown);
    const double z = t->depth[0];
    if (icons.pinShown) PlaceVideo(&t->pin, icons.pin, z);
    if (icons.stripShown) PlaceVideo(&t->strip, icons.strip, z);
    if (icons.cameraShown) {
        PlaceVideo(&t->pad, icons.pad, z);
        PlaceVideo(&t->zoom, icons.zoom, z);
    }
    t->icons = icons;
}

// The labels, name background and meters over the tile's rectangle as it is drawn now.
void LayoutLabels(ZelConferenceTiles *x, Tile *t)
{
    const ZelConferenceTilesLabelSwitches &sw = x->chrome.labels;
    SetVisible(&t->group, &t->name.header, sw.names);
    SetVisible(&t->group, &t->nameBackground.header, sw.names);
    SetVisible(&t->group, &t->resolution.header, sw.debugInfo);
    SetVisible(&t->group, &t->frameRate.header, sw.debugInfo);
    SetVisible(&t->group, &t->statistics.header, sw.statistics);
    const ZelConferenceTilesBox box = CurrentBox(t);
    ZelConferenceTilesBox meters[kMetersShown];
    // Bounds the array above. With 20 meters the first 16 by source id are laid out and the loop
    // below hides the other 4; with meters switched off n is 0 and it hides them all.
    const ZelSizeT n = sw.meters ? std::min(t->meters.count, kMetersShown) : 0;
    ZelConferenceTilesLabels out{};
    // On refusal the visibility switches above have taken effect, but positions, meters and the
    // stored labels stay as they were.
    if (!ZelConferenceTilesLayoutLabels(&box, t->depth[0], t->depth[1], &sw, n, meters, &out)) return;
    t->labels = out;
    const double z = t->depth[0];
    PlaceText(&t->name, out.name, z);
    PlaceText(&t->resolution, out.resolution, z);
    PlaceText(&t->frameRate, out.frameRate, z);
    PlaceText(&t->statistics, out.statistics, z);
    PlaceVideo(&t->nameBackground, out.nameBackground, out.nameBackgroundDepth);
    for (ZelSizeT i = 0; i < t->meters.count; ++i) {
        Meter *m = t->meters.data[i];
        const bool shown = i < n;
        SetVisible(&t->group, &m->item.header, shown);
        if (!shown) continue;
        m->box = meters[i];
        m->depth = z;
        ZelConferenceTilesBox lit{};
        // The meter's box is its full extent and lit the part its level fills. When there is no
        // part to place, the flag set above is taken back.
        if (ZelConferenceTilesMeterFill(&m->box, m->level, &lit)) PlaceVideo(&m->item, lit, z);
        else SetVisible(&t->group, &m->item.header, false);
    }
}

// Apply of the rectangle animation: the video item and everything laid over it.
void ApplyTile(ZelConferenceTiles *x, Tile *t)
{
    // The video sits at the second depth, the labels and icons at the first. These three steps
    // read the same animated values, so the overlays move with the picture.
    PlaceVideo(&t->video, CurrentBox(t), t->depth[1]);
    LayoutLabels(x, t);
    RefreshIcons(x, t);
}

void SetBorder(ZelConferenceTiles *x, Tile *t)
{
    const ZelInt32 style = x->chrome.borderStyle;
    ZelSceneVideoItemSetBorder(&t->video, style != 0);
    // A rank counts just when it comes from the current generation, so an old rank 0 is ignored.
    // The last test covers generation 0, where a participant with zero generation and rank would
    // otherwise match.
    const bool first = t->participant->generation == x->generation && t->participant->rank == 0 && x->generation != 0;
    // Styles 2 and 3 mark the first participant; other styles use the normal colour for everyone.
    ZelSceneVideoItemSetBorderColor(&t->video, first && (style == 2 || style == 3) ? Colour(kBorderFirst) : Colour(kBorderNormal));
}

} // namespace zel::tiles
