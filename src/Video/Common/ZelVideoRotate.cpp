#include "Video/Common/ZelVideoRotate.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "Video/Common/ZelVideoConvert.h"
#include "Video/Common/ZelVideoDsp.h"

#if defined(__x86_64__)
#include <emmintrin.h>
#define ZEL_VIDEO_X86 1
#endif

namespace {

using Plane = const ZelUint8 *;

inline Plane At(Plane p, ZelInt32 pitch, ZelUint32 row)
{
    return p + std::ptrdiff_t(row) * pitch;
}

inline ZelUint8 *At(ZelUint8 *p, ZelInt32 pitch, ZelUint32 row)
{
    return p + std::ptrdiff_t(row) * pitch;
}

// Where source (x, y) of a width x height picture lands.
struct Turn {
    int degrees;
    ZelUint32 w, h;
    void Place(ZelUint32 x, ZelUint32 y, ZelUint32 *dx, ZelUint32 *dy) const
    {
        switch (degrees) {
        case 90: *dx = h - 1 - y, *dy = x; break;
        case 180: *dx = w - 1 - x, *dy = h - 1 - y; break;
        case 270: *dx = y, *dy = w - 1 - x; break;
        default: *dx = x, *dy = y; break;
        }
    }
};

#ifdef ZEL_VIDEO_X86
// Reverses the 16 bytes of a register with SSE2 alone: bytes within words, words within
// halves, then the halves.
inline __m128i Reverse16(__m128i v)
{
    v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
    v = _mm_shufflelo_epi16(v, 0x1B);
    v = _mm_shufflehi_epi16(v, 0x1B);
    return _mm_shuffle_epi32(v, 0x4E);
}

// An 8 x 8 tile transposed: dst row i is src column i.
inline void Transpose8x8(Plane src, ZelInt32 sp, ZelUint8 *dst, ZelInt32 dp)
{
    __m128i r[8];
    for (int i = 0; i < 8; ++i) r[i] = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(At(src, sp, ZelUint32(i))));
    const __m128i a0 = _mm_unpacklo_epi8(r[0], r[1]), a1 = _mm_unpacklo_epi8(r[2], r[3]);
    const __m128i a2 = _mm_unpacklo_epi8(r[4], r[5]), a3 = _mm_unpacklo_epi8(r[6], r[7]);
    const __m128i b0 = _mm_unpacklo_epi16(a0, a1), b1 = _mm_unpackhi_epi16(a0, a1);
    const __m128i b2 = _mm_unpacklo_epi16(a2, a3), b3 = _mm_unpackhi_epi16(a2, a3);
    const __m128i c[4] = {_mm_unpacklo_epi32(b0, b2), _mm_unpackhi_epi32(b0, b2), _mm_unpacklo_epi32(b1, b3),
                          _mm_unpackhi_epi32(b1, b3)};
    for (int i = 0; i < 4; ++i) {
        _mm_storel_epi64(reinterpret_cast<__m128i *>(At(dst, dp, ZelUint32(2 * i))), c[i]);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(At(dst, dp, ZelUint32(2 * i + 1))), _mm_srli_si128(c[i], 8));
    }
}
#endif

// Transpose of the whole plane, 8 x 8 tiles first, the rest sample by sample.
void Transpose(Plane src, ZelInt32 sp, ZelUint8 *dst, ZelInt32 dp, ZelUint32 w, ZelUint32 h)
{
    ZelUint32 y = 0;
#ifdef ZEL_VIDEO_X86
    for (; y + 8 <= h; y += 8) {
        ZelUint32 x = 0;
        for (; x + 8 <= w; x += 8) Transpose8x8(At(src, sp, y) + x, sp, At(dst, dp, x) + y, dp);
        for (; x < w; ++x) {
            for (ZelUint32 i = 0; i < 8; ++i) At(dst, dp, x)[y + i] = At(src, sp, y + i)[x];
        }
    }
#endif
    for (; y < h; ++y) {
        for (ZelUint32 x = 0; x < w; ++x) At(dst, dp, x)[y] = At(src, sp, y)[x];
    }
}

void Rotate(Plane src, ZelInt32 sp, ZelUint8 *dst, ZelInt32 dp, ZelUint32 w, ZelUint32 h, ZelInt32 degrees)
{
    if (w == 0 || h == 0) return;
    switch (degrees) {
    case 0:
        if (src != dst) ZelCopyBlock(src, sp, dst, dp, w, h);
        return;
    case 90:
        // Transposing the picture read bottom-up turns it clockwise.
        Transpose(At(src, sp, h - 1), -sp, dst, dp, w, h);
        return;
    case 270:
        // Transposing into the destination read bottom-up turns it counter-clockwise.
        Transpose(src, sp, At(dst, dp, w - 1), -dp, w, h);
        return;
    case 180:
        for (ZelUint32 y = 0; y < h; ++y) {
            Plane s = At(src, sp, y);
            ZelUint8 *d = At(dst, dp, h - 1 - y);
            ZelUint32 x = 0;
#ifdef ZEL_VIDEO_X86
            for (; x + 16 <= w; x += 16) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + x));
                _mm_storeu_si128(reinterpret_cast<__m128i *>(d + w - x - 16), Reverse16(v));
            }
#endif
            for (; x < w; ++x) d[w - 1 - x] = s[x];
        }
        return;
    default:
        return;
    }
}

void Deinterleave(Plane src, ZelInt32 sp, ZelUint8 *a, ZelInt32 ap, ZelUint8 *b, ZelInt32 bp, ZelUint32 w, ZelUint32 h)
{
    if (w == 0) return;
    for (ZelUint32 y = 0; y < h; ++y) {
        Plane s = At(src, sp, y);
        ZelUint8 *da = At(a, ap, y), *db = At(b, bp, y);
        ZelUint32 j = 0;
#ifdef ZEL_VIDEO_X86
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

void RotateDeinterleave(Plane src, ZelInt32 sp, ZelUint8 *a, ZelInt32 ap, ZelUint8 *b, ZelInt32 bp, ZelUint32 w,
                        ZelUint32 h, ZelInt32 degrees)
{
    if (w == 0 || h == 0) return;
    if (degrees == 0) {
        Deinterleave(src, sp, a, ap, b, bp, w, h);
        return;
    }
    const Turn turn{degrees == 90 || degrees == 180 ? int(degrees) : 270, w, h};
    // Whole 8 x 8 tiles: split into two small planes, then rotate each into place.
    const ZelUint32 tilesW = w / 8 * 8, tilesH = h / 8 * 8;
    for (ZelUint32 y0 = 0; y0 < tilesH; y0 += 8) {
        for (ZelUint32 j0 = 0; j0 < tilesW; j0 += 8) {
            ZelUint8 ta[64], tb[64];
            Deinterleave(At(src, sp, y0) + 2 * j0, sp, ta, 8, tb, 8, 8, 8);
            ZelUint32 dx, dy;
            // The tile's destination corner: where its last source sample lands for 90, and so on.
            switch (turn.degrees) {
            case 90: dx = h - 8 - y0, dy = j0; break;
            case 180: dx = w - 8 - j0, dy = h - 8 - y0; break;
            default: dx = y0, dy = w - 8 - j0; break;
            }
            Rotate(ta, 8, At(a, ap, dy) + dx, ap, 8, 8, turn.degrees);
            Rotate(tb, 8, At(b, bp, dy) + dx, bp, 8, 8, turn.degrees);
        }
    }
    // The rest, pair by pair.
    for (ZelUint32 y = 0; y < h; ++y) {
        Plane s = At(src, sp, y);
        for (ZelUint32 j = (y < tilesH ? tilesW : 0); j < w; ++j) {
            ZelUint32 dx, dy;
            turn.Place(j, y, &dx, &dy);
            At(a, ap, dy)[dx] = s[2 * j];
            At(b, bp, dy)[dx] = s[2 * j + 1];
        }
    }
}

// Semi-planar to I420, flipped (first) and rotated when asked.
void SemiPlanar(bool nv21, ZelUint8 *dy, ZelInt32 py, ZelUint8 *du, ZelInt32 pu, ZelUint8 *dv, ZelInt32 pv, Plane sy,
                Plane suv, ZelInt32 sp, ZelUint32 w, ZelUint32 h, bool flip, ZelInt32 degrees)
{
    ZelInt32 lumaPitch = sp, chromaPitch = sp;
    const ZelUint32 cw = w / 2, ch = h / 2;
    if (flip) {
        if (h != 0) sy = At(sy, sp, h - 1);
        if (ch != 0) suv = At(suv, sp, ch - 1);
        lumaPitch = -sp;
        chromaPitch = -sp;
    }
    ZelUint8 *first = nv21 ? dv : du, *second = nv21 ? du : dv;
    const ZelInt32 firstPitch = nv21 ? pv : pu, secondPitch = nv21 ? pu : pv;
    Rotate(sy, lumaPitch, dy, py, w, h, degrees);
    RotateDeinterleave(suv, chromaPitch, first, firstPitch, second, secondPitch, cw, ch, degrees);
}

inline int Clamped(Plane src, ZelInt32 sp, ZelUint32 w, ZelUint32 h, std::int64_t x, std::int64_t y)
{
    x = std::clamp<std::int64_t>(x, 0, std::int64_t(w) - 1);
    y = std::clamp<std::int64_t>(y, 0, std::int64_t(h) - 1);
    return At(src, sp, ZelUint32(y))[x];
}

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
        for (; c + 8 <= N; c += 8) {
            const __m128i p16 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + c)), zero);
            const __m128i sum = _mm_add_epi16(p16, _mm_loadu_si128(reinterpret_cast<const __m128i *>(q + c)));
            _mm_storel_epi64(reinterpret_cast<__m128i *>(d + c), _mm_packus_epi16(sum, sum));
        }
#endif
        for (; c < N; ++c) {
            const ZelInt16 sum = ZelInt16(std::uint16_t(p[c] + std::uint16_t(q[c])));
            d[c] = ZelUint8(std::clamp<int>(sum, 0, 255));
        }
    }
}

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
            _mm_storeu_si128(reinterpret_cast<__m128i *>(ro + x), _mm_avg_epu8(va, vb));
        }
#endif
        for (; x < w; ++x) ro[x] = ZelUint8((ra[x] + rb[x] + 1) >> 1);
    }
}

} // namespace

extern "C" {

void ZelRotatePlane(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 width,
                    ZelUint32 height, ZelInt32 degrees)
{
    Rotate(src, srcPitch, dst, dstPitch, width, height, degrees);
}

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

void ZelVideoCopyPlanes3_(const ZelUint8 *srcY, ZelInt32 srcPitchY, const ZelUint8 *srcU, ZelInt32 srcPitchU,
                          const ZelUint8 *srcV, ZelInt32 srcPitchV, ZelUint8 *dstY, ZelInt32 pitchY, ZelUint8 *dstU,
                          ZelInt32 pitchU, ZelUint8 *dstV, ZelInt32 pitchV, ZelUint32 width, ZelUint32 height,
                          ZelBool flip)
{
    const ZelUint32 cw = width / 2, ch = height / 2;
    if (flip) {
        if (height != 0) srcY = At(srcY, srcPitchY, height - 1);
        if (ch != 0) srcU = At(srcU, srcPitchU, ch - 1), srcV = At(srcV, srcPitchV, ch - 1);
        srcPitchY = -srcPitchY, srcPitchU = -srcPitchU, srcPitchV = -srcPitchV;
    }
    ZelCopyBlock(srcY, srcPitchY, dstY, pitchY, width, height);
    ZelCopyBlock(srcU, srcPitchU, dstU, pitchU, cw, ch);
    ZelCopyBlock(srcV, srcPitchV, dstV, pitchV, cw, ch);
}

void ZelVideoConvertBayerToI420_(ZelUint8 *dstY, ZelInt32 pitchY, ZelUint8 *dstU, ZelInt32 pitchU, ZelUint8 *dstV,
                                 ZelInt32 pitchV, const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width,
                                 ZelUint32 height, ZelBool flip)
{
    if (width == 0 || height == 0) return;
    const std::size_t bytes = std::size_t(width) * height * 4;
    auto *bgra = static_cast<ZelUint8 *>(std::malloc(bytes));
    if (bgra == nullptr) return;
    for (ZelUint32 y = 0; y < height; ++y) {
        for (ZelUint32 x = 0; x < width; ++x) {
            auto at = [&](int dx, int dy) { return Clamped(src, srcPitch, width, height, std::int64_t(x) + dx, std::int64_t(y) + dy); };
            const int sample = at(0, 0);
            const int up = at(0, -1), down = at(0, 1), left = at(-1, 0), right = at(1, 0);
            const int cross = (up + down + left + right) >> 2;
            const int corners = (at(-1, -1) + at(1, -1) + at(-1, 1) + at(1, 1)) >> 2;
            int b, g, r;
            if (y % 2 == 0 && x % 2 == 0) {
                b = sample, g = cross, r = corners;
            } else if (y % 2 == 0) {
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
    ZelConvertBgraToI420_Sse_(dstY, pitchY, dstU, pitchU, dstV, pitchV, bgra, ZelInt32(width * 4), width, height,
                              flip ? 1 : 0);
    std::free(bgra);
}

void ZelVideoFrameAverage(const ZelVideoFrame *a, const ZelVideoFrame *b, const ZelVideoFrame *out)
{
    const ZelVideoFrameImpl *fa = ZelVideoFrameGetImpl(a), *fb = ZelVideoFrameGetImpl(b),
                            *fo = ZelVideoFrameGetImpl(out);
    if (!IsI420(fa) || !IsI420(fb) || !IsI420(fo)) return;
    const ZelUint32 w = fo->width / 2 * 2, h = fo->height / 2 * 2;
    if (fa->width < w || fa->height < h || fb->width < w || fb->height < h) return;
    AveragePlane(fa->planes[0], fb->planes[0], fo->planes[0], w, h);
    for (int i = 1; i <= 2; ++i) AveragePlane(fa->planes[i], fb->planes[i], fo->planes[i], w / 2, h / 2);
}

void ZelAddResidualClip4x4_Sse_(const ZelUint8 *pred, ZelInt32 predPitch, const ZelInt16 *residual,
                                ZelInt32 residualPitch, ZelUint8 *dst, ZelInt32 dstPitch)
{
    AddResidualClip<4>(pred, predPitch, residual, residualPitch, dst, dstPitch);
}

void ZelAddResidualClip16x16_Sse_(const ZelUint8 *pred, ZelInt32 predPitch, const ZelInt16 *residual,
                                  ZelInt32 residualPitch, ZelUint8 *dst, ZelInt32 dstPitch)
{
    AddResidualClip<16>(pred, predPitch, residual, residualPitch, dst, dstPitch);
}

void ZelAddResidualClip32x32_Sse_(const ZelUint8 *pred, ZelInt32 predPitch, const ZelInt16 *residual,
                                  ZelInt32 residualPitch, ZelUint8 *dst, ZelInt32 dstPitch)
{
    AddResidualClip<32>(pred, predPitch, residual, residualPitch, dst, dstPitch);
}

} // extern "C"
