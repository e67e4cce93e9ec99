// The CAVLC residual parser: the shared tables are complete prefix codes with the holes the
// parser fills; writer-to-parser round trips over generated blocks of every class, start, 8x8
// part and narrowed range, with the remapping walked through every admissible pair; the
// parser's own cases; its refusals; and reads that never leave the buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "Video/H264/Codec/Decoder/ZelH264DecVlc.h"
#include "Video/H264/Codec/Encoder/ZelH264EncVlc.h"
#include "Video/H264/Common/ZelH264CavlcTables.h"
#include "common/ZelAssertionRegex.h"

namespace {

using namespace zel::h264;

// Bits from a text of 0 and 1 (spaces ignored) into an exactly sized heap block: any read
// beyond it is a fault the address sanitizer reports.
struct BitText {
    ZelUint8 *bytes = nullptr;
    ZelBitstream bs{};
    explicit BitText(const std::string &text)
    {
        std::vector<ZelUint8> v;
        int n = 0;
        for (char c : text) {
            if (c == ' ') continue;
            if (n % 8 == 0) v.push_back(0);
            if (c == '1') v.back() |= ZelUint8(0x80 >> (n % 8));
            ++n;
        }
        bytes = static_cast<ZelUint8 *>(std::malloc(v.empty() ? 1 : v.size()));
        if (!v.empty()) std::memcpy(bytes, v.data(), v.size());
        ZelBitstreamConstruct(&bs, bytes, ZelUint(v.size()), 0);
    }
    ~BitText() { std::free(bytes); }
    BitText(const BitText &) = delete;
    BitText &operator=(const BitText &) = delete;
};

double KraftSum(const VlcCode *codes, std::size_t n)
{
    double s = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (codes[i].length != 0) s += 1.0 / double(1u << codes[i].length);
    return s;
}

bool PrefixFree(const std::vector<VlcCode> &codes)
{
    for (std::size_t i = 0; i < codes.size(); ++i)
        for (std::size_t j = 0; j < codes.size(); ++j) {
            if (i == j) continue;
            const VlcCode a = codes[i], b = codes[j];
            if (a.length <= b.length && (b.value >> (b.length - a.length)) == a.value) return false;
        }
    return true;
}

TEST(H264DecVlc, SharedTablesAreCompletePrefixCodesButForTheirKnownHoles)
{
    // coeff_token: the four 4x4 classes lack fifteen, thirteen and ten zero bits (0 <= nC < 8)
    // and two six-bit codes (8 <= nC); chroma DC is complete.
    const double holes[5] = {1.0 / 32768, 1.0 / 8192, 1.0 / 1024, 2.0 / 64, 0};
    for (int c = 0; c < 5; ++c) {
        std::vector<VlcCode> codes;
        for (const auto &row : kCoeffToken[c])
            for (const VlcCode &v : row)
                if (v.length != 0) codes.push_back(v);
        EXPECT_EQ(codes.size(), c == 4 ? 14u : 62u) << c;
        EXPECT_TRUE(PrefixFree(codes)) << c;
        EXPECT_DOUBLE_EQ(KraftSum(codes.data(), codes.size()) + holes[c], 1.0) << c;
    }
    for (std::size_t r = 0; r < kTotalZeros4x4.size(); ++r) {
        std::vector<VlcCode> codes(kTotalZeros4x4[r].begin(), kTotalZeros4x4[r].begin() + (16 - r));
        EXPECT_TRUE(PrefixFree(codes)) << r;
        EXPECT_DOUBLE_EQ(KraftSum(codes.data(), codes.size()), r == 0 ? 1.0 - 1.0 / 512 : 1.0) << r;
    }
    for (const auto &row : kTotalZerosChromaDc420) EXPECT_DOUBLE_EQ(KraftSum(row.data(), row.size()), 1.0);
    for (const auto &row : kTotalZerosChromaDc422) EXPECT_DOUBLE_EQ(KraftSum(row.data(), row.size()), 1.0);
    for (std::size_t r = 0; r < 6; ++r) EXPECT_DOUBLE_EQ(KraftSum(kRunBefore[r].data(), r + 2), 1.0) << r;
    EXPECT_DOUBLE_EQ(KraftSum(kRunBefore[6].data(), 15) + 1.0 / 2048, 1.0);
    // The scans: Table 8-13's order, and the 8x8 one begins (0,0) (1,0) (0,1) (0,2).
    const ScanPos s4[16] = {{0, 0}, {1, 0}, {0, 1}, {0, 2}, {1, 1}, {2, 0}, {3, 0}, {2, 1},
                            {1, 2}, {0, 3}, {1, 3}, {2, 2}, {3, 1}, {3, 2}, {2, 3}, {3, 3}};
    for (int i = 0; i < 16; ++i) EXPECT_TRUE(kScan4x4[i].x == s4[i].x && kScan4x4[i].y == s4[i].y) << i;
    EXPECT_TRUE(kScan8x8[3].x == 0 && kScan8x8[3].y == 2);
    EXPECT_TRUE(kScan8x8[63].x == 7 && kScan8x8[63].y == 7);
    // Remapping orders: 61 distinct pairs each; order 0 starts (1,1) (2,2) (3,3) (1,0) (2,1);
    // order 1 ends with its fixed run of seven.
    for (int o = 0; o < 3; ++o) {
        int ranked = 0;
        for (int tc = 1; tc <= 16; ++tc)
            for (int t1 = 0; t1 < 4; ++t1) ranked += kRemapOrders.rank[o][tc][t1] != 0;
        EXPECT_EQ(ranked, 61) << o;
    }
    const std::uint8_t start0[5] = {PackPair(1, 1), PackPair(2, 2), PackPair(3, 3), PackPair(1, 0), PackPair(2, 1)};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(kRemapOrders.pairs[0][i], start0[i]) << i;
    const std::uint8_t tail1[7] = {PackPair(15, 0), PackPair(15, 1), PackPair(15, 2), PackPair(16, 3),
                                   PackPair(16, 0), PackPair(16, 1), PackPair(16, 2)};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(kRemapOrders.pairs[1][54 + i], tail1[i]) << i;
}

struct BlockArgs {
    ZelUint stride, start, end, maxNum, cls, remapNc, tcBound, t1Bound;
    bool is8x8;
    ZelUint part;
};

// The positions a block of these arguments covers, in the destination's layout.
std::vector<int> Positions(const BlockArgs &a)
{
    std::vector<int> out;
    for (ZelUint p = a.start; p <= a.end; ++p) {
        const ScanPos s = a.is8x8 ? kScan8x8[4 * p + a.part] : a.maxNum == 4 ? kScan2x2[p] : kScan4x4[p];
        out.push_back(s.x + int(a.stride) * s.y);
    }
    return out;
}

// Writes every block into one stream, then parses them all back.
void RoundTrip(const std::vector<std::pair<BlockArgs, std::vector<ZelInt16>>> &blocks, const std::string &what)
{
    std::vector<ZelUint8> buf(blocks.size() * 64 + 16, 0);
    ZelBitstream w;
    ZelBitstreamConstruct(&w, buf.data(), ZelUint(buf.size()), 0);
    std::vector<ZelUint> written;
    std::vector<ZelUint8> totals;
    for (const auto &[a, block] : blocks) {
        ZelUint8 tc = 0;
        written.push_back(ZelPutResidualBlockCavlc(&w, block.data(), a.stride, a.start, a.end, a.maxNum, a.cls, a.remapNc,
                                                   a.tcBound, a.t1Bound, &tc, a.is8x8, a.part));
        totals.push_back(tc);
    }
    ZelBitstream r;
    ZelBitstreamConstruct(&r, buf.data(), (w.bitPos + 7) / 8, 0);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const auto &[a, block] = blocks[i];
        std::vector<ZelInt16> got(block.size(), 0);
        ZelUint8 tc = 99;
        const ZelUint bits = ZelGetResidualBlockCavlc(&r, got.data(), a.stride, a.start, a.end, a.maxNum, a.cls, a.remapNc,
                                                      a.tcBound, a.t1Bound, &tc, a.is8x8, a.part);
        ASSERT_EQ(bits, written[i]) << what << " block " << i;
        ASSERT_EQ(tc, totals[i]) << what << " block " << i;
        std::vector<ZelInt16> expected(block.size(), 0);
        for (int p : Positions(a)) expected[p] = block[p];
        ASSERT_EQ(got, expected) << what << " block " << i;
    }
    EXPECT_EQ(r.bitPos, w.bitPos) << what;

    // The same blocks again through one window held over all of them, as a macroblock's parse
    // holds it: the same bits, counts and coefficients, and the same position at the end.
    ZelBitstream held;
    ZelBitstreamConstruct(&held, buf.data(), (w.bitPos + 7) / 8, 0);
    ZelH264CavlcReader window(&held);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const auto &[a, block] = blocks[i];
        std::vector<ZelInt16> got(block.size(), 0);
        ZelUint8 tc = 99;
        const ZelUint bits = ZelH264CavlcResidualBlock_(window, got.data(), a.stride, a.start, a.end, a.maxNum, a.cls,
                                                        a.remapNc, a.tcBound, a.t1Bound, &tc, a.is8x8, a.part);
        ASSERT_EQ(bits, written[i]) << what << " block " << i << " (held window)";
        ASSERT_EQ(tc, totals[i]) << what << " block " << i << " (held window)";
        std::vector<ZelInt16> expected(block.size(), 0);
        for (int p : Positions(a)) expected[p] = block[p];
        ASSERT_EQ(got, expected) << what << " block " << i << " (held window)";
    }
    window.Store(&held);
    EXPECT_EQ(held.bitPos, w.bitPos) << what;
}

// A random block: each covered position non-zero with probability `density`; most levels
// small, a few large (escapes included), ones frequent.
std::vector<ZelInt16> RandomBlock(std::mt19937 &rng, const BlockArgs &a, double density, std::size_t size, int maxTotal)
{
    std::vector<ZelInt16> b(size, 0);
    std::uniform_real_distribution<double> u(0, 1);
    int count = 0;
    for (int p : Positions(a)) {
        if (u(rng) >= density || count >= maxTotal) continue;
        const double k = u(rng);
        int v = k < 0.45 ? 1 : k < 0.8 ? 2 + int(rng() % 6) : k < 0.95 ? 8 + int(rng() % 120) : 128 + int(rng() % 32000);
        b[p] = ZelInt16(rng() & 1 ? -v : v);
        ++count;
    }
    return b;
}

TEST(H264DecVlc, WriterToParserRoundTripsOverEveryBlockClass)
{
    std::mt19937 rng(20261217);
    std::vector<std::pair<BlockArgs, std::vector<ZelInt16>>> blocks;
    for (int i = 0; i < 6000; ++i) {
        const double density = (i % 7) / 6.0;
        const int kind = i % 5;
        BlockArgs a{4, 0, 15, 16, ZelUint(rng() % 4), 0, 0, 0, false, 0};
        std::size_t size = 16;
        if (kind == 1) a.start = 1;                         // AC blocks
        if (kind == 2) a = BlockArgs{2, 0, 3, 4, 4, 0, 0, 0, false, 0}, size = 4; // chroma DC, nC = -1
        if (kind == 3) a.stride = 8, a.is8x8 = true, a.part = ZelUint(rng() % 4), size = 64;
        if (kind == 4) { // a narrowed range of N = 1 to 15 positions, remapped by the nC's order
            const ZelUint n = 1 + ZelUint(rng() % 15);
            a.start = ZelUint(rng() % (16 - n));
            a.end = a.start + n - 1;
            const ZelUint nc = ZelUint(rng() % 17);
            a.cls = nc < 2 ? 0 : nc < 4 ? 1 : nc < 8 ? 2 : 3;
            a.remapNc = nc < 7 ? nc : 7;
            a.tcBound = n + 1;
            a.t1Bound = n + 1 < 4 ? n + 1 : 4;
        }
        blocks.push_back({a, RandomBlock(rng, a, density, size, 16)});
    }
    RoundTrip(blocks, "random");
}

TEST(H264DecVlc, EveryAdmissiblePairSurvivesTheRemappingOfEveryRange)
{
    std::vector<std::pair<BlockArgs, std::vector<ZelInt16>>> blocks;
    for (ZelUint n = 1; n <= 14; ++n)
        for (ZelUint nc = 0; nc <= 8; ++nc)
            for (ZelUint tc = 0; tc <= n; ++tc)
                for (ZelUint t1 = 0; t1 <= std::min<ZelUint>(tc, 3); ++t1) {
                    BlockArgs a{4, 15 - n, 14, 16, nc < 2 ? 0u : nc < 4 ? 1u : nc < 8 ? 2u : 3u, nc < 7 ? nc : 7, n + 1,
                                n + 1 < 4 ? n + 1 : 4, false, 0};
                    a.end = a.start + n - 1;
                    std::vector<ZelInt16> b(16, 0);
                    const std::vector<int> pos = Positions(a);
                    // tc coefficients at the top of the range: the highest t1 are ones, the rest 2.
                    for (ZelUint k = 0; k < tc; ++k) b[pos[n - 1 - k]] = ZelInt16(k < t1 ? (k & 1 ? -1 : 1) : 2);
                    blocks.push_back({a, b});
                }
    RoundTrip(blocks, "remap");
}

TEST(H264DecVlc, ParserCasesOfItsOwn)
{
    std::vector<ZelInt16> b(16, 0);
    ZelUint8 tc = 99;
    {
        // TotalCoeff 0: the token's length, nothing written.
        BitText t("11 0000");
        EXPECT_EQ(ZelGetResidualBlockCavlc(&t.bs, b.data(), 4, 0, 15, 16, 1, 0, 0, 0, &tc, false, 0), 2u);
        EXPECT_EQ(tc, 0);
        EXPECT_EQ(b, std::vector<ZelInt16>(16, 0));
    }
    {
        // Class 0, fifteen zero bits: (13, 1) in 15 bits; here its one trailing one and the
        // levels follow, so only the token is checked through a short block's refusal.
        BitText t("0000 0000 0000 000 1 0000 0000 0000 0000 0000 0000 0000");
        ZelGetResidualBlockCavlc(&t.bs, b.data(), 4, 0, 15, 16, 0, 0, 0, 0, &tc, false, 0);
        EXPECT_EQ(tc, 13);
    }
    {
        // Chroma DC of four coefficients reads no total_zeros: the parse ends after the levels.
        BitText t("0000 10 1 0010 011 0000 10 1111");
        std::vector<ZelInt16> dc(4, 0);
        EXPECT_EQ(ZelGetResidualBlockCavlc(&t.bs, dc.data(), 2, 0, 3, 4, 4, 0, 0, 0, &tc, false, 0), 20u);
        EXPECT_EQ(dc, (std::vector<ZelInt16>{5, -2, 3, 2}));
    }
    {
        // Range 4 to 7 (N = 4): the codeword of (5, 3) maps to an admissible pair of at most 4.
        BitText t("0000 100 000 1 1 1111 1111");
        std::fill(b.begin(), b.end(), 0);
        ZelGetResidualBlockCavlc(&t.bs, b.data(), 4, 4, 7, 16, 0, 0, 5, 4, &tc, false, 0);
        EXPECT_LE(tc, 4);
        EXPECT_GE(tc, 1);
    }
    {
        // With suffixLength 0, prefix 14 reads 4 suffix bits and prefix 15 reads 12.
        BitText a("0000 11 000 000 0000 0000 0001 0000 0001 1");
        EXPECT_EQ(ZelGetResidualBlockCavlc(&a.bs, b.data(), 4, 0, 15, 16, 0, 0, 0, 0, &tc, false, 0), 33u);
        EXPECT_EQ(b[0], 8);
        BitText c("0000 11 000 0000 0000 0000 0001 0000 0000 0000 0001 1");
        EXPECT_EQ(ZelGetResidualBlockCavlc(&c.bs, b.data(), 4, 0, 15, 16, 0, 0, 0, 0, &tc, false, 0), 42u);
        EXPECT_EQ(b[0], 16);
    }
    {
        // 8x8 part 2 writes its scan position 0 at entry 2 of the 8x8 scan (column 0, row 1).
        BitText t("0001 01 1 1");
        std::vector<ZelInt16> b8(64, 0);
        EXPECT_GT(ZelGetResidualBlockCavlc(&t.bs, b8.data(), 8, 0, 15, 16, 0, 0, 0, 0, &tc, true, 2), 0u);
        EXPECT_EQ(b8[8], 2);
    }
}

TEST(H264DecVlc, InvalidBlocksAreRefused)
{
    const struct {
        const char *what, *bits;
        ZelUint start, end, maxNum, cls;
    } cases[] = {
        {"nine zero bits of total_zeros", "0001 01 1 0000 0000 0 1111", 0, 15, 16, 0},
        {"15 zeros in a 15-position range", "0001 01 1 0000 0000 1 1111", 1, 15, 16, 0},
        {"TotalCoeff above the range", "001 00 0011 1111", 3, 3, 16, 0},
        {"run_before above zerosLeft", "001 00 0011 0000 1 1111", 0, 15, 16, 0}, // 8 of 7 zeros
        {"level prefix runs off the end", "0001 01 0000 0000", 0, 15, 16, 0},
        {"block runs past the data", "0000 11 010 1", 0, 15, 16, 0},
        {"empty data", "", 0, 15, 16, 0},
    };
    for (const auto &c : cases) {
        BitText t(c.bits);
        std::vector<ZelInt16> b(16, 0);
        ZelUint8 tc = 0;
        EXPECT_EQ(ZelGetResidualBlockCavlc(&t.bs, b.data(), 4, c.start, c.end, c.maxNum, c.cls, 0, 0, 0, &tc, false, 0), 0u)
            << c.what;
    }
}

TEST(H264DecVlc, ReaderHelpers)
{
    BitText t("1 010 011 00100 0000 0000 0000 0000 0000 0000 0000 1111 1 101");
    ZelUint32 v = 0;
    EXPECT_EQ(ZelH264GetUe32(&t.bs, &v), 1u);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(ZelH264GetUe32(&t.bs, &v), 3u);
    EXPECT_EQ(v, 1u);
    EXPECT_EQ(ZelH264GetUe32(&t.bs, &v), 3u);
    EXPECT_EQ(v, 2u);
    EXPECT_EQ(ZelH264GetUe32(&t.bs, &v), 5u);
    EXPECT_EQ(v, 3u);
    const ZelUint at = t.bs.bitPos;
    EXPECT_EQ(ZelH264GetUe32(&t.bs, &v), 0u); // 32 leading zeros: refused, nothing moved
    EXPECT_EQ(t.bs.bitPos, at);
    BitText s("1011 0");
    ZelH264GetBits(&s.bs, 1);
    EXPECT_EQ(ZelSkipRbspTrailingBits(&s.bs), 7u);
    EXPECT_EQ(s.bs.bitPos, 8u);
    BitText e("0000 0001");
    ZelH264GetBits(&e.bs, 7);
    EXPECT_EQ(ZelSkipRbspTrailingBits(&e.bs), 1u);
}

TEST(H264DecVlc, UnsignedCodesOfEveryLengthAgainstABitByBitRead)
{
    // Codes of 0 to 31 leading zeros with random suffixes at every start bit 0-7, in buffers that
    // end right after the code, inside it or with spare bytes (the one-load peek and the
    // byte-wise one near the end), and data sizes cut below the code: the value, length and
    // position equal a bit-by-bit read; a refused code moves nothing.
    std::mt19937 rng(1229);
    for (int zeros = 0; zeros <= 31; ++zeros)
        for (ZelUint first = 0; first < 8; ++first)
            for (int cut = -2; cut <= 9; ++cut) {
                const ZelUint length = ZelUint(2 * zeros + 1);
                const ZelUint64 suffix = zeros == 0 ? 0 : rng() & ((ZelUint64(1) << zeros) - 1);
                const ZelUint64 code = (ZelUint64(1) << zeros) | suffix; // the 1 and the suffix
                const ZelUint bits = first + length;
                const ZelUint codeBytes = (bits + 7) / 8;
                // cut < 0: the data ends that many bytes before the code's last byte.
                const ZelUint bufSize = cut < 0 ? codeBytes : codeBytes + ZelUint(cut);
                const ZelUint size = cut < 0 ? ZelUint(std::max<int>(0, int(codeBytes) + cut)) : bufSize;
                std::vector<ZelUint8> bytes(bufSize);
                for (auto &b : bytes) b = ZelUint8(rng());
                auto setBit = [&](ZelUint at, bool one) {
                    if (at >= 8 * bufSize) return;
                    const ZelUint8 m = ZelUint8(0x80 >> (at % 8));
                    bytes[at / 8] = one ? ZelUint8(bytes[at / 8] | m) : ZelUint8(bytes[at / 8] & ~m);
                };
                for (ZelUint k = 0; k < length; ++k) setBit(first + k, k < ZelUint(zeros) ? false : (code >> (length - 1 - k)) & 1);
                ZelBitstream bs{};
                ZelBitstreamConstruct(&bs, bytes.data(), bufSize, 0);
                bs.size = size;
                bs.bitPos = bs.lastByteBit = first;
                bs.bytePos = 0;
                ZelUint32 v = 77;
                const ZelUint got = ZelH264GetUe32(&bs, &v);
                const bool fits = ZelUint64(first) + length <= 8 * ZelUint64(size);
                SCOPED_TRACE(testing::Message() << "zeros " << zeros << " first " << first << " cut " << cut);
                if (fits) {
                    ASSERT_EQ(got, length);
                    ASSERT_EQ(v, ZelUint32(code - 1));
                    ASSERT_EQ(bs.bitPos, first + length);
                    ASSERT_EQ(bs.bytePos, (first + length) / 8);
                    ASSERT_EQ(bs.lastByteBit, (first + length) % 8);
                } else {
                    ASSERT_EQ(got, 0u);
                    ASSERT_EQ(v, 77u);
                    ASSERT_EQ(bs.bitPos, first);
                }
            }
}

// The same random bits twice, each copy exactly sized (a read past the buffer is a fault the
// address sanitizer reports), with a stream on each at the same random start bit: buffers of 1
// to maxBytes, the data's size at or up to two bytes below the buffer's; by the round, data
// random, mostly ones, sparse ones (one bit in `sparse`) or all `rest`.
struct TwinStreams {
    ZelUint bufSize, size;
    std::vector<ZelUint8> windowed, plain;
    ZelBitstream a{}, b{};

    TwinStreams(const std::function<ZelUint(ZelUint)> &pick, int round, ZelUint maxBytes, ZelUint sparse, bool rest)
        : bufSize(1 + pick(maxBytes)), size(bufSize - pick(std::min<ZelUint>(bufSize, 3)))
    {
        std::vector<ZelUint8> data(bufSize);
        const int kind = round % 4;
        for (auto &byte : data) {
            ZelUint8 v = 0;
            for (int bit = 0; bit < 8; ++bit) {
                const bool one = kind == 0 ? pick(2) : kind == 1 ? pick(8) != 0 : kind == 2 ? pick(sparse) == 0 : rest;
                v = ZelUint8(v << 1 | (one ? 1 : 0));
            }
            byte = v;
        }
        windowed = data;
        plain = data;
        ZelBitstreamConstruct(&a, windowed.data(), bufSize, 0);
        ZelBitstreamConstruct(&b, plain.data(), bufSize, 0);
        a.size = b.size = size;
        const ZelUint first = pick(8);
        a.bitPos = b.bitPos = first;
        a.bytePos = b.bytePos = 0;
        a.lastByteBit = b.lastByteBit = first;
    }
    TwinStreams(const TwinStreams &) = delete;
    TwinStreams &operator=(const TwinStreams &) = delete;
};

TEST(H264DecVlc, WindowedParserEqualsItsPlainTwin)
{
    // Blocks parsed one after another from the same data by the windowed parser and by its twin
    // that peeks the stream element by element: data random, mostly ones, mostly zeros (long
    // level prefixes, escapes, refusals) or all ones; buffers of 1 to 48 bytes, the data's size
    // at or below the buffer's, every start bit 0-7; every block class, range, remapping and 8x8
    // part. Each block's result, TotalCoeff and coefficients are equal, and the position too
    // where the block is accepted (a refused one leaves it anywhere), until the data runs out.
    std::mt19937 rng(20261229);
    auto pick = [&](ZelUint n) { return ZelUint(rng() % n); };
    int accepted = 0, refused = 0;
    for (int round = 0; round < 4000; ++round) {
        TwinStreams t(pick, round, 48, 12, true);
        ZelBitstream &a = t.a, &b = t.b;
        const ZelUint size = t.size;
        for (int block = 0; block < 40 && a.bitPos < 8 * size; ++block) {
            BlockArgs args{4, 0, 15, 16, pick(5), 0, 0, 0, false, 0};
            std::size_t coefs = 16;
            switch (pick(5)) {
            case 1: args.start = 1; break;
            case 2: args = BlockArgs{2, 0, 3, 4, 4, 0, 0, 0, false, 0}, coefs = 4; break;
            case 3: args.stride = 8, args.is8x8 = true, args.part = pick(4), coefs = 64; break;
            case 4: {
                const ZelUint n = 1 + pick(15);
                args.start = pick(16 - n);
                args.end = args.start + n - 1;
                args.remapNc = pick(8);
                args.tcBound = n + 1;
                args.t1Bound = n + 1 < 4 ? n + 1 : 4;
                break;
            }
            default: break;
            }
            std::vector<ZelInt16> ca(coefs, 0), cb(coefs, 0);
            ZelUint8 ta = 77, tb = 77;
            const ZelUint ra = ZelGetResidualBlockCavlc(&a, ca.data(), args.stride, args.start, args.end, args.maxNum,
                                                        args.cls, args.remapNc, args.tcBound, args.t1Bound, &ta,
                                                        args.is8x8, args.part);
            const ZelUint rb = ZelGetResidualBlockCavlcBitwise_(&b, cb.data(), args.stride, args.start, args.end,
                                                                args.maxNum, args.cls, args.remapNc, args.tcBound,
                                                                args.t1Bound, &tb, args.is8x8, args.part);
            ASSERT_EQ(ra, rb) << "round " << round << " block " << block;
            ASSERT_EQ(ta, tb) << "round " << round << " block " << block;
            ASSERT_EQ(ca, cb) << "round " << round << " block " << block;
            if (ra == 0) {
                ++refused;
                break;
            }
            ++accepted;
            ASSERT_EQ(a.bitPos, b.bitPos) << "round " << round << " block " << block;
            ASSERT_EQ(a.bytePos, b.bytePos);
            ASSERT_EQ(a.lastByteBit, b.lastByteBit);
        }
    }
    EXPECT_GT(accepted, 10000);
    EXPECT_GT(refused, 1000);
}

TEST(H264DecVlc, OneLoadCoeffTokenEqualsItsStagedTwinOnEveryWindow)
{
    // Every class (and one above, read as chroma DC) on every value of the window's top 21 bits
    // (the most any code and its table index look at), the bits below random; then every window
    // below 2^16 (fifteen zeros and more, the codes' holes) and the extremes.
    std::mt19937 rng(20270101);
    for (ZelUint cls = 0; cls <= 5; ++cls) {
        for (ZelUint32 top = 0; top < (ZelUint32(1) << 21); ++top) {
            const ZelUint32 w = top << 11 | (rng() & 0x7FFu);
            ASSERT_EQ(ZelH264CavlcCoeffToken_(cls, w), ZelH264CavlcCoeffTokenStaged_(cls, w))
                << "class " << cls << " window " << std::hex << w;
        }
        for (ZelUint32 w = 0; w < (ZelUint32(1) << 16); ++w)
            ASSERT_EQ(ZelH264CavlcCoeffToken_(cls, w), ZelH264CavlcCoeffTokenStaged_(cls, w))
                << "class " << cls << " window " << std::hex << w;
        for (const ZelUint32 w : {0u, 1u, 0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu})
            EXPECT_EQ(ZelH264CavlcCoeffToken_(cls, w), ZelH264CavlcCoeffTokenStaged_(cls, w));
    }
    // The staged lookup itself: the shortest class 0 code is TotalCoeff 0 in one bit.
    EXPECT_EQ(ZelH264CavlcCoeffTokenStaged_(0, 0x80000000u), 1u << 16);
}

TEST(H264DecVlc, WindowReaderGivesTheStreamReadersResults)
{
    // One window across a run of elements against the stream's own readers on a copy of the same
    // data: u(n), ue(v) (ZelH264GetUe32), se(v) of 16 and 32 bits, te(v) of every range, a peek
    // and skip, and a residual block between them. Data random, mostly ones, mostly zeros (codes
    // of every length up to past the readers' limits, which go through the stream's readers) or
    // all zeros; buffers of 1 to 40 bytes, the data's size at or below the buffer's, any start
    // bit. After every element the value, the bits reported and the position are equal, refused
    // elements included (they move nothing), up to past the data's end.
    std::mt19937 rng(20261230);
    auto pick = [&](ZelUint n) { return ZelUint(rng() % n); };
    int refusals = 0, longCodes = 0;
    for (int round = 0; round < 3000; ++round) {
        TwinStreams t(pick, round, 40, 40, false);
        ZelBitstream &a = t.a, &b = t.b;
        const ZelUint bufSize = t.bufSize;
        ZelH264CavlcReader r(&a);
        for (int op = 0; op < 60 && b.bitPos <= 8 * bufSize; ++op) {
            const int which = int(pick(8));
            ZelUint ga = 0, gb = 0;
            ZelInt64 va = -1, vb = -2;
            switch (which) {
            case 0: {
                const ZelUint n = 1 + pick(32);
                va = r.Bits(n), vb = ZelH264GetBits(&b, n);
                break;
            }
            case 1: {
                ZelUint32 x = 77, y = 77;
                ga = r.Ue32(&x), gb = ZelH264GetUe32(&b, &y);
                va = x, vb = y;
                break;
            }
            case 2: {
                ZelInt16 x = 77, y = 77;
                ga = r.Se16(&x), gb = ZelGetSe16(&b, &y);
                va = x, vb = y;
                break;
            }
            case 3: {
                ZelInt32 x = 77, y = 77;
                ga = r.Se32(&x), gb = ZelGetSe32(&b, &y);
                va = x, vb = y;
                break;
            }
            case 4: {
                const ZelUint8 range = ZelUint8(pick(4) == 0 ? pick(2) : pick(32));
                ZelUint8 x = 77, y = 77;
                ga = r.Te8(range, &x), gb = ZelGetTe8(&b, range, &y);
                va = x, vb = y;
                break;
            }
            case 5: {
                const ZelUint n = pick(33);
                va = r.Peek32(), vb = ZelH264PeekBits32(&b);
                r.Skip(n);
                b.bitPos += n, b.bytePos = b.bitPos >> 3, b.lastByteBit = b.bitPos & 7u;
                break;
            }
            default: {
                // A residual block on the stream, between the window's elements.
                std::vector<ZelInt16> ca(16, 0), cb(16, 0);
                ZelUint8 ta = 77, tb = 77;
                const ZelUint cls = pick(5);
                r.Store(&a);
                ga = ZelGetResidualBlockCavlc(&a, ca.data(), 4, 0, 15, 16, cls, 0, 0, 0, &ta, false, 0);
                gb = ZelGetResidualBlockCavlc(&b, cb.data(), 4, 0, 15, 16, cls, 0, 0, 0, &tb, false, 0);
                r.Load(&a);
                ASSERT_EQ(ca, cb) << "round " << round << " op " << op;
                va = ta, vb = tb;
                if (ga == 0) op = 60; // a refused block leaves the position anywhere
                break;
            }
            }
            ASSERT_EQ(ga, gb) << "round " << round << " op " << op << " element " << which;
            ASSERT_EQ(va, vb) << "round " << round << " op " << op << " element " << which;
            if (which >= 1 && which <= 4 && gb == 0) ++refusals;
            if (which >= 1 && which <= 4 && gb > 31) ++longCodes;
            if (which == 6 || which == 7) continue;
            ASSERT_EQ(r.Pos(), b.bitPos) << "round " << round << " op " << op << " element " << which;
            r.Store(&a);
            ASSERT_EQ(a.bytePos, b.bytePos);
            ASSERT_EQ(a.lastByteBit, b.lastByteBit);
        }
    }
    EXPECT_GT(refusals, 1000);
    EXPECT_GT(longCodes, 100);
}

TEST(H264DecVlcDeathTest, BrokenCallsStopWithTheirExpression)
{
    BitText t("1");
    std::vector<ZelInt16> b(16, 0);
    ZelUint8 tc = 0;
    const std::string file = "Video/H264/Codec/Decoder/ZelH264DecVlc";
    EXPECT_DEATH(ZelGetResidualBlockCavlc(&t.bs, b.data(), 4, 0, 16, 16, 0, 0, 0, 0, &tc, false, 0),
                 ZelAssertionRegex("idxLast < 16", "ZelGetResidualBlockCavlc", file));
    EXPECT_DEATH(ZelGetResidualBlockCavlc(&t.bs, b.data(), 4, 0, 15, 15, 0, 0, 0, 0, &tc, false, 0),
                 ZelAssertionRegex("maxNumCoefs == 4 || maxNumCoefs == 16", "ZelGetResidualBlockCavlc", file));
}

} // namespace
