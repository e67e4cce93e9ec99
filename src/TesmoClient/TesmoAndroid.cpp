// The application's cache directory, from the Java side: null in a process without a Java VM.
#include <cstring>

#include "Os/ZelAndroid.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"

char *TesmoAndroidGetCacheDirectory(char *buffer, ZelSizeT size)
{
    // size counts the terminating zero, so a size of 0 has no room even for an empty text.
    if (buffer == nullptr || size == 0) return nullptr;
    ZelAndroid android;
    if (ZelAndroidConstruct(&android) == nullptr) return nullptr;
    char *result = nullptr;
    if (JNIEnv *env = ZelAndroidGetEnv(&android); env != nullptr) {
        // A failed JNI lookup returns null and leaves an exception pending, so each later lookup
        // runs only when the one before it succeeded.
        jclass activity = env->FindClass("android/app/Activity");
        jclass fileClass = activity != nullptr ? env->FindClass("java/io/File") : nullptr;
        jobject context = ZelAndroidGetApplicationContext();
        jmethodID getCacheDir = fileClass != nullptr ? env->GetMethodID(activity, "getCacheDir", "()Ljava/io/File;") : nullptr;
        jmethodID getPath = getCacheDir != nullptr ? env->GetMethodID(fileClass, "getPath", "()Ljava/lang/String;") : nullptr;
        jobject dir = getPath != nullptr && context != nullptr ? env->CallObjectMethod(context, getCacheDir) : nullptr;
        // Catches a failed lookup as well as an exception thrown by getCacheDir itself; either
        // must be cleared before getPath can be called.
        if (env->ExceptionCheck()) {
            env->ExceptionClear();
            dir = nullptr;
        }
        jstring path = dir != nullptr ? static_cast<jstring>(env->CallObjectMethod(dir, getPath)) : nullptr;
        if (env->ExceptionCheck()) {
            env->ExceptionClear();
            path = nullptr;
        }
        if (const char *text = path != nullptr ? env->GetStringUTFChars(path, nullptr) : nullptr; text != nullptr) {
            // A path that does not fit is no path: a cut one would name another directory.
            const std::size_t length = std::strlen(text);
            // length leaves out the terminating zero, hence the strict comparison: a path of 10
            // characters needs a size of 11, and with 10 the result stays null.
            if (length < size) {
                std::memcpy(buffer, text, length + 1);
                result = buffer;
            }
            env->ReleaseStringUTFChars(path, text);
        }
        // Local references are deleted through env, so this has to come before env is given back.
        if (path != nullptr) env->DeleteLocalRef(path);
        if (dir != nullptr) env->DeleteLocalRef(dir);
        if (fileClass != nullptr) env->DeleteLocalRef(fileClass);
        if (activity != nullptr) env->DeleteLocalRef(activity);
        if (env->ExceptionCheck()) env->ExceptionClear();
        ZelAndroidReleaseEnv(&android);
    }
    ZelAndroidDestruct(&android);
    return result;
}
