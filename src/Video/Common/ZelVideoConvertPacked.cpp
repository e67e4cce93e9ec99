// RGB, M420 and yuv2 to I420, I420 to the packed 4:2:2 families and to yuv2, and the plane
// mirror. Every right shift is arithmetic (towards minus infinity).
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "Crypto/ZelRandomSource.h"
#include "Video/Common/ZelVideoConvert.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define ZEL_VIDEO_X86 1
// Turns SSSE3 on for a single function, so the rest of the file keeps the x86-64 baseline of SSE2.
// The byte shuffles, _mm_maddubs_epi16 and _mm_hadd_epi16 need it; helpers without the attribute
// use SSE2 instructions alone. A function marked this way must run on a CPU that has SSSE3.
#define ZEL_SSSE3 __attribute__((target("ssse3")))
#endif

namespace {

using Plane = const ZelUint8 *;

// The three destination planes with their pitches in bytes. The accessors return writable
// references even from a const object, because constness covers the pointers and not the bytes
// behind them. Rows are multiplied as ptrdiff_t, so a negative pitch steps backwards and a large
// plane doesn't overflow 32 bits.
struct Out {
    ZelUint8 *y, *u, *v;
    ZelInt32 yp, up, vp;
    ZelUint8 &Y(ZelUint32 x, ZelUint32 r) const { return y[std::ptrdiff_t(r) * yp + x]; }
    ZelUint8 &U(ZelUint32 j, ZelUint32 k) const { return u[std::ptrdiff_t(k) * up + j]; }
    ZelUint8 &V(ZelUint32 j, ZelUint32 k) const { return v[std::ptrdiff_t(k) * vp + j]; }
};

// Flipping is done here by renumbering source rows, so the converters write their output top-down
// in both cases. With rows = 5 and flip set, r = 0 reads row 4 and r = 4 reads row 0. r must be
// below rows, since the subtraction is unsigned.
inline Plane Row(Plane src, ZelInt32 pitch, ZelUint32 rows, bool flip, ZelUint32 r)
{
    return src + std::ptrdiff_t(flip ? rows - 1 - r : r) * pitch;
}

// Channels are held as int so that products with negative weights stay signed and can't wrap.
struct Rgb {
    int r, g, b;
};

// 32-bit RGB: luma scaled by 128; chroma from channel averages rounded up at each step.
struct Rgb32Math {
    // The weights add up to 110, so white gives 110 * 255 = 28050, >> 7 = 219, + 16 = 235, and
    // black gives 16. The result therefore needs no clamp.
    static int Luma(Rgb p) { return ((33 * p.r + 64 * p.g + 13 * p.b) >> 7) + 16; }
    // The weights add up to 0, so a grey pixel gives exactly 128. The extremes are 14280 >> 7 =
    // 111 and -14280 >> 7 = -112, which puts the result in 16..239 without a clamp. V has the same
    // sum and range.
    static int U(Rgb a) { return ((-19 * a.r - 37 * a.g + 56 * a.b) >> 7) + 128; }
    static int V(Rgb a) { return ((56 * a.r - 47 * a.g - 9 * a.b) >> 7) + 128; }
};

// Rounds halves up, as _mm_avg_epu8 does, which the vector path relies on for equal bytes: Avg(1,
// 2) is 2.
inline int Avg(int a, int b)
{
    return (a + b + 1) >> 1;
}

inline Rgb Avg(Rgb a, Rgb b)
{
    return {Avg(a.r, b.r), Avg(a.g, b.g), Avg(a.b, b.b)};
}

// r, g and b are byte positions inside the pixel, not colour values. The index is widened before
// the multiplication so that it can't wrap at 32 bits.
template <int Bpp>
inline Rgb Pixel(Plane row, ZelUint32 x, ZelUint32 r, ZelUint32 g, ZelUint32 b)
{
    Plane p = row + std::size_t(x) * Bpp;
    return {p[r], p[g], p[b]};
}

#ifdef ZEL_VIDEO_X86
// Luma of 16 pixels in four registers.
ZEL_SSSE3 inline __m128i Luma16(const __m128i *r, __m128i coeffY)
{
    // maddubs takes the pixels as unsigned and the weights as signed bytes and adds neighbouring
    // products, leaving two 16-bit halves per pixel; hadd joins the halves and keeps the pixels in
    // order. The largest sum is 28050, so the saturating additions never saturate.
    const __m128i lo = _mm_hadd_epi16(_mm_maddubs_epi16(r[0], coeffY), _mm_maddubs_epi16(r[1], coeffY));
    const __m128i hi = _mm_hadd_epi16(_mm_maddubs_epi16(r[2], coeffY), _mm_maddubs_epi16(r[3], coeffY));
    const __m128i sixteen = _mm_set1_epi16(16);
    return _mm_packus_epi16(_mm_add_epi16(_mm_srli_epi16(lo, 7), sixteen), _mm_add_epi16(_mm_srli_epi16(hi, 7), sixteen));
}

// One chroma plane's 8 samples from 8 averaged pixels in two registers.
ZEL_SSSE3 inline __m128i Chroma8(const __m128i *pairs, __m128i coeff)
{
    // Same scheme as in Luma16, but the sums can be negative, down to -14280, so the shift below
    // has to be arithmetic to match >> on a negative int in Rgb32Math.
    const __m128i sum = _mm_hadd_epi16(_mm_maddubs_epi16(pairs[0], coeff), _mm_maddubs_epi16(pairs[1], coeff));
    const __m128i c = _mm_add_epi16(_mm_srai_epi16(sum, 7), _mm_set1_epi16(128));
    // The 8 samples land in the low half and are repeated in the high half; the caller stores just
    // the low 8 bytes.
    return _mm_packus_epi16(c, c);
}

// 16 pixels of a row pair: their luma, and the 8 chroma samples of their 2 x 2 blocks. coeff*
// hold the byte weights in pixel order (the alpha position 0); every product and sum fits in
// 16 bits, and the averages round up at each step as the portable code does.
ZEL_SSSE3 void Rgb32Step16(Plane a, Plane b, ZelUint8 *ya, ZelUint8 *yb, ZelUint8 *u, ZelUint8 *v, __m128i coeffY,
                           __m128i coeffU, __m128i coeffV)
{
    __m128i ra[4], rb[4];
    for (int i = 0; i < 4; ++i) {
        // Four registers hold 64 bytes, which is exactly 16 pixels, so nothing beyond the step is
        // read. The loads are unaligned because pitches and start addresses are arbitrary.
        ra[i] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a + 16 * i));
        rb[i] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + 16 * i));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i *>(ya), Luma16(ra, coeffY));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(yb), Luma16(rb, coeffY));
    __m128i pairs[2];
    for (int i = 0; i < 2; ++i) {
        // The vertical average comes first, then the horizontal one, and the portable code must
        // keep the same order because both round up. For a block with rows 0 2 and 1 1, vertical
        // first gives Avg(1, 2) = 2, while horizontal first would give Avg(1, 1) = 1.
        const __m128i v0 = _mm_avg_epu8(ra[2 * i], rb[2 * i]), v1 = _mm_avg_epu8(ra[2 * i + 1], rb[2 * i + 1]);
        const __m128i even = _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(v0), _mm_castsi128_ps(v1), _MM_SHUFFLE(2, 0, 2, 0)));
        const __m128i odd = _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(v0), _mm_castsi128_ps(v1), _MM_SHUFFLE(3, 1, 3, 1)));
        pairs[i] = _mm_avg_epu8(even, odd);
    }
    // Stores 8 bytes and no more, so the chroma plane isn't written past the samples of this step.
    _mm_storel_epi64(reinterpret_cast<__m128i *>(u), Chroma8(pairs, coeffU));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(v), Chroma8(pairs, coeffV));
}

// Byte weights of one pixel for R, G and B at their positions, repeated over four pixels.
__m128i Weights(ZelUint32 ri, ZelUint32 gi, ZelUint32 bi, int r, int g, int b)
{
    // The array starts at zero, so the byte not named by ri, gi or bi gets weight 0 and alpha
    // drops out. For B, G, R, A order the luma weights become 13, 64, 33, 0, four times over. The
    // aligned load below needs the alignas.
    alignas(16) std::int8_t w[16] = {};
    for (int p = 0; p < 4; ++p) {
        w[4 * p + ri] = std::int8_t(r);
        w[4 * p + gi] = std::int8_t(g);
        w[4 * p + bi] = std::int8_t(b);
    }
    return _mm_load_si128(reinterpret_cast<const __m128i *>(w));
}
#endif

void Rgb32ToI420(bool vector, const Out &o, Plane src, ZelInt32 sp, ZelUint32 w, ZelUint32 h, bool flip, ZelUint32 ri,
                 ZelUint32 gi, ZelUint32 bi)
{
#ifdef ZEL_VIDEO_X86
    // The positions must be distinct and in 0..3; a larger one would index past the 16 weights.
    // The weights depend on the pixel order alone, so they are built once per picture.
    const __m128i coeffY = Weights(ri, gi, bi, 33, 64, 13), coeffU = Weights(ri, gi, bi, -19, -37, 56),
                  coeffV = Weights(ri, gi, bi, 56, -47, -9);
#else
    (void)vector;
#endif
    // One pass handles a row pair and its single chroma row. Rounding up gives an odd last row a
    // chroma row of its own.
    for (ZelUint32 k = 0; k < (h + 1) / 2; ++k) {
        const ZelUint32 r0 = 2 * k;
        const bool pair = r0 + 1 < h;
        // Without a second row b points to a again, so the unconditional reads of b further down
        // stay inside the source.
        Plane a = Row(src, sp, h, flip, r0), b = pair ? Row(src, sp, h, flip, r0 + 1) : a;
        ZelUint32 done = 0; // pixels done by the vector steps
#ifdef ZEL_VIDEO_X86
        // The vector step writes two luma rows, so a lone last row is left to the loops below.
        if (vector && pair) {
            // done stays a multiple of 16, so done / 2 is the exact chroma index to continue from.
            // With w = 35, one run covers pixels 0..31, the luma loop finishes 32..34 and the
            // chroma loop samples 16 and 17.
            for (; done + 16 <= w; done += 16) {
                Rgb32Step16(a + 4 * done, b + 4 * done, &o.Y(done, r0), &o.Y(done, r0 + 1), &o.U(done / 2, k),
                            &o.V(done / 2, k), coeffY, coeffU, coeffV);
            }
        }
#endif
        for (ZelUint32 x = done; x < w; ++x) {
            o.Y(x, r0) = ZelUint8(Rgb32Math::Luma(Pixel<4>(a, x, ri, gi, bi)));
            if (pair) o.Y(x, r0 + 1) = ZelUint8(Rgb32Math::Luma(Pixel<4>(b, x, ri, gi, bi)));
        }
        // The last sample of an odd width covers one column, for instance column 34 of a picture
        // 35 wide.
        for (ZelUint32 j = done / 2; j < (w + 1) / 2; ++j) {
            const ZelUint32 x0 = 2 * j;
            const bool wide = x0 + 1 < w;
            const Rgb p00 = Pixel<4>(a, x0, ri, gi, bi), p10 = Pixel<4>(b, x0, ri, gi, bi);
            Rgb avg;
            // A block at an odd edge averages just the pixels that exist, so no pixel outside the
            // picture is read. The colour is averaged first and converted once, unlike in the
            // 24-bit path, which converts pixels and averages the chroma.
            if (pair && wide) {
                avg = Avg(Avg(p00, p10), Avg(Pixel<4>(a, x0 + 1, ri, gi, bi), Pixel<4>(b, x0 + 1, ri, gi, bi)));
            } else if (pair) {
                avg = Avg(p00, p10);
            } else if (wide) {
                avg = Avg(p00, Pixel<4>(a, x0 + 1, ri, gi, bi));
            } else {
                avg = p00;
            }
            o.U(j, k) = ZelUint8(Rgb32Math::U(avg));
            o.V(j, k) = ZelUint8(Rgb32Math::V(avg));
        }
    }
}

// 24-bit RGB: scaled by 256; each pixel's chroma terms first, then their rounded sums.
inline int Luma24(Rgb p)
{
    // The weights add up to 220: white gives 56100 >> 8 = 219, + 16 = 235. The sum exceeds 32767,
    // which matters to the 16-bit vector version.
    return ((66 * p.r + 129 * p.g + 25 * p.b) >> 8) + 16;
}
inline int U24(Rgb p)
{
    // Returns a signed term in -112..111 without the offset of 128; the callers add that together
    // with their rounding constant.
    return (112 * p.b - 74 * p.g - 38 * p.r) >> 8;
}
inline int V24(Rgb p)
{
    return (112 * p.r - 94 * p.g - 18 * p.b) >> 8;
}

#ifdef ZEL_VIDEO_X86
// One channel of 8 three-byte pixels (bytes 0..23 as lo = 0..15 and hi = 8..23) in 16-bit lanes.
ZEL_SSSE3 inline __m128i Channel8(__m128i lo, __m128i hi, int channel)
{
    // Builds two shuffle tables. An index of -1 has its top bit set and makes the shuffle write 0,
    // so a channel byte comes from one of the two registers and the other contributes 0 to the OR.
    // The zeros at odd positions extend the bytes to 16 bits.
    alignas(16) std::int8_t a[16], b[16];
    for (int p = 0; p < 8; ++p) {
        // The largest position is 3 * 7 + 2 = 23. Pixel 5 of channel 1 sits at byte 16, which lo
        // doesn't hold, so b selects byte 16 - 8 = 8 of hi.
        const int at = 3 * p + channel;
        a[2 * p] = at < 16 ? std::int8_t(at) : std::int8_t(-1);
        b[2 * p] = at >= 16 ? std::int8_t(at - 8) : std::int8_t(-1);
        a[2 * p + 1] = b[2 * p + 1] = -1;
    }
    return _mm_or_si128(_mm_shuffle_epi8(lo, _mm_load_si128(reinterpret_cast<const __m128i *>(a))),
                        _mm_shuffle_epi8(hi, _mm_load_si128(reinterpret_cast<const __m128i *>(b))));
}

// 8 pixels of a row pair: their luma, and the 4 chroma samples of their 2 x 2 blocks. The luma
// sum stays below 2^16 (taken unsigned), each pixel's chroma terms within 16 signed bits.
ZEL_SSSE3 void Rgb24Step8(Plane a, Plane b, ZelUint8 *ya, ZelUint8 *yb, ZelUint8 *u, ZelUint8 *v, int ri, int gi, int bi)
{
    // Running chroma sums with one lane per pixel column; after both rows a lane holds two
    // vertical neighbours.
    __m128i su = _mm_setzero_si128(), sv = _mm_setzero_si128();
    const Plane rows[2] = {a, b};
    ZelUint8 *const outs[2] = {ya, yb};
    for (int i = 0; i < 2; ++i) {
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows[i]));
        // Starting at byte 8 makes the two loads overlap and end at byte 23, the last byte of the
        // 8 pixels. A load at byte 16 would read past them at the end of a row.
        const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows[i] + 8));
        const __m128i r = Channel8(lo, hi, ri), g = Channel8(lo, hi, gi), bl = Channel8(lo, hi, bi);
        // 129 * 255 = 32895 doesn't fit a signed lane, but the low 16 bits are right and the full
        // sum is at most 56100. The shift has to be logical, since an arithmetic one would treat
        // large sums as negative.
        const __m128i y = _mm_add_epi16(
            _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(r, _mm_set1_epi16(66)), _mm_mullo_epi16(g, _mm_set1_epi16(129))),
                                         _mm_mullo_epi16(bl, _mm_set1_epi16(25))),
                           8),
            _mm_set1_epi16(16));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(outs[i]), _mm_packus_epi16(y, y));
        // Both products and their difference stay within +-28560, so signed lanes are enough, and
        // the arithmetic shift rounds down as U24 does.
        const __m128i ui = _mm_srai_epi16(
            _mm_sub_epi16(_mm_mullo_epi16(bl, _mm_set1_epi16(112)),
                          _mm_add_epi16(_mm_mullo_epi16(g, _mm_set1_epi16(74)), _mm_mullo_epi16(r, _mm_set1_epi16(38)))),
            8);
        const __m128i vi = _mm_srai_epi16(
            _mm_sub_epi16(_mm_mullo_epi16(r, _mm_set1_epi16(112)),
                          _mm_add_epi16(_mm_mullo_epi16(g, _mm_set1_epi16(94)), _mm_mullo_epi16(bl, _mm_set1_epi16(18)))),
            8);
        su = _mm_add_epi16(su, ui);
        sv = _mm_add_epi16(sv, vi);
    }
    // Multiplying by ones and adding neighbours joins two columns, giving the sum of the four
    // terms in a block. 514 is 4 * 128 + 2: the offset of 128 and half the divisor for rounding.
    // Four terms of -18 give (-72 + 514) >> 2 = 110.
    const __m128i ones = _mm_set1_epi16(1), bias = _mm_set1_epi32(514);
    const __m128i cu = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(su, ones), bias), 2);
    const __m128i cv = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(sv, ones), bias), 2);
    // U takes the low four lanes and V the high four, so after the byte pack U is in bytes 0..3
    // and V in bytes 4..7. The values lie in 16..239, so neither pack clamps.
    const __m128i packed = _mm_packs_epi32(cu, cv);
    const __m128i bytes = _mm_packus_epi16(packed, packed);
    const std::int32_t u4 = _mm_cvtsi128_si32(bytes), v4 = _mm_cvtsi128_si32(_mm_srli_si128(bytes, 4));
    // Copies exactly 4 bytes, and does so without needing the destination to be aligned.
    std::memcpy(u, &u4, 4);
    std::memcpy(v, &v4, 4);
}
#endif

void Rgb24ToI420(bool vector, const Out &o, Plane src, ZelInt32 sp, ZelUint32 w, ZelUint32 h, bool flip, ZelUint32 ri,
                 ZelUint32 gi, ZelUint32 bi)
{
    // Rows must run top-down and samples left to right, because the corner case below reads chroma
    // that this loop wrote earlier.
    for (ZelUint32 k = 0; k < (h + 1) / 2; ++k) {
        const ZelUint32 r0 = 2 * k;
        const bool pair = r0 + 1 < h;
        Plane a = Row(src, sp, h, flip, r0), b = pair ? Row(src, sp, h, flip, r0 + 1) : a;
        ZelUint32 done = 0; // pixels done by the vector steps
#ifdef ZEL_VIDEO_X86
        if (vector && pair) {
            // The step is 8 pixels or 24 source bytes, half the width of the 32-bit step; done
            // stays even, so done / 2 is exact.
            for (; done + 8 <= w; done += 8) {
                Rgb24Step8(a + 3 * done, b + 3 * done, &o.Y(done, r0), &o.Y(done, r0 + 1), &o.U(done / 2, k),
                           &o.V(done / 2, k), int(ri), int(gi), int(bi));
            }
        }
#else
        (void)vector;
#endif
        for (ZelUint32 x = done; x < w; ++x) {
            o.Y(x, r0) = ZelUint8(Luma24(Pixel<3>(a, x, ri, gi, bi)));
            if (pair) o.Y(x, r0 + 1) = ZelUint8(Luma24(Pixel<3>(b, x, ri, gi, bi)));
        }
        for (ZelUint32 j = done / 2; j < (w + 1) / 2; ++j) {
            const ZelUint32 x0 = 2 * j;
            const bool wide = x0 + 1 < w;
            const Rgb p00 = Pixel<3>(a, x0, ri, gi, bi);
            int u, v;
            if (pair && wide) {
                const Rgb p01 = Pixel<3>(a, x0 + 1, ri, gi, bi), p10 = Pixel<3>(b, x0, ri, gi, bi),
                          p11 = Pixel<3>(b, x0 + 1, ri, gi, bi);
                // The same constant as in Rgb24Step8, so that both paths round alike.
                u = (U24(p00) + U24(p01) + U24(p10) + U24(p11) + 514) >> 2;
                v = (V24(p00) + V24(p01) + V24(p10) + V24(p11) + 514) >> 2;
            } else if (pair || wide) {
                // Two pixels remain, either one above the other or side by side. 257 is 2 * 128 +
                // 1, the offset and the rounding half for a division by 2.
                const Rgb other = pair ? Pixel<3>(b, x0, ri, gi, bi) : Pixel<3>(a, x0 + 1, ri, gi, bi);
                u = (U24(p00) + U24(other) + 257) >> 1;
                v = (V24(p00) + V24(other) + 257) >> 1;
            } else if (k > 0 && j > 0) {
                // The bottom-right pixel of an odd x odd picture: its own luma (above), and the
                // rounded-up average of the chroma samples above it and to its left.
                u = Avg(o.U(j, k - 1), o.U(j - 1, k));
                v = Avg(o.V(j, k - 1), o.V(j - 1, k));
            } else if (k > 0 || j > 0) {
                // A picture one pixel wide or one pixel high has a single neighbour to take from:
                // in a 1 x 3 picture sample (0, 1) repeats (0, 0), in a 3 x 1 picture sample (1,
                // 0) does.
                u = k > 0 ? o.U(j, k - 1) : o.U(j - 1, k);
                v = k > 0 ? o.V(j, k - 1) : o.V(j - 1, k);
            } else {
                // A 1 x 1 picture has no earlier sample, so the pixel's own terms are used.
                u = U24(p00) + 128;
                v = V24(p00) + 128;
            }
            o.U(j, k) = ZelUint8(u);
            o.V(j, k) = ZelUint8(v);
        }
    }
}

#ifdef ZEL_VIDEO_X86
// Splits 16 interleaved pairs into 16 first and 16 second bytes.
inline void SplitPairs(Plane src, ZelUint8 *first, ZelUint8 *second)
{
    // In a little-endian 16-bit lane the first byte of a pair is the low half, so the mask keeps
    // it and the shift by 8 yields the second. Both are at most 255, so the saturating pack leaves
    // them unchanged.
    const __m128i mask = _mm_set1_epi16(0x00FF);
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 16));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(first),
                     _mm_packus_epi16(_mm_and_si128(a, mask), _mm_and_si128(b, mask)));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(second), _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8)));
}
#endif

void M420ToI420(bool vector, const Out &o, Plane src, ZelInt32 sp, ZelUint32 w, ZelUint32 h, bool flip)
{
    // Complete row pairs only: with an odd height the last luma row and its chroma row are left
    // untouched.
    const ZelUint32 pairs = h / 2;
    for (ZelUint32 k = 0; k < pairs; ++k) {
        // The pitch here steps over a whole group of two luma rows and one interleaved chroma row,
        // which lie w bytes apart inside it. With w = 6 luma starts at bytes 0 and 6 and chroma at
        // byte 12.
        Plane group = Row(src, sp, pairs, flip, k);
        Plane l0 = group, l1 = group + w, c = group + 2 * std::size_t(w);
        // Row has reversed the order of the groups; the two luma rows inside a group must be
        // swapped as well. The chroma row serves both, so it stays.
        if (flip) std::swap(l0, l1);
        std::memcpy(&o.Y(0, 2 * k), l0, w);
        std::memcpy(&o.Y(0, 2 * k + 1), l1, w);
        ZelUint32 j = 0;
#ifdef ZEL_VIDEO_X86
        if (vector) {
            // A run takes 16 pairs, 32 chroma bytes, and so spans 32 pixels; the loop below
            // finishes the rest.
            for (; j + 16 <= w / 2; j += 16) SplitPairs(c + 2 * j, &o.U(j, k), &o.V(j, k));
        }
#else
        (void)vector;
#endif
        for (; j < w / 2; ++j) {
            o.U(j, k) = c[2 * j];
            o.V(j, k) = c[2 * j + 1];
        }
    }
}

inline ZelUint8 Yuv2Luma(int y)
{
    // Maps 0..255 to 16..235: 255 * 220 >> 8 = 219, + 16 = 235.
    return ZelUint8(((y * 220) >> 8) + 16);
}

inline int Yuv2Chroma(ZelUint8 s)
{
    // The byte is read as two's complement, so 0 is neutral. The result runs from -128 * 113 >> 7
    // = -113 to 127 * 113 >> 7 = 112; callers add the offset.
    return (int(std::int8_t(s)) * 113) >> 7;
}

#ifdef ZEL_VIDEO_X86
// Scaled signed chroma of 8 pixel pairs (32 bytes) in 16-bit lanes U, V, U, V ...
inline void Yuv2Chroma16(Plane p, __m128i *lo, __m128i *hi)
{
    // A 16-bit lane holds luma in its low byte and chroma in its high byte. Shifting right by 8
    // arithmetically drops the luma and extends the sign, and -128 * 113 = -14464 still fits the
    // lane.
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16));
    const __m128i k = _mm_set1_epi16(113);
    *lo = _mm_srai_epi16(_mm_mullo_epi16(_mm_srai_epi16(a, 8), k), 7);
    *hi = _mm_srai_epi16(_mm_mullo_epi16(_mm_srai_epi16(b, 8), k), 7);
}

// Luma of 16 pixels (32 bytes) mapped to 16..235.
inline __m128i Yuv2Luma16(Plane p)
{
    const __m128i mask = _mm_set1_epi16(0x00FF), k = _mm_set1_epi16(220), sixteen = _mm_set1_epi16(16);
    const __m128i a = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)), mask);
    const __m128i b = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16)), mask);
    // With luma moved up by 8 bits, the high half of the product is y * 220 >> 8 directly, as in
    // Yuv2Luma.
    return _mm_packus_epi16(_mm_add_epi16(_mm_mulhi_epu16(_mm_slli_epi16(a, 8), k), sixteen),
                            _mm_add_epi16(_mm_mulhi_epu16(_mm_slli_epi16(b, 8), k), sixteen));
}

// 16 pixels of a row pair.
void Yuv2Step16(Plane a, Plane b, ZelUint8 *ya, ZelUint8 *yb, ZelUint8 *u, ZelUint8 *v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i *>(ya), Yuv2Luma16(a));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(yb), Yuv2Luma16(b));
    __m128i a0, a1, b0, b1;
    Yuv2Chroma16(a, &a0, &a1);
    Yuv2Chroma16(b, &b0, &b1);
    // ((a + b - 255) >> 1) modulo 256: the rounded-up average plus 128.
    const __m128i mask = _mm_set1_epi16(0x00FF), off = _mm_set1_epi16(255);
    // For -89 and 44 this gives -300 >> 1 = -150, and masking to 8 bits makes it 106, which is -22
    // + 128. Without the mask the saturating pack would turn negative values into 0.
    const __m128i c0 = _mm_and_si128(_mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(a0, b0), off), 1), mask);
    const __m128i c1 = _mm_and_si128(_mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(a1, b1), off), 1), mask);
    const __m128i uv = _mm_packus_epi16(c0, c1);
    const __m128i zero = _mm_setzero_si128();
    // uv holds U and V bytes alternately, so mask and shift separate them into 8 samples for the
    // two planes.
    _mm_storel_epi64(reinterpret_cast<__m128i *>(u), _mm_packus_epi16(_mm_and_si128(uv, mask), zero));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(v), _mm_packus_epi16(_mm_srli_epi16(uv, 8), zero));
}
#endif

void Yuv2ToI420(bool vector, const Out &o, Plane src, ZelInt32 sp, ZelUint32 w, ZelUint32 h, bool flip)
{
    for (ZelUint32 k = 0; k < (h + 1) / 2; ++k) {
        const ZelUint32 r0 = 2 * k;
        const bool pair = r0 + 1 < h;
        Plane a = Row(src, sp, h, flip, r0), b = pair ? Row(src, sp, h, flip, r0 + 1) : a;
        // Counts pixel pairs, not pixels: a pair is 4 source bytes, 2 luma samples and 1 sample in
        // either chroma plane.
        ZelUint32 first = 0; // pairs done by the vector steps
#ifdef ZEL_VIDEO_X86
        if (vector && pair) {
            for (; first + 8 <= w / 2; first += 8) {
                Yuv2Step16(a + 4 * first, b + 4 * first, &o.Y(2 * first, r0), &o.Y(2 * first, r0 + 1), &o.U(first, k),
                           &o.V(first, k));
            }
        }
#else
        (void)vector;
#endif
        // An odd last column has no complete pair and is neither read nor written.
        for (ZelUint32 j = first; j < w / 2; ++j) {
            o.Y(2 * j, r0) = Yuv2Luma(a[4 * j]);
            o.Y(2 * j + 1, r0) = Yuv2Luma(a[4 * j + 2]);
            if (pair) {
                o.Y(2 * j, r0 + 1) = Yuv2Luma(b[4 * j]);
                o.Y(2 * j + 1, r0 + 1) = Yuv2Luma(b[4 * j + 2]);
                // Subtracting 255 equals adding 1 for rounding and subtracting 256; after the
                // halving and the cast to 8 bits that is the rounded-up average plus 128. The
                // vector step uses the same form.
                o.U(j, k) = ZelUint8((Yuv2Chroma(a[4 * j + 1]) + Yuv2Chroma(b[4 * j + 1]) - 255) >> 1);
                o.V(j, k) = ZelUint8((Yuv2Chroma(a[4 * j + 3]) + Yuv2Chroma(b[4 * j + 3]) - 255) >> 1);
            } else {
                // A lone row has nothing to average with, so its scaled chroma just gets the
                // offset.
                o.U(j, k) = ZelUint8(Yuv2Chroma(a[4 * j + 1]) + 128);
                o.V(j, k) = ZelUint8(Yuv2Chroma(a[4 * j + 3]) + 128);
            }
        }
    }
}

// Table noise for the packed destinations: all three offsets are multiples of 8.
struct PackedDither {
    int level = 0;
    // w8 and c8 are the distances in the noise table between consecutive luma rows and consecutive
    // chroma rows.
    ZelUint32 oy = 0, ou = 0, ov = 0, w8 = 0, c8 = 0;
    int Luma(int y, ZelUint32 x, ZelUint32 r) const
    {
        if (level == 0) return y;
        // Half of the divisor 1 << (3 - level), for rounding: 2 at level 1, 1 at level 2 and 0 at
        // level 3, where nothing is divided. A table value of 5 adds (5 + 2) >> 2 = 1 at level 1
        // and 5 at level 3.
        static constexpr int kH1[4] = {0, 2, 1, 0};
        const int n = ZelDitherNoiseTable[(oy + r * w8 + x) % ZEL_DITHER_NOISE_TABLE_SIZE];
        return std::clamp(y + ((n + kH1[level]) >> (3 - level)), 0, 255);
    }
    int Chroma(int s, ZelUint32 offset, ZelUint32 j, ZelUint32 k) const
    {
        if (level == 0) return s;
        // Chroma is shifted one bit further than luma, so at the same level it gets about half the
        // noise amplitude.
        static constexpr int kH2[4] = {0, 4, 2, 1};
        // The row index is the chroma row k, so both picture rows of a pair receive the same
        // chroma noise.
        const int n = ZelDitherNoiseTable[(offset + k * c8 + j) % ZEL_DITHER_NOISE_TABLE_SIZE];
        return std::clamp(s + ((n + kH2[level]) >> (4 - level)), 0, 255);
    }
};

#ifdef ZEL_VIDEO_X86
// 16 pixels of one row: luma, and the 8 chroma samples of its pairs.
template <bool Uyvy>
void PackRow16(Plane y, Plane u, Plane v, ZelUint8 *dst)
{
    const __m128i yy = _mm_loadu_si128(reinterpret_cast<const __m128i *>(y));
    const __m128i uv = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(u)),
                                         _mm_loadl_epi64(reinterpret_cast<const __m128i *>(v)));
    // Interleaving luma with the U, V sequence yields Y U Y V, or U Y V Y when the chroma operand
    // comes first. The low and high halves are 8 pixels or 16 bytes each.
    const __m128i lo = Uyvy ? _mm_unpacklo_epi8(uv, yy) : _mm_unpacklo_epi8(yy, uv);
    const __m128i hi = Uyvy ? _mm_unpackhi_epi8(uv, yy) : _mm_unpackhi_epi8(yy, uv);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), lo);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 16), hi);
}
#endif

void I420ToPacked(bool uyvy, bool vector, Plane sy, ZelInt32 syp, Plane su, ZelInt32 sup, Plane sv, ZelInt32 svp,
                  ZelUint8 *dst, ZelInt32 dp, ZelUint32 w, ZelUint32 h, ZelUint32 level, ZelUint32 oy, ZelUint32 ou,
                  ZelUint32 ov)
{
    PackedDither d;
    // The rounding tables have four entries, so higher levels count as 3.
    d.level = int(std::min<ZelUint32>(level, 3));
    // The mask keeps a multiple of 8 in 0..16376, whatever 32-bit value arrives: 99 becomes 96 and
    // 16383 becomes 16376.
    d.oy = oy & 16376;
    d.ou = ou & 16376;
    d.ov = ov & 16376;
    // Rounds the table strides up to 8, so a width of 67 gives 72 for luma and 33 pairs give 40
    // for chroma.
    d.w8 = (w + 7) & ~7u;
    d.c8 = (w / 2 + 7) & ~7u;
    // Byte positions of the two luma samples, U and V inside a 4-byte group; the portable loop
    // needs no branch on the format.
    const int iy0 = uyvy ? 1 : 0, iu = uyvy ? 0 : 1, iy1 = uyvy ? 3 : 2, iv = uyvy ? 2 : 3;
    // Complete 2 x 2 blocks only: an odd last row or column leaves its destination bytes as they
    // were.
    for (ZelUint32 k = 0; k < h / 2; ++k) {
        Plane u = su + std::ptrdiff_t(k) * sup, v = sv + std::ptrdiff_t(k) * svp;
        for (ZelUint32 i = 0; i < 2; ++i) {
            const ZelUint32 r = 2 * k + i;
            Plane y = sy + std::ptrdiff_t(r) * syp;
            ZelUint8 *out = dst + std::ptrdiff_t(r) * dp;
            ZelUint32 j = 0;
#ifdef ZEL_VIDEO_X86
            // The vector step adds no noise, so any dither level above 0 takes the portable loop
            // for the whole row.
            if (vector && d.level == 0) {
                for (; j + 8 <= w / 2; j += 8) {
                    if (uyvy) {
                        PackRow16<true>(y + 2 * j, u + j, v + j, out + 4 * j);
                    } else {
                        PackRow16<false>(y + 2 * j, u + j, v + j, out + 4 * j);
                    }
                }
            }
#else
            (void)vector;
#endif
            for (; j < w / 2; ++j) {
                ZelUint8 *p = out + 4 * j;
                p[iy0] = ZelUint8(d.Luma(y[2 * j], 2 * j, r));
                p[iy1] = ZelUint8(d.Luma(y[2 * j + 1], 2 * j + 1, r));
                p[iu] = ZelUint8(d.Chroma(u[j], d.ou, j, k));
                p[iv] = ZelUint8(d.Chroma(v[j], d.ov, j, k));
            }
        }
    }
}

void DrawAndPack(bool uyvy, bool vector, Plane sy, ZelInt32 syp, Plane su, ZelInt32 sup, Plane sv, ZelInt32 svp,
                 ZelUint8 *dst, ZelInt32 dp, ZelUint32 w, ZelUint32 h, ZelUint32 level)
{
    ZelUint32 offsets[3] = {0, 0, 0};
    // Random bytes are drawn only when noise is wanted, so a plain conversion gives the same
    // output for the same input without touching the random source.
    if (level != 0) {
        for (ZelUint32 &o : offsets) (void)ZelRandomGetBytes(&o, sizeof o);
    }
    I420ToPacked(uyvy, vector, sy, syp, su, sup, sv, svp, dst, dp, w, h, level, offsets[0], offsets[1], offsets[2]);
}

#ifdef ZEL_VIDEO_X86
ZEL_SSSE3 void MirrorRowVector(Plane src, ZelUint8 *dst, ZelUint32 w)
{
    // _mm_set_epi8 lists the highest byte first, so result byte 0 takes source byte 15 and byte 15
    // takes byte 0.
    const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    ZelUint32 x = 0;
    for (; x + 16 <= w; x += 16) {
        // Blocks come from the right end of the source while the destination fills from the left.
        // With w = 20 the first load covers source bytes 4..19, and the loop below copies 3..0
        // into 16..19.
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + w - x - 16));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + x), _mm_shuffle_epi8(v, reverse));
    }
    for (; x < w; ++x) dst[x] = src[w - 1 - x];
}
#endif

void Mirror(bool vector, Plane src, ZelInt32 sp, ZelUint8 *dst, ZelInt32 dp, ZelUint32 w, ZelUint32 h)
{
    for (ZelUint32 r = 0; r < h; ++r) {
        Plane s = src + std::ptrdiff_t(r) * sp;
        ZelUint8 *d = dst + std::ptrdiff_t(r) * dp;
        // True when the two rows share no byte. A 16-byte store into an overlapping row could
        // overwrite source pixels before they are loaded; overlapping rows use the byte loop with
        // or without the vector flag, so both variants give equal bytes.
        const bool apart = d + w <= s || s + w <= d;
#ifdef ZEL_VIDEO_X86
        if (vector && apart && w >= 16) {
            MirrorRowVector(s, d, w);
            continue;
        }
#else
        (void)vector;
        (void)apart;
#endif
        for (ZelUint32 x = 0; x < w; ++x) d[x] = s[w - 1 - x];
    }
}

} // namespace

extern "C" {

// Generates the exported converters, which differ just in their body expression. That expression
// may use o, src, srcPitch, width, height and flipped. The flip argument counts by its low byte
// alone, so 0x100 means no flip.
#define ZEL_TO_I420(name, body)                                                                            \
    void name(ZelUint8 *dstY, ZelInt32 dstYPitch, ZelUint8 *dstU, ZelInt32 dstUPitch, ZelUint8 *dstV,         \
              ZelInt32 dstVPitch, const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelUint32 height,   \
              ZelUint32 flip)                                                                                \
    {                                                                                                      \
        const Out o{dstY, dstU, dstV, dstYPitch, dstUPitch, dstVPitch};                                      \
        const bool flipped = (flip & 0xFF) != 0;                                                           \
        body;                                                                                              \
    }
// The three trailing numbers are the byte positions of R, G and B in a pixel: 0, 1, 2 for RGBA, 2,
// 1, 0 for BGRA and 1, 2, 3 for ARGB, where alpha comes first. The _C twins pass false and run the
// portable loops.
ZEL_TO_I420(ZelConvertRgbaToI420_Sse_, Rgb32ToI420(true, o, src, srcPitch, width, height, flipped, 0, 1, 2))
ZEL_TO_I420(ZelConvertBgraToI420_Sse_, Rgb32ToI420(true, o, src, srcPitch, width, height, flipped, 2, 1, 0))
ZEL_TO_I420(ZelConvertArgbToI420_Sse_, Rgb32ToI420(true, o, src, srcPitch, width, height, flipped, 1, 2, 3))
ZEL_TO_I420(ZelConvertRgbaToI420_C, Rgb32ToI420(false, o, src, srcPitch, width, height, flipped, 0, 1, 2))
ZEL_TO_I420(ZelConvertBgraToI420_C, Rgb32ToI420(false, o, src, srcPitch, width, height, flipped, 2, 1, 0))
ZEL_TO_I420(ZelConvertArgbToI420_C, Rgb32ToI420(false, o, src, srcPitch, width, height, flipped, 1, 2, 3))
ZEL_TO_I420(ZelConvertRgb24ToI420_Sse_, Rgb24ToI420(true, o, src, srcPitch, width, height, flipped, 0, 1, 2))
ZEL_TO_I420(ZelConvertBgr24ToI420_Sse_, Rgb24ToI420(true, o, src, srcPitch, width, height, flipped, 2, 1, 0))
ZEL_TO_I420(ZelConvertRgb24ToI420_C, Rgb24ToI420(false, o, src, srcPitch, width, height, flipped, 0, 1, 2))
ZEL_TO_I420(ZelConvertBgr24ToI420_C, Rgb24ToI420(false, o, src, srcPitch, width, height, flipped, 2, 1, 0))
ZEL_TO_I420(ZelConvertM420ToI420_Sse_, M420ToI420(true, o, src, srcPitch, width, height, flipped))
ZEL_TO_I420(ZelConvertM420ToI420_C, M420ToI420(false, o, src, srcPitch, width, height, flipped))
ZEL_TO_I420(ZelConvertYuv2ToI420_Sse_, Yuv2ToI420(true, o, src, srcPitch, width, height, flipped))
ZEL_TO_I420(ZelConvertYuv2ToI420_C, Yuv2ToI420(false, o, src, srcPitch, width, height, flipped))
#undef ZEL_TO_I420

void ZelConvertRgb32ToI420_Sse_(ZelUint8 *dstY, ZelInt32 dstYPitch, ZelUint8 *dstU, ZelInt32 dstUPitch,
                                ZelUint8 *dstV, ZelInt32 dstVPitch, const ZelUint8 *src, ZelInt32 srcPitch,
                                ZelUint32 width, ZelUint32 height, ZelUint32 flip, ZelUint32 r, ZelUint32 g,
                                ZelUint32 b)
{
    const Out o{dstY, dstU, dstV, dstYPitch, dstUPitch, dstVPitch};
    // The caller supplies the byte positions, under the rule noted in Rgb32ToI420: distinct values
    // in 0..3.
    Rgb32ToI420(true, o, src, srcPitch, width, height, (flip & 0xFF) != 0, r, g, b);
}

// Generates the exported I420 to packed converters; they go through DrawAndPack, so a dithered
// result varies with the drawn offsets.
#define ZEL_TO_PACKED(name, uyvy, vector)                                                                  \
    void name(const ZelUint8 *srcY, ZelInt32 srcYPitch, const ZelUint8 *srcU, ZelInt32 srcUPitch,            \
              const ZelUint8 *srcV, ZelInt32 srcVPitch, ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 width,     \
              ZelUint32 height, ZelUint32 ditherLevel)                                                       \
    {                                                                                                      \
        DrawAndPack(uyvy, vector, srcY, srcYPitch, srcU, srcUPitch, srcV, srcVPitch, dst, dstPitch, width,     \
                    height, ditherLevel);                                                                  \
    }
ZEL_TO_PACKED(ZelConvertI420ToYuyv_Sse_, false, true)
ZEL_TO_PACKED(ZelConvertI420ToUyvy_Sse_, true, true)
ZEL_TO_PACKED(ZelConvertI420ToYuyv_C, false, false)
ZEL_TO_PACKED(ZelConvertI420ToUyvy_C, true, false)
#undef ZEL_TO_PACKED

void ZelConvertI420ToPackedAt_(ZelBool uyvy, ZelBool vector, const ZelUint8 *srcY, ZelInt32 srcYPitch,
                               const ZelUint8 *srcU, ZelInt32 srcUPitch, const ZelUint8 *srcV, ZelInt32 srcVPitch,
                               ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 width, ZelUint32 height,
                               ZelUint32 ditherLevel, ZelUint32 offsetY, ZelUint32 offsetU, ZelUint32 offsetV)
{
    // Takes the noise offsets from the caller instead of drawing them, so a dithered result can be
    // repeated exactly.
    I420ToPacked(uyvy, vector, srcY, srcYPitch, srcU, srcUPitch, srcV, srcVPitch, dst, dstPitch, width, height,
                 ditherLevel, offsetY, offsetU, offsetV);
}

void ZelConvertI420ToYuv2(const ZelUint8 *srcY, ZelInt32 srcYPitch, const ZelUint8 *srcU, ZelInt32 srcUPitch,
                          const ZelUint8 *srcV, ZelInt32 srcVPitch, ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 width,
                          ZelUint32 height)
{
    // A picture without one complete 2 x 2 block writes nothing.
    if (width < 2 || height < 2) return;
    // Turns chroma centred on 128 into a signed byte. 128 gives 32768 >> 7 = 256, which the cast
    // wraps to 0; 240 gives 382, wrapped to 126; 16 gives 129, the byte for -127.
    auto signedChroma = [](int c) { return ZelUint8((c * 145 + 14208) >> 7); };
    for (ZelUint32 k = 0; k < height / 2; ++k) {
        // The chroma row is fetched once per pair and written to both output rows, since the
        // packed format has chroma on every row.
        Plane u = srcU + std::ptrdiff_t(k) * srcUPitch, v = srcV + std::ptrdiff_t(k) * srcVPitch;
        for (ZelUint32 i = 0; i < 2; ++i) {
            Plane y = srcY + std::ptrdiff_t(2 * k + i) * srcYPitch;
            ZelUint8 *out = dst + std::ptrdiff_t(2 * k + i) * dstPitch;
            for (ZelUint32 j = 0; j < width / 2; ++j) {
                // Luma is copied as it stands, without a change of range.
                out[4 * j] = y[2 * j];
                out[4 * j + 1] = signedChroma(u[j]);
                out[4 * j + 2] = y[2 * j + 1];
                out[4 * j + 3] = signedChroma(v[j]);
            }
        }
    }
}

void ZelMirrorPlaneHorizontal(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch,
                              ZelUint32 width, ZelUint32 height)
{
    Mirror(true, src, srcPitch, dst, dstPitch, width, height);
}

void ZelMirrorPlaneHorizontal_C(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch,
                                ZelUint32 width, ZelUint32 height)
{
    Mirror(false, src, srcPitch, dst, dstPitch, width, height);
}

} // extern "C"
