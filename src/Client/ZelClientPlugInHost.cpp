// The host calls that encoder plug-ins make into the sender and decoder plug-ins into the
// receiver that made them, the video decoders' requests and counts among them, installed while
// the client module is up.
#include <atomic>

#include "Audio/G711/ZelAudioCodecPlugIn.h"
#include "Client/ZelClient.h"
#include "Client/ZelClientReceiver.h"
#include "Client/ZelClientSender.h"
#include "Video/PlugIn/Client/ZelVideoEncoderPlugIn.h"

namespace {

// An encoder's packet: to the plug-in that composes it when it asked for it, else to the sender.
ZelInt32 SendEncodedFrame(ZelClientPlugInHost *context, ZelDataBuffer *buffer, const ZelClientEncodedPacketInfo *info, ZelUintPtr word,
                          ZelUint8 reconfigured)
{
    if (context->frameCallback != nullptr)
        return reinterpret_cast<ZelClientPlugInHostEncodedFrameCallback>(context->frameCallback)(context, buffer, info, word);
    return ZelClientSenderSendEncodedFrame(static_cast<ZelClientSender *>(context->host), buffer, info, word, reconfigured);
}

// The payload type that a media connection gives a codec; 255 when it has none. Under the
// connection's mutex, which nests inside its sender's or receiver's.
ZelUint8 PayloadTypeOn(const ZelMediaConnection *connection, const ZelMedia *media)
{
    ZelUint8 type = 255;
    if (connection != nullptr && connection->impl != nullptr) {
        ZelMediaConnectionImpl *c = connection->impl;
        ZelMutexLock(&c->mutex);
        const ZelUint *found = ZelUnordered_ZelMedia__ZelUintGet(&c->localConnection.mediaToPayloadType, media);
        if (found != nullptr && *found < 255) type = static_cast<ZelUint8>(*found);
        ZelMutexUnlock(&c->mutex);
    }
    return type;
}

// The payload type the host's connection gives the plug-in's codec. Encoders ask it of their
// sender; a composing decoder (RED) asks it of the inner decoders it made on its receiver, to
// find the one for a block's payload type.
ZelUint8 GetPayloadType(ZelClientPlugInHost *context)
{
    if (context->host == nullptr) return 255;
    if (*static_cast<const ZelUint32 *>(context->host) == ZEL_CLIENTRECEIVER_HostKind) {
        auto *receiver = static_cast<ZelClientReceiver *>(context->host);
        ZelMutexLock(&receiver->mutex);
        const ZelUint8 type = PayloadTypeOn(receiver->connection, &context->media);
        ZelMutexUnlock(&receiver->mutex);
        return type;
    }
    auto *sender = static_cast<ZelClientSender *>(context->host);
    ZelMutexLock(&sender->mutex);
    const ZelUint8 type = PayloadTypeOn(sender->connection, &context->media);
    ZelMutexUnlock(&sender->mutex);
    return type;
}

const ZelAudioEncoderPlugIn *LookupEncoder(void *sender, const ZelMedia *media, ZelUintPtr *value)
{
    return ZelClientSenderLookupEncoderFor_(static_cast<ZelClientSender *>(sender), media, value);
}

// A decoder's frame: to the plug-in that composes it when it asked for it, else to the receiver.
void DeliverFrame(ZelClientPlugInHost *context, const ZelMediaFrame *frame, ZelUintPtr word)
{
    if (context->frameCallback != nullptr) {
        reinterpret_cast<ZelClientPlugInHostDecodedFrameCallback>(context->frameCallback)(frame, word);
        return;
    }
    ZelClientReceiverProcessMedia(static_cast<ZelClientReceiver *>(context->host), frame);
}

void AddLostPackets(ZelClientPlugInHost *context, ZelInt32 count)
{
    ZelClientReceiverAddLostPackets(static_cast<ZelClientReceiver *>(context->host), count);
}

void AddConcealedPackets(ZelClientPlugInHost *context, ZelInt32 count)
{
    ZelClientReceiverAddConcealedPackets(static_cast<ZelClientReceiver *>(context->host), count);
}

const ZelAudioDecoderPlugIn *LookupDecoder(void *receiver, const ZelMedia *media, ZelUintPtr *value)
{
    return static_cast<const ZelAudioDecoderPlugIn *>(ZelClientReceiverLookupDecoderFor_(static_cast<ZelClientReceiver *>(receiver), media, value));
}

ZelClientReceiver *ReceiverOf(ZelClientPlugInHost *context) { return static_cast<ZelClientReceiver *>(context->host); }

// The wall-clock time of a timestamp, from the receiver's last sender report.
ZelInt64 GetTimeFromRtpTimestamp(ZelClientPlugInHost *context, ZelUint32 rtpTimestamp)
{
    return ZelClientReceiverGetTimeFromRtpTimestamp(ReceiverOf(context), rtpTimestamp);
}

// The receiver's running media time, stepped at the clock rate of the decoder's own codec.
ZelInt64 GetElapsedTime(ZelClientPlugInHost *context, ZelUint32 rtpTimestamp)
{
    return ZelClientReceiverGetElapsedTime(ReceiverOf(context), rtpTimestamp, ZelMediaGetImpl(&context->media)->clockRate);
}

constexpr ZelClientPlugInHostCalls kCalls = {
    SendEncodedFrame, DeliverFrame,  GetTimeFromRtpTimestamp, GetElapsedTime, AddLostPackets, AddConcealedPackets,
    GetPayloadType,   LookupEncoder, LookupDecoder,
};

// What only video decoders ask of their receiver: its requests to the far end and its counts.
void FrameDisplayed(ZelClientPlugInHost *context, ZelBool interpolated)
{
    ZelClientReceiverFrameDisplayed(ReceiverOf(context), interpolated != 0 ? 1 : 0);
}
void AddPacketStat(ZelClientPlugInHost *context, ZelUint32 packetClass, ZelUint32 bytes)
{
    ZelClientReceiverAddPacketStat(ReceiverOf(context), packetClass, static_cast<ZelInt32>(bytes));
}
void *GetThreadPool(ZelClientPlugInHost *context) { return ZelClientReceiverGetThreadPool(ReceiverOf(context)); }
void SendFir(ZelClientPlugInHost *context) { ZelClientReceiverSendFir(ReceiverOf(context)); }
void ClearFir(ZelClientPlugInHost *context) { ZelClientReceiverClearFir(ReceiverOf(context)); }
ZelBool SendNack(ZelClientPlugInHost *context, ZelUint16 sequenceNumber) { return ZelClientReceiverSendNack(ReceiverOf(context), sequenceNumber); }
void ClearNack(ZelClientPlugInHost *context, ZelUint16 sequenceNumber) { (void)ZelClientReceiverClearNack(ReceiverOf(context), sequenceNumber); }
ZelBool IsNackRequested(ZelClientPlugInHost *context, ZelUint16 sequenceNumber)
{
    return ZelClientReceiverIsNackRequested(ReceiverOf(context), sequenceNumber);
}

constexpr ZelClientVideoPlugInHostCalls kVideoCalls = {
    FrameDisplayed, AddPacketStat, GetThreadPool, SendFir, ClearFir, SendNack, ClearNack, IsNackRequested,
};

// What was installed before the module came up, put back when it goes.
std::atomic<const ZelClientPlugInHostCalls *> gPrevious{nullptr};
std::atomic<const ZelClientVideoPlugInHostCalls *> gPreviousVideo{nullptr};

} // namespace

extern "C" {

ZelBool ZelClientPlugInHostInstall_(void)
{
    gPrevious.store(ZelClientPlugInHostSetCalls_(&kCalls));
    gPreviousVideo.store(ZelClientVideoPlugInHostSetCalls_(&kVideoCalls));
    return true;
}

void ZelClientPlugInHostUninstall_(void)
{
    const ZelClientPlugInHostCalls *previous = gPrevious.exchange(nullptr);
    // Only our own table is taken out: a test double installed meanwhile stays.
    const ZelClientPlugInHostCalls *current = ZelClientPlugInHostSetCalls_(previous);
    if (current != &kCalls) ZelClientPlugInHostSetCalls_(current);
    const ZelClientVideoPlugInHostCalls *previousVideo = gPreviousVideo.exchange(nullptr);
    const ZelClientVideoPlugInHostCalls *currentVideo = ZelClientVideoPlugInHostSetCalls_(previousVideo);
    if (currentVideo != &kVideoCalls) ZelClientVideoPlugInHostSetCalls_(currentVideo);
}

} // extern "C"
