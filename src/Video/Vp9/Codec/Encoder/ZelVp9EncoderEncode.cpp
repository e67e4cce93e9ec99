// The encode call until the VP9 coding layers land: weak, so that the coding layers' (and the
// tests' scripted encoder's) definition replaces it wherever both are linked.
#include "Video/Vp9/Codec/Encoder/ZelVp9Encoder.h"

extern "C" {

__attribute__((weak)) ZelInt32 ZelVp9EncoderEncodeFromVideoFrame(ZelVp9Encoder *, const ZelInt32[3], const ZelVideoFrame *,
                                                                  ZelVp9EncoderAcquireBufferFn, ZelVp9EncoderReleaseBufferFn,
                                                                  void *, const ZelInt32[3])
{
    return ZEL_VP9_STATUS_InvalidCodec;
}

} // extern "C"
