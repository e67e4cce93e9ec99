/*
 * Smooths, sharpens and halves planes of 8-bit samples, with one portable and one SSE2 version of
 * each operation that must give the same bytes. The portable entry points work out each output
 * through a per-sample helper, and the vector ones use those same helpers for the columns their
 * eight-sample steps cannot cover. Sharpening first runs the smoothing over the whole plane into
 * the caller's scratch plane, then combines that with the source. No state is kept between calls,
 * so a change to rounding, weights or edge handling has to be made in both versions.
 */
#include "Video/Common/ZelVideoFilter.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#define ZEL_VF_X86 1
#include "Video/Common/ZelVideoSimdInternal.h"
#endif

namespace {

using Row = const ZelUint8 *;

// Widening y before the multiplication keeps the offset of a far row from overflowing 32 bits; y
// may be -1 or the height when a row beyond the plane is allowed.
Row At(Row p, ZelInt32 pitch, ZelInt32 y) { return p + ZelInt64(y) * pitch; }

// The nine samples around (x, y) of a plane whose rows y - 1 and y + 1 exist.
int Window9(Row p, ZelInt32 pitch, ZelInt32 x, ZelInt32 y)
{
    int s = 0;
    for (int j = -1; j <= 1; ++j) {
        Row r = At(p, pitch, y + j);
        // Columns x - 1 and x + 1 are read unchecked, so callers keep x within 1 .. width - 2.
        s += r[x - 1] + r[x] + r[x + 1];
    }
    return s;
}

ZelUint8 SmoothSample(Row src, ZelInt32 pitch, ZelInt32 x, ZelInt32 y)
{
    // The window already holds the centre once, so adding it 7 more times gives it weight 8 and a
    // total weight of 16. The largest value, (16 * 255 + 8) >> 4, is 255, so no clamp is needed.
    return ZelUint8((Window9(src, pitch, x, y) + 7 * At(src, pitch, y)[x] + 8) >> 4);
}

ZelUint8 SharpenSample(Row src, ZelInt32 srcPitch, Row tmp, ZelInt32 tmpPitch, ZelInt32 x, ZelInt32 y, ZelUint32 shift)
{
    const int t = At(tmp, tmpPitch, y)[x];
    // 9t minus the full window equals 8t minus the eight neighbours. The shift rounds negative
    // differences down: a source of 100 with a difference of -40 and a shift of 5 gives 100 - 2 =
    // 98.
    const int v = At(src, srcPitch, y)[x] + ((9 * t - Window9(tmp, tmpPitch, x, y)) >> shift);
    return ZelUint8(std::clamp(v, 0, 255));
}

struct HalfRows {
    Row r[4]; // source rows 2y - 1 .. 2y + 2
};

HalfRows HalfRowsOf(Row src, ZelInt32 pitch, ZelUint32 y, ZelUint32 outHeight, bool above, bool below)
{
    const ZelInt32 top = ZelInt32(2 * y);
    const ZelInt32 last = ZelInt32(2 * outHeight) - 1;
    // For outHeight 3, the output row y = 2 wants source rows 3, 4, 5 and 6; without a row below,
    // row 6 is replaced by row 5.
    return {{At(src, pitch, y == 0 && !above ? 0 : top - 1), At(src, pitch, top), At(src, pitch, top + 1),
             At(src, pitch, y + 1 == outHeight && !below ? last : top + 2)}};
}

// The weights add up to 64, matching the final shift by 6. Each row is symmetric, and the vector
// kernel relies on that by adding mirrored columns before it multiplies.
constexpr int kHalfWeights[4][4] = {{1, 2, 2, 1}, {2, 11, 11, 2}, {2, 11, 11, 2}, {1, 2, 2, 1}};

ZelUint8 HalfSample(const HalfRows &rows, ZelInt32 x, ZelInt32 cols)
{
    int sum = 32;
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) sum += kHalfWeights[j][i] * rows.r[j][std::clamp(2 * x - 1 + i, 0, cols - 1)];
    return ZelUint8(sum >> 6);
}

// A plane of a single row is filtered only when both flags are set.
bool Filtered(ZelInt32 y, ZelInt32 h, bool above, bool below) { return (y > 0 || above) && (y < h - 1 || below); }

void CopyRow(Row s, ZelUint8 *d, ZelUint32 width)
{
    if (s != d) std::memmove(d, s, width);
}

#ifdef ZEL_VF_X86

using zel::video::Load16;
using zel::video::Load8;
using zel::video::ShiftIn;
using zel::video::Store8;

// The 3x3 window sums of the 8 samples from x (loads of 16 bytes from x - 1 in three rows).
__m128i Window9x8(Row p, ZelInt32 pitch, ZelInt32 x, ZelInt32 y)
{
    const __m128i z = _mm_setzero_si128();
    __m128i sum = z;
    for (int j = -1; j <= 1; ++j) {
        // Reads up to column x + 14 although only x - 1 .. x + 8 enter the sums, so callers must
        // keep x + 15 within the width. A sum is at most 9 * 255 = 2295, which fits a 16-bit lane.
        const __m128i b = Load16(At(p, pitch, y + j) + x - 1);
        const __m128i lo = _mm_unpacklo_epi8(b, z), hi = _mm_unpackhi_epi8(b, z);
        sum = _mm_add_epi16(sum, _mm_add_epi16(lo, _mm_add_epi16(ShiftIn<1>(lo, hi), ShiftIn<2>(lo, hi))));
    }
    return sum;
}

void SmoothRowSse(Row src, ZelInt32 pitch, ZelInt32 width, ZelInt32 y, ZelUint8 *d)
{
    const __m128i z = _mm_setzero_si128();
    d[0] = At(src, pitch, y)[0];
    ZelInt32 x = 1;
    // At width 16 this runs once, for x = 1 .. 8, and the scalar loop finishes 9 .. 14.
    for (; x + 15 <= width; x += 8) {
        const __m128i c = _mm_unpacklo_epi8(Load8(At(src, pitch, y) + x), z);
        __m128i v = _mm_add_epi16(Window9x8(src, pitch, x, y), _mm_mullo_epi16(c, _mm_set1_epi16(7)));
        v = _mm_srli_epi16(_mm_add_epi16(v, _mm_set1_epi16(8)), 4);
        Store8(d + x, _mm_packus_epi16(v, v));
    }
    for (; x < width - 1; ++x) d[x] = SmoothSample(src, pitch, x, y);
    d[width - 1] = At(src, pitch, y)[width - 1];
}

#endif

} // namespace

extern "C" {

void ZelSmooth3x3(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelUint32 height, ZelUint8 *dst,
                  ZelInt32 dstPitch, ZelBool hasRowAbove, ZelBool hasRowBelow)
{
    const ZelInt32 w = ZelInt32(width), h = ZelInt32(height);
    for (ZelInt32 y = 0; y < h; ++y) {
        ZelUint8 *d = dst + ZelInt64(y) * dstPitch;
        Row s = At(src, srcPitch, y);
        // Below three columns there is no interior, and the edge writes further down need at least
        // one column.
        if (!Filtered(y, h, hasRowAbove, hasRowBelow) || w < 3) {
            CopyRow(s, d, width);
            continue;
        }
        d[0] = s[0];
        for (ZelInt32 x = 1; x < w - 1; ++x) d[x] = SmoothSample(src, srcPitch, x, y);
        d[w - 1] = s[w - 1];
    }
}

void ZelSharpen(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelUint32 height, ZelUint8 *tmp,
                ZelInt32 tmpPitch, ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 shift)
{
    // The whole plane is smoothed before any output is written. Afterwards src is read only at the
    // sample being replaced and neighbours come from tmp, which is what lets dst be src.
    ZelSmooth3x3(src, srcPitch, width, height, tmp, tmpPitch, false, false);
    const ZelInt32 w = ZelInt32(width), h = ZelInt32(height);
    for (ZelInt32 y = 0; y < h; ++y) {
        ZelUint8 *d = dst + ZelInt64(y) * dstPitch;
        Row s = At(src, srcPitch, y);
        // The window on these rows would reach outside tmp, where the smoothing wrote nothing.
        if (y == 0 || y == h - 1 || w < 3) {
            CopyRow(s, d, width);
            continue;
        }
        const ZelUint8 first = s[0], last = s[w - 1];
        for (ZelInt32 x = 1; x < w - 1; ++x) d[x] = SharpenSample(src, srcPitch, tmp, tmpPitch, x, y, shift);
        d[0] = first;
        d[w - 1] = last;
    }
}

void ZelDownscaleHalf(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 outWidth,
                      ZelUint32 outHeight, ZelBool hasRowAbove, ZelBool hasRowBelow)
{
    for (ZelUint32 y = 0; y < outHeight; ++y) {
        const HalfRows rows = HalfRowsOf(src, srcPitch, y, outHeight, hasRowAbove, hasRowBelow);
        ZelUint8 *d = dst + ZelInt64(y) * dstPitch;
        for (ZelUint32 x = 0; x < outWidth; ++x) d[x] = HalfSample(rows, ZelInt32(x), ZelInt32(2 * outWidth));
    }
}

#ifdef ZEL_VF_X86

void ZelSmooth3x3_Sse_(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelUint32 height, ZelUint8 *dst,
                       ZelInt32 dstPitch, ZelBool hasRowAbove, ZelBool hasRowBelow)
{
    // SmoothRowSse does not check for narrow rows itself, so this test also stands in for the
    // portable w < 3 case.
    if (width < 16 || height < 3) {
        ZelSmooth3x3(src, srcPitch, width, height, dst, dstPitch, hasRowAbove, hasRowBelow);
        return;
    }
    const ZelInt32 h = ZelInt32(height);
    for (ZelInt32 y = 0; y < h; ++y) {
        ZelUint8 *d = dst + ZelInt64(y) * dstPitch;
        if (!Filtered(y, h, hasRowAbove, hasRowBelow))
            CopyRow(At(src, srcPitch, y), d, width);
        else
            SmoothRowSse(src, srcPitch, ZelInt32(width), y, d);
    }
}

void ZelSharpen_Sse_(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelUint32 height, ZelUint8 *tmp,
                     ZelInt32 tmpPitch, ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 shift)
{
    if (width < 24 || height < 3) {
        ZelSharpen(src, srcPitch, width, height, tmp, tmpPitch, dst, dstPitch, shift);
        return;
    }
    ZelSmooth3x3_Sse_(src, srcPitch, width, height, tmp, tmpPitch, false, false);
    const ZelInt32 w = ZelInt32(width), h = ZelInt32(height);
    // The shift is known only at run time, so it goes into a register for _mm_sra_epi16.
    const __m128i z = _mm_setzero_si128(), nine = _mm_set1_epi16(9), count = _mm_cvtsi32_si128(int(shift));
    for (ZelInt32 y = 0; y < h; ++y) {
        ZelUint8 *d = dst + ZelInt64(y) * dstPitch;
        Row s = At(src, srcPitch, y);
        if (y == 0 || y == h - 1) {
            CopyRow(s, d, width);
            continue;
        }
        const ZelUint8 first = s[0], last = s[w - 1];
        ZelInt32 x = 1;
        for (; x + 15 <= w; x += 8) {
            const __m128i t = _mm_unpacklo_epi8(Load8(At(tmp, tmpPitch, y) + x), z);
            const __m128i diff = _mm_sub_epi16(_mm_mullo_epi16(t, nine), Window9x8(tmp, tmpPitch, x, y));
            // The difference stays within -2040 .. 2040, so 16 bits suffice. The arithmetic shift
            // rounds down as the scalar one does, and the unsigned saturation of the pack replaces
            // the clamp to 0 .. 255.
            const __m128i v = _mm_add_epi16(_mm_unpacklo_epi8(Load8(s + x), z), _mm_sra_epi16(diff, count));
            Store8(d + x, _mm_packus_epi16(v, v));
        }
        for (; x < w - 1; ++x) d[x] = SharpenSample(src, srcPitch, tmp, tmpPitch, x, y, shift);
        d[0] = first;
        d[w - 1] = last;
    }
}

void ZelDownscaleHalf_Sse_(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 outWidth,
                           ZelUint32 outHeight, ZelBool hasRowAbove, ZelBool hasRowBelow)
{
    if (outWidth < 24 || outHeight < 3) {
        ZelDownscaleHalf(src, srcPitch, dst, dstPitch, outWidth, outHeight, hasRowAbove, hasRowBelow);
        return;
    }
    const ZelInt32 cols = ZelInt32(2 * outWidth);
    const __m128i low = _mm_set1_epi16(0xFF);
    for (ZelUint32 y = 0; y < outHeight; ++y) {
        const HalfRows rows = HalfRowsOf(src, srcPitch, y, outHeight, hasRowAbove, hasRowBelow);
        ZelUint8 *d = dst + ZelInt64(y) * dstPitch;
        for (ZelInt32 x = 0; x < ZelInt32(outWidth); ++x) {
            // Eight outputs read source columns 2x - 2 .. 2x + 21.
            if (x >= 1 && 2 * x + 22 <= cols) {
                __m128i sum = _mm_set1_epi16(32);
                for (int j = 0; j < 4; ++j) {
                    const __m128i a = Load16(rows.r[j] + 2 * x - 2), b = Load8(rows.r[j] + 2 * x + 14);
                    // Splits the 16-bit lanes into even columns from 2x - 2 (low bytes) and odd
                    // columns from 2x - 1 (high bytes).
                    const __m128i e = _mm_and_si128(a, low), o = _mm_srli_epi16(a, 8);
                    const __m128i e2 = _mm_and_si128(b, low), o2 = _mm_srli_epi16(b, 8);
                    const __m128i outer = _mm_set1_epi16(short(kHalfWeights[j][0]));
                    const __m128i inner = _mm_set1_epi16(short(kHalfWeights[j][1]));
                    // Pairs columns 2x - 1 and 2x + 2, the outer two of each output; the next line
                    // pairs the inner 2x and 2x + 1. The total is at most 64 * 255 + 32 = 16352,
                    // so the lanes cannot overflow.
                    sum = _mm_add_epi16(sum, _mm_mullo_epi16(_mm_add_epi16(o, ShiftIn<2>(e, e2)), outer));
                    sum = _mm_add_epi16(sum, _mm_mullo_epi16(_mm_add_epi16(ShiftIn<1>(e, e2), ShiftIn<1>(o, o2)), inner));
                }
                sum = _mm_srli_epi16(sum, 6);
                Store8(d + x, _mm_packus_epi16(sum, sum));
                // The loop's own increment adds the eighth.
                x += 7;
                continue;
            }
            d[x] = HalfSample(rows, x, cols);
        }
    }
}

#else

// On other targets the same names remain available and simply forward, so callers need no platform
// check.
void ZelSmooth3x3_Sse_(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelUint32 height, ZelUint8 *dst,
                       ZelInt32 dstPitch, ZelBool hasRowAbove, ZelBool hasRowBelow)
{
    ZelSmooth3x3(src, srcPitch, width, height, dst, dstPitch, hasRowAbove, hasRowBelow);
}
void ZelSharpen_Sse_(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelUint32 height, ZelUint8 *tmp,
                     ZelInt32 tmpPitch, ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 shift)
{
    ZelSharpen(src, srcPitch, width, height, tmp, tmpPitch, dst, dstPitch, shift);
}
void ZelDownscaleHalf_Sse_(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 outWidth,
                           ZelUint32 outHeight, ZelBool hasRowAbove, ZelBool hasRowBelow)
{
    ZelDownscaleHalf(src, srcPitch, dst, dstPitch, outWidth, outHeight, hasRowAbove, hasRowBelow);
}

#endif

} // extern "C"
