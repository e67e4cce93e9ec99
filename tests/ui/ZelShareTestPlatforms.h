// The capture platforms of the share sources for tests: a fake desktop capturer (the screen
// capture's platform part over ZelDesktopCapturerPlatformSetHooks_) and a scripted window platform
// (the window capturer's over ZelWindowCapturerPlatformSetHooks_). Each installs its hooks for
// its lifetime, one of each kind at a time; frames are delivered on the test's thread by
// Deliver, or, for the desktop capturer in threaded mode, by a capture thread of its own that
// runs from the platform start to the platform stop.
#ifndef TESTS_UI_ZEL_SHARE_TEST_PLATFORMS_H
#define TESTS_UI_ZEL_SHARE_TEST_PLATFORMS_H

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Os/ZelMemory.h"
#include "Ui/ZelDesktopCapturer.h"
#include "Ui/ZelWindowCapturer.h"
#include "Video/Common/ZelVideoFrame.h"

namespace zeltest {

// A BGRA frame of w x h whose bytes are `fill`, with the screen's scale factors when not 0.
inline bool MakeShareFrame(ZelVideoFrame *frame, ZelUint32 w, ZelUint32 h, double scaleX = 0, double scaleY = 0, ZelUint8 fill = 0x40,
                           const char *format = "BGRA")
{
    ZelMediaFormat f;
    ZelMediaFormatConstructFromString(&f, format);
    if (ZelVideoFrameConstructWithFormat(frame, &f, w, h, nullptr, 0, nullptr, ZelAllocatorGetDefault()) == nullptr) return false;
    ZelVideoFrameImpl *impl = ZelVideoFrameGetImpl(frame);
    for (ZelUint32 i = 0; i < impl->numPlanes; ++i)
        if (impl->planes[i].buffer != nullptr) std::fill_n(impl->planes[i].buffer, impl->planes[i].size, fill);
    ZelString name;
    bool ok = true;
    for (const auto &[key, value] : {std::pair<const char *, double>{"screenScaleFactorX", scaleX}, {"screenScaleFactorY", scaleY}}) {
        if (value == 0) continue;
        ZelStringConstructCStr(&name, key, ZelAllocatorGetDefault());
        ok = ZelPropertiesSetFloat64(&impl->base.properties, &name, value, true) && ok;
        ZelStringDestruct(&name);
    }
    return ok;
}

class FakeDesktopCapturer {
public:
    enum class Mode {
        Manual,   // frames only through Deliver
        OnStart,  // the frame once, from inside the platform start (a preview's first frame)
        Never,    // starts, never delivers (as the platform's capturer on a device)
        Threaded, // a capture thread delivers the frame over and over until the platform stop
    };
    FakeDesktopCapturer()
    {
        Current() = this;
        hooks_.construct = [](ZelDesktopCapturer *) -> ZelBool { return !Current()->refuseConstruct.load(); };
        hooks_.destruct = [](ZelDesktopCapturer *) {};
        hooks_.start = [](ZelDesktopCapturer *c) -> ZelBool { return Current()->Start(c); };
        hooks_.stop = [](ZelDesktopCapturer *c) { Current()->Stop(c); };
        previous_ = ZelDesktopCapturerPlatformSetHooks_(&hooks_);
        ZelVideoFrameConstructDefault(&frame_, ZelAllocatorGetDefault());
    }
    ~FakeDesktopCapturer()
    {
        ZelDesktopCapturerPlatformSetHooks_(previous_);
        ZelVideoFrameDestruct(&frame_);
        Current() = nullptr;
    }
    FakeDesktopCapturer(const FakeDesktopCapturer &) = delete;
    FakeDesktopCapturer &operator=(const FakeDesktopCapturer &) = delete;

    // The frame the capture delivers from now on.
    void SetFrame(const ZelVideoFrame *frame)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ZelVideoFrameAssign(&frame_, frame);
    }
    // The set frame (or the given one) to the running capturer; false when none runs.
    bool Deliver(const ZelVideoFrame *frame = nullptr)
    {
        ZelDesktopCapturer *c = running_.load();
        if (c == nullptr) return false;
        // The callback as the capturer's start stored it, read under its lock: a test thread that
        // delivers beside the capture thread meets starts and stops.
        ZelMutexLock(&c->mutex);
        const ZelDesktopCapturerFrameCallback callback = c->state == ZEL_DESKTOPCAPTURERSTATE_Running ? c->frameCallback : nullptr;
        void *data = c->userData;
        ZelMutexUnlock(&c->mutex);
        if (callback == nullptr) return false;
        ZelVideoFrame copy;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ZelVideoFrameConstructCopy(&copy, frame != nullptr ? frame : &frame_);
        }
        callback(c, &copy, data);
        ZelVideoFrameDestruct(&copy);
        ++delivered;
        return true;
    }

    std::atomic<Mode> mode{Mode::Manual};
    std::atomic<bool> refuseStart{false}, refuseConstruct{false};
    std::atomic<int> starts{0}, stops{0}, delivered{0};
    std::atomic<ZelTime> lastInterval{0};
    std::atomic<ZelInt> lastFlag{-1};

private:
    static FakeDesktopCapturer *&Current()
    {
        static FakeDesktopCapturer *current = nullptr;
        return current;
    }
    bool Start(ZelDesktopCapturer *c)
    {
        if (refuseStart.load()) return false;
        ++starts;
        lastInterval = c->frameInterval;
        lastFlag = c->flag;
        running_ = c;
        if (mode.load() == Mode::OnStart) Deliver();
        if (mode.load() == Mode::Threaded) {
            stopping_ = false;
            thread_ = std::thread([this] {
                // Bounded, so that a test that forgets to stop cannot spin for ever.
                for (int i = 0; i < 100000 && !stopping_.load(); ++i) {
                    Deliver();
                    std::this_thread::yield();
                }
            });
        }
        return true;
    }
    void Stop(ZelDesktopCapturer *)
    {
        ++stops;
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
        running_ = nullptr;
    }
    ZelDesktopCapturerPlatformHooks hooks_{};
    const ZelDesktopCapturerPlatformHooks *previous_ = nullptr;
    std::mutex mutex_;
    ZelVideoFrame frame_{};
    std::atomic<ZelDesktopCapturer *> running_{nullptr};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// The window platform: what the capturers of its windows report (title, application name,
// rectangle, icons, the preview's state and image) and their starts and stops.
class ScriptedWindowPlatform {
public:
    ScriptedWindowPlatform()
    {
        Current() = this;
        hooks_ = *ZelWindowCapturerPlatformSetHooks_(nullptr);
        hooks_.capturerConstruct = [](ZelWindowCapturer *c) -> ZelBool {
            std::lock_guard<std::mutex> lock(Current()->mutex_);
            c->processId = 4242;
            return ZelStringAssignCStr(&c->windowName, Current()->title.c_str()) != nullptr;
        };
        hooks_.applicationName = [](ZelWindowCapturer *, ZelString *name) -> ZelBool {
            std::lock_guard<std::mutex> lock(Current()->mutex_);
            return !Current()->application.empty() && ZelStringAssignCStr(name, Current()->application.c_str()) != nullptr;
        };
        hooks_.windowRect = [](ZelWindowCapturer *, ZelCaptureRect *rect) -> ZelBool {
            std::lock_guard<std::mutex> lock(Current()->mutex_);
            *rect = Current()->rect;
            return true;
        };
        hooks_.applicationIcons = [](ZelWindowCapturer *, ZelVector_ZelVideoFrame *icons) -> ZelBool {
            std::lock_guard<std::mutex> lock(Current()->mutex_);
            for (const auto &[w, h] : Current()->icons) {
                ZelVideoFrame icon;
                if (!MakeShareFrame(&icon, w, h, 0, 0, ZelUint8(w))) return false;
                const bool stored = ZelVector_ZelVideoFramePushBack(icons, &icon);
                ZelVideoFrameDestruct(&icon);
                if (!stored) return false;
            }
            return true;
        };
        hooks_.previewFrame = [](ZelWindowCapturer *, void *arguments) -> ZelBool {
            auto *preview = static_cast<ZelWindowCapturerPreview *>(arguments);
            std::lock_guard<std::mutex> lock(Current()->mutex_);
            ++Current()->previews;
            Current()->previewOptions = preview->options;
            preview->windowState = Current()->previewState;
            if (Current()->previewWidth != 0) {
                ZelVideoFrame image;
                if (!MakeShareFrame(&image, Current()->previewWidth, Current()->previewHeight)) return false;
                ZelVideoFrameAssign(preview->frame, &image);
                ZelVideoFrameDestruct(&image);
            }
            return Current()->previewSucceeds;
        };
        hooks_.captureStart = [](ZelWindowCapturer *c) -> ZelBool {
            ++Current()->starts;
            Current()->lastInterval = c->frameInterval;
            return !Current()->refuseStart.load();
        };
        hooks_.captureStop = [](ZelWindowCapturer *) -> ZelBool {
            ++Current()->stops;
            return true;
        };
        previous_ = ZelWindowCapturerPlatformSetHooks_(&hooks_);
    }
    ~ScriptedWindowPlatform()
    {
        ZelWindowCapturerPlatformSetHooks_(previous_);
        Current() = nullptr;
    }
    ScriptedWindowPlatform(const ScriptedWindowPlatform &) = delete;
    ScriptedWindowPlatform &operator=(const ScriptedWindowPlatform &) = delete;

    // One frame with a window state (0 not visible ... 3 closed) to the capturer's callback, as
    // the platform's capture thread would; false while the capturer does not run.
    static bool Deliver(ZelWindowCapturer *c, ZelInt32 windowState, const ZelVideoFrame *frame)
    {
        ZelMutexLock(&c->lock);
        const ZelWindowCapturerFrameCallback callback = c->state == ZEL_WINDOWCAPTURER_STATE_Started ? c->frameCallback : nullptr;
        void *data = c->callbackData;
        ZelMutexUnlock(&c->lock);
        if (callback == nullptr) return false;
        const ZelCaptureRect rect{0, 0, 0, 0};
        callback(c, windowState, &rect, frame, data);
        return true;
    }

    // Set before the capturers are made or asked.
    std::string title = "Report.txt - Editor", application = "Editor";
    ZelCaptureRect rect{10, 20, 1290, 740};
    std::vector<std::pair<ZelUint32, ZelUint32>> icons;
    ZelInt32 previewState = ZEL_WINDOWCAPTURER_WINDOW_Visible;
    ZelUint32 previewWidth = 0, previewHeight = 0;
    bool previewSucceeds = true;
    int previews = 0;
    ZelUint32 previewOptions = 0;
    std::atomic<bool> refuseStart{false};
    std::atomic<int> starts{0}, stops{0};
    std::atomic<ZelInt64> lastInterval{0}; // the frame interval of the last start

    void Lock() { mutex_.lock(); }
    void Unlock() { mutex_.unlock(); }

private:
    static ScriptedWindowPlatform *&Current()
    {
        static ScriptedWindowPlatform *current = nullptr;
        return current;
    }
    std::mutex mutex_;
    ZelWindowCapturerPlatformHooks hooks_{};
    const ZelWindowCapturerPlatformHooks *previous_ = nullptr;
};

} // namespace zeltest

#endif
