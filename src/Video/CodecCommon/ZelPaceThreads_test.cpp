// One operating-point controller driven from the threads that drive it in a call: the encoder
// thread's per-frame evaluation, the configuration thread's parameters and target rates, the media
// session's server limits, and the resource manager's operating point, all at once.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "Os/ZelMemory.h"
#include "Video/CodecCommon/ZelPace.h"
#include "Video/CodecCommon/ZelRateControl.h"
#include "Video/CodecCommon/ZelVideoCodecCommon.h"
#include "common/ZelTestSync.h"

namespace pacethreads_test {

ZelUint32 ThreadsRate(ZelUint32 w, ZelUint32 h, ZelUint32 fps, ZelInt level)
{
    return fps == 0 ? 0 : ZelVideoCodecCommonGetBitRate(ZEL_VIDEO_BITRATE_CODEC_VP9, 0, w, h, 1000000000 / fps, level, 0);
}

void CountReport(void *data, ZelPaceChange *c)
{
    // Runs under the controller's lock; it may call back in.
    static_cast<std::atomic<int> *>(data)->fetch_add(1);
    EXPECT_EQ(ZelPaceChangeGetMaxBitrate(c), 0u);
}

TEST(ThreadsPace, EncoderConfigurationSessionAndResourceManagerAtOnce)
{
    ASSERT_TRUE(ZelVideoCodecCommonInitialize());
    auto pace = std::make_unique<ZelPace>();
    ASSERT_NE(ZelPaceConstruct(pace.get(), ThreadsRate, nullptr, nullptr, ZelAllocatorGetDefault()), nullptr);
    std::atomic<int> reports{0};
    ZelPaceSetEnabled(pace.get(), true);
    ZelPaceSetUpdateCallback(pace.get(), CountReport);
    ZelPaceSetUpdateCallbackData(pace.get(), &reports);
    const ZelPaceRmOperatingPoint points[] = {{1280, 720, 30}, {640, 360, 30}, {320, 180, 30},
                                              {1280, 720, 15}, {640, 360, 15}, {320, 180, 15}};
    ASSERT_TRUE(ZelPaceConfigureFromRmList(pace.get(), points, 6));
    ZelPaceSetEncoderParams(pace.get(), 640, 360, 30, 2, nullptr, false);
    // The server's parameters arrive before the threads start: the controller works only once
    // it has them, and an encoder thread that ran through before the session thread's first call
    // would report nothing.
    ZelPaceSetServerParams(pace.get(), 160, 90, 1280, 720, 7, 30, 0, 1280 * 720 * 30, 300000, 4000000);
    constexpr int kRounds = 2000;
    zeltest::Gate start;
    std::vector<std::thread> threads;
    threads.emplace_back([&] {  // the encoder
        ASSERT_TRUE(start.Wait());
        const ZelUint32 rates[2] = {150000, 450000};
        for (int n = 0; n < kRounds; ++n) {
            ZelPaceSetAllowClosestResolution(pace.get(), true);
            ZelPaceServerResponse(pace.get(), rates, 2);
            if (n % 50 == 0) ZelPaceSetInputFrameRate(pace.get(), 25 + n % 10);
        }
    });
    threads.emplace_back([&] {  // the configuration
        ASSERT_TRUE(start.Wait());
        for (int n = 0; n < kRounds; ++n) {
            ZelPaceSetTargetBitrate(pace.get(), 200000 + 1000 * (n % 300));
            if (n % 100 == 0) ZelPaceSetEncoderParams(pace.get(), n % 200 ? 640 : 320, n % 200 ? 360 : 180, 30, 2, nullptr, false);
            if (n % 300 == 0) ZelPaceSetGdParams(pace.get(), 640, 360, 1 + n % 2, nullptr, nullptr);
        }
    });
    threads.emplace_back([&] {  // the media session
        ASSERT_TRUE(start.Wait());
        for (int n = 0; n < kRounds; ++n)
            ZelPaceSetServerParams(pace.get(), 160, 90, 1280, 720, 7, 30, 0, 1280 * 720 * 30, 300000 + 10000 * (n % 7),
                                   4000000);
    });
    threads.emplace_back([&] {  // the resource manager
        ASSERT_TRUE(start.Wait());
        for (int n = 0; n < kRounds; ++n) ZelGpaceSetMinOpIdxFromRmInput(pace.get(), n % 3 ? 640 : 1280, n % 3 ? 360 : 720, 30);
    });
    start.Open();
    for (auto &t : threads) t.join();
    EXPECT_GT(reports.load(), 0);
    EXPECT_LE(pace->encoder.minRmOpIdx, 1u);
    EXPECT_FALSE(pace->change.resolution || pace->change.frameRate || pace->change.opmode || pace->change.bitrate);
    ZelPaceDestruct(pace.get());
    ZelVideoCodecCommonUninitialize();
}

} // namespace pacethreads_test
