// Whether native code still holds a Java object: a weak reference to it is cleared by the
// collector once no strong reference is left. The collection is asked for a bounded number of
// times.
#ifndef ZEL_TESTS_JVM_REFERENCES_H
#define ZEL_TESTS_JVM_REFERENCES_H

#include <jni.h>

namespace zeltest {

// A new local reference to a java.lang.ref.WeakReference to the object.
inline jobject WeakReferenceTo(JNIEnv *env, jobject object)
{
    jclass cls = env->FindClass("java/lang/ref/WeakReference");
    jobject weak = env->NewObject(cls, env->GetMethodID(cls, "<init>", "(Ljava/lang/Object;)V"), object);
    if (env->ExceptionCheck()) weak = nullptr;
    env->DeleteLocalRef(cls);
    return weak;
}

// True once the weakly referenced object has been collected.
inline bool Collected(JNIEnv *env, jobject weak)
{
    jclass system = env->FindClass("java/lang/System");
    jmethodID gc = env->GetStaticMethodID(system, "gc", "()V");
    jclass cls = env->GetObjectClass(weak);
    jmethodID get = env->GetMethodID(cls, "get", "()Ljava/lang/Object;");
    bool gone = false;
    for (int i = 0; i < 50 && !gone; ++i) {
        env->CallStaticVoidMethod(system, gc);
        if (env->ExceptionCheck()) return false;
        jobject o = env->CallObjectMethod(weak, get);
        if (env->ExceptionCheck()) return false;
        gone = o == nullptr;
        if (o != nullptr) env->DeleteLocalRef(o);
    }
    env->DeleteLocalRef(cls);
    env->DeleteLocalRef(system);
    return gone;
}

} // namespace zeltest

#endif
