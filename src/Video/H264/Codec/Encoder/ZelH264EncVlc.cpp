/*
 * Writes the encoder's small syntax codes and CAVLC residual blocks. The simple writers put their
 * bits on the stream directly, while the residual writer works on a CavlcBits register that a
 * CavlcBitSink loads from the stream and stores back. The other residual overloads end in the
 * CavlcBits one, which reduces any block shape to a bit mask of non-zero scan positions plus a
 * level lookup and hands both to PutBlock. Broken preconditions stop in the assertion handler.
 */
#include "Video/H264/Codec/Encoder/ZelH264EncVlc.h"

#include <cstdint>

#include "Os/ZelAssert.h"
#include "Video/H264/Common/ZelH264CavlcTables.h"

namespace {

// The header's inline writers spell this same string in their own assertions, so both must change
// together.
constexpr const char *kFile = "Video/H264/Codec/Encoder/ZelH264EncVlc";

using namespace zel::h264;
using namespace zel::h264::cavlc;

void Check(bool cond, const char *text, const char *function) { ZEL_ASSERT_TEXT(cond, text, function, kFile); }

} // namespace

namespace zel::h264::cavlc {

// Counts the admissible pairs up to and including the true pair's rank, then takes the pair at
// that count in the full order. With rank 5 and one of the first five pairs out of bounds, l is 4
// and pairs[o][3] is coded. Ranks start at 1, with 0 kept for TotalCoeff 0.
void Remap(ZelUint remapNc, ZelUint tcBound, ZelUint t1Bound, ZelUint *tc, ZelUint *t1)
{
    const unsigned o = RemapOrderIndex(remapNc);
    const ZelUint k = *tc == 0 ? 0 : kRemapOrders.rank[o][*tc][*t1];
    ZelUint l = 0;
    for (ZelUint i = 0; i < k; ++i) {
        const std::uint8_t p = kRemapOrders.pairs[o][i];
        if (ZelUint(PairTotalCoeff(p)) < tcBound && ZelUint(PairTrailingOnes(p)) < t1Bound) ++l;
    }
    // Without this branch l - 1 would wrap around and index far outside the table.
    if (l == 0) {
        *tc = 0;
        *t1 = 0;
    } else {
        const std::uint8_t p = kRemapOrders.pairs[o][l - 1];
        *tc = ZelUint(PairTotalCoeff(p));
        *t1 = ZelUint(PairTrailingOnes(p));
    }
}

} // namespace zel::h264::cavlc

extern "C" {

ZelUint8 ZelPutTe8(ZelBitstream *bs, ZelUint8 val, ZelUint8 range)
{
    if (range == 1) {
        ZEL_ASSERT_TEXT(val <= 1, "val <= 1", "ZelPutTe8", kFile);
        ZelPutBits(bs, val ^ 1u, 1);
        return 1;
    }
    return ZelPutUe8(bs, val);
}

ZelUint8 ZelPutSe32(ZelBitstream *bs, ZelInt32 val)
{
    if (val == 0) {
        ZelPutBits(bs, 1, 1);
        return 1;
    }
    // 64 bits because doubling can overflow ZelInt32: 2147483647 maps to 4294967293. Small values:
    // 3 maps to 5, -3 to 6.
    const ZelInt64 v = val;
    return ZelPutUe32(bs, ZelUint(v > 0 ? 2 * v - 1 : -2 * v));
}

ZelUint ZelPutRbspTrailingBits(ZelBitstream *bs)
{
    // With 3 bits in the last byte this writes 5 bits, 10000. On a byte boundary it writes a whole
    // byte, 0x80, never nothing.
    const ZelUint bits = 8 - bs->lastByteBit;
    ZelPutBits(bs, 1u << (bits - 1), bits);
    return bits;
}

ZelUint ZelPutTotalCoeffandTrailingOnes(ZelBitstream *bs, ZelUint idxNc, ZelUint totCoefsTemp, ZelUint trailingOnes)
{
    ZEL_ASSERT_TEXT(idxNc < 5 && totCoefsTemp < 17 && trailingOnes < 4, "idxNc < 5 && totCoefsTemp < 17 && trailingOnes < 4",
                    "ZelPutTotalCoeffandTrailingOnes", kFile);
    // The length sits in the high byte and the code in the low byte.
    const std::uint16_t entry = kCoeffTokenPacked[idxNc][totCoefsTemp][trailingOnes];
    ZelPutBits(bs, entry & 0xFFu, ZelUint(entry >> 8));
    return ZelUint(entry >> 8);
}

ZelUint ZelPutResidualBlockCavlc(ZelBitstream *bs, const ZelInt16 *coefs, ZelUint stride, ZelUint startIdx, ZelUint endIdx,
                                 ZelUint maxNumCoeff, ZelUint idxNc, ZelUint remapNc, ZelUint remapTcBound,
                                 ZelUint remapT1Bound, ZelUint8 *totalCoeff, ZelBool is8x8, ZelUint part8x8)
{
    CavlcBitSink sink(bs);
    const ZelUint bits = PutResidualBlockCavlc(sink, coefs, stride, startIdx, endIdx, maxNumCoeff, idxNc, remapNc,
                                               remapTcBound, remapT1Bound, totalCoeff, is8x8 != 0, part8x8);
    // The stream's position is stale until this runs, so it must come before the caller writes
    // again.
    sink.Flush();
    return bits;
}

} // namespace zel::h264

namespace zel::h264 {

void PutTe(CavlcBitSink &sink, ZelUint8 val, ZelUint8 range) { PutTe(sink.Bits(), val, range); }

// Does not flush: the sink's owner does that after its last block.
ZelUint PutResidualBlockCavlc(CavlcBitSink &sink, const ZelInt16 *coefs, ZelUint stride, ZelUint startIdx,
                              ZelUint endIdx, ZelUint maxNumCoeff, ZelUint idxNc, ZelUint remapNc,
                              ZelUint remapTcBound, ZelUint remapT1Bound, ZelUint8 *totalCoeff, bool is8x8,
                              ZelUint part8x8)
{
    return PutResidualBlockCavlc(sink.Bits(), coefs, stride, startIdx, endIdx, maxNumCoeff, idxNc, remapNc, remapTcBound,
                                 remapT1Bound, totalCoeff, is8x8, part8x8);
}

ZelUint PutResidualBlockCavlc(CavlcBits &bits, const ZelInt16 *coefs, ZelUint stride, ZelUint startIdx, ZelUint endIdx,
                              ZelUint maxNumCoeff, ZelUint idxNc, ZelUint remapNc, ZelUint remapTcBound,
                              ZelUint remapT1Bound, ZelUint8 *totalCoeff, bool is8x8, ZelUint part8x8)
{
    const char *fn = "ZelPutResidualBlockCavlc";
    // This bound also keeps the gather loop inside its 16 entries.
    Check(endIdx < 16, "idxLast < 16", fn);
    Check(maxNumCoeff == 4 || maxNumCoeff == 16, "maxNumCoefs == 4 || maxNumCoefs == 16", fn);
    Check(idxNc < 5, "idxNc < 5", fn);

    // The range's non-zero scan positions as bits, and where each position's level lies: in
    // the block itself for the 4x4 strides, or gathered in scan order for the other shapes.
    std::uint32_t mask = 0;
    const ZelInt16 *base = coefs;
    const std::uint8_t *offsets = nullptr;
    ZelInt16 gathered[16];
    // Positions 1 to 15 give 0x10000 - 2 = 0xFFFE. An empty range gives 0, so only the token for
    // no levels is written.
    const std::uint32_t range = startIdx <= endIdx ? (2u << endIdx) - (1u << startIdx) : 0u;
    if (!is8x8 && maxNumCoeff == 16 && (stride == 4 || stride == 8)) {
        // The mask helper looks at all 16 positions, so levels outside the range, such as the DC
        // of an AC block, must be cut off here.
        mask = NonZeroScanMask4x4(coefs, stride) & range;
        offsets = stride == 4 ? kOffsets4x4.data() : kOffsets4x4Stride8.data();
    } else if (!is8x8 && maxNumCoeff == 4 && stride == 2 && endIdx < 4) {
        // A 2x2 block in scan order already: its four levels in a row.
        mask = NonZeroMask2x2(coefs) & range;
    } else {
        // Entries outside the range stay uninitialised; PutBlock asks only for positions whose
        // mask bit is set.
        for (ZelUint p = startIdx; p <= endIdx; ++p) {
            const ScanPos s = is8x8 ? kScan8x8[(4 * p + part8x8) & 63] : maxNumCoeff == 4 ? kScan2x2[p & 3] : kScan4x4[p & 15];
            gathered[p] = coefs[s.x + stride * s.y];
            mask |= std::uint32_t(gathered[p] != 0) << p;
        }
        base = gathered;
    }
    const CavlcBits before = bits;
    // The second field is the length of the range, not maxNumCoeff: it selects the total_zeros
    // table, and 1 to 15 gives 15.
    const AnyRange any{startIdx, endIdx - startIdx + 1, remapNc, remapTcBound, remapT1Bound};
    if (offsets != nullptr) {
        PutBlock<Shape::Any>(bits, mask, [base, offsets](ZelUint p) { return ZelInt(base[offsets[p]]); }, idxNc, totalCoeff,
                             &any);
    } else {
        PutBlock<Shape::Any>(bits, mask, [base](ZelUint p) { return ZelInt(base[p]); }, idxNc, totalCoeff, &any);
    }
    // Bits pending on entry are subtracted: from 30 pending, 10 more store one word and leave 8,
    // so 32 + 8 - 30 = 10.
    return ZelUint(bits.out - before.out) * 8u + bits.pending - before.pending;
}

} // namespace zel::h264
