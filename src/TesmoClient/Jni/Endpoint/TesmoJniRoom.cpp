// The lifecycle natives of com.tesmo.TesmoClient.Endpoint.TesmoRoom: Java objects of it come from
// the library, each with a handle copy of its own.
#include "com_tesmo_TesmoClient_Endpoint_TesmoRoom.h"

#include "TesmoClient/Jni/TesmoJniKinds.h"

extern "C" {

JNIEXPORT jlong JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoRoom_ConstructCopyNative(JNIEnv *env, jobject self, jlong other)
{
    return TesmoJniConstructCopy(env, self, other, kTesmoJniRoom);
}

JNIEXPORT void JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoRoom_DestructNative(JNIEnv *env, jclass, jlong pointer)
{
    TesmoJniDestruct(env, pointer, kTesmoJniRoom);
}

} // extern "C"
