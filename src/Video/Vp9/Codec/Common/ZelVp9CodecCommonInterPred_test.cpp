// Inter prediction of whole blocks from padded reference pictures: a 1:1 zero vector copies and
// two references average; a vector far outside the picture sees only its edge; a half-size
// reference without motion doubles at phase 8, with motion it takes the scaled path, which equals
// libvpx's scaled convolution (vpx_scaled_2d_c, its static library); a reference too large is
// refused and a missing one reported; the sub-8x8 chroma vector is the rounded mean of four.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "Os/ZelMemory.h"
#include "Video/Vp9/Codec/Common/ZelVp9CodecCommonInter_.h"
#include "Video/Vp9/Codec/Common/ZelVp9InterPred.h"

extern "C" {
typedef int16_t LibKernel[8];
extern const LibKernel *vp9_filter_kernels[4];
void vpx_scaled_2d_c(const uint8_t *src, ptrdiff_t srcStride, uint8_t *dst, ptrdiff_t dstStride, const LibKernel *filter, int x0q4,
                     int xStepQ4, int y0q4, int yStepQ4, int w, int h);
}

namespace vp9_inter_pred_blocks_test {
namespace {

// A reference picture with the prediction margins, filled from a seed and padded.
struct Picture {
    ZelVideoCodecImage img{};
    Picture(ZelUint32 w, ZelUint32 h, unsigned seed)
    {
        EXPECT_NE(ZelVideoCodecImageConstruct(&img, w, h, 96, 48, 0, false, 0, ZelAllocatorGetDefault()), nullptr);
        std::mt19937 rng(seed);
        for (ZelUint32 y = 0; y < h; ++y)
            for (ZelUint32 x = 0; x < w; ++x) Y(ZelInt32(x), ZelInt32(y)) = ZelUint8(rng());
        for (ZelUint32 y = 0; y < (h + 1) / 2; ++y)
            for (ZelUint32 x = 0; x < (w + 1) / 2; ++x) {
                U(ZelInt32(x), ZelInt32(y)) = ZelUint8(rng());
                V(ZelInt32(x), ZelInt32(y)) = ZelUint8(rng());
            }
        ZelVideoCodecImagePad(&img);
    }
    ~Picture() { ZelVideoCodecImageDestruct(&img); }
    ZelUint8 &Y(ZelInt32 x, ZelInt32 y) { return img.lumaOrigin[y * ZelInt32(img.lumaPitch) + x]; }
    ZelUint8 &U(ZelInt32 x, ZelInt32 y) { return img.uOrigin[y * ZelInt32(img.chromaPitch) + x]; }
    ZelUint8 &V(ZelInt32 x, ZelInt32 y) { return img.vOrigin[y * ZelInt32(img.chromaPitch) + x]; }
};

// Destination planes of one block and the call's other inputs.
struct Block {
    static constexpr ZelInt32 kStride = 64;
    std::vector<ZelUint8> y = std::vector<ZelUint8>(64 * 64, 0), u = std::vector<ZelUint8>(32 * 32, 0), v = std::vector<ZelUint8>(32 * 32, 0);
    std::vector<ZelUint8> scratch = std::vector<ZelUint8>(72 * 144);
    ZelVp9Mi mi{};
    ZelVp9MiInter inter{};
    ZelVideoCodecImage *refs[3] = {};
    explicit Block(ZelUint8 filter = ZEL_VP9_INTER_FILT_EIGHTTAP) { mi.interp_filter = filter; }
    void Vector(ZelUint32 entry, ZelInt16 x, ZelInt16 yv)
    {
        for (auto &q : inter.mv) q[entry] = {x, yv};
    }
    ZelInt32 Predict(ZelUint32 w, ZelUint32 h, ZelUint32 lw, ZelUint32 lh, ZelUint32 posX, ZelUint32 posY, ZelUint32 subType = 0)
    {
        return ZelVp9InterGetPredSamples_(y.data(), u.data(), v.data(), kStride, 32, w, h, lw, lh, subType, scratch.data(), 72, posX,
                                          posY, refs, &mi, &inter);
    }
    ZelUint8 Y(ZelInt32 x, ZelInt32 yy) const { return y[yy * kStride + x]; }
    ZelUint8 U(ZelInt32 x, ZelInt32 yy) const { return u[yy * 32 + x]; }
};

TEST(Vp9InterPredBlocks, ZeroVectorCopiesAndTwoReferencesAverage)
{
    Picture a(64, 48, 1), b(64, 48, 2);
    Block blk;
    blk.refs[0] = &a.img;
    blk.refs[2] = &b.img;
    blk.inter.ref_frame[0] = ZEL_VP9_LAST_FRAME;
    ASSERT_EQ(blk.Predict(16, 16, 64, 48, 16, 8), 0);
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c) ASSERT_EQ(blk.Y(c, r), a.Y(16 + c, 8 + r));
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) ASSERT_EQ(blk.U(c, r), a.U(8 + c, 4 + r));

    blk.inter.ref_frame[1] = ZEL_VP9_ALTREF_FRAME;
    ASSERT_EQ(blk.Predict(16, 16, 64, 48, 16, 8), 0);
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c) ASSERT_EQ(blk.Y(c, r), (a.Y(16 + c, 8 + r) + b.Y(16 + c, 8 + r) + 1) >> 1);
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) ASSERT_EQ(blk.U(c, r), (a.U(8 + c, 4 + r) + b.U(8 + c, 4 + r) + 1) >> 1);

    blk.refs[2] = nullptr; // a missing second reference
    EXPECT_EQ(blk.Predict(16, 16, 64, 48, 16, 8), ZEL_VP9_STATUS_GeneralError);
}

TEST(Vp9InterPredBlocks, AVectorFarOutsideSeesOnlyTheEdge)
{
    Picture a(64, 48, 3);
    Block blk;
    blk.refs[0] = &a.img;
    blk.inter.ref_frame[0] = ZEL_VP9_LAST_FRAME;
    blk.Vector(0, -8 * 200 + 3, 0); // 200 samples left, with a fraction
    ASSERT_EQ(blk.Predict(16, 8, 64, 48, 8, 16), 0);
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 16; ++c) ASSERT_EQ(blk.Y(c, r), a.Y(0, 16 + r)) << r << "," << c;
}

// Output samples of the upsampling: even ones copy, odd ones filter at phase 8.
ZelUint8 Half(const ZelUint8 *s, ZelInt32 step, ZelInt32 filter)
{
    ZelInt32 sum = 64;
    for (int t = 0; t < 8; ++t) sum += ZelVp9SubpelFilters16[filter][8][t] * s[(t - 3) * step];
    sum >>= 7;
    return ZelUint8(sum < 0 ? 0 : sum > 255 ? 255 : sum);
}

TEST(Vp9InterPredBlocks, HalfSizeReferenceWithoutMotionDoubles)
{
    Picture half(32, 24, 4);
    Block blk(ZEL_VP9_INTER_FILT_EIGHTTAP_SHARP);
    blk.refs[1] = &half.img;
    blk.inter.ref_frame[0] = ZEL_VP9_GOLDEN_FRAME;
    ASSERT_EQ(blk.Predict(16, 16, 64, 48, 16, 16), 0);
    const ZelInt32 pitch = ZelInt32(half.img.lumaPitch);
    for (int r = 0; r < 16; r += 2)
        for (int c = 0; c < 16; c += 2) {
            const ZelUint8 *s = &half.Y(8 + c / 2, 8 + r / 2);
            ASSERT_EQ(blk.Y(c, r), *s);
            ASSERT_EQ(blk.Y(c + 1, r), Half(s, 1, ZEL_VP9_INTER_FILT_EIGHTTAP_SHARP));
            ASSERT_EQ(blk.Y(c, r + 1), Half(s, pitch, ZEL_VP9_INTER_FILT_EIGHTTAP_SHARP));
        }
}

// libvpx's scaled convolution of a plane block: kernels in its own filter order.
void LibScaled(const ZelUint8 *src, ZelInt32 stride, ZelUint8 *dst, ZelInt32 ds, ZelInt32 filter, int x0, int xStep, int y0, int yStep,
               int w, int h)
{
    vpx_scaled_2d_c(src, stride, dst, ds, vp9_filter_kernels[ZelVp9InterFilterToSwitchable(ZelUint8(filter))], x0, xStep, y0, yStep, w,
                    h);
}

TEST(Vp9InterPredBlocks, ScaledFiltersEqualLibvpx)
{
    std::mt19937 rng(9);
    std::vector<ZelUint8> src(200 * 200);
    for (auto &s : src) s = ZelUint8(rng());
    const ZelInt32 stride = 200;
    const ZelUint8 *origin = src.data() + 40 * stride + 40;
    for (int trial = 0; trial < 200; ++trial) {
        const int w = 4 << (rng() % 5), h = 4 << (rng() % 5);
        const int xStep = 8 + int(rng() % 25), yStep = 8 + int(rng() % 25), x0 = int(rng() % 16), y0 = int(rng() % 16);
        const ZelInt32 filter = ZelInt32(rng() % 4);
        std::vector<ZelUint8> ours(64 * 64, 0), theirs(64 * 64, 0), scratch(64 * 140);
        const int rows = (((h - 1) * yStep + y0) >> 4) + 8;
        ZelVp9ScaledFilterHor_(origin - 3 * stride, stride, scratch.data(), 64, x0, xStep, w, rows, filter);
        ZelVp9ScaledFilterVer_(scratch.data() + 3 * 64, 64, ours.data(), 64, y0, yStep, w, h, filter);
        LibScaled(origin, stride, theirs.data(), 64, filter, x0, xStep, y0, yStep, w, h);
        ASSERT_EQ(ours, theirs) << "trial " << trial;
    }
}

TEST(Vp9InterPredBlocks, HalfSizeReferenceWithMotionTakesTheScaledPath)
{
    Picture half(32, 24, 5);
    Block blk;
    blk.refs[0] = &half.img;
    blk.inter.ref_frame[0] = ZEL_VP9_LAST_FRAME;
    blk.Vector(0, 1, -3);
    ASSERT_EQ(blk.Predict(16, 16, 64, 48, 16, 16), 0);
    // At half size the luma vector (1, -3) eighths is (1, -3) sixteenths of the reference: start
    // (8, 8) at phases 1 and 16 - 3 = 13 one row up, step 8.
    std::vector<ZelUint8> want(64 * 64, 0);
    LibScaled(&half.Y(8, 7), ZelInt32(half.img.lumaPitch), want.data(), 64, blk.mi.interp_filter, 1, 8, 13, 8, 16, 16);
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c) ASSERT_EQ(blk.Y(c, r), want[r * 64 + c]) << r << "," << c;
}

TEST(Vp9InterPredBlocks, HalfSizeVectorAtTheEdgeClampedByTheGridBeforeScaling)
{
    // A 16x16 block at the left edge pointing far left: the vector stops where the block and four
    // samples of reach lie left of the grid (20 samples, 160 eighths), and only then is scaled:
    // the reference is read from column -10 at phase 0.
    Picture half(32, 24, 10);
    Block blk;
    blk.refs[0] = &half.img;
    blk.inter.ref_frame[0] = ZEL_VP9_LAST_FRAME;
    blk.Vector(0, -1600, 0);
    ASSERT_EQ(blk.Predict(16, 16, 64, 48, 0, 16), 0);
    std::vector<ZelUint8> want(64 * 64, 0);
    LibScaled(&half.Y(-10, 8), ZelInt32(half.img.lumaPitch), want.data(), 64, blk.mi.interp_filter, 0, 8, 0, 8, 16, 16);
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c) ASSERT_EQ(blk.Y(c, r), want[r * 64 + c]) << r << "," << c;
    EXPECT_NE(want[15], want[0]) << "the block reaches real samples";
}

TEST(Vp9InterPredBlocks, ReferenceSizesTheScalingRefuses)
{
    struct Case {
        ZelUint32 refW, refH;
        ZelInt32 status;
    } cases[] = {
        {160, 48, ZEL_VP9_STATUS_InvalidRefResolution}, // 2.5 times wider
        {128, 96, ZEL_VP9_STATUS_Ok},                   // twice
        {4, 3, ZEL_VP9_STATUS_Ok},                      // 16 times smaller, the limit
        {2, 8, ZEL_VP9_STATUS_InvalidRefResolution},    // 32 times narrower
    };
    for (const Case &k : cases) {
        Picture ref(k.refW, k.refH, 6);
        Block blk;
        blk.refs[0] = &ref.img;
        blk.inter.ref_frame[0] = ZEL_VP9_LAST_FRAME;
        EXPECT_EQ(blk.Predict(8, 8, 64, 48, 0, 0), k.status) << k.refW << "x" << k.refH;
        EXPECT_EQ(blk.Predict(8, 8, 64, 48, 56, 40), k.status) << "at the far corner";
    }
}

TEST(Vp9InterPredBlocks, FourSubBlocksWithTheirOwnVectorsAndTheirMeanForChroma)
{
    Picture a(64, 48, 7);
    struct Case {
        ZelInt16 x[4];
        ZelInt16 mean;
    } cases[] = {{{-1, -2, -3, 0}, -2}, {{1, 2, 3, 0}, 2}, {{16, 16, 0, 0}, 8}, {{-5, -5, -5, -6}, -5}};
    for (const Case &k : cases) {
        Block blk(ZEL_VP9_INTER_FILT_BILINEAR);
        blk.refs[0] = &a.img;
        blk.inter.ref_frame[0] = ZEL_VP9_LAST_FRAME;
        for (int q = 0; q < 4; ++q) blk.inter.mv[q][0] = {ZelInt16(8 * (q + 1) * (q & 1 ? 1 : -1)), k.x[q]};
        ASSERT_EQ(blk.Predict(8, 8, 64, 48, 16, 16, 3), 0);
        // luma sub-block q moved by whole samples: x by (q + 1) left or right, y by the fraction's
        // whole part; compare with a single-vector prediction of that 4x4 block
        for (int q = 0; q < 4; ++q) {
            Block one(ZEL_VP9_INTER_FILT_BILINEAR);
            one.refs[0] = &a.img;
            one.inter.ref_frame[0] = ZEL_VP9_LAST_FRAME;
            one.Vector(0, blk.inter.mv[q][0].x, blk.inter.mv[q][0].y);
            ZelVp9PredictBlock_(a.img.lumaOrigin, ZelInt32(a.img.lumaPitch), one.scratch.data(), 72, ZEL_VP9_INTER_FILT_BILINEAR,
                                &one.inter.mv[0][0], 16 + 4 * (q & 1), 16 + 4 * (q >> 1), 4, 4, 0x4000, 0x4000, 0, 0,
                                one.y.data(), Block::kStride);
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c) ASSERT_EQ(blk.Y(4 * (q & 1) + c, 4 * (q >> 1) + r), one.Y(c, r)) << q;
        }
        // chroma: the mean vector; the x components -8, 16, -24, 32 sum to 16, whose mean is 4
        Block chroma(ZEL_VP9_INTER_FILT_BILINEAR);
        const ZelVp9Mv mean{4, k.mean};
        ZelVp9PredictChromaBlocks_(a.img.uOrigin, a.img.vOrigin, ZelInt32(a.img.chromaPitch), chroma.scratch.data(), 72,
                                   ZEL_VP9_INTER_FILT_BILINEAR, &mean, 8, 8, 4, 4, 0x4000, 0x4000, 0, 0, chroma.u.data(),
                                   chroma.v.data(), 32);
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) ASSERT_EQ(blk.U(c, r), chroma.U(c, r)) << "mean " << k.mean;
    }
}

TEST(Vp9InterPredBlocks, BilinearHalfSampleIsTheRoundedMean)
{
    Picture a(32, 32, 8);
    Block blk(ZEL_VP9_INTER_FILT_BILINEAR);
    const ZelVp9Mv mv{4, 0}; // half a luma sample
    ZelVp9PredictBlock_(a.img.lumaOrigin, ZelInt32(a.img.lumaPitch), blk.scratch.data(), 72, ZEL_VP9_INTER_FILT_BILINEAR, &mv, 8, 8, 8,
                        8, 0x4000, 0x4000, 0, 0, blk.y.data(), Block::kStride);
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) ASSERT_EQ(blk.Y(c, r), (a.Y(8 + c, 8 + r) + a.Y(9 + c, 8 + r) + 1) >> 1);
}

// A vector with both components between samples: the horizontal pass rounded to samples, then
// the vertical one, each from the sample and its neighbour only, whatever the scratch held.
TEST(Vp9InterPredBlocks, BilinearInBothDirectionsFiltersTheRowsItNeedsOnly)
{
    Picture a(160, 160, 9);
    const auto tap = [](int phase, int t) { return int(ZelVp9SubpelFilters16[ZEL_VP9_INTER_FILT_BILINEAR][phase][t]); };
    for (ZelInt32 n : {4, 8, 16, 32, 64})
        for (ZelInt16 mx : {1, 4, 6, -3})
            for (ZelInt16 my : {2, 5, 7, -1}) {
                Block blk(ZEL_VP9_INTER_FILT_BILINEAR);
                std::fill(blk.scratch.begin(), blk.scratch.end(), ZelUint8(0xA5));
                const ZelVp9Mv mv{mx, my};
                const ZelInt32 x = 40, y = 48;
                ZelVp9PredictBlock_(a.img.lumaOrigin, ZelInt32(a.img.lumaPitch), blk.scratch.data(), 72, ZEL_VP9_INTER_FILT_BILINEAR, &mv,
                                    x, y, n, n, 0x4000, 0x4000, 0, 0, blk.y.data(), Block::kStride);
                const int px = 2 * (mx & 7), py = 2 * (my & 7), x0 = x + (mx >> 3), y0 = y + (my >> 3);
                for (int r = 0; r < n; ++r)
                    for (int c = 0; c < n; ++c) {
                        int h[2];
                        for (int k = 0; k < 2; ++k)
                            h[k] = (tap(px, 3) * a.Y(x0 + c, y0 + r + k) + tap(px, 4) * a.Y(x0 + c + 1, y0 + r + k) + 64) >> 7;
                        const int want = (tap(py, 3) * h[0] + tap(py, 4) * h[1] + 64) >> 7;
                        ASSERT_EQ(blk.Y(c, r), want) << n << " " << mx << " " << my << " at " << c << "," << r;
                    }
            }
}

// One sample of the two-dimensional sub-sample filter at 1:1: the horizontal taps at phase phx
// (sixteenths) over the eight rows the vertical taps at phy read, each pass rounded and clamped.
ZelUint8 Filtered2d(const ZelUint8 *s, ZelInt32 stride, ZelInt32 phx, ZelInt32 phy, ZelInt32 kind)
{
    const auto round = [](ZelInt32 sum) { return ZelInt32(std::clamp((sum + 64) >> 7, 0, 255)); };
    ZelInt32 sum = 0;
    for (int tv = 0; tv < 8; ++tv) {
        ZelInt32 row = 0;
        for (int th = 0; th < 8; ++th) row += ZelVp9SubpelFilters16[kind][phx][th] * s[(tv - 3) * stride + th - 3];
        sum += ZelVp9SubpelFilters16[kind][phy][tv] * round(row);
    }
    return ZelUint8(round(sum));
}

TEST(Vp9InterPredBlocks, WholeBlocksAtEveryPhasePairEqualTheTwoDimensionalFilter)
{
    // Luma vectors in eighths: none, each direction alone, both, negative ones; the second
    // reference's vector differs, and chroma takes the same vector in sixteenths of its plane.
    struct Case {
        ZelInt16 x0, y0, x1, y1;
    };
    constexpr Case kCases[] = {{0, 0, 0, 0}, {3, 0, 0, 5}, {0, 5, 3, 0}, {3, 5, -7, -1}, {-7, -1, 12, -13}, {9, 14, 1, 1}};
    Picture a(64, 48, 9), b(64, 48, 10);
    for (ZelUint8 kind = 0; kind < 4; ++kind)
        for (const Case &k : kCases)
            for (int compound = 0; compound < 2; ++compound) {
                Block blk(kind);
                blk.refs[0] = &a.img;
                blk.refs[1] = &b.img;
                blk.inter.ref_frame[0] = ZEL_VP9_LAST_FRAME;
                blk.inter.ref_frame[1] = compound ? ZEL_VP9_GOLDEN_FRAME : ZEL_VP9_NONE;
                blk.Vector(0, k.x0, k.y0);
                blk.Vector(1, k.x1, k.y1);
                ASSERT_EQ(blk.Predict(16, 8, 64, 48, 16, 8), 0);
                const auto at = [&](const Picture &p, int plane, ZelInt16 mx, ZelInt16 my, int c, int r) {
                    const bool chroma = plane != 0;
                    const ZelInt32 sh = chroma ? 4 : 3, mul = chroma ? 1 : 2, x0 = chroma ? 8 : 16, y0 = chroma ? 4 : 8;
                    const ZelInt32 stride = ZelInt32(chroma ? p.img.chromaPitch : p.img.lumaPitch);
                    const ZelUint8 *o = plane == 0 ? p.img.lumaOrigin : plane == 1 ? p.img.uOrigin : p.img.vOrigin;
                    const ZelUint8 *s = o + (y0 + r + (my >> sh)) * stride + x0 + c + (mx >> sh);
                    return ZelInt32(Filtered2d(s, stride, mul * (mx & ((1 << sh) - 1)), mul * (my & ((1 << sh) - 1)), kind));
                };
                const auto want = [&](int plane, int c, int r) {
                    const ZelInt32 p0 = at(a, plane, k.x0, k.y0, c, r);
                    return compound ? (p0 + at(b, plane, k.x1, k.y1, c, r) + 1) >> 1 : p0;
                };
                for (int r = 0; r < 8; ++r)
                    for (int c = 0; c < 16; ++c)
                        ASSERT_EQ(blk.Y(c, r), want(0, c, r)) << int(kind) << " " << k.x0 << "," << k.y0 << " " << compound;
                for (int r = 0; r < 4; ++r)
                    for (int c = 0; c < 8; ++c) {
                        ASSERT_EQ(blk.U(c, r), want(1, c, r)) << int(kind) << " " << k.x0 << "," << k.y0 << " " << compound;
                        ASSERT_EQ(blk.v[r * 32 + c], want(2, c, r)) << int(kind) << " " << k.x0 << "," << k.y0 << " " << compound;
                    }
            }
}

} // namespace
} // namespace vp9_inter_pred_blocks_test
