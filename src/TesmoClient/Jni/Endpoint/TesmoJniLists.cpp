#include "TesmoClient/Jni/Endpoint/TesmoJniLists.h"

#include "Os/ZelLog.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"

namespace {

constexpr char kFile[] = "TesmoClient/Jni/Endpoint/TesmoJniLists";

} // namespace

jobject TesmoJniNewList(JNIEnv *env, jmethodID *add)
{
    jclass cls = env->FindClass("java/util/ArrayList");
    if (cls == nullptr) {
        TesmoJniClearException(env, "java/util/ArrayList");
        return nullptr;
    }
    jmethodID init = env->GetMethodID(cls, "<init>", "()V");
    *add = init != nullptr ? env->GetMethodID(cls, "add", "(Ljava/lang/Object;)Z") : nullptr;
    jobject list = *add != nullptr ? env->NewObject(cls, init) : nullptr;
    env->DeleteLocalRef(cls);
    if (TesmoJniClearException(env, "ArrayList")) {
        TesmoJniDelete(env, list);
        return nullptr;
    }
    return list;
}

void TesmoJniListAdd(JNIEnv *env, jobject list, jmethodID add, jobject element)
{
    if (list != nullptr && element != nullptr) {
        env->CallBooleanMethod(list, add, element);
        TesmoJniClearException(env, "ArrayList.add");
    }
    TesmoJniDelete(env, element);
}

jobject TesmoJniStringListOut(JNIEnv *env, const ZelVector_ZelString *strings)
{
    jmethodID add = nullptr;
    jobject list = TesmoJniNewList(env, &add);
    for (const ZelString *s = strings->begin; list != nullptr && s != strings->end; ++s) TesmoJniListAdd(env, list, add, TesmoJniZelString(env, s));
    return list;
}

void TesmoJniListSkipped_(const char *where, bool null)
{
    ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "%s: %s list element skipped", where, null ? "a null" : "a foreign");
}
