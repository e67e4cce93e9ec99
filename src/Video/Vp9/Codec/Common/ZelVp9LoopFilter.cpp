/*
 * Smooths 8-bit samples across block edges in place and selects at start-up which version of that
 * code the rest of the codec calls. The portable entry points turn an edge direction into two
 * steps, along and across, and pass them to FilterRun, which applies FilterPosition once per
 * position; its output is what the other versions have to match. The SSE4.1 and AVX2 entry points
 * take the same arguments into templates from one included file that is compiled twice, once per
 * instruction set. ZelVp9LoopFilterKernels is the state they share with callers, and
 * ZelVp9CodecCommonSetSimdFunctions_ has to fill it before any call goes through it.
 */
#include "Video/Vp9/Codec/Common/ZelVp9LoopFilter.h"

#include "Video/Vp9/Codec/Common/ZelVp9InterPred.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#define ZEL_VP9_X86 1
// A target attribute lets a single function use these instructions without raising the baseline of
// the whole build. Code marked with it may therefore run only once the processor record has shown
// support.
#define ZEL_SSE41 __attribute__((target("sse4.1,ssse3")))
#define ZEL_AVX2 __attribute__((target("avx2")))
#endif

// The slots stay null until ZelVp9SetLoopFilterFunctions_ has run, so a call through the table
// before that would call a null pointer.
ZelVp9LoopFilterKernelTable ZelVp9LoopFilterKernels = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

namespace {

// Holds each threshold as an int in 0..255, so it compares directly with sums of absolute sample
// differences.
struct Strength {
    int limit;
    int blimit;
    int thresh;
};

// Keeps only the low byte of each argument: 256 becomes 0 and -1 becomes 255.
Strength MakeStrength(ZelInt32 limit, ZelInt32 blimit, ZelInt32 thresh)
{
    return {limit & 255, blimit & 255, thresh & 255};
}

// Splits a packed set: 0x021410 gives limit 16, blimit 20 and thresh 2. Bits 24-31 are ignored.
Strength Unpack(ZelUint32 set)
{
    return {int(set & 255), int((set >> 8) & 255), int((set >> 16) & 255)};
}

// Zero and negative types also become 1, so type 0 does not mean "no filter" here. A caller that
// wants an edge left alone must not call a kernel for it.
int ClampType(ZelInt32 type)
{
    return type >= 3 ? 3 : (type == 2 ? 2 : 1);
}

int SignedByte(int v)
{
    return std::clamp(v, -128, 127);
}

// One position of an edge: x[8 + k] is the sample k steps past the edge (k < 0: before it).
// The wide filter of half-length n replaces the samples k = -n+1 .. n-2 by the rounded mean of
// a window of 2n samples centred on them, the edge samples repeating at the window's ends.
void WideFilter(const int *x, int n, int log2Size, int *out)
{
    for (int i = -n + 1; i <= n - 2; ++i) {
        // The loop adds 2n - 1 samples and the centre is counted once more here, which makes the
        // 2n that the shift divides by. For n = 4 and i = -3 the sum is 3*p3 + 2*p2 + p1 + p0 +
        // q0.
        int t = x[8 + i];
        for (int j = -n + 1; j <= n - 1; ++j) t += x[8 + std::clamp(i + j, -n, n - 1)];
        out[8 + i] = (t + (1 << (log2Size - 1))) >> log2Size;
    }
}

// Decides for a single line of samples across the edge: leave it alone, apply the 8-sample or
// 16-sample mean, or apply the narrow filter that changes at most two samples a side. s points at
// q0 and s[-step] is p0, so the same code serves both edge directions.
void FilterPosition(ZelUint8 *s, std::ptrdiff_t step, int type, Strength st)
{
    // Type 3 reads eight samples on each side of the edge, and the other types read four. They
    // must exist in the plane even when nothing ends up being changed.
    const int reach = type >= 3 ? 8 : 4;
    int x[16] = {0};
    // All inputs are copied before anything is written, so each output is computed from unfiltered
    // samples and not from its already changed neighbours.
    for (int k = -reach; k < reach; ++k) x[8 + k] = s[k * step];
    const auto p = [&x](int i) { return x[7 - i]; };
    const auto q = [&x](int i) { return x[8 + i]; };
    const auto d = [](int a, int b) { return std::abs(a - b); };
    const int interior = std::max({d(p(3), p(2)), d(p(2), p(1)), d(p(1), p(0)), d(q(1), q(0)), d(q(2), q(1)),
                                   d(q(3), q(2))});
    // A large step inside either side, or across the edge, is taken as picture detail and left as
    // it is. Both limits are inclusive: with p1 = p0 = 100 and q0 = q1 = 108 the edge term is 8*2
    // + 8/2 = 20, which still passes a blimit of 20.
    if (interior > st.limit || d(p(0), q(0)) * 2 + d(p(1), q(1)) / 2 > st.blimit) return;
    // Compares each side with its own edge sample only. The step from p0 to q0 is not looked at,
    // so two even areas at different levels still count as flat.
    const auto flatFrom = [&](int first, int last) {
        for (int i = first; i <= last; ++i) {
            if (d(p(i), p(0)) > 1 || d(q(i), q(0)) > 1) return false;
        }
        return true;
    };
    const bool flat = type >= 2 && flatFrom(1, 3);
    // Samples 4 to 7 are loaded only for type 3. The type test has to stay in front, because for
    // smaller types those entries of x are still zero.
    const bool flat2 = type >= 3 && flat && flatFrom(4, 7);
    if (flat) {
        const int n = flat2 ? 8 : 4;
        int out[16];
        // With p3..p0 = 100 and q0..q3 = 104 the 8-sample mean turns p2..q2 into 101, 101, 102,
        // 103, 103, 104, while p3 and q3 keep their values.
        WideFilter(x, n, flat2 ? 4 : 3, out);
        // Writes p2..q2 for n = 4 and p6..q6 for n = 8. The outermost sample on each side is read
        // but not changed.
        for (int k = -n + 1; k <= n - 2; ++k) s[k * step] = ZelUint8(out[8 + k]);
        return;
    }
    // Set when the samples next to the edge already vary strongly on at least one side. The narrow
    // filter then changes only p0 and q0.
    const bool hev = d(p(1), p(0)) > st.thresh || d(q(1), q(0)) > st.thresh;
    // Moves samples from 0..255 to -128..127, so that the clamps below work as signed byte
    // saturation. Adding 128 on the way out undoes it.
    const int ps1 = p(1) - 128, ps0 = p(0) - 128, qs0 = q(0) - 128, qs1 = q(1) - 128;
    int filter = hev ? SignedByte(ps1 - qs1) : 0;
    filter = SignedByte(filter + 3 * (qs0 - ps0));
    // The clamp must come before the shift: it caps the correction at 15. The two roundings differ
    // on purpose of the arithmetic: a filter value of 4 gives 1 here and 0 for filter2, so only q0
    // moves and the step shrinks by one instead of two.
    const int filter1 = SignedByte(filter + 4) >> 3;
    const int filter2 = SignedByte(filter + 3) >> 3;
    s[0] = ZelUint8(SignedByte(qs0 - filter1) + 128);
    s[-step] = ZelUint8(SignedByte(ps0 + filter2) + 128);
    // Half of the inner correction, rounded up, goes to p1 and q1. For p1 = p0 = 100, q0 = q1 =
    // 108 and no high variance, filter is 24, both corrections are 3 and outer is 2, giving 102,
    // 103, 105, 106.
    if (!hev) {
        const int outer = (filter1 + 1) >> 1;
        s[step] = ZelUint8(SignedByte(qs1 - outer) + 128);
        s[-2 * step] = ZelUint8(SignedByte(ps1 + outer) + 128);
    }
}

// A run of positions: along (from one position to the next) and across (from p0 to q0).
void FilterRun(ZelUint32 count, ZelUint8 *s, std::ptrdiff_t along, std::ptrdiff_t across, ZelInt32 type, Strength set0,
               Strength set1)
{
    const int t = ClampType(type);
    for (ZelUint32 i = 0; i < count; ++i) {
        // The second set applies only to a count of exactly 16. Computing the offset as ptrdiff_t
        // keeps the sign of a negative step.
        FilterPosition(s + std::ptrdiff_t(i) * along, across, t, count == 16 && i >= 8 ? set1 : set0);
    }
}

} // namespace

void ZelVp9LpfHorEdge_(ZelUint32 count, ZelUint8 *s, ZelInt32 pitch, ZelInt32 type, ZelInt32 limit0, ZelInt32 blimit0,
                       ZelInt32 thresh0, ZelInt32 limit1, ZelInt32 blimit1, ZelInt32 thresh1)
{
    // Along a horizontal edge the next position is one sample to the right, and the samples across
    // it are a line apart. The vertical version swaps the two steps.
    FilterRun(count, s, 1, pitch, type, MakeStrength(limit0, blimit0, thresh0), MakeStrength(limit1, blimit1, thresh1));
}

void ZelVp9LpfVerEdge_(ZelUint32 count, ZelUint8 *s, ZelInt32 pitch, ZelInt32 type, ZelInt32 limit0, ZelInt32 blimit0,
                       ZelInt32 thresh0, ZelInt32 limit1, ZelInt32 blimit1, ZelInt32 thresh1)
{
    FilterRun(count, s, pitch, 1, type, MakeStrength(limit0, blimit0, thresh0), MakeStrength(limit1, blimit1, thresh1));
}

void ZelVp9LpfHorEdgeChroma_(ZelInt32 type, ZelUint8 *su, ZelUint8 *sv, ZelInt32 pitch, ZelInt32 limit,
                             ZelInt32 blimit, ZelInt32 thresh)
{
    const Strength st = MakeStrength(limit, blimit, thresh);
    // Each plane is a separate run of 8, so the second set is never selected and st is passed
    // twice only to fill the parameter.
    FilterRun(8, su, 1, pitch, type, st, st);
    FilterRun(8, sv, 1, pitch, type, st, st);
}

void ZelVp9LpfVerEdgeChroma_(ZelInt32 type, ZelUint8 *su, ZelUint8 *sv, ZelInt32 pitch, ZelInt32 limit,
                             ZelInt32 blimit, ZelInt32 thresh)
{
    const Strength st = MakeStrength(limit, blimit, thresh);
    FilterRun(8, su, pitch, 1, type, st, st);
    FilterRun(8, sv, pitch, 1, type, st, st);
}

void ZelVp9LpfHorPieces_(ZelInt32 type, ZelUint8 *a, ZelUint8 *b, ZelInt32 pitch, ZelUint32 setA, ZelUint32 setB)
{
    FilterRun(8, a, 1, pitch, type, Unpack(setA), Unpack(setA));
    // A null b means there is just one piece, and setB is then not used.
    if (b) FilterRun(8, b, 1, pitch, type, Unpack(setB), Unpack(setB));
}

void ZelVp9LpfVerPieces_(ZelInt32 type, ZelUint8 *a, ZelUint8 *b, ZelInt32 pitch, ZelUint32 setA, ZelUint32 setB)
{
    FilterRun(8, a, pitch, 1, type, Unpack(setA), Unpack(setA));
    if (b) FilterRun(8, b, pitch, 1, type, Unpack(setB), Unpack(setB));
}

// Writes all six slots without looking at the record, so a repeated call also undoes an earlier
// SIMD choice.
void ZelVp9SetLoopFilterFunctions_(const ZelProcessorInfo *info)
{
    (void)info;
    ZelVp9LoopFilterKernels.lpfHorEdgeChroma = ZelVp9LpfHorEdgeChroma_;
    ZelVp9LoopFilterKernels.lpfHorEdge = ZelVp9LpfHorEdge_;
    ZelVp9LoopFilterKernels.lpfVerEdgeChroma = ZelVp9LpfVerEdgeChroma_;
    ZelVp9LoopFilterKernels.lpfVerEdge = ZelVp9LpfVerEdge_;
    ZelVp9LoopFilterKernels.lpfHorPieces = ZelVp9LpfHorPieces_;
    ZelVp9LoopFilterKernels.lpfVerPieces = ZelVp9LpfVerPieces_;
}

// Goes from the most general choice to the most specific, and later stores replace earlier ones.
// The stores are plain and unlocked, and the slots pass through portable values on the way, so
// this has to finish before other threads use the table. On x86 builds info is dereferenced and
// must not be null.
void ZelVp9CodecCommonSetSimdFunctions_(const ZelProcessorInfo *info)
{
    ZelVp9SetLoopFilterFunctions_(info);
    ZelVp9SetInterFunctions_(info);
#ifdef ZEL_VP9_X86
    const bool x86 = info->architecture == ZEL_PROCESSOR_ARCH_X86 || info->architecture == ZEL_PROCESSOR_ARCH_X86_64;
    // The build target alone is not enough: the instructions are used only when the record names
    // an x86 processor and reports the feature.
    if (x86 && info->hasSse41) {
        ZelVp9LoopFilterKernels.lpfHorEdgeChroma = ZelVp9LoopFilterHorEdgeUvSse41_;
        ZelVp9LoopFilterKernels.lpfHorEdge = ZelVp9LoopFilterHorEdgeSse41_;
        ZelVp9LoopFilterKernels.lpfVerEdgeChroma = ZelVp9LoopFilterVerEdgeUvSse41_;
        ZelVp9LoopFilterKernels.lpfVerEdge = ZelVp9LoopFilterVerEdgeSse41_;
        ZelVp9LoopFilterKernels.lpfHorPieces = ZelVp9LoopFilterHorPiecesSse41_;
        ZelVp9LoopFilterKernels.lpfVerPieces = ZelVp9LoopFilterVerPiecesSse41_;
    }
    // Tested on its own and not as an else branch. When both flags are set, the AVX2 kernels
    // replace all six SSE4.1 ones.
    if (x86 && info->hasAvx2) {
        ZelVp9LoopFilterKernels.lpfHorEdgeChroma = ZelVp9LoopFilterHorEdgeUvAvx2_;
        ZelVp9LoopFilterKernels.lpfHorEdge = ZelVp9LoopFilterHorEdgeAvx2_;
        ZelVp9LoopFilterKernels.lpfVerEdgeChroma = ZelVp9LoopFilterVerEdgeUvAvx2_;
        ZelVp9LoopFilterKernels.lpfVerEdge = ZelVp9LoopFilterVerEdgeAvx2_;
        ZelVp9LoopFilterKernels.lpfHorPieces = ZelVp9LoopFilterHorPiecesAvx2_;
        ZelVp9LoopFilterKernels.lpfVerPieces = ZelVp9LoopFilterVerPiecesAvx2_;
    }
#endif
}

#ifdef ZEL_VP9_X86

namespace {

// ZEL_LF_TARGET is expanded where this macro is used, not here, so one definition serves both
// passes below. An always_inline function needs a caller with a matching target, which is why the
// entry points further down carry ZEL_SSE41 or ZEL_AVX2 themselves.
#define ZEL_LF_INLINE __attribute__((always_inline)) inline ZEL_LF_TARGET

// The included text has to come after Strength, since the templates called below take it as an
// argument. The namespace lets the second pass define the same names again.
#define ZEL_LF_TARGET ZEL_SSE41
#define ZEL_LF_AVX2 0
namespace sse41 {
#include "Video/Vp9/Codec/Common/ZelVp9LoopFilterVector.inc"
} // namespace sse41
#undef ZEL_LF_TARGET
#undef ZEL_LF_AVX2

// Second pass over the same text with the other instruction set. The macros must have been
// undefined first, or these lines would redefine them with different values.
#define ZEL_LF_TARGET ZEL_AVX2
#define ZEL_LF_AVX2 1
namespace avx2 {
#include "Video/Vp9/Codec/Common/ZelVp9LoopFilterVector.inc"
} // namespace avx2
#undef ZEL_LF_TARGET
#undef ZEL_LF_AVX2
#undef ZEL_LF_INLINE

} // namespace

// The template flag is false for horizontal edges and true for vertical ones. The portable kernel
// passed last has to be the one for the same direction, because it takes the positions left over
// after the groups of four.
ZEL_SSE41 void ZelVp9LoopFilterHorEdgeSse41_(ZelUint32 count, ZelUint8 *s, ZelInt32 pitch, ZelInt32 type,
                                             ZelInt32 limit0, ZelInt32 blimit0, ZelInt32 thresh0, ZelInt32 limit1,
                                             ZelInt32 blimit1, ZelInt32 thresh1)
{
    sse41::Edge<false>(count, s, pitch, type, MakeStrength(limit0, blimit0, thresh0),
                       MakeStrength(limit1, blimit1, thresh1), ZelVp9LpfHorEdge_);
}

ZEL_SSE41 void ZelVp9LoopFilterVerEdgeSse41_(ZelUint32 count, ZelUint8 *s, ZelInt32 pitch, ZelInt32 type,
                                             ZelInt32 limit0, ZelInt32 blimit0, ZelInt32 thresh0, ZelInt32 limit1,
                                             ZelInt32 blimit1, ZelInt32 thresh1)
{
    sse41::Edge<true>(count, s, pitch, type, MakeStrength(limit0, blimit0, thresh0),
                      MakeStrength(limit1, blimit1, thresh1), ZelVp9LpfVerEdge_);
}

// Treats the 8 positions of each plane as one group of 16, with the same set in both halves. The
// type is clamped here because GroupOfType is given it directly.
ZEL_SSE41 void ZelVp9LoopFilterHorEdgeUvSse41_(ZelInt32 type, ZelUint8 *su, ZelUint8 *sv, ZelInt32 pitch,
                                               ZelInt32 limit, ZelInt32 blimit, ZelInt32 thresh)
{
    const Strength st = MakeStrength(limit, blimit, thresh);
    sse41::GroupOfType<false>(ClampType(type), su, sv, 8, pitch, sse41::MakeLanes(16, st, st));
}

ZEL_SSE41 void ZelVp9LoopFilterVerEdgeUvSse41_(ZelInt32 type, ZelUint8 *su, ZelUint8 *sv, ZelInt32 pitch,
                                               ZelInt32 limit, ZelInt32 blimit, ZelInt32 thresh)
{
    const Strength st = MakeStrength(limit, blimit, thresh);
    sse41::GroupOfType<true>(ClampType(type), su, sv, 16, pitch, sse41::MakeLanes(16, st, st));
}

// Passes the packed sets and a possibly null b on unchanged; Pieces has to deal with both.
ZEL_SSE41 void ZelVp9LoopFilterHorPiecesSse41_(ZelInt32 type, ZelUint8 *a, ZelUint8 *b, ZelInt32 pitch, ZelUint32 setA,
                                               ZelUint32 setB)
{
    sse41::Pieces<false>(type, a, b, pitch, setA, setB);
}

ZEL_SSE41 void ZelVp9LoopFilterVerPiecesSse41_(ZelInt32 type, ZelUint8 *a, ZelUint8 *b, ZelInt32 pitch, ZelUint32 setA,
                                               ZelUint32 setB)
{
    sse41::Pieces<true>(type, a, b, pitch, setA, setB);
}

ZEL_AVX2 void ZelVp9LoopFilterHorPiecesAvx2_(ZelInt32 type, ZelUint8 *a, ZelUint8 *b, ZelInt32 pitch, ZelUint32 setA,
                                             ZelUint32 setB)
{
    avx2::Pieces<false>(type, a, b, pitch, setA, setB);
}

ZEL_AVX2 void ZelVp9LoopFilterVerPiecesAvx2_(ZelInt32 type, ZelUint8 *a, ZelUint8 *b, ZelInt32 pitch, ZelUint32 setA,
                                             ZelUint32 setB)
{
    avx2::Pieces<true>(type, a, b, pitch, setA, setB);
}

ZEL_SSE41 void ZelVp9LoopFilterVerEdge16Sse41_(ZelInt32 pitch, ZelUint8 *s, ZelInt32 limit, ZelInt32 blimit,
                                               ZelInt32 thresh)
{
    const Strength st = MakeStrength(limit, blimit, thresh);
    sse41::VerGroup<3>(s, nullptr, 8, pitch, sse41::MakeLanes(8, st, st));
}


// Same contract as the SSE4.1 version, including the portable kernel for leftover positions; only
// the namespace and the target differ.
ZEL_AVX2 void ZelVp9LoopFilterHorEdgeAvx2_(ZelUint32 count, ZelUint8 *s, ZelInt32 pitch, ZelInt32 type, ZelInt32 limit0,
                                           ZelInt32 blimit0, ZelInt32 thresh0, ZelInt32 limit1, ZelInt32 blimit1,
                                           ZelInt32 thresh1)
{
    avx2::Edge<false>(count, s, pitch, type, MakeStrength(limit0, blimit0, thresh0), MakeStrength(limit1, blimit1, thresh1),
                      ZelVp9LpfHorEdge_);
}

ZEL_AVX2 void ZelVp9LoopFilterVerEdgeAvx2_(ZelUint32 count, ZelUint8 *s, ZelInt32 pitch, ZelInt32 type, ZelInt32 limit0,
                                           ZelInt32 blimit0, ZelInt32 thresh0, ZelInt32 limit1, ZelInt32 blimit1,
                                           ZelInt32 thresh1)
{
    avx2::Edge<true>(count, s, pitch, type, MakeStrength(limit0, blimit0, thresh0), MakeStrength(limit1, blimit1, thresh1),
                     ZelVp9LpfVerEdge_);
}

ZEL_AVX2 void ZelVp9LoopFilterHorEdgeUvAvx2_(ZelInt32 type, ZelUint8 *su, ZelUint8 *sv, ZelInt32 pitch, ZelInt32 limit,
                                             ZelInt32 blimit, ZelInt32 thresh)
{
    const Strength st = MakeStrength(limit, blimit, thresh);
    avx2::GroupOfType<false>(ClampType(type), su, sv, 8, pitch, avx2::MakeLanes(16, st, st));
}

ZEL_AVX2 void ZelVp9LoopFilterVerEdgeUvAvx2_(ZelInt32 type, ZelUint8 *su, ZelUint8 *sv, ZelInt32 pitch, ZelInt32 limit,
                                             ZelInt32 blimit, ZelInt32 thresh)
{
    const Strength st = MakeStrength(limit, blimit, thresh);
    avx2::GroupOfType<true>(ClampType(type), su, sv, 16, pitch, avx2::MakeLanes(16, st, st));
}

#else

// On other targets these names still exist and forward to the portable kernels, so direct callers
// link and get the same samples. The dispatch code above is compiled out there, so the table does
// not point at them.
void ZelVp9LoopFilterHorEdgeSse41_(ZelUint32 count, ZelUint8 *s, ZelInt32 pitch, ZelInt32 type, ZelInt32 limit0,
                                   ZelInt32 blimit0, ZelInt32 thresh0, ZelInt32 limit1, ZelInt32 blimit1,
                                   ZelInt32 thresh1)
{
    ZelVp9LpfHorEdge_(count, s, pitch, type, limit0, blimit0, thresh0, limit1, blimit1, thresh1);
}
void ZelVp9LoopFilterVerEdgeSse41_(ZelUint32 count, ZelUint8 *s, ZelInt32 pitch, ZelInt32 type, ZelInt32 limit0,
                                   ZelInt32 blimit0, ZelInt32 thresh0, ZelInt32 limit1, ZelInt32 blimit1,
                                   ZelInt32 thresh1)
{
    ZelVp9LpfVerEdge_(count, s, pitch, type, limit0, blimit0, thresh0, limit1, blimit1, thresh1);
}
void ZelVp9LoopFilterHorEdgeUvSse41_(ZelInt32 type, ZelUint8 *su, ZelUint8 *sv, ZelInt32 pitch, ZelInt32 limit,
                                     ZelInt32 blimit, ZelInt32 thresh)
{
    ZelVp9LpfHorEdgeChroma_(type, su, sv, pitch, limit, blimit, thresh);
}
void ZelVp9LoopFilterVerEdgeUvSse41_(ZelInt32 type, ZelUint8 *su, ZelUint8 *sv, ZelInt32 pitch, ZelInt32 limit,
                                     ZelInt32 blimit, ZelInt32 thresh)
{
    ZelVp9LpfVerEdgeChroma_(type, su, sv, pitch, limit, blimit, thresh);
}
void ZelVp9LoopFilterHorPiecesSse41_(ZelInt32 type, ZelUint8 *a, ZelUint8 *b, ZelInt32 pitch, ZelUint32 setA, ZelUint32 setB)
{
    ZelVp9LpfHorPieces_(type, a, b, pitch, setA, setB);
}
void ZelVp9LoopFilterVerPiecesSse41_(ZelInt32 type, ZelUint8 *a, ZelUint8 *b, ZelInt32 pitch, ZelUint32 setA, ZelUint32 setB)
{
    ZelVp9LpfVerPieces_(type, a, b, pitch, setA, setB);
}
void ZelVp9LoopFilterHorPiecesAvx2_(ZelInt32 type, ZelUint8 *a, ZelUint8 *b, ZelInt32 pitch, ZelUint32 setA, ZelUint32 setB)
{
    ZelVp9LpfHorPieces_(type, a, b, pitch, setA, setB);
}
void ZelVp9LoopFilterVerPiecesAvx2_(ZelInt32 type, ZelUint8 *a, ZelUint8 *b, ZelInt32 pitch, ZelUint32 setA, ZelUint32 setB)
{
    ZelVp9LpfVerPieces_(type, a, b, pitch, setA, setB);
}
// A count of 8 uses only the first set; the second copy just fills the parameters. Type 3 matches
// the fixed wide type of the x86 version.
void ZelVp9LoopFilterVerEdge16Sse41_(ZelInt32 pitch, ZelUint8 *s, ZelInt32 limit, ZelInt32 blimit, ZelInt32 thresh)
{
    ZelVp9LpfVerEdge_(8, s, pitch, 3, limit, blimit, thresh, limit, blimit, thresh);
}
void ZelVp9LoopFilterHorEdgeAvx2_(ZelUint32 count, ZelUint8 *s, ZelInt32 pitch, ZelInt32 type, ZelInt32 limit0,
                                  ZelInt32 blimit0, ZelInt32 thresh0, ZelInt32 limit1, ZelInt32 blimit1, ZelInt32 thresh1)
{
    ZelVp9LpfHorEdge_(count, s, pitch, type, limit0, blimit0, thresh0, limit1, blimit1, thresh1);
}
void ZelVp9LoopFilterVerEdgeAvx2_(ZelUint32 count, ZelUint8 *s, ZelInt32 pitch, ZelInt32 type, ZelInt32 limit0,
                                  ZelInt32 blimit0, ZelInt32 thresh0, ZelInt32 limit1, ZelInt32 blimit1, ZelInt32 thresh1)
{
    ZelVp9LpfVerEdge_(count, s, pitch, type, limit0, blimit0, thresh0, limit1, blimit1, thresh1);
}
void ZelVp9LoopFilterHorEdgeUvAvx2_(ZelInt32 type, ZelUint8 *su, ZelUint8 *sv, ZelInt32 pitch, ZelInt32 limit,
                                    ZelInt32 blimit, ZelInt32 thresh)
{
    ZelVp9LpfHorEdgeChroma_(type, su, sv, pitch, limit, blimit, thresh);
}
void ZelVp9LoopFilterVerEdgeUvAvx2_(ZelInt32 type, ZelUint8 *su, ZelUint8 *sv, ZelInt32 pitch, ZelInt32 limit,
                                    ZelInt32 blimit, ZelInt32 thresh)
{
    ZelVp9LpfVerEdgeChroma_(type, su, sv, pitch, limit, blimit, thresh);
}
#endif
