#include "DeviceManager/ZelVideoCapturerManager.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "DeviceManager/ZelDeviceManagerInternal.h"
#include "DeviceManager/ZelVideoCapturerAndroid.h"
#include "DeviceManager/ZelVideoCapturerStandIn.h"
#include "Os/ZelLog.h"
#include "Os/ZelMemory.h"
#include "Os/ZelMutex.h"

ZelInt zelVideoCapturerManagerLogCategory = -1;

namespace {

constexpr const char *kFile = "DeviceManager/ZelVideoCapturerManager";
constexpr const char *kManagerClass = "com/tesmo/ZelDeviceManager/ZelVideoCapturerManager";

ZelVideoCapturerManagerInternal gCapturerManager;
bool gCapturersBuilt = false;

const ZelVideoCapturerManagerPlatformHooks *gManagerHooks = nullptr;

const ZelVideoCapturerManagerPlatformHooks *ManagerHooks()
{
    const ZelVideoCapturerManagerPlatformHooks *h = __atomic_load_n(&gManagerHooks, __ATOMIC_ACQUIRE);
    return h != nullptr ? h : ZelVideoCapturerManagerPlatformDefaultHooks_();
}

using Locked = zel::MutexLock;

ZelVideoCapturer *At(const ZelVideoCapturerManagerInternal *m, ZelSizeT i)
{
    return static_cast<ZelVideoCapturer *>(m->capturers.begin[i]);
}

ZelSizeT Count(const ZelVideoCapturerManagerInternal *m) { return ZelVector_ZelVoidPtrSize(&m->capturers); }

// Calls every registration's callback in list order; the caller holds the lock.
void Tell(ZelVideoCapturerManagerInternal *m, ZelVideoCapturerManagerEvent event, ZelVideoCapturer *capturer)
{
    for (ZelVideoCapturerManagerNode *n = m->registrations.next; n != &m->registrations;) {
        ZelVideoCapturerManagerNode *next = n->next; // a callback may stop its own registration
        ZelVideoCapturerManager *r = n->registration;
        if (r->callback != nullptr) r->callback(r, event, capturer, r->data);
        n = next;
    }
}

void DestroyCapturer(ZelVideoCapturerManagerInternal *m, ZelVideoCapturer *c)
{
    ZelVideoCapturerDestruct(c);
    ZelAllocatorDeallocate(m->allocator, c, sizeof *c);
}

void CapturerCallback(ZelVideoCapturer *capturer, ZelVideoCapturerEvent event, const void *, void *data)
{
    static const int kForward[] = {ZEL_VIDEOCAPTURERMANAGEREVENT_Configured, ZEL_VIDEOCAPTURERMANAGEREVENT_Suspended,
                                   ZEL_VIDEOCAPTURERMANAGEREVENT_Unsuspended, ZEL_VIDEOCAPTURERMANAGEREVENT_Started,
                                   ZEL_VIDEOCAPTURERMANAGEREVENT_Stopped,     -1,
                                   -1,                                        ZEL_VIDEOCAPTURERMANAGEREVENT_InUse,
                                   ZEL_VIDEOCAPTURERMANAGEREVENT_Available};
    if (static_cast<unsigned>(event) >= sizeof kForward / sizeof kForward[0] || kForward[event] < 0) return;
    auto *m = static_cast<ZelVideoCapturerManagerInternal *>(data);
    Locked lock(&m->lock);
    Tell(m, static_cast<ZelVideoCapturerManagerEvent>(kForward[event]), capturer);
}

bool HasId(const ZelVector_ZelString *ids, const ZelString *id)
{
    for (const ZelString *s = ids->begin; s != ids->end; ++s)
        if (ZelStringEqual(s, id)) return true;
    return false;
}

bool AddDevice(ZelVideoCapturerManagerInternal *m, const ZelString *id)
{
    void *block = ZelAllocatorAllocate(m->allocator, sizeof(ZelVideoCapturer));
    if (block == nullptr) return false;
    auto *c = static_cast<ZelVideoCapturer *>(block);
    if (ZelVideoCapturerConstruct(c, id, ManagerHooks()->capturerPlatformData, m->allocator) == nullptr) {
        ZelAllocatorDeallocate(m->allocator, block, sizeof(ZelVideoCapturer));
        return false;
    }
    void *p = c;
    if (!ZelVector_ZelVoidPtrPushBack(&m->capturers, &p)) {
        DestroyCapturer(m, c);
        return false;
    }
    ZelVideoCapturerAddEventListener(c, CapturerCallback, m);
    Tell(m, ZEL_VIDEOCAPTURERMANAGEREVENT_Added, c);
    return true;
}

// Takes the capturers whose device is gone out of the vector, telling every registration; the
// caller destroys them once the lock is released.
void RemoveDevices(ZelVideoCapturerManagerInternal *m, const ZelVector_ZelString *ids, std::vector<ZelVideoCapturer *> &gone)
{
    for (ZelSizeT i = 0; i < Count(m);) {
        ZelVideoCapturer *c = At(m, i);
        if (HasId(ids, &c->id)) {
            ++i;
            continue;
        }
        ZEL_LOG_INFO(zelVideoCapturerManagerLogCategory, kFile, "Video capturer device removed: %s (%s)",
                     ZelStringCStr(&c->name), ZelStringCStr(&c->id));
        ZelVector_ZelVoidPtrErase(&m->capturers, m->capturers.begin + i);
        ZelVideoCapturerRemoveEventListener(c, CapturerCallback, m);
        Tell(m, ZEL_VIDEOCAPTURERMANAGEREVENT_Removed, c);
        gone.push_back(c);
    }
}

ZelVideoCapturerManagerAndroid *AndroidOf(ZelVideoCapturerManagerInternal *m)
{
    return static_cast<ZelVideoCapturerManagerAndroid *>(m->platform);
}

using zel::devicemanager::Threw;

} // namespace

extern "C" {

const ZelVideoCapturerManagerPlatformHooks *
ZelVideoCapturerManagerPlatformSetHooks_(const ZelVideoCapturerManagerPlatformHooks *hooks)
{
    return __atomic_exchange_n(&gManagerHooks, hooks, __ATOMIC_ACQ_REL);
}

ZelVideoCapturerManagerInternal *ZelVideoCapturerManagerInternalGet_(void) { return gCapturersBuilt ? &gCapturerManager : nullptr; }

ZelBool ZelVideoCapturerManagerInternalConstruct(void)
{
    if (!ZelVideoCapturerInitialize()) return false;
    zelVideoCapturerManagerLogCategory =
        ZelLogRegisterCategory("ZelVideoCapturerManager", "Video Capturer Manager logging");
    if (zelVideoCapturerManagerLogCategory == -1) {
        ZelVideoCapturerUninitialize();
        return false;
    }
    ZelVideoCapturerManagerInternal *m = &gCapturerManager;
    m->allocator = ZelAllocatorGetDefault();
    m->listAllocator = m->allocator;
    m->userCount = 0;
    m->platform = nullptr;
    if (ZelMutexConstruct(&m->lock, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) {
        ZEL_LOG_WARNING(zelVideoCapturerManagerLogCategory, kFile, "Failed to construct mutex of internal video capturer manager");
        ZelVideoCapturerUninitialize();
        return false;
    }
    if (ZelMutexConstruct(&m->startStopLock, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) {
        ZEL_LOG_WARNING(zelVideoCapturerManagerLogCategory, kFile,
                        "Failed to construct start-stop mutex of internal video capturer manager");
        ZelMutexDestruct(&m->lock);
        ZelVideoCapturerUninitialize();
        return false;
    }
    m->registrations.previous = m->registrations.next = &m->registrations;
    m->registrations.registration = nullptr;
    ZelVector_ZelVoidPtrConstruct(&m->capturers, m->allocator);
    gCapturersBuilt = true;
    return true;
}

void ZelVideoCapturerManagerInternalDestruct(void)
{
    ZelVideoCapturerManagerInternal *m = &gCapturerManager;
    if (!gCapturersBuilt) return;
    gCapturersBuilt = false;
    ZelVector_ZelVoidPtrDestruct(&m->capturers);
    for (ZelVideoCapturerManagerNode *n = m->registrations.next; n != &m->registrations;) {
        ZelVideoCapturerManagerNode *next = n->next;
        ZelAllocatorDeallocate(m->listAllocator, n, sizeof *n);
        n = next;
    }
    m->registrations.previous = m->registrations.next = &m->registrations;
    ZelMutexDestruct(&m->startStopLock);
    ZelMutexDestruct(&m->lock);
    ZelVideoCapturerUninitialize();
    zelVideoCapturerManagerLogCategory = -1;
}

ZelVideoCapturerManager *ZelVideoCapturerManagerConstruct(ZelVideoCapturerManager *r)
{
    r->callback = nullptr;
    r->data = nullptr;
    r->internal = nullptr;
    return r;
}

void ZelVideoCapturerManagerDestruct(ZelVideoCapturerManager *r) { ZelVideoCapturerManagerConstruct(r); }

ZelBool ZelVideoCapturerManagerStart(ZelVideoCapturerManager *r, ZelVideoCapturerManagerCallback callback, void *data)
{
    ZelVideoCapturerManagerInternal *m = ZelVideoCapturerManagerInternalGet_();
    if (m == nullptr) return false;
    r->callback = callback;
    r->data = data;
    Locked startStop(&m->startStopLock);
    const ZelVideoCapturerManagerPlatformHooks *h = ManagerHooks();
    bool made = false;
    if (m->userCount == 0) {
        if (!h->construct(m)) {
            ZEL_LOG_WARNING(zelVideoCapturerManagerLogCategory, kFile, "Failed to construct platform specific video capturer manager");
            return false;
        }
        made = true;
        ZelVideoCapturerManagerInternalAddDevices(m);
        if (!h->startDeviceDetector(m)) {
            std::vector<ZelVideoCapturer *> gone;
            {
                Locked lock(&m->lock);
                const ZelVector_ZelString none = {nullptr, nullptr, nullptr, nullptr};
                RemoveDevices(m, &none, gone);
            }
            for (ZelVideoCapturer *c : gone) DestroyCapturer(m, c);
            h->destruct(m);
            return false;
        }
    }
    Locked lock(&m->lock);
    auto *node = static_cast<ZelVideoCapturerManagerNode *>(ZelAllocatorAllocate(m->listAllocator, sizeof(ZelVideoCapturerManagerNode)));
    if (node == nullptr) {
        if (made) {
            h->stopDeviceDetector(m);
            std::vector<ZelVideoCapturer *> gone;
            const ZelVector_ZelString none = {nullptr, nullptr, nullptr, nullptr};
            RemoveDevices(m, &none, gone);
            for (ZelVideoCapturer *c : gone) DestroyCapturer(m, c);
            h->destruct(m);
        }
        return false;
    }
    r->internal = m;
    node->registration = r;
    node->next = &m->registrations;
    node->previous = m->registrations.previous;
    m->registrations.previous->next = node;
    m->registrations.previous = node;
    ++m->userCount;
    if (callback != nullptr)
        for (ZelSizeT i = 0; i < Count(m); ++i) callback(r, ZEL_VIDEOCAPTURERMANAGEREVENT_Added, At(m, i), data);
    unsigned long listed = 0;
    for (ZelVideoCapturerManagerNode *n = m->registrations.next; n != &m->registrations; n = n->next) ++listed;
    ZEL_LOG_DEBUG(zelVideoCapturerManagerLogCategory, kFile, "Video Capturer Manager %lu has been started", listed);
    return true;
}

void ZelVideoCapturerManagerStop(ZelVideoCapturerManager *r)
{
    ZelVideoCapturerManagerInternal *m = r->internal;
    if (m == nullptr) return;
    Locked startStop(&m->startStopLock);
    std::vector<ZelVideoCapturer *> gone;
    bool last = false;
    {
        Locked lock(&m->lock);
        r->internal = nullptr;
        if (r->callback != nullptr)
            for (ZelSizeT i = Count(m); i-- > 0;) r->callback(r, ZEL_VIDEOCAPTURERMANAGEREVENT_Removed, At(m, i), r->data);
        unsigned long place = 0;
        ZelVideoCapturerManagerNode *found = nullptr;
        for (ZelVideoCapturerManagerNode *n = m->registrations.next; n != &m->registrations; n = n->next) {
            ++place;
            if (n->registration == r) {
                found = n;
                break;
            }
        }
        if (found != nullptr) {
            found->previous->next = found->next;
            found->next->previous = found->previous;
            ZelAllocatorDeallocate(m->listAllocator, found, sizeof *found);
            --m->userCount;
        }
        ZEL_LOG_DEBUG(zelVideoCapturerManagerLogCategory, kFile, "Video Capturer Manager %lu has been stopped", place);
        last = m->userCount == 0;
        if (last) {
            ManagerHooks()->stopDeviceDetector(m);
            // The capturers leave the vector here; they are destroyed without the lock.
            for (ZelSizeT i = 0; i < Count(m); ++i) gone.push_back(At(m, i));
            ZelVector_ZelVoidPtrClear(&m->capturers);
        }
    }
    if (last) {
        for (ZelVideoCapturer *c : gone) DestroyCapturer(m, c);
        ManagerHooks()->destruct(m);
    }
}

ZelBool ZelVideoCapturerManagerInternalAddDevices(ZelVideoCapturerManagerInternal *m)
{
    std::vector<ZelVideoCapturer *> gone;
    {
        Locked lock(&m->lock);
        ZelVector_ZelString ids;
        ZelVector_ZelStringConstruct(&ids, m->allocator);
        if (ManagerHooks()->getDevices(m, &ids)) {
            RemoveDevices(m, &ids, gone);
            for (const ZelString *id = ids.begin; id != ids.end; ++id) {
                bool known = false;
                for (ZelSizeT i = 0; i < Count(m) && !known; ++i) known = ZelStringEqual(&At(m, i)->id, id);
                if (known) continue;
                if (AddDevice(m, id))
                    ZEL_LOG_INFO(zelVideoCapturerManagerLogCategory, kFile, "Video capturer device added: %s", ZelStringCStr(id));
                else
                    ZEL_LOG_WARNING(zelVideoCapturerManagerLogCategory, kFile, "Unable to add video capturer device: %s",
                                    ZelStringCStr(id));
            }
        }
        ZelVector_ZelStringDestruct(&ids);
    }
    for (ZelVideoCapturer *c : gone) DestroyCapturer(m, c);
    return true;
}

void ZelVideoCapturerManagerInternalProcessAvailable(ZelVideoCapturerManagerInternal *m, const char *id, ZelBool available)
{
    // Under the lock: a removal on another thread cannot take the capturer away meanwhile.
    Locked lock(&m->lock);
    for (ZelSizeT i = 0; i < Count(m); ++i) {
        ZelVideoCapturer *c = At(m, i);
        if (ZelStringEqualCStr(&c->id, id)) {
            ManagerHooks()->processAvailable(c, available);
            return;
        }
    }
}

ZelBool ZelVideoCapturerManagerAndroidConstruct(ZelVideoCapturerManagerInternal *m)
{
    auto *a = static_cast<ZelVideoCapturerManagerAndroid *>(ZelAllocatorAllocate(m->allocator, sizeof(ZelVideoCapturerManagerAndroid)));
    if (a == nullptr) return false;
    std::memset(a, 0, sizeof *a);
    a->allocator = m->allocator;
    a->internal = m;
    if (ZelAndroidConstruct(&a->jni) == nullptr) {
        ZelAllocatorDeallocate(m->allocator, a, sizeof *a);
        return false;
    }
    JNIEnv *env = ZelAndroidGetEnv(&a->jni);
    bool ok = false;
    if (env != nullptr) {
        a->managerClass = ZelAndroidGetCacheClassReference(&a->jni, kManagerClass);
        if (a->managerClass == nullptr) {
            ZEL_LOG_ERROR(zelVideoCapturerManagerLogCategory, kFile, "Failed to get class path %s", kManagerClass);
        } else if ((a->midGetCapturerManager = ZelAndroidGetStaticMethodId(
                        &a->jni, a->managerClass, "GetCapturerManager",
                        "(Landroid/content/Context;J)Lcom/tesmo/ZelDeviceManager/ZelVideoCapturerManager;")) != nullptr &&
                   (a->midGetDevices = ZelAndroidGetMethodId(&a->jni, a->managerClass, "getDevices", "()[Ljava/lang/String;")) != nullptr &&
                   (a->midStartDeviceDetector = ZelAndroidGetMethodId(&a->jni, a->managerClass, "startDeviceDetector", "()Z")) != nullptr &&
                   (a->midStopDeviceDetector = ZelAndroidGetMethodId(&a->jni, a->managerClass, "stopDeviceDetector", "()Z")) != nullptr) {
            jobject peer = env->CallStaticObjectMethod(a->managerClass, a->midGetCapturerManager,
                                                       ZelAndroidGetApplicationContext(),
                                                       static_cast<jlong>(reinterpret_cast<std::uintptr_t>(m)));
            if (Threw(env)) peer = nullptr;
            if (peer == nullptr) {
                ZEL_LOG_ERROR(zelVideoCapturerManagerLogCategory, kFile, "Failed to create manager object %s", kManagerClass);
            } else {
                a->peer = env->NewGlobalRef(peer);
                env->DeleteLocalRef(peer);
                ok = a->peer != nullptr;
            }
        }
        if (!ok && a->managerClass != nullptr) ZelAndroidReleaseCacheClassReference(&a->jni, a->managerClass);
        ZelAndroidReleaseEnv(&a->jni);
    }
    if (!ok) {
        ZelAndroidDestruct(&a->jni);
        ZelAllocatorDeallocate(m->allocator, a, sizeof *a);
        return false;
    }
    Locked lock(&m->lock);
    m->platform = a;
    return true;
}

void ZelVideoCapturerManagerAndroidDestruct(ZelVideoCapturerManagerInternal *m)
{
    ZelVideoCapturerManagerAndroid *a;
    {
        Locked lock(&m->lock);
        a = AndroidOf(m);
        m->platform = nullptr;
    }
    if (a == nullptr) return;
    if (JNIEnv *env = ZelAndroidGetEnv(&a->jni); env != nullptr) {
        env->CallBooleanMethod(a->peer, a->midStopDeviceDetector);
        Threw(env);
        env->DeleteGlobalRef(a->peer);
        ZelAndroidReleaseCacheClassReference(&a->jni, a->managerClass);
        ZelAndroidReleaseEnv(&a->jni);
    }
    ZelAndroidDestruct(&a->jni);
    ZelAllocatorDeallocate(a->allocator, a, sizeof *a);
}

static ZelBool CallDetector(ZelVideoCapturerManagerInternal *m, bool start)
{
    Locked lock(&m->lock);
    ZelVideoCapturerManagerAndroid *a = AndroidOf(m);
    if (a == nullptr) return false;
    JNIEnv *env = ZelAndroidGetEnv(&a->jni);
    if (env == nullptr) return false;
    const bool ok = env->CallBooleanMethod(a->peer, start ? a->midStartDeviceDetector : a->midStopDeviceDetector) == JNI_TRUE;
    const bool threw = Threw(env);
    ZelAndroidReleaseEnv(&a->jni);
    return ok && !threw;
}

ZelBool ZelVideoCapturerManagerAndroidStartDeviceDetector(ZelVideoCapturerManagerInternal *m) { return CallDetector(m, true); }

ZelBool ZelVideoCapturerManagerAndroidStopDeviceDetector(ZelVideoCapturerManagerInternal *m) { return CallDetector(m, false); }

ZelBool ZelVideoCapturerManagerAndroidGetDevices(ZelVideoCapturerManagerInternal *m, ZelVector_ZelString *out)
{
    ZelVideoCapturerManagerAndroid *a = AndroidOf(m);
    if (a == nullptr) return false;
    JNIEnv *env = ZelAndroidGetEnv(&a->jni);
    if (env == nullptr) return false;
    ZelVector_ZelStringClear(out);
    auto array = static_cast<jobjectArray>(env->CallObjectMethod(a->peer, a->midGetDevices));
    if (Threw(env)) array = nullptr;
    const jsize n = array != nullptr ? env->GetArrayLength(array) : 0;
    for (jsize i = 0; i < n; ++i) {
        auto text = static_cast<jstring>(env->GetObjectArrayElement(array, i));
        if (Threw(env) || text == nullptr) continue;
        const char *chars = env->GetStringUTFChars(text, nullptr);
        if (chars != nullptr) {
            ZelString s;
            if (ZelStringConstructCStr(&s, chars, m->allocator) != nullptr) {
                ZelVector_ZelStringPushBack(out, &s);
                ZelStringDestruct(&s);
            }
            env->ReleaseStringUTFChars(text, chars);
        }
        env->DeleteLocalRef(text);
    }
    ZelAndroidReleaseEnv(&a->jni);
    return true;
}

JNIEXPORT void JNICALL Java_com_tesmo_ZelDeviceManager_ZelVideoCapturerManager_nativeProcessDeviceChange(JNIEnv *, jobject,
                                                                                                          jlong handle)
{
    auto *m = reinterpret_cast<ZelVideoCapturerManagerInternal *>(static_cast<std::uintptr_t>(handle));
    if (m != nullptr) ZelVideoCapturerManagerInternalAddDevices(m);
}

JNIEXPORT void JNICALL Java_com_tesmo_ZelDeviceManager_ZelVideoCapturerManager_nativeProcessAvailable(
    JNIEnv *env, jobject, jlong handle, jstring id, jboolean available)
{
    auto *m = reinterpret_cast<ZelVideoCapturerManagerInternal *>(static_cast<std::uintptr_t>(handle));
    if (m == nullptr || id == nullptr) return;
    const char *chars = env->GetStringUTFChars(id, nullptr);
    if (chars == nullptr) return;
    ZelVideoCapturerManagerInternalProcessAvailable(m, chars, available == JNI_TRUE);
    env->ReleaseStringUTFChars(id, chars);
}

} // extern "C"
