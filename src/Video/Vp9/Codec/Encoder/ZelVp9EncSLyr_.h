// One spatial layer of one picture coded into one VP9 frame: whether rate control and graceful
// degradation code it at all and with which quantiser index, the layer's segmentation plan,
// loop-filter level, interpolation filter and transform mode, then passes over its tile columns
// on the encoder's pool (hierarchical motion of the lowest layer; mode decision and
// reconstruction, symbol counts and the bitstream, one task a tile that meets the others once,
// where tile 0 writes the headers from every tile's counts), the tiles joined in the caller's
// buffer, the reference slots and probability contexts updated and the bits booked in the layer's
// rate controller.
//
// Threads: runs on the thread that codes the picture, under the encoder's configuration lock;
// each pass's tasks run on the pool and, for tile 0, on the calling thread, each touching only its
// own tile's columns.
#ifndef ZEL_VIDEO_VP9_CODEC_ENCODER_VP9_ENC_SLYR_H
#define ZEL_VIDEO_VP9_CODEC_ENCODER_VP9_ENC_SLYR_H

#include "Video/Vp9/Codec/Encoder/ZelVp9Encoder.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Codes the layer (sId its index, the hierarchical layer never) of the prepared picture into a
   buffer from acquireBuffer, handed back through releaseBuffer once, with its length (0 on
   failure). 0 (also for a skipped upper layer); 5 when acquireBuffer gives none; 14 when the
   layer does not fit the buffer; 31 when a tile other than the first outgrew its own buffer (it is
   doubled for the next picture); another tile status unchanged. bitsOut and overheadBitsOut (the
   latter only for a coded layer) are written only on success. */
ZelInt32 ZelVp9EncodeSLyr_(ZelVp9Encoder *encoder, ZelVp9EncSLyrData *sLyrData, ZelVp9EncoderAcquireBufferFn acquireBuffer,
                           ZelVp9EncoderReleaseBufferFn releaseBuffer, void *userData, ZelUint32 sId, ZelUint32 *bitsOut,
                           ZelUint32 *overheadBitsOut);

/* Books a coded layer's bits (its coded bits and overhead) in its rate controller: the temporal
   layer's average index, last bits and last index, the share check of temporal layer 0, the
   snapshot after scene changes of synthetic content, and the buffer (FrameBased1) or the bit sum
   (FrameBased2). 0, or 26 for another method, nothing changed. */
ZelInt32 ZelRCUpdateForVp9(ZelRC *rc, const ZelVp9EncSLyrData *sLyrData, ZelUint32 bits);

/* The write pass's pool job on a ZelVp9EncTileTask (the headers first on tile 0), for a layer
   without symbol counts (speed level 3); with counts each tile's task decides, counts and writes
   its tile in one pass, its waits inside. */
void ZelVp9WriteTile_(void *task);

#ifdef __cplusplus
}
#endif

#endif
