// A texture view of the Android framework stand-ins with a surface texture of a given size: what
// an OpenGL context draws on in the JVM tests and benchmarks (a pbuffer of that size behind the
// EGL seam).
#ifndef ZEL_TESTS_JVM_TEXTURE_VIEW_H
#define ZEL_TESTS_JVM_TEXTURE_VIEW_H

#include <jni.h>

namespace zeltest {

// A new local reference; NULL (any exception cleared) when the classes misbehave. The surface
// texture is made with the name given (what a presented picture is read back by).
inline jobject NewTextureView(JNIEnv *env, int width, int height, int textureName = 1)
{
    jclass tc = env->FindClass("android/graphics/SurfaceTexture");
    jclass vc = tc != nullptr ? env->FindClass("android/view/TextureView") : nullptr;
    jobject view = nullptr;
    if (tc != nullptr && vc != nullptr) {
        jobject texture = env->NewObject(tc, env->GetMethodID(tc, "<init>", "(I)V"), textureName);
        if (!env->ExceptionCheck()) env->CallVoidMethod(texture, env->GetMethodID(tc, "setDefaultBufferSize", "(II)V"), width, height);
        if (!env->ExceptionCheck()) view = env->NewObject(vc, env->GetMethodID(vc, "<init>", "()V"));
        if (!env->ExceptionCheck())
            env->CallVoidMethod(view, env->GetMethodID(vc, "setSurfaceTexture", "(Landroid/graphics/SurfaceTexture;)V"), texture);
        if (env->ExceptionCheck()) {
            env->ExceptionClear();
            view = nullptr;
        }
        if (texture != nullptr) env->DeleteLocalRef(texture);
    }
    if (env->ExceptionCheck()) env->ExceptionClear();
    if (tc != nullptr) env->DeleteLocalRef(tc);
    if (vc != nullptr) env->DeleteLocalRef(vc);
    return view;
}

} // namespace zeltest

#endif
