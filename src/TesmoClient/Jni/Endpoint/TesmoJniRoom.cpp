// The natives of com.tesmo.TesmoClient.Endpoint.TesmoRoom for entering, leaving and media, and
// the room's outcomes: each calls one On... method of the room's Java peer, on the thread that
// raised it (attached for the call when it was not). Java objects of a room come from the library,
// each with a handle copy of its own.
#include "TesmoClient/Jni/Endpoint/TesmoJniRoom.h"

#include "com_tesmo_TesmoClient_Endpoint_TesmoRoom.h"

#include "TesmoClient/Jni/Endpoint/TesmoJniChatMessage.h"
#include "TesmoClient/Jni/Endpoint/TesmoJniEndpointEnums.h"
#include "TesmoClient/Jni/Endpoint/TesmoJniLists.h"
#include "TesmoClient/Jni/Device/TesmoJniDevices.h"
#include "TesmoClient/Jni/TesmoJniKinds.h"
#include "TesmoClient/TesmoRoomShares.h"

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
constexpr TesmoJniThrown kRoomThrown = TesmoJniThrown::kLeaveToJava;

void ReasonEvent(TesmoRoom *room, const char *method, const char *signature, jobject (*toJava)(JNIEnv *, int), int value)
{
    TesmoJniEvent event(room, kTesmoJniRoom, kRoomThrown);
    JNIEnv *env = event.env();
    if (env == nullptr) return;
    jobject constant = toJava(env, value);
    event.Call(method, signature, constant);
    TesmoJniDelete(env, constant);
}

void PlainEvent(TesmoRoom *room, const char *method)
{
    TesmoJniEvent event(room, kTesmoJniRoom, kRoomThrown);
    if (event.env() == nullptr) return;
    event.Call(method, "()V");
}


// A device argument's handle for the room's add and remove operations, which read it: a null or
// foreign object, or one whose handle is gone, changes nothing.
template <typename Operation>
void WithDevice(JNIEnv *env, jobject device, const TesmoJniKind &kind, Operation &&operation)
{
    const ZelSharedPtr *handle = TesmoJniObjectIn(env, device, kind);
    if (handle != nullptr) operation(handle);
}

// The messages as a Java list of converted records, in order; null when Java failed (the
// exception described and cleared under the name given).
jobject MessageList(JNIEnv *env, const ZelVector_TesmoChatMessage *messages, const char *what)
{
    jmethodID add = nullptr;
    jobject list = TesmoJniNewList(env, &add);
    if (messages != nullptr)
        for (const TesmoChatMessage *m = messages->begin; list != nullptr && m != messages->end && !env->ExceptionCheck(); ++m)
            TesmoJniListAdd(env, list, add, TesmoChatMessageToJava_(env, m));
    if (TesmoJniClearException(env, what)) {
        TesmoJniDelete(env, list);
        list = nullptr;
    }
    return list;
}

// The strings of a Java list, each kept as its own text; a null or foreign element, or one that
// cannot be kept, is left out.
void StringsIn(JNIEnv *env, jobject list, ZelVector_ZelString *out)
{
    jclass stringClass = env->FindClass("java/lang/String");
    if (stringClass == nullptr) {
        TesmoJniClearException(env, "invited users");
        return;
    }
    TesmoJniForEachElement(env, list, stringClass, "invited users", [&](jobject element) {
        TesmoJniZelText text(env, static_cast<jstring>(element));
        if (text.ok()) (void)ZelVector_ZelStringPushBack(out, text.get());
    });
    TesmoJniDelete(env, stringClass);
}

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
    TesmoJniEvent event(room, kTesmoJniRoom, kRoomThrown);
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
    TesmoJniEvent event(room, kTesmoJniRoom, kRoomThrown);
    JNIEnv *env = event.env();
    if (env == nullptr) return;
    jobject record = TesmoChatMessageToJava_(env, message);
    event.Call("OnMessageAcknowledged", "(Lcom/tesmo/TesmoClient/Endpoint/TesmoChatMessage;)V", record);
    TesmoJniDelete(env, record);
}

void TesmoRoomJniOnMessageRead_(TesmoRoom *room, TesmoParticipant *participant, ZelInt64 messageId)
{
    TesmoJniEvent event(room, kTesmoJniRoom, kRoomThrown);
    JNIEnv *env = event.env();
    if (env == nullptr) return;
    jobject sender = TesmoJniObjectOut(env, participant, kTesmoJniParticipant);
    event.Call("OnMessageRead", "(Lcom/tesmo/TesmoClient/Endpoint/TesmoParticipant;J)V", sender, static_cast<jlong>(messageId));
    TesmoJniDelete(env, sender);
}

void TesmoRoomJniOnMessageTypingIndication_(TesmoRoom *room, TesmoParticipant *participant, TesmoChatMessageTypingIndication indication)
{
    TesmoJniEvent event(room, kTesmoJniRoom, kRoomThrown);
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
    TesmoJniEvent event(room, kTesmoJniRoom, kRoomThrown);
    JNIEnv *env = event.env();
    if (env == nullptr) return;
    jstring searched = TesmoJniString(env, text);
    jobject list = MessageList(env, messages, "message search results");
    jobject constant = TesmoRoomSearchResultToJava_(env, result);
    event.Call("OnMessageSearchResults",
               "(Ljava/lang/String;Ljava/util/ArrayList;Lcom/tesmo/TesmoClient/Endpoint/TesmoRoom$TesmoRoomSearchResult;)V", searched, list,
               constant);
    TesmoJniDelete(env, constant);
    TesmoJniDelete(env, list);
    TesmoJniDelete(env, searched);
}

void TesmoRoomJniOnGetHistoryResults_(TesmoRoom *room, ZelVector_TesmoChatMessage *messages, ZelInt64 total, TesmoRoomSearchResult result)
{
    TesmoJniEvent event(room, kTesmoJniRoom, kRoomThrown);
    JNIEnv *env = event.env();
    if (env == nullptr) return;
    jobject list = MessageList(env, messages, "history results");
    jobject constant = TesmoRoomSearchResultToJava_(env, result);
    event.Call("OnGetHistoryResults", "(Ljava/util/ArrayList;JLcom/tesmo/TesmoClient/Endpoint/TesmoRoom$TesmoRoomSearchResult;)V", list,
               static_cast<jlong>(total), constant);
    TesmoJniDelete(env, constant);
    TesmoJniDelete(env, list);
}

void TesmoRoomJniOnDeleteResult_(TesmoRoom *room, TesmoRoomDeleteResult result)
{
    ReasonEvent(room, "OnDeleteResult", "(Lcom/tesmo/TesmoClient/Endpoint/TesmoRoom$TesmoRoomDeleteResult;)V", TesmoRoomDeleteResultToJava_,
                result);
}

void TesmoRoomJniOnSetFavoriteResult_(TesmoRoom *room, ZelBool isFavorite, TesmoRoomSetFavoriteResult result)
{
    TesmoJniEvent event(room, kTesmoJniRoom, kRoomThrown);
    JNIEnv *env = event.env();
    if (env == nullptr) return;
    jobject constant = TesmoRoomSetFavoriteResultToJava_(env, result);
    event.Call("OnSetFavoriteResult", "(ZLcom/tesmo/TesmoClient/Endpoint/TesmoRoom$TesmoRoomSetFavoriteResult;)V",
               isFavorite ? JNI_TRUE : JNI_FALSE, constant);
    TesmoJniDelete(env, constant);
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
    return TesmoJniBoolean(TesmoRoomEnter(TesmoJniHandle(pointer), TesmoRoomJniOnEntered_, TesmoRoomJniOnExited_));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoRoom_AcceptIncomingNative(JNIEnv *, jobject, jlong pointer)
{
    return TesmoJniBoolean(TesmoRoomAcceptIncoming(TesmoJniHandle(pointer), TesmoRoomJniOnEntered_, TesmoRoomJniOnExited_));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoRoom_RejectIncomingNative(JNIEnv *, jobject, jlong pointer)
{
    return TesmoJniBoolean(TesmoRoomRejectIncoming(TesmoJniHandle(pointer)));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoRoom_LeaveNative(JNIEnv *, jobject, jlong pointer)
{
    return TesmoJniBoolean(TesmoRoomLeave(TesmoJniHandle(pointer)));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoRoom_AcquireMediaRouteNative(JNIEnv *, jobject, jlong pointer)
{
    return TesmoJniBoolean(TesmoRoomAcquireMediaRoute(TesmoJniHandle(pointer), TesmoRoomJniOnMediaRouteAcquired_));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoRoom_EnableMediaNative(JNIEnv *, jobject, jlong pointer)
{
    return TesmoJniBoolean(TesmoRoomEnableMedia(TesmoJniHandle(pointer), TesmoRoomJniOnMediaEnabled_, TesmoRoomJniOnMediaFailed_,
                                    TesmoRoomJniOnMediaDisabled_));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoRoom_DisableMediaNative(JNIEnv *, jobject, jlong pointer)
{
    return TesmoJniBoolean(TesmoRoomDisableMedia(TesmoJniHandle(pointer)));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoRoom_SetMaxVideoSourcesNative(JNIEnv *, jobject, jlong pointer,
                                                                                              jint count)
{
    return TesmoJniBoolean(TesmoRoomSetMaxVideoSources(TesmoJniHandle(pointer), static_cast<ZelUint32>(count)));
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
    return TesmoJniBoolean(TesmoRoomSendMessage(TesmoJniHandle(pointer), text.c_str()));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoRoom_SendMessageAcknowledgedNative(JNIEnv *, jobject, jlong pointer,
                                                                                                   jlong messageId)
{
    return TesmoJniBoolean(TesmoRoomSendMessageAcknowledged(TesmoJniHandle(pointer), static_cast<ZelInt64>(messageId)));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoRoom_SendMessageTypingIndicationNative(JNIEnv *env, jobject,
                                                                                                       jlong pointer, jobject indication)
{
    return TesmoJniBoolean(TesmoRoomSendMessageTypingIndication(TesmoJniHandle(pointer),
                                                    TesmoChatMessageTypingIndication(TesmoChatMessageTypingIndicationFromJava_(env, indication))));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoRoom_MessageSearchNative(JNIEnv *env, jobject, jlong pointer,
                                                                                         jstring searchText, jint start, jint count)
{
    TesmoJniText text(env, searchText);
    if (!text.ok()) return JNI_FALSE;
    return TesmoJniBoolean(TesmoRoomMessageSearch(TesmoJniHandle(pointer), text.c_str(), static_cast<ZelUint32>(start), static_cast<ZelUint32>(count),
                                      TesmoRoomJniOnMessageSearchResults_));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoRoom_RegisterMessageEventListenerNative(JNIEnv *, jobject,
                                                                                                        jlong pointer)
{
    return TesmoJniBoolean(TesmoRoomRegisterMessageEventListener(TesmoJniHandle(pointer), TesmoRoomJniOnMessageReceived_, TesmoRoomJniOnMessageAcknowledged_,
                                                     TesmoRoomJniOnMessageRead_, TesmoRoomJniOnMessageTypingIndication_));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoRoom_UnregisterMessageEventListenerNative(JNIEnv *, jobject,
                                                                                                          jlong pointer)
{
    return TesmoJniBoolean(TesmoRoomUnregisterMessageEventListener(TesmoJniHandle(pointer)));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoRoom_GetHistoryNative(JNIEnv *, jobject, jlong pointer, jint count)
{
    return TesmoJniBoolean(TesmoRoomGetHistory(TesmoJniHandle(pointer), static_cast<ZelUint32>(count), TesmoRoomJniOnGetHistoryResults_));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoRoom_GetHistoryByIdNative(JNIEnv *, jobject, jlong pointer,
                                                                                          jlong messageId, jint before, jint after)
{
    return TesmoJniBoolean(TesmoRoomGetHistoryById(TesmoJniHandle(pointer), static_cast<ZelInt64>(messageId), static_cast<ZelUint32>(before),
                                       static_cast<ZelUint32>(after), TesmoRoomJniOnGetHistoryResults_));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoRoom_GetHistoryByTimeNative(JNIEnv *, jobject, jlong pointer, jlong time,
                                                                                            jint before, jint after)
{
    return TesmoJniBoolean(TesmoRoomGetHistoryByTime(TesmoJniHandle(pointer), static_cast<ZelInt64>(time), static_cast<ZelUint32>(before),
                                         static_cast<ZelUint32>(after), TesmoRoomJniOnGetHistoryResults_));
}

JNIEXPORT void JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoRoom_DeleteNative(JNIEnv *, jobject, jlong pointer)
{
    (void)TesmoRoomDelete(TesmoJniHandle(pointer), TesmoRoomJniOnDeleteResult_);
}

JNIEXPORT void JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoRoom_SetFavoriteNative(JNIEnv *, jobject, jlong pointer, jboolean favorite)
{
    (void)TesmoRoomSetFavorite(TesmoJniHandle(pointer), favorite == JNI_TRUE, TesmoRoomJniOnSetFavoriteResult_);
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoRoom_SetSubjectNative(JNIEnv *env, jobject, jlong pointer, jstring subject)
{
    TesmoJniText text(env, subject);
    return TesmoJniBoolean(TesmoRoomSetSubject(TesmoJniHandle(pointer), text.c_str()));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoRoom_InviteNative(JNIEnv *env, jobject, jlong pointer, jstring userId,
                                                                                  jstring message)
{
    TesmoJniText id(env, userId), text(env, message);
    ZelString user;
    if (ZelStringConstructCStrLen(&user, id.c_str(), static_cast<ZelUint>(id.size()), TesmoJniAllocator()) == nullptr) return JNI_FALSE;
    const ZelBool invited = TesmoRoomInvite(TesmoJniHandle(pointer), &user, text.c_str());
    ZelStringDestruct(&user);
    return TesmoJniBoolean(invited);
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoRoom_InviteNNative(JNIEnv *env, jobject, jlong pointer, jobject userIds,
                                                                                   jstring message)
{
    ZelVector_ZelString users;
    ZelVector_ZelStringConstruct(&users, TesmoJniAllocator());
    StringsIn(env, userIds, &users);
    TesmoJniText text(env, message);
    const ZelBool invited = TesmoRoomInviteN(TesmoJniHandle(pointer), &users, text.c_str());
    ZelVector_ZelStringDestruct(&users);
    return TesmoJniBoolean(invited);
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoRoom_InviteAllNative(JNIEnv *env, jobject, jlong pointer, jstring message)
{
    TesmoJniText text(env, message);
    return TesmoJniBoolean(TesmoRoomInviteAll(TesmoJniHandle(pointer), text.c_str()));
}

JNIEXPORT jobject JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoRoom_GetTypeNative(JNIEnv *env, jobject, jlong pointer)
{
    return TesmoRoomTypeToJava_(env, TesmoRoomGetType(TesmoJniHandle(pointer)));
}

// The room's user as its Java object: the same object while the user's peer lives.
JNIEXPORT jobject JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoRoom_GetUserNative(JNIEnv *env, jobject, jlong pointer)
{
    const ZelSharedPtr *user = TesmoRoomGetUser(TesmoJniHandle(pointer));
    return user != nullptr ? TesmoJniObjectOut(env, user, kTesmoJniUser) : nullptr;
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

JNIEXPORT void JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoRoom_GetSelectedLocalMonitorsNative(JNIEnv *env, jobject, jlong pointer,
                                                                                                jobject list)
{
    (void)SelectedDevices<ZelVector_TesmoLocalMonitor, ZelVector_TesmoLocalMonitorConstruct, ZelVector_TesmoLocalMonitorPushBack, ZelVector_TesmoLocalMonitorDestruct>(
        env, pointer, list, kTesmoJniLocalMonitor, TesmoRoomGetSelectedLocalMonitors);
}

JNIEXPORT void JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoRoom_GetSelectedLocalWindowSharesNative(JNIEnv *env, jobject, jlong pointer,
                                                                                                    jobject list)
{
    (void)SelectedDevices<ZelVector_TesmoLocalWindowShare, ZelVector_TesmoLocalWindowShareConstruct, ZelVector_TesmoLocalWindowSharePushBack, ZelVector_TesmoLocalWindowShareDestruct>(
        env, pointer, list, kTesmoJniLocalWindowShare, TesmoRoomGetSelectedLocalWindowShares);
}

JNIEXPORT void JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoRoom_AddLocalCameraNative(JNIEnv *env, jobject, jlong pointer, jobject camera,
                                                                                      jboolean replace)
{
    WithDevice(env, camera, kTesmoJniLocalCamera, [&](const ZelSharedPtr *d) { TesmoRoomAddLocalCamera(TesmoJniHandle(pointer), d, replace); });
}

JNIEXPORT void JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoRoom_RemoveLocalCameraNative(JNIEnv *env, jobject, jlong pointer, jobject camera)
{
    WithDevice(env, camera, kTesmoJniLocalCamera, [&](const ZelSharedPtr *d) { TesmoRoomRemoveLocalCamera(TesmoJniHandle(pointer), d); });
}

JNIEXPORT void JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoRoom_AddLocalMicrophoneNative(JNIEnv *env, jobject, jlong pointer,
                                                                                          jobject microphone, jboolean replace,
                                                                                          jboolean echoCancellation)
{
    WithDevice(env, microphone, kTesmoJniLocalMicrophone,
               [&](const ZelSharedPtr *d) { TesmoRoomAddLocalMicrophone(TesmoJniHandle(pointer), d, replace, echoCancellation); });
}

JNIEXPORT void JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoRoom_RemoveLocalMicrophoneNative(JNIEnv *env, jobject, jlong pointer,
                                                                                             jobject microphone)
{
    WithDevice(env, microphone, kTesmoJniLocalMicrophone, [&](const ZelSharedPtr *d) { TesmoRoomRemoveLocalMicrophone(TesmoJniHandle(pointer), d); });
}

JNIEXPORT void JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoRoom_AddLocalMonitorNative(JNIEnv *env, jobject, jlong pointer, jobject monitor,
                                                                                       jboolean replace)
{
    WithDevice(env, monitor, kTesmoJniLocalMonitor, [&](const ZelSharedPtr *d) { TesmoRoomAddLocalMonitor(TesmoJniHandle(pointer), d, replace); });
}

JNIEXPORT void JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoRoom_RemoveLocalMonitorNative(JNIEnv *env, jobject, jlong pointer, jobject monitor)
{
    WithDevice(env, monitor, kTesmoJniLocalMonitor, [&](const ZelSharedPtr *d) { TesmoRoomRemoveLocalMonitor(TesmoJniHandle(pointer), d); });
}

JNIEXPORT void JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoRoom_AddLocalRendererNative(JNIEnv *env, jobject, jlong pointer, jobject renderer,
                                                                                        jboolean replace)
{
    WithDevice(env, renderer, kTesmoJniLocalRenderer, [&](const ZelSharedPtr *d) { TesmoRoomAddLocalRenderer(TesmoJniHandle(pointer), d, replace); });
}

JNIEXPORT void JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoRoom_RemoveLocalRendererNative(JNIEnv *env, jobject, jlong pointer,
                                                                                           jobject renderer)
{
    WithDevice(env, renderer, kTesmoJniLocalRenderer, [&](const ZelSharedPtr *d) { TesmoRoomRemoveLocalRenderer(TesmoJniHandle(pointer), d); });
}

JNIEXPORT void JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoRoom_AddLocalSpeakerNative(JNIEnv *env, jobject, jlong pointer, jobject speaker,
                                                                                       jboolean replace, jboolean echoCancellation)
{
    WithDevice(env, speaker, kTesmoJniLocalSpeaker,
               [&](const ZelSharedPtr *d) { TesmoRoomAddLocalSpeaker(TesmoJniHandle(pointer), d, replace, echoCancellation); });
}

JNIEXPORT void JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoRoom_RemoveLocalSpeakerNative(JNIEnv *env, jobject, jlong pointer, jobject speaker)
{
    WithDevice(env, speaker, kTesmoJniLocalSpeaker, [&](const ZelSharedPtr *d) { TesmoRoomRemoveLocalSpeaker(TesmoJniHandle(pointer), d); });
}

JNIEXPORT void JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoRoom_AddLocalWindowShareNative(JNIEnv *env, jobject, jlong pointer,
                                                                                           jobject windowShare, jboolean replace)
{
    WithDevice(env, windowShare, kTesmoJniLocalWindowShare,
               [&](const ZelSharedPtr *d) { TesmoRoomAddLocalWindowShare(TesmoJniHandle(pointer), d, replace); });
}

JNIEXPORT void JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoRoom_RemoveLocalWindowShareNative(JNIEnv *env, jobject, jlong pointer,
                                                                                              jobject windowShare)
{
    WithDevice(env, windowShare, kTesmoJniLocalWindowShare,
               [&](const ZelSharedPtr *d) { TesmoRoomRemoveLocalWindowShare(TesmoJniHandle(pointer), d); });
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoRoom_SetMaxAudioSourcesNative(JNIEnv *, jobject, jlong pointer, jint count)
{
    return TesmoJniBoolean(TesmoRoomSetMaxAudioSources(TesmoJniHandle(pointer), static_cast<ZelUint32>(count)));
}

// Null: no dynamic renderer. A foreign object, or one whose handle is gone, sets none either.
JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoRoom_SetDynamicLocalRendererNative(JNIEnv *env, jobject, jlong pointer,
                                                                                                   jobject renderer)
{
    return TesmoJniBoolean(TesmoRoomSetDynamicLocalRenderer(TesmoJniHandle(pointer), TesmoJniObjectIn(env, renderer, kTesmoJniLocalRenderer)));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoRoom_SetDynamicGenerationPositionNative(JNIEnv *, jobject, jlong pointer,
                                                                                                        jint generation, jint x, jint y,
                                                                                                        jint width, jint height,
                                                                                                        jlong frameInterval)
{
    return TesmoJniBoolean(TesmoRoomSetDynamicGenerationPosition(TesmoJniHandle(pointer), static_cast<ZelUint32>(generation), x, y,
                                                     static_cast<ZelUint32>(width), static_cast<ZelUint32>(height), frameInterval));
}

} // extern "C"
