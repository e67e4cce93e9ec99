// SEI NAL units in the decoder: every message of the unit read in turn into the decoder record
// (scalability information and the layer table built from it, layers not present, scalable
// nesting, TL0 picture index, temporal-level switching points, display orientation) and the
// codec version the encoder announces in user data.
#ifndef ZEL_VIDEO_H264_CODEC_DECODER_SEI_H
#define ZEL_VIDEO_H264_CODEC_DECODER_SEI_H

#include "Utils/ZelTypes.h"
#include "Video/H264/Codec/Decoder/ZelH264DecContext.h"
#include "Video/H264/Codec/Decoder/ZelH264Decoder.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Longest part of a codec-version message's text that its log line shows. */
#define ZEL_H264_DEC_SEI_LOG_TEXT_MAX 64u

/* The SEI messages of the RBSP that the context's reader holds (its size the RBSP's length),
   under the decoder's mutex. 0; 49 at a message of an unsupported type; 51 at an invalid message
   (logged), or a message header that does not fit the RBSP; 60 at a codec version of 6 or more.
   Messages before the one that ends the unit keep their effect; those after it are not read. */
ZelH264Status ZelDecodeSei(ZelH264Decoder *decoder, ZelH264DecContext *ctx);

/* A user-data-unregistered payload: when its identifier is the codec version's and its text
   holds a colon, the number before the colon (decimal, 0x hexadecimal or 0 octal) becomes the
   decoder's codec version (0 means 2). 60 for a version of 6 or more (the version kept), else
   0, also for data that is not a codec version. */
ZelH264Status ZelH264DecoderGetTesmoCodecVersionNumberFromSei(ZelH264Decoder *decoder, const ZelUint8 *uuid,
                                                              const ZelUint8 *text, ZelUint32 length);

#ifdef __cplusplus
}
#endif

#endif
