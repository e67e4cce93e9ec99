// The picture scaler beside two other scalers: ffmpeg's lanczos scaling (run as a program) and
// libyuv's plane scaling give pictures within a PSNR of ours, downscaling and upscaling.
#include <gtest/gtest.h>
#include <libyuv/scale.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Os/ZelMemory.h"
#include "Video/Common/ZelVideoScaler.h"
#include "common/ZelPeerProcess.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelTempDir.h"

namespace video_scaler_peer_test {
namespace {

// A camera-like picture: gradients, a soft circle and fine sinusoidal texture.
std::vector<ZelUint8> Picture(int w, int h)
{
    std::vector<ZelUint8> p(std::size_t(w) * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const double dx = x - w * 0.6, dy = y - h * 0.4;
            // The gradients run from 40 to 200, the circle adds 50 and the texture up to 20 either
            // way. For the sizes used here the sum stays between about 20 and 231, so the clamp
            // flattens nothing and the scalers meet the full contrast.
            double v = 40 + 120.0 * x / w + 40.0 * y / h;
            v += std::sqrt(dx * dx + dy * dy) < h * 0.25 ? 50 : 0;
            v += 20 * std::sin(x * 0.21) * std::cos(y * 0.13);
            p[std::size_t(y) * w + x] = ZelUint8(std::clamp(v, 0.0, 255.0));
        }
    }
    return p;
}

// Peak signal-to-noise ratio in dB. b is indexed up to the length of a, so it must be at least as
// long, and a must not be empty. The limit of 35 used below means a mean squared error under 65025
// / 10^3.5 = 20.6, about 4.5 levels per sample.
double PsnrOf(const std::vector<ZelUint8> &a, const std::vector<ZelUint8> &b)
{
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    const double mse = sum / double(a.size());
    // Identical pictures would divide by zero, so they get 99, which is above the limit the tests
    // ask for.
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// Both planes are packed with a pitch equal to the width, so the result lines up sample by sample
// with the peers' packed output.
std::vector<ZelUint8> Ours(const std::vector<ZelUint8> &src, int sw, int sh, int dw, int dh)
{
    ZelVideoScaler s;
    EXPECT_NE(ZelVideoScalerConstruct(&s, ZelUint32(sw), ZelUint32(sh), ZelUint32(dw), ZelUint32(dh), ZelAllocatorGetDefault()),
              nullptr);
    std::vector<ZelUint8> out(std::size_t(dw) * dh);
    ZelVideoScalerScale(&s, src.data(), sw, ZelUint32(sw), ZelUint32(sh), out.data(), dw, ZelUint32(dw), ZelUint32(dh));
    ZelVideoScalerDestruct(&s);
    return out;
}

struct Size {
    int sw, sh, dw, dh;
};
// Phases are output / gcd(input, output): the 3:4 reduction and the 2:3 enlargement need 3 in both
// directions (960 / 320, 540 / 180), the halving 1.
const Size kSizes[] = {{1280, 720, 960, 540}, {640, 360, 960, 540}, {640, 480, 320, 240}};

TEST(VideoScalerPeers, CloseToFfmpegsLanczosScaling)
{
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("ffmpeg"), "ffmpeg on PATH (Debian package ffmpeg)");
    ZelTempDir dir("zelscaler");
    for (const Size &s : kSizes) {
        const std::vector<ZelUint8> src = Picture(s.sw, s.sh);
        // The stream is a temporary, destroyed at the end of this statement, so the file is
        // flushed and closed before ffmpeg opens it.
        std::ofstream(dir.Path("in.raw"), std::ios::binary).write(reinterpret_cast<const char *>(src.data()), std::streamsize(src.size()));
        // Raw video has no header, so the size and the one-byte gray format have to be given. -y
        // lets out.raw be overwritten for the second and third sizes.
        const zeltest::ProgramResult r = zeltest::RunProgram(
            {"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "rawvideo", "-pix_fmt", "gray", "-s",
             std::to_string(s.sw) + "x" + std::to_string(s.sh), "-i", dir.Path("in.raw"), "-vf",
             "scale=" + std::to_string(s.dw) + ":" + std::to_string(s.dh) + ":flags=lanczos", "-f", "rawvideo", "-pix_fmt",
             "gray", dir.Path("out.raw")});
        ASSERT_EQ(r.exitCode, 0);
        std::ifstream in(dir.Path("out.raw"), std::ios::binary);
        const std::vector<ZelUint8> theirs((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Must hold before PsnrOf runs, which reads theirs up to the length of our picture.
        ASSERT_EQ(theirs.size(), std::size_t(s.dw) * s.dh);
        EXPECT_GT(PsnrOf(Ours(src, s.sw, s.sh, s.dw, s.dh), theirs), 35.0) << s.sw << "x" << s.sh << " to " << s.dw << "x" << s.dh;
    }
}

TEST(VideoScalerPeers, CloseToLibyuvsPlaneScaling)
{
    for (const Size &s : kSizes) {
        const std::vector<ZelUint8> src = Picture(s.sw, s.sh);
        std::vector<ZelUint8> theirs(std::size_t(s.dw) * s.dh);
        libyuv::ScalePlane(src.data(), s.sw, s.sw, s.sh, theirs.data(), s.dw, s.dw, s.dh, libyuv::kFilterBox);
        EXPECT_GT(PsnrOf(Ours(src, s.sw, s.sh, s.dw, s.dh), theirs), 35.0) << s.sw << "x" << s.sh << " to " << s.dw << "x" << s.dh;
    }
}

} // namespace
} // namespace video_scaler_peer_test
