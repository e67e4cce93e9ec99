// The endpoint's network-interface listener group: each event calls one On... method of the
// endpoint's Java peer on the thread that raised it (attached for the call when it was not).
// Registering tells the interfaces the endpoint already knows on the registering thread.
#include "TesmoClient/Jni/Endpoint/TesmoJniNetworkInterfaceListener.h"

#include "com_tesmo_TesmoClient_Endpoint_TesmoEndpoint.h"

#include "TesmoClient/Jni/TesmoJniKinds.h"
#include "TesmoClient/TesmoEndpointDevices.h"

namespace {

// As the device groups: an exception an On... method throws during the registration's replay
// stays pending for the Java caller, and the rest of the replay calls nothing.
constexpr TesmoJniThrown kInterfaceThrown = TesmoJniThrown::kLeaveToJava;

constexpr char kInterfaceSignature[] = "(Lcom/tesmo/TesmoClient/TesmoNetworkInterface;)V";

void InterfaceEvent(TesmoEndpoint *endpoint, const TesmoNetworkInterface *networkInterface, const char *method)
{
    TesmoJniEvent event(endpoint, kTesmoJniEndpoint, kInterfaceThrown);
    JNIEnv *env = event.env();
    if (env == nullptr) return;
    jobject object = TesmoJniObjectOut(env, networkInterface, kTesmoJniNetworkInterface);
    event.Call(method, kInterfaceSignature, object);
    TesmoJniDelete(env, object);
}


} // namespace

void TesmoEndpointJniOnNetworkInterfaceAdded_(TesmoEndpoint *endpoint, const TesmoNetworkInterface *networkInterface)
{
    InterfaceEvent(endpoint, networkInterface, "OnNetworkInterfaceAdded");
}

void TesmoEndpointJniOnNetworkInterfaceRemoved_(TesmoEndpoint *endpoint, const TesmoNetworkInterface *networkInterface)
{
    InterfaceEvent(endpoint, networkInterface, "OnNetworkInterfaceRemoved");
}

void TesmoEndpointJniOnNetworkInterfaceSelected_(TesmoEndpoint *endpoint, const TesmoNetworkInterface *networkInterface,
                                                 TesmoNetworkInterfaceTransportType transportType)
{
    TesmoJniEvent event(endpoint, kTesmoJniEndpoint, kInterfaceThrown);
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

void TesmoEndpointJniOnNetworkInterfaceStateUpdated_(TesmoEndpoint *endpoint, const TesmoNetworkInterface *networkInterface,
                                                     TesmoNetworkInterfaceState state)
{
    TesmoJniEvent event(endpoint, kTesmoJniEndpoint, kInterfaceThrown);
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

extern "C" {

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_RegisterNetworkInterfaceEventListenerNative(JNIEnv *, jobject,
                                                                                                                     jlong pointer)
{
    return TesmoJniBoolean(TesmoEndpointRegisterNetworkInterfaceEventListener(
        TesmoJniHandle(pointer), TesmoEndpointJniOnNetworkInterfaceAdded_, TesmoEndpointJniOnNetworkInterfaceRemoved_,
        TesmoEndpointJniOnNetworkInterfaceSelected_, TesmoEndpointJniOnNetworkInterfaceStateUpdated_));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_UnregisterNetworkInterfaceEventListenerNative(JNIEnv *, jobject,
                                                                                                                       jlong pointer)
{
    return TesmoJniBoolean(TesmoEndpointUnregisterNetworkInterfaceEventListener(TesmoJniHandle(pointer)));
}

} // extern "C"
