// The image process stage on real encoders and pictures: a static scene is all background with
// zero motion and no search; a pan is found by the hierarchical search and its refinement on 1,
// 2 and 4 bands alike; every barrier is passed by every band once (one band alone); intra pictures
// skip the neighbourhood rules and the motion; the neighbour counts credit missing edge blocks;
// the lower layers' inputs are the input halved (Gaussian across band edges, box for the
// hierarchical layer) and widened to the coded size.
#include <gtest/gtest.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "Os/ZelMemory.h"
#include "Os/ZelProcessor.h"
#include "Video/Common/ZelVideoDsp.h"
#include "Video/CodecCommon/ZelVideoConfigRecords.h"
#include "Video/Common/ZelVideoResample.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9EncImageProcess_.h"
#include "common/ZelVp9ModeDecisionBed.h"

namespace vp9_enc_image_process_test {
namespace {

constexpr ZelUint32 kNoVector = 0x7FFF7FFFu;

// Cells of 12 samples with ramps inside them: detail the quarter-size search still sees, shifted left by `shift` samples.
ZelUint8 Scene(ZelInt32 x, ZelInt32 y, ZelInt32 shift)
{
    const ZelInt32 u = x + shift;
    const ZelUint32 h = ZelUint32(u / 12) * 2654435761u ^ ZelUint32(y / 12) * 40503u;
    return ZelUint8(40 + (h >> 24) % 160 + (u % 12) + (y % 12) / 2);
}

// The scene moved left by `shift` samples, or noise; with `split`, only its right half moves.
struct Image : zeltest::Picture {
    Image(ZelUint32 w, ZelUint32 h) : zeltest::Picture(w, h) {}
    void Fill(ZelInt32 shift, bool noise = false, bool split = false)
    {
        const ZelUint32 half = img.width / 2;
        zeltest::Picture::Fill([&](ZelUint32 p, ZelUint32 x, ZelUint32 y) {
            if (noise) return ZelUint8(std::rand());
            const ZelUint32 fx = p ? 2 * x : x, fy = p ? 2 * y : y;
            const ZelInt32 s = split && fx < half ? 0 : shift;
            return p == 2 ? ZelUint8(128 + (fx / 2 + ZelUint32(s) / 2) % 9) : Scene(ZelInt32(fx), ZelInt32(fy), s + (p ? 3 : 0));
        });
    }
};

bool SameVectors(const std::vector<ZelVp9Mv> &a, const std::vector<ZelVp9Mv> &b)
{
    if (a.size() != b.size()) return false;
    for (ZelSizeT i = 0; i < a.size(); ++i)
        if (a[i].x != b[i].x || a[i].y != b[i].y) return false;
    return true;
}

struct ThreadsVp9EncImageProcess : testing::Test {
    ZelVp9EncoderConfig cfg{};
    ZelVp9Encoder e{};
    bool built = false;
    void SetUp() override { ASSERT_TRUE(ZelVp9EncoderInitialize()); }
    void TearDown() override
    {
        if (built) ZelVp9EncoderDestruct(&e);
        if (built) ZelVp9EncoderConfigDestruct(&cfg);
        ZelVp9EncoderUninitialize();
    }
    void Build(ZelVideoOperatingModeLevel scalability, ZelInt w, ZelInt h, ZelInt threads)
    {
        ZelVideoOperatingMode mode;
        ASSERT_NE(ZelVideoOperatingModeConstruct(&mode, ZelVideoOperatingModeLevelMed, ZelVideoOperatingModeLevelMed, scalability,
                                                 ZelVideoOperatingModeLevelMed, ZelAllocatorGetDefault()),
                  nullptr);
        ASSERT_NE(ZelVp9EncoderConfigConstructFromOperatingMode_(&cfg, &mode, ZelAllocatorGetDefault()), nullptr);
        ZelVideoOperatingModeDestruct(&mode);
        ASSERT_EQ(ZelVp9EncoderConfigSetResolution(&cfg, w, h), ZEL_VP9_STATUS_Ok);
        ASSERT_NE(ZelVp9EncoderConfigSetMaxThreads(&cfg, threads), nullptr);
        ASSERT_NE(ZelVp9EncoderConfigSetTemporalMode(&cfg, ZelVideoTemporalMode(1)), nullptr);
        auto *x = ZEL_WRITE(ZelVp9EncoderConfig, &cfg);
        ZEL_WRITE(ZelTemporalFilter, &x->temporalFilter)->on = true;
        // A single layer estimates its motion on the half-size hierarchical layer.
        ZEL_WRITE(ZelVp9EncoderDependencyLayerConfig, &x->dependencyLayerConfigs.begin[0])->fastIntraMode = true;
        ASSERT_EQ(ZelVp9EncoderConstruct(&e, &cfg, ZelAllocatorGetDefault()), &e);
        built = true;
        e.tfOn = 1;
    }
    ZelVp9EncSLyrData *Top() { return e.sLyrData[e.numSLyrs - 1]; }
    ZelVp9EncSLyrData *Lowest() { return e.useHier ? e.hierLyr : e.sLyrData[0]; }
    std::vector<ZelVp9EncSLyrData *> Layers()
    {
        std::vector<ZelVp9EncSLyrData *> v(e.sLyrData, e.sLyrData + e.numSLyrs);
        if (e.useHier) v.push_back(e.hierLyr);
        return v;
    }
    // One picture through the stage as the driver would run it: the frame type and counters of
    // every layer, the lowest layer's LAST reference made from its previous input.
    void Run(const Image &in, bool intra, ZelUint32 framesSinceIntra, bool hme = true)
    {
        for (ZelVp9EncSLyrData *l : Layers()) {
            l->frameType = intra ? ZEL_VP9_ENC_FRAME_TYPE_INTRA : 0;
            l->tId = 0;
            l->framesSinceIntra = framesSinceIntra;
            l->refineHme = 1;
        }
        e.sLyrData[0]->hmeSearch = hme ? 1 : 0;
        ZelVp9EncSLyrData *l0 = Lowest();
        ZelVideoCodecImage *ref = l0->picList->images[0];
        e.frameRefs[0] = ref;
        ZelVp9EncRunImageProcess_(&e, &in.img, 0, 0);
        // The reference of the next picture: this one's lowest input, unpadded, without a quarter picture.
        const ZelVideoCodecImage *src = l0->upper != nullptr ? l0->dsImage[0] : e.inputImage;
        for (ZelUint32 y = 0; y < ref->height; ++y)
            std::memcpy(ref->lumaOrigin + ZelSizeT(y) * ref->lumaPitch, src->lumaOrigin + ZelSizeT(y) * src->lumaPitch, ref->width);
        ref->padded = 0;
        ref->companion->valid = 0;
        e.blockStatsValid[0] = 1;
    }
    void PresetMotion()
    {
        ZelVp9EncSLyrData *l0 = Lowest();
        for (ZelUint32 b = 0; b < l0->numMbs; ++b) {
            l0->motionField[b].mv = ZelVp9Mv{99, -99};
            l0->hme->vectors[b] = kNoVector;
        }
    }
};

TEST_F(ThreadsVp9EncImageProcess, StaticSceneIsAllBackgroundWithZeroMotionAndNoSearch)
{
    for (ZelInt threads : {1, 2, 4}) {
        SCOPED_TRACE(threads);
        Build(ZelVideoOperatingModeLevelLow, 320, 180, threads);
        ASSERT_EQ(e.numThreads, ZelUint32(threads));
        Image in(320, 180);
        ASSERT_TRUE(in.ok);
        in.Fill(0);
        Run(in, true, 0);
        for (ZelUint32 f = 1; f <= 9; ++f) {
            PresetMotion();
            Run(in, false, f);
            EXPECT_EQ(e.numBkgPpBlks, ZelUint32(e.numMbs));
            EXPECT_EQ(e.sadSum, 0u) << "no SAD is computed when nothing moved";
            for (ZelVp9EncSLyrData *l : Layers())
                for (ZelUint32 b = 0; b < l->numMbs; ++b) ASSERT_EQ(l->motionField[b].bkgFlags & 7, 7) << b;
            ZelVp9EncSLyrData *l0 = Lowest();
            for (ZelUint32 b = 0; b < l0->numMbs; ++b) {
                ASSERT_EQ(l0->motionField[b].mv.x, 0);
                ASSERT_EQ(l0->motionField[b].mv.y, 0);
                ASSERT_EQ(l0->hme->vectors[b], kNoVector) << "searched";
                ASSERT_EQ(l0->motionField[b].blockMark, 0);
                ASSERT_EQ(l0->motionField[b].bkgRun, f);
            }
            // Barriers 0 to 5 and the end; the search's own one is skipped by every band.
            for (ZelUint32 s = 0; s < 6; ++s) EXPECT_EQ(e.stageCount[s], ZelUint32(threads)) << s;
            EXPECT_EQ(e.stageCount[6], 0u);
            EXPECT_EQ(e.tasksDone, ZelUint32(threads));
        }
        // The neighbour count in the high half of byte 1: missing blocks count as background (a
        // corner's diagonal only with both its sides).
        const ZelUint32 w = ZelUint32(e.mbCols), h = ZelUint32(e.mbRows);
        auto count = [&](ZelUint32 x, ZelUint32 y) { return e.blockStats[y * w + x].smoothed >> 4; };
        EXPECT_EQ(count(0, 0), 7);
        EXPECT_EQ(count(w - 1, h - 1), 7);
        EXPECT_EQ(count(3, 0), 7);
        EXPECT_EQ(count(0, 4), 7);
        EXPECT_EQ(count(5, 5), 8);
        ZelVp9EncoderDestruct(&e);
        ZelVp9EncoderConfigDestruct(&cfg);
        built = false;
    }
}

TEST_F(ThreadsVp9EncImageProcess, PanIsFoundOnEveryBandCount)
{
    std::vector<std::vector<ZelVp9Mv>> found;
    for (ZelInt threads : {1, 2, 4}) {
        SCOPED_TRACE(threads);
        Build(ZelVideoOperatingModeLevelLow, 320, 192, threads);
        Image in(320, 192);
        ASSERT_TRUE(in.ok);
        in.Fill(0);
        Run(in, true, 0);
        // Intra: detection, filter and halving only.
        EXPECT_EQ(e.stageCount[1], 0u);
        EXPECT_EQ(e.stageCount[4], 0u);
        EXPECT_EQ(e.sadSum, 0u);
        ZelVp9EncSLyrData *l0 = Lowest();
        for (ZelUint32 f = 1; f <= 2; ++f) {
            in.Fill(ZelInt32(4 * f)); // 4 samples a picture: 2 in the half-size motion layer
            PresetMotion();
            Run(in, false, f);
            for (ZelUint32 s = 0; s < 7; ++s) EXPECT_EQ(e.stageCount[s], ZelUint32(threads)) << s;
            EXPECT_EQ(e.tasksDone, ZelUint32(threads));
            EXPECT_LT(e.numBkgPpBlks, ZelUint32(e.numMbs) / 4);
        }
        ZelUint64 sum = 0;
        ZelUint32 right = 0, inner = 0;
        std::vector<ZelVp9Mv> mvs;
        for (ZelUint32 b = 0; b < l0->numMbs; ++b) {
            const ZelVp9MotionFieldEntry &m = l0->motionField[b];
            sum += m.sad;
            mvs.push_back(m.mv);
            const ZelUint32 x = b % l0->mbCols, y = b / l0->mbCols;
            if (x == 0 || x + 1 >= l0->mbCols || y == 0 || y + 1 >= l0->mbRows) continue;
            ++inner;
            // The content moved left by 2 samples: the block is found 2 samples to its right.
            if (m.mv.x == 8 && m.mv.y == 0) ++right;
            EXPECT_EQ(m.blockMark, 1) << b;
        }
        EXPECT_EQ(sum, e.sadSum);
        EXPECT_GE(right * 10, inner * 9) << right << " of " << inner;
        EXPECT_NE(l0->hme->vectors[0], kNoVector);
        EXPECT_EQ(e.frameRefs[0]->companion->valid, 0) << "reset by the bed after the picture";
        if (!found.empty()) EXPECT_TRUE(SameVectors(found[0], mvs)) << "the bands split the picture, not its motion";
        found.push_back(mvs);
        ZelVp9EncoderDestruct(&e);
        ZelVp9EncoderConfigDestruct(&cfg);
        built = false;
    }
    ASSERT_EQ(found.size(), 3u);
}

TEST_F(ThreadsVp9EncImageProcess, NoisePictureHasOnlyItsEdgeCredits)
{
    Build(ZelVideoOperatingModeLevelLow, 320, 180, 2);
    Image in(320, 180);
    ASSERT_TRUE(in.ok);
    std::srand(7);
    in.Fill(0, true);
    Run(in, true, 0);
    in.Fill(0, true);
    Run(in, false, 1, false);
    EXPECT_EQ(e.numBkgPpBlks, 0u);
    EXPECT_EQ(e.sadSum, 0u) << "no motion search, no SAD";
    const ZelUint32 w = ZelUint32(e.mbCols), h = ZelUint32(e.mbRows);
    auto count = [&](ZelUint32 x, ZelUint32 y) { return e.blockStats[y * w + x].smoothed >> 4; };
    EXPECT_EQ(count(0, 0), 4);
    EXPECT_EQ(count(w - 1, 0), 4);
    EXPECT_EQ(count(4, h - 1), 2);
    EXPECT_EQ(count(w - 1, 5), 2);
    EXPECT_EQ(count(6, 6), 0);
    for (ZelUint32 b = 0; b < Top()->numMbs; ++b) ASSERT_NE(Top()->motionField[b].bkgFlags & 7, 7) << b;
}

TEST_F(ThreadsVp9EncImageProcess, LowerInputsAreTheInputHalvedAndWidened)
{
    struct Case {
        ZelVideoOperatingModeLevel scalability;
        ZelInt w, h, threads;
    };
    const Case cases[] = {
        {ZelVideoOperatingModeLevelLow, 328, 184, 1},
        {ZelVideoOperatingModeLevelLow, 328, 184, 4},
        {ZelVideoOperatingModeLevelHigh, 648, 368, 1},
        {ZelVideoOperatingModeLevelHigh, 648, 368, 4},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << k.w << "x" << k.h << " threads " << k.threads);
        Build(k.scalability, k.w, k.h, k.threads);
        Image in(ZelUint32(k.w), ZelUint32(k.h));
        ASSERT_TRUE(in.ok);
        in.Fill(1);
        Run(in, true, 0);
        // The layer below the top from the whole input at once: the bands see across their edges.
        const ZelVp9EncSLyrData *t = Top();
        ZelVp9EncSLyrData *below = e.numSLyrs > 1 ? e.sLyrData[e.numSLyrs - 2] : e.hierLyr;
        const ZelUint32 w = below->frameWidth, h = below->frameHeight;
        std::vector<ZelUint8> want(ZelSizeT(w) * h);
        const ZelVideoCodecImage *src = e.inputImage;
        if (e.numSLyrs > 1) {
            ZelDownscaleGaussian2to1(src->lumaOrigin, ZelInt32(src->lumaPitch), want.data(), ZelInt32(w), w, h, false, false);
        } else {
            for (ZelUint32 y = 0; y < h; ++y)
                for (ZelUint32 x = 0; x < w; ++x) {
                    const ZelUint8 *p = src->lumaOrigin + ZelSizeT(2 * y) * src->lumaPitch + 2 * x;
                    want[ZelSizeT(y) * w + x] = ZelUint8((p[0] + p[1] + p[src->lumaPitch] + p[src->lumaPitch + 1] + 2) >> 2);
                }
        }
        const ZelVideoCodecImage *got = below->dsImage[0];
        const ZelUint32 cw = below->mbCols * 16, ch = below->mbRows * 16;
        ASSERT_GT(cw, w);
        ASSERT_GT(ch, h);
        for (ZelUint32 y = 0; y < ch; ++y)
            for (ZelUint32 x = 0; x < cw; ++x) {
                const ZelUint32 sx = std::min(x, w - 1), sy = std::min(y, h - 1);
                ASSERT_EQ(got->lumaOrigin[ZelSizeT(y) * got->lumaPitch + x], want[ZelSizeT(sy) * w + sx]) << x << "," << y;
            }
        (void)t;
        ZelVp9EncoderDestruct(&e);
        ZelVp9EncoderConfigDestruct(&cfg);
        built = false;
    }
}

// With a spatial filter level, the layers read the smoothed luma of prevInput: made on every
// picture, band by band without seams (one band and four give the same pictures), and halved
// from there.
TEST_F(ThreadsVp9EncImageProcess, SpatialFilterFeedsTheLayersWithoutBandSeams)
{
    constexpr ZelUint32 w = 320, h = 192;
    std::vector<std::vector<uint8_t>> tops, halves;
    for (ZelInt threads : {1, 4}) {
        SCOPED_TRACE(threads);
        Build(ZelVideoOperatingModeLevelLow, w, h, threads);
        e.rc[0]->spatialFilterLevel = 3;
        Image in(w, h);
        ASSERT_TRUE(in.ok);
        for (ZelUint32 f = 0; f < 3; ++f) {
            in.Fill(ZelInt32(4 * f));
            Run(in, f == 0, f);
            EXPECT_EQ(e.filterCount, ZelUint32(threads)) << "on intra pictures too";
            ASSERT_EQ(e.inputImage->lumaOrigin, e.prevInput->lumaOrigin);
        }
        std::vector<uint8_t> top, half;
        const ZelVideoCodecImage *p = e.prevInput, *q = e.hierLyr->dsImage[0];
        for (ZelUint32 y = 0; y < h; ++y) top.insert(top.end(), p->lumaOrigin + ZelSizeT(y) * p->lumaPitch, p->lumaOrigin + ZelSizeT(y) * p->lumaPitch + w);
        for (ZelUint32 y = 0; y < h / 2; ++y)
            for (ZelUint32 x = 0; x < w / 2; ++x) {
                const ZelUint8 *a = p->lumaOrigin + ZelSizeT(2 * y) * p->lumaPitch + 2 * x;
                ASSERT_EQ(q->lumaOrigin[ZelSizeT(y) * q->lumaPitch + x], (a[0] + a[1] + a[p->lumaPitch] + a[p->lumaPitch + 1] + 2) >> 2);
                half.push_back(q->lumaOrigin[ZelSizeT(y) * q->lumaPitch + x]);
            }
        // Smoothed: not the filtered picture itself.
        const ZelVideoCodecImage *filtered = e.filtered[0];
        ZelUint32 differ = 0;
        for (ZelUint32 y = 0; y < h; ++y)
            differ += std::memcmp(filtered->lumaOrigin + ZelSizeT(y) * filtered->lumaPitch, p->lumaOrigin + ZelSizeT(y) * p->lumaPitch, w) != 0;
        EXPECT_GT(differ, h / 2);
        tops.push_back(top);
        halves.push_back(half);
        ZelVp9EncoderDestruct(&e);
        ZelVp9EncoderConfigDestruct(&cfg);
        built = false;
    }
    EXPECT_TRUE(tops[0] == tops[1]);
    EXPECT_TRUE(halves[0] == halves[1]);
}

// The decoded picture of libvpx, I420 without padding; empty when it refuses the frame.
std::vector<uint8_t> Decode(vpx_codec_ctx_t *vpx, const std::vector<uint8_t> &frame)
{
    std::vector<uint8_t> out;
    if (vpx_codec_decode(vpx, frame.data(), unsigned(frame.size()), nullptr, 0) != VPX_CODEC_OK) return out;
    vpx_codec_iter_t it = nullptr;
    if (vpx_image_t *img = vpx_codec_get_frame(vpx, &it))
        for (int p = 0; p < 3; ++p) {
            const unsigned w = p ? (img->d_w + 1) / 2 : img->d_w, h = p ? (img->d_h + 1) / 2 : img->d_h;
            for (unsigned y = 0; y < h; ++y) out.insert(out.end(), img->planes[p] + y * img->stride[p], img->planes[p] + y * img->stride[p] + w);
        }
    return out;
}

// The top layer's map, made by the stage from a picture whose left half stands still while its
// right half pans, drives the fast coder: the blocks it calls background are coded at rest,
// skipped, in the background segment, and the frame decodes (libvpx) to the coder's picture.
TEST_F(ThreadsVp9EncImageProcess, BackgroundMapDrivesTheFastCoder)
{
    constexpr ZelUint32 w = 256, h = 128;
    Build(ZelVideoOperatingModeLevelLow, w, h, 2);
    Image in(w, h), previous(w, h);
    ASSERT_TRUE(in.ok && previous.ok);
    in.Fill(0, false, true);
    Run(in, true, 0);
    for (ZelUint32 f = 1; f <= 3; ++f) {
        previous.CopyVisible(in);
        in.Fill(ZelInt32(4 * f), false, true);
        Run(in, false, f);
    }
    const ZelVp9EncSLyrData *t = Top();
    ZelUint32 still = 0, moving = 0;
    for (ZelUint32 b = 0; b < t->numMbs; ++b) ((t->motionField[b].bkgFlags & 7) == 7 ? still : moving) += 1;
    EXPECT_GE(still, t->numMbs / 3);
    EXPECT_GE(moving, t->numMbs / 3);

    vpx_codec_ctx_t vpx;
    ASSERT_EQ(vpx_codec_dec_init(&vpx, vpx_codec_vp9_dx(), nullptr, 0), VPX_CODEC_OK);
    // The previous picture as a key picture, then this one from its reconstruction.
    zeltest::Coder key(w, h, 0, zeltest::KeyHdr(60, ZEL_VP9_TX_MODE_ALLOW_32x32), previous);
    ASSERT_TRUE(key.ok);
    key.Encode(nullptr);
    const std::vector<uint8_t> keyFrame = key.Write();
    ASSERT_FALSE(keyFrame.empty());
    EXPECT_EQ(Decode(&vpx, keyFrame), key.rec.I420());
    zeltest::Picture last(w, h);
    last.CopyVisible(key.rec);

    ZelVp9Hdr hdr = zeltest::InterHdr(60, ZEL_VP9_TX_MODE_ALLOW_32x32, ZEL_VP9_INTER_FILT_EIGHTTAP);
    zeltest::Vp9Segments(hdr);
    zeltest::Coder c(w, h, 0, hdr, in);
    ASSERT_TRUE(c.ok);
    ZelVp9EncSLyrData &l = c.x.layer;
    l.segmentIdBkg = 1;
    l.segmentIdInter = 2;
    l.segmentIdIntra = 3;
    l.tId = 1;
    l.notTl0 = 1;
    ASSERT_EQ(c.field.size(), t->numMbs);
    std::copy(t->motionField, t->motionField + t->numMbs, c.field.begin());
    c.Encode(&last.img);
    ASSERT_FALSE(c.failed);
    const std::vector<uint8_t> frame = c.Write();
    ASSERT_FALSE(frame.empty());
    const std::vector<uint8_t> decoded = Decode(&vpx, frame);
    vpx_codec_destroy(&vpx);
    ASSERT_EQ(decoded, c.rec.I420());

    ZelUint32 atRest = 0;
    c.ForEachBlock([&](ZelUint32 col, ZelUint32 row, ZelUint32 log2, const ZelVp9Mi &m, const ZelVp9MiInter &mi) {
        // Every 16x16 block the coded block covers.
        const ZelUint32 n = std::max<ZelUint32>(1, (1u << log2) / 16);
        bool background = true;
        for (ZelUint32 j = 0; j < n; ++j)
            for (ZelUint32 i = 0; i < n; ++i) {
                const ZelUint32 bx = col / 2 + i, by = row / 2 + j;
                if (bx < t->mbCols && by < t->mbRows) background = background && (t->motionField[by * t->mbCols + bx].bkgFlags & 7) == 7;
            }
        if (!background || log2 < 4) return;
        SCOPED_TRACE(testing::Message() << "block " << col << "," << row << " size " << (1u << log2));
        EXPECT_EQ(mi.ref_frame[0], ZEL_VP9_LAST_FRAME);
        EXPECT_EQ(m.y_modes[0], ZEL_VP9_ZEROMV);
        EXPECT_TRUE(m.skip);
        EXPECT_EQ(m.segment_id, 1u);
        atRest += (1u << log2) * (1u << log2) / 256;
    });
    EXPECT_GE(atRest, still / 2) << atRest << " " << still << " " << moving;
}

} // namespace
// The refinement's batch of 16 x 16 SADs equals the portable SAD position by position: every count
// of positions, any alignment of source and reference, flat, extreme and noisy blocks.
TEST(Vp9EncImageProcessKernels, Sad16x16BatchEqualsThePortableSad)
{
    const zeltest::Vp9EncoderModule module;
    ASSERT_TRUE(module.up);
    if (!ZelProcessorGetInfo()->hasAvx2) GTEST_SKIP() << "no AVX2";
    constexpr ZelInt32 kStride = 160, kRows = 80;
    std::mt19937 rng(3);
    std::vector<ZelUint8> noise(kStride * kRows), src(kStride * kRows), flat(kStride * kRows, 255), zero(kStride * kRows, 0);
    for (auto &v : noise) v = ZelUint8(rng());
    for (auto &v : src) v = ZelUint8(rng());
    struct Case {
        const char *name;
        const std::vector<ZelUint8> *src, *ref;
    } cases[] = {{"noise", &src, &noise}, {"largest differences", &flat, &zero}, {"equal", &noise, &noise}, {"noise on flat", &flat, &noise}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        for (ZelUint32 n = 0; n <= 8; ++n)
            for (int t = 0; t < 20; ++t) {
                const ZelUint8 *refs[8];
                for (ZelUint32 i = 0; i < n; ++i) refs[i] = k.ref->data() + (rng() % (kRows - 16)) * kStride + rng() % (kStride - 16);
                const ZelUint8 *s = k.src->data() + (rng() % (kRows - 16)) * kStride + rng() % (kStride - 16);
                ZelUint32 out[8] = {};
                ZelVp9Sad16x16Batch_Avx2(s, kStride, refs, kStride, n, out);
                for (ZelUint32 i = 0; i < n; ++i) EXPECT_EQ(out[i], ZelSad16x16_C(s, kStride, refs[i], kStride)) << n << " " << i;
            }
    }
}

} // namespace vp9_enc_image_process_test
