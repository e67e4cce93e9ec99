// Motion-vector candidates: the corner block, same-reference vectors from either list entry,
// other references negated by sign bias, compound candidates with equal vectors, the previous
// frame, availability counts at tile edges, the mode-context counter, clamping, precision
// lowering and the sub-8x8 choices.
#include "Video/Vp9/Codec/Common/ZelVp9CodecCommonInter_.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/ZelAssertionRegex.h"

// Where the test compares and prints vectors (found by argument lookup: the record is global).
inline bool operator==(ZelVp9Mv a, ZelVp9Mv b) { return a.x == b.x && a.y == b.y; }
inline std::ostream &operator<<(std::ostream &o, ZelVp9Mv v) { return o << "(" << v.x << ", " << v.y << ")"; }

namespace {

constexpr ZelUint32 kStride = 16, kCols = 16, kRows = 12;

class Vp9MvRefs : public testing::Test {
protected:
    Vp9MvRefs() : mi_(kStride * kRows), inter_(kStride * kRows)
    {
        for (auto &m : mi_) m.y_modes[3] = ZEL_VP9_ZEROMV;
    }
    // An inter unit with its vectors in all four quarters.
    void Inter(ZelUint32 col, ZelUint32 row, ZelInt8 ref0, ZelVp9Mv mv0, ZelInt8 ref1 = 0, ZelVp9Mv mv1 = {0, 0},
               ZelUint8 mode = ZEL_VP9_NEWMV)
    {
        ZelVp9MiInter &u = inter_[row * kStride + col];
        u.ref_frame[0] = ref0;
        u.ref_frame[1] = ref1;
        for (auto &q : u.mv) {
            q[0] = mv0;
            q[1] = mv1;
        }
        mi_[row * kStride + col].y_modes[3] = mode;
    }
    void Intra(ZelUint32 col, ZelUint32 row)
    {
        inter_[row * kStride + col] = ZelVp9MiInter{};
        mi_[row * kStride + col].y_modes[3] = ZEL_VP9_DC_PRED;
    }
    // The candidates of an 8x8 block (or the given size) for the reference.
    std::vector<ZelVp9Mv> Find(ZelUint32 col, ZelUint32 row, ZelUint8 ref, ZelUint32 lAvail = 3, const ZelVp9MiInter *prev = nullptr,
                               ZelUint32 wl = 3, ZelUint32 hl = 3)
    {
        ZelVp9Mv out[2] = {{99, 99}, {99, 99}};
        const std::size_t at = row * kStride + col;
        ZelVp9FindMvRefs_(&hdr_, &mi_[at], &inter_[at], prev, kStride, ref, col, row, wl, hl, kCols, kRows, std::min(row, 3u),
                          std::min(col, lAvail), ZelVp9SubBlockSelectors[0], out, &ctx_);
        return {out[0], out[1]};
    }

    ZelVp9Hdr hdr_{};
    std::vector<ZelVp9Mi> mi_;
    std::vector<ZelVp9MiInter> inter_;
    ZelUint8 ctx_ = 0xFF;
};

TEST_F(Vp9MvRefs, TheCornerBlockHasZeroCandidatesAndTheBothPredictedContext)
{
    Inter(1, 0, ZEL_VP9_LAST_FRAME, {40, 40}); // right of the block: never a candidate
    EXPECT_EQ(Find(0, 0, ZEL_VP9_LAST_FRAME), (std::vector<ZelVp9Mv>{{0, 0}, {0, 0}}));
    EXPECT_EQ(ctx_, 2);
    // The previous frame's co-located unit is the only candidate there is.
    ZelVp9MiInter prev{};
    prev.ref_frame[0] = ZEL_VP9_LAST_FRAME;
    prev.mv[3][0] = {-24, 8};
    EXPECT_EQ(Find(0, 0, ZEL_VP9_LAST_FRAME, 3, &prev), (std::vector<ZelVp9Mv>{{-24, 8}, {0, 0}}));
}

TEST_F(Vp9MvRefs, SameReferenceVectorsComeFromEitherListEntryAndDuplicatesAreDropped)
{
    Inter(4, 3, ZEL_VP9_LAST_FRAME, {6, -2});                                     // above
    Inter(3, 4, ZEL_VP9_GOLDEN_FRAME, {100, 100}, ZEL_VP9_LAST_FRAME, {6, -2});   // left, LAST second
    Inter(3, 3, ZEL_VP9_GOLDEN_FRAME, {50, 50}, ZEL_VP9_LAST_FRAME, {-14, 20});   // above-left, LAST second
    EXPECT_EQ(Find(4, 4, ZEL_VP9_LAST_FRAME), (std::vector<ZelVp9Mv>{{6, -2}, {-14, 20}}));
    EXPECT_EQ(ctx_, 4) << "NEWMV and NEWMV: counter 2, both new";
    // Two neighbours with one vector and nothing else: that vector and zero.
    Intra(3, 3);
    Inter(3, 4, ZEL_VP9_LAST_FRAME, {6, -2});
    EXPECT_EQ(Find(4, 4, ZEL_VP9_LAST_FRAME), (std::vector<ZelVp9Mv>{{6, -2}, {0, 0}}));
}

TEST_F(Vp9MvRefs, OtherReferencesAreNegatedWhenTheirSignBiasDiffers)
{
    Inter(4, 3, ZEL_VP9_GOLDEN_FRAME, {10, -6});
    EXPECT_EQ(Find(4, 4, ZEL_VP9_LAST_FRAME)[0], (ZelVp9Mv{10, -6}));
    hdr_.ref_frame_sign_bias[ZEL_VP9_GOLDEN_FRAME] = 1;
    EXPECT_EQ(Find(4, 4, ZEL_VP9_LAST_FRAME)[0], (ZelVp9Mv{-10, 6}));
    // An intra neighbour offers nothing but counts 9 in the context.
    Intra(4, 3);
    Intra(3, 4);
    EXPECT_EQ(Find(4, 4, ZEL_VP9_LAST_FRAME), (std::vector<ZelVp9Mv>{{0, 0}, {0, 0}}));
    EXPECT_EQ(ctx_, 6) << "both intra";
    Inter(3, 4, ZEL_VP9_LAST_FRAME, {2, 2}, 0, {0, 0}, ZEL_VP9_ZEROMV);
    Find(4, 4, ZEL_VP9_LAST_FRAME);
    EXPECT_EQ(ctx_, 5) << "intra plus non-intra (9 + 3)";
}

TEST_F(Vp9MvRefs, ACompoundCandidateWithEqualVectorsIsOfferedOnce)
{
    // GOLDEN keeps the sign, ALTREF flips it: a second offer would add the negated vector.
    hdr_.ref_frame_sign_bias[ZEL_VP9_ALTREF_FRAME] = 1;
    Inter(4, 3, ZEL_VP9_GOLDEN_FRAME, {8, 8}, ZEL_VP9_ALTREF_FRAME, {8, 8});
    EXPECT_EQ(Find(4, 4, ZEL_VP9_LAST_FRAME), (std::vector<ZelVp9Mv>{{8, 8}, {0, 0}}));
    Inter(4, 3, ZEL_VP9_GOLDEN_FRAME, {8, 8}, ZEL_VP9_ALTREF_FRAME, {8, 10});
    EXPECT_EQ(Find(4, 4, ZEL_VP9_LAST_FRAME), (std::vector<ZelVp9Mv>{{8, 8}, {-8, -10}}));
}

TEST_F(Vp9MvRefs, TheFirstColumnOfATileDoesNotLookIntoTheTileOnItsLeft)
{
    Inter(7, 4, ZEL_VP9_LAST_FRAME, {12, 12}); // left of the block, in the tile before
    EXPECT_EQ(Find(8, 4, ZEL_VP9_LAST_FRAME)[0], (ZelVp9Mv{12, 12}));
    EXPECT_EQ(Find(8, 4, ZEL_VP9_LAST_FRAME, 0)[0], (ZelVp9Mv{0, 0}));
}

TEST_F(Vp9MvRefs, CandidatesAreClampedSixteenSamplesBeyondTheLayer)
{
    Inter(4, 3, ZEL_VP9_LAST_FRAME, {-2000, 3000});
    // Block at unit (4, 4): left bound -(4 * 64) - 128; bottom (12 - 4) * 64 - 64 + 128.
    EXPECT_EQ(Find(4, 4, ZEL_VP9_LAST_FRAME)[0], (ZelVp9Mv{-384, 576}));
    Inter(4, 3, ZEL_VP9_LAST_FRAME, {3000, -3000});
    EXPECT_EQ(Find(4, 4, ZEL_VP9_LAST_FRAME, 3, nullptr, 4, 4)[0], (ZelVp9Mv{(16 - 4) * 64 - 128 + 128, -384}));
}

TEST_F(Vp9MvRefs, PrecisionIsLoweredForLargeVectorsOrWhenTheFrameForbidsIt)
{
    struct Case {
        ZelUint8 allow;
        ZelVp9Mv in, out;
    };
    for (const Case k : {Case{1, {65, 3}, {64, 2}}, Case{1, {63, -63}, {63, -63}}, Case{1, {-3, -71}, {-2, -70}},
                         Case{0, {63, -63}, {62, -62}}, Case{0, {4, 8}, {4, 8}}}) {
        hdr_.allow_high_precision_mv = k.allow;
        Inter(4, 3, ZEL_VP9_LAST_FRAME, k.in);
        const ZelInt8 refs[2] = {ZEL_VP9_LAST_FRAME, 0};
        ZelVp9Mv nearest[2] = {}, nearMv[2] = {}, best[2] = {};
        ZelVp9Mv untouched = {77, 77};
        nearest[1] = nearMv[1] = best[1] = untouched;
        ZelUint8 ctx[2] = {0, 0xEE};
        const std::size_t at = 4 * kStride + 4;
        ZelVp9FindBestRefMvs_(&hdr_, &mi_[at], &inter_[at], nullptr, kStride, refs, 4, 4, 3, 3, kCols, kRows, 3, 3, nearest, nearMv,
                              best, ctx);
        EXPECT_EQ(nearest[0], k.out) << k.in;
        EXPECT_EQ(best[0], k.out);
        EXPECT_EQ(nearest[1], untouched) << "an entry without reference is left alone";
        EXPECT_EQ(ctx[1], 0xEE);
    }
}

TEST_F(Vp9MvRefs, SubBlocksReuseTheVectorsOfTheirEarlierSubBlocks)
{
    Inter(4, 3, ZEL_VP9_LAST_FRAME, {4, 4});
    Inter(3, 4, ZEL_VP9_LAST_FRAME, {-4, 0});
    ZelVp9MiInter &own = inter_[4 * kStride + 4];
    own.ref_frame[0] = ZEL_VP9_LAST_FRAME;
    own.mv[0][0] = {30, 30};
    own.mv[1][0] = {30, 30};
    own.mv[2][0] = {10, 2};
    const ZelInt8 refs[2] = {ZEL_VP9_LAST_FRAME, 0};
    struct Case {
        ZelUint32 sub;
        ZelVp9Mv nearest, nearMv;
    };
    for (const Case k : {Case{0, {4, 4}, {-4, 0}}, Case{1, {30, 30}, {4, 4}}, Case{3, {10, 2}, {30, 30}}}) {
        ZelVp9Mv nearest[2] = {}, nearMv[2] = {};
        ZelUint8 ctx[2] = {};
        const std::size_t at = 4 * kStride + 4;
        ZelVp9AppendSub8x8Mvs_(&hdr_, &mi_[at], &inter_[at], nullptr, kStride, refs, 4, 4, kCols, kRows, 3, 3, k.sub, nearest, nearMv,
                               ctx);
        EXPECT_EQ(nearest[0], k.nearest) << k.sub;
        EXPECT_EQ(nearMv[0], k.nearMv) << k.sub;
    }
}

TEST_F(Vp9MvRefs, ShapesAndCountsOutsideTheTableStopTheProcess)
{
    const std::size_t at = 4 * kStride + 4;
    ZelVp9Mv out[2];
    ZelUint8 ctx;
    const char *file = "Video/Vp9/Codec/Common/ZelVp9CodecCommonInter_";
    EXPECT_DEATH(ZelVp9FindMvRefs_(&hdr_, &mi_[at], &inter_[at], nullptr, kStride, 1, 4, 4, 3, 5, kCols, kRows, 3, 3,
                                   ZelVp9SubBlockSelectors[0], out, &ctx),
                 ZelAssertionRegex("wIdx < 4 && hIdx < 3", "ZelVp9FindMvRefs_", file));
    EXPECT_DEATH(ZelVp9FindMvRefs_(&hdr_, &mi_[at], &inter_[at], nullptr, kStride, 1, 4, 4, 3, 3, kCols, kRows, 4, 3,
                                   ZelVp9SubBlockSelectors[0], out, &ctx),
                 ZelAssertionRegex("aAvailNum < 4 && lAvailNum < 4", "ZelVp9FindMvRefs_", file));
}

} // namespace
