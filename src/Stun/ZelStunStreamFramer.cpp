// STUN over a stream: whole messages cut from the bytes as they arrive.
#include "Stun/ZelStunStreamFramer.h"

#include "Os/ZelAssert.h"
#include "Os/ZelLog.h"
#include "Stun/ZelStunMessage.h"
#include "Stun/ZelStunModule.h"
#include "Transport/ZelStreamFramerReceive.h"
#include "Transport/ZelTransportLog.h"

namespace {

constexpr const char *kFile = "Stun/ZelStunStreamFramer";

using zel::framer::ReadBe16;
using zel::framer::ReceiveState;

// The base functions get the framer and its owner as separate arguments; the assertion catches a
// pair that does not belong together before the owner is used.
ZelStunStreamFramer *Owner(ZelStreamFramer *framer, void *owner, const char *function)
{
    auto *ss = static_cast<ZelStunStreamFramer *>(owner);
    ZEL_ASSERT_TEXT(framer == &ss->baseFramer, "framer == &ss->baseFramer", function, kFile);
    return ss;
}

} // namespace

extern "C" {

ZelStunStreamFramer *ZelStunStreamFramerConstruct(ZelStunStreamFramer *framer, ZelAllocator *allocator)
{
    // The buffer comes first because it is the one step here that can fail; on NULL nothing else
    // has been set up.
    if (ZelStringConstructDefault(&framer->buffer, allocator) == nullptr) return nullptr;
    ZelStreamFramerConstruct(&framer->baseFramer, ZelStunStreamFramerDataReceived, ZelStunStreamFramerSendData,
                             ZelStunStreamFramerReset, framer);
    framer->currentLength = 0;
    framer->destructed = nullptr;
    return framer;
}

void ZelStunStreamFramerDestruct(ZelStunStreamFramer *framer)
{
    // Tells a running data-received call, through the flag on its stack, that the framer is gone.
    if (framer->destructed != nullptr) *framer->destructed = true;
    ZelStreamFramerDestruct(&framer->baseFramer);
    ZelStringDestruct(&framer->buffer);
}

ZelBool ZelStunStreamFramerDataReceived(ZelStreamFramer *framer, void *owner, const ZelUint8 *data, ZelUint length,
                                        ZelBool, ZelStreamFramerPacketCallback callback, void *callbackData)
{
    ZelStunStreamFramer *ss = Owner(framer, owner, "ZelStunStreamFramerDataReceived");
    // New bytes join the kept ones first, so a message split over several calls is parsed from one
    // contiguous buffer.
    if (length != 0 && ZelStringAppendCStrLen(&ss->buffer, reinterpret_cast<const char *>(data), length) == nullptr) {
        return false;
    }
    // Delivery is not re-entrant: a callback that feeds this framer again without resetting it
    // first ends up here.
    ZEL_ASSERT_TEXT(ss->destructed == nullptr, "ss->destructed == NULL", "ZelStunStreamFramerDataReceived", kFile);
    ReceiveState state;
    // state lives on this call's stack, so the pointer has to be cleared before any return that
    // leaves the framer alive.
    ss->destructed = &state.destructed;
    const auto *bytes = reinterpret_cast<const ZelUint8 *>(ZelStringCStr(&ss->buffer));
    const ZelUint size = ZelStringLength(&ss->buffer);
    ZelUint pos = 0;
    ZelBool ok = true;
    while (pos < size) {
        const ZelUint remaining = size - pos;
        if (ss->currentLength == 0) {
            // The length field ends at the fourth byte.
            if (remaining < 4) break;
            // The two top bits of a STUN message are zero, so its first byte is at most 63.
            if (bytes[pos] > 63) {
                ZEL_LOG_ERROR(zelTransportLogCategory, kFile, "Malformed packet on STUN packet stream");
                ok = false;
                break;
            }
            // A length field of 8 gives 20 + 8 = 28 bytes in all.
            ss->currentLength = ZEL_STUN_HEADER_SIZE + ReadBe16(bytes + pos + 2);
        }
        // currentLength survives the return, so the next call only waits for the missing bytes.
        if (remaining < ss->currentLength) break;
        const ZelUint n = ss->currentLength;
        ZEL_LOG_RECEIVED(zelStunLogCategory, kFile, "Calling callback for complete packet received, %lu bytes",
                         static_cast<unsigned long>(n));
        callback(&ss->baseFramer, bytes + pos, n, true, nullptr, callbackData);
        // Destroyed: nothing may be touched. Reset: the buffer is already empty and the framer no
        // longer refers to this call.
        if (state.Interrupted()) return true;
        pos += n;
        ss->currentLength = 0;
    }
    // Delivered messages go in one erase. After a malformed start the offending byte is now at the
    // front, so further data fails again until a reset.
    ZelStringEraseN(&ss->buffer, 0, pos);
    ss->destructed = nullptr;
    return ok;
}

ZelBool ZelStunStreamFramerSendData(ZelStreamFramer *framer, void *owner, const ZelGatherBuffer *buffers, ZelUint count,
                                    ZelBool, ZelStreamFramerSendFunction send, void *sendData)
{
    Owner(framer, owner, "ZelStunStreamFramerSendData");
    return send(framer, buffers, count, sendData);
}

void ZelStunStreamFramerReset(ZelStreamFramer *framer, void *owner)
{
    ZelStunStreamFramer *ss = Owner(framer, owner, "ZelStunStreamFramerReset");
    ZelStringEraseN(&ss->buffer, 0, ZEL_NPOS);
    ss->currentLength = 0;
    // A data-received call running on this framer (reset from its callback) stops delivering.
    zel::framer::MarkReset(ss->destructed);
    // The interrupted call returns without clearing this itself.
    ss->destructed = nullptr;
}

} // extern "C"
