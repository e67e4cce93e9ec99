// link: zel_rtp zel_mediatransport zel_rateshaper zel_ice zel_stun zel_transport zel_base zel_fuzztransport
// The RTP session's receive paths over arbitrary input. The first byte picks the path:
//  - even: datagrams (two-byte big-endian lengths cut the rest into packets) reach a multiplexed
//    session on a fake datagram transport, which classifies each as RTP or RTCP by its second
//    octet and processes it through the header parser and the RTCP session;
//  - odd: the rest is a stream of RFC 4571 frames (whatever lengths it holds) handed to a session
//    over a fake stream transport in pieces of a size taken from the second byte, so frames are
//    cut at random points.
// Nothing may crash, leak or read out of bounds; the RTCP session's counts stay consistent.
#include <cstdint>
#include <cstring>
#include <string>

#include "Os/ZelTimer.h"
#include "Rtp/ZelRtpModule.h"
#include "Rtp/ZelRtpSession.h"
#include "ZelFuzz.h"
#include "ZelFuzzHeap.h"
#include "common/ZelFakeTransport.h"

namespace {

void Received(ZelRtpSession *, const ZelRtpHeader *header, const ZelDataBuffer *payload, ZelBool, const ZelTransportAddress *,
              const ZelSocketPacketInfo *)
{
    CHECK(header->csrcCount <= 15);
    (void)ZelDataBufferGetLength(payload);
}

bool Session(ZelRtpSession *s, ZelFakeTransport *fake, ZelUint16 port, ZelTimerManager *tm)
{
    ZelAllocator *heap = ZelFuzzHeap();
    ZelConnection c;
    if (ZelConnectionConstruct(&c, 1, ZEL_MEDIATYPE_Video, ZEL_CONNECTION_PROFILE_AVPF, heap) == nullptr) return false;
    c.rtcpMux = true;
    ZelVector_ZelTransportAddress local;
    ZelVector_ZelTransportAddressConstruct(&local, heap);
    ZelSocketAddress sa;
    ZelSocketAddressConstructFromString(&sa, ("127.0.0.1:" + std::to_string(port)).c_str());
    ZelTransportAddress a;
    ZelTransportAddressConstructFromSocketAddress(&a, fake->transport(), &sa);
    ZelVector_ZelTransportAddressPushBack(&local, &a);
    ZelTransportAddressDestruct(&a);
    const bool made = ZelRtpSessionConstructFull(s, ZEL_RTCPSESSIONPROFILE_AVPF, 1, nullptr, &Received, nullptr, nullptr, nullptr,
                                                 nullptr, tm, 1000000000, false, nullptr, 64000, &local, nullptr, nullptr, &c, &c,
                                                 nullptr, nullptr, heap) != nullptr;
    ZelVector_ZelTransportAddressDestruct(&local);
    ZelConnectionDestruct(&c);
    if (!made) return false;
    CHECK(ZelRtpSessionStart(s, nullptr, nullptr, nullptr, nullptr));
    (void)ZelRtcpSessionSetNackTrackerSize(&s->rtcp, 1, 64);
    return true;
}

void CheckCounts(ZelRtpSession *s)
{
    ZelUint32 fir = 0, nacks = 0;
    auto end = ZelUnordered_ZelRtpSourceId__ZelRtcpRemoteMemberEnd(&s->rtcp.remoteMembers);
    for (auto it = ZelUnordered_ZelRtpSourceId__ZelRtcpRemoteMemberBegin(&s->rtcp.remoteMembers); it.node != end.node;
         it.node = it.node->next) {
        const ZelRtcpRemoteMember *m = &ZelUnordered_ZelRtpSourceId__ZelRtcpRemoteMemberIteratorContentOf(&it)->second;
        fir += m->firPending ? 1 : 0;
        nacks += m->hasNackTracker && m->nackTracker.sawSomething && m->nackTracker.packetsNeeded != 0 ? 1 : 0;
    }
    CHECK(fir == s->rtcp.outstandingFir);
    CHECK(nacks == s->rtcp.outstandingNacks);
}

void Datagrams(const std::uint8_t *data, std::size_t size, ZelTimerManager *tm)
{
    ZelFakeTransport fake("UDP", "Fake UDP", true);
    ZelRtpSession s;
    if (!Session(&s, &fake, 5004, tm)) return;
    ZelSocketAddress from;
    ZelSocketAddressConstructFromString(&from, "127.0.0.1:6000");
    std::size_t i = 0;
    while (i + 2 <= size) {
        const std::size_t n = std::min<std::size_t>(std::size_t(data[i]) << 8 | data[i + 1], size - i - 2);
        fake.InjectPacket(s.u.noIce.rtpSocket, from, std::string(reinterpret_cast<const char *>(data + i + 2), n));
        i += 2 + n;
        if (i % 3 == 0) (void)ZelRtcpSessionSendFir(&s.rtcp, 1);
        CheckCounts(&s);
    }
    ZelRtpSessionDestruct(&s);
}

void Stream(const std::uint8_t *data, std::size_t size, ZelTimerManager *tm)
{
    if (size < 1) return;
    ZelFakeTransport fake("TCP", "Fake TCP", false);
    fake.maxPiece = 1 + data[0] % 40;
    ZelRtpSession a, b;
    if (!Session(&b, &fake, 5004, tm)) return;
    if (!Session(&a, &fake, 5006, tm)) {
        ZelRtpSessionDestruct(&b);
        return;
    }
    ZelVector_ZelTransportAddress dest;
    ZelVector_ZelTransportAddressConstruct(&dest, ZelFuzzHeap());
    ZelSocketAddress sa;
    ZelSocketAddressConstructFromString(&sa, "127.0.0.1:5004");
    ZelTransportAddress addr;
    ZelTransportAddressConstructFromSocketAddress(&addr, fake.transport(), &sa);
    ZelVector_ZelTransportAddressPushBack(&dest, &addr);
    ZelTransportAddressDestruct(&addr);
    ZelConnection remote;
    ZelConnectionConstruct(&remote, 1, ZEL_MEDIATYPE_Video, ZEL_CONNECTION_PROFILE_AVPF, ZelFuzzHeap());
    const bool aimed = ZelRtpSessionSetDestinations(&a, &dest, nullptr, &remote, 0, nullptr, nullptr, nullptr);
    ZelConnectionDestruct(&remote);
    ZelVector_ZelTransportAddressDestruct(&dest);
    fake.Pump();
    // The raw stream, lengths and all, straight onto a's connection: b unframes it.
    if (aimed && a.u.noIce.rtpConnection != nullptr) {
        ZelTransportConnection *c = a.u.noIce.rtpConnection;
        (void)c->plugIn->Send(c, data + 1, ZelUint(size - 1));
        fake.Pump();
        CheckCounts(&b);
    }
    ZelRtpSessionDestruct(&a);
    fake.Pump();
    ZelRtpSessionDestruct(&b);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool up = ZelRtpInitialize();
    CHECK(up);
    if (size < 1) return 0;
    static ZelTimerManager tm;
    static const bool tmUp = ZelTimerManagerConstruct(&tm, 4, 1, ZelFuzzHeap()) != nullptr;
    CHECK(tmUp);
    // Nobody runs the manager (the RTCP timers never fire here) and nobody sleeps on it.
    static const bool quiet = (ZelTimerManagerRegisterFirstExpiryCallback(&tm, 0, [](ZelTimerManager *, void *, ZelTime) {}, nullptr), true);
    (void)quiet;
    if (data[0] % 2 == 0) Datagrams(data + 1, size - 1, &tm);
    else Stream(data + 1, size - 1, &tm);
    return 0;
}
