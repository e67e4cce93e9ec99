// Slice threads correcting the availability bytes of their own slice starts at the same time,
// after the picture's starts are marked: the bytes come out as when the slices are corrected
// one after the other, whatever the threads' timing (ThreadSanitizer checks that no byte is
// shared between them).
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "Video/H264/Codec/Common/ZelH264Slice.h"
#include "common/ZelTestSync.h"

namespace h264slicethreads_test {
namespace {

std::vector<ZelUint8> InsidePicture(ZelUint32 w, ZelUint32 h)
{
    std::vector<ZelUint8> v(w * h);
    for (ZelUint32 k = 0; k < w * h; ++k) {
        const ZelUint32 x = k % w, y = k / w;
        v[k] = ZelUint8((x > 0 ? 8 : 0) | (y > 0 ? 4 : 0) | (y > 0 && x + 1 < w ? 2 : 0) | (y > 0 && x > 0 ? 1 : 0));
    }
    return v;
}

TEST(ThreadsH264Availability, SlicesCorrectTheirOwnStartsConcurrently)
{
    const ZelUint32 w = 11, h = 9, n = w * h;
    const std::vector<std::vector<ZelUint32>> cuts = {
        {0, 5, 6, 17, 22, 23, 40, 41, 52, 60, 70, 98}, {0, 11, 22, 33, 44, 55, 66, 77, 88}, {0, 1, 2, 3, 12, 13}};
    for (const auto &starts : cuts) {
        std::vector<ZelUint8> serial = InsidePicture(w, h);
        std::vector<ZelUint8> serialStarts(n, 0);
        ZelH264UpdateMbAvailabilityForSlices_(serial.data(), serialStarts.data(), starts.data(),
                                              ZelUint32(starts.size()), w, n);
        for (int round = 0; round < 20; ++round) {
            std::vector<ZelUint8> bytes = InsidePicture(w, h);
            std::vector<ZelUint8> marks(n, 0);
            ZelH264MarkSliceStarts_(marks.data(), starts.data(), ZelUint32(starts.size()), n);
            zeltest::Gate go;
            std::vector<std::thread> threads;
            for (ZelUint32 s : starts)
                threads.emplace_back([&, s] {
                    if (go.Wait()) ZelH264UpdateMbAvailability_(bytes.data(), marks.data(), s, w, n);
                });
            go.Open();
            for (auto &t : threads) t.join();
            EXPECT_EQ(bytes, serial) << "round " << round;
            EXPECT_EQ(marks, serialStarts);
        }
    }
}

} // namespace
} // namespace h264slicethreads_test
