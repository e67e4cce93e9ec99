#include "Ui/ZelConferenceTiles.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>

#include "Os/ZelMutex.h"
#include "Os/ZelSemaphore.h"
#include "Os/ZelThread.h"
#include "Os/ZelTime.h"
#include "Ui/ZelMatrix4.h"
#include "Ui/ZelSceneTextItem.h"
#include "Ui/ZelSceneVideoItem.h"
#include "Utils/ZelMediaFormat.h"
#include "Utils/ZelMotionProfile.h"
#include "Video/Common/ZelVideoFrame.h"

namespace {

constexpr ZelUint32 kMaxTiles = ZEL_CONFERENCETILES_MAX_TILES;
constexpr ZelUint32 kMaxViewTiles = ZEL_CONFERENCETILES_MAX_VIEW_TILES;
constexpr ZelUint32 kSlots = 96;
constexpr ZelSizeT kNameSize = 128;
constexpr ZelUint32 kAvatarWidth = 160, kAvatarHeight = 128;
constexpr double kReportedFps = 30.0;

// Camera and icon moves, bars, quick layouts, normal layouts, the settle time after a layout.
constexpr double kBaseDurations[6] = {1000, 1000, 500, 500, 1000, 3000};
std::atomic<double> gDurations[6] = {{1000}, {1000}, {500}, {500}, {1000}, {3000}};
enum { D1, D2, D3, D4, D5, D6 };

double Duration(int i) { return gDurations[i].load(std::memory_order_relaxed); }

// Colours, three bytes each, by their offset.
constexpr ZelUint8 kPalette[45] = {255, 255, 255, 128, 0,   0,   236, 185, 128, 255, 255, 255, 40, 40, 40,
                                   30,  30,  30,  80,  80,  80,  16,  32,  64,  128, 128, 128, 160, 0,  0,
                                   255, 0,   0,   40,  40,  40,  0,   65,  117, 255, 255, 255, 255, 255, 255};
enum {
    kViewBackground = 0,
    kFrameRateBackground = 6,
    kNameText = 9,
    kNameBackground = 12,
    kNoVideoFill = 15,
    kRemovedFill = 18,
    kVideoFill = 21,
    kBorderNormal = 24,
    kBorderFirst = 27,
    kBarBackground = 33,
    kButtonBackground = 36,
};
const ZelUint8 *Colour(int offset) { return kPalette + offset; }

// The built-in pictures: 13 icons of 64 x 64 and the avatar of 160 x 128, RGBA, drawn once.
constexpr ZelUint32 kIcons = 13, kIconSide = 64;
enum {
    kIconPin = 0, kIconPinned = 1, kIconToStrip = 2, kIconFromStrip = 3, kIconPad = 4, kIconZoom = 5,
    kIconStripShow = 6, kIconStripHide = 7, kIconShareShow = 8, kIconShareHide = 9,
    kIconLeft = 10, kIconRight = 11, kIconRecording = 12, kAvatar = 13, kFrames = 14
};
struct Pictures {
    ZelUint8 icons[kIcons][kIconSide * kIconSide * 4];
    ZelUint8 avatar[160 * 128 * 4];
};
const Pictures &BuiltInPictures()
{
    static const Pictures *pictures = [] {
        static Pictures p;
        // Each icon a ring of its own hue on a clear ground; the avatar a head and shoulders.
        for (ZelUint32 i = 0; i < kIcons; ++i) {
            const ZelUint8 r = static_cast<ZelUint8>(80 + 13 * i), g = static_cast<ZelUint8>(255 - 15 * i),
                           b = static_cast<ZelUint8>(40 + 17 * i);
            for (ZelUint32 y = 0; y < kIconSide; ++y)
                for (ZelUint32 xx = 0; xx < kIconSide; ++xx) {
                    const double dx = xx - 31.5, dy = y - 31.5, d = std::sqrt(dx * dx + dy * dy);
                    ZelUint8 *px = p.icons[i] + 4 * (y * kIconSide + xx);
                    const bool on = d > 18 && d < 28;
                    px[0] = r, px[1] = g, px[2] = b, px[3] = on ? 255 : 0;
                }
        }
        for (ZelUint32 y = 0; y < 128; ++y)
            for (ZelUint32 xx = 0; xx < 160; ++xx) {
                const double hx = xx - 80.0, hy = y - 48.0, sx = xx - 80.0, sy = y - 128.0;
                const bool head = hx * hx + hy * hy < 26.0 * 26.0, body = sx * sx / 3600.0 + sy * sy / 2500.0 < 1.0;
                ZelUint8 *px = p.avatar + 4 * (y * 160 + xx);
                const ZelUint8 v = head || body ? 150 : 60;
                px[0] = px[1] = px[2] = v, px[3] = 255;
            }
        return &p;
    }();
    return *pictures;
}

// A growable array through the object's allocator.
template <class T> struct Array {
    T *data = nullptr;
    ZelSizeT count = 0, capacity = 0;
    bool Push(ZelAllocator *allocator, const T &value)
    {
        if (count == capacity) {
            const ZelSizeT grown = capacity == 0 ? 8 : capacity * 2;
            T *bigger = static_cast<T *>(ZelAllocatorAllocate(allocator, grown * sizeof(T)));
            if (bigger == nullptr) return false;
            if (count != 0) std::memcpy(static_cast<void *>(bigger), data, count * sizeof(T));
            if (data != nullptr) ZelAllocatorDeallocate(allocator, data, capacity * sizeof(T));
            data = bigger;
            capacity = grown;
        }
        data[count++] = value;
        return true;
    }
    void Release(ZelAllocator *allocator)
    {
        if (data != nullptr) ZelAllocatorDeallocate(allocator, data, capacity * sizeof(T));
        data = nullptr;
        count = capacity = 0;
    }
};

struct Tile;
struct Meter;

struct Update {
    Update *next;
    Array<ZelConferenceTilesStreamMode> modes;
    Array<ZelConferenceTilesSlotRequest> slots;
    Array<ZelConferenceTilesParticipantVideo> videos;
};

struct Slot {
    ZelRect rect;
    ZelConferenceTilesView *view;
    bool allLarge;
};

} // namespace

struct ZelConferenceTilesView {
    ZelConferenceTiles *tiles;
    ZelSceneView scene;
    ZelUint64 creation;
    ZelRect rect;
    ZelUint32 capacity;
    float pixelScale;
    bool acceptsShares, acceptsLocalCamera;
    double reportedFps;
    ZelUint32 smoothedMilliFps; // thousandths of frames a second
    std::atomic<ZelUint> frames; // the scene's frame count, stored before each draw
    ZelUint previousFrames;
    Tile *assigned[kMaxTiles];
    ZelUint32 assignedCount, autoCount;
    ZelRect area;
    // Scene items: the root's placement (view pixels, y down, over the centred projection),
    // the group of the tiles shown here and the drawing-rate label.
    ZelSceneTransform placement;
    ZelSceneGroup tileGroup;
    ZelSceneTextItem rateLabel;
    // Rotation (0-3) of the layout against the viewport, and the camera that turns it upright:
    // centre x, y and angle, animated; the angle is the quarter-turn count times pi/2.
    ZelInt32 rotation;
    ZelRect unrotated;
    ZelAnimatedValues camera;
    double cameraValues[3];
    ZelInt32 quarterTurns;
    bool cameraActive, cameraRequested, cameraJump;
    double cameraDuration;
    // The corner icon: its item and its animated left and top.
    ZelSceneVideoItem corner;
    ZelAnimatedValues cornerAnimation;
    double cornerValues[2];
    bool cornerActive, cornerRequested, cornerJump;
    double cornerDuration;
};

struct ZelConferenceTilesParticipant {
    std::atomic<int> refs;
    ZelConferenceTiles *tiles;
    char name[kNameSize];
    char audioText[kNameSize];
    ZelTime firstSince; // when it became rank 0 of the selection
    bool remote, hidden, dynamic, recording;
    bool removed; // under the update mutex
    ZelUint32 generation, rank;
    ZelUint64 creation;
    void *user;
    Tile *ownTile;
    ZelConferenceTilesStream *streams; // cameras first
};

struct ZelConferenceTilesStream {
    std::atomic<int> refs;
    ZelConferenceTilesParticipant *participant; // a reference
    ZelInt32 kind;
    char name[kNameSize];
    void *user;
    Tile *tile; // the tile it drives (its own or its participant's), NULL for none
    bool ownTile;
    bool pinned;
    bool cameraControllable, controlsEnabled, mirrored;
    bool removed; // under the update mutex
    ZelConferenceTilesStream *next;
};

struct ZelConferenceTilesButton {
    std::atomic<int> refs;
    ZelConferenceTiles *tiles;
    ZelConferenceTilesButtonClickCallback click;
    void *context;
    ZelSceneVideoItem item;
    ZelInt32 bar; // 0 the status bar, 1 the button bar
    bool shown, listed;
    ZelInt32 strip; // the strip it toggles, -1 for none
    ZelUint32 presses, clicks;
    ZelTime pressDeadline;
    ZelConferenceTilesBox box; // in the primary view
    ZelConferenceTilesButton *next; // in its bar
};

namespace {

struct Tile {
    Tile *prev, *next;
    ZelInt32 kind;
    ZelConferenceTilesParticipant *participant; // a reference
    ZelConferenceTilesStream *stream;           // not a reference: the stream clears it on removal
    bool remote, dynamic, pinned, fitted, showsAvatar;
    ZelInt32 state, placementRequest, placement;
    ZelRect target;
    bool placedBefore; // had a target in a view
    ZelConferenceTilesView *view;
    double depth[2];
    ZelUint32 videoWidth, videoHeight;
    ZelInt32 mode;
    ZelUint32 requestWidth, requestHeight;
    double requestRate;
    bool hadRequest, participantVideo;
    ZelAnimatedValues animation;
    double values[4];
    bool active, requested, jump;
    double duration;
    // Scene items, all in the tile's group, which sits in its holder view's tile group.
    ZelSceneGroup group;
    ZelSceneVideoItem video, nameBackground, pin, strip, pad, zoom;
    ZelSceneTextItem name, resolution, frameRate, statistics;
    ZelConferenceTilesView *holder;
    char resolutionText[32], frameRateText[16], statisticsText[96];
    ZelConferenceTilesIcons icons;
    ZelConferenceTilesLabels labels;
    bool raise;
    // Video and thumbnails.
    ZelUint64 frames;
    ZelUint32 thumbFrames;
    bool hasVideoSize, thumbCapture, refresh, parked, visibleInStrip, frameClearPending;
    bool controlsEnabled, cameraControllable;
    Array<Meter *> meters; // by source id
    void *dragStroke;
};

struct Meter {
    ZelSceneVideoItem item;
    ZelConferenceTilesBox box;
    double depth;
    ZelTime updated;
    ZelInt32 level;
    ZelUint32 id;
    Tile *tile;
    Meter *prev, *next; // the live list, most recent first; next alone in the free stack
};

struct Bar {
    ZelSceneGroup group;
    ZelSceneTransform transform;
    ZelSceneVideoItem background;
    ZelAnimatedValues animation; // offset, width
    double values[2];
    bool active, requested, jump;
    double duration;
    ZelConferenceTilesButton *buttons;
    ZelUint32 shownButtons;
    bool needsLayout;
};

struct Strip {
    Array<Tile *> tiles;
    ZelConferenceTilesStripScroll scroll;
    ZelConferenceTilesButton *button;
    ZelSceneTextItem badge;
    ZelSceneVideoItem left, right;
    bool leftVisible, rightVisible, badgeVisible;
    char badgeText[16];
    ZelInt32 showIcon, hideIcon;
};

// A finger: where it went down and what it touches.
struct Stroke {
    ZelInt32 pointer;
    ZelInt32 state; // 0 idle, 1 on a bar button, 2 on a tile, 3 dragging, 4 pinching, 5 on nothing
    ZelInt32 x, y;   // the last point
    ZelInt32 x0, y0; // where it went down
    Tile *tile;
    Stroke *partner;
    ZelConferenceTilesButton *pressed;
    bool panTile;
};

// What a touch leaves to run once the object lock is released.
struct Deferred {
    ZelConferenceTilesStream *stream; // a reference, for a camera nudge
    double pan, tilt, zoom;
    ZelConferenceTilesButton *click; // a reference
};

} // namespace

struct ZelConferenceTiles {
    ZelAllocator *allocator;
    ZelConferenceTilesUpdateCallback updateCallback; // under the update mutex
    std::atomic<ZelConferenceTilesCameraCallback> cameraCallback;
    void *owner;
    ZelMutex lock;
    ZelMutex updateMutex;
    ZelUint32 aspectWidth, aspectHeight;
    ZelLayoutMaker maker;
    Array<ZelConferenceTilesView *> views;
    ZelConferenceTilesView *primary;
    ZelUint64 nextCreation;
    Tile *first, *last;
    ZelSizeT tileCount;
    ZelInt32 bigTileOverride;
    ZelUint32 generation;
    ZelUint32 maxDynamicStreams, maxRemoteTiles;
    ZelInt32 layoutState;
    bool dirty, urgent, quick, shorten;
    double start, duration;
    Tile *focused, *floating;
    ZelConferenceTilesView *focusView;
    ZelInt32 dockHorizontal, dockVertical;
    bool barsShown, urgencyExemption, sharesInLayout;
    double labelHeightFactor;
    ZelConferenceTilesChromeState chrome;
    ZelConferenceTilesTaps taps;
    Stroke stroke;             // the single-pointer finger
    Array<Stroke *> strokes;   // fingers by pointer id, reused
    ZelVideoFrame frames[kFrames];
    ZelUint32 framesBuilt;
    ZelSceneGroup chromeGroup; // the bars and strip arrows, in the primary view's root
    ZelConferenceTilesView *chromeHolder;
    Bar bars[2];               // the status bar (bottom) and the button bar (top)
    ZelSceneTextItem titleLabel, timerLabel;
    bool titleInBar, timerInBar;
    Array<ZelConferenceTilesButton *> clicked; // oldest first
    Strip strips[2];           // the participant strip and the share strip
    Meter *meters, *freeMeters;
    ZelUint32 recorders;
    ZelConferenceTilesButton *recordingButton;
    ZelUint32 barAnimations;   // the bars' animation requests taken so far
    ZelVideoFrame cornerIcon;  // a copy of the owner's, or the built-in icon 1
    bool cornerShown;
    ZelUint32 cornerWidth, cornerHeight;
    ZelVideoFrame avatar;      // a copy of the owner's, or the built-in avatar
    bool haveOrigin;
    ZelInt32 originX, originY; // the first view's origin
    ZelInt32 cameraTileMode;   // how camera tiles fit their picture (ZEL_SCENEVIDEO_*)
    ZelUint8 background[3];
    double statisticsTime; // 0 until the first frame step
    struct {
        ZelUint32 width, height;
        double rate;
        bool requested;
    } slotCache[kSlots];
    Update *pendingFirst, *pendingLast, *free;
    std::atomic<ZelSizeT> inFlight; // posted and not yet back in the free ring
    bool held;
    ZelUint32 heldPosts;
    ZelThread thread;
    ZelSemaphore semaphore;
    std::atomic<bool> stop;
};

namespace {

struct Locked {
    explicit Locked(ZelMutex *m) : m_(m) { ZelMutexLock(m_); }
    ~Locked() { ZelMutexUnlock(m_); }
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;
    ZelMutex *m_;
};

double NowMs() { return static_cast<double>(ZelTimeGetCurrentMonotonicTime()) / 1e6; }

ZelInt32 Width(const ZelRect &r) { return r.right - r.left; }
ZelInt32 Height(const ZelRect &r) { return r.bottom - r.top; }

void CopyName(char *to, const char *from)
{
    std::strncpy(to, from != nullptr ? from : "", kNameSize - 1);
    to[kNameSize - 1] = '\0';
}

void Request(ZelConferenceTiles *x, bool urgent, bool quick = false)
{
    x->dirty = true;
    x->urgent = x->urgent || urgent;
    x->quick = x->quick || quick;
}

void ReleaseParticipant(ZelConferenceTilesParticipant *p)
{
    if (p->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) ZelAllocatorDeallocate(p->tiles->allocator, p, sizeof *p);
}

void ReleaseStream(ZelConferenceTilesStream *s)
{
    if (s->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        ZelConferenceTilesParticipant *p = s->participant;
        ZelAllocatorDeallocate(p->tiles->allocator, s, sizeof *s);
        ReleaseParticipant(p);
    }
}

// --- updates -------------------------------------------------------------------------------

Update *TakeUpdate(ZelConferenceTiles *x)
{
    if (x->free != nullptr) {
        Update *u = x->free;
        x->free = u->next;
        u->next = nullptr;
        return u;
    }
    auto *u = static_cast<Update *>(ZelAllocatorAllocate(x->allocator, sizeof(Update)));
    if (u != nullptr) new (u) Update();
    return u;
}

void FreeUpdate(ZelConferenceTiles *x, Update *u)
{
    u->modes.Release(x->allocator);
    u->slots.Release(x->allocator);
    u->videos.Release(x->allocator);
    ZelAllocatorDeallocate(x->allocator, u, sizeof *u);
}

// Drops every reference an update holds and empties it.
void ClearUpdate(Update *u)
{
    for (ZelSizeT i = 0; i < u->modes.count; ++i) ReleaseStream(u->modes.data[i].stream);
    for (ZelSizeT i = 0; i < u->videos.count; ++i) ReleaseParticipant(u->videos.data[i].participant);
    u->modes.count = u->slots.count = u->videos.count = 0;
}

void PostUpdate(ZelConferenceTiles *x, Update *u)
{
    u->next = nullptr;
    if (x->pendingLast != nullptr) x->pendingLast->next = u;
    else x->pendingFirst = u;
    x->pendingLast = u;
    x->inFlight.fetch_add(1, std::memory_order_acq_rel);
    if (x->held) ++x->heldPosts;
    else ZelSemaphoreRelease_(&x->semaphore);
}

bool QueueMode(ZelConferenceTiles *x, Update *u, ZelConferenceTilesStream *s, ZelInt32 mode, ZelUint32 w, ZelUint32 h, double rate)
{
    ZelConferenceTilesStreamMode e{s, mode, static_cast<ZelUint8>(mode == ZEL_CONFERENCETILES_MODE_ON), 0, 0, 0.0};
    if (mode == ZEL_CONFERENCETILES_MODE_ON) {
        e.width = w;
        e.height = h;
        e.frameRate = rate;
    }
    if (!u->modes.Push(x->allocator, e)) return false;
    s->refs.fetch_add(1, std::memory_order_relaxed);
    return true;
}

ZelInt32 UpdateThread(ZelThread *, void *data)
{
    auto *x = static_cast<ZelConferenceTiles *>(data);
    for (;;) {
        ZelSemaphoreAcquire_(&x->semaphore);
        if (x->stop.load(std::memory_order_acquire)) return 0;
        Update *u;
        {
            Locked lock(&x->lock);
            u = x->pendingFirst;
            if (u == nullptr) continue;
            x->pendingFirst = u->next;
            if (x->pendingFirst == nullptr) x->pendingLast = nullptr;
        }
        {
            Locked lock(&x->updateMutex);
            for (ZelSizeT i = 0; i < u->modes.count;) {
                if (u->modes.data[i].stream->removed) {
                    ReleaseStream(u->modes.data[i].stream);
                    u->modes.data[i] = u->modes.data[--u->modes.count];
                } else {
                    ++i;
                }
            }
            for (ZelSizeT i = 0; i < u->videos.count;) {
                if (u->videos.data[i].participant->removed) {
                    ReleaseParticipant(u->videos.data[i].participant);
                    u->videos.data[i] = u->videos.data[--u->videos.count];
                } else {
                    ++i;
                }
            }
            if (x->updateCallback != nullptr && (u->modes.count + u->slots.count + u->videos.count) != 0) {
                x->updateCallback(x, u->modes.data, u->modes.count, u->slots.data, u->slots.count, u->videos.data,
                                  u->videos.count, x->owner);
            }
        }
        ClearUpdate(u);
        Locked lock(&x->lock);
        u->next = x->free;
        x->free = u;
        x->inFlight.fetch_sub(1, std::memory_order_acq_rel);
    }
}

// --- scene items ---------------------------------------------------------------------------

// Boxes are in view pixels with y growing down from the view's top edge; the view's placement
// puts that edge at the top of its centred projection, where the scene's y grows up.
void PlaceVideo(ZelSceneVideoItem *item, const ZelConferenceTilesBox &b, double z)
{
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

void SetText(ZelSceneTextItem *item, const char *text) { ZelSceneTextItemSetTextFormatted(item, "%s", text); }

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
    if (ZelVideoFrameConstructCopy(&x->avatar, &x->frames[kAvatar]) == nullptr) {
        ZelVideoFrameDestruct(&x->cornerIcon);
        return false;
    }
    x->framesBuilt = kFrames + 2;
    x->cornerWidth = x->cornerHeight = kIconSide;
    return true;
}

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
    ZelSceneItem *order[] = {&t->video.header,     &t->nameBackground.header, &t->name.header, &t->resolution.header,
                             &t->frameRate.header, &t->statistics.header,     &t->pin.header,  &t->strip.header,
                             &t->pad.header,       &t->zoom.header};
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
    ShowFrame(&t->pad, &x->frames[kIconPad]);
    ShowFrame(&t->zoom, &x->frames[kIconZoom]);
    for (ZelSceneTextItem *label : texts) {
        ZelSceneTextItemSetBackgroundAlpha(label, 0);
        ZelSceneTextItemSetAlignment(label, 1);
    }
    SetText(&t->name, t->participant->name);
    t->icons.pinIcon = t->icons.stripIcon = -1;
    return true;
}

// The tile shows the avatar and takes its size as the video size.
void SetAvatarFrame(ZelConferenceTiles *x, Tile *t)
{
    const ZelVideoFrameImpl *f = ZelVideoFrameGetImpl(&x->avatar);
    t->showsAvatar = true;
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
    t->holder = nullptr;
    if (want != nullptr && ZelSceneGroupAddItem(&want->tileGroup, &t->group.header)) t->holder = want;
}

void MeterFree(ZelConferenceTiles *x, Meter *m)
{
    ZelSceneVideoItemDestruct(&m->item);
    ZelAllocatorDeallocate(x->allocator, m, sizeof *m);
}

// The meter leaves the live list, its tile and the tile's group, and waits on the free stack.
void MeterRetire(ZelConferenceTiles *x, Meter *m)
{
    if (m->prev != nullptr) m->prev->next = m->next;
    else x->meters = m->next;
    if (m->next != nullptr) m->next->prev = m->prev;
    Tile *t = m->tile;
    if (t != nullptr) {
        ZelSizeT i = 0;
        while (i < t->meters.count && t->meters.data[i] != m) ++i;
        if (i < t->meters.count) {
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
    ZelConferenceTilesLayoutIcons(r[0], r[1], r[2] - r[0], r[3] - r[1], x->focused == t, t->pinned, t->placementRequest == 2,
                                  t->cameraControllable, &icons);
    if (!t->controlsEnabled) icons.pinShown = icons.stripShown = icons.cameraShown = 0;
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
    const ZelSizeT n = sw.meters ? std::min(t->meters.count, kMetersShown) : 0;
    ZelConferenceTilesLabels out{};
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
        if (ZelConferenceTilesMeterFill(&m->box, m->level, &lit)) PlaceVideo(&m->item, lit, z);
        else SetVisible(&t->group, &m->item.header, false);
    }
}

// Apply of the rectangle animation: the video item and everything laid over it.
void ApplyTile(ZelConferenceTiles *x, Tile *t)
{
    PlaceVideo(&t->video, CurrentBox(t), t->depth[1]);
    LayoutLabels(x, t);
    RefreshIcons(x, t);
}

void SetBorder(ZelConferenceTiles *x, Tile *t)
{
    const ZelInt32 style = x->chrome.borderStyle;
    ZelSceneVideoItemSetBorder(&t->video, style != 0);
    const bool first = t->participant->generation == x->generation && t->participant->rank == 0 && x->generation != 0;
    ZelSceneVideoItemSetBorderColor(&t->video, first && (style == 2 || style == 3) ? Colour(kBorderFirst) : Colour(kBorderNormal));
}

// --- bars ----------------------------------------------------------------------------------

ZelRect PrimaryRect(const ZelConferenceTiles *x) { return x->primary != nullptr ? x->primary->rect : ZelRect{0, 0, 800, 800}; }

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
    b->group.header.transform = &b->transform;
    b->needsLayout = true;
    return true;
}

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
    ZelSceneTransformSetOrigin(&b->transform, static_cast<float>(v.left), static_cast<float>(-(v.top + b->values[0])), 0);
    const double w = b->values[1];
    PlaceVideo(&b->background, index == 0 ? ZelConferenceTilesBox{0, -28, w, 0} : ZelConferenceTilesBox{0, 0, w, 60}, 9.7);
    b->needsLayout = true;
}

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
    if (b->active) {
        const bool finished = ZelAnimatedValuesGetValues(&b->animation, now, b->values);
        if (finished) {
            b->active = false;
            if (!x->chrome.bars.shown) SetVisible(&x->chromeGroup, &b->group.header, false);
        }
        BarApply(x, index);
    } else if (b->requested) {
        double target[2];
        BarTarget(x, index, target);
        if (b->jump) {
            std::memcpy(b->values, target, sizeof target);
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
    ZelConferenceTilesBars &bars = x->chrome.bars;
    if (bars.shown) {
        SetVisible(&x->chromeGroup, &x->bars[0].group.header, bars.statusVisible);
        SetVisible(&x->chromeGroup, &x->bars[1].group.header, bars.buttonVisible);
    }
    // The title and the timer join or leave the status bar with the timer mode.
    if (static_cast<bool>(bars.titleShown) != x->titleInBar) {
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
    ZelConferenceTilesBarsShow(&x->chrome.bars, now);
    x->barsShown = x->chrome.bars.shown;
    SyncBars(x);
}

// Buttons in their bars, in list order (frame step, when a bar asks for it).
void LayoutButtons(ZelConferenceTiles *x, int index)
{
    Bar *b = &x->bars[index];
    if (!b->needsLayout) return;
    b->needsLayout = false;
    const ZelRect v = PrimaryRect(x);
    const double w = b->values[1], ox = v.left, oy = v.top + b->values[0];
    ZelConferenceTilesBox boxes[64], badges[64];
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
        if (!bt->shown) continue;
        if (i >= n) break;
        PlaceVideo(&bt->item, boxes[i], 9.8);
        bt->box = ZelConferenceTilesBox{boxes[i].left + ox, boxes[i].top + oy, boxes[i].right + ox, boxes[i].bottom + oy};
        if (index == 1 && bt->strip >= 0) PlaceText(&x->strips[bt->strip].badge, badges[i], 9.9);
        ++i;
    }
}

void ReleaseButton(ZelConferenceTilesButton *bt)
{
    if (bt->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        ZelConferenceTiles *x = bt->tiles;
        ZelSceneVideoItemDestruct(&bt->item);
        ZelAllocatorDeallocate(x->allocator, bt, sizeof *bt);
    }
}

void ButtonShowLocked(ZelConferenceTiles *x, ZelConferenceTilesButton *bt, bool flag)
{
    if (bt->shown == flag || !bt->listed) return;
    Bar *b = &x->bars[bt->bar];
    if (flag) {
        if (!ZelSceneGroupAddItem(&b->group, &bt->item.header)) return;
        bt->shown = true;
        ++b->shownButtons;
        if (!x->chrome.bars.shown) ShowBarsNow(x, ZelTimeGetCurrentMonotonicTime());
    } else {
        ZelSceneGroupRemoveItem(&b->group, &bt->item.header);
        bt->shown = false;
        --b->shownButtons;
    }
    b->needsLayout = true;
}

void SetButtonAlpha(ZelConferenceTilesButton *bt, ZelUint8 alpha) { ZelSceneVideoItemSetBackgroundAlpha(&bt->item, alpha); }

// --- strips --------------------------------------------------------------------------------

// A share tile belongs to the share strip, every other tile to the participant strip.
Strip &StripOf(ZelConferenceTiles *x, const Tile *t) { return x->strips[t->kind == ZEL_CONFERENCETILES_KIND_SHARE ? 1 : 0]; }

bool StripShown(const Strip &s) { return s.scroll.shown && s.tiles.count != 0; }

// Places the strip's thumbnails at its offset; a parked one loses its picture, at once when
// `clear` asks, else when the current layout's animation period ends.
void StripLayout(ZelConferenceTiles *x, Strip &s, bool clear)
{
    ZelConferenceTilesStripScroll &sc = s.scroll;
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
        if (t->parked && t != x->focused) {
            t->refresh = true;
            if (clear) {
                ZelSceneVideoItemClear(&t->video);
                t->hasVideoSize = false;
                t->frameClearPending = false;
            } else {
                t->frameClearPending = true;
            }
        }
    }
}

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
    ButtonShowLocked(x, s.button, n != 0);
    std::snprintf(s.badgeText, sizeof s.badgeText, "%u", static_cast<unsigned>(n));
    SetText(&s.badge, s.badgeText);
    s.badgeVisible = n != 0;
    SetVisible(&x->bars[1].group, &s.badge.header, s.badgeVisible);
    if (n == 0) {
        s.leftVisible = s.rightVisible = false;
        SetVisible(&x->chromeGroup, &s.left.header, false);
        SetVisible(&x->chromeGroup, &s.right.header, false);
        s.scroll.leftNeeded = s.scroll.rightNeeded = 0;
        return;
    }
    std::stable_sort(s.tiles.data, s.tiles.data + n, ByName);
    StripLayout(x, s, false);
    const ZelConferenceTilesStripScroll &sc = s.scroll;
    const double m = sc.top + (sc.bottom - sc.top) / 2;
    PlaceVideo(&s.left, ZelConferenceTilesBox{sc.left + 4.0, m - 16, sc.left + 36.0, m + 16}, 9.2);
    PlaceVideo(&s.right, ZelConferenceTilesBox{sc.right - 36.0, m - 16, sc.right - 4.0, m + 16}, 9.2);
}

// The strips' rows over the primary view and the view's layout area below the shown ones.
void StripGeometry(ZelConferenceTiles *x, ZelConferenceTilesView *v)
{
    const ZelInt32 w = Width(v->rect), h = Height(v->rect), l = v->rect.left, t = v->rect.top;
    const ZelInt32 p = w >= 40 && h >= 40 ? 4 : 0;
    const bool share = StripShown(x->strips[1]), people = StripShown(x->strips[0]);
    const ZelInt32 k = (share ? 1 : 0) + (people ? 1 : 0);
    const ZelInt32 H = h - 2 * p - k * p;
    const ZelInt32 S = H >= 1000 ? H / 10 : H >= 100 * (k + 1) ? 100 : H / (k + 1);
    v->area = k == 0 ? v->rect : ZelRect{l + p, t + p + k * (S + p), l + w - p, t + h - p};
    ZelInt32 yShare, yPeople;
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
    bt->bar = click != nullptr ? 1 : 0;
    bt->strip = -1;
    bt->listed = true;
    ZelSceneVideoItemSetBackgroundColor(&bt->item, Colour(kButtonBackground));
    ZelSceneVideoItemSetBackgroundAlpha(&bt->item, 0);
    ZelSceneVideoItemSetFitMode(&bt->item, ZEL_SCENEVIDEO_Fit);
    ZelConferenceTilesButton **at = &x->bars[bt->bar].buttons;
    while (*at != nullptr) at = &(*at)->next;
    *at = bt;
    return bt;
}

// The button leaves its bar and any finger that presses it; the bar's reference goes.
void ButtonUnlist(ZelConferenceTiles *x, ZelConferenceTilesButton *bt)
{
    if (!bt->listed) return;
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
        const ZelInt32 id = k->pointer;
        *k = Stroke{};
        k->pointer = id;
    }
    ReleaseButton(bt);
}

void StripToggle(ZelConferenceTilesButton *button);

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

void StripFree(ZelConferenceTiles *x, int index, int steps)
{
    Strip &sp = x->strips[index];
    if (steps >= 7) {
        ButtonUnlist(x, sp.button);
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
        sp.leftVisible = sp.scroll.leftNeeded;
        sp.rightVisible = sp.scroll.rightNeeded;
        SetVisible(&x->chromeGroup, &sp.left.header, sp.leftVisible);
        SetVisible(&x->chromeGroup, &sp.right.header, sp.rightVisible);
        ShowFrame(&sp.button->item, &x->frames[sp.hideIcon]);
        if (x->chrome.bars.shown) ZelConferenceTilesBarsHide(&x->chrome.bars);
        else ZelConferenceTilesBarsShow(&x->chrome.bars, now);
        x->barsShown = x->chrome.bars.shown;
        SyncBars(x);
    }
    Request(x, true, true);
}

void StripToggle(ZelConferenceTilesButton *button)
{
    ZelConferenceTiles *x = button->tiles;
    Locked lock(&x->lock);
    StripToggleLocked(x, *static_cast<Strip *>(button->context));
}

// The recorder count, and the recording indicator shown while it is not 0.
void SetRecordingLocked(ZelConferenceTiles *x, ZelConferenceTilesParticipant *p, bool flag)
{
    if (p->recording == flag) return;
    p->recording = flag;
    if (flag && ++x->recorders == 1) ButtonShowLocked(x, x->recordingButton, true);
    if (!flag && x->recorders > 0 && --x->recorders == 0) ButtonShowLocked(x, x->recordingButton, false);
}

// --- tiles ---------------------------------------------------------------------------------

ZelRect UnionOfViews(const ZelConferenceTiles *x)
{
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
    const ZelInt32 h = static_cast<ZelInt32>(static_cast<ZelInt64>(w) * x->aspectHeight / x->aspectWidth);
    const ZelInt32 cx = (u.left + u.right) / 2;
    ZelRect r;
    r.left = cx - w / 2;
    r.right = r.left + w;
    r.bottom = u.top - 100;
    r.top = r.bottom - h;
    return r;
}

Tile *TileConstruct(ZelConferenceTiles *x, ZelInt32 kind, ZelConferenceTilesParticipant *p)
{
    auto *t = static_cast<Tile *>(ZelAllocatorAllocate(x->allocator, sizeof(Tile)));
    if (t == nullptr) return nullptr;
    std::memset(static_cast<void *>(t), 0, sizeof *t);
    const ZelRect start = ParkingRect(x);
    t->values[0] = start.left;
    t->values[1] = start.top;
    t->values[2] = start.right;
    t->values[3] = start.bottom;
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
    p->refs.fetch_add(1, std::memory_order_relaxed);
    t->controlsEnabled = true;
    t->remote = p->remote;
    t->dynamic = kind == ZEL_CONFERENCETILES_KIND_CAMERA && p->remote && p->dynamic;
    if (kind == ZEL_CONFERENCETILES_KIND_CAMERA && p->remote) {
        SetAvatarFrame(x, t);
    }
    if (kind == ZEL_CONFERENCETILES_KIND_SHARE && !x->sharesInLayout) t->placementRequest = 2;
    else if (kind == ZEL_CONFERENCETILES_KIND_CAMERA && !p->remote) t->placementRequest = 1; // the local camera is pinned
    t->mode = t->dynamic ? ZEL_CONFERENCETILES_MODE_AUTO : ZEL_CONFERENCETILES_MODE_OFF;
    t->depth[0] = 1.0;
    t->target = start;
    SetBorder(x, t);
    LayoutLabels(x, t);
    if (t->placementRequest != 0) RefreshIcons(x, t);
    HomeTile(x, t);
    return t;
}

void TileFree(ZelConferenceTiles *x, Tile *t)
{
    TileItemsFree(x, t);
    ZelAnimatedValuesDestruct(&t->animation);
    ReleaseParticipant(t->participant);
    ZelAllocatorDeallocate(x->allocator, t, sizeof *t);
}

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
            if (k->partner != nullptr) k->partner->partner = nullptr;
            const ZelInt32 id = k->pointer;
            *k = Stroke{};
            k->pointer = id;
        }
    }
    for (Strip &sp : x->strips) {
        for (ZelSizeT i = 0; i < sp.tiles.count; ++i) {
            if (sp.tiles.data[i] != t) continue;
            std::memmove(&sp.tiles.data[i], &sp.tiles.data[i + 1], (sp.tiles.count - i - 1) * sizeof(Tile *));
            --sp.tiles.count;
            break;
        }
    }
    if (x->taps.lastTile == t) x->taps.lastTile = nullptr;
    if (x->focused == t) x->focused = nullptr;
    if (x->floating == t) x->floating = nullptr;
    if (t->participant->ownTile == t) t->participant->ownTile = nullptr;
    if (t->stream != nullptr) t->stream->tile = nullptr;
}

// A tile asked to go: the parking rectangle at the next layout, freed when that layout ends.
void RequestRemoval(ZelConferenceTiles *x, Tile *t)
{
    ZelSceneVideoItemClear(&t->video);
    ZelSceneVideoItemSetBackgroundColor(&t->video, Colour(kRemovedFill));
    t->showsAvatar = false;
    t->videoWidth = t->videoHeight = 0;
    t->state = 1;
    if (t->stream != nullptr) t->stream->tile = nullptr;
    t->stream = nullptr;
    Request(x, true);
}

bool Accepts(const ZelConferenceTilesView *v, const Tile *t)
{
    if (t->kind == ZEL_CONFERENCETILES_KIND_SHARE) return v->acceptsShares;
    if (t->kind == ZEL_CONFERENCETILES_KIND_CAMERA && !t->remote) return v->acceptsLocalCamera;
    return true;
}

void VideoAspect(const ZelConferenceTiles *x, const Tile *t, ZelUint32 *w, ZelUint32 *h)
{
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
    const ZelInt64 vw = vw32, vh = vh32, w = Width(area), h = Height(area);
    ZelRect r = area;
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
    const bool side = t->placement == 2 ||
                      (t->placement == 1 && t->view != nullptr && t->view->assignedCount >= 2 && x->floating == nullptr);
    if (t != x->focused && side) {
        const double w = Width(r), h = Height(r);
        const double m = std::max(w, h);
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
    if (t->active) {
        if (ZelAnimatedValuesGetValues(&t->animation, now, t->values)) {
            t->active = false;
            *finished = true;
        }
    } else if (t->requested) {
        double target[4];
        TileRectTarget(x, t, target);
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

void QueueStreamModes(ZelConferenceTiles *x, bool full)
{
    Update *u = TakeUpdate(x);
    if (u == nullptr) return;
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
            w = t->view != nullptr ? static_cast<ZelUint32>(std::lround(Width(t->target) * static_cast<double>(scale))) : 1;
            h = t->view != nullptr ? static_cast<ZelUint32>(std::lround(Height(t->target) * static_cast<double>(scale))) : 1;
            mode = ZEL_CONFERENCETILES_MODE_ON;
            if (t != x->focused && t->dynamic && t->placementRequest == 0 && d < x->maxDynamicStreams) {
                mode = ZEL_CONFERENCETILES_MODE_AUTO;
                auto &c = x->slotCache[d];
                if (!c.requested || c.rate != rate || Away(c.width, w) || Away(c.height, h)) {
                    ZelConferenceTilesSlotRequest s{d, 1, 1, w, h, rate};
                    if (u->slots.Push(x->allocator, s)) {
                        c.requested = true;
                        c.width = w;
                        c.height = h;
                        c.rate = rate;
                    }
                }
                ++d;
            }
        } else if (t->placement == 2 && StripShown(StripOf(x, t)) && t->visibleInStrip && !t->parked &&
                   (!t->hasVideoSize || t->refresh)) {
            // A thumbnail without a picture: a tiny stream for a few frames.
            mode = ZEL_CONFERENCETILES_MODE_ON;
            w = h = 1;
            rate = 1.0;
            t->thumbCapture = true;
            t->thumbFrames = 0;
            t->refresh = false;
        } else if (t->hadRequest && !t->thumbCapture) {
            mode = t->dynamic && t->placementRequest == 0 && x->maxDynamicStreams != 0 ? ZEL_CONFERENCETILES_MODE_AUTO
                                                                                      : ZEL_CONFERENCETILES_MODE_OFF;
        }
        const bool sized = mode == ZEL_CONFERENCETILES_MODE_ON;
        if (mode != t->mode || (sized && (rate != t->requestRate || Away(w, t->requestWidth) || Away(h, t->requestHeight)))) {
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
                t->participant->refs.fetch_add(1, std::memory_order_relaxed);
                t->participantVideo = video;
            }
        }
    }
    if (full) {
        for (ZelSizeT i = 0; i < x->views.count; ++i) {
            ZelConferenceTilesView *v = x->views.data[i];
            v->reportedFps = std::floor(v->smoothedMilliFps / 1000.0 + 0.5);
        }
    }
    if (full) {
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
    if (!t->placedBefore) return 0;
    return std::llabs(static_cast<ZelInt64>(t->target.left) - s.rect.left) +
           std::llabs(static_cast<ZelInt64>(t->target.top) - s.rect.top);
}

ZelInt64 Area(const ZelRect &r) { return static_cast<ZelInt64>(Width(r)) * Height(r); }

bool MayExchange(Tile *const *tiles, const Slot *slots, ZelUint32 i, ZelUint32 j, ZelUint32 si, ZelUint32 sj, ZelInt32 big)
{
    if (tiles[i]->remote != tiles[j]->remote) return false;
    if (!Accepts(slots[sj].view, tiles[i]) || !Accepts(slots[si].view, tiles[j])) return false;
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
    for (int pass = 0; pass < 64; ++pass) {
        bool swapped = false;
        for (ZelUint32 i = 0; i < n; ++i) {
            for (ZelUint32 j = i + 1; j < n; ++j) {
                const ZelUint32 si = slotOf[i], sj = slotOf[j];
                if (!MayExchange(tiles, slots, i, j, si, sj, big)) continue;
                const ZelInt64 a = Cost(tiles[i], slots[si]), b = Cost(tiles[j], slots[sj]);
                const ZelInt64 xc = Cost(tiles[i], slots[sj]), yc = Cost(tiles[j], slots[si]);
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
    if (x->floating == nullptr || x->floating == b) {
        x->floating = b;
        b->depth[0] = 9.4;
        b->depth[1] = 9.3;
    } else {
        x->floating = nullptr;
        x->dirty = x->urgent = x->quick = x->shorten = true;
    }
}

void LayoutPass(ZelConferenceTiles *x)
{
    ZelAllocator *al = x->allocator;
    auto **cand = static_cast<Tile **>(ZelAllocatorAllocate(al, (x->tileCount + 1) * sizeof(Tile *)));
    if (cand == nullptr) return;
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
    const double s = n != 0 ? 4.0 / n : 0.0;
    for (ZelUint32 k = 0, slot = 0; k < n; ++k) {
        if (cand[k] == x->floating) continue;
        cand[k]->depth[0] = 2 * slot * s + s;
        cand[k]->depth[1] = 2 * slot * s;
        ++slot;
    }
    ZelInt32 big = x->bigTileOverride != -1 ? x->bigTileOverride : static_cast<ZelInt32>(pinned);
    ZelUint32 remoteQuota = x->maxRemoteTiles, quota = 0, autos = 0;
    for (ZelSizeT i = 0; i < x->views.count; ++i) {
        x->views.data[i]->assignedCount = x->views.data[i]->autoCount = 0;
        x->views.data[i]->area = x->views.data[i]->rect;
        quota += x->views.data[i]->capacity;
    }
    quota = std::min(quota, kMaxTiles);
    ZelUint32 k = 0;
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
        if (t->placementRequest != 1 || autos == 0) {
            ToStrip(x, t);
            continue;
        }
        ZelConferenceTilesView *into = nullptr;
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
            ZelInt32 bigLeft = big;
            for (ZelSizeT i = 0; i < x->views.count; ++i) {
                ZelConferenceTilesView *v = x->views.data[i];
                const ZelUint32 c = std::min(v->assignedCount, kMaxViewTiles);
                if (c == 0) continue;
                const ZelUint32 kb = std::min(static_cast<ZelUint32>(std::max(bigLeft, 0)), c);
                bigLeft -= static_cast<ZelInt32>(kb);
                const ZelRect &a = v->area;
                const bool made = Width(a) > 0 && Height(a) > 0 &&
                                  ZelLayoutMakerGetLayout(&x->maker, c, kb, static_cast<ZelUint>(Width(a)),
                                                          static_cast<ZelUint>(Height(a)), rects, nullptr);
                for (ZelUint32 j = 0; j < c; ++j) {
                    Slot &s = slots[m];
                    s.view = v;
                    s.allLarge = kb >= c;
                    s.rect = made ? ZelRect{a.left + rects[j].left, a.bottom - rects[j].bottom, a.left + rects[j].right,
                                            a.bottom - rects[j].top}
                                  : a;
                    order[m++] = v->assigned[j];
                }
                v->assignedCount = c;
            }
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
    if (f != nullptr && f->state == 0 && f->view != nullptr && !(f->view->assignedCount == 1 && f->view->assigned[0] == f)) {
        if (x->floating == nullptr || x->floating == f) {
            const ZelRect &r = f->view->rect;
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
    QueueStreamModes(x, true);
    if (x->shorten) x->duration *= 0.75;
}

void RemoveTile(ZelConferenceTiles *x, Tile *t)
{
    UnlinkTile(x, t);
    TileFree(x, t);
}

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

} // namespace

extern "C" {

ZelConferenceTiles *ZelConferenceTilesConstruct(ZelUint32 aspectWidth, ZelUint32 aspectHeight, ZelInt32 percentA, ZelInt32,
                                                ZelBool barsShown, ZelBool urgencyExemption, double labelHeightFactor,
                                                void *owner, ZelAllocator *allocator)
{
    auto *x = static_cast<ZelConferenceTiles *>(ZelAllocatorAllocate(allocator, sizeof(ZelConferenceTiles)));
    if (x == nullptr) return nullptr;
    std::memset(static_cast<void *>(x), 0, sizeof *x);
    new (x) ZelConferenceTiles();
    x->allocator = allocator;
    x->owner = owner;
    x->aspectWidth = aspectWidth != 0 ? aspectWidth : 16;
    x->aspectHeight = aspectHeight != 0 ? aspectHeight : 9;
    x->bigTileOverride = -1;
    x->maxRemoteTiles = kMaxTiles;
    x->dockHorizontal = 2;
    x->barsShown = barsShown;
    x->urgencyExemption = urgencyExemption;
    x->labelHeightFactor = labelHeightFactor;
    ZelConferenceTilesBarsInit(&x->chrome.bars, barsShown);
    x->chrome.labels = ZelConferenceTilesLabelSwitches{1, 0, 0, 0, labelHeightFactor};
    x->chrome.borderStyle = 2;
    int built = 0;
    if (ZelMutexConstruct(&x->lock, ZEL_MUTEX_TYPE_RECURSIVE) != nullptr) {
        built = 1;
        ZelLayoutMakerConstruct(&x->maker, x->aspectWidth, x->aspectHeight, static_cast<ZelUint>(std::max(percentA, 0)), 0, true,
                                false, true, allocator);
        built = 2;
        if (ZelMutexConstruct(&x->updateMutex, ZEL_MUTEX_TYPE_RECURSIVE) != nullptr) {
            built = 3;
            if (ZelSemaphoreConstruct(&x->semaphore, 0) != nullptr) {
                built = 4;
                if (BuildChrome(x)) {
                    built = 5;
                    if (ZelThreadConstruct(&x->thread, "TilesUpdate", ZelThreadGetPriorityNormal(), 0, UpdateThread, x) != nullptr) {
                        built = 6;
                        if (ZelThreadStart(&x->thread)) return x;
                    }
                }
            }
        }
    }
    if (built >= 6) ZelThreadDestruct(&x->thread);
    if (built >= 5) FreeChrome(x, 9, 7, 7);
    if (built >= 4) ZelSemaphoreDestruct(&x->semaphore);
    if (built >= 3) ZelMutexDestruct(&x->updateMutex);
    if (built >= 2) ZelLayoutMakerDestruct(&x->maker);
    if (built >= 1) ZelMutexDestruct(&x->lock);
    x->~ZelConferenceTiles();
    ZelAllocatorDeallocate(allocator, x, sizeof *x);
    return nullptr;
}

void ZelConferenceTilesDestruct(ZelConferenceTiles *x)
{
    if (x == nullptr) return;
    x->stop.store(true, std::memory_order_release);
    ZelSemaphoreRelease_(&x->semaphore);
    ZelThreadJoin(&x->thread);
    ZelThreadDestruct(&x->thread);
    for (Update *u = x->pendingFirst; u != nullptr;) {
        Update *next = u->next;
        ClearUpdate(u);
        FreeUpdate(x, u);
        u = next;
    }
    for (Update *u = x->free; u != nullptr;) {
        Update *next = u->next;
        FreeUpdate(x, u);
        u = next;
    }
    while (x->first != nullptr) RemoveTile(x, x->first);
    for (ZelSizeT i = 0; i < x->clicked.count; ++i) ReleaseButton(x->clicked.data[i]);
    x->clicked.Release(x->allocator);
    for (Bar &b : x->bars) {
        while (b.buttons != nullptr) ButtonUnlist(x, b.buttons);
    }
    while (x->freeMeters != nullptr) {
        Meter *m = x->freeMeters;
        x->freeMeters = m->next;
        MeterFree(x, m);
    }
    for (ZelSizeT i = 0; i < x->strokes.count; ++i) ZelAllocatorDeallocate(x->allocator, x->strokes.data[i], sizeof(Stroke));
    x->strokes.Release(x->allocator);
    for (ZelSizeT i = 0; i < x->views.count; ++i) DestroyViewRecord(x, x->views.data[i]);
    x->views.Release(x->allocator);
    FreeChrome(x, 9, 7, 7);
    ZelSemaphoreDestruct(&x->semaphore);
    ZelMutexDestruct(&x->updateMutex);
    ZelLayoutMakerDestruct(&x->maker);
    ZelMutexDestruct(&x->lock);
    ZelAllocator *allocator = x->allocator;
    x->~ZelConferenceTiles();
    ZelAllocatorDeallocate(allocator, x, sizeof *x);
}

void ZelConferenceTilesSetUpdateCallback(ZelConferenceTiles *x, ZelConferenceTilesUpdateCallback callback)
{
    Locked lock(&x->updateMutex);
    x->updateCallback = callback;
}

void ZelConferenceTilesSetCameraCallback(ZelConferenceTiles *x, ZelConferenceTilesCameraCallback callback)
{
    x->cameraCallback.store(callback);
}

ZelConferenceTilesView *ZelConferenceTilesCreateView(ZelConferenceTiles *x)
{
    Locked lock(&x->lock);
    auto *v = static_cast<ZelConferenceTilesView *>(ZelAllocatorAllocate(x->allocator, sizeof(ZelConferenceTilesView)));
    if (v == nullptr) return nullptr;
    std::memset(static_cast<void *>(v), 0, sizeof *v);
    if (ZelSceneViewConstruct(&v->scene, v, x->allocator) == nullptr) {
        ZelAllocatorDeallocate(x->allocator, v, sizeof *v);
        return nullptr;
    }
    if (!ViewItemsBuild(x, v)) {
        ZelSharedPtrDestruct(&v->scene);
        ZelAllocatorDeallocate(x->allocator, v, sizeof *v);
        return nullptr;
    }
    if (!x->views.Push(x->allocator, v)) {
        ViewItemsFree(x, v);
        ZelSharedPtrDestruct(&v->scene);
        ZelAllocatorDeallocate(x->allocator, v, sizeof *v);
        return nullptr;
    }
    v->tiles = x;
    v->creation = x->nextCreation++;
    v->rect = ZelRect{0, 0, 800, 800};
    v->unrotated = v->rect;
    v->area = v->rect;
    v->capacity = kMaxViewTiles;
    v->pixelScale = 1.0f;
    v->acceptsShares = v->acceptsLocalCamera = true;
    v->reportedFps = kReportedFps;
    v->smoothedMilliFps = static_cast<ZelUint32>(kReportedFps * 1000);
    ZelSceneViewSetClearColor(&v->scene, x->background);
    // Depths order the tiles (later candidates above, the floating tile, labels and bars on
    // top), whatever order their items joined the groups in.
    ZelSceneViewSetDepthTest(&v->scene, true);
    const ZelSceneRect r{0, 0, 800, 800};
    ZelSceneViewSetRect(&v->scene, &r);
    PlaceView(v);
    ZelSceneViewGet(&v->scene)->beforeDraw = BeforeDraw;
    if (x->primary == nullptr) x->primary = v;
    HomeChrome(x);
    Request(x, true);
    return v;
}

void ZelConferenceTilesDestroyView(ZelConferenceTiles *x, ZelConferenceTilesView *v)
{
    if (v == nullptr) return;
    Locked lock(&x->lock);
    ZelSizeT i = 0;
    while (i < x->views.count && x->views.data[i] != v) ++i;
    if (i == x->views.count) return;
    std::memmove(&x->views.data[i], &x->views.data[i + 1], (x->views.count - i - 1) * sizeof(v));
    --x->views.count;
    ZelConferenceTilesView *next = x->views.count != 0 ? x->views.data[0] : nullptr;
    if (x->primary == v) x->primary = next;
    if (x->focusView == v) x->focusView = next;
    for (Tile *t = x->first; t != nullptr; t = t->next) {
        if (t->view == v) t->view = nullptr;
    }
    Request(x, true);
    DestroyViewRecord(x, v);
    HomeChrome(x);
    for (Tile *t = x->first; t != nullptr; t = t->next) HomeTile(x, t);
}

const ZelSceneView *ZelConferenceTilesViewGetSceneView(const ZelConferenceTilesView *v) { return &v->scene; }

ZelConferenceTilesView *ZelConferenceTilesViewFromSceneView(const ZelSceneView *sceneView)
{
    return static_cast<ZelConferenceTilesView *>(ZelSceneViewGet(sceneView)->userData);
}

void ZelConferenceTilesSetMaxTiles(ZelConferenceTilesView *v, ZelUint32 count)
{
    Locked lock(&v->tiles->lock);
    v->capacity = std::min(count, kMaxViewTiles);
    Request(v->tiles, false);
}

ZelUint32 ZelConferenceTilesViewGetMaxTiles(const ZelConferenceTilesView *v)
{
    Locked lock(&v->tiles->lock);
    return v->capacity;
}

void ZelConferenceTilesViewSetPosition(ZelConferenceTilesView *v, const ZelRect *viewport, ZelBool relayout)
{
    ZelConferenceTilesViewSetPositionEx(v, viewport, nullptr, relayout);
}

void ZelConferenceTilesViewSetPositionEx(ZelConferenceTilesView *v, const ZelRect *viewport, const ZelConferenceTilesPoint *origin,
                                         ZelBool relayout)
{
    ZelConferenceTiles *x = v->tiles;
    Locked lock(&x->lock);
    const ZelSceneRect r{viewport->left, viewport->top, viewport->right, viewport->bottom};
    ZelSceneViewSetRect(&v->scene, &r);
    const ZelInt32 w = Width(*viewport), h = Height(*viewport);
    if (w > 0 && h > 0) {
        ZelSceneViewSetProjection(&v->scene, w, h, -10, 10, false);
        if (origin != nullptr && x->views.count > 1 && x->haveOrigin) {
            // Views side by side on one desktop: placed by their origins against the first's.
            const ZelInt32 left = static_cast<ZelInt32>(std::clamp<ZelInt64>(static_cast<ZelInt64>(origin->x) - x->originX, INT32_MIN / 2, INT32_MAX / 2));
            const ZelInt32 top = static_cast<ZelInt32>(std::clamp<ZelInt64>(static_cast<ZelInt64>(origin->y) - x->originY, INT32_MIN / 2, INT32_MAX / 2));
            v->unrotated = ZelRect{left, top, left + w, top + h};
        } else {
            if (origin != nullptr) {
                x->haveOrigin = true;
                x->originX = origin->x;
                x->originY = origin->y;
            }
            v->unrotated = ZelRect{0, 0, w, h};
        }
        v->rect = Rotated(v->unrotated, v->rotation);
        PlaceView(v);
    }
    // The camera, the corner icon and the bars follow: sliding when they were moving, else at once.
    RequestCamera(v, Duration(D1), !v->cameraActive);
    RequestCorner(v, Duration(D1), !v->cornerActive);
    if (v == x->primary) {
        for (Bar &b : x->bars) RequestBar(&b, Duration(D1), !b.active);
    }
    if (relayout) Request(x, true);
}

void ZelConferenceTilesViewSetRotation(ZelConferenceTilesView *v, ZelInt32 rotation)
{
    ZelConferenceTiles *x = v->tiles;
    Locked lock(&x->lock);
    if (rotation < 0 || rotation > 3 || rotation == v->rotation) return;
    // A pending jump lands first (its values; the frame step writes the camera, on the drawing
    // thread); then the camera turns and the icon and bars follow.
    if (v->cameraRequested && v->cameraJump && !v->cameraActive) {
        double target[3];
        CameraTarget(v, target);
        std::memcpy(v->cameraValues, target, sizeof target);
        ZelAnimatedValuesSetValues(&v->camera, target);
        v->cameraJump = false;
    }
    v->rotation = rotation;
    v->rect = Rotated(v->unrotated, rotation);
    PlaceView(v);
    RequestCamera(v, Duration(D1), false);
    RequestCorner(v, Duration(D2), false);
    if (v == x->primary) {
        for (Bar &b : x->bars) RequestBar(&b, Duration(D3), false);
    }
    Request(x, true);
}

ZelInt32 ZelConferenceTilesViewGetRotation(const ZelConferenceTilesView *v)
{
    Locked lock(&v->tiles->lock);
    return v->rotation;
}

void ZelConferenceTilesViewGetCamera(const ZelConferenceTilesView *v, double *values)
{
    Locked lock(&v->tiles->lock);
    std::memcpy(values, v->cameraValues, sizeof v->cameraValues);
}

ZelRect ZelConferenceTilesViewGetRect(const ZelConferenceTilesView *v)
{
    Locked lock(&v->tiles->lock);
    return v->rect;
}

void ZelConferenceTilesSetCornerIcon(ZelConferenceTiles *x, const ZelVideoFrame *frame)
{
    Locked lock(&x->lock);
    const bool wasShown = x->cornerShown;
    if (frame != nullptr) {
        const ZelVideoFrameImpl *f = ZelVideoFrameGetImpl(frame);
        ZelVideoFrame copy;
        if (f == nullptr || ZelVideoFrameConstructCopy(&copy, frame) == nullptr) return;
        ZelVideoFrameDestruct(&x->cornerIcon);
        x->cornerIcon = copy;
        x->cornerWidth = f->width;
        x->cornerHeight = f->height;
        x->cornerShown = true;
    } else {
        x->cornerShown = false;
    }
    for (ZelSizeT i = 0; i < x->views.count; ++i) {
        ZelConferenceTilesView *v = x->views.data[i];
        if (x->cornerShown) {
            ShowFrame(&v->corner, &x->cornerIcon);
            RequestCorner(v, Duration(D2), !wasShown);
        } else {
            ShowFrame(&v->corner, nullptr);
        }
        SetVisible(&ZelSceneViewGet(&v->scene)->root, &v->corner.header, x->cornerShown);
    }
}

void ZelConferenceTilesGetCornerIcon(const ZelConferenceTilesView *v, ZelBool *shown, ZelConferenceTilesBox *box)
{
    ZelConferenceTiles *x = v->tiles;
    Locked lock(&x->lock);
    *shown = x->cornerShown;
    *box = ZelConferenceTilesBox{v->cornerValues[0], v->cornerValues[1], v->cornerValues[0] + x->cornerWidth,
                                 v->cornerValues[1] + x->cornerHeight};
}

void ZelConferenceTilesSetCameraTileMode(ZelConferenceTiles *x, ZelInt32 mode)
{
    if (mode < ZEL_SCENEVIDEO_Fill || mode > ZEL_SCENEVIDEO_WholeScale) return;
    Locked lock(&x->lock);
    x->cameraTileMode = mode;
    for (Tile *t = x->first; t != nullptr; t = t->next) {
        if (t->kind == ZEL_CONFERENCETILES_KIND_CAMERA) ZelSceneVideoItemSetFitMode(&t->video, mode);
    }
}

void ZelConferenceTilesSetAvatar(ZelConferenceTiles *x, const ZelVideoFrame *frame)
{
    Locked lock(&x->lock);
    ZelVideoFrame copy;
    if (ZelVideoFrameConstructCopy(&copy, frame != nullptr ? frame : &x->frames[kAvatar]) == nullptr) return;
    ZelVideoFrameDestruct(&x->avatar);
    x->avatar = copy;
}

void ZelConferenceTilesViewSetPixelScale(ZelConferenceTilesView *v, float scale)
{
    Locked lock(&v->tiles->lock);
    if (std::isfinite(scale) && scale > 0) v->pixelScale = scale;
}

void ZelConferenceTilesViewAcceptShares(ZelConferenceTilesView *v, ZelBool accept)
{
    Locked lock(&v->tiles->lock);
    v->acceptsShares = accept;
    Request(v->tiles, false);
}

ZelConferenceTilesParticipant *ZelConferenceTilesAddParticipant(ZelConferenceTiles *x, const char *name, ZelBool remote, void *user)
{
    Locked lock(&x->lock);
    auto *p = static_cast<ZelConferenceTilesParticipant *>(ZelAllocatorAllocate(x->allocator, sizeof(ZelConferenceTilesParticipant)));
    if (p == nullptr) return nullptr;
    std::memset(static_cast<void *>(p), 0, sizeof *p);
    new (&p->refs) std::atomic<int>(1);
    p->tiles = x;
    CopyName(p->name, name);
    p->remote = remote;
    p->dynamic = true;
    p->user = user;
    p->creation = x->nextCreation++;
    if (remote) {
        Tile *t = TileConstruct(x, ZEL_CONFERENCETILES_KIND_CAMERA, p);
        if (t == nullptr) {
            ZelAllocatorDeallocate(x->allocator, p, sizeof *p);
            return nullptr;
        }
        p->ownTile = t;
        AddTile(x, t);
    }
    return p;
}

void ZelConferenceTilesSetSelectedParticipants(ZelConferenceTiles *x, ZelConferenceTilesParticipant *const *list, ZelSizeT count)
{
    Locked lock(&x->lock);
    const ZelConferenceTilesParticipant *wasFirst = nullptr;
    for (Tile *t = x->first; t != nullptr && wasFirst == nullptr; t = t->next) {
        if (x->generation != 0 && t->participant->generation == x->generation && t->participant->rank == 0) wasFirst = t->participant;
    }
    ++x->generation;
    for (ZelSizeT i = 0; i < count; ++i) {
        list[i]->generation = x->generation;
        list[i]->rank = static_cast<ZelUint32>(i);
    }
    if (count != 0 && list[0] != wasFirst) list[0]->firstSince = ZelTimeGetCurrentMonotonicTime();
    for (Tile *t = x->first; t != nullptr; t = t->next) SetBorder(x, t);
    if (count != 0 && list[0]->remote && (list[0]->ownTile == nullptr || list[0]->ownTile->placement != 1)) x->urgent = true;
    Request(x, false);
}

void ZelConferenceTilesSetBigTileCount(ZelConferenceTiles *x, ZelInt32 count)
{
    Locked lock(&x->lock);
    x->bigTileOverride = count < -1 ? -1 : count;
    Request(x, true);
}

void ZelConferenceTilesSetMaxDynamicStreams(ZelConferenceTiles *x, ZelUint32 count)
{
    Locked lock(&x->lock);
    x->maxDynamicStreams = std::min(count, kSlots);
    Request(x, false);
}

ZelUint32 ZelConferenceTilesGetMaxDynamicStreams(const ZelConferenceTiles *x)
{
    Locked lock(const_cast<ZelMutex *>(&x->lock));
    return x->maxDynamicStreams;
}

void ZelConferenceTilesSetMaxRemoteTiles(ZelConferenceTiles *x, ZelUint32 count)
{
    Locked lock(&x->lock);
    x->maxRemoteTiles = count;
    Request(x, false);
}

void ZelConferenceTilesSetFocus(ZelConferenceTiles *x, ZelConferenceTilesStream *stream)
{
    Locked lock(&x->lock);
    Tile *t = nullptr;
    if (stream != nullptr) t = stream->tile != nullptr ? stream->tile : stream->participant->ownTile;
    if (t == x->focused) return;
    Tile *before = x->focused;
    x->focused = t;
    x->focusView = t != nullptr && x->views.count != 0 ? x->views.data[0] : nullptr;
    if (before != nullptr) RefreshIcons(x, before);
    if (t != nullptr) RefreshIcons(x, t);
    Request(x, true, true);
}

namespace {

bool Inside(const ZelConferenceTilesBox &b, double px, double py) { return px >= b.left && px < b.right && py >= b.top && py < b.bottom; }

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
        if (Inside(CurrentBox(t), px, py) && (best == nullptr || t->depth[0] > best->depth[0])) best = t;
    }
    if (best == nullptr) return h;
    h.tile = best;
    const ZelConferenceTilesIcons &ic = best->icons;
    if (ic.pinShown && Inside(ic.pin, px, py)) {
        h.kind = 3;
        h.pin = true;
    } else if (ic.stripShown && Inside(ic.strip, px, py)) {
        h.kind = 3;
    } else if (ic.cameraShown && (Inside(ic.pad, px, py) || Inside(ic.zoom, px, py))) {
        h.kind = 4;
        h.pad = Inside(ic.pad, px, py);
        const ZelConferenceTilesBox &c = h.pad ? ic.pad : ic.zoom;
        h.u = (px - c.left) / (c.right - c.left);
        h.v = (py - c.top) / (c.bottom - c.top);
    } else {
        h.kind = 2;
    }
    return h;
}

ZelInt32 DefaultRequest(const Tile *t) { return t->kind == ZEL_CONFERENCETILES_KIND_CAMERA && !t->remote ? 1 : 0; }

// A tile's pin or strip button, on the touch that lands on it.
void TileButton(ZelConferenceTiles *x, Tile *t, bool pin)
{
    if (pin) {
        if (t->pinned) {
            t->placementRequest = DefaultRequest(t);
            t->pinned = false;
        } else {
            t->placementRequest = 1;
            t->pinned = true;
        }
        if (t->stream != nullptr) t->stream->pinned = t->pinned;
    } else if (t->placementRequest == 2) {
        t->placementRequest = DefaultRequest(t);
    } else {
        t->placementRequest = 2;
        t->pinned = false;
        if (t->stream != nullptr) t->stream->pinned = false;
    }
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
    if (k->tile != nullptr && k->tile->dragStroke == k) k->tile->dragStroke = nullptr;
    const ZelInt32 id = k->pointer;
    *k = Stroke{};
    k->pointer = id;
}

void ReleasePress(ZelConferenceTiles *x, Stroke *k, ZelTime now)
{
    ZelConferenceTilesButton *bt = k->pressed;
    if (bt != nullptr && bt->presses > 0 && --bt->presses == 0) SetButtonAlpha(bt, 0);
    ZelConferenceTilesBarsTouched(&x->chrome.bars, now);
}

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
        if (h.kind != 1 || h.button != k->pressed) {
            ReleasePress(x, k, now);
            IdleStroke(k);
        }
        break;
    }
    case 2: {
        if (!ZelConferenceTilesIsDrag(k->x0, k->y0, px, py)) break;
        Tile *t = k->tile;
        Strip &sp = StripOf(x, t);
        if (t->placement == 2 && t != x->focused) ZelConferenceTilesStripGrab(&sp.scroll, now);
        k->state = 3;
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
        if (p != nullptr) ZelSceneVideoItemZoom(&k->tile->video, ZelConferenceTilesPinchRatio(p->x, p->y, k->x, k->y, px, py));
        k->x = px;
        k->y = py;
        break;
    }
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
        if (x->clicked.Push(x->allocator, bt)) bt->refs.fetch_add(1, std::memory_order_relaxed);
        else ReleasePress(x, k, now); // no ring place: the highlight ends now
        bt->refs.fetch_add(1, std::memory_order_relaxed);
        d->click = bt;
        ZelConferenceTilesBarsTouched(&x->chrome.bars, now);
        break;
    }
    case 2:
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
            p->state = 3;
            p->partner = nullptr;
            if (t != nullptr && t->dragStroke == k) t->dragStroke = p;
        }
        break;
    case 5:
        if (x->chrome.bars.shown) {
            ZelConferenceTilesBarsHide(&x->chrome.bars);
        } else {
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
        ZelConferenceTilesCameraCallback cb = x->cameraCallback.load();
        if (cb != nullptr) cb(x, d.stream, ZEL_CONFERENCETILES_CAMERA_NUDGE, d.pan, d.tilt, d.zoom, x->owner);
        ReleaseStream(d.stream);
    }
    if (d.click != nullptr) {
        if (d.click->click != nullptr) d.click->click(d.click);
        ReleaseButton(d.click);
    }
}

} // namespace

void ZelConferenceTilesViewTouch(ZelConferenceTilesView *v, ZelInt32 type, ZelInt32 px, ZelInt32 py)
{
    ZelConferenceTilesViewTouchEvent(v, type, px, py, 0);
}

void ZelConferenceTilesViewTouchEvent(ZelConferenceTilesView *v, ZelInt32 type, ZelInt32 vx, ZelInt32 vy, ZelInt32 wheel)
{
    ZelConferenceTiles *x = v->tiles;
    Deferred d{};
    {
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
            if (h.tile != nullptr) ZelSceneVideoItemZoom(&h.tile->video, ZelConferenceTilesWheelZoomFactor(wheel));
            break;
        }
        default: break;
        }
    }
    RunDeferred(x, d);
}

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
                if (c->state != 0 && c->pointer == pointerId) k = c;
            }
            if (k == nullptr) return;
            if (action == ZEL_CONFERENCETILES_POINTER_MOVE) StrokeMoved(x, v, k, px, py);
            else if (action == ZEL_CONFERENCETILES_POINTER_UP) StrokeEnded(x, v, k, &d);
        }
    }
    RunDeferred(x, d);
}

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
    ZelMutexLock(&item->header.mutex);
    out->alpha = item->backgroundAlpha;
    ZelMutexUnlock(&item->header.mutex);
    out->box = bt->box;
}

ZelConferenceTilesButton *ZelConferenceTilesGetRecordingButton(ZelConferenceTiles *x) { return x->recordingButton; }

ZelConferenceTilesButton *ZelConferenceTilesGetStripButton(ZelConferenceTiles *x, ZelUint index)
{
    return index < 2 ? x->strips[index].button : nullptr;
}

void ZelConferenceTilesGetStrip(const ZelConferenceTiles *x, ZelUint index, ZelConferenceTilesStripState *out)
{
    Locked lock(const_cast<ZelMutex *>(&x->lock));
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
    std::memcpy(x->background, rgb, 3);
    for (ZelSizeT i = 0; i < x->views.count; ++i) ZelSceneViewSetClearColor(&x->views.data[i]->scene, rgb);
}

void ZelConferenceTilesSetTitle(ZelConferenceTiles *x, const char *text)
{
    Locked lock(&x->lock);
    CopyName(x->chrome.title, text);
    SetText(&x->titleLabel, x->chrome.title);
}

void ZelConferenceTilesSetTimerMode(ZelConferenceTiles *x, ZelInt32 mode)
{
    Locked lock(&x->lock);
    ZelConferenceTilesBarsSetTimerMode(&x->chrome.bars, mode, ZelTimeGetCurrentMonotonicTime());
    x->barsShown = x->chrome.bars.shown;
    SyncBars(x);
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
    SyncBars(x);
}

void ZelConferenceTilesSetStatusBarEnabled(ZelConferenceTiles *x, ZelBool flag)
{
    Locked lock(&x->lock);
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
    if (x->chrome.labels.names == (flag ? 1 : 0)) return;
    x->chrome.labels.names = flag ? 1 : 0;
    for (Tile *t = x->first; t != nullptr; t = t->next) LayoutLabels(x, t);
}

void ZelConferenceTilesShowDebugInfo(ZelConferenceTiles *x, ZelBool flag)
{
    Locked lock(&x->lock);
    if (x->chrome.labels.debugInfo == (flag ? 1 : 0)) return;
    x->chrome.labels.debugInfo = flag ? 1 : 0;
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

void ZelConferenceTilesParticipantRemove(ZelConferenceTilesParticipant *p)
{
    ZelConferenceTiles *x = p->tiles;
    {
        Locked lock(&x->lock);
        if (p->ownTile != nullptr) RequestRemoval(x, p->ownTile);
        SetRecordingLocked(x, p, false);
    }
    // Marked without the object lock held: a callback that calls into the tiles cannot
    // deadlock against a removal.
    {
        Locked update(&x->updateMutex);
        p->removed = true;
    }
    ReleaseParticipant(p);
}

ZelConferenceTilesStream *ZelConferenceTilesParticipantAddStream(ZelConferenceTilesParticipant *p, ZelInt32 kind, const char *name,
                                                                 void *user)
{
    ZelConferenceTiles *x = p->tiles;
    Locked lock(&x->lock);
    auto *s = static_cast<ZelConferenceTilesStream *>(ZelAllocatorAllocate(x->allocator, sizeof(ZelConferenceTilesStream)));
    if (s == nullptr) return nullptr;
    std::memset(static_cast<void *>(s), 0, sizeof *s);
    new (&s->refs) std::atomic<int>(1);
    s->kind = kind;
    s->user = user;
    s->controlsEnabled = true;
    CopyName(s->name, name);
    const bool camera = kind == ZEL_CONFERENCETILES_KIND_CAMERA;
    bool firstCamera = true;
    for (ZelConferenceTilesStream *o = p->streams; o != nullptr; o = o->next) firstCamera = firstCamera && o->kind != ZEL_CONFERENCETILES_KIND_CAMERA;
    if (!(camera && p->remote)) {
        Tile *t = TileConstruct(x, kind, p);
        if (t == nullptr) {
            ZelAllocatorDeallocate(x->allocator, s, sizeof *s);
            return nullptr;
        }
        t->stream = s;
        s->tile = t;
        s->ownTile = true;
        AddTile(x, t);
    } else if (firstCamera && p->ownTile != nullptr) {
        Tile *t = p->ownTile;
        // The attach is queued at once so a tile already shown starts receiving.
        if (t->mode == ZEL_CONFERENCETILES_MODE_ON) {
            Update *u = TakeUpdate(x);
            if (u != nullptr) {
                if (QueueMode(x, u, s, t->mode, t->requestWidth, t->requestHeight, t->requestRate)) {
                    PostUpdate(x, u);
                } else {
                    u->next = x->free;
                    x->free = u;
                }
            }
        }
        t->stream = s;
        t->showsAvatar = false;
        t->videoWidth = t->videoHeight = 0;
        t->hasVideoSize = false;
        ZelSceneVideoItemClear(&t->video);
        s->tile = t;
    }
    p->refs.fetch_add(1, std::memory_order_relaxed);
    s->participant = p;
    // Cameras before the first other stream, others at the end.
    ZelConferenceTilesStream **at = &p->streams;
    while (*at != nullptr && (!camera || (*at)->kind == ZEL_CONFERENCETILES_KIND_CAMERA)) at = &(*at)->next;
    s->next = *at;
    *at = s;
    return s;
}

void ZelConferenceTilesParticipantSetName(ZelConferenceTilesParticipant *p, const char *name)
{
    Locked lock(&p->tiles->lock);
    CopyName(p->name, name);
    for (Tile *t = p->tiles->first; t != nullptr; t = t->next) {
        if (t->participant != p) continue;
        SetText(&t->name, p->name);
        ZelSceneVideoItemSetName(&t->video, p->name);
    }
}

void ZelConferenceTilesParticipantSetRecording(ZelConferenceTilesParticipant *p, ZelBool flag)
{
    Locked lock(&p->tiles->lock);
    SetRecordingLocked(p->tiles, p, flag);
}

void ZelConferenceTilesParticipantSetAudioText(ZelConferenceTilesParticipant *p, const char *text)
{
    Locked lock(&p->tiles->lock);
    CopyName(p->audioText, text);
}

void ZelConferenceTilesParticipantSetAudioLevel(ZelConferenceTilesParticipant *p, ZelUint32 sourceId, ZelInt32 dB)
{
    ZelConferenceTiles *x = p->tiles;
    Locked lock(&x->lock);
    Tile *t = p->ownTile;
    if (t == nullptr) {
        for (Tile *o = x->first; o != nullptr && t == nullptr; o = o->next) {
            if (o->participant == p && o->state == 0) t = o;
        }
    }
    if (!x->chrome.labels.meters || t == nullptr) return;
    ZelSizeT at = 0;
    while (at < t->meters.count && t->meters.data[at]->id < sourceId) ++at;
    Meter *m = at < t->meters.count && t->meters.data[at]->id == sourceId ? t->meters.data[at] : nullptr;
    if (m != nullptr) {
        // To the front of the live list.
        if (m->prev != nullptr) {
            m->prev->next = m->next;
            if (m->next != nullptr) m->next->prev = m->prev;
            m->prev = nullptr;
            m->next = x->meters;
            if (x->meters != nullptr) x->meters->prev = m;
            x->meters = m;
        }
    } else {
        bool fresh = false;
        m = x->freeMeters;
        if (m != nullptr) {
            x->freeMeters = m->next;
        } else {
            m = static_cast<Meter *>(ZelAllocatorAllocate(x->allocator, sizeof(Meter)));
            if (m == nullptr) return;
            std::memset(static_cast<void *>(m), 0, sizeof *m);
            if (ZelSceneVideoItemConstruct(&m->item, x->allocator) == nullptr) {
                ZelAllocatorDeallocate(x->allocator, m, sizeof *m);
                return;
            }
            fresh = true;
            const ZelUint8 green[3] = {0, 255, 0};
            ZelSceneVideoItemSetBackgroundColor(&m->item, green);
            ZelSceneVideoItemSetBackgroundAlpha(&m->item, 96);
        }
        // Into the tile's sorted vector and group; a meter that cannot join waits on the stack.
        bool joined = t->meters.Push(x->allocator, m);
        if (joined) {
            std::memmove(&t->meters.data[at + 1], &t->meters.data[at], (t->meters.count - 1 - at) * sizeof(Meter *));
            t->meters.data[at] = m;
            if (!ZelSceneGroupAddItem(&t->group, &m->item.header)) {
                std::memmove(&t->meters.data[at], &t->meters.data[at + 1], (t->meters.count - 1 - at) * sizeof(Meter *));
                --t->meters.count;
                joined = false;
            }
        }
        if (!joined) {
            if (fresh) {
                MeterFree(x, m);
            } else {
                m->next = x->freeMeters;
                x->freeMeters = m;
            }
            return;
        }
        m->level = ZEL_CONFERENCETILES_METER_FLOOR;
        m->id = sourceId;
        m->tile = t;
        m->prev = nullptr;
        m->next = x->meters;
        if (x->meters != nullptr) x->meters->prev = m;
        x->meters = m;
    }
    m->updated = ZelTimeGetCurrentMonotonicTime();
    m->level = ZelConferenceTilesMeterSmooth(m->level, dB);
    LayoutLabels(x, t);
}

void ZelConferenceTilesParticipantSetHidden(ZelConferenceTilesParticipant *p, ZelBool flag)
{
    Locked lock(&p->tiles->lock);
    if (p->hidden == static_cast<bool>(flag)) return;
    p->hidden = flag;
    Request(p->tiles, true);
}

void ZelConferenceTilesParticipantSetDynamic(ZelConferenceTilesParticipant *p, ZelBool flag)
{
    Locked lock(&p->tiles->lock);
    p->dynamic = flag;
    for (Tile *t = p->tiles->first; t != nullptr; t = t->next) {
        if (t->participant == p) t->dynamic = t->kind == ZEL_CONFERENCETILES_KIND_CAMERA && p->remote && flag;
    }
    Request(p->tiles, false);
}

void *ZelConferenceTilesParticipantGetUser(const ZelConferenceTilesParticipant *p) { return p->user; }

void ZelConferenceTilesStreamRemove(ZelConferenceTilesStream *s)
{
    ZelConferenceTilesParticipant *p = s->participant;
    ZelConferenceTiles *x = p->tiles;
    {
        Locked lock(&x->lock);
        ZelConferenceTilesStream **at = &p->streams;
        while (*at != nullptr && *at != s) at = &(*at)->next;
        if (*at != nullptr) *at = s->next;
        Tile *t = s->tile;
        if (t != nullptr && !s->ownTile) {
            // The participant's tile passes to its next camera, else shows the avatar again.
            ZelConferenceTilesStream *next = p->streams;
            while (next != nullptr && next->kind != ZEL_CONFERENCETILES_KIND_CAMERA) next = next->next;
            t->stream = next;
            ZelSceneVideoItemSetBackgroundColor(&t->video, Colour(kNoVideoFill));
            t->resolutionText[0] = '\0';
            SetText(&t->resolution, "");
            t->hasVideoSize = false;
            if (next != nullptr) {
                next->tile = t;
                t->showsAvatar = false;
                t->videoWidth = t->videoHeight = 0;
                t->cameraControllable = next->cameraControllable;
                t->controlsEnabled = next->controlsEnabled;
                ZelSceneVideoItemClear(&t->video);
            } else {
                SetAvatarFrame(x, t);
                t->cameraControllable = false;
                t->controlsEnabled = true;
            }
            RefreshIcons(x, t);
            Request(x, false);
        } else if (t != nullptr) {
            RequestRemoval(x, t);
        }
        s->tile = nullptr;
    }
    {
        Locked update(&x->updateMutex);
        s->removed = true;
    }
    ReleaseStream(s);
}

void ZelConferenceTilesStreamPushFrame(ZelConferenceTilesStream *s, const ZelVideoFrame *frame)
{
    if (frame == nullptr) return;
    const ZelVideoFrameImpl *f = ZelVideoFrameGetImpl(frame);
    ZelConferenceTiles *x = s->participant->tiles;
    Locked lock(&x->lock);
    Tile *t = s->tile;
    if (t == nullptr || f == nullptr || t->state != 0) return;
    ZelSceneVideoItemAddFrame(&t->video, frame);
    ++t->frames;
    t->showsAvatar = false;
    if (!t->hasVideoSize || t->videoWidth != f->width || t->videoHeight != f->height) {
        const bool aspectChanged = !t->hasVideoSize || t->videoWidth == 0 || t->videoHeight == 0 ||
                                   static_cast<ZelUint64>(t->videoWidth) * f->height != static_cast<ZelUint64>(t->videoHeight) * f->width;
        t->videoWidth = f->width;
        t->videoHeight = f->height;
        t->hasVideoSize = true;
        ZelSceneVideoItemSetBackgroundColor(&t->video, Colour(kVideoFill));
        if (ZelConferenceTilesFormatResolution(f->width, f->height, t->resolutionText, sizeof t->resolutionText))
            SetText(&t->resolution, t->resolutionText);
        if (aspectChanged && t->fitted) Request(x, true);
    }
    // A thumbnail keeps its picture after a few frames and lets the stream go.
    if (t->thumbCapture && (++t->thumbFrames >= 8 || ZelVideoFrameGetQuality(frame) != 1)) {
        t->thumbCapture = false;
        Update *u = TakeUpdate(x);
        if (u == nullptr) return;
        const ZelInt32 mode = t->dynamic && t->placementRequest == 0 && x->maxDynamicStreams != 0 ? ZEL_CONFERENCETILES_MODE_AUTO
                                                                                                  : ZEL_CONFERENCETILES_MODE_OFF;
        if (mode != t->mode && QueueMode(x, u, s, mode, 0, 0, 0)) t->mode = mode;
        const bool video = mode != ZEL_CONFERENCETILES_MODE_AUTO && t->kind == ZEL_CONFERENCETILES_KIND_CAMERA;
        if (video != t->participantVideo) {
            ZelConferenceTilesParticipantVideo e{t->participant, static_cast<ZelUint8>(video)};
            if (u->videos.Push(x->allocator, e)) {
                t->participant->refs.fetch_add(1, std::memory_order_relaxed);
                t->participantVideo = video;
            }
        }
        if (u->modes.count + u->videos.count != 0) {
            PostUpdate(x, u);
        } else {
            u->next = x->free;
            x->free = u;
        }
    }
}

void ZelConferenceTilesStreamSetCameraControllable(ZelConferenceTilesStream *s, ZelBool flag)
{
    ZelConferenceTiles *x = s->participant->tiles;
    Locked lock(&x->lock);
    s->cameraControllable = flag;
    if (s->tile == nullptr) return;
    s->tile->cameraControllable = flag;
    RefreshIcons(x, s->tile);
}

void ZelConferenceTilesStreamSetControlsEnabled(ZelConferenceTilesStream *s, ZelBool flag)
{
    ZelConferenceTiles *x = s->participant->tiles;
    Locked lock(&x->lock);
    s->controlsEnabled = flag;
    if (s->tile == nullptr) return;
    s->tile->controlsEnabled = flag;
    RefreshIcons(x, s->tile);
}

void ZelConferenceTilesStreamSetMirrored(ZelConferenceTilesStream *s, ZelBool flag)
{
    ZelConferenceTiles *x = s->participant->tiles;
    Locked lock(&x->lock);
    s->mirrored = flag;
    if (s->tile != nullptr) ZelSceneVideoItemSetMirrored(&s->tile->video, flag);
}

void ZelConferenceTilesStreamSetBufferDelays(ZelConferenceTilesStream *s, ZelInt64 minimumDelay, ZelInt64 secondDelay)
{
    ZelConferenceTiles *x = s->participant->tiles;
    Locked lock(&x->lock);
    if (s->tile != nullptr) ZelSceneVideoItemSetBufferParameters(&s->tile->video, minimumDelay, secondDelay);
}

void ZelConferenceTilesStreamSetPinned(ZelConferenceTilesStream *s, ZelBool flag)
{
    ZelConferenceTiles *x = s->participant->tiles;
    Locked lock(&x->lock);
    s->pinned = flag;
    Tile *t = s->tile;
    if (t == nullptr) return;
    t->pinned = flag;
    // The local camera keeps its placement in a view whether pinned or not.
    if (t->placementRequest != 2) t->placementRequest = flag || (t->kind == ZEL_CONFERENCETILES_KIND_CAMERA && !t->remote) ? 1 : 0;
    RefreshIcons(x, t);
    Request(x, true);
}

void *ZelConferenceTilesStreamGetUser(const ZelConferenceTilesStream *s) { return s->user; }

void ZelConferenceTilesDoLayout(ZelConferenceTiles *x)
{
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
    switch (x->layoutState) {
    case 0:
        if (x->dirty) {
            x->layoutState = 1;
            x->start = t;
            if (x->quick) x->duration = Duration(D4);
            else if (!x->shorten) x->duration = Duration(D5);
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
            if (tile->requested && tile->jump) {
                bool finished;
                StepTile(x, tile, t, &finished);
            }
            tile->requested = true;
            tile->duration = x->duration;
        }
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
            if (!StripShown(x->strips[0]) && !StripShown(x->strips[1]) && tt->view != nullptr) x->primary = tt->view;
        }
    }
    x->barsShown = x->chrome.bars.shown;
    SyncBars(x);
    LayoutButtons(x, 0);
    LayoutButtons(x, 1);
}

namespace {
void Fill(const ZelConferenceTiles *x, const Tile *t, ZelConferenceTilesTileState *out)
{
    out->state = t->state;
    out->placement = t->placement;
    out->target = t->target;
    std::memcpy(out->rect, t->values, sizeof out->rect);
    std::memcpy(out->depth, t->depth, sizeof out->depth);
    out->floating = x->floating == t;
    out->focused = x->focused == t;
    out->showsAvatar = t->showsAvatar;
    out->stream = t->stream;
    out->view = t->view;
    out->inScene = t->holder != nullptr;
    auto *video = const_cast<ZelSceneVideoItem *>(&t->video);
    ZelMutexLock(&video->header.mutex);
    std::memcpy(out->fill, video->background, 3);
    out->border = video->border;
    std::memcpy(out->borderColor, video->borderColor, 3);
    out->zoom = video->zoom;
    out->fitMode = video->fitMode;
    out->panX = video->panX;
    out->panY = video->panY;
    ZelMutexUnlock(&video->header.mutex);
    out->nameShown = IsVisible(const_cast<ZelSceneItem *>(&t->name.header));
    out->debugShown = IsVisible(const_cast<ZelSceneItem *>(&t->resolution.header));
    out->statisticsShown = IsVisible(const_cast<ZelSceneItem *>(&t->statistics.header));
    std::memcpy(out->name, t->participant->name, sizeof out->name);
    std::memcpy(out->resolution, t->resolutionText, sizeof out->resolution);
    std::memcpy(out->frameRate, t->frameRateText, sizeof out->frameRate);
    std::memcpy(out->statistics, t->statisticsText, sizeof out->statistics);
    out->nameBox = t->labels.name;
    out->resolutionBox = t->labels.resolution;
    out->frameRateBox = t->labels.frameRate;
    out->statisticsBox = t->labels.statistics;
    out->icons = t->icons;
    out->meterCount = t->meters.count;
    for (ZelSizeT i = 0; i < 4 && i < t->meters.count; ++i) {
        const Meter *m = t->meters.data[i];
        out->meterLevels[i] = m->level;
        ZelConferenceTilesBox lit{};
        ZelConferenceTilesMeterFill(&m->box, m->level, &lit);
        out->meters[i] = lit;
    }
    out->visibleInStrip = t->visibleInStrip;
    out->parked = t->parked;
    out->thumbnailCapture = t->thumbCapture;
    out->refresh = t->refresh;
    out->videoWidth = t->videoWidth;
    out->videoHeight = t->videoHeight;
}
} // namespace

ZelBool ZelConferenceTilesStreamGetTile(const ZelConferenceTilesStream *s, ZelConferenceTilesTileState *out)
{
    ZelConferenceTiles *x = s->participant->tiles;
    Locked lock(&x->lock);
    const Tile *t = s->tile;
    if (t == nullptr) return false;
    Fill(x, t, out);
    return true;
}

ZelBool ZelConferenceTilesParticipantGetTile(const ZelConferenceTilesParticipant *p, ZelConferenceTilesTileState *out)
{
    ZelConferenceTiles *x = p->tiles;
    Locked lock(&x->lock);
    if (p->ownTile == nullptr) return false;
    Fill(x, p->ownTile, out);
    return true;
}

ZelSizeT ZelConferenceTilesGetTileCount(const ZelConferenceTiles *x)
{
    Locked lock(const_cast<ZelMutex *>(&x->lock));
    return x->tileCount;
}

ZelInt32 ZelConferenceTilesGetLayoutState(const ZelConferenceTiles *x)
{
    Locked lock(const_cast<ZelMutex *>(&x->lock));
    return x->layoutState;
}

void ZelConferenceTilesHoldUpdates_(ZelConferenceTiles *x, ZelBool hold)
{
    Locked lock(&x->lock);
    x->held = hold;
    if (hold) return;
    for (; x->heldPosts != 0; --x->heldPosts) ZelSemaphoreRelease_(&x->semaphore);
}

ZelSizeT ZelConferenceTilesUpdatesInFlight_(const ZelConferenceTiles *x) { return x->inFlight.load(std::memory_order_acquire); }

} // extern "C"
