// The block syntax readers on libvpx's own frames: the tile of each key frame, and of each inter
// frame of an error-resilient stream (whose frames start from the default probabilities and use no
// previous-frame vectors), parsed superblock by superblock (partitions with their contexts, intra
// and inter mode information with the vector candidates, coefficient tokens with their non-zero
// contexts, as the bitstream's decoding process walks them) ends where libvpx's
// writer ended it: only its 32 flush bits (and at most one guard byte) remain. Parsing needs no
// reconstruction, and a single wrong context or tree would lose step long before the end. The
// writer's flush is 32 bits of which at most 24 stay in its register, and it may add a guard byte:
// between 8 and 40 bits are left after the last symbol (and the marker bit).
#include <gtest/gtest.h>
#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "Os/ZelLog.h"
#include "Video/Vp9/Codec/Common/ZelVp9CabacInLine.h"
#include "Video/Vp9/Codec/Common/ZelVp9DefaultProbs.h"
#include "Video/Vp9/Codec/Decoder/ZelVp9DecCompressedHdr.h"
#include "Video/Vp9/Codec/Decoder/ZelVp9DecHdr.h"
#include "Video/Vp9/Codec/Decoder/ZelVp9DecSyntax.h"
#include "Video/Vp9/Codec/Decoder/ZelVp9Superframe.h"

namespace vp9_dec_syntax_libvpx_test {
namespace {

// Frames of a moving pattern at a given rate: all key frames, or an error-resilient stream.
std::vector<std::vector<uint8_t>> Frames(unsigned width, unsigned height, unsigned frames, unsigned kbps, bool keys)
{
    vpx_codec_enc_cfg_t cfg;
    EXPECT_EQ(vpx_codec_enc_config_default(vpx_codec_vp9_cx(), &cfg, 0), VPX_CODEC_OK);
    cfg.g_w = width;
    cfg.g_h = height;
    // With no lag the encoder hands back each frame's packet from the same encode call, so the
    // loop below needs no final flush with a null image to collect the last frames.
    cfg.g_lag_in_frames = 0;
    cfg.kf_max_dist = keys ? 0 : 1000;
    cfg.g_error_resilient = keys ? 0 : VPX_ERROR_RESILIENT_DEFAULT;
    cfg.rc_target_bitrate = kbps;
    vpx_codec_ctx_t enc;
    EXPECT_EQ(vpx_codec_enc_init(&enc, vpx_codec_vp9_cx(), &cfg, 0), VPX_CODEC_OK);
    vpx_codec_control(&enc, VP8E_SET_CPUUSED, 6);
    // The control takes the log2 of the tile column count, so 0 asks for a single column; the
    // parser below walks one tile only.
    vpx_codec_control(&enc, VP9E_SET_TILE_COLUMNS, 0);
    vpx_image_t img;
    vpx_img_alloc(&img, VPX_IMG_FMT_I420, width, height, 1);
    std::vector<std::vector<uint8_t>> units;
    for (unsigned f = 0; f < frames; ++f) {
        // The chroma planes are half size rounded up: a 66x34 frame has 33x17 samples in each.
        // Rows are addressed through the image's stride, which may exceed the width.
        for (unsigned p = 0; p < 3; ++p) {
            const unsigned w = p ? (width + 1) / 2 : width, h = p ? (height + 1) / 2 : height;
            for (unsigned y = 0; y < h; ++y)
                for (unsigned x = 0; x < w; ++x)
                    img.planes[p][y * img.stride[p] + x] = uint8_t(((x * x / 7 + y * 3) ^ (x * 5 + f * 9 * (p + 1))) & 255);
        }
        EXPECT_EQ(vpx_codec_encode(&enc, &img, f, 1, keys ? VPX_EFLAG_FORCE_KF : 0, VPX_DL_GOOD_QUALITY), VPX_CODEC_OK);
        // The iterator starts from null after each encode call. A packet's buffer belongs to the
        // encoder and may be reused by the next call, so its bytes are copied into a vector of our
        // own.
        vpx_codec_iter_t it = nullptr;
        while (const vpx_codec_cx_pkt_t *pkt = vpx_codec_get_cx_data(&enc, &it)) {
            if (pkt->kind != VPX_CODEC_CX_FRAME_PKT) continue;
            const uint8_t *d = static_cast<const uint8_t *>(pkt->data.frame.buf);
            units.emplace_back(d, d + pkt->data.frame.sz);
        }
    }
    vpx_img_free(&img);
    vpx_codec_destroy(&enc);
    return units;
}

// The parse of one intra frame's single tile.
struct TileParser {
    // Held by reference, so the header must outlive the parser. The probabilities are a copy,
    // because the constructor may replace the partition table in them.
    const ZelVp9Hdr &hdr;
    ZelVp9FrameContext fc;
    ZelVp9DecCabac *cabac;
    ZelUint32 miCols, miRows;
    std::vector<ZelVp9Mi> mi;
    std::vector<ZelVp9MiInter> inter;
    // The above contexts span the tile's width: one byte per 8-sample unit, two for luma, which
    // has two 4x4 columns per unit. The left contexts cover a single superblock row and are
    // therefore indexed by miRow & 7.
    std::vector<ZelUint8> abovePart, aboveY, aboveU, aboveV, aboveSeg;
    ZelUint8 leftPart[8] = {}, leftY[16] = {}, leftU[8] = {}, leftV[8] = {}, leftSeg[8] = {};
    ZelVp9Counts counts{};
    std::vector<ZelInt16> coef = std::vector<ZelInt16>(32 * 32);
    std::vector<ZelUint8> cache = std::vector<ZelUint8>(32 * 32);
    ZelUint32 blocks = 0, nonZeroBlocks = 0, interBlocks = 0;
    bool lossless, interFrame = false;
    // Sum of the coded positions over the three planes of the current block; Block resets it and
    // uses it to detect an inter block without coefficients.
    ZelUint32 eobTotal = 0;

    TileParser(const ZelVp9Hdr &h, const ZelVp9FrameContext &f, ZelVp9DecCabac *c, ZelUint32 cols, ZelUint32 rows)
        : hdr(h), fc(f), cabac(c), miCols(cols), miRows(rows), mi(cols * rows), inter(cols * rows)
    {
        interFrame = !h.frameIsIntra;
        // A block at the right edge may reach past the last unit, and its contexts are written at
        // full width. For 66 samples there are 9 units, rounded up to 16, so a 64-wide square at
        // column 8 can still write its 8 bytes.
        const ZelUint32 aligned = (cols + 7) & ~7u;
        abovePart.assign(aligned, 0);
        aboveSeg.assign(aligned, 0);
        aboveY.assign(2 * aligned, 0);
        aboveU.assign(aligned, 0);
        aboveV.assign(aligned, 0);
        // Intra frames read partitions with fixed probabilities instead of the frame's own. The
        // partition reader takes its table from fc, so the fixed one is put there.
        if (h.frameIsIntra) std::memcpy(fc.partition_probs, ZelVp9KfPartitionProbs, sizeof fc.partition_probs);
        lossless = h.base_q_idx == 0 && h.delta_q_y_dc == 0 && h.delta_q_uv_dc == 0 && h.delta_q_uv_ac == 0;
    }

    // The tokens of one plane of a block: transform blocks in raster order inside the visible part,
    // the non-zero contexts set per block (cleared past the frame's edge).
    void Plane(ZelUint32 plane, ZelUint32 miRow, ZelUint32 miCol, ZelUint32 n4w, ZelUint32 n4h, ZelUint32 tx, const ZelVp9Mi &m,
               ZelInt32 overRight, ZelInt32 overBottom, bool isInter)
    {
        const ZelUint32 ss = plane ? 1u : 0u;
        ZelUint8 *above = plane == 0 ? &aboveY[2 * miCol] : plane == 1 ? &aboveU[miCol] : &aboveV[miCol];
        ZelUint8 *left = plane == 0 ? &leftY[2 * (miRow & 7)] : plane == 1 ? &leftU[miRow & 7] : &leftV[miRow & 7];
        // The block's 4x4 columns and rows that lie inside the mode-information grid.
        const ZelInt32 maxW = ZelInt32(n4w) + (overRight < 0 ? overRight >> (5 + ss) : 0);
        // The overhang is in eighths of a sample, 64 per unit: a shift by 5 turns it into luma 4x4
        // rows, by 6 into chroma ones. A 32-high block at row 4 of a 5-row frame has overBottom
        // -192, which leaves 8 - 6 = 2 luma rows and 4 - 3 = 1 chroma row.
        const ZelInt32 maxH = ZelInt32(n4h) + (overBottom < 0 ? overBottom >> (5 + ss) : 0);
        const ZelUint32 step = 1u << tx;
        // A transform block that starts inside the visible part is read even if it extends beyond
        // it; one that starts outside has no tokens in the stream, and reading it would lose step.
        for (ZelInt32 r = 0; r < maxH; r += ZelInt32(step))
            for (ZelInt32 c = 0; c < maxW; c += ZelInt32(step)) {
                std::fill(coef.begin(), coef.end(), 0);
                ZelUint32 mode = 0;
                // The mode selects the scan, and so the contexts of the tokens. With 4x4
                // transforms each block follows the mode of its own quarter: r 1, c 0 gives
                // y_modes[2]. Larger blocks hold the same mode in all four quarters, so the parity
                // lookup suits them too. Chroma, inter and lossless blocks keep the default scan,
                // 0.
                if (plane == 0 && !lossless && !isInter) mode = tx == 0 ? m.y_modes[(r & 1) * 2 + (c & 1)] : m.y_modes[0];
                const ZelUint32 eob = ZelVp9ReadCoefTokenGreaterThan4_(coef.data(), 32, cache.data(), above + c, left + r, tx + 2,
                                                                       plane ? 1 : 0, isInter, mode, &fc, &counts, cabac);
                nonZeroBlocks += eob > 0;
                eobTotal += eob;
                // The flag goes to each 4x4 column and row the transform covers, not just the
                // first, since later blocks may use smaller transforms. With maxW 10 and an
                // 8-column transform at c 8, columns 8 and 9 take the flag and 10 to 15 become 0.
                for (ZelUint32 i = 0; i < step; ++i) {
                    above[c + ZelInt32(i)] = ZelUint8(eob > 0 && c + ZelInt32(i) < maxW);
                    left[r + ZelInt32(i)] = ZelUint8(eob > 0 && r + ZelInt32(i) < maxH);
                }
            }
    }

    void Block(ZelUint32 miRow, ZelUint32 miCol, ZelUint32 wLog2, ZelUint32 hLog2)
    {
        ++blocks;
        // Zero initialisation leaves prevSegmentIds and prevMiInter null, which tells the readers
        // that nothing from a previous frame is available.
        ZelVp9BlockCtx b{};
        b.hdr = &hdr;
        b.fc = &fc;
        b.counts = &counts;
        b.cabac = cabac;
        b.mi = &mi[miRow * miCols + miCol];
        b.miInter = &inter[miRow * miCols + miCol];
        b.miStride = miCols;
        // With a single tile, the tile's edges are the frame's, so the first row and column are
        // the places without a neighbour. The others rely on earlier blocks having filled every
        // unit they cover.
        b.above = miRow > 0 ? &mi[(miRow - 1) * miCols + miCol] : nullptr;
        b.aboveInter = miRow > 0 ? &inter[(miRow - 1) * miCols + miCol] : nullptr;
        b.left = miCol > 0 ? &mi[miRow * miCols + miCol - 1] : nullptr;
        b.leftInter = miCol > 0 ? &inter[miRow * miCols + miCol - 1] : nullptr;
        b.miCol = miCol;
        b.miRow = miRow;
        b.miCols = miCols;
        b.miRows = miRows;
        b.widthLog2 = wLog2;
        b.heightLog2 = hLog2;
        b.aboveSegPred = &aboveSeg[miCol];
        b.leftSegPred = &leftSeg[miRow & 7];
        b.colLimit = miCols;
        b.rowLimit = miRows;
        b.aAvailNum = miRow < 3 ? miRow : 3;
        b.lAvailNum = miCol < 3 ? miCol : 3;
        const bool sub8x8 = wLog2 < 3 || hLog2 < 3;
        ZelBool isInter = false;
        if (!interFrame) {
            // A failed ASSERT leaves this function only: the callers carry on with the walk, and
            // the test is already marked as failed.
            ASSERT_EQ(ZelVp9ReadPreIntraFrameMode_(&b), 0);
            if (sub8x8) ZelVp9ReadIntraSubModes_(&b);
            else ZelVp9ReadIntraModes_(&b);
        } else {
            ASSERT_EQ(ZelVp9ReadPreInterFrameMode_(&b, &isInter), 0);
            if (isInter) {
                ++interBlocks;
                if (sub8x8) ASSERT_EQ(ZelVp9ReadInterSubModes_(&b), 0);
                else ZelVp9ReadInterMode_(&b);
            } else if (sub8x8) {
                ZelVp9ReadIntraSubModesInter_(&b);
            } else {
                ZelVp9ReadIntraModesInter_(&b);
            }
        }
        // The block's units (inside the frame) carry its mode information.
        const ZelUint32 bw = wLog2 > 3 ? 1u << (wLog2 - 3) : 1u, bh = hLog2 > 3 ? 1u << (hLog2 - 3) : 1u;
        // Copies, because b.mi and b.miInter point into the grids that fill writes to.
        const ZelVp9Mi m = *b.mi;
        const ZelVp9MiInter mInter = *b.miInter;
        const auto fill = [&](const ZelVp9Mi &v) {
            for (ZelUint32 y = 0; y < bh && miRow + y < miRows; ++y)
                for (ZelUint32 x = 0; x < bw && miCol + x < miCols; ++x) {
                    mi[(miRow + y) * miCols + miCol + x] = v;
                    inter[(miRow + y) * miCols + miCol + x] = mInter;
                }
        };
        // This has to precede the early return for skipped blocks, as their neighbours read this
        // information too.
        fill(m);
        const ZelUint32 pw = wLog2 < 3 ? 3 : wLog2, ph = hLog2 < 3 ? 3 : hLog2; // chroma of sub-8x8 blocks is 4x4
        const ZelUint32 n4w = 1u << (pw - 2), n4h = 1u << (ph - 2);
        // A skipped block has no tokens, so Plane never runs for it. Its non-zero flags are
        // cleared here; otherwise the next blocks would take their contexts from whatever block
        // last wrote these entries.
        if (m.skip) {
            std::memset(&aboveY[2 * miCol], 0, n4w);
            std::memset(&leftY[2 * (miRow & 7)], 0, n4h);
            std::memset(&aboveU[miCol], 0, n4w / 2);
            std::memset(&aboveV[miCol], 0, n4w / 2);
            std::memset(&leftU[miRow & 7], 0, n4h / 2);
            std::memset(&leftV[miRow & 7], 0, n4h / 2);
            return;
        }
        // Distance from the block's right edge to the grid's, in eighths of a sample, negative
        // when the block overhangs. For 9 columns, a 32-wide block (4 units) at column 8 gives (9
        // - 4 - 8) * 64 = -192.
        const ZelInt32 overRight = (ZelInt32(miCols) - ZelInt32(bw) - ZelInt32(miCol)) * 64;
        const ZelInt32 overBottom = (ZelInt32(miRows) - ZelInt32(bh) - ZelInt32(miRow)) * 64;
        eobTotal = 0;
        Plane(0, miRow, miCol, n4w, n4h, m.tx_size, m, overRight, overBottom, isInter);
        // Chroma's transform: the luma one, at most the largest that fits the chroma block.
        const ZelUint32 uvSide = (pw < ph ? pw : ph) - 1;
        // uvSide is the log2 of the chroma block's shorter side. A 64x64 block gives 5 and so 3
        // (32x32); a 16x8 block gives 2 and so 0 (4x4). Since pw and ph are at least 3, uvSide is
        // at least 2 and the subtraction cannot wrap.
        const ZelUint32 uvLargest = uvSide >= 5 ? 3 : uvSide - 2;
        const ZelUint32 uvTx = m.tx_size < uvLargest ? m.tx_size : uvLargest;
        Plane(1, miRow, miCol, n4w / 2, n4h / 2, uvTx, m, overRight, overBottom, isInter);
        Plane(2, miRow, miCol, n4w / 2, n4h / 2, uvTx, m, overRight, overBottom, isInter);
        // An inter block of 8x8 or more without a coefficient counts as skipped for its neighbours.
        if (isInter && !sub8x8 && eobTotal == 0) {
            // Only the stored mode information changes, as Plane has already left zero flags for
            // every transform block. Later blocks find this skip flag through their above and left
            // pointers.
            ZelVp9Mi skipped = m;
            skipped.skip = 1;
            fill(skipped);
        }
    }

    void Partition(ZelUint32 miRow, ZelUint32 miCol, ZelUint32 log2)
    {
        // A square that starts outside the frame has no partition symbol and no blocks, so the
        // four recursive calls below need no checks of their own.
        if (miRow >= miRows || miCol >= miCols) return;
        // For an 8x8 square half is 0, so hasRows and hasCols are both true and its partition is
        // always read in full.
        const ZelUint32 n8 = 1u << (log2 - 3), half = n8 / 2;
        const bool hasRows = miRow + half < miRows, hasCols = miCol + half < miCols;
        const ZelUint32 part = ZelVp9ReadPartition_(cabac, &fc, &counts, abovePart[miCol], leftPart[miRow & 7], log2, hasRows, hasCols);
        ZelUint32 subW = log2, subH = log2;
        if (part == ZEL_VP9_PART_HORZ) subH = log2 - 1;
        if (part == ZEL_VP9_PART_VERT) subW = log2 - 1;
        if (part == ZEL_VP9_PART_SPLIT) subW = subH = log2 - 1;
        // The walk ends at 8x8: whatever the partition, one Block call covers the unit, and the
        // sub-block readers take its 4x8, 8x4 or 4x4 parts together.
        if (log2 == 3) {
            Block(miRow, miCol, subW, subH);
        } else if (part == ZEL_VP9_PART_NONE) {
            Block(miRow, miCol, log2, log2);
        } else if (part == ZEL_VP9_PART_HORZ) {
            Block(miRow, miCol, subW, subH);
            // The second half is coded only if it starts inside the frame; the same holds for the
            // right half below.
            if (hasRows) Block(miRow + half, miCol, subW, subH);
        } else if (part == ZEL_VP9_PART_VERT) {
            Block(miRow, miCol, subW, subH);
            if (hasCols) Block(miRow, miCol + half, subW, subH);
        } else {
            Partition(miRow, miCol, log2 - 1);
            Partition(miRow, miCol + half, log2 - 1);
            Partition(miRow + half, miCol, log2 - 1);
            Partition(miRow + half, miCol + half, log2 - 1);
        }
        // After a split above 8x8 the smaller squares have already stored their own contexts, and
        // writing here would overwrite them. An 8x8 split has no such calls, so it stores its
        // size, log2 2, itself. The one function serves both directions, given the width for above
        // and the height for left.
        if (log2 == 3 || part != ZEL_VP9_PART_SPLIT) {
            std::memset(&abovePart[miCol], ZelVp9PartitionCtxAbove_(subW), n8);
            std::memset(&leftPart[miRow & 7], ZelVp9PartitionCtxAbove_(subH), n8);
        }
    }

    void Tile()
    {
        for (ZelUint32 r = 0; r < miRows; r += 8) {
            // Each superblock row starts at the tile's left edge, where nothing lies to the left,
            // so the left contexts restart from zero. The above contexts carry on down the whole
            // tile.
            std::memset(leftPart, 0, sizeof leftPart);
            std::memset(leftY, 0, sizeof leftY);
            std::memset(leftU, 0, sizeof leftU);
            std::memset(leftV, 0, sizeof leftV);
            std::memset(leftSeg, 0, sizeof leftSeg);
            for (ZelUint32 c = 0; c < miCols; c += 8) Partition(r, c, 6);
        }
    }
};

TEST(Vp9DecSyntaxLibvpx, TilesParseToTheirEnd)
{
    ASSERT_TRUE(ZelLogInitialize());
    ASSERT_TRUE(ZelVp9DecoderInitializeLogCategory_());
    // No width or height here is a multiple of 64, so every stream has superblocks cut by the
    // right and bottom edges, where partitions are read with fewer choices or implied.
    struct Stream {
        unsigned width, height, kbps;
        bool keys;
    } streams[] = {{352, 288, 800, true},  {200, 100, 3000, true}, {66, 34, 200, true}, {176, 144, 60, true},
                   {352, 288, 600, false}, {200, 100, 2000, false}, {66, 34, 150, false}};
    for (const Stream &s : streams) {
        SCOPED_TRACE(testing::Message() << s.width << "x" << s.height << " at " << s.kbps << (s.keys ? " key frames" : " error resilient"));
        const auto units = Frames(s.width, s.height, s.keys ? 4 : 8, s.kbps, s.keys);
        ASSERT_EQ(units.size(), s.keys ? 4u : 8u);
        ZelUint32 interBlocks = 0;
        for (auto unit : units) {
            ZelBitstream bs{};
            ZelBitstreamConstruct(&bs, unit.data(), ZelUint(unit.size()), 0);
            bs.size = ZelUint(unit.size());
            ZelVp9Hdr hdr{};
            ZelVp9DecFrameSize size{};
            ZelVp9DecRefSlotInfo slots[8];
            // An inter frame may take its size from a reference. No frame is reconstructed here,
            // so all eight slots simply report the stream's size.
            for (auto &slot : slots) slot = {1, s.width, s.height};
            ASSERT_EQ(ZelVp9HdrReadUncompressedHdr_(&hdr, &size, &bs, slots), 0);
            if (s.keys) {
                ASSERT_EQ(hdr.frame_type, ZEL_VP9_KEY_FRAME);
            }
            // The sum is 0 only if both logarithms are. A lone tile has no size field before it,
            // so its data runs to the end of the unit.
            ASSERT_EQ(size.tile_cols_log2 + size.tile_rows_log2, 0) << "one tile";
            ZelVp9DecCabac cabac{};
            ASSERT_TRUE(ZelVp9CabacInit_(&cabac, &bs, hdr.header_size_in_bytes));
            // Starting each frame from the defaults is right only for key frames and
            // error-resilient ones; a stream that carries adapted probabilities between frames
            // would need its saved contexts here. The compressed header then applies its updates
            // to this copy.
            ZelVp9FrameContext fc = ZelVp9DefaultFrameContext;
            ASSERT_EQ(ZelVp9HdrReadCompressedHdr_(&hdr, &fc, &cabac), 0);
            ZelVp9CabacExit_(&cabac);
            // Taken once the compressed header's decoder is closed, when the stream stands at the
            // tile's first byte.
            const ZelUint32 tileBytes = bs.size - bs.bytePos;
            ZelVp9DecCabac tile{};
            ASSERT_TRUE(ZelVp9CabacInit_(&tile, &bs, tileBytes));
            TileParser p(hdr, fc, &tile, size.miCols, size.miRows);
            p.Tile();
            // Bits taken from the partition: the bytes loaded, less the bits still held in the window.
            const ZelInt64 held = tile.bytesLeft == 0 ? ZelInt64(tile.bits) - ZEL_VP9_CABAC_EXHAUSTED : tile.bits;
            // Once no bytes are left, bits includes the added ZEL_VP9_CABAC_EXHAUSTED, which held
            // has removed. The remainder then works out as 8 * bytesLeft + held: for a 100-byte
            // tile with bytesLeft 0 and 20 bits held, taken is 780 and left is 20.
            const ZelInt64 taken = 8 * ZelInt64(tileBytes - ZelUint32(tile.bytesLeft)) - held;
            const ZelInt64 left = 8 * ZelInt64(tileBytes) - taken;
            EXPECT_GE(left, 7) << "read past libvpx's symbols";
            // 32 flush bits and one guard byte of 8 make 40; more than that means symbols were
            // left unread.
            EXPECT_LE(left, 40) << "stopped before libvpx's symbols ended";
            // Keeps the test from passing on a walk that found no coefficients at all.
            EXPECT_GT(p.nonZeroBlocks, 0u);
            EXPECT_GT(p.blocks, 0u);
            interBlocks += p.interBlocks;
        }
        if (!s.keys) {
            // Summed over the stream's eight frames, as the first is a key frame and adds none. It
            // shows that the inter readers were really exercised.
            EXPECT_GT(interBlocks, 100u);
        }
    }
    ZelLogUninitialize();
}

} // namespace
} // namespace vp9_dec_syntax_libvpx_test
