// The deblocking filter on small pictures of real macroblock records: the strength rules (intra,
// coefficients, motion, I_BL), the filters' formulas on single lines, and the three passes with
// their mode, slice, transform-size and skip rules.
#include "Video/H264/Codec/Common/ZelH264Deblock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <utility>
#include <vector>

namespace h264_deblock_test {
namespace {

// The processor is asked directly: its record is filled only while its module is up, which a
// test run alone does not bring up (the vector paths would then be left out).
bool HasSsse3()
{
    return __builtin_cpu_supports("ssse3");
}

bool HasAvx()
{
    return __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("avx");
}

bool HasAvx2()
{
    return HasAvx() && __builtin_cpu_supports("avx2");
}

// A picture of w x h macroblocks inside planes with a 16-sample margin.
struct Picture {
    static constexpr int kMargin = 16;
    int w, h, lumaPitch, chromaPitch;
    std::vector<ZelUint8> y, u, v;
    std::vector<ZelH264Mb> mbs;
    std::vector<ZelUint8> availability;
    ZelVideoCodecImage image{};

    Picture(int wMbs, int hMbs, ZelUint8 mode, int qp)
        : w(wMbs), h(hMbs), lumaPitch(16 * wMbs + 2 * kMargin), chromaPitch(8 * wMbs + 2 * kMargin),
          y(size_t(lumaPitch * (16 * hMbs + 2 * kMargin))), u(size_t(chromaPitch * (8 * hMbs + 2 * kMargin))),
          v(u.size()), mbs(size_t(wMbs * hMbs)), availability(mbs.size())
    {
        image.lumaOrigin = y.data() + kMargin * lumaPitch + kMargin;
        image.uOrigin = u.data() + kMargin * chromaPitch + kMargin;
        image.vOrigin = v.data() + kMargin * chromaPitch + kMargin;
        image.lumaPitch = ZelUint32(lumaPitch);
        image.chromaPitch = ZelUint32(chromaPitch);
        for (int a = 0; a < wMbs * hMbs; ++a) {
            ZelH264Mb &mb = mbs[size_t(a)];
            mb.mode = mode;
            mb.deblockQp = mb.deblockQpCb = mb.deblockQpCr = ZelUint8(qp);
            mb.decoded = 1;
            mb.lumaOffset = (a / wMbs) * 16 * lumaPitch + (a % wMbs) * 16;
            mb.chromaOffset = (a / wMbs) * 8 * chromaPitch + (a % wMbs) * 8;
            availability[size_t(a)] = ZelUint8((a % wMbs ? 8 : 0) | (a / wMbs ? 4 : 0));
        }
        // Blocky content along the rows: every 4-sample column stripe a flat value a few steps
        // from its neighbours, so that every vertical edge is a candidate for filtering while the
        // horizontal edges (equal samples on both sides) leave the samples as they are; a
        // column's change then tells which vertical edges were filtered.
        std::mt19937 rng(7);
        for (auto &s : y) s = ZelUint8(100 + rng() % 3);
        for (int bx = 0; bx < 4 * wMbs; ++bx) {
            const int value = 90 + int(rng() % 20);
            for (int r = 0; r < 16 * hMbs; ++r)
                for (int c = 0; c < 4; ++c) Luma(4 * bx + c, r) = ZelUint8(value);
        }
        for (int bx = 0; bx < 2 * wMbs; ++bx) {
            const int value = 120 + int(rng() % 12);
            for (int r = 0; r < 8 * hMbs; ++r)
                for (int c = 0; c < 4; ++c) Cb(4 * bx + c, r) = Cr(4 * bx + c, r) = ZelUint8(value);
        }
    }
    ZelUint8 &Luma(int x, int yy) { return image.lumaOrigin[yy * lumaPitch + x]; }
    ZelUint8 &Cb(int x, int yy) { return image.uOrigin[yy * chromaPitch + x]; }
    ZelUint8 &Cr(int x, int yy) { return image.vOrigin[yy * chromaPitch + x]; }
    void LoopFilter(ZelUint8 intraBl = 0)
    {
        ZelH264DeblockMbs_(&image, mbs.data(), availability.data(), ZelUint32(w), 0, ZelUint32(w * h - 1), intraBl);
    }
    // Whether any luma sample of column x (rows of macroblock row r) changed against a copy.
    static bool ColumnChanged(const Picture &a, const Picture &b, int x, bool luma = true)
    {
        const int rows = luma ? 16 * a.h : 8 * a.h;
        for (int r = 0; r < rows; ++r) {
            const ZelUint8 va = luma ? a.image.lumaOrigin[r * a.lumaPitch + x] : a.image.uOrigin[r * a.chromaPitch + x];
            const ZelUint8 vb = luma ? b.image.lumaOrigin[r * b.lumaPitch + x] : b.image.uOrigin[r * b.chromaPitch + x];
            if (va != vb) return true;
        }
        return false;
    }
};

// A copy whose image points at its own planes.
Picture Copy(const Picture &p)
{
    Picture c(p.w, p.h, 0, 0);
    c.y = p.y, c.u = p.u, c.v = p.v, c.mbs = p.mbs, c.availability = p.availability;
    c.image.lumaOrigin = c.y.data() + Picture::kMargin * c.lumaPitch + Picture::kMargin;
    c.image.uOrigin = c.u.data() + Picture::kMargin * c.chromaPitch + Picture::kMargin;
    c.image.vOrigin = c.v.data() + Picture::kMargin * c.chromaPitch + Picture::kMargin;
    return c;
}

TEST(H264DeblockTest, TablesHoldTheStandardsValues)
{
    const ZelH264DeblockTables &t = ZelH264DeblockTable;
    EXPECT_EQ(t.alpha[15], 0);
    EXPECT_EQ(t.alpha[16], 4);
    EXPECT_EQ(t.alpha[51], 255);
    EXPECT_EQ(t.alpha[40], 80);
    EXPECT_EQ(t.beta[16], 2);
    EXPECT_EQ(t.beta[51], 18);
    EXPECT_EQ(t.tc0[17][3], 1);
    EXPECT_EQ(t.tc0[51][1], 13);
    EXPECT_EQ(t.tc0[51][3], 25);
    for (int i = 0; i < 52; ++i) EXPECT_EQ(t.tc0[i][0] | t.tc0[i][4], 0);
    const ZelUint8 vertical[16] = {0, 2, 8, 10, 1, 3, 9, 11, 4, 6, 12, 14, 5, 7, 13, 15};
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(t.vertical.block[i], vertical[i]);
        EXPECT_EQ(t.vertical.partition[i], vertical[i] / 4);
    }
    EXPECT_EQ(t.horizontal.block[12], 10);
}

ZelH264Mb Inter(ZelUint8 mode, ZelInt16 mvx = 0, ZelInt16 mvy = 0, ZelUint8 ref = 1)
{
    ZelH264Mb mb{};
    mb.mode = mode;
    for (auto &mv : mb.mvL0) mv = {mvx, mvy};
    for (auto &r : mb.refPicId) r = ref;
    return mb;
}

TEST(H264DeblockTest, MacroblockEdgeStrengthsFollowTheRules)
{
    const ZelH264DeblockOrder &o = ZelH264DeblockTable.vertical;
    struct Case {
        const char *name;
        ZelH264Mb m, n;
        ZelUint8 intraBl;
        ZelUint8 expect[4];
    };
    ZelH264Mb intra{};
    intra.mode = ZEL_H264_MB_INTRA4x4;
    ZelH264Mb bl{};
    bl.mode = ZEL_H264_MB_INTRABL;
    ZelH264Mb blCoefs = bl;
    blCoefs.nonZeroCoefs[2] = 1; // M's block 2 sits at segment 1 of the left edge
    ZelH264Mb coefs = Inter(31);
    coefs.nonZeroCoefs[7] = 1; // N's block 7 at segment 1 (position 13)
    ZelH264Mb split = Inter(31, 0, 0, 1);
    split.mb_type = 3;
    split.refPicId[2] = 9; // partition 2 holds blocks 8 and 10: segments 2 and 3
    const Case cases[] = {
        {"intra beside inter", intra, Inter(31), 0, {4, 4, 4, 4}},
        {"inter beside intra", Inter(47), intra, 0, {4, 4, 4, 4}},
        {"skips with equal motion", Inter(47, 5, 5), Inter(47, 5, 5), 0, {0, 0, 0, 0}},
        {"skips 4 apart in y", Inter(47, 5, 9), Inter(47, 5, 5), 0, {1, 1, 1, 1}},
        {"skips 3 apart in x", Inter(47, 8, 5), Inter(47, 5, 5), 0, {0, 0, 0, 0}},
        {"skips with other pictures", Inter(47, 0, 0, 1), Inter(47, 0, 0, 2), 0, {1, 1, 1, 1}},
        {"coefficients across", Inter(47), coefs, 0, {0, 2, 0, 0}},
        {"split partitions", split, Inter(31), 0, {0, 0, 1, 1}},
        {"B_Skip keeps coefficient values only", Inter(79, 40, 0), Inter(47), 0, {0, 0, 0, 0}},
        {"I_BL pair without coefficients", bl, bl, 1, {0, 0, 0, 0}},
        {"I_BL pair with coefficients", blCoefs, bl, 1, {0, 1, 0, 0}},
        {"I_BL beside inter", bl, coefs, 1, {1, 2, 1, 1}},
        {"inter beside I_BL", coefs, bl, 1, {1, 1, 1, 1}},
        {"I_BL as intra without the flag", bl, Inter(31), 0, {4, 4, 4, 4}},
        {"I_BL beside another intra", bl, intra, 1, {4, 4, 4, 4}},
    };
    for (const Case &c : cases) {
        ZelUint8 bS[16] = {};
        ZelH264DeblockEdgeStrength_(&c.m, 1, &c.n, o.block, o.partition, o.sub, c.intraBl, bS);
        for (int s = 0; s < 4; ++s) EXPECT_EQ(bS[s], c.expect[s]) << c.name << " segment " << s;
    }
}

TEST(H264DeblockTest, InnerStrengthsFollowTheModeAndLeaveNothingUnset)
{
    const ZelH264DeblockOrder &o = ZelH264DeblockTable.vertical;
    auto inner = [&](const ZelH264Mb &mb, ZelUint8 flag) {
        ZelUint8 b[16];
        std::fill(b, b + 16, ZelUint8(0xEE));
        ZelH264DeblockInnerStrength_(&mb, o.block, o.partition, o.sub, 1, flag, b);
        return std::vector<int>(b + 4, b + 16);
    };
    ZelH264Mb intra{};
    EXPECT_EQ(inner(intra, 0), std::vector<int>(12, 3));
    ZelH264Mb bl{};
    bl.mode = ZEL_H264_MB_INTRABL;
    EXPECT_EQ(inner(bl, 0), std::vector<int>(12, 3));
    EXPECT_EQ(inner(bl, 1), std::vector<int>(12, 0));
    EXPECT_EQ(inner(Inter(47), 0), std::vector<int>(12, 0));
    ZelH264Mb bskip = Inter(79);
    bskip.mb_type = 3;
    bskip.mvL0[1] = {20, 0};
    EXPECT_EQ(inner(bskip, 0), std::vector<int>(12, 0)) << "B_Skip takes the skipped macroblock's rule";
    for (ZelUint8 mode : {ZelUint8(31), ZelUint8(159), ZelUint8(191)}) {
        ZelH264Mb m = Inter(mode);
        m.mb_type = 3;
        m.mvL0[1] = {0, 4};   // block 1: column 1, row 0 -> vertical edge 1, segment 0
        m.nonZeroCoefs[9] = 1; // block 9: column 1, row 2 -> edges 1 and 2, segment 2
        const auto b = inner(m, 0);
        EXPECT_EQ(b[0], 1) << int(mode); // edge 1 segment 0: blocks 0 and 1 apart by 4 in y
        EXPECT_EQ(b[4], 1) << int(mode); // edge 2 segment 0: blocks 1 and 4
        EXPECT_EQ(b[2], 2) << int(mode);
        EXPECT_EQ(b[6], 2) << int(mode);
        EXPECT_EQ(b[1], 0) << int(mode);
        m.mb_type = 0; // one partition: no motion test inside
        const auto single = inner(m, 0);
        EXPECT_EQ(single[0], 0) << int(mode);
    }
}

TEST(H264DeblockTest, VectorStrengthsEqualThePlainOnes)
{
    // Random pairs of macroblocks of every kind of mode (intra, I_BL with and without its rules,
    // skips, one-partition and partitioned inter, with the base-motion marker), flags mostly 0,
    // vectors near each other, anywhere in the 16-bit range or at its ends (where 16-bit
    // differences wrap), references alike or not: in both directions the inner strengths and the
    // macroblock edge's (against the pair's other macroblock) equal the plain rules, and neither
    // writes the other's entries.
    const ZelUint8 modes[] = {ZEL_H264_MB_INTRA4x4, ZEL_H264_MB_INTRA16x16, ZEL_H264_MB_INTRABL, 31, 47, 79, 159, 191};
    std::mt19937 rng(29);
    auto pick = [&](int n) { return int(rng() % unsigned(n)); };
    const ZelH264DeblockTables &t = ZelH264DeblockTable;
    const int ends[] = {-32768, -32767, 0, 32766, 32767};
    auto randomMb = [&]() {
        ZelH264Mb mb{};
        mb.mode = modes[pick(8)];
        mb.mb_type = ZelUint8(pick(2) ? 0 : 1 + pick(4));
        for (auto &f : mb.nonZeroCoefs) f = ZelUint8(pick(3) ? 0 : 1 + pick(16));
        const int spread = pick(8), base = pick(64) - 32;
        auto component = [&]() {
            return ZelInt16(spread == 0 ? pick(65536) - 32768 : spread == 1 ? ends[pick(5)] : base + pick(9) - 4);
        };
        for (auto &mv : mb.mvL0) {
            mv.x = component();
            mv.y = component();
        }
        for (auto &r : mb.refPicId) r = ZelUint8(pick(4) ? 1 : pick(3));
        return mb;
    };
    for (int round = 0; round < 20000; ++round) {
        const ZelH264Mb mb = randomMb();
        ZelH264Mb n = pick(3) ? randomMb() : mb; // a neighbour alike now and then
        if (pick(4) == 0) n.mvL0[pick(16)].x ^= ZelInt16(4);
        const ZelUint8 intraBl = ZelUint8(pick(2));
        for (ZelUint8 vertical : {ZelUint8(0), ZelUint8(1)}) {
            const ZelH264DeblockOrder &o = vertical ? t.vertical : t.horizontal;
            ZelUint8 vector[16], plain[16];
            std::fill(vector, vector + 16, ZelUint8(9));
            std::fill(plain, plain + 16, ZelUint8(9));
            ZelH264DeblockInnerStrength_Sse_(&mb, vertical, intraBl, vector);
            ZelH264DeblockInnerStrength_(&mb, o.block, o.partition, o.sub, vertical, intraBl, plain);
            ASSERT_TRUE(std::equal(vector, vector + 16, plain))
                << "inner, round " << round << " mode " << int(mb.mode) << " vertical " << int(vertical);
            std::fill(vector, vector + 16, ZelUint8(9));
            std::fill(plain, plain + 16, ZelUint8(9));
            ZelH264DeblockEdgeStrength_Sse_(&mb, vertical, &n, intraBl, vector);
            ZelH264DeblockEdgeStrength_(&mb, vertical, &n, o.block, o.partition, o.sub, intraBl, plain);
            ASSERT_TRUE(std::equal(vector, vector + 16, plain)) << "edge, round " << round << " modes " << int(mb.mode)
                                                                 << ", " << int(n.mode) << " vertical " << int(vertical);
        }
    }
}

TEST(H264DeblockTest, LinesFollowTheStrongAndNormalFilters)
{
    // One vertical edge line: p3..p0 | q0..q3.
    const int line[8] = {60, 62, 64, 66, 74, 76, 78, 80};
    const ZelUint8 alpha[2] = {50, 50}, beta[2] = {11, 11};
    auto run = [&](ZelUint8 strength, ZelUint8 tc0value) {
        std::vector<ZelUint8> block(16 * 24, 0);
        for (int r = 0; r < 16; ++r)
            for (int k = 0; k < 8; ++k) block[size_t(r * 24 + 4 + k)] = ZelUint8(line[k]);
        ZelUint8 bS[16] = {strength, strength, strength, strength};
        ZelUint8 tc0[16] = {tc0value, tc0value, tc0value, tc0value};
        ZelH264DeblockLumaV_Sse_(block.data() + 8, 24, alpha, beta, tc0, bS);
        return std::vector<int>(block.begin() + 4, block.begin() + 12);
    };
    const int p3 = 60, p2 = 62, p1 = 64, p0 = 66, q0 = 74, q1 = 76, q2 = 78, q3 = 80;
    const auto strong = run(4, 0);
    EXPECT_EQ(strong[3], (p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3);
    EXPECT_EQ(strong[2], (p2 + p1 + p0 + q0 + 2) >> 2);
    EXPECT_EQ(strong[1], (2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3);
    EXPECT_EQ(strong[4], (p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3);
    EXPECT_EQ(strong[6], (2 * q3 + 3 * q2 + q1 + q0 + p0 + 4) >> 3);
    const auto normal = run(2, 2);
    const int tc = 2 + 1 + 1;
    const int delta = std::max(-tc, std::min(tc, (((q0 - p0) << 2) + (p1 - q1) + 4) >> 3));
    EXPECT_EQ(normal[3], p0 + delta);
    EXPECT_EQ(normal[4], q0 - delta);
    EXPECT_EQ(normal[2], p1 + std::max(-2, std::min(2, (p2 + ((p0 + q0 + 1) >> 1) - (p1 << 1)) >> 1)));
    EXPECT_EQ(normal[0], p3);
    EXPECT_EQ(normal[1], p2);
    // |p0 - q0| not below alpha: untouched.
    const ZelUint8 lowAlpha[2] = {8, 8};
    std::vector<ZelUint8> block(16 * 24, 0);
    for (int r = 0; r < 16; ++r)
        for (int k = 0; k < 8; ++k) block[size_t(r * 24 + 4 + k)] = ZelUint8(line[k]);
    const auto before = block;
    const ZelUint8 bS[16] = {2, 2, 2, 2}, tc0[16] = {2, 2, 2, 2};
    ZelH264DeblockLumaV_Sse_(block.data() + 8, 24, lowAlpha, beta, tc0, bS);
    EXPECT_EQ(block, before);
}

// The two-plane chroma kernels against the plain one run on each plane with its own parameters.
using Kernel = void (*)(ZelUint8 *, ZelInt32, const ZelUint8 *, const ZelUint8 *, const ZelUint8 *,
                        const ZelUint8 *);
using PairKernel = void (*)(ZelUint8 *, ZelUint8 *, ZelInt32, const ZelUint8 *, const ZelUint8 *, const ZelUint8 *,
                            const ZelUint8 *);
void PlainPair(Kernel plain, ZelUint8 *cb, ZelUint8 *cr, ZelInt32 pitch, const ZelUint8 *alpha, const ZelUint8 *beta,
               const ZelUint8 *tc0, const ZelUint8 *bS)
{
    plain(cb, pitch, alpha, beta, tc0, bS);
    plain(cr, pitch, alpha + 2, beta + 2, tc0 + 8, bS);
}

TEST(H264DeblockTest, VectorKernelsGiveThePlainKernelsSamples)
{
    // Each kernel against its plain twin on random edges, the whole 32x32 surroundings (two
    // planes for chroma) compared so that a stray write shows too. Samples: near a random level
    // (so that the alpha/beta tests go both ways), or drawn from the extremes 0, 1, 254, 255 and
    // one level (the saturating arithmetic's edges). Strengths mix 0-4, with all-4 macroblock
    // edges for the strong filter, the quarter edges often 0 (the 8x8 transform's, which the
    // 256-bit kernels filter with the macroblock edge at once); alpha and beta small, random or
    // 0 / 255; tc0 within the table's 0-25, often at its ends.
    struct Case {
        const char *name;
        Kernel vector, plain;
        PairKernel pair;
    };
    std::vector<Case> cases = {
        {"LumaV", ZelH264DeblockLumaV_Sse_, ZelH264DeblockLumaV_C_, nullptr},
        {"LumaH", ZelH264DeblockLumaH_Sse_, ZelH264DeblockLumaH_C_, nullptr},
        {"ChromaV", nullptr, ZelH264DeblockChromaV_C_, ZelH264DeblockChromaPairV_Sse_},
        {"ChromaH", nullptr, ZelH264DeblockChromaH_C_, ZelH264DeblockChromaPairH_Sse_},
    };
    if (HasAvx2()) {
        cases.push_back({"LumaV avx2", ZelH264DeblockLumaV_Avx2_, ZelH264DeblockLumaV_C_, nullptr});
        cases.push_back({"LumaH avx2", ZelH264DeblockLumaH_Avx2_, ZelH264DeblockLumaH_C_, nullptr});
        cases.push_back({"ChromaV avx2", nullptr, ZelH264DeblockChromaV_C_, ZelH264DeblockChromaPairV_Avx2_});
        cases.push_back({"ChromaH avx2", nullptr, ZelH264DeblockChromaH_C_, ZelH264DeblockChromaPairH_Avx2_});
    }
    constexpr int kPitch = 32;
    std::mt19937 rng(20261217);
    auto pick = [&](int n) { return int(rng() % unsigned(n)); };
    auto limit = [&]() {
        switch (pick(6)) {
        case 0: return ZelUint8(0);
        case 1: return ZelUint8(255);
        case 2: return ZelUint8(pick(256));
        default: return ZelUint8(pick(64));
        }
    };
    for (const Case &c : cases) {
        for (int round = 0; round < 3000; ++round) {
            std::vector<ZelUint8> block(2 * kPitch * kPitch);
            const int level = pick(256), spread = 1 + pick(round % 3 ? 24 : 256);
            const bool extremes = round % 5 == 4;
            const int ends[5] = {0, 1, 254, 255, level};
            for (auto &s : block)
                s = extremes ? ZelUint8(ends[pick(5)])
                             : ZelUint8(std::clamp(level + pick(2 * spread + 1) - spread, 0, 255));
            ZelUint8 bS[16], tc0[16], alpha[4], beta[4];
            const bool strongEdge = pick(3) == 0;
            for (int i = 0; i < 16; ++i) {
                bS[i] = ZelUint8(pick(4) ? pick(5) : 0);
                tc0[i] = ZelUint8(pick(3) ? pick(26) : 25 * pick(2));
            }
            if (strongEdge) std::fill(bS, bS + 4, ZelUint8(4));
            if (pick(4) == 0) std::fill(bS + 4, bS + 16, ZelUint8(0));
            if (pick(3) == 0) {
                std::fill(bS + 4, bS + 8, ZelUint8(0));
                std::fill(bS + 12, bS + 16, ZelUint8(0));
            }
            for (int e = 0; e < 4; ++e) {
                alpha[e] = limit();
                beta[e] = pick(4) ? ZelUint8(pick(20)) : limit();
            }
            auto plain = block;
            ZelUint8 *cb = block.data() + 8 * kPitch + 8, *cr = cb + kPitch * kPitch;
            ZelUint8 *plainCb = plain.data() + 8 * kPitch + 8, *plainCr = plainCb + kPitch * kPitch;
            if (c.pair) {
                c.pair(cb, cr, kPitch, alpha, beta, tc0, bS);
                PlainPair(c.plain, plainCb, plainCr, kPitch, alpha, beta, tc0, bS);
            } else {
                c.vector(cb, kPitch, alpha, beta, tc0, bS);
                c.plain(plainCb, kPitch, alpha, beta, tc0, bS);
            }
            ASSERT_EQ(block, plain) << c.name << " round " << round;
        }
    }
}

TEST(H264DeblockTest, MacroblockEdgesGiveThePlainPathsSamples)
{
    // One direction of a macroblock through the vector path (limits and tc0 per group of lines,
    // both chroma planes in one call; tc0 by compares, or by shuffles) against the plain kernels
    // plane by plane: random strengths
    // (all-4 macroblock edges, all-0 groups, everything 0), QPs over the whole range with a
    // neighbour's own, offsets beyond the index range both ways, no neighbour, no chroma.
    constexpr int kPitch = 48, kChromaPitch = 32;
    // The SSE2 path, the SSSE3 one (tc0 by shuffles), the AVX one (the same with the kernels
    // inlined, in the VEX encoding) and the AVX2 one (two edges a 256-bit register) where the
    // processor has them.
    std::vector<std::pair<const char *, ZelH264DeblockMbEdgesFn>> kernels = {{"sse2", ZelH264DeblockMbEdges_}};
    if (HasSsse3()) kernels.emplace_back("ssse3", ZelH264DeblockMbEdges_Ssse3_);
    if (HasAvx()) kernels.emplace_back("avx", ZelH264DeblockMbEdges_Avx_);
    if (HasAvx2()) kernels.emplace_back("avx2", ZelH264DeblockMbEdges_Avx2_);
    std::mt19937 rng(1229);
    auto pick = [&](int n) { return int(rng() % unsigned(n)); };
    for (int round = 0; round < 3000; ++round) {
        std::vector<ZelUint8> planes(kPitch * kPitch + 2 * kChromaPitch * kChromaPitch);
        const int level = pick(256), spread = 1 + pick(round % 2 ? 12 : 128);
        for (auto &v : planes) v = ZelUint8(std::clamp(level + pick(2 * spread + 1) - spread, 0, 255));
        ZelUint8 bS[16];
        for (auto &b : bS) b = ZelUint8(pick(3) ? pick(5) : 0);
        if (pick(3) == 0) std::fill(bS, bS + 4, ZelUint8(4));
        if (pick(5) == 0) {
            const int group = pick(4);
            std::fill(bS + 4 * group, bS + 4 * group + 4, ZelUint8(0));
        }
        if (pick(4) == 0) {
            std::fill(bS + 4, bS + 8, ZelUint8(0));
            std::fill(bS + 12, bS + 16, ZelUint8(0));
        }
        if (pick(20) == 0) std::fill(bS, bS + 16, ZelUint8(0));
        ZelH264Mb neighbour{};
        neighbour.deblockQp = ZelUint8(pick(52));
        neighbour.deblockQpCb = ZelUint8(pick(52));
        neighbour.deblockQpCr = ZelUint8(pick(52));
        const ZelUint8 qps[3] = {ZelUint8(pick(52)), ZelUint8(pick(52)), ZelUint8(pick(52))};
        const ZelInt8 offsetA = ZelInt8(pick(25) - 12), offsetB = ZelInt8(pick(25) - 12);
        const bool withNeighbour = pick(5) != 0, withChroma = pick(6) != 0;
        const ZelUint8 vertical = ZelUint8(pick(2));
        auto run = [&](std::vector<ZelUint8> &p, ZelH264DeblockMbEdgesFn f) {
            ZelUint8 *luma = p.data() + 16 * kPitch + 16;
            ZelUint8 *cb = p.data() + kPitch * kPitch + 8 * kChromaPitch + 8;
            ZelUint8 *cr = cb + kChromaPitch * kChromaPitch;
            f(luma, vertical, kPitch, withChroma ? cb : nullptr, withChroma ? cr : nullptr, kChromaPitch, qps,
              withNeighbour ? &neighbour : nullptr, bS, offsetA, offsetB);
        };
        auto plain = planes;
        run(plain, ZelH264DeblockMbEdges_C_);
        for (const auto &[name, f] : kernels) {
            auto vector = planes;
            run(vector, f);
            ASSERT_EQ(vector, plain) << name << " round " << round;
        }
    }
}

TEST(H264DeblockTest, WholeMacroblockPathsGiveThePlainPicture)
{
    // The loop filter pass over random 4x3 pictures, each macroblock of a random kind (intra,
    // I_BL, skipped, one-partition and partitioned inter), coefficients, vectors near each other,
    // references, 8x8 transform, QPs, offsets, chroma on or off and slice edges: the AVX and AVX2
    // paths (strengths and both directions inlined; the strong filter in 256-bit registers)
    // against the composition of the pieces on the plain kernels, picture by picture. The pass's kernel pointers are put back afterwards.
    struct Restore {
        ZelH264DeblockMbEdgesFn edges = ZelH264DeblockMbEdges;
        ZelH264DeblockMbDirectionsFn directions = ZelH264DeblockMbDirections;
        ~Restore() { ZelH264DeblockMbEdges = edges, ZelH264DeblockMbDirections = directions; }
    } restore;
    std::vector<std::pair<const char *, ZelH264DeblockMbDirectionsFn>> paths = {
        {"composed", ZelH264DeblockMbDirections_}};
    if (HasAvx()) paths.emplace_back("avx", ZelH264DeblockMbDirections_Avx_);
    if (HasAvx() && __builtin_cpu_supports("avx2")) paths.emplace_back("avx2", ZelH264DeblockMbDirections_Avx2_);
    const ZelUint8 modes[] = {ZEL_H264_MB_INTRA4x4, ZEL_H264_MB_INTRA16x16, ZEL_H264_MB_INTRABL, 31, 47, 79, 159};
    std::mt19937 rng(20261230);
    auto pick = [&](int n) { return int(rng() % unsigned(n)); };
    for (int round = 0; round < 1500; ++round) {
        Picture p(4, 3, ZEL_H264_MB_INTER, 30);
        const int level = pick(256), spread = 1 + pick(round % 2 ? 10 : 60);
        for (auto *plane : {&p.y, &p.u, &p.v})
            for (auto &s : *plane) s = ZelUint8(std::clamp(level + pick(2 * spread + 1) - spread, 0, 255));
        const int offsetA = pick(13) - 6, offsetB = pick(13) - 6;
        for (size_t a = 0; a < p.mbs.size(); ++a) {
            ZelH264Mb &mb = p.mbs[a];
            mb.mode = modes[pick(7)];
            mb.mb_type = ZelUint8(pick(2) ? 0 : 1 + pick(3));
            mb.transform_size_8x8_flag = ZelUint8(pick(4) == 0);
            for (auto &f : mb.nonZeroCoefs) f = ZelUint8(pick(3) ? 0 : 1 + pick(4));
            const int bx = pick(16) - 8, by = pick(16) - 8;
            for (auto &mv : mb.mvL0) mv = {ZelInt16(bx + pick(9) - 4), ZelInt16(by + pick(9) - 4)};
            for (auto &r : mb.refPicId) r = ZelUint8(pick(4) ? 0 : pick(2));
            mb.deblockQp = ZelUint8(20 + pick(32));
            mb.deblockQpCb = ZelUint8(20 + pick(32));
            mb.deblockQpCr = ZelUint8(20 + pick(32));
            mb.filterOffsetA = ZelInt8(offsetA), mb.filterOffsetB = ZelInt8(offsetB);
            mb.disable_deblocking_filter_idc = ZelUint8(pick(6) == 0 ? 4 + pick(3) : pick(5) == 0 ? 2 : 0);
            if (pick(5) == 0) p.availability[a] = 0; // a slice starts here
        }
        const ZelUint8 intraBl = ZelUint8(pick(2));
        Picture plain = Copy(p);
        ZelH264DeblockMbEdges = ZelH264DeblockMbEdges_C_;
        ZelH264DeblockMbDirections = ZelH264DeblockMbDirections_;
        plain.LoopFilter(intraBl);
        ZelH264DeblockMbEdges = restore.edges;
        for (const auto &[name, path] : paths) {
            Picture vector = Copy(p);
            ZelH264DeblockMbDirections = path;
            vector.LoopFilter(intraBl);
            ASSERT_EQ(vector.y, plain.y) << name << " round " << round;
            ASSERT_EQ(vector.u, plain.u) << name << " round " << round;
            ASSERT_EQ(vector.v, plain.v) << name << " round " << round;
        }
    }
}

TEST(H264DeblockTest, VectorKernelsStayInsideAMacroblockAtThePicturesEdge)
{
    // A macroblock at the picture's top-left corner in exactly sized heap planes (16x16 luma,
    // 8x8 per chroma plane): with the macroblock edge's strengths 0 the kernels read and write
    // nothing outside (the address sanitizer reports any access), and filter as the plain ones.
    std::mt19937 rng(8);
    for (int round = 0; round < 200; ++round) {
        auto plane = [&](int n) {
            std::unique_ptr<ZelUint8[]> p(new ZelUint8[size_t(n * n)]);
            for (int i = 0; i < n * n; ++i) p[size_t(i)] = ZelUint8(100 + rng() % 12);
            return p;
        };
        ZelUint8 bS[16] = {}, tc0[16], alpha[4] = {40, 40, 40, 40}, beta[4] = {12, 12, 12, 12};
        for (int i = 4; i < 16; ++i) bS[i] = ZelUint8(1 + rng() % 3);
        for (auto &t : tc0) t = ZelUint8(rng() % 26);
        for (int vertical = 0; vertical < 2; ++vertical) {
            auto luma = plane(16), cb = plane(8), cr = plane(8);
            std::vector<ZelUint8> plainLuma(luma.get(), luma.get() + 256), plainCb(cb.get(), cb.get() + 64),
                plainCr(cr.get(), cr.get() + 64);
            (vertical ? ZelH264DeblockLumaV_Sse_ : ZelH264DeblockLumaH_Sse_)(luma.get(), 16, alpha, beta, tc0, bS);
            (vertical ? ZelH264DeblockLumaV_C_ : ZelH264DeblockLumaH_C_)(plainLuma.data(), 16, alpha, beta, tc0, bS);
            (vertical ? ZelH264DeblockChromaPairV_Sse_ : ZelH264DeblockChromaPairH_Sse_)(cb.get(), cr.get(), 8, alpha,
                                                                                        beta, tc0, bS);
            PlainPair(vertical ? ZelH264DeblockChromaV_C_ : ZelH264DeblockChromaH_C_, plainCb.data(), plainCr.data(),
                      8, alpha, beta, tc0, bS);
            ASSERT_TRUE(std::equal(plainLuma.begin(), plainLuma.end(), luma.get())) << round;
            ASSERT_TRUE(std::equal(plainCb.begin(), plainCb.end(), cb.get())) << round;
            ASSERT_TRUE(std::equal(plainCr.begin(), plainCr.end(), cr.get())) << round;
        }
    }
}

TEST(H264DeblockTest, MacroblockEdgesReadOnlyTheSamplesTheirEdgesNeed)
{
    // One direction of a macroblock in heap planes of exactly the samples its edges read: the
    // macroblock and its four luma (two chroma) lines before it across the edge, nothing else (the
    // address sanitizer reports any access outside). Each path against the plain one, with the
    // macroblock edge filtered (strong or not) and the strengths' shapes that pick the vector
    // paths' forms: all inner edges, the middle one only, the quarter ones only, none.
    std::vector<std::pair<const char *, ZelH264DeblockMbEdgesFn>> paths = {{"sse2", ZelH264DeblockMbEdges_}};
    if (HasSsse3()) paths.emplace_back("ssse3", ZelH264DeblockMbEdges_Ssse3_);
    if (HasAvx()) paths.emplace_back("avx", ZelH264DeblockMbEdges_Avx_);
    if (HasAvx2()) paths.emplace_back("avx2", ZelH264DeblockMbEdges_Avx2_);
    struct Shape {
        ZelUint8 edge, quarter, middle;
    };
    const Shape shapes[] = {{2, 1, 3}, {1, 0, 2}, {4, 0, 3}, {3, 2, 0}, {2, 0, 0}, {4, 3, 3}};
    std::mt19937 rng(45);
    ZelH264Mb neighbour{};
    neighbour.deblockQp = neighbour.deblockQpCb = neighbour.deblockQpCr = 40;
    const ZelUint8 qps[3] = {38, 41, 36};
    for (const Shape &shape : shapes) {
        ZelUint8 bS[16];
        for (int i = 0; i < 16; ++i) bS[i] = i < 4 ? shape.edge : i / 4 == 2 ? shape.middle : shape.quarter;
        for (ZelUint8 vertical = 0; vertical < 2; ++vertical) {
            // Luma 16 + 4 lines across the edge, chroma 8 + 2, the macroblock's first sample at
            // (4, 0) or (0, 4).
            const int lumaW = vertical ? 20 : 16, lumaH = vertical ? 16 : 20;
            const int chromaW = vertical ? 10 : 8, chromaH = vertical ? 8 : 10;
            auto fill = [&](int n) {
                std::vector<ZelUint8> v(static_cast<size_t>(n));
                for (auto &s : v) s = ZelUint8(96 + rng() % 24);
                return v;
            };
            const auto luma = fill(lumaW * lumaH), cb = fill(chromaW * chromaH), cr = fill(chromaW * chromaH);
            auto run = [&](ZelH264DeblockMbEdgesFn f, std::vector<ZelUint8> &y, std::vector<ZelUint8> &u,
                           std::vector<ZelUint8> &v) {
                std::unique_ptr<ZelUint8[]> hy(new ZelUint8[y.size()]), hu(new ZelUint8[u.size()]),
                    hv(new ZelUint8[v.size()]);
                std::copy(y.begin(), y.end(), hy.get());
                std::copy(u.begin(), u.end(), hu.get());
                std::copy(v.begin(), v.end(), hv.get());
                const int lumaAt = vertical ? 4 : 4 * lumaW, chromaAt = vertical ? 2 : 2 * chromaW;
                f(hy.get() + lumaAt, vertical, lumaW, hu.get() + chromaAt, hv.get() + chromaAt, chromaW, qps,
                  &neighbour, bS, 0, 0);
                std::copy(hy.get(), hy.get() + y.size(), y.begin());
                std::copy(hu.get(), hu.get() + u.size(), u.begin());
                std::copy(hv.get(), hv.get() + v.size(), v.begin());
            };
            auto plainY = luma, plainU = cb, plainV = cr;
            run(ZelH264DeblockMbEdges_C_, plainY, plainU, plainV);
            ASSERT_NE(plainY, luma) << "the edges filter something";
            for (const auto &[name, f] : paths) {
                auto y = luma, u = cb, v = cr;
                run(f, y, u, v);
                ASSERT_EQ(y, plainY) << name << " shape " << int(shape.edge) << int(shape.quarter)
                                     << int(shape.middle) << " vertical " << int(vertical);
                ASSERT_EQ(u, plainU) << name;
                ASSERT_EQ(v, plainV) << name;
            }
        }
    }
}

TEST(H264DeblockTest, VectorKernelsMatchOnEverySampleStepAcrossAnEdge)
{
    // Every p0/q0 pair, with p1/q1 (and p2/q2) at either extreme or nearby and every tc0 in
    // turn; alpha and beta 255 so that nearly every line is filtered: the normal filter's
    // saturating delta and side steps against the plain equations on all their inputs' ends.
    // Sixteen lines per call: a horizontal edge's sixteen columns (luma), eight per plane (chroma).
    constexpr int kPitch = 16;
    const ZelUint8 alpha[4] = {255, 255, 255, 255}, beta[4] = {255, 255, 255, 255};
    struct Side {
        bool absolute;
        int value; // the sample, or its distance from p0 / q0
    };
    const Side sides[] = {{true, 0}, {true, 255}, {false, -1}, {false, 1}, {false, -9}};
    std::vector<ZelUint8> luma(8 * kPitch), plain(8 * kPitch), cb(8 * kPitch), cr(8 * kPitch), plainCb, plainCr;
    // bS 1 to 3 take one path (tc0 is the kernel's input); 4 on all four is the strong filter.
    for (int strength : {1, 4}) {
        for (int tc : {0, 1, 2, 4, 7, 12, 18, 25}) {
            if (strength == 4 && tc) break;
            ZelUint8 bS[16], tc0[16];
            // The first edge only (the buffers hold its eight rows).
            std::fill(bS, bS + 16, ZelUint8(0));
            std::fill(bS, bS + 4, ZelUint8(strength));
            std::fill(tc0, tc0 + 16, ZelUint8(tc));
            for (int p0 = 0; p0 < 256; ++p0) {
                for (int q0Base = 0; q0Base < 256; q0Base += 16) {
                    for (const Side &side : sides) {
                        auto at = [&](int centre) {
                            return ZelUint8(side.absolute ? side.value : std::clamp(centre + side.value, 0, 255));
                        };
                        for (int col = 0; col < 16; ++col) {
                            const int q0 = q0Base + col;
                            const ZelUint8 column[8] = {at(p0 - 3), at(p0), at(p0), ZelUint8(p0),
                                                        ZelUint8(q0), at(q0), at(q0), at(q0 + 3)};
                            for (int r = 0; r < 8; ++r) luma[size_t(r * kPitch + col)] = column[r];
                            if (col < 8) {
                                for (int r = 0; r < 8; ++r) cb[size_t(r * kPitch + col)] = column[r];
                            } else {
                                for (int r = 0; r < 8; ++r) cr[size_t(r * kPitch + col - 8)] = column[7 - r];
                            }
                        }
                        plain = luma, plainCb = cb, plainCr = cr;
                        ZelH264DeblockLumaH_Sse_(luma.data() + 4 * kPitch, kPitch, alpha, beta, tc0, bS);
                        ZelH264DeblockLumaH_C_(plain.data() + 4 * kPitch, kPitch, alpha, beta, tc0, bS);
                        ASSERT_EQ(luma, plain) << "bS " << strength << " tc0 " << tc << " p0 " << p0 << " side " << side.value;
                        ZelH264DeblockChromaPairH_Sse_(cb.data() + 4 * kPitch, cr.data() + 4 * kPitch, kPitch, alpha,
                                                       beta, tc0, bS);
                        PlainPair(ZelH264DeblockChromaH_C_, plainCb.data() + 4 * kPitch, plainCr.data() + 4 * kPitch,
                                  kPitch, alpha, beta, tc0, bS);
                        ASSERT_EQ(cb, plainCb) << "bS " << strength << " tc0 " << tc << " p0 " << p0;
                        ASSERT_EQ(cr, plainCr) << "bS " << strength << " tc0 " << tc << " p0 " << p0;
                    }
                }
            }
        }
    }
}

TEST(H264DeblockTest, SkippedModeAndPictureEdgesAreLeftAlone)
{
    Picture p(3, 3, ZEL_H264_MB_INTRA16x16, 36);
    p.mbs[4].disable_deblocking_filter_idc = 1;
    Picture before = Copy(p);
    p.LoopFilter();
    EXPECT_EQ(p.mbs[4].deblocked, 0);
    EXPECT_EQ(p.mbs[3].deblocked, 1);
    // Macroblock 4 (column 16..31, rows 16..31): its own edges unfiltered, so its samples away
    // from its right and lower edges stay; its right neighbour filters into columns 29..31.
    for (int yy = 16; yy < 29; ++yy)
        for (int x = 16; x < 29; ++x) ASSERT_EQ(p.Luma(x, yy), before.Luma(x, yy)) << x << "," << yy;
    bool rightEdgeChanged = false;
    for (int yy = 16; yy < 32; ++yy) rightEdgeChanged |= p.Luma(31, yy) != before.Luma(31, yy);
    EXPECT_TRUE(rightEdgeChanged);
    // The margins around the picture never change.
    for (int yy = -Picture::kMargin; yy < 0; ++yy)
        for (int x = -Picture::kMargin; x < 48; ++x) ASSERT_EQ(p.Luma(x, yy), before.Luma(x, yy));
    for (int yy = 0; yy < 48; ++yy)
        for (int x = -Picture::kMargin; x < 0; ++x) ASSERT_EQ(p.Luma(x, yy), before.Luma(x, yy));
}

TEST(H264DeblockTest, SliceBoundariesFollowTheModes)
{
    // Macroblock 1 starts a new slice: its left neighbour is in another slice.
    for (ZelUint8 mode : {ZelUint8(0), ZelUint8(2), ZelUint8(3), ZelUint8(4), ZelUint8(5), ZelUint8(6)}) {
        SCOPED_TRACE(int(mode));
        Picture p(2, 1, ZEL_H264_MB_INTRA4x4, 36);
        for (auto &mb : p.mbs) mb.disable_deblocking_filter_idc = mode;
        p.availability[1] = 0;
        const Picture before = Copy(p);
        p.LoopFilter();
        const bool acrossFiltered = mode == 0 || mode == 4;
        EXPECT_EQ(Picture::ColumnChanged(p, before, 15), acrossFiltered);
        EXPECT_EQ(Picture::ColumnChanged(p, before, 16), acrossFiltered);
        // Chroma only for modes 0 to 3.
        EXPECT_EQ(Picture::ColumnChanged(p, before, 3, false), mode <= 3);
        // The second stage filters the boundary of a two-stage picture, and only it.
        if (acrossFiltered) continue;
        const Picture afterLoop = Copy(p);
        ZelH264DeblockPicture_(&p.image, p.mbs.data(), p.availability.data(), 2, 2, 0);
        EXPECT_TRUE(Picture::ColumnChanged(p, afterLoop, 16));
        EXPECT_FALSE(Picture::ColumnChanged(p, afterLoop, 4));
        EXPECT_EQ(Picture::ColumnChanged(p, afterLoop, 8, false), mode <= 3) << "the chroma boundary";
    }
    // One slice: the slice-boundary pass changes nothing.
    Picture single(3, 2, ZEL_H264_MB_INTRA4x4, 36);
    const Picture before = Copy(single);
    ZelH264DeblockPicture_(&single.image, single.mbs.data(), single.availability.data(), 3, 6, 0);
    EXPECT_EQ(single.y, before.y);
    EXPECT_EQ(single.u, before.u);
}

TEST(H264DeblockTest, TransformSizeLowOffsetsAndTheDeblockedMarker)
{
    Picture p(1, 1, ZEL_H264_MB_INTRA8x8, 36);
    p.mbs[0].transform_size_8x8_flag = 1;
    const Picture before = Copy(p);
    p.LoopFilter();
    for (int x : {3, 4, 11, 12}) EXPECT_FALSE(Picture::ColumnChanged(p, before, x)) << x;
    EXPECT_TRUE(Picture::ColumnChanged(p, before, 7));
    EXPECT_TRUE(Picture::ColumnChanged(p, before, 8));
    EXPECT_TRUE(Picture::ColumnChanged(p, before, 4, false)) << "the chroma inner edge";
    // Marked: a second run changes nothing.
    const Picture once = Copy(p);
    p.LoopFilter();
    EXPECT_EQ(p.y, once.y);

    // qPav + offset below 16: alpha is 0 and nothing is filtered.
    Picture low(2, 2, ZEL_H264_MB_INTRA4x4, 20);
    for (auto &mb : low.mbs) mb.filterOffsetA = -6;
    const Picture lowBefore = Copy(low);
    low.LoopFilter();
    EXPECT_EQ(low.y, lowBefore.y);
    EXPECT_EQ(low.u, lowBefore.u);
    // An index above 51 is clipped: still filters.
    Picture high(2, 2, ZEL_H264_MB_INTRA4x4, 51);
    for (auto &mb : high.mbs) mb.filterOffsetA = 12, mb.filterOffsetB = 12;
    const Picture highBefore = Copy(high);
    high.LoopFilter();
    EXPECT_NE(high.y, highBefore.y);
}

TEST(H264DeblockTest, InterLayerPassFiltersIntraMacroblocksOnly)
{
    Picture p(3, 1, ZEL_H264_MB_INTRA4x4, 36);
    p.mbs[1] = Inter(31);
    p.mbs[1].lumaOffset = 16, p.mbs[1].chromaOffset = 8, p.mbs[1].deblockQp = 36;
    const Picture before = Copy(p);
    ZelH264DeblockMbRange_(&p.image, p.mbs.data(), p.availability.data(), 3, 0, 2, 0, 0, 0, 0);
    for (int x = 16; x < 32; ++x) EXPECT_FALSE(Picture::ColumnChanged(p, before, x)) << x;
    EXPECT_FALSE(Picture::ColumnChanged(p, before, 15)) << "the edge towards the inter macroblock";
    EXPECT_TRUE(Picture::ColumnChanged(p, before, 4));
    EXPECT_TRUE(Picture::ColumnChanged(p, before, 36));
    EXPECT_EQ(p.mbs[0].deblocked, 0) << "the marker is neither read nor written";
    // Mode 1 filters nothing; mode 6 filters luma like 3 and leaves chroma.
    Picture off(2, 1, ZEL_H264_MB_INTRA4x4, 36);
    const Picture offBefore = Copy(off);
    ZelH264DeblockMbRange_(&off.image, off.mbs.data(), off.availability.data(), 2, 0, 1, 0, 1, 0, 0);
    EXPECT_EQ(off.y, offBefore.y);
    ZelH264DeblockMbRange_(&off.image, off.mbs.data(), off.availability.data(), 2, 0, 1, 0, 6, 0, 0);
    EXPECT_NE(off.y, offBefore.y);
    EXPECT_EQ(off.u, offBefore.u);
    EXPECT_EQ(off.v, offBefore.v);
}

} // namespace
} // namespace h264_deblock_test
