// Test harness of the VP9 tile writers: a layer whose mode information and levels a test fills
// by hand (or at random), written by the count pass, the compressed header and the superblock
// writer into a complete frame, and reconstructed with the shared intra tools the way a decoder
// does, so that a real decoder's output can be compared with ours.
#ifndef ZEL_TESTS_COMMON_VP9_SYNTAX_HARNESS_H
#define ZEL_TESTS_COMMON_VP9_SYNTAX_HARNESS_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "Video/Vp9/Codec/Common/ZelVp9CabacInLine.h"
#include "Video/Vp9/Codec/Common/ZelVp9CodecCommon.h"
#include "Video/Vp9/Codec/Common/ZelVp9CodecCommonInter_.h"
#include "Video/Vp9/Codec/Common/ZelVp9CodecCommonIntra_.h"
#include "Os/ZelMemory.h"
#include "Video/CodecCommon/ZelVideoCodecImage.h"
#include "Video/Vp9/Codec/Common/ZelVp9DefaultProbs.h"
#include "Video/Vp9/Codec/Common/ZelVp9InvQuantTrans.h"
#include "Video/Vp9/Codec/Common/ZelVp9InvTransform.h"
#include "Video/Vp9/Codec/Common/ZelVp9LoopFilterFrame.h"
#include "Video/Vp9/Codec/Common/ZelVp9LoopFilterLevels.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9EncBlockSyntax.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9EncCompressedHdr.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9EncSyntax.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9EncTables.h"

namespace zeltest {

// One coded block: col and row count 8x8 units from the frame's corner, the sizes are log2 of
// samples, so 64x32 is 6 and 5, and a 2 marks a side of 4 samples inside a single unit. tileStart
// is the first unit column of its tile; nothing left of it is available for prediction or
// contexts.
struct Vp9Block {
    ZelUint32 col, row, wLog2, hLog2, tileStart;
};

// State of one frame, used in a fixed order: set layer.hdr, fill mi, inter, store and blocks (by
// hand or with Vp9RandomFrame), call Write, then Reconstruct and last LoopFilter. Write also
// leaves the edges that LoopFilter needs, and Count the counts that DecoderCounts starts from.
struct Vp9SyntaxHarness {
    // The mi units are 8x8 samples and stride spans whole superblocks: 176x144 gives miCols 22,
    // miRows 18, 3x3 superblocks and a stride of 24, so each row of mi has two units past the
    // frame's edge.
    ZelUint32 width, height, miCols, miRows, sbCols, sbRows, stride;
    ZelVp9EncSLyrData layer;
    std::vector<ZelVp9Mi> mi;
    std::vector<ZelVp9MiInter> inter;
    std::vector<ZelInt16> store;
    std::vector<ZelVp9BlockCtxCache> cache;
    std::vector<ZelUint8> above[5];
    std::vector<Vp9Block> blocks; // decoding order
    std::vector<ZelVp9MiInter> prevInter; // the previous frame's vectors, when they are used
    std::vector<ZelUint8> prevSegmentIds;  // the previous frame's segment map (miCols per row), when used
    std::vector<ZelUint8> recon[3];
    ZelUint32 reconStride[3];
    ZelVp9EncCounts counts{};
    ZelVp9FrameContext fc{};
    // An inter frame whose references all have another size (a layer over the lower one): its
    // size is written, not taken from a reference.
    bool sizeOfItsOwn = false;
    // The saved context the frame starts from (its slot frame_context_idx).
    ZelVp9FrameContext startContext = ZelVp9DefaultFrameContext;

    Vp9SyntaxHarness(ZelUint32 w, ZelUint32 h, ZelUint32 tileColsLog2) : width(w), height(h)
    {
        miCols = (w + 7) / 8;
        miRows = (h + 7) / 8;
        sbCols = (miCols + 7) / 8;
        sbRows = (miRows + 7) / 8;
        stride = 8 * sbCols;
        std::memset(static_cast<void *>(&layer), 0, sizeof layer);
        layer.frameWidth = layer.renderWidth = w;
        layer.frameHeight = layer.renderHeight = h;
        layer.miCols = ZelUint16(miCols);
        layer.miRows = ZelUint16(miRows);
        layer.sb64Cols = ZelUint16(sbCols);
        layer.sb64Rows = ZelUint16(sbRows);
        layer.aboveLen = stride;
        ZelVp9GetTileColBounds_(&layer.minLog2TileCols, &layer.maxLog2TileCols, sbCols);
        layer.tile_cols_log2 = ZelUint8(tileColsLog2);
        layer.speedLevel = 1;
        mi.assign(stride * 8 * sbRows, ZelVp9Mi{});
        inter.assign(mi.size(), ZelVp9MiInter{});
        cache.assign(mi.size(), ZelVp9BlockCtxCache{});
        store.assign(ZelSizeT(sbCols) * sbRows * ZEL_VP9_SB_COEF_VALUES, 0);
        // The layer points into these vectors, so they must not be resized afterwards, and a
        // copied harness would point into the arrays of its source.
        layer.mi = mi.data();
        layer.miInter[0] = inter.data();
        const ZelSizeT sizes[5] = {stride, stride, 2 * stride + 8, stride + 4, stride + 4};
        for (int i = 0; i < 5; ++i) above[i].assign(sizes[i], 0);
        // Whole superblocks: a transform block may reach past the mode-information grid.
        const ZelUint32 aw = sbCols * 64, ah = sbRows * 64;
        reconStride[0] = aw;
        reconStride[1] = reconStride[2] = aw / 2;
        recon[0].assign(ZelSizeT(aw) * ah, 0);
        recon[1].assign(ZelSizeT(aw / 2) * (ah / 2), 0);
        recon[2].assign(ZelSizeT(aw / 2) * (ah / 2), 0);
    }

    ~Vp9SyntaxHarness()
    {
        for (auto &t : tokenStores) ZelVp9EncTokenStoreDestruct_(&t);
        // The masks go back with the same row count and allocator that EnableLoopFilter built them
        // with, and the common module is released just when this object brought it up.
        if (layer.lfMasksBuilt) ZelVp9LoopFilterDestruct_(&layer.lfMasks, 8 * sbRows, ZelAllocatorGetDefault());
        if (kernels) ZelVp9CodecCommonUninitialize();
    }
    bool kernels = false; // the filter's kernel table is up
    // The count pass's token stores, one a tile, when UseTokenStores gave them (the writer then
    // replays them); none: the writer codes from the levels.
    std::vector<ZelVp9EncTokenStore> tokenStores;
    // Gives each tile a fresh store, so layer.tile_cols_log2 must be final. The old stores are
    // destructed first because assign overwrites their records. Tile hands out pointers into the
    // vector; Count starts a store and Write replays it.
    void UseTokenStores(ZelAllocator *allocator)
    {
        for (auto &t : tokenStores) ZelVp9EncTokenStoreDestruct_(&t);
        tokenStores.assign(Tiles(), ZelVp9EncTokenStore{});
        for (auto &t : tokenStores) ZelVp9EncTokenStoreConstruct_(&t, allocator);
    }
    void DropTokenStores()
    {
        for (auto &t : tokenStores) ZelVp9EncTokenStoreDestruct_(&t);
        tokenStores.clear();
    }
    // Called by Write before each superblock's writer.
    std::function<void(const ZelVp9EncTile &)> beforeWriteSb;
    // RandomLevels fills about a third of its blocks densely, every magnitude up to the largest
    // category's (for writers' tests only: no decoder's dequantisation bound is kept).
    bool denseLevels = false;
    Vp9SyntaxHarness(const Vp9SyntaxHarness &) = delete;
    Vp9SyntaxHarness &operator=(const Vp9SyntaxHarness &) = delete;

    // The frame filters at this level and sharpness (with the format's default deltas).
    bool EnableLoopFilter(ZelUint8 level, ZelUint8 sharpness)
    {
        // Must come before Write, which computes the filter levels from this header and clears the
        // edges. A second call changes level and sharpness while masks and kernels are kept. On
        // false the header fields are already set.
        ZelVp9Hdr &h = layer.hdr;
        h.loop_filter_level = level;
        h.loop_filter_sharpness = sharpness;
        h.loop_filter_delta_enabled = 1;
        // With no update flagged, the header carries no deltas, so the values below must equal
        // those a decoder holds after a reset: 1, 0, -1, -1, and zero for the modes.
        h.loop_filter_delta_update = 0;
        const ZelInt8 refDeltas[4] = {1, 0, -1, -1};
        std::memcpy(h.loop_filter_ref_deltas, refDeltas, sizeof refDeltas);
        h.loop_filter_mode_deltas[0] = h.loop_filter_mode_deltas[1] = 0;
        if (!kernels && !(kernels = ZelVp9CodecCommonInitialize())) return false;
        if (!layer.lfMasksBuilt) {
            if (ZelVp9LoopFilterConstruct_(&layer.lfMasks, stride, 8 * sbRows, ZelAllocatorGetDefault()) == nullptr) return false;
            layer.lfMasksBuilt = 1;
        }
        layer.loopFilterPicture = 1;
        return true;
    }

    // The loop filter over the reconstruction, from the edges the writer left.
    void LoopFilter()
    {
        // Needs the whole frame reconstructed: intra prediction reads unfiltered neighbours, so
        // filtering earlier would change later blocks. Without masks or at level 0 the picture
        // stays as it is.
        if (!layer.lfMasksBuilt || layer.hdr.loop_filter_level == 0) return;
        ZelVideoCodecImage img;
        std::memset(static_cast<void *>(&img), 0, sizeof img);
        // The image record borrows the recon planes as its samples. Its size is in whole 8x8
        // units: a width of 100 is filtered as 104.
        ZelVideoCodecImageConstructHeader(&img, miCols * 8, miRows * 8);
        img.lumaOrigin = recon[0].data();
        img.uOrigin = recon[1].data();
        img.vOrigin = recon[2].data();
        img.lumaPitch = reconStride[0];
        img.chromaPitch = reconStride[1];
        ZelVp9LoopFilterRegion_(0, 0, sbCols, sbRows, &layer.lfMasks, &img, miCols * 8, miRows * 8);
    }

    bool Lossless() const
    {
        const ZelVp9Hdr &h = layer.hdr;
        return h.base_q_idx == 0 && h.delta_q_y_dc == 0 && h.delta_q_uv_dc == 0 && h.delta_q_uv_ac == 0;
    }

    // One transform block's levels added to the prediction at dst.
    void AddResidual(const ZelInt16 *levels, ZelUint32 size, ZelUint32 type, ZelUint8 *dst, ZelUint32 dstStride)
    {
        // levels is packed, size values a row. Lossless takes the Walsh-Hadamard path, which is
        // fixed to 4x4, so a lossless frame must hold no larger transform. Otherwise type 0 to 3
        // picks the inverse: DCT both ways, the two mixed forms, ADST both ways.
        const ZelInt32 q = layer.hdr.base_q_idx;
        ZelInt16 scratch[32 * 32];
        if (Lossless()) {
            ZelVp9InvQuant4x4_(levels, 4, scratch, 4, q, q);
            ZelVp9InvWhtAdd4x4_(scratch, 4, dst, ZelInt32(dstStride));
            return;
        }
        auto fn = type == 0 ? ZelVp9InvQuantDctAdd_ : type == 1 ? ZelVp9InvQuantDctAdstAdd_ : type == 2 ? ZelVp9InvQuantAdstDctAdd_ : ZelVp9InvQuantAdstAdd_;
        fn(levels, ZelInt32(size), dst, ZelInt32(dstStride), scratch, ZelInt32(size), q, q, ZelInt32(size));
    }

    // Superblocks are shared out by rounding down, and the result is in 8x8 units: with 9
    // superblocks and 2 tiles, tile 1 starts at superblock 9 >> 1 = 4, unit 32, so tile 0 has 4
    // and tile 1 has 5. t equal to Tiles() gives stride, which can pass miCols.
    ZelUint32 TileStart(ZelUint32 t) const { return ((t * sbCols) >> layer.tile_cols_log2) * 8; }
    ZelUint32 Tiles() const { return 1u << layer.tile_cols_log2; }
    ZelVp9Mi &MiAt(ZelUint32 col, ZelUint32 row) { return mi[row * stride + col]; }
    // Any unit of a superblock leads to the start of its run of values: with 3 superblock columns,
    // unit (10, 17) gives superblock 2 * 3 + 1 = 7.
    ZelInt16 *Sb(ZelUint32 col, ZelUint32 row) { return &store[ZelSizeT((row / 8) * sbCols + col / 8) * ZEL_VP9_SB_COEF_VALUES]; }

    // A block's record over all its units (the grid has room past the frame's edge).
    void Fill(const Vp9Block &b, const ZelVp9Mi &m, const ZelVp9MiInter &mInter)
    {
        // A 32x64 block covers 4 x 8 units, a block with a 4-sample side still one. All units get
        // the same record, so a neighbour can read whichever one it touches.
        const ZelUint32 bw = b.wLog2 > 3 ? 1u << (b.wLog2 - 3) : 1u, bh = b.hLog2 > 3 ? 1u << (b.hLog2 - 3) : 1u;
        for (ZelUint32 y = 0; y < bh; ++y)
            for (ZelUint32 x = 0; x < bw; ++x) {
                mi[(b.row + y) * stride + b.col + x] = m;
                inter[(b.row + y) * stride + b.col + x] = mInter;
            }
    }

    // A fresh view on the harness's shared arrays; their contents are not copied, so the mode
    // cache, levels and above contexts carry over between tiles and passes. The caller still sets
    // sbCol, sbRow and sbIdx before each superblock and clears the left context at the start of
    // each superblock row.
    ZelVp9EncTile Tile(ZelUint32 t)
    {
        ZelVp9EncTile tile;
        std::memset(static_cast<void *>(&tile), 0, sizeof tile);
        ZelVp9EncTileSetBounds_(&tile, t, layer.tile_cols_log2, sbCols, miCols, miRows);
        for (int i = 0; i < 5; ++i) tile.aboveContexts[i] = above[i].data();
        tile.sbWork = store.data();
        tile.prevMiInter = prevInter.empty() ? nullptr : prevInter.data();
        if (!prevSegmentIds.empty()) {
            tile.prevSegmentIds = prevSegmentIds.data();
            tile.pitchPrevSegmentIds = ZelInt32(miCols);
            tile.prevSegmentIdWidthInMis = ZelInt32(miCols);
            tile.prevSegmentIdHeightInMis = ZelInt32(miRows);
        }
        tile.miWork = cache.data();
        tile.tokenStore = tokenStores.empty() ? nullptr : &tokenStores[t];
        return tile;
    }
    void ClearAbove()
    {
        for (auto &a : above) std::fill(a.begin(), a.end(), 0);
    }

    // Count pass over every tile (frame counts and cache); modelCoefs false leaves the model's
    // coefficient counts as the count pass left them.
    void Count(bool modelCoefs = true)
    {
        // Starts from zero each time, so counts holds one frame. The above contexts are cleared
        // once because each tile column starts at the top of the frame once; the left context is
        // cleared for each superblock row, as nothing left of a tile may be used. The superblock
        // order must equal that of Write, since the contexts depend on what was visited before.
        ZelVp9EncCountsClear_(&counts);
        ClearAbove();
        for (ZelUint32 t = 0; t < Tiles(); ++t) {
            ZelVp9EncTile tile = Tile(t);
            if (tile.tokenStore != nullptr) ZelVp9EncTokenStoreStartCount_(&tokenStores[t]);
            for (ZelUint32 r = 0; r < sbRows; ++r) {
                ZelVp9EncTileClearLeftContext(&tile);
                for (ZelUint32 c = tile.miColStart / 8; c * 8 < tile.miColEnd; ++c) {
                    tile.sbCol = ZelUint16(c);
                    tile.sbRow = ZelUint16(r);
                    tile.sbIdx = r * sbCols + c;
                    ZelVp9UpdateCountsSb_(&layer, &tile, &counts);
                }
            }
        }
        if (modelCoefs) ZelVp9EncCountsModelCoefs_(&counts);
    }

    // The whole frame; status of the first failing superblock in *status.
    std::vector<uint8_t> Write(bool noCountUpdate, ZelInt32 *status, ZelSizeT capacity = 0, bool countPass = true)
    {
        // Lays the uncompressed header, the compressed header and the tiles into one buffer. On
        // failure the result is empty and *status holds the code. With countPass false the counts
        // and the cache are those of an earlier Count, which must fit the present mode
        // information.
        ZelVp9Hdr &h = layer.hdr;
        *status = 0;
        if (countPass) Count();
        else
            for (auto &t : tokenStores) ZelVp9EncTokenStoreEndWrite_(&t); // as the encoder's writing without counts
        // Reset for each frame, then passed to the compressed header and on to the superblocks,
        // which must be coded with the same probabilities the decoder will have.
        fc = startContext;
        // Without a capacity, 64 KiB plus 4 bytes a pixel: 166912 bytes for 176x144. The vector
        // must not grow while bs points into it.
        std::vector<uint8_t> frame(capacity ? capacity : 64 * 1024 + ZelSizeT(width) * height * 4, 0);
        ZelBitstream bs;
        ZelBitstreamConstruct(&bs, frame.data(), ZelUint(frame.size()), 0);
        h.header_size_in_bytes = 0;
        if ((*status = ZelVp9HdrWriteUncompressedHdr_(&h, &layer, &bs, sizeOfItsOwn)) != 0) return {};
        if (layer.lfMasksBuilt) {
            ZelVp9LoopFilterSetLevels_(&h, layer.lfMasks.levels);
            std::memset(layer.lfMasks.edges, 0, sizeof(ZelUint32) * stride * 8 * sbRows);
        }
        // The header ends with the 16-bit size of the compressed header, unknown until that is
        // written. Its place is taken before the zero bits that fill up the byte: at bit 137 the
        // field starts at 121 and writing goes on at 144.
        const ZelUint32 sizeField = ZelUint32(bs.bitPos) - 16;
        while (bs.lastByteBit != 0) ZelPutOneBit(&bs, 0);
        ZelVp9Cabac c;
        ZelVp9CabacStart_(&c, &bs);
        if ((*status = ZelVp9HdrWriteCompressedHdr_(&h, &fc, &counts, &c, noCountUpdate)) != 0) return {};
        ZelVp9CabacFinish_(&c);
        ZelVp9HdrPatchHeaderSize_(&bs, sizeField, ZelUint16(ZelUint32(bs.bytePos) - c.startBytePos));
        // Count left the above contexts as they were at the bottom of the frame; the writer must
        // start from zero like a decoder.
        ClearAbove();
        for (ZelUint32 t = 0; t < Tiles(); ++t) {
            const ZelUint32 sizePos = ZelUint32(bs.bytePos);
            // Each tile but the last is preceded by its size in four bytes, reserved here and
            // filled in when the tile is finished.
            if (t + 1 < Tiles()) ZelPutBits(&bs, 0, 32);
            ZelVp9CabacStart_(&c, &bs);
            ZelVp9EncTile tile = Tile(t);
            if (tile.tokenStore != nullptr) ZelVp9EncTokenStoreStartWrite_(&tokenStores[t]);
            for (ZelUint32 r = 0; r < sbRows && *status == 0; ++r) {
                ZelVp9EncTileClearLeftContext(&tile);
                for (ZelUint32 col = tile.miColStart / 8; col * 8 < tile.miColEnd && *status == 0; ++col) {
                    tile.sbCol = ZelUint16(col);
                    tile.sbRow = ZelUint16(r);
                    tile.sbIdx = r * sbCols + col;
                    if (beforeWriteSb) beforeWriteSb(tile);
                    *status = ZelVp9WriteSb_(&layer, &tile, &fc, &c);
                }
            }
            // Ended before the status check, so a failed tile does not leave its store in the
            // writing state.
            if (tile.tokenStore != nullptr) ZelVp9EncTokenStoreEndWrite_(&tokenStores[t]);
            if (*status != 0) return {};
            ZelVp9CabacFinish_(&c);
            if (t + 1 < Tiles()) {
                const ZelUint32 size = ZelUint32(bs.bytePos) - c.startBytePos;
                // Most significant byte first: a tile of 300 bytes gets 00 00 01 2C.
                for (int i = 0; i < 4; ++i) frame[sizePos + ZelUint32(i)] = uint8_t(size >> (24 - 8 * i));
            }
        }
        frame.resize(bs.bytePos);
        return frame;
    }

    // What a decoder counts for the frame's backward adaptation: the count pass's counts and the
    // single_ref_p1 symbols (0, LAST) of the inter blocks, which the encoder does not count.
    ZelVp9Counts DecoderCounts()
    {
        // Works on a copy, so counts itself stays unchanged. Needs blocks and counts of this same
        // frame, and inter blocks with LAST as their single reference, as Vp9RandomFrame makes
        // them, because the zero branch is the one counted.
        ZelVp9Counts c = counts.c;
        const ZelVp9Hdr &h = layer.hdr;
        for (const Vp9Block &b : blocks) {
            const ZelVp9Mi &m = MiAt(b.col, b.row);
            if (inter[b.row * stride + b.col].ref_frame[0] <= ZEL_VP9_NONE) continue;
            // With the reference fixed by the segment, the stream holds no reference symbol.
            if (h.segmentation_enabled && h.feature_enabled[m.segment_id][ZEL_VP9_SEG_LVL_REF_FRAME]) continue;
            const ZelVp9MiInter *a = b.row > 0 ? &inter[(b.row - 1) * stride + b.col] : nullptr;
            const ZelVp9MiInter *l = b.col > b.tileStart ? &inter[b.row * stride + b.col - 1] : nullptr;
            const auto last = [](const ZelVp9MiInter *e) { return e->ref_frame[0] == ZEL_VP9_LAST_FRAME ? 1u : 0u; };
            const auto intraRef = [](const ZelVp9MiInter *e) { return e->ref_frame[0] <= ZEL_VP9_NONE; };
            // Context from the neighbours' references: 2 with no neighbour or with intra ones
            // alone; with a single inter one, 4 if it is LAST and 0 if not; with two, 2 for each
            // that is LAST. So LAST above and intra left give 4, LAST above and another reference
            // left give 2.
            ZelUint32 ctx = 2;
            if (a && l) {
                if (intraRef(a) && intraRef(l)) ctx = 2;
                else if (intraRef(a) || intraRef(l)) ctx = 4 * last(intraRef(a) ? l : a);
                else ctx = 2 * last(a) + 2 * last(l);
            } else if (a || l) {
                ctx = intraRef(a ? a : l) ? 2 : 4 * last(a ? a : l);
            }
            ++c.singleRef[ctx][0][0];
        }
        return c;
    }

    // This frame's segment map, for a next frame's prediction.
    std::vector<ZelUint8> SegmentIds() const
    {
        std::vector<ZelUint8> ids(ZelSizeT(miCols) * miRows);
        ZelVp9CopySegmentIds_(ids.data(), miCols, mi.data(), stride, miCols, miRows);
        return ids;
    }

    // ---- Filling ----
    // Levels of one transform block at random: a few low-frequency values, the count stored.
    template <typename Rng>
    void RandomLevels(Rng &rng, ZelUint32 plane, ZelUint32 col, ZelUint32 row, ZelUint32 bx4, ZelUint32 by4, ZelUint32 tx)
    {
        // col and row just select the superblock; bx4 and by4 place the block inside it in 4x4
        // units of the plane. Luma at (2, 4) begins at level 4 * 4 * 64 + 2 * 4 = 1032 and has its
        // count at 4 * 16 + 2 = 66, the one count entry written whatever the transform size.
        ZelInt16 *sb = Sb(col, row);
        const ZelUint32 planeSide = plane ? 32 : 64, countSide = plane ? 8 : 16;
        ZelInt16 *lv = sb + (plane == 0 ? ZEL_VP9_SB_COEF_Y : plane == 1 ? ZEL_VP9_SB_COEF_U : ZEL_VP9_SB_COEF_V);
        ZelInt16 *nz = sb + (plane == 0 ? ZEL_VP9_SB_COUNT_Y : plane == 1 ? ZEL_VP9_SB_COUNT_U : ZEL_VP9_SB_COUNT_V);
        const ZelUint32 side = 4u << tx;
        ZelInt16 *at = lv + by4 * 4 * planeSide + bx4 * 4;
        // Old levels have to go first, as the sparse fill below writes five positions at most.
        for (ZelUint32 y = 0; y < side; ++y)
            for (ZelUint32 x = 0; x < side; ++x) at[y * planeSide + x] = 0;
        ZelUint32 n = 0;
        if (denseLevels && rng() % 3 == 0) {
            // Runs of zeros between levels of every token, the largest category's extremes too.
            for (ZelUint32 y = 0; y < side; ++y)
                for (ZelUint32 x = 0; x < side; ++x) {
                    // Out of sixteen draws, 5 give zero, 4 give one, 2 give 2 to 4, 3 give 5 to
                    // 66, 1 gives 67 to 2066, and 1 gives either 67 or 16450. The sign is drawn
                    // apart.
                    const ZelUint32 pick = rng() % 16;
                    ZelInt32 v = pick < 5 ? 0 : pick < 9 ? 1 : pick < 11 ? 2 + ZelInt32(rng() % 3) : pick < 14 ? 5 + ZelInt32(rng() % 62)
                                 : pick < 15 ? 67 + ZelInt32(rng() % 2000) : (rng() & 1) ? 67 : 67 + 16383;
                    if (rng() & 1) v = -v;
                    at[y * planeSide + x] = ZelInt16(v);
                    n += v != 0;
                }
            nz[by4 * countSide + bx4] = ZelInt16(n);
            return;
        }
        const ZelUint32 k = rng() % 4 == 0 ? 0 : rng() % 6;
        // Dequantised values stay well inside 16 bits, as a conforming stream's do.
        const ZelInt32 dcStep = ZelVp9DcQLookup[layer.hdr.base_q_idx], acStep = ZelVp9AcQLookup[layer.hdr.base_q_idx];
        // The caps shrink as the quantiser step grows: a step of 500 allows 6 for DC and 2 for AC;
        // a step of 1500 would give 0 for AC and is raised to 1.
        const ZelInt32 dcMax = std::clamp(3000 / dcStep, 1, 100), acMax = std::clamp(1200 / acStep, 1, 6);
        for (ZelUint32 i = 0; i < k; ++i) {
            const ZelUint32 y = rng() % (side < 4 ? side : 4), x = rng() % (side < 4 ? side : 4);
            const ZelUint32 pick = rng() % 16;
            ZelInt16 v = ZelInt16(pick < 9 ? 1 : pick < 13 ? 2 + rng() % 5 : pick < 15 ? 7 + rng() % 30 : 40 + rng() % 60);
            const ZelInt32 cap = x + y == 0 ? dcMax : acMax;
            if (v > cap) v = ZelInt16(cap);
            if (rng() & 1) v = ZelInt16(-v);
            at[y * planeSide + x] = v;
        }
        // Counted from the block, not from k, because two draws can hit the same position.
        for (ZelUint32 y = 0; y < side; ++y)
            for (ZelUint32 x = 0; x < side; ++x) n += at[y * planeSide + x] != 0;
        nz[by4 * countSide + bx4] = ZelInt16(n);
    }

    // ---- Reconstruction (intra blocks) ----
    void ReconstructIntra(const Vp9Block &b)
    {
        // Goes through the transform blocks in raster order, adding each residual before the next
        // prediction, because that prediction reads the samples just finished.
        const ZelVp9Mi &m = MiAt(b.col, b.row);
        const bool sub8x8 = b.wLog2 < 3 || b.hLog2 < 3;
        const ZelUint32 pw = b.wLog2 < 3 ? 3 : b.wLog2, ph = b.hLog2 < 3 ? 3 : b.hLog2;
        const ZelUint32 tx = sub8x8 ? 0 : m.tx_size;
        // Chroma is half the size, so its transform is capped by half the shorter side: a 64x32
        // block has uvSide 4 and at most 16x16 (2), even with tx 3 in luma; 64x64 has uvSide 5 and
        // keeps 32x32.
        const ZelUint32 uvSide = (pw < ph ? pw : ph) - 1, uvLargest = uvSide >= 5 ? 3 : uvSide - 2;
        const ZelUint32 uvTx = tx < uvLargest ? tx : uvLargest;
        for (ZelUint32 plane = 0; plane < 3; ++plane) {
            const ZelUint32 ss = plane ? 1 : 0, t = plane ? uvTx : tx;
            const ZelUint32 n4w = (1u << (pw - 2)) >> ss, n4h = (1u << (ph - 2)) >> ss;
            // Transform blocks that start past the frame's last 8x8 unit are not coded. In a
            // 64-wide block at column 16 of 22 the luma limit is 12 units of 4x4, so 32x32
            // transforms start at 0 and 8, the second reaching past the edge into the spare room
            // of recon.
            const ZelUint32 limW = (miCols - b.col) * (2u >> ss), limH = (miRows - b.row) * (2u >> ss);
            const ZelUint32 maxW = n4w < limW ? n4w : limW, maxH = n4h < limH ? n4h : limH;
            const ZelUint32 fw = (miCols * 8) >> ss, fh = (miRows * 8) >> ss;
            const ZelUint32 step = 1u << t, size = 4u << t;
            ZelInt16 *sb = Sb(b.col, b.row);
            const ZelUint32 planeSide = plane ? 32 : 64, countSide = plane ? 8 : 16;
            const ZelInt16 *lv = sb + (plane == 0 ? ZEL_VP9_SB_COEF_Y : plane == 1 ? ZEL_VP9_SB_COEF_U : ZEL_VP9_SB_COEF_V);
            const ZelInt16 *nz = sb + (plane == 0 ? ZEL_VP9_SB_COUNT_Y : plane == 1 ? ZEL_VP9_SB_COUNT_U : ZEL_VP9_SB_COUNT_V);
            for (ZelUint32 r = 0; r < maxH; r += step)
                for (ZelUint32 c = 0; c < maxW; c += step) {
                    const ZelUint32 x = b.col * (8u >> ss) + c * 4, y = b.row * (8u >> ss) + r * 4;
                    // A sub-8x8 block can have a mode for each 4x4 quadrant. Larger blocks with
                    // 4x4 transforms use the same index, which works as long as their four entries
                    // are equal.
                    const ZelUint32 mode = plane ? m.uv_mode : (t == 0 ? m.y_modes[(r & 1) * 2 + (c & 1)] : m.y_modes[3]);
                    const bool haveAbove = r > 0 || b.row > 0, haveLeft = c > 0 || b.col > b.tileStart;
                    const bool right = t == 0 && haveAbove && c + step < n4w;
                    const ZelUint32 want = right ? 2 * size : size;
                    const ZelUint32 aboveCount = haveAbove ? (fw - x < want ? fw - x : want) : 0;
                    const ZelUint32 leftCount = haveLeft ? (fh - y < size ? fh - y : size) : 0;
                    ZelUint8 *dst = &recon[plane][y * reconStride[plane] + x];
                    // Source and destination are the same plane: the neighbours are read around
                    // dst. A skipped block needs this prediction too, so the skip test comes after
                    // it.
                    ZelVp9IntraGetPredSamplesDec_(dst, ZelInt32(reconStride[plane]), dst, ZelInt32(reconStride[plane]), t + 2, aboveCount,
                                                  leftCount, right, mode);
                    if (m.skip) continue;
                    const ZelUint32 bx = (b.col & 7) * (2u >> ss) + c, by = (b.row & 7) * (2u >> ss) + r;
                    if (nz[by * countSide + bx] == 0) continue;
                    ZelInt16 levels[32 * 32];
                    for (ZelUint32 yy = 0; yy < size; ++yy)
                        for (ZelUint32 xx = 0; xx < size; ++xx) levels[yy * size + xx] = lv[(by * 4 + yy) * planeSide + bx * 4 + xx];
                    // Chroma and 32x32 have the DCT alone; other luma blocks take the transform
                    // type from their intra mode.
                    AddResidual(levels, size, plane || t == 3 ? 0 : ZelVp9IntraModeTxType[mode], dst, reconStride[plane]);
                }
        }
    }


    // ---- Reconstruction (inter blocks): the whole block predicted, then the residuals ----
    void ReconstructInter(const Vp9Block &b, ZelVideoCodecImage *ref)
    {
        const ZelVp9Mi &m = MiAt(b.col, b.row);
        const ZelVp9MiInter &mInter = inter[b.row * stride + b.col];
        const bool sub8x8 = b.wLog2 < 3 || b.hLog2 < 3;
        const ZelUint32 pw = b.wLog2 < 3 ? 3 : b.wLog2, ph = b.hLog2 < 3 ? 3 : b.hLog2;
        const ZelUint32 x = b.col * 8, y = b.row * 8;
        std::vector<ZelUint8> scratch(72 * 144);
        // Whichever reference a block names, it is predicted from the one picture given.
        ZelVideoCodecImage *refs[3] = {ref, ref, ref};
        ZelVp9InterGetPredSamples_(&recon[0][y * reconStride[0] + x], &recon[1][(y / 2) * reconStride[1] + x / 2],
                                   &recon[2][(y / 2) * reconStride[2] + x / 2], ZelInt32(reconStride[0]), ZelInt32(reconStride[1]),
                                   1u << pw, 1u << ph, width, height, sub8x8 ? 1u : 0u, scratch.data(), 72, x, y, refs, &m, &mInter);
        // Tested before the counts, because those of a skipped block may be left over from an
        // earlier frame: Vp9RandomFrame returns before writing them.
        if (m.skip) return;
        const ZelUint32 tx = sub8x8 ? 0 : m.tx_size;
        const ZelUint32 uvSide = (pw < ph ? pw : ph) - 1, uvLargest = uvSide >= 5 ? 3 : uvSide - 2;
        const ZelUint32 uvTx = tx < uvLargest ? tx : uvLargest;
        for (ZelUint32 plane = 0; plane < 3; ++plane) {
            const ZelUint32 ss = plane ? 1 : 0, t = plane ? uvTx : tx;
            const ZelUint32 n4w = (1u << (pw - 2)) >> ss, n4h = (1u << (ph - 2)) >> ss;
            const ZelUint32 limW = (miCols - b.col) * (2u >> ss), limH = (miRows - b.row) * (2u >> ss);
            const ZelUint32 maxW = n4w < limW ? n4w : limW, maxH = n4h < limH ? n4h : limH;
            const ZelUint32 step = 1u << t, size = 4u << t;
            ZelInt16 *sb = Sb(b.col, b.row);
            const ZelUint32 planeSide = plane ? 32 : 64, countSide = plane ? 8 : 16;
            const ZelInt16 *lv = sb + (plane == 0 ? ZEL_VP9_SB_COEF_Y : plane == 1 ? ZEL_VP9_SB_COEF_U : ZEL_VP9_SB_COEF_V);
            const ZelInt16 *nz = sb + (plane == 0 ? ZEL_VP9_SB_COUNT_Y : plane == 1 ? ZEL_VP9_SB_COUNT_U : ZEL_VP9_SB_COUNT_V);
            for (ZelUint32 r = 0; r < maxH; r += step)
                for (ZelUint32 c = 0; c < maxW; c += step) {
                    const ZelUint32 bx = (b.col & 7) * (2u >> ss) + c, by = (b.row & 7) * (2u >> ss) + r;
                    if (nz[by * countSide + bx] == 0) continue;
                    ZelInt16 levels[32 * 32];
                    for (ZelUint32 yy = 0; yy < size; ++yy)
                        for (ZelUint32 xx = 0; xx < size; ++xx) levels[yy * size + xx] = lv[(by * 4 + yy) * planeSide + bx * 4 + xx];
                    ZelUint8 *dst = &recon[plane][(b.row * (8u >> ss) + r * 4) * reconStride[plane] + b.col * (8u >> ss) + c * 4];
                    AddResidual(levels, size, 0, dst, reconStride[plane]);
                }
        }
    }

    void Reconstruct(ZelVideoCodecImage *ref)
    {
        // blocks must be in decoding order, since intra blocks read finished neighbours, inter
        // ones included. ref goes to inter blocks alone, so an intra frame does not touch it.
        for (const auto &b : blocks) {
            if (inter[b.row * stride + b.col].ref_frame[0] > ZEL_VP9_NONE) ReconstructInter(b, ref);
            else ReconstructIntra(b);
        }
    }

    // The visible picture as a padded reference picture (the caller destructs it).
    bool Reference(ZelVideoCodecImage *img) const
    {
        if (ZelVideoCodecImageConstruct(img, width, height, 96, 48, 0, false, 0, ZelAllocatorGetDefault()) == nullptr) return false;
        for (ZelUint32 p = 0; p < 3; ++p) {
            const ZelUint32 w = p ? (width + 1) / 2 : width, h = p ? (height + 1) / 2 : height;
            ZelUint8 *o = p == 0 ? img->lumaOrigin : p == 1 ? img->uOrigin : img->vOrigin;
            const ZelUint32 pitch = p ? img->chromaPitch : img->lumaPitch;
            for (ZelUint32 yy = 0; yy < h; ++yy) std::memcpy(o + yy * pitch, &recon[p][yy * reconStride[p]], w);
        }
        // Padding comes last, as it spreads the outermost visible samples into the margins that
        // motion vectors may reach.
        ZelVideoCodecImagePad(img);
        return true;
    }

    // The visible picture as I420 bytes.
    std::vector<uint8_t> Picture() const
    {
        std::vector<uint8_t> out;
        for (ZelUint32 p = 0; p < 3; ++p) {
            const ZelUint32 w = p ? (width + 1) / 2 : width, h = p ? (height + 1) / 2 : height;
            for (ZelUint32 y = 0; y < h; ++y) out.insert(out.end(), &recon[p][y * reconStride[p]], &recon[p][y * reconStride[p]] + w);
        }
        return out;
    }
};

// Random choices come from rng() (32-bit values): std::mt19937 or a fuzzer's bytes.
// Segments of the random inter frames: 0 plain, 1 background (skip feature: skipped ZEROMV
// blocks from LAST), 2 reference feature LAST, 3 reference feature intra.
inline void Vp9Segments(ZelVp9Hdr &h)
{
    h.segmentation_enabled = 1;
    // The map is sent without temporal prediction, so no previous map is needed. Features not set
    // here stay as they were in the header.
    h.segmentation_update_map = 1;
    h.segmentation_temporal_update = 0;
    h.segmentation_update_data = 1;
    h.segmentation_abs_or_delta_update = 0;
    for (auto &p : h.segmentation_tree_probs) p = 128;
    h.feature_enabled[1][ZEL_VP9_SEG_LVL_SKIP] = 1;
    h.feature_enabled[2][ZEL_VP9_SEG_LVL_REF_FRAME] = 1;
    h.feature_value[2][ZEL_VP9_SEG_LVL_REF_FRAME] = ZEL_VP9_LAST_FRAME;
    h.feature_enabled[3][ZEL_VP9_SEG_LVL_REF_FRAME] = 1;
    h.feature_value[3][ZEL_VP9_SEG_LVL_REF_FRAME] = ZEL_VP9_NONE;
}

// A random frame: partitions (edge rules kept), every intra mode, sub-8x8 blocks, skips and
// transform sizes; in inter frames also inter blocks of every mode (their vectors as the
// candidates give them, NEWMV differences at random), filters and, with segmentation on, the four
// segments of Vp9Segments. Blocks recorded in decoding order.
template <typename Rng>
void Vp9RandomFrame(Vp9SyntaxHarness &x, Rng &rng, bool txSelect, ZelUint32 mvRange = 64)
{
    // The header must already hold the quantiser, the frame type, and the segmentation and filter
    // choices, because they decide what is drawn. blocks is appended to, so empty it before
    // reusing the harness.
    ZelVp9Hdr &h = x.layer.hdr;
    const bool lossless = x.Lossless();
    h.tx_mode = lossless ? ZEL_VP9_TX_MODE_ONLY_4x4 : txSelect ? ZEL_VP9_TX_MODE_SELECT : ZEL_VP9_TX_MODE_ALLOW_32x32;
    h.maxTxSize = lossless ? 0 : 3;
    txSelect = txSelect && !lossless;
    const bool interFrame = !h.frameIsIntra;
    const ZelUint32 q = h.base_q_idx;
    std::function<void(ZelUint32, ZelUint32, ZelUint32, ZelUint32)> part;
    // Makes one block: draws its modes, writes them to the grid, records it in blocks and fills
    // its levels. Blocks must be made in decoding order, since the vector search of later ones
    // reads the grid.
    const auto cu = [&](ZelUint32 col, ZelUint32 row, ZelUint32 wLog2, ZelUint32 hLog2, ZelUint32 depth, ZelUint32 p, ZelUint32 ts) {
        Vp9Block b{col, row, wLog2, hLog2, ts};
        ZelVp9Mi m{};
        ZelVp9MiInter mInter{};
        m.depth = ZelUint8(depth);
        m.partition = ZelUint8(p);
        m.qindex = ZelUint8(q);
        m.skip = rng() % 4 == 0;
        const bool sub8x8 = wLog2 < 3 || hLog2 < 3;
        const ZelUint32 minLog2 = wLog2 < hLog2 ? wLog2 : hLog2;
        // Largest transform that fits the shorter side: 64x32 gives 3 (32x32), 16x8 gives 3 - 2 =
        // 1 (8x8).
        const ZelUint32 largest = sub8x8 || lossless ? 0 : (minLog2 >= 5 ? 3 : minLog2 - 2);
        // Decides which quadrants draw a mode of their own: 4x8 visits 0 and 1 and copies each
        // down to 2 and 3; 8x4 visits 0 and 2 and copies each to the right; 4x4 visits all four.
        const ZelUint32 stepX = wLog2 == 2 ? 1 : 2, stepY = hLog2 == 2 ? 1 : 2;
        const auto setSub = [&](ZelUint32 qd, ZelUint8 v) {
            m.y_modes[qd] = v;
            if (stepX == 2) m.y_modes[qd + 1] = v;
            if (stepY == 2) m.y_modes[qd + 2] = v;
        };
        bool isInter = false;
        if (interFrame) {
            ZelUint32 seg = h.segmentation_enabled ? rng() % 4 : 0;
            // The format does not allow the skip feature on blocks below 8x8.
            if (seg == 1 && sub8x8) seg = 0;
            m.segment_id = ZelUint8(seg);
            isInter = seg == 1 || seg == 2 || (seg == 0 && rng() % 4 != 0);
            if (seg == 1) m.skip = 1;
        }
        m.interp_filter = ZEL_VP9_INTER_FILT_BILINEAR;
        if (!isInter) {
            const ZelUint8 mode0 = ZelUint8(rng() % 10);
            for (auto &v : m.y_modes) v = mode0;
            if (sub8x8)
                for (ZelUint32 yy = 0; yy < 2; yy += stepY)
                    for (ZelUint32 xx = 0; xx < 2; xx += stepX) setSub(yy * 2 + xx, ZelUint8(rng() % 10));
            m.uv_mode = ZelUint8(rng() % 10);
            x.Fill(b, m, mInter);
        } else {
            mInter.ref_frame[0] = ZEL_VP9_LAST_FRAME;
            m.interp_filter = h.interpolation_filter == ZEL_VP9_INTER_FILT_SWITCHABLE ? ZelUint8(rng() % 3) : h.interpolation_filter;
            m.uv_mode = ZEL_VP9_DC_PRED;
            for (auto &v : m.y_modes) v = ZEL_VP9_ZEROMV;
            // The block goes into the grid before its vectors are known, since the search and the
            // sub-8x8 derivation take pointers into the grid.
            x.Fill(b, m, mInter);
            ZelVp9Mi *gm = &x.MiAt(col, row);
            ZelVp9MiInter *gi = &x.inter[row * x.stride + col];
            // At most three units back are offered, fewer near the tile's left edge or the frame's
            // top: column 33 in a tile starting at 32 has one.
            const ZelUint32 lAvail = col - ts < 3 ? col - ts : 3, aAvail = row < 3 ? row : 3;
            ZelVp9Mv nearest[2] = {}, near[2] = {}, best[2] = {};
            ZelUint8 ctx[2] = {};
            const ZelInt8 refs[2] = {ZEL_VP9_LAST_FRAME, 0};
            const ZelVp9MiInter *prev = x.prevInter.empty() ? nullptr : &x.prevInter[row * x.stride + col];
            ZelVp9FindBestRefMvs_(&h, gm, gi, prev, x.stride, refs, col, row, sub8x8 ? 3 : wLog2, sub8x8 ? 3 : hLog2, x.miCols,
                                  x.miRows, aAvail, lAvail, nearest, near, best, ctx);
            const auto newMv = [&](const ZelVp9Mv &bv) {
                ZelVp9Mv v = bv;
                // j is 1 to 3, so at least one component changes. A difference is an even number
                // from 2 to 2 * mvRange with either sign, which keeps it at quarter-sample steps;
                // 64 gives up to 128 eighths, or 16 samples. mvRange must not be 0.
                const ZelUint32 j = 1 + rng() % 3;
                const auto d = [&]() { return ZelInt16((1 + ZelInt32(rng() % mvRange)) * 2 * ((rng() & 1) ? -1 : 1)); };
                if (j & 1) v.x = ZelInt16(v.x + d());
                if (j & 2) v.y = ZelInt16(v.y + d());
                return v;
            };
            if (!sub8x8) {
                // Relies on the four inter modes being consecutive from NEARESTMV; ZEROMV matches
                // no branch below and leaves v zero.
                ZelUint32 mode = m.segment_id == 1 ? ZelUint32(ZEL_VP9_ZEROMV) : ZelUint32(ZEL_VP9_NEARESTMV + rng() % 4);
                ZelVp9Mv v{};
                if (mode == ZEL_VP9_NEARESTMV) v = nearest[0];
                else if (mode == ZEL_VP9_NEARMV) v = near[0];
                else if (mode == ZEL_VP9_NEWMV) v = newMv(best[0]);
                for (auto &e : m.y_modes) e = ZelUint8(mode);
                for (auto &qv : mInter.mv) qv[0] = v;
                x.Fill(b, m, mInter);
            } else {
                for (ZelUint32 yy = 0; yy < 2; yy += stepY)
                    for (ZelUint32 xx = 0; xx < 2; xx += stepX) {
                        const ZelUint32 qd = yy * 2 + xx;
                        const ZelUint32 mode = ZEL_VP9_NEARESTMV + rng() % 4;
                        ZelVp9Mv v{};
                        if (mode == ZEL_VP9_NEARESTMV || mode == ZEL_VP9_NEARMV) {
                            ZelVp9Mv sn[2] = {nearest[0], {}}, sr[2] = {near[0], {}};
                            ZelUint8 c2[2];
                            ZelVp9AppendSub8x8Mvs_(&h, gm, gi, prev, x.stride, refs, col, row, x.miCols, x.miRows, aAvail, lAvail, qd, sn, sr, c2);
                            v = mode == ZEL_VP9_NEARESTMV ? sn[0] : sr[0];
                        } else if (mode == ZEL_VP9_NEWMV) {
                            v = newMv(best[0]);
                        }
                        setSub(qd, ZelUint8(mode));
                        // Stored in the grid, with the modes, before the next quadrant is derived,
                        // because that quadrant's candidates depend on the ones before it.
                        gi->mv[qd][0] = v;
                        if (stepX == 2) gi->mv[qd + 1][0] = v;
                        if (stepY == 2) gi->mv[qd + 2][0] = v;
                        gm->y_modes[qd] = m.y_modes[qd];
                        if (stepX == 2) gm->y_modes[qd + 1] = m.y_modes[qd];
                        if (stepY == 2) gm->y_modes[qd + 2] = m.y_modes[qd];
                    }
                // Takes back the vectors built in the grid; the Fill below would otherwise
                // overwrite them with zeros.
                mInter = *gi;
            }
        }
        // A skipped inter block sends no transform size and the decoder assumes the largest; a
        // skipped intra block still sends its own when sizes are selectable. The same rule sets
        // tx_size below when an inter block turns out empty.
        m.tx_size = ZelUint8(sub8x8 ? 0 : (txSelect && !(m.skip && isInter) ? rng() % (largest + 1) : largest));
        x.Fill(b, m, mInter);
        x.blocks.push_back(b);
        if (m.skip) return;
        const ZelUint32 pw = wLog2 < 3 ? 3 : wLog2, ph = hLog2 < 3 ? 3 : hLog2;
        const ZelUint32 uvSide = (pw < ph ? pw : ph) - 1, uvLargest = uvSide >= 5 ? 3 : uvSide - 2;
        ZelUint32 total = 0;
        for (ZelUint32 plane = 0; plane < 3; ++plane) {
            const ZelUint32 ss = plane ? 1 : 0, t = plane ? (m.tx_size < uvLargest ? m.tx_size : uvLargest) : m.tx_size;
            const ZelUint32 n4w = (1u << (pw - 2)) >> ss, n4h = (1u << (ph - 2)) >> ss;
            const ZelUint32 limW = (x.miCols - col) * (2u >> ss), limH = (x.miRows - row) * (2u >> ss);
            const ZelUint32 countSide = plane ? 8 : 16;
            const ZelInt16 *nz = x.Sb(col, row) + (plane == 0 ? ZEL_VP9_SB_COUNT_Y : plane == 1 ? ZEL_VP9_SB_COUNT_U : ZEL_VP9_SB_COUNT_V);
            for (ZelUint32 r = 0; r < n4h; r += 1u << t)
                for (ZelUint32 c = 0; c < n4w; c += 1u << t) {
                    const ZelUint32 bx = (col & 7) * (2u >> ss) + c, by = (row & 7) * (2u >> ss) + r;
                    x.RandomLevels(rng, plane, col, row, bx, by, t);
                    // Blocks past the frame's edge are filled but not coded, so their levels must
                    // not make an empty block look coded.
                    if (r < limH && c < limW) total += ZelUint32(nz[by * countSide + bx]);
                }
        }
        // A decoder takes an inter block of 8x8 or more without levels as skipped.
        if (isInter && !sub8x8 && total == 0) {
            m.skip = 1;
            m.tx_size = ZelUint8(largest);
            x.Fill(b, m, mInter);
        }
    };
    // Handles a square of 64 >> level samples: level 0 has n8 8 and half 4, level 3 has n8 1 and
    // half 0.
    part = [&](ZelUint32 col, ZelUint32 row, ZelUint32 level, ZelUint32 ts) {
        if (col >= x.miCols || row >= x.miRows) return;
        const ZelUint32 n8 = 8u >> level, half = n8 / 2, log2 = 6 - level;
        const bool hasRows = row + half < x.miRows, hasCols = col + half < x.miCols;
        ZelUint32 p;
        // At 64x64 the values 4 and 5 also become a split, so big blocks break up more often. A
        // lower half outside the frame leaves split or horizontal, a right half outside leaves
        // split or vertical, and both outside force a split: with 18 unit rows, a superblock at
        // row 16 has its lower half at 20, outside.
        if (level == 3 || (hasRows && hasCols)) p = rng() % (level == 0 ? 6 : 4);
        else if (hasCols) p = rng() % 2 ? ZEL_VP9_PART_SPLIT : ZEL_VP9_PART_HORZ;
        else if (hasRows) p = rng() % 2 ? ZEL_VP9_PART_SPLIT : ZEL_VP9_PART_VERT;
        else p = ZEL_VP9_PART_SPLIT;
        if (p > 3) p = ZEL_VP9_PART_SPLIT;
        if (level == 3) {
            // An 8x8 square is one record even when parted: split makes it 4x4 (2, 2), horizontal
            // 8x4 (3, 2), vertical 4x8 (2, 3).
            cu(col, row, p == ZEL_VP9_PART_VERT || p == ZEL_VP9_PART_SPLIT ? 2 : 3, p == ZEL_VP9_PART_HORZ || p == ZEL_VP9_PART_SPLIT ? 2 : 3, 3, p, ts);
        } else if (p == ZEL_VP9_PART_NONE) {
            cu(col, row, log2, log2, level, p, ts);
        } else if (p == ZEL_VP9_PART_HORZ) {
            cu(col, row, log2, log2 - 1, level, p, ts);
            if (hasRows) cu(col, row + half, log2, log2 - 1, level, p, ts);
        } else if (p == ZEL_VP9_PART_VERT) {
            cu(col, row, log2 - 1, log2, level, p, ts);
            if (hasCols) cu(col + half, row, log2 - 1, log2, level, p, ts);
        } else {
            // Quarters go top left, top right, bottom left, bottom right, the decoding order that
            // blocks must keep.
            for (ZelUint32 i = 0; i < 4; ++i) part(col + (i & 1) * half, row + (i >> 1) * half, level + 1, ts);
        }
    };
    for (ZelUint32 t = 0; t < x.Tiles(); ++t) {
        // The last tile ends at miCols, not at its superblock boundary: 22 instead of 24 for a
        // width of 176.
        const ZelUint32 start = x.TileStart(t), end = t + 1 == x.Tiles() ? x.miCols : x.TileStart(t + 1);
        for (ZelUint32 r = 0; r < x.miRows; r += 8)
            for (ZelUint32 c = start; c < end; c += 8) part(c, r, 0, start);
    }
}

} // namespace zeltest

#endif
