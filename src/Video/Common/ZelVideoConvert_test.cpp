// Pixel-format conversion kernels: the colour arithmetic at its worked points and byte orders,
// every vector kernel equal to its portable twin at the widths where the vector steps hand
// over (aligned and unaligned destinations), dither that changes from call to call and only
// within its strength, packed 4:2:2 with averaging, odd heights, flip and the three rotations,
// and the reference library's conversions (exact for packed to I420, within a small tolerance
// for I420 to RGB, whose coefficients differ).
#include <gtest/gtest.h>

#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "Video/Common/ZelVideoCommon.h"
#include "Video/Common/ZelVideoConvert.h"

namespace {

// Runs the conversion kernels on pictures built in memory and compares bytes. Two tables,
// kRgbKernels and kPacked, pair a vector kernel with a portable one and record where a colour or
// luma sample sits in a pixel group, so one loop body serves several byte orders. Sources come
// from seeded generators or fixed values, so a failure repeats on the next run. Destinations in
// most tests are prefilled with a marker byte, and bytes that should stay untouched are then
// checked or compared along with the picture. Expected values come from the twin kernel, a scalar
// model inside the test, hand-worked numbers or libyuv.
class VideoConvertTest : public ::testing::Test {
protected:
    // googletest calls this once, before the first test of the suite, so the kernels run after the
    // module is initialised. The name and the static void signature must stay as they are, or the
    // hook is no longer the one googletest calls.
    static void SetUpTestSuite() { ASSERT_TRUE(ZelVideoCommonInitialize()); }
};

// An I420 picture with pitches wider than its rows.
struct I420Picture {
    ZelUint32 width, height;
    ZelInt32 yPitch, cPitch;
    // Members are initialised in declaration order: the plane sizes read the pitches and v reads
    // u.size(), so the pitches must stay declared above the planes, and u above v.
    std::vector<ZelUint8> y, u, v;
    // For w = 7 and h = 3 the luma pitch is 12 and the chroma pitch 6, with two chroma rows.
    // Pitches that differ from the row length expose a kernel that steps by width instead of by
    // pitch.
    I420Picture(ZelUint32 w, ZelUint32 h, std::mt19937 &rng)
        : width(w), height(h), yPitch(ZelInt32(w) + 5), cPitch(ZelInt32(w / 2) + 3),
          y(std::size_t(yPitch) * h), u(std::size_t(cPitch) * (h / 2 + 1)), v(u.size())
    {
        for (auto &b : y) b = ZelUint8(rng());
        for (auto &b : u) b = ZelUint8(rng());
        for (auto &b : v) b = ZelUint8(rng());
    }
};

using RgbKernel = void (*)(const ZelUint8 *, ZelInt32, const ZelUint8 *, ZelInt32, const ZelUint8 *, ZelInt32,
                           ZelUint8 *, ZelInt32, ZelUint32, ZelUint32, ZelUint32);

// One output byte order: the kernel pair, the enum value that ZelConvertI420ToRgbAt_ takes for the
// same order, and the offsets of the channels within a four-byte pixel.
struct RgbKernels {
    const char *name;
    RgbKernel vector, portable;
    ZelRgbOrder order;
    int r, g, b, a; // byte positions
};
const RgbKernels kRgbKernels[] = {
    {"RGBA", ZelConvertI420ToRgba_Sse_, ZelConvertI420ToRgba_C, ZEL_RGBORDER_Rgba, 0, 1, 2, 3},
    {"BGRA", ZelConvertI420ToBgra_Sse_, ZelConvertI420ToBgra_C, ZEL_RGBORDER_Bgra, 2, 1, 0, 3},
    {"ARGB", ZelConvertI420ToArgb_Sse_, ZelConvertI420ToArgb_C, ZEL_RGBORDER_Argb, 1, 2, 3, 0},
};

TEST_F(VideoConvertTest, ColoursAtTheWorkedPointsInEveryByteOrder)
{
    struct Case {
        int y, u, v, r, g, b;
    };
    // By the arithmetic that the dither test spells out, white has L = (235 * 149) >> 7 = 273, red
    // = 273 + 204 - 223 = 254 and green = 273 + 135 - 154 = 254. Black reaches L = 18 and red -1,
    // which clamps to 0. Luma 255 gives 277 and clamps at the top.
    const Case cases[] = {
        {16, 128, 128, 0, 0, 0},       // limited-range black
        {235, 128, 128, 254, 254, 254}, // white: L = 273
        {255, 128, 128, 255, 255, 255}, {128, 128, 128, 130, 130, 130},
        {81, 90, 240, 253, 0, 0},      {0, 0, 0, 0, 135, 0},
    };
    for (const RgbKernels &k : kRgbKernels) {
        for (RgbKernel f : {k.vector, k.portable}) {
            for (const Case &c : cases) {
                SCOPED_TRACE(std::string(k.name) + " Y=" + std::to_string(c.y));
                // 18 x 2: two vector steps of the row pair and one pair converted alone.
                std::vector<ZelUint8> y(18 * 2, ZelUint8(c.y)), u(9, ZelUint8(c.u)), v(9, ZelUint8(c.v));
                // The 0x11 fill matches no expected channel value, so a pixel that a kernel skips
                // fails the checks below.
                std::vector<ZelUint8> out(18 * 4 * 2, 0x11);
                f(y.data(), 18, u.data(), 9, v.data(), 9, out.data(), 18 * 4, 18, 2, 0);
                // Steps one pixel at a time over both rows; the failure message prints the pixel
                // index, where 18 and above means the second row.
                for (std::size_t p = 0; p < out.size(); p += 4) {
                    ASSERT_EQ(out[p + k.r], c.r) << p / 4;
                    ASSERT_EQ(out[p + k.g], c.g) << p / 4;
                    ASSERT_EQ(out[p + k.b], c.b) << p / 4;
                    ASSERT_EQ(out[p + k.a], 255) << p / 4;
                }
            }
        }
    }
}

TEST_F(VideoConvertTest, VectorRgbKernelsEqualTheirPortableTwinsAndLeaveOddEdgesAlone)
{
    std::mt19937 rng(5);
    // Widths sit on and around multiples of 8 and 16, so the scalar tail takes over at different
    // points. Width 1 holds no complete pair and must produce no output.
    for (ZelUint32 width : {1u, 2u, 6u, 7u, 8u, 9u, 14u, 15u, 16u, 17u, 18u, 31u, 32u, 33u, 40u, 47u, 64u, 100u}) {
        for (ZelUint32 height : {1u, 2u, 3u, 4u}) {
            const I420Picture pic(width, height, rng);
            for (const RgbKernels &k : kRgbKernels) {
                for (int misalign : {0, 3}) {
                    SCOPED_TRACE(std::string(k.name) + " " + std::to_string(width) + "x" + std::to_string(height) +
                                 " misaligned by " + std::to_string(misalign));
                    const ZelInt32 pitch = ZelInt32(width) * 4 + 8;
                    // The 16 spare bytes leave room for the shifted start. Since b copies a, both
                    // buffers begin with the same marker, and comparing them whole covers the row
                    // padding as well as the pixels.
                    std::vector<ZelUint8> a(std::size_t(pitch) * height + 16, 0x11), b(a);
                    k.vector(pic.y.data(), pic.yPitch, pic.u.data(), pic.cPitch, pic.v.data(), pic.cPitch,
                             a.data() + misalign, pitch, width, height, 0);
                    k.portable(pic.y.data(), pic.yPitch, pic.u.data(), pic.cPitch, pic.v.data(), pic.cPitch,
                               b.data() + misalign, pitch, width, height, 0);
                    ASSERT_EQ(a, b);
                    // Dithered, at the same offsets (the chroma ones wrap around the table's end).
                    for (ZelUint32 level = 1; level <= 4; ++level) {
                        std::vector<ZelUint8> c(a.size(), 0x11), d(a.size(), 0x11);
                        // The At_ form takes the noise offsets as arguments. The plain kernels
                        // give different output from call to call when dithering, so two of their
                        // results could not be compared byte for byte.
                        ZelConvertI420ToRgbAt_(k.order, true, pic.y.data(), pic.yPitch, pic.u.data(), pic.cPitch,
                                               pic.v.data(), pic.cPitch, c.data() + misalign, pitch, width, height,
                                               level, 16376, 777, 16380);
                        ZelConvertI420ToRgbAt_(k.order, false, pic.y.data(), pic.yPitch, pic.u.data(), pic.cPitch,
                                               pic.v.data(), pic.cPitch, d.data() + misalign, pitch, width, height,
                                               level, 16376, 777, 16380);
                        ASSERT_EQ(c, d) << "level " << level;
                    }
                    // Nothing beyond the even part of the picture is written.
                    for (ZelUint32 row = 0; row < height; ++row) {
                        for (ZelInt32 col = 0; col < pitch; ++col) {
                            // Width 7 gives 7 / 2 * 8 = 24 written bytes, that is six pixels; the
                            // seventh pixel and the padding keep the marker. Height 3 likewise
                            // leaves its third row alone.
                            const bool written = row < height / 2 * 2 && col < ZelInt32(width / 2 * 8);
                            if (!written) {
                                ASSERT_EQ(a[std::size_t(row) * pitch + col + misalign], 0x11);
                            }
                        }
                    }
                }
            }
        }
    }
}

TEST_F(VideoConvertTest, DitherAddsFreshNoiseOfItsLevelsStrength)
{
    std::mt19937 rng(9);
    const ZelUint32 w = 64, h = 32;
    I420Picture pic(w, h, rng);
    // Mid-grey keeps the noise away from the clamps.
    std::fill(pic.y.begin(), pic.y.end(), 128);
    // Neutral chroma with mid luma puts the undithered grey at 130, far from both 0 and 255.
    // Clamped noise would shrink the measured spread and spoil the comparison between levels.
    std::fill(pic.u.begin(), pic.u.end(), 128);
    std::fill(pic.v.begin(), pic.v.end(), 128);
    auto convert = [&](ZelUint32 level) {
        std::vector<ZelUint8> out(w * 4 * h);
        ZelConvertI420ToBgra_Sse_(pic.y.data(), pic.yPitch, pic.u.data(), pic.cPitch, pic.v.data(), pic.cPitch,
                                  out.data(), ZelInt32(w * 4), w, h, level);
        return out;
    };
    const std::vector<ZelUint8> plain = convert(0);
    // Level 0 adds no noise, so repeated calls must agree; this is the baseline for the spread
    // measured below.
    EXPECT_EQ(convert(0), plain);
    double previous = 0;
    for (ZelUint32 level = 1; level <= 3; ++level) {
        SCOPED_TRACE(level);
        const std::vector<ZelUint8> first = convert(level), second = convert(level);
        EXPECT_NE(first, second);
        // The green channel's spread around the plain value grows with the level.
        double spread = 0;
        // Green is byte 1 of a BGRA pixel, hence the start at 1 and the step of 4. The sum is
        // later divided by the pixel count, giving a mean absolute deviation.
        for (std::size_t i = 1; i < first.size(); i += 4) spread += std::abs(int(first[i]) - int(plain[i]));
        spread /= double(w * h);
        // The comparison is strict and starts from 0, so level 1 must change some green values and
        // each later level must exceed the one before it.
        EXPECT_GT(spread, previous);
        previous = spread;
    }
    // One pixel by hand: offsets 0, level 3, the table's first luma noise is -2.
    std::vector<ZelUint8> y(2 * 2, 100), u(1, 128), v(1, 128), out(2 * 4 * 2);
    ZelConvertI420ToRgbAt_(ZEL_RGBORDER_Rgba, false, y.data(), 2, u.data(), 1, v.data(), 1, out.data(), 8, 2, 2, 3, 0,
                           0, 0);
    // Chroma takes half of the table entry, rounded by the + 1 before the shift. With an entry of
    // -2 that is (-1) >> 1 = -1, so both chroma samples become 127.
    const int chromaU = 128 + ((ZelDitherNoiseTable[0] + 1) >> 1), chromaV = chromaU;
    // Luma takes the entry in full at this level: (100 - 2) * 149 >> 7 = 114. Red is then 114 +
    // 202 - 223 = 93 and green 114 + 135 - 152 = 97.
    const int l = ((100 + ZelDitherNoiseTable[0]) * 149) >> 7;
    EXPECT_EQ(out[0], std::clamp(l + ((chromaV * 204) >> 7) - 223, 0, 255));
    EXPECT_EQ(out[1], std::clamp(l + 135 - ((chromaU * 25 + chromaV * 52) >> 6), 0, 255));
}

using PackedKernel = void (*)(ZelUint8 *, ZelInt32, ZelUint8 *, ZelInt32, ZelUint8 *, ZelInt32, const ZelUint8 *,
                              ZelInt32, ZelUint32, ZelUint32, ZelUint32, ZelUint32);

struct PackedKernels {
    const char *name;
    PackedKernel vector, portable;
    // Byte offsets within the four-byte group that carries two pixels: first luma, U, second luma,
    // V. The scalar model below reads the source through them.
    int y0, u, y1, v;
};
const PackedKernels kPacked[] = {
    {"YUYV", ZelConvertYuyvToI420Rotated_Sse_, ZelConvertYuyvToI420Rotated_C, 0, 1, 2, 3},
    {"UYVY", ZelConvertUyvyToI420Rotated_Sse_, ZelConvertUyvyToI420Rotated_C, 1, 0, 3, 2},
};

// An I420 destination with guard bytes around the planes.
struct I420Out {
    ZelUint32 w, h;
    ZelInt32 yp, cp;
    // Each plane starts as 0xEE. Chroma rows round up, so an odd height has room for the row made
    // from the last, unpaired source row.
    std::vector<ZelUint8> y, u, v;
    I420Out(ZelUint32 width, ZelUint32 height)
        : w(width), h(height), yp(ZelInt32(width) + 3), cp(ZelInt32(width / 2) + 3), y(std::size_t(yp) * height, 0xEE),
          u(std::size_t(cp) * ((height + 1) / 2), 0xEE), v(u.size(), 0xEE)
    {
    }
    // Compares the planes whole, guard bytes included, so a byte written past a row by only one of
    // two kernels makes the outputs unequal.
    bool operator==(const I420Out &o) const { return y == o.y && u == o.u && v == o.v; }
};

TEST_F(VideoConvertTest, PackedRowsPairUpAverageChromaAndRotate)
{
    std::mt19937 rng(3);
    for (const PackedKernels &k : kPacked) {
        for (ZelUint32 width : {2u, 4u, 5u, 16u, 30u, 32u, 34u, 49u, 64u, 66u, 80u, 96u, 131u, 160u}) {
            for (ZelUint32 height : {1u, 2u, 3u, 4u, 7u, 16u, 19u, 34u}) {
                // Width 5 stores two pairs, 8 bytes, plus 6 spare bytes. The odd fifth pixel has
                // no pair of its own in the source.
                const ZelInt32 sp = ZelInt32(width / 2 * 4 + 6);
                std::vector<ZelUint8> src(std::size_t(sp) * height);
                for (auto &b : src) b = ZelUint8(rng());
                // Odd heights take the extremes alone, where averages round at the top.
                if (height % 2 != 0)
                    for (auto &b : src) b = (b & 1) != 0 ? 255 : 0;
                for (ZelUint32 rotation : {0u, 90u, 180u, 270u}) {
                    // Only the low byte of the flag counts: 0x100 must behave like 0, and 1 turns
                    // the picture upside down.
                    for (ZelUint32 flip : {0u, 0x100u, 1u}) {
                        SCOPED_TRACE(std::string(k.name) + " " + std::to_string(width) + "x" + std::to_string(height) +
                                     " rotation " + std::to_string(rotation) + " flip " + std::to_string(flip));
                        const bool turned = rotation == 90 || rotation == 270;
                        // A quarter turn swaps the destination's sides, while the kernels are
                        // still given the source's width and height.
                        I420Out a(turned ? height : width, turned ? width : height), b = a;
                        k.vector(a.y.data(), a.yp, a.u.data(), a.cp, a.v.data(), a.cp, src.data(), sp, width, height,
                                 flip, rotation);
                        k.portable(b.y.data(), b.yp, b.u.data(), b.cp, b.v.data(), b.cp, src.data(), sp, width, height,
                                   flip, rotation);
                        ASSERT_TRUE(a == b);
                        // The other rotations are held to the twin kernel here; where their
                        // samples land is pinned by the worked examples in the next test.
                        if (rotation != 0) continue;
                        // Rotation 0 against a plain model of the pairing.
                        const bool flipped = (flip & 0xFF) != 0;
                        // Maps a destination row to its source row. Flipped at height 3, row 0
                        // reads source row 2, so chroma pairs also form from the bottom up and
                        // source row 0 is the one left unpaired.
                        auto row = [&](ZelUint32 r) { return src.data() + std::size_t(flipped ? height - 1 - r : r) * sp; };
                        for (ZelUint32 r = 0; r < height; ++r) {
                            for (ZelUint32 j = 0; j < width / 2; ++j) {
                                ASSERT_EQ(a.y[r * a.yp + 2 * j], row(r)[4 * j + k.y0]);
                                ASSERT_EQ(a.y[r * a.yp + 2 * j + 1], row(r)[4 * j + k.y1]);
                            }
                            if (width & 1) { // the odd column
                                ASSERT_EQ(a.y[r * a.yp + width - 1], 0xEE);
                            }
                        }
                        for (ZelUint32 c = 0; c < (height + 1) / 2; ++c) {
                            // The clamp pairs the last row of an odd height with itself: (s + s +
                            // 1) >> 1 is s, so its chroma passes through unchanged. At height 3, c
                            // = 1 gives r0 = r1 = 2.
                            const ZelUint32 r0 = 2 * c, r1 = std::min(2 * c + 1, height - 1);
                            for (ZelUint32 j = 0; j < width / 2; ++j) {
                                ASSERT_EQ(a.u[c * a.cp + j], (row(r0)[4 * j + k.u] + row(r1)[4 * j + k.u] + 1) >> 1);
                                ASSERT_EQ(a.v[c * a.cp + j], (row(r0)[4 * j + k.v] + row(r1)[4 * j + k.v] + 1) >> 1);
                            }
                        }
                    }
                }
            }
        }
    }
}

TEST_F(VideoConvertTest, RotationExamplesPlaceRowsAndChroma)
{
    // A 4 x 2 YUYV source: luma = 10 * row + column, U = 100 + 10 * row + pair, V = 200 + ...
    auto source = [](ZelUint32 w, ZelUint32 h) {
        // Rows are packed without padding, so the source pitch is 2 * w, the 8 passed with the
        // 4-wide pictures below.
        std::vector<ZelUint8> s(w * 2 * h);
        for (ZelUint32 r = 0; r < h; ++r) {
            for (ZelUint32 j = 0; j < w / 2; ++j) {
                ZelUint8 *p = &s[r * w * 2 + 4 * j];
                p[0] = ZelUint8(10 * r + 2 * j), p[2] = ZelUint8(10 * r + 2 * j + 1);
                p[1] = ZelUint8(100 + 10 * r + j), p[3] = ZelUint8(200 + 10 * r + j);
            }
        }
        return s;
    };
    // Rotation 90 of 4 x 2: destination 2 x 4; source row 0 is destination column 1, source
    // column 0 destination row 0.
    std::vector<ZelUint8> s = source(4, 2);
    I420Out d(2, 4);
    ZelConvertYuyvToI420Rotated_Sse_(d.y.data(), d.yp, d.u.data(), d.cp, d.v.data(), d.cp, s.data(), 8, 4, 2, 0, 90);
    for (ZelUint32 x = 0; x < 4; ++x) {
        EXPECT_EQ(d.y[x * d.yp + 1], x);      // source row 0
        EXPECT_EQ(d.y[x * d.yp + 0], 10 + x); // source row 1
    }
    // Pair 0 has U 100 in row 0 and 110 in row 1, which average to 105. Pair 1 averages to 106 and
    // lands one chroma row down, since the source's horizontal axis now runs down the destination.
    EXPECT_EQ(d.u[0], (100 + 110 + 1) >> 1);
    EXPECT_EQ(d.u[d.cp], (101 + 111 + 1) >> 1);

    // Rotation 270 of 4 x 3: destination 3 x 4; source row 2 is destination column 2 and its
    // own chroma, unaveraged, fills chroma column 1.
    s = source(4, 3);
    I420Out e(3, 4);
    ZelConvertYuyvToI420Rotated_Sse_(e.y.data(), e.yp, e.u.data(), e.cp, e.v.data(), e.cp, s.data(), 8, 4, 3, 0, 270);
    // This turn runs the other way: source column 0 ends up in the bottom row, so column x is
    // found at row 3 - x.
    for (ZelUint32 x = 0; x < 4; ++x) EXPECT_EQ(e.y[(3 - x) * e.yp + 2], 20 + x);
    EXPECT_EQ(e.u[1 * e.cp + 1], 120); // pair 0 of row 2 lands at chroma row 1
    EXPECT_EQ(e.u[0 * e.cp + 1], 121);
    EXPECT_EQ(e.v[0 * e.cp + 1], 221);

    // Averages round up: U of 10 over 11 gives 11.
    std::vector<ZelUint8> two = {0, 10, 0, 0, 0, 11, 0, 0};
    I420Out f(2, 2);
    ZelConvertYuyvToI420_Sse_(f.y.data(), f.yp, f.u.data(), f.cp, f.v.data(), f.cp, two.data(), 4, 2, 2, 0);
    EXPECT_EQ(f.u[0], 11);
}

TEST_F(VideoConvertTest, ReferenceLibraryAgrees)
{
    std::mt19937 rng(21);
    const ZelUint32 w = 96, h = 64;
    // Packed 4:2:2 to I420: byte-exact on even sizes.
    for (bool uyvy : {false, true}) {
        SCOPED_TRACE(uyvy ? "UYVY" : "YUY2");
        std::vector<ZelUint8> src(w * 2 * h);
        for (auto &b : src) b = ZelUint8(rng());
        I420Out ours(w, h), theirs(w, h);
        (uyvy ? ZelConvertUyvyToI420_Sse_ : ZelConvertYuyvToI420_Sse_)(ours.y.data(), ours.yp, ours.u.data(), ours.cp,
                                                                       ours.v.data(), ours.cp, src.data(), ZelInt32(w * 2),
                                                                       w, h, 0);
        (uyvy ? libyuv::UYVYToI420 : libyuv::YUY2ToI420)(src.data(), int(w * 2), theirs.y.data(), theirs.yp,
                                                         theirs.u.data(), theirs.cp, theirs.v.data(), theirs.cp, int(w),
                                                         int(h));
        // Equality covers the guard bytes too, so neither converter may write past its rows.
        EXPECT_TRUE(ours == theirs);
    }
    // I420 to our BGRA (its ARGB): within a small tolerance, the coefficients differ.
    I420Picture pic(w, h, rng);
    std::vector<ZelUint8> ours(w * 4 * h), theirs(w * 4 * h);
    ZelConvertI420ToBgra_Sse_(pic.y.data(), pic.yPitch, pic.u.data(), pic.cPitch, pic.v.data(), pic.cPitch, ours.data(),
                              ZelInt32(w * 4), w, h, 0);
    // libyuv names this format after a little-endian 32-bit word, so its ARGB lies in memory as B,
    // G, R, A, the same order as BGRA here.
    libyuv::I420ToARGB(pic.y.data(), pic.yPitch, pic.u.data(), pic.cPitch, pic.v.data(), pic.cPitch, theirs.data(),
                       int(w * 4), int(w), int(h));
    int worst = 0;
    // Takes the largest difference over every byte, alpha included, so a single outlier fails the
    // test where an average would hide it.
    for (std::size_t i = 0; i < ours.size(); ++i) worst = std::max(worst, std::abs(int(ours[i]) - int(theirs[i])));
    EXPECT_LE(worst, 4);
}

} // namespace
