// The natives of the device, meeting and calendar packages' classes, as the JVM test programs
// register them (the programs link the library statically). Included by TesmoJniJvm.h.
#ifndef ZEL_TESTS_JVM_TESMO_JNI_DEVICE_NATIVES_H
#define ZEL_TESTS_JVM_TESMO_JNI_DEVICE_NATIVES_H

#include <jni.h>

#include "com_tesmo_TesmoClient_CalendarManager_TesmoCalendarManager.h"
#include "com_tesmo_TesmoClient_CalendarManager_TesmoCalendarManagerFeedback.h"
#include "com_tesmo_TesmoClient_CalendarSchedule_TesmoCalendar.h"
#include "com_tesmo_TesmoClient_CalendarSchedule_TesmoCalendarFeedback.h"
#include "com_tesmo_TesmoClient_Device_TesmoDevice.h"
#include "com_tesmo_TesmoClient_Device_TesmoLocalCamera.h"
#include "com_tesmo_TesmoClient_Device_TesmoLocalMicrophone.h"
#include "com_tesmo_TesmoClient_Device_TesmoLocalMonitor.h"
#include "com_tesmo_TesmoClient_Device_TesmoLocalRenderer.h"
#include "com_tesmo_TesmoClient_Device_TesmoLocalSpeaker.h"
#include "com_tesmo_TesmoClient_Device_TesmoLocalWindowShare.h"
#include "com_tesmo_TesmoClient_Device_TesmoRemoteCamera.h"
#include "com_tesmo_TesmoClient_Device_TesmoRemoteMicrophone.h"
#include "com_tesmo_TesmoClient_Device_TesmoRemoteRenderer.h"
#include "com_tesmo_TesmoClient_Device_TesmoRemoteSpeaker.h"
#include "com_tesmo_TesmoClient_Device_TesmoRemoteWindowShare.h"
#include "com_tesmo_TesmoClient_Device_TesmoVirtualDeviceManager.h"
#include "com_tesmo_TesmoClient_Device_TesmoVirtualShareManager.h"
#include "com_tesmo_TesmoClient_Meeting_TesmoMeeting.h"
#include "com_tesmo_TesmoClient_Meeting_TesmoMeeting_TesmoMeetingFeedback.h"

#ifndef ZEL_JVM_NATIVE
#define ZEL_JVM_NATIVE(cls, name, signature) {const_cast<char *>(#name), const_cast<char *>(signature), reinterpret_cast<void *>(Java_com_tesmo_TesmoClient_##cls##_##name)}
#endif

namespace zeltest {

inline JNINativeMethod kDeviceNatives[] = {
    ZEL_JVM_NATIVE(Device_TesmoDevice, ConstructCopyNative, "(J)J"),
    ZEL_JVM_NATIVE(Device_TesmoDevice, DestructNative, "(J)V"),
    ZEL_JVM_NATIVE(Device_TesmoDevice, AssignNative, "(J)Lcom/tesmo/TesmoClient/Device/TesmoDevice;"),
    ZEL_JVM_NATIVE(Device_TesmoDevice, DerivedEqualNative, "(JLcom/tesmo/TesmoClient/Device/TesmoDevice;)Z"),
    ZEL_JVM_NATIVE(Device_TesmoDevice, GetIdNative, "(J)Ljava/lang/String;"),
    ZEL_JVM_NATIVE(Device_TesmoDevice, GetNameNative, "(J)Ljava/lang/String;"),
    ZEL_JVM_NATIVE(Device_TesmoDevice, GetTypeNative, "(J)Lcom/tesmo/TesmoClient/Device/TesmoDevice$TesmoDeviceType;"),
};
inline JNINativeMethod kLocalCameraNatives[] = {
    ZEL_JVM_NATIVE(Device_TesmoLocalCamera, ConstructCopyNative, "(J)J"),
    ZEL_JVM_NATIVE(Device_TesmoLocalCamera, DestructNative, "(J)V"),
    ZEL_JVM_NATIVE(Device_TesmoLocalCamera, AddToLocalRendererNative, "(JLcom/tesmo/TesmoClient/Device/TesmoLocalRenderer;)J"),
    ZEL_JVM_NATIVE(Device_TesmoLocalCamera, AddToRemoteRendererNative, "(JLcom/tesmo/TesmoClient/Device/TesmoRemoteRenderer;)Z"),
    ZEL_JVM_NATIVE(Device_TesmoLocalCamera, AllowRemoteCameraControlNative, "(JZ)Z"),
    ZEL_JVM_NATIVE(Device_TesmoLocalCamera, ControlPTZNative, "(JIII)Z"),
    ZEL_JVM_NATIVE(Device_TesmoLocalCamera, GetLastErrorCodeNative, "(J)I"),
    ZEL_JVM_NATIVE(Device_TesmoLocalCamera, GetLastErrorTextNative, "(J)Ljava/lang/String;"),
    ZEL_JVM_NATIVE(Device_TesmoLocalCamera, GetIdNative, "(J)Ljava/lang/String;"),
    ZEL_JVM_NATIVE(Device_TesmoLocalCamera, GetNameNative, "(J)Ljava/lang/String;"),
    ZEL_JVM_NATIVE(Device_TesmoLocalCamera, GetPreviewLabelNative, "(J)Ljava/lang/String;"),
    ZEL_JVM_NATIVE(Device_TesmoLocalCamera, GetPositionNative, "(J)Lcom/tesmo/TesmoClient/Device/TesmoLocalCamera$TesmoLocalCameraPosition;"),
    ZEL_JVM_NATIVE(Device_TesmoLocalCamera, GetVideoCapabilitiesNative, "(JLjava/util/ArrayList;)Z"),
    ZEL_JVM_NATIVE(Device_TesmoLocalCamera, IsPausedNative, "(J)Z"),
    ZEL_JVM_NATIVE(Device_TesmoLocalCamera, IsSuspendedNative, "(J)Z"),
    ZEL_JVM_NATIVE(Device_TesmoLocalCamera, RemoveFromLocalRendererNative, "(JLcom/tesmo/TesmoClient/Device/TesmoLocalRenderer;)Z"),
    ZEL_JVM_NATIVE(Device_TesmoLocalCamera, RemoveFromRemoteRendererNative, "(JLcom/tesmo/TesmoClient/Device/TesmoRemoteRenderer;)Z"),
    ZEL_JVM_NATIVE(Device_TesmoLocalCamera, ResumeNative, "(J)V"),
    ZEL_JVM_NATIVE(Device_TesmoLocalCamera, SetAspectRatioConstraintNative, "(JII)Z"),
    ZEL_JVM_NATIVE(Device_TesmoLocalCamera, SetBoundsConstraintNative, "(JIIIIJJIII)Z"),
    ZEL_JVM_NATIVE(Device_TesmoLocalCamera, SetCapabilitiesConstraintNative, "(JLjava/util/ArrayList;I)Z"),
    ZEL_JVM_NATIVE(Device_TesmoLocalCamera, SetConstraintsNative, "(JIIIIIIIIILjava/util/ArrayList;)Z"),
    ZEL_JVM_NATIVE(Device_TesmoLocalCamera, SetMaxConstraintNative, "(JIIJ)Z"),
    ZEL_JVM_NATIVE(Device_TesmoLocalCamera, SetPositionInLocalRendererNative, "(JLcom/tesmo/TesmoClient/Device/TesmoLocalRenderer;IIIIJ)Z"),
    ZEL_JVM_NATIVE(Device_TesmoLocalCamera, SetPreviewLabelNative, "(JLjava/lang/String;)Z"),
    ZEL_JVM_NATIVE(Device_TesmoLocalCamera, ShowCameraControlNative, "(JZ)Z"),
};
inline JNINativeMethod kLocalMicrophoneNatives[] = {
    ZEL_JVM_NATIVE(Device_TesmoLocalMicrophone, ConstructCopyNative, "(J)J"),
    ZEL_JVM_NATIVE(Device_TesmoLocalMicrophone, DestructNative, "(J)V"),
    ZEL_JVM_NATIVE(Device_TesmoLocalMicrophone, AddToLocalSpeakerNative, "(JLcom/tesmo/TesmoClient/Device/TesmoLocalSpeaker;)Z"),
    ZEL_JVM_NATIVE(Device_TesmoLocalMicrophone, RemoveFromLocalSpeakerNative, "(JLcom/tesmo/TesmoClient/Device/TesmoLocalSpeaker;)Z"),
    ZEL_JVM_NATIVE(Device_TesmoLocalMicrophone, AddToRemoteSpeakerNative, "(JLcom/tesmo/TesmoClient/Device/TesmoRemoteSpeaker;)Z"),
    ZEL_JVM_NATIVE(Device_TesmoLocalMicrophone, RemoveFromRemoteSpeakerNative, "(JLcom/tesmo/TesmoClient/Device/TesmoRemoteSpeaker;)Z"),
    ZEL_JVM_NATIVE(Device_TesmoLocalMicrophone, DisableDebugRecordingNative, "(J)Z"),
    ZEL_JVM_NATIVE(Device_TesmoLocalMicrophone, EnableDebugRecordingNative, "(JLjava/lang/String;)Z"),
    ZEL_JVM_NATIVE(Device_TesmoLocalMicrophone, GetAutoGainNative, "(J)Z"),
    ZEL_JVM_NATIVE(Device_TesmoLocalMicrophone, GetVoiceProcessingNative, "(J)Z"),
    ZEL_JVM_NATIVE(Device_TesmoLocalMicrophone, IsDebugRecordingEnabledNative, "(J)Z"),
    ZEL_JVM_NATIVE(Device_TesmoLocalMicrophone, IsPausedNative, "(J)Z"),
    ZEL_JVM_NATIVE(Device_TesmoLocalMicrophone, GetIdNative, "(J)Ljava/lang/String;"),
    ZEL_JVM_NATIVE(Device_TesmoLocalMicrophone, GetNameNative, "(J)Ljava/lang/String;"),
    ZEL_JVM_NATIVE(Device_TesmoLocalMicrophone, GetSignalTypeNative, "(J)Lcom/tesmo/TesmoClient/Device/TesmoDevice$TesmoDeviceAudioSignalType;"),
    ZEL_JVM_NATIVE(Device_TesmoLocalMicrophone, GetVolumeNative, "(J)I"),
    ZEL_JVM_NATIVE(Device_TesmoLocalMicrophone, HideDebugDialogNative, "(J)V"),
    ZEL_JVM_NATIVE(Device_TesmoLocalMicrophone, ShowDebugDialogNative, "(J)V"),
    ZEL_JVM_NATIVE(Device_TesmoLocalMicrophone, PauseNative, "(J)Z"),
    ZEL_JVM_NATIVE(Device_TesmoLocalMicrophone, ResumeNative, "(J)Z"),
    ZEL_JVM_NATIVE(Device_TesmoLocalMicrophone, PlayToneNative, "(JC)V"),
    ZEL_JVM_NATIVE(Device_TesmoLocalMicrophone, SetAutoGainNative, "(JZ)Z"),
    ZEL_JVM_NATIVE(Device_TesmoLocalMicrophone, SetVoiceProcessingNative, "(JZ)Z"),
    ZEL_JVM_NATIVE(Device_TesmoLocalMicrophone, SetEchoCancellationNative, "(JLcom/tesmo/TesmoClient/Device/TesmoLocalSpeaker;Z)Z"),
    ZEL_JVM_NATIVE(Device_TesmoLocalMicrophone, SetSignalTypeNative, "(JLcom/tesmo/TesmoClient/Device/TesmoDevice$TesmoDeviceAudioSignalType;)Z"),
    ZEL_JVM_NATIVE(Device_TesmoLocalMicrophone, SetVolumeNative, "(JI)V"),
};
inline JNINativeMethod kLocalMonitorNatives[] = {
    ZEL_JVM_NATIVE(Device_TesmoLocalMonitor, ConstructCopyNative, "(J)J"),
    ZEL_JVM_NATIVE(Device_TesmoLocalMonitor, DestructNative, "(J)V"),
    ZEL_JVM_NATIVE(Device_TesmoLocalMonitor, AddToLocalRendererNative, "(JLcom/tesmo/TesmoClient/Device/TesmoLocalRenderer;)J"),
    ZEL_JVM_NATIVE(Device_TesmoLocalMonitor, AddToRemoteRendererNative, "(JLcom/tesmo/TesmoClient/Device/TesmoRemoteRenderer;)Z"),
    ZEL_JVM_NATIVE(Device_TesmoLocalMonitor, RemoveFromLocalRendererNative, "(JLcom/tesmo/TesmoClient/Device/TesmoLocalRenderer;)Z"),
    ZEL_JVM_NATIVE(Device_TesmoLocalMonitor, RemoveFromRemoteRendererNative, "(JLcom/tesmo/TesmoClient/Device/TesmoRemoteRenderer;)Z"),
    ZEL_JVM_NATIVE(Device_TesmoLocalMonitor, ClearConstraintsNative, "(J)V"),
    ZEL_JVM_NATIVE(Device_TesmoLocalMonitor, GetIdNative, "(J)Ljava/lang/String;"),
    ZEL_JVM_NATIVE(Device_TesmoLocalMonitor, GetNameNative, "(J)Ljava/lang/String;"),
    ZEL_JVM_NATIVE(Device_TesmoLocalMonitor, GetPreviewFrameDataUriNative, "(JJJLjava/lang/String;)Ljava/lang/String;"),
    ZEL_JVM_NATIVE(Device_TesmoLocalMonitor, GetPreviewFrameDataUriAsyncNative, "(JJJ)Z"),
    ZEL_JVM_NATIVE(Device_TesmoLocalMonitor, PrecludeWindowNative, "(JLcom/tesmo/TesmoClient/Device/TesmoLocalWindowShare;)V"),
    ZEL_JVM_NATIVE(Device_TesmoLocalMonitor, SetBoundsConstraintsNative, "(JJJIIII)Z"),
    ZEL_JVM_NATIVE(Device_TesmoLocalMonitor, SetCaptureIntervalNative, "(JJ)Z"),
    ZEL_JVM_NATIVE(Device_TesmoLocalMonitor, SetDiscrerteConstraintsNative, "(JJJIIF)Z"),
};
inline JNINativeMethod kLocalRendererNatives[] = {
    ZEL_JVM_NATIVE(Device_TesmoLocalRenderer, ConstructCopyNative, "(J)J"),
    ZEL_JVM_NATIVE(Device_TesmoLocalRenderer, DestructNative, "(J)V"),
    ZEL_JVM_NATIVE(Device_TesmoLocalRenderer, GetIdNative, "(J)Ljava/lang/String;"),
    ZEL_JVM_NATIVE(Device_TesmoLocalRenderer, GetNameNative, "(J)Ljava/lang/String;"),
    ZEL_JVM_NATIVE(Device_TesmoLocalRenderer, IsPausedNative, "(J)Z"),
    ZEL_JVM_NATIVE(Device_TesmoLocalRenderer, PauseNative, "(J)V"),
    ZEL_JVM_NATIVE(Device_TesmoLocalRenderer, ResumeNative, "(J)V"),
    ZEL_JVM_NATIVE(Device_TesmoLocalRenderer, SetIdNative, "(JLjava/lang/String;)V"),
    ZEL_JVM_NATIVE(Device_TesmoLocalRenderer, SetMaxStreamsNative, "(JI)Z"),
    ZEL_JVM_NATIVE(Device_TesmoLocalRenderer, SetPositionNative, "(JIIII)Z"),
};
inline JNINativeMethod kLocalSpeakerNatives[] = {
    ZEL_JVM_NATIVE(Device_TesmoLocalSpeaker, ConstructCopyNative, "(J)J"),
    ZEL_JVM_NATIVE(Device_TesmoLocalSpeaker, DestructNative, "(J)V"),
    ZEL_JVM_NATIVE(Device_TesmoLocalSpeaker, GetIdNative, "(J)Ljava/lang/String;"),
    ZEL_JVM_NATIVE(Device_TesmoLocalSpeaker, GetNameNative, "(J)Ljava/lang/String;"),
    ZEL_JVM_NATIVE(Device_TesmoLocalSpeaker, GetVolumeNative, "(J)I"),
    ZEL_JVM_NATIVE(Device_TesmoLocalSpeaker, IsPausedNative, "(J)Z"),
    ZEL_JVM_NATIVE(Device_TesmoLocalSpeaker, PauseNative, "(J)V"),
    ZEL_JVM_NATIVE(Device_TesmoLocalSpeaker, ResumeNative, "(J)V"),
    ZEL_JVM_NATIVE(Device_TesmoLocalSpeaker, StopSoundNative, "(J)V"),
    ZEL_JVM_NATIVE(Device_TesmoLocalSpeaker, PlayToneNative, "(JC)V"),
    ZEL_JVM_NATIVE(Device_TesmoLocalSpeaker, SetVolumeNative, "(JI)V"),
};
inline JNINativeMethod kLocalWindowShareNatives[] = {
    ZEL_JVM_NATIVE(Device_TesmoLocalWindowShare, ConstructCopyNative, "(J)J"),
    ZEL_JVM_NATIVE(Device_TesmoLocalWindowShare, DestructNative, "(J)V"),
    ZEL_JVM_NATIVE(Device_TesmoLocalWindowShare, AddToLocalRendererNative, "(JLcom/tesmo/TesmoClient/Device/TesmoLocalRenderer;)J"),
    ZEL_JVM_NATIVE(Device_TesmoLocalWindowShare, AddToRemoteRendererNative, "(JLcom/tesmo/TesmoClient/Device/TesmoRemoteRenderer;)Z"),
    ZEL_JVM_NATIVE(Device_TesmoLocalWindowShare, RemoveFromLocalRendererNative, "(JLcom/tesmo/TesmoClient/Device/TesmoLocalRenderer;)Z"),
    ZEL_JVM_NATIVE(Device_TesmoLocalWindowShare, RemoveFromRemoteRendererNative, "(JLcom/tesmo/TesmoClient/Device/TesmoRemoteRenderer;)Z"),
    ZEL_JVM_NATIVE(Device_TesmoLocalWindowShare, ClearConstraintsNative, "(J)V"),
    ZEL_JVM_NATIVE(Device_TesmoLocalWindowShare, GetApplicationIconFrameDataUriAsyncNative, "(JJJ)Z"),
    ZEL_JVM_NATIVE(Device_TesmoLocalWindowShare, GetApplicationNameNative, "(J)Ljava/lang/String;"),
    ZEL_JVM_NATIVE(Device_TesmoLocalWindowShare, GetIdNative, "(J)Ljava/lang/String;"),
    ZEL_JVM_NATIVE(Device_TesmoLocalWindowShare, GetNameNative, "(J)Ljava/lang/String;"),
    ZEL_JVM_NATIVE(Device_TesmoLocalWindowShare, GetPreviewFrameDataUriAsyncNative, "(JJJ)Z"),
    ZEL_JVM_NATIVE(Device_TesmoLocalWindowShare, GetProcessIdNative, "(J)I"),
    ZEL_JVM_NATIVE(Device_TesmoLocalWindowShare, IsApplicationNameSetNative, "(J)Z"),
    ZEL_JVM_NATIVE(Device_TesmoLocalWindowShare, IsNameSetNative, "(J)Z"),
    ZEL_JVM_NATIVE(Device_TesmoLocalWindowShare, SetBoundsConstraintsNative, "(JJJIIII)Z"),
    ZEL_JVM_NATIVE(Device_TesmoLocalWindowShare, SetCapabilityNative, "(JJZZ)Z"),
    ZEL_JVM_NATIVE(Device_TesmoLocalWindowShare, SetDiscrerteConstraintsNative, "(JJJIIF)Z"),
};
inline JNINativeMethod kRemoteCameraNatives[] = {
    ZEL_JVM_NATIVE(Device_TesmoRemoteCamera, ConstructCopyNative, "(J)J"),
    ZEL_JVM_NATIVE(Device_TesmoRemoteCamera, DestructNative, "(J)V"),
    ZEL_JVM_NATIVE(Device_TesmoRemoteCamera, AddToLocalRendererNative, "(JLcom/tesmo/TesmoClient/Device/TesmoLocalRenderer;Lcom/tesmo/TesmoClient/Device/TesmoRemoteCamera$TesmoRemoteCameraMode;)J"),
    ZEL_JVM_NATIVE(Device_TesmoRemoteCamera, ControlPTZNative, "(JIII)Z"),
    ZEL_JVM_NATIVE(Device_TesmoRemoteCamera, GetIdNative, "(J)Ljava/lang/String;"),
    ZEL_JVM_NATIVE(Device_TesmoRemoteCamera, GetNameNative, "(J)Ljava/lang/String;"),
    ZEL_JVM_NATIVE(Device_TesmoRemoteCamera, GetLocalRenderingStreamIdNative, "(JI)J"),
    ZEL_JVM_NATIVE(Device_TesmoRemoteCamera, GetPositionNative, "(J)Lcom/tesmo/TesmoClient/Device/TesmoRemoteCamera$TesmoRemoteCameraPosition;"),
    ZEL_JVM_NATIVE(Device_TesmoRemoteCamera, IsControllableNative, "(J)Z"),
    ZEL_JVM_NATIVE(Device_TesmoRemoteCamera, RemoveFromLocalRendererNative, "(JLcom/tesmo/TesmoClient/Device/TesmoLocalRenderer;)Z"),
    ZEL_JVM_NATIVE(Device_TesmoRemoteCamera, SetPositionInLocalRendererNative, "(JLcom/tesmo/TesmoClient/Device/TesmoLocalRenderer;IIIIJ)Z"),
    ZEL_JVM_NATIVE(Device_TesmoRemoteCamera, ShowCameraControlNative, "(JZ)Z"),
};
inline JNINativeMethod kRemoteMicrophoneNatives[] = {
    ZEL_JVM_NATIVE(Device_TesmoRemoteMicrophone, ConstructCopyNative, "(J)J"),
    ZEL_JVM_NATIVE(Device_TesmoRemoteMicrophone, DestructNative, "(J)V"),
    ZEL_JVM_NATIVE(Device_TesmoRemoteMicrophone, AddToLocalSpeakerNative, "(JLcom/tesmo/TesmoClient/Device/TesmoLocalSpeaker;Lcom/tesmo/TesmoClient/Device/TesmoRemoteMicrophone$TesmoRemoteMicrophoneMode;)Z"),
    ZEL_JVM_NATIVE(Device_TesmoRemoteMicrophone, GetIdNative, "(J)Ljava/lang/String;"),
    ZEL_JVM_NATIVE(Device_TesmoRemoteMicrophone, GetNameNative, "(J)Ljava/lang/String;"),
    ZEL_JVM_NATIVE(Device_TesmoRemoteMicrophone, GetSignalTypeNative, "(J)Lcom/tesmo/TesmoClient/Device/TesmoDevice$TesmoDeviceAudioSignalType;"),
    ZEL_JVM_NATIVE(Device_TesmoRemoteMicrophone, RemoveFromLocalSpeakerNative, "(JLcom/tesmo/TesmoClient/Device/TesmoLocalSpeaker;)Z"),
};
inline JNINativeMethod kRemoteRendererNatives[] = {
    ZEL_JVM_NATIVE(Device_TesmoRemoteRenderer, ConstructCopyNative, "(J)J"),
    ZEL_JVM_NATIVE(Device_TesmoRemoteRenderer, DestructNative, "(J)V"),
    ZEL_JVM_NATIVE(Device_TesmoRemoteRenderer, GetIdNative, "(J)Ljava/lang/String;"),
    ZEL_JVM_NATIVE(Device_TesmoRemoteRenderer, GetNameNative, "(J)Ljava/lang/String;"),
};
inline JNINativeMethod kRemoteSpeakerNatives[] = {
    ZEL_JVM_NATIVE(Device_TesmoRemoteSpeaker, ConstructCopyNative, "(J)J"),
    ZEL_JVM_NATIVE(Device_TesmoRemoteSpeaker, DestructNative, "(J)V"),
    ZEL_JVM_NATIVE(Device_TesmoRemoteSpeaker, GetIdNative, "(J)Ljava/lang/String;"),
    ZEL_JVM_NATIVE(Device_TesmoRemoteSpeaker, GetNameNative, "(J)Ljava/lang/String;"),
};
inline JNINativeMethod kRemoteWindowShareNatives[] = {
    ZEL_JVM_NATIVE(Device_TesmoRemoteWindowShare, ConstructCopyNative, "(J)J"),
    ZEL_JVM_NATIVE(Device_TesmoRemoteWindowShare, DestructNative, "(J)V"),
    ZEL_JVM_NATIVE(Device_TesmoRemoteWindowShare, AddToLocalRendererNative, "(JLcom/tesmo/TesmoClient/Device/TesmoLocalRenderer;)J"),
    ZEL_JVM_NATIVE(Device_TesmoRemoteWindowShare, GetIdNative, "(J)Ljava/lang/String;"),
    ZEL_JVM_NATIVE(Device_TesmoRemoteWindowShare, GetNameNative, "(J)Ljava/lang/String;"),
    ZEL_JVM_NATIVE(Device_TesmoRemoteWindowShare, RemoveFromLocalRendererNative, "(JLcom/tesmo/TesmoClient/Device/TesmoLocalRenderer;)Z"),
    ZEL_JVM_NATIVE(Device_TesmoRemoteWindowShare, SetPositionInLocalRendererNative, "(JLcom/tesmo/TesmoClient/Device/TesmoLocalRenderer;IIIIJ)Z"),
};
inline JNINativeMethod kVirtualDeviceManagerNatives[] = {
    ZEL_JVM_NATIVE(Device_TesmoVirtualDeviceManager, ConstructCopyNative, "(J)J"),
    ZEL_JVM_NATIVE(Device_TesmoVirtualDeviceManager, DestructNative, "(J)V"),
    ZEL_JVM_NATIVE(Device_TesmoVirtualDeviceManager, LocalCameraEventNative, "(JLcom/tesmo/TesmoClient/Endpoint/TesmoEndpoint;Lcom/tesmo/TesmoClient/Device/TesmoLocalCamera;Lcom/tesmo/TesmoClient/Device/TesmoDevice$TesmoDeviceState;)Z"),
    ZEL_JVM_NATIVE(Device_TesmoVirtualDeviceManager, LocalMicrophoneEventNative, "(JLcom/tesmo/TesmoClient/Endpoint/TesmoEndpoint;Lcom/tesmo/TesmoClient/Device/TesmoLocalMicrophone;Lcom/tesmo/TesmoClient/Device/TesmoDevice$TesmoDeviceState;)Z"),
    ZEL_JVM_NATIVE(Device_TesmoVirtualDeviceManager, LocalSpeakerEventNative, "(JLcom/tesmo/TesmoClient/Endpoint/TesmoEndpoint;Lcom/tesmo/TesmoClient/Device/TesmoLocalSpeaker;Lcom/tesmo/TesmoClient/Device/TesmoDevice$TesmoDeviceState;)Z"),
    ZEL_JVM_NATIVE(Device_TesmoVirtualDeviceManager, MediaFailedEventNative, "(JLcom/tesmo/TesmoClient/Endpoint/TesmoEndpoint;)Z"),
};
inline JNINativeMethod kVirtualShareManagerNatives[] = {
    ZEL_JVM_NATIVE(Device_TesmoVirtualShareManager, ConstructCopyNative, "(J)J"),
    ZEL_JVM_NATIVE(Device_TesmoVirtualShareManager, DestructNative, "(J)V"),
    ZEL_JVM_NATIVE(Device_TesmoVirtualShareManager, LocalMonitorEventNative, "(JLcom/tesmo/TesmoClient/Endpoint/TesmoEndpoint;Lcom/tesmo/TesmoClient/Device/TesmoLocalMonitor;Lcom/tesmo/TesmoClient/Device/TesmoDevice$TesmoDeviceState;)Z"),
    ZEL_JVM_NATIVE(Device_TesmoVirtualShareManager, LocalWindowShareEventNative, "(JLcom/tesmo/TesmoClient/Endpoint/TesmoEndpoint;Lcom/tesmo/TesmoClient/Device/TesmoLocalWindowShare;Lcom/tesmo/TesmoClient/Device/TesmoDevice$TesmoDeviceState;)Z"),
    ZEL_JVM_NATIVE(Device_TesmoVirtualShareManager, MediaFailedEventNative, "(JLcom/tesmo/TesmoClient/Endpoint/TesmoEndpoint;)Z"),
};
inline JNINativeMethod kMeetingNatives[] = {
    ZEL_JVM_NATIVE(Meeting_TesmoMeeting, ConstructCopyNative, "(J)J"),
    ZEL_JVM_NATIVE(Meeting_TesmoMeeting, DestructNative, "(J)V"),
    ZEL_JVM_NATIVE(Meeting_TesmoMeeting, GetSubjectNative, "(J)Ljava/lang/String;"),
    ZEL_JVM_NATIVE(Meeting_TesmoMeeting, GetStartDateTimeNative, "(J)Ljava/lang/String;"),
    ZEL_JVM_NATIVE(Meeting_TesmoMeeting, GetEndDateTimeNative, "(J)Ljava/lang/String;"),
    ZEL_JVM_NATIVE(Meeting_TesmoMeeting, GetIdNative, "(J)Ljava/lang/String;"),
    ZEL_JVM_NATIVE(Meeting_TesmoMeeting, GetLocationNative, "(J)Ljava/lang/String;"),
    ZEL_JVM_NATIVE(Meeting_TesmoMeeting, GetOwnerNameNative, "(J)Ljava/lang/String;"),
    ZEL_JVM_NATIVE(Meeting_TesmoMeeting, GetOwnerEmailNative, "(J)Ljava/lang/String;"),
    ZEL_JVM_NATIVE(Meeting_TesmoMeeting, GetBodyNative, "(J)Ljava/lang/String;"),
    ZEL_JVM_NATIVE(Meeting_TesmoMeeting, RetrieveBodyNative, "(J)Ljava/lang/String;"),
    ZEL_JVM_NATIVE(Meeting_TesmoMeeting, GetTesmoMeetingRoomIdNative, "(J)Ljava/lang/String;"),
    ZEL_JVM_NATIVE(Meeting_TesmoMeeting, GetTypeNative, "(J)Lcom/tesmo/TesmoClient/Meeting/TesmoMeetingType;"),
    ZEL_JVM_NATIVE(Meeting_TesmoMeeting, AddAttendeeNative, "(JLcom/tesmo/TesmoClient/TesmoMeetingAttendee;)Z"),
    ZEL_JVM_NATIVE(Meeting_TesmoMeeting, RemoveAttendeeNative, "(JLcom/tesmo/TesmoClient/TesmoMeetingAttendee;)Z"),
    ZEL_JVM_NATIVE(Meeting_TesmoMeeting, RespondToInviteNative, "(JLcom/tesmo/TesmoClient/TesmoMeetingAttendee;Lcom/tesmo/TesmoClient/TesmoMeetingAttendee$TesmoAttendeeParticipationStatus;)Z"),
    ZEL_JVM_NATIVE(Meeting_TesmoMeeting, GetAttendeesNative, "(JLjava/util/ArrayList;)Z"),
    ZEL_JVM_NATIVE(Meeting_TesmoMeeting, GetAttendeesByRoleNative, "(JLjava/util/ArrayList;Lcom/tesmo/TesmoClient/TesmoMeetingAttendee$TesmoAttendeeParticipationRole;)Z"),
};
inline JNINativeMethod kMeetingFeedbackNatives[] = {
    ZEL_JVM_NATIVE(Meeting_TesmoMeeting_00024TesmoMeetingFeedback, ConstructNative, "()J"),
    ZEL_JVM_NATIVE(Meeting_TesmoMeeting_00024TesmoMeetingFeedback, DestructNative, "(J)V"),
};
inline JNINativeMethod kCalendarNatives[] = {
    ZEL_JVM_NATIVE(CalendarSchedule_TesmoCalendar, ConstructCopyNative, "(J)J"),
    ZEL_JVM_NATIVE(CalendarSchedule_TesmoCalendar, DestructNative, "(J)V"),
    ZEL_JVM_NATIVE(CalendarSchedule_TesmoCalendar, ConnectNative, "(JLjava/util/ArrayList;)Z"),
    ZEL_JVM_NATIVE(CalendarSchedule_TesmoCalendar, CreateMeetingNative, "(JLcom/tesmo/TesmoClient/CalendarSchedule/TesmoCalendarFeedback;Lcom/tesmo/TesmoClient/Meeting/TesmoMeeting;Ljava/lang/String;)Z"),
    ZEL_JVM_NATIVE(CalendarSchedule_TesmoCalendar, UpdateMeetingNative, "(JLcom/tesmo/TesmoClient/CalendarSchedule/TesmoCalendarFeedback;Lcom/tesmo/TesmoClient/Meeting/TesmoMeeting;Ljava/lang/String;)Z"),
    ZEL_JVM_NATIVE(CalendarSchedule_TesmoCalendar, RemoveMeetingNative, "(JLcom/tesmo/TesmoClient/CalendarSchedule/TesmoCalendarFeedback;Lcom/tesmo/TesmoClient/Meeting/TesmoMeeting;Ljava/lang/String;)Z"),
    ZEL_JVM_NATIVE(CalendarSchedule_TesmoCalendar, GetMeetingsByDayNative, "(JIIILjava/lang/String;)Z"),
    ZEL_JVM_NATIVE(CalendarSchedule_TesmoCalendar, GetMeetingsByWeekNative, "(JIIILjava/lang/String;)Z"),
    ZEL_JVM_NATIVE(CalendarSchedule_TesmoCalendar, GetMeetingsByMonthNative, "(JIIILjava/lang/String;)Z"),
    ZEL_JVM_NATIVE(CalendarSchedule_TesmoCalendar, SearchMeetingsNative, "(JLjava/lang/String;Ljava/lang/String;Ljava/lang/String;II)Z"),
    ZEL_JVM_NATIVE(CalendarSchedule_TesmoCalendar, SetRoomIdMatchStringNative, "(JLjava/lang/String;)Z"),
    ZEL_JVM_NATIVE(CalendarSchedule_TesmoCalendar, GetIdNative, "(J)Ljava/lang/String;"),
    ZEL_JVM_NATIVE(CalendarSchedule_TesmoCalendar, GetServiceTypeNative, "(J)Ljava/lang/String;"),
    ZEL_JVM_NATIVE(CalendarSchedule_TesmoCalendar, GetServiceStateNative, "(J)Lcom/tesmo/TesmoClient/CalendarSchedule/TesmoCalendarState;"),
};
inline JNINativeMethod kCalendarFeedbackNatives[] = {
    ZEL_JVM_NATIVE(CalendarSchedule_TesmoCalendarFeedback, ConstructNative, "()J"),
    ZEL_JVM_NATIVE(CalendarSchedule_TesmoCalendarFeedback, ConstructCopyNative, "()J"),
    ZEL_JVM_NATIVE(CalendarSchedule_TesmoCalendarFeedback, DestructNative, "(J)V"),
};
inline JNINativeMethod kCalendarManagerNatives[] = {
    ZEL_JVM_NATIVE(CalendarManager_TesmoCalendarManager, ConstructNative, "(Lcom/tesmo/TesmoClient/CalendarManager/TesmoCalendarManagerFeedback;)J"),
    ZEL_JVM_NATIVE(CalendarManager_TesmoCalendarManager, ConstructCopyNative, "(J)J"),
    ZEL_JVM_NATIVE(CalendarManager_TesmoCalendarManager, DestructNative, "(J)V"),
    ZEL_JVM_NATIVE(CalendarManager_TesmoCalendarManager, InitializeNative, "(J)Z"),
    ZEL_JVM_NATIVE(CalendarManager_TesmoCalendarManager, UninitializeNative, "(J)Z"),
    ZEL_JVM_NATIVE(CalendarManager_TesmoCalendarManager, CreateCalendarInstanceNative, "(JLcom/tesmo/TesmoClient/CalendarSchedule/TesmoCalendarFeedback;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)Z"),
    ZEL_JVM_NATIVE(CalendarManager_TesmoCalendarManager, DeleteCalendarInstanceNative, "(JLcom/tesmo/TesmoClient/CalendarSchedule/TesmoCalendar;)V"),
    ZEL_JVM_NATIVE(CalendarManager_TesmoCalendarManager, GetCalendarTypesNative, "(JLjava/util/ArrayList;)Z"),
    ZEL_JVM_NATIVE(CalendarManager_TesmoCalendarManager, SetCalendarTypesNative, "(JLjava/util/ArrayList;)Z"),
};
inline JNINativeMethod kCalendarManagerFeedbackNatives[] = {
    ZEL_JVM_NATIVE(CalendarManager_TesmoCalendarManagerFeedback, ConstructNative, "()J"),
    ZEL_JVM_NATIVE(CalendarManager_TesmoCalendarManagerFeedback, DestructNative, "(J)V"),
};

} // namespace zeltest

#endif
