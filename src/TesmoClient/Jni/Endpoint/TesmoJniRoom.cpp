// The natives of com.tesmo.TesmoClient.Endpoint.TesmoRoom for entering, leaving and media, and
// the room's outcomes: each calls one On... method of the room's Java peer, on the thread that
// raised it (attached for the call when it was not). Java objects of a room come from the library,
// each with a handle copy of its own.
#include "TesmoClient/Jni/Endpoint/TesmoJniRoom.h"

#include "com_tesmo_TesmoClient_Endpoint_TesmoRoom.h"

#include "TesmoClient/Jni/Endpoint/TesmoJniChatMessage.h"
#include "TesmoClient/Jni/Endpoint/TesmoJniEndpointEnums.h"
#include "TesmoClient/Jni/Device/TesmoJniDevices.h"
#include "TesmoClient/Jni/TesmoJniKinds.h"

namespace {

// A selection native: the list's devices of the kind read in (a copy of each handle), the room's
// selected ones appended behind them, and every element of the vector added to the same list.
template <typename Vector, Vector *(*Construct)(Vector *, ZelAllocator *), ZelBool (*Push)(Vector *, const ZelSharedPtr *),
          void (*Destruct)(Vector *)>
bool SelectedDevices(JNIEnv *env, jlong pointer, jobject list, const TesmoJniKind &kind, ZelBool (*operation)(TesmoRoom *, Vector *))
{
    Vector handles;
    Construct(&handles, TesmoJniAllocator());
    TesmoJniListHandlesIn(
        env, list, kind, [](void *v, const ZelSharedPtr *handle) { return Push(static_cast<Vector *>(v), handle) != 0; }, &handles);
    const ZelBool result = operation(TesmoJniHandle(pointer), &handles);
    if (list != nullptr)
        (void)TesmoJniListAppend(env, list, handles.begin, static_cast<size_t>(handles.end - handles.begin), kind);
    Destruct(&handles);
    return result != 0;
}

// An exception a Java listener throws stays pending for a Java caller below; on a thread the
// event attached it is described and cleared.
constexpr TesmoJniThrown kThrown = TesmoJniThrown::kLeaveToJava;

void ReasonEvent(TesmoRoom *room, const char *method, const char *signature, jobject (*toJava)(JNIEnv *, int), int value)
{
    TesmoJniEvent event(room, kTesmoJniRoom, kThrown);
    JNIEnv *env = event.env();
    if (env == nullptr) return;
    jobject constant = toJava(env, value);
    event.Call(method, signature, constant);
    TesmoJniDelete(env, constant);
}

void PlainEvent(TesmoRoom *room, const char *method)
{
    TesmoJniEvent event(room, kTesmoJniRoom, kThrown);
    if (event.env() == nullptr) return;
    event.Call(method, "()V");
}

jboolean Out(ZelBool value) { return value ? JNI_TRUE : JNI_FALSE; }

} // namespace

void TesmoRoomJniOnEntered_(TesmoRoom *room, TesmoRoomEnterResult result)
{
    ReasonEvent(room, "OnEntered", "(Lcom/tesmo/TesmoClient/Endpoint/TesmoRoom$TesmoRoomEnterResult;)V", TesmoRoomEnterResultToJava_, result);
}

void TesmoRoomJniOnExited_(TesmoRoom *room, TesmoRoomExitReason reason)
{
    ReasonEvent(room, "OnExited", "(Lcom/tesmo/TesmoClient/Endpoint/TesmoRoom$TesmoRoomExitReason;)V", TesmoRoomExitReasonToJava_, reason);
}

void TesmoRoomJniOnMediaRouteAcquired_(TesmoRoom *room) { PlainEvent(room, "OnMediaRouteAcquired"); }

void TesmoRoomJniOnMediaEnabled_(TesmoRoom *room) { PlainEvent(room, "OnMediaEnabled"); }

void TesmoRoomJniOnMediaFailed_(TesmoRoom *room, TesmoRoomMediaFailReason reason)
{
    ReasonEvent(room, "OnMediaFailed", "(Lcom/tesmo/TesmoClient/Endpoint/TesmoRoom$TesmoRoomMediaFailReason;)V",
                TesmoRoomMediaFailReasonToJava_, reason);
}

void TesmoRoomJniOnMediaDisabled_(TesmoRoom *room, TesmoRoomMediaDisableReason reason)
{
    ReasonEvent(room, "OnMediaDisabled", "(Lcom/tesmo/TesmoClient/Endpoint/TesmoRoom$TesmoRoomMediaDisableReason;)V",
                TesmoRoomMediaDisableReasonToJava_, reason);
}

void TesmoRoomJniOnMessageReceived_(TesmoRoom *room, TesmoParticipant *participant, TesmoChatMessage *message)
{
    TesmoJniEvent event(room, kTesmoJniRoom, kThrown);
    JNIEnv *env = event.env();
    if (env == nullptr) return;
    jobject sender = TesmoJniObjectOut(env, participant, kTesmoJniParticipant);
    jobject record = TesmoChatMessageToJava_(env, message);
    event.Call("OnMessageReceived", "(Lcom/tesmo/TesmoClient/Endpoint/TesmoParticipant;Lcom/tesmo/TesmoClient/Endpoint/TesmoChatMessage;)V",
               sender, record);
    TesmoJniDelete(env, record);
    TesmoJniDelete(env, sender);
}

void TesmoRoomJniOnMessageAcknowledged_(TesmoRoom *room, TesmoChatMessage *message)
{
    TesmoJniEvent event(room, kTesmoJniRoom, kThrown);
    JNIEnv *env = event.env();
    if (env == nullptr) return;
    jobject record = TesmoChatMessageToJava_(env, message);
    event.Call("OnMessageAcknowledged", "(Lcom/tesmo/TesmoClient/Endpoint/TesmoChatMessage;)V", record);
    TesmoJniDelete(env, record);
}

void TesmoRoomJniOnMessageRead_(TesmoRoom *room, TesmoParticipant *participant, ZelInt64 messageId)
{
    TesmoJniEvent event(room, kTesmoJniRoom, kThrown);
    JNIEnv *env = event.env();
    if (env == nullptr) return;
    jobject sender = TesmoJniObjectOut(env, participant, kTesmoJniParticipant);
    event.Call("OnMessageRead", "(Lcom/tesmo/TesmoClient/Endpoint/TesmoParticipant;J)V", sender, static_cast<jlong>(messageId));
    TesmoJniDelete(env, sender);
}

void TesmoRoomJniOnMessageTypingIndication_(TesmoRoom *room, TesmoParticipant *participant, TesmoChatMessageTypingIndication indication)
{
    TesmoJniEvent event(room, kTesmoJniRoom, kThrown);
    JNIEnv *env = event.env();
    if (env == nullptr) return;
    jobject sender = TesmoJniObjectOut(env, participant, kTesmoJniParticipant);
    jobject constant = TesmoChatMessageTypingIndicationToJava_(env, indication);
    event.Call("OnMessageTypingIndication",
               "(Lcom/tesmo/TesmoClient/Endpoint/TesmoParticipant;Lcom/tesmo/TesmoClient/Endpoint/"
               "TesmoChatMessage$TesmoChatMessageTypingIndication;)V",
               sender, constant);
    TesmoJniDelete(env, constant);
    TesmoJniDelete(env, sender);
}

// The search text first, then the list of its messages, then the result constant.
void TesmoRoomJniOnMessageSearchResults_(TesmoRoom *room, const char *text, ZelVector_TesmoChatMessage *messages, TesmoRoomSearchResult result)
{
    TesmoJniEvent event(room, kTesmoJniRoom, kThrown);
    JNIEnv *env = event.env();
    if (env == nullptr) return;
    jstring searched = TesmoJniString(env, text);
    jobject list = nullptr;
    if (jclass cls = env->FindClass("java/util/ArrayList")) {
        jmethodID init = env->GetMethodID(cls, "<init>", "()V");
        jmethodID add = init != nullptr ? env->GetMethodID(cls, "add", "(Ljava/lang/Object;)Z") : nullptr;
        list = add != nullptr ? env->NewObject(cls, init) : nullptr;
        env->DeleteLocalRef(cls);
        for (const TesmoChatMessage *m = messages->begin; list != nullptr && m != messages->end; ++m) {
            jobject record = TesmoChatMessageToJava_(env, m);
            env->CallBooleanMethod(list, add, record);
            TesmoJniDelete(env, record);
            if (env->ExceptionCheck()) break;
        }
    }
    if (TesmoJniClearException(env, "message search results")) {
        TesmoJniDelete(env, list);
        list = nullptr;
    }
    jobject constant = TesmoRoomSearchResultToJava_(env, result);
    event.Call("OnMessageSearchResults",
               "(Ljava/lang/String;Ljava/util/ArrayList;Lcom/tesmo/TesmoClient/Endpoint/TesmoRoom$TesmoRoomSearchResult;)V", searched, list,
               constant);
    TesmoJniDelete(env, constant);
    TesmoJniDelete(env, list);
    TesmoJniDelete(env, searched);
}

extern "C" {

JNIEXPORT jlong JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoRoom_ConstructCopyNative(JNIEnv *env, jobject self, jlong other)
{
    return TesmoJniConstructCopy(env, self, other, kTesmoJniRoom);
}

JNIEXPORT void JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoRoom_DestructNative(JNIEnv *env, jclass, jlong pointer)
{
    TesmoJniDestruct(env, pointer, kTesmoJniRoom);
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoRoom_EnterNative(JNIEnv *, jobject, jlong pointer)
{
    return Out(TesmoRoomEnter(TesmoJniHandle(pointer), TesmoRoomJniOnEntered_, TesmoRoomJniOnExited_));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoRoom_AcceptIncomingNative(JNIEnv *, jobject, jlong pointer)
{
    return Out(TesmoRoomAcceptIncoming(TesmoJniHandle(pointer), TesmoRoomJniOnEntered_, TesmoRoomJniOnExited_));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoRoom_RejectIncomingNative(JNIEnv *, jobject, jlong pointer)
{
    return Out(TesmoRoomRejectIncoming(TesmoJniHandle(pointer)));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoRoom_LeaveNative(JNIEnv *, jobject, jlong pointer)
{
    return Out(TesmoRoomLeave(TesmoJniHandle(pointer)));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoRoom_AcquireMediaRouteNative(JNIEnv *, jobject, jlong pointer)
{
    return Out(TesmoRoomAcquireMediaRoute(TesmoJniHandle(pointer), TesmoRoomJniOnMediaRouteAcquired_));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoRoom_EnableMediaNative(JNIEnv *, jobject, jlong pointer)
{
    return Out(TesmoRoomEnableMedia(TesmoJniHandle(pointer), TesmoRoomJniOnMediaEnabled_, TesmoRoomJniOnMediaFailed_,
                                    TesmoRoomJniOnMediaDisabled_));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoRoom_DisableMediaNative(JNIEnv *, jobject, jlong pointer)
{
    return Out(TesmoRoomDisableMedia(TesmoJniHandle(pointer)));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoRoom_SetMaxVideoSourcesNative(JNIEnv *, jobject, jlong pointer,
                                                                                              jint count)
{
    return Out(TesmoRoomSetMaxVideoSources(TesmoJniHandle(pointer), static_cast<ZelUint32>(count)));
}

JNIEXPORT void JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoRoom_ShowStatisticsDialogNative(JNIEnv *, jobject, jlong pointer)
{
    (void)TesmoRoomShowStatisticsDialog(TesmoJniHandle(pointer));
}

JNIEXPORT void JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoRoom_HideStatisticsDialogNative(JNIEnv *, jobject, jlong pointer)
{
    (void)TesmoRoomHideStatisticsDialog(TesmoJniHandle(pointer));
}

JNIEXPORT jstring JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoRoom_GetIdNative(JNIEnv *env, jobject, jlong pointer)
{
    return TesmoJniZelString(env, TesmoRoomGetId(TesmoJniHandle(pointer)));
}

JNIEXPORT jlong JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoRoom_GetUserDataNative(JNIEnv *, jobject, jlong pointer)
{
    return static_cast<jlong>(reinterpret_cast<intptr_t>(TesmoRoomGetUserData(TesmoJniHandle(pointer))));
}

// The word holds the room's peer reference, which every event dereferences: Java may only clear
// it (the reference deleted first) or write back what it holds, never plant an address.
JNIEXPORT void JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoRoom_SetUserDataNative(JNIEnv *env, jobject, jlong pointer, jlong value)
{
    TesmoRoom *room = TesmoJniHandle(pointer);
    void *current = TesmoRoomGetUserData(room);
    if (value == static_cast<jlong>(reinterpret_cast<intptr_t>(current))) return;
    if (value != 0) return;
    TesmoJniDropPeer(env, room, kTesmoJniRoom);
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoRoom_SendMessageNative(JNIEnv *env, jobject, jlong pointer,
                                                                                       jstring message)
{
    TesmoJniText text(env, message);
    if (!text.ok()) return JNI_FALSE;
    return Out(TesmoRoomSendMessage(TesmoJniHandle(pointer), text.c_str()));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoRoom_SendMessageAcknowledgedNative(JNIEnv *, jobject, jlong pointer,
                                                                                                   jlong messageId)
{
    return Out(TesmoRoomSendMessageAcknowledged(TesmoJniHandle(pointer), static_cast<ZelInt64>(messageId)));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoRoom_SendMessageTypingIndicationNative(JNIEnv *env, jobject,
                                                                                                       jlong pointer, jobject indication)
{
    return Out(TesmoRoomSendMessageTypingIndication(TesmoJniHandle(pointer),
                                                    TesmoChatMessageTypingIndication(TesmoChatMessageTypingIndicationFromJava_(env, indication))));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoRoom_MessageSearchNative(JNIEnv *env, jobject, jlong pointer,
                                                                                         jstring searchText, jint start, jint count)
{
    TesmoJniText text(env, searchText);
    if (!text.ok()) return JNI_FALSE;
    return Out(TesmoRoomMessageSearch(TesmoJniHandle(pointer), text.c_str(), static_cast<ZelUint32>(start), static_cast<ZelUint32>(count),
                                      TesmoRoomJniOnMessageSearchResults_));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoRoom_RegisterMessageEventListenerNative(JNIEnv *, jobject,
                                                                                                        jlong pointer)
{
    return Out(TesmoRoomRegisterMessageEventListener(TesmoJniHandle(pointer), TesmoRoomJniOnMessageReceived_, TesmoRoomJniOnMessageAcknowledged_,
                                                     TesmoRoomJniOnMessageRead_, TesmoRoomJniOnMessageTypingIndication_));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoRoom_UnregisterMessageEventListenerNative(JNIEnv *, jobject,
                                                                                                          jlong pointer)
{
    return Out(TesmoRoomUnregisterMessageEventListener(TesmoJniHandle(pointer)));
}

JNIEXPORT void JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoRoom_GetSelectedLocalCamerasNative(JNIEnv *env, jobject, jlong pointer,
                                                                                          jobject list)
{
    (void)SelectedDevices<ZelVector_TesmoLocalCamera, ZelVector_TesmoLocalCameraConstruct, ZelVector_TesmoLocalCameraPushBack, ZelVector_TesmoLocalCameraDestruct>(
        env, pointer, list, kTesmoJniLocalCamera, TesmoRoomGetSelectedLocalCameras);
}

JNIEXPORT void JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoRoom_GetSelectedLocalMicrophonesNative(JNIEnv *env, jobject, jlong pointer,
                                                                                          jobject list)
{
    (void)SelectedDevices<ZelVector_TesmoLocalMicrophone, ZelVector_TesmoLocalMicrophoneConstruct, ZelVector_TesmoLocalMicrophonePushBack, ZelVector_TesmoLocalMicrophoneDestruct>(
        env, pointer, list, kTesmoJniLocalMicrophone, TesmoRoomGetSelectedLocalMicrophones);
}

JNIEXPORT void JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoRoom_GetSelectedLocalRenderersNative(JNIEnv *env, jobject, jlong pointer,
                                                                                          jobject list)
{
    (void)SelectedDevices<ZelVector_TesmoLocalRenderer, ZelVector_TesmoLocalRendererConstruct, ZelVector_TesmoLocalRendererPushBack, ZelVector_TesmoLocalRendererDestruct>(
        env, pointer, list, kTesmoJniLocalRenderer, TesmoRoomGetSelectedLocalRenderers);
}

JNIEXPORT void JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoRoom_GetSelectedLocalSpeakersNative(JNIEnv *env, jobject, jlong pointer,
                                                                                          jobject list)
{
    (void)SelectedDevices<ZelVector_TesmoLocalSpeaker, ZelVector_TesmoLocalSpeakerConstruct, ZelVector_TesmoLocalSpeakerPushBack, ZelVector_TesmoLocalSpeakerDestruct>(
        env, pointer, list, kTesmoJniLocalSpeaker, TesmoRoomGetSelectedLocalSpeakers);
}

} // extern "C"
