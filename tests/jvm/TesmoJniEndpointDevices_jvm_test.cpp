// The endpoint's views, local devices and log, and a room's participant, recorder, resource and
// subject events, from Java in the real VM under -Xcheck:jni: registrations replay what is known
// before they return, events reach the listener with the very Java objects of earlier events,
// nothing arrives after an unregistration, views are found by their Java object, and names as a
// server or a device may send them arrive with U+FFFD for their invalid bytes and nothing else
// changed.
#include <gtest/gtest.h>
#include <jni.h>

#include <algorithm>
#include <deque>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Os/ZelLog.h"
#include "TesmoClient/Internal/TesmoCallInternal.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "TesmoClient/Internal/TesmoEndpointDetection.h"
#include "TesmoClient/Internal/TesmoEndpointDeviceEvents.h"
#include "TesmoClient/Internal/TesmoLocalMonitorInternal.h"
#include "TesmoClient/Internal/TesmoLocalWindowShareInternal.h"
#include "TesmoClient/Internal/TesmoEndpointSelection.h"
#include "TesmoClient/Internal/TesmoLocalAudio_test.h"
#include "TesmoClient/Internal/TesmoLocalCameraInternal.h"
#include "TesmoClient/Internal/TesmoLocalRendererInternal.h"
#include "TesmoClient/Internal/TesmoRoomEntered_test.h"
#include "TesmoClient/Internal/TesmoSurfacelessWindow_test.h"
#include "TesmoClient/Jni/Device/TesmoJniDevices.h"
#include "TesmoClient/Jni/Endpoint/TesmoJniDeviceListeners.h"
#include "TesmoClient/Jni/Endpoint/TesmoJniEndpointEnums.h"
#include "TesmoClient/Jni/TesmoJniKinds.h"
#include "TesmoClient/TesmoLocalCamera.h"
#include "TesmoClient/TesmoLocalMonitor.h"
#include "TesmoClient/TesmoLocalWindowShare.h"
#include "common/ZelVideoCapturerTestPlatform.h"
#include "jvm/TesmoJniEndpointJvm.h"
#include "signaling/ZelTestSessionPair.h"
#include "ui/ZelShareTestPlatforms.h"

namespace tesmo_jni_endpoint_devices_jvm_test {
namespace {

using zeltest::Utf8;

constexpr char kRecorder[] = "tesmo/jvmtest/RecordingEndpointEvents";

// The recorder's own native: a warning logged from inside a Java OnLog.
void JNICALL LogWarning(JNIEnv *env, jclass, jstring text)
{
    TesmoJniText t(env, text);
    ZEL_LOG_WARNING(tesmoClientLogCategory, "jvmtest", "%s", t.c_str());
}

// A name as a device or a server may send it, in pieces whose decoding does not depend on their
// neighbours (each begins with a byte that starts a character): the bytes and what Java must read.
struct Name {
    std::string bytes, expected;
};
Name RandomName(std::mt19937 &random)
{
    static const Name kPieces[] = {
        {"Cam", "Cam"},
        {" caf\xc3\xa9", " caf\xc3\xa9"},
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
        {"\xff", "\xef\xbf\xbd"},
        {"\xc3", "\xef\xbf\xbd"},                                       // cut short
        {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},       // an encoded surrogate
        {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"}, // beyond U+10FFFF
    };
    Name name;
    switch (random() % 6) {
    case 0: return name; // empty
    case 1: {
        // Huge: 70000 letters with one invalid byte in the middle.
        std::string letters(70000, 'x');
        for (char &c : letters) c = static_cast<char>('a' + random() % 26);
        name.bytes = letters.substr(0, 35000) + "\x80" + letters.substr(35000);
        name.expected = letters.substr(0, 35000) + "\xef\xbf\xbd" + letters.substr(35000);
        return name;
    }
    default:
        for (int n = 1 + static_cast<int>(random() % 8); n > 0; --n) {
            const Name &piece = kPieces[random() % std::size(kPieces)];
            name.bytes += piece.bytes;
            name.expected += piece.expected;
        }
        return name;
    }
}

class EndpointDevicesJvm : public zeltest::TesmoJniEndpointJvm {
protected:
    void SetUp() override
    {
        TesmoJniEndpointJvm::SetUp();
        if (HasFatalFailure()) return;
        recorderClass_ = env_->FindClass(kRecorder);
        ASSERT_NE(recorderClass_, nullptr);
        static bool registered = false;
        if (!registered) {
            JNINativeMethod natives[] = {{const_cast<char *>("LogWarning"), const_cast<char *>("(Ljava/lang/String;)V"),
                                          reinterpret_cast<void *>(LogWarning)}};
            ASSERT_EQ(env_->RegisterNatives(recorderClass_, natives, 1), JNI_OK);
            registered = true;
        }
        recorder_ = env_->NewObject(recorderClass_, env_->GetMethodID(recorderClass_, "<init>", "()V"));
        ASSERT_FALSE(env_->ExceptionCheck());
    }
    void TearDown() override
    {
        // Every Java object the events made gives its handle back now.
        if (recorder_ != nullptr) DestroyAll();
        TesmoJniEndpointJvm::TearDown();
    }
    void DestroyAll()
    {
        const jint n = Count();
        for (jint i = 0; i < n; ++i) {
            jobject o = ObjectAt(i);
            if (o != nullptr && !env_->IsInstanceOf(o, env_->FindClass("java/lang/String")) &&
                !env_->IsInstanceOf(o, env_->FindClass("java/util/ArrayList")))
                Destroy(o);
            TesmoJniDelete(env_, o);
        }
    }
    std::string Events()
    {
        auto s = static_cast<jstring>(env_->CallObjectMethod(recorder_, env_->GetMethodID(recorderClass_, "Events", "()Ljava/lang/String;")));
        EXPECT_FALSE(env_->ExceptionCheck());
        std::string out = Utf8(env_, s);
        TesmoJniDelete(env_, s);
        return out;
    }
    // The events from the mark-th on.
    std::string EventsSince(jint mark)
    {
        std::string all = Events(), out;
        size_t at = 0;
        for (jint i = 0; i < mark && at != std::string::npos; ++i) at = all.find('|', at) == std::string::npos ? std::string::npos : all.find('|', at) + 1;
        return at == std::string::npos ? std::string() : all.substr(at);
    }
    void Clear()
    {
        env_->CallVoidMethod(recorder_, env_->GetMethodID(recorderClass_, "Clear", "()V"));
        EXPECT_FALSE(env_->ExceptionCheck());
    }
    jint Count()
    {
        const jint n = env_->CallIntMethod(recorder_, env_->GetMethodID(recorderClass_, "Count", "()I"));
        EXPECT_FALSE(env_->ExceptionCheck());
        return n;
    }
    jobject ObjectAt(jint i)
    {
        jobject o = env_->CallObjectMethod(recorder_, env_->GetMethodID(recorderClass_, "ObjectAt", "(I)Ljava/lang/Object;"), i);
        EXPECT_FALSE(env_->ExceptionCheck());
        return o;
    }
    void SetFlag(const char *field, bool on)
    {
        env_->SetBooleanField(recorder_, env_->GetFieldID(recorderClass_, field, "Z"), on ? JNI_TRUE : JNI_FALSE);
    }
    // A register method of a Java object taking the recorder as its listener interface.
    bool RegisterWith(jobject o, const char *method, const char *listenerInterface)
    {
        const std::string signature = std::string("(L") + listenerInterface + ";)Z";
        jclass cls = env_->GetObjectClass(o);
        const jboolean done = env_->CallBooleanMethod(o, env_->GetMethodID(cls, method, signature.c_str()), recorder_);
        EXPECT_FALSE(env_->ExceptionCheck()) << method;
        env_->DeleteLocalRef(cls);
        return done == JNI_TRUE;
    }
    bool CallBoolean(jobject o, const char *method, const char *signature, ...)
    {
        jclass cls = env_->GetObjectClass(o);
        jmethodID id = env_->GetMethodID(cls, method, signature);
        env_->DeleteLocalRef(cls);
        va_list args;
        va_start(args, signature);
        const jboolean result = env_->CallBooleanMethodV(o, id, args);
        va_end(args);
        EXPECT_FALSE(env_->ExceptionCheck()) << method;
        return result == JNI_TRUE;
    }

    void CallVoid(jobject o, const char *method, const char *signature)
    {
        jclass cls = env_->GetObjectClass(o);
        env_->CallVoidMethod(o, env_->GetMethodID(cls, method, signature));
        env_->DeleteLocalRef(cls);
        EXPECT_FALSE(env_->ExceptionCheck()) << method;
    }

    jclass recorderClass_ = nullptr;
    jobject recorder_ = nullptr;
};

constexpr char kCameraListener[] = "com/tesmo/TesmoClient/Endpoint/TesmoEndpoint$ILocalCameraEventListener";
constexpr char kSelectCamera[] = "(Lcom/tesmo/TesmoClient/Device/TesmoLocalCamera;)Z";

// Two cameras detected, the second one chosen: the registration tells both, and the chosen one
// right after its own added, before it returns. A selection made from Java comes back with the
// very object that was added; no camera selected comes as null; after the unregistration
// nothing more arrives.
TEST_F(EndpointDevicesJvm, TheCameraGroupReplaysItsCamerasAndTheChosenOneBeforeItReturns)
{
    zeltest::VideoCapturerManagerTestPlatform platform;
    platform.camera.entries = {{640, 480, 33333333, 33333333, {"I420"}}};
    platform.SetDevices({"cam-0", "cam-1"});
    jobject endpoint = NewEndpoint();
    ASSERT_TRUE(RegisterWith(endpoint, "RegisterLocalCameraEventListener", kCameraListener));
    ASSERT_EQ(Events(), "OnLocalCameraAdded Test camera|OnLocalCameraAdded Test camera|OnLocalCameraSelected Test camera");
    jobject first = ObjectAt(0), second = ObjectAt(1), selected = ObjectAt(2);
    EXPECT_FALSE(env_->IsSameObject(first, second));
    EXPECT_TRUE(env_->IsSameObject(selected, second)) << "the chosen one is the camera added just before";

    EXPECT_TRUE(CallBoolean(endpoint, "SelectLocalCamera", kSelectCamera, first));
    EXPECT_EQ(Count(), 4);
    jobject chosen = ObjectAt(3);
    EXPECT_TRUE(env_->IsSameObject(chosen, first)) << "a camera with a Java object arrives as that object";
    EXPECT_TRUE(CallBoolean(endpoint, "CycleCamera", "()Z"));
    jobject cycled = ObjectAt(Count() - 1);
    EXPECT_TRUE(env_->IsSameObject(cycled, second));
    EXPECT_TRUE(CallBoolean(endpoint, "SelectLocalCamera", kSelectCamera, nullptr));
    EXPECT_EQ(Events().substr(Events().rfind('|') + 1), "OnLocalCameraSelected <null>");
    EXPECT_TRUE(CallBoolean(endpoint, "SelectDefaultCamera", "()Z"));
    EXPECT_TRUE(CallBoolean(endpoint, "SetCameraPrivacy", "(Z)Z", JNI_TRUE));
    // A state update names the device's object and the state's constant.
    SetFlag("keepStates", true);
    const jint states = Count();
    TesmoEndpointJniOnLocalCameraStateUpdated_(TesmoJniHandle(Pointer(endpoint)), TesmoJniHandle(Pointer(first)), TESMO_DEVICESTATE_InUse);
    SetFlag("keepStates", false);
    ASSERT_EQ(Count(), states + 1);
    EXPECT_EQ(EventsSince(states), "OnLocalCameraStateUpdated Test camera TESMO_DEVICESTATE_InUse");
    jobject updated = ObjectAt(states);
    EXPECT_TRUE(env_->IsSameObject(updated, first));
    env_->DeleteLocalRef(updated);

    ASSERT_TRUE(CallBoolean(endpoint, "UnregisterLocalCameraEventListener", "()Z"));
    const jint before = Count();
    EXPECT_TRUE(CallBoolean(endpoint, "SelectLocalCamera", kSelectCamera, first));
    EXPECT_EQ(Count(), before) << Events();
    for (jobject o : {first, second, selected, chosen, cycled}) env_->DeleteLocalRef(o);
    Destroy(endpoint);
}

// The audio groups over the OpenSL ES stand-in's one speaker and one microphone: each registration
// tells its device and then it as the selected one; a registration whose detection cannot start
// is false and tells nothing.
TEST_F(EndpointDevicesJvm, EachAudioGroupReplaysItsDeviceAndItsSelection)
{
    const struct {
        const char *registration, *unregistration, *listener, *expected;
    } groups[] = {
        {"RegisterLocalSpeakerEventListener", "UnregisterLocalSpeakerEventListener",
         "com/tesmo/TesmoClient/Endpoint/TesmoEndpoint$ILocalSpeakerEventListener", "OnLocalSpeakerAdded Speaker|OnLocalSpeakerSelected Speaker"},
        {"RegisterLocalMicrophoneEventListener", "UnregisterLocalMicrophoneEventListener",
         "com/tesmo/TesmoClient/Endpoint/TesmoEndpoint$ILocalMicrophoneEventListener",
         "OnLocalMicrophoneAdded Microphone|OnLocalMicrophoneSelected Microphone"},
    };
    for (const auto &g : groups) {
        jobject endpoint = NewEndpoint();
        Clear();
        ASSERT_TRUE(RegisterWith(endpoint, g.registration, g.listener)) << g.registration;
        EXPECT_EQ(Events(), g.expected);
        EXPECT_TRUE(CallBoolean(endpoint, g.unregistration, "()Z"));
        DestroyAll();
        Destroy(endpoint);
        env_->DeleteLocalRef(endpoint);
    }
    zeltest::VideoCapturerManagerTestPlatform platform;
    platform.constructs = false;
    jobject endpoint = NewEndpoint();
    Clear();
    EXPECT_FALSE(RegisterWith(endpoint, "RegisterLocalCameraEventListener", kCameraListener));
    EXPECT_EQ(Count(), 0);
    Destroy(endpoint);
}

// An On... method that throws during the replay: the replay calls Java no more, and the
// registering Java caller gets the exception when the native returns.
TEST_F(EndpointDevicesJvm, AThrowingListenerEndsTheReplayAndTheCallerGetsTheException)
{
    zeltest::VideoCapturerManagerTestPlatform platform;
    platform.camera.entries = {{640, 480, 33333333, 33333333, {"I420"}}};
    platform.SetDevices({"cam-0", "cam-1"});
    jobject endpoint = NewEndpoint();
    SetFlag("throwNext", true);
    const std::string signature = std::string("(L") + kCameraListener + ";)Z";
    env_->CallBooleanMethod(endpoint, env_->GetMethodID(TesmoJniGetClassTesmoEndpoint(), "RegisterLocalCameraEventListener", signature.c_str()),
                            recorder_);
    ASSERT_TRUE(env_->ExceptionCheck());
    env_->ExceptionClear();
    EXPECT_EQ(Events(), "OnLocalCameraAdded Test camera");
    EXPECT_TRUE(CallBoolean(endpoint, "UnregisterLocalCameraEventListener", "()Z"));
    Destroy(endpoint);
}

// An endpoint without a Java object (none was ever made, or it went): its events call nothing,
// and a native thread is left as it was found.
TEST_F(EndpointDevicesJvm, EventsOfAnEndpointWithoutAJavaObjectCallNothing)
{
    TesmoEndpoint endpoint;
    ASSERT_NE(TesmoEndpointConstruct(&endpoint, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
    ASSERT_EQ(TesmoEndpointGetUserData(&endpoint), nullptr);
    bool detached = false;
    std::thread([&] {
        TesmoEndpointJniOnLocalCameraAdded_(&endpoint, &endpoint);
        TesmoEndpointJniOnLocalSpeakerStateUpdated_(&endpoint, &endpoint, 2);
        TesmoEndpointJniOnRemoteCameraAdded_(&endpoint, &endpoint, nullptr, nullptr, nullptr, nullptr);
        TesmoEndpointJniOnRemoteMicrophoneStateUpdated_(&endpoint, &endpoint, nullptr, nullptr, nullptr, nullptr, 2);
        TesmoEndpointJniOnRemoteSpeakerAdded_(&endpoint, &endpoint, nullptr, nullptr, nullptr);
        TesmoEndpointJniOnLocalRendererAdded_(&endpoint, &endpoint);
        TesmoLogRecord record{};
        record.message = "jview7-marker";
        TesmoEndpointJniOnLog_(&endpoint, &record);
        detached = zeltest::Detached(vm_);
    }).join();
    EXPECT_TRUE(detached);
    EXPECT_EQ(Count(), 0);
    TesmoEndpointDisable(&endpoint);
    ZelSharedPtrDestruct(&endpoint);
}

// Camera names as a device may report them (empty, huge, invalid bytes) reach Java through the
// added event and the camera's name, with U+FFFD for what is invalid and nothing else changed,
// and the VM finds no misuse.
TEST_F(EndpointDevicesJvm, CameraNamesArriveWithReplacementCharactersOnly)
{
    zeltest::VideoCapturerManagerTestPlatform platform;
    platform.camera.entries = {{640, 480, 33333333, 33333333, {"I420"}}};
    platform.SetDevices({"cam-0"});
    std::mt19937 random(1229116);
    jobject endpoint = NewEndpoint();
    const std::string warnings = zeltest::StandardOutputDuring([&] {
        for (int round = 0; round < 24; ++round) {
            const Name name = RandomName(random);
            platform.camera.name = name.bytes;
            Clear();
            // The last unregistration stopped the detection, which leaves no camera followed.
            (void)CallBoolean(endpoint, "SelectDefaultCamera", "()Z");
            ASSERT_TRUE(RegisterWith(endpoint, "RegisterLocalCameraEventListener", kCameraListener));
            const std::string got = Events(), expected = "OnLocalCameraAdded " + name.expected + "|OnLocalCameraSelected " + name.expected;
            EXPECT_EQ(got.substr(0, 200), expected.substr(0, 200)) << round;
            EXPECT_TRUE(got == expected) << round << ": " << got.size() << " bytes, not " << expected.size();
            EXPECT_TRUE(CallBoolean(endpoint, "UnregisterLocalCameraEventListener", "()Z"));
            DestroyAll();
        }
    });
    EXPECT_EQ(warnings.find("WARNING"), std::string::npos) << warnings;
    Destroy(endpoint);
}

// Views by their Java object: the camera shown in a view, the controls reaching only that view
// (each colour component its value's low eight bits), no composite renderer beside individual
// views, and the view style's name read whatever its case.
TEST_F(EndpointDevicesJvm, ViewsAreFoundByTheirJavaObjectAndColoursTakeTheLowEightBits)
{
    // Windows that remember their view (a global reference) and compare views as Java objects;
    // the library's tile layout with the colours it is given recorded.
    struct Window {
        jobject parent;
    };
    static std::vector<std::vector<int>> colours;
    colours.clear();
    TesmoRendererSurfaceCalls_ surface = *tesmo_test::SurfacelessWindowCalls();
    surface.windowConstructInView = [](const void *viewId, const TesmoTilesRect_ *, void (*)(void *, ZelInt32, const void *, void *), void *,
                                       ZelAllocator *) -> void * {
        JNIEnv *env = nullptr;
        TesmoJniGetJavaVm()->GetEnv(reinterpret_cast<void **>(&env), JNI_VERSION_1_6);
        return new Window{viewId != nullptr ? env->NewGlobalRef(*static_cast<const jobject *>(viewId)) : nullptr};
    };
    surface.windowDestruct = [](void *w) {
        JNIEnv *env = nullptr;
        TesmoJniGetJavaVm()->GetEnv(reinterpret_cast<void **>(&env), JNI_VERSION_1_6);
        if (static_cast<Window *>(w)->parent != nullptr) env->DeleteGlobalRef(static_cast<Window *>(w)->parent);
        delete static_cast<Window *>(w);
    };
    surface.windowGetParentView = [](void *w) { return static_cast<Window *>(w)->parent; };
    surface.isSameObject = [](jobject a, jobject b, ZelBool *answered) -> ZelBool {
        JNIEnv *env = nullptr;
        TesmoJniGetJavaVm()->GetEnv(reinterpret_cast<void **>(&env), JNI_VERSION_1_6);
        *answered = true;
        return env->IsSameObject(a, b);
    };
    TesmoTilesCalls_ tiles = *TesmoLocalRendererConferenceTilesCalls_();
    tiles.setBackgroundColor = [](void *layout, const ZelUint8 *rgb) {
        colours.push_back({rgb[0], rgb[1], rgb[2]});
        TesmoLocalRendererConferenceTilesCalls_()->setBackgroundColor(layout, rgb);
    };
    TesmoLocalRendererSetSurfaceCalls_(&surface);
    TesmoLocalRendererSetTilesCalls_(&tiles);
    {
        zeltest::VideoCapturerTestPlatform platform;
        zeltest::VideoCapturerScript script;
        script.entries = {{640, 480, 33333333, 33333333, {"I420"}}};
        jobject endpoint = NewEndpoint();
        ZelVideoCapturer capturer{};
        ZelString id;
        ZelStringConstructCStr(&id, "cam-0", ZelAllocatorGetDefault());
        ASSERT_NE(ZelVideoCapturerConstruct(&capturer, &id, &script, ZelAllocatorGetDefault()), nullptr);
        ZelStringDestruct(&id);
        TesmoLocalCamera camera;
        ASSERT_NE(TesmoLocalCameraConstruct(&camera, TesmoJniHandle(Pointer(endpoint)), &capturer, ZelAllocatorGetDefault()), nullptr);
        jclass cameraClass = TesmoJniGetClassTesmoLocalCamera();
        jobject javaCamera = env_->NewObject(cameraClass, env_->GetMethodID(cameraClass, "<init>", "(J)V"), TesmoJniPointer(&camera));
        jclass objectClass = env_->FindClass("java/lang/Object");
        jobject viewA = env_->NewObject(objectClass, env_->GetMethodID(objectClass, "<init>", "()V"));
        jobject viewB = env_->NewObject(objectClass, env_->GetMethodID(objectClass, "<init>", "()V"));
        ASSERT_FALSE(env_->ExceptionCheck());

        EXPECT_TRUE(CallBoolean(endpoint, "AssignViewToLocalCamera", "(Ljava/lang/Object;Lcom/tesmo/TesmoClient/Device/TesmoLocalCamera;ZZ)Z",
                                viewA, javaCamera, JNI_FALSE, JNI_FALSE));
        const char *kColour = "(Ljava/lang/Object;III)Z";
        const struct {
            jint red, green, blue;
            std::vector<int> passed;
        } cases[] = {{0x1FF, 0x100, 0x2A, {0xFF, 0x00, 0x2A}}, {-1, 0x7FFFFF80, 0, {0xFF, 0x80, 0x00}}, {1, 2, 3, {1, 2, 3}}};
        for (const auto &c : cases) {
            colours.clear();
            EXPECT_TRUE(CallBoolean(endpoint, "SetViewBackgroundColor", kColour, viewA, c.red, c.green, c.blue));
            ASSERT_EQ(colours.size(), 1u) << c.red;
            EXPECT_EQ(colours[0], c.passed) << c.red;
        }
        colours.clear();
        EXPECT_TRUE(CallBoolean(endpoint, "SetViewBackgroundColor", kColour, viewB, 1, 2, 3)) << "an unknown view changes nothing";
        EXPECT_TRUE(colours.empty());
        EXPECT_TRUE(TesmoEndpointViewShows_(TesmoJniHandle(Pointer(endpoint)), &viewA, &camera)) << "found again by its Java object";
        EXPECT_TRUE(CallBoolean(endpoint, "ShowViewAt", "(Ljava/lang/Object;IIII)Z", viewA, 0, 0, 320, 240));
        EXPECT_TRUE(CallBoolean(endpoint, "ShowViewLabel", "(Ljava/lang/Object;Z)Z", viewA, JNI_TRUE));
        jobject tiled = Constant("com/tesmo/TesmoClient/Device/TesmoLocalRenderer$TesmoLocalRendererViewStyle", "TESMO_LOCALRENDERERVIEWSTYLE_Tiles");
        EXPECT_FALSE(CallBoolean(endpoint, "AssignViewToCompositeRenderer",
                                 "(Ljava/lang/Object;Lcom/tesmo/TesmoClient/Device/TesmoLocalRenderer$TesmoLocalRendererViewStyle;I)Z", viewB, tiled, 4))
            << "not while an individual view exists";
        EXPECT_TRUE(CallBoolean(endpoint, "HideView", "(Ljava/lang/Object;)Z", viewA));
        EXPECT_TRUE(CallBoolean(endpoint, "HideView", "(Ljava/lang/Object;)Z", viewA)) << "hiding twice is harmless";

        // The style crosses by name, any case; anything else is the default.
        const struct {
            const char *text;
            int style;
        } styles[] = {{"tesmo_localrendererviewstyle_tiles", 1}, {"TESMO_LOCALRENDERERVIEWSTYLE_Tiles", 1},
                      {"TESMO_LOCALRENDERERVIEWSTYLE_Default", 0}, {"Tiles", 0}};
        for (const auto &s : styles) {
            jstring text = TesmoJniString(env_, s.text);
            EXPECT_EQ(TesmoLocalRendererViewStyleFromJava_(env_, text), s.style) << s.text;
            env_->DeleteLocalRef(text);
        }
        EXPECT_EQ(TesmoLocalRendererViewStyleFromJava_(env_, tiled), 1);

        Destroy(javaCamera);
        for (jobject o : {javaCamera, viewA, viewB, tiled, static_cast<jobject>(objectClass)}) env_->DeleteLocalRef(o);
        TesmoEndpointDisable(TesmoJniHandle(Pointer(endpoint)));
        Destroy(endpoint);
        env_->DeleteLocalRef(endpoint);
        TesmoLocalCameraDisable(&camera);
        ZelSharedPtrDestruct(&camera);
        ZelVideoCapturerDestruct(&capturer);
    }
    TesmoLocalRendererSetSurfaceCalls_(nullptr);
    TesmoLocalRendererSetTilesCalls_(TesmoLocalRendererConferenceTilesCalls_());
}

// Two endpoints of the process showing the same device's camera, from Java: the first captures
// it; the second's start is refused and Java reads why from that camera (code 9, in use, the
// holder named), the first reads no error, and a destroyed camera reads invalid argument.
TEST_F(EndpointDevicesJvm, ACameraRefusedAsInUseGivesItsLastErrorToJava)
{
    TesmoLocalRendererSetSurfaceCalls_(tesmo_test::SurfacelessWindowCalls());
    {
        zeltest::VideoCapturerTestPlatform platform;
        zeltest::VideoCapturerScript script;
        script.entries = {{640, 480, 33333333, 33333333, {"I420"}}};
        jobject endpoints[2] = {NewEndpoint(), NewEndpoint()};
        ZelVideoCapturer capturers[2]{};
        TesmoLocalCamera cameras[2];
        jobject javaCameras[2];
        jclass cameraClass = TesmoJniGetClassTesmoLocalCamera();
        jclass objectClass = env_->FindClass("java/lang/Object");
        jobject views[2];
        for (int i = 0; i < 2; ++i) {
            ZelString id;
            ZelStringConstructCStr(&id, "cam-0", ZelAllocatorGetDefault());
            ASSERT_NE(ZelVideoCapturerConstruct(&capturers[i], &id, &script, ZelAllocatorGetDefault()), nullptr);
            ZelStringDestruct(&id);
            ASSERT_NE(TesmoLocalCameraConstruct(&cameras[i], TesmoJniHandle(Pointer(endpoints[i])), &capturers[i], ZelAllocatorGetDefault()),
                      nullptr);
            TesmoLocalCameraSetWatchdogOff_(&cameras[i]);
            javaCameras[i] = env_->NewObject(cameraClass, env_->GetMethodID(cameraClass, "<init>", "(J)V"), TesmoJniPointer(&cameras[i]));
            views[i] = env_->NewObject(objectClass, env_->GetMethodID(objectClass, "<init>", "()V"));
            ASSERT_FALSE(env_->ExceptionCheck());
        }
        const auto code = [&](jobject camera) {
            const jint c = env_->CallIntMethod(camera, env_->GetMethodID(cameraClass, "GetLastErrorCode", "()I"));
            EXPECT_FALSE(env_->ExceptionCheck());
            return c;
        };
        const auto text = [&](jobject camera) {
            auto t = static_cast<jstring>(env_->CallObjectMethod(camera, env_->GetMethodID(cameraClass, "GetLastErrorText", "()Ljava/lang/String;")));
            EXPECT_FALSE(env_->ExceptionCheck());
            std::string said = Utf8(env_, t);
            env_->DeleteLocalRef(t);
            return said;
        };
        const char *kAssign = "(Ljava/lang/Object;Lcom/tesmo/TesmoClient/Device/TesmoLocalCamera;ZZ)Z";
        EXPECT_EQ(code(javaCameras[1]), 0);
        EXPECT_EQ(text(javaCameras[1]), "");
        for (int i = 0; i < 2; ++i) {
            EXPECT_TRUE(CallBoolean(endpoints[i], "AssignViewToLocalCamera", kAssign, views[i], javaCameras[i], JNI_FALSE, JNI_FALSE));
            tesmo_local_audio_test::DrainWorkThread(TesmoJniHandle(Pointer(endpoints[i])));
        }
        EXPECT_TRUE(TesmoLocalCameraIsStarted_(&cameras[0]));
        EXPECT_FALSE(TesmoLocalCameraIsStarted_(&cameras[1]));
        EXPECT_EQ(code(javaCameras[0]), 0) << "the holder failed nothing";
        EXPECT_EQ(code(javaCameras[1]), 9);
        const std::string holder = ZelStringCStr(TesmoEndpointGetId(TesmoJniHandle(Pointer(endpoints[0]))));
        EXPECT_EQ(text(javaCameras[1]).rfind("camera Test camera (cam-0) is in use by another endpoint of this process (endpoint " + holder + " at ", 0),
                  0u)
            << text(javaCameras[1]);
        Destroy(javaCameras[1]);
        EXPECT_EQ(code(javaCameras[1]), 1) << "a destroyed camera";
        EXPECT_EQ(text(javaCameras[1]), "");

        for (int i = 0; i < 2; ++i) {
            EXPECT_TRUE(CallBoolean(endpoints[i], "HideView", "(Ljava/lang/Object;)Z", views[i]));
            tesmo_local_audio_test::DrainWorkThread(TesmoJniHandle(Pointer(endpoints[i])));
        }
        Destroy(javaCameras[0]);
        for (int i = 0; i < 2; ++i) {
            env_->DeleteLocalRef(javaCameras[i]);
            env_->DeleteLocalRef(views[i]);
            TesmoEndpointDisable(TesmoJniHandle(Pointer(endpoints[i])));
            Destroy(endpoints[i]);
            env_->DeleteLocalRef(endpoints[i]);
            TesmoLocalCameraDisable(&cameras[i]);
            ZelSharedPtrDestruct(&cameras[i]);
            ZelVideoCapturerDestruct(&capturers[i]);
        }
        env_->DeleteLocalRef(objectClass);
    }
    TesmoLocalRendererSetSurfaceCalls_(nullptr);
}

// Each selection, privacy, cycling and detection native reaches its own operation with its own
// device: the advanced lists count what Java selected (a null device selects nothing), the
// detection of each kind starts and stops, the privacy and cycling answers are the endpoint's.
TEST_F(EndpointDevicesJvm, EachSelectionNativeReachesItsOperationWithItsDevice)
{
    zeltest::VideoCapturerManagerTestPlatform platform;
    platform.camera.entries = {{640, 480, 33333333, 33333333, {"I420"}}};
    platform.SetDevices({"cam-0"});
    jobject endpoint = NewEndpoint();
    const TesmoEndpoint *native = TesmoJniHandle(Pointer(endpoint));
    ASSERT_TRUE(RegisterWith(endpoint, "RegisterLocalCameraEventListener", kCameraListener));
    ASSERT_TRUE(RegisterWith(endpoint, "RegisterLocalMicrophoneEventListener", "com/tesmo/TesmoClient/Endpoint/TesmoEndpoint$ILocalMicrophoneEventListener"));
    ASSERT_TRUE(RegisterWith(endpoint, "RegisterLocalSpeakerEventListener", "com/tesmo/TesmoClient/Endpoint/TesmoEndpoint$ILocalSpeakerEventListener"));
    // Camera added and selected, microphone added and selected, speaker added and selected.
    ASSERT_EQ(Count(), 6) << Events();
    jobject camera = ObjectAt(0), microphone = ObjectAt(2), speaker = ObjectAt(4);
    const char *kCamera = "Lcom/tesmo/TesmoClient/Device/TesmoLocalCamera;", *kMicrophone = "Lcom/tesmo/TesmoClient/Device/TesmoLocalMicrophone;",
               *kSpeaker = "Lcom/tesmo/TesmoClient/Device/TesmoLocalSpeaker;";
    const struct {
        const char *select, *unselect, *type;
        jobject device;
        int kind;
        bool flag; // the microphone's green-room loopback
    } advanced[] = {
        {"LocalCameraSelectAdvanced", "LocalCameraUnselectAdvanced", kCamera, camera, TESMO_ENDPOINT_LOCAL_Camera, false},
        {"LocalMicrophoneSelectAdvanced", "LocalMicrophoneUnselectAdvanced", kMicrophone, microphone, TESMO_ENDPOINT_LOCAL_Microphone, true},
        {"LocalSpeakerSelectAdvanced", "LocalSpeakerUnselectAdvanced", kSpeaker, speaker, TESMO_ENDPOINT_LOCAL_Speaker, false},
    };
    for (const auto &a : advanced) {
        const std::string select = std::string("(") + a.type + (a.flag ? "Z)Z" : ")Z"), unselect = std::string("(") + a.type + ")V";
        jclass cls = TesmoJniGetClassTesmoEndpoint();
        jmethodID s = env_->GetMethodID(cls, a.select, select.c_str()), u = env_->GetMethodID(cls, a.unselect, unselect.c_str());
        ASSERT_NE(s, nullptr) << a.select;
        const auto selectOne = [&](jobject device) {
            const jboolean done = a.flag ? env_->CallBooleanMethod(endpoint, s, device, JNI_TRUE) : env_->CallBooleanMethod(endpoint, s, device);
            EXPECT_FALSE(env_->ExceptionCheck());
            return done == JNI_TRUE;
        };
        // The selected device of the kind is listed already.
        const ZelSizeT base = TesmoEndpointGetAdvancedCount_(native, a.kind);
        EXPECT_TRUE(selectOne(a.device)) << a.select;
        EXPECT_TRUE(selectOne(a.device)) << a.select;
        EXPECT_EQ(TesmoEndpointGetAdvancedCount_(native, a.kind), base + 2) << "selected twice, listed twice: " << a.select;
        EXPECT_FALSE(selectOne(nullptr)) << a.select;
        EXPECT_EQ(TesmoEndpointGetAdvancedCount_(native, a.kind), base + 2) << a.select;
        env_->CallVoidMethod(endpoint, u, a.device);
        ASSERT_FALSE(env_->ExceptionCheck());
        env_->CallVoidMethod(endpoint, u, nullptr);
        ASSERT_FALSE(env_->ExceptionCheck());
        EXPECT_EQ(TesmoEndpointGetAdvancedCount_(native, a.kind), base + 1) << a.unselect;
        env_->CallVoidMethod(endpoint, u, a.device);
        ASSERT_FALSE(env_->ExceptionCheck());
        EXPECT_EQ(TesmoEndpointGetAdvancedCount_(native, a.kind), base) << a.unselect;
    }
    // The simple selection of each audio kind, its privacy and cycling: the endpoint's answers,
    // and the device Java named is the one selected.
    const auto selected = [&](TesmoEndpointLocalKind_ kind) {
        ZelSharedPtr device;
        if (!TesmoEndpointGetSelected_(native, kind, &device)) return static_cast<void *>(nullptr);
        void *object = device.object;
        ZelSharedPtrDestruct(&device);
        return object;
    };
    EXPECT_TRUE(CallBoolean(endpoint, "SetSpeakerPrivacy", "(Z)Z", JNI_TRUE));
    EXPECT_TRUE(CallBoolean(endpoint, "SetSpeakerPrivacy", "(Z)Z", JNI_FALSE));
    EXPECT_TRUE(CallBoolean(endpoint, "SelectLocalSpeaker", "(Lcom/tesmo/TesmoClient/Device/TesmoLocalSpeaker;)Z", speaker));
    EXPECT_EQ(selected(TESMO_ENDPOINT_LOCAL_Speaker), TesmoJniHandle(Pointer(speaker))->object);
    EXPECT_TRUE(CallBoolean(endpoint, "SelectLocalMicrophone", "(Lcom/tesmo/TesmoClient/Device/TesmoLocalMicrophone;)Z", nullptr));
    EXPECT_EQ(selected(TESMO_ENDPOINT_LOCAL_Microphone), nullptr) << "a null device selects none";
    EXPECT_FALSE(CallBoolean(endpoint, "SetMicrophonePrivacy", "(Z)Z", JNI_TRUE)) << "no microphone selected";
    EXPECT_TRUE(CallBoolean(endpoint, "CycleMicrophone", "()Z"));
    EXPECT_EQ(selected(TESMO_ENDPOINT_LOCAL_Microphone), TesmoJniHandle(Pointer(microphone))->object);
    EXPECT_TRUE(CallBoolean(endpoint, "SetMicrophonePrivacy", "(Z)Z", JNI_FALSE));
    EXPECT_TRUE(CallBoolean(endpoint, "CycleSpeaker", "()Z"));
    EXPECT_TRUE(CallBoolean(endpoint, "SelectDefaultMicrophone", "()Z"));
    EXPECT_TRUE(CallBoolean(endpoint, "SelectDefaultSpeaker", "()Z"));

    // Detection by kind: each start and stop reaches its own kind; either audio stop stops both.
    ASSERT_TRUE(CallBoolean(endpoint, "UnregisterLocalCameraEventListener", "()Z"));
    ASSERT_TRUE(CallBoolean(endpoint, "UnregisterLocalMicrophoneEventListener", "()Z"));
    ASSERT_TRUE(CallBoolean(endpoint, "UnregisterLocalSpeakerEventListener", "()Z"));
    const auto detecting = [&](TesmoEndpointLocalKind_ kind) { return TesmoEndpointIsDetecting_(native, kind) != 0; };
    EXPECT_TRUE(CallBoolean(endpoint, "StartLocalCameraDetection", "()Z"));
    EXPECT_TRUE(detecting(TESMO_ENDPOINT_LOCAL_Camera));
    EXPECT_FALSE(detecting(TESMO_ENDPOINT_LOCAL_Speaker));
    EXPECT_TRUE(CallBoolean(endpoint, "StartLocalMicrophoneDetection", "()Z"));
    EXPECT_TRUE(detecting(TESMO_ENDPOINT_LOCAL_Microphone) && detecting(TESMO_ENDPOINT_LOCAL_Speaker));
    env_->CallVoidMethod(endpoint, env_->GetMethodID(TesmoJniGetClassTesmoEndpoint(), "StopLocalSpeakerDetection", "()V"));
    ASSERT_FALSE(env_->ExceptionCheck());
    EXPECT_FALSE(detecting(TESMO_ENDPOINT_LOCAL_Microphone) || detecting(TESMO_ENDPOINT_LOCAL_Speaker));
    EXPECT_TRUE(detecting(TESMO_ENDPOINT_LOCAL_Camera));
    env_->CallVoidMethod(endpoint, env_->GetMethodID(TesmoJniGetClassTesmoEndpoint(), "StopLocalCameraDetection", "()V"));
    EXPECT_FALSE(detecting(TESMO_ENDPOINT_LOCAL_Camera));
    ASSERT_FALSE(env_->ExceptionCheck());
    for (jobject o : {camera, microphone, speaker}) env_->DeleteLocalRef(o);
    Destroy(endpoint);
}

constexpr char kLogListener[] = "(Lcom/tesmo/TesmoClient/Endpoint/TesmoEndpoint$ILogEventListener;Ljava/lang/String;)Z";

// Log records through OnLog: the category's number and registered name, the time in nanoseconds
// at microsecond resolution, the thread's name ("[System thread]" for a native thread without
// one, attached for the record and detached again); a record logged inside OnLog is not
// delivered; a refused filter is false and delivers nothing; nothing after unregistering.
TEST_F(EndpointDevicesJvm, LogRecordsReachOnLogWithTheirCategoryNumberAndName)
{
    jobject endpoint = NewEndpoint();
    jmethodID registration = env_->GetMethodID(TesmoJniGetClassTesmoEndpoint(), "RegisterLogEventListener", kLogListener);
    jstring marker = TesmoJniString(env_, "jview7-marker");
    env_->SetObjectField(recorder_, env_->GetFieldID(recorderClass_, "logMarker", "Ljava/lang/String;"), marker);
    const auto records = [&] {
        auto a = static_cast<jobjectArray>(
            env_->CallObjectMethod(recorder_, env_->GetMethodID(recorderClass_, "Records", "()[Lcom/tesmo/TesmoClient/Endpoint/TesmoLogRecord;")));
        EXPECT_FALSE(env_->ExceptionCheck());
        return a;
    };
    jclass recordClass = TesmoJniGetClassTesmoLogRecord();
    const auto text = [&](jobject r, const char *field) {
        auto s = static_cast<jstring>(env_->GetObjectField(r, env_->GetFieldID(recordClass, field, "Ljava/lang/String;")));
        std::string out = Utf8(env_, s);
        TesmoJniDelete(env_, s);
        return out;
    };

    jstring refused = TesmoJniString(env_, "loud@nowhere");
    EXPECT_FALSE(env_->CallBooleanMethod(endpoint, registration, recorder_, refused));
    ASSERT_FALSE(env_->ExceptionCheck());
    ZEL_LOG_WARNING(7, "jvmtest", "jview7-marker refused");
    EXPECT_EQ(env_->GetArrayLength(records()), 0) << "a refused filter leaves no listener";

    jstring warning = TesmoJniString(env_, "warning");
    ASSERT_TRUE(env_->CallBooleanMethod(endpoint, registration, recorder_, warning));
    ASSERT_FALSE(env_->ExceptionCheck());
    ZEL_LOG_WARNING(7, "jvmtest", "jview7-marker on Java");
    SetFlag("logAgainInOnLog", true);
    bool detachedBefore = false, detachedAfter = false;
    std::thread([&] {
        detachedBefore = zeltest::Detached(vm_);
        ZEL_LOG_ERROR(7, "jvmtest", "jview7-marker on a native thread");
        detachedAfter = zeltest::Detached(vm_);
    }).join();
    EXPECT_TRUE(detachedBefore && detachedAfter) << "attached for the record only";
    SetFlag("logAgainInOnLog", false);
    ZEL_LOG_INFO(7, "jvmtest", "jview7-marker below the filter");

    jobjectArray got = records();
    ASSERT_EQ(env_->GetArrayLength(got), 2) << "the record logged inside OnLog is dropped";
    jobject onJava = env_->GetObjectArrayElement(got, 0), onNative = env_->GetObjectArrayElement(got, 1);
    for (jobject r : {onJava, onNative}) {
        EXPECT_EQ(env_->GetLongField(r, env_->GetFieldID(recordClass, "categoryName", "J")), 7);
        const char *name = ZelLogCategoryGetName(7);
        EXPECT_EQ(text(r, "name"), name != nullptr ? name : "<null>");
        EXPECT_EQ(text(r, "file"), "jvmtest");
        const jlong time = env_->GetLongField(r, env_->GetFieldID(recordClass, "eventTime", "J"));
        EXPECT_GT(time, jlong(1700000000) * 1000000000);
        EXPECT_EQ(time % 1000, 0) << "microseconds";
        EXPECT_GT(env_->GetIntField(r, env_->GetFieldID(recordClass, "line", "I")), 0);
    }
    EXPECT_EQ(text(onJava, "message"), "jview7-marker on Java");
    EXPECT_EQ(text(onNative, "message"), "jview7-marker on a native thread");
    EXPECT_EQ(text(onNative, "threadName"), "[System thread]");
    const auto level = [&](jobject r) {
        jobject l = env_->GetObjectField(r, env_->GetFieldID(recordClass, "level", "Lcom/tesmo/TesmoClient/Endpoint/TesmoLogRecord$TesmoLogLevel;"));
        std::string out = zeltest::Text(env_, l);
        TesmoJniDelete(env_, l);
        return out;
    };
    EXPECT_EQ(level(onJava), "TESMO_LOGLEVEL_WARNING");
    EXPECT_EQ(level(onNative), "TESMO_LOGLEVEL_ERROR");

    EXPECT_TRUE(CallBoolean(endpoint, "UnregisterLogEventListener", "()Z"));
    ZEL_LOG_WARNING(7, "jvmtest", "jview7-marker after");
    EXPECT_EQ(env_->GetArrayLength(records()), 2);
    for (jobject o : {static_cast<jobject>(marker), static_cast<jobject>(refused), static_cast<jobject>(warning), static_cast<jobject>(got),
                      onJava, onNative})
        env_->DeleteLocalRef(o);
    Destroy(endpoint);
}

// A room entered over the scripted membership (a test body of its own kit, set up and torn down
// inside this JVM test) whose Java object is a plain TesmoRoom.
class RoomBed : public tesmo_room_entered::EnteredRoom {
public:
    void TestBody() override {}
    using EnteredRoom::SetUp;
    using EnteredRoom::TearDown;
    using EnteredRoom::ClientParticipant;
    using EnteredRoom::Describe;
    using EnteredRoom::Occupy;
    using EnteredRoom::RaiseParticipant;
    using EnteredRoom::ReceiveMedia;
    using EnteredRoom::Select;
    using EnteredRoom::ShowCameras;
    TesmoRoom *room() { return &room_; }
    TesmoRoomImpl *impl() { return r_; }
    zeltest::ScriptedRoomMembership &membership() { return membership_; }
    ZelUser *clientUser() { return clientUser_; }
    ZelRoom *clientRoom() { return client_; }
    TesmoEndpoint *endpoint() { return &endpoint_; }
    TesmoUser *user() { return &user_; }
    zeltest::ScriptedSignalingService &service() { return service_; }
    using EnteredRoom::Participant;
};

class RoomEventsJvm : public EndpointDevicesJvm {
protected:
    void SetUp() override
    {
        EndpointDevicesJvm::SetUp();
        if (HasFatalFailure()) return;
        bed_.SetUp();
        if (HasFatalFailure()) return;
        jclass roomClass = TesmoJniGetClassTesmoRoom();
        room_ = env_->NewObject(roomClass, env_->GetMethodID(roomClass, "<init>", "(J)V"), TesmoJniPointer(bed_.room()));
        ASSERT_FALSE(env_->ExceptionCheck());
    }
    void TearDown() override
    {
        // The Java objects give their handles back before the room goes.
        if (recorder_ != nullptr) DestroyAll();
        if (room_ != nullptr) Destroy(room_);
        bed_.TearDown();
        EndpointDevicesJvm::TearDown();
    }
    bool Register(const char *method, const char *listener) { return RegisterWith(room_, method, (std::string("com/tesmo/TesmoClient/Endpoint/TesmoRoom$") + listener).c_str()); }

    RoomBed bed_;
    jobject room_ = nullptr;
};

// Three remote participants and the local user: the registration tells the three (never the
// local one) before it returns; the one who leaves arrives as the very object that joined;
// nothing after the unregistration.
TEST_F(RoomEventsJvm, TheParticipantGroupReplaysTheRemoteParticipantsBeforeItReturns)
{
    tesmo_room_entered::Occupants people{"a/Alice", "b/Bob", "c/Carol", "*me/Me"};
    bed_.Occupy(&people, nullptr, nullptr);
    ASSERT_TRUE(Register("RegisterParticipantEventListener", "IParticipantEventListener"));
    std::string replay = Events();
    std::vector<std::string> joined;
    for (size_t start = 0;;) {
        const size_t bar = replay.find('|', start);
        joined.push_back(replay.substr(start, bar - start));
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    std::sort(joined.begin(), joined.end());
    EXPECT_EQ(joined, (std::vector<std::string>{"OnParticipantJoined Alice", "OnParticipantJoined Bob", "OnParticipantJoined Carol"}));
    jint bob = -1;
    for (jint i = 0; i < Count(); ++i) {
        jobject o = ObjectAt(i);
        jstring name = static_cast<jstring>(CallObject(o, "GetName", "()Ljava/lang/String;"));
        if (Utf8(env_, name) == "Bob") bob = i;
        env_->DeleteLocalRef(name);
        env_->DeleteLocalRef(o);
    }
    tesmo_room_entered::Occupants leaving{"b/Bob"};
    bed_.Occupy(nullptr, nullptr, &leaving);
    ASSERT_EQ(Count(), 4) << Events();
    ASSERT_GE(bob, 0);
    jobject left = ObjectAt(3), joinedBob = ObjectAt(bob);
    EXPECT_TRUE(env_->IsSameObject(left, joinedBob)) << Events();
    EXPECT_EQ(Events().substr(Events().rfind('|') + 1), "OnParticipantLeft Bob");

    ASSERT_TRUE(CallBoolean(room_, "UnregisterParticipantEventListener", "()Z"));
    tesmo_room_entered::Occupants late{"d/Dave"};
    bed_.Occupy(&late, nullptr, &people);
    EXPECT_EQ(Count(), 4) << Events();
    env_->DeleteLocalRef(left);
    env_->DeleteLocalRef(joinedBob);
}

// The dynamic participants as two Java lists side by side; the recorder's arrival through the
// method named RecorderInCall; the most remote sources, clamped to what a Java int holds; the
// subject while its group is registered.
TEST_F(RoomEventsJvm, DynamicRecorderResourceAndSubjectEventsReachTheirMethods)
{
    bed_.ReceiveMedia();
    tesmo_room_entered::Occupants people{"a/Alice", "b/Bob", "c/Carol", "*me/Me"};
    bed_.Occupy(&people, nullptr, nullptr);
    ZelUint32 ssrc = 100;
    for (const char *id : {"a", "b"}) {
        const std::string camera = std::string(id) + "-cam";
        zeltest::SourceList sources{{camera.c_str(), ZEL_SOURCETYPE_InteractiveVideo, ssrc++, "Cam"}};
        ASSERT_TRUE(sources.ok());
        bed_.Describe(id, sources.get());
        bed_.ShowCameras(id, 2);
    }
    ASSERT_TRUE(Register("RegisterParticipantEventListener", "IParticipantEventListener"));
    ASSERT_TRUE(Register("RegisterRecorderInCallEventListener", "IRecorderInCallEventListener"));
    ASSERT_TRUE(Register("RegisterResourceManagerEventListener", "IResourceManagerEventListener"));
    ASSERT_TRUE(Register("RegisterSubjectEventListener", "ISubjectEventListener"));
    jint mark = Count();
    ASSERT_TRUE(TesmoRoomSetMaxVideoSources(bed_.room(), 4));
    bed_.Select({{"b", 0}, {"a", 1}}, 2);
    EXPECT_EQ(Events().substr(Events().rfind('|') + 1), "OnDynamicParticipantChanged [Bob, Alice] [Cam, Cam]");
    // The loudest participant with its audio-only flag: Carol sends no camera.
    for (const char *id : {"c", "a"}) {
        ZelRemoteParticipant p;
        ASSERT_TRUE(bed_.ClientParticipant(id, &p));
        bed_.RaiseParticipant(bed_.clientUser()->callbacks.loudestParticipantChanged, &p);
        ZelRemoteParticipantRelease(&p);
    }
    EXPECT_EQ(EventsSince(Count() - 2), "OnLoudestParticipantChanged Carol true|OnLoudestParticipantChanged Alice false");

    ZelString text;
    ZelStringConstructCStr(&text, "rec", ZelAllocatorGetDefault());
    ZelRemoteParticipant recorder;
    ASSERT_NE(ZelRemoteParticipantImplConstruct(&recorder, &text, &text, nullptr, nullptr, false, nullptr, nullptr, nullptr,
                                                ZelAllocatorGetDefault()),
              nullptr);
    ZelStringDestruct(&text);
    ASSERT_TRUE(ZelRemoteParticipantSetFlags(&recorder, true, false, true));
    mark = Count();
    bed_.RaiseParticipant(bed_.clientUser()->callbacks.participantAdded, &recorder);
    bed_.RaiseParticipant(bed_.clientUser()->callbacks.participantRemoved, &recorder);
    EXPECT_EQ(EventsSince(mark), "RecorderInCall true|RecorderInCall false");
    ZelRemoteParticipantRelease(&recorder);

    mark = Count();
    TesmoRoomNotifyMaxRemoteSources_(bed_.impl(), 5);
    TesmoRoomNotifyMaxRemoteSources_(bed_.impl(), 0xFFFFFFFFu);
    EXPECT_EQ(EventsSince(mark), "OnMaxRemoteSourcesChanged 5|OnMaxRemoteSourcesChanged 2147483647");
    // The four percentages in their order: CPU encode, CPU decode, bandwidth send, bandwidth receive.
    mark = Count();
    TesmoRoomStats stats;
    TesmoRoomStatsConstruct(&stats, ZelAllocatorGetDefault());
    stats.maxEncodePixelRate = 3;
    stats.currentCpuEncodePixelRate = 1;
    stats.currentBandwidthEncodePixelRate = 2;
    stats.maxDecodePixelRate = 1;
    stats.currentCpuDecodePixelRate = 1;
    stats.currentBandwidthDecodePixelRate = 2;
    TesmoRoomCalculateAvailableResourcesChanged(bed_.room(), &stats);
    TesmoRoomStatsDestruct(&stats);
    EXPECT_EQ(EventsSince(mark), "OnAvailableResourcesChanged 33 100 66 100");

    mark = Count();
    ZelString subject;
    ZelStringConstructCStr(&subject, "Retro \xc3\xa9\xff", ZelAllocatorGetDefault());
    bed_.membership().FireSubjectChanged(&subject);
    ASSERT_TRUE(bed_.membership().Drain());
    EXPECT_EQ(EventsSince(mark), "OnSetSubject Retro \xc3\xa9\xef\xbf\xbd");
    mark = Count();
    ASSERT_TRUE(CallBoolean(room_, "UnregisterSubjectEventListener", "()Z"));
    ASSERT_TRUE(CallBoolean(room_, "UnregisterRecorderInCallEventListener", "()Z"));
    ASSERT_TRUE(CallBoolean(room_, "UnregisterResourceManagerEventListener", "()Z"));
    bed_.membership().FireSubjectChanged(&subject);
    ASSERT_TRUE(bed_.membership().Drain());
    TesmoRoomNotifyMaxRemoteSources_(bed_.impl(), 6);
    TesmoRoomStats quiet;
    TesmoRoomStatsConstruct(&quiet, ZelAllocatorGetDefault());
    TesmoRoomCalculateAvailableResourcesChanged(bed_.room(), &quiet);
    TesmoRoomStatsDestruct(&quiet);
    EXPECT_EQ(Count(), mark) << Events();
    ZelStringDestruct(&subject);
}

// Participant names as a server may send them reach OnParticipantJoined and the participant's
// name with U+FFFD for what is invalid and nothing else changed, and the VM finds no misuse.
TEST_F(RoomEventsJvm, ParticipantNamesArriveWithReplacementCharactersOnly)
{
    std::mt19937 random(116);
    std::vector<Name> names;
    std::vector<std::string> lines;
    for (int i = 0; i < 12; ++i) {
        Name n = RandomName(random);
        // The occupant's text is "id/name": a name without a slash.
        std::replace(n.bytes.begin(), n.bytes.end(), '/', '-');
        std::replace(n.expected.begin(), n.expected.end(), '/', '-');
        names.push_back(n);
        lines.push_back("p" + std::to_string(i) + "/" + n.bytes);
    }
    std::vector<const char *> texts;
    for (const std::string &l : lines) texts.push_back(l.c_str());
    const std::string warnings = zeltest::StandardOutputDuring([&] {
        for (size_t i = 0; i < texts.size(); ++i) {
            tesmo_room_entered::Occupants one{texts[i]};
            bed_.Occupy(&one, nullptr, nullptr);
        }
        ASSERT_TRUE(Register("RegisterParticipantEventListener", "IParticipantEventListener"));
    });
    EXPECT_EQ(warnings.find("WARNING"), std::string::npos) << warnings;
    std::vector<std::string> expected, got;
    // A participant the server names with nothing goes by its id.
    for (size_t i = 0; i < names.size(); ++i)
        expected.push_back("OnParticipantJoined " + (names[i].expected.empty() ? "p" + std::to_string(i) : names[i].expected));
    ASSERT_EQ(Count(), static_cast<jint>(names.size()));
    for (jint i = 0; i < Count(); ++i) {
        jobject o = ObjectAt(i);
        jstring name = static_cast<jstring>(CallObject(o, "GetName", "()Ljava/lang/String;"));
        got.push_back("OnParticipantJoined " + Utf8(env_, name));
        env_->DeleteLocalRef(name);
        env_->DeleteLocalRef(o);
    }
    std::sort(expected.begin(), expected.end());
    std::sort(got.begin(), got.end());
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i].substr(0, 200), expected[i].substr(0, 200)) << i << " of " << got[i].size() << " and " << expected[i].size() << " bytes";
}

constexpr char kEndpointListeners[] = "com/tesmo/TesmoClient/Endpoint/TesmoEndpoint$";

// Monitors on screens and window shares of windows (the scripted window platform), two of each
// kind listed and the second chosen: the registration from Java tells both and the chosen one
// right after its own added, before it returns; a choice made from Java comes back as the very
// object that was added; a removal as that object; unregistered, nothing more.
TEST_F(EndpointDevicesJvm, TheMonitorAndWindowShareGroupsReplayTheirDevicesAndTheChosenOne)
{
    zeltest::ScriptedWindowPlatform platform;
    std::deque<ZelScreen> screens;
    std::deque<ZelWindowCapturer> capturers;
    std::deque<ZelSharedPtr> devices;
    jobject endpoint = NewEndpoint();
    TesmoEndpoint *native = TesmoJniHandle(Pointer(endpoint));
    const auto make = [&](bool monitor, const char *name) {
        ZelSharedPtr &d = devices.emplace_back();
        if (monitor) {
            ZelScreen &screen = screens.emplace_back();
            EXPECT_NE(ZelScreenConstruct(&screen, ZelAllocatorGetDefault()), nullptr);
            ZelStringAssignCStr(&screen.name, name);
            screen.position = ZelScreenRect{0, 0, 1920, 1080};
            EXPECT_NE(TesmoLocalMonitorConstruct(&d, native, &screen, ZelAllocatorGetDefault()), nullptr);
        } else {
            ZelWindowCapturer &c = capturers.emplace_back();
            const ZelWindowId id = 0x100 + ZelWindowId(capturers.size());
            EXPECT_NE(ZelWindowCapturerConstruct(&c, &id, ZelAllocatorGetDefault()), nullptr);
            ZelStringAssignCStr(&c.windowName, name);
            EXPECT_NE(TesmoLocalWindowShareConstruct(&d, native, &c, ZelAllocatorGetDefault()), nullptr);
        }
        return &d;
    };
    using Entry = ZelBool (*)(const TesmoEndpoint *, const ZelSharedPtr *, TesmoDeviceState);
    const struct {
        bool monitor;
        const char *kind; // the group's name in its Java methods
        Entry entry;
    } kinds[] = {
        {true, "LocalMonitor", TesmoEndpointDeviceManagerLocalMonitorEvent},
        {false, "LocalWindowShare", TesmoEndpointDeviceManagerLocalWindowShareEvent},
    };
    for (const auto &k : kinds) {
        SCOPED_TRACE(k.kind);
        Clear();
        const std::string on = std::string("On") + k.kind, listener = std::string(kEndpointListeners) + "I" + k.kind + "EventListener";
        const std::string select = std::string("(Lcom/tesmo/TesmoClient/Device/Tesmo") + k.kind + ";)Z";
        ZelSharedPtr *a = make(k.monitor, "A"), *b = make(k.monitor, "B");
        ASSERT_TRUE(k.entry(native, a, TESMO_DEVICESTATE_Added));
        ASSERT_TRUE(k.entry(native, b, TESMO_DEVICESTATE_Added));
        ASSERT_TRUE((k.monitor ? TesmoEndpointSelectLocalMonitor : TesmoEndpointSelectLocalWindowShare)(native, b));
        ASSERT_TRUE(RegisterWith(endpoint, ("Register" + std::string(k.kind) + "EventListener").c_str(), listener.c_str()));
        EXPECT_EQ(Events(), on + "Added A|" + on + "Added B|" + on + "Selected B");
        ASSERT_EQ(Count(), 3);
        jobject first = ObjectAt(0), second = ObjectAt(1), chosen = ObjectAt(2);
        EXPECT_TRUE(env_->IsSameObject(second, chosen));

        EXPECT_TRUE(CallBoolean(endpoint, ("Select" + std::string(k.kind)).c_str(), select.c_str(), first));
        ASSERT_TRUE(k.entry(native, b, TESMO_DEVICESTATE_Removed));
        EXPECT_EQ(EventsSince(3), on + "Selected A|" + on + "Removed B");
        ASSERT_EQ(Count(), 5);
        jobject selected = ObjectAt(3), removed = ObjectAt(4);
        EXPECT_TRUE(env_->IsSameObject(selected, first));
        EXPECT_TRUE(env_->IsSameObject(removed, second));

        ASSERT_TRUE(CallBoolean(endpoint, ("Unregister" + std::string(k.kind) + "EventListener").c_str(), "()Z"));
        ZelSharedPtr *c = make(k.monitor, "C");
        ASSERT_TRUE(k.entry(native, c, TESMO_DEVICESTATE_Added));
        ASSERT_TRUE((k.monitor ? TesmoEndpointSelectLocalMonitor : TesmoEndpointSelectLocalWindowShare)(native, c));
        ASSERT_TRUE((k.monitor ? TesmoEndpointSelectLocalMonitor : TesmoEndpointSelectLocalWindowShare)(native, nullptr));
        EXPECT_EQ(Count(), 5) << Events();
        for (jobject o : {first, second, chosen, selected, removed}) env_->DeleteLocalRef(o);
        DestroyAll();
        Clear();
    }
    EXPECT_TRUE(CallBoolean(endpoint, "StartLocalMonitorDetection", "()Z"));
    EXPECT_TRUE(TesmoEndpointIsDetecting_(native, TESMO_ENDPOINT_LOCAL_Monitor));
    CallVoid(endpoint, "StopLocalMonitorDetection", "()V");
    EXPECT_FALSE(TesmoEndpointIsDetecting_(native, TESMO_ENDPOINT_LOCAL_Monitor));
    EXPECT_TRUE(CallBoolean(endpoint, "StartLocalWindowShareDetection", "()Z"));
    EXPECT_TRUE(TesmoEndpointIsDetecting_(native, TESMO_ENDPOINT_LOCAL_WindowShare));
    CallVoid(endpoint, "StopLocalWindowShareDetection", "()V");
    EXPECT_FALSE(TesmoEndpointIsDetecting_(native, TESMO_ENDPOINT_LOCAL_WindowShare));
    for (ZelSharedPtr &d : devices) ZelSharedPtrDestruct(&d);
    TesmoEndpointDisable(native);
    Destroy(endpoint);
    env_->DeleteLocalRef(endpoint);
    for (ZelScreen &screen : screens) ZelScreenDestruct(&screen);
    for (ZelWindowCapturer &c : capturers) ZelWindowCapturerDestruct(&c);
}

// Renderers made from Java (in a view, on the primary screen) are told as they come, replayed
// to a new registration as the same Java objects, and told again as they go; the endpoint never
// reports one selected or updated. A size below zero makes no renderer; the old preview switch
// answers false; unregistered, nothing more.
TEST_F(EndpointDevicesJvm, TheRendererGroupHearsMadeRenderersAndNeverASelection)
{
    TesmoLocalRendererSetSurfaceCalls_(tesmo_test::SurfacelessWindowCalls());
    {
        jobject endpoint = NewEndpoint();
        TesmoEndpoint *native = TesmoJniHandle(Pointer(endpoint));
        const std::string listener = std::string(kEndpointListeners) + "ILocalRendererEventListener";
        constexpr char kCreate[] = "(Lcom/tesmo/TesmoClient/Device/TesmoLocalMonitor;II)Z";
        constexpr char kCreateInView[] = "(Ljava/lang/Object;IIII)Z";
        constexpr char kRemove[] = "(Lcom/tesmo/TesmoClient/Device/TesmoLocalRenderer;)Z";
        jclass objectClass = env_->FindClass("java/lang/Object");
        jobject view = env_->NewObject(objectClass, env_->GetMethodID(objectClass, "<init>", "()V"));
        ASSERT_TRUE(RegisterWith(endpoint, "RegisterLocalRendererEventListener", listener.c_str()));
        EXPECT_EQ(Count(), 0) << Events();

        EXPECT_TRUE(CallBoolean(endpoint, "CreateRendererFromViewId", kCreateInView, view, 0, 0, 320, 180));
        EXPECT_TRUE(CallBoolean(endpoint, "CreateRenderer", kCreate, nullptr, 640, 360));
        // Below zero: refused before the endpoint is asked (as an unsigned size it would be huge).
        EXPECT_FALSE(CallBoolean(endpoint, "CreateRenderer", kCreate, nullptr, -1, 360));
        EXPECT_FALSE(CallBoolean(endpoint, "CreateRendererFromViewId", kCreateInView, view, 0, 0, 320, -180));
        EXPECT_EQ(Events(), "OnLocalRendererAdded|OnLocalRendererAdded");
        EXPECT_EQ(TesmoEndpointGetLocalRendererCount_(native), 2u);

        ASSERT_TRUE(RegisterWith(endpoint, "RegisterLocalRendererEventListener", listener.c_str()));
        ASSERT_EQ(Count(), 4) << Events();
        jobject made[2] = {ObjectAt(0), ObjectAt(1)};
        for (jint i = 0; i < 2; ++i) {
            jobject replayed = ObjectAt(2 + i);
            EXPECT_TRUE(env_->IsSameObject(replayed, made[i])) << i;
            env_->DeleteLocalRef(replayed);
        }
        EXPECT_TRUE(CallBoolean(endpoint, "RemoveRenderer", kRemove, made[0]));
        EXPECT_FALSE(CallBoolean(endpoint, "RemoveRenderer", kRemove, made[0])) << "removed already";
        EXPECT_FALSE(CallBoolean(endpoint, "RemoveRenderer", kRemove, nullptr));
        ASSERT_EQ(Count(), 5) << Events();
        EXPECT_EQ(EventsSince(4), "OnLocalRendererRemoved");
        jobject gone = ObjectAt(4);
        EXPECT_TRUE(env_->IsSameObject(gone, made[0]));
        EXPECT_FALSE(CallBoolean(endpoint, "SetPreview", "(Z)Z", JNI_TRUE));
        EXPECT_FALSE(CallBoolean(endpoint, "SetPreview", "(Z)Z", JNI_FALSE));

        ASSERT_TRUE(CallBoolean(endpoint, "UnregisterLocalRendererEventListener", "()Z"));
        EXPECT_TRUE(CallBoolean(endpoint, "RemoveRenderer", kRemove, made[1]));
        EXPECT_TRUE(CallBoolean(endpoint, "CreateRenderer", kCreate, nullptr, 64, 36));
        EXPECT_EQ(Count(), 5) << Events();
        EXPECT_EQ(Events().find("Selected"), std::string::npos);
        EXPECT_EQ(Events().find("StateUpdated"), std::string::npos);

        for (jobject o : {made[0], made[1], gone, view, static_cast<jobject>(objectClass)}) env_->DeleteLocalRef(o);
        DestroyAll();
        Clear();
        TesmoEndpointDisable(native);
        Destroy(endpoint);
        env_->DeleteLocalRef(endpoint);
    }
    TesmoLocalRendererSetSurfaceCalls_(nullptr);
}

// The endpoint's Java object over the room's endpoint (the room feeds its remote groups), views
// as windows without a surface.
class RemoteDevicesJvm : public RoomEventsJvm {
protected:
    void SetUp() override
    {
        TesmoLocalRendererSetSurfaceCalls_(tesmo_test::SurfacelessWindowCalls());
        RoomEventsJvm::SetUp();
        if (HasFatalFailure()) return;
        jclass cls = TesmoJniGetClassTesmoEndpoint();
        endpoint_ = env_->NewObject(cls, env_->GetMethodID(cls, "<init>", "(J)V"), TesmoJniPointer(bed_.endpoint()));
        ASSERT_FALSE(env_->ExceptionCheck());
        bed_.ReceiveMedia();
    }
    void TearDown() override
    {
        // The owners the events made give their handles back, then the endpoint's object, before
        // the room and its endpoint go.
        if (recorder_ != nullptr) DestroyOwners();
        if (endpoint_ != nullptr) Destroy(endpoint_);
        RoomEventsJvm::TearDown();
        TesmoLocalRendererSetSurfaceCalls_(nullptr);
    }
    void DestroyOwners()
    {
        for (jint i = 0, n = Count(); i < n; ++i) {
            for (jint k = 0; k < 4; ++k) {
                jobject o = Owner(i, k);
                if (o != nullptr) Destroy(o);
                TesmoJniDelete(env_, o);
            }
        }
    }
    // The participant joins with a camera and a microphone.
    void Join(const char *id, ZelUint32 ssrc)
    {
        tesmo_room_entered::Occupants people{id};
        bed_.Occupy(&people, nullptr, nullptr);
        const std::string camera = std::string(id) + "-cam", microphone = std::string(id) + "-mic";
        zeltest::SourceList sources{{camera.c_str(), ZEL_SOURCETYPE_InteractiveVideo, ssrc, "Cam"},
                                    {microphone.c_str(), ZEL_SOURCETYPE_InteractiveAudio, ssrc + 1, "Mic"}};
        ASSERT_TRUE(sources.ok());
        bed_.Describe(id, sources.get());
    }
    jobject Owner(jint event, jint k)
    {
        jobject o = env_->CallObjectMethod(recorder_, env_->GetMethodID(recorderClass_, "OwnerAt", "(II)Ljava/lang/Object;"), event, k);
        EXPECT_FALSE(env_->ExceptionCheck());
        return o;
    }
    bool Same(jobject a, jobject b)
    {
        const bool same = env_->IsSameObject(a, b) == JNI_TRUE;
        TesmoJniDelete(env_, a);
        TesmoJniDelete(env_, b);
        return same;
    }
    bool RegisterGroup(const char *kind)
    {
        return RegisterWith(endpoint_, ("Register" + std::string(kind) + "EventListener").c_str(),
                            (std::string(kEndpointListeners) + "I" + kind + "EventListener").c_str());
    }

    jobject endpoint_ = nullptr;
};

enum { kUser, kCall, kRoom, kParticipant };

// A participant's camera and microphone came before the registration: each source group tells
// its devices before it returns, each as (device, user, null, room, participant) with the
// room's very Java object and one participant object for both. A participant who joins later
// comes with all four, the same participant
// object for both devices, the same user object as before; one who leaves takes its devices as
// the objects that came. The room's renderer and speaker come with the room and no call, and
// a new registration replays them so. The room's camera goes into a view from Java. After the
// unregistrations nothing arrives.
TEST_F(RemoteDevicesJvm, EachRemoteGroupTellsARoomsDevicesWithTheirOwners)
{
    Join("ann", 100);
    for (const char *kind : {"RemoteCamera", "RemoteMicrophone", "RemoteWindowShare", "RemoteRenderer", "RemoteSpeaker"})
        ASSERT_TRUE(RegisterGroup(kind)) << kind;
    const std::string alice = " alice@example.test - room ";
    EXPECT_EQ(Events(), "OnRemoteCameraAdded Cam" + alice + "ann|OnRemoteMicrophoneAdded Mic" + alice + "ann");
    ASSERT_EQ(Count(), 2);
    EXPECT_TRUE(Same(Owner(0, kRoom), env_->NewLocalRef(room_)));
    EXPECT_TRUE(Same(Owner(1, kRoom), env_->NewLocalRef(room_)));
    EXPECT_TRUE(Same(Owner(0, kParticipant), Owner(1, kParticipant)));
    EXPECT_FALSE(Same(Owner(1, kParticipant), nullptr)) << "the microphone's participant is there";
    EXPECT_TRUE(Same(Owner(0, kCall), nullptr));
    jobject annCamera = ObjectAt(0);
    jclass objectClass = env_->FindClass("java/lang/Object");
    jobject view = env_->NewObject(objectClass, env_->GetMethodID(objectClass, "<init>", "()V"));
    EXPECT_TRUE(CallBoolean(endpoint_, "AssignViewToRemoteCamera", "(Ljava/lang/Object;Lcom/tesmo/TesmoClient/Device/TesmoRemoteCamera;ZZ)Z",
                            view, annCamera, JNI_FALSE, JNI_FALSE));
    EXPECT_EQ(TesmoEndpointGetViewCount_(bed_.endpoint()), 1u);

    Join("bob", 200);
    ASSERT_EQ(Count(), 4) << Events();
    std::vector<std::string> later = {EventsSince(2).substr(0, EventsSince(2).find('|')), EventsSince(3)};
    std::sort(later.begin(), later.end());
    EXPECT_EQ(later, (std::vector<std::string>{"OnRemoteCameraAdded Cam" + alice + "bob", "OnRemoteMicrophoneAdded Mic" + alice + "bob"}));
    EXPECT_TRUE(Same(Owner(2, kParticipant), Owner(3, kParticipant)));
    EXPECT_TRUE(Same(Owner(0, kUser), Owner(2, kUser)));
    EXPECT_TRUE(Same(Owner(0, kUser), Owner(3, kUser)));
    jobject bobDevices[2] = {ObjectAt(2), ObjectAt(3)};

    tesmo_room_entered::Occupants bob{"bob"};
    bed_.Occupy(nullptr, nullptr, &bob);
    ASSERT_EQ(Count(), 6) << Events();
    for (jint i = 4; i < 6; ++i) {
        const std::string e = EventsSince(i).substr(0, EventsSince(i).find('|'));
        EXPECT_TRUE(e.rfind("OnRemote", 0) == 0 && e.find("Removed ") != std::string::npos && e.ends_with(" bob")) << e;
        jobject gone = ObjectAt(i);
        EXPECT_TRUE(env_->IsSameObject(gone, bobDevices[0]) || env_->IsSameObject(gone, bobDevices[1])) << e;
        env_->DeleteLocalRef(gone);
    }

    // The room's media comes: its renderer and speaker, then a new speaker registration.
    bed_.impl()->state = TESMO_ROOMSTATE_MediaEnabling;
    reinterpret_cast<void (*)(ZelUser *, ZelRoom *, uintptr_t)>(bed_.clientUser()->callbacks.mediaEnabled)(bed_.clientUser(), bed_.clientRoom(),
                                                                                                          bed_.clientUser()->userData);
    ASSERT_EQ(Count(), 8) << Events();
    ASSERT_TRUE(RegisterGroup("RemoteSpeaker"));
    ASSERT_EQ(Count(), 9) << Events();
    const struct {
        jint event;
        const char *method;
    } sinks[] = {{6, "OnRemoteRendererAdded "}, {7, "OnRemoteSpeakerAdded "}, {8, "OnRemoteSpeakerAdded "}};
    for (const auto &sink : sinks) {
        const std::string e = EventsSince(sink.event).substr(0, EventsSince(sink.event).find('|'));
        EXPECT_EQ(e.rfind(sink.method, 0), 0u) << e;
        EXPECT_TRUE(e.ends_with(alice + "-")) << e;
        EXPECT_TRUE(Same(Owner(sink.event, kRoom), env_->NewLocalRef(room_))) << e;
        EXPECT_TRUE(Same(Owner(sink.event, kCall), nullptr)) << e;
        EXPECT_TRUE(Same(Owner(sink.event, kUser), Owner(0, kUser))) << e;
    }
    EXPECT_TRUE(Same(ObjectAt(7), ObjectAt(8))) << "the replayed speaker is the one that came";

    // A state the room reports for a camera arrives with its owners and the state's constant
    // last (states may also come from the devices' own threads: only this one is looked for).
    TesmoParticipant ann = bed_.Participant("ann");
    SetFlag("keepStates", true);
    TesmoRoomOnRemoteCameraUpdated_(bed_.room(), TesmoJniObjectIn(env_, annCamera, kTesmoJniRemoteCamera), &ann, TESMO_DEVICESTATE_Paused);
    SetFlag("keepStates", false);
    ZelSharedPtrDestruct(&ann);
    EXPECT_NE(Events().find("OnRemoteCameraStateUpdated Cam" + alice + "ann TESMO_DEVICESTATE_Paused"), std::string::npos) << Events();
    const jint heard = Count();

    for (const char *kind : {"RemoteCamera", "RemoteMicrophone", "RemoteWindowShare", "RemoteRenderer", "RemoteSpeaker"})
        ASSERT_TRUE(CallBoolean(endpoint_, ("Unregister" + std::string(kind) + "EventListener").c_str(), "()Z")) << kind;
    Join("cy", 300);
    EXPECT_EQ(Count(), heard) << Events();
    for (jobject o : {annCamera, bobDevices[0], bobDevices[1], view, static_cast<jobject>(objectClass)}) env_->DeleteLocalRef(o);
}

// The call the room's user places: once it is entered its renderer and speaker come with the
// user and the call's Java object and no room, and go with the call's end.
TEST_F(RemoteDevicesJvm, ACallsRendererAndSpeakerComeWithTheCallAndNoRoom)
{
    zeltest::LoopbackSessionPair pair("alice@example.test/a", "Alice");
    bed_.service().sessionAnswer = pair.a();
    static TesmoCall placed;
    ZelSharedPtrConstructEmpty(&placed);
    ASSERT_TRUE(TesmoUserCreateCall(bed_.user(), "bob@example.test", "hello", [](TesmoUser *, TesmoCall *call, ZelInt, const ZelString *) {
        ZelSharedPtrConstructCopy(&placed, call);
    }));
    ASSERT_FALSE(ZelSharedPtrIsEmpty(&placed));
    jclass callClass = TesmoJniGetClassTesmoCall();
    jobject call = env_->NewObject(callClass, env_->GetMethodID(callClass, "<init>", "(J)V"), TesmoJniPointer(&placed));
    ASSERT_FALSE(env_->ExceptionCheck());
    ASSERT_TRUE(RegisterGroup("RemoteRenderer"));
    ASSERT_TRUE(RegisterGroup("RemoteSpeaker"));
    ASSERT_EQ(Count(), 0) << Events();

    TesmoCallSetState_(&placed, TESMO_CALL_Entered);
    ASSERT_EQ(Count(), 2) << Events();
    TesmoCallSetState_(&placed, TESMO_CALL_Ended);
    ASSERT_EQ(Count(), 4) << Events();
    const struct {
        jint event;
        const char *method;
    } sinks[] = {{0, "OnRemoteRendererAdded "}, {1, "OnRemoteSpeakerAdded "}, {2, "OnRemote"}, {3, "OnRemote"}};
    for (const auto &sink : sinks) {
        const std::string e = EventsSince(sink.event).substr(0, EventsSince(sink.event).find('|'));
        EXPECT_EQ(e.rfind(sink.method, 0), 0u) << e;
        EXPECT_TRUE(e.ends_with(" alice@example.test call - -")) << e;
        EXPECT_TRUE(Same(Owner(sink.event, kCall), env_->NewLocalRef(call))) << e;
        EXPECT_TRUE(Same(Owner(sink.event, kRoom), nullptr)) << e;
    }
    EXPECT_NE(EventsSince(2).find("Removed"), std::string::npos) << Events();
    EXPECT_TRUE(Same(ObjectAt(1), ObjectAt(2)) || Same(ObjectAt(1), ObjectAt(3))) << "the speaker goes as the object that came";

    ASSERT_TRUE(CallBoolean(endpoint_, "UnregisterRemoteRendererEventListener", "()Z"));
    ASSERT_TRUE(CallBoolean(endpoint_, "UnregisterRemoteSpeakerEventListener", "()Z"));
    Destroy(call);
    env_->DeleteLocalRef(call);
    // Everything that holds the call goes before its session pair.
    DestroyOwners();
    DestroyAll();
    Clear();
    ZelSharedPtrDestruct(&placed);
    EXPECT_TRUE(pair.Drain());
    bed_.service().sessionAnswer = nullptr;
}

} // namespace
} // namespace tesmo_jni_endpoint_devices_jvm_test
