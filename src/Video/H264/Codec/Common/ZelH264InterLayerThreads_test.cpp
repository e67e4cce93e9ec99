// Slice threads predicting their own enhancement macroblocks from a shared base layer at the same
// time, one macroblock per call as the encoder does: the records come out as one call over the
// whole picture makes them (ThreadSanitizer checks that the threads share nothing they write).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "Video/H264/Codec/Common/ZelH264InterLayer.h"
#include "common/ZelTestSync.h"

namespace h264interlayerthreads_test {
namespace {

TEST(ThreadsH264InterLayer, SliceThreadsPredictTheirOwnMacroblocks)
{
    const ZelUint32 blW = 8, blH = 6;
    std::mt19937 rng(21);
    std::vector<ZelH264Mb> bl(blW * blH);
    for (ZelH264Mb &m : bl) {
        const ZelUint8 modes[] = {ZEL_H264_MB_INTRA4x4, ZEL_H264_MB_INTER, ZEL_H264_MB_PSKIP, ZEL_H264_MB_BSKIP};
        m.mode = modes[rng() % 4];
        m.mb_type = ZelUint8(rng() % 5);
        for (auto &s : m.sub_mb_type) s = ZelUint8(rng() % 4);
        for (auto &r : m.ref_idx_l0) r = ZelUint8(rng() % 3);
        for (auto &v : m.mvL0) v = ZelH264Mv{ZelInt16(int(rng() % 33) - 16), ZelInt16(int(rng() % 33) - 16)};
        m.coded_block_pattern = ZelUint8(rng() % 2);
    }
    const ZelInt32 offsets[4] = {0, 0, 0, 0};
    for (ZelUint32 mode : {ZEL_H264_SPATIAL_ONE_TO_ONE, ZEL_H264_SPATIAL_ONE_TO_TWO, ZEL_H264_SPATIAL_TWO_TO_THREE}) {
        SCOPED_TRACE(mode);
        const ZelUint32 elW = mode == 0 ? blW : mode == 1 ? 2 * blW : 3 * blW / 2;
        const ZelUint32 elH = mode == 0 ? blH : mode == 1 ? 2 * blH : 3 * blH / 2;
        const ZelUint32 n = elW * elH;
        std::vector<ZelH264Mb> whole(n);
        ASSERT_EQ(ZelMbPredictFromBl2To3_(0, offsets, mode, 0, whole.data(), bl.data(), elW, elH, blW, blH, 0, n, 1), 0);
        const ZelUint32 starts[4] = {0, n / 4, n / 2, n};
        std::vector<ZelH264Mb> sliced(n);
        zeltest::Gate go;
        std::vector<std::thread> threads;
        for (int s = 0; s < 3; ++s)
            threads.emplace_back([&, s] {
                if (!go.Wait()) return;
                for (ZelUint32 a = starts[s]; a < starts[s + 1]; ++a)
                    ZelMbPredictFromBl2To3_(0, offsets, mode, 0, sliced.data(), bl.data(), elW, elH, blW, blH, a,
                                            a + 1, 1);
            });
        go.Open();
        for (auto &t : threads) t.join();
        for (ZelUint32 a = 0; a < n; ++a) EXPECT_EQ(0, memcmp(&whole[a], &sliced[a], sizeof(ZelH264Mb))) << a;
    }
}

} // namespace
} // namespace h264interlayerthreads_test
