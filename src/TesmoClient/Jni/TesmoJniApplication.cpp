// The natives of com.tesmo.TesmoClient.Connector.Connector (the library's initialisation, the
// application's context, experimental options) and of com.tesmo.TesmoClient.Connector.TesmoGateway.
#include "com_tesmo_TesmoClient_Connector_Connector.h"
#include "com_tesmo_TesmoClient_Connector_TesmoGateway.h"

#include "TesmoClient/Jni/TesmoJniConnectorListener.h"
#include "TesmoClient/Jni/TesmoJniKinds.h"
#include "TesmoClient/TesmoEndpoint.h"
#include "TesmoClient/TesmoGateway.h"

// Given to TesmoGatewayConnect as a callback. The event attaches the calling thread if Java does
// not know it yet, and a gateway without a live peer has nobody to tell, so the call ends early.
void TesmoJniGatewayOnSuccess(TesmoGateway *gateway)
{
    TesmoJniEvent event(gateway, kTesmoJniGateway);
    if (event.env() == nullptr) return;
    event.Call("OnSuccess", "()V");
}

void TesmoJniGatewayOnFailure(TesmoGateway *gateway, TesmoGatewayFailReason reason)
{
    TesmoJniEvent event(gateway, kTesmoJniGateway);
    JNIEnv *env = event.env();
    if (env == nullptr) return;
    jobject constant = TesmoJniGatewayFailReasonOut(env, reason);
    // JNI matches this text exactly, so the nested enumeration keeps its dollar sign. If the
    // lookup fails, the failure is logged and the listener is not called.
    event.Call("OnFailure", "(Lcom/tesmo/TesmoClient/Connector/TesmoGateway$TesmoGatewayFailReason;)V", constant);
    TesmoJniDelete(env, constant);
}

void TesmoJniGatewayOnDisconnected(TesmoGateway *gateway, TesmoGatewayDisconnectReason reason)
{
    TesmoJniEvent event(gateway, kTesmoJniGateway);
    JNIEnv *env = event.env();
    if (env == nullptr) return;
    jobject constant = TesmoJniGatewayDisconnectReasonOut(env, reason);
    event.Call("OnDisconnected", "(Lcom/tesmo/TesmoClient/Connector/TesmoGateway$TesmoGatewayDisconnectReason;)V", constant);
    // Deleted while the event still exists, because its destructor may detach the thread and end
    // env. On a Java thread the reference would otherwise last until control returns to Java.
    TesmoJniDelete(env, constant);
}

extern "C" {

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Connector_Connector_InitializeNative(JNIEnv *, jclass)
{
    return TesmoEndpointInitialize() ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT void JNICALL Java_com_tesmo_TesmoClient_Connector_Connector_UninitializeNative(JNIEnv *, jclass)
{
    TesmoEndpointUninitialize();
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Connector_Connector_SetExperimentalOptionsNative(JNIEnv *env, jclass,
                                                                                                   jstring options)
{
    // Null options reach the endpoint as an empty string, because c_str() does not tell the two
    // apart. Refused storage gives false without calling the endpoint.
    TesmoJniText text(env, options);
    return text.ok() && TesmoEndpointSetExperimentalOptions(text.c_str()) ? JNI_TRUE : JNI_FALSE;
}

// Each call replaces the runtime's context, while the marker is set just when it is empty. It
// takes a global reference because self is a local one that ends with this native.
JNIEXPORT void JNICALL Java_com_tesmo_TesmoClient_Connector_Connector_SetApplicationUIContextNative(JNIEnv *env, jclass self,
                                                                                                 jobject context)
{
    TesmoJniHandApplicationContext(env, context);
    // The marker remembers who handed the first context over: the receiver, never the context.
    if (TesmoJniGetApplicationContext() == nullptr) TesmoJniSetApplicationContext(env->NewGlobalRef(self));
}

// Takes the receiver, where the other natives take the class, because the receiver becomes the
// gateway's peer if it has none, and the callbacks above then reach it. The result is the pointer
// to pass to DestructNative, or 0.
JNIEXPORT jlong JNICALL Java_com_tesmo_TesmoClient_Connector_TesmoGateway_ConstructCopyNative(JNIEnv *env, jobject self, jlong other)
{
    return TesmoJniConstructCopy(env, self, other, kTesmoJniGateway);
}

JNIEXPORT void JNICALL Java_com_tesmo_TesmoClient_Connector_TesmoGateway_DestructNative(JNIEnv *env, jclass, jlong pointer)
{
    TesmoJniDestruct(env, pointer, kTesmoJniGateway);
}

JNIEXPORT jobject JNICALL Java_com_tesmo_TesmoClient_Connector_TesmoGateway_AssignNative(JNIEnv *env, jclass, jlong pointer)
{
    return TesmoJniAssign(env, pointer, kTesmoJniGateway);
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Connector_TesmoGateway_ConnectNative(JNIEnv *env, jclass, jlong pointer,
                                                                                       jstring host, jstring token,
                                                                                       jstring displayName, jstring resourceId)
{
    // The converted texts live until this native returns, and null strings read as empty. If
    // storage for one is refused, the result is false and no callback has been handed over, so no
    // event follows from this call.
    TesmoJniText h(env, host), t(env, token), d(env, displayName), r(env, resourceId);
    if (!h.ok() || !t.ok() || !d.ok() || !r.ok()) return JNI_FALSE;
    return TesmoGatewayConnect(TesmoJniHandle(pointer), h.c_str(), t.c_str(), d.c_str(), r.c_str(), TesmoJniGatewayOnSuccess,
                               TesmoJniGatewayOnFailure, TesmoJniGatewayOnDisconnected)
               ? JNI_TRUE
               : JNI_FALSE;
}

JNIEXPORT void JNICALL Java_com_tesmo_TesmoClient_Connector_TesmoGateway_DisconnectNative(JNIEnv *, jclass, jlong pointer)
{
    TesmoGatewayDisconnect(TesmoJniHandle(pointer));
}

} // extern "C"
