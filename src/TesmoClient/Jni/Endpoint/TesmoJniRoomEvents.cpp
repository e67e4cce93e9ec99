// The room's participant, recorder-in-call, resource manager and subject listener groups from
// Java: the register natives hand the room these trampolines, the unregister natives clear them.
// Registering the participant group tells OnParticipantJoined of every remote participant
// already in the room, on the registering thread.
#include "TesmoClient/Jni/Endpoint/TesmoJniRoomEvents.h"

#include "com_tesmo_TesmoClient_Endpoint_TesmoRoom.h"

#include "TesmoClient/Jni/Device/TesmoJniDevices.h"
#include "TesmoClient/Jni/TesmoJniKinds.h"

namespace {

// An exception a Java method throws while the registration replays the participants stays
// pending for the Java caller, and the rest of the replay calls nothing; on a thread the event
// attached it is described and cleared.
constexpr TesmoJniThrown kRoomEventThrown = TesmoJniThrown::kLeaveToJava;

constexpr char kParticipantSignature[] = "(Lcom/tesmo/TesmoClient/Endpoint/TesmoParticipant;)V";


void ParticipantEvent(TesmoRoom *room, const TesmoParticipant *participant, const char *method)
{
    TesmoJniEvent event(room, kTesmoJniRoom, kRoomEventThrown);
    JNIEnv *env = event.env();
    if (env == nullptr) return;
    jobject object = TesmoJniObjectOut(env, participant, kTesmoJniParticipant);
    event.Call(method, kParticipantSignature, object);
    TesmoJniDelete(env, object);
}

template <typename Vector>
size_t CountOf(const Vector *v)
{
    return v != nullptr ? static_cast<size_t>(v->end - v->begin) : 0;
}

} // namespace

void TesmoRoomJniOnParticipantJoined_(TesmoRoom *room, TesmoParticipant *participant)
{
    ParticipantEvent(room, participant, "OnParticipantJoined");
}

void TesmoRoomJniOnParticipantLeft_(TesmoRoom *room, TesmoParticipant *participant)
{
    ParticipantEvent(room, participant, "OnParticipantLeft");
}

void TesmoRoomJniOnDynamicParticipantChanged_(TesmoRoom *room, ZelVector_TesmoParticipant *participants,
                                              ZelVector_TesmoRemoteCamera *remoteCameras)
{
    TesmoJniEvent event(room, kTesmoJniRoom, kRoomEventThrown);
    JNIEnv *env = event.env();
    if (env == nullptr) return;
    // Two new lists, in the room's order; an event whose lists cannot be made is dropped rather
    // than told with a list missing.
    jobject people = TesmoJniListOut(env, participants != nullptr ? participants->begin : nullptr, CountOf(participants), kTesmoJniParticipant);
    jobject cameras = people != nullptr ? TesmoJniListOut(env, remoteCameras != nullptr ? remoteCameras->begin : nullptr,
                                                          CountOf(remoteCameras), kTesmoJniRemoteCamera)
                                        : nullptr;
    if (cameras != nullptr) event.Call("OnDynamicParticipantChanged", "(Ljava/util/ArrayList;Ljava/util/ArrayList;)V", people, cameras);
    TesmoJniDelete(env, cameras);
    TesmoJniDelete(env, people);
}

void TesmoRoomJniOnLoudestParticipantChanged_(TesmoRoom *room, TesmoParticipant *participant, ZelBool audioOnly)
{
    TesmoJniEvent event(room, kTesmoJniRoom, kRoomEventThrown);
    JNIEnv *env = event.env();
    if (env == nullptr) return;
    jobject object = TesmoJniObjectOut(env, participant, kTesmoJniParticipant);
    event.Call("OnLoudestParticipantChanged", "(Lcom/tesmo/TesmoClient/Endpoint/TesmoParticipant;Z)V", object,
               static_cast<jboolean>(audioOnly ? JNI_TRUE : JNI_FALSE));
    TesmoJniDelete(env, object);
}

void TesmoRoomJniRecorderInCall_(TesmoRoom *room, ZelBool recorderInCall)
{
    TesmoJniEvent event(room, kTesmoJniRoom, kRoomEventThrown);
    if (event.env() == nullptr) return;
    event.Call("RecorderInCall", "(Z)V", static_cast<jboolean>(recorderInCall ? JNI_TRUE : JNI_FALSE));
}

void TesmoRoomJniOnAvailableResourcesChanged_(TesmoRoom *room, ZelInt32 cpuEncode, ZelInt32 cpuDecode, ZelInt32 bandwidthSend,
                                              ZelInt32 bandwidthReceive)
{
    TesmoJniEvent event(room, kTesmoJniRoom, kRoomEventThrown);
    if (event.env() == nullptr) return;
    event.Call("OnAvailableResourcesChanged", "(IIII)V", static_cast<jint>(cpuEncode), static_cast<jint>(cpuDecode),
               static_cast<jint>(bandwidthSend), static_cast<jint>(bandwidthReceive));
}

// A count beyond what a Java int holds reads as the most it holds.
void TesmoRoomJniOnMaxRemoteSourcesChanged_(TesmoRoom *room, ZelUint32 maxRemoteSources)
{
    TesmoJniEvent event(room, kTesmoJniRoom, kRoomEventThrown);
    if (event.env() == nullptr) return;
    const jint count = maxRemoteSources > static_cast<ZelUint32>(INT32_MAX) ? INT32_MAX : static_cast<jint>(maxRemoteSources);
    event.Call("OnMaxRemoteSourcesChanged", "(I)V", count);
}

void TesmoRoomJniOnSetSubject_(TesmoRoom *room, const char *subject)
{
    TesmoJniEvent event(room, kTesmoJniRoom, kRoomEventThrown);
    JNIEnv *env = event.env();
    if (env == nullptr) return;
    jstring text = TesmoJniStringOrNull(env, subject);
    if (subject != nullptr && text == nullptr) return;
    event.Call("OnSetSubject", "(Ljava/lang/String;)V", text);
    TesmoJniDelete(env, text);
}

extern "C" {

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoRoom_RegisterParticipantEventListenerNative(JNIEnv *, jobject,
                                                                                                            jlong pointer)
{
    return TesmoJniBoolean(TesmoRoomRegisterParticipantEventListener(TesmoJniHandle(pointer), TesmoRoomJniOnParticipantJoined_,
                                                         TesmoRoomJniOnParticipantLeft_, TesmoRoomJniOnDynamicParticipantChanged_,
                                                         TesmoRoomJniOnLoudestParticipantChanged_));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoRoom_UnregisterParticipantEventListenerNative(JNIEnv *, jobject,
                                                                                                              jlong pointer)
{
    return TesmoJniBoolean(TesmoRoomUnregisterParticipantEventListener(TesmoJniHandle(pointer)));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoRoom_RegisterRecoderInCallEventListenerNative(JNIEnv *, jobject,
                                                                                                              jlong pointer)
{
    return TesmoJniBoolean(TesmoRoomRegisterRecoderInCallEventListener(TesmoJniHandle(pointer), TesmoRoomJniRecorderInCall_));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoRoom_UnregisterRecoderInCallEventListenerNative(JNIEnv *, jobject,
                                                                                                                jlong pointer)
{
    return TesmoJniBoolean(TesmoRoomUnregisterRecoderInCallEventListener(TesmoJniHandle(pointer)));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoRoom_RegisterResourceManagerEventListenerNative(JNIEnv *, jobject,
                                                                                                                jlong pointer)
{
    return TesmoJniBoolean(TesmoRoomRegisterResourceManagerEventListener(TesmoJniHandle(pointer), TesmoRoomJniOnAvailableResourcesChanged_,
                                                             TesmoRoomJniOnMaxRemoteSourcesChanged_));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoRoom_UnregisterResourceManagerEventListenerNative(JNIEnv *, jobject,
                                                                                                                  jlong pointer)
{
    return TesmoJniBoolean(TesmoRoomUnregisterResourceManagerEventListener(TesmoJniHandle(pointer)));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoRoom_RegisterSubjectEventListenerNative(JNIEnv *, jobject, jlong pointer)
{
    return TesmoJniBoolean(TesmoRoomRegisterSubjectEventListener(TesmoJniHandle(pointer), TesmoRoomJniOnSetSubject_));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoRoom_UnregisterSubjectEventListenerNative(JNIEnv *, jobject,
                                                                                                          jlong pointer)
{
    return TesmoJniBoolean(TesmoRoomUnregisterSubjectEventListener(TesmoJniHandle(pointer)));
}

} // extern "C"
