// The trampolines of the connector's device groups: the five kinds of local device (added,
// removed, selected, state updated) and the three kinds of remote source (added, removed, state
// updated, each with its participant), each calling one method of the connector's Java peer;
// and the natives that register and unregister these groups with the connector.
#include <string>

#include "com_tesmo_TesmoClient_Connector_TesmoConnector.h"

#include "TesmoClient/Jni/Device/TesmoJniDevices.h"
#include "TesmoClient/Jni/TesmoJniConnectorListener.h"
#include "TesmoClient/Jni/TesmoJniKinds.h"

namespace {

constexpr char kParticipant[] = "Lcom/tesmo/TesmoClient/Endpoint/TesmoParticipant;";
constexpr char kDeviceState[] = "Lcom/tesmo/TesmoClient/Device/TesmoDevice$TesmoDeviceState;";

// One device group's Java side: its class's type signature and its methods' name stem.
struct DeviceGroup {
    const TesmoJniKind &kind;
    const char *type; // "Lcom/tesmo/TesmoClient/Device/TesmoLocalCamera;"
    const char *stem; // "OnLocalCamera"
};

void Raise(TesmoConnector *connector, const DeviceGroup &group, const char *event, const ZelSharedPtr *device, const ZelSharedPtr *participant,
           bool withParticipant, const int *state)
{
    TesmoJniEvent jni(connector, kTesmoJniConnector);
    JNIEnv *env = jni.env();
    if (env == nullptr) return;
    std::string method = std::string(group.stem) + event;
    std::string signature = std::string("(") + group.type + (withParticipant ? kParticipant : "") + (state != nullptr ? kDeviceState : "") + ")V";
    jobject object = TesmoJniObjectOut(env, device, group.kind);
    jobject who = withParticipant ? TesmoJniObjectOut(env, participant, kTesmoJniParticipant) : nullptr;
    jobject constant = state != nullptr ? TesmoJniDeviceStateOut(env, *state) : nullptr;
    if (withParticipant && state != nullptr)
        jni.Call(method.c_str(), signature.c_str(), object, who, constant);
    else if (withParticipant)
        jni.Call(method.c_str(), signature.c_str(), object, who);
    else if (state != nullptr)
        jni.Call(method.c_str(), signature.c_str(), object, constant);
    else
        jni.Call(method.c_str(), signature.c_str(), object);
    TesmoJniDelete(env, constant);
    TesmoJniDelete(env, who);
    TesmoJniDelete(env, object);
}

const DeviceGroup kLocalCamera{kTesmoJniLocalCamera, "Lcom/tesmo/TesmoClient/Device/TesmoLocalCamera;", "OnLocalCamera"};
const DeviceGroup kLocalMicrophone{kTesmoJniLocalMicrophone, "Lcom/tesmo/TesmoClient/Device/TesmoLocalMicrophone;", "OnLocalMicrophone"};
const DeviceGroup kLocalMonitor{kTesmoJniLocalMonitor, "Lcom/tesmo/TesmoClient/Device/TesmoLocalMonitor;", "OnLocalMonitor"};
const DeviceGroup kLocalSpeaker{kTesmoJniLocalSpeaker, "Lcom/tesmo/TesmoClient/Device/TesmoLocalSpeaker;", "OnLocalSpeaker"};
const DeviceGroup kLocalWindowShare{kTesmoJniLocalWindowShare, "Lcom/tesmo/TesmoClient/Device/TesmoLocalWindowShare;", "OnLocalWindowShare"};
const DeviceGroup kRemoteCamera{kTesmoJniRemoteCamera, "Lcom/tesmo/TesmoClient/Device/TesmoRemoteCamera;", "OnRemoteCamera"};
const DeviceGroup kRemoteMicrophone{kTesmoJniRemoteMicrophone, "Lcom/tesmo/TesmoClient/Device/TesmoRemoteMicrophone;", "OnRemoteMicrophone"};
const DeviceGroup kRemoteWindowShare{kTesmoJniRemoteWindowShare, "Lcom/tesmo/TesmoClient/Device/TesmoRemoteWindowShare;", "OnRemoteWindowShare"};

} // namespace

// The local groups: the device alone, and with its state.
#define TESMO_JNI_LOCAL_GROUP(Kind)                                                                                      \
    void TesmoJniConnectorOn##Kind##Added(TesmoConnector *connector, const Tesmo##Kind *device)                          \
    {                                                                                                                    \
        Raise(connector, k##Kind, "Added", device, nullptr, false, nullptr);                                             \
    }                                                                                                                    \
    void TesmoJniConnectorOn##Kind##Removed(TesmoConnector *connector, const Tesmo##Kind *device)                        \
    {                                                                                                                    \
        Raise(connector, k##Kind, "Removed", device, nullptr, false, nullptr);                                           \
    }                                                                                                                    \
    void TesmoJniConnectorOn##Kind##Selected(TesmoConnector *connector, const Tesmo##Kind *device)                       \
    {                                                                                                                    \
        Raise(connector, k##Kind, "Selected", device, nullptr, false, nullptr);                                          \
    }                                                                                                                    \
    void TesmoJniConnectorOn##Kind##StateUpdated(TesmoConnector *connector, const Tesmo##Kind *device, TesmoDeviceState state) \
    {                                                                                                                    \
        const int value = static_cast<int>(state);                                                                       \
        Raise(connector, k##Kind, "StateUpdated", device, nullptr, false, &value);                                       \
    }

TESMO_JNI_LOCAL_GROUP(LocalCamera)
TESMO_JNI_LOCAL_GROUP(LocalMicrophone)
TESMO_JNI_LOCAL_GROUP(LocalMonitor)
TESMO_JNI_LOCAL_GROUP(LocalSpeaker)
TESMO_JNI_LOCAL_GROUP(LocalWindowShare)
#undef TESMO_JNI_LOCAL_GROUP

// The remote groups: the source with its participant, and with its state.
#define TESMO_JNI_REMOTE_GROUP(Kind)                                                                                           \
    void TesmoJniConnectorOn##Kind##Added(TesmoConnector *connector, const Tesmo##Kind *device, const TesmoParticipant *participant) \
    {                                                                                                                          \
        Raise(connector, k##Kind, "Added", device, participant, true, nullptr);                                                \
    }                                                                                                                          \
    void TesmoJniConnectorOn##Kind##Removed(TesmoConnector *connector, const Tesmo##Kind *device,                              \
                                            const TesmoParticipant *participant)                                               \
    {                                                                                                                          \
        Raise(connector, k##Kind, "Removed", device, participant, true, nullptr);                                              \
    }                                                                                                                          \
    void TesmoJniConnectorOn##Kind##StateUpdated(TesmoConnector *connector, const Tesmo##Kind *device,                         \
                                                 const TesmoParticipant *participant, TesmoDeviceState state)                  \
    {                                                                                                                          \
        const int value = static_cast<int>(state);                                                                             \
        Raise(connector, k##Kind, "StateUpdated", device, participant, true, &value);                                          \
    }

TESMO_JNI_REMOTE_GROUP(RemoteCamera)
TESMO_JNI_REMOTE_GROUP(RemoteMicrophone)
TESMO_JNI_REMOTE_GROUP(RemoteWindowShare)
#undef TESMO_JNI_REMOTE_GROUP

// Each group's registration hands the connector this library's trampolines of that kind; the
// answer is the connector's (a local group is refused when its detection cannot start).
#define TESMO_JNI_UNREGISTER(Kind)                                                                                             \
    JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Connector_TesmoConnector_Unregister##Kind##EventListenerNative(       \
        JNIEnv *, jclass, jlong pointer)                                                                                       \
    {                                                                                                                          \
        return TesmoConnectorUnregister##Kind##EventListener(TesmoJniHandle(pointer)) ? JNI_TRUE : JNI_FALSE;                  \
    }
#define TESMO_JNI_REGISTER_LOCAL(Kind)                                                                                         \
    JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Connector_TesmoConnector_Register##Kind##EventListenerNative(         \
        JNIEnv *, jclass, jlong pointer)                                                                                       \
    {                                                                                                                          \
        return TesmoConnectorRegister##Kind##EventListener(TesmoJniHandle(pointer), TesmoJniConnectorOn##Kind##Added,         \
                                                           TesmoJniConnectorOn##Kind##Removed, TesmoJniConnectorOn##Kind##Selected, \
                                                           TesmoJniConnectorOn##Kind##StateUpdated)                            \
                   ? JNI_TRUE                                                                                                  \
                   : JNI_FALSE;                                                                                                \
    }                                                                                                                          \
    TESMO_JNI_UNREGISTER(Kind)
#define TESMO_JNI_REGISTER_REMOTE(Kind)                                                                                        \
    JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Connector_TesmoConnector_Register##Kind##EventListenerNative(         \
        JNIEnv *, jclass, jlong pointer)                                                                                       \
    {                                                                                                                          \
        return TesmoConnectorRegister##Kind##EventListener(TesmoJniHandle(pointer), TesmoJniConnectorOn##Kind##Added,         \
                                                           TesmoJniConnectorOn##Kind##Removed,                                 \
                                                           TesmoJniConnectorOn##Kind##StateUpdated)                            \
                   ? JNI_TRUE                                                                                                  \
                   : JNI_FALSE;                                                                                                \
    }                                                                                                                          \
    TESMO_JNI_UNREGISTER(Kind)

extern "C" {
TESMO_JNI_REGISTER_LOCAL(LocalCamera)
TESMO_JNI_REGISTER_LOCAL(LocalMicrophone)
TESMO_JNI_REGISTER_LOCAL(LocalMonitor)
TESMO_JNI_REGISTER_LOCAL(LocalSpeaker)
TESMO_JNI_REGISTER_LOCAL(LocalWindowShare)
TESMO_JNI_REGISTER_REMOTE(RemoteCamera)
TESMO_JNI_REGISTER_REMOTE(RemoteMicrophone)
TESMO_JNI_REGISTER_REMOTE(RemoteWindowShare)
} // extern "C"
#undef TESMO_JNI_REGISTER_REMOTE
#undef TESMO_JNI_REGISTER_LOCAL
#undef TESMO_JNI_UNREGISTER
