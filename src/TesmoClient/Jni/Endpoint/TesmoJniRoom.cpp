// The natives of com.tesmo.TesmoClient.Endpoint.TesmoRoom for entering, leaving and media, and
// the room's outcomes: each calls one On... method of the room's Java peer, on the thread that
// raised it (attached for the call when it was not). Java objects of a room come from the library,
// each with a handle copy of its own.
#include "TesmoClient/Jni/Endpoint/TesmoJniRoom.h"

#include "com_tesmo_TesmoClient_Endpoint_TesmoRoom.h"

#include "TesmoClient/Jni/Endpoint/TesmoJniEndpointEnums.h"
#include "TesmoClient/Jni/TesmoJniKinds.h"

namespace {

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

} // extern "C"
