// A texture view of the Android framework stand-ins with a surface texture of a given size: what
// an OpenGL context draws on in the JVM tests (a pbuffer of that size behind the EGL seam).
#ifndef ZEL_TESTS_JVM_TEXTURE_VIEW_H
#define ZEL_TESTS_JVM_TEXTURE_VIEW_H

#include <gtest/gtest.h>
#include <jni.h>

namespace zeltest {

// A new local reference; NULL (a test failure recorded) when the classes misbehave.
inline jobject NewTextureView(JNIEnv *env, int width, int height)
{
    jclass tc = env->FindClass("android/graphics/SurfaceTexture");
    jclass vc = env->FindClass("android/view/TextureView");
    EXPECT_TRUE(tc != nullptr && vc != nullptr);
    if (tc == nullptr || vc == nullptr) return nullptr;
    jobject texture = env->NewObject(tc, env->GetMethodID(tc, "<init>", "(I)V"), 1);
    EXPECT_FALSE(env->ExceptionCheck());
    env->CallVoidMethod(texture, env->GetMethodID(tc, "setDefaultBufferSize", "(II)V"), width, height);
    EXPECT_FALSE(env->ExceptionCheck());
    jobject view = env->NewObject(vc, env->GetMethodID(vc, "<init>", "()V"));
    EXPECT_FALSE(env->ExceptionCheck());
    env->CallVoidMethod(view, env->GetMethodID(vc, "setSurfaceTexture", "(Landroid/graphics/SurfaceTexture;)V"), texture);
    EXPECT_FALSE(env->ExceptionCheck());
    env->DeleteLocalRef(texture);
    env->DeleteLocalRef(tc);
    env->DeleteLocalRef(vc);
    return view;
}

} // namespace zeltest

#endif
