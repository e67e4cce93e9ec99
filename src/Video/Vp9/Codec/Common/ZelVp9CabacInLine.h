// Token and frame-layout services that the VP9 token writer, the symbol counts and the decoder's
// token reader share: the context of a transform block's first token, the scan orders, the tile-column bounds of a
// frame width, and the copy of a frame's segment identifiers into a compact map.
#ifndef ZEL_VIDEO_VP9_CODEC_COMMON_VP9_CABAC_IN_LINE_H
#define ZEL_VIDEO_VP9_CODEC_COMMON_VP9_CABAC_IN_LINE_H

#include "Video/Vp9/Codec/Common/ZelVp9Types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Context of the first token of a transform block of side 1 << tuSizeLog2 (2..5) from the 0/1
   non-zero flags of its 4x4 columns above and rows left: 0, 1 or 2. Another size stops the
   process ("tuSizeLog2 == 5"). */
ZelUint32 ZelVp9GetToken0Ctx_(const ZelUint8 *above, const ZelUint8 *left, ZelUint32 tuSizeLog2);
/* The scan of a transform of size txSize (0 4x4 .. 3 32x32) and type txType (0..3), entries
   (row << 8) | column in coding order, and its context neighbours: a pair of raster positions
   (row x side + column) per raster position, whose tokens form that coefficient's context. A
   txSize above 2 always gives the 32x32 default scan. */
void ZelVp9GetScanOrder_(ZelUint32 txSize, ZelUint32 txType, const ZelUint16 **scan, const ZelUint16 **neighbours);
/* The smallest and largest tile_cols_log2 a frame of sb64Cols superblock columns allows. */
void ZelVp9GetTileColBounds_(ZelUint8 *minLog2, ZelUint8 *maxLog2, ZelUint32 sb64Cols);
/* segment_id of each unit of the frame into a byte map, miCols per row for miRows rows. */
void ZelVp9CopySegmentIds_(ZelUint8 *dst, ZelUint32 dstStride, const ZelVp9Mi *mi, ZelUint32 miStride, ZelUint32 miCols,
                           ZelUint32 miRows);

#ifdef __cplusplus
}
#endif

#endif
