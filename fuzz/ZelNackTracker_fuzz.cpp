// link: zel_rtp zel_base
// NACK tracker operation sequences: every three bytes are an operation and a sequence number
// (received, request, clear, append NACKs, resize, clear all); after each the counters equal the
// slot counts, requests never exceed the window, and every appended NACK names requested packets.
#include <cstdint>
#include <cstdlib>

#include "Rtp/ZelNackTracker.h"
#include "ZelFuzz.h"
#include "ZelFuzzHeap.h"

namespace {

void CheckCounters(const ZelNackTracker &t)
{
    ZelSizeT needed = 0, received = 0;
    for (const ZelNackTrackerState *s = t.state.begin; s != t.state.end; ++s) {
        needed += *s == ZEL_NACKTRACKER_STATE_Needed || *s == ZEL_NACKTRACKER_STATE_Nacked;
        received += *s == ZEL_NACKTRACKER_STATE_Received;
    }
    CHECK(t.packetsNeeded == needed);
    CHECK(t.packetsReceived == received);
    CHECK(needed <= ZelNackTrackerGetSize(&t));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1) return 0;
    ZelNackTracker t;
    CHECK(ZelNackTrackerConstruct(&t, ZelSizeT(1) << (data[0] % 16), ZelFuzzHeap()) != nullptr);
    for (std::size_t i = 1; i + 3 <= size; i += 3) {
        const ZelUint16 seq = ZelUint16(data[i + 1] << 8 | data[i + 2]);
        switch (data[i] % 8) {
        case 0:
        case 1: ZelNackTrackerPacketReceived(&t, seq); break;
        case 2: ZelNackTrackerSendNack(&t, seq); break;
        case 3: CHECK(ZelNackTrackerClearNack(&t, seq)); break;
        case 4: {
            ZelRtcpPacket p;
            ZelRtcpPacketConstruct(&p, ZelFuzzHeap());
            CHECK(ZelNackTrackerAppendNackPackets(&t, 1, 2, &p));
            for (ZelSizeT k = 0; k < ZelRtcpPacketSize(&p); ++k) {
                const ZelRtcpRtpfbNack *n = ZelRtcpRtpfbGetNack(ZelRtcpSubpacketGetRtpfb(ZelRtcpPacketAt(&p, k)));
                CHECK(ZelNackTrackerIsNackRequested(&t, n->pid));
                for (int b = 0; b < 16; ++b)
                    if (n->blp & (1u << b)) CHECK(ZelNackTrackerIsNackRequested(&t, ZelUint16(n->pid + b + 1)));
            }
            ZelRtcpPacketDestruct(&p);
            break;
        }
        case 5: CHECK(ZelNackTrackerResize(&t, ZelSizeT(1) << (seq % 16))); break;
        case 6: ZelNackTrackerClear(&t); break;
        default: {
            const ZelUint32 f = ZelNackTrackerGetLossFraction(&t);
            CHECK(t.sawReceived || f == 0);
            break;
        }
        }
        CheckCounters(t);
    }
    ZelNackTrackerDestruct(&t);
    return 0;
}
