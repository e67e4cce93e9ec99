// The Bayer mosaic conversion against FFmpeg's bayer_bggr8 to yuv420p, run as a real program on
// a smooth test picture: the two demosaic differently, so they are compared by PSNR. FFmpeg
// demosaics to RGB first: its direct Bayer to YUV path exchanges red and blue.
#include <gtest/gtest.h>

#include <cmath>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Video/Common/ZelVideoCommon.h"
#include "Video/Common/ZelVideoRotate.h"
#include "common/ZelPeerProcess.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelTempDir.h"

namespace {

double Psnr(const ZelUint8 *a, ZelInt32 pitchA, const ZelUint8 *b, ZelInt32 pitchB, int w, int h)
{
    double sum = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const double d = double(a[y * pitchA + x]) - double(b[y * pitchB + x]);
            sum += d * d;
        }
    }
    const double mse = sum / (double(w) * h);
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

TEST(VideoBayerPeer, MosaicConvertsLikeFfmpeg)
{
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("ffmpeg"), "ffmpeg on PATH (Debian package ffmpeg)");
    ASSERT_TRUE(ZelVideoCommonInitialize());
    constexpr int w = 64, h = 48;
    // A smooth colour picture sampled through the mosaic: blue at even rows and columns, red at
    // odd ones, green elsewhere.
    std::vector<ZelUint8> mosaic(w * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int red = 40 + 3 * x, green = 60 + 2 * y, blue = 200 - 2 * x - y;
            const bool evenRow = y % 2 == 0, evenColumn = x % 2 == 0;
            mosaic[y * w + x] = ZelUint8(evenRow && evenColumn ? blue : !evenRow && !evenColumn ? red : green);
        }
    }
    ZelTempDir dir("bayer");
    {
        std::ofstream out(dir.Path("in.raw"), std::ios::binary);
        out.write(reinterpret_cast<const char *>(mosaic.data()), std::streamsize(mosaic.size()));
    }
    zeltest::PeerProgram program;
    program.argv = {"ffmpeg", "-v", "error", "-nostdin", "-f", "rawvideo", "-pix_fmt", "bayer_bggr8", "-s",
                    std::to_string(w) + "x" + std::to_string(h), "-i", dir.Path("in.raw"), "-vf", "format=rgb24", "-f", "rawvideo", "-pix_fmt",
                    "yuv420p", dir.Path("out.yuv")};
    program.outputPath = dir.Path("ffmpeg.log");
    program.ready = [](zeltest::PeerProcess &) { return true; };
    zeltest::PeerProcess ffmpeg(program);
    ASSERT_TRUE(ffmpeg.ready());
    ASSERT_EQ(ffmpeg.Wait(std::chrono::seconds(30)), 0) << ZelTempDir::Contents(dir.Path("ffmpeg.log"));
    std::ifstream in(dir.Path("out.yuv"), std::ios::binary);
    const std::vector<ZelUint8> theirs((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(theirs.size(), std::size_t(w * h * 3 / 2));

    std::vector<ZelUint8> y(w * h), u(w * h / 4), v(w * h / 4);
    ZelVideoConvertBayerToI420_(y.data(), w, u.data(), w / 2, v.data(), w / 2, mosaic.data(), w, w, h, false);
    EXPECT_GT(Psnr(y.data(), w, theirs.data(), w, w, h), 30.0);
    EXPECT_GT(Psnr(u.data(), w / 2, theirs.data() + w * h, w / 2, w / 2, h / 2), 30.0);
    EXPECT_GT(Psnr(v.data(), w / 2, theirs.data() + w * h * 5 / 4, w / 2, w / 2, h / 2), 30.0);
}

} // namespace
