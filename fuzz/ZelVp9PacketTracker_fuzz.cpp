// link: zel_vp9payload zel_videopayload zel_base
// The VP9 packet tracker on random streams: each 4-octet record is one packet (a sequence-number
// step, TL0PICIDX, the layer octet and flags). No invariant assertion of the tracker may fire,
// and destruction cancels exactly the requests that are still outstanding.
#include <cstdint>
#include <set>

#include "Os/ZelMemory.h"
#include "Video/Vp9/Payload/ZelVp9PacketTracker.h"
#include "ZelFuzz.h"

namespace {

struct Vp9FuzzState {
    std::set<ZelUint16> outstanding;
};

void Needed(ZelVideoPacketTracker *t, ZelUint16 seq) { static_cast<Vp9FuzzState *>(t->context)->outstanding.insert(seq); }
void NotNeeded(ZelVideoPacketTracker *t, ZelUint16 seq, ZelUint32) { static_cast<Vp9FuzzState *>(t->context)->outstanding.erase(seq); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool init = ZelVp9PayloadInitialize();
    CHECK(init);
    Vp9FuzzState state;
    ZelVideoPacketTracker t{};
    const ZelUint32 window = size > 0 && (data[0] & 1) ? 64 : 1024;
    CHECK(ZelVp9PacketTrackerConstruct(&t, window, Needed, NotNeeded, &state, ZelAllocatorGetDefault()) != nullptr);
    ZelUint16 seq = 40000;
    for (std::size_t i = 1; i + 4 <= size; i += 4) {
        const std::int8_t step = std::int8_t(data[i]);
        seq = ZelUint16(seq + (step == -128 ? 3000 : step));
        ZelVp9RtpPayloadDescriptor d{};
        d.pictureIdPresent = 1;
        d.layerIdPresent = (data[i + 3] & 0x40) == 0;
        d.flexibleMode = (data[i + 3] & 0x80) != 0;
        d.tl0PicIdx = data[i + 1];
        d.tId = ZelUint8(data[i + 2] >> 5);
        d.sId = ZelUint8((data[i + 2] >> 1) & 7);
        d.interLayerDependency = data[i + 2] & 1;
        d.startOfFrame = data[i + 3] & 1;
        d.endOfFrame = (data[i + 3] & 2) != 0;
        d.interPicturePredicted = (data[i + 3] & 4) != 0;
        ZelBool ignored = false;
        ZelVp9PacketTrackerProcessPacket(&t, seq, (data[i + 3] & 8) != 0, &d, &ignored);
        CHECK(t.head < t.maxEntries && t.lastCompleted < t.maxEntries);
    }
    ZelVp9PacketTrackerDestruct(&t);
    CHECK(state.outstanding.empty());
    return 0;
}
