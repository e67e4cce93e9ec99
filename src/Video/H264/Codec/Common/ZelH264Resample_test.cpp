// Inter-layer resampling: the phase tables against the position rule they stand for, the 2:1
// intra texture filter against a direct evaluation of its taps over hand-built borders, the
// border rules (lone intra macroblock, one slice only, the smoothed corner), the residual block
// kernels and their transform-block edges, and the transform-domain predictions between layers
// of equal size.
#include "Video/H264/Codec/Common/ZelH264Resample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "Os/ZelMemory.h"
#include "Video/H264/Codec/Common/ZelH264Slice.h"
#include "Video/H264/Common/ZelH264HighLevel.h"
#include "common/ZelAssertionRegex.h"

namespace h264resample_test {
namespace {

// An 8-bit base picture of w x h macroblocks with its records, all intra of slice 0.
struct BaseLayer {
    // Size in macroblocks. The planes are packed without margins, so a luma row is 16 w samples
    // and a chroma row 8 w, and the offsets and At below count on exactly these pitches.
    ZelUint32 w, h;
    std::vector<ZelUint8> y, u, v;
    std::vector<ZelH264Mb> mbs;
    // Its plane pointers refer to the vectors above, which have to outlive it. A copied BaseLayer
    // would still point into the planes of the one it was copied from.
    ZelVideoCodecImage img{};

    // sample(plane, x, y) gives each sample, with plane 0 for luma, 1 for Cb and 2 for Cr, and
    // with x and y in that plane's own picture coordinates. Results are cut to 8 bits, so values
    // beyond 255 wrap.
    BaseLayer(ZelUint32 wMbs, ZelUint32 hMbs, const std::function<int(int, int, int)> &sample)
        : w(wMbs), h(hMbs), y(256 * wMbs * hMbs), u(64 * wMbs * hMbs), v(64 * wMbs * hMbs), mbs(wMbs * hMbs)
    {
        ZelVideoCodecImageConstructHeader(&img, 16 * w, 16 * h);
        // The vectors got their size in the initialiser list and are not resized afterwards, so
        // these pointers stay valid.
        img.lumaOrigin = y.data();
        img.uOrigin = u.data();
        img.vOrigin = v.data();
        for (ZelUint32 r = 0; r < 16 * h; ++r)
            for (ZelUint32 c = 0; c < 16 * w; ++c) y[r * 16 * w + c] = ZelUint8(sample(0, int(c), int(r)));
        for (ZelUint32 r = 0; r < 8 * h; ++r)
            for (ZelUint32 c = 0; c < 8 * w; ++c) {
                u[r * 8 * w + c] = ZelUint8(sample(1, int(c), int(r)));
                v[r * 8 * w + c] = ZelUint8(sample(2, int(c), int(r)));
            }
        for (ZelUint32 a = 0; a < w * h; ++a) {
            // The vector zeroes its records, which puts each macroblock in slice 0 until a test
            // changes sliceNum. Mode and offsets are the fields that need a value here.
            mbs[a].mode = ZEL_H264_MB_INTRA16x16;
            // Offset of the first luma sample from the plane's origin. With w = 2, macroblock 3 is
            // in row 1, column 1: 1 x 16 x 32 + 16 = 528. Its chroma offset is 1 x 8 x 16 + 8 =
            // 136.
            mbs[a].lumaOffset = ZelInt32((a / w) * 16 * 16 * w + (a % w) * 16);
            mbs[a].chromaOffset = ZelInt32((a / w) * 8 * 8 * w + (a % w) * 8);
        }
    }
    // Sample of a plane at picture coordinates, clamped into the given macroblock rectangle.
    int At(int plane, int x, int yy, int x0, int y0, int x1, int y1) const
    {
        // Clamping is the reference model for border replication: with a rectangle of 16..31,
        // column 14 reads column 16 and column 33 reads column 31. Passing the whole picture as
        // the rectangle instead models neighbours that are all usable.
        x = std::clamp(x, x0, x1);
        yy = std::clamp(yy, y0, y1);
        if (plane == 0) return y[yy * 16 * w + x];
        return (plane == 1 ? u : v)[yy * 8 * w + x];
    }
};

// Blocks of one macroblock with strides 16 and 8. They start uninitialised, so a test reads them
// after the call has returned 0, or fills them first to see that nothing was written.
struct Output {
    ZelUint8 y[256], cb[64], cr[64];
};

// Parameters for 2:1. The phases are stored first because both setters derive their chroma values
// from them.
ZelSvcResampleParams Dyadic(int phX = 0, int refX = 0, int phY = 0, int refY = 0)
{
    ZelSvcResampleParams p{};
    p.chromaPhaseX = phX, p.refChromaPhaseX = refX, p.chromaPhaseY = phY, p.refChromaPhaseY = refY;
    ZelSvcSetResamplePhases_(&p, 1);
    // Fills the position rules that the references evaluate, beside the period tables of the call
    // above. The tests use these parameters for bases of one to three macroblocks a side, so what
    // counts here is the ratio of 2.
    ZelSvcSetResampleScale_(&p, 32, 32, 64, 64);
    return p;
}

// Passing a work area lets a test look at the bordered window after the call. Otherwise a local
// one serves, and its contents need no preparation.
ZelInt32 Resample(const ZelSvcResampleParams &p, const BaseLayer &b, ZelUint32 x, ZelUint32 y, ZelBool sameSlice,
                  Output *out, ZelSvcIntraBlWork *work = nullptr)
{
    ZelSvcIntraBlWork local;
    return ZelResampleIntraBl1To2_(&p, &b.img, b.mbs.data(), b.w, b.h, x, y, work ? work : &local, sameSlice, out->y,
                                   out->cb, out->cr, 16, 8);
}

// Direct evaluation of the 2:1 luma taps: s(x, y) gives base samples at picture coordinates.
void ReferenceLuma(const std::function<int(int, int)> &s, int baseX0, int baseY0, int shiftX, int shiftY, ZelUint8 *out)
{
    // Row 0 is for even outputs, which lie a quarter sample before base sample k (phase 12), row 1
    // for odd ones, a quarter after it (phase 4). The tap of 28 falls on sample k in both.
    static const int taps[2][4] = {{-1, 8, 28, -3}, {-3, 28, 8, -1}};
    for (int oy = 0; oy < 16; ++oy)
        for (int ox = 0; ox < 16; ++ox) {
            // Two outputs share one centre sample: output row 3 has centre baseY0 + 1 and odd
            // taps. A shift of 1 moves that centre one base sample later, which is what lumaShiftX
            // and lumaShiftY ask for.
            int ky = baseY0 + oy / 2 + shiftY, kx = baseX0 + ox / 2 + shiftX, py = oy % 2, px = ox % 2;
            int sum = 0;
            for (int j = 0; j < 4; ++j) {
                int v = 0;
                // Even outputs read samples k - 2 to k + 1, odd ones k - 1 to k + 2, and this is
                // where the + py and + px terms come from. The window therefore needs samples on
                // both sides of the quadrant.
                for (int i = 0; i < 4; ++i) v += taps[py][i] * s(kx + j - 2 + px, ky + i - 2 + py);
                sum += taps[px][j] * v;
            }
            // Each direction has gain 32, together 1024, hence the shift by 10 with 512 for
            // rounding. A flat 100 gives (102400 + 512) >> 10 = 100. The negative taps can push
            // the sum below 0 or above 255, so the clamp is needed. Rounding once at the end keeps
            // the order of the two passes irrelevant.
            out[oy * 16 + ox] = ZelUint8(std::clamp((sum + 512) >> 10, 0, 255));
        }
}

// Direct evaluation of the chroma blend at the positions of the standard's rule.
void ReferenceChroma(const ZelSvcResampleParams &p, const std::function<int(int, int)> &s, int outX0, int outY0,
                     ZelUint8 *out)
{
    // Base position of output i in sixteenths of a sample. The product is taken in 64 bits so that
    // a large scale cannot overflow it.
    auto pos = [](const ZelSvcResampleAxis &a, int i) {
        return int(((ZelInt64(i) * a.scale + a.add) >> (a.shift - 4)) - a.delta);
    };
    for (int oy = 0; oy < 8; ++oy)
        for (int ox = 0; ox < 8; ++ox) {
            int py = pos(p.chromaY, outY0 + oy), px = pos(p.chromaX, outX0 + ox);
            // The shift rounds down and the mask stays non-negative for positions before the
            // origin too: -4 becomes sample -1 with weight 12 for sample 0, which is a quarter
            // sample left of sample 0.
            int ry = py >> 4, rx = px >> 4;
            int wy = py & 15, wx = px & 15;
            auto row = [&](int yy) { return (16 - wx) * s(rx, yy) + wx * s(rx + 1, yy); };
            int v = (16 - wy) * row(ry) + wy * row(ry + 1);
            // The weights of each direction add up to 16, so the sum is scaled by 256. A blend of
            // values in 0..255 cannot leave that range, so no clamp is needed here.
            out[oy * 8 + ox] = ZelUint8((v + 128) >> 8);
        }
}

TEST(H264ResamplePhases, TablesForBothRatios)
{
    struct Case {
        const char *name;
        ZelInt32 ratio, phX, refX, phY, refY;
        // Expected period length, then weights and steps for each direction. A weight is the
        // share, in sixteenths, of the later of the two samples, and a step says how far the
        // window moves after that output. With 2:1 the third entry of each table is 0.
        ZelInt32 period, wx[3], sx[3], wy[3], syy[3];
        ZelUint8 shift[4];
    } cases[] = {
        {"2:1 cleared", 1, 0, 0, 0, 0, 2, {12, 4, 0}, {1, 0, 0}, {12, 4, 0}, {1, 0, 0}, {0, 0, 0, 0}},
        {"2:1 co-sited horizontally", 1, 0, -1, 0, 0, 2, {0, 8, 0}, {0, 1, 0}, {12, 4, 0}, {1, 0, 0}, {1, 0, 0, 0}},
        {"2:1 by 4", 1, 0, 0, 0, -1, 2, {12, 4, 0}, {1, 0, 0}, {0, 8, 0}, {0, 1, 0}, {0, 0, 1, 0}},
        {"2:1 by 2", 1, -1, -1, -1, 1, 2, {14, 6, 0}, {1, 0, 0}, {6, 14, 0}, {0, 1, 0}, {0, 0, 0, 1}},
        {"2:1 by 6", 1, -1, 0, 0, 1, 2, {10, 2, 0}, {1, 0, 0}, {8, 0, 0}, {1, 0, 0}, {0, 0, 0, 1}},
        {"2:1 by 8", 1, 0, 0, 1, -1, 2, {12, 4, 0}, {1, 0, 0}, {2, 10, 0}, {0, 1, 0}, {0, 0, 1, 0}},
        {"3:2 cleared", 2, 0, 0, 0, 0, 3, {13, 8, 3}, {1, 0, 1}, {13, 8, 3}, {1, 1, 0}, {0, 0, 0, 0}},
        {"3:2 all -1", 2, -1, -1, -1, -1, 3, {15, 9, 4}, {1, 1, 0}, {15, 9, 4}, {1, 1, 0}, {0, 0, 0, 0}},
        {"3:2 by 10", 2, 0, -1, 1, 1, 3, {1, 12, 7}, {1, 1, 0}, {12, 7, 1}, {1, 1, 0}, {0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ZelSvcResampleParams p{};
        // The switches start as 1, so an expected 0 shows that the call cleared the byte and did
        // not merely leave it alone.
        memset(p.chromaShift, 1, 4);
        p.chromaPhaseX = c.phX, p.refChromaPhaseX = c.refX, p.chromaPhaseY = c.phY, p.refChromaPhaseY = c.refY;
        ZelSvcSetResamplePhases_(&p, c.ratio);
        EXPECT_EQ(p.phasesPerPeriod, c.period);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(p.chromaWeightX[i], c.wx[i]) << i;
            EXPECT_EQ(p.chromaStepX[i], c.sx[i]) << i;
            EXPECT_EQ(p.chromaWeightY[i], c.wy[i]) << i;
            EXPECT_EQ(p.chromaStepY[i], c.syy[i]) << i;
        }
        EXPECT_EQ(0, memcmp(p.chromaShift, c.shift, 4));
        // Luma phases do not depend on the chroma phases, so one table per ratio serves all cases.
        // In 2:1 the first outputs lie at -4 and 4 sixteenths: sample -1 with phase 12, then a
        // step of 1, then sample 0 with phase 4. In 3:2 they lie at -3, 8 and 19, which gives
        // phases 13, 8 and 3.
        const ZelInt32 luma2[3] = {12, 4, 0}, luma3[3] = {13, 8, 3}, step2[3] = {1, 0, 0}, step3[3] = {1, 1, 0};
        EXPECT_EQ(0, memcmp(p.lumaPhaseX, c.ratio == 1 ? luma2 : luma3, sizeof luma2));
        EXPECT_EQ(0, memcmp(p.lumaPhaseY, c.ratio == 1 ? luma2 : luma3, sizeof luma2));
        EXPECT_EQ(0, memcmp(p.lumaStepY, c.ratio == 1 ? step2 : step3, sizeof step2));
        if (c.ratio == 2) {
            EXPECT_EQ(p.periodStart[1], 5);
        }
    }
    // Equal resolution only clears the switches.
    ZelSvcResampleParams p;
    // With every byte set to 7, comparing the whole struct shows that ratio 0 changes the four
    // switch bytes and nothing else, the period tables included.
    memset(&p, 7, sizeof p);
    ZelSvcResampleParams before = p;
    ZelSvcSetResamplePhases_(&p, 0);
    memset(before.chromaShift, 0, 4);
    EXPECT_EQ(0, memcmp(&p, &before, sizeof p));
}

TEST(H264ResamplePhases, DyadicChromaTablesFollowThePositionRule)
{
    // For every phase pair the table's window start, weights and steps put each output sample at
    // the base position (sixteenths) that the standard's position rule gives.
    for (int ph = -1; ph <= 1; ++ph)
        for (int ref = -1; ref <= 1; ++ref)
            for (int vertical = 0; vertical <= 1; ++vertical) {
                if (!vertical && ph == 1) continue; // the horizontal phase is a flag
                if (!vertical && ref == 1) continue;
                SCOPED_TRACE(testing::Message() << "phase " << ph << " ref " << ref << " vertical " << vertical);
                // The phases under test go to one direction and the other keeps its zeros, so a
                // mix-up of the horizontal and vertical tables shows up as a wrong position.
                ZelSvcResampleParams p = vertical ? Dyadic(0, 0, ph, ref) : Dyadic(ph, ref, 0, 0);
                const ZelSvcResampleAxis &axis = vertical ? p.chromaY : p.chromaX;
                const ZelInt32 *w = vertical ? p.chromaWeightY : p.chromaWeightX;
                const ZelInt32 *step = vertical ? p.chromaStepY : p.chromaStepX;
                // The window starts one sample before the quadrant unless the switch of this
                // direction moves it one later. With phases 0 and -1 the switch is 1, so the walk
                // starts at sample 0 with weight 0.
                int at = -1 + (vertical ? p.chromaShift[2] : p.chromaShift[0]);
                for (int i = 0; i < 8; ++i) {
                    int expected = int(((ZelInt64(i) * axis.scale + axis.add) >> (axis.shift - 4)) - axis.delta);
                    // For phases 0 and 0 the walk is 16 x -1 + 12 = -4, then 4, 12, 20 and so on,
                    // 8 sixteenths per output. For phases 0 and -1 it is 0, 8, 16, 24.
                    EXPECT_EQ(16 * at + w[i % 2], expected) << i;
                    // The step belongs to the output just checked, so it is applied after the
                    // comparison. Both steps of a period add up to one base sample for two
                    // outputs.
                    at += step[i % 2];
                }
            }
}

TEST(H264ResampleIntra, EqualSizeCopiesTheBaseBlocks)
{
    // The ramp makes every wrong column or row visible, and the planes differ by 50. The largest
    // value is 152, so nothing wraps in 8 bits.
    BaseLayer b(2, 1, [](int p, int x, int y) { return p * 50 + x * 3 + y; });
    Output out;
    // The second macroblock is taken so that its offsets matter: reading from the plane's origin
    // would give luma values 48 too small.
    ZelResampleIntraBlCopy_(&b.img, &b.mbs[1], out.y, out.cb, out.cr, 16, 8);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) ASSERT_EQ(out.y[y * 16 + x], (16 + x) * 3 + y);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            ASSERT_EQ(out.cb[y * 8 + x], 50 + (8 + x) * 3 + y);
            ASSERT_EQ(out.cr[y * 8 + x], 100 + (8 + x) * 3 + y);
        }
}

TEST(H264ResampleIntra, FlatTextureStaysFlatAtEveryPhase)
{
    BaseLayer b(2, 2, [](int, int, int) { return 100; });
    b.mbs[3].mode = ZEL_H264_MB_INTER; // one inter neighbour changes the borders, not the values
    for (int ph = -1; ph <= 0; ++ph)
        for (int refY = -1; refY <= 1; ++refY)
            for (ZelUint32 q = 0; q < 16; ++q) {
                ZelSvcResampleParams p = Dyadic(ph, ph, ph, refY);
                // The upper half of the runs moves the horizontal luma taps by one sample, which
                // must not matter on flat texture because the taps of both phases add up to 32.
                p.lumaShiftX = ZelUint8(q & 8 ? 1 : 0);
                Output out;
                ASSERT_EQ(Resample(p, b, q % 4, (q / 4) % 4, 0, &out), 0);
                for (int i = 0; i < 256; ++i) ASSERT_EQ(out.y[i], 100) << q << " " << i;
                for (int i = 0; i < 64; ++i) ASSERT_EQ(out.cb[i] + out.cr[i], 200) << q << " " << i;
            }
}

TEST(H264ResampleIntra, UsableNeighboursGiveTheirSamplesOthersAreReplicated)
{
    // A fixed seed keeps the picture the same on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    // One 48x48 field per plane. The chroma planes of a 3x3 base use just the first 24 rows and
    // columns of theirs.
    std::vector<int> noise(3 * 48 * 48);
    for (int &n : noise) n = int(rng() % 256);
    BaseLayer b(3, 3, [&](int p, int x, int y) { return noise[(p * 48 + y) * 48 + x]; });
    struct Case {
        const char *name;
        // Bit a stands for macroblock a in raster order. The mask 0x1ef sets all nine bits but bit
        // 4, which leaves the centre as the one intra macroblock.
        int interMask;     // base macroblocks made inter
        bool otherSlices;  // every macroblock but the centre in slice 1
        ZelBool sameSliceOnly;
        bool wholePicture; // else the centre macroblock alone with replicated borders
    } cases[] = {
        {"all intra", 0, false, 0, true},
        {"all intra, one slice only, same slices", 0, false, 1, true},
        {"lone intra macroblock", 0x1ef, false, 0, false},
        {"intra neighbours of another slice", 0, true, 1, false},
        {"other slices allowed", 0, true, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (int a = 0; a < 9; ++a) {
            // Any intra type must count as usable, so this test takes the 4x4 kind where the
            // constructor set 16x16, and P_Skip for the unusable neighbours.
            b.mbs[a].mode = (c.interMask >> a) & 1 ? ZEL_H264_MB_PSKIP : ZEL_H264_MB_INTRA4x4;
            b.mbs[a].sliceNum = c.otherSlices && a != 4 ? 1 : 0;
        }
        // The rectangle that the reference may read. Macroblock 4 covers luma 16..31, so clamping
        // to it repeats its own edge samples, while 0..47 lets every neighbour contribute.
        const int lo = c.wholePicture ? 0 : 16, hi = c.wholePicture ? 47 : 31;
        // Chroma phases: co-sited and centred in each direction, in both layers.
        const int phases[5][4] = {{0, 0, 0, 0}, {-1, -1, -1, 1}, {0, -1, 0, -1}, {-1, 0, 1, -1}, {0, 0, 1, 1}};
        for (ZelUint32 q = 0; q < 4; ++q)
            for (const auto &ph : phases) {
                ZelSvcResampleParams p = Dyadic(ph[0], ph[1], ph[2], ph[3]);
                Output out;
                // Columns and rows 2 and 3 of the enhancement layer halve to base column and row
                // 1, so the four values of q are the four quadrants of the centre macroblock.
                ASSERT_EQ(Resample(p, b, 2 + q % 2, 2 + q / 2, c.sameSliceOnly, &out), 0);
                ZelUint8 expected[256];
                // The start is a base position here: quadrant 1 begins 8 samples into the
                // macroblock, at 24. The chroma reference below takes enhancement positions
                // instead, where macroblock 3 starts at 24, because it applies the position rule
                // itself.
                ReferenceLuma([&](int x, int y) { return b.At(0, x, y, lo, lo, hi, hi); }, 16 + 8 * int(q % 2),
                              16 + 8 * int(q / 2), 0, 0, expected);
                for (int i = 0; i < 256; ++i) ASSERT_EQ(out.y[i], expected[i]) << q << " " << i;
                ZelUint8 chroma[64];
                // Halves the luma limits: 0..47 becomes 0..23, and 16..31 becomes 8..15.
                const int clo = lo / 2, chi = (hi - 1) / 2;
                ReferenceChroma(p, [&](int x, int y) { return b.At(2, x, y, clo, clo, chi, chi); },
                                16 + 8 * int(q % 2), 16 + 8 * int(q / 2), chroma);
                for (int i = 0; i < 64; ++i) ASSERT_EQ(out.cr[i], chroma[i]) << q << " " << ph[3] << " " << i;
            }
    }
}

TEST(H264ResampleIntra, CornerWithoutItsNeighbourIsSmoothedFromTheSides)
{
    // The two factors differ, so the samples left of and above the corner differ from each other
    // and from the corner, and a swapped side would be noticed.
    BaseLayer b(2, 2, [](int, int x, int y) { return (x * 7 + y * 13) % 251; });
    b.mbs[0].mode = ZEL_H264_MB_INTER; // the upper-left corner of macroblock 3
    ZelSvcIntraBlWork work;
    Output out;
    // Enhancement macroblock (2, 2) is the upper-left quadrant of base macroblock 3, so the
    // missing macroblock 0 touches this window exactly at its corner. The work area is passed in
    // because the smoothed sample is checked there and not in the filtered output.
    ASSERT_EQ(Resample(Dyadic(), b, 2, 2, 0, &out, &work), 0);
    // The three samples of the rule are 62 at (15, 16), 69 at (16, 16) and 56 at (16, 15), so the
    // smoothed corner is (62 + 2 x 69 + 56 + 2) >> 2 = 64.
    auto pic = [&](int x, int y) { return int(b.y[y * 32 + x]); };
    // Window index of base sample (16 + d, 16 + d) is 4 + d.
    EXPECT_EQ(work.luma[3 * 16 + 3], (pic(15, 16) + 2 * pic(16, 16) + pic(16, 15) + 2) >> 2);
    EXPECT_EQ(work.luma[3 * 16 + 4], pic(16, 15)); // above: a usable side
    EXPECT_EQ(work.luma[4 * 16 + 3], pic(15, 16)); // left: a usable side
    // Without either side the corner is the inner corner sample repeated.
    b.mbs[1].mode = b.mbs[2].mode = ZEL_H264_MB_INTER;
    // Now nothing around macroblock 3 is usable. The outermost window sample and the row above
    // must both show 69, the macroblock's own first sample.
    ASSERT_EQ(Resample(Dyadic(), b, 2, 2, 0, &out, &work), 0);
    EXPECT_EQ(work.luma[0], pic(16, 16));
    EXPECT_EQ(work.luma[3 * 16 + 4], pic(16, 16));
}

TEST(H264ResampleIntra, OvershootSaturatesAndTheShiftMovesTheTaps)
{
    // Squares of 2x2 samples alternate between 0 and 255. These are the hard edges at which the
    // negative taps overshoot in both directions.
    BaseLayer b(1, 1, [](int, int x, int y) { return ((x / 2 + y / 2) % 2) ? 255 : 0; });
    for (int shift = 0; shift <= 1; ++shift) {
        ZelSvcResampleParams p = Dyadic();
        // The switches are set by hand after the setters have run, so both tap positions are
        // covered whatever the chroma phases are.
        p.lumaShiftX = p.lumaShiftY = ZelUint8(shift);
        Output out;
        ASSERT_EQ(Resample(p, b, 1, 0, 0, &out), 0);
        ZelUint8 expected[256];
        // Quadrant (1, 0) starts at base column 8, row 0. The base is a single macroblock, so all
        // borders are replicated and the clamp rectangle is 0..15.
        ReferenceLuma([&](int x, int y) { return b.At(0, x, y, 0, 0, 15, 15); }, 8, 0, shift, shift, expected);
        EXPECT_EQ(0, memcmp(out.y, expected, 256));
        // Finding both limits in the output makes sure that the comparison above really covered
        // saturated samples.
        EXPECT_NE(std::find(out.y, out.y + 256, 255), out.y + 256);
        EXPECT_NE(std::find(out.y, out.y + 256, 0), out.y + 256);
    }
    // A base macroblock outside the base picture: refused, nothing written.
    Output out;
    // Column 2 halves to base column 1, and the base is one macroblock wide. The pattern of 9s
    // shows that the check comes before the first write.
    memset(&out, 9, sizeof out);
    EXPECT_EQ(Resample(Dyadic(), b, 2, 0, 0, &out), ZEL_H264_STATUS_InvalidBitstream);
    EXPECT_EQ(out.y[0], 9);
}

// The 3:2 counterpart of Dyadic: two base macroblocks a side become three. The general position
// rules matter more here, since ZelResampleIntraBl2To3_ takes its positions from them.
ZelSvcResampleParams ThreeHalves(int phX = 0, int refX = 0, int phY = 0, int refY = 0)
{
    ZelSvcResampleParams p{};
    p.chromaPhaseX = phX, p.refChromaPhaseX = refX, p.chromaPhaseY = phY, p.refChromaPhaseY = refY;
    ZelSvcSetResamplePhases_(&p, 2);
    ZelSvcSetResampleScale_(&p, 32, 32, 48, 48);
    return p;
}

TEST(H264ResamplePhases, LumaFilterAndTheThreeHalvesLumaPeriod)
{
    // Phase 0 has no mirror inside the table, as 16 - 0 would be past its end, so it is left out
    // of the mirror check. Phase 8 is its own mirror and must be symmetric.
    for (int k = 0; k < 16; ++k) {
        const ZelInt8 *f = ZelSvcLumaFilter[k];
        EXPECT_EQ(f[0] + f[1] + f[2] + f[3], 32) << k;
        if (k > 0) {
            const ZelInt8 *m = ZelSvcLumaFilter[16 - k]; // mirrored phases have mirrored taps
            EXPECT_TRUE(f[0] == m[3] && f[1] == m[2] && f[2] == m[1] && f[3] == m[0]) << k;
        }
    }
    // Each row is a phase followed by its taps. Phase 0 passes the sample through with the full
    // gain of 32, and phases 4 and 12 are the taps of the 2:1 filter.
    const ZelInt8 named[4][5] = {{0, 0, 32, 0, 0}, {4, -3, 28, 8, -1}, {8, -3, 19, 19, -3}, {12, -1, 8, 28, -3}};
    for (const auto &n : named) EXPECT_EQ(0, memcmp(ZelSvcLumaFilter[n[0]], n + 1, 4)) << int(n[0]);
    // The 3:2 luma table's phases and steps put each output where the position rule does.
    ZelSvcResampleParams p = ThreeHalves();
    // The walk gives -16 + 13 = -3, then 0 + 8 = 8, then 16 + 3 = 19, and after a step of 0 it
    // reaches 16 + 13 = 29. That is 32 sixteenths, or two base samples, for each period of three
    // outputs.
    int at = -1;
    // 48 outputs are three macroblocks. As 16 is not a multiple of 3, each macroblock starts at
    // another phase of the period, and all three starts are covered.
    for (int i = 0; i < 48; ++i) {
        int expected = int(((ZelInt64(i) * p.lumaX.scale + p.lumaX.add) >> (p.lumaX.shift - 4)) - p.lumaX.delta);
        EXPECT_EQ(16 * at + p.lumaPhaseX[i % 3], expected) << i;
        at += p.lumaStepX[i % 3];
    }
}

TEST(H264ResampleIntra, ThreeHalvesAgainstTheTapsAtEveryPhase)
{
    std::mt19937 rng(11);
    std::vector<int> noise(3 * 48 * 48);
    for (int &n : noise) n = int(rng() % 256);
    BaseLayer b(3, 3, [&](int p, int x, int y) { return noise[(p * 48 + y) * 48 + x]; });
    auto pos = [](const ZelSvcResampleAxis &a, int i) {
        return int(((ZelInt64(i) * a.scale + a.add) >> (a.shift - 4)) - a.delta);
    };
    struct Case {
        const char *name;
        int interMask;
        bool otherSlices;
        ZelBool sameSliceOnly;
        int lo, hi; // the usable square of base macroblocks (in macroblocks), clamped to
    } cases[] = {
        {"all intra", 0, false, 0, 0, 2},
        {"centre alone among inter", 0x1ef, false, 0, 1, 1},
        {"centre alone in its slice", 0, true, 1, 1, 1},
    };
    const int phases[3][4] = {{0, 0, 0, 0}, {-1, -1, -1, -1}, {0, -1, 1, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (int a = 0; a < 9; ++a) {
            b.mbs[a].mode = (c.interMask >> a) & 1 ? ZEL_H264_MB_INTER : ZEL_H264_MB_INTRA8x8;
            b.mbs[a].sliceNum = c.otherSlices && a != 4 ? 2 : 0;
        }
        // Enhancement macroblocks whose co-located base macroblock is the centre one: 2..3 by 2..3
        // (the positions of the others reach beyond the centre too, so only these keep to it).
        for (ZelUint32 ey = 0; ey < 4; ++ey)
            for (ZelUint32 ex = 0; ex < 4; ++ex) {
                // With a lone centre just macroblock (2, 2) is checked. Its luma columns 32..47
                // lie between 21 3/16 and 31 3/16 in the base, and their taps read samples 20..33.
                // Columns 32 and 33 belong to the next macroblock and must repeat column 31, which
                // the clamped reference expresses.
                if (c.lo == c.hi && (ex < 2 || ey < 2 || ex > 2 || ey > 2)) continue;
                for (const auto &ph : phases) {
                    ZelSvcResampleParams p = ThreeHalves(ph[0], ph[1], ph[2], ph[3]);
                    ZelSvcIntraBlWork work;
                    Output out;
                    // A result of 0 also tells that the window of this macroblock fitted into the
                    // work area, since a wider one is refused with the same status as a macroblock
                    // outside the base.
                    ASSERT_EQ(ZelResampleIntraBl2To3_(&p, &b.img, b.mbs.data(), 3, 3, ex, ey, &work, c.sameSliceOnly,
                                                      out.y, out.cb, out.cr, 16, 8),
                              0);
                    const int llo = 16 * c.lo, lhi = 16 * c.hi + 15;
                    for (int i = 0; i < 16; ++i)
                        for (int j = 0; j < 16; ++j) {
                            // Positions are counted from the start of the region and not from the
                            // macroblock, so the rounding of the rule is the same whichever
                            // macroblock an output belongs to.
                            int py = pos(p.lumaY, int(16 * ey) + i), px = pos(p.lumaX, int(16 * ex) + j);
                            const ZelInt8 *fy = ZelSvcLumaFilter[py & 15], *fx = ZelSvcLumaFilter[px & 15];
                            int sum = 0;
                            for (int m = 0; m < 4; ++m) {
                                int v = 0;
                                // The sample at the rounded-down position takes the second tap, so
                                // the four taps start one sample before it.
                                for (int k = 0; k < 4; ++k)
                                    v += fy[k] * b.At(0, (px >> 4) - 1 + m, (py >> 4) - 1 + k, llo, llo, lhi, lhi);
                                sum += fx[m] * v;
                            }
                            ASSERT_EQ(out.y[i * 16 + j], std::clamp((sum + 512) >> 10, 0, 255))
                                << ex << "," << ey << " " << i << "," << j;
                        }
                    const int clo = 8 * c.lo, chi = 8 * c.hi + 7;
                    for (int i = 0; i < 8; ++i)
                        for (int j = 0; j < 8; ++j) {
                            // Chroma has its own axes, as its phases differ from luma. The blend
                            // reads the sample at the position and the next one, and both are
                            // clamped separately, so at the right edge they can be the same
                            // sample.
                            int py = pos(p.chromaY, int(8 * ey) + i), px = pos(p.chromaX, int(8 * ex) + j);
                            int wy = py & 15, wx = px & 15, x = px >> 4, y = py >> 4;
                            auto row = [&](int yy) {
                                return (16 - wx) * b.At(1, x, yy, clo, clo, chi, chi) +
                                       wx * b.At(1, x + 1, yy, clo, clo, chi, chi);
                            };
                            ASSERT_EQ(out.cb[i * 8 + j], ((16 - wy) * row(y) + wy * row(y + 1) + 128) >> 8)
                                << ex << "," << ey << " " << i << "," << j;
                        }
                }
            }
    }
    // Flat texture stays flat; an enhancement macroblock beyond the base picture is refused.
    BaseLayer flat(2, 2, [](int, int, int) { return 100; });
    // Skipped macroblocks are not intra, so the windows that touch the upper-right one are filled
    // by repetition. On a flat picture the result must still be 100.
    flat.mbs[1].mode = ZEL_H264_MB_PSKIP;
    // The 2x2 base covers 3x3 enhancement macroblocks. Column 3, tried below, has its co-located
    // base macroblock at column 2, just past the picture.
    for (ZelUint32 e = 0; e < 9; ++e) {
        ZelSvcIntraBlWork work;
        Output out;
        ZelSvcResampleParams p = ThreeHalves(-1, 0, 1, -1);
        ASSERT_EQ(ZelResampleIntraBl2To3_(&p, &flat.img, flat.mbs.data(), 2, 2, e % 3, e / 3, &work, 1, out.y, out.cb,
                                          out.cr, 16, 8),
                  0);
        for (int i = 0; i < 256; ++i) ASSERT_EQ(out.y[i], 100);
        for (int i = 0; i < 64; ++i) ASSERT_EQ(out.cr[i], 100);
    }
    ZelSvcIntraBlWork work;
    Output out;
    ZelSvcResampleParams p = ThreeHalves();
    EXPECT_EQ(ZelResampleIntraBl2To3_(&p, &flat.img, flat.mbs.data(), 2, 2, 3, 0, &work, 0, out.y, out.cb, out.cr, 16, 8),
              ZEL_H264_STATUS_InvalidBitstream);
}

// A 16-bit residual picture of w x h macroblocks with a margin, from the library's constructor.
struct ResidualPicture {
    ZelVideoCodecImage img{};
    ResidualPicture(ZelUint32 w, ZelUint32 h, const std::function<int(int, int, int)> &sample)
    {
        // Margins of 16 luma and 8 chroma samples, as the residual kernels may read beyond the
        // picture's edge. A constructor cannot use gtest's fatal ASSERT macros, so a failed
        // allocation ends the process.
        if (ZelVideoCodecImageConstructS16(&img, 16 * w, 16 * h, 16, 8, ZelAllocatorGetDefault()) == nullptr) abort();
        // The margins are filled too, so the sample function gets negative coordinates. The pitch
        // is converted to int because a negative row times an unsigned pitch would wrap.
        for (int r = -16; r < int(16 * h) + 16; ++r)
            for (int c = -16; c < int(16 * w) + 16; ++c)
                img.lumaOriginS16[r * int(img.lumaPitch) + c] = ZelInt16(sample(0, c, r));
        for (int r = -8; r < int(8 * h) + 8; ++r)
            for (int c = -8; c < int(8 * w) + 8; ++c) {
                img.uOriginS16[r * int(img.chromaPitch) + c] = ZelInt16(sample(1, c, r));
                img.vOriginS16[r * int(img.chromaPitch) + c] = ZelInt16(sample(2, c, r));
            }
    }
    // The image owns its planes here, unlike in BaseLayer. A ResidualPicture must therefore not be
    // copied, or both copies would release the same planes.
    ~ResidualPicture() { ZelVideoCodecImageDestruct(&img); }
    // Offsets count from the origin sample, inside the margins, and use the real pitch, which is
    // wider than 16 w.
    ZelInt32 LumaOffset(int x, int y) const { return y * 16 * ZelInt32(img.lumaPitch) + 16 * x; }
    ZelInt32 ChromaOffset(int x, int y) const { return y * 8 * ZelInt32(img.chromaPitch) + 8 * x; }
};

TEST(H264ResampleResidual, BlockKernelsConstantAndImpulse)
{
    // Values of both signs must come through unchanged, which pins the rounding: with weights
    // adding up to 16, -9 gives (-144 + 8) >> 4 = -9.
    for (int r : {0, 7, -9, 255, -256}) {
        ZelInt16 src[64], dst[256];
        std::fill(src, src + 64, ZelInt16(r));
        ZelUpsampleResidual4x4_Sse_(src, 8, dst, 8);
        for (int i = 0; i < 64; ++i) ASSERT_EQ(dst[i], r);
        ZelUpsampleResidual8x8_Sse_(src, 8, dst, 16);
        for (int i = 0; i < 256; ++i) ASSERT_EQ(dst[i], r);
    }
    // A single 16 in the corner makes each output the product of its two weights. In one direction
    // outputs 0, 1 and 2 take 4/4, 3/4 and 1/4 of the first sample, so the second row starts with
    // 16 x 3/4 x 3/4 = 9. Every product is whole, so rounding plays no part.
    ZelInt16 src[16] = {16}, dst[64];
    ZelUpsampleResidual4x4_Sse_(src, 4, dst, 8);
    const ZelInt16 rows[3][8] = {{16, 12, 4, 0, 0, 0, 0, 0}, {12, 9, 3, 0, 0, 0, 0, 0}, {4, 3, 1, 0, 0, 0, 0, 0}};
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) EXPECT_EQ(dst[y * 8 + x], y < 3 ? rows[y][x] : 0) << y << " " << x;
}

TEST(H264ResampleKernels, VectorFormsEqualThePlainOnes)
{
    std::mt19937 rng(5);
    for (int round = 0; round < 200; ++round) {
        // Residuals of a transform, larger ones, and the ends of the 16-bit range (whose
        // weighted sums need more than 16 bits).
        const int stride = 8 + int(rng() % 9), range = round < 70 ? 511 : round < 140 ? 2047 : 32767;
        // Eight rows of a random stride from 8 to 16. The 4x4 kernel uses the first four rows and
        // columns of the same data.
        std::vector<ZelInt16> src(8 * stride);
        for (auto &v : src) v = ZelInt16(int(rng() % (2 * range + 1)) - range);
        if (round >= 170)
            for (auto &v : src) v = rng() & 1 ? ZelInt16(round & 1 ? 32767 : 8191) : ZelInt16(round & 2 ? -32768 : -8192);
        // The output stride of 24 is wider than both blocks, so a kernel that ignored its stride
        // would fail. The gaps stay uninitialised, which is why the rows are compared one by one:
        // 16 bytes are 8 residuals and 32 bytes are 16.
        ZelInt16 a[16 * 24], b[16 * 24];
        ZelUpsampleResidual4x4_Sse_(src.data(), stride, a, 24);
        ZelUpsampleResidual4x4_C_(src.data(), stride, b, 24);
        for (int y = 0; y < 8; ++y) ASSERT_EQ(0, memcmp(a + 24 * y, b + 24 * y, 16)) << round;
        ZelUpsampleResidual8x8_Sse_(src.data(), stride, a, 24);
        ZelUpsampleResidual8x8_C_(src.data(), stride, b, 24);
        for (int y = 0; y < 16; ++y) ASSERT_EQ(0, memcmp(a + 24 * y, b + 24 * y, 32)) << round;

        // The 2:1 intra filter over a random window, including the extremes that saturate.
        ZelSvcIntraBlWork wa, wb;
        // Every third round uses just 0 and 255, the windows with the strongest overshoot.
        for (auto &v : wa.luma) v = ZelUint8(round % 3 == 0 ? (rng() & 1) * 255 : rng());
        for (int i = 0; i < 64; ++i) wa.cb[i] = ZelUint8(rng()), wa.cr[i] = ZelUint8(rng());
        // Copied after the inputs are filled, so both forms see the same window. Each has its own
        // area because the intermediate rows in it are written.
        wb = wa;
        // The horizontal phases are drawn from -1 and 0 and the vertical ones from -1 to 1, the
        // values that the position rule test covers as well.
        ZelSvcResampleParams p = Dyadic(int(rng() % 2) - 1, int(rng() % 2) - 1, int(rng() % 3) - 1, int(rng() % 3) - 1);
        p.lumaShiftX = ZelUint8(rng() & 1), p.lumaShiftY = ZelUint8(rng() & 1);
        ZelUint8 ya[20 * 16], yb[20 * 16], ca[64], cb[64], ra[64], rb[64];
        ZelUpsampleIntraBl1To2_Sse_(&p, &wa, ya, ca, ra, 20, 8);
        ZelUpsampleIntraBl1To2_C_(&p, &wb, yb, cb, rb, 20, 8);
        for (int y = 0; y < 16; ++y) ASSERT_EQ(0, memcmp(ya + 20 * y, yb + 20 * y, 16)) << round << " " << y;
        ASSERT_EQ(0, memcmp(ca, cb, 64));
        ASSERT_EQ(0, memcmp(ra, rb, 64));
    }
}

TEST(H264ResampleResidual, QuadrantKeepsToItsTransformBlocks)
{
    // Each 4x4 block of the base quadrant holds its own constant; outside the quadrant 500.
    auto sample = [](int p, int x, int y) {
        // A value b x 3 - 20 tells which block it came from, and a stray 500 stands out in any
        // blend. Luma blocks are numbered 0 to 15 in raster order, the chroma blocks 10, 20, 11
        // and 21.
        int size = p ? 8 : 16;
        if (x < 0 || y < 0 || x >= size || y >= size) return 500;
        int b = p ? (x / 4 + 1) * 10 + y / 4 : (x / 4) + 4 * (y / 4);
        return b * 3 - 20;
    };
    ResidualPicture res(1, 1, sample);
    ZelSvcResampleParams p = Dyadic();
    ZelInt16 y[256], cb[64], cr[64];
    // Quadrant (1, 1) of the macroblock at offset 0. Its luma consists of the 4x4 blocks 10, 11,
    // 14 and 15, each of which becomes 8x8 outputs.
    ZelUpsampleResidual1To2_(&res.img, &p, 0, 0, 0, 1, 1, y, cb, cr);
    for (int i = 0; i < 256; ++i) {
        // Output 0 belongs to block column 2 and row 2, block 10, and must be 10 x 3 - 20 = 10. A
        // blend across a block edge would give a value between two constants.
        int bx = 2 + (i % 16) / 8, by = 2 + (i / 16) / 8;
        ASSERT_EQ(y[i], (bx + 4 * by) * 3 - 20) << i;
    }
    // A chroma quadrant is a single 4x4 block, here number 21, so the whole output is 43.
    for (int i = 0; i < 64; ++i) ASSERT_EQ(cb[i], (2 * 10 + 1) * 3 - 20) << i;
    // The 8x8 transform treats the quadrant as one block: the four values blend across it.
    ZelUpsampleResidual1To2_(&res.img, &p, 1, 0, 0, 1, 1, y, cb, cr);
    EXPECT_EQ(y[0], (10 * 3 - 20));
    // Outputs 7 and 8 of row 7 straddle the middle of the quadrant, where the constants 10, 13, 22
    // and 25 meet. The 3 to 1 weights in both directions give 13.75 and 15.25 before rounding, so
    // the row has to rise here.
    EXPECT_NE(y[7 * 16 + 8], y[7 * 16 + 7]);
    EXPECT_GT(y[7 * 16 + 8], y[7 * 16 + 7]);
    // Other chroma phases: a pair across the block's edge takes its nearer sample, here the row
    // above the block for the first output row.
    ZelSvcResampleParams q = Dyadic(-1, -1, -1, 1);
    // The vertical positions start at -10 and -2 sixteenths. At -10 the row above is nearer
    // (weight 10 against 6), at -2 the block's own first row is (14 against 2). So one output row
    // shows 500 and the others the block's constant.
    ZelUpsampleResidual1To2_(&res.img, &q, 0, 0, 0, 0, 0, y, cb, cr);
    for (int x = 0; x < 8; ++x) EXPECT_EQ(cb[x], 500) << x;
    for (int i = 8; i < 64; ++i) EXPECT_EQ(cb[i], 10 * 3 - 20) << i;
}

TEST(H264ResampleResidual, PredictionOnlyWhereTheBaseCarriesResidual)
{
    ResidualPicture res(2, 2, [](int p, int x, int y) {
        int size = p ? 8 : 16;
        return p * 100 + (x / size + 2 * (y / size)) * 10 + 5;
    });
    std::vector<ZelH264Mb> base(4);
    for (int a = 0; a < 4; ++a) {
        base[a].mode = ZEL_H264_MB_INTER;
        base[a].lumaOffset = res.LumaOffset(a % 2, a / 2);
        base[a].chromaOffset = res.ChromaOffset(a % 2, a / 2);
    }
    ZelSvcResampleParams p = Dyadic();
    // The region starts one macroblock to the right, so enhancement column 1 is the first with a
    // base under it.
    p.leftOffset = 1;
    struct Case {
        const char *name;
        // The fields of the base record that decide. The skip cases carry a coded block pattern
        // and the flag as well, which shows that a skip mode overrides both.
        ZelUint8 mode, cbp, residualPrediction;
        ZelInt32 made;
    } cases[] = {
        {"P_Skip", ZEL_H264_MB_PSKIP, 3, 1, 0},          {"B_Skip", ZEL_H264_MB_BSKIP, 3, 1, 0},
        {"no residual", ZEL_H264_MB_INTER, 0, 0, 0},     {"coded residual", ZEL_H264_MB_INTER, 2, 0, 1},
        {"inherited only", ZEL_H264_MB_INTER, 0, 1, 1},  {"intra", ZEL_H264_MB_INTRA4x4, 1, 0, 1},
    };
    ZelH264EncSlice slice{};
    slice.mbX = 4; // (4 - 1) / 2 = base column 1, right quadrant
    slice.mbY = 2; // base row 1
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        base[3].mode = c.mode, base[3].coded_block_pattern = c.cbp, base[3].residual_prediction_flag = c.residualPrediction;
        // The fill of -1 tells written blocks from untouched ones, as the expected values are 35
        // for luma and 235 for Cr.
        std::fill(std::begin(slice.baseResidualY), std::end(slice.baseResidualY), ZelInt16(-1));
        std::fill(std::begin(slice.baseResidualCr), std::end(slice.baseResidualCr), ZelInt16(-1));
        EXPECT_EQ(ZelResampleResidues1To2_(&p, &res.img, base.data(), 2, &slice), c.made);
        // The last luma sample and the first Cr sample. Macroblock 3 holds 3 x 10 + 5 = 35 in luma
        // and 200 more in Cr.
        EXPECT_EQ(slice.baseResidualY[255], c.made ? 35 : -1);
        EXPECT_EQ(slice.baseResidualCr[0], c.made ? 235 : -1);
    }
    // Left of the region, or beyond the base's columns: nothing.
    for (ZelUint32 mbX : {0u, 5u}) {
        slice.mbX = mbX;
        EXPECT_EQ(ZelResampleResidues1To2_(&p, &res.img, base.data(), 2, &slice), 0) << mbX;
    }
    BaseLayer eight(1, 1, [](int, int, int) { return 0; });
    // The slice record is still at column 5, where the call would return 0, so the assertion on
    // the picture has to come before the test of the region.
    EXPECT_DEATH(ZelResampleResidues1To2_(&p, &eight.img, base.data(), 2, &slice),
                 ZelAssertionRegex("resReconImgBl->isResPic", "ZelResampleResidues1To2_",
                                   "Video/H264/Codec/Common/ZelH264Svc"));
}

TEST(H264ResampleResidual, GeneralRatioKeepsToTransformBlocks)
{
    // 2 x 2 base macroblocks of constants per transform block: no output may blend two blocks.
    ResidualPicture res(2, 2, [](int p, int x, int y) {
        if (x < 0 || y < 0 || x >= (p ? 16 : 32) || y >= (p ? 16 : 32)) return 0;
        // The tens digit is the block column and the units digit the block row, each 0 to 7, and
        // the chroma planes add 1000 or 2000. A value can so be read back as a block.
        return p ? 1000 * p + (x / 4) * 10 + y / 4 : (x / 4) * 10 + y / 4;
    });
    std::vector<ZelH264Mb> mbs(4);
    // The upper-right macroblock uses the 8x8 transform, so interpolation may cross its inner 4x4
    // edges. The other three must keep to 4x4 blocks.
    mbs[1].transform_size_8x8_flag = 1;
    ZelSvcResampleParams p = ThreeHalves();
    for (int plane = 0; plane < 3; ++plane)
        for (int e = 0; e < 9; ++e) {
            SCOPED_TRACE(testing::Message() << "plane " << plane << " macroblock " << e);
            const bool chroma = plane > 0;
            const int n = chroma ? 8 : 16;
            // The output start is counted from the region, so e walks the 3x3 enhancement
            // macroblocks over the 2x2 base in raster order.
            ZelSvcResidualInputs in{plane == 0 ? res.img.lumaOriginS16 : plane == 1 ? res.img.uOriginS16 : res.img.vOriginS16,
                                    ZelInt32(chroma ? res.img.chromaPitch : res.img.lumaPitch), mbs.data(), 2, 2,
                                    chroma ? &p.chromaX : &p.lumaX, chroma ? &p.chromaY : &p.lumaY, n * (e % 3), n * (e / 3)};
            ZelInt16 out[256];
            ZelUpsampleResidualGeneral_(n, chroma, n, &in, out);
            for (int i = 0; i < n * n; ++i) {
                int v = out[i] - (plane ? 1000 * plane : 0);
                // After the plane's base value is removed, both digits have to be below 8 to name
                // a block.
                bool blockValue = v >= 0 && v % 10 < 8 && v / 10 < 8;
                const ZelSvcResampleAxis &ax = chroma ? p.chromaX : p.lumaX, &ay = chroma ? p.chromaY : p.lumaY;
                // The base sample at or before the output, as the final shift by 4 rounds down.
                // These positions are used for the luma branch below, while chroma is judged by
                // its value alone.
                int bx = int(((ZelInt64(in.outX + i % n) * ax.scale + ax.add) >> (ax.shift - 4)) - ax.delta) >> 4;
                int by = int(((ZelInt64(in.outY + i / n) * ay.scale + ay.add) >> (ay.shift - 4)) - ay.delta) >> 4;
                bx = std::clamp(bx, 0, 31), by = std::clamp(by, 0, 31); // positions stay in the picture
                if (!chroma && bx >= 16 && by < 16) {
                    // Inside the 8x8-transform macroblock the four 4x4 values of an 8x8 block
                    // blend; they still never mix with another 8x8 block's (the pair's
                    // nearer sample decides which one across a block edge).
                    bool inOne = false;
                    for (int dy = 0; dy <= 1; ++dy)
                        for (int dx = 0; dx <= 1; ++dx) {
                            // The pair around a position may lie in two transform blocks, so each
                            // of the four samples is a candidate and it is enough that the value
                            // fits one of them.
                            int cx = std::min(bx + dx, 31), cy = std::min(by + dy, 31);
                            if (cx >= 16 && cy < 16) {
                                // Lowest value of the 8x8 block that holds the candidate. Its four
                                // constants are lo, lo + 1, lo + 10 and lo + 11, so any blend of
                                // them lies in that range. At column 16, row 0 the range is 40 to
                                // 51.
                                int lo = ((cx & ~7) / 4) * 10 + (cy & ~7) / 4;
                                inOne = inOne || (v >= lo && v <= lo + 11);
                            } else {
                                inOne = inOne || v == (cx / 4) * 10 + cy / 4;
                            }
                        }
                    ASSERT_TRUE(inOne) << i << " " << v;
                } else {
                    ASSERT_TRUE(blockValue) << i << " " << v;
                }
            }
        }
    // A constant residual stays constant at every macroblock of the 3:2 ratio.
    ResidualPicture flat(2, 2, [](int p, int, int) { return p ? -7 : 42; });
    // The macroblock with the 8x8 transform is still in the records, so both ways of blending must
    // keep a constant, at negative values too.
    for (int e = 0; e < 9; ++e) {
        ZelInt16 out[256];
        ZelSvcResidualInputs in{flat.img.lumaOriginS16, ZelInt32(flat.img.lumaPitch), mbs.data(), 2, 2, &p.lumaX,
                                &p.lumaY, 16 * (e % 3), 16 * (e / 3)};
        ZelUpsampleResidualGeneral_(16, 0, 16, &in, out);
        for (int i = 0; i < 256; ++i) ASSERT_EQ(out[i], 42);
        ZelSvcResidualInputs c{flat.img.vOriginS16, ZelInt32(flat.img.chromaPitch), mbs.data(), 2, 2, &p.chromaX,
                               &p.chromaY, 8 * (e % 3), 8 * (e / 3)};
        ZelUpsampleResidualGeneral_(8, 1, 8, &c, out);
        for (int i = 0; i < 64; ++i) ASSERT_EQ(out[i], -7);
    }
}

TEST(H264ResampleResidual, DecoderRebuildsTheBaseFromLevelsAndItsOwnPrediction)
{
    // Base layer of one macroblock holding DC level 2 in luma block 5 and chroma level 0; a lower
    // layer whose residual is 100 (luma) and -3 (chroma) everywhere.
    ResidualPicture baseRes(1, 1, [](int, int, int) { return 0; });
    // Position (4, 4) is the first coefficient of luma block 5, at column 1 and row 1 of the
    // raster.
    ResidualPicture levels(1, 1, [](int p, int x, int y) { return p == 0 && x == 4 && y == 4 ? 2 : 0; });
    ResidualPicture lowerRes(1, 1, [](int p, int, int) { return p ? -3 : 100; });
    std::vector<ZelH264Mb> baseMbs(1), lowerMbs(1);
    // At QP 28 the DC scale is 16 (28 mod 6 = 4) and the shift is 4, so with flat matrices level 2
    // becomes 2 x 16 << 4 = 512, and the transform spreads (512 + 32) >> 6 = 8 over the block.
    baseMbs[0].qp = 28, baseMbs[0].qpCb = baseMbs[0].qpCr = 28;
    // All zero stands for no offset of the region.
    ZelSvcResampleParams same{};
    const ZelSvcResidualRef lower{&lowerRes.img, nullptr, lowerMbs.data(), 1, 1, 0, &same, {}};
    const ZelSvcResidualRef base{&baseRes.img, &levels.img, baseMbs.data(), 1, 1, 0, &same, {}};
    ZelH264Mb mb{};
    mb.residual_prediction_flag = 1;
    struct Case {
        const char *name;
        // These two decide how the base is rebuilt: the pattern says whether levels are used, the
        // flag whether the lower layer is added. In the first case the lower layer is present but
        // the flag is 0, so its 100 must not appear.
        ZelUint8 baseCbp, basePrediction;
        ZelInt32 encoderMode;
        const ZelSvcResidualRef *lowerRef;
        int inBlock, outside, chroma; // expected luma in block 5, elsewhere, and chroma
    } cases[] = {
        {"levels only", 1, 0, 0, &lower, 8, 0, 0},
        {"no lower layer", 1, 1, 0, nullptr, 8, 0, 0},
        {"inherited only: copied", 0, 1, 0, &lower, 100, 100, -3},
        {"coded and inherited: added", 1, 1, 0, &lower, 108, 100, -3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        baseMbs[0].coded_block_pattern = c.baseCbp, baseMbs[0].residual_prediction_flag = c.basePrediction;
        // The upper entry is the base and the second the layer below it. A null second entry
        // leaves the base with its own levels even if its record has the flag set.
        const ZelSvcResidualRef *list[2] = {&base, c.lowerRef};
        ZelH264EncSlice slice{};
        slice.encoderMode = c.encoderMode;
        // The base picture is rebuilt on each call because fullyReconstructed is 0, so the cases
        // do not depend on what the previous one left in it.
        ASSERT_EQ(ZelResampleResiduesWithIdct_(list, &slice, &mb, 1, 0, 0), 1);
        for (int i = 0; i < 256; ++i) {
            bool in = (i % 16) / 4 == 1 && i / 64 == 1;
            ASSERT_EQ(slice.baseResidualY[i], in ? c.inBlock : c.outside) << i;
        }
        for (int i = 0; i < 64; ++i) ASSERT_EQ(slice.baseResidualCr[i], c.chroma) << i;
        // Twice the size: the rebuilt constants come through the upsampling unchanged inside.
        ASSERT_EQ(ZelResampleResiduesWithIdct_(list, &slice, &mb, 1, 0, 1), 1);
        // Sample 0 comes from block 0, which has no level, so it shows the inherited part alone.
        EXPECT_EQ(slice.baseResidualY[0], c.outside);
    }
    // The clipped sums of encoder mode 4 and above.
    ResidualPicture big(1, 1, [](int p, int, int) { return p ? -300 : 300; });
    const ZelSvcResidualRef bigLower{&big.img, nullptr, lowerMbs.data(), 1, 1, 0, &same, {}};
    const ZelSvcResidualRef *list[2] = {&base, &bigLower};
    baseMbs[0].coded_block_pattern = 1, baseMbs[0].residual_prediction_flag = 1;
    ZelH264EncSlice slice{};
    // Luma in block 5 sums to 300 + 8 = 308 and chroma to -300. Mode 3 keeps these values and mode
    // 4 limits them to 255 and -255.
    for (ZelInt32 mode : {3, 4}) {
        slice.encoderMode = mode;
        ASSERT_EQ(ZelResampleResiduesWithIdct_(list, &slice, &mb, 1, 0, 0), 1);
        EXPECT_EQ(slice.baseResidualY[5 * 16 + 5], mode >= 4 ? 255 : 308);
        EXPECT_EQ(slice.baseResidualCb[0], mode >= 4 ? -255 : -300);
    }
    // Fully reconstructed: the base residual picture is used as it stands.
    for (int i = 0; i < 16; ++i) baseRes.img.lumaOriginS16[i] = 77;
    // A rebuild would overwrite the 77s with sums of the lower layer, so finding 77 shows that the
    // picture was taken as it was.
    ASSERT_EQ(ZelResampleResiduesWithIdct_(list, &slice, &mb, 1, 1, 0), 1);
    EXPECT_EQ(slice.baseResidualY[3], 77);
    // Outside the base picture nothing is made.
    slice.mbX = 1;
    EXPECT_EQ(ZelResampleResiduesWithIdct_(list, &slice, &mb, 1, 0, 0), 0);
    // Back inside the base, so that the missing flag is the one condition left to trip the
    // assertion.
    slice.mbX = 0;
    ZelH264Mb without{};
    EXPECT_DEATH(ZelResampleResiduesWithIdct_(list, &slice, &without, 1, 0, 0),
                 ZelAssertionRegex("mb->residual_prediction_flag", "ZelResampleResiduesWithIdct_",
                                   "Video/H264/Codec/Common/ZelH264Svc"));
    BaseLayer eight(1, 1, [](int, int, int) { return 0; });
    const ZelSvcResidualRef notResidual{&eight.img, nullptr, baseMbs.data(), 1, 1, 0, &same, {}};
    const ZelSvcResidualRef *bad[2] = {&notResidual, nullptr};
    // The enhancement record has its flag set, so the first assertion passes and the one on the
    // picture is reached. Neither levels nor a lower layer are needed with these arguments.
    EXPECT_DEATH(ZelResampleResiduesWithIdct_(bad, &slice, &mb, 0, 1, 0),
                 ZelAssertionRegex("rrDataList[0]->resReconImgBl->isResPic", "ZelResampleResiduesWithIdct_",
                                   "Video/H264/Codec/Common/ZelH264Svc"));
}

TEST(H264ResampleCoefficients, BaseTransformValuesWeightedOutOfTheCoefficients)
{
    // Base 4x4 block at raster (rx, ry) holds 64 (4 ry + rx + 1); chroma block b of plane p holds
    // 64 (b + 1 + 4 p).
    ResidualPicture base(2, 1, [](int p, int x, int y) {
        // Luma holds 64 n with n from 1 to 16 by block, Cb 64 to 256 and Cr 320 to 512, constant
        // within each block, so a coefficient tells both its block and its weight.
        if (x < 0 || y < 0) return 0;
        if (p == 0) return 64 * (4 * ((y % 16) / 4) + (x % 16) / 4 + 1);
        return 64 * (2 * ((y % 8) / 4) + (x % 8) / 4 + 1 + 4 * (p - 1));
    });
    std::vector<ZelH264Mb> mbs(2);
    mbs[1].lumaOffset = base.LumaOffset(1, 0);
    mbs[1].chromaOffset = base.ChromaOffset(1, 0);
    ZelH264EncSlice slice{};
    // Selects the second record, whose offsets are set above. The first record's offsets are 0.
    slice.mbAddr = 1;
    // Cb starts from 100 and Cr from 0, to show that the value is subtracted from what is there
    // and does not replace it.
    std::fill(std::begin(slice.dcCb), std::end(slice.dcCb), ZelInt16(100));
    ZelSubtractBlCoefs_(&base.img, mbs.data(), &slice);
    // Weights by position in the 4x4 block. The factor 64 in the base values cancels the scale, so
    // block 1 loses 16, 20 or 25 and block n loses n times as much.
    const int w[4][4] = {{16, 20, 16, 20}, {20, 25, 20, 25}, {16, 20, 16, 20}, {20, 25, 20, 25}};
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            // Coefficients are stored as four 8x8 blocks in raster order, each with rows of 8.
            // Sample (9, 2) is at 64 x 1 + 2 x 8 + 1 = 81.
            int stored = slice.coefY[64 * ((y / 8) * 2 + x / 8) + (y % 8) * 8 + x % 8];
            ASSERT_EQ(stored, -(4 * (y / 4) + x / 4 + 1) * w[y % 4][x % 4]) << x << " " << y;
        }
    for (int b = 0; b < 4; ++b) {
        // Chroma is stored as 16 coefficients per 4x4 block. Index 5 is row 1, column 1 with
        // weight 25, and index 0 has weight 16.
        EXPECT_EQ(slice.coefCb[16 * b + 5], -(b + 1) * 25);
        EXPECT_EQ(slice.coefCr[16 * b], -(b + 5) * 16);
        // The chroma DC values take half the base value: (64 + 1) / 2 = 32 leaves 68 in block 0.
        // The division below truncates towards zero, so -321 / 2 is -160, again exactly half of
        // 320.
        EXPECT_EQ(slice.dcCb[b], 100 - (64 * (b + 1) + 1) / 2);
        EXPECT_EQ(slice.dcCr[b], -(64 * (b + 5) + 1) / 2);
    }
}

TEST(H264ResampleCoefficients, LevelPredictionScalesByTheQuantiserDifference)
{
    struct Case {
        const char *name;
        // With m = baseQp - qp + 54, equal quantisers give m = 54, a factor 8 and a shift of 9,
        // and 37 x 8 << 9 >> 12 is 37 again. Six steps of QP change the shift by one. One step
        // below gives m = 53, factor 14 and shift 8: 64 x 14 << 8 >> 12 = 56.
        ZelInt32 qp, baseQp;
        ZelInt16 base, level, expected;
    } cases[] = {
        {"equal quantisers", 30, 30, 37, 0, 37},
        {"base six below: half", 30, 24, 40, 1, 21},
        {"base six below, negative", 30, 24, -40, 0, -20},
        {"base six above: double", 24, 30, 40, 0, 80},
        {"base one below", 30, 29, 64, 0, 56},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The flag decides whether the luma DC levels are split off, while chroma DC levels move
        // in both runs.
        for (ZelBool intra : {0, 1}) {
            ZelInt16 luma[256], cb[64], cr[64], bl[256], bc[64], blDc[16], cbDc[4], crDc[4];
            std::fill(luma, luma + 256, c.level);
            std::fill(cb, cb + 64, c.level);
            std::fill(cr, cr + 64, ZelInt16(0));
            std::fill(bl, bl + 256, c.base);
            std::fill(bc, bc + 64, c.base);
            // Chroma Cr uses its own QPs: equal, so the base level comes through unchanged.
            ZelAddScaledBlLevels_(luma, cb, cr, 16, 8, bl, bc, bc, 16, 8, c.qp, c.qp, 20, c.baseQp, c.baseQp, 20,
                                  intra, blDc, cbDc, crDc);
            EXPECT_EQ(luma[1], c.expected);
            // Index 68 is the first level of luma block 5. With the flag it is cleared, because
            // its value is now in blDc[5].
            EXPECT_EQ(luma[4 * 16 + 4], intra ? 0 : c.expected);
            // Without the flag blDc is not filled and holds no defined value, so it is read in
            // this case alone.
            if (intra) {
                EXPECT_EQ(blDc[5], c.expected);
            }
            // Index 4 is the first level of the second chroma block, which moves to cbDc[1]. Index
            // 9 is at row 1, column 1 of the first block and stays in place.
            EXPECT_EQ(cb[4], 0);
            EXPECT_EQ(cbDc[1], c.expected);
            EXPECT_EQ(cb[9], c.expected);
            // Cr started from level 0 with QP 20 in both layers, so it must show the plain base
            // level whatever QPs luma and Cb use. This catches a mix-up of the per-plane QPs.
            EXPECT_EQ(crDc[3], c.base);
            EXPECT_EQ(cr[63], c.base);
        }
    }
}

} // namespace
} // namespace h264resample_test
