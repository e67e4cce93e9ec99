// Rotation, deinterleave and the camera formats: every rotation against the placement table at
// sizes around the 8 x 8 tiles and 16-sample runs (negative source pitches too), NV12 and NV21
// with flip and rotation, the Bayer mosaic, averaging two frames, the reconstruction kernels,
// and the reference library's rotation, UV split and semi-planar conversions (byte-exact).
#include <gtest/gtest.h>

#include <libyuv/convert.h>
#include <libyuv/planar_functions.h>
#include <libyuv/rotate.h>

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "Video/Common/ZelVideoCommon.h"
#include "Video/Common/ZelVideoConvert.h"
#include "Video/Common/ZelVideoDsp.h"
#include "Video/Common/ZelVideoRotate.h"
#include "common/ZelLedgerAllocator.h"

namespace {

// The suite hook runs once, before the first test. ASSERT_TRUE there marks the suite as failed if
// the module can't be initialised.
class VideoRotateTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(ZelVideoCommonInitialize()); }
};

// Where source (x, y) of a w x h plane lands.
void PlaceFor(int degrees, ZelUint32 w, ZelUint32 h, ZelUint32 x, ZelUint32 y, ZelUint32 *dx, ZelUint32 *dy)
{
    // For 90 and 270 the destination is h wide and w high, so dx comes from y and dy from x. In a
    // 3 x 2 plane turned by 90, source (0, 1) lands at dx = 2 - 1 - 1 = 0, dy = 0. An angle
    // outside the table is treated as no rotation, so callers must deal with unsupported angles
    // before asking.
    switch (degrees) {
    case 90: *dx = h - 1 - y, *dy = x; break;
    case 180: *dx = w - 1 - x, *dy = h - 1 - y; break;
    case 270: *dx = y, *dy = w - 1 - x; break;
    default: *dx = x, *dy = y; break;
    }
}

TEST_F(VideoRotateTest, PlanesRotateByTheTableAtEverySize)
{
    std::mt19937 rng(12);
    for (ZelUint32 w : {1u, 3u, 7u, 8u, 9u, 16u, 17u, 24u, 33u, 48u, 64u, 70u}) {
        for (ZelUint32 h : {1u, 2u, 8u, 9u, 15u, 24u, 40u}) {
            // Five spare bytes a row make the source pitch differ from the width, so a rotation
            // that steps by width reads the wrong samples.
            std::vector<ZelUint8> src((w + 5) * h);
            for (auto &b : src) b = ZelUint8(rng());
            const ZelInt32 sp = ZelInt32(w + 5);
            // 45 stands for the unsupported angles, for which ZelRotatePlane must leave the
            // destination untouched.
            for (int degrees : {0, 90, 180, 270, 45}) {
                for (bool upsideDown : {false, true}) {
                    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " by " + std::to_string(degrees) +
                                 (upsideDown ? " read bottom-up" : ""));
                    const bool turned = degrees == 90 || degrees == 270;
                    const ZelUint32 dw = turned ? h : w, dh = turned ? w : h;
                    // Three guard bytes follow each destination row; they keep their 0xEE fill
                    // unless a kernel writes past dw.
                    const ZelInt32 dp = ZelInt32(dw + 3);
                    std::vector<ZelUint8> dst(std::size_t(dp) * dh, 0xEE);
                    // Bottom-up reading starts at the last row and passes the negated pitch. The
                    // buffer itself doesn't change, so the check below maps the logical row y back
                    // to stored row h - 1 - y.
                    const ZelUint8 *origin = upsideDown ? src.data() + std::size_t(h - 1) * sp : src.data();
                    ZelRotatePlane(origin, upsideDown ? -sp : sp, dst.data(), dp, w, h, degrees);
                    if (degrees == 45) {
                        ASSERT_EQ(std::count(dst.begin(), dst.end(), 0xEE), std::ptrdiff_t(dst.size()));
                        // The skip also leaves out the pair rotation, which does write for an
                        // unknown angle; that case has its own check at the end of the test.
                        continue;
                    }
                    for (ZelUint32 y = 0; y < h; ++y) {
                        for (ZelUint32 x = 0; x < w; ++x) {
                            ZelUint32 dx, dy;
                            PlaceFor(degrees, w, h, x, y, &dx, &dy);
                            const ZelUint32 sy = upsideDown ? h - 1 - y : y;
                            ASSERT_EQ(dst[dy * dp + dx], src[sy * sp + x]) << x << "," << y;
                        }
                    }
                    // Runs over every destination row, because a wide store at the end of a row
                    // would damage the guards without changing any sample checked above.
                    for (ZelUint32 r = 0; r < dh; ++r) {
                        for (ZelInt32 c = ZelInt32(dw); c < dp; ++c) ASSERT_EQ(dst[r * dp + c], 0xEE);
                    }
                    // The pairs rotate the same way, their two bytes into two planes.
                    std::vector<ZelUint8> pairs(std::size_t(2 * w + 1) * h);
                    // An odd pitch of 2 * w + 1 puts every other row at an odd address, so the
                    // kernel can't depend on aligned pairs. The pairs are read top-down in both
                    // rounds of the loop.
                    for (auto &b : pairs) b = ZelUint8(rng());
                    std::vector<ZelUint8> a(std::size_t(dp) * dh, 0xEE), b(a);
                    ZelRotateDeinterleavePlane(pairs.data(), ZelInt32(2 * w + 1), a.data(), dp, b.data(), dp, w, h, degrees);
                    for (ZelUint32 y = 0; y < h; ++y) {
                        for (ZelUint32 x = 0; x < w; ++x) {
                            ZelUint32 dx, dy;
                            PlaceFor(degrees, w, h, x, y, &dx, &dy);
                            ASSERT_EQ(a[dy * dp + dx], pairs[y * (2 * w + 1) + 2 * x]);
                            ASSERT_EQ(b[dy * dp + dx], pairs[y * (2 * w + 1) + 2 * x + 1]);
                        }
                    }
                }
            }
        }
    }
    // 3 x 2 by 90: the first row is the first column read bottom to top.
    const ZelUint8 small[6] = {1, 2, 3, 4, 5, 6};
    // The result is 2 wide and 3 high: 4 1, then 5 2, then 6 3.
    ZelUint8 turned[6] = {};
    ZelRotatePlane(small, 3, turned, 2, 3, 2, 90);
    EXPECT_EQ(turned[0], 4);
    EXPECT_EQ(turned[1], 1);
    // An unknown rotation of the pairs is 270.
    const ZelUint8 pair[4] = {1, 2, 3, 4};
    // The two pairs (1, 2) and (3, 4) form a 2 x 1 plane, which becomes 1 x 2. By 270 the pair at
    // x = 1 lands at dy = 2 - 1 - 1 = 0, so a receives 3, 1.
    ZelUint8 a[2] = {}, b[2] = {};
    ZelRotateDeinterleavePlane(pair, 4, a, 1, b, 1, 2, 1, 45);
    EXPECT_EQ(a[0], 3);
    EXPECT_EQ(a[1], 1);
}

// I420 destination planes with guard bytes.
struct I420 {
    // Declaration order matters: members are initialised in this order, y is sized from yp, u from
    // cp, and v from u.
    ZelInt32 yp, cp;
    std::vector<ZelUint8> y, u, v;
    // Both pitches carry two guard bytes. Chroma sizes round up, so 5 x 3 gives cp = 3 + 2 = 5 and
    // two chroma rows, which leaves room to see whether a kernel touches the odd last column or
    // row.
    I420(ZelUint32 w, ZelUint32 h)
        : yp(ZelInt32(w) + 2), cp(ZelInt32((w + 1) / 2) + 2), y(std::size_t(yp) * h, 0xEE),
          u(std::size_t(cp) * ((h + 1) / 2), 0xEE), v(u.size(), 0xEE)
    {
    }
};

TEST_F(VideoRotateTest, SemiPlanarCameraPicturesBecomeI420)
{
    // NV12 of 5 x 3: 2 x 1 chroma samples; the last chroma column and row stay unwritten.
    std::vector<ZelUint8> y(5 * 3), uv(5 * 2);
    for (std::size_t i = 0; i < y.size(); ++i) y[i] = ZelUint8(i);
    // With a pitch of 5, the first chroma row holds 100 to 104: U 100, V 101, U 102, V 103, and a
    // fifth byte that belongs to no complete pair.
    for (std::size_t i = 0; i < uv.size(); ++i) uv[i] = ZelUint8(100 + i);
    I420 d(5, 3);
    ZelVideoConvertNv12ToI420_(d.y.data(), d.yp, d.u.data(), d.cp, d.v.data(), d.cp, y.data(), uv.data(), 5, 5, 3, false);
    EXPECT_EQ(d.u[0], 100);
    EXPECT_EQ(d.v[0], 101);
    EXPECT_EQ(d.u[1], 102);
    // Column 2 is the rounded-up third chroma column, and index cp starts the rounded-up second
    // row. Both must still hold the fill value.
    EXPECT_EQ(d.u[2], 0xEE);
    EXPECT_EQ(d.u[d.cp], 0xEE);
    // Luma is copied in full even at odd sizes: row 2, column 4 is the last source sample, 2 * 5 +
    // 4 = 14.
    EXPECT_EQ(d.y[2 * d.yp + 4], 14);

    // Flipped NV21 of 4 x 4: chroma row 1 comes first, its first bytes are V.
    std::vector<ZelUint8> y4(16), vu(8);
    // The two chroma rows are 0 1 2 3 and 4 5 6 7. After the flip V starts with 4 and U with 5,
    // and the second output row starts with V = 0.
    for (std::size_t i = 0; i < vu.size(); ++i) vu[i] = ZelUint8(i);
    I420 e(4, 4);
    ZelVideoConvertNv21ToI420_(e.y.data(), e.yp, e.u.data(), e.cp, e.v.data(), e.cp, y4.data(), vu.data(), 4, 4, 4, true);
    EXPECT_EQ(e.v[0], 4);
    EXPECT_EQ(e.u[0], 5);
    EXPECT_EQ(e.v[e.cp], 0);

    // Against the reference library, even sizes, every rotation.
    std::mt19937 rng(13);
    // The sizes are even because the library rounds odd chroma sizes up, while these kernels leave
    // the last column and row unwritten, so odd pictures would differ.
    const ZelUint32 w = 40, h = 24;
    std::vector<ZelUint8> sy(w * h), suv(w * h / 2);
    for (auto &b : sy) b = ZelUint8(rng());
    for (auto &b : suv) b = ZelUint8(rng());
    for (bool nv21 : {false, true}) {
        I420 ours(w, h), theirs(w, h);
        (nv21 ? ZelVideoConvertNv21ToI420_ : ZelVideoConvertNv12ToI420_)(ours.y.data(), ours.yp, ours.u.data(), ours.cp,
                                                                         ours.v.data(), ours.cp, sy.data(), suv.data(),
                                                                         ZelInt32(w), w, h, false);
        (nv21 ? libyuv::NV21ToI420 : libyuv::NV12ToI420)(sy.data(), int(w), suv.data(), int(w), theirs.y.data(), theirs.yp,
                                                         theirs.u.data(), theirs.cp, theirs.v.data(), theirs.cp, int(w),
                                                         int(h));
        // Whole buffers are compared, guard bytes included, so a write past a row by one side
        // alone also fails.
        EXPECT_EQ(ours.y, theirs.y);
        EXPECT_EQ(ours.u, theirs.u);
        EXPECT_EQ(ours.v, theirs.v);
    }
    for (int degrees : {90, 180, 270}) {
        SCOPED_TRACE(degrees);
        // The loop has no 0, so every angle but 180 swaps width and height.
        const bool turned = degrees != 180;
        const ZelUint32 dw = turned ? h : w, dh = turned ? w : h;
        I420 ours(dw, dh), theirs(dw, dh);
        ZelVideoConvertRotateNv12ToI420_(ours.y.data(), ours.yp, ours.u.data(), ours.cp, ours.v.data(), ours.cp, sy.data(),
                                         suv.data(), ZelInt32(w), w, h, false, degrees);
        // The cast works because the library's RotationMode values are the angles in degrees.
        libyuv::NV12ToI420Rotate(sy.data(), int(w), suv.data(), int(w), theirs.y.data(), theirs.yp, theirs.u.data(),
                                 theirs.cp, theirs.v.data(), theirs.cp, int(w), int(h), libyuv::RotationMode(degrees));
        EXPECT_EQ(ours.y, theirs.y);
        EXPECT_EQ(ours.u, theirs.u);
        EXPECT_EQ(ours.v, theirs.v);
        // The plane rotation alone, too.
        std::vector<ZelUint8> a(dw * dh), b(dw * dh);
        ZelRotatePlane(sy.data(), ZelInt32(w), a.data(), ZelInt32(dw), w, h, degrees);
        libyuv::RotatePlane(sy.data(), int(w), b.data(), int(dw), int(w), int(h), libyuv::RotationMode(degrees));
        EXPECT_EQ(a, b);
    }
    // Chroma widths around the sixteen-pair steps of the turns (and their tails), every rotation.
    const std::pair<ZelUint32, ZelUint32> sizes[] = {{32, 4}, {34, 6}, {62, 2}, {64, 8}, {98, 10}, {130, 2}};
    // The chroma widths are 16, 17, 31, 32, 49 and 65 pairs: exact multiples of sixteen, one more
    // and one less. Chroma heights run from 1 to 5, so the turned planes are also very narrow.
    for (const auto &[sw, sh] : sizes)
        for (int degrees : {90, 180, 270}) {
            SCOPED_TRACE(testing::Message() << sw << "x" << sh << " by " << degrees);
            std::vector<ZelUint8> py(sw * sh), puv(sw * sh / 2);
            for (auto &b : py) b = ZelUint8(rng());
            for (auto &b : puv) b = ZelUint8(rng());
            const bool turned = degrees != 180;
            const ZelUint32 dw = turned ? sh : sw, dh = turned ? sw : sh;
            I420 ours(dw, dh), theirs(dw, dh);
            ZelVideoConvertRotateNv12ToI420_(ours.y.data(), ours.yp, ours.u.data(), ours.cp, ours.v.data(), ours.cp, py.data(),
                                             puv.data(), ZelInt32(sw), sw, sh, false, degrees);
            libyuv::NV12ToI420Rotate(py.data(), int(sw), puv.data(), int(sw), theirs.y.data(), theirs.yp, theirs.u.data(),
                                     theirs.cp, theirs.v.data(), theirs.cp, int(sw), int(sh), libyuv::RotationMode(degrees));
            EXPECT_EQ(ours.y, theirs.y);
            EXPECT_EQ(ours.u, theirs.u);
            EXPECT_EQ(ours.v, theirs.v);
        }
    // The UV split.
    std::vector<ZelUint8> u1(w / 2 * h), v1(u1.size()), u2(u1.size()), v2(u1.size());
    // The random luma bytes serve as pairs here: w / 2 = 20 pairs a row over 24 rows, so each
    // output plane holds 480 bytes.
    ZelDeinterleavePlane_Sse_(sy.data(), ZelInt32(w), u1.data(), ZelInt32(w / 2), v1.data(), ZelInt32(w / 2), w / 2, h);
    libyuv::SplitUVPlane(sy.data(), int(w), u2.data(), int(w / 2), v2.data(), int(w / 2), int(w / 2), int(h));
    EXPECT_EQ(u1, u2);
    EXPECT_EQ(v1, v2);
}

TEST_F(VideoRotateTest, BayerAverageCopyAndReconstruction)
{
    // A flat mosaic gives a flat picture: blue, green and red all v.
    for (int value : {0, 77, 255}) {
        // Equal samples make the result independent of which neighbours the conversion
        // interpolates from, so the expected picture can be built directly as grey BGRA.
        std::vector<ZelUint8> mosaic(6 * 4, ZelUint8(value));
        I420 d(6, 4), want(6, 4);
        ZelVideoConvertBayerToI420_(d.y.data(), d.yp, d.u.data(), d.cp, d.v.data(), d.cp, mosaic.data(), 6, 6, 4, false);
        std::vector<ZelUint8> bgra(6 * 4 * 4);
        for (std::size_t i = 0; i < bgra.size(); ++i) bgra[i] = (i % 4 == 3) ? 255 : ZelUint8(value);
        // The expected planes come from the BGRA converter with a pitch of 6 * 4 = 24 bytes, so
        // the comparison needs no colour coefficients written out in the test.
        ZelConvertBgraToI420_Sse_(want.y.data(), want.yp, want.u.data(), want.cp, want.v.data(), want.cp, bgra.data(), 24,
                                  6, 4, 0);
        EXPECT_EQ(d.y, want.y);
        EXPECT_EQ(d.u, want.u);
    }

    // Averages round up; an odd last row and column of the output are left alone.
    ZelLedgerAllocator ledger;
    ZelMediaFormat i420;
    ZelMediaFormatConstructFromString(&i420, "I420");
    ZelVideoFrame fa, fb, fo;
    // One buffer holds all three planes of a 16 x 4 picture: 64 luma bytes and two chroma planes
    // of 16, 96 in all. The vectors must outlive the frames built over them.
    std::vector<ZelUint8> ten(16 * 4 + 8 * 2 * 2, 10), eleven(ten.size(), 11);
    ASSERT_NE(ZelVideoFrameConstructWithFormat(&fa, &i420, 16, 4, ten.data(), ten.size(), nullptr, ledger), nullptr);
    ASSERT_NE(ZelVideoFrameConstructWithFormat(&fb, &i420, 16, 4, eleven.data(), eleven.size(), nullptr, ledger), nullptr);
    ASSERT_NE(ZelVideoFrameConstructWithFormat(&fo, &i420, 15, 3, nullptr, 0, nullptr, ledger), nullptr);
    ZelVideoFrameImpl *o = ZelVideoFrameGetImpl(&fo);
    // The output gets no caller memory, so its planes are cleared here: the checks below read 0 as
    // "not written".
    for (int i = 0; i < 3; ++i) std::memset(o->planes[i].buffer, 0, o->planes[i].size);
    // At 15 x 3 the complete pairs cover 14 columns and 2 rows of luma, and 7 columns and 1 row of
    // chroma. Each sample there is (10 + 11 + 1) >> 1 = 11.
    ZelVideoFrameAverage(&fa, &fb, &fo);
    const ZelVideoPlane &y = o->planes[0];
    EXPECT_EQ(y.buffer[y.offset], 11);
    EXPECT_EQ(y.buffer[y.offset + y.pitch + 13], 11);
    EXPECT_EQ(y.buffer[y.offset + 14], 0);            // odd last column
    EXPECT_EQ(y.buffer[y.offset + 2 * y.pitch], 0);   // odd last row
    // Chroma column 6 belongs to the last complete pair, luma columns 12 and 13. Column 7 would
    // belong to the unpaired column 14.
    EXPECT_EQ(o->planes[1].buffer[o->planes[1].offset + 6], 11);
    EXPECT_EQ(o->planes[1].buffer[o->planes[1].offset + 7], 0);
    // The frames are taken down explicitly while the ledger allocator they were built with still
    // exists.
    ZelVideoFrameDestruct(&fa);
    ZelVideoFrameDestruct(&fb);
    ZelVideoFrameDestruct(&fo);

    // Three-plane copy, flipped.
    std::vector<ZelUint8> sy = {1, 2, 3, 4}, su = {5}, sv = {6};
    I420 c(2, 2);
    // The source rows 1 2 and 3 4 come out as 3 4 and 1 2. With c.yp = 4, index 5 is the second
    // sample of the second row. A single chroma row is its own flip.
    ZelVideoCopyPlanes3_(sy.data(), 2, su.data(), 1, sv.data(), 1, c.y.data(), c.yp, c.u.data(), c.cp, c.v.data(), c.cp, 2,
                         2, true);
    EXPECT_EQ(c.y[0], 3);
    EXPECT_EQ(c.y[c.yp + 1], 2);
    EXPECT_EQ(c.u[0], 5);

    // Reconstruction saturates: 250 + 10 is 255, 5 - 10 is 0, at every size.
    using Add = void (*)(const ZelUint8 *, ZelInt32, const ZelInt16 *, ZelInt32, ZelUint8 *, ZelInt32);
    const std::pair<Add, int> adds[] = {{ZelAddResidualClip4x4_Sse_, 4}, {ZelAddResidualClip8x8_Sse_, 8},
                                        {ZelAddResidualClip16x16_Sse_, 16}, {ZelAddResidualClip32x32_Sse_, 32}};
    std::mt19937 rng(14);
    for (const auto &[f, n] : adds) {
        SCOPED_TRACE(n);
        std::vector<ZelUint8> pred(n * n), out(n * n);
        std::vector<ZelInt16> res(n * n);
        for (int i = 0; i < n * n; ++i) {
            pred[i] = ZelUint8(rng());
            // Residuals from -512 to 511 keep pred + res between -512 and 766, far from the 16-bit
            // limits, so the plain int clamp below is the exact expectation.
            res[i] = ZelInt16(int(rng() % 1024) - 512);
        }
        // Set after the random fill, which would otherwise overwrite the two saturation cases.
        pred[0] = 250, res[0] = 10, pred[1] = 5, res[1] = -10;
        f(pred.data(), n, res.data(), n, out.data(), n);
        EXPECT_EQ(out[0], 255);
        EXPECT_EQ(out[1], 0);
        for (int i = 0; i < n * n; ++i) ASSERT_EQ(out[i], std::clamp(pred[i] + res[i], 0, 255));
        // Whole 16-bit residuals (a damaged stream's) wrap as the block kernel's sums do, so that
        // the decoder gives the same samples through either; on strided planes.
        const int ps = n + 3, rs = n + 5, os = n + 7;
        std::vector<ZelUint8> p2(size_t(ps * n)), o1(size_t(os * n), 0xAA), o2(size_t(os * n), 0xAA);
        std::vector<ZelInt16> r2(size_t(rs * n));
        for (auto &v : p2) v = ZelUint8(rng());
        // The values sit around the wrapping and clipping limits. 32512 + 255 is exactly 32767 and
        // still fits, while 32767 + 1 wraps to -32768 and clips to 0 where an int sum would clip
        // to 255. That is why std::clamp can't be the reference here.
        const ZelInt16 edges[] = {32767, -32768, 32767 - 255, -256, 255, -255, 32600, -32600};
        // Every third element takes an edge value; the rest cover the full 16-bit range.
        for (size_t i = 0; i < r2.size(); ++i) r2[i] = i % 3 == 0 ? edges[rng() % 8] : ZelInt16(rng());
        f(p2.data(), ps, r2.data(), rs, o1.data(), os);
        ZelAddResidualClipBlock(p2.data(), ps, r2.data(), rs, o2.data(), os, ZelUint32(n), ZelUint32(n));
        // The gaps between rows are compared too, both filled with 0xAA, so the two kernels must
        // also agree on where they stop writing.
        ASSERT_EQ(o1, o2);
    }
}

} // namespace
