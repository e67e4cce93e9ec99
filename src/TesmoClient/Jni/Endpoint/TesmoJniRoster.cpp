// The natives of com.tesmo.TesmoClient.Endpoint.TesmoUser for the roster and presence: roster
// entries added and removed, subscribers allowed or blocked, a contact looked up, the roster
// read into a Java list, the user's presence published, a conversation room asked for, and the
// contact listener with its callbacks.
#include "com_tesmo_TesmoClient_Endpoint_TesmoUser.h"

#include "TesmoClient/Internal/TesmoContact.h"
#include "TesmoClient/Jni/Endpoint/TesmoJniContact.h"
#include "TesmoClient/Jni/Endpoint/TesmoJniEndpointEnums.h"
#include "TesmoClient/Jni/Endpoint/TesmoJniLists.h"
#include "TesmoClient/Jni/Endpoint/TesmoJniRoster.h"
#include "TesmoClient/Jni/Endpoint/TesmoJniUser.h"
#include "TesmoClient/Jni/TesmoJniKinds.h"
#include "TesmoClient/TesmoUserRoster.h"

namespace {

constexpr char kContactSignature[] = "(Lcom/tesmo/TesmoClient/Endpoint/TesmoContact;)V";


using IdOperation = ZelBool (*)(TesmoUser *, const ZelString *);

jboolean WithId(JNIEnv *env, jlong pointer, jstring contactId, IdOperation operation)
{
    TesmoJniZelText id(env, contactId);
    return id.ok() ? TesmoJniBoolean(operation(TesmoJniHandle(pointer), id.get())) : JNI_FALSE;
}

// One contact event: the record as a new TesmoContact (null for none).
void ContactEvent(TesmoUser *user, const char *method, const TesmoContact *contact)
{
    TesmoJniEvent event(user, kTesmoJniUser);
    JNIEnv *env = event.env();
    if (env == nullptr) return;
    jobject c = contact != nullptr ? TesmoContactToJava_(env, contact) : nullptr;
    event.Call(method, kContactSignature, c);
    TesmoJniDelete(env, c);
}

} // namespace

void TesmoUserJniOnGetContactResult_(TesmoUser *user, const TesmoContact *contact, TesmoUserGetContactResult result)
{
    TesmoJniEvent event(user, kTesmoJniUser);
    JNIEnv *env = event.env();
    if (env == nullptr) return;
    jobject c = contact != nullptr ? TesmoContactToJava_(env, contact) : nullptr;
    jobject constant = TesmoUserGetContactResultToJava_(env, result);
    event.Call("OnGetContactResult",
               "(Lcom/tesmo/TesmoClient/Endpoint/TesmoContact;Lcom/tesmo/TesmoClient/Endpoint/TesmoUser$TesmoUserGetContactResult;)V", c,
               constant);
    TesmoJniDelete(env, constant);
    TesmoJniDelete(env, c);
}

void TesmoUserJniOnUpdateSelf_(TesmoUser *user, const TesmoContact *contact) { ContactEvent(user, "OnUpdateSelf", contact); }

void TesmoUserJniOnUpdateRosterContact_(TesmoUser *user, const TesmoContact *contact)
{
    ContactEvent(user, "OnUpdateRosterContact", contact);
}

void TesmoUserJniOnRemoveRosterContact_(TesmoUser *user, const ZelString *contactId)
{
    TesmoJniEvent event(user, kTesmoJniUser);
    JNIEnv *env = event.env();
    if (env == nullptr) return;
    jstring id = TesmoJniZelString(env, contactId);
    event.Call("OnRemoveRosterContact", "(Ljava/lang/String;)V", id);
    TesmoJniDelete(env, id);
}

extern "C" {

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoUser_AddRosterContactNative(JNIEnv *env, jobject, jlong pointer,
                                                                                            jstring contactId)
{
    return WithId(env, pointer, contactId, TesmoUserAddRosterContact);
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoUser_RemoveRosterContactNative(JNIEnv *env, jobject, jlong pointer,
                                                                                               jstring contactId)
{
    return WithId(env, pointer, contactId, TesmoUserRemoveRosterContact);
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoUser_AllowSubscriberNative(JNIEnv *env, jobject, jlong pointer,
                                                                                           jstring contactId)
{
    return WithId(env, pointer, contactId, TesmoUserAllowSubscriber);
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoUser_BlockSubscriberNative(JNIEnv *env, jobject, jlong pointer,
                                                                                           jstring contactId)
{
    return WithId(env, pointer, contactId, TesmoUserBlockSubscriber);
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoUser_GetContactNative(JNIEnv *env, jobject, jlong pointer,
                                                                                      jstring contactId)
{
    TesmoJniZelText id(env, contactId);
    return id.ok() ? TesmoJniBoolean(TesmoUserGetContact(TesmoJniHandle(pointer), id.get(), TesmoUserJniOnGetContactResult_)) : JNI_FALSE;
}

// In and out: the caller's contacts read in, the roster appended after them, and every record
// added to the caller's list (its own elements, a copy of each, then the roster). A null or
// foreign element is left out.
JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoUser_GetCurrentRosterNative(JNIEnv *env, jobject, jlong pointer,
                                                                                            jobject contacts)
{
    if (contacts == nullptr) return JNI_FALSE;
    ZelVector_TesmoContact roster;
    ZelVector_TesmoContactConstruct(&roster, TesmoJniAllocator());
    TesmoJniForEachElement(env, contacts, TesmoJniGetClassTesmoContact(), "GetCurrentRosterNative", [&](jobject element) {
        TesmoContact contact;
        TesmoContactFromJava_(env, element, &contact);
        (void)ZelVector_TesmoContactPushBack(&roster, &contact);
        TesmoContactDestruct(&contact);
    });
    TesmoUserGetCurrentRoster(TesmoJniHandle(pointer), &roster);
    jclass cls = env->FindClass("java/util/ArrayList");
    jmethodID add = cls != nullptr ? env->GetMethodID(cls, "add", "(Ljava/lang/Object;)Z") : nullptr;
    TesmoJniDelete(env, cls);
    if (add == nullptr) TesmoJniClearException(env, "ArrayList.add");
    for (const TesmoContact *c = roster.begin; add != nullptr && c != roster.end; ++c)
        TesmoJniListAdd(env, contacts, add, TesmoContactToJava_(env, c));
    ZelVector_TesmoContactDestruct(&roster);
    return JNI_TRUE;
}

// The room comes through the room-created callback of the room creations; a null or non-text
// member is left out.
JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoUser_GetConversationRoomNative(JNIEnv *env, jobject, jlong pointer,
                                                                                               jobject memberIds, jstring roomKey)
{
    if (memberIds == nullptr) return JNI_FALSE;
    ZelVector_ZelString members;
    ZelVector_ZelStringConstruct(&members, TesmoJniAllocator());
    jclass stringClass = env->FindClass("java/lang/String");
    TesmoJniForEachElement(env, memberIds, stringClass, "GetConversationRoomNative", [&](jobject element) {
        TesmoJniZelText member(env, static_cast<jstring>(element));
        if (member.ok()) (void)ZelVector_ZelStringPushBack(&members, member.get());
    });
    TesmoJniDelete(env, stringClass);
    TesmoJniZelText key(env, roomKey);
    const jboolean asked = key.ok() ? TesmoJniBoolean(TesmoUserGetConversationRoom(TesmoJniHandle(pointer), &members, key.get(), TesmoUserJniOnRoomCreated_))
                                    : JNI_FALSE;
    ZelVector_ZelStringDestruct(&members);
    return asked;
}

// Any name but the five others' publishes the user as unavailable.
JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoUser_UpdatePresenceNative(JNIEnv *env, jobject, jlong pointer,
                                                                                          jobject state, jstring status)
{
    const int presence = TesmoContactPresenceStateFromJava_(env, state);
    TesmoJniText text(env, status);
    return text.ok() ? TesmoJniBoolean(TesmoUserUpdatePresence(TesmoJniHandle(pointer), presence, text.get())) : JNI_FALSE;
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoUser_RegisterContactEventListenerNative(JNIEnv *, jobject,
                                                                                                        jlong pointer)
{
    return TesmoJniBoolean(TesmoUserRegisterContactEventListener(TesmoJniHandle(pointer), TesmoUserJniOnUpdateSelf_, TesmoUserJniOnUpdateRosterContact_,
                                                     TesmoUserJniOnRemoveRosterContact_));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoUser_UnregisterContactEventListenerNative(JNIEnv *, jobject,
                                                                                                          jlong pointer)
{
    return TesmoJniBoolean(TesmoUserUnregisterContactEventListener(TesmoJniHandle(pointer)));
}

} // extern "C"
