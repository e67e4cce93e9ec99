/*
 * Subtracts a prediction, and optionally a base layer's residual, from source pixels, and adds
 * blocks of 16-bit values. The residual functions share one template, Layout, which reads in
 * raster order and writes quadrant by quadrant; the 8x8 forms also collect a sum per quadrant, the
 * 16x16 forms do not. The block additions come in two kinds: wrapping ones, which use SSE2 on
 * x86-64 and AddWrap elsewhere with equal results, and clipping ones in plain C++. No state is
 * kept between calls, so their order does not matter.
 */
#include "Video/Common/ZelVideoResidual.h"

#include <algorithm>
#include <cstdint>

#if defined(__x86_64__)
#include <emmintrin.h>
#define ZEL_VIDEO_X86 1
#endif

namespace {

// Keeps the low 16 bits and reads them as signed, so 40000 becomes -25536. This is reduction
// modulo 65536, the same as the vector additions below perform.
inline ZelInt16 Wrap(int v)
{
    return ZelInt16(std::uint16_t(v));
}

// Residual of an N x N block laid out as four (N/2) x (N/2) blocks; the DC sums when asked.
template <int N>
void Layout(const ZelUint8 *src, ZelInt32 ss, const ZelUint8 *pred, const ZelInt16 *base, ZelInt16 *out,
            ZelInt16 *dcSums)
{
    constexpr int H = N / 2;
    int sums[4] = {0, 0, 0, 0};
    for (int r = 0; r < N; ++r) {
        for (int c = 0; c < N; ++c) {
            int d = Wrap(int(src[r * ss + c]) - int(pred[r * N + c]));
            // Wrapping after each subtraction gives the same value as wrapping once at the end,
            // since both work modulo 65536. base is packed like pred, N elements to a row.
            if (base != nullptr) d = Wrap(d - base[r * N + c]);
            // With N = 8, row 5 and column 2 fall in block (5 / 4) * 2 + 2 / 4 = 2, and the sample
            // lands at 2 * 16 + 1 * 4 + 2 = 38.
            const int block = (r / H) * 2 + c / H;
            out[block * H * H + (r % H) * H + c % H] = ZelInt16(d);
            // Reduced at each step, so the final cast to ZelInt16 changes nothing.
            sums[block] = Wrap(sums[block] + d);
        }
    }
    if (dcSums != nullptr) {
        for (int i = 0; i < 4; ++i) dcSums[i] = ZelInt16(sums[i]);
    }
}

// Scalar counterpart of the SSE2 loops. Each element is read before its own position is written,
// so out may be a or b when the strides agree too.
template <int N>
void AddWrap(const ZelInt16 *a, ZelInt32 sa, const ZelInt16 *b, ZelInt32 sb, ZelInt16 *out, ZelInt32 so)
{
    for (int r = 0; r < N; ++r) {
        for (int c = 0; c < N; ++c) out[r * so + c] = Wrap(a[r * sa + c] + b[r * sb + c]);
    }
}

template <int N>
void AddClip(const ZelInt16 *a, ZelInt32 sa, const ZelInt16 *b, ZelInt32 sb, ZelInt16 *out, ZelInt32 so)
{
    for (int r = 0; r < N; ++r) {
        // The sum is formed in int before it is limited: 30000 + 30000 gives 255, whereas a sum
        // first wrapped to -5536 would give -255.
        for (int c = 0; c < N; ++c) out[r * so + c] = ZelInt16(std::clamp(int(a[r * sa + c]) + int(b[r * sb + c]), -255, 255));
    }
}

} // namespace

extern "C" {

void ZelResidual8x8To4x4Blocks(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *pred, ZelInt16 *out,
                               ZelInt16 *dcSums)
{
    Layout<8>(src, srcStride, pred, nullptr, out, dcSums);
}

void ZelResidual8x8To4x4BlocksMinusBase(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *pred,
                                        const ZelInt16 *base, ZelInt16 *out, ZelInt16 *dcSums)
{
    Layout<8>(src, srcStride, pred, base, out, dcSums);
}

void ZelResidual16x16To8x8Blocks(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *pred, ZelInt16 *out)
{
    Layout<16>(src, srcStride, pred, nullptr, out, nullptr);
}

void ZelResidual16x16To8x8BlocksMinusBase(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *pred,
                                          const ZelInt16 *base, ZelInt16 *out)
{
    Layout<16>(src, srcStride, pred, base, out, nullptr);
}

ZelInt16 ZelSumS16Block4x4(const ZelInt16 *block, ZelInt32 stride)
{
    int sum = 0;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) sum = Wrap(sum + block[r * stride + c]);
    }
    return ZelInt16(sum);
}

void ZelAddS16x4(const ZelInt16 *a, const ZelInt16 *b, ZelInt16 *out)
{
    for (int i = 0; i < 4; ++i) out[i] = Wrap(a[i] + b[i]);
}

void ZelAddS32x4(const ZelInt32 *a, const ZelInt32 *b, ZelInt32 *out)
{
    // Added as unsigned because signed overflow is undefined in C++; the bits are those of a
    // wrapping 32-bit sum.
    for (int i = 0; i < 4; ++i) out[i] = ZelInt32(std::uint32_t(a[i]) + std::uint32_t(b[i]));
}

void ZelAddS16Block4x4_Sse_(const ZelInt16 *a, ZelInt32 strideA, const ZelInt16 *b, ZelInt32 strideB, ZelInt16 *out,
                            ZelInt32 outStride)
{
#ifdef ZEL_VIDEO_X86
    for (int r = 0; r < 4; ++r) {
        // Moves only the low 64 bits, four elements, so nothing beyond the fourth column is read
        // or written.
        const __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(a + r * strideA));
        const __m128i y = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(b + r * strideB));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + r * outStride), _mm_add_epi16(x, y));
    }
#else
    AddWrap<4>(a, strideA, b, strideB, out, outStride);
#endif
}

void ZelAddS16Block8x8_Sse_(const ZelInt16 *a, ZelInt32 strideA, const ZelInt16 *b, ZelInt32 strideB, ZelInt16 *out,
                            ZelInt32 outStride)
{
#ifdef ZEL_VIDEO_X86
    for (int r = 0; r < 8; ++r) {
        // One register holds the whole row. The unaligned forms are needed because a stride need
        // not be a multiple of eight elements.
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a + r * strideA));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + r * strideB));
        // _mm_add_epi16 wraps; a saturating add would no longer match AddWrap.
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + r * outStride), _mm_add_epi16(x, y));
    }
#else
    AddWrap<8>(a, strideA, b, strideB, out, outStride);
#endif
}

void ZelAddS16Block16x16(const ZelInt16 *a, ZelInt32 strideA, const ZelInt16 *b, ZelInt32 strideB, ZelInt16 *out,
                         ZelInt32 outStride)
{
#ifdef ZEL_VIDEO_X86
    // Both halves of a row are read before either is written, so an output row may be an input.
    for (int r = 0; r < 16; ++r) {
        const __m128i *pa = reinterpret_cast<const __m128i *>(a + r * strideA);
        const __m128i *pb = reinterpret_cast<const __m128i *>(b + r * strideB);
        const __m128i lo = _mm_add_epi16(_mm_loadu_si128(pa), _mm_loadu_si128(pb));
        // pa + 1 steps by a whole vector, which is eight elements.
        const __m128i hi = _mm_add_epi16(_mm_loadu_si128(pa + 1), _mm_loadu_si128(pb + 1));
        __m128i *po = reinterpret_cast<__m128i *>(out + r * outStride);
        _mm_storeu_si128(po, lo);
        _mm_storeu_si128(po + 1, hi);
    }
#else
    AddWrap<16>(a, strideA, b, strideB, out, outStride);
#endif
}

void ZelAddS16ClipBlock4x4(const ZelInt16 *a, ZelInt32 strideA, const ZelInt16 *b, ZelInt32 strideB, ZelInt16 *out,
                           ZelInt32 outStride)
{
    AddClip<4>(a, strideA, b, strideB, out, outStride);
}

void ZelAddS16ClipBlock8x8(const ZelInt16 *a, ZelInt32 strideA, const ZelInt16 *b, ZelInt32 strideB, ZelInt16 *out,
                           ZelInt32 outStride)
{
    AddClip<8>(a, strideA, b, strideB, out, outStride);
}

void ZelAddS16ClipBlock16x16(const ZelInt16 *a, ZelInt32 strideA, const ZelInt16 *b, ZelInt32 strideB, ZelInt16 *out,
                             ZelInt32 outStride)
{
    // Row by row, so an output row may be one of the inputs.
    for (int r = 0; r < 16; ++r) {
        for (int c = 0; c < 16; ++c) {
            out[r * outStride + c] = ZelInt16(std::clamp(int(a[r * strideA + c]) + int(b[r * strideB + c]), -255, 255));
        }
    }
}

} // extern "C"
