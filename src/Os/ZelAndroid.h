// The Java side of the process, reached from any native thread: a short-lived holder gives a
// native function a JNI environment for its thread (attaching the thread to the Java VM when it
// is not attached, and detaching it again), a local-reference frame for the use, class lookup
// that also sees the application's classes from threads whose own lookup cannot, and method and
// field ids with the exception checks done. The Java VM and the application context are the
// two process-wide values the Java side hands over.
#ifndef ZEL_OS_ANDROID_H
#define ZEL_OS_ANDROID_H

#include <jni.h>

#include "Os/ZelMutex.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Local references a use may make without asking for more room. */
#define ZEL_ANDROID_LOCAL_FRAME_CAPACITY 256

typedef struct ZelAndroid {
    JavaVM *vm;           /* copied from the process-wide value at construction */
    JNIEnv *env;          /* non-NULL between ZelAndroidGetEnv and ZelAndroidReleaseEnv */
    jobject classLoader;  /* global reference to the main thread's context class loader, or NULL */
    jmethodID loadClass;  /* ClassLoader.loadClass(String) */
    jmethodID replace;    /* String.replace(char, char) */
    ZelUint8 attached;    /* this holder attached the thread and detaches it at release */
    ZelMutex lock;        /* recursive; held from ZelAndroidGetEnv to ZelAndroidReleaseEnv */
} ZelAndroid;

/* The module's pair in the operating-system layer's table. */
ZelBool ZelAndroidInitialize(void);
void ZelAndroidUninitialize(void);

/* Stores the process's Java VM (NULL forgets it). */
void ZelAndroidSetJavaVm(JavaVM *vm);
JavaVM *ZelAndroidGetJavaVm(void);

/* Replaces the stored application context by a new global reference to `context` (the previous
   one is deleted) and returns it. */
jobject ZelAndroidSetApplicationContext(JNIEnv *env, jobject context);
/* Deletes the stored global reference and forgets it. */
void ZelAndroidReleaseApplicationContext(JNIEnv *env);
jobject ZelAndroidGetApplicationContext(void);

/* An empty holder; NULL when no Java VM is set or the lock cannot be created. */
ZelAndroid *ZelAndroidConstruct(ZelAndroid *x);
/* Deletes the class loader reference (getting the environment for it) and destroys the lock.
   The environment must have been released. */
void ZelAndroidDestruct(ZelAndroid *x);

/* The calling thread's environment, attaching the thread or pushing a local frame; NULL when
   that fails. The holder stays locked until ZelAndroidReleaseEnv. Getting it twice without a
   release stops the process. */
JNIEnv *ZelAndroidGetEnv(ZelAndroid *x);
/* Detaches the thread if the holder attached it, otherwise pops the local frame; unlocks. */
void ZelAndroidReleaseEnv(ZelAndroid *x);

/* A new global reference to the class named with slashes ("android/os/Build$VERSION"), found by
   the platform's lookup or else through the main thread's class loader; NULL when neither finds
   it. No Java exception is left pending. */
jclass ZelAndroidGetCacheClassReference(ZelAndroid *x, const char *path);
void ZelAndroidReleaseCacheClassReference(ZelAndroid *x, jclass reference);

/* Ids, or NULL (no Java exception is left pending). */
jmethodID ZelAndroidGetMethodId(ZelAndroid *x, jclass cls, const char *name, const char *signature);
jmethodID ZelAndroidGetStaticMethodId(ZelAndroid *x, jclass cls, const char *name, const char *signature);
jfieldID ZelAndroidGetFieldId(ZelAndroid *x, jclass cls, const char *name, const char *signature);
jfieldID ZelAndroidGetStaticFieldId(ZelAndroid *x, jclass cls, const char *name, const char *signature);

#ifdef __cplusplus
}
#endif

#endif
