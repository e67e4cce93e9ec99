// The macroblock temporal filter: the sample rule at and around its threshold, rounding, the
// block thresholds switching between background and non-background, the classification bits,
// the dynamic-range adjustment and its scratch block, filtering in place, every kernel equal
// for every threshold from 0 to 126, and the vector kernels' reading of thresholds above that.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <random>
#include <vector>

#include "Os/ZelMemory.h"
#include "Video/Common/ZelVideoTemporalFilter.h"
#include "Xsd/ZelVideoCommonConfigAutoXsd.h"

namespace temporal_filter_test {
namespace {

struct Kernel {
    const char *name;
    ZelTemporalFilterMacroblockFn fn;
    bool present;
};

// The processor is asked directly: the processor record is filled only while its module is up,
// which a test run alone does not bring up (every vector kernel would then be left out).
std::vector<Kernel> Kernels()
{
#if defined(__x86_64__)
    const bool sse2 = __builtin_cpu_supports("sse2"), sse41 = __builtin_cpu_supports("sse4.1"),
               avx2 = __builtin_cpu_supports("avx2");
#else
    const bool sse2 = true, sse41 = true, avx2 = true; // the portable kernel under the vector names
#endif
    return {{"portable", ZelTemporalFilterMacroblock_C, true},
            {"SSE2", ZelTemporalFilterMacroblock_Sse2, sse2},
            {"SSE4.1", ZelTemporalFilterMacroblock_Sse41, sse41},
            {"AVX2", ZelTemporalFilterMacroblock_Avx2, avx2}};
}

// The thresholds in member order after "on" (Y/Cb/Cr counts, luma and chroma block, luma and
// chroma background, luma and chroma non-background, detection background and non-background,
// luma SAD); the three unused ones are 0.
struct Settings {
    std::array<ZelUint16, 12> v = {1, 1, 1, 256, 64, 10, 10, 2, 2, 10, 2, 1024};
};

class Filter {
public:
    explicit Filter(const Settings &s = Settings())
    {
        const auto &v = s.v;
        EXPECT_NE(ZelTemporalFilterConstruct(&settings_, true, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8],
                                             v[9], v[10], v[11], 0, 0, 0, ZelAllocatorGetDefault()),
                  nullptr);
    }
    ~Filter() { ZelTemporalFilterDestruct(&settings_); }
    Filter(const Filter &) = delete;
    Filter &operator=(const Filter &) = delete;
    const ZelTemporalFilter *get() const { return &settings_; }

private:
    ZelTemporalFilter settings_;
};

// A macroblock's planes at odd strides, current, reference and output, with the scratch block.
struct Macroblock {
    static constexpr int kYs = 21, kCs = 13;
    std::vector<ZelUint8> cy = std::vector<ZelUint8>(kYs * 16), cu = std::vector<ZelUint8>(kCs * 8),
                          cv = std::vector<ZelUint8>(kCs * 8);
    std::vector<ZelUint8> ry = cy, ru = cu, rv = cv;
    std::vector<ZelUint8> oy = std::vector<ZelUint8>(kYs * 16, 0xEE), ou = std::vector<ZelUint8>(kCs * 8, 0xEE),
                          ov = std::vector<ZelUint8>(kCs * 8, 0xEE);
    std::array<ZelUint8, 256> scratch{};
    ZelUint32 sumDiff = 0xDEAD;
    int minY = 0, maxY = 255, offsetY = 0, slopeY = 0;

    void Fill(ZelUint8 y, ZelUint8 c)
    {
        std::fill(cy.begin(), cy.end(), y);
        std::fill(cu.begin(), cu.end(), c);
        std::fill(cv.begin(), cv.end(), c);
        ry = cy, ru = cu, rv = cv;
    }
    ZelUint8 &Y(std::vector<ZelUint8> &p, int x, int y) { return p[y * kYs + x]; }
    ZelInt Run(ZelTemporalFilterMacroblockFn fn, const ZelTemporalFilter *s, bool inPlace = false)
    {
        ZelUint8 *outY = inPlace ? cy.data() : oy.data(), *outU = inPlace ? cu.data() : ou.data(),
                 *outV = inPlace ? cv.data() : ov.data();
        return fn(s, cy.data(), cu.data(), cv.data(), kYs, kCs, ry.data(), ru.data(), rv.data(), kYs, kCs, outY, outU, outV,
                  kYs, kCs, &sumDiff, minY, maxY, offsetY, slopeY, scratch.data());
    }
    // The 16x16 output luma (or the current luma after filtering in place).
    std::vector<ZelUint8> OutY(bool inPlace = false) const
    {
        std::vector<ZelUint8> out;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) out.push_back((inPlace ? cy : oy)[y * kYs + x]);
        return out;
    }
    std::vector<ZelUint8> OutC(bool inPlace = false) const
    {
        std::vector<ZelUint8> out;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                out.push_back((inPlace ? cu : ou)[y * kCs + x]);
                out.push_back((inPlace ? cv : ov)[y * kCs + x]);
            }
        return out;
    }
};

TEST(TemporalFilterMacroblock, TheSampleRuleBlockThresholdsAndBackgroundBitsInEveryKernel)
{
    Filter defaults;
    for (const Kernel &k : Kernels()) {
        if (!k.present) continue;
        SCOPED_TRACE(k.name);
        {
            // Identical blocks: the output is the input, no difference, all three planes background.
            Macroblock m;
            std::mt19937 rng(3);
            for (auto *p : {&m.cy, &m.cu, &m.cv})
                for (auto &b : *p) b = ZelUint8(rng());
            m.ry = m.cy, m.ru = m.cu, m.rv = m.cv;
            EXPECT_EQ(m.Run(k.fn, defaults.get()), 7);
            EXPECT_EQ(m.sumDiff, 0u);
            std::vector<ZelUint8> in;
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x) in.push_back(m.cy[y * Macroblock::kYs + x]);
            EXPECT_EQ(m.OutY(), in);
        }
        {
            // At the threshold a sample is blended, one above it passes; blending rounds.
            Macroblock m;
            m.Fill(100, 50);
            m.Y(m.ry, 0, 0) = 110; // e = 10 = T
            m.Y(m.ry, 1, 0) = 111; // e = 11
            m.Y(m.cy, 2, 0) = 0, m.Y(m.ry, 2, 0) = 1;
            m.Y(m.cy, 3, 0) = 1, m.Y(m.ry, 3, 0) = 0;
            m.ru[0] = 60; // e = 10 in Cb: blended, counted as changed only above 10
            EXPECT_EQ(m.Run(k.fn, defaults.get()), 7) << "one changed luma sample, SAD 23";
            EXPECT_EQ(m.sumDiff, 21u);
            const std::vector<ZelUint8> y = m.OutY();
            EXPECT_EQ(y[0], (7 * 100 + 9 * 110 + 8) >> 4);
            EXPECT_EQ(y[1], 100);
            EXPECT_EQ(y[2], 1);
            EXPECT_EQ(y[3], 0);
            EXPECT_EQ(y[4], 100);
            EXPECT_EQ(m.OutC()[0], (7 * 50 + 9 * 60 + 8) >> 4);
        }
        {
            // Two luma samples changed by 20: the luma block is not background; chroma is.
            Macroblock m;
            m.Fill(100, 50);
            m.Y(m.ry, 5, 5) = 120, m.Y(m.ry, 6, 9) = 80;
            EXPECT_EQ(m.Run(k.fn, defaults.get()), 6);
            m.rv[Macroblock::kCs + 2] = 70, m.rv[3 * Macroblock::kCs + 4] = 70; // two Cr samples changed: Cr is not background either
            EXPECT_EQ(m.Run(k.fn, defaults.get()), 2);
        }
        {
            // Brightness moved by 2 a sample (512 in all): the non-background thresholds (2, 2).
            Macroblock m;
            m.Fill(100, 50);
            std::fill(m.ry.begin(), m.ry.end(), 102);
            EXPECT_EQ(m.Run(k.fn, defaults.get()), 7) << "nothing above 2, SAD 512";
            EXPECT_EQ(m.sumDiff, 512u);
            EXPECT_EQ(m.OutY()[17], (7 * 100 + 9 * 102 + 8) >> 4);
            // By 3: every sample passes and counts as changed.
            std::fill(m.ry.begin(), m.ry.end(), 103);
            EXPECT_EQ(m.Run(k.fn, defaults.get()), 6);
            EXPECT_EQ(m.OutY()[17], 100);
            // By 1 a sample, 256 in all: still the background thresholds, but a SAD over a lower
            // limit clears the luma bit.
            Settings tight;
            tight.v[11] = 255;
            Filter f(tight);
            std::fill(m.ry.begin(), m.ry.end(), 101);
            EXPECT_EQ(m.Run(k.fn, f.get()), 6);
            EXPECT_EQ(m.sumDiff, 256u);
        }
        {
            // Chroma block threshold 64: a Cb block moved by 2 a sample (128) takes the
            // non-background thresholds and every moved sample counts.
            Macroblock m;
            m.Fill(100, 50);
            std::fill(m.ru.begin(), m.ru.end(), 53);
            EXPECT_EQ(m.Run(k.fn, defaults.get()), 5);
            EXPECT_EQ(m.OutC()[0], 50);
        }
    }
}

TEST(TemporalFilterMacroblock, TheDynamicRangeAdjustmentWritesTheScratchBlockOnlyWhenOn)
{
    Filter defaults;
    for (const Kernel &k : Kernels()) {
        if (!k.present) continue;
        SCOPED_TRACE(k.name);
        std::mt19937 rng(11);
        Macroblock m;
        for (auto *p : {&m.cy, &m.cu, &m.cv, &m.ry, &m.ru, &m.rv})
            for (auto &b : *p) b = ZelUint8(rng());
        m.scratch.fill(0xAB);
        const ZelInt off = m.Run(k.fn, defaults.get());
        const std::vector<ZelUint8> plain = m.OutY();
        for (ZelUint8 b : m.scratch) ASSERT_EQ(b, 0xAB);
        // A gain of 1 with the full range changes nothing; only the low 8 bits count.
        m.slopeY = 128 + 256, m.offsetY = 256, m.minY = 512, m.maxY = 255;
        EXPECT_EQ(m.Run(k.fn, defaults.get()), off);
        EXPECT_EQ(m.OutY(), plain);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) ASSERT_EQ(m.scratch[y * 16 + x], m.Y(m.cy, x, y));
        // minY above maxY: every adjusted sample is minY.
        m.slopeY = 200, m.offsetY = 30, m.minY = 100, m.maxY = 50;
        m.Run(k.fn, defaults.get());
        for (ZelUint8 b : m.scratch) ASSERT_EQ(b, 100);
        // offset + x * slope / 128, clipped to [minY, maxY].
        m.slopeY = 64, m.offsetY = 16, m.minY = 20, m.maxY = 200;
        m.Y(m.cy, 0, 0) = 255, m.Y(m.cy, 1, 0) = 0, m.Y(m.cy, 2, 0) = 101;
        m.Run(k.fn, defaults.get());
        EXPECT_EQ(m.scratch[0], 16 + 255 * 64 / 128);
        EXPECT_EQ(m.scratch[1], 20);
        EXPECT_EQ(m.scratch[2], 16 + 101 * 64 / 128);
    }
}

TEST(TemporalFilterMacroblock, FilteringInPlaceGivesTheSameResult)
{
    Filter defaults;
    for (const Kernel &k : Kernels()) {
        if (!k.present) continue;
        SCOPED_TRACE(k.name);
        for (int slope : {0, 150}) {
            std::mt19937 rng(5);
            Macroblock m;
            for (auto *p : {&m.cy, &m.cu, &m.cv}) {
                for (auto &b : *p) b = ZelUint8(rng());
            }
            m.ry = m.cy, m.ru = m.cu, m.rv = m.cv;
            for (auto *p : {&m.ry, &m.ru, &m.rv})
                for (auto &b : *p) b = ZelUint8(std::clamp(int(b) + int(rng() % 25) - 12, 0, 255));
            m.slopeY = slope, m.offsetY = 4, m.maxY = 235, m.minY = 16;
            const ZelInt flags = m.Run(k.fn, defaults.get());
            const auto y = m.OutY(), c = m.OutC();
            EXPECT_EQ(m.Run(k.fn, defaults.get(), true), flags);
            EXPECT_EQ(m.OutY(true), y);
            EXPECT_EQ(m.OutC(true), c);
        }
    }
}

// Random pictures, references near them and every filter and detection threshold in 0..126: the
// vector kernels give the portable kernel's output, block difference, scratch and flags.
TEST(TemporalFilterMacroblock, AllKernelsAgreeForThresholdsUpTo126)
{
    std::mt19937 rng(29);
    const std::vector<Kernel> kernels = Kernels();
    for (int round = 0; round < 3000; ++round) {
        Settings s;
        for (int i : {0, 1, 2}) s.v[i] = ZelUint16(rng() % 40);
        s.v[3] = ZelUint16(rng() % 1200), s.v[4] = ZelUint16(rng() % 300), s.v[11] = ZelUint16(rng() % 3000);
        for (int i = 5; i <= 10; ++i) s.v[i] = ZelUint16(rng() % 127);
        Filter f(s);
        Macroblock base;
        const int spread = 1 + int(rng() % 120);
        for (auto *p : {&base.cy, &base.cu, &base.cv})
            for (auto &b : *p) b = ZelUint8(rng());
        base.ry = base.cy, base.ru = base.cu, base.rv = base.cv;
        for (auto *p : {&base.ry, &base.ru, &base.rv})
            for (auto &b : *p) b = ZelUint8(std::clamp(int(b) + int(rng() % (2 * spread + 1)) - spread, 0, 255));
        if (round % 2) base.slopeY = int(rng() % 256), base.offsetY = int(rng()), base.minY = int(rng()), base.maxY = int(rng());
        Macroblock ref = base;
        const ZelInt flags = ref.Run(ZelTemporalFilterMacroblock_C, f.get());
        for (const Kernel &k : kernels) {
            if (!k.present) continue;
            Macroblock m = base;
            ASSERT_EQ(m.Run(k.fn, f.get()), flags) << k.name << " round " << round;
            ASSERT_EQ(m.sumDiff, ref.sumDiff) << k.name << " round " << round;
            ASSERT_EQ(m.OutY(), ref.OutY()) << k.name << " round " << round;
            ASSERT_EQ(m.OutC(), ref.OutC()) << k.name << " round " << round;
            ASSERT_EQ(m.scratch, ref.scratch) << k.name << " round " << round;
        }
    }
}

// Every pair of current and reference samples, laid over the planes of successive macroblocks,
// with every filter threshold at 126 (so that each pair no more than 126 apart is blended): each
// kernel writes the portable kernel's samples, (7c + 9r + 8) >> 4 where blended.
TEST(TemporalFilterMacroblock, EveryPairOfSamplesBlendsAsThePortableKernel)
{
    Settings s;
    for (int i = 5; i <= 8; ++i) s.v[i] = 126;
    Filter f(s);
    const std::vector<Kernel> kernels = Kernels();
    constexpr int kPerBlock = 256 + 2 * 64;
    for (int first = 0; first < 65536; first += kPerBlock) {
        Macroblock base;
        for (int i = 0; i < kPerBlock; ++i) {
            const int pair = (first + i) % 65536;
            const ZelUint8 c = ZelUint8(pair >> 8), r = ZelUint8(pair & 255);
            if (i < 256) {
                base.Y(base.cy, i % 16, i / 16) = c, base.Y(base.ry, i % 16, i / 16) = r;
            } else {
                const int j = (i - 256) % 64;
                auto &cur = i < 320 ? base.cu : base.cv;
                auto &ref = i < 320 ? base.ru : base.rv;
                cur[size_t(j / 8 * Macroblock::kCs + j % 8)] = c, ref[size_t(j / 8 * Macroblock::kCs + j % 8)] = r;
            }
        }
        Macroblock ref = base;
        ref.Run(ZelTemporalFilterMacroblock_C, f.get());
        const std::vector<ZelUint8> refY = ref.OutY();
        for (int i = 0; i < 256; ++i) {
            const int c = base.Y(base.cy, i % 16, i / 16), r = base.Y(base.ry, i % 16, i / 16);
            if (std::abs(c - r) <= 126) {
                ASSERT_EQ(refY[size_t(i)], (7 * c + 9 * r + 8) >> 4) << c << " " << r;
            }
        }
        for (const Kernel &k : kernels) {
            if (!k.present) continue;
            Macroblock m = base;
            m.Run(k.fn, f.get());
            ASSERT_EQ(m.OutY(), refY) << k.name << " from pair " << first;
            ASSERT_EQ(m.OutC(), ref.OutC()) << k.name << " from pair " << first;
        }
    }
}

// Above 126 the vector kernels read the threshold's low byte as a signed number and the
// difference as at most 127: 127 never fires, 128 to 255 always do. The portable kernel compares
// the full values.
TEST(TemporalFilterMacroblock, VectorKernelsReadThresholdsAbove126AsTheirLowSignedByte)
{
    Macroblock m;
    m.Fill(0, 0);
    std::fill(m.ry.begin(), m.ry.end(), 200);
    std::fill(m.ru.begin(), m.ru.end(), 200);
    std::fill(m.rv.begin(), m.rv.end(), 200);
    m.Y(m.ry, 0, 0) = 100;
    for (ZelUint16 t : {ZelUint16(127), ZelUint16(150), ZelUint16(150 + 256)}) {
        Settings s;
        s.v[3] = 65535; // the background thresholds throughout
        s.v[5] = t;
        Filter f(s);
        Macroblock portable = m;
        portable.Run(ZelTemporalFilterMacroblock_C, f.get());
        const ZelUint8 blendedFar = (9 * 200 + 8) >> 4, blendedNear = (9 * 100 + 8) >> 4;
        // Portable: e = 200 passes above any threshold below 200 and 150 + 256 blends it.
        EXPECT_EQ(portable.OutY()[1], t < 200 ? 0 : blendedFar) << t;
        EXPECT_EQ(portable.OutY()[0], t < 100 ? 0 : blendedNear) << t;
        for (const Kernel &k : Kernels()) {
            if (!k.present || k.fn == ZelTemporalFilterMacroblock_C) continue;
            Macroblock v = m;
            v.Run(k.fn, f.get());
            const bool neverFires = (t & 0xFF) == 127;
            EXPECT_EQ(v.OutY()[0], neverFires ? blendedNear : 0) << k.name << " " << t;
            EXPECT_EQ(v.OutY()[1], neverFires ? blendedFar : 0) << k.name << " " << t;
        }
    }
}

} // namespace
} // namespace temporal_filter_test

namespace temporal_filter_test {
namespace {

// The same reading in the detection counts: with a detection threshold of 200 (-56 as a signed
// byte) every sample of the vector kernels counts as changed, the 64 of each chroma block and
// only those (an 8-wide row's other lanes hold no samples), so a count limit of 64 keeps Cb's
// background bit and 63 clears Cr's. The portable kernel counts none.
TEST(TemporalFilterMacroblock, VectorKernelsCountOnlyTheBlocksOwnSamplesAsChanged)
{
    Macroblock m;
    m.Fill(90, 90);
    Settings s;
    s.v[0] = 256, s.v[1] = 64, s.v[2] = 63;
    s.v[9] = s.v[10] = 200;
    Filter f(s);
    constexpr ZelInt kAll =
        ZEL_TEMPORAL_FILTER_BackgroundY | ZEL_TEMPORAL_FILTER_BackgroundCb | ZEL_TEMPORAL_FILTER_BackgroundCr;
    for (const Kernel &k : Kernels()) {
        if (!k.present) continue;
        Macroblock v = m;
        const ZelInt expected = k.fn == ZelTemporalFilterMacroblock_C ? kAll : kAll & ~ZEL_TEMPORAL_FILTER_BackgroundCr;
        EXPECT_EQ(v.Run(k.fn, f.get()), expected) << k.name;
    }
}

} // namespace
} // namespace temporal_filter_test
