#include "Video/Vp9/Codec/Common/ZelVp9CodecCommonInter_.h"

#include <array>
#include <cstdlib>
#include <initializer_list>

#include "Os/ZelAssert.h"

namespace {

constexpr const char *kFile = "Video/Vp9/Codec/Common/ZelVp9CodecCommonInter_";

struct Pos {
    ZelInt8 col, row; // in 8x8 units from the block's top-left unit; (0, 0) is no candidate
};
using Positions = std::array<Pos, 8>;

// The bitstream's neighbour positions by block size, written as (row, col) like its table.
constexpr Positions RowCol(std::array<std::array<int, 2>, 8> rc)
{
    Positions p{};
    for (std::size_t i = 0; i < 8; ++i) p[i] = {ZelInt8(rc[i][1]), ZelInt8(rc[i][0])};
    return p;
}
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
constexpr Positions kNone{};

// By wIdx = widthLog2 - 3 and hIdx = heightLog2 - widthLog2 + 1 (half height, square, double).
constexpr const Positions *kShapes[4][3] = {
    {&kNone, &k8x8, &k8x16}, {&k16x8, &k16x16, &k16x32}, {&k32x16, &k32x32, &k32x64}, {&k64x32, &k64x64, &kNone}};

// The positions of a shape with those above more than a rows or left of more than l columns
// turned into no candidate: availability settled once per shape, not per position and call.
using Table = std::array<std::array<std::array<std::array<Positions, 4>, 4>, 3>, 4>;
constexpr Table MakeTable()
{
    Table t{};
    for (int w = 0; w < 4; ++w)
        for (int h = 0; h < 3; ++h)
            for (int a = 0; a < 4; ++a)
                for (int l = 0; l < 4; ++l)
                    for (int i = 0; i < 8; ++i) {
                        const Pos p = (*kShapes[w][h])[std::size_t(i)];
                        t[w][h][a][l][std::size_t(i)] = p.row < -a || p.col < -l ? Pos{0, 0} : p;
                    }
    return t;
}
constexpr Table kPositions = MakeTable();

constexpr ZelUint8 kMode2Counter[14] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 0, 0, 3, 1};
constexpr ZelUint8 kCounterToContext[19] = {2, 3, 4, 1, 3, 9, 0, 9, 9, 5, 5, 9, 5, 9, 9, 9, 9, 9, 6};

bool Same(ZelVp9Mv a, ZelVp9Mv b) { return a.x == b.x && a.y == b.y; }

// The list being built: an offered vector becomes the first, or the second when it differs
// from the first; with two the search is over.
struct Found {
    ZelVp9Mv mv[2] = {};
    int n = 0;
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
        if (e == 1 && Same(c.mv[3][0], c.mv[3][1])) break;
        const ZelInt8 ref = c.ref_frame[e];
        if (ref <= 0 || ref == refFrame) continue;
        const ZelVp9Mv v = c.mv[3][e];
        if (f.Offer(hdr->ref_frame_sign_bias[ref] != signRef ? Negated(v) : v)) return true;
    }
    return false;
}

bool OfferSame(Found &f, const ZelVp9MiInter &c, ZelUint8 refFrame, ZelUint32 subBlock)
{
    if (c.ref_frame[0] == refFrame) return f.Offer(c.mv[subBlock][0]);
    if (c.ref_frame[1] == refFrame) return f.Offer(c.mv[subBlock][1]);
    return false;
}

ZelInt16 Clamp(ZelInt32 v, ZelInt32 lo, ZelInt32 hi) { return ZelInt16(v < lo ? lo : v > hi ? hi : v); }

void LowerPrecision(ZelVp9Mv *v, bool allowHighPrecision)
{
    if (allowHighPrecision && (std::abs(v->x) >> 3) < 8 && (std::abs(v->y) >> 3) < 8) return;
    if (v->x & 1) v->x = ZelInt16(v->x + (v->x > 0 ? -1 : 1));
    if (v->y & 1) v->y = ZelInt16(v->y + (v->y > 0 ? -1 : 1));
}

} // namespace

extern "C" {

const ZelUint32 ZelVp9SubBlockSelectors[5][2] = {{3, 3}, {2, 1}, {3, 1}, {2, 3}, {3, 3}};

void ZelVp9FindMvRefs_(const ZelVp9Hdr *hdr, const ZelVp9Mi *mi, const ZelVp9MiInter *miInter, const ZelVp9MiInter *prevMiInter,
                       ZelUint32 stride, ZelUint8 refFrame, ZelUint32 miCol, ZelUint32 miRow, ZelUint32 widthLog2,
                       ZelUint32 heightLog2, ZelUint32 colLimit, ZelUint32 rowLimit, ZelUint32 aAvailNum, ZelUint32 lAvailNum,
                       const ZelUint32 *subBlockSel, ZelVp9Mv mvList[2], ZelUint8 *modeCtx)
{
    const ZelUint32 wIdx = widthLog2 - 3, hIdx = heightLog2 - widthLog2 + 1;
    ZEL_ASSERT_TEXT(wIdx < 4 && hIdx < 3, "wIdx < 4 && hIdx < 3", "ZelVp9FindMvRefs_", kFile);
    ZEL_ASSERT_TEXT(aAvailNum < 4 && lAvailNum < 4, "aAvailNum < 4 && lAvailNum < 4", "ZelVp9FindMvRefs_", kFile);
    Found f;
    ZelUint32 counter = 0;
    const bool spatial = aAvailNum != 0 || lAvailNum != 0;
    const Positions &pos = kPositions[wIdx][hIdx][aAvailNum][lAvailNum];
    std::ptrdiff_t offsets[8];
    bool usable[8] = {};
    for (int i = 0; spatial && i < 8; ++i) {
        const Pos p = pos[std::size_t(i)];
        usable[i] = (p.col != 0 || p.row != 0) && ZelInt64(miCol) + p.col < ZelInt64(colLimit) &&
                    ZelInt64(miRow) + p.row < ZelInt64(rowLimit);
        offsets[i] = std::ptrdiff_t(p.row) * std::ptrdiff_t(stride) + p.col;
    }
    bool done = false;
    for (int i = 0; spatial && i < 2 && !done; ++i) {
        if (!usable[i]) continue;
        counter += kMode2Counter[mi[offsets[i]].y_modes[3]];
        done = OfferSame(f, miInter[offsets[i]], refFrame, subBlockSel[i]);
    }
    for (int i = 2; spatial && i < 8 && !done; ++i)
        if (usable[i]) done = OfferSame(f, miInter[offsets[i]], refFrame, 3);
    if (!done && prevMiInter != nullptr) done = OfferSame(f, *prevMiInter, refFrame, 3);
    for (int i = 0; spatial && i < 8 && !done; ++i)
        if (usable[i]) done = OfferOther(f, miInter[offsets[i]], refFrame, hdr);
    if (!done && prevMiInter != nullptr) OfferOther(f, *prevMiInter, refFrame, hdr);
    *modeCtx = kCounterToContext[counter];
    // 16 samples beyond the layer, measured from the block's own edges.
    const ZelInt32 left = -ZelInt32(miCol) * 64 - 128, right = (ZelInt32(colLimit) - ZelInt32(miCol)) * 64 - (8 << widthLog2) + 128;
    const ZelInt32 top = -ZelInt32(miRow) * 64 - 128, bottom = (ZelInt32(rowLimit) - ZelInt32(miRow)) * 64 - (8 << heightLog2) + 128;
    for (int k = 0; k < 2; ++k) mvList[k] = {Clamp(f.mv[k].x, left, right), Clamp(f.mv[k].y, top, bottom)};
}

void ZelVp9FindBestRefMvs_(const ZelVp9Hdr *hdr, const ZelVp9Mi *mi, const ZelVp9MiInter *miInter,
                           const ZelVp9MiInter *prevMiInter, ZelUint32 stride, const ZelInt8 *refFrames, ZelUint32 miCol,
                           ZelUint32 miRow, ZelUint32 widthLog2, ZelUint32 heightLog2, ZelUint32 colLimit, ZelUint32 rowLimit,
                           ZelUint32 aAvailNum, ZelUint32 lAvailNum, ZelVp9Mv nearestMv[2], ZelVp9Mv nearMv[2], ZelVp9Mv bestMv[2],
                           ZelUint8 modeCtx[2])
{
    for (int i = 0; i < 2; ++i) {
        if (refFrames[i] == 0) continue;
        ZelVp9Mv c[2];
        ZelVp9FindMvRefs_(hdr, mi, miInter, prevMiInter, stride, ZelUint8(refFrames[i]), miCol, miRow, widthLog2, heightLog2,
                          colLimit, rowLimit, aAvailNum, lAvailNum, ZelVp9SubBlockSelectors[0], c, &modeCtx[i]);
        for (ZelVp9Mv &v : c) LowerPrecision(&v, hdr->allow_high_precision_mv != 0);
        nearestMv[i] = c[0];
        nearMv[i] = c[1];
        bestMv[i] = c[0];
    }
}

void ZelVp9AppendSub8x8Mvs_(const ZelVp9Hdr *hdr, const ZelVp9Mi *mi, const ZelVp9MiInter *miInter,
                            const ZelVp9MiInter *prevMiInter, ZelUint32 stride, const ZelInt8 *refFrames, ZelUint32 miCol,
                            ZelUint32 miRow, ZelUint32 colLimit, ZelUint32 rowLimit, ZelUint32 aAvailNum, ZelUint32 lAvailNum,
                            ZelUint32 subBlockIdx, ZelVp9Mv nearestMv[2], ZelVp9Mv nearMv[2], ZelUint8 modeCtx[2])
{
    for (int i = 0; i < 2; ++i) {
        if (refFrames[i] == 0) continue;
        ZelVp9Mv c[2];
        ZelVp9FindMvRefs_(hdr, mi, miInter, prevMiInter, stride, ZelUint8(refFrames[i]), miCol, miRow, 3, 3, colLimit, rowLimit,
                          aAvailNum, lAvailNum, ZelVp9SubBlockSelectors[1 + (subBlockIdx & 3)], c, &modeCtx[i]);
        // The first candidate (in order) that differs from nearest, else zero.
        auto firstOther = [](ZelVp9Mv nearest, std::initializer_list<ZelVp9Mv> order) {
            for (ZelVp9Mv v : order)
                if (!Same(v, nearest)) return v;
            return ZelVp9Mv{0, 0};
        };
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
            nearestMv[i] = sub(2);
            nearMv[i] = firstOther(nearestMv[i], {sub(1), sub(0), c[0], c[1]});
            break;
        }
    }
}

} // extern "C"
