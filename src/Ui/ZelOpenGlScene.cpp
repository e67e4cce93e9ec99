/*
 * Draws a list of shared views over and over with OpenGL ES 2.0 and turns touches into rays
 * through a view's items. Owner threads edit the scene and its views, while SceneThread holds the
 * context and runs ZelSceneRender_ until the state leaves Running. Each pass copies the view list
 * under the scene's mutex, draws the copies without it, updates the counters, waits for the frame
 * interval, swaps and, if asked, captures. Pixel rectangles and touches have a top-left origin, so
 * both DrawView and ZelSceneViewHitTest flip the vertical axis. Start and Stop pair up around one
 * thread, and a stopped scene can be started again.
 */
#include "Ui/ZelOpenGlScene.h"

#include <GLES2/gl2.h>

#include <climits>
#include <cstring>

#include "Os/ZelAndroid.h"
#include "Os/ZelLog.h"
#include "Ui/ZelUi.h"
#include "Utils/ZelVectorImpl.h"

namespace {

constexpr const char *kFile = "Ui/ZelScene";
// One nanosecond over three seconds: the comparison is >=, so exactly 3 s do not yet cause a
// report.
constexpr ZelTime kReportWindow = 3000000001;

// Element rules of the view vector: a stored view is another shared handle, so a list keeps its
// views alive. Two handles are equal when they share one object, not when their settings match.
struct ViewTraits {
    using Type = ZelSceneView;
    static bool Copy(ZelSceneView *slot, const ZelSceneView *src) { return ZelSharedPtrConstructCopy(slot, src) != nullptr; }
    static bool Assign(ZelSceneView *x, const ZelSceneView *src) { return ZelSharedPtrAssign(x, src) != nullptr; }
    static void Destroy(ZelSceneView *x) { ZelSharedPtrDestruct(x); }
    static bool Equal(const ZelSceneView *a, const ZelSceneView *b) { return a->object == b->object; }
};

ZelSceneViewImpl *ViewImpl(const ZelSceneView *v) { return static_cast<ZelSceneViewImpl *>(ZelSharedPtrGet(v)); }

// The deleter of the shared handle, also called directly when making that handle fails. It expects
// the group and the mutex to be constructed already, and frees the memory last because both live
// in it.
void DeleteView(void *object, ZelAllocator *allocator)
{
    auto *v = static_cast<ZelSceneViewImpl *>(object);
    ZelSceneGroupDestruct(&v->root);
    ZelMutexDestruct(&v->mutex);
    ZelAllocatorDeallocate(allocator, v, sizeof *v);
}

// The JNI environment belongs to a thread, so it is fetched anew here instead of being kept from
// TakeSurface; the scene may be destroyed on another thread than the one that made it.
void ReleaseSurface(jobject surface)
{
    if (surface == nullptr) return;
    ZelAndroid a;
    if (ZelAndroidConstruct(&a) == nullptr) return;
    JNIEnv *env = ZelAndroidGetEnv(&a);
    if (env != nullptr) env->DeleteGlobalRef(surface);
    ZelAndroidReleaseEnv(&a);
    ZelAndroidDestruct(&a);
}

// A JNI local reference ends with its native call and is valid on its own thread only, so the
// scene needs a global one. NULL means that no environment or no reference could be had.
jobject TakeSurface(jobject surface)
{
    ZelAndroid a;
    if (ZelAndroidConstruct(&a) == nullptr) return nullptr;
    JNIEnv *env = ZelAndroidGetEnv(&a);
    jobject global = env != nullptr ? env->NewGlobalRef(surface) : nullptr;
    ZelAndroidReleaseEnv(&a);
    ZelAndroidDestruct(&a);
    return global;
}

// The surface height is the one read under the scene's mutex for this pass.
void DrawView(ZelOpenGlScene *x, ZelSceneView *view, ZelInt32 surfaceHeight)
{
    ZelSceneViewImpl *v = ViewImpl(view);
    // Called before any field is read and without the view's mutex, so a rectangle or colour set
    // by the callback counts in this same pass. It runs for hidden and empty views too.
    if (v->beforeDraw != nullptr) v->beforeDraw(view, x->frameCounter, v->userData);
    ZelMutexLock(&v->mutex);
    const ZelInt32 w = v->rect.right - v->rect.left, h = v->rect.bottom - v->rect.top;
    if (v->visible == 0 || w <= 0 || h <= 0) {
        ZelMutexUnlock(&v->mutex);
        return;
    }
    const double s = 1.0; // the display density factor of this platform
    // OpenGL counts rows from the bottom. On a surface 100 high, a view from top 10 to bottom 30
    // gets its lower edge at 100 - 30 = 70 and a height of 20.
    const auto left = static_cast<GLint>(v->rect.left * s), bottom = static_cast<GLint>((surfaceHeight - v->rect.bottom) * s);
    glViewport(left, bottom, static_cast<GLsizei>(w * s), static_cast<GLsizei>(h * s));
    glScissor(left, bottom, static_cast<GLsizei>(w * s), static_cast<GLsizei>(h * s));
    // glClear ignores the viewport but obeys the scissor; without it, clearing one view would wipe
    // the views drawn before it.
    glEnable(GL_SCISSOR_TEST);
    GLbitfield mask = 0;
    if (v->colorClear != 0) {
        glClearColor(v->clearColor[0] / 255.0f, v->clearColor[1] / 255.0f, v->clearColor[2] / 255.0f, 1.0f);
        mask |= GL_COLOR_BUFFER_BIT;
    }
    if (v->depth != 0) {
        glEnable(GL_DEPTH_TEST);
        mask |= GL_DEPTH_BUFFER_BIT;
    }
    if (mask != 0) glClear(mask);
    // Recomputed on each draw because the extents depend on the view's pixel size, which SetRect
    // may have changed.
    ZelSceneViewComputeHalfExtents_(&v->projection, w, h);
    x->impl->operations->setProjection(x->impl, &v->projection);
    x->impl->viewWidth = w;
    x->impl->viewHeight = h;
    ZelMutexUnlock(&v->mutex);
    x->impl->currentView = v;
    if (v->root.header.visible != 0) ZelSceneItemDrawPlaced_(&v->root.header, x->impl);
    // Both tests are switched off again so that the next view starts without them; a view that
    // wants no depth test never disables it itself.
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_SCISSOR_TEST);
}

// Hands the surface's pixels to the capture callback. The frame is destructed as soon as the
// callback returns, so a callback that needs it longer must take what it needs first. With a zero
// dimension, or when no frame can be made, the callback is skipped for this pass.
void Capture(ZelOpenGlScene *x, ZelInt32 width, ZelInt32 height)
{
    ZelMediaFormat rgba;
    ZelMediaFormatConstructFromString(&rgba, "RGBA");
    ZelVideoFrame frame;
    const auto w = static_cast<ZelUint32>(width), h = static_cast<ZelUint32>(height);
    if (w == 0 || h == 0 || ZelVideoFrameConstructWithFormat(&frame, &rgba, w, h, nullptr, 0, nullptr, x->allocator) == nullptr) return;
    const ZelVideoFrameImpl *f = ZelVideoFrameGetImpl(&frame);
    // RGBA rows are multiples of 4 bytes, so this alignment adds no padding: 32 pixels take 128
    // bytes. The read therefore relies on the plane's pitch being exactly 4 * width.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, f->planes[0].buffer + f->planes[0].offset);
    x->capture(x, &frame, x->frameCounter, x->userData);
    ZelVideoFrameDestruct(&frame);
}

// The context stays current on this thread from before the first pass until after the last. The
// view copies outlive a pass, so a view removed by its owner may live on until the next pass
// replaces the list.
ZelInt32 SceneThread(ZelThread *, void *data)
{
    auto *x = static_cast<ZelOpenGlScene *>(data);
    if (!ZelOpenGlContextMakeCurrent(&x->impl->context)) return 1;
    ZelVector_ZelSceneView views;
    ZelVector_ZelSceneViewConstruct(&views, x->allocator);
    for (;;) {
        ZelMutexLock(&x->mutex);
        const bool running = x->state == ZEL_OPENGLSCENE_Running;
        ZelMutexUnlock(&x->mutex);
        if (!running) break;
        ZelSceneRender_(x, &views);
    }
    ZelVector_ZelSceneViewDestruct(&views);
    ZelOpenGlContextClearCurrent(&x->impl->context);
    return 0;
}

} // namespace

extern "C" {

ZEL_VECTOR_DEFINE(ZelSceneView, ViewTraits, "Ui/ZelScene")

ZelOpenGlScene *ZelOpenGlSceneConstruct(ZelOpenGlScene *x, const jobject *surface, ZelInt32 width, ZelInt32 height,
                                        const ZelOpenGlSceneConfig *config, const ZelOpenGlScene *share, void *userData,
                                        ZelAllocator *allocator)
{
    // Refused before x is touched, so there is nothing to undo.
    if (config != nullptr && config->flags[1] == 0) return nullptr; // the OpenGL 2.0 backend is the only one
    std::memset(static_cast<void *>(x), 0, sizeof *x);
    x->lastFrame = x->lastReport = ZelTimeGetCurrentMonotonicTime();
    const ZelUint32 limit = config == nullptr || config->rateLimit == 0 ? 60 : config->rateLimit;
    // Whole nanoseconds, rounded down: a limit of 30 gives 33,333,333 and 60 gives 16,666,666.
    x->frameInterval = ZEL_NSECS_PER_SEC / limit;
    if (ZelMutexConstruct(&x->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return nullptr;
    if (surface != nullptr && *surface != nullptr) {
        x->surface = TakeSurface(*surface);
        if (x->surface == nullptr) {
            ZelMutexDestruct(&x->mutex);
            return nullptr;
        }
    }
    ZelVector_ZelSceneViewConstruct(&x->views, allocator);
    x->width = width;
    x->height = height;
    x->sizeChanged = 1;
    x->state = ZEL_OPENGLSCENE_Stopped;
    x->averagePeriod = INT64_MAX;
    x->userData = userData;
    x->allocator = allocator;
    const bool offScreen = config != nullptr && config->flags[3] != 0;
    // The steps from here on share one failure branch. It undoes whichever of the sleeper, the
    // memory and the implementation came about, and then what was made before them.
    const bool sleeper = ZelInterruptableSleeperConstruct(&x->pacing) != nullptr;
    x->impl = sleeper ? static_cast<ZelSceneImpl *>(ZelAllocatorAllocate(allocator, sizeof(ZelSceneImpl))) : nullptr;
    const ZelViewId view = {x->surface};
    if (x->impl == nullptr ||
        ZelSceneImplConstruct(x->impl, &view, offScreen, width, height, share != nullptr ? share->impl : nullptr, allocator) == nullptr) {
        if (x->impl != nullptr) ZelAllocatorDeallocate(allocator, x->impl, sizeof(ZelSceneImpl));
        if (sleeper) ZelInterruptableSleeperDestruct(&x->pacing);
        ZelVector_ZelSceneViewDestruct(&x->views);
        ReleaseSurface(x->surface);
        ZelMutexDestruct(&x->mutex);
        return nullptr;
    }
    // The implementation and later the thread keep this pointer, so the scene must stay at its
    // address until it is destructed.
    x->impl->scene = x;
    return x;
}

void ZelOpenGlSceneDestruct(ZelOpenGlScene *x)
{
    // The thread has to be gone before anything is released, since a pass uses the implementation,
    // the views and the sleeper. On a stopped scene this does nothing.
    ZelOpenGlSceneStop(x);
    ZelMutexLock(&x->mutex);
    for (ZelSceneView *v = x->views.begin; v != x->views.end; ++v) {
        ZelSceneItem *root = &ViewImpl(v)->root.header;
        // Views are shared and may outlive the scene, so their roots must let go of it while it
        // still exists.
        root->operations->detach(root, x, 1);
    }
    ZelMutexUnlock(&x->mutex);
    // The character sets' buffers and the released names end with the context.
    ZelOpenGlSceneV2Destroy(x->impl, x->allocator);
    ZelAllocatorDeallocate(x->allocator, x->impl, sizeof(ZelSceneImpl));
    ZelVector_ZelSceneViewDestruct(&x->views);
    ReleaseSurface(x->surface);
    ZelInterruptableSleeperDestruct(&x->pacing);
    ZelMutexDestruct(&x->mutex);
}

ZelBool ZelOpenGlSceneStart(ZelOpenGlScene *x)
{
    ZelMutexLock(&x->mutex);
    if (x->state != ZEL_OPENGLSCENE_Stopped) {
        ZelMutexUnlock(&x->mutex);
        return 1;
    }
    if (ZelThreadConstruct(&x->thread, "Scene", ZelThreadGetPriorityNormal(), 0, SceneThread, x) == nullptr) {
        ZelMutexUnlock(&x->mutex);
        return 0;
    }
    // The mutex is held until the outcome is known. The new thread's first state check waits for
    // it, and so cannot see Stopped and leave at once.
    x->state = ZEL_OPENGLSCENE_Running;
    if (!ZelThreadStart(&x->thread)) {
        x->state = ZEL_OPENGLSCENE_Stopped;
        ZelThreadDestruct(&x->thread);
        ZelMutexUnlock(&x->mutex);
        return 0;
    }
    ZelMutexUnlock(&x->mutex);
    return 1;
}

void ZelOpenGlSceneStop(ZelOpenGlScene *x)
{
    ZelMutexLock(&x->mutex);
    if (x->state != ZEL_OPENGLSCENE_Running) {
        ZelMutexUnlock(&x->mutex);
        return;
    }
    x->state = ZEL_OPENGLSCENE_Stopping;
    ZelMutexUnlock(&x->mutex);
    ZelInterruptableSleeperWake(&x->pacing);
    // Joined without the mutex: the thread takes it several times a pass and would never finish if
    // it were held here. Meanwhile the state is Stopping, which makes a second Stop return at
    // once, without waiting for the thread.
    ZelThreadJoin(&x->thread);
    ZelMutexLock(&x->mutex);
    ZelThreadDestruct(&x->thread);
    x->state = ZEL_OPENGLSCENE_Stopped;
    ZelMutexUnlock(&x->mutex);
}

// Only stores the size; the next pass reads it, so OpenGL is not called on the owner's thread.
void ZelOpenGlSceneSetSize(ZelOpenGlScene *x, ZelInt32 width, ZelInt32 height)
{
    ZelMutexLock(&x->mutex);
    x->width = width;
    x->height = height;
    x->sizeChanged = 1;
    ZelMutexUnlock(&x->mutex);
}

// The root is attached only once the list holds the view, so a failed add leaves the view as it
// was. Duplicates are not looked for: a view added twice is drawn twice a pass, and RemoveView
// takes out one entry per call.
ZelBool ZelOpenGlSceneAddView(ZelOpenGlScene *x, const ZelSceneView *view)
{
    ZelMutexLock(&x->mutex);
    const ZelBool added = ZelVector_ZelSceneViewPushBack(&x->views, view);
    if (added) {
        ZelSceneItem *root = &ViewImpl(view)->root.header;
        root->operations->attach(root, x, 1);
    }
    ZelMutexUnlock(&x->mutex);
    return added;
}

// An unknown view is ignored. A pass that has already copied the list may still draw the view
// after this returns.
void ZelOpenGlSceneRemoveView(ZelOpenGlScene *x, const ZelSceneView *view)
{
    ZelMutexLock(&x->mutex);
    for (ZelSceneView *v = x->views.begin; v != x->views.end; ++v) {
        if (v->object != view->object) continue;
        ZelSceneItem *root = &ViewImpl(v)->root.header;
        // Detached before the erase, which may drop the last handle and with it the root. The loop
        // must then end, as the erase changes the list being walked.
        root->operations->detach(root, x, 1);
        ZelVector_ZelSceneViewErase(&x->views, v);
        break;
    }
    ZelMutexUnlock(&x->mutex);
}

// Counts passes, including those at size 0 x 0; neither a report nor a stop resets it.
ZelUint ZelOpenGlSceneGetFrameCount(ZelOpenGlScene *x)
{
    ZelMutexLock(&x->mutex);
    const ZelUint n = x->framesTotal;
    ZelMutexUnlock(&x->mutex);
    return n;
}

ZelUint ZelOpenGlSceneGetPixelCount(ZelOpenGlScene *x)
{
    ZelMutexLock(&x->mutex);
    const ZelUint n = x->pixelsTotal;
    ZelMutexUnlock(&x->mutex);
    return n;
}

// The mean of the last finished report window, in nanoseconds, so it changes only about every
// three seconds.
ZelInt64 ZelOpenGlSceneGetFramePeriod(ZelOpenGlScene *x)
{
    ZelMutexLock(&x->mutex);
    const ZelInt64 n = x->averagePeriod;
    ZelMutexUnlock(&x->mutex);
    return n;
}

void ZelSceneRender_(ZelOpenGlScene *x, ZelVector_ZelSceneView *views)
{
    ZelOpenGlSceneCheckError("Before ZelSceneRender_");
    // Runs before the size is read, so a resize made by the callback already applies to this pass.
    if (x->preFrame != nullptr) x->preFrame(x, x->frameCounter, x->userData);
    ZelMutexLock(&x->mutex);
    if (x->sizeChanged != 0) x->sizeChanged = 0; // the platform's resize step has nothing to do here
    // One reading serves the whole pass, so the viewports, the pixel count and the capture agree
    // even if an owner resizes meanwhile.
    const ZelInt32 width = x->width, height = x->height;
    if (width != 0 && height != 0) {
        // Set up here and not in the constructor because it needs the context current on the
        // drawing thread. It is tried once; a failure is logged and not repeated on each pass.
        if (x->impl->glStateInitialised == 0) {
            if (!x->impl->operations->initContext(x->impl)) ZEL_LOG_ERROR(zelUiLogCategory, kFile, "OpenGlInitContext Failed");
            ZelOpenGlSceneCheckError("After InitContext");
            // With LEQUAL, something drawn later at the same depth still covers what is there.
            glDepthFunc(GL_LEQUAL);
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            glPolygonOffset(-1.0f, -1.0f);
            x->impl->glStateInitialised = 1;
        }
        ZelSceneImplFlushReleased_(x->impl);
        // Drawing works on this copy, so the mutex can be released and owners need not wait for a
        // whole frame to be drawn. The copied handles keep the views alive meanwhile.
        ZelVector_ZelSceneViewAssign(views, &x->views);
        ZelMutexUnlock(&x->mutex);
        for (ZelSceneView *v = views->begin; v != views->end; ++v) DrawView(x, v, height);
        ZelOpenGlSceneCheckError("After SceneRender");
    } else {
        ZelMutexUnlock(&x->mutex);
    }

    ZelMutexLock(&x->mutex);
    const ZelUint pixels = static_cast<ZelUint>(static_cast<ZelUint64>(static_cast<ZelUint>(width)) * static_cast<ZelUint>(height));
    ++x->framesSinceReport;
    ++x->framesTotal;
    x->pixelsSinceReport += pixels;
    x->pixelsTotal += pixels;
    ZelMutexUnlock(&x->mutex);

    ZelTime now = ZelTimeGetCurrentMonotonicTime();
    const ZelTime d = now - x->lastFrame;
    if (d < x->frameInterval) {
        ZelInterruptableSleeperSleep(&x->pacing, x->frameInterval - d);
        // Advances by exactly one interval whatever the sleep really took, so oversleeping
        // shortens the next wait. With an interval of 33,333,333 ns and 10,000,000 used, the wait
        // is 23,333,333.
        x->lastFrame += x->frameInterval;
    } else {
        // A late frame restarts the schedule from now; otherwise the following frames would rush
        // to catch up.
        x->lastFrame = now;
    }
    now = ZelTimeGetCurrentMonotonicTime();
    const ZelTime elapsed = now - x->lastReport;
    // At 30 frames a second, 90 intervals make 2,999,999,970 ns, which is too short, and the 91st
    // brings 3,033,333,303. The period is then 33,333,333 and the rate 1,000,000,000 / 33,333,333
    // = 30.
    if (elapsed >= kReportWindow) {
        ZelMutexLock(&x->mutex);
        // In 64 bits: a window's pixel count times 10^9 is far beyond 32 bits.
        const ZelUint64 pps = static_cast<ZelUint64>(x->pixelsSinceReport) * static_cast<ZelUint64>(ZEL_NSECS_PER_SEC) / static_cast<ZelUint64>(elapsed);
        const ZelInt64 period = elapsed / (x->framesSinceReport != 0 ? x->framesSinceReport : 1);
        x->averagePeriod = period;
        const ZelUint64 fps = period > 0 ? static_cast<ZelUint64>(ZEL_NSECS_PER_SEC / period) : 0;
        x->framesSinceReport = 0;
        x->pixelsSinceReport = 0;
        x->lastReport = now;
        ZelMutexUnlock(&x->mutex);
        ZEL_LOG_INFO(zelUiLogCategory, kFile, "FPS: %u, PPS: %u", static_cast<ZelUint>(fps), static_cast<ZelUint>(pps));
    }
    ZelOpenGlContextSwapBuffers(&x->impl->context);
    if (x->capture != nullptr) Capture(x, width, height);
    // Raised last, so the pre-frame, before-draw and capture callbacks of one pass all get the
    // same number, starting at 0.
    ++x->frameCounter;
}

ZelSceneView *ZelSceneViewConstruct(ZelSceneView *x, void *userData, ZelAllocator *allocator)
{
    auto *v = static_cast<ZelSceneViewImpl *>(ZelAllocatorAllocate(allocator, sizeof(ZelSceneViewImpl)));
    if (v == nullptr) return nullptr;
    std::memset(static_cast<void *>(v), 0, sizeof *v);
    if (ZelMutexConstruct(&v->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) {
        ZelAllocatorDeallocate(allocator, v, sizeof *v);
        return nullptr;
    }
    // A new view is visible but covers a single pixel until SetRect is called.
    v->rect = {0, 0, 1, 1};
    v->projection = {1.0, 1.0, -1.0, 1.0, 1, 1, 0.5, 0.5};
    v->visible = v->colorClear = 1;
    v->userData = userData;
    if (ZelSceneGroupConstruct(&v->root, allocator) == nullptr) {
        ZelMutexDestruct(&v->mutex);
        ZelAllocatorDeallocate(allocator, v, sizeof *v);
        return nullptr;
    }
    if (ZelSharedPtrConstruct(x, v, allocator, DeleteView) == nullptr) {
        // Every part exists by now, so the deleter can undo them all.
        DeleteView(v, allocator);
        return nullptr;
    }
    return x;
}

ZelSceneViewImpl *ZelSceneViewGet(const ZelSceneView *x) { return ViewImpl(x); }

// The mutex keeps a pass from seeing a half-written rectangle, with the new left edge and the old
// right one; the other setters lock for the same reason.
void ZelSceneViewSetRect(ZelSceneView *x, const ZelSceneRect *rect)
{
    ZelSceneViewImpl *v = ViewImpl(x);
    ZelMutexLock(&v->mutex);
    v->rect = *rect;
    ZelMutexUnlock(&v->mutex);
}

// Also makes the projection orthographic. The half extents are left alone: the next draw or hit
// test derives them from the view's size.
void ZelSceneViewSetProjection(ZelSceneView *x, double width, double height, double nearZ, double farZ, ZelBool fit)
{
    ZelSceneViewImpl *v = ViewImpl(x);
    ZelMutexLock(&v->mutex);
    v->projection.width = width;
    v->projection.height = height;
    v->projection.nearZ = nearZ;
    v->projection.farZ = farZ;
    v->projection.fit = fit ? 1 : 0;
    v->projection.orthographic = 1;
    ZelMutexUnlock(&v->mutex);
}

void ZelSceneViewSetClearColor(ZelSceneView *x, const ZelUint8 *rgb)
{
    ZelSceneViewImpl *v = ViewImpl(x);
    ZelMutexLock(&v->mutex);
    std::memcpy(v->clearColor, rgb, 3);
    ZelMutexUnlock(&v->mutex);
}

// Without clearing, the view is drawn over whatever earlier views left in its rectangle.
void ZelSceneViewSetClear(ZelSceneView *x, ZelBool flag)
{
    ZelSceneViewImpl *v = ViewImpl(x);
    ZelMutexLock(&v->mutex);
    v->colorClear = flag ? 1 : 0;
    ZelMutexUnlock(&v->mutex);
}

void ZelSceneViewSetDepthTest(ZelSceneView *x, ZelBool flag)
{
    ZelSceneViewImpl *v = ViewImpl(x);
    ZelMutexLock(&v->mutex);
    v->depth = flag ? 1 : 0;
    ZelMutexUnlock(&v->mutex);
}

// With fit, the whole logical area stays visible and the spare direction grows; without it, the
// area fills the view and the excess is cut off. For 16 x 16 in a view of 32 x 16 pixels, fit
// gives half extents 16 and 8, no fit 8 and 4. Callers must rule out a zero w or h, which are
// divisors.
void ZelSceneViewComputeHalfExtents_(ZelSceneProjection *p, ZelInt32 w, ZelInt32 h)
{
    const double a = p->width, b = p->height;
    if ((a * h > w * b) == (p->fit != 0)) {
        p->halfWidth = a / 2;
        p->halfHeight = h * p->halfWidth / w;
    } else {
        p->halfHeight = b / 2;
        p->halfWidth = w * p->halfHeight / h;
    }
}

ZelBool ZelSceneViewHitTest(ZelSceneView *x, double px, double py, void *argument)
{
    ZelSceneViewImpl *v = ViewImpl(x);
    ZelMutexLock(&v->mutex);
    const double w = v->rect.right - v->rect.left, h = v->rect.bottom - v->rect.top;
    if (w <= 0 || h <= 0) {
        ZelMutexUnlock(&v->mutex);
        return 0;
    }
    ZelSceneViewComputeHalfExtents_(&v->projection, static_cast<ZelInt32>(w), static_cast<ZelInt32>(h));
    const ZelSceneProjection &pr = v->projection;
    // Maps pixels to logical units around the view's centre, with y turned upwards. In a 32 x 16
    // view with a projection of the same size, the touch (20, 4) becomes 20 - 16 = 4 and -4 + 8 =
    // 4.
    const double ex = (px - v->rect.left) * (2 * pr.halfWidth / w) - pr.halfWidth;
    const double ey = (py - v->rect.top) * (-2 * pr.halfHeight / h) + pr.halfHeight;
    float p0[3] = {static_cast<float>(ex), static_cast<float>(ey), static_cast<float>(-pr.nearZ)};
    float p1[3] = {static_cast<float>(ex), static_cast<float>(ey), static_cast<float>(-pr.farZ)};
    // In perspective the ray spreads from the eye, so its far end is the near point scaled by far
    // / near; an orthographic ray keeps x and y.
    if (pr.orthographic == 0) {
        p1[0] = static_cast<float>(ex * pr.farZ / pr.nearZ);
        p1[1] = static_cast<float>(ey * pr.farZ / pr.nearZ);
    }
    void *viewData = v->userData;
    // Released before the items are asked, so their handlers run without the view's mutex; the
    // user data was read beforehand for that reason.
    ZelMutexUnlock(&v->mutex);
    ZelSceneItem *root = &v->root.header;
    if (root->visible == 0 || root->hitTestable == 0) return 0;
    if (root->transform != nullptr) {
        // Copies, because p0 and p1 are also where the results are written.
        const float a[3] = {p0[0], p0[1], p0[2]}, b[3] = {p1[0], p1[1], p1[2]};
        root->transform->operations->unproject(root->transform, a, p0);
        root->transform->operations->unproject(root->transform, b, p1);
    }
    // Position along the ray, 0 at the near end and 1 at the far end. Starting at 1 admits hits up
    // to the far plane, and each hit lowers it so that only nearer ones can replace it.
    float t = 1.0f, coordinates[2] = {0, 0};
    ZelSceneItemId path[ZEL_SCENE_HIT_PATH] = {};
    if (!root->operations->hitTest(root, p0, p1, &t, path, path + ZEL_SCENE_HIT_PATH, coordinates)) return 0;
    // The path ends at its first zero id; a completely filled path has none, hence the bound.
    ZelSceneItemId *end = path;
    while (end < path + ZEL_SCENE_HIT_PATH && *end != 0) ++end;
    return root->operations->event(root, path, end, coordinates, argument, viewData);
}

} // extern "C"
