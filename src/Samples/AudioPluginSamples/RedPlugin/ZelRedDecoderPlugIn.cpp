/*
 * Unpacks RED packets and passes their blocks to inner decoders, one for each media bound to the
 * RED media. ReceiveFrame drops late packets and parses the payload into blocks, ProcessFrames
 * uses the gap since the last sequence number to choose which blocks are still needed, and Decode
 * presents each of those to the matching inner decoder as if it had come in its own packet.
 * lastSequence ties the calls together, so packets must pass through ReceiveFrame one at a time.
 */
#include <strings.h>

#include <algorithm>

#include "Os/ZelLog.h"
#include "Samples/AudioPluginSamples/RedPlugin/ZelRedPlugIn.h"
#include "Samples/AudioPluginSamples/ZelAudioPlugInBase.h"

namespace {

namespace base = zel::audioplugin;

constexpr const char *kFile = "Samples/AudioPluginSamples/RedPlugin/ZelRedDecoderPlugIn";
#define LOG_CAT zelRedDecoderPlugInLogCategory

// The cast relies on header being the first member of the decoder struct.
ZelRedDecoderPlugIn *Self(ZelClientPlugInHost *p) { return reinterpret_cast<ZelRedDecoderPlugIn *>(p); }
const char *Name(const ZelRedDecoderPlugIn *d) { return ZelStringCStr(&d->name); }

// Finds, checks and constructs the inner decoder for one bound media. The decoder is counted only
// once constructed, so after a failure ReleaseParts sees just the finished ones.
bool AddDecoder(ZelRedDecoderPlugIn *d, const ZelAudioPlugInSource *source, const ZelMedia *binding)
{
    const ZelMediaImpl *b = ZelMediaGetImpl(binding);
    const ZelAudioDecoderPlugIn *table = ZelClientReceiverLookupDecoder(d->owner, binding, nullptr);
    if (table == nullptr) {
        ZEL_LOG_ERROR(LOG_CAT, kFile, "No decoder plug-in registered for binding %s", ZelStringCStr(&b->name));
        return false;
    }
    // The timestamps given to inner decoders are computed in the RED stream's clock, so both
    // clocks have to agree.
    if (b->clockRate != d->sampleRate) {
        ZEL_LOG_ERROR(LOG_CAT, kFile, "RED Sample Rate of %u does not match %u %s encoder", d->sampleRate, b->clockRate,
                      ZelStringCStr(&b->name));
        return false;
    }
    ZelClientPlugInHost *inner = table->construct(source, binding, d->owner, ZelUintPtr(d), d->allocator);
    if (inner == nullptr) {
        ZEL_LOG_ERROR(LOG_CAT, kFile, "Decoder construct failure for binding %s", ZelStringCStr(&b->name));
        return false;
    }
    d->decoders[d->decoderCount++] = inner;
    return true;
}

ZelSizeT BindingCount(const ZelClientPlugInHost *header)
{
    const ZelVector_ZelMedia &bindings = ZelMediaGetImpl(&header->media)->associatedMedia;
    return ZelSizeT(bindings.end - bindings.begin);
}

// Shared by Destruct and the failure path of Construct. It reads the bindings from the header's
// media, so it must run before the instance is deleted.
void ReleaseParts(ZelRedDecoderPlugIn *d)
{
    for (ZelUint32 i = 0; i < d->decoderCount; ++i) base::ReleaseDecoder(d->decoders[i]);
    // The size has to repeat the one used in Construct, including the extra element.
    if (d->decoders != nullptr)
        ZelAllocatorDeallocate(d->allocator, d->decoders, sizeof(*d->decoders) * (BindingCount(&d->header) + 1));
    ZelRedRtpDestruct(&d->blocks);
}

ZelClientPlugInHost *Construct(const ZelAudioPlugInSource *source, const ZelMedia *media, void *owner, ZelUintPtr word,
                               ZelAllocator *allocator)
{
    auto *d = base::NewDecoder<ZelRedDecoderPlugIn>(media, ZelRedDecoderPlugInGet(), owner, "red decoder plugin", allocator);
    if (d == nullptr) return nullptr;
    d->sampleRate = ZelMediaGetImpl(media)->clockRate;
    d->tracking = false;
    d->lastSequence = 0;
    d->lastTimestamp = 0;
    d->decoderCount = 0;
    d->owner = owner;
    d->word = word;
    ZelRedRtpConstruct(&d->blocks, allocator);
    const ZelSizeT count = BindingCount(&d->header);
    // The extra element keeps the request above zero bytes when there are no bindings.
    d->decoders = static_cast<ZelClientPlugInHost **>(ZelAllocatorAllocate(allocator, sizeof(*d->decoders) * (count + 1)));
    bool ok = d->decoders != nullptr;
    if (ok && strcasecmp(ZelStringCStr(&ZelMediaGetImpl(media)->name), "red") != 0) {
        ZEL_LOG_ERROR(LOG_CAT, kFile, "No bindings for %s", Name(d));
        ok = false;
    }
    const ZelVector_ZelMedia &bindings = ZelMediaGetImpl(&d->header.media)->associatedMedia;
    // Stops at the first binding that fails; a RED decoder with only some of its inner decoders is
    // not handed out.
    for (ZelSizeT i = 0; ok && i < count; ++i) ok = AddDecoder(d, source, &bindings.begin[i]);
    if (ok) return &d->header;
    ReleaseParts(d);
    base::DeleteDecoder(d);
    return nullptr;
}

void Destruct(ZelClientPlugInHost *p)
{
    ZelRedDecoderPlugIn *d = Self(p);
    ReleaseParts(d);
    base::DeleteDecoder(d);
}

// One block to the inner decoder registered for its payload type, as a packet of its own.
bool Decode(ZelRedDecoderPlugIn *d, const ZelRtpHeader *packet, const ZelRedRtpBlock &block, ZelUint16 sequence,
            ZelUint32 timestamp)
{
    // The inner decoder of the block is the one whose media has the block's payload type in the
    // owner's connection.
    ZelClientPlugInHost *inner = nullptr;
    for (ZelUint32 i = 0; i < d->decoderCount && inner == nullptr; ++i)
        if (ZelClientPlugInHostGetPayloadType(d->decoders[i]) == block.payloadType) inner = d->decoders[i];
    if (inner == nullptr) {
        ZEL_LOG_ERROR(LOG_CAT, kFile, "%s decoder for binding not found.", Name(d));
        return false;
    }
    ZelRtpHeader header;
    // Works on a copy, because the same packet header serves the other blocks too.
    if (ZelRtpHeaderConstructCopy(&header, packet) == nullptr) return false;
    header.payloadType = block.payloadType;
    header.sequenceNumber = sequence;
    header.timestamp = timestamp;
    ZelMediaPayload payload;
    bool delivered = false;
    if (ZelMediaPayloadConstruct(&payload, d->allocator) == nullptr) {
        ZEL_LOG_INFO(LOG_CAT, kFile, "%s Unable to construct media payload for received packet", Name(d));
    } else {
        const ZelMediaDescription entry{ZEL_MEDIAPAYLOAD_TAG_Packet, block.data};
        if (!ZelMediaPayloadSetEntry(&payload, ZEL_MEDIAPAYLOAD_TAG_Packet, &entry))
            ZEL_LOG_INFO(LOG_CAT, kFile, "%s Unable to insert media description for received packet", Name(d));
        else {
            // Handed on is what counts here: the inner decoder reports its own faults.
            static_cast<const ZelAudioDecoderPlugIn *>(inner->operations)->receiveFrame(inner, &header, &payload);
            delivered = true;
        }
        // Both locals are released here whether or not the block was delivered; the inner decoder
        // has them only for the length of the call.
        ZelMediaPayloadDestruct(&payload);
    }
    ZelRtpHeaderDestruct(&header);
    return delivered;
}

// Blocks lie oldest first with the primary last, so the needed ones are at the end. If the last
// sequence was 100 and packet 103 brings three blocks, the gap is 3 and they are decoded as 101,
// 102 and 103. Had packet 101 come instead, the gap would be 1 and only its primary would be used.
void ProcessFrames(ZelRedDecoderPlugIn *d, const ZelRtpHeader *packet)
{
    const ZelUint32 count = ZelUint32(d->blocks.blocks.end - d->blocks.blocks.begin);
    // The cast to 16 bits carries the gap across the wrap: 2 after 65535 gives 3. A marker limits
    // decoding to the primary, and a repeated packet without one has a gap of 0, so nothing is
    // decoded twice.
    const ZelUint32 gap = packet->marker ? 1 : ZelUint16(packet->sequenceNumber - d->lastSequence);
    // A gap wider than the packet's block count leaves the oldest missing frames unrecovered.
    const ZelUint32 handled = std::min(gap, count);
    for (ZelUint32 i = count - handled; i < count; ++i) {
        const ZelRedRtpBlock &block = d->blocks.blocks.begin[i];
        const ZelUint16 sequence = ZelUint16(packet->sequenceNumber - (count - 1 - i));
        const ZelUint32 timestamp = packet->timestamp - block.timestampOffset;
        // A nonzero offset means the block is older than its packet. It is used only when its own
        // packet did not arrive, so one lost packet is counted for it.
        if (block.timestampOffset != 0) {
            ZEL_LOG_INFO(LOG_CAT, kFile, "%s Redundant frame found with timestamp:%u", Name(d), timestamp);
            ZelClientPlugInHostAddLostPackets(&d->header, 1);
        }
        if (!Decode(d, packet, block, sequence, timestamp))
            ZEL_LOG_INFO(LOG_CAT, kFile, "%s Failed to decode a frame with timestamp:%u sequence: %u", Name(d), timestamp,
                         unsigned(sequence));
    }
}

ZelBool ReceiveFrame(ZelClientPlugInHost *p, const ZelRtpHeader *header, const ZelMediaPayload *payload)
{
    ZelRedDecoderPlugIn *d = Self(p);
    if (header->marker) ZEL_LOG_DEBUG(LOG_CAT, kFile, "%s marker bit set", Name(d));
    if (!d->tracking) {
        d->tracking = true;
        // Makes the first packet look like the direct successor of an earlier one, so the gap is 1
        // and only its primary is decoded.
        d->lastSequence = ZelUint16(header->sequenceNumber - 1);
        d->lastTimestamp = header->timestamp - 1;
    } else if (ZelInt16(ZelUint16(header->sequenceNumber - d->lastSequence)) < 0) {
        ZEL_LOG_WARNING(LOG_CAT, kFile, "%s Dropping an out of order packet current/last rtp sequence: %u/%u", Name(d),
                        unsigned(header->sequenceNumber), unsigned(d->lastSequence));
        return false;
    }
    const ZelDataBuffer *bytes = base::PacketBytes(payload);
    // The block list is reused, so the previous packet's blocks must go before new ones are
    // parsed.
    ZelRedRtpClear(&d->blocks);
    const bool parsed = bytes != nullptr && ZelRedRtpDecodeFromBuf(&d->blocks, bytes);
    if (parsed) ProcessFrames(d, header);
    // Moves on even if the payload could not be parsed, so the next gap is counted from this
    // packet.
    d->lastSequence = header->sequenceNumber;
    d->lastTimestamp = header->timestamp;
    return parsed;
}

// Construct gets this table through ZelRedDecoderPlugInGet, as the table itself needs Construct's
// address first.
constexpr ZelAudioDecoderPlugIn kTable = base::DecoderTable(&Construct, &Destruct, &ReceiveFrame, &base::Zero);

} // namespace

extern "C" const ZelAudioDecoderPlugIn *ZelRedDecoderPlugInGet(void) { return &kTable; }
