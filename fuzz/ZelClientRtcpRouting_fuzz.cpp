// link: zel_client zel_fuzztransport zel_transport zel_base
// Received RTCP into the media session's routing, behind the RTCP compound parser: reports,
// goodbyes, loss reports, intra requests, bandwidth feedback and show requests for a local source
// whose sender has sent a few cached packets, and for sources the session does not know. What
// does not parse is dropped; every parsed subpacket is routed; afterwards a good show request for
// the source still reaches the show listener once, and everything is released without a leak.
#include <cstdint>
#include <cstring>

#include "Rtp/ZelRtcpPacket.h"
#include "ZelClientFuzzSession.h"

namespace {

int shows = 0;

void Show(zelfuzz::Session &s, ZelUint64 enable)
{
    ZelRtcpSubpacket p{};
    p.psfb.afb.show.type = ZEL_RTCPSUBPACKET_TYPE_PSFB;
    p.psfb.afb.show.fmt = 15;
    p.psfb.afb.show.afbType = ZEL_RTCPPSFBAFB_TYPE_SHOW;
    p.psfb.afb.show.mediaSsrc = 20;
    ZelVector_ZelRtcpPsfbAfbShowParameterConstruct(&p.psfb.afb.show.parameters, ZelAllocatorGetDefault());
    const ZelRtcpPsfbAfbShowParameter e{1, enable};
    CHECK(ZelVector_ZelRtcpPsfbAfbShowParameterPushBack(&p.psfb.afb.show.parameters, &e));
    ZelClientMediaSessionOnRtcpReceived(s.rtp(), &p);
    ZelVector_ZelRtcpPsfbAfbShowParameterDestruct(&p.psfb.afb.show.parameters);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    zelfuzz::Session s;
    ZelClientMediaSession *m = s.get();
    using ShowFn = void (*)(ZelClientMediaSession *, const ZelSource *, const ZelSourceShowParameters *, void *);
    ShowFn onShow = [](ZelClientMediaSession *, const ZelSource *, const ZelSourceShowParameters *, void *) { ++shows; };
    const ZelClientMediaSessionListener l{reinterpret_cast<ZelClientMediaSessionRaisedCallback>(onShow), nullptr};
    CHECK(ZelVector_ZelClientMediaSessionListenerPushBack(&m->listeners[ZEL_CLIENTMEDIASESSION_SourceShowReceived], &l));
    // A few packets in the sender's cache, so that loss reports find something to resend.
    s.sender()->enabled = true;
    for (int i = 0; i < 6; ++i) {
        ZelDataBuffer b;
        CHECK(ZelDataBufferConstruct(&b, 4, ZelAllocatorGetDefault()) != nullptr);
        std::memset(b.data, i, 4);
        ZelClientEncodedPacketInfo info{};
        info.timestampIncrement = 160;
        info.captureTime = 1;
        info.cache = i % 3 != 2;
        info.intraStart = i == 0;
        ZelClientSenderSendEncodedFrame(s.sender(), &b, &info, 0, false);
        ZelDataBufferDestruct(&b);
    }

    ZelRtcpPacket packet;
    CHECK(ZelRtcpPacketConstruct(&packet, ZelAllocatorGetDefault()) != nullptr);
    ZelString bytes;
    ZelStringConstructCStrLen(&bytes, reinterpret_cast<const char *>(data), ZelUint(size), ZelAllocatorGetDefault());
    if (ZelRtcpPacketAssignFromNetworkPacket(&packet, &bytes))
        for (ZelSizeT i = 0; i < ZelRtcpPacketSize(&packet); ++i) ZelClientMediaSessionOnRtcpReceived(s.rtp(), packet.begin + i);
    ZelStringDestruct(&bytes);
    ZelRtcpPacketDestruct(&packet);

    const int before = shows;
    Show(s, 1);
    CHECK(shows == before + 1);
    return 0;
}
