// The enumerations that cross between the endpoint package's natives and Java, by name: a
// native value becomes the Java constant of its name, a Java constant the value whose name its
// text is (ignoring case). Two forms come in from Java: a chain, where any name but the other
// values' gives the enumeration's default; and a record field, which is set only on a match.
// The text lookups are pure functions (the fuzz target drives them).
#ifndef TESMO_CLIENT_JNI_ENDPOINT_TESMO_JNI_ENDPOINT_ENUMS_H
#define TESMO_CLIENT_JNI_ENDPOINT_TESMO_JNI_ENDPOINT_ENUMS_H

#include <jni.h>

#include <cstddef>

struct TesmoJniEnumTable {
    const char *type;      // the native type's name
    const char *signature; // the Java class's field signature
    jclass (*javaClass)(); // from the class cache; null where the class is held without an accessor
    const char *const *names; // by native value, from 0
    size_t count;
    int chainDefault; // what the chain form gives for a name it does not compare
};

// The chain form: the value of the name the text equals (ignoring case) among every value but
// the default; the default otherwise (null text included).
int TesmoJniEnumChainValue(const TesmoJniEnumTable &table, const char *text);
// The record form: true, *value set, when the text equals one of the names; false, *value
// untouched, otherwise.
bool TesmoJniEnumFieldValue(const TesmoJniEnumTable &table, const char *text, int *value);

// The same over a Java constant's toString text (a null constant matches nothing).
int TesmoJniEnumChainFromJava(JNIEnv *env, jobject constant, const TesmoJniEnumTable &table);
bool TesmoJniEnumFieldFromJava(JNIEnv *env, jobject constant, const TesmoJniEnumTable &table, int *value);
// A new local reference to the constant of a value; null for a value outside the table.
jobject TesmoJniEnumToJava(JNIEnv *env, const TesmoJniEnumTable &table, int value);

// Every table, in the order of their native types' names.
const TesmoJniEnumTable *const *TesmoJniEndpointEnumTables(size_t *count);

extern const TesmoJniEnumTable kTesmoJniCallEndReasonTable;
extern const TesmoJniEnumTable kTesmoJniCallInitiatedResultTable;
extern const TesmoJniEnumTable kTesmoJniChatMessageSenderTypeTable;
extern const TesmoJniEnumTable kTesmoJniChatMessageTypeTable;
extern const TesmoJniEnumTable kTesmoJniChatMessageTypingIndicationTable;
extern const TesmoJniEnumTable kTesmoJniContactPresenceStateTable;
extern const TesmoJniEnumTable kTesmoJniContactSubscriptionStateTable;
extern const TesmoJniEnumTable kTesmoJniDeviceStateTable;
extern const TesmoJniEnumTable kTesmoJniEndpointLogCompressionResultTable;
extern const TesmoJniEnumTable kTesmoJniEndpointModeTable;
extern const TesmoJniEnumTable kTesmoJniLocalRendererViewStyleTable;
extern const TesmoJniEnumTable kTesmoJniLogLevelTable;
extern const TesmoJniEnumTable kTesmoJniMediaFormatTable;
extern const TesmoJniEnumTable kTesmoJniNetworkInterfaceStateTable;
extern const TesmoJniEnumTable kTesmoJniNetworkInterfaceTransportTypeTable;
extern const TesmoJniEnumTable kTesmoJniRoomDeleteResultTable;
extern const TesmoJniEnumTable kTesmoJniRoomEnterResultTable;
extern const TesmoJniEnumTable kTesmoJniRoomExitReasonTable;
extern const TesmoJniEnumTable kTesmoJniRoomGetPropertiesResultTable;
extern const TesmoJniEnumTable kTesmoJniRoomMediaDisableReasonTable;
extern const TesmoJniEnumTable kTesmoJniRoomMediaFailReasonTable;
extern const TesmoJniEnumTable kTesmoJniRoomProfileControlModeTable;
extern const TesmoJniEnumTable kTesmoJniRoomSearchFieldTable;
extern const TesmoJniEnumTable kTesmoJniRoomSearchFieldRelationTable;
extern const TesmoJniEnumTable kTesmoJniRoomSearchResultTable;
extern const TesmoJniEnumTable kTesmoJniRoomSetFavoriteResultTable;
extern const TesmoJniEnumTable kTesmoJniRoomSetPropertiesResultTable;
extern const TesmoJniEnumTable kTesmoJniRoomTypeTable;
extern const TesmoJniEnumTable kTesmoJniUserCallCreateResultTable;
extern const TesmoJniEnumTable kTesmoJniUserConnectionStatusChangedReasonTable;
extern const TesmoJniEnumTable kTesmoJniUserGetContactResultTable;
extern const TesmoJniEnumTable kTesmoJniUserLoginResultTable;
extern const TesmoJniEnumTable kTesmoJniUserLogoutReasonTable;
extern const TesmoJniEnumTable kTesmoJniUserRoomCreateResultTable;
extern const TesmoJniEnumTable kTesmoJniUserSearchFieldTable;
extern const TesmoJniEnumTable kTesmoJniUserSearchResultTable;
extern const TesmoJniEnumTable kTesmoJniUserTokenTypeTable;

jobject TesmoCallEndReasonToJava_(JNIEnv *env, int value);
jobject TesmoCallInitiatedResultToJava_(JNIEnv *env, int value);
jobject TesmoChatMessageSenderTypeToJava_(JNIEnv *env, int value);
jobject TesmoChatMessageTypeToJava_(JNIEnv *env, int value);
jobject TesmoChatMessageTypingIndicationToJava_(JNIEnv *env, int value);
int TesmoChatMessageTypingIndicationFromJava_(JNIEnv *env, jobject constant);
jobject TesmoContactPresenceStateToJava_(JNIEnv *env, int value);
int TesmoContactPresenceStateFromJava_(JNIEnv *env, jobject constant);
bool TesmoContactPresenceStateFieldFromJava_(JNIEnv *env, jobject constant, int *value);
jobject TesmoContactSubscriptionStateToJava_(JNIEnv *env, int value);
bool TesmoContactSubscriptionStateFromJava_(JNIEnv *env, jobject constant, int *value);
jobject TesmoDeviceStateToJava_(JNIEnv *env, int value);
jobject TesmoEndpointLogCompressionResultToJava_(JNIEnv *env, int value);
int TesmoEndpointModeFromJava_(JNIEnv *env, jobject constant);
int TesmoLocalRendererViewStyleFromJava_(JNIEnv *env, jobject constant);
jobject TesmoLogLevelToJava_(JNIEnv *env, int value);
jobject TesmoMediaFormatToJava_(JNIEnv *env, int value);
bool TesmoMediaFormatFromJava_(JNIEnv *env, jobject constant, int *value);
jobject TesmoNetworkInterfaceStateToJava_(JNIEnv *env, int value);
jobject TesmoNetworkInterfaceTransportTypeToJava_(JNIEnv *env, int value);
jobject TesmoRoomDeleteResultToJava_(JNIEnv *env, int value);
jobject TesmoRoomEnterResultToJava_(JNIEnv *env, int value);
jobject TesmoRoomExitReasonToJava_(JNIEnv *env, int value);
jobject TesmoRoomGetPropertiesResultToJava_(JNIEnv *env, int value);
jobject TesmoRoomMediaDisableReasonToJava_(JNIEnv *env, int value);
jobject TesmoRoomMediaFailReasonToJava_(JNIEnv *env, int value);
jobject TesmoRoomProfileControlModeToJava_(JNIEnv *env, int value);
bool TesmoRoomProfileControlModeFromJava_(JNIEnv *env, jobject constant, int *value);
int TesmoRoomSearchFieldFromJava_(JNIEnv *env, jobject constant);
int TesmoRoomSearchFieldRelationFromJava_(JNIEnv *env, jobject constant);
jobject TesmoRoomSearchResultToJava_(JNIEnv *env, int value);
jobject TesmoRoomSetFavoriteResultToJava_(JNIEnv *env, int value);
jobject TesmoRoomSetPropertiesResultToJava_(JNIEnv *env, int value);
jobject TesmoRoomTypeToJava_(JNIEnv *env, int value);
jobject TesmoUserCallCreateResultToJava_(JNIEnv *env, int value);
jobject TesmoUserConnectionStatusChangedReasonToJava_(JNIEnv *env, int value);
jobject TesmoUserGetContactResultToJava_(JNIEnv *env, int value);
jobject TesmoUserLoginResultToJava_(JNIEnv *env, int value);
jobject TesmoUserLogoutReasonToJava_(JNIEnv *env, int value);
jobject TesmoUserRoomCreateResultToJava_(JNIEnv *env, int value);
int TesmoUserSearchFieldFromJava_(JNIEnv *env, jobject constant);
jobject TesmoUserSearchResultToJava_(JNIEnv *env, int value);
jobject TesmoUserTokenTypeToJava_(JNIEnv *env, int value);

#endif
