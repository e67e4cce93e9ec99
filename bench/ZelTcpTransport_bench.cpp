// link: zel_transport zel_base
// TCP throughput on loopback: bytes handed to a TCP transport connection (queued by its
// asynchronous sender and written on the socket engine's thread) against a blocking send loop on
// a plain socket, both into the same kind of sink, a thread that reads and counts as fast as it
// can. Each iteration sends 8 MiB in chunks of the first argument's size and ends once the sink
// has counted all of it, so the time covers the whole way to the peer. A second argument other
// than 0 sets the sending socket's buffer size: a small one makes each writable event take a
// little while much waits queued behind, the case where the cost of a partial send shows. The
// sending thread sleeps while it waits for the sink, so that it takes no core from the threads
// that move the bytes.
//
// The two sides do different work with small chunks: the blocking loop makes one system call per
// chunk, while the transport's send only queues the bytes, and the engine's thread hands
// everything queued since its last writable event to the kernel in one call. So with 64 B and
// 1 KiB chunks the transport moves many chunks per system call and the ratio (blocking loop time
// / transport time) measures that coalescing more than either side's cost per byte; from 16 KiB
// on, both sides make calls of comparable sizes.
// Run: taskset -c N build/bench/bench/ZelTcpTransport_bench
// (figures measured so far: bench/results/transport.md).
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "Crypto/ZelRandomSource.h"
#include "Os/ZelLog.h"
#include "Os/ZelMemory.h"
#include "Os/ZelThread.h"
#include "Os/ZelTime.h"
#include "Transport/ZelNetworkInterface.h"
#include "Transport/ZelNetworkInterfaceManager.h"
#include "Transport/ZelTcpTransport.h"
#include "Transport/ZelTransportLog.h"

namespace {

constexpr std::size_t kTotal = 8u << 20;

bool Initialize()
{
    static const bool ok = ZelTimeInitialize() && ZelLogInitialize() && ZelMallocAllocatorInitialize() &&
                           ZelThreadInitialize() && ZelTransportLogCategoriesInitialize() &&
                           ZelNetworkInterfaceInitialize() && ZelNetworkInterfaceManagerInitialize() &&
                           ZelRandomInitialize();
    return ok;
}

// Reads everything from one socket on its own thread and counts it.
class Sink {
public:
    explicit Sink(ZelSocket s) : s_(s)
    {
        thread_ = std::thread([this] {
            ZelUint got = 0;
            while (ZelSocketRecv(&s_, buf_.get(), kBuffer, 0, &got) == ZEL_SOCKETSTATUS_Ok && got != 0) {
                received_.fetch_add(got, std::memory_order_release);
                received_.notify_all();
            }
        });
    }
    ~Sink()
    {
        ZelSocketShutdown(&s_, SHUT_RDWR);
        thread_.join();
        ZelSocketClose(&s_);
    }
    // Sleeps until the count reaches the total: a waiter that spun would take a core from the
    // threads whose work is measured (the sink, and the engine's for the transport).
    void WaitFor(std::size_t total) const
    {
        for (std::size_t seen; (seen = received_.load(std::memory_order_acquire)) < total;) received_.wait(seen);
    }

private:
    static constexpr ZelUint kBuffer = 1u << 18;
    ZelSocket s_;
    // Each sink reads into its own buffer: the paired benchmark runs two at once.
    std::unique_ptr<char[]> buf_{new char[kBuffer]};
    std::atomic<std::size_t> received_{0};
    std::thread thread_;
};

// Each iteration hands kTotal bytes to send(chunk bytes) and ends once the sink counted them all.
template <class Send>
void SendRounds(benchmark::State &state, const Sink &sink, std::size_t chunk, Send send)
{
    std::size_t target = 0;
    for (auto _ : state) {
        for (std::size_t sent = 0; sent < kTotal; sent += chunk) {
            if (!send()) return;
        }
        target += kTotal;
        sink.WaitFor(target);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}

// Chunk sizes with the platform's send buffer, then the large chunks behind a 64 KiB one.
void ChunkAndBufferArgs(benchmark::internal::Benchmark *b)
{
    for (const int64_t chunk : {64, 1024, 16384, 262144}) b->Args({chunk, 0});
    for (const int64_t chunk : {16384, 262144}) b->Args({chunk, 65536});
    b->UseRealTime();
}

struct Listener {
    ZelSocket s{-1, 0, -1};
    ZelSocketAddress at{};
    Listener()
    {
        ZelSocketAddress any{};
        ZelSocketAddressConstructFromString(&any, "127.0.0.1:0");
        ZelSocketTcpConstructListening(&s, &any, false);
        ZelSocketGetLocalAddress(&s, &at);
    }
    ~Listener() { ZelSocketClose(&s); }
    ZelSocket Accept()
    {
        ZelSocket in{-1, 0, -1};
        ZelSocketAddress remote{};
        ZelSocketAccept(&in, &s, &remote, nullptr);
        return in;
    }
};

struct ConnectWaiter {
    const ZelTransportReceiverPlugIn *table;
    std::atomic<int> done{0};
};

void OnConnect(ZelTransportReceiver *r, ZelTransportConnection *, void *, ZelBool success, ZelSocketStatus)
{
    reinterpret_cast<ConnectWaiter *>(r)->done.store(success ? 1 : -1);
}
void IgnoreClosed(ZelTransportReceiver *, ZelTransportConnection *, void *, ZelSocketStatus) {}
void IgnoreData(ZelTransportReceiver *, ZelTransportConnection *, void *, const ZelUint8 *, ZelUint, ZelBool,
                const ZelSocketPacketInfo *)
{
}
constexpr ZelTransportReceiverPlugIn kReceiver = {nullptr, nullptr, nullptr, OnConnect, IgnoreClosed, IgnoreData, nullptr};

// A transport connection into a sink of its own, with its socket engine's thread.
class TransportSide {
public:
    TransportSide(std::size_t chunk, ZelInt32 sendBuffer) : data_(chunk, 'b')
    {
        ZelSocketEngineConstruct(&engine_, ZelAllocatorGetDefault());
        engineThread_ = std::thread([this] {
            while (!stop_.load()) ZelSocketEngineExecute(&engine_, ZelTimeGetCurrentMonotonicTime() + 50000000);
        });
        ZelSocketEngine *engines[1] = {&engine_};
        ZelTcpTransportConstruct(&t_, engines, 1, ZelAllocatorGetDefault());
        tr_ = ZelTcpTransportGetTransport(&t_);
        ZelTransportAddress local;
        ZelTransportAddressConstruct(&local, tr_);
        ZelSocketStatus st = ZEL_SOCKETSTATUS_Ok;
        s_ = tr_->plugIn->CreateSocket(tr_, &local, &st);
        ZelTransportAddressDestruct(&local);
        s_->plugIn->StartAsync(s_, reinterpret_cast<ZelTransportReceiver *>(&waiter_), &completed_, &st);
        ZelTransportAddress remote;
        ZelTransportAddressConstructFromSocketAddress(&remote, tr_, &listener_.at);
        c_ = s_->plugIn->CreateConnection(s_, &remote, nullptr, &completed_, &st);
        ZelTransportAddressDestruct(&remote);
        sink_ = std::make_unique<Sink>(listener_.Accept());
        while (waiter_.done.load() == 0) std::this_thread::yield();
        ok_ = waiter_.done.load() == 1 && (sendBuffer == 0 || c_->plugIn->SetSendBufferSize(c_, sendBuffer));
        if (ok_ && !c_->plugIn->GetSendBufferSize(c_, &sendBuffer_)) sendBuffer_ = -1;
    }
    ~TransportSide()
    {
        if (c_ != nullptr) s_->plugIn->DestroyConnection(s_, c_);
        sink_.reset();
        s_->plugIn->Stop(s_);
        tr_->plugIn->DestroySocket(tr_, s_);
        ZelTcpTransportDestruct(&t_);
        stop_.store(true);
        ZelSocketEngineUserWakeup(&engine_);
        engineThread_.join();
        ZelSocketEngineDestruct(&engine_);
    }
    bool Ok() const { return ok_; }
    // The socket's send buffer as the kernel keeps it.
    ZelInt32 SendBuffer() const { return sendBuffer_; }
    const Sink &Receiver() const { return *sink_; }
    bool Send()
    {
        // A full queue refuses; the engine drains it meanwhile.
        while (!c_->plugIn->Send(c_, data_.data(), static_cast<ZelUint>(data_.size()))) std::this_thread::yield();
        return true;
    }

private:
    const std::string data_;
    ZelSocketEngine engine_{};
    std::atomic<bool> stop_{false};
    std::thread engineThread_;
    ZelTcpTransport t_{};
    ZelTransport *tr_ = nullptr;
    ZelTransportSocket *s_ = nullptr;
    ZelTransportConnection *c_ = nullptr;
    ConnectWaiter waiter_{&kReceiver};
    ZelInt completed_ = 0;
    Listener listener_;
    std::unique_ptr<Sink> sink_;
    bool ok_ = false;
    ZelInt32 sendBuffer_ = -1;
};

// A plain blocking socket into a sink of its own, sending each chunk whole.
class LoopSide {
public:
    LoopSide(std::size_t chunk, ZelInt32 sendBuffer) : data_(chunk, 'b')
    {
        ZelSocketTcpConstruct(&out_, AF_INET);
        ok_ = ZelSocketConnect(&out_, &listener_.at) == ZEL_SOCKETSTATUS_Ok;
        ZelSocketSetNoDelay(&out_, true);
        if (sendBuffer != 0 && ZelSocketSetSendBufferSize(&out_, sendBuffer) != ZEL_SOCKETSTATUS_Ok) ok_ = false;
        if (ZelSocketGetSendBufferSize(&out_, &sendBuffer_) != ZEL_SOCKETSTATUS_Ok) sendBuffer_ = -1;
        sink_ = std::make_unique<Sink>(listener_.Accept());
    }
    ~LoopSide()
    {
        ZelSocketShutdown(&out_, SHUT_WR);
        sink_.reset();
        ZelSocketClose(&out_);
    }
    bool Ok() const { return ok_; }
    ZelInt32 SendBuffer() const { return sendBuffer_; }
    const Sink &Receiver() const { return *sink_; }
    bool Send()
    {
        for (std::size_t off = 0; off < data_.size();) {
            ZelUint n = 0;
            if (ZelSocketSend(&out_, data_.data() + off, static_cast<ZelUint>(data_.size() - off), 0, &n) !=
                ZEL_SOCKETSTATUS_Ok)
                return false;
            off += n;
        }
        return true;
    }

private:
    const std::string data_;
    Listener listener_;
    ZelSocket out_{-1, 0, -1};
    std::unique_ptr<Sink> sink_;
    bool ok_ = false;
    ZelInt32 sendBuffer_ = -1;
};

template <class Side>
void SideAlone(benchmark::State &state)
{
    if (!Initialize()) {
        state.SkipWithError("initialisation failed");
        return;
    }
    const std::size_t chunk = static_cast<std::size_t>(state.range(0));
    Side side(chunk, static_cast<ZelInt32>(state.range(1)));
    if (!side.Ok()) {
        state.SkipWithError("connection or send buffer size");
        return;
    }
    SendRounds(state, side.Receiver(), chunk, [&] {
        if (side.Send()) return true;
        state.SkipWithError("send failed");
        return false;
    });
}

void BM_TransportConnectionSend(benchmark::State &state) { SideAlone<TransportSide>(state); }
BENCHMARK(BM_TransportConnectionSend)->Apply(ChunkAndBufferArgs);

void BM_BlockingSendLoop(benchmark::State &state) { SideAlone<LoopSide>(state); }
BENCHMARK(BM_BlockingSendLoop)->Apply(ChunkAndBufferArgs);

// Both sides in one run: each iteration sends kTotal bytes through each, the two in turn (which
// goes first alternates), each timed from its first send to its sink's count of the last byte.
// The rows above run seconds apart, and a shared machine's load changes in seconds by more than
// the difference between the sides (the 16 KiB row with a 64 KiB buffer measured 0.77 and 1.38
// in two runs minutes apart); here the same load meets both. The reported time is the
// transport's; vs_loop is the loop's time divided by the transport's (above 1: the transport is
// faster), and sndbuf_transport and sndbuf_loop are the send buffers the kernel kept for each.
void BM_PairedSend(benchmark::State &state)
{
    if (!Initialize()) {
        state.SkipWithError("initialisation failed");
        return;
    }
    using Clock = std::chrono::steady_clock;
    const std::size_t chunk = static_cast<std::size_t>(state.range(0));
    const auto sendBuffer = static_cast<ZelInt32>(state.range(1));
    TransportSide transport(chunk, sendBuffer);
    LoopSide loop(chunk, sendBuffer);
    if (!transport.Ok() || !loop.Ok()) {
        state.SkipWithError("connection or send buffer size");
        return;
    }
    std::size_t target = 0;
    double ours = 0, theirs = 0;
    bool transportFirst = true;
    auto round = [&](auto &side) {
        const auto t0 = Clock::now();
        for (std::size_t sent = 0; sent < kTotal; sent += chunk)
            if (!side.Send()) return -1.0;
        side.Receiver().WaitFor(target);
        return std::chrono::duration<double>(Clock::now() - t0).count();
    };
    for (auto _ : state) {
        target += kTotal;
        double a = 0, b = 0;
        if (transportFirst) {
            a = round(transport);
            b = round(loop);
        } else {
            b = round(loop);
            a = round(transport);
        }
        transportFirst = !transportFirst;
        if (a < 0 || b < 0) {
            state.SkipWithError("send failed");
            return;
        }
        ours += a;
        theirs += b;
        state.SetIterationTime(a);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
    state.counters["vs_loop"] = ours > 0 ? theirs / ours : 0;
    state.counters["sndbuf_transport"] = transport.SendBuffer();
    state.counters["sndbuf_loop"] = loop.SendBuffer();
}
BENCHMARK(BM_PairedSend)->Args({16384, 65536})->Args({262144, 65536})->Args({16384, 0})->UseManualTime();

} // namespace
