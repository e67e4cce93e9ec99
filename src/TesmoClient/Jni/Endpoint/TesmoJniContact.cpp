#include "TesmoClient/Jni/Endpoint/TesmoJniContact.h"

#include <cstring>

#include "TesmoClient/Jni/Endpoint/TesmoJniEndpointEnums.h"
#include "TesmoClient/Jni/Endpoint/TesmoJniLists.h"
#include "TesmoClient/Jni/TesmoJni.h"
#include "TesmoClient/Jni/TesmoJniClassCache.h"

namespace {

constexpr char kPresence[] = "Lcom/tesmo/TesmoClient/Endpoint/TesmoContact$TesmoContactPresenceState;";
constexpr char kSubscription[] = "Lcom/tesmo/TesmoClient/Endpoint/TesmoContact$TesmoContactSubscriptionState;";

void Set(JNIEnv *env, jclass cls, jobject target, const char *name, const char *signature, jobject value)
{
    jfieldID field = env->GetFieldID(cls, name, signature);
    if (field != nullptr) env->SetObjectField(target, field, value);
    else TesmoJniClearException(env, name);
    TesmoJniDelete(env, value);
}

// The e-mail or telephone entries, each a TesmoContactProperty whose enclosing contact is the
// contact being made.
jobject PropertyList(JNIEnv *env, jobject contact, const ZelVector_TesmoContactProperty *properties)
{
    jmethodID add = nullptr;
    jobject list = TesmoJniNewList(env, &add);
    jclass cls = TesmoJniGetClassTesmoContactProperty();
    jmethodID init = list != nullptr ? env->GetMethodID(cls, "<init>", "(Lcom/tesmo/TesmoClient/Endpoint/TesmoContact;)V") : nullptr;
    if (init == nullptr) {
        TesmoJniClearException(env, "TesmoContactProperty.<init>");
        return list;
    }
    for (const TesmoContactProperty *p = properties->begin; p != properties->end; ++p) {
        jobject property = env->NewObject(cls, init, contact);
        if (property == nullptr) {
            TesmoJniClearException(env, "TesmoContactProperty.<init>");
            continue;
        }
        Set(env, cls, property, "types", kTesmoJniListSignature, TesmoJniStringListOut(env, &p->types));
        Set(env, cls, property, "value", kTesmoJniStringSignature, TesmoJniZelString(env, &p->value));
        TesmoJniListAdd(env, list, add, property);
    }
    return list;
}

// ---- From Java ----

jobject GetObject(JNIEnv *env, jobject o, const char *name, const char *signature)
{
    jclass cls = env->GetObjectClass(o);
    jfieldID field = env->GetFieldID(cls, name, signature);
    env->DeleteLocalRef(cls);
    if (field == nullptr) {
        TesmoJniClearException(env, name);
        return nullptr;
    }
    return env->GetObjectField(o, field);
}

// The text of a string field into a constructed member ("" for null).
void ReadString(JNIEnv *env, jobject o, const char *name, ZelString *out)
{
    auto s = static_cast<jstring>(GetObject(env, o, name, kTesmoJniStringSignature));
    TesmoJniText text(env, s);
    if (ZelStringConstructCStrLen(out, text.c_str(), static_cast<ZelUint>(text.size()), TesmoJniAllocator()) == nullptr)
        ZelStringConstructDefault(out, TesmoJniAllocator());
    TesmoJniDelete(env, s);
}

// Each element of a list field, in order, handed to read (which appends what it can keep).
template <class Read>
void ForEach(JNIEnv *env, jobject o, const char *name, Read &&read)
{
    jobject list = GetObject(env, o, name, kTesmoJniListSignature);
    if (list == nullptr) return;
    jclass cls = env->GetObjectClass(list);
    jmethodID get = env->GetMethodID(cls, "get", "(I)Ljava/lang/Object;"), size = env->GetMethodID(cls, "size", "()I");
    env->DeleteLocalRef(cls);
    if (get != nullptr && size != nullptr) {
        const jint n = env->CallIntMethod(list, size);
        for (jint i = 0; i < n && !TesmoJniClearException(env, name); ++i) {
            jobject element = env->CallObjectMethod(list, get, i);
            if (TesmoJniClearException(env, name)) break;
            if (element != nullptr) read(element);
            TesmoJniDelete(env, element);
        }
    }
    TesmoJniClearException(env, name);
    env->DeleteLocalRef(list);
}

void ReadStrings(JNIEnv *env, jobject o, const char *name, ZelVector_ZelString *out)
{
    ZelVector_ZelStringConstruct(out, TesmoJniAllocator());
    ForEach(env, o, name, [&](jobject element) {
        TesmoJniText text(env, static_cast<jstring>(element));
        ZelString s;
        if (!text.ok() || ZelStringConstructCStrLen(&s, text.c_str(), static_cast<ZelUint>(text.size()), TesmoJniAllocator()) == nullptr)
            return;
        (void)ZelVector_ZelStringPushBack(out, &s);
        ZelStringDestruct(&s);
    });
}

void ReadProperties(JNIEnv *env, jobject o, const char *name, ZelVector_TesmoContactProperty *out)
{
    ZelVector_TesmoContactPropertyConstruct(out, TesmoJniAllocator());
    ForEach(env, o, name, [&](jobject element) {
        TesmoContactProperty p;
        ReadString(env, element, "value", &p.value);
        ReadStrings(env, element, "types", &p.types);
        (void)ZelVector_TesmoContactPropertyPushBack(out, &p);
        TesmoContactPropertyDestruct(&p);
    });
}

template <class Convert>
int ReadState(JNIEnv *env, jobject o, const char *name, const char *signature, Convert convert)
{
    jobject constant = GetObject(env, o, name, signature);
    int value = 0;
    if (constant != nullptr) (void)convert(env, constant, &value);
    TesmoJniDelete(env, constant);
    return value;
}

} // namespace

jobject TesmoContactToJava_(JNIEnv *env, const TesmoContact *contact)
{
    jclass cls = TesmoJniGetClassTesmoContact();
    jmethodID init = cls != nullptr ? env->GetMethodID(cls, "<init>", "()V") : nullptr;
    jobject c = init != nullptr ? env->NewObject(cls, init) : nullptr;
    if (c == nullptr) {
        TesmoJniClearException(env, "TesmoContact.<init>");
        return nullptr;
    }
    jobject emails = PropertyList(env, c, &contact->emails);
    jobject groups = TesmoJniStringListOut(env, &contact->groups);
    jstring handle = TesmoJniZelString(env, &contact->handle), id = TesmoJniZelString(env, &contact->id);
    jstring name = TesmoJniZelString(env, &contact->name), nickname = TesmoJniZelString(env, &contact->nickname);
    jstring photo = TesmoJniZelString(env, &contact->photo);
    jobject presence = TesmoContactPresenceStateToJava_(env, contact->presenceState);
    jstring status = TesmoJniZelString(env, &contact->presenceStatus);
    jobject publication = TesmoContactSubscriptionStateToJava_(env, contact->publicationState);
    jobject subscription = TesmoContactSubscriptionStateToJava_(env, contact->subscriptionState);
    jobject telephones = PropertyList(env, c, &contact->telephones);
    Set(env, cls, c, "emails", kTesmoJniListSignature, emails);
    Set(env, cls, c, "groups", kTesmoJniListSignature, groups);
    Set(env, cls, c, "handle", kTesmoJniStringSignature, handle);
    Set(env, cls, c, "id", kTesmoJniStringSignature, id);
    Set(env, cls, c, "name", kTesmoJniStringSignature, name);
    Set(env, cls, c, "nickname", kTesmoJniStringSignature, nickname);
    Set(env, cls, c, "photo", kTesmoJniStringSignature, photo);
    Set(env, cls, c, "presenceState", kPresence, presence);
    Set(env, cls, c, "presenceStatus", kTesmoJniStringSignature, status);
    Set(env, cls, c, "publicationState", kSubscription, publication);
    Set(env, cls, c, "subscriptionState", kSubscription, subscription);
    Set(env, cls, c, "telephones", kTesmoJniListSignature, telephones);
    jfieldID timestamp = env->GetFieldID(cls, "timestamp", "J");
    if (timestamp != nullptr) env->SetLongField(c, timestamp, static_cast<jlong>(contact->timestamp));
    else TesmoJniClearException(env, "timestamp");
    return c;
}

void TesmoContactFromJava_(JNIEnv *env, jobject contact, TesmoContact *out)
{
    ReadProperties(env, contact, "emails", &out->emails);
    ReadStrings(env, contact, "groups", &out->groups);
    ReadString(env, contact, "handle", &out->handle);
    ReadString(env, contact, "id", &out->id);
    ReadString(env, contact, "name", &out->name);
    ReadString(env, contact, "nickname", &out->nickname);
    ReadString(env, contact, "photo", &out->photo);
    out->presenceState = TesmoContactPresenceState(ReadState(env, contact, "presenceState", kPresence, TesmoContactPresenceStateFieldFromJava_));
    ReadString(env, contact, "presenceStatus", &out->presenceStatus);
    out->publicationState =
        TesmoContactSubscriptionState(ReadState(env, contact, "publicationState", kSubscription, TesmoContactSubscriptionStateFromJava_));
    out->subscriptionState =
        TesmoContactSubscriptionState(ReadState(env, contact, "subscriptionState", kSubscription, TesmoContactSubscriptionStateFromJava_));
    ReadProperties(env, contact, "telephones", &out->telephones);
    jclass cls = env->GetObjectClass(contact);
    jfieldID timestamp = env->GetFieldID(cls, "timestamp", "J");
    env->DeleteLocalRef(cls);
    out->timestamp = timestamp != nullptr ? static_cast<ZelInt64>(env->GetLongField(contact, timestamp)) : 0;
    if (timestamp == nullptr) TesmoJniClearException(env, "timestamp");
}
