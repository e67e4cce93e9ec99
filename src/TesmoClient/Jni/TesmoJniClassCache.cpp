// JNI_OnLoad: the virtual machine and the class table, written on the loading thread before any
// native can run, read afterwards from every thread without a lock.
#include "TesmoClient/Jni/TesmoJniClassCache.h"

#include <atomic>

namespace {

JavaVM *gVm = nullptr;
jclass gClasses[TESMO_JNI_CLASS_COUNT] = {};
std::atomic<jobject> gApplicationContext{nullptr};

#define TESMO_JNI_PATH(accessor, path, suffix) path,
constexpr const char *kPaths[] = {TESMO_JNI_CLASSES(TESMO_JNI_PATH)};
#undef TESMO_JNI_PATH
static_assert(sizeof kPaths / sizeof kPaths[0] == TESMO_JNI_CLASS_COUNT);

// The entry of each accessor, counted in the order of the table.
enum : int {
#define TESMO_JNI_INDEX(accessor, path, suffix) kIndex##suffix,
    TESMO_JNI_CLASSES(TESMO_JNI_INDEX)
#undef TESMO_JNI_INDEX
};

} // namespace

extern "C" JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM *vm, void * /*reserved*/)
{
    gVm = vm;
    JNIEnv *env = nullptr;
    if (vm->GetEnv(reinterpret_cast<void **>(&env), JNI_VERSION_1_6) != JNI_OK || env == nullptr) return JNI_ERR;
    for (int i = 0; i < TESMO_JNI_CLASS_COUNT; ++i) {
        // A missing class is a broken installation: its lookup's exception stays pending for the
        // loader to report, and the load fails instead of leaving an entry no native checks.
        jclass local = env->FindClass(kPaths[i]);
        if (local == nullptr) return JNI_ERR;
        gClasses[i] = static_cast<jclass>(env->NewGlobalRef(local));
        env->DeleteLocalRef(local);
        if (gClasses[i] == nullptr) return JNI_ERR;
    }
    return JNI_VERSION_1_6;
}

JavaVM *TesmoJniGetJavaVm() { return gVm; }

jclass TesmoJniGetClassAt(int index) { return index >= 0 && index < TESMO_JNI_CLASS_COUNT ? gClasses[index] : nullptr; }

#define TESMO_JNI_DEFINE_ACCESSOR_1(suffix) \
    jclass TesmoJniGetClass##suffix() { return gClasses[kIndex##suffix]; }
#define TESMO_JNI_DEFINE_ACCESSOR_0(suffix)
#define TESMO_JNI_DEFINE_ACCESSOR(accessor, path, suffix) TESMO_JNI_DEFINE_ACCESSOR_##accessor(suffix)
TESMO_JNI_CLASSES(TESMO_JNI_DEFINE_ACCESSOR)

void TesmoJniSetApplicationContext(jobject globalReference) { gApplicationContext.store(globalReference); }

jobject TesmoJniGetApplicationContext() { return gApplicationContext.load(); }
