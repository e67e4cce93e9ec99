// What the device package's natives share: the kinds of its objects, the enumerations its
// natives pass, and the reading of a device argument. Internal.
#ifndef TESMO_CLIENT_JNI_DEVICE_TESMO_JNI_DEVICES_H
#define TESMO_CLIENT_JNI_DEVICE_TESMO_JNI_DEVICES_H

#include "TesmoClient/Jni/Endpoint/TesmoJniEndpointEnums.h"
#include "TesmoClient/Jni/TesmoJni.h"
#include "TesmoClient/TesmoVideoCapability.h"

extern const TesmoJniKind kTesmoJniDevice;
extern const TesmoJniKind kTesmoJniLocalCamera;
extern const TesmoJniKind kTesmoJniLocalMicrophone;
extern const TesmoJniKind kTesmoJniLocalMonitor;
extern const TesmoJniKind kTesmoJniLocalRenderer;
extern const TesmoJniKind kTesmoJniLocalSpeaker;
extern const TesmoJniKind kTesmoJniLocalWindowShare;
extern const TesmoJniKind kTesmoJniRemoteCamera;
extern const TesmoJniKind kTesmoJniRemoteMicrophone;
extern const TesmoJniKind kTesmoJniRemoteRenderer;
extern const TesmoJniKind kTesmoJniRemoteSpeaker;
extern const TesmoJniKind kTesmoJniRemoteWindowShare;
extern const TesmoJniKind kTesmoJniVirtualDeviceManager;
extern const TesmoJniKind kTesmoJniVirtualShareManager;

extern const TesmoJniEnumTable kTesmoJniLocalCameraPositionTable;
extern const TesmoJniEnumTable kTesmoJniDeviceAudioSignalTypeTable;
extern const TesmoJniEnumTable kTesmoJniLocalMonitorStateTable;
extern const TesmoJniEnumTable kTesmoJniLocalWindowShareStateTable;
extern const TesmoJniEnumTable kTesmoJniDeviceTypeTable;
extern const TesmoJniEnumTable kTesmoJniRemoteCameraPositionTable;

// A Java list of TesmoVideoCapability read into the vector, in order: null lists, null and
// foreign elements (at any depth) are skipped; a format text that names no media format gives the
// first one. An element that cannot be kept is left out.
void TesmoJniVideoCapabilitiesIn(JNIEnv *env, jobject list, ZelVector_TesmoVideoCapability *capabilities);
// Appends to the Java list one new TesmoVideoCapability per record, in order; false when the
// virtual machine refused one (the rest are then not added).
bool TesmoJniVideoCapabilitiesAppend(JNIEnv *env, jobject list, const ZelVector_TesmoVideoCapability *capabilities);

#endif
