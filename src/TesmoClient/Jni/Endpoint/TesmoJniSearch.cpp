// The natives of com.tesmo.TesmoClient.Endpoint.TesmoUser that search the service's rooms and
// users and ask for the user's favourite and recent rooms, with the callbacks of their answers
// and the converters of the result records.
#include "TesmoClient/Jni/Endpoint/TesmoJniSearch.h"

#include "com_tesmo_TesmoClient_Endpoint_TesmoUser.h"

#include "TesmoClient/Jni/Endpoint/TesmoJniChatMessage.h"
#include "TesmoClient/Jni/Endpoint/TesmoJniEndpointEnums.h"
#include "TesmoClient/Jni/Endpoint/TesmoJniLists.h"
#include "TesmoClient/Jni/TesmoJniKinds.h"

namespace {



jfieldID FieldOf(JNIEnv *env, jclass cls, const char *name, const char *signature)
{
    jfieldID id = env->GetFieldID(cls, name, signature);
    if (id == nullptr) TesmoJniClearException(env, name);
    return id;
}

// The value goes into the field and its local reference away; a value the VM did not make
// leaves the field as its constructor set it.
void SetResultObject(JNIEnv *env, jclass cls, jobject target, const char *name, const char *signature, jobject value)
{
    jfieldID id = value != nullptr ? FieldOf(env, cls, name, signature) : nullptr;
    if (id != nullptr) env->SetObjectField(target, id, value);
    TesmoJniDelete(env, value);
}

jobject NewObject(JNIEnv *env, jclass cls, const char *where)
{
    jmethodID init = cls != nullptr ? env->GetMethodID(cls, "<init>", "()V") : nullptr;
    jobject o = init != nullptr ? env->NewObject(cls, init) : nullptr;
    if (o == nullptr) TesmoJniClearException(env, where);
    return o;
}

// The e-mail or telephone entries, each a TesmoContactInfoProperty whose enclosing record is
// the one being made.
jobject PropertyList(JNIEnv *env, jobject owner, const ZelVector_TesmoContactInfoProperty *properties)
{
    jmethodID add = nullptr;
    jobject list = TesmoJniNewList(env, &add);
    jclass cls = TesmoJniGetClassTesmoContactInfoProperty();
    jmethodID init = list != nullptr ? env->GetMethodID(cls, "<init>", "(Lcom/tesmo/TesmoClient/Endpoint/TesmoContactInfo;)V") : nullptr;
    if (init == nullptr) {
        TesmoJniClearException(env, "TesmoContactInfoProperty.<init>");
        return list;
    }
    for (const TesmoContactInfoProperty *p = properties->begin; p != properties->end; ++p) {
        jobject property = env->NewObject(cls, init, owner);
        if (property == nullptr) {
            TesmoJniClearException(env, "TesmoContactInfoProperty.<init>");
            continue;
        }
        SetResultObject(env, cls, property, "types", kTesmoJniListSignature, TesmoJniStringListOut(env, &p->types));
        SetResultObject(env, cls, property, "value", kTesmoJniStringSignature, TesmoJniZelString(env, &p->value));
        TesmoJniListAdd(env, list, add, property);
    }
    return list;
}

template <class Vector, class Convert>
jobject ListOf(JNIEnv *env, const Vector *records, Convert convert)
{
    jmethodID add = nullptr;
    jobject list = TesmoJniNewList(env, &add);
    if (records != nullptr)
        for (auto *r = records->begin; list != nullptr && r != records->end; ++r) TesmoJniListAdd(env, list, add, convert(env, r));
    return list;
}

void RoomListEvent(TesmoUser *user, const char *method, TesmoUserSearchResult result, const ZelVector_TesmoRoomInfo *rooms)
{
    TesmoJniEvent event(user, kTesmoJniUser);
    JNIEnv *env = event.env();
    if (env == nullptr) return;
    jobject constant = TesmoUserSearchResultToJava_(env, result);
    jobject list = ListOf(env, rooms, TesmoRoomInfoToJava_);
    event.Call(method, "(Lcom/tesmo/TesmoClient/Endpoint/TesmoUser$TesmoUserSearchResult;Ljava/util/ArrayList;)V", constant, list);
    TesmoJniDelete(env, list);
    TesmoJniDelete(env, constant);
}

using TextSearch = ZelBool (*)(TesmoUser *, const char *, ZelUint32, ZelUint32, TesmoUserOnRoomSearchResults);

jboolean SearchRooms(JNIEnv *env, jlong pointer, jstring text, jint start, jint max, TextSearch search)
{
    TesmoJniText t(env, text);
    return t.ok() ? TesmoJniBoolean(search(TesmoJniHandle(pointer), t.c_str(), static_cast<ZelUint32>(start), static_cast<ZelUint32>(max),
                               TesmoUserJniOnRoomSearchResults_))
                  : JNI_FALSE;
}

// The values of a list argument as library strings; null and non-text elements are left out.
void ReadValues(JNIEnv *env, jobject list, ZelVector_ZelString *values, const char *where)
{
    jclass stringClass = env->FindClass("java/lang/String");
    TesmoJniForEachElement(env, list, stringClass, where, [&](jobject element) {
        TesmoJniZelText value(env, static_cast<jstring>(element));
        if (value.ok()) (void)ZelVector_ZelStringPushBack(values, value.get());
    });
    TesmoJniDelete(env, stringClass);
}

} // namespace

jobject TesmoRoomInfoToJava_(JNIEnv *env, const TesmoRoomInfo *room)
{
    jclass cls = TesmoJniGetClassTesmoRoomInfo();
    jobject o = NewObject(env, cls, "TesmoRoomInfo.<init>");
    if (o == nullptr) return nullptr;
    if (jfieldID id = FieldOf(env, cls, "IsFavorite", "Z")) env->SetBooleanField(o, id, room->IsFavorite ? JNI_TRUE : JNI_FALSE);
    if (jfieldID id = FieldOf(env, cls, "IsPublic", "Z")) env->SetBooleanField(o, id, room->IsPublic ? JNI_TRUE : JNI_FALSE);
    if (jfieldID id = FieldOf(env, cls, "creationTime", "J")) env->SetLongField(o, id, static_cast<jlong>(room->creationTime));
    SetResultObject(env, cls, o, "description", kTesmoJniStringSignature, TesmoJniZelString(env, &room->description));
    SetResultObject(env, cls, o, "id", kTesmoJniStringSignature, TesmoJniZelString(env, &room->id));
    SetResultObject(env, cls, o, "language", kTesmoJniStringSignature, TesmoJniZelString(env, &room->language));
    SetResultObject(env, cls, o, "messageList", kTesmoJniListSignature, ListOf(env, &room->messageList, TesmoChatMessageToJava_));
    SetResultObject(env, cls, o, "name", kTesmoJniStringSignature, TesmoJniZelString(env, &room->name));
    if (jfieldID id = FieldOf(env, cls, "numUsers", "I")) env->SetIntField(o, id, static_cast<jint>(room->numUsers));
    SetResultObject(env, cls, o, "ownerList", kTesmoJniListSignature, TesmoJniStringListOut(env, &room->ownerList));
    SetResultObject(env, cls, o, "type", "Lcom/tesmo/TesmoClient/Endpoint/TesmoRoom$TesmoRoomType;", TesmoRoomTypeToJava_(env, room->type));
    SetResultObject(env, cls, o, "userList", kTesmoJniListSignature, TesmoJniStringListOut(env, &room->userList));
    return o;
}

jobject TesmoContactInfoToJava_(JNIEnv *env, const TesmoContactInfo *contact)
{
    jclass cls = TesmoJniGetClassTesmoContactInfo();
    jobject o = NewObject(env, cls, "TesmoContactInfo.<init>");
    if (o == nullptr) return nullptr;
    SetResultObject(env, cls, o, "emails", kTesmoJniListSignature, PropertyList(env, o, &contact->emails));
    SetResultObject(env, cls, o, "groups", kTesmoJniListSignature, TesmoJniStringListOut(env, &contact->groups));
    SetResultObject(env, cls, o, "handle", kTesmoJniStringSignature, TesmoJniZelString(env, &contact->handle));
    SetResultObject(env, cls, o, "id", kTesmoJniStringSignature, TesmoJniZelString(env, &contact->id));
    SetResultObject(env, cls, o, "name", kTesmoJniStringSignature, TesmoJniZelString(env, &contact->name));
    SetResultObject(env, cls, o, "nickname", kTesmoJniStringSignature, TesmoJniZelString(env, &contact->nickname));
    SetResultObject(env, cls, o, "photo", kTesmoJniStringSignature, TesmoJniZelString(env, &contact->photo));
    SetResultObject(env, cls, o, "telephones", kTesmoJniListSignature, PropertyList(env, o, &contact->telephones));
    if (jfieldID id = FieldOf(env, cls, "timestamp", "J")) env->SetLongField(o, id, static_cast<jlong>(contact->timestamp));
    return o;
}

void TesmoUserJniOnRoomSearchResults_(TesmoUser *user, const ZelString *searchText, TesmoUserSearchResult result,
                                      const ZelVector_TesmoRoomInfo *rooms, ZelSizeT total)
{
    TesmoJniEvent event(user, kTesmoJniUser);
    JNIEnv *env = event.env();
    if (env == nullptr) return;
    jstring text = TesmoJniZelString(env, searchText);
    jobject constant = TesmoUserSearchResultToJava_(env, result);
    jobject list = ListOf(env, rooms, TesmoRoomInfoToJava_);
    event.Call("OnRoomSearchResults", "(Ljava/lang/String;Lcom/tesmo/TesmoClient/Endpoint/TesmoUser$TesmoUserSearchResult;Ljava/util/ArrayList;J)V",
               text, constant, list, static_cast<jlong>(total));
    TesmoJniDelete(env, list);
    TesmoJniDelete(env, constant);
    TesmoJniDelete(env, text);
}

void TesmoUserJniOnUserSearchResults_(TesmoUser *user, const ZelString *searchText, TesmoUserSearchResult result,
                                      const ZelVector_TesmoContactInfo *contacts, ZelSizeT total)
{
    TesmoJniEvent event(user, kTesmoJniUser);
    JNIEnv *env = event.env();
    if (env == nullptr) return;
    jstring text = TesmoJniZelString(env, searchText);
    jobject constant = TesmoUserSearchResultToJava_(env, result);
    jobject list = ListOf(env, contacts, TesmoContactInfoToJava_);
    event.Call("OnUserSearchResults", "(Ljava/lang/String;Lcom/tesmo/TesmoClient/Endpoint/TesmoUser$TesmoUserSearchResult;Ljava/util/ArrayList;J)V",
               text, constant, list, static_cast<jlong>(total));
    TesmoJniDelete(env, list);
    TesmoJniDelete(env, constant);
    TesmoJniDelete(env, text);
}

void TesmoUserJniOnFavoriteRoomResults_(TesmoUser *user, TesmoUserSearchResult result, const ZelVector_TesmoRoomInfo *rooms)
{
    RoomListEvent(user, "OnFavoriteRoomResults", result, rooms);
}

void TesmoUserJniOnRecentRoomResults_(TesmoUser *user, TesmoUserSearchResult result, const ZelVector_TesmoRoomInfo *rooms)
{
    RoomListEvent(user, "OnRecentRoomResults", result, rooms);
}

extern "C" {

// The i-th field, relation and value make the i-th condition; an element of another kind (or
// null) is left out of its list.
JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoUser_AdvancedSearchRoomsNative(JNIEnv *env, jobject, jlong pointer,
                                                                                               jobject fields, jobject relations,
                                                                                               jobject values, jstring searchText,
                                                                                               jint start, jint max)
{
    ZelVector_TesmoRoomSearchField f;
    ZelVector_TesmoRoomSearchFieldConstruct(&f, TesmoJniAllocator());
    jclass fieldClass = env->FindClass("com/tesmo/TesmoClient/Endpoint/TesmoUser$TesmoRoomSearchField");
    TesmoJniForEachElement(env, fields, fieldClass, "AdvancedSearchRoomsNative fields", [&](jobject element) {
        const auto value = static_cast<TesmoRoomSearchField>(TesmoRoomSearchFieldFromJava_(env, element));
        (void)ZelVector_TesmoRoomSearchFieldPushBack(&f, &value);
    });
    TesmoJniDelete(env, fieldClass);
    ZelVector_TesmoRoomSearchFieldRelation r;
    ZelVector_TesmoRoomSearchFieldRelationConstruct(&r, TesmoJniAllocator());
    jclass relationClass = env->FindClass("com/tesmo/TesmoClient/Endpoint/TesmoUser$TesmoRoomSearchFieldRelation");
    TesmoJniForEachElement(env, relations, relationClass, "AdvancedSearchRoomsNative relations", [&](jobject element) {
        const auto value = static_cast<TesmoRoomSearchFieldRelation>(TesmoRoomSearchFieldRelationFromJava_(env, element));
        (void)ZelVector_TesmoRoomSearchFieldRelationPushBack(&r, &value);
    });
    TesmoJniDelete(env, relationClass);
    ZelVector_ZelString v;
    ZelVector_ZelStringConstruct(&v, TesmoJniAllocator());
    ReadValues(env, values, &v, "AdvancedSearchRoomsNative values");
    TesmoJniText text(env, searchText);
    const jboolean asked = text.ok() ? TesmoJniBoolean(TesmoUserAdvancedSearchRooms(TesmoJniHandle(pointer), &f, &r, &v, text.c_str(),
                                                                         static_cast<ZelUint32>(start), static_cast<ZelUint32>(max),
                                                                         TesmoUserJniOnRoomSearchResults_))
                                     : JNI_FALSE;
    ZelVector_ZelStringDestruct(&v);
    ZelVector_TesmoRoomSearchFieldRelationDestruct(&r);
    ZelVector_TesmoRoomSearchFieldDestruct(&f);
    return asked;
}

// The text is Java's own: the service's user search takes fields and values alone.
JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoUser_AdvancedSearchUsersNative(JNIEnv *env, jobject, jlong pointer,
                                                                                               jobject fields, jobject values, jstring,
                                                                                               jint start, jint max)
{
    ZelVector_TesmoUserSearchField f;
    ZelVector_TesmoUserSearchFieldConstruct(&f, TesmoJniAllocator());
    jclass fieldClass = env->FindClass("com/tesmo/TesmoClient/Endpoint/TesmoUser$TesmoUserSearchField");
    TesmoJniForEachElement(env, fields, fieldClass, "AdvancedSearchUsersNative fields", [&](jobject element) {
        const auto value = static_cast<TesmoUserSearchField>(TesmoUserSearchFieldFromJava_(env, element));
        (void)ZelVector_TesmoUserSearchFieldPushBack(&f, &value);
    });
    TesmoJniDelete(env, fieldClass);
    ZelVector_ZelString v;
    ZelVector_ZelStringConstruct(&v, TesmoJniAllocator());
    ReadValues(env, values, &v, "AdvancedSearchUsersNative values");
    const jboolean asked = TesmoJniBoolean(TesmoUserAdvancedSearchUsers(TesmoJniHandle(pointer), &f, &v, static_cast<ZelUint32>(start),
                                                             static_cast<ZelUint32>(max), TesmoUserJniOnUserSearchResults_));
    ZelVector_ZelStringDestruct(&v);
    ZelVector_TesmoUserSearchFieldDestruct(&f);
    return asked;
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoUser_SearchRoomsNative(JNIEnv *env, jobject, jlong pointer, jstring text,
                                                                                       jint start, jint max)
{
    return SearchRooms(env, pointer, text, start, max, TesmoUserSearchRooms);
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoUser_SearchRoomsWithNameNative(JNIEnv *env, jobject, jlong pointer,
                                                                                               jstring text, jint start, jint max)
{
    return SearchRooms(env, pointer, text, start, max, TesmoUserSearchRoomsWithName);
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoUser_SearchRoomsWithOwnerNative(JNIEnv *env, jobject, jlong pointer,
                                                                                                jstring text, jint start, jint max)
{
    return SearchRooms(env, pointer, text, start, max, TesmoUserSearchRoomsWithOwner);
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoUser_SearchRoomsWithSubjectNative(JNIEnv *env, jobject, jlong pointer,
                                                                                                  jstring text, jint start, jint max)
{
    return SearchRooms(env, pointer, text, start, max, TesmoUserSearchRoomsWithSubject);
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoUser_SearchConversationRoomsNative(JNIEnv *env, jobject, jlong pointer,
                                                                                                   jstring text, jint start, jint max)
{
    return SearchRooms(env, pointer, text, start, max, TesmoUserSearchConversationRooms);
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoUser_SearchTopicRoomsNative(JNIEnv *env, jobject, jlong pointer,
                                                                                            jstring text, jint start, jint max)
{
    return SearchRooms(env, pointer, text, start, max, TesmoUserSearchTopicRooms);
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoUser_SearchUsersNative(JNIEnv *env, jobject, jlong pointer, jstring text,
                                                                                       jint start, jint max)
{
    TesmoJniText t(env, text);
    return t.ok() ? TesmoJniBoolean(TesmoUserSearchUsers(TesmoJniHandle(pointer), t.c_str(), static_cast<ZelUint32>(start), static_cast<ZelUint32>(max),
                                             TesmoUserJniOnUserSearchResults_))
                  : JNI_FALSE;
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoUser_GetFavoriteRoomsNative(JNIEnv *, jobject, jlong pointer, jint start,
                                                                                            jint max)
{
    return TesmoJniBoolean(TesmoUserGetFavoriteRooms(TesmoJniHandle(pointer), static_cast<ZelUint32>(start), static_cast<ZelUint32>(max),
                                         TesmoUserJniOnFavoriteRoomResults_));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoUser_GetRecentRoomsNative(JNIEnv *, jobject, jlong pointer, jint start,
                                                                                          jint max)
{
    return TesmoJniBoolean(TesmoUserGetRecentRooms(TesmoJniHandle(pointer), static_cast<ZelUint32>(start), static_cast<ZelUint32>(max),
                                       TesmoUserJniOnRecentRoomResults_));
}

} // extern "C"
