#include "Video/H264/Codec/Decoder/ZelH264DecVlc.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "Os/ZelAssert.h"
#include "Video/H264/Common/ZelH264CavlcTables.h"

namespace {

constexpr const char *kFile = "Video/H264/Codec/Decoder/ZelH264DecVlc";

using namespace zel::h264;

// {TotalCoeff in bits 0-7, TrailingOnes in bits 8-15, code length in bits 16-23}.
constexpr std::uint32_t TokenEntry(int tc, int t1, int length)
{
    return std::uint32_t(tc) | std::uint32_t(t1) << 8 | std::uint32_t(length) << 16;
}

// The entry of every index of a lookup stage that takes `bits` bits of the window: the pair whose
// code is a prefix of the index. 0 where none is (the stage is not used there).
template <std::size_t N>
constexpr std::array<std::uint32_t, N> TokenStage(int cls, int bits)
{
    std::array<std::uint32_t, N> t{};
    for (std::size_t idx = 0; idx < N; ++idx)
        for (int tc = 0; tc <= 16; ++tc)
            for (int t1 = 0; t1 < 4; ++t1) {
                const VlcCode c = kCoeffToken[cls][tc][t1];
                if (c.length == 0 || c.length > bits) continue;
                if ((idx >> (bits - c.length)) == c.value) t[idx] = TokenEntry(tc, t1, c.length);
            }
    return t;
}

// Class 0 (16-bit window): from 0x0C00 the top 6 bits, from 0x0100 the top 10, from 0x0040 the
// top 13, below that all 16 (fifteen zero bits decode as the code ending in 1 after fourteen).
constexpr auto kToken0a = TokenStage<64>(0, 6);
constexpr auto kToken0b = TokenStage<48>(0, 10);
constexpr auto kToken0c = TokenStage<32>(0, 13);
constexpr auto kToken0d = TokenStage<64>(0, 16);
// Class 1 (14-bit window): from 0x400 the top 6 bits, from 0x100 the top 8, from 0x40 the top 11.
constexpr auto kToken1a = TokenStage<64>(1, 6);
constexpr auto kToken1b = TokenStage<16>(1, 8);
constexpr auto kToken1c = TokenStage<32>(1, 11);
constexpr auto kToken1d = TokenStage<64>(1, 14);
// Class 2 (10-bit window): from 0x80 the top 6 bits, from 0x0E the top 9, else all 10.
constexpr auto kToken2a = TokenStage<64>(2, 6);
constexpr auto kToken2b = TokenStage<64>(2, 9);
constexpr auto kToken2c = TokenStage<14>(2, 10);
// Class 3: the six-bit code itself (000010 and 000111 decode as no coefficient).
constexpr std::array<std::uint32_t, 64> MakeToken3()
{
    auto t = TokenStage<64>(3, 6);
    t[2] = t[7] = TokenEntry(0, 0, 6);
    return t;
}
constexpr auto kToken3 = MakeToken3();
// Class 4 (8-bit window): from 8 the top 6 bits, else all 8.
constexpr auto kToken4a = TokenStage<64>(4, 6);
constexpr auto kToken4b = TokenStage<8>(4, 8);

// The staged lookup of coeff_token: the table of its class, stage by stage from the longest
// codes' zeros down.
constexpr std::uint32_t CoeffTokenStaged(ZelUint idxNc, std::uint32_t w)
{
    switch (idxNc) {
    case 0: {
        const std::uint32_t v = w >> 16;
        if (v >= 0x0C00) return kToken0a[v >> 10];
        if (v >= 0x0100) return kToken0b[v >> 6];
        if (v >= 0x0040) return kToken0c[v >> 3];
        return kToken0d[v < 2 ? 2 : v];
    }
    case 1: {
        const std::uint32_t v = w >> 18;
        if (v >= 0x400) return kToken1a[v >> 8];
        if (v >= 0x100) return kToken1b[v >> 6];
        if (v >= 0x40) return kToken1c[v >> 3];
        return kToken1d[v < 2 ? 2 : v];
    }
    case 2: {
        const std::uint32_t v = w >> 22;
        if (v >= 0x80) return kToken2a[v >> 4];
        if (v >= 0x0E) return kToken2b[v >> 1];
        return kToken2c[v < 1 ? 1 : v];
    }
    case 3: return kToken3[w >> 26];
    default: {
        const std::uint32_t v = w >> 24;
        return v >= 8 ? kToken4a[v >> 2] : kToken4b[v];
    }
    }
}

// The same in one load without a branch: by class, by the window's leading zeros (15 and more
// alike) and by the five bits after its first 1. Every stage above looks at no more than those
// bits (at most the zeros plus six), and from fifteen zeros on each class decodes one entry
// whatever follows. {TotalCoeff in bits 0-4, TrailingOnes in bits 5-6, length from bit 7}.
constexpr ZelUint kTokenZerosMax = 15;
constexpr std::uint16_t PackToken(std::uint32_t e)
{
    return static_cast<std::uint16_t>((e & 0x1Fu) | ((e >> 8) & 3u) << 5 | ((e >> 16) & 0x1Fu) << 7);
}
constexpr std::array<std::array<std::array<std::uint16_t, 32>, kTokenZerosMax + 1>, 5> MakeTokenByZeros()
{
    std::array<std::array<std::array<std::uint16_t, 32>, kTokenZerosMax + 1>, 5> t{};
    for (ZelUint c = 0; c < 5; ++c)
        for (ZelUint z = 0; z <= kTokenZerosMax; ++z)
            for (std::uint32_t idx = 0; idx < 32; ++idx)
                t[c][z][idx] = PackToken(CoeffTokenStaged(c, (std::uint32_t(1) << (31 - z)) | idx << (26 - z)));
    return t;
}
constexpr auto kTokenByZeros = MakeTokenByZeros();

// The codes of up to eight bits (the common few coefficients) by the window's top byte alone, in
// the same packing; 0 where the code is longer. One load, without counting the zeros first.
constexpr std::array<std::array<std::uint16_t, 256>, 5> MakeTokenTop8()
{
    std::array<std::array<std::uint16_t, 256>, 5> t{};
    for (ZelUint c = 0; c < 5; ++c)
        for (std::uint32_t idx = 0; idx < 256; ++idx) {
            const std::uint32_t e = CoeffTokenStaged(c, idx << 24);
            const std::uint32_t length = (e >> 16) & 0xFFu;
            if (length != 0 && length <= 8) t[c][idx] = PackToken(e);
        }
    return t;
}
constexpr auto kTokenTop8 = MakeTokenTop8();
// The same entries of the four nC classes side by side, class c in bits 16c to 16c + 15: the
// load waits only for the window, and the class (which waits for the neighbours' counts, the
// block before's among them) picks its entry by a shift once it is known.
constexpr std::array<std::uint64_t, 256> MakeTokenTop8ByClass()
{
    std::array<std::uint64_t, 256> t{};
    for (std::uint32_t idx = 0; idx < 256; ++idx)
        for (ZelUint c = 0; c < 4; ++c) t[idx] |= std::uint64_t(kTokenTop8[c][idx]) << (16 * c);
    return t;
}
constexpr auto kTokenTop8ByClass = MakeTokenTop8ByClass();

struct Token {
    ZelUint tc, t1, length;
};

__attribute__((always_inline)) inline Token CoeffToken(ZelUint cls, std::uint32_t w)
{
    const std::uint16_t d = cls < 4 ? std::uint16_t(kTokenTop8ByClass[w >> 24] >> (16 * cls)) : kTokenTop8[4][w >> 24];
    if (__builtin_expect(d != 0, 1)) return Token{d & 0x1Fu, (d >> 5) & 3u, ZelUint(d) >> 7};
    const ZelUint z = std::min<ZelUint>(ZelUint(__builtin_clz(w | 1u)), kTokenZerosMax);
    const std::uint16_t e = kTokenByZeros[cls][z][(w << z << 1) >> 27];
    return Token{e & 0x1Fu, (e >> 5) & 3u, ZelUint(e) >> 7};
}

// total_zeros lookups: per row an array indexed by the next nine bits (no code is longer),
// {length << 4 | total_zeros}; 0 where no code fits (nine zero bits of tzVlcIndex 1). Every row
// takes the same bits, so that the lookup waits for one load, not for the row's width first.
constexpr int kTzBits = 9;
struct TzRow {
    std::array<std::uint8_t, std::size_t(1) << kTzBits> entry;
};
template <std::size_t R, std::size_t C>
constexpr std::array<TzRow, R> TzRows(const std::array<std::array<VlcCode, C>, R> &t)
{
    std::array<TzRow, R> rows{};
    // Each code fills the indices it is a prefix of.
    for (std::size_t r = 0; r < R; ++r)
        for (std::size_t z = 0; z < C; ++z) {
            const VlcCode c = t[r][z];
            if (c.length == 0 || c.length > kTzBits) continue;
            const std::size_t from = std::size_t(c.value) << (kTzBits - c.length);
            for (std::size_t idx = from; idx < from + (std::size_t(1) << (kTzBits - c.length)); ++idx)
                rows[r].entry[idx] = static_cast<std::uint8_t>(c.length << 4 | z);
        }
    return rows;
}
// The rows of the three tables in one array: the 4x4 blocks' fifteen, chroma DC 4:2:2's seven,
// 4:2:0's three; a block of n coefficients (1 to 16) and TotalCoeff tc reads row
// kTzRowBase[n] + tc.
constexpr std::array<TzRow, 25> MakeTzRows()
{
    std::array<TzRow, 25> all{};
    const auto a = TzRows(kTotalZeros4x4);
    const auto b = TzRows(kTotalZerosChromaDc422);
    const auto c = TzRows(kTotalZerosChromaDc420);
    for (std::size_t i = 0; i < 15; ++i) all[i] = a[i];
    for (std::size_t i = 0; i < 7; ++i) all[15 + i] = b[i];
    for (std::size_t i = 0; i < 3; ++i) all[22 + i] = c[i];
    return all;
}
constexpr auto kTzRows = MakeTzRows();
// n 15 and 16: the 4x4 row tc - 1; 9 to 14: the 4x4 row tc + 16 - n - 1 (a range narrowed by
// the slice); 5 to 8: 4:2:2's tc + 8 - n - 1; 1 to 4: 4:2:0's tc + 4 - n - 1.
constexpr std::array<std::int8_t, 17> MakeTzRowBase()
{
    std::array<std::int8_t, 17> base{};
    for (int n = 1; n <= 16; ++n)
        base[std::size_t(n)] = static_cast<std::int8_t>(n >= 15 ? -1 : n >= 9 ? 15 - n : n >= 5 ? 15 + 7 - n : 22 + 3 - n);
    return base;
}
constexpr auto kTzRowBase = MakeTzRowBase();

// run_before by the next 3 bits, row zerosLeft - 1 (row 6 for every zerosLeft above 6):
// {length << 8 | run}; 0 for the codes longer than 3 bits (the three zeros of row 6). One lookup
// for every zerosLeft: a test of zerosLeft against 6 first is as unforeseeable as the runs.
constexpr std::array<std::array<std::uint16_t, 8>, 7> MakeRunBefore()
{
    std::array<std::array<std::uint16_t, 8>, 7> t{};
    for (int r = 0; r < 7; ++r)
        for (int idx = 0; idx < 8; ++idx)
            for (int run = 0; run < 15; ++run) {
                const VlcCode c = kRunBefore[r][run];
                if (c.length != 0 && c.length <= 3 && (idx >> (3 - c.length)) == c.value)
                    t[r][idx] = static_cast<std::uint16_t>(c.length << 8 | run);
            }
    return t;
}
constexpr auto kRunBefore3Bits = MakeRunBefore();

// The 32-bit window at the position: five bytes from the byte position, those at or beyond
// bufSize read as zero.
inline ZelUint32 Peek(const ZelBitstream *bs)
{
    ZelUint8 b[5];
    const ZelUint p = bs->bytePos;
    if (ZelUint64(p) + 8 <= bs->bufSize) {
        // One load: the top 32 bits after the bit offset need at most 39 bits of the 64.
        ZelUint64 w;
        std::memcpy(&w, bs->buf + p, 8);
        return ZelUint32((__builtin_bswap64(w) << bs->lastByteBit) >> 32);
    }
    if (p + 5 <= bs->bufSize) {
        for (int i = 0; i < 5; ++i) b[i] = bs->buf[p + i];
    } else {
        for (ZelUint i = 0; i < 5; ++i) b[i] = p + i < bs->bufSize ? bs->buf[p + i] : 0;
    }
    const ZelUint k = bs->lastByteBit;
    const ZelUint32 w = ZelUint32(b[0]) << 24 | ZelUint32(b[1]) << 16 | ZelUint32(b[2]) << 8 | b[3];
    return (w << k) | (k == 0 ? 0 : ZelUint32(b[4]) >> (8 - k));
}

inline void Advance(ZelBitstream *bs, ZelUint n)
{
    bs->bitPos += n;
    bs->bytePos = bs->bitPos >> 3;
    bs->lastByteBit = bs->bitPos & 7u;
}

inline bool PastEnd(const ZelBitstream *bs) { return bs->bitPos > 8 * static_cast<ZelUint64>(bs->size); }

// Zero bits before the next 1 bit, the 1 consumed; -1 (the position left anywhere after the
// start) when more than `limit` zeros come or the data ends before the 1. A prefix within the
// 32-bit window is counted at once; a longer one bit by bit.
int CountZeros(ZelBitstream *bs, int limit)
{
    const ZelUint64 end = 8 * static_cast<ZelUint64>(bs->size);
    const ZelUint32 w = Peek(bs);
    if (w != 0) {
        const int zeros = __builtin_clz(w);
        if (zeros > limit || bs->bitPos + ZelUint64(zeros) + 1 > end) return -1;
        Advance(bs, ZelUint(zeros) + 1);
        return zeros;
    }
    int zeros = 0;
    for (;;) {
        if (bs->bitPos >= end || zeros > limit) return -1;
        const ZelUint bit = (bs->buf[bs->bytePos] >> (7u - bs->lastByteBit)) & 1u;
        Advance(bs, 1);
        if (bit) return zeros;
        ++zeros;
    }
}

// The plain reader: every read straight on the stream (five bytes a peek).
struct StreamReader {
    ZelBitstream *bs;
    ZelUint Pos() const { return bs->bitPos; }
    ZelUint64 End() const { return 8 * static_cast<ZelUint64>(bs->size); }
    bool PastEnd() const { return ::PastEnd(bs); }
    ZelUint32 Peek32() const { return Peek(bs); }
    void Skip(ZelUint n) { Advance(bs, n); }
    ZelUint32 Bits(ZelUint n)
    {
        const ZelUint32 v = Peek(bs) >> (32 - n);
        Advance(bs, n);
        return v;
    }
    int Zeros(int limit) { return CountZeros(bs, limit); }
};

// The block is read through a copy of the caller's reader, written back on every return: the
// copy's window and position stay in registers, which the caller's cannot (its address is taken).
template <class Reader>
struct LocalReader {
    Reader &outer;
    Reader r;
    explicit LocalReader(Reader &o) : outer(o), r(o) {}
    LocalReader(const LocalReader &) = delete;
    LocalReader &operator=(const LocalReader &) = delete;
    ~LocalReader()
    {
        if constexpr (std::is_same_v<Reader, ZelH264CavlcReader>)
            outer.Follow(r);
        else
            outer = r;
    }
};

// One residual block through either reader (the parse is written once), read on the reader
// given: the block loops' own local copy, which stays one from block to block (a copy of it for
// each block went through the stack in GCC's code, its window reloaded from a store of another
// width). Inlined into each entry, so that a macroblock's luma loop keeps its window in registers
// across the blocks.
template <class Reader>
__attribute__((always_inline)) inline ZelUint ResidualBlockOn(Reader &r, ZelInt16 *coefs, ZelUint stride, ZelUint startIdx, ZelUint endIdx,
                      ZelUint maxNumCoefs, ZelUint idxNc, ZelUint remapNc, ZelUint remapTcBound, ZelUint remapT1Bound,
                      ZelUint8 *totalCoeff, ZelBool is8x8, ZelUint part8x8)
{
    const char *fn = "ZelGetResidualBlockCavlc";
    const ZelUint start = r.Pos();

    // coeff_token.
    // (The plain twin keeps the staged lookup: the twins' equality covers the one-load table.)
    Token token;
    if constexpr (std::is_same_v<Reader, StreamReader>) {
        const std::uint32_t e = CoeffTokenStaged(idxNc < 5 ? idxNc : 4, r.Peek32());
        token = Token{e & 0xFFu, (e >> 8) & 0xFFu, (e >> 16) & 0xFFu};
    } else {
        token = CoeffToken(idxNc < 5 ? idxNc : 4, r.Peek32());
    }
    ZelUint tc = token.tc, t1 = token.t1;
    ZEL_ASSERT_TEXT(tc < 17 && t1 < 4, "totCoefsTemp < 17 && trailingOnes < 4", fn, kFile);
    r.Skip(token.length);
    if (remapNc != 0 || remapTcBound != 0 || remapT1Bound != 0) {
        const unsigned o = RemapOrderIndex(remapNc);
        const ZelUint rank = tc == 0 ? 0 : kRemapOrders.rank[o][tc][t1];
        ZelUint count = 1; // (0, 0) leads the walk and is always admissible
        bool found = rank == 0;
        if (found) tc = t1 = 0;
        for (ZelUint i = 0; i < 61 && !found; ++i) {
            const std::uint8_t p = kRemapOrders.pairs[o][i];
            if (ZelUint(PairTotalCoeff(p)) < remapTcBound && ZelUint(PairTrailingOnes(p)) < remapT1Bound && ++count > rank) {
                tc = ZelUint(PairTotalCoeff(p));
                t1 = ZelUint(PairTrailingOnes(p));
                found = true;
            }
        }
        if (!found) return 0;
    }
    *totalCoeff = static_cast<ZelUint8>(tc);
    const ZelUint n = endIdx - startIdx + 1;
    if (t1 > tc || tc > n) return 0;
    if (tc == 0) return r.PastEnd() ? 0 : r.Pos() - start;

    // Trailing ones, then the other levels.
    // The trailing ones' signs from one peek, all three written (those beyond TrailingOnes are
    // the other levels' places, written over below): no loop on a count that changes from block
    // to block.
    ZelInt levels[16];
    {
        const ZelUint32 signs = r.Peek32() >> 29;
        levels[0] = 1 - 2 * ZelInt(signs >> 2);
        levels[1] = 1 - 2 * ZelInt((signs >> 1) & 1u);
        levels[2] = 1 - 2 * ZelInt(signs & 1u);
        r.Skip(t1);
    }
    ZelUint suffixLength = tc > 10 && t1 < 3 ? 1 : 0;
    ZelInt firstAdd = t1 < 3 ? 2 : 0;
    for (ZelUint i = t1; i < tc; ++i) {
        // The common level (a prefix below 14 and its suffix) from one peek of the window.
        ZelInt levelCode;
        int prefix;
        const ZelUint32 w = r.Peek32();
        if (w >= (ZelUint32(1) << 18)) {
            prefix = __builtin_clz(w);
            if (r.Pos() + ZelUint64(prefix) + 1 > r.End()) return 0;
            // prefix + 1 + suffixLength <= 20 bits, all within the peeked 32.
            const ZelUint used = ZelUint(prefix) + 1 + suffixLength;
            // The suffix through 64 bits, so that a length of 0 shifts it all out.
            levelCode = (prefix << suffixLength) +
                        ZelInt(ZelUint64(ZelUint32(w << (prefix + 1))) >> (32 - suffixLength));
            r.Skip(used);
        } else if ((prefix = r.Zeros(25)) < 0) {
            return 0;
        } else if (suffixLength == 0) {
            if (prefix < 14) {
                levelCode = prefix;
            } else if (prefix == 14) {
                levelCode = 14 + ZelInt(r.Bits(4));
            } else {
                levelCode = 30 + ZelInt(r.Bits(ZelUint(prefix - 3)));
            }
        } else if (prefix < 15) {
            levelCode = (prefix << suffixLength) + ZelInt(r.Bits(suffixLength));
        } else {
            levelCode = (15 << suffixLength) + ZelInt(r.Bits(ZelUint(prefix - 3)));
        }
        if (prefix >= 16) levelCode += (1 << (prefix - 3)) - 4096;
        // The first level after fewer than three trailing ones is at least 2 in magnitude.
        levelCode += firstAdd;
        firstAdd = 0;
        // levelCode (never negative) even: (levelCode + 2) / 2, odd: -(levelCode + 1) / 2.
        const ZelInt magnitude = (levelCode + 2) >> 1, negative = -(levelCode & 1);
        levels[i] = static_cast<ZelInt16>((magnitude ^ negative) - negative);
        suffixLength += suffixLength == 0;
        suffixLength += ZelUint(magnitude > (3 << (suffixLength - 1))) & ZelUint(suffixLength < 6);
    }

    // total_zeros.
    ZelUint zerosLeft = 0;
    if (tc < n) {
        const TzRow *row = &kTzRows[std::size_t(kTzRowBase[n] + ZelInt(tc))];
        const std::uint8_t e = row->entry[r.Peek32() >> (32 - kTzBits)];
        if (e == 0) return 0; // nine zero bits
        r.Skip(e >> 4);
        zerosLeft = e & 0x0Fu;
        if (zerosLeft > n - tc) return 0;
    }

    // run_before, each coefficient put at its scan position as the runs give it: the highest
    // first, from total_zeros. Once no zeros are left the remaining coefficients lie side by
    // side, down from pos. The positions go through one scan: the 4x4 or 2x2 one, or every
    // fourth position of the 8x8 one from part8x8. (A refused block may leave some written: the
    // decoder clears the scratch of a macroblock it gives up.)
    const bool dc = maxNumCoefs == 4;
    const ScanPos *scan = is8x8 ? kScan8x8.data() : dc ? kScan2x2.data() : kScan4x4.data();
    const ZelUint step = is8x8 ? 4 : 1, first = is8x8 ? part8x8 : 0, mask = is8x8 ? 63 : dc ? 3 : 15;
    const auto put = [&](ZelUint k, ZelUint at) __attribute__((always_inline)) {
        const ScanPos s = scan[(step * at + first) & mask];
        coefs[s.x + stride * s.y] = static_cast<ZelInt16>(levels[k]);
    };
    ZelUint pos = startIdx + tc - 1 + zerosLeft;
    ZelUint i = 0;
    for (; i + 1 < tc && zerosLeft > 0; ++i) {
        ZelUint run;
        const std::uint16_t e = kRunBefore3Bits[std::min<ZelUint>(zerosLeft, 7) - 1][r.Peek32() >> 29];
        if (__builtin_expect(e != 0, 1)) {
            r.Skip(e >> 8);
            run = e & 0xFFu;
        } else {
            // Three zeros, then a run of 7 and more by the zeros before the next 1.
            r.Skip(3);
            const int more = r.Zeros(15);
            if (more < 0) return 0;
            run = 7 + ZelUint(more);
        }
        if (run > zerosLeft) return 0;
        put(i, pos);
        pos -= run + 1;
        zerosLeft -= run;
    }
    for (; i < tc; ++i) put(i, pos--);
    if (r.PastEnd()) return 0;
    return r.Pos() - start;
}

// The same through a local copy of the caller's reader, written back on every return.
template <class Reader>
__attribute__((always_inline)) inline ZelUint ResidualBlock(Reader &outer, ZelInt16 *coefs, ZelUint stride, ZelUint startIdx, ZelUint endIdx,
                      ZelUint maxNumCoefs, ZelUint idxNc, ZelUint remapNc, ZelUint remapTcBound, ZelUint remapT1Bound,
                      ZelUint8 *totalCoeff, ZelBool is8x8, ZelUint part8x8)
{
    LocalReader<Reader> local(outer);
    return ResidualBlockOn(local.r, coefs, stride, startIdx, endIdx, maxNumCoefs, idxNc, remapNc, remapTcBound,
                           remapT1Bound, totalCoeff, is8x8, part8x8);
}

} // namespace

extern "C" {

ZelUint32 ZelH264PeekBits32(const ZelBitstream *bs) { return Peek(bs); }

ZelUint32 ZelH264CavlcCoeffToken_(ZelUint idxNc, ZelUint32 window)
{
    const Token t = CoeffToken(idxNc < 5 ? idxNc : 4, window);
    return t.tc | t.t1 << 8 | t.length << 16;
}

ZelUint32 ZelH264CavlcCoeffTokenStaged_(ZelUint idxNc, ZelUint32 window)
{
    return CoeffTokenStaged(idxNc < 5 ? idxNc : 4, window);
}

ZelUint32 ZelH264GetBits(ZelBitstream *bs, ZelUint n)
{
    const ZelUint32 v = Peek(bs) >> (32 - n);
    Advance(bs, n);
    return v;
}

ZelUint ZelH264GetUe32(ZelBitstream *bs, ZelUint32 *value)
{
    // A code of up to 31 bits (fifteen zeros) from one peek.
    const ZelUint32 w = Peek(bs);
    if (w >= (ZelUint32(1) << 16)) {
        const int zeros = __builtin_clz(w);
        const ZelUint length = ZelUint(2 * zeros + 1);
        if (bs->bitPos + ZelUint64(length) > 8 * static_cast<ZelUint64>(bs->size)) return 0;
        *value = (w >> (32 - length)) - 1;
        Advance(bs, length);
        return length;
    }
    const ZelBitstream start = *bs;
    const int zeros = CountZeros(bs, 31);
    if (zeros < 0) {
        *bs = start;
        return 0;
    }
    const ZelUint32 suffix = zeros == 0 ? 0 : ZelH264GetBits(bs, ZelUint(zeros));
    if (PastEnd(bs)) {
        *bs = start;
        return 0;
    }
    *value = ZelUint32((ZelUint64(1) << zeros) - 1 + suffix);
    return ZelUint(2 * zeros + 1);
}

ZelUint ZelSkipRbspTrailingBits(ZelBitstream *bs)
{
    const ZelUint n = 8 - bs->lastByteBit;
    Advance(bs, n);
    return n;
}

ZelUint ZelGetResidualBlockCavlc(ZelBitstream *bs, ZelInt16 *coefs, ZelUint stride, ZelUint startIdx, ZelUint endIdx,
                                 ZelUint maxNumCoefs, ZelUint idxNc, ZelUint remapNc, ZelUint remapTcBound,
                                 ZelUint remapT1Bound, ZelUint8 *totalCoeff, ZelBool is8x8, ZelUint part8x8)
{
    const char *fn = "ZelGetResidualBlockCavlc";
    ZEL_ASSERT_TEXT(endIdx < 16, "idxLast < 16", fn, kFile);
    ZEL_ASSERT_TEXT(maxNumCoefs == 4 || maxNumCoefs == 16, "maxNumCoefs == 4 || maxNumCoefs == 16", fn, kFile);
    ZelH264CavlcReader r(bs);
    const ZelUint bits = ResidualBlock(r, coefs, stride, startIdx, endIdx, maxNumCoefs, idxNc, remapNc, remapTcBound,
                                       remapT1Bound, totalCoeff, is8x8, part8x8);
    r.Store(bs);
    return bits;
}

ZelUint ZelGetResidualBlockCavlcBitwise_(ZelBitstream *bs, ZelInt16 *coefs, ZelUint stride, ZelUint startIdx,
                                         ZelUint endIdx, ZelUint maxNumCoefs, ZelUint idxNc, ZelUint remapNc,
                                         ZelUint remapTcBound, ZelUint remapT1Bound, ZelUint8 *totalCoeff,
                                         ZelBool is8x8, ZelUint part8x8)
{
    const char *fn = "ZelGetResidualBlockCavlcBitwise_";
    ZEL_ASSERT_TEXT(endIdx < 16, "idxLast < 16", fn, kFile);
    ZEL_ASSERT_TEXT(maxNumCoefs == 4 || maxNumCoefs == 16, "maxNumCoefs == 4 || maxNumCoefs == 16", fn, kFile);
    StreamReader r{bs};
    return ResidualBlock(r, coefs, stride, startIdx, endIdx, maxNumCoefs, idxNc, remapNc, remapTcBound, remapT1Bound,
                         totalCoeff, is8x8, part8x8);
}

} // extern "C"

ZelUint ZelH264CavlcResidualBlock_(ZelH264CavlcReader &r, ZelInt16 *coefs, ZelUint stride, ZelUint startIdx,
                                   ZelUint endIdx, ZelUint maxNumCoefs, ZelUint idxNc, ZelUint remapNc,
                                   ZelUint remapTcBound, ZelUint remapT1Bound, ZelUint8 *totalCoeff, ZelBool is8x8,
                                   ZelUint part8x8)
{
    const char *fn = "ZelH264CavlcResidualBlock_";
    ZEL_ASSERT_TEXT(endIdx < 16, "idxLast < 16", fn, kFile);
    ZEL_ASSERT_TEXT(maxNumCoefs == 4 || maxNumCoefs == 16, "maxNumCoefs == 4 || maxNumCoefs == 16", fn, kFile);
    // Intra_16x16's DC block of a single-layer stream (the whole scan into a 4x4 array, no
    // remapping): its steps fall out of the parse with the arguments as constants.
    if (stride == 4 && startIdx == 0 && endIdx == 15 && maxNumCoefs == 16 && idxNc < 4 && remapNc == 0 &&
        remapTcBound == 0 && remapT1Bound == 0 && !is8x8)
        return ResidualBlock(r, coefs, 4, 0, 15, 16, idxNc & 3u, 0, 0, 0, totalCoeff, false, 0);
    return ResidualBlock(r, coefs, stride, startIdx, endIdx, maxNumCoefs, idxNc, remapNc, remapTcBound, remapT1Bound,
                         totalCoeff, is8x8, part8x8);
}

namespace {

// coeff_token's class by nC (0-1, 2-3, 4-7, 8 and above) as a sum of comparisons: the class
// changes from block to block, which a chain of branches mispredicts.
__attribute__((always_inline)) inline ZelUint NcClass(ZelUint nC)
{
    return ZelUint(nC >= 2) + ZelUint(nC >= 4) + ZelUint(nC >= 8);
}

// The blocks' loops, once for the plain case (the whole scan, no remapping, the 4x4 transform:
// the macroblocks of a single-layer Baseline stream), where those arguments are constants and
// their steps fall out of the inlined parse, and once for every other.
template <bool kPlain>
__attribute__((always_inline)) inline bool LumaBlocks(ZelH264CavlcReader &r, ZelInt16 *luma, ZelUint stride,
                                                      ZelUint startIdx, ZelUint endIdx, ZelUint cbpY, ZelBool is8x8,
                                                      ZelBool remap, ZelUint remapTcBound, ZelUint remapT1Bound,
                                                      ZelUint8 *counts, ZelUint8 *totalCoeff)
{
    constexpr ZelUint8 kNone = 0xFF;
    for (ZelUint q = 0; q < 4; ++q) {
        if (!(cbpY & (1u << q))) continue;
        for (ZelUint k = 0; k < 4; ++k) {
            const ZelUint b = 4 * q + k;
            const ZelUint x = (b & 1) | ((b >> 1) & 2), y = ((b >> 1) & 1) | ((b >> 2) & 2);
            const ZelUint cell = 5 * (y + 1) + x + 1;
            const ZelUint nA = counts[cell - 1], nB = counts[cell - 5];
            const ZelUint nC = nA != kNone && nB != kNone ? (nA + nB + 1) >> 1 : nA != kNone ? nA : nB != kNone ? nB : 0;
            const ZelUint idxNc = NcClass(nC);
            const bool eight = !kPlain && is8x8;
            ZelInt16 *dst = eight ? luma + 8 * (q % 2) + 8 * (q / 2) * stride : luma + 4 * x + 4 * y * stride;
            if (ResidualBlockOn(r, dst, stride, startIdx, kPlain ? 15 : endIdx, 16, idxNc,
                              !kPlain && remap ? std::min<ZelUint>(nC, 7) : 0, kPlain ? 0 : remapTcBound,
                              kPlain ? 0 : remapT1Bound, &totalCoeff[b], eight, k) == 0)
                return false;
            counts[cell] = totalCoeff[b];
        }
    }
    return true;
}

template <bool kPlain>
__attribute__((always_inline)) inline bool ChromaAcBlocks(ZelH264CavlcReader &r, ZelInt16 *cb, ZelInt16 *cr,
                                                          ZelUint stride, ZelUint acStart, ZelUint endIdx, ZelBool remap,
                                                          ZelUint remapTcBound, ZelUint remapT1Bound,
                                                          ZelUint8 *counts, ZelUint8 *totalCoeff)
{
    constexpr ZelUint8 kNone = 0xFF;
    for (ZelUint c = 0; c < 2; ++c) {
        ZelUint8 *grid = counts + 9 * c;
        for (ZelUint k = 0; k < 4; ++k) {
            const ZelUint x = k % 2, y = k / 2, cell = 3 * (y + 1) + x + 1;
            const ZelUint nA = grid[cell - 1], nB = grid[cell - 3];
            const ZelUint nC = nA != kNone && nB != kNone ? (nA + nB + 1) >> 1 : nA != kNone ? nA : nB != kNone ? nB : 0;
            const ZelUint idxNc = NcClass(nC);
            ZelInt16 *dst = (c == 0 ? cb : cr) + 4 * x + 4 * y * stride;
            ZelUint8 *count = &totalCoeff[4 * c + k];
            if (ResidualBlockOn(r, dst, stride, acStart, kPlain ? 15 : endIdx, 16, idxNc,
                              !kPlain && remap ? std::min<ZelUint>(nC, 7) : 0, kPlain ? 0 : remapTcBound,
                              kPlain ? 0 : remapT1Bound, count, false, 0) == 0)
                return false;
            grid[cell] = *count;
        }
    }
    return true;
}

} // namespace

bool ZelH264CavlcLumaBlocks_(ZelH264CavlcReader &outer, ZelInt16 *luma, ZelUint stride, ZelUint startIdx,
                             ZelUint endIdx, ZelUint cbpY, ZelBool is8x8, ZelBool remap, ZelUint remapTcBound,
                             ZelUint remapT1Bound, ZelUint8 *counts, ZelUint8 *totalCoeff)
{
    const char *fn = "ZelH264CavlcLumaBlocks_";
    ZEL_ASSERT_TEXT(endIdx < 16, "idxLast < 16", fn, kFile);
    LocalReader<ZelH264CavlcReader> local(outer);
    if (!remap && remapTcBound == 0 && remapT1Bound == 0 && endIdx == 15 && !is8x8)
        return LumaBlocks<true>(local.r, luma, stride, startIdx, endIdx, cbpY, is8x8, remap, remapTcBound,
                                remapT1Bound, counts, totalCoeff);
    return LumaBlocks<false>(local.r, luma, stride, startIdx, endIdx, cbpY, is8x8, remap, remapTcBound, remapT1Bound,
                             counts, totalCoeff);
}

bool ZelH264CavlcChromaBlocks_(ZelH264CavlcReader &outer, ZelInt16 *dcCb, ZelInt16 *dcCr, ZelInt16 *cb, ZelInt16 *cr,
                               ZelUint stride, ZelUint acStart, ZelUint endIdx, ZelBool dcCoded, ZelBool acCoded,
                               ZelBool remap, ZelUint remapTcBound, ZelUint remapT1Bound, ZelUint8 *counts,
                               ZelUint8 *totalCoeff)
{
    const char *fn = "ZelH264CavlcChromaBlocks_";
    ZEL_ASSERT_TEXT(endIdx < 16, "idxLast < 16", fn, kFile);
    LocalReader<ZelH264CavlcReader> local(outer);
    ZelUint8 tc = 0;
    if (dcCoded)
        for (ZelInt16 *dc : {dcCb, dcCr})
            if (ResidualBlockOn(local.r, dc, 2, 0, 3, 4, 4, 0, 0, 0, &tc, false, 0) == 0) return false;
    if (!acCoded) return true;
    if (!remap && remapTcBound == 0 && remapT1Bound == 0 && endIdx == 15)
        return ChromaAcBlocks<true>(local.r, cb, cr, stride, acStart, endIdx, remap, remapTcBound, remapT1Bound, counts,
                                    totalCoeff);
    return ChromaAcBlocks<false>(local.r, cb, cr, stride, acStart, endIdx, remap, remapTcBound, remapT1Bound, counts,
                                 totalCoeff);
}

ZelUint ZelH264CavlcReader::UeSlow(ZelUint32 *value)
{
    ZelBitstream bs = AsStream();
    const ZelUint bits = ZelH264GetUe32(&bs, value);
    Load(&bs);
    return bits;
}

ZelUint8 ZelH264CavlcReader::SeSlow(ZelUint maxZeros, ZelInt32 *out)
{
    ZelBitstream bs = AsStream();
    ZelUint8 bits;
    if (maxZeros == 16) {
        ZelInt16 v = 0;
        bits = ZelGetSe16(&bs, &v);
        *out = v;
    } else {
        bits = ZelGetSe32(&bs, out);
    }
    Load(&bs);
    return bits;
}

ZelUint8 ZelH264CavlcReader::Te8Slow(ZelUint8 range, ZelUint8 *out)
{
    ZelBitstream bs = AsStream();
    const ZelUint8 bits = ZelGetTe8(&bs, range, out);
    Load(&bs);
    return bits;
}

