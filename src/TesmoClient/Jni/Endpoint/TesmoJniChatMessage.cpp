#include "TesmoClient/Jni/Endpoint/TesmoJniChatMessage.h"

#include "TesmoClient/Jni/Endpoint/TesmoJniEndpointEnums.h"
#include "TesmoClient/Jni/TesmoJni.h"
#include "TesmoClient/Jni/TesmoJniClassCache.h"

namespace {

void SetObject(JNIEnv *env, jclass cls, jobject target, const char *name, const char *signature, jobject value)
{
    jfieldID field = env->GetFieldID(cls, name, signature);
    if (field != nullptr) env->SetObjectField(target, field, value);
    else TesmoJniClearException(env, name);
    TesmoJniDelete(env, value);
}

void SetLong(JNIEnv *env, jclass cls, jobject target, const char *name, jlong value)
{
    jfieldID field = env->GetFieldID(cls, name, "J");
    if (field != nullptr) env->SetLongField(target, field, value);
    else TesmoJniClearException(env, name);
}

} // namespace

jobject TesmoChatMessageToJava_(JNIEnv *env, const TesmoChatMessage *message)
{
    jclass cls = TesmoJniGetClassTesmoChatMessage();
    jmethodID init = cls != nullptr ? env->GetMethodID(cls, "<init>", "()V") : nullptr;
    if (init == nullptr) {
        TesmoJniClearException(env, "TesmoChatMessage.<init>");
        return nullptr;
    }
    jobject object = env->NewObject(cls, init);
    if (object == nullptr) {
        TesmoJniClearException(env, "TesmoChatMessage.<init>");
        return nullptr;
    }
    jstring body = TesmoJniZelString(env, &message->body);
    jobject senderType = TesmoChatMessageSenderTypeToJava_(env, message->senderType);
    jobject type = TesmoChatMessageTypeToJava_(env, message->type);
    jstring userId = TesmoJniZelString(env, &message->userId);
    SetObject(env, cls, object, "body", "Ljava/lang/String;", body);
    SetLong(env, cls, object, "id", static_cast<jlong>(message->id));
    SetObject(env, cls, object, "senderType", "Lcom/tesmo/TesmoClient/Endpoint/TesmoChatMessage$TesmoChatMessageSenderType;",
              senderType);
    SetLong(env, cls, object, "timestamp", static_cast<jlong>(message->timestamp));
    SetObject(env, cls, object, "type", "Lcom/tesmo/TesmoClient/Endpoint/TesmoChatMessage$TesmoChatMessageType;", type);
    SetObject(env, cls, object, "userId", "Ljava/lang/String;", userId);
    return object;
}
