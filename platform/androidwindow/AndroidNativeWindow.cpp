// The native window stand-in: a record {width, height, texture name, references} made from the
// stub surface's texture (its buffer size and the name it was made with).
#include <atomic>

#include "AndroidWindowRecord.h"
#include "ZelAndroidWindowProbe.h"
#include "android/native_window_jni.h"

namespace {

// Counts records, not references: acquiring a window leaves it unchanged.
std::atomic<int> liveWindows{0};

// Looks the field up on the object's own class and gives 0 when there is no int field of that
// name.
jint IntField(JNIEnv *env, jobject object, const char *name)
{
    jclass cls = env->GetObjectClass(object);
    jfieldID id = env->GetFieldID(cls, name, "I");
    env->DeleteLocalRef(cls);
    return id != nullptr ? env->GetIntField(object, id) : 0;
}

} // namespace

extern "C" {

ANativeWindow *ANativeWindow_fromSurface(JNIEnv *env, jobject surface)
{
    jclass surfaceClass = env->FindClass("android/view/Surface");
    // The null test on the surface is needed because JNI's IsInstanceOf accepts a null object for
    // any class. A failed FindClass leaves an exception pending, which is cleared so that the
    // caller sees just a null window.
    if (surfaceClass == nullptr || surface == nullptr || !env->IsInstanceOf(surface, surfaceClass)) {
        env->ExceptionClear();
        if (surfaceClass != nullptr) env->DeleteLocalRef(surfaceClass);
        return nullptr;
    }
    jfieldID textureField = env->GetFieldID(surfaceClass, "texture", "Landroid/graphics/SurfaceTexture;");
    env->DeleteLocalRef(surfaceClass);
    if (textureField == nullptr) {
        env->ExceptionClear();
        return nullptr;
    }
    jobject texture = env->GetObjectField(surface, textureField);
    if (texture == nullptr) return nullptr;
    // The size is copied once here, so later changes to the texture do not reach the window. The
    // first reference belongs to the caller.
    auto *w = new ANativeWindow{IntField(env, texture, "width"), IntField(env, texture, "height"), IntField(env, texture, "texName"), {1}};
    env->DeleteLocalRef(texture);
    liveWindows.fetch_add(1);
    return w;
}

void ANativeWindow_acquire(ANativeWindow *window) { window->references.fetch_add(1); }

void ANativeWindow_release(ANativeWindow *window)
{
    // fetch_sub returns the value before the subtraction, so 1 means this was the last reference.
    if (window->references.fetch_sub(1) == 1) {
        delete window;
        liveWindows.fetch_sub(1);
    }
}

int32_t ANativeWindow_getWidth(ANativeWindow *window) { return window->width; }

int32_t ANativeWindow_getHeight(ANativeWindow *window) { return window->height; }

int ZelAndroidWindowLiveCount(void) { return liveWindows.load(); }

} // extern "C"
