// The VP9 encoder's mode decisions on one layer's picture, for tests and benchmarks: source and
// reconstruction pictures, the key-frame and inter-frame headers, the encoder's mode costs, and a
// coder that runs the fast superblock coder over every superblock into the tile writers'
// harness, so that what it decided can be written and decoded.
#ifndef ZEL_TESTS_COMMON_VP9_MODE_DECISION_BED_H
#define ZEL_TESTS_COMMON_VP9_MODE_DECISION_BED_H

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "Video/Common/ZelDistortion.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9Encoder.h"
#include "Video/Vp9/Codec/Common/ZelVp9DefaultProbs.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9EncCost.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9EncSb_.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9EncTables.h"
#include "common/ZelVp9SyntaxHarness.h"

namespace zeltest {

// A picture of the layer's size: planes with margins, padded past the visible area.
struct Picture {
    ZelVideoCodecImage img{};
    bool ok;
    Picture(ZelUint32 w, ZelUint32 h) : ok(ZelVideoCodecImageConstruct(&img, w, h, 96, 48, 0, false, 0, ZelAllocatorGetDefault()) != nullptr) {}
    ~Picture()
    {
        if (ok) ZelVideoCodecImageDestruct(&img);
    }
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
    // Every sample, margins included, set to v.
    void Clear(ZelUint8 v)
    {
        for (ZelUint32 p = 0; p < 3; ++p) {
            const ZelInt64 m = p ? img.chromaMargin : img.lumaMargin;
            for (ZelInt64 y = -m; y < ZelInt64(H(p)) + m; ++y) std::memset(Plane(p) + y * ZelInt64(Pitch(p)) - m, v, ZelSizeT(W(p) + 2 * m));
        }
    }
    // The visible samples of the first planes (3: the whole picture as I420, 1: the luma alone).
    std::vector<uint8_t> I420(ZelUint32 planes = 3) const
    {
        std::vector<uint8_t> out;
        for (ZelUint32 p = 0; p < planes; ++p)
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

inline double Psnr(const Picture &a, const Picture &b)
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

inline ZelVp9Hdr KeyHdr(ZelUint8 q, ZelUint8 txMode)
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

inline ZelVp9Hdr InterHdr(ZelUint8 q, ZelUint8 txMode, ZelUint8 filter)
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

// A picture with detail, flat patches and gradients, sample (x, y) of plane p; shifted positions
// make panning pictures.
inline ZelUint32 Vp9Detail(ZelUint32 p, ZelInt32 x, ZelInt32 y)
{
    const ZelUint32 xs = ZelUint32(x + 4096), ys = ZelUint32(y + 4096);
    ZelUint32 v = ((xs * xs / 13 + ys * 7) ^ (xs * 5 + ys * ys / 19)) & 255;
    if ((xs / 24 + ys / 20) % 4 == 0) v = 60 + 30 * p;   // flat patches
    if ((xs / 40) % 3 == 1) v = (xs * 2 + ys) & 255;     // gradients
    return p ? 64 + v / 2 : v;
}

// The encoder's key-frame mode costs, as the encoder object computes them.
inline const ZelInt32 *KfYModeCost()
{
    struct Costs {
        ZelInt32 v[10][10][10];
    };
    static const Costs costs = [] {
        Costs c{};
        for (int a = 0; a < 10; ++a)
            for (int l = 0; l < 10; ++l) ZelVp9CostTokens_(c.v[a][l], ZelVp9KfYModeProbs[a][l], ZelVp9EncIntraModeTree, 0, 0);
        return c;
    }();
    return &costs.v[0][0][0];
}

// The encoder module (the distortion table among it) up for the life of the record.
struct Vp9EncoderModule {
    const bool up = ZelVp9EncoderInitialize();
    Vp9EncoderModule() = default;
    ~Vp9EncoderModule()
    {
        if (up) ZelVp9EncoderUninitialize();
    }
    Vp9EncoderModule(const Vp9EncoderModule &) = delete;
    Vp9EncoderModule &operator=(const Vp9EncoderModule &) = delete;
};

// A byte for a new coder's reconstruction before the coder writes it, another for each coder:
// a sample the coder never writes then differs between two coders whatever the heap held.
inline ZelUint8 UnwrittenFill()
{
    static std::atomic<unsigned> n{0};
    return ZelUint8(0x35u + 0x4Bu * n.fetch_add(1));
}

// One layer's picture coded by the fast superblock coder: the writers' harness holds the mode
// information and the coefficient store, the encoder writes its reconstruction into rec.
struct Coder {
    Vp9EncoderModule module;
    zeltest::Vp9SyntaxHarness x;
    Picture rec;
    std::vector<ZelVp9MotionFieldEntry> field;
    std::vector<ZelVp9EncTileScratch> scratches;
    bool ok = false;
    // The coder: the fast one, the fastest one (from layer.sLyrDataRl), or the hierarchical pass
    // (LAST its reference picture, its motion exported to layer.upper).
    enum class Pass { Fast, Fastest, Hierarchical } pass = Pass::Fast;
    std::atomic<bool> failed{false}; // a tile's buffers could not be had

    Coder(ZelUint32 w, ZelUint32 h, ZelUint32 tilesLog2, const ZelVp9Hdr &hdr, const Picture &src) : x(w, h, tilesLog2), rec(w, h)
    {
        ZelVp9EncSLyrData &l = x.layer;
        ok = module.up && rec.ok && tilesLog2 <= l.maxLog2TileCols; // a picture too narrow for that many tiles is refused
        if (rec.ok) rec.Clear(UnwrittenFill());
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
        scratches.assign(x.Tiles(), ZelVp9EncTileScratch{});
    }

    // Every superblock, tile by tile, in the writers' order; with threads, each tile column on a
    // thread of its own (tiles share nothing the mode decisions write).
    void Encode(ZelVideoCodecImage *last, ZelVideoCodecImage *golden = nullptr, bool threads = false)
    {
        ZelVideoCodecImage *refs[3] = {last, golden, nullptr};
        if (threads) {
            std::vector<std::thread> pool;
            for (ZelUint32 t = 0; t < x.Tiles(); ++t) pool.emplace_back([this, t, &refs] { EncodeTile(t, refs); });
            for (auto &th : pool) th.join();
            return;
        }
        for (ZelUint32 t = 0; t < x.Tiles(); ++t) EncodeTile(t, refs);
    }

    void EncodeTile(ZelUint32 t, ZelVideoCodecImage *const refs[3])
    {
        ZelVp9EncTile tile;
        if (ZelVp9EncTileConstruct(&tile, true, 0, ZelAllocatorGetDefault()) == nullptr) {
            failed = true;
            return;
        }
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
                if (pass == Pass::Fastest) ZelVp9EncodeSbFastest_(&x.layer, &tile, refs);
                else if (pass == Pass::Hierarchical) ZelVp9EncodeHierarchicalSbOne_(&x.layer, &tile, &scratches[t], refs[0]);
                else ZelVp9EncodeSbFast_(&x.layer, &tile, &scratches[t], refs);
            }
        ZelVp9EncTileDestruct(&tile);
    }

    // The frame's bytes; empty when the writer refused.
    std::vector<uint8_t> Write()
    {
        ZelInt32 status = -1;
        // The writer wants room for a superblock's worst case before each one.
        auto frame = x.Write(false, &status, 4u << 20);
        return status == 0 ? frame : std::vector<uint8_t>();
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

} // namespace zeltest

#endif
