#include "Video/H264/Codec/Encoder/ZelH264EncCabac.h"

#include <algorithm>
#include <cstdlib>

#include "Os/ZelAssert.h"
#include "Video/H264/Common/ZelH264CavlcTables.h"

namespace {

constexpr const char *kFile = "Video/H264/Codec/Encoder/ZelH264EncCabac";

// A decided bit, then the outstanding bits of the opposite value in runs of up to 32. The very
// first bit of a slice's code is dropped (its size is 0).
inline void PutBit(ZelCabacEncoder *e, ZelBitstream *bs, ZelUint b)
{
    if (e->firstBitSize != 0) ZelPutOneBit(bs, b);
    const ZelUint fill = b ? 0u : 0xFFFFFFFFu;
    ZelUint32 n = e->bitsOutstanding;
    for (; n >= 32; n -= 32) ZelPutBits(bs, fill, 32);
    if (n != 0) ZelPutBits(bs, fill & ((1u << n) - 1u), n);
    e->bitsOutstanding = 0;
    e->firstBitSize = 1;
}

inline void Renorm(ZelCabacEncoder *e, ZelBitstream *bs)
{
    ZelUint32 range = e->codIRange, low = e->codILow;
    while (range < 256) {
        if (low < 256) {
            PutBit(e, bs, 0);
        } else if (low >= 512) {
            low -= 512;
            PutBit(e, bs, 1);
        } else {
            low -= 256;
            ++e->bitsOutstanding;
        }
        range <<= 1;
        low <<= 1;
    }
    e->codIRange = ZelUint16(range);
    e->codILow = ZelUint16(low);
}

inline void Bin(ZelCabacEncoder *e, ZelBitstream *bs, ZelH264CabacContext *c, ZelUint bin)
{
    const ZelUint state = c->pStateIdx & 63u;
    const ZelUint lps = zelH264CabacRangeLps[state][(e->codIRange >> 6) & 3u];
    e->codIRange = ZelUint16(e->codIRange - lps);
    if (bin == c->valMPS) {
        if (state < 62) c->pStateIdx = ZelUint16(state + 1);
        if (e->codIRange >= 256) return;
    } else {
        e->codILow = ZelUint16(e->codILow + e->codIRange);
        e->codIRange = ZelUint16(lps);
        if (state == 0) c->valMPS = ZelUint16(1u - c->valMPS);
        c->pStateIdx = zelH264CabacTransIdxLps[state];
    }
    Renorm(e, bs);
}

inline void Bypass(ZelCabacEncoder *e, ZelBitstream *bs, ZelUint bin)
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
    const ZelUint v = t - 1, lumaBit = v / 12, chroma = (v % 12) / 4, mode = v % 4;
    Bin(e, bs, luma, lumaBit);
    Bin(e, bs, chroma0, chroma != 0);
    if (chroma != 0) Bin(e, bs, chroma1, chroma == 2);
    Bin(e, bs, mode0, mode >> 1);
    Bin(e, bs, mode1, mode & 1u);
}

} // namespace

extern "C" {

void ZelCabacEncoderInit(ZelCabacEncoder *e)
{
    e->codIRange = 510;
    e->codILow = 0;
    e->bitsOutstanding = 0;
    e->firstBitSize = 0;
}

void ZelPutAeBin_(ZelCabacEncoder *e, ZelBitstream *bs, ZelH264CabacContext *ctx, ZelUint bin) { Bin(e, bs, ctx, bin); }

void ZelPutAeBypass_(ZelCabacEncoder *e, ZelBitstream *bs, ZelUint bin) { Bypass(e, bs, bin); }

void ZelPutAeTerminate_(ZelCabacEncoder *e, ZelBitstream *bs, ZelUint bin)
{
    e->codIRange = ZelUint16(e->codIRange - 2);
    if (bin) {
        e->codILow = ZelUint16(e->codILow + e->codIRange);
        e->codIRange = 2;
    }
    Renorm(e, bs);
}

void ZelCabacEncoderFlush(ZelCabacEncoder *e, ZelBitstream *bs)
{
    PutBit(e, bs, (e->codILow >> 9) & 1u);
    // The last bit of the code, then the stop bit that ends the slice data.
    ZelPutBits(bs, ((e->codILow >> 7) & 2u) | 1u, 2);
    if (bs->lastByteBit != 0) ZelPutBits(bs, 0, 8 - bs->lastByteBit);
}

ZelUint ZelCabacEncoderBitPos(const ZelCabacEncoder *e, const ZelBitstream *bs)
{
    ZelUint owed = 0;
    for (ZelUint32 r = e->codIRange; r < 512; r <<= 1) ++owed;
    return bs->bitPos + e->bitsOutstanding + owed;
}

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

void ZelPutAeMbTypeP_(ZelCabacEncoder *e, ZelBitstream *bs, ZelH264CabacContext *group, ZelUint mbType)
{
    ZEL_ASSERT_TEXT(mbType < 30, "mbType < 25", "ZelPutAeMbTypeP_", kFile);
    if (mbType >= 5) {
        Bin(e, bs, group, 1);
        Bin(e, bs, group + 3, mbType != 5);
        if (mbType == 5) return;
        ZelPutAeTerminate_(e, bs, 0);
        IntraSuffix(e, bs, group + 4, group + 5, group + 5, group + 6, group + 6, mbType - 5);
        return;
    }
    // P_8x8ref0 has no code of its own: it goes as P_8x8 with its reference indices written 0.
    static constexpr ZelUint8 kBins[5][2] = {{0, 0}, {1, 1}, {1, 0}, {0, 1}, {0, 1}};
    Bin(e, bs, group, 0);
    Bin(e, bs, group + 1, kBins[mbType][0]);
    Bin(e, bs, group + (kBins[mbType][0] ? 3 : 2), kBins[mbType][1]);
}

void ZelPutAeSubMbTypeP_(ZelCabacEncoder *e, ZelBitstream *bs, ZelH264CabacContext *group, ZelUint subMbType)
{
    Bin(e, bs, group, subMbType == 0);
    if (subMbType == 0) return;
    Bin(e, bs, group + 1, subMbType != 1);
    if (subMbType != 1) Bin(e, bs, group + 2, subMbType == 2);
}

void ZelPutAeCbpLuma_(ZelCabacEncoder *e, ZelBitstream *bs, ZelH264CabacContext *group, ZelUint a0, ZelUint a2,
                      ZelUint b0, ZelUint b1, ZelUint cbpLuma)
{
    const ZelUint bit0 = cbpLuma & 1u, bit1 = (cbpLuma >> 1) & 1u, bit2 = (cbpLuma >> 2) & 1u, bit3 = cbpLuma >> 3 & 1u;
    Bin(e, bs, group + a0 + b0, bit0);
    Bin(e, bs, group + (1u - bit0) + b1, bit1);
    Bin(e, bs, group + a2 + 2u * (1u - bit0), bit2);
    Bin(e, bs, group + (1u - bit2) + 2u * (1u - bit1), bit3);
}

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
    const ZelUint k = delta > 0 ? ZelUint(2 * delta - 1) : ZelUint(-2 * delta);
    Bin(e, bs, group + ctxIncBin0, k != 0);
    if (k == 0) return;
    for (ZelUint i = 1; i < k; ++i) Bin(e, bs, group + (i == 1 ? 2 : 3), 1);
    Bin(e, bs, group + (k == 1 ? 2 : 3), 0);
}

void ZelPutAeRemIntraPredMode_(ZelCabacEncoder *e, ZelBitstream *bs, ZelH264CabacContext *ctx, ZelUint value)
{
    Bin(e, bs, ctx, value & 1u);
    Bin(e, bs, ctx, (value >> 1) & 1u);
    Bin(e, bs, ctx, (value >> 2) & 1u);
}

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

void ZelPutAeMvd_(ZelCabacEncoder *e, ZelBitstream *bs, ZelH264CabacContext *group, ZelUint absSum, ZelInt32 mvd)
{
    const ZelUint inc = absSum < 3 ? 0 : absSum <= 32 ? 1 : 2;
    ZEL_ASSERT_TEXT(inc < 3, "ctxIncMvdBin0 < 3", "ZelPutAeMvd_", kFile);
    const ZelUint32 mag = ZelUint32(std::abs(mvd));
    Bin(e, bs, group + inc, mag != 0);
    if (mag == 0) return;
    // Truncated unary prefix of up to nine bins, then Exp-Golomb of order 3 and the sign.
    const ZelUint prefix = std::min<ZelUint32>(mag, 9);
    ZelUint off = 3;
    for (ZelUint i = 1; i < prefix; ++i) {
        Bin(e, bs, group + off, 1);
        off = off < 6 ? off + 1 : 6;
    }
    if (mag < 9) Bin(e, bs, group + off, 0);
    else ExpGolombBypass(e, bs, mag - 9, 3);
    Bypass(e, bs, mvd < 0);
}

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
        const ZelInt32 v = coefs[s.x + stride * s.y];
        if (v == 0) continue;
        levels[n] = v;
        pos[n++] = ZelUint8(i);
    }
    *count = ZelUint8(n);
    if (!is8x8) Bin(e, bs, cbfGroup + cbfInc, n != 0);
    if (n == 0) return 0;

    const ZelUint lastPos = pos[n - 1];
    for (ZelUint i = startIdx, j = 0; i < lastPos; ++i) {
        const bool sig = pos[j] == i;
        Bin(e, bs, sigGroup + (is8x8 ? zelH264CabacSig8x8[i] : i), sig);
        if (sig) {
            Bin(e, bs, lastGroup + (is8x8 ? zelH264CabacLast8x8[i] : i), 0);
            ++j;
        }
    }
    if (lastPos < endIdx) {
        Bin(e, bs, sigGroup + (is8x8 ? zelH264CabacSig8x8[lastPos] : lastPos), 1);
        Bin(e, bs, lastGroup + (is8x8 ? zelH264CabacLast8x8[lastPos] : lastPos), 1);
    }

    const ZelUint gt1Cap = maxNumCoeff == 4 ? 3 : 4;
    ZelUint eq1 = 0, gt1 = 0;
    for (ZelUint j = n; j-- > 0;) {
        const ZelUint32 absMinus1 = ZelUint32(std::abs(levels[j])) - 1u;
        Bin(e, bs, levelGroup + (gt1 != 0 ? 0 : std::min<ZelUint>(4, 1 + eq1)), absMinus1 != 0);
        if (absMinus1 != 0) {
            ZelH264CabacContext *c = levelGroup + 5 + std::min(gt1Cap, gt1);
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
