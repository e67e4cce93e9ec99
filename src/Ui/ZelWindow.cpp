/*
 * Runs a video window on Android: callers queue frames, and a render thread owned by the window
 * takes them out, paces them, optionally sharpens them and draws them through an OpenGL renderer.
 * The queue is a ring guarded by lockA, with one release of the wake semaphore for each queued
 * frame. On the Java side a peer view shows the picture; its native callbacks find the window
 * through an address stored in the peer and turn surface, layout and touch reports into window
 * events. Destruction stops and joins the render thread before it takes apart what that thread
 * uses.
 */
#include "Ui/ZelWindow.h"

#include <cstdint>
#include <cstring>

#include "Os/ZelAssert.h"
#include "Os/ZelLog.h"
#include "Os/ZelTime.h"
#include "Ui/ZelUi.h"
#include "Utils/ZelVectorImpl.h"
#include "Video/Common/ZelVideoFrameConvert.h"

namespace {

// Tells the label vector how to copy, assign and destroy its elements. A copy owns its own texts
// and its own data block, since ZelWindowLabelDestruct releases both for each label.
struct LabelTraits {
    using Type = ZelWindowLabel;
    static bool Copy(ZelWindowLabel *slot, const ZelWindowLabel *src)
    {
        // The texts are built first and set aside in a local, because the memcpy below overwrites
        // the whole slot, including that member, with the source's pointers. Putting the local
        // back keeps two labels from owning the same texts.
        if (ZelVector_ZelTextConstructCopy(&slot->texts, &src->texts) == nullptr) return false;
        ZelVector_ZelText texts = slot->texts;
        std::memcpy(static_cast<void *>(slot), src, sizeof *slot);
        slot->texts = texts;
        slot->cachedTexture = nullptr; // the renderer's texture belongs to the label it was made for
        slot->data = nullptr;
        if (src->dataSize != 0) {
            // The block comes from the source's allocator, which the memcpy also put into the
            // slot, so the destructor returns it to the same place.
            slot->data = ZelAllocatorAllocate(src->allocator, src->dataSize);
            if (slot->data == nullptr) {
                // A failed copy leaves nothing owned in the slot, so the caller must not destroy
                // it.
                ZelVector_ZelTextDestruct(&slot->texts);
                return false;
            }
            std::memcpy(slot->data, src->data, src->dataSize);
        }
        return true;
    }
    static bool Assign(ZelWindowLabel *x, const ZelWindowLabel *src)
    {
        // The copy is complete before the old label is destroyed: a failure leaves x as it was,
        // and assigning a label to itself works. The bytewise assignment then hands ownership to
        // x, so the local is not destructed.
        ZelWindowLabel copy;
        if (!Copy(&copy, src)) return false;
        ZelWindowLabelDestruct(x);
        *x = copy;
        return true;
    }
    static void Destroy(ZelWindowLabel *x) { ZelWindowLabelDestruct(x); }
};

} // namespace

ZEL_VECTOR_DEFINE(ZelWindowLabel, LabelTraits, "Ui/ZelWindow")

namespace {

constexpr const char *kFile = "Ui/ZelWindow";
// Has to match the Java class's package and name, as do the exported Java_ functions at the end,
// which JNI binds by name.
constexpr const char *kWindowClass = "com/tesmo/ZelUi/ZelWindow";
// Times here are in nanoseconds; this is one millisecond of them.
constexpr ZelInt64 kMs = 1000000;

ZelInt32 Width(const ZelWindowRect &r) { return r.right - r.left; }
ZelInt32 Height(const ZelWindowRect &r) { return r.bottom - r.top; }

const char *Name(const ZelWindow *x) { return ZelStringCStr(&x->name); }

void Raise(ZelWindow *x, ZelInt32 code, const void *payload)
{
    // Runs on the calling thread. The payloads passed in here are local arrays, so a callback has
    // to copy what it wants to keep after returning.
    const ZelWindowEventCallback callback = x->eventCallback;
    if (callback != nullptr) callback(x, code, payload, x->userData);
}

/* The render queue: a ring with one slot always empty. */

ZelUint32 Count(const ZelWindow *x)
{
    // Before the first Grow there is no storage, and the division below would be by zero. Adding
    // the slot count handles a wrapped ring: with 8 slots, head at slot 6 and tail at slot 1, (1 -
    // 6 + 8) % 8 gives 3 entries, in slots 6, 7 and 0.
    if (x->queueBegin == nullptr) return 0;
    const auto slots = x->queueEnd - x->queueBegin;
    return static_cast<ZelUint32>((x->tail - x->head + slots) % slots);
}

ZelWindowRenderEntry *Next(const ZelWindow *x, ZelWindowRenderEntry *p) { return p + 1 == x->queueEnd ? x->queueBegin : p + 1; }

// Needs a queue that is not empty. The tail is the free slot after the newest entry, so a tail at
// the start means the newest is in the last slot.
ZelWindowRenderEntry *Newest(const ZelWindow *x) { return x->tail == x->queueBegin ? x->queueEnd - 1 : x->tail - 1; }

void PopHead(ZelWindow *x)
{
    // The queue's hold on the frame ends here; whoever needs the frame longer must copy it first.
    // Needs lockA and an entry to pop.
    ZelVideoFrameDestruct(&x->head->frame);
    x->head = Next(x, x->head);
}

bool Grow(ZelWindow *x)
{
    // Goes from no storage to 8 slots, then doubles. As one slot stays empty, 8 slots hold 7
    // frames. The new storage is allocated before the ring is touched, so a failure leaves the
    // queue as it was.
    const auto slots = static_cast<ZelSizeT>(x->queueEnd - x->queueBegin);
    const ZelSizeT grown = slots == 0 ? 8 : 2 * slots;
    auto *storage = static_cast<ZelWindowRenderEntry *>(ZelAllocatorAllocate(x->queueAllocator, grown * sizeof(ZelWindowRenderEntry)));
    if (storage == nullptr) return false;
    ZelSizeT n = 0;
    if (x->queueBegin != nullptr) {
        // Unrolls the ring so that the oldest entry lands in slot 0. The old bounds must stay in
        // place during this loop because Next wraps by them. Afterwards the old storage is freed
        // without destructing its frames, which now belong to the new slots.
        for (ZelWindowRenderEntry *p = x->head; p != x->tail; p = Next(x, p)) storage[n++] = *p; // handles move as they are
        ZelAllocatorDeallocate(x->queueAllocator, x->queueBegin, slots * sizeof(ZelWindowRenderEntry));
    }
    x->queueBegin = storage;
    x->queueEnd = storage + grown;
    x->head = storage;
    x->tail = storage + n;
    return true;
}

/* Presentation bookkeeping of the render thread. */
struct RenderState {
    // Belongs to the render thread alone, so it needs no lock. Frame times come from the queued
    // timestamps, presentation times from the monotonic clock; the two are compared by their
    // differences.
    ZelInt64 previousFrameTime = 0;
    ZelInt64 previousPresentation = 0;
    ZelUint32 presented = 0;
    ZelInt64 reportTime = 0;
};

// Body of the render thread. Each pass takes one wake, decides under lockA whether the head is
// dropped, held back or shown, and draws after unlocking so that callers can go on queueing during
// a slow draw. It returns when the stop flag is set; frames still queued are left to
// ZelWindowDestruct.
ZelInt32 Render(ZelThread *, void *data)
{
    auto *x = static_cast<ZelWindow *>(data);
    RenderState st;
    st.reportTime = ZelTimeGetCurrentMonotonicTime();
    for (;;) {
        // A pass that removes one entry uses up the one wake that came with it. Code that removes
        // more entries, or none, has to correct the semaphore itself.
        ZelSemaphoreAcquire_(&x->wake);
        // Pairs with the release store in ZelWindowDestruct and comes before any use of the queue.
        if (__atomic_load_n(&x->stop, __ATOMIC_ACQUIRE) != 0) return 0;
        ZelMutexLock(&x->lockA);
        const ZelUint32 count = Count(x);
        // A wake without an entry is possible, since the semaphore and the ring are not updated in
        // one step.
        if (count == 0) {
            ZelMutexUnlock(&x->lockA);
            continue;
        }
        // Such an entry is taken out undrawn: no pacing, no render result and no release of
        // `rendered`.
        if (x->head->discard != 0) {
            PopHead(x);
            ZelMutexUnlock(&x->lockA);
            continue;
        }
        if (x->lipSyncDelay == 0) {
            // Without lip sync delay the oldest frames go until queueLimit remain. With 5 queued
            // and a limit of 3, two are dropped here, the third is drawn below and two stay.
            for (ZelUint32 left = count; left > x->queueLimit; --left) {
                PopHead(x);
                // Uses up the dropped entry's wake. The matching release may still be on its way,
                // but ZelWindowQueueFrame_ does it after unlocking, so waiting for it while
                // holding lockA cannot deadlock.
                ZelSemaphoreAcquire_(&x->wake);
                ZEL_LOG_DEBUG(zelUiLogCategory, kFile, "Removing frame for (%s) due to queue limit. queue size is %d ", Name(x),
                              static_cast<int>(count));
            }
        } else if (count > 16 - x->queueLimit) {
            // The delay gives way when the queue gets long: with a queueLimit of 3 this branch
            // starts at 14 frames and draws the head at once.
            ZEL_LOG_DEBUG(zelUiLogCategory, kFile, "Queue for (%s) is %d approaching the limit of %d with delay of %dms. Rendering now.",
                          Name(x), static_cast<int>(count), 16, static_cast<int>(x->lipSyncDelay));
        } else {
            // The delay is measured in timestamps, from the oldest to the newest queued frame.
            // With a delay of 100 ms, a span of 60 ms holds the head back and a span of 100 ms
            // lets it go. A single frame has span 0 and is not held.
            const ZelInt64 span = Newest(x)->presentationTime - x->head->presentationTime;
            if (span > 0 && span < static_cast<ZelInt64>(x->lipSyncDelay) * kMs) {
                ZelMutexUnlock(&x->lockA);
                // The entry stays queued, so its wake goes back; without this the queue would hold
                // a frame that nothing wakes the thread for. The short sleep keeps the retry from
                // spinning, and lockA is free during it.
                ZelSemaphoreRelease_(&x->wake);
                ZelThreadSleep(5 * kMs);
                continue;
            }
            ZEL_LOG_DEBUG(zelUiLogCategory, kFile, "Adding Lip Sync delay for (%s) of %dms. queue size is %d", Name(x),
                          static_cast<int>(x->lipSyncDelay), static_cast<int>(count));
        }
        ZelVideoFrame frame;
        // The head is popped before drawing, so the thread takes its own copy, released at the end
        // of the pass. The other values from the entry are saved before the pop for the same
        // reason.
        ZelVideoFrameConstructCopy(&frame, &x->head->frame);
        const ZelInt64 frameTime = x->head->presentationTime;
        const bool signal = x->head->signalWhenRendered != 0;
        PopHead(x);
        const ZelWindowRect destination = x->destination;
        const ZelVideoFrame *shown = &frame;
        if (x->filterLevel != 0 && x->filterDisabled == 0) {
            // The working frames follow the frames' size; the sharpened picture goes to the
            // second, the first is the filter's work area. A frame the filter cannot take (not
            // I420) is presented as it came.
            const ZelVideoFrameImpl *in = ZelVideoFrameGetImpl(&frame);
            const ZelVideoFrameImpl *work = ZelVideoFrameGetImpl(&x->workFrames[0]);
            bool ready = true;
            // One size test covers both working frames, as they are set up together.
            if (in->width != work->width || in->height != work->height) {
                ready = ZelVideoFrameAssign(&x->workFrames[0], &frame) != nullptr && ZelVideoFrameMakeWritable(&x->workFrames[0]) &&
                        ZelVideoFrameAssign(&x->workFrames[1], &frame) != nullptr && ZelVideoFrameMakeWritable(&x->workFrames[1]);
            }
            if (ready && ZelVideoFrameSharpen(&x->workFrames[1], &frame, &x->workFrames[0], static_cast<ZelUint32>(x->filterLevel)))
                shown = &x->workFrames[1];
        }
        ZelMutexUnlock(&x->lockA);

        const ZelInt64 now = ZelTimeGetCurrentMonotonicTime();
        const ZelInt64 dT = frameTime - st.previousFrameTime;
        const ZelInt64 dNow = now - st.previousPresentation;
        // Evens out bursts. If two frames are stamped 40 ms apart and the second gets here 10 ms
        // after the first, it is 30 ms early and waits 25 ms, 5 ms less than the lead. Leads of up
        // to 10 ms are ignored, and a gap of a second or more on either clock, such as a pause in
        // the stream, turns pacing off for that frame.
        if (dT <= 999999999 && dNow <= 999999999 && dT - dNow >= 10000001) {
            const ZelInt64 wait = dT - dNow - 5 * kMs;
            ZEL_LOG_DEBUG(zelUiLogCategory, kFile, "Adding Smoothness delay for (%s) of %dms queue size is %d delay %dms)", Name(x),
                          static_cast<int>(wait / kMs), static_cast<int>(count), static_cast<int>(x->lipSyncDelay));
            ZelThreadSleep(wait);
        }
        const ZelVideoFrameImpl *impl = ZelVideoFrameGetImpl(shown);
        ZEL_LOG_DEBUG(zelUiLogCategory, kFile, "Rendering to window (%s) %p: image %ux%u: rect (%d,%d),(%ux%u)", Name(x),
                      static_cast<void *>(x), impl->width, impl->height, destination.left, destination.top,
                      static_cast<unsigned>(Width(destination)), static_cast<unsigned>(Height(destination)));
        const ZelInt32 result = ZelWindowRenderImage_(x, shown, &destination);
        x->lastRenderResult = result;
        // Reports once per 120 drawn frames. The rate is 120 * 1000 / ms, so 120 frames in 4000 ms
        // give 30. An interval under a millisecond counts as 1 to avoid dividing by zero.
        if (++st.presented % 120 == 0) {
            const ZelInt64 later = ZelTimeGetCurrentMonotonicTime();
            ZelInt64 ms = (later - st.reportTime) / kMs;
            if (ms == 0) ms = 1;
            ZEL_LOG_INFO(zelUiLogCategory, kFile, "Rendered for (%s) FPS: %d TotalFrames: %d @ %ux%u", Name(x),
                         static_cast<int>(120000 / ms), static_cast<int>(st.presented), impl->width, impl->height);
            st.reportTime = later;
        }
        // Released after lastRenderResult is stored, so a thread that waited for this frame can
        // read its result.
        if (signal) ZelSemaphoreRelease_(&x->rendered);
        // A result of 1 counts as success. The callback runs on the render thread, so it must not
        // destroy the window: ZelWindowDestruct would join the thread it is running on.
        if (result != 1 && x->renderErrorCallback != nullptr) x->renderErrorCallback(x, result);
        ZelVideoFrameDestruct(&frame);
        st.previousFrameTime = frameTime;
        // This is the time sampled before the smoothness wait, so that wait is part of the next
        // frame's dNow.
        st.previousPresentation = now;
    }
}

/* The platform part. */

JNIEnv *PlatformConstruct(ZelWindow *x)
{
    // Builds the platform record, fills the shared class cache if needed and creates the Java
    // peer. On success the environment is still held and the caller must release it, which
    // PlaceWithActivity does. On failure everything made here is undone and x->platform is null
    // again.
    auto *p = static_cast<ZelWindowPlatform *>(ZelAllocatorAllocate(x->allocator, sizeof(ZelWindowPlatform)));
    if (p == nullptr) return nullptr;
    p->window = x;
    p->surfaceAvailable = 0;
    x->platform = p;
    JNIEnv *env = nullptr;
    if (ZelAndroidConstruct(&p->android) != nullptr) {
        env = ZelAndroidGetEnv(&p->android);
        if (env == nullptr) ZelAndroidDestruct(&p->android);
    }
    if (env == nullptr) {
        ZelAllocatorDeallocate(x->allocator, p, sizeof(ZelWindowPlatform));
        x->platform = nullptr;
        return nullptr;
    }
    ZelWindowAndroidClassCache *c = ZelWindowAndroidGetClassCache_();
    bool ok = ZelWindowAndroidLoadViewClasses(&p->android);
    if (ok) {
        // The cache is shared by all windows. The lock makes one thread do the lookups while
        // others wait, then find windowHalfLoaded set and skip them.
        ZelMutexLock(&c->lock);
        if (!c->windowHalfLoaded) {
            ZelAndroid *h = &p->android;
            c->windowClass = ZelAndroidGetCacheClassReference(h, kWindowClass);
            jclass w = c->windowClass;
            // The chain stops at the first lookup that fails, so no further JNI lookup runs after
            // a failure.
            ok = w != nullptr &&
                 (c->windowConstructor = ZelAndroidGetMethodId(h, w, "<init>", "(Landroid/content/Context;J)V")) != nullptr &&
                 (c->setContentViewOnUiThread = ZelAndroidGetStaticMethodId(h, w, "setContentViewOnUiThread",
                                                                             "(Landroid/app/Activity;Landroid/view/View;IIII)V")) != nullptr &&
                 (c->addViewOnUiThread = ZelAndroidGetStaticMethodId(
                      h, w, "addViewOnUiThread", "(Landroid/app/Activity;Landroid/view/ViewGroup;Landroid/view/View;IIII)V")) != nullptr &&
                 (c->setVisibilityOnUiThread = ZelAndroidGetStaticMethodId(h, w, "setVisibilityOnUiThread",
                                                                            "(Landroid/app/Activity;Landroid/view/View;I)V")) != nullptr &&
                 (c->setPositionOnUiThread = ZelAndroidGetStaticMethodId(h, w, "setPositionOnUiThread",
                                                                          "(Landroid/app/Activity;Landroid/view/View;IIII)V")) != nullptr &&
                 (c->removeViewOnUiThread = ZelAndroidGetStaticMethodId(h, w, "removeViewOnUiThread",
                                                                         "(Landroid/app/Activity;Landroid/view/View;)V")) != nullptr &&
                 (c->stopCallbacks = ZelAndroidGetMethodId(h, w, "stopCallbacks", "()V")) != nullptr &&
                 (c->nativePtr = ZelAndroidGetFieldId(h, w, "nativePtr", "J")) != nullptr;
            // A partly filled cache is not kept: the class reference goes back and the flag stays
            // unset, so the next window starts the lookups again from the class.
            if (!ok && w != nullptr) {
                ZelAndroidReleaseCacheClassReference(h, w);
                c->windowClass = nullptr;
            }
            c->windowHalfLoaded = ok;
        }
        ZelMutexUnlock(&c->lock);
    }
    if (ok) {
        // The peer is given the address of the platform record, not of the window; FromPeer makes
        // the way back. The record's window pointer and x->platform are already set, so a callback
        // from the new peer finds both. Passing through uintptr_t widens a 32-bit address without
        // sign extension.
        jobject peer = env->NewObject(c->windowClass, c->windowConstructor, ZelAndroidGetApplicationContext(),
                                      static_cast<jlong>(reinterpret_cast<std::uintptr_t>(p)));
        if (env->ExceptionCheck()) {
            // JNI allows very few calls while an exception is pending, so it is cleared before the
            // next one.
            env->ExceptionClear();
            peer = nullptr;
        }
        // The reference from NewObject is local to this thread and native call; the global one
        // lets other threads and later calls use the view.
        x->viewId.view = peer != nullptr ? env->NewGlobalRef(peer) : nullptr;
        ok = x->viewId.view != nullptr;
    }
    if (!ok) {
        ZelAndroidReleaseEnv(&p->android);
        ZelAndroidDestruct(&p->android);
        ZelAllocatorDeallocate(x->allocator, p, sizeof(ZelWindowPlatform));
        x->platform = nullptr;
        return nullptr;
    }
    return env;
}

void PlatformDestruct(ZelWindow *x)
{
    // A window without a peer may have drawn through a view set on it: its renderer goes too.
    if (x->renderer != nullptr) {
        // The render thread must have no frame to draw at this point. ZelWindowDestruct joins it
        // first; a constructor that fails has not queued any.
        ZelOpenGlRendererDestruct(x->renderer);
        ZelAllocatorDeallocate(x->allocator, x->renderer, sizeof(ZelOpenGlRenderer));
        x->renderer = nullptr;
    }
    ZelWindowPlatform *p = x->platform;
    // Makes a second call harmless, as when PlaceWithActivity has already torn the part down and
    // the constructor then calls ZelWindowDestruct.
    if (p == nullptr) return;
    JNIEnv *env = ZelAndroidGetEnv(&p->android);
    if (env != nullptr) {
        ZelWindowAndroidClassCache *c = ZelWindowAndroidGetClassCache_();
        if (x->viewId.view != nullptr) {
            // Callbacks are stopped before the view is removed and the record freed, because the
            // peer was given the record's address.
            env->CallVoidMethod(x->viewId.view, c->stopCallbacks);
            if (env->ExceptionCheck()) env->ExceptionClear();
            jobject activity = ZelAndroidGetApplicationContext();
            if (activity != nullptr) {
                env->CallStaticVoidMethod(c->windowClass, c->removeViewOnUiThread, activity, x->viewId.view);
                if (env->ExceptionCheck()) env->ExceptionClear();
            }
            env->DeleteGlobalRef(x->viewId.view);
        }
        ZelAndroidReleaseEnv(&p->android);
    }
    ZelAndroidDestruct(&p->android);
    ZelAllocatorDeallocate(x->allocator, p, sizeof(ZelWindowPlatform));
    // Cleared so that ZelWindowDestruct does not delete the same global reference again.
    x->viewId.view = nullptr;
    x->platform = nullptr;
}

// Calls one of the peer's placing methods with the activity; false (and the platform part torn
// down) without an activity or with a Java exception.
bool PlaceWithActivity(ZelWindow *x, JNIEnv *env, jmethodID method, jobject parent)
{
    ZelWindowAndroidClassCache *c = ZelWindowAndroidGetClassCache_();
    jobject activity = ZelAndroidGetApplicationContext();
    bool ok = activity != nullptr;
    if (ok) {
        const jint w = Width(x->client), h = Height(x->client), l = x->client.left, t = x->client.top;
        if (parent != nullptr)
            env->CallStaticVoidMethod(c->windowClass, method, activity, parent, x->viewId.view, w, h, l, t);
        else
            env->CallStaticVoidMethod(c->windowClass, method, activity, x->viewId.view, w, h, l, t);
        if (env->ExceptionCheck()) {
            env->ExceptionClear();
            ok = false;
        }
    }
    // Ends the hold that PlatformConstruct left open. It has to happen before the teardown, which
    // frees the record this environment belongs to.
    ZelAndroidReleaseEnv(&x->platform->android);
    if (!ok) PlatformDestruct(x);
    return ok;
}

ZelWindow *FromPeer(JNIEnv *env, jobject peer)
{
    ZelWindowAndroidClassCache *c = ZelWindowAndroidGetClassCache_();
    ZEL_ASSERT_TEXT(c->windowHalfLoaded, "haveTesmoCache", __func__, kFile);
    // The peer's long field is read back as the platform record's address. A 0 there gives a null
    // window, and the callbacks below then do nothing. The class cache must be loaded, since the
    // field ID comes from it.
    const jlong address = env->GetLongField(peer, c->nativePtr);
    auto *p = reinterpret_cast<ZelWindowPlatform *>(static_cast<std::uintptr_t>(address));
    return p != nullptr ? p->window : nullptr;
}

void Resized(ZelWindow *x, jint width, jint height)
{
    // Several Java callbacks can report the same size; the event goes out for a real change and
    // not for the repeats. Both rectangles take the new size and keep their own left and top.
    if (Width(x->client) == width && Height(x->client) == height) return;
    x->client.right = x->client.left + width;
    x->client.bottom = x->client.top + height;
    x->position.right = x->position.left + width;
    x->position.bottom = x->position.top + height;
    const ZelUint8 payload[2] = {1, 0};
    Raise(x, ZEL_WINDOWEVENT_Resize, payload);
}

} // namespace

extern "C" {

void ZelWindowLabelDestruct(ZelWindowLabel *x)
{
    ZelVector_ZelTextDestruct(&x->texts);
    if (x->data != nullptr) ZelAllocatorDeallocate(x->allocator, x->data, x->dataSize);
    // The texts and the data block are released; cachedTexture is left alone, as it belongs to the
    // renderer.
    x->data = nullptr;
}

ZelWindow *ZelWindowConstruct(ZelWindow *x, ZelInt32 width, ZelInt32 height, ZelWindowEventCallback callback, void *userData,
                              ZelAllocator *allocator)
{
    // Zeroing makes the queue, renderer, platform and view pointers null, the state that the lazy
    // creation and the teardown code test for.
    std::memset(static_cast<void *>(x), 0, sizeof *x);
    x->allocator = allocator;
    x->client = {0, 0, width, height};
    x->position = {0, 0, width, height};
    // Goes up by one after each success in the chain below. If the second semaphore fails, `made`
    // is 3, and the cleanup at the end undoes the first semaphore and both mutexes.
    int made = 0; // how many of the system objects below exist
    bool ok = ZelMutexConstruct(&x->lockA, ZEL_MUTEX_TYPE_RECURSIVE) != nullptr && ++made &&
              ZelMutexConstruct(&x->lockB, ZEL_MUTEX_TYPE_RECURSIVE) != nullptr && ++made &&
              ZelSemaphoreConstruct(&x->wake, 0) != nullptr && ++made && ZelSemaphoreConstruct(&x->rendered, 0) != nullptr && ++made &&
              ZelMutexConstruct(&x->labelsLock, ZEL_MUTEX_TYPE_RECURSIVE) != nullptr && ++made &&
              ZelThreadConstruct(&x->thread, "ZelWindow Renderer", ZelThreadGetPriorityNormal(), 0, Render, x) != nullptr && ++made;
    if (ok) {
        x->queueAllocator = allocator;
        ZelVector_ZelWindowLabelConstruct(&x->labels, allocator);
        x->eventCallback = callback;
        x->userData = userData;
        x->queueLimit = 3;
        x->ditherMode = 2;
        ok = ZelVideoFrameConstructDefault(&x->workFrames[0], allocator) != nullptr;
        if (ok && ZelVideoFrameConstructDefault(&x->workFrames[1], allocator) == nullptr) {
            ZelVideoFrameDestruct(&x->workFrames[0]);
            ok = false;
        }
        if (ok) {
            ZelStringConstructDefault(&x->name, allocator);
            // Started last, because Render may run at once and reads members set up above. If the
            // start fails, control falls through to the cleanup with the thread constructed but
            // not running.
            if (ZelThreadStart(&x->thread)) return x;
            ZelStringDestruct(&x->name);
            ZelVideoFrameDestruct(&x->workFrames[1]);
            ZelVideoFrameDestruct(&x->workFrames[0]);
        }
    }
    // Reverse order of construction, each step guarded by how far the chain got.
    if (made > 5) ZelThreadDestruct(&x->thread);
    if (made > 4) ZelMutexDestruct(&x->labelsLock);
    if (made > 3) ZelSemaphoreDestruct(&x->rendered);
    if (made > 2) ZelSemaphoreDestruct(&x->wake);
    if (made > 1) ZelMutexDestruct(&x->lockB);
    if (made > 0) ZelMutexDestruct(&x->lockA);
    return nullptr;
}

ZelWindow *ZelWindowConstructOnScreen(ZelWindow *x, const char *title, const ZelScreen *screen, ZelInt32 width, ZelInt32 height,
                                      ZelWindowEventCallback callback, void *userData, ZelAllocator *allocator)
{
    (void)title;
    if (ZelWindowConstruct(x, width, height, callback, userData, allocator) == nullptr) return nullptr;
    bool ok;
    // A null screen and the screen with id "0" are accepted; any other is refused before a Java
    // peer is made.
    if (screen != nullptr && !ZelStringEqualCStr(&screen->id, "0")) {
        ZEL_LOG_ERROR(zelUiLogCategory, kFile,
                      "Cannot create window (%s) on screen %s (%s): Android top-level window creation only supported on primary window",
                      Name(x), ZelStringCStr(&screen->id), ZelStringCStr(&screen->name));
        ok = false;
    } else {
        JNIEnv *env = PlatformConstruct(x);
        ok = env != nullptr && PlaceWithActivity(x, env, ZelWindowAndroidGetClassCache_()->setContentViewOnUiThread, nullptr);
    }
    if (!ok) {
        // The base window is complete and its thread is running, so the full destructor is needed
        // here rather than a partial cleanup.
        ZelWindowDestruct(x);
        return nullptr;
    }
    return x;
}

ZelWindow *ZelWindowConstructChild(ZelWindow *x, const jobject *parentView, const ZelWindowRect *rect, ZelUint32 ignored,
                                   ZelWindowEventCallback callback, void *userData, ZelAllocator *allocator)
{
    (void)ignored;
    if (ZelWindowConstruct(x, Width(*rect), Height(*rect), callback, userData, allocator) == nullptr) return nullptr;
    ZelAndroid holder;
    if (ZelAndroidConstruct(&holder) != nullptr) {
        JNIEnv *env = ZelAndroidGetEnv(&holder);
        if (env != nullptr) {
            // The caller's reference may be a local one that ends with its native call, so the
            // window keeps a global reference of its own until ZelWindowDestruct. The separate
            // holder supplies an environment because the platform part does not exist yet.
            x->parentView = parentView != nullptr && *parentView != nullptr ? env->NewGlobalRef(*parentView) : nullptr;
            ZelAndroidReleaseEnv(&holder);
        }
        ZelAndroidDestruct(&holder);
    }
    // ZelWindowConstruct placed the window at 0,0; this puts in the requested origin. The client
    // rectangle stays at 0,0 with the same size.
    x->position = *rect;
    JNIEnv *env = PlatformConstruct(x);
    if (env == nullptr || !PlaceWithActivity(x, env, ZelWindowAndroidGetClassCache_()->addViewOnUiThread, x->parentView)) {
        ZelWindowDestruct(x);
        return nullptr;
    }
    return x;
}

void ZelWindowDestruct(ZelWindow *x)
{
    // The render thread reads the flag after every wake, also wakes that queued frames caused.
    __atomic_store_n(&x->stop, 1, __ATOMIC_RELEASE);
    ZelSemaphoreRelease_(&x->wake);
    // From here on no other code of this window's thread touches the queue, the renderer or the
    // working frames, so the rest can be taken down without lockA.
    ZelThreadJoin(&x->thread);
    // Cleared before the view is removed, so a surface or layout report that arrives during the
    // teardown raises no event.
    x->eventCallback = nullptr;
    PlatformDestruct(x);
    ZelVector_ZelWindowLabelDestruct(&x->labels);
    ZelMutexDestruct(&x->labelsLock);
    // Frames that were queued but not drawn are still owned by the ring and have to be destructed
    // before its storage goes.
    if (x->queueBegin != nullptr) {
        while (x->head != x->tail) PopHead(x);
        ZelAllocatorDeallocate(x->queueAllocator, x->queueBegin,
                               static_cast<ZelSizeT>(x->queueEnd - x->queueBegin) * sizeof(ZelWindowRenderEntry));
        x->queueBegin = x->queueEnd = x->head = x->tail = nullptr;
    }
    ZelThreadDestruct(&x->thread);
    ZelSemaphoreDestruct(&x->rendered);
    ZelSemaphoreDestruct(&x->wake);
    ZelMutexDestruct(&x->lockB);
    ZelMutexDestruct(&x->lockA);
    // Handles what PlatformDestruct leaves: the parent's reference, and a view on a window that
    // had no platform part. That part is gone by now, so a temporary holder provides the
    // environment.
    if (x->parentView != nullptr || x->viewId.view != nullptr) {
        ZelAndroid holder;
        if (ZelAndroidConstruct(&holder) != nullptr) {
            if (JNIEnv *env = ZelAndroidGetEnv(&holder); env != nullptr) {
                if (x->parentView != nullptr) env->DeleteGlobalRef(x->parentView);
                if (x->viewId.view != nullptr) env->DeleteGlobalRef(x->viewId.view);
                ZelAndroidReleaseEnv(&holder);
            }
            ZelAndroidDestruct(&holder);
        }
        x->parentView = nullptr;
        x->viewId.view = nullptr;
    }
    ZelVideoFrameDestruct(&x->workFrames[1]);
    ZelVideoFrameDestruct(&x->workFrames[0]);
    ZelStringDestruct(&x->name);
}

void ZelWindowSetPosition(ZelWindow *x, const ZelWindowRect *rect)
{
    // An unchanged rectangle does not go to Java. The new one is stored after the environment was
    // obtained, so a failed attempt does not make a retry look unchanged.
    if (std::memcmp(rect, &x->position, sizeof *rect) == 0 || x->platform == nullptr) return;
    JNIEnv *env = ZelAndroidGetEnv(&x->platform->android);
    if (env == nullptr) return;
    x->position = *rect;
    const jint w = Width(*rect), h = Height(*rect);
    // The client rectangle takes the new size but keeps its own origin.
    x->client.right = x->client.left + w;
    x->client.bottom = x->client.top + h;
    ZEL_LOG_DEBUG(zelUiLogCategory, kFile, "Setting window (%s) position to %dx%d@%d,%d", Name(x), w, h, rect->left, rect->top);
    ZelWindowAndroidClassCache *c = ZelWindowAndroidGetClassCache_();
    env->CallStaticVoidMethod(c->windowClass, c->setPositionOnUiThread, ZelAndroidGetApplicationContext(), x->viewId.view, w, h,
                              rect->left, rect->top);
    if (env->ExceptionCheck()) env->ExceptionClear();
    ZelAndroidReleaseEnv(&x->platform->android);
}

void ZelWindowShow(ZelWindow *x)
{
    // Does nothing for a window built with ZelWindowConstruct alone, which has no platform part.
    if (x->platform == nullptr) return;
    JNIEnv *env = ZelAndroidGetEnv(&x->platform->android);
    if (env == nullptr) return;
    ZEL_LOG_DEBUG(zelUiLogCategory, kFile, "Showing window (%s)", Name(x));
    ZelWindowAndroidClassCache *c = ZelWindowAndroidGetClassCache_();
    env->CallStaticVoidMethod(c->windowClass, c->setVisibilityOnUiThread, ZelAndroidGetApplicationContext(), x->viewId.view, 0);
    if (env->ExceptionCheck()) env->ExceptionClear();
    ZelAndroidReleaseEnv(&x->platform->android);
}

ZelBool ZelWindowIsSurfaceAvailable(ZelWindow *x)
{
    if (x->platform == nullptr) return false;
    // The surface callbacks change the flag under the same lock, on whatever thread Java calls
    // them.
    ZelMutexLock(&x->lockA);
    const bool available = x->platform->surfaceAvailable != 0;
    ZelMutexUnlock(&x->lockA);
    return available;
}

float ZelWindowGetScaleFactor(const ZelWindow *x)
{
    (void)x;
    // The window is not consulted: the factor is the constant 1.
    return 1.0f;
}

float ZelViewIdGetScaleFactor(const ZelViewId *viewId)
{
    (void)viewId;
    return 1.0f;
}

ZelBool ZelWindowQueueFrame_(ZelWindow *x, const ZelVideoFrame *frame, ZelInt64 presentationTime, ZelUint8 signalWhenRendered,
                             ZelUint8 discard)
{
    ZelMutexLock(&x->lockA);
    // False when there is no storage yet or when the one free slot is the last; Grow then makes
    // room in both cases, so the tail slot below is free.
    const bool room = x->queueBegin != nullptr && Next(x, x->tail) != x->head;
    if (!room && !Grow(x)) {
        ZelMutexUnlock(&x->lockA);
        return false;
    }
    ZelWindowRenderEntry *e = x->tail;
    // The entry joins the queue when the tail moves on, so a failed copy leaves the slot outside
    // the ring and the count unchanged.
    if (ZelVideoFrameConstructCopy(&e->frame, frame) == nullptr) {
        ZelMutexUnlock(&x->lockA);
        return false;
    }
    e->presentationTime = presentationTime;
    e->word1 = e->word2 = 0;
    e->signalWhenRendered = signalWhenRendered;
    e->discard = discard;
    x->tail = Next(x, x->tail);
    ZelMutexUnlock(&x->lockA);
    // One release for the one entry added, done after unlocking so that the woken thread can take
    // lockA without waiting for this one.
    ZelSemaphoreRelease_(&x->wake);
    return true;
}

ZelUint32 ZelWindowQueuedCount_(ZelWindow *x)
{
    ZelMutexLock(&x->lockA);
    const ZelUint32 n = Count(x);
    ZelMutexUnlock(&x->lockA);
    return n;
}

ZelInt32 ZelWindowRenderImage_(ZelWindow *x, const ZelVideoFrame *frame, const ZelWindowRect *destination)
{
    // The renderer is made with the first frame, on the thread that draws it, and kept for later
    // ones. If it cannot be made the result is 4, which Render passes to the error callback, and
    // the next frame tries again.
    if (x->renderer == nullptr) {
        auto *r = static_cast<ZelOpenGlRenderer *>(ZelAllocatorAllocate(x->allocator, sizeof(ZelOpenGlRenderer)));
        if (r == nullptr) return 4;
        if (ZelOpenGlRendererConstruct(r, x, x->allocator) == nullptr) {
            ZelAllocatorDeallocate(x->allocator, r, sizeof(ZelOpenGlRenderer));
            return 4;
        }
        x->renderer = r;
    }
    const ZelRenderRect rect = {destination->left, destination->top, destination->right, destination->bottom};
    return ZelOpenGlRendererRenderImageToTextureV2(x->renderer, frame, &rect);
}

JNIEXPORT void JNICALL Java_com_tesmo_ZelUi_ZelWindow_notifySurfaceTextureAvailable(JNIEnv *env, jobject peer, jint width, jint height)
{
    ZelWindow *x = FromPeer(env, peer);
    if (x == nullptr) return;
    // The size is taken over before the surface is announced, so a handler of the event already
    // sees the new rectangles. This also happens for a repeated report.
    Resized(x, width, height);
    ZelMutexLock(&x->lockA);
    // The flag lets a first report through and stops repeats, so handlers see available and
    // destroyed events in alternation.
    if (x->platform->surfaceAvailable != 0) {
        ZelMutexUnlock(&x->lockA);
        ZEL_LOG_WARNING(zelUiLogCategory, kFile, "Surface texture reported available multiple times for view %p (%s)",
                        static_cast<void *>(x->viewId.view), Name(x));
        return;
    }
    x->platform->surfaceAvailable = 1;
    // Unlocked before the event, so that the handler does not run while the render thread is kept
    // waiting for lockA.
    ZelMutexUnlock(&x->lockA);
    Raise(x, ZEL_WINDOWEVENT_SurfaceAvailable, nullptr);
}

JNIEXPORT void JNICALL Java_com_tesmo_ZelUi_ZelWindow_notifySurfaceTextureDestroyed(JNIEnv *env, jobject peer)
{
    ZelWindow *x = FromPeer(env, peer);
    if (x == nullptr) return;
    ZelMutexLock(&x->lockA);
    if (x->platform->surfaceAvailable != 0) {
        // Cleared before the event goes out: a handler that asks ZelWindowIsSurfaceAvailable gets
        // false.
        x->platform->surfaceAvailable = 0;
        ZelMutexUnlock(&x->lockA);
        Raise(x, ZEL_WINDOWEVENT_SurfaceDestroyed, nullptr);
        return;
    }
    ZelMutexUnlock(&x->lockA);
    ZEL_LOG_WARNING(zelUiLogCategory, kFile, "Surface texture reported destroyed multiple times for view %p (%s)",
                    static_cast<void *>(x->viewId.view), Name(x));
}

JNIEXPORT void JNICALL Java_com_tesmo_ZelUi_ZelWindow_notifySurfaceTextureSizeChanged(JNIEnv *env, jobject peer, jint width, jint height)
{
    ZelWindow *x = FromPeer(env, peer);
    if (x != nullptr) Resized(x, width, height);
}

JNIEXPORT void JNICALL Java_com_tesmo_ZelUi_ZelWindow_notifyLayoutChanged(JNIEnv *env, jobject peer, jint width, jint height, jint left,
                                                                          jint top)
{
    ZelWindow *x = FromPeer(env, peer);
    if (x == nullptr) return;
    // Must precede the move, which reads the size back from position. For a 200x100 view reported
    // at 10,20 the result is {10, 20, 210, 120}. The move event is raised even if the origin is
    // the same as before.
    Resized(x, width, height);
    const ZelInt32 w = Width(x->position), h = Height(x->position);
    x->position = {left, top, left + w, top + h};
    const ZelUint8 payload[1] = {1};
    Raise(x, ZEL_WINDOWEVENT_Move, payload);
}

JNIEXPORT void JNICALL Java_com_tesmo_ZelUi_ZelWindow_notifyTouchEvent(JNIEnv *env, jobject peer, jint a, jint b, jint c, jint d)
{
    ZelWindow *x = FromPeer(env, peer);
    if (x == nullptr) return;
    // The first two arguments change places: b goes ahead of a. Handlers rely on this order.
    const ZelInt32 payload[5] = {b, a, c, d, 1};
    Raise(x, ZEL_WINDOWEVENT_Touch, payload);
}

} // extern "C"
