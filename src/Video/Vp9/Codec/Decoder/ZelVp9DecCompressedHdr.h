// The compressed header: the frame's transform and reference modes and the probability updates,
// read with the boolean decoder into the frame's working probabilities.
#ifndef ZEL_VIDEO_VP9_CODEC_DECODER_VP9_DEC_COMPRESSED_HDR_H
#define ZEL_VIDEO_VP9_CODEC_DECODER_VP9_DEC_COMPRESSED_HDR_H

#include "Video/Vp9/Codec/Common/ZelVp9Types.h"
#include "Video/Vp9/Codec/Decoder/ZelVp9DecCabac.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Coded delta -> distance from the old probability, before recentring. */
extern const ZelUint8 ZelVp9InvMapTable[255];

/* One conditional update of a probability: a flag of probability 252, then the sub-exponential
   delta recentred around the old value. Returns the new (or unchanged) probability. */
ZelUint8 ZelVp9DiffUpdateProb_(ZelVp9DecCabac *cabac, ZelUint8 prob);

/* Reads tx_mode, reference_mode with the compound references, and every probability update of
   the header into fc, which holds a copy of the frame's saved context. Always 0: a short
   partition reads as zeros, which mean "no update". */
ZelInt32 ZelVp9HdrReadCompressedHdr_(ZelVp9Hdr *hdr, ZelVp9FrameContext *fc, ZelVp9DecCabac *cabac);

#ifdef __cplusplus
}
#endif

#endif
