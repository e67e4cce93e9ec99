/*
 * Gives native code access to the Java VM: a JNI environment for the current thread, class
 * references, and method and field ids. The VM and the application context are process-wide, and a
 * ZelAndroid record copies the VM when it is constructed, so the VM must be set first.
 * ZelAndroidGetEnv locks the record and stores the environment; the class and id functions work
 * only between it and ZelAndroidReleaseEnv, which undoes both. Class lookup falls back to the main
 * thread's class loader, which is found once and then kept in the record until ZelAndroidDestruct.
 * Failures are logged, and the Java exceptions they raise are cleared so that later JNI calls can
 * go on.
 */
#include "Os/ZelAndroid.h"

#include <atomic>

#include "Os/ZelAssert.h"
#include "Os/ZelLog.h"

// Every message of this module goes to the log category "ZelAndroid", at ERROR unless a comment
// says DEBUG.

namespace {

constexpr const char *kFile = "Os/ZelAndroid";
// Stays -1 until ZelAndroidInitialize registers the category.
ZelInt gLogCategory = -1;

// A record under an explicit function name (the helpers below speak for the named functions).
#define ANDROID_LOG(level, function, ...)                                                          \
    do {                                                                                           \
        if (ZelLogQuickTest_((level), gLogCategory))                                               \
            ZelLogPrintf((level), gLogCategory, kFile, __LINE__, (function), __VA_ARGS__);         \
    } while (0)

std::atomic<JavaVM *> gJavaVm{nullptr};
// Holds a global reference owned by this module, or null. Whoever exchanges it out deletes it, so
// each reference is deleted once even when callers race.
std::atomic<jobject> gApplicationContext{nullptr};

// Describes and clears a pending Java exception; true when there was one.
bool DescribeAndClear(JNIEnv *env)
{
    if (!env->ExceptionCheck()) return false;
    // The description has to come first, since clearing discards the exception it prints.
    env->ExceptionDescribe();
    env->ExceptionClear();
    return true;
}

void DeleteLocal(JNIEnv *env, jobject ref)
{
    if (ref != nullptr) env->DeleteLocalRef(ref);
}

// A system class by its path, as a local reference; a failed lookup clears its exception.
jclass FindSystemClass(JNIEnv *env, const char *path, const char *message)
{
    jclass cls = env->FindClass(path);
    if (cls == nullptr) {
        // A failed FindClass leaves an exception pending, and most JNI functions must not be
        // called in that state.
        env->ExceptionClear();
        ANDROID_LOG(ZEL_LOGLEVEL_ERROR, "ZelAndroidGetMainClassLoader", "%s", message);
    }
    return cls;
}

// Finds the Android main thread's context class loader and keeps a global reference to it
// (with String.replace and ClassLoader.loadClass) in the holder. False when there is none.
bool GetMainClassLoader(ZelAndroid *x)
{
    JNIEnv *env = x->env;
    // Everything starts as null because any step below may break out, and the common cleanup skips
    // the references that were never obtained.
    jclass string = nullptr, looper = nullptr, thread = nullptr, classLoader = nullptr;
    jobject mainLooper = nullptr, mainThread = nullptr, loader = nullptr;
    jmethodID getMainLooper = nullptr, getThread = nullptr, getContextClassLoader = nullptr;
    jmethodID replace = nullptr, loadClass = nullptr;
    do {
        string = FindSystemClass(env, "java/lang/String", "Failed to find system class java.lang.String");
        if (string == nullptr) break;
        replace = env->GetMethodID(string, "replace", "(CC)Ljava/lang/String;");
        if (replace == nullptr) break;
        looper = FindSystemClass(env, "android/os/Looper", "Failed to find system class android.os.Looper");
        if (looper == nullptr) break;
        getMainLooper = env->GetStaticMethodID(looper, "getMainLooper", "()Landroid/os/Looper;");
        if (getMainLooper == nullptr) break;
        getThread = env->GetMethodID(looper, "getThread", "()Ljava/lang/Thread;");
        if (getThread == nullptr) break;
        thread = FindSystemClass(env, "java/lang/Thread", "Failed to find system class java.lang.Thread");
        if (thread == nullptr) break;
        getContextClassLoader = env->GetMethodID(thread, "getContextClassLoader", "()Ljava/lang/ClassLoader;");
        if (getContextClassLoader == nullptr) break;
        classLoader =
            FindSystemClass(env, "java/lang/ClassLoader", "Failed to find system class java.lang.ClassLoader");
        if (classLoader == nullptr) break;
        loadClass = env->GetMethodID(classLoader, "loadClass", "(Ljava/lang/String;)Ljava/lang/Class;");
        if (loadClass == nullptr) break;

        // Follows Looper.getMainLooper().getThread().getContextClassLoader(). Each call may throw,
        // so the exception check comes before its result is used in the next one.
        mainLooper = env->CallStaticObjectMethod(looper, getMainLooper);
        if (env->ExceptionCheck()) break;
        mainThread = env->CallObjectMethod(mainLooper, getThread);
        if (env->ExceptionCheck()) break;
        loader = env->CallObjectMethod(mainThread, getContextClassLoader);
        if (env->ExceptionCheck() || loader == nullptr) break;
        // The local reference does not outlive the environment's frame or attachment, so a global
        // one is kept for later lookups.
        x->classLoader = env->NewGlobalRef(loader);
        // The two method ids are stored only together with the loader.
        // ZelAndroidGetCacheClassReference relies on this: a non-null classLoader means that
        // replace and loadClass can be used.
        if (x->classLoader != nullptr) {
            x->replace = replace;
            x->loadClass = loadClass;
        }
    } while (false);
    // Also reports a failed method id lookup above, which breaks out with its exception still
    // pending.
    if (DescribeAndClear(env)) {
        ANDROID_LOG(ZEL_LOGLEVEL_ERROR, "ZelAndroidGetMainClassLoader",
                    "Exception occurred searching for Android main thread class loader");
    }
    for (jobject ref : {static_cast<jobject>(string), static_cast<jobject>(looper), static_cast<jobject>(thread),
                        static_cast<jobject>(classLoader), mainLooper, mainThread, loader})
        DeleteLocal(env, ref);
    return x->classLoader != nullptr;
}

// The common shape of the four id lookups.
template <typename Id, typename Lookup>
Id LookUpId(ZelAndroid *x, jclass cls, const char *name, const char *signature, const char *function,
            const char *failureFormat, Lookup lookup)
{
    JNIEnv *env = x->env;
    if (env == nullptr) {
        ANDROID_LOG(ZEL_LOGLEVEL_ERROR, function,
                    "ZelAndroidGetEnv() was not called or the environment is not available.");
        return nullptr;
    }
    // lookup is a pointer to one of the four JNIEnv member functions, which share the parameters
    // class, name and signature and differ only in the kind of id.
    Id id = (env->*lookup)(cls, name, signature);
    if (id == nullptr) {
        // A failed lookup raises NoSuchMethodError or NoSuchFieldError: it must not stay pending.
        DescribeAndClear(env);
        if (ZelLogQuickTest_(ZEL_LOGLEVEL_ERROR, gLogCategory)) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
            // failureFormat must contain exactly one %s, for the name. The warning is suppressed
            // because the format is a parameter and not a literal.
            ZelLogPrintf(ZEL_LOGLEVEL_ERROR, gLogCategory, kFile, __LINE__, function, failureFormat, name);
#pragma GCC diagnostic pop
        }
        return nullptr;
    }
    // An id was found but an exception is pending all the same; the id is dropped and the caller
    // sees a failure.
    if (DescribeAndClear(env)) {
        ANDROID_LOG(ZEL_LOGLEVEL_ERROR, function, "ExceptionOccurred");
        return nullptr;
    }
    return id;
}

} // namespace

extern "C" {

ZelBool ZelAndroidInitialize(void)
{
    gLogCategory = ZelLogRegisterCategory("ZelAndroid", "Android Environment");
    return gLogCategory != -1;
}

void ZelAndroidUninitialize(void) {}

void ZelAndroidSetJavaVm(JavaVM *vm) { gJavaVm.store(vm); }

JavaVM *ZelAndroidGetJavaVm(void) { return gJavaVm.load(); }

jobject ZelAndroidSetApplicationContext(JNIEnv *env, jobject context)
{
    // The new global reference is made before the old one is deleted, so passing the currently
    // stored context back in works. A null context just clears the stored one.
    jobject fresh = context != nullptr ? env->NewGlobalRef(context) : nullptr;
    jobject previous = gApplicationContext.exchange(fresh);
    if (previous != nullptr) env->DeleteGlobalRef(previous);
    return fresh;
}

void ZelAndroidReleaseApplicationContext(JNIEnv *env)
{
    jobject previous = gApplicationContext.exchange(nullptr);
    if (previous != nullptr) env->DeleteGlobalRef(previous);
}

// The caller borrows this reference and must not delete it. It stops being valid once the context
// is replaced or released.
jobject ZelAndroidGetApplicationContext(void) { return gApplicationContext.load(); }

ZelAndroid *ZelAndroidConstruct(ZelAndroid *x)
{
    x->vm = gJavaVm.load();
    x->env = nullptr;
    x->classLoader = nullptr;
    x->loadClass = nullptr;
    x->replace = nullptr;
    x->attached = 0;
    // Either null result leaves the lock unconstructed, so ZelAndroidDestruct belongs only to a
    // construction that succeeded.
    if (x->vm == nullptr) return nullptr;
    // With a recursive lock, a second ZelAndroidGetEnv on the same thread gets through to the
    // check that reports it, instead of blocking on itself.
    if (ZelMutexConstruct(&x->lock, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return nullptr;
    return x;
}

void ZelAndroidDestruct(ZelAndroid *x)
{
    // Deleting the global reference needs an environment, which is fetched just for that. The
    // caller must have released its own before, or ZelAndroidGetEnv asserts.
    if (x->classLoader != nullptr) {
        JNIEnv *env = ZelAndroidGetEnv(x);
        ZEL_ASSERT_TEXT(env != nullptr, "env != NULL", "ZelAndroidDestruct", "Os/ZelAndroid");
        env->DeleteGlobalRef(x->classLoader);
        x->classLoader = nullptr;
        ZelAndroidReleaseEnv(x);
    }
    ZelMutexDestruct(&x->lock);
}

JNIEnv *ZelAndroidGetEnv(ZelAndroid *x)
{
    // On success the lock stays held until ZelAndroidReleaseEnv, so other threads using this
    // record wait here. Both failure paths unlock before they return null.
    ZelMutexLock(&x->lock);
    if (x->env != nullptr) {
        ANDROID_LOG(ZEL_LOGLEVEL_ERROR, "ZelAndroidGetEnv", "ZelAndroidGetEnv() was previously called.");
        ZEL_ASSERT_TEXT(false, "ZEL_FALSE", "ZelAndroidGetEnv", "Os/ZelAndroid");
    }
    JNIEnv *env = nullptr;
    // GetEnv fails when the current thread is not attached to the VM; the thread is then attached
    // here.
    if (x->vm->GetEnv(reinterpret_cast<void **>(&env), JNI_VERSION_1_4) != JNI_OK) {
        ANDROID_LOG(ZEL_LOGLEVEL_DEBUG, "ZelAndroidGetEnv", "Failed to get Java Environment from VM");
        env = nullptr;
        if (x->vm->AttachCurrentThread(reinterpret_cast<void **>(&env), nullptr) != JNI_OK || env == nullptr) {
            ANDROID_LOG(ZEL_LOGLEVEL_ERROR, "ZelAndroidGetEnv", "Failed to Attach to Java VM");
            ZelMutexUnlock(&x->lock);
            return nullptr;
        }
        ANDROID_LOG(ZEL_LOGLEVEL_DEBUG, "ZelAndroidGetEnv", "Attaching to Java VM");
        // Remembers that the attachment was made here, so that the release detaches this thread
        // but never one that was attached already.
        x->attached = 1;
    } else {
        x->attached = 0;
        // A thread that was already attached may run for long without returning to Java, so its
        // local references are collected in a frame that the release pops. A thread attached here
        // loses its local references when it is detached.
        if (env->PushLocalFrame(ZEL_ANDROID_LOCAL_FRAME_CAPACITY) != 0) {
            env->ExceptionClear(); // the refused frame raised OutOfMemoryError
            ANDROID_LOG(ZEL_LOGLEVEL_ERROR, "ZelAndroidGetEnv", "Failed to push stack frame for Java VM");
            ZelMutexUnlock(&x->lock);
            return nullptr;
        }
    }
    x->env = env;
    if (DescribeAndClear(env)) ANDROID_LOG(ZEL_LOGLEVEL_ERROR, "ZelAndroidGetEnv", "ExceptionOccurred:");
    return env;
}

void ZelAndroidReleaseEnv(ZelAndroid *x)
{
    // Without an environment the lock is not held (the get failed or never happened).
    if (x->env == nullptr) return;
    // Done first, while the environment is still usable: after a detach it no longer is.
    if (DescribeAndClear(x->env)) ANDROID_LOG(ZEL_LOGLEVEL_ERROR, "ZelAndroidReleaseEnv", "ExceptionOccurred:");
    if (x->attached) {
        ANDROID_LOG(ZEL_LOGLEVEL_DEBUG, "ZelAndroidReleaseEnv", "Detaching Java VM:");
        x->vm->DetachCurrentThread();
    } else {
        // The null argument means that no local reference is carried over to the outer frame.
        // Callers must turn what they want to keep into global references before this.
        x->env->PopLocalFrame(nullptr);
    }
    // Both fields are reset while the lock is still held, as the next thread to obtain it requires
    // env to be null.
    x->attached = 0;
    x->env = nullptr;
    ZelMutexUnlock(&x->lock);
}

// Takes a path with slashes and returns a global reference, which the caller gives back through
// ZelAndroidReleaseCacheClassReference. FindClass is tried first. On a natively attached thread it
// typically sees only system classes, hence the second attempt through the main thread's loader.
jclass ZelAndroidGetCacheClassReference(ZelAndroid *x, const char *path)
{
    JNIEnv *env = x->env;
    if (env == nullptr) {
        ANDROID_LOG(ZEL_LOGLEVEL_ERROR, "ZelAndroidGetCacheClassReference",
                    "ZelAndroidGetEnv() was not called or the environment is not available.");
        return nullptr;
    }
    jclass local = env->FindClass(path);
    if (local != nullptr) {
        auto global = static_cast<jclass>(env->NewGlobalRef(local));
        env->DeleteLocalRef(local);
        return global;
    }
    env->ExceptionClear();
    ANDROID_LOG(ZEL_LOGLEVEL_DEBUG, "ZelAndroidGetCacheClassReference",
                "Couldn't find class %s with FindClass; trying again with Android main thread class loader", path);

    // The search for the loader runs only while none is stored; a failed search is repeated at the
    // next call.
    if (x->classLoader != nullptr || GetMainClassLoader(x)) {
        jstring slashed = env->NewStringUTF(path);
        if (slashed == nullptr) {
            env->ExceptionClear();
            ANDROID_LOG(ZEL_LOGLEVEL_ERROR, "ZelAndroidGetCacheClassReference", "Unable to construct Java string for %s",
                        path);
            return nullptr;
        }
        // ClassLoader.loadClass expects dots where FindClass takes slashes, so "java/lang/String"
        // becomes "java.lang.String". The casts to jchar match the two char parameters of the Java
        // method.
        auto dotted = static_cast<jstring>(env->CallObjectMethod(slashed, x->replace, jchar('/'), jchar('.')));
        env->DeleteLocalRef(slashed);
        if (dotted == nullptr || env->ExceptionCheck()) {
            env->ExceptionClear();
            DeleteLocal(env, dotted);
            ANDROID_LOG(ZEL_LOGLEVEL_ERROR, "ZelAndroidGetCacheClassReference",
                        "Unable to convert JNI class path %s to Java format", path);
            return nullptr;
        }
        auto found = static_cast<jclass>(env->CallObjectMethod(x->classLoader, x->loadClass, dotted));
        env->DeleteLocalRef(dotted);
        if (!env->ExceptionCheck() && found != nullptr) {
            auto global = static_cast<jclass>(env->NewGlobalRef(found));
            env->DeleteLocalRef(found);
            return global;
        }
        DeleteLocal(env, found);
    }
    // Reached when there is no class loader or when loadClass gave no class. An exception from
    // loadClass is still pending here and must be cleared before returning.
    if (DescribeAndClear(env)) {
        ANDROID_LOG(ZEL_LOGLEVEL_ERROR, "ZelAndroidGetCacheClassReference", "Exception occurred trying to find class %s",
                    path);
    } else {
        ANDROID_LOG(ZEL_LOGLEVEL_ERROR, "ZelAndroidGetCacheClassReference", "Failed to find class %s", path);
    }
    return nullptr;
}

void ZelAndroidReleaseCacheClassReference(ZelAndroid *x, jclass reference)
{
    if (x->env == nullptr) {
        ANDROID_LOG(ZEL_LOGLEVEL_ERROR, "ZelAndroidReleaseCacheClassReference",
                    "ZelAndroidGetEnv() was not called or the environment is not available.");
        return;
    }
    // A null reference is ignored, so the result of a failed lookup may be passed in.
    if (reference != nullptr) x->env->DeleteGlobalRef(reference);
}

jmethodID ZelAndroidGetMethodId(ZelAndroid *x, jclass cls, const char *name, const char *signature)
{
    // The id is not a reference and needs no release, but it is valid only while its class stays
    // loaded, which the global class reference ensures.
    return LookUpId<jmethodID>(x, cls, name, signature, "ZelAndroidGetMethodId", "Failed to get %s method", &JNIEnv::GetMethodID);
}

jmethodID ZelAndroidGetStaticMethodId(ZelAndroid *x, jclass cls, const char *name, const char *signature)
{
    return LookUpId<jmethodID>(x, cls, name, signature, "ZelAndroidGetStaticMethodId", "Failed to get %s static method",
                               &JNIEnv::GetStaticMethodID);
}

jfieldID ZelAndroidGetFieldId(ZelAndroid *x, jclass cls, const char *name, const char *signature)
{
    return LookUpId<jfieldID>(x, cls, name, signature, "ZelAndroidGetFieldId", "Failed to get %s field", &JNIEnv::GetFieldID);
}

jfieldID ZelAndroidGetStaticFieldId(ZelAndroid *x, jclass cls, const char *name, const char *signature)
{
    return LookUpId<jfieldID>(x, cls, name, signature, "ZelAndroidGetStaticFieldId", "Failed to get %s static field", &JNIEnv::GetStaticFieldID);
}

} // extern "C"
