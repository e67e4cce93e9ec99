// The JVM test programs' view of the Java bindings: the VM of the program with the library's
// class cache loaded once (JNI_OnLoad), every native of the API classes registered (the program
// links the library statically, so the VM cannot find them by name), one library
// initialisation held for the program, and helpers for texts, threads and a connector's peer.
#ifndef ZEL_TESTS_JVM_TESMO_JNI_JVM_H
#define ZEL_TESTS_JVM_TESMO_JNI_JVM_H

#include <gtest/gtest.h>
#include <jni.h>

#include <cstring>
#include <iterator>
#include <string>

#include "TesmoClient/Jni/Endpoint/TesmoJniEndpointEnums.h"
#include "TesmoClient/Jni/TesmoJni.h"
#include "TesmoClient/TesmoConnector.h"
#include "TesmoClient/TesmoEndpoint.h"
#include "com_tesmo_TesmoClient_Connector_Connector.h"
#include "com_tesmo_TesmoClient_Connector_TesmoConnector.h"
#include "com_tesmo_TesmoClient_Connector_TesmoGateway.h"
#include "com_tesmo_TesmoClient_Endpoint_Endpoint.h"
#include "com_tesmo_TesmoClient_Endpoint_TesmoCall.h"
#include "com_tesmo_TesmoClient_Endpoint_TesmoEndpoint.h"
#include "com_tesmo_TesmoClient_Endpoint_TesmoParticipant.h"
#include "com_tesmo_TesmoClient_Endpoint_TesmoRoom.h"
#include "com_tesmo_TesmoClient_Endpoint_TesmoUser.h"
#include "com_tesmo_TesmoClient_TesmoNetworkInterface.h"
#include "jvm/TesmoJniDeviceNatives.h"
#include "jvm/ZelJvmTestThread.h"

namespace zeltest {

#ifndef ZEL_JVM_NATIVE
// Builds one RegisterNatives entry: #name gives the Java method name and ## pastes the C symbol.
// ZEL_JVM_NATIVE(Connector_TesmoGateway, DestructNative, "(J)V") becomes {"DestructNative",
// "(J)V", Java_com_tesmo_TesmoClient_Connector_TesmoGateway_DestructNative}. The symbol has to be
// declared by an included header, so a misspelled method stops the build, while a wrong signature
// shows only when the table is registered. The const_casts are there because JNINativeMethod may
// declare its texts as plain char pointers.
#define ZEL_JVM_NATIVE(cls, name, signature) {const_cast<char *>(#name), const_cast<char *>(signature), reinterpret_cast<void *>(Java_com_tesmo_TesmoClient_##cls##_##name)}
#endif

// The test program links the library statically, so the VM finds the natives through this table
// (a shared library's are found by name); RegisterNatives refuses an entry whose name or Java
// signature the class does not declare.
inline JNINativeMethod kConnectorNatives[] = {
    ZEL_JVM_NATIVE(Connector_TesmoConnector, ConstructNative,
           "(Ljava/lang/Object;Lcom/tesmo/TesmoClient/Connector/TesmoConnector$TesmoConnectorViewStyle;ILjava/lang/String;"
           "Ljava/lang/String;J)J"),
    ZEL_JVM_NATIVE(Connector_TesmoConnector, ConstructCopyNative, "(J)J"),
    ZEL_JVM_NATIVE(Connector_TesmoConnector, DestructNative, "(J)V"),
    ZEL_JVM_NATIVE(Connector_TesmoConnector, AssignNative, "(J)Lcom/tesmo/TesmoClient/Connector/TesmoConnector;"),
    ZEL_JVM_NATIVE(Connector_TesmoConnector, ConnectNative, "(JLjava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)Z"),
    ZEL_JVM_NATIVE(Connector_TesmoConnector, DisconnectNative, "(J)V"),
    ZEL_JVM_NATIVE(Connector_TesmoConnector, DisableNative, "(J)V"),
    ZEL_JVM_NATIVE(Connector_TesmoConnector, GetStateNative, "(J)Lcom/tesmo/TesmoClient/Connector/TesmoConnector$TesmoConnectorState;"),
    ZEL_JVM_NATIVE(Connector_TesmoConnector, SetCertificateAuthorityListNative, "(JLjava/lang/String;)V"),
    ZEL_JVM_NATIVE(Connector_TesmoConnector, SetWebProxyAddressCredentialsNative, "(JLjava/lang/String;Ljava/lang/String;Ljava/lang/String;)V"),
};
// The connector's views, selection, privacy, settings, debugging and event groups.
#define ZEL_JVM_CONNECTOR(name, signature) ZEL_JVM_NATIVE(Connector_TesmoConnector, name, signature)
// A second table for the class that kConnectorNatives also serves: registering it adds to the
// earlier entries and replaces none, as no name appears in both. A signature lists the argument
// types in brackets and then the result, so "(JLjava/lang/Object;IIII)Z" is a long, an Object and
// four ints, answered with a boolean.
inline JNINativeMethod kConnectorOperationNatives[] = {
    ZEL_JVM_CONNECTOR(AssignViewToCompositeRendererNative,
                      "(JLjava/lang/Object;Lcom/tesmo/TesmoClient/Connector/TesmoConnector$TesmoConnectorViewStyle;I)Z"),
    ZEL_JVM_CONNECTOR(AssignViewToLocalCameraNative, "(JLjava/lang/Object;Lcom/tesmo/TesmoClient/Device/TesmoLocalCamera;ZZ)Z"),
    ZEL_JVM_CONNECTOR(HideViewNative, "(JLjava/lang/Object;)Z"),
    ZEL_JVM_CONNECTOR(ShowViewAtNative, "(JLjava/lang/Object;IIII)Z"),
    ZEL_JVM_CONNECTOR(ShowViewLabelNative, "(JLjava/lang/Object;Z)Z"),
    ZEL_JVM_CONNECTOR(ShowAudioMetersNative, "(JLjava/lang/Object;Z)Z"),
    ZEL_JVM_CONNECTOR(SetViewBackgroundColorNative, "(JLjava/lang/Object;III)Z"),
    ZEL_JVM_CONNECTOR(SetViewAnimationSpeedNative, "(JLjava/lang/Object;I)Z"),
    ZEL_JVM_CONNECTOR(ShowPreviewNative, "(JZ)Z"),
    ZEL_JVM_CONNECTOR(SelectLocalCameraNative, "(JLcom/tesmo/TesmoClient/Device/TesmoLocalCamera;)Z"),
    ZEL_JVM_CONNECTOR(SelectLocalMicrophoneNative, "(JLcom/tesmo/TesmoClient/Device/TesmoLocalMicrophone;)Z"),
    ZEL_JVM_CONNECTOR(SelectLocalMonitorNative, "(JLcom/tesmo/TesmoClient/Device/TesmoLocalMonitor;)Z"),
    ZEL_JVM_CONNECTOR(SelectLocalSpeakerNative, "(JLcom/tesmo/TesmoClient/Device/TesmoLocalSpeaker;)Z"),
    ZEL_JVM_CONNECTOR(SelectLocalWindowShareNative, "(JLcom/tesmo/TesmoClient/Device/TesmoLocalWindowShare;)Z"),
    ZEL_JVM_CONNECTOR(SelectDefaultCameraNative, "(J)Z"),
    ZEL_JVM_CONNECTOR(SelectDefaultMicrophoneNative, "(J)Z"),
    ZEL_JVM_CONNECTOR(SelectDefaultSpeakerNative, "(J)Z"),
    ZEL_JVM_CONNECTOR(CycleCameraNative, "(J)Z"),
    ZEL_JVM_CONNECTOR(CycleMicrophoneNative, "(J)Z"),
    ZEL_JVM_CONNECTOR(CycleSpeakerNative, "(J)Z"),
    ZEL_JVM_CONNECTOR(SetCameraPrivacyNative, "(JZ)Z"),
    ZEL_JVM_CONNECTOR(SetMicrophonePrivacyNative, "(JZ)Z"),
    ZEL_JVM_CONNECTOR(SetSpeakerPrivacyNative, "(JZ)Z"),
    ZEL_JVM_CONNECTOR(SelectNetworkInterfaceForMediaNative, "(JLcom/tesmo/TesmoClient/TesmoNetworkInterface;)Z"),
    ZEL_JVM_CONNECTOR(SelectNetworkInterfaceForSignalingNative, "(JLcom/tesmo/TesmoClient/TesmoNetworkInterface;)Z"),
    ZEL_JVM_CONNECTOR(SelectDefaultNetworkInterfaceForMediaNative, "(J)Z"),
    ZEL_JVM_CONNECTOR(SelectDefaultNetworkInterfaceForSignalingNative, "(J)Z"),
    ZEL_JVM_CONNECTOR(SetModeNative, "(JLcom/tesmo/TesmoClient/Connector/TesmoConnector$TesmoConnectorMode;)Z"),
    ZEL_JVM_CONNECTOR(SetLocationNative, "(JDD)Z"),
    ZEL_JVM_CONNECTOR(GetStatsJsonNative, "(J)Ljava/lang/String;"),
    ZEL_JVM_CONNECTOR(GetVersionNative, "(J)Ljava/lang/String;"),
    ZEL_JVM_CONNECTOR(EnableDebugNative, "(JILjava/lang/String;)Z"),
    ZEL_JVM_CONNECTOR(SendChatMessageNative, "(JLjava/lang/String;)Z"),
    ZEL_JVM_CONNECTOR(DisableDebugNative, "(J)V"),
    ZEL_JVM_CONNECTOR(GetDebugTokenNative, "(J)Ljava/lang/String;"),
    ZEL_JVM_CONNECTOR(RegisterParticipantEventListenerNative, "(J)Z"),
    ZEL_JVM_CONNECTOR(UnregisterParticipantEventListenerNative, "(J)Z"),
    ZEL_JVM_CONNECTOR(RegisterMessageEventListenerNative, "(J)Z"),
    ZEL_JVM_CONNECTOR(UnregisterMessageEventListenerNative, "(J)Z"),
    ZEL_JVM_CONNECTOR(RegisterRecoderInCallEventListenerNative, "(J)Z"),
    ZEL_JVM_CONNECTOR(UnregisterRecoderInCallEventListenerNative, "(J)Z"),
    ZEL_JVM_CONNECTOR(RegisterResourceManagerEventListenerNative, "(J)Z"),
    ZEL_JVM_CONNECTOR(UnregisterResourceManagerEventListenerNative, "(J)Z"),
    ZEL_JVM_CONNECTOR(RegisterWebProxyEventListenerNative, "(J)Z"),
    ZEL_JVM_CONNECTOR(UnregisterWebProxyEventListenerNative, "(J)Z"),
};
#undef ZEL_JVM_CONNECTOR
// The same names as in the connector's table, such as ConnectNative, can stand here with the same
// signatures, because the entries are bound to another Java class and the class part of the macro
// picks another C function.
inline JNINativeMethod kGatewayNatives[] = {
    ZEL_JVM_NATIVE(Connector_TesmoGateway, ConstructCopyNative, "(J)J"),
    ZEL_JVM_NATIVE(Connector_TesmoGateway, DestructNative, "(J)V"),
    ZEL_JVM_NATIVE(Connector_TesmoGateway, AssignNative, "(J)Lcom/tesmo/TesmoClient/Connector/TesmoGateway;"),
    ZEL_JVM_NATIVE(Connector_TesmoGateway, ConnectNative, "(JLjava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)Z"),
    ZEL_JVM_NATIVE(Connector_TesmoGateway, DisconnectNative, "(J)V"),
};
// No signature here starts with J, unlike those of the instance tables: these calls take no native
// handle. They belong to the class Connector.Connector, not to Connector.TesmoConnector, and SetUp
// looks that class up by its path.
inline JNINativeMethod kApplicationNatives[] = {
    ZEL_JVM_NATIVE(Connector_Connector, InitializeNative, "()Z"),
    ZEL_JVM_NATIVE(Connector_Connector, UninitializeNative, "()V"),
    ZEL_JVM_NATIVE(Connector_Connector, SetExperimentalOptionsNative, "(Ljava/lang/String;)Z"),
    ZEL_JVM_NATIVE(Connector_Connector, SetApplicationUIContextNative, "(Ljava/lang/Object;)V"),
};
// The enum results are nested Java classes, which JNI names with a dollar sign between the outer
// and the inner class. A slash or a dot in that place would name a different class, and the
// registration would be refused.
inline JNINativeMethod kInterfaceNatives[] = {
    ZEL_JVM_NATIVE(TesmoNetworkInterface, ConstructCopyNative, "(J)J"),
    ZEL_JVM_NATIVE(TesmoNetworkInterface, DestructNative, "(J)V"),
    ZEL_JVM_NATIVE(TesmoNetworkInterface, AssignNative, "(J)Lcom/tesmo/TesmoClient/TesmoNetworkInterface;"),
    ZEL_JVM_NATIVE(TesmoNetworkInterface, GetNameNative, "(J)Ljava/lang/String;"),
    ZEL_JVM_NATIVE(TesmoNetworkInterface, GetAddressNative, "(J)Ljava/lang/String;"),
    ZEL_JVM_NATIVE(TesmoNetworkInterface, GetFamilyNative, "(J)Lcom/tesmo/TesmoClient/TesmoNetworkInterface$TesmoNetworkInterfaceFamily;"),
    ZEL_JVM_NATIVE(TesmoNetworkInterface, GetStateNative, "(J)Lcom/tesmo/TesmoClient/TesmoNetworkInterface$TesmoNetworkInterfaceState;"),
    ZEL_JVM_NATIVE(TesmoNetworkInterface, GetTypeNative, "(J)Lcom/tesmo/TesmoClient/TesmoNetworkInterface$TesmoNetworkInterfaceType;"),
};

// These belong to the class Endpoint.Endpoint, whose calls take no handle. The table must not be
// registered on Endpoint.TesmoEndpoint, which has its own tables starting with kEndpointNatives,
// even though both have a SetExperimental or GetVersion style of naming.
inline JNINativeMethod kEndpointClassNatives[] = {
    ZEL_JVM_NATIVE(Endpoint_Endpoint, InitializeNative, "()Z"),
    ZEL_JVM_NATIVE(Endpoint_Endpoint, UninitializeNative, "()V"),
    ZEL_JVM_NATIVE(Endpoint_Endpoint, GetVersionNative, "()Ljava/lang/String;"),
    ZEL_JVM_NATIVE(Endpoint_Endpoint, GetBuildTagNative, "()Ljava/lang/String;"),
    ZEL_JVM_NATIVE(Endpoint_Endpoint, SetExperimentalOptionsNative, "(Ljava/lang/String;)Z"),
    ZEL_JVM_NATIVE(Endpoint_Endpoint, SetApplicationUIContextNative, "(Ljava/lang/Object;)V"),
};
// The first of seven tables that SetUp registers on TesmoEndpoint. ConstructNative is the one
// entry here without a leading J, and it returns J: it makes the handle that the other entries
// take as their first argument.
inline JNINativeMethod kEndpointNatives[] = {
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, ConstructNative,
           "(Ljava/lang/Object;Lcom/tesmo/TesmoClient/Device/TesmoLocalRenderer$TesmoLocalRendererViewStyle;ILjava/lang/String;"
           "Ljava/lang/String;Ljava/lang/String;)J"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, ConstructCopyNative, "(J)J"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, DestructNative, "(J)V"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, GetIdNative, "(J)Ljava/lang/String;"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, GetApplicationTagNative, "(J)Ljava/lang/String;"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, GetStatsJsonNative, "(J)Ljava/lang/String;"),
};
// The signature shared by the four logins below that take a handle, two strings, an int and a last
// string. LoginNative has one string more before the int, so it spells its own out. The macro is
// undefined after the table to keep it from leaking into the files that include this header.
#define ZEL_JVM_LOGIN_SIGNATURE "(JLjava/lang/String;Ljava/lang/String;ILjava/lang/String;)Z"
// ConstructNative takes the Java endpoint object itself, not its long handle, and answers with the
// new user's handle. SetUp registers kUserRosterNatives on the same class, so a new native of the
// user may go into either table but not into both.
inline JNINativeMethod kUserNatives[] = {
    ZEL_JVM_NATIVE(Endpoint_TesmoUser, ConstructNative, "(Lcom/tesmo/TesmoClient/Endpoint/TesmoEndpoint;)J"),
    ZEL_JVM_NATIVE(Endpoint_TesmoUser, ConstructCopyNative, "(J)J"),
    ZEL_JVM_NATIVE(Endpoint_TesmoUser, DestructNative, "(J)V"),
    ZEL_JVM_NATIVE(Endpoint_TesmoUser, LoginNative, "(JLjava/lang/String;Ljava/lang/String;Ljava/lang/String;ILjava/lang/String;)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoUser, LoginAsGuestNative, ZEL_JVM_LOGIN_SIGNATURE),
    ZEL_JVM_NATIVE(Endpoint_TesmoUser, LoginWithAccessTokenNative, ZEL_JVM_LOGIN_SIGNATURE),
    ZEL_JVM_NATIVE(Endpoint_TesmoUser, LoginWithRefreshTokenNative, ZEL_JVM_LOGIN_SIGNATURE),
    ZEL_JVM_NATIVE(Endpoint_TesmoUser, LoginWithTenantTokenNative, ZEL_JVM_LOGIN_SIGNATURE),
    ZEL_JVM_NATIVE(Endpoint_TesmoUser, LogoutNative, "(J)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoUser, GetEndpointNative, "(J)Lcom/tesmo/TesmoClient/Endpoint/TesmoEndpoint;"),
    ZEL_JVM_NATIVE(Endpoint_TesmoUser, GetIdNative, "(J)Ljava/lang/String;"),
    ZEL_JVM_NATIVE(Endpoint_TesmoUser, GetLastErrorCodeNative, "(J)I"),
    ZEL_JVM_NATIVE(Endpoint_TesmoUser, GetLastErrorTextNative, "(J)Ljava/lang/String;"),
    ZEL_JVM_NATIVE(Endpoint_TesmoUser, SetCANative, "(JLjava/lang/String;Ljava/lang/String;Ljava/lang/String;)V"),
    ZEL_JVM_NATIVE(Endpoint_TesmoUser, SetDisplayNameNative, "(JLjava/lang/String;)V"),
    ZEL_JVM_NATIVE(Endpoint_TesmoUser, SetWebProxyAddressCredentialsNative, "(JLjava/lang/String;Ljava/lang/String;Ljava/lang/String;)V"),
    ZEL_JVM_NATIVE(Endpoint_TesmoUser, SetStunServerNative, "(JLjava/lang/String;)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoUser, CreateCallNative, "(JLjava/lang/String;Ljava/lang/String;)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoUser, CreateRoomFromIdNative, "(JLjava/lang/String;Ljava/lang/String;)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoUser, CreateRoomWithIdNative, "(JLjava/lang/String;Ljava/lang/String;)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoUser, CreateTopicRoomNative, "(JLjava/lang/String;Ljava/lang/String;Ljava/lang/String;)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoUser, RegisterCallEventListenerNative, "(J)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoUser, UnregisterCallEventListenerNative, "(J)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoUser, RegisterRoomEventListenerNative, "(J)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoUser, UnregisterRoomEventListenerNative, "(J)Z"),
};
#undef ZEL_JVM_LOGIN_SIGNATURE
// The first J is the room's handle and a second one is a value: "(JJ)V" of SetUserDataNative is
// the handle and the data, and GetUserDataNative gives such a value back as its J result. The
// GetSelected natives take an ArrayList and return nothing, so the list passed in is their only
// way to hand devices back.
inline JNINativeMethod kRoomNatives[] = {
    ZEL_JVM_NATIVE(Endpoint_TesmoRoom, ConstructCopyNative, "(J)J"),
    ZEL_JVM_NATIVE(Endpoint_TesmoRoom, DestructNative, "(J)V"),
    ZEL_JVM_NATIVE(Endpoint_TesmoRoom, EnterNative, "(J)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoRoom, AcceptIncomingNative, "(J)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoRoom, RejectIncomingNative, "(J)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoRoom, LeaveNative, "(J)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoRoom, AcquireMediaRouteNative, "(J)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoRoom, EnableMediaNative, "(J)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoRoom, DisableMediaNative, "(J)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoRoom, SetMaxVideoSourcesNative, "(JI)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoRoom, ShowStatisticsDialogNative, "(J)V"),
    ZEL_JVM_NATIVE(Endpoint_TesmoRoom, HideStatisticsDialogNative, "(J)V"),
    ZEL_JVM_NATIVE(Endpoint_TesmoRoom, GetIdNative, "(J)Ljava/lang/String;"),
    ZEL_JVM_NATIVE(Endpoint_TesmoRoom, GetUserDataNative, "(J)J"),
    ZEL_JVM_NATIVE(Endpoint_TesmoRoom, SetUserDataNative, "(JJ)V"),
    ZEL_JVM_NATIVE(Endpoint_TesmoRoom, SendMessageNative, "(JLjava/lang/String;)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoRoom, SendMessageAcknowledgedNative, "(JJ)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoRoom, SendMessageTypingIndicationNative,
                   "(JLcom/tesmo/TesmoClient/Endpoint/TesmoChatMessage$TesmoChatMessageTypingIndication;)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoRoom, MessageSearchNative, "(JLjava/lang/String;II)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoRoom, RegisterMessageEventListenerNative, "(J)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoRoom, UnregisterMessageEventListenerNative, "(J)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoRoom, GetSelectedLocalCamerasNative, "(JLjava/util/ArrayList;)V"),
    ZEL_JVM_NATIVE(Endpoint_TesmoRoom, GetSelectedLocalMicrophonesNative, "(JLjava/util/ArrayList;)V"),
    ZEL_JVM_NATIVE(Endpoint_TesmoRoom, GetSelectedLocalRenderersNative, "(JLjava/util/ArrayList;)V"),
    ZEL_JVM_NATIVE(Endpoint_TesmoRoom, GetSelectedLocalSpeakersNative, "(JLjava/util/ArrayList;)V"),
};
// The room's history, deletion, favourite mark, subject, invitations, type and user.
inline JNINativeMethod kRoomRequestNatives[] = {
    ZEL_JVM_NATIVE(Endpoint_TesmoRoom, GetHistoryNative, "(JI)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoRoom, GetHistoryByIdNative, "(JJII)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoRoom, GetHistoryByTimeNative, "(JJII)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoRoom, DeleteNative, "(J)V"),
    ZEL_JVM_NATIVE(Endpoint_TesmoRoom, SetFavoriteNative, "(JZ)V"),
    ZEL_JVM_NATIVE(Endpoint_TesmoRoom, SetSubjectNative, "(JLjava/lang/String;)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoRoom, InviteNative, "(JLjava/lang/String;Ljava/lang/String;)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoRoom, InviteNNative, "(JLjava/util/ArrayList;Ljava/lang/String;)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoRoom, InviteAllNative, "(JLjava/lang/String;)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoRoom, GetTypeNative, "(J)Lcom/tesmo/TesmoClient/Endpoint/TesmoRoom$TesmoRoomType;"),
    ZEL_JVM_NATIVE(Endpoint_TesmoRoom, GetUserNative, "(J)Lcom/tesmo/TesmoClient/Endpoint/TesmoUser;"),
};
// The list getters here end in Z, while the room's GetSelected natives end in V. The result type
// is part of what RegisterNatives matches, so copying a line between the tables without its ending
// makes the registration fail.
inline JNINativeMethod kCallNatives[] = {
    ZEL_JVM_NATIVE(Endpoint_TesmoCall, ConstructCopyNative, "(J)J"),
    ZEL_JVM_NATIVE(Endpoint_TesmoCall, DestructNative, "(J)V"),
    ZEL_JVM_NATIVE(Endpoint_TesmoCall, InitiateNative, "(J)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoCall, AcceptNative, "(J)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoCall, RejectNative, "(J)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoCall, HangUpNative, "(J)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoCall, GetIdNative, "(J)Ljava/lang/String;"),
    ZEL_JVM_NATIVE(Endpoint_TesmoCall, GetSubjectNative, "(J)Ljava/lang/String;"),
    ZEL_JVM_NATIVE(Endpoint_TesmoCall, SetSubjectNative, "(JLjava/lang/String;)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoCall, SendMessageNative, "(JLjava/lang/String;)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoCall, GetUserNative, "(J)Lcom/tesmo/TesmoClient/Endpoint/TesmoUser;"),
    ZEL_JVM_NATIVE(Endpoint_TesmoCall, GetParticipantsNative, "(JLjava/util/ArrayList;)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoCall, GetRemoteRenderersNative, "(JLjava/util/ArrayList;)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoCall, GetRemoteSpeakersNative, "(JLjava/util/ArrayList;)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoCall, RegisterMessageEventListenerNative, "(J)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoCall, RegisterSubjectEventListenerNative, "(J)Z"),
};
// Each of these takes just the handle. GetContactNative of the same class is kept in
// kParticipantContactNatives, and SetUp registers both tables.
inline JNINativeMethod kParticipantNatives[] = {
    ZEL_JVM_NATIVE(Endpoint_TesmoParticipant, ConstructCopyNative, "(J)J"),
    ZEL_JVM_NATIVE(Endpoint_TesmoParticipant, DestructNative, "(J)V"),
    ZEL_JVM_NATIVE(Endpoint_TesmoParticipant, GetIdNative, "(J)Ljava/lang/String;"),
    ZEL_JVM_NATIVE(Endpoint_TesmoParticipant, GetNameNative, "(J)Ljava/lang/String;"),
    ZEL_JVM_NATIVE(Endpoint_TesmoParticipant, GetUserIdNative, "(J)Ljava/lang/String;"),
    ZEL_JVM_NATIVE(Endpoint_TesmoParticipant, IsHiddenNative, "(J)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoParticipant, IsLocalNative, "(J)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoParticipant, IsRecordingNative, "(J)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoParticipant, IsSelectableNative, "(J)Z"),
};

// The roster, search, statistics and settings natives.
inline JNINativeMethod kEndpointStatsNatives[] = {
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, GetStatsNative, "(J)Lcom/tesmo/TesmoClient/Stats/TesmoEndpointStats;"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, EnableFileLoggerNative, "(JLjava/lang/String;Ljava/lang/String;)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, SetApplicationTagNative, "(JLjava/lang/String;)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, SetLocationNative, "(JDD)Z"),
};
// Handle, search text and two ints, answered with a boolean; seven searches below share it. The
// advanced searches put their lists before the text and the favourite and recent rooms take no
// text, so those spell out their own signatures.
#define ZEL_JVM_SEARCH_SIGNATURE "(JLjava/lang/String;II)Z"
// GetStatsNative receives a TesmoUserStats object and answers with a boolean, whereas the
// endpoint's native of the same name returns a new-style result object directly. The signatures
// have to keep that difference, since the Java classes declare the two methods differently.
inline JNINativeMethod kUserRosterNatives[] = {
    ZEL_JVM_NATIVE(Endpoint_TesmoUser, AddRosterContactNative, "(JLjava/lang/String;)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoUser, RemoveRosterContactNative, "(JLjava/lang/String;)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoUser, AllowSubscriberNative, "(JLjava/lang/String;)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoUser, BlockSubscriberNative, "(JLjava/lang/String;)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoUser, GetContactNative, "(JLjava/lang/String;)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoUser, GetCurrentRosterNative, "(JLjava/util/ArrayList;)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoUser, GetConversationRoomNative, "(JLjava/util/ArrayList;Ljava/lang/String;)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoUser, UpdatePresenceNative,
                   "(JLcom/tesmo/TesmoClient/Endpoint/TesmoContact$TesmoContactPresenceState;Ljava/lang/String;)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoUser, RegisterContactEventListenerNative, "(J)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoUser, UnregisterContactEventListenerNative, "(J)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoUser, AdvancedSearchRoomsNative,
                   "(JLjava/util/ArrayList;Ljava/util/ArrayList;Ljava/util/ArrayList;Ljava/lang/String;II)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoUser, AdvancedSearchUsersNative, "(JLjava/util/ArrayList;Ljava/util/ArrayList;Ljava/lang/String;II)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoUser, SearchRoomsNative, ZEL_JVM_SEARCH_SIGNATURE),
    ZEL_JVM_NATIVE(Endpoint_TesmoUser, SearchRoomsWithNameNative, ZEL_JVM_SEARCH_SIGNATURE),
    ZEL_JVM_NATIVE(Endpoint_TesmoUser, SearchRoomsWithOwnerNative, ZEL_JVM_SEARCH_SIGNATURE),
    ZEL_JVM_NATIVE(Endpoint_TesmoUser, SearchRoomsWithSubjectNative, ZEL_JVM_SEARCH_SIGNATURE),
    ZEL_JVM_NATIVE(Endpoint_TesmoUser, SearchConversationRoomsNative, ZEL_JVM_SEARCH_SIGNATURE),
    ZEL_JVM_NATIVE(Endpoint_TesmoUser, SearchTopicRoomsNative, ZEL_JVM_SEARCH_SIGNATURE),
    ZEL_JVM_NATIVE(Endpoint_TesmoUser, SearchUsersNative, ZEL_JVM_SEARCH_SIGNATURE),
    ZEL_JVM_NATIVE(Endpoint_TesmoUser, GetFavoriteRoomsNative, "(JII)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoUser, GetRecentRoomsNative, "(JII)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoUser, GetStatsNative, "(JLcom/tesmo/TesmoClient/Stats/TesmoUserStats;)Z"),
};
#undef ZEL_JVM_SEARCH_SIGNATURE
// The statistics object is an argument and the result a boolean, as for the user. Even a single
// entry stays an array, so that std::size in SetUp gives its count of 1.
inline JNINativeMethod kRoomStatsNatives[] = {
    ZEL_JVM_NATIVE(Endpoint_TesmoRoom, GetStatsNative, "(JLcom/tesmo/TesmoClient/Stats/TesmoRoomStats;)Z"),
};
// The user has a GetContactNative too, with a string argument and a boolean result. The two do not
// clash, since each is registered on its own class and bound to its own C function.
inline JNINativeMethod kParticipantContactNatives[] = {
    ZEL_JVM_NATIVE(Endpoint_TesmoParticipant, GetContactNative, "(J)Lcom/tesmo/TesmoClient/Endpoint/TesmoContact;"),
};

// The endpoint's views, device choice, privacy, cycling and detection.
inline JNINativeMethod kEndpointViewNatives[] = {
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, AssignViewToCompositeRendererNative, "(JLjava/lang/Object;Lcom/tesmo/TesmoClient/Device/TesmoLocalRenderer$TesmoLocalRendererViewStyle;I)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, AssignViewToLocalCameraNative, "(JLjava/lang/Object;Lcom/tesmo/TesmoClient/Device/TesmoLocalCamera;ZZ)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, HideViewNative, "(JLjava/lang/Object;)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, ShowViewAtNative, "(JLjava/lang/Object;IIII)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, ShowViewLabelNative, "(JLjava/lang/Object;Z)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, ShowAudioMetersNative, "(JLjava/lang/Object;Z)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, SetViewBackgroundColorNative, "(JLjava/lang/Object;III)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, SetViewAnimationSpeedNative, "(JLjava/lang/Object;I)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, ShowPreviewNative, "(JZ)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, SelectLocalCameraNative, "(JLcom/tesmo/TesmoClient/Device/TesmoLocalCamera;)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, SelectLocalMicrophoneNative, "(JLcom/tesmo/TesmoClient/Device/TesmoLocalMicrophone;)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, SelectLocalSpeakerNative, "(JLcom/tesmo/TesmoClient/Device/TesmoLocalSpeaker;)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, SelectLocalMonitorNative, "(JLcom/tesmo/TesmoClient/Device/TesmoLocalMonitor;)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, SelectLocalWindowShareNative, "(JLcom/tesmo/TesmoClient/Device/TesmoLocalWindowShare;)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, SelectNetworkInterfaceForMediaNative, "(JLcom/tesmo/TesmoClient/TesmoNetworkInterface;)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, SelectNetworkInterfaceForSignalingNative, "(JLcom/tesmo/TesmoClient/TesmoNetworkInterface;)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, SelectDefaultCameraNative, "(J)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, SelectDefaultMicrophoneNative, "(J)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, SelectDefaultSpeakerNative, "(J)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, SelectDefaultNetworkInterfaceForMediaNative, "(J)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, SelectDefaultNetworkInterfaceForSignalingNative, "(J)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, CycleCameraNative, "(J)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, CycleMicrophoneNative, "(J)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, CycleSpeakerNative, "(J)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, StartLocalCameraDetectionNative, "(J)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, StartLocalMicrophoneDetectionNative, "(J)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, StartLocalSpeakerDetectionNative, "(J)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, StartLocationDetectionNative, "(J)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, SetCameraPrivacyNative, "(JZ)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, SetMicrophonePrivacyNative, "(JZ)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, SetSpeakerPrivacyNative, "(JZ)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, LocalCameraSelectAdvancedNative, "(JLcom/tesmo/TesmoClient/Device/TesmoLocalCamera;)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, LocalCameraUnselectAdvancedNative, "(JLcom/tesmo/TesmoClient/Device/TesmoLocalCamera;)V"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, LocalMicrophoneSelectAdvancedNative, "(JLcom/tesmo/TesmoClient/Device/TesmoLocalMicrophone;Z)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, LocalMicrophoneUnselectAdvancedNative, "(JLcom/tesmo/TesmoClient/Device/TesmoLocalMicrophone;)V"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, LocalSpeakerSelectAdvancedNative, "(JLcom/tesmo/TesmoClient/Device/TesmoLocalSpeaker;)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, LocalSpeakerUnselectAdvancedNative, "(JLcom/tesmo/TesmoClient/Device/TesmoLocalSpeaker;)V"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, LocalMonitorSelectAdvancedNative, "(JLcom/tesmo/TesmoClient/Device/TesmoLocalMonitor;)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, LocalMonitorUnselectAdvancedNative, "(JLcom/tesmo/TesmoClient/Device/TesmoLocalMonitor;)V"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, LocalWindowShareSelectAdvancedNative, "(JLcom/tesmo/TesmoClient/Device/TesmoLocalWindowShare;)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, LocalWindowShareUnselectAdvancedNative, "(JLcom/tesmo/TesmoClient/Device/TesmoLocalWindowShare;)V"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, LocalRendererSelectAdvancedNative, "(JLcom/tesmo/TesmoClient/Device/TesmoLocalRenderer;)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, LocalRendererUnselectAdvancedNative, "(JLcom/tesmo/TesmoClient/Device/TesmoLocalRenderer;)V"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, StopLocalCameraDetectionNative, "(J)V"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, StopLocalMicrophoneDetectionNative, "(J)V"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, StopLocalSpeakerDetectionNative, "(J)V"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, StopLocationDetectionNative, "(J)V"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, DisableNative, "(J)V"),
};
// The endpoint's local device and log listener groups.
inline JNINativeMethod kEndpointDeviceListenerNatives[] = {
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, RegisterLocalCameraEventListenerNative, "(J)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, UnregisterLocalCameraEventListenerNative, "(J)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, RegisterLocalMicrophoneEventListenerNative, "(J)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, UnregisterLocalMicrophoneEventListenerNative, "(J)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, RegisterLocalSpeakerEventListenerNative, "(J)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, UnregisterLocalSpeakerEventListenerNative, "(J)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, RegisterLogEventListenerNative, "(JLjava/lang/String;)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, UnregisterLogEventListenerNative, "(J)Z"),
};
// The connector's endpoint-backed groups (devices, remote sources, interfaces, log) and its remote views.
inline JNINativeMethod kConnectorEndpointGroupNatives[] = {
    ZEL_JVM_NATIVE(Connector_TesmoConnector, RegisterLocalCameraEventListenerNative, "(J)Z"),
    ZEL_JVM_NATIVE(Connector_TesmoConnector, UnregisterLocalCameraEventListenerNative, "(J)Z"),
    ZEL_JVM_NATIVE(Connector_TesmoConnector, RegisterLocalMicrophoneEventListenerNative, "(J)Z"),
    ZEL_JVM_NATIVE(Connector_TesmoConnector, UnregisterLocalMicrophoneEventListenerNative, "(J)Z"),
    ZEL_JVM_NATIVE(Connector_TesmoConnector, RegisterLocalMonitorEventListenerNative, "(J)Z"),
    ZEL_JVM_NATIVE(Connector_TesmoConnector, UnregisterLocalMonitorEventListenerNative, "(J)Z"),
    ZEL_JVM_NATIVE(Connector_TesmoConnector, RegisterLocalSpeakerEventListenerNative, "(J)Z"),
    ZEL_JVM_NATIVE(Connector_TesmoConnector, UnregisterLocalSpeakerEventListenerNative, "(J)Z"),
    ZEL_JVM_NATIVE(Connector_TesmoConnector, RegisterLocalWindowShareEventListenerNative, "(J)Z"),
    ZEL_JVM_NATIVE(Connector_TesmoConnector, UnregisterLocalWindowShareEventListenerNative, "(J)Z"),
    ZEL_JVM_NATIVE(Connector_TesmoConnector, RegisterRemoteCameraEventListenerNative, "(J)Z"),
    ZEL_JVM_NATIVE(Connector_TesmoConnector, UnregisterRemoteCameraEventListenerNative, "(J)Z"),
    ZEL_JVM_NATIVE(Connector_TesmoConnector, RegisterRemoteMicrophoneEventListenerNative, "(J)Z"),
    ZEL_JVM_NATIVE(Connector_TesmoConnector, UnregisterRemoteMicrophoneEventListenerNative, "(J)Z"),
    ZEL_JVM_NATIVE(Connector_TesmoConnector, RegisterRemoteWindowShareEventListenerNative, "(J)Z"),
    ZEL_JVM_NATIVE(Connector_TesmoConnector, UnregisterRemoteWindowShareEventListenerNative, "(J)Z"),
    ZEL_JVM_NATIVE(Connector_TesmoConnector, RegisterNetworkInterfaceEventListenerNative, "(J)Z"),
    ZEL_JVM_NATIVE(Connector_TesmoConnector, UnregisterNetworkInterfaceEventListenerNative, "(J)Z"),
    ZEL_JVM_NATIVE(Connector_TesmoConnector, RegisterLogEventListenerNative, "(JLjava/lang/String;)Z"),
    ZEL_JVM_NATIVE(Connector_TesmoConnector, UnregisterLogEventListenerNative, "(J)Z"),
    ZEL_JVM_NATIVE(Connector_TesmoConnector, AssignViewToRemoteCameraNative, "(JLjava/lang/Object;Lcom/tesmo/TesmoClient/Device/TesmoRemoteCamera;ZZ)Z"),
    ZEL_JVM_NATIVE(Connector_TesmoConnector, AssignViewToRemoteWindowShareNative, "(JLjava/lang/Object;Lcom/tesmo/TesmoClient/Device/TesmoRemoteWindowShare;ZZ)Z"),
};
// The endpoint's network-interface listener group.
inline JNINativeMethod kEndpointNetworkListenerNatives[] = {
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, RegisterNetworkInterfaceEventListenerNative, "(J)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, UnregisterNetworkInterfaceEventListenerNative, "(J)Z"),
};
// The endpoint's monitor, window-share and renderer groups, its remote device groups, and its
// remote views, renderers and share detection.
inline JNINativeMethod kEndpointRemoteDeviceNatives[] = {
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, AssignViewToRemoteCameraNative, "(JLjava/lang/Object;Lcom/tesmo/TesmoClient/Device/TesmoRemoteCamera;ZZ)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, AssignViewToRemoteWindowShareNative, "(JLjava/lang/Object;Lcom/tesmo/TesmoClient/Device/TesmoRemoteWindowShare;ZZ)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, CreateRendererNative, "(JLcom/tesmo/TesmoClient/Device/TesmoLocalMonitor;II)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, CreateRendererFromViewIdNative, "(JLjava/lang/Object;IIII)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, RemoveRendererNative, "(JLcom/tesmo/TesmoClient/Device/TesmoLocalRenderer;)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, SetPreviewNative, "(JZ)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, StartLocalMonitorDetectionNative, "(J)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, StartLocalWindowShareDetectionNative, "(J)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, StopLocalMonitorDetectionNative, "(J)V"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, StopLocalWindowShareDetectionNative, "(J)V"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, RegisterLocalMonitorEventListenerNative, "(J)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, UnregisterLocalMonitorEventListenerNative, "(J)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, RegisterLocalWindowShareEventListenerNative, "(J)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, UnregisterLocalWindowShareEventListenerNative, "(J)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, RegisterLocalRendererEventListenerNative, "(J)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, UnregisterLocalRendererEventListenerNative, "(J)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, RegisterRemoteCameraEventListenerNative, "(J)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, UnregisterRemoteCameraEventListenerNative, "(J)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, RegisterRemoteMicrophoneEventListenerNative, "(J)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, UnregisterRemoteMicrophoneEventListenerNative, "(J)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, RegisterRemoteWindowShareEventListenerNative, "(J)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, UnregisterRemoteWindowShareEventListenerNative, "(J)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, RegisterRemoteRendererEventListenerNative, "(J)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, UnregisterRemoteRendererEventListenerNative, "(J)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, RegisterRemoteSpeakerEventListenerNative, "(J)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, UnregisterRemoteSpeakerEventListenerNative, "(J)Z"),
};
// The room's participant, recorder, resource manager and subject listener groups.
inline JNINativeMethod kRoomEventNatives[] = {
    ZEL_JVM_NATIVE(Endpoint_TesmoRoom, RegisterParticipantEventListenerNative, "(J)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoRoom, UnregisterParticipantEventListenerNative, "(J)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoRoom, RegisterRecoderInCallEventListenerNative, "(J)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoRoom, UnregisterRecoderInCallEventListenerNative, "(J)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoRoom, RegisterResourceManagerEventListenerNative, "(J)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoRoom, UnregisterResourceManagerEventListenerNative, "(J)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoRoom, RegisterSubjectEventListenerNative, "(J)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoRoom, UnregisterSubjectEventListenerNative, "(J)Z"),
};
// The endpoint's log and debug settings, a room's configuration and its local devices.
inline JNINativeMethod kEndpointSettingsNatives[] = {
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, SetFileLoggerFilterNative, "(JLjava/lang/String;)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, SetFileLoggerLevelAndCategoryNative, "(JLjava/lang/String;Ljava/lang/String;Z)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, SetConsoleLoggerFilterNative, "(JLjava/lang/String;)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, SetConsoleLoggerLevelAndCategoryNative, "(JLjava/lang/String;Ljava/lang/String;Z)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, EnableDebugNative, "(JILjava/lang/String;)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, DisableDebugNative, "(J)V"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, IsDebugEnabledNative, "(J)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, SetDebugFilterNative, "(JLjava/lang/String;)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, GetDebugTokenNative, "(J)Ljava/lang/String;"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, CompressLogsNative, "(JLjava/lang/String;)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, SetModeNative, "(JLcom/tesmo/TesmoClient/Endpoint/TesmoEndpoint$TesmoEndpointMode;)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoEndpoint, SetPoolIdNative, "(JLjava/lang/String;)Z"),
};
// Opens a signature with the handle and a local device and leaves it unfinished: the caller adds
// the remaining arguments, the closing bracket and the result. ZEL_JVM_DEVICE("Camera") "Z)V"
// joins into "(JLcom/tesmo/TesmoClient/Device/TesmoLocalCamera;Z)V". The joining is the compiler's
// concatenation of neighbouring literals, so the kind has to be a quoted literal and cannot be a
// variable.
#define ZEL_JVM_DEVICE(kind) "(JLcom/tesmo/TesmoClient/Device/TesmoLocal" kind ";"
// Adding a microphone or a speaker takes two booleans ("ZZ)V"), adding any of the other four
// device kinds takes one ("Z)V"), and removing takes the device alone.
// SetDynamicGenerationPositionNative is a handle, five ints and a final long.
inline JNINativeMethod kRoomPropertiesNatives[] = {
    ZEL_JVM_NATIVE(Endpoint_TesmoRoom, GetRoomPropertiesNative, "(J)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoRoom, SetRoomPropertiesNative, "(JLcom/tesmo/TesmoClient/Endpoint/TesmoRoom$TesmoRoomProperties;)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoRoom, RegisterRoomPropertiesEventListenerNative, "(J)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoRoom, UnregisterRoomPropertiesEventListenerNative, "(J)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoRoom, AddLocalCameraNative, ZEL_JVM_DEVICE("Camera") "Z)V"),
    ZEL_JVM_NATIVE(Endpoint_TesmoRoom, RemoveLocalCameraNative, ZEL_JVM_DEVICE("Camera") ")V"),
    ZEL_JVM_NATIVE(Endpoint_TesmoRoom, AddLocalMicrophoneNative, ZEL_JVM_DEVICE("Microphone") "ZZ)V"),
    ZEL_JVM_NATIVE(Endpoint_TesmoRoom, RemoveLocalMicrophoneNative, ZEL_JVM_DEVICE("Microphone") ")V"),
    ZEL_JVM_NATIVE(Endpoint_TesmoRoom, AddLocalMonitorNative, ZEL_JVM_DEVICE("Monitor") "Z)V"),
    ZEL_JVM_NATIVE(Endpoint_TesmoRoom, RemoveLocalMonitorNative, ZEL_JVM_DEVICE("Monitor") ")V"),
    ZEL_JVM_NATIVE(Endpoint_TesmoRoom, AddLocalRendererNative, ZEL_JVM_DEVICE("Renderer") "Z)V"),
    ZEL_JVM_NATIVE(Endpoint_TesmoRoom, RemoveLocalRendererNative, ZEL_JVM_DEVICE("Renderer") ")V"),
    ZEL_JVM_NATIVE(Endpoint_TesmoRoom, AddLocalSpeakerNative, ZEL_JVM_DEVICE("Speaker") "ZZ)V"),
    ZEL_JVM_NATIVE(Endpoint_TesmoRoom, RemoveLocalSpeakerNative, ZEL_JVM_DEVICE("Speaker") ")V"),
    ZEL_JVM_NATIVE(Endpoint_TesmoRoom, AddLocalWindowShareNative, ZEL_JVM_DEVICE("WindowShare") "Z)V"),
    ZEL_JVM_NATIVE(Endpoint_TesmoRoom, RemoveLocalWindowShareNative, ZEL_JVM_DEVICE("WindowShare") ")V"),
    ZEL_JVM_NATIVE(Endpoint_TesmoRoom, GetSelectedLocalMonitorsNative, "(JLjava/util/ArrayList;)V"),
    ZEL_JVM_NATIVE(Endpoint_TesmoRoom, GetSelectedLocalWindowSharesNative, "(JLjava/util/ArrayList;)V"),
    ZEL_JVM_NATIVE(Endpoint_TesmoRoom, SetMaxAudioSourcesNative, "(JI)Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoRoom, SetDynamicLocalRendererNative, ZEL_JVM_DEVICE("Renderer") ")Z"),
    ZEL_JVM_NATIVE(Endpoint_TesmoRoom, SetDynamicGenerationPositionNative, "(JIIIIIJ)Z"),
};
#undef ZEL_JVM_DEVICE

// What JNI_OnLoad returned in the one-time part of TesmoJniJvm::SetUp. It is 0 until the first
// fixture has run that part. By the JNI convention a successful load returns the JNI version it
// needs, so a test can tell success from an error. Being inline, it is one variable for the whole
// program.
inline jint gLoadResult = 0;

// Copies a Java string into a std::string that no longer depends on the VM. The reference stays
// the caller's: it is not deleted here, so a caller outside the fixture's local frame has to
// release it.
inline std::string Utf8(JNIEnv *env, jstring s)
{
    // A null reference gets a text of its own, so that an expectation of "" fails when Java
    // returned null instead of an empty string.
    if (s == nullptr) return "<null>";
    TesmoJniText text(env, s);
    // The size is passed along, so the copy does not depend on where the first zero byte is. It
    // has to be made before the return, as the text object goes away with this scope.
    return std::string(text.c_str(), text.size());
}

// The text of any object (its toString), "<null>" for null.
inline std::string Text(JNIEnv *env, jobject o)
{
    // Without this check GetObjectClass would be called on null, which JNI does not allow.
    if (o == nullptr) return "<null>";
    jclass cls = env->GetObjectClass(o);
    // The method is looked up on the object's own class and called virtually, so an overridden
    // toString is the one that answers. A toString that returns null ends up as "<null>" through
    // Utf8.
    auto s = static_cast<jstring>(env->CallObjectMethod(o, env->GetMethodID(cls, "toString", "()Ljava/lang/String;")));
    // This has to be EXPECT: gtest's ASSERT macros leave with a bare return and so compile only in
    // functions that return void.
    EXPECT_FALSE(env->ExceptionCheck());
    // The references made here are released at once, because this runs inside loops such as the
    // one over an enum's constants. The object passed in stays with the caller.
    env->DeleteLocalRef(cls);
    std::string out = Utf8(env, s);
    env->DeleteLocalRef(s);
    return out;
}

// An enumeration table against its Java class: value v is the v-th constant, named as the native
// value, and comes back as v; past the table there is no constant.
inline void ExpectEnumTableMatchesItsClass(JNIEnv *env, const TesmoJniEnumTable &table)
{
    // FindClass wants the path without the wrapping of a signature, so the leading L and the
    // closing semicolon are cut off. For "Lcom/a/B;", 9 characters long, the copy starts at index
    // 1 and takes 9 - 2 = 7 characters: "com/a/B". A table whose signature lacks that wrapping
    // would lose real characters.
    const std::string path(table.signature + 1, strlen(table.signature) - 2);
    jclass cls = env->FindClass(path.c_str());
    // A fatal check, as the calls below need the class. The ASSERT macros return from this
    // function only, so a caller that must stop as well has to wrap the call in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_NE(cls, nullptr) << path;
    // The class that the table hands out must be the one its signature names. References are
    // compared with IsSameObject, since two references to one class can have different values.
    EXPECT_TRUE(env->IsSameObject(cls, table.javaClass())) << path;
    // The enum's static values() returns an array of the enum, so its signature is "()[" followed
    // by the table's: "()[Lcom/a/B;" in the example above. The temporary string lives until the
    // end of the whole call, which keeps the c_str() pointer valid for the lookup.
    auto values = static_cast<jobjectArray>(
        env->CallStaticObjectMethod(cls, env->GetStaticMethodID(cls, "values", ("()[" + std::string(table.signature)).c_str())));
    // Checked before the array is used: after an exception there is no array to measure.
    ASSERT_FALSE(env->ExceptionCheck());
    // Fatal on purpose. The loop runs to the table's count and reads the Java array at the same
    // indexes, so a shorter array would throw in the middle of it. A Java constant that the table
    // does not know is caught here too.
    ASSERT_EQ(static_cast<size_t>(env->GetArrayLength(values)), table.count) << path;
    for (size_t v = 0; v < table.count; ++v) {
        // values() lists the constants in the order of their declaration, so index v is the
        // constant with ordinal v. Swapping two constants in Java alone would therefore show up as
        // a wrong name in the next check.
        jobject constant = env->GetObjectArrayElement(values, static_cast<jsize>(v));
        EXPECT_EQ(Text(env, constant), table.names[v]);
        // The way from Java to native: the constant has to give its own index. The next step
        // checks the opposite way, so a table that is wrong in one direction only is still
        // noticed.
        EXPECT_EQ(TesmoJniEnumChainFromJava(env, constant, table), static_cast<int>(v)) << table.names[v];
        // The result must be the very constant that values() listed, not merely one with an equal
        // name, as Java code compares enums by identity.
        jobject out = TesmoJniEnumToJava(env, table, static_cast<int>(v));
        EXPECT_TRUE(env->IsSameObject(out, constant)) << table.names[v];
        // Both references go in each round; otherwise a long enum would pile up two per constant
        // in the caller's local frame.
        TesmoJniDelete(env, out);
        TesmoJniDelete(env, constant);
    }
    // The first value past the end: with three constants the loop covers 0 to 2 and this asks for
    // 3. The answer has to be null rather than a read beyond the names.
    EXPECT_EQ(TesmoJniEnumToJava(env, table, static_cast<int>(table.count)), nullptr) << path;
    env->DeleteLocalRef(values);
    env->DeleteLocalRef(cls);
}

// Tells whether the calling thread is unknown to the VM. It has to be called on the very thread in
// question; the tests call it inside their native threads, before and after an event, to see that
// no attachment is left behind.
inline bool Detached(JavaVM *vm)
{
    void *env = nullptr;
    // GetEnv only asks and attaches nothing, so the check does not change what it measures. An
    // attached thread gives JNI_OK and thus false, and the environment it fills in is not used.
    return vm->GetEnv(&env, JNI_VERSION_1_6) == JNI_EDETACHED;
}

// The base fixture for tests in the VM. SetUp enters the VM with a frame for local references,
// does the one-time loading and registration, empties the recorded events and installs an
// application context; TearDown undoes the per-test part in reverse. A derived fixture calls SetUp
// first and goes on only if it had no fatal failure, and it calls TearDown last. The helpers use
// env_ and so belong to the test's own thread.
class TesmoJniJvm : public ::testing::Test {
protected:
    // The steps depend on each other: the environment comes first, then the loading that fills the
    // class cache, then the calls into Java classes that use both. A fatal failure ends SetUp
    // early; gtest then skips the test body but still runs TearDown.
    void SetUp() override
    {
        // Fills env_ for this thread and sets framed_ when a local reference frame was opened,
        // which TearDown then has to close.
        zeltest::EnterJvm(&env_, 256, &framed_);
        ASSERT_TRUE(framed_);
        // The VM pointer is kept beside env_ because it may be used from any thread, while env_
        // may not. Tests hand it to Detached on their native threads.
        ASSERT_EQ(JNI_GetCreatedJavaVMs(&vm_, 1, nullptr), JNI_OK);
        // SetUp is a member of a class in a header, hence inline, so this flag is one for the
        // whole program and not one per test file. The first test of whichever fixture runs first
        // does the work below, and later ones skip it.
        static bool loaded = false;
        if (!loaded) {
            // The library's own Android-facing modules find the application's classes through
            // the main thread's loader.
            zeltest::BecomeMainThread(env_);
            // With the library linked statically, the VM does not load it and so does not call
            // this by itself. It must come before the registrations below, whose class getters
            // depend on the classes loaded here, and after the main thread's loader is in place.
            // The result is kept for tests to look at.
            gLoadResult = JNI_OnLoad(vm_, reinterpret_cast<void *>(0x5a5a));
            // One initialisation held for the program: connectors come and go without taking
            // down the modules that other suites of this program initialise themselves.
            ASSERT_TRUE(TesmoEndpointInitialize());
            // Loading and initialising must leave no exception behind, because most JNI calls are
            // not allowed while one is pending and everything below is made of them.
            ASSERT_FALSE(env_->ExceptionCheck());
            // The class comes from the library's own getter, so the natives are bound to the same
            // class that its code uses. The tables that share a class add to one another, and
            // their order is free, but all have to follow JNI_OnLoad. std::size takes the count
            // from the array itself, so it cannot drift when an entry is added.
            Register(TesmoJniGetClassTesmoConnector(), kConnectorNatives, std::size(kConnectorNatives));
            Register(TesmoJniGetClassTesmoConnector(), kConnectorOperationNatives, std::size(kConnectorOperationNatives));
            Register(TesmoJniGetClassTesmoGateway(), kGatewayNatives, std::size(kGatewayNatives));
            Register(TesmoJniGetClassTesmoNetworkInterface(), kInterfaceNatives, std::size(kInterfaceNatives));
            // This class is looked up by path instead of through a getter. FindClass gives null
            // when the class is not on the class path, and that is checked before anything is
            // registered on it.
            jclass application = env_->FindClass("com/tesmo/TesmoClient/Connector/Connector");
            ASSERT_NE(application, nullptr);
            Register(application, kApplicationNatives, std::size(kApplicationNatives));
            // Endpoint.Endpoint, with the calls that need no handle, is a different class from
            // Endpoint.TesmoEndpoint, which is served from the next line on.
            jclass endpointClass = env_->FindClass("com/tesmo/TesmoClient/Endpoint/Endpoint");
            ASSERT_NE(endpointClass, nullptr);
            Register(endpointClass, kEndpointClassNatives, std::size(kEndpointClassNatives));
            Register(TesmoJniGetClassTesmoEndpoint(), kEndpointNatives, std::size(kEndpointNatives));
            Register(TesmoJniGetClassTesmoUser(), kUserNatives, std::size(kUserNatives));
            Register(TesmoJniGetClassTesmoRoom(), kRoomNatives, std::size(kRoomNatives));
            Register(TesmoJniGetClassTesmoRoom(), kRoomRequestNatives, std::size(kRoomRequestNatives));
            Register(TesmoJniGetClassTesmoCall(), kCallNatives, std::size(kCallNatives));
            Register(TesmoJniGetClassTesmoParticipant(), kParticipantNatives, std::size(kParticipantNatives));
            Register(TesmoJniGetClassTesmoEndpoint(), kEndpointStatsNatives, std::size(kEndpointStatsNatives));
            Register(TesmoJniGetClassTesmoUser(), kUserRosterNatives, std::size(kUserRosterNatives));
            Register(TesmoJniGetClassTesmoRoom(), kRoomStatsNatives, std::size(kRoomStatsNatives));
            Register(TesmoJniGetClassTesmoParticipant(), kParticipantContactNatives, std::size(kParticipantContactNatives));
            Register(TesmoJniGetClassTesmoEndpoint(), kEndpointSettingsNatives, std::size(kEndpointSettingsNatives));
            Register(TesmoJniGetClassTesmoEndpoint(), kEndpointRemoteDeviceNatives, std::size(kEndpointRemoteDeviceNatives));
            Register(TesmoJniGetClassTesmoRoom(), kRoomPropertiesNatives, std::size(kRoomPropertiesNatives));
            // From here on each device class gets its own table. A table handed to the wrong class
            // is refused by the VM as soon as one of its methods is not found there.
            Register(TesmoJniGetClassTesmoDevice(), kDeviceNatives, std::size(kDeviceNatives));
            Register(TesmoJniGetClassTesmoLocalCamera(), kLocalCameraNatives, std::size(kLocalCameraNatives));
            Register(TesmoJniGetClassTesmoLocalMicrophone(), kLocalMicrophoneNatives, std::size(kLocalMicrophoneNatives));
            Register(TesmoJniGetClassTesmoLocalMonitor(), kLocalMonitorNatives, std::size(kLocalMonitorNatives));
            Register(TesmoJniGetClassTesmoLocalRenderer(), kLocalRendererNatives, std::size(kLocalRendererNatives));
            Register(TesmoJniGetClassTesmoLocalSpeaker(), kLocalSpeakerNatives, std::size(kLocalSpeakerNatives));
            Register(TesmoJniGetClassTesmoLocalWindowShare(), kLocalWindowShareNatives, std::size(kLocalWindowShareNatives));
            Register(TesmoJniGetClassTesmoRemoteCamera(), kRemoteCameraNatives, std::size(kRemoteCameraNatives));
            Register(TesmoJniGetClassTesmoRemoteMicrophone(), kRemoteMicrophoneNatives, std::size(kRemoteMicrophoneNatives));
            Register(TesmoJniGetClassTesmoRemoteRenderer(), kRemoteRendererNatives, std::size(kRemoteRendererNatives));
            Register(TesmoJniGetClassTesmoRemoteSpeaker(), kRemoteSpeakerNatives, std::size(kRemoteSpeakerNatives));
            Register(TesmoJniGetClassTesmoRemoteWindowShare(), kRemoteWindowShareNatives, std::size(kRemoteWindowShareNatives));
            Register(TesmoJniGetClassTesmoVirtualDeviceManager(), kVirtualDeviceManagerNatives, std::size(kVirtualDeviceManagerNatives));
            Register(TesmoJniGetClassTesmoVirtualShareManager(), kVirtualShareManagerNatives, std::size(kVirtualShareManagerNatives));
            Register(TesmoJniGetClassTesmoMeeting(), kMeetingNatives, std::size(kMeetingNatives));
            Register(TesmoJniGetClassTesmoMeetingFeedback(), kMeetingFeedbackNatives, std::size(kMeetingFeedbackNatives));
            Register(TesmoJniGetClassTesmoCalendar(), kCalendarNatives, std::size(kCalendarNatives));
            Register(TesmoJniGetClassTesmoCalendarFeedback(), kCalendarFeedbackNatives, std::size(kCalendarFeedbackNatives));
            Register(TesmoJniGetClassTesmoCalendarManager(), kCalendarManagerNatives, std::size(kCalendarManagerNatives));
            Register(TesmoJniGetClassTesmoCalendarManagerFeedback(), kCalendarManagerFeedbackNatives, std::size(kCalendarManagerFeedbackNatives));
            // TesmoEndpoint, TesmoRoom and TesmoConnector come up again with further tables. A new
            // table needs its own line in this block: a native left out is only noticed when Java
            // calls it, as an UnsatisfiedLinkError.
            Register(TesmoJniGetClassTesmoEndpoint(), kEndpointViewNatives, std::size(kEndpointViewNatives));
            Register(TesmoJniGetClassTesmoEndpoint(), kEndpointDeviceListenerNatives, std::size(kEndpointDeviceListenerNatives));
            Register(TesmoJniGetClassTesmoRoom(), kRoomEventNatives, std::size(kRoomEventNatives));
            Register(TesmoJniGetClassTesmoConnector(), kConnectorEndpointGroupNatives, std::size(kConnectorEndpointGroupNatives));
            Register(TesmoJniGetClassTesmoEndpoint(), kEndpointNetworkListenerNatives, std::size(kEndpointNetworkListenerNatives));
            // Set at the very end, so that an assertion which leaves SetUp earlier does not mark
            // the work as done, and the next test goes through it again.
            loaded = true;
        }
        // The recorded events are held in static state of the Java class and outlive a test, so
        // each test starts by emptying them. This stands outside the one-time part for that
        // reason.
        env_->CallStaticVoidMethod(Recording(), env_->GetStaticMethodID(Recording(), "Clear", "()V"));
        ASSERT_FALSE(env_->ExceptionCheck());
        // The library's endpoints look the device's networks up through the application's
        // context: a working one, so that no lookup fails (a failed one is not repeated).
        ASSERT_NE(ZelAndroidSetApplicationContext(env_, TestContext()), nullptr);
    }
    // Runs after a failed SetUp too, which is why the frame is popped only if it was opened.
    void TearDown() override
    {
        // Comes first: it reports an exception that the test left pending, and the calls after it
        // should not be made with one.
        EXPECT_FALSE(env_->ExceptionCheck());
        // The counterpart of the context set at the end of SetUp. It goes before the frame is
        // popped, while the test's local references are still valid.
        ZelAndroidReleaseApplicationContext(env_);
        // Releases at once every local reference made since SetUp entered the VM, which is why
        // helpers such as Events and TestContext need not delete theirs. The null argument means
        // that no reference is carried out of the frame, so none may be kept for the next test.
        if (framed_) env_->PopLocalFrame(nullptr);
    }
    // Binds one table to a class. The assertion inside leaves only this function, so SetUp itself
    // goes on after a refused table, and the test is marked as failed.
    void Register(jclass cls, JNINativeMethod *natives, size_t count)
    {
        // The count goes to JNI as a jint: for kGatewayNatives it is 5. A single entry whose name
        // or signature does not match makes the whole call fail, with a NoSuchMethodError pending.
        ASSERT_EQ(env_->RegisterNatives(cls, natives, static_cast<jint>(count)), JNI_OK);
    }
    // Looks the class up anew on each call and returns a fresh local reference, left to the test's
    // frame unless the caller deletes it. No class reference is cached across tests, as a local
    // one would be invalid after TearDown.
    jclass Recording() { return env_->FindClass("tesmo/jvmtest/RecordingConnector"); }
    // A context whose connectivity manager knows no network.
    jobject TestContext()
    {
        // The manager is made first because the context receives it in its constructor. Its
        // parameter there is declared as a plain Object, so the signature has to say Object and
        // not the manager's class.
        jclass managerClass = env_->FindClass("tesmo/jvmtest/TestConnectivityManager");
        jobject manager = env_->NewObject(managerClass, env_->GetMethodID(managerClass, "<init>", "()V"));
        EXPECT_FALSE(env_->ExceptionCheck());
        jclass contextClass = env_->FindClass("tesmo/jvmtest/TestContext");
        jobject context = env_->NewObject(contextClass, env_->GetMethodID(contextClass, "<init>", "(Ljava/lang/Object;)V"), manager);
        EXPECT_FALSE(env_->ExceptionCheck());
        // A local reference that lasts until TearDown pops the frame. SetUp uses it right away, in
        // the same frame.
        return context;
    }
    // The events recorded since the last Clear, joined with '|', as in "OnLocalMonitorAdded
    // device|OnLocalMonitorSelected device". Reading does not empty the record, so a second call
    // shows the earlier events again and a test compares the whole history or calls Clear in
    // between. Events can arrive from other threads, so a test that waits for one has to ask
    // repeatedly.
    std::string Events()
    {
        jclass cls = Recording();
        auto s = static_cast<jstring>(env_->CallStaticObjectMethod(cls, env_->GetStaticMethodID(cls, "Events", "()Ljava/lang/String;")));
        EXPECT_FALSE(env_->ExceptionCheck());
        return Utf8(env_, s);
    }
    // Reads a static field of an object type; a primitive field needs another JNI call. The
    // signature is the field's declared type, such as "Ljava/lang/Object;", and not that of the
    // value in it. The result is a new local reference, or null if the field holds null.
    jobject StaticField(jclass cls, const char *name, const char *signature)
    {
        return env_->GetStaticObjectField(cls, env_->GetStaticFieldID(cls, name, signature));
    }
    // A Java object's long-returning method, as GetObjectPtr.
    jlong Pointer(jobject o)
    {
        jclass cls = env_->GetObjectClass(o);
        // The long is the native handle that the Java object wraps, of the kind the natives take
        // as their leading J. A test turns it into the native object with TesmoJniHandle to act on
        // both sides of one object.
        const jlong pointer = env_->CallLongMethod(o, env_->GetMethodID(cls, "GetObjectPtr", "()J"));
        EXPECT_FALSE(env_->ExceptionCheck());
        env_->DeleteLocalRef(cls);
        return pointer;
    }
    // Calls the object's Java close() and leaves the caller's reference alone: it still has to be
    // deleted or left to the frame. ConnectorPeer::Close differs in that it drops its reference as
    // well.
    void Close(jobject o)
    {
        jclass cls = env_->GetObjectClass(o);
        env_->CallVoidMethod(o, env_->GetMethodID(cls, "close", "()V"));
        EXPECT_FALSE(env_->ExceptionCheck());
        env_->DeleteLocalRef(cls);
    }
    // Only for methods without parameters, as no arguments are passed on: the signature has to
    // begin with "()". The method is looked up on the object's own class, and the caller owns the
    // returned local reference, which may be null.
    jobject CallObject(jobject o, const char *method, const char *signature)
    {
        jclass cls = env_->GetObjectClass(o);
        jobject result = env_->CallObjectMethod(o, env_->GetMethodID(cls, method, signature));
        EXPECT_FALSE(env_->ExceptionCheck());
        env_->DeleteLocalRef(cls);
        return result;
    }

    // Valid on any thread, unlike env_.
    JavaVM *vm_ = nullptr;
    // Belongs to the thread that ran SetUp. Code that a test runs in a std::thread must not use it
    // and has to get its environment through vm_.
    JNIEnv *env_ = nullptr;
    // Whether a local frame was opened and is still to be popped. It starts as false, so a SetUp
    // that stops before the frame leaves TearDown nothing to pop.
    bool framed_ = false;
};

// A connector of the library whose Java peer is a RecordingConnector.
class ConnectorPeer {
public:
    // The native connector is made first, since the Java object is built from its address. That
    // address is inside this object, so a ConnectorPeer has to stay where it was created and must
    // not be copied or moved. Failures are reported with EXPECT, because gtest's ASSERT macros
    // cannot be used in a constructor.
    explicit ConnectorPeer(JNIEnv *env) : env_(env)
    {
        EXPECT_NE(TesmoConnectorConstruct(&connector_, nullptr, TESMO_CONNECTORVIEWSTYLE_Default, 0, nullptr, nullptr, nullptr), nullptr);
        jclass cls = env->FindClass("tesmo/jvmtest/RecordingConnector");
        // The (J)V constructor takes a Java long. The argument passes through C varargs, which
        // convert nothing to fit the signature, so it has to be 64 bits wide already.
        peer_ = env->NewObject(cls, env->GetMethodID(cls, "<init>", "(J)V"), TesmoJniPointer(&connector_));
        EXPECT_FALSE(env->ExceptionCheck());
        env->DeleteLocalRef(cls);
    }
    // Goes from the outside in: first the Java object is closed, then the connector is disabled,
    // then its share is given up. The other way round, Java would still hold an object for a
    // connector that is already gone.
    ~ConnectorPeer()
    {
        // A test may have closed the peer itself to check what follows; peer_ is null then and
        // must not be closed twice.
        if (peer_ != nullptr) Close();
        TesmoConnectorDisable(&connector_);
        ZelSharedPtrDestruct(&connector_);
    }
    // Closes the Java object and forgets it, while the native connector stays usable until the
    // destructor. It may be called once: peer_ must not be null, which the destructor checks but
    // this method does not.
    void Close()
    {
        jclass cls = env_->GetObjectClass(peer_);
        env_->CallVoidMethod(peer_, env_->GetMethodID(cls, "close", "()V"));
        EXPECT_FALSE(env_->ExceptionCheck());
        env_->DeleteLocalRef(cls);
        // Only the local reference is dropped; the Java object itself lives as long as something
        // else refers to it. Setting peer_ to null afterwards is what keeps the destructor from
        // closing it again.
        env_->DeleteLocalRef(peer_);
        peer_ = nullptr;
    }
    // Points into this object, so it is valid only as long as the ConnectorPeer is, also for
    // threads that a test starts with it.
    TesmoConnector *connector() { return &connector_; }
    // A borrowed reference that the caller must not delete. It is null after Close, so calls on
    // the Java object have to come before that.
    jobject peer() const { return peer_; }

private:
    // The environment of the creating thread. The destructor uses it too, so the object has to be
    // destroyed on the same thread.
    JNIEnv *env_;
    // Held by value, so its lifetime is exactly that of the ConnectorPeer.
    TesmoConnector connector_;
    // A local reference, good only in the frame and on the thread where it was made. As a variable
    // in a test body the ConnectorPeer is destroyed before TearDown pops that frame; as a static
    // or a longer-lived member it would be left with an invalid reference.
    jobject peer_ = nullptr;
};

// Runs a JUnit class in this VM: the text of its failures ("[]" when none) and, in *run, how
// many of its tests ran.
inline std::string RunJUnit(JNIEnv *env, const char *className, jint *run)
{
    *run = 0;
    jclass core = env->FindClass("org/junit/runner/JUnitCore");
    jclass tested = env->FindClass(className);
    // The texts in angle brackets name the step that failed. They can never equal "[]", so a test
    // that expects "[]" fails with the reason in its message, and *run is still 0 from the start
    // of the function.
    if (core == nullptr || tested == nullptr) return "<no class>";
    // runClasses takes a variable number of classes, which is an ordinary array at the JNI level.
    // The array has one element, and the last argument sets that element to the tested class
    // straight away.
    jobjectArray classes = env->NewObjectArray(1, env->FindClass("java/lang/Class"), tested);
    // The tests run inside this call, on the calling thread. JUnit catches what a test throws and
    // stores it in the Result, so an exception that does get out comes from the runner and not
    // from a failed test.
    jobject result = env->CallStaticObjectMethod(core, env->GetStaticMethodID(core, "runClasses", "([Ljava/lang/Class;)Lorg/junit/runner/Result;"),
                                                 classes);
    if (env->ExceptionCheck() || result == nullptr) return "<no result>";
    jclass resultClass = env->GetObjectClass(result);
    *run = env->CallIntMethod(result, env->GetMethodID(resultClass, "getRunCount", "()I"));
    // Checked before the next call into Java, as none may be made while an exception is pending.
    if (env->ExceptionCheck()) return "<no count>";
    // The failures come as a java.util.List, one element per failure, so the text of the list
    // covers all of them.
    jobject failures = env->CallObjectMethod(result, env->GetMethodID(resultClass, "getFailures", "()Ljava/util/List;"));
    if (env->ExceptionCheck()) return "<no failures>";
    // The list's toString gives "[]" when it is empty and otherwise the failures between brackets.
    // That alone does not prove that any test ran, as ignored ones are not counted as run, so a
    // caller should compare *run as well.
    return Text(env, failures);
}

} // namespace zeltest

#endif
