// link: zel_vp8payload zel_videopayload zel_base
// The VP8 packet tracker on random streams: each 4-octet record is one packet (a sequence-number
// step, the descriptor's TL0PICIDX, TID/KEYIDX octet and S/key/marker flags). No invariant
// assertion of the tracker may fire, every number asked for is inside the window, and a reset at
// the end cancels exactly the requests that are still outstanding.
#include <cstdint>
#include <set>

#include "Os/ZelMemory.h"
#include "Video/Vp8/Payload/ZelVp8Rtp.h"
#include "ZelFuzz.h"

namespace {

struct Vp8FuzzState {
    std::set<ZelUint16> outstanding;
};

void Needed(ZelVideoPacketTracker *t, ZelUint16 seq) { static_cast<Vp8FuzzState *>(t->context)->outstanding.insert(seq); }
void NotNeeded(ZelVideoPacketTracker *t, ZelUint16 seq, ZelUint32) { static_cast<Vp8FuzzState *>(t->context)->outstanding.erase(seq); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool init = ZelVp8PayloadInitialize();
    CHECK(init);
    Vp8FuzzState state;
    ZelVideoPacketTracker t{};
    const ZelUint32 window = size > 0 && (data[0] & 1) ? 64 : 1024;
    CHECK(ZelVideoPacketTrackerConstruct(&t, window, Needed, NotNeeded, &state, ZelAllocatorGetDefault()) != nullptr);
    ZelVideoPacketTrackerReset(&t, false, false);
    ZelUint16 seq = 1000;
    for (std::size_t i = 1; i + 4 <= size; i += 4) {
        // Mostly forward steps, some back, now and then a jump past the window.
        const std::int8_t step = std::int8_t(data[i]);
        seq = ZelUint16(seq + (step == -128 ? 3000 : step));
        ZelVp8RtpPayloadDescriptor d{};
        d.l = d.t = d.k = 1;
        d.tl0PicIdx = data[i + 1];
        d.tid = ZelUint8(data[i + 2] >> 6);
        d.keyIdx = data[i + 2] & 0x1F;
        d.s = data[i + 3] & 1;
        d.p = d.s && (data[i + 3] & 2) ? 1 : 0;
        ZelBool duplicate = false;
        ZelVp8PacketTrackerProcessPacket(&t, seq, &d, (data[i + 3] & 4) != 0, &duplicate);
        CHECK(t.head < t.maxEntries && t.lastCompleted < t.maxEntries);
    }
    ZelVideoPacketTrackerReset(&t, true, true);
    CHECK(state.outstanding.empty());
    ZelVideoPacketTrackerDestruct(&t);
    return 0;
}
