// RGB, M420 and yuv2 to I420, I420 to the packed families and yuv2, and the plane mirror: the
// worked colours and edge rules, vector paths equal to their portable twins around the step
// widths, dither only where asked, and the reference library's conversions (exact for the
// mirror and I420 to packed 4:2:2, within a small tolerance for RGB to I420).
#include <gtest/gtest.h>

#include <libyuv/convert.h>
#include <libyuv/convert_from.h>
#include <libyuv/planar_functions.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "Video/Common/ZelVideoCommon.h"
#include "Video/Common/ZelVideoConvert.h"

namespace {

// Shared base of the tests below; the initialisation runs once, before the first test of the
// suite.
class VideoConvertPackedTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(ZelVideoCommonInitialize()); }
};

// I420 planes with guard bytes and pitches wider than the rows.
struct Planes {
    ZelUint32 w, h;
    // One chroma pitch serves both U and V. The pitches must be declared before the vectors,
    // because members are initialised in declaration order and the vector sizes use them.
    ZelInt32 yp, cp;
    std::vector<ZelUint8> y, u, v;
    // Rows get 4 spare bytes, and chroma sizes round up for odd pictures. The fill value 0xEE
    // marks bytes that a converter hasn't written.
    Planes(ZelUint32 width, ZelUint32 height, ZelUint8 fill = 0xEE)
        : w(width), h(height), yp(ZelInt32(width) + 4), cp(ZelInt32((width + 1) / 2) + 4),
          y(std::size_t(yp) * height, fill), u(std::size_t(cp) * ((height + 1) / 2), fill), v(u.size(), fill)
    {
    }
    // Compares whole buffers including the spare bytes, so a stray write past a row by just one of
    // two converters shows up as a difference.
    bool operator==(const Planes &o) const { return y == o.y && u == o.u && v == o.v; }
    int Y(ZelUint32 x, ZelUint32 r) const { return y[r * yp + x]; }
    int U(ZelUint32 j, ZelUint32 k) const { return u[k * cp + j]; }
    int V(ZelUint32 j, ZelUint32 k) const { return v[k * cp + j]; }
};

using ToI420 = void (*)(ZelUint8 *, ZelInt32, ZelUint8 *, ZelInt32, ZelUint8 *, ZelInt32, const ZelUint8 *, ZelInt32,
                        ZelUint32, ZelUint32, ZelUint32);

// Starts from freshly filled planes, so in the result any sample the converter skipped still reads
// 0xEE.
Planes Convert(ToI420 f, const std::vector<ZelUint8> &src, ZelInt32 pitch, ZelUint32 w, ZelUint32 h, ZelUint32 flip = 0)
{
    Planes p(w, h);
    f(p.y.data(), p.yp, p.u.data(), p.cp, p.v.data(), p.cp, src.data(), pitch, w, h, flip);
    return p;
}

TEST_F(VideoConvertPackedTest, WorkedColoursAndRanges)
{
    // One colour with its expected samples; pixel holds the bytes in memory order.
    struct Case {
        const char *name;
        ToI420 f;
        int bpp;
        std::vector<ZelUint8> pixel;
        int y, u, v;
    };
    // Expected values are written as the formulas, so the rounding of negative terms can be
    // followed. The nonzero alpha bytes of 9 check that alpha doesn't leak into the result.
    const Case cases[] = {
        {"RGBA white", ZelConvertRgbaToI420_Sse_, 4, {255, 255, 255, 0}, 235, 128, 128},
        {"RGBA black", ZelConvertRgbaToI420_Sse_, 4, {0, 0, 0, 0}, 16, 128, 128},
        {"BGRA blue", ZelConvertBgraToI420_Sse_, 4, {255, 0, 0, 9}, ((13 * 255) >> 7) + 16, ((56 * 255) >> 7) + 128,
         ((-9 * 255) >> 7) + 128},
        {"ARGB red", ZelConvertArgbToI420_Sse_, 4, {9, 255, 0, 0}, ((33 * 255) >> 7) + 16, ((-19 * 255) >> 7) + 128,
         ((56 * 255) >> 7) + 128},
        {"raw white", ZelConvertRgb24ToI420_Sse_, 3, {255, 255, 255}, 235, 128, 128},
        {"24BG blue", ZelConvertBgr24ToI420_Sse_, 3, {255, 0, 0}, ((25 * 255) >> 8) + 16,
         (((112 * 255) >> 8) * 4 + 514) >> 2, (((-18 * 255) >> 8) * 4 + 514) >> 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A 4 x 4 picture of the one colour.
        std::vector<ZelUint8> src;
        // Sixteen pixels without row padding, which is why the pitch below is 4 * bpp. At 4 pixels
        // wide the picture is narrower than a vector step, so the _Sse_ functions run their
        // portable loops here.
        for (int i = 0; i < 16; ++i) src.insert(src.end(), c.pixel.begin(), c.pixel.end());
        const Planes p = Convert(c.f, src, 4 * c.bpp, 4, 4);
        for (ZelUint32 r = 0; r < 4; ++r) {
            for (ZelUint32 x = 0; x < 4; ++x) EXPECT_EQ(p.Y(x, r), c.y);
        }
        for (ZelUint32 k = 0; k < 2; ++k) {
            for (ZelUint32 j = 0; j < 2; ++j) {
                EXPECT_EQ(p.U(j, k), c.u);
                EXPECT_EQ(p.V(j, k), c.v);
            }
        }
    }
    // yuv2: luma 255 to 235 and 0 to 16; chroma bytes 0 in both rows to 128.
    std::vector<ZelUint8> yuv2 = {255, 0, 0, 0, 255, 0, 0, 0};
    // The bytes of a group are Y, U, Y, V, so 255 and the third byte 0 are the two luma samples.
    Planes p = Convert(ZelConvertYuv2ToI420_Sse_, yuv2, 4, 2, 2);
    EXPECT_EQ(p.Y(0, 0), 235);
    EXPECT_EQ(p.Y(1, 0), 16);
    EXPECT_EQ(p.U(0, 0), 128);
    EXPECT_EQ(p.V(0, 0), 128);
    // Signed chroma averaged with rounding up: -100 and 50 scale to -89 and 44.
    yuv2 = {0, ZelUint8(-100), 0, 100, 0, 50, 0, ZelUint8(-1)};
    p = Convert(ZelConvertYuv2ToI420_Sse_, yuv2, 4, 2, 2);
    // (-89 + 44 + 1 + 256) / 2 = 106. Adding 256 before the halving keeps the dividend positive,
    // so the division rounds like a shift, and it supplies the offset of 128.
    EXPECT_EQ(p.U(0, 0), ((-100 * 113 >> 7) + (50 * 113 >> 7) + 1 + 256) / 2);
    // A lone last row: its own scaled chroma plus 128.
    p = Convert(ZelConvertYuv2ToI420_Sse_, {0, 100, 0, 0}, 4, 2, 1);
    // With height 1 there is no second row to average: 11300 >> 7 = 88, + 128 = 216.
    EXPECT_EQ(p.U(0, 0), ((100 * 113) >> 7) + 128);

    // I420 to yuv2: U 128 to 0, 240 to 126, 16 to 129 (-127); luma copied, chroma on both rows.
    Planes src(2, 2);
    std::fill(src.y.begin(), src.y.end(), 77);
    src.u[0] = 240;
    src.v[0] = 16;
    // The pitch is 8 but a row of two pixels fills 4 bytes, so the other 4 serve as guards.
    std::vector<ZelUint8> out(8 * 2, 0xEE);
    ZelConvertI420ToYuv2(src.y.data(), src.yp, src.u.data(), src.cp, src.v.data(), src.cp, out.data(), 8, 2, 2);
    for (int r = 0; r < 2; ++r) {
        EXPECT_EQ(out[r * 8 + 0], 77);
        EXPECT_EQ(out[r * 8 + 1], 126);
        EXPECT_EQ(out[r * 8 + 3], 129);
        // The first byte after the pixel pair must keep its fill value.
        EXPECT_EQ(out[r * 8 + 4], 0xEE);
    }
    src.u[0] = 128;
    ZelConvertI420ToYuv2(src.y.data(), src.yp, src.u.data(), src.cp, src.v.data(), src.cp, out.data(), 8, 2, 2);
    EXPECT_EQ(out[1], 0);
    std::fill(out.begin(), out.end(), 0xEE);
    ZelConvertI420ToYuv2(src.y.data(), src.yp, src.u.data(), src.cp, src.v.data(), src.cp, out.data(), 8, 2, 1);
    // Height 1 has no complete row pair, so all 16 bytes must still hold the fill value.
    EXPECT_EQ(std::count(out.begin(), out.end(), 0xEE), 16);
}

TEST_F(VideoConvertPackedTest, OddEdgesTakeTheirOwnRules)
{
    // 3 x 3 "raw ": one full block, an odd column, an odd row and the bottom-right pixel.
    std::mt19937 rng(2);
    // The generator has a fixed seed, so the same bytes are tested in every run.
    std::vector<ZelUint8> raw(9 * 3);
    for (auto &b : raw) b = ZelUint8(rng());
    auto px = [&](int x, int r) { return &raw[(r * 3 + x) * 3]; };
    // Restates the per-pixel chroma term without the offset, so that the expected block values can
    // be built from the single pixels.
    auto u24 = [&](int x, int r) { return (112 * px(x, r)[2] - 74 * px(x, r)[1] - 38 * px(x, r)[0]) >> 8; };
    auto luma = [&](int x, int r) { return ((66 * px(x, r)[0] + 129 * px(x, r)[1] + 25 * px(x, r)[2]) >> 8) + 16; };
    const Planes p = Convert(ZelConvertRgb24ToI420_Sse_, raw, 9, 3, 3);
    EXPECT_EQ(p.U(0, 0), (u24(0, 0) + u24(1, 0) + u24(0, 1) + u24(1, 1) + 514) >> 2);
    // The odd column has two pixels, one above the other, hence 257 and a shift by 1 instead of
    // 514 and 2.
    EXPECT_EQ(p.U(1, 0), (u24(2, 0) + u24(2, 1) + 257) >> 1);
    EXPECT_EQ(p.U(0, 1), (u24(0, 2) + u24(1, 2) + 257) >> 1);
    // The bottom-right pixel: its own luma, chroma between the samples above and to the left.
    EXPECT_EQ(p.Y(2, 2), luma(2, 2));
    // The expectation uses converted samples, not source pixels, because this corner is derived
    // from chroma already in the destination.
    EXPECT_EQ(p.U(1, 1), (p.U(1, 0) + p.U(0, 1) + 1) >> 1);

    // 3 x 3 RGBA: the last column averages vertically, the last row horizontally, the corner
    // pixel stands alone.
    std::vector<ZelUint8> rgba(12 * 3);
    for (auto &b : rgba) b = ZelUint8(rng());
    auto q = [&](int x, int r, int c) { return int(rgba[(r * 3 + x) * 4 + c]); };
    auto uOf = [](int r, int g, int b) { return ((-19 * r - 37 * g + 56 * b) >> 7) + 128; };
    const Planes s = Convert(ZelConvertRgbaToI420_Sse_, rgba, 12, 3, 3);
    auto avg = [](int a, int b) { return (a + b + 1) >> 1; };
    // The channels are averaged before the conversion, the reverse of the 24-bit order tested
    // above.
    EXPECT_EQ(s.U(1, 0), uOf(avg(q(2, 0, 0), q(2, 1, 0)), avg(q(2, 0, 1), q(2, 1, 1)), avg(q(2, 0, 2), q(2, 1, 2))));
    EXPECT_EQ(s.U(0, 1), uOf(avg(q(0, 2, 0), q(1, 2, 0)), avg(q(0, 2, 1), q(1, 2, 1)), avg(q(0, 2, 2), q(1, 2, 2))));
    // In contrast to the 24-bit corner, the neighbours have no influence here.
    EXPECT_EQ(s.U(1, 1), uOf(q(2, 2, 0), q(2, 2, 1), q(2, 2, 2)));
    for (ZelUint32 r = 0; r < 3; ++r) {
        for (ZelUint32 x = 0; x < 3; ++x) EXPECT_EQ(s.Y(x, r), ((33 * q(x, r, 0) + 64 * q(x, r, 1) + 13 * q(x, r, 2)) >> 7) + 16);
    }

    // M420 of height 5 converts rows 0 to 3 only; flip reads the row pairs bottom-up.
    const ZelUint32 w = 6;
    // Two groups of three rows with 6 bytes each. A byte's value is its own index, so the expected
    // samples below are simply source offsets.
    std::vector<ZelUint8> m420(w * 3 * 2);
    for (std::size_t i = 0; i < m420.size(); ++i) m420[i] = ZelUint8(i);
    Planes m = Convert(ZelConvertM420ToI420_Sse_, m420, ZelInt32(w * 3), w, 5);
    for (ZelUint32 x = 0; x < w; ++x) {
        EXPECT_EQ(m.Y(x, 0), x);
        EXPECT_EQ(m.Y(x, 1), w + x);
        // Row 3 is the second luma row of the second group: 18 + 6 = 24, or 4 * w.
        EXPECT_EQ(m.Y(x, 3), 4 * w + x);
        EXPECT_EQ(m.Y(x, 4), 0xEE);
    }
    // The chroma row of the second group starts at 18 + 12 = 30, and U of pair 1 lies 2 bytes
    // further; V follows it.
    EXPECT_EQ(m.U(1, 1), 3 * w + 2 * w + 2);
    EXPECT_EQ(m.V(1, 1), 3 * w + 2 * w + 3);
    // The planes have a third chroma row for height 5, and it must stay unwritten like luma row 4.
    EXPECT_EQ(m.U(0, 2), 0xEE);
    m = Convert(ZelConvertM420ToI420_Sse_, m420, ZelInt32(w * 3), w, 4, 1);
    // Flipped, the first source row ends up last and the second luma row of the last group comes
    // first, which checks both the group order and the swap inside a group.
    EXPECT_EQ(m.Y(0, 3), 0);
    EXPECT_EQ(m.Y(0, 0), 4 * w);
    EXPECT_EQ(m.U(0, 1), 2 * w);

    // Mirror: 1 2 3 becomes 3 2 1; width or height 0 writes nothing.
    const ZelUint8 row[3] = {1, 2, 3};
    // The fourth byte is a guard behind the three mirrored ones.
    ZelUint8 mirrored[4] = {9, 9, 9, 9};
    ZelMirrorPlaneHorizontal(row, 3, mirrored, 4, 3, 1);
    EXPECT_EQ(mirrored[0], 3);
    EXPECT_EQ(mirrored[2], 1);
    EXPECT_EQ(mirrored[3], 9);
    ZelMirrorPlaneHorizontal(row, 3, mirrored, 4, 0, 1);
    ZelMirrorPlaneHorizontal(row, 3, mirrored, 4, 3, 0);
    // The two calls with a zero size must leave the earlier result in place.
    EXPECT_EQ(mirrored[0], 3);
}

TEST_F(VideoConvertPackedTest, VectorPathsEqualTheirPortableTwins)
{
    std::mt19937 rng(8);
    // The widths lie just below, on and above multiples of 16, so the hand-over from vector steps
    // to the loops is tested with different remainders. Height 1 has no row pair, and 3 and 5 end
    // in a lone row.
    for (ZelUint32 w : {1u, 2u, 3u, 14u, 15u, 16u, 17u, 31u, 32u, 33u, 34u, 48u, 67u}) {
        for (ZelUint32 h : {1u, 2u, 3u, 5u}) {
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
            // Four bytes per pixel and 7 spare bytes per row are enough for every source format in
            // the list, and give row starts that aren't aligned.
            std::vector<ZelUint8> src((w * 4 + 7) * h);
            for (auto &b : src) b = ZelUint8(rng());
            const ZelInt32 pitch = ZelInt32(w * 4 + 7);
            const std::pair<ToI420, ToI420> pairs[] = {
                {ZelConvertM420ToI420_Sse_, ZelConvertM420ToI420_C},
                {ZelConvertRgbaToI420_Sse_, ZelConvertRgbaToI420_C},
                {ZelConvertBgraToI420_Sse_, ZelConvertBgraToI420_C},
                {ZelConvertArgbToI420_Sse_, ZelConvertArgbToI420_C},
                {ZelConvertBgr24ToI420_Sse_, ZelConvertBgr24ToI420_C},
                {ZelConvertRgb24ToI420_Sse_, ZelConvertRgb24ToI420_C},
                {ZelConvertYuv2ToI420_Sse_, ZelConvertYuv2ToI420_C},
            };
            for (const auto &[vector, portable] : pairs) {
                for (ZelUint32 flip : {0u, 1u}) {
                    // An M420 pitch spans three rows of w bytes, so this format needs its own
                    // value.
                    const ZelInt32 p = vector == ZelConvertM420ToI420_Sse_ ? ZelInt32(w * 3) : pitch;
                    ASSERT_TRUE(Convert(vector, src, p, w, h, flip) == Convert(portable, src, p, w, h, flip));
                }
            }
            // I420 to the packed families, plain and dithered at the same offsets; nothing past
            // the complete pairs.
            Planes in(w, h);
            for (auto *plane : {&in.y, &in.u, &in.v}) {
                for (auto &b : *plane) b = ZelUint8(rng());
            }
            for (bool uyvy : {false, true}) {
                for (ZelUint32 level : {0u, 3u}) {
                    const ZelInt32 dp = ZelInt32(w * 2 + 5);
                    // The extra byte lets the destination start at offset 1, an odd address, which
                    // the vector stores must cope with.
                    std::vector<ZelUint8> a(std::size_t(dp) * h + 1, 0xEE), b(a);
                    // Fixed offsets make the dithered runs comparable; drawn ones would differ
                    // between the two calls. Inside they are reduced to 96, 1000 and 16376.
                    ZelConvertI420ToPackedAt_(uyvy, true, in.y.data(), in.yp, in.u.data(), in.cp, in.v.data(), in.cp,
                                              a.data() + 1, dp, w, h, level, 99, 1000, 16383);
                    ZelConvertI420ToPackedAt_(uyvy, false, in.y.data(), in.yp, in.u.data(), in.cp, in.v.data(), in.cp,
                                              b.data() + 1, dp, w, h, level, 99, 1000, 16383);
                    ASSERT_EQ(a, b);
                    for (ZelUint32 r = 0; r < h; ++r) {
                        for (ZelInt32 c = 0; c < dp; ++c) {
                            // Picks the bytes outside complete 2 x 2 blocks, which are an odd last
                            // row, an odd last column and the row padding.
                            if (r >= h / 2 * 2 || c >= ZelInt32(w / 2 * 4)) {
                                ASSERT_EQ(a[r * dp + c + 1], 0xEE);
                            }
                        }
                    }
                }
            }
            // Mirror, distinct planes and a row mirrored onto itself.
            std::vector<ZelUint8> m1(w * h + 3, 0xEE), m2(m1);
            ZelMirrorPlaneHorizontal(src.data(), pitch, m1.data() + 3, ZelInt32(w), w, h);
            ZelMirrorPlaneHorizontal_C(src.data(), pitch, m2.data() + 3, ZelInt32(w), w, h);
            ASSERT_EQ(m1, m2);
            for (ZelUint32 r = 0; r < h; ++r) {
                // Checks against the definition of a mirror too, since two equal results could
                // both be wrong.
                for (ZelUint32 x = 0; x < w; ++x) ASSERT_EQ(m1[3 + r * w + x], src[r * pitch + w - 1 - x]);
            }
        }
    }
}

TEST_F(VideoConvertPackedTest, ReferenceLibraryAgrees)
{
    std::mt19937 rng(31);
    // Both sizes are even and the width is a multiple of 16, so the comparison covers whole blocks
    // and leaves out the rules for odd edges.
    const ZelUint32 w = 64, h = 48;
    // A smooth picture, as a camera gives: the coefficient differences stay at a level or two.
    std::vector<ZelUint8> bgra(w * 4 * h), raw(w * 3 * h);
    for (ZelUint32 r = 0; r < h; ++r) {
        for (ZelUint32 x = 0; x < w; ++x) {
            // The largest values are 252, 235 and 220, so no gradient wraps around and the picture
            // has no sharp jumps.
            const ZelUint8 c[3] = {ZelUint8(x * 4), ZelUint8(r * 5), ZelUint8((x + r) * 2)};
            // The same three bytes go into both pictures, but the first one is blue in bgra and
            // red in raw.
            for (int i = 0; i < 3; ++i) bgra[(r * w + x) * 4 + i] = c[i], raw[(r * w + x) * 3 + i] = c[i];
            bgra[(r * w + x) * 4 + 3] = 255;
        }
    }
    // Returns the largest absolute difference over all three planes. It looks at picture samples
    // only, not at the spare bytes.
    auto worst = [](const Planes &a, const Planes &b) {
        int d = 0;
        for (ZelUint32 r = 0; r < a.h; ++r) {
            for (ZelUint32 x = 0; x < a.w; ++x) d = std::max(d, std::abs(a.Y(x, r) - b.Y(x, r)));
        }
        for (ZelUint32 k = 0; k < a.h / 2; ++k) {
            for (ZelUint32 j = 0; j < a.w / 2; ++j) {
                d = std::max({d, std::abs(a.U(j, k) - b.U(j, k)), std::abs(a.V(j, k) - b.V(j, k))});
            }
        }
        return d;
    };
    {
        SCOPED_TRACE("BGRA (its ARGB) to I420");
        const Planes ours = Convert(ZelConvertBgraToI420_Sse_, bgra, ZelInt32(w * 4), w, h);
        Planes theirs(w, h);
        // libyuv names this format after the little-endian 32-bit word, so its ARGB has the bytes
        // B, G, R, A in memory.
        libyuv::ARGBToI420(bgra.data(), int(w * 4), theirs.y.data(), theirs.yp, theirs.u.data(), theirs.cp,
                           theirs.v.data(), theirs.cp, int(w), int(h));
        EXPECT_LE(worst(ours, theirs), 2);
    }
    {
        SCOPED_TRACE("raw (its RAW) to I420");
        const Planes ours = Convert(ZelConvertRgb24ToI420_Sse_, raw, ZelInt32(w * 3), w, h);
        Planes theirs(w, h);
        // RAW in libyuv means the bytes R, G, B in memory, the order that the Rgb24 converter
        // reads.
        libyuv::RAWToI420(raw.data(), int(w * 3), theirs.y.data(), theirs.yp, theirs.u.data(), theirs.cp,
                          theirs.v.data(), theirs.cp, int(w), int(h));
        EXPECT_LE(worst(ours, theirs), 2);
    }
    // I420 to YUY2 and UYVY, and the mirror: the same bytes.
    Planes in(w, h);
    // Random samples are fine from here on, as the remaining comparisons are exact and don't
    // depend on a smooth picture.
    for (auto *plane : {&in.y, &in.u, &in.v}) {
        for (auto &b : *plane) b = ZelUint8(rng());
    }
    std::vector<ZelUint8> ours(w * 2 * h), theirs(w * 2 * h);
    // Level 0 turns the noise off, which is what makes a byte-for-byte comparison possible.
    ZelConvertI420ToYuyv_Sse_(in.y.data(), in.yp, in.u.data(), in.cp, in.v.data(), in.cp, ours.data(), ZelInt32(w * 2), w,
                              h, 0);
    libyuv::I420ToYUY2(in.y.data(), in.yp, in.u.data(), in.cp, in.v.data(), in.cp, theirs.data(), int(w * 2), int(w),
                       int(h));
    EXPECT_EQ(ours, theirs);
    ZelConvertI420ToUyvy_Sse_(in.y.data(), in.yp, in.u.data(), in.cp, in.v.data(), in.cp, ours.data(), ZelInt32(w * 2), w,
                              h, 0);
    libyuv::I420ToUYVY(in.y.data(), in.yp, in.u.data(), in.cp, in.v.data(), in.cp, theirs.data(), int(w * 2), int(w),
                       int(h));
    EXPECT_EQ(ours, theirs);
    std::vector<ZelUint8> m1(w * h), m2(w * h);
    ZelMirrorPlaneHorizontal(in.y.data(), in.yp, m1.data(), ZelInt32(w), w, h);
    libyuv::MirrorPlane(in.y.data(), in.yp, m2.data(), int(w), int(w), int(h));
    EXPECT_EQ(m1, m2);
}

} // namespace
