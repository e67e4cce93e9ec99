// The compressed header of one VP9 frame: the transform mode and the forward probability updates
// that the frame's symbol counts pay for, written with the boolean encoder and applied to the
// frame's working context so that the tiles code with them. The encoder sends single references
// only and never updates the transform-size probabilities.
#ifndef ZEL_VIDEO_VP9_CODEC_ENCODER_VP9_ENC_COMPRESSED_HDR_H
#define ZEL_VIDEO_VP9_CODEC_ENCODER_VP9_ENC_COMPRESSED_HDR_H

#include "Video/Vp9/Codec/Common/ZelVp9Types.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9EncBlockSyntax.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9EncCabac.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Update flags are coded with this probability. */
#define ZEL_VP9_DIFF_UPDATE_PROB 252
/* Inverse of the format's remapping permutation, and the term_subexp length of each delta. */
extern const ZelUint8 ZelVp9ProbMapTable[254];
extern const ZelUint8 ZelVp9ProbUpdateBits[255];

/* Writes the header into the started coder and updates fc in place. With noCountUpdate every
   update flag is 0 and fc is left as it is. Returns 0; 14, nothing written, when the coder's
   buffer has less room than the header may take (ZelVp9CompressedHdrBound_). */
ZelInt32 ZelVp9HdrWriteCompressedHdr_(const ZelVp9Hdr *hdr, ZelVp9FrameContext *fc, const ZelVp9EncCounts *counts, ZelVp9Cabac *x,
                                      ZelBool noCountUpdate);

/* The most bytes the compressed header of such a frame may take. */
ZelUint32 ZelVp9CompressedHdrBound_(const ZelVp9Hdr *hdr);
/* One probability's update flag (and delta); *prob replaced when the update pays. */
void ZelVp9CondProbDiffUpdate_(ZelUint32 c0, ZelUint32 c1, ZelVp9Cabac *x, ZelUint8 *prob, ZelBool noCountUpdate);
/* The same for a motion-vector probability, sent as a 7-bit literal (new values are odd). */
void ZelVp9CondMvProbUpdate_(ZelUint32 c0, ZelUint32 c1, ZelVp9Cabac *x, ZelUint8 *prob, ZelBool noCountUpdate);
/* delP (0..254) as term_subexp. */
void ZelVp9WriteDiffUpdateProb_(ZelVp9Cabac *x, ZelUint32 delP);
/* The remapped delta of new probability v against old m. */
ZelUint32 ZelVp9ProbDelP_(ZelUint32 v, ZelUint32 m);
/* The largest saving (1/512 bit) of replacing oldP, searching from *bestP towards it; *bestP
   gets the probability of that saving (oldP when none is positive) and *delP its delta. */
ZelInt32 ZelVp9ProbDiffUpdateSavingsSearch_(ZelUint32 c0, ZelUint32 c1, ZelUint8 oldP, ZelUint8 updP, ZelUint8 *bestP, ZelUint32 *delP);
ZelBool ZelVp9MvProbUpdatePays_(ZelUint32 c0, ZelUint32 c1, ZelUint8 oldP, ZelUint8 updP, ZelUint8 newP);
/* The pivot (node 2) search of a coefficient context over its 11 branch counts. */
ZelInt32 ZelVp9GetBestCoefProbWithStep_(const ZelUint32 branch[11][2], ZelUint32 stepSize, ZelUint8 oldP, ZelUint8 updP,
                                        ZelUint8 *bestP, ZelUint32 *delP);
/* The (left, right) counts of every node below nodeIndex from the leaf counts; returns their sum. */
ZelUint32 ZelVp9TreeBranchCounts_(ZelUint32 nodeIndex, const ZelInt8 *tree, const ZelUint32 *leafCounts, ZelUint32 (*branch)[2]);
/* The empirical probability of a 0 (128 without counts). */
ZelUint8 ZelVp9EmpiricalProb_(ZelUint32 c0, ZelUint32 c1);

/* The coefficient token tree over the 12 token values (end of block 11). */
extern const ZelInt8 ZelVp9CoefTokenTree[22];

#ifdef __cplusplus
}
#endif

#endif
