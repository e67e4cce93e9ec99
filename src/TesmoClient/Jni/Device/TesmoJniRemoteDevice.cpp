// The natives of the other participants' devices (camera, microphone, window share) and of the
// devices a room or call sends through (remote renderer and speaker), and of the generic
// TesmoDevice that wraps any device, in com.tesmo.TesmoClient.Device.
#include "com_tesmo_TesmoClient_Device_TesmoDevice.h"
#include "com_tesmo_TesmoClient_Device_TesmoRemoteCamera.h"
#include "com_tesmo_TesmoClient_Device_TesmoRemoteMicrophone.h"
#include "com_tesmo_TesmoClient_Device_TesmoRemoteRenderer.h"
#include "com_tesmo_TesmoClient_Device_TesmoRemoteSpeaker.h"
#include "com_tesmo_TesmoClient_Device_TesmoRemoteWindowShare.h"

#include <iterator>

#include "TesmoClient/Jni/Device/TesmoJniDevices.h"
#include "TesmoClient/TesmoDevice.h"
#include "TesmoClient/TesmoRemoteCamera.h"
#include "TesmoClient/TesmoRemoteMicrophone.h"
#include "TesmoClient/TesmoRemoteRenderer.h"
#include "TesmoClient/TesmoRemoteSpeaker.h"
#include "TesmoClient/TesmoRemoteWindowShare.h"

#define TESMO_JNI_DEVICE(cls, method) Java_com_tesmo_TesmoClient_Device_##cls##_##method

namespace {

const ZelSharedPtr *DeviceIn(jlong pointer) { return TesmoJniHandle(pointer); }
jlong StreamId(ZelUintPtr id) { return static_cast<jlong>(static_cast<ZelUint32>(id)); }
const ZelSharedPtr *LocalRendererIn(JNIEnv *env, jobject o) { return TesmoJniObjectIn(env, o, kTesmoJniLocalRenderer); }
const ZelSharedPtr *LocalSpeakerIn(JNIEnv *env, jobject o) { return TesmoJniObjectIn(env, o, kTesmoJniLocalSpeaker); }

// Modes in: only the static constant is compared (any case); every other one is dynamic.
constexpr const char *kCameraMode[] = {"TESMO_REMOTECAMERAMODE_Dynamic", "TESMO_REMOTECAMERAMODE_Static"};
constexpr const char *kMicrophoneMode[] = {"TESMO_REMOTEMICROPHONEMODE_Dynamic", "TESMO_REMOTEMICROPHONEMODE_Static"};
const TesmoJniEnumTable kCameraModeTable = {"TesmoRemoteCameraMode", "Lcom/tesmo/TesmoClient/Device/TesmoRemoteCamera$TesmoRemoteCameraMode;",
                                            nullptr, kCameraMode, std::size(kCameraMode), 0};
const TesmoJniEnumTable kMicrophoneModeTable = {"TesmoRemoteMicrophoneMode",
                                                "Lcom/tesmo/TesmoClient/Device/TesmoRemoteMicrophone$TesmoRemoteMicrophoneMode;", nullptr,
                                                kMicrophoneMode, std::size(kMicrophoneMode), 0};

} // namespace

extern "C" {

// ---- TesmoDevice

JNIEXPORT jlong JNICALL TESMO_JNI_DEVICE(TesmoDevice, ConstructCopyNative)(JNIEnv *env, jobject self, jlong other)
{
    return TesmoJniConstructCopy(env, self, other, kTesmoJniDevice);
}
JNIEXPORT void JNICALL TESMO_JNI_DEVICE(TesmoDevice, DestructNative)(JNIEnv *env, jclass, jlong pointer)
{
    TesmoJniDestruct(env, pointer, kTesmoJniDevice);
}
JNIEXPORT jobject JNICALL TESMO_JNI_DEVICE(TesmoDevice, AssignNative)(JNIEnv *env, jobject, jlong pointer)
{
    return TesmoJniAssign(env, pointer, kTesmoJniDevice);
}
JNIEXPORT jboolean JNICALL TESMO_JNI_DEVICE(TesmoDevice, DerivedEqualNative)(JNIEnv *env, jobject, jlong p, jobject other)
{
    const ZelSharedPtr *o = TesmoJniObjectIn(env, other, kTesmoJniDevice);
    return o != nullptr && o->object != nullptr ? TesmoJniBoolean(TesmoDeviceDerivedEqual(DeviceIn(p), o)) : JNI_FALSE;
}
JNIEXPORT jstring JNICALL TESMO_JNI_DEVICE(TesmoDevice, GetIdNative)(JNIEnv *env, jobject, jlong p)
{
    return TesmoJniZelString(env, TesmoDeviceGetId(DeviceIn(p)));
}
JNIEXPORT jstring JNICALL TESMO_JNI_DEVICE(TesmoDevice, GetNameNative)(JNIEnv *env, jobject, jlong p)
{
    return TesmoJniZelString(env, TesmoDeviceGetName(DeviceIn(p)));
}
JNIEXPORT jobject JNICALL TESMO_JNI_DEVICE(TesmoDevice, GetTypeNative)(JNIEnv *env, jobject, jlong p)
{
    return TesmoJniEnumToJava(env, kTesmoJniDeviceTypeTable, TesmoDeviceGetType(DeviceIn(p)));
}

// ---- TesmoRemoteCamera

JNIEXPORT jlong JNICALL TESMO_JNI_DEVICE(TesmoRemoteCamera, ConstructCopyNative)(JNIEnv *env, jobject self, jlong other)
{
    return TesmoJniConstructCopy(env, self, other, kTesmoJniRemoteCamera);
}
JNIEXPORT void JNICALL TESMO_JNI_DEVICE(TesmoRemoteCamera, DestructNative)(JNIEnv *env, jclass, jlong pointer)
{
    TesmoJniDestruct(env, pointer, kTesmoJniRemoteCamera);
}
JNIEXPORT jlong JNICALL TESMO_JNI_DEVICE(TesmoRemoteCamera, AddToLocalRendererNative)(JNIEnv *env, jobject, jlong p, jobject renderer,
                                                                                    jobject mode)
{
    const ZelSharedPtr *r = LocalRendererIn(env, renderer);
    if (r == nullptr) return 0;
    const int value = TesmoJniEnumChainFromJava(env, mode, kCameraModeTable);
    return StreamId(TesmoRemoteCameraAddToLocalRenderer(DeviceIn(p), r, static_cast<TesmoRemoteCameraMode>(value)));
}
JNIEXPORT jboolean JNICALL TESMO_JNI_DEVICE(TesmoRemoteCamera, ControlPTZNative)(JNIEnv *, jobject, jlong p, jint pan, jint tilt, jint zoom)
{
    return TesmoJniBoolean(TesmoRemoteCameraControlPTZ(DeviceIn(p), pan, tilt, zoom));
}
JNIEXPORT jstring JNICALL TESMO_JNI_DEVICE(TesmoRemoteCamera, GetIdNative)(JNIEnv *env, jobject, jlong p)
{
    return TesmoJniZelString(env, TesmoRemoteCameraGetId(DeviceIn(p)));
}
JNIEXPORT jstring JNICALL TESMO_JNI_DEVICE(TesmoRemoteCamera, GetNameNative)(JNIEnv *env, jobject, jlong p)
{
    return TesmoJniZelString(env, TesmoRemoteCameraGetName(DeviceIn(p)));
}
JNIEXPORT jlong JNICALL TESMO_JNI_DEVICE(TesmoRemoteCamera, GetLocalRenderingStreamIdNative)(JNIEnv *, jobject, jlong p, jint index)
{
    // A negative index is past every stream, as a large one is.
    const ZelSizeT at = index < 0 ? static_cast<ZelSizeT>(-1) : static_cast<ZelSizeT>(index);
    return StreamId(TesmoRemoteCameraGetLocalRenderingStreamId(DeviceIn(p), at));
}
JNIEXPORT jobject JNICALL TESMO_JNI_DEVICE(TesmoRemoteCamera, GetPositionNative)(JNIEnv *env, jobject, jlong p)
{
    return TesmoJniEnumToJava(env, kTesmoJniRemoteCameraPositionTable, TesmoRemoteCameraGetPosition(DeviceIn(p)));
}
JNIEXPORT jboolean JNICALL TESMO_JNI_DEVICE(TesmoRemoteCamera, IsControllableNative)(JNIEnv *, jobject, jlong p)
{
    return TesmoJniBoolean(TesmoRemoteCameraIsControllable(DeviceIn(p)));
}
JNIEXPORT jboolean JNICALL TESMO_JNI_DEVICE(TesmoRemoteCamera, RemoveFromLocalRendererNative)(JNIEnv *env, jobject, jlong p, jobject renderer)
{
    const ZelSharedPtr *r = LocalRendererIn(env, renderer);
    return r != nullptr ? TesmoJniBoolean(TesmoRemoteCameraRemoveFromLocalRenderer(DeviceIn(p), r)) : JNI_FALSE;
}
JNIEXPORT jboolean JNICALL TESMO_JNI_DEVICE(TesmoRemoteCamera, SetPositionInLocalRendererNative)(JNIEnv *env, jobject, jlong p,
                                                                                              jobject renderer, jint x, jint y, jint w,
                                                                                              jint h, jlong interval)
{
    const ZelSharedPtr *r = LocalRendererIn(env, renderer);
    return r != nullptr ? TesmoJniBoolean(TesmoRemoteCameraSetPositionInLocalRenderer(DeviceIn(p), r, x, y, static_cast<ZelUint32>(w),
                                                                          static_cast<ZelUint32>(h), interval))
                        : JNI_FALSE;
}
JNIEXPORT jboolean JNICALL TESMO_JNI_DEVICE(TesmoRemoteCamera, ShowCameraControlNative)(JNIEnv *, jobject, jlong p, jboolean show)
{
    return TesmoJniBoolean(TesmoRemoteCameraShowCameraControl(DeviceIn(p), show));
}

// ---- TesmoRemoteMicrophone

JNIEXPORT jlong JNICALL TESMO_JNI_DEVICE(TesmoRemoteMicrophone, ConstructCopyNative)(JNIEnv *env, jobject self, jlong other)
{
    return TesmoJniConstructCopy(env, self, other, kTesmoJniRemoteMicrophone);
}
JNIEXPORT void JNICALL TESMO_JNI_DEVICE(TesmoRemoteMicrophone, DestructNative)(JNIEnv *env, jclass, jlong pointer)
{
    TesmoJniDestruct(env, pointer, kTesmoJniRemoteMicrophone);
}
JNIEXPORT jboolean JNICALL TESMO_JNI_DEVICE(TesmoRemoteMicrophone, AddToLocalSpeakerNative)(JNIEnv *env, jobject, jlong p, jobject speaker,
                                                                                          jobject mode)
{
    const ZelSharedPtr *s = LocalSpeakerIn(env, speaker);
    if (s == nullptr) return JNI_FALSE;
    const int value = TesmoJniEnumChainFromJava(env, mode, kMicrophoneModeTable);
    return TesmoJniBoolean(TesmoRemoteMicrophoneAddToLocalSpeaker(DeviceIn(p), s, static_cast<TesmoRemoteMicrophoneMode>(value)));
}
JNIEXPORT jstring JNICALL TESMO_JNI_DEVICE(TesmoRemoteMicrophone, GetIdNative)(JNIEnv *env, jobject, jlong p)
{
    return TesmoJniZelString(env, TesmoRemoteMicrophoneGetId(DeviceIn(p)));
}
JNIEXPORT jstring JNICALL TESMO_JNI_DEVICE(TesmoRemoteMicrophone, GetNameNative)(JNIEnv *env, jobject, jlong p)
{
    return TesmoJniZelString(env, TesmoRemoteMicrophoneGetName(DeviceIn(p)));
}
JNIEXPORT jobject JNICALL TESMO_JNI_DEVICE(TesmoRemoteMicrophone, GetSignalTypeNative)(JNIEnv *env, jobject, jlong p)
{
    return TesmoJniEnumToJava(env, kTesmoJniDeviceAudioSignalTypeTable, TesmoRemoteMicrophoneGetSignalType(DeviceIn(p)));
}
JNIEXPORT jboolean JNICALL TESMO_JNI_DEVICE(TesmoRemoteMicrophone, RemoveFromLocalSpeakerNative)(JNIEnv *env, jobject, jlong p,
                                                                                              jobject speaker)
{
    const ZelSharedPtr *s = LocalSpeakerIn(env, speaker);
    return s != nullptr ? TesmoJniBoolean(TesmoRemoteMicrophoneRemoveFromLocalSpeaker(DeviceIn(p), s)) : JNI_FALSE;
}

// ---- TesmoRemoteRenderer, TesmoRemoteSpeaker

JNIEXPORT jlong JNICALL TESMO_JNI_DEVICE(TesmoRemoteRenderer, ConstructCopyNative)(JNIEnv *env, jobject self, jlong other)
{
    return TesmoJniConstructCopy(env, self, other, kTesmoJniRemoteRenderer);
}
JNIEXPORT void JNICALL TESMO_JNI_DEVICE(TesmoRemoteRenderer, DestructNative)(JNIEnv *env, jclass, jlong pointer)
{
    TesmoJniDestruct(env, pointer, kTesmoJniRemoteRenderer);
}
JNIEXPORT jstring JNICALL TESMO_JNI_DEVICE(TesmoRemoteRenderer, GetIdNative)(JNIEnv *env, jobject, jlong p)
{
    return TesmoJniZelString(env, TesmoRemoteRendererGetId(DeviceIn(p)));
}
JNIEXPORT jstring JNICALL TESMO_JNI_DEVICE(TesmoRemoteRenderer, GetNameNative)(JNIEnv *env, jobject, jlong p)
{
    return TesmoJniZelString(env, TesmoRemoteRendererGetName(DeviceIn(p)));
}
JNIEXPORT jlong JNICALL TESMO_JNI_DEVICE(TesmoRemoteSpeaker, ConstructCopyNative)(JNIEnv *env, jobject self, jlong other)
{
    return TesmoJniConstructCopy(env, self, other, kTesmoJniRemoteSpeaker);
}
JNIEXPORT void JNICALL TESMO_JNI_DEVICE(TesmoRemoteSpeaker, DestructNative)(JNIEnv *env, jclass, jlong pointer)
{
    TesmoJniDestruct(env, pointer, kTesmoJniRemoteSpeaker);
}
JNIEXPORT jstring JNICALL TESMO_JNI_DEVICE(TesmoRemoteSpeaker, GetIdNative)(JNIEnv *env, jobject, jlong p)
{
    return TesmoJniZelString(env, TesmoRemoteSpeakerGetId(DeviceIn(p)));
}
JNIEXPORT jstring JNICALL TESMO_JNI_DEVICE(TesmoRemoteSpeaker, GetNameNative)(JNIEnv *env, jobject, jlong p)
{
    return TesmoJniZelString(env, TesmoRemoteSpeakerGetName(DeviceIn(p)));
}

// ---- TesmoRemoteWindowShare

JNIEXPORT jlong JNICALL TESMO_JNI_DEVICE(TesmoRemoteWindowShare, ConstructCopyNative)(JNIEnv *env, jobject self, jlong other)
{
    return TesmoJniConstructCopy(env, self, other, kTesmoJniRemoteWindowShare);
}
JNIEXPORT void JNICALL TESMO_JNI_DEVICE(TesmoRemoteWindowShare, DestructNative)(JNIEnv *env, jclass, jlong pointer)
{
    TesmoJniDestruct(env, pointer, kTesmoJniRemoteWindowShare);
}
JNIEXPORT jlong JNICALL TESMO_JNI_DEVICE(TesmoRemoteWindowShare, AddToLocalRendererNative)(JNIEnv *env, jobject, jlong p, jobject renderer)
{
    const ZelSharedPtr *r = LocalRendererIn(env, renderer);
    return r != nullptr ? StreamId(TesmoRemoteWindowShareAddToLocalRenderer(DeviceIn(p), r)) : 0;
}
JNIEXPORT jstring JNICALL TESMO_JNI_DEVICE(TesmoRemoteWindowShare, GetIdNative)(JNIEnv *env, jobject, jlong p)
{
    return TesmoJniZelString(env, TesmoRemoteWindowShareGetId(DeviceIn(p)));
}
JNIEXPORT jstring JNICALL TESMO_JNI_DEVICE(TesmoRemoteWindowShare, GetNameNative)(JNIEnv *env, jobject, jlong p)
{
    return TesmoJniZelString(env, TesmoRemoteWindowShareGetName(DeviceIn(p)));
}
JNIEXPORT jboolean JNICALL TESMO_JNI_DEVICE(TesmoRemoteWindowShare, RemoveFromLocalRendererNative)(JNIEnv *env, jobject, jlong p,
                                                                                                jobject renderer)
{
    const ZelSharedPtr *r = LocalRendererIn(env, renderer);
    return r != nullptr ? TesmoJniBoolean(TesmoRemoteWindowShareRemoveFromLocalRenderer(DeviceIn(p), r)) : JNI_FALSE;
}
JNIEXPORT jboolean JNICALL TESMO_JNI_DEVICE(TesmoRemoteWindowShare, SetPositionInLocalRendererNative)(JNIEnv *env, jobject, jlong p,
                                                                                                   jobject renderer, jint x, jint y,
                                                                                                   jint w, jint h, jlong interval)
{
    const ZelSharedPtr *r = LocalRendererIn(env, renderer);
    return r != nullptr ? TesmoJniBoolean(TesmoRemoteWindowShareSetPositionInLocalRenderer(DeviceIn(p), r, x, y, static_cast<ZelUint32>(w),
                                                                               static_cast<ZelUint32>(h), interval))
                        : JNI_FALSE;
}

} // extern "C"
