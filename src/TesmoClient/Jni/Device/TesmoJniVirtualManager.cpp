// The natives of com.tesmo.TesmoClient.Device.TesmoVirtualDeviceManager and
// TesmoVirtualShareManager: the application's reports of its own devices, and of failed media,
// to an endpoint.
#include "com_tesmo_TesmoClient_Device_TesmoVirtualDeviceManager.h"
#include "com_tesmo_TesmoClient_Device_TesmoVirtualShareManager.h"

#include "TesmoClient/Jni/Device/TesmoJniDevices.h"
#include "TesmoClient/Jni/TesmoJniKinds.h"
#include "TesmoClient/TesmoVirtualDeviceManager.h"
#include "TesmoClient/TesmoVirtualShareManager.h"

#define TESMO_JNI_DEVICE(cls, method) Java_com_tesmo_TesmoClient_Device_##cls##_##method

namespace {

// The endpoint, the device and the state, in that order; a missing endpoint or device is false
// without an event (the endpoint's entries need both).
template <typename Event>
jboolean DeviceEvent(JNIEnv *env, jlong pointer, jobject endpoint, jobject device, const TesmoJniKind &kind, jobject state, Event event)
{
    const ZelSharedPtr *e = TesmoJniObjectIn(env, endpoint, kTesmoJniEndpoint);
    const ZelSharedPtr *d = TesmoJniObjectIn(env, device, kind);
    const int value = TesmoJniEnumChainFromJava(env, state, kTesmoJniDeviceStateTable);
    if (e == nullptr || d == nullptr) return JNI_FALSE;
    return event(TesmoJniHandle(pointer), e, d, static_cast<TesmoDeviceState>(value)) ? JNI_TRUE : JNI_FALSE;
}

} // namespace

extern "C" {

JNIEXPORT jlong JNICALL TESMO_JNI_DEVICE(TesmoVirtualDeviceManager, ConstructCopyNative)(JNIEnv *env, jobject self, jlong other)
{
    return TesmoJniConstructCopy(env, self, other, kTesmoJniVirtualDeviceManager);
}
JNIEXPORT void JNICALL TESMO_JNI_DEVICE(TesmoVirtualDeviceManager, DestructNative)(JNIEnv *env, jclass, jlong pointer)
{
    TesmoJniDestruct(env, pointer, kTesmoJniVirtualDeviceManager);
}
JNIEXPORT jboolean JNICALL TESMO_JNI_DEVICE(TesmoVirtualDeviceManager, LocalCameraEventNative)(JNIEnv *env, jobject, jlong p, jobject endpoint,
                                                                                            jobject camera, jobject state)
{
    return DeviceEvent(env, p, endpoint, camera, kTesmoJniLocalCamera, state, TesmoVirtualDeviceManagerLocalCameraEvent);
}
JNIEXPORT jboolean JNICALL TESMO_JNI_DEVICE(TesmoVirtualDeviceManager, LocalMicrophoneEventNative)(JNIEnv *env, jobject, jlong p,
                                                                                                jobject endpoint, jobject microphone,
                                                                                                jobject state)
{
    return DeviceEvent(env, p, endpoint, microphone, kTesmoJniLocalMicrophone, state, TesmoVirtualDeviceManagerLocalMicrophoneEvent);
}
JNIEXPORT jboolean JNICALL TESMO_JNI_DEVICE(TesmoVirtualDeviceManager, LocalSpeakerEventNative)(JNIEnv *env, jobject, jlong p,
                                                                                             jobject endpoint, jobject speaker, jobject state)
{
    return DeviceEvent(env, p, endpoint, speaker, kTesmoJniLocalSpeaker, state, TesmoVirtualDeviceManagerLocalSpeakerEvent);
}
JNIEXPORT jboolean JNICALL TESMO_JNI_DEVICE(TesmoVirtualDeviceManager, MediaFailedEventNative)(JNIEnv *env, jobject, jlong p, jobject endpoint)
{
    const ZelSharedPtr *e = TesmoJniObjectIn(env, endpoint, kTesmoJniEndpoint);
    return e != nullptr && TesmoVirtualDeviceManagerMediaFailedEvent(TesmoJniHandle(p), e) ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jlong JNICALL TESMO_JNI_DEVICE(TesmoVirtualShareManager, ConstructCopyNative)(JNIEnv *env, jobject self, jlong other)
{
    return TesmoJniConstructCopy(env, self, other, kTesmoJniVirtualShareManager);
}
JNIEXPORT void JNICALL TESMO_JNI_DEVICE(TesmoVirtualShareManager, DestructNative)(JNIEnv *env, jclass, jlong pointer)
{
    TesmoJniDestruct(env, pointer, kTesmoJniVirtualShareManager);
}
JNIEXPORT jboolean JNICALL TESMO_JNI_DEVICE(TesmoVirtualShareManager, LocalMonitorEventNative)(JNIEnv *env, jobject, jlong p, jobject endpoint,
                                                                                            jobject monitor, jobject state)
{
    return DeviceEvent(env, p, endpoint, monitor, kTesmoJniLocalMonitor, state, TesmoVirtualShareManagerLocalMonitorEvent);
}
JNIEXPORT jboolean JNICALL TESMO_JNI_DEVICE(TesmoVirtualShareManager, LocalWindowShareEventNative)(JNIEnv *env, jobject, jlong p,
                                                                                                jobject endpoint, jobject windowShare,
                                                                                                jobject state)
{
    return DeviceEvent(env, p, endpoint, windowShare, kTesmoJniLocalWindowShare, state, TesmoVirtualShareManagerLocalWindowShareEvent);
}
JNIEXPORT jboolean JNICALL TESMO_JNI_DEVICE(TesmoVirtualShareManager, MediaFailedEventNative)(JNIEnv *env, jobject, jlong p, jobject endpoint)
{
    const ZelSharedPtr *e = TesmoJniObjectIn(env, endpoint, kTesmoJniEndpoint);
    return e != nullptr && TesmoVirtualShareManagerMediaFailedEvent(TesmoJniHandle(p), e) ? JNI_TRUE : JNI_FALSE;
}

} // extern "C"
