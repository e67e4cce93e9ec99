// Motion-boundary and uncovered-region tests of a macroblock against its four neighbours.
#include "Video/H264/Codec/Common/ZelH264MbBoundary.h"

#include <cstdlib>

namespace {

// One side of the macroblock: which presence bit, where the neighbour lies, and its two edge
// pairs (current block, neighbour block).
struct Side {
    ZelUint8 bit;
    int dir; // 0 left, 1 right, 2 above, 3 below
    int pairs[2][2];
};

// Block-scan numbers put 0, 2, 8, 10 down the left column and 5, 7, 13, 15 down the right, so each
// side samples two of its four block pairs, one per 8x8 half. For the left side, own block 8
// (third row) meets the neighbour's block 13 in that same row.
constexpr Side kSides[4] = {
    {ZEL_H264_BOUNDARY_LEFT, 0, {{0, 5}, {8, 13}}},
    {ZEL_H264_BOUNDARY_RIGHT, 1, {{5, 0}, {13, 8}}},
    {ZEL_H264_BOUNDARY_ABOVE, 2, {{0, 10}, {4, 14}}},
    {ZEL_H264_BOUNDARY_BELOW, 3, {{10, 0}, {14, 4}}},
};

// Pure address arithmetic: at a picture edge the result is outside the array or in another row, so
// callers check the presence bit first.
const ZelH264Mb *Neighbour(const ZelH264Mb *mb, ZelUint32 widthInMbs, int dir)
{
    switch (dir) {
    case 0: return mb - 1;
    case 1: return mb + 1;
    case 2: return mb - widthInMbs;
    default: return mb + widthInMbs;
    }
}

bool IsInter(const ZelH264Mb *m)
{
    return m->mode > ZEL_H264_MB_INTRA_MAX;
}

ZelUint32 Distance(ZelH264Mv a, ZelH264Mv b)
{
    // Widening to int keeps the differences exact: two 16-bit components give at most 65535 each,
    // 131070 in sum.
    return ZelUint32(std::abs(int(a.x) - int(b.x)) + std::abs(int(a.y) - int(b.y)));
}

bool IsZero(ZelH264Mv v)
{
    return v.x == 0 && v.y == 0;
}

// The neighbour on side dir when present and inter, else null.
const ZelH264Mb *InterNeighbour(const ZelH264Mb *mb, ZelUint32 widthInMbs, ZelUint8 presence, ZelUint8 bit, int dir)
{
    if ((presence & bit) == 0) return nullptr;
    const ZelH264Mb *n = Neighbour(mb, widthInMbs, dir);
    return IsInter(n) ? n : nullptr;
}

// Both detectors share this test. It reads the macroblock's own vectors without looking at its
// mode, so excluding intra is up to the caller.
ZelInt32 ComponentTest(const ZelH264Mb *mb, ZelUint32 widthInMbs, ZelUint8 presence, ZelUint32 boundaryThreshold)
{
    // The distance tests compare all 32 bits unsigned; here 0x8000 becomes -32768.
    const int t = ZelInt16(ZelUint16(boundaryThreshold & 0xffffu));
    const ZelH264Mv *v = mb->mvL0;
    // Each pair straddles the macroblock's centre line: 1|4 and 9|12 side by side, 2|8 and 6|12
    // one above the other. The signed difference fires only when the two halves close in: with t =
    // 4, x of 9 against 3 fires, 3 against 9 does not.
    if (v[1].x - v[4].x > t || v[9].x - v[12].x > t || v[2].y - v[8].y > t || v[6].y - v[12].y > t) return 1;
    const ZelH264Mb *l = InterNeighbour(mb, widthInMbs, presence, ZEL_H264_BOUNDARY_LEFT, 0);
    const ZelH264Mb *r = InterNeighbour(mb, widthInMbs, presence, ZEL_H264_BOUNDARY_RIGHT, 1);
    const ZelH264Mb *a = InterNeighbour(mb, widthInMbs, presence, ZEL_H264_BOUNDARY_ABOVE, 2);
    const ZelH264Mb *b = InterNeighbour(mb, widthInMbs, presence, ZEL_H264_BOUNDARY_BELOW, 3);
    // An axis counts only with both opposite neighbours inter; one missing or intra neighbour
    // drops it.
    if (l != nullptr && r != nullptr) {
        // Left moving in while right moves in from the other side.
        if ((l->mvL0[5].x - v[0].x > t || l->mvL0[13].x - v[8].x > t) && (r->mvL0[0].x < -t || r->mvL0[8].x < -t))
            return 1;
        // The mirror case. With t = 4, own block 5 at x = 3 against the right neighbour's -2
        // closes by 5, and a left neighbour's block 13 at x = 5 completes it.
        if ((v[5].x - r->mvL0[0].x > t || v[13].x - r->mvL0[8].x > t) && (l->mvL0[5].x > t || l->mvL0[13].x > t))
            return 1;
    }
    if (a != nullptr && b != nullptr) {
        if ((a->mvL0[10].y - v[0].y > t || a->mvL0[14].y - v[4].y > t) && (b->mvL0[0].y < -t || b->mvL0[4].y < -t))
            return 1;
        // Unlike its three siblings, this condition compares the above neighbour's second block
        // with -t.
        if ((v[10].y - b->mvL0[0].y > t || v[14].y - b->mvL0[4].y > t) && (a->mvL0[10].y > t || a->mvL0[14].y < -t))
            return 1;
    }
    return 0;
}

} // namespace

extern "C" ZelInt32 ZelH264DetectMotionBoundaryMb_(const ZelH264Mb *mb, ZelUint32 widthInMbs, ZelUint8 presence,
                                                   ZelUint32 boundaryThreshold, ZelUint8 boundaryMode)
{
    // Comes before the mode choice, so intra yields 0 in component mode too.
    if (!IsInter(mb)) return 0;
    if (boundaryMode != 0) return ComponentTest(mb, widthInMbs, presence, boundaryThreshold);
    bool found = false;
    for (const Side &s : kSides) {
        const ZelH264Mb *n = InterNeighbour(mb, widthInMbs, presence, s.bit, s.dir);
        if (n == nullptr) continue;
        for (const auto &p : s.pairs)
            if (Distance(mb->mvL0[p[0]], n->mvL0[p[1]]) >= boundaryThreshold) found = true;
        if (found) break;
    }
    if (!found) return 0;
    // Starts again from the first side, because the still neighbour need not be the one that was
    // far.
    for (const Side &s : kSides) {
        const ZelH264Mb *n = InterNeighbour(mb, widthInMbs, presence, s.bit, s.dir);
        if (n != nullptr && (IsZero(n->mvL0[s.pairs[0][1]]) || IsZero(n->mvL0[s.pairs[1][1]]))) return 1;
    }
    return 0;
}

extern "C" ZelInt32 ZelH264DetectMotionBoundaryMbCoarse_(const ZelH264Mb *mb, ZelUint32 widthInMbs, ZelUint8 presence,
                                                         ZelUint32 boundaryThreshold, ZelUint8 boundaryMode)
{
    if (boundaryMode != 0) return ComponentTest(mb, widthInMbs, presence, boundaryThreshold);
    bool found = false;
    for (const Side &s : kSides) {
        if ((presence & s.bit) == 0) continue;
        // Block 0 is the neighbour's top-left block on every side, so for left and above it does
        // not touch the shared edge.
        if (Distance(mb->mvL0[0], Neighbour(mb, widthInMbs, s.dir)->mvL0[0]) >= boundaryThreshold) {
            found = true;
            break;
        }
    }
    if (!found) return 0;
    for (const Side &s : kSides)
        if ((presence & s.bit) != 0 && IsZero(Neighbour(mb, widthInMbs, s.dir)->mvL0[0])) return 1;
    return 0;
}

extern "C" ZelBool ZelH264IsUncoveredMb_(const ZelH264Mb *mb, ZelUint32 widthInMbs, ZelUint8 presence,
                                         ZelUint32 refCount, ZelUint8)
{
    for (const Side &s : kSides) {
        const ZelH264Mb *n = InterNeighbour(mb, widthInMbs, presence, s.bit, s.dir);
        if (n == nullptr) continue;
        // Only the neighbour's half of each pair is used; the macroblock's own mode and vectors
        // play no part.
        for (const auto &p : s.pairs) {
            const int blk = p[1];
            // The 8x8 block that holds 4x4 block blk (block-scan order): its reference index.
            if (n->ref_idx_l0[blk >> 2] >= refCount) continue;
            const ZelH264Mv v = n->mvL0[blk];
            // Strict signs: a zero component, or movement purely along the edge, is not away.
            const bool away = s.dir == 0 ? v.x < 0 : s.dir == 1 ? v.x > 0 : s.dir == 2 ? v.y < 0 : v.y > 0;
            if (away) return true;
        }
    }
    return false;
}
