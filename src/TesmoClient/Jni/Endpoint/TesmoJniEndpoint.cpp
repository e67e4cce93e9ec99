// The natives of com.tesmo.TesmoClient.Endpoint.TesmoEndpoint: the endpoint's construction,
// copies and release, its identity texts and its statistics text.
#include "com_tesmo_TesmoClient_Endpoint_TesmoEndpoint.h"

#include "TesmoClient/Jni/Endpoint/TesmoJniEndpointEnums.h"
#include "TesmoClient/Jni/Endpoint/TesmoJniStats.h"
#include "TesmoClient/Jni/TesmoJniKinds.h"
#include "TesmoClient/TesmoEndpoint.h"

extern "C" {

JNIEXPORT jlong JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_ConstructNative(JNIEnv *env, jobject self, jobject viewId,
                                                                                      jobject viewStyle, jint remoteParticipants,
                                                                                      jstring consoleLogFilter,
                                                                                      jstring logFileFilter, jstring logFileName)
{
    // The view identifier points at a variable holding the view's reference for the call.
    jobject viewVariable = viewId;
    const void *view = viewId != nullptr ? &viewVariable : nullptr;
    const int style = TesmoLocalRendererViewStyleFromJava_(env, viewStyle);
    TesmoJniText console(env, consoleLogFilter), fileFilter(env, logFileFilter), fileName(env, logFileName);
    if (!console.ok() || !fileFilter.ok() || !fileName.ok()) return 0;
    ZelSharedPtr *handle = TesmoJniOwnedHandleAllocate(env, self);
    if (handle == nullptr) return 0;
    // A null filter is no filter; the endpoint counts one initialisation of the library itself.
    TesmoEndpoint *endpoint = TesmoEndpointConstruct(handle, view, style, static_cast<ZelUint32>(remoteParticipants), console.get(),
                                                     fileFilter.get(), fileName.get(), nullptr);
    if (endpoint == nullptr) {
        TesmoJniOwnedHandleFree(env, handle);
        return 0;
    }
    TesmoJniAdoptPeer(env, endpoint, self, kTesmoJniEndpoint);
    if (TesmoEndpointGetUserData(endpoint) == nullptr) {
        TesmoEndpointDisable(endpoint);
        ZelSharedPtrDestruct(endpoint);
        TesmoJniOwnedHandleFree(env, handle);
        return 0;
    }
    return TesmoJniPointer(endpoint);
}

JNIEXPORT jlong JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_ConstructCopyNative(JNIEnv *env, jobject self, jlong other)
{
    return TesmoJniConstructCopy(env, self, other, kTesmoJniEndpoint);
}

JNIEXPORT void JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_DestructNative(JNIEnv *env, jclass, jlong pointer)
{
    TesmoJniDestruct(env, pointer, kTesmoJniEndpoint);
}

JNIEXPORT jstring JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_GetIdNative(JNIEnv *env, jobject, jlong pointer)
{
    return TesmoJniZelString(env, TesmoEndpointGetId(TesmoJniHandle(pointer)));
}

JNIEXPORT jstring JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_GetApplicationTagNative(JNIEnv *env, jobject,
                                                                                                jlong pointer)
{
    return TesmoJniZelString(env, TesmoEndpointGetApplicationTag(TesmoJniHandle(pointer)));
}

JNIEXPORT jstring JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_GetStatsJsonNative(JNIEnv *env, jobject, jlong pointer)
{
    // Under the lock of the endpoint's statistics natives: the text and the record it is made
    // from are the endpoint's own, rebuilt by each call.
    ZelSharedPtr *endpoint = TesmoJniHandle(pointer);
    std::lock_guard<std::mutex> lock(TesmoJniEndpointStatsMutex_(endpoint));
    return TesmoJniZelString(env, TesmoEndpointGetStatsJson(endpoint));
}

} // extern "C"
