/*
 * Wraps a replaceable table of platform functions, which do the capturing, in a state machine
 * guarded by a mutex. Start claims the capturer by setting Running, stores its arguments and then
 * calls the platform; Stop passes through Stopping to Stopped around the platform's own stop. The
 * mutex is not held here while a hook runs, so the state value is what keeps a second Start or
 * Stop out meanwhile. The hook table and the log category are shared by all capturers.
 */
#include "Ui/ZelDesktopCapturer.h"

#include <atomic>

#include "Os/ZelLog.h"
#include "Os/ZelThread.h"
#include "Ui/ZelScreen.h"

namespace {

constexpr const char *kFile = "Ui/ZelDesktopCapturer";
constexpr ZelTime kDefaultFrameInterval = 333333333;
constexpr ZelTime kStopWaitStep = 100 * 1000 * 1000;

ZelInt gDesktopCapturerCategory = -1;

#define CAPTURER_LOG(level, ...) ZEL_LOG(level, gDesktopCapturerCategory, kFile, __VA_ARGS__)

// Android: nothing to capture with, every call succeeds.
constexpr ZelDesktopCapturerPlatformHooks kAndroidHooks = {
    [](ZelDesktopCapturer *) -> ZelBool { return true; },
    [](ZelDesktopCapturer *) {},
    [](ZelDesktopCapturer *) -> ZelBool { return true; },
    [](ZelDesktopCapturer *) {},
    [](ZelDesktopCapturer *, ZelTime duration) { ZelThreadSleep(duration); },
};

// Never null: it begins with the Android table and the setter replaces null with it, so callers
// use the result unchecked. Only the pointer is kept, so an installed table must outlive its use.
std::atomic<const ZelDesktopCapturerPlatformHooks *> gHooks{&kAndroidHooks};

const ZelDesktopCapturerPlatformHooks *Hooks() { return gHooks.load(std::memory_order_acquire); }

// Gives an empty string when there is no screen, because a null pointer for %s is undefined.
const char *ScreenName(const ZelDesktopCapturer *x) { return x->screen != nullptr ? ZelStringCStr(&x->screen->name) : ""; }
const char *ScreenId(const ZelDesktopCapturer *x) { return x->screen != nullptr ? ZelStringCStr(&x->screen->id) : ""; }

} // namespace

extern "C" {

ZelBool ZelDesktopCapturerInitialize(void)
{
    (void)ZelLogRegisterCategoryInto(&gDesktopCapturerCategory, "ZelDesktopCapturer", "Desktop Capturer Logging");
    // The category having left -1 decides success; the registration result is ignored.
    return gDesktopCapturerCategory != -1;
}

void ZelDesktopCapturerUninitialize(void) { gDesktopCapturerCategory = -1; }

ZelInt ZelDesktopCapturerGetLogCategory_(void) { return gDesktopCapturerCategory; }

const ZelDesktopCapturerPlatformHooks *ZelDesktopCapturerPlatformSetHooks_(const ZelDesktopCapturerPlatformHooks *hooks)
{
    return gHooks.exchange(hooks != nullptr ? hooks : &kAndroidHooks, std::memory_order_acq_rel);
}

ZelDesktopCapturer *ZelDesktopCapturerConstruct(ZelDesktopCapturer *x, ZelScreen *screen, ZelAllocator *allocator)
{
    x->allocator = allocator;
    x->frameCallback = nullptr;
    x->flag = 0;
    x->userData = nullptr;
    x->frameInterval = kDefaultFrameInterval;
    x->screen = screen;
    x->platform = nullptr;
    x->state = ZEL_DESKTOPCAPTURERSTATE_Stopped;
    if (ZelMutexConstruct(&x->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return nullptr;
    (void)ZelSet_ZelUintConstruct(&x->excludedWindows, allocator);
    (void)ZelStringVectorConstruct(&x->platformTexts, allocator);
    // Runs last so that the hook receives a fully set up object. On failure the members are
    // destroyed in reverse order.
    if (!Hooks()->construct(x)) {
        CAPTURER_LOG(ZEL_LOGLEVEL_DEBUG, "ZelDesktopCapturerConstruct_ failed");
        ZelStringVectorDestruct(&x->platformTexts);
        ZelSet_ZelUintDestruct(&x->excludedWindows);
        ZelMutexDestruct(&x->mutex);
        return nullptr;
    }
    return x;
}

void ZelDesktopCapturerDestruct(ZelDesktopCapturer *x)
{
    // Must come first: Stop still needs the mutex and the platform part, both torn down below.
    ZelDesktopCapturerStop(x);
    Hooks()->destruct(x);
    ZelStringVectorDestruct(&x->platformTexts);
    ZelSet_ZelUintDestruct(&x->excludedWindows);
    ZelMutexDestruct(&x->mutex);
}

ZelBool ZelDesktopCapturerStart(ZelDesktopCapturer *x, ZelInt flag, ZelTime frameInterval, ZelDesktopCapturerFrameCallback callback,
                                void *userData)
{
    ZelMutexLock(&x->mutex);
    // The lock is dropped for each step so that Stop can take it and write Stopped. With a Stop
    // lasting 250 ms, the checks at about 0, 100 and 200 ms see Stopping and the one at 300 ms
    // goes on.
    while (x->state == ZEL_DESKTOPCAPTURERSTATE_Stopping) {
        ZelMutexUnlock(&x->mutex);
        const ZelDesktopCapturerPlatformHooks *hooks = Hooks();
        if (hooks->wait != nullptr) hooks->wait(x, kStopWaitStep);
        else ZelThreadSleep(kStopWaitStep);
        ZelMutexLock(&x->mutex);
    }
    // Of two Starts that waited, the first to lock sets Running and the other is refused here.
    if (x->state != ZEL_DESKTOPCAPTURERSTATE_Stopped) {
        ZelMutexUnlock(&x->mutex);
        return false;
    }
    x->state = ZEL_DESKTOPCAPTURERSTATE_Running;
    x->flag = flag;
    x->frameInterval = frameInterval;
    x->frameCallback = callback;
    x->userData = userData;
    ZelMutexUnlock(&x->mutex);
    // The platform start runs outside the lock; the state already says running, so a second
    // Start meanwhile is refused.
    if (!Hooks()->start(x)) {
        ZelMutexLock(&x->mutex);
        x->state = ZEL_DESKTOPCAPTURERSTATE_Stopped;
        ZelMutexUnlock(&x->mutex);
        return false;
    }
    CAPTURER_LOG(ZEL_LOGLEVEL_INFO, "Desktop capturer started for screen %s (%s)", ScreenName(x), ScreenId(x));
    return true;
}

void ZelDesktopCapturerStop(ZelDesktopCapturer *x)
{
    ZelMutexLock(&x->mutex);
    // A second Stop that finds Stopping returns at once, without waiting for the first.
    if (x->state != ZEL_DESKTOPCAPTURERSTATE_Running) {
        ZelMutexUnlock(&x->mutex);
        return;
    }
    // The screen record as built has no trailing values to clear.
    x->state = ZEL_DESKTOPCAPTURERSTATE_Stopping;
    ZelMutexUnlock(&x->mutex);
    Hooks()->stop(x);
    // Written under the lock, so a waiting Start reads it race-free.
    ZelMutexLock(&x->mutex);
    x->state = ZEL_DESKTOPCAPTURERSTATE_Stopped;
    ZelMutexUnlock(&x->mutex);
    CAPTURER_LOG(ZEL_LOGLEVEL_INFO, "Desktop capturer stopped for screen %s (%s)", ScreenName(x), ScreenId(x));
}

ZelBool ZelDesktopCapturerPrecludeWindow(ZelDesktopCapturer *x, ZelUint32 windowId)
{
    ZelBool inserted = false;
    ZelMutexLock(&x->mutex);
    // The returned pointer decides the result; the inserted flag is not read.
    const bool stored = ZelSet_ZelUintInsert(&x->excludedWindows, windowId, &inserted) != nullptr;
    ZelMutexUnlock(&x->mutex);
    return stored;
}

} // extern "C"
