/*
 * Turns planes by quarter turns, splits interleaved byte pairs into two planes, and builds on both
 * to convert semi-planar pictures to I420; it also converts Bayer data, averages frames and adds
 * residuals to predictions. The exported functions mostly forward to helpers in the unnamed
 * namespace. Those helpers reach rows through At with a signed pitch, so a picture is read or
 * written bottom-up by passing its last row and the negated pitch, and flips and the 90 and 270
 * degree turns need no loops of their own. On x86-64, vector loops cover whole tiles or groups and
 * scalar loops finish the remainder.
 */
#include "Video/Common/ZelVideoRotate.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "Video/Common/ZelVideoConvert.h"
#include "Video/Common/ZelVideoDsp.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define ZEL_VIDEO_X86 1
#include "Os/ZelProcessor.h"
#include "Video/Common/ZelVideoSimdInternal.h"
#endif

namespace {

using Plane = const ZelUint8 *;

// The row is widened to a signed type before the multiplication, so negative pitches work and
// large offsets do not wrap at 32 bits: row 2 with pitch -64 gives -128.
inline Plane At(Plane p, ZelInt32 pitch, ZelUint32 row)
{
    return p + std::ptrdiff_t(row) * pitch;
}

inline ZelUint8 *At(ZelUint8 *p, ZelInt32 pitch, ZelUint32 row)
{
    return p + std::ptrdiff_t(row) * pitch;
}

#ifdef ZEL_VIDEO_X86
using zel::video::Reverse16;

// A row of w samples written backwards into d, 32 at a time by byte shuffles within each half
// and a swap of the halves, the rest by the SSE2 form and one by one.
__attribute__((target("avx2"))) void ReverseRowAvx2(Plane s, ZelUint8 *d, ZelUint32 w)
{
    // The AVX2 byte shuffle cannot move bytes across its two 16-byte halves, so the same reversing
    // pattern is given for each half.
    const __m256i backwards = _mm256_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8,
                                               7, 6, 5, 4, 3, 2, 1, 0);
    ZelUint32 x = 0;
    for (; x + 32 <= w; x += 32) {
        const __m256i v = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + x)), backwards);
        // 0x4E selects the 64-bit quarters in the order 2, 3, 0, 1, which swaps the halves and
        // completes the reversal. With w = 40 this step fills d[8..39], and the single-sample loop
        // then fills d[7] down to d[0].
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(d + w - x - 32), _mm256_permute4x64_epi64(v, 0x4E));
    }
    for (; x + 16 <= w; x += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d + w - x - 16), Reverse16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(s + x))));
    for (; x < w; ++x) d[w - 1 - x] = s[x];
}

// Used for 180 degree turns when AVX2 is absent. As in the AVX2 form, s and d must not be the same
// row: the far end of d is written before the far end of s has been read.
void ReverseRowSse2(Plane s, ZelUint8 *d, ZelUint32 w)
{
    ZelUint32 x = 0;
    for (; x + 16 <= w; x += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d + w - x - 16), Reverse16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(s + x))));
    for (; x < w; ++x) d[w - 1 - x] = s[x];
}

// An 8 x 8 tile transposed: dst row i is src column i.
inline void Transpose8x8(Plane src, ZelInt32 sp, ZelUint8 *dst, ZelInt32 dp)
{
    __m128i r[8];
    // Loads exactly eight bytes per row, so nothing to the right of the tile is touched.
    for (int i = 0; i < 8; ++i) r[i] = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(At(src, sp, ZelUint32(i))));
    // Each interleave doubles the run of rows kept together for a column: a0 pairs rows 0 and 1,
    // b0 holds columns 0 to 3 of rows 0 to 3, and c[0] holds columns 0 and 1 of all eight rows.
    const __m128i a0 = _mm_unpacklo_epi8(r[0], r[1]), a1 = _mm_unpacklo_epi8(r[2], r[3]);
    const __m128i a2 = _mm_unpacklo_epi8(r[4], r[5]), a3 = _mm_unpacklo_epi8(r[6], r[7]);
    const __m128i b0 = _mm_unpacklo_epi16(a0, a1), b1 = _mm_unpackhi_epi16(a0, a1);
    const __m128i b2 = _mm_unpacklo_epi16(a2, a3), b3 = _mm_unpackhi_epi16(a2, a3);
    const __m128i c[4] = {_mm_unpacklo_epi32(b0, b2), _mm_unpackhi_epi32(b0, b2), _mm_unpacklo_epi32(b1, b3),
                          _mm_unpackhi_epi32(b1, b3)};
    for (int i = 0; i < 4; ++i) {
        // c[i] carries source column 2i in its low half and column 2i + 1 in its high half, hence
        // the shift by eight bytes for the second store.
        _mm_storel_epi64(reinterpret_cast<__m128i *>(At(dst, dp, ZelUint32(2 * i))), c[i]);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(At(dst, dp, ZelUint32(2 * i + 1))), _mm_srli_si128(c[i], 8));
    }
}
#endif

#ifdef ZEL_VIDEO_X86
// A 16 x 16 tile transposed: bytes, then words, double words and halves interleaved.
inline void Transpose16x16(Plane src, ZelInt32 sp, ZelUint8 *dst, ZelInt32 dp)
{
    __m128i a[16];
    for (int i = 0; i < 16; i += 2) {
        const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(At(src, sp, ZelUint32(i))));
        const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(At(src, sp, ZelUint32(i + 1))));
        // For each pair of rows, the even entry of a gets columns 0 to 7 and the odd entry columns
        // 8 to 15.
        a[i] = _mm_unpacklo_epi8(r0, r1);
        a[i + 1] = _mm_unpackhi_epi8(r0, r1);
    }
    // b[j][m]: columns 4m .. 4m + 3 of rows 4j .. 4j + 3, a double word each.
    __m128i b[4][4];
    for (int j = 0; j < 4; ++j) {
        // Entries two apart in a cover the same columns of neighbouring row pairs. Pairing a[4j]
        // with a[4j + 1] instead would mix the left and right halves of the tile.
        b[j][0] = _mm_unpacklo_epi16(a[4 * j], a[4 * j + 2]);
        b[j][1] = _mm_unpackhi_epi16(a[4 * j], a[4 * j + 2]);
        b[j][2] = _mm_unpacklo_epi16(a[4 * j + 1], a[4 * j + 3]);
        b[j][3] = _mm_unpackhi_epi16(a[4 * j + 1], a[4 * j + 3]);
    }
    for (int m = 0; m < 4; ++m) {
        // Columns 4m, 4m + 1 (lo) and 4m + 2, 4m + 3 (hi) of rows 0 .. 7 and 8 .. 15.
        const __m128i lo0 = _mm_unpacklo_epi32(b[0][m], b[1][m]), hi0 = _mm_unpackhi_epi32(b[0][m], b[1][m]);
        const __m128i lo1 = _mm_unpacklo_epi32(b[2][m], b[3][m]), hi1 = _mm_unpackhi_epi32(b[2][m], b[3][m]);
        const ZelUint32 c = ZelUint32(4 * m);
        // Joins rows 0 to 7 with rows 8 to 15 of one column, giving a complete 16-byte destination
        // row.
        _mm_storeu_si128(reinterpret_cast<__m128i *>(At(dst, dp, c)), _mm_unpacklo_epi64(lo0, lo1));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(At(dst, dp, c + 1)), _mm_unpackhi_epi64(lo0, lo1));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(At(dst, dp, c + 2)), _mm_unpacklo_epi64(hi0, hi1));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(At(dst, dp, c + 3)), _mm_unpackhi_epi64(hi0, hi1));
    }
}
#endif

// Transpose of the whole plane, 16 x 16 and 8 x 8 tiles first, the rest sample by sample.
void Transpose(Plane src, ZelInt32 sp, ZelUint8 *dst, ZelInt32 dp, ZelUint32 w, ZelUint32 h)
{
    ZelUint32 y = 0;
#ifdef ZEL_VIDEO_X86
    for (; y + 8 <= h; y += 8) {
        ZelUint32 x = 0;
        // With at least 16 rows left, this pass handles 16 of them, otherwise eight. For h = 30
        // the passes start at rows 0 and 16, and rows 24 to 29 go to the scalar loop at the end.
        const bool sixteen = y + 16 <= h;
        if (sixteen) {
            for (; x + 16 <= w; x += 16) Transpose16x16(At(src, sp, y) + x, sp, At(dst, dp, x) + y, dp);
            // The columns left in these 16 rows: the second eight rows as a row of their own.
            for (ZelUint32 x8 = x; x8 + 8 <= w; x8 += 8) Transpose8x8(At(src, sp, y + 8) + x8, sp, At(dst, dp, x8) + y + 8, dp);
            // Starts at the first column past the last whole 8-wide tile: with w = 45, x is 32
            // here and xs begins at 32 + 13 / 8 * 8 = 40.
            for (ZelUint32 xs = x + (w - x) / 8 * 8; xs < w; ++xs)
                for (ZelUint32 i = 8; i < 16; ++i) At(dst, dp, xs)[y + i] = At(src, sp, y + i)[xs];
        }
        // x was not advanced by the two loops for the lower eight rows, so the same leftover
        // columns are now done for the upper eight.
        for (; x + 8 <= w; x += 8) Transpose8x8(At(src, sp, y) + x, sp, At(dst, dp, x) + y, dp);
        for (; x < w; ++x) {
            for (ZelUint32 i = 0; i < 8; ++i) At(dst, dp, x)[y + i] = At(src, sp, y + i)[x];
        }
        // Added to the loop's own step of 8, this skips the second eight rows, which are already
        // done.
        if (sixteen) y += 8;
    }
#endif
    for (; y < h; ++y) {
        for (ZelUint32 x = 0; x < w; ++x) At(dst, dp, x)[y] = At(src, sp, y)[x];
    }
}

// w and h describe the source, so a 90 or 270 degree turn writes w rows of h samples. An angle
// without a case leaves the destination untouched.
void Rotate(Plane src, ZelInt32 sp, ZelUint8 *dst, ZelInt32 dp, ZelUint32 w, ZelUint32 h, ZelInt32 degrees)
{
    // Also keeps h - 1 and w - 1 below from wrapping around in unsigned arithmetic.
    if (w == 0 || h == 0) return;
    switch (degrees) {
    case 0:
        if (src != dst) ZelCopyBlock(src, sp, dst, dp, w, h);
        return;
    // For rows AB, CD the bottom-up reading is CD, AB, and its transpose is CA, DB.
    case 90:
        // Transposing the picture read bottom-up turns it clockwise.
        Transpose(At(src, sp, h - 1), -sp, dst, dp, w, h);
        return;
    // For rows AB, CD the transpose is AC, BD; stored from the last row upwards, it reads BD, AC.
    case 270:
        // Transposing into the destination read bottom-up turns it counter-clockwise.
        Transpose(src, sp, At(dst, dp, w - 1), -dp, w, h);
        return;
    case 180: {
#ifdef ZEL_VIDEO_X86
        // Chosen once, on the first 180 degree turn, and kept for the life of the process. The
        // check is required because AVX2 is not part of the x86-64 baseline.
        static const auto reverse = ZelProcessorGetInfo()->hasAvx2 ? ReverseRowAvx2 : ReverseRowSse2;
        // Reversing each row and the order of the rows together makes the half turn.
        for (ZelUint32 y = 0; y < h; ++y) reverse(At(src, sp, y), At(dst, dp, h - 1 - y), w);
#else
        for (ZelUint32 y = 0; y < h; ++y) {
            Plane s = At(src, sp, y);
            ZelUint8 *d = At(dst, dp, h - 1 - y);
            for (ZelUint32 x = 0; x < w; ++x) d[w - 1 - x] = s[x];
        }
#endif
        return;
    }
    default:
        return;
    }
}

// w counts pairs, so each source row supplies 2 * w bytes while a and b receive w each.
void Deinterleave(Plane src, ZelInt32 sp, ZelUint8 *a, ZelInt32 ap, ZelUint8 *b, ZelInt32 bp, ZelUint32 w, ZelUint32 h)
{
    if (w == 0) return;
    for (ZelUint32 y = 0; y < h; ++y) {
        Plane s = At(src, sp, y);
        ZelUint8 *da = At(a, ap, y), *db = At(b, bp, y);
        ZelUint32 j = 0;
#ifdef ZEL_VIDEO_X86
        // On little-endian x86 the first byte of a pair is the low half of its 16-bit word, so the
        // mask keeps first bytes and the shift by 8 brings down second bytes. Both results are at
        // most 255, so the saturating pack leaves them unchanged.
        const __m128i mask = _mm_set1_epi16(0x00FF);
        for (; j + 16 <= w; j += 16) {
            const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 2 * j));
            const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 2 * j + 16));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(da + j),
                             _mm_packus_epi16(_mm_and_si128(lo, mask), _mm_and_si128(hi, mask)));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(db + j),
                             _mm_packus_epi16(_mm_srli_epi16(lo, 8), _mm_srli_epi16(hi, 8)));
        }
#endif
        for (; j < w; ++j) {
            da[j] = s[2 * j];
            db[j] = s[2 * j + 1];
        }
    }
}

#ifdef ZEL_VIDEO_X86
// An 8 x 8 tile of byte pairs transposed as 16-bit words, then split: row i of a (b) is the
// first (second) bytes of src column i.
inline void TransposePairs8x8(Plane src, ZelInt32 sp, ZelUint8 *a, ZelInt32 ap, ZelUint8 *b, ZelInt32 bp)
{
    __m128i r[8];
    for (int i = 0; i < 8; ++i) r[i] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(At(src, sp, ZelUint32(i))));
    __m128i t[8];
    for (int i = 0; i < 4; ++i) {
        // Pairs are moved as whole 16-bit words until the transpose is complete. t[2i] holds
        // columns 0 to 3 of rows 2i and 2i + 1, and t[2i + 1] holds columns 4 to 7.
        t[2 * i] = _mm_unpacklo_epi16(r[2 * i], r[2 * i + 1]);
        t[2 * i + 1] = _mm_unpackhi_epi16(r[2 * i], r[2 * i + 1]);
    }
    // Columns 0-1, 2-3, 4-5, 6-7 of rows 0-3 (u) and of rows 4-7 (v).
    const __m128i u0 = _mm_unpacklo_epi32(t[0], t[2]), u1 = _mm_unpackhi_epi32(t[0], t[2]);
    const __m128i u2 = _mm_unpacklo_epi32(t[1], t[3]), u3 = _mm_unpackhi_epi32(t[1], t[3]);
    const __m128i v0 = _mm_unpacklo_epi32(t[4], t[6]), v1 = _mm_unpackhi_epi32(t[4], t[6]);
    const __m128i v2 = _mm_unpacklo_epi32(t[5], t[7]), v3 = _mm_unpackhi_epi32(t[5], t[7]);
    const __m128i c[8] = {_mm_unpacklo_epi64(u0, v0), _mm_unpackhi_epi64(u0, v0), _mm_unpacklo_epi64(u1, v1),
                          _mm_unpackhi_epi64(u1, v1), _mm_unpacklo_epi64(u2, v2), _mm_unpackhi_epi64(u2, v2),
                          _mm_unpacklo_epi64(u3, v3), _mm_unpackhi_epi64(u3, v3)};
    const __m128i low = _mm_set1_epi16(0x00FF);
    // Two source columns are handled per step: after packing, the low eight bytes belong to column
    // i and the high eight to column i + 1.
    for (int i = 0; i < 8; i += 2) {
        const __m128i first = _mm_packus_epi16(_mm_and_si128(c[i], low), _mm_and_si128(c[i + 1], low));
        const __m128i second = _mm_packus_epi16(_mm_srli_epi16(c[i], 8), _mm_srli_epi16(c[i + 1], 8));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(At(a, ap, ZelUint32(i))), first);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(At(a, ap, ZelUint32(i + 1))), _mm_srli_si128(first, 8));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(At(b, bp, ZelUint32(i))), second);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(At(b, bp, ZelUint32(i + 1))), _mm_srli_si128(second, 8));
    }
}
#endif

#ifdef ZEL_VIDEO_X86
// The pairs x .. of a row split into da and db backwards, sixteen a step: one shuffle of each
// 16 bytes gives its eight first and eight second samples, each reversed, and the halves of two
// such vectors are the steps' rows. Gives the first pair not done.
__attribute__((target("ssse3"))) ZelUint32 SplitReverseRowSsse3(Plane s, ZelUint8 *da, ZelUint8 *db, ZelUint32 w)
{
    const __m128i split = _mm_setr_epi8(14, 12, 10, 8, 6, 4, 2, 0, 15, 13, 11, 9, 7, 5, 3, 1);
    ZelUint32 x = 0;
    for (; x + 16 <= w; x += 16) {
        const __m128i lo = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 2 * x)), split);
        const __m128i hi = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 2 * x + 16)), split);
        // hi comes first because it holds the later pairs: the stored row runs from pair x + 15
        // down to pair x. With w = 20 the single step fills da[4..19] and 16 is returned.
        _mm_storeu_si128(reinterpret_cast<__m128i *>(da + w - x - 16), _mm_unpacklo_epi64(hi, lo));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(db + w - x - 16), _mm_unpackhi_epi64(hi, lo));
    }
    return x;
}
#endif

// a(x, y) = src(2x, y) and b(x, y) = src(2x + 1, y) transposed: 8 x 8 tiles first, the rest
// pair by pair.
void TransposePairs(Plane src, ZelInt32 sp, ZelUint8 *a, ZelInt32 ap, ZelUint8 *b, ZelInt32 bp, ZelUint32 w, ZelUint32 h)
{
    ZelUint32 y = 0;
#ifdef ZEL_VIDEO_X86
    for (; y + 8 <= h; y += 8) {
        ZelUint32 x = 0;
        // The source advances by 2 * x because a pair takes two bytes, while x picks the row and y
        // the column in both outputs.
        for (; x + 8 <= w; x += 8) TransposePairs8x8(At(src, sp, y) + 2 * x, sp, At(a, ap, x) + y, ap, At(b, bp, x) + y, bp);
        for (; x < w; ++x)
            for (ZelUint32 i = 0; i < 8; ++i) {
                At(a, ap, x)[y + i] = At(src, sp, y + i)[2 * x];
                At(b, bp, x)[y + i] = At(src, sp, y + i)[2 * x + 1];
            }
    }
#endif
    // Handles the last h % 8 rows on x86-64 and the whole plane elsewhere.
    for (; y < h; ++y)
        for (ZelUint32 x = 0; x < w; ++x) {
            At(a, ap, x)[y] = At(src, sp, y)[2 * x];
            At(b, bp, x)[y] = At(src, sp, y)[2 * x + 1];
        }
}

// w and h are the source's size in pairs, before turning. Both outputs undergo the same turn, so
// samples that formed a pair stay at matching positions.
void RotateDeinterleave(Plane src, ZelInt32 sp, ZelUint8 *a, ZelInt32 ap, ZelUint8 *b, ZelInt32 bp, ZelUint32 w,
                        ZelUint32 h, ZelInt32 degrees)
{
    if (w == 0 || h == 0) return;
    if (degrees == 0) {
        Deinterleave(src, sp, a, ap, b, bp, w, h);
        return;
    }
    // The turns of the plane's own rotation: 90 transposes the pairs read bottom-up, 270 into the
    // planes read bottom-up.
    if (degrees == 90) {
        TransposePairs(At(src, sp, h - 1), -sp, a, ap, b, bp, w, h);
        return;
    }
    // 270 arrives here, 0 and 90 having returned already. Both outputs start at their last row, w
    // - 1, because the turned planes have w rows.
    if (degrees != 180) {
        TransposePairs(src, sp, At(a, ap, w - 1), -ap, At(b, bp, w - 1), -bp, w, h);
        return;
    }
    // 180: each row split, reversed and put in the mirrored row.
    for (ZelUint32 y = 0; y < h; ++y) {
        Plane s = At(src, sp, y);
        ZelUint8 *da = At(a, ap, h - 1 - y), *db = At(b, bp, h - 1 - y);
        ZelUint32 x = 0;
#ifdef ZEL_VIDEO_X86
        x = SplitReverseRowSsse3(s, da, db, w);
#endif
        // Takes over at the first pair the vector step left, or at 0 where that step is not
        // compiled in.
        for (; x < w; ++x) {
            da[w - 1 - x] = s[2 * x];
            db[w - 1 - x] = s[2 * x + 1];
        }
    }
}

// Semi-planar to I420, flipped (first) and rotated when asked.
void SemiPlanar(bool nv21, ZelUint8 *dy, ZelInt32 py, ZelUint8 *du, ZelInt32 pu, ZelUint8 *dv, ZelInt32 pv, Plane sy,
                Plane suv, ZelInt32 sp, ZelUint32 w, ZelUint32 h, bool flip, ZelInt32 degrees)
{
    ZelInt32 lumaPitch = sp, chromaPitch = sp;
    // Odd sizes round down: a width of 5 gives two chroma samples per row, and the fifth luma
    // column has none of its own.
    const ZelUint32 cw = w / 2, ch = h / 2;
    // Only the starting rows and pitch signs change, so no extra pass is made. A later 90 degree
    // turn negates the pitch again and thus reads the flipped picture from its original top row.
    if (flip) {
        if (h != 0) sy = At(sy, sp, h - 1);
        // A picture one row high has ch = 0, and ch - 1 would wrap; the pointer then stays put and
        // RotateDeinterleave returns at once.
        if (ch != 0) suv = At(suv, sp, ch - 1);
        lumaPitch = -sp;
        chromaPitch = -sp;
    }
    // NV21 stores V before U, so exchanging the destinations, together with their pitches, is all
    // that sets it apart from NV12.
    ZelUint8 *first = nv21 ? dv : du, *second = nv21 ? du : dv;
    const ZelInt32 firstPitch = nv21 ? pv : pu, secondPitch = nv21 ? pu : pv;
    Rotate(sy, lumaPitch, dy, py, w, h, degrees);
    RotateDeinterleave(suv, chromaPitch, first, firstPitch, second, secondPitch, cw, ch, degrees);
}

// Coordinates are signed 64-bit so that a step left of column 0 is -1 and clamps to 0. w and h
// must not be zero, as std::clamp requires its upper bound to be no less than the lower.
inline int Clamped(Plane src, ZelInt32 sp, ZelUint32 w, ZelUint32 h, std::int64_t x, std::int64_t y)
{
    x = std::clamp<std::int64_t>(x, 0, std::int64_t(w) - 1);
    y = std::clamp<std::int64_t>(y, 0, std::int64_t(h) - 1);
    return At(src, sp, ZelUint32(y))[x];
}

// Pixel pitches count bytes, while rp counts 16-bit elements.
template <int N>
void AddResidualClip(Plane pred, ZelInt32 pp, const ZelInt16 *res, ZelInt32 rp, ZelUint8 *dst, ZelInt32 dp)
{
    for (int r = 0; r < N; ++r) {
        Plane p = At(pred, pp, ZelUint32(r));
        const ZelInt16 *q = res + std::ptrdiff_t(r) * rp;
        ZelUint8 *d = At(dst, dp, ZelUint32(r));
        int c = 0;
#ifdef ZEL_VIDEO_X86
        const __m128i zero = _mm_setzero_si128();
        // With N = 4 this loop does not run and the scalar loop does the whole row; for 8, 16 and
        // 32 it covers the row completely.
        for (; c + 8 <= N; c += 8) {
            const __m128i p16 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + c)), zero);
            const __m128i sum = _mm_add_epi16(p16, _mm_loadu_si128(reinterpret_cast<const __m128i *>(q + c)));
            // Packing limits signed sums to 0..255: 250 + 20 is stored as 255 and 10 - 30 as 0.
            _mm_storel_epi64(reinterpret_cast<__m128i *>(d + c), _mm_packus_epi16(sum, sum));
        }
#endif
        for (; c < N; ++c) {
            // Wraps to 16 bits before clamping, as _mm_add_epi16 does, so both paths agree on
            // extreme residuals: 255 + 32767 wraps to -32514 and is stored as 0.
            const ZelInt16 sum = ZelInt16(std::uint16_t(p[c] + std::uint16_t(q[c])));
            d[c] = ZelUint8(std::clamp<int>(sum, 0, 255));
        }
    }
}

// The plane count is tested as well because the caller goes on to index planes 0 to 2.
bool IsI420(const ZelVideoFrameImpl *f)
{
    ZelMediaFormat i420;
    ZelMediaFormatConstructFromString(&i420, "I420");
    return ZelMediaFormatEqual(&f->base.format, &i420) && f->numPlanes >= 3;
}

void AveragePlane(const ZelVideoPlane &a, const ZelVideoPlane &b, const ZelVideoPlane &o, ZelUint32 w, ZelUint32 h)
{
    Plane pa = a.buffer + a.offset, pb = b.buffer + b.offset;
    ZelUint8 *po = o.buffer + o.offset;
    for (ZelUint32 y = 0; y < h; ++y) {
        Plane ra = At(pa, ZelInt32(a.pitch), y), rb = At(pb, ZelInt32(b.pitch), y);
        ZelUint8 *ro = At(po, ZelInt32(o.pitch), y);
        ZelUint32 x = 0;
#ifdef ZEL_VIDEO_X86
        for (; x + 16 <= w; x += 16) {
            const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i *>(ra + x));
            const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rb + x));
            // This instruction rounds halves up just like the scalar formula: 1 and 2 average to
            // (1 + 2 + 1) >> 1 = 2. Results therefore do not change at the point where the vector
            // loop stops.
            _mm_storeu_si128(reinterpret_cast<__m128i *>(ro + x), _mm_avg_epu8(va, vb));
        }
#endif
        for (; x < w; ++x) ro[x] = ZelUint8((ra[x] + rb[x] + 1) >> 1);
    }
}

} // namespace

extern "C" {

// width and height are the source's, so for 90 and 270 dst needs room for width rows of height
// samples.
void ZelRotatePlane(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 width,
                    ZelUint32 height, ZelInt32 degrees)
{
    Rotate(src, srcPitch, dst, dstPitch, width, height, degrees);
}

// width counts pairs, not bytes.
void ZelDeinterleavePlane_Sse_(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dstA, ZelInt32 dstAPitch,
                               ZelUint8 *dstB, ZelInt32 dstBPitch, ZelUint32 width, ZelUint32 height)
{
    Deinterleave(src, srcPitch, dstA, dstAPitch, dstB, dstBPitch, width, height);
}

void ZelRotateDeinterleavePlane(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dstA, ZelInt32 dstAPitch,
                                ZelUint8 *dstB, ZelInt32 dstBPitch, ZelUint32 width, ZelUint32 height,
                                ZelInt32 degrees)
{
    RotateDeinterleave(src, srcPitch, dstA, dstAPitch, dstB, dstBPitch, width, height, degrees);
}

void ZelVideoConvertNv12ToI420_(ZelUint8 *dstY, ZelInt32 pitchY, ZelUint8 *dstU, ZelInt32 pitchU, ZelUint8 *dstV,
                                ZelInt32 pitchV, const ZelUint8 *srcY, const ZelUint8 *srcUV, ZelInt32 srcPitch,
                                ZelUint32 width, ZelUint32 height, ZelBool flip)
{
    SemiPlanar(false, dstY, pitchY, dstU, pitchU, dstV, pitchV, srcY, srcUV, srcPitch, width, height, flip, 0);
}

void ZelVideoConvertNv21ToI420_(ZelUint8 *dstY, ZelInt32 pitchY, ZelUint8 *dstU, ZelInt32 pitchU, ZelUint8 *dstV,
                                ZelInt32 pitchV, const ZelUint8 *srcY, const ZelUint8 *srcUV, ZelInt32 srcPitch,
                                ZelUint32 width, ZelUint32 height, ZelBool flip)
{
    SemiPlanar(true, dstY, pitchY, dstU, pitchU, dstV, pitchV, srcY, srcUV, srcPitch, width, height, flip, 0);
}

// The flip is applied before the turn, and the order matters: for 90 and 270 degrees the opposite
// order gives a different picture.
void ZelVideoConvertRotateNv12ToI420_(ZelUint8 *dstY, ZelInt32 pitchY, ZelUint8 *dstU, ZelInt32 pitchU,
                                      ZelUint8 *dstV, ZelInt32 pitchV, const ZelUint8 *srcY, const ZelUint8 *srcUV,
                                      ZelInt32 srcPitch, ZelUint32 width, ZelUint32 height, ZelBool flip,
                                      ZelInt32 degrees)
{
    SemiPlanar(false, dstY, pitchY, dstU, pitchU, dstV, pitchV, srcY, srcUV, srcPitch, width, height, flip, degrees);
}

void ZelVideoConvertRotateNv21ToI420_(ZelUint8 *dstY, ZelInt32 pitchY, ZelUint8 *dstU, ZelInt32 pitchU,
                                      ZelUint8 *dstV, ZelInt32 pitchV, const ZelUint8 *srcY, const ZelUint8 *srcUV,
                                      ZelInt32 srcPitch, ZelUint32 width, ZelUint32 height, ZelBool flip,
                                      ZelInt32 degrees)
{
    SemiPlanar(true, dstY, pitchY, dstU, pitchU, dstV, pitchV, srcY, srcUV, srcPitch, width, height, flip, degrees);
}

// Unlike the semi-planar conversions, each source plane has its own pitch. Chroma is copied at
// half size, rounded down.
void ZelVideoCopyPlanes3_(const ZelUint8 *srcY, ZelInt32 srcPitchY, const ZelUint8 *srcU, ZelInt32 srcPitchU,
                          const ZelUint8 *srcV, ZelInt32 srcPitchV, ZelUint8 *dstY, ZelInt32 pitchY, ZelUint8 *dstU,
                          ZelInt32 pitchU, ZelUint8 *dstV, ZelInt32 pitchV, ZelUint32 width, ZelUint32 height,
                          ZelBool flip)
{
    const ZelUint32 cw = width / 2, ch = height / 2;
    if (flip) {
        // The zero checks keep height - 1 and ch - 1 from wrapping when there is no last row to
        // point at.
        if (height != 0) srcY = At(srcY, srcPitchY, height - 1);
        if (ch != 0) srcU = At(srcU, srcPitchU, ch - 1), srcV = At(srcV, srcPitchV, ch - 1);
        srcPitchY = -srcPitchY, srcPitchU = -srcPitchU, srcPitchV = -srcPitchV;
    }
    ZelCopyBlock(srcY, srcPitchY, dstY, pitchY, width, height);
    ZelCopyBlock(srcU, srcPitchU, dstU, pitchU, cw, ch);
    ZelCopyBlock(srcV, srcPitchV, dstV, pitchV, cw, ch);
}

// Works in two passes: each sample is first expanded to a full BGRA pixel in a temporary buffer,
// which is then converted to I420. If the buffer cannot be allocated, the function returns with
// the destination unwritten.
void ZelVideoConvertBayerToI420_(ZelUint8 *dstY, ZelInt32 pitchY, ZelUint8 *dstU, ZelInt32 pitchU, ZelUint8 *dstV,
                                 ZelInt32 pitchV, const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width,
                                 ZelUint32 height, ZelBool flip)
{
    if (width == 0 || height == 0) return;
    // Widening the first factor makes the whole product std::size_t arithmetic rather than 32-bit.
    const std::size_t bytes = std::size_t(width) * height * 4;
    auto *bgra = static_cast<ZelUint8 *>(std::malloc(bytes));
    if (bgra == nullptr) return;
    for (ZelUint32 y = 0; y < height; ++y) {
        for (ZelUint32 x = 0; x < width; ++x) {
            // Neighbours outside the picture are replaced by the nearest sample inside, so at(-1,
            // 0) in column 0 yields the sample itself.
            auto at = [&](int dx, int dy) { return Clamped(src, srcPitch, width, height, std::int64_t(x) + dx, std::int64_t(y) + dy); };
            const int sample = at(0, 0);
            const int up = at(0, -1), down = at(0, 1), left = at(-1, 0), right = at(1, 0);
            // The shift drops the fraction: 10, 11, 12 and 14 add up to 47 and give 11.
            const int cross = (up + down + left + right) >> 2;
            const int corners = (at(-1, -1) + at(1, -1) + at(-1, 1) + at(1, 1)) >> 2;
            int b, g, r;
            // Even rows alternate blue and green, odd rows green and red. At a blue sample, green
            // comes from the four direct neighbours and red from the four diagonal ones.
            if (y % 2 == 0 && x % 2 == 0) {
                b = sample, g = cross, r = corners;
            } else if (y % 2 == 0) {
                // On a green sample in an even row, blue lies left and right and red above and
                // below; in odd rows the two directions are exchanged.
                b = (left + right) >> 1, g = sample, r = (up + down) >> 1;
            } else if (x % 2 == 0) {
                b = (up + down) >> 1, g = sample, r = (left + right) >> 1;
            } else {
                b = corners, g = cross, r = sample;
            }
            ZelUint8 *p = bgra + (std::size_t(y) * width + x) * 4;
            p[0] = ZelUint8(b), p[1] = ZelUint8(g), p[2] = ZelUint8(r), p[3] = 255;
        }
    }
    // The flip is left to this conversion, so the buffer above is filled in the source's row
    // order. It has to finish before the buffer is freed.
    ZelConvertBgraToI420_Sse_(dstY, pitchY, dstU, pitchU, dstV, pitchV, bgra, ZelInt32(width * 4), width, height,
                              flip ? 1 : 0);
    std::free(bgra);
}

// All three frames must be I420 and both inputs must cover the output's even size; otherwise the
// function returns without writing.
void ZelVideoFrameAverage(const ZelVideoFrame *a, const ZelVideoFrame *b, const ZelVideoFrame *out)
{
    const ZelVideoFrameImpl *fa = ZelVideoFrameGetImpl(a), *fb = ZelVideoFrameGetImpl(b),
                            *fo = ZelVideoFrameGetImpl(out);
    if (!IsI420(fa) || !IsI420(fb) || !IsI420(fo)) return;
    // Rounded down to even so that chroma is exactly half: a 5 x 5 output has 4 x 4 luma and 2 x 2
    // chroma samples written, and its last column and row are left alone.
    const ZelUint32 w = fo->width / 2 * 2, h = fo->height / 2 * 2;
    // Larger inputs are accepted, in which case only their top-left w x h area is used.
    if (fa->width < w || fa->height < h || fb->width < w || fb->height < h) return;
    AveragePlane(fa->planes[0], fb->planes[0], fo->planes[0], w, h);
    for (int i = 1; i <= 2; ++i) AveragePlane(fa->planes[i], fb->planes[i], fo->planes[i], w / 2, h / 2);
}

void ZelAddResidualClip4x4_Sse_(const ZelUint8 *pred, ZelInt32 predPitch, const ZelInt16 *residual,
                                ZelInt32 residualPitch, ZelUint8 *dst, ZelInt32 dstPitch)
{
    AddResidualClip<4>(pred, predPitch, residual, residualPitch, dst, dstPitch);
}

void ZelAddResidualClip8x8_Sse_(const ZelUint8 *pred, ZelInt32 predPitch, const ZelInt16 *residual,
                                ZelInt32 residualPitch, ZelUint8 *dst, ZelInt32 dstPitch)
{
    AddResidualClip<8>(pred, predPitch, residual, residualPitch, dst, dstPitch);
}

void ZelAddResidualClip16x16_Sse_(const ZelUint8 *pred, ZelInt32 predPitch, const ZelInt16 *residual,
                                  ZelInt32 residualPitch, ZelUint8 *dst, ZelInt32 dstPitch)
{
    AddResidualClip<16>(pred, predPitch, residual, residualPitch, dst, dstPitch);
}

// Each row takes four vector steps of eight samples.
void ZelAddResidualClip32x32_Sse_(const ZelUint8 *pred, ZelInt32 predPitch, const ZelInt16 *residual,
                                  ZelInt32 residualPitch, ZelUint8 *dst, ZelInt32 dstPitch)
{
    AddResidualClip<32>(pred, predPitch, residual, residualPitch, dst, dstPitch);
}

} // extern "C"
