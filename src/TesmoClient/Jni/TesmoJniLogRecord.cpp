// The Java form of a log record, shared by every log listener of the bindings.
#include "TesmoClient/Jni/TesmoJniLogRecord.h"

#include "TesmoClient/Jni/TesmoJniKinds.h"

namespace {

// "J" is the JNI code for a long. A failed lookup leaves a Java exception pending, which must be
// cleared before the next field is set; the field then keeps its default value.
void SetLong(JNIEnv *env, jclass cls, jobject record, const char *name, jlong value)
{
    if (jfieldID field = env->GetFieldID(cls, name, "J")) env->SetLongField(record, field, value);
    else TesmoJniClearException(env, name);
}

void SetInt(JNIEnv *env, jclass cls, jobject record, const char *name, jint value)
{
    if (jfieldID field = env->GetFieldID(cls, name, "I")) env->SetIntField(record, field, value);
    else TesmoJniClearException(env, name);
}

// Sets an object field and deletes the local reference of its value.
void SetObject(JNIEnv *env, jclass cls, jobject record, const char *name, const char *signature, jobject value)
{
    // A null value is stored as a Java null, which is how absent texts of the record arrive.
    if (jfieldID field = env->GetFieldID(cls, name, signature)) env->SetObjectField(record, field, value);
    else TesmoJniClearException(env, name);
    TesmoJniDelete(env, value);
}

} // namespace

// Builds the object through its no-argument constructor and then fills it by field name, so
// renaming a Java field breaks the link here without a compile error. A category of -1 would cross
// as 4294967295.
jobject TesmoJniLogRecordOut(JNIEnv *env, const TesmoLogRecord *record)
{
    if (record == nullptr) return nullptr;
    jclass cls = TesmoJniGetClassTesmoLogRecord();
    jmethodID init = env->GetMethodID(cls, "<init>", "()V");
    if (init == nullptr) {
        TesmoJniClearException(env, "TesmoLogRecord()");
        return nullptr;
    }
    jobject object = env->NewObject(cls, init);
    // The exception check comes first so that whatever the constructor threw is cleared even when
    // the result is null.
    if (TesmoJniClearException(env, "TesmoLogRecord()") || object == nullptr) return nullptr;
    // The category number is unsigned on the way out: it is a number, never a negative one.
    SetLong(env, cls, object, "categoryName", static_cast<jlong>(static_cast<ZelUint32>(record->category)));
    SetLong(env, cls, object, "eventTime", static_cast<jlong>(record->eventTime));
    // Each object value is created, stored and released before the next one, so local references
    // do not pile up while many records are logged from one native call.
    SetObject(env, cls, object, "file", "Ljava/lang/String;", TesmoJniStringOrNull(env, record->file));
    SetObject(env, cls, object, "functionName", "Ljava/lang/String;", TesmoJniStringOrNull(env, record->functionName));
    SetObject(env, cls, object, "level", "Lcom/tesmo/TesmoClient/Endpoint/TesmoLogRecord$TesmoLogLevel;",
              TesmoJniLogLevelOut(env, record->level));
    SetInt(env, cls, object, "line", static_cast<jint>(record->line));
    SetObject(env, cls, object, "message", "Ljava/lang/String;", TesmoJniStringOrNull(env, record->message));
    SetObject(env, cls, object, "name", "Ljava/lang/String;", TesmoJniStringOrNull(env, record->categoryName));
    SetObject(env, cls, object, "threadName", "Ljava/lang/String;", TesmoJniStringOrNull(env, record->threadName));
    return object;
}
