// link: zel_mediapayload zel_rtp zel_mediatransport zel_rateshaper zel_ice zel_stun zel_transport zel_base zel_testsupport
// The media connection's send path over a loopback UDP socket, packets per second: 1200-octet
// payloads through ZelMediaConnectionSendRtp with the TFRC and session-sequence elements agreed
// (the header copy, the 32-byte extension block, the ABA record's lock twice, the rate tracker),
// and without any element agreed, against the floors it stands on: a raw sendmsg of a 12-byte
// header and the payload on a connected UDP socket, and a sendto of the same bytes in one buffer
// on an unconnected one, to the same kind of receiver. Nobody reads the receiving sockets (the
// kernel drops what overflows).
// Run: taskset -c N build/bench/bench/ZelMediaConnection_bench
// (a Release tree: docs/benchmarks.md).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "MediaPayload/ZelMediaConnectionSend.h"
#include "common/ZelMediaConnectionTestKit.h"
#include "ZelUdpLoopbackBench.h"

namespace {

constexpr unsigned kPayloadLength = 1200;

using Sink = zelbench::UnreadSocket;

void ConnectionSend(benchmark::State &state, bool withElements)
{
    zeltest::MediaConnectionBed bed;
    if (!bed.ok()) {
        state.SkipWithError("test bed");
        return;
    }
    ZelAllocator *heap = bed.heap();
    Sink sink;
    ZelMedia vp8;
    ZelMediaConstruct(&vp8, ZEL_MEDIATYPE_Video, "VP8", heap);
    ZelMediaGetImpl(&vp8)->clockRate = 90000;
    const auto extensions = zeltest::MediaConnectionBed::TfrcAndSequence(6, 7);
    ZelConnection local, remote;
    const std::string sinkAddress = "127.0.0.1:" + std::to_string(sink.port);
    bool ok = bed.Describe(&local, ZEL_CONNECTION_PROFILE_AVPF, {{96, vp8}}, extensions) &&
              bed.Describe(&remote, withElements ? ZEL_CONNECTION_PROFILE_AVPF : ZEL_CONNECTION_PROFILE_AVP, {{96, vp8}}, extensions,
                           sinkAddress.c_str());
    zeltest::MediaConnectionOwner owner;
    ZelMediaConnection mc{};
    zeltest::SendAba aba(heap);
    ok = ok && aba.ok;
    ok = ok && bed.Make(&mc, &owner, &local, 0xA) != nullptr && ZelMediaConnectionGatherAddresses(&mc, nullptr) &&
         ZelMediaConnectionConnect(&mc, &remote, false, 0, nullptr);
    ZelDataBuffer payload;
    ZelDataBufferConstruct(&payload, kPayloadLength, heap);
    payload.length = kPayloadLength;
    ZelRtpHeader header;
    ZelRtpHeaderConstruct(&header, heap);
    header.ssrc = 0xA;
    header.payloadType = 96;
    if (!ok) {
        state.SkipWithError("media connection");
    } else {
        aba.aba.roundTripTime = 30000;
        for (auto _ : state) {
            ++header.sequenceNumber;
            header.timestamp += 3000;
            benchmark::DoNotOptimize(ZelMediaConnectionSendRtp(&mc, &header, nullptr, &payload, 0, 0, 0, aba.get(), nullptr));
        }
        state.SetItemsProcessed(state.iterations());
    }
    ZelRtpHeaderDestruct(&header);
    ZelDataBufferDestruct(&payload);
    if (mc.impl != nullptr) ZelMediaConnectionDestruct(&mc);
    ZelConnectionDestruct(&local);
    ZelConnectionDestruct(&remote);
    ZelMediaDestruct(&vp8);
}

void BM_MediaConnectionSendRtp(benchmark::State &state) { ConnectionSend(state, true); }
void BM_MediaConnectionSendRtpNoElements(benchmark::State &state) { ConnectionSend(state, false); }

void BM_RawSendmsg(benchmark::State &state)
{
    Sink sink;
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(sink.port);
    connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to);
    unsigned char header[12] = {0x80, 96};
    std::string payload(kPayloadLength, '\0');
    iovec pieces[2] = {{header, sizeof header}, {payload.data(), payload.size()}};
    msghdr m{};
    m.msg_iov = pieces;
    m.msg_iovlen = 2;
    for (auto _ : state) {
        ++header[3];
        benchmark::DoNotOptimize(sendmsg(fd, &m, 0));
    }
    state.SetItemsProcessed(state.iterations());
    close(fd);
}

void BM_RawSendto(benchmark::State &state)
{
    Sink sink;
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(sink.port);
    std::string packet(12 + kPayloadLength, '\0');
    packet[0] = char(0x80);
    packet[1] = 96;
    for (auto _ : state) {
        ++packet[3];
        benchmark::DoNotOptimize(sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to));
    }
    state.SetItemsProcessed(state.iterations());
    close(fd);
}

} // namespace

BENCHMARK(BM_MediaConnectionSendRtp);
BENCHMARK(BM_MediaConnectionSendRtpNoElements);
BENCHMARK(BM_RawSendmsg);
BENCHMARK(BM_RawSendto);
