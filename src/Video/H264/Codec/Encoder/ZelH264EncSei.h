// The encoder's SEI messages: one complete SEI NAL unit of a requested payload type, either the
// scalability information of the current layer structure (payload type 24) or the codec-version
// message (user data unregistered, payload type 5, identified by "TesmoCodecVerNum"), which the
// plug-in sends in front of intra pictures and the receiving decoder reads the codec version
// back from.
#ifndef ZEL_VIDEO_H264_CODEC_ENCODER_H264_ENC_SEI_H
#define ZEL_VIDEO_H264_CODEC_ENCODER_H264_ENC_SEI_H

#include <stddef.h>

#include "Os/ZelDataBuffer.h"
#include "Utils/ZelBitstreamInline.h"
#include "Utils/ZelTypes.h"
#include "Utils/ZelUtils.h"
#include "Video/H264/Codec/Encoder/ZelH264Encoder.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Writes the SEI NAL unit of payloadType (5 or 24) at the buffer's data, from its start: the
   start code when the configuration's annexB is set, the header byte 0x06, the payloadType byte,
   the payload with its payloadSize, rbsp_trailing_bits, escaped behind the start code. The
   buffer's length becomes the bytes written. Under the configuration mutex (recursive: a caller
   may hold it). 0; 6 for a NULL encoder; 51 (ZEL_H264_STATUS_InvalidSei) for a payload type not
   listed here, or when a payload record cannot be made or its writer refuses it; 12 when the
   message does not fit the buffer's capacity; 4 when a shared buffer cannot be made its own. On
   a failure the buffer's length stays as it was. */
ZelUint ZelH264EncoderGetSei_(ZelH264Encoder *encoder, ZelUint payloadType, ZelDataBuffer *buffer);

/* The codec-version payload (payloadSize byte, the 16-byte identifier, the value text) at bs,
   which must have room for 17 + 255 + 4 bytes; logs it (debug). The bits written; 0 when the
   user-data record cannot be made (nothing is then written). */
ZelUint ZelH264EncoderPutTesmoCodecVersionNumberInSei(const ZelH264Encoder *encoder, ZelBitstream *bs);

/* The value text of the codec-version message: activeCodecVersion as "%d:", then the version's
   bytes as "%d.%d.%d.%d", most significant first ("2:1.2.3.4"). Its length; text holds at most
   size - 1 characters and a terminating zero. */
size_t ZelH264EncoderFormatCodecVersion_(ZelUint activeCodecVersion, ZelVersion version, char *text, size_t size);

/* Fills the encoder's scalability-information record from its current layers: numSQLyrs x L
   entries, L the temporal levels per SQ layer of the configuration's temporalMode (1 for modes 0
   and 1, 3 for 2, 4 for 3 and 4). The record is made (or remade for another entry count) from
   the encoder's allocator and freed at destruction. 0; 51 when it cannot be made (the encoder
   then holds none). */
ZelUint ZelH264EncoderFillScalabilityInfo_(ZelH264Encoder *encoder);

/* L of a temporalMode value, as above. */
ZelUint ZelH264EncoderSeiTemporalLevels_(ZelUint temporalMode);

#ifdef __cplusplus
}
#endif

#endif
