// Boolean encoder: random partitions read back symbol by symbol by our boolean decoder and equal to
// the textbook encoder's bytes, the length rule and the partition's first and last bytes, bypass
// against Put with probability 128 over every range, carries through runs of 0xFF that stop at the
// partition's first byte, the empty partition, and the broken preconditions that stop the process.
#include "Video/Vp9/Codec/Encoder/ZelVp9EncCabac.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "Video/Vp9/Codec/Decoder/ZelVp9DecCabac.h"
#include "common/ZelAssertionRegex.h"
#include "common/ZelVp9BoolEncoder.h"

namespace vp9_enc_cabac_test {
namespace {

struct Symbol {
    enum Kind { kBit, kBypass, kTree } kind;
    unsigned value;
    unsigned prob;
};

// A tree of four leaves: 0 | (1 | (2 | 3)); code bits of each leaf, first decision highest.
const ZelInt8 kTree[6] = {0, 2, -1, 4, -2, -3};
const ZelUint8 kTreeProbs[3] = {60, 200, 128};
const unsigned kLeafBits[4] = {0, 2, 6, 7};
const unsigned kLeafLen[4] = {1, 2, 3, 3};

// An independent count of the renormalisation shifts a symbol causes at range r.
unsigned Shifts(unsigned &r, unsigned bit, unsigned prob)
{
    const unsigned split = 1 + (((r - 1) * prob) >> 8);
    const unsigned next = bit ? r - split : split;
    const unsigned shift = 8 - unsigned(std::bit_width(next));
    r = next << shift;
    return shift;
}

struct Written {
    std::vector<uint8_t> buf; // prefix, then the partition
    ZelUint32 start;
    ZelUint32 end;
    unsigned shifts;
};

// Writes the symbols after `prefix` bytes of 0xFF (what a previous partition may end with).
Written Write(const std::vector<Symbol> &symbols, unsigned prefix)
{
    Written w;
    w.buf.assign(prefix + symbols.size() / 4 + 64, 0xA5);
    std::memset(w.buf.data(), 0xFF, prefix);
    ZelBitstream bs;
    ZelBitstreamConstruct(&bs, w.buf.data(), ZelUint(w.buf.size()), 0);
    bs.bytePos = prefix;
    bs.bitPos = prefix * 8;
    ZelVp9Cabac c;
    ZelVp9CabacStart_(&c, &bs);
    unsigned r = 128;
    w.shifts = 0;
    for (const Symbol &s : symbols) {
        switch (s.kind) {
        case Symbol::kBit:
            ZelVp9CabacPut_(&c, s.value, s.prob);
            w.shifts += Shifts(r, s.value, s.prob);
            break;
        case Symbol::kBypass:
            ZelVp9CabacPutBypass_(&c, s.value);
            w.shifts += Shifts(r, s.value, 128);
            break;
        case Symbol::kTree:
            ZelVp9CabacWriteTree_(&c, kTree, kTreeProbs, kLeafBits[s.value], kLeafLen[s.value]);
            for (unsigned k = kLeafLen[s.value]; k-- > 0;) {
                const unsigned bit = (kLeafBits[s.value] >> k) & 1u;
                w.shifts += Shifts(r, bit, kTreeProbs[kLeafLen[s.value] - 1 - k]);
            }
            break;
        }
    }
    ZelVp9CabacFinish_(&c);
    w.start = c.startBytePos;
    w.end = ZelUint32(bs.bytePos);
    return w;
}

std::vector<Symbol> RandomSymbols(std::mt19937 &rng, size_t n, unsigned lowProb, unsigned highProb, unsigned zeroBias)
{
    std::uniform_int_distribution<unsigned> prob(lowProb, highProb), kind(0, 9), pct(0, 99), leaf(0, 3);
    std::vector<Symbol> out;
    for (size_t i = 0; i < n; ++i) {
        const unsigned k = kind(rng);
        if (k < 6)
            out.push_back({Symbol::kBit, pct(rng) < zeroBias ? 0u : 1u, prob(rng)});
        else if (k < 8)
            out.push_back({Symbol::kBypass, pct(rng) & 1u, 128});
        else
            out.push_back({Symbol::kTree, leaf(rng), 0});
    }
    return out;
}

TEST(ZelVp9EncCabac, EmptyPartitionIsFourZeroBytes)
{
    const Written w = Write({}, 3);
    ASSERT_EQ(w.end - w.start, 4u);
    for (ZelUint32 i = w.start; i < w.end; ++i) EXPECT_EQ(w.buf[i], 0u);
    for (unsigned i = 0; i < 3; ++i) EXPECT_EQ(w.buf[i], 0xFFu);
}

// Skewed and even probabilities, short and long partitions: each is read back by the decoder,
// matches the textbook encoder, keeps the length rule and its first and last bytes, and leaves the
// 0xFF bytes before it as they were although carries run through the partition.
TEST(ZelVp9EncCabac, PartitionsReadBackAndKeepTheirLengthRule)
{
    struct Case {
        size_t symbols;
        unsigned lowProb, highProb, zeroBias;
    } const cases[] = {
        {1, 1, 255, 50}, {7, 1, 255, 50}, {300, 1, 255, 50}, {5000, 1, 255, 50},
        {5000, 1, 8, 3},     // improbable zeros: long runs of 0xFF and carries into them
        {5000, 248, 255, 99}, // likely zeros: few shifts
        {5000, 120, 136, 50},
    };
    std::mt19937 rng(156);
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << k.symbols << " symbols, p " << k.lowProb << ".." << k.highProb);
        const std::vector<Symbol> symbols = RandomSymbols(rng, k.symbols, k.lowProb, k.highProb, k.zeroBias);
        const Written w = Write(symbols, 5);
        for (unsigned i = 0; i < 5; ++i) EXPECT_EQ(w.buf[i], 0xFFu) << "byte before the partition";
        EXPECT_EQ(w.end - w.start, w.shifts / 8 + 4);
        EXPECT_LT(w.buf[w.start], 0x80u);
        EXPECT_EQ(w.buf[w.end - 1], 0x00u);

        zeltest::BoolEncoder ref;
        for (const Symbol &s : symbols) {
            if (s.kind == Symbol::kTree) {
                for (unsigned d = 0; d < kLeafLen[s.value]; ++d)
                    ref.Put((kLeafBits[s.value] >> (kLeafLen[s.value] - 1 - d)) & 1u, kTreeProbs[d]);
            } else {
                ref.Put(s.value, s.prob);
            }
        }
        const std::vector<uint8_t> refBytes = ref.Finish();
        const std::vector<uint8_t> ours(w.buf.begin() + w.start, w.buf.begin() + w.end);
        const size_t common = std::min(refBytes.size(), ours.size());
        EXPECT_TRUE(std::equal(ours.begin(), ours.begin() + long(common), refBytes.begin())) << "differs from the textbook encoder";

        std::vector<uint8_t> part = ours;
        ZelBitstream reader;
        ZelBitstreamConstruct(&reader, part.data(), ZelUint(part.size()), 0);
        reader.size = ZelUint(part.size());
        ZelVp9DecCabac d;
        ASSERT_TRUE(ZelVp9CabacInit_(&d, &reader, ZelUint32(part.size())));
        for (size_t i = 0; i < symbols.size(); ++i) {
            const Symbol &s = symbols[i];
            const unsigned got = s.kind == Symbol::kBit      ? ZelVp9CabacGetBit_(&d, s.prob)
                                 : s.kind == Symbol::kBypass ? ZelVp9CabacGetBypass_(&d)
                                                             : ZelVp9CabacGetTree_(&d, kTree, kTreeProbs);
            ASSERT_EQ(got, s.value) << "symbol " << i;
        }
        // The format's padding: what follows the symbols decodes as zeros.
        EXPECT_EQ(ZelVp9CabacGetBypassBits_(&d, 16), 0u);
    }
}

// Bypass(b) and Put(b, 128) leave the same range, low end, pending count and bytes, at every range
// the coder can hold and every pending count.
TEST(ZelVp9EncCabac, BypassEqualsPutWithHalfProbability)
{
    std::mt19937 rng(7);
    for (ZelUint32 r = 128; r <= 254; ++r) {
        for (ZelUint32 renorms = 0; renorms < 8; ++renorms) {
            for (ZelUint32 b = 0; b < 2; ++b) {
                SCOPED_TRACE(testing::Message() << "r " << r << " renorms " << renorms << " bit " << b);
                uint8_t bufA[16] = {0x10, 0xFF, 0xFF}, bufB[16] = {0x10, 0xFF, 0xFF};
                ZelBitstream bsA, bsB;
                ZelBitstreamConstruct(&bsA, bufA, 16, 0);
                ZelBitstreamConstruct(&bsB, bufB, 16, 0);
                ZelVp9Cabac a, c;
                ZelVp9CabacStart_(&a, &bsA);
                ZelVp9CabacStart_(&c, &bsB);
                bsA.bytePos = bsB.bytePos = 3;
                bsA.bitPos = bsB.bitPos = 24;
                // A low end with every pending bit set, so that the addition carries.
                const ZelUint32 low = ((1u << (8 + renorms)) - 1u) & ~ZelUint32(rng() & 0x7Fu);
                a.r = c.r = r;
                a.low = c.low = low;
                a.renorms = c.renorms = renorms;
                ZelVp9CabacPutBypass_(&a, b);
                ZelVp9CabacPut_(&c, b, 128);
                EXPECT_EQ(a.r, c.r);
                EXPECT_EQ(a.low, c.low);
                EXPECT_EQ(a.renorms, c.renorms);
                EXPECT_EQ(bsA.bytePos, bsB.bytePos);
                EXPECT_EQ(0, std::memcmp(bufA, bufB, sizeof bufA));
            }
        }
    }
}

// The coder of a run (ZelVp9CabacRun) against the plain one: the same symbols, put partly by
// runs of random lengths (begun and ended between plain symbols) and partly one by one, leave at
// every run's end the same range, pending count and byte position, the same value in the bytes
// and the low end (a carry either held in low or already added to the bytes), and the same
// partition; carries run through the bytes a run stored four at a time and into those stored
// before it, but never before the partition.
TEST(ZelVp9EncCabac, ARunWritesThePlainCodersBytesAndState)
{
    struct Case {
        size_t symbols;
        unsigned lowProb, highProb, zeroBias;
        unsigned longestRun; // 0: the whole partition one run
    } const cases[] = {
        {1, 1, 255, 50, 0},      {40, 1, 255, 50, 3},     {5000, 1, 255, 50, 0},
        {5000, 1, 255, 50, 40},  {5000, 1, 8, 3, 0},      // improbable zeros: long 0xFF runs, carries
        {5000, 1, 8, 3, 25},     {5000, 248, 255, 99, 60}, // few shifts: runs that store nothing
        {5000, 120, 136, 50, 9}, {20000, 1, 4, 1, 500},
    };
    std::mt19937 rng(9);
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << k.symbols << " symbols, p " << k.lowProb << ".." << k.highProb << ", runs up to "
                                        << k.longestRun);
        const std::vector<Symbol> symbols = RandomSymbols(rng, k.symbols, k.lowProb, k.highProb, k.zeroBias);
        const Written plainWritten = Write(symbols, 5);
        // Both coders after 5 bytes of 0xFF, symbol by symbol.
        std::vector<uint8_t> bufA(plainWritten.buf.size(), 0xA5), bufB(plainWritten.buf.size(), 0xA5);
        std::memset(bufA.data(), 0xFF, 5);
        std::memset(bufB.data(), 0xFF, 5);
        ZelBitstream bsA, bsB;
        ZelBitstreamConstruct(&bsA, bufA.data(), ZelUint(bufA.size()), 0);
        ZelBitstreamConstruct(&bsB, bufB.data(), ZelUint(bufB.size()), 0);
        bsA.bytePos = bsB.bytePos = 5;
        bsA.bitPos = bsB.bitPos = 40;
        ZelVp9Cabac plain, viaRun;
        ZelVp9CabacStart_(&plain, &bsA);
        ZelVp9CabacStart_(&viaRun, &bsB);
        std::uniform_int_distribution<unsigned> runLength(1, k.longestRun ? k.longestRun : 1u), coin(0, 2);
        size_t i = 0, runs = 0;
        while (i < symbols.size()) {
            const bool asRun = k.longestRun == 0 || coin(rng) != 0;
            const size_t n = k.longestRun == 0 ? symbols.size() : std::min<size_t>(runLength(rng), symbols.size() - i);
            ZelVp9CabacRun run;
            if (asRun) ZelVp9CabacRunBegin_(&run, &viaRun);
            for (size_t j = i; j < i + n; ++j) {
                const Symbol &s = symbols[j];
                const auto put = [&](unsigned bit, unsigned prob) {
                    ZelVp9CabacPut_(&plain, bit, prob);
                    if (asRun) ZelVp9CabacRunPut_(&run, bit, prob);
                    else ZelVp9CabacPut_(&viaRun, bit, prob);
                };
                if (s.kind == Symbol::kBypass) {
                    ZelVp9CabacPutBypass_(&plain, s.value);
                    if (asRun) ZelVp9CabacRunPutBypass_(&run, s.value);
                    else ZelVp9CabacPutBypass_(&viaRun, s.value);
                } else if (s.kind == Symbol::kBit) {
                    put(s.value, s.prob);
                } else {
                    for (unsigned d = 0; d < kLeafLen[s.value]; ++d) put((kLeafBits[s.value] >> (kLeafLen[s.value] - 1 - d)) & 1u, kTreeProbs[d]);
                }
            }
            if (asRun) {
                ZelVp9CabacRunEnd_(&run, &viaRun);
                ++runs;
            }
            i += n;
            // The plain coder holds a carry that came after its last byte in low, above the
            // pending bits, until its next byte; a run adds it to the bytes as it comes. The
            // same value either way: the plain coder's carry added to its bytes.
            const ZelUint32 carryBit = 1u << (plain.renorms + 8);
            std::vector<uint8_t> plainBytes = bufA;
            ZelUint32 plainLow = plain.low;
            if ((plainLow & carryBit) != 0) {
                ZelUint32 b = ZelUint32(bsA.bytePos) - 1;
                while (plainBytes[b] == 0xFF) plainBytes[b--] = 0;
                ++plainBytes[b];
                plainLow &= ~carryBit;
            }
            ASSERT_EQ(viaRun.r, plain.r) << "after symbol " << i;
            ASSERT_EQ(viaRun.low & ~carryBit, plainLow) << "after symbol " << i;
            ASSERT_EQ(viaRun.renorms, plain.renorms) << "after symbol " << i;
            ASSERT_EQ(bsB.bytePos, bsA.bytePos) << "after symbol " << i;
            ASSERT_EQ(bsB.bitPos, bsA.bitPos) << "after symbol " << i;
            if ((viaRun.low & carryBit) != 0) {
                ZelUint32 b = ZelUint32(bsB.bytePos) - 1;
                std::vector<uint8_t> runBytes = bufB;
                while (runBytes[b] == 0xFF) runBytes[b--] = 0;
                ++runBytes[b];
                ASSERT_TRUE(plainBytes == runBytes) << "bytes differ after symbol " << i;
            } else {
                ASSERT_TRUE(plainBytes == bufB) << "bytes differ after symbol " << i;
            }
        }
        EXPECT_GT(runs, 0u);
        ZelVp9CabacFinish_(&viaRun);
        EXPECT_TRUE(std::equal(bufB.begin(), bufB.begin() + long(bsB.bytePos), plainWritten.buf.begin())) << "partition differs";
        EXPECT_EQ(bsB.bytePos, plainWritten.end);
    }
}

// A carry turns a run of 0xFF into zeros and adds one to the byte before it, down to the
// partition's first byte and never before it.
TEST(ZelVp9EncCabac, CarryStopsAtThePartitionStart)
{
    struct Case {
        std::vector<uint8_t> before; // bytes already written
        ZelUint32 start;
        ZelUint32 carry;
        std::vector<uint8_t> after; // then the new byte 0xAB
    } const cases[] = {
        {{0xFF, 0xFF, 0x12, 0xFF, 0xFF}, 2, 1, {0xFF, 0xFF, 0x13, 0x00, 0x00, 0xAB}},
        {{0xFF, 0x7F, 0xFF, 0xFF, 0xFF}, 1, 1, {0xFF, 0x80, 0x00, 0x00, 0x00, 0xAB}},
        {{0xFF, 0x20}, 1, 1, {0xFF, 0x21, 0xAB}},
        {{0xFF, 0x20, 0xFF}, 1, 0, {0xFF, 0x20, 0xFF, 0xAB}},
        {{0xFF, 0xFE}, 1, 1, {0xFF, 0xFF, 0xAB}},
    };
    for (const Case &k : cases) {
        std::vector<uint8_t> buf = k.before;
        buf.resize(16, 0);
        ZelBitstream bs;
        ZelBitstreamConstruct(&bs, buf.data(), 16, 0);
        bs.bytePos = ZelUint(k.before.size());
        bs.bitPos = bs.bytePos * 8;
        ZelPutAnAlignedByteWithCarryOver(&bs, 0xAB, k.carry, k.start);
        EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + long(k.after.size())), k.after);
        EXPECT_EQ(bs.bytePos, k.after.size());
        EXPECT_EQ(bs.bitPos, k.after.size() * 8);
    }
}

// Broken preconditions stop the process with their expression: a bypass on a range of 255, a byte
// emitted off the byte boundary, a carry with the position before the partition or into a first
// byte of 0xFF, a tree walk that meets a leaf before its code bits end.
TEST(ZelVp9EncCabacDeathTest, BrokenPreconditionsStopTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string file = "Video/Vp9/Codec/Encoder/ZelVp9EncCabac";
    uint8_t buf[16] = {0xFF, 0xFF};
    ZelBitstream bs;
    ZelBitstreamConstruct(&bs, buf, sizeof buf, 0);
    ZelVp9Cabac c;
    ZelVp9CabacStart_(&c, &bs);
    c.r = 255;
    EXPECT_DEATH(ZelVp9CabacPutBypass_(&c, 0), ZelAssertionRegex("x->r < 255", "ZelVp9CabacPutBypass_", file));
    c.r = 128;
    EXPECT_DEATH(ZelVp9CabacWriteTree_(&c, kTree, kTreeProbs, 4, 3), ZelAssertionRegex("n >= 0", "ZelVp9CabacWriteTree_", file));
    bs.bitPos = 3;
    bs.lastByteBit = 3;
    EXPECT_DEATH(ZelPutAnAlignedByte(&bs, 1), ZelAssertionRegex("bs->lastByteBit == 0", "ZelPutAnAlignedByte", file));
    EXPECT_DEATH(ZelVp9CabacStart_(&c, &bs), ZelAssertionRegex("bs->lastByteBit == 0", "ZelVp9CabacStart_", file));
    bs.bitPos = 16;
    bs.bytePos = 2;
    bs.lastByteBit = 0;
    EXPECT_DEATH(ZelPutAnAlignedByteWithCarryOver(&bs, 1, 1, 2),
                 ZelAssertionRegex("startBytePos <= i", "ZelPutAnAlignedByteWithCarryOver", file));
    EXPECT_DEATH(ZelPutAnAlignedByteWithCarryOver(&bs, 1, 1, 0),
                 ZelAssertionRegex("bs->buf[i] != 0xFF", "ZelPutAnAlignedByteWithCarryOver", file));
}

} // namespace
} // namespace vp9_enc_cabac_test
