#include "TesmoClient/Jni/Endpoint/TesmoJniChatMessage.h"

#include "TesmoClient/Jni/Endpoint/TesmoJniEndpointEnums.h"
#include "TesmoClient/Jni/TesmoJni.h"
#include "TesmoClient/Jni/TesmoJniClassCache.h"

namespace {

void SetMessageObject(JNIEnv *env, jclass cls, jobject target, const char *name, const char *signature, jobject value)
{
    jfieldID field = env->GetFieldID(cls, name, signature);
    if (field != nullptr) env->SetObjectField(target, field, value);
    else TesmoJniClearException(env, name);
    TesmoJniDelete(env, value);
}

void SetMessageLong(JNIEnv *env, jclass cls, jobject target, const char *name, jlong value)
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
    SetMessageObject(env, cls, object, "body", "Ljava/lang/String;", body);
    SetMessageLong(env, cls, object, "id", static_cast<jlong>(message->id));
    SetMessageObject(env, cls, object, "senderType", "Lcom/tesmo/TesmoClient/Endpoint/TesmoChatMessage$TesmoChatMessageSenderType;",
              senderType);
    SetMessageLong(env, cls, object, "timestamp", static_cast<jlong>(message->timestamp));
    SetMessageObject(env, cls, object, "type", "Lcom/tesmo/TesmoClient/Endpoint/TesmoChatMessage$TesmoChatMessageType;", type);
    SetMessageObject(env, cls, object, "userId", "Ljava/lang/String;", userId);
    return object;
}
