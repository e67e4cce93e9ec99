// The TCP transport on real loopback sockets: sockets and their port choice, engine choice,
// connections opened, accepted, fed, shut down, destroyed from inside their own callbacks and
// from other threads, and the expiry of those whose peer never ends the stream.
#include "Transport/ZelTcpTransport.h"

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Crypto/ZelRandomSource.h"
#include "Os/ZelMemory.h"
#include "Os/ZelTimeInternal.h"
#include "Transport/ZelHost.h"
#include "common/ZelNetworkInterfaceTest.h"
#include "common/ZelSocketEngineTest.h"
#include "common/ZelAssertionRegex.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelTestSync.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelWaitUntil.h"
#include "common/ZelVirtualClock.h"
#include "common/ZelLogCapture.h"

namespace {

using zeltest::kBound;
using zeltest::kSecond;
using zeltest::SharedLog;

// The network layer holds the host lookups and the random source the transport uses.
void InitializeModules() { zeltest::InitializeNetworkInterfaceModules(); }

// What a transport user sees: every callback as a line of text, the bytes per connection, and
// hooks a test sets to act inside a callback.
class Receiver {
public:
    struct Head {
        const ZelTransportReceiverPlugIn *table;
        Receiver *self;
    };

    Receiver() : head_{&kTable, this} {}
    ZelTransportReceiver *get() { return reinterpret_cast<ZelTransportReceiver *>(&head_); }

    std::function<void *(ZelTransportConnection *)> onNew;
    std::function<void(ZelTransportConnection *, const std::string &)> onData;
    std::function<void(ZelTransportConnection *)> onClosed;
    std::function<void(ZelTransportConnection *, bool)> onConnect;

    bool WaitFor(const std::function<bool()> &done)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, std::chrono::nanoseconds(kBound), done);
    }
    bool WaitForEvent(const std::string &event, std::size_t count = 1)
    {
        return WaitFor([&] { return CountLocked(event) >= count; });
    }
    std::size_t Count(const std::string &event)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return CountLocked(event);
    }
    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    std::string Data(ZelTransportConnection *c)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return data_[c];
    }
    std::size_t DataSize(ZelTransportConnection *c)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return data_[c].size();
    }
    ZelTransportConnection *Accepted(std::size_t i)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return i < accepted_.size() ? accepted_[i] : nullptr;
    }
    // The events in the order they came, as seen from the mutex (for order checks).
    std::mutex &mutex() { return mutex_; }
    std::size_t CountLocked(const std::string &event) const
    {
        std::size_t n = 0;
        for (const auto &e : events_) n += e == event;
        return n;
    }

private:
    static Receiver *Of(ZelTransportReceiver *r) { return reinterpret_cast<Head *>(r)->self; }
    void Add(const std::string &event)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            events_.push_back(event);
        }
        cv_.notify_all();
    }
    static void *NewConnection(ZelTransportReceiver *r, ZelTransportSocket *, ZelTransportConnection *c, ZelTransport *)
    {
        Receiver *self = Of(r);
        void *context = self->onNew ? self->onNew(c) : static_cast<void *>(self);
        {
            std::lock_guard<std::mutex> lock(self->mutex_);
            if (context != nullptr) self->accepted_.push_back(c);
            // The handle may be the record of a connection destroyed before, at the same address:
            // its bytes are not this connection's.
            self->data_.erase(c);
        }
        self->Add("new");
        return context;
    }
    static void StartComplete(ZelTransportReceiver *, ZelTransportSocket *, ZelBool, ZelSocketStatus) {}
    static void SocketClosed(ZelTransportReceiver *r, ZelTransportSocket *, ZelSocketStatus status)
    {
        Of(r)->Add("socketclosed:" + std::to_string(status));
    }
    static void ConnectComplete(ZelTransportReceiver *r, ZelTransportConnection *c, void *, ZelBool success,
                                ZelSocketStatus status)
    {
        Receiver *self = Of(r);
        {
            // Nothing is read before the connect completes: bytes kept under this handle are
            // those of an earlier connection whose record had the same address.
            std::lock_guard<std::mutex> lock(self->mutex_);
            self->data_.erase(c);
        }
        self->Add("connect:" + std::to_string(success ? 1 : 0) + ":" + std::to_string(status));
        if (self->onConnect) self->onConnect(c, success);
    }
    static void ConnectionClosed(ZelTransportReceiver *r, ZelTransportConnection *c, void *, ZelSocketStatus status)
    {
        Receiver *self = Of(r);
        self->Add("closed:" + std::to_string(status));
        if (self->onClosed) self->onClosed(c);
    }
    static void ProcessData(ZelTransportReceiver *r, ZelTransportConnection *c, void *, const ZelUint8 *bytes, ZelUint length,
                            ZelBool, const ZelSocketPacketInfo *)
    {
        Receiver *self = Of(r);
        const std::string chunk(reinterpret_cast<const char *>(bytes), length);
        {
            std::lock_guard<std::mutex> lock(self->mutex_);
            self->data_[c] += chunk;
            if (self->events_.empty() || self->events_.back() != "data") self->events_.push_back("data");
        }
        self->cv_.notify_all();
        if (self->onData) self->onData(c, chunk);
    }
    static void ProcessPacket(ZelTransportReceiver *, ZelTransportSocket *, const ZelUint8 *, ZelUint, ZelTransport *,
                              const ZelTransportAddress *, const ZelSocketPacketInfo *)
    {
    }
    static constexpr ZelTransportReceiverPlugIn kTable = {NewConnection,    StartComplete, SocketClosed, ConnectComplete,
                                                          ConnectionClosed, ProcessData,   ProcessPacket};

    Head head_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> events_;
    std::map<ZelTransportConnection *, std::string> data_;
    std::vector<ZelTransportConnection *> accepted_;
};

// A socket address of the text; the test fails on a bad text.
ZelSocketAddress Sa(const char *text) { return zeltest::Addr(text); }

// Engines running on their own threads and a transport over them, on a ledger that reports any
// block the transport did not give back.
class TcpTransportTest : public testing::Test {
protected:
    static void SetUpTestSuite() { InitializeModules(); }

    void Start(ZelUint32 engines = 1, ZelAllocator *allocator = nullptr)
    {
        for (ZelUint32 i = 0; i < engines; ++i) {
            engines_.push_back(std::make_unique<ZelSocketEngine>());
            ASSERT_NE(ZelSocketEngineConstruct(engines_.back().get(), ZelAllocatorGetDefault()), nullptr);
            enginePtrs_.push_back(engines_.back().get());
        }
        for (auto &e : engines_) threads_.push_back(std::make_unique<zeltest::EngineThread>(e.get()));
        ASSERT_NE(ZelTcpTransportConstruct(&t_, enginePtrs_.data(), engines, allocator != nullptr ? allocator : ledger_.get()), nullptr);
        constructed_ = true;
    }
    void TearDown() override
    {
        CleanUp();
        EXPECT_EQ(ledger_.outstanding(), 0u);
    }
    void CleanUp()
    {
        for (auto it = connections_.rbegin(); it != connections_.rend(); ++it) Destroy(it->first, it->second);
        connections_.clear();
        for (auto it = sockets_.rbegin(); it != sockets_.rend(); ++it) DestroySocket(*it);
        sockets_.clear();
        if (constructed_) ZelTcpTransportDestruct(&t_);
        constructed_ = false;
        threads_.clear();
        for (auto &e : engines_) ZelSocketEngineDestruct(e.get());
        engines_.clear();
        enginePtrs_.clear();
    }
    ZelTransport *T() { return ZelTcpTransportGetTransport(&t_); }

    // A transport address of the text ("127.0.0.1:0"), with an optional port range and mode.
    ZelTransportAddress Address(const char *text, int minPort = -1, int maxPort = -1, bool active = false)
    {
        ZelTransportAddress a;
        EXPECT_NE(ZelTransportAddressConstructFromString(&a, T(), text, std::strlen(text)), nullptr) << text;
        if (minPort >= 0) ZelTransportAddressSetMinPort(&a, static_cast<ZelUint16>(minPort));
        if (maxPort >= 0) ZelTransportAddressSetMaxPort(&a, static_cast<ZelUint16>(maxPort));
        if (active) ZelTransportAddressSetConnectionMode(&a, ZEL_TRANSPORTADDRESS_CONNECTIONMODE_Active);
        return a;
    }
    ZelTransportSocket *CreateSocket(ZelTransportAddress a, ZelSocketStatus *status = nullptr, bool keep = true)
    {
        ZelSocketStatus st = ZEL_SOCKETSTATUS_Miscellaneous;
        ZelTransportSocket *s = T()->plugIn->CreateSocket(T(), &a, &st);
        ZelTransportAddressDestruct(&a);
        if (status != nullptr) *status = st;
        if (s != nullptr && keep) sockets_.push_back(s);
        return s;
    }
    ZelTransportSocket *Listen(Receiver *r, ZelSocketAddress *bound)
    {
        ZelTransportSocket *s = CreateSocket(Address("127.0.0.1:0"));
        EXPECT_NE(s, nullptr);
        if (s == nullptr) return nullptr;
        ZelInt completed = 0;
        ZelSocketStatus st = ZEL_SOCKETSTATUS_Miscellaneous;
        EXPECT_TRUE(s->plugIn->StartAsync(s, r->get(), &completed, &st));
        EXPECT_EQ(completed, ZEL_TRANSPORT_COMPLETED_Done);
        ZelTransportAddress local;
        EXPECT_TRUE(s->plugIn->GetLocalAddress(s, &local));
        *bound = *ZelTransportAddressGetAddress(&local);
        ZelTransportAddressDestruct(&local);
        return s;
    }
    // An active-only socket (no local address), started with the receiver.
    ZelTransportSocket *Active(Receiver *r)
    {
        ZelTransportAddress a;
        EXPECT_NE(ZelTransportAddressConstruct(&a, T()), nullptr);
        ZelTransportSocket *s = CreateSocket(a);
        EXPECT_NE(s, nullptr);
        ZelInt completed = 0;
        ZelSocketStatus st = ZEL_SOCKETSTATUS_Ok;
        if (s != nullptr) {
            EXPECT_TRUE(s->plugIn->StartAsync(s, r->get(), &completed, &st));
        }
        return s;
    }
    ZelTransportConnection *Connect(ZelTransportSocket *s, const ZelSocketAddress &to, ZelInt *completed = nullptr,
                                    ZelSocketStatus *status = nullptr, bool keep = true)
    {
        ZelTransportAddress remote;
        EXPECT_NE(ZelTransportAddressConstructFromSocketAddress(&remote, T(), &to), nullptr);
        ZelInt c = 0;
        ZelSocketStatus st = ZEL_SOCKETSTATUS_Ok;
        ZelTransportConnection *h = s->plugIn->CreateConnection(s, &remote, nullptr, &c, &st);
        ZelTransportAddressDestruct(&remote);
        if (completed != nullptr) *completed = c;
        if (status != nullptr) *status = st;
        if (h != nullptr && keep) connections_.push_back({s, h});
        return h;
    }
    void Destroy(ZelTransportSocket *s, ZelTransportConnection *c) { s->plugIn->DestroyConnection(s, c); }
    void Forget(ZelTransportConnection *c)
    {
        for (auto it = connections_.begin(); it != connections_.end(); ++it) {
            if (it->second == c) {
                connections_.erase(it);
                return;
            }
        }
    }
    void DestroySocket(ZelTransportSocket *s)
    {
        s->plugIn->Stop(s);
        T()->plugIn->DestroySocket(T(), s);
    }
    std::size_t Parked()
    {
        ZelMutexLock(&t_.mutex);
        const std::size_t n = t_.destroyedConnections.size;
        ZelMutexUnlock(&t_.mutex);
        return n;
    }
    bool WaitParked(std::size_t n)
    {
        return zeltest::WaitFor([&] { return Parked() == n; });
    }
    // Moves the destruction of every parked connection 11 seconds into the past.
    void AgeParked()
    {
        ZelMutexLock(&t_.mutex);
        for (auto *n = t_.destroyedConnections.newest; n != nullptr; n = n->next) n->connection->destroyTime -= 11 * kSecond;
        ZelMutexUnlock(&t_.mutex);
    }
    static ZelUint32 Flags(ZelTransportConnection *c)
    {
        ZelTcpConnection *r = ZelTcpConnectionFromHandle(c);
        ZelMutexLock(&r->mutex);
        const ZelUint32 f = r->waitFlags;
        ZelMutexUnlock(&r->mutex);
        return f;
    }

    // Receivers outlive every connection of the test: TearDown destroys those still open.
    Receiver server;
    Receiver client;
    ZelLedgerAllocator ledger_;
    ZelTcpTransport t_{};
    bool constructed_ = false;
    std::vector<std::unique_ptr<ZelSocketEngine>> engines_;
    std::vector<ZelSocketEngine *> enginePtrs_;
    std::vector<std::unique_ptr<zeltest::EngineThread>> threads_;
    std::vector<ZelTransportSocket *> sockets_;
    std::vector<std::pair<ZelTransportSocket *, ZelTransportConnection *>> connections_;
};

// A plain blocking peer socket: a listener the transport connects to, or a client of the
// transport's listener.
struct Peer {
    ZelSocket s{-1, 0, -1};
    ~Peer() { ZelSocketClose(&s); }
    static std::unique_ptr<Peer> Listening()
    {
        auto p = std::make_unique<Peer>();
        const ZelSocketAddress any = Sa("127.0.0.1:0");
        EXPECT_NE(ZelSocketTcpConstructListening(&p->s, &any, false), nullptr);
        return p;
    }
    ZelSocketAddress Local() const
    {
        ZelSocketAddress a{};
        EXPECT_EQ(ZelSocketGetLocalAddress(&s, &a), ZEL_SOCKETSTATUS_Ok);
        return a;
    }
    std::unique_ptr<Peer> Accept()
    {
        auto p = std::make_unique<Peer>();
        ZelSocketAddress remote{};
        if (!zeltest::WaitReadable(s)) return nullptr;
        EXPECT_NE(ZelSocketAccept(&p->s, &s, &remote, nullptr), nullptr);
        return p;
    }
    static std::unique_ptr<Peer> ConnectTo(const ZelSocketAddress &to)
    {
        auto p = std::make_unique<Peer>();
        EXPECT_NE(ZelSocketTcpConstruct(&p->s, AF_INET), nullptr);
        EXPECT_EQ(ZelSocketConnect(&p->s, &to), ZEL_SOCKETSTATUS_Ok);
        return p;
    }
    void Write(const std::string &data)
    {
        std::size_t off = 0;
        while (off < data.size()) {
            ZelUint sent = 0;
            ASSERT_EQ(ZelSocketSend(&s, data.data() + off, static_cast<ZelUint>(data.size() - off), 0, &sent), ZEL_SOCKETSTATUS_Ok);
            off += sent;
        }
    }
    // Reads until the peer ends the stream or the bound passes; what came.
    std::string ReadToEnd()
    {
        std::string out;
        const ZelTime end = zeltest::Now() + kBound;
        char buf[65536];
        while (zeltest::Now() < end) {
            if (!zeltest::WaitReadable(s, 100)) continue;
            ZelUint got = 0;
            if (ZelSocketRecv(&s, buf, sizeof buf, 0, &got) != ZEL_SOCKETSTATUS_Ok || got == 0) break;
            out.append(buf, got);
        }
        return out;
    }
    std::string Read(std::size_t n) { return zeltest::ReadExactly(&s, n); }
    void ShutdownWrite() { ZelSocketShutdown(&s, SHUT_WR); }
};

std::string Pattern(std::size_t n)
{
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return s;
}

int IntOption(const ZelSocket &s, int level, int name)
{
    int v = -1;
    socklen_t len = sizeof v;
    EXPECT_EQ(getsockopt(s.handle, level, name, &v, &len), 0);
    return v;
}

// ---- The transport and its sockets ----

TEST_F(TcpTransportTest, TheTransportDescribesAReliableStream)
{
    Start();
    EXPECT_STREQ(T()->plugIn->GetType(T()), "TCP");
    EXPECT_STREQ(T()->plugIn->GetName(T()), "TCP");
    EXPECT_TRUE(T()->plugIn->IsReliable(T()));
    EXPECT_FALSE(T()->plugIn->IsDatagram(T()));
    EXPECT_FALSE(T()->plugIn->PreservesMessageBoundaries(T()));
    EXPECT_FALSE(T()->plugIn->IsRelayed(T()));
    EXPECT_EQ(T()->plugIn->CreateSocketPair, nullptr);
    EXPECT_EQ(T()->plugIn->GetAddressString, nullptr);
    ZelTransportAddress a = Address("127.0.0.1:80");
    EXPECT_EQ(*ZelTransportAddressGetMinPort(&a), 0);
    EXPECT_EQ(*ZelTransportAddressGetMaxPort(&a), 65535);
    EXPECT_EQ(ZelTransportAddressGetAddress(&a)->port, 80);
    ZelTransportAddressDestruct(&a);
}

TEST_F(TcpTransportTest, AnAddressThatDoesNotResolveIsLoggedAndRefused)
{
    Start();
    zeltest::SharedLog log("error");
    ZelTransportAddress a;
    const char *text = "[::1";
    EXPECT_EQ(ZelTransportAddressConstructFromString(&a, T(), text, std::strlen(text)), nullptr);
    EXPECT_EQ(log.Count("Error resolving address [::1: "), 1u);
}

TEST(TcpTransport, ConstructionNeedsAnEngineAndGivesEverythingBackOnRefusal)
{
    InitializeModules();
    ZelSocketEngine engine;
    ASSERT_NE(ZelSocketEngineConstruct(&engine, ZelAllocatorGetDefault()), nullptr);
    ZelSocketEngine *engines[2] = {&engine, &engine};
    ZelTcpTransport t;
    EXPECT_EQ(ZelTcpTransportConstruct(&t, engines, 0, ZelAllocatorGetDefault()), nullptr);
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        if (ZelTcpTransportConstruct(&t, engines, 2, ledger) != nullptr) ZelTcpTransportDestruct(&t);
    });
    ZelSocketEngineDestruct(&engine);
}

TEST_F(TcpTransportTest, AnActiveModeAddressMakesAnActiveOnlySocketWithoutAPort)
{
    Start();
    ZelTransportSocket *s = CreateSocket(Address("127.0.0.1:0", -1, -1, true));
    ASSERT_NE(s, nullptr);
    auto *ts = reinterpret_cast<ZelTcpSocket *>(s);
    EXPECT_TRUE(ts->activeOnly);
    EXPECT_EQ(ts->listeningSocket.handle, -1);
    Receiver r;
    ZelInt completed = 0;
    ZelSocketStatus st = ZEL_SOCKETSTATUS_Miscellaneous;
    EXPECT_TRUE(s->plugIn->StartAsync(s, r.get(), &completed, &st));
    EXPECT_EQ(completed, ZEL_TRANSPORT_COMPLETED_Done);
    EXPECT_EQ(st, ZEL_SOCKETSTATUS_Ok);
    EXPECT_EQ(ts->socketListener.engine, nullptr) << "an active-only socket is in no engine";
    ZelTransportAddress local;
    ASSERT_TRUE(s->plugIn->GetLocalAddress(s, &local));
    ASSERT_NE(ZelTransportAddressGetAddress(&local), nullptr);
    char text[64];
    ZelSocketAddressAsStr(ZelTransportAddressGetAddress(&local), text, sizeof text);
    EXPECT_STREQ(text, "127.0.0.1:0");
    ASSERT_NE(ZelTransportAddressGetConnectionMode(&local), nullptr);
    EXPECT_EQ(*ZelTransportAddressGetConnectionMode(&local), ZEL_TRANSPORTADDRESS_CONNECTIONMODE_Active);
    ZelTransportAddressDestruct(&local);
}

TEST_F(TcpTransportTest, AnAddressWithoutSocketAddressMakesAnActiveOnlySocketOfTheTransportAlone)
{
    Start();
    ZelTransportAddress a;
    ASSERT_NE(ZelTransportAddressConstruct(&a, T()), nullptr);
    ZelTransportSocket *s = CreateSocket(a);
    ASSERT_NE(s, nullptr);
    ZelTransportAddress local;
    ASSERT_TRUE(s->plugIn->GetLocalAddress(s, &local));
    EXPECT_EQ(ZelTransportAddressGetTransport(&local), T());
    EXPECT_EQ(ZelTransportAddressGetAddress(&local), nullptr);
    ASSERT_NE(ZelTransportAddressGetConnectionMode(&local), nullptr);
    EXPECT_EQ(*ZelTransportAddressGetConnectionMode(&local), ZEL_TRANSPORTADDRESS_CONNECTIONMODE_Active);
    ZelTransportAddressDestruct(&local);
    // Without a local address every remote family will do.
    ZelTransportAddress v6 = Address("[::1]:5060");
    EXPECT_TRUE(s->plugIn->IsAddressSupported(s, &v6));
    ZelTransportAddressDestruct(&v6);
}

TEST_F(TcpTransportTest, AListeningSocketOnTheWholeRangeLetsThePlatformChooseAndDoesNotBlock)
{
    Start();
    ZelTransportSocket *s = CreateSocket(Address("127.0.0.1:0"));
    ASSERT_NE(s, nullptr);
    auto *ts = reinterpret_cast<ZelTcpSocket *>(s);
    EXPECT_FALSE(ts->activeOnly);
    EXPECT_NE(fcntl(ts->listeningSocket.handle, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(IntOption(ts->listeningSocket, SOL_SOCKET, SO_ACCEPTCONN), 1);
    ZelTransportAddress local;
    ASSERT_TRUE(s->plugIn->GetLocalAddress(s, &local));
    EXPECT_NE(ZelTransportAddressGetAddress(&local)->port, 0);
    EXPECT_EQ(ZelTransportAddressGetConnectionMode(&local), nullptr);
    ZelTransportAddressDestruct(&local);
}

// Ports of a small range taken by other listeners: the socket finds the free one, searching
// upward from a random start with wrap-around; with none free it fails with the listen's error
// after one attempt per port.
TEST_F(TcpTransportTest, AListeningSocketSearchesItsRangeUpwardWithWrapAround)
{
    Start();
    // Five ports in a row below the ephemeral range, so that no connection takes one meanwhile,
    // from a random start, so that other runs at the same time pick others (starts derived from
    // the process id repeat for processes whose ids differ by a few).
    std::vector<std::unique_ptr<Peer>> blockers;
    std::mt19937 pick{std::random_device{}()};
    int lo = 0;
    for (int attempt = 0; attempt < 100 && lo == 0; ++attempt) {
        const int first = 20000 + static_cast<int>(pick() % 12000u);
        for (int p = first; p <= first + 4; ++p) {
            auto b = std::make_unique<Peer>();
            const ZelSocketAddress at = Sa(("127.0.0.1:" + std::to_string(p)).c_str());
            if (ZelSocketTcpConstructListening(&b->s, &at, false) == nullptr) break;
            blockers.push_back(std::move(b));
        }
        if (blockers.size() == 5) lo = first;
        else blockers.clear();
    }
    ASSERT_NE(lo, 0) << "no five free ports in a row";
    const int hi = lo + 4;
    ZelLogCapture cap("all@ZelTransport");
    for (int freePort = lo; freePort <= hi; ++freePort) {
        ZelSocketClose(&blockers[freePort - lo]->s);
        for (int round = 0; round < 4; ++round) { // several random starts
            ZelTransportSocket *s = CreateSocket(Address("127.0.0.1:0", lo, hi), nullptr, false);
            ASSERT_NE(s, nullptr) << freePort;
            ZelTransportAddress local;
            ASSERT_TRUE(s->plugIn->GetLocalAddress(s, &local));
            EXPECT_EQ(ZelTransportAddressGetAddress(&local)->port, freePort);
            ZelTransportAddressDestruct(&local);
            DestroySocket(s);
        }
        const ZelSocketAddress at = Sa(("127.0.0.1:" + std::to_string(freePort)).c_str());
        ASSERT_NE(ZelSocketTcpConstructListening(&blockers[freePort - lo]->s, &at, false), nullptr);
    }
    // The taken ports met on the way are no failure of the search.
    EXPECT_EQ(cap.MessagesAtOrAbove(ZEL_LOGLEVEL_WARNING), "");
    EXPECT_GE(cap.Count(": Address in use"), 1u);
    ZelSocketStatus st = ZEL_SOCKETSTATUS_Ok;
    EXPECT_EQ(CreateSocket(Address("127.0.0.1:0", lo, hi), &st), nullptr);
    EXPECT_EQ(st, ZEL_SOCKETSTATUS_AddressInUse);
    // An exact port is not searched around.
    EXPECT_EQ(CreateSocket(Address(("127.0.0.1:" + std::to_string(lo + 2)).c_str()), &st), nullptr);
    EXPECT_EQ(st, ZEL_SOCKETSTATUS_AddressInUse);
    // No free port is an error, once per request.
    EXPECT_EQ(cap.MessagesAtOrAbove(ZEL_LOGLEVEL_WARNING), "No free port to listen on for addr 127.0.0.1:0 (ports " + std::to_string(lo) + "-" + std::to_string(hi) +
                             "): Address in use\nNo free port to listen on for addr 127.0.0.1:" + std::to_string(lo + 2) + " (ports " +
                             std::to_string(lo + 2) + "-" + std::to_string(lo + 2) + "): Address in use\n");
}

TEST_F(TcpTransportTest, TheReuseAddressOptionIsAskedOnlyForAFixedPort)
{
    Start();
    ZelTcpTransportSetReuseAddress(&t_, true);
    ZelTransportSocket *any = CreateSocket(Address("127.0.0.1:0"));
    ASSERT_NE(any, nullptr);
    EXPECT_EQ(IntOption(reinterpret_cast<ZelTcpSocket *>(any)->listeningSocket, SOL_SOCKET, SO_REUSEADDR), 0);
    ZelTransportAddress local;
    ASSERT_TRUE(any->plugIn->GetLocalAddress(any, &local));
    const ZelUint16 port = ZelTransportAddressGetAddress(&local)->port;
    ZelTransportAddressDestruct(&local);
    DestroySocket(any);
    sockets_.clear();
    const std::string fixed = "127.0.0.1:" + std::to_string(port);
    ZelTransportSocket *s = CreateSocket(Address(fixed.c_str()));
    ASSERT_NE(s, nullptr);
    EXPECT_NE(IntOption(reinterpret_cast<ZelTcpSocket *>(s)->listeningSocket, SOL_SOCKET, SO_REUSEADDR), 0);
}

TEST_F(TcpTransportTest, PrecedenceIsCachedOnActiveOnlySocketsAndSetOnListeningOnes)
{
    Start();
    ZelTransportSocket *active = CreateSocket(Address("127.0.0.1:0", -1, -1, true));
    ASSERT_NE(active, nullptr);
    ZelInt32 v = -7;
    EXPECT_FALSE(active->plugIn->GetPrecedence(active, &v));
    EXPECT_TRUE(active->plugIn->SetPrecedence(active, 5));
    EXPECT_TRUE(active->plugIn->GetPrecedence(active, &v));
    EXPECT_EQ(v, 5);

    ZelTransportSocket *listening = CreateSocket(Address("127.0.0.1:0"));
    ASSERT_NE(listening, nullptr);
    EXPECT_TRUE(listening->plugIn->GetPrecedence(listening, &v)) << "read from the platform socket";
    EXPECT_EQ(v, 0);
    EXPECT_TRUE(listening->plugIn->SetPrecedence(listening, 5));
    EXPECT_EQ(IntOption(reinterpret_cast<ZelTcpSocket *>(listening)->listeningSocket, IPPROTO_IP, IP_TOS), 5 << 2);
    EXPECT_TRUE(listening->plugIn->GetPrecedence(listening, &v));
    EXPECT_EQ(v, 5);
}

TEST_F(TcpTransportTest, ASocketSupportsOnlyRemoteAddressesOfItsFamily)
{
    Start();
    ZelTransportSocket *s = CreateSocket(Address("127.0.0.1:0", -1, -1, true));
    ASSERT_NE(s, nullptr);
    ZelTransportAddress v4 = Address("192.0.2.1:80");
    ZelTransportAddress v6 = Address("[2001:db8::1]:80");
    EXPECT_TRUE(s->plugIn->IsAddressSupported(s, &v4));
    EXPECT_FALSE(s->plugIn->IsAddressSupported(s, &v6));
    ZelTransportAddressDestruct(&v4);
    ZelTransportAddressDestruct(&v6);
}

TEST_F(TcpTransportTest, SocketCreationUnderRefusedMemoryLeavesNothingBehind)
{
    Start();
    for (const bool active : {false, true}) {
        ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
            ZelTcpTransport t;
            ZelSocketEngine *e = enginePtrs_[0];
            ledger.refuseNone();
            ASSERT_NE(ZelTcpTransportConstruct(&t, &e, 1, ZelAllocatorGetDefault()), nullptr);
            t.allocator = ledger; // only the socket's own requests meet the refusal
            ZelTransportAddress a;
            const char *text = "127.0.0.1:0";
            ASSERT_NE(ZelTransportAddressConstructFromString(&a, ZelTcpTransportGetTransport(&t), text, 11), nullptr);
            if (active) ZelTransportAddressSetConnectionMode(&a, ZEL_TRANSPORTADDRESS_CONNECTIONMODE_Active);
            ZelTransport *tr = ZelTcpTransportGetTransport(&t);
            ZelSocketStatus st = ZEL_SOCKETSTATUS_Ok;
            ZelTransportSocket *s = tr->plugIn->CreateSocket(tr, &a, &st);
            ZelTransportAddressDestruct(&a);
            if (s != nullptr) {
                EXPECT_EQ(st, ZEL_SOCKETSTATUS_Ok);
                Receiver r;
                ZelInt completed = 0;
                if (s->plugIn->StartAsync(s, r.get(), &completed, &st)) s->plugIn->Stop(s);
                tr->plugIn->DestroySocket(tr, s);
            } else {
                EXPECT_EQ(st, ZEL_SOCKETSTATUS_NotEnoughMemory);
            }
            t.allocator = ZelAllocatorGetDefault();
            ZelTcpTransportDestruct(&t);
        });
    }
}

// ---- Engine choice ----

TEST_F(TcpTransportTest, EngineChoiceTakesLeastTrafficThenFewestConnectionsThenFewestListeners)
{
    Start(3);
    struct Case {
        ZelUint32 bytes[3];
        ZelInt32 connections[3];
        ZelInt32 listeners[3];
        ZelUint32 expected;
    };
    const Case cases[] = {
        {{1000, 0, 0}, {0, 0, 0}, {0, 0, 0}, 1},
        {{0, 0, 0}, {0, 0, 0}, {2, 1, 2}, 1},
        {{0, 0, 0}, {0, 0, 0}, {2, 2, 1}, 2},
        {{5, 5, 5}, {3, 2, 2}, {0, 5, 1}, 2},
        {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, 0},
        {{7, 7, 3}, {0, 0, 9}, {0, 0, 9}, 2},
    };
    for (const Case &c : cases) {
        for (int i = 0; i < 3; ++i) {
            t_.entries[i].traffic.bytes = c.bytes[i];
            t_.entries[i].traffic.lastDecay = ZelTimeGetCurrentMonotonicTime();
            t_.entries[i].connectionCount = c.connections[i];
            t_.entries[i].listenerCount = c.listeners[i];
        }
        EXPECT_EQ(ZelTcpTransportPickEngine_(&t_), &t_.entries[c.expected]) << c.expected;
    }
    for (ZelUint32 i = 0; i < 3; ++i) {
        t_.entries[i].listenerCount = t_.entries[i].connectionCount = 0;
        ZelTransportEngineTrafficInit(&t_.entries[i].traffic, ZelTimeGetCurrentMonotonicTime());
    }
    // A new socket counts as a listener of the engine it went to.
    t_.entries[0].listenerCount = 1;
    t_.entries[1].listenerCount = 1;
    ZelTransportSocket *s = CreateSocket(Address("127.0.0.1:0", -1, -1, true));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(reinterpret_cast<ZelTcpSocket *>(s)->entry, &t_.entries[2]);
    EXPECT_EQ(t_.entries[2].listenerCount, 1);
    DestroySocket(s);
    sockets_.clear();
    EXPECT_EQ(t_.entries[2].listenerCount, 0);
    t_.entries[0].listenerCount = t_.entries[1].listenerCount = 0;
}

TEST_F(TcpTransportTest, EngineChoiceIsLoggedOnlyWithSeveralEngines)
{
    Start(2);
    SharedLog log("debug");
    t_.entries[0].traffic.bytes = 1000;
    ZelTransportSocket *s = CreateSocket(Address("127.0.0.1:0", -1, -1, true));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(log.Count("TCP Engine 0: Listeners:  0. Connections:   0. Packets:     0. Bytes:    1000."), 1u);
    EXPECT_EQ(log.Count("TCP Engine 1: Listeners:  0. Connections:   0. Packets:     0. Bytes:       0."), 1u);
    EXPECT_EQ(log.Count("Selected TCP engine 1"), 1u);
}

// ---- Connections on loopback ----

TEST_F(TcpTransportTest, AConnectionIsOpenedAcceptedAndCarriesLargeTransfersInOrderBothWays)
{
    Start(2);
    ZelSocketAddress at{};
    ASSERT_NE(Listen(&server, &at), nullptr);
    ZelTransportSocket *active = Active(&client);
    ZelInt completed = -1;
    ZelSocketStatus st = ZEL_SOCKETSTATUS_Miscellaneous;
    ZelTransportConnection *c = Connect(active, at, &completed, &st);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(st, ZEL_SOCKETSTATUS_Ok);
    EXPECT_TRUE(completed == ZEL_TRANSPORT_COMPLETED_Pending || completed == ZEL_TRANSPORT_COMPLETED_Done);
    ASSERT_TRUE(client.WaitForEvent("connect:1:0"));
    EXPECT_EQ(c->plugIn->GetStatus(c), ZEL_TRANSPORTCONNECTIONSTATUS_Connected);
    ASSERT_TRUE(server.WaitForEvent("new"));
    ZelTransportConnection *in = server.Accepted(0);
    ASSERT_NE(in, nullptr);
    connections_.push_back({sockets_[0], in});
    EXPECT_EQ(in->plugIn->GetStatus(in), ZEL_TRANSPORTCONNECTIONSTATUS_Connected);

    // Addresses of both ends agree.
    ZelTransportAddress local, remote;
    ASSERT_TRUE(c->plugIn->GetLocalAddress(c, &local));
    ASSERT_TRUE(in->plugIn->GetRemoteAddress(in, &remote));
    EXPECT_TRUE(ZelSocketAddressEqual(ZelTransportAddressGetAddress(&local), ZelTransportAddressGetAddress(&remote)));
    ZelTransportAddressDestruct(&local);
    ZelTransportAddressDestruct(&remote);
    char text[64];
    c->plugIn->GetRemoteAddressStr(c, text, sizeof text);
    char expected[64];
    ZelSocketAddressAsStr(&at, expected, sizeof expected);
    EXPECT_STREQ(text, expected);
    ZelInt32 size = 0;
    EXPECT_TRUE(c->plugIn->GetSendBufferSize(c, &size));
    EXPECT_GT(size, 0);
    ZelBool flag = false;
    EXPECT_TRUE(c->plugIn->GetFlag(c, &flag));
    EXPECT_TRUE(flag);
    EXPECT_EQ(IntOption(ZelTcpConnectionFromHandle(c)->socket, IPPROTO_TCP, TCP_NODELAY), 1);

    // Many sends of odd sizes, and a gather list, arrive whole and in order.
    const std::string big = Pattern(3 * 1024 * 1024 + 17);
    std::size_t off = 0;
    for (std::size_t step = 1; off < big.size(); step = step * 3 % 70001 + 1) {
        const std::size_t n = std::min(step, big.size() - off);
        ASSERT_TRUE(c->plugIn->Send(c, big.data() + off, static_cast<ZelUint>(n)));
        off += n;
    }
    const std::string tail[3] = {"gather", "", "-list"};
    iovec pieces[20];
    for (int i = 0; i < 20; ++i) pieces[i] = iovec{const_cast<char *>(tail[i % 3].data()), tail[i % 3].size()};
    ASSERT_TRUE(c->plugIn->SendMsg(c, pieces, 20));
    std::string tailText;
    for (int i = 0; i < 20; ++i) tailText += tail[i % 3];
    const std::string reply = Pattern(1024 * 1024 + 3);
    ASSERT_TRUE(in->plugIn->Send(in, reply.data(), static_cast<ZelUint>(reply.size())));
    ASSERT_TRUE(zeltest::WaitFor([&] { return server.DataSize(in) >= big.size() + tailText.size(); }));
    EXPECT_TRUE(server.Data(in) == big + tailText);
    ASSERT_TRUE(zeltest::WaitFor([&] { return client.DataSize(c) >= reply.size(); }));
    EXPECT_TRUE(client.Data(c) == reply);
    // What was read counts as traffic of the engine the connection runs on.
    EXPECT_GT(ZelTransportEngineTrafficGetBytes(&ZelTcpConnectionFromHandle(in)->entry->traffic), 0u);
    EXPECT_GT(ZelTransportEngineTrafficGetPackets(&ZelTcpConnectionFromHandle(c)->entry->traffic), 0u);

    // A graceful shutdown: the peer reads the end after everything else.
    c->plugIn->ShutDown(c);
    EXPECT_EQ(c->plugIn->GetStatus(c), ZEL_TRANSPORTCONNECTIONSTATUS_Closed);
    ASSERT_TRUE(server.WaitForEvent("closed:0"));
    const auto events = server.Events();
    EXPECT_EQ(events.back(), "closed:0");
    EXPECT_FALSE(c->plugIn->Send(c, "x", 1)) << "nothing is sent after the shutdown";
}

TEST_F(TcpTransportTest, ConnectCompleteComesBeforeAnyDataAndOnce)
{
    Start();
    auto peer = Peer::Listening();
    ZelTransportSocket *active = Active(&client);
    ZelTransportConnection *c = Connect(active, peer->Local());
    ASSERT_NE(c, nullptr);
    auto accepted = peer->Accept();
    ASSERT_NE(accepted, nullptr);
    accepted->Write("hello");
    ASSERT_TRUE(zeltest::WaitFor([&] { return client.DataSize(c) == 5; }));
    const auto events = client.Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], "connect:1:0");
    EXPECT_EQ(events[1], "data");
    accepted->ShutdownWrite();
    ASSERT_TRUE(client.WaitForEvent("closed:0"));
    EXPECT_EQ(client.Count("connect:1:0"), 1u);
}

TEST_F(TcpTransportTest, AFailedConnectReportsThePendingErrorAndIsReleasedAtItsDestruction)
{
    Start();
    ZelSocketAddress closed{};
    {
        auto p = Peer::Listening();
        closed = p->Local(); // free again once closed
    }
    ZelTransportSocket *active = Active(&client);
    ZelTransportConnection *c = Connect(active, closed, nullptr, nullptr, false);
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(client.WaitForEvent("connect:0:" + std::to_string(ZEL_SOCKETSTATUS_ConnectionRefused)));
    EXPECT_EQ(c->plugIn->GetStatus(c), ZEL_TRANSPORTCONNECTIONSTATUS_Closed);
    ASSERT_TRUE(zeltest::WaitFor([&] { return Flags(c) == (ZEL_TCPWAIT_SENDERCLOSED | ZEL_TCPWAIT_EOF | ZEL_TCPWAIT_CONNECTDONE); }));
    const std::size_t before = ledger_.outstanding();
    Destroy(active, c);
    EXPECT_EQ(Parked(), 0u);
    EXPECT_LT(ledger_.outstanding(), before) << "released at once";
}

TEST_F(TcpTransportTest, ANewConnectionRefusedByTheReceiverIsClosedAtOnce)
{
    Start();
    server.onNew = [](ZelTransportConnection *) -> void * { return nullptr; };
    ZelSocketAddress at{};
    ASSERT_NE(Listen(&server, &at), nullptr);
    auto peer = Peer::ConnectTo(at);
    EXPECT_EQ(peer->ReadToEnd(), "");
    ASSERT_TRUE(server.WaitForEvent("new"));
    EXPECT_EQ(server.Accepted(0), nullptr);
}

TEST_F(TcpTransportTest, AConnectionDestroyedInsideProcessDataGetsNoFurtherCallbackAndIsReleasedAtTheEnd)
{
    Start();
    ZelTransportSocket *listening = nullptr;
    server.onData = [&](ZelTransportConnection *c, const std::string &) { Destroy(listening, c); };
    ZelSocketAddress at{};
    listening = Listen(&server, &at);
    ASSERT_NE(listening, nullptr);
    auto peer = Peer::ConnectTo(at);
    peer->Write(std::string(4000, 'x')); // several reads' worth
    ASSERT_TRUE(server.WaitForEvent("data"));
    // The destruction shut the sending direction: the peer reads the end.
    EXPECT_EQ(peer->ReadToEnd(), "");
    ASSERT_TRUE(WaitParked(1)) << "waits for the peer's end";
    peer->Write("more");
    peer->ShutdownWrite();
    ASSERT_TRUE(WaitParked(0));
    EXPECT_EQ(server.Events(), (std::vector<std::string>{"new", "data"}));
    EXPECT_EQ(server.DataSize(server.Accepted(0)), 1024u) << "one chunk, then nothing";
}

TEST_F(TcpTransportTest, AConnectionDestroyedInsideConnectionClosedIsReleasedWhenTheCallbackLeaves)
{
    Start();
    ZelTransportSocket *active = nullptr;
    std::atomic<int> destroyed{0};
    client.onClosed = [&](ZelTransportConnection *c) {
        Destroy(active, c);
        destroyed.fetch_add(1);
    };
    auto peer = Peer::Listening();
    active = Active(&client);
    ZelTransportConnection *c = Connect(active, peer->Local(), nullptr, nullptr, false);
    ASSERT_NE(c, nullptr);
    auto accepted = peer->Accept();
    ASSERT_TRUE(client.WaitForEvent("connect:1:0"));
    const std::size_t before = ledger_.outstanding();
    accepted->ShutdownWrite();
    ASSERT_TRUE(zeltest::WaitFor([&] { return destroyed.load() == 1; }));
    ASSERT_TRUE(zeltest::WaitFor([&] { return ledger_.outstanding() < before; }));
    EXPECT_EQ(Parked(), 0u);
    EXPECT_EQ(accepted->ReadToEnd(), "");
}

TEST_F(TcpTransportTest, AConnectionWhosePeerKeepsTheStreamOpenExpiresWithItsReason)
{
    Start();
    auto peer = Peer::Listening();
    ZelTransportSocket *active = Active(&client);
    ZelTransportConnection *c = Connect(active, peer->Local(), nullptr, nullptr, false);
    ASSERT_NE(c, nullptr);
    auto accepted = peer->Accept();
    ASSERT_TRUE(client.WaitForEvent("connect:1:0"));
    void *record = ZelTcpConnectionFromHandle(c);
    Destroy(active, c);
    EXPECT_EQ(accepted->ReadToEnd(), "") << "the sending direction was shut down";
    ASSERT_EQ(Parked(), 1u);

    SharedLog log("warning");
    ZelTcpTransportExpireConnections(&t_, false);
    EXPECT_EQ(Parked(), 1u) << "not 10 seconds yet";
    AgeParked();
    // The next outbound connection expires it.
    ZelTransportConnection *next = Connect(active, peer->Local());
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(Parked(), 0u);
    char expected[256];
    char remote[64];
    const ZelSocketAddress at = peer->Local();
    ZelSocketAddressAsStr(&at, remote, sizeof remote);
    std::snprintf(expected, sizeof expected, "Graceful shutdown with %s failed. Remote end left open. Closing connection %p.",
                  remote, record);
    EXPECT_EQ(log.Count(expected), 1u) << expected;
}

TEST_F(TcpTransportTest, AConnectionWhoseQueuedDataStaysUnsentExpiresAsSendBlockedAtTheNextAccept)
{
    Start();
    ZelSocketAddress at{};
    ZelTransportSocket *listening = Listen(&server, &at);
    ASSERT_NE(listening, nullptr);
    // A peer with a small receive buffer that reads nothing: a few megabytes stay queued.
    auto peer = std::make_unique<Peer>();
    ASSERT_NE(ZelSocketTcpConstruct(&peer->s, AF_INET), nullptr);
    ASSERT_EQ(ZelSocketSetReceiveBufferSize(&peer->s, 4096), ZEL_SOCKETSTATUS_Ok);
    ASSERT_EQ(ZelSocketConnect(&peer->s, &at), ZEL_SOCKETSTATUS_Ok);
    ASSERT_TRUE(server.WaitForEvent("new"));
    ZelTransportConnection *in = server.Accepted(0);
    ASSERT_TRUE(in->plugIn->SetSendBufferSize(in, 4096));
    const std::string chunk(1 << 20, 'q');
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(in->plugIn->Send(in, chunk.data(), static_cast<ZelUint>(chunk.size())));
    Destroy(listening, in);
    ASSERT_EQ(Parked(), 1u);
    SharedLog log("warning");
    AgeParked();
    auto second = Peer::ConnectTo(at); // the accept expires it
    ASSERT_TRUE(server.WaitForEvent("new", 2));
    connections_.push_back({listening, server.Accepted(1)});
    EXPECT_EQ(Parked(), 0u);
    EXPECT_EQ(log.Count("failed. Send blocked. Closing connection"), 1u);
}

TEST_F(TcpTransportTest, DestroyingTheTransportReleasesParkedConnectionsWithoutWarnings)
{
    Start();
    auto peer = Peer::Listening();
    ZelTransportSocket *active = Active(&client);
    std::vector<std::unique_ptr<Peer>> accepted;
    for (int i = 0; i < 3; ++i) {
        ZelTransportConnection *c = Connect(active, peer->Local(), nullptr, nullptr, false);
        ASSERT_NE(c, nullptr);
        accepted.push_back(peer->Accept());
        ASSERT_TRUE(client.WaitForEvent("connect:1:0", static_cast<std::size_t>(i + 1)));
        Destroy(active, c);
    }
    EXPECT_EQ(Parked(), 3u);
    SharedLog log("warning");
    DestroySocket(active);
    sockets_.clear();
    ZelTcpTransportDestruct(&t_);
    constructed_ = false;
    EXPECT_EQ(ledger_.outstanding(), 0u);
    EXPECT_EQ(log.Count("Graceful shutdown"), 0u);
}

TEST_F(TcpTransportTest, TheLossOfTheLocalAddressClosesAConnectionOnce)
{
    Start();
    auto peer = Peer::Listening();
    ZelTransportSocket *active = Active(&client);
    ZelTransportConnection *c = Connect(active, peer->Local());
    ASSERT_NE(c, nullptr);
    auto accepted = peer->Accept();
    ASSERT_TRUE(client.WaitForEvent("connect:1:0"));
    ZelTcpConnection *record = ZelTcpConnectionFromHandle(c);
    const ZelIpAddress lo = Sa("127.0.0.1:1").ip;
    ZelTcpConnectionAddressRemoved(&record->interfaceListener, &lo, record);
    EXPECT_EQ(client.Count("closed:9"), 1u);
    EXPECT_EQ(c->plugIn->GetStatus(c), ZEL_TRANSPORTCONNECTIONSTATUS_Closed);
    ZelTcpConnectionAddressRemoved(&record->interfaceListener, &lo, record);
    accepted->Write("late");
    accepted->ShutdownWrite();
    // The readable callback removes itself; nothing more is reported.
    ASSERT_TRUE(zeltest::WaitFor([&] {
        ZelMutexLock(&enginePtrs_[0]->mutex);
        const bool removed = record->socketListener.slots[ZEL_SOCKETCONDITION_Readable].callback == nullptr;
        ZelMutexUnlock(&enginePtrs_[0]->mutex);
        return removed;
    }));
    EXPECT_EQ(client.Events(), (std::vector<std::string>{"connect:1:0", "closed:9"}));
}

TEST_F(TcpTransportTest, TheLossOfTheLocalAddressWhileConnectingFailsTheConnect)
{
    Start();
    ZelTransportSocket *active = Active(&client);
    // A connect that stays pending: the peer's backlog is full and its SYNs go unanswered.
    auto peer = std::make_unique<Peer>();
    const ZelSocketAddress any = Sa("127.0.0.1:0");
    ASSERT_NE(ZelSocketTcpConstruct(&peer->s, AF_INET), nullptr);
    ASSERT_EQ(ZelSocketBind(&peer->s, &any), ZEL_SOCKETSTATUS_Ok);
    ASSERT_EQ(listen(peer->s.handle, 0), 0);
    const ZelSocketAddress target = peer->Local();
    std::vector<std::unique_ptr<Peer>> fillers;
    for (int i = 0; i < 4; ++i) {
        auto f = std::make_unique<Peer>();
        ASSERT_NE(ZelSocketTcpConstruct(&f->s, AF_INET), nullptr);
        ASSERT_EQ(ZelSocketSetNonBlocking(&f->s), ZEL_SOCKETSTATUS_Ok);
        ZelSocketConnect(&f->s, &target);
        fillers.push_back(std::move(f));
    }
    ZelTransportConnection *c = Connect(active, peer->Local());
    ASSERT_NE(c, nullptr);
    ZelTcpConnection *record = ZelTcpConnectionFromHandle(c);
    ZelMutexLock(&record->mutex);
    const bool connecting = record->status == ZEL_TRANSPORTCONNECTIONSTATUS_Connecting;
    ZelMutexUnlock(&record->mutex);
    if (!connecting) GTEST_SKIP() << "the connect completed at once";
    const ZelIpAddress lo = Sa("127.0.0.1:1").ip;
    ZelTcpConnectionAddressRemoved(&record->interfaceListener, &lo, record);
    EXPECT_EQ(client.Events(), (std::vector<std::string>{"connect:0:9"}));
    EXPECT_EQ(Flags(c), static_cast<ZelUint32>(ZEL_TCPWAIT_ALL & ~ZEL_TCPWAIT_DESTROYED));
    Destroy(active, c);
    Forget(c);
    EXPECT_EQ(Parked(), 0u);
    EXPECT_EQ(t_.entries[0].connectionCount, 0) << "released at once";
}

// The local address of a listening socket and of the connections on both ends of a link
// disappears for real (removed from a veth interface in a private namespace): the interface
// monitor notices, and each receiver hears it once, with "network down": SocketClosed for the
// listening socket, ConnectionClosed for each connection.
TEST_F(TcpTransportTest, LosingTheLocalAddressInANamespaceClosesTheListenerAndItsConnections)
{
    // The child starts a monitor of its own: none may be kept from this process's earlier tests,
    // as its thread does not survive the fork.
    ASSERT_TRUE(zeltest::WaitForFreshMonitor());
    const std::string result = zeltest::RunInNetworkNamespace([this]() -> std::string {
        if (!zeltest::Shell("ip link add tif0 type veth peer name tif1") ||
            !zeltest::Shell("ip link set tif0 addrgenmode none") || !zeltest::Shell("ip link set tif1 addrgenmode none") ||
            !zeltest::Shell("ip addr add 10.79.0.1/24 dev tif0") || !zeltest::Shell("ip link set tif0 up") ||
            !zeltest::Shell("ip link set tif1 up"))
            return "skip: veth pairs cannot be configured here";
        // Runs in the forked child: failures come back as text, and the child cleans up itself.
        std::string failure;
        const auto fail = [&](const std::string &text) {
            if (failure.empty()) failure = text;
        };
        Start();
        ZelTransportSocket *listening = CreateSocket(Address("10.79.0.1:0"));
        if (listening == nullptr) return "listening socket creation";
        ZelSocketStatus st = ZEL_SOCKETSTATUS_Miscellaneous;
        if (!ZelTransportSocketStart(listening, server.get(), &st) || st != ZEL_SOCKETSTATUS_Ok) return "start";
        ZelTransportAddress local;
        if (!listening->plugIn->GetLocalAddress(listening, &local)) return "local address";
        const ZelSocketAddress bound = *ZelTransportAddressGetAddress(&local);
        ZelTransportAddressDestruct(&local);

        // A connection from an unbound socket to that address takes it as its own local address.
        ZelTransportSocket *active = Active(&client);
        ZelTransportConnection *out = active != nullptr ? Connect(active, bound) : nullptr;
        if (out == nullptr) return "connect";
        if (!client.WaitForEvent("connect:1:0") || !server.WaitForEvent("new")) fail("the connection was not made");
        if (ZelTransportConnection *in = server.Accepted(0)) connections_.push_back({listening, in});

        if (!zeltest::Tick()) fail("tick");
        if (!zeltest::Shell("ip addr del 10.79.0.1/24 dev tif0")) fail("ip addr del");
        if (!server.WaitForEvent("socketclosed:9")) fail("the listener's SocketClosed never came");
        if (!server.WaitForEvent("closed:9")) fail("the accepted connection's ConnectionClosed never came");
        if (!client.WaitForEvent("closed:9")) fail("the outbound connection's ConnectionClosed never came");
        // A further monitor cycle reports nothing more.
        if (!zeltest::Tick()) fail("tick");
        const auto joined = [](const std::vector<std::string> &events) {
            std::string text;
            for (const auto &e : events) text += e + " ";
            return text;
        };
        if (server.Events() != std::vector<std::string>{"new", "socketclosed:9", "closed:9"} &&
            server.Events() != std::vector<std::string>{"new", "closed:9", "socketclosed:9"})
            fail("listener side: " + joined(server.Events()));
        if (client.Events() != std::vector<std::string>{"connect:1:0", "closed:9"}) fail("client side: " + joined(client.Events()));
        if (out->plugIn->GetStatus(out) != ZEL_TRANSPORTCONNECTIONSTATUS_Closed) fail("the connection is not closed");

        CleanUp();
        // The last address gone, the transport's watch ended inside the monitor's own callback,
        // so the monitor (made on the transport's allocator, as the first user in this process)
        // waits in the kept slot until the next start or stop releases it.
        if (!zeltest::WaitForFreshMonitor()) fail("the monitor was not released");
        if (ledger_.outstanding() != 0) fail("blocks left: " + std::to_string(ledger_.outstanding()));
        return failure;
    });
    ZEL_REQUIRE_PEER(result.rfind("skip:", 0) != 0, "a network namespace of its own (root, iproute2): " << result);
    EXPECT_EQ(result, "");
}

TEST_F(TcpTransportTest, ConnectionCreationUnderRefusedMemoryLeavesNothingBehind)
{
    Start();
    auto peer = Peer::Listening();
    const ZelSocketAddress at = peer->Local();
    ZelTransportAddress remote;
    ASSERT_NE(ZelTransportAddressConstructFromSocketAddress(&remote, T(), &at), nullptr);
    ZelTransportSocket *active = Active(&client);
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        t_.allocator = ledger;
        ZelInt completed = -1;
        ZelSocketStatus st = ZEL_SOCKETSTATUS_Ok;
        ZelTransportConnection *c = active->plugIn->CreateConnection(active, &remote, nullptr, &completed, &st);
        if (c == nullptr) {
            EXPECT_EQ(completed, ZEL_TRANSPORT_COMPLETED_Failed);
            EXPECT_NE(st, ZEL_SOCKETSTATUS_Ok);
        } else {
            ZelTransportAddress local;
            ASSERT_TRUE(c->plugIn->GetLocalAddress(c, &local));
            const ZelSocketAddress mine = *ZelTransportAddressGetAddress(&local);
            ZelTransportAddressDestruct(&local);
            // Earlier rounds may have left connections in the backlog: find ours.
            std::unique_ptr<Peer> accepted;
            for (int i = 0; i < 100 && accepted == nullptr; ++i) {
                auto p = std::make_unique<Peer>();
                ZelSocketAddress from{};
                ASSERT_TRUE(zeltest::WaitReadable(peer->s));
                ASSERT_NE(ZelSocketAccept(&p->s, &peer->s, &from, nullptr), nullptr);
                if (ZelSocketAddressEqual(&from, &mine)) accepted = std::move(p);
            }
            ASSERT_NE(accepted, nullptr);
            accepted->ShutdownWrite();
            Destroy(active, c);
            ASSERT_TRUE(zeltest::WaitFor([&] { return Parked() == 0 && ledger.outstanding() == 0; }));
        }
        t_.allocator = ledger_;
    });
    ZelTransportAddressDestruct(&remote);
}

bool PeerSawEnd(Peer *p)
{
    pollfd pfd{p->s.handle, POLLIN, 0};
    if (poll(&pfd, 1, 0) != 1) return false;
    char c;
    return recv(p->s.handle, &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
}

TEST_F(TcpTransportTest, AnAcceptUnderRefusedMemoryLeavesNothingBehindAndKeepsAccepting)
{
    Start();
    ZelSocketAddress at{};
    ZelTransportSocket *listening = Listen(&server, &at);
    ASSERT_NE(listening, nullptr);
    std::size_t accepted = 0;
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        // The refusal comes on the engine's thread: a connection closed by it is tried again.
        t_.allocator = ledger;
        std::unique_ptr<Peer> peer;
        for (int attempt = 0; attempt < 3; ++attempt) {
            peer = Peer::ConnectTo(at);
            ASSERT_TRUE(zeltest::WaitFor([&] { return server.Count("new") > accepted || PeerSawEnd(peer.get()); }));
            if (server.Count("new") > accepted) break;
        }
        ASSERT_EQ(server.Count("new"), accepted + 1);
        ZelTransportConnection *in = server.Accepted(accepted++);
        peer->Write("ping");
        // The record may sit where an earlier round's was: what it read is this round's alone.
        ASSERT_TRUE(zeltest::WaitFor([&] { return server.DataSize(in) >= 4; }));
        ASSERT_EQ(server.Data(in), "ping");
        peer->ShutdownWrite();
        ASSERT_TRUE(server.WaitForEvent("closed:0", accepted));
        Destroy(listening, in);
        // The end's event follows the ConnectionClosed report: the record goes once it is in.
        ASSERT_TRUE(WaitParked(0));
        t_.allocator = ledger_;
    });
}

// A listener whose accept finds no free descriptor must not be served again at once (the queued
// connection keeps it ready): it stops watching for a while, says so once, and takes the
// connection when a descriptor is free again.
TEST_F(TcpTransportTest, AListenerOutOfDescriptorsWaitsInsteadOfRetryingAndAcceptsOnceOneIsFree)
{
    zeltest::VirtualClock clock;
    Start();
    ZelSocketAddress at{};
    ZelTransportSocket *listening = Listen(&server, &at);
    ASSERT_NE(listening, nullptr);
    auto *ts = reinterpret_cast<ZelTcpSocket *>(listening);
    ZelLogCapture log;
    // Nothing of the test's own may need a descriptor while none can be had: the engine's thread
    // has started (the sanitizers' first checks of a new thread probe memory through a pipe).
    ASSERT_TRUE(zeltest::WaitFor([&] { return threads_[0]->cycles() >= 1; }));
    // The interface monitor looks at the interfaces on its own thread from time to time through
    // a netlink socket it opens and closes: a descriptor it holds while the lowest free one is
    // looked for is free again later, for the accept. It is kept inside a callback of ours, after
    // one look and before the next, while the limit is down.
    struct Parker {
        ZelNetworkInterfaceManager m{};
        std::atomic<bool> inside{false}, go{false};
        ~Parker()
        {
            go = true;
            ZelNetworkInterfaceManagerDestruct(&m);
        }
    } parker;
    ASSERT_NE(ZelNetworkInterfaceManagerConstruct(&parker.m, ZelAllocatorGetDefault()), nullptr);
    parker.m.interval = 3600LL * 1000000000LL;
    ASSERT_TRUE(ZelNetworkInterfaceManagerImplementationStart(
        &parker.m,
        [](ZelNetworkInterfaceManager *, const ZelVector_ZelNetworkInterface *, void *d) {
            auto *held = static_cast<Parker *>(d);
            held->inside = true;
            while (!held->go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        },
        &parker));
    ASSERT_TRUE(zeltest::WaitFor([&] { return parker.inside.load(); }));
    const char *failure = "Accept failed. ";
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct Restore {
        rlimit limit;
        std::vector<int> holes;
        void Free()
        {
            for (int fd : holes) close(fd);
            holes.clear();
            setrlimit(RLIMIT_NOFILE, &limit);
        }
        ~Restore() { Free(); }
    } restore{saved, {}};
    // Something of the process may hold a descriptor for a moment while the lowest free one is
    // looked for (the interface manager's first look at the interfaces, started by the listen,
    // opens a netlink socket on its own thread); the accept then gets it once it is let go. Such a
    // round took a connection instead of failing: it is undone and the limit set again.
    std::unique_ptr<Peer> peer;
    std::size_t taken = 0;
    for (int round = 0; log.Count(failure) == 0; ++round) {
        ASSERT_LT(round, 5) << "the accept found a free descriptor in every round";
        if (peer) {
            restore.Free();
            Destroy(listening, server.Accepted(taken++));
        }
        // The client's descriptor is taken before the limit falls; its connect needs none.
        peer = std::make_unique<Peer>();
        ASSERT_NE(ZelSocketTcpConstruct(&peer->s, AF_INET), nullptr);
        const int lowestFree = open("/dev/null", O_RDONLY);
        ASSERT_GE(lowestFree, 0);
        close(lowestFree);
        rlimit lowered = saved;
        lowered.rlim_cur = static_cast<rlim_t>(lowestFree); // no new descriptor can be had
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
        // Holes below the limit that are free already are filled too.
        for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0;) restore.holes.push_back(fd);
        // A failure is reported with the limit restored: reporting it needs descriptors.
        const int filled = errno;
        const ZelSocketStatus connected = ZelSocketConnect(&peer->s, &at);
        const bool ended = connected == ZEL_SOCKETSTATUS_Ok &&
                           zeltest::WaitFor([&] { return log.Count(failure) >= 1 || server.Count("new") > taken; });
        if (filled != EMFILE || !ended) restore.Free();
        ASSERT_EQ(filled, EMFILE);
        ASSERT_EQ(connected, ZEL_SOCKETSTATUS_Ok);
        ASSERT_TRUE(ended);
    }
    // The engine keeps cycling while the clock stands within the pause: the listener is not
    // called again (a busy retry would fail and log on every cycle).
    const long cycles = threads_[0]->cycles();
    ASSERT_TRUE(zeltest::WaitFor([&] { return threads_[0]->cycles() >= cycles + 4; }));
    EXPECT_EQ(log.Count(failure), 1u);
    EXPECT_EQ(log.Count("not accepting for 100 ms"), 1u);
    ZelMutexLock(&engines_[0]->mutex);
    EXPECT_EQ(ts->socketListener.slots[ZEL_SOCKETCONDITION_Accepting].lastFiredCycle, 0);
    EXPECT_NE(ts->socketListener.slots[ZEL_SOCKETCONDITION_Accepting].pausedUntil, 0);
    ZelMutexUnlock(&engines_[0]->mutex);
    EXPECT_EQ(server.Count("new"), taken);

    // Still out of descriptors when the pause ends: one more attempt pauses again, without a
    // second warning within the same episode.
    auto pausedUntil = [&] {
        ZelMutexLock(&engines_[0]->mutex);
        const ZelTime until = ts->socketListener.slots[ZEL_SOCKETCONDITION_Accepting].pausedUntil;
        ZelMutexUnlock(&engines_[0]->mutex);
        return until;
    };
    const ZelTime firstPause = pausedUntil();
    clock.Advance(ZEL_TCP_ACCEPT_BACKOFF);
    ZelSocketEngineUserWakeup(engines_[0].get());
    ASSERT_TRUE(zeltest::WaitFor([&] { return pausedUntil() == firstPause + ZEL_TCP_ACCEPT_BACKOFF; }));
    EXPECT_EQ(log.Count(failure), 1u);

    // A descriptor is free again: the queued connection is taken after the pause.
    restore.Free();
    clock.Advance(ZEL_TCP_ACCEPT_BACKOFF);
    ZelSocketEngineUserWakeup(engines_[0].get());
    ASSERT_TRUE(server.WaitForEvent("new", taken + 1));
    EXPECT_EQ(log.Count("Accepting again"), 1u);
    EXPECT_EQ(log.Count(failure), 1u);
    peer->Write("ping");
    ZelTransportConnection *in = server.Accepted(taken);
    ASSERT_TRUE(zeltest::WaitFor([&] { return server.DataSize(in) == 4; }));
    Destroy(listening, in);
    ZelSocketClose(&peer->s);
    CleanUp(); // the transport's timers and waits are in the clock's time
}

TEST(TcpTransportDeathTest, APortRangeMustNotBeInverted)
{
    InitializeModules();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            ZelSocketEngine engine;
            ZelSocketEngineConstruct(&engine, ZelAllocatorGetDefault());
            ZelSocketEngine *e = &engine;
            ZelTcpTransport t;
            ZelTcpTransportConstruct(&t, &e, 1, ZelAllocatorGetDefault());
            ZelTransport *tr = ZelTcpTransportGetTransport(&t);
            ZelTransportAddress a;
            ZelTransportAddressConstructFromString(&a, tr, "127.0.0.1:0", 11);
            ZelTransportAddressSetMinPort(&a, 2000);
            ZelTransportAddressSetMaxPort(&a, 1000);
            ZelSocketStatus st;
            tr->plugIn->CreateSocket(tr, &a, &st);
        },
        ZelAssertionRegex("minPort <= maxPort", "OpenTcpServerSocket", "Transport/ZelTcpTransport"));
}

// ---- Threads ----

class ThreadsTcpTransport : public TcpTransportTest {
protected:
    // Both engine threads, each inside a callback, destroyed the other's connection: a
    // destruction that waits for the other thread's callback deadlocks them, and the test cannot
    // join them to report it any other way.
    static void ExitUnlessBothDestroyed(zeltest::Counter &destroyed)
    {
        if (destroyed.WaitFor(2)) return;
        ADD_FAILURE() << "the engine threads deadlocked destroying each other's connections from their callbacks";
        std::fflush(nullptr);
        std::_Exit(1); // the engine threads cannot be joined
    }
    // Every destruction left to a callback's thread has been finished by it.
    bool DestructionsInCallbacksFinished()
    {
        return zeltest::WaitFor([&] {
            ZelMutexLock(&t_.mutex);
            const bool finished = t_.destroysInCallback == 0;
            ZelMutexUnlock(&t_.mutex);
            return finished;
        });
    }
};

// A destruction from another thread while ProcessData runs waits for the callback to leave; a
// thread waiting to enter the guard meanwhile is refused.
TEST_F(ThreadsTcpTransport, ADestructionFromAnotherThreadWaitsForTheRunningCallback)
{
    Start();
    std::mutex gate;
    std::condition_variable gateCv;
    bool inside = false, release = false;
    std::atomic<bool> callbackLeft{false};
    server.onData = [&](ZelTransportConnection *, const std::string &) {
        std::unique_lock<std::mutex> lock(gate);
        inside = true;
        gateCv.notify_all();
        gateCv.wait_for(lock, std::chrono::nanoseconds(kBound), [&] { return release; });
        callbackLeft.store(true);
    };
    ZelSocketAddress at{};
    ZelTransportSocket *listening = Listen(&server, &at);
    ASSERT_NE(listening, nullptr);
    auto peer = Peer::ConnectTo(at);
    peer->Write("x");
    {
        std::unique_lock<std::mutex> lock(gate);
        ASSERT_TRUE(gateCv.wait_for(lock, std::chrono::nanoseconds(kBound), [&] { return inside; }));
    }
    ZelTransportConnection *in = server.Accepted(0);
    ZelTcpConnection *record = ZelTcpConnectionFromHandle(in);
    // Another thread reports the loss of the address: it waits to enter the guard.
    const ZelIpAddress lo = Sa("127.0.0.1:1").ip;
    std::thread loss([&] { ZelTcpConnectionAddressRemoved(&record->interfaceListener, &lo, record); });
    ASSERT_TRUE(zeltest::WaitFor([&] {
        ZelMutexLock(&record->mutex);
        const bool waiting = record->waiters > 0;
        ZelMutexUnlock(&record->mutex);
        return waiting;
    }));
    std::atomic<bool> leftBeforeReturn{false};
    std::thread destroyer([&] {
        Destroy(listening, in);
        leftBeforeReturn.store(callbackLeft.load());
    });
    // The destruction refuses the waiting thread before it waits for the callback.
    loss.join();
    {
        std::lock_guard<std::mutex> lock(gate);
        release = true;
    }
    gateCv.notify_all();
    destroyer.join();
    EXPECT_TRUE(leftBeforeReturn.load());
    EXPECT_EQ(server.Count("closed:9"), 0u) << "the refused report never reached the receiver";
    peer->ShutdownWrite();
    EXPECT_EQ(peer->ReadToEnd(), "");
    ASSERT_TRUE(WaitParked(0));
}

// The owner stops a listening socket on one thread while the engine thread is inside the report of
// a new connection to the socket's receiver, then frees what that receiver reads: the stop returns
// only once the report has returned (the engine lets no listener go while its callback runs).
TEST_F(ThreadsTcpTransport, StopWaitsForANewConnectionReportInProgress)
{
    Start();
    zeltest::Gate inside, release;
    auto owned = std::make_unique<std::atomic<int>>(0);
    std::atomic<std::atomic<int> *> state{owned.get()};
    std::atomic<bool> stopped{false}, stoppedWhileInside{false};
    server.onNew = [&](ZelTransportConnection *) -> void * {
        inside.Open();
        EXPECT_TRUE(release.Wait());
        stoppedWhileInside.store(stopped.load());
        // Under AddressSanitizer a receiver freed after an early stop fails here.
        state.load()->fetch_add(1);
        return nullptr; // refused: the transport closes it
    };
    ZelSocketAddress at{};
    ZelTransportSocket *listening = Listen(&server, &at);
    ASSERT_NE(listening, nullptr);
    auto peer = Peer::ConnectTo(at);
    ASSERT_TRUE(inside.Wait());
    std::thread stopper([&] {
        listening->plugIn->Stop(listening);
        stopped.store(true);
        owned.reset();
    });
    ZelSocketEngine *engine = engines_[0].get();
    EXPECT_TRUE(zeltest::WaitFor([&] {
        ZelMutexLock(&engine->mutex);
        const bool waiting = engine->condition.waiterCount == 1;
        ZelMutexUnlock(&engine->mutex);
        return stopped.load() || waiting;
    }));
    release.Open();
    stopper.join();
    EXPECT_FALSE(stoppedWhileInside.load());
    EXPECT_EQ(owned, nullptr);
    // The refused connection was closed towards the peer.
    EXPECT_EQ(peer->ReadToEnd(), "");
}

// A connection its user destroys inside ProcessData is finished only when that callback leaves, on
// the engine's thread: the transport's destruction meanwhile waits for it instead of freeing the
// engine entries the callback still counts traffic on.
TEST_F(ThreadsTcpTransport, DestroyingTheTransportWaitsForAConnectionDestroyedInsideItsRunningCallback)
{
    Start();
    zeltest::Gate inside, release;
    std::atomic<bool> transportGone{false}, goneBeforeLeaving{false};
    ZelTransportSocket *listening = nullptr;
    server.onData = [&](ZelTransportConnection *c, const std::string &) {
        Destroy(listening, c);
        inside.Open();
        release.Wait();
        goneBeforeLeaving.store(transportGone.load());
    };
    ZelSocketAddress at{};
    listening = Listen(&server, &at);
    ASSERT_NE(listening, nullptr);
    auto peer = Peer::ConnectTo(at);
    peer->Write("x");
    ASSERT_TRUE(inside.Wait());
    sockets_.clear();
    DestroySocket(listening);
    std::thread destroyer([&] {
        ZelTcpTransportDestruct(&t_);
        transportGone.store(true);
    });
    // The destroyer waits for the connection destroyed inside the running callback (a destruction
    // that did not wait would finish instead, and the callback would see it).
    EXPECT_TRUE(zeltest::WaitUntil([&] {
        if (transportGone.load()) return true;
        ZelMutexLock(&t_.mutex);
        const bool waiting = t_.destroysInCallbackDone.waiterCount > 0;
        ZelMutexUnlock(&t_.mutex);
        return waiting;
    }));
    release.Open();
    destroyer.join();
    constructed_ = false;
    EXPECT_FALSE(goneBeforeLeaving.load());
}

// The moment a parked connection's last awaited event releases it on the engine's thread, as
// the transport's destruction runs: the peer's end is made to arrive inside the destruction,
// after its wait for releases under way and as it is about to expire the parked connections (at
// its first reading of the clock), and the release is held in the record's deallocation. The
// engine thread has taken the connection off the list, so the expiry finds nothing: the
// destruction still waits for that release before its mutex goes, which the release takes
// last.
class ReleaseInsideTheTransportsEnd {
public:
    explicit ReleaseInsideTheTransportsEnd(ZelAllocator *backing) : backing_(backing)
    {
        ZelAllocatorConstruct(&base, &Allocate, &Deallocate, ZEL_ALLOCATOR_NO_LIMIT, this);
    }
    // From the next reading of the clock on this thread: the peer is closed there, and the reading
    // returns once the engine thread is releasing the connection. The clock reads the platform's
    // meanwhile, a little behind the library's own, so that neither switch moves it back.
    void Arm(std::unique_ptr<Peer> *peer, ZelTcpTransport *t)
    {
        peer_ = peer;
        transport_ = t;
        destructor_ = std::this_thread::get_id();
        const ZelTime before = ZelTimeGetCurrentMonotonicTime();
        offset_.store(before - RealNow());
        armed_.store(this);
        (void)ZelTimeSetMonotonicSource_(&Clock);
    }
    void Gone() { gone_.store(true); }
    void Disarm() { (void)ZelTimeSetMonotonicSource_(nullptr); }
    bool Released() { return released_.Wait(); }
    bool releasedBeforeTheEnd() const { return releasedBeforeTheEnd_.load(); }

    ZelAllocator base{};

private:
    static ZelTime RealNow()
    {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return ZelTime(ts.tv_sec) * ZEL_NSECS_PER_SEC + ts.tv_nsec;
    }
    // Any thread may read it, also after the record went: only the armed thread's first reading
    // touches the record.
    static ZelTime Clock()
    {
        ReleaseInsideTheTransportsEnd *r = armed_.load();
        if (r != nullptr && r->destructor_ == std::this_thread::get_id() && armed_.compare_exchange_strong(r, nullptr)) {
            r->peer_->reset(); // the peer's end reaches the parked connection
            EXPECT_TRUE(r->releasing_.Wait()) << "the peer's end released nothing";
        }
        return RealNow() + offset_.load();
    }
    static void *Allocate(ZelAllocator *a, ZelSizeT size)
    {
        auto *r = static_cast<ReleaseInsideTheTransportsEnd *>(a->data);
        return r->backing_->allocate(r->backing_, size);
    }
    static void Deallocate(ZelAllocator *a, void *p, ZelSizeT size)
    {
        auto *r = static_cast<ReleaseInsideTheTransportsEnd *>(a->data);
        const bool connection = size == sizeof(ZelTcpConnection) && r->destructor_ != std::thread::id() &&
                                r->destructor_ != std::this_thread::get_id();
        if (connection) {
            r->releasing_.Open();
            // Held until the destruction has returned, or waits for this release.
            (void)zeltest::WaitUntil([r] { return r->gone_.load() || Waiters(&r->transport_->destroysInCallbackDone) > 0; });
            r->releasedBeforeTheEnd_.store(!r->gone_.load());
        }
        r->backing_->deallocate(r->backing_, p, size);
        if (connection) r->released_.Open();
    }

    // The condition's waiters, read under the mutex they wait with (its waiters write the count
    // under it; this release runs on an engine thread that does not hold it).
    static ZelInt32 Waiters(ZelCondition *c)
    {
        ZelMutexLock(c->mutex);
        const ZelInt32 n = c->waiterCount;
        ZelMutexUnlock(c->mutex);
        return n;
    }

    static inline std::atomic<ReleaseInsideTheTransportsEnd *> armed_{nullptr};
    static inline std::atomic<ZelTime> offset_{0};
    ZelAllocator *backing_;
    std::unique_ptr<Peer> *peer_ = nullptr;
    ZelTcpTransport *transport_ = nullptr;
    std::thread::id destructor_{};
    std::atomic<bool> gone_{false}, releasedBeforeTheEnd_{false};
    zeltest::Gate releasing_, released_;
};

TEST_F(ThreadsTcpTransport, APeersEndReleasingAParkedConnectionAsTheTransportGoesIsWaitedFor)
{
    ReleaseInsideTheTransportsEnd held(ledger_.get());
    Start(1, &held.base);
    ZelSocketAddress at{};
    ZelTransportSocket *listening = Listen(&server, &at);
    ASSERT_NE(listening, nullptr);
    std::unique_ptr<Peer> peer = Peer::ConnectTo(at);
    ASSERT_TRUE(server.WaitForEvent("new"));
    ZelTransportConnection *c = server.Accepted(0);
    ASSERT_NE(c, nullptr);
    Destroy(listening, c);
    EXPECT_EQ(peer->ReadToEnd(), "");
    ASSERT_TRUE(WaitParked(1));
    ASSERT_TRUE(zeltest::WaitFor([&] { return Flags(c) == (ZEL_TCPWAIT_ALL & ~ZEL_TCPWAIT_EOF); })) << "waits for the peer's end only";
    sockets_.clear();
    DestroySocket(listening);
    held.Arm(&peer, &t_);
    ZelTcpTransportDestruct(&t_);
    held.Gone();
    held.Disarm();
    constructed_ = false;
    ASSERT_TRUE(held.Released());
    EXPECT_TRUE(held.releasedBeforeTheEnd()) << "the transport's destruction returned while a connection was being released";
}

// Connections opened, fed and destroyed from several threads at once, some from inside their
// callbacks, while peers close their ends: every record is released exactly once.
TEST_F(ThreadsTcpTransport, ManyConnectionsEndingFromAllSidesAreAllReleased)
{
    Start(2);
    ZelTransportSocket *listening = nullptr;
    server.onData = [&](ZelTransportConnection *c, const std::string &chunk) {
        if (chunk.find('!') != std::string::npos) Destroy(listening, c);
    };
    ZelSocketAddress at{};
    listening = Listen(&server, &at);
    ASSERT_NE(listening, nullptr);
    ZelTransportSocket *active = Active(&client);
    constexpr int kThreads = 4, kEach = 6;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            for (int k = 0; k < kEach; ++k) {
                ZelTransportConnection *c = Connect(active, at, nullptr, nullptr, false);
                ASSERT_NE(c, nullptr);
                // Bytes queued before the connect completed would wait for it; a destruction
                // before then leaves them to the expiry.
                ASSERT_TRUE(zeltest::WaitFor(
                    [&] { return c->plugIn->GetStatus(c) != ZEL_TRANSPORTCONNECTIONSTATUS_Connecting; }));
                const std::string msg = Pattern(3000 + 100 * k) + "!";
                EXPECT_TRUE(c->plugIn->Send(c, msg.data(), static_cast<ZelUint>(msg.size())));
                if ((i + k) % 2 == 0) c->plugIn->ShutDown(c);
                Destroy(active, c);
            }
        });
    }
    for (auto &th : threads) th.join();
    ASSERT_TRUE(server.WaitForEvent("new", kThreads * kEach));
    ASSERT_TRUE(zeltest::WaitFor([&] {
        return Parked() == 0 && __atomic_load_n(&t_.entries[0].connectionCount, __ATOMIC_RELAXED) == 0 &&
               __atomic_load_n(&t_.entries[1].connectionCount, __ATOMIC_RELAXED) == 0;
    }));
}

// Two engine threads, each inside ProcessData of its own connection, destroy each other's
// connection. Neither may wait for the other: each destruction returns while the other thread's
// callback still runs, and that callback finishes the destruction when it leaves.
TEST_F(ThreadsTcpTransport, TwoEngineThreadsInsideCallbacksDestroyEachOthersConnections)
{
    Start(2);
    ZelTransportSocket *listening = nullptr;
    std::atomic<ZelTransportConnection *> conns[2] = {nullptr, nullptr};
    zeltest::Counter inside, destroyed, left;
    zeltest::Gate release;
    server.onData = [&](ZelTransportConnection *c, const std::string &) {
        const int me = c == conns[0].load() ? 0 : 1;
        inside.Add();
        if (!inside.WaitFor(2)) return; // the main thread reports it
        Destroy(listening, conns[1 - me].load());
        destroyed.Add();
        EXPECT_TRUE(release.Wait());
        left.Add();
    };
    ZelSocketAddress at{};
    listening = Listen(&server, &at);
    ASSERT_NE(listening, nullptr);
    // Accepted one after the other, the two connections go to different engines.
    auto first = Peer::ConnectTo(at);
    ASSERT_TRUE(server.WaitForEvent("new", 1));
    auto second = Peer::ConnectTo(at);
    ASSERT_TRUE(server.WaitForEvent("new", 2));
    conns[0].store(server.Accepted(0));
    conns[1].store(server.Accepted(1));
    ZelTcpConnection *records[2] = {ZelTcpConnectionFromHandle(conns[0].load()), ZelTcpConnectionFromHandle(conns[1].load())};
    ASSERT_NE(records[0]->entry, records[1]->entry) << "one connection per engine thread";
    first->Write("x");
    second->Write("x");
    ASSERT_TRUE(inside.WaitFor(2)) << "both engine threads inside ProcessData";
    ExitUnlessBothDestroyed(destroyed);
    // Both destructions returned while both callbacks run: each is left to the callback's thread.
    for (ZelTcpConnection *r : records) {
        ZelMutexLock(&r->mutex);
        EXPECT_EQ(r->state, ZEL_TCPCONNECTIONSTATE_DESTROYPENDING);
        EXPECT_TRUE(r->teardownLeft);
        EXPECT_TRUE(r->callbackThreadValid);
        ZelMutexUnlock(&r->mutex);
    }
    release.Open();
    // Each callback's thread finishes the destruction it was left as its callback leaves.
    ASSERT_TRUE(DestructionsInCallbacksFinished());
    EXPECT_EQ(left.Get(), 2);
    // The streams are shut down towards the peers, and once they end theirs, nothing is left
    // waiting (the ledger sees every block back at the end).
    first->ShutdownWrite();
    second->ShutdownWrite();
    EXPECT_EQ(first->ReadToEnd(), "");
    EXPECT_EQ(second->ReadToEnd(), "");
    ASSERT_TRUE(WaitParked(0));
    EXPECT_EQ(server.Count("closed:0"), 0u) << "no callback after the destruction";
}

// The same from inside the connect completions of two outbound connections: there the
// destruction must not wait for the removal of the other thread's running connect completion
// either, and the completion still counts as handled once its callback returns.
TEST_F(ThreadsTcpTransport, TwoEngineThreadsInsideConnectCompletionsDestroyEachOthersConnections)
{
    Start(2);
    ZelTransportSocket *active = nullptr;
    std::atomic<ZelTransportConnection *> conns[2] = {nullptr, nullptr};
    zeltest::Gate made, release;
    zeltest::Counter inside, destroyed;
    client.onConnect = [&](ZelTransportConnection *c, bool success) {
        EXPECT_TRUE(success);
        if (!made.Wait()) return;
        const int me = c == conns[0].load() ? 0 : 1;
        inside.Add();
        if (!inside.WaitFor(2)) return; // the main thread reports it
        Destroy(active, conns[1 - me].load());
        destroyed.Add();
        EXPECT_TRUE(release.Wait());
    };
    // A plain listener: the two outbound connections are the only ones on the engines, so they
    // go to different engines.
    auto peer = Peer::Listening();
    const ZelSocketAddress at = peer->Local();
    active = Active(&client);
    ZelInt completed[2] = {0, 0};
    conns[0].store(Connect(active, at, &completed[0], nullptr, false));
    conns[1].store(Connect(active, at, &completed[1], nullptr, false));
    if (conns[0].load() == nullptr || conns[1].load() == nullptr ||
        ZelTcpConnectionFromHandle(conns[0].load())->entry == ZelTcpConnectionFromHandle(conns[1].load())->entry ||
        completed[0] == ZEL_TRANSPORT_COMPLETED_Done || completed[1] == ZEL_TRANSPORT_COMPLETED_Done) {
        ADD_FAILURE() << "two pending connects, one per engine thread, were wanted";
        std::fflush(nullptr);
        std::_Exit(1); // the callbacks use this frame
    }
    made.Open();
    ASSERT_TRUE(inside.WaitFor(2)) << "both engine threads inside ConnectComplete";
    ExitUnlessBothDestroyed(destroyed);
    release.Open();
    ASSERT_TRUE(DestructionsInCallbacksFinished());
    // The accepting side reads the end of each stream and ends its own: the connections go.
    for (int i = 0; i < 2; ++i) {
        auto accepted = peer->Accept();
        ASSERT_NE(accepted, nullptr);
        EXPECT_EQ(accepted->ReadToEnd(), "");
        accepted->ShutdownWrite();
    }
    ASSERT_TRUE(WaitParked(0));
    EXPECT_EQ(client.Count("connect:1:0"), 2u);
}

} // namespace
