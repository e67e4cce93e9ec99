// link: zel_mediapayload zel_base
// The loss-event tracker over arbitrary packets: each 8 input bytes are a 24-bit session sequence
// number, a round-trip time of at least 1 ms and an arrival-time step (which may go back). No
// assertion of the tracker's invariants fires, and the rate stays 0 until a loss event was
// reported. (A jump costs work by the events it makes: with the round-trip time near 0 a jump of
// millions of numbers is millions of events, slow but correct; the floor keeps runs brisk.)
#include <cstdint>
#include <cstring>

#include "MediaPayload/ZelLossEventTracker.h"
#include "MediaPayload/ZelMediaPayload.h"
#include "ZelFuzz.h"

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
        if (!anyEvent) CHECK(ZelLossEventTrackerGetLossEventRate(&t) == 0);
        CHECK(t.numIntervals <= ZEL_LOSS_EVENT_TRACKER_INTERVALS);
    }
    ZelLossEventTrackerDestruct(&t);
    return 0;
}
