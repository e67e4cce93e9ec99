// The natives of com.tesmo.TesmoClient.Endpoint.TesmoCall and the call's events: each event calls
// one On... method of the call's Java peer, on the thread that raised it (attached for the call
// when it was not). Java objects of a call come from the library, each with a handle copy of its
// own.
#include "TesmoClient/Jni/Endpoint/TesmoJniCall.h"

#include <cstdlib>

#include "com_tesmo_TesmoClient_Endpoint_TesmoCall.h"

#include "TesmoClient/Jni/Endpoint/TesmoJniChatMessage.h"
#include "TesmoClient/Jni/Endpoint/TesmoJniEndpointEnums.h"
#include "TesmoClient/Jni/Device/TesmoJniDevices.h"
#include "TesmoClient/Jni/TesmoJniKinds.h"

namespace {

// An exception a Java listener throws stays pending for a Java caller below (an event raised
// inside a native, as a hang-up's end can be); on a thread the event attached it is described
// and cleared.
constexpr TesmoJniThrown kCallThrown = TesmoJniThrown::kLeaveToJava;

// The sender of a call's message event, which names none: the call's one participant, or none,
// held for the event.
class CallPeer {
public:
    explicit CallPeer(TesmoCall *call)
    {
        ZelVector_TesmoParticipant peers;
        ZelVector_TesmoParticipantConstruct(&peers, TesmoJniAllocator());
        found_ = TesmoCallGetParticipants(call, &peers) && ZelVector_TesmoParticipantSize(&peers) != 0 &&
                 ZelSharedPtrConstructCopy(&peer_, peers.begin) != nullptr;
        ZelVector_TesmoParticipantDestruct(&peers);
    }
    ~CallPeer()
    {
        if (found_) ZelSharedPtrDestruct(&peer_);
    }
    CallPeer(const CallPeer &) = delete;
    CallPeer &operator=(const CallPeer &) = delete;
    // The participant's object by the peer rule, or null.
    jobject Out(JNIEnv *env) const { return found_ ? TesmoJniObjectOut(env, &peer_, kTesmoJniParticipant) : nullptr; }

private:
    ZelSharedPtr peer_{};
    bool found_ = false;
};

// A message of the call's peer as the Java record carries it: the text as its body, the
// identifier read from its text (0 when it is not a number).
bool MessageOf(TesmoChatMessage *message, const ZelString *text, const ZelString *id)
{
    ZelString empty;
    ZelStringConstructDefault(&empty, TesmoJniAllocator());
    const ZelString *body = text != nullptr ? text : &empty;
    const bool made = TesmoChatMessageConstruct(message, nullptr, TESMO_CHATMESSAGESENDERTYPE_User,
                                                id != nullptr ? std::strtoull(ZelStringCStr(id), nullptr, 10) : 0, body,
                                                TESMO_CHATMESSAGETYPE_Chat, 0, TesmoJniAllocator()) != nullptr;
    ZelStringDestruct(&empty);
    return made;
}

// The object of a participant argument (null stays null), made before the event's other
// arguments.
jobject ParticipantOut(JNIEnv *env, const ZelSharedPtr *participant)
{
    return TesmoJniObjectOut(env, participant, kTesmoJniParticipant);
}

// Reads the Java list's handles in, lets the operation append the call's, and adds them all to
// the same list: the caller's elements first, then the copies of them, then the call's.
template <typename Vector, Vector *(*Construct)(Vector *, ZelAllocator *), ZelBool (*Push)(Vector *, const ZelSharedPtr *),
          void (*Destruct)(Vector *)>
jboolean ListInOut(JNIEnv *env, jlong pointer, jobject list, const TesmoJniKind &kind, ZelBool (*operation)(TesmoCall *, Vector *))
{
    Vector handles;
    Construct(&handles, TesmoJniAllocator());
    TesmoJniListHandlesIn(
        env, list, kind, [](void *v, const ZelSharedPtr *handle) { return Push(static_cast<Vector *>(v), handle) != 0; }, &handles);
    const ZelBool result = operation(TesmoJniHandle(pointer), &handles);
    if (list != nullptr)
        (void)TesmoJniListAppend(env, list, handles.begin, static_cast<size_t>(handles.end - handles.begin), kind);
    Destruct(&handles);
    return result ? JNI_TRUE : JNI_FALSE;
}

} // namespace

void TesmoCallJniOnInitiated_(TesmoCall *call, TesmoCallInitiatedResult result, const ZelSharedPtr *participant)
{
    TesmoJniEvent event(call, kTesmoJniCall, kCallThrown);
    JNIEnv *env = event.env();
    if (env == nullptr) return;
    jobject constant = TesmoCallInitiatedResultToJava_(env, result);
    jobject peer = ParticipantOut(env, participant);
    event.Call("OnInitiated",
               "(Lcom/tesmo/TesmoClient/Endpoint/TesmoCall$TesmoCallInitiatedResult;Lcom/tesmo/TesmoClient/Endpoint/TesmoParticipant;)V",
               constant, peer);
    TesmoJniDelete(env, peer);
    TesmoJniDelete(env, constant);
}

void TesmoCallJniOnEnded_(TesmoCall *call, const ZelSharedPtr *participant, TesmoCallEndReason reason)
{
    TesmoJniEvent event(call, kTesmoJniCall, kCallThrown);
    JNIEnv *env = event.env();
    if (env == nullptr) return;
    jobject peer = ParticipantOut(env, participant);
    jobject constant = TesmoCallEndReasonToJava_(env, reason);
    event.Call("OnEnded",
               "(Lcom/tesmo/TesmoClient/Endpoint/TesmoParticipant;Lcom/tesmo/TesmoClient/Endpoint/TesmoCall$TesmoCallEndReason;)V", peer,
               constant);
    TesmoJniDelete(env, peer);
    TesmoJniDelete(env, constant);
}

void TesmoCallJniOnMessageReceived_(TesmoCall *call, const ZelString *text)
{
    TesmoJniEvent event(call, kTesmoJniCall, kCallThrown);
    JNIEnv *env = event.env();
    if (env == nullptr) return;
    const CallPeer sender(call);
    TesmoChatMessage message;
    const bool made = MessageOf(&message, text, nullptr);
    jobject peer = sender.Out(env);
    jobject record = made ? TesmoChatMessageToJava_(env, &message) : nullptr;
    event.Call("OnMessageReceived", "(Lcom/tesmo/TesmoClient/Endpoint/TesmoParticipant;Lcom/tesmo/TesmoClient/Endpoint/TesmoChatMessage;)V",
               peer, record);
    TesmoJniDelete(env, peer);
    TesmoJniDelete(env, record);
    if (made) TesmoChatMessageDestruct(&message);
}

void TesmoCallJniOnMessageAcknowledged_(TesmoCall *call, const ZelString *messageId)
{
    TesmoJniEvent event(call, kTesmoJniCall, kCallThrown);
    JNIEnv *env = event.env();
    if (env == nullptr) return;
    TesmoChatMessage message;
    const bool made = MessageOf(&message, nullptr, messageId);
    jobject record = made ? TesmoChatMessageToJava_(env, &message) : nullptr;
    event.Call("OnMessageAcknowledged", "(Lcom/tesmo/TesmoClient/Endpoint/TesmoChatMessage;)V", record);
    TesmoJniDelete(env, record);
    if (made) TesmoChatMessageDestruct(&message);
}

void TesmoCallJniOnMessageRead_(TesmoCall *call, const ZelString *messageId)
{
    TesmoJniEvent event(call, kTesmoJniCall, kCallThrown);
    JNIEnv *env = event.env();
    if (env == nullptr) return;
    const CallPeer sender(call);
    jobject peer = sender.Out(env);
    const jlong id = messageId != nullptr ? static_cast<jlong>(std::strtoull(ZelStringCStr(messageId), nullptr, 10)) : 0;
    event.Call("OnMessageRead", "(Lcom/tesmo/TesmoClient/Endpoint/TesmoParticipant;J)V", peer, id);
    TesmoJniDelete(env, peer);
}

void TesmoCallJniOnMessageTypingIndication_(TesmoCall *call, ZelBool typing)
{
    TesmoJniEvent event(call, kTesmoJniCall, kCallThrown);
    JNIEnv *env = event.env();
    if (env == nullptr) return;
    const CallPeer sender(call);
    jobject peer = sender.Out(env);
    // The call tells typing or not: Composing (1) or Paused (4) of the Java indication.
    jobject constant = TesmoChatMessageTypingIndicationToJava_(env, typing ? 1 : 4);
    event.Call("OnMessageTypingIndication",
               "(Lcom/tesmo/TesmoClient/Endpoint/TesmoParticipant;Lcom/tesmo/TesmoClient/Endpoint/"
               "TesmoChatMessage$TesmoChatMessageTypingIndication;)V",
               peer, constant);
    TesmoJniDelete(env, peer);
    TesmoJniDelete(env, constant);
}

void TesmoCallJniOnSetSubject_(TesmoCall *call, const ZelString *subject)
{
    TesmoJniEvent event(call, kTesmoJniCall, kCallThrown);
    JNIEnv *env = event.env();
    if (env == nullptr) return;
    jstring text = TesmoJniZelString(env, subject);
    event.Call("OnSetSubject", "(Ljava/lang/String;)V", text);
    TesmoJniDelete(env, text);
}

extern "C" {

JNIEXPORT jlong JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoCall_ConstructCopyNative(JNIEnv *env, jobject self, jlong other)
{
    return TesmoJniConstructCopy(env, self, other, kTesmoJniCall);
}

JNIEXPORT void JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoCall_DestructNative(JNIEnv *env, jclass, jlong pointer)
{
    TesmoJniDestruct(env, pointer, kTesmoJniCall);
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoCall_InitiateNative(JNIEnv *, jobject, jlong pointer)
{
    return TesmoCallInitiate(TesmoJniHandle(pointer), TesmoCallJniOnInitiated_, TesmoCallJniOnEnded_) ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoCall_AcceptNative(JNIEnv *, jobject, jlong pointer)
{
    return TesmoCallAccept(TesmoJniHandle(pointer), TesmoCallJniOnInitiated_, TesmoCallJniOnEnded_) ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoCall_RejectNative(JNIEnv *, jobject, jlong pointer)
{
    return TesmoCallReject(TesmoJniHandle(pointer)) ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoCall_HangUpNative(JNIEnv *, jobject, jlong pointer)
{
    return TesmoCallHangUp(TesmoJniHandle(pointer)) ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jstring JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoCall_GetIdNative(JNIEnv *env, jobject, jlong pointer)
{
    return TesmoJniZelString(env, TesmoCallGetId(TesmoJniHandle(pointer)));
}

JNIEXPORT jstring JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoCall_GetSubjectNative(JNIEnv *env, jobject, jlong pointer)
{
    return TesmoJniZelString(env, TesmoCallGetSubject(TesmoJniHandle(pointer)));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoCall_SetSubjectNative(JNIEnv *env, jobject, jlong pointer,
                                                                                      jstring subject)
{
    TesmoJniText text(env, subject);
    if (!text.ok()) return JNI_FALSE;
    return TesmoCallSetSubject(TesmoJniHandle(pointer), text.c_str()) ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoCall_SendMessageNative(JNIEnv *env, jobject, jlong pointer,
                                                                                       jstring message)
{
    TesmoJniText text(env, message);
    if (!text.ok()) return JNI_FALSE;
    return TesmoCallSendMessage(TesmoJniHandle(pointer), text.c_str()) ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jobject JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoCall_GetUserNative(JNIEnv *env, jobject, jlong pointer)
{
    return TesmoJniObjectOut(env, TesmoCallGetUser(TesmoJniHandle(pointer)), kTesmoJniUser);
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoCall_GetParticipantsNative(JNIEnv *env, jobject, jlong pointer,
                                                                                           jobject list)
{
    return ListInOut<ZelVector_TesmoParticipant, ZelVector_TesmoParticipantConstruct, ZelVector_TesmoParticipantPushBack,
                     ZelVector_TesmoParticipantDestruct>(env, pointer, list, kTesmoJniParticipant, TesmoCallGetParticipants);
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoCall_GetRemoteRenderersNative(JNIEnv *env, jobject, jlong pointer,
                                                                                             jobject list)
{
    return ListInOut<ZelVector_TesmoRemoteRenderer, ZelVector_TesmoRemoteRendererConstruct, ZelVector_TesmoRemoteRendererPushBack,
                     ZelVector_TesmoRemoteRendererDestruct>(env, pointer, list, kTesmoJniRemoteRenderer, TesmoCallGetRemoteRenderers);
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoCall_GetRemoteSpeakersNative(JNIEnv *env, jobject, jlong pointer,
                                                                                            jobject list)
{
    return ListInOut<ZelVector_TesmoRemoteSpeaker, ZelVector_TesmoRemoteSpeakerConstruct, ZelVector_TesmoRemoteSpeakerPushBack,
                     ZelVector_TesmoRemoteSpeakerDestruct>(env, pointer, list, kTesmoJniRemoteSpeaker, TesmoCallGetRemoteSpeakers);
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoCall_RegisterMessageEventListenerNative(JNIEnv *, jobject,
                                                                                                        jlong pointer)
{
    return TesmoCallRegisterMessageEventListener(TesmoJniHandle(pointer), TesmoCallJniOnMessageReceived_,
                                                 TesmoCallJniOnMessageAcknowledged_, TesmoCallJniOnMessageRead_,
                                                 TesmoCallJniOnMessageTypingIndication_)
               ? JNI_TRUE
               : JNI_FALSE;
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoCall_RegisterSubjectEventListenerNative(JNIEnv *, jobject,
                                                                                                        jlong pointer)
{
    return TesmoCallRegisterSubjectEventListener(TesmoJniHandle(pointer), TesmoCallJniOnSetSubject_) ? JNI_TRUE : JNI_FALSE;
}

} // extern "C"
