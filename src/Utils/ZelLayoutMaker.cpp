/*
 * Chooses a tile template for an area and turns it into pixel rectangles. The constructor stores
 * the options, and the layout call only reads them. Each template tried, upright or transposed,
 * gets a frame: the area itself, or the part of it that keeps the cells within the allowed ratios.
 * The tries are ranked as they are made, and only the winner's grid is converted to tile edges.
 * The exact ratio fit used for the frames also serves the public rectangle function.
 */
#include "Utils/ZelLayoutMaker.h"

#include <cstdint>
#include <initializer_list>

#include "Os/ZelAssert.h"

namespace {

// Products of cell counts, ratio terms, percents and pixel counts: 128 bits hold every one of
// them exactly, whatever ratio a maker was built with.
using Wide = unsigned __int128;

// The rectangle fit of ZelRectFitAspect with wider ratio terms. Widths and heights are the
// unsigned 32-bit differences of the edges; the new edges are computed in 64 bits and stored
// back as 32-bit coordinates.
void FitAspect(ZelRect *rect, ZelUint64 aw, ZelUint64 ah, bool inside)
{
    if (aw == 0 || ah == 0) return;
    // Unsigned subtraction gives the true distance even where a signed one would overflow: from
    // -2000000000 to 2000000000 is 4000000000, which fits 32 unsigned bits.
    const ZelUint w = static_cast<ZelUint>(rect->right) - static_cast<ZelUint>(rect->left);
    const ZelUint h = static_cast<ZelUint>(rect->bottom) - static_cast<ZelUint>(rect->top);
    const Wide p = static_cast<Wide>(w) * ah;
    const Wide q = static_cast<Wide>(h) * aw;
    // Comparing w * ah with h * aw compares the two ratios without division. A rectangle too tall
    // for the ratio keeps its width when fitting inside and its height when fitting around. For
    // 100 x 100 at 16:9, p is 900 and q is 1600: inside gives height 900 / 16 = 56, with top 22
    // and bottom 78; around gives width 1600 / 9 = 177.
    const bool taller = p < q;
    if (taller == inside) {
        const ZelInt64 newHeight = static_cast<ZelInt64>(static_cast<ZelUint64>(p / aw));
        const ZelInt64 top = (static_cast<ZelInt64>(rect->top) + rect->bottom - newHeight) / 2;
        rect->top = static_cast<ZelInt>(top);
        // Derived from the new top, not rounded on its own, so the height stays exact when the
        // middle falls on a half pixel.
        rect->bottom = static_cast<ZelInt>(top + newHeight);
    } else {
        const ZelInt64 newWidth = static_cast<ZelInt64>(static_cast<ZelUint64>(q / ah));
        const ZelInt64 left = (static_cast<ZelInt64>(rect->left) + rect->right - newWidth) / 2;
        rect->left = static_cast<ZelInt>(left);
        rect->right = static_cast<ZelInt>(left + newWidth);
    }
}

// The slots of all smaller counts come first, 1 + 2 + ... + (count - 1) of them. Count 4 starts at
// 6; count 32 starts at 496 and ends at 527, the last reserved slot.
ZelUint SlotOffset(ZelUint count)
{
    return count * (count - 1) / 2;
}

// The size handed back depends on the number of templates listed for the count, so a block must
// have been allocated by the same rule. Slots are cleared as they are visited, even without an
// allocator, so a second pass finds nothing.
void ReleaseReserved(ZelLayoutMaker *x, void **table)
{
    for (ZelUint count = 1; count <= ZEL_LAYOUT_MAX_TILES; ++count) {
        for (ZelUint i = 0; i < count; ++i) {
            void *&slot = table[SlotOffset(count) + i];
            if (slot != nullptr && x->allocator != nullptr)
                ZelAllocatorDeallocate(x->allocator, slot, 64 * static_cast<ZelSizeT>(zelLayoutTemplateLists_[count].count));
            slot = nullptr;
        }
    }
}

// One template in one orientation, with what is needed to rank it and later draw it. For a
// transposed try the frame has its axes exchanged.
struct Try {
    const ZelLayoutTemplate *templ = nullptr;
    bool transposed = false;
    bool qualifies = false;
    bool full = false;
    ZelUint64 score = 0;
    ZelUint64 area = 0;
    ZelRect frame{};

    // Wins at the first of the four comparisons that differ; a tie keeps the earlier try.
    bool Beats(const Try &other) const
    {
        if (qualifies != other.qualifies) return qualifies;
        if (full != other.full) return full;
        if (score != other.score) return score > other.score;
        return area > other.area;
    }
};

} // namespace

extern "C" {

void ZelRectUnion(const ZelRect *a, const ZelRect *b, ZelRect *out)
{
    // Empty rectangles get no special treatment: (0, 0, 0, 0) joined with (5, 5, 9, 9) gives (0,
    // 0, 9, 9).
    const ZelRect r{a->left < b->left ? a->left : b->left, a->top < b->top ? a->top : b->top,
                    a->right > b->right ? a->right : b->right, a->bottom > b->bottom ? a->bottom : b->bottom};
    *out = r;
}

void ZelRectFitAspect(ZelRect *rect, ZelUint aspectWidth, ZelUint aspectHeight, ZelBool inside)
{
    FitAspect(rect, aspectWidth, aspectHeight, inside);
}

ZelLayoutMaker *ZelLayoutMakerConstruct(ZelLayoutMaker *x, ZelUint aspectWidth, ZelUint aspectHeight,
                                        ZelUint narrowingAllowance, ZelUint flatteningAllowance,
                                        ZelBool groupFeatured, ZelBool useOrientationFlags, ZelBool preferFull,
                                        ZelAllocator *allocator)
{
    x->aspectWidth = aspectWidth;
    x->aspectHeight = aspectHeight;
    // An allowance of 25 becomes a minimum of 75 percent. From 100 up the result is 0, not a
    // wrapped subtraction, and a 0 makes the matching ratio test in the layout call false for
    // every area.
    x->minWidthPercent = narrowingAllowance <= 99 ? 100 - narrowingAllowance : 0;
    x->minHeightPercent = flatteningAllowance <= 99 ? 100 - flatteningAllowance : 0;
    x->groupFeatured = groupFeatured;
    x->useOrientationFlags = useOrientationFlags;
    x->preferFull = preferFull;
    x->allocator = allocator;
    for (ZelUint i = 0; i < ZEL_LAYOUT_RESERVED_SLOTS; ++i) {
        x->reservedBlocks[i] = nullptr;
        x->reservedBlocks2[i] = nullptr;
    }
    return x;
}

void ZelLayoutMakerDestruct(ZelLayoutMaker *x)
{
    // Nothing fills the reserved tables today; whatever a slot holds goes back all the same.
    ReleaseReserved(x, x->reservedBlocks);
    ReleaseReserved(x, x->reservedBlocks2);
}

ZelBool ZelLayoutMakerGetLayout(const ZelLayoutMaker *x, ZelUint numRects, ZelUint numFeatured, ZelUint width,
                                ZelUint height, ZelRect *rects, ZelUint *sizeClasses)
{
    const ZelUint n = numRects;
    // The table has no list beyond 32 tiles; rectangles hold signed 32-bit coordinates.
    if (n == 0 || n > ZEL_LAYOUT_MAX_TILES) return false;
    if (width > INT32_MAX || height > INT32_MAX) return false;
    // From here 1 <= m <= n holds, so tiles[m - 1] is always a valid tile.
    const ZelUint m = numFeatured >= 1 && numFeatured <= n ? numFeatured : n;
    const ZelLayoutTemplateList &list = zelLayoutTemplateLists_[n];

    Try best;
    for (ZelUint t = 0; t < list.count; ++t) {
        const ZelLayoutTemplate &templ = list.templates[t];
        const ZelLayoutTemplateTile *tiles = templ.tiles;
        // Sides never increase along the list, so equal sides at both ends of a run mean equal
        // sides throughout. The featured tiles must share one side, the others must share one
        // side, and the two must differ. With n = 6 and m = 1, sides 2 1 1 1 1 1 qualify, while 3
        // 2 1 1 1 1 do not.
        const bool qualifies = x->groupFeatured && tiles[0].side == tiles[m - 1].side &&
                               (m + 1 >= n || tiles[m].side == tiles[n - 1].side) &&
                               (m >= n || tiles[m - 1].side != tiles[m].side);
        // Qualifying is the first thing compared, so once a qualifying try leads, this template
        // could not win.
        if (!qualifies && best.templ != nullptr && best.qualifies) continue;

        for (bool transposed : {false, true}) {
            if (x->useOrientationFlags && !(transposed ? templ.allowTransposed : templ.allowUpright)) continue;
            // A transposed try exchanges the area's sides, the ratio terms and the limits
            // together, so the formulas below serve both orientations.
            const ZelUint64 cw = transposed ? x->aspectHeight : x->aspectWidth;
            const ZelUint64 ch = transposed ? x->aspectWidth : x->aspectHeight;
            const ZelUint64 pw = transposed ? x->minHeightPercent : x->minWidthPercent;
            const ZelUint64 ph = transposed ? x->minWidthPercent : x->minHeightPercent;
            const ZelUint64 aw = transposed ? height : width;
            const ZelUint64 ah = transposed ? width : height;
            const ZelUint64 columns = templ.columns, rows = templ.rows;

            Try candidate;
            candidate.templ = &templ;
            candidate.transposed = transposed;
            candidate.qualifies = qualifies;
            candidate.frame = ZelRect{0, 0, static_cast<ZelInt>(aw), static_cast<ZelInt>(ah)};
            // Cross-multiplied to stay exact. A 2 x 2 grid of 16:9 cells with a 75 percent minimum
            // width may be no narrower than 2400:1800, or 4:3, so an area of 1000 x 1000 gets a
            // frame of 1000 x 750.
            if (static_cast<Wide>(rows * ch * 100) * aw < static_cast<Wide>(columns * cw * pw) * ah) {
                // Narrower than the narrowest grid allowed.
                FitAspect(&candidate.frame, columns * cw * pw, rows * ch * 100, true);
                candidate.full = false;
            } else if (static_cast<Wide>(rows * ch * ph) * aw > static_cast<Wide>(columns * cw * 100) * ah) {
                // Wider than the widest grid allowed.
                FitAspect(&candidate.frame, columns * cw * 100, rows * ch * ph, true);
                candidate.full = false;
            } else {
                // Only an untrimmed frame can count as full, since a trimmed one leaves part of
                // the area empty anyway.
                candidate.full = x->preferFull && templ.coversGrid;
            }
            const ZelUint64 fw = static_cast<ZelUint64>(candidate.frame.right - candidate.frame.left);
            const ZelUint64 fh = static_cast<ZelUint64>(candidate.frame.bottom - candidate.frame.top);
            auto area = [&](ZelUint64 side) { return (side * fw / columns) * (side * fh / rows); };
            // Index m - 1 is the smallest featured tile and n - 1 the smallest of all, which
            // counts for a tenth: areas of 40000 and 10000 score 41000.
            candidate.score = area(tiles[m - 1].side) + (m < n ? area(tiles[n - 1].side) / 10 : 0);
            candidate.area = fw * fh;
            if (best.templ == nullptr || candidate.Beats(best)) best = candidate;
        }
    }
    // Reached when the orientation flags ruled out every try; the output arrays are still
    // untouched.
    if (best.templ == nullptr) return false;

    const ZelLayoutTemplate &templ = *best.templ;
    const ZelInt64 left = best.frame.left, top = best.frame.top;
    const ZelUint64 fw = static_cast<ZelUint64>(best.frame.right - best.frame.left);
    const ZelUint64 fh = static_cast<ZelUint64>(best.frame.bottom - best.frame.top);
    for (ZelUint i = 0; i < n; ++i) {
        const ZelLayoutTemplateTile &tile = templ.tiles[i];
        // Both edges are rounded from grid lines, not from a tile size, so neighbours meet without
        // gap or overlap. A frame 100 wide with 3 columns has lines at 0, 33, 66 and 100.
        const ZelInt x1 = static_cast<ZelInt>(left + static_cast<ZelInt64>(tile.column * fw / templ.columns));
        const ZelInt x2 = static_cast<ZelInt>(left + static_cast<ZelInt64>((tile.column + tile.side) * fw / templ.columns));
        const ZelInt y1 = static_cast<ZelInt>(top + static_cast<ZelInt64>(tile.row * fh / templ.rows));
        const ZelInt y2 = static_cast<ZelInt>(top + static_cast<ZelInt64>((tile.row + tile.side) * fh / templ.rows));
        // Exchanging x and y brings a transposed result back to the caller's axes.
        rects[i] = best.transposed ? ZelRect{y1, x1, y2, x2} : ZelRect{x1, y1, x2, y2};
    }
    if (sizeClasses != nullptr) {
        ZEL_ASSERT_TEXT(numRects > 0, "numRects > 0", "ZelLayoutMakerGetLayout", "Utils/ZelLayoutMaker");
        // Tiles come in order of size, so comparing with the previous one is enough: sides 3 1 1
        // give classes 0 1 1.
        sizeClasses[0] = 0;
        for (ZelUint i = 1; i < n; ++i)
            sizeClasses[i] = sizeClasses[i - 1] + (templ.tiles[i].side != templ.tiles[i - 1].side ? 1 : 0);
    }
    return true;
}

} // extern "C"
