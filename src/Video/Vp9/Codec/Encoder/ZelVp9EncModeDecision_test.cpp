// The mode decisions against two real decoders: pictures coded by the fast superblock coder
// (intra pictures from their 4x4 means, inter pictures searched, merged and refined, with intra
// tried on expensive blocks) are written by the tile writers and decoded by libvpx and by our
// decoder, and both decoders' pictures equal the encoder's own reconstruction, sample for sample.
// Then the searches' and decisions' own rules, each on a picture built to show it.
#include <gtest/gtest.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <cmath>
#include <memory>
#include <random>

#include "Crypto/ZelMd5.h"
#include "Os/ZelDataBuffer.h"
#include "Os/ZelMutex.h"
#include "Os/ZelSemaphore.h"
#include "Os/ZelThreadPool.h"
#include "Video/Common/ZelDistortion.h"
#include "Video/Vp9/Codec/Common/ZelVp9DefaultProbs.h"
#include "Video/Vp9/Codec/Decoder/ZelVp9Decoder.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9EncCost.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9EncInter_.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9EncIntra_.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9EncSb_.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9EncTables.h"
#include "common/ZelAssertionRegex.h"
#include "common/ZelVp9ModeDecisionBed.h"

namespace vp9_enc_mode_decision_test {
namespace {

using zeltest::Coder;
using zeltest::InterHdr;
using zeltest::KeyHdr;
using zeltest::KfYModeCost;
using zeltest::Picture;
using zeltest::Psnr;

std::string Md5(const std::vector<uint8_t> &bytes)
{
    ZelMd5 md5;
    ZelMd5Construct(&md5);
    ZelMd5Update(&md5, bytes.data(), bytes.size());
    ZelUint8 d[ZEL_MD5_DIGEST_SIZE];
    ZelMd5Final(&md5, d);
    ZelMd5Destruct(&md5);
    static const char *hex = "0123456789abcdef";
    std::string s;
    for (ZelUint8 b : d) s += std::string{hex[b >> 4], hex[b & 15]};
    return s;
}

// libvpx and our decoder over a stream; their pictures as I420 bytes.
struct Decoders {
    vpx_codec_ctx_t vpx;
    ZelVp9Decoder ours;
    bool made = false;
    Decoders()
    {
        EXPECT_EQ(vpx_codec_dec_init(&vpx, vpx_codec_vp9_dx(), nullptr, 0), VPX_CODEC_OK);
        EXPECT_TRUE(ZelVp9DecoderInitialize());
        ZelVp9DecCfg cfg;
        ZelVp9DecCfgConstruct(&cfg);
        ZelVp9DecCfgSetMaxSLyrs(&cfg, 1);
        made = ZelVp9DecoderConstruct(&ours, &cfg, nullptr, ZelAllocatorGetDefault()) != nullptr;
        ZelVp9DecCfgDestruct(&cfg);
    }
    ~Decoders()
    {
        vpx_codec_destroy(&vpx);
        if (made) ZelVp9DecoderDestruct(&ours);
        ZelVp9DecoderUninitialize();
    }
    Decoders(const Decoders &) = delete;
    Decoders &operator=(const Decoders &) = delete;

    std::vector<uint8_t> Libvpx(const std::vector<uint8_t> &frame, std::string *error)
    {
        std::vector<uint8_t> out;
        if (vpx_codec_decode(&vpx, frame.data(), unsigned(frame.size()), nullptr, 0) != VPX_CODEC_OK) {
            const char *d = vpx_codec_error_detail(&vpx);
            *error = std::string(vpx_codec_error(&vpx)) + ": " + (d ? d : "");
            return out;
        }
        vpx_codec_iter_t it = nullptr;
        if (vpx_image_t *img = vpx_codec_get_frame(&vpx, &it))
            for (int p = 0; p < 3; ++p) {
                const unsigned w = p ? (img->d_w + 1) / 2 : img->d_w, h = p ? (img->d_h + 1) / 2 : img->d_h;
                for (unsigned y = 0; y < h; ++y) out.insert(out.end(), img->planes[p] + y * img->stride[p], img->planes[p] + y * img->stride[p] + w);
            }
        return out;
    }

    std::vector<uint8_t> Ours(const std::vector<uint8_t> &frame, ZelUint32 ts, ZelInt32 *status)
    {
        std::vector<uint8_t> out;
        ZelDataBuffer buf;
        ZelDataBufferConstruct(&buf, frame.size() + 512, ZelAllocatorGetDefault());
        std::memset(buf.data, 0, frame.size() + 512);
        std::memcpy(buf.data, frame.data(), frame.size());
        buf.length = ZelUint(frame.size());
        ZelUint32 layers = 0;
        *status = ZelVp9DecoderDecode(&ours, &buf, ts, 0, 0, &layers);
        ZelDataBufferDestruct(&buf);
        const ZelVideoCodecImage *pic = *status == 0 ? ours.layers[0]->current : nullptr;
        if (pic != nullptr)
            for (ZelUint32 p = 0; p < 3; ++p) {
                const ZelUint8 *o = p == 0 ? pic->lumaOrigin : p == 1 ? pic->uOrigin : pic->vOrigin;
                const ZelUint32 pitch = p ? pic->chromaPitch : pic->lumaPitch;
                const ZelUint32 w = p ? (pic->width + 1) / 2 : pic->width, h = p ? (pic->height + 1) / 2 : pic->height;
                for (ZelUint32 y = 0; y < h; ++y) out.insert(out.end(), o + y * pitch, o + y * pitch + w);
            }
        ZelVp9DecoderFrameReset(&ours);
        return out;
    }
};

// Source pictures by kind and picture number.
enum class Scene { Static, Panning, Noise, SceneCut };

void Source(Picture &pic, Scene scene, ZelUint32 f, ZelUint32 seed)
{
    std::mt19937 rng(seed * 977 + f);
    switch (scene) {
    case Scene::Static: pic.Fill([](ZelUint32 p, ZelUint32 x, ZelUint32 y) { return zeltest::Vp9Detail(p, ZelInt32(x), ZelInt32(y)); }); break;
    case Scene::Panning:
        // Three samples right and one down per picture (chroma: the rounded half).
        pic.Fill([f](ZelUint32 p, ZelUint32 x, ZelUint32 y) {
            return p ? zeltest::Vp9Detail(p, ZelInt32(x + (3 * f + 1) / 2), ZelInt32(y + f / 2)) : zeltest::Vp9Detail(p, ZelInt32(x + 3 * f), ZelInt32(y + f));
        });
        break;
    case Scene::Noise: pic.Fill([&rng](ZelUint32, ZelUint32, ZelUint32) { return rng() & 255; }); break;
    case Scene::SceneCut:
        pic.Fill([f](ZelUint32 p, ZelUint32 x, ZelUint32 y) {
            return f < 2 ? zeltest::Vp9Detail(p, ZelInt32(x + 2 * f), ZelInt32(y)) : 255 - zeltest::Vp9Detail(p, ZelInt32(y * 3 + f), ZelInt32(x / 2));
        });
        break;
    }
}

// The half-size picture of a full one: the rounded mean of each 2x2 (chroma likewise).
void Half(Picture &half, const Picture &full)
{
    half.Fill([&full](ZelUint32 p, ZelUint32 x, ZelUint32 y) {
        const ZelUint8 *a = full.Plane(p) + 2 * y * full.Pitch(p) + 2 * x;
        return (a[0] + a[1] + a[full.Pitch(p)] + a[full.Pitch(p) + 1] + 2) / 4;
    });
}

TEST(Vp9EncModeDecisionLibvpx, CodedPicturesDecodeToTheEncodersReconstruction)
{
    struct Case {
        const char *name;
        Scene scene;
        ZelUint32 width, height, tilesLog2;
        ZelUint8 q, txMode, filter;
        ZelUint8 tId; // of the inter pictures
        bool segments = false; // inter pictures: 1 background (skip), 2 inter (LAST), 3 intra
    } cases[] = {
        {"static", Scene::Static, 200, 120, 0, 60, ZEL_VP9_TX_MODE_ALLOW_32x32, ZEL_VP9_INTER_FILT_EIGHTTAP, 0},
        {"static, upper temporal layer", Scene::Static, 200, 120, 0, 60, ZEL_VP9_TX_MODE_ALLOW_32x32, ZEL_VP9_INTER_FILT_EIGHTTAP, 1},
        {"static, upper temporal layer, segments", Scene::Static, 200, 120, 0, 60, ZEL_VP9_TX_MODE_ALLOW_32x32, ZEL_VP9_INTER_FILT_EIGHTTAP, 1, true},
        {"panning, segments", Scene::Panning, 200, 120, 0, 60, ZEL_VP9_TX_MODE_ALLOW_32x32, ZEL_VP9_INTER_FILT_EIGHTTAP, 1, true},
        {"scene cut, segments", Scene::SceneCut, 200, 120, 0, 140, ZEL_VP9_TX_MODE_ALLOW_16x16, ZEL_VP9_INTER_FILT_EIGHTTAP, 0, true},
        {"panning, two tiles", Scene::Panning, 520, 136, 1, 80, ZEL_VP9_TX_MODE_ALLOW_32x32, ZEL_VP9_INTER_FILT_EIGHTTAP, 0},
        {"panning, 8x8 transforms, low q", Scene::Panning, 200, 120, 0, 20, ZEL_VP9_TX_MODE_ALLOW_8x8, ZEL_VP9_INTER_FILT_BILINEAR, 0},
        {"panning, high q, 16x16 transforms", Scene::Panning, 266, 146, 0, 180, ZEL_VP9_TX_MODE_ALLOW_16x16, ZEL_VP9_INTER_FILT_EIGHTTAP_SMOOTH, 2},
        {"noise", Scene::Noise, 136, 72, 0, 100, ZEL_VP9_TX_MODE_ALLOW_32x32, ZEL_VP9_INTER_FILT_EIGHTTAP_SHARP, 0},
        {"scene cut, four tiles", Scene::SceneCut, 1040, 72, 2, 120, ZEL_VP9_TX_MODE_ALLOW_32x32, ZEL_VP9_INTER_FILT_EIGHTTAP, 0},
        {"4x4 transforms only", Scene::SceneCut, 90, 70, 0, 70, ZEL_VP9_TX_MODE_ONLY_4x4, ZEL_VP9_INTER_FILT_EIGHTTAP, 0},
    };
    ZelUint32 seed = 0;
    for (const Case &k : cases) {
        ++seed;
        SCOPED_TRACE(k.name);
        Decoders d;
        ASSERT_TRUE(d.made);
        Picture src(k.width, k.height), ref(k.width, k.height);
        ZelUint32 interBlocks = 0, intraBlocks = 0, moving = 0;
        for (ZelUint32 f = 0; f < 4; ++f) {
            SCOPED_TRACE(testing::Message() << "picture " << f);
            Source(src, k.scene, f, seed);
            ZelVp9Hdr hdr = f == 0 ? KeyHdr(k.q, k.txMode) : InterHdr(k.q, k.txMode, k.filter);
            if (f > 0 && k.segments) zeltest::Vp9Segments(hdr);
            Coder c(k.width, k.height, k.tilesLog2, hdr, src);
            if (f > 0 && k.segments) {
                c.x.layer.segmentIdBkg = 1;
                c.x.layer.segmentIdInter = 2;
                c.x.layer.segmentIdIntra = 3;
            }
            c.x.layer.tId = f == 0 ? 0 : k.tId;
            c.x.layer.notTl0 = c.x.layer.tId != 0;
            c.x.layer.sceneChange = k.scene == Scene::Static ? 0 : 1;
            ASSERT_TRUE(c.ok);
            c.Encode(f == 0 ? nullptr : &ref.img);
            ASSERT_FALSE(c.failed);
            const std::vector<uint8_t> frame = c.Write();
            ASSERT_FALSE(frame.empty());
            std::string error;
            const std::vector<uint8_t> theirs = d.Libvpx(frame, &error);
            ASSERT_TRUE(error.empty()) << error;
            ZelInt32 status = -1;
            const std::vector<uint8_t> oursDecoded = d.Ours(frame, f * 3000, &status);
            ASSERT_EQ(status, 0);
            const std::vector<uint8_t> encoders = c.rec.I420();
            ASSERT_EQ(theirs.size(), encoders.size());
            ASSERT_EQ(Md5(theirs), Md5(encoders));
            ASSERT_EQ(Md5(oursDecoded), Md5(encoders));
            // Coded, not merely consistent: the reconstruction is near its source.
            EXPECT_GT(Psnr(src, c.rec), k.q <= 100 ? 28.0 : 22.0) << Psnr(src, c.rec);

            c.ForEachBlock([&](ZelUint32 col, ZelUint32 row, ZelUint32 log2, const ZelVp9Mi &m, const ZelVp9MiInter &in) {
                SCOPED_TRACE(testing::Message() << "block " << col << "," << row << " size " << (1u << log2));
                // Blocks never stick out of the grid, and none is a whole 64x64 intra block.
                EXPECT_LE(col + (1u << (log2 - 3)), c.x.miCols);
                EXPECT_LE(row + (1u << (log2 - 3)), c.x.miRows);
                const bool isInter = in.ref_frame[0] > 0;
                if (!isInter) EXPECT_GE(m.depth, 1u);
                // One transform size per block: the largest the block and the frame allow.
                const bool sub8x8 = !isInter && m.partition == ZEL_VP9_PART_SPLIT;
                const ZelUint32 largest = log2 >= 5 ? 3u : log2 - 2;
                EXPECT_EQ(m.tx_size, sub8x8 ? 0u : std::min<ZelUint32>(largest, hdr.maxTxSize));
                if (k.segments && f > 0) {
                    // Each block in the segment of its kind; the background one only skipped ZEROMV.
                    if (!isInter) EXPECT_EQ(m.segment_id, 3u);
                    else if (m.segment_id == 1) EXPECT_TRUE(m.skip && m.y_modes[0] == ZEL_VP9_ZEROMV && in.mv[0][0].x == 0 && in.mv[0][0].y == 0);
                    else EXPECT_EQ(m.segment_id, 2u);
                    if (k.scene == Scene::Static && k.tId > 0) EXPECT_EQ(m.segment_id, 1u) << "static skipped blocks are background";
                }
                if (!isInter) {
                    ++intraBlocks;
                    // Intra pictures measure DC, V and H only for whole blocks (the quadtree of
                    // inter pictures reuses its sub-blocks' modes).
                    if (f == 0 && !sub8x8) EXPECT_LE(m.y_modes[0], ZEL_VP9_H_PRED) << "whole intra block";
                    return;
                }
                ++interBlocks;
                if (k.scene == Scene::Static) {
                    EXPECT_EQ(m.y_modes[0], ZEL_VP9_ZEROMV);
                    EXPECT_EQ(in.mv[0][0].x, 0);
                    EXPECT_EQ(in.mv[0][0].y, 0);
                    if (k.tId > 0) EXPECT_EQ(m.skip, 1u) << "static blocks above the base temporal layer";
                }
                if (k.scene == Scene::Panning) moving += in.mv[0][0].x == 24 && in.mv[0][0].y == 8;
            });
            ref.CopyVisible(c.rec);
        }
        EXPECT_GT(intraBlocks, 0u);
        EXPECT_GT(interBlocks, 0u);
        // The pan (three samples right, one down in the reference) is what most inter blocks find.
        if (k.scene == Scene::Panning) EXPECT_GT(moving, interBlocks / 2) << moving << " of " << interBlocks;
    }
}

// A distortion that depends only on where the block lies in a plane: 100 per sample of distance
// from a target position (flat when the target is far away and the weight 0).
struct Bowl {
    static const ZelUint8 *base;
    static ZelInt32 stride, tx, ty, weight;
    static ZelUint32 Measure(const ZelUint8 *, ZelInt32, const ZelUint8 *ref, ZelInt32)
    {
        const ZelInt64 off = ref - base;
        // Positions lie within 200 samples of the origin: round towards the row.
        const ZelInt32 py = ZelInt32((off + 200 + ZelInt64(stride) * 200) / stride) - 200;
        const ZelInt32 px = ZelInt32(off - ZelInt64(py) * stride);
        return ZelUint32(weight * (std::abs(px - tx) + std::abs(py - ty)));
    }
};
const ZelUint8 *Bowl::base = nullptr;
ZelInt32 Bowl::stride = 0, Bowl::tx = 0, Bowl::ty = 0, Bowl::weight = 0;

TEST(Vp9EncMotionSearch, DiamondSearchFollowsItsOrderRangesAndArea)
{
    std::vector<ZelUint8> plane(1024 * 1024);
    Bowl::base = plane.data() + 512 * 1024 + 512;
    Bowl::stride = 1024;
    const ZelUint8 src[64] = {};
    struct Case {
        const char *name;
        ZelInt32 rangeX, rangeY, tx, weight, lambda, startX, x;
        ZelUint32 bound;
        ZelInt16 wantX, wantY;
        ZelUint32 wantCost;
    } cases[] = {
        // One iteration to (-2, 0), then the one-sample step to (-3, 0); the next neighbour tried,
        // (+1, 0), lands on the former centre.
        {"ranges 2 and 2", 2, 2, -10, 100, 0, 0, 40, ZelVp9MaxCost, -24, 0, 700},
        {"ranges 6 and 6: three iterations", 6, 6, -10, 100, 0, 0, 40, ZelVp9MaxCost, -56, 0, 300},
        {"ranges 16 and 16: stops where nothing is cheaper", 16, 16, -10, 100, 0, 0, 40, ZelVp9MaxCost, -80, 0, 0},
        // Eight equal positions: the first visited, (-2, 0), wins; the step then finds (-1, 0),
        // nearer the predictor.
        {"ties keep the diamond's order", 2, 2, 0, 0, 1, 0, 40, ZelVp9MaxCost, -8, 0, 5},
        // Nothing strictly below the incoming cost: the start stays.
        {"bound not beaten", 2, 2, 0, 0, 1, 0, 40, 5, 0, 0, 5},
        // Block at x 0, start 6 samples left: (-2, 0) would leave a column less than one inside.
        {"reachable area", 2, 2, -10, 100, 0, -48, 0, 400, -56, 0, 300},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Bowl::tx = k.tx + k.x;
        Bowl::ty = 0;
        Bowl::weight = k.weight;
        ZelVp9Mv mv{ZelInt16(k.startX), 0};
        const ZelUint32 cost = ZelVp9DiamondSearchIntPel_(Bowl::base, 1024, src, 8, 64, 64, 8, 8, k.x, 0, k.rangeX, k.rangeY, Bowl::Measure,
                                                          ZelUint32(k.lambda), ZelVp9Mv{0, 0}, &mv, k.bound);
        EXPECT_EQ(mv.x, k.wantX);
        EXPECT_EQ(mv.y, k.wantY);
        EXPECT_EQ(cost, k.wantCost);
    }
}

// The same measures behind other addresses: the search measures position by position with them,
// as a list (not with the even-row 8 x 8 and 16 x 16 searches' own steps: the source's rows held
// in registers, the diamond unrolled where every position is reachable).
ZelUint32 EvenRowsOneByOne(const ZelUint8 *a, ZelInt32 sa, const ZelUint8 *b, ZelInt32 sb) { return ZelSad8x8EvenRows(a, sa, b, sb); }
ZelUint32 EvenRows16OneByOne(const ZelUint8 *a, ZelInt32 sa, const ZelUint8 *b, ZelInt32 sb)
{
    return ZelDistortionFunctions[ZelDistortionTypeFastSAD][4][4](a, sa, b, sb);
}

TEST(Vp9EncMotionSearch, BatchedEvenRowsMeasureGivesTheSameSearch)
{
    const zeltest::Vp9EncoderModule module;
    ASSERT_TRUE(module.up);
    // Noise, so that nearly every position differs, and a plane with an edge (the source block
    // found a few samples away) so that the search walks.
    std::mt19937 rng(11);
    constexpr ZelInt32 kSide = 96, kStride = 128;
    std::vector<ZelUint8> noise(kStride * kSide), edge(kStride * kSide), srcNoise(kStride * kSide);
    for (auto &v : noise) v = ZelUint8(rng());
    for (auto &v : srcNoise) v = ZelUint8(rng());
    for (ZelInt32 y = 0; y < kSide; ++y)
        for (ZelInt32 x = 0; x < kStride; ++x) edge[ZelSizeT(y) * kStride + x] = ZelUint8(((x * 7 + y * 3) & 255) ^ (((x / 5 + y / 9) & 1) * 90));
    // The kernel alone, every count of positions up to eight, at any alignment.
    for (ZelUint32 n = 0; n <= 8; ++n) {
        const ZelUint8 *refs[8];
        for (ZelUint32 k = 0; k < n; ++k) refs[k] = noise.data() + (rng() % 80) * kStride + rng() % 110;
        const ZelUint8 *src = srcNoise.data() + (rng() % 80) * kStride + rng() % 110;
        ZelUint32 out[8] = {};
        ZelVp9Sad8x8EvenRowsBatch_(src, kStride, refs, kStride, n, out);
        for (ZelUint32 k = 0; k < n; ++k) EXPECT_EQ(out[k], ZelSad8x8EvenRows(src, kStride, refs[k], kStride)) << n << " " << k;
    }
    // The searches: equal vectors and costs for many starts, ranges, lambdas and blocks (about
    // half of them at the picture's edges, where some positions are out of reach), 8 x 8 and
    // 16 x 16 blocks.
    const ZelDistortionFn even16 = ZelDistortionFunctions[ZelDistortionTypeFastSAD][4][4];
    for (const ZelInt32 n : {8, 16}) {
        SCOPED_TRACE(n);
        for (const std::vector<ZelUint8> *plane : {&noise, &edge}) {
            for (int t = 0; t < 400; ++t) {
                // A 64 x 64 picture 16 samples inside the plane: every reachable position is in it.
                const ZelUint8 *base = plane->data() + 16 * kStride + 16;
                const ZelInt32 x = ZelInt32(rng() % ZelUint32(65 - n)), y = ZelInt32(rng() % ZelUint32(65 - n)),
                               range = 2 + ZelInt32(rng() % 15);
                const ZelUint32 lambda = rng() % 40;
                const ZelUint8 *src = plane == &edge ? base + (y + 3) * kStride + x - 2 : srcNoise.data() + (16 + y) * kStride + 16 + x;
                const ZelVp9Mv start{ZelInt16((ZelInt32(rng() % 9) - 4) * 8), ZelInt16((ZelInt32(rng() % 9) - 4) * 8)};
                const ZelVp9Mv predictor{ZelInt16(ZelInt32(rng() % 33) - 16), ZelInt16(ZelInt32(rng() % 33) - 16)};
                ZelVp9Mv batched = start, single = start;
                const ZelUint32 a = ZelVp9DiamondSearchIntPel_(base, kStride, src, kStride, 64, 64, n, n, x, y, range, range,
                                                               n == 8 ? ZelSad8x8EvenRows : even16, lambda, predictor, &batched,
                                                               ZelVp9MaxCost);
                const ZelUint32 b = ZelVp9DiamondSearchIntPel_(base, kStride, src, kStride, 64, 64, n, n, x, y, range, range,
                                                               n == 8 ? EvenRowsOneByOne : EvenRows16OneByOne, lambda, predictor, &single,
                                                               ZelVp9MaxCost);
                EXPECT_EQ(a, b) << t;
                EXPECT_EQ(batched.x, single.x) << t;
                EXPECT_EQ(batched.y, single.y) << t;
            }
        }
    }
}

// The 32 x 32 and 64 x 64 even-row measures called straight (the merges' searches) give the same
// vectors and costs as the table's measure taken position by position: noise and an edge, starts,
// ranges, lambdas and blocks at the picture's edges and inside it.
ZelUint32 Even32OneByOne(const ZelUint8 *a, ZelInt32 sa, const ZelUint8 *b, ZelInt32 sb)
{
    return ZelDistortionFunctions[ZelDistortionTypeFastSAD][5][5](a, sa, b, sb);
}
ZelUint32 Even64OneByOne(const ZelUint8 *a, ZelInt32 sa, const ZelUint8 *b, ZelInt32 sb)
{
    return ZelDistortionFunctions[ZelDistortionTypeFastSAD][6][6](a, sa, b, sb);
}

TEST(Vp9EncMotionSearch, LargeBlocksEvenRowsMeasureGivesTheSameSearch)
{
    const zeltest::Vp9EncoderModule module;
    ASSERT_TRUE(module.up);
    std::mt19937 rng(23);
    // A 128 x 128 picture 80 samples inside the plane: every reachable position of a 64 x 64 block
    // (up to 63 samples outside, the block's side plus the search's two more) is in it.
    constexpr ZelInt32 kPic = 128, kMargin = 80, kStride = kPic + 2 * kMargin;
    std::vector<ZelUint8> noise(ZelSizeT(kStride) * kStride), edge(noise.size()), srcNoise(noise.size());
    for (auto &v : noise) v = ZelUint8(rng());
    for (auto &v : srcNoise) v = ZelUint8(rng());
    for (ZelInt32 y = 0; y < kStride; ++y)
        for (ZelInt32 x = 0; x < kStride; ++x) edge[ZelSizeT(y) * kStride + x] = ZelUint8(((x * 7 + y * 3) & 255) ^ (((x / 5 + y / 9) & 1) * 90));
    // The table's measure itself against twice the plain SAD of the even rows.
    for (const ZelInt32 n : {32, 64}) {
        const ZelUint8 *a = noise.data() + ZelSizeT(rng() % 100) * kStride + rng() % 100, *b = srcNoise.data() + ZelSizeT(rng() % 100) * kStride + rng() % 100;
        ZelUint32 plain = 0;
        for (ZelInt32 y = 0; y < n; y += 2)
            for (ZelInt32 x = 0; x < n; ++x) plain += ZelUint32(std::abs(a[ZelSizeT(y) * kStride + x] - b[ZelSizeT(y) * kStride + x]));
        EXPECT_EQ((n == 32 ? Even32OneByOne : Even64OneByOne)(a, kStride, b, kStride), 2 * plain) << n;
    }
    for (const ZelInt32 n : {32, 64}) {
        SCOPED_TRACE(n);
        const ZelUint32 log2 = n == 32 ? 5u : 6u;
        const ZelDistortionFn table = ZelDistortionFunctions[ZelDistortionTypeFastSAD][log2][log2];
        for (const std::vector<ZelUint8> *plane : {&noise, &edge}) {
            for (int t = 0; t < 200; ++t) {
                const ZelUint8 *base = plane->data() + kMargin * kStride + kMargin;
                const ZelInt32 x = ZelInt32(rng() % ZelUint32(kPic + 1 - n)), y = ZelInt32(rng() % ZelUint32(kPic + 1 - n)),
                               range = 2 + ZelInt32(rng() % 15);
                const ZelUint32 lambda = rng() % 40;
                const ZelUint8 *src = plane == &edge ? base + (y + 3) * kStride + x - 2 : srcNoise.data() + (kMargin + y) * kStride + kMargin + x;
                const ZelVp9Mv start{ZelInt16((ZelInt32(rng() % 9) - 4) * 8), ZelInt16((ZelInt32(rng() % 9) - 4) * 8)};
                const ZelVp9Mv predictor{ZelInt16(ZelInt32(rng() % 33) - 16), ZelInt16(ZelInt32(rng() % 33) - 16)};
                ZelVp9Mv straight = start, single = start;
                const ZelUint32 a = ZelVp9DiamondSearchIntPel_(base, kStride, src, kStride, kPic, kPic, n, n, x, y, range, range, table, lambda,
                                                               predictor, &straight, ZelVp9MaxCost);
                const ZelUint32 b = ZelVp9DiamondSearchIntPel_(base, kStride, src, kStride, kPic, kPic, n, n, x, y, range, range,
                                                               n == 32 ? Even32OneByOne : Even64OneByOne, lambda, predictor, &single,
                                                               ZelVp9MaxCost);
                EXPECT_EQ(a, b) << t;
                EXPECT_EQ(straight.x, single.x) << t;
                EXPECT_EQ(straight.y, single.y) << t;
            }
        }
    }
}

// The sub-sample searches' fused bilinear prediction and even-row measure equal the prediction
// made and then measured: every size, every phase pair, at any alignment, on noise and on the
// extremes; and the greedy search over it finds the same vectors and costs.
ZelUint32 Even8(const ZelUint8 *a, ZelInt32 sa, const ZelUint8 *b, ZelInt32 sb) { return ZelDistortionFunctions[ZelDistortionTypeFastSAD][3][3](a, sa, b, sb); }
ZelUint32 Even16(const ZelUint8 *a, ZelInt32 sa, const ZelUint8 *b, ZelInt32 sb) { return ZelDistortionFunctions[ZelDistortionTypeFastSAD][4][4](a, sa, b, sb); }
ZelUint32 Even32(const ZelUint8 *a, ZelInt32 sa, const ZelUint8 *b, ZelInt32 sb) { return ZelDistortionFunctions[ZelDistortionTypeFastSAD][5][5](a, sa, b, sb); }
ZelUint32 Even64(const ZelUint8 *a, ZelInt32 sa, const ZelUint8 *b, ZelInt32 sb) { return ZelDistortionFunctions[ZelDistortionTypeFastSAD][6][6](a, sa, b, sb); }

TEST(Vp9EncMotionSearch, FusedBilinearMeasureEqualsThePredictionMeasured)
{
    const zeltest::Vp9EncoderModule module;
    ASSERT_TRUE(module.up);
    constexpr ZelInt32 kStride = 224, kRows = 160;
    std::mt19937 rng(17);
    std::vector<ZelUint8> noise(kStride * kRows), src(kStride * kRows), high(kStride * kRows, 255), checker(kStride * kRows);
    for (auto &v : noise) v = ZelUint8(rng());
    for (auto &v : src) v = ZelUint8(rng());
    for (ZelInt32 i = 0; i < kStride * kRows; ++i) checker[ZelSizeT(i)] = ((i / kStride + i) & 1) ? 255 : 0;
    std::vector<ZelUint8> pred(64 * 64), scratch(80 * 160);
    const ZelDistortionFn even[4] = {Even8, Even16, Even32, Even64};
    // The AVX2 kernel where the processor has it (the module chose the AVX2 measures).
    const bool avx2 = ZelSad16x16 == ZelSad16x16_Avx2;
    struct Case {
        const char *name;
        const std::vector<ZelUint8> *src, *ref;
    } cases[] = {{"noise", &src, &noise}, {"checker against white", &high, &checker}, {"white against checker", &checker, &high}};
    for (const Case &k : cases)
        for (ZelInt32 log2 = 3; log2 <= 6; ++log2) {
            const ZelInt32 n = 1 << log2;
            for (ZelInt32 fy = 0; fy < 8; ++fy)
                for (ZelInt32 fx = 0; fx < 8; ++fx) {
                    SCOPED_TRACE(testing::Message() << k.name << " size " << n << " phases " << 2 * fx << " " << 2 * fy);
                    // A block at (x, y) of a picture at the plane's (8, 8), its vector whole
                    // samples (wx, wy) and the phases.
                    const ZelInt32 x = ZelInt32(rng() % ZelUint32(kStride - 80 - n)), y = ZelInt32(rng() % ZelUint32(kRows - 24 - n));
                    const ZelInt32 wx = ZelInt32(rng() % 9) - 4, wy = ZelInt32(rng() % 9) - 4;
                    const ZelVp9Mv v{ZelInt16(wx * 8 + fx), ZelInt16(wy * 8 + fy)};
                    const ZelUint8 *origin = k.ref->data() + 8 * kStride + 8;
                    const ZelUint8 *s = k.src->data() + ZelSizeT(rng() % ZelUint32(kRows - n)) * kStride + rng() % ZelUint32(kStride - n);
                    ZelVp9PredictBlock_(origin, kStride, scratch.data(), 80, ZEL_VP9_INTER_FILT_BILINEAR, &v, x, y, n, n, 16384, 16384, 0, 0,
                                        pred.data(), 64);
                    const ZelUint32 want = even[log2 - 3](s, kStride, pred.data(), 64);
                    const ZelUint8 *at = origin + ZelInt64(y + (v.y >> 3)) * kStride + x + (v.x >> 3);
                    EXPECT_EQ(ZelVp9BilinearSadEvenRows_(s, kStride, at, kStride, n, 2 * fx, 2 * fy), want);
                    if (avx2) EXPECT_EQ(ZelVp9BilinearSadEvenRows_Avx2(s, kStride, at, kStride, n, 2 * fx, 2 * fy), want) << "AVX2";
                }
        }
    // The greedy search: the fused measure (the table's even-row measures) against the same
    // measures behind other addresses, which predict and then measure.
    const ZelDistortionFn table[4] = {ZelDistortionFunctions[ZelDistortionTypeFastSAD][3][3], ZelDistortionFunctions[ZelDistortionTypeFastSAD][4][4],
                                      ZelDistortionFunctions[ZelDistortionTypeFastSAD][5][5], ZelDistortionFunctions[ZelDistortionTypeFastSAD][6][6]};
    std::vector<ZelUint8> smooth(kStride * kRows);
    for (ZelInt32 r = 0; r < kRows; ++r)
        for (ZelInt32 c = 0; c < kStride; ++c) smooth[ZelSizeT(r) * kStride + c] = ZelUint8((c * 5 + r * 3 + ((c / 7 + r / 5) & 1) * 60) & 255);
    for (const std::vector<ZelUint8> *plane : {&noise, &smooth})
        for (ZelInt32 log2 = 3; log2 <= 6; ++log2)
            for (int t = 0; t < 60; ++t) {
                const ZelInt32 n = 1 << log2, W = 128, H = 96;
                const ZelUint8 *origin = plane->data() + 24 * kStride + 24;
                const ZelInt32 x = ZelInt32(rng() % ZelUint32(W - n + 1)), y = ZelInt32(rng() % ZelUint32(H - n + 1));
                const ZelUint8 *s = (plane == &smooth ? smooth.data() : src.data()) + ZelSizeT(24 + y + 1) * kStride + 24 + x + 1;
                const ZelVp9Mv start{ZelInt16(ZelInt32(rng() % 64) - 32), ZelInt16(ZelInt32(rng() % 64) - 32)};
                const ZelVp9Mv predictor{ZelInt16(ZelInt32(rng() % 33) - 16), ZelInt16(ZelInt32(rng() % 33) - 16)};
                const ZelUint32 lambda = rng() % 30, bound = plane == &smooth && t % 2 ? ZelVp9MaxCost : 5000 + rng() % 40000;
                ZelVp9Mv a = start, b = start;
                const ZelUint32 ca = ZelVp9GreedySearchSubPel_(origin, kStride, s, kStride, W, H, n, n, x, y, pred.data(), 64, scratch.data(), 80,
                                                               ZEL_VP9_INTER_FILT_BILINEAR, table[log2 - 3], lambda, predictor, &a, bound);
                const ZelUint32 cb = ZelVp9GreedySearchSubPel_(origin, kStride, s, kStride, W, H, n, n, x, y, pred.data(), 64, scratch.data(), 80,
                                                               ZEL_VP9_INTER_FILT_BILINEAR, even[log2 - 3], lambda, predictor, &b, bound);
                EXPECT_EQ(ca, cb) << n << " " << t;
                EXPECT_EQ(a.x, b.x) << n << " " << t;
                EXPECT_EQ(a.y, b.y) << n << " " << t;
            }
}

TEST(Vp9EncMotionSearch, GreedySubPelFindsHalfSamplesAndRefusesStartsOutside)
{
    const zeltest::Vp9EncoderModule module;
    ASSERT_TRUE(module.up);
    // The source is the reference seen half a sample to the right, as the bilinear filter makes
    // it; any other position is worse.
    Picture ref(64, 64), src(64, 64);
    std::mt19937 rng(5);
    ref.Fill([&rng](ZelUint32, ZelUint32, ZelUint32) { return rng() & 255; });
    src.Fill([&ref](ZelUint32 p, ZelUint32 x, ZelUint32 y) {
        const ZelUint8 *r = ref.Plane(p) + y * ref.Pitch(p) + x;
        return (r[0] + r[1] + 1) >> 1;
    });
    std::vector<ZelUint8> pred(72 * 72), scratch(72 * 144);
    const ZelDistortionFn sad = ZelDistortionFunctions[ZelDistortionTypeSAD][4][4];
    const ZelInt32 x = 16, y = 16;
    ZelVp9Mv mv{5, 3}; // truncated to (0, 0) first
    // The incoming best is the whole-sample position's cost, as after the whole-sample search.
    const ZelUint8 *s0 = src.Plane(0) + y * src.Pitch(0) + x;
    const ZelUint32 whole = sad(s0, ZelInt32(src.Pitch(0)), ref.Plane(0) + y * ref.Pitch(0) + x, ZelInt32(ref.Pitch(0))) + 3;
    const ZelUint32 cost = ZelVp9GreedySearchSubPel_(ref.img.lumaOrigin, ZelInt32(ref.img.lumaPitch), s0, ZelInt32(src.Pitch(0)), 64, 64,
                                                     16, 16, x, y, pred.data(), 72, scratch.data(), 72, ZEL_VP9_INTER_FILT_BILINEAR, sad, 1,
                                                     ZelVp9Mv{0, 0}, &mv, whole);
    EXPECT_EQ(mv.x, 4);
    EXPECT_EQ(mv.y, 0);
    EXPECT_EQ(cost, 4u); // no distortion, the rate of (4, 0) from (0, 0)

    struct Case {
        ZelInt32 x, startX;
        bool refused;
    } starts[] = {
        {0, (64 + 4) * 8 + 3, true},  // whole-sample start column W + 4
        {0, (64 + 3) * 8, false},     // W + 3
        {0, -13 * 8, true},           // right edge five samples left of the picture
        {0, -12 * 8, false},
    };
    for (const Case &k : starts) {
        SCOPED_TRACE(k.startX);
        ZelVp9Mv v{ZelInt16(k.startX), 0};
        const ZelUint32 c = ZelVp9GreedySearchSubPel_(ref.img.lumaOrigin, ZelInt32(ref.img.lumaPitch), src.Plane(0), ZelInt32(src.Pitch(0)), 64,
                                                      64, 8, 8, k.x, 0, pred.data(), 72, scratch.data(), 72, ZEL_VP9_INTER_FILT_BILINEAR,
                                                      ZelDistortionFunctions[ZelDistortionTypeSAD][3][3], 1, ZelVp9Mv{0, 0}, &v, 1000000);
        EXPECT_EQ(c == ZelVp9MaxCost, k.refused);
        if (k.refused) EXPECT_EQ(v.x, ZelInt16(k.startX & ~7)) << "still truncated to whole samples";
    }
}

TEST(Vp9EncMotionSearch, MergeNeedsAgreeingQuartersByQuantiser)
{
    const zeltest::Vp9EncoderModule module;
    ASSERT_TRUE(module.up);
    Picture flat(128, 128);
    flat.Fill([](ZelUint32, ZelUint32, ZelUint32) { return 90; });
    ZelVp9EncSLyrData l;
    std::memset(static_cast<void *>(&l), 0, sizeof l);
    l.srcPic = &flat.img;
    l.distortionType = ZelDistortionTypeSAD;
    const ZelVp9Mv tl{0, 0}, near{31, -31}, off{32, 0}, offY{0, -32};
    struct Case {
        ZelUint8 qIdx;
        ZelVp9Mv tr, bl, br;
        bool merged;
    } cases[] = {
        {129, near, near, near, true},  {129, near, near, off, false}, {130, near, near, offY, true}, {130, near, off, off, false},
        {159, off, near, near, true},   {160, off, offY, near, true},  {160, off, offY, off, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << "qIdx " << int(k.qIdx) << " merged " << k.merged);
        l.qIdx = k.qIdx;
        ZelVp9MeCell cell{500, 3, 0, {8, 8}};
        ZelVp9TryMergeInterCu_(&l, nullptr, nullptr, tl, k.tr, k.bl, k.br, 4, 4, 4, 2, &flat.img, ZelVp9MaxCost, &cell);
        if (k.merged) {
            EXPECT_EQ(cell.level, 2u);
            EXPECT_EQ(cell.mv.x, 0); // the first candidate, the top-left quarter's, on a flat picture
            EXPECT_EQ(cell.mv.y, 0);
            EXPECT_EQ(cell.cost, 2u);
        } else {
            EXPECT_EQ(cell.level, 3u);
            EXPECT_EQ(cell.mv.x, 8);
            EXPECT_EQ(cell.cost, 500u);
        }
    }
    // Not beating the split cost keeps the level and resets the vector to the top-left quarter's.
    l.qIdx = 200;
    ZelVp9MeCell cell{500, 3, 0, {8, 8}};
    ZelVp9TryMergeInterCu_(&l, nullptr, nullptr, ZelVp9Mv{16, 0}, off, off, off, 4, 4, 4, 2, &flat.img, 2, &cell);
    EXPECT_EQ(cell.level, 3u);
    EXPECT_EQ(cell.mv.x, 16);
}

TEST(Vp9EncMotionSearch, UnitSearchTakesTheFirstOfEqualCandidates)
{
    const zeltest::Vp9EncoderModule module;
    ASSERT_TRUE(module.up);
    Picture flat(128, 128);
    flat.Fill([](ZelUint32, ZelUint32, ZelUint32) { return 90; });
    ZelVp9EncSLyrData l;
    std::memset(static_cast<void *>(&l), 0, sizeof l);
    l.srcPic = &flat.img;
    l.distortionType = ZelDistortionTypeSAD;
    l.searchRangeX = l.searchRangeY = 16;
    ZelVp9EncTile tile;
    std::memset(static_cast<void *>(&tile), 0, sizeof tile);
    const ZelVp9Mv above{16, 8}, left{-8, 0}, hint{4, 4};
    struct Case {
        const ZelVp9Mv *above, *left, *hint;
        ZelInt16 wantX, wantY;
    } cases[] = {
        {&above, &left, &hint, 16, 8}, // the above vector comes first
        {nullptr, &left, &hint, -8, 0},
        {nullptr, nullptr, &hint, 0, 0}, // zero comes before the hint
        {nullptr, nullptr, nullptr, 0, 0},
    };
    for (const Case &k : cases) {
        ZelVp9MeCell cell{};
        const ZelUint32 cost = ZelVp9EncodeScuLumaInterIntPelNoRecon_(&l, &tile, k.above, k.left, k.hint, 4, 4, 3, &flat.img, &cell);
        EXPECT_EQ(cell.mv.x, k.wantX);
        EXPECT_EQ(cell.mv.y, k.wantY);
        EXPECT_EQ(cell.cost, 3u); // the first candidate's rank, no search position cheaper
        EXPECT_EQ(cost, 3u);
    }
}

TEST(Vp9EncIntraDecision, ModeChoiceByBlockKind)
{
    const zeltest::Vp9EncoderModule module;
    ASSERT_TRUE(module.up);
    // Diagonal stripes: only the diagonal predictors follow them.
    Picture pic(64, 64), rec(64, 64);
    pic.Fill([](ZelUint32, ZelUint32 x, ZelUint32 y) { return ((x + y) / 2 % 2) ? 200 : 40; });
    rec.CopyVisible(pic);
    ZelVp9EncSLyrData l;
    std::memset(static_cast<void *>(&l), 0, sizeof l);
    l.distortionType = ZelDistortionTypeSAD;
    l.aboveLen = 8;
    l.lambdaTable = ZelVp9LambdaTableFor(true);
    static const ZelInt32 noCosts[1000] = {};
    std::vector<ZelVp9Mi> grid(64);
    struct Case {
        const char *name;
        bool flat;
        ZelUint32 log2;
        const ZelInt32 *costs;
        bool diagonal; // the choice follows the stripes
    } cases[] = {
        {"flat 8x8, equal costs: DC", true, 3, noCosts, false},
        {"flat 4x4, equal costs: DC", true, 2, noCosts, false},
        {"stripes 16x16: DC, V or H only", false, 4, KfYModeCost(), false},
        {"stripes 4x4: a diagonal mode", false, 2, noCosts, true},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        l.kfYModeCost = k.costs;
        Picture flat(64, 64);
        flat.Fill([](ZelUint32, ZelUint32, ZelUint32) { return 77; });
        const Picture &s = k.flat ? flat : pic;
        const Picture &r = k.flat ? flat : rec;
        const ZelUint32 at = 16;
        ZelVp9Mi *mi = &grid[2 * 8 + 2];
        std::vector<ZelUint8> dst(64 * 64);
        ZelUint32 cost = 0;
        ZelUint8 mode = 99;
        ZelVp9GetBestIntraModeY_(mi, &l, 0, k.log2, k.log2, s.Plane(0) + at * s.Pitch(0) + at, ZelInt32(s.Pitch(0)),
                                 r.Plane(0) + at * r.Pitch(0) + at, ZelInt32(r.Pitch(0)), dst.data(), 64, 1, 1, 0, 60, &cost, &mode);
        if (k.flat) {
            EXPECT_EQ(mode, ZEL_VP9_DC_PRED);
            EXPECT_EQ(cost, 0u);
        } else if (k.diagonal) {
            EXPECT_TRUE(mode == ZEL_VP9_D45_PRED || mode == ZEL_VP9_D135_PRED || mode == ZEL_VP9_D207_PRED || mode == ZEL_VP9_D63_PRED ||
                        mode == ZEL_VP9_D153_PRED || mode == ZEL_VP9_D117_PRED)
                << int(mode);
        } else {
            EXPECT_LE(mode, ZEL_VP9_H_PRED);
        }
    }
}

// A 16x16 block chosen whole with 8x8 transforms takes the coding its four 8x8 units left in
// place only where each of them coded itself whole in the block's mode: its reconstruction, levels,
// counts and skip are those of the block coded again from the units' neighbours, bit for bit.
TEST(Vp9EncIntraDecision, AWholeBlockReusesItsUnitsCodingOnlyWhereItIsTheSame)
{
    struct Case {
        const char *name;
        ZelUint32 (*fill)(ZelUint32 x, ZelUint32 y);
        bool sameCoding; // every unit whole, 8x8 transforms, the block's mode
    } cases[] = {
        {"smooth: every unit whole DC", [](ZelUint32 x, ZelUint32 y) { return 100 + (x * 7 + y * 3) % 9; }, true},
        {"the first unit split into 4x4, its last sub-block DC",
         [](ZelUint32 x, ZelUint32 y) {
             // Vertical stripes over and in the first unit's top-left 4x4 only: V, V, H, DC.
             return x >= 16 && x < 20 && y >= 15 && y < 20 ? (x & 1 ? 230u : 10u) : 100u;
         },
         false},
        {"the second unit whole in V",
         [](ZelUint32 x, ZelUint32 y) { return x >= 24 && x < 32 && y >= 15 && y < 24 ? (x & 1 ? 230u : 10u) : 100u; }, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Picture src(64, 64);
        src.Fill([&k](ZelUint32 p, ZelUint32 x, ZelUint32 y) { return p ? 128u : k.fill(x, y); });
        Coder c(64, 64, 0, KeyHdr(40, ZEL_VP9_TX_MODE_ALLOW_8x8), src);
        ASSERT_TRUE(c.ok);
        c.rec.CopyVisible(src); // the neighbours as coded pictures would hold them
        ZelVp9EncTile tile;
        ASSERT_NE(ZelVp9EncTileConstruct(&tile, true, 0, ZelAllocatorGetDefault()), nullptr);
        tile.sbWork = c.x.store.data();
        const ZelUint32 col = 2, row = 2, stride = c.x.layer.aboveLen;
        ZelVp9Mi *mi = &c.x.mi[row * stride + col];
        for (ZelUint32 q = 0; q < 4; ++q)
            ZelVp9EncodeScuLumaIntra_(&c.x.layer, &tile, mi + (q >> 1) * stride + (q & 1), col + (q & 1), row + (q >> 1), 40);
        bool same = true;
        for (ZelUint32 q = 0; q < 4; ++q) {
            const ZelVp9Mi &u = mi[(q >> 1) * stride + (q & 1)];
            same = same && u.partition == ZEL_VP9_PART_NONE && u.tx_size == 1 && u.y_modes[3] == mi[stride + 1].y_modes[3];
        }
        if (std::strcmp(k.name, cases[1].name) == 0) {
            ASSERT_EQ(mi->partition, ZEL_VP9_PART_SPLIT);
            ASSERT_EQ(mi->y_modes[3], ZEL_VP9_DC_PRED);
        }
        ASSERT_EQ(same, k.sameCoding);
        const std::vector<ZelVp9Mi> miBefore = c.x.mi;
        const std::vector<ZelInt16> storeBefore = c.x.store;
        const std::vector<ZelUint8> recBefore = c.rec.I420();
        // The block chosen whole whatever its units cost.
        ZelVp9EncodeLargerCuLumaIntra_(&c.x.layer, &tile, mi, col, row, 4, ZelVp9MaxCost);
        ASSERT_EQ(mi->depth, 2u);
        ASSERT_EQ(mi->tx_size, 1u);
        const ZelVp9Mi chosen = *mi;
        const std::vector<ZelInt16> storeReused = c.x.store;
        const std::vector<ZelUint8> recReused = c.rec.I420();
        // The same block coded again, as the units left the picture.
        c.x.mi = miBefore;
        c.x.store = storeBefore;
        c.rec.Clear(0);
        {
            Picture before(64, 64);
            before.Fill([&recBefore](ZelUint32 p, ZelUint32 x, ZelUint32 y) { return p ? 128u : recBefore[y * 64 + x]; });
            c.rec.CopyVisible(before);
        }
        *mi = chosen;
        ZelVp9ReconCuIntraWithFixedTuSize_(&c.x.layer.hdr, &tile, mi, col, row, 4, 4, c.x.miCols, c.x.miRows, &src.img, &c.rec.img, 1);
        EXPECT_EQ(mi->tx_size, chosen.tx_size);
        EXPECT_EQ(mi->skip, chosen.skip);
        const std::vector<ZelUint8> recCoded = c.rec.I420();
        EXPECT_TRUE(std::equal(recCoded.begin(), recCoded.begin() + 64 * 64, recReused.begin())) << "luma reconstruction";
        EXPECT_TRUE(c.x.store == storeReused) << "levels and counts";
        // Coded, not left: the block's samples near its source (the first unit's stripes too).
        double sse = 0;
        for (ZelUint32 y = 16; y < 32; ++y)
            for (ZelUint32 x = 16; x < 32; ++x) sse += std::pow(double(recReused[y * 64 + x]) - k.fill(x, y), 2);
        EXPECT_LT(sse / 256, 200.0);
        ZelVp9EncTileDestruct(&tile);
    }
}

TEST(Vp9EncIntraDecision, FastPartitionOfIntraSuperblocks)
{
    // 72x72: the second superblock column and row are partly outside.
    Picture pic(72, 72);
    pic.Fill([](ZelUint32, ZelUint32 x, ZelUint32 y) {
        if (x < 32 && y < 32) return 128u;                       // flat quarter: one 32x32
        if (x >= 32 && x < 64 && y < 32) return x < 48 ? 60u : 200u; // flat 16x16 halves of different means
        return ((x / 4) * 37u + (y / 4) * 91u) * 53u % 251u;    // busy: every 4x4 cell its own level
    });
    ZelVp9EncSLyrData l;
    std::memset(static_cast<void *>(&l), 0, sizeof l);
    l.srcPic = &pic.img;
    l.frameWidth = l.frameHeight = 72;
    ZelVp9EncTile tile;
    std::memset(static_cast<void *>(&tile), 0, sizeof tile);
    ZelVp9EncTileScratch s;
    std::memset(static_cast<void *>(&s), 0xee, sizeof s);
    ZelVp9AnalyzeSbPartitionFast_(&l, &tile, &s, 60);
    EXPECT_EQ(s.levelMap[0], 1u) << "a quarter of equal means stays whole";
    EXPECT_EQ(s.levelMap[4], 2u) << "two different flat halves: 16x16 blocks (the 32x32 test scales by 16384)";
    EXPECT_EQ(s.levelMap[4 + 2], 2u);
    for (ZelUint32 u : {32u, 33u, 40u, 63u}) {
        EXPECT_EQ(s.levelMap[u], 3u) << u;
        EXPECT_EQ(s.splitMap[u], 2u) << "busy 8x8 units split into 4x4: " << u;
    }
    // A 16x16 block that sticks out of the picture is busy: the superblock at (1, 1) is 8x8
    // units only (a flat picture, so none splits further).
    Picture flat(72, 72);
    flat.Fill([](ZelUint32, ZelUint32, ZelUint32) { return 100; });
    l.srcPic = &flat.img;
    tile.sbCol = tile.sbRow = 1;
    ZelVp9AnalyzeSbPartitionFast_(&l, &tile, &s, 60);
    EXPECT_EQ(s.levelMap[0], 3u);
    EXPECT_EQ(s.splitMap[0], 0u);
    for (ZelUint32 u = 0; u < 64; ++u)
        if ((u & 7) < 2 && (u >> 3) < 2) EXPECT_EQ(s.levelMap[u], 3u) << u;
}

TEST(Vp9EncSuperblock, InterRejectThresholds)
{
    struct Case {
        ZelUint8 qIdx;
        ZelUint32 level;
        ZelUint8 speed, tId;
        ZelUint32 want;
    } cases[] = {
        {100, 3, 1, 0, 49}, {100, 2, 1, 0, 196}, {100, 1, 1, 0, 784}, {100, 2, 1, 1, 784},
        {100, 2, 3, 0, 49u << 8}, {31, 1, 1, 0, 0}, {255, 3, 1, 2, ZelVp9InterRejectThreshold[63]},
    };
    for (const Case &k : cases)
        EXPECT_EQ(ZelVp9InterRejectThresholdFor(k.qIdx, k.level, k.speed, k.tId), k.want)
            << int(k.qIdx) << " level " << k.level << " speed " << int(k.speed) << " tId " << int(k.tId);
}

// A layer without intra blocks codes its intra picture from the half-size lower layer, in the
// largest blocks that fit; the two-layer stream (the lower layer's key picture, then this one
// predicted from it through the format's reference scaling) decodes to the encoder's pictures.
TEST(Vp9EncSuperblock, IntraPictureWithoutIntraBlocksUsesTheLowerLayer)
{
    Picture src(200, 120), lowerSrc(100, 60);
    src.Fill([](ZelUint32 p, ZelUint32 x, ZelUint32 y) { return zeltest::Vp9Detail(p, ZelInt32(x), ZelInt32(y)); });
    Half(lowerSrc, src);
    Decoders d;
    ASSERT_TRUE(d.made);
    Coder lower(100, 60, 0, KeyHdr(80, ZEL_VP9_TX_MODE_ALLOW_32x32), lowerSrc);
    ASSERT_TRUE(lower.ok);
    lower.Encode(nullptr);
    ZelVp9Hdr hdr = InterHdr(80, ZEL_VP9_TX_MODE_ALLOW_32x32, ZEL_VP9_INTER_FILT_EIGHTTAP);
    // The picture's segment 0 predicts from GOLDEN, the lower layer's picture.
    hdr.segmentation_enabled = 1;
    hdr.segmentation_update_map = 1;
    hdr.segmentation_update_data = 1;
    for (auto &p : hdr.segmentation_tree_probs) p = 128;
    hdr.feature_enabled[0][ZEL_VP9_SEG_LVL_REF_FRAME] = 1;
    hdr.feature_value[0][ZEL_VP9_SEG_LVL_REF_FRAME] = ZEL_VP9_GOLDEN_FRAME;
    Coder c(200, 120, 0, hdr, src);
    ASSERT_TRUE(c.ok);
    c.x.layer.segmentIdIntraBl = 0;
    c.x.layer.frameType = ZEL_VP9_ENC_FRAME_TYPE_INTRA;
    c.x.layer.intraAllowed = 0;
    c.x.layer.refIdxState2 = ZEL_VP9_GOLDEN_FRAME;
    c.x.sizeOfItsOwn = true;
    Picture lowerRef(100, 60);
    lowerRef.CopyVisible(lower.rec);
    c.Encode(&lowerRef.img, &lowerRef.img);
    const ZelVp9Mi &first = c.x.MiAt(0, 0);
    EXPECT_EQ(first.depth, 0u) << "superblock (0, 0): one 64x64 block";
    EXPECT_EQ(c.x.inter[0].ref_frame[0], ZEL_VP9_GOLDEN_FRAME);
    EXPECT_EQ(first.y_modes[0], ZEL_VP9_ZEROMV);
    for (ZelUint32 row = 8; row < 15; ++row) EXPECT_EQ(c.x.MiAt(24, row).depth, 3u) << "superblock (24, 8): 8x8 blocks, row " << row;
    EXPECT_GT(Psnr(src, c.rec), 15.0);
    std::string error;
    const auto lowerFrame = lower.Write(), frame = c.Write();
    ASSERT_FALSE(lowerFrame.empty() || frame.empty());
    ASSERT_EQ(Md5(d.Libvpx(lowerFrame, &error)), Md5(lower.rec.I420())) << error;
    ASSERT_EQ(Md5(d.Libvpx(frame, &error)), Md5(c.rec.I420())) << error;
    ZelInt32 status = -1;
    ASSERT_EQ(Md5(d.Ours(lowerFrame, 0, &status)), Md5(lower.rec.I420()));
    ASSERT_EQ(status, 0);
    ASSERT_EQ(Md5(d.Ours(frame, 3000, &status)), Md5(c.rec.I420()));
    ASSERT_EQ(status, 0);
}


// The lowest layer coded by the fastest coder from a half-size layer's decisions (here the fast
// coder's on the half-size picture, as the hierarchical layer's would be): libvpx and our
// decoder give the encoder's reconstruction.
TEST(Vp9EncModeDecisionLibvpx, FastestCoderFromTheHalfSizeLayerDecodes)
{
    struct Case {
        const char *name;
        Scene scene;
        ZelUint32 width, height, tilesLog2;
        ZelUint8 q;
        ZelUint8 speed;
    } cases[] = {
        {"panning", Scene::Panning, 264, 152, 0, 70, 1},
        {"scene cut, two tiles", Scene::SceneCut, 520, 136, 1, 110, 1},
        {"noise, speed 3 (no split check)", Scene::Noise, 136, 88, 0, 90, 3},
    };
    ZelUint32 seed = 40;
    for (const Case &k : cases) {
        ++seed;
        SCOPED_TRACE(k.name);
        Decoders d;
        ASSERT_TRUE(d.made);
        const ZelUint32 hw = k.width / 2, hh = k.height / 2;
        Picture src(k.width, k.height), half(hw, hh), ref(k.width, k.height), halfRef(hw, hh);
        ZelUint32 blocks = 0, pan = 0;
        for (ZelUint32 f = 0; f < 3; ++f) {
            SCOPED_TRACE(testing::Message() << "picture " << f);
            Source(src, k.scene, f, seed);
            Half(half, src);
            const ZelVp9Hdr hdr = f == 0 ? KeyHdr(k.q, ZEL_VP9_TX_MODE_ALLOW_32x32)
                                         : InterHdr(k.q, ZEL_VP9_TX_MODE_ALLOW_32x32, ZEL_VP9_INTER_FILT_EIGHTTAP);
            Coder lower(hw, hh, 0, hdr, half);
            ASSERT_TRUE(lower.ok);
            lower.Encode(f == 0 ? nullptr : &halfRef.img);
            Coder c(k.width, k.height, k.tilesLog2, hdr, src);
            ASSERT_TRUE(c.ok);
            c.x.layer.speedLevel = k.speed;
            c.x.layer.sLyrDataRl = &lower.x.layer;
            if (f > 0) c.pass = Coder::Pass::Fastest;
            c.Encode(f == 0 ? nullptr : &ref.img);
            ASSERT_FALSE(c.failed || lower.failed);
            const std::vector<uint8_t> frame = c.Write();
            ASSERT_FALSE(frame.empty());
            std::string error;
            const std::vector<uint8_t> theirs = d.Libvpx(frame, &error);
            ASSERT_TRUE(error.empty()) << error;
            ZelInt32 status = -1;
            const std::vector<uint8_t> oursDecoded = d.Ours(frame, f * 3000, &status);
            ASSERT_EQ(status, 0);
            const std::vector<uint8_t> encoders = c.rec.I420();
            ASSERT_EQ(Md5(theirs), Md5(encoders));
            ASSERT_EQ(Md5(oursDecoded), Md5(encoders));
            EXPECT_GT(Psnr(src, c.rec), 22.0);
            if (f > 0)
                c.ForEachBlock([&](ZelUint32, ZelUint32, ZelUint32, const ZelVp9Mi &, const ZelVp9MiInter &in) {
                    ++blocks;
                    pan += in.ref_frame[0] > 0 && in.mv[0][0].x == 24 && in.mv[0][0].y == 8;
                });
            ref.CopyVisible(c.rec);
            halfRef.CopyVisible(lower.rec);
        }
        // The half-size layer's vectors, doubled and refined, find the pan (three samples right,
        // one down in the reference) for the textured blocks (the flat patches take any vector).
        if (k.scene == Scene::Panning) EXPECT_GT(pan, blocks / 3) << pan << " of " << blocks;
    }
}

// The hierarchical pass on the half-size input, its motion handed to the lowest layer's motion
// field, then the lowest layer coded by the fastest coder from the pass's decisions: libvpx and
// our decoder give the encoder's reconstruction; the handed-over vectors predict the lowest
// layer's input better than none, and the block marks come along.
TEST(Vp9EncModeDecisionLibvpx, HierarchicalPassThenFastestCoderDecodes)
{
    const ZelUint32 w = 328, h = 200, hw = w / 2, hh = h / 2;
    Decoders d;
    ASSERT_TRUE(d.made);
    Picture src(w, h), half(hw, hh), ref(w, h), hierRef(hw, hh);
    for (ZelUint32 f = 0; f < 3; ++f) {
        SCOPED_TRACE(testing::Message() << "picture " << f);
        Source(src, Scene::Panning, f, 77);
        Half(half, src);
        const ZelVp9Hdr hdr = f == 0 ? KeyHdr(80, ZEL_VP9_TX_MODE_ALLOW_32x32) : InterHdr(80, ZEL_VP9_TX_MODE_ALLOW_32x32, ZEL_VP9_INTER_FILT_EIGHTTAP);
        Coder lowest(w, h, 0, hdr, src);
        Coder hier(hw, hh, 0, hdr, half);
        ASSERT_TRUE(lowest.ok && hier.ok);
        hier.x.layer.upper = &lowest.x.layer;
        for (ZelSizeT i = 0; i < hier.field.size(); ++i) hier.field[i].blockMark = ZelUint8(1 + i % 7);
        if (f > 0) {
            hier.pass = Coder::Pass::Hierarchical;
            hierRef.img.higherLayer = &ref.img;
            hier.Encode(&hierRef.img);
            ASSERT_FALSE(hier.failed);
            // What the pass handed up.
            ZelUint64 sadHanded = 0, sadZero = 0;
            for (ZelUint32 y = 0; y < lowest.x.layer.mbRows; ++y)
                for (ZelUint32 x = 0; x < lowest.x.layer.mbCols; ++x) {
                    const ZelVp9MotionFieldEntry &e = lowest.field[y * lowest.x.layer.mbCols + x];
                    const ZelVp9MiInter &in = hier.x.inter[y * hier.x.stride + x];
                    ASSERT_EQ(e.mv.x, in.ref_frame[0] ? in.mv[0][0].x : 0) << x << "," << y;
                    ASSERT_EQ(e.mv.y, in.ref_frame[0] ? in.mv[0][0].y : 0) << x << "," << y;
                    ASSERT_EQ(e.blockMark, hier.field[(y / 2) * hier.x.layer.mbCols + x / 2].blockMark);
                    sadHanded += e.sad;
                    const ZelUint32 px = 16 * x, py = 16 * y;
                    const ZelUint32 zero = ZelSadBlock(src.Plane(0) + py * src.Pitch(0) + px, ZelInt32(src.Pitch(0)),
                                                       ref.Plane(0) + py * ref.Pitch(0) + px, ZelInt32(ref.Pitch(0)), 16, 16);
                    sadZero += zero;
                    // The lowest layer's input against its own LAST picture.
                    if (e.mv.x == 0 && e.mv.y == 0) ASSERT_EQ(e.sad, zero) << x << "," << y;
                }
            EXPECT_LT(sadHanded * 5, sadZero * 4) << sadHanded << " against " << sadZero << " without motion";
            lowest.x.layer.sLyrDataRl = &hier.x.layer;
            lowest.pass = Coder::Pass::Fastest;
        }
        lowest.Encode(f == 0 ? nullptr : &ref.img);
        ASSERT_FALSE(lowest.failed);
        const std::vector<uint8_t> frame = lowest.Write();
        ASSERT_FALSE(frame.empty());
        std::string error;
        const std::vector<uint8_t> theirs = d.Libvpx(frame, &error);
        ASSERT_TRUE(error.empty()) << error;
        ZelInt32 status = -1;
        const std::vector<uint8_t> oursDecoded = d.Ours(frame, f * 3000, &status);
        ASSERT_EQ(status, 0);
        const std::vector<uint8_t> encoders = lowest.rec.I420();
        ASSERT_EQ(Md5(theirs), Md5(encoders));
        ASSERT_EQ(Md5(oursDecoded), Md5(encoders));
        EXPECT_GT(Psnr(src, lowest.rec), 26.0);
        ref.CopyVisible(lowest.rec);
        // The hierarchical layer is its own reference: its luma reconstruction (the input after
        // an intra picture, which the pass does not code).
        if (f == 0) hierRef.CopyVisible(half);
        else hierRef.CopyVisible(hier.rec);
    }
}

// Block sizes and vectors taken from a hand-set reference layer of a 1280x720 layer: twice the
// reference block (at most 64x64), shrunk at the layer's bottom edge; vectors doubled.
TEST(Vp9EncSuperblock, FastestCoderInheritsSizesAndVectors)
{
    Picture last(1280, 720), src(1280, 720);
    std::mt19937 rng(9);
    last.Fill([&rng](ZelUint32, ZelUint32, ZelUint32) { return 16 + rng() % 224; });
    src.Fill([](ZelUint32, ZelUint32, ZelUint32) { return 0; });
    const ZelVp9Hdr hdr = InterHdr(90, ZEL_VP9_TX_MODE_ALLOW_32x32, ZEL_VP9_INTER_FILT_EIGHTTAP);
    zeltest::Vp9SyntaxHarness reference(640, 360, 0);
    struct Case {
        ZelUint32 sbRow;
        ZelUint8 refDepth;
        ZelInt16 refX, refY;
        ZelUint8 wantDepth;
    } cases[] = {
        {0, 0, 0, 0, 0}, {0, 1, 0, 0, 0}, {0, 2, 0, 0, 1}, {0, 3, 0, 0, 2},
        {11, 0, 0, 0, 2}, // unit row 88 of 90: the 64x64 block shrinks to 16x16
        {0, 0, 3, -2, 0}, // the vector (3, -2) becomes (6, -4)
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << "row " << k.sbRow << " depth " << int(k.refDepth) << " vector " << k.refX << "," << k.refY);
        ZelVp9Mi rm{};
        rm.depth = k.refDepth;
        for (auto &m : rm.y_modes) m = ZEL_VP9_NEWMV;
        ZelVp9MiInter ri{};
        ri.ref_frame[0] = ZEL_VP9_LAST_FRAME;
        for (auto &q : ri.mv) q[0] = ZelVp9Mv{k.refX, k.refY};
        std::fill(reference.mi.begin(), reference.mi.end(), rm);
        std::fill(reference.inter.begin(), reference.inter.end(), ri);
        // The source is the LAST picture seen through the doubled vector: keeping it costs nothing.
        const ZelVp9Mv v{ZelInt16(2 * k.refX), ZelInt16(2 * k.refY)};
        std::vector<ZelUint8> scratch(72 * 144);
        for (ZelUint32 y = 0; y < 720; y += 16)
            for (ZelUint32 x = 0; x < 1280; x += 16)
                ZelVp9PredictBlock_(last.img.lumaOrigin, ZelInt32(last.img.lumaPitch), scratch.data(), 72, ZEL_VP9_INTER_FILT_EIGHTTAP, &v,
                                    ZelInt32(x), ZelInt32(y), 16, 16, 16384, 16384, 0, 0, src.Plane(0) + y * src.Pitch(0) + x,
                                    ZelInt32(src.Pitch(0)));
        ZelVideoCodecImagePad(&src.img);
        Coder c(1280, 720, 0, hdr, src);
        ASSERT_TRUE(c.ok);
        c.x.layer.sLyrDataRl = &reference.layer;
        c.x.layer.subPelEnabled = 0;
        ZelVp9EncTile tile;
        ASSERT_NE(ZelVp9EncTileConstruct(&tile, true, 0, ZelAllocatorGetDefault()), nullptr);
        tile.miColEnd = ZelUint16(c.x.miCols);
        tile.miRowEnd = ZelUint16(c.x.miRows);
        tile.sbWork = c.x.store.data();
        tile.sbRow = ZelUint16(k.sbRow);
        tile.sbIdx = k.sbRow * c.x.sbCols;
        ZelVideoCodecImage *refs[3] = {&last.img, nullptr, nullptr};
        ZelVp9EncodeSbFastest_(&c.x.layer, &tile, refs);
        ZelVp9EncTileDestruct(&tile);
        const ZelVp9Mi &m = c.x.MiAt(0, 8 * k.sbRow);
        const ZelVp9MiInter &in = c.x.inter[8 * k.sbRow * c.x.stride];
        EXPECT_EQ(m.depth, k.wantDepth);
        EXPECT_EQ(in.ref_frame[0], ZEL_VP9_LAST_FRAME);
        EXPECT_EQ(in.mv[0][0].x, v.x);
        EXPECT_EQ(in.mv[0][0].y, v.y);
        if (k.refX == 0 && k.refY == 0) EXPECT_EQ(m.y_modes[0], ZEL_VP9_ZEROMV);
    }
}

// The background segment (its blocks skipped as ZEROMV by the segment's feature) goes only to
// static blocks of upper temporal layers that are ZEROMV and skipped.
TEST(Vp9EncSuperblock, BackgroundSegmentOnlyForSkippedZeroMvBlocks)
{
    Picture pic(64, 64), moved(64, 64);
    std::mt19937 rng(3);
    pic.Fill([&rng](ZelUint32, ZelUint32, ZelUint32) { return 16 + rng() % 200; });
    moved.Fill([&pic](ZelUint32 p, ZelUint32 x, ZelUint32 y) { return pic.Plane(p)[y * pic.Pitch(p) + std::min(x + 1, pic.W(p) - 1)]; });
    struct Case {
        const char *name;
        ZelUint8 isStatic, tId;
        ZelVp9Mv mv, nearest;
        bool movedSource;
        ZelUint8 wantMode, wantSegment;
    } cases[] = {
        {"static, zero vector, no residual", 1, 1, {0, 0}, {8, 0}, false, ZEL_VP9_ZEROMV, 1},
        {"temporal layer 0", 1, 0, {0, 0}, {8, 0}, false, ZEL_VP9_ZEROMV, 2},
        {"zero vector equal to nearest: NEARESTMV", 1, 1, {0, 0}, {0, 0}, false, ZEL_VP9_NEARESTMV, 2},
        {"a residual left", 1, 1, {0, 0}, {8, 0}, true, ZEL_VP9_ZEROMV, 2},
        {"not static", 0, 1, {0, 0}, {8, 0}, false, ZEL_VP9_ZEROMV, 2},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        const ZelVp9Hdr hdr = InterHdr(60, ZEL_VP9_TX_MODE_ALLOW_32x32, ZEL_VP9_INTER_FILT_EIGHTTAP);
        Coder c(64, 64, 0, hdr, k.movedSource ? moved : pic);
        ASSERT_TRUE(c.ok);
        ZelVp9EncSLyrData &l = c.x.layer;
        l.tId = k.tId;
        l.segmentIdBkg = 1;
        l.segmentIdInter = 2;
        ZelVp9EncTile tile;
        ASSERT_NE(ZelVp9EncTileConstruct(&tile, true, 0, ZelAllocatorGetDefault()), nullptr);
        tile.sbWork = c.x.store.data();
        ZelVideoCodecImage *refs[3] = {&pic.img, nullptr, nullptr};
        const ZelVp9MeCell cell{0, 2, k.isStatic, k.mv};
        const ZelUint8 segment = ZelVp9ReconCuInterFast_(&l, &tile, &cell, &c.x.mi[0], &c.x.inter[0], 0, 0, 4, 60, refs, k.nearest, ZelVp9Mv{16, 0});
        ZelVp9EncTileDestruct(&tile);
        EXPECT_EQ(c.x.mi[0].y_modes[0], k.wantMode);
        EXPECT_EQ(segment, k.wantSegment);
        EXPECT_EQ(c.x.mi[0].segment_id, k.wantSegment);
    }
}

// Tile columns share nothing the mode decisions write: coded on one thread each, a picture's
// decisions, bytes and reconstruction are those of the same tiles coded one after the other.
TEST(ThreadsVp9EncModeDecision, TilesOnTheirOwnThreadsDecideAsInSequence)
{
    const ZelUint32 w = 1040, h = 72;
    Picture first(w, h), second(w, h), ref(w, h);
    Source(first, Scene::Panning, 0, 5);
    Source(second, Scene::Panning, 1, 5);
    Coder key(w, h, 2, KeyHdr(90, ZEL_VP9_TX_MODE_ALLOW_32x32), first);
    ASSERT_TRUE(key.ok);
    key.Encode(nullptr);
    ref.CopyVisible(key.rec);
    const ZelVp9Hdr hdr = InterHdr(90, ZEL_VP9_TX_MODE_ALLOW_32x32, ZEL_VP9_INTER_FILT_EIGHTTAP);
    std::vector<uint8_t> frames[2], pictures[2];
    for (int threaded = 0; threaded < 2; ++threaded) {
        Coder c(w, h, 2, hdr, second);
        ASSERT_TRUE(c.ok);
        c.Encode(&ref.img, nullptr, threaded != 0);
        ASSERT_FALSE(c.failed);
        frames[threaded] = c.Write();
        pictures[threaded] = c.rec.I420();
    }
    ASSERT_FALSE(frames[0].empty());
    EXPECT_EQ(Md5(frames[0]), Md5(frames[1]));
    EXPECT_EQ(Md5(pictures[0]), Md5(pictures[1]));
}

// The pool jobs of the mode-decision and hierarchical passes, one per tile column on the pool's
// workers: the dispatcher's single wait per task on the completion semaphore returns once all
// are done, and what they decided is what the same tiles decide one after the other.
TEST(ThreadsVp9EncModeDecision, TileJobsOnThePoolCompleteThePass)
{
    const ZelUint32 w = 1040, h = 72;
    Picture first(w, h), second(w, h), ref(w, h), half(w / 2, h / 2), halfRef(w / 2, h / 2);
    Source(first, Scene::Panning, 0, 6);
    Source(second, Scene::Panning, 1, 6);
    Half(halfRef, first);
    Half(half, second);
    Coder key(w, h, 2, KeyHdr(90, ZEL_VP9_TX_MODE_ALLOW_32x32), first);
    ASSERT_TRUE(key.ok);
    key.Encode(nullptr);
    ref.CopyVisible(key.rec);
    const ZelVp9Hdr hdr = InterHdr(90, ZEL_VP9_TX_MODE_ALLOW_32x32, ZEL_VP9_INTER_FILT_EIGHTTAP);

    std::unique_ptr<ZelVp9Encoder> e(new ZelVp9Encoder());
    ASSERT_NE(ZelMutexConstruct(&e->threadMutex, ZEL_MUTEX_TYPE_RECURSIVE), nullptr);
    ZelSemaphore &done = e->sem[ZEL_VP9_ENCODER_SEMAPHORES - 1];
    ASSERT_NE(ZelSemaphoreConstruct(&done, 0), nullptr);
    ZelThreadPool pool;
    ASSERT_NE(ZelThreadPoolConstruct(&pool, "vp9md", 0, 0, 4, 16, ZelAllocatorGetDefault()), nullptr);
    e->frameRefs[0] = &ref.img;
    e->hierRefPic = &halfRef.img;

    // One pass of jobs over a coder's tiles, as the dispatcher runs it.
    const auto runPass = [&](Coder &c, ZelThreadPoolFunction job) {
        const ZelUint32 n = c.x.Tiles();
        std::vector<ZelVp9EncTile> tiles(n);
        std::vector<ZelVp9EncTileTask> tasks(n);
        for (ZelUint32 t = 0; t < n; ++t) {
            ASSERT_NE(ZelVp9EncTileConstruct(&tiles[t], true, 0, ZelAllocatorGetDefault()), nullptr);
            const ZelVp9EncTile bounds = c.x.Tile(t);
            tiles[t].miColStart = bounds.miColStart;
            tiles[t].miColEnd = bounds.miColEnd;
            tiles[t].miRowStart = bounds.miRowStart;
            tiles[t].miRowEnd = bounds.miRowEnd;
            tiles[t].sbWork = bounds.sbWork;
            tiles[t].status = -1;
            tasks[t] = ZelVp9EncTileTask{t, e.get(), &c.x.layer, &tiles[t], &c.scratches[t], nullptr};
        }
        e->numTiles[0] = n;
        e->tasksDone = 0;
        for (auto &task : tasks) ASSERT_TRUE(ZelThreadPoolExecute(&pool, job, &task));
        for (ZelUint32 t = 0; t < n; ++t) ZelSemaphoreAcquire_(&done);
        ZelMutexLock(&e->threadMutex);
        EXPECT_EQ(e->tasksDone, n);
        ZelMutexUnlock(&e->threadMutex);
        for (auto &tile : tiles) {
            EXPECT_EQ(tile.status, 0);
            ZelVp9EncTileDestruct(&tile);
        }
    };

    Coder pooled(w, h, 2, hdr, second), alone(w, h, 2, hdr, second);
    ASSERT_TRUE(pooled.ok && alone.ok);
    runPass(pooled, ZelVp9EncodeSb_);
    alone.Encode(&ref.img);
    EXPECT_EQ(Md5(pooled.Write()), Md5(alone.Write()));
    EXPECT_EQ(Md5(pooled.rec.I420()), Md5(alone.rec.I420()));

    Coder hierPooled(w / 2, h / 2, 1, hdr, half), hierAlone(w / 2, h / 2, 1, hdr, half);
    ASSERT_TRUE(hierPooled.ok && hierAlone.ok);
    hierAlone.pass = Coder::Pass::Hierarchical;
    // The driver sets the hierarchical layer up before the pass (the jobs only read it).
    hierPooled.x.layer.usePrevFrameMvs = 0;
    hierPooled.x.layer.hdr.maxTxSize = 1;
    runPass(hierPooled, ZelVp9EncodeHierarchicalSb_);
    hierAlone.Encode(&halfRef.img);
    EXPECT_EQ(0, std::memcmp(hierPooled.x.mi.data(), hierAlone.x.mi.data(), hierPooled.x.mi.size() * sizeof(ZelVp9Mi)));
    EXPECT_EQ(0, std::memcmp(hierPooled.x.inter.data(), hierAlone.x.inter.data(), hierPooled.x.inter.size() * sizeof(ZelVp9MiInter)));
    // The hierarchical pass reconstructs the luma alone, all its search reads: its chroma planes
    // keep what the coder left in them.
    EXPECT_EQ(Md5(hierPooled.rec.I420(1)), Md5(hierAlone.rec.I420(1)));

    ZelThreadPoolDestruct(&pool);
    ZelSemaphoreDestruct(&done);
    ZelMutexDestruct(&e->threadMutex);
}

TEST(Vp9EncDecisionDeathTest, BrokenPreconditionsStop)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const zeltest::Vp9EncoderModule module;
    ASSERT_TRUE(module.up);
    Picture src(200, 120), wrong(90, 60);
    src.Fill([](ZelUint32, ZelUint32, ZelUint32) { return 1; });
    wrong.Fill([](ZelUint32, ZelUint32, ZelUint32) { return 1; });
    ZelVp9Hdr hdr = InterHdr(80, ZEL_VP9_TX_MODE_ALLOW_32x32, ZEL_VP9_INTER_FILT_EIGHTTAP);
    Coder c(200, 120, 0, hdr, src);
    ZelVp9EncTile tile;
    ASSERT_NE(ZelVp9EncTileConstruct(&tile, true, 0, ZelAllocatorGetDefault()), nullptr);
    tile.sbWork = c.x.store.data();
    ZelVideoCodecImage *refs[3] = {nullptr, &wrong.img, nullptr};
    const std::string inter = "Video/Vp9/Codec/Encoder/ZelVp9EncInter_", intra = "Video/Vp9/Codec/Encoder/ZelVp9EncIntra_";
    EXPECT_DEATH(ZelVp9EncodeCuLumaIntraBlNoRecon_(&c.x.layer, &tile, 0, 0, 4, 1, refs),
                 ZelAssertionRegex("0", "ZelVp9EncodeCuLumaIntraBlNoRecon_", inter));
    c.x.layer.refIdxState2 = ZEL_VP9_GOLDEN_FRAME;
    EXPECT_DEATH(ZelVp9EncodeCuLumaIntraBlNoRecon_(&c.x.layer, &tile, 0, 0, 4, 1, refs),
                 ZelAssertionRegex("refPics[refPicIdx]->width == (sLyrData->frameWidth >> 1)", "ZelVp9EncodeCuLumaIntraBlNoRecon_", inter));
    c.x.layer.segmentIdIntraBl = 8;
    EXPECT_DEATH(ZelVp9EncodeIntraBl_(&c.x.layer, &tile, &c.x.mi[0], &c.x.inter[0], 0, 0, 4, 80, refs),
                 ZelAssertionRegex("sLyrData->segmentIdIntraBl < ZEL_VP9_MAX_SEGMENTS", "ZelVp9EncodeIntraBl_", inter));
    c.x.mi[0].depth = 0;
    EXPECT_DEATH(ZelVp9EncodeChromaIntraFollowingLuma_(&c.x.layer, &tile, &c.x.mi[0], 0, 0, 5),
                 ZelAssertionRegex("mi->depth >= 2", "ZelVp9EncodeChromaIntraFollowingLuma_", intra));
    c.x.mi[0].partition = ZEL_VP9_PART_HORZ;
    EXPECT_DEATH(ZelVp9ChooseBestIntraModeAndReconCuWithFixedTuSize_(&c.x.layer, &tile, &c.x.mi[0], 0, 0, 4, 4),
                 ZelAssertionRegex("mi->partition == ZEL_VP9_PART_NONE", "ZelVp9ChooseBestIntraModeAndReconCuWithFixedTuSize_", intra));
    EXPECT_DEATH(ZelVp9EncodeLargerCuLumaIntra_(&c.x.layer, &tile, &c.x.mi[0], 0, 0, 6, 0),
                 ZelAssertionRegex("cuSizeLog2 >= 4 && cuSizeLog2 <= 5", "ZelVp9EncodeLargerCuLumaIntra_", intra));
    EXPECT_DEATH(ZelVp9EncodeSbFastest_(&c.x.layer, &tile, refs),
                 ZelAssertionRegex("sLyrDataRl != 0", "ZelVp9EncodeSbFastest_", "Video/Vp9/Codec/Encoder/ZelVp9EncSb_"));
    c.x.layer.frameType = ZEL_VP9_ENC_FRAME_TYPE_INTRA;
    EXPECT_DEATH(ZelVp9EncodeHierarchicalSbOne_(&c.x.layer, &tile, &c.scratches[0], &src.img),
                 ZelAssertionRegex("sLyrData->frameType != ZEL_VIDEOCODECFRAMETYPE_Intra", "ZelVp9EncodeHierarchicalSb_",
                                   "Video/Vp9/Codec/Encoder/ZelVp9EncSb_"));
    ZelVp9EncTileDestruct(&tile);
}

}  // namespace
}  // namespace vp9_enc_mode_decision_test
