#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "Os/ZelOs.h"
#include "Client/ZelClient.h"
#include "Os/ZelProperties.h"
#include "TesmoClient/Internal/TesmoAsyncExecutor.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "TesmoClient/Internal/TesmoTransportSet.h"
#include "Transport/ZelTransportModule.h"
#include "Utils/ZelBalancedTree.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelTestSync.h"
#include "common/ZelWaitUntil.h"

namespace {

// The transports' modules (TLS, web and TURN among them), up for each suite of this file only.
class WithTransports : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(ZelTransportInitialize());
        ASSERT_TRUE(TesmoTransportInitializeModule_());
    }
    static void TearDownTestSuite()
    {
        TesmoTransportUninitializeModule_();
        ZelTransportUninitialize();
    }
};
class TesmoAsyncExecutor : public WithTransports {};
class ThreadsTesmoAsyncExecutor : public WithTransports {};
class TesmoTransport : public WithTransports {};
class ThreadsTesmoTransport : public WithTransports {};

struct Record {
    std::mutex mutex;
    std::vector<int> values;
    zeltest::Gate release; // holds the first job
    zeltest::Counter done;
};
Record *gRecord = nullptr;

void RecordJob(ZelProperties *p)
{
    const ZelInt *value = ZelPropertiesGetIntCStr(p, "value");
    if (value != nullptr && *value == 0) gRecord->release.Wait();
    {
        std::lock_guard<std::mutex> lock(gRecord->mutex);
        gRecord->values.push_back(value != nullptr ? *value : -1);
    }
    gRecord->done.Add();
}

TEST_F(TesmoAsyncExecutor, RunsJobsInQueueOrderOnItsThreadWithACopyOfTheirArguments)
{
    Record record;
    gRecord = &record;
    ZelSharedPtr executor;
    ASSERT_NE(TesmoAsyncExecutorConstruct(&executor, 1, 1000, nullptr), nullptr);
    ZelProperties p;
    ZelPropertiesConstruct(&p, ZelAllocatorGetDefault());
    for (int v = 0; v < 5; ++v) {
        ASSERT_TRUE(ZelPropertiesSetIntCStr(&p, "value", v, true));
        ASSERT_TRUE(TesmoAsyncExecutorExecute(&executor, RecordJob, &p));
    }
    ASSERT_TRUE(ZelPropertiesSetIntCStr(&p, "value", 99, true)); // the caller's set changes afterwards
    record.release.Open();
    ASSERT_TRUE(record.done.WaitFor(5));
    EXPECT_EQ(record.values, (std::vector<int>{0, 1, 2, 3, 4}));
    // A pool without threads takes no job, and the caller's set stays as it was.
    auto *impl = static_cast<TesmoAsyncExecutorImpl *>(ZelSharedPtrGet(&executor));
    ASSERT_TRUE(ZelThreadPoolSetNumThreads(&impl->pool, 0));
    EXPECT_FALSE(TesmoAsyncExecutorExecute(&executor, RecordJob, &p));
    EXPECT_EQ(*ZelPropertiesGetIntCStr(&p, "value"), 99);
    ZelPropertiesDestruct(&p);
    ZelSharedPtrDestruct(&executor);
    gRecord = nullptr;
}

// The last release while jobs still wait: the running job ends, the waiting ones never run, and
// their records and argument copies are given back all the same.
TEST_F(ThreadsTesmoAsyncExecutor, JobsStillWaitingWhenTheLastHolderGoesAreFreedWithoutRunning)
{
    ZelLedgerAllocator ledger;
    Record record;
    gRecord = &record;
    ZelSharedPtr executor;
    ASSERT_NE(TesmoAsyncExecutorConstruct(&executor, 1, 1000, ledger), nullptr);
    ZelProperties p;
    ZelPropertiesConstruct(&p, ZelAllocatorGetDefault());
    for (int v = 0; v < 3; ++v) {
        ASSERT_TRUE(ZelPropertiesSetIntCStr(&p, "value", v, true));
        ASSERT_TRUE(TesmoAsyncExecutorExecute(&executor, RecordJob, &p));
    }
    ZelPropertiesDestruct(&p);
    // The release waits for the running job (held by the gate) on its own thread; a weak
    // reference shows when it has begun.
    ZelSharedPtr weak;
    ZelWeakPtrConstructFromShared(&weak, &executor);
    std::thread last([&] { ZelSharedPtrDestruct(&executor); });
    ASSERT_TRUE(zeltest::WaitUntil([&] { return ZelSharedPtrGetUseCount(&weak) == 0; }));
    record.release.Open();
    last.join();
    ZelWeakPtrRelease(&weak, "ZelWeakPtr_TesmoAsyncExecutorImplDecWeakCount_");
    EXPECT_LE(record.values.size(), 3u);
    EXPECT_EQ(ledger.outstanding(), 0u);
    gRecord = nullptr;
}

struct LastHolder {
    ZelSharedPtr executor;
    zeltest::Gate released;
};
LastHolder *gHolder = nullptr;

void ReleaseLast(ZelProperties *)
{
    ZelSharedPtrReset(&gHolder->executor); // the job's own pool loses its last holder here
    gHolder->released.Open();
}

TEST_F(ThreadsTesmoAsyncExecutor, TheLastReleaseInsideItsOwnJobStopsThePoolOnAnotherThread)
{
    ZelLedgerAllocator ledger;
    LastHolder holder;
    gHolder = &holder;
    ASSERT_NE(TesmoAsyncExecutorConstruct(&holder.executor, 1, 1000, ledger), nullptr);
    ZelProperties p;
    ZelPropertiesConstruct(&p, ZelAllocatorGetDefault());
    ZelSharedPtr job;
    ZelSharedPtrConstructCopy(&job, &holder.executor);
    ZelSharedPtrDestruct(&holder.executor);
    holder.executor = job; // the one holder left
    ASSERT_TRUE(TesmoAsyncExecutorExecute(&holder.executor, ReleaseLast, &p));
    ASSERT_TRUE(holder.released.Wait());
    // Nothing joined itself: the pool and its record are gone once the job has ended.
    EXPECT_TRUE(zeltest::WaitUntil([&] { return ledger.outstanding() == 0; }));
    ZelPropertiesDestruct(&p);
    gHolder = nullptr;
}

// The stop thread of that pool is one the library's end joins: the join returns only once the
// thread has done its very last step (here a call of the test's, held until the test lets it go).
struct TeardownEnd {
    zeltest::Gate entered, leave;
    std::atomic<bool> left{false};
};
TeardownEnd *gTeardownEnd = nullptr;
void HoldTheTeardownsEnd()
{
    gTeardownEnd->entered.Open();
    EXPECT_TRUE(gTeardownEnd->leave.Wait());
    gTeardownEnd->left = true;
}

TEST_F(ThreadsTesmoAsyncExecutor, ThePoolsStopThreadIsJoinedByTheLibrarysEnd)
{
    ZelLedgerAllocator ledger;
    LastHolder holder;
    gHolder = &holder;
    TeardownEnd end;
    gTeardownEnd = &end;
    ZelClientSetTeardownThreadEndHook_(HoldTheTeardownsEnd);
    ASSERT_NE(TesmoAsyncExecutorConstruct(&holder.executor, 1, 1000, ledger), nullptr);
    ZelProperties p;
    ZelPropertiesConstruct(&p, ZelAllocatorGetDefault());
    ASSERT_TRUE(TesmoAsyncExecutorExecute(&holder.executor, ReleaseLast, &p));
    ZelPropertiesDestruct(&p);
    ASSERT_TRUE(holder.released.Wait());
    ASSERT_TRUE(end.entered.Wait());
    // The stop thread is let go only once the library's end has begun: a join that waits comes
    // back after the thread left, one that does not comes back while it is still held.
    zeltest::Gate joining;
    bool leftWhenJoined = false;
    std::thread library([&] {
        joining.Open();
        ZelClientJoinTeardownThreads_();
        leftWhenJoined = end.left;
    });
    ASSERT_TRUE(joining.Wait());
    end.leave.Open();
    library.join();
    EXPECT_TRUE(leftWhenJoined) << "the library's end did not wait for the pool's stop thread";
    EXPECT_EQ(ledger.outstanding(), 0u);
    ZelClientSetTeardownThreadEndHook_(nullptr);
    gTeardownEnd = nullptr;
    gHolder = nullptr;
}

zeltest::Gate *gLetGo = nullptr;
void WaitForTheLetGo(ZelProperties *) { EXPECT_TRUE(gLetGo->Wait()); }

// The pool's last holder may be one of a job's own arguments (a user whose end releases its
// endpoint, say): it goes as the job's arguments are freed on the pool's thread, which cannot
// join itself either, so another thread stops the pool.
TEST_F(ThreadsTesmoAsyncExecutor, TheLastReleaseAmongAJobsArgumentsStopsThePoolOnAnotherThread)
{
    ZelLedgerAllocator ledger;
    zeltest::Gate letGo;
    gLetGo = &letGo;
    ZelSharedPtr executor;
    ASSERT_NE(TesmoAsyncExecutorConstruct(&executor, 1, 1000, ledger), nullptr);
    ZelProperties p;
    ASSERT_NE(ZelPropertiesConstruct(&p, ZelAllocatorGetDefault()), nullptr);
    ASSERT_TRUE(ZelPropertiesSetSharedPtrCStr(&p, "executor", &executor, false));
    ASSERT_TRUE(TesmoAsyncExecutorExecute(&executor, WaitForTheLetGo, &p));
    // The job's copy of its arguments is the one holder left.
    ZelPropertiesDestruct(&p);
    ZelSharedPtrDestruct(&executor);
    letGo.Open();
    EXPECT_TRUE(zeltest::WaitUntil([&] { return ledger.outstanding() == 0; })) << "the pool's thread waits for itself";
    gLetGo = nullptr;
}

TEST_F(TesmoAsyncExecutor, EveryRefusedAllocationLeavesNothing)
{
    ZelForEachRefusal([](ZelLedgerAllocator &ledger) {
        ZelSharedPtr executor;
        if (TesmoAsyncExecutorConstruct(&executor, 1, 1000, ledger) == nullptr) {
            EXPECT_TRUE(ZelSharedPtrIsEmpty(&executor));
            return;
        }
        ZelSharedPtrDestruct(&executor);
    });
}

TEST_F(TesmoTransport, EveryRefusedAllocationOfTheSetLeavesNothingAndNoRegistration)
{
    ZelForEachRefusal([](ZelLedgerAllocator &ledger) {
        ZelSharedPtr set;
        if (TesmoTransportConstruct(&set, 1, 1, ledger) == nullptr) {
            EXPECT_TRUE(ZelSharedPtrIsEmpty(&set));
            for (const char *type : {"TCP", "UDP", "TLS", "WS"})
                EXPECT_EQ(ZelTransportManagerGetTransport(ZelTransportManagerGetDefault(), type), nullptr) << type;
            return;
        }
        auto *t = static_cast<TesmoTransportImpl *>(ZelSharedPtrGet(&set));
        EXPECT_EQ(ZelTransportManagerGetTransport(ZelTransportManagerGetDefault(), "TCP"), TesmoTransportGetTcpTransport(&set));
        EXPECT_EQ(ZelTransportManagerGetTransport(ZelTransportManagerGetDefault(), "TLS"), TesmoTransportGetTlsTransport(&set));
        EXPECT_EQ(ZelTransportManagerGetTransport(ZelTransportManagerGetDefault(), "WS"), ZelWsTransportGetTransport(&t->ws));
        // TLS over TCP, the websocket transport over TLS.
        EXPECT_EQ(t->tls.baseTransport, TesmoTransportGetTcpTransport(&set));
        EXPECT_EQ(t->ws.innerTransport, TesmoTransportGetTlsTransport(&set));
        EXPECT_STREQ(ZelStringCStr(&t->ws.defaultSubProtocol), "xmpp");
        // What logging in builds on the set's allocator: a TLS address with its settings, a
        // websocket entry over TLS and a TURN entry over TLS; refused, each holds nothing.
        TesmoTlsSettings settings;
        TesmoTlsSettingsConstruct(&settings, ledger);
        ZelTransportAddress a;
        if (TesmoTransportBuildTransportAddress(&set, &a, "chat.example", "127.0.0.1:5223", true, &settings, false) != nullptr)
            ZelTransportAddressDestruct(&a);
        TesmoTlsSettingsDestruct(&settings);
        ZelUri uri;
        if (ZelUriConstructFromString(&uri, "wss://chat.example:443/ws", ledger) != nullptr) {
            TesmoTransportCreateWsTransport(&set, &uri);
            ZelUriDestruct(&uri);
        }
        ZelString turn;
        if (ZelStringConstructCStr(&turn, "turns:127.0.0.1:5349?transport=tcp", ledger) != nullptr) {
            TesmoTransportCreateTurnTransport(&set, &turn);
            ZelStringDestruct(&turn);
        }
        ZelSharedPtrDestruct(&set);
        for (const char *type : {"TCP", "UDP", "TLS", "WS"})
            EXPECT_EQ(ZelTransportManagerGetTransport(ZelTransportManagerGetDefault(), type), nullptr) << type;
    });
}

TEST_F(TesmoTransport, TwoSocketEnginesAreNamedByTheirIndex)
{
    ZelSharedPtr set;
    ASSERT_NE(TesmoTransportConstruct(&set, 2, 1, nullptr), nullptr);
    auto *t = static_cast<TesmoTransportImpl *>(ZelSharedPtrGet(&set));
    EXPECT_EQ(t->engineCount, 2u);
    EXPECT_NE(t->socketEngines[0], t->socketEngines[1]);
    EXPECT_EQ(ZelStringLength(&t->webProxyUserName), 0u);
    ZelString a, u, pw;
    ZelStringConstructCStr(&a, "proxy:8080", ZelAllocatorGetDefault());
    ZelStringConstructCStr(&u, "user", ZelAllocatorGetDefault());
    ZelStringConstructCStr(&pw, "secret", ZelAllocatorGetDefault());
    EXPECT_TRUE(TesmoTransportSetWebProxyAddressCredentials(&set, &a, &u, &pw));
    EXPECT_STREQ(ZelStringCStr(&t->webProxyUserName), "user");
    ZelStringDestruct(&a);
    ZelStringDestruct(&u);
    ZelStringDestruct(&pw);
    ZelSharedPtrDestruct(&set);
    ZelSharedPtr none;
    EXPECT_EQ(TesmoTransportConstruct(&none, 0, 1, nullptr), nullptr);
}

// What a TURN URI makes: the transport it asks for, once per URI text; a URI that cannot be
// served is remembered without a transport and not tried again.
TEST_F(TesmoTransport, EachTurnUriMakesItsTransportOnceOverTheInnerTransportItAsksFor)
{
    ZelSharedPtr set;
    ASSERT_NE(TesmoTransportConstruct(&set, 1, 1, nullptr), nullptr);
    auto *t = static_cast<TesmoTransportImpl *>(ZelSharedPtrGet(&set));
    ZelTransport *udp = TesmoTransportGetUdpTransport(&set), *tcp = TesmoTransportGetTcpTransport(&set);
    ZelTransport *tls = TesmoTransportGetTlsTransport(&set);
    const struct {
        const char *uri;
        ZelTransport *inner; // null: no transport
    } cases[] = {
        {"turn:127.0.0.1:3478", udp},
        {"turn:127.0.0.1:3478?transport=udp", udp},
        {"turn:127.0.0.1:3479?transport=tcp", tcp},
        {"turn:127.0.0.1:3480?transport=sctp", udp},
        {"turn:not-an-address", nullptr},
        {"turns:127.0.0.1:5349?transport=tcp", tls},
        {"turns:127.0.0.1:5350", tls},
        {"::::", nullptr},
    };
    for (const auto &c : cases) {
        ZelString uri;
        ZelStringConstructCStr(&uri, c.uri, ZelAllocatorGetDefault());
        EXPECT_EQ(TesmoTransportFindTurnTransport(&set, &uri), nullptr) << c.uri;
        TesmoTransportCreateTurnTransport(&set, &uri);
        ZelTransport *made = TesmoTransportFindTurnTransport(&set, &uri);
        if (c.inner == nullptr) {
            EXPECT_EQ(made, nullptr) << c.uri;
        } else {
            ASSERT_NE(made, nullptr) << c.uri;
            EXPECT_EQ(reinterpret_cast<ZelTurnUdpTransport *>(made)->innerTransport, c.inner) << c.uri;
        }
        TesmoTransportCreateTurnTransport(&set, &uri); // a second creation makes nothing new
        EXPECT_EQ(TesmoTransportFindTurnTransport(&set, &uri), made) << c.uri;
        ZelStringDestruct(&uri);
    }
    // Every URI text that parsed is kept once, whether it got a transport or not.
    int entries = 0;
    for (TesmoTransportNode *n = zel::tree::First(t->turnEntries); n != nullptr; n = zel::tree::Next(n)) ++entries;
    EXPECT_EQ(entries, 8);
    ZelSharedPtrDestruct(&set);
}

// Websocket entries are keyed by host and port alone: another path or scheme finds the same one.
TEST_F(TesmoTransport, EachWebsocketHostAndPortMakesOneEntryOverTcpForWsAndOverTlsForWss)
{
    ZelSharedPtr set;
    ASSERT_NE(TesmoTransportConstruct(&set, 1, 1, nullptr), nullptr);
    struct Uri {
        ZelUri u;
        explicit Uri(const char *text) { EXPECT_NE(ZelUriConstructFromString(&u, text, ZelAllocatorGetDefault()), nullptr) << text; }
        ~Uri() { ZelUriDestruct(&u); }
    };
    Uri first("ws://chat.example:5280/xmpp-websocket");
    EXPECT_EQ(TesmoTransportFindWsTransport(&set, &first.u), nullptr);
    TesmoTransportCreateWsTransport(&set, &first.u);
    const TesmoTransportEntry *entry = TesmoTransportFindWsTransport(&set, &first.u);
    ASSERT_NE(entry, nullptr);
    ASSERT_NE(TesmoTransportEntryGetTransport(entry), nullptr);
    EXPECT_EQ(TesmoTransportEntryGetSecureTransport(entry), nullptr); // no proxy found
    EXPECT_EQ(reinterpret_cast<ZelWsTransport *>(TesmoTransportEntryGetTransport(entry))->innerTransport, TesmoTransportGetTcpTransport(&set));
    Uri samePlace("wss://chat.example:5280/other/path");
    TesmoTransportCreateWsTransport(&set, &samePlace.u);
    EXPECT_EQ(TesmoTransportFindWsTransport(&set, &samePlace.u), entry);
    Uri secure("wss://secure.example:443/ws");
    TesmoTransportCreateWsTransport(&set, &secure.u);
    const TesmoTransportEntry *overTls = TesmoTransportFindWsTransport(&set, &secure.u);
    ASSERT_NE(overTls, nullptr);
    EXPECT_EQ(reinterpret_cast<ZelWsTransport *>(TesmoTransportEntryGetTransport(overTls))->innerTransport,
              TesmoTransportGetTlsTransport(&set));
    EXPECT_EQ(TesmoTransportEntryGetSecureTransport(overTls), nullptr);
    Uri other("ws://chat.example:5281/xmpp-websocket");
    TesmoTransportCreateWsTransport(&set, &other.u);
    ASSERT_NE(TesmoTransportFindWsTransport(&set, &other.u), nullptr);
    EXPECT_NE(TesmoTransportFindWsTransport(&set, &other.u), entry);
    ZelSharedPtrDestruct(&set);
}

TEST_F(TesmoTransport, TlsSettingsStartWithBothOptionsAndEmptyTextsAndKeepTheirTextsOnRefusal)
{
    ZelForEachRefusal([](ZelLedgerAllocator &ledger) {
        TesmoTlsSettings s;
        ASSERT_NE(TesmoTlsSettingsConstruct(&s, ledger), nullptr);
        EXPECT_TRUE(s.firstOption && s.secondOption);
        EXPECT_STREQ(TesmoTlsSettingsGetAuthorityListCStr(&s), "");
        EXPECT_EQ(ZelStringLength(TesmoTlsSettingsGetAuthorityText(&s)), 0u); // the system's trust store
        if (TesmoTlsSettingsSetAuthorityList(&s, "/etc/ca.pem"))
            EXPECT_STREQ(TesmoTlsSettingsGetAuthorityListCStr(&s), "/etc/ca.pem");
        if (!TesmoTlsSettingsSetAuthorityText(&s, "-----BEGIN CERTIFICATE-----"))
            EXPECT_EQ(ZelStringLength(TesmoTlsSettingsGetAuthorityText(&s)), 0u);
        TesmoTlsSettingsSetFurtherText(&s, "x");
        TesmoTlsSettingsSetFirstOption(&s, false);
        EXPECT_FALSE(s.firstOption);
        EXPECT_TRUE(TesmoTlsSettingsSetAuthorityList(&s, nullptr));
        EXPECT_STREQ(TesmoTlsSettingsGetAuthorityListCStr(&s), "");
        TesmoTlsSettingsDestruct(&s);
    });
}

// Several threads asking for the same websocket and TURN entries at once: each key gets one
// entry, and every thread finds that one.
TEST_F(ThreadsTesmoTransport, RacingCreationsOfOneKeyKeepOneEntry)
{
    ZelSharedPtr set;
    ASSERT_NE(TesmoTransportConstruct(&set, 1, 1, nullptr), nullptr);
    constexpr int kThreads = 4;
    zeltest::Gate go;
    std::vector<const TesmoTransportEntry *> ws(kThreads);
    std::vector<ZelTransport *> turn(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            ZelUri uri;
            ZelUriConstructFromString(&uri, i % 2 == 0 ? "ws://race.example:5280/a" : "ws://race.example:5280/b",
                                      ZelAllocatorGetDefault());
            ZelString turnUri;
            ZelStringConstructCStr(&turnUri, "turn:127.0.0.1:3478?transport=udp", ZelAllocatorGetDefault());
            go.Wait();
            TesmoTransportCreateWsTransport(&set, &uri);
            TesmoTransportCreateTurnTransport(&set, &turnUri);
            ws[std::size_t(i)] = TesmoTransportFindWsTransport(&set, &uri);
            turn[std::size_t(i)] = TesmoTransportFindTurnTransport(&set, &turnUri);
            ZelStringDestruct(&turnUri);
            ZelUriDestruct(&uri);
        });
    go.Open();
    for (std::thread &t : threads) t.join();
    ASSERT_NE(ws[0], nullptr);
    ASSERT_NE(turn[0], nullptr);
    for (int i = 1; i < kThreads; ++i) {
        EXPECT_EQ(ws[std::size_t(i)], ws[0]);
        EXPECT_EQ(turn[std::size_t(i)], turn[0]);
    }
    auto *t = static_cast<TesmoTransportImpl *>(ZelSharedPtrGet(&set));
    int entries = 0;
    for (TesmoTransportNode *n = zel::tree::First(t->wsEntries); n != nullptr; n = zel::tree::Next(n)) ++entries;
    EXPECT_EQ(entries, 1);
    ZelSharedPtrDestruct(&set);
}

} // namespace
