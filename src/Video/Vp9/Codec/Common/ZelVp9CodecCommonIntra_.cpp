/*
 * Builds the intra prediction of a square block, 4 to 32 samples a side, from the row above it and
 * the column to its left. Both entry points check the size, turn an unavailable edge into a null
 * pointer and end in one shared mode switch. One takes flags and reads the neighbours in place;
 * the other takes sample counts and first completes a short edge in a stack buffer.
 */
#include "Video/Vp9/Codec/Common/ZelVp9CodecCommonIntra_.h"

#include <cstring>

#include "Os/ZelAssert.h"
#include "Video/Common/ZelVideoDsp.h"
#include "Video/Vp9/Codec/Common/ZelVp9IntraPred.h"
#include "Video/Vp9/Codec/Common/ZelVp9Types.h"

namespace {

constexpr const char *kFile = "Video/Vp9/Codec/Common/ZelVp9CodecCommonIntra_";

// Multiples of n samples each mode reads: above without and with the above-right request, left.
constexpr ZelUint8 kAboveNeed[2][ZEL_VP9_MAX_PRED] = {{1, 1, 0, 1, 1, 1, 1, 0, 1, 1}, {1, 1, 0, 2, 1, 1, 1, 0, 2, 1}};
// Both tables are indexed by mode, so their entries must keep the order of the mode constants. A 0
// marks an edge the mode does not read; it is then never padded, as no count is below 0.
constexpr ZelUint8 kLeftNeed[ZEL_VP9_MAX_PRED] = {1, 0, 1, 0, 1, 1, 1, 1, 0, 1};

void Predict(ZelUint8 *dst, ZelInt32 dstStride, ZelUint n, const ZelUint8 *above, const ZelUint8 *left, ZelInt32 leftStride,
             bool aboveRight, ZelUint32 mode, const char *fn)
{
    switch (mode) {
    case ZEL_VP9_DC_PRED: ZelVp9IntraPredDc_(dst, dstStride, n, above, left, leftStride); break;
    case ZEL_VP9_V_PRED: ZelVp9IntraPredV_(dst, dstStride, n, above); break;
    case ZEL_VP9_H_PRED: ZelVp9IntraPredH_(dst, dstStride, n, left, leftStride); break;
    case ZEL_VP9_D45_PRED:
    case ZEL_VP9_D63_PRED:
        if (aboveRight) {
            // The Ext4x4 variants take no size, so they fit no other n.
            ZEL_ASSERT_TEXT(n == 4, "size == 4", fn, kFile);
            (mode == ZEL_VP9_D45_PRED ? ZelVp9IntraPredD45Ext4x4_ : ZelVp9IntraPredD63Ext4x4_)(dst, dstStride, above);
        } else {
            (mode == ZEL_VP9_D45_PRED ? ZelVp9IntraPredD45_ : ZelVp9IntraPredD63_)(dst, dstStride, n, above);
        }
        break;
    case ZEL_VP9_D135_PRED: ZelVp9IntraPredD135_(dst, dstStride, n, above, left, leftStride); break;
    case ZEL_VP9_D117_PRED: ZelVp9IntraPredD117_(dst, dstStride, n, above, left, leftStride); break;
    case ZEL_VP9_D153_PRED: ZelVp9IntraPredD153_(dst, dstStride, n, above, left, leftStride); break;
    case ZEL_VP9_D207_PRED: ZelVp9IntraPredD207_(dst, dstStride, n, left, leftStride); break;
    case ZEL_VP9_TM_PRED: ZelVp9IntraPredTm_(dst, dstStride, n, above, left, leftStride); break;
    default: ZelAssertionFailed("ZEL_FALSE", fn, kFile, __LINE__);
    }
}

void CheckSize(ZelUint32 sizeLog2, const char *fn)
{
    ZEL_ASSERT_TEXT(sizeLog2 >= 2 && sizeLog2 <= 5, "sizeLog2 >= 2 && sizeLog2 <= 5", fn, kFile);
}

} // namespace

extern "C" {

// src is the block's top-left position in the picture that holds the neighbours. A set flag
// promises the whole edge, since nothing is padded here.
void ZelVp9IntraGetPredSamples_(ZelUint8 *dst, ZelInt32 dstStride, const ZelUint8 *src, ZelInt32 srcStride, ZelUint32 sizeLog2,
                                ZelBool haveAbove, ZelBool haveLeft, ZelBool aboveRight, ZelUint32 mode)
{
    const char *fn = "ZelVp9IntraGetPredSamples_";
    CheckSize(sizeLog2, fn);
    Predict(dst, dstStride, 1u << sizeLog2, haveAbove ? src - srcStride : nullptr, haveLeft ? src - 1 : nullptr, srcStride,
            aboveRight != 0, mode, fn);
}

void ZelVp9IntraGetPredSamplesDec_(ZelUint8 *dst, ZelInt32 dstStride, const ZelUint8 *src, ZelInt32 srcStride, ZelUint32 sizeLog2,
                                   ZelUint32 aboveCount, ZelUint32 leftCount, ZelBool aboveRight, ZelUint32 mode)
{
    const char *fn = "ZelVp9IntraGetPredSamplesDec_";
    CheckSize(sizeLog2, fn);
    // Has to precede the table lookups, which mode indexes.
    if (mode >= ZEL_VP9_MAX_PRED) ZelAssertionFailed("ZEL_FALSE", fn, kFile, __LINE__);
    const ZelUint32 n = 1u << sizeLog2;
    // Also bounds the padding below: the doubled need is 8 samples at n = 4, but 64 at n = 32
    // would overrun aboveBuf.
    if (aboveRight && (mode == ZEL_VP9_D45_PRED || mode == ZEL_VP9_D63_PRED)) ZEL_ASSERT_TEXT(n == 4, "size == 4", fn, kFile);
    const ZelUint32 aboveNeed = n * kAboveNeed[aboveRight ? 1 : 0][mode], leftNeed = n * kLeftNeed[mode];
    const ZelUint8 *above = aboveCount > 0 ? src - srcStride : nullptr;
    const ZelUint8 *left = leftCount > 0 ? src - 1 : nullptr;
    ZelInt32 leftStride = srcStride;
    ZelUint8 aboveBuf[1 + 32];
    ZelUint8 leftBuf[32];
    // Past the frame's 8-aligned edge the bitstream repeats the last sample inside it.
    if (above != nullptr && aboveCount < aboveNeed) {
        // Slot 0 holds the corner, so above[-1] stays readable once above points into the buffer;
        // 129 replaces it when there is no left column.
        aboveBuf[0] = leftCount > 0 ? above[-1] : 129;
        std::memcpy(aboveBuf + 1, above, aboveCount);
        // With n = 8 and aboveCount = 4, above[3] fills positions 4 to 7. The count is at least 1
        // here, as 0 gave a null pointer.
        std::memset(aboveBuf + 1 + aboveCount, above[aboveCount - 1], aboveNeed - aboveCount);
        above = aboveBuf + 1;
    }
    if (left != nullptr && leftCount < leftNeed) {
        // Packs the column into consecutive bytes, hence the stride of 1 afterwards.
        ZelCopyBlock(left, srcStride, leftBuf, 1, 1, leftCount);
        std::memset(leftBuf + leftCount, leftBuf[leftCount - 1], leftNeed - leftCount);
        left = leftBuf;
        leftStride = 1;
    }
    Predict(dst, dstStride, n, above, left, leftStride, aboveRight != 0, mode, fn);
}

} // extern "C"
