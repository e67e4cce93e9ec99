#include "Video/Vp9/Codec/Decoder/ZelVp9Decoder.h"

extern "C" {

ZelVp9DecCfg *ZelVp9DecCfgConstruct(ZelVp9DecCfg *cfg)
{
    cfg->maxThreads = 1;
    cfg->maxSLyrs = 1;
    return cfg;
}

void ZelVp9DecCfgSetMaxThreads(ZelVp9DecCfg *cfg, ZelUint32 threads) { cfg->maxThreads = threads; }
void ZelVp9DecCfgSetMaxSLyrs(ZelVp9DecCfg *cfg, ZelUint32 layers) { cfg->maxSLyrs = layers; }
void ZelVp9DecCfgDestruct(ZelVp9DecCfg *) {}

// The decoder calls until the VP9 decoding layers land.
__attribute__((weak)) ZelVp9Decoder *ZelVp9DecoderConstruct(ZelVp9Decoder *decoder, const ZelVp9DecCfg *cfg,
                                                           ZelThreadPool *pool, ZelAllocator *allocator)
{
    decoder->cfg = *cfg;
    decoder->pool = pool;
    decoder->allocator = allocator;
    decoder->impl = nullptr;
    return decoder;
}

__attribute__((weak)) void ZelVp9DecoderDestruct(ZelVp9Decoder *) {}

__attribute__((weak)) ZelInt32 ZelVp9DecoderDecode(ZelVp9Decoder *, const ZelDataBuffer *, ZelUint32, ZelUint8, ZelUint8,
                                                   ZelDecodedImageInfo *)
{
    return ZEL_VP9_STATUS_InvalidCodec;
}

__attribute__((weak)) void ZelVp9DecoderFrameReset(ZelVp9Decoder *) {}

__attribute__((weak)) ZelInt32 ZelVp9DecoderGetVideoFrame(ZelVp9Decoder *, ZelUint32, ZelVideoFrame *,
                                                          ZelDecodedImageInfo *, ZelBool *more)
{
    *more = false;
    return ZEL_VP9_STATUS_InvalidCodec;
}

__attribute__((weak)) ZelUint32 ZelVp9DecoderGetSLyrWidth(ZelVp9Decoder *, ZelUint32) { return 0; }
__attribute__((weak)) ZelUint32 ZelVp9DecoderGetSLyrHeight(ZelVp9Decoder *, ZelUint32) { return 0; }

} // extern "C"
