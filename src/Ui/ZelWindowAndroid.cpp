/*
 * Turns a Java TextureView into the native window an OpenGL context draws to, and gives it back
 * later. The JNI classes and method IDs this needs sit in one process-wide cache, which the first
 * request fills and later ones reuse. ZelWindowAndroidInitialize has to come first, since it
 * creates the lock that loading takes, and ZelWindowAndroidUninitialize last. In between, each
 * context pairs ZelWindowAndroidGetNativeWindow with ZelWindowAndroidReleaseNativeWindow.
 */
#include "Ui/ZelWindowAndroid.h"

#include <android/native_window_jni.h>

#include <initializer_list>

#include "Os/ZelLog.h"
#include "Ui/ZelOpenGlContext.h"
#include "Ui/ZelUi.h"

namespace {

constexpr const char *kFile = "Ui/ZelWindowAndroid";

ZelWindowAndroidClassCache gCache;

// Also cleans up after a load that stopped halfway, so classes still null are skipped. The method
// IDs go too, because JNI keeps them valid only while their class stays loaded.
void ReleaseViewHalf(ZelAndroid *holder)
{
    ZelWindowAndroidClassCache &c = gCache;
    for (jclass *cls : {&c.surfaceClass, &c.textureViewClass, &c.activityClass}) {
        if (*cls != nullptr) ZelAndroidReleaseCacheClassReference(holder, *cls);
        *cls = nullptr;
    }
    c.getSurfaceTexture = nullptr;
    c.surfaceConstructor = nullptr;
}

// Each step runs only if the one before it gave a result, so a non-null constructor at the end
// proves that the whole chain succeeded. If Surface can't be found, for instance, the constructor
// stays null and the Activity and TextureView references already taken are released. This needs
// the fields to be null on entry.
bool LoadViewHalf(ZelAndroid *holder)
{
    ZelWindowAndroidClassCache &c = gCache;
    c.activityClass = ZelAndroidGetCacheClassReference(holder, "android/app/Activity");
    if (c.activityClass != nullptr) c.textureViewClass = ZelAndroidGetCacheClassReference(holder, "android/view/TextureView");
    if (c.textureViewClass != nullptr)
        c.getSurfaceTexture =
            ZelAndroidGetMethodId(holder, c.textureViewClass, "getSurfaceTexture", "()Landroid/graphics/SurfaceTexture;");
    if (c.getSurfaceTexture != nullptr) c.surfaceClass = ZelAndroidGetCacheClassReference(holder, "android/view/Surface");
    if (c.surfaceClass != nullptr)
        c.surfaceConstructor = ZelAndroidGetMethodId(holder, c.surfaceClass, "<init>", "(Landroid/graphics/SurfaceTexture;)V");
    if (c.surfaceConstructor != nullptr) return true;
    ReleaseViewHalf(holder);
    return false;
}

} // namespace

extern "C" {

ZelWindowAndroidClassCache *ZelWindowAndroidGetClassCache_(void) { return &gCache; }

ZelBool ZelWindowAndroidInitialize(void)
{
    // Recursive, so a thread already holding the cache lock can still call
    // ZelWindowAndroidLoadViewClasses.
    if (ZelMutexConstruct(&gCache.lock, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return false;
    gCache.viewHalfLoaded = false;
    gCache.windowHalfLoaded = false;
    return true;
}

// Works without taking the lock and destroys it at the end, so no other thread may still be using
// the cache.
void ZelWindowAndroidUninitialize(void)
{
    if (gCache.viewHalfLoaded || gCache.windowHalfLoaded) {
        ZelAndroid holder;
        if (ZelAndroidConstruct(&holder) != nullptr) {
            if (ZelAndroidGetEnv(&holder) != nullptr) {
                if (gCache.viewHalfLoaded) ReleaseViewHalf(&holder);
                if (gCache.windowHalfLoaded && gCache.windowClass != nullptr)
                    ZelAndroidReleaseCacheClassReference(&holder, gCache.windowClass);
                gCache.windowClass = nullptr;
                ZelAndroidReleaseEnv(&holder);
            }
            ZelAndroidDestruct(&holder);
        }
    }
    gCache.viewHalfLoaded = false;
    gCache.windowHalfLoaded = false;
    ZelMutexDestruct(&gCache.lock);
}

ZelBool ZelWindowAndroidLoadViewClasses(ZelAndroid *holder)
{
    ZelMutexLock(&gCache.lock);
    if (gCache.viewHalfLoaded) {
        ZelMutexUnlock(&gCache.lock);
        return true;
    }
    // An environment the caller already holds is left in place; only one taken here is released
    // again.
    const bool took = holder->env == nullptr;
    bool ok = false;
    if (!took || ZelAndroidGetEnv(holder) != nullptr) {
        ok = LoadViewHalf(holder);
        if (took) ZelAndroidReleaseEnv(holder);
    }
    // A failed load leaves the flag false, so the next call tries again.
    gCache.viewHalfLoaded = ok;
    ZelMutexUnlock(&gCache.lock);
    return ok;
}

// A false result can still leave viewReference set, for example when the view has no surface
// texture yet; ZelWindowAndroidReleaseNativeWindow deletes it.
ZelBool ZelWindowAndroidGetNativeWindow(ZelOpenGlContext *x, const ZelViewId *viewId)
{
    JNIEnv *env = ZelAndroidGetEnv(&x->android);
    if (env == nullptr) return false;
    bool ok = false;
    if (ZelWindowAndroidLoadViewClasses(&x->android)) {
        x->viewReference = env->NewGlobalRef(viewId->view);
        if (x->viewReference != nullptr) {
            // The cached method ID may only be called on a TextureView or a subclass of it.
            if (!env->IsInstanceOf(x->viewReference, gCache.textureViewClass)) {
                ZEL_LOG_ERROR(zelUiLogCategory, kFile, "View ID %p passed to OpenGL context is not an android.view.TextureView",
                              static_cast<void *>(viewId->view));
            } else {
                jobject texture = env->CallObjectMethod(x->viewReference, gCache.getSurfaceTexture);
                if (env->ExceptionCheck()) {
                    // Further JNI calls are not allowed while a Java exception is pending, so it
                    // is cleared and handled as a null result.
                    env->ExceptionClear();
                    texture = nullptr;
                }
                if (texture == nullptr) {
                    ZEL_LOG_INFO(zelUiLogCategory, kFile, "Can't retrieve surface texture for TextureView %p passed to OpenGL context",
                                 static_cast<void *>(x->viewReference));
                } else {
                    jobject surface = env->NewObject(gCache.surfaceClass, gCache.surfaceConstructor, texture);
                    if (env->ExceptionCheck()) {
                        env->ExceptionClear();
                        surface = nullptr;
                    }
                    if (surface == nullptr) {
                        ZEL_LOG_ERROR(zelUiLogCategory, kFile,
                                      "Can't construct surface for surface texture from TextureView %p passed to OpenGL context",
                                      static_cast<void *>(x->viewReference));
                    } else {
                        // The native window comes with its own reference, so it outlives the local
                        // Surface object until ANativeWindow_release.
                        x->nativeWindow = ANativeWindow_fromSurface(env, surface);
                        ok = x->nativeWindow != nullptr;
                    }
                }
            }
        }
    }
    // Releasing the environment drops the local references of the texture and the surface.
    ZelAndroidReleaseEnv(&x->android);
    return ok;
}

// Also serves a context that was only partly set up, and nulling the fields makes a repeated call
// harmless.
void ZelWindowAndroidReleaseNativeWindow(ZelOpenGlContext *x)
{
    JNIEnv *env = ZelAndroidGetEnv(&x->android);
    if (env == nullptr) return;
    if (x->nativeWindow != nullptr) {
        ANativeWindow_release(x->nativeWindow);
        x->nativeWindow = nullptr;
    }
    if (x->viewReference != nullptr) {
        env->DeleteGlobalRef(x->viewReference);
        x->viewReference = nullptr;
    }
    ZelAndroidReleaseEnv(&x->android);
}

} // extern "C"
