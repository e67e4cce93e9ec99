// The test's thread inside the JVM the test program runs in, as the JVM tests set it up: the
// library told of the VM, a local frame for the test's references, the thread made the
// application's main thread, and application classes found through the library's class cache.
#ifndef ZEL_TESTS_JVM_TEST_THREAD_H
#define ZEL_TESTS_JVM_TEST_THREAD_H

#include <gtest/gtest.h>
#include <jni.h>

#include "Os/ZelAndroid.h"

namespace zeltest {

// The library told of the one VM and *env this thread's; a local frame of `frames` references
// pushed (this thread never returns to Java: the test's local references go with the frame),
// *framed set once it is, for TearDown to pop it.
inline void EnterJvm(JNIEnv **env, jint frames, bool *framed)
{
    JavaVM *vm = nullptr;
    jsize n = 0;
    ASSERT_EQ(JNI_GetCreatedJavaVMs(&vm, 1, &n), JNI_OK);
    ASSERT_EQ(n, 1);
    ZelAndroidSetJavaVm(vm);
    ASSERT_EQ(vm->GetEnv(reinterpret_cast<void **>(env), JNI_VERSION_1_6), JNI_OK);
    ASSERT_EQ((*env)->PushLocalFrame(frames), 0);
    *framed = true;
}

// The thread made the application's main thread: the application's classes, compiled apart,
// become reachable through its class loader.
inline void BecomeMainThread(JNIEnv *env)
{
    jclass mainThread = env->FindClass("tesmo/jvmtest/MainThread");
    ASSERT_NE(mainThread, nullptr);
    jstring path = env->NewStringUTF(ZEL_JVM_APPLICATION_CLASSES);
    env->CallStaticVoidMethod(mainThread, env->GetStaticMethodID(mainThread, "become", "(Ljava/lang/String;)V"), path);
    ASSERT_FALSE(env->ExceptionCheck());
    env->DeleteLocalRef(path);
    env->DeleteLocalRef(mainThread);
}

// A global reference to a class, found through the library's class cache (null when it is not
// found): the caller deletes it.
inline jclass CachedClass(const char *name)
{
    ZelAndroid holder;
    if (ZelAndroidConstruct(&holder) == nullptr) {
        ADD_FAILURE() << "no Android holder";
        return nullptr;
    }
    jclass c = nullptr;
    if (ZelAndroidGetEnv(&holder) == nullptr) {
        ADD_FAILURE() << "no JNI environment";
    } else {
        c = ZelAndroidGetCacheClassReference(&holder, name);
        ZelAndroidReleaseEnv(&holder);
    }
    ZelAndroidDestruct(&holder);
    return c;
}

} // namespace zeltest

#endif
