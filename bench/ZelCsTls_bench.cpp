// link: zel_cstls zel_csutils zel_transport zel_base OpenSSL::SSL OpenSSL::Crypto
// The TLS transport against a plain OpenSSL loop on the same loopback and the same suite
// (PSK-AES256-GCM-SHA384 over TLS 1.2, both ends with one pre-shared key): bytes per second of
// one connection sending 1 MiB per iteration in 16 KiB writes to its server, and handshakes per
// second of connections made and torn down. Ours runs client and server over the TCP transport
// on one socket engine thread, the memory-BIO engine in between; the peer runs an SSL object on
// each socket (socket BIOs), the server on its own thread. Report peer time / our time.
// Run: taskset -c N build/bench/bench/ZelCsTls_bench (a Release tree: docs/benchmarks.md).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "ConferenceServer/Tls/ZelCsTlsTransport.h"
#include "ConferenceServer/ZelCsUtils.h"
#include "Os/ZelMemory.h"
#include "Transport/ZelTcpTransport.h"

namespace {

// Times two stacks on the same two jobs, bulk sending and connection setup. Ours owns one engine,
// a TCP transport, a TLS transport over it and a listening and a dialling socket; its receivers,
// two Counting objects, turn engine-thread callbacks into atomic counters that the benchmark
// thread polls through Spin. Peer holds two OpenSSL contexts and a blocking listener, and runs the
// accepting end of each connection on a helper thread. In both, Connect returns only when both
// ends are ready, and the throughput loops then compare a running byte count with a target.
constexpr std::size_t kChunk = 16384;
// One iteration is 1048576 / 16384 = 64 writes. Keep this a multiple of kChunk: the send loops
// step by whole chunks, so any other value would send more than the target counts.
constexpr std::size_t kPerIteration = 1 << 20;
// The peer's PSK callbacks copy these raw bytes and report sizeof kKey as the length, while Ours
// passes its key as text. The two stacks never connect to each other.
const unsigned char kKey[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
constexpr const char *kKeyBase64 = "AAECAwQFBgcICQoLDA0ODw==";
constexpr const char *kSuite = "PSK-AES256-GCM-SHA384";

// ---- Ours ----

struct Counting {
    // Has to stay the first member: the address of a Counting is handed over as a
    // ZelTransportReceiver, and the callback table is reached through this leading pointer. The
    // atomics make the struct non-copyable, so the pointer cannot end up naming another object's
    // table.
    const ZelTransportReceiverPlugIn *table = &plugIn;
    ZelTransportReceiverPlugIn plugIn{&New, nullptr, nullptr, &Complete, &Closed, &Data, nullptr};
    std::atomic<std::size_t> bytes{0};
    std::atomic<int> accepted{0}, completed{0};
    std::atomic<ZelTransportConnection *> last{nullptr};
    static Counting *Of(ZelTransportReceiver *r) { return reinterpret_cast<Counting *>(r); }
    static void *New(ZelTransportReceiver *r, ZelTransportSocket *, ZelTransportConnection *c, ZelTransport *)
    {
        // Stored before the counter goes up, because Connect waits for the counter and then reads
        // this pointer. In the other order it could pick up the previous connection.
        Of(r)->last.store(c);
        Of(r)->accepted.fetch_add(1);
        return r;
    }
    static void Complete(ZelTransportReceiver *r, ZelTransportConnection *, void *, ZelBool ok, ZelSocketStatus)
    {
        // Only successful handshakes count, so a wait on this counter is not ended by a failed
        // one.
        if (ok) Of(r)->completed.fetch_add(1);
    }
    static void Closed(ZelTransportReceiver *, ZelTransportConnection *, void *, ZelSocketStatus) {}
    static void Data(ZelTransportReceiver *r, ZelTransportConnection *, void *, const ZelUint8 *, ZelUint n, ZelBool,
                     const struct ZelSocketPacketInfo *)
    {
        Of(r)->bytes.fetch_add(n);
    }
};

// Yields on each pass so the engine or reader thread can run even when the process is pinned to
// one CPU. There is no limit, so the condition must be one that another thread will make true.
template <typename P> void Spin(P done)
{
    while (!done()) std::this_thread::yield();
}

// Both ends of our stack on a single engine. The TLS transport is built over the TCP transport,
// which is built over the engine, and the destructor depends on that layering.
struct Ours {
    ZelCsSocketEngine engine{};
    ZelTcpTransport tcp{};
    ZelCsTlsTransport tls{};
    ZelTransportSocket *server = nullptr, *client = nullptr;
    Counting serverSide, clientSide;
    int port = 0;
    ZelTransport *T() { return ZelCsTlsTransportGetTransport(&tls); }
    // Puts the key, identity and suite on an address. The sockets take their TLS settings from the
    // address they are created with, so this has to run before CreateSocket, on the server's and
    // the client's address alike.
    bool Psk(ZelTransportAddress *a)
    {
        ZelString key, id, suite;
        ZelStringConstructCStr(&key, kKeyBase64, ZelAllocatorGetDefault());
        ZelStringConstructCStr(&id, "bench", ZelAllocatorGetDefault());
        ZelStringConstructCStr(&suite, kSuite, ZelAllocatorGetDefault());
        const bool ok = ZelCsTlsTransportAddressSetTlsPreSharedKey(a, &key, &id, nullptr) &&
                        ZelCsTlsTransportAddressSetTlsCipherList(a, &suite);
        ZelStringDestruct(&key);
        ZelStringDestruct(&id);
        ZelStringDestruct(&suite);
        return ok;
    }
    Ours()
    {
        ZelCsTlsInitialize();
        ZelCsSocketEngineConstruct(&engine, "BenchEngine", ZelThreadGetPriorityNormal());
        ZelSocketEngine *engines[] = {&engine.engine};
        ZelTcpTransportConstruct(&tcp, engines, 1, ZelAllocatorGetDefault());
        ZelCsTlsTransportConstruct(&tls, nullptr, ZelTcpTransportGetTransport(&tcp), nullptr, ZelAllocatorGetDefault());
        ZelTransportAddress s, c;
        // Port 0 lets the system choose a free port; 11 is the length of the text.
        ZelTransportAddressConstructFromString(&s, T(), "127.0.0.1:0", 11);
        ZelTransportAddressConstruct(&c, T());
        Psk(&s);
        Psk(&c);
        ZelSocketStatus st;
        server = T()->plugIn->CreateSocket(T(), &s, &st);
        client = T()->plugIn->CreateSocket(T(), &c, &st);
        ZelTransportAddressDestruct(&s);
        ZelTransportAddressDestruct(&c);
        ZelTransportSocketStart(server, reinterpret_cast<ZelTransportReceiver *>(&serverSide), nullptr);
        ZelTransportSocketStart(client, reinterpret_cast<ZelTransportReceiver *>(&clientSide), nullptr);
        ZelTransportAddress local;
        server->plugIn->GetLocalAddress(server, &local);
        // The port really bound sits in the TCP address inside the TLS one. Connect dials it.
        port = ZelCsTlsTransportAddressGetData(&local)->innerAddress.address.port;
        ZelTransportAddressDestruct(&local);
    }
    ~Ours()
    {
        // Takes things down from the top layer: sockets stop and go while their transport still
        // exists, the TLS transport goes before the TCP transport under it, and the engine is
        // stopped before the TCP transport is destroyed.
        server->plugIn->Stop(server);
        client->plugIn->Stop(client);
        T()->plugIn->DestroySocket(T(), client);
        T()->plugIn->DestroySocket(T(), server);
        ZelCsTlsTransportDestruct(&tls);
        ZelCsSocketEngineStop(&engine);
        ZelTcpTransportDestruct(&tcp);
        ZelCsSocketEngineDestruct(&engine);
        ZelCsTlsUninitialize();
    }
    // A connection whose handshake finished on both ends.
    ZelTransportConnection *Connect(ZelTransportConnection **accepted)
    {
        // Counts are taken before dialling, so a callback that fires at once is still noticed. For
        // the third connection both are 2, and the wait below ends when both reach 3. Connections
        // must be made one at a time, since last remembers just one.
        const int a = serverSide.accepted.load(), c = clientSide.completed.load();
        ZelTransportAddress r;
        const std::string text = "127.0.0.1:" + std::to_string(port);
        ZelTransportAddressConstructFromString(&r, T(), text.data(), text.size());
        ZelInt pending;
        ZelSocketStatus st;
        ZelTransportConnection *conn = client->plugIn->CreateConnection(client, &r, this, &pending, &st);
        ZelTransportAddressDestruct(&r);
        // Both conditions are needed: the client's completion alone does not show that the server
        // side has reported its connection, and the caller needs that pointer too.
        Spin([&] { return serverSide.accepted.load() > a && clientSide.completed.load() > c; });
        *accepted = serverSide.last.load();
        return conn;
    }
};

void BM_OursThroughput(benchmark::State &state)
{
    Ours ours;
    ZelTransportConnection *accepted = nullptr;
    ZelTransportConnection *c = ours.Connect(&accepted);
    const std::string chunk(kChunk, 'b');
    for (auto _ : state) {
        // Nothing is in flight here, because the previous iteration waited for all its bytes.
        // After one iteration the count is 1048576 and the next target is 2097152.
        const std::size_t target = ours.serverSide.bytes.load() + kPerIteration;
        for (std::size_t sent = 0; sent < kPerIteration; sent += kChunk) c->plugIn->Send(c, chunk.data(), kChunk);
        Spin([&] { return ours.serverSide.bytes.load() >= target; });
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPerIteration));
    // Each end is destroyed through the socket it belongs to, before the destructor of ours stops
    // those sockets.
    ours.client->plugIn->DestroyConnection(ours.client, c);
    ours.server->plugIn->DestroyConnection(ours.server, accepted);
}
// Wall-clock time is used because much of the work happens on the engine thread, which the
// benchmark thread's own CPU time would leave out.
BENCHMARK(BM_OursThroughput)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_OursHandshakes(benchmark::State &state)
{
    // Engine, transports and sockets are set up once outside the timed loop, so an iteration pays
    // for one connection on both ends and its teardown.
    Ours ours;
    for (auto _ : state) {
        ZelTransportConnection *accepted = nullptr;
        ZelTransportConnection *c = ours.Connect(&accepted);
        ours.client->plugIn->DestroyConnection(ours.client, c);
        ours.server->plugIn->DestroyConnection(ours.server, accepted);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_OursHandshakes)->UseRealTime()->Unit(benchmark::kMicrosecond);

// ---- The peer: one SSL object per socket ----

unsigned int PeerClientPsk(SSL *, const char *, char *identity, unsigned int maxIdentity, unsigned char *key, unsigned int)
{
    std::strncpy(identity, "bench", maxIdentity);
    std::memcpy(key, kKey, sizeof kKey);
    // The return value is the key length in bytes, here 16; OpenSSL takes 0 as a failure to supply
    // a key.
    return sizeof kKey;
}

unsigned int PeerServerPsk(SSL *, const char *, unsigned char *key, unsigned int)
{
    std::memcpy(key, kKey, sizeof kKey);
    return sizeof kKey;
}

struct Peer {
    SSL_CTX *clientCtx = SSL_CTX_new(TLS_client_method());
    SSL_CTX *serverCtx = SSL_CTX_new(TLS_server_method());
    int listener = -1;
    sockaddr_in at{};
    Peer()
    {
        for (SSL_CTX *ctx : {clientCtx, serverCtx}) {
            // The cipher list governs TLS 1.2 and below. Without this cap the two ends could
            // settle on TLS 1.3, whose suites are configured separately, and kSuite would not be
            // what is measured.
            SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
            SSL_CTX_set_cipher_list(ctx, kSuite);
            // The contexts keep no sessions from one connection to the next.
            SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
        }
        SSL_CTX_set_psk_client_callback(clientCtx, &PeerClientPsk);
        SSL_CTX_set_psk_server_callback(serverCtx, &PeerServerPsk);
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener, reinterpret_cast<sockaddr *>(&at), sizeof at);
        ::listen(listener, 16);
        // The bind used port 0, so the chosen port is read back into at, which Connect then uses
        // as its destination.
        socklen_t len = sizeof at;
        ::getsockname(listener, reinterpret_cast<sockaddr *>(&at), &len);
    }
    ~Peer()
    {
        ::close(listener);
        SSL_CTX_free(clientCtx);
        SSL_CTX_free(serverCtx);
    }
    // Client and server SSL objects with their handshake done (the server's on its own thread).
    void Connect(SSL **client, SSL **server)
    {
        // SSL_accept and SSL_connect both block while waiting for the other's messages, so the two
        // ends cannot share one thread.
        std::thread accept([&] {
            const int fd = ::accept(listener, nullptr, nullptr);
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            *server = SSL_new(serverCtx);
            SSL_set_fd(*server, fd);
            SSL_accept(*server);
        });
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ::connect(fd, reinterpret_cast<sockaddr *>(&at), sizeof at);
        *client = SSL_new(clientCtx);
        SSL_set_fd(*client, fd);
        SSL_connect(*client);
        // After the join the server's handshake call has returned and the pointer written by the
        // thread can be read here.
        accept.join();
    }
    static void Close(SSL *ssl)
    {
        // The descriptor is fetched first because it cannot be asked for once the object is freed.
        // SSL_set_fd leaves the socket open on SSL_free, hence the separate close.
        const int fd = SSL_get_fd(ssl);
        SSL_free(ssl);
        ::close(fd);
    }
};

void BM_PeerThroughput(benchmark::State &state)
{
    Peer peer;
    SSL *client = nullptr, *server = nullptr;
    peer.Connect(&client, &server);
    std::atomic<std::size_t> received{0};
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        // Smaller than a record: a 16384-byte write is drained in eight reads of 2048 bytes.
        char buffer[2048];
        while (!stop.load()) {
            const int n = SSL_read(server, buffer, sizeof buffer);
            // Ends the thread on close or error, and keeps a negative result from being cast to a
            // huge unsigned count.
            if (n <= 0) break;
            received.fetch_add(static_cast<std::size_t>(n));
        }
    });
    const std::string chunk(kChunk, 'b');
    for (auto _ : state) {
        const std::size_t target = received.load() + kPerIteration;
        for (std::size_t sent = 0; sent < kPerIteration; sent += kChunk) SSL_write(client, chunk.data(), kChunk);
        Spin([&] { return received.load() >= target; });
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPerIteration));
    // The flag alone does not wake a reader blocked in SSL_read; shutting down the client's socket
    // makes that call return.
    stop.store(true);
    ::shutdown(SSL_get_fd(client), SHUT_RDWR);
    // Must come before the Close calls, since the reader uses the server object until it ends.
    reader.join();
    Peer::Close(client);
    Peer::Close(server);
}
BENCHMARK(BM_PeerThroughput)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PeerHandshakes(benchmark::State &state)
{
    Peer peer;
    for (auto _ : state) {
        // Contexts and listener are reused across iterations, while the sockets, SSL objects and
        // accept thread are new each time and fall inside the timed part.
        SSL *client = nullptr, *server = nullptr;
        peer.Connect(&client, &server);
        Peer::Close(client);
        Peer::Close(server);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_PeerHandshakes)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace
