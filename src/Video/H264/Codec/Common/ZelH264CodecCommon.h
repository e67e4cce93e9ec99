// The module of the H.264 common codec tools: its counted initialisation, which brings up the
// layers it stands on and registers the log category "ZelH264CodecCommon", and the choice of its
// kernels by processor features.
#ifndef ZEL_VIDEO_H264_CODEC_COMMON_H264_CODEC_COMMON_H
#define ZEL_VIDEO_H264_CODEC_COMMON_H264_CODEC_COMMON_H

#include "Os/ZelProcessor.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* -1 until the module's first initialisation registers it (and when the log was full). */
extern ZelInt zelH264CodecCommonLogCategory;

/* Counted: the first call brings up the utilities, the log, the Os layer, the video-common and
   codec-common modules and this module's own entry; later calls only count up. False when an
   entry failed (those before it are undone). */
ZelBool ZelH264CodecCommonInitialize(void);
void ZelH264CodecCommonUninitialize(void);
ZelBool ZelH264CodecCommonInitializeModule_(void);
/* Fills the kernel slots of these tools from the processor record (the directional 4x4 intra
   prediction, the 4x4 candidates with their SADs and the luma and chroma interpolation: SSSE3 on x86 when
   the record has it, the plain kernels otherwise, the SSE2 interpolation on x86 without SSSE3, the
   luma interpolation's AVX2 form when the record has AVX2 as well, and the macroblock deblocking
   edges' SSSE3 form);
   may be called again, while no codec thread runs. */
void ZelH264CodecCommonSelectKernels_(const ZelProcessorInfo *processor);

#ifdef __cplusplus
}
#endif

#endif
