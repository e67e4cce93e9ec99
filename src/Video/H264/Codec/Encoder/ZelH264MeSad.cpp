/*
 * Computes sums of absolute differences (SADs) between a source block and several candidate
 * blocks, or between the source and the rounded averages of candidate pairs. Callers go through
 * three function pointers, which ZelH264MeSadSelectKernels_ repoints on x86-64 according to the
 * processor and leaves on the plain kernels in other builds. Each x86-64 entry tries its
 * specialised kernels first: unrolled ones for square blocks or for blocks in the scratch planes,
 * then ones for a fixed width and count. A size or count that none of them serves falls through to
 * the plain loops, which define the result the vector kernels must reproduce. The pointers are the
 * one piece of mutable shared state, so selection has to come before concurrent use.
 */
#include "Video/H264/Codec/Encoder/ZelH264MeSad.h"

#include <cstddef>
#include <cstring>

#include "Os/ZelProcessor.h"
#include "Video/H264/Codec/Encoder/ZelH264MeInterp.h" /* ZEL_H264_ME_PLANE_STRIDE */
#include "Video/H264/Codec/Encoder/ZelH264MeSadRows.h"

extern "C" {

// The reference behaviour: two nested loops per position, with no demand on width, height or
// count, which is why the vector entries can hand over whatever they refuse. With n of zero or
// less nothing is written to sads; with a height of zero each of the n sums is 0.
void ZelH264MeSadN_C_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *const *refs, ZelInt32 n,
                      ZelInt32 refStride, ZelInt32 width, ZelInt32 height, ZelUint32 *sads)
{
    for (int k = 0; k < n; ++k) {
        ZelUint32 s = 0;
        for (ZelInt32 y = 0; y < height; ++y) {
            const ZelUint8 *a = src + std::ptrdiff_t(y) * srcStride, *b = refs[k] + std::ptrdiff_t(y) * refStride;
            // The smaller sample is taken from the larger, so the value is never negative when it
            // turns unsigned: samples 10 and 14 add 4, whichever side holds which. A 16x16 block
            // adds at most 256 x 255 = 65280, far inside 32 bits.
            for (ZelInt32 x = 0; x < width; ++x) s += ZelUint32(a[x] > b[x] ? a[x] - b[x] : b[x] - a[x]);
        }
        sads[k] = s;
    }
}

// The count is fixed at four, so refs and sads must both hold four entries. The Sad4 entries end
// here when no vector kernel takes the size.
void ZelH264MeSad4_C_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *const refs[4], ZelInt32 refStride,
                      ZelInt32 width, ZelInt32 height, ZelUint32 sads[4])
{
    ZelH264MeSadN_C_(src, srcStride, refs, 4, refStride, width, height, sads);
}

// Unlike the SADs without averaging, every block has a row distance of its own, so the two halves
// of a pair may lie in buffers of different pitch. The average is formed sample by sample and is
// not stored anywhere.
void ZelH264MeSadAvgN_C_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *const *a, const ZelInt32 *aStride,
                         const ZelUint8 *const *b, const ZelInt32 *bStride, ZelInt32 n, ZelInt32 width,
                         ZelInt32 height, ZelUint32 *sads)
{
    for (int k = 0; k < n; ++k) {
        ZelUint32 s = 0;
        for (ZelInt32 y = 0; y < height; ++y) {
            const ZelUint8 *o = src + std::ptrdiff_t(y) * srcStride;
            const ZelUint8 *p = a[k] + std::ptrdiff_t(y) * aStride[k], *q = b[k] + std::ptrdiff_t(y) * bStride[k];
            for (ZelInt32 x = 0; x < width; ++x) {
                // The added 1 rounds a half upwards: 10 and 13 give 24 >> 1 = 12, not 11.
                // _mm_avg_epu8 rounds the same way, so dropping it would make the plain and vector
                // sums disagree.
                const int v = (int(p[x]) + int(q[x]) + 1) >> 1;
                s += ZelUint32(o[x] > v ? o[x] - v : v - o[x]);
            }
        }
        sads[k] = s;
    }
}

void ZelH264MeSadAvg4_C_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *const a[4], const ZelInt32 aStride[4],
                         const ZelUint8 *const b[4], const ZelInt32 bStride[4], ZelInt32 width, ZelInt32 height,
                         ZelUint32 sads[4])
{
    ZelH264MeSadAvgN_C_(src, srcStride, a, aStride, b, bStride, 4, width, height, sads);
}

} // extern "C"

#if defined(__x86_64__)

namespace {

using zelme::RowsOf;
using zelme::Total;

// N positions: the source register of a row is shared by all of them; the position loop
// unrolls, so every accumulator and pointer stays in a register. A height H other than 0 is a
// constant of the build, whose row loop then unrolls as well.
template <int W, int N, int H = 0>
[[gnu::always_inline]] inline void SadN(const ZelUint8 *src, std::ptrdiff_t ss, const ZelUint8 *const *refs,
                                        std::ptrdiff_t rs, ZelInt32 rows, ZelUint32 *sads)
{
    // With a non-zero H the rows argument is ignored and the loop bound becomes a compile-time
    // constant; with H = 0 the height comes from the caller at run time.
    const ZelInt32 height = H != 0 ? H : rows;
    const ZelUint8 *r[N];
    __m128i acc[N];
    for (int k = 0; k < N; ++k) {
        r[k] = refs[k];
        acc[k] = _mm_setzero_si128();
    }
    constexpr int step = zelme::kRowsPerRegister<W>;
    const auto load = RowsOf<W>;
    // Each pass takes in step rows at once, so the height must be a multiple of step; otherwise
    // the last load would read rows below the block and add them to the sum. SadNSizes checks this
    // before it calls, and the square kernels satisfy it by their sizes.
    for (ZelInt32 y = 0; y < height; y += step) {
        const __m128i s = load(src, ss);
        for (int k = 0; k < N; ++k) {
            // _mm_sad_epu8 leaves two partial sums, one in each 64-bit half of the register, hence
            // the 64-bit addition. The halves stay apart during the loop and become one number in
            // Total at the end.
            acc[k] = _mm_add_epi64(acc[k], _mm_sad_epu8(s, load(r[k], rs)));
            // The pointer moves past all the rows the last load covered, not just one.
            r[k] += step * rs;
        }
        src += step * ss;
    }
    for (int k = 0; k < N; ++k) sads[k] = Total(acc[k]);
}

// The same n averaged pairs against the source: its row is read once for all of them, each
// pair's two rows averaged before the SAD.
template <int W, int N>
[[gnu::always_inline]] inline void SadAvgN(const ZelUint8 *src, std::ptrdiff_t ss, const ZelUint8 *const *a,
                                           const ZelInt32 *aStride, const ZelUint8 *const *b, const ZelInt32 *bStride,
                                           ZelInt32 height, ZelUint32 *sads)
{
    // As in SadN, the height has to be a multiple of this step; SadAvgNSizes makes sure of it.
    constexpr int step = zelme::kRowsPerRegister<W>;
    const auto load = RowsOf<W>;
    const ZelUint8 *p[N], *q[N];
    std::ptrdiff_t sp[N], sq[N];
    __m128i acc[N];
    for (int k = 0; k < N; ++k) {
        p[k] = a[k];
        q[k] = b[k];
        // The strides are widened here, so the pointer steps below are multiplied in pointer width
        // and a negative stride keeps its sign.
        sp[k] = aStride[k];
        sq[k] = bStride[k];
        acc[k] = _mm_setzero_si128();
    }
    for (ZelInt32 y = 0; y < height; y += step) {
        const __m128i o = load(src, ss);
        for (int k = 0; k < N; ++k) {
            // The average is taken on bytes with halves rounded up, exactly as (p + q + 1) >> 1 in
            // the plain kernel. Averaging the two SADs instead would give a different result,
            // since differences of opposite sign cancel in the average but not in the sums.
            acc[k] = _mm_add_epi64(acc[k], _mm_sad_epu8(o, _mm_avg_epu8(load(p[k], sp[k]), load(q[k], sq[k]))));
            p[k] += step * sp[k];
            q[k] += step * sq[k];
        }
        src += step * ss;
    }
    for (int k = 0; k < N; ++k) sads[k] = Total(acc[k]);
}

// Four positions in the sub-sample search's scratch planes, whose row distance is a constant of
// the build: the rows unrolled and each read at its distance from the block's first row, so that
// no position's pointer moves from row to row (only the source's does). The same loads and SADs
// as SadN: the same sums.
template <int W, int H>
[[gnu::always_inline]] inline void Sad4Planes(const ZelUint8 *src, std::ptrdiff_t ss, const ZelUint8 *const *refs,
                                              ZelUint32 *sads)
{
    constexpr int step = zelme::kRowsPerRegister<W>;
    // The row distance is built into the addresses and the caller's stride is not passed in, so
    // this kernel is right only for blocks whose stride equals this constant. Sad4InPlanes tests
    // that before choosing it.
    constexpr std::ptrdiff_t ps = ZEL_H264_ME_PLANE_STRIDE;
    const auto load = RowsOf<W>;
    const ZelUint8 *r[4];
    __m128i acc[4];
    for (int k = 0; k < 4; ++k) {
        r[k] = refs[k];
        acc[k] = _mm_setzero_si128();
    }
#pragma GCC unroll 16
    for (int y = 0; y < H; y += step) {
        const __m128i o = load(src, ss);
        // y counts rows, not passes, so r[k] + y * ps is the first row of the current group while
        // r[k] itself stays on the block's first row.
        for (int k = 0; k < 4; ++k) acc[k] = _mm_add_epi64(acc[k], _mm_sad_epu8(o, load(r[k] + y * ps, ps)));
        src += step * ss;
    }
    for (int k = 0; k < 4; ++k) sads[k] = Total(acc[k]);
}

// Sad4Planes for the partitions' sizes when the row distance is the planes' one; false otherwise.
[[gnu::always_inline]] inline bool Sad4InPlanes(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *const *refs,
                                                ZelInt32 refStride, ZelInt32 width, ZelInt32 height, ZelUint32 *sads)
{
    // This test has to come first, because the kernels below never look at refStride. On false
    // nothing has been written and the caller goes on to SadNSizes.
    if (refStride != ZEL_H264_ME_PLANE_STRIDE) return false;
// Template arguments must be constants, so each use compares the run-time size with one fixed pair
// and, on a match, returns from the enclosing function. A size without a line here, such as 16x4,
// drops through to false.
#define ZEL_SAD4_PLANES(W, H)                                                                                      \
    if (width == W && height == H) {                                                                               \
        Sad4Planes<W, H>(src, srcStride, refs, sads);                                                              \
        return true;                                                                                               \
    }
    ZEL_SAD4_PLANES(16, 16)
    ZEL_SAD4_PLANES(16, 8)
    ZEL_SAD4_PLANES(8, 16)
    ZEL_SAD4_PLANES(8, 8)
    ZEL_SAD4_PLANES(8, 4)
    ZEL_SAD4_PLANES(4, 8)
    ZEL_SAD4_PLANES(4, 4)
#undef ZEL_SAD4_PLANES
    return false;
}

// The same pairs when every block lies in the sub-sample search's scratch planes, whose row
// distance is a constant of the build: the rows unrolled and each read at its distance from
// the block's first row, so that no block's pointers move from row to row (only the source's
// do). The same loads, averages and SADs as above: the same sums.
template <int W, int N, int H>
[[gnu::always_inline]] inline void SadAvgNPlanes(const ZelUint8 *src, std::ptrdiff_t ss, const ZelUint8 *const *a,
                                                 const ZelUint8 *const *b, ZelUint32 *sads)
{
    constexpr int step = zelme::kRowsPerRegister<W>;
    // One distance serves both blocks of every pair, so a single block with another stride would
    // be read from the wrong rows. SadAvgNInPlanes rules that out before the call.
    constexpr std::ptrdiff_t ps = ZEL_H264_ME_PLANE_STRIDE;
    const auto load = RowsOf<W>;
    const ZelUint8 *p[N], *q[N];
    __m128i acc[N];
    for (int k = 0; k < N; ++k) {
        p[k] = a[k];
        q[k] = b[k];
        acc[k] = _mm_setzero_si128();
    }
#pragma GCC unroll 16
    for (int y = 0; y < H; y += step) {
        const __m128i o = load(src, ss);
        for (int k = 0; k < N; ++k)
            acc[k] = _mm_add_epi64(acc[k], _mm_sad_epu8(o, _mm_avg_epu8(load(p[k] + y * ps, ps), load(q[k] + y * ps, ps))));
        src += step * ss;
    }
    for (int k = 0; k < N; ++k) sads[k] = Total(acc[k]);
}

// SadAvgNPlanes for the partitions' sizes and the counts the sub-sample search asks for (four
// points, then two), when every stride is the planes' one; false otherwise.
[[gnu::always_inline]] inline bool SadAvgNInPlanes(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *const *a,
                                                   const ZelInt32 *aStride, const ZelUint8 *const *b,
                                                   const ZelInt32 *bStride, ZelInt32 n, ZelInt32 width,
                                                   ZelInt32 height, ZelUint32 *sads)
{
    // Counts 1 and 3 have no unrolled kernel and go to SadAvgN instead. The check also lets the
    // macro below treat every count other than 4 as 2.
    if (n != 2 && n != 4) return false;
    // A single differing stride rejects the whole call, for instance when one half of a pair lies
    // outside the scratch planes. The strides are read just for the n positions in use.
    for (ZelInt32 k = 0; k < n; ++k)
        if (aStride[k] != ZEL_H264_ME_PLANE_STRIDE || bStride[k] != ZEL_H264_ME_PLANE_STRIDE) return false;
// The outer test picks the size and the inner one the count, so a 16x8 call with n = 2 ends in
// SadAvgNPlanes<16, 2, 8>.
#define ZEL_SADAVG_PLANES(W, H)                                                                                    \
    if (width == W && height == H) {                                                                               \
        if (n == 4)                                                                                                \
            SadAvgNPlanes<W, 4, H>(src, srcStride, a, b, sads);                                                    \
        else                                                                                                       \
            SadAvgNPlanes<W, 2, H>(src, srcStride, a, b, sads);                                                    \
        return true;                                                                                               \
    }
    ZEL_SADAVG_PLANES(16, 16)
    ZEL_SADAVG_PLANES(16, 8)
    ZEL_SADAVG_PLANES(8, 16)
    ZEL_SADAVG_PLANES(8, 8)
    ZEL_SADAVG_PLANES(8, 4)
    ZEL_SADAVG_PLANES(4, 8)
    ZEL_SADAVG_PLANES(4, 4)
#undef ZEL_SADAVG_PLANES
    return false;
}

// Each kernel's dispatch over the sizes and counts it serves, inlined into a plain (SSE2) and
// an AVX2 build: in the VEX encoding the SADs and averages read their rows of 16 straight from
// memory. Both run the same SSE2 operations on the same samples, so they give the same sums.
// False when the size or count is left to the plain kernel.
[[gnu::always_inline]] inline bool SadNSizes(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *const *refs,
                                             ZelInt32 n, ZelInt32 refStride, ZelInt32 width, ZelInt32 height,
                                             ZelUint32 *sads)
{
    // The row is 0, 1 or 2 for widths 16, 8 and 4, and -1 for a block the registers can't cover in
    // whole loads. Width 8 needs an even height and width 4 a multiple of four: 8x6 gives 1, while
    // 8x5 and 4x6 give -1 and go to the plain kernel.
    const int row = width == 16 ? 0 : (width == 8 && height % 2 == 0) ? 1 : (width == 4 && height % 4 == 0) ? 2 : -1;
    // The switch below has cases for 1 to 7 and treats anything else as eight, so this range check
    // is what keeps a count of 0 or 9 from running the kernel for eight. The limit, those cases
    // and ZEL_SQUARE_ROW have to change together.
    if (row < 0 || n < 1 || n > ZEL_H264_ME_SAD_MAX_POSITIONS) return false;
// Turns the run-time count into a template argument, so that each kernel's position loop has a
// fixed length. An H of 0 leaves the height to the run-time argument.
#define ZEL_SADN_CASE(W, H)                                                                                        \
    switch (n) {                                                                                                   \
    case 1: SadN<W, 1, H>(src, srcStride, refs, refStride, height, sads); break;                                  \
    case 2: SadN<W, 2, H>(src, srcStride, refs, refStride, height, sads); break;                                  \
    case 3: SadN<W, 3, H>(src, srcStride, refs, refStride, height, sads); break;                                  \
    case 4: SadN<W, 4, H>(src, srcStride, refs, refStride, height, sads); break;                                  \
    case 5: SadN<W, 5, H>(src, srcStride, refs, refStride, height, sads); break;                                  \
    case 6: SadN<W, 6, H>(src, srcStride, refs, refStride, height, sads); break;                                  \
    case 7: SadN<W, 7, H>(src, srcStride, refs, refStride, height, sads); break;                                  \
    default: SadN<W, 8, H>(src, srcStride, refs, refStride, height, sads); break;                                 \
    }
    if (row == 0) {
        ZEL_SADN_CASE(16, 0)
    } else if (row == 1) {
        ZEL_SADN_CASE(8, 0)
    } else {
        ZEL_SADN_CASE(4, 0)
    }
#undef ZEL_SADN_CASE
    // True means that all n sums have been written; the false return above comes before any write,
    // so the caller can start afresh with the plain kernel.
    return true;
}

// The square partitions, which the searches' start candidates take most, by size and count:
// their rows unrolled, each its own function that the entry passes its call on to.
template <int W, int N>
void SquareSadN(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *const *refs, ZelInt32, ZelInt32 refStride,
                ZelInt32, ZelInt32, ZelUint32 *sads)
{
    // The count, width and height parameters are unnamed because the template arguments already
    // fix them; they remain in the signature so that the function fits the table's pointer type.
    // Calling it directly with other sizes would silently measure a W x W block.
    SadN<W, N, W>(src, srcStride, refs, refStride, W, sads);
}
// The same body built for AVX2: SadN is inlined and so takes on this function's target. It may run
// only on a processor with AVX2, which is why these instances are reached through kSquareAvx2
// alone.
template <int W, int N>
[[gnu::target("avx2")]] void SquareSadNAvx2(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *const *refs,
                                            ZelInt32, ZelInt32 refStride, ZelInt32, ZelInt32, ZelUint32 *sads)
{
    SadN<W, N, W>(src, srcStride, refs, refStride, W, sads);
}
using SquareTable = ZelH264MeSadNFn[3][ZEL_H264_ME_SAD_MAX_POSITIONS];
// Entries stand in order of count, so the kernel for N positions is at index N - 1.
#define ZEL_SQUARE_ROW(F, W) {F<W, 1>, F<W, 2>, F<W, 3>, F<W, 4>, F<W, 5>, F<W, 6>, F<W, 7>, F<W, 8>}
// The rows stand for widths 16, 8 and 4 in that order, and SquareKernel's size index relies on it.
// Swapping two rows would still compile but would measure the wrong block size.
constexpr SquareTable kSquarePlain = {ZEL_SQUARE_ROW(SquareSadN, 16), ZEL_SQUARE_ROW(SquareSadN, 8),
                                      ZEL_SQUARE_ROW(SquareSadN, 4)};
// Must keep the same layout as kSquarePlain, since SquareKernel indexes both tables in the same
// way.
constexpr SquareTable kSquareAvx2 = {ZEL_SQUARE_ROW(SquareSadNAvx2, 16), ZEL_SQUARE_ROW(SquareSadNAvx2, 8),
                                     ZEL_SQUARE_ROW(SquareSadNAvx2, 4)};
#undef ZEL_SQUARE_ROW

// Every other size and count, out of line so that the entries stay a table look-up.
[[gnu::noinline]] void OtherSadN(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *const *refs, ZelInt32 n,
                                 ZelInt32 refStride, ZelInt32 width, ZelInt32 height, ZelUint32 *sads);
// The AVX2 counterpart of OtherSadN, used by ZelH264MeSadN_Avx2_ when SquareKernel returns null.
[[gnu::noinline, gnu::target("avx2")]] void OtherSadNAvx2(const ZelUint8 *src, ZelInt32 srcStride,
                                                          const ZelUint8 *const *refs, ZelInt32 n,
                                                          ZelInt32 refStride, ZelInt32 width, ZelInt32 height,
                                                          ZelUint32 *sads);

// The square partition's kernel for n positions, null for any other size or count.
[[gnu::always_inline]] inline ZelH264MeSadNFn SquareKernel(const SquareTable &table, ZelInt32 n, ZelInt32 width,
                                                           ZelInt32 height)
{
    // Tests for a square first, so the width alone then decides the table row. An 8x8 block with n
    // = 3 gives size 1 and the entry table[1][2], which is the kernel for width 8 and three
    // positions.
    const int size = width != height ? -1 : width == 16 ? 0 : width == 8 ? 1 : width == 4 ? 2 : -1;
    // One unsigned comparison covers both ends of the range: n = 0 becomes -1, which as unsigned
    // is 4294967295 and fails just as a count above the limit does. Without it the look-up would
    // read outside the table.
    if (size < 0 || ZelUint32(n - 1) >= ZelUint32(ZEL_H264_ME_SAD_MAX_POSITIONS)) return nullptr;
    return table[size][n - 1];
}

// Tries the pair kernels from the most to the least specialised: unrolled rows in the scratch
// planes, then any strides with a run-time height. It returns false, with sads untouched, when
// neither fits.
[[gnu::always_inline]] inline bool SadAvgNSizes(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *const *a,
                                                const ZelInt32 *aStride, const ZelUint8 *const *b,
                                                const ZelInt32 *bStride, ZelInt32 n, ZelInt32 width, ZelInt32 height,
                                                ZelUint32 *sads)
{
    if (SadAvgNInPlanes(src, srcStride, a, aStride, b, bStride, n, width, height, sads)) return true;
    // The same rule on heights as in SadNSizes: whole registers of rows or nothing.
    const int row = width == 16 ? 0 : (width == 8 && height % 2 == 0) ? 1 : (width == 4 && height % 4 == 0) ? 2 : -1;
    // The limit is four here, not the larger one of SadNSizes, because the switch below treats
    // everything past three as four. Larger counts are left to the plain kernel.
    if (row < 0 || n < 1 || n > 4) return false;
#define ZEL_SADAVG_CASE(W)                                                                                         \
    switch (n) {                                                                                                   \
    case 1: SadAvgN<W, 1>(src, srcStride, a, aStride, b, bStride, height, sads); break;                           \
    case 2: SadAvgN<W, 2>(src, srcStride, a, aStride, b, bStride, height, sads); break;                           \
    case 3: SadAvgN<W, 3>(src, srcStride, a, aStride, b, bStride, height, sads); break;                           \
    default: SadAvgN<W, 4>(src, srcStride, a, aStride, b, bStride, height, sads); break;                          \
    }
    if (row == 0) {
        ZEL_SADAVG_CASE(16)
    } else if (row == 1) {
        ZEL_SADAVG_CASE(8)
    } else {
        ZEL_SADAVG_CASE(4)
    }
#undef ZEL_SADAVG_CASE
    return true;
}

// A count beyond the vector kernels' limit is handled here too: SadNSizes refuses it and the plain
// loop takes any n.
void OtherSadN(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *const *refs, ZelInt32 n, ZelInt32 refStride,
               ZelInt32 width, ZelInt32 height, ZelUint32 *sads)
{
    if (!SadNSizes(src, srcStride, refs, n, refStride, width, height, sads))
        ZelH264MeSadN_C_(src, srcStride, refs, n, refStride, width, height, sads);
}

// The definition repeats no attributes; the AVX2 target and the ban on inlining come from the
// declaration above, so removing them there would change how this body is built.
void OtherSadNAvx2(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *const *refs, ZelInt32 n,
                   ZelInt32 refStride, ZelInt32 width, ZelInt32 height, ZelUint32 *sads)
{
    if (!SadNSizes(src, srcStride, refs, n, refStride, width, height, sads))
        ZelH264MeSadN_C_(src, srcStride, refs, n, refStride, width, height, sads);
}

} // namespace

extern "C" {

// Passes the call on with a count of four. It names the SSE2 kernel directly, so the choice made
// in ZelH264MeSadSelectKernels_ has no effect on it.
void ZelH264MeSadAvg4_Sse2_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *const a[4],
                            const ZelInt32 aStride[4], const ZelUint8 *const b[4], const ZelInt32 bStride[4],
                            ZelInt32 width, ZelInt32 height, ZelUint32 sads[4])
{
    ZelH264MeSadAvgN_Sse2_(src, srcStride, a, aStride, b, bStride, 4, width, height, sads);
}

void ZelH264MeSadAvgN_Sse2_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *const *a,
                            const ZelInt32 *aStride, const ZelUint8 *const *b, const ZelInt32 *bStride, ZelInt32 n,
                            ZelInt32 width, ZelInt32 height, ZelUint32 *sads)
{
    // A refused call has written nothing, so the plain kernel fills sads from the start and no sum
    // is counted twice.
    if (!SadAvgNSizes(src, srcStride, a, aStride, b, bStride, n, width, height, sads))
        ZelH264MeSadAvgN_C_(src, srcStride, a, aStride, b, bStride, n, width, height, sads);
}

// SadAvgNSizes and the kernels under it are always inlined, so they are compiled a second time
// here with AVX2 enabled. The function must not be called on a processor without it.
__attribute__((target("avx2"))) void ZelH264MeSadAvgN_Avx2_(const ZelUint8 *src, ZelInt32 srcStride,
                                                            const ZelUint8 *const *a, const ZelInt32 *aStride,
                                                            const ZelUint8 *const *b, const ZelInt32 *bStride,
                                                            ZelInt32 n, ZelInt32 width, ZelInt32 height,
                                                            ZelUint32 *sads)
{
    if (!SadAvgNSizes(src, srcStride, a, aStride, b, bStride, n, width, height, sads))
        ZelH264MeSadAvgN_C_(src, srcStride, a, aStride, b, bStride, n, width, height, sads);
}

void ZelH264MeSad4_Sse2_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *const refs[4], ZelInt32 refStride,
                         ZelInt32 width, ZelInt32 height, ZelUint32 sads[4])
{
    // The order runs from the narrowest conditions to the widest. A 16x8 block in the scratch
    // planes uses Sad4Planes<16, 8>, the same block at another stride uses SadN<16, 4>, and a 4x6
    // block ends in the plain kernel.
    if (Sad4InPlanes(src, srcStride, refs, refStride, width, height, sads)) return;
    if (!SadNSizes(src, srcStride, refs, 4, refStride, width, height, sads))
        ZelH264MeSad4_C_(src, srcStride, refs, refStride, width, height, sads);
}

__attribute__((target("avx2"))) void ZelH264MeSad4_Avx2_(const ZelUint8 *src, ZelInt32 srcStride,
                                                         const ZelUint8 *const refs[4], ZelInt32 refStride,
                                                         ZelInt32 width, ZelInt32 height, ZelUint32 sads[4])
{
    // The same three steps as the SSE2 entry, with both inlined dispatchers built for AVX2.
    if (Sad4InPlanes(src, srcStride, refs, refStride, width, height, sads)) return;
    if (!SadNSizes(src, srcStride, refs, 4, refStride, width, height, sads))
        ZelH264MeSad4_C_(src, srcStride, refs, refStride, width, height, sads);
}

void ZelH264MeSadN_Sse2_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *const *refs, ZelInt32 n,
                         ZelInt32 refStride, ZelInt32 width, ZelInt32 height, ZelUint32 *sads)
{
    // Four 16x16 candidates get a kernel straight from the table; four 16x8 ones get null and go
    // through OtherSadN. Both have the same signature, so the arguments are passed on unchanged
    // either way.
    const ZelH264MeSadNFn square = SquareKernel(kSquarePlain, n, width, height);
    (square != nullptr ? square : OtherSadN)(src, srcStride, refs, n, refStride, width, height, sads);
}

__attribute__((target("avx2"))) void ZelH264MeSadN_Avx2_(const ZelUint8 *src, ZelInt32 srcStride,
                                                         const ZelUint8 *const *refs, ZelInt32 n, ZelInt32 refStride,
                                                         ZelInt32 width, ZelInt32 height, ZelUint32 *sads)
{
    // The table and the fallback must both be the AVX2 ones; mixing in a plain one would still
    // give the same sums but lose the AVX2 build for those sizes.
    const ZelH264MeSadNFn square = SquareKernel(kSquareAvx2, n, width, height);
    (square != nullptr ? square : OtherSadNAvx2)(src, srcStride, refs, n, refStride, width, height, sads);
}

// SSE2 belongs to every x86-64 processor, so the pointers are usable from the start, even if
// ZelH264MeSadSelectKernels_ is never called.
ZelH264MeSadNFn ZelH264MeSadN = ZelH264MeSadN_Sse2_;
ZelH264MeSad4Fn ZelH264MeSad4 = ZelH264MeSad4_Sse2_;
ZelH264MeSadAvgNFn ZelH264MeSadAvgN = ZelH264MeSadAvgN_Sse2_;

// Replaces the three pointers with ordinary, unsynchronised stores, so it should run before other
// threads call through them. The processor record is read without a null check and must be valid.
void ZelH264MeSadSelectKernels_(const ZelProcessorInfo *processor)
{
    // The AVX2 flag counts only together with an x86 architecture value; with any other value the
    // SSE2 kernels are chosen.
    const bool avx2 = (processor->architecture == ZEL_PROCESSOR_ARCH_X86 ||
                       processor->architecture == ZEL_PROCESSOR_ARCH_X86_64) &&
                      processor->hasAvx2;
    // Every pointer is assigned in both cases, so a later call with a different record can also
    // switch back to SSE2. The sums are the same either way; only the speed differs.
    ZelH264MeSadN = avx2 ? ZelH264MeSadN_Avx2_ : ZelH264MeSadN_Sse2_;
    ZelH264MeSad4 = avx2 ? ZelH264MeSad4_Avx2_ : ZelH264MeSad4_Sse2_;
    ZelH264MeSadAvgN = avx2 ? ZelH264MeSadAvgN_Avx2_ : ZelH264MeSadAvgN_Sse2_;
}

} // extern "C"

#else

extern "C" {

// In builds for other processors the SSE2 and AVX2 names still exist but lead to the plain
// kernels, so code that calls them by name links and gets the same sums.
void ZelH264MeSadN_Sse2_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *const *refs, ZelInt32 n,
                         ZelInt32 refStride, ZelInt32 width, ZelInt32 height, ZelUint32 *sads)
{
    ZelH264MeSadN_C_(src, srcStride, refs, n, refStride, width, height, sads);
}

void ZelH264MeSad4_Sse2_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *const refs[4], ZelInt32 refStride,
                         ZelInt32 width, ZelInt32 height, ZelUint32 sads[4])
{
    ZelH264MeSad4_C_(src, srcStride, refs, refStride, width, height, sads);
}

void ZelH264MeSadAvg4_Sse2_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *const a[4],
                            const ZelInt32 aStride[4], const ZelUint8 *const b[4], const ZelInt32 bStride[4],
                            ZelInt32 width, ZelInt32 height, ZelUint32 sads[4])
{
    ZelH264MeSadAvg4_C_(src, srcStride, a, aStride, b, bStride, width, height, sads);
}

void ZelH264MeSadAvgN_Sse2_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *const *a,
                            const ZelInt32 *aStride, const ZelUint8 *const *b, const ZelInt32 *bStride, ZelInt32 n,
                            ZelInt32 width, ZelInt32 height, ZelUint32 *sads)
{
    ZelH264MeSadAvgN_C_(src, srcStride, a, aStride, b, bStride, n, width, height, sads);
}

// No AVX2 instruction is involved here, so unlike its x86-64 namesake this function has no
// requirement on the processor.
void ZelH264MeSadAvgN_Avx2_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *const *a,
                            const ZelInt32 *aStride, const ZelUint8 *const *b, const ZelInt32 *bStride, ZelInt32 n,
                            ZelInt32 width, ZelInt32 height, ZelUint32 *sads)
{
    ZelH264MeSadAvgN_C_(src, srcStride, a, aStride, b, bStride, n, width, height, sads);
}

void ZelH264MeSad4_Avx2_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *const refs[4], ZelInt32 refStride,
                         ZelInt32 width, ZelInt32 height, ZelUint32 sads[4])
{
    ZelH264MeSad4_C_(src, srcStride, refs, refStride, width, height, sads);
}

void ZelH264MeSadN_Avx2_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *const *refs, ZelInt32 n,
                         ZelInt32 refStride, ZelInt32 width, ZelInt32 height, ZelUint32 *sads)
{
    ZelH264MeSadN_C_(src, srcStride, refs, n, refStride, width, height, sads);
}

// The pointers start on the plain kernels, and nothing in this branch changes them afterwards.
ZelH264MeSadNFn ZelH264MeSadN = ZelH264MeSadN_C_;
ZelH264MeSad4Fn ZelH264MeSad4 = ZelH264MeSad4_C_;
ZelH264MeSadAvgNFn ZelH264MeSadAvgN = ZelH264MeSadAvgN_C_;

// There is nothing to choose between in this build. The function exists so that start-up code can
// call it on every platform, and the record is not read, so its contents don't matter here.
void ZelH264MeSadSelectKernels_(const ZelProcessorInfo *processor)
{
    (void)processor;
}

} // extern "C"

#endif
