#include "Video/Common/ZelVideoResample.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#define ZEL_RS_X86 1
#define ZEL_RS_SSSE3 __attribute__((target("ssse3")))
#include "Video/Common/ZelVideoSimdInternal.h"
#endif

namespace {

using Row = const ZelUint8 *;

ZelUint8 Clamp255(int v) { return ZelUint8(v < 0 ? 0 : v > 255 ? 255 : v); }

// The source position of every output: p(k) = ceil(k x in / out), found incrementally.
class Positions {
public:
    Positions(ZelUint32 in, ZelUint32 out) : in_(in), out_(out), counter_(out) {}
    ZelInt32 Next()
    {
        while (counter_ > out_) {
            counter_ -= out_;
            ++p_;
        }
        counter_ += in_;
        return p_;
    }

private:
    ZelUint64 in_, out_, counter_;
    ZelInt32 p_ = 0;
};

ZelInt32 ClampIndex(ZelInt32 i, ZelUint32 size) { return i < 0 ? 0 : i >= ZelInt32(size) ? ZelInt32(size) - 1 : i; }

// One polyphase output over taps source samples at(p + t - taps / 2).
template <int Taps, class At>
ZelUint8 Polyphase(const ZelInt8 *c, ZelInt32 p, ZelUint32 size, At at, ZelInt32 rounding, ZelUint32 shift)
{
    int sum = rounding;
    for (int t = 0; t < Taps; ++t) sum += c[t] * int(at(ClampIndex(p + t - Taps / 2, size)));
    return Clamp255(sum >> shift);
}

template <int Taps>
void ScaleHorizontal(Row src, ZelInt32 srcPitch, ZelUint32 inWidth, ZelUint32 rows, ZelUint8 *dst, ZelInt32 dstPitch,
                     ZelUint32 outWidth, const ZelInt8 *table, ZelUint32 tableCount, ZelInt32 rounding, ZelUint32 shift)
{
    if (inWidth == 0 || outWidth == 0 || tableCount == 0) return;
    for (ZelUint32 y = 0; y < rows; ++y) {
        Row s = src + ZelInt64(y) * srcPitch;
        ZelUint8 *d = dst + ZelInt64(y) * dstPitch;
        Positions pos(inWidth, outWidth);
        for (ZelUint32 k = 0; k < outWidth; ++k) {
            d[k] = Polyphase<Taps>(table + Taps * (k % tableCount), pos.Next(), inWidth, [s](ZelInt32 i) { return s[i]; },
                                   rounding, shift);
        }
    }
}

template <int Taps>
void ScaleVertical(Row src, ZelInt32 srcPitch, ZelUint32 width, ZelUint32 inRows, ZelUint8 *dst, ZelInt32 dstPitch,
                   ZelUint32 outRows, const ZelInt8 *table, ZelUint32 tableCount, ZelInt32 rounding, ZelUint32 shift,
                   ZelUint32 fromColumn = 0)
{
    if (inRows == 0 || outRows == 0 || tableCount == 0) return;
    Positions pos(inRows, outRows);
    for (ZelUint32 k = 0; k < outRows; ++k) {
        const ZelInt32 p = pos.Next();
        const ZelInt8 *c = table + Taps * (k % tableCount);
        ZelUint8 *d = dst + ZelInt64(k) * dstPitch;
        for (ZelUint32 x = fromColumn; x < width; ++x)
            d[x] = Polyphase<Taps>(c, p, inRows, [src, srcPitch, x](ZelInt32 i) { return src[ZelInt64(i) * srcPitch + x]; },
                                   rounding, shift);
    }
}

constexpr int kGauss[5] = {1, 4, 6, 4, 1};

// The source row of picture row r (-2 .. 2 x outHeight + 1) for the Gaussian downscale.
Row GaussianRow(Row src, ZelInt32 pitch, ZelInt32 r, ZelInt32 rows, bool above, bool below)
{
    if (r < 0 && !above) r = 0;
    if (r >= rows && !below) r = rows - 1;
    return src + ZelInt64(r) * pitch;
}

ZelUint8 GaussianSample(Row src, ZelInt32 pitch, ZelInt32 x, ZelInt32 y, ZelInt32 cols, ZelInt32 rows, bool above, bool below)
{
    int sum = 128;
    for (int j = -2; j <= 2; ++j) {
        Row r = GaussianRow(src, pitch, 2 * y + j, rows, above, below);
        int line = 0;
        for (int i = -2; i <= 2; ++i) line += kGauss[i + 2] * r[std::clamp(2 * x + i, 0, cols - 1)];
        sum += kGauss[j + 2] * line;
    }
    return ZelUint8(sum >> 8);
}

ZelUint8 Down4Sample(Row src, ZelInt32 pitch, ZelUint32 x, ZelUint32 y)
{
    static constexpr int w[4] = {1, 3, 3, 1};
    int sum = 32;
    for (int j = 0; j < 4; ++j) {
        Row r = src + ZelInt64(4 * y + j) * pitch + 4 * x;
        sum += w[j] * (r[0] + 3 * r[1] + 3 * r[2] + r[3]);
    }
    return ZelUint8(sum >> 6);
}

// The 5x5 smoothing of one sample, in 16-bit unsigned arithmetic.
ZelUint8 Smooth5Sample(Row src, ZelInt32 pitch, ZelInt32 x, ZelInt32 y, ZelUint32 strength)
{
    ZelUint16 sum = 0;
    for (int j = -2; j <= 2; ++j)
        for (int i = -2; i <= 2; ++i) sum = ZelUint16(sum + src[ZelInt64(y + j) * pitch + x + i]);
    const ZelUint16 centreWeight = ZelUint16(256 - 25 * strength);
    const ZelUint16 v = ZelUint16(centreWeight * src[ZelInt64(y) * pitch + x] + strength * sum + 128);
    return ZelUint8(v >> 8);
}

#ifdef ZEL_RS_X86

using zel::video::Load16;
using zel::video::Load8;
using zel::video::ShiftIn;
using zel::video::Store8;

// The 4:1 downscale's pair sums of the four outputs whose 16 columns start at c: each row's
// groups weighted 1 3 3 1 into two pairs, the rows weighted 1 3 3 1.
ZEL_RS_SSSE3 inline __m128i Down4Pairs(Row r0, Row r1, Row r2, Row r3, ZelUint32 c, __m128i w)
{
    const __m128i a0 = _mm_maddubs_epi16(Load16(r0 + c), w), a1 = _mm_maddubs_epi16(Load16(r1 + c), w);
    const __m128i a2 = _mm_maddubs_epi16(Load16(r2 + c), w), a3 = _mm_maddubs_epi16(Load16(r3 + c), w);
    const __m128i middle = _mm_add_epi16(a1, a2);
    return _mm_add_epi16(_mm_add_epi16(a0, a3), _mm_add_epi16(middle, _mm_add_epi16(middle, middle)));
}

// Output row y of the 4:1 downscale from column x on, eight outputs a step, then four, then one
// at a time. Each row's groups of four weighted 1 3 3 1 into pairs (s0 + 3 s1, 3 s2 + s3: at most
// 1020) by one multiply-add, the four rows' pairs weighted 1 3 3 1 (at most 8160), then each
// group's two pairs added (at most 16320): 16-bit lanes throughout, the plain sums exactly.
ZEL_RS_SSSE3 __attribute__((always_inline)) inline void Down4RowFrom(const ZelUint8 *src, ZelInt32 srcPitch,
                                                                      ZelUint8 *d, ZelUint32 y, ZelUint32 x,
                                                                      ZelUint32 outWidth)
{
    const __m128i w = _mm_setr_epi8(1, 3, 3, 1, 1, 3, 3, 1, 1, 3, 3, 1, 1, 3, 3, 1), round = _mm_set1_epi16(32);
    Row r0 = src + ZelInt64(4 * y) * srcPitch, r1 = r0 + srcPitch, r2 = r1 + srcPitch, r3 = r2 + srcPitch;
    for (; x + 8 <= outWidth; x += 8) {
        const __m128i sums =
            _mm_hadd_epi16(Down4Pairs(r0, r1, r2, r3, 4 * x, w), Down4Pairs(r0, r1, r2, r3, 4 * x + 16, w));
        const __m128i out = _mm_srli_epi16(_mm_add_epi16(sums, round), 6);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(d + x), _mm_packus_epi16(out, out));
    }
    if (x + 4 <= outWidth) {
        const __m128i p = Down4Pairs(r0, r1, r2, r3, 4 * x, w);
        const __m128i out = _mm_srli_epi16(_mm_add_epi16(_mm_hadd_epi16(p, p), round), 6);
        const ZelUint32 four = ZelUint32(_mm_cvtsi128_si32(_mm_packus_epi16(out, out)));
        std::memcpy(d + x, &four, 4);
        x += 4;
    }
    for (; x < outWidth; ++x) d[x] = Down4Sample(src, srcPitch, x, y);
}

// Even and odd 16-bit lanes of a (values below 32768), packed: lanes 0..3 of the result.
__m128i Evens(__m128i a) { return _mm_srai_epi32(_mm_slli_epi32(a, 16), 16); }
__m128i Odds(__m128i a) { return _mm_srli_epi32(a, 16); }

// The vertical (1 4 6 4 1) sums of 8 columns from the five rows.
__m128i GaussianColumns(const Row rows[5], ZelInt32 offset, bool high)
{
    const __m128i z = _mm_setzero_si128();
    __m128i acc = z;
    for (int j = 0; j < 5; ++j) {
        const __m128i b = Load16(rows[j] + offset);
        const __m128i v = high ? _mm_unpackhi_epi8(b, z) : _mm_unpacklo_epi8(b, z);
        acc = _mm_add_epi16(acc, _mm_mullo_epi16(v, _mm_set1_epi16(short(kGauss[j]))));
    }
    return acc;
}

#endif

} // namespace

extern "C" {

void ZelDownscaleGaussian2to1(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 outWidth,
                              ZelUint32 outHeight, ZelBool hasRowAbove, ZelBool hasRowBelow)
{
    const ZelInt32 cols = ZelInt32(2 * outWidth), rows = ZelInt32(2 * outHeight);
    for (ZelUint32 y = 0; y < outHeight; ++y) {
        ZelUint8 *d = dst + ZelInt64(y) * dstPitch;
        for (ZelUint32 x = 0; x < outWidth; ++x) {
            d[x] = outWidth < 4 || outHeight < 4
                       ? src[ZelInt64(2 * y) * srcPitch + 2 * x]
                       : GaussianSample(src, srcPitch, ZelInt32(x), ZelInt32(y), cols, rows, hasRowAbove, hasRowBelow);
        }
    }
}

void ZelDownscale4to1(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 outWidth,
                      ZelUint32 outHeight)
{
    for (ZelUint32 y = 0; y < outHeight; ++y)
        for (ZelUint32 x = 0; x < outWidth; ++x) dst[ZelInt64(y) * dstPitch + x] = Down4Sample(src, srcPitch, x, y);
}

void ZelScaleHorizontal8Tap(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 inWidth, ZelUint32 rows, ZelUint8 *dst,
                            ZelInt32 dstPitch, ZelUint32 outWidth, const ZelInt8 *table, ZelUint32 tableCount,
                            ZelInt32 rounding, ZelUint32 shift)
{
    ScaleHorizontal<8>(src, srcPitch, inWidth, rows, dst, dstPitch, outWidth, table, tableCount, rounding, shift);
}

void ZelScaleVertical8Tap(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelUint32 inRows, ZelUint8 *dst,
                          ZelInt32 dstPitch, ZelUint32 outRows, const ZelInt8 *table, ZelUint32 tableCount,
                          ZelInt32 rounding, ZelUint32 shift)
{
    ScaleVertical<8>(src, srcPitch, width, inRows, dst, dstPitch, outRows, table, tableCount, rounding, shift);
}

void ZelScaleHorizontal4Tap(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 inWidth, ZelUint32 rows, ZelUint8 *dst,
                            ZelInt32 dstPitch, ZelUint32 outWidth, const ZelInt8 *table, ZelUint32 tableCount,
                            ZelInt32 rounding, ZelUint32 shift)
{
    ScaleHorizontal<4>(src, srcPitch, inWidth, rows, dst, dstPitch, outWidth, table, tableCount, rounding, shift);
}

void ZelScaleVertical4Tap(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelUint32 inRows, ZelUint8 *dst,
                          ZelInt32 dstPitch, ZelUint32 outRows, const ZelInt8 *table, ZelUint32 tableCount,
                          ZelInt32 rounding, ZelUint32 shift)
{
    ScaleVertical<4>(src, srcPitch, width, inRows, dst, dstPitch, outRows, table, tableCount, rounding, shift);
}

void ZelDecimateRows8x8(ZelUint8 *dst, ZelInt32 dstPitch, const ZelUint8 *src, ZelInt32 srcPitch)
{
    for (int r = 0; r < 4; ++r) std::memcpy(dst + ZelInt64(r) * dstPitch, src + ZelInt64(2 * r) * srcPitch, 8);
}

void ZelDecimate8x8(ZelUint8 *dst, ZelInt32 dstPitch, const ZelUint8 *src, ZelInt32 srcPitch)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) dst[ZelInt64(r) * dstPitch + c] = src[ZelInt64(2 * r) * srcPitch + 2 * c];
}

#ifdef ZEL_RS_X86

void ZelDownscaleGaussian2to1_Sse_(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch,
                                   ZelUint32 outWidth, ZelUint32 outHeight, ZelBool hasRowAbove, ZelBool hasRowBelow)
{
    if (outWidth <= 23 || outHeight < 4) {
        ZelDownscaleGaussian2to1(src, srcPitch, dst, dstPitch, outWidth, outHeight, hasRowAbove, hasRowBelow);
        return;
    }
    const ZelInt32 cols = ZelInt32(2 * outWidth), rows = ZelInt32(2 * outHeight);
    for (ZelUint32 y = 0; y < outHeight; ++y) {
        ZelUint8 *d = dst + ZelInt64(y) * dstPitch;
        Row r[5];
        for (int j = 0; j < 5; ++j) r[j] = GaussianRow(src, srcPitch, ZelInt32(2 * y) + j - 2, rows, hasRowAbove, hasRowBelow);
        ZelUint32 x = 0;
        for (; x < outWidth; ++x) {
            // Eight outputs read source columns 2x - 2 .. 2x + 29 (the last 16-byte load).
            if (x >= 1 && ZelInt32(2 * x + 30) <= cols) {
                const ZelInt32 c = ZelInt32(2 * x) - 2;
                const __m128i v0 = GaussianColumns(r, c, false), v1 = GaussianColumns(r, c, true);
                const __m128i v2 = GaussianColumns(r, c + 16, false);
                const __m128i e = _mm_packs_epi32(Evens(v0), Evens(v1)), o = _mm_packs_epi32(Odds(v0), Odds(v1));
                const __m128i e2 = _mm_packs_epi32(Evens(v2), Evens(v2)), o2 = _mm_packs_epi32(Odds(v2), Odds(v2));
                const __m128i four = _mm_set1_epi16(4), six = _mm_set1_epi16(6);
                __m128i sum = _mm_add_epi16(e, _mm_mullo_epi16(o, four));
                sum = _mm_add_epi16(sum, _mm_mullo_epi16(ShiftIn<1>(e, e2), six));
                sum = _mm_add_epi16(sum, _mm_mullo_epi16(ShiftIn<1>(o, o2), four));
                sum = _mm_add_epi16(sum, ShiftIn<2>(e, e2));
                sum = _mm_srli_epi16(_mm_add_epi16(sum, _mm_set1_epi16(128)), 8);
                Store8(d + x, _mm_packus_epi16(sum, sum));
                x += 7;
                continue;
            }
            d[x] = GaussianSample(src, srcPitch, ZelInt32(x), ZelInt32(y), cols, rows, hasRowAbove, hasRowBelow);
        }
    }
}

ZEL_RS_SSSE3 void ZelDownscale4to1_Sse_(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch,
                                        ZelUint32 outWidth, ZelUint32 outHeight)
{
    for (ZelUint32 y = 0; y < outHeight; ++y) {
        Down4RowFrom(src, srcPitch, dst + ZelInt64(y) * dstPitch, y, 0, outWidth);
    }
}

void ZelDownscaleBox2to1_Sse_(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 outWidth,
                              ZelUint32 outHeight)
{
    const __m128i low = _mm_set1_epi16(0xFF), two = _mm_set1_epi16(2);
    for (ZelUint32 y = 0; y < outHeight; ++y) {
        Row a = src + ZelInt64(2 * y) * srcPitch, b = a + srcPitch;
        ZelUint8 *d = dst + ZelInt64(y) * dstPitch;
        ZelUint32 x = 0;
        for (; x + 8 <= outWidth; x += 8) {
            const __m128i ra = Load16(a + 2 * x), rb = Load16(b + 2 * x);
            __m128i s = _mm_add_epi16(_mm_and_si128(ra, low), _mm_srli_epi16(ra, 8));
            s = _mm_add_epi16(s, _mm_add_epi16(_mm_and_si128(rb, low), _mm_srli_epi16(rb, 8)));
            s = _mm_srli_epi16(_mm_add_epi16(s, two), 2);
            Store8(d + x, _mm_packus_epi16(s, s));
        }
        for (; x < outWidth; ++x) d[x] = ZelUint8((a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1] + 2) >> 2);
    }
}

} // extern "C"

namespace {

#define ZEL_RS_AVX2 __attribute__((target("avx2")))

// Whether every entry's positive coefficients sum to at most 128 and its negative ones to at
// least -128: then no sum of products of bytes by coefficients leaves 16 bits, and the kernels
// that add byte pairs in 16 bits give the portable results exactly.
bool FitsSixteenBits(const ZelInt8 *table, ZelUint32 tableCount, int taps, ZelInt32 rounding, ZelUint32 shift)
{
    if (rounding < -128 || rounding > 128 || shift > 15) return false;
    for (ZelUint32 e = 0; e < tableCount; ++e) {
        int positive = 0, negative = 0;
        for (int t = 0; t < taps; ++t) (table[e * ZelUint32(taps) + ZelUint32(t)] > 0 ? positive : negative) += table[e * ZelUint32(taps) + ZelUint32(t)];
        if (positive > 128 || negative < -128) return false;
    }
    return true;
}

// The horizontal pass over a run of outputs, prepared once for all rows: outputs go in groups of
// four that read one 16-byte window of the row. Each group's shuffles gather the byte pairs
// (tap 2m, tap 2m + 1) of its four outputs, pairs 0 and 1 in the first vector and 2 and 3 in the
// second, and its coefficient vectors hold the matching pairs of each output's entry.
struct HorizontalPlan {
    static constexpr ZelUint32 kGroups = 128, kRun = 4 * kGroups;
    alignas(32) ZelUint8 maskA[kGroups][16], maskB[kGroups][16];
    alignas(32) ZelInt8 coefA[kGroups][16], coefB[kGroups][16];
    ZelInt32 base[kGroups];
    bool fast[kGroups];   // the group's outputs read one window
    bool inside[kGroups]; // the window lies in the row
    ZelInt32 position[kRun];
    ZelUint32 phase[kRun];
    ZelUint32 count = 0, groups = 0;
    // Every group fast, and those from insideBegin to insideEnd inside (the positions grow, so
    // the groups whose windows pass an edge come first and last).
    bool allFast = false;
    ZelUint32 insideBegin = 0, insideEnd = 0;
    // Groups periodBegin .. periodEnd - 1 (an even start) repeat every 2 x period groups
    // (period 1, 2 or 3, or 0 for none): the same shuffles and coefficients, the windows stride
    // samples further on. The positions repeat with the table's entries, so every ratio whose
    // entry count divides 24 has such a run once past the left edge.
    ZelUint32 period = 0, periodBegin = 0, periodEnd = 0;
    ZelInt32 stride = 0;

    bool SameGroup(ZelUint32 a, ZelUint32 b) const
    {
        return std::memcmp(maskA[a], maskA[b], 16) == 0 && std::memcmp(maskB[a], maskB[b], 16) == 0 &&
               std::memcmp(coefA[a], coefA[b], 16) == 0 && std::memcmp(coefB[a], coefB[b], 16) == 0;
    }

    void FindPeriod()
    {
        period = 0;
        if (!allFast) return;
        const ZelUint32 first = insideBegin + insideBegin % 2;
        for (ZelUint32 r = 1; r <= 3 && period == 0; ++r) {
            const ZelUint32 span = 2 * r;
            // The edge groups' windows were moved: the run may start a few pairs later.
            for (ZelUint32 from = first; from < first + 8 && from + 2 * span <= insideEnd && period == 0; from += 2) {
                const ZelInt32 d = base[from + span] - base[from];
                ZelUint32 g = from;
                while (g + span < insideEnd && base[g + span] - base[g] == d && SameGroup(g, g + span)) ++g;
                // At least two steps of the widest loop (12 pairs) repeat.
                if (g + span >= from + 24) period = r, periodBegin = from, periodEnd = g + span, stride = d;
            }
        }
    }

    // Outputs k0 .. k0 + n - 1, their positions taken from pos.
    void Prepare(Positions &pos, ZelUint32 k0, ZelUint32 n, ZelUint32 inWidth, const ZelInt8 *table, ZelUint32 tableCount)
    {
        count = n;
        groups = n / 4;
        ZelUint32 ph = k0 % tableCount;
        for (ZelUint32 i = 0; i < n; ++i) {
            position[i] = pos.Next();
            phase[i] = ph;
            if (++ph == tableCount) ph = 0;
        }
        for (ZelUint32 g = 0; g < groups; ++g) {
            const ZelInt32 *p = position + 4 * g;
            base[g] = p[0] - 4;
            fast[g] = p[3] - p[0] <= 8;
            inside[g] = base[g] >= 0 && base[g] + 16 <= ZelInt32(inWidth);
            for (ZelUint32 j = 0; j < 4; ++j) {
                const ZelInt8 *c = table + 8 * phase[4 * g + j];
                const int offset = fast[g] ? p[j] - 4 - base[g] : 0;
                for (int m = 0; m < 2; ++m)
                    for (int b = 0; b < 2; ++b) {
                        const ZelUint32 at = (ZelUint32(m) * 4 + j) * 2 + ZelUint32(b);
                        maskA[g][at] = ZelUint8(offset + 2 * m + b);
                        maskB[g][at] = ZelUint8(offset + 2 * m + 4 + b);
                        coefA[g][at] = c[2 * m + b];
                        coefB[g][at] = c[2 * m + 4 + b];
                    }
            }
        }
        // A window passing an edge is read from the 16 samples at that edge instead, its shuffles
        // repeating the edge sample as the portable kernel does.
        for (ZelUint32 g = 0; g < groups && inWidth >= 16; ++g) {
            if (inside[g] || !fast[g]) continue;
            const ZelInt32 at = base[g] < 0 ? 0 : ZelInt32(inWidth) - 16;
            for (ZelUint32 i = 0; i < 16; ++i) {
                maskA[g][i] = ZelUint8(ClampIndex(base[g] + maskA[g][i], inWidth) - at);
                maskB[g][i] = ZelUint8(ClampIndex(base[g] + maskB[g][i], inWidth) - at);
            }
            base[g] = at;
            inside[g] = true;
        }
        allFast = std::all_of(fast, fast + groups, [](bool f) { return f; });
        insideBegin = ZelUint32(std::find(inside, inside + groups, true) - inside);
        insideEnd = insideBegin;
        while (insideEnd < groups && inside[insideEnd]) ++insideEnd;
        FindPeriod();
    }
};

// Sums of group g over the row s: eight 16-bit lanes, pairs (0, 2) of each output in the low
// half and (1, 3) in the high half.
ZEL_RS_SSSE3 inline __m128i GroupSums(const HorizontalPlan &plan, Row window16, ZelUint32 g)
{
    const __m128i window = Load16(window16);
    const __m128i a = _mm_maddubs_epi16(_mm_shuffle_epi8(window, _mm_load_si128(reinterpret_cast<const __m128i *>(plan.maskA[g]))),
                                        _mm_load_si128(reinterpret_cast<const __m128i *>(plan.coefA[g])));
    const __m128i b = _mm_maddubs_epi16(_mm_shuffle_epi8(window, _mm_load_si128(reinterpret_cast<const __m128i *>(plan.maskB[g]))),
                                        _mm_load_si128(reinterpret_cast<const __m128i *>(plan.coefB[g])));
    return _mm_add_epi16(a, b);
}

ZEL_RS_SSSE3 inline __m128i Finish(__m128i sums, __m128i round, __m128i count) { return _mm_sra_epi16(_mm_add_epi16(sums, round), count); }

// The outputs of the run the groups do not cover fast, one at a time. This and the group below
// are always inlined: the AVX2 row calls them between its 256-bit steps, and a call into code
// of another encoding with the upper halves dirty costs a state transition each time.
inline __attribute__((always_inline)) void HorizontalPortable(const HorizontalPlan &plan, Row s, ZelUint8 *d, ZelUint32 from, ZelUint32 to, ZelUint32 inWidth,
                        const ZelInt8 *table, ZelInt32 rounding, ZelUint32 shift)
{
    for (ZelUint32 i = from; i < to; ++i)
        d[i] = Polyphase<8>(table + 8 * plan.phase[i], plan.position[i], inWidth, [s](ZelInt32 q) { return s[q]; }, rounding, shift);
}

// One group of four outputs, the portable kernel for a group that needs more than one window.
ZEL_RS_SSSE3 inline __attribute__((always_inline)) void HorizontalGroup(const HorizontalPlan &plan, Row s, ZelUint8 *d, ZelUint32 g, ZelUint32 inWidth,
                                  const ZelInt8 *table, ZelInt32 rounding, ZelUint32 shift)
{
    if (!plan.fast[g]) {
        HorizontalPortable(plan, s, d, 4 * g, 4 * g + 4, inWidth, table, rounding, shift);
        return;
    }
    // Every fast group's window lies in the row (see the plan).
    const Row window = s + plan.base[g];
    const __m128i s0 = GroupSums(plan, window, g);
    const __m128i v = Finish(_mm_add_epi16(s0, _mm_srli_si128(s0, 8)), _mm_set1_epi16(short(rounding)), _mm_cvtsi32_si128(int(shift)));
    const ZelUint32 four = ZelUint32(_mm_cvtsi128_si32(_mm_packus_epi16(v, v)));
    std::memcpy(d + 4 * g, &four, 4);
}

ZEL_RS_SSSE3 void HorizontalRowSsse3(const HorizontalPlan &plan, Row s, ZelUint8 *d, ZelUint32 inWidth, const ZelInt8 *table,
                                     ZelInt32 rounding, ZelUint32 shift)
{
    const __m128i round = _mm_set1_epi16(short(rounding)), count = _mm_cvtsi32_si128(int(shift));
    const ZelUint32 begin = plan.allFast ? plan.insideBegin : plan.groups, end = plan.allFast ? plan.insideEnd : plan.groups;
    ZelUint32 g = 0;
    for (; g < begin; ++g) HorizontalGroup(plan, s, d, g, inWidth, table, rounding, shift);
    for (; g + 4 <= end; g += 4) {
        const __m128i s0 = GroupSums(plan, s + plan.base[g], g), s1 = GroupSums(plan, s + plan.base[g + 1], g + 1);
        const __m128i s2 = GroupSums(plan, s + plan.base[g + 2], g + 2), s3 = GroupSums(plan, s + plan.base[g + 3], g + 3);
        const __m128i t01 = _mm_add_epi16(_mm_unpacklo_epi64(s0, s1), _mm_unpackhi_epi64(s0, s1));
        const __m128i t23 = _mm_add_epi16(_mm_unpacklo_epi64(s2, s3), _mm_unpackhi_epi64(s2, s3));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d + 4 * g), _mm_packus_epi16(Finish(t01, round, count), Finish(t23, round, count)));
    }
    for (; g < plan.groups; ++g) HorizontalGroup(plan, s, d, g, inWidth, table, rounding, shift);
    HorizontalPortable(plan, s, d, 4 * plan.groups, plan.count, inWidth, table, rounding, shift);
}

ZEL_RS_AVX2 inline __m256i GroupPairSums(const HorizontalPlan &plan, Row s, ZelUint32 g)
{
    const __m256i window = _mm256_inserti128_si256(_mm256_castsi128_si256(Load16(s + plan.base[g])), Load16(s + plan.base[g + 1]), 1);
    const __m256i a = _mm256_maddubs_epi16(_mm256_shuffle_epi8(window, _mm256_load_si256(reinterpret_cast<const __m256i *>(plan.maskA[g]))),
                                           _mm256_load_si256(reinterpret_cast<const __m256i *>(plan.coefA[g])));
    const __m256i b = _mm256_maddubs_epi16(_mm256_shuffle_epi8(window, _mm256_load_si256(reinterpret_cast<const __m256i *>(plan.maskB[g]))),
                                           _mm256_load_si256(reinterpret_cast<const __m256i *>(plan.coefB[g])));
    return _mm256_add_epi16(a, b);
}

// Groups g on of a periodic run (g = plan.periodBegin), the R pairs' shuffles and coefficients
// held for the whole run instead of read per group: 4 pairs a step (6 for R = 3, two periods),
// their sums put together as in the general loop. Gives the first group not done.
template <int R>
ZEL_RS_AVX2 ZelUint32 HorizontalPeriodicAvx2(const HorizontalPlan &plan, Row s, ZelUint8 *d, ZelUint32 g, __m256i round, __m128i count)
{
    constexpr int kPairs = R == 3 ? 6 : 4;
    __m256i ma[R], mb[R], ca[R], cb[R];
    ZelInt32 lo[R], hi[R];
    for (int i = 0; i < R; ++i) {
        const ZelUint32 at = g + 2 * ZelUint32(i);
        ma[i] = _mm256_load_si256(reinterpret_cast<const __m256i *>(plan.maskA[at]));
        mb[i] = _mm256_load_si256(reinterpret_cast<const __m256i *>(plan.maskB[at]));
        ca[i] = _mm256_load_si256(reinterpret_cast<const __m256i *>(plan.coefA[at]));
        cb[i] = _mm256_load_si256(reinterpret_cast<const __m256i *>(plan.coefB[at]));
        lo[i] = plan.base[at] - plan.base[g];
        hi[i] = plan.base[at + 1] - plan.base[g];
    }
    const ZelInt64 stride = plan.stride;
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    Row w = s + plan.base[g];
    for (; g + 2 * kPairs <= plan.periodEnd; g += 2 * kPairs, w += (kPairs / R) * stride) {
        __m256i sums[kPairs];
        for (int j = 0; j < kPairs; ++j) {
            const int i = j % R;
            const Row p = w + (j / R) * stride;
            const __m256i window = _mm256_inserti128_si256(_mm256_castsi128_si256(Load16(p + lo[i])), Load16(p + hi[i]), 1);
            sums[j] = _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_shuffle_epi8(window, ma[i]), ca[i]),
                                       _mm256_maddubs_epi16(_mm256_shuffle_epi8(window, mb[i]), cb[i]));
        }
        const __m256i a = _mm256_add_epi16(_mm256_unpacklo_epi64(sums[0], sums[1]), _mm256_unpackhi_epi64(sums[0], sums[1]));
        const __m256i b = _mm256_add_epi16(_mm256_unpacklo_epi64(sums[2], sums[3]), _mm256_unpackhi_epi64(sums[2], sums[3]));
        const __m256i bytes = _mm256_packus_epi16(_mm256_sra_epi16(_mm256_add_epi16(a, round), count),
                                                  _mm256_sra_epi16(_mm256_add_epi16(b, round), count));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(d + 4 * g), _mm256_permutevar8x32_epi32(bytes, order));
        if constexpr (kPairs == 6) {
            const __m256i t = _mm256_add_epi16(_mm256_unpacklo_epi64(sums[4], sums[5]), _mm256_unpackhi_epi64(sums[4], sums[5]));
            const __m256i r = _mm256_permute4x64_epi64(_mm256_sra_epi16(_mm256_add_epi16(t, round), count), 0xD8);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(d + 4 * g + 32),
                             _mm_packus_epi16(_mm256_castsi256_si128(r), _mm256_extracti128_si256(r, 1)));
        }
    }
    return g;
}

ZEL_RS_AVX2 void HorizontalRowAvx2(const HorizontalPlan &plan, Row s, ZelUint8 *d, ZelUint32 inWidth, const ZelInt8 *table,
                                   ZelInt32 rounding, ZelUint32 shift)
{
    const __m256i round = _mm256_set1_epi16(short(rounding));
    const __m128i count = _mm_cvtsi32_si128(int(shift));
    const ZelUint32 begin = plan.allFast ? plan.insideBegin : plan.groups, end = plan.allFast ? plan.insideEnd : plan.groups;
    ZelUint32 g = 0;
    for (; g < begin; ++g) HorizontalGroup(plan, s, d, g, inWidth, table, rounding, shift);
    // Four groups a step from an even group on, so that two neighbours share a 32-byte plan row.
    if (g % 2 != 0 && g < end) HorizontalGroup(plan, s, d, g++, inWidth, table, rounding, shift);
    if (plan.period != 0) {
        for (; g < plan.periodBegin; ++g) HorizontalGroup(plan, s, d, g, inWidth, table, rounding, shift);
        g = plan.period == 1   ? HorizontalPeriodicAvx2<1>(plan, s, d, g, round, count)
            : plan.period == 2 ? HorizontalPeriodicAvx2<2>(plan, s, d, g, round, count)
                               : HorizontalPeriodicAvx2<3>(plan, s, d, g, round, count);
    }
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    for (; g + 8 <= end; g += 8) {
        const __m256i s01 = GroupPairSums(plan, s, g), s23 = GroupPairSums(plan, s, g + 2);
        const __m256i s45 = GroupPairSums(plan, s, g + 4), s67 = GroupPairSums(plan, s, g + 6);
        // Lane 0 gives groups g, g + 2 (g + 4, g + 6), lane 1 the odd ones; the packed bytes of
        // the eight groups are put in order by their 32-bit lanes.
        const __m256i a = _mm256_add_epi16(_mm256_unpacklo_epi64(s01, s23), _mm256_unpackhi_epi64(s01, s23));
        const __m256i b = _mm256_add_epi16(_mm256_unpacklo_epi64(s45, s67), _mm256_unpackhi_epi64(s45, s67));
        const __m256i bytes = _mm256_packus_epi16(_mm256_sra_epi16(_mm256_add_epi16(a, round), count),
                                                  _mm256_sra_epi16(_mm256_add_epi16(b, round), count));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(d + 4 * g), _mm256_permutevar8x32_epi32(bytes, order));
    }
    for (; g + 4 <= end; g += 4) {
        const __m256i s01 = GroupPairSums(plan, s, g), s23 = GroupPairSums(plan, s, g + 2);
        // Lane 0 gives groups g and g + 2, lane 1 groups g + 1 and g + 3.
        const __m256i t = _mm256_add_epi16(_mm256_unpacklo_epi64(s01, s23), _mm256_unpackhi_epi64(s01, s23));
        const __m256i r = _mm256_permute4x64_epi64(_mm256_sra_epi16(_mm256_add_epi16(t, round), count), 0xD8);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d + 4 * g), _mm_packus_epi16(_mm256_castsi256_si128(r), _mm256_extracti128_si256(r, 1)));
    }
    for (; g < plan.groups; ++g) HorizontalGroup(plan, s, d, g, inWidth, table, rounding, shift);
    HorizontalPortable(plan, s, d, 4 * plan.groups, plan.count, inWidth, table, rounding, shift);
}

// The AVX2 horizontal pass with eight neighbouring outputs in each 128-bit lane, for ratios whose
// eight outputs spread over at most 12 samples (down to about 12:7, and every enlargement).
// Output j of a lane reads its taps as four byte pairs m = 0..3 at (p(j) - 4 - base) + 2m; pairs
// 0 and 1 come from the lane's 16-byte window at base, pairs 2 and 3 by the same shuffles from
// the window four samples on. So each pair m of the lane's eight outputs is one shuffle and one
// product with that pair's coefficients, and the four products add up to the outputs in place:
// no reduction across lanes. A chunk is 16 outputs (two lanes); its shuffles and coefficients
// are loaded once for four rows. Windows that pass an edge read a padded copy of the row's
// first or last 64 samples, the edge sample repeated as the portable kernel does.
struct LanePlan {
    static constexpr ZelUint32 kRun = 512, kChunks = kRun / 16 + 1, kPad = 32, kPadded = 96;
    enum Source : ZelUint8 { kRow, kLeft, kRight };
    // The shuffles and coefficients of a chunk. Outputs tableCount apart read the same entries
    // at positions a whole number of samples apart, so chunks whose first outputs are that far
    // apart share one pattern: a run has at most tableCount different ones inside the row.
    struct Pattern {
        alignas(32) ZelUint8 mask[2][32];
        alignas(32) ZelInt8 coef[4][32];
    };
    struct Chunk {
        const Pattern *pattern;
        ZelInt32 offset[2]; // the lanes' window starts in the chunk's source
        ZelUint32 out;      // its first output, counted from the run's first
        Source from;
        // Where the rows after these are asked of memory while this chunk is filtered: a source
        // sample a little past the chunk's reach, or -1 where the chunk before asked for that
        // cache line already.
        ZelInt32 fetch;
    };
    Pattern pattern[kChunks];
    Chunk chunk[kChunks];
    ZelUint32 count = 0;
    bool left = false, right = false;
    ZelInt32 position[kRun];
    static constexpr ZelUint32 kNone = 0xFFFF;
    ZelUint16 patternOf[1024]; // by the first output's entry, for chunks read from the row

    // Whether the chunk's outputs from p on (windows at base) sit where the pattern's do (the
    // positions repeat every out / gcd(in, out) outputs, which the caller's entry count need
    // not be a multiple of).
    static bool SameSpacing(const Pattern &t, const ZelInt32 *p, const ZelInt32 *base)
    {
        for (ZelUint32 lane = 0; lane < 2; ++lane)
            for (ZelUint32 j = 0; j < 8; ++j)
                if (t.mask[0][16 * lane + 2 * j] != ZelUint8(p[8 * lane + j] - 4 - base[lane])) return false;
        return true;
    }

    // Outputs k0 .. k0 + n - 1 (16 <= n <= kRun), positions from pos. False where a lane's
    // outputs spread too far or a window fits no source (the caller takes another pass).
    bool Prepare(Positions &pos, ZelUint32 k0, ZelUint32 n, ZelUint32 inWidth, const ZelInt8 *table, ZelUint32 tableCount)
    {
        if (tableCount > 1024) return false;
        for (ZelUint32 i = 0; i < n; ++i) position[i] = pos.Next();
        std::fill(patternOf, patternOf + tableCount, ZelUint16(kNone));
        count = 0;
        ZelUint32 patterns = 0;
        ZelInt32 fetched = 0;
        left = right = false;
        const ZelInt32 w = ZelInt32(inWidth);
        for (ZelUint32 first = 0; first < n; first += 16) {
            // The last chunk overlaps the one before instead of leaving a tail.
            const ZelUint32 at = std::min(first, n - 16);
            Chunk &c = chunk[count++];
            c.out = at;
            ZelInt32 base[2];
            for (ZelUint32 lane = 0; lane < 2; ++lane) {
                const ZelInt32 *p = position + at + 8 * lane;
                if (p[7] - p[0] > 12) return false;
                base[lane] = p[0] - 4;
            }
            ZelInt32 shift;
            // The loads read samples base[0] .. base[0] + 35 and base[1] - 16 .. base[1] + 19.
            const ZelInt32 lo = std::min(base[0], base[1] - 16), hi = std::max(base[0] + 36, base[1] + 20);
            if (lo >= 0 && hi <= w)
                c.from = kRow, shift = 0;
            else if (lo >= -ZelInt32(kPad) && hi <= ZelInt32(kPadded) - ZelInt32(kPad))
                c.from = kLeft, shift = ZelInt32(kPad), left = true;
            else if (lo >= w - ZelInt32(kPadded - kPad) && hi <= w + ZelInt32(kPad))
                c.from = kRight, shift = ZelInt32(kPadded - kPad) - w, right = true;
            else
                return false;
            for (ZelUint32 lane = 0; lane < 2; ++lane) c.offset[lane] = base[lane] + shift;
            // One request per 64-byte line (of a row that starts on one), spread over the chunks:
            // the first chunk asks for the line it starts in (where the padded edge is read
            // too), each after it for a line a little past its reach once that is a new one.
            const ZelInt32 ahead = count == 1 ? std::clamp(lo, 0, w - 1) : std::clamp(hi + 32, 0, w - 1);
            c.fetch = count == 1 || ahead / 64 != fetched / 64 ? ahead : -1;
            if (c.fetch >= 0) fetched = ahead;
            // Chunks read from the padded edges (a few per run) make their own pattern; inside
            // the row one is made per entry and spacing.
            const ZelUint32 entry = (k0 + at) % tableCount;
            if (c.from == kRow && patternOf[entry] != kNone && SameSpacing(pattern[patternOf[entry]], position + at, base)) {
                c.pattern = &pattern[patternOf[entry]];
                continue;
            }
            if (c.from == kRow) patternOf[entry] = ZelUint16(patterns);
            Pattern &t = pattern[patterns++];
            c.pattern = &t;
            for (ZelUint32 lane = 0; lane < 2; ++lane) {
                ZelUint32 phase = (entry + 8 * lane) % tableCount;
                for (ZelUint32 j = 0; j < 8; ++j) {
                    const ZelInt8 *e = table + 8 * phase;
                    if (++phase == tableCount) phase = 0;
                    const ZelUint32 b = 16 * lane + 2 * j;
                    const ZelUint8 o = ZelUint8(position[at + 8 * lane + j] - 4 - base[lane]);
                    t.mask[0][b] = o, t.mask[0][b + 1] = ZelUint8(o + 1);
                    t.mask[1][b] = ZelUint8(o + 2), t.mask[1][b + 1] = ZelUint8(o + 3);
                    for (ZelUint32 m = 0; m < 4; ++m) t.coef[m][b] = e[2 * m], t.coef[m][b + 1] = e[2 * m + 1];
                }
            }
        }
        return true;
    }
};

ZEL_RS_AVX2 inline __m256i Broadcast16(Row p)
{
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
}

// (sum + rounding) >> shift of each 16-bit lane; with rounding 2^(shift - 1) one rounding
// multiply by 2^(15 - shift) gives the same from the product's full width.
template <bool MulHrs>
ZEL_RS_AVX2 inline __m256i FinishLanes(__m256i sum, __m256i k, __m128i count)
{
    if constexpr (MulHrs)
        return _mm256_mulhrs_epi16(sum, k);
    else
        return _mm256_sra_epi16(_mm256_add_epi16(sum, k), count);
}

ZEL_RS_AVX2 inline __m256i LaneSums(Row s, const ZelInt32 *offset, const __m256i *mask, const __m256i *coef)
{
    // Each lane's windows from 16-byte loads into both lanes (a load alone, and half as likely
    // as a 32-byte load to straddle two cache lines), put together by blends, which any vector
    // pipe runs (an insertion from memory takes a shuffle pipe).
    const __m256i w0 = _mm256_blend_epi32(Broadcast16(s + offset[0]), Broadcast16(s + offset[1]), 0xF0);
    const __m256i w1 = _mm256_blend_epi32(Broadcast16(s + offset[0] + 4), Broadcast16(s + offset[1] + 4), 0xF0);
    const __m256i a = _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_shuffle_epi8(w0, mask[0]), coef[0]),
                                       _mm256_maddubs_epi16(_mm256_shuffle_epi8(w0, mask[1]), coef[1]));
    const __m256i b = _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_shuffle_epi8(w1, mask[0]), coef[2]),
                                       _mm256_maddubs_epi16(_mm256_shuffle_epi8(w1, mask[1]), coef[3]));
    return _mm256_add_epi16(a, b);
}

// Four rows of one chunk's outputs from the rows s (or their padded edges).
template <bool MulHrs>
ZEL_RS_AVX2 inline void LaneChunk(const LanePlan::Chunk &c, Row s0, Row s1, Row s2, Row s3, ZelUint8 *const *d, __m256i k,
                                  __m128i count)
{
    __m256i mask[2], coef[4];
    for (int m = 0; m < 2; ++m) mask[m] = _mm256_load_si256(reinterpret_cast<const __m256i *>(c.pattern->mask[m]));
    for (int m = 0; m < 4; ++m) coef[m] = _mm256_load_si256(reinterpret_cast<const __m256i *>(c.pattern->coef[m]));
    const ZelInt32 offset[2] = {c.offset[0], c.offset[1]};
    const ZelUint32 out = c.out;
    const __m256i v0 = FinishLanes<MulHrs>(LaneSums(s0, offset, mask, coef), k, count);
    const __m256i v1 = FinishLanes<MulHrs>(LaneSums(s1, offset, mask, coef), k, count);
    const __m256i v2 = FinishLanes<MulHrs>(LaneSums(s2, offset, mask, coef), k, count);
    const __m256i v3 = FinishLanes<MulHrs>(LaneSums(s3, offset, mask, coef), k, count);
    // Lane 0: row r's outputs 0..7, then row r + 1's; lane 1 their outputs 8..15.
    const __m256i b01 = _mm256_permute4x64_epi64(_mm256_packus_epi16(v0, v1), 0xD8);
    const __m256i b23 = _mm256_permute4x64_epi64(_mm256_packus_epi16(v2, v3), 0xD8);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(d[0] + out), _mm256_castsi256_si128(b01));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(d[1] + out), _mm256_extracti128_si256(b01, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(d[2] + out), _mm256_castsi256_si128(b23));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(d[3] + out), _mm256_extracti128_si256(b23, 1));
}

// Four rows (the caller repeats the last where fewer remain) of the plan's outputs; src[r] are
// the rows, pad[r] their padded edges ([0] left, [1] right), dst[r] the outputs of the run. The
// rows next[r] (null: none) are asked of memory meanwhile, a cache line at a time, so that the
// requests keep pace with the work instead of filling the miss buffers at once.
template <bool MulHrs>
ZEL_RS_AVX2 void LaneRows(const LanePlan &plan, const Row *src, const ZelUint8 (*pad)[2][LanePlan::kPadded], ZelUint8 *const *dst,
                          const Row *next, ZelInt32 rounding, ZelUint32 shift)
{
    const Row n0 = next[0], n1 = next[1], n2 = next[2], n3 = next[3];
    // Local copies of everything the loop reads, so that the stores through d (which may alias
    // anything, as bytes do) do not make it read them again.
    ZelUint8 *d[4] = {dst[0], dst[1], dst[2], dst[3]};
    const Row s0 = src[0], s1 = src[1], s2 = src[2], s3 = src[3];
    const __m256i k = MulHrs ? _mm256_set1_epi16(short(1 << (15 - shift))) : _mm256_set1_epi16(short(rounding));
    const __m128i count = _mm_cvtsi32_si128(int(shift));
    for (ZelUint32 i = 0; i < plan.count; ++i) {
        const LanePlan::Chunk &c = plan.chunk[i];
        if (c.fetch >= 0) {
            if (n0 != nullptr) _mm_prefetch(reinterpret_cast<const char *>(n0 + c.fetch), _MM_HINT_T0);
            if (n1 != nullptr) _mm_prefetch(reinterpret_cast<const char *>(n1 + c.fetch), _MM_HINT_T0);
            if (n2 != nullptr) _mm_prefetch(reinterpret_cast<const char *>(n2 + c.fetch), _MM_HINT_T0);
            if (n3 != nullptr) _mm_prefetch(reinterpret_cast<const char *>(n3 + c.fetch), _MM_HINT_T0);
        }
        if (c.from == LanePlan::kRow)
            LaneChunk<MulHrs>(c, s0, s1, s2, s3, d, k, count);
        else
            LaneChunk<MulHrs>(c, pad[0][c.from - 1], pad[1][c.from - 1], pad[2][c.from - 1], pad[3][c.from - 1], d, k, count);
    }
}

// The samples -kPad .. 63 of a row (left) and inWidth - 64 .. inWidth + kPad - 1 (right).
void PadEdges(Row s, ZelUint32 inWidth, bool left, bool right, ZelUint8 (&pad)[2][LanePlan::kPadded])
{
    const ZelUint32 p = LanePlan::kPad, body = LanePlan::kPadded - LanePlan::kPad;
    if (left) {
        std::memset(pad[0], s[0], p);
        std::memcpy(pad[0] + p, s, body);
    }
    if (right) {
        std::memcpy(pad[1], s + inWidth - body, body);
        std::memset(pad[1] + body, s[inWidth - 1], p);
    }
}

// False where some run's outputs do not suit the lanes (the caller then runs another pass over
// the whole plane, which writes every output again).
bool HorizontalLanes(Row src, ZelInt32 srcPitch, ZelUint32 inWidth, ZelUint32 rows, ZelUint8 *dst, ZelInt32 dstPitch,
                     ZelUint32 outWidth, const ZelInt8 *table, ZelUint32 tableCount, ZelInt32 rounding, ZelUint32 shift)
{
    // Eight outputs spread over at most ceil(7 in / out) samples.
    if (inWidth < LanePlan::kPadded - LanePlan::kPad || outWidth < 16 || rows == 0 ||
        7 * ZelUint64(inWidth) > 12 * ZelUint64(outWidth))
        return false;
    const bool mulHrs = shift >= 1 && shift <= 15 && rounding == ZelInt32(1) << (shift - 1);
    LanePlan plan;
    Positions pos(inWidth, outWidth);
    for (ZelUint32 k0 = 0; k0 < outWidth;) {
        ZelUint32 n = std::min(LanePlan::kRun, outWidth - k0);
        // A last run of fewer than 16 outputs would overlap into this one: this one is shortened.
        if (outWidth - k0 - n != 0 && outWidth - k0 - n < 16) n = outWidth - k0 - 16;
        if (!plan.Prepare(pos, k0, n, inWidth, table, tableCount)) return false;
        alignas(32) ZelUint8 pad[4][2][LanePlan::kPadded];
        for (ZelUint32 y = 0; y < rows; y += 4) {
            Row s[4], next[4];
            ZelUint8 *d[4];
            for (ZelUint32 r = 0; r < 4; ++r) {
                const ZelUint32 at = std::min(y + r, rows - 1);
                s[r] = src + ZelInt64(at) * srcPitch;
                next[r] = y + 4 + r < rows ? src + ZelInt64(y + 4 + r) * srcPitch : nullptr;
                d[r] = dst + ZelInt64(at) * dstPitch + k0;
                PadEdges(s[r], inWidth, plan.left, plan.right, pad[r]);
            }
            if (mulHrs)
                LaneRows<true>(plan, s, pad, d, next, rounding, shift);
            else
                LaneRows<false>(plan, s, pad, d, next, rounding, shift);
        }
        k0 += n;
    }
    return true;
}

using HorizontalRowFn = void (*)(const HorizontalPlan &, Row, ZelUint8 *, ZelUint32, const ZelInt8 *, ZelInt32, ZelUint32);

void HorizontalPlanned(HorizontalRowFn row, Row src, ZelInt32 srcPitch, ZelUint32 inWidth, ZelUint32 rows, ZelUint8 *dst,
                       ZelInt32 dstPitch, ZelUint32 outWidth, const ZelInt8 *table, ZelUint32 tableCount, ZelInt32 rounding,
                       ZelUint32 shift)
{
    HorizontalPlan plan;
    Positions pos(inWidth, outWidth);
    for (ZelUint32 k0 = 0; k0 < outWidth; k0 += HorizontalPlan::kRun) {
        plan.Prepare(pos, k0, std::min(HorizontalPlan::kRun, outWidth - k0), inWidth, table, tableCount);
        for (ZelUint32 y = 0; y < rows; ++y)
            row(plan, src + ZelInt64(y) * srcPitch, dst + ZelInt64(y) * dstPitch + k0, inWidth, table, rounding, shift);
    }
}

// The horizontal pass for tables outside 16 bits: four outputs a step, each output's eight
// bytes against its entry, byte pairs multiplied and added in 16 bits, the pair sums in 32 bits.
ZEL_RS_SSSE3 void HorizontalWide(Row src, ZelInt32 srcPitch, ZelUint32 inWidth, ZelUint32 rows, ZelUint8 *dst, ZelInt32 dstPitch,
                                 ZelUint32 outWidth, const ZelInt8 *table, ZelUint32 tableCount, ZelInt32 rounding, ZelUint32 shift)
{
    const __m128i ones = _mm_set1_epi16(1), round = _mm_set1_epi32(rounding);
    const __m128i count = _mm_cvtsi32_si128(int(shift));
    constexpr ZelUint32 kRun = 256;
    ZelInt32 positions[kRun];
    Positions pos(inWidth, outWidth);
    for (ZelUint32 k0 = 0; k0 < outWidth; k0 += kRun) {
        const ZelUint32 n = std::min(kRun, outWidth - k0), firstPhase = k0 % tableCount;
        for (ZelUint32 i = 0; i < n; ++i) positions[i] = pos.Next();
        for (ZelUint32 y = 0; y < rows; ++y) {
            Row s = src + ZelInt64(y) * srcPitch;
            ZelUint8 *d = dst + ZelInt64(y) * dstPitch + k0;
            ZelUint32 i = 0, phase = firstPhase;
            for (; i + 4 <= n; i += 4) {
                const ZelInt32 *p = positions + i;
                const ZelInt8 *c[4];
                for (int j = 0; j < 4; ++j) {
                    c[j] = table + 8 * phase;
                    if (++phase == tableCount) phase = 0;
                }
                if (p[0] < 4 || p[3] + 4 > ZelInt32(inWidth)) {
                    for (int j = 0; j < 4; ++j)
                        d[i + ZelUint32(j)] =
                            Polyphase<8>(c[j], p[j], inWidth, [s](ZelInt32 q) { return s[q]; }, rounding, shift);
                    continue;
                }
                const __m128i a = _mm_unpacklo_epi64(Load8(s + p[0] - 4), Load8(s + p[1] - 4));
                const __m128i b = _mm_unpacklo_epi64(Load8(s + p[2] - 4), Load8(s + p[3] - 4));
                const __m128i ca = _mm_unpacklo_epi64(Load8(reinterpret_cast<Row>(c[0])), Load8(reinterpret_cast<Row>(c[1])));
                const __m128i cb = _mm_unpacklo_epi64(Load8(reinterpret_cast<Row>(c[2])), Load8(reinterpret_cast<Row>(c[3])));
                const __m128i sa = _mm_madd_epi16(_mm_maddubs_epi16(a, ca), ones);
                const __m128i sb = _mm_madd_epi16(_mm_maddubs_epi16(b, cb), ones);
                const __m128i sums = _mm_sra_epi32(_mm_add_epi32(_mm_hadd_epi32(sa, sb), round), count);
                const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(sums, sums), sums);
                const ZelUint32 four = ZelUint32(_mm_cvtsi128_si32(bytes));
                std::memcpy(d + i, &four, 4);
            }
            for (; i < n; ++i) {
                d[i] = Polyphase<8>(table + 8 * phase, positions[i], inWidth, [s](ZelInt32 q) { return s[q]; }, rounding, shift);
                if (++phase == tableCount) phase = 0;
            }
        }
    }
}

// Halving with one entry: output k reads samples 2k - 4 .. 2k + 3, four byte pairs that start
// on even samples, so one unaligned load per pair lines that pair up for 8 (16) neighbouring
// outputs and no shuffle is needed. The sums stay in 16 bits (the table fits them).
struct HalvingTaps {
    HalvingTaps(const ZelInt8 *c, ZelInt32 rounding, ZelUint32 shift) : rounding(rounding), shift(shift)
    {
        for (int m = 0; m < 4; ++m) pair[m] = short(ZelUint16(ZelUint8(c[2 * m])) | ZelUint16(ZelUint8(c[2 * m + 1]) << 8));
    }
    short pair[4];
    ZelInt32 rounding;
    ZelUint32 shift;
};

// Eight outputs from windows that start at samples 0, 2, .. 14 of the 32 samples lo, hi.
ZEL_RS_SSSE3 inline __m128i HalvingBytes(__m128i lo, __m128i hi, const __m128i *pair, __m128i round, __m128i count)
{
    __m128i sum = _mm_add_epi16(_mm_maddubs_epi16(lo, pair[0]), _mm_maddubs_epi16(_mm_alignr_epi8(hi, lo, 2), pair[1]));
    sum = _mm_add_epi16(sum, _mm_add_epi16(_mm_maddubs_epi16(_mm_alignr_epi8(hi, lo, 4), pair[2]),
                                           _mm_maddubs_epi16(_mm_alignr_epi8(hi, lo, 6), pair[3])));
    const __m128i v = _mm_sra_epi16(_mm_add_epi16(sum, round), count);
    return _mm_packus_epi16(v, v);
}

ZEL_RS_SSSE3 inline __m128i HalvingBytes(Row p, const __m128i *pair, __m128i round, __m128i count)
{
    return HalvingBytes(Load16(p), Load16(p + 16), pair, round, count);
}

// The same from p[0 .. 21] alone.
ZEL_RS_SSSE3 inline __m128i HalvingBytesNear(Row p, const __m128i *pair, __m128i round, __m128i count)
{
    return HalvingBytes(Load16(p), _mm_srli_si128(Load16(p + 6), 10), pair, round, count);
}

// The row's outputs from k on (the ones before k written already). The first and last eight read
// across the row's edges, which repeat the edge sample as the portable kernel does: their
// windows are shuffled from the samples at the edge. Always inlined, so that the AVX2 row's tail
// is compiled with its VEX encoding: a call from 256-bit code into legacy SSE code with the
// upper halves dirty (a compiler's tail call leaves out the vzeroupper) costs a state transition
// on every row, which measured more than the row's work.
ZEL_RS_SSSE3 inline __attribute__((always_inline)) void HalvingRowTail(Row s, ZelUint8 *d, ZelUint32 k, ZelUint32 inWidth,
                                                                       ZelUint32 outWidth, const HalvingTaps &taps)
{
    __m128i pair[4];
    for (int m = 0; m < 4; ++m) pair[m] = _mm_set1_epi16(taps.pair[m]);
    const __m128i round = _mm_set1_epi16(short(taps.rounding)), count = _mm_cvtsi32_si128(int(taps.shift));
    // Eight outputs from k read samples 2k - 4 .. 2k + 27 (the second load).
    for (; 2 * k + 28 <= inWidth; k += 8) Store8(d + k, HalvingBytes(s + 2 * ZelInt64(k) - 4, pair, round, count));
    // Up to the last eight that read inside the row (samples 2 last - 4 .. 2 last + 17), in steps
    // that overlap the one before and leave out the second load's samples past the row.
    const ZelUint32 last = (inWidth - 18) / 2;
    if (k < last) Store8(d + k, HalvingBytesNear(s + 2 * ZelInt64(k) - 4, pair, round, count));
    Store8(d + last, HalvingBytesNear(s + 2 * ZelInt64(last) - 4, pair, round, count));
    // Sample -4 + j for j < 32: samples 0 .. 27 after four copies of sample 0.
    const __m128i head = _mm_shuffle_epi8(Load16(s), _mm_setr_epi8(0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11));
    Store8(d, HalvingBytes(head, Load16(s + 12), pair, round, count));
    // Sample inWidth - 20 + j: the row's last 20 samples, then copies of its last sample.
    const __m128i tail = _mm_shuffle_epi8(Load16(s + inWidth - 16), _mm_setr_epi8(12, 13, 14, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15));
    Store8(d + outWidth - 8, HalvingBytes(Load16(s + inWidth - 20), tail, pair, round, count));
}

ZEL_RS_SSSE3 void HalvingRowSsse3(Row s, ZelUint8 *d, ZelUint32 k, ZelUint32 inWidth, ZelUint32 outWidth, const HalvingTaps &taps)
{
    HalvingRowTail(s, d, k, inWidth, outWidth, taps);
}

ZEL_RS_AVX2 inline __m256i HalvingSums(Row p, const __m256i *pair, __m256i round, __m128i count)
{
    const __m256i *v0 = reinterpret_cast<const __m256i *>(p), *v2 = reinterpret_cast<const __m256i *>(p + 2);
    const __m256i *v4 = reinterpret_cast<const __m256i *>(p + 4), *v6 = reinterpret_cast<const __m256i *>(p + 6);
    __m256i sum = _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_loadu_si256(v0), pair[0]), _mm256_maddubs_epi16(_mm256_loadu_si256(v2), pair[1]));
    sum = _mm256_add_epi16(sum, _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_loadu_si256(v4), pair[2]),
                                                 _mm256_maddubs_epi16(_mm256_loadu_si256(v6), pair[3])));
    return _mm256_sra_epi16(_mm256_add_epi16(sum, round), count);
}

ZEL_RS_AVX2 void HalvingRowAvx2(Row s, ZelUint8 *d, ZelUint32 k, ZelUint32 inWidth, ZelUint32 outWidth, const HalvingTaps &taps)
{
    __m256i pair[4];
    for (int m = 0; m < 4; ++m) pair[m] = _mm256_set1_epi16(taps.pair[m]);
    const __m256i round = _mm256_set1_epi16(short(taps.rounding));
    const __m128i count = _mm_cvtsi32_si128(int(taps.shift));
    // Thirty-two outputs from k read samples 2k - 4 .. 2k + 65.
    for (; 2 * k + 66 <= inWidth; k += 32) {
        const Row p = s + 2 * ZelInt64(k) - 4;
        const __m256i bytes = _mm256_packus_epi16(HalvingSums(p, pair, round, count), HalvingSums(p + 32, pair, round, count));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(d + k), _mm256_permute4x64_epi64(bytes, 0xD8));
    }
    HalvingRowTail(s, d, k, inWidth, outWidth, taps);
}

using HalvingRowFn = void (*)(Row, ZelUint8 *, ZelUint32, ZelUint32, ZelUint32, const HalvingTaps &);

// Rows of at least 64 outputs (the steps before the last start after the first eight outputs).
void HorizontalHalving(HalvingRowFn row, Row src, ZelInt32 srcPitch, ZelUint32 inWidth, ZelUint32 rows, ZelUint8 *dst,
                       ZelInt32 dstPitch, ZelUint32 outWidth, const ZelInt8 *c, ZelInt32 rounding, ZelUint32 shift)
{
    const HalvingTaps taps(c, rounding, shift);
    for (ZelUint32 y = 0; y < rows; ++y) row(src + ZelInt64(y) * srcPitch, dst + ZelInt64(y) * dstPitch, 8, inWidth, outWidth, taps);
}

void ScaleHorizontal8TapVector(bool avx2, const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 inWidth, ZelUint32 rows, ZelUint8 *dst,
                               ZelInt32 dstPitch, ZelUint32 outWidth, const ZelInt8 *table, ZelUint32 tableCount,
                               ZelInt32 rounding, ZelUint32 shift)
{
    if (inWidth < 8 || outWidth < 64 || tableCount == 0) {
        ZelScaleHorizontal8Tap(src, srcPitch, inWidth, rows, dst, dstPitch, outWidth, table, tableCount, rounding, shift);
    } else if (inWidth < 16 || !FitsSixteenBits(table, tableCount, 8, rounding, shift)) {
        HorizontalWide(src, srcPitch, inWidth, rows, dst, dstPitch, outWidth, table, tableCount, rounding, shift);
    } else if (tableCount == 1 && inWidth == 2 * outWidth) {
        HorizontalHalving(avx2 ? HalvingRowAvx2 : HalvingRowSsse3, src, srcPitch, inWidth, rows, dst, dstPitch, outWidth, table,
                          rounding, shift);
    } else if (!avx2 || !HorizontalLanes(src, srcPitch, inWidth, rows, dst, dstPitch, outWidth, table, tableCount, rounding, shift)) {
        HorizontalPlanned(avx2 ? HorizontalRowAvx2 : HorizontalRowSsse3, src, srcPitch, inWidth, rows, dst, dstPitch, outWidth,
                          table, tableCount, rounding, shift);
    }
}

// The vertical pass, 16 (32) columns a step: the samples of two tap rows interleaved and
// multiplied by their coefficient pair, the pair sums added in 16 bits. The last step of a row
// overlaps the one before instead of leaving a tail.
template <int Taps>
ZEL_RS_SSSE3 void VerticalRowSsse3(const Row *rowList, const ZelInt8 *c, ZelUint8 *d, ZelUint32 width, ZelInt32 rounding,
                                   ZelUint32 shift)
{
    // A copy of the row pointers that the stores through d cannot reach, kept in registers.
    Row rows[Taps];
    for (int t = 0; t < Taps; ++t) rows[t] = rowList[t];
    const __m128i round = _mm_set1_epi16(short(rounding)), count = _mm_cvtsi32_si128(int(shift));
    __m128i pair[Taps / 2];
    for (int t = 0; t < Taps; t += 2) pair[t / 2] = _mm_set1_epi16(short(ZelUint16(ZelUint8(c[t])) | ZelUint16(ZelUint8(c[t + 1]) << 8)));
    for (ZelUint32 x = 0;; x += 16) {
        if (x + 16 > width) x = width - 16;
        __m128i lo = round, hi = round;
        for (int t = 0; t < Taps; t += 2) {
            const __m128i a = Load16(rows[t] + x), b = Load16(rows[t + 1] + x);
            lo = _mm_add_epi16(lo, _mm_maddubs_epi16(_mm_unpacklo_epi8(a, b), pair[t / 2]));
            hi = _mm_add_epi16(hi, _mm_maddubs_epi16(_mm_unpackhi_epi8(a, b), pair[t / 2]));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d + x), _mm_packus_epi16(_mm_sra_epi16(lo, count), _mm_sra_epi16(hi, count)));
        if (x + 16 >= width) break;
    }
}

// The AVX2 vertical pass for one output row (Shift 0, c1 and d1 null) or two whose positions
// are Shift = 0 or 2 rows apart: then the second row's byte pairs are the first's from pair
// Shift / 2 on, so their interleaving is shared and only the products are its own. rows holds
// the source rows from p - 4 (8 + Shift of them). With MulHrs the rounding shift is one rounding
// multiply (rounding 2^(shift - 1)); the sums stay in 16 bits (the table fits them).
template <bool MulHrs, int Shift>
ZEL_RS_AVX2 void VerticalRowsAvx2(const Row *rowList, const ZelInt8 *c0, const ZelInt8 *c1, ZelUint8 *d0, ZelUint8 *d1,
                                  ZelUint32 width, ZelInt32 rounding, ZelUint32 shift)
{
    constexpr int kPairs = 4 + Shift / 2, kRows = 2 * kPairs;
    const bool two = c1 != nullptr;
    // A copy of the row pointers that the stores through d cannot reach, kept in registers.
    Row rows[kRows];
    for (int t = 0; t < kRows; ++t) rows[t] = rowList[t];
    ZelUint8 *const out0 = d0, *const out1 = d1;
    const __m256i k = MulHrs ? _mm256_set1_epi16(short(1 << (15 - shift))) : _mm256_set1_epi16(short(rounding));
    const __m128i count = _mm_cvtsi32_si128(int(shift));
    const auto pairOf = [](const ZelInt8 *c, int t) {
        return short(ZelUint16(ZelUint8(c[t])) | ZelUint16(ZelUint8(c[t + 1]) << 8));
    };
    __m256i pair0[4], pair1[4];
    for (int t = 0; t < 8; t += 2) {
        pair0[t / 2] = _mm256_set1_epi16(pairOf(c0, t));
        pair1[t / 2] = two ? _mm256_set1_epi16(pairOf(c1, t)) : pair0[t / 2];
    }
    const auto finish = [k, count](__m256i lo, __m256i hi) ZEL_RS_AVX2 {
        return _mm256_packus_epi16(FinishLanes<MulHrs>(lo, k, count), FinishLanes<MulHrs>(hi, k, count));
    };
    for (ZelUint32 x = 0;; x += 32) {
        if (x + 32 > width) x = width - 32;
        __m256i lo[kPairs], hi[kPairs], v[kRows];
        for (int t = 0; t < kRows; ++t) v[t] = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(rows[t] + x));
        for (int j = 0; j < kPairs; ++j) {
            lo[j] = _mm256_unpacklo_epi8(v[2 * j], v[2 * j + 1]);
            hi[j] = _mm256_unpackhi_epi8(v[2 * j], v[2 * j + 1]);
        }
        __m256i lo0 = _mm256_maddubs_epi16(lo[0], pair0[0]), hi0 = _mm256_maddubs_epi16(hi[0], pair0[0]);
        for (int j = 1; j < 4; ++j) {
            lo0 = _mm256_add_epi16(lo0, _mm256_maddubs_epi16(lo[j], pair0[j]));
            hi0 = _mm256_add_epi16(hi0, _mm256_maddubs_epi16(hi[j], pair0[j]));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out0 + x), finish(lo0, hi0));
        if (two) {
            constexpr int s = Shift / 2;
            __m256i lo1 = _mm256_maddubs_epi16(lo[s], pair1[0]), hi1 = _mm256_maddubs_epi16(hi[s], pair1[0]);
            for (int j = 1; j < 4; ++j) {
                lo1 = _mm256_add_epi16(lo1, _mm256_maddubs_epi16(lo[s + j], pair1[j]));
                hi1 = _mm256_add_epi16(hi1, _mm256_maddubs_epi16(hi[s + j], pair1[j]));
            }
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out1 + x), finish(lo1, hi1));
        }
        if (x + 32 >= width) break;
    }
}

// The AVX2 vertical pass for three output rows whose positions are 0, D1 and D2 rows after the
// first (D2 <= 3): one interleaving of the rows from p - 4 serves all three, each output taking
// the byte pairs its eight taps fall in, with a zero coefficient for a pair's row outside its
// taps. The table fits 16 bits, so no pair sum or partial sum saturates and the sums are the
// single rows' exactly, however their taps are grouped in pairs.
template <bool MulHrs, int D1, int D2>
ZEL_RS_AVX2 void VerticalTripleAvx2(const Row *rowList, const ZelInt8 *const *c, ZelUint8 *const *d, ZelUint32 width,
                                    ZelInt32 rounding, ZelUint32 shift)
{
    static_assert(0 < D1 && D1 < D2 && D2 <= 3);
    constexpr int kRows = D2 + 8, kPairs = (kRows + 1) / 2;
    constexpr int kOffset[3] = {0, D1, D2};
    // The rows (an odd count's last pair takes its row twice, with a zero coefficient).
    Row rows[2 * kPairs];
    for (int t = 0; t < kRows; ++t) rows[t] = rowList[t];
    if (kRows % 2 != 0) rows[kRows] = rows[kRows - 1];
    ZelUint8 *const out[3] = {d[0], d[1], d[2]};
    const __m256i k = MulHrs ? _mm256_set1_epi16(short(1 << (15 - shift))) : _mm256_set1_epi16(short(rounding));
    const __m128i count = _mm_cvtsi32_si128(int(shift));
    // Output j's coefficient pair for rows 2m and 2m + 1 (its taps 2m - offset and the next).
    __m256i pair[3][kPairs];
    for (int j = 0; j < 3; ++j)
        for (int m = 0; m < kPairs; ++m) {
            const int t0 = 2 * m - kOffset[j], t1 = t0 + 1;
            const ZelUint8 a = t0 >= 0 && t0 < 8 ? ZelUint8(c[j][t0]) : 0, b = t1 >= 0 && t1 < 8 ? ZelUint8(c[j][t1]) : 0;
            pair[j][m] = _mm256_set1_epi16(short(ZelUint16(a) | ZelUint16(b << 8)));
        }
    for (ZelUint32 x = 0;; x += 32) {
        if (x + 32 > width) x = width - 32;
        __m256i lo[kPairs], hi[kPairs];
        for (int m = 0; m < kPairs; ++m) {
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(rows[2 * m] + x));
            const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(rows[2 * m + 1] + x));
            lo[m] = _mm256_unpacklo_epi8(a, b);
            hi[m] = _mm256_unpackhi_epi8(a, b);
        }
        for (int j = 0; j < 3; ++j) {
            // The pairs that hold output j's taps.
            const int first = kOffset[j] / 2, last = (kOffset[j] + 7) / 2;
            __m256i l = _mm256_maddubs_epi16(lo[first], pair[j][first]), h = _mm256_maddubs_epi16(hi[first], pair[j][first]);
            for (int m = first + 1; m <= last; ++m) {
                l = _mm256_add_epi16(l, _mm256_maddubs_epi16(lo[m], pair[j][m]));
                h = _mm256_add_epi16(h, _mm256_maddubs_epi16(hi[m], pair[j][m]));
            }
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out[j] + x),
                                _mm256_packus_epi16(FinishLanes<MulHrs>(l, k, count), FinishLanes<MulHrs>(h, k, count)));
        }
        if (x + 32 >= width) break;
    }
}

// The output rows of the AVX2 vertical pass (rows at least 32 wide, a table that fits 16 bits):
// three neighbouring outputs whose positions lie within four rows go together (the steps of a
// reduction by less than 2:1), otherwise two 0 or 2 rows apart, otherwise one alone.
// rowAt(i) is source row i (asked for in rising order of the rows each output reads).
template <bool MulHrs, class RowAt>
void VerticalAvx2(RowAt rowAt, ZelUint32 width, ZelUint32 inRows, ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 outRows,
                  const ZelInt8 *table, ZelUint32 tableCount, ZelInt32 rounding, ZelUint32 shift)
{
    Positions pos(inRows, outRows);
    // The positions of outputs k, k + 1 and k + 2 (those that exist), made ahead.
    ZelInt32 ahead[3];
    ZelUint32 have = 0, made = 0;
    for (ZelUint32 k = 0; k < outRows;) {
        while (have < 3 && made < outRows) ahead[have++] = pos.Next(), ++made;
        const ZelInt32 p = ahead[0];
        ZelUint32 n = 1;
        Row rows[11];
        const auto gather = [&](int count) {
            for (int t = 0; t < count; ++t) rows[t] = rowAt(ClampIndex(p + t - 4, inRows));
        };
        const auto entry = [table, tableCount](ZelUint32 i) { return table + 8 * (i % tableCount); };
        ZelUint8 *d = dst + ZelInt64(k) * dstPitch;
        const ZelInt32 d1 = have >= 2 ? ahead[1] - p : -1, d2 = have >= 3 ? ahead[2] - p : -1;
        if (have == 3 && d2 <= 3 && d1 > 0 && d2 > d1) {
            gather(8 + d2);
            const ZelInt8 *const c[3] = {entry(k), entry(k + 1), entry(k + 2)};
            ZelUint8 *const out[3] = {d, d + dstPitch, d + 2 * ZelInt64(dstPitch)};
            if (d1 == 1 && d2 == 2)
                VerticalTripleAvx2<MulHrs, 1, 2>(rows, c, out, width, rounding, shift);
            else if (d1 == 1)
                VerticalTripleAvx2<MulHrs, 1, 3>(rows, c, out, width, rounding, shift);
            else
                VerticalTripleAvx2<MulHrs, 2, 3>(rows, c, out, width, rounding, shift);
            n = 3;
        } else {
            gather(10);
            if (d1 == 2) {
                VerticalRowsAvx2<MulHrs, 2>(rows, entry(k), entry(k + 1), d, d + dstPitch, width, rounding, shift);
                n = 2;
            } else if (d1 == 0) {
                VerticalRowsAvx2<MulHrs, 0>(rows, entry(k), entry(k + 1), d, d + dstPitch, width, rounding, shift);
                n = 2;
            } else {
                VerticalRowsAvx2<MulHrs, 0>(rows, entry(k), nullptr, d, nullptr, width, rounding, shift);
            }
        }
        for (ZelUint32 i = n; i < have; ++i) ahead[i - n] = ahead[i];
        have -= n;
        k += n;
    }
}

// The vertical pass for tables outside 16 bits: products in 16 bits, one tap row at a time.
template <int Taps>
ZEL_RS_SSSE3 void VerticalRowWide(const Row *rows, const ZelInt8 *c, ZelUint8 *d, ZelUint32 width, ZelInt32 rounding, ZelUint32 shift)
{
    const __m128i z = _mm_setzero_si128(), round = _mm_set1_epi16(short(rounding));
    const __m128i count = _mm_cvtsi32_si128(int(shift));
    for (ZelUint32 x = 0;; x += 16) {
        if (x + 16 > width) x = width - 16;
        __m128i lo = round, hi = round;
        for (int t = 0; t < Taps; ++t) {
            const __m128i b = Load16(rows[t] + x), w = _mm_set1_epi16(c[t]);
            lo = _mm_add_epi16(lo, _mm_mullo_epi16(_mm_unpacklo_epi8(b, z), w));
            hi = _mm_add_epi16(hi, _mm_mullo_epi16(_mm_unpackhi_epi8(b, z), w));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d + x), _mm_packus_epi16(_mm_sra_epi16(lo, count), _mm_sra_epi16(hi, count)));
        if (x + 16 >= width) break;
    }
}

template <int Taps>
void ScaleVerticalVector(bool avx2, Row src, ZelInt32 srcPitch, ZelUint32 width, ZelUint32 inRows, ZelUint8 *dst, ZelInt32 dstPitch,
                         ZelUint32 outRows, const ZelInt8 *table, ZelUint32 tableCount, ZelInt32 rounding, ZelUint32 shift)
{
    if (width < 16 || inRows == 0 || outRows == 0 || tableCount == 0) {
        ScaleVertical<Taps>(src, srcPitch, width, inRows, dst, dstPitch, outRows, table, tableCount, rounding, shift);
        return;
    }
    const bool narrow = FitsSixteenBits(table, tableCount, Taps, rounding, shift);
    if constexpr (Taps == 8) {
        if (avx2 && narrow && width >= 32) {
            const auto rowAt = [src, srcPitch](ZelInt32 i) { return src + ZelInt64(i) * srcPitch; };
            if (shift >= 1 && shift <= 15 && rounding == ZelInt32(1) << (shift - 1))
                VerticalAvx2<true>(rowAt, width, inRows, dst, dstPitch, outRows, table, tableCount, rounding, shift);
            else
                VerticalAvx2<false>(rowAt, width, inRows, dst, dstPitch, outRows, table, tableCount, rounding, shift);
            return;
        }
    }
    Positions pos(inRows, outRows);
    for (ZelUint32 k = 0; k < outRows; ++k) {
        const ZelInt32 p = pos.Next();
        const ZelInt8 *c = table + Taps * (k % tableCount);
        ZelUint8 *d = dst + ZelInt64(k) * dstPitch;
        Row rows[Taps];
        for (int t = 0; t < Taps; ++t) rows[t] = src + ZelInt64(ClampIndex(p + t - Taps / 2, inRows)) * srcPitch;
        if (!narrow)
            VerticalRowWide<Taps>(rows, c, d, width, rounding, shift);
        else
            VerticalRowSsse3<Taps>(rows, c, d, width, rounding, shift);
    }
}

// Both passes of a picture halved across (a one-entry table) and reduced down, on AVX2: the
// rows of the horizontal pass go into a ring of kRing rows, made kBatch at a time just before the
// vertical pass reads them, so the intermediate plane never leaves the first cache and the plane
// is read once. The kernels and their order of work are the two passes' own, so the picture is
// theirs to the byte. False, with nothing written, where the two passes would take other kernels
// or the ring would not fit.
bool ScaleBothHalvingAvx2(Row src, ZelInt32 srcPitch, ZelUint32 inWidth, ZelUint32 inRows, ZelUint8 *dst, ZelInt32 dstPitch,
                          ZelUint32 outWidth, ZelUint32 outRows, const ZelInt8 *hTable, ZelUint32 hCount, const ZelInt8 *vTable,
                          ZelUint32 vCount, ZelInt32 rounding, ZelUint32 shift)
{
    // Eleven rows at most are read for one step of the vertical pass (three outputs), and a batch
    // is made after the last of them: the ring holds them and a batch with room to spare, so no
    // row is overwritten while needed.
    constexpr ZelUint32 kRing = 24, kBatch = 8, kWidest = 1024;
    if (inWidth < 16 || outWidth < 64 || outWidth > kWidest || hCount != 1 || inWidth != 2 * outWidth ||
        !FitsSixteenBits(hTable, hCount, 8, rounding, shift))
        return false;
    if (inRows == 0 || outRows == 0 || outRows >= inRows || vCount == 0 || !FitsSixteenBits(vTable, vCount, 8, rounding, shift))
        return false;
    alignas(32) ZelUint8 ring[kRing * kWidest];
    const HalvingTaps taps(hTable, rounding, shift);
    ZelInt32 made = 0;
    const auto rowAt = [&](ZelInt32 i) {
        while (made <= i) {
            const ZelUint32 slot = ZelUint32(made) % kRing;
            const ZelUint32 n = std::min({kBatch, inRows - ZelUint32(made), kRing - slot});
            for (ZelUint32 y = 0; y < n; ++y)
                HalvingRowAvx2(src + ZelInt64(made + ZelInt32(y)) * srcPitch, ring + (slot + y) * outWidth, 8, inWidth, outWidth, taps);
            made += ZelInt32(n);
        }
        return static_cast<Row>(ring + (ZelUint32(i) % kRing) * outWidth);
    };
    if (shift >= 1 && shift <= 15 && rounding == ZelInt32(1) << (shift - 1))
        VerticalAvx2<true>(rowAt, outWidth, inRows, dst, dstPitch, outRows, vTable, vCount, rounding, shift);
    else
        VerticalAvx2<false>(rowAt, outWidth, inRows, dst, dstPitch, outRows, vTable, vCount, rounding, shift);
    return true;
}

// Both passes of a reduction whose horizontal pass takes the AVX2 lanes (every ratio down to
// about 12:7 but a halving), in one sweep as above: the lanes' plans for the whole row are made
// once, then each batch of source rows runs through every plan into the ring just before the
// vertical pass reads it. Each output row is its own row's lane work, whatever rows it is grouped
// with, so the picture is the two passes' to the byte. False, with nothing written, where the
// passes would take other kernels (including a row whose lanes decline) or the ring would not fit.
bool ScaleBothLanesAvx2(Row src, ZelInt32 srcPitch, ZelUint32 inWidth, ZelUint32 inRows, ZelUint8 *dst, ZelInt32 dstPitch,
                        ZelUint32 outWidth, ZelUint32 outRows, const ZelInt8 *hTable, ZelUint32 hCount, const ZelInt8 *vTable,
                        ZelUint32 vCount, ZelInt32 rounding, ZelUint32 shift)
{
    // Rows of up to 1024 outputs make at most two runs of the lanes (a run of 512 and the rest).
    constexpr ZelUint32 kRing = 24, kBatch = 8, kWidest = 1024, kRuns = 2;
    if (inWidth < LanePlan::kPadded - LanePlan::kPad || outWidth < 64 || outWidth > kWidest || hCount == 0 ||
        (hCount == 1 && inWidth == 2 * outWidth) || 7 * ZelUint64(inWidth) > 12 * ZelUint64(outWidth) ||
        !FitsSixteenBits(hTable, hCount, 8, rounding, shift))
        return false;
    if (inRows == 0 || outRows == 0 || outRows >= inRows || vCount == 0 || !FitsSixteenBits(vTable, vCount, 8, rounding, shift))
        return false;
    LanePlan plan[kRuns];
    ZelUint32 first[kRuns], runs = 0;
    Positions pos(inWidth, outWidth);
    for (ZelUint32 k0 = 0; k0 < outWidth; ++runs) {
        ZelUint32 n = std::min(LanePlan::kRun, outWidth - k0);
        if (outWidth - k0 - n != 0 && outWidth - k0 - n < 16) n = outWidth - k0 - 16;
        if (runs == kRuns || !plan[runs].Prepare(pos, k0, n, inWidth, hTable, hCount)) return false;
        first[runs] = k0;
        k0 += n;
    }
    const bool mulHrs = shift >= 1 && shift <= 15 && rounding == ZelInt32(1) << (shift - 1);
    alignas(32) ZelUint8 ring[kRing * kWidest];
    alignas(32) ZelUint8 pad[4][2][LanePlan::kPadded];
    ZelInt32 made = 0;
    const auto rowAt = [&](ZelInt32 i) {
        while (made <= i) {
            const ZelUint32 slot = ZelUint32(made) % kRing;
            const ZelUint32 n = std::min({kBatch, inRows - ZelUint32(made), kRing - slot});
            // Four rows a step, the last repeated where fewer remain, as the lanes take them.
            for (ZelUint32 y = 0; y < n; y += 4) {
                // The next four rows are asked of memory while these four are filtered.
                Row s[4], next[4];
                ZelUint32 at[4];
                for (ZelUint32 r = 0; r < 4; ++r) {
                    at[r] = std::min(y + r, n - 1);
                    s[r] = src + ZelInt64(made + ZelInt32(at[r])) * srcPitch;
                    const ZelInt64 ahead = ZelInt64(made) + y + 4 + r;
                    next[r] = ahead < ZelInt64(inRows) ? src + ahead * srcPitch : nullptr;
                }
                for (ZelUint32 run = 0; run < runs; ++run) {
                    ZelUint8 *d[4];
                    for (ZelUint32 r = 0; r < 4; ++r) {
                        d[r] = ring + (slot + at[r]) * outWidth + first[run];
                        PadEdges(s[r], inWidth, plan[run].left, plan[run].right, pad[r]);
                    }
                    if (mulHrs)
                        LaneRows<true>(plan[run], s, pad, d, next, rounding, shift);
                    else
                        LaneRows<false>(plan[run], s, pad, d, next, rounding, shift);
                }
            }
            made += ZelInt32(n);
        }
        return static_cast<Row>(ring + (ZelUint32(i) % kRing) * outWidth);
    };
    if (mulHrs)
        VerticalAvx2<true>(rowAt, outWidth, inRows, dst, dstPitch, outRows, vTable, vCount, rounding, shift);
    else
        VerticalAvx2<false>(rowAt, outWidth, inRows, dst, dstPitch, outRows, vTable, vCount, rounding, shift);
    return true;
}

} // namespace

extern "C" {

ZelBool ZelScaleBoth8TapReducing_Avx2(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 inWidth, ZelUint32 inRows, ZelUint8 *dst,
                                      ZelInt32 dstPitch, ZelUint32 outWidth, ZelUint32 outRows, const ZelInt8 *hTable,
                                      ZelUint32 hCount, const ZelInt8 *vTable, ZelUint32 vCount, ZelInt32 rounding, ZelUint32 shift)
{
    return ScaleBothHalvingAvx2(src, srcPitch, inWidth, inRows, dst, dstPitch, outWidth, outRows, hTable, hCount, vTable, vCount,
                                rounding, shift) ||
           ScaleBothLanesAvx2(src, srcPitch, inWidth, inRows, dst, dstPitch, outWidth, outRows, hTable, hCount, vTable, vCount,
                              rounding, shift);
}

void ZelScaleHorizontal8Tap_Sse_(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 inWidth, ZelUint32 rows, ZelUint8 *dst,
                                 ZelInt32 dstPitch, ZelUint32 outWidth, const ZelInt8 *table, ZelUint32 tableCount,
                                 ZelInt32 rounding, ZelUint32 shift)
{
    ScaleHorizontal8TapVector(false, src, srcPitch, inWidth, rows, dst, dstPitch, outWidth, table, tableCount, rounding, shift);
}

void ZelScaleHorizontal8Tap_Avx2(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 inWidth, ZelUint32 rows, ZelUint8 *dst,
                                 ZelInt32 dstPitch, ZelUint32 outWidth, const ZelInt8 *table, ZelUint32 tableCount,
                                 ZelInt32 rounding, ZelUint32 shift)
{
    ScaleHorizontal8TapVector(true, src, srcPitch, inWidth, rows, dst, dstPitch, outWidth, table, tableCount, rounding, shift);
}

void ZelScaleVertical8Tap_Sse_(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelUint32 inRows, ZelUint8 *dst,
                               ZelInt32 dstPitch, ZelUint32 outRows, const ZelInt8 *table, ZelUint32 tableCount,
                               ZelInt32 rounding, ZelUint32 shift)
{
    ScaleVerticalVector<8>(false, src, srcPitch, width, inRows, dst, dstPitch, outRows, table, tableCount, rounding, shift);
}

void ZelScaleVertical8Tap_Avx2(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelUint32 inRows, ZelUint8 *dst,
                               ZelInt32 dstPitch, ZelUint32 outRows, const ZelInt8 *table, ZelUint32 tableCount,
                               ZelInt32 rounding, ZelUint32 shift)
{
    ScaleVerticalVector<8>(true, src, srcPitch, width, inRows, dst, dstPitch, outRows, table, tableCount, rounding, shift);
}

void ZelScaleVertical4Tap_Sse_(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelUint32 inRows, ZelUint8 *dst,
                               ZelInt32 dstPitch, ZelUint32 outRows, const ZelInt8 *table, ZelUint32 tableCount,
                               ZelInt32 rounding, ZelUint32 shift)
{
    ScaleVerticalVector<4>(false, src, srcPitch, width, inRows, dst, dstPitch, outRows, table, tableCount, rounding, shift);
}

// Sixteen outputs a step in 256-bit registers: each row's 64 source bytes in two registers, the
// same multiply-adds and sums per lane; the horizontal adds leave the four-output groups in the
// order 0, 2, 1, 3, which one permutation puts back before the pack. The rest of the row as in
// the SSSE3 form.
static ZEL_RS_AVX2 inline __m256i Down4Pairs256(Row r0, Row r1, Row r2, Row r3, ZelUint32 c, __m256i w)
{
    const __m256i a0 = _mm256_maddubs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(r0 + c)), w);
    const __m256i a1 = _mm256_maddubs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(r1 + c)), w);
    const __m256i a2 = _mm256_maddubs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(r2 + c)), w);
    const __m256i a3 = _mm256_maddubs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(r3 + c)), w);
    const __m256i middle = _mm256_add_epi16(a1, a2);
    return _mm256_add_epi16(_mm256_add_epi16(a0, a3), _mm256_add_epi16(middle, _mm256_add_epi16(middle, middle)));
}

ZEL_RS_AVX2 void ZelDownscale4to1_Avx2_(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch,
                                        ZelUint32 outWidth, ZelUint32 outHeight)
{
    const __m256i w = _mm256_set1_epi32(0x01030301), round = _mm256_set1_epi16(32);
    for (ZelUint32 y = 0; y < outHeight; ++y) {
        Row r0 = src + ZelInt64(4 * y) * srcPitch, r1 = r0 + srcPitch, r2 = r1 + srcPitch, r3 = r2 + srcPitch;
        ZelUint8 *d = dst + ZelInt64(y) * dstPitch;
        ZelUint32 x = 0;
        for (; x + 16 <= outWidth; x += 16) {
            const __m256i sums = _mm256_hadd_epi16(Down4Pairs256(r0, r1, r2, r3, 4 * x, w),
                                                   Down4Pairs256(r0, r1, r2, r3, 4 * x + 32, w));
            const __m256i out =
                _mm256_permute4x64_epi64(_mm256_srli_epi16(_mm256_add_epi16(sums, round), 6), _MM_SHUFFLE(3, 1, 2, 0));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(d + x),
                             _mm_packus_epi16(_mm256_castsi256_si128(out), _mm256_extracti128_si256(out, 1)));
        }
        Down4RowFrom(src, srcPitch, d, y, x, outWidth);
    }
}

#else

void ZelDownscale4to1_Avx2_(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 outWidth,
                            ZelUint32 outHeight)
{
    ZelDownscale4to1(src, srcPitch, dst, dstPitch, outWidth, outHeight);
}
void ZelDownscaleGaussian2to1_Sse_(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch,
                                   ZelUint32 outWidth, ZelUint32 outHeight, ZelBool hasRowAbove, ZelBool hasRowBelow)
{
    ZelDownscaleGaussian2to1(src, srcPitch, dst, dstPitch, outWidth, outHeight, hasRowAbove, hasRowBelow);
}
void ZelDownscale4to1_Sse_(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 outWidth,
                           ZelUint32 outHeight)
{
    ZelDownscale4to1(src, srcPitch, dst, dstPitch, outWidth, outHeight);
}
void ZelDownscaleBox2to1_Sse_(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 outWidth,
                              ZelUint32 outHeight)
{
    for (ZelUint32 y = 0; y < outHeight; ++y) {
        Row a = src + ZelInt64(2 * y) * srcPitch, b = a + srcPitch;
        for (ZelUint32 x = 0; x < outWidth; ++x)
            dst[ZelInt64(y) * dstPitch + x] = ZelUint8((a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1] + 2) >> 2);
    }
}
void ZelScaleHorizontal8Tap_Sse_(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 inWidth, ZelUint32 rows, ZelUint8 *dst,
                                 ZelInt32 dstPitch, ZelUint32 outWidth, const ZelInt8 *table, ZelUint32 tableCount,
                                 ZelInt32 rounding, ZelUint32 shift)
{
    ZelScaleHorizontal8Tap(src, srcPitch, inWidth, rows, dst, dstPitch, outWidth, table, tableCount, rounding, shift);
}
void ZelScaleVertical8Tap_Sse_(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelUint32 inRows, ZelUint8 *dst,
                               ZelInt32 dstPitch, ZelUint32 outRows, const ZelInt8 *table, ZelUint32 tableCount,
                               ZelInt32 rounding, ZelUint32 shift)
{
    ZelScaleVertical8Tap(src, srcPitch, width, inRows, dst, dstPitch, outRows, table, tableCount, rounding, shift);
}
void ZelScaleVertical4Tap_Sse_(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelUint32 inRows, ZelUint8 *dst,
                               ZelInt32 dstPitch, ZelUint32 outRows, const ZelInt8 *table, ZelUint32 tableCount,
                               ZelInt32 rounding, ZelUint32 shift)
{
    ZelScaleVertical4Tap(src, srcPitch, width, inRows, dst, dstPitch, outRows, table, tableCount, rounding, shift);
}
void ZelScaleHorizontal8Tap_Avx2(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 inWidth, ZelUint32 rows, ZelUint8 *dst,
                                 ZelInt32 dstPitch, ZelUint32 outWidth, const ZelInt8 *table, ZelUint32 tableCount,
                                 ZelInt32 rounding, ZelUint32 shift)
{
    ZelScaleHorizontal8Tap(src, srcPitch, inWidth, rows, dst, dstPitch, outWidth, table, tableCount, rounding, shift);
}
void ZelScaleVertical8Tap_Avx2(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelUint32 inRows, ZelUint8 *dst,
                               ZelInt32 dstPitch, ZelUint32 outRows, const ZelInt8 *table, ZelUint32 tableCount,
                               ZelInt32 rounding, ZelUint32 shift)
{
    ZelScaleVertical8Tap(src, srcPitch, width, inRows, dst, dstPitch, outRows, table, tableCount, rounding, shift);
}
ZelBool ZelScaleBoth8TapReducing_Avx2(const ZelUint8 *, ZelInt32, ZelUint32, ZelUint32, ZelUint8 *, ZelInt32, ZelUint32, ZelUint32,
                                      const ZelInt8 *, ZelUint32, const ZelInt8 *, ZelUint32, ZelInt32, ZelUint32)
{
    return false;
}

#endif

void ZelSmooth5x5_Sse_(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelUint32 height, ZelUint8 *dst,
                       ZelInt32 dstPitch, ZelBool hasColumnsLeft, ZelBool hasColumnsRight, ZelBool hasRowsAbove,
                       ZelBool hasRowsBelow, ZelUint32 strength)
{
    if (height == 0) return;
    const ZelInt32 w = ZelInt32(width), h = ZelInt32(height);
    const ZelInt32 x0 = hasColumnsLeft ? 0 : 2, x1 = hasColumnsRight ? w : w - 2;
    const ZelInt32 y0 = hasRowsAbove ? 0 : 2, y1 = hasRowsBelow ? h : h - 2;
    for (ZelInt32 y = 0; y < h; ++y) {
        Row s = src + ZelInt64(y) * srcPitch;
        ZelUint8 *d = dst + ZelInt64(y) * dstPitch;
        if (h == 1 || y < y0 || y >= y1) {
            std::memmove(d, s, width);
            continue;
        }
        ZelInt32 x = 0;
        for (; x < x0 && x < w; ++x) d[x] = s[x];
#ifdef ZEL_RS_X86
        // Eight samples at a time where the 16-byte loads from x - 2 stay inside the readable
        // columns (up to x1 + 2).
        const __m128i z = _mm_setzero_si128();
        const __m128i centre = _mm_set1_epi16(short(256 - 25 * strength)), k = _mm_set1_epi16(short(strength));
        for (; x + 8 <= x1 && x + 14 <= x1 + 2; x += 8) {
            __m128i sum = z;
            for (int j = -2; j <= 2; ++j) {
                const __m128i b = Load16(s + ZelInt64(j) * srcPitch + x - 2);
                const __m128i lo = _mm_unpacklo_epi8(b, z), hi = _mm_unpackhi_epi8(b, z);
                sum = _mm_add_epi16(sum, lo);
                sum = _mm_add_epi16(sum, ShiftIn<1>(lo, hi));
                sum = _mm_add_epi16(sum, ShiftIn<2>(lo, hi));
                sum = _mm_add_epi16(sum, ShiftIn<3>(lo, hi));
                sum = _mm_add_epi16(sum, ShiftIn<4>(lo, hi));
            }
            const __m128i c = _mm_unpacklo_epi8(Load8(s + x), z);
            __m128i v = _mm_add_epi16(_mm_mullo_epi16(c, centre), _mm_mullo_epi16(sum, k));
            v = _mm_srli_epi16(_mm_add_epi16(v, _mm_set1_epi16(128)), 8);
            Store8(d + x, _mm_packus_epi16(v, v));
        }
#endif
        for (; x < x1; ++x) d[x] = Smooth5Sample(src, srcPitch, x, y, strength);
        for (x = std::max(x, x1); x < w; ++x) d[x] = s[x];
    }
}

} // extern "C"
