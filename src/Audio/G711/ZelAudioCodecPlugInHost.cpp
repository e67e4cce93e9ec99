// Stand-ins for the host calls until the client media session hosts the plug-ins: nothing is
// sent or delivered (unless the header carries a frame callback, which takes the packet or frame
// as the session would hand it on), times are unknown, losses are not counted, no payload type
// and no plug-in is registered. They are weak definitions, so
// that the session's own definitions replace them wherever both are linked.
#include <cstdint>

#include "Audio/G711/ZelAudioCodecPlugIn.h"

extern "C" {

__attribute__((weak)) ZelInt32 ZelClientPlugInHostSendEncodedFrame(ZelClientPlugInHost *context, ZelDataBuffer *buffer,
                                                                   const ZelClientEncodedPacketInfo *info, ZelUintPtr word,
                                                                   ZelUint8)
{
    if (context->frameCallback == nullptr) return 0;
    return reinterpret_cast<ZelClientPlugInHostEncodedFrameCallback>(context->frameCallback)(context, buffer, info, word);
}

__attribute__((weak)) void ZelClientPlugInHostDeliverFrame(ZelClientPlugInHost *context, const ZelMediaFrame *frame,
                                                           ZelUintPtr word)
{
    if (context->frameCallback != nullptr)
        reinterpret_cast<ZelClientPlugInHostDecodedFrameCallback>(context->frameCallback)(frame, word);
}

__attribute__((weak)) ZelInt64 ZelClientPlugInHostGetTimeFromRtpTimestamp(ZelClientPlugInHost *, ZelUint32)
{
    return INT64_MAX;
}

__attribute__((weak)) ZelInt64 ZelClientPlugInHostGetElapsedTime(ZelClientPlugInHost *, ZelUint32) { return 0; }

__attribute__((weak)) void ZelClientPlugInHostAddLostPackets(ZelClientPlugInHost *, ZelInt32) {}

__attribute__((weak)) void ZelClientPlugInHostAddConcealedPackets(ZelClientPlugInHost *, ZelInt32) {}

__attribute__((weak)) ZelUint8 ZelClientPlugInHostGetPayloadType(ZelClientPlugInHost *) { return 255; }

__attribute__((weak)) ZelBool ZelClientPlugInHostHasFrameCallback(const ZelClientPlugInHost *context)
{
    return context->frameCallback != nullptr;
}

__attribute__((weak)) const ZelAudioEncoderPlugIn *ZelClientSenderLookupEncoder(void *, const ZelMedia *, ZelUintPtr *)
{
    return nullptr;
}

__attribute__((weak)) const ZelAudioDecoderPlugIn *ZelClientReceiverLookupDecoder(void *, const ZelMedia *, ZelUintPtr *)
{
    return nullptr;
}

} // extern "C"
