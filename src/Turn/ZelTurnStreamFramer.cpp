// The TURN client's TCP stream: STUN and ChannelData messages cut from the bytes, ChannelData
// padded on the way out.
#include "Turn/ZelTurnStreamFramer.h"

#include "Os/ZelAssert.h"
#include "Os/ZelLog.h"
#include "Transport/ZelStreamFramerReceive.h"
#include "Transport/ZelTransportLog.h"

namespace {

// Turns a TCP byte stream into whole messages and back. Received bytes gather in the buffer, and
// the receive loop takes each message's length from its first four bytes, delivers the message
// through the callback and erases what was delivered once at the end. The send side forwards
// pieces as they come and counts ChannelData bytes to know the padding. The callback may destroy
// or reset the framer, so a running receive call lends it a pointer to a flag on its stack and
// tests that flag after each delivery.
constexpr const char *kFile = "Turn/ZelTurnStreamFramer";
constexpr ZelUint kStunHeader = 20;
constexpr ZelUint kChannelDataHeader = 4;

using zel::framer::ReadBe16;
using zel::framer::ReceiveState;

ZelTurnStreamFramer *Owner(ZelStreamFramer *framer, void *owner, const char *function)
{
    auto *ts = static_cast<ZelTurnStreamFramer *>(owner);
    ZEL_ASSERT_TEXT(framer == &ts->baseFramer, "framer == &ss->baseFramer", function, kFile);
    return ts;
}

// Zero bytes needed to reach a multiple of 4: 9 gives 3, and 8 gives 0 because the outer modulo
// turns a 4 into 0.
ZelUint PaddingAfter(ZelUint length) { return (4 - length % 4) % 4; }

} // namespace

extern "C" {

// The buffer comes first because it is the one step that can fail, so a null return leaves nothing
// to undo. The framer's own address is registered as owner, so the object has to stay at that
// address afterwards.
ZelTurnStreamFramer *ZelTurnStreamFramerConstruct(ZelTurnStreamFramer *framer, ZelAllocator *allocator)
{
    if (ZelStringConstructDefault(&framer->buffer, allocator) == nullptr) return nullptr;
    ZelStreamFramerConstruct(&framer->baseFramer, ZelTurnStreamFramerDataReceived, ZelTurnStreamFramerSendData,
                             ZelTurnStreamFramerReset, framer);
    framer->currentLength = 0;
    framer->sendLength = 0;
    framer->receivingChannelData = false;
    framer->sendingChannelData = false;
    framer->passThrough = false;
    framer->destructed = nullptr;
    return framer;
}

void ZelTurnStreamFramerDestruct(ZelTurnStreamFramer *framer)
{
    // Tells a receive call that is still on the stack to return without touching the framer or the
    // buffer freed below.
    if (framer->destructed != nullptr) *framer->destructed = true;
    ZelStreamFramerDestruct(&framer->baseFramer);
    ZelStringDestruct(&framer->buffer);
}

ZelBool ZelTurnStreamFramerDataReceived(ZelStreamFramer *framer, void *owner, const ZelUint8 *data, ZelUint length,
                                        ZelBool, ZelStreamFramerPacketCallback callback, void *callbackData)
{
    ZelTurnStreamFramer *ts = Owner(framer, owner, "ZelTurnStreamFramerDataReceived");
    if (length != 0 && ZelStringAppendCStrLen(&ts->buffer, reinterpret_cast<const char *>(data), length) == nullptr) {
        return false;
    }
    // Receive calls must not nest: a callback that fed the same framer again would change the
    // buffer under the loop.
    ZEL_ASSERT_TEXT(ts->destructed == nullptr, "ss->destructed == NULL", "ZelTurnStreamFramerDataReceived", kFile);
    ReceiveState state;
    ts->destructed = &state.destructed;
    const auto *bytes = reinterpret_cast<const ZelUint8 *>(ZelStringCStr(&ts->buffer));
    const ZelUint size = ZelStringLength(&ts->buffer);
    ZelUint pos = 0;
    ZelBool ok = true;
    while (pos < size) {
        const ZelUint remaining = size - pos;
        // Tested on each round because a callback may set passThrough: what follows that message
        // in the same read then goes out uncut.
        if (ts->passThrough) {
            ZEL_LOG_RECEIVED(zelTurnLogCategory, kFile, "Calling callback for passthrough data received, %lu bytes",
                             static_cast<unsigned long>(remaining));
            ts->currentLength = 0;
            callback(&ts->baseFramer, bytes + pos, remaining, true, nullptr, callbackData);
            if (state.Interrupted()) return true;
            pos = size;
            break;
        }
        if (ts->currentLength == 0) {
            // Four bytes are enough for both kinds: they are the whole ChannelData header, and
            // STUN too has its length in bytes 2 and 3.
            if (remaining < 4) break;
            ZelUint header;
            if (bytes[pos] < 0x40) {
                header = kStunHeader;
                ts->receivingChannelData = false;
            } else if (bytes[pos] < 0x80) {
                header = kChannelDataHeader;
                ts->receivingChannelData = true;
            } else {
                // The bad byte stays at the buffer's front, so later calls fail on it again until
                // a reset or passThrough.
                ZEL_LOG_ERROR(zelTransportLogCategory, kFile, "Malformed packet on TURN packet stream");
                ok = false;
                break;
            }
            // For 40 00 00 05 this is 4 + 5 = 9, and the message waits for 9 + 3 bytes. The value
            // outlives the call, so a message arriving in parts has its header read once.
            ts->currentLength = header + ReadBe16(bytes + pos + 2);
        }
        const ZelUint n = ts->currentLength;
        const ZelUint padding = ts->receivingChannelData ? PaddingAfter(n) : 0;
        if (remaining < n + padding) break;
        ZEL_LOG_RECEIVED(zelTurnLogCategory, kFile, "Calling callback for complete packet received, %lu bytes",
                         static_cast<unsigned long>(n));
        callback(&ts->baseFramer, bytes + pos, n, true, nullptr, callbackData);
        // After a destruction or reset neither the framer nor the bytes pointer may be used, so
        // the erase below is skipped too.
        if (state.Interrupted()) return true;
        pos += n + padding;
        ts->currentLength = 0;
    }
    ZelStringEraseN(&ts->buffer, 0, pos);
    ts->destructed = nullptr;
    return ok;
}

ZelBool ZelTurnStreamFramerSendData(ZelStreamFramer *framer, void *owner, const ZelGatherBuffer *buffers, ZelUint count,
                                    ZelBool endOfMessage, ZelStreamFramerSendFunction send, void *sendData)
{
    ZelTurnStreamFramer *ts = Owner(framer, owner, "ZelTurnStreamFramerSendData");
    // A bound relay connection carries the peer's bytes: nothing is framed or padded.
    if (ts->passThrough) return send(framer, buffers, count, sendData);
    if (ts->sendLength == 0) {
        ZEL_ASSERT_TEXT(count > 0 && buffers[0].length > 0, "numBufs > 0 && bufs[0].len > 0",
                        "ZelTurnStreamFramerSendData", kFile);
        // A sendLength of 0 means a new message starts, and the top two bits of its first byte
        // tell the kind; later pieces keep the answer.
        ts->sendingChannelData = (static_cast<const ZelUint8 *>(buffers[0].data)[0] & 0xC0) == 0x40;
    }
    ZelUint padding = 0;
    if (ts->sendingChannelData) {
        // Pieces of 4 and 5 bytes add up to 9, so the last one is followed by 3 zero bytes.
        for (ZelUint i = 0; i < count; ++i) ts->sendLength += buffers[i].length;
        if (endOfMessage) {
            padding = PaddingAfter(ts->sendLength);
            ts->sendLength = 0;
        }
    } else {
        // STUN needs no count; 1 just keeps the next piece from being taken for the start of a
        // message.
        ts->sendLength = endOfMessage ? 0 : 1;
    }
    if (!send(framer, buffers, count, sendData)) return false;
    if (padding > 0) {
        static const ZelUint8 kZeros[3] = {0, 0, 0};
        const ZelGatherBuffer pad = {kZeros, padding};
        if (!send(framer, &pad, 1, sendData)) return false;
    }
    return true;
}

void ZelTurnStreamFramerReset(ZelStreamFramer *framer, void *owner)
{
    ZelTurnStreamFramer *ts = Owner(framer, owner, "ZelTurnStreamFramerReset");
    ZelStringEraseN(&ts->buffer, 0, ZEL_NPOS);
    ts->currentLength = 0;
    ts->sendLength = 0;
    ts->receivingChannelData = false;
    ts->sendingChannelData = false;
    zel::framer::MarkReset(ts->destructed);
    // The interrupted receive call returns without clearing this pointer, so it is cleared here
    // before its stack flag goes away.
    ts->destructed = nullptr;
}

} // extern "C"
