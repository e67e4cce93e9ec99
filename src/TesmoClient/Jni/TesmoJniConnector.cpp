// The natives of com.tesmo.TesmoClient.Connector.TesmoConnector and the trampolines of its events.
#include "com_tesmo_TesmoClient_Connector_TesmoConnector.h"

#include "TesmoClient/Jni/TesmoJniConnectorListener.h"
#include "TesmoClient/Jni/TesmoJniKinds.h"
#include "TesmoClient/Jni/TesmoJniLogRecord.h"

namespace {

constexpr char kConnectorInterfaceSignature[] = "(Lcom/tesmo/TesmoClient/TesmoNetworkInterface;)V";

void ConnectorInterfaceEvent(TesmoConnector *connector, const TesmoNetworkInterface *networkInterface, const char *method)
{
    TesmoJniEvent event(connector, kTesmoJniConnector);
    JNIEnv *env = event.env();
    if (env == nullptr) return;
    jobject object = TesmoJniObjectOut(env, networkInterface, kTesmoJniNetworkInterface);
    event.Call(method, kConnectorInterfaceSignature, object);
    TesmoJniDelete(env, object);
}

} // namespace

void TesmoJniConnectorOnSuccess(TesmoConnector *connector)
{
    TesmoJniEvent event(connector, kTesmoJniConnector);
    if (event.env() == nullptr) return;
    event.Call("OnSuccess", "()V");
}

void TesmoJniConnectorOnFailure(TesmoConnector *connector, TesmoConnectorFailReason reason)
{
    TesmoJniEvent event(connector, kTesmoJniConnector);
    JNIEnv *env = event.env();
    if (env == nullptr) return;
    jobject constant = TesmoJniConnectorFailReasonOut(env, reason);
    event.Call("OnFailure", "(Lcom/tesmo/TesmoClient/Connector/TesmoConnector$TesmoConnectorFailReason;)V", constant);
    TesmoJniDelete(env, constant);
}

void TesmoJniConnectorOnDisconnected(TesmoConnector *connector, TesmoConnectorDisconnectReason reason)
{
    TesmoJniEvent event(connector, kTesmoJniConnector);
    JNIEnv *env = event.env();
    if (env == nullptr) return;
    jobject constant = TesmoJniConnectorDisconnectReasonOut(env, reason);
    event.Call("OnDisconnected", "(Lcom/tesmo/TesmoClient/Connector/TesmoConnector$TesmoConnectorDisconnectReason;)V", constant);
    TesmoJniDelete(env, constant);
}

void TesmoJniConnectorOnNetworkInterfaceAdded(TesmoConnector *connector, const TesmoNetworkInterface *networkInterface)
{
    ConnectorInterfaceEvent(connector, networkInterface, "OnNetworkInterfaceAdded");
}

void TesmoJniConnectorOnNetworkInterfaceRemoved(TesmoConnector *connector, const TesmoNetworkInterface *networkInterface)
{
    ConnectorInterfaceEvent(connector, networkInterface, "OnNetworkInterfaceRemoved");
}

void TesmoJniConnectorOnNetworkInterfaceSelected(TesmoConnector *connector, const TesmoNetworkInterface *networkInterface,
                                                 TesmoNetworkInterfaceTransportType transportType)
{
    TesmoJniEvent event(connector, kTesmoJniConnector);
    JNIEnv *env = event.env();
    if (env == nullptr) return;
    jobject object = TesmoJniObjectOut(env, networkInterface, kTesmoJniNetworkInterface);
    jobject constant = TesmoJniNetworkInterfaceTransportTypeOut(env, transportType);
    event.Call("OnNetworkInterfaceSelected",
               "(Lcom/tesmo/TesmoClient/TesmoNetworkInterface;"
               "Lcom/tesmo/TesmoClient/TesmoNetworkInterface$TesmoNetworkInterfaceTransportType;)V",
               object, constant);
    TesmoJniDelete(env, constant);
    TesmoJniDelete(env, object);
}

void TesmoJniConnectorOnNetworkInterfaceStateUpdated(TesmoConnector *connector, const TesmoNetworkInterface *networkInterface,
                                                     TesmoNetworkInterfaceState state)
{
    TesmoJniEvent event(connector, kTesmoJniConnector);
    JNIEnv *env = event.env();
    if (env == nullptr) return;
    jobject object = TesmoJniObjectOut(env, networkInterface, kTesmoJniNetworkInterface);
    jobject constant = TesmoJniNetworkInterfaceStateOut(env, state);
    event.Call("OnNetworkInterfaceStateUpdated",
               "(Lcom/tesmo/TesmoClient/TesmoNetworkInterface;Lcom/tesmo/TesmoClient/TesmoNetworkInterface$TesmoNetworkInterfaceState;)V",
               object, constant);
    TesmoJniDelete(env, constant);
    TesmoJniDelete(env, object);
}

namespace {
// Set while this thread runs the connector's Java OnLog: a record logged meanwhile (by the Java
// method's own native calls) is dropped instead of calling Java again inside the log's dispatch.
thread_local bool tInConnectorOnLog = false;
} // namespace

void TesmoJniConnectorOnLog(TesmoConnector *connector, const TesmoLogRecord *record)
{
    if (tInConnectorOnLog || record == nullptr) return;
    tInConnectorOnLog = true;
    {
        TesmoJniEvent event(connector, kTesmoJniConnector);
        if (JNIEnv *env = event.env()) {
            jobject object = TesmoJniLogRecordOut(env, record);
            if (object != nullptr) event.Call("OnLog", "(Lcom/tesmo/TesmoClient/Endpoint/TesmoLogRecord;)V", object);
            TesmoJniDelete(env, object);
        }
    }
    tInConnectorOnLog = false;
}

void TesmoJniConnectorRecorderInCall(TesmoConnector *connector, ZelBool recorderInCall)
{
    TesmoJniEvent event(connector, kTesmoJniConnector);
    if (event.env() == nullptr) return;
    event.Call("RecorderInCall", "(Z)V", static_cast<jboolean>(recorderInCall ? JNI_TRUE : JNI_FALSE));
}

void TesmoJniConnectorOnAvailableResourcesChanged(TesmoConnector *connector, ZelInt32 cpuEncode, ZelInt32 cpuDecode,
                                                  ZelInt32 bandwidthSend, ZelInt32 bandwidthReceive)
{
    TesmoJniEvent event(connector, kTesmoJniConnector);
    if (event.env() == nullptr) return;
    event.Call("OnAvailableResourcesChanged", "(IIII)V", static_cast<jint>(cpuEncode), static_cast<jint>(cpuDecode),
               static_cast<jint>(bandwidthSend), static_cast<jint>(bandwidthReceive));
}

void TesmoJniConnectorOnMaxRemoteSourcesChanged(TesmoConnector *connector, ZelUint32 maxRemoteSources)
{
    TesmoJniEvent event(connector, kTesmoJniConnector);
    if (event.env() == nullptr) return;
    event.Call("OnMaxRemoteSourcesChanged", "(I)V", static_cast<jint>(maxRemoteSources));
}

void TesmoJniConnectorOnWebProxyCredentialsRequest(TesmoConnector *connector)
{
    TesmoJniEvent event(connector, kTesmoJniConnector);
    if (event.env() == nullptr) return;
    event.Call("OnWebProxyCredentialsRequest", "()V");
}

extern "C" {

JNIEXPORT jlong JNICALL Java_com_tesmo_TesmoClient_Connector_TesmoConnector_ConstructNative(JNIEnv *env, jobject self, jobject view,
                                                                                        jobject viewStyle, jint remoteParticipants,
                                                                                        jstring logFileFilter, jstring logFileName,
                                                                                        jlong userData)
{
    ZelSharedPtr *handle = TesmoJniHandleAllocate();
    if (handle == nullptr) return 0;
    jobject viewVariable = view;
    const void *viewId = view != nullptr ? &viewVariable : nullptr;
    const int style = TesmoJniConnectorViewStyleIn(env, viewStyle);
    TesmoJniText filter(env, logFileFilter), name(env, logFileName);
    TesmoConnector *connector = nullptr;
    if (filter.ok() && name.ok())
        connector = TesmoConnectorConstruct(handle, viewId, static_cast<TesmoConnectorViewStyle>(style),
                                            static_cast<ZelUint32>(remoteParticipants), filter.c_str(), name.c_str(),
                                            reinterpret_cast<void *>(static_cast<intptr_t>(userData)));
    if (connector == nullptr) {
        TesmoJniHandleFree(handle);
        return 0;
    }
    // The Java object becomes the peer: the user data the application passed is replaced.
    TesmoConnectorSetUserData(connector, nullptr);
    TesmoJniAdoptPeer(env, connector, self, kTesmoJniConnector);
    if (TesmoConnectorGetUserData(connector) == nullptr) {
        TesmoConnectorDisable(connector);
        ZelSharedPtrDestruct(connector);
        TesmoJniHandleFree(handle);
        return 0;
    }
    return TesmoJniPointer(connector);
}

JNIEXPORT jlong JNICALL Java_com_tesmo_TesmoClient_Connector_TesmoConnector_ConstructCopyNative(JNIEnv *env, jobject self, jlong other)
{
    return TesmoJniConstructCopy(env, self, other, kTesmoJniConnector);
}

JNIEXPORT void JNICALL Java_com_tesmo_TesmoClient_Connector_TesmoConnector_DestructNative(JNIEnv *env, jclass, jlong pointer)
{
    TesmoJniDestruct(env, pointer, kTesmoJniConnector);
}

JNIEXPORT jobject JNICALL Java_com_tesmo_TesmoClient_Connector_TesmoConnector_AssignNative(JNIEnv *env, jclass, jlong pointer)
{
    return TesmoJniAssign(env, pointer, kTesmoJniConnector);
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Connector_TesmoConnector_ConnectNative(JNIEnv *env, jclass, jlong pointer,
                                                                                         jstring host, jstring token,
                                                                                         jstring displayName, jstring resourceId)
{
    TesmoJniText h(env, host), t(env, token), d(env, displayName), r(env, resourceId);
    if (!h.ok() || !t.ok() || !d.ok() || !r.ok()) return JNI_FALSE;
    return TesmoConnectorConnect(TesmoJniHandle(pointer), h.c_str(), t.c_str(), d.c_str(), r.c_str(), TesmoJniConnectorOnSuccess,
                                 TesmoJniConnectorOnFailure, TesmoJniConnectorOnDisconnected)
               ? JNI_TRUE
               : JNI_FALSE;
}

JNIEXPORT void JNICALL Java_com_tesmo_TesmoClient_Connector_TesmoConnector_DisconnectNative(JNIEnv *, jclass, jlong pointer)
{
    TesmoConnectorDisconnect(TesmoJniHandle(pointer));
}

JNIEXPORT void JNICALL Java_com_tesmo_TesmoClient_Connector_TesmoConnector_DisableNative(JNIEnv *, jclass, jlong pointer)
{
    TesmoConnectorDisable(TesmoJniHandle(pointer));
}

JNIEXPORT jobject JNICALL Java_com_tesmo_TesmoClient_Connector_TesmoConnector_GetStateNative(JNIEnv *env, jclass, jlong pointer)
{
    return TesmoJniConnectorStateOut(env, TesmoConnectorGetState(TesmoJniHandle(pointer)));
}

JNIEXPORT void JNICALL Java_com_tesmo_TesmoClient_Connector_TesmoConnector_SetCertificateAuthorityListNative(JNIEnv *env, jclass,
                                                                                                         jlong pointer,
                                                                                                         jstring list)
{
    TesmoJniText text(env, list);
    if (text.ok()) TesmoConnectorSetCertificateAuthorityList(TesmoJniHandle(pointer), text.c_str());
}

JNIEXPORT void JNICALL Java_com_tesmo_TesmoClient_Connector_TesmoConnector_SetWebProxyAddressCredentialsNative(
    JNIEnv *env, jclass, jlong pointer, jstring proxyAddress, jstring userName, jstring password)
{
    TesmoJniText a(env, proxyAddress), u(env, userName), p(env, password);
    if (a.ok() && u.ok() && p.ok()) TesmoConnectorSetWebProxyAddressCredentials(TesmoJniHandle(pointer), a.c_str(), u.c_str(), p.c_str());
}

} // extern "C"
