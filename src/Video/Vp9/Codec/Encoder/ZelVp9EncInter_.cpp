/*
 * Finds motion vectors for VP9 inter blocks by cost, distortion plus a rate weighted by lambda,
 * then predicts, transforms and quantises the chosen block. A ZelVp9MeCell carries vector, cost
 * and level between the stages: the whole-sample search fills it, the merge may turn it into one
 * larger block, the sub-sample refinement lowers its cost, and the reconstruction writes it out as
 * block syntax. The searches are templates over a measure object picked from the distortion
 * function pointer, so specialised and general measures share one search order. Levels, counts and
 * scratch samples live in the tile.
 */
#include "Video/Vp9/Codec/Encoder/ZelVp9EncInter_.h"

#include <initializer_list>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "Os/ZelAssert.h"
#include "Video/Common/ZelVideoDsp.h"
#include "Video/Vp9/Codec/Common/ZelVp9CodecCommonInter_.h"
#include "Video/Vp9/Codec/Common/ZelVp9InterPred.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9EncBlockSyntax.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9EncTransQuantRecon.h"

namespace {

constexpr const char *kFile = "Video/Vp9/Codec/Encoder/ZelVp9EncInter_";
// Reference scale in 1/16384 steps: 16384 advances one reference sample per predicted sample, 8192
// half a sample, which suits a reference of half the frame's width and height.
constexpr ZelInt32 kScaleOne = 16384, kScaleHalf = 8192;

// Diamond offsets in samples, in visiting order.
constexpr ZelInt8 kDiamond[8][2] = {{-2, 0}, {2, 0}, {0, -2}, {0, 2}, {-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
// By the previous move: the offsets whose positions the previous iteration measured already.
constexpr ZelUint8 kSkip[8] = {
    (1u << 1) | (1u << 5) | (1u << 7),
    (1u << 0) | (1u << 4) | (1u << 6),
    (1u << 3) | (1u << 6) | (1u << 7),
    (1u << 2) | (1u << 4) | (1u << 5),
    (1u << 1) | (1u << 3) | (1u << 5) | (1u << 6) | (1u << 7),
    (1u << 0) | (1u << 3) | (1u << 4) | (1u << 6) | (1u << 7),
    (1u << 1) | (1u << 2) | (1u << 4) | (1u << 5) | (1u << 7),
    (1u << 0) | (1u << 2) | (1u << 4) | (1u << 5) | (1u << 6),
};
constexpr ZelInt8 kCross[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};

// One tile buffer holds the values of several superblocks back to back, ZEL_VP9_SB_COEF_VALUES
// each; sbIdx picks the slot. Callers add the ZEL_VP9_SB_COEF_ and ZEL_VP9_SB_COUNT_ offsets to
// the returned base.
ZelInt16 *Store(const ZelVp9EncTile *tile)
{
    return static_cast<ZelInt16 *>(tile->sbWork) + ZelSizeT(tile->sbIdx) * ZEL_VP9_SB_COEF_VALUES;
}

// log2 is the exponent of a square block's side, 3 for 8 x 8 up to 6 for 64 x 64. The returned
// pointer also serves as an identity: WithMeasure and FusedBilinear compare it with known
// functions to pick a faster equivalent.
ZelDistortionFn Distortion(const ZelVp9EncSLyrData *l, ZelUint32 log2) { return ZelDistortionFunctions[l->distortionType][log2][log2]; }

// The row offset is formed in 64 bits, so a large y times the pitch does not overflow 32 bits.
const ZelUint8 *LumaAt(const ZelVideoCodecImage *p, ZelInt32 x, ZelInt32 y) { return p->lumaOrigin + ZelInt64(y) * p->lumaPitch + x; }

// Base index plus delta can leave the 8-bit range: 250 + 10 gives 255 here, where a bare cast
// would wrap 260 to 4.
ZelUint8 ClampIndex(ZelInt32 q) { return ZelUint8(q < 0 ? 0 : q > 255 ? 255 : q); }

bool Equal(ZelVp9Mv a, ZelVp9Mv b) { return a.x == b.x && a.y == b.y; }

ZelInt32 Clamp(ZelInt32 v, ZelInt32 lo, ZelInt32 hi) { return v < lo ? lo : v > hi ? hi : v; }

// A centre candidate: clamped so that the block lies at most five samples outside the picture,
// then whole samples.
ZelVp9Mv CentreCandidate(ZelVp9Mv v, ZelInt32 x, ZelInt32 y, ZelInt32 w, ZelInt32 h, ZelInt32 W, ZelInt32 H)
{
    // The limits are eighth samples relative to the block. With x = 0, w = 8 and W = 640 the
    // horizontal range is -104 to 5160, so the block starts between sample -13 and sample 645.
    const ZelInt32 cx = Clamp(v.x, -(x + w + 5) * 8, (W - x + 5) * 8), cy = Clamp(v.y, -(y + h + 5) * 8, (H - y + 5) * 8);
    // The shift rounds towards minus infinity: -9 eighths become -2 whole samples, where a
    // division by 8 would give -1.
    return ZelVp9Mv{ZelInt16(cx >> 3), ZelInt16(cy >> 3)};
}

// Ordered list of distinct start vectors. The order counts, because BestCandidate charges one
// lambda more for each further place.
struct Candidates {
    // Room for the five that the 8 x 8 search can add (above, left, zero, previous frame, hint);
    // the merge adds at most four. Add does not check the capacity, so a new source of candidates
    // needs a larger array here and in BestCandidate.
    ZelVp9Mv v[5]; // whole samples
    ZelUint32 n = 0;
    void Add(ZelVp9Mv c)
    {
        // A duplicate keeps its first place, which is also its cheapest one, and saves a
        // measurement.
        for (ZelUint32 i = 0; i < n; ++i)
            if (Equal(v[i], c)) return;
        v[n++] = c;
    }
};

// The distortions of one source block against n reference positions, in their order: one batch
// call where the measure is the searches' 8 x 8 of even rows (the source's rows loaded once and no
// call a position), else one call of the measure each.
void Measure(ZelDistortionFn dist, const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *const *refs, ZelInt32 refStride, ZelUint32 n,
             ZelUint32 *out)
{
    if (dist == ZelSad8x8EvenRows) {
        // On x86-64 WithMeasure picks EvenRows8x8 for this function before an AnyMeasure is made,
        // so the batch call is taken from here on other platforms.
        ZelVp9Sad8x8EvenRowsBatch_(src, srcStride, refs, refStride, n, out);
        return;
    }
    for (ZelUint32 k = 0; k < n; ++k) out[k] = dist(src, srcStride, refs[k], refStride);
}

// Takes whole-sample vectors from a Candidates list. Those come from 16-bit eighths shifted down
// by 3, so they lie in -4096 to 4095 and the product, -32768 to 32760, fits 16 bits again.
ZelVp9Mv Eighths(ZelVp9Mv whole) { return ZelVp9Mv{ZelInt16(whole.x * 8), ZelInt16(whole.y * 8)}; }

// A measure of one source block: One(r) its distortion against the reference position r, Many
// those of n positions in their order. kFixedSteps: a diamond step whose every position is
// reachable is measured unrolled, position by position (StepFixed below), instead of as a list.
struct AnyMeasure {
    ZelDistortionFn dist;
    const ZelUint8 *src;
    ZelInt32 srcStride;
    static constexpr bool kFixedSteps = false;
    ZelUint32 One(const ZelUint8 *r, ZelInt32 rs) const { return dist(src, srcStride, r, rs); }
    void Many(const ZelUint8 *const *refs, ZelInt32 rs, ZelUint32 n, ZelUint32 *out) const { Measure(dist, src, srcStride, refs, rs, n, out); }
};

// The even-row distortion of the 32 x 32 and 64 x 64 blocks: twice the half-height SAD kernel
// over both blocks' even rows, the kernel called straight (one call a position, not the table's
// two). Its diamond steps unrolled as the smaller blocks' are.
struct HalfHeightRows {
    ZelBlockMetricFn half;
    const ZelUint8 *src;
    // Stored already doubled, while the reference stride is doubled at each call. With both
    // doubled, the half-height kernel sees rows 0, 2, 4 and so on as neighbours.
    ZelInt32 srcStride2;
    static constexpr bool kFixedSteps = true;
    // The factor 2 stands in for the odd rows that are not read, which keeps the result on the
    // scale of a full-block SAD and thus comparable with the lambda-weighted rate.
    ZelUint32 One(const ZelUint8 *r, ZelInt32 rs) const { return 2 * half(src, srcStride2, r, 2 * rs); }
    void Many(const ZelUint8 *const *refs, ZelInt32 rs, ZelUint32 n, ZelUint32 *out) const
    {
        for (ZelUint32 k = 0; k < n; ++k) out[k] = One(refs[k], rs);
    }
};

#if defined(__x86_64__)
// The 8 x 8 distortion of even rows (ZelSad8x8EvenRows), the source's four rows held in two
// registers for the whole search.
struct EvenRows8x8 {
    // s0 holds rows 0 and 2 of the source, s1 rows 4 and 6, each row in eight bytes of the
    // register. One must pack the reference rows in the same order.
    __m128i s0, s1;
    static constexpr bool kFixedSteps = true;
    // Reads exactly eight bytes, so nothing beyond the block's width is touched.
    static __m128i Load8(const ZelUint8 *p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)); }
    EvenRows8x8(const ZelUint8 *src, ZelInt32 ss)
        : s0(_mm_unpacklo_epi64(Load8(src), Load8(src + 2 * ss))), s1(_mm_unpacklo_epi64(Load8(src + 4 * ss), Load8(src + 6 * ss)))
    {
    }
    ZelUint32 One(const ZelUint8 *r, ZelInt32 rs) const
    {
        const __m128i r0 = _mm_unpacklo_epi64(Load8(r), Load8(r + 2 * rs));
        const __m128i r1 = _mm_unpacklo_epi64(Load8(r + 4 * rs), Load8(r + 6 * rs));
        // The byte SAD leaves one sum per eight-byte half, in 64-bit lanes; adding the two
        // registers keeps the halves apart until the next line folds them.
        const __m128i t = _mm_add_epi64(_mm_sad_epu8(s0, r0), _mm_sad_epu8(s1, r1));
        // Low and high halves are added and doubled for the unread odd rows. The largest result is
        // 2 * 32 * 255 = 16320.
        return 2 * ZelUint32(_mm_cvtsi128_si32(t) + _mm_cvtsi128_si32(_mm_srli_si128(t, 8)));
    }
    void Many(const ZelUint8 *const *refs, ZelInt32 rs, ZelUint32 n, ZelUint32 *out) const
    {
        for (ZelUint32 k = 0; k < n; ++k) out[k] = One(refs[k], rs);
    }
};

// The 16 x 16 distortion of even rows (twice ZelSad16x8 over rows 0, 2, .., 14), the source's eight
// rows held in registers.
struct EvenRows16x16 {
    __m128i s[8];
    static constexpr bool kFixedSteps = true;
    static __m128i Load16(const ZelUint8 *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
    // Copies the rows into registers, so the object does not refer to the source afterwards. The
    // load is unaligned because a block may start at any multiple of its position in a picture of
    // any pitch.
    EvenRows16x16(const ZelUint8 *src, ZelInt32 ss)
    {
        for (ZelInt32 i = 0; i < 8; ++i) s[i] = Load16(src + ZelInt64(2 * i) * ss);
    }
    ZelUint32 One(const ZelUint8 *r, ZelInt32 rs) const
    {
        // Twice the stride in 64 bits: r + k * r2 is reference row 2k, the partner of s[k].
        const ZelInt64 r2 = 2 * ZelInt64(rs);
        // Two partial sums, a and b, gather four rows each and are joined at the end, which
        // shortens the chain of dependent additions. The order of the rows does not affect the
        // sum.
        __m128i a = _mm_add_epi64(_mm_sad_epu8(s[0], Load16(r)), _mm_sad_epu8(s[1], Load16(r + r2)));
        __m128i b = _mm_add_epi64(_mm_sad_epu8(s[2], Load16(r + 2 * r2)), _mm_sad_epu8(s[3], Load16(r + 3 * r2)));
        a = _mm_add_epi64(a, _mm_add_epi64(_mm_sad_epu8(s[4], Load16(r + 4 * r2)), _mm_sad_epu8(s[5], Load16(r + 5 * r2))));
        b = _mm_add_epi64(b, _mm_add_epi64(_mm_sad_epu8(s[6], Load16(r + 6 * r2)), _mm_sad_epu8(s[7], Load16(r + 7 * r2))));
        const __m128i t = _mm_add_epi64(a, b);
        return 2 * ZelUint32(_mm_cvtsi128_si32(t) + _mm_cvtsi128_si32(_mm_srli_si128(t, 8)));
    }
    void Many(const ZelUint8 *const *refs, ZelInt32 rs, ZelUint32 n, ZelUint32 *out) const
    {
        for (ZelUint32 k = 0; k < n; ++k) out[k] = One(refs[k], rs);
    }
};
#endif

// The rate of the vector of (vx, vy) eighth samples (as the vector holds them) from the predictor:
// ZelVp9MvCost.
inline ZelUint32 RateOf(ZelInt32 vx, ZelInt32 vy, ZelVp9Mv predictor, ZelUint32 lambda)
{
    return ZelVp9MvCost(ZelVp9Mv{ZelInt16(vx), ZelInt16(vy)}, predictor, lambda);
}

// One diamond position of a step whose positions all lie in the reachable area: measured unless
// the previous step measured it, taken when strictly cheaper than the best so far (the diamond's
// order kept by the caller's sequence).
template <ZelInt32 kPrevious, ZelInt32 kI, class M>
inline void TryFixed(const M &m, const ZelUint8 *centre, ZelInt32 rs, ZelInt32 ox, ZelInt32 oy, ZelVp9Mv predictor, ZelUint32 lambda,
                     ZelUint32 &best, ZelInt32 &chosen)
{
    // Known at compile time from the previous move. After move 0, (-2, 0), offset 1 is the old
    // centre and offsets 5 and 7 fall on the old offsets 4 and 6, hence bits 1, 5 and 7. With -1
    // no step came before and nothing is skipped.
    constexpr ZelUint32 skip = kPrevious < 0 ? 0u : kSkip[kPrevious];
    // A skipped offset yields no code at all. It needs no second look: its earlier cost was not
    // below the best then, and the best has only fallen since.
    if constexpr ((skip & (1u << kI)) == 0) {
        constexpr ZelInt32 dx = kDiamond[kI][0], dy = kDiamond[kI][1];
        // The offset is applied twice, in samples to the reference pointer and in eighths to the
        // vector, since ox and oy are the centre's vector and not its place in the picture.
        const ZelUint32 c = m.One(centre + ZelInt64(dy) * rs + dx, rs) + RateOf(ox + 8 * dx, oy + 8 * dy, predictor, lambda);
        // Strictly lower, so the earlier offset wins a tie. Costs of 90 at offset 1 and 90 at
        // offset 4 leave offset 1 chosen. Both updates are selections instead of a branch on
        // hard-to-predict data.
        const bool lower = c < best;
        best = lower ? c : best;
        chosen = lower ? kI : chosen;
    }
}

// Runs one diamond step around a centre that stays put during the step and returns the index of
// the winning offset, or -1 if none beat best, which is lowered in place. The caller must have
// checked that all eight positions are reachable.
template <ZelInt32 kPrevious, class M>
inline ZelInt32 StepFixed(const M &m, const ZelUint8 *centre, ZelInt32 rs, ZelInt32 ox, ZelInt32 oy, ZelVp9Mv predictor, ZelUint32 lambda,
                          ZelUint32 &best)
{
    ZelInt32 chosen = -1;
    // The eight calls have to stay in the order of kDiamond: with ties going to the earlier
    // offset, another order could pick another vector than the list form in Diamond does.
    TryFixed<kPrevious, 0>(m, centre, rs, ox, oy, predictor, lambda, best, chosen);
    TryFixed<kPrevious, 1>(m, centre, rs, ox, oy, predictor, lambda, best, chosen);
    TryFixed<kPrevious, 2>(m, centre, rs, ox, oy, predictor, lambda, best, chosen);
    TryFixed<kPrevious, 3>(m, centre, rs, ox, oy, predictor, lambda, best, chosen);
    TryFixed<kPrevious, 4>(m, centre, rs, ox, oy, predictor, lambda, best, chosen);
    TryFixed<kPrevious, 5>(m, centre, rs, ox, oy, predictor, lambda, best, chosen);
    TryFixed<kPrevious, 6>(m, centre, rs, ox, oy, predictor, lambda, best, chosen);
    TryFixed<kPrevious, 7>(m, centre, rs, ox, oy, predictor, lambda, best, chosen);
    return chosen;
}

// The diamond search of ZelVp9DiamondSearchIntPel_ over measure m (see the header for its rules).
template <class M>
ZelUint32 Diamond(const M &m, const ZelUint8 *ref, ZelInt32 refStride, ZelInt32 W, ZelInt32 H, ZelInt32 w, ZelInt32 h, ZelInt32 x,
                  ZelInt32 y, ZelInt32 rangeX, ZelInt32 rangeY, ZelUint32 lambda, ZelVp9Mv predictor, ZelVp9Mv *mv, ZelUint32 bestCost)
{
    // Half the mean of the two ranges, rounded, as a step moves by at most two samples along an
    // axis. Ranges of 16 and 16 give 34 >> 2 = 8 steps, the merge's 2 and 2 give 6 >> 2 = 1. The
    // loop below runs once even for a limit of 0.
    const ZelInt32 limit = (rangeX + 2 + rangeY) >> 2;
    // Block positions in the reference, whole samples.
    ZelInt32 bx = x + mv->x / 8, by = y + mv->y / 8;
    // At least one row and one column of the block must lie inside the picture: for w = 8 the
    // leftmost px is -7, which covers samples -7 to 0. The rest is read straight from the
    // reference, so its border must hold readable samples that far out.
    const auto reachable = [&](ZelInt32 px, ZelInt32 py) { return px >= 1 - w && px <= W - 1 && py >= 1 - h && py <= H - 1; };
    // The rate depends on the vector, so the picture position is first made relative to the block
    // and then turned into eighths.
    const auto rate = [&](ZelInt32 px, ZelInt32 py) { return RateOf((px - x) * 8, (py - y) * 8, predictor, lambda); };
    // -1 means that no move has been made; otherwise it is the index in kDiamond of the last move,
    // which selects the skip mask.
    ZelInt32 previous = -1, iterations = 0;
    bool moved;
    do {
        moved = false;
        ZelInt32 chosen = -1;
        // No offset goes further than two samples along an axis, so these four comparisons cover
        // the whole diamond and the step needs no test per position. Near the picture's edge the
        // list form takes over, with the same order and the same ties.
        if (M::kFixedSteps && bx - 2 >= 1 - w && bx + 2 <= W - 1 && by - 2 >= 1 - h && by + 2 <= H - 1) {
            // Every position of the diamond reachable: the step of the previous move, unrolled.
            const ZelUint8 *centre = ref + ZelInt64(by) * refStride + bx;
            const ZelInt32 ox = (bx - x) * 8, oy = (by - y) * 8;
            // Turns the run-time move into a template argument, so each step is compiled with its
            // own skip mask.
            switch (previous) {
            case 0: chosen = StepFixed<0>(m, centre, refStride, ox, oy, predictor, lambda, bestCost); break;
            case 1: chosen = StepFixed<1>(m, centre, refStride, ox, oy, predictor, lambda, bestCost); break;
            case 2: chosen = StepFixed<2>(m, centre, refStride, ox, oy, predictor, lambda, bestCost); break;
            case 3: chosen = StepFixed<3>(m, centre, refStride, ox, oy, predictor, lambda, bestCost); break;
            case 4: chosen = StepFixed<4>(m, centre, refStride, ox, oy, predictor, lambda, bestCost); break;
            case 5: chosen = StepFixed<5>(m, centre, refStride, ox, oy, predictor, lambda, bestCost); break;
            case 6: chosen = StepFixed<6>(m, centre, refStride, ox, oy, predictor, lambda, bestCost); break;
            case 7: chosen = StepFixed<7>(m, centre, refStride, ox, oy, predictor, lambda, bestCost); break;
            default: chosen = StepFixed<-1>(m, centre, refStride, ox, oy, predictor, lambda, bestCost); break;
            }
        } else {
            // The mask may also name positions that were left out earlier as unreachable. That
            // does no harm: reachability depends on the place in the picture alone, so they would
            // be rejected again here.
            const ZelUint32 skip = previous < 0 ? 0u : kSkip[previous];
            // Every position of the step is measured first (no measure depends on another), then
            // compared in the diamond's order.
            ZelInt32 tried[8];
            // refs and d are packed without gaps, and tried maps a slot back to its diamond
            // offset. If offsets 1, 5 and 7 are skipped and the others are reachable, slots 0 to 4
            // stand for offsets 0, 2, 3, 4 and 6.
            const ZelUint8 *refs[8] = {};
            ZelUint32 d[8], n = 0;
            for (ZelInt32 i = 0; i < 8; ++i) {
                if (skip & (1u << i)) continue;
                const ZelInt32 px = bx + kDiamond[i][0], py = by + kDiamond[i][1];
                if (!reachable(px, py)) continue;
                tried[n] = i;
                refs[n++] = ref + ZelInt64(py) * refStride + px;
            }
            m.Many(refs, refStride, n, d);
            for (ZelUint32 k = 0; k < n; ++k) {
                const ZelInt32 i = tried[k];
                // bx and by still hold the centre here, as the move is made only after the whole
                // step; changing them inside the loop would shift the remaining rates.
                const ZelUint32 c = d[k] + rate(bx + kDiamond[i][0], by + kDiamond[i][1]);
                if (c < bestCost) {
                    bestCost = c;
                    chosen = i;
                }
            }
        }
        // A step without a winner leaves moved false and ends the loop, as the same centre would
        // give the same costs again.
        if (chosen >= 0) {
            bx += kDiamond[chosen][0];
            by += kDiamond[chosen][1];
            previous = chosen;
            moved = true;
        }
        ++iterations;
    } while (moved && iterations < limit);
    // The one-sample step: each neighbour of the centre reached, from the best position so far.
    const ZelInt32 cx = bx, cy = by;
    // The start for the next neighbour moves with each gain, while cx and cy stay at the diamond's
    // centre. From (10, 10), a win at (9, 10) means that the upper neighbour is measured at (9,
    // 9), so a diagonal can be reached.
    for (const auto &o : kCross) {
        // Two tests are made because the two positions can differ: first the neighbour of the
        // fixed centre, then the position that is really measured after earlier gains.
        if (!reachable(cx + o[0], cy + o[1])) continue;
        const ZelInt32 px = bx + o[0], py = by + o[1];
        if (!reachable(px, py)) continue;
        const ZelUint32 c = m.One(ref + ZelInt64(py) * refStride + px, refStride) + rate(px, py);
        if (c < bestCost) {
            bestCost = c;
            bx = px;
            by = py;
        }
    }
    // The vector is rebuilt from whole positions, so any fraction in the incoming vector is
    // dropped. It is written even when nothing was cheaper; the returned cost is then the bestCost
    // passed in.
    mv->x = ZelInt16((bx - x) * 8);
    mv->y = ZelInt16((by - y) * 8);
    return bestCost;
}

// The strictly cheapest candidate, each priced by its place in the list; its index.
template <class M>
ZelUint32 BestCandidate(const M &m, const Candidates &c, const ZelUint8 *ref, ZelInt32 refStride, ZelUint32 lambda, ZelUint32 *cost)
{
    // As many slots as Candidates::v has; the two sizes must change together.
    const ZelUint8 *refs[5] = {};
    ZelUint32 d[5];
    // Here ref is the sample at the block's own position, since the candidates are vectors.
    // Diamond, by contrast, takes the picture's origin and works with positions.
    for (ZelUint32 i = 0; i < c.n; ++i) refs[i] = ref + ZelInt64(c.v[i].y) * refStride + c.v[i].x;
    m.Many(refs, refStride, c.n, d);
    ZelUint32 best = 0, bestCost = ZelVp9MaxCost;
    for (ZelUint32 i = 0; i < c.n; ++i) {
        // The place in the list serves as the rate. With lambda 10, a distortion of 100 in first
        // place costs 110 and one of 95 in second place costs 115, so the first wins.
        const ZelUint32 total = d[i] + (i + 1) * lambda;
        if (total < bestCost) {
            bestCost = total;
            best = i;
        }
    }
    *cost = bestCost;
    return best;
}

// f(measure) with the measure of dist for source src: the searches' even-row 8 x 8 and 16 x 16
// ones in registers, any other through dist.
template <class F> ZelUint32 WithMeasure(ZelDistortionFn dist, const ZelUint8 *src, ZelInt32 srcStride, F f)
{
#if defined(__x86_64__)
    // Pointer identity decides, so a specialised measure must return the same values as the
    // function it replaces. f is called with a different type in each branch and therefore has to
    // be a generic callable.
    if (dist == ZelSad8x8EvenRows) return f(EvenRows8x8(src, srcStride));
    if (dist == ZelDistortionFunctions[ZelDistortionTypeFastSAD][4][4]) return f(EvenRows16x16(src, srcStride));
#endif
    // The kernel is itself a function pointer; while it is null the search falls through to the
    // general measure instead of calling it.
    if (dist == ZelDistortionFunctions[ZelDistortionTypeFastSAD][5][5] && ZelSad32x16 != nullptr)
        return f(HalfHeightRows{ZelSad32x16, src, 2 * srcStride});
    if (dist == ZelDistortionFunctions[ZelDistortionTypeFastSAD][6][6] && ZelSad64x32 != nullptr)
        return f(HalfHeightRows{ZelSad64x32, src, 2 * srcStride});
    return f(AnyMeasure{dist, src, srcStride});
}

// Whether a search's prediction and measure fuse: the bilinear filter and the even-row measure of
// a square block the fused kernel takes.
bool FusedBilinear(ZelInt32 filter, ZelInt32 w, ZelInt32 h, ZelDistortionFn dist)
{
    if (filter != ZEL_VP9_INTER_FILT_BILINEAR || w != h) return false;
    // Any other width gives 0 and is refused below; the fused kernels step through columns in
    // groups of 8, 16 or 32 and rely on these sides.
    const ZelUint32 log2 = w == 8 ? 3 : w == 16 ? 4 : w == 32 ? 5 : w == 64 ? 6 : 0;
    return log2 != 0 && dist == ZelDistortionFunctions[ZelDistortionTypeFastSAD][log2][log2];
}

// The even-row measure of the full-scale bilinear prediction of the n x n block at (x, y) of the
// picture whose top-left sample ref is, with vector v (eighth samples), as ZelVp9PredictBlock_
// finds its samples.
ZelUint32 BilinearCost(const ZelUint8 *src, ZelInt32 ss, const ZelUint8 *ref, ZelInt32 rs, ZelInt32 x, ZelInt32 y, ZelInt32 n, ZelVp9Mv v)
{
    // The shift rounds down and pairs with the mask below: a component of -3 eighths becomes
    // sample -1 plus 5 eighths. A division would truncate to 0 and no longer match the fraction.
    const ZelUint8 *at = ref + ZelInt64(y + (v.y >> 3)) * rs + x + (v.x >> 3);
    // The AVX2 form where the module's set-up chose the AVX2 measures.
    const bool avx2 = ZelSad16x16 == ZelSad16x16_Avx2;
    // The bilinear filter is indexed in sixteenths, the vector counts eighths, hence the factor 2:
    // a fraction of 5 eighths is phase 10.
    return (avx2 ? ZelVp9BilinearSadEvenRows_Avx2 : ZelVp9BilinearSadEvenRows_)(src, ss, at, rs, n, 2 * (v.x & 7), 2 * (v.y & 7));
}
} // namespace

extern "C" {

// Gives each of the n positions the value that ZelSad8x8EvenRows gives for it, in the order of
// refs. The source rows are loaded before the loop, so only reference rows are read per position;
// n = 0 writes nothing.
void ZelVp9Sad8x8EvenRowsBatch_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *const *refs, ZelInt32 refStride, ZelUint32 n,
                                ZelUint32 *out)
{
#if defined(__x86_64__)
    const auto load8 = [](const ZelUint8 *p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)); };
    const __m128i s0 = _mm_unpacklo_epi64(load8(src), load8(src + 2 * srcStride));
    const __m128i s1 = _mm_unpacklo_epi64(load8(src + 4 * srcStride), load8(src + 6 * srcStride));
    for (ZelUint32 k = 0; k < n; ++k) {
        const ZelUint8 *r = refs[k];
        const __m128i r0 = _mm_unpacklo_epi64(load8(r), load8(r + 2 * refStride));
        const __m128i r1 = _mm_unpacklo_epi64(load8(r + 4 * refStride), load8(r + 6 * refStride));
        const __m128i t = _mm_add_epi64(_mm_sad_epu8(s0, r0), _mm_sad_epu8(s1, r1));
        out[k] = 2 * ZelUint32(_mm_cvtsi128_si32(t) + _mm_cvtsi128_si32(_mm_srli_si128(t, 8)));
    }
#else
    for (ZelUint32 k = 0; k < n; ++k) out[k] = ZelSad8x8EvenRows(src, srcStride, refs[k], refStride);
#endif
}

// Filters and measures in one pass without storing the prediction. On x86-64 it takes eight
// columns and four rows a turn, so n must be a multiple of 8. A non-zero phase also reads one
// column to the right or one row below the block.
ZelUint32 ZelVp9BilinearSadEvenRows_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *ref, ZelInt32 refStride, ZelInt32 n,
                                     ZelInt32 phaseX, ZelInt32 phaseY)
{
    // A bilinear filter uses only the two middle taps of the eight, index 3 for the sample itself
    // and index 4 for its right or lower neighbour.
    const ZelInt16 *tx = ZelVp9SubpelFilters16[ZEL_VP9_INTER_FILT_BILINEAR][phaseX & 15];
    const ZelInt16 *ty = ZelVp9SubpelFilters16[ZEL_VP9_INTER_FILT_BILINEAR][phaseY & 15];
#if defined(__x86_64__)
    // Eight samples a row in 16-bit lanes: the horizontal pass rounded to samples (as the
    // prediction stores them), then the vertical one; both passes' sums stay below 2^15.
    const __m128i hx0 = _mm_set1_epi16(tx[3]), hx1 = _mm_set1_epi16(tx[4]), vy0 = _mm_set1_epi16(ty[3]), vy1 = _mm_set1_epi16(ty[4]);
    // 64 is half of the divisor 128, so the shift by 7 rounds to nearest. The largest sum is 255 *
    // 128 + 64 = 32704, which still fits the 16-bit lanes.
    const __m128i round = _mm_set1_epi16(64), zero = _mm_setzero_si128();
    const auto load8 = [&](const ZelUint8 *p) { return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)), zero); };
    const auto hor = [&](const ZelUint8 *p) {
        // Phase 0 passes the samples through, which gives the same values as the filter and does
        // not read the extra column.
        if (phaseX == 0) return load8(p);
        return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(load8(p), hx0), _mm_mullo_epi16(load8(p + 1), hx1)), round), 7);
    };
    const auto row = [&](const ZelUint8 *p) {
        const __m128i a = hor(p);
        if (phaseY == 0) return a;
        // The second input is the next reference row, not the next even one: row 2 of the
        // prediction mixes reference rows 2 and 3. Both are rounded horizontally first; filtering
        // without that rounding would differ from the stored prediction.
        const __m128i b = hor(p + refStride);
        return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(a, vy0), _mm_mullo_epi16(b, vy1)), round), 7);
    };
    __m128i acc = zero;
    // Each turn handles rows r and r + 2 and leaves out the odd ones, so n = 8 takes rows 0, 2, 4
    // and 6 in two turns.
    for (ZelInt32 r = 0; r < n; r += 4) {
        const ZelUint8 *p0 = ref + ZelInt64(r) * refStride, *p2 = p0 + 2 * ZelInt64(refStride);
        const ZelUint8 *s0 = src + ZelInt64(r) * srcStride, *s2 = s0 + 2 * ZelInt64(srcStride);
        for (ZelInt32 c = 0; c < n; c += 8) {
            // Rows r and r + 2 of the prediction in one register, against the same source rows.
            const __m128i pred = _mm_packus_epi16(row(p0 + c), row(p2 + c));
            const __m128i s = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(s0 + c)),
                                                 _mm_loadl_epi64(reinterpret_cast<const __m128i *>(s2 + c)));
            acc = _mm_add_epi64(acc, _mm_sad_epu8(pred, s));
        }
    }
    return 2 * ZelUint32(_mm_cvtsi128_si32(acc) + _mm_cvtsi128_si32(_mm_srli_si128(acc, 8)));
#else
    // Same taps, same rounding after each direction as the vector form above, so both builds give
    // equal costs.
    const auto hor = [&](const ZelUint8 *p) { return phaseX == 0 ? ZelInt32(p[0]) : (p[0] * tx[3] + p[1] * tx[4] + 64) >> 7; };
    ZelUint32 sum = 0;
    for (ZelInt32 r = 0; r < n; r += 2)
        for (ZelInt32 c = 0; c < n; ++c) {
            const ZelUint8 *p = ref + ZelInt64(r) * refStride + c;
            const ZelInt32 a = hor(p), v = phaseY == 0 ? a : (a * ty[3] + hor(p + refStride) * ty[4] + 64) >> 7;
            const ZelInt32 d = v - src[ZelInt64(r) * srcStride + c];
            sum += ZelUint32(d < 0 ? -d : d);
        }
    return 2 * sum;
#endif
}

#if defined(__x86_64__)
} // extern "C"

namespace {

// The AVX2 fused bilinear measure: 16 samples a register in 16-bit lanes (an 8-wide block's rows
// r and r + 2 side by side), the differences summed in 16-bit lanes (at most 128 additions of 255
// a lane for a 64 x 64 block) and widened at the end.
template <bool kHor, bool kVer>
__attribute__((target("avx2"))) ZelUint32 BilinearSadAvx2(const ZelUint8 *src, ZelInt32 ss, const ZelUint8 *ref, ZelInt32 rs, ZelInt32 n,
                                                          const ZelInt16 *tx, const ZelInt16 *ty)
{
    // kHor and kVer say which directions have a fraction. A direction without one is not filtered,
    // which also avoids reading its extra column or row.
    const __m256i hx0 = _mm256_set1_epi16(tx[3]), hx1 = _mm256_set1_epi16(tx[4]), vy0 = _mm256_set1_epi16(ty[3]),
                  vy1 = _mm256_set1_epi16(ty[4]), round = _mm256_set1_epi16(64);
    const bool eight = n == 8;
    const ZelInt64 r2 = 2 * ZelInt64(rs), s2 = 2 * ZelInt64(ss);
    // 16 samples from p: 16 of one row, or 8 of the row and 8 of the row two below.
    const auto load = [&](const ZelUint8 *p, ZelInt64 twoRows) __attribute__((target("avx2"))) {
        // An 8-wide row fills only half of the register, so the row two below joins it. Source and
        // prediction go through the same loader, which keeps their lanes in step.
        const __m128i v = eight ? _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)),
                                                     _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + twoRows)))
                                : _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        return _mm256_cvtepu8_epi16(v);
    };
    const auto hor = [&](const ZelUint8 *p) __attribute__((target("avx2"))) {
        if constexpr (!kHor) return load(p, r2);
        else
            return _mm256_srli_epi16(
                _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(load(p, r2), hx0), _mm256_mullo_epi16(load(p + 1, r2), hx1)), round), 7);
    };
    // With a vertical phase the second input starts one row lower, so an 8-wide block mixes rows r
    // and r + 2 with rows r + 1 and r + 3, lane by lane.
    const auto pred = [&](const ZelUint8 *p) __attribute__((target("avx2"))) {
        if constexpr (!kVer) return hor(p);
        else
            return _mm256_srli_epi16(
                _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(hor(p), vy0), _mm256_mullo_epi16(hor(p + rs), vy1)), round), 7);
    };
    __m256i acc = _mm256_setzero_si256();
    // An 8-wide block covers two even rows a turn and so advances by four; wider blocks cover one
    // even row in pieces of 16.
    const ZelInt32 rowStep = eight ? 4 : 2, colStep = eight ? 8 : 16;
    for (ZelInt32 r = 0; r < n; r += rowStep) {
        const ZelUint8 *p = ref + ZelInt64(r) * rs, *s = src + ZelInt64(r) * ss;
        for (ZelInt32 c = 0; c < n; c += colStep)
            acc = _mm256_add_epi16(acc, _mm256_abs_epi16(_mm256_sub_epi16(pred(p + c), load(s + c, s2))));
    }
    // Multiplying by 1 and adding neighbours widens 16-bit lanes to 32 bits as signed values. This
    // holds because a lane reaches at most 128 * 255 = 32640, below 32768; a block with more
    // even-row samples per lane would break it.
    const __m256i sums = _mm256_madd_epi16(acc, _mm256_set1_epi16(1));
    // Folds eight 32-bit sums into one by adding upper to lower half three times: 8 to 4, 4 to 2,
    // 2 to 1.
    __m128i t = _mm_add_epi32(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
    t = _mm_add_epi32(t, _mm_srli_si128(t, 8));
    t = _mm_add_epi32(t, _mm_srli_si128(t, 4));
    return 2 * ZelUint32(_mm_cvtsi128_si32(t));
}

// The same measure where each direction's phase is a whole quarter sample (0, 4, 8 or 12
// sixteenths: the searches' vectors are quarter samples), in bytes. The bilinear taps are then
// 128 - 8p and 8p, which share the factor 32: at 8, (64 a + 64 b + 64) >> 7 is the rounded mean
// of a and b; at 4, (96 a + 32 b + 64) >> 7 = (3 a + b + 2) >> 2 is the rounded mean of a and
// the truncated mean of a and b (and at 12 the same with b): write a + b = 2 t + e, e 0 or 1,
// then (3 a + b + 2) / 4 = (a + t + 1) / 2 + e / 4, whose whole part is that of (a + t + 1) / 2.
// The horizontal pass is rounded to samples, then the vertical one, as the prediction makes them.
// 32 samples a register (an 8-wide block's four even rows, a 16-wide block's rows r and r + 2,
// or one row of 32), measured with the byte SAD.
template <ZelInt32 kPhase>
__attribute__((target("avx2"), always_inline)) inline __m256i QuarterMix(__m256i a, __m256i b)
{
    // The byte average computes (a + b + 1) >> 1, which is exactly the half-sample filter with its
    // rounding.
    if constexpr (kPhase == 8) return _mm256_avg_epu8(a, b);
    // Where a and b differ in their lowest bit the byte average has rounded up, so that bit is
    // taken off again. For a = 10, b = 13: average 12, truncated 11.
    const __m256i truncated = _mm256_sub_epi8(_mm256_avg_epu8(a, b), _mm256_and_si256(_mm256_xor_si256(a, b), _mm256_set1_epi8(1)));
    // Continuing with 10 and 13: phase 4 averages 10 and 11 to 11, as (30 + 13 + 2) >> 2 does;
    // phase 12 averages 13 and 11 to 12, as (10 + 39 + 2) >> 2 does. Phase 0 would land in the
    // phase 12 formula, so callers must handle it themselves.
    return _mm256_avg_epu8(kPhase == 4 ? a : b, truncated);
}

// One instance for each pair of phases, so the mixing is settled at compile time while n remains a
// run-time choice. n has to be 8, 16 or a multiple of 32.
template <ZelInt32 kPhaseX, ZelInt32 kPhaseY>
__attribute__((target("avx2"))) ZelUint32 QuarterSadAvx2(const ZelUint8 *src, ZelInt32 ss, const ZelUint8 *ref, ZelInt32 rs, ZelInt32 n)
{
    const ZelInt64 r2 = 2 * ZelInt64(rs), s2 = 2 * ZelInt64(ss);
    const auto load8 = [](const ZelUint8 *p) __attribute__((target("avx2"))) {
        return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
    };
    const auto load16 = [](const ZelUint8 *p) __attribute__((target("avx2"))) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    };
    // 32 samples from p in the block's layout, with rows two apart (twoRows) in the 8- and
    // 16-wide ones.
    const auto load = [&](const ZelUint8 *p, ZelInt64 twoRows) __attribute__((target("avx2"))) {
        // The 8-wide layout packs rows 0 and 2 into the lower half and rows 4 and 6 into the upper
        // one, so the whole block is measured in a single turn.
        if (n == 8)
            return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi64(load8(p), load8(p + twoRows))),
                                           _mm_unpacklo_epi64(load8(p + 2 * twoRows), load8(p + 3 * twoRows)), 1);
        if (n == 16) return _mm256_inserti128_si256(_mm256_castsi128_si256(load16(p)), load16(p + twoRows), 1);
        return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    };
    const auto hor = [&](const ZelUint8 *p) __attribute__((target("avx2"))) {
        if constexpr (kPhaseX == 0) return load(p, r2);
        else return QuarterMix<kPhaseX>(load(p, r2), load(p + 1, r2));
    };
    const auto pred = [&](const ZelUint8 *p) __attribute__((target("avx2"))) {
        // Shifting the start by one row moves every row of the packed layout down by one, so even
        // rows are mixed with the odd rows below them.
        if constexpr (kPhaseY == 0) return hor(p);
        else return QuarterMix<kPhaseY>(hor(p), hor(p + rs));
    };
    __m256i acc = _mm256_setzero_si256();
    // The row step is twice the number of even rows a register holds: 4, 2 or 1 rows give steps of
    // 8, 4 or 2. The two must agree, or rows would be counted twice or left out.
    const ZelInt32 rowStep = n == 8 ? 8 : n == 16 ? 4 : 2, colStep = n == 8 ? 8 : n == 16 ? 16 : 32;
    for (ZelInt32 r = 0; r < n; r += rowStep) {
        const ZelUint8 *p = ref + ZelInt64(r) * rs, *s = src + ZelInt64(r) * ss;
        // The byte SAD adds into four 64-bit lanes, so no block size here can overflow them.
        for (ZelInt32 c = 0; c < n; c += colStep) acc = _mm256_add_epi64(acc, _mm256_sad_epu8(pred(p + c), load(s + c, s2)));
    }
    __m128i t = _mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    t = _mm_add_epi64(t, _mm_srli_si128(t, 8));
    return 2 * ZelUint32(_mm_cvtsi128_si32(t));
}

using QuarterSadFn = ZelUint32 (*)(const ZelUint8 *, ZelInt32, const ZelUint8 *, ZelInt32, ZelInt32);
// By phase pair, each phase / 4.
constexpr QuarterSadFn kQuarterSads[4][4] = {
    {QuarterSadAvx2<0, 0>, QuarterSadAvx2<0, 4>, QuarterSadAvx2<0, 8>, QuarterSadAvx2<0, 12>},
    {QuarterSadAvx2<4, 0>, QuarterSadAvx2<4, 4>, QuarterSadAvx2<4, 8>, QuarterSadAvx2<4, 12>},
    {QuarterSadAvx2<8, 0>, QuarterSadAvx2<8, 4>, QuarterSadAvx2<8, 8>, QuarterSadAvx2<8, 12>},
    {QuarterSadAvx2<12, 0>, QuarterSadAvx2<12, 4>, QuarterSadAvx2<12, 8>, QuarterSadAvx2<12, 12>},
};

} // namespace

extern "C" {

// Must run only where AVX2 is available; BilinearCost checks this. A component of 6 eighths is
// phase 12 and picks entry 3 of the byte kernels, while an odd one such as 3 eighths is phase 6
// and takes the 16-bit form, whose taps are general.
__attribute__((target("avx2"))) ZelUint32 ZelVp9BilinearSadEvenRows_Avx2(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *ref,
                                                                        ZelInt32 refStride, ZelInt32 n, ZelInt32 phaseX, ZelInt32 phaseY)
{
    // Quarter-sample phases (all the searches' own steps): in bytes.
    if (((phaseX | phaseY) & 3) == 0) return kQuarterSads[(phaseX >> 2) & 3][(phaseY >> 2) & 3](src, srcStride, ref, refStride, n);
    const ZelInt16 *tx = ZelVp9SubpelFilters16[ZEL_VP9_INTER_FILT_BILINEAR][phaseX & 15];
    const ZelInt16 *ty = ZelVp9SubpelFilters16[ZEL_VP9_INTER_FILT_BILINEAR][phaseY & 15];
    if (phaseX == 0) {
        if (phaseY == 0) return BilinearSadAvx2<false, false>(src, srcStride, ref, refStride, n, tx, ty);
        return BilinearSadAvx2<false, true>(src, srcStride, ref, refStride, n, tx, ty);
    }
    if (phaseY == 0) return BilinearSadAvx2<true, false>(src, srcStride, ref, refStride, n, tx, ty);
    return BilinearSadAvx2<true, true>(src, srcStride, ref, refStride, n, tx, ty);
}
#else
// Keeps the symbol defined on other processors, so that BilinearCost needs no platform switch; the
// result is that of the portable form.
ZelUint32 ZelVp9BilinearSadEvenRows_Avx2(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *ref, ZelInt32 refStride, ZelInt32 n,
                                         ZelInt32 phaseX, ZelInt32 phaseY)
{
    return ZelVp9BilinearSadEvenRows_(src, srcStride, ref, refStride, n, phaseX, phaseY);
}
#endif

// ref is the picture's first sample and src the block's. On entry mv is the start vector in
// eighths and bestCost the cost to beat; on return mv holds the position found and the result its
// cost, not above bestCost.
ZelUint32 ZelVp9DiamondSearchIntPel_(const ZelUint8 *ref, ZelInt32 refStride, const ZelUint8 *src, ZelInt32 srcStride, ZelInt32 W,
                                     ZelInt32 H, ZelInt32 w, ZelInt32 h, ZelInt32 x, ZelInt32 y, ZelInt32 rangeX, ZelInt32 rangeY,
                                     ZelDistortionFn dist, ZelUint32 lambda, ZelVp9Mv predictor, ZelVp9Mv *mv, ZelUint32 bestCost)
{
    // The generic lambda lets the whole search be compiled once per measure type, so the measure
    // can be inlined into the innermost step.
    return WithMeasure(dist, src, srcStride, [&](const auto &m) {
        return Diamond(m, ref, refStride, W, H, w, h, x, y, rangeX, rangeY, lambda, predictor, mv, bestCost);
    });
}

ZelUint32 ZelVp9GreedySearchSubPel_(const ZelUint8 *ref, ZelInt32 refStride, const ZelUint8 *src, ZelInt32 srcStride, ZelInt32 W,
                                    ZelInt32 H, ZelInt32 w, ZelInt32 h, ZelInt32 x, ZelInt32 y, ZelUint8 *pred, ZelInt32 predStride,
                                    ZelUint8 *scratch, ZelInt32 scratchStride, ZelInt32 filter, ZelDistortionFn dist, ZelUint32 lambda,
                                    ZelVp9Mv predictor, ZelVp9Mv *mv, ZelUint32 bestCost)
{
    // Clearing the low three bits rounds down to a whole sample: 13 becomes 8 and -3 becomes -8.
    // The divisions below are then exact for negative values too.
    mv->x = ZelInt16(mv->x & ~7);
    mv->y = ZelInt16(mv->y & ~7);
    const ZelInt32 px = x + mv->x / 8, py = y + mv->y / 8;
    // Refuses a start too far outside the picture, for w = 8 a px below -12 or above W + 3. The
    // maximal cost tells the caller to keep its own vector; mv has been rounded down by then.
    if (px < -4 - w || px > W + 3 || py < -4 - h || py > H + 3) return ZelVp9MaxCost;
    ZelVp9Mv best = *mv;
    // Each position is predicted with the format's separable filters (horizontal pass rounded to
    // samples, then vertical), as a decoder predicts it; the even-row measure of a bilinear
    // prediction takes the prediction's even rows alone, without storing them.
    const bool fused = FusedBilinear(filter, w, h, dist);
    const auto cost = [&](ZelVp9Mv v) {
        // The fused form leaves pred and scratch untouched, the other path overwrites both. A
        // caller therefore cannot count on finding the winning prediction in pred.
        if (fused) return BilinearCost(src, srcStride, ref, refStride, x, y, w, v) + ZelVp9MvCost(v, predictor, lambda);
        ZelVp9PredictBlock_(ref, refStride, scratch, scratchStride, filter, &v, x, y, w, h, kScaleOne, kScaleOne, 0, 0, pred, predStride);
        return dist(src, srcStride, pred, predStride) + ZelVp9MvCost(v, predictor, lambda);
    };
    // Tries the negative direction first and stops at the first gain, so the positive one is
    // measured only if the negative one failed. Both start from the same best, because a gain
    // leaves the function at once.
    const auto pair = [&](ZelInt32 dx, ZelInt32 dy) {
        for (ZelInt32 sign = -1; sign <= 1; sign += 2) {
            const ZelVp9Mv v{ZelInt16(best.x + sign * dx), ZelInt16(best.y + sign * dy)};
            const ZelUint32 c = cost(v);
            if (c < bestCost) {
                bestCost = c;
                best = v;
                return;
            }
        }
    };
    // Half samples first, then quarters, x before y, each from the best so far. From x = 8, a win
    // at 12 makes the quarter step try 10 and then 14. At most eight positions are measured, and
    // no component moves more than 6 eighths from the start.
    pair(4, 0);
    pair(0, 4);
    pair(2, 0);
    pair(0, 2);
    *mv = best;
    return bestCost;
}

ZelUint32 ZelVp9EncodeScuLumaInterIntPelNoRecon_(const ZelVp9EncSLyrData *sLyrData, const ZelVp9EncTile *tile, const ZelVp9Mv *above,
                                                 const ZelVp9Mv *left, const ZelVp9Mv *motionHint, ZelUint32 miCol, ZelUint32 miRow,
                                                 ZelUint32 lambda, const ZelVideoCodecImage *lastRef, ZelVp9MeCell *cell)
{
    // Exponent 3: this search works on 8 x 8 blocks.
    const ZelDistortionFn dist = Distortion(sLyrData, 3);
    const ZelInt32 x = ZelInt32(miCol) * 8, y = ZelInt32(miRow) * 8, W = ZelInt32(lastRef->width), H = ZelInt32(lastRef->height);
    Candidates c;
    // The first vector added has two advantages: the lowest price in BestCandidate, and its role
    // as the predictor for the diamond's rate.
    if (above != nullptr) c.Add(CentreCandidate(*above, x, y, 8, 8, W, H));
    if (left != nullptr) c.Add(CentreCandidate(*left, x, y, 8, 8, W, H));
    // Added without condition, so the list has at least one entry even for a block with no
    // neighbours and no history.
    c.Add(ZelVp9Mv{0, 0});
    if (sLyrData->usePrevFrameMvs && tile->prevMiInter != nullptr) {
        const ZelVp9MiInter *prev = &tile->prevMiInter[ZelSizeT(miRow) * sLyrData->aboveLen + miCol];
        // A positive first reference marks an inter block; an intra block of the previous frame
        // has no vector to offer. Index 3 is the last of the four sub-block vectors.
        if (prev->ref_frame[0] > 0) c.Add(CentreCandidate(prev->mv[3][0], x, y, 8, 8, W, H));
    }
    // The hint is doubled to reach eighths, so it arrives in quarter samples: a hint of 6 stands
    // for 12 eighths, one and a half samples.
    if (motionHint != nullptr) c.Add(CentreCandidate(ZelVp9Mv{ZelInt16(motionHint->x * 2), ZelInt16(motionHint->y * 2)}, x, y, 8, 8, W, H));
    ZEL_ASSERT_TEXT(c.n > 0, "numCenterIntMvCandidates > 0", "ZelVp9EncodeScuLumaInterIntPelNoRecon_", kFile);
    const ZelVideoCodecImage *srcPic = sLyrData->srcPic;
    const ZelUint8 *src = LumaAt(srcPic, x, y);
    const ZelInt32 ss = ZelInt32(srcPic->lumaPitch), rs = ZelInt32(lastRef->lumaPitch);
    const ZelUint8 *ref = LumaAt(lastRef, x, y);
    ZelVp9Mv v;
    // Both stages share one measure object, so the source is prepared once for candidates and
    // diamond together.
    const ZelUint32 found = WithMeasure(dist, src, ss, [&](const auto &m) {
        ZelUint32 winCost;
        const ZelUint32 win = BestCandidate(m, c, ref, rs, lambda, &winCost);
        // The winning candidate is stored before the diamond starts, so the cell is already valid
        // if the diamond finds nothing cheaper.
        cell->cost = winCost;
        cell->mv = Eighths(c.v[win]);
        v = cell->mv;
        // The predictor is the first candidate, not the winner. winCost carries the rate by list
        // place, whereas the diamond's own positions are charged by their distance in vector cost
        // from the predictor.
        return Diamond(m, lastRef->lumaOrigin, rs, W, H, 8, 8, x, y, sLyrData->searchRangeX, sLyrData->searchRangeY, lambda,
                       Eighths(c.v[0]), &v, winCost);
    });
    // On a tie the cell keeps the candidate. The return value equals the cell's cost either way,
    // as the diamond does not return more than it was given.
    if (found < cell->cost) {
        cell->cost = found;
        cell->mv = v;
    }
    return found;
}

void ZelVp9TryMergeInterCu_(const ZelVp9EncSLyrData *sLyrData, const ZelVp9Mv *above, const ZelVp9Mv *left, ZelVp9Mv tl, ZelVp9Mv tr,
                            ZelVp9Mv bl, ZelVp9Mv br, ZelUint32 miCol, ZelUint32 miRow, ZelUint32 sizeLog2, ZelUint32 lambda,
                            const ZelVideoCodecImage *lastRef, ZelUint32 splitCost, ZelVp9MeCell *cell)
{
    // Both components must differ from the top-left vector by less than 32 eighths, four whole
    // samples: 31 agrees, 32 does not.
    const auto agrees = [&](ZelVp9Mv v) {
        const ZelInt32 dx = v.x - tl.x, dy = v.y - tl.y;
        return dx > -32 && dx < 32 && dy > -32 && dy < 32;
    };
    const ZelUint32 agreeing = ZelUint32(agrees(tr)) + ZelUint32(agrees(bl)) + ZelUint32(agrees(br));
    // The higher the quantiser index, the fewer of the three other vectors need to agree: all
    // three below 130, two from 130 to 159, one from 160 on.
    const ZelUint32 needed = sLyrData->qIdx < 130 ? 3 : sLyrData->qIdx < 160 ? 2 : 1;
    // Leaves the cell entirely as it was. A merge that is measured but loses is different: it sets
    // the cell's vector to the top-left one.
    if (agreeing < needed) return;
    const ZelDistortionFn dist = Distortion(sLyrData, sizeLog2);
    // Taken as it stands, unclamped and with its fraction, because it only enters the rate and is
    // not used as a position.
    const ZelVp9Mv predictor = above != nullptr ? *above : left != nullptr ? *left : ZelVp9Mv{0, 0};
    const ZelInt32 x = ZelInt32(miCol) * 8, y = ZelInt32(miRow) * 8, W = ZelInt32(lastRef->width), H = ZelInt32(lastRef->height);
    const ZelInt32 n = 1 << sizeLog2;
    Candidates c;
    // Four equal vectors shrink to one entry and one measurement. The top-left vector comes first
    // and so has the lowest price.
    for (ZelVp9Mv v : {tl, tr, bl, br}) c.Add(CentreCandidate(v, x, y, n, n, W, H));
    const ZelVideoCodecImage *srcPic = sLyrData->srcPic;
    const ZelUint8 *src = LumaAt(srcPic, x, y);
    const ZelInt32 ss = ZelInt32(srcPic->lumaPitch), rs = ZelInt32(lastRef->lumaPitch);
    ZelUint32 winCost = 0;
    ZelVp9Mv v;
    const ZelUint32 found = WithMeasure(dist, src, ss, [&](const auto &m) {
        const ZelUint32 win = BestCandidate(m, c, LumaAt(lastRef, x, y), rs, lambda, &winCost);
        cell->mv = Eighths(c.v[win]);
        v = cell->mv;
        // Ranges of 2 and 2 allow a single diamond step before the one-sample step, as the
        // candidates come from finished searches of the four parts.
        return Diamond(m, lastRef->lumaOrigin, rs, W, H, n, n, x, y, 2, 2, lambda, predictor, &v, winCost);
    });
    // The diamond starts from winCost and only lowers it, so v is the matching vector whether or
    // not it moved.
    const ZelUint32 merged = found < winCost ? found : winCost;
    // The merged block must be strictly cheaper than its four parts: with a split cost of 400, a
    // merged cost of 400 keeps the split.
    if (merged < splitCost) {
        // One level less means twice the side, as depth is counted down from 64 x 64. The level
        // must be at least 1 on entry, or the 8-bit value would wrap to 255.
        cell->level = ZelUint8(cell->level - 1);
        cell->cost = merged;
        cell->mv = v;
    } else {
        cell->mv = tl;
    }
}

void ZelVp9RefineInterCuSubPel_(const ZelVp9EncSLyrData *sLyrData, ZelVp9EncTile *tile, ZelUint32 miCol, ZelUint32 miRow,
                                ZelUint32 sizeLog2, ZelUint32 lambda, const ZelVideoCodecImage *lastRef, ZelVp9Mv nearest,
                                ZelVp9Mv near, ZelVp9Mv best, ZelVp9MeCell *cell)
{
    // The vectors are compared on bilinear predictions whatever filter the frame header names; the
    // final prediction uses the header's filter. The costs here thus serve the choice of a vector
    // only.
    const ZelInt32 filter = ZEL_VP9_INTER_FILT_BILINEAR;
    const ZelDistortionFn dist = Distortion(sLyrData, sizeLog2);
    const ZelInt32 x = ZelInt32(miCol) * 8, y = ZelInt32(miRow) * 8, n = 1 << sizeLog2;
    const ZelVideoCodecImage *srcPic = sLyrData->srcPic;
    const ZelUint8 *src = LumaAt(srcPic, x, y);
    const ZelInt32 ss = ZelInt32(srcPic->lumaPitch), rs = ZelInt32(lastRef->lumaPitch);
    // The scratch mirrors a 64 x 64 superblock with a pitch of 64, and a block uses its own place
    // in it: x = 72, y = 8 gives offset 8 * 64 + 8 = 520.
    ZelUint8 *pred = tile->predScratch + (y & 63) * 64 + (x & 63);
    ZelUint8 *interp = reinterpret_cast<ZelUint8 *>(tile->interp);
    const ZelInt32 side = ZelInt32(tile->interpSide);
    const bool fused = FusedBilinear(filter, n, n, dist);
    // Replaces the cell's vector only when strictly cheaper, so the cell must come in with a valid
    // cost. The rate is set by the caller, since these vectors are signalled as modes and not as
    // differences.
    const auto check = [&](ZelVp9Mv v, ZelUint32 rate) {
        ZelUint32 d;
        if (fused) {
            d = BilinearCost(src, ss, lastRef->lumaOrigin, rs, x, y, n, v);
        } else {
            ZelVp9PredictBlock_(lastRef->lumaOrigin, rs, interp, side, filter, &v, x, y, n, n, kScaleOne, kScaleOne, 0, 0, pred, 64);
            d = dist(src, ss, pred, 64);
        }
        const ZelUint32 c = d + rate;
        if (c < cell->cost) {
            cell->cost = c;
            cell->mv = v;
        }
    };
    check(nearest, lambda);
    // An equal vector has the same distortion at a higher rate and cannot win, so it is not
    // measured. Otherwise the second vector pays one lambda more: at equal distortion 100 and
    // lambda 10, 120 against 110.
    if (!Equal(near, nearest)) check(near, 2 * lambda);
    if (sLyrData->subPelEnabled) {
        // Works on a copy, because the search rounds the vector down to whole samples before it
        // starts.
        ZelVp9Mv v = cell->mv;
        // interp becomes the prediction buffer here and interp2 the filter's scratch, so what the
        // checks above left in interp is lost.
        const ZelUint32 c = ZelVp9GreedySearchSubPel_(lastRef->lumaOrigin, rs, src, ss, ZelInt32(lastRef->width), ZelInt32(lastRef->height),
                                                      n, n, x, y, interp, side, reinterpret_cast<ZelUint8 *>(tile->interp2), side, filter,
                                                      dist, lambda, best, &v, cell->cost);
        // The comparison has to stay strict. Without a gain the search returns the cost it was
        // given but a rounded-down vector, and accepting equality would pair that vector with the
        // cost of the fractional one.
        if (c < cell->cost) {
            cell->cost = c;
            cell->mv = v;
        }
    }
}

ZelUint8 ZelVp9ReconCuInterFast_(const ZelVp9EncSLyrData *sLyrData, ZelVp9EncTile *tile, const ZelVp9MeCell *cell, ZelVp9Mi *mi,
                                 ZelVp9MiInter *miInter, ZelUint32 miCol, ZelUint32 miRow, ZelUint32 sizeLog2, ZelUint8 qIdx,
                                 ZelVideoCodecImage *const frameRefs[3], ZelVp9Mv nearest, ZelVp9Mv near)
{
    mi->depth = cell->level;
    mi->partition = ZEL_VP9_PART_NONE;
    mi->qindex = qIdx;
    mi->interp_filter = sLyrData->hdr.interpolation_filter;
    // Cleared on purpose: the reconstruction call takes a set flag as an order to predict only. It
    // then sets the flag itself from the coefficients that remain.
    mi->skip = 0;
    miInter->ref_frame[0] = ZelInt8(sLyrData->refIdxState);
    miInter->ref_frame[1] = ZEL_VP9_NONE;
    // All four sub-block entries get the same vector, so later readers of any entry, such as the
    // previous-frame candidate with its index 3, find it.
    for (auto &q : miInter->mv) q[0] = cell->mv;
    const ZelVp9Mv v = cell->mv;
    // The order of the tests decides. A zero vector that equals nearest or near is coded as that
    // mode; ZEROMV remains for a zero vector that matches neither.
    const ZelUint8 mode = Equal(v, nearest) ? ZEL_VP9_NEARESTMV
                          : Equal(v, near)  ? ZEL_VP9_NEARMV
                          : (v.x != 0 || v.y != 0) ? ZEL_VP9_NEWMV
                                                   : ZEL_VP9_ZEROMV;
    for (auto &m : mi->y_modes) m = mode;
    mi->uv_mode = ZEL_VP9_DC_PRED;
    // The value 3 sets both plane bits, so luma and chroma are coded. The call has to precede the
    // choice of segment, which depends on the skip flag it writes.
    ZelVp9ReconCuInterWithFixedTuSize_(&sLyrData->hdr, tile, sLyrData->tId, mi, miInter, miCol, miRow, sizeLog2, sizeLog2, sLyrData->miCols,
                                       sLyrData->miRows, frameRefs, sLyrData->srcPic, sLyrData->recPic, 3, sLyrData->reconstructPicture);
    // The background segment skips its blocks as ZEROMV: only such a block may take it.
    const bool background = sLyrData->tId != 0 && cell->isStatic && mode == ZEL_VP9_ZEROMV && mi->skip;
    // The background segment needs a non-zero tId, a static cell, ZEROMV and no remaining
    // coefficients; if one is absent the block gets the ordinary inter segment.
    mi->segment_id = background ? sLyrData->segmentIdBkg : sLyrData->segmentIdInter;
    return mi->segment_id;
}

// Returns the cost of predicting the block from a reference of half the frame's size with a zero
// vector. It changes no block syntax and only overwrites tile scratch, so the caller can compare
// the cost before it commits to EncodeIntraBl.
ZelUint32 ZelVp9EncodeCuLumaIntraBlNoRecon_(const ZelVp9EncSLyrData *sLyrData, ZelVp9EncTile *tile, ZelUint32 miCol, ZelUint32 miRow,
                                            ZelUint32 sizeLog2, ZelUint32 lambda, ZelVideoCodecImage *const frameRefs[3])
{
    static const char *fn = "ZelVp9EncodeCuLumaIntraBlNoRecon_";
    ZEL_ASSERT_TEXT(sLyrData->refIdxState2 != 0, "0", fn, kFile);
    // The state is one-based, with 0 for no such reference, so the assertion above guards this
    // subtraction.
    const ZelVideoCodecImage *ref = frameRefs[sLyrData->refIdxState2 - 1];
    ZEL_ASSERT_TEXT(ref->width == (sLyrData->frameWidth >> 1), "refPics[refPicIdx]->width == (sLyrData->frameWidth >> 1)", fn, kFile);
    ZEL_ASSERT_TEXT(ref->height == (sLyrData->frameHeight >> 1), "refPics[refPicIdx]->height == (sLyrData->frameHeight >> 1)", fn, kFile);
    const ZelInt32 x = ZelInt32(miCol) * 8, y = ZelInt32(miRow) * 8, n = 1 << sizeLog2;
    ZelUint8 *pred = tile->predScratch + (y & 63) * 64 + (x & 63);
    const ZelVp9Mv zero{0, 0};
    // x and y are positions in the full-size frame; the half scale maps them to the smaller
    // reference, and the zero vector takes the co-located area.
    ZelVp9PredictBlock_(ref->lumaOrigin, ZelInt32(ref->lumaPitch), reinterpret_cast<ZelUint8 *>(tile->interp), ZelInt32(tile->interpSide),
                        sLyrData->hdr.interpolation_filter, &zero, x, y, n, n, kScaleHalf, kScaleHalf, 0, 0, pred, 64);
    const ZelVideoCodecImage *srcPic = sLyrData->srcPic;
    // A single lambda is the whole rate, as a zero vector needs no difference to be coded.
    return lambda + Distortion(sLyrData, sizeLog2)(LumaAt(srcPic, x, y), ZelInt32(srcPic->lumaPitch), pred, 64);
}

void ZelVp9EncodeIntraBl_(const ZelVp9EncSLyrData *sLyrData, ZelVp9EncTile *tile, ZelVp9Mi *mi, ZelVp9MiInter *miInter, ZelUint32 miCol,
                          ZelUint32 miRow, ZelUint32 sizeLog2, ZelUint8 qIdx, ZelVideoCodecImage *const frameRefs[3])
{
    static const char *fn = "ZelVp9EncodeIntraBl_";
    ZEL_ASSERT_TEXT(sLyrData->refIdxState2 != 0, "0", fn, kFile);
    ZEL_ASSERT_TEXT(sLyrData->segmentIdIntraBl < ZEL_VP9_MAX_SEGMENTS, "sLyrData->segmentIdIntraBl < ZEL_VP9_MAX_SEGMENTS", fn, kFile);
    mi->segment_id = sLyrData->segmentIdIntraBl;
    // Depth counts halvings of the superblock: 6 - 6 = 0 for 64 x 64, 6 - 3 = 3 for 8 x 8.
    mi->depth = ZelUint8(6 - sizeLog2);
    mi->partition = ZEL_VP9_PART_NONE;
    mi->qindex = qIdx;
    mi->skip = 0;
    mi->interp_filter = sLyrData->hdr.interpolation_filter;
    mi->uv_mode = ZEL_VP9_DC_PRED;
    // ZEROMV is set without looking at neighbouring vectors, in line with the zero vectors stored
    // below.
    for (auto &m : mi->y_modes) m = ZEL_VP9_ZEROMV;
    miInter->ref_frame[0] = ZelInt8(sLyrData->refIdxState2);
    miInter->ref_frame[1] = ZEL_VP9_NONE;
    for (auto &q : miInter->mv) q[0] = q[1] = ZelVp9Mv{0, 0};
    ZelVp9ReconCuInterWithFixedTuSize_(&sLyrData->hdr, tile, sLyrData->tId, mi, miInter, miCol, miRow, sizeLog2, sizeLog2, sLyrData->miCols,
                                       sLyrData->miRows, frameRefs, sLyrData->srcPic, sLyrData->recPic, 3, sLyrData->reconstructPicture);
}

void ZelVp9ReconCuInterWithFixedTuSize_(const ZelVp9Hdr *hdr, ZelVp9EncTile *tile, ZelUint32 dropThreshold, ZelVp9Mi *mi,
                                        const ZelVp9MiInter *miInter, ZelUint32 miCol, ZelUint32 miRow, ZelUint32 widthLog2,
                                        ZelUint32 heightLog2, ZelUint32 miCols, ZelUint32 miRows, ZelVideoCodecImage *const frameRefs[3],
                                        const ZelVideoCodecImage *srcPic, ZelVideoCodecImage *recPic, ZelUint32 flags,
                                        ZelUint8 reconstruct)
{
    // t is the exponent of the transform's side. It starts from the shorter block side and is
    // capped by the frame's largest size; tx_size counts from 4 x 4. A 64 x 64 block with
    // maxTxSize 3 gets t = 5 and tx_size 3.
    ZelUint32 t = widthLog2 < heightLog2 ? widthLog2 : heightLog2;
    if (t > ZelUint32(hdr->maxTxSize) + 2) t = ZelUint32(hdr->maxTxSize) + 2;
    mi->tx_size = ZelUint8(t - 2);
    const ZelUint32 x = miCol * 8, y = miRow * 8;
    ZelUint8 *recY = recPic->lumaOrigin + ZelSizeT(y) * recPic->lumaPitch + x;
    // Chroma has half the luma resolution in both directions, so its coordinates are halved.
    ZelUint8 *recU = recPic->uOrigin + ZelSizeT(y / 2) * recPic->chromaPitch + x / 2;
    ZelUint8 *recV = recPic->vOrigin + ZelSizeT(y / 2) * recPic->chromaPitch + x / 2;
    // Predicts straight into the reconstruction picture, which the transform step then uses as
    // both its prediction and its output.
    const auto predict = [&]() {
        ZelVp9InterGetPredSamples_(recY, recU, recV, ZelInt32(recPic->lumaPitch), ZelInt32(recPic->chromaPitch), 1u << widthLog2,
                                   1u << heightLog2, recPic->width, recPic->height, 0, reinterpret_cast<ZelUint8 *>(tile->interp),
                                   ZelInt32(tile->interpSide), x, y, frameRefs, mi, miInter);
    };
    // A block that comes in as skipped gets no residual. Its prediction is the final picture
    // content, needed only when a reconstruction is wanted; levels and counts are left unwritten.
    if (mi->skip) {
        if (reconstruct) predict();
        return;
    }
    // Needed even without reconstruction, because the residual is the difference from this
    // prediction.
    predict();
    ZelInt16 *store = Store(tile);
    bool kept = false;
    for (ZelUint32 plane = 0; plane < 3; ++plane) {
        // Bit 0 selects luma and bit 1 both chroma planes. A plane left out has no say in the skip
        // flag.
        if ((plane == 0 && !(flags & 1)) || (plane > 0 && !(flags & 2))) continue;
        const ZelUint32 ss = plane ? 1 : 0;
        // A chroma block has half the side, so its transform may have to shrink: an 8 x 8 block
        // gets 4 x 4 in chroma, while a 64 x 64 block keeps 32 x 32.
        const ZelUint32 tp = plane ? (t < widthLog2 - 1 ? t : widthLog2 - 1) : t;
        const ZelUint32 size = 1u << tp, step = size / 4;
        const ZelUint32 n4 = (1u << (widthLog2 - 2)) >> ss, n4h = (1u << (heightLog2 - 2)) >> ss;
        // Remaining distance to the picture's edge in units of four samples: an 8-sample column is
        // two units in luma and one in chroma.
        const ZelUint32 limW = (miCols - miCol) * (2u >> ss), limH = (miRows - miRow) * (2u >> ss);
        // Transforms that start beyond the edge are not coded; one that straddles it is coded
        // whole. With three 8-sample columns left, maxW is 6, and a 32 x 32 transform, step 8,
        // runs once at c = 0.
        const ZelUint32 maxW = n4 < limW ? n4 : limW, maxH = n4h < limH ? n4h : limH;
        // The deltas may push the index out of range, hence the clamp. Luma AC has no delta, as it
        // is the base for the others.
        const ZelUint8 ac = ClampIndex(mi->qindex + (plane ? hdr->delta_q_uv_ac : 0));
        const ZelUint8 dc = ClampIndex(mi->qindex + (plane ? hdr->delta_q_uv_dc : hdr->delta_q_y_dc));
        // Levels are stored at the block's place in the superblock, 64 wide in luma and 32 in
        // chroma; the counts have one entry for each 4 x 4 unit, so 16 and 8 to a row.
        const ZelUint32 levelSide = plane ? 32 : 64, countSide = plane ? 8 : 16;
        ZelInt16 *levels = store + (plane == 0 ? ZEL_VP9_SB_COEF_Y : plane == 1 ? ZEL_VP9_SB_COEF_U : ZEL_VP9_SB_COEF_V);
        ZelInt16 *counts = store + (plane == 0 ? ZEL_VP9_SB_COUNT_Y : plane == 1 ? ZEL_VP9_SB_COUNT_U : ZEL_VP9_SB_COUNT_V);
        const ZelInt32 srcStride = ZelInt32(plane ? srcPic->chromaPitch : srcPic->lumaPitch);
        const ZelInt32 recStride = ZelInt32(plane ? recPic->chromaPitch : recPic->lumaPitch);
        const ZelUint8 *srcBase = plane == 0 ? srcPic->lumaOrigin : plane == 1 ? srcPic->uOrigin : srcPic->vOrigin;
        ZelUint8 *recBase = plane == 0 ? recPic->lumaOrigin : plane == 1 ? recPic->uOrigin : recPic->vOrigin;
        for (ZelUint32 r = 0; r < maxH; r += step)
            for (ZelUint32 c = 0; c < maxW; c += step) {
                const ZelUint32 px = (x >> ss) + 4 * c, py = (y >> ss) + 4 * r;
                const ZelUint32 bx = px & (levelSide - 1), by = py & (levelSide - 1);
                ZelUint32 count = 0;
                ZelVp9TransformQuantReconInline_(srcBase + ZelSizeT(py) * ZelUint32(srcStride) + px, srcStride,
                                                 recBase + ZelSizeT(py) * ZelUint32(recStride) + px, recStride, tile->block64S16, 64,
                                                 levels + by * levelSide + bx, ZelInt32(levelSide), tile->block64S16b, 64, size, ac, dc,
                                                 reconstruct, dropThreshold, &count);
                // One entry at the transform's top-left unit: with bx = 8 and by = 16 in luma it
                // is (16 / 4) * 16 + 8 / 4 = 66. The other units covered by the transform are not
                // written here.
                counts[(by / 4) * countSide + bx / 4] = ZelInt16(count);
                kept = kept || count != 0;
            }
    }
    // Skipped only if no transform in the visited planes kept a coefficient; a single non-zero
    // count anywhere clears the flag.
    mi->skip = !kept;
}

void ZelVp9ReconCuLumaInter8x8Tu_(ZelVp9EncTile *tile, ZelUint32 dropThreshold, ZelVp9Mi *mi, const ZelVp9MiInter *miInter, ZelUint32 miCol,
                                  ZelUint32 miRow, ZelUint32 widthLog2, ZelUint32 heightLog2, const ZelVideoCodecImage *ref,
                                  const ZelVideoCodecImage *srcPic, ZelVideoCodecImage *recPic)
{
    const ZelInt32 x = ZelInt32(miCol) * 8, y = ZelInt32(miRow) * 8, w = 1 << widthLog2, h = 1 << heightLog2;
    const ZelInt32 W = ZelInt32(recPic->width), H = ZelInt32(recPic->height);
    const ZelVp9Mv v = miInter->mv[0][0];
    // Same bounds as CentreCandidate, but the fraction survives. Only the prediction uses the
    // clamped vector; the one in miInter stays as it was.
    const ZelVp9Mv pv{ZelInt16(Clamp(v.x, -(x + w + 5) * 8, (W - x + 5) * 8)), ZelInt16(Clamp(v.y, -(y + h + 5) * 8, (H - y + 5) * 8))};
    const ZelInt32 rs = ZelInt32(recPic->lumaPitch), ss = ZelInt32(srcPic->lumaPitch);
    ZelUint8 *rec = recPic->lumaOrigin + ZelInt64(y) * rs + x;
    // The prediction goes directly into the reconstruction picture, and the transform step below
    // adds its residual there.
    ZelVp9PredictBlock_(ref->lumaOrigin, ZelInt32(ref->lumaPitch), reinterpret_cast<ZelUint8 *>(tile->interp), ZelInt32(tile->interpSide),
                        mi->interp_filter, &pv, x, y, w, h, kScaleOne, kScaleOne, 0, 0, rec, rs);
    // Size 1 is the 8 x 8 transform. It is set before the skip test, so skipped blocks carry it
    // too.
    mi->tx_size = 1;
    if (mi->skip) return;
    ZelInt16 *levels = Store(tile) + ZEL_VP9_SB_COEF_Y;
    bool kept = false;
    for (ZelInt32 r = 0; r < h; r += 8)
        for (ZelInt32 c = 0; c < w; c += 8) {
            const ZelInt32 bx = (x + c) & 63, by = (y + r) & 63;
            ZelUint32 count = 0;
            // The same index serves AC and DC, without the header's deltas, and reconstruction is
            // switched on for good. The count only feeds the skip flag; this function stores none.
            ZelVp9TransformQuantRecon_(srcPic->lumaOrigin + ZelInt64(y + r) * ss + x + c, ss, rec + ZelInt64(r) * rs + c, rs, tile->block64S16, 64,
                                       levels + by * 64 + bx, 64, tile->block64S16b, 64, 8, mi->qindex, mi->qindex, 1, dropThreshold, &count);
            kept = kept || count != 0;
        }
    mi->skip = !kept;
}

} // extern "C"
