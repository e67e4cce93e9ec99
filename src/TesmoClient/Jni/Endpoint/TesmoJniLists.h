// What the record natives share: new Java lists filled element by element, and the elements of
// a Java list argument read in order (TesmoJniZelText, a library string of a Java text, is in
// TesmoJni.h).
#ifndef TESMO_CLIENT_JNI_ENDPOINT_TESMO_JNI_LISTS_H
#define TESMO_CLIENT_JNI_ENDPOINT_TESMO_JNI_LISTS_H

#include <jni.h>

#include "TesmoClient/Jni/TesmoJni.h"
#include "Utils/ZelStringVector.h"

// A new java.util.ArrayList and its "add", or null (nothing pending) when the VM refuses it.
jobject TesmoJniNewList(JNIEnv *env, jmethodID *add);
// Adds the element to the list (when both exist) and deletes the element's local reference.
void TesmoJniListAdd(JNIEnv *env, jobject list, jmethodID add, jobject element);
// A new list of the strings, in order ("" for a string without buffer).
jobject TesmoJniStringListOut(JNIEnv *env, const ZelVector_ZelString *strings);
// Calls visit(element) for each element of a list argument, in order, skipping (with a log line
// naming `where`) null elements and elements not of `cls` (any class when null); each element's
// local reference is deleted after its visit. A null list visits nothing.
template <class Visit>
void TesmoJniForEachElement(JNIEnv *env, jobject list, jclass cls, const char *where, Visit &&visit);

void TesmoJniListSkipped_(const char *where, bool null);

// The elements of a java.util.List argument by index, through its own get and size; an element of
// another class than the one asked for reads as null.
class TesmoJniListReader {
public:
    TesmoJniListReader(JNIEnv *env, jobject list) : env_(env), list_(list)
    {
        if (list == nullptr) return;
        jclass cls = env->GetObjectClass(list);
        get_ = env->GetMethodID(cls, "get", "(I)Ljava/lang/Object;");
        jmethodID size = get_ != nullptr ? env->GetMethodID(cls, "size", "()I") : nullptr;
        env->DeleteLocalRef(cls);
        if (size == nullptr) {
            TesmoJniClearException(env, "list in");
            return;
        }
        size_ = env->CallIntMethod(list, size);
        if (TesmoJniClearException(env, "List.size")) size_ = 0;
    }
    jint size() const { return size_; }
    // The element at index when it is an instance of cls, else null (a failed get ends the walk).
    jobject At(jint index, jclass cls)
    {
        jobject element = env_->CallObjectMethod(list_, get_, index);
        if (TesmoJniClearException(env_, "List.get")) {
            size_ = 0;
            return nullptr;
        }
        if (element != nullptr && !env_->IsInstanceOf(element, cls)) {
            env_->DeleteLocalRef(element);
            return nullptr;
        }
        return element;
    }

private:
    JNIEnv *env_;
    jobject list_;
    jmethodID get_ = nullptr;
    jint size_ = 0;
};

template <class Visit>
void TesmoJniForEachElement(JNIEnv *env, jobject list, jclass cls, const char *where, Visit &&visit)
{
    if (list == nullptr) return;
    jclass listClass = env->GetObjectClass(list);
    jmethodID get = env->GetMethodID(listClass, "get", "(I)Ljava/lang/Object;"), size = env->GetMethodID(listClass, "size", "()I");
    env->DeleteLocalRef(listClass);
    if (get == nullptr || size == nullptr) {
        TesmoJniClearException(env, where);
        return;
    }
    const jint n = env->CallIntMethod(list, size);
    if (TesmoJniClearException(env, where)) return;
    for (jint i = 0; i < n; ++i) {
        jobject element = env->CallObjectMethod(list, get, i);
        if (TesmoJniClearException(env, where)) break;
        if (element == nullptr || (cls != nullptr && !env->IsInstanceOf(element, cls))) TesmoJniListSkipped_(where, element == nullptr);
        else visit(element);
        TesmoJniDelete(env, element);
    }
}

#endif
