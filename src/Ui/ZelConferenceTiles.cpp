// The conference tiles object: its construction, its views, the participants and streams it
// shows, the tile states it reports, and the update thread that hands stream and slot requests
// to the owner.
#include "Ui/ZelConferenceTiles.h"

#include "Ui/ZelConferenceTilesInternal.h"

using namespace zel::tiles;

namespace zel::tiles {

// Copies at most kNameSize - 1 bytes and ends the text itself, because strncpy writes no
// terminator when the source fills the limit. A null source gives an empty string. The target must
// have kNameSize bytes, since strncpy also pads a short name with zeros to the limit.
void CopyName(char *to, const char *from)
{
    std::strncpy(to, from != nullptr ? from : "", kNameSize - 1);
    to[kNameSize - 1] = '\0';
}

// Marks the layout as needing work without doing it. The flags are merged with OR, so a mild
// request that follows an urgent one in the same round cannot weaken it. Call it with x->lock
// held, since the flags are plain fields.
void Request(ZelConferenceTiles *x, bool urgent, bool quick)
{
    x->dirty = true;
    x->urgent = x->urgent || urgent;
    x->quick = x->quick || quick;
}

// Drops one reference and frees the memory with the last one. The acquire and release ordering
// makes what other threads wrote through their references visible before the memory goes. The
// participant's tiles are not touched here.
void ReleaseParticipant(ZelConferenceTilesParticipant *p)
{
    if (p->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) ZelAllocatorDeallocate(p->tiles->allocator, p, sizeof *p);
}

// A stream holds one reference to its participant from the moment it is added. The participant is
// read out before the stream is freed, and released after it, because the allocator is reached
// through the participant.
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
    // Emptied updates are reused before memory is asked for, and they keep the array storage they
    // have grown, so a steady flow of updates stops allocating. Call with x->lock held, as it
    // guards the free list. The result is null when memory runs out.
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

// Frees the arrays and the update itself but drops no references. An update that still has entries
// must go through ClearUpdate first, or its streams and participants would stay alive.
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
    // Only the counts go back to zero; the storage stays with the update for its next use.
    u->modes.count = u->slots.count = u->videos.count = 0;
}

// Appends at the tail, so updates reach the owner in the order they were posted. Each queued
// update is matched by one semaphore release, either now or, while updates are held, later from
// the heldPosts count. The queue pointers and that count need x->lock, so the caller must hold it.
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

// Adds one mode entry to an update and takes a stream reference for it, which ClearUpdate gives
// back. Size and rate are passed on for the ON mode and are zero for the others. On false nothing
// was added and no reference was taken, so the caller can leave its record of the mode unchanged.
bool QueueMode(ZelConferenceTiles *x, Update *u, ZelConferenceTilesStream *s, ZelInt32 mode, ZelUint32 w, ZelUint32 h, double rate)
{
    ZelConferenceTilesStreamMode e{s, mode, static_cast<ZelUint8>(mode == ZEL_CONFERENCETILES_MODE_ON), 0, 0, 0.0};
    if (mode == ZEL_CONFERENCETILES_MODE_ON) {
        e.width = w;
        e.height = h;
        e.frameRate = rate;
    }
    if (!u->modes.Push(x->allocator, e)) return false;
    // Relaxed order is enough for an increment, since the caller's own hold on the stream already
    // keeps it alive.
    s->refs.fetch_add(1, std::memory_order_relaxed);
    return true;
}

// Takes one update per semaphore permit, drops entries whose stream or participant has been
// removed, and calls the owner. The queue is read under x->lock and the callback runs under
// updateMutex, one lock after the other and not together, so the other threads can go on using the
// tiles while a callback runs.
ZelInt32 UpdateThread(ZelThread *, void *data)
{
    auto *x = static_cast<ZelConferenceTiles *>(data);
    for (;;) {
        ZelSemaphoreAcquire_(&x->semaphore);
        // The stop flag is tested before the queue, so a stop leaves waiting updates undelivered.
        // The destructor frees those after it has joined the thread.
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
            // A removed entry is overwritten by the last one and the index stays put, so the moved
            // entry is tested too. With A removed in {A, B, C}, C goes to place 0, the count falls
            // to 2 and place 0 is tested again, leaving {C, B}. Entry order is therefore not kept.
            // The removed flags are set under updateMutex, which is held here until the callback
            // returns.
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
            // An update that lost all its entries to the filter is recycled without calling the
            // owner.
            if (x->updateCallback != nullptr && (u->modes.count + u->slots.count + u->videos.count) != 0) {
                x->updateCallback(x, u->modes.data, u->modes.count, u->slots.data, u->slots.count, u->videos.data,
                                  u->videos.count, x->owner);
            }
        }
        // This drops the references outside both locks; the update is off the queue and belongs to
        // this thread alone until it joins the free list below.
        ClearUpdate(u);
        Locked lock(&x->lock);
        u->next = x->free;
        x->free = u;
        // The count falls after the callback has returned and the update is back on the free list,
        // so a count of zero means nothing is queued or being delivered.
        x->inFlight.fetch_sub(1, std::memory_order_acq_rel);
    }
}

} // namespace zel::tiles

extern "C" {

// Builds the parts in stages and counts them in built, so that a failure at any stage undoes
// exactly what exists. The thread comes last because UpdateThread uses the semaphore and both
// mutexes as soon as it runs. The second percentage is accepted but not used. The result is null
// on any failure.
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
    // Each zero side is replaced on its own: 0 and 0 give 16:9, while 4 and 0 give 4:9.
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
        // The percentage is raised to at least 0 before the cast, because a negative number would
        // turn into a huge unsigned one.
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
    // Undoes the stages in reverse order. If the semaphore cannot be built, for example, built is
    // 3, so updateMutex, the layout maker and the first mutex go and the rest is skipped. A thread
    // that was constructed but failed to start leaves built at 6 and undoes everything.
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

// Participants and streams the caller still holds must be removed before this call, because their
// removal uses this object's locks and allocator. Nothing is locked in here, so no other thread
// may still be using the tiles.
void ZelConferenceTilesDestruct(ZelConferenceTiles *x)
{
    if (x == nullptr) return;
    // The flag is set before the semaphore is released, so the thread sees it when it wakes, even
    // if it was idle with an empty queue. All teardown waits for the join, because until then the
    // thread may be inside the owner's callback or using the queue.
    x->stop.store(true, std::memory_order_release);
    ZelSemaphoreRelease_(&x->semaphore);
    ZelThreadJoin(&x->thread);
    ZelThreadDestruct(&x->thread);
    // Updates that were not delivered still hold stream and participant references, so they are
    // cleared before being freed. Those on the free list are already empty.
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
    // The allocator is read out first, since the object that holds the pointer is destroyed before
    // its memory is given back.
    ZelAllocator *allocator = x->allocator;
    x->~ZelConferenceTiles();
    ZelAllocatorDeallocate(allocator, x, sizeof *x);
}

// Waits for a callback running on the update thread, so once this returns the previous callback is
// not called again. The mutex is recursive, so the callback may also replace itself.
void ZelConferenceTilesSetUpdateCallback(ZelConferenceTiles *x, ZelConferenceTilesUpdateCallback callback)
{
    Locked lock(&x->updateMutex);
    x->updateCallback = callback;
}

// The pointer is swapped atomically without taking a mutex, so unlike the update callback this
// does not wait for a call in progress.
void ZelConferenceTilesSetCameraCallback(ZelConferenceTiles *x, ZelConferenceTilesCameraCallback callback)
{
    x->cameraCallback.store(callback);
}

// Creates a view with a starting size of 800 by 800, which stands until a position is set. The
// steps that can fail come first and each failure undoes the ones before it. The first view
// becomes the primary one, which the bars follow.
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
    // Joining the list is the last step that can fail, so no failure has to take a half-built view
    // out of it again.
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

// The pointer is only compared until it is found in the list, so null or a view that is not listed
// returns without being read.
void ZelConferenceTilesDestroyView(ZelConferenceTiles *x, ZelConferenceTilesView *v)
{
    if (v == nullptr) return;
    Locked lock(&x->lock);
    ZelSizeT i = 0;
    while (i < x->views.count && x->views.data[i] != v) ++i;
    if (i == x->views.count) return;
    // Closes the gap and keeps the creation order, because the first remaining view takes over as
    // primary and focus view. Destroying A in {A, B, C} moves two pointers, leaves {B, C} and
    // makes B primary if A was.
    std::memmove(&x->views.data[i], &x->views.data[i + 1], (x->views.count - i - 1) * sizeof(v));
    --x->views.count;
    ZelConferenceTilesView *next = x->views.count != 0 ? x->views.data[0] : nullptr;
    if (x->primary == v) x->primary = next;
    if (x->focusView == v) x->focusView = next;
    // Tiles must let go of the view before its record is destroyed below. Tiles and chrome are
    // given a new home only afterwards, when the view is out of the list and the new primary is
    // set.
    for (Tile *t = x->first; t != nullptr; t = t->next) {
        if (t->view == v) t->view = nullptr;
    }
    Request(x, true);
    DestroyViewRecord(x, v);
    HomeChrome(x);
    for (Tile *t = x->first; t != nullptr; t = t->next) HomeTile(x, t);
}

const ZelSceneView *ZelConferenceTilesViewGetSceneView(const ZelConferenceTilesView *v) { return &v->scene; }

// Works because ZelConferenceTilesCreateView gives the view to its scene view as user data.
ZelConferenceTilesView *ZelConferenceTilesViewFromSceneView(const ZelSceneView *sceneView)
{
    return static_cast<ZelConferenceTilesView *>(ZelSceneViewGet(sceneView)->userData);
}

// Limits above kMaxViewTiles are cut to it, and 0 is accepted. The change waits for an ordinary
// layout, as it is not marked urgent.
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

// Moves the view's drawing rectangle and works out where the view lies in the shared layout space.
// Without an origin the view starts at 0,0. An origin given while there is one view, or before any
// is known, becomes the reference for later views.
void ZelConferenceTilesViewSetPositionEx(ZelConferenceTilesView *v, const ZelRect *viewport, const ZelConferenceTilesPoint *origin,
                                         ZelBool relayout)
{
    ZelConferenceTiles *x = v->tiles;
    Locked lock(&x->lock);
    const ZelSceneRect r{viewport->left, viewport->top, viewport->right, viewport->bottom};
    ZelSceneViewSetRect(&v->scene, &r);
    const ZelInt32 w = Width(*viewport), h = Height(*viewport);
    // An empty viewport still reaches the scene, but the layout rectangle and projection keep
    // their last usable values.
    if (w > 0 && h > 0) {
        ZelSceneViewSetProjection(&v->scene, w, h, -10, 10, false);
        // With a reference of 1920,0, a second view of 800 by 600 whose origin is 3840,0 gets the
        // rectangle 1920,0 to 2720,600.
        if (origin != nullptr && x->views.count > 1 && x->haveOrigin) {
            // Views side by side on one desktop: placed by their origins against the first's.
            const ZelInt32 left = static_cast<ZelInt32>(std::clamp<ZelInt64>(static_cast<ZelInt64>(origin->x) - x->originX, INT32_MIN / 2, INT32_MAX / 2));
            // The differences are taken in 64 bits, because two far-apart 32-bit origins can
            // overflow. Clamping to half the 32-bit range leaves room to add the width and height
            // afterwards.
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

// Accepts rotations 0 to 3 and ignores anything else, as well as the rotation already set, so a
// repeated call starts no animation and no layout.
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
    // The rectangle is worked out from the unrotated one each time, so successive turns do not
    // build on one another.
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

// The caller's buffer must have room for the whole cameraValues array, as the function is not told
// its size.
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

// Sets the icon shown in the corner of every view, or hides it when the frame is null. Hiding
// keeps the stored picture and its size; only the shown flag and the views' items change.
void ZelConferenceTilesSetCornerIcon(ZelConferenceTiles *x, const ZelVideoFrame *frame)
{
    Locked lock(&x->lock);
    const bool wasShown = x->cornerShown;
    if (frame != nullptr) {
        const ZelVideoFrameImpl *f = ZelVideoFrameGetImpl(frame);
        ZelVideoFrame copy;
        // The new frame is copied before the old one is dropped, so a failed copy leaves the
        // current icon in place. The assignment below then hands the copy over to the object,
        // which is why the local is not destructed.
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
            // An icon that was hidden appears straight at its place, while one that replaces a
            // visible icon slides there.
            RequestCorner(v, Duration(D2), !wasShown);
        } else {
            ShowFrame(&v->corner, nullptr);
        }
        SetVisible(&ZelSceneViewGet(&v->scene)->root, &v->corner.header, x->cornerShown);
    }
}

// The box starts at the animated corner position and has the size of the icon's frame. It is
// filled in even when the icon is hidden, so check the shown flag first.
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

// A null frame brings back the built-in avatar. The copy is made first, so a failure keeps the
// present one. Tiles that already show an avatar are not updated here.
void ZelConferenceTilesSetAvatar(ZelConferenceTiles *x, const ZelVideoFrame *frame)
{
    Locked lock(&x->lock);
    ZelVideoFrame copy;
    if (ZelVideoFrameConstructCopy(&copy, frame != nullptr ? frame : &x->frames[kAvatar]) == nullptr) return;
    ZelVideoFrameDestruct(&x->avatar);
    x->avatar = copy;
}

// A scale that is zero, negative, infinite or not a number is ignored and the last good one stays.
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

// A remote participant gets a camera tile at once, before any stream exists, so it can be shown
// with an avatar. A local one gets tiles only as streams are added. The initial reference belongs
// to the caller and is dropped by ZelConferenceTilesParticipantRemove.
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
            // Nobody else has seen the participant yet, so it is freed directly instead of through
            // its reference count.
            ZelAllocatorDeallocate(x->allocator, p, sizeof *p);
            return nullptr;
        }
        p->ownTile = t;
        AddTile(x, t);
    }
    return p;
}

// Selection is kept as a generation number plus a rank. Raising the number deselects everybody in
// one step: if it goes from 4 to 5, participants not in the list still carry 4 and no longer
// match, while listed ones get 5 and their place in the list.
void ZelConferenceTilesSetSelectedParticipants(ZelConferenceTiles *x, ZelConferenceTilesParticipant *const *list, ZelSizeT count)
{
    Locked lock(&x->lock);
    const ZelConferenceTilesParticipant *wasFirst = nullptr;
    // The former leader must be found before the ranks are overwritten. Generation 0 is excluded
    // because new participants start with generation and rank 0 and would all look like the leader
    // before the first selection.
    for (Tile *t = x->first; t != nullptr && wasFirst == nullptr; t = t->next) {
        if (x->generation != 0 && t->participant->generation == x->generation && t->participant->rank == 0) wasFirst = t->participant;
    }
    ++x->generation;
    for (ZelSizeT i = 0; i < count; ++i) {
        list[i]->generation = x->generation;
        list[i]->rank = static_cast<ZelUint32>(i);
    }
    // The time is renewed only when the leader changes, so sending the same list again does not
    // restart it.
    if (count != 0 && list[0] != wasFirst) list[0]->firstSince = ZelTimeGetCurrentMonotonicTime();
    for (Tile *t = x->first; t != nullptr; t = t->next) SetBorder(x, t);
    // A new layout is urgent only if the leader is remote and has no tile at placement 1 yet. The
    // plain request that follows keeps this flag, because requests are merged with OR.
    if (count != 0 && list[0]->remote && (list[0]->ownTile == nullptr || list[0]->ownTile->placement != 1)) x->urgent = true;
    Request(x, false);
}

// Values below -1 are stored as -1, the value the object starts with.
void ZelConferenceTilesSetBigTileCount(ZelConferenceTiles *x, ZelInt32 count)
{
    Locked lock(&x->lock);
    x->bigTileOverride = count < -1 ? -1 : count;
    Request(x, true);
}

// The count is capped at kSlots. At 0, a finished thumbnail turns its stream off instead of
// setting it to automatic.
void ZelConferenceTilesSetMaxDynamicStreams(ZelConferenceTiles *x, ZelUint32 count)
{
    Locked lock(&x->lock);
    x->maxDynamicStreams = std::min(count, kSlots);
    Request(x, false);
}

ZelUint32 ZelConferenceTilesGetMaxDynamicStreams(const ZelConferenceTiles *x)
{
    // Locking has to change the mutex, so const is cast away for it; the rest of the object is
    // only read.
    Locked lock(const_cast<ZelMutex *>(&x->lock));
    return x->maxDynamicStreams;
}

void ZelConferenceTilesSetMaxRemoteTiles(ZelConferenceTiles *x, ZelUint32 count)
{
    Locked lock(&x->lock);
    x->maxRemoteTiles = count;
    Request(x, false);
}

// A stream without a tile, such as a remote participant's second camera, focuses the participant's
// own tile. A null stream clears the focus. Focusing the same tile again changes nothing, and both
// the old and new tiles have their icons refreshed.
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

} // extern "C"

extern "C" {

// Asks for the tile's removal, marks the participant and drops the caller's reference, so the
// pointer must not be used afterwards. Streams and queued updates hold references of their own, so
// the memory may live on until they are gone.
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
        // Taking updateMutex waits for a callback in progress on the update thread. After that the
        // thread filters this participant out, so the owner no longer gets it in a video entry.
        // The mutex is recursive, so removal from inside the callback works too.
        Locked update(&x->updateMutex);
        p->removed = true;
    }
    ReleaseParticipant(p);
}

// Local streams and streams other than cameras get a tile of their own. A remote participant's
// first camera takes over the tile made with the participant, and its further cameras have no tile
// until the ones before them are removed. The returned pointer carries one reference, dropped by
// ZelConferenceTilesStreamRemove.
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
            // The stream's participant is not set yet at this point. That is harmless because
            // UpdateThread needs x->lock to take the update, and the lock is held until the stream
            // is complete. Nothing after this can fail, so a queued stream is not freed halfway.
            Update *u = TakeUpdate(x);
            if (u != nullptr) {
                if (QueueMode(x, u, s, t->mode, t->requestWidth, t->requestHeight, t->requestRate)) {
                    PostUpdate(x, u);
                } else {
                    // A failed QueueMode leaves the update empty, so it can go straight back to
                    // the free list.
                    u->next = x->free;
                    x->free = u;
                }
            }
        }
        t->stream = s;
        t->showsAvatar = false;
        // Forgetting the old size makes the new stream's first frame count as a change of size and
        // shape.
        t->videoWidth = t->videoHeight = 0;
        t->hasVideoSize = false;
        ZelSceneVideoItemClear(&t->video);
        s->tile = t;
    }
    // This reference keeps the participant, and through it the allocator, reachable until the
    // stream's memory is freed. It is taken after the steps that can fail, so those have nothing
    // to give back.
    p->refs.fetch_add(1, std::memory_order_relaxed);
    s->participant = p;
    // Cameras before the first other stream, others at the end.
    ZelConferenceTilesStream **at = &p->streams;
    while (*at != nullptr && (!camera || (*at)->kind == ZEL_CONFERENCETILES_KIND_CAMERA)) at = &(*at)->next;
    // Adding a camera to {camera 1, share} gives {camera 1, camera 2, share}. The oldest camera
    // thus stays in front, and it is the one chosen when a removed stream hands on the shared
    // tile.
    s->next = *at;
    *at = s;
    return s;
}

// Every tile of the participant carries the name, including those of its shares, so the whole tile
// list is searched.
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

// Keeps one meter per audio source on the participant's tile, in two orders: sorted by source id
// within the tile, and most recently updated first in the object's live list. The level is dropped
// if meters are switched off or no tile is found.
void ZelConferenceTilesParticipantSetAudioLevel(ZelConferenceTilesParticipant *p, ZelUint32 sourceId, ZelInt32 dB)
{
    ZelConferenceTiles *x = p->tiles;
    Locked lock(&x->lock);
    Tile *t = p->ownTile;
    if (t == nullptr) {
        // A local participant has no own tile, so its first tile in state 0 carries the meters.
        for (Tile *o = x->first; o != nullptr && t == nullptr; o = o->next) {
            if (o->participant == p && o->state == 0) t = o;
        }
    }
    if (!x->chrome.labels.meters || t == nullptr) return;
    ZelSizeT at = 0;
    while (at < t->meters.count && t->meters.data[at]->id < sourceId) ++at;
    // The search stops at the first id that is not smaller, which is either the meter itself or
    // the place for a new one. With ids {3, 7} and source 5 it stops at 1, where 7 does not match,
    // so a new meter goes in there.
    Meter *m = at < t->meters.count && t->meters.data[at]->id == sourceId ? t->meters.data[at] : nullptr;
    if (m != nullptr) {
        // To the front of the live list.
        if (m->prev != nullptr) {
            // A meter without a predecessor is already at the front, so only the others are
            // unlinked and moved.
            m->prev->next = m->next;
            if (m->next != nullptr) m->next->prev = m->prev;
            m->prev = nullptr;
            m->next = x->meters;
            if (x->meters != nullptr) x->meters->prev = m;
            x->meters = m;
        }
    } else {
        bool fresh = false;
        // A recycled meter keeps the scene item and colours it was built with, so the colour setup
        // is needed for new ones only.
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
        // Push has put the meter at the end, and it is now moved to its sorted place. For place 1
        // of {3, 7, 5}, one pointer shifts to give {3, 5, 7}. If the group then refuses the item,
        // the shift is undone and the count reduced, so the vector and the group stay in step.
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
            // A meter allocated in this call is freed; one taken from the stack goes back to it.
            if (fresh) {
                MeterFree(x, m);
            } else {
                m->next = x->freeMeters;
                x->freeMeters = m;
            }
            return;
        }
        // Starting from the floor keeps a recycled meter from smoothing from the level its former
        // source left behind.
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

// Only remote camera tiles can be dynamic; the participant's other tiles are set to false whatever
// the flag says.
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

// Unlinks the stream, settles what happens to its tile, and then drops the caller's reference. The
// stream is unlinked first so that the search for a successor cannot find it again.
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
                // Flags set on a stream while it had no tile are kept on the stream, and this is
                // where the tile picks them up.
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
        // Set under updateMutex after x->lock has been released. From here on UpdateThread drops
        // the stream's queued entries, which still hold their own references, instead of giving
        // them to the owner.
        s->removed = true;
    }
    ReleaseStream(s);
}

// Shows a frame on the stream's tile. Frames are dropped while the stream has no tile or its tile
// is not in state 0. A change of size updates the resolution text, but a new layout is asked for
// only if the shape changed too and the tile is fitted to its video.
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
        // Shapes are compared by cross multiplication, in 64 bits so the products cannot overflow.
        // From 1280x720 to 640x360 both products are 460800 and the layout stays; to 640x480 they
        // are 614400 and 460800, so the shape has changed.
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
        // Capture ends at the eighth counted frame, or earlier at a frame whose quality is not 1.
        t->thumbCapture = false;
        Update *u = TakeUpdate(x);
        if (u == nullptr) return;
        // The stream goes to automatic only if its tile is dynamic, has no placement request and
        // dynamic streams are allowed; otherwise it is turned off.
        const ZelInt32 mode = t->dynamic && t->placementRequest == 0 && x->maxDynamicStreams != 0 ? ZEL_CONFERENCETILES_MODE_AUTO
                                                                                                  : ZEL_CONFERENCETILES_MODE_OFF;
        if (mode != t->mode && QueueMode(x, u, s, mode, 0, 0, 0)) t->mode = mode;
        const bool video = mode != ZEL_CONFERENCETILES_MODE_AUTO && t->kind == ZEL_CONFERENCETILES_KIND_CAMERA;
        if (video != t->participantVideo) {
            ZelConferenceTilesParticipantVideo e{t->participant, static_cast<ZelUint8>(video)};
            // The reference and the recorded state follow only after the push has worked, so a
            // failed push leaves the tile's record matching what the owner was last told.
            if (u->videos.Push(x->allocator, e)) {
                t->participant->refs.fetch_add(1, std::memory_order_relaxed);
                t->participantVideo = video;
            }
        }
        // An empty update is recycled instead of posted, which saves waking the thread for
        // nothing.
        if (u->modes.count + u->videos.count != 0) {
            PostUpdate(x, u);
        } else {
            u->next = x->free;
            x->free = u;
        }
    }
}

// The flag is kept on the stream even without a tile, so it still counts if the stream takes over
// the participant's tile later.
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

// The delays go straight to the tile's video item and are not stored, so the call has an effect
// only while the stream has a tile.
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
    // A placement request of 2 is left alone by the next step. Otherwise pinning gives 1, and
    // unpinning gives 0, except for the local camera, which stays at 1.
    t->pinned = flag;
    // The local camera keeps its placement in a view whether pinned or not.
    if (t->placementRequest != 2) t->placementRequest = flag || (t->kind == ZEL_CONFERENCETILES_KIND_CAMERA && !t->remote) ? 1 : 0;
    RefreshIcons(x, t);
    Request(x, true);
}

void *ZelConferenceTilesStreamGetUser(const ZelConferenceTilesStream *s) { return s->user; }

} // extern "C"

namespace zel::tiles {

// Copies a tile's state into a plain structure for the caller. It must run with x->lock held,
// because everything but the video item's own fields is read directly.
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
    // The colours, border, zoom and pan belong to the video item, which has its own mutex, so they
    // are read together under that one.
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
    // At most four meters are copied while meterCount gives the full number. With six meters the
    // count says 6 but only entries 0 to 3 are written, so a reader must stop at four.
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

} // namespace zel::tiles

extern "C" {

// Returns false and leaves the output untouched when the stream has no tile, as with a remote
// participant's second camera.
ZelBool ZelConferenceTilesStreamGetTile(const ZelConferenceTilesStream *s, ZelConferenceTilesTileState *out)
{
    ZelConferenceTiles *x = s->participant->tiles;
    Locked lock(&x->lock);
    const Tile *t = s->tile;
    if (t == nullptr) return false;
    Fill(x, t, out);
    return true;
}

// Reports the tile made with a remote participant. Local participants have none, so false is
// returned for them; their tiles are reached through their streams.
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

// While held, updates still join the queue but the thread is not woken for them. Ending the hold
// pays back one semaphore release per post, so three posts made during the hold give three
// wake-ups. Releases made before the hold are not taken back.
void ZelConferenceTilesHoldUpdates_(ZelConferenceTiles *x, ZelBool hold)
{
    Locked lock(&x->lock);
    x->held = hold;
    if (hold) return;
    for (; x->heldPosts != 0; --x->heldPosts) ZelSemaphoreRelease_(&x->semaphore);
}

// Counts updates from posting until the thread has finished with them, including held ones. It is
// atomic, so it can be polled without taking the lock.
ZelSizeT ZelConferenceTilesUpdatesInFlight_(const ZelConferenceTiles *x) { return x->inFlight.load(std::memory_order_acquire); }

} // extern "C"
