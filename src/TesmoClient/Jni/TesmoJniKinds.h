// The public objects the bindings hand between the two sides, and the enumeration constants
// they pass out, each by the table of its native enumeration.
#ifndef TESMO_CLIENT_JNI_TESMO_JNI_KINDS_H
#define TESMO_CLIENT_JNI_TESMO_JNI_KINDS_H

#include "TesmoClient/Jni/TesmoJni.h"

extern const TesmoJniKind kTesmoJniConnector;
extern const TesmoJniKind kTesmoJniGateway;
extern const TesmoJniKind kTesmoJniNetworkInterface;
extern const TesmoJniKind kTesmoJniEndpoint;
extern const TesmoJniKind kTesmoJniUser;
extern const TesmoJniKind kTesmoJniRoom;
extern const TesmoJniKind kTesmoJniCall;
extern const TesmoJniKind kTesmoJniParticipant;

jobject TesmoJniConnectorStateOut(JNIEnv *env, int value);
jobject TesmoJniConnectorFailReasonOut(JNIEnv *env, int value);
jobject TesmoJniConnectorDisconnectReasonOut(JNIEnv *env, int value);
jobject TesmoJniGatewayFailReasonOut(JNIEnv *env, int value);
jobject TesmoJniGatewayDisconnectReasonOut(JNIEnv *env, int value);
jobject TesmoJniNetworkInterfaceFamilyOut(JNIEnv *env, int value);
jobject TesmoJniNetworkInterfaceStateOut(JNIEnv *env, int value);
jobject TesmoJniNetworkInterfaceTypeOut(JNIEnv *env, int value);
jobject TesmoJniNetworkInterfaceTransportTypeOut(JNIEnv *env, int value);
jobject TesmoJniDeviceStateOut(JNIEnv *env, int value);
jobject TesmoJniLogLevelOut(JNIEnv *env, int value);

// Direct arguments in: 0 unless the constant's name is a later one of its table.
int TesmoJniConnectorViewStyleIn(JNIEnv *env, jobject constant);
int TesmoJniConnectorModeIn(JNIEnv *env, jobject constant);

#endif
