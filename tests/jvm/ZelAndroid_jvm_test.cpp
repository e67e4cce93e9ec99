// The Android environment in a real Java VM: native threads attach and detach, threads the VM
// knows get a local frame, classes of the application are found through the main thread's class
// loader, and no Java exception is left pending.
#include <gtest/gtest.h>
#include <jni.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Os/ZelAndroid.h"
#include "Os/ZelOs.h"
#include "common/ZelAssertionRegex.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"

namespace {

// Both globals are filled once by JNI_CreateJavaVM, on the thread that runs the tests. gVm may be
// used from other threads too, but a JNIEnv belongs to its thread, so code run through
// OnNativeThread has to get its own environment from a holder instead of using gMainEnv.
JavaVM *gVm = nullptr;
JNIEnv *gMainEnv = nullptr; // the thread that created the VM, attached for good

class JvmEnvironment : public testing::Environment {
public:
    // Runs before the first test. A fatal failure here makes GoogleTest skip the tests, so they do
    // not run on a null gVm. The VM has to exist before the library is told of it, and logging
    // comes up before the Android module.
    void SetUp() override
    {
        // A test that needs a VM without some classes re-runs this program with another path.
        const char *override = getenv("ZEL_JVM_CLASS_PATH_OVERRIDE");
        // The option array below keeps a bare pointer into this string, so the string has to be
        // complete before the array is built and must not change or go away while the VM is
        // created.
        static std::string classPath =
            std::string("-Djava.class.path=") + (override != nullptr ? override : ZEL_JVM_CLASS_PATH);
        JavaVMOption options[] = {
            {const_cast<char *>(classPath.c_str()), nullptr},
            // Misuse of JNI (a call with an exception pending, a bad reference) stops the VM.
            {const_cast<char *>("-Xcheck:jni"), nullptr},
        // The release text that the build-information stand-in reports.
        {const_cast<char *>("-Dtesmo.android.release=13.0-test"), nullptr},
        };
        JavaVMInitArgs args{};
        args.version = JNI_VERSION_1_8;
        // The count follows the array, three entries at present, so an option added above is
        // passed without a second edit.
        args.nOptions = sizeof options / sizeof options[0];
        args.options = options;
        // With JNI_FALSE an option the VM does not know fails the creation, and the assertion
        // below reports it, instead of the tests running on without that option.
        args.ignoreUnrecognized = JNI_FALSE;
        ASSERT_EQ(JNI_CreateJavaVM(&gVm, reinterpret_cast<void **>(&gMainEnv), &args), JNI_OK);
        ZelAndroidSetJavaVm(gVm);
        ASSERT_TRUE(ZelLogInitialize());
        ASSERT_TRUE(ZelAndroidInitialize());
    }
    // The VM is left to the process's exit: a destroyed VM cannot be created again.
};

// Runs `body` on a new native thread, one the VM has never seen.
template <typename F>
void OnNativeThread(F &&body)
{
    // The join comes before the return, so a body may capture the caller's locals by reference and
    // the caller may read what it wrote without a lock. A fatal assertion inside a body leaves
    // only the body; the test that called continues.
    std::thread t(std::forward<F>(body));
    t.join();
}

// GetEnv asks without attaching: on a thread the VM does not know it returns JNI_EDETACHED, so
// this check does not alter the state it reports.
bool IsAttached()
{
    JNIEnv *env = nullptr;
    return gVm->GetEnv(reinterpret_cast<void **>(&env), JNI_VERSION_1_4) == JNI_OK;
}

// The Java name of the calling thread, through the environment.
std::string JavaThreadName(JNIEnv *env)
{
    // An exception from either call gives an empty string and stays pending, so callers treat
    // empty as failure. The local references made here are not deleted; on an attached native
    // thread they go with the detach.
    jclass threadClass = env->FindClass("java/lang/Thread");
    jmethodID current = env->GetStaticMethodID(threadClass, "currentThread", "()Ljava/lang/Thread;");
    jmethodID getName = env->GetMethodID(threadClass, "getName", "()Ljava/lang/String;");
    jobject thread = env->CallStaticObjectMethod(threadClass, current);
    if (env->ExceptionCheck()) return {};
    auto name = static_cast<jstring>(env->CallObjectMethod(thread, getName));
    if (env->ExceptionCheck()) return {};
    const char *chars = env->GetStringUTFChars(name, nullptr);
    std::string result = chars;
    env->ReleaseStringUTFChars(name, chars);
    return result;
}

// Whether `target` (a reference the caller then gives up) becomes unreachable.
jobject NewProbe(JNIEnv *env, jobject target)
{
    jclass probe = env->FindClass("tesmo/jvmtest/Probe");
    jmethodID construct = env->GetMethodID(probe, "<init>", "(Ljava/lang/Object;)V");
    // The probe has to outlive the local frame whose end it is meant to observe, hence a global
    // reference. Collected deletes it, so one probe answers one question.
    return env->NewGlobalRef(env->NewObject(probe, construct, target));
}

// Callers first drop their own references to the target, usually by ending the local frame that
// holds them; one that is left would keep the object reachable and the answer false. The probe is
// no longer valid after the call.
bool Collected(JNIEnv *env, jobject probe)
{
    jclass probeClass = env->GetObjectClass(probe);
    jmethodID collected = env->GetMethodID(probeClass, "collected", "()Z");
    const bool gone = env->CallBooleanMethod(probe, collected) == JNI_TRUE;
    EXPECT_FALSE(env->ExceptionCheck());
    env->DeleteGlobalRef(probe);
    return gone;
}

void BecomeMainThread()
{
    // Set only after the Java call succeeded, so a failed attempt is tried again by the next
    // caller, while later tests and repeated rounds in the same process return at once.
    static bool done = false;
    if (done) return;
    // This is the environment of the thread that created the VM, so the function must be called
    // from the test's own thread and not from inside OnNativeThread.
    JNIEnv *env = gMainEnv;
    jclass mainThread = env->FindClass("tesmo/jvmtest/MainThread");
    ASSERT_NE(mainThread, nullptr);
    jmethodID become = env->GetStaticMethodID(mainThread, "become", "(Ljava/lang/String;)V");
    env->CallStaticVoidMethod(mainThread, become, env->NewStringUTF(ZEL_JVM_APPLICATION_CLASSES));
    ASSERT_FALSE(env->ExceptionCheck());
    done = true;
}

TEST(ZelAndroidJvm, WithoutAVmNoHolderIsMade)
{
    ZelAndroidSetJavaVm(nullptr);
    ZelAndroid holder;
    EXPECT_EQ(ZelAndroidConstruct(&holder), nullptr);
    // The library's VM pointer is shared by the whole process. It is put back before the next
    // fatal assertion can leave the test, because later tests construct their holders from it.
    ZelAndroidSetJavaVm(gVm);
    ASSERT_EQ(ZelAndroidConstruct(&holder), &holder);
    EXPECT_EQ(holder.vm, gVm);
    // Construction records the VM but takes no environment; env stays null until ZelAndroidGetEnv.
    EXPECT_EQ(holder.env, nullptr);
    ZelAndroidDestruct(&holder);
}

TEST(ZelAndroidJvm, NativeThreadIsAttachedForTheUseAndDetachedAfter)
{
    OnNativeThread([] {
        ASSERT_FALSE(IsAttached());
        ZelAndroid holder;
        ASSERT_EQ(ZelAndroidConstruct(&holder), &holder);
        // Several rounds on one holder show that a release returns it to a state from which it can
        // be used again, not just that a single pair of calls works.
        for (int round = 0; round < 3; ++round) {
            JNIEnv *env = ZelAndroidGetEnv(&holder);
            ASSERT_NE(env, nullptr);
            EXPECT_EQ(holder.env, env);
            // The flag records that this get did the attaching, which is what the release has to
            // undo. On a thread the VM already knew it stays 0, and the release leaves the thread
            // attached.
            EXPECT_EQ(holder.attached, 1);
            EXPECT_TRUE(IsAttached());
            EXPECT_FALSE(JavaThreadName(env).empty()) << "the thread runs Java code while attached";
            ZelAndroidReleaseEnv(&holder);
            EXPECT_EQ(holder.env, nullptr);
            EXPECT_EQ(holder.attached, 0);
            EXPECT_FALSE(IsAttached()) << "native threads never stay attached";
        }
        ZelAndroidDestruct(&holder);
    });
}

TEST(ZelAndroidJvm, AttachingAndFailedLookupsAreLogged)
{
    // Opened before the thread starts, so that the messages of the first get are captured as well.
    ZelLogCapture capture("debug@ZelAndroid");
    OnNativeThread([] {
        ZelAndroid holder;
        ASSERT_EQ(ZelAndroidConstruct(&holder), &holder);
        ASSERT_NE(ZelAndroidGetEnv(&holder), nullptr);
        // The failed lookup raises NoSuchMethodError in Java. The method wanted here does not
        // exist in String, so the call has to log, clear the exception and return null.
        EXPECT_EQ(ZelAndroidGetMethodId(&holder, holder.env->FindClass("java/lang/String"), "noSuchMethod", "()V"),
                  nullptr);
        ZelAndroidReleaseEnv(&holder);
        ZelAndroidDestruct(&holder);
    });
    std::vector<std::string> messages;
    for (const auto &r : capture.records) messages.push_back(r.function + ": " + r.message);
    // The first message belongs to a get that succeeds: the VM is asked for an existing
    // environment, has none for this new thread, and the attach follows. The order of the four
    // entries is part of what is checked.
    EXPECT_EQ(messages, (std::vector<std::string>{
                            "ZelAndroidGetEnv: Failed to get Java Environment from VM",
                            "ZelAndroidGetEnv: Attaching to Java VM",
                            "ZelAndroidGetMethodId: Failed to get noSuchMethod method",
                            "ZelAndroidReleaseEnv: Detaching Java VM:",
                        }));
    // The comparison above does not stop the test on a mismatch, so the size is asserted before
    // records 0 and 2 are indexed.
    ASSERT_EQ(capture.records.size(), 4u);
    EXPECT_EQ(capture.records[0].level, static_cast<ZelUint>(ZEL_LOGLEVEL_DEBUG));
    EXPECT_EQ(capture.records[2].level, static_cast<ZelUint>(ZEL_LOGLEVEL_ERROR));
    EXPECT_EQ(capture.records[2].file, "Os/ZelAndroid");
}

TEST(ZelAndroidJvm, AttachedThreadGetsALocalFramePoppedAtRelease)
{
    ZelAndroid holder;
    ASSERT_EQ(ZelAndroidConstruct(&holder), &holder);
    JNIEnv *env = ZelAndroidGetEnv(&holder);
    ASSERT_EQ(env, gMainEnv);
    // The thread created the VM and was attached before the get, so the holder must not claim the
    // attachment; its release ends the local frame and nothing more.
    EXPECT_EQ(holder.attached, 0);
    // Room for the frame's 256 references without asking for more.
    jobject locals[ZEL_ANDROID_LOCAL_FRAME_CAPACITY];
    // NewStringUTF makes a new String each time, so locals[0] is the one reference to the object
    // that the probe below watches. After the release the whole array is stale.
    for (jobject &local : locals) local = env->NewStringUTF("local");
    jobject probe = NewProbe(env, locals[0]);
    ZelAndroidReleaseEnv(&holder);
    EXPECT_TRUE(IsAttached()) << "a thread the VM knew stays attached";
    EXPECT_TRUE(Collected(gMainEnv, probe)) << "the frame's local references went with it";
    ZelAndroidDestruct(&holder);
}

TEST(ZelAndroidJvm, PendingExceptionsAreClearedAtGetAndRelease)
{
    ZelAndroid holder;
    ASSERT_EQ(ZelAndroidConstruct(&holder), &holder);
    // Thrown before the holder is used: an already attached thread can arrive with an exception
    // pending, and under -Xcheck:jni most JNI calls made in that state are reported as misuse.
    gMainEnv->ThrowNew(gMainEnv->FindClass("java/lang/IllegalStateException"), "before the use");
    JNIEnv *env = ZelAndroidGetEnv(&holder);
    ASSERT_NE(env, nullptr);
    EXPECT_FALSE(env->ExceptionCheck());
    env->ThrowNew(env->FindClass("java/lang/IllegalStateException"), "during the use");
    ZelAndroidReleaseEnv(&holder);
    // Asked through gMainEnv because the release empties holder.env; the thread itself is still
    // attached, so an exception left behind would show here.
    EXPECT_FALSE(gMainEnv->ExceptionCheck());
    ZelAndroidDestruct(&holder);
}

TEST(ZelAndroidJvm, WithoutAnEnvironmentLookupsGiveNothing)
{
    ZelAndroid holder;
    ASSERT_EQ(ZelAndroidConstruct(&holder), &holder);
    // ZelAndroidGetEnv was not called, so holder.env is null. The lookups must notice that and
    // return null instead of calling through it; the null class arguments are not reached by JNI.
    EXPECT_EQ(ZelAndroidGetCacheClassReference(&holder, "java/lang/String"), nullptr);
    EXPECT_EQ(ZelAndroidGetMethodId(&holder, nullptr, "length", "()I"), nullptr);
    EXPECT_EQ(ZelAndroidGetStaticMethodId(&holder, nullptr, "valueOf", "(I)Ljava/lang/String;"), nullptr);
    EXPECT_EQ(ZelAndroidGetFieldId(&holder, nullptr, "value", "[B"), nullptr);
    EXPECT_EQ(ZelAndroidGetStaticFieldId(&holder, nullptr, "CASE_INSENSITIVE_ORDER", "Ljava/util/Comparator;"),
              nullptr);
    ZelAndroidReleaseCacheClassReference(&holder, nullptr);
    ZelAndroidReleaseEnv(&holder); // nothing held: nothing to undo
    ZelAndroidDestruct(&holder);
}

TEST(ZelAndroidJvm, GettingTheEnvironmentTwiceStopsTheProcess)
{
    // The VM runs threads of its own, and a plain fork copies just the calling one. The threadsafe
    // style starts the program again for the death test, so the child creates a complete VM in
    // SetUp before it reaches the statement.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            ZelAndroid holder;
            ZelAndroidConstruct(&holder);
            ZelAndroidGetEnv(&holder);
            ZelAndroidGetEnv(&holder);
        },
        ZelAssertionRegex("ZEL_FALSE", "ZelAndroidGetEnv", "Os/ZelAndroid"));
}

TEST(ZelAndroidJvm, ApplicationClassesAreFoundThroughTheMainThreadsClassLoader)
{
    const char *kApp = "tesmo/jvmtest/app/Greeter";
    // Before the process has a main thread there is no loader to fall back on. A process has one
    // main thread for good: once an earlier test (or an earlier round of a repeated run) made it,
    // that state cannot be seen again.
    jclass looper = gMainEnv->FindClass("android/os/Looper");
    ASSERT_NE(looper, nullptr);
    jobject mainLooper =
        gMainEnv->CallStaticObjectMethod(looper, gMainEnv->GetStaticMethodID(looper, "getMainLooper", "()Landroid/os/Looper;"));
    ASSERT_FALSE(gMainEnv->ExceptionCheck());
    // A null main looper means that no main thread has been made yet; this decides whether the
    // first part below can still be tested.
    const bool hasMainThread = mainLooper != nullptr;
    // The thread that created the VM does not return to Java between tests, so local references
    // made outside a frame stay until they are deleted by hand.
    if (mainLooper != nullptr) gMainEnv->DeleteLocalRef(mainLooper);
    gMainEnv->DeleteLocalRef(looper);
    if (!hasMainThread) OnNativeThread([&] {
        ZelAndroid holder;
        ASSERT_EQ(ZelAndroidConstruct(&holder), &holder);
        JNIEnv *env = ZelAndroidGetEnv(&holder);
        ASSERT_NE(env, nullptr);
        // Both ways fail here: the direct lookup does not see the application, and there is no
        // main thread to take a loader from. The result is a plain null, with no exception and no
        // loader stored.
        EXPECT_EQ(ZelAndroidGetCacheClassReference(&holder, kApp), nullptr);
        EXPECT_FALSE(env->ExceptionCheck());
        EXPECT_EQ(holder.classLoader, nullptr);
        ZelAndroidReleaseEnv(&holder);
        ZelAndroidDestruct(&holder);
    });

    // Has to stand between the two parts: the one above needs a process without a main thread, the
    // one below needs the main thread's class loader.
    BecomeMainThread();
    OnNativeThread([&] {
        ZelAndroid holder;
        ASSERT_EQ(ZelAndroidConstruct(&holder), &holder);
        JNIEnv *env = ZelAndroidGetEnv(&holder);
        ASSERT_NE(env, nullptr);

        // The platform's lookup on this thread does not see the application.
        EXPECT_EQ(env->FindClass(kApp), nullptr);
        // FindClass reports a missing class by an exception as well as by null. It is cleared by
        // hand because this call bypassed the library, and the JNI calls that follow must not be
        // made with it pending.
        env->ExceptionClear();

        jclass system = ZelAndroidGetCacheClassReference(&holder, "java/lang/String");
        ASSERT_NE(system, nullptr);
        EXPECT_EQ(env->GetObjectRefType(system), JNIGlobalRefType);
        EXPECT_EQ(holder.classLoader, nullptr) << "found directly: no loader needed";

        jclass greeter = ZelAndroidGetCacheClassReference(&holder, kApp);
        ASSERT_NE(greeter, nullptr);
        EXPECT_FALSE(env->ExceptionCheck());
        EXPECT_EQ(env->GetObjectRefType(greeter), JNIGlobalRefType);
        const jobject loader = holder.classLoader;
        ASSERT_NE(loader, nullptr);

        // Names the same class as greeter but is a result of its own, so it gets its own release
        // below.
        jclass again = ZelAndroidGetCacheClassReference(&holder, kApp);
        ASSERT_NE(again, nullptr);
        EXPECT_TRUE(env->IsSameObject(again, greeter));
        EXPECT_EQ(holder.classLoader, loader) << "the loader found first is reused";

        {
            // The block limits the capture to this one lookup. The failing lookups further down
            // would otherwise add to the count, which must be exactly one although the class is
            // missing both directly and through the loader.
            ZelLogCapture capture("error@ZelAndroid");
            EXPECT_EQ(ZelAndroidGetCacheClassReference(&holder, "tesmo/jvmtest/app/Missing"), nullptr);
            EXPECT_FALSE(env->ExceptionCheck());
            ASSERT_EQ(capture.records.size(), 1u);
            EXPECT_EQ(capture.records[0].message, "Exception occurred trying to find class tesmo/jvmtest/app/Missing");
        }

        // Ids of the application's class, and lookups that fail without leaving an exception.
        jmethodID greet = ZelAndroidGetStaticMethodId(&holder, greeter, "greet", "()Ljava/lang/String;");
        ASSERT_NE(greet, nullptr);
        auto text = static_cast<jstring>(env->CallStaticObjectMethod(greeter, greet));
        ASSERT_FALSE(env->ExceptionCheck());
        const char *chars = env->GetStringUTFChars(text, nullptr);
        EXPECT_STREQ(chars, "hello from the application");
        env->ReleaseStringUTFChars(text, chars);
        EXPECT_NE(ZelAndroidGetMethodId(&holder, greeter, "greetAgain", "()Ljava/lang/String;"), nullptr);
        jfieldID answer = ZelAndroidGetStaticFieldId(&holder, greeter, "ANSWER", "I");
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(env->GetStaticIntField(greeter, answer), 42);
        EXPECT_NE(ZelAndroidGetFieldId(&holder, greeter, "greetings", "I"), nullptr);

        EXPECT_EQ(ZelAndroidGetMethodId(&holder, greeter, "greet", "()Ljava/lang/String;"), nullptr)
            << "a static method is no instance method";
        EXPECT_FALSE(env->ExceptionCheck());
        EXPECT_EQ(ZelAndroidGetStaticMethodId(&holder, greeter, "nothing", "()V"), nullptr);
        EXPECT_FALSE(env->ExceptionCheck());
        // The name alone is not enough: greetings was found above as an int (I), and asking for it
        // as a long (J) fails. The same holds for ANSWER with a String signature.
        EXPECT_EQ(ZelAndroidGetFieldId(&holder, greeter, "greetings", "J"), nullptr);
        EXPECT_FALSE(env->ExceptionCheck());
        EXPECT_EQ(ZelAndroidGetStaticFieldId(&holder, greeter, "ANSWER", "Ljava/lang/String;"), nullptr);
        EXPECT_FALSE(env->ExceptionCheck());

        // Global references survive a detach, so they are given back by hand, while the holder
        // still has an environment to delete them with.
        ZelAndroidReleaseCacheClassReference(&holder, system);
        ZelAndroidReleaseCacheClassReference(&holder, greeter);
        ZelAndroidReleaseCacheClassReference(&holder, again);
        ZelAndroidReleaseEnv(&holder);
        EXPECT_FALSE(IsAttached());
        // Destruction attaches once more to give the loader reference back.
        ZelAndroidDestruct(&holder);
        EXPECT_FALSE(IsAttached());
    });
}

TEST(ZelAndroidJvm, ASecondThreadWaitsForTheHolder)
{
    ZelAndroid holder;
    ASSERT_EQ(ZelAndroidConstruct(&holder), &holder);
    ASSERT_NE(ZelAndroidGetEnv(&holder), nullptr);
    // Atomic because the test reads it while the other thread may be writing it.
    std::atomic<bool> got{false};
    std::thread other([&] {
        JNIEnv *env = ZelAndroidGetEnv(&holder);
        got = env != nullptr;
        ZelAndroidReleaseEnv(&holder);
    });
    // The other thread blocks on the holder's lock, which shows nowhere outside: a short real
    // wait gives a holder that did not lock the time to let it through.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Not a fatal assertion: leaving the test here would destroy a std::thread that is still
    // joinable, which terminates the process, and the holder would stay locked.
    EXPECT_FALSE(got.load()) << "the holder is locked while in use";
    // Must come before the join. The other thread is waiting for this lock, so joining first would
    // leave both waiting forever.
    ZelAndroidReleaseEnv(&holder);
    other.join();
    EXPECT_TRUE(got.load());
    ZelAndroidDestruct(&holder);
}

TEST(ZelAndroidJvm, ApplicationContextIsOneGlobalReference)
{
    JNIEnv *env = gMainEnv;
    // The frame owns the local references to both strings. Without popping it, the local reference
    // in first would keep the string reachable and the probe could not tell whether the library
    // had dropped its global one.
    env->PushLocalFrame(16);
    jobject first = env->NewStringUTF("first context");
    jobject probe = NewProbe(env, first);
    jobject stored = ZelAndroidSetApplicationContext(env, first);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(env->GetObjectRefType(stored), JNIGlobalRefType);
    EXPECT_EQ(ZelAndroidGetApplicationContext(), stored);
    EXPECT_TRUE(env->IsSameObject(stored, first));
    // Replaces the stored reference and deletes the previous one, so stored must not be used from
    // here on.
    jobject second = ZelAndroidSetApplicationContext(env, env->NewStringUTF("second context"));
    EXPECT_EQ(ZelAndroidGetApplicationContext(), second);
    env->PopLocalFrame(nullptr);
    EXPECT_TRUE(Collected(env, probe)) << "the first global reference was deleted";
    ZelAndroidReleaseApplicationContext(env);
    EXPECT_EQ(ZelAndroidGetApplicationContext(), nullptr);
}

TEST(ZelAndroidJvm, SystemVersionIsReadFromTheBuildInformation)
{
    ZelLedgerAllocator ledger;
    // The string starts with other text, so the exact comparison shows that the old content is
    // replaced and not appended to. The expected value is the one passed as tesmo.android.release
    // when the VM is created; the two change together.
    auto readVersion = [&ledger] {
        ZelString s;
        ASSERT_NE(ZelStringConstructCStr(&s, "before", ledger), nullptr);
        EXPECT_EQ(ZelOsGetAndroidRelease_(&s), &s);
        EXPECT_STREQ(ZelStringCStr(&s), "13.0-test");
        ZelStringDestruct(&s);
    };
    readVersion();
    // A native thread is attached for the read and detached after it.
    OnNativeThread([&] {
        readVersion();
        EXPECT_FALSE(IsAttached());
    });
}

} // namespace

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    // GoogleTest takes ownership of the environment, so it is not deleted here. It has to be
    // registered before RUN_ALL_TESTS, which then creates the VM ahead of the first test.
    testing::AddGlobalTestEnvironment(new JvmEnvironment);
    return RUN_ALL_TESTS();
}
