/*
 * Implements a renderer that arranges video streams as tiles in a platform window and draws them
 * with an OpenGL scene. Both public constructors hand a window-making callback to one shared
 * routine, which builds the locks, the window and the tile layout, and then the scene if the
 * window already has a surface. Window events later come back to the renderer, where they resize
 * it, pass input to the layout view, or build and destroy the scene while the layout lives on.
 * Window, scene and layout are reached through tables of function pointers, and a renderer keeps
 * the tile and surface tables it was built with. Since the scene can come and go, methods look at
 * it under the scene lock and must cope with there being none; a second lock guards the weak
 * reference to the room.
 */
#include "TesmoClient/TesmoLocalRenderer.h"

#include <cstring>

#include "Os/ZelAndroid.h"
#include "Os/ZelLog.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "TesmoClient/Internal/TesmoLocalRendererInternal.h"
#include "Ui/ZelOpenGlScene.h"
#include "Ui/ZelWindow.h"
#include "Utils/ZelListImpl.h"
#include "Utils/ZelMediaFormat.h"
#include "Utils/ZelVectorImpl.h"

namespace {

constexpr char kFile[] = "TesmoClient/TesmoLocalRenderer";

// Tells the generated vector and list code how to handle an element. A renderer handle is a shared
// pointer, so containers hold references to the same renderer rather than duplicates of it.
struct RendererTraits {
    using Type = TesmoLocalRenderer;
    static bool Copy(Type *slot, const Type *src) { return ZelSharedPtrConstructCopy(slot, src) != nullptr; }
    static bool Assign(Type *x, const Type *src) { return ZelSharedPtrAssign(x, src) != nullptr; }
    static void Destroy(Type *x) { ZelSharedPtrDestruct(x); }
};

// Reaches the implementation behind a handle. There is no null check here, so the handle passed to
// the public methods must hold a renderer.
TesmoLocalRendererImpl *R(const TesmoLocalRenderer *r) { return static_cast<TesmoLocalRendererImpl *>(r->object); }

// The user-interface library's window and scene behind the renderer's calls.
struct RealWindow {
    ZelWindow window;
    // The renderer's own handler and its argument. They are kept beside the window because the
    // library calls back with a typed window, while the surface table uses untyped pointers.
    void (*event)(void *, ZelInt32, const void *, void *);
    void *user;
};

// Adapts the library's callback to the table's signature. The user pointer registered with the
// window is the RealWindow, and the renderer's own argument is taken from inside it.
void RealWindowEvent(ZelWindow *window, ZelInt32 type, const void *data, void *user)
{
    auto *w = static_cast<RealWindow *>(user);
    w->event(window, type, data, w->user);
}

// Allocates the wrapper and fills in only the handler and its argument; the window member is still
// raw memory, which the caller must construct. Setting the handler first means that an event
// raised while the window is being constructed already finds it.
RealWindow *NewWindow(void (*event)(void *, ZelInt32, const void *, void *), void *user, ZelAllocator *allocator)
{
    auto *w = static_cast<RealWindow *>(ZelAllocatorAllocate(allocator, sizeof(RealWindow)));
    if (w != nullptr) {
        w->event = event;
        w->user = user;
    }
    return w;
}

// The entries are matched to the struct's members by position, so their order must follow the
// declaration of TesmoRendererSurfaceCalls_, and the headless table further down must keep the
// same order. None of the lambdas captures anything, which is what lets them convert to plain
// function pointers.
const TesmoRendererSurfaceCalls_ kRealSurface = {
    [](const char *title, const ZelScreen *screen, ZelInt32 width, ZelInt32 height, void (*event)(void *, ZelInt32, const void *, void *),
       void *user, ZelAllocator *allocator) -> void * {
        RealWindow *w = NewWindow(event, user, allocator);
        if (w == nullptr) return nullptr;
        if (ZelWindowConstructOnScreen(&w->window, title, screen, width, height, RealWindowEvent, w, allocator) == nullptr) {
            // The wrapper was allocated here and no window came to own it, so it is given back
            // before failure is reported.
            ZelAllocatorDeallocate(allocator, w, sizeof *w);
            return nullptr;
        }
        return w;
    },
    [](const void *viewId, const TesmoTilesRect_ *rect, void (*event)(void *, ZelInt32, const void *, void *), void *user,
       ZelAllocator *allocator) -> void * {
        RealWindow *w = NewWindow(event, user, allocator);
        if (w == nullptr) return nullptr;
        const ZelWindowRect place = {rect->left, rect->top, rect->right, rect->bottom};
        // The view id is a pointer to a jobject, not the jobject itself.
        if (ZelWindowConstructChild(&w->window, static_cast<const jobject *>(viewId), &place, 0, RealWindowEvent, w, allocator) ==
            nullptr) {
            ZelAllocatorDeallocate(allocator, w, sizeof *w);
            return nullptr;
        }
        return w;
    },
    [](void *window) {
        auto *w = static_cast<RealWindow *>(window);
        // Read before the destructor runs, because the allocator pointer is stored in the window
        // about to be destroyed but is still needed to free the wrapper.
        ZelAllocator *allocator = w->window.allocator;
        ZelWindowDestruct(&w->window);
        ZelAllocatorDeallocate(allocator, w, sizeof *w);
    },
    [](void *window) { ZelWindowShow(&static_cast<RealWindow *>(window)->window); },
    [](void *window, const TesmoTilesRect_ *rect) {
        const ZelWindowRect place = {rect->left, rect->top, rect->right, rect->bottom};
        ZelWindowSetPosition(&static_cast<RealWindow *>(window)->window, &place);
    },
    [](void *window) { return ZelWindowIsSurfaceAvailable(&static_cast<RealWindow *>(window)->window); },
    [](void *window) { return ZelWindowGetScaleFactor(&static_cast<RealWindow *>(window)->window); },
    [](void *window) {
        const ZelWindowRect &p = static_cast<RealWindow *>(window)->window.position;
        return TesmoTilesRect_{p.left, p.top, p.right, p.bottom};
    },
    [](void *window) { return static_cast<RealWindow *>(window)->window.viewId.view; },
    [](void *window) { return static_cast<RealWindow *>(window)->window.parentView; },
    [](const jobject *view, ZelInt32 width, ZelInt32 height, const TesmoSceneOptions_ *options, void *user,
       ZelAllocator *allocator) -> void * {
        auto *scene = static_cast<ZelOpenGlScene *>(ZelAllocatorAllocate(allocator, sizeof(ZelOpenGlScene)));
        if (scene == nullptr) return nullptr;
        ZelOpenGlSceneConfig config;
        // Copies as many bytes as the library's config holds, so the flags array in the options
        // must be at least that large.
        std::memcpy(config.flags, options->flags, sizeof config.flags);
        config.rateLimit = options->rate;
        if (ZelOpenGlSceneConstruct(scene, view, width, height, &config, nullptr, user, allocator) == nullptr) {
            ZelAllocatorDeallocate(allocator, scene, sizeof *scene);
            return nullptr;
        }
        return scene;
    },
    [](void *scene) {
        auto *s = static_cast<ZelOpenGlScene *>(scene);
        // As with the window, the allocator has to be fetched before the scene that stores it is
        // destroyed.
        ZelAllocator *allocator = s->allocator;
        ZelOpenGlSceneDestruct(s);
        ZelAllocatorDeallocate(allocator, s, sizeof *s);
    },
    [](void *scene) { ZelOpenGlSceneStart(static_cast<ZelOpenGlScene *>(scene)); },
    [](void *scene) { ZelOpenGlSceneStop(static_cast<ZelOpenGlScene *>(scene)); },
    [](void *scene, ZelInt32 width, ZelInt32 height) { ZelOpenGlSceneSetSize(static_cast<ZelOpenGlScene *>(scene), width, height); },
    [](void *scene, const void *view) {
        return ZelOpenGlSceneAddView(static_cast<ZelOpenGlScene *>(scene), static_cast<const ZelSceneView *>(view));
    },
    [](void *scene, const void *view) {
        ZelOpenGlSceneRemoveView(static_cast<ZelOpenGlScene *>(scene), static_cast<const ZelSceneView *>(view));
    },
    [](void *scene) { return ZelOpenGlSceneGetFramePeriod(static_cast<ZelOpenGlScene *>(scene)); },
    [](void *scene) { return static_cast<ZelUint32>(ZelOpenGlSceneGetFrameCount(static_cast<ZelOpenGlScene *>(scene))); },
    [](void *scene) { return static_cast<ZelUint32>(ZelOpenGlSceneGetPixelCount(static_cast<ZelOpenGlScene *>(scene))); },
    [](jobject view) -> jobject {
        if (view == nullptr) return nullptr;
        ZelAndroid holder;
        if (ZelAndroidConstruct(&holder) == nullptr) return nullptr;
        jobject global = nullptr;
        if (JNIEnv *env = ZelAndroidGetEnv(&holder)) {
            // A local JNI reference is valid only in the thread and native call that received it.
            // A global one can be kept in the renderer and used from other threads until it is
            // explicitly deleted.
            global = env->NewGlobalRef(view);
            ZelAndroidReleaseEnv(&holder);
        }
        ZelAndroidDestruct(&holder);
        return global;
    },
    [](jobject view) {
        if (view == nullptr) return;
        ZelAndroid holder;
        if (ZelAndroidConstruct(&holder) == nullptr) return;
        if (JNIEnv *env = ZelAndroidGetEnv(&holder)) {
            env->DeleteGlobalRef(view);
            ZelAndroidReleaseEnv(&holder);
        }
        ZelAndroidDestruct(&holder);
    },
    [](jobject a, jobject b, ZelBool *answered) -> ZelBool {
        *answered = false;
        // The answered flag is already false here and turns true only once the comparison has run.
        // A caller can thus tell two different views from a question that could not be asked
        // because no JNI environment was available.
        ZelAndroid holder;
        if (ZelAndroidConstruct(&holder) == nullptr) return false;
        ZelBool same = false;
        if (JNIEnv *env = ZelAndroidGetEnv(&holder)) {
            same = env->IsSameObject(a, b) == JNI_TRUE;
            *answered = true;
            ZelAndroidReleaseEnv(&holder);
        }
        ZelAndroidDestruct(&holder);
        return same;
    },
};

// The tables used for new work. They are atomic so that a setter can swap one while another thread
// reads it. The tile table may become null, which makes construction fail; the setters of the
// other two replace null with the built-in table.
std::atomic<const TesmoTilesCalls_ *> gTiles{TesmoLocalRendererConferenceTilesCalls_()};
std::atomic<const TesmoRendererSurfaceCalls_ *> gSurface{&kRealSurface};
std::atomic<const TesmoLocalRendererNeighbourCalls_ *> gNeighbours{TesmoLocalRendererRealNeighbourCalls_()};

// Sixteen bytes make 2 x 2 pixels at 4 bytes each, which has to agree with the RGBA format and the
// 2 by 2 size given when the fill image is constructed.
constexpr ZelUint8 kFillPixels[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

void CameraControl(void *sceneStream, ZelInt32 phase, double pan, double tilt, double zoom, void *renderer)
{
    TesmoLocalRendererImplControlCamera_(sceneStream, phase, pan, tilt, zoom, renderer);
}

bool NonEmpty(ZelUint32 w, ZelUint32 h) { return w != 0 && h != 0; }

// Runs when the object behind the handles is destroyed. It takes things down from the outside in:
// scene, layout view, layout, window, then the plain members.
void DestructRenderer(TesmoLocalRendererImpl *p)
{
    // A renderer whose construction failed has already undone its own steps, so there must be
    // nothing left to release a second time.
    if (!p->constructed) return;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoLocalRendererDestruct %s", ZelStringCStr(&p->name));
    if (p->scene != nullptr) {
        // The scene draws the layout's view, so the view is detached and the scene destroyed
        // before the layout releases that view below.
        p->surface->sceneRemoveView(p->scene, p->layoutView);
        p->surface->sceneDestruct(p->scene);
        p->scene = nullptr;
    }
    // The view reference goes whether or not a scene was ever built.
    if (p->viewReference != nullptr && p->surface->deleteGlobalRef != nullptr) p->surface->deleteGlobalRef(p->viewReference);
    p->viewReference = nullptr;
    p->tiles->releaseView(p->layout, p->layoutView);
    p->tiles->destruct(p->layout);
    p->surface->windowDestruct(p->window);
    ZelMutexDestruct(&p->lock);
    ZelVideoFrameDestruct(&p->fillImage);
    // The map holds bare pointers, so destroying it would not free the participant records. Each
    // record is returned to the allocator first, with the size of the type it was allocated as.
    for (auto it = ZelUnordered_ZelString__ZelVoidPtrBegin(&p->participants);
         it.node != ZelUnordered_ZelString__ZelVoidPtrEnd(&p->participants).node; it = ZelUnordered_ZelString__ZelVoidPtrIteratorNext(&it)) {
        ZelAllocatorDeallocate(p->allocator, ZelUnordered_ZelString__ZelVoidPtrIteratorContentOf(&it)->second,
                               sizeof(TesmoLocalRendererParticipantImpl));
    }
    ZelUnordered_ZelString__ZelVoidPtrDestruct(&p->participants);
    ZelWeakPtrRelease(&p->room, "TesmoLocalRendererImplDestruct");
    ZelMutexDestruct(&p->roomLock);
    ZelMutexDestruct(&p->sceneLock);
    tesmo::WeakSelfRelease(&p->self, "TesmoLocalRendererImplDestruct");
    ZelStringDestruct(&p->id);
    ZelStringDestruct(&p->name);
    // Cleared last, so that a repeated call returns at the first test.
    p->constructed = 0;
}

// Builds the scene over the window's view when none exists; false when one exists or it fails.
bool ConstructScene(TesmoLocalRendererImpl *p, const TesmoTilesRect_ &rect)
{
    // Building happens under the scene lock, so two callers cannot both find no scene and each
    // make one. The mutex is recursive, so a thread that already holds it may enter again.
    tesmo::Locked lock(&p->sceneLock);
    if (p->scene != nullptr) return false;
    // The last number is the frame rate limit passed to the scene; TesmoLocalRendererGetStats
    // reports the same 30, so the two must be changed together.
    const TesmoSceneOptions_ options = {{1, 1, 1, 0}, 30};
    p->scene = p->surface->sceneConstruct(&p->viewReference, rect.right - rect.left, rect.bottom - rect.top, &options, p,
                                          p->allocator);
    if (p->scene == nullptr) return false;
    p->surface->sceneAddView(p->scene, p->layoutView);
    p->tiles->viewSetBounds(p->layoutView, &rect, 0, 1);
    // A scene with no area is built but left stopped. For example, a rectangle of 640 by 0 does
    // not start it; Resize does so when the size goes from empty to non-empty.
    if (rect.right - rect.left != 0 && rect.bottom - rect.top != 0) p->surface->sceneStart(p->scene);
    return true;
}

// Brings the scene, the layout view and the stored size into line with a new size. Without a scene
// only the size is stored.
void Resize(TesmoLocalRendererImpl *p, ZelUint32 width, ZelUint32 height, ZelUint8 flag)
{
    tesmo::Locked lock(&p->sceneLock);
    if (p->scene != nullptr) {
        p->surface->sceneSetSize(p->scene, static_cast<ZelInt32>(width), static_cast<ZelInt32>(height));
        const TesmoTilesRect_ bounds = {0, 0, static_cast<ZelInt32>(width), static_cast<ZelInt32>(height)};
        p->tiles->viewSetBounds(p->layoutView, &bounds, 0, flag);
        // The old size must be read before it is overwritten below, since only a change between
        // empty and non-empty starts or stops the scene. Going from 640x0 to 640x360 starts it,
        // 640x360 to 0x0 stops it, and 640x360 to 1280x720 leaves it running.
        const bool was = NonEmpty(p->width, p->height), now = NonEmpty(width, height);
        if (was && !now) p->surface->sceneStop(p->scene);
        if (!was && now) p->surface->sceneStart(p->scene);
    }
    p->width = width;
    p->height = height;
}

// The steps both constructors share once the window exists.
bool ConstructFromWindow(TesmoLocalRendererImpl *p, const TesmoTilesRect_ &rect)
{
    // The id and the name both begin as the object's address in text form, which gives live
    // renderers different defaults. The caller may later replace the id with
    // TesmoLocalRendererSetId.
    ZelString text;
    if (ZelStringConstructFormatted(&text, p->allocator, "%p", static_cast<void *>(p)) == nullptr) return false;
    // Counts the finished steps so that undo releases exactly those, newest first. If the fill
    // image fails, built is 4: the map, the lock, the name and the id are destroyed, while the
    // layout and the image are left alone. A new step needs its own number here and its own line
    // in undo, in the matching place.
    int built = 0;
    const auto undo = [&]() {
        if (built >= 6) p->tiles->destruct(p->layout);
        if (built >= 5) ZelVideoFrameDestruct(&p->fillImage);
        if (built >= 4) ZelUnordered_ZelString__ZelVoidPtrDestruct(&p->participants);
        if (built >= 3) ZelMutexDestruct(&p->lock);
        if (built >= 2) ZelStringDestruct(&p->name);
        if (built >= 1) ZelStringDestruct(&p->id);
        ZelStringDestruct(&text);
        // Leaves no pointer to a destroyed layout behind. The window is not touched here, because
        // it belongs to the caller, which destroys it on failure.
        p->layout = nullptr;
        return false;
    };
    if (ZelStringConstructCopy(&p->id, &text) == nullptr) return undo();
    built = 1;
    if (ZelStringConstructCopy(&p->name, &text) == nullptr) return undo();
    built = 2;
    if (ZelMutexConstruct(&p->lock, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return undo();
    built = 3;
    if (ZelUnordered_ZelString__ZelVoidPtrConstruct(&p->participants, ZelStringHash, 2, p->allocator, p->allocator) == nullptr) {
        return undo();
    }
    built = 4;
    ZelMediaFormat rgba;
    ZelMediaFormatConstructFromString(&rgba, "RGBA");
    if (ZelVideoFrameConstructWithFormat(&p->fillImage, &rgba, 2, 2, kFillPixels, sizeof kFillPixels, nullptr, p->allocator) ==
        nullptr) {
        return undo();
    }
    built = 5;
    p->layout = p->tiles->construct(16, 9, 25, 1, 0, 1, 0, 0.8, p, p->allocator);
    if (p->layout == nullptr) return undo();
    built = 6;
    // The view belongs to the layout, so undo needs no separate step for it when this returns
    // null.
    p->layoutView = p->tiles->getView(p->layout);
    if (p->layoutView == nullptr) return undo();
    // Past this point nothing makes construction fail, which is why the text can go and the
    // remaining calls need no undo.
    ZelStringDestruct(&text);
    p->tiles->setTileCountOption(p->layout, 0);
    p->tiles->setCallbacks(p->layout, TesmoLocalRendererImplProcessStreamChange, CameraControl);
    p->tiles->viewSetBounds(p->layoutView, &rect, 0, 1);
    // The table may leave this entry null. When it is present, the renderer keeps its own global
    // reference to the window's view, which ConstructScene later hands to the scene.
    if (p->surface->newGlobalRef != nullptr) {
        jobject view = p->surface->newGlobalRef(p->surface->windowGetView(p->window));
        if (view != nullptr) {
            // The old reference is dropped only after the new one exists, so a failed request
            // leaves the stored value as it was.
            if (p->viewReference != nullptr) p->surface->deleteGlobalRef(p->viewReference);
            p->viewReference = view;
        }
    }
    p->tiles->viewSetScale(p->layoutView, p->surface->windowGetScale(p->window));
    p->width = static_cast<ZelUint32>(rect.right - rect.left);
    p->height = static_cast<ZelUint32>(rect.bottom - rect.top);
    p->tiles->setShareTileOption(p->layout, true);
    p->tiles->showAudioMeters(p->layout, true);
    p->tiles->setLabelMode(p->layout, 0);
    p->tiles->setFillImage(p->layout, &p->fillImage);
    p->tiles->setFirstStateFlag(p->layout, false);
    p->tiles->setSecondStateFlag(p->layout, false);
    // Opens the gate for window events, which are ignored until now, and makes the destructor
    // responsible for everything built. It must therefore come after the layout and its view are
    // complete.
    p->constructed = 1;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoLocalRendererConstruct");
    // A missing surface is normal here: the scene is then built when window event 14 arrives. A
    // scene that fails to build is only logged, and the renderer still counts as constructed.
    if (p->surface->windowHasSurface(p->window) && !ConstructScene(p, rect)) {
        ZEL_LOG_ERROR(tesmoClientLogCategory, kFile, "TesmoLocalRendererConstruct Failed to construct Scene");
    }
    return true;
}

// The window of a renderer made where no Java VM is attached to the library: the platform's
// windows are views of the application's Java side, so there is no screen to draw on. The window
// has the asked size and never a drawing surface: the renderer keeps its layout and its streams
// (the sources it shows are asked for and their frames reach its tiles) and builds no scene.
struct HeadlessWindow {
    ZelAllocator *allocator;
    TesmoTilesRect_ rect;
};

// Follows the entry order of the real table. It reports no surface, so ConstructFromWindow never
// asks for a scene, and the scene entries are harmless stubs that fill their places.
const TesmoRendererSurfaceCalls_ kHeadlessSurface = {
    [](const char *, const ZelScreen *, ZelInt32 width, ZelInt32 height, void (*)(void *, ZelInt32, const void *, void *), void *,
       ZelAllocator *allocator) -> void * {
        auto *w = static_cast<HeadlessWindow *>(ZelAllocatorAllocate(allocator, sizeof(HeadlessWindow)));
        // The rectangle starts at the origin, so an asked size of 640 by 360 is reported back as
        // {0, 0, 640, 360}.
        if (w != nullptr) *w = {allocator, {0, 0, width, height}};
        return w;
    },
    [](const void *, const TesmoTilesRect_ *, void (*)(void *, ZelInt32, const void *, void *), void *, ZelAllocator *) -> void * {
        // A child window needs a parent view from the Java side, so there is no headless form of
        // it.
        return nullptr;
    },
    [](void *window) {
        auto *w = static_cast<HeadlessWindow *>(window);
        ZelAllocatorDeallocate(w->allocator, w, sizeof *w);
    },
    [](void *) {},
    [](void *window, const TesmoTilesRect_ *rect) { static_cast<HeadlessWindow *>(window)->rect = *rect; },
    [](void *) -> ZelBool { return false; },
    [](void *) { return 1.0f; },
    [](void *window) { return static_cast<HeadlessWindow *>(window)->rect; },
    [](void *) -> jobject { return nullptr; },
    [](void *) -> jobject { return nullptr; },
    [](const jobject *, ZelInt32, ZelInt32, const TesmoSceneOptions_ *, void *, ZelAllocator *) -> void * { return nullptr; },
    [](void *) {},
    [](void *) {},
    [](void *) {},
    [](void *, ZelInt32, ZelInt32) {},
    [](void *, const void *) -> ZelBool { return false; },
    [](void *, const void *) {},
    [](void *) -> ZelInt64 { return 0; },
    [](void *) -> ZelUint32 { return 0; },
    [](void *) -> ZelUint32 { return 0; },
    [](jobject) -> jobject { return nullptr; },
    [](jobject) {},
    [](jobject, jobject, ZelBool *answered) -> ZelBool {
        *answered = false;
        // With answered left false, TesmoLocalRendererCheckIfViewId returns false for every view
        // id on a headless renderer.
        return false;
    },
};

// The construction shared by both public constructors. The callback makes the window through the
// renderer's surface table and fills in the rectangle the layout starts with; it returns null on
// failure. Each failing step releases what came before it in reverse order.
template <class MakeWindow>
TesmoLocalRenderer *Construct(TesmoLocalRenderer *renderer, ZelAllocator *allocator, bool headlessWhenNoVm, MakeWindow &&makeWindow)
{
    // Loaded once, so the table that was checked for null is the very one the renderer keeps for
    // life, even if another is installed meanwhile.
    const TesmoTilesCalls_ *tiles = gTiles.load();
    if (tiles == nullptr) {
        ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "TesmoLocalRendererConstruct no tile layout");
        // The caller's handle is made empty before null is returned, so it never holds
        // indeterminate contents.
        ZelSharedPtrConstructEmpty(renderer);
        return nullptr;
    }
    return tesmo::ConstructObject<TesmoLocalRendererImpl, DestructRenderer>(
        renderer, allocator, [&](TesmoLocalRendererImpl *p, const ZelSharedPtr *h) {
            // Must come before the window is made, because the window event handler locks this
            // weak reference before it does anything else.
            tesmo::MakeWeakSelf(&p->self, h);
            p->allocator = h->allocator;
            p->tiles = tiles;
            // Copied into the renderer so that a window and a scene are destroyed through the same
            // table that made them.
            p->surface = gSurface.load();
            // Without a Java VM the platform's windows cannot be made: a top-level renderer takes
            // the headless window instead, and says so. A program with no Java side (a C program,
            // a server) is made this way on purpose: a working renderer, not a fault, so INFO.
            if (headlessWhenNoVm && p->surface == &kRealSurface && ZelAndroidGetJavaVm() == nullptr) {
                p->surface = &kHeadlessSurface;
                ZEL_LOG_INFO(tesmoClientLogCategory, kFile,
                                "TesmoLocalRendererConstruct no Java VM is attached to the library: the renderer shows its streams on no screen");
            }
            ZelSharedPtrConstructEmpty(&p->room);
            if (ZelMutexConstruct(&p->roomLock, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) {
                tesmo::WeakSelfRelease(&p->self, "TesmoLocalRendererConstruct");
                return false;
            }
            if (ZelMutexConstruct(&p->sceneLock, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) {
                ZelMutexDestruct(&p->roomLock);
                tesmo::WeakSelfRelease(&p->self, "TesmoLocalRendererConstruct");
                return false;
            }
            // Starts as all zeros, so the rectangle is defined even when the callback fails before
            // filling it in.
            TesmoTilesRect_ rect{};
            p->window = makeWindow(p, &rect);
            if (p->window == nullptr) {
                // The platform's windows are views of the application's Java side: without a
                // Java VM attached to the library no window, and so no renderer, can be made.
                if (ZelAndroidGetJavaVm() == nullptr)
                    ZEL_LOG_WARNING(tesmoClientLogCategory, kFile,
                                    "TesmoLocalRendererConstruct Failed to construct window: no Java VM is attached to the library");
                else
                    ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "TesmoLocalRendererConstruct Failed to construct window");
            }
            if (p->window == nullptr || !ConstructFromWindow(p, rect)) {
                // ConstructFromWindow has already undone its own steps, so only the window, the
                // two locks and the weak self-reference remain, released in reverse order.
                if (p->window != nullptr) p->surface->windowDestruct(p->window);
                ZelMutexDestruct(&p->sceneLock);
                ZelMutexDestruct(&p->roomLock);
                tesmo::WeakSelfRelease(&p->self, "TesmoLocalRendererConstruct");
                return false;
            }
            // Shown only once the layout, its callbacks and the constructed flag are in place, so
            // events caused by showing the window can be handled.
            p->surface->windowShow(p->window);
            return true;
        });
}

} // namespace

ZEL_VECTOR_DEFINE(TesmoLocalRenderer, RendererTraits, "TesmoClient/TesmoLocalRenderer")

extern "C" {
ZEL_LIST_DEFINE(TesmoLocalRenderer, RendererTraits, "TesmoClient/TesmoLocalRenderer")
}

extern "C" {

// Null is stored as it is and makes later constructions fail with an empty handle. Renderers that
// already exist keep the table they were built with.
void TesmoLocalRendererSetTilesCalls_(const TesmoTilesCalls_ *calls) { gTiles.store(calls); }
// Null brings back the real table. As with the tiles, a change affects only renderers constructed
// afterwards.
void TesmoLocalRendererSetSurfaceCalls_(const TesmoRendererSurfaceCalls_ *calls) { gSurface.store(calls != nullptr ? calls : &kRealSurface); }
void TesmoLocalRendererSetNeighbourCalls_(const TesmoLocalRendererNeighbourCalls_ *calls)
{
    gNeighbours.store(calls != nullptr ? calls : TesmoLocalRendererRealNeighbourCalls_());
}
const TesmoTilesCalls_ *TesmoLocalRendererTilesCalls_(void) { return gTiles.load(); }
// Returns the real window and scene table whatever is currently installed, unlike the two
// neighbouring getters, which return the current tables.
const TesmoRendererSurfaceCalls_ *TesmoLocalRendererUiSurfaceCalls_(void) { return &kRealSurface; }
const TesmoLocalRendererNeighbourCalls_ *TesmoLocalRendererNeighbourCallsNow_(void) { return gNeighbours.load(); }

// Receives the window's events for a renderer whose raw pointer was registered at construction. It
// first turns the weak self-reference into a strong one; if the renderer is already going, the
// event is dropped.
void TesmoLocalRendererWindowEvent_(void *window, ZelInt32 type, const void *data, void *renderer)
{
    (void)window;
    auto *p = static_cast<TesmoLocalRendererImpl *>(renderer);
    ZelSharedPtr strong;
    // Held for the event, so that the renderer cannot go while it is handled.
    if (!tesmo::WeakSelfLock(&p->self, &strong)) return;
    if (p->constructed) {
        switch (type) {
        case 0: {
            // The size is read from the window, not from the event. The event's data holds at most
            // one flag byte, which is passed on to the layout view; a null pointer counts as 0.
            const TesmoTilesRect_ r = p->surface->windowGetRect(p->window);
            const ZelUint8 flag = data != nullptr ? *static_cast<const ZelUint8 *>(data) : 0;
            Resize(p, static_cast<ZelUint32>(r.right - r.left), static_cast<ZelUint32>(r.bottom - r.top), flag);
            break;
        }
        case 4:
        case 5:
        case 6:
            p->tiles->viewInput(p->layoutView, type, data);
            break;
        case 7:
        case 8:
        case 9:
        case 10:
            p->tiles->viewPointerEvent(p->layoutView, type, data);
            break;
        case 11:
            p->tiles->viewTouchEvent(p->layoutView, data);
            break;
        case 14:
            ConstructScene(p, p->surface->windowGetRect(p->window)); // nothing when one exists
            break;
        case 15: {
            tesmo::Locked lock(&p->sceneLock);
            if (p->scene != nullptr) {
                // Takes the scene down in order: stop drawing, detach the layout view, then
                // destroy. The layout, its view and the stored size stay, so event 14 can build a
                // new scene over the same tiles.
                p->surface->sceneStop(p->scene);
                p->surface->sceneRemoveView(p->scene, p->layoutView);
                p->surface->sceneDestruct(p->scene);
                p->scene = nullptr;
            }
            break;
        }
        case 16:
            if (data != nullptr) {
                float scale;
                // The data pointer is untyped, so the bytes are copied out instead of being read
                // through a float pointer, which would rely on their alignment.
                std::memcpy(&scale, data, sizeof scale);
                p->tiles->viewSetScale(p->layoutView, scale);
            }
            break;
        default:
            break;
        }
    }
    // This may be the last reference, in which case the renderer is destroyed here. Nothing after
    // this line may use p.
    ZelSharedPtrDestruct(&strong);
}

// Makes a renderer with its own top-level window. Passing true allows the headless window when the
// real table is in use and there is no Java VM.
TesmoLocalRenderer *TesmoLocalRendererConstruct(TesmoLocalRenderer *renderer, const TesmoLocalMonitor *monitor, ZelUint32 width,
                                                ZelUint32 height, ZelAllocator *allocator)
{
    return Construct(renderer, allocator, true, [&](TesmoLocalRendererImpl *p, TesmoTilesRect_ *rect) -> void * {
        const TesmoLocalRendererNeighbourCalls_ *n = gNeighbours.load();
        // With no monitor given, or no way to look up its screen, a null screen is passed on to
        // the window constructor.
        const ZelScreen *screen = monitor != nullptr && n->monitorGetScreen != nullptr ? n->monitorGetScreen(monitor) : nullptr;
        void *window = p->surface->windowConstructOnScreen("Tesmo", screen, static_cast<ZelInt32>(width), static_cast<ZelInt32>(height),
                                                           TesmoLocalRendererWindowEvent_, p, p->allocator);
        // The layout takes the rectangle the window reports, which need not be the size that was
        // asked for.
        if (window != nullptr) *rect = p->surface->windowGetRect(window);
        return window;
    });
}

// Makes a renderer inside an existing view. It passes false for the headless choice, so without a
// Java VM the real table stays in use. The rectangle holds edges, not sizes: x 10, y 20, width
// 640, height 360 become {10, 20, 650, 380}.
TesmoLocalRenderer *TesmoLocalRendererConstructFromViewId(TesmoLocalRenderer *renderer, const void *viewId, ZelInt32 x, ZelInt32 y,
                                                          ZelUint32 width, ZelUint32 height, ZelAllocator *allocator)
{
    return Construct(renderer, allocator, false, [&](TesmoLocalRendererImpl *p, TesmoTilesRect_ *rect) -> void * {
        *rect = {x, y, x + static_cast<ZelInt32>(width), y + static_cast<ZelInt32>(height)};
        return p->surface->windowConstructInView(viewId, rect, TesmoLocalRendererWindowEvent_, p, p->allocator);
    });
}

// The pointer leads into the renderer itself, so it may be used only while the renderer lives, and
// TesmoLocalRendererSetId changes the text behind it.
const ZelString *TesmoLocalRendererGetId(const TesmoLocalRenderer *renderer) { return &R(renderer)->id; }
void TesmoLocalRendererSetId(const TesmoLocalRenderer *renderer, const ZelString *id)
{
    // A null id is ignored and the present one stays.
    if (id != nullptr) ZelStringAssign(&R(renderer)->id, id);
}
const ZelString *TesmoLocalRendererGetName(const TesmoLocalRenderer *renderer) { return &R(renderer)->name; }
void TesmoLocalRendererSetUserData(const TesmoLocalRenderer *renderer, void *userData) { R(renderer)->userData = userData; }
void *TesmoLocalRendererGetUserData(const TesmoLocalRenderer *renderer) { return R(renderer)->userData; }
// Gives out the renderer's own weak self-reference, not a new one, so the caller must not release
// it.
const ZelSharedPtr *TesmoLocalRendererGetWeakReference(const TesmoLocalRenderer *renderer) { return &R(renderer)->self.core; }
void TesmoLocalRendererSetAdvancedSelected(const TesmoLocalRenderer *renderer, ZelBool selected)
{
    R(renderer)->advancedSelected = selected ? 1 : 0;
}
ZelBool TesmoLocalRendererIsPaused(const TesmoLocalRenderer *renderer) { return R(renderer)->paused != 0; }

void TesmoLocalRendererPause(const TesmoLocalRenderer *renderer)
{
    TesmoLocalRendererImpl *p = R(renderer);
    tesmo::Locked lock(&p->sceneLock);
    // Only the drawing stops. The layout and its streams are untouched, and
    // TesmoLocalRendererResume starts the same scene again.
    if (p->scene != nullptr) p->surface->sceneStop(p->scene);
}

void TesmoLocalRendererResume(const TesmoLocalRenderer *renderer)
{
    TesmoLocalRendererImpl *p = R(renderer);
    tesmo::Locked lock(&p->sceneLock);
    if (p->scene != nullptr) p->surface->sceneStart(p->scene);
}

void TesmoLocalRendererDisable(const TesmoLocalRenderer *renderer)
{
    TesmoLocalRendererImpl *p = R(renderer);
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoLocalRendererDisable %s", ZelStringCStr(&p->name));
    tesmo::Locked lock(&p->sceneLock);
    if (p->scene != nullptr) p->surface->sceneStop(p->scene);
}

ZelBool TesmoLocalRendererSetPosition(const TesmoLocalRenderer *renderer, ZelInt32 x, ZelInt32 y, ZelUint32 width, ZelUint32 height)
{
    TesmoLocalRendererImpl *p = R(renderer);
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoLocalRendererSetPosition %s x:%d y:%d width:%u height:%u", ZelStringCStr(&p->name),
                 x, y, width, height);
    if (p->window != nullptr) {
        const TesmoTilesRect_ rect = {x, y, x + static_cast<ZelInt32>(width), y + static_cast<ZelInt32>(height)};
        p->surface->windowSetPosition(p->window, &rect);
    }
    // Applies the new size at once instead of waiting for the window's own event. If that event
    // follows with the same size, Resize neither starts nor stops the scene again.
    Resize(p, width, height, 1);
    return true;
}

ZelBool TesmoLocalRendererSetMaxStreams(const TesmoLocalRenderer *renderer, ZelUint32 count)
{
    TesmoLocalRendererImpl *p = R(renderer);
    if (p->layout == nullptr || p->layoutView == nullptr) return false;
    p->tiles->viewSetMaxStreams(p->layoutView, count);
    return true;
}

void TesmoLocalRendererSetMaxVideoSources(const TesmoLocalRenderer *renderer, ZelUint32 count)
{
    TesmoLocalRendererImpl *p = R(renderer);
    if (p->layout != nullptr) p->tiles->setMaxVideoSources(p->layout, count);
}

ZelBool TesmoLocalRendererCheckIfViewId(const TesmoLocalRenderer *renderer, const void *viewId)
{
    TesmoLocalRendererImpl *p = R(renderer);
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoLocalRendererCheckIfViewId %s", ZelStringCStr(&p->name));
    // Without a window or a comparison function there is nothing to ask, so the answer is false.
    if (p->window == nullptr || p->surface->isSameObject == nullptr) return false;
    const jobject other = viewId != nullptr ? *static_cast<const jobject *>(viewId) : nullptr;
    ZelBool answered = false;
    // JNI treats two null references as the same object, so a null view id matches a window whose
    // parent view is null, provided that the comparison could be made.
    const ZelBool same = p->surface->isSameObject(p->surface->windowGetParentView(p->window), other, &answered);
    return answered && same;
}

ZelBool TesmoLocalRendererShowDebugInfo(const TesmoLocalRenderer *renderer, ZelBool show)
{
    TesmoLocalRendererImpl *p = R(renderer);
    if (p->layout != nullptr) {
        p->tiles->showDebugInfo(p->layout, show);
        p->tiles->showDebugStatistics(p->layout, show);
    }
    return true;
}

ZelBool TesmoLocalRendererShowLabel(const TesmoLocalRenderer *renderer, ZelBool show)
{
    TesmoLocalRendererImpl *p = R(renderer);
    if (p->layout != nullptr) p->tiles->showLabels(p->layout, show);
    return true;
}

ZelBool TesmoLocalRendererShowAudioMeters(const TesmoLocalRenderer *renderer, ZelBool show)
{
    TesmoLocalRendererImpl *p = R(renderer);
    if (p->layout != nullptr) p->tiles->showAudioMeters(p->layout, show);
    return true;
}

ZelBool TesmoLocalRendererSetAnimationSpeed(const TesmoLocalRenderer *renderer, ZelUint32 speed)
{
    TesmoLocalRendererImpl *p = R(renderer);
    // The factor applies to this layout's own base durations, so repeated calls never compound.
    if (p->layout != nullptr) p->tiles->scaleAnimations(p->layout, static_cast<double>(speed % 100) * 0.01);
    return true;
}

ZelBool TesmoLocalRendererSetBackgroundColor(const TesmoLocalRenderer *renderer, ZelUint8 red, ZelUint8 green, ZelUint8 blue)
{
    TesmoLocalRendererImpl *p = R(renderer);
    const ZelUint8 rgb[3] = {red, green, blue};
    if (p->layout != nullptr) p->tiles->setBackgroundColor(p->layout, rgb);
    return true;
}

ZelBool TesmoLocalRendererSetCameraTileOption(const TesmoLocalRenderer *renderer, ZelBool option)
{
    TesmoLocalRendererImpl *p = R(renderer);
    // The layout's option runs the other way round from the argument: true is sent as 0 and false
    // as 1.
    if (p->layout != nullptr) p->tiles->setCameraTileOption(p->layout, option ? 0 : 1);
    return true;
}

ZelBool TesmoLocalRendererSetTileImage(const TesmoLocalRenderer *renderer, const ZelVideoFrame *image)
{
    TesmoLocalRendererImpl *p = R(renderer);
    if (p->layout == nullptr) return false;
    p->tiles->setTileImage(p->layout, image);
    return true;
}

ZelBool TesmoLocalRendererGetStats(const TesmoLocalRenderer *renderer, TesmoLocalRendererStats *stats)
{
    TesmoLocalRendererImpl *p = R(renderer);
    // The strings are assigned, not constructed, so the caller must pass a stats object whose name
    // and id are already valid strings.
    ZelStringAssign(&stats->name, &p->name);
    ZelStringAssign(&stats->id, &p->id);
    // Held while the size and the scene are read, so the figures belong together and the scene
    // cannot be destroyed between the null check and the calls.
    tesmo::Locked lock(&p->sceneLock);
    stats->width = p->width;
    stats->height = p->height;
    stats->frameIntervalSet = 30;
    // Without a scene these three fields are not written and keep whatever the caller had in them.
    if (p->scene != nullptr) {
        stats->frameIntervalMeasured = static_cast<ZelUint64>(p->surface->sceneFrameInterval(p->scene));
        stats->totalFrames = p->surface->sceneTotalFrames(p->scene);
        stats->totalPixels = p->surface->sceneTotalPixels(p->scene);
    }
    stats->format = TESMO_MEDIAFORMAT_NULL;
    return true;
}

// This kind of renderer refuses every such request: it logs a warning and returns false, whatever
// the arguments are.
ZelBool TesmoLocalRendererSetDynamicGenerationPosition(const TesmoLocalRenderer *renderer, ZelUint32, ZelInt32, ZelInt32, ZelUint32,
                                                       ZelUint32, ZelInt64)
{
    ZEL_LOG_WARNING(tesmoClientLogCategory, kFile,
                    "TesmoLocalRendererSetDynamicGenerationPosition %s unable to set position on a non-virtual renderer",
                    ZelStringCStr(&R(renderer)->name));
    return false;
}

ZelBool TesmoLocalRendererSetRoom_(const TesmoLocalRenderer *renderer, const ZelSharedPtr *room)
{
    TesmoLocalRendererImpl *p = R(renderer);
    tesmo::Locked lock(&p->roomLock);
    // The old weak reference is released and the slot emptied before the new one is made. A null
    // room therefore just detaches the renderer, and TesmoLocalRendererLockRoom_ then finds no
    // object.
    ZelWeakPtrRelease(&p->room, "TesmoLocalRendererSetRoom_");
    ZelSharedPtrConstructEmpty(&p->room);
    if (room != nullptr) ZelWeakPtrConstructFromShared(&p->room, room);
    return true;
}

ZelBool TesmoLocalRendererHasScene_(const TesmoLocalRenderer *renderer)
{
    TesmoLocalRendererImpl *p = R(renderer);
    tesmo::Locked lock(&p->sceneLock);
    // The answer describes this moment only; once the lock is released, a window event may build
    // or destroy the scene.
    return p->scene != nullptr;
}

void TesmoLocalRendererLoudestParticipantChanged(const TesmoLocalRenderer *, const TesmoParticipant *, ZelBool)
{
    // A renderer drawn by its layout follows the conference's own choice of speaker.
}

} // extern "C"

// The room, promoted for one call; false when there is none or it went.
bool TesmoLocalRendererLockRoom_(TesmoLocalRendererImpl *p, ZelSharedPtr *room)
{
    tesmo::Locked lock(&p->roomLock);
    // The output is made empty first, so it is a valid handle even when false is returned. On
    // success it holds a strong reference, which keeps the room alive until the caller destroys
    // the handle.
    ZelSharedPtrConstructEmpty(room);
    return p->room.object != nullptr && ZelWeakPtrLock(&p->room, room) != nullptr;
}
