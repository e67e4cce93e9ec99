// The EGL seam of the stand-in: the product calls EGL as on a device, and these definitions,
// found before the system's EGL, make Mesa's off-screen EGL behave as a device's does:
// - the default display is Mesa's surfaceless platform (no window system here);
// - configs are chosen among pbuffer configs, the only ones the surfaceless platform has, and
//   for window surfaces among those of the window's RGBA 8888 format;
// - a window surface is a pbuffer of the native window's size; once an application asked for
//   the pictures of a surface texture name, what is presented on its windows (eglSwapBuffers)
//   is read back and kept, as a device's compositor keeps a surface's last buffer (only then:
//   a read-back each frame costs what benchmarks of drawing must not pay);
// - eglInitialize and eglTerminate are counted per display, and only the terminate that
//   matches the first initialize terminates: destroying one context leaves the others working.
#include <dlfcn.h>

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>

#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "AndroidWindowRecord.h"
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

// The window surfaces made, by surface, and the last picture presented on each surface texture.
struct WindowSurface {
    int texture;
    int width, height;
};
struct Picture {
    int width = 0, height = 0;
    long presented = 0;
    std::vector<unsigned char> rows; // RGBA 8888, from the top
};
std::mutex surfaceLock; // guards surfaces, wanted and pictures
std::map<EGLSurface, WindowSurface> surfaces;
std::set<int> wanted; // the surface texture names whose pictures an application reads
std::map<int, Picture> pictures;

// The surface's picture as drawn (the default framebuffer of the current context, which is
// the surface's), its rows turned to run from the top as a window's do.
void Keep(const WindowSurface &s)
{
    if (s.width <= 0 || s.height <= 0) return;
    const std::size_t stride = std::size_t(s.width) * 4;
    std::vector<unsigned char> rows(stride * std::size_t(s.height));
    GLint bound = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    if (bound != 0) glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, s.width, s.height, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
    if (bound != 0) glBindFramebuffer(GL_FRAMEBUFFER, GLuint(bound));
    if (glGetError() != GL_NO_ERROR) return;
    std::vector<unsigned char> line(stride);
    for (int top = 0, bottom = s.height - 1; top < bottom; ++top, --bottom) {
        std::memcpy(line.data(), &rows[std::size_t(top) * stride], stride);
        std::memcpy(&rows[std::size_t(top) * stride], &rows[std::size_t(bottom) * stride], stride);
        std::memcpy(&rows[std::size_t(bottom) * stride], line.data(), stride);
    }
    std::lock_guard<std::mutex> lock(surfaceLock);
    Picture &p = pictures[s.texture];
    p.width = s.width;
    p.height = s.height;
    p.rows.swap(rows);
    ++p.presented;
}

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
    const EGLSurface surface = real(display, config, size);
    if (surface != EGL_NO_SURFACE) {
        std::lock_guard<std::mutex> lock(surfaceLock);
        surfaces[surface] = WindowSurface{w->texture, w->width, w->height};
    }
    return surface;
}

__attribute__((visibility("default"))) EGLBoolean eglDestroySurface(EGLDisplay display, EGLSurface surface)
{
    static const auto real = Real<EGLBoolean (*)(EGLDisplay, EGLSurface)>("eglDestroySurface");
    {
        std::lock_guard<std::mutex> lock(surfaceLock);
        surfaces.erase(surface);
    }
    return real(display, surface);
}

__attribute__((visibility("default"))) EGLBoolean eglSwapBuffers(EGLDisplay display, EGLSurface surface)
{
    static const auto real = Real<EGLBoolean (*)(EGLDisplay, EGLSurface)>("eglSwapBuffers");
    bool window = false;
    WindowSurface s{};
    {
        std::lock_guard<std::mutex> lock(surfaceLock);
        auto it = surfaces.find(surface);
        window = it != surfaces.end() && wanted.count(it->second.texture) != 0;
        if (window) s = it->second;
    }
    // What is presented is what the current context drew on its draw surface.
    if (window && eglGetCurrentSurface(EGL_DRAW) == surface) Keep(s);
    return real(display, surface);
}

long ZelAndroidWindowReadPixels(int texture, int width, int height, unsigned char *pixels)
{
    std::lock_guard<std::mutex> lock(surfaceLock);
    wanted.insert(texture);
    auto it = pictures.find(texture);
    if (it == pictures.end()) return 0;
    const Picture &p = it->second;
    if (p.width != width || p.height != height) return -1;
    std::memcpy(pixels, p.rows.data(), p.rows.size());
    return p.presented;
}

int ZelAndroidEglInitializeCount(EGLDisplay display)
{
    std::lock_guard<std::mutex> lock(countLock);
    auto it = initCounts.find(display);
    return it != initCounts.end() ? it->second : 0;
}

} // extern "C"
