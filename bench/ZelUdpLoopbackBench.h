// What the benchmarks of the UDP paths share: loopback addresses, a receive buffer large enough
// for a batch, a sender of batches of equal datagrams, the reference the receive path is measured
// against (a bare blocking recvfrom loop on the same traffic), and a socket nobody reads for the
// send paths.
#ifndef ZEL_UDP_LOOPBACK_BENCH_H
#define ZEL_UDP_LOOPBACK_BENCH_H

#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <string>

#include "Os/ZelTime.h"
#include "Transport/ZelSocket.h"
#include "Transport/ZelSocketEngine.h"
#include "Transport/ZelUdpTransport.h"

namespace zelbench {

// A UDP socket on 127.0.0.1 that nobody reads: the kernel drops what overflows its buffer.
struct UnreadSocket {
    int fd = -1;
    int port = 0;
    UnreadSocket()
    {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~UnreadSocket() { close(fd); }
    UnreadSocket(const UnreadSocket &) = delete;
    UnreadSocket &operator=(const UnreadSocket &) = delete;
};

// Datagrams sent before each timed receive.
constexpr int kBatch = 32;

inline ZelSocketAddress Address(const char *text)
{
    ZelSocketAddress a{};
    ZelSocketAddressConstructFromString(&a, text);
    return a;
}

inline void GrowReceiveBuffer(int handle)
{
    int size = 4 << 20;
    setsockopt(handle, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
}

// A socket of the UDP transport on the wildcard address: no interface watching is involved in
// the figure.
inline ZelTransportSocket *CreateWildcardSocket(ZelTransport *t, ZelSocketStatus *st)
{
    const ZelSocketAddress any = Address("0.0.0.0:0");
    ZelTransportAddress local;
    ZelTransportAddressConstructFromSocketAddress(&local, t, &any);
    ZelTransportSocket *s = t->plugIn->CreateSocket(t, &local, st);
    ZelTransportAddressDestruct(&local);
    return s;
}

// Sends kBatch datagrams of `size` bytes, all 'p' but the first byte.
struct Sender {
    ZelSocket tx{-1, 0, -1};
    std::string payload;
    Sender(std::size_t size, char firstByte) : payload(size, 'p')
    {
        payload[0] = firstByte;
        ZelSocketConstruct(&tx, AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    }
    ~Sender() { ZelSocketClose(&tx); }
    Sender(const Sender &) = delete;
    Sender &operator=(const Sender &) = delete;
    void SendBatch(const ZelSocketAddress &to)
    {
        ZelUint sent = 0;
        for (int i = 0; i < kBatch; ++i) ZelSocketSendTo(&tx, payload.data(), static_cast<ZelUint>(payload.size()), 0, &sent, &to);
    }
};

// The timed part of a receive through the engine: each iteration sends a batch to the started UDP
// transport socket `s` untimed, then runs `engine` until the receiver has counted the batch in
// `packets` (or a second passes without a datagram: the run is skipped as lossy).
inline void ReceiveThroughEngine(benchmark::State &state, ZelSocketEngine *engine, ZelTransportSocket *s, char firstByte,
                                 const long &packets)
{
    GrowReceiveBuffer(reinterpret_cast<ZelUdpSocket *>(s)->socket.handle);
    ZelSocketAddress to{};
    ZelSocketGetLocalAddress(&reinterpret_cast<ZelUdpSocket *>(s)->socket, &to);
    to = Address(("127.0.0.1:" + std::to_string(to.port)).c_str());
    Sender sender(static_cast<std::size_t>(state.range(0)), firstByte);
    for (auto _ : state) {
        state.PauseTiming();
        const long target = packets + kBatch;
        sender.SendBatch(to);
        state.ResumeTiming();
        while (packets < target) {
            if (ZelSocketEngineExecute(engine, ZelTimeGetCurrentMonotonicTime() + 1000000000) ==
                ZEL_SOCKETENGINE_EXECUTESTATUS_Timeout) {
                state.SkipWithError("datagrams lost");
                break;
            }
        }
    }
}

// The reference: a blocking recvfrom loop into one buffer, nothing else. The argument is the
// datagram size; `initialized` says whether the caller's modules came up.
inline void BareRecvfrom(benchmark::State &state, bool initialized, char firstByte)
{
    if (!initialized) {
        state.SkipWithError("initialisation");
        return;
    }
    ZelSocket rx{-1, 0, -1};
    const ZelSocketAddress loopback = Address("127.0.0.1:0");
    if (ZelSocketUdpConstructBound(&rx, &loopback) == nullptr) {
        state.SkipWithError("socket");
        return;
    }
    GrowReceiveBuffer(rx.handle);
    ZelSocketAddress to{};
    ZelSocketGetLocalAddress(&rx, &to);
    Sender sender(static_cast<std::size_t>(state.range(0)), firstByte);
    static unsigned char buffer[65536];
    long packets = 0, bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        sender.SendBatch(to);
        state.ResumeTiming();
        for (int i = 0; i < kBatch; ++i) {
            sockaddr_storage from;
            socklen_t len = sizeof from;
            const ssize_t n = recvfrom(rx.handle, buffer, 65535, 0, reinterpret_cast<sockaddr *>(&from), &len);
            if (n < 0) break;
            ++packets;
            bytes += n;
        }
    }
    state.SetItemsProcessed(packets);
    state.SetBytesProcessed(bytes);
    ZelSocketClose(&rx);
}

} // namespace zelbench

#endif
