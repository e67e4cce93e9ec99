// Signalling packets over a stream: pieces with an 8-byte header, joined into packets.
#include "Transport/ZelPacketStreamFramer.h"

#include <cstring>

#include "Os/ZelAssert.h"
#include "Os/ZelLog.h"
#include "Transport/ZelStreamFramerReceive.h"
#include "Transport/ZelTransportLog.h"

namespace {

// Turns a byte stream into signalling packets and puts the 8-byte header in front of outgoing
// pieces. Construct selects one of two receive entry points; both end in DataReceived, which
// appends the new bytes to receiveBuffer, parses from its start, hands packets or fragments to the
// callback and then erases what was consumed. Destruct and Reset can run inside that callback:
// they reach the running call through the destructed pointer, and the parser stops before it uses
// the buffer again. Sending is independent of the receive state and borrows only the buffer's
// allocator.
constexpr const char *kFile = "Transport/ZelPacketStreamFramer";
constexpr ZelUint kHeader = 8;
// The array in ZelPacketStreamFramerSendData has one more slot for the header, so 15 caller
// buffers need no allocation and 16 do.
constexpr ZelSizeT kStackCallerEntries = 15;

using zel::framer::ReadBe32;
using zel::framer::ReceiveState;

// Recovers the framer from the untyped owner pointer registered by Construct; the assertion
// catches a base framer paired with another framer's owner.
ZelPacketStreamFramer *Owner(ZelStreamFramer *framer, void *owner, const char *function)
{
    auto *ps = static_cast<ZelPacketStreamFramer *>(owner);
    ZEL_ASSERT_TEXT(framer == &ps->baseFramer, "framer == &ps->baseFramer", function, kFile);
    return ps;
}

// "QZ", a zero byte and a continuation flag of 0 or 1.
bool HeaderValid(const ZelUint8 *h) { return h[0] == 'Q' && h[1] == 'Z' && h[2] == 0 && h[3] <= 1; }

enum class Outcome { Done, Interrupted, Malformed, TooLarge };

// Walks the headers without changing the buffer and joins the bodies only once the last piece is
// there. No progress is stored for an unfinished packet, so the next call walks it again from its
// first header.
Outcome ParseCompleteOnly(ZelPacketStreamFramer *ps, ReceiveState &state, ZelStreamFramerPacketCallback callback,
                          void *callbackData, ZelUint *consumed)
{
    // Joining writes into the string's own storage and the callback receives a pointer into it, so
    // that pointer holds only until the buffer next changes.
    auto *bytes = reinterpret_cast<ZelUint8 *>(const_cast<char *>(ZelStringCStr(&ps->receiveBuffer)));
    const ZelUint64 size = ZelStringLength(&ps->receiveBuffer);
    ZelUint64 packetStart = 0;
    *consumed = 0;
    while (true) {
        // Find the last piece of the packet that starts here; its body need not be complete.
        ZelUint64 scan = packetStart;
        ZelUint64 total = 0;
        int pieces = 0;
        bool complete = false;
        while (size - scan >= kHeader) {
            const ZelUint8 *h = bytes + scan;
            if (!HeaderValid(h)) return Outcome::Malformed;
            const ZelUint64 body = ReadBe32(h + 4);
            total += body;
            // Tested at each header, before its body has to be there. Only bodies count: with a
            // limit of 100, pieces of 60 and 50 bytes are refused at the second header.
            if (total > ps->maxPacket) return Outcome::TooLarge;
            ++pieces;
            if (h[3] == 1) {
                scan += kHeader + body;
                // A continued body that is still arriving puts scan past the end. Leaving here
                // keeps the unsigned size - scan in the loop condition from wrapping.
                if (scan > size) break;
                continue;
            }
            complete = size - scan - kHeader >= body;
            if (complete) scan += kHeader + body;
            break;
        }
        if (!complete) return Outcome::Done;
        if (pieces > 1) {
            // Join the bodies behind the first header.
            ZelUint64 dst = packetStart + kHeader + ReadBe32(bytes + packetStart + 4);
            // With bodies of 3 and 2 bytes at packetStart 0, the second header is at 11 and its
            // body at 19. The body moves to 11, piece becomes 21, which equals scan, and the
            // callback gets 5 bytes from offset 8. dst never passes piece, so headers still to be
            // read stay intact and the following packet is untouched.
            ZelUint64 piece = dst;
            while (piece < scan) {
                const ZelUint64 body = ReadBe32(bytes + piece + 4);
                std::memmove(bytes + dst, bytes + piece + kHeader, body);
                dst += body;
                piece += kHeader + body;
            }
        }
        ZEL_LOG_RECEIVED(zelTransportLogCategory, kFile, "Calling callback for complete packet received, %lu bytes",
                         static_cast<unsigned long>(total));
        callback(&ps->baseFramer, bytes + packetStart + kHeader, static_cast<ZelUint>(total), true, nullptr, callbackData);
        if (state.Interrupted()) return Outcome::Interrupted;
        packetStart = scan;
        *consumed = static_cast<ZelUint>(scan);
    }
}

// Passes on body bytes as they arrive. Progress inside a piece lives in pendingLength and
// finalPiece, so consumed bytes can be erased after every call; without an error, at most 7 bytes
// of a split header stay buffered.
Outcome ParsePartial(ZelPacketStreamFramer *ps, ReceiveState &state, ZelStreamFramerPacketCallback callback,
                     void *callbackData, ZelUint *consumed)
{
    const auto *bytes = reinterpret_cast<const ZelUint8 *>(ZelStringCStr(&ps->receiveBuffer));
    const ZelUint size = ZelStringLength(&ps->receiveBuffer);
    ZelUint pos = 0;
    Outcome outcome = Outcome::Done;
    while (pos < size) {
        const ZelUint remaining = size - pos;
        const ZelUint pending = ps->pendingLength;
        if (pending == 0) {
            if (remaining < kHeader) break;
            if (!HeaderValid(bytes + pos)) {
                // Breaking out instead of returning still reports pos, so fragments already
                // delivered are erased and not delivered twice.
                outcome = Outcome::Malformed;
                break;
            }
            ps->finalPiece = bytes[pos + 3] == 0;
            ps->pendingLength = ReadBe32(bytes + pos + 4);
            pos += kHeader;
            continue;
        }
        const ZelUint n = remaining < pending ? remaining : pending;
        // Stored before the callback, so a reset made there leaves 0 behind and nothing here
        // overwrites it. With 10 bytes pending and 4 at hand, 4 are delivered and 6 stay pending.
        ps->pendingLength = pending - n;
        const bool complete = n == pending && ps->finalPiece;
        ZEL_LOG_RECEIVED(zelTransportLogCategory, kFile, "Calling callback for partial packet received, %lu bytes, complete=%s",
                         static_cast<unsigned long>(n), complete ? "TRUE" : "FALSE");
        callback(&ps->baseFramer, bytes + pos, n, complete, nullptr, callbackData);
        if (state.Interrupted()) return Outcome::Interrupted;
        pos += n;
    }
    *consumed = pos;
    return outcome;
}

ZelBool DataReceived(bool partial, ZelStreamFramer *framer, void *owner, const ZelUint8 *data, ZelUint length,
                     ZelStreamFramerPacketCallback callback, void *callbackData, const char *function)
{
    ZelPacketStreamFramer *ps = Owner(framer, owner, function);
    // If the append fails, nothing is parsed. A call with length 0 skips the append but still
    // parses what is buffered.
    if (length != 0 && ZelStringAppendCStrLen(&ps->receiveBuffer, reinterpret_cast<const char *>(data), length) == nullptr) {
        return false;
    }
    ZEL_ASSERT_TEXT(ps->destructed == nullptr, "ps->destructed == NULL", function, kFile);
    ReceiveState state;
    // Points into this stack frame, so it has to be cleared before a normal return; Destruct and
    // Reset write through it.
    ps->destructed = &state.destructed;
    ZelUint consumed = 0;
    const Outcome outcome = partial ? ParsePartial(ps, state, callback, callbackData, &consumed)
                                    : ParseCompleteOnly(ps, state, callback, callbackData, &consumed);
    // Destroyed: nothing may be touched. Reset: the buffer is already empty and the framer no
    // longer refers to this call.
    if (outcome == Outcome::Interrupted) return true;
    // Delivered packets are gone in every case; what could not be read stays.
    ZelStringEraseN(&ps->receiveBuffer, 0, consumed);
    ps->destructed = nullptr;
    // The offending header stays at the front of the buffer, so later calls fail on it again until
    // the framer is reset.
    if (outcome == Outcome::Malformed) {
        ZEL_LOG_ERROR(zelTransportLogCategory, kFile, "Malformed header on packet stream");
        return false;
    }
    if (outcome == Outcome::TooLarge) {
        ZEL_LOG_ERROR(zelTransportLogCategory, kFile, "Packet on packet stream exceeds %u bytes",
                      static_cast<unsigned>(ps->maxPacket));
        return false;
    }
    return true;
}

} // namespace

extern "C" {

ZelPacketStreamFramer *ZelPacketStreamFramerConstruct(ZelPacketStreamFramer *framer, ZelBool completeOnly,
                                                      ZelAllocator *allocator)
{
    if (ZelStringConstructDefault(&framer->receiveBuffer, allocator) == nullptr) return nullptr;
    ZelStreamFramerConstruct(&framer->baseFramer,
                             completeOnly ? ZelPacketStreamFramerDataReceivedForCompleteOnly
                                          : ZelPacketStreamFramerDataReceivedForPartial,
                             ZelPacketStreamFramerSendData, ZelPacketStreamFramerReset, framer);
    framer->pendingLength = 0;
    framer->destructed = nullptr;
    framer->finalPiece = false;
    framer->maxPacket = ZEL_PACKET_STREAM_FRAMER_MAX_PACKET;
    return framer;
}

void ZelPacketStreamFramerSetMaxPacket(ZelPacketStreamFramer *framer, ZelUint maxPacket)
{
    // A limit of 1000 is taken as it is; 0 and 20000000 both become 16777216.
    framer->maxPacket = maxPacket == 0 || maxPacket > ZEL_PACKET_STREAM_FRAMER_MAX_PACKET
                            ? ZEL_PACKET_STREAM_FRAMER_MAX_PACKET
                            : maxPacket;
}

void ZelPacketStreamFramerDestruct(ZelPacketStreamFramer *framer)
{
    // The flag belongs to the running receive call, not to the framer, so that call can still read
    // it after the framer is gone.
    if (framer->destructed != nullptr) *framer->destructed = true;
    ZelStringDestruct(&framer->receiveBuffer);
    ZelStreamFramerDestruct(&framer->baseFramer);
}

ZelBool ZelPacketStreamFramerDataReceivedForCompleteOnly(ZelStreamFramer *framer, void *owner, const ZelUint8 *data,
                                                         ZelUint length, ZelBool, ZelStreamFramerPacketCallback callback,
                                                         void *callbackData)
{
    return DataReceived(false, framer, owner, data, length, callback, callbackData,
                        "ZelPacketStreamFramerDataReceivedForCompleteOnly");
}

ZelBool ZelPacketStreamFramerDataReceivedForPartial(ZelStreamFramer *framer, void *owner, const ZelUint8 *data,
                                                    ZelUint length, ZelBool, ZelStreamFramerPacketCallback callback,
                                                    void *callbackData)
{
    return DataReceived(true, framer, owner, data, length, callback, callbackData, "ZelPacketStreamFramerDataReceivedForPartial");
}

// Builds a gather list of the header followed by the caller's buffers, without copying payload,
// and makes one send call. The header and the list live only until that call returns.
ZelBool ZelPacketStreamFramerSendData(ZelStreamFramer *framer, void *owner, const ZelGatherBuffer *buffers,
                                      ZelUint count, ZelBool last, ZelStreamFramerSendFunction send, void *sendData)
{
    ZelPacketStreamFramer *ps = Owner(framer, owner, "ZelPacketStreamFramerSendData");
    ZelUint64 total = 0;
    for (ZelUint i = 0; i < count; ++i) total += buffers[i].length;
    if (total > 0xFFFFFFFFu) return false; // the header cannot announce it
    const ZelUint8 header[kHeader] = {'Q', 'Z', 0, static_cast<ZelUint8>(last ? 0 : 1),
                                      static_cast<ZelUint8>(total >> 24), static_cast<ZelUint8>(total >> 16),
                                      static_cast<ZelUint8>(total >> 8), static_cast<ZelUint8>(total)};
    ZelGatherBuffer local[kStackCallerEntries + 1];
    ZelGatherBuffer *list = local;
    // Fetched before sending, so that freeing the list afterwards does not need the framer.
    ZelAllocator *allocator = ps->receiveBuffer.allocator;
    const ZelSizeT entries = 1 + static_cast<ZelSizeT>(count);
    const ZelSizeT bytes = entries * sizeof(ZelGatherBuffer);
    if (count > kStackCallerEntries) {
        list = bytes <= allocator->maxSize ? static_cast<ZelGatherBuffer *>(ZelAllocatorAllocate(allocator, bytes)) : nullptr;
        if (list == nullptr) return false;
    }
    list[0] = {header, kHeader};
    for (ZelUint i = 0; i < count; ++i) list[i + 1] = buffers[i];
    const ZelBool ok = send(framer, list, static_cast<ZelUint>(entries), sendData);
    if (list != local) ZelAllocatorDeallocate(allocator, list, bytes);
    return ok;
}

void ZelPacketStreamFramerReset(ZelStreamFramer *framer, void *owner)
{
    ZelPacketStreamFramer *ps = Owner(framer, owner, "ZelPacketStreamFramerReset");
    ZelStringEraseN(&ps->receiveBuffer, 0, ZEL_NPOS);
    // Reset may come in the middle of a piece; with 0 pending, the next byte received is read as
    // the start of a header.
    ps->pendingLength = 0;
    ps->finalPiece = false;
    // A receive call running on this framer (reset from its callback) stops delivering.
    zel::framer::MarkReset(ps->destructed);
    ps->destructed = nullptr;
}

} // extern "C"
