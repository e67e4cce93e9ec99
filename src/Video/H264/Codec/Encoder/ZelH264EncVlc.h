// The encoder's bit-writing rules above the bit writer (Utils/ZelBitstreamInline): te(v), se(v),
// rbsp trailing bits, and the CAVLC residual block writer. Writers return the bits they wrote
// and never check the buffer's room: a buffer that receives w bits from its start needs
// ceil(w / 8) + 4 bytes, and the slice layer keeps that room. A broken call contract stops the
// process through the assertion handler with the expression.
#ifndef ZEL_VIDEO_H264_CODEC_ENCODER_VLC_H
#define ZEL_VIDEO_H264_CODEC_ENCODER_VLC_H

#include "Utils/ZelBitstreamInline.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
#include <array>
#include <cstddef>
#include <cstdint>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "Video/H264/Common/ZelH264CavlcTables.h"
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* te(v): with range 1 the inverted value as one bit (val <= 1), otherwise ue(v). */
ZelUint8 ZelPutTe8(ZelBitstream *bs, ZelUint8 val, ZelUint8 range);
/* se(v): 0 as the bit 1, v > 0 as ue(2v - 1), v < 0 as ue(-2v). */
ZelUint8 ZelPutSe32(ZelBitstream *bs, ZelInt32 val);
/* The stop bit and zero bits up to the byte boundary. */
ZelUint ZelPutRbspTrailingBits(ZelBitstream *bs);

/* One CAVLC residual block. coefs: 16-bit levels of a two-dimensional block with the stride in
   coefficients (4, 2 for chroma DC, 8 for the parts of an 8x8 block); scan positions startIdx
   to endIdx (below 16); maxNumCoeff 4 (2x2 chroma DC) or 16; idxNc the coeff_token class (0 to
   4); remapNc, remapTcBound and remapT1Bound all 0 unless the slice's scan range is narrowed
   (nC capped at 7, N + 1, min(N + 1, 4)); *totalCoeff receives the block's true TotalCoeff;
   is8x8 with part 0 to 3 takes scan position p from entry 4p + part of the 8x8 scan. Returns
   the bits written. */
ZelUint ZelPutResidualBlockCavlc(ZelBitstream *bs, const ZelInt16 *coefs, ZelUint stride, ZelUint startIdx, ZelUint endIdx,
                                 ZelUint maxNumCoeff, ZelUint idxNc, ZelUint remapNc, ZelUint remapTcBound,
                                 ZelUint remapT1Bound, ZelUint8 *totalCoeff, ZelBool is8x8, ZelUint part8x8);
/* The coeff_token of a (TotalCoeff, TrailingOnes) pair of a class; returns its length. */
ZelUint ZelPutTotalCoeffandTrailingOnes(ZelBitstream *bs, ZelUint idxNc, ZelUint totCoefsTemp, ZelUint trailingOnes);

#ifdef __cplusplus
}

namespace zel::h264 {

#if defined(__GNUC__)
#define ZEL_H264_ENC_VLC_INLINE inline __attribute__((always_inline))
#else
#define ZEL_H264_ENC_VLC_INLINE inline
#endif

// Bits gathered in a 64-bit register and stored 32 at a time, big-endian, straight into the
// buffer: a macroblock's syntax is dozens of short codes. A plain value, so that a writer that
// keeps it in a local variable keeps it in registers; the bit sink below ties it to a stream.
struct CavlcBits {
    std::uint64_t acc;  // the pending bits are its low `pending` bits
    ZelUint pending;    // below 32 between calls
    ZelUint8 *out;      // where the pending bits go: they start at its first bit

    // The low `length` bits of value (0 to 32); value has no bit at or above `length`.
    ZEL_H264_ENC_VLC_INLINE void Put(ZelUint value, ZelUint length)
    {
        acc = acc << length | value;
        pending += length;
        if (pending >= 32) {
            pending -= 32;
            Store32(out, ZelUint(acc >> pending));
            out += 4;
        }
    }
    // ue(v) of a value below 0xFFFFFFFF; returns its length.
    ZEL_H264_ENC_VLC_INLINE ZelUint PutUe(ZelUint val)
    {
        const ZelUint v1 = val + 1u;
        const ZelUint m = 31u - ZelUint(__builtin_clz(v1));
        if (m < 16) {
            Put(v1, 2u * m + 1u);
        } else {
            Put(0, m);
            Put(v1, m + 1u);
        }
        return 2u * m + 1u;
    }
    // se(v): 0 as ue(0), v > 0 as ue(2v - 1), v < 0 as ue(-2v).
    ZEL_H264_ENC_VLC_INLINE ZelUint PutSe(ZelInt32 val)
    {
        const ZelInt64 v = val;
        return PutUe(ZelUint(v > 0 ? 2 * v - 1 : -2 * v));
    }
    static ZEL_H264_ENC_VLC_INLINE void Store32(ZelUint8 *p, ZelUint v)
    {
        const ZelUint be = __builtin_bswap32(v);
        __builtin_memcpy(p, &be, 4);
    }
};

// A CavlcBits over a stream. The stream's position lags by the pending bits until Flush();
// nothing else may write to it meanwhile. The bits of the byte in progress are taken into the
// register first, so that every store is a whole word: a full word is stored only once all its
// bits are written, and a flush stores the word that holds the pending bits, zeros after them.
class CavlcBitSink {
public:
    explicit CavlcBitSink(ZelBitstream *bs) : bs_(bs)
    {
        bits_.out = bs->buf + bs->bytePos;
        bits_.pending = bs->lastByteBit;
        bits_.acc = bits_.pending == 0 ? 0u : std::uint64_t(bits_.out[0] >> (8u - bits_.pending));
    }
    CavlcBitSink(const CavlcBitSink &) = delete;
    CavlcBitSink &operator=(const CavlcBitSink &) = delete;

    void Put(ZelUint value, ZelUint length) { bits_.Put(value, length); }
    ZelUint PutUe(ZelUint val) { return bits_.PutUe(val); }
    ZelUint PutSe(ZelInt32 val) { return bits_.PutSe(val); }
    // Brings the stream's position up to date, storing the pending bits' word. With none
    // pending nothing is stored: a word stored from a position on a byte boundary could reach
    // past the room the writers' contract keeps. The sink may go on writing after it.
    void Flush()
    {
        if (bits_.pending != 0) CavlcBits::Store32(bits_.out, ZelUint(bits_.acc << (32u - bits_.pending)));
        bs_->bitPos = ZelUint(bits_.out - bs_->buf) * 8u + bits_.pending;
        bs_->bytePos = bs_->bitPos >> 3;
        bs_->lastByteBit = bs_->bitPos & 7u;
    }
    // The register state, for a writer that copies it into a local and back.
    CavlcBits &Bits() { return bits_; }
    ZelBitstream *Stream() const { return bs_; }

private:
    ZelBitstream *bs_;
    CavlcBits bits_;
};

// ZelPutTe8 into a sink.
void PutTe(CavlcBitSink &sink, ZelUint8 val, ZelUint8 range);
ZEL_H264_ENC_VLC_INLINE void PutTe(CavlcBits &bits, ZelUint8 val, ZelUint8 range)
{
    if (range == 1) {
        ZEL_ASSERT_TEXT(val <= 1, "val <= 1", "ZelPutTe8", "Video/H264/Codec/Encoder/ZelH264EncVlc");
        bits.Put(val ^ 1u, 1);
    } else {
        bits.PutUe(val);
    }
}

// ZelPutResidualBlockCavlc into a sink.
ZelUint PutResidualBlockCavlc(CavlcBitSink &sink, const ZelInt16 *coefs, ZelUint stride, ZelUint startIdx,
                              ZelUint endIdx, ZelUint maxNumCoeff, ZelUint idxNc, ZelUint remapNc,
                              ZelUint remapTcBound, ZelUint remapT1Bound, ZelUint8 *totalCoeff, bool is8x8,
                              ZelUint part8x8);
ZelUint PutResidualBlockCavlc(CavlcBits &bits, const ZelInt16 *coefs, ZelUint stride, ZelUint startIdx, ZelUint endIdx,
                              ZelUint maxNumCoeff, ZelUint idxNc, ZelUint remapNc, ZelUint remapTcBound,
                              ZelUint remapT1Bound, ZelUint8 *totalCoeff, bool is8x8, ZelUint part8x8);


// The residual block writer's core, inline so that the macroblock writer keeps its bits in
// registers across blocks. The tables, masks and level rules here are the ones
// ZelPutResidualBlockCavlc writes with.
namespace cavlc {

// The writer's packed entries: {code length << 8 | code value}.
template <std::size_t R, std::size_t C>
constexpr std::array<std::array<std::uint16_t, C>, R> Pack(const std::array<std::array<VlcCode, C>, R> &t)
{
    std::array<std::array<std::uint16_t, C>, R> p{};
    for (std::size_t r = 0; r < R; ++r)
        for (std::size_t c = 0; c < C; ++c) p[r][c] = static_cast<std::uint16_t>(t[r][c].length << 8 | t[r][c].value);
    return p;
}
constexpr std::array<std::array<std::array<std::uint16_t, 4>, 17>, 5> PackCoeffToken()
{
    std::array<std::array<std::array<std::uint16_t, 4>, 17>, 5> p{};
    for (int c = 0; c < 5; ++c) p[c] = Pack(kCoeffToken[c]);
    return p;
}
inline constexpr auto kCoeffTokenPacked = PackCoeffToken();
inline constexpr auto kTotalZeros4x4Packed = Pack(kTotalZeros4x4);
inline constexpr auto kTotalZerosDc420Packed = Pack(kTotalZerosChromaDc420);
inline constexpr auto kTotalZerosDc422Packed = Pack(kTotalZerosChromaDc422);
inline constexpr auto kRunBeforePacked = Pack(kRunBefore);
// run_before by zerosLeft itself (1 to 15; the rows above 6 all the last row) and run.
constexpr std::array<std::array<std::uint16_t, 16>, 16> MakeRunBeforeByZerosLeft()
{
    std::array<std::array<std::uint16_t, 16>, 16> t{};
    for (std::size_t z = 1; z < 16; ++z)
        for (std::size_t r = 0; r < 15; ++r) t[z][r] = kRunBeforePacked[(z < 7 ? z : 7) - 1][r];
    return t;
}
inline constexpr auto kRunBeforeByZerosLeft = MakeRunBeforeByZerosLeft();

// Offsets of the scan positions in a 4x4 block of stride S.
template <int S>
constexpr std::array<std::uint8_t, 16> MakeOffsets4x4()
{
    std::array<std::uint8_t, 16> o{};
    for (int p = 0; p < 16; ++p) o[p] = static_cast<std::uint8_t>(kScan4x4[p].x + S * kScan4x4[p].y);
    return o;
}
inline constexpr auto kOffsets4x4 = MakeOffsets4x4<4>();
inline constexpr auto kOffsets4x4Stride8 = MakeOffsets4x4<8>();

// Set bits of a 16-bit mask (the baseline processor has no population count instruction): a
// byte at a time from a table.
constexpr std::array<std::uint8_t, 256> MakeBitCounts()
{
    std::array<std::uint8_t, 256> t{};
    for (int m = 0; m < 256; ++m) t[m] = static_cast<std::uint8_t>((m & 1) + t[m >> 1]);
    return t;
}
inline constexpr auto kBitCounts = MakeBitCounts();
ZEL_H264_ENC_VLC_INLINE ZelUint PopCount16(std::uint32_t m)
{
    return ZelUint(kBitCounts[m & 0xFFu]) + kBitCounts[(m >> 8) & 0xFFu];
}

// Scan-order bits from raster-order bits of a 4x4 block, a byte (two rows) at a time: entry
// [h][m] has bit p set for each scan position p whose raster position 8h + i has bit i of m.
constexpr std::array<std::array<std::uint16_t, 256>, 2> MakeRasterToScan()
{
    std::array<std::array<std::uint16_t, 256>, 2> t{};
    for (int h = 0; h < 2; ++h)
        for (int m = 0; m < 256; ++m) {
            std::uint16_t bits = 0;
            for (int p = 0; p < 16; ++p) {
                const int raster = kScan4x4[p].x + 4 * kScan4x4[p].y - 8 * h;
                if (raster >= 0 && raster < 8 && (m >> raster & 1)) bits = std::uint16_t(bits | 1u << p);
            }
            t[h][m] = bits;
        }
    return t;
}
inline constexpr auto kRasterToScan = MakeRasterToScan();

// The non-zero scan positions of a 4x4 block (rows at `stride`) as bits.
ZEL_H264_ENC_VLC_INLINE std::uint32_t NonZeroScanMask4x4(const ZelInt16 *coefs, ZelUint stride)
{
#if defined(__x86_64__)
    const auto row = [coefs, stride](ZelUint r) {
        return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(coefs + std::ptrdiff_t(r * stride)));
    };
    // Saturating to bytes keeps zero exactly at zero.
    const __m128i bytes = _mm_packs_epi16(_mm_unpacklo_epi64(row(0), row(1)), _mm_unpacklo_epi64(row(2), row(3)));
    const std::uint32_t raster = ~std::uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128()))) & 0xFFFFu;
#else
    std::uint32_t raster = 0;
    for (ZelUint r = 0; r < 4; ++r)
        for (ZelUint c = 0; c < 4; ++c) raster |= std::uint32_t(coefs[r * stride + c] != 0) << (4 * r + c);
#endif
    return std::uint32_t(kRasterToScan[0][raster & 0xFFu]) | kRasterToScan[1][raster >> 8];
}

// Scan-order bits of a 4x4 block from its raster-order bits (bit 4 row + column).
ZEL_H264_ENC_VLC_INLINE std::uint32_t ScanMaskOfRaster(std::uint32_t raster)
{
    return std::uint32_t(kRasterToScan[0][raster & 0xFFu]) | kRasterToScan[1][(raster >> 8) & 0xFFu];
}

// The raster-order bits of the non-zero levels of the four 4x4 blocks of an 8x8 level array
// (stride 8), 16 bits a block, the blocks at offsets 0, 4, 32 and 36 from the low bits up.
inline std::uint64_t NonZeroRasters8x8Plain(const ZelInt16 *levels)
{
    std::uint64_t bits = 0;
    for (ZelUint k = 0; k < 4; ++k)
        for (ZelUint i = 0; i < 16; ++i)
            bits |= std::uint64_t(levels[(k & 2) * 16 + (k & 1) * 4 + (i >> 2) * 8 + (i & 3)] != 0) << (16 * k + i);
    return bits;
}
ZEL_H264_ENC_VLC_INLINE std::uint64_t NonZeroRasters8x8(const ZelInt16 *levels)
{
#if defined(__x86_64__)
    const auto rows = [levels](ZelUint r) {
        const auto *v = reinterpret_cast<const __m128i *>(levels + 8 * r);
        // Saturating to bytes keeps zero exactly at zero: rows r and r + 1, eight bytes each.
        return _mm_castsi128_ps(_mm_packs_epi16(_mm_loadu_si128(v), _mm_loadu_si128(v + 1)));
    };
    const __m128 r01 = rows(0), r23 = rows(2), r45 = rows(4), r67 = rows(6);
    // A block's four rows are the first or second halves of the rows' bytes.
    const auto bits = [](__m128 block) {
        const __m128i zero = _mm_cmpeq_epi8(_mm_castps_si128(block), _mm_setzero_si128());
        return std::uint64_t(~std::uint32_t(_mm_movemask_epi8(zero)) & 0xFFFFu);
    };
    return bits(_mm_shuffle_ps(r01, r23, _MM_SHUFFLE(2, 0, 2, 0))) | bits(_mm_shuffle_ps(r01, r23, _MM_SHUFFLE(3, 1, 3, 1))) << 16 |
           bits(_mm_shuffle_ps(r45, r67, _MM_SHUFFLE(2, 0, 2, 0))) << 32 | bits(_mm_shuffle_ps(r45, r67, _MM_SHUFFLE(3, 1, 3, 1))) << 48;
#else
    return NonZeroRasters8x8Plain(levels);
#endif
}

// The raster-order bits of the non-zero levels of a 4x4 block of 16 levels in a row.
inline std::uint32_t NonZeroRaster4x4Plain(const ZelInt16 *levels)
{
    std::uint32_t bits = 0;
    for (ZelUint i = 0; i < 16; ++i) bits |= std::uint32_t(levels[i] != 0) << i;
    return bits;
}
ZEL_H264_ENC_VLC_INLINE std::uint32_t NonZeroRaster4x4(const ZelInt16 *levels)
{
#if defined(__x86_64__)
    const auto *v = reinterpret_cast<const __m128i *>(levels);
    const __m128i bytes = _mm_packs_epi16(_mm_loadu_si128(v), _mm_loadu_si128(v + 1));
    return ~std::uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128()))) & 0xFFFFu;
#else
    return NonZeroRaster4x4Plain(levels);
#endif
}

// The non-zero levels of a 2x2 block (four levels in a row) as bits.
ZEL_H264_ENC_VLC_INLINE std::uint32_t NonZeroMask2x2(const ZelInt16 *coefs)
{
#if defined(__x86_64__)
    const __m128i bytes = _mm_packs_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(coefs)), _mm_setzero_si128());
    return ~std::uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128()))) & 0xFu;
#else
    std::uint32_t m = 0;
    for (ZelUint p = 0; p < 4; ++p) m |= std::uint32_t(coefs[p] != 0) << p;
    return m;
#endif
}

ZEL_H264_ENC_VLC_INLINE ZelUint Top(std::uint32_t m) { return 31u - ZelUint(__builtin_clz(m)); }

ZEL_H264_ENC_VLC_INLINE void PutPacked(CavlcBits &w, std::uint16_t entry) { w.Put(entry & 0xFFu, ZelUint(entry >> 8)); }

// One level with its prefix and suffix, each short code put as one; suffixLength is updated.
ZEL_H264_ENC_VLC_INLINE void PutLevel(CavlcBits &w, ZelInt level, ZelInt levelCode, ZelUint &suffixLength)
{
    ZelUint sl = suffixLength;
    // Most levels take a prefix below 14 (without a suffix) or 15 and the suffix: one test, and
    // the form without a suffix is the one with sl = 0 (a single 1 after levelCode zeros).
    if (__builtin_expect(levelCode < (sl == 0 ? 14 : 15 << sl), 1)) {
        w.Put(1u << sl | (ZelUint(levelCode) & ((1u << sl) - 1u)), (ZelUint(levelCode) >> sl) + 1 + sl);
    } else {
        ZelInt escape = -1; // S of the escape, when one is needed
        if (sl == 0) {
            if (levelCode < 30) w.Put(1u << 4 | ZelUint(levelCode - 14), 19);
            else if (levelCode < 4126) w.Put(1u << 12 | ZelUint(levelCode - 30), 28);
            else escape = levelCode - 30;
        } else {
            const ZelInt s = levelCode - (15 << sl);
            if (s < 4096) w.Put(1u << 12 | ZelUint(s), 28);
            else escape = s;
        }
        if (escape >= 0) {
            ZelUint p = 16;
            while ((1 << (p - 2)) <= escape + 4096) ++p;
            w.Put(1, p + 1);
            w.Put(ZelUint(escape + 4096 - (1 << (p - 3))), p - 3);
        }
    }
    if (sl == 0) sl = 1;
    const ZelInt magnitude = level < 0 ? -level : level;
    sl += ZelUint(magnitude > (3 << (sl - 1))) & ZelUint(sl < 6);
    suffixLength = sl;
}

// The coeff_token of TotalCoeff 0 by class.
inline constexpr std::array<std::uint16_t, 5> kNoLevelTokens = {kCoeffTokenPacked[0][0][0], kCoeffTokenPacked[1][0][0],
                                                                kCoeffTokenPacked[2][0][0], kCoeffTokenPacked[3][0][0],
                                                                kCoeffTokenPacked[4][0][0]};

// A block whose only level is +-1 at scan position p, as one code: its coeff_token (1, 1), the
// sign (0 here) and its total_zeros. Entries {code << 9 | sign position << 5 | length}, by
// class and position, for the whole 4x4 range (start 0), the AC range (start 1, positions from
// 1) and the 2x2 chroma DC block (class 4, positions 0 to 3).
constexpr std::array<std::array<std::uint32_t, 16>, 5> MakeSingleOnes(ZelUint startIdx, bool chromaDc)
{
    std::array<std::array<std::uint32_t, 16>, 5> t{};
    for (ZelUint cls = 0; cls < 5; ++cls)
        for (ZelUint p = startIdx; p < (chromaDc ? 4u : 16u); ++p) {
            if ((cls == 4) != chromaDc) continue;
            const VlcCode token = kCoeffToken[cls][1][1];
            const VlcCode tz = chromaDc ? kTotalZerosChromaDc420[0][p] : kTotalZeros4x4[0][p - startIdx];
            const std::uint32_t code = (std::uint32_t(token.value) << 1) << tz.length | tz.value;
            t[cls][p] = code << 9 | std::uint32_t(tz.length) << 5 | (token.length + 1u + tz.length);
        }
    return t;
}
inline constexpr auto kSingleOnesWhole = MakeSingleOnes(0, false);
inline constexpr auto kSingleOnesAc = MakeSingleOnes(1, false);
inline constexpr auto kSingleOnesDc = MakeSingleOnes(0, true);

// The codes of the levels of magnitude up to 32 that take at most 21 bits, by whether the level
// is the first after fewer than three trailing ones (its code 2 less), suffixLength (0 to 6) and
// the level's own code (2 level - 2 above 0, -2 level - 1 below): {suffixLength after it << 26 |
// length << 21 | code}, 0 where PutLevel writes it.
constexpr std::array<std::array<std::array<std::uint32_t, 64>, 7>, 2> MakeLevelCodes()
{
    std::array<std::array<std::array<std::uint32_t, 64>, 7>, 2> t{};
    for (ZelUint lowered = 0; lowered < 2; ++lowered)
        for (ZelUint sl = 0; sl < 7; ++sl)
            for (ZelUint own = 2 * lowered; own < 64; ++own) {
                const ZelUint levelCode = own - 2 * lowered, magnitude = (own >> 1) + 1;
                ZelUint code = 0, length = 0;
                if (levelCode < (sl == 0 ? 14u : 15u << sl)) {
                    length = (levelCode >> sl) + 1 + sl;
                    code = 1u << sl | (levelCode & ((1u << sl) - 1u));
                } else if (sl == 0 && levelCode < 30) {
                    length = 19;
                    code = 1u << 4 | (levelCode - 14);
                }
                if (length == 0 || length > 21) continue;
                ZelUint next = sl == 0 ? 1 : sl;
                next += magnitude > (3u << (next - 1)) && next < 6 ? 1 : 0;
                t[lowered][sl][own] = next << 26 | length << 21 | code;
            }
    return t;
}
inline constexpr auto kLevelCodes = MakeLevelCodes();

// The coded pair of a narrowed scan range (the true pair when it already is admissible and
// nothing before it is inadmissible).
void Remap(ZelUint remapNc, ZelUint tcBound, ZelUint t1Bound, ZelUint *tc, ZelUint *t1);

// How a block's scan positions run: a whole 4x4 block (positions 0 to 15), its AC part (1 to
// 15), a 2x2 chroma DC block (0 to 3), or any range given at run time with a remapping of
// narrowed ranges.
enum class Shape { Whole4x4, Ac4x4, ChromaDc, Any };
struct AnyRange {
    ZelUint startIdx, maxCoeff, remapNc, tcBound, t1Bound;
};

// A block's syntax from the bits of its non-zero scan positions (inside the range) and its
// levels by scan position, level(p). Stores the block's true TotalCoeff.
template <Shape kShape, class LevelAt>
ZEL_H264_ENC_VLC_INLINE void PutBlock(CavlcBits &w, std::uint32_t mask, const LevelAt &level, ZelUint idxNc,
                                      ZelUint8 *totalCoeff, const AnyRange *any = nullptr)
{
    // No level: the coeff_token of TotalCoeff 0 alone, which a narrowed range codes as it is
    // (the pair of rank 0).
    if (mask == 0) {
        *totalCoeff = 0;
        PutPacked(w, kNoLevelTokens[idxNc]);
        return;
    }
    // The most common coded block: one level of +-1.
    if (kShape != Shape::Any && (mask & (mask - 1u)) == 0) {
        const ZelUint p = Top(mask);
        const ZelInt c = level(p);
        if (ZelUint(c + 1) <= 2u) {
            const std::uint32_t e = kShape == Shape::Whole4x4 ? kSingleOnesWhole[idxNc][p]
                                    : kShape == Shape::Ac4x4  ? kSingleOnesAc[idxNc][p]
                                                              : kSingleOnesDc[4][p];
            w.Put(ZelUint(e >> 9) | ZelUint(c < 0) << ((e >> 5) & 15u), e & 31u);
            *totalCoeff = 1;
            return;
        }
    }
    const ZelUint startIdx = kShape == Shape::Any ? any->startIdx : kShape == Shape::Ac4x4 ? 1u : 0u;
    const ZelUint maxCoeff = kShape == Shape::Any        ? any->maxCoeff
                             : kShape == Shape::Ac4x4    ? 15u
                             : kShape == Shape::ChromaDc ? 4u
                                                         : 16u;

    // From the top position down: up to three levels of +-1 are the trailing ones (their signs
    // in `signs`, the first one's highest); the positions left in `rest` are the other levels.
    const ZelUint tc = PopCount16(mask);
    ZelUint t1 = 0, signs = 0;
    std::uint32_t rest = mask;
    do {
        const ZelUint p = Top(rest);
        const ZelInt c = level(p);
        if (ZelUint(c + 1) > 2u) break; // c is neither 1 nor -1 (nor 0, which no position holds)
        signs = signs << 1 | ZelUint(c < 0);
        ++t1;
        rest ^= 1u << p;
    } while (rest != 0 && t1 < 3);
    const ZelUint top = Top(mask);
    *totalCoeff = static_cast<ZelUint8>(tc);

    // The coeff_token with the trailing ones' signs after it, as one code.
    ZelUint codedTc = tc, codedT1 = t1;
    if (kShape == Shape::Any && (any->remapNc != 0 || any->tcBound != 0 || any->t1Bound != 0))
        Remap(any->remapNc, any->tcBound, any->t1Bound, &codedTc, &codedT1);
    const std::uint16_t token = kCoeffTokenPacked[idxNc][codedTc][codedT1];
    w.Put(ZelUint(token & 0xFFu) << t1 | signs, ZelUint(token >> 8) + t1);

    // The first level after fewer than three trailing ones cannot be +-1: its code is 2 less.
    if (rest != 0) {
        ZelUint suffixLength = tc > 10 && t1 < 3 ? 1 : 0;
        ZelUint lowered = t1 < 3 ? 1 : 0;
        do {
            const ZelUint p = Top(rest);
            rest ^= 1u << p;
            const ZelInt c = level(p);
            const ZelUint own = ZelUint(c > 0 ? 2 * c - 2 : -2 * c - 1);
            const std::uint32_t e = own < 64 ? kLevelCodes[lowered][suffixLength][own] : 0u;
            if (__builtin_expect(e != 0, 1)) {
                w.Put(e & 0x1FFFFFu, (e >> 21) & 31u);
                suffixLength = e >> 26;
            } else {
                PutLevel(w, c, ZelInt(own) - 2 * ZelInt(lowered), suffixLength);
            }
            lowered = 0;
        } while (rest != 0);
    }

    // The zeros below the top coefficient.
    if (tc == maxCoeff) return;
    const ZelUint totZeros = top - startIdx + 1 - tc;
    if (kShape == Shape::ChromaDc) {
        PutPacked(w, kTotalZerosDc420Packed[tc - 1][totZeros]);
    } else if (kShape != Shape::Any || maxCoeff >= 15) {
        PutPacked(w, kTotalZeros4x4Packed[tc - 1][totZeros]);
    } else {
        const char *fn = "ZelPutResidualBlockCavlc", *file = "Video/H264/Codec/Encoder/ZelH264EncVlc";
        const ZelUint tzVlcIndex = maxCoeff >= 9 ? tc + 16 - maxCoeff : maxCoeff >= 5 ? tc + 8 - maxCoeff : tc + 4 - maxCoeff;
        if (tzVlcIndex >= 8) ZEL_ASSERT_TEXT(tzVlcIndex < 16 && totZeros < 9, "tzVlcIndex < 16 && totZeros < 9", fn, file);
        const std::uint16_t e = maxCoeff >= 9 ? kTotalZeros4x4Packed[tzVlcIndex - 1][totZeros]
                                : maxCoeff >= 5 ? kTotalZerosDc422Packed[tzVlcIndex - 1][totZeros & 7]
                                                : kTotalZerosDc420Packed[tzVlcIndex - 1][totZeros & 3];
        PutPacked(w, e);
    }

    // Each coefficient but the lowest: the zeros between it and the next one down, while zeros
    // are left (at most 15); a run never exceeds the zeros left.
    ZelUint zerosLeft = totZeros;
    std::uint32_t below = mask ^ (1u << top);
    for (ZelUint p = top; zerosLeft > 0 && below != 0;) {
        const ZelUint next = Top(below);
        below ^= 1u << next;
        const ZelUint run = p - next - 1;
        PutPacked(w, kRunBeforeByZerosLeft[zerosLeft][run]);
        zerosLeft -= run;
        p = next;
    }
}

} // namespace cavlc

} // namespace zel::h264
#endif

#endif
