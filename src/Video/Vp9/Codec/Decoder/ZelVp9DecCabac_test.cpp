// Boolean decoder: random (bit, probability) sequences with bypass bits and trees written by a
// boolean encoder of the format's write process, the marker bit and empty or short partitions
// refused, a 1-byte partition reading its byte then zeros, every partition length reading as its
// bytes then zeros, the reader moved past the partition, and a zero taken ahead of a read as the
// read gives it.
#include "Video/Vp9/Codec/Decoder/ZelVp9DecCabac.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "common/ZelVp9BoolEncoder.h"


namespace vp9_dec_cabac_test {
namespace {

using zeltest::BoolEncoder;

struct Symbol {
    enum Kind { kBit, kBypass, kTree } kind;
    unsigned value;
    unsigned prob;
};

// A tree of four leaves: 0 | (1 | (2 | 3)).
const ZelInt8 kTree[6] = {0, 2, -1, 4, -2, -3};
const ZelUint8 kTreeProbs[3] = {60, 200, 128};

void PutTree(BoolEncoder &enc, unsigned leaf)
{
    enc.Put(leaf != 0, kTreeProbs[0]);
    if (leaf == 0) return;
    enc.Put(leaf != 1, kTreeProbs[1]);
    if (leaf == 1) return;
    enc.Put(leaf != 2, kTreeProbs[2]);
}

ZelBitstream Reader(std::vector<uint8_t> &bytes)
{
    ZelBitstream bs{};
    ZelBitstreamConstruct(&bs, bytes.data(), ZelUint(bytes.size()), 0);
    bs.size = ZelUint(bytes.size());
    return bs;
}

TEST(Vp9DecCabac, RandomSequencesRoundTripWithBypassBitsAndTrees)
{
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        std::vector<Symbol> symbols;
        BoolEncoder enc;
        const int n = int(rng() % 3000) + 1;
        for (int i = 0; i < n; ++i) {
            const unsigned kind = rng() % 4;
            if (kind == 0) {
                symbols.push_back({Symbol::kBypass, unsigned(rng() & 1), 128});
                enc.Put(symbols.back().value, 128);
            } else if (kind == 1) {
                symbols.push_back({Symbol::kTree, unsigned(rng() % 4), 0});
                PutTree(enc, symbols.back().value);
            } else {
                // skewed probabilities and bits that often go against them
                const unsigned prob = rng() % 2 ? 1 + rng() % 255 : (rng() % 2 ? 1 : 255);
                symbols.push_back({Symbol::kBit, unsigned(rng() % 3 == 0), prob});
                enc.Put(symbols.back().value, prob);
            }
        }
        std::vector<uint8_t> bytes = enc.Finish();
        const size_t partition = bytes.size();
        bytes.resize(partition + 8, 0xaa); // the next partition
        ZelBitstream bs = Reader(bytes);
        ZelVp9DecCabac cabac{};
        ASSERT_TRUE(ZelVp9CabacInit_(&cabac, &bs, ZelUint32(partition)));
        for (int i = 0; i < n; ++i) {
            const Symbol &s = symbols[size_t(i)];
            unsigned got = 0;
            if (s.kind == Symbol::kBypass) got = ZelVp9CabacGetBypass_(&cabac);
            else if (s.kind == Symbol::kTree) got = ZelVp9CabacGetTree_(&cabac, kTree, kTreeProbs);
            else got = ZelVp9CabacGetBit_(&cabac, s.prob);
            ASSERT_EQ(got, s.value) << "round " << round << " symbol " << i;
            ASSERT_GE(cabac.range, 128u);
            ASSERT_LE(cabac.range, 254u);
        }
        ZelVp9CabacExit_(&cabac);
        EXPECT_EQ(bs.bytePos, partition);
        EXPECT_EQ(bs.lastByteBit, 0u);
    }
}

TEST(Vp9DecCabac, SplitAndNormalisationOfEveryRangeAndProbability)
{
    // The read's split and its normalising shifts, as the reads compute them, against the read
    // process's own forms: every range a read starts from (128..255) with every probability (the
    // split, and the shift of a 0 read taken from the product), and every range a read can leave
    // (1..255) with the shift that brings it back to 128..255.
    for (ZelUint32 range = 128; range <= 255; ++range)
        for (ZelUint32 prob = 1; prob <= 255; ++prob) {
            const ZelUint32 split = 1 + (((range - 1) * prob) >> 8);
            ZelUint32 shift = 0;
            while ((split << shift) < 128) ++shift;
            ASSERT_EQ(ZelVp9CabacSplitOf(range, prob), split) << "range " << range << " prob " << prob;
            ASSERT_EQ(ZelVp9CabacZeroShiftOf(ZelVp9CabacProductOf(range, prob)), shift) << "range " << range << " prob " << prob;
        }
    for (ZelUint32 r = 1; r <= 255; ++r) {
        ZelUint32 shift = 0;
        while ((r << shift) < 128) ++shift;
        ASSERT_EQ(ZelVp9CabacNormShiftOf(r), shift) << "range " << r;
        ASSERT_EQ(ZelVp9DecCabacNormShift[r], shift) << "range " << r;
    }
}

TEST(Vp9DecCabac, TakingAZeroReadsWhatTheBitReadReads)
{
    // Random bits at skewed probabilities, each tried first as a zero: a taken zero is the bit
    // and leaves the decoder as the plain read does; a refusal (a 1, or a fill due) reads nothing.
    std::mt19937 rng(11);
    for (int round = 0; round < 100; ++round) {
        BoolEncoder enc;
        std::vector<std::pair<unsigned, unsigned>> bits;
        const int n = int(rng() % 4000) + 1;
        for (int i = 0; i < n; ++i) {
            const unsigned prob = rng() % 2 ? 1 + rng() % 255 : (rng() % 2 ? 1 : 255);
            bits.push_back({unsigned(rng() % 3 == 0), prob});
            enc.Put(bits.back().first, prob);
        }
        std::vector<uint8_t> bytes = enc.Finish();
        const size_t partition = bytes.size();
        bytes.resize(partition + 8, 0xaa);
        ZelBitstream tried = Reader(bytes), plain = Reader(bytes);
        ZelVp9DecCabac a{}, b{};
        ASSERT_TRUE(ZelVp9CabacInit_(&a, &tried, ZelUint32(partition)));
        ASSERT_TRUE(ZelVp9CabacInit_(&b, &plain, ZelUint32(partition)));
        int taken = 0;
        for (int i = 0; i < n; ++i) {
            const auto [bit, prob] = bits[size_t(i)];
            const ZelVp9DecCabac before = a;
            unsigned got;
            if (ZelVp9CabacTakeZeroInline(&a, prob)) {
                got = 0;
                ++taken;
            } else {
                ASSERT_EQ(a.value, before.value) << "round " << round << " bit " << i;
                ASSERT_EQ(a.range, before.range);
                ASSERT_EQ(a.bits, before.bits);
                got = ZelVp9CabacGetBit_(&a, prob);
            }
            ASSERT_EQ(got, bit) << "round " << round << " bit " << i;
            ASSERT_EQ(ZelVp9CabacGetBit_(&b, prob), bit);
            ASSERT_EQ(a.value, b.value);
            ASSERT_EQ(a.range, b.range);
            ASSERT_EQ(a.bits, b.bits);
        }
        if (n > 1000) {
            EXPECT_GT(taken, 0) << round;
        }
    }
}

TEST(Vp9DecCabac, BypassBitsComeMostSignificantFirst)
{
    BoolEncoder enc;
    for (unsigned b : {1u, 0u, 1u, 1u, 0u, 0u, 0u, 1u, 1u, 1u, 1u, 1u, 1u, 1u}) enc.Put(b, 128);
    std::vector<uint8_t> bytes = enc.Finish();
    ZelBitstream bs = Reader(bytes);
    ZelVp9DecCabac cabac{};
    ASSERT_TRUE(ZelVp9CabacInit_(&cabac, &bs, ZelUint32(bytes.size())));
    EXPECT_EQ(ZelVp9CabacGetBypassBits_(&cabac, 7), 0x58u);
    EXPECT_EQ(ZelVp9CabacGetBypassBits_(&cabac, 7), 0x7fu);
}

TEST(Vp9DecCabac, RefusesMarkerBitEmptyAndOverlongPartitions)
{
    struct Case {
        std::vector<uint8_t> bytes;
        ZelUint32 size;
        bool ok;
    } cases[] = {
        {{0x80, 0, 0, 0}, 4, false}, {{0xff}, 1, false}, {{0x7f, 0, 0}, 0, false},
        {{0x10, 0, 0}, 4, false},    {{0x7f}, 1, true},  {{0x00, 0x00}, 2, true},
    };
    for (Case &c : cases) {
        ZelBitstream bs = Reader(c.bytes);
        ZelVp9DecCabac cabac{};
        EXPECT_EQ(ZelVp9CabacInit_(&cabac, &bs, c.size), c.ok) << int(c.bytes[0]) << " size " << c.size;
        if (!c.ok) EXPECT_EQ(bs.bytePos, 0u);
    }
}

TEST(Vp9DecCabac, OneBytePartitionHoldsItsByteThenReadsZeros)
{
    std::vector<uint8_t> bytes = {0x7f, 0xff, 0xff, 0xff};
    ZelBitstream bs = Reader(bytes);
    ZelVp9DecCabac cabac{};
    ASSERT_TRUE(ZelVp9CabacInit_(&cabac, &bs, 1));
    EXPECT_EQ(cabac.value, 0x7f00000000000000u);
    EXPECT_EQ(bs.bytePos, 1u);
    // 0x7f: below the half split, then seven ones; past the byte only zeros.
    std::vector<unsigned> bits;
    for (int i = 0; i < 24; ++i) bits.push_back(ZelVp9CabacGetBypass_(&cabac));
    EXPECT_EQ(bits, (std::vector<unsigned>{1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(bs.bytePos, 1u); // nothing beyond the partition was loaded
}

// The window loads whole bytes while the partition holds eight or more and one at a time near its
// end: for every length around those loads, a partition followed by other bytes reads exactly as
// the same bytes followed by zeros inside a longer partition, past its end too, and the reader
// never moves past the partition.
TEST(Vp9DecCabac, EveryPartitionLengthReadsItsBytesThenZeros)
{
    std::mt19937 rng(7);
    for (ZelUint32 len = 1; len <= 40; ++len) {
        for (int round = 0; round < 8; ++round) {
            std::vector<uint8_t> next(len + 16, 0xff), zeros(len + 16, 0);
            for (ZelUint32 i = 0; i < len; ++i) next[i] = zeros[i] = uint8_t(rng());
            next[0] = zeros[0] = uint8_t(next[0] & 0x7f);
            if (round & 1) next[len] = 0x5a; // the next partition's first byte, not only ones
            ZelBitstream a = Reader(next), b = Reader(zeros);
            ZelVp9DecCabac ca{}, cb{};
            ASSERT_TRUE(ZelVp9CabacInit_(&ca, &a, len));
            ASSERT_TRUE(ZelVp9CabacInit_(&cb, &b, len + 16));
            const int symbols = int(len) * 8 + 200;
            for (int i = 0; i < symbols; ++i) {
                const unsigned kind = rng() % 4, prob = 1 + rng() % 255;
                unsigned x, y;
                if (kind == 0) {
                    x = ZelVp9CabacGetBypass_(&ca);
                    y = ZelVp9CabacGetBypass_(&cb);
                } else if (kind == 1) {
                    x = ZelVp9CabacGetTree_(&ca, kTree, kTreeProbs);
                    y = ZelVp9CabacGetTree_(&cb, kTree, kTreeProbs);
                } else {
                    x = ZelVp9CabacGetBit_(&ca, prob);
                    y = ZelVp9CabacGetBit_(&cb, prob);
                }
                ASSERT_EQ(x, y) << "length " << len << " round " << round << " symbol " << i;
                ASSERT_EQ(ca.range, cb.range) << "length " << len << " symbol " << i;
                ASSERT_LE(a.bytePos, len);
            }
            ZelVp9CabacExit_(&ca);
            EXPECT_EQ(a.bytePos, len);
        }
    }
}

TEST(Vp9DecCabac, UnalignedReaderStopsTheProcess)
{
    std::vector<uint8_t> bytes = {0x00, 0x00, 0x00};
    ZelBitstream bs = Reader(bytes);
    bs.bitPos = 3;
    bs.lastByteBit = 3;
    ZelVp9DecCabac cabac{};
    EXPECT_DEATH(ZelVp9CabacInit_(&cabac, &bs, 2), "bs->lastByteBit == 0");
}

} // namespace
} // namespace vp9_dec_cabac_test
