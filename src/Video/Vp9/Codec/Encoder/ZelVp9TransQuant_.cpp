#include "Video/Vp9/Codec/Encoder/ZelVp9TransQuant_.h"

#include "Os/ZelAssert.h"
#include "Video/Common/ZelVideoDsp.h"
#include "Video/Vp9/Codec/Common/ZelVp9IntraPred.h"
#include "Video/Vp9/Codec/Common/ZelVp9InvQuantTrans.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>

#include <immintrin.h>

#define ZEL_AVX2 __attribute__((target("avx2")))

namespace {

using I = std::int64_t;

// cos64(k) = round(16384 cos(k pi / 64)), k = 0..31, and the 4-point ADST's sinpi values.
constexpr I c[32] = {16384, 16364, 16305, 16207, 16069, 15893, 15679, 15426, 15137, 14811, 14449, 14053, 13623, 13160, 12665, 12140,
                     11585, 11003, 10394, 9760,  9102,  8423,  7723,  7005,  6270,  5520,  4756,  3981,  3196,  2404,  1606,  804};
constexpr I sp1 = 5283, sp2 = 9929, sp3 = 13377, sp4 = 15212;

// Round2(v, 14) with a flooring shift.
constexpr I R(I v) { return (v + 8192) >> 14; }

void Dct4(const I *x, I *X)
{
    const I a0 = x[0] + x[3], a1 = x[1] + x[2], a2 = x[1] - x[2], a3 = x[0] - x[3];
    X[0] = R((a0 + a1) * c[16]);
    X[2] = R((a0 - a1) * c[16]);
    X[1] = R(a2 * c[24] + a3 * c[8]);
    X[3] = R(a3 * c[24] - a2 * c[8]);
}

void Dct8(const I *x, I *X)
{
    const I s[4] = {x[0] + x[7], x[1] + x[6], x[2] + x[5], x[3] + x[4]};
    const I d4 = x[3] - x[4], d5 = x[2] - x[5], d6 = x[1] - x[6], d7 = x[0] - x[7];
    I even[4];
    Dct4(s, even);
    for (int k = 0; k < 4; ++k) X[2 * k] = even[k];
    const I t0 = R((d6 - d5) * c[16]), t1 = R((d6 + d5) * c[16]);
    const I e0 = d4 + t0, e1 = d4 - t0, e2 = d7 - t1, e3 = d7 + t1;
    X[1] = R(e0 * c[28] + e3 * c[4]);
    X[3] = R(e2 * c[12] - e1 * c[20]);
    X[5] = R(e1 * c[12] + e2 * c[20]);
    X[7] = R(e3 * c[28] - e0 * c[4]);
}

void Dct16(const I *x, I *X)
{
    I s[8], even[8], d[8];
    for (int k = 0; k < 8; ++k) s[k] = x[k] + x[15 - k];
    Dct8(s, even);
    for (int k = 0; k < 8; ++k) X[2 * k] = even[k];
    for (int k = 0; k < 8; ++k) d[k] = x[7 - k] - x[8 + k];
    const I e2 = R((d[5] - d[2]) * c[16]), e3 = R((d[4] - d[3]) * c[16]), e4 = R((d[4] + d[3]) * c[16]),
            e5 = R((d[5] + d[2]) * c[16]);
    const I f0 = d[0] + e3, f1 = d[1] + e2, f2 = d[1] - e2, f3 = d[0] - e3, f4 = d[7] - e4, f5 = d[6] - e5, f6 = d[6] + e5,
            f7 = d[7] + e4;
    const I g1 = R(f6 * c[24] - f1 * c[8]), g2 = R(f2 * c[24] + f5 * c[8]), g5 = R(f2 * c[8] - f5 * c[24]),
            g6 = R(f1 * c[24] + f6 * c[8]);
    const I h0 = f0 + g1, h1 = f0 - g1, h2 = f3 + g2, h3 = f3 - g2, h4 = f4 - g5, h5 = f4 + g5, h6 = f7 - g6, h7 = f7 + g6;
    X[1] = R(h0 * c[30] + h7 * c[2]);
    X[9] = R(h1 * c[14] + h6 * c[18]);
    X[5] = R(h2 * c[22] + h5 * c[10]);
    X[13] = R(h3 * c[6] + h4 * c[26]);
    X[3] = R(h4 * c[6] - h3 * c[26]);
    X[11] = R(h5 * c[22] - h2 * c[10]);
    X[7] = R(h6 * c[14] - h1 * c[18]);
    X[15] = R(h7 * c[30] - h0 * c[2]);
}

void Dct32(const I *x, I *X)
{
    I A[32], B[32], C[32], D[32], E[32], F[32], G[32];
    for (int k = 0; k < 16; ++k) A[k] = x[k] + x[31 - k];
    for (int k = 16; k < 32; ++k) A[k] = x[31 - k] - x[k];
    for (int k = 0; k < 8; ++k) B[k] = A[k] + A[15 - k];
    for (int k = 8; k < 16; ++k) B[k] = A[15 - k] - A[k];
    for (int k : {16, 17, 18, 19, 28, 29, 30, 31}) B[k] = A[k];
    for (int k = 0; k < 4; ++k) {
        B[20 + k] = R((A[27 - k] - A[20 + k]) * c[16]);
        B[27 - k] = R((A[27 - k] + A[20 + k]) * c[16]);
    }
    for (int k = 0; k < 4; ++k) C[k] = B[k] + B[7 - k];
    for (int k = 4; k < 8; ++k) C[k] = B[7 - k] - B[k];
    C[8] = B[8];
    C[9] = B[9];
    C[10] = R((B[13] - B[10]) * c[16]);
    C[11] = R((B[12] - B[11]) * c[16]);
    C[12] = R((B[12] + B[11]) * c[16]);
    C[13] = R((B[13] + B[10]) * c[16]);
    C[14] = B[14];
    C[15] = B[15];
    for (int k = 16; k < 20; ++k) C[k] = B[k] + B[39 - k];
    for (int k = 20; k < 24; ++k) C[k] = B[39 - k] - B[k];
    for (int k = 24; k < 28; ++k) C[k] = B[55 - k] - B[k];
    for (int k = 28; k < 32; ++k) C[k] = B[k] + B[55 - k];
    D[0] = C[0] + C[3];
    D[1] = C[1] + C[2];
    D[2] = C[1] - C[2];
    D[3] = C[0] - C[3];
    D[4] = C[4];
    D[5] = R((C[6] - C[5]) * c[16]);
    D[6] = R((C[6] + C[5]) * c[16]);
    D[7] = C[7];
    D[8] = C[8] + C[11];
    D[9] = C[9] + C[10];
    D[10] = C[9] - C[10];
    D[11] = C[8] - C[11];
    D[12] = C[15] - C[12];
    D[13] = C[14] - C[13];
    D[14] = C[14] + C[13];
    D[15] = C[15] + C[12];
    D[16] = C[16];
    D[17] = C[17];
    D[18] = R(C[29] * c[24] - C[18] * c[8]);
    D[19] = R(C[28] * c[24] - C[19] * c[8]);
    D[20] = R(-C[20] * c[24] - C[27] * c[8]);
    D[21] = R(-C[21] * c[24] - C[26] * c[8]);
    for (int k = 22; k < 26; ++k) D[k] = C[k];
    D[26] = R(C[26] * c[24] - C[21] * c[8]);
    D[27] = R(C[27] * c[24] - C[20] * c[8]);
    D[28] = R(C[28] * c[8] + C[19] * c[24]);
    D[29] = R(C[29] * c[8] + C[18] * c[24]);
    D[30] = C[30];
    D[31] = C[31];
    E[0] = R((D[0] + D[1]) * c[16]);
    E[1] = R((D[0] - D[1]) * c[16]);
    E[2] = R(D[2] * c[24] + D[3] * c[8]);
    E[3] = R(D[3] * c[24] - D[2] * c[8]);
    E[4] = D[4] + D[5];
    E[5] = D[4] - D[5];
    E[6] = D[7] - D[6];
    E[7] = D[7] + D[6];
    E[8] = D[8];
    E[9] = R(D[14] * c[24] - D[9] * c[8]);
    E[10] = R(-D[10] * c[24] - D[13] * c[8]);
    E[11] = D[11];
    E[12] = D[12];
    E[13] = R(D[13] * c[24] - D[10] * c[8]);
    E[14] = R(D[14] * c[8] + D[9] * c[24]);
    E[15] = D[15];
    E[16] = D[16] + D[19];
    E[17] = D[17] + D[18];
    E[18] = D[17] - D[18];
    E[19] = D[16] - D[19];
    E[20] = D[23] - D[20];
    E[21] = D[22] - D[21];
    E[22] = D[22] + D[21];
    E[23] = D[23] + D[20];
    E[24] = D[24] + D[27];
    E[25] = D[25] + D[26];
    E[26] = D[25] - D[26];
    E[27] = D[24] - D[27];
    E[28] = D[31] - D[28];
    E[29] = D[30] - D[29];
    E[30] = D[30] + D[29];
    E[31] = D[31] + D[28];
    for (int k = 0; k < 4; ++k) F[k] = E[k];
    F[4] = R(E[4] * c[28] + E[7] * c[4]);
    F[5] = R(E[5] * c[12] + E[6] * c[20]);
    F[6] = R(E[6] * c[12] - E[5] * c[20]);
    F[7] = R(E[7] * c[28] - E[4] * c[4]);
    F[8] = E[8] + E[9];
    F[9] = E[8] - E[9];
    F[10] = E[11] - E[10];
    F[11] = E[11] + E[10];
    F[12] = E[12] + E[13];
    F[13] = E[12] - E[13];
    F[14] = E[15] - E[14];
    F[15] = E[15] + E[14];
    F[16] = E[16];
    F[17] = R(E[30] * c[28] - E[17] * c[4]);
    F[18] = R(-E[18] * c[28] - E[29] * c[4]);
    F[19] = E[19];
    F[20] = E[20];
    F[21] = R(E[26] * c[12] - E[21] * c[20]);
    F[22] = R(-E[22] * c[12] - E[25] * c[20]);
    F[23] = E[23];
    F[24] = E[24];
    F[25] = R(E[25] * c[12] - E[22] * c[20]);
    F[26] = R(E[26] * c[20] + E[21] * c[12]);
    F[27] = E[27];
    F[28] = E[28];
    F[29] = R(E[29] * c[28] - E[18] * c[4]);
    F[30] = R(E[30] * c[4] + E[17] * c[28]);
    F[31] = E[31];
    for (int k = 0; k < 8; ++k) G[k] = F[k];
    G[8] = R(F[8] * c[30] + F[15] * c[2]);
    G[9] = R(F[9] * c[14] + F[14] * c[18]);
    G[10] = R(F[10] * c[22] + F[13] * c[10]);
    G[11] = R(F[11] * c[6] + F[12] * c[26]);
    G[12] = R(F[12] * c[6] - F[11] * c[26]);
    G[13] = R(F[13] * c[22] - F[10] * c[10]);
    G[14] = R(F[14] * c[14] - F[9] * c[18]);
    G[15] = R(F[15] * c[30] - F[8] * c[2]);
    for (int k : {16, 20, 24, 28}) {
        G[k] = F[k] + F[k + 1];
        G[k + 1] = F[k] - F[k + 1];
    }
    for (int k : {18, 22, 26, 30}) {
        G[k] = F[k + 1] - F[k];
        G[k + 1] = F[k + 1] + F[k];
    }
    static constexpr int kEven[16] = {0, 16, 8, 24, 4, 20, 12, 28, 2, 18, 10, 26, 6, 22, 14, 30};
    for (int k = 0; k < 16; ++k) X[kEven[k]] = G[k];
    X[1] = R(G[16] * c[31] + G[31] * c[1]);
    X[17] = R(G[17] * c[15] + G[30] * c[17]);
    X[9] = R(G[18] * c[23] + G[29] * c[9]);
    X[25] = R(G[19] * c[7] + G[28] * c[25]);
    X[5] = R(G[20] * c[27] + G[27] * c[5]);
    X[21] = R(G[21] * c[11] + G[26] * c[21]);
    X[13] = R(G[22] * c[19] + G[25] * c[13]);
    X[29] = R(G[23] * c[3] + G[24] * c[29]);
    X[3] = R(G[24] * c[3] - G[23] * c[29]);
    X[19] = R(G[25] * c[19] - G[22] * c[13]);
    X[11] = R(G[26] * c[11] - G[21] * c[21]);
    X[27] = R(G[27] * c[27] - G[20] * c[5]);
    X[7] = R(G[28] * c[7] - G[19] * c[25]);
    X[23] = R(G[29] * c[23] - G[18] * c[9]);
    X[15] = R(G[30] * c[15] - G[17] * c[17]);
    X[31] = R(G[31] * c[31] - G[16] * c[1]);
}

void Adst4(const I *x, I *X)
{
    const I p0 = sp1 * x[0], p1 = sp4 * x[0], p2 = sp2 * x[1], p3 = sp1 * x[1], p4 = sp3 * x[2], p5 = sp4 * x[3], p6 = sp2 * x[3],
            p7 = x[0] + x[1] - x[3];
    const I a0 = p0 + p2 + p5, a1 = sp3 * p7, a2 = p1 - p3 + p6, a3 = p4;
    X[0] = R(a0 + a3);
    X[1] = R(a1);
    X[2] = R(a2 - a3);
    X[3] = R(a2 - a0 + a3);
}

void Adst8(const I *x, I *X)
{
    const I y[8] = {x[7], x[0], x[5], x[2], x[3], x[4], x[1], x[6]};
    I p[8], t[8];
    static constexpr int kC[4][2] = {{2, 30}, {10, 22}, {18, 14}, {26, 6}};
    for (int k = 0; k < 4; ++k) {
        p[2 * k] = c[kC[k][0]] * y[2 * k] + c[kC[k][1]] * y[2 * k + 1];
        p[2 * k + 1] = c[kC[k][1]] * y[2 * k] - c[kC[k][0]] * y[2 * k + 1];
    }
    for (int k = 0; k < 4; ++k) {
        t[k] = R(p[k] + p[k + 4]);
        t[k + 4] = R(p[k] - p[k + 4]);
    }
    const I q4 = c[8] * t[4] + c[24] * t[5], q5 = c[24] * t[4] - c[8] * t[5], q6 = c[8] * t[7] - c[24] * t[6],
            q7 = c[8] * t[6] + c[24] * t[7];
    const I u0 = t[0] + t[2], u1 = t[1] + t[3], u2 = t[0] - t[2], u3 = t[1] - t[3], u4 = R(q4 + q6), u5 = R(q5 + q7),
            u6 = R(q4 - q6), u7 = R(q5 - q7);
    const I w2 = R(c[16] * (u2 + u3)), w3 = R(c[16] * (u2 - u3)), w6 = R(c[16] * (u6 + u7)), w7 = R(c[16] * (u6 - u7));
    const I out[8] = {u0, -u4, w6, -w2, w3, -w7, u5, -u1};
    for (int k = 0; k < 8; ++k) X[k] = out[k];
}

void Adst16(const I *x, I *X)
{
    static constexpr int kOrder[16] = {15, 0, 13, 2, 11, 4, 9, 6, 7, 8, 5, 10, 3, 12, 1, 14};
    I y[16], p[16], t[16], q[16] = {}, u[16], r[16] = {}, z[16];
    for (int k = 0; k < 16; ++k) y[k] = x[kOrder[k]];
    for (int k = 0; k < 8; ++k) {
        p[2 * k] = y[2 * k] * c[4 * k + 1] + y[2 * k + 1] * c[31 - 4 * k];
        p[2 * k + 1] = y[2 * k] * c[31 - 4 * k] - y[2 * k + 1] * c[4 * k + 1];
    }
    for (int k = 0; k < 8; ++k) {
        t[k] = R(p[k] + p[k + 8]);
        t[k + 8] = R(p[k] - p[k + 8]);
    }
    q[8] = t[8] * c[4] + t[9] * c[28];
    q[9] = t[8] * c[28] - t[9] * c[4];
    q[10] = t[10] * c[20] + t[11] * c[12];
    q[11] = t[10] * c[12] - t[11] * c[20];
    q[12] = t[13] * c[4] - t[12] * c[28];
    q[13] = t[12] * c[4] + t[13] * c[28];
    q[14] = t[15] * c[20] - t[14] * c[12];
    q[15] = t[14] * c[20] + t[15] * c[12];
    for (int k = 0; k < 4; ++k) {
        u[k] = t[k] + t[k + 4];
        u[k + 4] = t[k] - t[k + 4];
    }
    for (int k = 8; k < 12; ++k) {
        u[k] = R(q[k] + q[k + 4]);
        u[k + 4] = R(q[k] - q[k + 4]);
    }
    for (int b : {4, 12}) {
        r[b] = u[b] * c[8] + u[b + 1] * c[24];
        r[b + 1] = u[b] * c[24] - u[b + 1] * c[8];
        r[b + 2] = u[b + 3] * c[8] - u[b + 2] * c[24];
        r[b + 3] = u[b + 2] * c[8] + u[b + 3] * c[24];
    }
    z[0] = u[0] + u[2];
    z[1] = u[1] + u[3];
    z[2] = u[0] - u[2];
    z[3] = u[1] - u[3];
    z[8] = u[8] + u[10];
    z[9] = u[9] + u[11];
    z[10] = u[8] - u[10];
    z[11] = u[9] - u[11];
    for (int b : {4, 12}) {
        z[b] = R(r[b] + r[b + 2]);
        z[b + 1] = R(r[b + 1] + r[b + 3]);
        z[b + 2] = R(r[b] - r[b + 2]);
        z[b + 3] = R(r[b + 1] - r[b + 3]);
    }
    const I a2 = R(-c[16] * (z[2] + z[3])), a3 = R(c[16] * (z[2] - z[3])), a6 = R(c[16] * (z[6] + z[7])),
            a7 = R(c[16] * (z[7] - z[6])), a10 = R(c[16] * (z[10] + z[11])), a11 = R(c[16] * (z[11] - z[10])),
            a14 = R(-c[16] * (z[14] + z[15])), a15 = R(c[16] * (z[14] - z[15]));
    const I out[16] = {z[0], -z[8], z[12], -z[4], a6, a14, a10, a2, a3, a11, a15, a7, z[5], -z[13], z[9], -z[1]};
    for (int k = 0; k < 16; ++k) X[k] = out[k];
}

using Fn = void (*)(const I *, I *);

// The roundings of the table of sizes and types: between the passes and after the row pass.
I Between16Dct(I v) { return (v + 1) >> 2; }
I Between16(I v) { return (v + 1 + (v < 0 ? 1 : 0)) >> 2; }
I Between32(I v) { return (v + 1 + (v > 0 ? 1 : 0)) >> 2; }
I After4(I v) { return (v + 1) >> 2; }
I After8(I v) { return v < 0 ? (v + 1) >> 1 : v >> 1; }
I After32(I v) { return (v + 1 + (v < 0 ? 1 : 0)) >> 2; }
I Keep(I v) { return v; }

// Columns first, then rows.
template <int N>
void Forward2D(const ZelInt16 *r, ZelInt32 rs, ZelInt16 *out, ZelInt32 os, Fn column, Fn row, I scale, I (*between)(I),
               I (*after)(I))
{
    I mid[N][N];
    for (int x = 0; x < N; ++x) {
        I in[N], o[N];
        for (int y = 0; y < N; ++y) in[y] = I(r[y * rs + x]) * scale;
        if (N == 4 && x == 0 && in[0] != 0) ++in[0];
        column(in, o);
        for (int u = 0; u < N; ++u) mid[u][x] = between(o[u]);
    }
    for (int u = 0; u < N; ++u) {
        I o[N];
        row(mid[u], o);
        for (int v = 0; v < N; ++v) out[u * os + v] = ZelInt16(after(o[v]));
    }
}

constexpr const char *kFile = "Video/Vp9/Codec/Encoder/ZelVp9TransQuant_";

// The multiplier and shift that divide by a step: a power of two shifts only; otherwise the
// smallest multiplier of 16 significant bits whose product, shifted, never falls below the quotient.
ZelVp9QuantTable MakeQuantTable(const ZelInt16 *steps)
{
    ZelVp9QuantTable t{};
    for (int q = 0; q < 256; ++q) {
        const ZelUint32 step = ZelUint32(steps[q]);
        ZelUint32 log2 = 0;
        while ((2u << log2) <= step) ++log2;
        if ((step & (step - 1)) == 0) {
            t.mult[q] = 1;
            t.shift[q] = ZelUint16(log2);
        } else {
            const ZelUint32 sh = 16 + log2;
            t.mult[q] = ZelUint16(((1ull << sh) + step - 1) / step);
            t.shift[q] = ZelUint16(sh);
        }
        t.round[q] = q == 0 ? 2 : ZelUint16(3 * step / 8);
    }
    return t;
}

ZelUint32 QuantBlock(const ZelInt16 *in, ZelInt32 is, ZelInt16 *out, ZelInt32 os, ZelUint8 dcIndex, ZelUint8 acIndex, int n)
{
    ZelUint32 count = 0;
    for (int u = 0; u < n; ++u)
        for (int v = 0; v < n; ++v) {
            const ZelVp9QuantTable &t = u == 0 && v == 0 ? ZelVp9DcQuantTable : ZelVp9AcQuantTable;
            const int q = u == 0 && v == 0 ? dcIndex : acIndex;
            ZelUint32 rd = t.round[q], sh = t.shift[q];
            if (n == 32) {
                rd = (rd + 1) >> 1;
                sh -= 1;
            }
            const ZelInt32 c = in[u * is + v];
            ZelUint32 a = ZelUint32(c < 0 ? -c : c) + rd;
            if (a > 32767) a = 32767;
            ZelUint32 level = (a * t.mult[q]) >> sh;
            if (level > 32767) level = 32767;
            out[u * os + v] = ZelInt16(c < 0 ? -ZelInt32(level) : ZelInt32(level));
            count += level != 0;
        }
    return count;
}

using FwdFn = void (*)(const ZelInt16 *, ZelInt32, ZelInt16 *, ZelInt32);
using DiffFn = void (*)(const ZelUint8 *, ZelInt32, const ZelUint8 *, ZelInt32, ZelInt16 *, ZelInt32);
using QuantFn = void (*)(const ZelInt16 *, ZelInt32, ZelInt16 *, ZelInt32, ZelUint8, ZelUint8, ZelUint32 *);

void DiffTransformQuant(const ZelUint8 *src, ZelInt32 ss, const ZelUint8 *pred, ZelInt32 ps, ZelInt16 *res, ZelInt32 rs,
                        ZelInt16 *coeffs, ZelInt32 cs, ZelUint8 ac, ZelUint8 dc, DiffFn diff, FwdFn fwd, QuantFn quant,
                        ZelUint32 *count)
{
    diff(src, ss, pred, ps, res, rs);
    fwd(res, rs, coeffs, cs);
    quant(coeffs, cs, coeffs, cs, dc, ac, count);
}

constexpr DiffFn kDiff[3] = {ZelDiff4x4_Sse_, ZelDiff8x8_Sse_, ZelDiff16x16_Sse_};
constexpr QuantFn kQuant[3] = {ZelVp9Quant4x4_, ZelVp9Quant8x8_, ZelVp9Quant16x16_};

int SizeSlot(ZelUint32 size) { return size == 4 ? 0 : size == 8 ? 1 : size == 16 ? 2 : -1; }

} // namespace

extern "C" {

const ZelVp9QuantTable ZelVp9DcQuantTable = MakeQuantTable(ZelVp9DcQLookup);
const ZelVp9QuantTable ZelVp9AcQuantTable = MakeQuantTable(ZelVp9AcQLookup);

ZEL_VP9_QUANT(ZelVp9Quant4x4_C) { *count = QuantBlock(in, inStride, out, outStride, dcIndex, acIndex, 4); }
ZEL_VP9_QUANT(ZelVp9Quant4x4_) { ZelVp9FwdKernels.quant4x4(in, inStride, out, outStride, dcIndex, acIndex, count); }
ZEL_VP9_QUANT(ZelVp9Quant8x8_C) { *count = QuantBlock(in, inStride, out, outStride, dcIndex, acIndex, 8); }
ZEL_VP9_QUANT(ZelVp9Quant8x8_) { ZelVp9FwdKernels.quant8x8(in, inStride, out, outStride, dcIndex, acIndex, count); }
ZEL_VP9_QUANT(ZelVp9Quant16x16_) { *count = QuantBlock(in, inStride, out, outStride, dcIndex, acIndex, 16); }
ZEL_VP9_QUANT(ZelVp9Quant32x32_) { *count = QuantBlock(in, inStride, out, outStride, dcIndex, acIndex, 32); }

// The portable 4x4 kernels: the difference, one of the four transforms, the quantiser.
static void PortableDiffQuant4x4(FwdFn fwd, const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *pred, ZelInt32 predStride,
                                 ZelInt16 *coeffs, ZelInt32 coeffStride, ZelUint8 dcIndex, ZelUint8 acIndex, ZelUint32 *count)
{
    ZelInt16 r[16];
    ZelDiff4x4_Sse_(src, srcStride, pred, predStride, r, 4);
    fwd(r, 4, coeffs, coeffStride);
    ZelVp9Quant4x4_C(coeffs, coeffStride, coeffs, coeffStride, dcIndex, acIndex, count);
}

ZEL_VP9_DIFF_DCT_QUANT(ZelVp9DiffDctQuant4x4_C)
{
    PortableDiffQuant4x4(ZelVp9FwdDct4x4_C, src, srcStride, pred, predStride, coeffs, coeffStride, dcIndex, acIndex, count);
}

ZEL_VP9_DIFF_DCT_QUANT(ZelVp9DiffDctQuant4x4_)
{
    ZelVp9FwdKernels.diffDctQuant4x4(src, srcStride, pred, predStride, coeffs, coeffStride, dcIndex, acIndex, count);
}

ZEL_VP9_DIFF_DCT_QUANT(ZelVp9DiffDctQuant8x8_C)
{
    ZelInt16 r[64];
    ZelDiff8x8_Sse_(src, srcStride, pred, predStride, r, 8);
    ZelVp9FwdDct8x8_C(r, 8, coeffs, coeffStride);
    ZelVp9Quant8x8_C(coeffs, coeffStride, coeffs, coeffStride, dcIndex, acIndex, count);
}

ZEL_VP9_DIFF_DCT_QUANT(ZelVp9DiffDctQuant8x8_)
{
    ZelVp9FwdKernels.diffDctQuant8x8(src, srcStride, pred, predStride, coeffs, coeffStride, dcIndex, acIndex, count);
}

ZEL_VP9_DIFF_DCT_QUANT(ZelVp9DiffAdstQuant4x4_C)
{
    PortableDiffQuant4x4(ZelVp9FwdAdst4x4_C, src, srcStride, pred, predStride, coeffs, coeffStride, dcIndex, acIndex, count);
}

ZEL_VP9_DIFF_DCT_QUANT(ZelVp9DiffAdstDctQuant4x4_C)
{
    PortableDiffQuant4x4(ZelVp9FwdAdstDct4x4_C, src, srcStride, pred, predStride, coeffs, coeffStride, dcIndex, acIndex, count);
}

ZEL_VP9_DIFF_DCT_QUANT(ZelVp9DiffDctAdstQuant4x4_C)
{
    PortableDiffQuant4x4(ZelVp9FwdDctAdst4x4_C, src, srcStride, pred, predStride, coeffs, coeffStride, dcIndex, acIndex, count);
}

ZEL_VP9_DIFF_TRANSFORM_QUANT(ZelVp9DiffDctQuant_)
{
    switch (size) {
    case 4: ZelVp9DiffDctQuant4x4_(src, srcStride, pred, predStride, coeffs, coeffStride, dcIndex, acIndex, count); return;
    case 8: ZelVp9DiffDctQuant8x8_(src, srcStride, pred, predStride, coeffs, coeffStride, dcIndex, acIndex, count); return;
    case 16:
        DiffTransformQuant(src, srcStride, pred, predStride, residual, residualStride, coeffs, coeffStride, acIndex, dcIndex,
                           ZelDiff16x16_Sse_, ZelVp9FwdDct16x16_, ZelVp9Quant16x16_, count);
        return;
    case 32:
        DiffTransformQuant(src, srcStride, pred, predStride, residual, residualStride, coeffs, coeffStride, acIndex, dcIndex,
                           ZelDiff32x32_Sse_, ZelVp9FwdDct32x32_, ZelVp9Quant32x32_, count);
        return;
    default: ZelAssertionFailed("ZEL_FALSE", "ZelVp9DiffDctQuant_", kFile, 131);
    }
}

ZEL_VP9_DIFF_TRANSFORM_QUANT(ZelVp9DiffAdstQuant_)
{
    if (size == 4) {
        ZelVp9FwdKernels.diffTransformQuant4x4[0](src, srcStride, pred, predStride, coeffs, coeffStride, dcIndex, acIndex, count);
        return;
    }
    static constexpr FwdFn kFwd[3] = {ZelVp9FwdAdst4x4_, ZelVp9FwdAdst8x8_, ZelVp9FwdAdst16x16_};
    const int s = SizeSlot(size);
    if (s < 0) ZelAssertionFailed("ZEL_FALSE", "ZelVp9DiffAdstQuant_", kFile, 154);
    DiffTransformQuant(src, srcStride, pred, predStride, residual, residualStride, coeffs, coeffStride, acIndex, dcIndex, kDiff[s],
                       kFwd[s], kQuant[s], count);
}

ZEL_VP9_DIFF_TRANSFORM_QUANT(ZelVp9DiffAdstDctQuant_)
{
    if (size == 4) {
        ZelVp9FwdKernels.diffTransformQuant4x4[1](src, srcStride, pred, predStride, coeffs, coeffStride, dcIndex, acIndex, count);
        return;
    }
    static constexpr FwdFn kFwd[3] = {ZelVp9FwdAdstDct4x4_, ZelVp9FwdAdstDct8x8_, ZelVp9FwdAdstDct16x16_};
    const int s = SizeSlot(size);
    if (s < 0) ZelAssertionFailed("ZEL_FALSE", "ZelVp9DiffAdstDctQuant_", kFile, 178);
    DiffTransformQuant(src, srcStride, pred, predStride, residual, residualStride, coeffs, coeffStride, acIndex, dcIndex, kDiff[s],
                       kFwd[s], kQuant[s], count);
}

ZEL_VP9_DIFF_TRANSFORM_QUANT(ZelVp9DiffDctAdstQuant_)
{
    if (size == 4) {
        ZelVp9FwdKernels.diffTransformQuant4x4[2](src, srcStride, pred, predStride, coeffs, coeffStride, dcIndex, acIndex, count);
        return;
    }
    static constexpr FwdFn kFwd[3] = {ZelVp9FwdDctAdst4x4_, ZelVp9FwdDctAdst8x8_, ZelVp9FwdDctAdst16x16_};
    const int s = SizeSlot(size);
    if (s < 0) ZelAssertionFailed("ZEL_FALSE", "ZelVp9DiffDctAdstQuant_", kFile, 202);
    DiffTransformQuant(src, srcStride, pred, predStride, residual, residualStride, coeffs, coeffStride, acIndex, dcIndex, kDiff[s],
                       kFwd[s], kQuant[s], count);
}

ZEL_VP9_FWD_TRANSFORM(ZelVp9FwdDct4x4_C) { Forward2D<4>(residual, residualStride, coeffs, coeffStride, Dct4, Dct4, 16, Keep, After4); }
ZEL_VP9_FWD_TRANSFORM(ZelVp9FwdAdst4x4_C) { Forward2D<4>(residual, residualStride, coeffs, coeffStride, Adst4, Adst4, 16, Keep, After4); }
ZEL_VP9_FWD_TRANSFORM(ZelVp9FwdAdstDct4x4_C) { Forward2D<4>(residual, residualStride, coeffs, coeffStride, Adst4, Dct4, 16, Keep, After4); }
ZEL_VP9_FWD_TRANSFORM(ZelVp9FwdDctAdst4x4_C) { Forward2D<4>(residual, residualStride, coeffs, coeffStride, Dct4, Adst4, 16, Keep, After4); }
ZEL_VP9_FWD_TRANSFORM(ZelVp9FwdDct4x4_) { ZelVp9FwdKernels.fwd4x4[0](residual, residualStride, coeffs, coeffStride); }
ZEL_VP9_FWD_TRANSFORM(ZelVp9FwdAdst4x4_) { ZelVp9FwdKernels.fwd4x4[1](residual, residualStride, coeffs, coeffStride); }
ZEL_VP9_FWD_TRANSFORM(ZelVp9FwdAdstDct4x4_) { ZelVp9FwdKernels.fwd4x4[2](residual, residualStride, coeffs, coeffStride); }
ZEL_VP9_FWD_TRANSFORM(ZelVp9FwdDctAdst4x4_) { ZelVp9FwdKernels.fwd4x4[3](residual, residualStride, coeffs, coeffStride); }
ZEL_VP9_FWD_TRANSFORM(ZelVp9FwdDct8x8_C) { Forward2D<8>(residual, residualStride, coeffs, coeffStride, Dct8, Dct8, 4, Keep, After8); }
ZEL_VP9_FWD_TRANSFORM(ZelVp9FwdDct8x8_) { ZelVp9FwdKernels.fwdDct8x8(residual, residualStride, coeffs, coeffStride); }
ZEL_VP9_FWD_TRANSFORM(ZelVp9FwdAdst8x8_C) { Forward2D<8>(residual, residualStride, coeffs, coeffStride, Adst8, Adst8, 4, Keep, After8); }
ZEL_VP9_FWD_TRANSFORM(ZelVp9FwdAdstDct8x8_C) { Forward2D<8>(residual, residualStride, coeffs, coeffStride, Adst8, Dct8, 4, Keep, After8); }
ZEL_VP9_FWD_TRANSFORM(ZelVp9FwdDctAdst8x8_C) { Forward2D<8>(residual, residualStride, coeffs, coeffStride, Dct8, Adst8, 4, Keep, After8); }
ZEL_VP9_FWD_TRANSFORM(ZelVp9FwdAdst8x8_) { ZelVp9FwdKernels.fwd8x8[0](residual, residualStride, coeffs, coeffStride); }
ZEL_VP9_FWD_TRANSFORM(ZelVp9FwdAdstDct8x8_) { ZelVp9FwdKernels.fwd8x8[1](residual, residualStride, coeffs, coeffStride); }
ZEL_VP9_FWD_TRANSFORM(ZelVp9FwdDctAdst8x8_) { ZelVp9FwdKernels.fwd8x8[2](residual, residualStride, coeffs, coeffStride); }
ZEL_VP9_FWD_TRANSFORM(ZelVp9FwdDct16x16_)
{
    Forward2D<16>(residual, residualStride, coeffs, coeffStride, Dct16, Dct16, 4, Between16Dct, Keep);
}
ZEL_VP9_FWD_TRANSFORM(ZelVp9FwdAdst16x16_)
{
    Forward2D<16>(residual, residualStride, coeffs, coeffStride, Adst16, Adst16, 4, Between16, Keep);
}
ZEL_VP9_FWD_TRANSFORM(ZelVp9FwdAdstDct16x16_)
{
    Forward2D<16>(residual, residualStride, coeffs, coeffStride, Adst16, Dct16, 4, Between16, Keep);
}
ZEL_VP9_FWD_TRANSFORM(ZelVp9FwdDctAdst16x16_)
{
    Forward2D<16>(residual, residualStride, coeffs, coeffStride, Dct16, Adst16, 4, Between16, Keep);
}
ZEL_VP9_FWD_TRANSFORM(ZelVp9FwdDct32x32_)
{
    Forward2D<32>(residual, residualStride, coeffs, coeffStride, Dct32, Dct32, 4, Between32, After32);
}

} // extern "C"

namespace {

// The 8x8 forward DCT and quantiser in AVX2: eight 32-bit lanes a register, one register a row
// of the block (the column pass runs the eight columns side by side, a transpose, then the row
// pass the same way). The portable form computes in 64 bits; for residuals of 8-bit samples no
// sum or product leaves 32 bits (the largest, in the row pass, stays below 2^30), so the same
// floors and roundings give the same numbers.
using V = __m256i;

ZEL_AVX2 inline V Add(V a, V b) { return _mm256_add_epi32(a, b); }
ZEL_AVX2 inline V Sub(V a, V b) { return _mm256_sub_epi32(a, b); }
ZEL_AVX2 inline V Mul(V a, I k) { return _mm256_mullo_epi32(a, _mm256_set1_epi32(int(k))); }
// a times the constant K, taken from memory as the multiply's operand: the 8x8 DCT's eight
// constants as immediates broadcast into registers crowd out the block's rows, which then go to
// the stack and back. The empty statement hides the table's contents from the compiler, which
// would otherwise turn the load back into a broadcast.
template <I K>
struct Splat8 {
    alignas(32) static constexpr ZelInt32 v[8] = {ZelInt32(K), ZelInt32(K), ZelInt32(K), ZelInt32(K),
                                                  ZelInt32(K), ZelInt32(K), ZelInt32(K), ZelInt32(K)};
};
template <I K>
ZEL_AVX2 inline V MulK(V a)
{
    const V *k = reinterpret_cast<const V *>(Splat8<K>::v);
    __asm__("" : "+r"(k));
    return _mm256_mullo_epi32(a, _mm256_load_si256(k));
}
// Round2(v, 14) with a flooring shift, as R.
ZEL_AVX2 inline V Rv(V v) { return _mm256_srai_epi32(_mm256_add_epi32(v, _mm256_set1_epi32(8192)), 14); }

// kScale (1 or 4): the transform of kScale times x, the factor taken into the constants wherever
// an input meets a multiply before any rounding (exact: the products are the same integers), so
// that only the two differences added unmultiplied shift.
template <int kScale = 1>
ZEL_AVX2 inline void Dct4v(const V *x, V *X)
{
    const V a0 = Add(x[0], x[3]), a1 = Add(x[1], x[2]), a2 = Sub(x[1], x[2]), a3 = Sub(x[0], x[3]);
    X[0] = Rv(MulK<kScale * c[16]>(Add(a0, a1)));
    X[2] = Rv(MulK<kScale * c[16]>(Sub(a0, a1)));
    X[1] = Rv(Add(MulK<kScale * c[24]>(a2), MulK<kScale * c[8]>(a3)));
    X[3] = Rv(Sub(MulK<kScale * c[24]>(a3), MulK<kScale * c[8]>(a2)));
}

// d times kScale (1 or 4).
template <int kScale>
ZEL_AVX2 inline V Scaled(V d)
{
    static_assert(kScale == 1 || kScale == 4);
    if constexpr (kScale == 1) return d;
    else return _mm256_slli_epi32(d, 2);
}

template <int kScale = 1>
ZEL_AVX2 inline void Dct8v(const V *x, V *X)
{
    const V s[4] = {Add(x[0], x[7]), Add(x[1], x[6]), Add(x[2], x[5]), Add(x[3], x[4])};
    const V d4 = Sub(x[3], x[4]), d5 = Sub(x[2], x[5]), d6 = Sub(x[1], x[6]), d7 = Sub(x[0], x[7]);
    V even[4];
    Dct4v<kScale>(s, even);
    for (int k = 0; k < 4; ++k) X[2 * k] = even[k];
    const V t0 = Rv(MulK<kScale * c[16]>(Sub(d6, d5))), t1 = Rv(MulK<kScale * c[16]>(Add(d6, d5)));
    const V f4 = Scaled<kScale>(d4), f7 = Scaled<kScale>(d7);
    const V e0 = Add(f4, t0), e1 = Sub(f4, t0), e2 = Sub(f7, t1), e3 = Add(f7, t1);
    X[1] = Rv(Add(MulK<c[28]>(e0), MulK<c[4]>(e3)));
    X[3] = Rv(Sub(MulK<c[12]>(e2), MulK<c[20]>(e1)));
    X[5] = Rv(Add(MulK<c[12]>(e1), MulK<c[20]>(e2)));
    X[7] = Rv(Sub(MulK<c[28]>(e3), MulK<c[4]>(e0)));
}

// The 8-point ADST as Adst8, eight columns (or rows) side by side; the same range argument as
// the DCT (the largest sums, of the row pass's second rotations, stay below 2^31 for residuals of
// 8-bit samples).
ZEL_AVX2 inline void Adst8v(const V *x, V *X)
{
    const V y[8] = {x[7], x[0], x[5], x[2], x[3], x[4], x[1], x[6]};
    V p[8], t[8];
    static constexpr int kC[4][2] = {{2, 30}, {10, 22}, {18, 14}, {26, 6}};
    for (int k = 0; k < 4; ++k) {
        p[2 * k] = Add(Mul(y[2 * k], c[kC[k][0]]), Mul(y[2 * k + 1], c[kC[k][1]]));
        p[2 * k + 1] = Sub(Mul(y[2 * k], c[kC[k][1]]), Mul(y[2 * k + 1], c[kC[k][0]]));
    }
    for (int k = 0; k < 4; ++k) {
        t[k] = Rv(Add(p[k], p[k + 4]));
        t[k + 4] = Rv(Sub(p[k], p[k + 4]));
    }
    const V q4 = Add(Mul(t[4], c[8]), Mul(t[5], c[24])), q5 = Sub(Mul(t[4], c[24]), Mul(t[5], c[8]));
    const V q6 = Sub(Mul(t[7], c[8]), Mul(t[6], c[24])), q7 = Add(Mul(t[6], c[8]), Mul(t[7], c[24]));
    const V u0 = Add(t[0], t[2]), u1 = Add(t[1], t[3]), u2 = Sub(t[0], t[2]), u3 = Sub(t[1], t[3]);
    const V u4 = Rv(Add(q4, q6)), u5 = Rv(Add(q5, q7)), u6 = Rv(Sub(q4, q6)), u7 = Rv(Sub(q5, q7));
    const V zero = _mm256_setzero_si256();
    X[0] = u0;
    X[1] = Sub(zero, u4);
    X[2] = Rv(Mul(Add(u6, u7), c[16]));
    X[3] = Sub(zero, Rv(Mul(Add(u2, u3), c[16])));
    X[4] = Rv(Mul(Sub(u2, u3), c[16]));
    X[5] = Sub(zero, Rv(Mul(Sub(u6, u7), c[16])));
    X[6] = u5;
    X[7] = Sub(zero, u1);
}

// r[i] holds row i; afterwards r[i] holds column i.
ZEL_AVX2 inline void Transpose8(V *r)
{
    const V t0 = _mm256_unpacklo_epi32(r[0], r[1]), t1 = _mm256_unpackhi_epi32(r[0], r[1]);
    const V t2 = _mm256_unpacklo_epi32(r[2], r[3]), t3 = _mm256_unpackhi_epi32(r[2], r[3]);
    const V t4 = _mm256_unpacklo_epi32(r[4], r[5]), t5 = _mm256_unpackhi_epi32(r[4], r[5]);
    const V t6 = _mm256_unpacklo_epi32(r[6], r[7]), t7 = _mm256_unpackhi_epi32(r[6], r[7]);
    const V u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
    const V u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
    const V u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
    const V u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
    r[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
    r[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
    r[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
    r[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
    r[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
    r[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
    r[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
    r[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

// rows[i]: row i of the residual times 4; afterwards row u of the coefficients (After8 applied).
template <bool ColumnAdst = false, bool RowAdst = false>
ZEL_AVX2 inline void Dct8x8v(V *rows)
{
    V mid[8];
    if (ColumnAdst) Adst8v(rows, mid);
    else Dct8v(rows, mid);
    Transpose8(mid);
    V out[8];
    if (RowAdst) Adst8v(mid, out);
    else Dct8v(mid, out);
    Transpose8(out);
    for (int u = 0; u < 8; ++u) {
        // v < 0 ? (v + 1) >> 1 : v >> 1
        rows[u] = _mm256_srai_epi32(_mm256_sub_epi32(out[u], _mm256_srai_epi32(out[u], 31)), 1);
    }
}

ZEL_AVX2 inline void StoreRow16(ZelInt16 *dst, V v)
{
    const __m128i p = _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), p);
}

// QuantBlock's 8x8 rule on rows of 32-bit coefficients (each within 16 bits), written as levels.
ZEL_AVX2 inline ZelUint32 Quant8x8v(const V *rows, ZelInt16 *out, ZelInt32 os, ZelUint8 dcIndex, ZelUint8 acIndex)
{
    const ZelVp9QuantTable &dt = ZelVp9DcQuantTable, &at = ZelVp9AcQuantTable;
    const V acRound = _mm256_set1_epi32(at.round[acIndex]), acMult = _mm256_set1_epi32(at.mult[acIndex]);
    const V acShift = _mm256_set1_epi32(at.shift[acIndex]);
    const V dcLane = _mm256_setr_epi32(-1, 0, 0, 0, 0, 0, 0, 0);
    const V limit = _mm256_set1_epi32(32767), zero = _mm256_setzero_si256();
    ZelUint32 count = 0;
    for (int u = 0; u < 8; ++u) {
        V round = acRound, mult = acMult, shift = acShift;
        if (u == 0) {
            round = _mm256_blendv_epi8(round, _mm256_set1_epi32(dt.round[dcIndex]), dcLane);
            mult = _mm256_blendv_epi8(mult, _mm256_set1_epi32(dt.mult[dcIndex]), dcLane);
            shift = _mm256_blendv_epi8(shift, _mm256_set1_epi32(dt.shift[dcIndex]), dcLane);
        }
        const V c = rows[u];
        const V a = _mm256_min_epi32(_mm256_add_epi32(_mm256_abs_epi32(c), round), limit);
        const V level = _mm256_min_epi32(_mm256_srlv_epi32(_mm256_mullo_epi32(a, mult), shift), limit);
        const V negative = _mm256_cmpgt_epi32(zero, c);
        const V signedLevel = _mm256_sub_epi32(_mm256_xor_si256(level, negative), negative);
        count += ZelUint32(8 - __builtin_popcount(unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(level, zero))))));
        StoreRow16(out + u * os, signedLevel);
    }
    return count;
}

ZEL_AVX2 inline V LoadRow16(const ZelInt16 *p)
{
    return _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
}

// One of the four 8x8 transforms, residual to coefficients.
template <bool ColumnAdst, bool RowAdst>
ZEL_AVX2 inline void Fwd8x8(const ZelInt16 *residual, ZelInt32 rs, ZelInt16 *coeffs, ZelInt32 cs)
{
    V rows[8];
    for (int y = 0; y < 8; ++y) rows[y] = _mm256_slli_epi32(LoadRow16(residual + y * rs), 2);
    Dct8x8v<ColumnAdst, RowAdst>(rows);
    for (int u = 0; u < 8; ++u) StoreRow16(coeffs + u * cs, rows[u]);
}

// QuantBlock's rule (4x4 and 8x8) on sixteen 16-bit coefficients a register: (|c| + round) *
// mult >> shift as the high half of a 16 x 16 product shifted by shift - 16 (a power-of-two
// step's shift alone becomes a multiplier of 2^(16 - shift)). The level never reaches 32767 (mult
// is at most 2^shift / step + 1, |c| + round stays below 32767), so QuantBlock's clamps never act;
// a zero coefficient gives a zero level (round is below the step), as its sign needs. ok is false
// where a table entry does not fit that form (every step of the format's tables fits).
struct Quant16 {
    V round, mult, firstRound, firstMult;
    __m128i acShift, dcShift;
    bool ok;
};

// One table entry in that form: the multiplier (a power-of-two step's as 2^(16 - shift)) and the
// shift beyond 16, worked out once for every index.
// Beside it the bounds of the fused kernels' early answer: the largest sum of magnitudes of a row
// of the column pass's output (the row pass's input) for which that row can only give zero
// levels, at 8x8 and 4x4 (-1 where even a zero row is not known to).
struct Quant16Entry {
    ZelUint16 round, mult, shift;
    bool ok;
    ZelInt32 zeroRowSum8, zeroRowSum4;
    // The largest sum of absolute differences of a 4x4 block that keeps every row within
    // zeroRowSum4 (-1 where none is known to).
    ZelInt32 zeroSad4;
};

struct Quant16Tables {
    Quant16Entry dc[256], ac[256];
};

Quant16Entry MakeQuant16Entry(const ZelVp9QuantTable &t, int q)
{
    ZelUint32 mult = t.mult[q], shift = t.shift[q];
    bool ok = true;
    if (shift < 16) {
        if (shift == 0 || mult != 1) ok = false;
        mult = 1u << (16 - shift);
        shift = 16;
    }
    if (shift > 31) ok = false;
    // The largest magnitude QuantBlock takes to a zero level: (a * mult) >> shift is zero up to
    // a = (2^shift - 1) / mult, and a is the magnitude plus the rounding.
    const ZelInt64 zeroMax = ZelInt64(((1ull << t.shift[q]) - 1) / t.mult[q]) - ZelInt64(t.round[q]);
    // A row pass output o is a rounded sum R(S) = floor((S + 8192) / 2^14), so |o| <= (|S| +
    // 8192) / 2^14. The 8-point DCT's sums S of inputs of magnitudes summing to L stay within
    // 16070 L + 11363: 15137 L for the even outputs (the largest constant, cos64(8), on every
    // input), and for the odd ones at most c4 = 16069 on one difference and (c12 + c20) cos64(16)
    // / 2^14 = 16068.6 on the two that pass the inner rounding, whose own half adds (c12 + c20)
    // / 2 = 11362.5. The 8x8 coefficient is |o| >> 1, zero-level while below zeroMax + 1:
    // 16070 L + 19555 < 2^15 (zeroMax + 1) suffices. The 4-point DCT's sums stay within 15137 L,
    // and its coefficient (o + 1) >> 2 within (|o| + 2) / 4: 15137 L + 8192 < 2^14 (4 zeroMax + 2).
    const auto largest = [](ZelInt64 room, ZelInt64 perUnit) { return room <= 0 ? ZelInt32(-1) : ZelInt32((room - 1) / perUnit); };
    const ZelInt32 sum8 = largest((zeroMax + 1) * 32768 - 19555, 16070), sum4 = largest((4 * zeroMax + 2) * 16384 - 8192, 15137);
    // The 4x4 column pass's inputs are 16 times the residual (the first one more by one at most),
    // its constants at most 15137: a row of its output sums within (15137 (16 SAD + 1) + 4 8192)
    // / 2^14 in magnitude.
    const ZelInt64 inputs = sum4 < 0 ? -1 : (ZelInt64(sum4) * 16384 - 32768) / 15137;
    const ZelInt32 sad4 = inputs < 1 ? -1 : ZelInt32((inputs - 1) / 16);
    return {t.round[q], ZelUint16(mult), ZelUint16(shift - 16), ok, sum8, sum4, sad4};
}

Quant16Tables MakeQuant16Tables()
{
    Quant16Tables t{};
    for (int q = 0; q < 256; ++q) {
        t.dc[q] = MakeQuant16Entry(ZelVp9DcQuantTable, q);
        t.ac[q] = MakeQuant16Entry(ZelVp9AcQuantTable, q);
    }
    return t;
}

// After the quantiser tables it derives from (their definitions come first in this file).
const Quant16Tables kQuant16 = MakeQuant16Tables();

ZEL_AVX2 inline Quant16 MakeQuant16(ZelUint8 dcIndex, ZelUint8 acIndex)
{
    const Quant16Entry &d = kQuant16.dc[dcIndex], &a = kQuant16.ac[acIndex];
    Quant16 q;
    q.ok = d.ok && a.ok;
    const V dcLane = _mm256_setr_epi16(-1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    q.round = _mm256_set1_epi16(ZelInt16(a.round));
    q.mult = _mm256_set1_epi16(ZelInt16(a.mult));
    q.firstRound = _mm256_blendv_epi8(q.round, _mm256_set1_epi16(ZelInt16(d.round)), dcLane);
    q.firstMult = _mm256_blendv_epi8(q.mult, _mm256_set1_epi16(ZelInt16(d.mult)), dcLane);
    q.acShift = _mm_cvtsi32_si128(a.shift);
    q.dcShift = _mm_cvtsi32_si128(d.shift);
    return q;
}

// Per row u of the block (lane u), the bound on its sum of magnitudes for zero levels; row 0
// holds the DC and AC coefficients both.
ZEL_AVX2 inline V ZeroRowSums8(ZelUint8 dcIndex, ZelUint8 acIndex)
{
    const ZelInt32 d = kQuant16.dc[dcIndex].zeroRowSum8, a = kQuant16.ac[acIndex].zeroRowSum8;
    return _mm256_blend_epi32(_mm256_set1_epi32(a), _mm256_set1_epi32(d < a ? d : a), 1);
}

ZEL_AVX2 inline __m128i ZeroRowSums4(ZelUint8 dcIndex, ZelUint8 acIndex)
{
    const ZelInt32 d = kQuant16.dc[dcIndex].zeroRowSum4, a = kQuant16.ac[acIndex].zeroRowSum4;
    return _mm_blend_epi32(_mm_set1_epi32(a), _mm_set1_epi32(d < a ? d : a), 1);
}

// The levels (without their signs) of sixteen or eight coefficients from their magnitudes, the
// DC in lane 0 where First.
template <bool First, typename T>
ZEL_AVX2 inline T LevelsOfMagnitudes(const Quant16 &q, T magnitude)
{
    if constexpr (sizeof(T) == 32) {
        const V high = _mm256_mulhi_epu16(_mm256_adds_epi16(magnitude, First ? q.firstRound : q.round), First ? q.firstMult : q.mult);
        const V level = _mm256_srl_epi16(high, q.acShift);
        if (!First) return level;
        const V dcLane = _mm256_setr_epi16(-1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        return _mm256_blendv_epi8(level, _mm256_srl_epi16(high, q.dcShift), dcLane);
    } else {
        const __m128i high = _mm_mulhi_epu16(_mm_adds_epi16(magnitude, _mm256_castsi256_si128(First ? q.firstRound : q.round)),
                                             _mm256_castsi256_si128(First ? q.firstMult : q.mult));
        const __m128i level = _mm_srl_epi16(high, q.acShift);
        if (!First) return level;
        return _mm_blend_epi16(level, _mm_srl_epi16(high, q.dcShift), 1);
    }
}

// An 8x8 block of 16-bit values held by columns, col[i] = {columns 2i, 2i + 1 of rows 0-3 |
// the same of rows 4-7}, transposed and stored as rows.
ZEL_AVX2 inline void StoreColumnPairs8x8(const V *col, ZelInt16 *out, ZelInt32 os)
{
    const V a = _mm256_unpacklo_epi16(col[0], col[1]), b = _mm256_unpackhi_epi16(col[0], col[1]);
    const V c2 = _mm256_unpacklo_epi16(col[2], col[3]), d = _mm256_unpackhi_epi16(col[2], col[3]);
    const V e = _mm256_unpacklo_epi16(a, b), f = _mm256_unpackhi_epi16(a, b);
    const V g = _mm256_unpacklo_epi16(c2, d), h = _mm256_unpackhi_epi16(c2, d);
    const V rows[4] = {_mm256_unpacklo_epi64(e, g), _mm256_unpackhi_epi64(e, g), _mm256_unpacklo_epi64(f, h),
                       _mm256_unpackhi_epi64(f, h)};
    for (int u = 0; u < 4; ++u) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + u * os), _mm256_castsi256_si128(rows[u]));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + (u + 4) * os), _mm256_extracti128_si256(rows[u], 1));
    }
}

// The portable quantiser in place, out of the vector kernels' line: the tables' entries that do
// not fit the 16-bit form never occur in the format's tables.
__attribute__((noinline, cold)) void QuantInPlacePortable(ZelInt16 *coeffs, ZelInt32 cs, ZelUint8 dcIndex, ZelUint8 acIndex,
                                                          ZelUint32 *count, int n)
{
    *count = QuantBlock(coeffs, cs, coeffs, cs, dcIndex, acIndex, n);
}

// The 4x4 forms: four 32-bit lanes a register (SSE4.1 operations under the AVX2 target), one
// register a row; the same range argument as the 8x8 DCT (the largest sum, in the ADST's row
// pass, stays below 2^30).
using W = __m128i;

ZEL_AVX2 inline W Add4(W a, W b) { return _mm_add_epi32(a, b); }
ZEL_AVX2 inline W Sub4(W a, W b) { return _mm_sub_epi32(a, b); }
ZEL_AVX2 inline W Mul4(W a, I k) { return _mm_mullo_epi32(a, _mm_set1_epi32(int(k))); }
// As MulK, four lanes.
template <I K>
ZEL_AVX2 inline W MulK4(W a)
{
    const W *k = reinterpret_cast<const W *>(Splat8<K>::v);
    __asm__("" : "+r"(k));
    return _mm_mullo_epi32(a, _mm_load_si128(k));
}
ZEL_AVX2 inline W R4(W v) { return _mm_srai_epi32(_mm_add_epi32(v, _mm_set1_epi32(8192)), 14); }

ZEL_AVX2 inline void Dct4w(const W *x, W *X)
{
    const W a0 = Add4(x[0], x[3]), a1 = Add4(x[1], x[2]), a2 = Sub4(x[1], x[2]), a3 = Sub4(x[0], x[3]);
    X[0] = R4(MulK4<c[16]>(Add4(a0, a1)));
    X[2] = R4(MulK4<c[16]>(Sub4(a0, a1)));
    X[1] = R4(Add4(MulK4<c[24]>(a2), MulK4<c[8]>(a3)));
    X[3] = R4(Sub4(MulK4<c[24]>(a3), MulK4<c[8]>(a2)));
}

ZEL_AVX2 inline void Adst4w(const W *x, W *X)
{
    const W p0 = Mul4(x[0], sp1), p1 = Mul4(x[0], sp4), p2 = Mul4(x[1], sp2), p3 = Mul4(x[1], sp1), p4 = Mul4(x[2], sp3),
            p5 = Mul4(x[3], sp4), p6 = Mul4(x[3], sp2), p7 = Sub4(Add4(x[0], x[1]), x[3]);
    const W a0 = Add4(Add4(p0, p2), p5), a1 = Mul4(p7, sp3), a2 = Add4(Sub4(p1, p3), p6), a3 = p4;
    X[0] = R4(Add4(a0, a3));
    X[1] = R4(a1);
    X[2] = R4(Sub4(a2, a3));
    X[3] = R4(Add4(Sub4(a2, a0), a3));
}

ZEL_AVX2 inline void Transpose4(W *r)
{
    const W t0 = _mm_unpacklo_epi32(r[0], r[1]), t1 = _mm_unpackhi_epi32(r[0], r[1]);
    const W t2 = _mm_unpacklo_epi32(r[2], r[3]), t3 = _mm_unpackhi_epi32(r[2], r[3]);
    r[0] = _mm_unpacklo_epi64(t0, t2);
    r[1] = _mm_unpackhi_epi64(t0, t2);
    r[2] = _mm_unpacklo_epi64(t1, t3);
    r[3] = _mm_unpackhi_epi64(t1, t3);
}

// rows[i]: row i of the residual; afterwards row u of the coefficients (After4 applied).
template <bool ColumnAdst, bool RowAdst>
ZEL_AVX2 inline void Fwd4x4w(W *rows)
{
    W in[4];
    for (int y = 0; y < 4; ++y) in[y] = _mm_slli_epi32(rows[y], 4);
    // The first input of the block gains one when it is not zero.
    const W first = _mm_setr_epi32(1, 0, 0, 0);
    in[0] = _mm_add_epi32(in[0], _mm_andnot_si128(_mm_cmpeq_epi32(in[0], _mm_setzero_si128()), first));
    W mid[4], out[4];
    if (ColumnAdst) Adst4w(in, mid);
    else Dct4w(in, mid);
    Transpose4(mid);
    if (RowAdst) Adst4w(mid, out);
    else Dct4w(mid, out);
    Transpose4(out);
    for (int u = 0; u < 4; ++u) rows[u] = _mm_srai_epi32(_mm_add_epi32(out[u], _mm_set1_epi32(1)), 2);
}

ZEL_AVX2 inline W LoadRow4(const ZelInt16 *p) { return _mm_cvtepi16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p))); }

ZEL_AVX2 inline void StoreRow4(ZelInt16 *dst, W v) { _mm_storel_epi64(reinterpret_cast<__m128i *>(dst), _mm_packs_epi32(v, v)); }

template <bool ColumnAdst, bool RowAdst>
ZEL_AVX2 inline void Fwd4x4(const ZelInt16 *residual, ZelInt32 rs, ZelInt16 *coeffs, ZelInt32 cs)
{
    W rows[4];
    for (int y = 0; y < 4; ++y) rows[y] = LoadRow4(residual + y * rs);
    Fwd4x4w<ColumnAdst, RowAdst>(rows);
    for (int u = 0; u < 4; ++u) StoreRow4(coeffs + u * cs, rows[u]);
}

// A 4x4 block of 16-bit values held by columns, col[i] = columns 2i, 2i + 1 of rows 0-3,
// transposed and stored as rows.
ZEL_AVX2 inline void StoreColumnPairs4x4(const W *col, ZelInt16 *out, ZelInt32 os)
{
    const W a = _mm_unpacklo_epi16(col[0], col[1]), b = _mm_unpackhi_epi16(col[0], col[1]);
    const W rows01 = _mm_unpacklo_epi16(a, b), rows23 = _mm_unpackhi_epi16(a, b);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out), rows01);
    _mm_storeh_pd(reinterpret_cast<double *>(out + os), _mm_castsi128_pd(rows01));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out + 2 * os), rows23);
    _mm_storeh_pd(reinterpret_cast<double *>(out + 3 * os), _mm_castsi128_pd(rows23));
}

// QuantBlock's 4x4 rule on rows of 32-bit coefficients (each within 16 bits), written as levels.
ZEL_AVX2 inline ZelUint32 Quant4x4w(const W *rows, ZelInt16 *out, ZelInt32 os, ZelUint8 dcIndex, ZelUint8 acIndex)
{
    const ZelVp9QuantTable &dt = ZelVp9DcQuantTable, &at = ZelVp9AcQuantTable;
    const W dcLane = _mm_setr_epi32(-1, 0, 0, 0);
    const W limit = _mm_set1_epi32(32767), zero = _mm_setzero_si128();
    ZelUint32 count = 0;
    for (int u = 0; u < 4; ++u) {
        W round = _mm_set1_epi32(at.round[acIndex]), mult = _mm_set1_epi32(at.mult[acIndex]), shift = _mm_set1_epi32(at.shift[acIndex]);
        if (u == 0) {
            round = _mm_blendv_epi8(round, _mm_set1_epi32(dt.round[dcIndex]), dcLane);
            mult = _mm_blendv_epi8(mult, _mm_set1_epi32(dt.mult[dcIndex]), dcLane);
            shift = _mm_blendv_epi8(shift, _mm_set1_epi32(dt.shift[dcIndex]), dcLane);
        }
        const W c = rows[u];
        const W a = _mm_min_epi32(_mm_add_epi32(_mm_abs_epi32(c), round), limit);
        const W level = _mm_min_epi32(_mm_srlv_epi32(_mm_mullo_epi32(a, mult), shift), limit);
        const W negative = _mm_cmpgt_epi32(zero, c);
        count += ZelUint32(4 - __builtin_popcount(unsigned(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(level, zero))))));
        StoreRow4(out + u * os, _mm_sub_epi32(_mm_xor_si128(level, negative), negative));
    }
    return count;
}

} // namespace

extern "C" {

ZEL_AVX2 ZEL_VP9_FWD_TRANSFORM(ZelVp9FwdDct4x4_Avx2) { Fwd4x4<false, false>(residual, residualStride, coeffs, coeffStride); }
ZEL_AVX2 ZEL_VP9_FWD_TRANSFORM(ZelVp9FwdAdst4x4_Avx2) { Fwd4x4<true, true>(residual, residualStride, coeffs, coeffStride); }
ZEL_AVX2 ZEL_VP9_FWD_TRANSFORM(ZelVp9FwdAdstDct4x4_Avx2) { Fwd4x4<true, false>(residual, residualStride, coeffs, coeffStride); }
ZEL_AVX2 ZEL_VP9_FWD_TRANSFORM(ZelVp9FwdDctAdst4x4_Avx2) { Fwd4x4<false, true>(residual, residualStride, coeffs, coeffStride); }

ZEL_AVX2 ZEL_VP9_QUANT(ZelVp9Quant4x4_Avx2)
{
    W rows[4];
    for (int u = 0; u < 4; ++u) rows[u] = LoadRow4(in + u * inStride);
    *count = Quant4x4w(rows, out, outStride, dcIndex, acIndex);
}

// A 4x4 block's differences, source less prediction, a row of 32-bit lanes each.
static ZEL_AVX2 inline void LoadDifferences4x4(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *pred, ZelInt32 predStride,
                                               W rows[4])
{
    for (int y = 0; y < 4; ++y) {
        ZelInt32 s4, p4;
        std::memcpy(&s4, src + y * srcStride, 4);
        std::memcpy(&p4, pred + y * predStride, 4);
        rows[y] = _mm_sub_epi32(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(s4)), _mm_cvtepu8_epi32(_mm_cvtsi32_si128(p4)));
    }
}

// As the 8x8 operation: the levels and their count in the row pass's order of columns, the
// 16-bit transpose back to rows only for the stores.
ZEL_AVX2 ZEL_VP9_DIFF_DCT_QUANT(ZelVp9DiffDctQuant4x4_Avx2)
{
    const W zeroRowSums = ZeroRowSums4(dcIndex, acIndex);
    W rows[4];
    LoadDifferences4x4(src, srcStride, pred, predStride, rows);
    // A block whose differences are small enough needs not even the column pass.
    const ZelInt32 zeroSad = ZelVp9ZeroLevelsSad4x4_(dcIndex, acIndex);
    W sad = Add4(Add4(_mm_abs_epi32(rows[0]), _mm_abs_epi32(rows[1])), Add4(_mm_abs_epi32(rows[2]), _mm_abs_epi32(rows[3])));
    sad = Add4(sad, _mm_shuffle_epi32(sad, 0x4E));
    sad = Add4(sad, _mm_shuffle_epi32(sad, 0xB1));
    const auto noLevels = [&] {
        for (int u = 0; u < 4; ++u) _mm_storel_epi64(reinterpret_cast<__m128i *>(coeffs + u * coeffStride), _mm_setzero_si128());
        *count = 0;
    };
    if (_mm_cvtsi128_si32(sad) <= zeroSad) return noLevels();
    W in[4], mid[4], out[4];
    for (int y = 0; y < 4; ++y) in[y] = _mm_slli_epi32(rows[y], 4);
    // The first input of the block gains one when it is not zero.
    in[0] = _mm_add_epi32(in[0], _mm_andnot_si128(_mm_cmpeq_epi32(in[0], _mm_setzero_si128()), _mm_setr_epi32(1, 0, 0, 0)));
    Dct4w(in, mid);
    Transpose4(mid);
    // The 8x8 operation's early answer for blocks that quantise to nothing.
    const W sum = Add4(Add4(_mm_abs_epi32(mid[0]), _mm_abs_epi32(mid[1])), Add4(_mm_abs_epi32(mid[2]), _mm_abs_epi32(mid[3])));
    const W over = _mm_cmpgt_epi32(sum, zeroRowSums);
    if (_mm_testz_si128(over, over)) return noLevels();
    const Quant16 q = MakeQuant16(dcIndex, acIndex);
    Dct4w(mid, out);
    for (int v = 0; v < 4; ++v) out[v] = _mm_srai_epi32(_mm_add_epi32(out[v], _mm_set1_epi32(1)), 2);
    // Columns {0, 1} and {2, 3}, rows 0-3 of each.
    const W c[2] = {_mm_packs_epi32(out[0], out[1]), _mm_packs_epi32(out[2], out[3])};
    if (!q.ok) {
        StoreColumnPairs4x4(c, coeffs, coeffStride);
        QuantInPlacePortable(coeffs, coeffStride, dcIndex, acIndex, count, 4);
        return;
    }
    W level[2] = {LevelsOfMagnitudes<true>(q, _mm_abs_epi16(c[0])), LevelsOfMagnitudes<false>(q, _mm_abs_epi16(c[1]))};
    const unsigned zeros = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_packs_epi16(level[0], level[1]), _mm_setzero_si128())));
    *count = ZelUint32(16 - __builtin_popcount(zeros));
    for (int i = 0; i < 2; ++i) level[i] = _mm_sign_epi16(level[i], c[i]);
    StoreColumnPairs4x4(level, coeffs, coeffStride);
}

} // extern "C"

namespace {

// Difference, one of the 4x4 transforms and the quantiser in registers: the operations of
// ZelDiff4x4_Sse_, Fwd4x4 and ZelVp9Quant4x4_Avx2 without the stores and loads between them (the
// transform's 16-bit store kept as a saturation).
template <bool ColumnAdst, bool RowAdst>
ZEL_AVX2 inline void DiffTransformQuant4x4(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *pred, ZelInt32 predStride,
                                           ZelInt16 *coeffs, ZelInt32 coeffStride, ZelUint8 dcIndex, ZelUint8 acIndex, ZelUint32 *count)
{
    W rows[4];
    LoadDifferences4x4(src, srcStride, pred, predStride, rows);
    Fwd4x4w<ColumnAdst, RowAdst>(rows);
    for (int u = 0; u < 4; ++u) rows[u] = _mm_cvtepi16_epi32(_mm_packs_epi32(rows[u], rows[u]));
    *count = Quant4x4w(rows, coeffs, coeffStride, dcIndex, acIndex);
}

} // namespace

extern "C" {

ZEL_AVX2 ZEL_VP9_DIFF_DCT_QUANT(ZelVp9DiffAdstQuant4x4_Avx2)
{
    DiffTransformQuant4x4<true, true>(src, srcStride, pred, predStride, coeffs, coeffStride, dcIndex, acIndex, count);
}
ZEL_AVX2 ZEL_VP9_DIFF_DCT_QUANT(ZelVp9DiffAdstDctQuant4x4_Avx2)
{
    DiffTransformQuant4x4<true, false>(src, srcStride, pred, predStride, coeffs, coeffStride, dcIndex, acIndex, count);
}
ZEL_AVX2 ZEL_VP9_DIFF_DCT_QUANT(ZelVp9DiffDctAdstQuant4x4_Avx2)
{
    DiffTransformQuant4x4<false, true>(src, srcStride, pred, predStride, coeffs, coeffStride, dcIndex, acIndex, count);
}

ZEL_AVX2 ZEL_VP9_FWD_TRANSFORM(ZelVp9FwdDct8x8_Avx2) { Fwd8x8<false, false>(residual, residualStride, coeffs, coeffStride); }
ZEL_AVX2 ZEL_VP9_FWD_TRANSFORM(ZelVp9FwdAdst8x8_Avx2) { Fwd8x8<true, true>(residual, residualStride, coeffs, coeffStride); }
ZEL_AVX2 ZEL_VP9_FWD_TRANSFORM(ZelVp9FwdAdstDct8x8_Avx2) { Fwd8x8<true, false>(residual, residualStride, coeffs, coeffStride); }
ZEL_AVX2 ZEL_VP9_FWD_TRANSFORM(ZelVp9FwdDctAdst8x8_Avx2) { Fwd8x8<false, true>(residual, residualStride, coeffs, coeffStride); }

ZEL_AVX2 ZEL_VP9_QUANT(ZelVp9Quant8x8_Avx2)
{
    V rows[8];
    for (int u = 0; u < 8; ++u) rows[u] = LoadRow16(in + u * inStride);
    *count = Quant8x8v(rows, out, outStride, dcIndex, acIndex);
}

// Whether each row u of the block (register u, its eight lanes) sums its magnitudes to at most
// bound's lane u. The values are within 6000 in magnitude: packed to 16 bits without saturation,
// four of them add within 24,000 (signed) and eight within 48,000 (read unsigned).
ZEL_AVX2 inline bool RowSumsWithin(const V *row, V bound)
{
    // Lanes (128-bit half h, 16-bit lane j): row 2i + j / 4, column 4h + j % 4.
    V m[4];
    for (int i = 0; i < 4; ++i) m[i] = _mm256_abs_epi16(_mm256_packs_epi32(row[2 * i], row[2 * i + 1]));
    // Half h, lane j: row j, columns 4h to 4h + 3.
    const V halves = _mm256_hadd_epi16(_mm256_hadd_epi16(m[0], m[1]), _mm256_hadd_epi16(m[2], m[3]));
    const __m128i sums = _mm_add_epi16(_mm256_castsi256_si128(halves), _mm256_extracti128_si256(halves, 1));
    const V over = _mm256_cmpgt_epi32(_mm256_cvtepu16_epi32(sums), bound);
    return _mm256_testz_si256(over, over);
}

// The row pass leaves the block by columns (register v, lane u: coefficient u, v); the levels
// and their count come from that order, and only the stores wait for the 16-bit transpose back
// to rows. The last rounding, v < 0 ? (v + 1) >> 1 : v >> 1, is |v| >> 1 with v's sign, so the
// quantiser takes the magnitudes as they are and the sign from v itself.
ZEL_AVX2 ZEL_VP9_DIFF_DCT_QUANT(ZelVp9DiffDctQuant8x8_Avx2)
{
    const V zeroRowSums = ZeroRowSums8(dcIndex, acIndex);
    V x[8];
    for (int y = 0; y < 8; ++y) {
        const V s = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(src + y * srcStride)));
        const V p = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(pred + y * predStride)));
        x[y] = _mm256_sub_epi32(s, p);
    }
    V mid[8], out[8];
    Dct8v<4>(x, mid); // the residual times 4, the 8x8 transform's input scale
    // Most blocks quantise to nothing: where every row's magnitudes stay within the bound, the
    // row pass and the quantiser are not needed to tell. The column pass's outputs stay below
    // 6000 in magnitude for 8-bit samples, so each row's sum is taken from 16-bit magnitudes by
    // horizontal adds (four of a half row within 24,000, the eight of a row within 48,000 as an
    // unsigned 16-bit sum), without the transpose that only the row pass needs.
    if (RowSumsWithin(mid, zeroRowSums)) {
        for (int u = 0; u < 8; ++u) _mm_storeu_si128(reinterpret_cast<__m128i *>(coeffs + u * coeffStride), _mm_setzero_si128());
        *count = 0;
        return;
    }
    Transpose8(mid);
    const Quant16 q = MakeQuant16(dcIndex, acIndex);
    Dct8v(mid, out);
    // Columns 2i and 2i + 1: lanes 0-3 rows 0-3 of each, lanes 4-7 rows 4-7 of each ...
    V magnitude[4], sign[4];
    for (int i = 0; i < 4; ++i) {
        magnitude[i] = _mm256_packs_epi32(_mm256_srli_epi32(_mm256_abs_epi32(out[2 * i]), 1),
                                          _mm256_srli_epi32(_mm256_abs_epi32(out[2 * i + 1]), 1));
        sign[i] = _mm256_packs_epi32(out[2 * i], out[2 * i + 1]);
    }
    if (!q.ok) {
        // ... as coefficients in rows for the portable quantiser.
        V c[4];
        for (int i = 0; i < 4; ++i) c[i] = _mm256_sign_epi16(magnitude[i], sign[i]);
        StoreColumnPairs8x8(c, coeffs, coeffStride);
        QuantInPlacePortable(coeffs, coeffStride, dcIndex, acIndex, count, 8);
        return;
    }
    V level[4];
    level[0] = LevelsOfMagnitudes<true>(q, magnitude[0]);
    for (int i = 1; i < 4; ++i) level[i] = LevelsOfMagnitudes<false>(q, magnitude[i]);
    // A level packed to a byte is zero only where it is (levels are at most 32767).
    const V zero = _mm256_setzero_si256();
    const unsigned zeros01 = unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_packs_epi16(level[0], level[1]), zero)));
    const unsigned zeros23 = unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_packs_epi16(level[2], level[3]), zero)));
    *count = ZelUint32(64 - __builtin_popcount(zeros01) - __builtin_popcount(zeros23));
    for (int i = 0; i < 4; ++i) level[i] = _mm256_sign_epi16(level[i], sign[i]);
    StoreColumnPairs8x8(level, coeffs, coeffStride);
}

ZelInt32 ZelVp9ZeroLevelsSad4x4_(ZelUint8 dcIndex, ZelUint8 acIndex)
{
    const ZelInt32 d = kQuant16.dc[dcIndex].zeroSad4, a = kQuant16.ac[acIndex].zeroSad4;
    return d < a ? d : a;
}

ZelVp9FwdKernelTable ZelVp9FwdKernels = {
    {ZelVp9FwdDct4x4_C, ZelVp9FwdAdst4x4_C, ZelVp9FwdAdstDct4x4_C, ZelVp9FwdDctAdst4x4_C},
    ZelVp9Quant4x4_C,
    ZelVp9DiffDctQuant4x4_C,
    ZelVp9FwdDct8x8_C,
    ZelVp9Quant8x8_C,
    ZelVp9DiffDctQuant8x8_C,
    {ZelVp9FwdAdst8x8_C, ZelVp9FwdAdstDct8x8_C, ZelVp9FwdDctAdst8x8_C},
    {ZelVp9DiffAdstQuant4x4_C, ZelVp9DiffAdstDctQuant4x4_C, ZelVp9DiffDctAdstQuant4x4_C},
    ZelVp9IntraBestMode4x4_};

void ZelVp9SetFwdFunctions_(const ZelProcessorInfo *info)
{
    const bool x86 = info->architecture == ZEL_PROCESSOR_ARCH_X86 || info->architecture == ZEL_PROCESSOR_ARCH_X86_64;
    if (x86 && info->hasAvx2)
        ZelVp9FwdKernels = {{ZelVp9FwdDct4x4_Avx2, ZelVp9FwdAdst4x4_Avx2, ZelVp9FwdAdstDct4x4_Avx2, ZelVp9FwdDctAdst4x4_Avx2},
                            ZelVp9Quant4x4_Avx2,
                            ZelVp9DiffDctQuant4x4_Avx2,
                            ZelVp9FwdDct8x8_Avx2,
                            ZelVp9Quant8x8_Avx2,
                            ZelVp9DiffDctQuant8x8_Avx2,
                            {ZelVp9FwdAdst8x8_Avx2, ZelVp9FwdAdstDct8x8_Avx2, ZelVp9FwdDctAdst8x8_Avx2},
                            {ZelVp9DiffAdstQuant4x4_Avx2, ZelVp9DiffAdstDctQuant4x4_Avx2, ZelVp9DiffDctAdstQuant4x4_Avx2},
                            ZelVp9IntraBestMode4x4_Avx2};
    else
        ZelVp9FwdKernels = {{ZelVp9FwdDct4x4_C, ZelVp9FwdAdst4x4_C, ZelVp9FwdAdstDct4x4_C, ZelVp9FwdDctAdst4x4_C},
                            ZelVp9Quant4x4_C,
                            ZelVp9DiffDctQuant4x4_C,
                            ZelVp9FwdDct8x8_C,
                            ZelVp9Quant8x8_C,
                            ZelVp9DiffDctQuant8x8_C,
                            {ZelVp9FwdAdst8x8_C, ZelVp9FwdAdstDct8x8_C, ZelVp9FwdDctAdst8x8_C},
                            {ZelVp9DiffAdstQuant4x4_C, ZelVp9DiffAdstDctQuant4x4_C, ZelVp9DiffDctAdstQuant4x4_C},
                            ZelVp9IntraBestMode4x4_};
}

} // extern "C"
