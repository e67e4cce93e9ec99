// The EGL seam of the stand-in: the product calls EGL as on a device, and these definitions,
// found before the system's EGL, make Mesa's off-screen EGL behave as a device's does:
// - the default display is Mesa's surfaceless platform (no window system here);
// - configs are chosen among pbuffer configs, the only ones the surfaceless platform has, and
//   for window surfaces among those of the window's RGBA 8888 format;
// - a window surface is a pbuffer of the native window's size;
// - eglInitialize and eglTerminate are counted per display, and only the terminate that
//   matches the first initialize terminates: destroying one context leaves the others working.
#include <dlfcn.h>

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <map>
#include <mutex>
#include <vector>

#include "ZelAndroidWindowProbe.h"
#include "android/native_window.h"

namespace {

template <class Fn>
Fn Real(const char *name)
{
    static void *lib = dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
    return lib != nullptr ? reinterpret_cast<Fn>(dlsym(lib, name)) : nullptr;
}

std::mutex countLock; // guards initCounts
std::map<EGLDisplay, int> initCounts;

} // namespace

extern "C" {

__attribute__((visibility("default"))) EGLDisplay eglGetDisplay(EGLNativeDisplayType display)
{
    if (display == EGL_DEFAULT_DISPLAY) {
        static const auto platformDisplay = Real<PFNEGLGETPLATFORMDISPLAYPROC>("eglGetPlatformDisplay");
        if (platformDisplay != nullptr) return platformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    }
    static const auto real = Real<EGLDisplay (*)(EGLNativeDisplayType)>("eglGetDisplay");
    return real(display);
}

__attribute__((visibility("default"))) EGLBoolean eglInitialize(EGLDisplay display, EGLint *major, EGLint *minor)
{
    static const auto real = Real<EGLBoolean (*)(EGLDisplay, EGLint *, EGLint *)>("eglInitialize");
    std::lock_guard<std::mutex> lock(countLock);
    const EGLBoolean ok = real(display, major, minor);
    if (ok == EGL_TRUE) ++initCounts[display];
    return ok;
}

__attribute__((visibility("default"))) EGLBoolean eglTerminate(EGLDisplay display)
{
    static const auto real = Real<EGLBoolean (*)(EGLDisplay)>("eglTerminate");
    std::lock_guard<std::mutex> lock(countLock);
    auto it = initCounts.find(display);
    if (it == initCounts.end()) return real(display);
    if (--it->second > 0) return EGL_TRUE;
    initCounts.erase(it);
    return real(display);
}

__attribute__((visibility("default"))) EGLBoolean eglChooseConfig(EGLDisplay display, const EGLint *attributes,
                                                                EGLConfig *configs, EGLint size, EGLint *count)
{
    static const auto real = Real<EGLBoolean (*)(EGLDisplay, const EGLint *, EGLConfig *, EGLint, EGLint *)>("eglChooseConfig");
    std::vector<EGLint> changed;
    bool window = false, colour = false;
    for (const EGLint *a = attributes; a != nullptr && *a != EGL_NONE; a += 2) {
        changed.push_back(a[0]);
        const bool windowType = a[0] == EGL_SURFACE_TYPE && (a[1] & EGL_WINDOW_BIT) != 0;
        window = window || windowType;
        colour = colour || a[0] == EGL_RED_SIZE || a[0] == EGL_GREEN_SIZE || a[0] == EGL_BLUE_SIZE;
        changed.push_back(windowType ? (a[1] & ~EGL_WINDOW_BIT) | EGL_PBUFFER_BIT : a[1]);
    }
    // A window's surface has the window's format (RGBA 8888 here, as a texture view's), where
    // a pbuffer config of the fewest bits would come first.
    if (window && !colour) {
        for (EGLint size : {EGL_RED_SIZE, EGL_GREEN_SIZE, EGL_BLUE_SIZE, EGL_ALPHA_SIZE}) {
            changed.push_back(size);
            changed.push_back(8);
        }
    }
    changed.push_back(EGL_NONE);
    return real(display, changed.data(), configs, size, count);
}

__attribute__((visibility("default"))) EGLSurface eglCreateWindowSurface(EGLDisplay display, EGLConfig config,
                                                                       EGLNativeWindowType window, const EGLint *)
{
    static const auto real = Real<EGLSurface (*)(EGLDisplay, EGLConfig, const EGLint *)>("eglCreatePbufferSurface");
    auto *w = reinterpret_cast<ANativeWindow *>(window);
    if (w == nullptr) return EGL_NO_SURFACE;
    const EGLint size[] = {EGL_WIDTH, ANativeWindow_getWidth(w), EGL_HEIGHT, ANativeWindow_getHeight(w), EGL_NONE};
    return real(display, config, size);
}

int ZelAndroidEglInitializeCount(EGLDisplay display)
{
    std::lock_guard<std::mutex> lock(countLock);
    auto it = initCounts.find(display);
    return it != initCounts.end() ? it->second : 0;
}

} // extern "C"
