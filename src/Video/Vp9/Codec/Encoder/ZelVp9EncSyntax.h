// The uncompressed header of one VP9 frame of one spatial layer, written field by field with the
// plain bit writer from the layer's frame header and its size and tile layout (its frame size, render size and tile fields). The writer decides
// nothing: it serialises profile 0, 8-bit 4:2:0 frames whose render size is their coded size,
// whose reset_frame_context is 0 and whose error-resilient frames neither refresh nor adapt their
// context, and stops the process on a header that breaks those choices.
#ifndef ZEL_VIDEO_VP9_CODEC_ENCODER_VP9_ENC_SYNTAX_H
#define ZEL_VIDEO_VP9_CODEC_ENCODER_VP9_ENC_SYNTAX_H

#include "Utils/ZelBitstreamInline.h"
#include "Video/Vp9/Codec/Common/ZelVp9Types.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9EncLayer.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The longest uncompressed header in bytes (471 bits: an intra-only frame with every loop-filter
   delta, quantiser delta and segment feature sent and eight tile-column increments). */
#define ZEL_VP9_UNCOMPRESSED_HDR_MAX_BYTES 59

/* Writes the header from the writer's position (the start of the frame). intraOnly: an inter frame
   of an upper spatial layer predicted only from the lower layer, whose size is therefore sent
   explicitly. The last 16 bits written are header_size_in_bytes, which the caller rewrites once
   the compressed header is known (ZelVp9HdrPatchHeaderSize_). 0, or 14 (nothing written) when the
   buffer from the position cannot hold the longest header and the writer's slack. */
ZelInt32 ZelVp9HdrWriteUncompressedHdr_(const ZelVp9Hdr *x, const ZelVp9EncSLyrData *sLyrData, ZelBitstream *bs,
                                        ZelBool intraOnly);
/* Rewrites the 16 bits at bit position bitPos (the header_size_in_bytes field) with size. */
void ZelVp9HdrPatchHeaderSize_(ZelBitstream *bs, ZelUint32 bitPos, ZelUint16 size);

#ifdef __cplusplus
}
#endif

#endif
