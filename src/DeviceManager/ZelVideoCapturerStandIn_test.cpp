// The cameras of a process without a Java VM: with no hooks installed, the manager lists the
// camera stand-in's camera, its capturer describes it (name, position, its three sizes in I420),
// a start at one of its sizes delivers frames of that size whose picture moves, a start at a size
// it lacks is refused, and once the stop has returned no frame comes.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "DeviceManager/ZelVideoCapturerManager.h"
#include "Os/ZelAndroid.h"
#include "common/ZelLogCapture.h"
#include "common/ZelTestSync.h"

namespace {

struct Seen {
    zeltest::Counter frames;
    std::mutex mutex;
    std::vector<std::vector<ZelUint8>> lumas; // the first frames' luma planes
    ZelUint32 width = 0, height = 0;

    static void OnFrame(ZelVideoCapturer *, const ZelVideoFrame *frame, void *data)
    {
        auto *s = static_cast<Seen *>(data);
        const ZelVideoFrameImpl *f = ZelVideoFrameGetImpl(frame);
        {
            std::lock_guard<std::mutex> lock(s->mutex);
            s->width = f->width;
            s->height = f->height;
            if (s->lumas.size() < 3) {
                const ZelVideoPlane &y = f->planes[0];
                std::vector<ZelUint8> luma;
                for (ZelUint32 row = 0; row < y.height; ++row) luma.insert(luma.end(), y.buffer + row * y.pitch, y.buffer + row * y.pitch + y.width);
                s->lumas.push_back(std::move(luma));
            }
        }
        s->frames.Add();
    }
};

struct Listed {
    std::vector<std::string> ids;
    static void Record(ZelVideoCapturerManager *, ZelVideoCapturerManagerEvent event, ZelVideoCapturer *capturer, void *data)
    {
        if (event == ZEL_VIDEOCAPTURERMANAGEREVENT_Added) static_cast<Listed *>(data)->ids.push_back(ZelStringCStr(&capturer->id));
    }
};

TEST(ThreadsVideoCapturerStandIn, WithoutAJavaVmTheStandInsCameraIsListedAndCaptures)
{
    ASSERT_EQ(ZelAndroidGetJavaVm(), nullptr) << "this test is about a process without a Java VM";
    ASSERT_TRUE(ZelVideoCapturerManagerInternalConstruct());
    ZelVideoCapturerManager registration;
    ZelVideoCapturerManagerConstruct(&registration);
    Listed listed;
    {
        ZelLogCapture warnings("warning@ZelVideoCapturerManager");
        ASSERT_TRUE(ZelVideoCapturerManagerStart(&registration, Listed::Record, &listed));
        EXPECT_EQ(warnings.Count("Failed to construct platform specific video capturer manager"), 0u);
    }
    ASSERT_EQ(listed.ids, std::vector<std::string>{"0"});
    auto *camera = static_cast<ZelVideoCapturer *>(ZelVideoCapturerManagerInternalGet_()->capturers.begin[0]);
    EXPECT_STREQ(ZelStringCStr(ZelVideoCapturerGetName(camera)), "Test camera");
    EXPECT_EQ(ZelVideoCapturerGetPosition(camera), ZEL_VIDEOCAPTURERPOSITION_Front);
    std::vector<std::string> sizes;
    for (const ZelVideoCapturerCapability *c = camera->capabilities.begin; c != camera->capabilities.end; ++c)
        sizes.push_back(std::to_string(c->width) + "x" + std::to_string(c->height));
    EXPECT_EQ(sizes, (std::vector<std::string>{"320x180", "640x360", "1280x720"})) << "smallest first, as the capturer keeps them";

    // A size it has no mode of is refused, and nothing is delivered.
    Seen refused;
    EXPECT_FALSE(ZelVideoCapturerStart(camera, 800, 600, 33333333, nullptr, Seen::OnFrame, &refused));
    EXPECT_EQ(refused.frames.Get(), 0);

    Seen seen;
    ZelMediaFormat i420;
    ZelMediaFormatConstructFromString(&i420, "I420");
    ASSERT_TRUE(ZelVideoCapturerStart(camera, 320, 180, 33333333, &i420, Seen::OnFrame, &seen));
    ASSERT_TRUE(seen.frames.WaitFor(3));
    ZelVideoCapturerStop(camera);
    const int atStop = seen.frames.Get();
    {
        std::lock_guard<std::mutex> lock(seen.mutex);
        EXPECT_EQ(seen.width, 320u);
        EXPECT_EQ(seen.height, 180u);
        ASSERT_EQ(seen.lumas.size(), 3u);
        EXPECT_NE(seen.lumas[0], seen.lumas[1]) << "the picture moves from frame to frame";
        EXPECT_NE(seen.lumas[1], seen.lumas[2]);
    }
    // Frames counted before the stop may still have been inside the callback; none comes after it
    // returned.
    EXPECT_EQ(seen.frames.Get(), atStop);

    ZelVideoCapturerManagerStop(&registration);
    ZelVideoCapturerManagerDestruct(&registration);
    ZelVideoCapturerManagerInternalDestruct();
}

} // namespace
