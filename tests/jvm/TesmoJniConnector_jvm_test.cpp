// The connector from Java in a real Java VM under -Xcheck:jni: its pass-through natives answer
// as the connector does for the same arguments, the mode reaches the endpoint by the constant's
// name, device and participant events reach their Java methods, views are Java objects, and over
// the scripted signalling service and room membership a Java connector connects and hears its
// room's participants, chat and resources on the connector's threads.
#include <gtest/gtest.h>
#include <jni.h>

#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Signaling/ZelChatMessage.h"
#include "Signaling/ZelOccupant.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "TesmoClient/Internal/TesmoConnectorInternal.h"
#include "TesmoClient/Internal/TesmoEndpointInternal.h"
#include "TesmoClient/Internal/TesmoLocalMonitorInternal.h"
#include "TesmoClient/Internal/TesmoRoomInternal.h"
#include "TesmoClient/Internal/TesmoUserInternal.h"
#include "TesmoClient/Jni/TesmoJniConnectorListener.h"
#include "TesmoClient/Jni/Device/TesmoJniDevices.h"
#include "TesmoClient/Jni/TesmoJniKinds.h"
#include "Ui/ZelScreen.h"
#include "Ui/ZelUi.h"
#include "TesmoClient/TesmoLocalRenderer.h"
#include "TesmoClient/TesmoConnectorDevices.h"
#include "TesmoClient/TesmoEndpointSettings.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelWaitUntil.h"
#include "jvm/TesmoJniJvm.h"
#include "jvm/ZelJvmReferences.h"
#include "signaling/ZelTestRoomMembership.h"
#include "signaling/ZelTestSignaling.h"

namespace tesmo_jni_connector_jvm_test {
namespace {

using namespace zeltest;

// JNI descriptor of the Java constructor: a view object, a nested view style (the $ marks a nested
// class), an int, two strings and a long, returning void. It must match the Java declaration to
// the letter, because GetMethodID finds no method for a descriptor that differs in any character.
constexpr char kConstructor[] =
    "(Ljava/lang/Object;Lcom/tesmo/TesmoClient/Connector/TesmoConnector$TesmoConnectorViewStyle;ILjava/lang/String;Ljava/lang/String;J)V";
// A static field descriptor, so it is a bare class type without the parentheses a method
// descriptor has. Constant passes it on when it reads one of the mode's constants.
constexpr char kModeSignature[] = "Lcom/tesmo/TesmoClient/Connector/TesmoConnector$TesmoConnectorMode;";

// Reaches behind the connector's shared handle to its implementation, so that tests can read the
// endpoint, the room and the stored callbacks directly. The cast is unchecked: c must be a
// constructed connector, and the result must not be used after the last handle has gone.
TesmoConnectorImpl *Impl(const TesmoConnector *c) { return static_cast<TesmoConnectorImpl *>(ZelSharedPtrGet(c)); }

// Base fixture of this suite. Its helpers wrap the raw JNI calls, look methods up by name and
// descriptor on the object's own class, and check for a pending Java exception after each call,
// because most JNI functions must not be called while one is pending.
class TesmoJniConnectorJvm : public TesmoJniJvm {
protected:
    // A Java connector built by its Java constructor (no view, the default style).
    jobject NewConnector()
    {
        jclass cls = env_->FindClass("tesmo/jvmtest/RecordingConnector");
        jstring empty = env_->NewStringUTF("");
        // The arguments go through a variadic call, so each must already have the width its
        // descriptor letter asks for. The plain 4 fits the I, but the J takes 64 bits, which is
        // why the zero for it is cast to jlong.
        jobject connector = env_->NewObject(cls, env_->GetMethodID(cls, "<init>", kConstructor), nullptr, nullptr, 4, empty, empty,
                                            static_cast<jlong>(0));
        EXPECT_FALSE(env_->ExceptionCheck());
        env_->DeleteLocalRef(empty);
        env_->DeleteLocalRef(cls);
        return connector;
    }
    bool CallBoolean(jobject o, const char *name, const char *signature, ...)
    {
        jclass cls = env_->GetObjectClass(o);
        jmethodID method = env_->GetMethodID(cls, name, signature);
        EXPECT_NE(method, nullptr) << name;
        env_->DeleteLocalRef(cls);
        // A null method id must not reach the call below. The false returned here could equal what
        // a row expects, so it is the EXPECT_NE above that makes a misspelt name or descriptor
        // fail the test.
        if (method == nullptr) return false;
        va_list args;
        va_start(args, signature);
        const jboolean result = env_->CallBooleanMethodV(o, method, args);
        va_end(args);
        EXPECT_FALSE(env_->ExceptionCheck()) << name;
        // Compares with JNI_TRUE to turn the 8-bit jboolean into a C++ bool.
        return result == JNI_TRUE;
    }
    // The void counterpart of CallBoolean. It uses ASSERT, which leaves only this helper and not
    // the test that called it, so a test that must stop on failure wraps the call in
    // ASSERT_NO_FATAL_FAILURE.
    void CallVoid(jobject o, const char *name, const char *signature, ...)
    {
        jclass cls = env_->GetObjectClass(o);
        jmethodID method = env_->GetMethodID(cls, name, signature);
        ASSERT_NE(method, nullptr) << name;
        env_->DeleteLocalRef(cls);
        va_list args;
        va_start(args, signature);
        env_->CallVoidMethodV(o, method, args);
        va_end(args);
        ASSERT_FALSE(env_->ExceptionCheck()) << name;
    }
    // For methods without arguments that return a String. The result is a std::string, so it is no
    // way to tell a null String from an empty one; a test that needs the difference calls
    // CallObject itself.
    std::string CallString(jobject o, const char *name)
    {
        return Utf8(env_, static_cast<jstring>(CallObject(o, name, "()Ljava/lang/String;")));
    }
    // Reads a static field of the named class, here the constants of the connector's Java enums.
    // The caller owns the returned local reference and deletes it when done.
    jobject Constant(const char *className, const char *name, const char *signature)
    {
        jclass cls = env_->FindClass(className);
        jobject constant = StaticField(cls, name, signature);
        env_->DeleteLocalRef(cls);
        return constant;
    }
    // Waits for the recorded events to reach the text (events come on the connector's threads).
    bool EventsAre(const std::string &expected)
    {
        // Compares the whole log, with its events joined by a bar, and not just its end. One
        // unexpected event therefore keeps the texts apart and the wait cannot succeed, so callers
        // clear the log before each new expectation or repeat the earlier events in it.
        return WaitUntil([&] { return Events() == expected; });
    }
};

// Each pass-through answers as the connector operation answers for the same arguments: a null
// device, interface or view passes none, a Java object passes its own handle, and a view is
// identified by the Java object.
TEST_F(TesmoJniConnectorJvm, PassThroughsAnswerAsTheConnectorDoes)
{
    jobject connector = NewConnector();
    ASSERT_NE(Pointer(connector), 0);
    // The handle inside the Java object, not a second connector. The Java calls and the direct
    // calls below therefore act on the same connector and can be compared.
    TesmoConnector *c = TesmoJniHandle(Pointer(connector));
    jclass groupClass = env_->FindClass("android/view/ViewGroup");
    jobject view = env_->NewObject(groupClass, env_->GetMethodID(groupClass, "<init>", "()V"));
    ASSERT_FALSE(env_->ExceptionCheck());
    // The native side names a view by the address of a variable that holds the Java reference, not
    // by the reference itself. The variable must therefore stay in scope for as long as viewId is
    // used.
    jobject viewVariable = view;
    const void *viewId = &viewVariable;
    TesmoNetworkInterface i;
    ASSERT_NE(TesmoNetworkInterfaceConstruct(&i, "eth0", TESMO_NETWORKINTERFACETYPE_Wired, "192.0.2.7", TESMO_NETWORKINTERFACESTATE_Up,
                                             TESMO_NETWORKINTERFACEFAMILY_IPV4, nullptr),
              nullptr);
    // Wraps the native interface in a Java object for the Java side of the comparison, while the
    // native side is given i itself. The two are released separately at the end of the test.
    jobject networkInterface = TesmoJniAssign(env_, TesmoJniPointer(&i), kTesmoJniNetworkInterface);
    ASSERT_NE(networkInterface, nullptr);

    // Braced initialisers are evaluated left to right, so in each row the Java call runs first and
    // the direct call second, and the rows run from top to bottom on one connector. The background
    // colour row shows the int to byte step: 0x1ff and -1 both keep only their low byte, 0xff,
    // which is what the direct call passes.
    const struct {
        const char *method;
        bool java;
        bool native;
    } cases[] = {
        {"HideView", CallBoolean(connector, "HideView", "(Ljava/lang/Object;)Z", view), TesmoConnectorHideView(c, viewId) != 0},
        {"HideView null", CallBoolean(connector, "HideView", "(Ljava/lang/Object;)Z", nullptr), TesmoConnectorHideView(c, nullptr) != 0},
        {"ShowViewAt", CallBoolean(connector, "ShowViewAt", "(Ljava/lang/Object;IIII)Z", view, 1, 2, 300, 200),
         TesmoConnectorShowViewAt(c, viewId, 1, 2, 300, 200) != 0},
        {"ShowViewLabel", CallBoolean(connector, "ShowViewLabel", "(Ljava/lang/Object;Z)Z", view, JNI_TRUE),
         TesmoConnectorShowViewLabel(c, viewId, true) != 0},
        {"ShowAudioMeters", CallBoolean(connector, "ShowAudioMeters", "(Ljava/lang/Object;Z)Z", view, JNI_FALSE),
         TesmoConnectorShowAudioMeters(c, viewId, false) != 0},
        {"SetViewBackgroundColor", CallBoolean(connector, "SetViewBackgroundColor", "(Ljava/lang/Object;III)Z", view, 0x1ff, 2, -1),
         TesmoConnectorSetViewBackgroundColor(c, viewId, 0xff, 2, 0xff) != 0},
        {"SetViewAnimationSpeed", CallBoolean(connector, "SetViewAnimationSpeed", "(Ljava/lang/Object;I)Z", view, 150),
         TesmoConnectorSetViewAnimationSpeed(c, viewId, 150) != 0},
        {"ShowPreview", CallBoolean(connector, "ShowPreview", "(Z)Z", JNI_FALSE), TesmoConnectorShowPreview(c, false) != 0},
        {"AssignViewToLocalCamera null", CallBoolean(connector, "AssignViewToLocalCamera",
                                                     "(Ljava/lang/Object;Lcom/tesmo/TesmoClient/Device/TesmoLocalCamera;ZZ)Z", view,
                                                     nullptr, JNI_TRUE, JNI_FALSE),
         TesmoConnectorAssignViewToLocalCamera(c, viewId, nullptr, true, false) != 0},
        {"SelectLocalCamera null", CallBoolean(connector, "SelectLocalCamera", "(Lcom/tesmo/TesmoClient/Device/TesmoLocalCamera;)Z", nullptr),
         TesmoConnectorSelectLocalCamera(c, nullptr) != 0},
        {"SelectLocalMicrophone null",
         CallBoolean(connector, "SelectLocalMicrophone", "(Lcom/tesmo/TesmoClient/Device/TesmoLocalMicrophone;)Z", nullptr),
         TesmoConnectorSelectLocalMicrophone(c, nullptr) != 0},
        {"SelectLocalMonitor null",
         CallBoolean(connector, "SelectLocalMonitor", "(Lcom/tesmo/TesmoClient/Device/TesmoLocalMonitor;)Z", nullptr),
         TesmoConnectorSelectLocalMonitor(c, nullptr) != 0},
        {"SelectLocalSpeaker null",
         CallBoolean(connector, "SelectLocalSpeaker", "(Lcom/tesmo/TesmoClient/Device/TesmoLocalSpeaker;)Z", nullptr),
         TesmoConnectorSelectLocalSpeaker(c, nullptr) != 0},
        {"SelectLocalWindowShare null",
         CallBoolean(connector, "SelectLocalWindowShare", "(Lcom/tesmo/TesmoClient/Device/TesmoLocalWindowShare;)Z", nullptr),
         TesmoConnectorSelectLocalWindowShare(c, nullptr) != 0},
        {"SelectDefaultCamera", CallBoolean(connector, "SelectDefaultCamera", "()Z"), TesmoConnectorSelectDefaultCamera(c) != 0},
        {"SelectDefaultMicrophone", CallBoolean(connector, "SelectDefaultMicrophone", "()Z"), TesmoConnectorSelectDefaultMicrophone(c) != 0},
        {"SelectDefaultSpeaker", CallBoolean(connector, "SelectDefaultSpeaker", "()Z"), TesmoConnectorSelectDefaultSpeaker(c) != 0},
        {"CycleCamera", CallBoolean(connector, "CycleCamera", "()Z"), TesmoConnectorCycleCamera(c) != 0},
        {"CycleMicrophone", CallBoolean(connector, "CycleMicrophone", "()Z"), TesmoConnectorCycleMicrophone(c) != 0},
        {"CycleSpeaker", CallBoolean(connector, "CycleSpeaker", "()Z"), TesmoConnectorCycleSpeaker(c) != 0},
        {"SetCameraPrivacy", CallBoolean(connector, "SetCameraPrivacy", "(Z)Z", JNI_TRUE), TesmoConnectorSetCameraPrivacy(c, true) != 0},
        {"SetMicrophonePrivacy", CallBoolean(connector, "SetMicrophonePrivacy", "(Z)Z", JNI_TRUE),
         TesmoConnectorSetMicrophonePrivacy(c, true) != 0},
        {"SetSpeakerPrivacy", CallBoolean(connector, "SetSpeakerPrivacy", "(Z)Z", JNI_FALSE), TesmoConnectorSetSpeakerPrivacy(c, false) != 0},
        {"SelectNetworkInterfaceForMedia",
         CallBoolean(connector, "SelectNetworkInterfaceForMedia", "(Lcom/tesmo/TesmoClient/TesmoNetworkInterface;)Z", networkInterface),
         TesmoConnectorSelectNetworkInterfaceForMedia(c, &i) != 0},
        {"SelectNetworkInterfaceForSignaling null",
         CallBoolean(connector, "SelectNetworkInterfaceForSignaling", "(Lcom/tesmo/TesmoClient/TesmoNetworkInterface;)Z", nullptr),
         TesmoConnectorSelectNetworkInterfaceForSignaling(c, nullptr) != 0},
        {"SelectDefaultNetworkInterfaceForMedia", CallBoolean(connector, "SelectDefaultNetworkInterfaceForMedia", "()Z"),
         TesmoConnectorSelectDefaultNetworkInterfaceForMedia(c) != 0},
        {"SelectDefaultNetworkInterfaceForSignaling", CallBoolean(connector, "SelectDefaultNetworkInterfaceForSignaling", "()Z"),
         TesmoConnectorSelectDefaultNetworkInterfaceForSignaling(c) != 0},
        {"SetLocation", CallBoolean(connector, "SetLocation", "(DD)Z", 1.5, -2.25), TesmoConnectorSetLocation(c, 1.5, -2.25) != 0},
    };
    // Equality alone would also hold if both sides were wrong in the same way, or if nothing were
    // reached and both said false. The fixed answers that follow pin down a few rows.
    for (const auto &k : cases) EXPECT_EQ(k.java, k.native) << k.method;
    // What the connector answers without a camera or a composite renderer, as its own tests say.
    EXPECT_TRUE(cases[0].java) << "HideView";
    // The rows are picked by position: 0 is HideView, 12 is SelectLocalSpeaker null and 14 is
    // SelectDefaultCamera. A row inserted above them shifts these indices, so they must be changed
    // along with the table.
    EXPECT_FALSE(cases[14].java) << "SelectDefaultCamera: no camera known";
    EXPECT_TRUE(cases[12].java) << "SelectLocalSpeaker null";

    // Texts: the library's version and the connector's statistics.
    EXPECT_EQ(CallString(connector, "GetVersion"), ZelStringCStr(TesmoConnectorGetVersion()));
    // The statistics are checked for shape only: the text must be there and open as a JSON object.
    // It is not compared with a second reading.
    const std::string stats = CallString(connector, "GetStatsJson");
    ASSERT_FALSE(stats.empty());
    EXPECT_EQ(stats.front(), '{') << stats;

    // Debugging: a port the protocol cannot name is refused; port 0 takes any free one.
    TesmoEndpoint *endpoint = &Impl(c)->endpoint;
    // Ports have 16 bits, so 65535 is the highest. Cut to 16 bits instead of refused, -1 would
    // become 65535, 65536 would become 0, which means any free port, and 70000 would become 4464.
    // The endpoint is asked as well, since a false answer alone would not show that debugging
    // stayed off.
    for (jint port : {-1, 65536, 70000}) {
        EXPECT_FALSE(CallBoolean(connector, "EnableDebug", "(ILjava/lang/String;)Z", port, nullptr)) << port;
        EXPECT_FALSE(TesmoEndpointIsDebugEnabled(endpoint)) << port;
    }
    // Must succeed before the token is read, because the test finds no token once debugging is
    // off. The null passed as the second argument is accepted here.
    ASSERT_TRUE(CallBoolean(connector, "EnableDebug", "(ILjava/lang/String;)Z", 0, nullptr));
    EXPECT_TRUE(TesmoEndpointIsDebugEnabled(endpoint));
    // The application is given the server's JSONP token.
    const std::string token = CallString(connector, "GetDebugToken");
    EXPECT_EQ(token.size(), 32u);
    // Checked before the comparison below, which reads the pointer as a C string and must not be
    // given null.
    ASSERT_NE(TesmoEndpointGetDebugToken(endpoint), nullptr);
    EXPECT_EQ(token, TesmoEndpointGetDebugToken(endpoint));
    ASSERT_NO_FATAL_FAILURE(CallVoid(connector, "DisableDebug", "()V"));
    EXPECT_FALSE(TesmoEndpointIsDebugEnabled(endpoint));
    // Uses CallObject and not CallString because the answer wanted is a null reference and not an
    // empty string.
    EXPECT_EQ(CallObject(connector, "GetDebugToken", "()Ljava/lang/String;"), nullptr);

    // The Java wrapper is closed first and the native handle i destructed after it. The connector
    // goes last, disabled before it is closed, as in the other tests that build one through
    // NewConnector.
    Close(networkInterface);
    ZelSharedPtrDestruct(&i);
    CallVoid(connector, "Disable", "()V");
    Close(connector);
}

// A closed Java connector has no handle: every method answers false, "" or the idle state and
// nothing reaches the library's connector.
TEST_F(TesmoJniConnectorJvm, AClosedConnectorAnswersFalseToEverything)
{
    // Goes through the ordinary end of life, Disable and then Close, and keeps the Java object.
    // After that its pointer field is 0, and this is the state every call below meets.
    jobject connector = NewConnector();
    CallVoid(connector, "Disable", "()V");
    Close(connector);
    ASSERT_EQ(Pointer(connector), 0);
    jstring text = env_->NewStringUTF("x");
    // The view parameter is declared as java.lang.Object, so a Java string will do as a view. With
    // no handle behind the connector it is never used as one.
    jobject view = env_->NewStringUTF("a view");
    jobject mode = Constant("com/tesmo/TesmoClient/Connector/TesmoConnector$TesmoConnectorMode", "TESMO_CONNECTORMODE_Background",
                            kModeSignature);
    // Many rows carry arguments that a live connector accepts in the other tests, such as HideView
    // with a view, EnableDebug on port 0 or SetMode with Background. For those the false comes
    // from the missing handle and not from a bad argument.
    const struct {
        const char *method;
        bool result;
    } cases[] = {
        {"HideView", CallBoolean(connector, "HideView", "(Ljava/lang/Object;)Z", view)},
        {"ShowViewAt", CallBoolean(connector, "ShowViewAt", "(Ljava/lang/Object;IIII)Z", view, 0, 0, 1, 1)},
        {"ShowViewLabel", CallBoolean(connector, "ShowViewLabel", "(Ljava/lang/Object;Z)Z", view, JNI_TRUE)},
        {"ShowAudioMeters", CallBoolean(connector, "ShowAudioMeters", "(Ljava/lang/Object;Z)Z", view, JNI_TRUE)},
        {"SetViewBackgroundColor", CallBoolean(connector, "SetViewBackgroundColor", "(Ljava/lang/Object;III)Z", view, 1, 2, 3)},
        {"SetViewAnimationSpeed", CallBoolean(connector, "SetViewAnimationSpeed", "(Ljava/lang/Object;I)Z", view, 1)},
        {"AssignViewToCompositeRenderer",
         CallBoolean(connector, "AssignViewToCompositeRenderer",
                     "(Ljava/lang/Object;Lcom/tesmo/TesmoClient/Connector/TesmoConnector$TesmoConnectorViewStyle;I)Z", view, nullptr, 1)},
        {"ShowPreview", CallBoolean(connector, "ShowPreview", "(Z)Z", JNI_TRUE)},
        {"SendChatMessage", CallBoolean(connector, "SendChatMessage", "(Ljava/lang/String;)Z", text)},
        {"SelectLocalCamera", CallBoolean(connector, "SelectLocalCamera", "(Lcom/tesmo/TesmoClient/Device/TesmoLocalCamera;)Z", nullptr)},
        {"SelectLocalSpeaker",
         CallBoolean(connector, "SelectLocalSpeaker", "(Lcom/tesmo/TesmoClient/Device/TesmoLocalSpeaker;)Z", nullptr)},
        {"SelectDefaultMicrophone", CallBoolean(connector, "SelectDefaultMicrophone", "()Z")},
        {"CycleSpeaker", CallBoolean(connector, "CycleSpeaker", "()Z")},
        {"SetMicrophonePrivacy", CallBoolean(connector, "SetMicrophonePrivacy", "(Z)Z", JNI_TRUE)},
        {"SelectNetworkInterfaceForMedia",
         CallBoolean(connector, "SelectNetworkInterfaceForMedia", "(Lcom/tesmo/TesmoClient/TesmoNetworkInterface;)Z", nullptr)},
        {"SelectDefaultNetworkInterfaceForSignaling", CallBoolean(connector, "SelectDefaultNetworkInterfaceForSignaling", "()Z")},
        {"SetMode", CallBoolean(connector, "SetMode", "(Lcom/tesmo/TesmoClient/Connector/TesmoConnector$TesmoConnectorMode;)Z", mode)},
        {"SetLocation", CallBoolean(connector, "SetLocation", "(DD)Z", 1.0, 2.0)},
        {"EnableDebug", CallBoolean(connector, "EnableDebug", "(ILjava/lang/String;)Z", 0, text)},
        {"Connect",
         CallBoolean(connector, "Connect",
                     "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;"
                     "Lcom/tesmo/TesmoClient/Connector/TesmoConnector$IConnect;)Z",
                     text, text, text, text, nullptr)},
        {"RegisterParticipantEventListener", CallBoolean(connector, "RegisterParticipantEventListener", "()Z")},
        {"UnregisterMessageEventListener", CallBoolean(connector, "UnregisterMessageEventListener", "()Z")},
        {"RegisterRecoderInCallEventListener", CallBoolean(connector, "RegisterRecoderInCallEventListener", "()Z")},
        {"RegisterResourceManagerEventListener", CallBoolean(connector, "RegisterResourceManagerEventListener", "()Z")},
        {"RegisterWebProxyEventListener", CallBoolean(connector, "RegisterWebProxyEventListener", "()Z")},
    };
    for (const auto &k : cases) EXPECT_FALSE(k.result) << k.method;
    // The stats text of a closed connector is empty, whereas a live one returns text that starts
    // with a brace.
    EXPECT_EQ(CallString(connector, "GetStatsJson"), "");
    EXPECT_EQ(CallString(connector, "GetVersion"), ZelStringCStr(TesmoConnectorGetVersion())) << "the library's, with or without a connector";
    // The state is an enum object and not a boolean, so a closed connector still has to name a
    // constant. Its text is compared, which also shows that the answer is not null.
    EXPECT_EQ(Text(env_, CallObject(connector, "GetState", "()Lcom/tesmo/TesmoClient/Connector/TesmoConnector$TesmoConnectorState;")),
              "TESMO_CONNECTORSTATE_Idle");
    // These methods return nothing, so what is checked is that each one exists and raises no Java
    // exception without a handle. The last call repeats the Disable made before the connector was
    // closed.
    CallVoid(connector, "DisableDebug", "()V");
    CallVoid(connector, "Disconnect", "()V");
    CallVoid(connector, "SetCertificateAuthorityList", "(Ljava/lang/String;)V", text);
    CallVoid(connector, "SetWebProxyAddressCredentials", "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)V", text, text, text);
    CallVoid(connector, "Disable", "()V");
    // The cast gives the braced list one element type, since text is a jstring and the others are
    // jobject. The loop then deletes the local references the test made itself.
    for (jobject o : {static_cast<jobject>(text), view, mode}) env_->DeleteLocalRef(o);
}

// The mode goes in by its constant's name: Background and Foreground as themselves, Default
// (and null) as the connector's default, which the endpoint keeps as the foreground.
TEST_F(TesmoJniConnectorJvm, TheModeReachesTheEndpointByItsName)
{
    jobject connector = NewConnector();
    // Points into the connector's implementation and stays valid only while the Java connector
    // holds its handle, so it is not used after Close below.
    TesmoEndpoint *endpoint = &Impl(TesmoJniHandle(Pointer(connector)))->endpoint;
    // The rows run in order on one connector, and the order matters. Background is set again
    // before Default and before null, so the stored mode has to change from Background to
    // Foreground each time; a call that was ignored would leave Background behind and fail the
    // row.
    const struct {
        const char *constant; // null passes null
        TesmoEndpointMode stored;
    } cases[] = {
        {"TESMO_CONNECTORMODE_Background", TESMO_ENDPOINTMODE_Background},
        {"TESMO_CONNECTORMODE_Foreground", TESMO_ENDPOINTMODE_Foreground},
        {"TESMO_CONNECTORMODE_Background", TESMO_ENDPOINTMODE_Background},
        {"TESMO_CONNECTORMODE_Default", TESMO_ENDPOINTMODE_Foreground},
        {"TESMO_CONNECTORMODE_Background", TESMO_ENDPOINTMODE_Background},
        {nullptr, TESMO_ENDPOINTMODE_Foreground},
    };
    for (const auto &k : cases) {
        jobject mode = k.constant != nullptr ? Constant("com/tesmo/TesmoClient/Connector/TesmoConnector$TesmoConnectorMode", k.constant,
                                                        kModeSignature)
                                             : nullptr;
        // SetMode answers true for the null row as well, so null counts as a valid request for the
        // default and not as a refusal.
        EXPECT_TRUE(CallBoolean(connector, "SetMode", "(Lcom/tesmo/TesmoClient/Connector/TesmoConnector$TesmoConnectorMode;)Z", mode))
            << (k.constant ? k.constant : "null");
        EXPECT_EQ(TesmoEndpointGetMode(endpoint), k.stored) << (k.constant ? k.constant : "null");
        TesmoJniDelete(env_, mode);
    }
    CallVoid(connector, "Disable", "()V");
    Close(connector);
}

// Participant events on a thread the VM does not know: null participants pass null, empty (and
// absent) vectors pass empty lists, and the thread is detached afterwards.
TEST_F(TesmoJniConnectorJvm, ParticipantEventsPassNullsAndEmptyLists)
{
    // The trampolines are called directly with this peer's connector, without a room or a
    // connection. The test therefore covers only the step from a native event to the Java method.
    ConnectorPeer connector(env_);
    ZelVector_TesmoParticipant participants;
    ZelVector_TesmoParticipantConstruct(&participants, ZelAllocatorGetDefault());
    ZelVector_TesmoRemoteCamera cameras;
    ZelVector_TesmoRemoteCameraConstruct(&cameras, ZelAllocatorGetDefault());
    bool detached = false;
    // A new std::thread is unknown to the VM, so a trampoline has to attach it before it can call
    // Java. The join ends the thread before detached and the log are read, so neither needs a
    // lock.
    std::thread([&] {
        TesmoJniConnectorOnParticipantJoined(connector.connector(), nullptr);
        // Called once with two empty vectors and once with null pointers. The expected log holds
        // the same text for both, so Java code receives a list either way and need not test for
        // null.
        TesmoJniConnectorOnDynamicParticipantChanged(connector.connector(), &participants, &cameras);
        TesmoJniConnectorOnDynamicParticipantChanged(connector.connector(), nullptr, nullptr);
        TesmoJniConnectorOnLoudestParticipantChanged(connector.connector(), nullptr, true);
        TesmoJniConnectorOnParticipantLeft(connector.connector(), nullptr);
        // Asked on the same thread and after its last event, because attachment belongs to a
        // thread; the test's own thread could not answer for it.
        detached = Detached(vm_);
    }).join();
    EXPECT_TRUE(detached);
    EXPECT_EQ(Events(), "OnParticipantJoined null|OnDynamicParticipantChanged [] 0|OnDynamicParticipantChanged [] 0|"
                        "OnLoudestParticipantChanged null true|OnParticipantLeft null");
    // The text log cannot show which objects were passed, so the recorder's static fields are
    // read. The two lists must be separate objects, or a listener that changed one would change
    // the other.
    jclass rec = Recording();
    jobject lists[] = {StaticField(rec, "lastParticipants", "Ljava/util/ArrayList;"), StaticField(rec, "lastCameras", "Ljava/util/ArrayList;")};
    ASSERT_NE(lists[0], nullptr);
    ASSERT_NE(lists[1], nullptr);
    EXPECT_FALSE(env_->IsSameObject(lists[0], lists[1])) << "two lists";
    // The vectors are destructed only after the join, when the thread that was given their
    // addresses has ended.
    ZelVector_TesmoRemoteCameraDestruct(&cameras);
    ZelVector_TesmoParticipantDestruct(&participants);
}

// Every device trampoline reaches its own Java method with its own signature: null devices and
// participants pass null, each device state of the table its constant and one past it null.
TEST_F(TesmoJniConnectorJvm, EveryDeviceEventReachesItsMethod)
{
    ConnectorPeer connector(env_);
    TesmoConnector *c = connector.connector();
    // Each entry pairs a call with the text it must leave in the log, in the order of firing. The
    // local kinds give 5 times 4 entries, the remote kinds 3 times 3 and the state loop 17, which
    // makes 46.
    std::vector<std::pair<std::function<void()>, std::string>> events;
// Pastes the kind into the trampoline's name and turns it into text for the expected event, so
// both come from one word. LocalCamera, for example, calls TesmoJniConnectorOnLocalCameraAdded and
// expects "OnLocalCameraAdded null". A trampoline wired to another kind's Java method would leave
// the wrong name in the log.
#define LOCAL(Kind)                                                                                                              \
    events.emplace_back([c] { TesmoJniConnectorOn##Kind##Added(c, nullptr); }, "On" #Kind "Added null");                         \
    events.emplace_back([c] { TesmoJniConnectorOn##Kind##Removed(c, nullptr); }, "On" #Kind "Removed null");                     \
    events.emplace_back([c] { TesmoJniConnectorOn##Kind##Selected(c, nullptr); }, "On" #Kind "Selected null");                   \
    events.emplace_back([c] { TesmoJniConnectorOn##Kind##StateUpdated(c, nullptr, TESMO_DEVICESTATE_Paused); },                 \
                        "On" #Kind "StateUpdated null TESMO_DEVICESTATE_Paused");
// Remote devices belong to a participant, so these trampolines take one more pointer and their
// text holds one more null. There is no Selected event here, and the state differs from the one
// used for local devices.
#define REMOTE(Kind)                                                                                                             \
    events.emplace_back([c] { TesmoJniConnectorOn##Kind##Added(c, nullptr, nullptr); }, "On" #Kind "Added null null");           \
    events.emplace_back([c] { TesmoJniConnectorOn##Kind##Removed(c, nullptr, nullptr); }, "On" #Kind "Removed null null");       \
    events.emplace_back([c] { TesmoJniConnectorOn##Kind##StateUpdated(c, nullptr, nullptr, TESMO_DEVICESTATE_Controllable); },  \
                        "On" #Kind "StateUpdated null null TESMO_DEVICESTATE_Controllable");
    LOCAL(LocalCamera)
    LOCAL(LocalMicrophone)
    LOCAL(LocalMonitor)
    LOCAL(LocalSpeaker)
    LOCAL(LocalWindowShare)
    REMOTE(RemoteCamera)
    REMOTE(RemoteMicrophone)
    REMOTE(RemoteWindowShare)
#undef LOCAL
#undef REMOTE
    const char *states[] = {"Added", "Removed", "Started", "Stopped", "Suspended", "Unsuspended", "InUse", "Available", "Paused",
                            "Resumed", "Controllable", "NotControllable", "DefaultChanged", "ConfigureSuccess", "ConfigureError",
                            "Error"};
    // Runs through the 16 states, 0 to 15, and one value past them. Value 8 must arrive as
    // TESMO_DEVICESTATE_Paused, while 16 has no constant and must arrive as null. The conditional
    // keeps states from being read at index 16. The names stand in the order of the enum's values,
    // so a new state must be added at its own position.
    for (int v = 0; v <= 16; ++v)
        events.emplace_back([c, v] { TesmoJniConnectorOnLocalCameraStateUpdated(c, nullptr, static_cast<TesmoDeviceState>(v)); },
                            std::string("OnLocalCameraStateUpdated null ") + (v < 16 ? std::string("TESMO_DEVICESTATE_") + states[v] : "null"));
    // Builds the log as the recorder writes it, with a bar between events and none before the
    // first. Comparing one long string checks the order and the number of events as well as their
    // names.
    std::string expected;
    for (const auto &e : events) expected += (expected.empty() ? "" : "|") + e.second;
    // A single thread fires all the events, so their order in the log is fixed, and after the join
    // the log can be read without polling.
    std::thread([&] {
        for (const auto &e : events) e.first();
    }).join();
    EXPECT_EQ(Events(), expected);
}

// A device reaches Java as its peer; once that peer is destroyed and collected, the next event
// makes a new wrapper, which becomes the peer.
TEST_F(TesmoJniConnectorJvm, ADeviceWithoutALivePeerGetsANewOne)
{
    ConnectorPeer connector(env_);
    // The monitor is made from this screen and from the connector's endpoint. The screen is
    // constructed first and destructed last, so it is there for the monitor's whole life.
    ZelScreen screen{};
    ASSERT_NE(ZelScreenConstruct(&screen, ZelAllocatorGetDefault()), nullptr);
    ZelStringAssignCStr(&screen.name, "Screen 1");
    TesmoLocalMonitor monitor;
    ASSERT_NE(TesmoLocalMonitorConstruct(&monitor, &Impl(connector.connector())->endpoint, &screen, ZelAllocatorGetDefault()), nullptr);
    jclass rec = Recording();
    jobject first = nullptr;
    // The first round finds the monitor without a peer and makes one, then destroys it and lets it
    // be collected. The second round repeats the event on the same monitor, which shows that the
    // cleared peer is replaced and not reused.
    for (int round = 0; round < 2; ++round) {
        std::thread([&] { TesmoJniConnectorOnLocalMonitorSelected(connector.connector(), &monitor); }).join();
        // The log is not cleared between the rounds, so the second round expects the event twice.
        EXPECT_EQ(Events(), round == 0 ? "OnLocalMonitorSelected device" : "OnLocalMonitorSelected device|OnLocalMonitorSelected device");
        jobject device = StaticField(rec, "lastDevice", "Ljava/lang/Object;");
        ASSERT_NE(device, nullptr);
        // Looks the peer up from the monitor itself. It must be the very object the event
        // delivered, not another wrapper around the same device.
        jobject peer = TesmoJniPeer(env_, &monitor, kTesmoJniLocalMonitor);
        EXPECT_TRUE(env_->IsSameObject(peer, device)) << round;
        // One use is the test's own monitor handle and the other is the wrapper's.
        EXPECT_EQ(ZelSharedPtrGetUseCount(&monitor), 2) << "the wrapper holds a handle of its own";
        if (round == 0) {
            // A weak reference lets the test watch the object without keeping it alive.
            first = WeakReferenceTo(env_, device);
            // The peer destroyed and let go: its word is cleared and the object collected.
            CallVoid(device, "destroy", "()V");
            EXPECT_EQ(TesmoLocalMonitorGetUserData(&monitor), nullptr);
            // The recorder's static field is a strong reference, and so are peer and device. All
            // three must go before the wait for collection, since any one of them would keep the
            // object alive.
            env_->SetStaticObjectField(rec, env_->GetStaticFieldID(rec, "lastDevice", "Ljava/lang/Object;"), nullptr);
            env_->DeleteLocalRef(peer);
            env_->DeleteLocalRef(device);
            EXPECT_TRUE(Collected(env_, first));
        } else {
            // Without this destroy the second wrapper would keep its handle and the use count
            // checked after the loop would be 2.
            CallVoid(device, "destroy", "()V");
        }
    }
    // Back to the test's own handle: both wrappers have returned theirs, so the destruct below
    // releases the last use.
    EXPECT_EQ(ZelSharedPtrGetUseCount(&monitor), 1);
    ZelSharedPtrDestruct(&monitor);
    ZelScreenDestruct(&screen);
}

// A device event whose new wrapper cannot keep a handle passes what it could make and leaves
// nothing behind: the device holds no peer and no extra use once the wrapper is gone.
TEST_F(TesmoJniConnectorJvm, ARefusedWrapperOfAnEventLeavesNothingBehind)
{
    ConnectorPeer connector(env_);
    ZelScreen screen{};
    ASSERT_NE(ZelScreenConstruct(&screen, ZelAllocatorGetDefault()), nullptr);
    TesmoLocalMonitor monitor;
    ASSERT_NE(TesmoLocalMonitorConstruct(&monitor, &Impl(connector.connector())->endpoint, &screen, ZelAllocatorGetDefault()), nullptr);
    jclass rec = Recording();
    jfieldID last = env_->GetStaticFieldID(rec, "lastDevice", "Ljava/lang/Object;");
    // The body runs once per round with an allocator that refuses requests, so the event fails at
    // different points as the rounds go on. Each round must therefore start and end in the same
    // state: no device recorded, no peer on the monitor and a use count of 1.
    const size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        // On this Java thread, whose allocator the binding then takes (the wrapper's handle
        // goes back to it too).
        TesmoJniSetThreadAllocator_(ledger);
        // Called directly and not on a new thread, unlike the other event tests, because the
        // allocator above is set for the current thread only.
        TesmoJniConnectorOnLocalMonitorAdded(connector.connector(), &monitor);
        // A refused allocation must not show up in Java as a pending exception.
        EXPECT_FALSE(env_->ExceptionCheck());
        // Three outcomes are allowed: no device at all, a wrapper whose pointer is 0 because it
        // could not keep a handle, or a complete wrapper. Only the last can be the monitor's peer,
        // hence the two nested conditions.
        jobject device = env_->GetStaticObjectField(rec, last);
        if (device != nullptr) {
            if (Pointer(device) != 0) {
                jobject peer = TesmoJniPeer(env_, &monitor, kTesmoJniLocalMonitor);
                EXPECT_TRUE(env_->IsSameObject(peer, device));
                TesmoJniDelete(env_, peer);
            }
            // Called for the wrapper without a handle too, which must accept it. It comes before
            // the thread's allocator is put back, so that the handle's memory returns to the
            // ledger it came from.
            CallVoid(device, "destroy", "()V");
            env_->DeleteLocalRef(device);
        }
        TesmoJniSetThreadAllocator_(nullptr);
        // The recorder would otherwise keep this round's wrapper, and a next round that delivers
        // no device would find the old one.
        env_->SetStaticObjectField(rec, last, nullptr);
        EXPECT_EQ(ZelSharedPtrGetUseCount(&monitor), 1);
        EXPECT_EQ(TesmoLocalMonitorGetUserData(&monitor), nullptr);
    });
    // The expectations above sit inside the callback and would prove nothing if it were never run.
    EXPECT_GE(rounds, 1u);
    ZelSharedPtrDestruct(&monitor);
    ZelScreenDestruct(&screen);
}

// Views as the platform gives them: the user-interface library's own windows in Java view groups,
// with the application's activity as their context (no drawing surface is ever offered).
class TesmoJniConnectorViews : public TesmoJniConnectorJvm {
protected:
    // Runs the base set-up first, since the rest needs its VM and env_. A fatal failure leaves
    // only the function it happens in, so the macro is what stops this one when the base has
    // failed.
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(TesmoJniConnectorJvm::SetUp());
        ASSERT_TRUE(ZelUiInitialize());
        // Set only after the library has started. GoogleTest calls TearDown even when SetUp fails
        // half way, and the flag keeps it from shutting down a library that never came up.
        up_ = true;
        jclass activity = env_->FindClass("android/app/Activity");
        ASSERT_NE(activity, nullptr);
        ZelAndroidSetApplicationContext(env_, env_->NewObject(activity, env_->GetMethodID(activity, "<init>", "()V")));
        ASSERT_FALSE(env_->ExceptionCheck());
        group_ = env_->FindClass("android/view/ViewGroup");
        ASSERT_NE(group_, nullptr);
    }
    // Undoes SetUp in reverse: the Java window peers first, then the user-interface library, and
    // the VM fixture last, because the steps before it still call into Java.
    void TearDown() override
    {
        // The window peers the renderers made are let go with the class's record of them.
        if (jclass peer = CachedClass("com/tesmo/ZelUi/ZelWindow")) {
            // Runs only when the window class has been cached, so a test that never made a
            // renderer skips it. The class arrives as a global reference, which is deleted once
            // the reset is done.
            env_->CallStaticVoidMethod(peer, env_->GetStaticMethodID(peer, "reset", "()V"));
            EXPECT_FALSE(env_->ExceptionCheck());
            env_->DeleteGlobalRef(peer);
        }
        if (up_) ZelUiUninitialize();
        TesmoJniConnectorJvm::TearDown();
    }
    jobject NewView() { return env_->NewObject(group_, env_->GetMethodID(group_, "<init>", "()V")); }
    // Follows the chain from the Java object through its pointer and the connector's
    // implementation to the endpoint's. The result is borrowed and is looked up anew on each use,
    // so that no pointer is kept across Close.
    TesmoEndpointImpl *EndpointOf(jobject connector)
    {
        return static_cast<TesmoEndpointImpl *>(ZelSharedPtrGet(&Impl(TesmoJniHandle(Pointer(connector)))->endpoint));
    }
    // Whether the composite renderer is in the view, asked with a reference of its own.
    bool CompositeIn(jobject connector, jobject view)
    {
        TesmoEndpointImpl *e = EndpointOf(connector);
        // The renderer is looked at only while the flag says one is assigned; without one the
        // answer is simply false.
        if (!e->compositeRendererAssigned) return false;
        // A fresh local reference is a different value for the same Java object. A lookup that
        // compared the reference values would miss the view here, and only one that compares the
        // objects finds it.
        jobject other = env_->NewLocalRef(view);
        const bool in = TesmoLocalRendererCheckIfViewId(&e->compositeRenderer, &other);
        env_->DeleteLocalRef(other);
        return in;
    }

    bool up_ = false;
    jclass group_ = nullptr;
};

// A view is identified by the Java object, whichever reference names it: the composite renderer
// made in a view is found again through another reference to it, and not through another view.
TEST_F(TesmoJniConnectorViews, AViewIsTheJavaObjectWhicheverReferenceNamesIt)
{
    // Two views of the same class, so only the identity of the object can tell them apart.
    jobject a = NewView(), b = NewView();
    ASSERT_FALSE(env_->ExceptionCheck());
    jobject tiles = Constant("com/tesmo/TesmoClient/Connector/TesmoConnector$TesmoConnectorViewStyle", "TESMO_CONNECTORVIEWSTYLE_Tiles",
                             "Lcom/tesmo/TesmoClient/Connector/TesmoConnector$TesmoConnectorViewStyle;");
    jobject connector = NewConnector();
    const char *kAssign = "(Ljava/lang/Object;Lcom/tesmo/TesmoClient/Connector/TesmoConnector$TesmoConnectorViewStyle;I)Z";
    // A null view is no error: the call answers true and yet no renderer is made, which is why the
    // flag is checked as well as the result.
    EXPECT_TRUE(CallBoolean(connector, "AssignViewToCompositeRenderer", kAssign, nullptr, tiles, 4));
    EXPECT_FALSE(EndpointOf(connector)->compositeRendererAssigned) << "a null view is none";
    // An ASSERT, because everything after it needs a renderer in view a.
    ASSERT_TRUE(CallBoolean(connector, "AssignViewToCompositeRenderer", kAssign, a, tiles, 4));
    EXPECT_TRUE(CompositeIn(connector, a));
    EXPECT_FALSE(CompositeIn(connector, b));
    EXPECT_TRUE(CallBoolean(connector, "ShowViewAt", "(Ljava/lang/Object;IIII)Z", a, 0, 0, 320, 240));
    EXPECT_TRUE(CallBoolean(connector, "ShowViewLabel", "(Ljava/lang/Object;Z)Z", a, JNI_TRUE));
    // Hiding another view leaves the composite renderer; hiding its view through another
    // reference takes it away.
    EXPECT_TRUE(CallBoolean(connector, "HideView", "(Ljava/lang/Object;)Z", b));
    EXPECT_TRUE(CompositeIn(connector, a));
    // Names the same object as a through a second reference, so hiding it must remove the renderer
    // that was assigned through the first.
    jobject again = env_->NewLocalRef(a);
    EXPECT_TRUE(CallBoolean(connector, "HideView", "(Ljava/lang/Object;)Z", again));
    EXPECT_FALSE(EndpointOf(connector)->compositeRendererAssigned);
    CallVoid(connector, "Disable", "()V");
    Close(connector);
    for (jobject o : {again, a, b, tiles}) env_->DeleteLocalRef(o);
}

// Stands in for the real maker of signalling services. The address, the credentials and the name
// are ignored, and the service comes from the data pointer, which must be the
// ScriptedSignalingService registered together with this function.
ZelSignalingService *ScriptedMaker(const ZelUri *, const ZelSignalingCredentials *, const char *, void *data)
{
    auto *service = static_cast<ScriptedSignalingService *>(data);
    return service->Made();
}

// A Java connector on the scripted signalling service and room membership.
class TesmoJniConnectorRoad : public TesmoJniConnectorJvm {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(TesmoJniConnectorJvm::SetUp());
        // The maker is installed before the connector exists, so a login started later gets the
        // scripted service and not a network connection. The room answer is set here for the same
        // reason: it must be in place before the first room is asked for.
        TesmoUserSetXmppServiceMaker_(ScriptedMaker, &service_);
        service_.roomAnswer = membership_.membership();
        java_ = NewConnector();
        ASSERT_NE(java_, nullptr);
        // Borrowed from the Java object, which owns the handle. It is valid until TearDown closes
        // java_ and must not be destructed here.
        connector_ = TesmoJniHandle(Pointer(java_));
        ASSERT_NE(connector_, nullptr);
        // A known location: the guest login goes out at once, without a latency test first.
        TesmoEndpointSetLocation(&Impl(connector_)->endpoint, 1.0, 2.0);
    }
    void TearDown() override
    {
        // SetUp may have failed before java_ was made. The connector is disabled and closed before
        // the waits below, because they can end only once it has let the service and the
        // membership go.
        if (java_ != nullptr) {
            CallVoid(java_, "Disable", "()V");
            Close(java_);
        }
        EXPECT_TRUE(WaitUntil([&] { return service_.Uses() == 0; })) << service_.Uses() << " " << ::testing::PrintToString(service_.Calls())
                                                                     << " " << ::testing::PrintToString(membership_.Calls());
        EXPECT_TRUE(WaitUntil([&] { return membership_.Uses() == 0; })) << membership_.Uses();
        // Taken away only after both scripts are unused, so that nothing can ask for a service
        // while the connector is still letting go. The global maker would otherwise point at
        // service_ after this fixture is gone.
        TesmoUserSetXmppServiceMaker_(nullptr, nullptr);
        TesmoJniConnectorJvm::TearDown();
    }
    // From Java's Connect to Connected: the login, the room made and entered, its media route
    // and its media.
    void UpToConnected()
    {
        // Walks the connection one step at a time: wait until the connector has made its request,
        // fire the scripted answer, drain it, then wait for the next request. An answer fired
        // before its request would find nobody waiting for it. Every wait is an ASSERT, so a
        // failure names the step where the walk stopped.
        jstring host = env_->NewStringUTF("127.0.0.1"), name = env_->NewStringUTF("Guest"), resource = env_->NewStringUTF("demo");
        ASSERT_TRUE(CallBoolean(java_, "Connect",
                                "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;"
                                "Lcom/tesmo/TesmoClient/Connector/TesmoConnector$IConnect;)Z",
                                host, nullptr, name, resource, nullptr));
        service_.FireLoginComplete(0);
        ASSERT_TRUE(service_.Drain());
        // Drain covers the scripted service only. The connector goes on from there on its own
        // threads, so its state is polled and not read once.
        ASSERT_TRUE(WaitUntil([&] { return TesmoConnectorGetState(connector_) == TESMO_CONNECTORSTATE_FindingResource; }));
        // Adds a use to the membership before a room is made with it. TearDown waits for the count
        // to reach 0, so this use has to be given back by whoever takes the membership.
        ZelRoomMembershipRetain(membership_.membership());
        // The connector has logged in but cannot enter a room until it knows a room service.
        // Setting the list and announcing the change is what leads to the Enter request awaited
        // below.
        service_.SetRoomServices({"conference.test"});
        service_.FireServicesChanged();
        ASSERT_TRUE(service_.Drain());
        ASSERT_TRUE(WaitUntil([&] { return membership_.Count("Enter") == 1; }));
        membership_.FireEnterResult(0);
        ASSERT_TRUE(membership_.Drain());
        ASSERT_TRUE(WaitUntil([&] { return membership_.Count("AcquireMediaRoute") == 1; }));
        // Describes the media route the script hands over. It is destructed only after Drain has
        // returned, so it exists for as long as the event is being delivered.
        ZelReflectorInfo reflector;
        ASSERT_NE(ZelReflectorInfoConstruct(&reflector, "reflector.test", "conf-1", ZelAllocatorGetDefault()), nullptr);
        membership_.FireMediaRouteAcquired(&reflector);
        ASSERT_TRUE(membership_.Drain());
        ZelReflectorInfoDestruct(&reflector);
        ASSERT_TRUE(WaitUntil([&] { return membership_.Count("StartMedia") == 1; }));
        membership_.FireMediaConnected();
        ASSERT_TRUE(membership_.Drain());
        // OnSuccess must be the only event so far. It reaches Java although no listener object was
        // passed to Connect.
        ASSERT_TRUE(EventsAre("OnSuccess")) << Events();
        ASSERT_EQ(TesmoConnectorGetState(connector_), TESMO_CONNECTORSTATE_Connected);
        // Leaves an empty log, so a test that starts from here lists only its own events.
        Clear();
    }
    // Tells the room who came and who left; either list may be null, and no changed occupants are
    // reported. Drain returns after the delivery, so the caller may destruct its vectors
    // afterwards.
    void Occupants(const ZelVector_ZelOccupant *joined, const ZelVector_ZelOccupant *left)
    {
        membership_.FireOccupantsChanged(joined, nullptr, left);
        ASSERT_TRUE(membership_.Drain());
    }
    // Delivers one chat message to the room as if the participant had sent it; an empty
    // participant makes it a message of nobody. The two zero enum values are the ones the test
    // below sees in Java as the User sender type and the Chat message type.
    void Receive(const char *participant, const char *body)
    {
        ZelChatMessage m;
        const ZelTime time = 1234;
        ASSERT_NE(ZelChatMessageConstruct(&m, participant, "bob@example.test", false, nullptr, nullptr, ZelChatMessageSenderType(0), body,
                                          ZelChatMessageType(0), &time, ZelAllocatorGetDefault()),
                  nullptr);
        // An out parameter the event requires. Its value is not checked, since the tests look at
        // what arrives in Java.
        ZelBool consumed = false;
        membership_.FireMessageReceived(&m, true, &consumed);
        ASSERT_TRUE(membership_.Drain());
        ZelSharedPtrDestruct(&m);
    }
    // Empties the recorder's log through its own static method, so that the next expectation lists
    // only what happens after this point.
    void Clear()
    {
        env_->CallStaticVoidMethod(Recording(), env_->GetStaticMethodID(Recording(), "Clear", "()V"));
        ASSERT_FALSE(env_->ExceptionCheck());
    }

    // The scripts are members of the fixture, so they are still there when TearDown closes the
    // connector and waits for both use counts to reach 0.
    ScriptedSignalingService service_;
    ScriptedRoomMembership membership_;
    jobject java_ = nullptr;
    TesmoConnector *connector_ = nullptr;
};

// Groups registered from Java before the connection reach the room once it is made; the
// resource group only once connected; each event arrives at the Java peer, and unregistered
// groups fall silent.
TEST_F(TesmoJniConnectorRoad, AJavaConnectorHearsItsRoom)
{
    // Registered before Connect, when there is no room yet, so the connector has to keep the
    // groups and apply them once the room is made. The events further down show that it does.
    for (const char *group : {"RegisterParticipantEventListener", "RegisterMessageEventListener", "RegisterRecoderInCallEventListener",
                              "RegisterWebProxyEventListener"})
        EXPECT_TRUE(CallBoolean(java_, group, "()Z")) << group;
    // Refused now and accepted after the connection is made, so the two calls together show that
    // the answer depends on the state and not on the group.
    EXPECT_FALSE(CallBoolean(java_, "RegisterResourceManagerEventListener", "()Z")) << "not connected";
    // The groups hold this library's trampolines.
    EXPECT_EQ(Impl(connector_)->onRecorderInCall.load(), TesmoJniConnectorRecorderInCall);
    EXPECT_EQ(Impl(connector_)->onWebProxyCredentialsRequest.load(), TesmoJniConnectorOnWebProxyCredentialsRequest);
    EXPECT_EQ(Impl(connector_)->onChatMessageReceived.load(), TesmoJniConnectorOnChatMessageReceived);
    // The log is exactly OnSuccess at the end of this walk, so registering the groups added no
    // event of its own.
    ASSERT_NO_FATAL_FAILURE(UpToConnected());
    // Connected: Java's chat text reaches the room as it was written; a null text is refused.
    EXPECT_TRUE(CallBoolean(java_, "SendChatMessage", "(Ljava/lang/String;)Z", TesmoJniString(env_, "h\xc3\xa9llo")));
    // The count shows that the text reached the membership. It is checked again after the null
    // text, where it must still be 1, so the refusal happens before anything is sent.
    EXPECT_EQ(membership_.Count("SendMessage"), 1);
    EXPECT_FALSE(CallBoolean(java_, "SendChatMessage", "(Ljava/lang/String;)Z", nullptr));
    EXPECT_EQ(membership_.Count("SendMessage"), 1);

    ZelVector_ZelOccupant people;
    ZelVector_ZelOccupantConstruct(&people, ZelAllocatorGetDefault());
    ZelOccupant bob;
    ASSERT_NE(ZelOccupantConstruct(&bob, "bob", ZelAllocatorGetDefault()), nullptr);
    // The vector keeps its own element, so bob can be destructed at once. The vector itself is
    // kept until the end, where it reports the same person as having left.
    ASSERT_TRUE(ZelVector_ZelOccupantPushBack(&people, &bob));
    ZelOccupantDestruct(&bob);
    ASSERT_NO_FATAL_FAILURE(Occupants(&people, nullptr));
    ASSERT_TRUE(EventsAre("OnParticipantJoined bob")) << Events();
    jclass rec = Recording();
    // This local reference is held to the end of the test. It keeps the peer alive, so the later
    // events must deliver this same object, and a new wrapper made for any of them would fail the
    // identity checks.
    jobject joined = StaticField(rec, "lastParticipant", "Lcom/tesmo/TesmoClient/Endpoint/TesmoParticipant;");
    ASSERT_NE(joined, nullptr);

    // The chat: a participant's message, a message of nobody, and an empty body.
    ASSERT_NO_FATAL_FAILURE(Receive("bob", "h\xc3\xa9llo \xf0\x9f\x98\x80"));
    // The body is 13 bytes of UTF-8 with a two-byte letter and a four-byte emoji. JNI's own
    // modified UTF-8 writes such an emoji as two three-byte surrogates, so the text comes back
    // unchanged only if the binding converts it properly in both directions.
    ASSERT_TRUE(EventsAre("OnParticipantJoined bob|OnChatMessageReceived bob [h\xc3\xa9llo \xf0\x9f\x98\x80] "
                          "TESMO_CHATMESSAGESENDERTYPE_User TESMO_CHATMESSAGETYPE_Chat"))
        << Events();
    // Read after the chat event, so the field now holds the sender that event delivered.
    jobject sender = StaticField(rec, "lastParticipant", "Lcom/tesmo/TesmoClient/Endpoint/TesmoParticipant;");
    EXPECT_TRUE(env_->IsSameObject(sender, joined)) << "the participant's peer";
    ASSERT_NO_FATAL_FAILURE(Receive("", "system"));
    ASSERT_NO_FATAL_FAILURE(Receive("bob", ""));
    // Waits for the later of the two messages, the one with the empty body, by its empty brackets.
    // Messages arrive in the order they were sent, so the system message must already be in the
    // log when the next line looks for it.
    ASSERT_TRUE(WaitUntil([&] { return Events().find("[] TESMO") != std::string::npos; })) << Events();
    EXPECT_NE(Events().find("|OnChatMessageReceived null [system] "), std::string::npos) << Events();

    // The room's own participants as the dynamic event gives them: the same peers.
    Clear();
    // Filled with the room's own participants and not with ones made for the test, so the events
    // below concern the participant whose Java peer already exists.
    ZelVector_TesmoParticipant present;
    ZelVector_TesmoParticipantConstruct(&present, ZelAllocatorGetDefault());
    ASSERT_TRUE(TesmoRoomGetParticipants(&Impl(connector_)->room, &present));
    // Takes the callbacks from the connector's own slots, so calling them also shows what the
    // registration stored. Comparing them with the trampolines first makes sure that neither is
    // null.
    TesmoConnectorOnDynamicParticipantChanged dynamic = Impl(connector_)->onDynamicChanged.load();
    TesmoConnectorOnLoudestParticipantChanged loudest = Impl(connector_)->onLoudestChanged.load();
    ASSERT_EQ(dynamic, TesmoJniConnectorOnDynamicParticipantChanged);
    ASSERT_EQ(loudest, TesmoJniConnectorOnLoudestParticipantChanged);
    // Fired from a thread of the test, outside the room. The cameras are passed as null, which
    // gives the 0 in the expected text, and begin points at the first participant, bob, the only
    // one in the list.
    std::thread([&] {
        dynamic(connector_, &present, nullptr);
        loudest(connector_, present.begin, false);
    }).join();
    // Destructed only after the join, because the thread reads both the vector and its first
    // element.
    ZelVector_TesmoParticipantDestruct(&present);
    EXPECT_EQ(Events(), "OnDynamicParticipantChanged [bob] 0|OnLoudestParticipantChanged bob false");
    // The same object once more, now by way of the list and the loudest event. A participant has
    // one Java peer whichever event mentions it.
    jobject listed = StaticField(rec, "lastParticipant", "Lcom/tesmo/TesmoClient/Endpoint/TesmoParticipant;");
    EXPECT_TRUE(env_->IsSameObject(listed, joined));

    // Resources once connected.
    Clear();
    // The same call that was refused before the connection now succeeds.
    ASSERT_TRUE(CallBoolean(java_, "RegisterResourceManagerEventListener", "()Z"));
    // Raises the event on the room's implementation with the value 3, which must arrive in Java
    // unchanged. The value 2 is sent after unregistering, so the two could not be confused in the
    // log.
    TesmoRoomNotifyMaxRemoteSources_(TesmoRoomGetImpl_(&Impl(connector_)->room), 3);
    ASSERT_TRUE(EventsAre("OnMaxRemoteSourcesChanged 3")) << Events();

    // Unregistered: the room's events reach nobody.
    Clear();
    for (const char *group : {"UnregisterParticipantEventListener", "UnregisterMessageEventListener",
                              "UnregisterRecoderInCallEventListener", "UnregisterResourceManagerEventListener",
                              "UnregisterWebProxyEventListener"})
        EXPECT_TRUE(CallBoolean(java_, group, "()Z")) << group;
    // Unregistering empties the slots themselves, so no trampoline is left for a later event to
    // call.
    EXPECT_EQ(Impl(connector_)->onRecorderInCall.load(), nullptr);
    EXPECT_EQ(Impl(connector_)->onWebProxyCredentialsRequest.load(), nullptr);
    // One event for each of three groups that were heard earlier: resources, messages and
    // participants. With the groups unregistered, none of them may add to the log.
    TesmoRoomNotifyMaxRemoteSources_(TesmoRoomGetImpl_(&Impl(connector_)->room), 2);
    ASSERT_NO_FATAL_FAILURE(Receive("bob", "again"));
    ASSERT_NO_FATAL_FAILURE(Occupants(nullptr, &people));
    ZelVector_ZelOccupantDestruct(&people);
    // Silence cannot be waited for, so the log is read once. Receive and Occupants have each
    // drained the membership by then, so their events have already been delivered.
    EXPECT_EQ(Events(), "");

    // The participant's one Java object gives its handle back now, not whenever it is collected.
    CallVoid(joined, "destroy", "()V");
    Clear();
}

// Java's Disconnect walks the connection back (media off, the room left, the logout) and is
// told once the connector is ready again; the connector then lets its user and the signalling
// service go with its last handle (the fixture's end waits for the service's last use).
TEST_F(TesmoJniConnectorRoad, AJavaDisconnectWalksTheConnectionBackAndLetsTheServiceGo)
{
    ASSERT_NO_FATAL_FAILURE(UpToConnected());
    CallVoid(java_, "Disconnect", "()V");
    // Disconnect only starts the walk back. Each request must appear before its answer is fired,
    // so the order of media off, room left and logout is checked by the waits themselves.
    ASSERT_TRUE(WaitUntil([&] { return membership_.Count("DisableMedia") == 1; })) << ::testing::PrintToString(membership_.Calls());
    membership_.FireMediaDisabled(0);
    ASSERT_TRUE(membership_.Drain());
    ASSERT_TRUE(WaitUntil([&] { return membership_.Count("Leave") == 1; })) << ::testing::PrintToString(membership_.Calls());
    membership_.FireLeft(0);
    ASSERT_TRUE(membership_.Drain());
    // The calls are recorded by name, so the test searches the list for Logout. The lambda reads
    // the list anew each time it is asked, since the connector's threads may add to it meanwhile.
    const auto loggedOut = [&] {
        for (const std::string &c : service_.Calls())
            if (c == "Logout") return true;
        return false;
    };
    ASSERT_TRUE(WaitUntil(loggedOut)) << ::testing::PrintToString(service_.Calls());
    service_.FireLogoutComplete(0);
    ASSERT_TRUE(service_.Drain());
    // The only event since the log was cleared on connecting. It therefore also shows that Java
    // was told once, and that none of the steps on the way back was reported separately.
    ASSERT_TRUE(EventsAre("OnDisconnected TESMO_CONNECTORDISCONNECTREASON_Disconnected")) << Events();
    // The connector ends in Ready and not in Idle, the state a closed connector reports.
    EXPECT_EQ(TesmoConnectorGetState(connector_), TESMO_CONNECTORSTATE_Ready);
}

} // namespace
} // namespace tesmo_jni_connector_jvm_test
