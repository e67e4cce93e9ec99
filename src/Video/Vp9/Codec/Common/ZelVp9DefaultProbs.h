// The probabilities a frame context starts from when the past is reset (key frames, intra-only
// and error-resilient frames), and the fixed probabilities of intra modes and partitions in
// key and intra-only frames, which no frame context carries.
#ifndef ZEL_VIDEO_VP9_CODEC_COMMON_VP9_DEFAULT_PROBS_H
#define ZEL_VIDEO_VP9_CODEC_COMMON_VP9_DEFAULT_PROBS_H

#include "Video/Vp9/Codec/Common/ZelVp9Types.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const ZelVp9FrameContext ZelVp9DefaultFrameContext;
/* By the above and the left block's luma mode, the nine tree probabilities of the luma mode. */
extern const ZelUint8 ZelVp9KfYModeProbs[10][10][9];
/* By the block's luma mode, the tree probabilities of its chroma mode. */
extern const ZelUint8 ZelVp9KfUvModeProbs[10][9];
/* By partition context (block size class x 4 + above/left flags). */
extern const ZelUint8 ZelVp9KfPartitionProbs[16][3];

#ifdef __cplusplus
}
#endif

#endif
