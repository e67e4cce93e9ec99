// link: zel_h264payload zel_h264common zel_videopayload zel_base
// The scalable H.264 packet tracker on random streams. Octet 0 picks the window (64 or 1024
// entries) and the layers of the scalability information SEI; then each 4-octet record is one
// packet: a sequence-number step, TL0PICIDX, the layer octet (temporal_id, dependency_id,
// quality_id) and the flags (S, E, idr_flag, two bits of IDRPICID, whether the packet carries the
// SEI, whether it carries a layers-not-present SEI naming the layers of the last SEI bits).
// No invariant assertion of the tracker may fire, every request is asked once and answered once,
// and destruction answers exactly the requests still outstanding.
#include <array>
#include <cstdint>
#include <set>

#include "Os/ZelMemory.h"
#include "Video/H264/Payload/ZelH264SvcPacketTracker.h"
#include "ZelFuzz.h"

namespace {

struct SvcFuzzState {
    std::set<ZelUint16> outstanding;
};

void Needed(ZelVideoPacketTracker *t, ZelUint16 seq)
{
    CHECK(static_cast<SvcFuzzState *>(t->context)->outstanding.insert(seq).second);
}
void NotNeeded(ZelVideoPacketTracker *t, ZelUint16 seq, ZelUint32 reason)
{
    CHECK(reason <= ZEL_VIDEOPACKETTRACKER_PACKETSTATE_TrackerDestructed);
    CHECK(static_cast<SvcFuzzState *>(t->context)->outstanding.erase(seq) == 1);
}

// Layers (dependency, quality, temporal) the SEI may list; octet 0's low bits choose how many.
constexpr std::array<std::array<ZelUint8, 3>, 6> kLayers = {{{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 0}, {2, 0, 0}}};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool init = ZelH264PayloadInitialize();
    CHECK(init);
    if (size == 0) return 0;
    SvcFuzzState state;
    ZelH264SvcPacketTracker t{};
    const ZelUint32 window = (data[0] & 0x80) ? 64 : 1024;
    CHECK(ZelH264SvcPacketTrackerConstruct(&t, window, Needed, NotNeeded, &state, ZelAllocatorGetDefault()) != nullptr);
    const ZelUint16 numLayers = ZelUint16(1 + data[0] % kLayers.size());
    ZelH264ScalabilityInfo ssei{};
    CHECK(ZelH264ScalabilityInfoConstruct(&ssei, numLayers, ZelAllocatorGetDefault()) != nullptr);
    for (ZelUint16 k = 0; k < numLayers; ++k) {
        ssei.layers[k]->layer_id = k;
        ssei.layers[k]->dependency_id = kLayers[k][0];
        ssei.layers[k]->quality_id = kLayers[k][1];
        ssei.layers[k]->temporal_id = kLayers[k][2];
    }
    ZelUint16 seq = 65000;
    for (std::size_t i = 1; i + 4 <= size; i += 4) {
        const std::int8_t step = std::int8_t(data[i]);
        seq = ZelUint16(seq + (step == -128 ? 3000 : step));
        const ZelUint8 layer = data[i + 2], flags = data[i + 3];
        ZelH264SvcPacsi pacsi{};
        pacsi.header.nal_unit_type = 30;
        pacsi.header.temporal_id = ZelUint8(layer >> 5);
        pacsi.header.dependency_id = ZelUint8((layer >> 2) & 3);
        pacsi.header.quality_id = ZelUint8(layer & 3);
        pacsi.header.idr_flag = (flags & 4) != 0;
        pacsi.Y = 1;
        pacsi.S = flags & 1;
        pacsi.E = (flags >> 1) & 1;
        pacsi.TL0PICIDX = data[i + 1];
        pacsi.IDRPICID = ZelUint16((flags >> 3) & 3);
        ZelH264LayersNotPresent lnp{};
        const ZelUint16 absent[] = {ZelUint16(numLayers - 1), ZelUint16(layer & 7)};
        ZelH264LayersNotPresentSet(&lnp, ZelUint16((flags >> 7) + 1), absent);
        ZelBool retransmission = false;
        ZelH264SvcPacketTrackerAddPacket(&t, seq, &pacsi, (flags & 0x20) ? &ssei : nullptr, (flags & 0x40) ? &lnp : nullptr,
                                         &retransmission);
        CHECK(t.base.head < t.base.maxEntries && t.base.lastCompleted < t.base.maxEntries);
        if (!retransmission) CHECK(t.base.packetEntries[t.base.head].state != ZEL_VIDEOPACKETTRACKER_PACKETSTATE_Unmentioned);
    }
    ZelH264SvcPacketTrackerDestruct(&t);
    CHECK(state.outstanding.empty());
    ZelH264ScalabilityInfoDestruct(&ssei);
    return 0;
}
