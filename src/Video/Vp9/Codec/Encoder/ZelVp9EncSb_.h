// The fast superblock coder of the VP9 encoder: for the tile's current superblock it chooses the
// block sizes, modes, vectors and segments and reconstructs it, leaving the mode information the
// count and write passes turn into symbols. Intra pictures take their block sizes from the 4x4
// means (or, in a layer without intra blocks, code the largest blocks from the lower layer);
// inter pictures search every 8x8 unit, merge agreeing quarters up to 64x64, and try intra (or
// the lower layer) only for blocks whose inter cost passes a threshold.
#ifndef ZEL_VIDEO_VP9_CODEC_ENCODER_VP9_ENC_SB_H
#define ZEL_VIDEO_VP9_CODEC_ENCODER_VP9_ENC_SB_H

#include "Video/Vp9/Codec/Common/ZelVp9RefPictures.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9EncLayer.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9Encoder.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The cost above which an inter block of level L (3: 8x8 .. 0: 64x64) tries intra or the lower
   layer. */
ZelUint32 ZelVp9InterRejectThresholdFor(ZelUint8 qIdx, ZelUint32 level, ZelUint8 speedLevel, ZelUint8 tId);

/* Codes the superblock at the tile's sbCol, sbRow (sbIdx its coefficient store) of the layer's
   picture: frameType tells intra from inter pictures, frameRefs[0] is the LAST picture. */
void ZelVp9EncodeSbFast_(ZelVp9EncSLyrData *sLyrData, ZelVp9EncTile *tile, ZelVp9EncTileScratch *scratch,
                         ZelVideoCodecImage *const frameRefs[3]);

/* Codes the tile's current superblock from the block sizes and vectors of the half-size
   reference layer sLyrDataRl (which must be set): inherited inter blocks are refined only where
   cheap, 16x16 blocks whose quarters disagree are split, intra reference units give intra blocks
   (the lowest layer) or lower-layer prediction (higher layers, and every block of a higher
   layer's intra picture). */
void ZelVp9EncodeSbFastest_(ZelVp9EncSLyrData *sLyrData, ZelVp9EncTile *tile, ZelVideoCodecImage *const frameRefs[3]);

/* The hierarchical layer's superblock at the tile's position (an inter picture): the fast
   coder's search and merges against hierRefPic, then per block its size, whether it is intra and
   its vector, with the luma reconstructed (8x8 transforms); then the motion export to the layer
   above. The layer's usePrevFrameMvs 0 and maxTxSize 1 are set first when they are not (a
   pass of several tile jobs needs them set before it starts). */
void ZelVp9EncodeHierarchicalSbOne_(ZelVp9EncSLyrData *sLyrDataH, ZelVp9EncTile *tile, ZelVp9EncTileScratch *scratch,
                                    ZelVideoCodecImage *hierRefPic);

/* Hands the motion of the tile's current superblock to the next higher layer (none: nothing): per
   unit, the vector of its inter block (else zero), the block mark of its 16x16 block, and the SAD
   of the higher layer's co-located 16x16 input block predicted at twice that vector from the
   higher layer's picture linked to lastRef (padded first when it is not: a pass of several tile
   jobs needs it padded before it starts, as the jobs read it). */
void ZelVp9ExportSbMotion_(ZelVp9EncSLyrData *sLyrData, ZelVp9EncTile *tile, ZelVideoCodecImage *lastRef);

/* The end of every tile task: the tile's elapsed time, then, under threadMutex, one more task
   done; the task that completes the pass (numTiles[slot] of them) releases the completion
   semaphore (the last of sem) once per task. */
void ZelVp9EncTileTaskDone_(ZelVp9EncTileTask *task, ZelUint32 slot);

/* Pool jobs on a ZelVp9EncTileTask. The mode-decision pass: every superblock of the tile with the
   coder its layer takes (the fastest one for the lowest layer of an inter picture with the
   hierarchical layer, and for a higher layer of intra coding mode 3), the motion export after
   each one of an inter picture. The hierarchical pass: the hierarchical layer's superblocks
   against the encoder's hierRefPic, counted in layer slot 0. */
void ZelVp9EncodeSb_(void *task);
/* The mode-decision pass's work on the task's tile, without reporting the task done. */
void ZelVp9EncodeTileSbs_(ZelVp9EncTileTask *task);
/* The same work on the task's tile's current superblock alone (its sbCol, sbRow and sbIdx set):
   it reads only the superblocks on its left, above, above left and above right, so that the rows
   of a tile may run on several threads, each a superblock row ahead by two superblocks. */
void ZelVp9EncodeTileSb_(ZelVp9EncTileTask *task);
/* The hierarchical pass's work on the task's tile's current superblock, as ZelVp9EncodeTileSb_. */
void ZelVp9EncodeHierarchicalTileSb_(ZelVp9EncTileTask *task);
void ZelVp9EncodeHierarchicalSb_(void *task);

#ifdef __cplusplus
}
#endif

#endif
