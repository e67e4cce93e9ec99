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
};

struct ZelConferenceTilesParticipant {
    std::atomic<int> refs;
    ZelConferenceTiles *tiles;
    char name[kNameSize];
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
    bool removed; // under the update mutex
    ZelConferenceTilesStream *next;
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
    struct {
        ZelInt32 state; // 0 idle, 2 on a tile, 3 dragging, 5 on nothing
        ZelInt32 x0, y0;
        Tile *tile;
    } stroke;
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
    t->kind = kind;
    p->refs.fetch_add(1, std::memory_order_relaxed);
    t->participant = p;
    t->remote = p->remote;
    t->dynamic = kind == ZEL_CONFERENCETILES_KIND_CAMERA && p->remote && p->dynamic;
    if (kind == ZEL_CONFERENCETILES_KIND_CAMERA && p->remote) {
        t->showsAvatar = true;
        t->videoWidth = kAvatarWidth;
        t->videoHeight = kAvatarHeight;
    }
    if (kind == ZEL_CONFERENCETILES_KIND_SHARE && !x->sharesInLayout) t->placementRequest = 2;
    else if (kind == ZEL_CONFERENCETILES_KIND_CAMERA && !p->remote) t->placementRequest = 1; // the local camera is pinned
    t->mode = t->dynamic ? ZEL_CONFERENCETILES_MODE_AUTO : ZEL_CONFERENCETILES_MODE_OFF;
    t->depth[0] = 1.0;
    t->target = start;
    return t;
}

void TileFree(ZelConferenceTiles *x, Tile *t)
{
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
    if (x->stroke.tile == t) x->stroke = {0, 0, 0, nullptr};
    if (x->taps.lastTile == t) x->taps.lastTile = nullptr;
    if (x->focused == t) x->focused = nullptr;
    if (x->floating == t) x->floating = nullptr;
    if (t->participant->ownTile == t) t->participant->ownTile = nullptr;
    if (t->stream != nullptr) t->stream->tile = nullptr;
}

// A tile asked to go: the parking rectangle at the next layout, freed when that layout ends.
void RequestRemoval(ZelConferenceTiles *x, Tile *t)
{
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
        } else if (t->hadRequest) {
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

void ToStrip(Tile *t)
{
    t->placement = 2;
    t->view = nullptr;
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
            ToStrip(t);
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
            ToStrip(t);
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
            ToStrip(t);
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
            ToStrip(t);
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
            ToStrip(t);
            continue;
        }
        Tile *bumped = from->assigned[at];
        std::memmove(&from->assigned[at], &from->assigned[at + 1], (from->assignedCount - at - 1) * sizeof(Tile *));
        --from->assignedCount;
        --from->autoCount;
        --autos;
        if (bumped->remote && !t->remote) ++remoteQuota;
        ToStrip(bumped);
        into->assigned[into->assignedCount++] = t;
    }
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
    // Strip tiles wait over the views until their strip places them.
    for (ZelUint32 i = 0; i < n; ++i) {
        if (cand[i]->placement == 2) cand[i]->target = parking;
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
void StepStatistics(ZelConferenceTiles *x, double t)
{
    if (x->statisticsTime == 0) {
        x->statisticsTime = t;
        for (ZelSizeT i = 0; i < x->views.count; ++i) x->views.data[i]->previousFrames = x->views.data[i]->frames.load();
        return;
    }
    const double elapsed = t - x->statisticsTime;
    if (elapsed <= 1000) return;
    for (ZelSizeT i = 0; i < x->views.count; ++i) {
        ZelConferenceTilesView *v = x->views.data[i];
        const ZelUint frames = v->frames.load(std::memory_order_relaxed);
        const double fps = std::floor((frames - v->previousFrames) * 1000.0 / elapsed + 0.5);
        v->previousFrames = frames;
        const double old = v->smoothedMilliFps, now = fps * 1000.0;
        v->smoothedMilliFps = static_cast<ZelUint32>(now < old ? (now + old) / 2 : (now + 7 * old) / 8);
        const double rounded = std::floor(v->smoothedMilliFps / 1000.0 + 0.5);
        if (t - x->start > 5000 && std::fabs(rounded - v->reportedFps) >= 5) x->dirty = true;
    }
    x->statisticsTime = t;
}

void DestroyViewRecord(ZelConferenceTiles *x, ZelConferenceTilesView *v)
{
    ZelSceneViewImpl *impl = ZelSceneViewGet(&v->scene);
    ZelMutexLock(&impl->mutex);
    impl->beforeDraw = nullptr;
    impl->userData = nullptr;
    ZelMutexUnlock(&impl->mutex);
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
                if (ZelThreadConstruct(&x->thread, "TilesUpdate", ZelThreadGetPriorityNormal(), 0, UpdateThread, x) != nullptr) {
                    built = 5;
                    if (ZelThreadStart(&x->thread)) return x;
                }
            }
        }
    }
    if (built >= 5) ZelThreadDestruct(&x->thread);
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
    for (ZelSizeT i = 0; i < x->views.count; ++i) DestroyViewRecord(x, x->views.data[i]);
    x->views.Release(x->allocator);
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
    if (!x->views.Push(x->allocator, v)) {
        ZelSharedPtrDestruct(&v->scene);
        ZelAllocatorDeallocate(x->allocator, v, sizeof *v);
        return nullptr;
    }
    v->tiles = x;
    v->creation = x->nextCreation++;
    v->rect = ZelRect{0, 0, 800, 800};
    v->area = v->rect;
    v->capacity = kMaxViewTiles;
    v->pixelScale = 1.0f;
    v->acceptsShares = v->acceptsLocalCamera = true;
    v->reportedFps = kReportedFps;
    v->smoothedMilliFps = static_cast<ZelUint32>(kReportedFps * 1000);
    ZelSceneViewSetClearColor(&v->scene, x->background);
    const ZelSceneRect r{0, 0, 800, 800};
    ZelSceneViewSetRect(&v->scene, &r);
    ZelSceneViewGet(&v->scene)->beforeDraw = BeforeDraw;
    if (x->primary == nullptr) x->primary = v;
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
    Locked lock(&v->tiles->lock);
    const ZelSceneRect r{viewport->left, viewport->top, viewport->right, viewport->bottom};
    ZelSceneViewSetRect(&v->scene, &r);
    const ZelInt32 w = Width(*viewport), h = Height(*viewport);
    if (w > 0 && h > 0) {
        ZelSceneViewSetProjection(&v->scene, w, h, -10, 10, false);
        v->rect = ZelRect{0, 0, w, h};
    }
    if (relayout) Request(v->tiles, true);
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
    ++x->generation;
    for (ZelSizeT i = 0; i < count; ++i) {
        list[i]->generation = x->generation;
        list[i]->rank = static_cast<ZelUint32>(i);
    }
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
    x->focused = t;
    x->focusView = t != nullptr && x->views.count != 0 ? x->views.data[0] : nullptr;
    Request(x, true, true);
}

namespace {
// The topmost tile of the view under the point, by the rectangles as they are drawn now.
Tile *HitTile(ZelConferenceTiles *x, const ZelConferenceTilesView *v, double px, double py)
{
    Tile *best = nullptr;
    for (Tile *t = x->first; t != nullptr; t = t->next) {
        if (t->state != 0 || t->view != v || t->placement != 1) continue;
        const double *r = t->values;
        if (px >= r[0] && px < r[2] && py >= r[1] && py < r[3] && (best == nullptr || t->depth[0] > best->depth[0])) best = t;
    }
    return best;
}
} // namespace

void ZelConferenceTilesViewTouch(ZelConferenceTilesView *v, ZelInt32 type, ZelInt32 px, ZelInt32 py)
{
    ZelConferenceTiles *x = v->tiles;
    Locked lock(&x->lock);
    const ZelTime now = ZelTimeGetCurrentMonotonicTime();
    auto &st = x->stroke;
    switch (type) {
    case ZEL_CONFERENCETILES_TOUCH_DOWN: {
        // Every down starts afresh, so a lost up cannot leave the finger stuck.
        Tile *t = HitTile(x, v, px, py);
        st = {t != nullptr ? 2 : 5, px, py, t};
        break;
    }
    case ZEL_CONFERENCETILES_TOUCH_MOVE:
        if (st.state == 2 && ZelConferenceTilesIsDrag(st.x0, st.y0, px, py)) st.state = 3;
        else if (st.state == 5) st.state = 0;
        break;
    case ZEL_CONFERENCETILES_TOUCH_UP:
        if (st.state == 2 && ZelConferenceTilesTap(&x->taps, st.tile, now)) {
            // A double tap: the tile takes the focus, or gives it back.
            if (x->focused == st.tile) {
                x->focused = nullptr;
                x->focusView = nullptr;
            } else {
                x->focused = st.tile;
                x->focusView = v;
            }
            Request(x, true, true);
        } else if (st.state == 5) {
            if (x->chrome.bars.shown)
                ZelConferenceTilesBarsHide(&x->chrome.bars);
            else
                ZelConferenceTilesBarsShow(&x->chrome.bars, now);
            x->barsShown = x->chrome.bars.shown;
        }
        st = {0, 0, 0, nullptr};
        break;
    default: break;
    }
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
}

void ZelConferenceTilesSetTimerMode(ZelConferenceTiles *x, ZelInt32 mode)
{
    Locked lock(&x->lock);
    ZelConferenceTilesBarsSetTimerMode(&x->chrome.bars, mode, ZelTimeGetCurrentMonotonicTime());
    x->barsShown = x->chrome.bars.shown;
}

void ZelConferenceTilesShowBars(ZelConferenceTiles *x, ZelBool show)
{
    Locked lock(&x->lock);
    if (show)
        ZelConferenceTilesBarsShow(&x->chrome.bars, ZelTimeGetCurrentMonotonicTime());
    else
        ZelConferenceTilesBarsHide(&x->chrome.bars);
    x->barsShown = x->chrome.bars.shown;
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
    x->chrome.labels.names = flag ? 1 : 0;
}

void ZelConferenceTilesShowDebugInfo(ZelConferenceTiles *x, ZelBool flag)
{
    Locked lock(&x->lock);
    x->chrome.labels.debugInfo = flag ? 1 : 0;
}

void ZelConferenceTilesShowStatistics(ZelConferenceTiles *x, ZelBool flag)
{
    Locked lock(&x->lock);
    x->chrome.labels.statistics = flag ? 1 : 0;
}

void ZelConferenceTilesShowAudioMeters(ZelConferenceTiles *x, ZelBool flag)
{
    Locked lock(&x->lock);
    x->chrome.labels.meters = flag ? 1 : 0;
}

void ZelConferenceTilesSetBorderStyle(ZelConferenceTiles *x, ZelInt32 style)
{
    Locked lock(&x->lock);
    x->chrome.borderStyle = style;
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
        p->recording = false;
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
}

void ZelConferenceTilesParticipantSetRecording(ZelConferenceTilesParticipant *p, ZelBool flag)
{
    Locked lock(&p->tiles->lock);
    p->recording = flag;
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
            if (next != nullptr) {
                next->tile = t;
                t->showsAvatar = false;
                t->videoWidth = t->videoHeight = 0;
            } else {
                t->showsAvatar = true;
                t->videoWidth = kAvatarWidth;
                t->videoHeight = kAvatarHeight;
            }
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
    if (t == nullptr || f == nullptr) return;
    t->showsAvatar = false;
    if (t->videoWidth != f->width || t->videoHeight != f->height) {
        t->videoWidth = f->width;
        t->videoHeight = f->height;
        if (t->fitted) Request(x, false);
    }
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
    Request(x, true);
}

void *ZelConferenceTilesStreamGetUser(const ZelConferenceTilesStream *s) { return s->user; }

void ZelConferenceTilesDoLayout(ZelConferenceTiles *x)
{
    Locked lock(&x->lock);
    const double t = NowMs();
    bool ranPass = false, ended = false;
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
        if (t - x->start > x->duration + (x->urgent ? 0.0 : Duration(D6))) x->layoutState = 0;
        break;
    }
    StepStatistics(x, t);
    const ZelTime nowNs = ZelTimeGetCurrentMonotonicTime();
    ZelConferenceTilesBarsStep(&x->chrome.bars, nowNs);
    // A single tap, once no second tap followed: the bars toggle.
    if (ZelConferenceTilesTapConfirm(&x->taps, nowNs) != nullptr) {
        if (x->chrome.bars.shown)
            ZelConferenceTilesBarsHide(&x->chrome.bars);
        else
            ZelConferenceTilesBarsShow(&x->chrome.bars, nowNs);
    }
    x->barsShown = x->chrome.bars.shown;
    for (Tile *tile = x->first; tile != nullptr;) {
        Tile *next = tile->next;
        if (ended && tile->state == 2) {
            RemoveTile(x, tile);
            tile = next;
            continue;
        }
        if (ranPass) {
            if (tile->requested && tile->jump) {
                bool finished;
                StepTile(x, tile, t, &finished);
            }
            tile->requested = true;
            tile->duration = x->duration;
        }
        bool finished;
        StepTile(x, tile, t, &finished);
        tile = next;
    }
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
