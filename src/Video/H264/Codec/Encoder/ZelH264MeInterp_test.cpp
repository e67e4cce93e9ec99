// The half-sample planes and the fused centre-half-sample SAD pairs of the sub-sample search,
// checked against the plain luma interpolation of the codec (the standard's sample values).
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "common/ZelH264MeTestKit.h"
#include "Video/H264/Codec/Encoder/ZelH264MeInterp.h"
#include "Video/H264/Codec/Encoder/ZelH264MeSad.h"

namespace {

constexpr int kPs = ZEL_H264_ME_PLANE_STRIDE;
constexpr int kPlaneSize = ZEL_H264_ME_PLANE_STRIDE * ZEL_H264_ME_PLANE_ROWS;

// One interpolated sample of the standard at quarter position (qx, qy) around ref.
int StdSample(const ZelUint8 *ref, int stride, int qx, int qy)
{
    ZelUint8 out[1];
    const ZelUint8 *p = ref + std::ptrdiff_t(qy >> 2) * stride + (qx >> 2);
    if (((qx | qy) & 3) == 0) return *p;
    ZelH264LumaMc_C_(p, stride, out, 1, qx & 3, qy & 3, 1, 1);
    return out[0];
}

struct HalfPlanes {
    std::array<ZelUint8, kPlaneSize + 8> b, h;
    std::array<ZelInt16, kPlaneSize + 8> v;
    explicit HalfPlanes(ZelH264HalfPelPlanesFn k = ZelH264InterpolateHalfPelPlanes_Sse_) : kernel(k)
    {
        b.fill(0xa5);
        h.fill(0xa5);
        v.fill(0x5a5a);
    }
    void Build(const ZelUint8 *centre, int stride, int width, int height)
    {
        kernel(centre - stride - 3, stride, b.data(), h.data(), v.data(), kPs, width + 6, height + 2);
    }
    ZelH264HalfPelPlanesFn kernel;
};

// The planes kernels this machine runs: the SSE2 one, the one with the horizontal filter in byte
// multiply-adds, and the one sixteen columns at a time in 256-bit registers.
struct PlaneKernel {
    const char *name;
    ZelH264HalfPelPlanesFn fn;
};
std::vector<PlaneKernel> PlaneKernels()
{
    std::vector<PlaneKernel> k = {{"sse2", ZelH264InterpolateHalfPelPlanes_Sse_}};
    if (__builtin_cpu_supports("ssse3")) k.push_back({"ssse3", ZelH264InterpolateHalfPelPlanes_Ssse3_});
    if (__builtin_cpu_supports("avx2")) k.push_back({"avx2", ZelH264InterpolateHalfPelPlanes_Avx2_});
    return k;
}

// The kernels chosen for a processor record (the planes, the centre pairs and the searches' SADs):
// the widest its flags allow, the SSE2 ones off x86.
TEST(H264MeHalfPelPlanes, TheKernelIsTheWidestTheProcessorHas)
{
    // The processor's own choice comes back however the test ends.
    struct Restore {
        ~Restore() { ZelH264MeSelectKernels_(ZelProcessorGetInfo()); }
    } restore;
    const struct {
        const char *name;
        ZelUint architecture;
        bool ssse3, avx2;
        ZelH264HalfPelPlanesFn expected;
        bool wide; // the AVX2 builds of the centre pairs and the SADs
        ZelH264HalfPelNeighboursFn neighbours;
    } cases[] = {
        {"x86-64 SSE2 only", ZEL_PROCESSOR_ARCH_X86_64, false, false, ZelH264InterpolateHalfPelPlanes_Sse_, false,
         ZelH264HalfPelNeighbours16_Sse_},
        {"x86-64 SSSE3", ZEL_PROCESSOR_ARCH_X86_64, true, false, ZelH264InterpolateHalfPelPlanes_Ssse3_, false,
         ZelH264HalfPelNeighbours16_Ssse3_},
        {"x86-64 AVX2", ZEL_PROCESSOR_ARCH_X86_64, true, true, ZelH264InterpolateHalfPelPlanes_Avx2_, true,
         ZelH264HalfPelNeighbours16_Avx2_},
        {"x86 AVX2", ZEL_PROCESSOR_ARCH_X86, true, true, ZelH264InterpolateHalfPelPlanes_Avx2_, true,
         ZelH264HalfPelNeighbours16_Avx2_},
        {"ARM64 with every flag", ZEL_PROCESSOR_ARCH_ARM64, true, true, ZelH264InterpolateHalfPelPlanes_Sse_, false,
         ZelH264HalfPelNeighbours16_Sse_},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ZelProcessorInfo info{};
        info.architecture = c.architecture;
        info.hasSse2 = 1;
        info.hasSsse3 = c.ssse3;
        info.hasAvx2 = c.avx2;
        ZelH264MeSelectKernels_(&info);
        EXPECT_EQ(ZelH264InterpolateHalfPelPlanes, c.expected);
        // Without AVX2 the 16-wide blocks' neighbours are the whole planes', and there is no rest.
        EXPECT_EQ(ZelH264HalfPelNeighbours16, c.neighbours);
        EXPECT_EQ(ZelH264InterpolateHalfPelRest16,
                  c.wide ? ZelH264InterpolateHalfPelRest16_Avx2_ : ZelH264InterpolateHalfPelRestNone_);
        EXPECT_EQ(ZelH264CenterHalfPelSadPairH,
                  c.wide ? ZelH264CenterHalfPelSadPairH_Avx2_ : ZelH264CenterHalfPelSadPairH_Sse_);
        EXPECT_EQ(ZelH264CenterHalfPelSadPairV,
                  c.wide ? ZelH264CenterHalfPelSadPairV_Avx2_ : ZelH264CenterHalfPelSadPairV_Sse_);
#if defined(__x86_64__)
        EXPECT_EQ(ZelH264MeSadN, c.wide ? ZelH264MeSadN_Avx2_ : ZelH264MeSadN_Sse2_);
        EXPECT_EQ(ZelH264MeSad4, c.wide ? ZelH264MeSad4_Avx2_ : ZelH264MeSad4_Sse2_);
        EXPECT_EQ(ZelH264MeSadAvgN, c.wide ? ZelH264MeSadAvgN_Avx2_ : ZelH264MeSadAvgN_Sse2_);
#endif
    }
}

// On random samples and on random extremes (every sample 0 or 255: the filters' sums reach
// both ends of their range), for both kernels.
TEST(H264MeHalfPelPlanes, EverySampleOfTheBlockAreaIsTheStandardsHalfSampleAndNothingElseIsWritten)
{
    zeltest::MePlane random(48, 48), extremes(48, 48);
    random.FillRandom(11);
    std::mt19937 bits(5);
    extremes.Fill([&bits](int, int) { return (bits() & 1) != 0 ? 255 : 0; });
    const struct {
        int width, height, w8;
    } cases[] = {{4, 4, 16}, {4, 8, 16}, {8, 4, 16}, {8, 8, 16}, {8, 16, 16}, {16, 8, 24}, {16, 16, 24}};
    for (const zeltest::MePlane *picture : {&random, &extremes})
    for (const PlaneKernel &kernel : PlaneKernels())
    for (const auto &c : cases) {
        SCOPED_TRACE(kernel.name);
        const zeltest::MePlane &ref = *picture;
        HalfPlanes p(kernel.fn);
        const ZelUint8 *centre = ref.At(12, 12);
        p.Build(centre, ref.stride, c.width, c.height);
        for (int r = 0; r < ZEL_H264_ME_PLANE_ROWS; ++r) {
            for (int col = 0; col < kPs; ++col) {
                const size_t i = size_t(r * kPs + col);
                if (r >= c.height + 2 || col >= c.w8) {
                    ASSERT_EQ(p.b[i], 0xa5) << c.width << "x" << c.height << " r" << r << " c" << col;
                    ASSERT_EQ(p.h[i], 0xa5);
                    ASSERT_EQ(ZelUint16(p.v[i]), 0x5a5a);
                    continue;
                }
                // B: (col - 3 + 1/2, r - 1); H: (col - 3, r - 1 + 1/2) around the centre.
                ASSERT_EQ(p.b[i], StdSample(centre, ref.stride, 4 * (col - 3) + 2, 4 * (r - 1)))
                    << c.width << "x" << c.height << " r" << r << " c" << col;
                ASSERT_EQ(p.h[i], StdSample(centre, ref.stride, 4 * (col - 3), 4 * (r - 1) + 2));
                const ZelUint8 *q = centre + std::ptrdiff_t(r - 1) * ref.stride + (col - 3);
                const int s = q[-2 * ref.stride] - 5 * q[-ref.stride] + 20 * q[0] + 20 * q[ref.stride] -
                              5 * q[2 * ref.stride] + q[3 * ref.stride];
                ASSERT_EQ(p.v[i], s);
            }
        }
        for (size_t i = kPlaneSize; i < p.b.size(); ++i) ASSERT_EQ(p.b[i], 0xa5);
    }
}

// The 16-wide blocks' kernels, on random samples and random extremes against random sources: the
// neighbours' kernel alone writes B at columns 2-18 of rows 1 to height and H at columns 3-18 of
// rows 0 to height; followed by the rest's kernel, B at columns 2-18 of every row and H and V at
// every column of rows 0 to height as well. There every sample is the plain planes kernel's, and
// nothing else of the planes is touched; the eight SADs are the plain form's and those of the
// standard's samples at the eight points.
TEST(H264MeHalfPelPlanes, TheSixteenWideKernelsWriteThePlainKernelsSamplesWhereTheyShouldAndNothingElse)
{
    if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2";
    zeltest::MePlane random(48, 48), extremes(48, 48), source(16, 16, 0), bright(16, 16, 0);
    random.FillRandom(23);
    source.FillRandom(31);
    bright.Fill([](int, int) { return 255; });
    std::mt19937 bits(29);
    extremes.Fill([&bits](int, int) { return (bits() & 1) != 0 ? 255 : 0; });
    struct Area {
        int firstRow, lastRowBelowHeight, firstCol, lastCol; // rows firstRow to height + lastRowBelowHeight
        bool Holds(int r, int c, int height) const
        {
            return r >= firstRow && r <= height + lastRowBelowHeight && c >= firstCol && c <= lastCol;
        }
    };
    const struct {
        const char *name;
        bool rest;
        Area b, h, v;
    } cases[] = {
        {"neighbours", false, {1, 0, 2, 18}, {0, 0, 3, 18}, {0, -1, 0, -1}},
        {"neighbours, then the rest", true, {0, 1, 2, 18}, {0, 0, 0, 23}, {0, 0, 0, 23}},
    };
    // The eight points in quarter samples.
    constexpr int kX[8] = {-2, 2, 0, 0, -1, 1, 0, 0}, kY[8] = {0, 0, -2, 2, 0, 0, -1, 1};
    for (const zeltest::MePlane *picture : {&random, &extremes})
    for (const zeltest::MePlane *src : {&source, &bright})
    for (const auto &c : cases)
    for (int height : {8, 16}) {
        SCOPED_TRACE(::testing::Message() << c.name << ", 16x" << height);
        const ZelUint8 *centre = picture->At(12, 12);
        HalfPlanes plain, fast;
        ZelUint32 plainSads[8], fastSads[8];
        ZelH264HalfPelNeighbours16_Sse_(centre - picture->stride - 3, picture->stride, plain.b.data(), plain.h.data(),
                                        plain.v.data(), kPs, height + 2, src->At(0, 0), src->stride, plainSads);
        ZelH264HalfPelNeighbours16_Avx2_(centre - picture->stride - 3, picture->stride, fast.b.data(), fast.h.data(),
                                         fast.v.data(), kPs, height + 2, src->At(0, 0), src->stride, fastSads);
        if (c.rest) {
            fast.kernel = ZelH264InterpolateHalfPelRest16_Avx2_;
            fast.Build(centre, picture->stride, 16, height);
        }
        for (int k = 0; k < 8; ++k) {
            ASSERT_EQ(fastSads[k], plainSads[k]) << "point " << k;
            ASSERT_EQ(plainSads[k], zeltest::MeSadAt(src->At(0, 0), src->stride, centre, picture->stride, kX[k],
                                                     kY[k], 16, height))
                << "point " << k;
        }
        for (size_t i = 0; i < fast.b.size(); ++i) {
            const int r = int(i) / kPs, col = int(i) % kPs;
            const bool inPlane = i < size_t(kPlaneSize);
            const auto in = [&](const Area &a) { return inPlane && a.Holds(r, col, height); };
            ASSERT_EQ(fast.b[i], in(c.b) ? plain.b[i] : 0xa5) << "B r" << r << " c" << col;
            ASSERT_EQ(fast.h[i], in(c.h) ? plain.h[i] : 0xa5) << "H r" << r << " c" << col;
            ASSERT_EQ(fast.v[i], in(c.v) ? plain.v[i] : 0x5a5a) << "V r" << r << " c" << col;
        }
    }
}

TEST(H264MeHalfPelPlanes, ConstantAndSaturatingReferences)
{
    struct Case {
        const char *name;
        int (*fill)(int, int);
        int b, h, v; // at the plane origin
    };
    const Case cases[] = {
        {"constant 77", [](int, int) { return 77; }, 77, 77, 77 * 32},
        // Columns 0, 0, 255, 255, 0, 0 around the half position between x = 0 and x = 1.
        {"bright pair", [](int x, int) { return (x == 0 || x == 1) ? 255 : 0; }, 255, 255, 255 * 32},
        {"dark pair", [](int x, int) { return (x == 0 || x == 1) ? 0 : 255; }, 0, 0, 0},
        // Rows 255, 255, 0, 0, 255, 255 around the half position between y = 0 and y = 1.
        {"vertical dark pair", [](int, int y) { return (y == 0 || y == 1) ? 0 : 255; }, 0, 0, -2040},
    };
    for (const PlaneKernel &kernel : PlaneKernels())
    for (const Case &c : cases) {
        SCOPED_TRACE(kernel.name);
        zeltest::MePlane ref(32, 32);
        ref.Fill(c.fill);
        HalfPlanes p(kernel.fn);
        p.Build(ref.At(8, 0) - 8, ref.stride, 16, 16);
        const size_t o = ZEL_H264_ME_PLANE_ORIGIN;
        EXPECT_EQ(p.b[o], c.b) << c.name; // a six-tap sum of 20 x 510 rounds to 319, stored as 255
        EXPECT_EQ(p.h[o], c.h) << c.name;
        EXPECT_EQ(p.v[o], c.v) << c.name; // V keeps negative sums
    }
    // A constant reference stays constant in every plane and in the centre half samples.
    zeltest::MePlane flat(32, 32);
    flat.Fill([](int, int) { return 77; });
    HalfPlanes p;
    p.Build(flat.At(8, 8), flat.stride, 16, 16);
    for (int i = 0; i < kPlaneSize; ++i) {
        ASSERT_EQ(p.b[size_t(i)], 77);
        ASSERT_EQ(p.h[size_t(i)], 77);
        ASSERT_EQ(p.v[size_t(i)], 77 * 32);
    }
    std::vector<ZelUint8> j(kPlaneSize, 1), src(256, 77);
    const ZelH264SadPair h = ZelH264CenterHalfPelSadPairH_Sse_(src.data(), 16, p.v.data() + 2, kPs, j.data() + 2,
                                                               kPs, 16, 16);
    const ZelH264SadPair v = ZelH264CenterHalfPelSadPairV_Sse_(src.data(), 16, p.v.data() + 2, kPs, j.data() + 2,
                                                               kPs, 16, 16);
    EXPECT_EQ(h.first + h.second + v.first + v.second, 0);
    EXPECT_EQ(j[2], 77);
    EXPECT_EQ(j[size_t(16 * kPs + 17)], 77); // the last row and column of the vertical pair
}

// Both pair kernels (their SSE2 and AVX2 builds) against their plain twins and the standard's
// samples for every size, on the planes of reference ref around (10, 10) and the source srcPic.
void Pairs(const zeltest::MePlane &ref, const zeltest::MePlane &srcPic)
{
    for (int width : {4, 8, 12, 16}) {
        for (int height : {4, 8, 16}) {
            HalfPlanes p;
            const ZelUint8 *centre = ref.At(10, 10);
            p.Build(centre, ref.stride, width, height);
            for (int kernel = 0; kernel < 4; ++kernel) {
                // SSE2 then AVX2 (where the processor has it), horizontal then vertical.
                const bool vertical = (kernel & 1) != 0, wide = kernel >= 2;
                if (wide && !__builtin_cpu_supports("avx2")) continue;
                SCOPED_TRACE(wide ? "AVX2" : "SSE2");
                std::array<ZelUint8, kPlaneSize> jFast, jPlain;
                jFast.fill(3);
                jPlain.fill(3);
                const ZelInt16 *v = p.v.data() + 2; // row 0, column 2: x = -1, y = -1/2
                auto fn = wide ? (vertical ? ZelH264CenterHalfPelSadPairV_Avx2_ : ZelH264CenterHalfPelSadPairH_Avx2_)
                               : (vertical ? ZelH264CenterHalfPelSadPairV_Sse_ : ZelH264CenterHalfPelSadPairH_Sse_);
                auto plain = vertical ? ZelH264CenterHalfPelSadPairV_C_ : ZelH264CenterHalfPelSadPairH_C_;
                const ZelH264SadPair a =
                    fn(srcPic.At(0, 0), srcPic.stride, v, kPs, jFast.data() + 2, kPs, width, height);
                const ZelH264SadPair b =
                    plain(srcPic.At(0, 0), srcPic.stride, v, kPs, jPlain.data() + 2, kPs, width, height);
                ASSERT_EQ(a.first, b.first) << width << "x" << height << " v" << vertical;
                ASSERT_EQ(a.second, b.second);
                ASSERT_EQ(jFast, jPlain);
                const int cols = vertical ? width : width + 1, rows = vertical ? height + 1 : height;
                for (int r = 0; r < ZEL_H264_ME_PLANE_ROWS; ++r)
                    for (int c = 0; c < kPs; ++c) {
                        const ZelUint8 got = jFast[size_t(r * kPs + c)];
                        if (r < rows && c >= 2 && c < 2 + cols)
                            ASSERT_EQ(got, StdSample(centre, ref.stride, 4 * (c - 3) + 2, 4 * (r - 1) + 2));
                        else
                            ASSERT_EQ(got, 3) << "written outside at r" << r << " c" << c;
                    }
                // The sums are the SADs of the two blocks against the source.
                const int x0 = -2, y0 = -2; // first block's top-left, quarter samples
                const int x1 = vertical ? x0 : x0 + 4, y1 = vertical ? y0 + 4 : y0;
                EXPECT_EQ(a.first, zeltest::MeSadAt(srcPic.At(0, 0), srcPic.stride, centre, ref.stride, x0, y0, width,
                                                    height));
                EXPECT_EQ(a.second, zeltest::MeSadAt(srcPic.At(0, 0), srcPic.stride, centre, ref.stride, x1, y1,
                                                     width, height));
            }
        }
    }
}

// V planes of random and extreme references (what the planes kernel produces) and sources:
// the vector paths of widths 4, 8 and 16 equal the sample-by-sample routines, the stored
// samples are the standard's centre half samples, and only width + 1 (height + 1) are written.
TEST(H264MeCentreHalfPelPairs, VectorPathsEqualThePlainRoutinesAndTheStandardsSamples)
{
    zeltest::MePlane ref(48, 48);
    zeltest::MePlane srcPic(16, 16, 0);
    // Random samples; stripes and checkerboards of 0 and 255, whose centre samples leave the
    // sample range both ways before they are clipped; a source of 255 against one of them.
    for (int fill = 0; fill < 4; ++fill) {
        SCOPED_TRACE(::testing::Message() << "fill " << fill);
        if (fill == 0) {
            ref.FillRandom(5);
            srcPic.FillRandom(6);
        } else if (fill == 1) {
            ref.Fill([](int x, int) { return (x & 1) ? 255 : 0; });
            srcPic.FillRandom(7);
        } else if (fill == 2) {
            ref.Fill([](int x, int y) { return ((x + y) & 1) ? 255 : 0; });
            srcPic.Fill([](int, int) { return 255; });
        } else {
            ref.Fill([](int x, int y) { return (((x >> 1) + (y >> 1)) & 1) ? 0 : 255; });
            srcPic.FillRandom(8);
        }
        Pairs(ref, srcPic);
    }
}

} // namespace
