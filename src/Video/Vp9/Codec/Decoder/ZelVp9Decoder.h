// The VP9 decoder as the VP9 SVC decoder plug-in drives it: a configuration (threads, spatial
// layers), one assembled layer picture per decode call, the picture of a spatial layer taken out
// after its frame completes, and a reset that drops the frame in progress. Until the VP9 decoding
// layers land, the calls past the configuration are stand-ins (weak): the decoder is made but
// decodes nothing ("Invalid codec"); a program that links a decoder of its own replaces them.
#ifndef ZEL_VIDEO_VP9_CODEC_DECODER_VP9_DECODER_H
#define ZEL_VIDEO_VP9_CODEC_DECODER_VP9_DECODER_H

#include "Os/ZelDataBuffer.h"
#include "Os/ZelMemory.h"
#include "Os/ZelThreadPool.h"
#include "Video/CodecCommon/ZelDecodedImgInfo.h"
#include "Video/Common/ZelVideoFrame.h"
#include "Video/Vp9/Codec/Common/ZelVp9Types.h"

extern "C" {

typedef struct ZelVp9DecCfg {
    ZelUint32 maxThreads;
    ZelUint32 maxSLyrs;
} ZelVp9DecCfg;

ZelVp9DecCfg *ZelVp9DecCfgConstruct(ZelVp9DecCfg *cfg);
void ZelVp9DecCfgSetMaxThreads(ZelVp9DecCfg *cfg, ZelUint32 threads);
void ZelVp9DecCfgSetMaxSLyrs(ZelVp9DecCfg *cfg, ZelUint32 layers);
void ZelVp9DecCfgDestruct(ZelVp9DecCfg *cfg);

typedef struct ZelVp9Decoder {
    ZelVp9DecCfg cfg;
    ZelThreadPool *pool; /* tile decoding; may be null */
    ZelAllocator *allocator;
    void *impl; /* the decoding layers' state */
} ZelVp9Decoder;

/* Null when the decoder cannot be made; nothing is held then. */
ZelVp9Decoder *ZelVp9DecoderConstruct(ZelVp9Decoder *decoder, const ZelVp9DecCfg *cfg, ZelThreadPool *pool,
                                      ZelAllocator *allocator);
void ZelVp9DecoderDestruct(ZelVp9Decoder *decoder);
/* unit: one assembled layer picture followed by at least 512 zero bytes (its length excludes them). */
ZelInt32 ZelVp9DecoderDecode(ZelVp9Decoder *decoder, const ZelDataBuffer *unit, ZelUint32 rtpTimestamp,
                             ZelUint8 temporalLevel, ZelUint8 spatialLevel, ZelDecodedImageInfo *info);
void ZelVp9DecoderFrameReset(ZelVp9Decoder *decoder);
/* frame: an empty frame that receives the picture; *more says whether another image follows. */
ZelInt32 ZelVp9DecoderGetVideoFrame(ZelVp9Decoder *decoder, ZelUint32 spatialLayer, ZelVideoFrame *frame,
                                    ZelDecodedImageInfo *info, ZelBool *more);
ZelUint32 ZelVp9DecoderGetSLyrWidth(ZelVp9Decoder *decoder, ZelUint32 spatialLayer);
ZelUint32 ZelVp9DecoderGetSLyrHeight(ZelVp9Decoder *decoder, ZelUint32 spatialLayer);

} // extern "C"

#endif
