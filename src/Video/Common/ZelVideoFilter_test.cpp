// Smoothing, sharpening and half-size downscaling: the impulse and corner examples, flat planes,
// the row-beyond flags, sharpening in place, narrow pictures giving what a wide one gives at the
// same places, and the vector kernels equal to the portable ones on random planes.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "Video/Common/ZelVideoFilter.h"

namespace video_filter_test {
namespace {

// A plane with one row of margin above and below.
struct Picture {
    Picture(int w, int h) : width(w), height(h), pitch(w + 5), bytes((h + 2) * (w + 5)) {}
    int width, height, pitch;
    std::vector<ZelUint8> bytes;
    ZelUint8 *Data() { return bytes.data() + pitch; }
    ZelUint8 &At(int x, int y) { return Data()[y * pitch + x]; }
    std::vector<ZelUint8> Samples()
    {
        std::vector<ZelUint8> out;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) out.push_back(At(x, y));
        return out;
    }
};

TEST(VideoFilter, SmoothingAnImpulseAndSharpeningABump)
{
    for (auto smooth : {ZelSmooth3x3, ZelSmooth3x3_Sse_}) {
        Picture src(20, 6), dst(20, 6);
        src.At(7, 2) = 255;
        smooth(src.Data(), src.pitch, 20, 6, dst.Data(), dst.pitch, false, false);
        EXPECT_EQ(dst.At(7, 2), (2040 + 8) >> 4);
        EXPECT_EQ(dst.At(6, 1), (255 + 8) >> 4);
        EXPECT_EQ(dst.At(8, 3), 16);
        EXPECT_EQ(dst.At(9, 2), 0);
    }
    for (auto sharpen : {ZelSharpen, ZelSharpen_Sse_}) {
        // A source whose smoothing is 10 above its eight equal neighbours at one place: a 3x3
        // plateau smooths to that with a 16-level step.
        Picture src(30, 9), tmp(30, 9), dst(30, 9);
        std::fill(src.bytes.begin(), src.bytes.end(), 100);
        src.At(10, 4) = 180;
        ZelSmooth3x3(src.Data(), src.pitch, 30, 9, tmp.Data(), tmp.pitch, false, false);
        const int t = tmp.At(10, 4);
        int around = 0;
        for (int j = -1; j <= 1; ++j)
            for (int i = -1; i <= 1; ++i) around += (i || j) ? tmp.At(10 + i, 4 + j) : 0;
        sharpen(src.Data(), src.pitch, 30, 9, tmp.Data(), tmp.pitch, dst.Data(), dst.pitch, 0);
        EXPECT_EQ(dst.At(10, 4), std::min(255, 180 + 8 * t - around));
        EXPECT_EQ(dst.At(10, 4), 255) << "clamped";
        sharpen(src.Data(), src.pitch, 30, 9, tmp.Data(), tmp.pitch, dst.Data(), dst.pitch, 5);
        EXPECT_EQ(dst.At(10, 4), 180 + ((8 * t - around) >> 5));
        // Beside the bump the difference is negative and stays so under the shift (rounding down).
        int w9 = 0;
        for (int j = -1; j <= 1; ++j)
            for (int i = -1; i <= 1; ++i) w9 += tmp.At(12 + i, 4 + j);
        const int diff = 9 * tmp.At(12, 4) - w9;
        ASSERT_LT(diff, 0);
        EXPECT_EQ(dst.At(12, 4), 100 + (diff >> 5));
        EXPECT_LT(dst.At(12, 4), 100);
    }
}

TEST(VideoFilter, HalfSizeDownscaleWeighsTheCornerAndReadsTheRowAboveOnlyWhenAllowed)
{
    for (auto half : {ZelDownscaleHalf, ZelDownscaleHalf_Sse_}) {
        Picture src(48, 6), dst(24, 3);
        src.At(0, 0) = 64;
        half(src.Data(), src.pitch, dst.Data(), dst.pitch, 24, 3, false, false);
        EXPECT_EQ(dst.At(0, 0), (16 * 64 + 32) >> 6);
        // The row above the picture: only read with the flag.
        std::fill(src.bytes.begin(), src.bytes.begin() + src.pitch, 200);
        half(src.Data(), src.pitch, dst.Data(), dst.pitch, 24, 3, false, false);
        EXPECT_EQ(dst.At(5, 0), 0);
        half(src.Data(), src.pitch, dst.Data(), dst.pitch, 24, 3, true, false);
        EXPECT_EQ(dst.At(5, 0), (6 * 200 + 32) >> 6);
        // The row below likewise.
        std::fill(src.bytes.end() - src.pitch, src.bytes.end(), 64);
        half(src.Data(), src.pitch, dst.Data(), dst.pitch, 24, 3, false, true);
        EXPECT_EQ(dst.At(5, 2), (6 * 64 + 32) >> 6);
    }
}

TEST(VideoFilter, FlatPlanesStayFlatAndNarrowPicturesMatchWideOnes)
{
    for (int v : {0, 93, 255}) {
        Picture src(40, 8), tmp(40, 8), dst(40, 8), half(20, 4);
        std::fill(src.bytes.begin(), src.bytes.end(), ZelUint8(v));
        ZelSmooth3x3_Sse_(src.Data(), src.pitch, 40, 8, dst.Data(), dst.pitch, true, true);
        EXPECT_EQ(dst.Samples(), src.Samples());
        ZelSharpen_Sse_(src.Data(), src.pitch, 40, 8, tmp.Data(), tmp.pitch, dst.Data(), dst.pitch, 0);
        EXPECT_EQ(dst.Samples(), src.Samples());
        ZelDownscaleHalf_Sse_(src.Data(), src.pitch, half.Data(), half.pitch, 20, 4, true, true);
        EXPECT_EQ(half.Samples(), std::vector<ZelUint8>(80, ZelUint8(v)));
    }
    // The left part of a picture is unchanged by what lies right of it (two columns of margin):
    // a narrow picture takes the portable path, the wide one the vector path.
    std::mt19937 rng(8);
    Picture wide(64, 10);
    for (auto &b : wide.bytes) b = ZelUint8(rng());
    Picture narrow(10, 10);
    for (int y = -1; y <= 10; ++y)
        for (int x = 0; x < 10; ++x) narrow.Data()[y * narrow.pitch + x] = wide.Data()[y * wide.pitch + x];
    Picture a(64, 10), b(10, 10);
    ZelSmooth3x3_Sse_(wide.Data(), wide.pitch, 64, 10, a.Data(), a.pitch, true, true);
    ZelSmooth3x3_Sse_(narrow.Data(), narrow.pitch, 10, 10, b.Data(), b.pitch, true, true);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 9; ++x) ASSERT_EQ(a.At(x, y), b.At(x, y)) << x << "," << y;
}

TEST(VideoFilter, VectorKernelsEqualThePortableOnes)
{
    std::mt19937 rng(9);
    for (int round = 0; round < 300; ++round) {
        const int w = 1 + int(rng() % 100), h = 1 + int(rng() % 10);
        const bool above = rng() % 2, below = rng() % 2;
        Picture src(w, h), a(w, h), b(w, h), ta(w, h), tb(w, h);
        for (auto &x : src.bytes) x = ZelUint8(rng());
        ZelSmooth3x3(src.Data(), src.pitch, w, h, a.Data(), a.pitch, above, below);
        ZelSmooth3x3_Sse_(src.Data(), src.pitch, w, h, b.Data(), b.pitch, above, below);
        ASSERT_EQ(a.Samples(), b.Samples()) << "smooth " << w << "x" << h;
        const ZelUint32 shift = ZelUint32(rng() % 16);
        ZelSharpen(src.Data(), src.pitch, w, h, ta.Data(), ta.pitch, a.Data(), a.pitch, shift);
        ZelSharpen_Sse_(src.Data(), src.pitch, w, h, tb.Data(), tb.pitch, b.Data(), b.pitch, shift);
        ASSERT_EQ(a.Samples(), b.Samples()) << "sharpen " << w << "x" << h << " >> " << shift;
        ASSERT_EQ(ta.Samples(), tb.Samples());
        // In place gives the same.
        Picture in = src;
        ZelSharpen_Sse_(in.Data(), in.pitch, w, h, tb.Data(), tb.pitch, in.Data(), in.pitch, shift);
        ASSERT_EQ(in.Samples(), a.Samples()) << "sharpen in place " << w << "x" << h;

        const int ow = 1 + int(rng() % 60), oh = 1 + int(rng() % 6);
        Picture big(2 * ow, 2 * oh), ha(ow, oh), hb(ow, oh);
        for (auto &x : big.bytes) x = ZelUint8(rng());
        ZelDownscaleHalf(big.Data(), big.pitch, ha.Data(), ha.pitch, ow, oh, above, below);
        ZelDownscaleHalf_Sse_(big.Data(), big.pitch, hb.Data(), hb.pitch, ow, oh, above, below);
        ASSERT_EQ(ha.Samples(), hb.Samples()) << "half " << ow << "x" << oh;
    }
}

} // namespace
} // namespace video_filter_test
