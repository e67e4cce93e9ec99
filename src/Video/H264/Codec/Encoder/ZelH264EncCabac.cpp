/*
 * Codes H.264 macroblock syntax as CABAC bins into a slice's bitstream. The syntax element
 * functions turn a value into bins, choose contexts and feed one arithmetic coder, whose range,
 * low and outstanding bits must run unbroken through the slice: init, bins, a terminating bin,
 * then flush. ZelPutMbDataCabac drives them for one macroblock in syntax order. It takes contexts
 * from the neighbour caches and writes back to those caches and the macroblock record what later
 * blocks need. Contexts adapt with each bin, so a bin moved or given another context changes all
 * the code after it.
 */
#include "Video/H264/Codec/Encoder/ZelH264EncCabac.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "Os/ZelAssert.h"
#include "Video/H264/Codec/Encoder/ZelH264EncMbWriter.h"
#include "Video/H264/Common/ZelH264CavlcTables.h"
#include "Video/H264/Common/ZelH264Pps.h"

namespace {

constexpr const char *kFile = "Video/H264/Codec/Encoder/ZelH264EncCabac";

// The coding steps below are forced inline: they run per bin and per output bit, and as calls
// they cost a seventh of the macroblock writer's instructions.
// A decided bit, then the outstanding bits of the opposite value in runs of up to 32. The very
// first bit of a slice's code is dropped (its size is 0).
__attribute__((always_inline)) inline void PutBit(ZelCabacEncoder *e, ZelBitstream *bs, ZelUint b)
{
    if (e->firstBitSize != 0) ZelPutOneBit(bs, b);
    const ZelUint fill = b ? 0u : 0xFFFFFFFFu;
    ZelUint32 n = e->bitsOutstanding;
    for (; n >= 32; n -= 32) ZelPutBits(bs, fill, 32);
    // Here n is 1 to 31, so the shift is defined and the mask keeps just the bits owed. With 40
    // outstanding and b = 1, the output is a 1, then 32 zeros, then 8 zeros.
    if (n != 0) ZelPutBits(bs, fill & ((1u << n) - 1u), n);
    e->bitsOutstanding = 0;
    e->firstBitSize = 1;
}

// Doubles range and low until range is at least 256 again, settling or deferring one output bit
// per doubling. A range of 100 takes two rounds, 200 and then 400. Bin relies on this lower bound
// for its table lookup.
__attribute__((always_inline)) inline void Renorm(ZelCabacEncoder *e, ZelBitstream *bs)
{
    ZelUint32 range = e->codIRange, low = e->codILow;
    while (range < 256) {
        if (low < 256) {
            PutBit(e, bs, 0);
        } else if (low >= 512) {
            low -= 512;
            PutBit(e, bs, 1);
        } else {
            // In the middle zone, 256 to 511, the bit is left open and only counted. The next
            // decided bit settles it, because PutBit writes the counted bits as its opposite.
            low -= 256;
            ++e->bitsOutstanding;
        }
        range <<= 1;
        low <<= 1;
    }
    e->codIRange = ZelUint16(range);
    e->codILow = ZelUint16(low);
}

// Codes one bin with an adaptive context. The range is split into a part for the less probable
// symbol, looked up by state and range quarter, and the rest for the more probable one. The more
// probable symbol keeps low and takes the rest; the other moves low past it and takes the
// looked-up part.
__attribute__((always_inline)) inline void Bin(ZelCabacEncoder *e, ZelBitstream *bs, ZelH264CabacContext *c, ZelUint bin)
{
    const ZelUint state = c->pStateIdx & 63u;
    const ZelUint lps = zelH264CabacRangeLps[state][(e->codIRange >> 6) & 3u];
    e->codIRange = ZelUint16(e->codIRange - lps);
    if (bin == c->valMPS) {
        // State 62 is the last one reached by counting up, so a long run of probable symbols stays
        // there.
        if (state < 62) c->pStateIdx = ZelUint16(state + 1);
        // A range still at or above 256 needs no shift, so no bit can come out and the
        // renormalisation is skipped.
        if (e->codIRange >= 256) return;
    } else {
        e->codILow = ZelUint16(e->codILow + e->codIRange);
        e->codIRange = ZelUint16(lps);
        // In state 0 the two symbols are about equally likely, so a miss swaps which one counts as
        // more probable.
        if (state == 0) c->valMPS = ZelUint16(1u - c->valMPS);
        c->pStateIdx = zelH264CabacTransIdxLps[state];
    }
    Renorm(e, bs);
}

// Codes an equiprobable bin without a context. Instead of halving the range it doubles low, so the
// thresholds are twice those of Renorm, the range is unchanged, and each call settles or defers
// exactly one bit.
__attribute__((always_inline)) inline void Bypass(ZelCabacEncoder *e, ZelBitstream *bs, ZelUint bin)
{
    ZelUint32 low = ZelUint32(e->codILow) << 1;
    if (bin) low += e->codIRange;
    if (low >= 1024) {
        PutBit(e, bs, 1);
        low -= 1024;
    } else if (low < 512) {
        PutBit(e, bs, 0);
    } else {
        low -= 512;
        ++e->bitsOutstanding;
    }
    e->codILow = ZelUint16(low);
}

// Exp-Golomb suffix of order k in bypass bins.
void ExpGolombBypass(ZelCabacEncoder *e, ZelBitstream *bs, ZelUint32 v, ZelUint k)
{
    // Each 1 bin takes 2^k off the value and raises k; a 0 ends the run and the k low bits follow.
    // For v = 10 and k = 3: 1 leaves v = 2 with k = 4, then 0, then 0010.
    while (v >= (1u << k)) {
        Bypass(e, bs, 1);
        v -= 1u << k;
        ++k;
    }
    Bypass(e, bs, 0);
    while (k-- > 0) Bypass(e, bs, (v >> k) & 1u);
}

// The I binarisation after its first bin (1) and the terminating 0: luma, chroma, prediction mode.
void IntraSuffix(ZelCabacEncoder *e, ZelBitstream *bs, ZelH264CabacContext *luma, ZelH264CabacContext *chroma0,
                 ZelH264CabacContext *chroma1, ZelH264CabacContext *mode0, ZelH264CabacContext *mode1, ZelUint t)
{
    // The type must be 1 to 24. For t = 19, v is 18, which gives luma bit 1, chroma 1 and
    // prediction mode 2, so the bins are 1, 1, 0, 1, 0.
    const ZelUint v = t - 1, lumaBit = v / 12, chroma = (v % 12) / 4, mode = v % 4;
    Bin(e, bs, luma, lumaBit);
    Bin(e, bs, chroma0, chroma != 0);
    if (chroma != 0) Bin(e, bs, chroma1, chroma == 2);
    Bin(e, bs, mode0, mode >> 1);
    Bin(e, bs, mode1, mode & 1u);
}

} // namespace

extern "C" {

// Must run before the first bin of a slice. Zero in firstBitSize makes PutBit drop the first
// decided bit, and a nonzero range is what lets the loop in ZelCabacEncoderBitPos end.
void ZelCabacEncoderInit(ZelCabacEncoder *e)
{
    e->codIRange = 510;
    e->codILow = 0;
    e->bitsOutstanding = 0;
    e->firstBitSize = 0;
}

void ZelPutAeBin_(ZelCabacEncoder *e, ZelBitstream *bs, ZelH264CabacContext *ctx, ZelUint bin) { Bin(e, bs, ctx, bin); }

void ZelPutAeBypass_(ZelCabacEncoder *e, ZelBitstream *bs, ZelUint bin) { Bypass(e, bs, bin); }

// The terminating bin gets a fixed 2 units at the top of the range and no context. A 1 takes those
// 2 units, and Renorm then shifts seven times to bring the range from 2 to 256. A 0 only shrinks
// the range.
void ZelPutAeTerminate_(ZelCabacEncoder *e, ZelBitstream *bs, ZelUint bin)
{
    e->codIRange = ZelUint16(e->codIRange - 2);
    if (bin) {
        e->codILow = ZelUint16(e->codILow + e->codIRange);
        e->codIRange = 2;
    }
    Renorm(e, bs);
}

// Writes out what is left in low after a terminating bin of 1 and byte-aligns the stream. The
// coder cannot go on from here without a new init.
void ZelCabacEncoderFlush(ZelCabacEncoder *e, ZelBitstream *bs)
{
    // Bit 9 of low goes through PutBit so that outstanding bits are settled with it. Bit 8 follows
    // below, moved to position 1 beside the stop bit.
    PutBit(e, bs, (e->codILow >> 9) & 1u);
    // The last bit of the code, then the stop bit that ends the slice data.
    ZelPutBits(bs, ((e->codILow >> 7) & 2u) | 1u, 2);
    // Zeros fill up a partly used last byte; an already full one gets nothing more.
    if (bs->lastByteBit != 0) ZelPutBits(bs, 0, 8 - bs->lastByteBit);
}

// Gives a bit position that includes bits the coder owes but has not written: the outstanding ones
// and the shifts that would bring the range to 512. After a renormalisation that last share is 1,
// so it cancels when two positions are subtracted to get a size.
ZelUint ZelCabacEncoderBitPos(const ZelCabacEncoder *e, const ZelBitstream *bs)
{
    ZelUint owed = 0;
    for (ZelUint32 r = e->codIRange; r < 512; r <<= 1) ++owed;
    return bs->bitPos + e->bitsOutstanding + owed;
}

// Type 0 is a single 0 bin, and types 1 to 24 add the suffix. The terminating bin of 0 tells the
// decoder that this is not I_PCM, type 25, which the assertion excludes.
void ZelPutAeMbTypeI_(ZelCabacEncoder *e, ZelBitstream *bs, ZelH264CabacContext *group, ZelUint ctxIncBin0,
                      ZelUint mbType)
{
    ZEL_ASSERT_TEXT(ctxIncBin0 < 3, "ctxIncMbTypeBin0 < 3", "ZelPutAeMbTypeI_", kFile);
    ZEL_ASSERT_TEXT(mbType < 25, "mbType < 25", "ZelPutAeMbTypeI_", kFile);
    Bin(e, bs, group + ctxIncBin0, mbType != 0);
    if (mbType == 0) return;
    ZelPutAeTerminate_(e, bs, 0);
    IntraSuffix(e, bs, group + 3, group + 4, group + 5, group + 6, group + 7, mbType);
}

// Types 0 to 4 are inter and start with a 0 bin. From 5 on the type is intra, started with a 1 and
// coded as type - 5: type 24 goes out as intra type 19.
void ZelPutAeMbTypeP_(ZelCabacEncoder *e, ZelBitstream *bs, ZelH264CabacContext *group, ZelUint mbType)
{
    ZEL_ASSERT_TEXT(mbType < 30, "mbType < 25", "ZelPutAeMbTypeP_", kFile);
    if (mbType >= 5) {
        Bin(e, bs, group, 1);
        Bin(e, bs, group + 3, mbType != 5);
        if (mbType == 5) return;
        ZelPutAeTerminate_(e, bs, 0);
        // In P slices the two chroma bins share one context and so do the two mode bins, which is
        // why the same pointers are passed twice.
        IntraSuffix(e, bs, group + 4, group + 5, group + 5, group + 6, group + 6, mbType - 5);
        return;
    }
    // P_8x8ref0 has no code of its own: it goes as P_8x8 with its reference indices written 0.
    static constexpr ZelUint8 kBins[5][2] = {{0, 0}, {1, 1}, {1, 0}, {0, 1}, {0, 1}};
    Bin(e, bs, group, 0);
    Bin(e, bs, group + 1, kBins[mbType][0]);
    // The last bin's context depends on the bin before it. Type 1 codes as 0 1 1 with the last bin
    // on context 3, and type 3 as 0 0 1 with it on context 2.
    Bin(e, bs, group + (kBins[mbType][0] ? 3 : 2), kBins[mbType][1]);
}

// The bins are 1 for type 0, 00 for type 1, 011 for type 2 and 010 for type 3.
void ZelPutAeSubMbTypeP_(ZelCabacEncoder *e, ZelBitstream *bs, ZelH264CabacContext *group, ZelUint subMbType)
{
    Bin(e, bs, group, subMbType == 0);
    if (subMbType == 0) return;
    Bin(e, bs, group + 1, subMbType != 1);
    if (subMbType != 1) Bin(e, bs, group + 2, subMbType == 2);
}

// Codes one bin per 8x8 block, choosing the context from whether the left block (weight 1) and the
// one above (weight 2) are uncoded. b0 and b1 are added as they come, so the caller must pass them
// already weighted, as 0 or 2.
void ZelPutAeCbpLuma_(ZelCabacEncoder *e, ZelBitstream *bs, ZelH264CabacContext *group, ZelUint a0, ZelUint a2,
                      ZelUint b0, ZelUint b1, ZelUint cbpLuma)
{
    const ZelUint bit0 = cbpLuma & 1u, bit1 = (cbpLuma >> 1) & 1u, bit2 = (cbpLuma >> 2) & 1u, bit3 = cbpLuma >> 3 & 1u;
    Bin(e, bs, group + a0 + b0, bit0);
    Bin(e, bs, group + (1u - bit0) + b1, bit1);
    Bin(e, bs, group + a2 + 2u * (1u - bit0), bit2);
    // Block 3 has both neighbours inside this macroblock. With cbpLuma = 5, block 2 is coded and
    // block 1 is not, so the increment is 0 + 2 = 2.
    Bin(e, bs, group + (1u - bit2) + 2u * (1u - bit1), bit3);
}

// The first bin says whether there is any chroma, the second whether it includes AC levels. inc1
// is added to the same group, so it must already contain the step to the second bin's contexts.
void ZelPutAeCbpChroma_(ZelCabacEncoder *e, ZelBitstream *bs, ZelH264CabacContext *group, ZelUint inc0, ZelUint inc1,
                        ZelUint cbpChroma)
{
    Bin(e, bs, group + inc0, cbpChroma != 0);
    if (cbpChroma != 0) Bin(e, bs, group + inc1, cbpChroma == 2);
}

void ZelPutAeMbQpDelta_(ZelCabacEncoder *e, ZelBitstream *bs, ZelH264CabacContext *group, ZelUint ctxIncBin0,
                        ZelInt32 delta)
{
    ZEL_ASSERT_TEXT(ctxIncBin0 < 2, "ctxIncQpDeltaBin0 < 2", "ZelPutAeMbQpDelta_", kFile);
    // Maps signed deltas to 0, 1, 2 and so on in the order 0, 1, -1, 2, -2: a delta of 3 gives 5
    // and -3 gives 6. The result is sent as that many 1 bins and a closing 0.
    const ZelUint k = delta > 0 ? ZelUint(2 * delta - 1) : ZelUint(-2 * delta);
    Bin(e, bs, group + ctxIncBin0, k != 0);
    if (k == 0) return;
    for (ZelUint i = 1; i < k; ++i) Bin(e, bs, group + (i == 1 ? 2 : 3), 1);
    Bin(e, bs, group + (k == 1 ? 2 : 3), 0);
}

// Sends the three bits lowest first, all on the same context.
void ZelPutAeRemIntraPredMode_(ZelCabacEncoder *e, ZelBitstream *bs, ZelH264CabacContext *ctx, ZelUint value)
{
    Bin(e, bs, ctx, value & 1u);
    Bin(e, bs, ctx, (value >> 1) & 1u);
    Bin(e, bs, ctx, (value >> 2) & 1u);
}

// Truncated unary with a maximum of 3: mode 1 is 10, mode 2 is 110, and mode 3 is 111 with no
// closing 0.
void ZelPutAeChromaPredMode_(ZelCabacEncoder *e, ZelBitstream *bs, ZelH264CabacContext *group, ZelUint ctxIncBin0,
                             ZelUint mode)
{
    ZEL_ASSERT_TEXT(ctxIncBin0 < 3, "ctxIncChromaPredModeBin0 < 3", "ZelPutAeChromaPredMode_", kFile);
    ZEL_ASSERT_TEXT(mode <= 3, "chromaPredMode == 3", "ZelPutAeChromaPredMode_", kFile);
    Bin(e, bs, group + ctxIncBin0, mode != 0);
    if (mode == 0) return;
    Bin(e, bs, group + 3, mode != 1);
    if (mode != 1) Bin(e, bs, group + 3, mode == 3);
}

// Unary code whose first bin uses the neighbour context, the second context 4 and the rest context
// 5. A refIdx of 2 sends 1, 1, 0 on contexts ctxIncBin0, 4 and 5.
void ZelPutAeRefIdx_(ZelCabacEncoder *e, ZelBitstream *bs, ZelH264CabacContext *group, ZelUint ctxIncBin0,
                     ZelUint refIdx)
{
    ZEL_ASSERT_TEXT(ctxIncBin0 < 4, "ctxIncRefIdxBin0 < 4", "ZelPutAeRefIdx_", kFile);
    ZelH264CabacContext *c = group + ctxIncBin0;
    for (ZelUint i = 0; i < refIdx; ++i) {
        Bin(e, bs, c, 1);
        c = group + (i == 0 ? 4 : 5);
    }
    Bin(e, bs, c, 0);
}

// Codes one component of a vector difference. absSum is the sum of the left and above magnitudes
// of that component; its size, below 3, up to 32 or more, picks the context of the first bin. A
// zero difference ends there, with no sign.
void ZelPutAeMvd_(ZelCabacEncoder *e, ZelBitstream *bs, ZelH264CabacContext *group, ZelUint absSum, ZelInt32 mvd)
{
    const ZelUint inc = absSum < 3 ? 0 : absSum <= 32 ? 1 : 2;
    ZEL_ASSERT_TEXT(inc < 3, "ctxIncMvdBin0 < 3", "ZelPutAeMvd_", kFile);
    const ZelUint32 mag = ZelUint32(std::abs(mvd));
    Bin(e, bs, group + inc, mag != 0);
    if (mag == 0) return;
    // Truncated unary prefix of up to nine bins, then Exp-Golomb of order 3 and the sign.
    const ZelUint prefix = std::min<ZelUint32>(mag, 9);
    // Prefix bins after the first use contexts 3, 4, 5 and then 6. A magnitude of 2 sends 1, 1, 0
    // and the sign. A magnitude of 12 sends nine 1 bins, no closing 0, and codes the remaining 3
    // in the suffix.
    ZelUint off = 3;
    for (ZelUint i = 1; i < prefix; ++i) {
        Bin(e, bs, group + off, 1);
        off = off < 6 ? off + 1 : 6;
    }
    if (mag < 9) Bin(e, bs, group + off, 0);
    else ExpGolombBypass(e, bs, mag - 9, 3);
    Bypass(e, bs, mvd < 0);
}

// Codes one transform block: coded flag, map of nonzero positions, then levels from last to first.
// It returns 1 if a level was found and stores their number in count. An 8x8 block has no flag
// bin, so its cbfGroup is not touched, and one without levels writes nothing.
ZelUint ZelPutResidualBlockCabac_(ZelCabacEncoder *e, ZelBitstream *bs, ZelH264CabacContext *cbfGroup, ZelUint cbfInc,
                                  ZelH264CabacContext *sigGroup, ZelH264CabacContext *lastGroup,
                                  ZelH264CabacContext *levelGroup, const ZelInt16 *coefs, ZelUint stride,
                                  ZelUint startIdx, ZelUint endIdx, ZelUint maxNumCoeff, ZelUint8 *count)
{
    const bool is8x8 = maxNumCoeff == 64;
    if (endIdx >= maxNumCoeff) endIdx = maxNumCoeff - 1;
    ZelInt32 levels[64];
    ZelUint8 pos[64];
    ZelUint n = 0;
    for (ZelUint i = startIdx; i <= endIdx; ++i) {
        const zel::h264::ScanPos s = is8x8                ? zel::h264::kScan8x8[i]
                                     : maxNumCoeff == 4 ? zel::h264::kScan2x2[i & 3]
                                                        : zel::h264::kScan4x4[i & 15];
        // The scan gives column and row, and stride turns them into an offset, so the block may
        // sit inside a wider array.
        const ZelInt32 v = coefs[s.x + stride * s.y];
        if (v == 0) continue;
        levels[n] = v;
        pos[n++] = ZelUint8(i);
    }
    *count = ZelUint8(n);
    if (!is8x8) Bin(e, bs, cbfGroup + cbfInc, n != 0);
    if (n == 0) return 0;

    const ZelUint lastPos = pos[n - 1];
    // With levels at positions 0, 2 and 5, the loop sends 1 and last 0 at position 0, 0 at 1, 1
    // and last 0 at 2, and 0 at 3 and 4. The closing pair 1, 1 for position 5 follows below.
    for (ZelUint i = startIdx, j = 0; i < lastPos; ++i) {
        const bool sig = pos[j] == i;
        Bin(e, bs, sigGroup + (is8x8 ? zelH264CabacSig8x8[i] : i), sig);
        if (sig) {
            Bin(e, bs, lastGroup + (is8x8 ? zelH264CabacLast8x8[i] : i), 0);
            ++j;
        }
    }
    // When the last level sits at endIdx nothing is sent for it, because the decoder infers it
    // from having seen no last flag set earlier.
    if (lastPos < endIdx) {
        Bin(e, bs, sigGroup + (is8x8 ? zelH264CabacSig8x8[lastPos] : lastPos), 1);
        Bin(e, bs, lastGroup + (is8x8 ? zelH264CabacLast8x8[lastPos] : lastPos), 1);
    }

    const ZelUint gt1Cap = maxNumCoeff == 4 ? 3 : 4;
    ZelUint eq1 = 0, gt1 = 0;
    // Levels go backwards from the highest position, since the contexts count the ones and larger
    // levels already seen. For 3, -1, 1 in scan order, the first bins use contexts 1, 2 and 3.
    for (ZelUint j = n; j-- > 0;) {
        const ZelUint32 absMinus1 = ZelUint32(std::abs(levels[j])) - 1u;
        Bin(e, bs, levelGroup + (gt1 != 0 ? 0 : std::min<ZelUint>(4, 1 + eq1)), absMinus1 != 0);
        if (absMinus1 != 0) {
            ZelH264CabacContext *c = levelGroup + 5 + std::min(gt1Cap, gt1);
            // Counting the first bin, up to 14 ones are sent. A value of 14 or more has no closing
            // 0 and leaves the excess to the Exp-Golomb suffix.
            const ZelUint prefix = std::min<ZelUint32>(absMinus1, 14);
            for (ZelUint i = 1; i < prefix; ++i) Bin(e, bs, c, 1);
            if (absMinus1 < 14) Bin(e, bs, c, 0);
            else ExpGolombBypass(e, bs, absMinus1 - 14, 0);
            ++gt1;
        } else {
            ++eq1;
        }
        Bypass(e, bs, levels[j] < 0);
    }
    return 1;
}

} // extern "C"

namespace {

// These index the neighbour caches, which keep a row above and a column to the left of the
// macroblock's own blocks. Block (0, 0) of the vector cache is cell 7, so cell - 1 is its left
// neighbour and cell - 6 the one above. The widths 6, 4, 5 and 3 must match the offsets used by
// the readers below.
constexpr int MvCell(ZelUint x, ZelUint y) { return int((y + 1) * 6 + x + 1); }
constexpr int RefCell(ZelUint quadrant) { return int((quadrant / 2 + 1) * 4 + quadrant % 2 + 1); }
constexpr int CbfCellY(ZelUint x, ZelUint y) { return int((y + 1) * 5 + x + 1); }
constexpr int CbfCellC(ZelUint x, ZelUint y) { return int((y + 1) * 3 + x + 1); }

// For macroblocks that send no mb_qp_delta: the decoder keeps the slice's running qp for them, so
// the record must hold that qp and the chroma values derived from it.
void TakeCabacRunningQp(ZelH264Mb *mb, const ZelH264EncSlice *slice, const ZelH264Pps *pps)
{
    mb->qp = slice->qp;
    mb->qpCb = ZelH264EncChromaQp(ZelInt32(slice->qp) + pps->chroma_qp_index_offset);
    mb->qpCr = ZelH264EncChromaQp(ZelInt32(slice->qp) + pps->second_chroma_qp_index_offset);
}

} // namespace

extern "C" {

// Writes one macroblock and updates its record to match what was written. The return value is its
// size in bits without the skip flag, so 0 for a skipped one, and residualBits receives the
// residual part. Macroblocks must come in coding order, since slice->qp, the contexts and the
// coder carry over from one to the next.
ZelUint ZelPutMbDataCabac(sLyrData *layer, ZelH264EncSlice *slice, ZelCabacEncoder *coder, ZelUint8 availability,
                          ZelUint32 mbAddr, ZelUint *residualBits)
{
    ZelBitstream *bs = &slice->bitstream;
    ZelCabacEncoder *e = coder;
    ZelH264CabacContext *cc = slice->cabacContexts.ctx;
    const ZelH264SliceHeader &sh = slice->sh;
    const ZelH264Pps *pps = layer->pps;
    ZelH264Mb *mb = &layer->mbs[mbAddr];
    ZelH264MbNeighbours &nbr = slice->nbr;
    const bool hasA = (availability & ZEL_H264_AVAIL_A) != 0, hasB = (availability & ZEL_H264_AVAIL_B) != 0;
    const ZelH264Mb *mbA = hasA ? mb - 1 : nullptr;
    const ZelH264Mb *mbB = hasB ? mb - std::ptrdiff_t(layer->widthInMbs) : nullptr;
    const bool pSlice = sh.slice_type == ZEL_H264_SLICE_P || sh.slice_type == ZEL_H264_SLICE_EP;
    const bool enhancement = layer->dependencyId != 0 || layer->qualityId != 0;

    // Cleared first so that blocks which are not sent, and paths that return early, leave zeros in
    // the record.
    std::memset(mb->totalCoeff, 0, sizeof mb->totalCoeff);
    std::memset(mb->codedBlockFlagsY, 0, sizeof mb->codedBlockFlagsY);
    std::memset(mb->codedBlockFlagsC, 0, sizeof mb->codedBlockFlagsC);
    mb->codedBlockFlagDcY = mb->codedBlockFlagDcCb = mb->codedBlockFlagDcCr = 0;

    // 1. mb_skip_flag.
    if (pSlice) {
        const bool skip = mb->mode == ZEL_H264_MB_PSKIP;
        Bin(e, bs, cc + ZEL_H264_CABAC_MB_SKIP + nbr.mbSkipFlagCtxInc, skip);
        if (skip) {
            TakeCabacRunningQp(mb, slice, pps);
            // A skipped macroblock sends none of these elements, and later macroblocks choose
            // contexts from some of them, such as mb_qp_delta and the 8x8 transform flag, so old
            // values must not remain.
            mb->coded_block_pattern = 0;
            mb->mb_qp_delta = 0;
            mb->intra_chroma_pred_mode = 0;
            mb->base_mode_flag = 0;
            mb->residual_prediction_flag = 0;
            mb->transform_size_8x8_flag = 0;
            std::memset(mb->motion_prediction_flag_l0, 0, sizeof mb->motion_prediction_flag_l0);
            std::memset(mb->mvdL0, 0, sizeof mb->mvdL0);
            return 0;
        }
    }
    // Taken after the skip flag, so that bin is not part of the returned size.
    const ZelUint start = ZelCabacEncoderBitPos(e, bs);

    // 2. base_mode_flag.
    if (enhancement && sh.adaptive_base_mode_flag)
        Bin(e, bs, cc + ZEL_H264_CABAC_BASE_MODE + nbr.baseModeFlagCtxInc, mb->base_mode_flag);
    else if (!enhancement) mb->base_mode_flag = 0;
    // An enhancement layer without the adaptive flag sends no bin and keeps the value that the
    // macroblock came with.
    const bool baseMode = mb->base_mode_flag != 0;
    const bool inter = mb->mode > ZEL_H264_MB_INTRA_MAX;
    const ZelUint t8Inc = ZelUint(mbA != nullptr && mbA->transform_size_8x8_flag) +
                          ZelUint(mbB != nullptr && mbB->transform_size_8x8_flag);

    // 3. mb_type and the prediction syntax.
    bool subAtLeast8x8 = true;
    // With base_mode_flag set, the type, prediction modes and motion are inferred from the lower
    // layer, so none of them is written.
    if (!baseMode) {
        ZEL_ASSERT_TEXT(mb->mode != ZEL_H264_MB_INTRA8x8, "mbCurr->mode != ZEL_H264_MB_INTRA8x8", "ZelPutMbDataCabac",
                        kFile);
        if (pSlice) ZelPutAeMbTypeP_(e, bs, cc + ZEL_H264_CABAC_MB_TYPE, mb->mb_type);
        else ZelPutAeMbTypeI_(e, bs, cc + ZEL_H264_CABAC_MB_TYPE, nbr.mbTypeCtxInc, mb->mb_type);
        const ZelUint numRefMinus1 = sh.num_ref_idx_l0_active_minus1;
        const bool motionFlags = enhancement && sh.adaptive_motion_prediction_flag;
        if (inter) {
            // Type 4 goes out with the bins of type 3, so the decoder reads reference indices for
            // it, and they must be 0.
            if (mb->mb_type == 4) std::memset(mb->ref_idx_l0, 0, sizeof mb->ref_idx_l0);
            // The reference index of a quadrant, its increment from the neighbours' context cache.
            auto refIdx = [&](ZelUint q) {
                // No index is sent when there is only one active reference or when the motion
                // prediction flag makes the decoder infer it.
                if (numRefMinus1 == 0 || mb->motion_prediction_flag_l0[q]) return;
                const ZelUint8 *rc = nbr.refIdxCtxCache;
                const int cell = RefCell(q);
                const ZelUint8 a = rc[cell - 1], b = rc[cell - 4];
                // A neighbour counts only when its index is above 0 and it is not marked as having
                // no reference. The left one adds 1 and the one above 2, which gives 0 to 3.
                const ZelUint inc = ZelUint(a > 0 && a < ZEL_H264_NBR_NOREF) + 2u * (b > 0 && b < ZEL_H264_NBR_NOREF);
                ZelPutAeRefIdx_(e, bs, cc + ZEL_H264_CABAC_REF_IDX, inc, mb->ref_idx_l0[q]);
            };
            auto setRefCtx = [&](ZelUint q) {
                // A quadrant with a predicted index counts as 0 for its neighbours, whatever its
                // real index is.
                nbr.refIdxCtxCache[RefCell(q)] = mb->motion_prediction_flag_l0[q] ? 0 : mb->ref_idx_l0[q];
            };
            // The difference of a partition, spread over the blocks it covers for the contexts.
            auto mvd = [&](ZelUint firstBlk, ZelUint w4, ZelUint h4) {
                const ZelUint fx = ZelH264EncBlkX(firstBlk), fy = ZelH264EncBlkY(firstBlk);
                const int cell = MvCell(fx, fy);
                const ZelH264Mv &a = nbr.mvdCache[cell - 1], &b = nbr.mvdCache[cell - 6];
                const ZelH264Mv d = mb->mvdL0[firstBlk];
                ZelPutAeMvd_(e, bs, cc + ZEL_H264_CABAC_MVD_X, ZelUint(std::abs(ZelInt32(a.x)) + std::abs(ZelInt32(b.x))),
                             d.x);
                ZelPutAeMvd_(e, bs, cc + ZEL_H264_CABAC_MVD_Y, ZelUint(std::abs(ZelInt32(a.y)) + std::abs(ZelInt32(b.y))),
                             d.y);
                // The fill feeds the next partition's context. In an 8x16 pair, the second
                // partition starts at column 2 and reads column 1, which the first has just
                // filled.
                for (ZelUint y = fy; y < fy + h4; ++y)
                    for (ZelUint x = fx; x < fx + w4; ++x) {
                        mb->mvdL0[ZelH264EncZIdx(x, y)] = d;
                        nbr.mvdCache[MvCell(x, y)] = d;
                    }
            };
            if (mb->mb_type < 3) {
                // First quadrant of each partition: a 16x8 pair starts at quadrants 0 and 2, an
                // 8x16 pair at 0 and 1.
                static constexpr ZelUint kQuads[3][2] = {{0, 0}, {0, 2}, {0, 1}};
                const ZelUint count = mb->mb_type == 0 ? 1 : 2;
                const ZelUint t = mb->mb_type;
                if (motionFlags)
                    for (ZelUint k = 0; k < count; ++k)
                        Bin(e, bs, cc + ZEL_H264_CABAC_MOTION_PRED_L0, mb->motion_prediction_flag_l0[kQuads[t][k]]);
                // Every quadrant of a partition shares its first quadrant's values.
                for (ZelUint q = 0; q < 4; ++q) {
                    // For type 1 the quadrants map to 0, 0, 2, 2 and for type 2 to 0, 1, 0, 1.
                    const ZelUint first = t == 0 ? 0 : t == 1 ? (q & 2) : (q & 1);
                    mb->motion_prediction_flag_l0[q] = mb->motion_prediction_flag_l0[first];
                    mb->ref_idx_l0[q] = mb->ref_idx_l0[first];
                }
                // The syntax puts all reference indices before any vector difference, hence two
                // loops. The cache is updated after each index because the second partition's
                // context may depend on the first.
                for (ZelUint k = 0; k < count; ++k) {
                    refIdx(kQuads[t][k]);
                    for (ZelUint q = 0; q < 4; ++q)
                        if ((t == 0) || (t == 1 ? (q & 2) : (q & 1)) == kQuads[t][k]) setRefCtx(q);
                }
                for (ZelUint k = 0; k < count; ++k)
                    mvd(4 * kQuads[t][k], t == 2 ? 2 : 4, t == 1 ? 2 : 4);
            } else {
                for (ZelUint q = 0; q < 4; ++q) {
                    ZelPutAeSubMbTypeP_(e, bs, cc + ZEL_H264_CABAC_SUB_MB_TYPE, mb->sub_mb_type[q]);
                    // Stays true only if all four quadrants are whole 8x8 partitions, which an
                    // inter macroblock needs here before it may use the 8x8 transform.
                    subAtLeast8x8 = subAtLeast8x8 && mb->sub_mb_type[q] == 0;
                }
                if (motionFlags)
                    for (ZelUint q = 0; q < 4; ++q)
                        Bin(e, bs, cc + ZEL_H264_CABAC_MOTION_PRED_L0, mb->motion_prediction_flag_l0[q]);
                for (ZelUint q = 0; q < 4; ++q) {
                    refIdx(q);
                    setRefCtx(q);
                }
                for (ZelUint q = 0; q < 4; ++q) {
                    const ZelUint sub = mb->sub_mb_type[q];
                    // Type 0 is one 8x8 part, 1 is two 8x4, 2 is two 4x8 and 3 is four 4x4.
                    const ZelUint parts = sub == 0 ? 1 : sub == 3 ? 4 : 2;
                    const ZelUint w4 = sub == 0 || sub == 1 ? 2 : 1, h4 = sub == 0 || sub == 2 ? 2 : 1;
                    // The second 8x4 part begins at block 2 of the quadrant, one row down, while
                    // the second 4x8 part begins at block 1, hence the doubled step for type 1.
                    for (ZelUint k = 0; k < parts; ++k) mvd(4 * q + (sub == 1 ? 2 * k : k), w4, h4);
                }
            }
            mb->intra_chroma_pred_mode = 0;
        } else if (mb->mode == ZEL_H264_MB_INTRA4x4) {
            if (pps->transform_8x8_mode_flag)
                Bin(e, bs, cc + ZEL_H264_CABAC_TRANSFORM_8x8 + t8Inc, mb->transform_size_8x8_flag);
            for (ZelUint b = 0; b < 16; ++b) {
                // Bit 0x80 says that the predicted mode is used. Otherwise the low four bits hold
                // the mode, and bit 0x40 takes 1 off it: 0x45 is sent as 5 - 1 = 4, which fits the
                // three remaining-mode bins.
                const ZelUint8 m = mb->intraPredModes[b];
                Bin(e, bs, cc + ZEL_H264_CABAC_PREV_INTRA8x8, (m & 0x80) != 0);
                if (!(m & 0x80))
                    ZelPutAeRemIntraPredMode_(e, bs, cc + ZEL_H264_CABAC_REM_INTRA8x8,
                                              ZelUint((m & 0x0F) - ((m >> 6) & 1)));
            }
            ZelPutAeChromaPredMode_(e, bs, cc + ZEL_H264_CABAC_INTRA_CHROMA, nbr.intraChromaPredModeCtxInc,
                                    mb->intra_chroma_pred_mode);
        } else if (mb->mode == ZEL_H264_MB_INTRA16x16) {
            ZelPutAeChromaPredMode_(e, bs, cc + ZEL_H264_CABAC_INTRA_CHROMA, nbr.intraChromaPredModeCtxInc,
                                    mb->intra_chroma_pred_mode);
        }
    }

    // 4. An intra macroblock counts a missing neighbour's blocks as coded.
    ZelUint8 *cy = nbr.cbfCacheY, *ccb = nbr.cbfCacheC[0], *ccr = nbr.cbfCacheC[1];
    // The increments are copied so that the missing-neighbour step can change them; the residual
    // stage must use the values read back from this copy.
    ZelUint dcInc[3] = {nbr.cbfDcYCtxInc, nbr.cbfDcCbCtxInc, nbr.cbfDcCrCtxInc};
    if (!baseMode && mb->mode <= ZEL_H264_MB_IPCM) ZelH264CabacMissingNeighboursCoded(&nbr, hasA, hasB, dcInc);
    const ZelUint dcIncY = dcInc[0], dcIncCb = dcInc[1], dcIncCr = dcInc[2];

    // 5. residual_prediction_flag.
    if (enhancement && sh.adaptive_residual_prediction_flag && sh.slice_type != ZEL_H264_SLICE_EI &&
        (baseMode || inter))
        Bin(e, bs, cc + ZEL_H264_CABAC_RESIDUAL_PRED + (baseMode ? 0u : 1u), mb->residual_prediction_flag);

    // 6. A scan range that holds no position carries no residual syntax.
    if (sh.scan_idx_end < sh.scan_idx_start) {
        mb->coded_block_pattern = 0;
        mb->mb_qp_delta = 0;
        TakeCabacRunningQp(mb, slice, pps);
        return ZelCabacEncoderBitPos(e, bs) - start;
    }

    // 7. coded_block_pattern; 9. transform_size_8x8_flag.
    const bool intra16 = !baseMode && mb->mode == ZEL_H264_MB_INTRA16x16;
    // Intra macroblocks that send their own prediction take levels from the intra arrays. Inter
    // and base-mode ones take them from the common arrays.
    const bool useIntra = !baseMode && (mb->mode == ZEL_H264_MB_INTRA4x4 || intra16);
    const ZelInt16 *levelsY = useIntra ? slice->intraCoefY : slice->coefY;
    const ZelUint s0 = sh.scan_idx_start, s1 = sh.scan_idx_end;
    const bool t8Allowed = pps->transform_8x8_mode_flag && (baseMode || (inter && subAtLeast8x8));
    ZelUint cbpY = slice->cbpY & 15u;
    const ZelUint cbpC = slice->cbpC;
    // An 8x8 block has no coded_block_flag: one without a level in the scan range cannot be
    // coded, so its pattern bit goes.
    if (!intra16 && t8Allowed && mb->transform_size_8x8_flag)
        for (ZelUint q = 0; q < 4; ++q) {
            bool any = false;
            // One 4x4 scan position stands for four 8x8 positions, so a range of 0 to 5 covers 0
            // to 23. The bounds must match those passed for category 5 below, or a block could be
            // marked as coded and then write nothing.
            for (ZelUint i = 4 * s0; i <= std::min<ZelUint>(4 * s1 + 3, 63) && !any; ++i) {
                const zel::h264::ScanPos p = zel::h264::kScan8x8[i];
                any = levelsY[64 * q + p.x + 8 * p.y] != 0;
            }
            if (!any) cbpY &= ~(1u << q);
        }
    // Luma takes the low four bits and chroma the bits above: luma 5 with chroma 2 gives 37.
    mb->coded_block_pattern = ZelUint8(cbpY | cbpC << 4);
    // An Intra16x16 macroblock carries its coded block pattern inside mb_type, so it sends no
    // pattern here. It also goes on to the qp delta when the pattern is empty.
    if (!intra16) {
        ZelPutAeCbpLuma_(e, bs, cc + ZEL_H264_CABAC_CBP_LUMA, nbr.cbpLumaA[0], nbr.cbpLumaA[1], nbr.cbpLumaB[0],
                         nbr.cbpLumaB[1], cbpY);
        ZelPutAeCbpChroma_(e, bs, cc + ZEL_H264_CABAC_CBP_CHROMA, nbr.cbpChromaBin0CtxInc, nbr.cbpChromaBin1CtxInc,
                           cbpC);
        // 8. Nothing coded: the macroblock keeps the running qp.
        if (mb->coded_block_pattern == 0) {
            TakeCabacRunningQp(mb, slice, pps);
            mb->transform_size_8x8_flag = 0;
            mb->mb_qp_delta = 0;
            *residualBits = 0;
            return ZelCabacEncoderBitPos(e, bs) - start;
        }
        // The 8x8 flag is sent only when there is luma to transform. Otherwise it is cleared, so
        // that the record agrees with what the decoder infers.
        if (cbpY != 0 && t8Allowed)
            Bin(e, bs, cc + ZEL_H264_CABAC_TRANSFORM_8x8 + t8Inc, mb->transform_size_8x8_flag);
        else if (baseMode || inter) mb->transform_size_8x8_flag = 0;
    }

    // 10. mb_qp_delta, its increment from the slice's previous macroblock.
    ZelInt32 delta = ZelInt32(mb->qp) - slice->qp;
    // The delta wraps around the 52 qp values into -26..25. Going from 10 to 45 is 35 and is sent
    // as -17, since 10 - 17 + 52 = 45.
    if (delta < -26) delta += 52;
    else if (delta > 25) delta -= 52;
    mb->mb_qp_delta = ZelInt8(delta);
    ZelUint qpInc = 0;
    if (mbAddr > sh.first_mb_in_slice) {
        // This is the previous macroblock in coding order, not the left neighbour, so at a row
        // start it is the end of the row above. An Intra16x16 one counts even with an empty
        // pattern, because it still sends a delta.
        const ZelH264Mb &p = mb[-1];
        qpInc = p.mode != ZEL_H264_MB_PSKIP && p.mode != ZEL_H264_MB_IPCM && p.mb_qp_delta != 0 &&
                (p.mode == ZEL_H264_MB_INTRA16x16 || p.coded_block_pattern != 0);
    }
    ZelPutAeMbQpDelta_(e, bs, cc + ZEL_H264_CABAC_MB_QP_DELTA, qpInc, delta);
    // Updated only after the delta is taken, so that the next macroblock measures its own delta
    // from this qp.
    slice->qp = mb->qp;

    // 11. Residual blocks.
    const ZelUint resStart = ZelCabacEncoderBitPos(e, bs);
    const ZelInt16 *levelsC[2] = {useIntra ? slice->intraCoefCb : slice->coefCb,
                                  useIntra ? slice->intraCoefCr : slice->coefCr};
    const ZelInt16 *dcC[2] = {useIntra ? slice->intraDcCb : slice->dcCb, useIntra ? slice->intraDcCr : slice->dcCr};
    // Looks up the context groups of a block category. Category 5, the 8x8 luma block, has no
    // coded flag and gets a null group.
    auto block = [&](ZelUint cat, ZelUint cbfInc, const ZelInt16 *coefs, ZelUint stride, ZelUint startIdx,
                     ZelUint endIdx, ZelUint maxNumCoeff, ZelUint8 *count) {
        const ZelH264CabacCatGroups &g = zelH264CabacCatGroups[cat];
        return ZelPutResidualBlockCabac_(e, bs, cat == 5 ? nullptr : cc + g.cbf, cbfInc, cc + g.sig, cc + g.last,
                                         cc + g.level, coefs, stride, startIdx, endIdx, maxNumCoeff, count);
    };
    // The separate luma DC block does not depend on the luma pattern, but it is sent only when the
    // scan range starts at 0.
    if (intra16 && s0 == 0) {
        ZelUint8 n = 0;
        mb->codedBlockFlagDcY = ZelUint8(block(0, dcIncY, slice->lumaDc, 4, 0, 15, 16, &n));
    }
    // For Intra16x16 the DC levels travel in their own block, so the 4x4 blocks start at position
    // 1.
    const ZelUint lumaStart = intra16 ? std::max<ZelUint>(s0, 1) : s0;
    const bool t8 = mb->transform_size_8x8_flag != 0;
    for (ZelUint q = 0; q < 4; ++q) {
        if (!(cbpY & (1u << q))) continue;
        if (t8) {
            ZelUint8 n = 0;
            block(5, 0, levelsY + 64 * q, 8, 4 * s0, 4 * s1 + 3, 64, &n);
            for (ZelUint k = 0; k < 4; ++k) {
                const ZelUint b = 4 * q + k;
                // The four 4x4 blocks under an 8x8 transform each take its whole count and a coded
                // flag of 1, so that later blocks find usable neighbour values.
                mb->totalCoeff[b] = n;
                mb->codedBlockFlagsY[b] = 1;
                cy[CbfCellY(ZelH264EncBlkX(b), ZelH264EncBlkY(b))] = 1;
            }
            continue;
        }
        for (ZelUint k = 0; k < 4; ++k) {
            const ZelUint b = 4 * q + k;
            const int cell = CbfCellY(ZelH264EncBlkX(b), ZelH264EncBlkY(b));
            // The cache already holds the flags of blocks coded earlier in this macroblock, so the
            // blocks must be coded in this order and each flag stored at once.
            const ZelUint inc = ZelUint(cy[cell - 1]) + 2u * cy[cell - 5];
            const ZelUint cbf = block(intra16 ? 1 : 2, inc, levelsY + 64 * q + kZelH264EncSub4x4[k], 8, lumaStart, s1, 16,
                                      &mb->totalCoeff[b]);
            mb->codedBlockFlagsY[b] = ZelUint8(cbf);
            cy[cell] = ZelUint8(cbf);
        }
    }
    // Chroma DC is position 0, so a layer whose scan starts later leaves it out. Both DC blocks
    // come before any chroma AC.
    if (cbpC != 0 && s0 == 0) {
        ZelUint8 n = 0;
        mb->codedBlockFlagDcCb = ZelUint8(block(3, dcIncCb, dcC[0], 2, 0, 3, 4, &n));
        mb->codedBlockFlagDcCr = ZelUint8(block(3, dcIncCr, dcC[1], 2, 0, 3, 4, &n));
    }
    // Chroma AC needs pattern 2 and a scan that reaches beyond position 0.
    if (cbpC == 2 && s1 != 0)
        for (ZelUint c = 0; c < 2; ++c) {
            ZelUint8 *cache = c == 0 ? ccb : ccr;
            for (ZelUint k = 0; k < 4; ++k) {
                const int cell = CbfCellC(k % 2, k / 2);
                const ZelUint inc = ZelUint(cache[cell - 1]) + 2u * cache[cell - 3];
                // Chroma levels are stored as separate 4x4 blocks of 16 values with stride 4,
                // unlike luma, which is stored per 8x8 quadrant with stride 8. The counts follow
                // the 16 luma entries, Cb at 16 to 19 and Cr at 20 to 23.
                const ZelUint cbf = block(4, inc, levelsC[c] + 16 * k, 4, std::max<ZelUint>(s0, 1), s1, 16,
                                          &mb->totalCoeff[16 + 4 * c + k]);
                mb->codedBlockFlagsC[4 * c + k] = ZelUint8(cbf);
                cache[cell] = ZelUint8(cbf);
            }
        }
    const ZelUint end = ZelCabacEncoderBitPos(e, bs);
    *residualBits = end - resStart;
    return end - start;
}

} // extern "C"
