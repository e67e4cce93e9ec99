// link: zel_vp9codeccommon
// The VP9 sample kernels on samples and parameters from outside, each vector kernel against its
// portable twin, in buffers exactly as large as the samples the kernel may touch (so a step that
// reads or writes past them is caught): the loop-filter edges, the intra predictors, the
// sub-sample filters with averaging and upsampling and the whole-block kernels, the inverse DCTs
// of every size, the ADSTs of 4x4 to 16x16 blocks, the Walsh-Hadamard transform, the
// dequantisers (also in place) and the dequantising DCT kernels.
#include <cstdint>
#include <cstring>
#include <vector>

#include "Video/Vp9/Codec/Common/ZelVp9InterPred.h"
#include "Video/Vp9/Codec/Common/ZelVp9IntraPred.h"
#include "Video/Vp9/Codec/Common/ZelVp9InvQuantTrans.h"
#include "Video/Vp9/Codec/Common/ZelVp9InvTransform.h"
#include "Video/Vp9/Codec/Common/ZelVp9LoopFilter.h"
#include "ZelFuzz.h"

namespace {

// The rest of the input, repeated, as the samples.
void Fill(std::vector<ZelUint8> &bytes, const ZelFuzzReader &in)
{
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = in.size ? in.data[i % in.size] : ZelUint8(i);
}

void LoopFilter(ZelFuzzReader &in)
{
    const ZelUint32 shape = in.Take(1);
    const bool vertical = shape & 1, chroma = shape & 2;
    const ZelUint32 count = chroma ? 8 : in.Take(1) % 25;
    const ZelInt32 type = 1 + ZelInt32(in.Take(1) % 4);
    ZelInt32 sets[6];
    for (int s = 0; s < 2; ++s) {
        sets[3 * s] = ZelInt32(in.Take(1) % 127);
        sets[3 * s + 1] = ZelInt32(in.Take(1) % 255);
        sets[3 * s + 2] = ZelInt32(in.Take(1) % 128);
    }
    // The plane holds 8 samples on each side of the edge and the positions (two planes' worth of
    // 8 for a chroma pair, which lie one after the other here).
    const int along = chroma ? 16 : int(count);
    const int across = 16;
    const ZelInt32 pitch = vertical ? across : along;
    std::vector<ZelUint8> plane(std::size_t(along * across) + 1);
    Fill(plane, in);
    std::vector<ZelUint8> other = plane;
    // s: the first sample past the edge at position 0.
    const auto edge = [&](std::vector<ZelUint8> &p) { return p.data() + (vertical ? 8 : 8 * pitch); };
    const std::ptrdiff_t second = vertical ? 8 * pitch : 8;
    if (chroma && (shape & 4) != 0) {
        // The piece kernels: the two pieces one after the other (one 16-position group), or the
        // first alone.
        const auto packed = [&](int s) { return ZelUint32(sets[3 * s]) | ZelUint32(sets[3 * s + 1]) << 8 | ZelUint32(sets[3 * s + 2]) << 16; };
        const bool one = (shape & 8) != 0;
        (vertical ? ZelVp9LpfVerPieces_ : ZelVp9LpfHorPieces_)(type, edge(plane), one ? nullptr : edge(plane) + second, pitch, packed(0),
                                                               packed(1));
        (vertical ? ZelVp9LoopFilterVerPiecesSse41_ : ZelVp9LoopFilterHorPiecesSse41_)(type, edge(other), one ? nullptr : edge(other) + second,
                                                                                     pitch, packed(0), packed(1));
    } else if (chroma) {
        (vertical ? ZelVp9LpfVerEdgeChroma_ : ZelVp9LpfHorEdgeChroma_)(type, edge(plane), edge(plane) + second, pitch,
                                                                       sets[0], sets[1], sets[2]);
        (vertical ? ZelVp9LoopFilterVerEdgeUvSse41_ : ZelVp9LoopFilterHorEdgeUvSse41_)(
            type, edge(other), edge(other) + second, pitch, sets[0], sets[1], sets[2]);
    } else {
        (vertical ? ZelVp9LpfVerEdge_ : ZelVp9LpfHorEdge_)(count, edge(plane), pitch, type, sets[0], sets[1], sets[2],
                                                           sets[3], sets[4], sets[5]);
        (vertical ? ZelVp9LoopFilterVerEdgeSse41_ : ZelVp9LoopFilterHorEdgeSse41_)(
            count, edge(other), pitch, type, sets[0], sets[1], sets[2], sets[3], sets[4], sets[5]);
    }
    CHECK(plane == other);
}

void Intra(ZelFuzzReader &in)
{
    const int mode = int(in.Take(1) % 12); // 10 and 11: the extended 4x4 diagonals
    const int n = mode >= 10 ? 4 : 4 << (in.Take(1) % 4);
    const ZelUint32 edges = in.Take(1);
    const ZelInt32 leftStride = 1 + ZelInt32(edges >> 2) % 3;
    std::vector<ZelUint8> above(std::size_t(2 * n + 1)), left(std::size_t((n - 1) * leftStride + 1));
    Fill(above, in);
    Fill(left, in);
    const ZelUint8 *a = (edges & 1) || mode >= 10 ? above.data() + 1 : nullptr;
    const ZelUint8 *l = edges & 2 ? left.data() : nullptr;
    std::vector<ZelUint8> x(std::size_t(n * n)), y(std::size_t(n * n));
    const ZelUint un = ZelUint(n);
    switch (mode) {
    case 0: ZelVp9IntraPredDc_(x.data(), n, un, a, l, leftStride); ZelVp9IntraPredDc_C(y.data(), n, un, a, l, leftStride); break;
    case 1: ZelVp9IntraPredD45_(x.data(), n, un, a); ZelVp9IntraPredD45_C(y.data(), n, un, a); break;
    case 2: ZelVp9IntraPredD63_(x.data(), n, un, a); ZelVp9IntraPredD63_C(y.data(), n, un, a); break;
    case 3: ZelVp9IntraPredD117_(x.data(), n, un, a, l, leftStride); ZelVp9IntraPredD117_C(y.data(), n, un, a, l, leftStride); break;
    case 4: ZelVp9IntraPredD135_(x.data(), n, un, a, l, leftStride); ZelVp9IntraPredD135_C(y.data(), n, un, a, l, leftStride); break;
    case 5: ZelVp9IntraPredD153_(x.data(), n, un, a, l, leftStride); ZelVp9IntraPredD153_C(y.data(), n, un, a, l, leftStride); break;
    case 6: ZelVp9IntraPredD207_(x.data(), n, un, l, leftStride); ZelVp9IntraPredD207_C(y.data(), n, un, l, leftStride); break;
    case 7: ZelVp9IntraPredTm_(x.data(), n, un, a, l, leftStride); ZelVp9IntraPredTm_C(y.data(), n, un, a, l, leftStride); break;
    case 8: case 9: {
        // The scorer over a 4x4 source taken from the above row's bytes.
        ZelUint32 s1[10], s2[10];
        const bool right = mode == 9;
        std::vector<ZelUint8> src(16);
        Fill(src, in);
        ZelVp9IntraGetSads4x4_(s1, src.data(), 4, a, right, l, leftStride);
        ZelVp9IntraGetSads4x4_C(s2, src.data(), 4, a, right, l, leftStride);
        CHECK(std::memcmp(s1, s2, sizeof s1) == 0);
        return;
    }
    case 10: ZelVp9IntraPredD45Ext4x4_(x.data(), 4, a); ZelVp9IntraPredD45Ext4x4_C(y.data(), 4, a); break;
    default: ZelVp9IntraPredD63Ext4x4_(x.data(), 4, a); ZelVp9IntraPredD63Ext4x4_C(y.data(), 4, a); break;
    }
    CHECK(x == y);
}

// The whole-block kernels (one plane or two, writing or averaging), the vector forms against
// the portable one, each plane's source exactly the block and the taps' reach in each direction
// that filters (the bilinear kind's vertical reach: the row below).
void InterBlock(ZelFuzzReader &in, bool average)
{
    const ZelInt kind = ZelInt(in.Take(1) % 4);
    const ZelInt fx = ZelInt(in.Take(1) % 16), fy = ZelInt(in.Take(1) % 16);
    static const int widths[] = {4, 8, 16, 32, 64};
    const ZelInt w = widths[in.Take(1) % 5], h = 1 + ZelInt(in.Take(1) % 64);
    const bool two = (in.Take(1) & 1) != 0;
    const ZelInt left = fx ? 3 : 0, right = fx ? 4 : 0, top = fy && kind != 3 ? 3 : 0, bottom = fy ? (kind == 3 ? 1 : 4) : 0;
    const ZelInt32 ss = ZelInt32(left + w + right);
    std::vector<ZelUint8> a(std::size_t(ss * (top + h + bottom))), b(a.size());
    Fill(a, in);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = ZelUint8(a[i] * 7 + 1);
    const ZelUint8 *sa = a.data() + top * ss + left, *sb = two ? b.data() + top * ss + left : nullptr;
    std::vector<ZelUint8> want[2];
    for (int p = 0; p < 2; ++p) {
        want[p].resize(std::size_t(w * h));
        for (std::size_t i = 0; i < want[p].size(); ++i) want[p][i] = ZelUint8(i * 29 + p);
    }
    std::vector<ZelUint8> got[2] = {want[0], want[1]};
    (average ? ZelVp9InterBlockAvg_C : ZelVp9InterBlock_C)(sa, sb, ss, want[0].data(), two ? want[1].data() : nullptr, ZelInt32(w), fx,
                                                           fy, w, h, kind);
    const ZelVp9InterBlockFn forms[2] = {average ? ZelVp9InterBlockAvg_Ssse3 : ZelVp9InterBlock_Ssse3,
                                         average ? ZelVp9InterBlockAvg_Avx2 : ZelVp9InterBlock_Avx2};
    for (int f = 0; f < (__builtin_cpu_supports("avx2") ? 2 : 1); ++f) {
        std::vector<ZelUint8> x[2] = {got[0], got[1]};
        forms[f](sa, sb, ss, x[0].data(), two ? x[1].data() : nullptr, ZelInt32(w), fx, fy, w, h, kind);
        CHECK(x[0] == want[0] && x[1] == want[1]);
    }
}

void Inter(ZelFuzzReader &in)
{
    const int which = int(in.Take(1) % 8);
    if (which >= 6) {
        InterBlock(in, which == 7);
        return;
    }
    const ZelInt kind = ZelInt(in.Take(1) % 4);
    const ZelInt frac = ZelInt(in.Take(1));
    static const int blockWidths[] = {4, 8, 16, 32, 48, 64};
    const bool anyWidth = which < 2;
    const ZelInt w = anyWidth ? 1 + ZelInt(in.Take(1) % 64) : blockWidths[in.Take(1) % 6];
    ZelInt h = 1 + ZelInt(in.Take(1) % 71);
    if (which == 4) h = std::max<ZelInt>(h, 4);
    if (which == 5) h = 2 * ((h + 1) / 2);
    // The source: exactly the samples the taps reach around the block (for upsampling, half the
    // destination's size along the pass).
    const ZelInt sw = which == 4 ? w / 2 : w, sh = which == 5 ? h / 2 : h;
    const ZelInt32 ss = ZelInt32(sw + 7);
    std::vector<ZelUint8> src(std::size_t(ss * (sh + 7)));
    Fill(src, in);
    const ZelUint8 *s = src.data() + 3 * ss + 3;
    std::vector<ZelUint8> x(std::size_t(w * h));
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = ZelUint8(i * 29);
    std::vector<ZelUint8> y = x;
    switch (which) {
    case 0: ZelVp9InterFilterH_(s, ss, x.data(), w, frac, w, h, kind); ZelVp9InterFilterH_C(s, ss, y.data(), w, frac, w, h, kind); break;
    case 1: ZelVp9InterFilterV_(s, ss, x.data(), w, frac, w, h, kind); ZelVp9InterFilterV_C(s, ss, y.data(), w, frac, w, h, kind); break;
    case 2: ZelVp9InterFilterHAvg_(s, ss, x.data(), w, frac, w, h, kind); ZelVp9InterFilterHAvg_C(s, ss, y.data(), w, frac, w, h, kind); break;
    case 3: ZelVp9InterFilterVAvg_(s, ss, x.data(), w, frac, w, h, kind); ZelVp9InterFilterVAvg_C(s, ss, y.data(), w, frac, w, h, kind); break;
    case 4: ZelVp9InterUpsample2xH_(s, ss, x.data(), w, w, h, kind); ZelVp9InterUpsample2xH_C(s, ss, y.data(), w, w, h, kind); break;
    default: ZelVp9InterUpsample2xV_(s, ss, x.data(), w, w, h, kind); ZelVp9InterUpsample2xV_C(s, ss, y.data(), w, w, h, kind); break;
    }
    CHECK(x == y);
}

void InverseDct(ZelFuzzReader &in)
{
    // Transform-adds first (vector form, model, size), then the two residual kinds.
    struct AddKernel {
        void (*vector)(const ZelInt16 *, ZelInt32, ZelUint8 *, ZelInt32);
        void (*model)(const ZelInt16 *, ZelInt32, ZelUint8 *, ZelInt32);
        int n;
    };
    static const AddKernel kAdds[] = {
        {ZelVp9InvDctAdd4x4_, ZelVp9InvDctAdd4x4_C, 4},         {ZelVp9InvDctAdd8x8_, ZelVp9InvDctAdd8x8_C, 8},
        {ZelVp9InvDctAdd16x16_, ZelVp9InvDctAdd16x16_C, 16},     {ZelVp9InvDctAdd32x32_, ZelVp9InvDctAdd32x32_C, 32},
        {ZelVp9InvAdstAdd8x8_, ZelVp9InvAdstAdd8x8_C, 8},       {ZelVp9InvAdstDctAdd8x8_, ZelVp9InvAdstDctAdd8x8_C, 8},
        {ZelVp9InvDctAdstAdd8x8_, ZelVp9InvDctAdstAdd8x8_C, 8}, {ZelVp9InvAdstAdd4x4_, ZelVp9InvAdstAdd4x4_C, 4},
        {ZelVp9InvAdstDctAdd4x4_, ZelVp9InvAdstDctAdd4x4_C, 4}, {ZelVp9InvDctAdstAdd4x4_, ZelVp9InvDctAdstAdd4x4_C, 4},
        {ZelVp9InvWhtAdd4x4_, ZelVp9InvWhtAdd4x4_C, 4}};
    constexpr int kKinds = int(sizeof kAdds / sizeof kAdds[0]);
    const int which = int(in.Take(1) % (kKinds + 2));
    const int n = which < kKinds ? kAdds[which].n : which == kKinds ? 16 : 32;
    // Coefficients from the input bytes, two a value, over the full 16-bit range.
    std::vector<ZelUint8> bytes(std::size_t(2 * n * n));
    Fill(bytes, in);
    std::vector<ZelInt16> coefficients(std::size_t(n * n));
    std::memcpy(coefficients.data(), bytes.data(), bytes.size());
    if (which >= kKinds) {
        // Into a residual block: the 32x32 DCT, or one of the four 16x16 kinds.
        using ResidualFn = void (*)(const ZelInt16 *, ZelInt32, ZelInt16 *, ZelInt32);
        static const ResidualFn vector16[] = {ZelVp9InvDct16x16_, ZelVp9InvAdst16x16_, ZelVp9InvAdstDct16x16_,
                                              ZelVp9InvDctAdst16x16_};
        static const ResidualFn model16[] = {ZelVp9InvDct16x16_C, ZelVp9InvAdst16x16_C, ZelVp9InvAdstDct16x16_C,
                                             ZelVp9InvDctAdst16x16_C};
        const ZelUint32 kind = in.Take(1) % 4;
        std::vector<ZelInt16> x(std::size_t(n * n)), y(std::size_t(n * n));
        (n == 16 ? vector16[kind] : ZelVp9InvDct32x32_)(coefficients.data(), n, x.data(), n);
        (n == 16 ? model16[kind] : ZelVp9InvDct32x32_C)(coefficients.data(), n, y.data(), n);
        CHECK(x == y);
        return;
    }
    std::vector<ZelUint8> x(std::size_t(n * n));
    Fill(x, in);
    std::vector<ZelUint8> y = x;
    kAdds[which].vector(coefficients.data(), n, x.data(), n);
    kAdds[which].model(coefficients.data(), n, y.data(), n);
    CHECK(x == y);
}

// The dequantisers (in place and out of place) and the dequantising DCT kernels, with indices
// from the input (only their low 8 bits count).
void Dequantise(ZelFuzzReader &in)
{
    using QuantFn = void (*)(const ZelInt16 *, ZelInt32, ZelInt16 *, ZelInt32, ZelInt32, ZelInt32);
    using QuantAddFn = void (*)(const ZelInt16 *, ZelInt32, ZelUint8 *, ZelInt32, ZelInt32, ZelInt32);
    static const QuantFn vectors[] = {ZelVp9InvQuant4x4_, ZelVp9InvQuant8x8_, ZelVp9InvQuant16x16_, ZelVp9InvQuant32x32_};
    static const QuantFn models[] = {ZelVp9InvQuant4x4_C, ZelVp9InvQuant8x8_C, ZelVp9InvQuant16x16_C, ZelVp9InvQuant32x32_C};
    const int which = int(in.Take(1) % 6);
    const int n = 4 << (which < 4 ? which : which - 4);
    const ZelInt32 dcIndex = ZelInt32(in.Take(2)), acIndex = ZelInt32(in.Take(2));
    std::vector<ZelUint8> bytes(std::size_t(2 * n * n));
    Fill(bytes, in);
    std::vector<ZelInt16> coefficients(std::size_t(n * n));
    std::memcpy(coefficients.data(), bytes.data(), bytes.size());
    if (which < 4) {
        std::vector<ZelInt16> x(coefficients.size()), y(coefficients.size()), inPlace = coefficients;
        vectors[which](coefficients.data(), n, x.data(), n, dcIndex, acIndex);
        models[which](coefficients.data(), n, y.data(), n, dcIndex, acIndex);
        vectors[which](inPlace.data(), n, inPlace.data(), n, dcIndex, acIndex);
        CHECK(x == y);
        CHECK(inPlace == y);
        return;
    }
    static const QuantAddFn fusedVectors[] = {ZelVp9InvQuantDctAdd4x4_, ZelVp9InvQuantDctAdd8x8_};
    static const QuantAddFn fusedModels[] = {ZelVp9InvQuantDctAdd4x4_C, ZelVp9InvQuantDctAdd8x8_C};
    std::vector<ZelUint8> x(std::size_t(n * n));
    Fill(x, in);
    std::vector<ZelUint8> y = x;
    fusedVectors[which - 4](coefficients.data(), n, x.data(), n, dcIndex, acIndex);
    fusedModels[which - 4](coefficients.data(), n, y.data(), n, dcIndex, acIndex);
    CHECK(x == y);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    ZelFuzzReader in{data, size};
    switch (in.Take(1) % 5) {
    case 0: LoopFilter(in); break;
    case 1: Intra(in); break;
    case 2: Inter(in); break;
    case 3: InverseDct(in); break;
    default: Dequantise(in); break;
    }
    return 0;
}
