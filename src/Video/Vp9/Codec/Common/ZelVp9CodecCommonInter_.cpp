/*
 * Derives VP9 motion vector candidates for a block from its neighbours, then builds the block's
 * prediction samples from one or two reference pictures. The candidate half walks compile-time
 * position tables through FindMvRefs, which collects up to two distinct vectors and a mode context
 * for the three exported search calls. The prediction half enters at ZelVp9InterGetPredSamples_,
 * which settles scale and vector clamp for each reference, then filters each plane through the
 * whole-block kernels or through PredictPlane. The first reference writes the destination and the
 * second averages into it, so their order matters. Two-pass filtering shares one caller-supplied
 * scratch buffer.
 */
#include "Video/Vp9/Codec/Common/ZelVp9CodecCommonInter_.h"

#include <array>
#include <cstdlib>
#include <initializer_list>

#include "Os/ZelAssert.h"
#include "Video/Common/ZelVideoDsp.h"
#include "Video/Vp9/Codec/Common/ZelVp9InterPred.h"

namespace {

constexpr const char *kFile = "Video/Vp9/Codec/Common/ZelVp9CodecCommonInter_";

struct Pos {
    ZelInt8 col, row; // in 8x8 units from the block's top-left unit; (0, 0) is no candidate
};
using Positions = std::array<Pos, 8>;

// The bitstream's neighbour positions by block size, written as (row, col) like its table.
constexpr Positions RowCol(std::array<std::array<int, 2>, 8> rc)
{
    // Swaps each pair, since Pos stores the column first: the entry {-1, 0} becomes col 0, row -1,
    // the unit directly above.
    Positions p{};
    for (std::size_t i = 0; i < 8; ++i) p[i] = {ZelInt8(rc[i][1]), ZelInt8(rc[i][0])};
    return p;
}
// The order within each list is part of the decoding result, because the search stops at the
// second distinct vector. The first two entries also carry extra weight: they alone feed the mode
// context and use the sub-block selectors. This list must keep above first and left second, as
// ZelVp9SubBlockSelectors is laid out that way.
constexpr Positions k8x8 = RowCol({{{-1, 0}, {0, -1}, {-1, -1}, {-2, 0}, {0, -2}, {-2, -1}, {-1, -2}, {-2, -2}}});
constexpr Positions k8x16 = RowCol({{{0, -1}, {-1, 0}, {1, -1}, {-1, -1}, {0, -2}, {-2, 0}, {-2, -1}, {-1, -2}}});
constexpr Positions k16x8 = RowCol({{{-1, 0}, {0, -1}, {-1, 1}, {-1, -1}, {-2, 0}, {0, -2}, {-1, -2}, {-2, -1}}});
constexpr Positions k16x16 = RowCol({{{-1, 0}, {0, -1}, {-1, 1}, {1, -1}, {-1, -1}, {-3, 0}, {0, -3}, {-3, -3}}});
constexpr Positions k16x32 = RowCol({{{0, -1}, {-1, 0}, {2, -1}, {-1, -1}, {-1, 1}, {0, -3}, {-3, 0}, {-3, -3}}});
constexpr Positions k32x16 = RowCol({{{-1, 0}, {0, -1}, {-1, 2}, {-1, -1}, {1, -1}, {-3, 0}, {0, -3}, {-3, -3}}});
constexpr Positions k32x32 = RowCol({{{-1, 1}, {1, -1}, {-1, 2}, {2, -1}, {-1, -1}, {-3, 0}, {0, -3}, {-3, -3}}});
constexpr Positions k32x64 = RowCol({{{0, -1}, {-1, 0}, {4, -1}, {-1, 2}, {-1, -1}, {0, -3}, {-3, 0}, {2, -1}}});
constexpr Positions k64x32 = RowCol({{{-1, 0}, {0, -1}, {-1, 4}, {2, -1}, {-1, -1}, {-3, 0}, {0, -3}, {-1, 2}}});
constexpr Positions k64x64 = RowCol({{{-1, 3}, {3, -1}, {-1, 4}, {4, -1}, {-1, -1}, {-1, 0}, {0, -1}, {-1, 6}}});
// All entries are (0, 0), so a shape mapped here gets no spatial candidates and can only draw on
// the previous unit.
constexpr Positions kNone{};

// By wIdx = widthLog2 - 3 and hIdx = heightLog2 - widthLog2 + 1 (half height, square, double).
constexpr const Positions *kShapes[4][3] = {
    {&kNone, &k8x8, &k8x16}, {&k16x8, &k16x16, &k16x32}, {&k32x16, &k32x32, &k32x64}, {&k64x32, &k64x64, &kNone}};

// The positions of a shape with those above more than a rows or left of more than l columns
// turned into no candidate: availability settled once per shape, not per position and call.
using Table = std::array<std::array<std::array<std::array<Positions, 4>, 4>, 3>, 4>;
// Runs at compile time and yields one ready list for each combination of shape, rows above (0 to
// 3) and columns to the left (0 to 3). No position reaches further than three units up or left, so
// 3 stands for any greater distance and callers must cap their counts there.
constexpr Table MakeTable()
{
    Table t{};
    for (int w = 0; w < 4; ++w)
        for (int h = 0; h < 3; ++h)
            for (int a = 0; a < 4; ++a)
                for (int l = 0; l < 4; ++l)
                    for (int i = 0; i < 8; ++i) {
                        const Pos p = (*kShapes[w][h])[std::size_t(i)];
                        // With a = 1, a position at row -1 stays and one at row -3 becomes (0, 0);
                        // with a = 0 everything above goes. Positive offsets pass unchanged,
                        // because the right and bottom limits depend on the block's place and are
                        // tested during the search.
                        t[w][h][a][l][std::size_t(i)] = p.row < -a || p.col < -l ? Pos{0, 0} : p;
                    }
    return t;
}
constexpr Table kPositions = MakeTable();

// Indexed by a neighbour's y_modes[3]. The weights 9, 3, 1 and 0 are chosen so that the sum of two
// neighbours identifies the pair: 9 + 3 = 12 can arise in no other way.
constexpr ZelUint8 kMode2Counter[14] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 0, 0, 3, 1};
// Indexed by the sum of two weights. The possible sums are 0, 1, 2, 3, 4, 6, 9, 10, 12 and 18; the
// entries holding 9 sit at sums that cannot occur. A new weight would need this table rebuilt.
constexpr ZelUint8 kCounterToContext[19] = {2, 3, 4, 1, 3, 9, 0, 9, 9, 5, 5, 9, 5, 9, 9, 9, 9, 9, 6};

bool Same(ZelVp9Mv a, ZelVp9Mv b) { return a.x == b.x && a.y == b.y; }

// The list being built: an offered vector becomes the first, or the second when it differs
// from the first; with two the search is over.
struct Found {
    // Slots that are never filled stay zero, which is the vector reported when too few candidates
    // exist.
    ZelVp9Mv mv[2] = {};
    int n = 0;
    // Returns true once two different vectors are held, and the caller must then stop: a further
    // differing vector would overwrite the second. A repeat of the first is dropped without ending
    // the search.
    bool Offer(ZelVp9Mv v)
    {
        if (n == 0) {
            mv[0] = v;
            n = 1;
        } else if (!Same(v, mv[0])) {
            mv[1] = v;
            n = 2;
        }
        return n == 2;
    }
};

ZelVp9Mv Negated(ZelVp9Mv v) { return {ZelInt16(-v.x), ZelInt16(-v.y)}; }

// The other-reference vectors of a unit: entry 1 only when it differs from entry 0.
bool OfferOther(Found &f, const ZelVp9MiInter &c, ZelUint8 refFrame, const ZelVp9Hdr *hdr)
{
    const ZelUint8 signRef = hdr->ref_frame_sign_bias[refFrame];
    for (int e = 0; e < 2; ++e) {
        // Compares the stored vectors before any sign change, and does so even if entry 0 was
        // skipped for using refFrame itself. Moving the test after the negation would change which
        // candidates are offered.
        if (e == 1 && Same(c.mv[3][0], c.mv[3][1])) break;
        const ZelInt8 ref = c.ref_frame[e];
        // Skips intra and absent references, and those OfferSame has already dealt with.
        if (ref <= 0 || ref == refFrame) continue;
        const ZelVp9Mv v = c.mv[3][e];
        // References with differing sign bias lie in opposite temporal directions, so the vector
        // is mirrored: (12, -4) is offered as (-12, 4).
        if (f.Offer(hdr->ref_frame_sign_bias[ref] != signRef ? Negated(v) : v)) return true;
    }
    return false;
}

// Offers at most one vector per unit, entry 0 taking precedence. One call can therefore add no
// more than one candidate, which the context count in FindMvRefs relies on.
bool OfferSame(Found &f, const ZelVp9MiInter &c, ZelUint8 refFrame, ZelUint32 subBlock)
{
    if (c.ref_frame[0] == refFrame) return f.Offer(c.mv[subBlock][0]);
    if (c.ref_frame[1] == refFrame) return f.Offer(c.mv[subBlock][1]);
    return false;
}

ZelInt16 Clamp(ZelInt32 v, ZelInt32 lo, ZelInt32 hi) { return ZelInt16(v < lo ? lo : v > hi ? hi : v); }

// Drops the eighth-sample bit unless the frame allows it and both components stay below 8 samples,
// that is at most 63 in eighths. One long component costs both their precision: (3, 100) becomes
// (2, 100).
void LowerPrecision(ZelVp9Mv *v, bool allowHighPrecision)
{
    if (allowHighPrecision && (std::abs(v->x) >> 3) < 8 && (std::abs(v->y) >> 3) < 8) return;
    // Odd values move one step towards zero, 65 to 64 and -65 to -64, so the result is even and
    // never grows in magnitude.
    if (v->x & 1) v->x = ZelInt16(v->x + (v->x > 0 ? -1 : 1));
    if (v->y & 1) v->y = ZelInt16(v->y + (v->y > 0 ? -1 : 1));
}

// The search itself, inline in the callers of one block's candidates (one call less for each
// reference and sub-block).
__attribute__((always_inline)) inline void FindMvRefs(const ZelVp9Hdr *hdr, const ZelVp9Mi *mi, const ZelVp9MiInter *miInter,
                                                      const ZelVp9MiInter *prevMiInter, ZelUint32 stride, ZelUint8 refFrame,
                                                      ZelUint32 miCol, ZelUint32 miRow, ZelUint32 widthLog2, ZelUint32 heightLog2,
                                                      ZelUint32 colLimit, ZelUint32 rowLimit, ZelUint32 aAvailNum,
                                                      ZelUint32 lAvailNum, const ZelUint32 *subBlockSel, ZelVp9Mv mvList[2],
                                                      ZelUint8 *modeCtx)
{
    // For a 32x16 block the logs are 5 and 4, giving wIdx 2 and hIdx 0, hence k32x16. The
    // arithmetic is unsigned, so a width below 8 or a height more than one step smaller wraps to a
    // huge index, which the assertion catches.
    const ZelUint32 wIdx = widthLog2 - 3, hIdx = heightLog2 - widthLog2 + 1;
    ZEL_ASSERT_TEXT(wIdx < 4 && hIdx < 3, "wIdx < 4 && hIdx < 3", "ZelVp9FindMvRefs_", kFile);
    ZEL_ASSERT_TEXT(aAvailNum < 4 && lAvailNum < 4, "aAvailNum < 4 && lAvailNum < 4", "ZelVp9FindMvRefs_", kFile);
    Found f;
    ZelUint32 counter = 0;
    const Positions &pos = kPositions[wIdx][hIdx][aAvailNum][lAvailNum];
    // A position is looked at only when the search reaches it (most searches end within the first
    // few): usable when it is one (not (0, 0)) and inside the layer's columns and rows; positions
    // left or above the block were settled by the table.
    const ZelInt64 colRoom = ZelInt64(colLimit) - miCol, rowRoom = ZelInt64(rowLimit) - miRow;
    // The rooms are signed 64-bit so that negative offsets compare correctly. With rowLimit 12 and
    // miRow 10 the room is 2: a position at row 1 is usable, one at row 2 is not.
    const auto usable = [&](int i) {
        const Pos p = pos[std::size_t(i)];
        return (p.col != 0 || p.row != 0) && p.col < colRoom && p.row < rowRoom;
    };
    const auto offset = [&](int i) {
        const Pos p = pos[std::size_t(i)];
        // Both factors are widened to signed first; a negative row times the unsigned stride would
        // otherwise wrap and point far past the grid.
        return std::ptrdiff_t(p.row) * std::ptrdiff_t(stride) + p.col;
    };
    bool done = false;
    // A single unit yields at most one vector, so done cannot be set after the first position.
    // Both neighbours are therefore counted whenever they are usable, and the context does not
    // depend on refFrame.
    for (int i = 0; i < 2 && !done; ++i) {
        if (!usable(i)) continue;
        const std::ptrdiff_t o = offset(i);
        // Counted whatever reference the neighbour uses, intra units included; an unusable
        // neighbour adds 0.
        counter += kMode2Counter[mi[o].y_modes[3]];
        done = OfferSame(f, miInter[o], refFrame, subBlockSel[i]);
    }
    // The farther positions no longer affect the context and offer their last sub-block, index 3,
    // which for a unit with one vector is expected to hold that vector too.
    for (int i = 2; i < 8 && !done; ++i)
        if (usable(i)) done = OfferSame(f, miInter[offset(i)], refFrame, 3);
    // The previous unit is a single one supplied by the caller, null when there is none. It ranks
    // after all spatial matches for the same reference but before any vector of another reference.
    if (!done && prevMiInter != nullptr) done = OfferSame(f, *prevMiInter, refFrame, 3);
    // Second walk over all eight positions, now accepting other references. It must follow the
    // complete same-reference pass, since matching references take priority over nearness.
    for (int i = 0; i < 8 && !done; ++i)
        if (usable(i)) done = OfferOther(f, miInter[offset(i)], refFrame, hdr);
    if (!done && prevMiInter != nullptr) OfferOther(f, *prevMiInter, refFrame, hdr);
    *modeCtx = kCounterToContext[counter];
    // 16 samples beyond the layer, measured from the block's own edges.
    const ZelInt32 left = -ZelInt32(miCol) * 64 - 128, right = (ZelInt32(colLimit) - ZelInt32(miCol)) * 64 - (8 << widthLog2) + 128;
    // A unit is 8 samples or 64 eighths, and 128 eighths are the 16 samples. For miRow 2, rowLimit
    // 10 and a block 16 high, top is -256 and bottom is 8 * 64 - 128 + 128 = 512: the block may
    // start anywhere from row -16 to row 80.
    const ZelInt32 top = -ZelInt32(miRow) * 64 - 128, bottom = (ZelInt32(rowLimit) - ZelInt32(miRow)) * 64 - (8 << heightLog2) + 128;
    // Empty slots are clamped too and may not stay zero. A 64-wide block with one column left
    // inside the layer has right = 64 - 512 + 128 = -320, so a zero x becomes -320.
    for (int k = 0; k < 2; ++k) mvList[k] = {Clamp(f.mv[k].x, left, right), Clamp(f.mv[k].y, top, bottom)};
}

} // namespace

extern "C" {

// Row 0 serves whole blocks; rows 1 to 4 serve sub-blocks 0 to 3, numbered left to right, then
// down. Each row names the touching sub-block of the unit above, then of the left one: sub-block 0
// borders the bottom-left (2) of the one above and the top-right (1) of the one to the left.
const ZelUint32 ZelVp9SubBlockSelectors[5][2] = {{3, 3}, {2, 1}, {3, 1}, {2, 3}, {3, 3}};

// Raw search for one reference: the vectors are clamped but keep their full precision. mi and
// miInter point at the block's own top-left unit within a grid of the given stride, as neighbours
// are reached by relative offsets; subBlockSel needs two entries.
void ZelVp9FindMvRefs_(const ZelVp9Hdr *hdr, const ZelVp9Mi *mi, const ZelVp9MiInter *miInter, const ZelVp9MiInter *prevMiInter,
                       ZelUint32 stride, ZelUint8 refFrame, ZelUint32 miCol, ZelUint32 miRow, ZelUint32 widthLog2,
                       ZelUint32 heightLog2, ZelUint32 colLimit, ZelUint32 rowLimit, ZelUint32 aAvailNum, ZelUint32 lAvailNum,
                       const ZelUint32 *subBlockSel, ZelVp9Mv mvList[2], ZelUint8 *modeCtx)
{
    FindMvRefs(hdr, mi, miInter, prevMiInter, stride, refFrame, miCol, miRow, widthLog2, heightLog2, colLimit, rowLimit, aAvailNum,
               lAvailNum, subBlockSel, mvList, modeCtx);
}

void ZelVp9FindBestRefMvs_(const ZelVp9Hdr *hdr, const ZelVp9Mi *mi, const ZelVp9MiInter *miInter,
                           const ZelVp9MiInter *prevMiInter, ZelUint32 stride, const ZelInt8 *refFrames, ZelUint32 miCol,
                           ZelUint32 miRow, ZelUint32 widthLog2, ZelUint32 heightLog2, ZelUint32 colLimit, ZelUint32 rowLimit,
                           ZelUint32 aAvailNum, ZelUint32 lAvailNum, ZelVp9Mv nearestMv[2], ZelVp9Mv nearMv[2], ZelVp9Mv bestMv[2],
                           ZelUint8 modeCtx[2])
{
    for (int i = 0; i < 2; ++i) {
        // An unused reference slot leaves its outputs and context untouched, so the caller must
        // not read them.
        if (refFrames[i] == 0) continue;
        ZelVp9Mv c[2];
        FindMvRefs(hdr, mi, miInter, prevMiInter, stride, ZelUint8(refFrames[i]), miCol, miRow, widthLog2, heightLog2,
                          colLimit, rowLimit, aAvailNum, lAvailNum, ZelVp9SubBlockSelectors[0], c, &modeCtx[i]);
        // Comes after the clamp in FindMvRefs and covers both vectors, so nearest, near and best
        // share one precision. Two distinct candidates can become equal here, for instance 65 and
        // 64.
        for (ZelVp9Mv &v : c) LowerPrecision(&v, hdr->allow_high_precision_mv != 0);
        nearestMv[i] = c[0];
        nearMv[i] = c[1];
        bestMv[i] = c[0];
    }
}

// Vectors for one 4x4 sub-block of an 8x8 block. Sub-blocks must be handled in order and each
// result stored in miInter->mv before the next call, because sub-blocks 1 to 3 take their nearest
// vector from those already decoded.
void ZelVp9AppendSub8x8Mvs_(const ZelVp9Hdr *hdr, const ZelVp9Mi *mi, const ZelVp9MiInter *miInter,
                            const ZelVp9MiInter *prevMiInter, ZelUint32 stride, const ZelInt8 *refFrames, ZelUint32 miCol,
                            ZelUint32 miRow, ZelUint32 colLimit, ZelUint32 rowLimit, ZelUint32 aAvailNum, ZelUint32 lAvailNum,
                            ZelUint32 subBlockIdx, ZelVp9Mv nearestMv[2], ZelVp9Mv nearMv[2], ZelUint8 modeCtx[2])
{
    for (int i = 0; i < 2; ++i) {
        if (refFrames[i] == 0) continue;
        ZelVp9Mv c[2];
        FindMvRefs(hdr, mi, miInter, prevMiInter, stride, ZelUint8(refFrames[i]), miCol, miRow, 3, 3, colLimit, rowLimit,
                          aAvailNum, lAvailNum, ZelVp9SubBlockSelectors[1 + (subBlockIdx & 3)], c, &modeCtx[i]);
        // The first candidate (in order) that differs from nearest, else zero.
        auto firstOther = [](ZelVp9Mv nearest, std::initializer_list<ZelVp9Mv> order) {
            // The order of the list is the priority. With nearest (4, 0) and the list (4, 0), (8,
            // 0), the result is (8, 0).
            for (ZelVp9Mv v : order)
                if (!Same(v, nearest)) return v;
            return ZelVp9Mv{0, 0};
        };
        // The block's own vectors viewed as a flat array, two per sub-block, so b * 2 + i is
        // mv[b][i].
        const ZelVp9Mv *own = &miInter->mv[0][0];
        auto sub = [&](int b) { return own[b * 2 + i]; };
        switch (subBlockIdx) {
        case 0:
            nearestMv[i] = c[0];
            nearMv[i] = c[1];
            break;
        case 1:
        case 2:
            nearestMv[i] = sub(0);
            nearMv[i] = firstOther(nearestMv[i], {c[0], c[1]});
            break;
        default:
            // The last sub-block starts from its left neighbour, 2, then tries the one above, 1,
            // then the diagonal 0, and only then the candidates from outside the block.
            nearestMv[i] = sub(2);
            nearMv[i] = firstOther(nearestMv[i], {sub(1), sub(0), c[0], c[1]});
            break;
        }
    }
}

} // extern "C"

// ---- Inter prediction ----------------------------------------------------------------------------

namespace {

// Scales are reference size over layer size with 14 fractional bits, so 0x4000 is 1:1 and a
// reference of half the size gives 0x2000.
constexpr ZelInt32 kScaleOne = 0x4000, kScaleHalf = 0x2000;

// Reads eight samples from three before s to four after it, along a row with step 1 or down a
// column with step equal to the stride. Callers must have all eight readable.
ZelUint8 Tap8(const ZelUint8 *s, ZelInt32 step, const ZelInt16 *taps)
{
    // Starting at 64 makes the shift by 7 round to nearest.
    ZelInt32 sum = 64;
    for (ZelInt32 t = 0; t < 8; ++t) sum += taps[t] * s[(t - 3) * step];
    sum >>= 7;
    // Negative taps can push the sum outside the 8-bit range near sharp edges, hence the clip.
    return ZelUint8(sum < 0 ? 0 : sum > 255 ? 255 : sum);
}

template <bool Avg>
void ScaledVer(const ZelUint8 *src, ZelInt32 srcStride, ZelUint8 *dst, ZelInt32 dstStride, ZelInt32 phase0, ZelInt32 step,
               ZelInt32 width, ZelInt32 height, ZelInt32 filter)
{
    for (ZelInt32 i = 0; i < height; ++i) {
        // Position in sixteenths: the upper bits choose the source row and the low four the filter
        // phase. With phase0 10 and step 24, output row 2 is at 58, which is row 3, phase 10.
        const ZelInt32 q = phase0 + i * step;
        const ZelInt16 *taps = ZelVp9SubpelFilters16[filter][q & 15];
        const ZelUint8 *s = src + (q >> 4) * srcStride;
        ZelUint8 *d = dst + i * dstStride;
        for (ZelInt32 c = 0; c < width; ++c) {
            const ZelUint8 v = Tap8(s + c, srcStride, taps);
            // The averaging form rounds halves up and needs the first prediction to be in dst
            // already.
            d[c] = Avg ? ZelUint8((d[c] + v + 1) >> 1) : v;
        }
    }
}

// A plane as the prediction reads it: its top-left sample, stride, and size when the reads must be
// kept inside it (0: the margins cover every read).
struct Plane {
    const ZelUint8 *origin;
    ZelInt32 stride;
    ZelInt32 width, height;
};

// The scaled path, vector in sixteenth samples of the plane: the rows the vertical pass needs,
// filtered horizontally at per-column positions into the scratch, then vertically at per-row ones.
// Reads that would leave the picture take its nearest edge sample instead.
template <bool Avg>
void PredictScaled(const Plane &p, ZelUint8 *scratch, ZelInt32 ss, ZelInt32 filter, ZelInt32 mvx16, ZelInt32 mvy16, ZelInt32 x,
                   ZelInt32 y, ZelInt32 width, ZelInt32 height, ZelInt32 xScale, ZelInt32 yScale, ZelInt32 fracX, ZelInt32 fracY,
                   ZelUint8 *dst, ZelInt32 ds)
{
    // Scaling shifts round down, also for negative vectors: -5 at half scale becomes -3. The later
    // >> 4 and & 15 split that into -1 whole sample and phase 13, so phases are never negative.
    const ZelInt32 offX = fracX + ZelInt32((ZelInt64(mvx16) * xScale) >> 14);
    const ZelInt32 offY = fracY + ZelInt32((ZelInt64(mvy16) * yScale) >> 14);
    const ZelInt32 col0 = ZelInt32((ZelInt64(x) * xScale) >> 14) + (offX >> 4);
    // Starts three rows early for the taps above. col0 has no such offset, because the horizontal
    // filter itself reaches three samples to the left.
    const ZelInt32 row0 = ZelInt32((ZelInt64(y) * yScale) >> 14) + (offY >> 4) - 3;
    const ZelInt32 stepX = xScale >> 10, stepY = yScale >> 10, px = offX & 15, py = offY & 15;
    // The last output row's whole offset, plus eight rows of taps. For height 8, stepY 32 and py 5
    // this is (229 >> 4) + 8 = 22.
    const ZelInt32 rows = ((stepY * (height - 1) + py) >> 4) + 8;
    const ZelInt32 cols = ((px + stepX * (width - 1)) >> 4) + 8; // from col0 - 3
    const ZelUint8 *src = p.origin + ZelInt64(row0) * p.stride + col0;
    ZelInt32 srcStride = p.stride;
    // Large enough for 64 outputs at twice the size and the taps.
    ZelUint8 edge[136 * 136];
    // If any part of the window leaves the picture, the whole window is copied with clamped
    // coordinates. At 64 outputs, step 32 and phase 15 it spans (2031 >> 4) + 8 = 134 samples,
    // within the 136 available; the 2:1 limit in ZelVp9InterGetPredSamples_ keeps steps at 32 or
    // less.
    if (p.width > 0 && (col0 - 3 < 0 || col0 - 3 + cols > p.width || row0 < 0 || row0 + rows > p.height)) {
        for (ZelInt32 r = 0; r < rows; ++r) {
            const ZelInt32 sr = row0 + r < 0 ? 0 : row0 + r >= p.height ? p.height - 1 : row0 + r;
            for (ZelInt32 c = 0; c < cols; ++c) {
                const ZelInt32 sc = col0 - 3 + c < 0 ? 0 : col0 - 3 + c >= p.width ? p.width - 1 : col0 - 3 + c;
                edge[r * 136 + c] = p.origin[ZelInt64(sr) * p.stride + sc];
            }
        }
        // The copied window begins at col0 - 3, so column col0 sits three samples in.
        src = edge + 3;
        srcStride = 136;
    }
    ZelVp9ScaledFilterHor_(src, srcStride, scratch, ss, px, stepX, width, rows, filter);
    ScaledVer<Avg>(scratch + 3 * ss, ss, dst, ds, py, stepY, width, height, filter);
}

// One plane at 1:1, at half size without motion, or scaled. shift is 3 for luma (eighth-sample
// vectors, phases doubled) and 4 for chroma.
template <bool Avg>
void PredictPlane(const Plane &p, ZelUint8 *scratch, ZelInt32 ss, ZelInt32 filter, const ZelVp9Mv *mv, ZelInt32 shift, ZelInt32 x,
                  ZelInt32 y, ZelInt32 width, ZelInt32 height, ZelInt32 xScale, ZelInt32 yScale, ZelInt32 fracX, ZelInt32 fracY,
                  ZelUint8 *dst, ZelInt32 ds)
{
    if (xScale == kScaleOne && yScale == kScaleOne) {
        // A luma vector of -3 eighths splits into -1 whole sample and remainder 5, phase 10: -16 +
        // 10 = -6 sixteenths. Chroma has half the resolution, so the same number already counts
        // sixteenths and needs no doubling.
        const ZelInt32 mask = (1 << shift) - 1, mul = shift == 3 ? 2 : 1;
        const ZelInt32 phx = mul * (mv->x & mask), phy = mul * (mv->y & mask);
        const ZelUint8 *src = p.origin + ZelInt64(y + (mv->y >> shift)) * p.stride + x + (mv->x >> shift);
        if (phx == 0 && phy == 0) {
            // Position 0 of the filters copies (or averages in) the whole samples.
            (Avg ? ZelVp9InterFilterHAvg_ : ZelVp9InterFilterH_)(src, p.stride, dst, ds, 0, width, height, filter);
        } else if (phy == 0) {
            (Avg ? ZelVp9InterFilterHAvg_ : ZelVp9InterFilterH_)(src, p.stride, dst, ds, phx, width, height, filter);
        } else if (phx == 0) {
            (Avg ? ZelVp9InterFilterVAvg_ : ZelVp9InterFilterV_)(src, p.stride, dst, ds, phy, width, height, filter);
        } else {
            // The vertical pass of the bilinear kind reads only each output row and the one below
            // it: the horizontal pass gives it those rows alone, the 8-tap kinds three above and
            // four below as well.
            if ((filter & 3) == ZEL_VP9_INTER_FILT_BILINEAR)
                ZelVp9InterFilterH_(src, p.stride, scratch + 3 * ss, ss, phx, width, height + 1, filter);
            else
                ZelVp9InterFilterH_(src - 3 * p.stride, p.stride, scratch, ss, phx, width, height + 7, filter);
            (Avg ? ZelVp9InterFilterVAvg_ : ZelVp9InterFilterV_)(scratch + 3 * ss, ss, dst, ds, phy, width, height, filter);
        }
        return;
    }
    // Doubling a half-size picture needs just the whole and half positions, so this case skips the
    // general filter. fracX and fracY are ignored here: x and y must be even to land on whole
    // reference samples.
    if (xScale == kScaleHalf && yScale == kScaleHalf && mv->x == 0 && mv->y == 0) {
        ZelVp9InterUpsample2xH_(p.origin + ZelInt64(y / 2 - 3) * p.stride + x / 2, p.stride, scratch, ss, width, height + 7, filter);
        if (Avg) ZelVp9Upsample2xVerAvg_(scratch + 3 * ss, ss, dst, ds, width, height, filter);
        else ZelVp9InterUpsample2xV_(scratch + 3 * ss, ss, dst, ds, width, height, filter);
        return;
    }
    // Brings the vector to sixteenths of this plane, the unit PredictScaled expects.
    const ZelInt32 mul = shift == 3 ? 2 : 1;
    PredictScaled<Avg>(p, scratch, ss, filter, mul * mv->x, mul * mv->y, x, y, width, height, xScale, yScale, fracX, fracY, dst, ds);
}

// A block at 1:1 from one vector over one plane, or over both chroma planes (srcB and dstB not
// null): the planes share their stride, offset and phases, so one block kernel call takes both.
// shift as for PredictPlane.
template <bool Avg>
void PredictWhole(const ZelUint8 *srcA, const ZelUint8 *srcB, ZelInt32 stride, ZelInt32 filter, ZelInt32 mvx, ZelInt32 mvy,
                  ZelInt32 shift, ZelInt32 x, ZelInt32 y, ZelInt32 width, ZelInt32 height, ZelUint8 *dstA, ZelUint8 *dstB,
                  ZelInt32 ds)
{
    const ZelInt32 mask = (1 << shift) - 1, mul = shift == 3 ? 2 : 1;
    // The shift rounds down while the mask keeps the remainder, so the whole-sample offset and
    // phase together still equal a negative vector exactly.
    const ZelInt64 offset = ZelInt64(y + (mvy >> shift)) * stride + x + (mvx >> shift);
    (Avg ? ZelVp9InterKernels.blockAvg : ZelVp9InterKernels.block)(srcA + offset, srcB != nullptr ? srcB + offset : nullptr, stride,
                                                                   dstA, dstB, ds, mul * (mvx & mask), mul * (mvy & mask), width,
                                                                   height, filter);
}

ZelInt32 ClampTo(ZelInt32 v, ZelInt32 lo, ZelInt32 hi) { return v < lo ? lo : v > hi ? hi : v; }

// round_mv_comp_q4: the mean of four components, rounded half away from zero.
ZelInt16 MeanOfFour(ZelInt32 s) { return ZelInt16(s < 0 ? (s - 2) / 4 : (s + 2) / 4); }

// general is set for every reference whose size differs from the layer's, half size included. It
// selects the scaled vector clamp, the position fractions and the reads limited to the picture.
struct RefScale {
    ZelInt32 xScale, yScale;
    bool general;
};

} // namespace

extern "C" {

// First pass of scaled prediction: every output column has its own position and phase, the same in
// each row. The caller passes src already moved to the first row to filter and provides three
// readable samples before and four after each position.
void ZelVp9ScaledFilterHor_(const ZelUint8 *src, ZelInt32 srcStride, ZelUint8 *dst, ZelInt32 dstStride, ZelInt32 phase0,
                            ZelInt32 step, ZelInt32 width, ZelInt32 rows, ZelInt32 filter)
{
    for (ZelInt32 r = 0; r < rows; ++r)
        for (ZelInt32 i = 0; i < width; ++i) {
            const ZelInt32 q = phase0 + i * step;
            dst[r * dstStride + i] = Tap8(src + r * srcStride + (q >> 4), 1, ZelVp9SubpelFilters16[filter][q & 15]);
        }
}

void ZelVp9ScaledFilterVer_(const ZelUint8 *src, ZelInt32 srcStride, ZelUint8 *dst, ZelInt32 dstStride, ZelInt32 phase0,
                            ZelInt32 step, ZelInt32 width, ZelInt32 height, ZelInt32 filter)
{
    ScaledVer<false>(src, srcStride, dst, dstStride, phase0, step, width, height, filter);
}

void ZelVp9ScaledFilterVerAvg_(const ZelUint8 *src, ZelInt32 srcStride, ZelUint8 *dst, ZelInt32 dstStride, ZelInt32 phase0,
                               ZelInt32 step, ZelInt32 width, ZelInt32 height, ZelInt32 filter)
{
    ScaledVer<true>(src, srcStride, dst, dstStride, phase0, step, width, height, filter);
}

// Doubles the height while averaging into dst. For height 8, rows 0, 2, 4 and 6 take the source
// rows themselves, and rows 1, 3, 5 and 7 the phase 8 values halfway between them.
void ZelVp9Upsample2xVerAvg_(const ZelUint8 *src, ZelInt32 srcStride, ZelUint8 *dst, ZelInt32 dstStride, ZelInt32 width,
                             ZelInt32 height, ZelInt32 filter)
{
    // Below two rows, height / 2 is zero and there is nothing to produce; dst stays as it was.
    if (height < 2) return;
    ZelAverageBlock(src, srcStride, dst, 2 * dstStride, dst, 2 * dstStride, ZelUint32(width), ZelUint32(height / 2));
    ZelVp9InterFilterVAvg_(src, srcStride, dst + dstStride, 2 * dstStride, 8, width, height / 2, filter);
}

// Predicts one luma block. The plane is passed with size 0, which turns off the edge handling in
// PredictScaled, so the reference needs margins wide enough for the vector and the taps.
void ZelVp9PredictBlock_(const ZelUint8 *ref, ZelInt32 refStride, ZelUint8 *scratch, ZelInt32 scratchStride, ZelInt32 filter,
                         const ZelVp9Mv *mv, ZelInt32 x, ZelInt32 y, ZelInt32 width, ZelInt32 height, ZelInt32 xScale,
                         ZelInt32 yScale, ZelInt32 fracX, ZelInt32 fracY, ZelUint8 *dst, ZelInt32 dstStride)
{
    PredictPlane<false>({ref, refStride, 0, 0}, scratch, scratchStride, filter, mv, 3, x, y, width, height, xScale, yScale, fracX,
                        fracY, dst, dstStride);
}

// Averages into dst, so it must run after the first prediction. Note that x and y come before mv
// here, unlike in ZelVp9PredictBlock_.
void ZelVp9PredictBlockAvg_(const ZelUint8 *ref, ZelInt32 refStride, ZelUint8 *scratch, ZelInt32 scratchStride, ZelInt32 filter,
                            ZelInt32 x, ZelInt32 y, const ZelVp9Mv *mv, ZelInt32 width, ZelInt32 height, ZelInt32 xScale,
                            ZelInt32 yScale, ZelInt32 fracX, ZelInt32 fracY, ZelUint8 *dst, ZelInt32 dstStride)
{
    PredictPlane<true>({ref, refStride, 0, 0}, scratch, scratchStride, filter, mv, 3, x, y, width, height, xScale, yScale, fracX,
                       fracY, dst, dstStride);
}

// Takes position and size in chroma samples but the vector in eighth luma samples. U is finished
// before V starts, so both can use the same scratch.
void ZelVp9PredictChromaBlocks_(const ZelUint8 *refU, const ZelUint8 *refV, ZelInt32 refStrideUV, ZelUint8 *scratch,
                                ZelInt32 scratchStride, ZelInt32 filter, const ZelVp9Mv *mv, ZelInt32 xC, ZelInt32 yC,
                                ZelInt32 widthC, ZelInt32 heightC, ZelInt32 xScale, ZelInt32 yScale, ZelInt32 fracX,
                                ZelInt32 fracY, ZelUint8 *dstU, ZelUint8 *dstV, ZelInt32 dstStrideUV)
{
    PredictPlane<false>({refU, refStrideUV, 0, 0}, scratch, scratchStride, filter, mv, 4, xC, yC, widthC, heightC, xScale, yScale,
                        fracX, fracY, dstU, dstStrideUV);
    PredictPlane<false>({refV, refStrideUV, 0, 0}, scratch, scratchStride, filter, mv, 4, xC, yC, widthC, heightC, xScale, yScale,
                        fracX, fracY, dstV, dstStrideUV);
}

void ZelVp9PredictChromaBlocksAvg_(const ZelUint8 *refU, const ZelUint8 *refV, ZelInt32 refStrideUV, ZelUint8 *scratch,
                                   ZelInt32 scratchStride, ZelInt32 filter, ZelInt32 xC, ZelInt32 yC, const ZelVp9Mv *mv,
                                   ZelInt32 widthC, ZelInt32 heightC, ZelInt32 xScale, ZelInt32 yScale, ZelInt32 fracX,
                                   ZelInt32 fracY, ZelUint8 *dstU, ZelUint8 *dstV, ZelInt32 dstStrideUV)
{
    PredictPlane<true>({refU, refStrideUV, 0, 0}, scratch, scratchStride, filter, mv, 4, xC, yC, widthC, heightC, xScale, yScale,
                       fracX, fracY, dstU, dstStrideUV);
    PredictPlane<true>({refV, refStrideUV, 0, 0}, scratch, scratchStride, filter, mv, 4, xC, yC, widthC, heightC, xScale, yScale,
                       fracX, fracY, dstV, dstStrideUV);
}

// Predicts a whole block, or an 8x8 block split into four when subType is not 0. Positions and
// sizes are in luma samples. A failure on the second reference returns with the first prediction
// already written to the destination.
ZelInt32 ZelVp9InterGetPredSamples_(ZelUint8 *dstY, ZelUint8 *dstU, ZelUint8 *dstV, ZelInt32 dstStrideY, ZelInt32 dstStrideUV,
                                    ZelUint32 width, ZelUint32 height, ZelUint32 layerWidth, ZelUint32 layerHeight,
                                    ZelUint32 subType, ZelUint8 *scratch, ZelInt32 scratchStride, ZelUint32 posX, ZelUint32 posY,
                                    ZelVideoCodecImage *const refPics[3], const ZelVp9Mi *mi, const ZelVp9MiInter *miInter)
{
    if (!(width <= 64 && height <= 64)) ZelAssertionFailed("width <= 64 && height <= 64", "ZelVp9InterGetPredSamples_", kFile, __LINE__);
    if (!(miInter->ref_frame[0] >= ZEL_VP9_LAST_FRAME))
        ZelAssertionFailed("miInter->ref_frame[0] >= ZEL_VP9_LAST_FRAME", "ZelVp9InterGetPredSamples_", kFile, __LINE__);
    if (subType != 0 && !(width == 8 && height == 8))
        ZelAssertionFailed("width == 8 && height == 8", "ZelVp9InterGetPredSamples_", kFile, __LINE__);
    const ZelInt32 filter = mi->interp_filter;
    const ZelInt32 px = ZelInt32(posX), py = ZelInt32(posY), w = ZelInt32(width), h = ZelInt32(height);
    const ZelInt32 lw = ZelInt32(layerWidth), lh = ZelInt32(layerHeight);
    // The mode-information grid's width and height in samples, against which a scaled prediction
    // clamps its vector.
    const ZelInt32 gridW = (lw + 7) & ~7, gridH = (lh + 7) & ~7;
    for (ZelUint32 e = 0; e < 2; ++e) {
        // A block with one reference ends here, leaving the plain prediction without averaging.
        if (e == 1 && miInter->ref_frame[1] == ZEL_VP9_NONE) break;
        // Reference frames count from 1, while refPics counts from 0.
        const ZelVideoCodecImage *ref = refPics[miInter->ref_frame[e] - 1];
        if (ref == nullptr) return ZEL_VP9_STATUS_GeneralError;
        const ZelInt32 rw = ZelInt32(ref->width), rh = ZelInt32(ref->height);
        // A reference of another size is scaled (half size the common inter-layer case): its vector
        // is clamped against the mode-information grid with the filters' reach, before scaling,
        // and its reads stay inside its picture.
        RefScale sc{kScaleOne, kScaleOne, false};
        if (rw == lw && rh == lh) {
        } else if (2 * rw == lw && 2 * rh == lh) {
            // Even positions map to whole samples of the half-size reference, as the upsampling
            // path in PredictPlane requires.
            if (!((posX & 1) == 0 && (posY & 1) == 0))
                ZelAssertionFailed("(posX & 1) == 0 && (posY & 1) == 0", "ZelVp9GetScaleAndFrac_", kFile, __LINE__);
            sc = {kScaleHalf, kScaleHalf, true};
        } else {
            // Accepts references from a sixteenth of the layer's size to twice it in each
            // direction: for a layer 1920 wide, 120 to 3840.
            if (!(2 * lw >= rw && 2 * lh >= rh && 16 * rw >= lw && 16 * rh >= lh)) return ZEL_VP9_STATUS_InvalidRefResolution;
            // A 1280-wide reference for a 1920-wide layer gives 1280 * 16384 / 1920 = 10922,
            // rounded down, and so a step of 10 sixteenths per output sample.
            sc = {ZelInt32((ZelInt64(rw) << 14) / lw), ZelInt32((ZelInt64(rh) << 14) / lh), true};
        }
        const bool avg = e == 1;
        if (!sc.general && subType == 0) {
            // One picture size and a whole block: one clamped vector for the three planes.
            const ZelVp9Mv v = miInter->mv[0][e];
            // Lets the block lie up to 5 samples fully outside the layer. For px 64, w 32 and lw
            // 1920 the range is -808 to 14888 eighths, so the block ends at -5 at the left or
            // starts at 1925 at the right. Nothing limits the reads on this path, so the reference
            // margins must cover this reach plus the taps.
            const ZelInt32 mx = ClampTo(v.x, -8 * (px + w) - 40, 8 * (lw - px) + 40);
            const ZelInt32 my = ClampTo(v.y, -8 * (py + h) - 40, 8 * (lh - py) + 40);
            const ZelInt32 ls = ZelInt32(ref->lumaPitch), cs = ZelInt32(ref->chromaPitch);
            if (avg) {
                PredictWhole<true>(ref->lumaOrigin, nullptr, ls, filter, mx, my, 3, px, py, w, h, dstY, nullptr, dstStrideY);
                PredictWhole<true>(ref->uOrigin, ref->vOrigin, cs, filter, mx, my, 4, px / 2, py / 2, w / 2, h / 2, dstU, dstV,
                                   dstStrideUV);
            } else {
                PredictWhole<false>(ref->lumaOrigin, nullptr, ls, filter, mx, my, 3, px, py, w, h, dstY, nullptr, dstStrideY);
                PredictWhole<false>(ref->uOrigin, ref->vOrigin, cs, filter, mx, my, 4, px / 2, py / 2, w / 2, h / 2, dstU, dstV,
                                    dstStrideUV);
            }
            continue;
        }
        // A size of 0 marks a 1:1 reference, whose margins cover the reads; a scaled one carries
        // its real size so that PredictScaled can clamp coordinates.
        const Plane luma{ref->lumaOrigin, ZelInt32(ref->lumaPitch), sc.general ? rw : 0, sc.general ? rh : 0};
        const Plane cb{ref->uOrigin, ZelInt32(ref->chromaPitch), sc.general ? (rw + 1) / 2 : 0, sc.general ? (rh + 1) / 2 : 0};
        const Plane cr{ref->vOrigin, ZelInt32(ref->chromaPitch), cb.width, cb.height};
        // The sixteenths that PredictScaled loses when it scales a position to whole samples. For
        // scale 10922 and position 8 the product is 87376: >> 14 gives sample 5, and >> 10 gives
        // 85, whose low four bits are 5. Chroma calls pass the luma position as well.
        const auto frac = [&](ZelInt32 scale, ZelInt32 pos) { return sc.general ? ZelInt32(((ZelInt64(scale) * pos) >> 10) & 15) : 0; };

        // One plane's block of bw x bh samples at (x, y) of the plane, predicted from the vector v
        // (eighth luma samples); the clamp keeps the block near the picture.
        const auto predict = [&](const Plane &pl, ZelVp9Mv v, bool chroma, ZelInt32 x, ZelInt32 y, ZelInt32 bw, ZelInt32 bh,
                                 ZelInt32 lumaX, ZelInt32 lumaY, ZelUint8 *dst, ZelInt32 ds) {
            const ZelInt32 fx = frac(sc.xScale, lumaX), fy = frac(sc.yScale, lumaY);
            ZelVp9Mv m;
            if (!sc.general) {
                // px, py, w and h belong to the whole block, so the four 4x4 sub-blocks share one
                // set of limits rather than each having its own.
                m = {ZelInt16(ClampTo(v.x, -8 * (px + w) - 40, 8 * (lw - px) + 40)),
                     ZelInt16(ClampTo(v.y, -8 * (py + h) - 40, 8 * (lh - py) + 40))};
            } else {
                // In sixteenths of the plane: the block's own extent and four samples of filter
                // reach beyond the grid's edges. Luma bounds are even, so halving is exact.
                const ZelInt32 mul = chroma ? 1 : 2, sub = chroma ? 1 : 0;
                const ZelInt32 pw = w >> sub, ph = h >> sub;
                // For luma with px 64, w 32 and gridW 1920 the range is -1600 to 29744 sixteenths,
                // or -100 to 1859 samples: the block ends 4 samples before the left edge or starts
                // 3 past the right one.
                const ZelInt32 left = -8 * mul * px - (4 + pw) * 16, right = 8 * mul * (gridW - w - px) + (4 + pw) * 16 - 16;
                const ZelInt32 top = -8 * mul * py - (4 + ph) * 16, bottom = 8 * mul * (gridH - h - py) + (4 + ph) * 16 - 16;
                // Clamped in sixteenths, then returned to the vector's own unit, because
                // PredictPlane applies the factor again.
                m = {ZelInt16(ClampTo(mul * v.x, left, right) / mul), ZelInt16(ClampTo(mul * v.y, top, bottom) / mul)};
            }
            if (avg) PredictPlane<true>(pl, scratch, scratchStride, filter, &m, chroma ? 4 : 3, x, y, bw, bh, sc.xScale, sc.yScale, fx, fy, dst, ds);
            else PredictPlane<false>(pl, scratch, scratchStride, filter, &m, chroma ? 4 : 3, x, y, bw, bh, sc.xScale, sc.yScale, fx, fy, dst, ds);
        };

        const ZelVp9Mv *mvs[4] = {&miInter->mv[0][e], &miInter->mv[1][e], &miInter->mv[2][e], &miInter->mv[3][e]};
        // Only scaled references get here with a whole block; 1:1 ones were finished above.
        if (subType == 0) {
            const ZelVp9Mv v = *mvs[0];
            predict(luma, v, false, px, py, w, h, px, py, dstY, dstStrideY);
            predict(cb, v, true, px / 2, py / 2, w / 2, h / 2, px, py, dstU, dstStrideUV);
            predict(cr, v, true, px / 2, py / 2, w / 2, h / 2, px, py, dstV, dstStrideUV);
            continue;
        }
        // Paired sub-blocks share their vectors, so the mean of all four is the mean of the pairs.
        const ZelVp9Mv c{MeanOfFour(mvs[0]->x + mvs[1]->x + mvs[2]->x + mvs[3]->x),
                         MeanOfFour(mvs[0]->y + mvs[1]->y + mvs[2]->y + mvs[3]->y)};
        // The 8x8 luma block covers one 4x4 block in each chroma plane, so chroma is predicted
        // once from the mean vector instead of per sub-block.
        predict(cb, c, true, px / 2, py / 2, 4, 4, px, py, dstU, dstStrideUV);
        predict(cr, c, true, px / 2, py / 2, 4, 4, px, py, dstV, dstStrideUV);
        // Uses all four stored vectors, so a split into two halves must have filled both entries
        // of each pair. Sub-block 3 lands at offset (4, 4).
        for (ZelInt32 k = 0; k < 4; ++k) {
            const ZelInt32 ox = 4 * (k & 1), oy = 4 * (k >> 1);
            // The scaling fraction comes from the sub-block's own position, since each 4x4 block
            // starts at a different point of the reference.
            predict(luma, *mvs[k], false, px + ox, py + oy, 4, 4, px + ox, py + oy, dstY + oy * dstStrideY + ox, dstStrideY);
        }
    }
    return ZEL_VP9_STATUS_Ok;
}

} // extern "C"
