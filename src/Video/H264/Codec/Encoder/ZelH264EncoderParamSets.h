// The encoder's parameter sets: one sequence parameter set per SQ layer (its id is the SQ layer
// index; a subset SPS for the scalable profiles) carrying the sample aspect ratio in its VUI when
// it is not 1:1, one picture parameter set per SQ layer, two with the NonRSingle decoding loop
// (the second for pictures above temporal level 0), numbered in SQ-layer order; their NAL units
// kept in buffers for the plug-in; the header fields of each layer that the syntax writers read;
// and each upper layer's inter-layer state. Built by the encoder's rebuild, released with the SQ
// layers.
#ifndef ZEL_VIDEO_H264_CODEC_ENCODER_H264_ENCODER_PARAM_SETS_H
#define ZEL_VIDEO_H264_CODEC_ENCODER_H264_ENCODER_PARAM_SETS_H

#include "Os/ZelDataBuffer.h"
#include "Video/H264/Codec/Encoder/ZelH264Encoder.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes of the getters. */
#define ZEL_H264_ENC_STATUS_BAD_SQ_LAYER 9u
#define ZEL_H264_ENC_STATUS_BUFFER_TOO_SMALL 12u
#define ZEL_H264_ENC_STATUS_TOO_MANY_PPS 13u

/* Initialises the SPS and PPS records and the header fields of SQ layer sqLyr, whose size,
   grid, reference counts and links the rebuild has set (every layer below it sized too). */
void ZelH264EncoderInitLayerParamSets_(ZelH264Encoder *encoder, ZelUint sqLyr);
/* For every SQ layer: the inter-layer state of the layers above the base, and the parameter-set
   NAL units written into their buffers. 0, 4 (memory; the buffers made are kept for the release)
   or 14 (a spatial mode other than OneToOne or OneToTwo). */
ZelUint ZelH264EncoderBuildParamSetNals_(ZelH264Encoder *encoder);
/* Releases the parameter-set buffers and clears the records of every SQ layer. */
void ZelH264EncoderReleaseParamSets_(ZelH264Encoder *encoder);

/* Writes the SPS NAL unit of SQ layer sqLyr (escaped, with a start code when the configuration's
   annexB is set) into buffer, whose length becomes the bytes written. 6 for a NULL encoder, 9
   for a layer the encoder does not have, 12 when the NAL unit does not fit the buffer's
   capacity (the buffer unchanged), 4 when a shared buffer cannot be made its own. */
ZelUint ZelH264EncoderGetSps(ZelH264Encoder *encoder, ZelUint sqLyr, ZelDataBuffer *buffer);
/* Writes the PPS NAL units of SQ layer sqLyr, one per buffer of buffers (an array of
   ZEL_H264_ENC_MAX_PPS_PER_SQ_LAYER buffers), and gives their number in count. Each takes transform_8x8_mode_flag from the quality layer's
   transformSelection. 6, 9, 12 and 4 as for the SPS; 13 when a seventh would be written. */
ZelUint ZelH264EncoderGetPpss(ZelH264Encoder *encoder, ZelUint sqLyr, ZelDataBuffer *buffers, ZelUint *count);
/* Writes the prefix NAL unit of SQ layer 0's current picture into buffer. 6, 12 and 4 as for
   the SPS. */
ZelUint ZelH264EncoderGetPrefixNal(ZelH264Encoder *encoder, ZelDataBuffer *buffer);

#ifdef __cplusplus
}
#endif

#endif
