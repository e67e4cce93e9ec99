#include "DeviceManager/ZelVideoCapturerStandIn.h"

#include <cstring>
#include <new>

#include "DeviceManager/ZelDeviceManagerInternal.h"
#include "DeviceManager/ZelVideoCapturerAndroid.h"
#include "Media/Common/ZelMediaFrame.h"
#include "Os/ZelAndroid.h"
#include "Os/ZelLog.h"
#include "Os/ZelTime.h"
#include "Video/Common/ZelVideoFramePool.h"
#include "ZelAndroidCamera.h"

namespace {

constexpr const char *kFile = "DeviceManager/ZelVideoCapturerStandIn";
constexpr ZelInt64 kStep = 10000;
constexpr int kMaxModes = 16, kMaxCameras = 16;

// The platform part of a capturer of this half; the mark tells it from the Android half's.
struct StandInCamera {
    const void *mark;
    ZelVideoCapturer *capturer;
    ZelAndroidCamera *capture; // while started
    ZelVideoFramePool frames;  // while started
};
// The camera's pictures go into two buffers that come back as the consumers let the frames go
// (one being filled while the consumers hold the other) instead of a new picture's memory each.
constexpr ZelUint32 kKeptFrames = 2;
struct StandInManager {
    const void *mark;
};
const char kMark = 0;

bool NoJavaVm() { return ZelAndroidGetJavaVm() == nullptr; }
bool Ours(const void *platform) { return platform != nullptr && *static_cast<const void *const *>(platform) == &kMark; }

using zel::devicemanager::Id;

// One capability per mode: its size, its interval range, I420.
bool AddModes(ZelVideoCapturer *c, const ZelAndroidCameraMode *modes, int count)
{
    ZelMediaFormat i420;
    ZelMediaFormatConstructFromString(&i420, "I420");
    for (int i = 0; i < count; ++i) {
        ZelVector_ZelMediaFormat formats;
        ZelVector_ZelMediaFormatConstruct(&formats, c->allocator);
        bool ok = ZelVector_ZelMediaFormatPushBack(&formats, &i420);
        ZelVideoCapturerFrameIntervalRange range;
        ok = ok && ZelVideoCapturerFrameIntervalRangeConstruct(&range, modes[i].maxFrameInterval, modes[i].minFrameInterval, kStep,
                                                               &formats, c->allocator) != nullptr;
        ZelVector_ZelMediaFormatDestruct(&formats);
        if (!ok) return false;
        ZelVector_ZelVideoCapturerFrameIntervalRange ranges;
        ZelVector_ZelVideoCapturerFrameIntervalRangeConstruct(&ranges, c->allocator);
        ok = ZelVector_ZelVideoCapturerFrameIntervalRangePushBack(&ranges, &range);
        ZelVideoCapturerFrameIntervalRangeDestruct(&range);
        ZelVideoCapturerCapability capability;
        ok = ok && ZelVideoCapturerCapabilityConstruct(&capability, ZelUint32(modes[i].width), ZelUint32(modes[i].height), &ranges,
                                                       c->allocator) != nullptr;
        ZelVector_ZelVideoCapturerFrameIntervalRangeDestruct(&ranges);
        if (!ok) return false;
        ok = ZelVector_ZelVideoCapturerCapabilityPushBack(&c->capabilities, &capability);
        ZelVideoCapturerCapabilityDestruct(&capability);
        if (!ok) return false;
    }
    return true;
}

ZelBool Construct(ZelVideoCapturer *c, void *)
{
    const char *name = ZelAndroidCameraGetName(Id(c));
    ZelAndroidCameraMode modes[kMaxModes];
    const int count = name != nullptr ? ZelAndroidCameraGetModes(Id(c), modes, kMaxModes) : 0;
    if (count < 1) {
        ZEL_LOG_ERROR(zelVideoCapturerLogCategory, kFile, "Video capturer %s: no such camera", Id(c));
        return false;
    }
    auto *p = static_cast<StandInCamera *>(ZelAllocatorAllocate(c->allocator, sizeof(StandInCamera)));
    if (p == nullptr) return false;
    if (ZelStringAssignCStr(&c->name, name) == nullptr || !AddModes(c, modes, count)) {
        ZelVector_ZelVideoCapturerCapabilityClear(&c->capabilities);
        ZelAllocatorDeallocate(c->allocator, p, sizeof *p);
        return false;
    }
    c->position = ZelAndroidCameraGetFacing(Id(c)) == 1 ? ZEL_VIDEOCAPTURERPOSITION_Back : ZEL_VIDEOCAPTURERPOSITION_Front;
    *p = {&kMark, c, nullptr, {nullptr}};
    c->platform = p;
    return true;
}

// On the camera's thread: the picture copied into a frame of the pool, handed to the capturer.
void OnFrame(void *data, const unsigned char *pixels, unsigned long size, int width, int height, long long timestamp)
{
    auto *p = static_cast<StandInCamera *>(data);
    ZelMediaFormat i420;
    ZelMediaFormatConstructFromString(&i420, "I420");
    ZelVideoFrame frame;
    if (ZelVideoFramePoolConstructFrame(&p->frames, &frame, &i420, ZelUint32(width), ZelUint32(height), pixels, ZelSizeT(size),
                                        nullptr) == nullptr)
        return;
    ZelMediaFrameSetTimes(&frame.base, timestamp, ZelTimeGetCurrentWallTime());
    ZelVideoCapturerDeliverFrame(p->capturer, &frame);
    ZelVideoFrameDestruct(&frame);
}

// Called with the capturer's state lock held.
ZelBool Start(ZelVideoCapturer *c)
{
    auto *p = static_cast<StandInCamera *>(c->platform);
    if (p == nullptr || p->capture != nullptr) return p != nullptr;
    const ZelVideoCapturerConfiguration *config = &c->configuration;
    if (ZelVideoFramePoolConstruct(&p->frames, kKeptFrames, c->allocator) == nullptr) {
        ZEL_LOG_ERROR(zelVideoCapturerLogCategory, kFile, "Video capturer %s (%s): no memory for its frames", ZelStringCStr(&c->name), Id(c));
        return false;
    }
    p->capture = ZelAndroidCameraStart(Id(c), int(config->width), int(config->height), config->frameInterval, OnFrame, p);
    if (p->capture == nullptr) {
        ZelVideoFramePoolDestruct(&p->frames);
        ZEL_LOG_ERROR(zelVideoCapturerLogCategory, kFile, "Video capturer %s (%s): capture at %ux%u every %lld ns refused",
                      ZelStringCStr(&c->name), Id(c), unsigned(config->width), unsigned(config->height),
                      static_cast<long long>(config->frameInterval));
        return false;
    }
    return true;
}

void Stop(ZelVideoCapturer *c)
{
    auto *p = static_cast<StandInCamera *>(c->platform);
    if (p == nullptr || p->capture == nullptr) return;
    ZelAndroidCameraStop(p->capture);
    p->capture = nullptr;
    // No frame comes any more; the ones the consumers still hold free their buffers as they go.
    ZelVideoFramePoolDestruct(&p->frames);
}

void Destruct(ZelVideoCapturer *c)
{
    auto *p = static_cast<StandInCamera *>(c->platform);
    if (p == nullptr) return;
    Stop(c);
    c->platform = nullptr;
    ZelAllocatorDeallocate(c->allocator, p, sizeof *p);
}

// The default capturer hooks: the stand-in for a capturer made without a Java VM, the Android
// half otherwise.
const ZelVideoCapturerPlatformHooks *Android() { return ZelVideoCapturerAndroidHooks(); }

const ZelVideoCapturerPlatformHooks kDefault = {
    [](ZelVideoCapturer *c, void *data) -> ZelBool { return NoJavaVm() ? Construct(c, data) : Android()->construct(c, data); },
    [](ZelVideoCapturer *c) { Ours(c->platform) ? Destruct(c) : Android()->destruct(c); },
    [](ZelVideoCapturer *c) -> ZelBool { return Ours(c->platform) ? Start(c) : Android()->start(c); },
    [](ZelVideoCapturer *c) { Ours(c->platform) ? Stop(c) : Android()->stop(c); },
    [](ZelVideoCapturer *c) -> ZelBool { return Ours(c->platform) ? false : Android()->isSuspended(c); },
    [] { return Android()->initialize == nullptr || Android()->initialize(); },
    [] {
        if (Android()->uninitialize != nullptr) Android()->uninitialize();
    },
};

// The default manager hooks, chosen the same way. The stand-in's camera list never changes, so
// its detector has nothing to watch.
const StandInManager kManager = {&kMark};

const ZelVideoCapturerManagerPlatformHooks kDefaultManager = {
    [](ZelVideoCapturerManagerInternal *m) -> ZelBool {
        if (!NoJavaVm()) return ZelVideoCapturerManagerAndroidConstruct(m);
        m->platform = const_cast<StandInManager *>(&kManager);
        return true;
    },
    [](ZelVideoCapturerManagerInternal *m) {
        if (Ours(m->platform)) {
            m->platform = nullptr;
            return;
        }
        ZelVideoCapturerManagerAndroidDestruct(m);
    },
    [](ZelVideoCapturerManagerInternal *m) -> ZelBool {
        return Ours(m->platform) ? true : ZelVideoCapturerManagerAndroidStartDeviceDetector(m);
    },
    [](ZelVideoCapturerManagerInternal *m) -> ZelBool {
        return Ours(m->platform) ? true : ZelVideoCapturerManagerAndroidStopDeviceDetector(m);
    },
    [](ZelVideoCapturerManagerInternal *m, ZelVector_ZelString *out) -> ZelBool {
        if (!Ours(m->platform)) return ZelVideoCapturerManagerAndroidGetDevices(m, out);
        ZelVector_ZelStringClear(out);
        const char *ids[kMaxCameras];
        const int count = ZelAndroidCameraGetIds(ids, kMaxCameras);
        for (int i = 0; i < count; ++i) {
            ZelString id;
            if (ZelStringConstructCStr(&id, ids[i], out->allocator) == nullptr) return false;
            const bool kept = ZelVector_ZelStringPushBack(out, &id);
            ZelStringDestruct(&id);
            if (!kept) return false;
        }
        return true;
    },
    [](ZelVideoCapturer *c, ZelBool available) {
        if (!Ours(c->platform)) ZelVideoCapturerAndroidProcessAvailable(c, available);
    },
    nullptr,
};

} // namespace

extern "C" {

const ZelVideoCapturerPlatformHooks *ZelVideoCapturerPlatformDefaultHooks_(void) { return &kDefault; }
const ZelVideoCapturerManagerPlatformHooks *ZelVideoCapturerManagerPlatformDefaultHooks_(void) { return &kDefaultManager; }

} // extern "C"
