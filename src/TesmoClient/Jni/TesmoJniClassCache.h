// The Java side's classes, looked up once when the virtual machine loads the library, and the
// virtual machine itself: every native and listener trampoline takes its classes from here, on
// whatever thread it runs, and never looks an API class up by name.
#ifndef TESMO_CLIENT_JNI_TESMO_JNI_CLASS_CACHE_H
#define TESMO_CLIENT_JNI_TESMO_JNI_CLASS_CACHE_H

#include <jni.h>

// The class table in load order: (has an accessor, lookup path, accessor suffix). Within a class
// its nested classes come first; the 18 entries without an accessor are held only so that their
// classes stay loaded.
#define TESMO_JNI_CLASSES(TESMO_JNI_CLASS) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/CalendarManager/TesmoCalendarManager", TesmoCalendarManager) \
    TESMO_JNI_CLASS(0, "com/tesmo/TesmoClient/CalendarManager/TesmoCalendarCreateResult", TesmoCalendarCreateResult) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/CalendarManager/TesmoCalendarManagerFeedback", TesmoCalendarManagerFeedback) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/CalendarManager/TesmoCalendarServiceStatus", TesmoCalendarServiceStatus) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/CalendarManager/TesmoFormField", TesmoFormField) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/CalendarManager/TesmoFormFieldOption", TesmoFormFieldOption) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/CalendarManager/TesmoFormFieldTextWrapMode", TesmoFormFieldTextWrapMode) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/CalendarManager/TesmoFormFieldType", TesmoFormFieldType) \
    TESMO_JNI_CLASS(0, "com/tesmo/TesmoClient/CalendarSchedule/TesmoCalendar$TesmoCalendarConnProps", TesmoCalendarConnProps) \
    TESMO_JNI_CLASS(0, "com/tesmo/TesmoClient/CalendarSchedule/TesmoCalendar$TesmoCalendarConnectParamType", TesmoCalendarConnectParamType) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/CalendarSchedule/TesmoCalendar", TesmoCalendar) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/CalendarSchedule/TesmoCalendarFeedback", TesmoCalendarFeedback) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/CalendarSchedule/TesmoCalendarManagerDefaultServices", TesmoCalendarManagerDefaultServices) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/CalendarSchedule/TesmoCalendarServiceCode", TesmoCalendarServiceCode) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/CalendarSchedule/TesmoCalendarState", TesmoCalendarState) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/CalendarSchedule/TesmoMeetingSearchResult", TesmoMeetingSearchResult) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Connector/TesmoConnector$TesmoConnectorDisconnectReason", TesmoConnectorDisconnectReason) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Connector/TesmoConnector$TesmoConnectorFailReason", TesmoConnectorFailReason) \
    TESMO_JNI_CLASS(0, "com/tesmo/TesmoClient/Connector/TesmoConnector$TesmoConnectorMode", TesmoConnectorMode) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Connector/TesmoConnector$TesmoConnectorState", TesmoConnectorState) \
    TESMO_JNI_CLASS(0, "com/tesmo/TesmoClient/Connector/TesmoConnector$TesmoConnectorViewStyle", TesmoConnectorViewStyle) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Connector/TesmoConnector", TesmoConnector) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Connector/TesmoGateway$TesmoGatewayDisconnectReason", TesmoGatewayDisconnectReason) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Connector/TesmoGateway$TesmoGatewayFailReason", TesmoGatewayFailReason) \
    TESMO_JNI_CLASS(0, "com/tesmo/TesmoClient/Connector/TesmoGateway$TesmoGatewayState", TesmoGatewayState) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Connector/TesmoGateway", TesmoGateway) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Device/TesmoDevice$TesmoDeviceAudioSignalType", TesmoDeviceAudioSignalType) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Device/TesmoDevice$TesmoDeviceState", TesmoDeviceState) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Device/TesmoDevice$TesmoDeviceType", TesmoDeviceType) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Device/TesmoDevice", TesmoDevice) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Device/TesmoLocalCamera$TesmoLocalCameraPosition", TesmoLocalCameraPosition) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Device/TesmoLocalCamera", TesmoLocalCamera) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Device/TesmoLocalMicrophone", TesmoLocalMicrophone) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Device/TesmoLocalMonitor$TesmoLocalMonitorState", TesmoLocalMonitorState) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Device/TesmoLocalMonitor", TesmoLocalMonitor) \
    TESMO_JNI_CLASS(0, "com/tesmo/TesmoClient/Device/TesmoLocalRenderer$TesmoLocalRendererViewStyle", TesmoLocalRendererViewStyle) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Device/TesmoLocalRenderer", TesmoLocalRenderer) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Device/TesmoLocalSpeaker", TesmoLocalSpeaker) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Device/TesmoLocalWindowShare$TesmoLocalWindowShareState", TesmoLocalWindowShareState) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Device/TesmoLocalWindowShare", TesmoLocalWindowShare) \
    TESMO_JNI_CLASS(0, "com/tesmo/TesmoClient/Device/TesmoRemoteCamera$TesmoRemoteCameraMode", TesmoRemoteCameraMode) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Device/TesmoRemoteCamera$TesmoRemoteCameraPosition", TesmoRemoteCameraPosition) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Device/TesmoRemoteCamera", TesmoRemoteCamera) \
    TESMO_JNI_CLASS(0, "com/tesmo/TesmoClient/Device/TesmoRemoteMicrophone$TesmoRemoteMicrophoneMode", TesmoRemoteMicrophoneMode) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Device/TesmoRemoteMicrophone", TesmoRemoteMicrophone) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Device/TesmoRemoteRenderer", TesmoRemoteRenderer) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Device/TesmoRemoteSpeaker", TesmoRemoteSpeaker) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Device/TesmoRemoteWindowShare", TesmoRemoteWindowShare) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Device/TesmoVideoCapability$TesmoVideoFrameIntervalRange$TesmoTimeRange", TesmoTimeRange) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Device/TesmoVideoCapability$TesmoVideoFrameIntervalRange", TesmoVideoFrameIntervalRange) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Device/TesmoVideoCapability", TesmoVideoCapability) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Device/TesmoVirtualDeviceManager", TesmoVirtualDeviceManager) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Device/TesmoVirtualShareManager", TesmoVirtualShareManager) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Endpoint/TesmoEndpoint$TesmoEndpointLogCompressionResult", TesmoEndpointLogCompressionResult) \
    TESMO_JNI_CLASS(0, "com/tesmo/TesmoClient/Endpoint/TesmoEndpoint$TesmoEndpointMediaState", TesmoEndpointMediaState) \
    TESMO_JNI_CLASS(0, "com/tesmo/TesmoClient/Endpoint/TesmoEndpoint$TesmoEndpointMode", TesmoEndpointMode) \
    TESMO_JNI_CLASS(0, "com/tesmo/TesmoClient/Endpoint/TesmoEndpoint$TesmoEndpointTone", TesmoEndpointTone) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Endpoint/TesmoEndpoint", TesmoEndpoint) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Endpoint/TesmoCall$TesmoCallEndReason", TesmoCallEndReason) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Endpoint/TesmoCall$TesmoCallInitiatedResult", TesmoCallInitiatedResult) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Endpoint/TesmoCall", TesmoCall) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Endpoint/TesmoChatMessage$TesmoChatMessageSenderType", TesmoChatMessageSenderType) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Endpoint/TesmoChatMessage$TesmoChatMessageType", TesmoChatMessageType) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Endpoint/TesmoChatMessage$TesmoChatMessageTypingIndication", TesmoChatMessageTypingIndication) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Endpoint/TesmoChatMessage", TesmoChatMessage) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Endpoint/TesmoContact$TesmoContactPresenceState", TesmoContactPresenceState) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Endpoint/TesmoContact$TesmoContactProperty", TesmoContactProperty) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Endpoint/TesmoContact$TesmoContactSubscriptionState", TesmoContactSubscriptionState) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Endpoint/TesmoContact", TesmoContact) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Endpoint/TesmoContactInfo$TesmoContactInfoProperty", TesmoContactInfoProperty) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Endpoint/TesmoContactInfo", TesmoContactInfo) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Endpoint/TesmoLogRecord$TesmoLogLevel", TesmoLogLevel) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Endpoint/TesmoLogRecord", TesmoLogRecord) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Endpoint/TesmoMediaFormat", TesmoMediaFormat) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Endpoint/TesmoParticipant", TesmoParticipant) \
    TESMO_JNI_CLASS(0, "com/tesmo/TesmoClient/Endpoint/TesmoRoom$TesmoGenerationDiff", TesmoGenerationDiff) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Endpoint/TesmoRoom$TesmoRoomDeleteResult", TesmoRoomDeleteResult) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Endpoint/TesmoRoom$TesmoRoomEnterResult", TesmoRoomEnterResult) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Endpoint/TesmoRoom$TesmoRoomExitReason", TesmoRoomExitReason) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Endpoint/TesmoRoom$TesmoRoomGetPropertiesResult", TesmoRoomGetPropertiesResult) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Endpoint/TesmoRoom$TesmoRoomMediaDisableReason", TesmoRoomMediaDisableReason) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Endpoint/TesmoRoom$TesmoRoomMediaFailReason", TesmoRoomMediaFailReason) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Endpoint/TesmoRoom$TesmoRoomProfileControlMode", TesmoRoomProfileControlMode) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Endpoint/TesmoRoom$TesmoRoomProperties$TesmoRoomParticipantProfile", TesmoRoomParticipantProfile) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Endpoint/TesmoRoom$TesmoRoomProperties$TesmoRoomSchedule", TesmoRoomSchedule) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Endpoint/TesmoRoom$TesmoRoomProperties", TesmoRoomProperties) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Endpoint/TesmoRoom$TesmoRoomSearchResult", TesmoRoomSearchResult) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Endpoint/TesmoRoom$TesmoRoomSetFavoriteResult", TesmoRoomSetFavoriteResult) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Endpoint/TesmoRoom$TesmoRoomSetPropertiesResult", TesmoRoomSetPropertiesResult) \
    TESMO_JNI_CLASS(0, "com/tesmo/TesmoClient/Endpoint/TesmoRoom$TesmoRoomState", TesmoRoomState) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Endpoint/TesmoRoom$TesmoRoomType", TesmoRoomType) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Endpoint/TesmoRoom", TesmoRoom) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Endpoint/TesmoRoomInfo", TesmoRoomInfo) \
    TESMO_JNI_CLASS(0, "com/tesmo/TesmoClient/Endpoint/TesmoUser$TesmoRoomSearchField", TesmoRoomSearchField) \
    TESMO_JNI_CLASS(0, "com/tesmo/TesmoClient/Endpoint/TesmoUser$TesmoRoomSearchFieldRelation", TesmoRoomSearchFieldRelation) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Endpoint/TesmoUser$TesmoUserCallCreateResult", TesmoUserCallCreateResult) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Endpoint/TesmoUser$TesmoUserConnectionStatusChangedReason", TesmoUserConnectionStatusChangedReason) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Endpoint/TesmoUser$TesmoUserGetContactResult", TesmoUserGetContactResult) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Endpoint/TesmoUser$TesmoUserLoginResult", TesmoUserLoginResult) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Endpoint/TesmoUser$TesmoUserLogoutReason", TesmoUserLogoutReason) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Endpoint/TesmoUser$TesmoUserRoomCreateResult", TesmoUserRoomCreateResult) \
    TESMO_JNI_CLASS(0, "com/tesmo/TesmoClient/Endpoint/TesmoUser$TesmoUserSearchField", TesmoUserSearchField) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Endpoint/TesmoUser$TesmoUserSearchResult", TesmoUserSearchResult) \
    TESMO_JNI_CLASS(0, "com/tesmo/TesmoClient/Endpoint/TesmoUser$TesmoUserState", TesmoUserState) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Endpoint/TesmoUser$TesmoUserTokenType", TesmoUserTokenType) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Endpoint/TesmoUser", TesmoUser) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Meeting/TesmoMeeting$TesmoMeetingFeedback", TesmoMeetingFeedback) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Meeting/TesmoMeeting", TesmoMeeting) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Meeting/TesmoMeetingActionResult", TesmoMeetingActionResult) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Meeting/TesmoMeetingType", TesmoMeetingType) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Stats/TesmoBandwidthSummaryStats", TesmoBandwidthSummaryStats) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Stats/TesmoEndpointStats", TesmoEndpointStats) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Stats/TesmoLocalMicrophoneStats", TesmoLocalMicrophoneStats) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Stats/TesmoLocalRendererStats", TesmoLocalRendererStats) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Stats/TesmoLocalRendererStreamStats", TesmoLocalRendererStreamStats) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Stats/TesmoLocalSpeakerStats", TesmoLocalSpeakerStats) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Stats/TesmoLocalSpeakerStreamStats", TesmoLocalSpeakerStreamStats) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Stats/TesmoLocalVideoSourceStats", TesmoLocalVideoSourceStats) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Stats/TesmoMediaConnectionTransportInfo", TesmoMediaConnectionTransportInfo) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Stats/TesmoNetworkInterfaceStats", TesmoNetworkInterfaceStats) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Stats/TesmoParticipantGenerationStats", TesmoParticipantGenerationStats) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Stats/TesmoParticipantStats", TesmoParticipantStats) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Stats/TesmoRateShaperStats", TesmoRateShaperStats) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Stats/TesmoRemoteMicrophoneStats", TesmoRemoteMicrophoneStats) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Stats/TesmoRemoteRendererStreamStats", TesmoRemoteRendererStreamStats) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Stats/TesmoRemoteSpeakerStreamStats", TesmoRemoteSpeakerStreamStats) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Stats/TesmoRemoteVideoSourceStats", TesmoRemoteVideoSourceStats) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Stats/TesmoRoomStats", TesmoRoomStats) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/Stats/TesmoUserStats", TesmoUserStats) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/TesmoMeetingAttendee$TesmoAttendeeParticipationRole", TesmoAttendeeParticipationRole) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/TesmoMeetingAttendee$TesmoAttendeeParticipationStatus", TesmoAttendeeParticipationStatus) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/TesmoMeetingAttendee", TesmoMeetingAttendee) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/TesmoNetworkInterface$TesmoNetworkInterfaceFamily", TesmoNetworkInterfaceFamily) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/TesmoNetworkInterface$TesmoNetworkInterfaceState", TesmoNetworkInterfaceState) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/TesmoNetworkInterface$TesmoNetworkInterfaceTransportType", TesmoNetworkInterfaceTransportType) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/TesmoNetworkInterface$TesmoNetworkInterfaceType", TesmoNetworkInterfaceType) \
    TESMO_JNI_CLASS(1, "com/tesmo/TesmoClient/TesmoNetworkInterface", TesmoNetworkInterface)

enum { TESMO_JNI_CLASS_COUNT = 137 };

JavaVM *TesmoJniGetJavaVm();

#define TESMO_JNI_DECLARE_ACCESSOR_1(suffix) jclass TesmoJniGetClass##suffix();
#define TESMO_JNI_DECLARE_ACCESSOR_0(suffix)
#define TESMO_JNI_DECLARE_ACCESSOR(accessor, path, suffix) TESMO_JNI_DECLARE_ACCESSOR_##accessor(suffix)
TESMO_JNI_CLASSES(TESMO_JNI_DECLARE_ACCESSOR)
#undef TESMO_JNI_DECLARE_ACCESSOR
#undef TESMO_JNI_DECLARE_ACCESSOR_0
#undef TESMO_JNI_DECLARE_ACCESSOR_1

// Entry `index` (0-based, in load order) of the table, accessor or not; null past the end.
jclass TesmoJniGetClassAt(int index);

// The marker of the first application-context call: a global reference that is kept for good.
void TesmoJniSetApplicationContext(jobject globalReference);
jobject TesmoJniGetApplicationContext();

#endif
