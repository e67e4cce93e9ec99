// link: zel_mediapayload zel_base
// ABA feedback from the remote party with arbitrary fields (echoed send time, hold time, rates,
// loss, signed delay and arrival differences), one record across inputs as in a session: no
// arithmetic wraps or traps, the round-trip time always fits 24 bits, and the estimate is never
// left unset; every 28 input bytes are one feedback.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "MediaPayload/ZelAba.h"
#include "MediaPayload/ZelMediaPayload.h"
#include "ZelFuzz.h"
#include "ZelFuzzHeap.h"

namespace {

ZelAba *Record()
{
    static bool initialized = ZelMediaPayloadInitialize();
    static ZelAba aba;
    static ZelAba *made = initialized ? ZelAbaConstruct(&aba, nullptr, "fuzz", nullptr, ZelFuzzHeap()) : nullptr;
    return made;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    ZelAba *aba = Record();
    CHECK(aba != nullptr);
    for (std::size_t i = 0; i + 28 <= size; i += 28) {
        ZelUint32 w[7];
        std::memcpy(w, data + i, sizeof w);
        ZelRtcpPsfbAfbAbafb fb;
        ZelRtcpPsfbAfbAbafbConstruct(&fb, 1, w[0], w[1], w[2], w[3], w[4], static_cast<ZelInt32>(w[5]), w[6]);
        aba->useRemoteRate = (w[0] & 1) != 0;
        CHECK(ZelAbaFeedbackReceived(aba, &fb));
        CHECK(ZelAbaGetRoundTripTime(aba) <= 0xFFFFFFu);
        CHECK(aba->senderBandwidth != ZEL_ABA_BandwidthUnset || (aba->useRemoteRate && w[4] == ZEL_ABA_BandwidthUnset));
        ZelAbaAlgorithm a;
        ZelAbaAlgorithmConstruct(&a);
        a.avgLongTermBandwidth = (ZelUint64(w[1]) << 32) | w[2];
        a.sampleCount = w[3] & 15;
        ZelUint32 out = 0;
        ZelAbaAlgorithmCalculateBandwidth(&a, w[2], w[4], "x", &out, nullptr, ZelInt64(w[0]) * 1000,
                                          ZelInt64(static_cast<ZelInt32>(w[5])) * 1000, ZelInt64(w[6]) * 1000, w[3]);
        ZelAbaAlgorithmDestruct(&a);
    }
    return 0;
}
