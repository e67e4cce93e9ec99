/*
 * Feeds the screen manager on Android by way of a Java peer object reached through JNI.
 * Constructing the manager looks up the peer's class and methods and hands the peer a direct
 * buffer whose address is the native part. The peer's native callbacks pass such a buffer back,
 * and it is turned into that pointer again to ask the manager for an update. Reading the screens
 * goes the other way: display ids first, then one Java call per property. Start and stop run under
 * stateLock, and each JNI call that can throw has its exception cleared before the next one.
 */
#include <cstring>

#include "Os/ZelLog.h"
#include "Ui/ZelScreen.h"

namespace {

// This names the source in the log lines; it is a label without a file extension, not a path to
// open.
constexpr const char *kFile = "Ui/ZelScreenManager";
// JNI wants slashes in a class path. The exported Java_ functions below carry the same path in
// their names, so the two have to be renamed together.
constexpr const char *kPeerClass = "com/tesmo/ZelDeviceManager/ZelScreenManager";

// The level must be followed by a format string, since the comma before the variable arguments is
// fixed.
#define SCREEN_LOG(level, ...) ZEL_LOG(level, ZelScreenManagerGetLogCategory_(), kFile, __VA_ARGS__)

// Ties a jmethodID field of the native part to the Java name and signature that fill it, so one
// loop can resolve the whole table.
struct Member {
    jmethodID ZelScreenManagerAndroid::*field;
    const char *name;
    const char *signature;
};

// A signature lists the arguments in brackets and then the result: "(I)Ljava/lang/String;" takes
// an int and gives a String, "()[I" takes nothing and gives an int array. One entry that does not
// resolve fails the whole construction.
constexpr Member kMembers[] = {
    {&ZelScreenManagerAndroid::constructor, "<init>", "(Landroid/content/Context;Ljava/nio/ByteBuffer;)V"},
    {&ZelScreenManagerAndroid::start, "start", "()Z"},
    {&ZelScreenManagerAndroid::stop, "stop", "()V"},
    {&ZelScreenManagerAndroid::getDisplayIds, "getDisplayIds", "()[I"},
    {&ZelScreenManagerAndroid::getName, "getName", "(I)Ljava/lang/String;"},
    {&ZelScreenManagerAndroid::getRealHeight, "getRealHeight", "(I)I"},
    {&ZelScreenManagerAndroid::getRealWidth, "getRealWidth", "(I)I"},
    {&ZelScreenManagerAndroid::getWorkAreaHeight, "getWorkAreaHeight", "(I)I"},
    {&ZelScreenManagerAndroid::getWorkAreaWidth, "getWorkAreaWidth", "(I)I"},
    {&ZelScreenManagerAndroid::getXdpi, "getXdpi", "(I)I"},
    {&ZelScreenManagerAndroid::getYdpi, "getYdpi", "(I)I"},
    {&ZelScreenManagerAndroid::getRotation, "getRotation", "(I)I"},
    {&ZelScreenManagerAndroid::isDefaultDisplay, "isDefaultDisplay", "(I)Z"},
};

// A Java call's result, with an exception taken as the call having given nothing.
bool Failed(JNIEnv *env)
{
    // While an exception is pending, JNI allows few calls besides those that inspect or clear it,
    // so it is cleared here before the caller goes on. The result of the throwing call must then
    // be ignored.
    if (!env->ExceptionCheck()) return false;
    env->ExceptionClear();
    return true;
}

// A call that throws reads as 0, so one failing property does not cost the whole screen. The
// method must take one int and return int.
jint IntCall(JNIEnv *env, ZelScreenManagerAndroid *a, jmethodID m, jint id)
{
    const jint v = env->CallIntMethod(a->peer, m, id);
    return Failed(env) ? 0 : v;
}

// The part's full address is what the buffer stands on: its capacity covers a pointer.
ZelScreenManagerAndroid *FromBuffer(JNIEnv *env, jobject buffer)
{
    if (buffer == nullptr) return nullptr;
    // The capacity is -1 for a buffer that is not direct. The size is cast to jlong to keep the
    // comparison signed: on a 64-bit build -1 < 8 holds and the buffer is refused, while an
    // unsigned -1 would pass as a huge capacity.
    if (env->GetDirectBufferCapacity(buffer) < static_cast<jlong>(sizeof(void *))) return nullptr;
    return static_cast<ZelScreenManagerAndroid *>(env->GetDirectBufferAddress(buffer));
}

// Shared body of the four callbacks. The kind of event reaches just the log; the manager gets the
// same update request for each. The env is the calling Java thread's own, so none is fetched or
// released here.
void Notified(JNIEnv *env, jobject buffer, const char *text)
{
    SCREEN_LOG(ZEL_LOGLEVEL_DEBUG, "%s", text);
    ZelScreenManagerAndroid *a = FromBuffer(env, buffer);
    if (a == nullptr) {
        SCREEN_LOG(ZEL_LOGLEVEL_ERROR, "Failed to unwrap a pointer to ZelScreenManagerAndroid");
        return;
    }
    ZelScreenManagerUpdate_(a->manager);
}

} // namespace

extern "C" {

// Returns NULL with everything taken so far given back, or x ready to start. The address of x goes
// to Java, so x must not be moved or freed while the peer may still call back.
ZelScreenManagerAndroid *ZelScreenManagerAndroidConstruct(ZelScreenManagerAndroid *x, ZelScreenManager *manager,
                                                         ZelAllocator *allocator)
{
    SCREEN_LOG(ZEL_LOGLEVEL_DEBUG, "ZelScreenManagerAndroidConstruct start in C");
    // The clearing has to come before ZelAndroidConstruct, whose results it would otherwise wipe
    // out.
    std::memset(static_cast<void *>(x), 0, sizeof *x);
    if (ZelAndroidConstruct(&x->android) == nullptr) return nullptr;
    JNIEnv *env = ZelAndroidGetEnv(&x->android);
    if (env == nullptr) {
        ZelAndroidDestruct(&x->android);
        return nullptr;
    }
    bool ok = false;
    x->peerClass = ZelAndroidGetCacheClassReference(&x->android, kPeerClass);
    if (x->peerClass == nullptr) {
        SCREEN_LOG(ZEL_LOGLEVEL_ERROR, "Failed to get class path %s", kPeerClass);
    } else {
        ok = true;
        for (const Member &m : kMembers) {
            // The member pointer picks the field to fill: for the entry "stop" this writes
            // x->stop. The loop ends at the first method not found.
            x->*m.field = ZelAndroidGetMethodId(&x->android, x->peerClass, m.name, m.signature);
            if (x->*m.field == nullptr) {
                ok = false;
                break;
            }
        }
        jobject buffer = nullptr;
        if (ok) {
            // The buffer copies nothing: its address is x itself, and its capacity of one pointer
            // is what FromBuffer checks for.
            buffer = env->NewDirectByteBuffer(x, static_cast<jlong>(sizeof(void *)));
            if (Failed(env) || buffer == nullptr) {
                SCREEN_LOG(ZEL_LOGLEVEL_ERROR, "Failed to wrap a pointer to ZelScreenManagerAndroid");
                ok = false;
            }
        }
        if (ok) {
            // The arguments must match the constructor signature in kMembers, a Context and then a
            // ByteBuffer, because NewObject does not check them.
            jobject peer = env->NewObject(x->peerClass, x->constructor, ZelAndroidGetApplicationContext(), buffer);
            if (Failed(env) || peer == nullptr) {
                SCREEN_LOG(ZEL_LOGLEVEL_ERROR, "Failed to create object %s", kPeerClass);
                ok = false;
            } else {
                x->allocator = allocator;
                x->manager = manager;
                // NewObject gives a local reference, good just for this thread and call. The peer
                // is used later and from other threads, so a global one is kept.
                x->peer = env->NewGlobalRef(peer);
                ok = x->peer != nullptr;
            }
        }
        // Covers each failure after the class was found, including a method lookup that stopped
        // halfway.
        if (!ok) {
            ZelAndroidReleaseCacheClassReference(&x->android, x->peerClass);
            x->peerClass = nullptr;
        }
    }
    // The env goes back on success and failure alike, and before ZelAndroidDestruct takes down
    // what it came from.
    ZelAndroidReleaseEnv(&x->android);
    if (!ok) {
        ZelAndroidDestruct(&x->android);
        return nullptr;
    }
    SCREEN_LOG(ZEL_LOGLEVEL_DEBUG, "ZelScreenManagerAndroidConstruct done in C");
    return x;
}

// The peer is stopped first, while its global reference and method ids still work. This happens
// whatever the manager's state, so the Java stop method is also called on a peer that was never
// started or is already stopped.
void ZelScreenManagerAndroidDestruct(ZelScreenManagerAndroid *x)
{
    ZelScreenManagerAndroidStop(x);
    JNIEnv *env = ZelAndroidGetEnv(&x->android);
    if (env != nullptr) {
        env->DeleteGlobalRef(x->peer);
        x->peer = nullptr;
        ZelAndroidReleaseCacheClassReference(&x->android, x->peerClass);
        x->peerClass = nullptr;
        ZelAndroidReleaseEnv(&x->android);
    }
    ZelAndroidDestruct(&x->android);
    SCREEN_LOG(ZEL_LOGLEVEL_DEBUG, "ZelScreenManagerAndroidDestruct done");
}

// True only when Java returned true without throwing. It then asks for one update itself, so the
// first reading does not wait for a display event.
ZelBool ZelScreenManagerAndroidStart(ZelScreenManagerAndroid *x)
{
    JNIEnv *env = ZelAndroidGetEnv(&x->android);
    if (env == nullptr) return false;
    const jboolean started = env->CallBooleanMethod(x->peer, x->start);
    const bool ok = !Failed(env) && started == JNI_TRUE;
    ZelAndroidReleaseEnv(&x->android);
    if (!ok) {
        SCREEN_LOG(ZEL_LOGLEVEL_ERROR, "Failed to start the ZelScreenManager");
        return false;
    }
    ZelScreenManagerUpdate_(x->manager);
    return true;
}

void ZelScreenManagerAndroidStop(ZelScreenManagerAndroid *x)
{
    JNIEnv *env = ZelAndroidGetEnv(&x->android);
    if (env == nullptr) return;
    env->CallVoidMethod(x->peer, x->stop);
    // The result does not matter here; the call is made to clear an exception before the env is
    // released.
    Failed(env);
    ZelAndroidReleaseEnv(&x->android);
    SCREEN_LOG(ZEL_LOGLEVEL_DEBUG, "ZelScreenManagerAndroidStop done");
}

// Fills `fresh` with one screen per Java display id. It is constructed before anything can fail,
// so the caller holds a valid vector even when false comes back. True with no screens means Java
// gave an empty id array.
ZelBool ZelScreenManagerGetScreens_(ZelScreenManager *m, ZelVector_ZelScreen *fresh)
{
    ZelVector_ZelScreenConstruct(fresh, m->platformAllocator);
    SCREEN_LOG(ZEL_LOGLEVEL_DEBUG, "ZelScreenManagerGetScreens_ begin");
    ZelScreenManagerAndroid *a = m->android;
    if (a == nullptr) return false;
    JNIEnv *env = ZelAndroidGetEnv(&a->android);
    if (env == nullptr) return false;
    auto ids = static_cast<jintArray>(env->CallObjectMethod(a->peer, a->getDisplayIds));
    if (Failed(env) || ids == nullptr) {
        SCREEN_LOG(ZEL_LOGLEVEL_ERROR, "Failed to get displayIds from java");
        ZelAndroidReleaseEnv(&a->android);
        return false;
    }
    const jsize n = env->GetArrayLength(ids);
    jint *values = env->GetIntArrayElements(ids, nullptr);
    bool ok = values != nullptr;
    // The first thing that cannot be stored ends the loop, and the list is emptied at the end.
    for (jsize i = 0; ok && i < n; ++i) {
        const jint id = values[i];
        ZelScreen s;
        ZelScreenConstruct(&s, m->platformAllocator);
        // The id is printed as unsigned: 0 becomes "0", and a negative id would become a large
        // positive number.
        ok = ZelStringAssignFormatted(&s.id, "%u", static_cast<unsigned>(id)) != nullptr;
        // Java gives sizes, not corners, so just right and bottom are written; left and top stay
        // as ZelScreenConstruct set them.
        s.position.right = IntCall(env, a, a->getRealWidth, id);
        s.position.bottom = IntCall(env, a, a->getRealHeight, id);
        s.workArea.right = IntCall(env, a, a->getWorkAreaWidth, id);
        s.workArea.bottom = IntCall(env, a, a->getWorkAreaHeight, id);
        s.horizontalDpi = static_cast<ZelUint32>(IntCall(env, a, a->getXdpi, id));
        s.verticalDpi = static_cast<ZelUint32>(IntCall(env, a, a->getYdpi, id));
        s.scale = 1.0f;
        // A rotation call that throws gives 0 degrees, which is the normal orientation.
        s.orientation = ZelScreenOrientationFromDegrees(IntCall(env, a, a->getRotation, id));
        const jboolean primary = env->CallBooleanMethod(a->peer, a->isDefaultDisplay, id);
        s.primary = !Failed(env) && primary == JNI_TRUE ? 1 : 0;
        auto name = static_cast<jstring>(env->CallObjectMethod(a->peer, a->getName, id));
        // A screen whose name Java does not give is still listed. A name that was given but cannot
        // be stored fails the whole read.
        if (!Failed(env) && name != nullptr) {
            const char *chars = env->GetStringUTFChars(name, nullptr);
            if (chars != nullptr) {
                if (ok) ok = ZelStringAssignCStr(&s.name, chars) != nullptr;
                env->ReleaseStringUTFChars(name, chars);
            }
            // Local references last until the native call returns, so without this the loop would
            // pile up one per display.
            env->DeleteLocalRef(name);
        }
        if (ok) {
            // Capacity doubles from 2: with five displays it goes 2, 4, 8, growing before the
            // first, third and fifth push.
            if (fresh->end == fresh->capEnd) {
                const ZelSizeT capacity = static_cast<ZelSizeT>(fresh->capEnd - fresh->begin);
                ok = ZelVector_ZelScreenReserve(fresh, capacity != 0 ? 2 * capacity : 2);
            }
            if (ok) ok = ZelVector_ZelScreenPushBack(fresh, &s);
        }
        // The vector holds its own copy, so the local screen is destructed whether or not it was
        // stored.
        ZelScreenDestruct(&s);
    }
    // JNI_ABORT frees the elements without writing them back; they were just read.
    if (values != nullptr) env->ReleaseIntArrayElements(ids, values, JNI_ABORT);
    env->DeleteLocalRef(ids);
    ZelAndroidReleaseEnv(&a->android);
    SCREEN_LOG(ZEL_LOGLEVEL_DEBUG, "ZelScreenManagerGetScreens_ done");
    // A list that could not be read whole is no list: nothing may be reported removed from it.
    if (!ok) ZelVector_ZelScreenClear(fresh);
    return ok;
}

// The base comes first because the Android part is allocated from the platformAllocator it sets
// up. On failure the steps are undone in reverse and NULL is returned.
ZelScreenManager *ZelScreenManagerConstruct(ZelScreenManager *x, void *userData, ZelAllocator *allocator)
{
    if (ZelScreenManagerConstructBase_(x, userData, allocator) == nullptr) return nullptr;
    auto *a = static_cast<ZelScreenManagerAndroid *>(ZelAllocatorAllocate(x->platformAllocator, sizeof(ZelScreenManagerAndroid)));
    if (a == nullptr || ZelScreenManagerAndroidConstruct(a, x, x->platformAllocator) == nullptr) {
        SCREEN_LOG(ZEL_LOGLEVEL_ERROR, "ZelScreenManagerAndroidConstruct Failed");
        if (a != nullptr) ZelAllocatorDeallocate(x->platformAllocator, a, sizeof(ZelScreenManagerAndroid));
        ZelScreenManagerDestructBase_(x);
        return nullptr;
    }
    x->android = a;
    return x;
}

void ZelScreenManagerDestruct(ZelScreenManager *x)
{
    ZelScreenManagerStop(x);
    ZelScreenManagerAndroid *a = x->android;
    // Once this is NULL, ZelScreenManagerGetScreens_ gives up early instead of using a part that
    // is being taken down.
    x->android = nullptr;
    if (a != nullptr) {
        ZelScreenManagerAndroidDestruct(a);
        // ZelScreenManagerAndroidDestruct leaves the allocator field alone, so it can still be
        // read here; it is the one that allocated the part.
        ZelAllocatorDeallocate(a->allocator, a, sizeof(ZelScreenManagerAndroid));
    }
    ZelScreenManagerDestructBase_(x);
}

// Starting a running manager changes nothing and returns true. A failed start goes back to
// Stopped, so it can be tried again. The lock is held through the Java call and the first update,
// so neither may wait for a thread that needs stateLock.
ZelBool ZelScreenManagerStart(ZelScreenManager *x)
{
    ZelMutexLock(&x->stateLock);
    if (x->state == ZEL_SCREENMANAGER_STATE_Stopped) {
        x->state = ZEL_SCREENMANAGER_STATE_Starting;
        const bool ok = x->android != nullptr && ZelScreenManagerAndroidStart(x->android);
        x->state = ok ? ZEL_SCREENMANAGER_STATE_Running : ZEL_SCREENMANAGER_STATE_Stopped;
    }
    const bool running = x->state == ZEL_SCREENMANAGER_STATE_Running;
    ZelMutexUnlock(&x->stateLock);
    return running;
}

// Does nothing unless the manager is running, so a second call is harmless. Java is told to stop
// before the reporting ends.
void ZelScreenManagerStop(ZelScreenManager *x)
{
    ZelMutexLock(&x->stateLock);
    if (x->state == ZEL_SCREENMANAGER_STATE_Running) {
        x->state = ZEL_SCREENMANAGER_STATE_Stopping;
        if (x->android != nullptr) ZelScreenManagerAndroidStop(x->android);
        ZelScreenManagerStopReporting_(x);
        x->state = ZEL_SCREENMANAGER_STATE_Stopped;
    }
    ZelMutexUnlock(&x->stateLock);
}

// The name is the class path in kPeerClass with underscores for slashes, then the method name; the
// Java runtime finds the function by it. The unnamed argument is the Java object that called.
JNIEXPORT void JNICALL Java_com_tesmo_ZelDeviceManager_ZelScreenManager_rotationChanged(JNIEnv *env, jobject, jobject buffer)
{
    Notified(env, buffer, "rotationChanged, reported by java");
}

JNIEXPORT void JNICALL Java_com_tesmo_ZelDeviceManager_ZelScreenManager_displayAdded(JNIEnv *env, jobject, jobject buffer)
{
    Notified(env, buffer, "displayAdded, reported by java");
}

JNIEXPORT void JNICALL Java_com_tesmo_ZelDeviceManager_ZelScreenManager_displayRemoved(JNIEnv *env, jobject, jobject buffer)
{
    Notified(env, buffer, "displayRemoved, reported by java");
}

JNIEXPORT void JNICALL Java_com_tesmo_ZelDeviceManager_ZelScreenManager_displayChanged(JNIEnv *env, jobject, jobject buffer)
{
    Notified(env, buffer, "displayChanged, reported by java");
}

} // extern "C"
