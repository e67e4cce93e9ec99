// link: zel_cstesmoproxy zel_fuzztransport zel_base
// The TesmoProxy transports' receive state machines on any stream from the proxy: a transport
// over the in-memory stream fake, brought into the state the first byte chooses, then fed the
// rest in pieces of a fuzzer-chosen size. Whatever arrives, nothing is read out of bounds, a
// user callback never sees a closed tunnel deliver data, and everything is torn down cleanly.
#include <errno.h>
#include <semaphore.h>

#include <atomic>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include "ConferenceServer/TesmoProxy/ZelCsTesmoProxyMsg.h"
#include "ConferenceServer/TesmoProxy/ZelCsTesmoProxyTcpTransport.h"
#include "ConferenceServer/TesmoProxy/ZelCsTesmoProxyUdpTransport.h"
#include "Os/ZelMemory.h"
#include "Os/ZelTimer.h"
#include "ZelFuzz.h"
#include "common/ZelFakeTransport.h"

namespace {

constexpr ZelUint16 kProxyPort = 7000;

std::string Message(ZelUint32 type, ZelUint32 parameter, const std::string &body)
{
    std::string m(16, '\0');
    for (int i = 0; i < 4; ++i) {
        m[i] = static_cast<char>(type >> (24 - 8 * i));
        m[4 + i] = static_cast<char>(parameter >> (24 - 8 * i));
    }
    m += body;
    std::string f = "QZ";
    f += '\0';
    f += '\0';
    for (int i = 0; i < 4; ++i) f += static_cast<char>(m.size() >> (24 - 8 * i));
    return f + m;
}

// The proxy's side: accepts the transport's connection and records what it got.
struct Server {
    const ZelTransportReceiverPlugIn *table = &plugIn;
    ZelTransportReceiverPlugIn plugIn{&Accept, nullptr, nullptr, nullptr, &Closed, &Data, nullptr};
    ZelTransportConnection *connection = nullptr;
    std::string received;
    static Server *Of(ZelTransportReceiver *r) { return reinterpret_cast<Server *>(r); }
    static void *Accept(ZelTransportReceiver *r, ZelTransportSocket *, ZelTransportConnection *c, ZelTransport *)
    {
        Of(r)->connection = c;
        return r;
    }
    static void Closed(ZelTransportReceiver *r, ZelTransportConnection *, void *, ZelSocketStatus) { Of(r)->connection = nullptr; }
    static void Data(ZelTransportReceiver *r, ZelTransportConnection *, void *, const ZelUint8 *b, ZelUint n, ZelBool,
                     const struct ZelSocketPacketInfo *)
    {
        Of(r)->received.append(reinterpret_cast<const char *>(b), n);
    }
    void Send(const std::string &bytes)
    {
        if (connection != nullptr) connection->plugIn->Send(connection, bytes.data(), static_cast<ZelUint>(bytes.size()));
    }
};

// The transports' user.
struct User {
    const ZelTransportReceiverPlugIn *table = &plugIn;
    ZelTransportReceiverPlugIn plugIn{nullptr, nullptr, nullptr, &Complete, &Closed, &Data, &Packet};
    bool completed = false, success = false, closed = false;
    std::size_t bytes = 0;
    static User *Of(ZelTransportReceiver *r) { return reinterpret_cast<User *>(r); }
    static void Complete(ZelTransportReceiver *r, ZelTransportConnection *, void *, ZelBool ok, ZelSocketStatus)
    {
        CHECK(!Of(r)->completed);
        Of(r)->completed = true;
        Of(r)->success = ok;
    }
    static void Closed(ZelTransportReceiver *r, ZelTransportConnection *, void *, ZelSocketStatus)
    {
        CHECK(Of(r)->completed && Of(r)->success && !Of(r)->closed);
        Of(r)->closed = true;
    }
    static void Data(ZelTransportReceiver *r, ZelTransportConnection *, void *, const ZelUint8 *, ZelUint n, ZelBool,
                     const struct ZelSocketPacketInfo *)
    {
        CHECK(Of(r)->success && !Of(r)->closed && n != 0);
        Of(r)->bytes += n;
    }
    static void Packet(ZelTransportReceiver *r, ZelTransportSocket *, const ZelUint8 *, ZelUint n, ZelTransport *,
                       const ZelTransportAddress *from, const struct ZelSocketPacketInfo *)
    {
        CHECK(n != 0 && from != nullptr);
        Of(r)->bytes += n;
    }
};

void Feed(ZelFakeTransport &fake, Server &server, const std::uint8_t *data, std::size_t size)
{
    server.Send(std::string(reinterpret_cast<const char *>(data), size));
    fake.Pump();
}

void RunTcp(int state, std::size_t piece, const std::uint8_t *data, std::size_t size)
{
    ZelFakeTransport fake;
    fake.maxPiece = piece;
    fake.connectPending = state == 0;
    Server server;
    ZelTransportSocket *listener = fake.CreateSocket(kProxyPort);
    ZelSocketStatus status = ZEL_SOCKETSTATUS_Ok;
    CHECK(ZelTransportSocketStart(listener, reinterpret_cast<ZelTransportReceiver *>(&server), &status));
    ZelCsTesmoProxyTcpTransport t;
    CHECK(ZelCsTesmoProxyTcpTransportConstruct(&t, nullptr, fake.transport(), false, false, nullptr, "127.0.0.1:7000",
                                               ZelAllocatorGetDefault()) != nullptr);
    ZelTransport *tr = ZelCsTesmoProxyTcpTransportGetTransport(&t);
    ZelTransportAddress local, remote;
    ZelTransportAddressConstruct(&local, tr);
    ZelTransportAddressConstructFromString(&remote, tr, "dest.example:443", 16);
    ZelTransportSocket *s = tr->plugIn->CreateSocket(tr, &local, &status);
    CHECK(s != nullptr);
    User user;
    s->plugIn->Start(s, reinterpret_cast<ZelTransportReceiver *>(&user), &status);
    ZelInt pending = 0;
    ZelTransportConnection *c = s->plugIn->CreateConnection(s, &remote, &user, &pending, &status);
    CHECK(c != nullptr);
    c->plugIn->Send(c, "queued", 6);
    if (state >= 1) fake.Pump();
    if (state >= 2) Feed(fake, server, reinterpret_cast<const std::uint8_t *>(Message(ZEL_TESMOPROXYMSG_OpenTcpSuccess, 0, "").data()), 24);
    Feed(fake, server, data, size);
    c->plugIn->Send(c, "after", 5);
    fake.Pump();
    s->plugIn->DestroyConnection(s, c);
    tr->plugIn->DestroySocket(tr, s);
    ZelTransportAddressDestruct(&remote);
    ZelTransportAddressDestruct(&local);
    ZelCsTesmoProxyTcpTransportDestruct(&t);
    fake.transport()->plugIn->DestroySocket(fake.transport(), listener);
}

// Posted when the creation's wait timer is started: Create Udp has been sent by then. Set by
// this thread, read by the creator's (which starts the timer).
std::atomic<sem_t *> gWaitStarted{nullptr};

// A signal (libFuzzer's alarm for its time-out, above all) ends sem_wait early with EINTR: the
// wait goes on, or this thread would play the proxy while the creator still uses the fake.
void WaitFor(sem_t *sem)
{
    int r;
    while ((r = sem_wait(sem)) != 0 && errno == EINTR) {
    }
    CHECK(r == 0);
}

void RunUdp(int state, std::size_t piece, const std::uint8_t *data, std::size_t size)
{
    static ZelTimerManager tm;
    static const bool tmUp = [] {
        if (ZelTimerManagerConstruct(&tm, 4, 1, ZelAllocatorGetDefault()) == nullptr) return false;
        ZelTimerManagerRegisterFirstExpiryCallback(
            &tm, 0, [](ZelTimerManager *, void *, ZelTime) { if (sem_t *w = gWaitStarted.load()) sem_post(w); }, nullptr);
        return true;
    }();
    CHECK(tmUp);
    ZelFakeTransport fake;
    fake.maxPiece = piece;
    Server server;
    ZelTransportSocket *listener = fake.CreateSocket(kProxyPort);
    ZelSocketStatus status = ZEL_SOCKETSTATUS_Ok;
    CHECK(ZelTransportSocketStart(listener, reinterpret_cast<ZelTransportReceiver *>(&server), &status));
    ZelCsTesmoProxyUdpTransport t;
    CHECK(ZelCsTesmoProxyUdpTransportConstruct(&t, nullptr, fake.transport(), false, false, nullptr, "127.0.0.1:7000", &tm,
                                               ZelAllocatorGetDefault()) != nullptr);
    ZelTransport *tr = ZelCsTesmoProxyUdpTransportGetTransport(&t);
    ZelTransportAddress local;
    ZelTransportAddressConstruct(&local, tr);
    // The creation waits for the proxy's answer: it runs on a thread of its own while this one
    // plays the proxy. The fake is used by one thread at a time: the creator until it has sent
    // Create Udp (the server then holds its connection), this thread after.
    ZelTransportSocket *s = nullptr;
    sem_t sent;
    sem_init(&sent, 0, 0);
    gWaitStarted = &sent;
    std::thread creator([&] { s = tr->plugIn->CreateSocket(tr, &local, &status); });
    WaitFor(&sent);
    gWaitStarted = nullptr;
    for (int i = 0; i < 1000 && server.received.empty(); ++i) {
        fake.Pump();
        if (server.received.empty()) std::this_thread::yield();
    }
    CHECK(server.connection != nullptr && !server.received.empty());
    if (state >= 2) {
        const std::string created = Message(ZEL_TESMOPROXYMSG_CreateUdpSuccess, 0, "127.0.0.1:5000");
        Feed(fake, server, reinterpret_cast<const std::uint8_t *>(created.data()), created.size());
        creator.join();
        CHECK(s != nullptr);
        User user;
        s->plugIn->Start(s, reinterpret_cast<ZelTransportReceiver *>(&user), &status);
        Feed(fake, server, data, size);
        tr->plugIn->DestroySocket(tr, s);
    } else {
        // The socket is the user data of its connection to the proxy. Holding its mutex keeps
        // the creator, once woken, from going on while this thread still plays the proxy.
        ZelCsTesmoProxyUdpSocket *record = nullptr;
        for (ZelFakeConnection *c : fake.connections)
            if (c->socket != nullptr && c->socket->base.plugIn != nullptr && c->context != nullptr && c->peer != nullptr &&
                c->socket->local.port != kProxyPort)
                record = static_cast<ZelCsTesmoProxyUdpSocket *>(c->context);
        CHECK(record != nullptr);
        ZelMutexLock(&record->mutex);
        Feed(fake, server, data, size);
        // Whatever the stream held, the creation ends: at the latest when the connection closes.
        if (record->state == ZEL_CSTESMOPROXYUDP_STATE_Creating && server.connection != nullptr) {
            server.connection->plugIn->ShutDown(server.connection);
            fake.Pump();
        }
        CHECK(record->state != ZEL_CSTESMOPROXYUDP_STATE_Creating);
        ZelMutexUnlock(&record->mutex);
        creator.join();
        if (s != nullptr) tr->plugIn->DestroySocket(tr, s);
    }
    sem_destroy(&sent);
    ZelTransportAddressDestruct(&local);
    ZelCsTesmoProxyUdpTransportDestruct(&t);
    fake.transport()->plugIn->DestroySocket(fake.transport(), listener);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool up = ZelCsTesmoProxyInitialize();
    CHECK(up);
    if (size < 2 || size > 1 << 16) return 0;
    const int choice = data[0] % 5;
    const std::size_t piece = data[1] % 17;
    if (choice < 3) RunTcp(choice, piece, data + 2, size - 2);
    else RunUdp(choice == 3 ? 1 : 2, piece, data + 2, size - 2);
    return 0;
}
