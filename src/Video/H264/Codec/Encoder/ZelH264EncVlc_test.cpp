// The CAVLC residual writer bit for bit on the cases that pin its rules: empty blocks of each
// class, trailing ones and the first level, level prefixes and escapes, total_zeros tables by
// range, remapped coeff_tokens of narrowed ranges, interleaved 8x8 parts, a write that starts
// inside a byte, and the broken call contracts.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "Video/H264/Codec/Encoder/ZelH264EncVlc.h"
#include "common/ZelAssertionRegex.h"

namespace {

struct VlcSink {
    std::vector<ZelUint8> bytes = std::vector<ZelUint8>(256, 0);
    ZelBitstream bs{};
    VlcSink() { ZelBitstreamConstruct(&bs, bytes.data(), ZelUint(bytes.size()), 0); }
    std::string Bits() const
    {
        std::string s;
        for (ZelUint i = 0; i < bs.bitPos; ++i) s += (bytes[i / 8] >> (7 - i % 8)) & 1 ? '1' : '0';
        return s;
    }
};

std::string NoSpaces(std::string s)
{
    s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
    return s;
}

// A 4x4 block with the given levels at scan positions 0, 1, 2, ...
std::vector<ZelInt16> ByScan(std::initializer_list<int> levels)
{
    static const int kZigZag[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
    std::vector<ZelInt16> b(16, 0);
    int p = 0;
    for (int v : levels) b[kZigZag[p++]] = ZelInt16(v);
    return b;
}

struct WriteCase {
    const char *what;
    std::vector<ZelInt16> block;
    ZelUint stride, start, end, maxNum, cls, remapNc, tcBound, t1Bound;
    const char *bits;
    int totalCoeff;
};

TEST(H264EncVlc, BlocksAreWrittenBitForBit)
{
    const std::vector<WriteCase> cases = {
        {"empty, class 0", ByScan({}), 4, 0, 15, 16, 0, 0, 0, 0, "1", 0},
        {"empty, class 1", ByScan({}), 4, 0, 15, 16, 1, 0, 0, 0, "11", 0},
        {"empty, class 3", ByScan({}), 4, 0, 15, 16, 3, 0, 0, 0, "0000 11", 0},
        {"empty chroma DC", {0, 0, 0, 0}, 2, 0, 3, 4, 4, 0, 0, 0, "01", 0},
        // Four chroma DC levels: no total_zeros. (4, 0) then 2 (lowered to code 0), 3 and -2 at
        // suffixLength 1, 5 (which raises it to 2).
        {"full chroma DC", {5, -2, 3, 2}, 2, 0, 3, 4, 4, 0, 0, 0, "0000 10 1 0010 011 0000 10", 4},
        // +1 -1 +1 at the top are the trailing ones; the fourth +1 is a level, code 0 unlowered.
        {"three trailing ones", ByScan({1, 1, -1, 1}), 4, 0, 15, 16, 0, 0, 0, 0, "0000 11 010 1 0001 1", 4},
        // levelCode 14 at suffixLength 0: prefix 14 and a 4-bit suffix; 30: prefix 15 and 12 bits.
        {"levelCode 14", ByScan({8, 1, 1, 1}), 4, 0, 15, 16, 0, 0, 0, 0,
         "0000 11 000 0000 0000 0000 001 0000 0001 1", 4},
        {"levelCode 30", ByScan({16, 1, 1, 1}), 4, 0, 15, 16, 0, 0, 0, 0,
         "0000 11 000 0000 0000 0000 0001 0000 0000 0000 0001 1", 4},
        // An escape: +3000 after one trailing one, levelCode 5996 at suffixLength 0: prefix 16 and
        // 13 bits of 5966 + 4096 - 8192.
        {"escape", ByScan({3000, 1}), 4, 0, 15, 16, 0, 0, 0, 0, "0001 00 0 0000 0000 0000 0000 1 0011 1010 0111 0 111", 2},
        // AC block of 15 positions: TotalCoeff 1 uses tzVlcIndex 1, 15 coefficients no total_zeros.
        {"AC one level", ByScan({0, 0, 0, 2}), 4, 1, 15, 16, 0, 0, 0, 0, "0001 01 1 010", 1},
        {"AC full", ByScan({9, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}), 4, 1, 15, 16, 3, 0, 0, 0, nullptr, 15},
        // Narrowed range 4 to 7 (N = 4): (2, 1) keeps its own codeword (rank 5, all five admissible).
        {"range 4-7, (2,1)", ByScan({0, 0, 0, 0, 3, 1}), 4, 4, 7, 16, 0, 0, 5, 4, "0001 00 0 001 1", 2},
        // Range of two positions (N = 2): (1, 0) takes the codeword of (3, 3).
        {"range 4-5, (1,0)", ByScan({0, 0, 0, 0, 0, 2}), 4, 4, 5, 16, 0, 0, 3, 3, "0001 1 1 0", 1},
    };
    for (const WriteCase &c : cases) {
        VlcSink s;
        ZelUint8 tc = 99;
        const ZelUint bits = ZelPutResidualBlockCavlc(&s.bs, c.block.data(), c.stride, c.start, c.end, c.maxNum, c.cls, c.remapNc,
                                                      c.tcBound, c.t1Bound, &tc, false, 0);
        EXPECT_EQ(bits, s.bs.bitPos) << c.what;
        EXPECT_EQ(tc, c.totalCoeff) << c.what;
        if (c.bits != nullptr) {
            EXPECT_EQ(s.Bits(), NoSpaces(c.bits)) << c.what;
        }
    }
}

// Blocks at strides 4 and 8 (whose non-zero positions are found on vector lanes) are written as
// the same block at stride 5 (gathered position by position): random small levels, one level at
// each position, every position set, levels at the 16-bit extremes (which must not saturate to
// zero), empty blocks, each with full, AC and narrowed ranges.
TEST(H264EncVlc, StridesFourAndEightWriteAsAnyOtherStride)
{
    std::mt19937 rng(161);
    struct Range {
        ZelUint start, end;
    };
    const Range ranges[] = {{0, 15}, {1, 15}, {4, 7}, {0, 0}, {15, 15}, {3, 12}};
    for (int round = 0; round < 400; ++round) {
        int block[16] = {};
        const int kind = round % 5;
        for (int i = 0; i < 16; ++i) {
            const int small = int(rng() % 7) - 3;
            block[i] = kind == 0 ? (rng() % 3 ? 0 : small)
                     : kind == 1 ? (i == (round / 5) % 16 ? small | 1 : 0)
                     : kind == 2 ? (small == 0 ? 1 : small)
                     : kind == 3 ? (rng() % 2 ? 32767 : -32768) * int(rng() % 2) + (i % 3 == 0 ? 256 : 0)
                                 : 0;
        }
        for (const Range &r : ranges) {
            std::string bits[3];
            ZelUint written[3] = {}, total[3] = {};
            const ZelUint strides[3] = {5, 4, 8};
            for (int k = 0; k < 3; ++k) {
                std::vector<ZelInt16> laid(4 * strides[k], 0x5555);
                for (int y = 0; y < 4; ++y)
                    for (int x = 0; x < 4; ++x) laid[std::size_t(y * strides[k] + x)] = ZelInt16(block[4 * y + x]);
                VlcSink s;
                ZelUint8 tc = 99;
                written[k] = ZelPutResidualBlockCavlc(&s.bs, laid.data(), strides[k], r.start, r.end, 16, ZelUint(round % 4),
                                                      0, 0, 0, &tc, false, 0);
                bits[k] = s.Bits();
                total[k] = tc;
            }
            for (int k = 1; k < 3; ++k) {
                ASSERT_EQ(bits[k], bits[0]) << "round " << round << " stride " << strides[k] << " range " << r.start;
                ASSERT_EQ(written[k], written[0]);
                ASSERT_EQ(total[k], total[0]);
            }
        }
    }
}

// Levels a coder meets, and the ones that test the lanes: mostly zeros with small levels, a
// single +-1 or larger level, dense blocks, and 16-bit extremes and multiples of 256 (which must
// not saturate or wrap to zero on the way to bytes).
ZelInt16 AnyLevel(std::mt19937 &rng, int kind)
{
    const int small = int(rng() % 7) - 3;
    switch (kind) {
    case 0: return ZelInt16(rng() % 4 ? 0 : small);
    case 1: return ZelInt16(small == 0 ? 1 : small);
    case 2: return ZelInt16(rng() % 3 ? 0 : (rng() % 2 ? 32767 : -32768) * int(rng() % 2) + (rng() % 2 ? 256 : -256));
    default: return ZelInt16(rng() % 9 ? 0 : int(rng() % 80) - 40);
    }
}

// The macroblock writer's fixed shapes (a whole 4x4 block at stride 8, an AC block at stride 4,
// a 2x2 chroma DC block) write what the general writer writes for the same block, from every
// bit offset: each single level (+-1, which takes one combined code, and larger ones) at each
// position and class, and random blocks of every density.
TEST(H264EncVlc, FixedShapesWriteAsTheGeneralWriter)
{
    using namespace zel::h264::cavlc;
    std::mt19937 rng(2024);
    struct Block {
        std::vector<ZelInt16> levels;
        ZelUint cls;
    };
    std::vector<Block> blocks;
    for (ZelUint cls = 0; cls < 4; ++cls)
        for (ZelUint raster = 0; raster < 16; ++raster)
            for (const int level : {1, -1, 2, -3}) {
                Block b{std::vector<ZelInt16>(16, 0), cls};
                b.levels[raster] = ZelInt16(level);
                blocks.push_back(b);
            }
    for (int round = 0; round < 600; ++round) {
        Block b{std::vector<ZelInt16>(16, 0), ZelUint(round % 4)};
        for (ZelInt16 &v : b.levels) v = AnyLevel(rng, round % 4);
        blocks.push_back(b);
    }
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const Block &b = blocks[i];
        const ZelUint lead = ZelUint(i % 8);
        // Whole and AC blocks at their strides, chroma DC from the first four levels.
        std::vector<ZelInt16> at8(64, 0x5555), at4(b.levels);
        for (ZelUint r = 0; r < 16; ++r) at8[(r / 4) * 8 + r % 4] = b.levels[r];
        struct Case {
            Shape shape;
            const ZelInt16 *coefs;
            ZelUint stride, start, end, maxNum, cls;
        };
        const Case cases[] = {{Shape::Whole4x4, at8.data(), 8, 0, 15, 16, b.cls},
                              {Shape::Ac4x4, at4.data(), 4, 1, 15, 16, b.cls},
                              {Shape::ChromaDc, at4.data(), 2, 0, 3, 4, 4}};
        for (const Case &c : cases) {
            VlcSink general, fixed;
            ZelPutBits(&general.bs, 0x5A >> (8 - lead), lead);
            ZelPutBits(&fixed.bs, 0x5A >> (8 - lead), lead);
            ZelUint8 tcGeneral = 99, tcFixed = 99;
            ZelPutResidualBlockCavlc(&general.bs, c.coefs, c.stride, c.start, c.end, c.maxNum, c.cls, 0, 0, 0, &tcGeneral, false,
                                     0);
            zel::h264::CavlcBitSink sink(&fixed.bs);
            const ZelInt16 *coefs = c.coefs;
            if (c.shape == Shape::ChromaDc) {
                PutBlock<Shape::ChromaDc>(sink.Bits(), NonZeroMask2x2(coefs), [coefs](ZelUint p) { return ZelInt(coefs[p]); }, 4,
                                          &tcFixed);
            } else if (c.shape == Shape::Ac4x4) {
                PutBlock<Shape::Ac4x4>(sink.Bits(), ScanMaskOfRaster(NonZeroRaster4x4(coefs) & 0xFFFEu),
                                       [coefs](ZelUint p) { return ZelInt(coefs[kOffsets4x4[p]]); }, c.cls, &tcFixed);
            } else {
                PutBlock<Shape::Whole4x4>(sink.Bits(), ScanMaskOfRaster(ZelUint(NonZeroRasters8x8(coefs) & 0xFFFFu)),
                                          [coefs](ZelUint p) { return ZelInt(coefs[kOffsets4x4Stride8[p]]); }, c.cls, &tcFixed);
            }
            sink.Flush();
            ASSERT_EQ(fixed.Bits(), general.Bits()) << "block " << i << " shape " << int(c.shape);
            ASSERT_EQ(tcFixed, tcGeneral) << "block " << i << " shape " << int(c.shape);
        }
    }
}

// The vector non-zero masks against their plain twins: the four blocks of an 8x8 array, a
// block of 16 levels in a row, and scan order from raster order against the block mask of
// the general writer.
TEST(H264EncVlc, NonZeroMasksMatchTheirPlainTwins)
{
    using namespace zel::h264::cavlc;
    std::mt19937 rng(99);
    for (int round = 0; round < 800; ++round) {
        std::vector<ZelInt16> levels(64);
        for (ZelInt16 &v : levels) v = AnyLevel(rng, round % 4);
        if (round % 50 == 0) std::fill(levels.begin(), levels.end(), ZelInt16(0));
        ASSERT_EQ(NonZeroRasters8x8(levels.data()), NonZeroRasters8x8Plain(levels.data())) << round;
        ASSERT_EQ(NonZeroRaster4x4(levels.data()), NonZeroRaster4x4Plain(levels.data())) << round;
        for (const ZelUint stride : {4u, 8u})
            ASSERT_EQ(NonZeroScanMask4x4(levels.data(), stride),
                      ScanMaskOfRaster(stride == 4 ? NonZeroRaster4x4Plain(levels.data())
                                                   : ZelUint(NonZeroRasters8x8Plain(levels.data()) & 0xFFFFu)))
                << round;
    }
}

TEST(H264EncVlc, FullAcBlockWritesNoTotalZeros)
{
    // 15 coefficients in 1..15 with class 3: 6-bit token (15, 3), then 12 levels and no more.
    VlcSink s;
    ZelUint8 tc = 0;
    const auto block = ByScan({0, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, -1, 1, 1});
    ZelPutResidualBlockCavlc(&s.bs, block.data(), 4, 1, 15, 16, 3, 0, 0, 0, &tc, false, 0);
    EXPECT_EQ(tc, 15);
    const std::string bits = s.Bits();
    EXPECT_EQ(bits.substr(0, 6), "111011"); // (15 - 1) << 2 | 3
    EXPECT_EQ(bits.substr(6, 3), "001");
    // Twelve levels of 2: suffixLength starts at 0 (TrailingOnes 3): "001", then "010" eleven times.
    std::string levels = "001";
    for (int i = 0; i < 11; ++i) levels += "010";
    EXPECT_EQ(bits.substr(9), levels);
}

TEST(H264EncVlc, EightByEightPartsInterleaveAndWritesKeepEarlierBits)
{
    // The 8x8 block's third 4x4 part takes scan position 0 from entry 2 of the 8x8 scan:
    // column 0, row 1.
    std::vector<ZelInt16> b8(64, 0);
    b8[8] = 5;
    VlcSink s;
    ZelUint8 tc = 0;
    ZelPutResidualBlockCavlc(&s.bs, b8.data(), 8, 0, 15, 16, 0, 0, 0, 0, &tc, true, 2);
    EXPECT_EQ(tc, 1);
    VlcSink other;
    ZelPutResidualBlockCavlc(&other.bs, b8.data(), 8, 0, 15, 16, 0, 0, 0, 0, &tc, true, 1);
    EXPECT_EQ(tc, 0);
    // A block starting at lastByteBit 7 keeps the seven bits before it.
    VlcSink k;
    ZelPutBits(&k.bs, 0x55, 7);
    const auto block = ByScan({1});
    ZelPutResidualBlockCavlc(&k.bs, block.data(), 4, 0, 15, 16, 0, 0, 0, 0, &tc, false, 0);
    EXPECT_EQ(k.Bits(), "1010101" "01" "0" "1");
}

TEST(H264EncVlc, ExpGolombHelpersAndTrailingBits)
{
    VlcSink s;
    EXPECT_EQ(ZelPutTe8(&s.bs, 1, 1), 1);
    EXPECT_EQ(ZelPutTe8(&s.bs, 2, 3), 3);
    EXPECT_EQ(ZelPutSe32(&s.bs, 0), 1);
    EXPECT_EQ(ZelPutSe32(&s.bs, 1), 3);
    EXPECT_EQ(ZelPutSe32(&s.bs, -1), 3);
    EXPECT_EQ(ZelPutSe32(&s.bs, -2), 5);
    EXPECT_EQ(s.Bits(), "0" "011" "1" "010" "011" "00101");
    EXPECT_EQ(ZelPutRbspTrailingBits(&s.bs), 8u);
    EXPECT_EQ(s.Bits().substr(16), "10000000");
    EXPECT_EQ(ZelPutRbspTrailingBits(&s.bs), 8u);
}

// The bit sink against the stream's own writers on random mixes of fixed-width codes (0 to 32
// bits), ue(v) across the code-length boundary at 16 leading zeros, se(v) and te(v), from every
// bit offset, with flushes between: the same bits, positions and code lengths.
TEST(H264EncVlc, BitSinkWritesWhatTheStreamWritersWrite)
{
    std::mt19937 rng(7);
    const auto anyValue = [&rng] {
        // Magnitudes of every bit length, the ue(v) boundaries among them.
        static const ZelUint kEdges[] = {0, 1, 2, 65533, 65534, 65535, 65536, 0x7FFFFFFEu, 0xFFFFFFFDu, 0xFFFFFFFEu};
        if (rng() % 4 == 0) return kEdges[rng() % (sizeof kEdges / sizeof kEdges[0])];
        return ZelUint(rng()) >> (rng() % 32);
    };
    for (int round = 0; round < 200; ++round) {
        VlcSink plain, sunk;
        plain.bytes.assign(1024, 0);
        sunk.bytes.assign(1024, 0xA5); // stale bytes past the position must not show
        ZelBitstreamConstruct(&plain.bs, plain.bytes.data(), ZelUint(plain.bytes.size()), 0);
        ZelBitstreamConstruct(&sunk.bs, sunk.bytes.data(), ZelUint(sunk.bytes.size()), 0);
        const ZelUint lead = ZelUint(round % 8), leadBits = ZelUint(rng()) & ((1u << lead) - 1u);
        ZelPutBits(&plain.bs, leadBits, lead);
        ZelPutBits(&sunk.bs, leadBits, lead);
        zel::h264::CavlcBitSink sink(&sunk.bs);
        for (int op = 0; op < 60; ++op) {
            switch (rng() % 5) {
            case 0: {
                const ZelUint length = ZelUint(rng() % 33);
                const ZelUint value = length == 0 ? 0 : ZelUint(rng()) >> (32 - length);
                ZelPutBits(&plain.bs, value, length);
                sink.Put(value, length);
                break;
            }
            case 1: {
                const ZelUint value = std::min<ZelUint>(anyValue(), 0xFFFFFFFEu);
                ASSERT_EQ(sink.PutUe(value), ZelPutUe32(&plain.bs, value)) << value;
                break;
            }
            case 2: {
                const ZelUint m = anyValue() >> 1;
                const ZelInt32 value = rng() & 1 ? -ZelInt32(m) : ZelInt32(m);
                ASSERT_EQ(sink.PutSe(value), ZelPutSe32(&plain.bs, value)) << value;
                break;
            }
            case 3: {
                const ZelUint8 range = ZelUint8(1 + rng() % 3), value = ZelUint8(rng() % (range + 1u));
                zel::h264::PutTe(sink, value, range);
                ZelPutTe8(&plain.bs, value, range);
                break;
            }
            default:
                sink.Flush();
                ASSERT_EQ(sunk.bs.bitPos, plain.bs.bitPos);
                break;
            }
        }
        sink.Flush();
        ASSERT_EQ(sunk.bs.bitPos, plain.bs.bitPos);
        ASSERT_EQ(sunk.bs.bytePos, plain.bs.bytePos);
        ASSERT_EQ(sunk.bs.lastByteBit, plain.bs.lastByteBit);
        ASSERT_EQ(sunk.Bits(), plain.Bits()) << "round " << round;
    }
}

// A sink that writes w bits stays within the ceil(w / 8) + 4 bytes the writers' contract keeps,
// on and off byte boundaries (the buffers are exactly that size, so the address checker sees a
// store past them), and an empty flush stores nothing.
TEST(H264EncVlc, BitSinkStaysWithinTheWritersRoom)
{
    for (const ZelUint total : {0u, 1u, 7u, 8u, 16u, 31u, 32u, 33u, 40u, 64u, 95u, 96u}) {
        SCOPED_TRACE(total);
        const std::size_t room = (total + 7) / 8 + 4;
        std::vector<ZelUint8> bytes(room, 0xA5);
        ZelBitstream bs{};
        ZelBitstreamConstruct(&bs, bytes.data(), ZelUint(bytes.size()), 0);
        zel::h264::CavlcBitSink sink(&bs);
        std::string expected;
        for (ZelUint left = total, k = 0; left > 0; ++k) {
            const ZelUint length = std::min<ZelUint>(left, 1u + (k * 7u) % 32u);
            const ZelUint value = (0x9E3779B9u * (k + 1)) >> (32 - length);
            sink.Put(value, length);
            for (ZelUint i = length; i-- > 0;) expected += (value >> i) & 1 ? '1' : '0';
            left -= length;
        }
        sink.Flush();
        sink.Flush();
        ASSERT_EQ(bs.bitPos, total);
        std::string bits;
        for (ZelUint i = 0; i < bs.bitPos; ++i) bits += (bytes[i / 8] >> (7 - i % 8)) & 1 ? '1' : '0';
        EXPECT_EQ(bits, expected);
    }
}

TEST(H264EncVlcDeathTest, BrokenCallsStopWithTheirExpression)
{
    VlcSink s;
    ZelUint8 tc = 0;
    const auto block = ByScan({1});
    const std::string file = "Video/H264/Codec/Encoder/ZelH264EncVlc";
    EXPECT_DEATH(ZelPutResidualBlockCavlc(&s.bs, block.data(), 4, 0, 16, 16, 0, 0, 0, 0, &tc, false, 0),
                 ZelAssertionRegex("idxLast < 16", "ZelPutResidualBlockCavlc", file));
    EXPECT_DEATH(ZelPutResidualBlockCavlc(&s.bs, block.data(), 4, 0, 15, 8, 0, 0, 0, 0, &tc, false, 0),
                 ZelAssertionRegex("maxNumCoefs == 4 || maxNumCoefs == 16", "ZelPutResidualBlockCavlc", file));
    EXPECT_DEATH(ZelPutTotalCoeffandTrailingOnes(&s.bs, 5, 0, 0),
                 ZelAssertionRegex("idxNc < 5 && totCoefsTemp < 17 && trailingOnes < 4", "ZelPutTotalCoeffandTrailingOnes", file));
    EXPECT_DEATH(ZelPutTe8(&s.bs, 2, 1), ZelAssertionRegex("val <= 1", "ZelPutTe8", file));
}

} // namespace
