#include "Audio/Common/ZelAudioRFFT.h"

#include <cmath>
#include <bit>
#include <cstring>

#if defined(__x86_64__) || defined(__SSE2__)
#include <immintrin.h>
#endif

#include "Audio/Common/ZelAudio.h"
#include "Audio/Common/ZelAudioCommonInternal.h"
#include "Os/ZelLog.h"

namespace {

constexpr const char *kFile = "Audio/Common/ZelAudioRFFT";
// The work array lives on the stack; this bounds it.
constexpr ZelUint32 kMaxLength = 4192;

using zel::audio::IsPowerOfTwo;

bool AllocateComplexArrayData(ZelAudioComplexArray *a)
{
    a->data = static_cast<ZelFloat32 *>(ZelAllocatorAllocate(a->allocator, std::size_t{a->capacity} * sizeof(ZelFloat32)));
    if (a->data == nullptr) {
        ZEL_LOG_ERROR(zelAudioRfftLogCategory, kFile, "can't allocate complex array data.");
        return false;
    }
    return true;
}

void FreeTables(ZelAudioRFFT *f, ZelAudioComplexArray *&tables)
{
    if (tables == nullptr) return;
    for (ZelUint32 s = 0; s < f->stageCount; ++s) ZelAudioComplexArrayDestruct(&tables[s]);
    ZelAllocatorDeallocate(f->allocator, tables, std::size_t{f->stageCount} * sizeof(ZelAudioComplexArray));
    tables = nullptr;
}

void FreeAll(ZelAudioRFFT *f)
{
    FreeTables(f, f->forwardTables);
    FreeTables(f, f->inverseTables);
    if (f->bitReversal != nullptr) ZelAllocatorDeallocate(f->allocator, f->bitReversal, std::size_t{f->length} * sizeof(ZelUint32));
    if (f->gather != nullptr) ZelAllocatorDeallocate(f->allocator, f->gather, std::size_t{f->length} * sizeof(ZelUint32));
    f->bitReversal = f->gather = nullptr;
}

bool AllocateObjects(ZelAudioRFFT *f)
{
    ZelAllocator *a = f->allocator;
    const std::size_t tables = std::size_t{f->stageCount} * sizeof(ZelAudioComplexArray);
    f->bitReversal = static_cast<ZelUint32 *>(ZelAllocatorAllocate(a, std::size_t{f->length} * sizeof(ZelUint32)));
    if (f->bitReversal != nullptr)
        f->gather = static_cast<ZelUint32 *>(ZelAllocatorAllocate(a, std::size_t{f->length} * sizeof(ZelUint32)));
    if (f->gather != nullptr && tables != 0) {
        f->forwardTables = static_cast<ZelAudioComplexArray *>(ZelAllocatorAllocate(a, tables));
        if (f->forwardTables != nullptr) {
            std::memset(static_cast<void *>(f->forwardTables), 0, tables);
            f->inverseTables = static_cast<ZelAudioComplexArray *>(ZelAllocatorAllocate(a, tables));
            if (f->inverseTables != nullptr) std::memset(static_cast<void *>(f->inverseTables), 0, tables);
        }
    }
    if (f->gather == nullptr || (tables != 0 && f->inverseTables == nullptr)) {
        if (f->forwardTables != nullptr) ZelAllocatorDeallocate(a, f->forwardTables, tables);
        f->forwardTables = nullptr;
        FreeAll(f);
        ZEL_LOG_ERROR(zelAudioRfftLogCategory, kFile, "problem with allocate objects function inside fft object.\n");
        return false;
    }
    return true;
}

// One table per stage size c = 2, 4, ..., N of c/2 values. The forward table holds
// (cos, sin) of 2 pi k / c below c/4 and (|cos|, sin) above; the inverse one (cos, -sin).
bool ConstructWknArray(ZelAudioRFFT *f, ZelAudioComplexArray *tables, bool inverse)
{
    ZelUint32 built = 0;
    ZelFloat32 scratch[kMaxLength]; // c/2 pairs at most N floats
    for (ZelUint32 s = 0; s < f->stageCount; ++s) {
        const ZelUint32 c = 2u << s;
        for (ZelUint32 k = 0; k < c / 2; ++k) {
            const float angle = static_cast<float>(k) * 6.2831855f / static_cast<float>(c);
            const double co = std::cos(static_cast<double>(angle)), si = std::sin(static_cast<double>(angle));
            scratch[2 * k] = static_cast<ZelFloat32>(inverse || k < c / 4 ? co : std::fabs(co));
            scratch[2 * k + 1] = static_cast<ZelFloat32>(inverse ? -si : si);
        }
        if (ZelAudioComplexArrayConstruct(&tables[s], c / 2, f->allocator) == nullptr) {
            ZEL_LOG_ERROR(zelAudioRfftLogCategory, kFile, "problem with building wkn array");
            ZEL_LOG_ERROR(zelAudioRfftLogCategory, kFile, "problem with allocating inside construct wkn array");
            return false;
        }
        if (!ZelAudioComplexArrayInsertComplexInput(&tables[s], scratch, c / 2)) {
            ZEL_LOG_ERROR(zelAudioRfftLogCategory, kFile, "problem with filling up wkn array");
            return false;
        }
        ++built;
    }
    if (built != f->stageCount) {
        ZEL_LOG_ERROR(zelAudioRfftLogCategory, kFile, "something went wrong with creating wkn's the numbers don't add up.");
        return false;
    }
    return true;
}

// The stage table of stage size c = 2^(s+1), checked for its count.
const ZelAudioComplexArray *StageTable(const ZelAudioRFFT *f, ZelUint32 s, bool forward)
{
    const ZelAudioComplexArray &t = forward ? f->forwardTables[s] : f->inverseTables[s];
    if (t.count != (1u << s)) {
        ZEL_LOG_ERROR(zelAudioRfftLogCategory, kFile, "problem with wkn length");
        return nullptr;
    }
    return &t;
}

// The twiddle e^(-j theta) (forward) or e^(+j theta) (inverse) of entry k of a stage table of
// stage size c. The forward tables hold |cos| past c/4, where the cosine is negative; the
// inverse tables hold (cos, -sin).
inline void Twiddle(const ZelAudioComplexArray &t, ZelUint32 k, ZelUint32 c, bool forward, ZelFloat32 &wr, ZelFloat32 &wi)
{
    wr = t.data[2 * k];
    wi = -t.data[2 * k + 1];
    if (forward && 4 * k > c) wr = -wr;
}

#if defined(__x86_64__) || defined(__SSE2__)
// Two butterflies on the complex values a[0..1] and b[0..1] with the twiddles (wr, wi) of each
// (lanes 0-1 the first's, 2-3 the second's): every float gets the plain loop's operations,
// b' = a - t and a' = a + t with t = (br wr - bi wi, br wi + bi wr), the subtraction as the
// addition of the negated product.
inline void ButterflyPair(ZelFloat32 *a, ZelFloat32 *b, __m128 wr, __m128 wi)
{
    const __m128 negateEven = _mm_castsi128_ps(_mm_setr_epi32(int(0x80000000u), 0, int(0x80000000u), 0));
    const __m128 x = _mm_loadu_ps(b), y = _mm_loadu_ps(a);
    const __m128 swapped = _mm_shuffle_ps(x, x, _MM_SHUFFLE(2, 3, 0, 1));
    const __m128 t = _mm_add_ps(_mm_mul_ps(x, wr), _mm_xor_ps(_mm_mul_ps(swapped, wi), negateEven));
    _mm_storeu_ps(b, _mm_sub_ps(y, t));
    _mm_storeu_ps(a, _mm_add_ps(y, t));
}
#define ZEL_RFFT_SSE2 1
#endif

// In-place complex radix-2 transform of the bit-reversed work array w of m points (m a power of
// two, m <= N), e^(-j) forward, e^(+j) inverse, unscaled. Stages 2, 4 and 8 are written out;
// the later ones read their stage tables. Two butterflies a step where the values allow.
bool Butterflies(const ZelAudioRFFT *f, ZelFloat32 *w, ZelUint32 m, bool forward)
{
    if (m >= 2) {
        ZelUint32 g = 0;
#ifdef ZEL_RFFT_SSE2
        for (; g + 8 <= 2 * m; g += 8) {
            const __m128 x = _mm_loadu_ps(w + g), y = _mm_loadu_ps(w + g + 4);
            const __m128 a = _mm_movelh_ps(x, y), b = _mm_movehl_ps(y, x);
            const __m128 sum = _mm_add_ps(a, b), difference = _mm_sub_ps(a, b);
            _mm_storeu_ps(w + g, _mm_movelh_ps(sum, difference));
            _mm_storeu_ps(w + g + 4, _mm_movehl_ps(difference, sum));
        }
#endif
        for (; g < 2 * m; g += 4) {
            const ZelFloat32 ar = w[g], ai = w[g + 1], br = w[g + 2], bi = w[g + 3];
            w[g] = ar + br;
            w[g + 1] = ai + bi;
            w[g + 2] = ar - br;
            w[g + 3] = ai - bi;
        }
    }
    if (m >= 4) {
        // Stage 4: twiddles 1 and -j (forward) or +j (inverse).
        const ZelFloat32 sign = forward ? 1.0f : -1.0f;
#ifdef ZEL_RFFT_SSE2
        // (b0r, b0i, sign b1i, -sign b1r): the products by one leave b0 as it is.
        const __m128 signs = _mm_setr_ps(1.0f, 1.0f, sign, -sign);
        for (ZelUint32 g = 0; g < 2 * m; g += 8) {
            ZelFloat32 *x = w + g;
            const __m128 a = _mm_loadu_ps(x), b = _mm_loadu_ps(x + 4);
            const __m128 turned = _mm_mul_ps(_mm_shuffle_ps(b, b, _MM_SHUFFLE(2, 3, 1, 0)), signs);
            _mm_storeu_ps(x, _mm_add_ps(a, turned));
            _mm_storeu_ps(x + 4, _mm_sub_ps(a, turned));
        }
#else
        for (ZelUint32 g = 0; g < 2 * m; g += 8) {
            ZelFloat32 *x = w + g;
            const ZelFloat32 a0r = x[0], a0i = x[1], a1r = x[2], a1i = x[3];
            const ZelFloat32 b0r = x[4], b0i = x[5];
            // (-j)(b1r + j b1i) = b1i - j b1r
            const ZelFloat32 b1r = sign * x[7], b1i = -sign * x[6];
            x[0] = a0r + b0r;
            x[1] = a0i + b0i;
            x[4] = a0r - b0r;
            x[5] = a0i - b0i;
            x[2] = a1r + b1r;
            x[3] = a1i + b1i;
            x[6] = a1r - b1r;
            x[7] = a1i - b1i;
        }
#endif
    }
    if (m >= 8) {
        // Stage 8: twiddles 1, (1 - j)/sqrt 2, -j, (-1 - j)/sqrt 2 (conjugated for the inverse).
        constexpr ZelFloat32 r = 0.70710677f;
        const ZelFloat32 sign = forward ? -1.0f : 1.0f; // sign of the twiddles' imaginary parts
        const ZelFloat32 twr[4] = {1.0f, r, 0.0f, -r}, twi[4] = {0.0f, sign * r, sign, sign * r};
#ifdef ZEL_RFFT_SSE2
        const __m128 wr01 = _mm_setr_ps(twr[0], twr[0], twr[1], twr[1]), wi01 = _mm_setr_ps(twi[0], twi[0], twi[1], twi[1]);
        const __m128 wr23 = _mm_setr_ps(twr[2], twr[2], twr[3], twr[3]), wi23 = _mm_setr_ps(twi[2], twi[2], twi[3], twi[3]);
        for (ZelUint32 g = 0; g < 2 * m; g += 16) {
            ButterflyPair(w + g, w + g + 8, wr01, wi01);
            ButterflyPair(w + g + 4, w + g + 12, wr23, wi23);
        }
#else
        for (ZelUint32 g = 0; g < 2 * m; g += 16) {
            ZelFloat32 *a = w + g, *b = w + g + 8;
            for (ZelUint32 k = 0; k < 4; ++k) {
                const ZelFloat32 br = b[2 * k] * twr[k] - b[2 * k + 1] * twi[k];
                const ZelFloat32 bi = b[2 * k] * twi[k] + b[2 * k + 1] * twr[k];
                b[2 * k] = a[2 * k] - br;
                b[2 * k + 1] = a[2 * k + 1] - bi;
                a[2 * k] += br;
                a[2 * k + 1] += bi;
            }
        }
#endif
    }
    for (ZelUint32 s = 3; (2u << s) <= m; ++s) {
        const ZelUint32 c = 2u << s, half = c / 2, quarter = c / 4;
        const ZelAudioComplexArray *t = StageTable(f, s, forward);
        if (t == nullptr) return false;
        // The forward tables hold |cos| past c/4: the twiddles' real parts change sign there.
        const ZelFloat32 *table = t->data;
        const ZelFloat32 lateSign = forward ? -1.0f : 1.0f;
        for (ZelUint32 g = 0; g < m; g += c) {
            ZelFloat32 *a = w + 2 * g, *b = w + 2 * (g + half);
            auto run = [a, b, table](ZelUint32 from, ZelUint32 to, ZelFloat32 realSign) {
                ZelUint32 k = from;
#ifdef ZEL_RFFT_SSE2
                // The twiddles (realSign cos, -sin) of two entries, each over its value's pair.
                const __m128 sign = _mm_set1_ps(realSign), negate = _mm_set1_ps(-0.0f);
                for (; k + 2 <= to; k += 2) {
                    const __m128 entries = _mm_loadu_ps(table + 2 * k);
                    const __m128 wr = _mm_mul_ps(_mm_shuffle_ps(entries, entries, _MM_SHUFFLE(2, 2, 0, 0)), sign);
                    const __m128 wi = _mm_xor_ps(_mm_shuffle_ps(entries, entries, _MM_SHUFFLE(3, 3, 1, 1)), negate);
                    ButterflyPair(a + 2 * k, b + 2 * k, wr, wi);
                }
#endif
                for (; k < to; ++k) {
                    const ZelFloat32 wr = realSign * table[2 * k], wi = -table[2 * k + 1];
                    const ZelFloat32 br = b[2 * k] * wr - b[2 * k + 1] * wi, bi = b[2 * k] * wi + b[2 * k + 1] * wr;
                    b[2 * k] = a[2 * k] - br;
                    b[2 * k + 1] = a[2 * k + 1] - bi;
                    a[2 * k] += br;
                    a[2 * k + 1] += bi;
                }
            };
            run(0, quarter + 1, 1.0f);
            run(quarter + 1, half, lateSign);
        }
    }
    return true;
}

} // namespace

extern "C" {

ZelAudioComplexArray *ZelAudioComplexArrayConstruct(ZelAudioComplexArray *a, ZelUint32 count, ZelAllocator *allocator)
{
    *a = ZelAudioComplexArray{nullptr, count, 2 * count, allocator};
    if (!AllocateComplexArrayData(a)) {
        ZEL_LOG_ERROR(zelAudioRfftLogCategory, kFile, "can't allocate complex array objects.");
        *a = ZelAudioComplexArray{};
        return nullptr;
    }
    std::memset(a->data, 0, std::size_t{a->capacity} * sizeof(ZelFloat32));
    return a;
}

void ZelAudioComplexArrayDestruct(ZelAudioComplexArray *a)
{
    if (a->data != nullptr) ZelAllocatorDeallocate(a->allocator, a->data, std::size_t{a->capacity} * sizeof(ZelFloat32));
    *a = ZelAudioComplexArray{};
}

ZelBool ZelAudioComplexArrayInsertComplexInput(ZelAudioComplexArray *a, const ZelFloat32 *values, ZelUint32 count)
{
    if (count != a->count) {
        ZEL_LOG_ERROR(zelAudioRfftLogCategory, kFile, "complex array input length doesn't match.");
        return false;
    }
    std::memcpy(a->data, values, std::size_t{count} * 2 * sizeof(ZelFloat32));
    return true;
}

ZelAudioRFFT *ZelAudioRFFTConstruct(ZelAudioRFFT *f, ZelUint32 length, ZelAllocator *allocator)
{
    *f = ZelAudioRFFT{};
    if (!IsPowerOfTwo(length)) {
        ZEL_LOG_ERROR(zelAudioRfftLogCategory, kFile, "input length should be a power of 2");
        return nullptr;
    }
    if (length > kMaxLength) {
        ZEL_LOG_ERROR(zelAudioRfftLogCategory, kFile, "input length should be less than or equal to %u", kMaxLength);
        return nullptr;
    }
    f->length = length;
    f->allocator = allocator;
    f->scale = 1.0f / static_cast<ZelFloat32>(length);
    f->scaleInForward = false;
    f->stageCount = static_cast<ZelUint32>(std::countr_zero(length));
    if (!AllocateObjects(f)) {
        ZEL_LOG_ERROR(zelAudioRfftLogCategory, kFile, "can't allocate fft objects");
        *f = ZelAudioRFFT{};
        return nullptr;
    }
    if (!ConstructWknArray(f, f->forwardTables, false) || !ConstructWknArray(f, f->inverseTables, true)) {
        ZEL_LOG_ERROR(zelAudioRfftLogCategory, kFile, "can't construct wkn array.");
        ZEL_LOG_ERROR(zelAudioRfftLogCategory, kFile, "can't construct fft objects.");
        FreeAll(f);
        *f = ZelAudioRFFT{};
        return nullptr;
    }
    f->bitReversal[0] = 0;
    for (ZelUint32 h = 1; h < length; h *= 2)
        for (ZelUint32 i = 0; i < h; ++i) {
            f->bitReversal[i] *= 2;
            f->bitReversal[h + i] = f->bitReversal[i] + 1;
        }
    for (ZelUint32 i = 0; i < length; ++i)
        f->gather[i] = (i % 2 == 0) ? 2 * f->bitReversal[i] : 2 * length - 2 * f->bitReversal[i];
    f->forwardCount = f->inverseCount = 0;
    return f;
}

void ZelAudioRFFTDestruct(ZelAudioRFFT *f)
{
    if (f->length != 0)
        ZEL_LOG_INFO(zelAudioRfftLogCategory, kFile, "%llu forward, %llu inverse transforms.\n",
                     static_cast<unsigned long long>(f->forwardCount), static_cast<unsigned long long>(f->inverseCount));
    FreeAll(f);
    *f = ZelAudioRFFT{};
}

void ZelAudioRFFTSetScaleInForward(ZelAudioRFFT *f, ZelBool flag) { f->scaleInForward = flag; }

ZelBool ZelAudioRFFTForwardTransform(ZelAudioRFFT *f, const ZelFloat32 *input, ZelUint32 count, ZelFloat32 *output)
{
    if (count != f->length || f->length == 0) {
        ZEL_LOG_ERROR(zelAudioRfftLogCategory, kFile, "input length and fft length don't match.");
        return false;
    }
    ++f->forwardCount;
    const ZelUint32 n = f->length;
    const ZelFloat32 scale = f->scaleInForward ? f->scale : 1.0f;
    if (n == 1) {
        output[0] = input[0] * scale;
        return true;
    }
    // The even and odd samples as one complex signal of n/2 points, transformed as such; the
    // spectrum of the real signal follows from it and its conjugate mirror.
    const ZelUint32 m = n / 2;
    ZelFloat32 w[kMaxLength];
    for (ZelUint32 i = 0; i < m; ++i) {
        const ZelUint32 at = f->bitReversal[i]; // even: twice the bit reversal over n/2 points
        w[2 * i] = input[at] * scale;
        w[2 * i + 1] = input[at + 1] * scale;
    }
    if (!Butterflies(f, w, m, true)) return false;
    const ZelAudioComplexArray *t = StageTable(f, f->stageCount - 1, true);
    if (t == nullptr) return false;
    output[0] = w[0] + w[1];
    output[n - 1] = w[0] - w[1];
    for (ZelUint32 k = 1; k < m; ++k) {
        const ZelFloat32 zr = w[2 * k], zi = w[2 * k + 1], yr = w[2 * (m - k)], yi = -w[2 * (m - k) + 1];
        // Even part (Z[k] + conj Z[m-k]) / 2, odd part (Z[k] - conj Z[m-k]) / 2j.
        const ZelFloat32 er = 0.5f * (zr + yr), ei = 0.5f * (zi + yi);
        const ZelFloat32 or_ = 0.5f * (zi - yi), oi = -0.5f * (zr - yr);
        ZelFloat32 wr, wi;
        Twiddle(*t, k, n, true, wr, wi);
        output[2 * k - 1] = er + (or_ * wr - oi * wi);
        output[2 * k] = ei + (or_ * wi + oi * wr);
    }
    return true;
}

ZelBool ZelAudioRFFTInverseTransform(ZelAudioRFFT *f, const ZelFloat32 *spectrum, ZelUint32 count, ZelFloat32 *output)
{
    if (count != f->length || f->length == 0) {
        ZEL_LOG_ERROR(zelAudioRfftLogCategory, kFile, "input length and fft length don't match.");
        return false;
    }
    ++f->inverseCount;
    const ZelUint32 n = f->length;
    const ZelFloat32 scale = f->scaleInForward ? 1.0f : f->scale;
    if (n == 1) {
        output[0] = spectrum[0] * scale;
        return true;
    }
    // Back to the complex signal of n/2 points whose real and imaginary parts are the even and
    // odd samples: Z[k] = E[k] + j O[k], E[k] = X[k] + conj X[m-k], O[k] = (X[k] - conj X[m-k])
    // e^(+j 2 pi k / n) (each twice its value, which the n/2-point transform's missing factor of
    // two makes up for), loaded in bit-reversed order.
    const ZelUint32 m = n / 2;
    const ZelAudioComplexArray *t = StageTable(f, f->stageCount - 1, false);
    if (t == nullptr) return false;
    ZelFloat32 w[kMaxLength];
    // Bin 0 (and the Nyquist bin, its mirror): both real.
    {
        const ZelFloat32 x0 = spectrum[0], xm = spectrum[n - 1];
        w[0] = x0 + xm;
        w[1] = x0 - xm;
    }
    for (ZelUint32 k = 1; k < m; ++k) {
        const ZelFloat32 xr = spectrum[2 * k - 1], xi = spectrum[2 * k];
        const ZelFloat32 yr = spectrum[2 * (m - k) - 1], yi = -spectrum[2 * (m - k)];
        const ZelFloat32 er = xr + yr, ei = xi + yi, dr = xr - yr, di = xi - yi;
        ZelFloat32 wr, wi;
        Twiddle(*t, k, n, false, wr, wi);
        const ZelFloat32 or_ = dr * wr - di * wi, oi = dr * wi + di * wr;
        const ZelUint32 at = f->bitReversal[k]; // twice the bit reversal of k over n/2 points
        w[at] = er - oi;
        w[at + 1] = ei + or_;
    }
    if (!Butterflies(f, w, m, false)) return false;
    for (ZelUint32 i = 0; i < n; ++i) output[i] = w[i] * scale;
    return true;
}

} // extern "C"
