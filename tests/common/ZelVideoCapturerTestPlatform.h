// A scripted platform half for video capturers, for tests without a Java side: the capturer's
// platform data is the script (name, position, capability entries, whether construction and
// start succeed); every hook call is counted. Installed for the lifetime of the object.
#ifndef ZEL_TESTS_COMMON_VIDEO_CAPTURER_TEST_PLATFORM_H
#define ZEL_TESTS_COMMON_VIDEO_CAPTURER_TEST_PLATFORM_H

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include <mutex>

#include "DeviceManager/ZelVideoCapturer.h"
#include "DeviceManager/ZelVideoCapturerManager.h"
#include "DeviceManager/ZelVideoCapturerPlatform.h"

namespace zeltest {

// Replaces the process's capturer platform hooks with static functions that obey a plain script
// object. A capturer's construct hook gets the script as its data, builds name, position and
// capabilities from it, and stores it in the capturer's platform pointer, through which the later
// hooks find it again. A second class does the same one level up, for the manager: it feeds device
// IDs and hands its own script on as the data for capturers. Both install on construction and put
// the earlier hooks back on destruction, so nested instances have to end in reverse order.
struct VideoCapturerScript {
    struct Entry {
        ZelUint32 width, height;
        ZelInt64 maxInterval, minInterval;
        std::vector<std::string> formats;
    };
    std::string name = "Test camera";
    ZelVideoCapturerPosition position = ZEL_VIDEOCAPTURERPOSITION_Front;
    std::vector<Entry> entries;
    bool constructs = true;
    bool starts = true;
    // constructs_ counts attempts, including those that the constructs flag then makes fail. The
    // counters are atomic because hooks may run on other threads than the test's; the flags above
    // are plain, so set them before such threads start.
    std::atomic<int> constructs_ = 0, destructs = 0, startCalls = 0, stopCalls = 0;
    ZelVideoCapturerConfiguration startedWith{}; // the last start's (the manager's capturers share the script)
    std::mutex startedWithMutex;
    // Called inside the platform start, on the starting thread (a test holds a start there).
    std::function<void()> onStart;
};

class VideoCapturerTestPlatform {
public:
    VideoCapturerTestPlatform() { previous_ = ZelVideoCapturerPlatformSetHooks_(&kHooks); }
    ~VideoCapturerTestPlatform() { ZelVideoCapturerPlatformSetHooks_(previous_); }
    // A copy would restore previous_ a second time when it is destroyed.
    VideoCapturerTestPlatform(const VideoCapturerTestPlatform &) = delete;
    VideoCapturerTestPlatform &operator=(const VideoCapturerTestPlatform &) = delete;

private:
    // Valid only after Construct has succeeded, since that is where the platform pointer is set.
    static VideoCapturerScript *Of(ZelVideoCapturer *c) { return static_cast<VideoCapturerScript *>(c->platform); }
    static ZelBool Construct(ZelVideoCapturer *c, void *data)
    {
        auto *s = static_cast<VideoCapturerScript *>(data);
        ++s->constructs_;
        if (!s->constructs) return false;
        if (ZelStringAssignCStr(&c->name, s->name.c_str()) == nullptr) return false;
        c->position = s->position;
        for (const auto &e : s->entries) {
            ZelVector_ZelMediaFormat formats;
            ZelVector_ZelMediaFormatConstruct(&formats, c->allocator);
            bool ok = true;
            for (const auto &t : e.formats) {
                ZelMediaFormat f;
                ZelMediaFormatConstructFromString(&f, t.c_str());
                // The && on the left skips the push once one has failed, so ok keeps the first
                // failure.
                ok = ok && ZelVector_ZelMediaFormatPushBack(&formats, &f);
            }
            ZelVideoCapturerFrameIntervalRange range;
            ok = ok && ZelVideoCapturerFrameIntervalRangeConstruct(&range, e.maxInterval, e.minInterval, 10000,
                                                                   &formats, c->allocator) != nullptr;
            ZelVector_ZelMediaFormatDestruct(&formats);
            if (!ok) return false;
            // Entries of equal size share one capability. With entries 640x480, 1280x720, 640x480,
            // the first two each append a capability and the third finds the first one, which ends
            // up with two ranges.
            ZelVideoCapturerCapability *found = nullptr;
            for (auto *cap = c->capabilities.begin; cap != c->capabilities.end; ++cap)
                if (cap->width == e.width && cap->height == e.height) found = cap;
            if (found != nullptr) {
                ZelVideoCapturerCapabilityAddRange(found, &range);
            } else {
                ZelVector_ZelVideoCapturerFrameIntervalRange ranges;
                ZelVector_ZelVideoCapturerFrameIntervalRangeConstruct(&ranges, c->allocator);
                ok = ZelVector_ZelVideoCapturerFrameIntervalRangePushBack(&ranges, &range);
                ZelVideoCapturerCapability cap;
                ok = ok && ZelVideoCapturerCapabilityConstruct(&cap, e.width, e.height, &ranges, c->allocator) != nullptr;
                ZelVector_ZelVideoCapturerFrameIntervalRangeDestruct(&ranges);
                // cap is constructed only if ok still holds here, so its destruction stays inside
                // this branch, whether or not the push succeeds.
                if (ok) {
                    ok = ZelVector_ZelVideoCapturerCapabilityPushBack(&c->capabilities, &cap);
                    ZelVideoCapturerCapabilityDestruct(&cap);
                }
            }
            ZelVideoCapturerFrameIntervalRangeDestruct(&range);
            if (!ok) {
                ZelVector_ZelVideoCapturerCapabilityClear(&c->capabilities);
                return false;
            }
        }
        // Set last, so a failed construction leaves the pointer untouched.
        c->platform = s;
        return true;
    }
    static void Destruct(ZelVideoCapturer *c) { ++Of(c)->destructs; }
    static ZelBool Start(ZelVideoCapturer *c)
    {
        ++Of(c)->startCalls;
        {
            // The lock covers only this copy. It is released before onStart runs, so a test that
            // holds a start there can lock startedWithMutex and read startedWith meanwhile.
            std::lock_guard<std::mutex> lock(Of(c)->startedWithMutex);
            Of(c)->startedWith = c->configuration;
        }
        if (Of(c)->onStart) Of(c)->onStart();
        // The result is read after onStart returns, so the callback can still decide whether this
        // start succeeds.
        return Of(c)->starts;
    }
    static void Stop(ZelVideoCapturer *c) { ++Of(c)->stopCalls; }
    static ZelBool IsSuspended(ZelVideoCapturer *) { return false; }

    static constexpr ZelVideoCapturerPlatformHooks kHooks = {Construct, Destruct, Start, Stop, IsSuspended, nullptr,
                                                             nullptr};
    const ZelVideoCapturerPlatformHooks *previous_ = nullptr;
};

// A scripted camera list for the video capturer manager: the device IDs present, whether the
// platform part and the detector come up, and counts of every call. Capturers of the manager are
// built from `camera` through VideoCapturerTestPlatform (installed with this one). Availability
// notices raise InUse or Available on the capturer directly.
class VideoCapturerManagerTestPlatform {
public:
    VideoCapturerManagerTestPlatform()
    {
        // Set before the hooks go in, because they reach the object through this static pointer;
        // the destructor undoes the two in the opposite order. There is one pointer for the class,
        // so only one instance may live at a time.
        self_ = this;
        // Built per object, unlike the constant table for capturers, because it carries the
        // address of this object's camera.
        hooks_ = {Construct, Destruct, StartDetector, StopDetector, GetDevices, ProcessAvailable, &camera};
        previous_ = ZelVideoCapturerManagerPlatformSetHooks_(&hooks_);
    }
    ~VideoCapturerManagerTestPlatform()
    {
        ZelVideoCapturerManagerPlatformSetHooks_(previous_);
        self_ = nullptr;
    }
    VideoCapturerManagerTestPlatform(const VideoCapturerManagerTestPlatform &) = delete;
    VideoCapturerManagerTestPlatform &operator=(const VideoCapturerManagerTestPlatform &) = delete;

    // Only replaces the list; no notice is raised, so the manager sees the change at its next
    // GetDevices call.
    void SetDevices(std::vector<std::string> ids)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        devices_ = std::move(ids);
    }

    VideoCapturerScript camera;
    bool constructs = true, detects = true;
    std::atomic<int> constructCalls = 0, destructCalls = 0, startDetectorCalls = 0, stopDetectorCalls = 0,
                     getDevicesCalls = 0;

private:
    static ZelBool Construct(ZelVideoCapturerManagerInternal *m)
    {
        ++self_->constructCalls;
        if (!self_->constructs) return false;
        m->platform = self_;
        return true;
    }
    static void Destruct(ZelVideoCapturerManagerInternal *m)
    {
        ++self_->destructCalls;
        m->platform = nullptr;
    }
    static ZelBool StartDetector(ZelVideoCapturerManagerInternal *)
    {
        ++self_->startDetectorCalls;
        return self_->detects;
    }
    static ZelBool StopDetector(ZelVideoCapturerManagerInternal *)
    {
        ++self_->stopDetectorCalls;
        return true;
    }
    static ZelBool GetDevices(ZelVideoCapturerManagerInternal *m, ZelVector_ZelString *out)
    {
        ++self_->getDevicesCalls;
        // Held for the whole copy, so a concurrent SetDevices gives either the old list or the new
        // one, never a mix.
        std::lock_guard<std::mutex> lock(self_->mutex_);
        // Drops whatever the caller's vector held; with no devices set, the result is an empty
        // list and still a success.
        ZelVector_ZelStringClear(out);
        for (const auto &id : self_->devices_) {
            ZelString s;
            ZelStringConstructCStr(&s, id.c_str(), m->allocator);
            ZelVector_ZelStringPushBack(out, &s);
            ZelStringDestruct(&s);
        }
        return true;
    }
    // Bypasses the script and touches no counter; a test sees its effect on the capturer itself.
    static void ProcessAvailable(ZelVideoCapturer *c, ZelBool available)
    {
        if (available) ZelVideoCapturerNotifyAvailable(c);
        else ZelVideoCapturerNotifyInUse(c);
    }

    static inline VideoCapturerManagerTestPlatform *self_ = nullptr;
    // As a member it is constructed before the constructor body and destroyed after the destructor
    // body, so the capturer hooks are in place for as long as the manager hooks are.
    VideoCapturerTestPlatform capturers_;
    ZelVideoCapturerManagerPlatformHooks hooks_{};
    const ZelVideoCapturerManagerPlatformHooks *previous_ = nullptr;
    std::mutex mutex_;
    std::vector<std::string> devices_;
};

} // namespace zeltest

#endif
