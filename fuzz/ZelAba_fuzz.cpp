// link: zel_mediapayload zel_base GTest::gtest
// ABA from both ends of a session, one record across inputs on the virtual clock. Every 29 input
// bytes are one event: a kind byte and seven 32-bit words.
//  - Kinds 0 and 1 (low two bits): the remote party's ABA feedback with arbitrary fields (echoed
//    send time, hold time, rates, loss, signed delay and arrival differences), arriving up to
//    3.15 s after the event before (the kind's upper six bits, in 50 ms). No arithmetic wraps or
//    traps, the round-trip time always fits 24 bits, and the estimate is never left unset.
//  - Kind 2: the old feedback format, timed alike: its bandwidth is taken as it is.
//  - Kind 3: a received packet with the TFRC extension (the receiver side): the clock moves on,
//    the packet arrives up to 65 ms before now with its round-trip time, send time, session
//    sequence number (bit 2), system receive time (unknown with bit 3), measured rate and media
//    type; bit 4 turns the receiver off, bit 5 resets the record first. Feedback is sent only
//    after the receiver's first second, echoes the packet's send time and carries an estimate
//    of at least 50 kbps.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "MediaPayload/ZelAba.h"
#include "MediaPayload/ZelMediaPayload.h"
#include "ZelFuzz.h"
#include "ZelFuzzHeap.h"
#include "common/ZelVirtualClock.h"

namespace {

constexpr ZelTime kSec = 1000000000;

// The record of the session, on the virtual clock installed before it; lives for the whole run.
struct Session {
    zeltest::VirtualClock clock;
    ZelAba aba;
    bool made = false;
    ZelTime firstPacket = 0; // the receiver's first packet since the start or a reset (0: none yet)
    ZelUint32 sendTime = 0;  // of the packet being received
};

void OnFeedback(void *owner, ZelUint32 sendTime, ZelUint32 zero, ZelUint32, ZelUint32, ZelUint32 receiverBandwidth, ZelInt32,
                ZelUint32, ZelInt32 version)
{
    auto *s = static_cast<Session *>(owner);
    CHECK(s->firstPacket != 0 && s->clock.Now() - s->firstPacket >= kSec);
    CHECK(sendTime == s->sendTime);
    CHECK(zero == 0 && version == 1);
    CHECK(receiverBandwidth != ZEL_ABA_BandwidthUnset && receiverBandwidth >= 50000);
}

Session &TheSession()
{
    static Session *s = [] {
        auto *made = new Session();
        made->made = ZelMediaPayloadInitialize() && ZelAbaConstruct(&made->aba, OnFeedback, "fuzz", made, ZelFuzzHeap()) != nullptr;
        return made;
    }();
    return *s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Session &s = TheSession();
    CHECK(s.made);
    ZelAba *aba = &s.aba;
    for (std::size_t i = 0; i + 29 <= size; i += 29) {
        const std::uint8_t kind = data[i];
        ZelUint32 w[7];
        std::memcpy(w, data + i + 1, sizeof w);
        if ((kind & 3) != 3) s.clock.Advance(ZelTime(kind >> 2) * 50000000);
        switch (kind & 3) {
        case 0:
        case 1: {
            ZelRtcpPsfbAfbAbafb fb;
            ZelRtcpPsfbAfbAbafbConstruct(&fb, 1, w[0], w[1], w[2], w[3], w[4], static_cast<ZelInt32>(w[5]), w[6]);
            aba->useRemoteRate = (w[0] & 1) != 0;
            CHECK(ZelAbaFeedbackReceived(aba, &fb));
            CHECK(aba->senderBandwidth != ZEL_ABA_BandwidthUnset || (aba->useRemoteRate && w[4] == ZEL_ABA_BandwidthUnset));
            ZelAbaAlgorithm a;
            ZelAbaAlgorithmConstruct(&a);
            a.avgLongTermBandwidth = (ZelUint64(w[1]) << 32) | w[2];
            a.sampleCount = w[3] & 15;
            ZelUint32 out = 0;
            ZelAbaAlgorithmCalculateBandwidth(&a, w[2], w[4], "x", &out, nullptr, ZelInt64(w[0]) * 1000,
                                              ZelInt64(static_cast<ZelInt32>(w[5])) * 1000, ZelInt64(w[6]) * 1000, w[3]);
            ZelAbaAlgorithmDestruct(&a);
            break;
        }
        case 2: {
            ZelRtcpRtpfbAbafb fb;
            ZelRtcpRtpfbAbafbConstruct(&fb, 1, w[0], w[1], w[2], w[3], w[4]);
            CHECK(ZelAbaOldFeedbackReceived(aba, &fb));
            CHECK(aba->senderBandwidth == w[4]);
            break;
        }
        default: {
            if ((kind & 0x20) != 0) {
                CHECK(ZelAbaReset(aba));
                s.firstPacket = 0;
            }
            aba->receiverEnabled = (kind & 0x10) == 0;
            s.clock.Advance(ZelTime(w[3] >> 16) * 100000); // up to 6.5 s
            const ZelTime now = s.clock.Now();
            if (aba->receiverEnabled && s.firstPacket == 0) s.firstPacket = now;
            const ZelTime arrival = now - ZelTime(w[3] & 0xFFFF) * 1000;
            // The extension's 24 bits; at least 1 ms, or a jump of millions of numbers would be
            // millions of loss events (slow but correct, as the loss-event target notes).
            const ZelAbaTfrc tfrc = {std::max<ZelUint32>(w[0] & 0xFFFFFF, 1000), w[1]};
            const ZelTime systemReceive =
                (kind & 8) != 0 ? ZEL_DELAY_DIFF_TRACKER_NoTime : arrival + ZelTime(static_cast<std::int16_t>(w[5] & 0xFFFF)) * 1000;
            s.sendTime = tfrc.sendTime;
            ZelAbaRtpPacketReceived(aba, &tfrc, (kind & 4) != 0 ? &w[2] : nullptr, arrival, w[4], systemReceive, w[6] >> 8, w[6] & 3);
            CHECK(!aba->receiverStarted || aba->receiverBandwidth >= 50000);
            break;
        }
        }
        CHECK(ZelAbaGetRoundTripTime(aba) <= 0xFFFFFFu);
    }
    return 0;
}
