// The static natives of com.tesmo.TesmoClient.Endpoint.Endpoint: the library's initialisation,
// its version texts, the experimental options and the application's context.
#include "com_tesmo_TesmoClient_Endpoint_Endpoint.h"

#include "TesmoClient/Jni/TesmoJni.h"
#include "TesmoClient/TesmoEndpoint.h"

extern "C" {

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_Endpoint_InitializeNative(JNIEnv *, jclass)
{
    return TesmoEndpointInitialize() ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT void JNICALL Java_com_tesmo_TesmoClient_Endpoint_Endpoint_UninitializeNative(JNIEnv *, jclass)
{
    TesmoEndpointUninitialize();
}

// Both texts exist only while the library is initialised: "" otherwise.
JNIEXPORT jstring JNICALL Java_com_tesmo_TesmoClient_Endpoint_Endpoint_GetVersionNative(JNIEnv *env, jclass)
{
    return TesmoJniZelString(env, TesmoEndpointGetVersion());
}

JNIEXPORT jstring JNICALL Java_com_tesmo_TesmoClient_Endpoint_Endpoint_GetBuildTagNative(JNIEnv *env, jclass)
{
    return TesmoJniZelString(env, TesmoEndpointGetBuildTag());
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_Endpoint_SetExperimentalOptionsNative(JNIEnv *env, jclass,
                                                                                                  jstring options)
{
    TesmoJniText text(env, options);
    return text.ok() && TesmoEndpointSetExperimentalOptions(text.c_str()) ? JNI_TRUE : JNI_FALSE;
}

// Unlike the connector's twin, this one leaves the class cache's context marker alone.
JNIEXPORT void JNICALL Java_com_tesmo_TesmoClient_Endpoint_Endpoint_SetApplicationUIContextNative(JNIEnv *env, jclass,
                                                                                                jobject context)
{
    TesmoJniHandApplicationContext(env, context);
}

} // extern "C"
