// The connector's event groups from Java: the natives that register and unregister each group
// with the connector (handing it this library's trampolines), and the trampolines of the
// participant and chat groups. Every event is delivered to the connector's Java peer.
#include "com_tesmo_TesmoClient_Connector_TesmoConnector.h"

#include "TesmoClient/Jni/Device/TesmoJniDevices.h"
#include "TesmoClient/Jni/Endpoint/TesmoJniChatMessage.h"
#include "TesmoClient/Jni/TesmoJniConnectorListener.h"
#include "TesmoClient/Jni/TesmoJniKinds.h"

namespace {

constexpr char kConnectorParticipantSignature[] = "(Lcom/tesmo/TesmoClient/Endpoint/TesmoParticipant;)V";

void ConnectorParticipantEvent(TesmoConnector *connector, const TesmoParticipant *participant, const char *method)
{
    TesmoJniEvent event(connector, kTesmoJniConnector);
    JNIEnv *env = event.env();
    if (env == nullptr) return;
    jobject object = TesmoJniObjectOut(env, participant, kTesmoJniParticipant);
    event.Call(method, kConnectorParticipantSignature, object);
    TesmoJniDelete(env, object);
}

template <class Vector>
jobject ListOf(JNIEnv *env, const Vector *vector, const TesmoJniKind &kind)
{
    if (vector == nullptr || vector->begin == nullptr) return TesmoJniListOut(env, nullptr, 0, kind);
    return TesmoJniListOut(env, vector->begin, static_cast<size_t>(vector->end - vector->begin), kind);
}


TesmoConnector *ConnectorIn(jlong pointer) { return TesmoJniHandle(pointer); }

} // namespace

void TesmoJniConnectorOnParticipantJoined(TesmoConnector *connector, TesmoParticipant *participant)
{
    ConnectorParticipantEvent(connector, participant, "OnParticipantJoined");
}

void TesmoJniConnectorOnParticipantLeft(TesmoConnector *connector, TesmoParticipant *participant)
{
    ConnectorParticipantEvent(connector, participant, "OnParticipantLeft");
}

void TesmoJniConnectorOnDynamicParticipantChanged(TesmoConnector *connector, ZelVector_TesmoParticipant *participants,
                                                  ZelVector_TesmoRemoteCamera *remoteCameras)
{
    TesmoJniEvent event(connector, kTesmoJniConnector);
    JNIEnv *env = event.env();
    if (env == nullptr) return;
    jobject first = ListOf(env, participants, kTesmoJniParticipant);
    jobject second = ListOf(env, remoteCameras, kTesmoJniRemoteCamera);
    // A list the VM would not make is no event: Java is never told of participants it cannot see.
    if (first != nullptr && second != nullptr)
        event.Call("OnDynamicParticipantChanged", "(Ljava/util/ArrayList;Ljava/util/ArrayList;)V", first, second);
    TesmoJniDelete(env, second);
    TesmoJniDelete(env, first);
}

void TesmoJniConnectorOnLoudestParticipantChanged(TesmoConnector *connector, TesmoParticipant *participant, ZelBool audioOnly)
{
    TesmoJniEvent event(connector, kTesmoJniConnector);
    JNIEnv *env = event.env();
    if (env == nullptr) return;
    jobject object = TesmoJniObjectOut(env, participant, kTesmoJniParticipant);
    event.Call("OnLoudestParticipantChanged", "(Lcom/tesmo/TesmoClient/Endpoint/TesmoParticipant;Z)V", object,
               static_cast<jboolean>(audioOnly ? JNI_TRUE : JNI_FALSE));
    TesmoJniDelete(env, object);
}

void TesmoJniConnectorOnChatMessageReceived(TesmoConnector *connector, TesmoParticipant *participant, TesmoChatMessage *chatMessage)
{
    TesmoJniEvent event(connector, kTesmoJniConnector);
    JNIEnv *env = event.env();
    if (env == nullptr || chatMessage == nullptr) return;
    jobject sender = TesmoJniObjectOut(env, participant, kTesmoJniParticipant);
    jobject message = TesmoChatMessageToJava_(env, chatMessage);
    if (message != nullptr)
        event.Call("OnChatMessageReceived",
                   "(Lcom/tesmo/TesmoClient/Endpoint/TesmoParticipant;Lcom/tesmo/TesmoClient/Endpoint/TesmoChatMessage;)V", sender,
                   message);
    TesmoJniDelete(env, message);
    TesmoJniDelete(env, sender);
}

extern "C" {

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Connector_TesmoConnector_RegisterParticipantEventListenerNative(JNIEnv *, jclass,
                                                                                                                  jlong pointer)
{
    return TesmoJniBoolean(TesmoConnectorRegisterParticipantEventListener(ConnectorIn(pointer), TesmoJniConnectorOnParticipantJoined,
                                                              TesmoJniConnectorOnParticipantLeft,
                                                              TesmoJniConnectorOnDynamicParticipantChanged,
                                                              TesmoJniConnectorOnLoudestParticipantChanged));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Connector_TesmoConnector_UnregisterParticipantEventListenerNative(JNIEnv *, jclass,
                                                                                                                    jlong pointer)
{
    return TesmoJniBoolean(TesmoConnectorUnregisterParticipantEventListener(ConnectorIn(pointer)));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Connector_TesmoConnector_RegisterMessageEventListenerNative(JNIEnv *, jclass,
                                                                                                              jlong pointer)
{
    return TesmoJniBoolean(TesmoConnectorRegisterMessageEventListener(ConnectorIn(pointer), TesmoJniConnectorOnChatMessageReceived));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Connector_TesmoConnector_UnregisterMessageEventListenerNative(JNIEnv *, jclass,
                                                                                                                jlong pointer)
{
    return TesmoJniBoolean(TesmoConnectorUnregisterMessageEventListener(ConnectorIn(pointer)));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Connector_TesmoConnector_RegisterRecoderInCallEventListenerNative(JNIEnv *, jclass,
                                                                                                                    jlong pointer)
{
    return TesmoJniBoolean(TesmoConnectorRegisterRecoderInCallEventListener(ConnectorIn(pointer), TesmoJniConnectorRecorderInCall));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Connector_TesmoConnector_UnregisterRecoderInCallEventListenerNative(JNIEnv *, jclass,
                                                                                                                      jlong pointer)
{
    return TesmoJniBoolean(TesmoConnectorUnregisterRecoderInCallEventListener(ConnectorIn(pointer)));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Connector_TesmoConnector_RegisterResourceManagerEventListenerNative(JNIEnv *, jclass,
                                                                                                                      jlong pointer)
{
    return TesmoJniBoolean(TesmoConnectorRegisterResourceManagerEventListener(ConnectorIn(pointer), TesmoJniConnectorOnAvailableResourcesChanged,
                                                                  TesmoJniConnectorOnMaxRemoteSourcesChanged));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Connector_TesmoConnector_UnregisterResourceManagerEventListenerNative(JNIEnv *, jclass,
                                                                                                                        jlong pointer)
{
    return TesmoJniBoolean(TesmoConnectorUnregisterResourceManagerEventListener(ConnectorIn(pointer)));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Connector_TesmoConnector_RegisterWebProxyEventListenerNative(JNIEnv *, jclass,
                                                                                                               jlong pointer)
{
    return TesmoJniBoolean(TesmoConnectorRegisterWebProxyEventListener(ConnectorIn(pointer), TesmoJniConnectorOnWebProxyCredentialsRequest));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Connector_TesmoConnector_UnregisterWebProxyEventListenerNative(JNIEnv *, jclass,
                                                                                                                 jlong pointer)
{
    return TesmoJniBoolean(TesmoConnectorUnregisterWebProxyEventListener(ConnectorIn(pointer)));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Connector_TesmoConnector_RegisterNetworkInterfaceEventListenerNative(
    JNIEnv *, jclass, jlong pointer)
{
    return TesmoJniBoolean(TesmoConnectorRegisterNetworkInterfaceEventListener(ConnectorIn(pointer), TesmoJniConnectorOnNetworkInterfaceAdded,
                                                                   TesmoJniConnectorOnNetworkInterfaceRemoved,
                                                                   TesmoJniConnectorOnNetworkInterfaceSelected,
                                                                   TesmoJniConnectorOnNetworkInterfaceStateUpdated));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Connector_TesmoConnector_UnregisterNetworkInterfaceEventListenerNative(
    JNIEnv *, jclass, jlong pointer)
{
    return TesmoJniBoolean(TesmoConnectorUnregisterNetworkInterfaceEventListener(ConnectorIn(pointer)));
}

// A null filter keeps the filters as they are; a text the VM cannot give registers nothing.
JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Connector_TesmoConnector_RegisterLogEventListenerNative(JNIEnv *env, jclass,
                                                                                                          jlong pointer, jstring filter)
{
    TesmoJniText text(env, filter);
    if (!text.ok()) return JNI_FALSE;
    return TesmoJniBoolean(TesmoConnectorRegisterLogEventListener(ConnectorIn(pointer), TesmoJniConnectorOnLog, text.get()));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Connector_TesmoConnector_UnregisterLogEventListenerNative(JNIEnv *, jclass,
                                                                                                            jlong pointer)
{
    return TesmoJniBoolean(TesmoConnectorUnregisterLogEventListener(ConnectorIn(pointer)));
}

} // extern "C"
