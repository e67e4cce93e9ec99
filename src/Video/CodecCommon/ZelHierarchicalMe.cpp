/*
 * Searches motion vectors on a grid of 4x4 cells and passes vectors between blocks. Setting up a
 * grid marks every stepX-th and stepY-th cell as sampled, and the picture parameters supply the
 * weight of the vector cost. The search then walks the sampled cells in raster order, since each
 * one predicts from the left and upper cells already done, and scores a window of positions by SAD
 * plus vector cost. Filling comes after it, because the cells in between take their vectors from
 * sampled ones. The window scan has plain, SSE4.1 and AVX2 forms with equal results, chosen once
 * by processor. The projection at the end works on its own records, apart from the grid.
 */
#include "Video/CodecCommon/ZelHierarchicalMe.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__)
#include <emmintrin.h>
#include <immintrin.h>
#include <smmintrin.h>
#define ZEL_HME_X86 1
#endif

#include "Video/Common/ZelVideoDsp.h"

namespace {

// Signed Exp-Golomb code lengths over -1535..1535.
struct CostTable {
    // Indexed by argument plus the maximum, so that negative arguments fit: argument 0 sits in the
    // middle.
    std::array<ZelUint8, 2 * ZEL_HME_MAX_COST_ARGUMENT + 1> length{};
    constexpr CostTable()
    {
        for (int k = -ZEL_HME_MAX_COST_ARGUMENT; k <= ZEL_HME_MAX_COST_ARGUMENT; ++k) {
            // Positive arguments take the odd codes and the others the even ones. The length is 2
            // x floor(log2(code + 1)) + 1: argument 0 takes 1 bit, 16 becomes code 31 and takes 11
            // bits, and 1535 becomes 3069 and takes 23.
            const unsigned code = k > 0 ? unsigned(2 * k - 1) : unsigned(-2 * k);
            length[std::size_t(k + ZEL_HME_MAX_COST_ARGUMENT)] = ZelUint8(2 * (std::bit_width(code + 1) - 1) + 1);
        }
    }
};
constexpr CostTable kCosts;

ZelUint32 Cost(ZelInt32 argument)
{
    // Arguments past the table cost as much as its last entry, 23 bits. As callers pass 16 times a
    // difference in pixels, the cost stops growing at a difference of 96.
    const ZelInt32 k = std::clamp<ZelInt32>(argument, -ZEL_HME_MAX_COST_ARGUMENT, ZEL_HME_MAX_COST_ARGUMENT);
    return kCosts.length[std::size_t(k + ZEL_HME_MAX_COST_ARGUMENT)];
}

struct Vec {
    ZelInt32 x = 0, y = 0;
    bool operator==(const Vec &) const = default;
};

Vec Unpack(ZelUint32 v)
{
    return {ZEL_HME_VECTOR_X(v), ZEL_HME_VECTOR_Y(v)};
}

ZelUint32 Pack(Vec v)
{
    return ZEL_HME_VECTOR(v.x, v.y);
}

template <class T>
bool AllocateArray(ZelHierarchicalMeGrid *g, T **array)
{
    *array = static_cast<T *>(ZelAllocatorAllocate(g->allocator, sizeof(T) * g->capacity));
    return *array != nullptr;
}

template <class T>
void FreeArray(ZelHierarchicalMeGrid *g, T **array)
{
    // The size is given back from capacity, the same number the allocation used, so capacity must
    // not change while the arrays live. Null pointers are passed over and freed ones set to null,
    // which lets a partly built grid be torn down.
    if (*array != nullptr) ZelAllocatorDeallocate(g->allocator, *array, sizeof(T) * g->capacity);
    *array = nullptr;
}

void Configure(ZelHierarchicalMeGrid *g, ZelUint32 stepX, ZelUint32 stepY, ZelUint32 rangeX, ZelUint32 rangeY,
               ZelUint32 blockMode)
{
    // A step of 0 would keep the marking loops below from ending and make the filling divide by
    // zero.
    g->stepX = std::max<ZelUint32>(stepX, 1);
    g->stepY = std::max<ZelUint32>(stepY, 1);
    g->rangeX = rangeX;
    g->rangeY = rangeY;
    g->blockMode = blockMode;
    g->count = g->width * g->height;
    // The marks of an earlier configuration have to go first, as the new steps may not cover the
    // same cells. With a width of 5 and a step of 2, columns 0, 2 and 4 are sampled.
    std::memset(g->sampled, 0, g->count);
    for (ZelUint32 r = 0; r < g->height; r += g->stepY)
        for (ZelUint32 m = 0; m < g->width; m += g->stepX) g->sampled[r * g->width + m] = 1;
}

// The longest column of 4x4 SADs scored in one call.
constexpr ZelInt32 kMaxColumn = 64;

// The whole-window scan keeps every cost below 2^31 up to this weight: 2 x 23 bits of vector
// cost at most, plus an 8x8 SAD times 8.
constexpr ZelUint32 kScanLambdaLimit = 1u << 24;

using ScanFn = void (*)(const ZelUint8 *, ZelInt32, const ZelUint8 *, ZelInt32, ZelInt32, ZelInt32, ZelInt32,
                        const ZelUint32 *, const ZelUint32 *, ZelUint32 *, ZelInt32 *);
// Declared ahead of its definition at the end of the file, because the search needs it here and it
// refers to the public kernels defined in between.
ScanFn ScanKernel();

// One block's search: the grid, the pictures and the row's block geometry.
class Searcher {
public:
    // Keeps only pointers to the grid and the pictures, so they must outlive the searcher. SetRow
    // has to run before a block is searched, because it fixes the block size.
    Searcher(ZelHierarchicalMeGrid *g, const ZelUint8 *cur, ZelInt32 curStride, const ZelUint8 *ref, ZelInt32 refStride)
        : g_(g), cur_(cur), curStride_(curStride), ref_(ref), refStride_(refStride)
    {
    }

    void SetRow(ZelUint32 row)
    {
        // An 8x8 block spans two rows of cells, so it is used only where at least two more rows
        // follow. SADs are weighted by 8 for 8x8 and by 16 for 4x4, so the larger block's full
        // range reaches 130,560 against 65,280. In 8x8 mode a neighbour that cost 9000 or more is
        // not used as a predictor.
        eight_ = g_->blockMode == 8 && row + 2 < g_->height;
        shift_ = eight_ ? 3 : 4;
        usableBelow_ = eight_ ? 9000u : 0xFFFFFFFFu;
    }

    ZelUint32 Sad(ZelUint32 block, Vec v) const
    {
        const ZelUint8 *a = CurrentBlock(block);
        const ZelUint8 *b = ReferenceBlock(block, v);
        return eight_ ? ZelSad8x8_Sse_(a, curStride_, b, refStride_) : ZelSad4x4_Sse_(a, curStride_, b, refStride_);
    }

    // Reads the cost the neighbour stored when it was searched, which is one reason why blocks
    // must go in raster order.
    bool Usable(ZelUint32 block) const { return g_->costs[block] < usableBelow_; }

    ZelUint32 VectorCost(Vec v, Vec p) const
    {
        // The cost splits into a part for x and a part for y, which the whole-window scan uses to
        // work them out ahead. A vector equal to the predictor still costs 1 + 1 bits; one pixel
        // off in x costs 11 + 1.
        return g_->lambda * (Cost(16 * (v.x - p.x)) + Cost(16 * (v.y - p.y)));
    }

    void Search(ZelUint32 block, const ZelUint32 *earlyExit);

private:
    const ZelUint8 *CurrentBlock(ZelUint32 block) const
    {
        const ZelUint32 m = block % g_->width, r = block / g_->width;
        // Turns a cell index into a pixel address, four pixels per cell each way: with a width of
        // 10, cell 12 is row 1, column 2, so 4 rows down and 8 bytes across.
        return cur_ + std::ptrdiff_t(4 * r) * curStride_ + 4 * m;
    }
    const ZelUint8 *ReferenceBlock(ZelUint32 block, Vec v) const
    {
        const ZelUint32 m = block % g_->width, r = block / g_->width;
        // The vector is in whole pixels and may be negative, so the sums are made in signed
        // pointer width; in unsigned arithmetic a negative offset would wrap. Vectors may lead 16
        // pixels and more outside the grid's area, so the reference needs readable borders.
        return ref_ + (std::ptrdiff_t(4 * r) + v.y) * refStride_ + std::ptrdiff_t(4 * m) + v.x;
    }
    Vec Predictor(ZelUint32 block, ZelUint32 first) const;

    ZelHierarchicalMeGrid *g_;
    const ZelUint8 *cur_;
    ZelInt32 curStride_;
    const ZelUint8 *ref_;
    ZelInt32 refStride_;
    bool eight_ = false;
    int shift_ = 4;
    ZelUint32 usableBelow_ = 0xFFFFFFFFu;

public:
    // The first cell of the range being searched. Predictor ignores neighbours before it, so the
    // result does not depend on what an earlier range left there.
    ZelUint32 first_ = 0;
};

Vec Searcher::Predictor(ZelUint32 block, ZelUint32 first) const
{
    const ZelUint32 m = block % g_->width, r = block / g_->width;
    const bool hasLeft = m >= g_->stepX, hasAbove = r >= g_->stepY;
    // These unsigned indices wrap when the neighbour does not exist. They are used only behind the
    // hasLeft and hasAbove tests.
    const ZelUint32 left = block - g_->stepX;
    const ZelUint32 above = block - g_->stepY * g_->width;
    const ZelUint32 aboveLeft = above - g_->stepX;
    // The upper left cell has the lowest index of the three, so if it lies inside the range, the
    // other two do as well.
    if (r != 0 && m != 0 && hasLeft && hasAbove && aboveLeft >= first) {
        const Vec leftVec = Unpack(g_->vectors[left]);
        Vec choice{};
        ZelUint32 best = 0xFFFFFFFFu;
        if (Usable(left)) {
            choice = leftVec;
            best = Sad(block, leftVec);
        }
        // The candidates compete by SAD on this block, and on equal SADs the earlier one stays:
        // left, then above, then upper left. The upper left one is tried only if the cell above is
        // usable. Vectors already seen are skipped, which saves a SAD.
        if (Usable(above)) {
            const Vec aboveVec = Unpack(g_->vectors[above]);
            if (!(aboveVec == leftVec)) {
                const ZelUint32 sad = Sad(block, aboveVec);
                if (sad < best) {
                    choice = aboveVec;
                    best = sad;
                }
            }
            const Vec aboveLeftVec = Unpack(g_->vectors[aboveLeft]);
            if (!(aboveLeftVec == leftVec) && !(aboveLeftVec == aboveVec)) {
                const ZelUint32 sad = Sad(block, aboveLeftVec);
                if (sad < best) choice = aboveLeftVec;
            }
        }
        return choice;
    }
    // With fewer than three neighbours in the range, such as in the top row, there is no contest:
    // the left vector is taken, else the one above, else zero. An unusable neighbour gives the
    // zero vector and does not pass on to the next.
    if (m != 0 && hasLeft && left >= first) return Usable(left) ? Unpack(g_->vectors[left]) : Vec{};
    if (r != 0 && hasAbove && above >= first) return Usable(above) ? Unpack(g_->vectors[above]) : Vec{};
    return {};
}

void Searcher::Search(ZelUint32 block, const ZelUint32 *earlyExit)
{
    const Vec p = Predictor(block, first_);
    // The zero vector is the result to beat, and it too pays for its distance from the predictor.
    const ZelUint32 zero = (Sad(block, Vec{}) << shift_) + VectorCost(Vec{}, p);
    Vec centre{};
    ZelUint32 best = zero;
    // In 4x4 mode the window may be centred on the predictor; in 8x8 mode it stays around zero and
    // the predictor only sets the vector costs. The predictor must beat the zero vector and also
    // stay below twice the early exit value for this QP.
    if (!(p == Vec{}) && !eight_) {
        const ZelUint32 d = 16 * Sad(block, p) + g_->lambda * 2 * Cost(0);
        if (d < zero && d < 2 * earlyExit[g_->qpIndex]) {
            centre = p;
            best = d;
        }
    }
    Vec bestVec = centre;
    // The window is relative to the centre, with both ends included, and is cut to the block's own
    // limits. A left neighbour's vector may exceed this block's maxX, since that limit shrinks to
    // the right. The window can then even be empty, and the centre remains the result.
    const ZelInt32 x0 = std::max<ZelInt32>(g_->minX[block] - centre.x, -ZelInt32(g_->rangeX));
    const ZelInt32 x1 = std::min<ZelInt32>(g_->maxX[block] - centre.x, ZelInt32(g_->rangeX));
    const ZelInt32 y0 = std::max<ZelInt32>(g_->minY[block] - centre.y, -ZelInt32(g_->rangeY));
    const ZelInt32 y1 = std::min<ZelInt32>(g_->maxY[block] - centre.y, ZelInt32(g_->rangeY));
    auto consider = [&](Vec v, ZelUint32 sad) {
        // The vector cost only adds to the SAD, so a position whose SAD alone reaches the best can
        // be dropped without working it out. Both tests are strict, so the earliest of equal
        // positions stays.
        if ((sad << shift_) >= best) return;
        const ZelUint32 cost = (sad << shift_) + VectorCost(v, p);
        if (cost < best) {
            best = cost;
            bestVec = v;
        }
    };
    const ZelInt32 rows = y1 - y0 + 1, cols = x1 - x0 + 1;
    // The scan writes to fixed arrays on the stack, so both window sizes must fit them. Larger
    // windows and heavier weights take the column path below.
    if (rows > 0 && cols > 0 && rows <= ZEL_HME_MAX_SCAN && cols <= ZEL_HME_MAX_SCAN &&
        g_->lambda <= kScanLambdaLimit) {
        // The window scanned whole: each column's cheapest row (the first of equals), then the
        // columns in their order. That is the position the offers below settle on, one after
        // the other in column order: no sum reaches 2^32 here, so "SAD alone not below the
        // best" never rejects a position that its cost would have taken.
        ZelUint32 costX[ZEL_HME_MAX_SCAN], costY[ZEL_HME_MAX_SCAN], colCost[ZEL_HME_MAX_SCAN];
        ZelInt32 colRow[ZEL_HME_MAX_SCAN];
        // Every position needs only one of these and one of the row costs, so the table lookups
        // number cols + rows and not cols x rows.
        for (ZelInt32 i = 0; i < cols; ++i) costX[i] = g_->lambda * Cost(16 * (centre.x + x0 + i - p.x));
        for (ZelInt32 j = 0; j < rows; ++j) costY[j] = g_->lambda * Cost(16 * (centre.y + y0 + j - p.y));
        ScanKernel()(CurrentBlock(block), curStride_, ReferenceBlock(block, Vec{centre.x + x0, centre.y + y0}),
                     refStride_, cols, rows, eight_ ? 8 : 4, costX, costY, colCost, colRow);
        // The comparison is strict here too, so the starting vector keeps its place against an
        // equal position in the window.
        for (ZelInt32 i = 0; i < cols; ++i)
            if (colCost[i] < best) {
                best = colCost[i];
                bestVec = Vec{centre.x + x0 + i, centre.y + y0 + colRow[i]};
            }
    } else if (rows > 0) {
        // One column of the window (every dy of one dx) at a time: each reference row is read
        // once or twice for the whole column rather than once per position.
        auto *const column = eight_ ? ZelHierarchicalMeSad8x8Column_Sse_ : ZelHierarchicalMeSad4x4Column_Sse_;
        ZelUint32 sads[kMaxColumn];
        const ZelUint8 *a = CurrentBlock(block);
        for (ZelInt32 dx = x0; dx <= x1; ++dx) {
            const Vec top{centre.x + dx, centre.y + y0};
            const ZelUint8 *b = ReferenceBlock(block, top);
            // Tall columns are scored in pieces that fit the buffer: 100 rows go as 64 and then
            // 36.
            for (ZelInt32 done = 0; done < rows; done += kMaxColumn) {
                const ZelInt32 n = std::min<ZelInt32>(rows - done, kMaxColumn);
                column(a, curStride_, b + std::ptrdiff_t(done) * refStride_, refStride_, n, sads);
                for (ZelInt32 k = 0; k < n; ++k) consider(Vec{top.x, top.y + done + k}, sads[k]);
            }
        }
    }
    // Both are read again by later blocks: the vector as a predictor, the cost by Usable.
    g_->vectors[block] = Pack(bestVec);
    g_->costs[block] = best;
}

// The plain column of n x n SADs: candidate k sits k rows below the first.
template <int n>
void SadColumnPlain(const ZelUint8 *block, ZelInt32 blockStride, const ZelUint8 *ref, ZelInt32 refStride, ZelInt32 count,
                    ZelUint32 *sads)
{
    // Reads count + n - 1 reference rows: 64 candidates of height 8 touch 71. The vector forms
    // must give the same sums.
    for (ZelInt32 k = 0; k < count; ++k, ref += refStride) {
        ZelUint32 sum = 0;
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; ++c)
                sum += ZelUint32(std::abs(int(block[r * blockStride + c]) - int(ref[std::ptrdiff_t(r) * refStride + c])));
        sads[k] = sum;
    }
}

#ifdef ZEL_HME_X86

// Bytes 0 to 10 (a 4-wide block's eight positions) or 0 to 14 (an 8-wide one's) of p, no further.
__attribute__((target("sse4.1"))) inline __m128i Span(const ZelUint8 *p, bool eight)
{
    // The two loads share byte 7, and OR leaves it unchanged as both hold the same value there. A
    // plain 16-byte load would read beyond the last byte the block needs, possibly past the end of
    // the buffer.
    const __m128i low = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
    if (eight) return _mm_or_si128(low, _mm_slli_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + 7)), 7));
    ZelInt32 w;
    std::memcpy(&w, p + 7, 4);
    return _mm_or_si128(low, _mm_slli_si128(_mm_cvtsi32_si128(w), 7));
}

// Eight positions of one row: the SADs of all eight from one span a block row (two halves for
// an 8-wide block), eight 16-bit sums.
template <bool kEight>
__attribute__((target("sse4.1"))) inline __m128i RowSads(const ZelUint8 *ref, ZelInt32 refStride, const __m128i *cur)
{
    constexpr int n = kEight ? 8 : 4;
    __m128i sum = _mm_setzero_si128();
    for (int r = 0; r < n; ++r) {
        const __m128i span = Span(ref + std::ptrdiff_t(r) * refStride, kEight);
        sum = _mm_add_epi16(sum, _mm_mpsadbw_epu8(span, cur[r], 0));
        // The selector 5 takes block bytes 4 to 7 and starts the windows at span byte 4, so
        // together with the first half each position covers all eight pixels. The total of an 8x8
        // block is at most 64 x 255 = 16,320, which fits 16 bits.
        if (kEight) sum = _mm_add_epi16(sum, _mm_mpsadbw_epu8(span, cur[r], 5));
    }
    return sum;
}

// Needs at least 8 columns and one row; the public entry sends narrower windows to the plain scan.
// With fewer columns the group start below would become negative.
template <bool kEight>
__attribute__((target("sse4.1"))) void Scan(const ZelUint8 *block, ZelInt32 blockStride, const ZelUint8 *ref,
                                            ZelInt32 refStride, ZelInt32 cols, ZelInt32 rows, const ZelUint32 *costX,
                                            const ZelUint32 *costY, ZelUint32 *colCost, ZelInt32 *colRow)
{
    constexpr int n = kEight ? 8 : 4, shift = kEight ? 3 : 4;
    __m128i cur[n];
    for (int r = 0; r < n; ++r) {
        if (kEight) {
            cur[r] = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(block + std::ptrdiff_t(r) * blockStride));
        } else {
            ZelInt32 w;
            std::memcpy(&w, block + std::ptrdiff_t(r) * blockStride, 4);
            cur[r] = _mm_cvtsi32_si128(w);
        }
    }
    // Eight columns at a time; the last eight end at the window's last column (they may go
    // over columns done already, which come out the same).
    for (ZelInt32 g = 0;; g += 8) {
        // With 13 columns the groups start at 0 and 5, so columns 5 to 7 are simply written twice.
        if (g + 8 > cols) g = cols - 8;
        const __m128i cx0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(costX + g));
        const __m128i cx1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(costX + g + 4));
        // All bits set is the largest unsigned value, so the first row's cost is at or below it.
        __m128i best0 = _mm_set1_epi32(-1), best1 = best0, row0 = _mm_setzero_si128(), row1 = row0;
        const ZelUint8 *top = ref + g;
        // A 4x4 block's window row j covers reference rows j .. j + 3: the spans of the three
        // below the first stay in registers for the next row, so each row takes in one span.
        __m128i span[3];
        if constexpr (!kEight)
            for (int r = 0; r < 3; ++r) span[r] = Span(top + std::ptrdiff_t(r) * refStride, false);
        for (ZelInt32 j = 0; j < rows; ++j, top += refStride) {
            __m128i sad;
            if constexpr (kEight) {
                sad = RowSads<kEight>(top, refStride, cur);
            } else {
                const __m128i last = Span(top + 3 * std::ptrdiff_t(refStride), false);
                const __m128i upper =
                    _mm_add_epi16(_mm_mpsadbw_epu8(span[0], cur[0], 0), _mm_mpsadbw_epu8(span[1], cur[1], 0));
                const __m128i lower =
                    _mm_add_epi16(_mm_mpsadbw_epu8(span[2], cur[2], 0), _mm_mpsadbw_epu8(last, cur[3], 0));
                sad = _mm_add_epi16(upper, lower);
                span[0] = span[1];
                span[1] = span[2];
                span[2] = last;
            }
            const __m128i cy = _mm_set1_epi32(ZelInt32(costY[j])), jv = _mm_set1_epi32(j);
            // Widens the 16-bit sums to 32 bits before weighting them, since a sum of 16,320 x 8
            // no longer fits 16. The low four sums go to columns g to g + 3, the high four to the
            // rest.
            const __m128i c0 = _mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(_mm_cvtepu16_epi32(sad), shift), cx0), cy);
            const __m128i c1 = _mm_add_epi32(
                _mm_add_epi32(_mm_slli_epi32(_mm_cvtepu16_epi32(_mm_srli_si128(sad, 8)), shift), cx1), cy);
            // A lane keeps its row unless the new cost is below its best (the first of equals;
            // a first row at 2^32 - 1 is kept as row 0 by the starting values alike).
            const __m128i keep0 = _mm_cmpeq_epi32(_mm_max_epu32(c0, best0), c0);
            const __m128i keep1 = _mm_cmpeq_epi32(_mm_max_epu32(c1, best1), c1);
            row0 = _mm_blendv_epi8(jv, row0, keep0);
            row1 = _mm_blendv_epi8(jv, row1, keep1);
            best0 = _mm_min_epu32(c0, best0);
            best1 = _mm_min_epu32(c1, best1);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i *>(colCost + g), best0);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(colCost + g + 4), best1);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(colRow + g), row0);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(colRow + g + 4), row1);
        if (g + 8 >= cols) break;
    }
}

// The two spans of a row (bytes 0 .. 14 or 0 .. 10 from p and from p + 8) in one register, read
// no further than the last byte they hold: lane 0 as 16 bytes at p (byte 15 is a column the
// group covers), lane 1 as the 16 bytes that end at its last byte, moved down to start at p + 8.
template <bool kEight>
__attribute__((target("avx2"))) inline __m256i Spans16(const ZelUint8 *p)
{
    // For sixteen 4-wide positions the last byte needed is 15 + 3 = 18, so the second load covers
    // bytes 3 to 18 and is shifted down by 5. For 8-wide ones it is 15 + 7 = 22: bytes 7 to 22,
    // shifted down by 1.
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const __m128i high = kEight ? _mm_srli_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 7)), 1)
                                : _mm_srli_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 3)), 5);
    return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

// The same selection of source bytes and span offsets in both lanes (imm8 bits 0 .. 2 for lane
// 0, 3 .. 5 for lane 1).
constexpr int BothLanes(int imm) { return imm | imm << 3; }

// Scan sixteen columns at a time, eight to a 256-bit lane: lane 0 holds the positions of
// columns g .. g + 7, lane 1 those of g + 8 .. g + 15. Each lane's multiple sums of absolute
// differences work on its own 128 bits exactly as the SSE4.1 instruction does, so every position
// gets the same sum, cost and choice as in Scan.
template <bool kEight>
__attribute__((target("avx2"))) void Scan16(const ZelUint8 *block, ZelInt32 blockStride, const ZelUint8 *ref,
                                            ZelInt32 refStride, ZelInt32 cols, ZelInt32 rows, const ZelUint32 *costX,
                                            const ZelUint32 *costY, ZelUint32 *colCost, ZelInt32 *colRow)
{
    constexpr int n = kEight ? 8 : 4, shift = kEight ? 3 : 4;
    __m256i cur[n];
    for (int r = 0; r < n; ++r) {
        __m128i row;
        if (kEight) {
            row = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(block + std::ptrdiff_t(r) * blockStride));
        } else {
            ZelInt32 w;
            std::memcpy(&w, block + std::ptrdiff_t(r) * blockStride, 4);
            row = _mm_cvtsi32_si128(w);
        }
        // The AVX2 SAD instruction works within each lane, so both lanes need their own copy of
        // the block row.
        cur[r] = _mm256_broadcastsi128_si256(row);
    }
    // Sixteen columns at a time; the last sixteen end at the window's last column (they may go
    // over columns done already, which come out the same).
    for (ZelInt32 g = 0;; g += 16) {
        // Needs at least 16 columns for the same reason as Scan needs 8. With 20 columns the
        // groups start at 0 and 4.
        if (g + 16 > cols) g = cols - 16;
        const __m256i cx0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(costX + g));
        const __m256i cx1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(costX + g + 8));
        __m256i best0 = _mm256_set1_epi32(-1), best1 = best0, row0 = _mm256_setzero_si256(), row1 = row0;
        const ZelUint8 *top = ref + g;
        __m256i span[3];
        if constexpr (!kEight)
            for (int r = 0; r < 3; ++r) span[r] = Spans16<false>(top + std::ptrdiff_t(r) * refStride);
        for (ZelInt32 j = 0; j < rows; ++j, top += refStride) {
            __m256i sad;
            if constexpr (kEight) {
                sad = _mm256_setzero_si256();
                for (int r = 0; r < n; ++r) {
                    const __m256i s = Spans16<true>(top + std::ptrdiff_t(r) * refStride);
                    sad = _mm256_add_epi16(sad, _mm256_mpsadbw_epu8(s, cur[r], BothLanes(0)));
                    // Selector 5 in both lanes is 5 + 40 = 45.
                    sad = _mm256_add_epi16(sad, _mm256_mpsadbw_epu8(s, cur[r], BothLanes(5)));
                }
            } else {
                const __m256i last = Spans16<false>(top + 3 * std::ptrdiff_t(refStride));
                const __m256i upper = _mm256_add_epi16(_mm256_mpsadbw_epu8(span[0], cur[0], 0),
                                                       _mm256_mpsadbw_epu8(span[1], cur[1], 0));
                const __m256i lower = _mm256_add_epi16(_mm256_mpsadbw_epu8(span[2], cur[2], 0),
                                                       _mm256_mpsadbw_epu8(last, cur[3], 0));
                sad = _mm256_add_epi16(upper, lower);
                // Row j + 1 needs reference rows j + 1 to j + 4, so three of the four spans move
                // up one place and only one is loaded.
                span[0] = span[1];
                span[1] = span[2];
                span[2] = last;
            }
            const __m256i cy = _mm256_set1_epi32(ZelInt32(costY[j])), jv = _mm256_set1_epi32(j);
            const __m256i c0 = _mm256_add_epi32(
                _mm256_add_epi32(_mm256_slli_epi32(_mm256_cvtepu16_epi32(_mm256_castsi256_si128(sad)), shift), cx0),
                cy);
            // The upper lane holds columns g + 8 to g + 15, which is why it goes with the second
            // half of the column costs.
            const __m256i c1 = _mm256_add_epi32(
                _mm256_add_epi32(_mm256_slli_epi32(_mm256_cvtepu16_epi32(_mm256_extracti128_si256(sad, 1)), shift),
                                 cx1),
                cy);
            const __m256i keep0 = _mm256_cmpeq_epi32(_mm256_max_epu32(c0, best0), c0);
            const __m256i keep1 = _mm256_cmpeq_epi32(_mm256_max_epu32(c1, best1), c1);
            row0 = _mm256_blendv_epi8(jv, row0, keep0);
            row1 = _mm256_blendv_epi8(jv, row1, keep1);
            best0 = _mm256_min_epu32(c0, best0);
            best1 = _mm256_min_epu32(c1, best1);
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(colCost + g), best0);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(colCost + g + 8), best1);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(colRow + g), row0);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(colRow + g + 8), row1);
        if (g + 16 >= cols) break;
    }
}

#endif

} // namespace

extern "C" {

void ZelHierarchicalMeSad4x4Column_C_(const ZelUint8 *block, ZelInt32 blockStride, const ZelUint8 *ref,
                                      ZelInt32 refStride, ZelInt32 count, ZelUint32 *sads)
{
    SadColumnPlain<4>(block, blockStride, ref, refStride, count, sads);
}

void ZelHierarchicalMeSad4x4Column_Sse_(const ZelUint8 *block, ZelInt32 blockStride, const ZelUint8 *ref,
                                        ZelInt32 refStride, ZelInt32 count, ZelUint32 *sads)
{
#ifdef ZEL_HME_X86
    // The loop below stores a result before it tests the count, so an empty column has to leave
    // here.
    if (count <= 0) return;
    // Copies exactly four bytes, which allows any alignment and reads nothing to the right of the
    // block.
    auto row = [](const ZelUint8 *p) {
        ZelInt32 w;
        std::memcpy(&w, p, 4);
        return _mm_cvtsi32_si128(w);
    };
    // The block's four rows in one register, and the first candidate's likewise.
    const __m128i cur = _mm_unpacklo_epi64(_mm_unpacklo_epi32(row(block), row(block + blockStride)),
                                           _mm_unpacklo_epi32(row(block + 2 * blockStride), row(block + 3 * blockStride)));
    __m128i window = _mm_unpacklo_epi64(_mm_unpacklo_epi32(row(ref), row(ref + refStride)),
                                        _mm_unpacklo_epi32(row(ref + 2 * std::ptrdiff_t(refStride)),
                                                           row(ref + 3 * std::ptrdiff_t(refStride))));
    const ZelUint8 *next = ref + 4 * std::ptrdiff_t(refStride);
    for (ZelInt32 k = 0;; ++k, next += refStride) {
        const __m128i s = _mm_sad_epu8(window, cur);
        // The instruction leaves one sum in each 64-bit half; the two together cover all 16
        // pixels.
        sads[k] = ZelUint32(_mm_cvtsi128_si32(_mm_add_epi32(s, _mm_srli_si128(s, 8))));
        // Leaves before the next row is loaded, so no more than count + 3 reference rows are read.
        if (k + 1 == count) break;
        // Slide down one row: drop the top row, take in the next one.
        window = _mm_or_si128(_mm_srli_si128(window, 4), _mm_slli_si128(row(next), 12));
    }
#else
    ZelHierarchicalMeSad4x4Column_C_(block, blockStride, ref, refStride, count, sads);
#endif
}

void ZelHierarchicalMeSad8x8Column_C_(const ZelUint8 *block, ZelInt32 blockStride, const ZelUint8 *ref,
                                      ZelInt32 refStride, ZelInt32 count, ZelUint32 *sads)
{
    SadColumnPlain<8>(block, blockStride, ref, refStride, count, sads);
}

void ZelHierarchicalMeSad8x8Column_Sse_(const ZelUint8 *block, ZelInt32 blockStride, const ZelUint8 *ref,
                                        ZelInt32 refStride, ZelInt32 count, ZelUint32 *sads)
{
#ifdef ZEL_HME_X86
    if (count <= 0) return;
    auto row = [](const ZelUint8 *p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)); };
    // The block as four pairs of rows; the reference as its pairs of consecutive rows, each
    // made once and used by the four positions that cover it.
    __m128i cur[4];
    for (int j = 0; j < 4; ++j)
        cur[j] = _mm_unpacklo_epi64(row(block + 2 * j * blockStride), row(block + (2 * j + 1) * blockStride));
    // Candidate k uses the pairs starting at rows k, k + 2, k + 4 and k + 6, so the last candidate
    // needs six pairs beyond its own. A full piece of 64 takes 70 pairs from 71 rows.
    __m128i pairs[kMaxColumn + 6];
    const ZelInt32 total = std::min<ZelInt32>(count, kMaxColumn) + 6;
    __m128i previous = row(ref);
    for (ZelInt32 k = 0; k < total; ++k) {
        const __m128i next = row(ref + std::ptrdiff_t(k + 1) * refStride);
        pairs[k] = _mm_unpacklo_epi64(previous, next);
        previous = next;
    }
    for (ZelInt32 k = 0; k < total - 6; ++k) {
        __m128i s = _mm_add_epi32(_mm_sad_epu8(pairs[k], cur[0]), _mm_sad_epu8(pairs[k + 2], cur[1]));
        s = _mm_add_epi32(s, _mm_add_epi32(_mm_sad_epu8(pairs[k + 4], cur[2]), _mm_sad_epu8(pairs[k + 6], cur[3])));
        sads[k] = ZelUint32(_mm_cvtsi128_si32(_mm_add_epi32(s, _mm_srli_si128(s, 8))));
    }
    // Longer columns in pieces.
    if (count > kMaxColumn)
        ZelHierarchicalMeSad8x8Column_Sse_(block, blockStride, ref + std::ptrdiff_t(kMaxColumn) * refStride, refStride,
                                           count - kMaxColumn, sads + kMaxColumn);
#else
    ZelHierarchicalMeSad8x8Column_C_(block, blockStride, ref, refStride, count, sads);
#endif
}

void ZelHierarchicalMeScan_C_(const ZelUint8 *block, ZelInt32 blockStride, const ZelUint8 *ref, ZelInt32 refStride,
                              ZelInt32 cols, ZelInt32 rows, ZelInt32 size, const ZelUint32 *costX,
                              const ZelUint32 *costY, ZelUint32 *colCost, ZelInt32 *colRow)
{
    // Any size other than 8 is treated as 4, here and in the vector forms.
    const int shift = size == 8 ? 3 : 4;
    // The buffer holds one column, so rows must not exceed ZEL_HME_MAX_SCAN.
    ZelUint32 sads[ZEL_HME_MAX_SCAN];
    for (ZelInt32 i = 0; i < cols; ++i) {
        if (size == 8) SadColumnPlain<8>(block, blockStride, ref + i, refStride, rows, sads);
        else SadColumnPlain<4>(block, blockStride, ref + i, refStride, rows, sads);
        ZelUint32 best = 0xFFFFFFFFu;
        ZelInt32 row = 0;
        for (ZelInt32 j = 0; j < rows; ++j) {
            const ZelUint32 cost = (sads[j] << shift) + costX[i] + costY[j];
            // The first row is taken whatever it costs, and later ones only if they are cheaper.
            // This is the tie rule the vector forms follow.
            if (j == 0 || cost < best) {
                best = cost;
                row = j;
            }
        }
        colCost[i] = best;
        colRow[i] = row;
    }
}


void ZelHierarchicalMeScan_Sse41_(const ZelUint8 *block, ZelInt32 blockStride, const ZelUint8 *ref,
                                  ZelInt32 refStride, ZelInt32 cols, ZelInt32 rows, ZelInt32 size,
                                  const ZelUint32 *costX, const ZelUint32 *costY, ZelUint32 *colCost, ZelInt32 *colRow)
{
#ifdef ZEL_HME_X86
    // Windows under 8 columns wide, or without rows, go to the plain scan. The processor must
    // support SSE4.1 for the other path; ScanKernel checks this for the search.
    if (cols >= 8 && rows > 0) {
        if (size == 8) Scan<true>(block, blockStride, ref, refStride, cols, rows, costX, costY, colCost, colRow);
        else Scan<false>(block, blockStride, ref, refStride, cols, rows, costX, costY, colCost, colRow);
        return;
    }
#endif
    ZelHierarchicalMeScan_C_(block, blockStride, ref, refStride, cols, rows, size, costX, costY, colCost, colRow);
}

void ZelHierarchicalMeScan_Avx2_(const ZelUint8 *block, ZelInt32 blockStride, const ZelUint8 *ref,
                                 ZelInt32 refStride, ZelInt32 cols, ZelInt32 rows, ZelInt32 size,
                                 const ZelUint32 *costX, const ZelUint32 *costY, ZelUint32 *colCost, ZelInt32 *colRow)
{
#ifdef ZEL_HME_X86
    // Widths step down through the forms: 16 and more are done here, 8 to 15 by the SSE4.1 scan,
    // and fewer by the plain one.
    if (cols >= 16 && rows > 0) {
        if (size == 8) Scan16<true>(block, blockStride, ref, refStride, cols, rows, costX, costY, colCost, colRow);
        else Scan16<false>(block, blockStride, ref, refStride, cols, rows, costX, costY, colCost, colRow);
        return;
    }
#endif
    ZelHierarchicalMeScan_Sse41_(block, blockStride, ref, refStride, cols, rows, size, costX, costY, colCost, colRow);
}

ZelUint32 ZelHierarchicalMeVectorCost(ZelInt32 argument)
{
    return Cost(argument);
}

ZelHierarchicalMeGrid *ZelHierarchicalMeGridConstruct(ZelHierarchicalMeGrid *g, ZelUint32 width, ZelUint32 height,
                                                      ZelUint32 stepX, ZelUint32 stepY, ZelUint32 rangeX,
                                                      ZelUint32 rangeY, ZelUint32 blockMode, ZelAllocator *allocator)
{
    // Clears the pointers before the first allocation, so that after a failure the destruct call
    // frees only what was really allocated.
    std::memset(static_cast<void *>(g), 0, sizeof *g);
    g->allocator = allocator;
    g->width = width;
    g->height = height;
    // At least one element, so an empty grid does not ask the allocator for zero bytes and its
    // arrays are not null.
    g->capacity = std::max<ZelUint32>(width * height, 1);
    if (!AllocateArray(g, &g->vectors) || !AllocateArray(g, &g->costs) || !AllocateArray(g, &g->done) ||
        !AllocateArray(g, &g->sampled) || !AllocateArray(g, &g->minX) || !AllocateArray(g, &g->maxX) ||
        !AllocateArray(g, &g->minY) || !AllocateArray(g, &g->maxY)) {
        // On failure the arrays are released and null is returned; the grid structure itself stays
        // with the caller.
        ZelHierarchicalMeGridDestruct(g);
        return nullptr;
    }
    // Cells that have not been searched yet thus count as usable neighbours.
    std::memset(g->costs, 0, sizeof(ZelUint32) * g->capacity);
    for (ZelUint32 r = 0; r < height; ++r)
        for (ZelUint32 m = 0; m < width; ++m) {
            const ZelUint32 i = r * width + m;
            // Lets the block go 16 pixels beyond the grid's left edge: column 3 starts at pixel
            // 12, so the limit is -28. To the right, with a width of 10, it is 4 x 7 + 16 = 44.
            // The limits do not depend on the steps, so a reconfigured grid keeps them.
            g->minX[i] = -4 * ZelInt32(m) - 16;
            g->maxX[i] = 4 * ZelInt32(width - m) + 16;
            g->minY[i] = -4 * ZelInt32(r) - 16;
            g->maxY[i] = 4 * ZelInt32(height - r) + 16;
        }
    Configure(g, stepX, stepY, rangeX, rangeY, blockMode);
    return g;
}

void ZelHierarchicalMeGridDestruct(ZelHierarchicalMeGrid *g)
{
    FreeArray(g, &g->vectors);
    FreeArray(g, &g->costs);
    FreeArray(g, &g->done);
    FreeArray(g, &g->sampled);
    FreeArray(g, &g->minX);
    FreeArray(g, &g->maxX);
    FreeArray(g, &g->minY);
    FreeArray(g, &g->maxY);
}

ZelHierarchicalMeGrid *ZelHierarchicalMeGridReconfigure(ZelHierarchicalMeGrid *g, ZelUint32 stepX, ZelUint32 stepY,
                                                        ZelUint32 rangeX, ZelUint32 rangeY, ZelUint32 blockMode)
{
    // Replaces the steps, ranges, block mode and sampling marks. The vectors, costs and done marks
    // stay as they are.
    Configure(g, stepX, stepY, rangeX, rangeY, blockMode);
    return g;
}

void ZelHierarchicalMeSetPictureParams(ZelHierarchicalMeGrid *g, ZelUint32 pictureWord, ZelUint32 qpIndex,
                                       ZelUint32 lambda)
{
    // Belongs before the search, which multiplies the vector costs by lambda and uses qpIndex to
    // read the early exit table. The index is not checked there, so the table must be long enough.
    g->pictureWord = pictureWord;
    g->qpIndex = qpIndex;
    g->lambda = lambda;
}

void ZelHierarchicalMeSearch(ZelHierarchicalMeGrid *g, const ZelUint8 *current, ZelInt32 currentStride,
                             const ZelUint8 *reference, ZelInt32 referenceStride, ZelUint32 first, ZelUint32 last,
                             const ZelUint32 *earlyExit)
{
    Searcher s(g, current, currentStride, reference, referenceStride);
    s.first_ = first;
    // Both ends belong to the range, which is also cut at the end of the grid. Going upwards is
    // essential: each block predicts from cells to its left and above that this loop has already
    // written.
    for (ZelUint32 i = first; i <= last && i < g->count; ++i) {
        const ZelUint32 r = i / g->width;
        // Cells that are not sampled, already done, or in the last two rows get a zero vector
        // without a search. Their stored cost is left untouched.
        if (!g->sampled[i] || g->done[i] || r + 2 >= g->height) {
            g->vectors[i] = 0;
            continue;
        }
        s.SetRow(r);
        s.Search(i, earlyExit);
    }
}

ZelInt ZelHierarchicalMeFill(ZelHierarchicalMeGrid *g, const ZelUint8 *current, ZelInt32 currentStride,
                             const ZelUint8 *reference, ZelInt32 referenceStride, ZelUint32 first, ZelUint32 last,
                             ZelBool skip)
{
    if (skip) return 0;
    for (ZelUint32 i = first; i <= last && i < g->count; ++i) {
        if (g->done[i] || g->sampled[i]) continue;
        const ZelUint32 m = i % g->width, r = i / g->width;
        // Rounds down to the sampled cell at the upper left: with a step of 4, column 6 belongs to
        // column 4.
        const ZelUint32 mc = m / g->stepX * g->stepX, rc = r / g->stepY * g->stepY;
        const ZelUint32 cell = rc * g->width + mc;
        g->vectors[i] = g->vectors[cell];
        // In the other block mode the copied vector is final. Only in 4x4 mode is it compared with
        // those of the other corners.
        if (g->blockMode != 4) continue;
        const ZelUint8 *a = current + std::ptrdiff_t(4 * r) * currentStride + 4 * m;
        auto sad = [&](ZelUint32 packed) {
            const Vec v = Unpack(packed);
            const ZelUint8 *b = reference + (std::ptrdiff_t(4 * r) + v.y) * referenceStride + std::ptrdiff_t(4 * m) + v.x;
            return ZelSad4x4_Sse_(a, currentStride, b, referenceStride);
        };
        ZelUint32 best = sad(g->vectors[i]);
        // The corners to the right and below may not exist at the edges of the grid, and their
        // indices are used only after this check. They can also lie after the end of the range, so
        // they must have been searched before the filling starts.
        const bool right = mc + g->stepX < g->width, below = rc + g->stepY < g->height;
        const ZelUint32 others[3] = {cell + g->stepX, cell + g->stepY * g->width, cell + g->stepY * g->width + g->stepX};
        const bool inside[3] = {right, below, right && below};
        for (int k = 0; k < 3; ++k) {
            if (!inside[k]) continue;
            const ZelUint32 s = sad(g->vectors[others[k]]);
            // Only the SAD counts here, without any vector cost. On equal SADs the earlier corner
            // stays, beginning with the upper left one.
            if (s < best) {
                best = s;
                g->vectors[i] = g->vectors[others[k]];
            }
        }
    }
    return 0;
}

void ZelMvProjectCandidates(ZelMvProjectionRecord *records, ZelUint32 perRow, ZelUint32 rows, ZelUint32 first,
                            ZelUint32 last)
{
    const ZelUint32 total = perRow * rows;
    // Without this an empty grid would make total - 1 wrap round to a huge last index.
    if (total == 0) return;
    last = std::min(last, total - 1);
    for (ZelUint32 i = first; i <= last; ++i) {
        // The whole range is reset before any vector is projected, because a projection can land
        // on a record the loop has not reached yet.
        records[i].candidateCount = 0;
        records[i].noCandidate = 1;
    }
    for (ZelUint32 i = first; i <= last; ++i) {
        const ZelMvProjectionRecord &mb = records[i];
        if (mb.gate[0] != 0 || mb.gate[1] != 0) continue;
        const ZelInt32 vx = mb.vector[0], vy = mb.vector[1];
        // A quarter of the vector, rounded down and pointed the other way: 3 gives no
        // displacement, while -3 gives 1.
        const ZelInt32 dx = -(vx >> 2), dy = -(vy >> 2);
        ZelUint32 target = i;
        if (dx != 0 || dy != 0) {
            const ZelInt32 col = ZelInt32(i % perRow), row = ZelInt32(i / perRow);
            // Moves the centre of the 16x16 block and keeps it inside the picture, so the target
            // always exists. In column 2 with vx = -40, dx is 10 and the centre goes from 40 to
            // 50, which is column 3.
            const ZelInt32 px = std::clamp<ZelInt32>(16 * col + 8 + dx, 0, ZelInt32(16 * perRow) - 1);
            const ZelInt32 py = std::clamp<ZelInt32>(16 * row + 8 + dy, 0, ZelInt32(16 * rows) - 1);
            target = ZelUint32(py / 16) * perRow + ZelUint32(px / 16);
        }
        ZelMvProjectionRecord &t = records[target];
        // The count stops at 3, but a fourth and any later candidate is still written, each over
        // the last, to slot 3. The array therefore needs four slots, and the first three
        // candidates are kept.
        const ZelUint32 slot = std::min<ZelUint32>(t.candidateCount, 3);
        t.candidates[slot][0] = ZelInt16(2 * vx);
        t.candidates[slot][1] = ZelInt16(2 * vy);
        t.candidateCount = std::min<ZelUint32>(t.candidateCount + 1, 3);
        t.noCandidate = 0;
    }
    // Holes and islands, in raster order over the range.
    for (ZelUint32 i = first; i <= last; ++i) {
        const ZelInt32 col = ZelInt32(i % perRow), row = ZelInt32(i / perRow);
        int empty = 0;
        for (int ny = row - 1; ny <= row + 1; ++ny)
            for (int nx = col - 1; nx <= col + 1; ++nx) {
                // Neighbours outside the picture are not counted here; the sides below stand in
                // for them.
                if ((nx == col && ny == row) || nx < 0 || ny < 0 || nx >= ZelInt32(perRow) || ny >= ZelInt32(rows)) continue;
                empty += records[ZelUint32(ny) * perRow + ZelUint32(nx)].candidateCount == 0;
            }
        // Each side at the picture's edge counts as two empty neighbours. A corner record starts
        // with 4, so two empty ones among its three real neighbours already reach the limit of 6.
        const int missingSides = (col == 0) + (col == ZelInt32(perRow) - 1) + (row == 0) + (row == ZelInt32(rows) - 1);
        empty += 2 * missingSides;
        ZelMvProjectionRecord &mb = records[i];
        if (mb.candidateCount != 0) {
            bool anyDirect = false;
            const int direct[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
            for (const auto &d : direct) {
                const int nx = col + d[0], ny = row + d[1];
                if (nx < 0 || ny < 0 || nx >= ZelInt32(perRow) || ny >= ZelInt32(rows)) continue;
                anyDirect = anyDirect || records[ZelUint32(ny) * perRow + ZelUint32(nx)].candidateCount != 0;
            }
            // Removes an island: a record with too few filled neighbours, or none directly beside,
            // above or below it. The change is made in place, so records later in the order
            // already see it.
            if (empty >= 6 || !anyDirect) {
                mb.candidateCount = 0;
                mb.noCandidate = 1;
            }
        } else if (empty == 0) {
            // A hole is closed only if all eight neighbours have candidates. A record at the edge
            // can never qualify, as its missing sides add at least 2.
            mb.candidateCount = 1;
            mb.noCandidate = 0;
        }
    }
}

} // extern "C"

namespace {

ScanFn ScanKernel()
{
#ifdef ZEL_HME_X86
    // The processor is asked once, on the first call, and the choice is kept for the rest of the
    // run. AVX2 is tested first as the widest form, and its entry passes narrow windows on by
    // itself.
    static const ScanFn kernel = __builtin_cpu_supports("avx2")     ? ZelHierarchicalMeScan_Avx2_
                                 : __builtin_cpu_supports("sse4.1") ? ZelHierarchicalMeScan_Sse41_
                                                                    : ZelHierarchicalMeScan_C_;
    return kernel;
#else
    return ZelHierarchicalMeScan_C_;
#endif
}

} // namespace
