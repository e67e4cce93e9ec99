/*
 * Converts enum values between native integers and Java constants, with one table per enum for its
 * value names, Java signature, count and default. On the way in, a constant's toString text is
 * looked up in the table, ignoring case, and the index of the match is the native value. A chain
 * conversion turns a null or unknown constant into the table's default, while a field conversion
 * reports failure and leaves the caller's variable alone. On the way out, the value goes to
 * TesmoJniEnumOut with its table's class, signature and names. The wrappers near the end each bind
 * one table to one of these paths.
 */
#include "TesmoClient/Jni/Endpoint/TesmoJniEndpointEnums.h"

#include <strings.h>

#include <iterator>

#include "TesmoClient/Jni/TesmoJni.h"

namespace {

// Value names by native value; the names of values this library leaves unnamed (the default of
// a chain) are ours.
constexpr const char *kCallEndReasonNames[] = {"TESMO_CALLENDREASON_Ended", "TESMO_CALLENDREASON_ConnectionFailed", "TESMO_CALLENDREASON_ConnectionLost", "TESMO_CALLENDREASON_ParticipantBusy", "TESMO_CALLENDREASON_ParticipantRejected", "TESMO_CALLENDREASON_ParticipantEnded", "TESMO_CALLENDREASON_MiscError"};
// The position is the value in every names array here, so inserting or reordering an entry
// silently renumbers all that follow. OK stands first wherever a table has it, which keeps it at
// 0.
constexpr const char *kCallInitiatedResultNames[] = {"TESMO_CALLINITIATEDRESULT_OK", "TESMO_CALLINITIATEDRESULT_Cancelled", "TESMO_CALLINITIATEDRESULT_NoResponse", "TESMO_CALLINITIATEDRESULT_UnknownParticipant", "TESMO_CALLINITIATEDRESULT_MiscLocalError", "TESMO_CALLINITIATEDRESULT_MiscRemoteError"};
// None is a real value, 3, and is not what a missing sender type turns into.
constexpr const char *kChatMessageSenderTypeNames[] = {"TESMO_CHATMESSAGESENDERTYPE_User", "TESMO_CHATMESSAGESENDERTYPE_Room", "TESMO_CHATMESSAGESENDERTYPE_System", "TESMO_CHATMESSAGESENDERTYPE_None"};
constexpr const char *kChatMessageTypeNames[] = {"TESMO_CHATMESSAGETYPE_Chat", "TESMO_CHATMESSAGETYPE_MediaStart", "TESMO_CHATMESSAGETYPE_MediaStop"};
// Active is 0 and None is 5. As the table's chain default is 0, a null or unknown constant is read
// as Active, not as None.
constexpr const char *kChatMessageTypingIndicationNames[] = {"TESMO_CHATMESSAGETYPINGINDICATION_Active", "TESMO_CHATMESSAGETYPINGINDICATION_Composing", "TESMO_CHATMESSAGETYPINGINDICATION_Gone", "TESMO_CHATMESSAGETYPINGINDICATION_Inactive", "TESMO_CHATMESSAGETYPINGINDICATION_Paused", "TESMO_CHATMESSAGETYPINGINDICATION_None"};
// The values run from Unavailable at 0 to InterestedInChat at 5, with Available at 4, so Available
// is not the highest.
constexpr const char *kContactPresenceStateNames[] = {"TESMO_CONTACTPRESENCESTATE_Unavailable", "TESMO_CONTACTPRESENCESTATE_DoNotDisturb", "TESMO_CONTACTPRESENCESTATE_ExtendedAway", "TESMO_CONTACTPRESENCESTATE_Away", "TESMO_CONTACTPRESENCESTATE_Available", "TESMO_CONTACTPRESENCESTATE_InterestedInChat"};
constexpr const char *kContactSubscriptionStateNames[] = {"TESMO_CONTACTSUBSCRIPTIONSTATE_Unavailable", "TESMO_CONTACTSUBSCRIPTIONSTATE_NotSubscribed", "TESMO_CONTACTSUBSCRIPTIONSTATE_Preapproved", "TESMO_CONTACTSUBSCRIPTIONSTATE_AwaitingApproval", "TESMO_CONTACTSUBSCRIPTIONSTATE_Subscribed"};
// Sixteen states, 0 to 15. Available (7) is the counterpart of InUse (6), and is separate from
// Added (0).
constexpr const char *kDeviceStateNames[] = {"TESMO_DEVICESTATE_Added", "TESMO_DEVICESTATE_Removed", "TESMO_DEVICESTATE_Started", "TESMO_DEVICESTATE_Stopped", "TESMO_DEVICESTATE_Suspended", "TESMO_DEVICESTATE_Unsuspended", "TESMO_DEVICESTATE_InUse", "TESMO_DEVICESTATE_Available", "TESMO_DEVICESTATE_Paused", "TESMO_DEVICESTATE_Resumed", "TESMO_DEVICESTATE_Controllable", "TESMO_DEVICESTATE_NotControllable", "TESMO_DEVICESTATE_DefaultChanged", "TESMO_DEVICESTATE_ConfigureSuccess", "TESMO_DEVICESTATE_ConfigureError", "TESMO_DEVICESTATE_Error"};
constexpr const char *kEndpointLogCompressionResultNames[] = {"TESMO_ENDPOINTLOGCOMPRESSIONRESULT_Success", "TESMO_ENDPOINTLOGCOMPRESSIONRESULT_MiscError"};
// Default is an entry of its own at 0, so a missing mode and an explicit Default give the same
// number.
constexpr const char *kEndpointModeNames[] = {"TESMO_ENDPOINTMODE_Default", "TESMO_ENDPOINTMODE_Foreground", "TESMO_ENDPOINTMODE_Background"};
constexpr const char *kLocalRendererViewStyleNames[] = {"TESMO_LOCALRENDERERVIEWSTYLE_Default", "TESMO_LOCALRENDERERVIEWSTYLE_Tiles"};
// A larger number does not simply mean more detail: after DEBUG at 4 come SENT, RECEIVED, ENTER
// and LEAVE, and INVALID closes the list at 9.
constexpr const char *kLogLevelNames[] = {"TESMO_LOGLEVEL_FATAL", "TESMO_LOGLEVEL_ERROR", "TESMO_LOGLEVEL_WARNING", "TESMO_LOGLEVEL_INFO", "TESMO_LOGLEVEL_DEBUG", "TESMO_LOGLEVEL_SENT", "TESMO_LOGLEVEL_RECEIVED", "TESMO_LOGLEVEL_ENTER", "TESMO_LOGLEVEL_LEAVE", "TESMO_LOGLEVEL_INVALID"};
// The spelling follows the Java constants, mixed case included, but the lookup ignores case. A new
// name must therefore differ from the others by more than case, or the earlier entry would win.
// YUY2 (7) and yuv2 (12) look alike but differ in their third letter, so both can be found.
constexpr const char *kMediaFormatNames[] = {"TESMO_MEDIAFORMAT_IN16", "TESMO_MEDIAFORMAT_FL32", "TESMO_MEDIAFORMAT_NULL", "TESMO_MEDIAFORMAT_WPCM", "TESMO_MEDIAFORMAT_I420", "TESMO_MEDIAFORMAT_YU12", "TESMO_MEDIAFORMAT_YUYV", "TESMO_MEDIAFORMAT_YUY2", "TESMO_MEDIAFORMAT_yuvs", "TESMO_MEDIAFORMAT_2vuy", "TESMO_MEDIAFORMAT_UYVY", "TESMO_MEDIAFORMAT_HDYC", "TESMO_MEDIAFORMAT_yuv2", "TESMO_MEDIAFORMAT_yuvu", "TESMO_MEDIAFORMAT_NV12", "TESMO_MEDIAFORMAT_NV21", "TESMO_MEDIAFORMAT_24BG", "TESMO_MEDIAFORMAT_raw", "TESMO_MEDIAFORMAT_BGRA", "TESMO_MEDIAFORMAT_RGBA", "TESMO_MEDIAFORMAT_ARGB", "TESMO_MEDIAFORMAT_BYR1", "TESMO_MEDIAFORMAT_BYR2", "TESMO_MEDIAFORMAT_JPEG", "TESMO_MEDIAFORMAT_MJPG", "TESMO_MEDIAFORMAT_dmb1", "TESMO_MEDIAFORMAT_dvsd", "TESMO_MEDIAFORMAT_dvhd", "TESMO_MEDIAFORMAT_dvsl", "TESMO_MEDIAFORMAT_dv25", "TESMO_MEDIAFORMAT_dv50", "TESMO_MEDIAFORMAT_dvh1", "TESMO_MEDIAFORMAT_dv", "TESMO_MEDIAFORMAT_M420", "TESMO_MEDIAFORMAT_420f", "TESMO_MEDIAFORMAT_420v", "TESMO_MEDIAFORMAT_Y8"};
// Down is 2 and Unknown is 0, so the value can't be tested as a plain up-or-down flag.
constexpr const char *kNetworkInterfaceStateNames[] = {"TESMO_NETWORKINTERFACESTATE_Unknown", "TESMO_NETWORKINTERFACESTATE_Up", "TESMO_NETWORKINTERFACESTATE_Down"};
constexpr const char *kNetworkInterfaceTransportTypeNames[] = {"TESMO_NETWORKINTERFACETRANSPORTTYPE_Signaling", "TESMO_NETWORKINTERFACETRANSPORTTYPE_Media", "TESMO_NETWORKINTERFACETRANSPORTTYPE_Data"};
constexpr const char *kRoomDeleteResultNames[] = {"TESMO_ROOMDELETERESULT_OK", "TESMO_ROOMDELETERESULT_NoResponse", "TESMO_ROOMDELETERESULT_Unauthorized", "TESMO_ROOMDELETERESULT_OutOfResources", "TESMO_ROOMDELETERESULT_MiscError"};
// Here Cancelled sits at 1 and pushes NoResponse to 2, while NoResponse is 1 in the room delete
// and properties tables. A number means something only together with its own table.
constexpr const char *kRoomEnterResultNames[] = {"TESMO_ROOMENTERRESULT_OK", "TESMO_ROOMENTERRESULT_Cancelled", "TESMO_ROOMENTERRESULT_NoResponse", "TESMO_ROOMENTERRESULT_InvalidPassword", "TESMO_ROOMENTERRESULT_UnknownRoom", "TESMO_ROOMENTERRESULT_RoomFull", "TESMO_ROOMENTERRESULT_NotMember", "TESMO_ROOMENTERRESULT_Banned", "TESMO_ROOMENTERRESULT_MiscLocalError", "TESMO_ROOMENTERRESULT_MiscRemoteError"};
// Booted is 6 here but 3 among the media disable reasons, so the two kinds of reason can't be
// exchanged as integers.
constexpr const char *kRoomExitReasonNames[] = {"TESMO_ROOMEXITREASON_Left", "TESMO_ROOMEXITREASON_ConnectionLost", "TESMO_ROOMEXITREASON_SessionConnectionLost", "TESMO_ROOMEXITREASON_MembershipConnectionLost", "TESMO_ROOMEXITREASON_NoResponse", "TESMO_ROOMEXITREASON_ProtocolViolation", "TESMO_ROOMEXITREASON_Booted", "TESMO_ROOMEXITREASON_ShuttingDown", "TESMO_ROOMEXITREASON_MiscLocalError", "TESMO_ROOMEXITREASON_MiscRemoteError"};
constexpr const char *kRoomGetPropertiesResultNames[] = {"TESMO_ROOMGETPROPERTIESRESULT_OK", "TESMO_ROOMGETPROPERTIESRESULT_NoResponse", "TESMO_ROOMGETPROPERTIESRESULT_Unauthorized", "TESMO_ROOMGETPROPERTIESRESULT_MiscLocalError", "TESMO_ROOMGETPROPERTIESRESULT_MiscRemoteError"};
constexpr const char *kRoomMediaDisableReasonNames[] = {"TESMO_ROOMMEDIADISABLEREASON_Disabled", "TESMO_ROOMMEDIADISABLEREASON_SignalingConnectionLost", "TESMO_ROOMMEDIADISABLEREASON_MediaConnectionLost", "TESMO_ROOMMEDIADISABLEREASON_Booted", "TESMO_ROOMMEDIADISABLEREASON_SessionTerminated", "TESMO_ROOMMEDIADISABLEREASON_ServerShuttingDown", "TESMO_ROOMMEDIADISABLEREASON_ConferenceDestroyed", "TESMO_ROOMMEDIADISABLEREASON_MiscLocalError", "TESMO_ROOMMEDIADISABLEREASON_MiscRemoteError"};
// Not a subset of the disable reasons by number: SignalingConnectionLost is 2 here and 1 there, as
// Cancelled and NoConference come first.
constexpr const char *kRoomMediaFailReasonNames[] = {"TESMO_ROOMMEDIAFAILREASON_Cancelled", "TESMO_ROOMMEDIAFAILREASON_NoConference", "TESMO_ROOMMEDIAFAILREASON_SignalingConnectionLost", "TESMO_ROOMMEDIAFAILREASON_MediaConnectionLost", "TESMO_ROOMMEDIAFAILREASON_MiscLocalError", "TESMO_ROOMMEDIAFAILREASON_MiscRemoteError"};
// Default is the last entry, 2, and AlwaysOn is 0. A zeroed variable therefore means AlwaysOn
// rather than Default.
constexpr const char *kRoomProfileControlModeNames[] = {"TESMO_ROOMPROFILECONTROLMODE_AlwaysOn", "TESMO_ROOMPROFILECONTROLMODE_AlwaysOff", "TESMO_ROOMPROFILECONTROLMODE_Default"};
constexpr const char *kRoomSearchFieldNames[] = {"TESMO_ROOMSEARCHFIELD_Default", "TESMO_ROOMSEARCHFIELD_Admin", "TESMO_ROOMSEARCHFIELD_Moderator", "TESMO_ROOMSEARCHFIELD_Member", "TESMO_ROOMSEARCHFIELD_User", "TESMO_ROOMSEARCHFIELD_Name", "TESMO_ROOMSEARCHFIELD_Subject", "TESMO_ROOMSEARCHFIELD_Type", "TESMO_ROOMSEARCHFIELD_Public", "TESMO_ROOMSEARCHFIELD_NonMembers"};
// OR is 0 and AND is 1; the table for these names is the one whose chain default is 1.
constexpr const char *kRoomSearchFieldRelationNames[] = {"TESMO_ROOMSEARCHFIELDRELATION_OR", "TESMO_ROOMSEARCHFIELDRELATION_AND"};
// NoRecords has its own value, 1, so a search that finds nothing is distinct from OK.
constexpr const char *kRoomSearchResultNames[] = {"TESMO_ROOMSEARCHRESULT_OK", "TESMO_ROOMSEARCHRESULT_NoRecords", "TESMO_ROOMSEARCHRESULT_NoResponse", "TESMO_ROOMSEARCHRESULT_Unauthorized", "TESMO_ROOMSEARCHRESULT_MiscLocalError", "TESMO_ROOMSEARCHRESULT_MiscRemoteError"};
constexpr const char *kRoomSetFavoriteResultNames[] = {"TESMO_ROOMSETFAVORITERESULT_OK", "TESMO_ROOMSETFAVORITERESULT_NoResponse", "TESMO_ROOMSETFAVORITERESULT_Conflict", "TESMO_ROOMSETFAVORITERESULT_Unauthorized", "TESMO_ROOMSETFAVORITERESULT_NotAcceptable", "TESMO_ROOMSETFAVORITERESULT_NotAllowed", "TESMO_ROOMSETFAVORITERESULT_MiscLocalError", "TESMO_ROOMSETFAVORITERESULT_MiscRemoteError"};
// Same order as the favourite results above, but the prefixes differ, so a constant of one enum
// never matches in the other's table.
constexpr const char *kRoomSetPropertiesResultNames[] = {"TESMO_ROOMSETPROPERTIESRESULT_OK", "TESMO_ROOMSETPROPERTIESRESULT_NoResponse", "TESMO_ROOMSETPROPERTIESRESULT_Conflict", "TESMO_ROOMSETPROPERTIESRESULT_Unauthorized", "TESMO_ROOMSETPROPERTIESRESULT_NotAcceptable", "TESMO_ROOMSETPROPERTIESRESULT_NotAllowed", "TESMO_ROOMSETPROPERTIESRESULT_MiscLocalError", "TESMO_ROOMSETPROPERTIESRESULT_MiscRemoteError"};
constexpr const char *kRoomTypeNames[] = {"TESMO_ROOMTYPE_Unknown", "TESMO_ROOMTYPE_Conversation", "TESMO_ROOMTYPE_Topic", "TESMO_ROOMTYPE_Scheduled"};
constexpr const char *kUserCallCreateResultNames[] = {"TESMO_USERCALLCREATERESULT_OK", "TESMO_USERCALLCREATERESULT_NoResponse", "TESMO_USERCALLCREATERESULT_NotAllowed", "TESMO_USERCALLCREATERESULT_MiscLocalError", "TESMO_USERCALLCREATERESULT_MiscRemoteError"};
// Despite the word Reason this list has an OK at 0; the remaining values, 1 to 6, name the
// troubles.
constexpr const char *kUserConnectionStatusChangedReasonNames[] = {"TESMO_USERCONNECTIONSTATUSCHANGEDREASON_OK", "TESMO_USERCONNECTIONSTATUSCHANGEDREASON_LostContactWithServer", "TESMO_USERCONNECTIONSTATUSCHANGEDREASON_NoCommunicationWithServer", "TESMO_USERCONNECTIONSTATUSCHANGEDREASON_NoValidNetworkInterfaces", "TESMO_USERCONNECTIONSTATUSCHANGEDREASON_NetworkInterfaceChanged", "TESMO_USERCONNECTIONSTATUSCHANGEDREASON_MiscNetworkError", "TESMO_USERCONNECTIONSTATUSCHANGEDREASON_ConnectionError"};
constexpr const char *kUserGetContactResultNames[] = {"TESMO_USERGETCONTACTRESULT_OK", "TESMO_USERGETCONTACTRESULT_NoResponse", "TESMO_USERGETCONTACTRESULT_Unauthorized", "TESMO_USERGETCONTACTRESULT_MiscLocalError", "TESMO_USERGETCONTACTRESULT_MiscRemoteError"};
// WebProxyAuthenticationRequired comes after MiscError, at 11, so MiscError (10) is not the end of
// the range.
constexpr const char *kUserLoginResultNames[] = {"TESMO_USERLOGINRESULT_OK", "TESMO_USERLOGINRESULT_ConnectionFailed", "TESMO_USERLOGINRESULT_ConnectionLost", "TESMO_USERLOGINRESULT_ConnectionTimeout", "TESMO_USERLOGINRESULT_NoResponse", "TESMO_USERLOGINRESULT_Terminated", "TESMO_USERLOGINRESULT_InvalidUser", "TESMO_USERLOGINRESULT_InvalidPassword", "TESMO_USERLOGINRESULT_MiscAuthError", "TESMO_USERLOGINRESULT_Cancelled", "TESMO_USERLOGINRESULT_MiscError", "TESMO_USERLOGINRESULT_WebProxyAuthenticationRequired"};
// The shared names are numbered differently from the login results: ConnectionLost is 1 here and 2
// there, MiscError 5 here and 10 there.
constexpr const char *kUserLogoutReasonNames[] = {"TESMO_USERLOGOUTREASON_LoggedOut", "TESMO_USERLOGOUTREASON_ConnectionLost", "TESMO_USERLOGOUTREASON_ConnectionTimeout", "TESMO_USERLOGOUTREASON_NoResponse", "TESMO_USERLOGOUTREASON_Terminated", "TESMO_USERLOGOUTREASON_MiscError"};
// DuplicateName follows the two Misc errors, at 6, so code must not take MiscRemoteError (5) for
// the last value.
constexpr const char *kUserRoomCreateResultNames[] = {"TESMO_USERROOMCREATERESULT_OK", "TESMO_USERROOMCREATERESULT_NoResponse", "TESMO_USERROOMCREATERESULT_NotFound", "TESMO_USERROOMCREATERESULT_Unauthorized", "TESMO_USERROOMCREATERESULT_MiscLocalError", "TESMO_USERROOMCREATERESULT_MiscRemoteError", "TESMO_USERROOMCREATERESULT_DuplicateName"};
constexpr const char *kUserSearchFieldNames[] = {"TESMO_USERSEARCHFIELD_Default", "TESMO_USERSEARCHFIELD_EMAIL", "TESMO_USERSEARCHFIELD_NAME", "TESMO_USERSEARCHFIELD_TELNO"};
// There is no Unauthorized here, unlike in the room search results, so MiscLocalError is 3 instead
// of 4.
constexpr const char *kUserSearchResultNames[] = {"TESMO_USERSEARCHRESULT_OK", "TESMO_USERSEARCHRESULT_NoRecords", "TESMO_USERSEARCHRESULT_NoResponse", "TESMO_USERSEARCHRESULT_MiscLocalError", "TESMO_USERSEARCHRESULT_MiscRemoteError"};
constexpr const char *kUserTokenTypeNames[] = {"TESMO_USERTOKENTYPE_RefreshToken", "TESMO_USERTOKENTYPE_AccessToken"};

// The constant's toString text, for the span of a conversion.
class ConstantName {
public:
    // Members are initialised in the order they are declared, not in the order of this list. name_
    // must stay declared before text_, because text_ is built from it.
    ConstantName(JNIEnv *env, jobject constant) : env_(env), name_(NameOf(env, constant)), text_(env, name_) {}
    ~ConstantName() { TesmoJniDelete(env_, name_); }
    // Null covers each way of having no text: a null constant, a failed toString, a toString that
    // returned null, or characters that could not be obtained. Callers thus need one test. The
    // pointer belongs to text_, so it must not be kept beyond this object.
    const char *get() const { return name_ != nullptr && text_.ok() ? text_.c_str() : nullptr; }

private:
    // Returns a local reference that the destructor gives back, or null with no exception left
    // pending from toString. It is static because it runs while the object is still being
    // constructed.
    static jstring NameOf(JNIEnv *env, jobject constant)
    {
        // GetObjectClass must not be given null, so a null constant stops here and later counts as
        // having no name.
        if (constant == nullptr) return nullptr;
        jclass cls = env->GetObjectClass(constant);
        jmethodID toString = env->GetMethodID(cls, "toString", "()Ljava/lang/String;");
        // The method ID does not depend on this local reference: it stays valid while the class is
        // loaded, and the constant keeps its class loaded. DeleteLocalRef is also one of the calls
        // JNI permits with an exception pending, so it can precede the check.
        env->DeleteLocalRef(cls);
        if (toString == nullptr) {
            // A failed GetMethodID leaves a Java exception pending, and most JNI calls are not
            // permitted until it is cleared.
            TesmoJniClearException(env, "toString");
            return nullptr;
        }
        // The call is virtual, so a constant that overrides toString is matched by the overriding
        // text. Neither the ordinal nor the declaration order on the Java side plays a part in the
        // lookup.
        auto name = static_cast<jstring>(env->CallObjectMethod(constant, toString));
        // An exception thrown by toString ends here instead of reaching the Java caller; the
        // conversion then goes on as if the constant had no name.
        if (TesmoJniClearException(env, "toString")) {
            TesmoJniDelete(env, name);
            return nullptr;
        }
        return name;
    }

    // Kept for the destructor, which needs it to delete name_. A JNIEnv belongs to one thread, so
    // an object of this class must be used and destroyed on the thread that made it.
    JNIEnv *env_;
    jstring name_;
    TesmoJniText text_;
};

} // namespace

// The class getter is stored as a function and called when a value goes out, so building the table
// asks for no class. The count comes from the names array through std::size and follows it when a
// name is added: seven names here, values 0 to 6. The last number is the default that
// TesmoJniEnumChainValue returns.
const TesmoJniEnumTable kTesmoJniCallEndReasonTable = {"TesmoCallEndReason", "Lcom/tesmo/TesmoClient/Endpoint/TesmoCall$TesmoCallEndReason;", TesmoJniGetClassTesmoCallEndReason, kCallEndReasonNames, std::size(kCallEndReasonNames), 0};
const TesmoJniEnumTable kTesmoJniCallInitiatedResultTable = {"TesmoCallInitiatedResult", "Lcom/tesmo/TesmoClient/Endpoint/TesmoCall$TesmoCallInitiatedResult;", TesmoJniGetClassTesmoCallInitiatedResult, kCallInitiatedResultNames, std::size(kCallInitiatedResultNames), 0};
const TesmoJniEnumTable kTesmoJniChatMessageSenderTypeTable = {"TesmoChatMessageSenderType", "Lcom/tesmo/TesmoClient/Endpoint/TesmoChatMessage$TesmoChatMessageSenderType;", TesmoJniGetClassTesmoChatMessageSenderType, kChatMessageSenderTypeNames, std::size(kChatMessageSenderTypeNames), 0};
const TesmoJniEnumTable kTesmoJniChatMessageTypeTable = {"TesmoChatMessageType", "Lcom/tesmo/TesmoClient/Endpoint/TesmoChatMessage$TesmoChatMessageType;", TesmoJniGetClassTesmoChatMessageType, kChatMessageTypeNames, std::size(kChatMessageTypeNames), 0};
const TesmoJniEnumTable kTesmoJniChatMessageTypingIndicationTable = {"TesmoChatMessageTypingIndication", "Lcom/tesmo/TesmoClient/Endpoint/TesmoChatMessage$TesmoChatMessageTypingIndication;", TesmoJniGetClassTesmoChatMessageTypingIndication, kChatMessageTypingIndicationNames, std::size(kChatMessageTypingIndicationNames), 0};
const TesmoJniEnumTable kTesmoJniContactPresenceStateTable = {"TesmoContactPresenceState", "Lcom/tesmo/TesmoClient/Endpoint/TesmoContact$TesmoContactPresenceState;", TesmoJniGetClassTesmoContactPresenceState, kContactPresenceStateNames, std::size(kContactPresenceStateNames), 0};
const TesmoJniEnumTable kTesmoJniContactSubscriptionStateTable = {"TesmoContactSubscriptionState", "Lcom/tesmo/TesmoClient/Endpoint/TesmoContact$TesmoContactSubscriptionState;", TesmoJniGetClassTesmoContactSubscriptionState, kContactSubscriptionStateNames, std::size(kContactSubscriptionStateNames), 0};
// The enum is nested in a class of the Device package, unlike most of its neighbours. The
// signature has to spell the real package and use $ before a nested class.
const TesmoJniEnumTable kTesmoJniDeviceStateTable = {"TesmoDeviceState", "Lcom/tesmo/TesmoClient/Device/TesmoDevice$TesmoDeviceState;", TesmoJniGetClassTesmoDeviceState, kDeviceStateNames, std::size(kDeviceStateNames), 0};
const TesmoJniEnumTable kTesmoJniEndpointLogCompressionResultTable = {"TesmoEndpointLogCompressionResult", "Lcom/tesmo/TesmoClient/Endpoint/TesmoEndpoint$TesmoEndpointLogCompressionResult;", TesmoJniGetClassTesmoEndpointLogCompressionResult, kEndpointLogCompressionResultNames, std::size(kEndpointLogCompressionResultNames), 0};
// No class getter: this enum is only read from Java here, and TesmoJniEnumToJava answers null for
// such a table.
const TesmoJniEnumTable kTesmoJniEndpointModeTable = {"TesmoEndpointMode", "Lcom/tesmo/TesmoClient/Endpoint/TesmoEndpoint$TesmoEndpointMode;", nullptr, kEndpointModeNames, std::size(kEndpointModeNames), 0};
const TesmoJniEnumTable kTesmoJniLocalRendererViewStyleTable = {"TesmoLocalRendererViewStyle", "Lcom/tesmo/TesmoClient/Device/TesmoLocalRenderer$TesmoLocalRendererViewStyle;", nullptr, kLocalRendererViewStyleNames, std::size(kLocalRendererViewStyleNames), 0};
const TesmoJniEnumTable kTesmoJniLogLevelTable = {"TesmoLogLevel", "Lcom/tesmo/TesmoClient/Endpoint/TesmoLogRecord$TesmoLogLevel;", TesmoJniGetClassTesmoLogLevel, kLogLevelNames, std::size(kLogLevelNames), 0};
// A top-level enum, hence no $ in the signature.
const TesmoJniEnumTable kTesmoJniMediaFormatTable = {"TesmoMediaFormat", "Lcom/tesmo/TesmoClient/Endpoint/TesmoMediaFormat;", TesmoJniGetClassTesmoMediaFormat, kMediaFormatNames, std::size(kMediaFormatNames), 0};
// The network interface enums live directly in the TesmoClient package, in neither Endpoint nor
// Device.
const TesmoJniEnumTable kTesmoJniNetworkInterfaceStateTable = {"TesmoNetworkInterfaceState", "Lcom/tesmo/TesmoClient/TesmoNetworkInterface$TesmoNetworkInterfaceState;", TesmoJniGetClassTesmoNetworkInterfaceState, kNetworkInterfaceStateNames, std::size(kNetworkInterfaceStateNames), 0};
const TesmoJniEnumTable kTesmoJniNetworkInterfaceTransportTypeTable = {"TesmoNetworkInterfaceTransportType", "Lcom/tesmo/TesmoClient/TesmoNetworkInterface$TesmoNetworkInterfaceTransportType;", TesmoJniGetClassTesmoNetworkInterfaceTransportType, kNetworkInterfaceTransportTypeNames, std::size(kNetworkInterfaceTransportTypeNames), 0};
const TesmoJniEnumTable kTesmoJniRoomDeleteResultTable = {"TesmoRoomDeleteResult", "Lcom/tesmo/TesmoClient/Endpoint/TesmoRoom$TesmoRoomDeleteResult;", TesmoJniGetClassTesmoRoomDeleteResult, kRoomDeleteResultNames, std::size(kRoomDeleteResultNames), 0};
const TesmoJniEnumTable kTesmoJniRoomEnterResultTable = {"TesmoRoomEnterResult", "Lcom/tesmo/TesmoClient/Endpoint/TesmoRoom$TesmoRoomEnterResult;", TesmoJniGetClassTesmoRoomEnterResult, kRoomEnterResultNames, std::size(kRoomEnterResultNames), 0};
const TesmoJniEnumTable kTesmoJniRoomExitReasonTable = {"TesmoRoomExitReason", "Lcom/tesmo/TesmoClient/Endpoint/TesmoRoom$TesmoRoomExitReason;", TesmoJniGetClassTesmoRoomExitReason, kRoomExitReasonNames, std::size(kRoomExitReasonNames), 0};
const TesmoJniEnumTable kTesmoJniRoomGetPropertiesResultTable = {"TesmoRoomGetPropertiesResult", "Lcom/tesmo/TesmoClient/Endpoint/TesmoRoom$TesmoRoomGetPropertiesResult;", TesmoJniGetClassTesmoRoomGetPropertiesResult, kRoomGetPropertiesResultNames, std::size(kRoomGetPropertiesResultNames), 0};
const TesmoJniEnumTable kTesmoJniRoomMediaDisableReasonTable = {"TesmoRoomMediaDisableReason", "Lcom/tesmo/TesmoClient/Endpoint/TesmoRoom$TesmoRoomMediaDisableReason;", TesmoJniGetClassTesmoRoomMediaDisableReason, kRoomMediaDisableReasonNames, std::size(kRoomMediaDisableReasonNames), 0};
const TesmoJniEnumTable kTesmoJniRoomMediaFailReasonTable = {"TesmoRoomMediaFailReason", "Lcom/tesmo/TesmoClient/Endpoint/TesmoRoom$TesmoRoomMediaFailReason;", TesmoJniGetClassTesmoRoomMediaFailReason, kRoomMediaFailReasonNames, std::size(kRoomMediaFailReasonNames), 0};
const TesmoJniEnumTable kTesmoJniRoomProfileControlModeTable = {"TesmoRoomProfileControlMode", "Lcom/tesmo/TesmoClient/Endpoint/TesmoRoom$TesmoRoomProfileControlMode;", TesmoJniGetClassTesmoRoomProfileControlMode, kRoomProfileControlModeNames, std::size(kRoomProfileControlModeNames), 0};
// The search field is nested in TesmoUser although its name speaks of rooms, while the search
// result below is nested in TesmoRoom. The signature can't be derived from the enum's name.
const TesmoJniEnumTable kTesmoJniRoomSearchFieldTable = {"TesmoRoomSearchField", "Lcom/tesmo/TesmoClient/Endpoint/TesmoUser$TesmoRoomSearchField;", nullptr, kRoomSearchFieldNames, std::size(kRoomSearchFieldNames), 0};
// The one table with a chain default other than 0: a missing or unknown relation becomes 1, AND.
const TesmoJniEnumTable kTesmoJniRoomSearchFieldRelationTable = {"TesmoRoomSearchFieldRelation", "Lcom/tesmo/TesmoClient/Endpoint/TesmoUser$TesmoRoomSearchFieldRelation;", nullptr, kRoomSearchFieldRelationNames, std::size(kRoomSearchFieldRelationNames), 1};
const TesmoJniEnumTable kTesmoJniRoomSearchResultTable = {"TesmoRoomSearchResult", "Lcom/tesmo/TesmoClient/Endpoint/TesmoRoom$TesmoRoomSearchResult;", TesmoJniGetClassTesmoRoomSearchResult, kRoomSearchResultNames, std::size(kRoomSearchResultNames), 0};
const TesmoJniEnumTable kTesmoJniRoomSetFavoriteResultTable = {"TesmoRoomSetFavoriteResult", "Lcom/tesmo/TesmoClient/Endpoint/TesmoRoom$TesmoRoomSetFavoriteResult;", TesmoJniGetClassTesmoRoomSetFavoriteResult, kRoomSetFavoriteResultNames, std::size(kRoomSetFavoriteResultNames), 0};
const TesmoJniEnumTable kTesmoJniRoomSetPropertiesResultTable = {"TesmoRoomSetPropertiesResult", "Lcom/tesmo/TesmoClient/Endpoint/TesmoRoom$TesmoRoomSetPropertiesResult;", TesmoJniGetClassTesmoRoomSetPropertiesResult, kRoomSetPropertiesResultNames, std::size(kRoomSetPropertiesResultNames), 0};
const TesmoJniEnumTable kTesmoJniRoomTypeTable = {"TesmoRoomType", "Lcom/tesmo/TesmoClient/Endpoint/TesmoRoom$TesmoRoomType;", TesmoJniGetClassTesmoRoomType, kRoomTypeNames, std::size(kRoomTypeNames), 0};
const TesmoJniEnumTable kTesmoJniUserCallCreateResultTable = {"TesmoUserCallCreateResult", "Lcom/tesmo/TesmoClient/Endpoint/TesmoUser$TesmoUserCallCreateResult;", TesmoJniGetClassTesmoUserCallCreateResult, kUserCallCreateResultNames, std::size(kUserCallCreateResultNames), 0};
const TesmoJniEnumTable kTesmoJniUserConnectionStatusChangedReasonTable = {"TesmoUserConnectionStatusChangedReason", "Lcom/tesmo/TesmoClient/Endpoint/TesmoUser$TesmoUserConnectionStatusChangedReason;", TesmoJniGetClassTesmoUserConnectionStatusChangedReason, kUserConnectionStatusChangedReasonNames, std::size(kUserConnectionStatusChangedReasonNames), 0};
const TesmoJniEnumTable kTesmoJniUserGetContactResultTable = {"TesmoUserGetContactResult", "Lcom/tesmo/TesmoClient/Endpoint/TesmoUser$TesmoUserGetContactResult;", TesmoJniGetClassTesmoUserGetContactResult, kUserGetContactResultNames, std::size(kUserGetContactResultNames), 0};
const TesmoJniEnumTable kTesmoJniUserLoginResultTable = {"TesmoUserLoginResult", "Lcom/tesmo/TesmoClient/Endpoint/TesmoUser$TesmoUserLoginResult;", TesmoJniGetClassTesmoUserLoginResult, kUserLoginResultNames, std::size(kUserLoginResultNames), 0};
const TesmoJniEnumTable kTesmoJniUserLogoutReasonTable = {"TesmoUserLogoutReason", "Lcom/tesmo/TesmoClient/Endpoint/TesmoUser$TesmoUserLogoutReason;", TesmoJniGetClassTesmoUserLogoutReason, kUserLogoutReasonNames, std::size(kUserLogoutReasonNames), 0};
const TesmoJniEnumTable kTesmoJniUserRoomCreateResultTable = {"TesmoUserRoomCreateResult", "Lcom/tesmo/TesmoClient/Endpoint/TesmoUser$TesmoUserRoomCreateResult;", TesmoJniGetClassTesmoUserRoomCreateResult, kUserRoomCreateResultNames, std::size(kUserRoomCreateResultNames), 0};
// Read from Java only, so it has no class getter; a missing field becomes 0, Default.
const TesmoJniEnumTable kTesmoJniUserSearchFieldTable = {"TesmoUserSearchField", "Lcom/tesmo/TesmoClient/Endpoint/TesmoUser$TesmoUserSearchField;", nullptr, kUserSearchFieldNames, std::size(kUserSearchFieldNames), 0};
const TesmoJniEnumTable kTesmoJniUserSearchResultTable = {"TesmoUserSearchResult", "Lcom/tesmo/TesmoClient/Endpoint/TesmoUser$TesmoUserSearchResult;", TesmoJniGetClassTesmoUserSearchResult, kUserSearchResultNames, std::size(kUserSearchResultNames), 0};
const TesmoJniEnumTable kTesmoJniUserTokenTypeTable = {"TesmoUserTokenType", "Lcom/tesmo/TesmoClient/Endpoint/TesmoUser$TesmoUserTokenType;", TesmoJniGetClassTesmoUserTokenType, kUserTokenTypeNames, std::size(kUserTokenTypeNames), 0};

// Always gives a usable number, so the caller can't tell an unknown name from the default itself.
// Where that difference matters, TesmoJniEnumFieldValue is the one to use.
int TesmoJniEnumChainValue(const TesmoJniEnumTable &table, const char *text)
{
    // This test has to precede the loop, as strcasecmp must not be given a null pointer.
    if (text == nullptr) return table.chainDefault;
    // The default's own name is passed over because falling out of the loop gives the same answer.
    // In the relation table, with default 1, the OR name matches at 0 and returns 0; the AND name
    // is skipped at 1 and returns 1 from the end, as does any unknown text.
    for (size_t i = 0; i < table.count; ++i)
        if (static_cast<int>(i) != table.chainDefault && strcasecmp(text, table.names[i]) == 0) return static_cast<int>(i);
    // Reached by the default's own name, by an unknown name and by an empty table alike.
    return table.chainDefault;
}

// Unlike the chain lookup, this compares every name, including the one at the chain default, and
// says whether there was a match.
bool TesmoJniEnumFieldValue(const TesmoJniEnumTable &table, const char *text, int *value)
{
    // On false, *value keeps what it held, so a caller must either set it beforehand or check the
    // result before reading it.
    if (text == nullptr) return false;
    for (size_t i = 0; i < table.count; ++i)
        if (strcasecmp(text, table.names[i]) == 0) {
            *value = static_cast<int>(i);
            // The first match wins. For example, the Topic name in the room type table stores 2
            // and returns true.
            return true;
        }
    return false;
}

// Never fails: whatever goes wrong in reading the constant ends as a null text, and so as the
// table's default.
int TesmoJniEnumChainFromJava(JNIEnv *env, jobject constant, const TesmoJniEnumTable &table)
{
    // The named local keeps the text alive until the lookup has finished; the pointer from get()
    // would dangle if only it were kept.
    ConstantName name(env, constant);
    return TesmoJniEnumChainValue(table, name.get());
}

// False covers a null constant, a toString that failed and a name not in the table; the caller
// can't tell which it was.
bool TesmoJniEnumFieldFromJava(JNIEnv *env, jobject constant, const TesmoJniEnumTable &table, int *value)
{
    ConstantName name(env, constant);
    return TesmoJniEnumFieldValue(table, name.get(), value);
}

// The range of value is not checked here. The count travels with the names so that TesmoJniEnumOut
// has the bound at hand.
jobject TesmoJniEnumToJava(JNIEnv *env, const TesmoJniEnumTable &table, int value)
{
    // Tables without a getter are the ones read from Java only; calling through the null function
    // pointer would crash.
    if (table.javaClass == nullptr) return nullptr;
    return TesmoJniEnumOut(env, table.javaClass(), table.signature, table.names, table.count, value);
}

// Lists the tables for code that has to go through them all. count must not be null, as it is
// written without a test. A new table is not seen through this list until its address is added
// below.
const TesmoJniEnumTable *const *TesmoJniEndpointEnumTables(size_t *count)
{
    // Static storage keeps the array valid after the return; the caller borrows it and must not
    // free it.
    static const TesmoJniEnumTable *const tables[] = {
        &kTesmoJniCallEndReasonTable,
        &kTesmoJniCallInitiatedResultTable,
        &kTesmoJniChatMessageSenderTypeTable,
        &kTesmoJniChatMessageTypeTable,
        &kTesmoJniChatMessageTypingIndicationTable,
        &kTesmoJniContactPresenceStateTable,
        &kTesmoJniContactSubscriptionStateTable,
        &kTesmoJniDeviceStateTable,
        &kTesmoJniEndpointLogCompressionResultTable,
        &kTesmoJniEndpointModeTable,
        &kTesmoJniLocalRendererViewStyleTable,
        &kTesmoJniLogLevelTable,
        &kTesmoJniMediaFormatTable,
        &kTesmoJniNetworkInterfaceStateTable,
        &kTesmoJniNetworkInterfaceTransportTypeTable,
        &kTesmoJniRoomDeleteResultTable,
        &kTesmoJniRoomEnterResultTable,
        &kTesmoJniRoomExitReasonTable,
        &kTesmoJniRoomGetPropertiesResultTable,
        &kTesmoJniRoomMediaDisableReasonTable,
        &kTesmoJniRoomMediaFailReasonTable,
        &kTesmoJniRoomProfileControlModeTable,
        &kTesmoJniRoomSearchFieldTable,
        &kTesmoJniRoomSearchFieldRelationTable,
        &kTesmoJniRoomSearchResultTable,
        &kTesmoJniRoomSetFavoriteResultTable,
        &kTesmoJniRoomSetPropertiesResultTable,
        &kTesmoJniRoomTypeTable,
        &kTesmoJniUserCallCreateResultTable,
        &kTesmoJniUserConnectionStatusChangedReasonTable,
        &kTesmoJniUserGetContactResultTable,
        &kTesmoJniUserLoginResultTable,
        &kTesmoJniUserLogoutReasonTable,
        &kTesmoJniUserRoomCreateResultTable,
        &kTesmoJniUserSearchFieldTable,
        &kTesmoJniUserSearchResultTable,
        &kTesmoJniUserTokenTypeTable
    };
    *count = std::size(tables);
    // The result and *count belong together, since the array has no terminating null entry.
    return tables;
}

// Value 0 names Ended here, not a success code as in the result enums.
jobject TesmoCallEndReasonToJava_(JNIEnv *env, int value) { return TesmoJniEnumToJava(env, kTesmoJniCallEndReasonTable, value); }

jobject TesmoCallInitiatedResultToJava_(JNIEnv *env, int value) { return TesmoJniEnumToJava(env, kTesmoJniCallInitiatedResultTable, value); }

jobject TesmoChatMessageSenderTypeToJava_(JNIEnv *env, int value) { return TesmoJniEnumToJava(env, kTesmoJniChatMessageSenderTypeTable, value); }

jobject TesmoChatMessageTypeToJava_(JNIEnv *env, int value) { return TesmoJniEnumToJava(env, kTesmoJniChatMessageTypeTable, value); }

jobject TesmoChatMessageTypingIndicationToJava_(JNIEnv *env, int value) { return TesmoJniEnumToJava(env, kTesmoJniChatMessageTypingIndicationTable, value); }

// A chain read, so a null indication becomes 0, Active; a caller that means None has to pass the
// None constant.
int TesmoChatMessageTypingIndicationFromJava_(JNIEnv *env, jobject constant) { return TesmoJniEnumChainFromJava(env, constant, kTesmoJniChatMessageTypingIndicationTable); }

jobject TesmoContactPresenceStateToJava_(JNIEnv *env, int value) { return TesmoJniEnumToJava(env, kTesmoJniContactPresenceStateTable, value); }

// Null or unknown gives 0, Unavailable. It reads the same table as the field variant below, which
// reports such a constant instead.
int TesmoContactPresenceStateFromJava_(JNIEnv *env, jobject constant) { return TesmoJniEnumChainFromJava(env, constant, kTesmoJniContactPresenceStateTable); }

// For callers that must tell a missing state from Unavailable: null returns false and stores
// nothing, while the Unavailable constant returns true and stores 0.
bool TesmoContactPresenceStateFieldFromJava_(JNIEnv *env, jobject constant, int *value)
{
    return TesmoJniEnumFieldFromJava(env, constant, kTesmoJniContactPresenceStateTable, value);
}

jobject TesmoContactSubscriptionStateToJava_(JNIEnv *env, int value) { return TesmoJniEnumToJava(env, kTesmoJniContactSubscriptionStateTable, value); }

// Despite the plain FromJava name this is a field read, with a bool result and the value in
// *value. The name alone doesn't tell which of the two kinds a wrapper is.
bool TesmoContactSubscriptionStateFromJava_(JNIEnv *env, jobject constant, int *value)
{
    return TesmoJniEnumFieldFromJava(env, constant, kTesmoJniContactSubscriptionStateTable, value);
}

jobject TesmoDeviceStateToJava_(JNIEnv *env, int value) { return TesmoJniEnumToJava(env, kTesmoJniDeviceStateTable, value); }

jobject TesmoEndpointLogCompressionResultToJava_(JNIEnv *env, int value) { return TesmoJniEnumToJava(env, kTesmoJniEndpointLogCompressionResultTable, value); }

// Null, unknown and the Default constant all give 0.
int TesmoEndpointModeFromJava_(JNIEnv *env, jobject constant) { return TesmoJniEnumChainFromJava(env, constant, kTesmoJniEndpointModeTable); }

// The endpoint's ConstructNative passes its view style through here, so a null style reaches the
// endpoint as 0, Default, and does not stop the construction.
int TesmoLocalRendererViewStyleFromJava_(JNIEnv *env, jobject constant) { return TesmoJniEnumChainFromJava(env, constant, kTesmoJniLocalRendererViewStyleTable); }

jobject TesmoLogLevelToJava_(JNIEnv *env, int value) { return TesmoJniEnumToJava(env, kTesmoJniLogLevelTable, value); }

jobject TesmoMediaFormatToJava_(JNIEnv *env, int value) { return TesmoJniEnumToJava(env, kTesmoJniMediaFormatTable, value); }

// A field read, because the table has no neutral entry to fall back on: a chain read would turn an
// unknown format into 0, IN16.
bool TesmoMediaFormatFromJava_(JNIEnv *env, jobject constant, int *value)
{
    return TesmoJniEnumFieldFromJava(env, constant, kTesmoJniMediaFormatTable, value);
}

jobject TesmoNetworkInterfaceStateToJava_(JNIEnv *env, int value) { return TesmoJniEnumToJava(env, kTesmoJniNetworkInterfaceStateTable, value); }

jobject TesmoNetworkInterfaceTransportTypeToJava_(JNIEnv *env, int value) { return TesmoJniEnumToJava(env, kTesmoJniNetworkInterfaceTransportTypeTable, value); }

jobject TesmoRoomDeleteResultToJava_(JNIEnv *env, int value) { return TesmoJniEnumToJava(env, kTesmoJniRoomDeleteResultTable, value); }

jobject TesmoRoomEnterResultToJava_(JNIEnv *env, int value) { return TesmoJniEnumToJava(env, kTesmoJniRoomEnterResultTable, value); }

jobject TesmoRoomExitReasonToJava_(JNIEnv *env, int value) { return TesmoJniEnumToJava(env, kTesmoJniRoomExitReasonTable, value); }

jobject TesmoRoomGetPropertiesResultToJava_(JNIEnv *env, int value) { return TesmoJniEnumToJava(env, kTesmoJniRoomGetPropertiesResultTable, value); }

jobject TesmoRoomMediaDisableReasonToJava_(JNIEnv *env, int value) { return TesmoJniEnumToJava(env, kTesmoJniRoomMediaDisableReasonTable, value); }

jobject TesmoRoomMediaFailReasonToJava_(JNIEnv *env, int value) { return TesmoJniEnumToJava(env, kTesmoJniRoomMediaFailReasonTable, value); }

jobject TesmoRoomProfileControlModeToJava_(JNIEnv *env, int value) { return TesmoJniEnumToJava(env, kTesmoJniRoomProfileControlModeTable, value); }

// A field read keeps an unknown mode from passing as AlwaysOn, which is what the table's default
// of 0 would make of it.
bool TesmoRoomProfileControlModeFromJava_(JNIEnv *env, jobject constant, int *value)
{
    return TesmoJniEnumFieldFromJava(env, constant, kTesmoJniRoomProfileControlModeTable, value);
}

// Null or unknown gives 0, Default, so a mistyped field is not reported.
int TesmoRoomSearchFieldFromJava_(JNIEnv *env, jobject constant) { return TesmoJniEnumChainFromJava(env, constant, kTesmoJniRoomSearchFieldTable); }

// Null or unknown gives 1, AND; only a constant whose text matches the OR name gives 0.
int TesmoRoomSearchFieldRelationFromJava_(JNIEnv *env, jobject constant) { return TesmoJniEnumChainFromJava(env, constant, kTesmoJniRoomSearchFieldRelationTable); }

jobject TesmoRoomSearchResultToJava_(JNIEnv *env, int value) { return TesmoJniEnumToJava(env, kTesmoJniRoomSearchResultTable, value); }

jobject TesmoRoomSetFavoriteResultToJava_(JNIEnv *env, int value) { return TesmoJniEnumToJava(env, kTesmoJniRoomSetFavoriteResultTable, value); }

jobject TesmoRoomSetPropertiesResultToJava_(JNIEnv *env, int value) { return TesmoJniEnumToJava(env, kTesmoJniRoomSetPropertiesResultTable, value); }

// Value 0 goes out as the Unknown constant, which is a regular entry of the table and not a failed
// conversion.
jobject TesmoRoomTypeToJava_(JNIEnv *env, int value) { return TesmoJniEnumToJava(env, kTesmoJniRoomTypeTable, value); }

jobject TesmoUserCallCreateResultToJava_(JNIEnv *env, int value) { return TesmoJniEnumToJava(env, kTesmoJniUserCallCreateResultTable, value); }

jobject TesmoUserConnectionStatusChangedReasonToJava_(JNIEnv *env, int value) { return TesmoJniEnumToJava(env, kTesmoJniUserConnectionStatusChangedReasonTable, value); }

jobject TesmoUserGetContactResultToJava_(JNIEnv *env, int value) { return TesmoJniEnumToJava(env, kTesmoJniUserGetContactResultTable, value); }

jobject TesmoUserLoginResultToJava_(JNIEnv *env, int value) { return TesmoJniEnumToJava(env, kTesmoJniUserLoginResultTable, value); }

// Needs a logout number: 1 is ConnectionLost here, but ConnectionFailed if given to the login
// wrapper above.
jobject TesmoUserLogoutReasonToJava_(JNIEnv *env, int value) { return TesmoJniEnumToJava(env, kTesmoJniUserLogoutReasonTable, value); }

jobject TesmoUserRoomCreateResultToJava_(JNIEnv *env, int value) { return TesmoJniEnumToJava(env, kTesmoJniUserRoomCreateResultTable, value); }

// The fourth value, TELNO, is 3; a null or unknown field gives 0, Default.
int TesmoUserSearchFieldFromJava_(JNIEnv *env, jobject constant) { return TesmoJniEnumChainFromJava(env, constant, kTesmoJniUserSearchFieldTable); }

jobject TesmoUserSearchResultToJava_(JNIEnv *env, int value) { return TesmoJniEnumToJava(env, kTesmoJniUserSearchResultTable, value); }

// RefreshToken is 0 and AccessToken is 1, with no entry for an unknown kind.
jobject TesmoUserTokenTypeToJava_(JNIEnv *env, int value) { return TesmoJniEnumToJava(env, kTesmoJniUserTokenTypeTable, value); }
