// The uncompressed frame header of a profile-0 VP9 frame: read bit by bit into the frame's header
// record and the frame-size fields of the layer being decoded, bounded by the frame's bytes.
#ifndef ZEL_VIDEO_VP9_CODEC_DECODER_VP9_DEC_HDR_H
#define ZEL_VIDEO_VP9_CODEC_DECODER_VP9_DEC_HDR_H

#include "Utils/ZelBitstreamInline.h"
#include "Video/Vp9/Codec/Common/ZelVp9Types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The decoder's log category ("ZelVp9Decoder"); -1 until registered. */
extern ZelInt zelVp9DecoderLogCategory;
ZelBool ZelVp9DecoderInitializeLogCategory_(void);

/* Frame-size fields of a spatial layer. */
typedef struct ZelVp9DecFrameSize {
    ZelUint32 width;
    ZelUint32 height;
    ZelUint32 renderWidth;
    ZelUint32 renderHeight;
    ZelUint16 miCols;
    ZelUint16 miRows;
    ZelUint16 sb64Cols;
    ZelUint16 sb64Rows;
    ZelUint8 tile_cols_log2;
    ZelUint8 tile_rows_log2;
    ZelUint8 minLog2TileCols;
    ZelUint8 maxLog2TileCols;
} ZelVp9DecFrameSize;

/* What the header needs of a reference slot: whether it holds a finished picture, and its size. */
typedef struct ZelVp9DecRefSlotInfo {
    ZelUint8 finished;
    ZelUint32 width;
    ZelUint32 height;
} ZelVp9DecRefSlotInfo;

/* Reads the uncompressed header from the reader's position up to its `size` bytes, then moves
   the reader to the next byte boundary. 0, 34 (invalid header, with an ERROR line) or 35 (a
   profile other than 0). Fields read before an error keep their new values. */
ZelInt32 ZelVp9HdrReadUncompressedHdr_(ZelVp9Hdr *hdr, ZelVp9DecFrameSize *size, ZelBitstream *reader,
                                       const ZelVp9DecRefSlotInfo slots[8]);

#ifdef __cplusplus
}
#endif

#endif
