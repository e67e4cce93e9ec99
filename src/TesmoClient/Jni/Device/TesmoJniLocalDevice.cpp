// The natives of the local device classes of com.tesmo.TesmoClient.Device: the camera, microphone,
// monitor, renderer, speaker and window share of this machine. Java objects of them come from the
// library, each with a handle copy of its own; every native forwards to the device's operation.
#include "com_tesmo_TesmoClient_Device_TesmoLocalCamera.h"
#include "com_tesmo_TesmoClient_Device_TesmoLocalMicrophone.h"
#include "com_tesmo_TesmoClient_Device_TesmoLocalMonitor.h"
#include "com_tesmo_TesmoClient_Device_TesmoLocalRenderer.h"
#include "com_tesmo_TesmoClient_Device_TesmoLocalSpeaker.h"
#include "com_tesmo_TesmoClient_Device_TesmoLocalWindowShare.h"

#include "TesmoClient/Jni/Device/TesmoJniDevices.h"
#include "TesmoClient/TesmoLocalCamera.h"
#include "TesmoClient/TesmoLocalMicrophone.h"
#include "TesmoClient/TesmoLocalMonitor.h"
#include "TesmoClient/TesmoLocalRenderer.h"
#include "TesmoClient/TesmoLocalSpeaker.h"
#include "TesmoClient/TesmoLocalWindowShare.h"

// Pastes the exported symbol together: TesmoLocalCamera and GetIdNative give
// Java_com_tesmo_TesmoClient_Device_TesmoLocalCamera_GetIdNative, the name the virtual machine
// looks for. JNI writes an underscore inside a Java name as _1, which this macro does not do, so
// it fits only names without one.
#define TESMO_JNI_DEVICE(cls, method) Java_com_tesmo_TesmoClient_Device_##cls##_##method

namespace {

// Turns the long that Java passes into the handle the operations take. The device types share the
// ZelSharedPtr type, so the compiler cannot tell a camera from a microphone here; the native's own
// class name must decide which operation is called.
const ZelSharedPtr *H(jlong pointer) { return TesmoJniHandle(pointer); }
// A stream id of an unsigned 32-bit operation result: the high half of the Java long is 0.
jlong Id(ZelUintPtr id) { return static_cast<jlong>(static_cast<ZelUint32>(id)); }
// A tone as the operations take it: the low 8 bits of the Java character, signed.
char Tone(jchar tone) { return static_cast<char>(static_cast<signed char>(tone & 0xff)); }

// This helper and the three after it differ only in the kind they ask for, which fixes the Java
// class a caller's argument is read as. A null result means there is no usable object, and the
// natives then answer 0 or false without calling the device.
const ZelSharedPtr *LocalRenderer(JNIEnv *env, jobject o) { return TesmoJniObjectIn(env, o, kTesmoJniLocalRenderer); }
// Local and remote renderers are separate kinds, so a native that takes one must not be given the
// helper of the other, although both return the same pointer type.
const ZelSharedPtr *RemoteRenderer(JNIEnv *env, jobject o) { return TesmoJniObjectIn(env, o, kTesmoJniRemoteRenderer); }
// Serves the microphone's local speaker natives and its echo cancellation.
const ZelSharedPtr *LocalSpeaker(JNIEnv *env, jobject o) { return TesmoJniObjectIn(env, o, kTesmoJniLocalSpeaker); }
const ZelSharedPtr *RemoteSpeaker(JNIEnv *env, jobject o) { return TesmoJniObjectIn(env, o, kTesmoJniRemoteSpeaker); }

// The completion of an asynchronous preview or icon: the data URI (and the state) to the Java
// method of the device's live peer, on the pool thread that finished it.
void Completed(const ZelSharedPtr *device, const TesmoJniKind &kind, const char *method, const char *signature, const ZelString *dataUri,
               const TesmoJniEnumTable *states, int state)
{
    // Declared first so that it is destroyed after everything below has been released; env comes
    // from it and is used up to the last line.
    TesmoJniEvent event(device, kind);
    JNIEnv *env = event.env();
    // Without an environment there is no way to reach Java, so the completion is dropped before
    // any Java string is made.
    if (env == nullptr) return;
    jstring text = TesmoJniZelString(env, dataUri);
    // A null table means the Java method takes no state; the state argument is then ignored.
    jobject constant = states != nullptr ? TesmoJniEnumToJava(env, *states, state) : nullptr;
    // The method is not called without a text. A null constant does not stop it: Java then
    // receives null as the state.
    if (text != nullptr) {
        if (states != nullptr)
            event.Call(method, signature, text, constant);
        else
            event.Call(method, signature, text);
    }
    // Explicit release matters on a pool thread, where there is no return into Java that would
    // free local references.
    TesmoJniDelete(env, constant);
    TesmoJniDelete(env, text);
}

// Handed to the asynchronous preview request of the monitor. The state is forwarded whatever it
// is, so Java learns of a failed preview through the same method as a finished one.
void MonitorPreviewCompleted(const TesmoLocalMonitor *monitor, const ZelString *dataUri, TesmoLocalMonitorState state)
{
    // The method name and signature are looked up as text, so a change to the Java method has to
    // be repeated here; the compiler will not notice a mismatch. The state class in the signature
    // must be the one the table belongs to.
    Completed(monitor, kTesmoJniLocalMonitor, "OnPreviewDataUriComplete",
              "(Ljava/lang/String;Lcom/tesmo/TesmoClient/Device/TesmoLocalMonitor$TesmoLocalMonitorState;)V", dataUri,
              &kTesmoJniLocalMonitorStateTable, state);
}

// Uses the same Java method name as the monitor but another state class, so both the signature and
// the table differ from the monitor's.
void WindowSharePreviewCompleted(const TesmoLocalWindowShare *share, const ZelString *dataUri, TesmoLocalWindowShareState state)
{
    Completed(share, kTesmoJniLocalWindowShare, "OnPreviewDataUriComplete",
              "(Ljava/lang/String;Lcom/tesmo/TesmoClient/Device/TesmoLocalWindowShare$TesmoLocalWindowShareState;)V", dataUri,
              &kTesmoJniLocalWindowShareStateTable, state);
}

void WindowShareIconCompleted(const TesmoLocalWindowShare *share, const ZelString *dataUri)
{
    // An icon has no state, so the one-argument form of the call is chosen by the null table, and
    // the trailing 0 is never read.
    Completed(share, kTesmoJniLocalWindowShare, "OnApplicationIconDataUriComplete", "(Ljava/lang/String;)V", dataUri, nullptr, 0);
}

} // namespace

extern "C" {

// ---- TesmoLocalCamera

JNIEXPORT jlong JNICALL TESMO_JNI_DEVICE(TesmoLocalCamera, ConstructCopyNative)(JNIEnv *env, jobject self, jlong other)
{
    // The kind tells the helper which user-data accessors and Java class belong to the copy.
    // DestructNative below must name the same kind, or the handle would be taken down through
    // another device's accessors.
    return TesmoJniConstructCopy(env, self, other, kTesmoJniLocalCamera);
}
// A static native: it gets the class instead of the object, so the pointer argument is all it has
// to identify what to destroy.
JNIEXPORT void JNICALL TESMO_JNI_DEVICE(TesmoLocalCamera, DestructNative)(JNIEnv *env, jclass, jlong pointer)
{
    TesmoJniDestruct(env, pointer, kTesmoJniLocalCamera);
}
JNIEXPORT jlong JNICALL TESMO_JNI_DEVICE(TesmoLocalCamera, AddToLocalRendererNative)(JNIEnv *env, jobject, jlong p, jobject renderer)
{
    const ZelSharedPtr *r = LocalRenderer(env, renderer);
    // An argument that is no local renderer gives 0. Otherwise Id widens the result without a
    // sign, so 4294967295 stays positive in Java.
    return r != nullptr ? Id(TesmoLocalCameraAddToLocalRenderer(H(p), r)) : 0;
}
// Adding to a remote renderer reports only success or failure, unlike the local form, which
// returns a stream id.
JNIEXPORT jboolean JNICALL TESMO_JNI_DEVICE(TesmoLocalCamera, AddToRemoteRendererNative)(JNIEnv *env, jobject, jlong p, jobject renderer)
{
    const ZelSharedPtr *r = RemoteRenderer(env, renderer);
    return r != nullptr ? TesmoJniBoolean(TesmoLocalCameraAddToRemoteRenderer(H(p), r)) : JNI_FALSE;
}
JNIEXPORT jboolean JNICALL TESMO_JNI_DEVICE(TesmoLocalCamera, AllowRemoteCameraControlNative)(JNIEnv *, jobject, jlong p, jboolean allow)
{
    // The jboolean is passed on as it comes, with no conversion to the native boolean written out.
    return TesmoJniBoolean(TesmoLocalCameraAllowRemoteCameraControl(H(p), allow));
}
JNIEXPORT jboolean JNICALL TESMO_JNI_DEVICE(TesmoLocalCamera, ControlPTZNative)(JNIEnv *, jobject, jlong p, jint pan, jint tilt, jint zoom)
{
    // The three movements stay signed, so a negative pan, for example -10, reaches the camera as
    // -10. Sizes elsewhere in these natives are made unsigned instead.
    return TesmoJniBoolean(TesmoLocalCameraControlPTZ(H(p), pan, tilt, zoom));
}
JNIEXPORT jstring JNICALL TESMO_JNI_DEVICE(TesmoLocalCamera, GetIdNative)(JNIEnv *env, jobject, jlong p)
{
    // The string from the getter is converted and not destructed here. This holds for the id, name
    // and label getters of all the devices; a string is destructed only where a native constructed
    // it itself.
    return TesmoJniZelString(env, TesmoLocalCameraGetId(H(p)));
}
JNIEXPORT jstring JNICALL TESMO_JNI_DEVICE(TesmoLocalCamera, GetNameNative)(JNIEnv *env, jobject, jlong p)
{
    return TesmoJniZelString(env, TesmoLocalCameraGetName(H(p)));
}
JNIEXPORT jstring JNICALL TESMO_JNI_DEVICE(TesmoLocalCamera, GetPreviewLabelNative)(JNIEnv *env, jobject, jlong p)
{
    return TesmoJniZelString(env, TesmoLocalCameraGetPreviewLabel(H(p)));
}
JNIEXPORT jobject JNICALL TESMO_JNI_DEVICE(TesmoLocalCamera, GetPositionNative)(JNIEnv *env, jobject, jlong p)
{
    // The table must be the local camera's own. The remote camera has equally ordered position
    // names but a different Java enum class.
    return TesmoJniEnumToJava(env, kTesmoJniLocalCameraPositionTable, TesmoLocalCameraGetPosition(H(p)));
}
JNIEXPORT jboolean JNICALL TESMO_JNI_DEVICE(TesmoLocalCamera, GetVideoCapabilitiesNative)(JNIEnv *env, jobject, jlong p, jobject list)
{
    // Tested before the vector is constructed, so this exit has nothing to clean up.
    if (list == nullptr) return JNI_FALSE;
    ZelVector_TesmoVideoCapability capabilities;
    ZelVector_TesmoVideoCapabilityConstruct(&capabilities, TesmoJniAllocator());
    // The same vector serves as input and output: it first takes what the Java list holds, and is
    // then handed to the device. An empty list gives an empty vector.
    TesmoJniVideoCapabilitiesIn(env, list, &capabilities);
    // The answer is kept in a local because the vector still has to be copied out and destructed
    // before returning.
    const ZelBool result = TesmoLocalCameraGetVideoCapabilities(H(p), &capabilities);
    (void)TesmoJniVideoCapabilitiesAppend(env, list, &capabilities);
    ZelVector_TesmoVideoCapabilityDestruct(&capabilities);
    // Java gets the device's answer only. If appending to the list failed, that does not show in
    // the returned value.
    return TesmoJniBoolean(result);
}
// The camera's last error: its code, and its text (the reason the log gave; empty without one).
JNIEXPORT jint JNICALL TESMO_JNI_DEVICE(TesmoLocalCamera, GetLastErrorCodeNative)(JNIEnv *, jobject, jlong p)
{
    // A null buffer of size 0 asks for the code alone; the text is fetched by the native that
    // follows.
    return jint(TesmoLocalCameraGetLastError(H(p), nullptr, 0));
}
JNIEXPORT jstring JNICALL TESMO_JNI_DEVICE(TesmoLocalCamera, GetLastErrorTextNative)(JNIEnv *env, jobject, jlong p)
{
    // A fixed buffer on the stack, so there is nothing to free. sizeof below gives its full length
    // because text is an array; with a pointer it would give the pointer's size.
    char text[TESMO_ERROR_TEXT_SIZE];
    (void)TesmoLocalCameraGetLastError(H(p), text, sizeof text);
    // The text may hold a device's name, cut anywhere: it crosses as the other device texts do.
    return TesmoJniString(env, text);
}
JNIEXPORT jboolean JNICALL TESMO_JNI_DEVICE(TesmoLocalCamera, IsPausedNative)(JNIEnv *, jobject, jlong p)
{
    return TesmoJniBoolean(TesmoLocalCameraIsPaused(H(p)));
}
JNIEXPORT jboolean JNICALL TESMO_JNI_DEVICE(TesmoLocalCamera, IsSuspendedNative)(JNIEnv *, jobject, jlong p)
{
    return TesmoJniBoolean(TesmoLocalCameraIsSuspended(H(p)));
}
// The counterpart of AddToLocalRendererNative. It takes the renderer again, not the stream id that
// the add returned, and answers with a boolean.
JNIEXPORT jboolean JNICALL TESMO_JNI_DEVICE(TesmoLocalCamera, RemoveFromLocalRendererNative)(JNIEnv *env, jobject, jlong p, jobject renderer)
{
    const ZelSharedPtr *r = LocalRenderer(env, renderer);
    return r != nullptr ? TesmoJniBoolean(TesmoLocalCameraRemoveFromLocalRenderer(H(p), r)) : JNI_FALSE;
}
JNIEXPORT jboolean JNICALL TESMO_JNI_DEVICE(TesmoLocalCamera, RemoveFromRemoteRendererNative)(JNIEnv *env, jobject, jlong p, jobject renderer)
{
    const ZelSharedPtr *r = RemoteRenderer(env, renderer);
    // A null or foreign renderer answers false, the same value as a removal the camera refused, so
    // Java cannot tell the two apart.
    return r != nullptr ? TesmoJniBoolean(TesmoLocalCameraRemoveFromRemoteRenderer(H(p), r)) : JNI_FALSE;
}
JNIEXPORT void JNICALL TESMO_JNI_DEVICE(TesmoLocalCamera, ResumeNative)(JNIEnv *, jobject, jlong p) { TesmoLocalCameraResume(H(p)); }
JNIEXPORT jboolean JNICALL TESMO_JNI_DEVICE(TesmoLocalCamera, SetAspectRatioConstraintNative)(JNIEnv *, jobject, jlong p, jint w, jint h)
{
    // Java has no unsigned int, so the casts carry the bits over: 16 and 9 stay as they are, while
    // -1 becomes 4294967295. There is no range test at this level.
    return TesmoJniBoolean(TesmoLocalCameraSetAspectRatioConstraint(H(p), static_cast<ZelUint32>(w), static_cast<ZelUint32>(h)));
}
JNIEXPORT jboolean JNICALL TESMO_JNI_DEVICE(TesmoLocalCamera, SetBoundsConstraintNative)(JNIEnv *, jobject, jlong p, jint minWidth,
                                                                                      jint minHeight, jint maxWidth, jint maxHeight,
                                                                                      jlong minInterval, jlong maxInterval,
                                                                                      jint aspectWidth, jint aspectHeight, jint tradeoff)
{
    // The order is both minimum sizes, then both maximum sizes, then the intervals with the
    // minimum first. The monitor and window share forms order theirs differently, and since the
    // sizes have one type, a swap would compile. The intervals stay signed 64-bit.
    return TesmoJniBoolean(TesmoLocalCameraSetBoundsConstraint(H(p), static_cast<ZelUint32>(minWidth), static_cast<ZelUint32>(minHeight),
                                                    static_cast<ZelUint32>(maxWidth), static_cast<ZelUint32>(maxHeight), minInterval,
                                                    maxInterval, static_cast<ZelUint32>(aspectWidth), static_cast<ZelUint32>(aspectHeight),
                                                    static_cast<ZelUint32>(tradeoff)));
}
// Unlike GetVideoCapabilitiesNative, a null list is not refused here: it reads as an empty one,
// and the device decides what that means.
JNIEXPORT jboolean JNICALL TESMO_JNI_DEVICE(TesmoLocalCamera, SetCapabilitiesConstraintNative)(JNIEnv *env, jobject, jlong p, jobject list,
                                                                                            jint tradeoff)
{
    ZelVector_TesmoVideoCapability capabilities;
    // The vector must be constructed before it is filled, and is destructed only after the device
    // has used it, since the device receives its address.
    ZelVector_TesmoVideoCapabilityConstruct(&capabilities, TesmoJniAllocator());
    TesmoJniVideoCapabilitiesIn(env, list, &capabilities);
    const ZelBool result = TesmoLocalCameraSetCapabilitiesConstraint(H(p), &capabilities, static_cast<ZelUint32>(tradeoff));
    ZelVector_TesmoVideoCapabilityDestruct(&capabilities);
    return TesmoJniBoolean(result);
}
// Combines the bounds, the aspect ratio, the tradeoff and the capability list in one call. The
// list is read into a temporary vector as in SetCapabilitiesConstraintNative, and a null list
// counts as empty.
JNIEXPORT jboolean JNICALL TESMO_JNI_DEVICE(TesmoLocalCamera, SetConstraintsNative)(JNIEnv *env, jobject, jlong p, jint minWidth,
                                                                                 jint minHeight, jint maxWidth, jint maxHeight,
                                                                                 jint minInterval, jint maxInterval, jint aspectWidth,
                                                                                 jint aspectHeight, jint tradeoff, jobject list)
{
    ZelVector_TesmoVideoCapability capabilities;
    ZelVector_TesmoVideoCapabilityConstruct(&capabilities, TesmoJniAllocator());
    TesmoJniVideoCapabilitiesIn(env, list, &capabilities);
    // The intervals are 32-bit here, while SetBoundsConstraintNative takes them as 64-bit. An
    // interval of 33333333 fits both, but a negative one is turned into a large positive number in
    // this call and stays negative in the other.
    const ZelBool result = TesmoLocalCameraSetConstraints(
        H(p), static_cast<ZelUint32>(minWidth), static_cast<ZelUint32>(minHeight), static_cast<ZelUint32>(maxWidth),
        static_cast<ZelUint32>(maxHeight), static_cast<ZelUint32>(minInterval), static_cast<ZelUint32>(maxInterval),
        static_cast<ZelUint32>(aspectWidth), static_cast<ZelUint32>(aspectHeight), static_cast<ZelUint32>(tradeoff), &capabilities);
    ZelVector_TesmoVideoCapabilityDestruct(&capabilities);
    return TesmoJniBoolean(result);
}
JNIEXPORT jboolean JNICALL TESMO_JNI_DEVICE(TesmoLocalCamera, SetMaxConstraintNative)(JNIEnv *, jobject, jlong p, jint w, jint h,
                                                                                   jlong interval)
{
    // The sizes become unsigned while the interval is passed on as the signed 64-bit number Java
    // gave.
    return TesmoJniBoolean(TesmoLocalCameraSetMaxConstraint(H(p), static_cast<ZelUint32>(w), static_cast<ZelUint32>(h), interval));
}
JNIEXPORT jboolean JNICALL TESMO_JNI_DEVICE(TesmoLocalCamera, SetPositionInLocalRendererNative)(JNIEnv *env, jobject, jlong p,
                                                                                             jobject renderer, jint x, jint y, jint w,
                                                                                             jint h, jlong interval)
{
    const ZelSharedPtr *r = LocalRenderer(env, renderer);
    // The position stays signed, so an x of -20 arrives as -20, whereas the width and height are
    // unsigned. The camera is moved within a given renderer, so a missing renderer answers false.
    return r != nullptr ? TesmoJniBoolean(TesmoLocalCameraSetPositionInLocalRenderer(H(p), r, x, y, static_cast<ZelUint32>(w),
                                                                         static_cast<ZelUint32>(h), interval))
                        : JNI_FALSE;
}
JNIEXPORT jboolean JNICALL TESMO_JNI_DEVICE(TesmoLocalCamera, SetPreviewLabelNative)(JNIEnv *env, jobject, jlong p, jstring label)
{
    // The text object owns the converted label and lives until the native returns, so what get()
    // gives remains valid during the call. If the conversion failed, the label is left as it was
    // and false is returned.
    TesmoJniZelText text(env, label);
    return text.ok() ? TesmoJniBoolean(TesmoLocalCameraSetPreviewLabel(H(p), text.get())) : JNI_FALSE;
}
JNIEXPORT jboolean JNICALL TESMO_JNI_DEVICE(TesmoLocalCamera, ShowCameraControlNative)(JNIEnv *, jobject, jlong p, jboolean show)
{
    return TesmoJniBoolean(TesmoLocalCameraShowCameraControl(H(p), show));
}

// ---- TesmoLocalMicrophone

JNIEXPORT jlong JNICALL TESMO_JNI_DEVICE(TesmoLocalMicrophone, ConstructCopyNative)(JNIEnv *env, jobject self, jlong other)
{
    // The microphone kind must match the one in DestructNative below, as for the camera.
    return TesmoJniConstructCopy(env, self, other, kTesmoJniLocalMicrophone);
}
JNIEXPORT void JNICALL TESMO_JNI_DEVICE(TesmoLocalMicrophone, DestructNative)(JNIEnv *env, jclass, jlong pointer)
{
    TesmoJniDestruct(env, pointer, kTesmoJniLocalMicrophone);
}
JNIEXPORT jboolean JNICALL TESMO_JNI_DEVICE(TesmoLocalMicrophone, AddToLocalSpeakerNative)(JNIEnv *env, jobject, jlong p, jobject speaker)
{
    // The speaker must be of the local kind; a remote speaker object has its own pair of natives
    // below.
    const ZelSharedPtr *s = LocalSpeaker(env, speaker);
    return s != nullptr ? TesmoJniBoolean(TesmoLocalMicrophoneAddToLocalSpeaker(H(p), s)) : JNI_FALSE;
}
JNIEXPORT jboolean JNICALL TESMO_JNI_DEVICE(TesmoLocalMicrophone, RemoveFromLocalSpeakerNative)(JNIEnv *env, jobject, jlong p, jobject speaker)
{
    const ZelSharedPtr *s = LocalSpeaker(env, speaker);
    // Takes the speaker that was given to the add, because the add returned only a boolean and no
    // id to remove by.
    return s != nullptr ? TesmoJniBoolean(TesmoLocalMicrophoneRemoveFromLocalSpeaker(H(p), s)) : JNI_FALSE;
}
JNIEXPORT jboolean JNICALL TESMO_JNI_DEVICE(TesmoLocalMicrophone, AddToRemoteSpeakerNative)(JNIEnv *env, jobject, jlong p, jobject speaker)
{
    const ZelSharedPtr *s = RemoteSpeaker(env, speaker);
    // A speaker that cannot be resolved as a remote one gives false before the microphone is
    // touched.
    return s != nullptr ? TesmoJniBoolean(TesmoLocalMicrophoneAddToRemoteSpeaker(H(p), s)) : JNI_FALSE;
}
JNIEXPORT jboolean JNICALL TESMO_JNI_DEVICE(TesmoLocalMicrophone, RemoveFromRemoteSpeakerNative)(JNIEnv *env, jobject, jlong p,
                                                                                              jobject speaker)
{
    const ZelSharedPtr *s = RemoteSpeaker(env, speaker);
    return s != nullptr ? TesmoJniBoolean(TesmoLocalMicrophoneRemoveFromRemoteSpeaker(H(p), s)) : JNI_FALSE;
}
JNIEXPORT jboolean JNICALL TESMO_JNI_DEVICE(TesmoLocalMicrophone, DisableDebugRecordingNative)(JNIEnv *, jobject, jlong p)
{
    return TesmoJniBoolean(TesmoLocalMicrophoneDisableDebugRecording(H(p)));
}
JNIEXPORT jboolean JNICALL TESMO_JNI_DEVICE(TesmoLocalMicrophone, EnableDebugRecordingNative)(JNIEnv *env, jobject, jlong p, jstring directory)
{
    // The operation takes a C string here, so TesmoJniText is used in place of TesmoJniZelText,
    // which yields a library string. It has to outlive the call, because c_str() points into it.
    TesmoJniText text(env, directory);
    return text.ok() ? TesmoJniBoolean(TesmoLocalMicrophoneEnableDebugRecording(H(p), text.c_str())) : JNI_FALSE;
}
JNIEXPORT jboolean JNICALL TESMO_JNI_DEVICE(TesmoLocalMicrophone, GetAutoGainNative)(JNIEnv *, jobject, jlong p)
{
    // The device is asked anew on every call; no setting is remembered on this side, so the value
    // can change between two calls from Java.
    return TesmoJniBoolean(TesmoLocalMicrophoneGetAutoGain(H(p)));
}
JNIEXPORT jboolean JNICALL TESMO_JNI_DEVICE(TesmoLocalMicrophone, GetVoiceProcessingNative)(JNIEnv *, jobject, jlong p)
{
    return TesmoJniBoolean(TesmoLocalMicrophoneGetVoiceProcessing(H(p)));
}
JNIEXPORT jboolean JNICALL TESMO_JNI_DEVICE(TesmoLocalMicrophone, IsDebugRecordingEnabledNative)(JNIEnv *, jobject, jlong p)
{
    return TesmoJniBoolean(TesmoLocalMicrophoneIsDebugRecordingEnabled(H(p)));
}
JNIEXPORT jboolean JNICALL TESMO_JNI_DEVICE(TesmoLocalMicrophone, IsPausedNative)(JNIEnv *, jobject, jlong p)
{
    return TesmoJniBoolean(TesmoLocalMicrophoneIsPaused(H(p)));
}
JNIEXPORT jstring JNICALL TESMO_JNI_DEVICE(TesmoLocalMicrophone, GetIdNative)(JNIEnv *env, jobject, jlong p)
{
    return TesmoJniZelString(env, TesmoLocalMicrophoneGetId(H(p)));
}
JNIEXPORT jstring JNICALL TESMO_JNI_DEVICE(TesmoLocalMicrophone, GetNameNative)(JNIEnv *env, jobject, jlong p)
{
    return TesmoJniZelString(env, TesmoLocalMicrophoneGetName(H(p)));
}
JNIEXPORT jobject JNICALL TESMO_JNI_DEVICE(TesmoLocalMicrophone, GetSignalTypeNative)(JNIEnv *env, jobject, jlong p)
{
    // The table has two names, voice and unprocessed, and SetSignalTypeNative reads with the same
    // table, so a type taken from here can be given back there.
    return TesmoJniEnumToJava(env, kTesmoJniDeviceAudioSignalTypeTable, TesmoLocalMicrophoneGetSignalType(H(p)));
}
JNIEXPORT jint JNICALL TESMO_JNI_DEVICE(TesmoLocalMicrophone, GetVolumeNative)(JNIEnv *, jobject, jlong p)
{
    // Java receives a signed int. SetVolumeNative makes the opposite cast, so a value read here
    // and written back keeps its bits.
    return static_cast<jint>(TesmoLocalMicrophoneGetVolume(H(p)));
}
JNIEXPORT void JNICALL TESMO_JNI_DEVICE(TesmoLocalMicrophone, HideDebugDialogNative)(JNIEnv *, jobject, jlong p)
{
    TesmoLocalMicrophoneHideDebugDialog(H(p));
}
JNIEXPORT void JNICALL TESMO_JNI_DEVICE(TesmoLocalMicrophone, ShowDebugDialogNative)(JNIEnv *, jobject, jlong p)
{
    TesmoLocalMicrophoneShowDebugDialog(H(p));
}
JNIEXPORT jboolean JNICALL TESMO_JNI_DEVICE(TesmoLocalMicrophone, PauseNative)(JNIEnv *, jobject, jlong p)
{
    // Pausing and resuming a microphone report whether they succeeded; the same natives of the
    // local renderer and the local speaker return nothing.
    return TesmoJniBoolean(TesmoLocalMicrophonePause(H(p)));
}
JNIEXPORT jboolean JNICALL TESMO_JNI_DEVICE(TesmoLocalMicrophone, ResumeNative)(JNIEnv *, jobject, jlong p)
{
    return TesmoJniBoolean(TesmoLocalMicrophoneResume(H(p)));
}
JNIEXPORT void JNICALL TESMO_JNI_DEVICE(TesmoLocalMicrophone, PlayToneNative)(JNIEnv *, jobject, jlong p, jchar tone)
{
    // Tone keeps the low 8 bits: '5', which is 53, stays 53; the character 0x0135 also becomes
    // 0x35, that is '5'; and 0xE9 becomes -23.
    TesmoLocalMicrophonePlayTone(H(p), Tone(tone));
}
JNIEXPORT jboolean JNICALL TESMO_JNI_DEVICE(TesmoLocalMicrophone, SetAutoGainNative)(JNIEnv *, jobject, jlong p, jboolean on)
{
    // The returned boolean tells whether the change was accepted, not the setting now in force,
    // which GetAutoGainNative reads.
    return TesmoJniBoolean(TesmoLocalMicrophoneSetAutoGain(H(p), on));
}
JNIEXPORT jboolean JNICALL TESMO_JNI_DEVICE(TesmoLocalMicrophone, SetVoiceProcessingNative)(JNIEnv *, jobject, jlong p, jboolean on)
{
    return TesmoJniBoolean(TesmoLocalMicrophoneSetVoiceProcessing(H(p), on));
}
JNIEXPORT jboolean JNICALL TESMO_JNI_DEVICE(TesmoLocalMicrophone, SetEchoCancellationNative)(JNIEnv *env, jobject, jlong p, jobject speaker,
                                                                                          jboolean on)
{
    // The speaker is required for switching off as well as on: without a local speaker the answer
    // is false and the setting is not touched, whatever the flag.
    const ZelSharedPtr *s = LocalSpeaker(env, speaker);
    return s != nullptr ? TesmoJniBoolean(TesmoLocalMicrophoneSetEchoCancellation(H(p), s, on)) : JNI_FALSE;
}
JNIEXPORT jboolean JNICALL TESMO_JNI_DEVICE(TesmoLocalMicrophone, SetSignalTypeNative)(JNIEnv *env, jobject, jlong p, jobject type)
{
    // Only the unprocessed constant is compared: anything else asks for voice.
    const int value = TesmoJniEnumChainFromJava(env, type, kTesmoJniDeviceAudioSignalTypeTable);
    // The cast needs the table's order to agree with the native enumeration, because the value
    // comes from the table and not from the Java enum's own ordinal.
    return TesmoJniBoolean(TesmoLocalMicrophoneSetSignalType(H(p), static_cast<TesmoDeviceAudioSignalType>(value)));
}
JNIEXPORT void JNICALL TESMO_JNI_DEVICE(TesmoLocalMicrophone, SetVolumeNative)(JNIEnv *, jobject, jlong p, jint volume)
{
    // A volume of 50 passes unchanged, but -1 becomes 4294967295. Nothing is clamped here and
    // nothing is reported back.
    TesmoLocalMicrophoneSetVolume(H(p), static_cast<ZelUint32>(volume));
}

// ---- TesmoLocalMonitor

JNIEXPORT jlong JNICALL TESMO_JNI_DEVICE(TesmoLocalMonitor, ConstructCopyNative)(JNIEnv *env, jobject self, jlong other)
{
    // The copy is tied to the monitor kind, whose accessors MonitorPreviewCompleted also uses to
    // find the Java object that receives the preview.
    return TesmoJniConstructCopy(env, self, other, kTesmoJniLocalMonitor);
}
JNIEXPORT void JNICALL TESMO_JNI_DEVICE(TesmoLocalMonitor, DestructNative)(JNIEnv *env, jclass, jlong pointer)
{
    TesmoJniDestruct(env, pointer, kTesmoJniLocalMonitor);
}
JNIEXPORT jlong JNICALL TESMO_JNI_DEVICE(TesmoLocalMonitor, AddToLocalRendererNative)(JNIEnv *env, jobject, jlong p, jobject renderer)
{
    const ZelSharedPtr *r = LocalRenderer(env, renderer);
    // The id is that of the new stream, and 0 stands for an argument that is no local renderer.
    return r != nullptr ? Id(TesmoLocalMonitorAddToLocalRenderer(H(p), r)) : 0;
}
JNIEXPORT jboolean JNICALL TESMO_JNI_DEVICE(TesmoLocalMonitor, AddToRemoteRendererNative)(JNIEnv *env, jobject, jlong p, jobject renderer)
{
    const ZelSharedPtr *r = RemoteRenderer(env, renderer);
    return r != nullptr ? TesmoJniBoolean(TesmoLocalMonitorAddToRemoteRenderer(H(p), r)) : JNI_FALSE;
}
JNIEXPORT jboolean JNICALL TESMO_JNI_DEVICE(TesmoLocalMonitor, RemoveFromLocalRendererNative)(JNIEnv *env, jobject, jlong p, jobject renderer)
{
    const ZelSharedPtr *r = LocalRenderer(env, renderer);
    // Identifies the stream by monitor and renderer together, so the id returned by the add is not
    // needed.
    return r != nullptr ? TesmoJniBoolean(TesmoLocalMonitorRemoveFromLocalRenderer(H(p), r)) : JNI_FALSE;
}
JNIEXPORT jboolean JNICALL TESMO_JNI_DEVICE(TesmoLocalMonitor, RemoveFromRemoteRendererNative)(JNIEnv *env, jobject, jlong p, jobject renderer)
{
    const ZelSharedPtr *r = RemoteRenderer(env, renderer);
    return r != nullptr ? TesmoJniBoolean(TesmoLocalMonitorRemoveFromRemoteRenderer(H(p), r)) : JNI_FALSE;
}
JNIEXPORT void JNICALL TESMO_JNI_DEVICE(TesmoLocalMonitor, ClearConstraintsNative)(JNIEnv *, jobject, jlong p)
{
    // Takes no arguments and returns no result, so Java is not told whether there were constraints
    // to clear.
    TesmoLocalMonitorClearConstraints(H(p));
}
JNIEXPORT jstring JNICALL TESMO_JNI_DEVICE(TesmoLocalMonitor, GetIdNative)(JNIEnv *env, jobject, jlong p)
{
    return TesmoJniZelString(env, TesmoLocalMonitorGetId(H(p)));
}
JNIEXPORT jstring JNICALL TESMO_JNI_DEVICE(TesmoLocalMonitor, GetNameNative)(JNIEnv *env, jobject, jlong p)
{
    return TesmoJniZelString(env, TesmoLocalMonitorGetName(H(p)));
}
JNIEXPORT jstring JNICALL TESMO_JNI_DEVICE(TesmoLocalMonitor, GetPreviewFrameDataUriNative)(JNIEnv *env, jobject, jlong p, jlong maxWidth,
                                                                                         jlong maxHeight, jstring dataUri)
{
    // The Java string is the output's first content; the caller gets the data URI made, or ""
    // when none was (the state itself reaches Java through the asynchronous form).
    TesmoJniText text(env, dataUri);
    // Declared but not yet constructed: it becomes usable only through the construct call in the
    // next condition.
    ZelString out;
    // The short circuit keeps a failed text from being used. Neither failure leaves a constructed
    // string, so this exit skips the destruct. Java gets an empty string instead of null.
    if (!text.ok() || ZelStringConstructCStr(&out, text.c_str(), TesmoJniAllocator()) == nullptr) return TesmoJniString(env, "");
    // The limits are cut to their low 32 bits: 4294967616, which is 4294967296 + 320, would ask
    // for 320.
    const TesmoLocalMonitorState state =
        TesmoLocalMonitorGetPreviewFrameDataUri(H(p), static_cast<ZelUint32>(maxWidth), static_cast<ZelUint32>(maxHeight), &out);
    // Because the output starts with the caller's text, it is returned only in the Ok state. If
    // "abc" was passed in and the monitor is not visible, Java gets "", not "abc".
    jstring result = state == TESMO_LOCALMONITORSTATE_Ok ? TesmoJniZelString(env, &out) : TesmoJniString(env, "");
    // The Java string is made before this point, since it is built from the contents of out.
    ZelStringDestruct(&out);
    return result;
}
JNIEXPORT jboolean JNICALL TESMO_JNI_DEVICE(TesmoLocalMonitor, GetPreviewFrameDataUriAsyncNative)(JNIEnv *, jobject, jlong p,
                                                                                               jlong maxWidth, jlong maxHeight)
{
    // The returned boolean is the answer to the request only. The image and its state arrive later
    // through MonitorPreviewCompleted, possibly on another thread.
    return TesmoJniBoolean(TesmoLocalMonitorGetPreviewFrameDataUriAsync(H(p), static_cast<ZelUint32>(maxWidth), static_cast<ZelUint32>(maxHeight),
                                                             MonitorPreviewCompleted));
}
JNIEXPORT void JNICALL TESMO_JNI_DEVICE(TesmoLocalMonitor, PrecludeWindowNative)(JNIEnv *env, jobject, jlong p, jobject windowShare)
{
    // A null or foreign window share is ignored silently, since the native has no result to report
    // it with.
    if (const ZelSharedPtr *w = TesmoJniObjectIn(env, windowShare, kTesmoJniLocalWindowShare)) TesmoLocalMonitorPrecludeWindow(H(p), w);
}
JNIEXPORT jboolean JNICALL TESMO_JNI_DEVICE(TesmoLocalMonitor, SetBoundsConstraintsNative)(JNIEnv *, jobject, jlong p, jlong maxInterval,
                                                                                        jlong minInterval, jint maxWidth, jint minWidth,
                                                                                        jint maxHeight, jint minHeight)
{
    // Here the maximum comes before the minimum throughout: intervals, then widths, then heights.
    // The camera's SetBoundsConstraintNative has the minimum first and groups width with height,
    // so arguments cannot be copied from one to the other.
    return TesmoJniBoolean(TesmoLocalMonitorSetBoundsConstraints(H(p), maxInterval, minInterval, static_cast<ZelUint32>(maxWidth),
                                                      static_cast<ZelUint32>(minWidth), static_cast<ZelUint32>(maxHeight),
                                                      static_cast<ZelUint32>(minHeight)));
}
JNIEXPORT jboolean JNICALL TESMO_JNI_DEVICE(TesmoLocalMonitor, SetCaptureIntervalNative)(JNIEnv *, jobject, jlong p, jlong interval)
{
    // The interval keeps its sign and its full 64 bits, with no test for zero or negative values
    // at this level.
    return TesmoJniBoolean(TesmoLocalMonitorSetCaptureInterval(H(p), interval));
}
JNIEXPORT jboolean JNICALL TESMO_JNI_DEVICE(TesmoLocalMonitor, SetDiscrerteConstraintsNative)(JNIEnv *, jobject, jlong p, jlong maxInterval,
                                                                                           jlong minInterval, jint width, jint height,
                                                                                           jfloat scale)
{
    // One fixed size and a scale take the place of the minimum and maximum sizes. The method name
    // as spelled is part of the exported symbol, so it can change only together with the Java
    // declaration.
    return TesmoJniBoolean(TesmoLocalMonitorSetDiscrerteConstraints(H(p), maxInterval, minInterval, static_cast<ZelUint32>(width),
                                                         static_cast<ZelUint32>(height), scale));
}

// ---- TesmoLocalRenderer

JNIEXPORT jlong JNICALL TESMO_JNI_DEVICE(TesmoLocalRenderer, ConstructCopyNative)(JNIEnv *env, jobject self, jlong other)
{
    // This kind stores its user data through the lambda given in its record; for the caller it
    // works like the other kinds.
    return TesmoJniConstructCopy(env, self, other, kTesmoJniLocalRenderer);
}
JNIEXPORT void JNICALL TESMO_JNI_DEVICE(TesmoLocalRenderer, DestructNative)(JNIEnv *env, jclass, jlong pointer)
{
    TesmoJniDestruct(env, pointer, kTesmoJniLocalRenderer);
}
JNIEXPORT jstring JNICALL TESMO_JNI_DEVICE(TesmoLocalRenderer, GetIdNative)(JNIEnv *env, jobject, jlong p)
{
    return TesmoJniZelString(env, TesmoLocalRendererGetId(H(p)));
}
JNIEXPORT jstring JNICALL TESMO_JNI_DEVICE(TesmoLocalRenderer, GetNameNative)(JNIEnv *env, jobject, jlong p)
{
    return TesmoJniZelString(env, TesmoLocalRendererGetName(H(p)));
}
JNIEXPORT jboolean JNICALL TESMO_JNI_DEVICE(TesmoLocalRenderer, IsPausedNative)(JNIEnv *, jobject, jlong p)
{
    return TesmoJniBoolean(TesmoLocalRendererIsPaused(H(p)));
}
// Nothing is returned, so Java has to ask IsPausedNative to learn the state.
JNIEXPORT void JNICALL TESMO_JNI_DEVICE(TesmoLocalRenderer, PauseNative)(JNIEnv *, jobject, jlong p) { TesmoLocalRendererPause(H(p)); }
JNIEXPORT void JNICALL TESMO_JNI_DEVICE(TesmoLocalRenderer, ResumeNative)(JNIEnv *, jobject, jlong p) { TesmoLocalRendererResume(H(p)); }
JNIEXPORT void JNICALL TESMO_JNI_DEVICE(TesmoLocalRenderer, SetIdNative)(JNIEnv *env, jobject, jlong p, jstring id)
{
    TesmoJniZelText text(env, id);
    // If the Java text could not be converted, the old id stays in place, and the void result
    // gives Java no sign of it.
    if (text.ok()) TesmoLocalRendererSetId(H(p), text.get());
}
JNIEXPORT jboolean JNICALL TESMO_JNI_DEVICE(TesmoLocalRenderer, SetMaxStreamsNative)(JNIEnv *, jobject, jlong p, jint count)
{
    // A count of 4 stays 4, while a negative one turns into a very large limit: -1 gives
    // 4294967295.
    return TesmoJniBoolean(TesmoLocalRendererSetMaxStreams(H(p), static_cast<ZelUint32>(count)));
}
JNIEXPORT jboolean JNICALL TESMO_JNI_DEVICE(TesmoLocalRenderer, SetPositionNative)(JNIEnv *, jobject, jlong p, jint x, jint y, jint w, jint h)
{
    // This moves the renderer itself, while SetPositionInLocalRendererNative of the camera places
    // one camera inside it. The offsets may be negative; the size is unsigned.
    return TesmoJniBoolean(TesmoLocalRendererSetPosition(H(p), x, y, static_cast<ZelUint32>(w), static_cast<ZelUint32>(h)));
}

// ---- TesmoLocalSpeaker

JNIEXPORT jlong JNICALL TESMO_JNI_DEVICE(TesmoLocalSpeaker, ConstructCopyNative)(JNIEnv *env, jobject self, jlong other)
{
    // Speakers of this kind are also what the microphone natives accept through the LocalSpeaker
    // helper.
    return TesmoJniConstructCopy(env, self, other, kTesmoJniLocalSpeaker);
}
JNIEXPORT void JNICALL TESMO_JNI_DEVICE(TesmoLocalSpeaker, DestructNative)(JNIEnv *env, jclass, jlong pointer)
{
    TesmoJniDestruct(env, pointer, kTesmoJniLocalSpeaker);
}
JNIEXPORT jstring JNICALL TESMO_JNI_DEVICE(TesmoLocalSpeaker, GetIdNative)(JNIEnv *env, jobject, jlong p)
{
    return TesmoJniZelString(env, TesmoLocalSpeakerGetId(H(p)));
}
JNIEXPORT jstring JNICALL TESMO_JNI_DEVICE(TesmoLocalSpeaker, GetNameNative)(JNIEnv *env, jobject, jlong p)
{
    return TesmoJniZelString(env, TesmoLocalSpeakerGetName(H(p)));
}
JNIEXPORT jint JNICALL TESMO_JNI_DEVICE(TesmoLocalSpeaker, GetVolumeNative)(JNIEnv *, jobject, jlong p)
{
    // The value is only converted to a signed int; no scaling is done, so Java sees the device's
    // own range.
    return static_cast<jint>(TesmoLocalSpeakerGetVolume(H(p)));
}
JNIEXPORT jboolean JNICALL TESMO_JNI_DEVICE(TesmoLocalSpeaker, IsPausedNative)(JNIEnv *, jobject, jlong p)
{
    return TesmoJniBoolean(TesmoLocalSpeakerIsPaused(H(p)));
}
JNIEXPORT void JNICALL TESMO_JNI_DEVICE(TesmoLocalSpeaker, PauseNative)(JNIEnv *, jobject, jlong p) { TesmoLocalSpeakerPause(H(p)); }
JNIEXPORT void JNICALL TESMO_JNI_DEVICE(TesmoLocalSpeaker, ResumeNative)(JNIEnv *, jobject, jlong p) { TesmoLocalSpeakerResume(H(p)); }
// A separate operation from PauseNative: it goes to the speaker's own stop call and changes
// nothing on this side.
JNIEXPORT void JNICALL TESMO_JNI_DEVICE(TesmoLocalSpeaker, StopSoundNative)(JNIEnv *, jobject, jlong p) { TesmoLocalSpeakerStopSound(H(p)); }
JNIEXPORT void JNICALL TESMO_JNI_DEVICE(TesmoLocalSpeaker, PlayToneNative)(JNIEnv *, jobject, jlong p, jchar tone)
{
    // Goes through the same narrowing as the microphone's tone, so a character means the same to
    // both devices.
    TesmoLocalSpeakerPlayTone(H(p), Tone(tone));
}
JNIEXPORT void JNICALL TESMO_JNI_DEVICE(TesmoLocalSpeaker, SetVolumeNative)(JNIEnv *, jobject, jlong p, jint volume)
{
    // The bits are carried over unchanged and no result comes back, so a caller who needs to know
    // reads GetVolumeNative afterwards.
    TesmoLocalSpeakerSetVolume(H(p), static_cast<ZelUint32>(volume));
}

// ---- TesmoLocalWindowShare

JNIEXPORT jlong JNICALL TESMO_JNI_DEVICE(TesmoLocalWindowShare, ConstructCopyNative)(JNIEnv *env, jobject self, jlong other)
{
    // This kind is shared by three paths: the copies made here, the events of both asynchronous
    // completions, and the window share argument of the monitor's PrecludeWindowNative.
    return TesmoJniConstructCopy(env, self, other, kTesmoJniLocalWindowShare);
}
JNIEXPORT void JNICALL TESMO_JNI_DEVICE(TesmoLocalWindowShare, DestructNative)(JNIEnv *env, jclass, jlong pointer)
{
    TesmoJniDestruct(env, pointer, kTesmoJniLocalWindowShare);
}
JNIEXPORT jlong JNICALL TESMO_JNI_DEVICE(TesmoLocalWindowShare, AddToLocalRendererNative)(JNIEnv *env, jobject, jlong p, jobject renderer)
{
    const ZelSharedPtr *r = LocalRenderer(env, renderer);
    // Follows the same rule as the camera and the monitor: an unsigned stream id, or 0 without a
    // local renderer.
    return r != nullptr ? Id(TesmoLocalWindowShareAddToLocalRenderer(H(p), r)) : 0;
}
JNIEXPORT jboolean JNICALL TESMO_JNI_DEVICE(TesmoLocalWindowShare, AddToRemoteRendererNative)(JNIEnv *env, jobject, jlong p, jobject renderer)
{
    const ZelSharedPtr *r = RemoteRenderer(env, renderer);
    // The remote form has no id to hand back, so false covers both an unusable renderer and a
    // refused add.
    return r != nullptr ? TesmoJniBoolean(TesmoLocalWindowShareAddToRemoteRenderer(H(p), r)) : JNI_FALSE;
}
JNIEXPORT jboolean JNICALL TESMO_JNI_DEVICE(TesmoLocalWindowShare, RemoveFromLocalRendererNative)(JNIEnv *env, jobject, jlong p,
                                                                                               jobject renderer)
{
    const ZelSharedPtr *r = LocalRenderer(env, renderer);
    // Only the renderer is needed to end the stream. The share object itself stays alive until
    // DestructNative.
    return r != nullptr ? TesmoJniBoolean(TesmoLocalWindowShareRemoveFromLocalRenderer(H(p), r)) : JNI_FALSE;
}
JNIEXPORT jboolean JNICALL TESMO_JNI_DEVICE(TesmoLocalWindowShare, RemoveFromRemoteRendererNative)(JNIEnv *env, jobject, jlong p,
                                                                                                jobject renderer)
{
    const ZelSharedPtr *r = RemoteRenderer(env, renderer);
    return r != nullptr ? TesmoJniBoolean(TesmoLocalWindowShareRemoveFromRemoteRenderer(H(p), r)) : JNI_FALSE;
}
JNIEXPORT void JNICALL TESMO_JNI_DEVICE(TesmoLocalWindowShare, ClearConstraintsNative)(JNIEnv *, jobject, jlong p)
{
    TesmoLocalWindowShareClearConstraints(H(p));
}
JNIEXPORT jboolean JNICALL TESMO_JNI_DEVICE(TesmoLocalWindowShare, GetApplicationIconFrameDataUriAsyncNative)(JNIEnv *, jobject, jlong p,
                                                                                                           jlong maxWidth, jlong maxHeight)
{
    // The completion must be the icon one, because the Java icon method takes a text and no state.
    // The 64-bit limits are cut to their low 32 bits, as for previews.
    return TesmoJniBoolean(TesmoLocalWindowShareGetApplicationIconFrameDataUriAsync(H(p), static_cast<ZelUint32>(maxWidth),
                                                                         static_cast<ZelUint32>(maxHeight), WindowShareIconCompleted));
}
JNIEXPORT jstring JNICALL TESMO_JNI_DEVICE(TesmoLocalWindowShare, GetApplicationNameNative)(JNIEnv *env, jobject, jlong p)
{
    return TesmoJniZelString(env, TesmoLocalWindowShareGetApplicationName(H(p)));
}
JNIEXPORT jstring JNICALL TESMO_JNI_DEVICE(TesmoLocalWindowShare, GetIdNative)(JNIEnv *env, jobject, jlong p)
{
    return TesmoJniZelString(env, TesmoLocalWindowShareGetId(H(p)));
}
JNIEXPORT jstring JNICALL TESMO_JNI_DEVICE(TesmoLocalWindowShare, GetNameNative)(JNIEnv *env, jobject, jlong p)
{
    return TesmoJniZelString(env, TesmoLocalWindowShareGetName(H(p)));
}
JNIEXPORT jboolean JNICALL TESMO_JNI_DEVICE(TesmoLocalWindowShare, GetPreviewFrameDataUriAsyncNative)(JNIEnv *, jobject, jlong p,
                                                                                                   jlong maxWidth, jlong maxHeight)
{
    // Uses the completion that also carries the window share's state. A true result does not mean
    // an image was made, only that the request was accepted.
    return TesmoJniBoolean(TesmoLocalWindowShareGetPreviewFrameDataUriAsync(H(p), static_cast<ZelUint32>(maxWidth), static_cast<ZelUint32>(maxHeight),
                                                                 WindowSharePreviewCompleted));
}
JNIEXPORT jint JNICALL TESMO_JNI_DEVICE(TesmoLocalWindowShare, GetProcessIdNative)(JNIEnv *, jobject, jlong p)
{
    // A process id past 2147483647 comes out negative in Java: 3000000000 would show as
    // -1294967296.
    return static_cast<jint>(TesmoLocalWindowShareGetProcessId(H(p)));
}
JNIEXPORT jboolean JNICALL TESMO_JNI_DEVICE(TesmoLocalWindowShare, IsApplicationNameSetNative)(JNIEnv *, jobject, jlong p)
{
    // Lets Java ask whether an application name is set without fetching it as a string.
    return TesmoJniBoolean(TesmoLocalWindowShareIsApplicationNameSet(H(p)));
}
JNIEXPORT jboolean JNICALL TESMO_JNI_DEVICE(TesmoLocalWindowShare, IsNameSetNative)(JNIEnv *, jobject, jlong p)
{
    return TesmoJniBoolean(TesmoLocalWindowShareIsNameSet(H(p)));
}
JNIEXPORT jboolean JNICALL TESMO_JNI_DEVICE(TesmoLocalWindowShare, SetBoundsConstraintsNative)(JNIEnv *, jobject, jlong p, jlong maxInterval,
                                                                                            jlong minInterval, jint maxWidth, jint minWidth,
                                                                                            jint maxHeight, jint minHeight)
{
    // The argument order is that of the monitor, with the maximum before the minimum in each pair,
    // and not that of the camera.
    return TesmoJniBoolean(TesmoLocalWindowShareSetBoundsConstraints(H(p), maxInterval, minInterval, static_cast<ZelUint32>(maxWidth),
                                                          static_cast<ZelUint32>(minWidth), static_cast<ZelUint32>(maxHeight),
                                                          static_cast<ZelUint32>(minHeight)));
}
JNIEXPORT jboolean JNICALL TESMO_JNI_DEVICE(TesmoLocalWindowShare, SetCapabilityNative)(JNIEnv *, jobject, jlong p, jlong interval,
                                                                                     jboolean flag1, jboolean flag2)
{
    // The two flags are forwarded in the order Java gives them. They have the same type, so
    // swapping them would compile without a warning.
    return TesmoJniBoolean(TesmoLocalWindowShareSetCapability(H(p), interval, flag1, flag2));
}
JNIEXPORT jboolean JNICALL TESMO_JNI_DEVICE(TesmoLocalWindowShare, SetDiscrerteConstraintsNative)(JNIEnv *, jobject, jlong p,
                                                                                               jlong maxInterval, jlong minInterval,
                                                                                               jint width, jint height, jfloat scale)
{
    // The larger interval comes first, as in the bounds form. The width and height become
    // unsigned, while the scale is passed on as a float without a range test.
    return TesmoJniBoolean(TesmoLocalWindowShareSetDiscrerteConstraints(H(p), maxInterval, minInterval, static_cast<ZelUint32>(width),
                                                             static_cast<ZelUint32>(height), scale));
}

} // extern "C"
