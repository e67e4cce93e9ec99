// The endpoint's device, network-interface and log groups registered from Java, in a real Java VM
// under -Xcheck:jni: through a connector (its device, remote-source, interface and log groups) and
// through a Java endpoint (its interface listener). A registration tells what is already known
// before it returns, the events that follow reach their Java methods, and once unregistered
// nothing does.
#include <gtest/gtest.h>
#include <jni.h>

#include <deque>
#include <string>
#include <thread>

#include "Os/ZelLog.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "TesmoClient/Internal/TesmoConnectorInternal.h"
#include "TesmoClient/Internal/TesmoEndpointDeviceEvents.h"
#include "TesmoClient/Internal/TesmoEndpointInternal.h"
#include "TesmoClient/Internal/TesmoEndpointNetworkInterfaces.h"
#include "TesmoClient/Internal/TesmoLocalMonitorInternal.h"
#include "TesmoClient/Jni/Device/TesmoJniDevices.h"
#include "TesmoClient/Jni/Endpoint/TesmoJniNetworkInterfaceListener.h"
#include "TesmoClient/Jni/TesmoJniConnectorListener.h"
#include "TesmoClient/Jni/TesmoJniKinds.h"
#include "TesmoClient/TesmoConnectorDevices.h"
#include "TesmoClient/TesmoEndpointDevices.h"
#include "Transport/ZelNetworkInterfaceManager.h"
#include "Transport/ZelSocketAddress.h"
#include "Ui/ZelScreen.h"
#include "common/ZelWaitUntil.h"
#include "jvm/TesmoJniEndpointJvm.h"
#include "jvm/TesmoJniJvm.h"

namespace tesmo_jni_event_groups_jvm_test {
namespace {

using namespace zeltest;

TesmoConnectorImpl *Impl(const TesmoConnector *c) { return static_cast<TesmoConnectorImpl *>(ZelSharedPtrGet(c)); }
TesmoEndpointImpl *EndpointImpl(const TesmoEndpoint *e) { return static_cast<TesmoEndpointImpl *>(ZelSharedPtrGet(e)); }

// The endpoint's interface list as the interface manager would report it: one wired "eth0", up
// with the address, down with "", or no interface at all for null.
void Report(TesmoEndpoint *endpoint, const char *address)
{
    ZelVector_ZelNetworkInterface list;
    ZelVector_ZelNetworkInterfaceConstruct(&list, ZelAllocatorGetDefault());
    if (address != nullptr) {
        ZelString name;
        ZelStringConstructCStr(&name, "eth0", ZelAllocatorGetDefault());
        ZelSocketAddress a;
        ZelSocketAddressConstructFromString(&a, address[0] != '\0' ? address : "0.0.0.0:0");
        ZelNetworkInterface record;
        ZelNetworkInterfaceConstruct(&record, &name, address[0] != '\0', ZEL_NETWORKINTERFACETYPE_WiredEthernet, &a, nullptr, 0);
        ZelVector_ZelNetworkInterfacePushBack(&list, &record);
        ZelNetworkInterfaceDestruct(&record);
        ZelStringDestruct(&name);
    }
    TesmoEndpointNetworkInterfacesChanged_(EndpointImpl(endpoint), &list);
    ZelVector_ZelNetworkInterfaceDestruct(&list);
}

// Only the test's reports change the endpoint's interfaces: the machine's own are forgotten.
void OwnInterfacesOnly(TesmoEndpoint *endpoint)
{
    ZelNetworkInterfaceManagerStop(&EndpointImpl(endpoint)->networkInterfaceManager);
    Report(endpoint, nullptr);
}

// The recording connector's own native: a warning logged from inside its Java OnLog.
void JNICALL LogWarning(JNIEnv *env, jclass, jstring text)
{
    TesmoJniText t(env, text);
    ZEL_LOG_WARNING(tesmoClientLogCategory, "jvmtest", "%s", t.c_str());
}

class ConnectorGroupsJvm : public TesmoJniJvm {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(TesmoJniJvm::SetUp());
        static bool registered = false;
        if (!registered) {
            JNINativeMethod natives[] = {{const_cast<char *>("LogWarning"), const_cast<char *>("(Ljava/lang/String;)V"),
                                          reinterpret_cast<void *>(LogWarning)}};
            jclass cls = Recording();
            ASSERT_EQ(env_->RegisterNatives(cls, natives, 1), JNI_OK);
            env_->DeleteLocalRef(cls);
            registered = true;
        }
    }
    bool CallBoolean(jobject o, const char *name, const char *signature, ...)
    {
        jclass cls = env_->GetObjectClass(o);
        jmethodID method = env_->GetMethodID(cls, name, signature);
        EXPECT_NE(method, nullptr) << name;
        env_->DeleteLocalRef(cls);
        if (method == nullptr) return false;
        va_list args;
        va_start(args, signature);
        const jboolean result = env_->CallBooleanMethodV(o, method, args);
        va_end(args);
        EXPECT_FALSE(env_->ExceptionCheck()) << name;
        return result == JNI_TRUE;
    }
    void Clear()
    {
        env_->CallStaticVoidMethod(Recording(), env_->GetStaticMethodID(Recording(), "Clear", "()V"));
        ASSERT_FALSE(env_->ExceptionCheck());
    }
    // The events but the state updates, which a device sends from its own thread at any time
    // (a speaker's start comes even after its detection stopped).
    std::string EventsButStates()
    {
        const std::string all = Events();
        std::string out;
        for (size_t begin = 0; begin <= all.size();) {
            size_t end = all.find('|', begin);
            if (end == std::string::npos) end = all.size();
            const std::string event = all.substr(begin, end - begin);
            if (!event.empty() && event.find("StateUpdated") == std::string::npos) out += (out.empty() ? "" : "|") + event;
            begin = end + 1;
        }
        return out;
    }
};

// Each local group registered from Java takes the endpoint's events of its kind, raised on a
// native thread, to its own Java method; unregistered, the same event reaches nobody.
TEST_F(ConnectorGroupsJvm, EachLocalGroupFromJavaHearsItsKindUntilUnregistered)
{
    ConnectorPeer connector(env_);
    TesmoEndpointImpl *e = EndpointImpl(&Impl(connector.connector())->endpoint);
    // The registration starts the kind's detection, whose devices report from their own threads;
    // it is stopped again so that no device comes or goes during the check.
    const struct {
        TesmoEndpointLocalKind_ kind;
        const char *name;
        void (*stop)(TesmoEndpoint *);
    } kinds[] = {{TESMO_ENDPOINT_LOCAL_Camera, "LocalCamera", TesmoEndpointStopLocalCameraDetection},
                 {TESMO_ENDPOINT_LOCAL_Microphone, "LocalMicrophone", TesmoEndpointStopLocalMicrophoneDetection},
                 {TESMO_ENDPOINT_LOCAL_Speaker, "LocalSpeaker", TesmoEndpointStopLocalSpeakerDetection},
                 {TESMO_ENDPOINT_LOCAL_Monitor, "LocalMonitor", TesmoEndpointStopLocalMonitorDetection},
                 {TESMO_ENDPOINT_LOCAL_WindowShare, "LocalWindowShare", TesmoEndpointStopLocalWindowShareDetection}};
    const auto selectNothing = [&](TesmoEndpointLocalKind_ kind) {
        std::thread([&] {
            e->localDeviceListeners[kind].Raise(&e->self, [](const TesmoEndpointLocalDeviceSlots &s, ZelSharedPtr *self) {
                if (s.onSelected != nullptr) s.onSelected(self, nullptr);
            });
        }).join();
    };
    for (const auto &k : kinds) {
        SCOPED_TRACE(k.name);
        const std::string name = k.name;
        Clear();
        ASSERT_TRUE(CallBoolean(connector.peer(), ("Register" + name + "EventListener").c_str(), "()Z"));
        k.stop(&Impl(connector.connector())->endpoint);
        Clear(); // what the registration replayed and the detection told
        selectNothing(k.kind);
        EXPECT_EQ(EventsButStates(), "On" + name + "Selected null");
        ASSERT_TRUE(CallBoolean(connector.peer(), ("Unregister" + name + "EventListener").c_str(), "()Z"));
        Clear();
        selectNothing(k.kind);
        EXPECT_EQ(EventsButStates(), "");
    }
}

// The remote groups hold this library's trampolines once registered from Java, and an event
// through them reaches the group's own method with its participant; unregistered, the slots
// are empty.
TEST_F(ConnectorGroupsJvm, EachRemoteGroupFromJavaHoldsItsTrampolinesUntilUnregistered)
{
    ConnectorPeer connector(env_);
    TesmoConnector *c = connector.connector();
    const struct {
        int index;
        const char *name;
        TesmoConnectorOnRemoteDeviceEvent added, removed;
        TesmoConnectorOnRemoteDeviceStateUpdated updated;
    } kinds[] = {
        {0, "RemoteCamera", TesmoJniConnectorOnRemoteCameraAdded, TesmoJniConnectorOnRemoteCameraRemoved,
         TesmoJniConnectorOnRemoteCameraStateUpdated},
        {1, "RemoteMicrophone", TesmoJniConnectorOnRemoteMicrophoneAdded, TesmoJniConnectorOnRemoteMicrophoneRemoved,
         TesmoJniConnectorOnRemoteMicrophoneStateUpdated},
        {2, "RemoteWindowShare", TesmoJniConnectorOnRemoteWindowShareAdded, TesmoJniConnectorOnRemoteWindowShareRemoved,
         TesmoJniConnectorOnRemoteWindowShareStateUpdated},
    };
    for (const auto &k : kinds) {
        SCOPED_TRACE(k.name);
        const std::string name = k.name;
        TesmoConnectorRemoteDeviceSlots_ &slots = Impl(c)->remoteDeviceSlots[k.index];
        ASSERT_TRUE(CallBoolean(connector.peer(), ("Register" + name + "EventListener").c_str(), "()Z"));
        EXPECT_EQ(slots.onAdded.load(), k.added);
        EXPECT_EQ(slots.onRemoved.load(), k.removed);
        ASSERT_EQ(slots.onStateUpdated.load(), k.updated);
        Clear();
        std::thread([&] { slots.onStateUpdated.load()(c, nullptr, nullptr, TESMO_DEVICESTATE_Paused); }).join();
        EXPECT_EQ(Events(), "On" + name + "StateUpdated null null TESMO_DEVICESTATE_Paused");
        ASSERT_TRUE(CallBoolean(connector.peer(), ("Unregister" + name + "EventListener").c_str(), "()Z"));
        EXPECT_EQ(slots.onAdded.load(), nullptr);
        EXPECT_EQ(slots.onRemoved.load(), nullptr);
        EXPECT_EQ(slots.onStateUpdated.load(), nullptr);
    }
}

// The monitors the endpoint knows arrive during the Java registration (the selected one right
// after its Added), as the monitor's own Java peer; what follows reaches Java; unregistered,
// nothing.
TEST_F(ConnectorGroupsJvm, TheMonitorGroupReplaysBeforeItsRegistrationReturns)
{
    ConnectorPeer connector(env_);
    TesmoConnector *c = connector.connector();
    TesmoEndpoint *endpoint = &Impl(c)->endpoint;
    std::deque<ZelScreen> screens;
    std::deque<TesmoLocalMonitor> monitors;
    const auto monitor = [&](const char *name) {
        ZelScreen &screen = screens.emplace_back();
        EXPECT_NE(ZelScreenConstruct(&screen, ZelAllocatorGetDefault()), nullptr);
        ZelStringAssignCStr(&screen.name, name);
        screen.position = ZelScreenRect{0, 0, 1280, 720};
        TesmoLocalMonitor &m = monitors.emplace_back();
        EXPECT_NE(TesmoLocalMonitorConstruct(&m, endpoint, &screen, ZelAllocatorGetDefault()), nullptr);
        return &m;
    };
    TesmoLocalMonitor *a = monitor("Screen A");
    ASSERT_TRUE(TesmoEndpointDeviceManagerLocalMonitorEvent(endpoint, a, TESMO_DEVICESTATE_Added));
    ASSERT_TRUE(TesmoConnectorSelectLocalMonitor(c, a));
    Clear();
    ASSERT_TRUE(CallBoolean(connector.peer(), "RegisterLocalMonitorEventListener", "()Z"));
    EXPECT_EQ(Events(), "OnLocalMonitorAdded device|OnLocalMonitorSelected device");
    jobject told = StaticField(Recording(), "lastDevice", "Ljava/lang/Object;");
    jobject peer = TesmoJniPeer(env_, a, kTesmoJniLocalMonitor);
    EXPECT_TRUE(env_->IsSameObject(told, peer)) << "the monitor's own peer";
    ASSERT_TRUE(TesmoEndpointDeviceManagerLocalMonitorEvent(endpoint, a, TESMO_DEVICESTATE_Removed));
    EXPECT_EQ(Events(), "OnLocalMonitorAdded device|OnLocalMonitorSelected device|OnLocalMonitorRemoved device|OnLocalMonitorSelected null");
    ASSERT_TRUE(CallBoolean(connector.peer(), "UnregisterLocalMonitorEventListener", "()Z"));
    Clear();
    ASSERT_TRUE(TesmoEndpointDeviceManagerLocalMonitorEvent(endpoint, monitor("Screen B"), TESMO_DEVICESTATE_Added));
    EXPECT_EQ(Events(), "");
    // The peer gives its handle back now, not whenever it is collected.
    if (peer != nullptr) {
        jclass cls = env_->GetObjectClass(peer);
        env_->CallVoidMethod(peer, env_->GetMethodID(cls, "destroy", "()V"));
        EXPECT_FALSE(env_->ExceptionCheck());
        env_->DeleteLocalRef(cls);
    }
    TesmoJniDelete(env_, peer);
    TesmoJniDelete(env_, told);
    Clear();
    for (TesmoLocalMonitor &m : monitors) ZelSharedPtrDestruct(&m);
    for (ZelScreen &s : screens) ZelScreenDestruct(&s);
}

// The connector's interface group from Java: the known interface during the registration, then
// its state, the connector's own choice of the default and its going; unregistered, nothing.
TEST_F(ConnectorGroupsJvm, TheNetworkGroupFollowsTheEndpointsInterfaces)
{
    ConnectorPeer connector(env_);
    TesmoEndpoint *endpoint = &Impl(connector.connector())->endpoint;
    OwnInterfacesOnly(endpoint);
    Report(endpoint, "192.0.2.2:0");
    Clear();
    ASSERT_TRUE(CallBoolean(connector.peer(), "RegisterNetworkInterfaceEventListener", "()Z"));
    EXPECT_EQ(Events(), "OnNetworkInterfaceAdded eth0");
    Report(endpoint, "");
    ASSERT_TRUE(CallBoolean(connector.peer(), "SelectDefaultNetworkInterfaceForSignaling", "()Z"));
    Report(endpoint, nullptr);
    EXPECT_EQ(Events(), "OnNetworkInterfaceAdded eth0|OnNetworkInterfaceStateUpdated eth0 TESMO_NETWORKINTERFACESTATE_Down|"
                        "OnNetworkInterfaceSelected any TESMO_NETWORKINTERFACETRANSPORTTYPE_Signaling|OnNetworkInterfaceRemoved eth0");
    ASSERT_TRUE(CallBoolean(connector.peer(), "UnregisterNetworkInterfaceEventListener", "()Z"));
    Clear();
    Report(endpoint, "192.0.2.2:0");
    EXPECT_EQ(Events(), "");
    Clear();
}

// The connector's log group from Java: a filter the endpoint refuses registers nothing; with the
// filters kept (null), a warning reaches OnLog, also from a native thread (attached for the
// record only); unregistered, nothing.
TEST_F(ConnectorGroupsJvm, TheLogGroupDeliversTheEndpointsRecords)
{
    ConnectorPeer connector(env_);
    const char *signature = "(Ljava/lang/String;)Z";
    jclass rec = Recording();
    jstring marker = env_->NewStringUTF("jwire8-marker");
    env_->SetStaticObjectField(rec, env_->GetStaticFieldID(rec, "logMarker", "Ljava/lang/String;"), marker);
    jstring refused = env_->NewStringUTF("no such filter!");
    EXPECT_FALSE(CallBoolean(connector.peer(), "RegisterLogEventListener", signature, refused));
    ZEL_LOG_WARNING(tesmoClientLogCategory, "jvmtest", "jwire8-marker refused");
    EXPECT_EQ(Events(), "") << "a refused filter leaves no listener";

    ASSERT_TRUE(CallBoolean(connector.peer(), "RegisterLogEventListener", signature, nullptr));
    ZEL_LOG_WARNING(tesmoClientLogCategory, "jvmtest", "jwire8-marker on Java");
    ASSERT_TRUE(WaitUntil([&] { return Events() == "OnLog TESMO_LOGLEVEL_WARNING"; })) << Events();
    bool detachedBefore = false, detachedAfter = false;
    std::thread([&] {
        detachedBefore = Detached(vm_);
        ZEL_LOG_ERROR(tesmoClientLogCategory, "jvmtest", "jwire8-marker on a native thread");
        detachedAfter = Detached(vm_);
    }).join();
    EXPECT_TRUE(detachedBefore && detachedAfter) << "attached for the record only";
    ASSERT_TRUE(WaitUntil([&] { return Events() == "OnLog TESMO_LOGLEVEL_WARNING|OnLog TESMO_LOGLEVEL_ERROR"; })) << Events();
    // A record logged inside OnLog is not delivered to it (without the guard: endless re-entry).
    env_->SetStaticBooleanField(rec, env_->GetStaticFieldID(rec, "logAgainInOnLog", "Z"), JNI_TRUE);
    ZEL_LOG_WARNING(tesmoClientLogCategory, "jvmtest", "jwire8-marker guarded");
    env_->SetStaticBooleanField(rec, env_->GetStaticFieldID(rec, "logAgainInOnLog", "Z"), JNI_FALSE);
    ASSERT_TRUE(WaitUntil([&] { return Events().size() > std::string("OnLog TESMO_LOGLEVEL_WARNING|OnLog TESMO_LOGLEVEL_ERROR").size(); }));
    EXPECT_EQ(Events(), "OnLog TESMO_LOGLEVEL_WARNING|OnLog TESMO_LOGLEVEL_ERROR|OnLog TESMO_LOGLEVEL_WARNING");

    ASSERT_TRUE(CallBoolean(connector.peer(), "UnregisterLogEventListener", "()Z"));
    ZEL_LOG_WARNING(tesmoClientLogCategory, "jvmtest", "jwire8-marker after");
    EXPECT_EQ(Events(), "OnLog TESMO_LOGLEVEL_WARNING|OnLog TESMO_LOGLEVEL_ERROR|OnLog TESMO_LOGLEVEL_WARNING");
    Clear();
    env_->DeleteLocalRef(refused);
    env_->DeleteLocalRef(marker);
    env_->DeleteLocalRef(rec);
}

// The remote assignments pass the view and the source as the connector's own operations take
// them: a null source is refused by both.
TEST_F(ConnectorGroupsJvm, TheRemoteAssignmentsAnswerAsTheConnectorDoes)
{
    ConnectorPeer connector(env_);
    TesmoConnector *c = connector.connector();
    jclass groupClass = env_->FindClass("android/view/ViewGroup");
    jobject view = env_->NewObject(groupClass, env_->GetMethodID(groupClass, "<init>", "()V"));
    ASSERT_FALSE(env_->ExceptionCheck());
    jobject viewVariable = view;
    EXPECT_EQ(CallBoolean(connector.peer(), "AssignViewToRemoteCamera", "(Ljava/lang/Object;Lcom/tesmo/TesmoClient/Device/TesmoRemoteCamera;ZZ)Z",
                          view, nullptr, JNI_TRUE, JNI_FALSE),
              TesmoConnectorAssignViewToRemoteCamera(c, &viewVariable, nullptr, true, false) != 0);
    EXPECT_EQ(CallBoolean(connector.peer(), "AssignViewToRemoteWindowShare",
                          "(Ljava/lang/Object;Lcom/tesmo/TesmoClient/Device/TesmoRemoteWindowShare;ZZ)Z", view, nullptr, JNI_FALSE, JNI_TRUE),
              TesmoConnectorAssignViewToRemoteWindowShare(c, &viewVariable, nullptr, false, true) != 0);
    env_->DeleteLocalRef(view);
    env_->DeleteLocalRef(groupClass);
}

class EndpointNetworkJvm : public TesmoJniEndpointJvm {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(TesmoJniEndpointJvm::SetUp());
        recorderClass_ = env_->FindClass("tesmo/jvmtest/RecordingNetworkInterfaces");
        ASSERT_NE(recorderClass_, nullptr);
        recorder_ = env_->NewObject(recorderClass_, env_->GetMethodID(recorderClass_, "<init>", "()V"));
        ASSERT_NE(recorder_, nullptr);
    }
    void TearDown() override
    {
        TesmoJniDelete(env_, recorder_);
        TesmoJniDelete(env_, recorderClass_);
        TesmoJniEndpointJvm::TearDown();
    }
    std::string Heard()
    {
        auto s = static_cast<jstring>(env_->CallObjectMethod(recorder_, env_->GetMethodID(recorderClass_, "Events", "()Ljava/lang/String;")));
        EXPECT_FALSE(env_->ExceptionCheck());
        std::string out = Utf8(env_, s);
        TesmoJniDelete(env_, s);
        return out;
    }
    jobject Last()
    {
        return env_->GetObjectField(recorder_, env_->GetFieldID(recorderClass_, "last", "Lcom/tesmo/TesmoClient/TesmoNetworkInterface;"));
    }
    bool Call(jobject endpoint, const char *name, const char *signature, jobject argument = nullptr)
    {
        jmethodID method = env_->GetMethodID(TesmoJniGetClassTesmoEndpoint(), name, signature);
        EXPECT_NE(method, nullptr) << name;
        if (method == nullptr) return false;
        const jboolean result = argument != nullptr ? env_->CallBooleanMethod(endpoint, method, argument) : env_->CallBooleanMethod(endpoint, method);
        EXPECT_FALSE(env_->ExceptionCheck()) << name;
        return result == JNI_TRUE;
    }

    jclass recorderClass_ = nullptr;
    jobject recorder_ = nullptr;
};

constexpr char kRegisterNetwork[] = "(Lcom/tesmo/TesmoClient/Endpoint/TesmoEndpoint$INetworkInterfaceEventListener;)Z";

// A Java endpoint's interface listener: the known interface before the registration returns, the
// same Java object for its later state, the default chosen for signalling, its going; unregistered,
// nothing.
TEST_F(EndpointNetworkJvm, TheListenerFollowsTheEndpointsInterfaces)
{
    jobject java = NewEndpoint();
    TesmoEndpoint *endpoint = TesmoJniHandle(Pointer(java));
    ASSERT_NE(endpoint, nullptr);
    OwnInterfacesOnly(endpoint);
    Report(endpoint, "192.0.2.3:0");
    ASSERT_TRUE(Call(java, "RegisterNetworkInterfaceEventListener", kRegisterNetwork, recorder_));
    EXPECT_EQ(Heard(), "OnNetworkInterfaceAdded eth0");
    jobject added = Last();
    ASSERT_NE(added, nullptr);
    std::thread([&] { Report(endpoint, ""); }).join();
    jobject updated = Last();
    EXPECT_TRUE(env_->IsSameObject(added, updated)) << "the interface's one Java object";
    EXPECT_TRUE(Call(java, "SelectDefaultNetworkInterfaceForSignaling", "()Z"));
    Report(endpoint, nullptr);
    EXPECT_EQ(Heard(), "OnNetworkInterfaceAdded eth0|OnNetworkInterfaceStateUpdated eth0 TESMO_NETWORKINTERFACESTATE_Down|"
                       "OnNetworkInterfaceSelected any TESMO_NETWORKINTERFACETRANSPORTTYPE_Signaling|OnNetworkInterfaceRemoved eth0");
    ASSERT_TRUE(Call(java, "UnregisterNetworkInterfaceEventListener", "()Z"));
    env_->CallVoidMethod(recorder_, env_->GetMethodID(recorderClass_, "Clear", "()V"));
    ASSERT_FALSE(env_->ExceptionCheck());
    Report(endpoint, "192.0.2.3:0");
    EXPECT_EQ(Heard(), "");
    TesmoJniDelete(env_, updated);
    TesmoJniDelete(env_, added);
    Destroy(java);
    TesmoJniDelete(env_, java);
}

// The interface events of an endpoint without a Java object call nothing and leave the native
// thread detached.
TEST_F(EndpointNetworkJvm, EventsOfAnEndpointWithoutAJavaObjectCallNothing)
{
    TesmoEndpoint endpoint;
    ASSERT_NE(TesmoEndpointConstruct(&endpoint, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
    ASSERT_EQ(TesmoEndpointGetUserData(&endpoint), nullptr);
    TesmoNetworkInterface i;
    ASSERT_NE(TesmoNetworkInterfaceConstruct(&i, "eth0", TESMO_NETWORKINTERFACETYPE_Wired, "192.0.2.7", TESMO_NETWORKINTERFACESTATE_Up,
                                             TESMO_NETWORKINTERFACEFAMILY_IPV4, nullptr),
              nullptr);
    bool detached = false;
    std::thread([&] {
        TesmoEndpointJniOnNetworkInterfaceAdded_(&endpoint, &i);
        TesmoEndpointJniOnNetworkInterfaceRemoved_(&endpoint, &i);
        TesmoEndpointJniOnNetworkInterfaceSelected_(&endpoint, &i, TESMO_NETWORKINTERFACETRANSPORTTYPE_Media);
        TesmoEndpointJniOnNetworkInterfaceStateUpdated_(&endpoint, &i, TESMO_NETWORKINTERFACESTATE_Down);
        detached = Detached(vm_);
    }).join();
    EXPECT_TRUE(detached);
    EXPECT_EQ(Heard(), "");
    EXPECT_EQ(TesmoNetworkInterfaceGetUserData(&i), nullptr) << "no wrapper was made";
    ZelSharedPtrDestruct(&i);
    TesmoEndpointDisable(&endpoint);
    ZelSharedPtrDestruct(&endpoint);
}

} // namespace
} // namespace tesmo_jni_event_groups_jvm_test
