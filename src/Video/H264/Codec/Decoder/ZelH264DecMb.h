// Macroblock reconstruction of one layer into its current picture, and the layer's weight
// matrices from the scaling lists of its parameter sets.
#ifndef ZEL_VIDEO_H264_CODEC_DECODER_MB_H
#define ZEL_VIDEO_H264_CODEC_DECODER_MB_H

#include "Utils/ZelTypes.h"
#include "Video/H264/Codec/Decoder/ZelH264DecContext.h"
#include "Video/H264/Codec/Decoder/ZelH264DecSLyrData.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Reconstructs the parsed macroblock mbIndex (its record, the context's coefficient scratch and
   running QP, the layer's availability map and weight matrices) into the layer's current
   picture. In a scalable stream it also does what the layering asks: a layer with a layer above
   reads its levels from its coefficient picture and keeps the scaled coefficients (layer above
   of its size) or inter residuals (larger layer above), its DC levels and scaled chroma DC
   values; a layer over a reference layer inherits QPs and transform size from the co-located
   macroblock, adds its levels (level prediction) or scaled coefficients (refinement), adds the
   upsampled reference residual (residual prediction across 2:1 steps) and predicts intra-BL
   macroblocks from it. singleLoop: a reference layer's inter macroblocks are neither predicted
   nor reconstructed. 0; 32 for an unsupported intra mode (intra-BL without a reference layer
   or with level prediction); 33 from an intra predictor missing a neighbour; 35 from motion
   compensation, an intra-BL macroblock outside the reference layer's region, or a residual
   prediction walk over more than two 2:1 steps. */
ZelH264Status ZelDecodeMB(ZelH264DecContext *ctx, ZelH264DecSLyrData *sLyr, ZelUint32 mbIndex, ZelBool singleLoop);
/* Rebuilds the eight weight matrices from the active SPS's (fromSequence) or PPS's scaling
   lists when that set carries matrices, and copies them to the sibling. */
void ZelH264DecSLyrDataSetScalingMatrices(ZelH264DecSLyrData *sLyr, ZelBool fromSequence);

#ifdef __cplusplus
}
#endif

#endif
