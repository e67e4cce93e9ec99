#include "Os/ZelOs.h"

#include "Crypto/ZelLogHash.h"
#include "Crypto/ZelRandomSource.h"
#include "Os/ZelAndroid.h"
#include "Os/ZelFile.h"
#include "Os/ZelInitTableProbe.h"
#include "Os/ZelLog.h"
#include "Os/ZelMemory.h"
#include "Os/ZelMutex.h"
#include "Os/ZelOsInternal.h"
#include "Os/ZelPoolAllocator.h"
#include "Os/ZelProcessor.h"
#include "Os/ZelQueue.h"
#include "Os/ZelThread.h"
#include "Os/ZelTime.h"
#include "Os/ZelTimer.h"
#include "Utils/ZelUtils.h"

#include <sys/utsname.h>

namespace {

// Memory and the default allocator come before the processor and threads, whose records are
// allocated at initialisation; the log comes before everything that registers a category, and
// comes up with the key of its hashing of sensitive strings.
constexpr ZelInitTableEntry kTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},
    {ZelRandomInitialize, ZelRandomUninitialize},
    {ZelLogHashInitialize, ZelLogHashUninitialize},
    {ZelTimeInitialize, nullptr},
    {ZelMutexInitialize, nullptr},
    {ZelMemoryInitialize, ZelMemoryUninitialize},
    {ZelMallocAllocatorInitialize, ZelMallocAllocatorUninitialize},
    {ZelProcessorInitialize, ZelProcessorUninitialize},
    {ZelThreadInitialize, ZelThreadUninitialize},
    {ZelPoolAllocatorInitialize, ZelPoolAllocatorUninitialize},
    {ZelTimerInitialize, ZelTimerUninitialize},
    {ZelQueueInitialize, ZelQueueUninitialize},
    {ZelFileInitialize, ZelFileUninitialize},
    {ZelAndroidInitialize, ZelAndroidUninitialize},
};
// What runs: the same entries, each passing through the tests' probe when one is set.
constexpr auto kRun = zel::inittable::Probed<kTable>();

ZelInt gInitCount = 0;

} // namespace

ZelBool ZelOsInitialize(void)
{
    return ZelInitTableInitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount);
}

void ZelOsUninitialize(void)
{
    ZelInitTableUninitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount);
}

ZelString *ZelOsGetName(ZelString *string)
{
#ifdef __ANDROID__
    return ZelStringAssignCStr(string, "Android");
#else
    // The kernel's own name of the system the library runs on ("Linux").
    struct utsname names;
    return ZelStringAssignCStr(string, uname(&names) == 0 ? names.sysname : "Unknown");
#endif
}

ZelString *ZelOsGetVersion(ZelString *string)
{
#ifdef __ANDROID__
    return ZelOsGetAndroidRelease_(string);
#else
    // The release of the kernel named by ZelOsGetName, so that name and version describe the
    // same system.
    struct utsname names;
    if (uname(&names) != 0) return nullptr;
    return ZelStringAssignCStr(string, names.release);
#endif
}

ZelString *ZelOsGetAndroidRelease_(ZelString *string)
{
    ZelAndroid android;
    if (ZelAndroidConstruct(&android) == nullptr) return nullptr;
    JNIEnv *env = ZelAndroidGetEnv(&android);
    if (env == nullptr) {
        ZelAndroidDestruct(&android);
        return nullptr;
    }
    bool ok = false;
    jclass version = ZelAndroidGetCacheClassReference(&android, "android/os/Build$VERSION");
    if (version != nullptr) {
        jfieldID release = ZelAndroidGetStaticFieldId(&android, version, "RELEASE", "Ljava/lang/String;");
        if (release != nullptr) {
            auto text = static_cast<jstring>(env->GetStaticObjectField(version, release));
            if (text != nullptr) {
                const char *chars = env->GetStringUTFChars(text, nullptr);
                if (chars != nullptr) {
                    ok = ZelStringAssignCStr(string, chars) != nullptr;
                    env->ReleaseStringUTFChars(text, chars);
                }
                env->DeleteLocalRef(text);
            }
        }
        ZelAndroidReleaseCacheClassReference(&android, version);
    }
    // A failed string read (out of memory on the Java side) leaves an exception behind.
    if (env->ExceptionCheck()) env->ExceptionClear();
    ZelAndroidReleaseEnv(&android);
    ZelAndroidDestruct(&android);
    return ok ? string : nullptr;
}

ZelBool ZelMediaTransportInitialize(void)
{
    return true;
}

void ZelMediaTransportUninitialize(void) {}
