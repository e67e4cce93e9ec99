// The mode decisions against two real decoders: pictures coded by the fast superblock coder
// (intra pictures from their 4x4 means, inter pictures searched, merged and refined, with intra
// tried on expensive blocks) are written by the tile writers and decoded by libvpx and by our
// decoder, and both decoders' pictures equal the encoder's own reconstruction, sample for sample.
// Then the searches' and decisions' own rules, each on a picture built to show it.
#include <gtest/gtest.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <cmath>
#include <random>

#include "Crypto/ZelMd5.h"
#include "Os/ZelDataBuffer.h"
#include "Video/Common/ZelDistortion.h"
#include "Video/Vp9/Codec/Common/ZelVp9DefaultProbs.h"
#include "Video/Vp9/Codec/Decoder/ZelVp9Decoder.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9EncCost.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9EncInter_.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9EncIntra_.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9EncSb_.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9EncTables.h"
#include "common/ZelVp9SyntaxHarness.h"

namespace vp9_enc_mode_decision_test {
namespace {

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

// A picture of the layer's size: planes with margins, padded past the visible area.
struct Picture {
    ZelVideoCodecImage img{};
    Picture(ZelUint32 w, ZelUint32 h) { EXPECT_NE(ZelVideoCodecImageConstruct(&img, w, h, 96, 48, 0, false, 0, ZelAllocatorGetDefault()), nullptr); }
    ~Picture() { ZelVideoCodecImageDestruct(&img); }
    Picture(const Picture &) = delete;
    Picture &operator=(const Picture &) = delete;
    ZelUint8 *Plane(ZelUint32 p) const { return p == 0 ? img.lumaOrigin : p == 1 ? img.uOrigin : img.vOrigin; }
    ZelUint32 Pitch(ZelUint32 p) const { return p ? img.chromaPitch : img.lumaPitch; }
    ZelUint32 W(ZelUint32 p) const { return p ? (img.width + 1) / 2 : img.width; }
    ZelUint32 H(ZelUint32 p) const { return p ? (img.height + 1) / 2 : img.height; }
    template <typename F> void Fill(F f)
    {
        for (ZelUint32 p = 0; p < 3; ++p)
            for (ZelUint32 y = 0; y < H(p); ++y)
                for (ZelUint32 x = 0; x < W(p); ++x) Plane(p)[y * Pitch(p) + x] = ZelUint8(f(p, x, y));
        ZelVideoCodecImagePad(&img);
    }
    std::vector<uint8_t> I420() const
    {
        std::vector<uint8_t> out;
        for (ZelUint32 p = 0; p < 3; ++p)
            for (ZelUint32 y = 0; y < H(p); ++y) out.insert(out.end(), Plane(p) + y * Pitch(p), Plane(p) + y * Pitch(p) + W(p));
        return out;
    }
    // The visible area of another picture, padded: what a decoder keeps as a reference.
    void CopyVisible(const Picture &o)
    {
        for (ZelUint32 p = 0; p < 3; ++p)
            for (ZelUint32 y = 0; y < H(p); ++y) std::memcpy(Plane(p) + y * Pitch(p), o.Plane(p) + y * o.Pitch(p), W(p));
        ZelVideoCodecImagePad(&img);
    }
};

double Psnr(const Picture &a, const Picture &b)
{
    double se = 0;
    ZelSizeT n = 0;
    for (ZelUint32 y = 0; y < a.H(0); ++y)
        for (ZelUint32 x = 0; x < a.W(0); ++x, ++n) {
            const double d = double(a.Plane(0)[y * a.Pitch(0) + x]) - double(b.Plane(0)[y * b.Pitch(0) + x]);
            se += d * d;
        }
    return se == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * double(n) / se);
}

ZelVp9Hdr KeyHdr(ZelUint8 q, ZelUint8 txMode)
{
    ZelVp9Hdr h;
    std::memset(&h, 0, sizeof h);
    h.frame_type = ZEL_VP9_KEY_FRAME;
    h.show_frame = 1;
    h.error_resilient_mode = 1;
    h.frameIsIntra = 1;
    h.color_space = ZEL_VP9_CS_BT_601;
    h.frame_parallel_decoding_mode = 1;
    h.base_q_idx = q;
    h.tx_mode = txMode;
    h.maxTxSize = txMode > ZEL_VP9_TX_MODE_ALLOW_32x32 ? 3 : txMode;
    for (auto &p : h.segmentation_tree_probs) p = 255;
    for (auto &p : h.segmentation_pred_prob) p = 255;
    return h;
}

ZelVp9Hdr InterHdr(ZelUint8 q, ZelUint8 txMode, ZelUint8 filter)
{
    ZelVp9Hdr h = KeyHdr(q, txMode);
    h.frame_type = ZEL_VP9_NON_KEY_FRAME;
    h.frameIsIntra = 0;
    h.refresh_frame_flags = 1;
    h.ref_frame_idx[0] = 0;
    h.ref_frame_idx[1] = 1;
    h.ref_frame_idx[2] = 2;
    h.interpolation_filter = filter;
    h.reference_mode = ZEL_VP9_SINGLE_REFERENCE;
    return h;
}

// The encoder's key-frame mode costs, as the encoder object computes them.
const ZelInt32 *KfYModeCost()
{
    static ZelInt32 costs[10][10][10];
    static bool made = false;
    if (!made) {
        for (int a = 0; a < 10; ++a)
            for (int l = 0; l < 10; ++l) ZelVp9CostTokens_(costs[a][l], ZelVp9KfYModeProbs[a][l], ZelVp9EncIntraModeTree, 0, 0);
        made = true;
    }
    return &costs[0][0][0];
}

// One layer's picture coded by the fast superblock coder: the writers' harness holds the mode
// information and the coefficient store, the encoder writes its reconstruction into rec.
struct Coder {
    zeltest::Vp9SyntaxHarness x;
    Picture rec;
    std::vector<ZelVp9MotionFieldEntry> field;
    ZelVp9EncTileScratch scratch{};

    Coder(ZelUint32 w, ZelUint32 h, ZelUint32 tilesLog2, const ZelVp9Hdr &hdr, const Picture &src) : x(w, h, tilesLog2), rec(w, h)
    {
        ZelDistortionInitialize();
        ZelVp9EncSLyrData &l = x.layer;
        EXPECT_LE(tilesLog2, l.maxLog2TileCols) << "the picture is too narrow for that many tiles";
        l.hdr = hdr;
        l.srcPic = const_cast<ZelVideoCodecImage *>(&src.img);
        l.recPic = &rec.img;
        const bool intra = hdr.frameIsIntra != 0;
        l.frameType = intra ? ZEL_VP9_ENC_FRAME_TYPE_INTRA : 0;
        l.lambdaTable = ZelVp9LambdaTableFor(intra);
        l.kfYModeCost = KfYModeCost();
        l.distortionType = ZelDistortionTypeFastSAD;
        l.qIdx = hdr.base_q_idx;
        l.speedLevel = 1;
        l.searchRangeX = l.searchRangeY = 16;
        l.subPelEnabled = 1;
        l.refIdxState = ZEL_VP9_LAST_FRAME;
        l.reconstructPicture = 1;
        l.intraAllowed = 1;
        l.sceneChange = 1;
        l.mbCols = (w + 15) / 16;
        l.mbRows = (h + 15) / 16;
        l.numMbs = l.mbCols * l.mbRows;
        field.assign(l.numMbs, ZelVp9MotionFieldEntry{});
        l.motionField = field.data();
    }

    // Every superblock, tile by tile, in the writers' order.
    void Encode(ZelVideoCodecImage *last, ZelVideoCodecImage *golden = nullptr)
    {
        ZelVideoCodecImage *refs[3] = {last, golden, nullptr};
        for (ZelUint32 t = 0; t < x.Tiles(); ++t) {
            ZelVp9EncTile tile;
            ASSERT_NE(ZelVp9EncTileConstruct(&tile, true, 0, ZelAllocatorGetDefault()), nullptr);
            const ZelVp9EncTile bounds = x.Tile(t);
            tile.miColStart = bounds.miColStart;
            tile.miColEnd = bounds.miColEnd;
            tile.miRowStart = bounds.miRowStart;
            tile.miRowEnd = bounds.miRowEnd;
            tile.sbWork = bounds.sbWork;
            for (ZelUint32 r = 0; r < x.sbRows; ++r)
                for (ZelUint32 c = tile.miColStart / 8u; c * 8 < tile.miColEnd; ++c) {
                    tile.sbCol = ZelUint16(c);
                    tile.sbRow = ZelUint16(r);
                    tile.sbIdx = r * x.sbCols + c;
                    ZelVp9EncodeSbFast_(&x.layer, &tile, &scratch, refs);
                }
            ZelVp9EncTileDestruct(&tile);
        }
    }

    std::vector<uint8_t> Write()
    {
        ZelInt32 status = -1;
        // The writer wants room for a superblock's worst case before each one.
        auto frame = x.Write(false, &status, 4u << 20);
        EXPECT_EQ(status, 0);
        return frame;
    }

    // Each coded block once: its top-left unit and log2 size (the walk the writer makes).
    template <typename F> void ForEachBlock(F f)
    {
        for (ZelUint32 sr = 0; sr < x.sbRows; ++sr)
            for (ZelUint32 sc = 0; sc < x.sbCols; ++sc)
                for (ZelUint32 p = 0; p < 64;) {
                    const ZelUint32 col = sc * 8 + (ZelVp9ZOrder8x8[p] & 7), row = sr * 8 + (ZelVp9ZOrder8x8[p] >> 3);
                    if (col >= x.miCols || row >= x.miRows) {
                        ++p;
                        continue;
                    }
                    const ZelVp9Mi &m = x.MiAt(col, row);
                    f(col, row, 6u - m.depth, m, x.inter[row * x.stride + col]);
                    p += 64u >> (2 * m.depth);
                }
    }
};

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

ZelUint32 Detail(ZelUint32 p, ZelInt32 x, ZelInt32 y)
{
    const ZelUint32 xs = ZelUint32(x + 4096), ys = ZelUint32(y + 4096);
    ZelUint32 v = ((xs * xs / 13 + ys * 7) ^ (xs * 5 + ys * ys / 19)) & 255;
    if ((xs / 24 + ys / 20) % 4 == 0) v = 60 + 30 * p;   // flat patches
    if ((xs / 40) % 3 == 1) v = (xs * 2 + ys) & 255;     // gradients
    return p ? 64 + v / 2 : v;
}

void Source(Picture &pic, Scene scene, ZelUint32 f, ZelUint32 seed)
{
    std::mt19937 rng(seed * 977 + f);
    switch (scene) {
    case Scene::Static: pic.Fill([](ZelUint32 p, ZelUint32 x, ZelUint32 y) { return Detail(p, ZelInt32(x), ZelInt32(y)); }); break;
    case Scene::Panning:
        // Three samples right and one down per picture (chroma: the rounded half).
        pic.Fill([f](ZelUint32 p, ZelUint32 x, ZelUint32 y) {
            return p ? Detail(p, ZelInt32(x + (3 * f + 1) / 2), ZelInt32(y + f / 2)) : Detail(p, ZelInt32(x + 3 * f), ZelInt32(y + f));
        });
        break;
    case Scene::Noise: pic.Fill([&rng](ZelUint32, ZelUint32, ZelUint32) { return rng() & 255; }); break;
    case Scene::SceneCut:
        pic.Fill([f](ZelUint32 p, ZelUint32 x, ZelUint32 y) {
            return f < 2 ? Detail(p, ZelInt32(x + 2 * f), ZelInt32(y)) : 255 - Detail(p, ZelInt32(y * 3 + f), ZelInt32(x / 2));
        });
        break;
    }
}

TEST(Vp9EncModeDecisionLibvpx, CodedPicturesDecodeToTheEncodersReconstruction)
{
    struct Case {
        const char *name;
        Scene scene;
        ZelUint32 width, height, tilesLog2;
        ZelUint8 q, txMode, filter;
        ZelUint8 tId; // of the inter pictures
    } cases[] = {
        {"static", Scene::Static, 200, 120, 0, 60, ZEL_VP9_TX_MODE_ALLOW_32x32, ZEL_VP9_INTER_FILT_EIGHTTAP, 0},
        {"static, upper temporal layer", Scene::Static, 200, 120, 0, 60, ZEL_VP9_TX_MODE_ALLOW_32x32, ZEL_VP9_INTER_FILT_EIGHTTAP, 1},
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
            const ZelVp9Hdr hdr = f == 0 ? KeyHdr(k.q, k.txMode) : InterHdr(k.q, k.txMode, k.filter);
            Coder c(k.width, k.height, k.tilesLog2, hdr, src);
            c.x.layer.tId = f == 0 ? 0 : k.tId;
            c.x.layer.notTl0 = c.x.layer.tId != 0;
            c.x.layer.sceneChange = k.scene == Scene::Static ? 0 : 1;
            c.Encode(f == 0 ? nullptr : &ref.img);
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

}  // namespace
}  // namespace vp9_enc_mode_decision_test
