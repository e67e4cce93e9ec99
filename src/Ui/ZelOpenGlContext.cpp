/*
 * Sets up and tears down an EGL display, config and OpenGL ES 2 context, either for the window of
 * an Android view or windowless. Both constructors clear the record and go through MakeEglContext;
 * the window one then adds the native window and its surface. A failed construction gives back
 * what it had acquired and returns null. The windowless flag later decides how the context is made
 * current and what the destructor releases.
 */
#include "Ui/ZelOpenGlContext.h"

#include <GLES2/gl2.h>
#include <android/native_window.h>

#include <cstring>

#include "Os/ZelLog.h"
#include "Os/ZelMemory.h"
#include "Ui/ZelUi.h"

namespace {

constexpr const char *kFile = "Ui/ZelOpenGlContext";

// The display, a config of the requested depth and stencil bits and a client-version-2 context
// sharing the given one. False (the display let go, the reason logged) on failure.
bool MakeEglContext(ZelOpenGlContext *x, EGLint surfaceType, const ZelOpenGlContextConfig *config,
                    const ZelOpenGlContext *shareContext)
{
    x->nativeDisplay = EGL_DEFAULT_DISPLAY;
    x->display = eglGetDisplay(x->nativeDisplay);
    // Nothing has been initialised when this fails, so there is no display to terminate.
    if (eglInitialize(x->display, nullptr, nullptr) != EGL_TRUE) {
        ZEL_LOG_ERROR(zelUiLogCategory, kFile, "elgInitialize: error %d", eglGetError());
        return false;
    }
    // The bound API is a per-thread setting that eglCreateContext reads, so this has to come
    // before it.
    eglBindAPI(EGL_OPENGL_ES_API);

    // Room for four pairs and the closing EGL_NONE; another optional attribute needs two more
    // places.
    EGLint attributes[9];
    int n = 0;
    attributes[n++] = EGL_RENDERABLE_TYPE;
    attributes[n++] = EGL_OPENGL_ES2_BIT;
    attributes[n++] = EGL_SURFACE_TYPE;
    attributes[n++] = surfaceType;
    // Zero bits leave the attribute out, so the config is chosen without asking for that buffer. A
    // non-zero value is a minimum, and EGL may return more.
    if (config->depthBits != 0) {
        attributes[n++] = EGL_DEPTH_SIZE;
        attributes[n++] = config->depthBits;
    }
    if (config->stencilBits != 0) {
        attributes[n++] = EGL_STENCIL_SIZE;
        attributes[n++] = config->stencilBits;
    }
    attributes[n] = EGL_NONE;

    EGLint found = 0;
    // A call that succeeds but matches no config leaves nothing to build on: it fails as well.
    if (eglChooseConfig(x->display, attributes, &x->config, 1, &found) != EGL_TRUE || found < 1) {
        ZEL_LOG_ERROR(zelUiLogCategory, kFile, "EglChooseConfig: error %d", eglGetError());
    } else {
        // Without this attribute EGL would create a version 1 context.
        const EGLint contextAttributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
        // Sharing lets both contexts use the same objects, such as textures and vertex buffers.
        const EGLContext share = shareContext != nullptr ? shareContext->context : EGL_NO_CONTEXT;
        x->context = eglCreateContext(x->display, x->config, share, contextAttributes);
        if (x->context != EGL_NO_CONTEXT) return true;
        ZEL_LOG_ERROR(zelUiLogCategory, kFile, "eglCreateContext: error %d", eglGetError());
    }
    // Both failures above end here, with the display initialised but no context made.
    eglTerminate(x->display);
    return false;
}

void Clear(ZelOpenGlContext *x, ZelAllocator *allocator)
{
    // Zeroing gives the handles and flags that the other functions test, such as framebuffer,
    // nativeWindow and windowless, a known start. It wipes the whole record, so it must run before
    // any field is set.
    std::memset(static_cast<void *>(x), 0, sizeof *x);
    x->context = EGL_NO_CONTEXT;
    x->surface = EGL_NO_SURFACE;
    x->extensions = "";
    // Log buffers and meshes need an allocator; without one given, the process's default serves.
    x->allocator = allocator != nullptr ? allocator : ZelAllocatorGetDefault();
}

} // namespace

extern "C" {

ZelOpenGlContext *ZelOpenGlContextConstructEx(ZelOpenGlContext *x, const ZelViewId *viewId, const ZelOpenGlContextConfig *config,
                                              const ZelOpenGlContext *shareContext, ZelAllocator *allocator)
{
    // Without a view there is no window surface to make; nothing is read of the missing record.
    if (viewId == nullptr) return nullptr;
    Clear(x, allocator);
    if (ZelAndroidConstruct(&x->android) == nullptr) return nullptr;
    if (!MakeEglContext(x, EGL_WINDOW_BIT, config, shareContext)) {
        // MakeEglContext has already let the display go, so only the Android part is left to undo.
        ZelAndroidDestruct(&x->android);
        return nullptr;
    }
    if (ZelWindowAndroidGetNativeWindow(x, viewId)) {
        x->surface = eglCreateWindowSurface(x->display, x->config, reinterpret_cast<EGLNativeWindowType>(x->nativeWindow), nullptr);
        if (x->surface != EGL_NO_SURFACE) {
            ZelOpenGlContextIdentify_(x);
            // Set last, once the window, the surface and the context all exist.
            x->ready = 1;
            return x;
        }
        ZEL_LOG_ERROR(zelUiLogCategory, kFile, "eglCreateWindowSurface: error %d", eglGetError());
    }
    // A missing window and a failed surface both arrive here. The steps are undone in reverse
    // order: window, context, display, then the Android part.
    ZelWindowAndroidReleaseNativeWindow(x);
    eglDestroyContext(x->display, x->context);
    x->context = EGL_NO_CONTEXT;
    eglTerminate(x->display);
    ZelAndroidDestruct(&x->android);
    return nullptr;
}

ZelOpenGlContext *ZelOpenGlContextConstructWindowless_(ZelOpenGlContext *x, const ZelOpenGlContextConfig *config,
                                                       const ZelOpenGlContext *shareContext, ZelAllocator *allocator)
{
    Clear(x, allocator);
    // Has to follow Clear, which would reset it.
    x->windowless = 1;
    // The config must support pbuffers, but no surface is created: ZelOpenGlContextMakeCurrent
    // binds this context without one, which the EGL implementation has to support.
    if (!MakeEglContext(x, EGL_PBUFFER_BIT, config, shareContext)) return nullptr;
    ZelOpenGlContextIdentify_(x);
    return x;
}

ZelOpenGlContext *ZelOpenGlContextConstruct(ZelOpenGlContext *x, const ZelViewId *viewId, ZelAllocator *allocator)
{
    // The short form shares with no other context, and a null allocator is replaced in Clear.
    const ZelOpenGlContextConfig config = {1, 0, 0, 0};
    return ZelOpenGlContextConstructEx(x, viewId, &config, nullptr, allocator);
}

void ZelOpenGlContextDestruct(ZelOpenGlContext *x)
{
    // Deleting the framebuffer and renderbuffers needs this context current. If it cannot be made
    // so, the deletion is skipped and the rest of the teardown still runs.
    if (x->framebuffer != 0 && eglMakeCurrent(x->display, EGL_NO_SURFACE, EGL_NO_SURFACE, x->context) == EGL_TRUE) {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &x->framebuffer);
        glDeleteRenderbuffers(3, x->renderbuffers);
    }
    // EGL puts off destroying a context or surface that is still current, so the calling thread
    // lets go of them first.
    eglMakeCurrent(x->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    // The surface draws into the native window and therefore goes before the window is released.
    if (x->surface != EGL_NO_SURFACE) eglDestroySurface(x->display, x->surface);
    if (x->windowless == 0) ZelWindowAndroidReleaseNativeWindow(x);
    eglDestroyContext(x->display, x->context);
    eglTerminate(x->display);
    // A windowless context never constructed the Android part nor took a window, so both are
    // passed over.
    if (x->windowless == 0) ZelAndroidDestruct(&x->android);
    x->framebuffer = 0;
    x->ready = 0;
}

ZelBool ZelOpenGlContextMakeCurrent(ZelOpenGlContext *x)
{
    // With no surface to bind, EGL_NO_SURFACE stands for both drawing and reading. A windowless
    // record without a context falls through to the check below, which logs and fails.
    if (x->windowless != 0 && x->context != EGL_NO_CONTEXT) {
        if (eglMakeCurrent(x->display, EGL_NO_SURFACE, EGL_NO_SURFACE, x->context) == EGL_TRUE) return true;
        ZEL_LOG_ERROR(zelUiLogCategory, kFile, "eglMakeCurrent: failed %d", eglGetError());
        return false;
    }
    if (x->nativeWindow == nullptr || x->context == EGL_NO_CONTEXT) {
        ZEL_LOG_ERROR(zelUiLogCategory, kFile, "no context (%p) or window ID (%p)", x->context,
                      static_cast<void *>(x->nativeWindow));
        return false;
    }
    if (eglMakeCurrent(x->display, x->surface, x->surface, x->context) == EGL_TRUE) return true;
    ZEL_LOG_ERROR(zelUiLogCategory, kFile, "eglMakeCurrent: failed %d", eglGetError());
    return false;
}

ZelBool ZelOpenGlContextClearCurrent(ZelOpenGlContext *x)
{
    // Releases whatever context is current on the calling thread; x supplies only the display.
    if (eglMakeCurrent(x->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT) == EGL_TRUE) return true;
    ZEL_LOG_ERROR(zelUiLogCategory, kFile, "eglMakeCurrent Empty: failed %d", eglGetError());
    return false;
}

ZelBool ZelOpenGlContextSwapBuffers(ZelOpenGlContext *x)
{
    // Without a window there is nothing to present, and that counts as success, so a windowless
    // caller can run the same frame loop.
    if (x->nativeWindow == nullptr) return true;
    if (eglSwapBuffers(x->display, x->surface) == EGL_TRUE) return true;
    ZEL_LOG_ERROR(zelUiLogCategory, kFile, "eglSwapBuffers: failed %d", eglGetError());
    return false;
}

ZelBool ZelOpenGlContextUpdate(ZelOpenGlContext *x)
{
    (void)x;
    // There is no state to refresh here, so the call always succeeds.
    return true;
}

} // extern "C"
