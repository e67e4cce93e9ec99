// link: zel_ice zel_stun zel_transport zel_base zel_testnice
// Media on a selected pair: ZelIceMediaStreamSendMsg of an RTP-sized packet (a 12-byte header and
// a 160-byte payload, two buffers) on the selected pair of a completed stream on 127.0.0.1, against
// a bare sendmsg of the same two buffers on a connected UDP socket to the same receiver, and
// against libnice's nice_agent_send of the same 172 bytes between two of its agents connected on
// loopback. The receivers never read (the kernel drops what overflows).
// Run: taskset -c N build/bench/bench/ZelIceSend_bench (a Release tree: docs/benchmarks.md).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#ifdef ZEL_HAVE_LIBNICE
extern "C" {
#include <nice/agent.h>
}
#endif

#include "Ice/ZelIceMediaStream.h"
#include "Ice/ZelIceModule.h"
#include "Ice/ZelIceMultimediaSession.h"
#include "Os/ZelMemory.h"
#include "Transport/ZelSocketEngine.h"
#include "Transport/ZelUdpTransport.h"

namespace {

// The remaining ten header bytes and the whole payload are zero. Neither array is const because
// iovec's iov_base is a plain void pointer.
unsigned char header[12] = {0x80, 0x60};
unsigned char payload[160] = {};

// A plain UDP socket on 127.0.0.1 that nobody reads.
struct Receiver {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in self{};
    Receiver()
    {
        // The port stays zero from the initializer, so bind lets the kernel choose a free one and
        // runs cannot collide on a fixed number.
        self.sin_family = AF_INET;
        self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof self;
        bind(fd, reinterpret_cast<sockaddr *>(&self), sizeof self);
        // Reads the chosen port back into self, which Address() and RawSendmsg's connect both rely
        // on.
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
        // From here on ok_ is chained with &&, so a step runs only if all those before it
        // succeeded.
        ok_ = ZelIceInitialize() && ZelSocketEngineConstruct(&engine_, heap) != nullptr;
        ZelSocketEngine *engines[] = {&engine_};
        ok_ = ok_ && ZelUdpTransportConstruct(&udp_, engines, 1, heap) != nullptr && ZelTimerManagerConstruct(&tm_, 8, 1, heap) != nullptr;
        if (!ok_) return;
        // The callback is empty because no thread here sleeps until the next expiry and would have
        // to be woken for an earlier one.
        ZelTimerManagerRegisterFirstExpiryCallback(&tm_, 0, [](ZelTimerManager *, void *, ZelTime) {}, nullptr);
        ok_ = ZelIceMultimediaSessionConstruct(&session_, &tm_, heap) != nullptr;
        ZelTransport *t = ZelUdpTransportGetTransport(&udp_);
        ZelVector_ZelTransportAddress v;
        ZelVector_ZelTransportAddressConstruct(&v, heap);
        ZelTransportAddress a;
        // 11 is the length of the text; port 0 leaves the choice of the local port to the system.
        ZelTransportAddressConstructFromString(&a, t, "127.0.0.1:0", 11);
        ZelVector_ZelTransportAddressPushBack(&v, &a);
        // The same variable is constructed again below for the peer's address, so this value has
        // to be destructed first.
        ZelTransportAddressDestruct(&a);
        ok_ = ok_ && ZelIceMediaStreamConstruct(&stream_, 1, &session_, &v, nullptr, nullptr, nullptr, nullptr, heap) != nullptr;
        ok_ = ok_ && ZelIceMediaStreamStartAddressGathering(&stream_, nullptr, nullptr, nullptr, nullptr) &&
              ZelIceMediaStreamSetRemoteIceState(&stream_, nullptr, nullptr, false, true, nullptr);
        // The vector serves twice: first for the local interface handed to the stream, then for
        // the receiver's address as the remote one.
        ZelVector_ZelTransportAddressClear(&v);
        const std::string peer = receiver_.Address();
        ZelTransportAddressConstructFromString(&a, t, peer.c_str(), peer.size());
        ZelVector_ZelTransportAddressPushBack(&v, &a);
        ZelTransportAddressDestruct(&a);
        // A non-null socket for component 1 is the proof that a pair was selected. It is asked for
        // once, without waiting, since no checks have to run first.
        ok_ = ok_ && ZelIceMediaStreamSetRemoteAddresses(&stream_, 1, nullptr, &v) &&
              ZelIceMediaStreamStartConnectivityChecking(&stream_, nullptr, nullptr, nullptr) &&
              ZelIceMediaStreamGetSocket(&stream_, 1) != nullptr;
        ZelVector_ZelTransportAddressDestruct(&v);
        engineThread_ = ok_;
    }
    ~Bed()
    {
        // Teardown goes in reverse order of construction: the stream was built on the session, the
        // session on the timer manager, and the transport on the engine.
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
    // As a member it is bound before the constructor's body runs, so its port is known there, and
    // it is closed only after the destructor's body has torn the stream down.
    Receiver receiver_;
};

void IceSendMsg(benchmark::State &state)
{
    Bed bed;
    if (!bed.ok()) {
        state.SkipWithError("no completed stream");
        return;
    }
    // Built once outside the loop, so that an iteration costs just the send. The two buffers make
    // 12 + 160 = 172 bytes.
    const ZelGatherBuffer gather[] = {{header, sizeof header}, {payload, sizeof payload}};
    for (auto _ : state) {
        if (!ZelIceMediaStreamSendMsg(bed.stream(), 1, gather, 2)) state.SkipWithError("send failed");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(IceSendMsg);

void RawSendmsg(benchmark::State &state)
{
    // Kept open for the whole run: with no socket on the port, the kernel could report a refused
    // connection on later sends.
    Receiver receiver;
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    // Connecting a UDP socket fixes its destination, so the message below needs no address and
    // msg_name can stay null.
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

#ifdef ZEL_HAVE_LIBNICE
// Two libnice agents on 127.0.0.1, one stream of one component, connected through each other's
// descriptions; their main context runs on a thread of its own.
class NicePair {
public:
    // Gathers on both agents, swaps their descriptions, then waits for both to be ready. A timeout
    // in either wait leaves ok_ false.
    NicePair()
    {
        context_ = g_main_context_new();
        loop_ = g_main_loop_new(context_, FALSE);
        for (int i = 0; i < 2; ++i) {
            agents_[i] = nice_agent_new_full(context_, NICE_COMPATIBILITY_RFC5245, NICE_AGENT_OPTION_NONE);
            // Agent 0 controls and agent 1 is controlled, which gives ICE its two distinct roles.
            // The NULL ends the property list.
            g_object_set(agents_[i], "controlling-mode", i == 0, "upnp", FALSE, NULL);
            NiceAddress address;
            nice_address_init(&address);
            nice_address_set_from_string(&address, "127.0.0.1");
            // Naming an address keeps the agent from gathering on the machine's other interfaces.
            nice_agent_add_local_address(agents_[i], &address);
            streams_[i] = nice_agent_add_stream(agents_[i], 1);
            // libnice handles incoming checks only once a receive callback is attached, so this is
            // needed to connect even though the data is thrown away.
            nice_agent_attach_recv(agents_[i], streams_[i], 1, context_, Drop, nullptr);
            g_signal_connect(agents_[i], "candidate-gathering-done", G_CALLBACK(Gathered), this);
            g_signal_connect(agents_[i], "component-state-changed", G_CALLBACK(StateChanged), this);
        }
        // Started after the signals are connected, so no event is missed, and before gathering,
        // whose progress depends on the running loop.
        thread_ = std::thread([this] { g_main_loop_run(loop_); });
        for (int i = 0; i < 2; ++i) nice_agent_gather_candidates(agents_[i], streams_[i]);
        // A description contains the candidates found so far, so both agents must have finished
        // gathering before either is generated.
        if (!Until([this] { return gathered_ == 2; })) return;
        for (int i = 0; i < 2; ++i) {
            gchar *sdp = nice_agent_generate_local_sdp(agents_[i]);
            // Each agent gets the other's text: 0's goes to 1 and 1's to 0. The string belongs to
            // the caller, hence the g_free.
            nice_agent_parse_remote_sdp(agents_[1 - i], sdp);
            g_free(sdp);
        }
        ok_ = Until([this] { return ready_ == 2; });
    }
    ~NicePair()
    {
        g_main_loop_quit(loop_);
        // Once the thread has been joined no callback can touch this object any more, so the
        // agents and then the loop and context can be released.
        thread_.join();
        for (NiceAgent *a : agents_) g_object_unref(a);
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }
    bool ok() const { return ok_; }
    // nice_agent_send returns the number of bytes sent, or a negative value on failure, so
    // anything but the full length counts as failed.
    bool Send(const gchar *bytes, guint length) { return nice_agent_send(agents_[0], streams_[0], 1, length, bytes) == gint(length); }

private:
    template <typename F>
    static bool Until(F done)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::yield();
        }
        return true;
    }
    static void Drop(NiceAgent *, guint, guint, guint, gchar *, gpointer) {}
    // Runs on the loop's thread; data is the NicePair passed when the signal was connected.
    static void Gathered(NiceAgent *, guint, gpointer data) { ++static_cast<NicePair *>(data)->gathered_; }
    static void StateChanged(NiceAgent *, guint, guint, guint state, gpointer data)
    {
        if (state == NICE_COMPONENT_STATE_READY) ++static_cast<NicePair *>(data)->ready_;
    }

    GMainContext *context_;
    GMainLoop *loop_;
    NiceAgent *agents_[2];
    guint streams_[2];
    std::thread thread_;
    // Atomic because the loop's thread increments them while the constructor's thread polls them.
    std::atomic<int> gathered_{0}, ready_{0};
    bool ok_ = false;
};

void NiceAgentSend(benchmark::State &state)
{
    NicePair pair;
    if (!pair.ok()) {
        state.SkipWithError("libnice's agents did not connect");
        return;
    }
    // nice_agent_send takes one contiguous buffer, so header and payload are joined here, before
    // the loop, and the copy is not part of the measured time.
    unsigned char packet[sizeof header + sizeof payload];
    std::memcpy(packet, header, sizeof header);
    std::memcpy(packet + sizeof header, payload, sizeof payload);
    for (auto _ : state) {
        if (!pair.Send(reinterpret_cast<const gchar *>(packet), sizeof packet)) state.SkipWithError("nice_agent_send failed");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(NiceAgentSend);
#endif

} // namespace
