#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>

#include "Os/ZelLog.h"
#include "Os/ZelMemory.h"
#include "Transport/ZelTransport.h"
#include "Transport/ZelTransportAddress.h"
#include "common/ZelFakeTransport.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"

namespace {

// A table seen as its array of slots, to check that a constructor stored each argument where it belongs.
template <class Table>
void ExpectSlotsInOrder(const Table &table, std::size_t count)
{
    ASSERT_EQ(sizeof(Table), count * sizeof(void *));
    void *slots[32];
    std::memcpy(slots, &table, sizeof table);
    for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(reinterpret_cast<std::uintptr_t>(slots[i]), i + 1) << "slot " << i;
}

template <class Fn>
Fn Marker(std::uintptr_t n)
{
    return reinterpret_cast<Fn>(n);
}

TEST(TransportTables, ConstructorsStoreEachOperationInItsSlot)
{
    ZelTransportPlugIn t;
    EXPECT_EQ(ZelTransportPlugInConstruct(
                  &t, Marker<ZelTransportCreateSocketFn>(1), Marker<ZelTransportCreateSocketPairFn>(2),
                  Marker<ZelTransportDestroySocketFn>(3), Marker<ZelTransportConstructAddressFn>(4),
                  Marker<ZelTransportConstructAddressFromSocketAddressFn>(5),
                  Marker<ZelTransportConstructAddressFromStringFn>(6), Marker<ZelTransportCopyAddressPlugInDataFn>(7),
                  Marker<ZelTransportDestructAddressPlugInDataFn>(8), Marker<ZelTransportGetAddressStringFn>(9),
                  Marker<ZelTransportGetTextFn>(10), Marker<ZelTransportGetTextFn>(11), Marker<ZelTransportGetBoolFn>(12),
                  Marker<ZelTransportGetBoolFn>(13), Marker<ZelTransportGetBoolFn>(14), Marker<ZelTransportGetBoolFn>(15)),
              &t);
    ExpectSlotsInOrder(t, 15);
    EXPECT_EQ(t.GetType, Marker<ZelTransportGetTextFn>(10));
    EXPECT_EQ(t.IsRelayed, Marker<ZelTransportGetBoolFn>(15));

    ZelTransportSocketPlugIn s;
    EXPECT_EQ(ZelTransportSocketPlugInConstruct(
                  &s, Marker<ZelTransportSocketStartFn>(1), Marker<ZelTransportSocketStartAsyncFn>(2),
                  Marker<ZelTransportSocketStopFn>(3), Marker<ZelTransportSocketCreateConnectionFn>(4),
                  Marker<ZelTransportSocketDestroyConnectionFn>(5), Marker<ZelTransportSocketGetLocalAddressFn>(6),
                  Marker<ZelTransportSocketGetIntFn>(7), Marker<ZelTransportSocketSetIntFn>(8),
                  Marker<ZelTransportSocketGetIntFn>(9), Marker<ZelTransportSocketSetIntFn>(10),
                  Marker<ZelTransportSocketGetIntFn>(11), Marker<ZelTransportSocketSetIntFn>(12),
                  Marker<ZelTransportSocketIsAddressSupportedFn>(13)),
              &s);
    ExpectSlotsInOrder(s, 13);
    EXPECT_EQ(s.IsAddressSupported, Marker<ZelTransportSocketIsAddressSupportedFn>(13));

    ZelTransportConnectionPlugIn c;
    EXPECT_EQ(ZelTransportConnectionPlugInConstruct(
                  &c, Marker<ZelTransportConnectionGetStatusFn>(1), Marker<ZelTransportConnectionShutDownFn>(2),
                  Marker<ZelTransportConnectionSendFn>(3), Marker<ZelTransportConnectionSendMsgFn>(4),
                  Marker<ZelTransportConnectionGetAddressFn>(5), Marker<ZelTransportConnectionGetAddressFn>(6),
                  Marker<ZelTransportConnectionGetRemoteAddressStrFn>(7), Marker<ZelTransportConnectionGetIntFn>(8),
                  Marker<ZelTransportConnectionSetIntFn>(9), Marker<ZelTransportConnectionGetIntFn>(10),
                  Marker<ZelTransportConnectionSetIntFn>(11), Marker<ZelTransportConnectionGetIntFn>(12),
                  Marker<ZelTransportConnectionSetIntFn>(13), Marker<ZelTransportConnectionGetBoolFn>(14),
                  Marker<ZelTransportConnectionSetBoolFn>(15), Marker<ZelTransportConnectionGetBoolFn>(16),
                  Marker<ZelTransportConnectionSetBoolFn>(17)),
              &c);
    ExpectSlotsInOrder(c, 17);
    EXPECT_EQ(c.Send, Marker<ZelTransportConnectionSendFn>(3));

    ZelTransportReceiverPlugIn r;
    EXPECT_EQ(ZelTransportReceiverPlugInConstruct(
                  &r, Marker<ZelTransportReceiverNewConnectionFn>(1), Marker<ZelTransportReceiverStartCompleteFn>(2),
                  Marker<ZelTransportReceiverSocketClosedFn>(3), Marker<ZelTransportReceiverConnectCompleteFn>(4),
                  Marker<ZelTransportReceiverConnectionClosedFn>(5), Marker<ZelTransportReceiverProcessDataFn>(6),
                  Marker<ZelTransportReceiverProcessPacketFn>(7)),
              &r);
    ExpectSlotsInOrder(r, 7);
    EXPECT_EQ(r.ProcessPacket, Marker<ZelTransportReceiverProcessPacketFn>(7));
}

// ---- Transport manager ----

class TransportManager : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelLogInitialize());
        ASSERT_TRUE(ZelMallocAllocatorInitialize());
        ASSERT_TRUE(ZelTransportManagerInitialize());
    }
    void TearDown() override
    {
        ZelTransportManagerUninitialize();
        ZelMallocAllocatorUninitialize();
    }
};

TEST_F(TransportManager, RegistersLooksUpAndUnregistersByTypeText)
{
    ZelLogCapture cap("all@ZelTransportManager");
    ZelLedgerAllocator ledger;
    ZelTransportManager m;
    ASSERT_EQ(ZelTransportManagerConstruct(&m, ledger), &m);
    ZelFakeTransport udp("UDP", "UDP"), tcp("TCP", "TCP"), otherTcp("TCP", "Other TCP");

    EXPECT_TRUE(ZelTransportManagerRegisterTransport(&m, udp.transport()));
    EXPECT_TRUE(ZelTransportManagerRegisterTransport(&m, tcp.transport()));
    EXPECT_EQ(ZelTransportManagerGetTransport(&m, "UDP"), udp.transport());
    EXPECT_EQ(ZelTransportManagerGetTransport(&m, "TCP"), tcp.transport());
    EXPECT_TRUE(cap.records.empty());

    // A second transport of a registered type is refused; the first stays in force.
    EXPECT_FALSE(ZelTransportManagerRegisterTransport(&m, otherTcp.transport()));
    EXPECT_EQ(cap.Count("Transport TCP already registered."), 1u);
    EXPECT_EQ(ZelTransportManagerGetTransport(&m, "TCP"), tcp.transport());
    ZelTransportManagerUnregisterTransport(&m, otherTcp.transport());
    EXPECT_EQ(cap.Count("Unregister failed: Not the transport registered for type TCP"), 1u);
    EXPECT_EQ(ZelTransportManagerGetTransport(&m, "TCP"), tcp.transport());

    // Lookups match the type text exactly.
    EXPECT_EQ(ZelTransportManagerGetTransport(&m, "tcp"), nullptr);
    EXPECT_EQ(ZelTransportManagerGetTransport(&m, "TLS"), nullptr);
    EXPECT_EQ(cap.Count("No transport registered for type tcp"), 1u);
    EXPECT_EQ(cap.Count("No transport registered for type TLS"), 1u);

    ZelTransportManagerUnregisterTransport(&m, tcp.transport());
    EXPECT_EQ(ZelTransportManagerGetTransport(&m, "TCP"), nullptr);
    ZelTransportManagerUnregisterTransport(&m, tcp.transport());
    EXPECT_EQ(cap.Count("Unregister failed: type TCP not registered"), 1u);
    // Now the other one may take the type.
    EXPECT_TRUE(ZelTransportManagerRegisterTransport(&m, otherTcp.transport()));
    EXPECT_EQ(ZelTransportManagerGetTransport(&m, "TCP"), otherTcp.transport());

    for (const auto &r : cap.records) {
        const bool isError = r.message.rfind("No transport", 0) == 0;
        EXPECT_EQ(r.level, isError ? ZEL_LOGLEVEL_ERROR : ZEL_LOGLEVEL_WARNING) << r.message;
        EXPECT_EQ(r.file, "Transport/ZelTransport");
    }
    ZelTransportManagerDestruct(&m);
}

TEST_F(TransportManager, RefusedAllocationsLeaveTheRegistryAsItWas)
{
    ZelForEachRefusal([](ZelLedgerAllocator &ledger) {
        ZelTransportManager m;
        if (ZelTransportManagerConstruct(&m, ledger) == nullptr) return;
        ZelTransportManagerDestruct(&m);
    });

    // Each request of a registration refused in turn: the key copy failing ends silently, the
    // insertion failing is logged; either way the registry keeps what it had.
    ZelLogCapture cap("all@ZelTransportManager");
    ZelFakeTransport udp("UDP", "UDP"), tcp("TCP", "TCP");
    ZelLedgerAllocator ledger;
    ZelTransportManager m;
    ASSERT_NE(ZelTransportManagerConstruct(&m, ledger), nullptr);
    ASSERT_TRUE(ZelTransportManagerRegisterTransport(&m, udp.transport()));
    std::size_t k = 1, failures = 0;
    for (; k < 100; ++k) {
        ledger.refuseNth(k);
        bool ok = ZelTransportManagerRegisterTransport(&m, tcp.transport());
        ledger.refuseNone();
        if (ok) break;
        ++failures;
        EXPECT_EQ(ZelUnordered_ZelString__ZelVoidPtrSize(&m.registry), 1u);
        EXPECT_EQ(ZelTransportManagerGetTransport(&m, "UDP"), udp.transport());
    }
    EXPECT_GE(failures, 2u); // the key, then the node
    EXPECT_EQ(cap.Count("Could not register transport TCP"), failures - 1);
    EXPECT_EQ(ZelTransportManagerGetTransport(&m, "TCP"), tcp.transport());
    ZelTransportManagerDestruct(&m);
}

TEST_F(TransportManager, ProcessWideManagerLivesBetweenInitialiseAndUninitialise)
{
    ZelTransportManager *m = ZelTransportManagerGetDefault();
    ASSERT_NE(m, nullptr);
    EXPECT_NE(ZelLogCategoryFind("ZelTransportManager"), -1);
    ZelFakeTransport tcp("TCP", "TCP");
    EXPECT_TRUE(ZelTransportManagerRegisterTransport(m, tcp.transport()));
    EXPECT_EQ(ZelTransportManagerGetTransport(ZelTransportManagerGetDefault(), "TCP"), tcp.transport());
    ZelTransportManagerUninitialize();
    EXPECT_EQ(ZelTransportManagerGetDefault(), nullptr);
    ASSERT_TRUE(ZelTransportManagerInitialize());
    EXPECT_EQ(ZelTransportManagerGetTransport(ZelTransportManagerGetDefault(), "TCP"), nullptr);
}

// ---- Synchronous start ----

// A socket whose start behaviour a test chooses.
struct ScriptedSocket {
    ZelTransportSocket base;
    ZelTransportSocketPlugIn table;
    int startCalls = 0, asyncCalls = 0;
    ZelInt completed = ZEL_TRANSPORT_COMPLETED_Done;
    bool result = true;
    std::thread completer;
    ZelTransportReceiver *receiver = nullptr;
    bool completionSuccess = false;
    ZelSocketStatus completionStatus = ZEL_SOCKETSTATUS_NetworkDown;
    std::atomic<int> waitingAfterCompletion{-1};

    static ScriptedSocket *Of(ZelTransportSocket *s) { return reinterpret_cast<ScriptedSocket *>(s); }
    static ZelBool Start(ZelTransportSocket *s, ZelTransportReceiver *, ZelSocketStatus *status)
    {
        Of(s)->startCalls++;
        *status = ZEL_SOCKETSTATUS_AddressInUse;
        return false;
    }
    static ZelBool StartAsync(ZelTransportSocket *s, ZelTransportReceiver *r, ZelInt *completed, ZelSocketStatus *status)
    {
        ScriptedSocket *self = Of(s);
        self->asyncCalls++;
        self->receiver = r;
        *completed = self->completed;
        *status = ZEL_SOCKETSTATUS_Ok;
        if (self->completed == ZEL_TRANSPORT_COMPLETED_Pending) {
            const bool awaited = __atomic_load_n(&self->base.waitingForStart, __ATOMIC_SEQ_CST) != 0;
            self->completer = std::thread([self, awaited] {
                // Favours a starter already blocked in its semaphore, a wait that shows nowhere
                // outside; completing before it blocks gives the same results. Nobody awaits the
                // start made by calling StartAsync directly, so that one completes at once.
                if (awaited) std::this_thread::sleep_for(std::chrono::milliseconds(20));
                ZelTransportSocketStartComplete(&self->base, self->receiver, self->completionSuccess,
                                                self->completionStatus);
                // Read at once, before the woken starter can have done anything.
                self->waitingAfterCompletion = __atomic_load_n(&self->base.waitingForStart, __ATOMIC_SEQ_CST);
            });
        } else if (self->result) {
            ZelTransportSocketStartDelivering(&self->base);
        }
        return self->result;
    }
    explicit ScriptedSocket(bool withAsync)
    {
        std::memset(&table, 0, sizeof table);
        table.Start = Start;
        table.StartAsync = withAsync ? StartAsync : nullptr;
        EXPECT_NE(ZelTransportSocketConstructBase(&base, &table), nullptr);
    }
    ~ScriptedSocket()
    {
        if (completer.joinable()) completer.join();
        ZelTransportSocketDestructBase(&base);
    }
};
static_assert(offsetof(ScriptedSocket, base) == 0);

struct StartReceiver {
    ZelTransportReceiver table;
    ZelTransportReceiverPlugIn plugIn;
    int completions = 0;
    bool success = true;
    ZelSocketStatus status = ZEL_SOCKETSTATUS_Ok;
    static void StartComplete(ZelTransportReceiver *r, ZelTransportSocket *, ZelBool success, ZelSocketStatus status)
    {
        auto *self = reinterpret_cast<StartReceiver *>(r);
        self->completions++;
        self->success = success;
        self->status = status;
    }
    StartReceiver()
    {
        ZelTransportReceiverPlugInConstruct(&plugIn, nullptr, StartComplete, nullptr, nullptr, nullptr, nullptr, nullptr);
        table = &plugIn;
    }
};

TEST(TransportSocketStart, WithoutStartAsyncUsesStart)
{
    ScriptedSocket s(false);
    StartReceiver r;
    ZelSocketStatus status = ZEL_SOCKETSTATUS_Ok;
    EXPECT_FALSE(ZelTransportSocketStart(&s.base, &r.table, &status));
    EXPECT_EQ(status, ZEL_SOCKETSTATUS_AddressInUse);
    EXPECT_EQ(s.startCalls, 1);
    // The status may be left out.
    EXPECT_FALSE(ZelTransportSocketStart(&s.base, &r.table, nullptr));
}

TEST(TransportSocketStart, ImmediateCompletionReturnsAtOnce)
{
    ScriptedSocket s(true);
    StartReceiver r;
    ZelSocketStatus status = ZEL_SOCKETSTATUS_Miscellaneous;
    EXPECT_TRUE(ZelTransportSocketStart(&s.base, &r.table, &status));
    EXPECT_EQ(status, ZEL_SOCKETSTATUS_Ok);
    EXPECT_EQ(s.asyncCalls, 1);
    EXPECT_EQ(s.startCalls, 0);
    EXPECT_EQ(s.base.waitingForStart, 0);
    // The semaphore was not touched: a later completion nobody awaits goes to the receiver.
    ZelTransportSocketStartComplete(&s.base, &r.table, true, ZEL_SOCKETSTATUS_Ok);
    EXPECT_EQ(r.completions, 1);
    EXPECT_TRUE(r.success);
}

TEST(ThreadsTransportSocketStart, PendingStartWaitsForTheTransportsCompletion)
{
    ScriptedSocket s(true);
    s.completed = ZEL_TRANSPORT_COMPLETED_Pending;
    StartReceiver r;
    ZelSocketStatus status = ZEL_SOCKETSTATUS_Ok;
    EXPECT_FALSE(ZelTransportSocketStart(&s.base, &r.table, &status));
    EXPECT_EQ(status, ZEL_SOCKETSTATUS_NetworkDown);
    // The completion went to the waiting starter, not to the receiver.
    EXPECT_EQ(r.completions, 0);
    EXPECT_EQ(s.base.waitingForStart, 0);
    s.completer.join();

    // A pending start that nobody awaits is reported through the receiver.
    ZelInt completed = 0;
    EXPECT_TRUE(s.base.plugIn->StartAsync(&s.base, &r.table, &completed, &status));
    EXPECT_EQ(completed, ZEL_TRANSPORT_COMPLETED_Pending);
    s.completer.join();
    EXPECT_EQ(r.completions, 1);
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.status, ZEL_SOCKETSTATUS_NetworkDown);
}

TEST(ThreadsTransportSocketStart, PendingCompletionEndsTheWaitBeforeWakingTheStarter)
{
    // Once woken, the starter reads the result and leaves the socket alone: the completion itself
    // clears the flag, so a later completion nobody awaits reaches the receiver.
    ScriptedSocket s(true);
    s.completed = ZEL_TRANSPORT_COMPLETED_Pending;
    s.completionSuccess = true;
    s.completionStatus = ZEL_SOCKETSTATUS_Ok;
    StartReceiver r;
    ZelSocketStatus status = ZEL_SOCKETSTATUS_Miscellaneous;
    EXPECT_TRUE(ZelTransportSocketStart(&s.base, &r.table, &status));
    EXPECT_EQ(status, ZEL_SOCKETSTATUS_Ok);
    s.completer.join();
    EXPECT_EQ(s.waitingAfterCompletion.load(), 0);
    EXPECT_EQ(r.completions, 0);
    ZelTransportSocketStartComplete(&s.base, &r.table, false, ZEL_SOCKETSTATUS_Miscellaneous);
    EXPECT_EQ(r.completions, 1);
}

// A transport whose start completes at once and delivers to the receiver before StartAsync has
// even returned, from its own thread; the receiver destroys the socket in that first callback.
// This is the worst interleaving a real engine can produce: the synchronous start must not touch
// the socket once StartAsync returned.
struct EagerSocket {
    ZelTransportSocket base;
    static ZelBool StartAsync(ZelTransportSocket *s, ZelTransportReceiver *r, ZelInt *completed, ZelSocketStatus *status)
    {
        *completed = ZEL_TRANSPORT_COMPLETED_Done;
        *status = ZEL_SOCKETSTATUS_Ok;
        ZelTransportSocketStartDelivering(s);
        std::thread([s, r] { (*r)->SocketClosed(r, s, ZEL_SOCKETSTATUS_NetworkDown); }).join();
        return true;
    }
    static const ZelTransportSocketPlugIn *Table()
    {
        static ZelTransportSocketPlugIn table = [] {
            ZelTransportSocketPlugIn t;
            std::memset(&t, 0, sizeof t);
            t.StartAsync = StartAsync;
            return t;
        }();
        return &table;
    }
};

struct DestroyingReceiver {
    ZelTransportReceiver table;
    ZelTransportReceiverPlugIn plugIn;
    std::atomic<int> destroyed{0};
    static void SocketClosed(ZelTransportReceiver *r, ZelTransportSocket *s, ZelSocketStatus)
    {
        ZelTransportSocketDestructBase(s);
        delete reinterpret_cast<EagerSocket *>(s);
        reinterpret_cast<DestroyingReceiver *>(r)->destroyed.fetch_add(1);
    }
    DestroyingReceiver()
    {
        ZelTransportReceiverPlugInConstruct(&plugIn, nullptr, nullptr, SocketClosed, nullptr, nullptr, nullptr, nullptr);
        table = &plugIn;
    }
};

TEST(ThreadsTransportSocketStart, AReceiverMayDestroyTheSocketBeforeTheStartReturns)
{
    DestroyingReceiver r;
    auto *s = new EagerSocket;
    ASSERT_NE(ZelTransportSocketConstructBase(&s->base, EagerSocket::Table()), nullptr);
    ZelSocketStatus status = ZEL_SOCKETSTATUS_Miscellaneous;
    // Under AddressSanitizer a store to the freed socket after StartAsync would fail here.
    EXPECT_TRUE(ZelTransportSocketStart(&s->base, &r.table, &status));
    EXPECT_EQ(status, ZEL_SOCKETSTATUS_Ok);
    EXPECT_EQ(r.destroyed.load(), 1);
}

TEST(TransportSocketStart, FailedAsyncStartDoesNotWait)
{
    ScriptedSocket s(true);
    s.completed = ZEL_TRANSPORT_COMPLETED_Failed;
    s.result = false;
    StartReceiver r;
    EXPECT_FALSE(ZelTransportSocketStart(&s.base, &r.table, nullptr));
    EXPECT_EQ(s.base.waitingForStart, 0);
}

} // namespace
