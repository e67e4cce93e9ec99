// The video capturer manager with its camera-list peer and the cameras' peers in a real Java
// VM: the first user's enumeration, device changes and availability notices arriving on the
// peer's own threads, turned into Added, Removed, InUse and Available for every user; the last
// stop ends detection and leaves no peer reachable.
#include <gtest/gtest.h>
#include <jni.h>

#include <string>
#include <vector>

#include "DeviceManager/ZelVideoCapturerAndroid.h"
#include "DeviceManager/ZelVideoCapturerManager.h"
#include "Os/ZelAndroid.h"
#include "Os/ZelOs.h"
#include "ZelJvmTestThread.h"

namespace {

struct ManagerEvents {
    std::vector<std::string> lines;
    static void Record(ZelVideoCapturerManager *, ZelVideoCapturerManagerEvent e, ZelVideoCapturer *c, void *data)
    {
        static_cast<ManagerEvents *>(data)->lines.push_back(std::to_string(e) + " " + ZelStringCStr(&c->id));
    }
};

class VideoCapturerManagerJvm : public testing::Test {
protected:
    // The cameras are scripted before the device list names them, because the manager builds a
    // capturer for each listed id and that needs a peer to answer. Camera 2 is scripted too
    // although the first list leaves it out: a later device change brings it in.
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(zeltest::EnterJvm(&env_, 128, &framed_));
        ASSERT_NO_FATAL_FAILURE(zeltest::BecomeMainThread(env_));
        managerClass_ = zeltest::CachedClass("com/tesmo/ZelDeviceManager/ZelVideoCapturerManager");
        cameraClass_ = zeltest::CachedClass("com/tesmo/ZelDeviceManager/ZelVideoCapturer");
        capabilityClass_ = zeltest::CachedClass("com/tesmo/ZelDeviceManager/ZelVideoCapturerCapability");
        ASSERT_NE(managerClass_, nullptr);
        ASSERT_NE(cameraClass_, nullptr);
        const JNINativeMethod natives[] = {
            {const_cast<char *>("nativeProcessDeviceChange"), const_cast<char *>("(J)V"),
             reinterpret_cast<void *>(Java_com_tesmo_ZelDeviceManager_ZelVideoCapturerManager_nativeProcessDeviceChange)},
            {const_cast<char *>("nativeProcessAvailable"), const_cast<char *>("(JLjava/lang/String;Z)V"),
             reinterpret_cast<void *>(Java_com_tesmo_ZelDeviceManager_ZelVideoCapturerManager_nativeProcessAvailable)},
        };
        ASSERT_EQ(env_->RegisterNatives(managerClass_, natives, 2), JNI_OK);
        env_->CallStaticVoidMethod(cameraClass_, env_->GetStaticMethodID(cameraClass_, "reset", "()V"));
        ASSERT_FALSE(env_->ExceptionCheck());
        for (const char *id : {"0", "1", "2"}) ScriptCamera(id);
        Devices("reset", {"0", "1"}, true);
        // With no hooks set, the Java peers registered above are what answers, and their call
        // counters can be checked.
        ZelVideoCapturerPlatformSetHooks_(nullptr);
        ZelVideoCapturerManagerPlatformSetHooks_(nullptr);
        ASSERT_TRUE(ZelOsInitialize());
        // The library that another suite of this program holds up may have built the module: it
        // is then used as it is and left to its holder (taking it down would leave the library's
        // endpoints without cameras for the rest of the program).
        if (ZelVideoCapturerManagerInternalGet_() == nullptr) {
            ASSERT_TRUE(ZelVideoCapturerManagerInternalConstruct());
            // Marks the module as built by this test, so that TearDown takes down only what SetUp
            // put up.
            up_ = true;
        }
    }
    // The module goes before the Os layer it was built on, and the Java classes are reset before
    // their global references are deleted, since the reset calls go through those references.
    void TearDown() override
    {
        if (up_) ZelVideoCapturerManagerInternalDestruct();
        ZelOsUninitialize();
        // The stand-ins' cameras and devices are the JVM's, which outlives the test: later tests
        // of the program start from the stand-ins as they load (no device, detecting).
        if (cameraClass_ != nullptr) env_->CallStaticVoidMethod(cameraClass_, env_->GetStaticMethodID(cameraClass_, "reset", "()V"));
        if (managerClass_ != nullptr) Devices("reset", {}, true);
        for (jclass c : {managerClass_, cameraClass_, capabilityClass_})
            if (c != nullptr) env_->DeleteGlobalRef(c);
        if (framed_) env_->PopLocalFrame(nullptr);
    }
    // Gives the camera one NV21 capability of 640x480. The intervals are in nanoseconds with the
    // longest first: 100000000 is 100 ms or 10 frames a second, 33333333 is about 30 frames a
    // second.
    void ScriptCamera(const char *id)
    {
        jobjectArray caps = env_->NewObjectArray(1, capabilityClass_, nullptr);
        jobject cap = env_->NewObject(capabilityClass_, env_->GetMethodID(capabilityClass_, "<init>", "(IIJJLjava/lang/String;)V"),
                                      640, 480, static_cast<jlong>(100000000), static_cast<jlong>(33333333), env_->NewStringUTF("NV21"));
        env_->SetObjectArrayElement(caps, 0, cap);
        jmethodID script = env_->GetStaticMethodID(
            cameraClass_, "script", "(Ljava/lang/String;Ljava/lang/String;I[Lcom/tesmo/ZelDeviceManager/ZelVideoCapturerCapability;Z)V");
        env_->CallStaticVoidMethod(cameraClass_, script, env_->NewStringUTF(id), env_->NewStringUTF("Camera"), 0, caps, JNI_TRUE);
        ASSERT_FALSE(env_->ExceptionCheck());
    }
    // "reset" sets the device list and whether the detector will start; any other method text goes
    // to "change", which replaces the list and has it reported. The detects argument counts for
    // "reset" only. Callers read the recorded events right after a change, so they rely on the
    // reports being complete when this returns.
    void Devices(const char *method, std::vector<const char *> ids, bool detects = true)
    {
        jobjectArray array = env_->NewObjectArray(static_cast<jsize>(ids.size()), env_->FindClass("java/lang/String"), nullptr);
        for (size_t i = 0; i < ids.size(); ++i) env_->SetObjectArrayElement(array, static_cast<jsize>(i), env_->NewStringUTF(ids[i]));
        if (std::string(method) == "reset")
            env_->CallStaticVoidMethod(managerClass_, env_->GetStaticMethodID(managerClass_, "reset", "([Ljava/lang/String;Z)V"),
                                       array, static_cast<jboolean>(detects));
        else
            env_->CallStaticVoidMethod(managerClass_, env_->GetStaticMethodID(managerClass_, "change", "([Ljava/lang/String;)V"), array);
        ASSERT_FALSE(env_->ExceptionCheck());
    }
    void Available(const char *id, bool available)
    {
        env_->CallStaticVoidMethod(managerClass_, env_->GetStaticMethodID(managerClass_, "available", "(Ljava/lang/String;Z)V"),
                                   env_->NewStringUTF(id), static_cast<jboolean>(available));
        ASSERT_FALSE(env_->ExceptionCheck());
    }
    // Reads a static AtomicInteger of a Java class. The counters belong to the class and not to a
    // test, so the absolute numbers expected below rest on the reset in SetUp.
    int Calls(jclass cls, const char *name)
    {
        jobject counter = env_->GetStaticObjectField(cls, env_->GetStaticFieldID(cls, name, "Ljava/util/concurrent/atomic/AtomicInteger;"));
        const int v = env_->CallIntMethod(counter, env_->GetMethodID(env_->GetObjectClass(counter), "get", "()I"));
        EXPECT_FALSE(env_->ExceptionCheck());
        return v;
    }

    JNIEnv *env_ = nullptr;
    jclass managerClass_ = nullptr, cameraClass_ = nullptr, capabilityClass_ = nullptr;
    bool framed_ = false, up_ = false;
};

TEST_F(VideoCapturerManagerJvm, TheCameraListPeerDrivesTheCapturers)
{
    ZelVideoCapturerManager a, b;
    ZelVideoCapturerManagerConstruct(&a);
    ZelVideoCapturerManagerConstruct(&b);
    ManagerEvents ea, eb;
    ASSERT_TRUE(ZelVideoCapturerManagerStart(&a, ManagerEvents::Record, &ea));
    // The second user gets the same two Added events as the first, but from the list already held:
    // the counters below stay at one enumeration and one detector start.
    ASSERT_TRUE(ZelVideoCapturerManagerStart(&b, ManagerEvents::Record, &eb));
    EXPECT_EQ(ea.lines, (std::vector<std::string>{"0 0", "0 1"}));
    EXPECT_EQ(eb.lines, ea.lines);
    EXPECT_EQ(Calls(managerClass_, "getDevicesCalls"), 1);
    EXPECT_EQ(Calls(managerClass_, "startDetectorCalls"), 1);

    // The list goes from 0, 1 to 1, 2. Camera 0 is reported removed before camera 2 is reported
    // added, and camera 1, present in both lists, causes no event.
    Devices("change", {"1", "2"});
    Available("2", false);
    Available("2", true);
    // No capturer has the id 9, so this notice adds no line for either user.
    Available("9", false);
    const std::vector<std::string> want = {"0 0", "0 1", "1 0", "0 2", "7 2", "8 2"};
    EXPECT_EQ(ea.lines, want);
    EXPECT_EQ(eb.lines, want);

    // One user is left, so the detector must keep running; only the stop of the last one ends it.
    ZelVideoCapturerManagerStop(&b);
    EXPECT_EQ(Calls(managerClass_, "stopDetectorCalls"), 0);
    ZelVideoCapturerManagerStop(&a);
    // Cameras 1 and 2 are still held at the last stop. The user hears of their removal, and camera
    // 1 comes last.
    EXPECT_EQ(ea.lines.back(), "1 1");
    EXPECT_EQ(Calls(managerClass_, "stopDetectorCalls"), 2) << "at the last stop and once more by the teardown";
    // Counts the camera peers that Java can still reach. Zero means that no capturer left a global
    // reference behind.
    const int reachable = env_->CallStaticIntMethod(cameraClass_, env_->GetStaticMethodID(cameraClass_, "reachable", "()I"));
    EXPECT_FALSE(env_->ExceptionCheck());
    EXPECT_EQ(reachable, 0);
}

TEST_F(VideoCapturerManagerJvm, ADetectorThatDoesNotStartFailsTheStart)
{
    // One camera is listed but the detector refuses to start. The failed start must undo what it
    // had set up: no capturer stays in the list and the platform pointer is null again.
    Devices("reset", {"0"}, false);
    ZelVideoCapturerManager a;
    ZelVideoCapturerManagerConstruct(&a);
    EXPECT_FALSE(ZelVideoCapturerManagerStart(&a, nullptr, nullptr));
    EXPECT_EQ(ZelVector_ZelVoidPtrSize(&ZelVideoCapturerManagerInternalGet_()->capturers), 0u);
    EXPECT_EQ(ZelVideoCapturerManagerInternalGet_()->platform, nullptr);
}

} // namespace
