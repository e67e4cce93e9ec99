// The endpoint's listener groups of its local devices and of its log: each event calls one On...
// method of the endpoint's Java peer on the thread that raised it (attached for the call when it
// was not). Registering a device group replays its known devices on the registering thread.
#include "TesmoClient/Jni/Endpoint/TesmoJniDeviceListeners.h"

#include "com_tesmo_TesmoClient_Endpoint_TesmoEndpoint.h"

#include "TesmoClient/Jni/Device/TesmoJniDevices.h"
#include "TesmoClient/Jni/TesmoJniKinds.h"
#include "TesmoClient/Jni/TesmoJniLogRecord.h"
#include "TesmoClient/TesmoEndpointDevices.h"
#include "TesmoClient/TesmoEndpointSettings.h"

namespace {

// An exception an On... method throws while a registration replays the known devices stays
// pending for the Java caller, and the rest of the replay calls nothing; on a thread the event
// attached it is described and cleared.
constexpr TesmoJniThrown kThrown = TesmoJniThrown::kLeaveToJava;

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
#undef TESMO_JNI_LOCAL_GROUP

void DeviceEvent(TesmoEndpoint *endpoint, const ZelSharedPtr *device, const Group &group, const char *method)
{
    TesmoJniEvent event(endpoint, kTesmoJniEndpoint, kThrown);
    JNIEnv *env = event.env();
    if (env == nullptr) return;
    jobject object = TesmoJniObjectOut(env, device, group.kind);
    event.Call(method, group.deviceSignature, object);
    TesmoJniDelete(env, object);
}

void StateEvent(TesmoEndpoint *endpoint, const ZelSharedPtr *device, ZelInt32 state, const Group &group)
{
    TesmoJniEvent event(endpoint, kTesmoJniEndpoint, kThrown);
    JNIEnv *env = event.env();
    if (env == nullptr) return;
    jobject object = TesmoJniObjectOut(env, device, group.kind);
    jobject constant = TesmoJniDeviceStateOut(env, state);
    event.Call(group.stateUpdated, group.stateSignature, object, constant);
    TesmoJniDelete(env, constant);
    TesmoJniDelete(env, object);
}

jboolean Out(ZelBool value) { return value ? JNI_TRUE : JNI_FALSE; }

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
    return Out(TesmoEndpointRegisterLocalCameraEventListener(TesmoJniHandle(pointer), TesmoEndpointJniOnLocalCameraAdded_, TesmoEndpointJniOnLocalCameraRemoved_,
                                                          TesmoEndpointJniOnLocalCameraSelected_, TesmoEndpointJniOnLocalCameraStateUpdated_));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_UnregisterLocalCameraEventListenerNative(JNIEnv *, jobject,
                                                                                                                 jlong pointer)
{
    return Out(TesmoEndpointUnregisterLocalCameraEventListener(TesmoJniHandle(pointer)));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_RegisterLocalMicrophoneEventListenerNative(JNIEnv *, jobject,
                                                                                                                   jlong pointer)
{
    return Out(TesmoEndpointRegisterLocalMicrophoneEventListener(TesmoJniHandle(pointer), TesmoEndpointJniOnLocalMicrophoneAdded_, TesmoEndpointJniOnLocalMicrophoneRemoved_,
                                                          TesmoEndpointJniOnLocalMicrophoneSelected_, TesmoEndpointJniOnLocalMicrophoneStateUpdated_));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_UnregisterLocalMicrophoneEventListenerNative(JNIEnv *, jobject,
                                                                                                                     jlong pointer)
{
    return Out(TesmoEndpointUnregisterLocalMicrophoneEventListener(TesmoJniHandle(pointer)));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_RegisterLocalSpeakerEventListenerNative(JNIEnv *, jobject,
                                                                                                                jlong pointer)
{
    return Out(TesmoEndpointRegisterLocalSpeakerEventListener(TesmoJniHandle(pointer), TesmoEndpointJniOnLocalSpeakerAdded_, TesmoEndpointJniOnLocalSpeakerRemoved_,
                                                          TesmoEndpointJniOnLocalSpeakerSelected_, TesmoEndpointJniOnLocalSpeakerStateUpdated_));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_UnregisterLocalSpeakerEventListenerNative(JNIEnv *, jobject,
                                                                                                                  jlong pointer)
{
    return Out(TesmoEndpointUnregisterLocalSpeakerEventListener(TesmoJniHandle(pointer)));
}

// A null filter keeps the filters as they are.
JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_RegisterLogEventListenerNative(JNIEnv *env, jobject,
                                                                                                       jlong pointer, jstring filter)
{
    TesmoJniText text(env, filter);
    if (!text.ok()) return JNI_FALSE;
    return Out(TesmoEndpointRegisterLogEventListener(TesmoJniHandle(pointer), TesmoEndpointJniOnLog_, text.get()));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_UnregisterLogEventListenerNative(JNIEnv *, jobject,
                                                                                                         jlong pointer)
{
    return Out(TesmoEndpointUnregisterLogEventListener(TesmoJniHandle(pointer)));
}

} // extern "C"
