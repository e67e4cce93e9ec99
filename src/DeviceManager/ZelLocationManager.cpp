/*
 * Keeps one process-wide last known location and passes changes to registered listeners.
 * AddListener starts the platform part when the list is empty; a polling thread then reads the
 * Java peer and hands changed readings to NotifyUpdate, which stores them and calls the callbacks
 * under the lock. RemoveListener stops the platform part once the count falls to 0. Platform work
 * goes through a hook table, which keeps the list handling free of JNI. Initialize has to succeed
 * before a listener can be added.
 */
#include "DeviceManager/ZelLocationManager.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "DeviceManager/ZelDeviceManagerInternal.h"
#include "Os/ZelLog.h"
#include "Os/ZelMemory.h"
#include "Os/ZelMutex.h"
#include "Os/ZelTime.h"

ZelInt zelLocationManagerLogCategory = -1;

namespace {

constexpr const char *kFile = "DeviceManager/ZelLocationManager";
constexpr const char *kLocationManagerClass = "com/tesmo/ZelDeviceManager/ZelLocationManager";

ZelLocationManagerInternal gLocationManager;
// Set as the last step of a successful Initialize. While it is false, InternalGet_ yields null and
// AddListener answers false.
bool gLocationBuilt = false;
// In nanoseconds. The polling thread reads it once at its start, so a changed period takes hold
// with the next thread, not the running one.
ZelTime gPeriod = 5 * ZEL_NSECS_PER_SEC;

const ZelLocationManagerPlatformHooks kAndroidLocationHooks = {ZelLocationManagerAndroidCreate, ZelLocationManagerAndroidDestroy,
                                                       ZelLocationManagerAndroidStart, ZelLocationManagerAndroidStop};
const ZelLocationManagerPlatformHooks *gLocationHooks = nullptr;

// Null stands for the Android half. The table is looked up afresh at each use, with an acquire
// load that pairs with the exchange in SetHooks_, so the fields of a newly installed table are
// visible here.
const ZelLocationManagerPlatformHooks *Hooks()
{
    const ZelLocationManagerPlatformHooks *h = __atomic_load_n(&gLocationHooks, __ATOMIC_ACQUIRE);
    return h != nullptr ? h : &kAndroidLocationHooks;
}

using Locked = zel::MutexLock;

ZelLocationManagerAndroid *AndroidOf(ZelLocationManagerInternal *m)
{
    return static_cast<ZelLocationManagerAndroid *>(m->platform);
}

using zel::devicemanager::Threw;

// NaN counts as a change even against NaN, so a reading that stays NaN is reported at every poll.
bool Differs(double a, double b) { return std::isnan(a) || std::isnan(b) || a != b; }

// Does nothing when there is no thread to join, so Start, Stop and Destroy can call it without
// checking first. It must not run on the polling thread, which would then wait for itself.
void JoinThread(ZelLocationManagerAndroid *a)
{
    if (!a->threadMade) return;
    a->threadMade = false;
    ZelThreadDestruct(&a->thread); // joins
}

// Builds its own ZelAndroid because a JNIEnv is valid only on the thread it belongs to. The loop
// ends once Stop clears the running flag; the wait at its foot is cut short by the wake that
// follows.
ZelInt32 PollingThread(ZelThread *, void *data)
{
    auto *a = static_cast<ZelLocationManagerAndroid *>(data);
    ZelAndroid jni;
    if (ZelAndroidConstruct(&jni) == nullptr) return 0;
    JNIEnv *env = ZelAndroidGetEnv(&jni);
    if (env == nullptr) {
        ZelAndroidDestruct(&jni);
        return 0;
    }
    // The first reading comes before any wait. With a start at 100 s and a period of 5 s, the
    // waits end at 105, 110 and 115 s, even if a reading takes a second.
    const ZelTime start = ZelTimeGetCurrentMonotonicTime();
    const ZelTime period = __atomic_load_n(&gPeriod, __ATOMIC_RELAXED);
    ZEL_LOG_INFO(zelLocationManagerLogCategory, kFile, "Running location manager thread...");
    for (ZelTime k = 1; __atomic_load_n(&a->running, __ATOMIC_ACQUIRE); ++k) {
        const double latitude = env->CallDoubleMethod(a->peer, a->midGetLatitude);
        bool ok = !Threw(env);
        const double longitude = env->CallDoubleMethod(a->peer, a->midGetLongitude);
        // Threw stands first so that it runs even when an earlier read failed: a pending exception
        // has to be cleared before the next JNI call. One failed read drops the whole reading, so
        // the three coordinates come from the same pass.
        ok = !Threw(env) && ok;
        const double altitude = env->CallDoubleMethod(a->peer, a->midGetAltitude);
        ok = !Threw(env) && ok;
        // The previous values begin at 0 and outlive a stop, so a restarted thread reports nothing
        // until the position differs from the last one polled. A listener added in between gets
        // the stored location from AddListener instead.
        if (ok && (Differs(latitude, a->latitude) || Differs(longitude, a->longitude) || Differs(altitude, a->altitude))) {
            a->latitude = latitude;
            a->longitude = longitude;
            a->altitude = altitude;
            ZelLocationManagerInternalNotifyUpdate(a->internal, latitude, longitude, altitude);
        }
        // Deadlines on the start's grid, so the period does not drift; a stop ends the wait.
        ZelInterruptableSleeperSleepUntil(&a->sleeper, start + k * period);
    }
    ZelAndroidReleaseEnv(&jni);
    ZelAndroidDestruct(&jni);
    return 0;
}

// Links the node in front of the head, which is the tail of the circle, so callbacks run in order
// of registration. With the list head, A, appending B sets A's next and the head's previous to B.
// An empty list needs no special case, as the head then points to itself. The caller holds the
// lock.
void Append(ZelLocationManagerInternal *m, ZelLocationManagerNode *node, ZelLocationManager *r)
{
    node->registration = r;
    node->next = &m->registrations;
    node->previous = m->registrations.previous;
    m->registrations.previous->next = node;
    m->registrations.previous = node;
}

} // namespace

extern "C" {

// Passing null brings the Android half back. A table should be in place before Initialize and stay
// until after Uninitialize; otherwise one half's destroy would be given the state another half's
// create made.
const ZelLocationManagerPlatformHooks *ZelLocationManagerPlatformSetHooks_(const ZelLocationManagerPlatformHooks *hooks)
{
    return __atomic_exchange_n(&gLocationHooks, hooks, __ATOMIC_ACQ_REL);
}

ZelTime ZelLocationManagerSetPollPeriod_(ZelTime period) { return __atomic_exchange_n(&gPeriod, period, __ATOMIC_ACQ_REL); }

ZelLocationManagerInternal *ZelLocationManagerInternalGet_(void) { return gLocationBuilt ? &gLocationManager : nullptr; }

// Fills in the caller's storage without registering it. A null location leaves valid at 0, and
// AddListener then has no initial location to fall back on. The allocator is not used.
ZelLocationManager *ZelLocationManagerConstruct(ZelLocationManager *r, const ZelLocation *location, ZelAllocator *)
{
    if (location != nullptr) ZelLocationConstructCopy(&r->location, location);
    else ZelLocationConstructDefault(&r->location);
    r->valid = location != nullptr;
    r->callback = nullptr;
    r->data = nullptr;
    r->internal = nullptr;
    return r;
}

// Does not unlink the registration. The list keeps a plain pointer to it, so RemoveListener has to
// come first.
void ZelLocationManagerDestruct(ZelLocationManager *r)
{
    r->callback = nullptr;
    r->data = nullptr;
    r->internal = nullptr;
}

// Resets the static state in full, since it may hold values from an earlier round. A failing step
// destroys the locks already made, and the built flag stays false.
ZelBool ZelLocationManagerInitialize(void)
{
    zelLocationManagerLogCategory = ZelLogRegisterCategory("ZelLocationManager", "Location Manager logging");
    if (zelLocationManagerLogCategory == -1) return false;
    ZelLocationManagerInternal *m = &gLocationManager;
    ZelLocationConstructDefault(&m->location);
    m->valid = false;
    m->platform = nullptr;
    m->allocator = ZelAllocatorGetDefault();
    m->listAllocator = m->allocator;
    m->count = 0;
    // An empty circular list is a head that points to itself; the walks end when they are back at
    // the head.
    m->registrations.previous = m->registrations.next = &m->registrations;
    m->registrations.registration = nullptr;
    if (ZelMutexConstruct(&m->lock, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return false;
    if (ZelMutexConstruct(&m->platformLock, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) {
        ZelMutexDestruct(&m->lock);
        return false;
    }
    if (!Hooks()->create(m)) {
        ZelMutexDestruct(&m->platformLock);
        ZelMutexDestruct(&m->lock);
        return false;
    }
    gLocationBuilt = true;
    return true;
}

// Does nothing unless Initialize succeeded. The locks go last because the polling thread may still
// want one until the platform part has joined it.
void ZelLocationManagerUninitialize(void)
{
    ZelLocationManagerInternal *m = &gLocationManager;
    if (!gLocationBuilt) return;
    if (m->count > 0) Hooks()->stop(m);
    m->count = 0; // registrations still listed are forgotten
    Hooks()->destroy(m);
    gLocationBuilt = false;
    ZelMutexDestruct(&m->platformLock);
    ZelMutexDestruct(&m->lock);
    zelLocationManagerLogCategory = -1;
}

ZelBool ZelLocationManagerAddListener(ZelLocationManager *r, ZelLocationManagerCallback callback, void *data)
{
    ZelLocationManagerInternal *m = ZelLocationManagerInternalGet_();
    if (m == nullptr) return false;
    ZelLocation now;
    bool haveNow = false;
    {
        // Held across both the count check and the start, so two threads adding the first listener
        // cannot both start the platform part.
        Locked platform(&m->platformLock);
        Locked lock(&m->lock);
        r->callback = callback;
        r->data = data;
        // The new thread may poll at once, but its report waits for the lock held here, so this
        // registration is already listed when the report walks the list.
        if (m->count == 0) Hooks()->start(m); // its failure is logged; no updates come
        auto *node = static_cast<ZelLocationManagerNode *>(ZelAllocatorAllocate(m->listAllocator, sizeof(ZelLocationManagerNode)));
        if (node == nullptr) {
            if (m->count == 0) Hooks()->stop(m);
            return false;
        }
        r->internal = m;
        Append(m, node, r);
        ++m->count;
        // Copied under the lock because the callback below runs after both locks are released,
        // when a report may be changing the stored location.
        if (m->valid) {
            now = m->location;
            haveNow = true;
        }
    }
    // The stored location wins over the registration's own initial one. With neither, the first
    // call comes with the next report. A null callback is accepted here and skipped by
    // NotifyUpdate.
    if (callback != nullptr) {
        if (haveNow) callback(r, &now, data);
        else if (r->valid) callback(r, &r->location, data);
    }
    return true;
}

// Removes one node per call. A registration added twice needs two calls; the second finds internal
// already null and falls back to the process-wide manager. With no manager built there is nothing
// to remove, and the answer is true.
ZelBool ZelLocationManagerRemoveListener(ZelLocationManager *r)
{
    ZelLocationManagerInternal *m = r->internal != nullptr ? r->internal : ZelLocationManagerInternalGet_();
    if (m == nullptr) return true;
    // Kept until after the stop below, so another thread's AddListener cannot start the platform
    // part between the count reaching 0 and that stop.
    Locked platform(&m->platformLock);
    bool last = false;
    {
        Locked lock(&m->lock);
        r->internal = nullptr;
        for (ZelLocationManagerNode *n = m->registrations.next; n != &m->registrations; n = n->next) {
            if (n->registration != r) continue;
            n->previous->next = n->next;
            n->next->previous = n->previous;
            ZelAllocatorDeallocate(m->listAllocator, n, sizeof *n);
            --m->count;
            last = m->count == 0;
            break;
        }
    }
    // The polling thread takes the lock to report; it is joined with the lock released.
    if (last) Hooks()->stop(m);
    return true;
}

// Stores the location before the walk, so a listener added later is given it at once. The lock is
// recursive, which lets a callback call back into this manager on the same thread.
void ZelLocationManagerInternalNotifyUpdate(ZelLocationManagerInternal *m, double latitude, double longitude,
                                            double altitude)
{
    Locked lock(&m->lock);
    ZelLocationConstruct(&m->location, latitude, longitude, altitude);
    m->valid = true;
    ZEL_LOG_DEBUG(zelLocationManagerLogCategory, kFile, "Location update: latitude %+.6f, longitude %+.6f, altitude %+.f\n",
                  latitude, longitude, altitude);
    // Callbacks get this copy, so a nested report made from one of them does not alter what the
    // remaining ones see.
    const ZelLocation now = m->location;
    for (ZelLocationManagerNode *n = m->registrations.next; n != &m->registrations;) {
        ZelLocationManagerNode *next = n->next; // a callback may remove its own registration
        ZelLocationManager *r = n->registration;
        if (r->callback != nullptr) r->callback(r, &now, r->data);
        n = next;
    }
}

// Either leaves a complete object in m->platform or releases what it took and answers false, which
// makes Initialize fail. On success the ZelAndroid and the class reference are kept for the later
// start, stop and destroy.
ZelBool ZelLocationManagerAndroidCreate(ZelLocationManagerInternal *m)
{
    // A process without a Java VM (a native program) has no location provider: the manager
    // stands without a platform, and nothing is polled.
    if (ZelAndroidGetJavaVm() == nullptr) return true;
    auto *a = static_cast<ZelLocationManagerAndroid *>(ZelAllocatorAllocate(m->allocator, sizeof(ZelLocationManagerAndroid)));
    if (a == nullptr) return false;
    // Zeroing also sets running and threadMade to 0, which is what lets Stop and JoinThread return
    // early before the first start.
    std::memset(static_cast<void *>(a), 0, sizeof *a);
    a->allocator = m->allocator;
    a->internal = m;
    if (ZelInterruptableSleeperConstruct(&a->sleeper) == nullptr) {
        ZelAllocatorDeallocate(m->allocator, a, sizeof *a);
        return false;
    }
    bool ok = false;
    if (ZelAndroidConstruct(&a->jni) != nullptr) {
        if (JNIEnv *env = ZelAndroidGetEnv(&a->jni); env != nullptr) {
            a->managerClass = ZelAndroidGetCacheClassReference(&a->jni, kLocationManagerClass);
            ZelAndroid *j = &a->jni;
            jclass k = a->managerClass;
            if (k == nullptr) {
                ZEL_LOG_ERROR(zelLocationManagerLogCategory, kFile, "Failed to get class path %s", kLocationManagerClass);
            } else if ((a->midConstruct = ZelAndroidGetMethodId(j, k, "<init>", "(Landroid/content/Context;)V")) != nullptr &&
                       (a->midSetAddress = ZelAndroidGetMethodId(j, k, "setAddress", "(J)V")) != nullptr &&
                       (a->midStartUpdates = ZelAndroidGetMethodId(j, k, "startUpdates", "()V")) != nullptr &&
                       (a->midStopUpdates = ZelAndroidGetMethodId(j, k, "stopUpdates", "()V")) != nullptr &&
                       (a->midGetLatitude = ZelAndroidGetMethodId(j, k, "getLatitude", "()D")) != nullptr &&
                       (a->midGetLongitude = ZelAndroidGetMethodId(j, k, "getLongitude", "()D")) != nullptr &&
                       (a->midGetAltitude = ZelAndroidGetMethodId(j, k, "getAltitude", "()D")) != nullptr) {
                jobject peer = env->NewObject(k, a->midConstruct, ZelAndroidGetApplicationContext());
                if (Threw(env)) peer = nullptr;
                if (peer == nullptr) {
                    ZEL_LOG_ERROR(zelLocationManagerLogCategory, kFile, "Failed to create manager object %s", kLocationManagerClass);
                } else {
                    // A local reference belongs to the thread that made it, while the polling
                    // thread and later callers use the peer too; hence the global one.
                    a->peer = env->NewGlobalRef(peer);
                    env->DeleteLocalRef(peer);
                    ok = a->peer != nullptr;
                }
            }
            // On success the class reference is kept and Destroy releases it.
            if (!ok && k != nullptr) ZelAndroidReleaseCacheClassReference(j, k);
            ZelAndroidReleaseEnv(&a->jni);
        }
        if (!ok) ZelAndroidDestruct(&a->jni);
    }
    if (!ok) {
        ZelInterruptableSleeperDestruct(&a->sleeper);
        ZelAllocatorDeallocate(m->allocator, a, sizeof *a);
        return false;
    }
    m->platform = a;
    return true;
}

// Joins first, because the thread uses the peer and the sleeper released below. This also collects
// a thread that ended from its own callback, which Stop leaves unjoined.
void ZelLocationManagerAndroidDestroy(ZelLocationManagerInternal *m)
{
    ZelLocationManagerAndroid *a = AndroidOf(m);
    if (a == nullptr) return;
    JoinThread(a);
    if (JNIEnv *env = ZelAndroidGetEnv(&a->jni); env != nullptr) {
        env->DeleteGlobalRef(a->peer);
        ZelAndroidReleaseCacheClassReference(&a->jni, a->managerClass);
        ZelAndroidReleaseEnv(&a->jni);
    }
    ZelAndroidDestruct(&a->jni);
    ZelInterruptableSleeperDestruct(&a->sleeper);
    m->platform = nullptr;
    ZelAllocatorDeallocate(a->allocator, a, sizeof *a);
}

// Without a platform object it answers false; AddListener ignores that, so the registration still
// stands but gets no polled updates.
ZelBool ZelLocationManagerAndroidStart(ZelLocationManagerInternal *m)
{
    ZelLocationManagerAndroid *a = AndroidOf(m);
    if (a == nullptr) return false;
    JoinThread(a); // a thread that ended itself (its callback removed the last registration)
    // Halfway between the limits: 1 and 99 would give 50.
    const ZelInt priority = (ZelThreadGetPriorityMin() + ZelThreadGetPriorityMax()) / 2;
    JNIEnv *env = ZelAndroidGetEnv(&a->jni);
    if (env == nullptr) {
        ZEL_LOG_ERROR(zelLocationManagerLogCategory, kFile, "Failed to start location manager updates");
        return false;
    }
    // Hands the peer this object's address as a Java long, before updates are switched on.
    env->CallVoidMethod(a->peer, a->midSetAddress, static_cast<jlong>(reinterpret_cast<std::uintptr_t>(a)));
    Threw(env);
    env->CallVoidMethod(a->peer, a->midStartUpdates);
    Threw(env);
    ZelAndroidReleaseEnv(&a->jni);
    ZelInterruptableSleeperSleep(&a->sleeper, 0); // forget a wake left by the last stop
    if (ZelThreadConstruct(&a->thread, "ZelLocationManager", priority, 0, PollingThread, a) == nullptr) {
        ZEL_LOG_ERROR(zelLocationManagerLogCategory, kFile, "Failed to construct thread of internal location manager");
        return false;
    }
    // Set before the thread starts, since the loop tests it first: a thread that found 0 would end
    // without a single reading. If the start fails it goes back to 0, so that a later Stop has
    // nothing to do.
    __atomic_store_n(&a->running, 1, __ATOMIC_RELEASE);
    if (!ZelThreadStart(&a->thread)) {
        __atomic_store_n(&a->running, 0, __ATOMIC_RELEASE);
        ZEL_LOG_ERROR(zelLocationManagerLogCategory, kFile, "Failed to start the location manager thread");
        ZelThreadDestruct(&a->thread);
        return false;
    }
    a->threadMade = true;
    return true;
}

// Answers true when nothing is running, so a repeated stop does no harm.
ZelBool ZelLocationManagerAndroidStop(ZelLocationManagerInternal *m)
{
    ZelLocationManagerAndroid *a = AndroidOf(m);
    if (a == nullptr || !__atomic_load_n(&a->running, __ATOMIC_ACQUIRE)) return true;
    ZEL_LOG_INFO(zelLocationManagerLogCategory, kFile, "Stopping location manager thread...");
    // Cleared before the wake: a thread woken while the flag was still 1 would poll again and go
    // back to waiting for its next deadline.
    __atomic_store_n(&a->running, 0, __ATOMIC_RELEASE);
    ZelInterruptableSleeperWake(&a->sleeper);
    // From the polling thread itself (a callback removed the last registration) the thread ends
    // on its own and is joined by the next start or the teardown.
    if (ZelThreadGetCurrent() != &a->thread) JoinThread(a);
    // Comes after the join, so when another thread does the stopping, the peer is no longer being
    // polled when its updates are switched off.
    if (JNIEnv *env = ZelAndroidGetEnv(&a->jni); env != nullptr) {
        env->CallVoidMethod(a->peer, a->midStopUpdates);
        Threw(env);
        ZelAndroidReleaseEnv(&a->jni);
    }
    return true;
}

} // extern "C"
