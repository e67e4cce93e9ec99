/*
 * Drives the UDP transport through its operation tables over real loopback sockets. A fixture
 * builds the socket engines, the transport over them and, when asked, one thread per engine; a
 * recording receiver stores what those threads deliver, and the test thread waits on it with a
 * time limit. Tests that look at port choice, failures and address handling mostly leave the
 * engines idle, while delivery tests start a socket, send through a connection of another socket
 * and compare what was recorded. Sockets have to be destroyed before the fixture ends, because its
 * destructor destructs the transport. Expected failures are provoked with ports held open, refused
 * allocations and private network namespaces.
 */
#include "Transport/ZelUdpTransport.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Crypto/ZelRandomSource.h"
#include "Os/ZelMemory.h"
#include "Transport/ZelNetworkInterface.h"
#include "common/ZelNetworkInterfaceTest.h"
#include "common/ZelSocketEngineTest.h"
#include "common/ZelAssertionRegex.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelTestSync.h"

namespace {

using zeltest::Addr;
using zeltest::kBound;
using zeltest::Now;

// The network layer holds the random source the transport uses.
void InitializeUdpModules() { zeltest::InitializeNetworkInterfaceModules(); }

// A receiver that records what arrives; other threads deliver while the test waits.
struct UdpReceiver {
    ZelTransportReceiver table = &kUdpTable; // first: its address is the receiver
    struct Packet {
        std::string bytes;
        // True when the byte just behind the payload is 0. Reading it is within the engine's
        // receive buffer even for the longest receive: 65535 bytes of data leave index 65535 of
        // the 65536 for it.
        bool terminated;
        ZelSocketAddress from;
        ZelTransport *transport;
        ZelTransportSocket *socket;
        ZelTime callbackTime;
    };
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Packet> packets;
    // One entry per SocketClosed call, so a test can check both the status and that the call came
    // once.
    std::vector<ZelSocketStatus> closed;
    // Called without the mutex held and before the packet is recorded. A test that sees the packet
    // through WaitPackets therefore knows that this hook has already returned.
    std::function<void(ZelTransportSocket *)> onPacket; // runs inside ProcessPacket

    ZelTransportReceiver *get() { return &table; }
    // Returns false when kBound passes first. The condition is "at least n", so surplus packets do
    // not show here; a test that needs an exact number compares Count or the vector's size
    // afterwards.
    bool WaitPackets(std::size_t n)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, std::chrono::nanoseconds(kBound), [&] { return packets.size() >= n; });
    }
    std::size_t Count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return packets.size();
    }

    // Works because `table` is the first member, so the pointer given out by get is also the
    // address of the whole object. Placing another member before `table` would break this cast.
    static UdpReceiver *Of(ZelTransportReceiver *r) { return reinterpret_cast<UdpReceiver *>(r); }
    static void ProcessPacket(ZelTransportReceiver *r, ZelTransportSocket *s, const ZelUint8 *bytes, ZelUint length,
                              ZelTransport *t, const ZelTransportAddress *remote, const ZelSocketPacketInfo *info)
    {
        UdpReceiver *self = Of(r);
        // Everything needed later is copied here: the bytes lie in the engine's buffer, which the
        // next receive overwrites, and the hook called next may destroy the socket.
        Packet p{std::string(reinterpret_cast<const char *>(bytes), length), bytes[length] == 0,
                 *ZelTransportAddressGetAddress(remote), t, s, info->callbackTime};
        // The hook may stop and destroy `s`. From here on the socket is not dereferenced; its
        // pointer value merely stays in the recorded packet for comparison.
        if (self->onPacket) self->onPacket(s);
        {
            // Notified under the lock: a test may destroy the receiver as soon as it sees the change.
            std::lock_guard<std::mutex> lock(self->mutex);
            self->packets.push_back(std::move(p));
            self->cv.notify_all();
        }
    }
    static void SocketClosed(ZelTransportReceiver *r, ZelTransportSocket *, ZelSocketStatus status)
    {
        UdpReceiver *self = Of(r);
        {
            std::lock_guard<std::mutex> lock(self->mutex);
            self->closed.push_back(status);
            self->cv.notify_all();
        }
    }
    static const ZelTransportReceiverPlugIn kUdpTable;
};

// The initialiser goes by position: SocketClosed has to stay third and ProcessPacket seventh, with
// null for the callbacks this receiver does not take.
const ZelTransportReceiverPlugIn UdpReceiver::kUdpTable = {nullptr,           nullptr, &UdpReceiver::SocketClosed, nullptr, nullptr,
                                                     nullptr,           &UdpReceiver::ProcessPacket};

// The transport over `engineCount` engines, each run by its own thread when `run` is set.
class UdpFixture {
public:
    // `allocator` reaches only the transport; the engines take their memory from elsewhere. A test
    // that refuses allocations thus counts the transport's own and not the engines'. With `run`
    // false sockets can still be opened, bound and destroyed, but nothing is delivered.
    explicit UdpFixture(ZelUint engineCount = 1, bool run = true, ZelAllocator *allocator = nullptr)
        : engines_(engineCount)
    {
        std::vector<ZelSocketEngine *> pointers;
        for (auto &e : engines_) {
            // Each engine has its own heap block, so its address stays the same for as long as the
            // transport's entries point to it.
            e = std::make_unique<ZelSocketEngine>();
            EXPECT_NE(ZelSocketEngineConstruct(e.get(), ZelLogCapture::Heap()), nullptr);
            pointers.push_back(e.get());
        }
        EXPECT_NE(ZelUdpTransportConstruct(&udp, pointers.data(), engineCount,
                                           allocator != nullptr ? allocator : ZelAllocatorGetDefault()),
                  nullptr);
        if (run) {
            for (auto &e : engines_) threads_.push_back(std::make_unique<zeltest::EngineThread>(e.get()));
        }
    }
    ~UdpFixture()
    {
        // The transport goes first, while the engine threads still run: its destruction waits for
        // socket destructions left to those threads, which could not finish them once ended. The
        // engines go last because both the transport and the threads use them.
        ZelUdpTransportDestruct(&udp);
        threads_.clear();
        for (auto &e : engines_) ZelSocketEngineDestruct(e.get());
    }
    ZelTransport *t() { return ZelUdpTransportGetTransport(&udp); }
    ZelSocketEngine *engine(std::size_t i) { return engines_[i].get(); }

    // A socket on the address text (full port range unless given), or NULL with the status.
    ZelTransportSocket *Create(const char *text, ZelSocketStatus *status = nullptr, int minPort = -1, int maxPort = -1)
    {
        ZelTransportAddress a;
        const ZelSocketAddress at = Addr(text);
        EXPECT_NE(ZelTransportAddressConstructFromSocketAddress(&a, t(), &at), nullptr) << text;
        // -1 stands for "leave the bound as constructed", which keeps 0 usable as a real bound.
        // The parameters are int so that expressions such as p + 1 can be passed without a cast.
        if (minPort >= 0) ZelTransportAddressSetMinPort(&a, static_cast<ZelUint16>(minPort));
        if (maxPort >= 0) ZelTransportAddressSetMaxPort(&a, static_cast<ZelUint16>(maxPort));
        // Starts as Ok, so a failed creation that forgot to report its status would show up as Ok
        // in the caller's comparison.
        ZelSocketStatus st = ZEL_SOCKETSTATUS_Ok;
        ZelTransportSocket *s = t()->plugIn->CreateSocket(t(), &a, &st);
        // The address is gone before the socket is used, so a socket may not keep a pointer into
        // it.
        ZelTransportAddressDestruct(&a);
        if (status != nullptr) *status = st;
        return s;
    }
    void Destroy(ZelTransportSocket *s) { t()->plugIn->DestroySocket(t(), s); }
    void StopAndDestroy(ZelTransportSocket *s)
    {
        s->plugIn->Stop(s);
        Destroy(s);
    }

    ZelUdpTransport udp{};

private:
    std::vector<std::unique_ptr<ZelSocketEngine>> engines_;
    std::vector<std::unique_ptr<zeltest::EngineThread>> threads_;
};

ZelSocketAddress Local(ZelTransportSocket *s)
{
    ZelSocketAddress a{};
    // The cast relies on `head` being the first member of ZelUdpSocket. The address is asked from
    // the open socket, so one created with port 0 reports the port it really got.
    EXPECT_EQ(ZelSocketGetLocalAddress(&reinterpret_cast<ZelUdpSocket *>(s)->socket, &a), ZEL_SOCKETSTATUS_Ok);
    return a;
}
ZelUint16 LocalPort(ZelTransportSocket *s) { return Local(s).port; }

// A free even port P on loopback with P + 1 free too, found by the platform (best effort:
// another process may take it before the test does).
ZelUint16 FreePortPair()
{
    for (int i = 0; i < 200; ++i) {
        zeltest::Udp probe;
        const ZelUint16 p = probe.local.port;
        // An odd port cannot begin a pair: 40001 is skipped, 40000 is tried further. With 0xFFFE
        // passed over as well, the highest pair this can return is 0xFFFC and 0xFFFD.
        if ((p & 1) != 0 || p == 0xFFFE) continue;
        zeltest::Udp next;
        ZelSocketAddress at = Addr("127.0.0.1:0");
        at.port = static_cast<ZelUint16>(p + 1);
        ZelSocket s{-1, 0, -1};
        // The probe still holds p while p + 1 is tried, so a successful bind means that both were
        // available at the same moment. The trial socket is closed at once to leave p + 1 to the
        // caller.
        if (ZelSocketUdpConstructBound(&s, &at) != nullptr) {
            ZelSocketClose(&s);
            return p;
        }
    }
    ADD_FAILURE() << "no free port pair";
    return 0;
}

// Holds loopback UDP ports open.
struct PortHolder {
    std::vector<ZelSocket> sockets;
    // Returns false and stores nothing when the port is taken. What is stored stays bound until
    // the holder is destroyed or its socket is closed by hand.
    bool Hold(ZelUint16 port)
    {
        ZelSocketAddress at = Addr("127.0.0.1:0");
        at.port = port;
        ZelSocket s{-1, 0, -1};
        if (ZelSocketUdpConstructBound(&s, &at) == nullptr) return false;
        sockets.push_back(s);
        return true;
    }
    ~PortHolder()
    {
        // The vector holds plain socket values, so each open socket may sit in just one holder;
        // two holders with the same value would close it twice.
        for (auto &s : sockets) ZelSocketClose(&s);
    }
};

// Three consecutive free ports of which the first and the last are then held: the middle one
// is the only free port of the range.
ZelUint16 RangeWithOneFreePort(PortHolder *holder)
{
    for (int i = 0; i < 200; ++i) {
        zeltest::Udp probe;
        const ZelUint16 base = probe.local.port;
        // Keeps base + 2 within 16 bits. Without the limit, a base of 0xFFFE would give 0x10000,
        // cut down to port 0, and the range would no longer be three neighbouring ports.
        if (base > 0xFFF0) continue;
        PortHolder attempt;
        // Closed before the holds, since Hold(base) would otherwise collide with the probe's own
        // socket on that port.
        ZelSocketClose(&probe.s);
        if (attempt.Hold(base) && attempt.Hold(static_cast<ZelUint16>(base + 2))) {
            ZelSocketAddress at = Addr("127.0.0.1:0");
            at.port = static_cast<ZelUint16>(base + 1);
            ZelSocket s{-1, 0, -1};
            // When the middle port is taken, leaving this pass destroys `attempt`, which releases
            // both outer ports before the next probe.
            if (ZelSocketUdpConstructBound(&s, &at) == nullptr) continue;
            ZelSocketClose(&s);
            // Hands the two open sockets to the caller by exchanging the vectors. `attempt` is
            // left with the caller's vector, empty on entry, so its destructor does not close the
            // ports just handed over.
            std::swap(holder->sockets, attempt.sockets);
            return base;
        }
    }
    ADD_FAILURE() << "no free range";
    return 0;
}

// Runs `attempt` on a transport built on a ledger, with the k-th allocation after the
// transport's construction refused, for k = 1, 2, ... until an attempt runs through.
void ForEachRefusalAfterConstruction(const std::function<void(UdpFixture &f, ZelLedgerAllocator &ledger)> &attempt)
{
    // Each k gets a new ledger and a new transport. If the attempt needs three allocations, k = 1,
    // 2 and 3 refuse one each, and k = 4 finds nothing to refuse and ends the search.
    for (std::size_t k = 1; k < 1000; ++k) {
        ZelLedgerAllocator ledger;
        {
            // The ledger is declared outside this block, so it outlives the transport that gives
            // its memory back to it.
            UdpFixture f(1, false, ledger);
            ledger.refuseNth(k);
            attempt(f, ledger);
            if (ledger.refusals() == 0) return;
            // Lifted before the fixture is destroyed, so that a refusal still pending cannot hit
            // the teardown.
            ledger.refuseNone();
        }
        // A fatal assertion inside `attempt` returns from that function alone, so the loop has to
        // look for it here, or it would go on with the next k.
        if (::testing::Test::HasFatalFailure()) return;
    }
    ADD_FAILURE() << "the attempt never ran through";
}

class UdpTransport : public ::testing::Test {
protected:
    // GoogleTest calls this once for each suite that inherits it, so the initialisation runs
    // several times in one process and has to tolerate that.
    static void SetUpTestSuite() { InitializeUdpModules(); }
};
// GoogleTest runs suites whose name ends in DeathTest ahead of the others, which puts their forks
// before the tests that start engine threads. Keep the ending when renaming.
class UdpTransportDeathTest : public UdpTransport {};
// The tests of this suite let the engine threads run and pass real datagrams through them.
class ThreadsUdpTransport : public UdpTransport {};

TEST_F(UdpTransport, TransportTableDescribesAnUnreliableDatagramTransport)
{
    UdpFixture f(1, false);
    const ZelTransportPlugIn *p = f.t()->plugIn;
    EXPECT_STREQ(p->GetType(f.t()), "UDP");
    EXPECT_STREQ(p->GetName(f.t()), "UDP");
    EXPECT_FALSE(p->IsReliable(f.t()));
    EXPECT_TRUE(p->IsDatagram(f.t()));
    EXPECT_TRUE(p->PreservesMessageBoundaries(f.t()));
    EXPECT_FALSE(p->IsRelayed(f.t()));
    // These entries are null for UDP, so code that works with any transport has to check them
    // before calling.
    EXPECT_EQ(p->CopyAddressPlugInData, nullptr);
    EXPECT_EQ(p->DestructAddressPlugInData, nullptr);
    EXPECT_EQ(p->GetAddressString, nullptr);
}

TEST_F(UdpTransport, ConstructionNeedsAnEngineAndGivesBackEverythingOnRefusal)
{
    ZelUdpTransport udp;
    EXPECT_EQ(ZelUdpTransportConstruct(&udp, nullptr, 0, ZelAllocatorGetDefault()), nullptr);
    ZelSocketEngine engine;
    ASSERT_NE(ZelSocketEngineConstruct(&engine, ZelLogCapture::Heap()), nullptr);
    // The same engine twice is accepted: the transport makes one entry per array element, not per
    // distinct engine, hence the entryCount of 2 below.
    ZelSocketEngine *engines[2] = {&engine, &engine};
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelUdpTransport t;
        // A refused construction returns null and leaves nothing to destruct, so the object is not
        // touched again. Destruct belongs to the successful run alone.
        if (ZelUdpTransportConstruct(&t, engines, 2, ledger) == nullptr) return;
        EXPECT_EQ(t.entryCount, 2u);
        ZelUdpTransportDestruct(&t);
    });
    ZelSocketEngineDestruct(&engine);
}

TEST_F(UdpTransport, AddressesCarryTheFullPortRange)
{
    UdpFixture f(1, false);
    ZelTransportAddress a;
    ASSERT_NE(ZelTransportAddressConstruct(&a, f.t()), nullptr);
    EXPECT_EQ(*ZelTransportAddressGetMinPort(&a), 0);
    EXPECT_EQ(*ZelTransportAddressGetMaxPort(&a), 0xFFFF);
    // An address constructed from the transport alone has a port range but no socket address. The
    // refusal test further down uses exactly this state.
    EXPECT_EQ(ZelTransportAddressGetAddress(&a), nullptr);
    // The same object is constructed again below, so it has to be destructed first.
    ZelTransportAddressDestruct(&a);

    const ZelSocketAddress sa = Addr("[::1]:4000");
    ASSERT_NE(ZelTransportAddressConstructFromSocketAddress(&a, f.t(), &sa), nullptr);
    EXPECT_TRUE(ZelSocketAddressEqual(ZelTransportAddressGetAddress(&a), &sa));
    EXPECT_EQ(*ZelTransportAddressGetMaxPort(&a), 0xFFFF);
    ZelTransportAddressDestruct(&a);
}

TEST_F(UdpTransport, AddressFromTextTakesLiteralsAndResolvesNames)
{
    UdpFixture f(1, false);
    // One log serves all cases without being cleared, because the failing texts differ and the
    // message contains the text: each count stays at 1.
    zeltest::SharedLog log;
    struct Case {
        const char *text;
        const char *expected; // NULL: refused
    } cases[] = {
        {"127.0.0.1:4000", "127.0.0.1:4000"},
        {"[::1]:53", "[::1]:53"},
        {"localhost:80", nullptr /* checked below: either loopback */},
        {"no-such-host.invalid:80", nullptr},
        {"[::1", nullptr},
    };
    for (const Case &c : cases) {
        ZelTransportAddress a;
        const bool ok = ZelTransportAddressConstructFromString(&a, f.t(), c.text, std::strlen(c.text)) != nullptr;
        // Handled apart because the name may resolve to the IPv4 or the IPv6 loopback address,
        // depending on the host's configuration. Its null `expected` therefore does not mean
        // refused, as it does for the last two rows.
        if (std::string(c.text) == "localhost:80") {
            ASSERT_TRUE(ok);
            char text[64];
            ZelSocketAddressAsStr(ZelTransportAddressGetAddress(&a), text, sizeof text);
            EXPECT_TRUE(std::string(text) == "127.0.0.1:80" || std::string(text) == "[::1]:80") << text;
            EXPECT_EQ(*ZelTransportAddressGetMaxPort(&a), 0xFFFF);
            ZelTransportAddressDestruct(&a);
        } else if (c.expected != nullptr) {
            ASSERT_TRUE(ok) << c.text;
            char text[64];
            ZelSocketAddressAsStr(ZelTransportAddressGetAddress(&a), text, sizeof text);
            EXPECT_STREQ(text, c.expected);
            ZelTransportAddressDestruct(&a);
        } else {
            EXPECT_FALSE(ok) << c.text;
            EXPECT_EQ(log.Count(std::string("Error resolving address ") + c.text + ": ", ZEL_LOGLEVEL_ERROR), 1u)
                << c.text;
        }
    }
}

TEST_F(UdpTransport, SocketsOpenOnTheExplicitPortOrWithinTheRange)
{
    UdpFixture f(1, false);
    const ZelUint16 p = FreePortPair();
    const std::string exact = "127.0.0.1:" + std::to_string(p);
    ZelSocketStatus st;
    // An explicit port wins over the range.
    ZelTransportSocket *s = f.Create(exact.c_str(), &st, 1, 2);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(st, ZEL_SOCKETSTATUS_Ok);
    // The range passed was 1 to 2, which does not contain p, so getting p shows that the range was
    // ignored.
    EXPECT_EQ(LocalPort(s), p);
    // The same port again: the bind's own status.
    EXPECT_EQ(f.Create(exact.c_str(), &st), nullptr);
    EXPECT_EQ(st, ZEL_SOCKETSTATUS_AddressInUse);
    f.Destroy(s);

    // A range of one port.
    s = f.Create("127.0.0.1:0", &st, p + 1, p + 1);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(LocalPort(s), p + 1);
    // The range holds a single port and the socket above still has it, so no second candidate
    // exists and the bind's status has to come through.
    EXPECT_EQ(f.Create("127.0.0.1:0", &st, p + 1, p + 1), nullptr);
    EXPECT_EQ(st, ZEL_SOCKETSTATUS_AddressInUse);
    f.Destroy(s);

    // The full range: the platform's choice.
    s = f.Create("127.0.0.1:0", &st);
    ASSERT_NE(s, nullptr);
    EXPECT_NE(LocalPort(s), 0);
    f.Destroy(s);
}

TEST_F(UdpTransport, ATakenRandomPortIsFollowedByTheNextPortsWrappingInTheRange)
{
    UdpFixture f(1, false);
    PortHolder holder;
    const ZelUint16 base = RangeWithOneFreePort(&holder);
    ZelLogCapture cap("all@ZelTransport");
    // Whatever the random start, the search walks the range and wraps to its bottom; the taken
    // ports it meets on the way are no failure of the search.
    for (int i = 0; i < 8; ++i) {
        ZelSocketStatus st;
        ZelTransportSocket *s = f.Create("127.0.0.1:0", &st, base, base + 2);
        // With a base of 40000, ports 40000 and 40002 are held. A start at 40002 fails, wraps to
        // 40000, fails again and ends at 40001; a start at 40001 succeeds at once.
        ASSERT_NE(s, nullptr) << ZelSocketStatusGetString(st);
        EXPECT_EQ(LocalPort(s), base + 1);
        // Gives the middle port back, so that the next pass meets the same range with one free
        // port.
        f.Destroy(s);
    }
    EXPECT_EQ(cap.MessagesAtOrAbove(ZEL_LOGLEVEL_WARNING), "");
    // A start directly on the free port logs no taken one. If the three starts are equally likely,
    // all eight passes do that in about 1 of 6561 runs (3 to the power of 8).
    EXPECT_GE(cap.Count(": Address in use"), 1u) << "some of the random starts met a taken port";
    // With the last port taken too, every try fails with the bind's status, and that is an error.
    ASSERT_TRUE(holder.Hold(static_cast<ZelUint16>(base + 1)));
    ZelSocketStatus st;
    // The capture is compared as a whole, final newline included: the failed search may add one
    // message at warning level or above, not one for each port tried.
    EXPECT_EQ(f.Create("127.0.0.1:0", &st, base, base + 2), nullptr);
    EXPECT_EQ(st, ZEL_SOCKETSTATUS_AddressInUse);
    EXPECT_EQ(cap.MessagesAtOrAbove(ZEL_LOGLEVEL_WARNING), "No free port to bind for addr 127.0.0.1:0 (ports " + std::to_string(base) + "-" +
                             std::to_string(base + 2) + "): Address in use\n");
}

TEST_F(UdpTransport, ALocalAddressWithoutSocketAddressIsRefused)
{
    UdpFixture f(1, false);
    ZelTransportAddress a;
    ASSERT_NE(ZelTransportAddressConstruct(&a, f.t()), nullptr);
    ZelSocketStatus st = ZEL_SOCKETSTATUS_Ok;
    EXPECT_EQ(f.t()->plugIn->CreateSocket(f.t(), &a, &st), nullptr);
    EXPECT_EQ(st, ZEL_SOCKETSTATUS_Miscellaneous);
    ZelTransportSocket *s1 = nullptr, *s2 = nullptr;
    ZelSocketStatus st1, st2;
    // Both statuses have to be set, although the pair fails on its first address before either
    // socket is opened.
    EXPECT_FALSE(f.t()->plugIn->CreateSocketPair(f.t(), &a, nullptr, &s1, &s2, &st1, &st2));
    EXPECT_EQ(st1, ZEL_SOCKETSTATUS_Miscellaneous);
    EXPECT_EQ(st2, ZEL_SOCKETSTATUS_Miscellaneous);
    ZelTransportAddressDestruct(&a);
}

TEST_F(UdpTransportDeathTest, ARangeWhoseMinimumExceedsItsMaximumIsABrokenInvariant)
{
    UdpFixture f(1, false);
    // Port 0 in the text makes the range count, and 10 to 9 is empty. The statement runs in a
    // forked child, so the parent's fixture is untouched; the engines have no threads here, since
    // a fork would copy just the calling one.
    EXPECT_DEATH(f.Create("127.0.0.1:0", nullptr, 10, 9),
                 ZelAssertionRegex("minPort <= maxPort", "OpenSocket", "Transport/ZelUdpTransport"));
}

TEST_F(UdpTransport, RefusedAllocationsLeaveNoSocketOrMemoryBehind)
{
    ForEachRefusalAfterConstruction([&](UdpFixture &f, ZelLedgerAllocator &) {
        ZelSocketStatus st = ZEL_SOCKETSTATUS_Ok;
        ZelTransportSocket *s = f.Create("127.0.0.1:0", &st);
        if (s == nullptr) {
            // Which status appears depends on the allocation that was refused, so both are
            // accepted.
            EXPECT_TRUE(st == ZEL_SOCKETSTATUS_NotEnoughMemory || st == ZEL_SOCKETSTATUS_Miscellaneous) << st;
            return;
        }
        ZelTransportAddress remote;
        // Nothing is sent, so nobody has to listen on that port: creating the connection just
        // records the address.
        const ZelSocketAddress to = Addr("127.0.0.1:9");
        ASSERT_NE(ZelTransportAddressConstructFromSocketAddress(&remote, f.t(), &to), nullptr);
        ZelInt completed = -1;
        ZelTransportConnection *c = s->plugIn->CreateConnection(s, &remote, nullptr, &completed, &st);
        // A refused connection must leave its socket intact: in both branches the socket is
        // destroyed in the ordinary way afterwards.
        if (c == nullptr) {
            EXPECT_EQ(st, ZEL_SOCKETSTATUS_NotEnoughMemory);
            EXPECT_EQ(completed, ZEL_TRANSPORT_COMPLETED_Failed);
        } else {
            s->plugIn->DestroyConnection(s, c);
        }
        ZelTransportAddressDestruct(&remote);
        f.Destroy(s);
    });
    ForEachRefusalAfterConstruction([&](UdpFixture &f, ZelLedgerAllocator &) {
        ZelTransportAddress a;
        const ZelSocketAddress at = Addr("127.0.0.1:0");
        ASSERT_NE(ZelTransportAddressConstructFromSocketAddress(&a, f.t(), &at), nullptr);
        ZelTransportSocket *s1 = nullptr, *s2 = nullptr;
        ZelSocketStatus st1, st2;
        // The result is both sockets or neither. After a failure nothing is destroyed here, so a
        // first socket opened before the second was refused has to be closed by CreateSocketPair
        // itself.
        if (f.t()->plugIn->CreateSocketPair(f.t(), &a, nullptr, &s1, &s2, &st1, &st2)) {
            f.Destroy(s1);
            f.Destroy(s2);
        } else {
            EXPECT_TRUE(st1 != ZEL_SOCKETSTATUS_Ok && st2 != ZEL_SOCKETSTATUS_Ok);
        }
        ZelTransportAddressDestruct(&a);
    });
}

// ---- Pairs ----

struct Pair {
    ZelTransportSocket *s1 = nullptr, *s2 = nullptr;
    // Preset to Ok, so that a failure which leaves a status unwritten is noticed by the tests that
    // compare it.
    ZelSocketStatus st1 = ZEL_SOCKETSTATUS_Ok, st2 = ZEL_SOCKETSTATUS_Ok;
    bool ok = false;
};

Pair CreatePair(UdpFixture &f, const char *first, const char *second, int minPort = -1, int maxPort = -1)
{
    ZelTransportAddress a1, a2;
    EXPECT_NE(ZelTransportAddressConstructFromString(&a1, f.t(), first, std::strlen(first)), nullptr);
    // The range goes on the first address alone; a second address, when given, keeps the range it
    // was constructed with.
    if (minPort >= 0) ZelTransportAddressSetMinPort(&a1, static_cast<ZelUint16>(minPort));
    if (maxPort >= 0) ZelTransportAddressSetMaxPort(&a1, static_cast<ZelUint16>(maxPort));
    if (second != nullptr) {
        EXPECT_NE(ZelTransportAddressConstructFromString(&a2, f.t(), second, std::strlen(second)), nullptr);
    }
    Pair p;
    // Null for the second address asks the transport to derive it from the first. `a2` is
    // constructed only when a text was given, so the destruction below is guarded by the same
    // condition.
    p.ok = f.t()->plugIn->CreateSocketPair(f.t(), &a1, second != nullptr ? &a2 : nullptr, &p.s1, &p.s2, &p.st1, &p.st2);
    ZelTransportAddressDestruct(&a1);
    if (second != nullptr) ZelTransportAddressDestruct(&a2);
    return p;
}

TEST_F(UdpTransport, PairsOnTheFullRangeAreAnEvenPortAndTheNextOne)
{
    UdpFixture f(1, false);
    zeltest::SharedLog log;
    for (int i = 0; i < 5; ++i) {
        Pair p = CreatePair(f, "127.0.0.1:0", nullptr);
        ASSERT_TRUE(p.ok) << ZelSocketStatusGetString(p.st1) << " " << ZelSocketStatusGetString(p.st2);
        const ZelUint16 port1 = LocalPort(p.s1);
        EXPECT_EQ(port1 % 2, 0);
        // For example 40000 for the first socket and 40001 for the second. RTP expects the even
        // port and RTCP the next odd one.
        EXPECT_EQ(LocalPort(p.s2), port1 + 1);
        EXPECT_EQ(log.Count("Selected port pair: {" + std::to_string(port1) + ", " + std::to_string(port1 + 1) + "}"), 1u);
        EXPECT_EQ(reinterpret_cast<ZelUdpSocket *>(p.s1)->entry, reinterpret_cast<ZelUdpSocket *>(p.s2)->entry);
        f.Destroy(p.s1);
        f.Destroy(p.s2);
    }
}

TEST_F(UdpTransport, PairWithAnExplicitFirstPortTakesTheNextForTheSecond)
{
    UdpFixture f(1, false);
    const ZelUint16 port = FreePortPair();
    const std::string first = "127.0.0.1:" + std::to_string(port);
    Pair p = CreatePair(f, first.c_str(), nullptr);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(LocalPort(p.s1), port);
    EXPECT_EQ(LocalPort(p.s2), port + 1);
    // Taken now: socket 1 cannot be opened again.
    zeltest::SharedLog log;
    Pair again = CreatePair(f, first.c_str(), nullptr);
    EXPECT_FALSE(again.ok);
    EXPECT_EQ(again.st1, ZEL_SOCKETSTATUS_AddressInUse);
    // With an explicit port there is one attempt, and the message ends after the socket number.
    // The range search logs "on port N" instead, which the next test looks for.
    EXPECT_EQ(log.Count("Unable to open receive socket 1.", ZEL_LOGLEVEL_ERROR), 1u);
    // Both ports have to be free again, since the explicit pair below uses the same two in
    // reverse.
    f.Destroy(p.s1);
    f.Destroy(p.s2);

    // An explicit second address is used as given.
    const std::string second = "127.0.0.1:" + std::to_string(port);
    // The first port is odd and the second lies below it, so this pair passes only if neither rule
    // of the range search is applied to explicit addresses.
    Pair both = CreatePair(f, ("127.0.0.1:" + std::to_string(port + 1)).c_str(), second.c_str());
    ASSERT_TRUE(both.ok);
    EXPECT_EQ(LocalPort(both.s1), port + 1);
    EXPECT_EQ(LocalPort(both.s2), port);
    f.Destroy(both.s1);
    f.Destroy(both.s2);
}

TEST_F(UdpTransport, PairRangesWithoutRoomFailWithTheirStatus)
{
    UdpFixture f(1, false);
    zeltest::SharedLog log;
    // 10001 to 10001 holds no even port followed by an odd one: no attempt at all.
    Pair none = CreatePair(f, "127.0.0.1:0", nullptr, 10001, 10001);
    // The lowest even port from 10001 upward is 10002 and its partner would be 10003, both beyond
    // the maximum, so there is no candidate.
    EXPECT_FALSE(none.ok);
    EXPECT_EQ(none.st1, ZEL_SOCKETSTATUS_Miscellaneous);
    EXPECT_EQ(none.st2, ZEL_SOCKETSTATUS_Miscellaneous);
    EXPECT_EQ(log.Count("Unable to assign local port pair: ", ZEL_LOGLEVEL_ERROR), 1u);
    // No bind was tried, so the statuses above come from the empty range and not from the
    // platform.
    EXPECT_EQ(log.Count("Unable to open receive socket"), 0u);

    // A range of exactly one pair whose even port is taken: one attempt, then the status.
    const ZelUint16 port = FreePortPair();
    PortHolder holder;
    ASSERT_TRUE(holder.Hold(port));
    log.Clear();
    // From an even port to the next one there is exactly one candidate pair, so one taken port
    // decides the result.
    Pair taken = CreatePair(f, "127.0.0.1:0", nullptr, port, port + 1);
    EXPECT_FALSE(taken.ok);
    EXPECT_EQ(taken.st1, ZEL_SOCKETSTATUS_AddressInUse);
    EXPECT_EQ(log.Count("Unable to open receive socket 1 on port " + std::to_string(port) + ": "), 1u);
    EXPECT_EQ(log.Count("Unable to assign local port pair: Address in use.", ZEL_LOGLEVEL_ERROR), 1u);

    // Its odd port taken instead: socket 2 fails, socket 1 is given back.
    PortHolder odd;
    // Closes the even port by hand. The vector has to be emptied afterwards, or the holder's
    // destructor would close the same descriptor again, by which time it may belong to another
    // socket.
    ZelSocketClose(&holder.sockets[0]);
    holder.sockets.clear();
    ASSERT_TRUE(odd.Hold(static_cast<ZelUint16>(port + 1)));
    log.Clear();
    Pair second = CreatePair(f, "127.0.0.1:0", nullptr, port, port + 1);
    EXPECT_FALSE(second.ok);
    EXPECT_EQ(second.st2, ZEL_SOCKETSTATUS_AddressInUse);
    EXPECT_EQ(log.Count("Unable to open receive socket 2 on port " + std::to_string(port + 1) + ": "), 1u);
    // Binding the even port again works only if the transport closed socket 1 after socket 2
    // failed.
    EXPECT_TRUE(holder.Hold(port)) << "socket 1 was left open";
}

// The platform's choice over the whole range is odd here (the namespace's ephemeral range is one
// odd port): it is rejected and the search goes on upward.
TEST_F(UdpTransport, AnOddPlatformChoiceIsRejectedAndTheNextEvenPortTaken)
{
    const std::string result = zeltest::RunInNetworkNamespace([]() -> std::string {
        // Linux picks the port for a bind to port 0 from this range. With a range of one port the
        // choice is forced to 40001.
        FILE *range = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "w");
        if (range == nullptr) return "skip: the ephemeral range cannot be set";
        std::fputs("40001 40001", range);
        // The text is buffered, so a refusal by the kernel may not show until the file is flushed
        // here.
        if (std::fclose(range) != 0) return "skip: the ephemeral range cannot be set";
        zeltest::SharedLog log;
        std::string failure;
        {
            UdpFixture f(1, false);
            Pair p = CreatePair(f, "127.0.0.1:0", nullptr);
            if (!p.ok) return "pair failed";
            // 40001 is odd and rejected, and the search goes up to 40002 and 40003. Both lie
            // outside the ephemeral range, which does not limit a bind to an explicit port.
            if (LocalPort(p.s1) != 40002 || LocalPort(p.s2) != 40003) failure = "wrong ports";
            // Each check overwrites `failure`, so the last one that fails is reported.
            if (log.Count("Rejecting odd port 40001 for receive socket 1.", ZEL_LOGLEVEL_DEBUG) != 1) failure = "no rejection";
            if (log.Count("Selected port pair: {40002, 40003}") != 1) failure = "no selection line";
            f.Destroy(p.s1);
            f.Destroy(p.s2);
        }
        return failure;
    });
    // The namespace body reports by text: "skip:" means the environment could not be set up, an
    // empty text is success, and anything else fails the comparison below.
    ZEL_REQUIRE_PEER(result.rfind("skip:", 0) != 0, "a network namespace of its own (root, iproute2): " << result);
    EXPECT_EQ(result, "");
}

// ---- Receiving and sending ----

ZelTransportConnection *Connect(ZelTransportSocket *from, ZelTransport *t, const ZelSocketAddress &to)
{
    ZelTransportAddress remote;
    EXPECT_NE(ZelTransportAddressConstructFromSocketAddress(&remote, t, &to), nullptr);
    ZelInt completed = -1;
    // Starts as a failure, so the Ok checked below has to be written by CreateConnection.
    ZelSocketStatus st = ZEL_SOCKETSTATUS_Miscellaneous;
    // No callback is passed: UDP has no handshake to wait for, so the result is already in
    // `completed` on return. The caller owns the connection and gives it back through
    // DestroyConnection.
    ZelTransportConnection *c = from->plugIn->CreateConnection(from, &remote, nullptr, &completed, &st);
    EXPECT_NE(c, nullptr);
    EXPECT_EQ(completed, ZEL_TRANSPORT_COMPLETED_Done);
    EXPECT_EQ(st, ZEL_SOCKETSTATUS_Ok);
    // The connection stores the remote address by value, so this one may go at once.
    ZelTransportAddressDestruct(&remote);
    return c;
}

TEST_F(ThreadsUdpTransport, FullSizeDatagramsArriveWholeWithTheirSourceAndTiming)
{
    UdpFixture f(1, true);
    UdpReceiver rx;
    ZelTransportSocket *a = f.Create("127.0.0.1:0");
    ZelTransportSocket *b = f.Create("127.0.0.1:0");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ZelSocketStatus st = ZEL_SOCKETSTATUS_Miscellaneous;
    ASSERT_TRUE(ZelTransportSocketStart(a, rx.get(), &st));
    EXPECT_EQ(st, ZEL_SOCKETSTATUS_Ok);

    ZelTransportConnection *c = Connect(b, f.t(), Local(a));
    // The largest datagram IPv4 carries, then an empty one, then a gather list sent as one.
    std::string big(65507, '\0');
    // 65507 is the 65535 bytes of an IPv4 packet less 20 for its header and 8 for the UDP header.
    // The repeating alphabet makes shifted or missing bytes show in the comparison.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
    const ZelTime before = Now();
    ASSERT_TRUE(c->plugIn->Send(c, big.data(), static_cast<ZelUint>(big.size())));
    // An empty datagram is still a datagram and has to reach the receiver with length 0; it does
    // not mean end of data as on a stream.
    ASSERT_TRUE(c->plugIn->Send(c, "", 0));
    char head[] = "head-", tail[] = "tail";
    // The lengths leave out the terminating zeros of the arrays: 5 and 4 bytes make one datagram
    // of 9, not two datagrams.
    struct iovec pieces[2] = {{head, 5}, {tail, 4}};
    ASSERT_TRUE(c->plugIn->SendMsg(c, pieces, 2));
    ASSERT_TRUE(rx.WaitPackets(3));
    {
        std::lock_guard<std::mutex> lock(rx.mutex);
        ASSERT_EQ(rx.packets.size(), 3u);
        EXPECT_EQ(rx.packets[0].bytes, big);
        EXPECT_EQ(rx.packets[1].bytes, "");
        EXPECT_EQ(rx.packets[2].bytes, "head-tail");
        const ZelSocketAddress source = Local(b);
        for (const auto &p : rx.packets) {
            EXPECT_TRUE(p.terminated);
            EXPECT_TRUE(ZelSocketAddressEqual(&p.from, &source));
            EXPECT_EQ(p.transport, f.t());
            EXPECT_EQ(p.socket, a);
            EXPECT_GE(p.callbackTime, before);
        }
    }
    // The received traffic is counted on the socket's engine, after each delivery.
    EXPECT_TRUE(zeltest::WaitFor([&] { return ZelTransportEngineTrafficGetPackets(&f.udp.entries[0].traffic) == 3; }));
    EXPECT_EQ(ZelTransportEngineTrafficGetPackets(&f.udp.entries[0].traffic), 3u);
    // The empty datagram counts as a packet but adds no bytes: 65507 + 0 + 9 = 65516 over three
    // packets.
    EXPECT_EQ(ZelTransportEngineTrafficGetBytes(&f.udp.entries[0].traffic), 65507u + 9u);

    // The connection reports both ends.
    char text[64];
    const ZelSizeT n = c->plugIn->GetRemoteAddressStr(c, text, sizeof text);
    char expected[64];
    const ZelSocketAddress to = Local(a);
    EXPECT_EQ(n, ZelSocketAddressAsStr(&to, expected, sizeof expected));
    EXPECT_STREQ(text, expected);
    ZelTransportAddress address;
    // The call constructs `address`, so each success needs a destruction before the object is
    // filled again by GetLocalAddress.
    ASSERT_TRUE(c->plugIn->GetRemoteAddress(c, &address));
    EXPECT_TRUE(ZelSocketAddressEqual(ZelTransportAddressGetAddress(&address), &to));
    EXPECT_EQ(ZelTransportAddressGetTransport(&address), f.t());
    ZelTransportAddressDestruct(&address);
    ASSERT_TRUE(c->plugIn->GetLocalAddress(c, &address));
    const ZelSocketAddress from = Local(b);
    EXPECT_TRUE(ZelSocketAddressEqual(ZelTransportAddressGetAddress(&address), &from));
    ZelTransportAddressDestruct(&address);

    // Too big for a datagram: logged and false, nothing queued.
    zeltest::SharedLog log;
    std::string tooBig(70000, 'x');
    EXPECT_FALSE(c->plugIn->Send(c, tooBig.data(), static_cast<ZelUint>(tooBig.size())));
    EXPECT_EQ(log.Count("Error writing to UDP socket ", ZEL_LOGLEVEL_ERROR), 1u);

    b->plugIn->DestroyConnection(b, c);
    // Socket `a` was started and is stopped first, so that no delivery can reach `rx`, which is
    // destroyed before the fixture. Socket `b` had no receiver and is just destroyed.
    f.StopAndDestroy(a);
    f.Destroy(b);
}

TEST_F(ThreadsUdpTransport, AStoppedSocketDeliversNothingAndCanStartAgain)
{
    UdpFixture f(1, true);
    // Declared after the fixture and therefore destroyed before it, while the engine thread still
    // runs. The started socket has to be stopped before the test returns.
    UdpReceiver first, second;
    ZelTransportSocket *a = f.Create("127.0.0.1:0");
    ZelTransportSocket *b = f.Create("127.0.0.1:0");
    ASSERT_TRUE(ZelTransportSocketStart(a, first.get(), nullptr));
    ZelTransportConnection *c = Connect(b, f.t(), Local(a));
    ASSERT_TRUE(c->plugIn->Send(c, "1", 1));
    ASSERT_TRUE(first.WaitPackets(1));
    a->plugIn->Stop(a);
    ASSERT_TRUE(c->plugIn->Send(c, "2", 1)); // waits in the platform socket
    ASSERT_TRUE(ZelTransportSocketStart(a, second.get(), nullptr));
    ASSERT_TRUE(second.WaitPackets(1));
    // Had the datagram sent between Stop and the second start gone to the old receiver, this would
    // be 2.
    EXPECT_EQ(first.Count(), 1u);
    std::lock_guard<std::mutex> lock(second.mutex);
    EXPECT_EQ(second.packets[0].bytes, "2");
    b->plugIn->DestroyConnection(b, c);
    // Destroyed below while still holding the lock is fine: no delivery is pending.
    a->plugIn->Stop(a);
    f.Destroy(a);
    f.Destroy(b);
}

TEST_F(ThreadsUdpTransport, AReceiverMayStopAndDestroyItsSocketInsideProcessPacket)
{
    UdpFixture f(1, true);
    UdpReceiver rx;
    ZelTransportSocket *a = f.Create("127.0.0.1:0");
    ZelTransportSocket *b = f.Create("127.0.0.1:0");
    // Read before the start, because the socket may be destroyed by its own callback at any moment
    // after it.
    const ZelSocketAddress to = Local(a);
    std::atomic<int> destroyed{0};
    rx.onPacket = [&](ZelTransportSocket *s) {
        s->plugIn->Stop(s);
        // Runs on the engine thread that is delivering to this very socket, so the destruction
        // must not wait for the running delivery to end: it would wait for itself.
        f.Destroy(s);
        destroyed.fetch_add(1);
    };
    ZelTransportConnection *c = Connect(b, f.t(), to);
    // Several datagrams wait before the start: delivery begins the moment the socket joins its
    // engine, racing with the synchronous start's return, and none reaches the destroyed socket.
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(c->plugIn->Send(c, "x", 1));
    ZelSocketStatus st = ZEL_SOCKETSTATUS_Miscellaneous;
    ASSERT_TRUE(ZelTransportSocketStart(a, rx.get(), &st));
    EXPECT_EQ(st, ZEL_SOCKETSTATUS_Ok);
    ASSERT_TRUE(rx.WaitPackets(1));
    // A later datagram to the closed port finds nobody. Two datagrams sent after it to a live
    // socket of the same engine, each awaited before the next, take the engine through the cycle
    // that would have delivered it and one more.
    UdpReceiver fenceRx;
    ZelTransportSocket *fence = f.Create("127.0.0.1:0");
    ASSERT_TRUE(ZelTransportSocketStart(fence, fenceRx.get(), &st));
    ZelTransportConnection *toFence = Connect(b, f.t(), Local(fence));
    ASSERT_TRUE(c->plugIn->Send(c, "y", 1));
    // Each round waits for its delivery before the next send. Sent together, both could be handled
    // in a single engine cycle and would then prove less.
    for (std::size_t n = 1; n <= 2; ++n) {
        ASSERT_TRUE(toFence->plugIn->Send(toFence, "z", 1));
        ASSERT_TRUE(fenceRx.WaitPackets(n));
    }
    // Six datagrams went to this address, five before the start and one after the destruction;
    // just the first may be delivered.
    EXPECT_EQ(rx.Count(), 1u);
    EXPECT_EQ(destroyed.load(), 1);
    b->plugIn->DestroyConnection(b, toFence);
    f.StopAndDestroy(fence);
    // Socket `b` is the one left; the self-destroyed socket and the fence have both been taken off
    // the count.
    EXPECT_EQ(ZelTransportEngineCountGet(&f.udp.entries[0].socketCount), 1);
    b->plugIn->DestroyConnection(b, c);
    f.Destroy(b);
}

// Two engine threads, each inside ProcessPacket of its own socket, destroy each other's socket: a
// destruction that waited for the other thread's callback would wait for a thread that waits for
// it in turn. Each returns at once, and the thread inside the destroyed socket's callback finishes
// the destruction when it leaves; nothing is left on either engine afterwards.
TEST_F(ThreadsUdpTransport, TwoEngineThreadsDestroyEachOthersSocketsFromTheirCallbacks)
{
    UdpFixture f(2, true);
    ZelTransportSocket *a = f.Create("127.0.0.1:0");
    ZelTransportSocket *b = f.Create("127.0.0.1:0");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // The distance from the start of the entry array is the engine's index.
    auto entryOf = [&](ZelTransportSocket *s) { return reinterpret_cast<ZelUdpSocket *>(s)->entry - f.udp.entries; };
    // With no traffic on either engine, `a` takes index 0 and `b` then goes to the engine with
    // fewer sockets. The test needs them on different engines; on one engine the two callbacks
    // could not be inside at the same time.
    ASSERT_EQ(entryOf(a), 0);
    ASSERT_EQ(entryOf(b), 1);
    zeltest::Gate insideA, insideB;
    zeltest::Counter destroyed;
    UdpReceiver rxA, rxB;
    std::atomic<int> packetsA{0}, packetsB{0};
    rxA.onPacket = [&](ZelTransportSocket *) {
        // A second packet must not repeat the destruction, so the hook acts on the first alone.
        if (packetsA.fetch_add(1) != 0) return;
        // Each hook opens its own gate and then waits for the other's, so both threads are known
        // to be inside ProcessPacket before either destroys anything.
        insideA.Open();
        EXPECT_TRUE(insideB.Wait());
        f.Destroy(b);
        // Counted after Destroy has returned, so a count of 2 shows that neither call waited for
        // the other thread's callback.
        destroyed.Add();
    };
    rxB.onPacket = [&](ZelTransportSocket *) {
        if (packetsB.fetch_add(1) != 0) return;
        insideB.Open();
        EXPECT_TRUE(insideA.Wait());
        f.Destroy(a);
        destroyed.Add();
    };
    // The addresses are read before the sockets start: once started, either may be closed by the
    // other's engine thread, and the only order between that close and a later read here would be
    // the packets through the kernel, which nothing in the process sees.
    const ZelSocketAddress addressA = Local(a), addressB = Local(b);
    ASSERT_TRUE(ZelTransportSocketStart(a, rxA.get(), nullptr));
    ASSERT_TRUE(ZelTransportSocketStart(b, rxB.get(), nullptr));
    ZelTransportSocket *sender = f.Create("127.0.0.1:0");
    ASSERT_NE(sender, nullptr);
    ZelTransportConnection *toA = Connect(sender, f.t(), addressA);
    ZelTransportConnection *toB = Connect(sender, f.t(), addressB);
    ASSERT_TRUE(toA->plugIn->Send(toA, "a", 1));
    ASSERT_TRUE(toB->plugIn->Send(toB, "b", 1));
    if (!destroyed.WaitFor(2)) {
        ADD_FAILURE() << "the engine threads deadlocked destroying each other's sockets from their callbacks";
        // _Exit does not flush the standard streams, so the failure message would be lost without
        // this.
        std::fflush(nullptr);
        std::_Exit(1); // the engine threads cannot be joined
    }
    // Both destructions were finished by the threads leaving the destroyed sockets' callbacks.
    EXPECT_TRUE(zeltest::WaitFor([&] {
        // The sender is the remaining socket. The counts are polled because the destructions
        // finish on the engine threads, some time after Destroy has returned there.
        return ZelTransportEngineCountGet(&f.udp.entries[0].socketCount) + ZelTransportEngineCountGet(&f.udp.entries[1].socketCount) == 1;
    }));
    // Each callback has recorded its packet (the engine-side counts give no order with this thread).
    EXPECT_TRUE(rxA.WaitPackets(1));
    // These waits also protect the receivers: they are locals, and they may not be destroyed while
    // an engine thread has yet to record its packet in them.
    EXPECT_TRUE(rxB.WaitPackets(1));
    EXPECT_EQ(rxA.Count(), 1u);
    EXPECT_EQ(rxB.Count(), 1u);
    sender->plugIn->DestroyConnection(sender, toA);
    sender->plugIn->DestroyConnection(sender, toB);
    f.Destroy(sender);
}

TEST_F(ThreadsUdpTransport, NewSocketsGoToTheEngineWithTheLeastRecentTraffic)
{
    UdpFixture f(2, true);
    zeltest::SharedLog log;
    // Equal traffic: the fewest sockets, then the lowest index.
    ZelTransportSocket *a = f.Create("127.0.0.1:0");
    EXPECT_EQ(log.Count("Selected UDP engine 0"), 1u);
    log.Clear();
    ZelTransportSocket *b = f.Create("127.0.0.1:0");
    EXPECT_EQ(log.Count("Selected UDP engine 1"), 1u);
    EXPECT_EQ(log.Count("UDP Engine 1: Sockets:   0. Packets:     0. Bytes:       0."), 1u);
    auto entryOf = [&](ZelTransportSocket *s) { return reinterpret_cast<ZelUdpSocket *>(s)->entry - f.udp.entries; };
    EXPECT_EQ(entryOf(a), 0);
    EXPECT_EQ(entryOf(b), 1);

    // 1000 bytes arrive on engine 0: the next socket goes to engine 1 although its count is equal.
    UdpReceiver rx;
    ASSERT_TRUE(ZelTransportSocketStart(a, rx.get(), nullptr));
    ZelTransportConnection *c = Connect(b, f.t(), Local(a));
    const std::string kilo(1000, 'k');
    ASSERT_TRUE(c->plugIn->Send(c, kilo.data(), 1000));
    ASSERT_TRUE(rx.WaitPackets(1));
    // The bytes are counted after the delivery returns, so seeing the packet in the receiver is
    // not enough. Without this wait the next choice might still find no traffic on engine 0.
    ASSERT_TRUE(zeltest::WaitFor([&] { return ZelTransportEngineTrafficGetPackets(&f.udp.entries[0].traffic) == 1; }));
    log.Clear();
    // Both engines have one socket, so the bytes decide: 1000 against 0, or 500 against 0 after
    // one halving, where the single packet becomes 0.
    ZelTransportSocket *d = f.Create("127.0.0.1:0");
    // This also shows that sent bytes do not count: `b` sent the 1000 bytes from engine 1, and had
    // they been added there, the tie would have gone to engine 0.
    EXPECT_EQ(entryOf(d), 1);
    // (Halved when a 5-second period ended since the transport was made.)
    EXPECT_EQ(log.Count("UDP Engine 0: Sockets:   1. Packets:     1. Bytes:    1000.") +
                  log.Count("UDP Engine 0: Sockets:   1. Packets:     0. Bytes:     500."),
              1u);
    EXPECT_EQ(log.Count("Selected UDP engine 1"), 1u);

    b->plugIn->DestroyConnection(b, c);
    f.StopAndDestroy(a);
    f.Destroy(b);
    f.Destroy(d);
    EXPECT_EQ(ZelTransportEngineCountGet(&f.udp.entries[0].socketCount), 0);
    EXPECT_EQ(ZelTransportEngineCountGet(&f.udp.entries[1].socketCount), 0);
}

TEST_F(UdpTransport, OneEngineTakesEverySocketWithoutAChoice)
{
    UdpFixture f(1, false);
    zeltest::SharedLog log;
    ZelTransportSocket *a = f.Create("127.0.0.1:0");
    Pair p = CreatePair(f, "127.0.0.1:0", nullptr);
    ASSERT_TRUE(p.ok);
    // With a single engine there is nothing to compare, so neither the traffic table nor the
    // selection is logged.
    EXPECT_EQ(log.Count("UDP Engine"), 0u);
    EXPECT_EQ(log.Count("Selected UDP engine"), 0u);
    // One single socket and the two of the pair: each half of a pair counts for itself.
    EXPECT_EQ(ZelTransportEngineCountGet(&f.udp.entries[0].socketCount), 3);
    f.Destroy(a);
    f.Destroy(p.s1);
    f.Destroy(p.s2);
}

TEST_F(UdpTransport, SocketOptionsReachThePlatformSocket)
{
    UdpFixture f(1, false);
    ZelTransportSocket *s = f.Create("127.0.0.1:0");
    ASSERT_NE(s, nullptr);
    ZelInt32 size = 0;
    ASSERT_TRUE(s->plugIn->SetReceiveBufferSize(s, 200000));
    ASSERT_TRUE(s->plugIn->GetReceiveBufferSize(s, &size));
    // Just a lower bound is checked, since Linux reports twice the size that was set.
    EXPECT_GE(size, 200000);
    ASSERT_TRUE(s->plugIn->SetSendBufferSize(s, 100000));
    ASSERT_TRUE(s->plugIn->GetSendBufferSize(s, &size));
    EXPECT_GE(size, 100000);
    ASSERT_TRUE(s->plugIn->SetPrecedence(s, 5));
    ZelInt32 tos = 0;
    ASSERT_TRUE(s->plugIn->GetPrecedence(s, &tos));
    // The value sits above the two lowest bits of the TOS byte, which belong to congestion
    // notification: 5 becomes 20.
    EXPECT_EQ(tos, 5 << 2);
    ZelTransportAddress local;
    ASSERT_TRUE(s->plugIn->GetLocalAddress(s, &local));
    EXPECT_EQ(ZelTransportAddressGetAddress(&local)->port, LocalPort(s));
    ZelTransportAddressDestruct(&local);
    // Although this entry is null, ZelTransportSocketStart starts these sockets in the other
    // tests, so callers should go through that function and not through the entry.
    EXPECT_EQ(s->plugIn->Start, nullptr);
    EXPECT_EQ(s->plugIn->IsAddressSupported, nullptr);
    f.Destroy(s);
}

// The socket's local address disappears (removed from a veth interface in a private namespace):
// its receiver is told once, with "network down"; a socket on the wildcard address is not watched.
TEST_F(UdpTransport, LosingTheLocalAddressClosesTheSocketForItsReceiver)
{
    const std::string result = zeltest::RunInNetworkNamespace([]() -> std::string {
        // Address generation is turned off on both ends, so no IPv6 link-local addresses appear
        // and the address added here is the one whose loss is observed.
        if (!zeltest::Shell("ip link add uif0 type veth peer name uif1") ||
            !zeltest::Shell("ip link set uif0 addrgenmode none") || !zeltest::Shell("ip link set uif1 addrgenmode none") ||
            !zeltest::Shell("ip addr add 10.78.0.1/24 dev uif0") || !zeltest::Shell("ip link set uif0 up") ||
            !zeltest::Shell("ip link set uif1 up"))
            return "skip: veth pairs cannot be configured here";
        std::string failure;
        {
            UdpFixture f(1, true);
            UdpReceiver watched, wildcard;
            ZelTransportSocket *a = f.Create("10.78.0.1:0");
            ZelTransportSocket *b = f.Create("0.0.0.0:0");
            if (a == nullptr || b == nullptr) return "socket creation";
            if (!ZelTransportSocketStart(a, watched.get(), nullptr) || !ZelTransportSocketStart(b, wildcard.get(), nullptr))
                return "start";
            if (!zeltest::Tick()) failure = "tick";
            zeltest::Shell("ip addr del 10.78.0.1/24 dev uif0");
            const bool told = zeltest::WaitFor([&] {
                // SocketClosed writes the vector from another thread, so every look at it takes
                // the receiver's mutex.
                std::lock_guard<std::mutex> lock(watched.mutex);
                return !watched.closed.empty();
            });
            if (failure.empty() && !told) failure = "SocketClosed never came";
            // Seeing the first report does not prove that it is the last, so another Tick passes
            // before the calls are counted and the wildcard socket is checked.
            if (failure.empty() && !zeltest::Tick()) failure = "tick";
            {
                std::lock_guard<std::mutex> lock(watched.mutex);
                if (failure.empty() && (watched.closed.size() != 1 || watched.closed[0] != ZEL_SOCKETSTATUS_NetworkDown))
                    failure = "SocketClosed calls: " + std::to_string(watched.closed.size());
            }
            {
                std::lock_guard<std::mutex> lock(wildcard.mutex);
                if (failure.empty() && !wildcard.closed.empty()) failure = "the wildcard socket was closed";
            }
            // SocketClosed only informs the receiver; the socket still has to be stopped and
            // destroyed by its owner.
            f.StopAndDestroy(a);
            f.StopAndDestroy(b);
        }
        return failure;
    });
    ZEL_REQUIRE_PEER(result.rfind("skip:", 0) != 0, "a network namespace of its own (root, iproute2): " << result);
    EXPECT_EQ(result, "");
}

// ---- Addresses from interfaces ----

ZelNetworkInterface Interface(const char *name, bool enabled, ZelNetworkInterfaceType type, const char *address)
{
    ZelString n;
    EXPECT_NE(ZelStringConstructCStr(&n, name, ZelAllocatorGetDefault()), nullptr);
    const ZelSocketAddress sa = Addr(address);
    ZelNetworkInterface x;
    EXPECT_NE(ZelNetworkInterfaceConstruct(&x, &n, enabled, type, &sa, nullptr, 0), nullptr);
    // The name is destructed before the interface is returned, so the interface needs its own
    // copy. The caller takes over the result and has to destruct it.
    ZelStringDestruct(&n);
    return x;
}

class TransportAddressInterfaces : public UdpTransport {
protected:
    void SetUp() override
    {
        ASSERT_NE(ZelVector_ZelNetworkInterfaceConstruct(&interfaces, ZelAllocatorGetDefault()), nullptr);
        // Rows 1 and 3 are the ones both enabled and not loopback. Tests refer to them by index,
        // so inserting or moving rows breaks the erasures below. An interface with two addresses
        // appears as two rows of the same name.
        const struct {
            const char *name;
            bool enabled;
            ZelNetworkInterfaceType type;
            const char *address;
        } rows[] = {
            {"lo", true, ZEL_NETWORKINTERFACETYPE_Loopback, "127.0.0.1:0"},
            {"eth0", true, ZEL_NETWORKINTERFACETYPE_WiredEthernet, "192.0.2.7:0"},
            {"wlan0", false, ZEL_NETWORKINTERFACETYPE_WiFi, "0.0.0.0:0"},
            {"eth0", true, ZEL_NETWORKINTERFACETYPE_WiredEthernet, "[2001:db8::7]:0"},
            {"lo", true, ZEL_NETWORKINTERFACETYPE_Loopback, "[::1]:0"},
        };
        for (const auto &r : rows) {
            ZelNetworkInterface x = Interface(r.name, r.enabled, r.type, r.address);
            ASSERT_TRUE(ZelVector_ZelNetworkInterfacePushBack(&interfaces, &x));
            // The vector holds its own copy after the push, so the local one is given back in each
            // pass.
            ZelNetworkInterfaceDestruct(&x);
        }
    }
    void TearDown() override { ZelVector_ZelNetworkInterfaceDestruct(&interfaces); }
    ZelVector_ZelNetworkInterface interfaces;
};

std::vector<std::string> Texts(const ZelVector_ZelTransportAddress &v)
{
    std::vector<std::string> out;
    for (ZelSizeT i = 0; i < ZelVector_ZelTransportAddressSize(&v); ++i) {
        char text[256];
        // The text is copied into a string at once, since the buffer is reused for the next
        // element.
        out.push_back(ZelTransportAddressAsStr(ZelVector_ZelTransportAddressAt(&v, i), text, sizeof text));
    }
    return out;
}

TEST_F(TransportAddressInterfaces, EnabledNonLoopbackInterfacesAreAppendedInOrder)
{
    UdpFixture f(1, false);
    ZelVector_ZelTransportAddress v;
    ASSERT_NE(ZelVector_ZelTransportAddressConstruct(&v, ZelAllocatorGetDefault()), nullptr);
    ZelTransportAddress kept;
    const ZelSocketAddress at = Addr("198.51.100.1:5");
    ASSERT_NE(ZelTransportAddressConstructFromSocketAddress(&kept, f.t(), &at), nullptr);
    // An element that is already there shows that the build appends and does not replace.
    ASSERT_TRUE(ZelVector_ZelTransportAddressPushBack(&v, &kept));
    ZelTransportAddressDestruct(&kept);

    ASSERT_TRUE(ZelTransportAddressBuildVectorFromNetworkInterfaces(&v, &interfaces, f.t()));
    EXPECT_EQ(Texts(v), (std::vector<std::string>{"198.51.100.1:5", "192.0.2.7:0", "[2001:db8::7]:0"}));
    // Starts at 1 to skip the element put in by hand; the checks concern the appended ones.
    for (ZelSizeT i = 1; i < ZelVector_ZelTransportAddressSize(&v); ++i) {
        const ZelTransportAddress *a = ZelVector_ZelTransportAddressAt(&v, i);
        EXPECT_EQ(ZelTransportAddressGetTransport(a), f.t());
        // An address built from an interface has neither type, priority nor foundation, and its
        // port range is the full one, so a socket opened on it may take any port.
        EXPECT_EQ(ZelTransportAddressGetType(a), nullptr);
        EXPECT_EQ(ZelTransportAddressGetPriority(a), nullptr);
        EXPECT_EQ(ZelTransportAddressGetFoundation(a), nullptr);
        EXPECT_EQ(*ZelTransportAddressGetMaxPort(a), 0xFFFF);
    }
    ZelVector_ZelTransportAddressDestruct(&v);
}

TEST_F(TransportAddressInterfaces, OnlyLoopbackAndDisabledInterfacesAppendNothing)
{
    UdpFixture f(1, false);
    // The higher index goes first: erasing element 1 before it would move the IPv6 row from 3 to
    // 2, and the wrong row would be removed.
    ZelVector_ZelNetworkInterfaceErase(&interfaces, ZelVector_ZelNetworkInterfaceAt(&interfaces, 3));
    ZelVector_ZelNetworkInterfaceErase(&interfaces, ZelVector_ZelNetworkInterfaceAt(&interfaces, 1));
    ZelVector_ZelTransportAddress v;
    ASSERT_NE(ZelVector_ZelTransportAddressConstruct(&v, ZelAllocatorGetDefault()), nullptr);
    // Having nothing to append is a success, not a failure.
    ASSERT_TRUE(ZelTransportAddressBuildVectorFromNetworkInterfaces(&v, &interfaces, f.t()));
    EXPECT_TRUE(ZelVector_ZelTransportAddressEmpty(&v));
    ZelVector_ZelTransportAddressDestruct(&v);
}

TEST_F(TransportAddressInterfaces, AFailureEmptiesTheVectorAndLeavesNothingBehind)
{
    UdpFixture f(1, false);
    std::size_t failures = 0;
    // Refuses the k-th allocation of the build for growing k, until a run has none left to refuse.
    for (std::size_t k = 1;; ++k) {
        ZelLedgerAllocator ledger;
        ZelVector_ZelTransportAddress v;
        ASSERT_NE(ZelVector_ZelTransportAddressConstruct(&v, ledger), nullptr);
        ZelTransportAddress kept;
        ASSERT_NE(ZelTransportAddressConstruct(&kept, f.t()), nullptr);
        // The text needs a block of its own from the ledger, so emptying the vector after a
        // failure has to release what its elements own as well, or the count below would not reach
        // 0.
        ASSERT_TRUE(ZelTransportAddressSetFoundation(&kept, "a foundation long enough to need its own block", ledger));
        ASSERT_TRUE(ZelVector_ZelTransportAddressPushBack(&v, &kept));
        ZelTransportAddressDestruct(&kept);
        // Set after the preparation, so k counts from the build's first allocation.
        ledger.refuseNth(k);
        if (!ZelTransportAddressBuildVectorFromNetworkInterfaces(&v, &interfaces, f.t())) {
            ++failures;
            // A failure also removes the element that was there before the call; callers cannot
            // rely on keeping the earlier contents.
            EXPECT_TRUE(ZelVector_ZelTransportAddressEmpty(&v));
        } else {
            // The element put in by hand and the two eligible rows.
            EXPECT_EQ(ZelVector_ZelTransportAddressSize(&v), 3u);
        }
        ZelVector_ZelTransportAddressDestruct(&v);
        EXPECT_EQ(ledger.outstanding(), 0u);
        // Tested after the leak check, so the run without a refusal is checked for leftovers too.
        if (ledger.refusals() == 0) break;
        // Stops the loop if refusals never cease.
        ASSERT_LT(k, 100u);
    }
    // Without at least one failed build the loop would have passed without testing the failure
    // path.
    EXPECT_GE(failures, 1u);
}

} // namespace
