// A scripted platform half for video capturers, for tests without a Java side: the capturer's
// platform data is the script (name, position, capability entries, whether construction and
// start succeed); every hook call is counted. Installed for the lifetime of the object.
#ifndef ZEL_TESTS_COMMON_VIDEO_CAPTURER_TEST_PLATFORM_H
#define ZEL_TESTS_COMMON_VIDEO_CAPTURER_TEST_PLATFORM_H

#include <atomic>
#include <string>
#include <vector>

#include "DeviceManager/ZelVideoCapturer.h"
#include "DeviceManager/ZelVideoCapturerPlatform.h"

namespace zeltest {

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
    std::atomic<int> constructs_ = 0, destructs = 0, startCalls = 0, stopCalls = 0;
    ZelVideoCapturerConfiguration startedWith{};
};

class VideoCapturerTestPlatform {
public:
    VideoCapturerTestPlatform() { previous_ = ZelVideoCapturerPlatformSetHooks_(&kHooks); }
    ~VideoCapturerTestPlatform() { ZelVideoCapturerPlatformSetHooks_(previous_); }
    VideoCapturerTestPlatform(const VideoCapturerTestPlatform &) = delete;
    VideoCapturerTestPlatform &operator=(const VideoCapturerTestPlatform &) = delete;

private:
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
                ok = ok && ZelVector_ZelMediaFormatPushBack(&formats, &f);
            }
            ZelVideoCapturerFrameIntervalRange range;
            ok = ok && ZelVideoCapturerFrameIntervalRangeConstruct(&range, e.maxInterval, e.minInterval, 10000,
                                                                   &formats, c->allocator) != nullptr;
            ZelVector_ZelMediaFormatDestruct(&formats);
            if (!ok) return false;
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
        c->platform = s;
        return true;
    }
    static void Destruct(ZelVideoCapturer *c) { ++Of(c)->destructs; }
    static ZelBool Start(ZelVideoCapturer *c)
    {
        ++Of(c)->startCalls;
        Of(c)->startedWith = c->configuration;
        return Of(c)->starts;
    }
    static void Stop(ZelVideoCapturer *c) { ++Of(c)->stopCalls; }
    static ZelBool IsSuspended(ZelVideoCapturer *) { return false; }

    static constexpr ZelVideoCapturerPlatformHooks kHooks = {Construct, Destruct, Start, Stop, IsSuspended, nullptr,
                                                             nullptr};
    const ZelVideoCapturerPlatformHooks *previous_ = nullptr;
};

} // namespace zeltest

#endif
