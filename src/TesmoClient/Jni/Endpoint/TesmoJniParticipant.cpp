// The natives of com.tesmo.TesmoClient.Endpoint.TesmoParticipant: Java objects of it come from
// the library, each with a handle copy of its own, and read the participant's identity and flags.
#include "com_tesmo_TesmoClient_Endpoint_TesmoParticipant.h"

#include "TesmoClient/Internal/TesmoContact.h"
#include "TesmoClient/Internal/TesmoParticipantInternal.h"
#include "TesmoClient/Jni/Endpoint/TesmoJniContact.h"
#include "TesmoClient/Jni/TesmoJniKinds.h"
#include "TesmoClient/TesmoParticipant.h"

namespace {


} // namespace

extern "C" {

JNIEXPORT jlong JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoParticipant_ConstructCopyNative(JNIEnv *env, jobject self, jlong other)
{
    return TesmoJniConstructCopy(env, self, other, kTesmoJniParticipant);
}

JNIEXPORT void JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoParticipant_DestructNative(JNIEnv *env, jclass, jlong pointer)
{
    TesmoJniDestruct(env, pointer, kTesmoJniParticipant);
}

JNIEXPORT jstring JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoParticipant_GetIdNative(JNIEnv *env, jobject, jlong pointer)
{
    return TesmoJniZelString(env, TesmoParticipantGetId(TesmoJniHandle(pointer)));
}

JNIEXPORT jstring JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoParticipant_GetNameNative(JNIEnv *env, jobject, jlong pointer)
{
    return TesmoJniZelString(env, TesmoParticipantGetName(TesmoJniHandle(pointer)));
}

JNIEXPORT jstring JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoParticipant_GetUserIdNative(JNIEnv *env, jobject, jlong pointer)
{
    return TesmoJniZelString(env, TesmoParticipantGetUserId(TesmoJniHandle(pointer)));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoParticipant_IsHiddenNative(JNIEnv *, jobject, jlong pointer)
{
    return TesmoJniBoolean(TesmoParticipantIsHidden(TesmoJniHandle(pointer)));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoParticipant_IsLocalNative(JNIEnv *, jobject, jlong pointer)
{
    return TesmoJniBoolean(TesmoParticipantIsLocal(TesmoJniHandle(pointer)));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoParticipant_IsRecordingNative(JNIEnv *, jobject, jlong pointer)
{
    return TesmoJniBoolean(TesmoParticipantIsRecording(TesmoJniHandle(pointer)));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoParticipant_IsSelectableNative(JNIEnv *, jobject, jlong pointer)
{
    return TesmoJniBoolean(TesmoParticipantIsSelectable(TesmoJniHandle(pointer)));
}

// A new contact each call, or null when the participant's signalling named none.
JNIEXPORT jobject JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoParticipant_GetContactNative(JNIEnv *env, jobject, jlong pointer)
{
    TesmoContact contact;
    if (TesmoParticipantGetContact(TesmoJniHandle(pointer), &contact) == nullptr) return nullptr;
    jobject out = TesmoContactToJava_(env, &contact);
    TesmoContactDestruct(&contact);
    return out;
}

} // extern "C"
