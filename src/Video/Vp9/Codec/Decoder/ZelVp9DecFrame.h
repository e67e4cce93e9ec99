// Reconstruction of a frame's tiles: the superblock walk, the coded blocks (mode information,
// coefficient tokens, prediction, inverse transform, loop-filter edges) and the tile loop over the
// frame's bytes, into the layer's new picture. Also the layer's buffers for a frame size.
#ifndef ZEL_VIDEO_VP9_CODEC_DECODER_VP9_DEC_FRAME_H
#define ZEL_VIDEO_VP9_CODEC_DECODER_VP9_DEC_FRAME_H

#include "Video/Vp9/Codec/Decoder/ZelVp9Decoder.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What the blocks of one tile share. */
typedef struct ZelVp9DecTileWork {
    ZelVp9Decoder *decoder;
    ZelVp9DecSLyrData *layer;
    ZelVp9EncTile *ctx; /* left contexts and scratch */
    ZelVp9DecCabac *cabac;
    ZelVideoCodecImage *picture;
    ZelUint32 miCols, miRows;
    ZelUint32 tileColStart, tileColEnd;
    ZelUint8 lossless;    /* the frame's: base q index and the three deltas 0 */
    ZelUint8 lightFilter; /* edges for the reduced loop filter */
    ZelUint8 filter;      /* the frame is loop-filtered */
} ZelVp9DecTileWork;

/* One 64x64 superblock at (sbCol, sbRow) in superblocks: 0 or 23. */
ZelInt32 ZelVp9DecodeSb_(ZelVp9DecTileWork *w, ZelUint32 sbCol, ZelUint32 sbRow);
/* Every tile of the frame from the reader's position (after the compressed header) to `end`
   bytes of the frame: 0 or 23. A frame with the full loop filter (a level, and not the reduced
   filter of the layer's upper temporal levels) comes back filtered: each superblock row once the
   row below it is decoded. */
ZelInt32 ZelVp9DecodeTiles_(ZelVp9Decoder *decoder, ZelVp9DecSLyrData *layer, ZelBitstream *reader, ZelUint32 end,
                            ZelVideoCodecImage *picture);

/* Gives the layer's current picture back to its list when no slot keeps it (it is not valid: a
   concealed picture, or one whose frame did not decode), before the layer takes another. */
void ZelVp9DecSLyrReleaseCurrent_(ZelVp9DecSLyrData *layer);

/* Conceals layer k (above 0) from the layer below into the layer's picture: 0, 4, 23, 28, or the
   inter prediction's 3 or 11. */
ZelInt32 ZelVp9ConcealSLyr(ZelVp9Decoder *decoder, ZelUint32 k);

/* The layer's buffers for its frame size (size.width/height): pictures, mode information, motion
   records, above contexts and loop filter; the old ones are freed first. 4 with nothing held when
   memory fails. */
ZelInt32 ZelVp9DecSLyrDataConstruct(ZelVp9Decoder *decoder, ZelVp9DecSLyrData *layer);
/* Frees the buffers (not the pictures, not the record). */
void ZelVp9DecSLyrDataFreeBuffers_(ZelVp9Decoder *decoder, ZelVp9DecSLyrData *layer);

#ifdef __cplusplus
}
#endif

#endif
