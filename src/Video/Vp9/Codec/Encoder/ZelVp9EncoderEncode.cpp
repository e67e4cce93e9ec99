// The encode call. Until the coding layers land the encoder codes nothing ("Invalid codec"); a
// program may set an encode function of its own (a scripted encoder for the plug-in's tests).
#include <atomic>

#include "Video/Vp9/Codec/Encoder/ZelVp9Encoder.h"

namespace {

std::atomic<ZelVp9EncoderEncodeFn> gEncode{nullptr};

} // namespace

extern "C" {

void ZelVp9EncoderSetEncodeFunction(ZelVp9EncoderEncodeFn encode) { gEncode.store(encode, std::memory_order_release); }

ZelInt32 ZelVp9EncoderEncodeFromVideoFrame(ZelVp9Encoder *encoder, const ZelInt32 frameTypes[3], const ZelVideoFrame *frame,
                                           ZelVp9EncoderAcquireBufferFn acquireBuffer, ZelVp9EncoderReleaseBufferFn releaseBuffer,
                                           void *userData, const ZelInt32 layerModes[3])
{
    if (ZelVp9EncoderEncodeFn encode = gEncode.load(std::memory_order_acquire))
        return encode(encoder, frameTypes, frame, acquireBuffer, releaseBuffer, userData, layerModes);
    return ZEL_VP9_STATUS_InvalidCodec;
}

} // extern "C"
