// Websocket frames: the stream decoder and the head writer.
#include "Web/ZelWebsocketFrame.h"

#include <algorithm>
#include <cstring>

namespace {

ZelUint64 ReadBigEndian(const ZelUint8 *p, std::size_t count)
{
    ZelUint64 v = 0;
    for (std::size_t i = 0; i < count; ++i) v = (v << 8) | p[i];
    return v;
}

// The bytes of the extended length field of the shortest head for a payload of `length` bytes.
std::size_t LengthBytes(ZelUint64 length) { return length <= 125 ? 0 : length <= 0xffff ? 2 : 8; }

bool UnknownOpcode(ZelUint8 opcode) { return (opcode >= 3 && opcode <= 7) || opcode >= 11; }

} // namespace

extern "C" {

void ZelWebsocketFrameDecoderInit(ZelWebsocketFrameDecoder *decoder) { std::memset(decoder, 0, sizeof *decoder); }

ZelBool ZelWebsocketFrameIsControl(ZelUint8 opcode) { return opcode >= 8; }

ZelWebsocketFrameResult ZelWebsocketFrameDecode(ZelWebsocketFrameDecoder *d, ZelUint8 *bytes, ZelSizeT length,
                                                ZelWebsocketFrameStep *step)
{
    std::memset(step, 0, sizeof *step);
    if (!d->inFrame) {
        if (length < 2) return ZEL_WEBSOCKETFRAME_More;
        const ZelUint8 b0 = bytes[0], b1 = bytes[1];
        const ZelUint8 len7 = b1 & 0x7f;
        const bool masked = (b1 & 0x80) != 0;
        const std::size_t extended = len7 == 126 ? 2 : len7 == 127 ? 8 : 0;
        const std::size_t headSize = 2 + extended + (masked ? 4 : 0);
        if (length < headSize) return ZEL_WEBSOCKETFRAME_More;
        const ZelUint64 payloadLength = extended == 0 ? len7 : ReadBigEndian(bytes + 2, extended);
        const ZelUint8 opcode = b0 & 0x0f;
        const bool fin = (b0 & 0x80) != 0;
        if (ZelWebsocketFrameIsControl(opcode)) {
            if (!fin) return ZEL_WEBSOCKETFRAME_FragmentedControl;
            if (payloadLength > ZEL_WEBSOCKET_MAX_CONTROL_PAYLOAD) return ZEL_WEBSOCKETFRAME_ControlTooLong;
            // Control frames are handed over whole.
            if (length - headSize < payloadLength) return ZEL_WEBSOCKETFRAME_More;
        }
        ZelWebsocketFrameHead &h = d->head;
        h.opcode = opcode;
        h.fin = fin;
        h.reserved = static_cast<ZelUint8>((b0 >> 4) & 0x07);
        h.masked = masked;
        if (masked)
            std::memcpy(h.maskingKey, bytes + 2 + extended, 4);
        else
            std::memset(h.maskingKey, 0, 4);
        h.length = payloadLength;
        h.lengthBytes = static_cast<ZelUint8>(extended);
        d->inFrame = true;
        d->remaining = payloadLength;
        d->maskIndex = 0;
        step->consumed = headSize;
        if (extended == 2 && payloadLength < 126) step->issues |= ZEL_WEBSOCKETFRAME_ISSUE_Length16;
        if (extended == 8 && payloadLength <= 0xffff) step->issues |= ZEL_WEBSOCKETFRAME_ISSUE_Length64;
        if (UnknownOpcode(opcode)) step->issues |= ZEL_WEBSOCKETFRAME_ISSUE_UnknownOpcode;
        if (h.reserved != 0) step->issues |= ZEL_WEBSOCKETFRAME_ISSUE_ReservedBits;
        return ZEL_WEBSOCKETFRAME_Head;
    }
    const std::size_t n = static_cast<std::size_t>(std::min<ZelUint64>(length, d->remaining));
    // An empty frame still has its one (empty) part; a frame with bytes to come waits for them.
    if (n == 0 && d->remaining != 0) return ZEL_WEBSOCKETFRAME_More;
    if (d->head.masked) d->maskIndex = ZelWebsocketFrameMask(bytes, bytes, n, d->head.maskingKey, d->maskIndex);
    d->remaining -= n;
    step->consumed = n;
    step->payload = bytes;
    step->length = n;
    step->end = d->remaining == 0;
    if (step->end) d->inFrame = false;
    switch (d->head.opcode) {
    case ZEL_WEBSOCKET_OPCODE_Text:
    case ZEL_WEBSOCKET_OPCODE_Binary:
        d->messageText = d->head.opcode == ZEL_WEBSOCKET_OPCODE_Text;
        [[fallthrough]];
    case ZEL_WEBSOCKET_OPCODE_Continuation:
        step->text = d->messageText;
        step->complete = step->end && d->head.fin;
        break;
    default:
        break;
    }
    return ZEL_WEBSOCKETFRAME_Payload;
}

ZelSizeT ZelWebsocketFrameHeadSize(ZelUint64 length, ZelBool masked)
{
    return 2 + LengthBytes(length) + (masked ? 4 : 0);
}

ZelSizeT ZelWebsocketFrameWriteHead(const ZelWebsocketFrameHead *head, ZelUint8 *out)
{
    const ZelUint64 length = head->length;
    const std::size_t lengthBytes = LengthBytes(length);
    out[0] = static_cast<ZelUint8>((head->fin ? 0x80 : 0) | ((head->reserved & 0x07) << 4) | (head->opcode & 0x0f));
    const ZelUint8 maskBit = head->masked ? 0x80 : 0;
    out[1] = static_cast<ZelUint8>(maskBit | (lengthBytes == 0 ? length : lengthBytes == 2 ? 126 : 127));
    for (std::size_t i = 0; i < lengthBytes; ++i) out[2 + i] = static_cast<ZelUint8>(length >> (8 * (lengthBytes - 1 - i)));
    std::size_t size = 2 + lengthBytes;
    if (head->masked) {
        std::memcpy(out + size, head->maskingKey, 4);
        size += 4;
    }
    return size;
}

ZelUint8 ZelWebsocketFrameMask(ZelUint8 *out, const ZelUint8 *in, ZelSizeT length, const ZelUint8 key[4], ZelUint8 index)
{
    for (std::size_t i = 0; i < length; ++i) out[i] = in[i] ^ key[(index + i) % 4];
    return static_cast<ZelUint8>((index + length) % 4);
}

} // extern "C"
