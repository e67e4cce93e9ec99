// RTP over a stream with a 16-bit length prefix (RFC 4571).
#include "Transport/ZelRtpStreamFramer.h"

#include "Os/ZelAssert.h"
#include "Os/ZelLog.h"
#include "Transport/ZelStreamFramerReceive.h"
#include "Transport/ZelTransportLog.h"

namespace {

// Splits a stream into RTP packets by their 16-bit length prefix and writes that prefix when
// sending. Received bytes go through DataReceived into receiveBuffer, and Parse delivers from
// there, either whole packets or fragments, depending on the mode chosen at construction. In the
// other direction, pieces collect in sendBuffer until the last one arrives, because the prefix
// must announce the full length. Destruct and Reset stop a running receive call through the
// destructed pointer.
constexpr const char *kFile = "Transport/ZelRtpStreamFramer";
constexpr ZelSizeT kStackEntries = 16;
// The largest length the two prefix bytes can express.
constexpr ZelUint64 kMaxPacket = 0xFFFF;

using zel::framer::ReadBe16;
using zel::framer::ReceiveState;

ZelRtpStreamFramer *Owner(ZelStreamFramer *framer, void *owner, const char *function)
{
    auto *rs = static_cast<ZelRtpStreamFramer *>(owner);
    ZEL_ASSERT_TEXT(framer == &rs->baseFramer, "framer == &rs->baseFramer", function, kFile);
    return rs;
}

// One pass over the receive buffer; returns false when the call must end at once because the
// framer was destroyed or reset by a callback (the buffer is then not to be touched).
template <bool Partial>
bool Parse(ZelRtpStreamFramer *rs, ReceiveState &state, ZelStreamFramerPacketCallback callback, void *callbackData,
           ZelUint *consumed)
{
    const auto *bytes = reinterpret_cast<const ZelUint8 *>(ZelStringCStr(&rs->receiveBuffer));
    const ZelUint size = ZelStringLength(&rs->receiveBuffer);
    ZelUint pos = 0;
    while (pos < size) {
        const ZelUint remaining = size - pos;
        const ZelUint pending = rs->pendingLength;
        if (pending == 0) {
            if (remaining < 2) break;
            // A zero prefix announces an empty packet, which is never delivered.
            rs->pendingLength = ReadBe16(bytes + pos);
            // The prefix is consumed even if its body is not there yet; pendingLength carries the
            // length over to the next call. After 00 05 and two body bytes, complete-only mode
            // erases the prefix, keeps the two bytes and delivers all 5 once three more arrive.
            pos += 2;
            continue;
        }
        ZelUint n = pending;
        if (remaining < pending) {
            if (!Partial) break;
            // For the same input, partial mode delivers 2 bytes with complete false and leaves 3
            // pending.
            n = remaining;
        }
        const bool complete = n == pending;
        // Written before the callback, since afterwards the framer may be gone, or reset with a 0
        // here that must stand.
        rs->pendingLength = pending - n;
        if (Partial) {
            if (ZelLogQuickTest_(ZEL_LOGLEVEL_RECEIVED, zelTransportLogCategory)) {
                // Both modes share this template, so the function name in the log is given by
                // hand.
                ZelLogPrintf(ZEL_LOGLEVEL_RECEIVED, zelTransportLogCategory, kFile, __LINE__, "ParsePartial",
                             "Calling callback for partial packet received, %lu bytes, complete=%s", static_cast<unsigned long>(n),
                             complete ? "TRUE" : "FALSE");
            }
        } else if (ZelLogQuickTest_(ZEL_LOGLEVEL_RECEIVED, zelTransportLogCategory)) {
            ZelLogPrintf(ZEL_LOGLEVEL_RECEIVED, zelTransportLogCategory, kFile, __LINE__, "ParseCompleteOnly",
                         "Calling callback for complete packet received, %lu bytes", static_cast<unsigned long>(n));
        }
        callback(&rs->baseFramer, bytes + pos, n, complete, nullptr, callbackData);
        if (state.Interrupted()) return false;
        pos += n;
    }
    *consumed = pos;
    return true;
}

// Unlike the packet stream framer there is no malformed input: every 16-bit prefix is a valid
// length. False therefore means only that the new bytes could not be appended, and in that case
// nothing is parsed.
template <bool Partial>
ZelBool DataReceived(ZelStreamFramer *framer, void *owner, const ZelUint8 *data, ZelUint length,
                     ZelStreamFramerPacketCallback callback, void *callbackData, const char *function)
{
    ZelRtpStreamFramer *rs = Owner(framer, owner, function);
    if (length != 0 && ZelStringAppendCStrLen(&rs->receiveBuffer, reinterpret_cast<const char *>(data), length) == nullptr) {
        return false;
    }
    ZEL_ASSERT_TEXT(rs->destructed == nullptr, "rs->destructed == NULL", function, kFile);
    ReceiveState state;
    rs->destructed = &state.destructed;
    ZelUint consumed = 0;
    if (!Parse<Partial>(rs, state, callback, callbackData, &consumed)) {
        // Destroyed: nothing may be touched. Reset: the buffers are already empty and the
        // framer no longer refers to this call.
        return true;
    }
    // Erased once after the loop, because the pointers given to the callback lead into this
    // buffer. Partial mode leaves at most one byte, half of a prefix; complete-only mode may also
    // leave an unfinished body.
    ZelStringEraseN(&rs->receiveBuffer, 0, consumed);
    rs->destructed = nullptr;
    return true;
}

} // namespace

extern "C" {

ZelRtpStreamFramer *ZelRtpStreamFramerConstruct(ZelRtpStreamFramer *framer, ZelBool completeOnly, ZelAllocator *allocator)
{
    if (ZelStringConstructDefault(&framer->sendBuffer, allocator) == nullptr) return nullptr;
    if (ZelStringConstructDefault(&framer->receiveBuffer, allocator) == nullptr) {
        // The send buffer is already constructed at this point and would otherwise leak.
        ZelStringDestruct(&framer->sendBuffer);
        return nullptr;
    }
    ZelStreamFramerConstruct(&framer->baseFramer,
                             completeOnly ? ZelRtpStreamFramerDataReceivedForCompleteOnly : ZelRtpStreamFramerDataReceivedForPartial,
                             ZelRtpStreamFramerSendData, ZelRtpStreamFramerReset, framer);
    framer->pendingLength = 0;
    framer->destructed = nullptr;
    return framer;
}

void ZelRtpStreamFramerDestruct(ZelRtpStreamFramer *framer)
{
    // Must happen while the framer is still intact; the running receive call sees the flag and
    // returns without using the framer.
    if (framer->destructed != nullptr) *framer->destructed = true;
    ZelStringDestruct(&framer->sendBuffer);
    ZelStringDestruct(&framer->receiveBuffer);
    ZelStreamFramerDestruct(&framer->baseFramer);
}

ZelBool ZelRtpStreamFramerDataReceivedForCompleteOnly(ZelStreamFramer *framer, void *owner, const ZelUint8 *data,
                                                      ZelUint length, ZelBool, ZelStreamFramerPacketCallback callback,
                                                      void *callbackData)
{
    return DataReceived<false>(framer, owner, data, length, callback, callbackData,
                               "ZelRtpStreamFramerDataReceivedForCompleteOnly");
}

ZelBool ZelRtpStreamFramerDataReceivedForPartial(ZelStreamFramer *framer, void *owner, const ZelUint8 *data,
                                                 ZelUint length, ZelBool, ZelStreamFramerPacketCallback callback,
                                                 void *callbackData)
{
    return DataReceived<true>(framer, owner, data, length, callback, callbackData, "ZelRtpStreamFramerDataReceivedForPartial");
}

// Nothing is sent until last is set. Then the prefix, the kept bytes and the caller's buffers go
// out in that order in a single send call.
ZelBool ZelRtpStreamFramerSendData(ZelStreamFramer *framer, void *owner, const ZelGatherBuffer *buffers, ZelUint count,
                                   ZelBool last, ZelStreamFramerSendFunction send, void *sendData)
{
    auto *rs = static_cast<ZelRtpStreamFramer *>(owner);
    ZelString *kept = &rs->sendBuffer;
    if (!last) {
        // Keep the pieces; a failed append leaves the kept bytes as they were.
        const ZelUint before = ZelStringLength(kept);
        for (ZelUint i = 0; i < count; ++i) {
            if (buffers[i].length != 0 &&
                ZelStringAppendCStrLen(kept, static_cast<const char *>(buffers[i].data), buffers[i].length) == nullptr) {
                // Drops only what this call added; pieces kept by earlier calls remain, so the
                // caller can offer the same buffers again.
                ZelStringEraseN(kept, before, ZEL_NPOS);
                return false;
            }
        }
        return true;
    }
    ZelUint64 total = ZelStringLength(kept);
    for (ZelUint i = 0; i < count; ++i) total += buffers[i].length;
    if (total > kMaxPacket) {
        // A packet that is too long is given up as a whole, including its earlier pieces, so the
        // next one starts with an empty buffer.
        ZelStringEraseN(kept, 0, ZEL_NPOS);
        return false;
    }
    Owner(framer, owner, "ZelRtpStreamFramerSendData");
    const bool withKept = ZelStringLength(kept) != 0;
    // One entry for the prefix and one for the kept bytes, if there are any: 15 caller buffers fit
    // the local array without kept bytes, 14 with them.
    const ZelSizeT entries = 1 + (withKept ? 1 : 0) + static_cast<ZelSizeT>(count);
    ZelGatherBuffer local[kStackEntries];
    ZelGatherBuffer *list = local;
    ZelAllocator *allocator = kept->allocator;
    const ZelSizeT bytes = entries * sizeof(ZelGatherBuffer);
    if (entries > kStackEntries) {
        list = bytes <= allocator->maxSize ? static_cast<ZelGatherBuffer *>(ZelAllocatorAllocate(allocator, bytes)) : nullptr;
        if (list == nullptr) {
            ZelStringEraseN(kept, 0, ZEL_NPOS);
            return false;
        }
    }
    // Big-endian, as ReadBe16 expects: a total of 1000 is sent as 03 E8.
    const ZelUint8 prefix[2] = {static_cast<ZelUint8>(total >> 8), static_cast<ZelUint8>(total)};
    ZelSizeT n = 0;
    list[n++] = {prefix, 2};
    // Refers to the kept bytes without copying them, so they can be erased only after send has
    // returned.
    if (withKept) list[n++] = {ZelStringCStr(kept), ZelStringLength(kept)};
    for (ZelUint i = 0; i < count; ++i) list[n++] = buffers[i];
    const ZelBool ok = send(framer, list, static_cast<ZelUint>(n), sendData);
    if (list != local) ZelAllocatorDeallocate(allocator, list, bytes);
    // Cleared whether or not send succeeded; a failed packet is not kept for another try.
    ZelStringEraseN(kept, 0, ZEL_NPOS);
    return ok;
}

void ZelRtpStreamFramerReset(ZelStreamFramer *framer, void *owner)
{
    (void)framer;
    auto *rs = static_cast<ZelRtpStreamFramer *>(owner);
    // An outgoing packet whose last piece has not been given yet is dropped too.
    ZelStringEraseN(&rs->sendBuffer, 0, ZEL_NPOS);
    ZelStringEraseN(&rs->receiveBuffer, 0, ZEL_NPOS);
    rs->pendingLength = 0;
    // A receive call running on this framer (reset from its callback) stops delivering.
    zel::framer::MarkReset(rs->destructed);
    // Cleared only after the mark is set, as this pointer is the only way to the running call.
    rs->destructed = nullptr;
}

} // extern "C"
