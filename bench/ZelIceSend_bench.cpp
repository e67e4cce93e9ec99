// link: zel_ice zel_stun zel_transport zel_base
// Media on a selected pair: ZelIceMediaStreamSendMsg of an RTP-sized packet (a 12-byte header and
// a 160-byte payload, two buffers) on the selected pair of a completed stream on 127.0.0.1, against
// a bare sendmsg of the same two buffers on a connected UDP socket to the same receiver. The
// receiver is a plain socket that is never read (the kernel drops what overflows it).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <string>

#include "Ice/ZelIceMediaStream.h"
#include "Ice/ZelIceModule.h"
#include "Ice/ZelIceMultimediaSession.h"
#include "Os/ZelMemory.h"
#include "Transport/ZelSocketEngine.h"
#include "Transport/ZelUdpTransport.h"

namespace {

unsigned char header[12] = {0x80, 0x60};
unsigned char payload[160] = {};

// A plain UDP socket on 127.0.0.1 that nobody reads.
struct Receiver {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in self{};
    Receiver()
    {
        self.sin_family = AF_INET;
        self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof self;
        bind(fd, reinterpret_cast<sockaddr *>(&self), sizeof self);
        getsockname(fd, reinterpret_cast<sockaddr *>(&self), &len);
    }
    ~Receiver() { close(fd); }
    std::string Address() const { return "127.0.0.1:" + std::to_string(ntohs(self.sin_port)); }
};

// A stream whose one component completed towards the receiver as a peer without ICE: its default
// candidates form the selected pair at once, with no checks.
class Bed {
public:
    Bed()
    {
        ZelAllocator *heap = ZelAllocatorGetDefault();
        ok_ = ZelIceInitialize() && ZelSocketEngineConstruct(&engine_, heap) != nullptr;
        ZelSocketEngine *engines[] = {&engine_};
        ok_ = ok_ && ZelUdpTransportConstruct(&udp_, engines, 1, heap) != nullptr && ZelTimerManagerConstruct(&tm_, 8, 1, heap) != nullptr;
        if (!ok_) return;
        ZelTimerManagerRegisterFirstExpiryCallback(&tm_, 0, [](ZelTimerManager *, void *, ZelTime) {}, nullptr);
        ok_ = ZelIceMultimediaSessionConstruct(&session_, &tm_, heap) != nullptr;
        ZelTransport *t = ZelUdpTransportGetTransport(&udp_);
        ZelVector_ZelTransportAddress v;
        ZelVector_ZelTransportAddressConstruct(&v, heap);
        ZelTransportAddress a;
        ZelTransportAddressConstructFromString(&a, t, "127.0.0.1:0", 11);
        ZelVector_ZelTransportAddressPushBack(&v, &a);
        ZelTransportAddressDestruct(&a);
        ok_ = ok_ && ZelIceMediaStreamConstruct(&stream_, 1, &session_, &v, nullptr, nullptr, nullptr, nullptr, heap) != nullptr;
        ok_ = ok_ && ZelIceMediaStreamStartAddressGathering(&stream_, nullptr, nullptr, nullptr, nullptr) &&
              ZelIceMediaStreamSetRemoteIceState(&stream_, nullptr, nullptr, false, true, nullptr);
        ZelVector_ZelTransportAddressClear(&v);
        const std::string peer = receiver_.Address();
        ZelTransportAddressConstructFromString(&a, t, peer.c_str(), peer.size());
        ZelVector_ZelTransportAddressPushBack(&v, &a);
        ZelTransportAddressDestruct(&a);
        ok_ = ok_ && ZelIceMediaStreamSetRemoteAddresses(&stream_, 1, nullptr, &v) &&
              ZelIceMediaStreamStartConnectivityChecking(&stream_, nullptr, nullptr, nullptr) &&
              ZelIceMediaStreamGetSocket(&stream_, 1) != nullptr;
        ZelVector_ZelTransportAddressDestruct(&v);
        engineThread_ = ok_;
    }
    ~Bed()
    {
        if (engineThread_) ZelIceMediaStreamDestruct(&stream_);
        ZelIceMultimediaSessionDestruct(&session_);
        ZelTimerManagerDestruct(&tm_);
        ZelUdpTransportDestruct(&udp_);
        ZelSocketEngineDestruct(&engine_);
        ZelIceUninitialize();
    }
    bool ok() const { return ok_; }
    ZelIceMediaStream *stream() { return &stream_; }
    const Receiver &receiver() const { return receiver_; }

private:
    bool ok_ = false, engineThread_ = false;
    ZelSocketEngine engine_{};
    ZelUdpTransport udp_{};
    ZelTimerManager tm_{};
    ZelIceMultimediaSession session_{};
    ZelIceMediaStream stream_{};
    Receiver receiver_;
};

void IceSendMsg(benchmark::State &state)
{
    Bed bed;
    if (!bed.ok()) {
        state.SkipWithError("no completed stream");
        return;
    }
    const ZelGatherBuffer gather[] = {{header, sizeof header}, {payload, sizeof payload}};
    for (auto _ : state) {
        if (!ZelIceMediaStreamSendMsg(bed.stream(), 1, gather, 2)) state.SkipWithError("send failed");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(IceSendMsg);

void RawSendmsg(benchmark::State &state)
{
    Receiver receiver;
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    connect(fd, reinterpret_cast<const sockaddr *>(&receiver.self), sizeof receiver.self);
    iovec gather[] = {{header, sizeof header}, {payload, sizeof payload}};
    msghdr m{};
    m.msg_iov = gather;
    m.msg_iovlen = 2;
    for (auto _ : state) {
        if (sendmsg(fd, &m, 0) < 0) state.SkipWithError("sendmsg failed");
    }
    close(fd);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(RawSendmsg);

} // namespace
