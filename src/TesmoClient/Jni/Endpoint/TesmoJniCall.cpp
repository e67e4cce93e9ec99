// The lifecycle natives of com.tesmo.TesmoClient.Endpoint.TesmoCall: Java objects of it come from
// the library, each with a handle copy of its own.
#include "com_tesmo_TesmoClient_Endpoint_TesmoCall.h"

#include "TesmoClient/Jni/TesmoJniKinds.h"

extern "C" {

JNIEXPORT jlong JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoCall_ConstructCopyNative(JNIEnv *env, jobject self, jlong other)
{
    return TesmoJniConstructCopy(env, self, other, kTesmoJniCall);
}

JNIEXPORT void JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoCall_DestructNative(JNIEnv *env, jclass, jlong pointer)
{
    TesmoJniDestruct(env, pointer, kTesmoJniCall);
}

} // extern "C"
