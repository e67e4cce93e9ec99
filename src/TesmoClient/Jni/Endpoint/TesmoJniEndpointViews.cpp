// The natives of com.tesmo.TesmoClient.Endpoint.TesmoEndpoint that place and style its views and
// choose, cycle, mute and detect its local devices: each converts its arguments, calls the
// endpoint's operation once and returns its answer. A view crosses as the address of a variable
// that holds its reference for the call; a device as the handle behind its GetObjectPtr.
#include "com_tesmo_TesmoClient_Endpoint_TesmoEndpoint.h"

#include "TesmoClient/Jni/Device/TesmoJniDevices.h"
#include "TesmoClient/Jni/Endpoint/TesmoJniEndpointEnums.h"
#include "TesmoClient/Jni/TesmoJniKinds.h"
#include "TesmoClient/TesmoEndpoint.h"
#include "TesmoClient/TesmoEndpointDevices.h"
#include "TesmoClient/TesmoEndpointViews.h"

namespace {


// Every native below reaches its endpoint through here: Java holds the native object as a jlong,
// and this turns the number back into a typed pointer. Nothing is looked up or counted, so the
// number must have come from a live TesmoEndpoint, and the caller owns nothing it would have to
// release.
TesmoEndpoint *Endpoint(jlong pointer) { return TesmoJniHandle(pointer); }

// The view identifier of a view argument: the variable's address, or null for no view.
class View {
public:
    // Stores the reference as it came, without making a global one. It is a JNI local reference
    // that ends when the native returns, so anything that wants the view for longer needs a global
    // reference of its own.
    explicit View(jobject view) : view_(view) {}
    // Copying is off because the identifier is the address of this object's own member: a copy
    // would hold the same reference yet give another id, and the id taken from a copy would dangle
    // once that copy was gone.
    View(const View &) = delete;
    View &operator=(const View &) = delete;
    // The result points at the variable that holds the reference, not at the Java view, so a
    // reader has to go through it once to get the jobject. It is good only while this View lives,
    // and two calls for one Java view may give different addresses, so it cannot serve as a
    // lasting key. A null view gives a null id rather than the address of a variable holding null,
    // which lets a plain null test see that there is no view.
    const void *id() const { return view_ != nullptr ? &view_ : nullptr; }

private:
    // Must stay a member of its own, since id() hands out its address; it is never reassigned
    // after construction.
    jobject view_;
};

} // namespace

extern "C" {

// Views.

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_AssignViewToCompositeRendererNative(JNIEnv *env, jobject, jlong pointer, jobject viewId, jobject viewStyle, jint remoteParticipants)
{
    // A named local, so that the address given by id() stays valid until the operation has
    // returned. The other natives that take a view follow the same pattern.
    const View view(viewId);
    // The style comes in by the chain form, which has no failure to report: a null constant or a
    // name it does not compare gives the table's default. A bad style therefore never stops the
    // assignment here, unlike the record form, whose bool would have to be tested.
    const int style = TesmoLocalRendererViewStyleFromJava_(env, viewStyle);
    // Java has no unsigned int, so the participant count arrives as a jint and is cast; counts
    // from 0 up cross unchanged.
    return TesmoJniBoolean(TesmoEndpointAssignViewToCompositeRenderer(Endpoint(pointer), view.id(), style, static_cast<ZelUint32>(remoteParticipants)));
}

// The exported name follows the JNI pattern of package, class and method, by which the virtual
// machine finds a native that was not registered by hand. Renaming the function or changing its
// parameters has to go together with the Java declaration.
JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_AssignViewToLocalCameraNative(JNIEnv *env, jobject, jlong pointer, jobject viewId, jobject camera, jboolean displayCropped, jboolean allowZoom)
{
    const View view(viewId);
    // The last argument to TesmoJniObjectIn names the kind of device expected, so it must agree
    // with the operation called: a local camera here, a remote camera or remote window share in
    // the sister natives. A null handle is not stopped here; it goes on to the operation, whose
    // answer is returned.
    return TesmoJniBoolean(TesmoEndpointAssignViewToLocalCamera(Endpoint(pointer), view.id(), TesmoJniObjectIn(env, camera, kTesmoJniLocalCamera),
                                                    displayCropped != JNI_FALSE, allowZoom != JNI_FALSE));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_HideViewNative(JNIEnv *, jobject, jlong pointer, jobject viewId)
{
    // Needs no env, as the view crosses by address and no Java object has to be read; the
    // parameter is left unnamed for that reason, here and in the other natives that convert only
    // numbers, flags and views.
    const View view(viewId);
    return TesmoJniBoolean(TesmoEndpointHideView(Endpoint(pointer), view.id()));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_ShowViewAtNative(JNIEnv *, jobject, jlong pointer, jobject viewId, jint x, jint y, jint width, jint height)
{
    const View view(viewId);
    // The position stays signed, so a view may be placed at negative coordinates, while the size
    // is passed as unsigned. Keep the order x, y, width, height: all four arrive as jint, so a
    // swap would compile without complaint.
    return TesmoJniBoolean(TesmoEndpointShowViewAt(Endpoint(pointer), view.id(), x, y, static_cast<ZelUint32>(width), static_cast<ZelUint32>(height)));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_ShowViewLabelNative(JNIEnv *, jobject, jlong pointer, jobject viewId, jboolean showLabel)
{
    const View view(viewId);
    return TesmoJniBoolean(TesmoEndpointShowViewLabel(Endpoint(pointer), view.id(), showLabel != JNI_FALSE));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_ShowAudioMetersNative(JNIEnv *, jobject, jlong pointer, jobject viewId, jboolean showMeters)
{
    const View view(viewId);
    return TesmoJniBoolean(TesmoEndpointShowAudioMeters(Endpoint(pointer), view.id(), showMeters != JNI_FALSE));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_SetViewAnimationSpeedNative(JNIEnv *, jobject, jlong pointer, jobject viewId, jint speed)
{
    const View view(viewId);
    // The speed goes through without any range check of its own; values from 0 up keep their
    // number across the cast.
    return TesmoJniBoolean(TesmoEndpointSetViewAnimationSpeed(Endpoint(pointer), view.id(), static_cast<ZelUint32>(speed)));
}

// Each component is its value's low eight bits.
JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_SetViewBackgroundColorNative(JNIEnv *, jobject, jlong pointer, jobject viewId, jint red, jint green,
                                                                                              jint blue)
{
    const View view(viewId);
    // The mask makes the narrowing explicit and wraps instead of clamping: 255 stays 255, 256
    // becomes 0, 300 becomes 44 and -1 becomes 255. A caller that wants saturation has to clamp
    // before the call.
    return TesmoJniBoolean(TesmoEndpointSetViewBackgroundColor(Endpoint(pointer), view.id(), static_cast<ZelUint8>(red & 0xFF),
                                                   static_cast<ZelUint8>(green & 0xFF), static_cast<ZelUint8>(blue & 0xFF)));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_ShowPreviewNative(JNIEnv *, jobject, jlong pointer, jboolean showPreview)
{
    // Takes no view, so the setting is addressed to the endpoint as a whole. It is a different
    // operation from the one behind SetPreviewNative, although both have the same signature and
    // could be exchanged unnoticed.
    return TesmoJniBoolean(TesmoEndpointShowPreview(Endpoint(pointer), showPreview != JNI_FALSE));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_AssignViewToRemoteCameraNative(JNIEnv *env, jobject, jlong pointer, jobject viewId, jobject camera, jboolean displayCropped, jboolean allowZoom)
{
    const View view(viewId);
    // Same shape as the local camera form, but the object is looked up as a remote camera; the two
    // kinds are not interchangeable.
    return TesmoJniBoolean(TesmoEndpointAssignViewToRemoteCamera(Endpoint(pointer), view.id(), TesmoJniObjectIn(env, camera, kTesmoJniRemoteCamera),
                                                     displayCropped != JNI_FALSE, allowZoom != JNI_FALSE));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_AssignViewToRemoteWindowShareNative(JNIEnv *env, jobject, jlong pointer, jobject viewId, jobject windowShare, jboolean displayCropped, jboolean allowZoom)
{
    const View view(viewId);
    return TesmoJniBoolean(TesmoEndpointAssignViewToRemoteWindowShare(Endpoint(pointer), view.id(), TesmoJniObjectIn(env, windowShare, kTesmoJniRemoteWindowShare),
                                                          displayCropped != JNI_FALSE, allowZoom != JNI_FALSE));
}

// A size below zero is no size: the renderer is refused rather than made huge.
JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_CreateRendererNative(JNIEnv *env, jobject, jlong pointer, jobject monitor, jint width, jint height)
{
    // The test has to come before the casts, because afterwards no value is below zero: -1 would
    // reach the operation as 4294967295. Zero is let through. Java sees the same false as when the
    // operation itself refuses, so it cannot tell the two apart.
    if (width < 0 || height < 0) return JNI_FALSE;
    return TesmoJniBoolean(TesmoEndpointCreateRenderer(Endpoint(pointer), TesmoJniObjectIn(env, monitor, kTesmoJniLocalMonitor), static_cast<ZelUint32>(width),
                                           static_cast<ZelUint32>(height)));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_CreateRendererFromViewIdNative(JNIEnv *, jobject, jlong pointer, jobject viewId, jint x, jint y, jint width, jint height)
{
    // Only the size is tested; x and y may be negative, as they are passed on signed. The early
    // return comes before any view identifier is made.
    if (width < 0 || height < 0) return JNI_FALSE;
    const View view(viewId);
    return TesmoJniBoolean(TesmoEndpointCreateRendererFromViewId(Endpoint(pointer), view.id(), x, y, static_cast<ZelUint32>(width), static_cast<ZelUint32>(height)));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_RemoveRendererNative(JNIEnv *env, jobject, jlong pointer, jobject renderer)
{
    // The renderer is named by its Java object and not by a view, so a renderer made from a view
    // identifier is also removed through its local renderer object.
    return TesmoJniBoolean(TesmoEndpointRemoveRenderer(Endpoint(pointer), TesmoJniObjectIn(env, renderer, kTesmoJniLocalRenderer)));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_SetPreviewNative(JNIEnv *, jobject, jlong pointer, jboolean preview)
{
    return TesmoJniBoolean(TesmoEndpointSetPreview(Endpoint(pointer), preview != JNI_FALSE));
}

// Device choice, cycling and privacy.

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_SelectLocalCameraNative(JNIEnv *env, jobject, jlong pointer, jobject device)
{
    // The plain selections return the operation's own answer and pass a null handle on to it, so
    // what selecting no device means is settled there. The advanced selections further down differ
    // on both points: they stop at a null handle and do not report the operation's result.
    return TesmoJniBoolean(TesmoEndpointSelectLocalCamera(Endpoint(pointer), TesmoJniObjectIn(env, device, kTesmoJniLocalCamera)));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_SelectLocalMicrophoneNative(JNIEnv *env, jobject, jlong pointer, jobject device)
{
    return TesmoJniBoolean(TesmoEndpointSelectLocalMicrophone(Endpoint(pointer), TesmoJniObjectIn(env, device, kTesmoJniLocalMicrophone)));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_SelectLocalSpeakerNative(JNIEnv *env, jobject, jlong pointer, jobject device)
{
    return TesmoJniBoolean(TesmoEndpointSelectLocalSpeaker(Endpoint(pointer), TesmoJniObjectIn(env, device, kTesmoJniLocalSpeaker)));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_SelectLocalMonitorNative(JNIEnv *env, jobject, jlong pointer, jobject device)
{
    return TesmoJniBoolean(TesmoEndpointSelectLocalMonitor(Endpoint(pointer), TesmoJniObjectIn(env, device, kTesmoJniLocalMonitor)));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_SelectLocalWindowShareNative(JNIEnv *env, jobject, jlong pointer, jobject device)
{
    return TesmoJniBoolean(TesmoEndpointSelectLocalWindowShare(Endpoint(pointer), TesmoJniObjectIn(env, device, kTesmoJniLocalWindowShare)));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_SelectNetworkInterfaceForMediaNative(JNIEnv *env, jobject, jlong pointer, jobject device)
{
    // Media and signaling take the same kind of object, a network interface, so only the operation
    // called keeps the two choices apart. A mix-up between this native and the next would neither
    // fail to compile nor fail the kind check.
    return TesmoJniBoolean(TesmoEndpointSelectNetworkInterfaceForMedia(Endpoint(pointer), TesmoJniObjectIn(env, device, kTesmoJniNetworkInterface)));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_SelectNetworkInterfaceForSignalingNative(JNIEnv *env, jobject, jlong pointer, jobject device)
{
    return TesmoJniBoolean(TesmoEndpointSelectNetworkInterfaceForSignaling(Endpoint(pointer), TesmoJniObjectIn(env, device, kTesmoJniNetworkInterface)));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_SelectDefaultCameraNative(JNIEnv *, jobject, jlong pointer)
{
    // The default selections take no device argument, so there is no object to convert and no kind
    // to check; the choice is left to the endpoint, and the boolean is its answer.
    return TesmoJniBoolean(TesmoEndpointSelectDefaultCamera(Endpoint(pointer)));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_SelectDefaultMicrophoneNative(JNIEnv *, jobject, jlong pointer)
{
    return TesmoJniBoolean(TesmoEndpointSelectDefaultMicrophone(Endpoint(pointer)));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_SelectDefaultSpeakerNative(JNIEnv *, jobject, jlong pointer)
{
    return TesmoJniBoolean(TesmoEndpointSelectDefaultSpeaker(Endpoint(pointer)));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_SelectDefaultNetworkInterfaceForMediaNative(JNIEnv *, jobject, jlong pointer)
{
    // As with explicit selection, media and signaling have separate defaults, and choosing one
    // makes no call for the other.
    return TesmoJniBoolean(TesmoEndpointSelectDefaultNetworkInterfaceForMedia(Endpoint(pointer)));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_SelectDefaultNetworkInterfaceForSignalingNative(JNIEnv *, jobject, jlong pointer)
{
    return TesmoJniBoolean(TesmoEndpointSelectDefaultNetworkInterfaceForSignaling(Endpoint(pointer)));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_CycleCameraNative(JNIEnv *, jobject, jlong pointer)
{
    // Cycling names no device either: Java learns only whether the operation succeeded, not which
    // device it ended on.
    return TesmoJniBoolean(TesmoEndpointCycleCamera(Endpoint(pointer)));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_CycleMicrophoneNative(JNIEnv *, jobject, jlong pointer)
{
    return TesmoJniBoolean(TesmoEndpointCycleMicrophone(Endpoint(pointer)));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_CycleSpeakerNative(JNIEnv *, jobject, jlong pointer)
{
    return TesmoJniBoolean(TesmoEndpointCycleSpeaker(Endpoint(pointer)));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_StartLocalCameraDetectionNative(JNIEnv *, jobject, jlong pointer)
{
    // Each start has a matching stop near the end of the file. A start returns the endpoint's
    // answer, a stop returns nothing, so only the start can tell Java of a refusal.
    return TesmoJniBoolean(TesmoEndpointStartLocalCameraDetection(Endpoint(pointer)));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_StartLocalMicrophoneDetectionNative(JNIEnv *, jobject, jlong pointer)
{
    return TesmoJniBoolean(TesmoEndpointStartLocalMicrophoneDetection(Endpoint(pointer)));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_StartLocalSpeakerDetectionNative(JNIEnv *, jobject, jlong pointer)
{
    return TesmoJniBoolean(TesmoEndpointStartLocalSpeakerDetection(Endpoint(pointer)));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_StartLocalMonitorDetectionNative(JNIEnv *, jobject, jlong pointer)
{
    return TesmoJniBoolean(TesmoEndpointStartLocalMonitorDetection(Endpoint(pointer)));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_StartLocalWindowShareDetectionNative(JNIEnv *, jobject, jlong pointer)
{
    return TesmoJniBoolean(TesmoEndpointStartLocalWindowShareDetection(Endpoint(pointer)));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_StartLocationDetectionNative(JNIEnv *, jobject, jlong pointer)
{
    // Location is detected through the same pair of start and stop calls as the devices, though it
    // has no selection native beside it.
    return TesmoJniBoolean(TesmoEndpointStartLocationDetection(Endpoint(pointer)));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_SetCameraPrivacyNative(JNIEnv *, jobject, jlong pointer, jboolean privacy)
{
    // The argument is the state wanted and not a toggle, so repeating a call with the same value
    // asks for the same state again.
    return TesmoJniBoolean(TesmoEndpointSetCameraPrivacy(Endpoint(pointer), privacy != JNI_FALSE));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_SetMicrophonePrivacyNative(JNIEnv *, jobject, jlong pointer, jboolean privacy)
{
    return TesmoJniBoolean(TesmoEndpointSetMicrophonePrivacy(Endpoint(pointer), privacy != JNI_FALSE));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_SetSpeakerPrivacyNative(JNIEnv *, jobject, jlong pointer, jboolean privacy)
{
    return TesmoJniBoolean(TesmoEndpointSetSpeakerPrivacy(Endpoint(pointer), privacy != JNI_FALSE));
}

// Advanced selection: the endpoint takes every device it is given (true); a null or foreign
// device argument selects nothing and is false.

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_LocalCameraSelectAdvancedNative(JNIEnv *env, jobject, jlong pointer, jobject device)
{
    // The handle is a pointer to the shared pointer behind the Java object. This code only borrows
    // it for the call and releases nothing.
    const ZelSharedPtr *handle = TesmoJniObjectIn(env, device, kTesmoJniLocalCamera);
    // This test is the only source of false in the advanced selections. Without it a null handle
    // would go to the operation and Java would still be told true.
    if (handle == nullptr) return JNI_FALSE;
    TesmoEndpointLocalCameraSelectAdvanced(Endpoint(pointer), handle);
    // True says that a handle was passed to the endpoint; it is not a result of the operation, so
    // it tells nothing about whether the device then works.
    return JNI_TRUE;
}

JNIEXPORT void JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_LocalCameraUnselectAdvancedNative(JNIEnv *env, jobject, jlong pointer, jobject device)
{
    // The handle is declared in the condition, so the call is made only when it is not null. A
    // null or foreign device is skipped silently, and as the native returns void, Java cannot see
    // the difference.
    if (const ZelSharedPtr *handle = TesmoJniObjectIn(env, device, kTesmoJniLocalCamera)) TesmoEndpointLocalCameraUnselectAdvanced(Endpoint(pointer), handle);
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_LocalMicrophoneSelectAdvancedNative(JNIEnv *env, jobject, jlong pointer, jobject device,
                                                                                                     jboolean greenRoomLoopback)
{
    const ZelSharedPtr *handle = TesmoJniObjectIn(env, device, kTesmoJniLocalMicrophone);
    if (handle == nullptr) return JNI_FALSE;
    // The loopback flag belongs to this selection alone: the other devices have no counterpart,
    // and unselecting the microphone does not ask for it.
    TesmoEndpointLocalMicrophoneSelectAdvanced(Endpoint(pointer), handle, greenRoomLoopback != JNI_FALSE);
    return JNI_TRUE;
}

JNIEXPORT void JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_LocalMicrophoneUnselectAdvancedNative(JNIEnv *env, jobject, jlong pointer, jobject device)
{
    if (const ZelSharedPtr *handle = TesmoJniObjectIn(env, device, kTesmoJniLocalMicrophone)) TesmoEndpointLocalMicrophoneUnselectAdvanced(Endpoint(pointer), handle);
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_LocalSpeakerSelectAdvancedNative(JNIEnv *env, jobject, jlong pointer, jobject device)
{
    const ZelSharedPtr *handle = TesmoJniObjectIn(env, device, kTesmoJniLocalSpeaker);
    if (handle == nullptr) return JNI_FALSE;
    TesmoEndpointLocalSpeakerSelectAdvanced(Endpoint(pointer), handle);
    return JNI_TRUE;
}

JNIEXPORT void JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_LocalSpeakerUnselectAdvancedNative(JNIEnv *env, jobject, jlong pointer, jobject device)
{
    if (const ZelSharedPtr *handle = TesmoJniObjectIn(env, device, kTesmoJniLocalSpeaker)) TesmoEndpointLocalSpeakerUnselectAdvanced(Endpoint(pointer), handle);
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_LocalMonitorSelectAdvancedNative(JNIEnv *env, jobject, jlong pointer, jobject device)
{
    // Monitors follow the camera pattern. When one of these blocks is copied for another device,
    // the kind constant and the operation's name must change together, since every handle has the
    // same ZelSharedPtr type and the compiler cannot catch a mismatch.
    const ZelSharedPtr *handle = TesmoJniObjectIn(env, device, kTesmoJniLocalMonitor);
    if (handle == nullptr) return JNI_FALSE;
    TesmoEndpointLocalMonitorSelectAdvanced(Endpoint(pointer), handle);
    return JNI_TRUE;
}

JNIEXPORT void JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_LocalMonitorUnselectAdvancedNative(JNIEnv *env, jobject, jlong pointer, jobject device)
{
    if (const ZelSharedPtr *handle = TesmoJniObjectIn(env, device, kTesmoJniLocalMonitor)) TesmoEndpointLocalMonitorUnselectAdvanced(Endpoint(pointer), handle);
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_LocalWindowShareSelectAdvancedNative(JNIEnv *env, jobject, jlong pointer, jobject device)
{
    const ZelSharedPtr *handle = TesmoJniObjectIn(env, device, kTesmoJniLocalWindowShare);
    if (handle == nullptr) return JNI_FALSE;
    TesmoEndpointLocalWindowShareSelectAdvanced(Endpoint(pointer), handle);
    return JNI_TRUE;
}

JNIEXPORT void JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_LocalWindowShareUnselectAdvancedNative(JNIEnv *env, jobject, jlong pointer, jobject device)
{
    if (const ZelSharedPtr *handle = TesmoJniObjectIn(env, device, kTesmoJniLocalWindowShare)) TesmoEndpointLocalWindowShareUnselectAdvanced(Endpoint(pointer), handle);
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_LocalRendererSelectAdvancedNative(JNIEnv *env, jobject, jlong pointer, jobject device)
{
    // Looked up as the same kind that RemoveRendererNative uses, so one Java renderer object
    // serves for selecting, unselecting and removing.
    const ZelSharedPtr *handle = TesmoJniObjectIn(env, device, kTesmoJniLocalRenderer);
    if (handle == nullptr) return JNI_FALSE;
    TesmoEndpointLocalRendererSelectAdvanced(Endpoint(pointer), handle);
    return JNI_TRUE;
}

JNIEXPORT void JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_LocalRendererUnselectAdvancedNative(JNIEnv *env, jobject, jlong pointer, jobject device)
{
    if (const ZelSharedPtr *handle = TesmoJniObjectIn(env, device, kTesmoJniLocalRenderer)) TesmoEndpointLocalRendererUnselectAdvanced(Endpoint(pointer), handle);
}

// Detection and disabling.

JNIEXPORT void JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_StopLocalCameraDetectionNative(JNIEnv *, jobject, jlong pointer)
{
    // The stops pass no status back, so a Java caller has nothing to test after them.
    TesmoEndpointStopLocalCameraDetection(Endpoint(pointer));
}

JNIEXPORT void JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_StopLocalMicrophoneDetectionNative(JNIEnv *, jobject, jlong pointer)
{
    TesmoEndpointStopLocalMicrophoneDetection(Endpoint(pointer));
}

JNIEXPORT void JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_StopLocalSpeakerDetectionNative(JNIEnv *, jobject, jlong pointer)
{
    TesmoEndpointStopLocalSpeakerDetection(Endpoint(pointer));
}

JNIEXPORT void JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_StopLocalMonitorDetectionNative(JNIEnv *, jobject, jlong pointer)
{
    TesmoEndpointStopLocalMonitorDetection(Endpoint(pointer));
}

JNIEXPORT void JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_StopLocalWindowShareDetectionNative(JNIEnv *, jobject, jlong pointer)
{
    TesmoEndpointStopLocalWindowShareDetection(Endpoint(pointer));
}

JNIEXPORT void JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_StopLocationDetectionNative(JNIEnv *, jobject, jlong pointer)
{
    TesmoEndpointStopLocationDetection(Endpoint(pointer));
}

JNIEXPORT void JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_DisableNative(JNIEnv *, jobject, jlong pointer)
{
    // The pointer arrives by value and the Java object is left unnamed, so this native neither
    // clears the number Java holds nor frees the endpoint itself; Java's copy of the pointer is
    // the same after the call as before.
    TesmoEndpointDisable(Endpoint(pointer));
}

} // extern "C"
