/*
 * Codes one transform block: it takes the difference of source and prediction, transforms and
 * quantises it, then adds the dequantised inverse onto the prediction when asked. The intra luma
 * path picks a matching forward and inverse operation from the prediction mode, while the general
 * path stays on the DCT and shares its body with the header's inline function. In both, the level
 * count written by the forward step decides whether the inverse runs.
 */
#include "Video/Vp9/Codec/Encoder/ZelVp9EncTransQuantRecon.h"

#include "Os/ZelAssert.h"
#include "Video/Common/ZelVideoDsp.h"
#include "Video/Vp9/Codec/Common/ZelVp9InvQuantTrans.h"
#include "Video/Vp9/Codec/Common/ZelVp9Types.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9TransQuant_.h"

namespace {

constexpr const char *kFile = "Video/Vp9/Codec/Encoder/ZelVp9EncTransQuantRecon";

using ForwardFn = void (*)(const ZelUint8 *, ZelInt32, const ZelUint8 *, ZelInt32, ZelInt16 *, ZelInt32, ZelInt16 *, ZelInt32,
                           ZelUint8, ZelUint8, ZelUint32, ZelUint32 *);
using InverseFn = void (*)(const ZelInt16 *, ZelInt32, ZelUint8 *, ZelInt32, ZelInt16 *, ZelInt32, ZelInt32, ZelInt32, ZelInt32);

// The two halves must stay matched: a block put through the inverse of another transform type does
// not come back to the source.
struct Pair {
    ForwardFn forward;
    InverseFn inverse;
};

// By transform type: the forward operation names its column pass first, the inverse its row pass.
constexpr Pair kDctDct = {ZelVp9DiffDctQuant_, ZelVp9InvQuantDctAdd_};
// The names look crossed but agree: ADST on columns with DCT on rows is AdstDct going forward and
// DctAdst, rows first, coming back.
constexpr Pair kAdstDct = {ZelVp9DiffAdstDctQuant_, ZelVp9InvQuantDctAdstAdd_};
constexpr Pair kDctAdst = {ZelVp9DiffDctAdstQuant_, ZelVp9InvQuantAdstDctAdd_};
constexpr Pair kAdstAdst = {ZelVp9DiffAdstQuant_, ZelVp9InvQuantAdstAdd_};

Pair ForMode(ZelUint8 mode)
{
    switch (mode) {
    case ZEL_VP9_V_PRED:
    case ZEL_VP9_D117_PRED:
    case ZEL_VP9_D63_PRED: return kAdstDct;
    case ZEL_VP9_H_PRED:
    case ZEL_VP9_D153_PRED:
    case ZEL_VP9_D207_PRED: return kDctAdst;
    case ZEL_VP9_D135_PRED:
    case ZEL_VP9_TM_PRED: return kAdstAdst;
    // DC and D45 end here, and so do inter modes such as NEWMV.
    default: return kDctDct;
    }
}

} // namespace

extern "C" {

void ZelVp9TransformQuantReconIntraY_(const ZelUint8 *src, ZelInt32 srcStride, ZelUint8 *pred, ZelInt32 predStride,
                                      ZelInt16 *residual, ZelInt32 residualStride, ZelInt16 *coeffs, ZelInt32 coeffStride,
                                      ZelInt16 *dequant, ZelInt32 dequantStride, ZelUint32 size, ZelUint8 acIndex,
                                      ZelUint8 dcIndex, ZelUint8 reconstruct, ZelUint8 mode, ZelUint32 *count)
{
    if (size > 32) ZelAssertionFailed("size <= 32", "ZelVp9TransformQuantReconIntraY_", kFile, 74);
    // VP9 has no 32x32 ADST, so the size is tested before the mode: TM gives ADST in both
    // directions at 16 but the DCT at 32.
    const Pair p = size == 32 ? kDctDct : ForMode(mode);
    // The 4x4 and 8x8 DCTs (most of the intra blocks) straight to their fused kernels.
    if (p.forward == ZelVp9DiffDctQuant_ && size <= 8) {
        (size == 4 ? ZelVp9FwdKernels.diffDctQuant4x4 : ZelVp9FwdKernels.diffDctQuant8x8)(src, srcStride, pred, predStride, coeffs,
                                                                                          coeffStride, dcIndex, acIndex, count);
        // With no level left there is nothing to add, and the prediction already is the
        // reconstruction.
        if (reconstruct && *count != 0)
            ZelVp9InvQuantDctAdd_(coeffs, coeffStride, pred, predStride, dequant, dequantStride, acIndex, dcIndex, ZelInt32(size));
        return;
    }
    // The AC index comes before the DC index here, whereas the fused kernels above take DC first.
    // Trading them would go unnoticed as long as both are equal.
    p.forward(src, srcStride, pred, predStride, residual, residualStride, coeffs, coeffStride, acIndex, dcIndex, size, count);
    if (reconstruct && *count != 0)
        p.inverse(coeffs, coeffStride, pred, predStride, dequant, dequantStride, acIndex, dcIndex, ZelInt32(size));
}

void ZelVp9TransformQuantRecon_(const ZelUint8 *src, ZelInt32 srcStride, ZelUint8 *pred, ZelInt32 predStride,
                                ZelInt16 *residual, ZelInt32 residualStride, ZelInt16 *coeffs, ZelInt32 coeffStride,
                                ZelInt16 *dequant, ZelInt32 dequantStride, ZelUint32 size, ZelUint8 acIndex, ZelUint8 dcIndex,
                                ZelUint8 reconstruct, ZelUint32 dropThreshold, ZelUint32 *count)
{
    ZelVp9TransformQuantReconInline_(src, srcStride, pred, predStride, residual, residualStride, coeffs, coeffStride, dequant,
                                     dequantStride, size, acIndex, dcIndex, reconstruct, dropThreshold, count);
}

} // extern "C"
