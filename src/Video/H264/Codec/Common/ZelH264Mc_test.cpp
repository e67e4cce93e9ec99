// Interpolation against the standard's sample formulas written out here, the vector paths against
// the generic routines for every width, height and fraction, the saturating cases, guard pages
// behind the narrowest chroma block, and weighted prediction against its five steps.
#include "Video/H264/Codec/Common/ZelH264Mc.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <vector>

namespace h264_mc_test {
namespace {

// A reference plane with 32-sample margins around a 48x48 area.
struct Plane {
    // The square is kStride = 48 + 2 * 32 = 112 samples a side, margins included on all four
    // sides. Blocks start at most 15 samples into the inner area and are at most 16 wide, so the
    // farthest filter tap lands near column 34 and the near taps reach column -2; whole-vector
    // loads around them still stay inside the vector.
    static constexpr int kMargin = 32, kSize = 48, kStride = kSize + 2 * kMargin;
    std::vector<ZelUint8> samples = std::vector<ZelUint8>(size_t(kStride * kStride));
    // Coordinates are relative to the inner area, so negative ones down to -32 are valid and
    // address the margin.
    const ZelUint8 *At(int x, int y) const { return samples.data() + (kMargin + y) * kStride + kMargin + x; }
    // Kind 0 gives the full byte range, kind 1 only 0 and 255, which pushes the filters to their
    // limits, and kind 2 values from 124 to 132, where rounding decides the result. The generator
    // advances with each call, so two planes filled in a row differ.
    void Fill(std::mt19937 &rng, int kind)
    {
        for (auto &s : samples) {
            const unsigned r = rng();
            s = ZelUint8(kind == 0 ? r : kind == 1 ? (r & 1) * 255 : 128 + int(r % 9) - 4);
        }
    }
};

int Clip(int v)
{
    return v < 0 ? 0 : v > 255 ? 255 : v;
}

// The luma sample at quarter position (4 x + fx, 4 y + fy) by the standard's named positions.
int LumaReference(const ZelUint8 *src, int stride, int x, int y, int fx, int fy)
{
    // Column first, then row, both relative to src; negative offsets reach into the margin.
    auto G = [&](int u, int v) { return int(src[v * stride + u]); };
    // The six weights add up to 32, which is why one pass is normalised by (v + 16) >> 5 and two
    // passes by (v + 512) >> 10.
    auto tap = [](int e, int f, int g, int h, int i, int j) { return e - 5 * f + 20 * g + 20 * h - 5 * i + j; };
    // b1 and h1 are the unrounded sums. For bytes they lie between -10 * 255 = -2550 and 42 * 255
    // = 10710, so they must be kept as signed values wider than a byte.
    auto b1 = [&](int u, int v) { return tap(G(u - 2, v), G(u - 1, v), G(u, v), G(u + 1, v), G(u + 2, v), G(u + 3, v)); };
    auto h1 = [&](int u, int v) { return tap(G(u, v - 2), G(u, v - 1), G(u, v), G(u, v + 1), G(u, v + 2), G(u, v + 3)); };
    auto b = [&](int u, int v) { return Clip((b1(u, v) + 16) >> 5); };
    auto h = [&](int u, int v) { return Clip((h1(u, v) + 16) >> 5); };
    // j from the vertical intermediates of b1 (the standard allows either order).
    auto j = [&](int u, int v) {
        // The second filter runs on the unrounded sums; feeding it the clipped half samples b
        // would round twice and give other values. The extreme sum is 42 * 10710 + 10 * 2550 =
        // 475320, well within int.
        return Clip((tap(b1(u, v - 2), b1(u, v - 1), b1(u, v), b1(u, v + 1), b1(u, v + 2), b1(u, v + 3)) + 512) >> 10);
    };
    // The quarter positions are averages that round halves upwards: 3 and 4 give 4.
    auto a = [](int p, int q) { return (p + q + 1) >> 1; };
    // The neighbours of the wanted position: s and ss are the horizontal half samples of this row
    // and the next, hh and m the vertical ones of this column and the next, jj the centre. All
    // five are computed for each case, so the whole filter area has to be readable whatever the
    // fraction.
    const int s = b(x, y), m = h(x + 1, y), hh = h(x, y), ss = b(x, y + 1), jj = j(x, y);
    // The key is fx * 4 + fy, so fx = 1, fy = 2 is 6 and averages hh with jj. The tests count
    // their fractions the other way round, with fx in the low two bits of f.
    switch (fx * 4 + fy) {
    case 1 * 4 + 0: return a(G(x, y), s);
    case 2 * 4 + 0: return s;
    case 3 * 4 + 0: return a(s, G(x + 1, y));
    case 0 * 4 + 1: return a(G(x, y), hh);
    case 0 * 4 + 2: return hh;
    case 0 * 4 + 3: return a(hh, G(x, y + 1));
    case 1 * 4 + 1: return a(s, hh);
    case 3 * 4 + 1: return a(s, m);
    case 1 * 4 + 3: return a(hh, ss);
    case 3 * 4 + 3: return a(ss, m);
    case 2 * 4 + 2: return jj;
    case 1 * 4 + 2: return a(hh, jj);
    case 3 * 4 + 2: return a(jj, m);
    case 2 * 4 + 1: return a(s, jj);
    case 2 * 4 + 3: return a(jj, ss);
    // Only the whole-sample position 0 ends here, which the luma kernels do not take. No byte
    // equals -1, so a test that asked for it would fail instead of passing by chance.
    default: return -1;
    }
}

// The luma vector kernels this processor runs, each against the generic routine. The processor
// is asked directly: its record is filled only while its module is up, which a test run alone
// does not bring up.
struct LumaKernel {
    const char *name;
    ZelH264LumaMcFn run;
};
std::vector<LumaKernel> LumaKernels()
{
    // SSE2 belongs to the x86-64 baseline and needs no check. The others are listed only when the
    // processor has their instructions, as calling them elsewhere would end the run with an
    // illegal instruction. The AVX2 kernel needs both checks because it hands part of its work to
    // the SSSE3 one.
    std::vector<LumaKernel> kernels = {{"sse2", ZelH264LumaMc_Sse_}};
    if (__builtin_cpu_supports("ssse3")) kernels.push_back({"ssse3", ZelH264LumaMc_Ssse3_});
    if (__builtin_cpu_supports("ssse3") && __builtin_cpu_supports("avx2"))
        kernels.push_back({"avx2", ZelH264LumaMc_Avx2_});
    return kernels;
}

// The chroma vector kernels this processor runs.
struct ChromaKernel {
    const char *name;
    ZelH264ChromaMcFn run;
};
std::vector<ChromaKernel> ChromaKernels()
{
    std::vector<ChromaKernel> kernels = {{"sse2", ZelH264ChromaMc_Sse_}};
    if (__builtin_cpu_supports("ssse3")) kernels.push_back({"ssse3", ZelH264ChromaMc_Ssse3_});
    return kernels;
}

TEST(H264McTest, LumaEqualsTheStandardForEveryShapeAndFraction)
{
    std::mt19937 rng(12);
    Plane plane;
    // Sixteen rows of pitch 24 leave at least eight columns to the right of the widest block,
    // where a store that is too wide shows up.
    std::vector<ZelUint8> fast(16 * 24), generic(16 * 24);
    for (const LumaKernel &kernel : LumaKernels())
    for (int kind = 0; kind < 3; ++kind) {
        SCOPED_TRACE(kernel.name);
        plane.Fill(rng, kind);
        for (int w = 1; w <= 16; ++w) {
            for (int h = 1; h <= 16; ++h) {
                // Starting at 1 leaves out the whole-sample position. The low two bits are the
                // horizontal fraction and the next two the vertical one, so f = 6 means fx = 2, fy
                // = 1.
                for (int f = 1; f < 16; ++f) {
                    const int fx = f & 3, fy = f >> 2;
                    // Random offsets move the source through different alignments, as the kernels
                    // promise to need none.
                    const int ox = int(rng() % 16), oy = int(rng() % 16);
                    const ZelUint8 *src = plane.At(ox, oy);
                    // Both buffers get the same filler, so the comparison of whole vectors also
                    // notices a store outside the block by just one of the two routines.
                    std::fill(fast.begin(), fast.end(), ZelUint8(77));
                    std::fill(generic.begin(), generic.end(), ZelUint8(77));
                    kernel.run(src, Plane::kStride, fast.data(), 24, fx, fy, w, h);
                    ZelH264LumaMc_C_(src, Plane::kStride, generic.data(), 24, fx, fy, w, h);
                    ASSERT_EQ(fast, generic) << w << "x" << h << " (" << fx << "," << fy << ") kind " << kind;
                    for (int y = 0; y < h; ++y)
                        for (int x = 0; x < w; ++x)
                            ASSERT_EQ(fast[size_t(y * 24 + x)], LumaReference(src, Plane::kStride, x, y, fx, fy))
                                << w << "x" << h << " (" << fx << "," << fy << ") at " << x << "," << y;
                    // Nothing beyond the block is written.
                    for (int y = 0; y < 16; ++y)
                        for (int x = 0; x < 24; ++x)
                            if (x >= w || y >= h) {
                                // Needed besides the vector comparison: if both routines wrote
                                // past the block in the same way, their buffers would still be
                                // equal.
                                ASSERT_EQ(fast[size_t(y * 24 + x)], 77);
                            }
                }
            }
        }
    }
}

// Every filter here has weights that add up to its divisor, so a flat area must come back
// unchanged: for c = 255 a luma pass gives (32 * 255 + 16) >> 5 = 255. A wrong weight, a lost
// rounding term or a sample taken as signed breaks this.
TEST(H264McTest, ConstantReferenceGivesTheConstantEverywhere)
{
    Plane plane;
    for (int c : {0, 1, 128, 254, 255}) {
        std::fill(plane.samples.begin(), plane.samples.end(), ZelUint8(c));
        ZelUint8 out[16 * 16];
        for (int f = 1; f < 16; ++f) {
            // Width 3 goes through the generic routine behind the same entry point, the others
            // through the vector paths.
            for (int w : {16, 8, 4, 3}) {
                for (const LumaKernel &kernel : LumaKernels()) {
                    kernel.run(plane.At(0, 0), Plane::kStride, out, 16, f & 3, f >> 2, w, 16);
                    for (int y = 0; y < 16; ++y)
                        for (int x = 0; x < w; ++x) ASSERT_EQ(out[y * 16 + x], c) << kernel.name;
                }
            }
        }
        // Chroma starts at fraction 0, since a plain copy is allowed there. The low three bits of
        // f are the horizontal fraction.
        for (int f = 0; f < 64; ++f) {
            for (int w : {8, 4, 2, 5}) {
                for (const ChromaKernel &kernel : ChromaKernels()) {
                    kernel.run(plane.At(0, 0), Plane::kStride, out, 16, f & 7, f >> 3, w, 8);
                    for (int y = 0; y < 8; ++y)
                        for (int x = 0; x < w; ++x) ASSERT_EQ(out[y * 16 + x], c) << kernel.name;
                }
            }
        }
    }
}

TEST(H264McTest, SaturatingLumaCasesGiveTheirLimits)
{
    Plane plane;
    const int stride = Plane::kStride;
    // Places the values in row y from column -2 on, so six of them are exactly the taps of the
    // half sample at column 0.
    auto row = [&](int y, std::initializer_list<int> values) {
        int x = -2;
        for (int v : values) plane.samples[size_t((Plane::kMargin + y) * stride + Plane::kMargin + x++)] = ZelUint8(v);
    };
    for (const LumaKernel &kernel : LumaKernels())
    for (int w : {16, 8, 4, 1}) {
        SCOPED_TRACE(kernel.name);
        std::fill(plane.samples.begin(), plane.samples.end(), ZelUint8(0));
        row(0, {255, 0, 255, 255, 0, 255}); // b1 = 10710
        ZelUint8 out[16];
        // (10710 + 16) >> 5 is 335, which has to be limited to 255. Only out[0] is checked, as the
        // next columns see the pattern shifted under the taps.
        kernel.run(plane.At(0, 0), stride, out, 16, 2, 0, w, 1);
        EXPECT_EQ(out[0], 255) << w;
        row(0, {0, 255, 0, 0, 255, 0}); // b1 = -2550
        // (-2550 + 16) >> 5 is -80, which has to be limited to 0 and must not wrap into a large
        // byte.
        kernel.run(plane.At(0, 0), stride, out, 16, 2, 0, w, 1);
        EXPECT_EQ(out[0], 0) << w;

        // Columns -2, 0, 1, 3 sum vertically to 10710, columns -1 and 2 to -2550: the middle pair
        // of first-pass values is 21452 before the limit, and j is 255.
        std::fill(plane.samples.begin(), plane.samples.end(), ZelUint8(0));
        for (int y = -2; y <= 3; ++y) {
            // Rows and columns -2, 0, 1 and 3 carry the positive weights 1 and 20, the other two
            // the weight -5. Setting a sample to 255 exactly where both marks agree makes every
            // product of the two passes positive or zero.
            const bool high = y == -2 || y == 0 || y == 1 || y == 3;
            for (int x = -2; x <= 3; ++x) {
                const bool strong = x == -2 || x == 0 || x == 1 || x == 3;
                plane.samples[size_t((Plane::kMargin + y) * stride + Plane::kMargin + x)] =
                    ZelUint8(strong == high ? 255 : 0);
            }
        }
        // The full sum is 42 * 10710 + 10 * 2550 = 475320, and (475320 + 512) >> 10 = 464 is
        // limited to 255.
        kernel.run(plane.At(0, 0), stride, out, 16, 2, 2, w, 1);
        EXPECT_EQ(out[0], 255) << w;
        EXPECT_EQ(out[0], LumaReference(plane.At(0, 0), stride, 0, 0, 2, 2));
        // The complement drives the sum below its lower limit: j is 0.
        for (auto &s : plane.samples) s = ZelUint8(255 - s);
        // The strong columns now sum to -2550 and the others to 10710, so the total is 42 * -2550
        // - 10 * 10710 = -214200, which shifts to -209 and is limited to 0.
        kernel.run(plane.At(0, 0), stride, out, 16, 2, 2, w, 1);
        EXPECT_EQ(out[0], LumaReference(plane.At(0, 0), stride, 0, 0, 2, 2));
    }
}

// The two-plane chroma kernels this processor runs.
struct ChromaPairKernel {
    const char *name;
    ZelH264ChromaMcPairFn run;
};
std::vector<ChromaPairKernel> ChromaPairKernels()
{
    // The plain pair form is tested like the others, since it too has to hand each plane its own
    // source and destination.
    std::vector<ChromaPairKernel> kernels = {{"c", ZelH264ChromaMcPair_C_}, {"sse2", ZelH264ChromaMcPair_Sse_}};
    if (__builtin_cpu_supports("ssse3")) kernels.push_back({"ssse3", ZelH264ChromaMcPair_Ssse3_});
    if (__builtin_cpu_supports("ssse3") && __builtin_cpu_supports("avx2"))
        kernels.push_back({"avx2", ZelH264ChromaMcPair_Avx2_});
    return kernels;
}

// Both planes at once give each plane what the generic routine gives it, on random, extreme
// (0 and 255) and flat planes, different ones for Cb and Cr, at every width (the vector ones and
// the tails around them), height and fraction, and write nothing else.
TEST(H264McTest, EveryChromaPairKernelEqualsItsPortableKernel)
{
    std::mt19937 rng(34);
    Plane cb, cr;
    // Pitch 20 and 17 rows leave four columns and one row beyond the largest block of 16x16 for
    // stray stores to show.
    constexpr int kPitch = 20, kRows = 17;
    std::vector<ZelUint8> fastCb(kRows * kPitch), fastCr(kRows * kPitch), plainCb(kRows * kPitch),
        plainCr(kRows * kPitch);
    for (const ChromaPairKernel &kernel : ChromaPairKernels())
        for (int kind = 0; kind < 3; ++kind) {
            SCOPED_TRACE(kernel.name);
            cb.Fill(rng, kind);
            // Random Cb meets flat Cr and the reverse; with kind 1 both are extreme but drawn from
            // different random numbers. A kernel that mixed up the planes would therefore not
            // pass.
            cr.Fill(rng, 2 - kind);
            // Width 0 has to leave all buffers at their filler.
            for (int w = 0; w <= 16; ++w) {
                for (int h = 1; h <= 16; ++h) {
                    for (int f = 0; f < 64; ++f) {
                        const int fx = f & 7, fy = f >> 3, ox = int(rng() % 16), oy = int(rng() % 16);
                        for (auto *v : {&fastCb, &fastCr, &plainCb, &plainCr}) std::fill(v->begin(), v->end(), ZelUint8(9));
                        kernel.run(cb.At(ox, oy), cr.At(ox, oy), Plane::kStride, fastCb.data(), fastCr.data(), kPitch,
                                   fx, fy, w, h);
                        // The expected samples come from the one-plane generic routine, which the
                        // chroma test below holds against the written-out formula.
                        ZelH264ChromaMc_C_(cb.At(ox, oy), Plane::kStride, plainCb.data(), kPitch, fx, fy, w, h);
                        ZelH264ChromaMc_C_(cr.At(ox, oy), Plane::kStride, plainCr.data(), kPitch, fx, fy, w, h);
                        ASSERT_EQ(fastCb, plainCb) << "Cb " << w << "x" << h << " (" << fx << "," << fy << ")";
                        ASSERT_EQ(fastCr, plainCr) << "Cr " << w << "x" << h << " (" << fx << "," << fy << ")";
                    }
                }
            }
        }
}

TEST(H264McTest, ChromaEqualsTheStandardForEveryWidthAndFraction)
{
    std::mt19937 rng(21);
    Plane plane;
    std::vector<ZelUint8> fast(17 * 20), generic(17 * 20);
    for (const ChromaKernel &kernel : ChromaKernels())
    for (int kind = 0; kind < 3; ++kind) {
        SCOPED_TRACE(kernel.name);
        plane.Fill(rng, kind);
        for (int w = 0; w <= 16; ++w) {
            // The heights 1, 3, 5, 7 and 9 are all odd, so a kernel that took rows in pairs would
            // have one left over.
            for (int h = 1; h <= 9; h += 2) {
                for (int f = 0; f < 64; ++f) {
                    const int fx = f & 7, fy = f >> 3;
                    const ZelUint8 *src = plane.At(int(rng() % 16), int(rng() % 16));
                    std::fill(fast.begin(), fast.end(), ZelUint8(9));
                    std::fill(generic.begin(), generic.end(), ZelUint8(9));
                    kernel.run(src, Plane::kStride, fast.data(), 20, fx, fy, w, h);
                    ZelH264ChromaMc_C_(src, Plane::kStride, generic.data(), 20, fx, fy, w, h);
                    ASSERT_EQ(fast, generic) << w << "x" << h << " (" << fx << "," << fy << ")";
                    for (int y = 0; y < h; ++y) {
                        for (int x = 0; x < w; ++x) {
                            const ZelUint8 *p = src + y * Plane::kStride + x;
                            // The four weights add up to 64: fx = 2, fy = 4 gives 24, 8, 24 and 8.
                            // The result is a rounded weighted mean of bytes, so it needs no
                            // limiting.
                            const int v = ((8 - fx) * (8 - fy) * p[0] + fx * (8 - fy) * p[1] +
                                           (8 - fx) * fy * p[Plane::kStride] + fx * fy * p[Plane::kStride + 1] + 32) >>
                                          6;
                            ASSERT_EQ(fast[size_t(y * 20 + x)], v);
                        }
                    }
                }
            }
        }
    }
}

// A block that ends right before a page that cannot be read.
struct GuardedBlock {
    long page = sysconf(_SC_PAGESIZE);
    // Stays null when the mapping fails; the tests check it before they use End().
    ZelUint8 *base = nullptr;
    GuardedBlock()
    {
        // Two neighbouring pages are mapped and the second is then closed to all access, so a read
        // of even one byte past the first faults at once. A heap buffer would let such a read go
        // unnoticed.
        void *m = mmap(nullptr, size_t(2 * page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) return;
        base = static_cast<ZelUint8 *>(m);
        // Steps of 7 modulo 256 make neighbouring samples differ and repeat only after 256 bytes,
        // so a read from a wrong column or row changes the result.
        for (long i = 0; i < page; ++i) base[i] = ZelUint8(i * 7);
        mprotect(base + page, size_t(page), PROT_NONE);
    }
    ~GuardedBlock()
    {
        if (base) munmap(base, size_t(2 * page));
    }
    // The last readable byte is page - 1.
    const ZelUint8 *End() const { return base + page; }
};

TEST(H264McTest, NarrowChromaReadsOnlyTheSamplesItNeeds)
{
    GuardedBlock guard;
    ASSERT_NE(guard.base, nullptr);
    constexpr int kStride = 16;
    for (const ChromaKernel &kernel : ChromaKernels()) {
    SCOPED_TRACE(kernel.name);
    const ZelH264ChromaMcFn run = kernel.run;
    for (int h : {2, 4}) {
        for (int f = 0; f < 64; ++f) {
            const int fx = f & 7, fy = f >> 3;
            // The needed area: columns 0..2 (0..1 without fx) and rows 0..h (0..h-1 without fy);
            // its last sample is the last readable byte.
            const int lastRow = fy ? h : h - 1, lastCol = fx ? 2 : 1;
            // With h = 2 and both fractions non-zero, src is End() - 35, and the last needed
            // sample, src + 2 * 16 + 2, is End() - 1. With a zero fraction the block moves right
            // up to the page, so the extra column or row may not even be loaded and multiplied by
            // zero.
            const ZelUint8 *src = guard.End() - 1 - lastRow * kStride - lastCol;
            ZelUint8 out[2 * 4], expect[2 * 4];
            run(src, kStride, out, 2, fx, fy, 2, h);
            // The generic routine reads the same place and is therefore held to the same limit.
            ZelH264ChromaMc_C_(src, kStride, expect, 2, fx, fy, 2, h);
            ASSERT_EQ(0, std::memcmp(out, expect, size_t(2 * h))) << fx << "," << fy;
        }
    }
    // Width 4 and 8 stop at their last column too.
    for (int w : {4, 8}) {
        for (int f = 0; f < 64; ++f) {
            const int fx = f & 7, fy = f >> 3;
            const int lastRow = fy ? 2 : 1, lastCol = fx ? w : w - 1;
            const ZelUint8 *src = guard.End() - 1 - lastRow * kStride - lastCol;
            ZelUint8 out[8 * 2], expect[8 * 2];
            run(src, kStride, out, w, fx, fy, w, 2);
            ZelH264ChromaMc_C_(src, kStride, expect, w, fx, fy, w, 2);
            ASSERT_EQ(0, std::memcmp(out, expect, size_t(2 * w))) << w << " " << fx << "," << fy;
        }
    }
    }
}

// The two-plane kernels read in each plane what the one-plane kernel reads: either plane may end
// right before a page that cannot be read.
TEST(H264McTest, ChromaPairReadsOnlyTheSamplesItNeeds)
{
    GuardedBlock guard;
    ASSERT_NE(guard.base, nullptr);
    constexpr int kStride = 16;
    // Well inside the readable page: the farthest sample needed from here, 8 * 16 + 8 bytes on, is
    // still in it.
    const ZelUint8 *other = guard.base + 64;
    for (const ChromaPairKernel &kernel : ChromaPairKernels()) {
        SCOPED_TRACE(kernel.name);
        for (int w : {2, 4, 8}) {
            for (int h : {2, 4, 8}) {
                for (int f = 0; f < 64; ++f) {
                    const int fx = f & 7, fy = f >> 3;
                    const int lastRow = fy ? h : h - 1, lastCol = fx ? w : w - 1;
                    const ZelUint8 *edge = guard.End() - 1 - lastRow * kStride - lastCol;
                    // Each plane takes its turn at the page's end while the other lies in the
                    // open, so an overread in just one of the two planes is found.
                    for (int guarded = 0; guarded < 2; ++guarded) {
                        const ZelUint8 *cb = guarded ? other : edge, *cr = guarded ? edge : other;
                        ZelUint8 outCb[8 * 8], outCr[8 * 8], expectCb[8 * 8], expectCr[8 * 8];
                        kernel.run(cb, cr, kStride, outCb, outCr, w, fx, fy, w, h);
                        ZelH264ChromaMc_C_(cb, kStride, expectCb, w, fx, fy, w, h);
                        ZelH264ChromaMc_C_(cr, kStride, expectCr, w, fx, fy, w, h);
                        ASSERT_EQ(0, std::memcmp(outCb, expectCb, size_t(w * h))) << w << "x" << h << " " << f;
                        ASSERT_EQ(0, std::memcmp(outCr, expectCr, size_t(w * h))) << w << "x" << h << " " << f;
                    }
                }
            }
        }
    }
}

// The five steps at full width with explicit saturation.
ZelUint8 WeightReference(int p, int logWD, int weight, int offset)
{
    // Only the low 16 bits of the product count, read as signed: 255 * 200 = 51000 becomes -14536.
    const long long product = ZelInt16(ZelUint16(unsigned(p * weight)));
    // Half of the divisor, and nothing for logWD 0, where there is no division to round.
    long long rounded = product + (logWD >= 1 ? 1ll << (logWD - 1) : 0);
    rounded = rounded > 32767 ? 32767 : rounded < -32768 ? -32768 : rounded;
    // The count is capped because C++ leaves shifts by the full width or more undefined; at 63
    // only the sign remains, 0 or -1.
    const long long shifted = rounded >> (logWD < 63 ? logWD : 63);
    long long value = shifted + offset;
    value = value > 32767 ? 32767 : value < -32768 ? -32768 : value;
    return ZelUint8(value < 0 ? 0 : value > 255 ? 255 : value);
}

TEST(H264WeightedPredTest, EqualsItsStepsAndLeavesTheRestOfTheRow)
{
    std::mt19937 rng(3);
    for (int round = 0; round < 3000; ++round) {
        // Rounds cycle through the four widths 2, 4, 8 and 16.
        const int width = 2 << (round % 4);
        const int height = 1 + int(rng() % 16);
        // The first 2000 rounds stay within ordinary denominators, weights and offsets. The last
        // 1000 draw shift counts up to 19 and any 16-bit weight and offset, where products wrap,
        // sums saturate and shifts of 16 or more leave only the sign.
        const int logWD = round < 2000 ? int(rng() % 8) : int(rng() % 20);
        const int weight = round < 2000 ? int(rng() % 256) - 128 : ZelInt16(rng());
        const int offset = round < 2000 ? int(rng() % 256) - 128 : ZelInt16(rng());
        std::vector<ZelUint8> block(size_t(20 * height));
        for (auto &s : block) s = ZelUint8(rng());
        const auto before = block;
        ZelH264WeightedPred_Sse_(ZelUint16(logWD), ZelInt16(weight), ZelInt16(offset), block.data(), 20, width,
                                 height);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < 20; ++x) {
                const size_t k = size_t(y * 20 + x);
                // The kernel works in place, so the expected value comes from the copy taken
                // before the call, and the columns from width to 19 must still equal it.
                ASSERT_EQ(block[k], x < width ? WeightReference(before[k], logWD, weight, offset) : before[k])
                    << "logWD " << logWD << " weight " << weight << " offset " << offset << " width " << width;
            }
        }
    }
}

// The decoder's weighted prediction is the standard's at 32 bits; within what a slice header
// may carry (denominator 0..7, weight -128..128 counting the implied 1 << 7, offset -128..127)
// the kernel's 16-bit steps never wrap or saturate, so it gives the same sample for every one.
TEST(H264WeightedPredTest, EqualsTheWideFormulaOverTheHeadersRanges)
{
    alignas(16) ZelUint8 all[16 * 16];
    // One 16x16 block holds each byte value once, so a single call covers all samples for a given
    // weight and offset.
    for (int p = 0; p < 256; ++p) all[p] = ZelUint8(p);
    std::mt19937 rng(11);
    std::vector<int> offsets = {-128, -127, -64, -1, 0, 1, 63, 126, 127};
    for (int k = 0; k < 4; ++k) offsets.push_back(int(rng() % 256) - 128);
    // The weight loop includes 128. The largest product, 255 * 128 = 32640, plus the rounding 64
    // gives 32704, still below 32767, and -128 gives -32640, so the narrow steps and the wide
    // formula agree.
    for (int logWD = 0; logWD <= 7; ++logWD)
        for (int weight = -128; weight <= 128; ++weight)
            for (int offset : offsets) {
                ZelUint8 block[16 * 16];
                std::memcpy(block, all, sizeof block);
                ZelH264WeightedPred_Sse_(ZelUint16(logWD), ZelInt16(weight), ZelInt16(offset), block, 16, 16, 16);
                const int round = logWD >= 1 ? 1 << (logWD - 1) : 0;
                for (int p = 0; p < 256; ++p) {
                    const int wide = logWD >= 1 ? ((p * weight + round) >> logWD) + offset : p * weight + offset;
                    ASSERT_EQ(int(block[p]), Clip(wide))
                        << "p " << p << " logWD " << logWD << " weight " << weight << " offset " << offset;
                }
            }
}

TEST(H264WeightedPredTest, WorkedCases)
{
    auto one = [](int p, int logWD, int weight, int offset) {
        // Two samples, as 2 is the narrowest width the kernel takes.
        ZelUint8 b[2] = {ZelUint8(p), ZelUint8(p)};
        ZelH264WeightedPred_Sse_(ZelUint16(logWD), ZelInt16(weight), ZelInt16(offset), b, 2, 2, 1);
        return int(b[0]);
    };
    // A weight of 1 << logWD with no offset is a multiplication by one and must return each sample
    // unchanged.
    for (int logWD = 0; logWD <= 7; ++logWD)
        for (int p = 0; p < 256; ++p) ASSERT_EQ(one(p, logWD, 1 << logWD, 0), p) << logWD;
    EXPECT_EQ(one(200, 0, 1, 100), 255);
    EXPECT_EQ(one(200, 5, 0, -5), 0);
    EXPECT_EQ(one(200, 5, 0, 100), 100);
    // 200 * -7 = -1400, plus 4 and shifted by 3 is -175, limited to 0.
    EXPECT_EQ(one(200, 3, -7, 0), 0);
    // 255 * 127 = 32385, plus 64 and shifted by 7 is 253; with the offset 127 two lines on it
    // would be 380 and is limited to 255.
    EXPECT_EQ(one(255, 7, 127, 0), 253);
    EXPECT_EQ(one(255, 7, -128, 0), 0);
    EXPECT_EQ(one(255, 7, 127, 127), 255);
    EXPECT_EQ(one(255, 7, -128, 127), 0);
    EXPECT_EQ(one(255, 7, -128, 300), 45); // -255 + 300
}

} // namespace
} // namespace h264_mc_test
