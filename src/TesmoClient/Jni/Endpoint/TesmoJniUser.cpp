// The natives of com.tesmo.TesmoClient.Endpoint.TesmoUser that make, copy and release a user,
// log it in and out and set what its logins use, with the login callbacks.
#include "TesmoClient/Jni/Endpoint/TesmoJniUser.h"

#include "com_tesmo_TesmoClient_Endpoint_TesmoUser.h"

#include "TesmoClient/Jni/Endpoint/TesmoJniContact.h"
#include "TesmoClient/Jni/Endpoint/TesmoJniEndpointEnums.h"
#include "TesmoClient/Jni/Endpoint/TesmoJniLists.h"
#include "TesmoClient/Jni/TesmoJniKinds.h"
#include "TesmoClient/TesmoCall.h"

namespace {

// An exception thrown by the Java method goes back to a Java caller below (a login refused at
// once reports inside the login native).
constexpr TesmoJniThrown kUserThrown = TesmoJniThrown::kLeaveToJava;

void UserReasonEvent(TesmoUser *user, const char *method, const char *signature, jobject (*toJava)(JNIEnv *, int), int value)
{
    TesmoJniEvent event(user, kTesmoJniUser, kUserThrown);
    JNIEnv *env = event.env();
    if (env == nullptr) return;
    jobject constant = toJava(env, value);
    event.Call(method, signature, constant);
    TesmoJniDelete(env, constant);
}

using Login = ZelBool (*)(TesmoUser *, const char *, const char *, ZelInt, const char *, TesmoUserOnLoginComplete, TesmoUserOnLoggedOut,
                          TesmoUserOnConnectionStatusChanged, TesmoUserOnTokenReceived, TesmoUserOnWebProxyCredentialsRequest);

// The logins of one text (a display name or a token) before the host.
jboolean LoginWith(Login login, JNIEnv *env, jlong pointer, jstring first, jstring host, jint port, jstring scheme)
{
    TesmoJniText f(env, first), h(env, host), s(env, scheme);
    if (!f.ok() || !h.ok() || !s.ok()) return JNI_FALSE;
    return login(TesmoJniHandle(pointer), f.c_str(), h.c_str(), port, s.c_str(), TesmoUserJniOnLoginComplete_, TesmoUserJniOnLoggedOut_,
                 TesmoUserJniOnConnectionStatusChanged_, TesmoUserJniOnTokenReceived_, TesmoUserJniOnWebProxyCredentialsRequest_)
               ? JNI_TRUE
               : JNI_FALSE;
}

// The outcome of a creation: the object by the peer rule (null for none), the result constant and
// the request's identifier, in that order.
void CreatedEvent(TesmoUser *user, const char *method, const char *signature, const ZelSharedPtr *object, const TesmoJniKind &kind,
                  jobject (*toJava)(JNIEnv *, int), int result, const ZelString *requestId)
{
    TesmoJniEvent event(user, kTesmoJniUser, kUserThrown);
    JNIEnv *env = event.env();
    if (env == nullptr) return;
    jobject wrapper = TesmoJniObjectOut(env, object, kind);
    jobject constant = toJava(env, result);
    jstring id = TesmoJniZelString(env, requestId);
    event.Call(method, signature, wrapper, constant, id);
    TesmoJniDelete(env, id);
    TesmoJniDelete(env, constant);
    TesmoJniDelete(env, wrapper);
}

} // namespace

void TesmoUserJniOnCallCreated_(TesmoUser *user, TesmoCall *call, ZelInt result, const ZelString *requestId)
{
    CreatedEvent(user, "OnCallCreated",
                 "(Lcom/tesmo/TesmoClient/Endpoint/TesmoCall;Lcom/tesmo/TesmoClient/Endpoint/TesmoUser$TesmoUserCallCreateResult;"
                 "Ljava/lang/String;)V",
                 call, kTesmoJniCall, TesmoUserCallCreateResultToJava_, result, requestId);
}

void TesmoUserJniOnRoomCreated_(TesmoUser *user, TesmoRoom *room, TesmoUserRoomCreateResult result, const ZelString *requestId)
{
    CreatedEvent(user, "OnRoomCreated",
                 "(Lcom/tesmo/TesmoClient/Endpoint/TesmoRoom;Lcom/tesmo/TesmoClient/Endpoint/TesmoUser$TesmoUserRoomCreateResult;"
                 "Ljava/lang/String;)V",
                 room, kTesmoJniRoom, TesmoUserRoomCreateResultToJava_, result, requestId);
}

// An invitation: the call or room by the peer rule, the inviting contact (null when the library
// names none) and, for a room, the invitation's text (null without one).
void TesmoUserJniOnCallCreatedByInvite_(TesmoUser *user, const ZelSharedPtr *call, const TesmoContact *caller)
{
    TesmoJniEvent event(user, kTesmoJniUser, kUserThrown);
    JNIEnv *env = event.env();
    if (env == nullptr) return;
    jobject wrapper = TesmoJniObjectOut(env, call, kTesmoJniCall);
    jobject contact = caller != nullptr ? TesmoContactToJava_(env, caller) : nullptr;
    event.Call("OnCallCreatedByInvite", "(Lcom/tesmo/TesmoClient/Endpoint/TesmoCall;Lcom/tesmo/TesmoClient/Endpoint/TesmoContact;)V",
               wrapper, contact);
    TesmoJniDelete(env, contact);
    TesmoJniDelete(env, wrapper);
}

void TesmoUserJniOnRoomCreatedByInvite_(TesmoUser *user, const ZelSharedPtr *room, const TesmoContact *inviter, const char *message)
{
    TesmoJniEvent event(user, kTesmoJniUser, kUserThrown);
    JNIEnv *env = event.env();
    if (env == nullptr) return;
    jobject wrapper = TesmoJniObjectOut(env, room, kTesmoJniRoom);
    jobject contact = inviter != nullptr ? TesmoContactToJava_(env, inviter) : nullptr;
    jstring text = TesmoJniStringOrNull(env, message);
    event.Call("OnRoomCreatedByInvite",
               "(Lcom/tesmo/TesmoClient/Endpoint/TesmoRoom;Lcom/tesmo/TesmoClient/Endpoint/TesmoContact;Ljava/lang/String;)V", wrapper,
               contact, text);
    TesmoJniDelete(env, text);
    TesmoJniDelete(env, contact);
    TesmoJniDelete(env, wrapper);
}

void TesmoUserJniOnLoginComplete_(TesmoUser *user, TesmoUserLoginResult result, ZelBool secure)
{
    TesmoJniEvent event(user, kTesmoJniUser, kUserThrown);
    JNIEnv *env = event.env();
    if (env == nullptr) return;
    jobject constant = TesmoUserLoginResultToJava_(env, result);
    event.Call("OnLoginComplete", "(Lcom/tesmo/TesmoClient/Endpoint/TesmoUser$TesmoUserLoginResult;Z)V", constant,
               static_cast<jboolean>((secure & 0xff) != 0 ? JNI_TRUE : JNI_FALSE));
    TesmoJniDelete(env, constant);
}

void TesmoUserJniOnLoggedOut_(TesmoUser *user, TesmoUserLogoutReason reason)
{
    UserReasonEvent(user, "OnLoggedOut", "(Lcom/tesmo/TesmoClient/Endpoint/TesmoUser$TesmoUserLogoutReason;)V", TesmoUserLogoutReasonToJava_,
                reason);
}

void TesmoUserJniOnConnectionStatusChanged_(TesmoUser *user, TesmoUserConnectionStatusChangedReason reason)
{
    UserReasonEvent(user, "OnConnectionStatusChanged",
                "(Lcom/tesmo/TesmoClient/Endpoint/TesmoUser$TesmoUserConnectionStatusChangedReason;)V",
                TesmoUserConnectionStatusChangedReasonToJava_, reason);
}

void TesmoUserJniOnTokenReceived_(TesmoUser *user, const ZelString *token, TesmoUserTokenType type)
{
    TesmoJniEvent event(user, kTesmoJniUser, kUserThrown);
    JNIEnv *env = event.env();
    if (env == nullptr) return;
    jstring text = TesmoJniZelString(env, token);
    jobject constant = TesmoUserTokenTypeToJava_(env, type);
    event.Call("OnTokenReceived", "(Ljava/lang/String;Lcom/tesmo/TesmoClient/Endpoint/TesmoUser$TesmoUserTokenType;)V", text, constant);
    TesmoJniDelete(env, constant);
    TesmoJniDelete(env, text);
}

void TesmoUserJniOnWebProxyCredentialsRequest_(TesmoUser *user)
{
    TesmoJniEvent event(user, kTesmoJniUser, kUserThrown);
    if (event.env() == nullptr) return;
    event.Call("OnWebProxyCredentialsRequest", "()V");
}

extern "C" {

JNIEXPORT jlong JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoUser_ConstructNative(JNIEnv *env, jobject self, jobject endpoint)
{
    if (endpoint == nullptr) return 0;
    // The endpoint's handle through its own class's GetObjectPtr.
    jclass cls = env->GetObjectClass(endpoint);
    jmethodID getObjectPtr = env->GetMethodID(cls, "GetObjectPtr", "()J");
    env->DeleteLocalRef(cls);
    if (getObjectPtr == nullptr) {
        TesmoJniClearException(env, "GetObjectPtr");
        return 0;
    }
    const jlong endpointPointer = env->CallLongMethod(endpoint, getObjectPtr);
    if (TesmoJniClearException(env, "GetObjectPtr") || endpointPointer == 0) return 0;
    ZelSharedPtr *handle = TesmoJniOwnedHandleAllocate(env, self);
    if (handle == nullptr) return 0;
    TesmoUser *user = TesmoUserConstruct(handle, TesmoJniHandle(endpointPointer), nullptr);
    if (user == nullptr) {
        TesmoJniOwnedHandleFree(env, handle);
        return 0;
    }
    TesmoJniAdoptPeer(env, user, self, kTesmoJniUser);
    if (TesmoUserGetUserData(user) == nullptr) {
        ZelSharedPtrDestruct(user);
        TesmoJniOwnedHandleFree(env, handle);
        return 0;
    }
    return TesmoJniPointer(user);
}

JNIEXPORT jlong JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoUser_ConstructCopyNative(JNIEnv *env, jobject self, jlong other)
{
    return TesmoJniConstructCopy(env, self, other, kTesmoJniUser);
}

JNIEXPORT void JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoUser_DestructNative(JNIEnv *env, jclass, jlong pointer)
{
    TesmoJniDestruct(env, pointer, kTesmoJniUser);
}

// The password and tokens pass through as the Java strings hold them: nothing here keeps, logs
// or shows them.
JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoUser_LoginNative(JNIEnv *env, jobject, jlong pointer, jstring userName,
                                                                                 jstring password, jstring host, jint port,
                                                                                 jstring scheme)
{
    TesmoJniText u(env, userName), p(env, password), h(env, host), s(env, scheme);
    if (!u.ok() || !p.ok() || !h.ok() || !s.ok()) return JNI_FALSE;
    return TesmoUserLogin(TesmoJniHandle(pointer), u.c_str(), p.c_str(), h.c_str(), port, s.c_str(), TesmoUserJniOnLoginComplete_,
                          TesmoUserJniOnLoggedOut_, TesmoUserJniOnConnectionStatusChanged_, TesmoUserJniOnTokenReceived_,
                          TesmoUserJniOnWebProxyCredentialsRequest_)
               ? JNI_TRUE
               : JNI_FALSE;
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoUser_LoginAsGuestNative(JNIEnv *env, jobject, jlong pointer,
                                                                                        jstring displayName, jstring host, jint port,
                                                                                        jstring scheme)
{
    return LoginWith(TesmoUserLoginAsGuest, env, pointer, displayName, host, port, scheme);
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoUser_LoginWithAccessTokenNative(JNIEnv *env, jobject, jlong pointer,
                                                                                                jstring token, jstring host, jint port,
                                                                                                jstring scheme)
{
    return LoginWith(TesmoUserLoginWithAccessToken, env, pointer, token, host, port, scheme);
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoUser_LoginWithRefreshTokenNative(JNIEnv *env, jobject,
                                                                                                 jlong pointer, jstring token,
                                                                                                 jstring host, jint port, jstring scheme)
{
    return LoginWith(TesmoUserLoginWithRefreshToken, env, pointer, token, host, port, scheme);
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoUser_LoginWithTenantTokenNative(JNIEnv *env, jobject, jlong pointer,
                                                                                                jstring token, jstring host, jint port,
                                                                                                jstring scheme)
{
    return LoginWith(TesmoUserLoginWithTenantToken, env, pointer, token, host, port, scheme);
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoUser_LogoutNative(JNIEnv *, jobject, jlong pointer)
{
    return TesmoUserLogout(TesmoJniHandle(pointer)) ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jobject JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoUser_GetEndpointNative(JNIEnv *env, jobject, jlong pointer)
{
    return TesmoJniObjectOut(env, TesmoUserGetEndpoint(TesmoJniHandle(pointer)), kTesmoJniEndpoint);
}

JNIEXPORT jstring JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoUser_GetIdNative(JNIEnv *env, jobject, jlong pointer)
{
    return TesmoJniZelString(env, TesmoUserGetId(TesmoJniHandle(pointer)));
}

// The user's last error: its code, and its text (the reason the log gave; empty without one).
JNIEXPORT jint JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoUser_GetLastErrorCodeNative(JNIEnv *, jobject, jlong pointer)
{
    return jint(TesmoUserGetLastError(TesmoJniHandle(pointer), nullptr, 0));
}

JNIEXPORT jstring JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoUser_GetLastErrorTextNative(JNIEnv *env, jobject, jlong pointer)
{
    char text[TESMO_ERROR_TEXT_SIZE];
    (void)TesmoUserGetLastError(TesmoJniHandle(pointer), text, sizeof text);
    return env->NewStringUTF(text);
}

// A null text leaves that setting as it was.
JNIEXPORT void JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoUser_SetCANative(JNIEnv *env, jobject, jlong pointer, jstring authorityText,
                                                                             jstring authorityList, jstring furtherText)
{
    TesmoJniText a(env, authorityText), l(env, authorityList), f(env, furtherText);
    if (a.ok() && l.ok() && f.ok()) TesmoUserSetCA(TesmoJniHandle(pointer), a.get(), l.get(), f.get());
}

JNIEXPORT void JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoUser_SetDisplayNameNative(JNIEnv *env, jobject, jlong pointer,
                                                                                      jstring displayName)
{
    TesmoJniText name(env, displayName);
    if (name.ok()) TesmoUserSetDisplayName(TesmoJniHandle(pointer), name.c_str());
}

JNIEXPORT void JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoUser_SetWebProxyAddressCredentialsNative(JNIEnv *env, jobject,
                                                                                                     jlong pointer, jstring proxyAddress,
                                                                                                     jstring userName, jstring password)
{
    TesmoJniText a(env, proxyAddress), u(env, userName), p(env, password);
    if (a.ok() && u.ok() && p.ok()) TesmoUserSetWebProxyAddressCredentials(TesmoJniHandle(pointer), a.c_str(), u.c_str(), p.c_str());
}

// A null text sets no server, as "" does.
JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoUser_SetStunServerNative(JNIEnv *env, jobject, jlong pointer,
                                                                                         jstring server)
{
    TesmoJniText text(env, server);
    return text.ok() && TesmoUserSetStunServer(TesmoJniHandle(pointer), text.get());
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoUser_CreateCallNative(JNIEnv *env, jobject, jlong pointer,
                                                                                      jstring userId, jstring requestId)
{
    TesmoJniText id(env, userId), request(env, requestId);
    if (!id.ok() || !request.ok()) return JNI_FALSE;
    return TesmoUserCreateCall(TesmoJniHandle(pointer), id.c_str(), request.c_str(), TesmoUserJniOnCallCreated_) ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoUser_CreateRoomFromIdNative(JNIEnv *env, jobject, jlong pointer,
                                                                                            jstring roomId, jstring requestId)
{
    TesmoJniText id(env, roomId);
    TesmoJniZelText request(env, requestId);
    if (!id.ok() || !request.ok()) return JNI_FALSE;
    return TesmoUserCreateRoomFromId(TesmoJniHandle(pointer), id.c_str(), request.get(), TesmoUserJniOnRoomCreated_) ? JNI_TRUE : JNI_FALSE;
}

// An empty request identifier is none: the library makes one up.
JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoUser_CreateRoomWithIdNative(JNIEnv *env, jobject, jlong pointer,
                                                                                            jstring roomId, jstring requestId)
{
    TesmoJniText id(env, roomId), request(env, requestId);
    if (!id.ok() || !request.ok()) return JNI_FALSE;
    return TesmoUserCreateRoomWithId(TesmoJniHandle(pointer), id.c_str(), request.size() != 0 ? request.c_str() : nullptr,
                                     TesmoUserJniOnRoomCreated_)
               ? JNI_TRUE
               : JNI_FALSE;
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoUser_CreateTopicRoomNative(JNIEnv *env, jobject, jlong pointer,
                                                                                           jstring name, jstring description,
                                                                                           jstring requestId)
{
    TesmoJniText n(env, name), d(env, description);
    TesmoJniZelText request(env, requestId);
    if (!n.ok() || !d.ok() || !request.ok()) return JNI_FALSE;
    return TesmoUserCreateTopicRoom(TesmoJniHandle(pointer), n.c_str(), d.c_str(), request.get(), TesmoUserJniOnRoomCreated_) ? JNI_TRUE
                                                                                                                           : JNI_FALSE;
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoUser_RegisterCallEventListenerNative(JNIEnv *, jobject, jlong pointer)
{
    return TesmoUserRegisterCallEventListener(TesmoJniHandle(pointer), TesmoUserJniOnCallCreatedByInvite_) ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoUser_UnregisterCallEventListenerNative(JNIEnv *, jobject, jlong pointer)
{
    return TesmoUserUnregisterCallEventListener(TesmoJniHandle(pointer)) ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoUser_RegisterRoomEventListenerNative(JNIEnv *, jobject, jlong pointer)
{
    return TesmoUserRegisterRoomEventListener(TesmoJniHandle(pointer), TesmoUserJniOnRoomCreatedByInvite_) ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoUser_UnregisterRoomEventListenerNative(JNIEnv *, jobject, jlong pointer)
{
    return TesmoUserUnregisterRoomEventListener(TesmoJniHandle(pointer)) ? JNI_TRUE : JNI_FALSE;
}

} // extern "C"
