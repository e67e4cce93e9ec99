// The CAVLC tables that the encoder's residual writer and the decoder's residual parser share:
// the scans, the variable-length codes of coeff_token, total_zeros and run_before as code
// length and value, and the three remapping orders of narrowed scan ranges with the rank of
// every (TotalCoeff, TrailingOnes) pair. Everything is computed at compile time from the code
// texts below, so the writer's packed entries and the parser's lookup tables cannot disagree.
// Internal (C++ only).
#ifndef ZEL_VIDEO_H264_COMMON_CAVLC_TABLES_H
#define ZEL_VIDEO_H264_COMMON_CAVLC_TABLES_H

#include <array>
#include <cstdint>

namespace zel::h264 {

// A code: its length in bits and its value (the bits, most significant first).
struct VlcCode {
    std::uint8_t length;
    std::uint16_t value;
};

// "0001 01" -> {6, 5}; spaces are ignored.
constexpr VlcCode Code(const char *bits)
{
    VlcCode c{0, 0};
    for (; *bits != '\0'; ++bits) {
        if (*bits == ' ') continue;
        c.value = static_cast<std::uint16_t>(c.value << 1 | (*bits == '1' ? 1 : 0));
        ++c.length;
    }
    return c;
}

// Scans as (column x, row y) pairs: the coefficient of scan position p is at x + stride * y.
struct ScanPos {
    std::uint8_t x, y;
};

// The frame zig-zag of an n x n block: diagonals x + y = s, the odd ones walked towards the
// first column, the even ones away from it.
template <int N>
constexpr std::array<ScanPos, N * N> ZigZag()
{
    std::array<ScanPos, N * N> out{};
    int k = 0;
    for (int s = 0; s <= 2 * (N - 1); ++s) {
        const int lo = s < N ? 0 : s - (N - 1), hi = s < N ? s : N - 1;
        for (int i = 0; i <= hi - lo; ++i) {
            const int x = (s & 1) ? hi - i : lo + i;
            out[k++] = ScanPos{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(s - x)};
        }
    }
    return out;
}

inline constexpr std::array<ScanPos, 4> kScan2x2 = {{{0, 0}, {1, 0}, {0, 1}, {1, 1}}};
inline constexpr std::array<ScanPos, 16> kScan4x4 = ZigZag<4>();
inline constexpr std::array<ScanPos, 64> kScan8x8 = ZigZag<8>();

// coeff_token by class (0: 0 <= nC < 2, 1: 2 <= nC < 4, 2: 4 <= nC < 8, 3: 8 <= nC, 4: nC = -1),
// TotalCoeff (0 to 16) and TrailingOnes (0 to 3); length 0 where the pair cannot exist.
using CoeffTokenTable = std::array<std::array<std::array<VlcCode, 4>, 17>, 5>;

namespace detail {

// Rows of TotalCoeff, columns of TrailingOnes 0 to 3, for the four classes of 4x4 blocks.
constexpr const char *kCoeffTokenText[4][17][4] = {
    {{"1", "", "", ""},
     {"0001 01", "01", "", ""},
     {"0000 0111", "0001 00", "001", ""},
     {"0000 0011 1", "0000 0110", "0000 101", "0001 1"},
     {"0000 0001 11", "0000 0011 0", "0000 0101", "0000 11"},
     {"0000 0000 111", "0000 0001 10", "0000 0010 1", "0000 100"},
     {"0000 0000 0111 1", "0000 0000 110", "0000 0001 01", "0000 0100"},
     {"0000 0000 0101 1", "0000 0000 0111 0", "0000 0000 101", "0000 0010 0"},
     {"0000 0000 0100 0", "0000 0000 0101 0", "0000 0000 0110 1", "0000 0001 00"},
     {"0000 0000 0011 11", "0000 0000 0011 10", "0000 0000 0100 1", "0000 0000 100"},
     {"0000 0000 0010 11", "0000 0000 0010 10", "0000 0000 0011 01", "0000 0000 0110 0"},
     {"0000 0000 0001 111", "0000 0000 0001 110", "0000 0000 0010 01", "0000 0000 0011 00"},
     {"0000 0000 0001 011", "0000 0000 0001 010", "0000 0000 0001 101", "0000 0000 0010 00"},
     {"0000 0000 0000 1111", "0000 0000 0000 001", "0000 0000 0001 001", "0000 0000 0001 100"},
     {"0000 0000 0000 1011", "0000 0000 0000 1110", "0000 0000 0000 1101", "0000 0000 0001 000"},
     {"0000 0000 0000 0111", "0000 0000 0000 1010", "0000 0000 0000 1001", "0000 0000 0000 1100"},
     {"0000 0000 0000 0100", "0000 0000 0000 0110", "0000 0000 0000 0101", "0000 0000 0000 1000"}},
    {{"11", "", "", ""},
     {"0010 11", "10", "", ""},
     {"0001 11", "0011 1", "011", ""},
     {"0000 111", "0010 10", "0010 01", "0101"},
     {"0000 0111", "0001 10", "0001 01", "0100"},
     {"0000 0100", "0000 110", "0000 101", "0011 0"},
     {"0000 0011 1", "0000 0110", "0000 0101", "0010 00"},
     {"0000 0001 111", "0000 0011 0", "0000 0010 1", "0001 00"},
     {"0000 0001 011", "0000 0001 110", "0000 0001 101", "0000 100"},
     {"0000 0000 1111", "0000 0001 010", "0000 0001 001", "0000 0010 0"},
     {"0000 0000 1011", "0000 0000 1110", "0000 0000 1101", "0000 0001 100"},
     {"0000 0000 1000", "0000 0000 1010", "0000 0000 1001", "0000 0001 000"},
     {"0000 0000 0111 1", "0000 0000 0111 0", "0000 0000 0110 1", "0000 0000 1100"},
     {"0000 0000 0101 1", "0000 0000 0101 0", "0000 0000 0100 1", "0000 0000 0110 0"},
     {"0000 0000 0011 1", "0000 0000 0010 11", "0000 0000 0011 0", "0000 0000 0100 0"},
     {"0000 0000 0010 01", "0000 0000 0010 00", "0000 0000 0010 10", "0000 0000 0000 1"},
     {"0000 0000 0001 11", "0000 0000 0001 10", "0000 0000 0001 01", "0000 0000 0001 00"}},
    {{"1111", "", "", ""},
     {"0011 11", "1110", "", ""},
     {"0010 11", "0111 1", "1101", ""},
     {"0010 00", "0110 0", "0111 0", "1100"},
     {"0001 111", "0101 0", "0101 1", "1011"},
     {"0001 011", "0100 0", "0100 1", "1010"},
     {"0001 001", "0011 10", "0011 01", "1001"},
     {"0001 000", "0010 10", "0010 01", "1000"},
     {"0000 1111", "0001 110", "0001 101", "0110 1"},
     {"0000 1011", "0000 1110", "0001 010", "0011 00"},
     {"0000 0111 1", "0000 1010", "0000 1101", "0001 100"},
     {"0000 0101 1", "0000 0111 0", "0000 1001", "0000 1100"},
     {"0000 0100 0", "0000 0101 0", "0000 0110 1", "0000 1000"},
     {"0000 0011 01", "0000 0011 1", "0000 0100 1", "0000 0110 0"},
     {"0000 0010 01", "0000 0011 00", "0000 0010 11", "0000 0010 10"},
     {"0000 0001 01", "0000 0010 00", "0000 0001 11", "0000 0001 10"},
     {"0000 0000 01", "0000 0001 00", "0000 0000 11", "0000 0000 10"}},
    {}, // 8 <= nC: six-bit codes, computed below
};

// nC = -1 (2x2 chroma DC): TotalCoeff 0 to 4.
constexpr const char *kCoeffTokenChromaDc[5][4] = {{"01", "", "", ""},
                                                   {"0001 11", "1", "", ""},
                                                   {"0001 00", "0001 10", "001", ""},
                                                   {"0000 11", "0000 011", "0000 010", "0001 01"},
                                                   {"0000 10", "0000 0011", "0000 0010", "0000 000"}};

constexpr CoeffTokenTable MakeCoeffToken()
{
    CoeffTokenTable t{};
    for (int c = 0; c < 3; ++c)
        for (int tc = 0; tc <= 16; ++tc)
            for (int t1 = 0; t1 < 4; ++t1)
                t[c][tc][t1] = kCoeffTokenText[c][tc][t1] == nullptr ? VlcCode{0, 0} : Code(kCoeffTokenText[c][tc][t1]);
    // 8 <= nC: 0000 11 for no coefficient, else (TotalCoeff - 1) in four bits, TrailingOnes in two.
    t[3][0][0] = VlcCode{6, 3};
    for (int tc = 1; tc <= 16; ++tc)
        for (int t1 = 0; t1 < 4 && t1 <= tc; ++t1) t[3][tc][t1] = VlcCode{6, static_cast<std::uint16_t>((tc - 1) << 2 | t1)};
    for (int tc = 0; tc <= 4; ++tc)
        for (int t1 = 0; t1 < 4; ++t1)
            t[4][tc][t1] = kCoeffTokenChromaDc[tc][t1] == nullptr ? VlcCode{0, 0} : Code(kCoeffTokenChromaDc[tc][t1]);
    return t;
}

} // namespace detail

inline constexpr CoeffTokenTable kCoeffToken = detail::MakeCoeffToken();

// total_zeros: 4x4 blocks (tzVlcIndex 1 to 15, total_zeros 0 to 16 - tzVlcIndex), 4:2:0 chroma
// DC (tzVlcIndex 1 to 3) and 4:2:2 chroma DC (tzVlcIndex 1 to 7); row r is tzVlcIndex r + 1.
namespace detail {
constexpr const char *kTotalZeros4x4Text[15][16] = {
    {"1", "011", "010", "0011", "0010", "0001 1", "0001 0", "0000 11", "0000 10", "0000 011", "0000 010", "0000 0011",
     "0000 0010", "0000 0001 1", "0000 0001 0", "0000 0000 1"},
    {"111", "110", "101", "100", "011", "0101", "0100", "0011", "0010", "0001 1", "0001 0", "0000 11", "0000 10", "0000 01",
     "0000 00"},
    {"0101", "111", "110", "101", "0100", "0011", "100", "011", "0010", "0001 1", "0001 0", "0000 01", "0000 1", "0000 00"},
    {"0001 1", "111", "0101", "0100", "110", "101", "100", "0011", "011", "0010", "0001 0", "0000 1", "0000 0"},
    {"0101", "0100", "0011", "111", "110", "101", "100", "011", "0010", "0000 1", "0001", "0000 0"},
    {"0000 01", "0000 1", "111", "110", "101", "100", "011", "010", "0001", "001", "0000 00"},
    {"0000 01", "0000 1", "101", "100", "011", "11", "010", "0001", "001", "0000 00"},
    {"0000 01", "0001", "0000 1", "011", "11", "10", "010", "001", "0000 00"},
    {"0000 01", "0000 00", "0001", "11", "10", "001", "01", "0000 1"},
    {"0000 1", "0000 0", "001", "11", "10", "01", "0001"},
    {"0000", "0001", "001", "010", "1", "011"},
    {"0000", "0001", "01", "1", "001"},
    {"000", "001", "1", "01"},
    {"00", "01", "1"},
    {"0", "1"},
};
constexpr const char *kTotalZerosChromaDc420Text[3][4] = {{"1", "01", "001", "000"}, {"1", "01", "00"}, {"1", "0"}};
constexpr const char *kTotalZerosChromaDc422Text[7][8] = {
    {"1", "010", "011", "0010", "0011", "0001", "0000 1", "0000 0"},
    {"000", "01", "001", "100", "101", "110", "111"},
    {"000", "001", "01", "10", "110", "111"},
    {"110", "00", "01", "10", "111"},
    {"00", "01", "10", "11"},
    {"00", "01", "1"},
    {"0", "1"},
};

template <std::size_t R, std::size_t C>
constexpr std::array<std::array<VlcCode, C>, R> MakeRows(const char *const (&text)[R][C])
{
    std::array<std::array<VlcCode, C>, R> t{};
    for (std::size_t r = 0; r < R; ++r)
        for (std::size_t c = 0; c < C; ++c) t[r][c] = text[r][c] == nullptr ? VlcCode{0, 0} : Code(text[r][c]);
    return t;
}

// run_before: zerosLeft 1 to 6, then the row for zerosLeft above 6 (runs 0 to 14).
constexpr const char *kRunBeforeText[7][15] = {
    {"1", "0"},
    {"1", "01", "00"},
    {"11", "10", "01", "00"},
    {"11", "10", "01", "001", "000"},
    {"11", "10", "011", "010", "001", "000"},
    {"11", "000", "001", "011", "010", "101", "100"},
    {"111", "110", "101", "100", "011", "010", "001", "0001", "0000 1", "0000 01", "0000 001", "0000 0001", "0000 0000 1",
     "0000 0000 01", "0000 0000 001"},
};
} // namespace detail

inline constexpr auto kTotalZeros4x4 = detail::MakeRows(detail::kTotalZeros4x4Text);
inline constexpr auto kTotalZerosChromaDc420 = detail::MakeRows(detail::kTotalZerosChromaDc420Text);
inline constexpr auto kTotalZerosChromaDc422 = detail::MakeRows(detail::kTotalZerosChromaDc422Text);
inline constexpr auto kRunBefore = detail::MakeRows(detail::kRunBeforeText);

// Remapping orders for narrowed scan ranges: the 61 (TotalCoeff, TrailingOnes) pairs other than
// (0, 0), one byte each {TrailingOnes << 4 | TotalCoeff - 1}, in the order of the codewords of
// the classes 0 <= nC < 2 (order 0), 2 <= nC < 4 (order 1) and 4 <= nC < 8 (order 2): shorter
// codewords first, the larger value first among codewords of one length. Order 1 ends with a
// fixed run of its seven last 14-bit codewords.
struct RemapOrders {
    std::array<std::array<std::uint8_t, 61>, 3> pairs; // position 1 is entry 0
    std::array<std::array<std::array<std::uint8_t, 4>, 17>, 3> rank; // 1-based; 0 for (0, 0) and impossible pairs
};

constexpr std::uint8_t PackPair(int totalCoeff, int trailingOnes)
{
    return static_cast<std::uint8_t>(trailingOnes << 4 | (totalCoeff - 1));
}
constexpr int PairTotalCoeff(std::uint8_t p) { return (p & 0x0F) + 1; }
constexpr int PairTrailingOnes(std::uint8_t p) { return p >> 4; }

namespace detail {
constexpr RemapOrders MakeRemapOrders()
{
    RemapOrders r{};
    for (int o = 0; o < 3; ++o) {
        const int cls = o; // orders 0, 1, 2 follow the classes 0, 1, 2
        std::array<std::uint8_t, 61> list{};
        int n = 0;
        for (int tc = 1; tc <= 16; ++tc)
            for (int t1 = 0; t1 < 4 && t1 <= tc; ++t1) list[n++] = PackPair(tc, t1);
        // Insertion sort by (length, -value).
        for (int i = 1; i < n; ++i) {
            const std::uint8_t key = list[i];
            const VlcCode k = zel::h264::kCoeffToken[cls][PairTotalCoeff(key)][PairTrailingOnes(key)];
            int j = i - 1;
            while (j >= 0) {
                const VlcCode c = zel::h264::kCoeffToken[cls][PairTotalCoeff(list[j])][PairTrailingOnes(list[j])];
                if (c.length < k.length || (c.length == k.length && c.value >= k.value)) break;
                list[j + 1] = list[j];
                --j;
            }
            list[j + 1] = key;
        }
        if (o == 1) {
            const std::uint8_t tail[7] = {PackPair(15, 0), PackPair(15, 1), PackPair(15, 2), PackPair(16, 3),
                                          PackPair(16, 0), PackPair(16, 1), PackPair(16, 2)};
            for (int i = 0; i < 7; ++i) list[54 + i] = tail[i];
        }
        r.pairs[o] = list;
        for (int i = 0; i < 61; ++i) r.rank[o][PairTotalCoeff(list[i])][PairTrailingOnes(list[i])] = static_cast<std::uint8_t>(i + 1);
    }
    return r;
}
} // namespace detail

inline constexpr RemapOrders kRemapOrders = detail::MakeRemapOrders();

// The order index of a remap nC (nC capped at 7): 0 and 1 -> 0, 2 and 3 -> 1, 4 and above -> 2.
constexpr unsigned RemapOrderIndex(unsigned remapNc) { return remapNc / 2 < 2 ? remapNc / 2 : 2; }

} // namespace zel::h264

#endif
