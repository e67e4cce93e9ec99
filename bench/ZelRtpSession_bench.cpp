// link: zel_rtp zel_mediatransport zel_rateshaper zel_ice zel_stun zel_transport zel_base zel_testsupport zel_peer_srtp
// Sending RTP through the session over a loopback UDP socket, packets per second: 1200-octet
// payloads through ZelRtpSessionSendRtp without SRTP and with SRTP (AES-CM-128, HMAC-SHA1-80,
// through the libsrtp2 test table), against the floors the session stands on: a raw sendmsg of
// header and payload on a connected UDP socket, and a bare srtp_protect of the same packet.
// Run: taskset -c N build/bench/bench/ZelRtpSession_bench (a Release tree: docs/benchmarks.md).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "Os/ZelTimerLoop.h"
#include "Rtp/ZelRtpModule.h"
#include "Rtp/ZelRtpSession.h"
#include "common/ZelLoopbackNet.h"
#include "common/ZelSrtpTestTable.h"
#include "ZelUdpLoopbackBench.h"

namespace {

// Measures packets per second for one 1200-octet payload sent through an RTP session, with and
// without SRTP, and for two lower bounds: a plain sendmsg and a lone SRTP protect call. Both
// session cases run the same function, which builds a session on loopback sockets, aims it at an
// unread sink and then times the send call alone. Each iteration handles one packet, so items are
// packets. The sequence number advances before each packet in all the cases.
const std::string kPayload(1200, '\x5a');
// AES-CM-128 takes a 16-octet key and a 14-octet salt. The session gets them separately, the bare
// SRTP context as one joined string of 30.
const std::string kKey(16, '\x11'), kSalt(14, '\x22');

using Sink = zelbench::UnreadSocket;

void SessionSend(benchmark::State &state, bool srtp)
{
    ZelAllocator *heap = ZelAllocatorGetDefault();
    if (!ZelRtpInitialize()) {
        state.SkipWithError("RTP module");
        return;
    }
    {
        // This inner scope makes the network, sink and plug-in objects end before
        // ZelRtpUninitialize runs.
        auto net = std::make_unique<zeltest::LoopbackNet>();
        ZelTimerLoop loop{};
        ZelTimerLoopConstruct(&loop, "BenchTimers", 0, 1, heap);
        Sink sink;
#ifdef ZEL_HAVE_SRTP2
        zeltest::SrtpTestPlugIn plugIn;
        ZelCryptoPlugIn *crypto = srtp ? plugIn.get() : nullptr;
#else
        ZelCryptoPlugIn *crypto = nullptr;
        // There is no return here: after SkipWithError the timed loop makes no iterations, so the
        // normal teardown below still runs.
        if (srtp) state.SkipWithError("libsrtp2 missing");
#endif
        ZelConnection c;
        ZelConnectionConstruct(&c, 1, ZEL_MEDIATYPE_Video, ZEL_CONNECTION_PROFILE_AVPF, heap);
        c.rtcpMux = true;
#ifdef ZEL_HAVE_SRTP2
        // The keys must be in c before the session is constructed from it; the same c fills both
        // connection arguments and is passed again with the destinations.
        if (srtp) zeltest::AddSrtp(&c, kKey, kSalt, 80, heap);
#endif
        ZelVector_ZelTransportAddress local, dest;
        // Port 0 lets the system pick a free local port, while the destination needs the port the
        // sink already has.
        zeltest::LoopbackNet::Addresses(net->Udp(), "127.0.0.1:0", &local, heap);
        zeltest::LoopbackNet::Addresses(net->Udp(), "127.0.0.1:" + std::to_string(sink.port), &dest, heap);
        ZelRtpSession s;
        // Kept apart from the start result because a session that was constructed but failed to
        // start must still be destructed.
        const bool made = ZelRtpSessionConstructFull(&s, ZEL_RTCPSESSIONPROFILE_AVPF, 1, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                     nullptr, ZelTimerLoopGetTimerManager(&loop), 1000000000, false, crypto, 0, &local,
                                                     nullptr, nullptr, &c, &c, nullptr, nullptr, heap) != nullptr;
        if (made && ZelRtpSessionStart(&s, nullptr, nullptr, nullptr, nullptr) &&
            ZelRtpSessionSetDestinations(&s, &dest, nullptr, &c, 0, nullptr, nullptr, nullptr)) {
            ZelRtpHeader h;
            ZelRtpHeaderConstruct(&h, heap);
            h.ssrc = 0x1234;
            h.payloadType = 96;
            for (auto _ : state) {
                ++h.sequenceNumber;
                h.timestamp += 3000;
                benchmark::DoNotOptimize(ZelRtpSessionSendRtp(&s, &h, kPayload.data(), ZelUint(kPayload.size()), ZEL_TIME_INFINITE));
            }
            ZelRtpHeaderDestruct(&h);
            state.SetItemsProcessed(state.iterations());
        } else {
            state.SkipWithError("session");
        }
        // The session goes first, since it was given pointers to the addresses, the connection and
        // the loop's timer manager.
        if (made) ZelRtpSessionDestruct(&s);
        ZelVector_ZelTransportAddressDestruct(&local);
        ZelVector_ZelTransportAddressDestruct(&dest);
        ZelConnectionDestruct(&c);
        ZelTimerLoopDestruct(&loop);
    }
    ZelRtpUninitialize();
}

void BM_SessionSendRtp(benchmark::State &state) { SessionSend(state, false); }
void BM_SessionSendRtpSrtp(benchmark::State &state) { SessionSend(state, true); }

void BM_RawSendmsg(benchmark::State &state)
{
    Sink sink;
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(std::uint16_t(sink.port));
    // Connecting fixes the destination, so the msghdr below needs no address.
    connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to);
    unsigned char header[12] = {0x80, 96, 0, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x34};
    for (auto _ : state) {
        // Only the low octet of the sequence number moves, wrapping from 255 to 0 without a carry.
        ++header[3];
        // The two pieces leave as one datagram of 12 + 1200 = 1212 octets without being joined
        // first. The const_cast only satisfies iovec's type, as sendmsg just reads the data.
        iovec pieces[2] = {{header, sizeof header}, {const_cast<char *>(kPayload.data()), kPayload.size()}};
        msghdr m{};
        m.msg_iov = pieces;
        m.msg_iovlen = 2;
        benchmark::DoNotOptimize(sendmsg(fd, &m, 0));
    }
    close(fd);
    state.SetItemsProcessed(state.iterations());
}

#ifdef ZEL_HAVE_SRTP2
void BM_BareSrtpProtect(benchmark::State &state)
{
    zeltest::SrtpContext ctx(kKey + kSalt, true);
    // The explicit length 12 keeps the zero octets; without it the string would stop after the
    // first two.
    const std::string clear = std::string("\x80\x60\x00\x00\x00\x00\x00\x00\x00\x00\x12\x34", 12) + kPayload;
    std::string packet;
    packet.reserve(clear.size() + SRTP_MAX_TRAILER_LEN + 4);
    ZelUint16 seq = 0;
    for (auto _ : state) {
        // Protection works in place, so each pass starts from a fresh clear copy, whose cost is
        // part of the time. The space reserved above spares the loop reallocations.
        packet = clear;
        ++seq;
        // Stored in network order: 258 gives the octets 1 and 2. After 65535 the 16-bit counter
        // wraps to 0.
        packet[2] = char(seq >> 8);
        packet[3] = char(seq);
        benchmark::DoNotOptimize(ctx.Protect(&packet, false));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareSrtpProtect);
#endif

BENCHMARK(BM_SessionSendRtp);
BENCHMARK(BM_SessionSendRtpSrtp);
BENCHMARK(BM_RawSendmsg);

} // namespace
