// The endpoint's listener groups of its local and remote devices and of its log: each event calls one On...
// method of the endpoint's Java peer on the thread that raised it (attached for the call when it
// was not). Registering a device group replays its known devices on the registering thread.
#include "TesmoClient/Jni/Endpoint/TesmoJniDeviceListeners.h"

#include "com_tesmo_TesmoClient_Endpoint_TesmoEndpoint.h"

#include "TesmoClient/Jni/Device/TesmoJniDevices.h"
#include "TesmoClient/Jni/TesmoJniKinds.h"
#include "TesmoClient/Jni/TesmoJniLogRecord.h"
#include "TesmoClient/TesmoEndpointDevices.h"
#include "TesmoClient/TesmoEndpointSettings.h"
#include "TesmoClient/TesmoEndpointViews.h"

namespace {

// An exception an On... method throws while a registration replays the known devices stays
// pending for the Java caller, and the rest of the replay calls nothing; on a thread the event
// attached it is described and cleared.
constexpr TesmoJniThrown kDeviceEventThrown = TesmoJniThrown::kLeaveToJava;

// One group's Java names and device kind.
struct Group {
    const TesmoJniKind &kind;
    const char *added, *removed, *selected, *stateUpdated;
    const char *deviceSignature; // "(L...;)V"
    const char *stateSignature;  // "(L...;L...TesmoDeviceState;)V"
};

#define TESMO_JNI_LOCAL_GROUP(Kind)                                                                                         \
    {kTesmoJniLocal##Kind, "OnLocal" #Kind "Added", "OnLocal" #Kind "Removed", "OnLocal" #Kind "Selected",                \
     "OnLocal" #Kind "StateUpdated", "(Lcom/tesmo/TesmoClient/Device/TesmoLocal" #Kind ";)V",                            \
     "(Lcom/tesmo/TesmoClient/Device/TesmoLocal" #Kind ";Lcom/tesmo/TesmoClient/Device/TesmoDevice$TesmoDeviceState;)V"}
const Group kCameras = TESMO_JNI_LOCAL_GROUP(Camera);
const Group kMicrophones = TESMO_JNI_LOCAL_GROUP(Microphone);
const Group kSpeakers = TESMO_JNI_LOCAL_GROUP(Speaker);
const Group kMonitors = TESMO_JNI_LOCAL_GROUP(Monitor);
const Group kWindowShares = TESMO_JNI_LOCAL_GROUP(WindowShare);
const Group kRenderers = TESMO_JNI_LOCAL_GROUP(Renderer);
#undef TESMO_JNI_LOCAL_GROUP

// The remote groups: the device's kind and its three methods (sinks have no state update).
struct RemoteGroup {
    const TesmoJniKind &kind;
    const char *added, *removed, *stateUpdated;
    const char *signature, *stateSignature;
};

#define TESMO_JNI_OWNERS                                                                                                    \
    "Lcom/tesmo/TesmoClient/Endpoint/TesmoUser;Lcom/tesmo/TesmoClient/Endpoint/TesmoCall;Lcom/tesmo/TesmoClient/Endpoint/TesmoRoom;"
#define TESMO_JNI_REMOTE_SOURCE(Kind)                                                                                       \
    {kTesmoJniRemote##Kind, "OnRemote" #Kind "Added", "OnRemote" #Kind "Removed", "OnRemote" #Kind "StateUpdated",          \
     "(Lcom/tesmo/TesmoClient/Device/TesmoRemote" #Kind ";" TESMO_JNI_OWNERS "Lcom/tesmo/TesmoClient/Endpoint/TesmoParticipant;)V", \
     "(Lcom/tesmo/TesmoClient/Device/TesmoRemote" #Kind ";" TESMO_JNI_OWNERS                                                 \
     "Lcom/tesmo/TesmoClient/Endpoint/TesmoParticipant;Lcom/tesmo/TesmoClient/Device/TesmoDevice$TesmoDeviceState;)V"}
#define TESMO_JNI_REMOTE_SINK(Kind)                                                                                         \
    {kTesmoJniRemote##Kind, "OnRemote" #Kind "Added", "OnRemote" #Kind "Removed", nullptr,                                  \
     "(Lcom/tesmo/TesmoClient/Device/TesmoRemote" #Kind ";" TESMO_JNI_OWNERS ")V", nullptr}
const RemoteGroup kRemoteCameras = TESMO_JNI_REMOTE_SOURCE(Camera);
const RemoteGroup kRemoteMicrophones = TESMO_JNI_REMOTE_SOURCE(Microphone);
const RemoteGroup kRemoteWindowShares = TESMO_JNI_REMOTE_SOURCE(WindowShare);
const RemoteGroup kRemoteRenderers = TESMO_JNI_REMOTE_SINK(Renderer);
const RemoteGroup kRemoteSpeakers = TESMO_JNI_REMOTE_SINK(Speaker);
#undef TESMO_JNI_REMOTE_SINK
#undef TESMO_JNI_REMOTE_SOURCE
#undef TESMO_JNI_OWNERS

// An owner the endpoint has not got may come as an empty handle: Java sees null for it, never a
// wrapper of nothing.
jobject OwnerOut(JNIEnv *env, const ZelSharedPtr *object, const TesmoJniKind &kind)
{
    return object != nullptr && !ZelSharedPtrIsEmpty(object) ? TesmoJniObjectOut(env, object, kind) : nullptr;
}

// One remote event: each object converted by itself, in the order of the signature (a sink
// has no participant: participant is then unused and passed as nothing), then the state last.
struct RemoteArguments {
    const ZelSharedPtr *device, *user, *call, *room, *participant;
};
enum class RemoteShape { kSink, kSource, kSourceState };

void RemoteEvent(TesmoEndpoint *endpoint, const RemoteGroup &group, const char *method, const RemoteArguments &a, RemoteShape shape,
                 ZelInt32 state = 0)
{
    TesmoJniEvent event(endpoint, kTesmoJniEndpoint, kDeviceEventThrown);
    JNIEnv *env = event.env();
    if (env == nullptr) return;
    jobject device = OwnerOut(env, a.device, group.kind);
    jobject user = OwnerOut(env, a.user, kTesmoJniUser);
    jobject call = OwnerOut(env, a.call, kTesmoJniCall);
    jobject room = OwnerOut(env, a.room, kTesmoJniRoom);
    jobject participant = shape == RemoteShape::kSink ? nullptr : OwnerOut(env, a.participant, kTesmoJniParticipant);
    jobject constant = shape == RemoteShape::kSourceState ? TesmoJniDeviceStateOut(env, state) : nullptr;
    switch (shape) {
    case RemoteShape::kSink: event.Call(method, group.signature, device, user, call, room); break;
    case RemoteShape::kSource: event.Call(method, group.signature, device, user, call, room, participant); break;
    case RemoteShape::kSourceState: event.Call(method, group.stateSignature, device, user, call, room, participant, constant); break;
    }
    TesmoJniDelete(env, constant);
    TesmoJniDelete(env, participant);
    TesmoJniDelete(env, room);
    TesmoJniDelete(env, call);
    TesmoJniDelete(env, user);
    TesmoJniDelete(env, device);
}

void DeviceEvent(TesmoEndpoint *endpoint, const ZelSharedPtr *device, const Group &group, const char *method)
{
    TesmoJniEvent event(endpoint, kTesmoJniEndpoint, kDeviceEventThrown);
    JNIEnv *env = event.env();
    if (env == nullptr) return;
    jobject object = TesmoJniObjectOut(env, device, group.kind);
    event.Call(method, group.deviceSignature, object);
    TesmoJniDelete(env, object);
}

void StateEvent(TesmoEndpoint *endpoint, const ZelSharedPtr *device, ZelInt32 state, const Group &group)
{
    TesmoJniEvent event(endpoint, kTesmoJniEndpoint, kDeviceEventThrown);
    JNIEnv *env = event.env();
    if (env == nullptr) return;
    jobject object = TesmoJniObjectOut(env, device, group.kind);
    jobject constant = TesmoJniDeviceStateOut(env, state);
    event.Call(group.stateUpdated, group.stateSignature, object, constant);
    TesmoJniDelete(env, constant);
    TesmoJniDelete(env, object);
}


// Set while this thread runs a Java OnLog: a record logged meanwhile (by the Java method's own
// native calls) is dropped instead of calling Java again from inside the log's dispatch.
thread_local bool tInOnLog = false;

} // namespace

void TesmoEndpointJniOnLocalCameraAdded_(TesmoEndpoint *endpoint, const ZelSharedPtr *device)
{
    DeviceEvent(endpoint, device, kCameras, kCameras.added);
}

void TesmoEndpointJniOnLocalCameraRemoved_(TesmoEndpoint *endpoint, const ZelSharedPtr *device)
{
    DeviceEvent(endpoint, device, kCameras, kCameras.removed);
}

void TesmoEndpointJniOnLocalCameraSelected_(TesmoEndpoint *endpoint, const ZelSharedPtr *device)
{
    DeviceEvent(endpoint, device, kCameras, kCameras.selected);
}

void TesmoEndpointJniOnLocalCameraStateUpdated_(TesmoEndpoint *endpoint, const ZelSharedPtr *device, ZelInt32 state)
{
    StateEvent(endpoint, device, state, kCameras);
}

void TesmoEndpointJniOnLocalMicrophoneAdded_(TesmoEndpoint *endpoint, const ZelSharedPtr *device)
{
    DeviceEvent(endpoint, device, kMicrophones, kMicrophones.added);
}

void TesmoEndpointJniOnLocalMicrophoneRemoved_(TesmoEndpoint *endpoint, const ZelSharedPtr *device)
{
    DeviceEvent(endpoint, device, kMicrophones, kMicrophones.removed);
}

void TesmoEndpointJniOnLocalMicrophoneSelected_(TesmoEndpoint *endpoint, const ZelSharedPtr *device)
{
    DeviceEvent(endpoint, device, kMicrophones, kMicrophones.selected);
}

void TesmoEndpointJniOnLocalMicrophoneStateUpdated_(TesmoEndpoint *endpoint, const ZelSharedPtr *device, ZelInt32 state)
{
    StateEvent(endpoint, device, state, kMicrophones);
}

void TesmoEndpointJniOnLocalSpeakerAdded_(TesmoEndpoint *endpoint, const ZelSharedPtr *device)
{
    DeviceEvent(endpoint, device, kSpeakers, kSpeakers.added);
}

void TesmoEndpointJniOnLocalSpeakerRemoved_(TesmoEndpoint *endpoint, const ZelSharedPtr *device)
{
    DeviceEvent(endpoint, device, kSpeakers, kSpeakers.removed);
}

void TesmoEndpointJniOnLocalSpeakerSelected_(TesmoEndpoint *endpoint, const ZelSharedPtr *device)
{
    DeviceEvent(endpoint, device, kSpeakers, kSpeakers.selected);
}

void TesmoEndpointJniOnLocalSpeakerStateUpdated_(TesmoEndpoint *endpoint, const ZelSharedPtr *device, ZelInt32 state)
{
    StateEvent(endpoint, device, state, kSpeakers);
}

void TesmoEndpointJniOnLocalMonitorAdded_(TesmoEndpoint *endpoint, const ZelSharedPtr *device)
{
    DeviceEvent(endpoint, device, kMonitors, kMonitors.added);
}

void TesmoEndpointJniOnLocalMonitorRemoved_(TesmoEndpoint *endpoint, const ZelSharedPtr *device)
{
    DeviceEvent(endpoint, device, kMonitors, kMonitors.removed);
}

void TesmoEndpointJniOnLocalMonitorSelected_(TesmoEndpoint *endpoint, const ZelSharedPtr *device)
{
    DeviceEvent(endpoint, device, kMonitors, kMonitors.selected);
}

void TesmoEndpointJniOnLocalMonitorStateUpdated_(TesmoEndpoint *endpoint, const ZelSharedPtr *device, ZelInt32 state)
{
    StateEvent(endpoint, device, state, kMonitors);
}

void TesmoEndpointJniOnLocalWindowShareAdded_(TesmoEndpoint *endpoint, const ZelSharedPtr *device)
{
    DeviceEvent(endpoint, device, kWindowShares, kWindowShares.added);
}

void TesmoEndpointJniOnLocalWindowShareRemoved_(TesmoEndpoint *endpoint, const ZelSharedPtr *device)
{
    DeviceEvent(endpoint, device, kWindowShares, kWindowShares.removed);
}

void TesmoEndpointJniOnLocalWindowShareSelected_(TesmoEndpoint *endpoint, const ZelSharedPtr *device)
{
    DeviceEvent(endpoint, device, kWindowShares, kWindowShares.selected);
}

void TesmoEndpointJniOnLocalWindowShareStateUpdated_(TesmoEndpoint *endpoint, const ZelSharedPtr *device, ZelInt32 state)
{
    StateEvent(endpoint, device, state, kWindowShares);
}

void TesmoEndpointJniOnLocalRendererAdded_(TesmoEndpoint *endpoint, const ZelSharedPtr *device)
{
    DeviceEvent(endpoint, device, kRenderers, kRenderers.added);
}

void TesmoEndpointJniOnLocalRendererRemoved_(TesmoEndpoint *endpoint, const ZelSharedPtr *device)
{
    DeviceEvent(endpoint, device, kRenderers, kRenderers.removed);
}

void TesmoEndpointJniOnLocalRendererSelected_(TesmoEndpoint *endpoint, const ZelSharedPtr *device)
{
    DeviceEvent(endpoint, device, kRenderers, kRenderers.selected);
}

void TesmoEndpointJniOnLocalRendererStateUpdated_(TesmoEndpoint *endpoint, const ZelSharedPtr *device, ZelInt32 state)
{
    StateEvent(endpoint, device, state, kRenderers);
}

void TesmoEndpointJniOnRemoteCameraAdded_(TesmoEndpoint *endpoint, const ZelSharedPtr *device, const ZelSharedPtr *user, const ZelSharedPtr *call,
                                  const ZelSharedPtr *room, const ZelSharedPtr *participant)
{
    RemoteEvent(endpoint, kRemoteCameras, kRemoteCameras.added, {device, user, call, room, participant}, RemoteShape::kSource);
}

void TesmoEndpointJniOnRemoteCameraRemoved_(TesmoEndpoint *endpoint, const ZelSharedPtr *device, const ZelSharedPtr *user, const ZelSharedPtr *call,
                                    const ZelSharedPtr *room, const ZelSharedPtr *participant)
{
    RemoteEvent(endpoint, kRemoteCameras, kRemoteCameras.removed, {device, user, call, room, participant}, RemoteShape::kSource);
}

void TesmoEndpointJniOnRemoteCameraStateUpdated_(TesmoEndpoint *endpoint, const ZelSharedPtr *device, const ZelSharedPtr *user,
                                         const ZelSharedPtr *call, const ZelSharedPtr *room, const ZelSharedPtr *participant, ZelInt32 state)
{
    RemoteEvent(endpoint, kRemoteCameras, kRemoteCameras.stateUpdated, {device, user, call, room, participant}, RemoteShape::kSourceState, state);
}

void TesmoEndpointJniOnRemoteMicrophoneAdded_(TesmoEndpoint *endpoint, const ZelSharedPtr *device, const ZelSharedPtr *user, const ZelSharedPtr *call,
                                  const ZelSharedPtr *room, const ZelSharedPtr *participant)
{
    RemoteEvent(endpoint, kRemoteMicrophones, kRemoteMicrophones.added, {device, user, call, room, participant}, RemoteShape::kSource);
}

void TesmoEndpointJniOnRemoteMicrophoneRemoved_(TesmoEndpoint *endpoint, const ZelSharedPtr *device, const ZelSharedPtr *user, const ZelSharedPtr *call,
                                    const ZelSharedPtr *room, const ZelSharedPtr *participant)
{
    RemoteEvent(endpoint, kRemoteMicrophones, kRemoteMicrophones.removed, {device, user, call, room, participant}, RemoteShape::kSource);
}

void TesmoEndpointJniOnRemoteMicrophoneStateUpdated_(TesmoEndpoint *endpoint, const ZelSharedPtr *device, const ZelSharedPtr *user,
                                         const ZelSharedPtr *call, const ZelSharedPtr *room, const ZelSharedPtr *participant, ZelInt32 state)
{
    RemoteEvent(endpoint, kRemoteMicrophones, kRemoteMicrophones.stateUpdated, {device, user, call, room, participant}, RemoteShape::kSourceState, state);
}

void TesmoEndpointJniOnRemoteWindowShareAdded_(TesmoEndpoint *endpoint, const ZelSharedPtr *device, const ZelSharedPtr *user, const ZelSharedPtr *call,
                                  const ZelSharedPtr *room, const ZelSharedPtr *participant)
{
    RemoteEvent(endpoint, kRemoteWindowShares, kRemoteWindowShares.added, {device, user, call, room, participant}, RemoteShape::kSource);
}

void TesmoEndpointJniOnRemoteWindowShareRemoved_(TesmoEndpoint *endpoint, const ZelSharedPtr *device, const ZelSharedPtr *user, const ZelSharedPtr *call,
                                    const ZelSharedPtr *room, const ZelSharedPtr *participant)
{
    RemoteEvent(endpoint, kRemoteWindowShares, kRemoteWindowShares.removed, {device, user, call, room, participant}, RemoteShape::kSource);
}

void TesmoEndpointJniOnRemoteWindowShareStateUpdated_(TesmoEndpoint *endpoint, const ZelSharedPtr *device, const ZelSharedPtr *user,
                                         const ZelSharedPtr *call, const ZelSharedPtr *room, const ZelSharedPtr *participant, ZelInt32 state)
{
    RemoteEvent(endpoint, kRemoteWindowShares, kRemoteWindowShares.stateUpdated, {device, user, call, room, participant}, RemoteShape::kSourceState, state);
}

void TesmoEndpointJniOnRemoteRendererAdded_(TesmoEndpoint *endpoint, const ZelSharedPtr *device, const ZelSharedPtr *user, const ZelSharedPtr *call,
                                  const ZelSharedPtr *room)
{
    RemoteEvent(endpoint, kRemoteRenderers, kRemoteRenderers.added, {device, user, call, room, nullptr}, RemoteShape::kSink);
}

void TesmoEndpointJniOnRemoteRendererRemoved_(TesmoEndpoint *endpoint, const ZelSharedPtr *device, const ZelSharedPtr *user, const ZelSharedPtr *call,
                                    const ZelSharedPtr *room)
{
    RemoteEvent(endpoint, kRemoteRenderers, kRemoteRenderers.removed, {device, user, call, room, nullptr}, RemoteShape::kSink);
}

void TesmoEndpointJniOnRemoteSpeakerAdded_(TesmoEndpoint *endpoint, const ZelSharedPtr *device, const ZelSharedPtr *user, const ZelSharedPtr *call,
                                  const ZelSharedPtr *room)
{
    RemoteEvent(endpoint, kRemoteSpeakers, kRemoteSpeakers.added, {device, user, call, room, nullptr}, RemoteShape::kSink);
}

void TesmoEndpointJniOnRemoteSpeakerRemoved_(TesmoEndpoint *endpoint, const ZelSharedPtr *device, const ZelSharedPtr *user, const ZelSharedPtr *call,
                                    const ZelSharedPtr *room)
{
    RemoteEvent(endpoint, kRemoteSpeakers, kRemoteSpeakers.removed, {device, user, call, room, nullptr}, RemoteShape::kSink);
}

void TesmoEndpointJniOnLog_(TesmoEndpoint *endpoint, const TesmoLogRecord *record)
{
    if (tInOnLog || record == nullptr) return;
    tInOnLog = true;
    {
        // Cleared on every thread: the record may come from inside any native, which must not
        // go on with an exception pending.
        TesmoJniEvent event(endpoint, kTesmoJniEndpoint, TesmoJniThrown::kClear);
        if (JNIEnv *env = event.env()) {
            jobject object = TesmoJniLogRecordOut(env, record);
            if (object != nullptr) event.Call("OnLog", "(Lcom/tesmo/TesmoClient/Endpoint/TesmoLogRecord;)V", object);
            TesmoJniDelete(env, object);
        }
    }
    tInOnLog = false;
}


extern "C" {

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_RegisterLocalCameraEventListenerNative(JNIEnv *, jobject,
                                                                                                               jlong pointer)
{
    return TesmoJniBoolean(TesmoEndpointRegisterLocalCameraEventListener(TesmoJniHandle(pointer), TesmoEndpointJniOnLocalCameraAdded_, TesmoEndpointJniOnLocalCameraRemoved_,
                                                          TesmoEndpointJniOnLocalCameraSelected_, TesmoEndpointJniOnLocalCameraStateUpdated_));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_UnregisterLocalCameraEventListenerNative(JNIEnv *, jobject,
                                                                                                                 jlong pointer)
{
    return TesmoJniBoolean(TesmoEndpointUnregisterLocalCameraEventListener(TesmoJniHandle(pointer)));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_RegisterLocalMicrophoneEventListenerNative(JNIEnv *, jobject,
                                                                                                                   jlong pointer)
{
    return TesmoJniBoolean(TesmoEndpointRegisterLocalMicrophoneEventListener(TesmoJniHandle(pointer), TesmoEndpointJniOnLocalMicrophoneAdded_, TesmoEndpointJniOnLocalMicrophoneRemoved_,
                                                          TesmoEndpointJniOnLocalMicrophoneSelected_, TesmoEndpointJniOnLocalMicrophoneStateUpdated_));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_UnregisterLocalMicrophoneEventListenerNative(JNIEnv *, jobject,
                                                                                                                     jlong pointer)
{
    return TesmoJniBoolean(TesmoEndpointUnregisterLocalMicrophoneEventListener(TesmoJniHandle(pointer)));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_RegisterLocalSpeakerEventListenerNative(JNIEnv *, jobject,
                                                                                                                jlong pointer)
{
    return TesmoJniBoolean(TesmoEndpointRegisterLocalSpeakerEventListener(TesmoJniHandle(pointer), TesmoEndpointJniOnLocalSpeakerAdded_, TesmoEndpointJniOnLocalSpeakerRemoved_,
                                                          TesmoEndpointJniOnLocalSpeakerSelected_, TesmoEndpointJniOnLocalSpeakerStateUpdated_));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_UnregisterLocalSpeakerEventListenerNative(JNIEnv *, jobject,
                                                                                                                  jlong pointer)
{
    return TesmoJniBoolean(TesmoEndpointUnregisterLocalSpeakerEventListener(TesmoJniHandle(pointer)));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_RegisterLocalMonitorEventListenerNative(JNIEnv *, jobject, jlong pointer)
{
    return TesmoJniBoolean(TesmoEndpointRegisterLocalMonitorEventListener(TesmoJniHandle(pointer), TesmoEndpointJniOnLocalMonitorAdded_, TesmoEndpointJniOnLocalMonitorRemoved_, TesmoEndpointJniOnLocalMonitorSelected_, TesmoEndpointJniOnLocalMonitorStateUpdated_));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_UnregisterLocalMonitorEventListenerNative(JNIEnv *, jobject, jlong pointer)
{
    return TesmoJniBoolean(TesmoEndpointUnregisterLocalMonitorEventListener(TesmoJniHandle(pointer)));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_RegisterLocalWindowShareEventListenerNative(JNIEnv *, jobject, jlong pointer)
{
    return TesmoJniBoolean(TesmoEndpointRegisterLocalWindowShareEventListener(TesmoJniHandle(pointer), TesmoEndpointJniOnLocalWindowShareAdded_, TesmoEndpointJniOnLocalWindowShareRemoved_, TesmoEndpointJniOnLocalWindowShareSelected_, TesmoEndpointJniOnLocalWindowShareStateUpdated_));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_UnregisterLocalWindowShareEventListenerNative(JNIEnv *, jobject, jlong pointer)
{
    return TesmoJniBoolean(TesmoEndpointUnregisterLocalWindowShareEventListener(TesmoJniHandle(pointer)));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_RegisterLocalRendererEventListenerNative(JNIEnv *, jobject, jlong pointer)
{
    return TesmoJniBoolean(TesmoEndpointRegisterLocalRendererEventListener(TesmoJniHandle(pointer), TesmoEndpointJniOnLocalRendererAdded_, TesmoEndpointJniOnLocalRendererRemoved_, TesmoEndpointJniOnLocalRendererSelected_, TesmoEndpointJniOnLocalRendererStateUpdated_));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_UnregisterLocalRendererEventListenerNative(JNIEnv *, jobject, jlong pointer)
{
    return TesmoJniBoolean(TesmoEndpointUnregisterLocalRendererEventListener(TesmoJniHandle(pointer)));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_RegisterRemoteCameraEventListenerNative(JNIEnv *, jobject, jlong pointer)
{
    return TesmoJniBoolean(TesmoEndpointRegisterRemoteCameraEventListener(TesmoJniHandle(pointer), TesmoEndpointJniOnRemoteCameraAdded_, TesmoEndpointJniOnRemoteCameraRemoved_, TesmoEndpointJniOnRemoteCameraStateUpdated_));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_UnregisterRemoteCameraEventListenerNative(JNIEnv *, jobject, jlong pointer)
{
    return TesmoJniBoolean(TesmoEndpointUnregisterRemoteCameraEventListener(TesmoJniHandle(pointer)));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_RegisterRemoteMicrophoneEventListenerNative(JNIEnv *, jobject, jlong pointer)
{
    return TesmoJniBoolean(TesmoEndpointRegisterRemoteMicrophoneEventListener(TesmoJniHandle(pointer), TesmoEndpointJniOnRemoteMicrophoneAdded_, TesmoEndpointJniOnRemoteMicrophoneRemoved_, TesmoEndpointJniOnRemoteMicrophoneStateUpdated_));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_UnregisterRemoteMicrophoneEventListenerNative(JNIEnv *, jobject, jlong pointer)
{
    return TesmoJniBoolean(TesmoEndpointUnregisterRemoteMicrophoneEventListener(TesmoJniHandle(pointer)));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_RegisterRemoteWindowShareEventListenerNative(JNIEnv *, jobject, jlong pointer)
{
    return TesmoJniBoolean(TesmoEndpointRegisterRemoteWindowShareEventListener(TesmoJniHandle(pointer), TesmoEndpointJniOnRemoteWindowShareAdded_, TesmoEndpointJniOnRemoteWindowShareRemoved_, TesmoEndpointJniOnRemoteWindowShareStateUpdated_));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_UnregisterRemoteWindowShareEventListenerNative(JNIEnv *, jobject, jlong pointer)
{
    return TesmoJniBoolean(TesmoEndpointUnregisterRemoteWindowShareEventListener(TesmoJniHandle(pointer)));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_RegisterRemoteRendererEventListenerNative(JNIEnv *, jobject, jlong pointer)
{
    return TesmoJniBoolean(TesmoEndpointRegisterRemoteRendererEventListener(TesmoJniHandle(pointer), TesmoEndpointJniOnRemoteRendererAdded_, TesmoEndpointJniOnRemoteRendererRemoved_));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_UnregisterRemoteRendererEventListenerNative(JNIEnv *, jobject, jlong pointer)
{
    return TesmoJniBoolean(TesmoEndpointUnregisterRemoteRendererEventListener(TesmoJniHandle(pointer)));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_RegisterRemoteSpeakerEventListenerNative(JNIEnv *, jobject, jlong pointer)
{
    return TesmoJniBoolean(TesmoEndpointRegisterRemoteSpeakerEventListener(TesmoJniHandle(pointer), TesmoEndpointJniOnRemoteSpeakerAdded_, TesmoEndpointJniOnRemoteSpeakerRemoved_));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_UnregisterRemoteSpeakerEventListenerNative(JNIEnv *, jobject, jlong pointer)
{
    return TesmoJniBoolean(TesmoEndpointUnregisterRemoteSpeakerEventListener(TesmoJniHandle(pointer)));
}

// A null filter keeps the filters as they are.
JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_RegisterLogEventListenerNative(JNIEnv *env, jobject,
                                                                                                       jlong pointer, jstring filter)
{
    TesmoJniText text(env, filter);
    if (!text.ok()) return JNI_FALSE;
    return TesmoJniBoolean(TesmoEndpointRegisterLogEventListener(TesmoJniHandle(pointer), TesmoEndpointJniOnLog_, text.get()));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_UnregisterLogEventListenerNative(JNIEnv *, jobject,
                                                                                                         jlong pointer)
{
    return TesmoJniBoolean(TesmoEndpointUnregisterLogEventListener(TesmoJniHandle(pointer)));
}

} // extern "C"
