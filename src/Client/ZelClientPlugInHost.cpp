// The host calls that encoder plug-ins make into the sender and decoder plug-ins into the
// receiver that made them, installed while the client module is up. Calls the client does not
// answer yet keep the plug-in layer's stand-ins.
#include <atomic>

#include "Audio/G711/ZelAudioCodecPlugIn.h"
#include "Client/ZelClient.h"
#include "Client/ZelClientReceiver.h"
#include "Client/ZelClientSender.h"

namespace {

// An encoder's packet: to the plug-in that composes it when it asked for it, else to the sender.
ZelInt32 SendEncodedFrame(ZelClientPlugInHost *context, ZelDataBuffer *buffer, const ZelClientEncodedPacketInfo *info, ZelUintPtr word,
                          ZelUint8 reconfigured)
{
    if (context->frameCallback != nullptr)
        return reinterpret_cast<ZelClientPlugInHostEncodedFrameCallback>(context->frameCallback)(context, buffer, info, word);
    return ZelClientSenderSendEncodedFrame(static_cast<ZelClientSender *>(context->host), buffer, info, word, reconfigured);
}

// The payload type the sender's connection gives the plug-in's codec; 255 when it has none.
ZelUint8 GetPayloadType(ZelClientPlugInHost *context)
{
    auto *sender = static_cast<ZelClientSender *>(context->host);
    ZelUint8 type = 255;
    ZelMutexLock(&sender->mutex);
    if (sender->connection != nullptr && sender->connection->impl != nullptr) {
        ZelMediaConnectionImpl *c = sender->connection->impl;
        ZelMutexLock(&c->mutex);
        const ZelUint *found = ZelUnordered_ZelMedia__ZelUintGet(&c->localConnection.mediaToPayloadType, &context->media);
        if (found != nullptr && *found < 255) type = static_cast<ZelUint8>(*found);
        ZelMutexUnlock(&c->mutex);
    }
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

constexpr ZelClientPlugInHostCalls kCalls = {
    SendEncodedFrame, DeliverFrame,   nullptr,       nullptr, AddLostPackets, AddConcealedPackets,
    GetPayloadType,   LookupEncoder,  LookupDecoder,
};

// What was installed before the module came up, put back when it goes.
std::atomic<const ZelClientPlugInHostCalls *> gPrevious{nullptr};

} // namespace

extern "C" {

ZelBool ZelClientPlugInHostInstall_(void)
{
    gPrevious.store(ZelClientPlugInHostSetCalls_(&kCalls));
    return true;
}

void ZelClientPlugInHostUninstall_(void)
{
    const ZelClientPlugInHostCalls *previous = gPrevious.exchange(nullptr);
    // Only our own table is taken out: a test double installed meanwhile stays.
    const ZelClientPlugInHostCalls *current = ZelClientPlugInHostSetCalls_(previous);
    if (current != &kCalls) ZelClientPlugInHostSetCalls_(current);
}

} // extern "C"
