// The natives of the connector's views, device and network-interface selection, privacy, mode,
// location, statistics and debugging: each converts its Java arguments and passes them to the
// connector operation of the same name, whose answer it returns.
#include "com_tesmo_TesmoClient_Connector_TesmoConnector.h"

#include "TesmoClient/Jni/Device/TesmoJniDevices.h"
#include "TesmoClient/Jni/TesmoJniKinds.h"
#include "TesmoClient/TesmoConnectorDevices.h"

namespace {


// A view identifier for the span of one native: the address of a variable holding the Java
// view, which the connector's renderers compare as a Java object; null for a null view.
class ViewId {
public:
    explicit ViewId(jobject view) : view_(view) {}
    ViewId(const ViewId &) = delete;
    ViewId &operator=(const ViewId &) = delete;
    const void *get() const { return view_ != nullptr ? &view_ : nullptr; }

private:
    jobject view_;
};

TesmoConnector *C(jlong pointer) { return TesmoJniHandle(pointer); }

} // namespace

extern "C" {

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Connector_TesmoConnector_AssignViewToCompositeRendererNative(
    JNIEnv *env, jclass, jlong pointer, jobject view, jobject viewStyle, jint remoteParticipants)
{
    ViewId id(view);
    const int style = TesmoJniConnectorViewStyleIn(env, viewStyle);
    return TesmoJniBoolean(TesmoConnectorAssignViewToCompositeRenderer(C(pointer), id.get(), static_cast<TesmoConnectorViewStyle>(style),
                                                           static_cast<ZelUint32>(remoteParticipants)));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Connector_TesmoConnector_AssignViewToLocalCameraNative(
    JNIEnv *env, jclass, jlong pointer, jobject view, jobject localCamera, jboolean displayCropped, jboolean allowZoom)
{
    ViewId id(view);
    return TesmoJniBoolean(TesmoConnectorAssignViewToLocalCamera(C(pointer), id.get(), TesmoJniObjectIn(env, localCamera, kTesmoJniLocalCamera),
                                                     displayCropped != JNI_FALSE, allowZoom != JNI_FALSE));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Connector_TesmoConnector_AssignViewToRemoteCameraNative(
    JNIEnv *env, jclass, jlong pointer, jobject view, jobject remoteCamera, jboolean displayCropped, jboolean allowZoom)
{
    ViewId id(view);
    return TesmoJniBoolean(TesmoConnectorAssignViewToRemoteCamera(C(pointer), id.get(), TesmoJniObjectIn(env, remoteCamera, kTesmoJniRemoteCamera),
                                                      displayCropped != JNI_FALSE, allowZoom != JNI_FALSE));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Connector_TesmoConnector_AssignViewToRemoteWindowShareNative(
    JNIEnv *env, jclass, jlong pointer, jobject view, jobject remoteWindowShare, jboolean displayCropped, jboolean allowZoom)
{
    ViewId id(view);
    return TesmoJniBoolean(TesmoConnectorAssignViewToRemoteWindowShare(C(pointer), id.get(),
                                                           TesmoJniObjectIn(env, remoteWindowShare, kTesmoJniRemoteWindowShare),
                                                           displayCropped != JNI_FALSE, allowZoom != JNI_FALSE));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Connector_TesmoConnector_HideViewNative(JNIEnv *, jclass, jlong pointer, jobject view)
{
    ViewId id(view);
    return TesmoJniBoolean(TesmoConnectorHideView(C(pointer), id.get()));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Connector_TesmoConnector_ShowViewAtNative(JNIEnv *, jclass, jlong pointer, jobject view,
                                                                                            jint x, jint y, jint width, jint height)
{
    ViewId id(view);
    return TesmoJniBoolean(TesmoConnectorShowViewAt(C(pointer), id.get(), x, y, static_cast<ZelUint32>(width), static_cast<ZelUint32>(height)));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Connector_TesmoConnector_ShowViewLabelNative(JNIEnv *, jclass, jlong pointer,
                                                                                               jobject view, jboolean showLabel)
{
    ViewId id(view);
    return TesmoJniBoolean(TesmoConnectorShowViewLabel(C(pointer), id.get(), showLabel != JNI_FALSE));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Connector_TesmoConnector_ShowAudioMetersNative(JNIEnv *, jclass, jlong pointer,
                                                                                                 jobject view, jboolean showMeters)
{
    ViewId id(view);
    return TesmoJniBoolean(TesmoConnectorShowAudioMeters(C(pointer), id.get(), showMeters != JNI_FALSE));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Connector_TesmoConnector_SetViewBackgroundColorNative(JNIEnv *, jclass, jlong pointer,
                                                                                                        jobject view, jint red,
                                                                                                        jint green, jint blue)
{
    ViewId id(view);
    // Each component is the low byte of its argument.
    return TesmoJniBoolean(TesmoConnectorSetViewBackgroundColor(C(pointer), id.get(), static_cast<ZelUint8>(red & 0xff),
                                                    static_cast<ZelUint8>(green & 0xff), static_cast<ZelUint8>(blue & 0xff)));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Connector_TesmoConnector_SetViewAnimationSpeedNative(JNIEnv *, jclass, jlong pointer,
                                                                                                       jobject view, jint speed)
{
    ViewId id(view);
    return TesmoJniBoolean(TesmoConnectorSetViewAnimationSpeed(C(pointer), id.get(), static_cast<ZelUint32>(speed)));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Connector_TesmoConnector_ShowPreviewNative(JNIEnv *, jclass, jlong pointer,
                                                                                             jboolean preview)
{
    return TesmoJniBoolean(TesmoConnectorShowPreview(C(pointer), preview != JNI_FALSE));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Connector_TesmoConnector_SelectLocalCameraNative(JNIEnv *env, jclass, jlong pointer,
                                                                                                   jobject localCamera)
{
    return TesmoJniBoolean(TesmoConnectorSelectLocalCamera(C(pointer), TesmoJniObjectIn(env, localCamera, kTesmoJniLocalCamera)));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Connector_TesmoConnector_SelectLocalMicrophoneNative(JNIEnv *env, jclass,
                                                                                                       jlong pointer,
                                                                                                       jobject localMicrophone)
{
    return TesmoJniBoolean(TesmoConnectorSelectLocalMicrophone(C(pointer), TesmoJniObjectIn(env, localMicrophone, kTesmoJniLocalMicrophone)));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Connector_TesmoConnector_SelectLocalMonitorNative(JNIEnv *env, jclass, jlong pointer,
                                                                                                    jobject localMonitor)
{
    return TesmoJniBoolean(TesmoConnectorSelectLocalMonitor(C(pointer), TesmoJniObjectIn(env, localMonitor, kTesmoJniLocalMonitor)));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Connector_TesmoConnector_SelectLocalSpeakerNative(JNIEnv *env, jclass, jlong pointer,
                                                                                                    jobject localSpeaker)
{
    return TesmoJniBoolean(TesmoConnectorSelectLocalSpeaker(C(pointer), TesmoJniObjectIn(env, localSpeaker, kTesmoJniLocalSpeaker)));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Connector_TesmoConnector_SelectLocalWindowShareNative(JNIEnv *env, jclass,
                                                                                                        jlong pointer,
                                                                                                        jobject localWindowShare)
{
    return TesmoJniBoolean(TesmoConnectorSelectLocalWindowShare(C(pointer), TesmoJniObjectIn(env, localWindowShare, kTesmoJniLocalWindowShare)));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Connector_TesmoConnector_SelectDefaultCameraNative(JNIEnv *, jclass, jlong pointer)
{
    return TesmoJniBoolean(TesmoConnectorSelectDefaultCamera(C(pointer)));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Connector_TesmoConnector_SelectDefaultMicrophoneNative(JNIEnv *, jclass, jlong pointer)
{
    return TesmoJniBoolean(TesmoConnectorSelectDefaultMicrophone(C(pointer)));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Connector_TesmoConnector_SelectDefaultSpeakerNative(JNIEnv *, jclass, jlong pointer)
{
    return TesmoJniBoolean(TesmoConnectorSelectDefaultSpeaker(C(pointer)));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Connector_TesmoConnector_CycleCameraNative(JNIEnv *, jclass, jlong pointer)
{
    return TesmoJniBoolean(TesmoConnectorCycleCamera(C(pointer)));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Connector_TesmoConnector_CycleMicrophoneNative(JNIEnv *, jclass, jlong pointer)
{
    return TesmoJniBoolean(TesmoConnectorCycleMicrophone(C(pointer)));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Connector_TesmoConnector_CycleSpeakerNative(JNIEnv *, jclass, jlong pointer)
{
    return TesmoJniBoolean(TesmoConnectorCycleSpeaker(C(pointer)));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Connector_TesmoConnector_SetCameraPrivacyNative(JNIEnv *, jclass, jlong pointer,
                                                                                                  jboolean privacy)
{
    return TesmoJniBoolean(TesmoConnectorSetCameraPrivacy(C(pointer), privacy != JNI_FALSE));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Connector_TesmoConnector_SetMicrophonePrivacyNative(JNIEnv *, jclass, jlong pointer,
                                                                                                      jboolean privacy)
{
    return TesmoJniBoolean(TesmoConnectorSetMicrophonePrivacy(C(pointer), privacy != JNI_FALSE));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Connector_TesmoConnector_SetSpeakerPrivacyNative(JNIEnv *, jclass, jlong pointer,
                                                                                                   jboolean privacy)
{
    return TesmoJniBoolean(TesmoConnectorSetSpeakerPrivacy(C(pointer), privacy != JNI_FALSE));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Connector_TesmoConnector_SelectNetworkInterfaceForMediaNative(JNIEnv *env, jclass,
                                                                                                                jlong pointer,
                                                                                                                jobject networkInterface)
{
    return TesmoJniBoolean(TesmoConnectorSelectNetworkInterfaceForMedia(C(pointer), TesmoJniObjectIn(env, networkInterface, kTesmoJniNetworkInterface)));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Connector_TesmoConnector_SelectNetworkInterfaceForSignalingNative(
    JNIEnv *env, jclass, jlong pointer, jobject networkInterface)
{
    return TesmoJniBoolean(
        TesmoConnectorSelectNetworkInterfaceForSignaling(C(pointer), TesmoJniObjectIn(env, networkInterface, kTesmoJniNetworkInterface)));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Connector_TesmoConnector_SelectDefaultNetworkInterfaceForMediaNative(JNIEnv *, jclass,
                                                                                                                       jlong pointer)
{
    return TesmoJniBoolean(TesmoConnectorSelectDefaultNetworkInterfaceForMedia(C(pointer)));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Connector_TesmoConnector_SelectDefaultNetworkInterfaceForSignalingNative(JNIEnv *,
                                                                                                                           jclass,
                                                                                                                           jlong pointer)
{
    return TesmoJniBoolean(TesmoConnectorSelectDefaultNetworkInterfaceForSignaling(C(pointer)));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Connector_TesmoConnector_SetModeNative(JNIEnv *env, jclass, jlong pointer, jobject mode)
{
    return TesmoJniBoolean(TesmoConnectorSetMode(C(pointer), TesmoJniConnectorModeIn(env, mode)));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Connector_TesmoConnector_SetLocationNative(JNIEnv *, jclass, jlong pointer,
                                                                                             jdouble latitude, jdouble longitude)
{
    return TesmoJniBoolean(TesmoConnectorSetLocation(C(pointer), latitude, longitude));
}

JNIEXPORT jstring JNICALL Java_com_tesmo_TesmoClient_Connector_TesmoConnector_GetStatsJsonNative(JNIEnv *env, jclass, jlong pointer)
{
    return TesmoJniZelString(env, TesmoConnectorGetStatsJson(C(pointer)));
}

JNIEXPORT jstring JNICALL Java_com_tesmo_TesmoClient_Connector_TesmoConnector_GetVersionNative(JNIEnv *env, jclass, jlong)
{
    return TesmoJniZelString(env, TesmoConnectorGetVersion());
}

JNIEXPORT jstring JNICALL Java_com_tesmo_TesmoClient_Connector_TesmoConnector_GetDebugTokenNative(JNIEnv *env, jclass, jlong pointer)
{
    return TesmoJniStringOrNull(env, TesmoConnectorGetDebugToken(C(pointer)));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Connector_TesmoConnector_EnableDebugNative(JNIEnv *env, jclass, jlong pointer, jint port,
                                                                                             jstring logFilter)
{
    // A port the protocol cannot name is refused rather than cut to another one.
    if (port < 0 || port > 0xffff) return JNI_FALSE;
    TesmoJniText filter(env, logFilter);
    if (!filter.ok()) return JNI_FALSE;
    return TesmoJniBoolean(TesmoConnectorEnableDebug(C(pointer), static_cast<ZelUint16>(port), filter.get()));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Connector_TesmoConnector_SendChatMessageNative(JNIEnv *env, jclass, jlong pointer,
                                                                                                 jstring message)
{
    if (message == nullptr) return JNI_FALSE;
    TesmoJniText text(env, message);
    if (!text.ok()) return JNI_FALSE;
    return TesmoJniBoolean(TesmoConnectorSendChatMessage(C(pointer), text.c_str()));
}

JNIEXPORT void JNICALL Java_com_tesmo_TesmoClient_Connector_TesmoConnector_DisableDebugNative(JNIEnv *, jclass, jlong pointer)
{
    TesmoConnectorDisableDebug(C(pointer));
}

} // extern "C"
