// Transactions and the transaction table: the time-out on the virtual clock, destruction that
// stops the timer (also from the expiry itself and while the expiry runs on another thread), the
// table's uniqueness, lookup and removal across growth, and refused allocations.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "ConferenceServer/ContactMgr/ZelCsContactMgrTransactionTable.h"
#include "Os/ZelMemory.h"
#include "Os/ZelOs.h"
#include "Os/ZelTimerLoop.h"
#include "Utils/ZelUtils.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelTestSync.h"
#include "common/ZelVirtualClock.h"

namespace cscontactmgr_transaction_test {
namespace {

constexpr ZelTime kSecond = 1000000000;

class Runtime : public ::testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_TRUE(ZelUtilsInitialize());
        ASSERT_TRUE(ZelOsInitialize());
    }
    void TearDown() override
    {
        ZelOsUninitialize();
        ZelUtilsUninitialize();
    }
};
const auto *const kRuntime = ::testing::AddGlobalTestEnvironment(new Runtime);

// The expiries seen: transaction and contact of each.
struct Expiries {
    struct Seen {
        ZelCsContactMgrTransaction *transaction;
        ZelCsContactMgrContact *contact;
    };
    std::vector<Seen> seen;
    bool destroyInside = false;
};
Expiries *gExpiries = nullptr;

void Record(ZelCsContactMgrTransaction *t, ZelCsContactMgrContact *contact)
{
    gExpiries->seen.push_back({t, contact});
    if (gExpiries->destroyInside) ZelCsContactMgrTransactionDestroy(t);
}

ZelCsContactMgrContact *FakeContact(int *p) { return reinterpret_cast<ZelCsContactMgrContact *>(p); }

// A bare timer manager run by hand on the virtual clock.
class Transactions : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(ZelTimerManagerConstruct(&tm_, 4, 1, ZelAllocatorGetDefault()), nullptr);
        ZelTimerManagerRegisterFirstExpiryCallback(&tm_, 0, [](ZelTimerManager *, void *, ZelTime) {}, nullptr);
        gExpiries = &expiries_;
    }
    void TearDown() override
    {
        gExpiries = nullptr;
        ZelTimerManagerDestruct(&tm_);
    }
    zeltest::VirtualClock clock_;
    ZelTimerManager tm_;
    Expiries expiries_;
    int contact_ = 0;
};

// Refused arguments, then a transaction that keeps the owner's values and expires exactly once
// at its time-out with itself and its contact; one destroyed before its time never expires.
TEST_F(Transactions, ExpireOnceAtTheirTimeOutUnlessDestroyed)
{
    ZelLedgerAllocator ledger;
    ZelCsContactMgrContact *contact = FakeContact(&contact_);
    const struct {
        ZelTime timeout;
        ZelCsContactMgrTransactionTimedOutFn fn;
        ZelTimerManager *tm;
        ZelAllocator *a;
    } refused[] = {
        {0, Record, &tm_, ledger}, {-1, Record, &tm_, ledger}, {INT64_MIN, Record, &tm_, ledger},
        {kSecond, nullptr, &tm_, ledger}, {kSecond, Record, nullptr, ledger}, {kSecond, Record, &tm_, nullptr},
    };
    for (const auto &r : refused) EXPECT_EQ(ZelCsContactMgrTransactionCreate(1, 2, nullptr, r.timeout, r.fn, r.tm, contact, r.a), nullptr);
    EXPECT_EQ(ledger.requests(), 0u);

    int data = 0;
    ZelCsContactMgrTransaction *t = ZelCsContactMgrTransactionCreate(4000000000u, -7, &data, 8 * kSecond, Record, &tm_, contact, ledger);
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(ledger.owns(t));
    EXPECT_EQ(t->requestNum, 4000000000u);
    EXPECT_EQ(t->requestType, -7);
    EXPECT_EQ(t->requestData, &data);
    EXPECT_EQ(t->contact, contact);
    EXPECT_FALSE(t->completed);
    EXPECT_EQ(t->tableNode.node, nullptr);
    EXPECT_EQ(t->timedOut, &Record);
    ZelCsContactMgrTransaction *early = ZelCsContactMgrTransactionCreate(5, 0, nullptr, kSecond, Record, &tm_, contact, ledger);
    ASSERT_NE(early, nullptr);
    ZelCsContactMgrTransactionDestroy(early);

    clock_.RunFor(&tm_, 8 * kSecond - 1);
    EXPECT_TRUE(expiries_.seen.empty());
    clock_.RunFor(&tm_, 1);
    ASSERT_EQ(expiries_.seen.size(), 1u);
    EXPECT_EQ(expiries_.seen[0].transaction, t);
    EXPECT_EQ(expiries_.seen[0].contact, contact);
    clock_.RunFor(&tm_, 60 * kSecond);
    EXPECT_EQ(expiries_.seen.size(), 1u);
    ZelCsContactMgrTransactionDestroy(t);
    ZelCsContactMgrTransactionDestroy(nullptr);
    EXPECT_EQ(ledger.outstanding(), 0u);
}

// The expiry may end its own transaction, as a time-out's cancel does on the timer thread.
TEST_F(Transactions, ExpiryMayDestroyItsOwnTransaction)
{
    ZelLedgerAllocator ledger;
    expiries_.destroyInside = true;
    for (ZelUint32 n = 0; n < 3; ++n)
        ASSERT_NE(ZelCsContactMgrTransactionCreate(n, 0, nullptr, (n + 1) * kSecond, Record, &tm_, nullptr, ledger), nullptr);
    clock_.RunFor(&tm_, 3 * kSecond);
    EXPECT_EQ(expiries_.seen.size(), 3u);
    EXPECT_EQ(ledger.outstanding(), 0u);
}

// A refused record, or a refused start of its timer, leaves nothing behind.
TEST_F(Transactions, RefusedAllocationsLeaveNothingBehind)
{
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelTimerManager tm;
        if (ZelTimerManagerConstruct(&tm, 0, 1, ledger) == nullptr) return;
        ZelTimerManagerRegisterFirstExpiryCallback(&tm, 0, [](ZelTimerManager *, void *, ZelTime) {}, nullptr);
        ZelCsContactMgrTransaction *t = ZelCsContactMgrTransactionCreate(1, 0, nullptr, kSecond, Record, &tm, nullptr, ledger);
        ZelCsContactMgrTransactionDestroy(t);
        ZelTimerManagerDestruct(&tm);
    });
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelCsContactMgrTransactionTable table;
        if (ZelCsContactMgrTransactionTableConstruct(&table, ledger) == nullptr) return;
        std::vector<ZelCsContactMgrTransaction *> added;
        for (ZelUint32 n = 0; n < 40; ++n) {
            ZelCsContactMgrTransaction *t = ZelCsContactMgrTransactionCreate(n, 0, nullptr, kSecond, Record, &tm_, nullptr,
                                                                             ZelAllocatorGetDefault());
            ASSERT_NE(t, nullptr);
            if (ZelCsContactMgrTransactionTableAdd(&table, t)) {
                added.push_back(t);
            } else {
                // Refused: the table as it was, the transaction in none.
                EXPECT_EQ(t->tableNode.node, nullptr);
                EXPECT_EQ(ZelCsContactMgrTransactionTableFind(&table, n), nullptr);
                ZelCsContactMgrTransactionDestroy(t);
            }
        }
        for (ZelCsContactMgrTransaction *t : added) {
            EXPECT_EQ(ZelCsContactMgrTransactionTableFind(&table, t->requestNum), t);
            EXPECT_TRUE(ZelCsContactMgrTransactionTableRemove(&table, t));
            ZelCsContactMgrTransactionDestroy(t);
        }
        ZelCsContactMgrTransactionTableDestruct(&table);
    });
}

// One transaction per request number; lookup and removal stay right while the table grows past
// its 17 buckets; the first transaction walks the table empty; a transaction of another table,
// or one removed already, is refused.
TEST_F(Transactions, TableKeepsOneTransactionPerRequestNumber)
{
    ZelLedgerAllocator ledger;
    ZelCsContactMgrTransactionTable table, other;
    ASSERT_NE(ZelCsContactMgrTransactionTableConstruct(&table, ledger), nullptr);
    ASSERT_NE(ZelCsContactMgrTransactionTableConstruct(&other, ledger), nullptr);
    ZelCsContactMgrTransactionTable unused;
    EXPECT_EQ(ZelCsContactMgrTransactionTableConstruct(&unused, nullptr), nullptr);
    EXPECT_EQ(ZelCsContactMgrTransactionTableConstruct(nullptr, ledger), nullptr);
    EXPECT_EQ(ZelUnordered_ZelUint__ZelVoidPtrBucketCount(&table), 17u);
    EXPECT_EQ(ZelCsContactMgrTransactionTableGetFirst(&table), nullptr);
    EXPECT_EQ(ZelCsContactMgrTransactionTableFind(&table, 0), nullptr);

    const auto make = [&](ZelUint32 n) {
        ZelCsContactMgrTransaction *t = ZelCsContactMgrTransactionCreate(n, 0, nullptr, kSecond, Record, &tm_, nullptr, ledger);
        EXPECT_NE(t, nullptr);
        return t;
    };
    // Numbers that share buckets (multiples of 17) and the extremes.
    std::vector<ZelCsContactMgrTransaction *> all;
    for (ZelUint32 n : {0u, 17u, 34u, 4294967295u, 1u}) all.push_back(make(n));
    for (ZelUint32 n = 100; n < 200; ++n) all.push_back(make(n * 17));
    for (ZelCsContactMgrTransaction *t : all) ASSERT_TRUE(ZelCsContactMgrTransactionTableAdd(&table, t));
    EXPECT_GT(ZelUnordered_ZelUint__ZelVoidPtrBucketCount(&table), 17u);

    ZelCsContactMgrTransaction *twin = make(34);
    EXPECT_FALSE(ZelCsContactMgrTransactionTableAdd(&table, twin));
    EXPECT_EQ(twin->tableNode.node, nullptr);
    EXPECT_FALSE(ZelCsContactMgrTransactionTableAdd(&other, all[0])); // already in a table
    EXPECT_FALSE(ZelCsContactMgrTransactionTableRemove(&table, twin));
    ASSERT_TRUE(ZelCsContactMgrTransactionTableAdd(&other, twin));
    EXPECT_FALSE(ZelCsContactMgrTransactionTableRemove(&table, twin)); // of the other table
    EXPECT_EQ(ZelCsContactMgrTransactionTableFind(&table, 34), all[2]);
    EXPECT_TRUE(ZelCsContactMgrTransactionTableRemove(&other, twin));
    ZelCsContactMgrTransactionDestroy(twin);

    for (ZelCsContactMgrTransaction *t : all) EXPECT_EQ(ZelCsContactMgrTransactionTableFind(&table, t->requestNum), t);
    EXPECT_EQ(ZelCsContactMgrTransactionTableFind(&table, 51), nullptr);
    // Remove a few by hand, then walk the rest out through the first one, as a deletion does.
    ASSERT_TRUE(ZelCsContactMgrTransactionTableRemove(&table, all[1]));
    EXPECT_FALSE(ZelCsContactMgrTransactionTableRemove(&table, all[1]));
    EXPECT_EQ(ZelCsContactMgrTransactionTableFind(&table, 17), nullptr);
    EXPECT_EQ(ZelCsContactMgrTransactionTableFind(&table, 34), all[2]);
    std::set<ZelCsContactMgrTransaction *> left(all.begin(), all.end());
    left.erase(all[1]);
    while (ZelCsContactMgrTransaction *first = ZelCsContactMgrTransactionTableGetFirst(&table)) {
        ASSERT_EQ(left.erase(first), 1u);
        ASSERT_TRUE(ZelCsContactMgrTransactionTableRemove(&table, first));
        EXPECT_EQ(first->tableNode.node, nullptr);
    }
    EXPECT_TRUE(left.empty());
    for (ZelCsContactMgrTransaction *t : all) ZelCsContactMgrTransactionDestroy(t);
    ZelCsContactMgrTransactionTableDestruct(&table);
    ZelCsContactMgrTransactionTableDestruct(&other);
    EXPECT_EQ(ledger.outstanding(), 0u);
}

// Destroying a transaction whose expiry runs on a timer thread waits for the expiry to return
// before the record goes: the expiry still reads its transaction when it is let go.
TEST(ThreadsContactMgrTransactions, DestroyWaitsForARunningExpiry)
{
    zeltest::VirtualClock clock;
    ZelTimerLoop loop;
    ASSERT_NE(ZelTimerLoopConstruct(&loop, "Transactions", 0, 1, ZelAllocatorGetDefault()), nullptr);
    static zeltest::Gate entered, release;
    static std::atomic<bool> returned{false};
    static std::atomic<ZelUint32> readBack{0};
    ZelCsContactMgrTransaction *t = ZelCsContactMgrTransactionCreate(
        77, 0, nullptr, kSecond,
        [](ZelCsContactMgrTransaction *self, ZelCsContactMgrContact *) {
            entered.Open();
            EXPECT_TRUE(release.Wait());
            readBack.store(self->requestNum);
            returned.store(true);
        },
        ZelTimerLoopGetTimerManager(&loop), nullptr, ZelAllocatorGetDefault());
    ASSERT_NE(t, nullptr);
    clock.Advance(kSecond, &loop);
    ASSERT_TRUE(entered.Wait());
    std::atomic<bool> sawReturned{false};
    std::thread destroyer([&] {
        ZelCsContactMgrTransactionDestroy(t);
        sawReturned.store(returned.load());
    });
    release.Open();
    destroyer.join();
    EXPECT_TRUE(sawReturned.load());
    EXPECT_EQ(readBack.load(), 77u);
    ZelTimerLoopStop(&loop);
    ZelTimerLoopDestruct(&loop);
}

} // namespace
} // namespace cscontactmgr_transaction_test
