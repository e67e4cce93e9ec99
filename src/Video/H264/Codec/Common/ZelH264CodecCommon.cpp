/*
 * Brings the common codec tools up and down by running one table of initialise and uninitialise
 * pairs under a single counter. The table's last entry is this module's own step, which registers
 * the log category and then passes the processor record to the kernel selection. That selection
 * points each kernel slot at one implementation, which stays in place until the selection runs
 * again.
 */
#include "Video/H264/Codec/Common/ZelH264CodecCommon.h"

#include "Os/ZelInitTableProbe.h"
#include "Os/ZelLog.h"
#include "Os/ZelOs.h"
#include "Utils/ZelUtils.h"
#include "Video/CodecCommon/ZelVideoCodecCommon.h"
#include "Video/Common/ZelVideoCommon.h"
#include "Video/H264/Codec/Common/ZelH264Deblock.h"
#include "Video/H264/Codec/Common/ZelH264IntraPred.h"
#include "Video/H264/Codec/Common/ZelH264Mc.h"
#include "Video/H264/Codec/Common/ZelH264Reconstruct.h"

namespace {

// Order matters: the module's own entry comes last because it uses the log and the processor
// query. It has no counterpart for going down, as it only sets a category number and function
// pointers.
constexpr ZelInitTableEntry kTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},
    {ZelLogInitialize, ZelLogUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {ZelVideoCommonInitialize, ZelVideoCommonUninitialize},
    {ZelVideoCodecCommonInitialize, ZelVideoCodecCommonUninitialize},
    {ZelH264CodecCommonInitializeModule_, nullptr},
};
constexpr auto kRun = zel::inittable::Probed<kTable>();

// Shared by the initialise and uninitialise calls, which must be paired; an uninitialise without a
// matching initialise trips an assertion.
ZelInt gInitCount = 0;

} // namespace

extern "C" {

ZelInt zelH264CodecCommonLogCategory = -1;

// The result of the registration is dropped on purpose of the return value: this step reports
// success even without a category, and the kernels are selected either way.
ZelBool ZelH264CodecCommonInitializeModule_(void)
{
    (void)ZelLogRegisterCategoryInto(&zelH264CodecCommonLogCategory, "ZelH264CodecCommon", "H264CodecCommon related log");
    ZelH264CodecCommonSelectKernels_(ZelProcessorGetInfo());
    return true;
}

// Reads the record only during the call and keeps no pointer to it.
void ZelH264CodecCommonSelectKernels_(const ZelProcessorInfo *processor)
{
    const bool x86 =
        processor->architecture == ZEL_PROCESSOR_ARCH_X86 || processor->architecture == ZEL_PROCESSOR_ARCH_X86_64;
    // The architecture is part of this flag, and the AVX and AVX2 flags below build on it. Feature
    // bits in a record of another architecture therefore have no effect, and an x86 record with
    // AVX2 but no SSSE3 gets the SSE interpolation.
    const bool ssse3 = x86 && processor->hasSsse3;
    ZelH264Pred4x4Directional = ssse3 ? ZelH264Pred4x4Directional_Ssse3_ : ZelH264Pred4x4Directional_C_;
    ZelH264IntraPred8x8 = ssse3 ? ZelH264IntraPred8x8_Ssse3_ : ZelH264IntraPred8x8_;
    ZelH264Pred4x4Candidates = ssse3 ? ZelH264Pred4x4Candidates_Ssse3_ : ZelH264Pred4x4Candidates_C_;
    const bool avx2 = ssse3 && processor->hasAvx2;
    ZelH264Pred4x4Decide = avx2    ? ZelH264Pred4x4Decide_Avx2_
                           : ssse3 ? ZelH264Pred4x4Decide_Ssse3_
                                   : ZelH264Pred4x4Decide_C_;
    ZelH264Pred16x16Decide = avx2 ? ZelH264Pred16x16Decide_Avx2_ : ZelH264Pred16x16Decide_Sse2_;
    ZelH264PredChromaDecide = avx2 ? ZelH264PredChromaDecide_Avx2_ : ZelH264PredChromaDecide_Sse2_;
    // Tested from the most demanding form down, since a processor with AVX2 also meets the
    // conditions after it.
    ZelH264LumaMc = avx2    ? ZelH264LumaMc_Avx2_
                    : ssse3 ? ZelH264LumaMc_Ssse3_
                    : x86   ? ZelH264LumaMc_Sse_
                            : ZelH264LumaMc_C_;
    ZelH264ChromaMc = ssse3 ? ZelH264ChromaMc_Ssse3_ : x86 ? ZelH264ChromaMc_Sse_ : ZelH264ChromaMc_C_;
    ZelH264ChromaMcPair = avx2    ? ZelH264ChromaMcPair_Avx2_
                          : ssse3 ? ZelH264ChromaMcPair_Ssse3_
                          : x86   ? ZelH264ChromaMcPair_Sse_
                                  : ZelH264ChromaMcPair_C_;
    ZelH264DequantIdctQuad = avx2 ? ZelH264DequantIdctQuad_Avx2_ : ZelH264DequantIdctQuad_;
    ZelH264DequantIdctQuadDc = avx2 ? ZelH264DequantIdctQuadDc_Avx2_ : ZelH264DequantIdctQuadDc_;
    ZelH264DequantIdct8x8Pair = avx2 ? ZelH264DequantIdct8x8Pair_Avx2_ : ZelH264DequantIdct8x8Pair_;
    // The vector deblocking path is SSE2 (x86-64's base): its SSSE3 and AVX forms are chosen.
    const bool avx = ssse3 && processor->hasAvx;
    // The AVX2 form needs the AVX flag as well: a record with SSSE3 and AVX2 but not AVX falls to
    // the SSSE3 form.
    ZelH264DeblockMbEdges = avx && processor->hasAvx2 ? ZelH264DeblockMbEdges_Avx2_
                            : avx                     ? ZelH264DeblockMbEdges_Avx_
                            : ssse3                   ? ZelH264DeblockMbEdges_Ssse3_
                                                      : ZelH264DeblockMbEdges_;
    // There is no SSSE3 choice here, so a processor with SSSE3 but no AVX runs the base form for
    // this slot while the edges slot above takes its SSSE3 form.
    ZelH264DeblockMbDirections = avx && processor->hasAvx2 ? ZelH264DeblockMbDirections_Avx2_
                                 : avx                     ? ZelH264DeblockMbDirections_Avx_
                                                           : ZelH264DeblockMbDirections_;
}

ZelBool ZelH264CodecCommonInitialize(void)
{
    return ZelInitTableInitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount);
}

void ZelH264CodecCommonUninitialize(void)
{
    // Must be given the same run and counter as the initialisation, so that the entries undone are
    // the ones brought up.
    ZelInitTableUninitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount);
}

} // extern "C"
