// The host calls that every plug-in makes. The client module installs the client media
// session's calls when it comes up, and a test double may install its own, through
// ZelClientPlugInHostSetCalls_ (one table, read atomically, so that plug-in threads may call
// while it is installed). With none installed, a frame goes to the instance's frame callback (or
// nowhere), the lookups find no plug-in, the times are INT64_MAX and 0, the payload type 255,
// and the packet counts are dropped.
#include <atomic>
#include <cstdint>

#include "Audio/G711/ZelAudioCodecPlugIn.h"

namespace {

std::atomic<const ZelClientPlugInHostCalls *> gCalls{nullptr};

// The installed entry for `member`, or null.
template <class F>
F Installed(F ZelClientPlugInHostCalls::*member)
{
    const ZelClientPlugInHostCalls *calls = gCalls.load(std::memory_order_acquire);
    return calls != nullptr ? calls->*member : nullptr;
}

} // namespace

extern "C" {

const ZelClientPlugInHostCalls *ZelClientPlugInHostSetCalls_(const ZelClientPlugInHostCalls *calls)
{
    return gCalls.exchange(calls, std::memory_order_acq_rel);
}

ZelInt32 ZelClientPlugInHostSendEncodedFrame(ZelClientPlugInHost *context, ZelDataBuffer *buffer,
                                             const ZelClientEncodedPacketInfo *info, ZelUintPtr word, ZelUint8 reconfigured)
{
    if (auto f = Installed(&ZelClientPlugInHostCalls::sendEncodedFrame)) return f(context, buffer, info, word, reconfigured);
    if (context->frameCallback == nullptr) return 0;
    return reinterpret_cast<ZelClientPlugInHostEncodedFrameCallback>(context->frameCallback)(context, buffer, info, word);
}

void ZelClientPlugInHostDeliverFrame(ZelClientPlugInHost *context, const ZelMediaFrame *frame, ZelUintPtr word)
{
    if (auto f = Installed(&ZelClientPlugInHostCalls::deliverFrame)) return f(context, frame, word);
    if (context->frameCallback != nullptr)
        reinterpret_cast<ZelClientPlugInHostDecodedFrameCallback>(context->frameCallback)(frame, word);
}

ZelInt64 ZelClientPlugInHostGetTimeFromRtpTimestamp(ZelClientPlugInHost *context, ZelUint32 rtpTimestamp)
{
    if (auto f = Installed(&ZelClientPlugInHostCalls::getTimeFromRtpTimestamp)) return f(context, rtpTimestamp);
    return INT64_MAX;
}

ZelInt64 ZelClientPlugInHostGetElapsedTime(ZelClientPlugInHost *context, ZelUint32 rtpTimestamp)
{
    if (auto f = Installed(&ZelClientPlugInHostCalls::getElapsedTime)) return f(context, rtpTimestamp);
    return 0;
}

void ZelClientPlugInHostAddLostPackets(ZelClientPlugInHost *context, ZelInt32 count)
{
    if (auto f = Installed(&ZelClientPlugInHostCalls::addLostPackets)) f(context, count);
}

void ZelClientPlugInHostAddConcealedPackets(ZelClientPlugInHost *context, ZelInt32 count)
{
    if (auto f = Installed(&ZelClientPlugInHostCalls::addConcealedPackets)) f(context, count);
}

ZelUint8 ZelClientPlugInHostGetPayloadType(ZelClientPlugInHost *context)
{
    if (auto f = Installed(&ZelClientPlugInHostCalls::getPayloadType)) return f(context);
    return 255;
}

ZelBool ZelClientPlugInHostHasFrameCallback(const ZelClientPlugInHost *context) { return context->frameCallback != nullptr; }

const ZelAudioEncoderPlugIn *ZelClientSenderLookupEncoder(void *sender, const ZelMedia *media, ZelUintPtr *value)
{
    if (auto f = Installed(&ZelClientPlugInHostCalls::lookupEncoder)) return f(sender, media, value);
    return nullptr;
}

const ZelAudioDecoderPlugIn *ZelClientReceiverLookupDecoder(void *receiver, const ZelMedia *media, ZelUintPtr *value)
{
    if (auto f = Installed(&ZelClientPlugInHostCalls::lookupDecoder)) return f(receiver, media, value);
    return nullptr;
}

} // extern "C"
