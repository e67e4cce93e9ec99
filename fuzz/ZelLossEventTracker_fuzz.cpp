// link: zel_mediapayload zel_base
// The loss-event tracker over arbitrary packets: each 8 input bytes are a 24-bit session sequence
// number, a round-trip time of at least 1 ms and an arrival-time step (which may go back). No
// assertion of the tracker's invariants fires; after each packet the rate is 0 until a loss event
// was reported, and from then on it is the inverse of a weighted average of the loss intervals
// kept: not 0, and between the inverses of the longest and the shortest of them. (A jump costs
// work by the events it makes: with the round-trip time near 0 a jump of millions of numbers is
// millions of events, slow but correct; the floor keeps runs brisk.)
#include <cstdint>
#include <cstring>

#include "MediaPayload/ZelLossEventTracker.h"
#include "MediaPayload/ZelMediaPayload.h"
#include "ZelFuzz.h"

namespace {

// The rate against the lengths of the intervals kept (the open one among them), in packets. The
// intervals fill the ring from its first slot on, so the first numIntervals slots are those kept.
void CheckRate(const ZelLossEventTracker &t, ZelUint32 rate)
{
    ZelUint64 shortest = ~ZelUint64(0), longest = 0;
    for (ZelUint32 k = 0; k < t.numIntervals; ++k) {
        const ZelUint64 length = ((t.intervals[k].seqEnd - t.intervals[k].seqStart) & 0xFFFFFFu) + 1;
        shortest = length < shortest ? length : shortest;
        longest = length > longest ? length : longest;
    }
    // A rate of 1 (every packet lost) is the largest 32-bit fraction.
    const ZelUint64 least = (ZelUint64(1) << 32) / longest, most = (ZelUint64(1) << 32) / shortest;
    CHECK(rate != 0);
    CHECK(ZelUint64(rate) >= (least < 0xFFFFFFFFu ? least : 0xFFFFFFFFu));
    CHECK(ZelUint64(rate) <= most);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static bool initialized = ZelMediaPayloadInitialize();
    CHECK(initialized);
    ZelLossEventTracker t;
    ZelLossEventTrackerConstruct(&t);
    ZelTime now = 1000000000;
    bool anyEvent = false;
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        const std::uint8_t *p = data + i;
        const ZelUint32 seq = (ZelUint32(p[0]) << 16) | (ZelUint32(p[1]) << 8) | p[2];
        const ZelUint32 rtt = 1000 + ((ZelUint32(p[3]) << 12) | (ZelUint32(p[4]) << 4));
        std::int16_t step;
        std::memcpy(&step, p + 5, 2);
        now += ZelTime(step) * 100000;
        if (p[7] == 0xFF) ZelLossEventTrackerReset(&t), anyEvent = false;
        ZelBool event = false;
        ZelLossEventTrackerUpdate(&t, seq, rtt, now, &event);
        anyEvent = anyEvent || event;
        CHECK(t.numIntervals <= ZEL_LOSS_EVENT_TRACKER_INTERVALS);
        const ZelUint32 rate = ZelLossEventTrackerGetLossEventRate(&t);
        if (anyEvent) {
            CheckRate(t, rate);
        } else {
            CHECK(rate == 0);
        }
    }
    ZelLossEventTrackerDestruct(&t);
    return 0;
}
