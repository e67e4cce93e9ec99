// The decoder's layer records: geometry (border map, sample offsets, clip tables) for several
// picture shapes, construction, sibling copy, rebuild and release under every refused
// allocation, and motion compensation of P macroblocks against a patterned reference picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "Video/H264/Codec/Common/ZelH264Mc.h"
#include "Video/H264/Codec/Decoder/ZelH264DecContext.h"
#include "Video/H264/Codec/Decoder/ZelH264DecSLyrData.h"
#include "common/ZelLedgerAllocator.h"

namespace {

// The SPS stores both sizes minus one, so a width of 3 becomes 2; w and h must be at least 1,
// since 0 would wrap to 65535. Fields not set here stay zero.
ZelH264Sps LayerSps(ZelUint w, ZelUint h, ZelUint8 refFrames = 1)
{
    ZelH264Sps sps{};
    sps.pic_width_in_mbs_minus1 = ZelUint16(w - 1);
    sps.pic_height_in_map_units_minus1 = ZelUint16(h - 1);
    sps.max_num_ref_frames = refFrames;
    return sps;
}

// The border bits a macroblock must carry, from its position alone.
ZelUint8 ExpectedBorder(ZelUint c, ZelUint r, ZelUint w, ZelUint h)
{
    ZelUint8 bits = 0;
    if (r > 0 && c > 0) bits |= ZEL_H264_DEC_NBR_UPPER_LEFT;
    if (r > 0 && c + 1 < w) bits |= ZEL_H264_DEC_NBR_UPPER_RIGHT;
    if (r > 0) bits |= ZEL_H264_DEC_NBR_UPPER;
    if (c > 0) bits |= ZEL_H264_DEC_NBR_LEFT;
    if (c + 1 < w) bits |= ZEL_H264_DEC_NBR_RIGHT;
    if (r + 1 < h) bits |= ZEL_H264_DEC_NBR_LOWER;
    return bits;
}

// Each shape gets its own ledger and a zeroed record with only the SPS set, so every value checked
// below comes from the construction alone.
TEST(H264DecSLyrData, GeometryOfEveryPictureShape)
{
    struct Shape {
        ZelUint w, h;
    };
    // 1x1 has no neighbours at all, 1x3 and 3x1 have them along one axis only, and 4x3 is the
    // smallest here with macroblocks that have neighbours on every side.
    for (const Shape shape : {Shape{1, 1}, Shape{1, 3}, Shape{3, 1}, Shape{4, 3}, Shape{40, 23}}) {
        SCOPED_TRACE(testing::Message() << shape.w << "x" << shape.h);
        ZelLedgerAllocator ledger;
        const ZelH264Sps sps = LayerSps(shape.w, shape.h);
        ZelH264DecSLyrData s{};
        s.sps = &sps;
        ASSERT_EQ(ZelH264DecSLyrDataConstruct(&s, ledger), &s);
        EXPECT_EQ(s.width, 16 * shape.w);
        EXPECT_EQ(s.height, 16 * shape.h);
        EXPECT_EQ(s.numMbs, shape.w * shape.h);
        // A fresh record reads as a completed picture: every macroblock counts as decoded and
        // finished is set, so nothing appears to be in progress.
        EXPECT_EQ(s.decodedMbs, s.numMbs);
        EXPECT_EQ(s.builtWidth, s.width);
        EXPECT_EQ(s.ownsShared, 1);
        EXPECT_EQ(s.finished, 1);
        ASSERT_NE(s.frameList, nullptr);
        EXPECT_EQ(s.frameList->numImages, 4u);
        // 16 is the smallest MaxFrameNum H.264 allows, 2 to the power of 0 + 4, and follows from
        // the zeroed SPS.
        EXPECT_EQ(s.frameList->maxFrameNum, 16u);
        EXPECT_EQ(s.tcoeffImg, nullptr) << "no inter-layer images without an upper layer";
        // The pitch includes both margins: 2 * 32 luma and 2 * 16 chroma samples. A layer 4
        // macroblocks wide has pitches of 128 and 64.
        const ZelInt32 lumaPitch = ZelInt32(16 * shape.w + 64), chromaPitch = ZelInt32(8 * shape.w + 32);
        for (ZelUint r = 0; r < shape.h; ++r)
            for (ZelUint c = 0; c < shape.w; ++c) {
                const ZelUint k = r * shape.w + c;
                EXPECT_EQ(s.mbBorderMap[k], ExpectedBorder(c, r, shape.w, shape.h)) << c << "," << r;
                // Offsets count from the first picture sample, not from the start of the margin.
                // In the 4x3 shape macroblock (1, 1) lies at 16 + 16 * 128 = 2064 in luma and 8 +
                // 8 * 64 = 520 in chroma.
                EXPECT_EQ(s.mbs[k].lumaOffset, ZelInt32(16 * c) + ZelInt32(16 * r) * lumaPitch);
                EXPECT_EQ(s.mbs[k].chromaOffset, ZelInt32(8 * c) + ZelInt32(8 * r) * chromaPitch);
            }
        // A block may start 18 samples before the picture and 2 beyond it, per column and row.
        for (ZelUint c = 0; c < shape.w; ++c) {
            // The limits are relative to the macroblock, so they shift by 64 quarter samples per
            // column. Column 2 gets -72 - 128 = -200, which is 50 samples left of x = 32 and so
            // ends at x = -18. With the two extra samples the six-tap luma filter reads, the block
            // stays inside the 32-sample margin.
            EXPECT_EQ(s.mvClipXMin[c], -72 - 64 * ZelInt32(c));
            EXPECT_EQ(s.mvClipXMax[c], 4 * (ZelInt32(s.width) - 16 * ZelInt32(c)) + 8);
        }
        for (ZelUint r = 0; r < shape.h; ++r) {
            EXPECT_EQ(s.mvClipYMin[r], -72 - 64 * ZelInt32(r));
            EXPECT_EQ(s.mvClipYMax[r], 4 * (ZelInt32(s.height) - 16 * ZelInt32(r)) + 8);
        }
        for (const auto &m : s.weightScale4x4)
            for (ZelInt32 v : m) EXPECT_EQ(v, 16);
        for (const auto &m : s.weightScale8x8)
            for (ZelInt32 v : m) EXPECT_EQ(v, 16);
        ZelH264DecSLyrDataDestruct(&s);
        // Destruct also clears the size and the pointers, so the record no longer refers to
        // released buffers.
        EXPECT_EQ(s.builtWidth, 0u);
        EXPECT_EQ(s.frameList, nullptr);
        EXPECT_EQ(ledger.outstanding(), 0u);
    }
}

// A base layer with a layer above it (so with inter-layer buffers), its sibling, a quality
// layer on top sharing the base's frame list, and a rebuild at a new size: every refusal on the
// way leaves the records releasable and the ledger empty.
TEST(H264DecSLyrData, ConstructCopyAndRebuildLeaveNothingBehind)
{
    const ZelH264Sps small = LayerSps(3, 2, 2), large = LayerSps(5, 4, 2);
    // The records are declared inside the body, so every round starts from zeroed records,
    // whatever the previous round managed to build.
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelH264DecSLyrData base{}, baseSibling{}, quality{}, qualitySibling{};
        // The links have to be in place before construction: upperLayer makes the base build its
        // inter-layer images, and refLayer is where the quality layer finds its frame list.
        base.sibling = &baseSibling;
        baseSibling.sibling = &base;
        quality.sibling = &qualitySibling;
        qualitySibling.sibling = &quality;
        base.upperLayer = &quality;
        baseSibling.upperLayer = &qualitySibling;
        quality.refLayer = &base;
        qualitySibling.refLayer = &baseSibling;
        // A nonzero quality_id makes this a quality layer, which takes over a frame list instead
        // of building one.
        quality.nalHeader.quality_id = 1;
        base.sps = quality.sps = &small;
        base.weightScale4x4[2][5] = 99; // construction makes every matrix flat again
        // Borrowers go before owners: siblings before the records they were copied from, and the
        // quality layer before the base whose frame list it uses. Any failure ends here, so
        // Destruct must also accept records that were never built.
        auto release = [&] {
            ZelH264DecSLyrDataDestruct(&qualitySibling);
            ZelH264DecSLyrDataDestruct(&quality);
            ZelH264DecSLyrDataDestruct(&baseSibling);
            ZelH264DecSLyrDataDestruct(&base);
        };
        // The second pass rebuilds without a release in between. Until it is copied again,
        // baseSibling still points at the frame list and clip tables of the old base. If the
        // rebuild fails in that window, releasing the sibling must leave these borrowed pointers
        // alone, which is what ownsShared = 0 stands for.
        for (const ZelH264Sps *sps : {&small, &large}) {
            base.sps = quality.sps = sps;
            if (ZelH264DecSLyrDataConstruct(&base, ledger) == nullptr) {
                EXPECT_EQ(base.mbs, nullptr);
                EXPECT_EQ(base.frameList, nullptr);
                EXPECT_EQ(base.tcoeffImg, nullptr);
                return release();
            }
            EXPECT_NE(base.tcoeffImg, nullptr);
            EXPECT_NE(base.resReconImg, nullptr);
            EXPECT_NE(base.intraBlImg, nullptr);
            EXPECT_NE(base.chromaDcCb, nullptr);
            EXPECT_EQ(base.weightScale4x4[2][5], 16);
            // A value other than the flat 16, set after construction, shows that the sibling's
            // matrix was copied from the base and not filled with defaults.
            base.weightScale8x8[1][63] = 6;
            if (ZelH264DecSLyrDataConstructCopy(&baseSibling, &base) == nullptr) return release();
            EXPECT_EQ(baseSibling.frameList, base.frameList);
            EXPECT_EQ(baseSibling.mvClipXMax, base.mvClipXMax);
            EXPECT_NE(baseSibling.mbs, base.mbs);
            EXPECT_EQ(baseSibling.ownsShared, 0);
            EXPECT_EQ(baseSibling.weightScale8x8[1][63], 6);
            // Both records address planes of the same pitch, so their offsets must agree up to the
            // last macroblock: for 3x2 that is 32 + 16 * 112 = 1824.
            EXPECT_EQ(baseSibling.mbs[baseSibling.numMbs - 1].lumaOffset, base.mbs[base.numMbs - 1].lumaOffset);
            EXPECT_EQ(std::memcmp(baseSibling.mbBorderMap, base.mbBorderMap, base.numMbs), 0);
            if (ZelH264DecSLyrDataConstruct(&quality, ledger) == nullptr) return release();
            EXPECT_EQ(quality.frameList, base.frameList) << "a quality layer decodes into its base's list";
            // The quality layer has no upperLayer, so it gets no inter-layer images although its
            // base has them.
            EXPECT_EQ(quality.tcoeffImg, nullptr);
            if (ZelH264DecSLyrDataConstructCopy(&qualitySibling, &quality) == nullptr) return release();
            EXPECT_EQ(qualitySibling.frameList, base.frameList);
        }
        // 80 = 16 * 5 and 20 = 5 * 4 belong to the large size, so a round that gets this far has
        // really been rebuilt.
        EXPECT_EQ(base.width, 80u);
        EXPECT_EQ(baseSibling.numMbs, 20u);
        release();
    });
    // Guards against an empty pass: the body must have run for more than 20 rounds.
    EXPECT_GT(rounds, 20u);
}

TEST(H264DecSLyrData, QualityLayerWithoutReferenceListIsRefused)
{
    ZelLedgerAllocator ledger;
    const ZelH264Sps sps = LayerSps(2, 2);
    ZelH264DecSLyrData base{}, quality{};
    quality.nalHeader.quality_id = 1;
    quality.sps = &sps;
    // The first refusal has no reference layer at all; the second below has one whose frameList is
    // still null. Both must end with nothing allocated.
    EXPECT_EQ(ZelH264DecSLyrDataConstruct(&quality, ledger), nullptr);
    quality.refLayer = &base; // not built: no frame list
    EXPECT_EQ(ZelH264DecSLyrDataConstruct(&quality, ledger), nullptr);
    EXPECT_EQ(ledger.outstanding(), 0u);
    EXPECT_EQ(ZelH264DecSLyrDataConstruct(nullptr, ledger), nullptr);
    EXPECT_EQ(ZelH264DecSLyrDataConstructCopy(nullptr, &base), nullptr);
    ZelH264DecSLyrDataDestruct(nullptr);
}

TEST(H264DecSLyrData, DecodingContextConstruction)
{
    ZelForEachRefusal([](ZelLedgerAllocator &ledger) {
        ZelH264DecContext ctx;
        // The context starts as garbage, so construction cannot rely on zeroed memory. Even when
        // it fails it must leave a null buffer and no references.
        std::memset(&ctx, 0x5A, sizeof ctx);
        if (ZelH264DecContextConstruct(&ctx, ledger) == nullptr) {
            EXPECT_EQ(ctx.slice.bitstream.buf, nullptr);
            EXPECT_EQ(ctx.numRefPics, 0u);
            // No Destruct follows a failed construction, so the construction itself has to give
            // back what it had taken.
            return;
        }
        EXPECT_NE(ctx.slice.bitstream.buf, nullptr);
        EXPECT_EQ(ctx.slice.idle, 1);
        EXPECT_EQ(ctx.numRefPics, 0u) << "the decoder block starts cleared";
        EXPECT_EQ(ctx.busy, 0);
        ZelH264DecContextDestruct(&ctx);
    });
}

// Motion compensation on a 2x2-macroblock layer whose reference picture (margins included)
// holds a pattern that differs at every position, so every sample proves where it came from.
class H264DecMc : public testing::Test {
protected:
    // The list entries and image ids are set before the context takes its two references. With two
    // taken, index 2 is the first invalid one. The distinct ids 7 and 9 let the tests tell which
    // picture a block used.
    void SetUp() override
    {
        s_.sps = &sps_;
        s_.pps = &pps_;
        ASSERT_EQ(ZelH264DecSLyrDataConstruct(&s_, ledger_), &s_);
        ref_ = s_.frameList->images[0];
        ref_->imageId = 7;
        s_.frameList->refPicList0[0] = ref_;
        s_.frameList->refPicList0[1] = s_.frameList->images[1];
        s_.frameList->images[1]->imageId = 9;
        ZelH264DecContextTakeReferences(&ctx_, &s_, 2);
        const ZelVideoCodecImage &img = ref_->image;
        // Filling the margins too matters because clamped vectors read there: luma runs from -32
        // to 63 and chroma from -16 to 31 on both axes.
        for (ZelInt32 y = -32; y < 32 + 32; ++y)
            for (ZelInt32 x = -32; x < 32 + 32; ++x) img.lumaOrigin[y * ZelInt32(img.lumaPitch) + x] = Luma(x, y);
        for (ZelInt32 y = -16; y < 16 + 16; ++y)
            for (ZelInt32 x = -16; x < 16 + 16; ++x) {
                // The two chroma planes get different patterns, so swapping Cb and Cr would show.
                img.uOrigin[y * ZelInt32(img.chromaPitch) + x] = ZelUint8(x * 5 + y * 11);
                img.vOrigin[y * ZelInt32(img.chromaPitch) + x] = ZelUint8(x * 7 + y * 3 + 1);
            }
    }
    void TearDown() override { ZelH264DecSLyrDataDestruct(&s_); }
    // The sum wraps modulo 256: one step right adds 3 and one step down adds 17. Luma(0, 0) is 64,
    // Luma(-18, 0) is 10 and Luma(0, -18) is 14.
    static ZelUint8 Luma(ZelInt32 x, ZelInt32 y) { return ZelUint8(x * 3 + y * 17 + 64); }

    // Works on the layer's own record at mbIndex. The constructed sample offsets are kept, because
    // the caller's record has none, and the result is copied back so that tests can inspect
    // refPicId and the vectors. Output goes to small packed planes, not to the current picture.
    ZelH264Status Run(ZelUint mbIndex, ZelH264MbRecord &mb)
    {
        mb.lumaOffset = s_.mbs[mbIndex].lumaOffset;
        mb.chromaOffset = s_.mbs[mbIndex].chromaOffset;
        s_.mbs[mbIndex] = mb;
        const ZelH264Status st = ZelMcDecoder(&s_, &ctx_, &s_.mbs[mbIndex], y_, 16, cb_, cr_, 8);
        mb = s_.mbs[mbIndex];
        return st;
    }
    // Reference indices and sub-partition types stay zero, so every partition uses reference 0
    // unless a test changes it.
    static ZelH264MbRecord Inter(ZelUint8 mbType, ZelInt16 mvx, ZelInt16 mvy)
    {
        ZelH264MbRecord mb{};
        mb.mode = ZEL_H264_MB_INTER;
        mb.mb_type = mbType;
        for (auto &mv : mb.mvL0) mv = {mvx, mvy};
        return mb;
    }
    // The luma sample the predicted block at (x, y) of macroblock (c, r) came from, for a
    // whole-sample vector.
    static ZelUint8 From(ZelUint c, ZelUint r, ZelInt32 x, ZelInt32 y, ZelInt32 mvx, ZelInt32 mvy)
    {
        // The division truncates towards zero, so it is exact only for multiples of 4; -3 would
        // give 0 where the whole-sample part is -1.
        return Luma(ZelInt32(16 * c) + x + mvx / 4, ZelInt32(16 * r) + y + mvy / 4);
    }

    ZelLedgerAllocator ledger_;
    // The layer keeps pointers to sps_ and pps_, so both must live as long as s_, and a flag set
    // in pps_ after SetUp is still seen through the layer.
    ZelH264Sps sps_ = LayerSps(2, 2, 2);
    ZelH264Pps pps_{};
    ZelH264DecSLyrData s_{};
    ZelH264DecContext ctx_{};
    ZelH264CodecImage *ref_ = nullptr;
    ZelUint8 y_[256] = {}, cb_[64] = {}, cr_[64] = {};
};

TEST_F(H264DecMc, VectorsAreClampedToTheMarginsPerColumnRowAndPartition)
{
    struct Case {
        const char *what;
        ZelUint mb; // 0 upper-left .. 3 lower-right
        ZelUint8 mbType;
        ZelInt16 mvx, mvy;
        ZelInt32 wantX[2], wantY[2]; // effective whole-sample vector of the first and second partition
    };
    // The layer is 32 samples wide and high. In column 0 the maximum is 4 * 32 + 8 = 136 quarter
    // samples, or 34 samples. The right 8x16 partition starts 8 samples further in, so its limit
    // is 26 and it too ends at x = 34. In column 1 the maximum is 4 * 16 + 8 = 72, or 18 samples.
    const Case cases[] = {
        {"100 samples left in the first column", 0, 0, -400, 0, {-18, -18}, {0, 0}},
        {"far right in the last column starts 2 beyond the edge", 1, 0, 400, 0, {18, 18}, {0, 0}},
        {"far up in the first row", 1, 0, 0, -4000, {0, 0}, {-18, -18}},
        {"far down in the last row", 2, 0, 0, 4000, {0, 0}, {18, 18}},
        {"8x16: the right partition's maximum is 8 samples less", 0, 2, 4000, 0, {34, 26}, {0, 0}},
        {"16x8: the lower partition's maximum is 8 samples less", 0, 1, 0, 4000, {0, 0}, {34, 26}},
        {"inside the limits nothing changes", 3, 0, -16, 8, {-4, -4}, {2, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ZelH264MbRecord mb = Inter(c.mbType, c.mvx, c.mvy);
        ASSERT_EQ(Run(c.mb, mb), ZEL_H264_STATUS_Success);
        // Clamping must work on a copy: H.264 predicts the vectors of neighbouring macroblocks
        // from the parsed ones, so a clamped value in the record would corrupt later vectors.
        EXPECT_EQ(mb.mvL0[0].x, c.mvx) << "the record keeps the parsed vector";
        for (ZelInt32 y = 0; y < 16; ++y)
            for (ZelInt32 x = 0; x < 16; ++x) {
                // Type 1 (16x8) splits by row, type 2 (8x16) by column, and type 0 has a single
                // partition.
                const int part = c.mbType == 2 ? (x >= 8) : c.mbType == 1 ? (y >= 8) : 0;
                // The expected vectors are in whole samples and From takes quarter samples, hence
                // the factor 4.
                ASSERT_EQ(y_[y * 16 + x], From(c.mb % 2, c.mb / 2, x, y, 4 * c.wantX[part], 4 * c.wantY[part]))
                    << x << "," << y;
            }
        for (ZelUint b = 0; b < 4; ++b) EXPECT_EQ(mb.refPicId[b], 7);
    }
}

TEST_F(H264DecMc, SubPartitionsPredictWithTheirOwnVectorsAndReferences)
{
    ZelH264MbRecord mb = Inter(3, 0, 0);
    mb.sub_mb_type[0] = 3; // four 4x4
    mb.sub_mb_type[1] = 1; // two 8x4
    mb.sub_mb_type[2] = 2; // two 4x8
    mb.sub_mb_type[3] = 4; // taken modulo 4: one 8x8
    mb.ref_idx_l0[3] = 1;
    // All components are multiples of 4, so nothing is interpolated. The pair (k % 3, k % 5)
    // repeats only after 15 entries, so using a wrong block's vector shows up: k = 7 gives (0, -8)
    // and k = 12 gives (-4, -8).
    for (ZelUint k = 0; k < 16; ++k) mb.mvL0[k] = {ZelInt16(4 * ZelInt32(k % 3) - 4), ZelInt16(-4 * ZelInt32(k % 5))};
    // Reference 1 is another picture: give it the same pattern shifted by one sample row.
    const ZelVideoCodecImage &img1 = s_.frameList->images[1]->image;
    for (ZelInt32 y = -32; y < 64; ++y)
        for (ZelInt32 x = -32; x < 64; ++x) img1.lumaOrigin[y * ZelInt32(img1.lumaPitch) + x] = Luma(x, y + 1);
    ASSERT_EQ(Run(3, mb), ZEL_H264_STATUS_Success);
    // Maps a 4x4 column and row to the index in mvL0, which runs through the four blocks of one
    // 8x8 before the next 8x8. Column 2, row 1 gives 4 + 2 = 6, and column 3, row 2 gives 8 + 4 +
    // 1 = 13.
    auto z = [](ZelInt32 x4, ZelInt32 y4) { return (y4 / 2) * 8 + (x4 / 2) * 4 + (y4 % 2) * 2 + (x4 % 2); };
    for (ZelInt32 y = 0; y < 16; ++y)
        for (ZelInt32 x = 0; x < 16; ++x) {
            const ZelInt32 blk8 = (y / 8) * 2 + x / 8;
            ZelInt32 first; // the 4x4 block whose vector the sample's partition uses
            // A partition uses the vector of its upper-left 4x4 block: the 8x4 pair takes entries
            // 4 and 6, the 4x8 pair 8 and 9, and the single 8x8 takes 12.
            switch (blk8) {
            case 0: first = z(x / 4, y / 4); break;
            case 1: first = z(2, y / 4); break;
            case 2: first = z(x / 4, 2); break;
            default: first = z(2, 2); break;
            }
            const ZelH264Mv mv = mb.mvL0[first];
            // Only block 3 uses reference 1, whose pattern is one row ahead, hence y + 1.
            const ZelUint8 want = blk8 == 3 ? From(1, 1, x, y + 1, mv.x, mv.y) : From(1, 1, x, y, mv.x, mv.y);
            ASSERT_EQ(y_[y * 16 + x], want) << x << "," << y;
        }
    EXPECT_EQ(mb.refPicId[0], 7);
    EXPECT_EQ(mb.refPicId[2], 7);
    EXPECT_EQ(mb.refPicId[3], 9);
}

TEST_F(H264DecMc, FractionalVectorsInterpolateLumaAndChroma)
{
    ZelH264MbRecord mb = Inter(0, 5, -3);
    ASSERT_EQ(Run(0, mb), ZEL_H264_STATUS_Success);
    const ZelVideoCodecImage &img = ref_->image;
    const ZelInt32 lp = ZelInt32(img.lumaPitch), cp = ZelInt32(img.chromaPitch);
    ZelUint8 wantY[256], wantCb[64], wantCr[64];
    // The shift rounds down and the mask keeps the positive remainder: 5 is 1 whole sample and 1
    // quarter, -3 is -1 whole sample and 1 quarter.
    ZelH264LumaMc_C_(img.lumaOrigin + (-3 >> 2) * lp + (5 >> 2), lp, wantY, 16, 5 & 3, -3 & 3, 16, 16);
    // Chroma has half the resolution, so the same vector counts in eighths: 5 is 0 whole and 5
    // eighths, -3 is -1 whole and 5 eighths.
    ZelH264ChromaMc_C_(img.uOrigin + (-3 >> 3) * cp + (5 >> 3), cp, wantCb, 8, 5, -3 & 7, 8, 8);
    ZelH264ChromaMc_C_(img.vOrigin + (-3 >> 3) * cp + (5 >> 3), cp, wantCr, 8, 5, -3 & 7, 8, 8);
    EXPECT_EQ(std::memcmp(y_, wantY, sizeof wantY), 0);
    EXPECT_EQ(std::memcmp(cb_, wantCb, sizeof wantCb), 0);
    EXPECT_EQ(std::memcmp(cr_, wantCr, sizeof wantCr), 0);
}

TEST_F(H264DecMc, ReferenceIndexOutsideTheListIsInvalid)
{
    struct Case {
        ZelUint8 refIdx0, refIdx1;
        bool firstWritten;
    };
    // ref_idx equal to numRefPics, the "no reference" marker, the intra marker (-128, which an
    // unsigned comparison never lets through), and a bad second partition after a good first.
    for (const Case c : {Case{2, 2, false}, Case{64, 64, false}, Case{128, 128, false}, Case{0, 2, true}}) {
        SCOPED_TRACE(int(c.refIdx0));
        // The fill value marks untouched samples. The prediction at (0, 0) would be 64, so it
        // cannot be mistaken for 0xEE.
        std::memset(y_, 0xEE, sizeof y_);
        ZelH264MbRecord mb = Inter(2, 0, 0);
        mb.ref_idx_l0[0] = c.refIdx0;
        mb.ref_idx_l0[1] = c.refIdx1;
        EXPECT_EQ(Run(0, mb), ZEL_H264_STATUS_InvalidBitstream);
        // Type 2 splits into left and right halves, so y_[0] belongs to the first partition and
        // y_[8] to the second. Each index is checked before its own partition is written, not all
        // of them up front.
        EXPECT_EQ(y_[0], c.firstWritten ? From(0, 0, 0, 0, 0, 0) : 0xEE);
        EXPECT_EQ(y_[8], 0xEE) << "nothing of the refused partition is written";
    }
}

TEST_F(H264DecMc, SkippedMacroblocksUseTheWeightsOfReferenceZero)
{
    pps_.weighted_pred_flag = 1;
    ZelH264DecPredWeightTable &w = ctx_.weights; // the slice's, taken into its context
    // The weight flags stay 0 here, yet weighted samples are expected: the weight entries
    // themselves count, so they must hold usable values for every reference.
    w.luma_log2_weight_denom = 1;
    w.luma_weight_l0[0] = 1;
    w.luma_offset_l0[0] = 10;
    w.chroma_log2_weight_denom = 0;
    w.chroma_weight_l0[0][0] = 2;
    w.chroma_offset_l0[0][0] = -300;
    w.chroma_weight_l0[0][1] = 1;
    w.chroma_offset_l0[0][1] = 3;
    w.luma_weight_l0[1] = 100; // reference 1's weights must not be used
    ZelH264MbRecord mb{};
    mb.mode = ZEL_H264_MB_PSKIP;
    ASSERT_EQ(Run(1, mb), ZEL_H264_STATUS_Success);
    // Half of the denominator is added before the shift. The first sample is 112, giving (112 + 1)
    // >> 1 = 56, plus 10 = 66.
    for (ZelInt32 y = 0; y < 16; ++y)
        for (ZelInt32 x = 0; x < 16; ++x) ASSERT_EQ(y_[y * 16 + x], ((From(1, 0, x, y, 0, 0) + 1) >> 1) + 10);
    const ZelVideoCodecImage &img = ref_->image;
    for (ZelInt32 y = 0; y < 8; ++y)
        for (ZelInt32 x = 0; x < 8; ++x) {
            // Macroblock 1 starts at chroma column 8.
            const ZelInt32 at = y * ZelInt32(img.chromaPitch) + 8 + x;
            // With a denominator exponent of 0 there is no rounding. The offset of -300 forces the
            // lower clip: 40 gives 80 - 300 and becomes 0, while 200 gives 100. The Cr line below
            // tests the upper clip, where 255 + 3 stays 255.
            ASSERT_EQ(cb_[y * 8 + x], std::max(0, img.uOrigin[at] * 2 - 300));
            ASSERT_EQ(cr_[y * 8 + x], std::min(255, img.vOrigin[at] + 3));
        }
    // A skipped macroblock carries no reference index of its own, but its refPicId entries must
    // still name the picture it was predicted from.
    for (ZelUint b = 0; b < 4; ++b) EXPECT_EQ(mb.refPicId[b], 7);
}

} // namespace
