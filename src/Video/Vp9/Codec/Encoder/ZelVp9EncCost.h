// Bit costs of the encoder's decisions, in 1/512 bit: the cost of a boolean of each probability,
// and the cost of every symbol of a coding tree under its node probabilities.
#ifndef ZEL_VIDEO_VP9_CODEC_ENCODER_VP9_ENC_COST_H
#define ZEL_VIDEO_VP9_CODEC_ENCODER_VP9_ENC_COST_H

#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Entry p (1..255): the cost of a 0 coded with probability p, round(512 x log2(256 / p)); entry 0
   is the cost of entry 1. The cost of a 1 is entry 256 - p. */
extern const ZelUint16 ZelVp9ProbCost[256];

/* The luma intra mode tree: DC, TM, V, H, D135, D117, D45, D63, D153, D207. */
extern const ZelInt8 ZelVp9EncIntraModeTree[18];

/* The cost of every symbol of the tree from node `node` down, each path adding ZelVp9ProbCost[p]
   for a 0 branch and ZelVp9ProbCost[256 - p] for a 1 branch (p = probs[node / 2]) to startCost.
   A node entry above 0 is the index of a child pair; one of 0 or less is minus a symbol. */
void ZelVp9CostTokens_(ZelInt32 *costs, const ZelUint8 *probs, const ZelInt8 *tree, ZelInt32 node, ZelInt32 startCost);

#ifdef __cplusplus
}
#endif

#endif
