// link: zel_rtp zel_mediatransport zel_rateshaper zel_ice zel_stun zel_transport zel_base zel_fuzztransport zel_peer_srtp
// The RTP session's receive paths over arbitrary input. The first byte picks the path:
//  - 0 modulo 4: datagrams (two-byte big-endian lengths cut the rest into packets) reach a
//    multiplexed session on a fake datagram transport, which classifies each as RTP or RTCP by
//    its second octet and processes it through the header parser and the RTCP session;
//  - 2 modulo 4: the same over SRTP (the tests' libsrtp2 crypto table; bit 2 of the first byte
//    picks 32- or 80-bit RTP tags): a datagram whose length has its top bit set is first
//    protected by an independent libsrtp2 context with the remote key, so it reaches the paths
//    behind decryption; the others test the refusal;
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
#include "common/ZelSrtpTestTable.h"

namespace {

void Received(ZelRtpSession *, const ZelRtpHeader *header, const ZelDataBuffer *payload, ZelBool, const ZelTransportAddress *,
              const ZelSocketPacketInfo *)
{
    CHECK(header->csrcCount <= 15);
    (void)ZelDataBufferGetLength(payload);
}

#ifdef ZEL_HAVE_SRTP2
const std::string kKey("0123456789abcdef", 16), kSalt("saltsaltsaltsa", 14);
#endif

ZelVector_ZelTransportAddress *Addresses(ZelFakeTransport *fake, const char *text, ZelVector_ZelTransportAddress *v)
{
    ZelVector_ZelTransportAddressConstruct(v, ZelFuzzHeap());
    ZelSocketAddress sa;
    ZelSocketAddressConstructFromString(&sa, text);
    ZelTransportAddress a;
    ZelTransportAddressConstructFromSocketAddress(&a, fake->transport(), &sa);
    ZelVector_ZelTransportAddressPushBack(v, &a);
    ZelTransportAddressDestruct(&a);
    return v;
}

// A multiplexed session on the port, started; with a crypto plug-in the description carries SRTP
// (the same key both ways) and the session is aimed at 127.0.0.1:6000 so both contexts exist.
bool Session(ZelRtpSession *s, ZelFakeTransport *fake, ZelUint16 port, ZelTimerManager *tm, ZelCryptoPlugIn *crypto = nullptr,
             ZelUint32 tagBits = 80)
{
    ZelAllocator *heap = ZelFuzzHeap();
    ZelConnection c;
    if (ZelConnectionConstruct(&c, 1, ZEL_MEDIATYPE_Video, ZEL_CONNECTION_PROFILE_AVPF, heap) == nullptr) return false;
    c.rtcpMux = true;
#ifdef ZEL_HAVE_SRTP2
    if (crypto != nullptr) CHECK(zeltest::AddSrtp(&c, kKey, kSalt, tagBits, heap));
#else
    (void)tagBits;
#endif
    ZelVector_ZelTransportAddress local;
    ZelVector_ZelTransportAddressConstruct(&local, heap);
    ZelSocketAddress sa;
    ZelSocketAddressConstructFromString(&sa, ("127.0.0.1:" + std::to_string(port)).c_str());
    ZelTransportAddress a;
    ZelTransportAddressConstructFromSocketAddress(&a, fake->transport(), &sa);
    ZelVector_ZelTransportAddressPushBack(&local, &a);
    ZelTransportAddressDestruct(&a);
    const bool made = ZelRtpSessionConstructFull(s, ZEL_RTCPSESSIONPROFILE_AVPF, 1, nullptr, &Received, nullptr, nullptr, nullptr,
                                                 nullptr, tm, 1000000000, false, crypto, 64000, &local, nullptr, nullptr, &c, &c,
                                                 nullptr, nullptr, heap) != nullptr;
    ZelVector_ZelTransportAddressDestruct(&local);
    if (made) {
        CHECK(ZelRtpSessionStart(s, nullptr, nullptr, nullptr, nullptr));
        (void)ZelRtcpSessionSetNackTrackerSize(&s->rtcp, 1, 64);
        if (crypto != nullptr) {
            CHECK(s->srtp != nullptr);
            ZelVector_ZelTransportAddress dest;
            CHECK(ZelRtpSessionSetDestinations(s, Addresses(fake, "127.0.0.1:6000", &dest), nullptr, &c, 0, nullptr, nullptr,
                                               nullptr));
            ZelVector_ZelTransportAddressDestruct(&dest);
        }
    }
    ZelConnectionDestruct(&c);
    return made;
}

void CheckCounts(ZelRtpSession *s)
{
    ZelUint32 fir = 0, nacks = 0, shows = 0;
    auto end = ZelUnordered_ZelRtpSourceId__ZelRtcpRemoteMemberEnd(&s->rtcp.remoteMembers);
    for (auto it = ZelUnordered_ZelRtpSourceId__ZelRtcpRemoteMemberBegin(&s->rtcp.remoteMembers); it.node != end.node;
         it.node = it.node->next) {
        const ZelRtcpRemoteMember *m = &ZelUnordered_ZelRtpSourceId__ZelRtcpRemoteMemberIteratorContentOf(&it)->second;
        fir += m->firPending ? 1 : 0;
        shows += m->showPending ? 1 : 0;
        nacks += m->hasNackTracker && m->nackTracker.sawSomething && m->nackTracker.packetsNeeded != 0 ? 1 : 0;
    }
    CHECK(fir == s->rtcp.outstandingFir);
    CHECK(nacks == s->rtcp.outstandingNacks);
    CHECK(shows == s->rtcp.outstandingShow);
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

#ifdef ZEL_HAVE_SRTP2
void SrtpDatagrams(const std::uint8_t *data, std::size_t size, ZelTimerManager *tm, ZelUint32 tagBits)
{
    ZelFakeTransport fake("UDP", "Fake UDP", true);
    zeltest::SrtpTestPlugIn plugIn;
    ZelRtpSession s;
    if (!Session(&s, &fake, 5004, tm, plugIn.get(), tagBits)) return;
    zeltest::SrtpContext sender(kKey + kSalt, true, tagBits, 80);
    CHECK(sender.ok());
    ZelSocketAddress from;
    ZelSocketAddressConstructFromString(&from, "127.0.0.1:6000");
    std::size_t i = 0;
    while (i + 2 <= size) {
        const bool protect = (data[i] & 0x80) != 0;
        const std::size_t n = std::min<std::size_t>(std::size_t(data[i] & 0x7F) << 8 | data[i + 1], size - i - 2);
        std::string packet(reinterpret_cast<const char *>(data + i + 2), n);
        const bool rtcp = n >= 2 && (std::uint8_t(packet[1]) & 0xE0) == 0xC0;
        // What libsrtp2 cannot protect (too short for its header) goes in as it is.
        if (protect && n >= (rtcp ? 8u : 12u)) {
            std::string copy = packet;
            if (sender.Protect(&copy, rtcp)) packet = copy;
        }
        fake.InjectPacket(s.u.noIce.rtpSocket, from, packet);
        i += 2 + n;
        if (i % 3 == 0) (void)ZelRtcpSessionSendFir(&s.rtcp, 1);
        CheckCounts(&s);
    }
    ZelRtpSessionDestruct(&s);
    CHECK(plugIn.created == plugIn.destroyed);
}
#endif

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
    if (data[0] % 2 == 1) Stream(data + 1, size - 1, &tm);
#ifdef ZEL_HAVE_SRTP2
    else if (data[0] % 4 == 2) SrtpDatagrams(data + 1, size - 1, &tm, (data[0] & 4) != 0 ? 32 : 80);
#endif
    else Datagrams(data + 1, size - 1, &tm);
    return 0;
}
