// The natives of com.tesmo.TesmoClient.Endpoint.TesmoEndpoint that set what the endpoint logs to
// and tells of itself: its file logger, its application tag and its location.
#include "com_tesmo_TesmoClient_Endpoint_TesmoEndpoint.h"

#include "TesmoClient/Jni/TesmoJni.h"
#include "TesmoClient/TesmoEndpoint.h"

extern "C" {

// False when a file logger is already on; an empty name lets the endpoint choose its file.
JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_EnableFileLoggerNative(JNIEnv *env, jobject, jlong pointer,
                                                                                                jstring fileName, jstring filter)
{
    TesmoJniText name(env, fileName), f(env, filter);
    if (!name.ok() || !f.ok()) return JNI_FALSE;
    return TesmoEndpointEnableFileLogger(TesmoJniHandle(pointer), name.c_str(), f.get()) ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_SetApplicationTagNative(JNIEnv *env, jobject, jlong pointer,
                                                                                                 jstring tag)
{
    TesmoJniText text(env, tag);
    return text.ok() && TesmoEndpointSetApplicationTag(TesmoJniHandle(pointer), text.c_str()) ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_SetLocationNative(JNIEnv *, jobject, jlong pointer,
                                                                                           jdouble latitude, jdouble longitude)
{
    return TesmoEndpointSetLocation(TesmoJniHandle(pointer), latitude, longitude) ? JNI_TRUE : JNI_FALSE;
}

} // extern "C"
