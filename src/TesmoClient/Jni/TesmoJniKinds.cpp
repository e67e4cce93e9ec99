/*
 * Supplies what the bindings need to carry native objects and enumeration values across JNI. An
 * object kind bundles its user-data getter and setter, its Java class lookup and a flag, for the
 * generic wrapper helpers to work with. Values going out pass through a name table, either one
 * kept here or one shared with the endpoint enumerations, and leave as Java constants. The two
 * inbound converters go the other way, from a Java constant to its position in a name table.
 */
#include "TesmoClient/Jni/TesmoJniKinds.h"

#include "TesmoClient/Jni/Endpoint/TesmoJniEndpointEnums.h"

#include "TesmoClient/TesmoCall.h"
#include "TesmoClient/TesmoConnector.h"
#include "TesmoClient/TesmoEndpoint.h"
#include "TesmoClient/TesmoGateway.h"
#include "TesmoClient/TesmoNetworkInterface.h"
#include "TesmoClient/TesmoParticipant.h"
#include "TesmoClient/TesmoRoom.h"
#include "TesmoClient/TesmoUser.h"

// The initialisers are positional: user-data getter, user-data setter, the function that yields
// the Java class, then the flag. The class is given as a function rather than a value, so these
// constants can be built before any Java class has been looked up.
const TesmoJniKind kTesmoJniConnector = {TesmoConnectorGetUserData, TesmoConnectorSetUserData, TesmoJniGetClassTesmoConnector, false};
const TesmoJniKind kTesmoJniGateway = {TesmoGatewayGetUserData, TesmoGatewaySetUserData, TesmoJniGetClassTesmoGateway, false};
const TesmoJniKind kTesmoJniNetworkInterface = {TesmoNetworkInterfaceGetUserData, TesmoNetworkInterfaceSetUserData,
                                                TesmoJniGetClassTesmoNetworkInterface, false};
// The endpoint package's objects: a live peer keeps its events when another wrapper goes.
const TesmoJniKind kTesmoJniEndpoint = {TesmoEndpointGetUserData, TesmoEndpointSetUserData, TesmoJniGetClassTesmoEndpoint, true};
// User, room, call and participant carry the same true flag as the endpoint, while connector,
// gateway and network interface carry false.
const TesmoJniKind kTesmoJniUser = {TesmoUserGetUserData, TesmoUserSetUserData, TesmoJniGetClassTesmoUser, true};
const TesmoJniKind kTesmoJniRoom = {TesmoRoomGetUserData, TesmoRoomSetUserData, TesmoJniGetClassTesmoRoom, true};
const TesmoJniKind kTesmoJniCall = {TesmoCallGetUserData, TesmoCallSetUserData, TesmoJniGetClassTesmoCall, true};
const TesmoJniKind kTesmoJniParticipant = {TesmoParticipantGetUserData, TesmoParticipantSetUserData, TesmoJniGetClassTesmoParticipant,
                                           true};

namespace {

// N is deduced from the array, so the count handed on follows the table when a name is added or
// removed. A plain pointer to the names would not compile here.
template <size_t N>
jobject Out(JNIEnv *env, jclass cls, const char *signature, const char *const (&names)[N], int value)
{
    return TesmoJniEnumOut(env, cls, signature, names, N, value);
}

// The names carry no numbers, so position is what ties each to its native value: 0 is Idle, 2 is
// EstablishingConnection, 6 is Connected. Inserting a name shifts all the later ones.
constexpr const char *kConnectorState[] = {
    "TESMO_CONNECTORSTATE_Idle",           "TESMO_CONNECTORSTATE_Ready",         "TESMO_CONNECTORSTATE_EstablishingConnection",
    "TESMO_CONNECTORSTATE_FindingResource", "TESMO_CONNECTORSTATE_ConnectingToResource", "TESMO_CONNECTORSTATE_EnablingMedia",
    "TESMO_CONNECTORSTATE_Connected"};
// P must be a string literal, because the prefix is joined to each name by literal concatenation.
// The connector and gateway tables both expand from this one list, so a change here moves
// positions in both.
#define TESMO_JNI_FAIL_REASONS(P)                                                                                       \
    {P "ConnectionFailed", P "ConnectionLost",   P "ConnectionTimeout", P "NoResponse",          P "Terminated",         \
     P "InvalidToken",     P "UnableToCreateResource", P "NoResponseFromResource", P "InvalidResourceId", P "ResourceFull", \
     P "NotMember",        P "Banned",           P "MediaNotEnabled",   P "MediaFailed",         P "MiscLocalError",     \
     P "MiscRemoteError",  P "MiscError"}
// Positions differ from the failure list: MiscLocalError is 5 here but 14 there, so a value has to
// go through the table of its own enumeration.
#define TESMO_JNI_DISCONNECT_REASONS(P)                                                                             \
    {P "Disconnected", P "ConnectionLost",  P "ConnectionTimeout", P "NoResponse", P "Terminated", P "MiscLocalError", \
     P "MiscRemoteError", P "MiscError"}
constexpr const char *kConnectorFailReason[] = TESMO_JNI_FAIL_REASONS("TESMO_CONNECTORFAILREASON_");
constexpr const char *kConnectorDisconnectReason[] = TESMO_JNI_DISCONNECT_REASONS("TESMO_CONNECTORDISCONNECTREASON_");
constexpr const char *kGatewayFailReason[] = TESMO_JNI_FAIL_REASONS("TESMO_GATEWAYFAILREASON_");
constexpr const char *kGatewayDisconnectReason[] = TESMO_JNI_DISCONNECT_REASONS("TESMO_GATEWAYDISCONNECTREASON_");
constexpr const char *kFamily[] = {"TESMO_NETWORKINTERFACEFAMILY_Unspecified", "TESMO_NETWORKINTERFACEFAMILY_IPV4",
                                   "TESMO_NETWORKINTERFACEFAMILY_IPV6"};
constexpr const char *kInterfaceType[] = {
    "TESMO_NETWORKINTERFACETYPE_Other",    "TESMO_NETWORKINTERFACETYPE_Wired",    "TESMO_NETWORKINTERFACETYPE_WiFi",
    "TESMO_NETWORKINTERFACETYPE_Wwan",     "TESMO_NETWORKINTERFACETYPE_Loopback", "TESMO_NETWORKINTERFACETYPE_Tunneled",
    "TESMO_NETWORKINTERFACETYPE_NotApplicable"};
// Default stands first in both tables, so it shares 0 with the result for a constant whose name is
// not found.
constexpr const char *kViewStyle[] = {"TESMO_CONNECTORVIEWSTYLE_Default", "TESMO_CONNECTORVIEWSTYLE_Tiles"};
constexpr const char *kMode[] = {"TESMO_CONNECTORMODE_Default", "TESMO_CONNECTORMODE_Foreground", "TESMO_CONNECTORMODE_Background"};

} // namespace

jobject TesmoJniConnectorStateOut(JNIEnv *env, int value)
{
    // The signature is a JNI type descriptor: slashes separate the packages and the dollar sign
    // marks the enumeration as nested in its outer class.
    return Out(env, TesmoJniGetClassTesmoConnectorState(), "Lcom/tesmo/TesmoClient/Connector/TesmoConnector$TesmoConnectorState;",
               kConnectorState, value);
}

jobject TesmoJniConnectorFailReasonOut(JNIEnv *env, int value)
{
    return Out(env, TesmoJniGetClassTesmoConnectorFailReason(),
               "Lcom/tesmo/TesmoClient/Connector/TesmoConnector$TesmoConnectorFailReason;", kConnectorFailReason, value);
}

jobject TesmoJniConnectorDisconnectReasonOut(JNIEnv *env, int value)
{
    return Out(env, TesmoJniGetClassTesmoConnectorDisconnectReason(),
               "Lcom/tesmo/TesmoClient/Connector/TesmoConnector$TesmoConnectorDisconnectReason;", kConnectorDisconnectReason, value);
}

jobject TesmoJniGatewayFailReasonOut(JNIEnv *env, int value)
{
    // The gateway's enumerations sit in the Java Connector package too, so the path differs from
    // that of the connector only in the outer class.
    return Out(env, TesmoJniGetClassTesmoGatewayFailReason(), "Lcom/tesmo/TesmoClient/Connector/TesmoGateway$TesmoGatewayFailReason;",
               kGatewayFailReason, value);
}

jobject TesmoJniGatewayDisconnectReasonOut(JNIEnv *env, int value)
{
    return Out(env, TesmoJniGetClassTesmoGatewayDisconnectReason(),
               "Lcom/tesmo/TesmoClient/Connector/TesmoGateway$TesmoGatewayDisconnectReason;", kGatewayDisconnectReason, value);
}

jobject TesmoJniNetworkInterfaceFamilyOut(JNIEnv *env, int value)
{
    return Out(env, TesmoJniGetClassTesmoNetworkInterfaceFamily(),
               "Lcom/tesmo/TesmoClient/TesmoNetworkInterface$TesmoNetworkInterfaceFamily;", kFamily, value);
}

jobject TesmoJniNetworkInterfaceStateOut(JNIEnv *env, int value)
{
    // The table passed here stands in for the class, descriptor and names that the other
    // converters give one by one.
    return TesmoJniEnumToJava(env, kTesmoJniNetworkInterfaceStateTable, value);
}

jobject TesmoJniNetworkInterfaceTypeOut(JNIEnv *env, int value)
{
    return Out(env, TesmoJniGetClassTesmoNetworkInterfaceType(),
               "Lcom/tesmo/TesmoClient/TesmoNetworkInterface$TesmoNetworkInterfaceType;", kInterfaceType, value);
}

jobject TesmoJniNetworkInterfaceTransportTypeOut(JNIEnv *env, int value)
{
    return TesmoJniEnumToJava(env, kTesmoJniNetworkInterfaceTransportTypeTable, value);
}

jobject TesmoJniDeviceStateOut(JNIEnv *env, int value)
{
    return TesmoJniEnumToJava(env, kTesmoJniDeviceStateTable, value);
}

jobject TesmoJniLogLevelOut(JNIEnv *env, int value)
{
    return TesmoJniEnumToJava(env, kTesmoJniLogLevelTable, value);
}

int TesmoJniConnectorViewStyleIn(JNIEnv *env, jobject constant)
{
    // The division gives the number of names, not bytes. With two names, Tiles comes out as 1 and
    // anything else as 0.
    return TesmoJniEnumIn(env, constant, kViewStyle, sizeof kViewStyle / sizeof kViewStyle[0]);
}

int TesmoJniConnectorModeIn(JNIEnv *env, jobject constant)
{
    return TesmoJniEnumIn(env, constant, kMode, sizeof kMode / sizeof kMode[0]);
}
