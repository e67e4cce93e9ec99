// libtesmoclient.so as a Java application meets it: a VM (under -Xcheck:jni) that loads the
// shared library itself and finds its natives by their exported names. This program links no
// part of the library, so nothing but the loaded library answers the Java side.
#include <gtest/gtest.h>
#include <jni.h>

#include <string>

namespace {

std::string Text(JNIEnv *env, jobject o)
{
    jclass cls = env->GetObjectClass(o);
    auto s = static_cast<jstring>(env->CallObjectMethod(o, env->GetMethodID(cls, "toString", "()Ljava/lang/String;")));
    if (env->ExceptionCheck() || s == nullptr) return "<no text>";
    const char *chars = env->GetStringUTFChars(s, nullptr);
    std::string out = chars;
    env->ReleaseStringUTFChars(s, chars);
    return out;
}

TEST(TesmoJniLibrary, AJavaApplicationLoadsTheLibraryAndCallsIt)
{
    const std::string classPath = std::string("-Djava.class.path=") + ZEL_JVM_CLASS_PATH;
    const std::string library = std::string("-Dtesmo.library=") + TESMO_LIBRARY;
    const std::string app = std::string("-Dtesmo.appclasses=") + ZEL_JVM_APPLICATION_CLASSES;
    JavaVMOption options[] = {{const_cast<char *>(classPath.c_str()), nullptr},
                              {const_cast<char *>(library.c_str()), nullptr},
                              {const_cast<char *>(app.c_str()), nullptr},
                              {const_cast<char *>("-Xcheck:jni"), nullptr}};
    JavaVMInitArgs args{};
    args.version = JNI_VERSION_1_8;
    args.nOptions = sizeof options / sizeof options[0];
    args.options = options;
    // One VM per process (a repeated run reuses it); the library stays loaded in it.
    static JavaVM *vm = nullptr;
    static JNIEnv *env = nullptr;
    if (vm == nullptr) {
        ASSERT_EQ(JNI_CreateJavaVM(&vm, reinterpret_cast<void **>(&env), &args), JNI_OK);
    }
    ASSERT_EQ(env->PushLocalFrame(64), 0);
    jclass core = env->FindClass("org/junit/runner/JUnitCore");
    ASSERT_NE(core, nullptr);
    // The endpoint package's class first: it sees the library before anything initialised it.
    jobjectArray classes = env->NewObjectArray(3, env->FindClass("java/lang/Class"), env->FindClass("tesmo/jvmtest/EndpointLibraryTest"));
    env->SetObjectArrayElement(classes, 1, env->FindClass("tesmo/jvmtest/LibraryLoadTest"));
    env->SetObjectArrayElement(classes, 2, env->FindClass("tesmo/jvmtest/CalendarLibraryTest"));
    jobject result = env->CallStaticObjectMethod(
        core, env->GetStaticMethodID(core, "runClasses", "([Ljava/lang/Class;)Lorg/junit/runner/Result;"), classes);
    ASSERT_FALSE(env->ExceptionCheck());
    jclass resultClass = env->GetObjectClass(result);
    const jint run = env->CallIntMethod(result, env->GetMethodID(resultClass, "getRunCount", "()I"));
    ASSERT_FALSE(env->ExceptionCheck());
    jobject failures = env->CallObjectMethod(result, env->GetMethodID(resultClass, "getFailures", "()Ljava/util/List;"));
    ASSERT_FALSE(env->ExceptionCheck());
    EXPECT_EQ(Text(env, failures), "[]");
    EXPECT_GT(run, 0);
    env->PopLocalFrame(nullptr);
    // The VM is left to the process's exit.
}

} // namespace
