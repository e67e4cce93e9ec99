#include "Video/Vp9/Codec/Common/ZelVp9InvTransform.h"

#include <algorithm>
#include <cstdint>

namespace {

constexpr int Cospi8 = 15137, Cospi16 = 11585, Cospi24 = 6270;
constexpr int Sinpi19 = 5283, Sinpi29 = 9929, Sinpi39 = 13377, Sinpi49 = 15212;

// A plain addition or subtraction between stages: modulo 2^16.
std::int16_t Wrap(int v)
{
    return std::int16_t(std::uint16_t(v));
}

// A rotation result: the sum of products in 32-bit two's complement, rounded by 14 bits,
// saturated to 16 bits.
std::int16_t Rotate(std::int64_t sum)
{
    const std::int32_t rounded = std::int32_t(std::uint32_t(sum) + 8192u) >> 14;
    return std::int16_t(std::clamp(rounded, -32768, 32767));
}

void Dct4(std::int16_t *x)
{
    // The inputs in bit-reversed order: x0, x2 feed the even half, x1, x3 the odd one.
    const std::int16_t s0 = Rotate(x[0] * Cospi16 + x[2] * Cospi16);
    const std::int16_t s1 = Rotate(x[0] * Cospi16 - x[2] * Cospi16);
    const std::int16_t s2 = Rotate(x[1] * Cospi24 - x[3] * Cospi8);
    const std::int16_t s3 = Rotate(x[1] * Cospi8 + x[3] * Cospi24);
    x[0] = Wrap(s0 + s3);
    x[1] = Wrap(s1 + s2);
    x[2] = Wrap(s1 - s2);
    x[3] = Wrap(s0 - s3);
}

void Adst4(std::int16_t *x)
{
    // Every sum of products stays in 32 bits until its one rounding.
    const std::int64_t s0 = Sinpi19 * x[0] + Sinpi49 * x[2] + Sinpi29 * x[3];
    const std::int64_t s1 = Sinpi29 * x[0] - Sinpi19 * x[2] - Sinpi49 * x[3];
    const std::int64_t s2 = Sinpi39 * x[0] - Sinpi39 * x[2] + Sinpi39 * x[3];
    const std::int64_t s3 = Sinpi39 * x[1];
    x[0] = Rotate(s0 + s3);
    x[1] = Rotate(s1 + s3);
    x[2] = Rotate(s2);
    x[3] = Rotate(s0 + s1 - s3);
}

using Transform1d = void (*)(std::int16_t *);

void Add4x4(const ZelInt16 *in, ZelInt32 inStride, ZelUint8 *dst, ZelInt32 dstStride, Transform1d rows,
            Transform1d columns)
{
    std::int16_t b[4][4];
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) b[i][j] = in[i * inStride + j];
        rows(b[i]);
    }
    for (int j = 0; j < 4; ++j) {
        std::int16_t c[4] = {b[0][j], b[1][j], b[2][j], b[3][j]};
        columns(c);
        for (int i = 0; i < 4; ++i) {
            const std::int16_t residual = std::int16_t(Wrap(c[i] + 8) >> 4);
            ZelUint8 &d = dst[i * dstStride + j];
            d = ZelUint8(std::clamp(int(Wrap(d + residual)), 0, 255));
        }
    }
}

// One row or column of the Walsh-Hadamard transform, all in 16 bits with wrap-around.
void Wht(std::int16_t *v, int shift)
{
    std::int16_t a = std::int16_t(v[0] >> shift), c = std::int16_t(v[1] >> shift);
    std::int16_t d = std::int16_t(v[2] >> shift), b = std::int16_t(v[3] >> shift);
    a = Wrap(a + c);
    d = Wrap(d - b);
    const std::int16_t e = std::int16_t(Wrap(a - d) >> 1);
    b = Wrap(e - b);
    c = Wrap(e - c);
    a = Wrap(a - b);
    d = Wrap(d + c);
    v[0] = a, v[1] = b, v[2] = c, v[3] = d;
}

} // namespace

ZEL_VP9_INV_TRANSFORM_ADD(ZelVp9InvAdstAdd4x4_)
{
    Add4x4(in, inStride, dst, dstStride, Adst4, Adst4);
}

ZEL_VP9_INV_TRANSFORM_ADD(ZelVp9InvAdstDctAdd4x4_)
{
    Add4x4(in, inStride, dst, dstStride, Adst4, Dct4);
}

ZEL_VP9_INV_TRANSFORM_ADD(ZelVp9InvDctAdstAdd4x4_)
{
    Add4x4(in, inStride, dst, dstStride, Dct4, Adst4);
}

ZEL_VP9_INV_TRANSFORM_ADD(ZelVp9InvWhtAdd4x4_)
{
    std::int16_t b[4][4];
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) b[i][j] = in[i * inStride + j];
        Wht(b[i], 2);
    }
    for (int j = 0; j < 4; ++j) {
        std::int16_t c[4] = {b[0][j], b[1][j], b[2][j], b[3][j]};
        Wht(c, 0);
        for (int i = 0; i < 4; ++i) {
            ZelUint8 &d = dst[i * dstStride + j];
            d = ZelUint8(std::clamp(int(Wrap(d + c[i])), 0, 255));
        }
    }
}
