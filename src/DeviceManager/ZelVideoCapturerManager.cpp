#include "DeviceManager/ZelVideoCapturerManager.h"

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "DeviceManager/ZelDeviceManagerInternal.h"
#include "DeviceManager/ZelVideoCapturerAndroid.h"
#include "DeviceManager/ZelVideoCapturerStandIn.h"
#include "Os/ZelLog.h"
#include "Os/ZelMemory.h"
#include "Os/ZelMutex.h"
#include "Os/ZelThread.h"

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

// ---- Delivery ----
// Registration callbacks run without the lock: a callback takes a camera's locks (the endpoint's
// detection asks its cameras whether they are a capturer's), and a camera holds its own while it
// starts or stops a capturer, whose event comes back here and needs the lock. What a delivery
// reaches is chosen under the lock and called after it:
// - Added and Removed come only from Start, Stop and the reconciliation with the platform's list,
//   which hold the start-stop lock across their calls, so each registration hears them in the
//   order the list changed, each once.
// - A capturer's own events reach the registrations that have heard its Added and not yet its
//   Removed. Each such delivery pins the registration; a Removed, and a registration's stop,
//   first waits for the pins other threads hold, so that nothing follows a Removed and a stopped
//   registration hears nothing once its stop has returned.
// - A registration's node goes with its last pin (a callback may stop its own registration).
struct Heard {
    ZelVideoCapturer *capturer;
    bool announced; // its Added has been begun: a Removed is owed
    bool told;      // its Added has returned: its events may follow
};
struct NodeState {
    std::vector<Heard> heard; // in the order the Added were given
    int pins = 0;
    bool stopped = false;
};
std::unordered_map<ZelVideoCapturerManagerNode *, NodeState> gStates; // under the lock
thread_local std::vector<ZelVideoCapturerManagerNode *> tPins;       // the pins this thread holds
constexpr ZelTime kPinPoll = 1000 * 1000LL;

// The helpers below run under the lock unless they say otherwise.
void Pin(ZelVideoCapturerManagerNode *n)
{
    ++gStates[n].pins;
    tPins.push_back(n);
}

void Unpin(ZelVideoCapturerManagerInternal *m, ZelVideoCapturerManagerNode *n)
{
    for (auto it = tPins.end(); it != tPins.begin();)
        if (*--it == n) {
            tPins.erase(it);
            break;
        }
    auto state = gStates.find(n);
    if (state == gStates.end() || --state->second.pins > 0 || !state->second.stopped) return;
    gStates.erase(state);
    ZelAllocatorDeallocate(m->listAllocator, n, sizeof *n);
}

// Gives the lock back while it waits for the deliveries other threads make to n.
void WaitForOthers(ZelVideoCapturerManagerInternal *m, ZelVideoCapturerManagerNode *n)
{
    for (;;) {
        const auto own = std::count(tPins.begin(), tPins.end(), n);
        if (gStates[n].pins <= own) return;
        ZelMutexUnlock(&m->lock);
        ZelThreadSleep(kPinPoll);
        ZelMutexLock(&m->lock);
    }
}

Heard *Find(NodeState &s, const ZelVideoCapturer *c)
{
    for (Heard &h : s.heard)
        if (h.capturer == c) return &h;
    return nullptr;
}

// Takes the capturer out of what the registration heard; true when a Removed is owed for it.
bool Forget(NodeState &s, const ZelVideoCapturer *c)
{
    for (auto it = s.heard.begin(); it != s.heard.end(); ++it)
        if (it->capturer == c) {
            const bool owed = it->announced;
            s.heard.erase(it);
            return owed;
        }
    return false;
}

// Under the lock: whether the Added of c is still to be given to the registration (a callback may
// have taken c or the registration away meanwhile); marks it begun.
bool BeginAdded(NodeState &s, const ZelVideoCapturer *c)
{
    Heard *h = Find(s, c);
    if (h == nullptr) return false;
    h->announced = true;
    return true;
}

bool Listed(const ZelVideoCapturerManagerInternal *m, const ZelVideoCapturer *c)
{
    for (ZelSizeT i = 0; i < Count(m); ++i)
        if (At(m, i) == c) return true;
    return false;
}

// Without the lock; the caller holds a pin of n.
void Deliver(ZelVideoCapturerManagerNode *n, ZelVideoCapturerManagerEvent event, ZelVideoCapturer *capturer)
{
    ZelVideoCapturerManager *r = n->registration;
    if (r->callback != nullptr) r->callback(r, event, capturer, r->data);
}

// Without the lock; the caller holds a pin of n: n hears Added for c unless a callback took c or
// n away meanwhile, and c's own events may follow once it has.
void GiveAdded(ZelVideoCapturerManagerInternal *m, ZelVideoCapturerManagerNode *n, ZelVideoCapturer *c)
{
    bool still;
    {
        Locked lock(&m->lock);
        still = BeginAdded(gStates[n], c);
    }
    if (still) Deliver(n, ZEL_VIDEOCAPTURERMANAGEREVENT_Added, c);
    Locked lock(&m->lock);
    if (Heard *h = Find(gStates[n], c)) h->told = true;
}

// Without the lock, under the start-stop lock: every registration hears Added for a new capturer.
void Announce(ZelVideoCapturerManagerInternal *m, ZelVideoCapturer *c)
{
    std::vector<ZelVideoCapturerManagerNode *> to;
    {
        Locked lock(&m->lock);
        for (ZelVideoCapturerManagerNode *n = m->registrations.next; n != &m->registrations; n = n->next) {
            gStates[n].heard.push_back({c, false, false});
            Pin(n);
            to.push_back(n);
        }
    }
    for (ZelVideoCapturerManagerNode *n : to) {
        GiveAdded(m, n, c);
        Locked lock(&m->lock);
        Unpin(m, n);
    }
}

// Without the lock, under the start-stop lock, the capturer out of the vector: every registration
// that heard its Added hears Removed, after the events other threads are giving it.
void Retire(ZelVideoCapturerManagerInternal *m, ZelVideoCapturer *c)
{
    std::vector<ZelVideoCapturerManagerNode *> to;
    {
        Locked lock(&m->lock);
        for (ZelVideoCapturerManagerNode *n = m->registrations.next; n != &m->registrations; n = n->next)
            if (Find(gStates[n], c) != nullptr) {
                Pin(n);
                to.push_back(n);
            }
    }
    for (ZelVideoCapturerManagerNode *n : to) {
        bool had;
        {
            Locked lock(&m->lock);
            WaitForOthers(m, n);
            had = Forget(gStates[n], c);
        }
        if (had) Deliver(n, ZEL_VIDEOCAPTURERMANAGEREVENT_Removed, c);
        Locked lock(&m->lock);
        Unpin(m, n);
    }
}

void DestroyCapturer(ZelVideoCapturerManagerInternal *m, ZelVideoCapturer *c)
{
    ZelVideoCapturerDestruct(c);
    ZelAllocatorDeallocate(m->allocator, c, sizeof *c);
}

// On the thread that raises the event (the capturer stays while its event is raised).
void CapturerCallback(ZelVideoCapturer *capturer, ZelVideoCapturerEvent event, const void *, void *data)
{
    static const int kForward[] = {ZEL_VIDEOCAPTURERMANAGEREVENT_Configured, ZEL_VIDEOCAPTURERMANAGEREVENT_Suspended,
                                   ZEL_VIDEOCAPTURERMANAGEREVENT_Unsuspended, ZEL_VIDEOCAPTURERMANAGEREVENT_Started,
                                   ZEL_VIDEOCAPTURERMANAGEREVENT_Stopped,     -1,
                                   -1,                                        ZEL_VIDEOCAPTURERMANAGEREVENT_InUse,
                                   ZEL_VIDEOCAPTURERMANAGEREVENT_Available};
    if (static_cast<unsigned>(event) >= sizeof kForward / sizeof kForward[0] || kForward[event] < 0) return;
    const auto forwarded = static_cast<ZelVideoCapturerManagerEvent>(kForward[event]);
    auto *m = static_cast<ZelVideoCapturerManagerInternal *>(data);
    std::vector<ZelVideoCapturerManagerNode *> to;
    {
        Locked lock(&m->lock);
        // A capturer already taken out of the list has been reported Removed.
        if (!Listed(m, capturer)) return;
        for (ZelVideoCapturerManagerNode *n = m->registrations.next; n != &m->registrations; n = n->next) {
            const Heard *h = Find(gStates[n], capturer);
            if (h == nullptr || !h->told) continue;
            Pin(n);
            to.push_back(n);
        }
    }
    for (ZelVideoCapturerManagerNode *n : to) {
        bool still;
        {
            Locked lock(&m->lock);
            const Heard *h = Find(gStates[n], capturer);
            still = h != nullptr && h->told;
        }
        if (still) Deliver(n, forwarded, capturer);
        Locked lock(&m->lock);
        Unpin(m, n);
    }
}

bool HasId(const ZelVector_ZelString *ids, const ZelString *id)
{
    for (const ZelString *s = ids->begin; s != ids->end; ++s)
        if (ZelStringEqual(s, id)) return true;
    return false;
}

// Under the lock: a capturer for the device joins the vector; the caller announces it after the lock.
ZelVideoCapturer *AddDevice(ZelVideoCapturerManagerInternal *m, const ZelString *id)
{
    void *block = ZelAllocatorAllocate(m->allocator, sizeof(ZelVideoCapturer));
    if (block == nullptr) return nullptr;
    auto *c = static_cast<ZelVideoCapturer *>(block);
    if (ZelVideoCapturerConstruct(c, id, ManagerHooks()->capturerPlatformData, m->allocator) == nullptr) {
        ZelAllocatorDeallocate(m->allocator, block, sizeof(ZelVideoCapturer));
        return nullptr;
    }
    void *p = c;
    if (!ZelVector_ZelVoidPtrPushBack(&m->capturers, &p)) {
        DestroyCapturer(m, c);
        return nullptr;
    }
    ZelVideoCapturerAddEventListener(c, CapturerCallback, m);
    return c;
}

// Under the lock: takes the capturers whose device is gone out of the vector; the caller reports
// them Removed and destroys them once the lock is released.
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
    gStates.clear();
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
    std::vector<ZelVideoCapturer *> added;
    ZelVideoCapturerManagerNode *node;
    {
        Locked lock(&m->lock);
        node = static_cast<ZelVideoCapturerManagerNode *>(ZelAllocatorAllocate(m->listAllocator, sizeof(ZelVideoCapturerManagerNode)));
        if (node == nullptr) {
            if (made) {
                h->stopDeviceDetector(m);
                std::vector<ZelVideoCapturer *> gone;
                const ZelVector_ZelString none = {nullptr, nullptr, nullptr, nullptr};
                RemoveDevices(m, &none, gone);
                lock.Unlock();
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
        NodeState &state = gStates[node];
        // Without a callback there is nothing to tell: the capturers count as heard at once.
        for (ZelSizeT i = 0; i < Count(m); ++i) {
            state.heard.push_back({At(m, i), callback == nullptr, callback == nullptr});
            if (callback != nullptr) added.push_back(At(m, i));
        }
        Pin(node);
        unsigned long listed = 0;
        for (ZelVideoCapturerManagerNode *n = m->registrations.next; n != &m->registrations; n = n->next) ++listed;
        ZEL_LOG_DEBUG(zelVideoCapturerManagerLogCategory, kFile, "Video Capturer Manager %lu has been started", listed);
    }
    for (ZelVideoCapturer *c : added) GiveAdded(m, node, c);
    Locked lock(&m->lock);
    Unpin(m, node);
    return true;
}

void ZelVideoCapturerManagerStop(ZelVideoCapturerManager *r)
{
    ZelVideoCapturerManagerInternal *m = r->internal;
    if (m == nullptr) return;
    Locked startStop(&m->startStopLock);
    std::vector<ZelVideoCapturer *> gone, removed;
    ZelVideoCapturerManagerNode *found = nullptr;
    bool last = false;
    {
        Locked lock(&m->lock);
        r->internal = nullptr;
        unsigned long place = 0;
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
            --m->userCount;
            NodeState &state = gStates[found];
            state.stopped = true; // no event picks it any more
            Pin(found);
            WaitForOthers(m, found);
            // Removed in the reverse order of the Added.
            for (auto it = gStates[found].heard.rbegin(); it != gStates[found].heard.rend(); ++it)
                if (it->announced) removed.push_back(it->capturer);
            gStates[found].heard.clear();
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
    if (found != nullptr) {
        for (ZelVideoCapturer *c : removed) Deliver(found, ZEL_VIDEOCAPTURERMANAGEREVENT_Removed, c);
        Locked lock(&m->lock);
        Unpin(m, found);
    }
    if (last) {
        for (ZelVideoCapturer *c : gone) DestroyCapturer(m, c);
        ManagerHooks()->destruct(m);
    }
}

ZelBool ZelVideoCapturerManagerInternalAddDevices(ZelVideoCapturerManagerInternal *m)
{
    Locked startStop(&m->startStopLock);
    std::vector<ZelVideoCapturer *> gone, added;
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
                if (ZelVideoCapturer *c = AddDevice(m, id)) {
                    added.push_back(c);
                    ZEL_LOG_INFO(zelVideoCapturerManagerLogCategory, kFile, "Video capturer device added: %s", ZelStringCStr(id));
                } else {
                    ZEL_LOG_WARNING(zelVideoCapturerManagerLogCategory, kFile, "Unable to add video capturer device: %s",
                                    ZelStringCStr(id));
                }
            }
        }
        ZelVector_ZelStringDestruct(&ids);
    }
    for (ZelVideoCapturer *c : gone) Retire(m, c);
    for (ZelVideoCapturer *c : gone) DestroyCapturer(m, c);
    for (ZelVideoCapturer *c : added) Announce(m, c);
    return true;
}

void ZelVideoCapturerManagerInternalProcessAvailable(ZelVideoCapturerManagerInternal *m, const char *id, ZelBool available)
{
    // Under the start-stop lock: a capturer is destroyed only under it, so the one found stays
    // while its notice is raised without the lock.
    Locked startStop(&m->startStopLock);
    ZelVideoCapturer *found = nullptr;
    {
        Locked lock(&m->lock);
        for (ZelSizeT i = 0; i < Count(m) && found == nullptr; ++i)
            if (ZelStringEqualCStr(&At(m, i)->id, id)) found = At(m, i);
    }
    if (found != nullptr) ManagerHooks()->processAvailable(found, available);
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
